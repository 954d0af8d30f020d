// TeraTeaser: display snippets ("teasers") of result texts, and the
// word-marking teaser core behind TeraMap::make_teaser.
//
// A teaser marks the parts of a text that matched the query with an opening
// and a closing tag ("<b>" and "</b>" unless given) and, when the text is
// longer than the maximum length, shrinks the unmarked stretches between the
// marks to a few characters of context with "..." in their place.
//
//   TeraTeaser t(map, nullptr, nullptr, 150);
//   int w = t.add_query_word("bahnhof");
//   t.add_match("Bahnhofstrasse", w, 230, 0);
//   char* s = t.generate_teaser(text, &arena, 0, 1, -1);
//
// Escaping: when the opening tag starts with "<" (HTML-like tags) the text
// pieces are escaped ("&" "&amp;", "<" "&lt;", ">" "&gt;", "\"" "&quot;",
// "'" "&#39;") before the tags are put in, so that record texts cannot inject
// markup into a page that shows teasers. Every length limit counts the bytes
// of the escaped output, and no cut falls inside an entity or a UTF-8
// character. set_escape switches it on or off explicitly.
//
// A teaser is configured and used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "ace/container/trie.h"
#include "ace/core/mem.h"

class TeraMap;
class TeraScanGraph;
class TeraWord;

// Escape modes of the teasers.
constexpr int TERA_TEASER_ESCAPE_AUTO = -1;  // escape when the opening tag starts with "<"
constexpr int TERA_TEASER_ESCAPE_OFF = 0;
constexpr int TERA_TEASER_ESCAPE_ON = 1;

// Appends the n bytes of text to out with the five HTML special characters
// escaped.
void tera_html_escape(const char* text, size_t n, std::string* out);
// Whether an escape mode means escaping for the opening tag pre.
bool tera_teaser_escapes(int escape, const char* pre);

// The word-marking teaser: marks up to 2 matches of each compiled word (null
// words skipped) in text with pre and post, trims unmarked pieces longer than
// fragment tokens (fragment > 0) to fragment tokens of context around "...",
// and, with length > 0, ends the teaser with "..." so that it never exceeds
// length bytes. Without pre the text is only cut to length. The result is a
// new string of arena (null for a null text or arena).
char* tera_teaser_core(const char* text, int num_words, const TeraWord* const* words, const TeraMap* map,
                       const char* pre, const char* post, int length, int fragment, AceAttach* arena,
                       int escape = TERA_TEASER_ESCAPE_AUTO);

// The trie of a teaser's match strings; it is never stored.
class TeraMatchTrie : public AceVTrie {
  public:
    int read(AceFile*) override { return -1; }
    int save_with_magic(AceFile*) override { return -1; }
};

class TeraTeaser {
  public:
    static constexpr int MIN_QUERY_SPACE = 256;
    static constexpr int MAX_LENGTH = 32768;
    static constexpr int MIN_QUALITY = 150;

    // One distinct mapped match string.
    struct Match {
        uint8_t alias;    // the string is an alias of the matched entry
        int32_t quality;  // -1 when unknown
        int32_t word;     // index of the query word it matches; -1 while unset
    };
    // A match found in a text: byte offsets [start, end).
    struct Span {
        Match* match;
        int start;
        int end;
    };

    // Tags are copied ("<b>" and "</b>" when null); a max_length <= 0 or above
    // 32768 becomes 32768. The map is not owned and must outlive the teaser;
    // without one, query words and match strings are kept as they are and
    // texts are scanned byte by byte.
    TeraTeaser(const TeraMap* map, const char* pre, const char* post, int max_length);
    ~TeraTeaser();
    TeraTeaser(const TeraTeaser&) = delete;
    TeraTeaser& operator=(const TeraTeaser&) = delete;

    // The word normalised through the map; the index of an equal word already
    // present, else of the word appended with its compiled form. -1 for a null
    // word or when the arrays cannot be grown (after a check report).
    int add_query_word(const char* word);
    // Appends the word as it is, compiled through map (the teaser's when
    // null), without looking for an equal word. Its index, or -1 as above.
    int append_query_word(const char* word, const TeraMap* map);
    // Records string (mapped through the map) as a match of query word `word`
    // at quality (-1 unknown; a known quality below 150 is ignored), alias
    // marking an alias string. 1 when the string became a new match, else 0.
    int add_match(const char* string, int word, int quality, int alias);
    // Makes query a query word and adds every string as its match at quality.
    // The number of new matches (0 for an empty or null query).
    int add_strings(int count, const char* const* strings, const char* query, int quality);
    // Adds the candidates of the groups at or above the minimum quality bound
    // of every edge result of the graph (all nodes but the last) as matches
    // of the edge's query, so a bound of 0 adds every group; a
    // candidate "a|b" adds b, and with with_alias also a as an alias. 0.
    int add_result_matches(const TeraScanGraph* graph, int with_alias, int bound);
    // The teaser of text in arena (the text itself when nothing changes, an
    // empty text as it is); max_len -1 takes max_length. allow_prefix and
    // allow_suffix let matches start or end inside a word. Null for a null
    // text or arena.
    char* generate_teaser(const char* text, AceAttach* arena, int allow_prefix, int allow_suffix,
                          int max_len);

    // The spans of text, newest first in *count entries of arena; a match may
    // only start after a byte marked in prefix_table and end before one marked
    // in suffix_table (null tables: anywhere). Null when there is none. The
    // text is read once, whatever the match strings' lengths: the match
    // strings become a token automaton, made again when matches were added.
    Span* find_matches(const char* text, const unsigned char* prefix_table, const unsigned char* suffix_table,
                       AceAttach* arena, int* count) const;

    // Escape mode (TERA_TEASER_ESCAPE_*); AUTO at construction.
    void set_escape(int mode) { escape = mode; }
    int num_query_words() const { return num_words; }
    const char* query_word(int i) const { return i >= 0 && i < num_words ? words[i] : nullptr; }
    int num_matches() const { return matches.count; }

    AceAttach mem;          // query words, tag copies, match records
    const char* pre;        // opening tag
    const char* post;       // closing tag
    int32_t max_length;     // maximum teaser length in bytes
    int32_t min_quality;    // 150
    int32_t tag_length;     // strlen(pre) + strlen(post)
    int32_t context;        // bytes of context beside a mark
    int32_t gap_limit;      // 2 * context + 3
    int32_t num_words;      // query words
    int32_t capacity;       // room of words and compiled
    char** words;           // the mapped query words (in mem)
    TeraWord** compiled;    // one compiled word per query word (owned)
    const TeraMap* map;     // not owned; may be null
    TeraMatchTrie matches;  // mapped match strings -> Match records (in mem)
    int any_match;          // a match was added once
    int escape;             // TERA_TEASER_ESCAPE_*

  private:
    struct Automaton;
    // The automaton of the match strings, for find_matches; made when first
    // needed (under the lock: find_matches is a read), dropped by
    // add_match when it adds a match string.
    mutable std::unique_ptr<Automaton> automaton;
    mutable std::mutex automaton_lock;

    // The automaton of the match strings as they are now.
    const Automaton& current_automaton() const;
    // Grows the word arrays to hold one more word; 0, or -1 after a report.
    int reserve_word();
    // The mapped form of s (a copy in arena); s itself without a map.
    const char* map_key(const char* s, AceAttach* arena) const;
};
