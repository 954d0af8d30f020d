/*
 * Expands recognition candidates with aliases and lowers them with anti-aliases, for a single
 * result and for the edges of a scan graph. An alias list is a flat run of (target, penalty)
 * pairs: a penalty of zero or more adds the target as a new candidate, a negative one caps the
 * target's quality. Both expansions detach the candidates, walk them from best to worst quality
 * while collecting caps, add survivors and aliases back, then keep only the best quality of each
 * entry. Lists reach them through a hook, which an alias map can supply. A reader walks a map's
 * pairs in key order to hand them out again as alias records.
 */
#include "tera/result/alias_map.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ace/container/id_map.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "ace/instant/inst_multi_info.h"
#include "tera/result/scan_graph.h"

// Views the values stored under id as pairs without copying them, so the list stays usable only as
// long as the map's memory. Fewer than two values give an empty list, and an odd last value is
// dropped: 5 values make 2 pairs. The cast to signed is what turns a stored 0xFFFFFF9C back into
// the penalty -100.
TeraAliasList TeraAliasMap::get(unsigned id) const {
    TeraAliasList list;
    if (!map) return list;
    const unsigned* values = nullptr;
    unsigned n = map->get(id, &values);
    if (!values || n < 2) return list;
    list.pairs = reinterpret_cast<const int32_t*>(values);
    list.count = (int)(n / 2);
    return list;
}

// The hook captures this, so the alias map must outlive every copy of it.
TeraAliasHook TeraAliasMap::get_alias_hook() const {
    return [this](unsigned id) { return get(id); };
}

// Returns 1 once both values are stored, -1 without an info store or when an insertion fails.
int TeraInstantAliasMap::add_alias(unsigned from, int to, int penalty) {
    if (ACE_TRACE("INSTANT_UPDATE_VERBOSE"))
        AceReporter::printf(AceReporter::follow_default(),
                            "[IU_VERBOSE] TeraInstantAliasMap::add_alias %i --- %i ----> %i", (int)from,
                            penalty, to);
    if (!infos) return -1;
    // Target first, then penalty: get pairs the values up in this order.
    if (infos->add_info(from, (unsigned)to) < 0 || infos->add_info(from, (unsigned)penalty) < 0) return -1;
    return 1;
}

// Needs an arena for the lookup; without one, or without an info store, the list is empty.
TeraAliasList TeraInstantAliasMap::get(unsigned id, AceAttach* arena) {
    TeraAliasList list;
    unsigned* out = nullptr;
    int n = infos && arena ? infos->get_infos(id, &out, arena, nullptr) : -1;
    if (n >= 2 && out) {
        list.pairs = reinterpret_cast<const int32_t*>(out);
        list.count = n / 2;
    }
    if (ACE_TRACE("INSTANT_UPDATE_VERBOSE"))
        AceReporter::printf(AceReporter::follow_default(),
                            "[IU_VERBOSE] TeraInstantAliasMap::get entry=%i returned a list of %i aliases",
                            (int)id, list.count);
    return list;
}

// Puts the pairs of a before those of b in a new arena block. When only one list has pairs it is
// returned as it is, uncopied, and without an arena a alone is returned. Lists of 2 and 3 pairs
// give one of 5 pairs, held in 10 integers.
TeraAliasList tera_alias_list_join(TeraAliasList a, TeraAliasList b, AceAttach* arena) {
    if (a.count <= 0 || !a.pairs) return b.count > 0 && b.pairs ? b : TeraAliasList{};
    if (b.count <= 0 || !b.pairs || !arena) return a;
    int32_t* joined =
        static_cast<int32_t*>(arena->malloc((int64_t)(a.count + b.count) * 2 * sizeof(int32_t)));
    memcpy(joined, a.pairs, (size_t)a.count * 2 * sizeof(int32_t));
    memcpy(joined + 2 * a.count, b.pairs, (size_t)b.count * 2 * sizeof(int32_t));
    return TeraAliasList{joined, a.count + b.count};
}

namespace {
// The cap laid on an entry by anti-aliases: cap applies to qualities below
// source; at or above source the previous cap applies.
struct Cap {
    // At 255 all three leave every quality unchanged, so a fresh record caps nothing.
    int cap = 255, source = 255, previous = 255;
};

// A quality sum taken wide, clamped to 0..255: stored alias values may be
// anything.
int clamp_wide(long long q) {
    return static_cast<int>(std::clamp(q, 0LL, 255LL));
}

// An unresolved candidate carries its entry number in count; otherwise its first info is the
// entry.
unsigned entry_of(const TeraCand* c) {
    return c->is_unresolved() ? (unsigned)c->count : c->first_info();
}

// "target|source" in arena, the source read as the text level reads it.
const char* alias_string(const char* target, const char* source, AceAttach* arena) {
    const char* s = tera_cand_text(source);
    const char* t = target ? target : "";
    size_t a = strlen(t), b = strlen(s);
    // Two bytes beyond the texts, for the bar and the terminator; the second copy brings the
    // terminator along. A null target gives "|source".
    char* out = static_cast<char*>(arena->malloc((int64_t)(a + b + 2)));
    memcpy(out, t, a);
    out[a] = '|';
    memcpy(out + a + 1, s, b + 1);
    return out;
}
}  // namespace

// Rebuilds result in place and returns 0, also when there is no result or no hook and nothing is
// done. Aliases go into the result and not into the detached chain being walked, so aliases of
// aliases are not followed.
int tera_result_add_alias(TeraResult* result, const TeraAliasHook& hook, const TeraStringSource& resolver,
                          int penalty) {
    if (!result || !hook) return 0;
    AceTimeSection end("RESULT_ADD_ALIAS", 0);
    // Detaching in high-first order makes the walk run from best to worst, so caps laid by better
    // candidates are known when weaker ones are reached. The emptied result is set to low-first
    // before anything is added back.
    result->high_first();
    TeraCandGroup* groups = result->detach_groups();
    result->low_first();
    std::unordered_map<unsigned, Cap> caps;
    std::unordered_map<unsigned, int> best;
    auto cap_of = [&caps](unsigned e, int h) {
        auto it = caps.find(e);
        if (it == caps.end()) return 255;
        return h < it->second.source ? it->second.cap : it->second.previous;
    };
    while (groups) {
        TeraCandGroup* next_group = groups->next;
        int h = groups->quality;
        for (TeraCand* c = groups->detach_cands(); c;) {
            TeraCand* next = c->next;
            unsigned e = entry_of(c);
            // The candidate's own cap is applied first, so its aliases and anti-aliases work from
            // the lowered quality.
            int m = std::min(h, cap_of(e, h));
            TeraAliasList list = hook(e);
            for (int k = 0; list.pairs && k < list.count; ++k) {
                unsigned t = (unsigned)list.pairs[2 * k];
                int u = list.pairs[2 * k + 1];
                if (u < 0) {
                    // The weaker the source, the milder the cap: penalty -100 from a source at 255
                    // gives 155, while from a source at 200 it gives 210.
                    int v = clamp_wide(static_cast<long long>(u) + 510 - m);
                    Cap& rec = caps[t];
                    if (v < rec.cap) {
                        // A stricter cap from a weaker source keeps the older cap for qualities at
                        // or above that source. After cap 155 from source 255, penalty -200 from
                        // source 200 gives cap 110: a target at 150 drops to 110, one at 220 drops
                        // only to 155.
                        if (m < rec.source) {
                            rec.source = m;
                            rec.previous = rec.cap;
                        }
                        rec.cap = v;
                    }
                } else {
                    // With m 200, alias penalty 30 and general penalty 10 the alias gets 160.
                    int w = clamp_wide(static_cast<long long>(m) - u - penalty);
                    int value = std::min(w, cap_of(e, w));
                    int& b = best[t];
                    // best starts at 0, so an alias needs a quality above 0 and above what its
                    // target already has. A weaker copy added earlier stays in the result until
                    // the second pass.
                    if (value > b) {
                        b = value;
                        const char* ts = resolver ? resolver(t, &result->arena) : nullptr;
                        TeraCand* a = new TeraCand();
                        TeraCand::init_list(a, (int)t, nullptr, alias_string(ts, c->string, &result->arena));
                        result->add(value, a);
                    }
                }
            }
            // The candidate is judged after its aliases, since c->string is still read for them.
            // If its entry already stands at the same or a better quality, for instance as an
            // alias, the candidate is deleted.
            int& b = best[e];
            if (m > b) {
                b = m;
                result->add(m, c);
            } else {
                delete c;
            }
            c = next;
        }
        TeraCandGroup::destroy(groups);
        groups = next_group;
    }
    // Each entry keeps only its best quality.
    groups = result->detach_groups();
    // best is final only now, so copies that were overtaken later in the walk can be removed here.
    while (groups) {
        TeraCandGroup* next_group = groups->next;
        int q = groups->quality;
        for (TeraCand* c = groups->detach_cands(); c;) {
            TeraCand* next = c->next;
            auto it = best.find(entry_of(c));
            if (it != best.end() && it->second == q)
                result->add(q, c);
            else
                delete c;
            c = next;
        }
        TeraCandGroup::destroy(groups);
        groups = next_group;
    }
    return 0;
}

namespace {
// A cap laid by an anti-alias on the query span [from, to).
struct CapSpan {
    // source is the quality of the group that laid the cap; only qualities strictly below it are
    // affected.
    int from, to, cap, source;
};

// Records a span in a list ordered by start; a span that coincides with an
// existing one keeps the smaller cap.
void record_span(std::vector<CapSpan>& list, CapSpan s) {
    for (CapSpan& x : list)
        if (x.from == s.from && x.to == s.to) {
            // The whole span is replaced, source included; the start is equal, so the order of the
            // list holds.
            if (s.cap < x.cap) x = s;
            return;
        }
    // Inserts after spans with the same start, so the one recorded earlier is met first by capped.
    auto at = std::upper_bound(list.begin(), list.end(), s,
                               [](const CapSpan& a, const CapSpan& b) { return a.from < b.from; });
    list.insert(at, s);
}

// q lowered to the cap of the first span overlapping [g, h) whose source is
// above q, when that cap is below q.
int capped(const std::vector<CapSpan>* list, int g, int h, int q) {
    if (!list) return q;
    // Spans are half-open: [0, 2) and [2, 4) do not overlap, [0, 3) and [2, 4) do. The search ends
    // at the first match, even if its cap does not lower q.
    for (const CapSpan& x : *list)
        if (x.from < h && g < x.to && x.source > q) return x.cap < q ? x.cap : q;
    return q;
}

// The groups of one edge still to be processed, best first, with the node the edge starts from.
// The chain is detached from the edge's result, so the cursor must see each group destroyed.
struct Cursor {
    int start;
    TeraScanGraph::Edge* edge;
    TeraCandGroup* groups;
};
}  // namespace

// Merges the groups of all edges into one walk by falling quality, so an anti-alias found on one
// edge can cap weaker candidates on any overlapping edge. Returns 0, also when there is no graph
// or no hook.
int tera_graph_add_alias(TeraScanGraph* graph, const TeraAliasHook& hook, const TeraStringSource& resolver,
                         int penalty) {
    if (!graph || !hook) return 0;
    AceTimeSection end("GRAPH_ADD_ALIAS", 0);
    std::vector<Cursor> cursors;
    for (int i = 0; i < graph->num_nodes; ++i)
        for (TeraScanGraph::Edge* e = graph->nodes[i].edges; e; e = e->next) {
            if (!e->result) continue;
            e->result->high_first();
            TeraCandGroup* g = e->result->detach_groups();
            e->result->low_first();
            if (g) cursors.push_back({i, e, g});
        }
    // Every edge result has just been set to low-first, so the graph's flag must no longer say
    // high-first.
    graph->state &= ~TeraScanGraph::STATE_HIGH_FIRST;
    // The cursor whose group is best; between equal qualities the wider span.
    auto better = [](const Cursor& a, const Cursor& b) {
        // True when a is the worse one, the less-than that the standard heap needs to keep the
        // best cursor in front. At equal quality an edge from 0 to 3 comes before one from 1 to 2.
        if (a.groups->quality != b.groups->quality) return a.groups->quality < b.groups->quality;
        return (a.edge->target - a.start) < (b.edge->target - b.start);
    };
    std::make_heap(cursors.begin(), cursors.end(), better);
    std::unordered_map<unsigned, std::vector<CapSpan>> spans;
    auto spans_of = [&spans](unsigned e) -> std::vector<CapSpan>* {
        auto it = spans.find(e);
        return it == spans.end() ? nullptr : &it->second;
    };
    while (!cursors.empty()) {
        std::pop_heap(cursors.begin(), cursors.end(), better);
        // pop_heap moved the best cursor to the back, outside the heap. It is advanced there, then
        // pushed back in if groups remain or dropped if none do; cursors must not change size in
        // between, as cur refers into it.
        Cursor& cur = cursors.back();
        TeraCandGroup* group = cur.groups;
        cur.groups = group->next;
        TeraResult* r = cur.edge->result;
        int f = group->quality, g = cur.start, h = cur.edge->target;
        for (TeraCand* c = group->detach_cands(); c;) {
            TeraCand* next = c->next;
            unsigned e = entry_of(c);
            int b = capped(spans_of(e), g, h, f);
            // A candidate capped to 0 vanishes together with its aliases and anti-aliases, as the
            // hook is not asked for it.
            if (b <= 0) {
                delete c;
                c = next;
                continue;
            }
            const char* source = c->string;
            TeraAliasList list = hook(e);
            for (int k = 0; list.pairs && k < list.count; ++k) {
                unsigned t = (unsigned)list.pairs[2 * k];
                int u = list.pairs[2 * k + 1];
                if (u < 0) {
                    // The cap is computed from the lowered quality b, but the source is the
                    // group's quality f.
                    record_span(spans[t], CapSpan{g, h, clamp_wide(static_cast<long long>(u) - b + 510), f});
                } else {
                    const long long value = static_cast<long long>(b) - u - penalty;
                    // Computed wide and clamped so that extreme stored penalties still fit an int;
                    // results of 0 or less are dropped and those above 255 are added at 255.
                    int o = capped(spans_of(t), g, h, static_cast<int>(std::clamp(value, -1LL, 256LL)));
                    if (o > 0) {
                        const char* ts = resolver ? resolver(t, &r->arena) : nullptr;
                        TeraCand* a = new TeraCand();
                        TeraCand::init_list(a, (int)t, nullptr, alias_string(ts, source, &r->arena));
                        r->add(std::min(o, 255), a);
                    }
                }
            }
            // Added last because the aliases above still read the candidate's text.
            r->add(b, c);
            c = next;
        }
        TeraCandGroup::destroy(group);
        if (cur.groups)
            std::push_heap(cursors.begin(), cursors.end(), better);
        else
            cursors.pop_back();
    }
    // Each entry of an edge result keeps only its best quality.
    for (int i = 0; i < graph->num_nodes; ++i)
        for (TeraScanGraph::Edge* e = graph->nodes[i].edges; e; e = e->next) {
            TeraResult* r = e->result;
            if (!r) continue;
            std::unordered_map<unsigned, int> best;
            for (TeraCandGroup* g = r->groups; g; g = g->next)
                for (TeraCand* c = g->head; c; c = c->next) {
                    // The best quality per entry is collected over the whole edge before anything
                    // is removed, so the order of the groups does not matter.
                    int& b = best[entry_of(c)];
                    b = std::max(b, (int)g->quality);
                }
            TeraCandGroup* groups = r->detach_groups();
            while (groups) {
                TeraCandGroup* next_group = groups->next;
                int q = groups->quality;
                for (TeraCand* c = groups->detach_cands(); c;) {
                    TeraCand* next = c->next;
                    // Equal qualities pass, so several candidates of one entry can remain when
                    // they tie at its best.
                    if (q >= best[entry_of(c)])
                        r->add(q, c);
                    else
                        delete c;
                    c = next;
                }
                TeraCandGroup::destroy(groups);
                groups = next_group;
            }
        }
    return 0;
}

// ---- Alias maps read back as alias sources ----

AliasMapReader::AliasMapReader(const AceIdMap* map_, TeraStringSource resolver_)
    : resolver(std::move(resolver_)), map(map_) {
    // The key order of the map: its sparse keys, or every key 0..numKeys-1.
    if (map) num_keys = map->sparseKeys ? map->arraySize : map->numKeys;
}

// Delivers one pair per call and returns 1, or 0 at the end with null strings and penalty 0. alias
// receives the text of the key, to the text of the pair's target, and both are null without a
// resolver. location is the running number of the pair, from 0; at the end it is the number of
// pairs delivered.
int AliasMapReader::next_alias(char** to, char** alias, int* penalty, int64_t* location) {
    // A loop and not a single test, because keys with no pairs must be skipped.
    while (list_position >= list_length) {
        if (!map || next_key >= num_keys) {
            if (to) *to = nullptr;
            if (alias) *alias = nullptr;
            if (penalty) *penalty = 0;
            if (location) *location = counter;
            return 0;
        }
        unsigned key = map->key_at(next_key++);
        const unsigned* values = nullptr;
        // A key of 0xFFFFFFFF is not looked up; its list stays empty and the loop moves on.
        unsigned n = key == 0xFFFFFFFFu ? 0 : map->get(key, &values);
        current_key = key;
        list = reinterpret_cast<const int32_t*>(values);
        list_length = values ? (int)(n / 2) : 0;
        list_position = 0;
    }
    const int32_t* pair = list + 2 * list_position++;
    auto string_of = [this](unsigned id) -> char* {
        return resolver ? const_cast<char*>(resolver(id, &arena)) : nullptr;
    };
    if (alias) *alias = string_of(current_key);
    if (to) *to = string_of((unsigned)pair[0]);
    if (penalty) *penalty = pair[1];
    if (location) *location = counter;
    ++counter;
    return 1;
}

// Frees the arena given to the resolver, so strings it placed there for earlier calls become
// invalid. Clearing the list length makes the next call load the first key instead of replaying
// the old list.
int AliasMapReader::rewind() {
    arena.free_all();
    next_key = 0;
    counter = 0;
    current_key = 0;
    list = nullptr;
    list_length = 0;
    list_position = 0;
    return 0;
}
