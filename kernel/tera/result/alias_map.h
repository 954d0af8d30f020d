// Alias maps: the aliases (synonyms) of text-structure entries, and the
// expansion of a recall's result by them. An alias (penalty >= 0) brings its
// target along at a lowered quality; an anti-alias (penalty < 0) caps the
// quality of its target. A candidate brought in by an alias carries the
// string "target|source".
#pragma once

#include <cstdint>
#include <functional>

#include "ace/core/mem.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"

class AceIdMap;
class AceInstMultiInfo;
class TeraScanGraph;

// The aliases of one entry: count pairs (target entry id, penalty).
struct TeraAliasList {
    const int32_t* pairs = nullptr;
    int count = 0;
};

// The aliases of an entry id.
using TeraAliasHook = std::function<TeraAliasList(unsigned id)>;

// The alias relation over a stored id map: an entry id to a flat list of
// ints read as pairs. The id map is not owned.
class TeraAliasMap {
  public:
    explicit TeraAliasMap(const AceIdMap* map) : map(map) {}
    // The pairs of id (an empty list for an id without aliases).
    TeraAliasList get(unsigned id) const;
    // A hook over this map (the map must outlive it).
    TeraAliasHook get_alias_hook() const;

    const AceIdMap* map;
};

// Aliases added by instant update: per entry id the pairs (to, penalty) in
// the instant multi-info's lists. The multi-info is not owned.
class TeraInstantAliasMap {
  public:
    explicit TeraInstantAliasMap(AceInstMultiInfo* infos) : infos(infos) {}
    // Appends to and then penalty to the list of from. 1, or -1 on failure.
    int add_alias(unsigned from, int to, int penalty);
    // The visible pairs of id, copied into arena.
    TeraAliasList get(unsigned id, AceAttach* arena);

    AceInstMultiInfo* infos;
};

// a's pairs followed by b's: a new array in arena only when both are
// non-empty, else the non-empty list itself (or an empty list).
TeraAliasList tera_alias_list_join(TeraAliasList a, TeraAliasList b, AceAttach* arena);

// Expands result by the aliases of its candidates (their entry ids: the id of
// an unresolved candidate, else its first info); penalty is taken off every
// alias quality. Each entry keeps only its best quality. 0.
int tera_result_add_alias(TeraResult* result, const TeraAliasHook& hook, const TeraStringSource& resolver,
                          int penalty);

// Expands every edge result of graph by the aliases of its candidates, the
// best groups of the whole graph first; anti-aliases cap their targets on the
// spans of the query where their sources were found. 0.
int tera_graph_add_alias(TeraScanGraph* graph, const TeraAliasHook& hook, const TeraStringSource& resolver,
                         int penalty);

// An alias map read back as an alias source: for every key of the id map
// (in the map's order) and every pair (target, penalty) of its list, the
// alias is the key's string and to the target's string, both from the
// resolver; the location counts the aliases handed out. The strings live in
// the reader's arena until rewind (callers must not change them). The map
// and whatever the resolver reads must outlive the reader.
class AliasMapReader : public TeraAliasReader {
  public:
    // A reader over map (null: no aliases); resolver gives the string of an
    // entry id (null resolver or answer: a null string).
    AliasMapReader(const AceIdMap* map, TeraStringSource resolver);
    ~AliasMapReader() override = default;

    // 1 with the next alias; 0 at the end (null strings, penalty 0, location
    // the number of aliases handed out).
    int next_alias(char** to, char** alias, int* penalty, int64_t* location) override;
    // Frees the strings handed out and starts again at the first key. 0.
    int rewind() override;

    AceAttach arena;                // strings handed out since the last rewind
    TeraStringSource resolver;      // entry id -> string in the arena
    const AceIdMap* map;            // the alias map (not owned)
    unsigned num_keys = 0;          // positions of the map's key order
    unsigned next_key = 0;          // the next position to read
    int64_t counter = 0;            // aliases handed out
    unsigned current_key = 0;       // the key whose list is being read
    const int32_t* list = nullptr;  // its pairs
    int list_length = 0;            // their number
    int list_position = 0;          // the next pair
};
