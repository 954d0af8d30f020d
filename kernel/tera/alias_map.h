// Alias maps: the aliases (synonyms) of text-structure entries, and the
// expansion of a recall's result by them. An alias (penalty >= 0) brings its
// target along at a lowered quality; an anti-alias (penalty < 0) caps the
// quality of its target. A candidate brought in by an alias carries the
// string "target|source".
#pragma once

#include <cstdint>
#include <functional>

#include "ace/mem.h"
#include "tera/result.h"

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
