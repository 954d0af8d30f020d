// Helpers shared by the strategies: owner-only side files beside a field's
// text list, the displayed form of candidate strings and the first
// alternative of a transformed text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "tera/list/reader.h"

class AceAttach;
class AceReporter;
class TeraTransform;

// Opens path for writing, owner-only and never through a symbolic link; null
// when it cannot be opened.
FILE* dime_open_side_file(const char* path);
// The displayed form of a candidate string: "%%%UNDEF%%%" for none,
// "-BLANK-" for an empty one.
const char* dime_cand_text(const char* s);
// s passed through t (when t is given) and cut at the first "|", in arena;
// s itself without t, without s or when t gives nothing.
const char* dime_first_alternative(TeraTransform* t, const char* s, AceAttach* arena);
class TeraQuery;
// q's rating of s passed through t as dime_first_alternative passes it; 0
// when t refuses s (a text a UTF-8 mode cannot read). The texts rated are
// mostly stored strings, which a damaged file may hold: such a text rates
// nothing rather than ending the recall that reads it.
int dime_rate_alternative(TeraQuery* q, TeraTransform* t, const char* s, AceAttach* arena);

class TeraScanGraph;

// A graph over query with one node at the start of every blank-separated
// word and one at its end (two nodes for a query without words); null when
// the nodes cannot be made.
TeraScanGraph* dime_word_graph(const char* query, uint32_t options, int min_value, int num_cands,
                               int max_dist, int default_tag);

// The text lists a strategy writes for its sub-methods beside the base file:
// list i is filename with the extension "sub<i>.tera"; the name of a list
// that is not opened stays filename. Every open list is closed when the
// object goes.
class DimeSubLists {
  public:
    DimeSubLists(int n, const char* filename) : names(n, filename), files(n, nullptr) {}
    ~DimeSubLists() { close(); }
    DimeSubLists(const DimeSubLists&) = delete;
    DimeSubLists& operator=(const DimeSubLists&) = delete;

    // Opens list i; false after "Can't open <name>\n" to out.
    bool open(int i, AceReporter* out);
    void close();

    // Hands every entry of reader (from its start) to fn(string, info).
    // 0; -1 with a check report when the reader fails or an entry cannot be
    // written (the exception printed to out).
    template <class Fn>
    int write_entries(TeraReader* reader, AceReporter* out, Fn fn) {
        try {
            reader->rewind();
            char* s = nullptr;
            unsigned info = 0;
            int rc;
            while ((rc = reader->next(&s, &info, nullptr)) > 0) fn(s, info);
            if (rc < 0) return ACE_FAILED("reader->next(&string, &info)", rc);
        } catch (const AceException& e) {
            e.print(out);
            return ACE_FAILED("tera_write_entry(file, info, string)", -1);
        }
        return 0;
    }

    std::vector<std::string> names;
    std::vector<FILE*> files;  // null where not open
};
