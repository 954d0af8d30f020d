/*
 * Finds the records that best explain a window of a scan graph, by merging the candidates of
 * weighted parts in record order. prepare turns candidates into spans and puts one iterator per
 * candidate on a heap; collect pops them record by record and assembles a state, to which
 * finish_record adds cached spans and an optimistic bound. rank rescores the states whose bound
 * was a guess and sorts them. eval then writes the records to a result, and detect writes them to
 * a second graph, range by range. Spans, iterators and states live in one arena that release
 * empties.
 */
#include "tera/result/flex.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <unordered_map>

#include "ace/core/exception.h"
#include "ace/core/time_analysis.h"
#include "tera/compare/eval.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

// ---------------------------------------------------------------------------
// TeraFlexCache

TeraFlexCache::TeraFlexCache(const SatisfiedFn* satisfied) : satisfied_fn(satisfied) {}

// Starts the cache afresh: entries from an earlier init are freed, so pointers from entries_of
// must not be kept across this call. The zeroed table gives each index an empty list.
void TeraFlexCache::init(unsigned count, IndexFn index) {
    mem.free_all();
    num_infos = count;
    entries = static_cast<Entry**>(mem.calloc(int64_t(count) * int64_t(sizeof(Entry*))));
    index_fn = std::move(index);
    max_quality = 0;
}

// The checks keep the values within the narrow fields of Entry: start up to 32767, length 1 to
// 255, quality 0 to 255. A value outside them, or an index beyond the table, gives -1 and stores
// nothing. New entries go to the head, so a list runs from the newest to the oldest.
int TeraFlexCache::add_entry(unsigned index, int start, int length, int quality) {
    if (index >= num_infos || start < 0 || start > INT16_MAX || length < 1 || length > 255 || quality < 0 ||
        quality > 255)
        return -1;
    Entry* e = static_cast<Entry*>(mem.malloc(sizeof(Entry)));
    e->start = static_cast<int16_t>(start);
    e->length = static_cast<uint8_t>(length);
    e->quality = static_cast<uint8_t>(quality);
    e->next = entries[index];
    entries[index] = e;
    if (quality > max_quality) max_quality = static_cast<uint8_t>(quality);
    return 0;
}

namespace {

// A candidate of one inline info.
TeraCand* single_cand(const char* text, unsigned info) {
    TeraCand* c = new TeraCand();
    TeraCand::init_single(c, info, text);
    return c;
}

// A range list: the first info 0, then (from, to) pairs.
bool is_range_list(const TeraCand* c) {
    // The count includes the leading 0: {0, 10, 20} is the one range from 10 up to but not
    // including 20. {0, 10} passes this test as well but holds no full pair, so next_range finds
    // nothing in it.
    return c->count >= 2 && c->infos && c->infos[0] == 0;
}

}  // namespace

// Stores each usable info of the edges with this tag as an entry at the edge's start node, with
// its length in nodes. Range lists are left out, since an entry belongs to a single record. The
// first entry that add_entry refuses ends the walk with an error, and the entries stored before it
// stay in the cache.
int TeraFlexCache::cache_graph(const TeraScanGraph* graph, int tag) {
    if (!graph) return -1;
    for (int i = 0; i + 1 < graph->num_nodes; ++i) {
        for (const TeraScanGraph::Edge* edge = graph->nodes[i].edges; edge; edge = edge->next) {
            if (edge->tag != tag || !edge->result) continue;
            int len = edge->target - i;
            for (const TeraCandGroup* g = edge->result->groups; g; g = g->next) {
                for (const TeraCand* c = g->head; c; c = c->next) {
                    if (is_range_list(c) || c->has_no_usable_info()) continue;
                    const unsigned* infos;
                    int n = c->get_infos(&infos);
                    for (int k = 0; k < n; ++k) {
                        unsigned index = index_fn ? index_fn(infos[k]) : infos[k];
                        if (add_entry(index, i, len, g->quality) < 0) {
                            ace_check_failed(__FILE__, __LINE__, "add_entry(infos[i], start, len, qual)", -1,
                                             -1);
                            return ace_check_failed(__FILE__, __LINE__, "cache_result(result, i, target)", -1,
                                                    -1);
                        }
                    }
                }
            }
        }
    }
    return 0;
}

// Uses the same index mapping as cache_graph, so a record is looked up where it was stored. An
// index beyond the table gives an empty list.
const TeraFlexCache::Entry* TeraFlexCache::entries_of(unsigned record) const {
    unsigned index = index_fn ? index_fn(record) : record;
    return index < num_infos ? entries[index] : nullptr;
}

// ---------------------------------------------------------------------------
// TeraFlexConfig

int TeraFlexConfig::set_num_parts(int n) {
    // The number of parts can be set once: when it is already positive, a further call fails and
    // the parts keep their settings.
    if (num_parts > 0 || n < 1 || n > MAX_PARTS) return -1;
    num_parts = n;
    parts.assign(n, Part());
    return 0;
}

// Needs set_num_parts first, as a part index must be below num_parts. On -1 the old weight stays.
int TeraFlexConfig::set_weight(int part, int weight) {
    if (part < 0 || part >= num_parts || weight < 0 || weight > MAX_WEIGHT) return -1;
    parts[part].weight = weight;
    return 0;
}

// Each generated setter checks the part index before it touches parts, and returns -1 without a
// change when the index is out of range.
#define FLEX_FLAG_SETTER(name, field)                 \
    int TeraFlexConfig::name(int part, bool on) {     \
        if (part < 0 || part >= num_parts) return -1; \
        parts[part].field = on ? 1 : 0;               \
        return 0;                                     \
    }
FLEX_FLAG_SETTER(set_active, active)
FLEX_FLAG_SETTER(set_by_string, by_string)
FLEX_FLAG_SETTER(set_query_side, query_side)
FLEX_FLAG_SETTER(set_bounds, bounds)
#undef FLEX_FLAG_SETTER

// ---------------------------------------------------------------------------
// TeraFlexEval

// One candidate occurrence over window nodes [start, end).
struct TeraFlexEval::Span {
    // Both are window nodes, without the offset into the graph; end is exclusive and greater than
    // start, as the shares divide by the length.
    int start, end;
    int64_t value;   // quality * part weight
    // The value the span would have at quality 255. With weight 3 and quality 200, value is 600
    // and weight is 765.
    int64_t weight;  // part weight * 255
    int part;
    int ident;  // string identity; 0: none
    int seq;    // creation order

    int length() const { return end - start; }
    // The weight and value shares at node k (the first node takes the remainders).
    int64_t weight_share(int k) const { return share(weight, k); }
    int64_t value_share(int k) const { return share(value, k); }
    // The shares of all nodes add up to the total exactly: 10 over three nodes gives 4, 3, 3. A
    // span that lost some of its nodes to another span thus counts with just the shares of the
    // nodes it still holds.
    int64_t share(int64_t total, int k) const {
        int64_t n = length();
        return total / n + (k == start ? total % n : 0);
    }
};

// A record's assembly: the span that covers each window node.
struct TeraFlexEval::State {
    unsigned record;
    int score;
    int64_t m;           // matched weight of the spans
    // Above 0 the score is a bound that rank must replace by an exact one; exact sets it back to
    // 0.
    int64_t deficit;     // what the optimistic bound assumed beyond the spans
    uint64_t nodes;      // covered window nodes
    uint64_t satisfied;  // parts whose cache says they are present
    // Null where no span covers the node. The size equals the largest window, and the same limit
    // lets one uint64_t hold the covered nodes.
    const Span* slot[64];
};

// The events of one candidate: its records in ascending order.
struct TeraFlexEval::Iter {
    const Span* span;
    const unsigned* ids;  // single: sorted unique ids; range: the list after its 0
    // For a range list this counts pairs, and pos is the index of a pair; for a single list both
    // go by ids.
    int n;                // entries in ids
    int pos;
    bool range;
    bool leave;       // range: the current event leaves the range
    // Wider than a record id, so that the start value of current in collect, UINT64_MAX, differs
    // from any real record.
    uint64_t record;  // the current event's record id
};

namespace {

// The heap order of spans for one record: higher value, longer span, smaller
// start node, smaller part, lower sequence number.
bool span_before(const TeraFlexEval::Span* a, const TeraFlexEval::Span* b) {
    // The sequence number comes last and differs between spans made by prepare, so two of them
    // never tie and the merge order is fixed.
    if (a->value != b->value) return a->value > b->value;
    if (a->length() != b->length()) return a->length() > b->length();
    if (a->start != b->start) return a->start < b->start;
    if (a->part != b->part) return a->part < b->part;
    return a->seq < b->seq;
}

bool is_blank(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

TeraFlexEval::TeraFlexEval(const TeraFlexConfig* config) : config(config) {
    // Without parts yet, the table stays empty here and is sized by set_part_cache or prepare.
    if (config && config->num_parts > 0) caches.assign(config->num_parts, nullptr);
}

TeraFlexEval::~TeraFlexEval() = default;

// A window node k stands for the step from graph node offset + k to the next one, so a graph of 10
// nodes with first 2 has 7 window nodes. More than 64 are cut off, because node masks and slots
// hold no more.
void TeraFlexEval::set_window(const TeraScanGraph* g, int first) {
    graph = g;
    offset = first < 0 ? 0 : first;
    int n = g ? g->num_nodes - 1 - offset : 0;
    num_nodes = std::clamp(n, 0, 64);
}

// The cache is kept as a plain pointer and not freed here, so it must outlive the evaluation. A
// null cache removes the part's cache. cached_parts mirrors the table as a mask and has to change
// together with it.
int TeraFlexEval::set_part_cache(TeraFlexCache* cache, int part) {
    if (!config || part < 0 || part >= config->num_parts) return -1;
    if (caches.size() != size_t(config->num_parts)) caches.assign(config->num_parts, nullptr);
    caches[part] = cache;
    if (cache)
        cached_parts |= uint64_t(1) << part;
    else
        cached_parts &= ~(uint64_t(1) << part);
    return 0;
}

// With q and e at 3000000000 and m at 2000000000, one halving gives 1500000000 and 1000000000,
// which fit an int. Needs model_fn, which prepare sets.
int TeraFlexEval::model_score(int64_t q, int64_t m, int64_t e) const {
    // The models take ints; scaling all three keeps the ratios they rate.
    while (q > INT_MAX || m > INT_MAX || e > INT_MAX) {
        q >>= 1;
        m >>= 1;
        e >>= 1;
    }
    return std::clamp(model_fn(int(q), int(m), int(e)), 0, 255);
}

// Goes by the slots, so a part whose spans were all displaced by better ones counts as missing.
uint64_t TeraFlexEval::present_mask(const State* s) const {
    uint64_t mask = 0;
    for (int k = 0; k < num_nodes; ++k)
        if (s->slot[k]) mask |= uint64_t(1) << s->slot[k]->part;
    return mask;
}

// Adds up the query side q, the matched value m and the entry side e from the slots. A covered
// node adds its weight share to both sides and its value share to m.
void TeraFlexEval::sums(const State* s, int64_t* q, int64_t* m, int64_t* e) const {
    int64_t qq = 0, mm = 0, ee = 0;
    for (int k = 0; k < num_nodes; ++k) {
        const Span* sp = s->slot[k];
        // Query text costs its character weight only where no span covers it.
        if (!sp) {
            // A node that a bounds part could explain is left out here; finish_record adds its
            // best value instead, and exact its node weight.
            if (best[k] <= 0) qq += base_weight[k];
            continue;
        }
        qq += sp->weight_share(k);
        ee += sp->weight_share(k);
        mm += sp->value_share(k);
    }
    // Required parts without cache weigh on the entry side while missing.
    uint64_t present = present_mask(s);
    for (int p = 0; p < config->num_parts; ++p) {
        uint64_t bit = uint64_t(1) << p;
        // Cached parts are left to finish_record and exact, which also know whether the cache is
        // satisfied.
        if (config->parts[p].active && !(cached_parts & bit) && !(present & bit)) ee += part_weight(p);
    }
    *q = qq;
    *m = mm;
    *e = ee;
}

// The full weight of a part at quality 255: weight 2 gives 510, and a negative weight counts as 0.
int64_t TeraFlexEval::part_weight(int p) const {
    int w = config->parts[p].weight;
    return w > 0 ? int64_t(w) * 255 : 0;
}

// Builds the node weights, string identities and iterators for one run. It must come before
// collect and returns -1 without a graph, a usable config or a known model. eval_mode decides
// whether uncovered query text costs anything in sums.
int TeraFlexEval::prepare(bool eval_mode) {
    ready = false;
    // Drops what an earlier run left behind before the arena is filled again.
    release();
    if (!graph || !config || config->num_parts <= 0 || size_t(config->num_parts) != config->parts.size())
        return -1;
    if (caches.size() != size_t(config->num_parts)) caches.assign(config->num_parts, nullptr);
    model_fn = TeraEval::get_model_func(config->model);
    if (!model_fn) return -1;
    model_fn = TeraEval::map_model_func(model_fn);
    int nparts = config->num_parts;

    // Node weights and best values.
    for (int k = 0; k < 64; ++k) node_weight[k] = base_weight[k] = best[k] = 0;
    int64_t cw = std::clamp(config->char_weight, 0, TeraFlexConfig::MAX_WEIGHT);
    for (int k = 0; k < num_nodes; ++k) {
        const char* text = graph->get_substring(offset + k, offset + k + 1, &arena);
        int64_t n = 0;
        for (const char* p = text; p && *p; ++p)
            if (!is_blank(static_cast<unsigned char>(*p))) ++n;
        // n counts the bytes that are not blank: "ab c" with character weight 2 gives 3 * 2 * 255
        // = 1530.
        node_weight[k] = n * cw * 255;
        // Detection rates by coverage only: its collection counts no node weights.
        base_weight[k] = eval_mode ? node_weight[k] : 0;
    }

    // String identities of the by_string parts, over the whole graph. Parts
    // without strings are identities 1..nparts; the strings follow, so that
    // no string shares its slot with a part.
    std::unordered_map<std::string, int> idents;
    // The part number goes in front, as in "03 abc", so the same string in two parts has two
    // identities.
    auto key_of = [](int part, const TeraCand* c) {
        int len;
        const char* k = tera_cand_key(c->string, &len);
        if (len > 9997) len = 9997;
        char head[16];
        snprintf(head, sizeof head, "%02d ", part);
        return std::string(head) + std::string(k, len);
    };
    if (!config->no_string_ids) {
        for (int i = 0; i < graph->num_nodes; ++i)
            for (const TeraScanGraph::Edge* edge = graph->nodes[i].edges; edge; edge = edge->next) {
                if (edge->tag < 0 || edge->tag >= nparts || !config->parts[edge->tag].by_string ||
                    !edge->result)
                    continue;
                for (const TeraCandGroup* g = edge->result->groups; g; g = g->next)
                    for (const TeraCand* c = g->head; c; c = c->next)
                        idents.emplace(key_of(edge->tag, c), nparts + int(idents.size()) + 1);
            }
    }
    // Identities run up to nparts plus the number of strings and are used as indexes, so the table
    // must be larger than that sum. Zero means not seen yet, as collect stores the record id plus
    // one.
    last_record.assign(idents.size() + nparts + 2, 0);
    range_stacks.assign(nparts, {});

    // Iterators.
    int seq = 0;
    for (int c = 0; c < num_nodes; ++c) {
        for (const TeraScanGraph::Edge* edge = graph->nodes[offset + c].edges; edge; edge = edge->next) {
            int t = edge->target - offset;
            int part = edge->tag;
            // Edges that end beyond the window are dropped, so a span always lies fully inside the
            // slots.
            if (t <= c || t > num_nodes || part < 0 || part >= nparts || !edge->result) continue;
            const TeraFlexConfig::Part& cp = config->parts[part];
            if (cp.weight < 0) continue;
            for (const TeraCandGroup* g = edge->result->groups; g; g = g->next) {
                int64_t value = int64_t(g->quality) * cp.weight;
                for (const TeraCand* cand = g->head; cand; cand = cand->next) {
                    bool range = is_range_list(cand);
                    if (cp.bounds) {
                        // A node takes the full value of the candidate, not a share of it, which
                        // keeps the bound generous. The single candidates of a bounds part end
                        // here; its range lists are still merged below.
                        for (int k = c; k < t; ++k) best[k] = std::max(best[k], value);
                        if (!range) continue;
                    } else if (!range) {
                        // Candidates without a usable info cannot name a record.
                        const unsigned* v;
                        if (cand->get_infos(&v) == 0 || cand->has_no_usable_info()) continue;
                    }
                    Span* sp = static_cast<Span*>(arena.malloc(sizeof(Span)));
                    sp->start = c;
                    sp->end = t;
                    sp->value = value;
                    sp->weight = part_weight(part);
                    sp->part = part;
                    // The lookup finds each key, because the loop above went over the whole graph
                    // with the same conditions. An identity of 0 switches off the counting once
                    // per record.
                    sp->ident = config->no_string_ids ? 0
                                : cp.by_string        ? idents[key_of(part, cand)]
                                                      : part + 1;
                    sp->seq = seq++;
                    Iter* it = static_cast<Iter*>(arena.malloc(sizeof(Iter)));
                    it->span = sp;
                    it->range = range;
                    it->leave = false;
                    it->pos = 0;
                    if (range) {
                        it->ids = cand->infos + 1;
                        // {0, 10, 20, 30, 40} has count 5 and gives two pairs.
                        it->n = (cand->count - 1) / 2;
                        // next_range steps forward before it looks, so the start is one before the
                        // first pair. A list without a usable pair never gets onto the heap.
                        it->pos = -1;
                        if (!next_range(it, 0)) continue;
                    } else {
                        const unsigned* v;
                        int n = cand->get_infos(&v);
                        bool sorted = true;
                        // The merge needs strictly ascending ids: advance just moves forward, and
                        // a repeated id would bring the same span twice for a record. {5, 3, 5} is
                        // sorted to {3, 5} in a copy, since the original belongs to the candidate.
                        for (int k = 1; k < n && sorted; ++k) sorted = v[k - 1] < v[k];
                        if (!sorted) {
                            unsigned* copy =
                                static_cast<unsigned*>(arena.malloc(int64_t(n) * sizeof(unsigned)));
                            memcpy(copy, v, size_t(n) * sizeof(unsigned));
                            n = tera_sort_unique(copy, n);
                            v = copy;
                        }
                        it->ids = v;
                        it->n = n;
                        it->record = v[0];
                    }
                    heap.push_back(it);
                }
            }
        }
    }
    // Iterators were appended in any order; collect relies on a valid heap from its first pop.
    std::make_heap(heap.begin(), heap.end(), heap_after);
    ready = true;
    return 0;
}

// The floor is the end of the range just left. After 10 to 20, the pair (15, 30) is skipped and
// (20, 30) is taken, so the events of one iterator never go back to an earlier record.
bool TeraFlexEval::next_range(Iter* it, uint64_t floor) {
    // The next pair [from, to) that is not empty and does not go back.
    for (++it->pos; it->pos < it->n; ++it->pos) {
        unsigned from = it->ids[2 * it->pos], to = it->ids[2 * it->pos + 1];
        if (from < to && from >= floor) {
            it->record = from;
            it->leave = false;
            return true;
        }
    }
    return false;
}

// A range gives two events, one at its first record and one at its exclusive end, before the next
// pair is tried. False means that the iterator is used up and must leave the heap.
bool TeraFlexEval::advance(Iter* it) {
    if (it->range) {
        if (!it->leave) {
            it->leave = true;
            it->record = it->ids[2 * it->pos + 1];
            return true;
        }
        return next_range(it, it->record);
    }
    if (++it->pos >= it->n) return false;
    it->record = it->ids[it->pos];
    return true;
}

bool TeraFlexEval::heap_after(const Iter* a, const Iter* b) {
    // True when a comes after b (std heaps keep the greatest on top).
    if (a->record != b->record) return a->record > b->record;
    // Range events come before single ones at the same record, so the open ranges are already
    // right when collect creates the record's state.
    if (a->range != b->range) return !a->range;
    // Better spans come first, which lets collect give a node to the first single span that
    // reaches it.
    return span_before(b->span, a->span);
}

// Each part offers its best open range span, and the better of these fill their nodes first. A
// span may get just some of its nodes when a better one holds the others.
void TeraFlexEval::place_range_tops(State* s) {
    const Span* tops[64];
    int n = 0;
    for (auto& stack : range_stacks) {
        if (stack.empty()) continue;
        const Span* top = stack[0];
        // The stack is in the order of opening, not of value, so the best span has to be searched
        // for.
        for (const Span* sp : stack)
            if (span_before(sp, top)) top = sp;
        tops[n++] = top;
    }
    std::sort(tops, tops + n, span_before);
    for (int i = 0; i < n; ++i)
        for (int k = tops[i]->start; k < tops[i]->end; ++k)
            if (!s->slot[k]) s->slot[k] = tops[i];
}

// Takes back the state that finish_record discarded last, so records that fail the bound do not
// use up the arena. The zeroing clears the slots of the earlier record.
TeraFlexEval::State* TeraFlexEval::new_state(unsigned record) {
    State* s = spare ? spare : static_cast<State*>(arena.malloc(sizeof(State)));
    spare = nullptr;
    memset(s, 0, sizeof(State));
    s->record = record;
    return s;
}

// Puts the record's cached spans over the slots and returns the parts whose cache reports them as
// satisfied.
uint64_t TeraFlexEval::place_cached(State* s) {
    uint64_t satisfied = 0;
    for (int p = 0; p < config->num_parts; ++p) {
        TeraFlexCache* cache = caches[p];
        if (!cache) continue;
        int weight = std::max(config->parts[p].weight, 0);
        for (const TeraFlexCache::Entry* en = cache->entries_of(s->record); en; en = en->next) {
            // Cache entries hold graph nodes, so the offset is taken off; entries that reach
            // outside the window are skipped.
            int start = en->start - offset, end = start + en->length;
            if (start < 0 || end > num_nodes) continue;
            int64_t value = int64_t(en->quality) * weight;
            bool fits = true;
            // A cached span is placed whole or not at all, and must beat each span under it. At
            // quality 200 and weight 2 its value is 400, which replaces 399 but not another 400.
            for (int k = start; k < end && fits; ++k) fits = !s->slot[k] || s->slot[k]->value < value;
            if (!fits) continue;
            Span* sp = static_cast<Span*>(arena.malloc(sizeof(Span)));
            *sp = Span{start, end, value, part_weight(p), p, 0, -1};
            for (int k = start; k < end; ++k) s->slot[k] = sp;
        }
        if (cache->satisfied(s->record)) satisfied |= uint64_t(1) << p;
    }
    return satisfied;
}

// Whether a missing cached part may still be filled by its always_fn. The mask is tested before
// caches is read, as the part may have no cache; the last test is for an empty function.
bool TeraFlexEval::always_hits_apply(bool eval_mode, int part, uint64_t present) const {
    uint64_t bit = uint64_t(1) << part;
    return eval_mode && config->use_always_hits && (cached_parts & bit) && !(present & bit) &&
           caches[part]->always_fn && *caches[part]->always_fn;
}

// Adds the cached spans, computes the bound, and either keeps the state for rank or hands it back
// as spare.
void TeraFlexEval::finish_record(State* s, bool eval_mode) {
    // The spans of the part caches first, so that the bound below covers
    // everything the exact evaluation can add.
    s->satisfied = place_cached(s);
    int64_t q, m, e;
    sums(s, &q, &m, &e);
    // A record without any matched value cannot score, so its state is reused.
    if (m <= 0) {
        spare = s;
        return;
    }
    s->m = m;
    // The optimistic bound: every node explained by a bounds part at its
    // best, every missing part that may take an always-hit at 255.
    int64_t deficit = 0;
    for (int k = 0; k < num_nodes; ++k) {
        if (best[k] <= 0) continue;
        if (const Span* sp = s->slot[k]) {
            // With a best value of 400, a slot of value 300 adds 100 to the match and the deficit.
            // An empty slot adds 400 to both sides, the match and the deficit.
            if (sp->value < best[k]) {
                m += best[k] - sp->value;
                deficit += best[k] - sp->value;
            }
        } else {
            q += best[k];
            m += best[k];
            e += best[k];
            deficit += best[k];
        }
    }
    uint64_t present = present_mask(s) | s->satisfied;
    for (int p = 0; p < config->num_parts; ++p) {
        if (!always_hits_apply(eval_mode, p, present)) continue;
        q += part_weight(p);
        e += part_weight(p);
        m += part_weight(p);
    }
    // Beyond m <= min(q, e) some models fall again (UNION's q + e - m): no
    // bound can be given there.
    int bound = m > std::min(q, e) ? 255 : model_score(q, m, e);
    // The bound is already optimistic, so a record below the minimum here is dropped without an
    // exact evaluation.
    if (bound < config->min_value) {
        spare = s;
        return;
    }
    for (int p = 0; p < config->num_parts; ++p) {
        uint64_t bit = uint64_t(1) << p;
        // A missing cached part does not change the bound, which is computed by now. The deficit
        // just makes rank evaluate the record exactly, where the part may cost weight.
        if ((cached_parts & bit) && !(present & bit)) deficit += part_weight(p);
    }
    s->score = bound;
    s->deficit = deficit;
    s->nodes = 0;
    for (int k = 0; k < num_nodes; ++k)
        if (s->slot[k]) s->nodes |= uint64_t(1) << k;
    states.push_back(s);
}

// Merges all iterators by ascending record. Range events keep the stacks of open ranges up to
// date; single events build the state of the current record.
void TeraFlexEval::collect(bool eval_mode) {
    AceTimeSection end("TERA_FLEX_COLLECT", 0);
    State* s = nullptr;
    uint64_t current = UINT64_MAX;
    uint64_t single_seen = 0;  // nodes that had their single span for the record
    while (!heap.empty()) {
        std::pop_heap(heap.begin(), heap.end(), heap_after);
        Iter* it = heap.back();
        uint64_t r = it->record;
        // Records come off the heap in ascending order, so a new one means that the previous
        // record is complete.
        if (r != current) {
            if (s) finish_record(s, eval_mode);
            s = nullptr;
            current = r;
        }
        const Span* sp = it->span;
        // Range events alone create no state: a record covered by ranges but named by no single
        // candidate is not scored.
        if (it->range) {
            auto& stack = range_stacks[sp->part];
            if (it->leave)
                stack.erase(std::find(stack.begin(), stack.end(), sp));
            else
                stack.push_back(sp);
        } else {
            if (!s) {
                s = new_state(unsigned(r));
                // Ranges fill the slots first; a single span then takes over a node when its value
                // is higher.
                place_range_tops(s);
                single_seen = 0;
            }
            bool skip = false;
            if (eval_mode && sp->ident) {
                // Each string (each part without strings) counts once per record.
                if (last_record[sp->ident] > int64_t(r))
                    skip = true;
                else
                    last_record[sp->ident] = int64_t(r) + 1;
            }
            if (!skip) {
                for (int k = sp->start; k < sp->end; ++k) {
                    uint64_t bit = uint64_t(1) << k;
                    // The first single span at a node is the best one by the heap order, so later
                    // ones need no comparison. The bit is set even when a range span keeps the
                    // slot.
                    if (single_seen & bit) continue;
                    single_seen |= bit;
                    if (!s->slot[k] || s->slot[k]->value < sp->value) s->slot[k] = sp;
                }
            }
        }
        // pop_heap moved the iterator to the back, so it can change its record there before it is
        // pushed again or removed.
        if (advance(it))
            std::push_heap(heap.begin(), heap.end(), heap_after);
        else
            heap.pop_back();
    }
    // No further record follows to trigger the last one.
    if (s) finish_record(s, eval_mode);
}

// Replaces the bound by a score from what is really there: sums gives the base, and evaluation
// mode then adds always-hits, uncovered nodes and missing cached parts.
void TeraFlexEval::exact(State* s, bool eval_mode) {
    int64_t q, m, e;
    sums(s, &q, &m, &e);
    s->m = m;
    uint64_t present = present_mask(s) | s->satisfied;
    if (eval_mode) {
        // Always-hits count only for records that cover the last window node.
        if (num_nodes > 0 && s->slot[num_nodes - 1]) {
            for (int p = 0; p < config->num_parts; ++p) {
                uint64_t bit = uint64_t(1) << p;
                if (!always_hits_apply(eval_mode, p, present)) continue;
                int f = (*caches[p]->always_fn)(s->record);
                // A negative answer means no hit, and the part stays missing. With weight 2, an
                // answer of 200 adds 510 to both sides and 400 to the match.
                if (f < 0) continue;
                present |= bit;
                q += part_weight(p);
                e += part_weight(p);
                m += int64_t(std::min(f, 255)) * std::max(config->parts[p].weight, 0);
            }
        }
        for (int k = 0; k < num_nodes; ++k)
            if (best[k] > 0 && !s->slot[k]) q += node_weight[k];
        for (int p = 0; p < config->num_parts; ++p) {
            uint64_t bit = uint64_t(1) << p;
            if (!(cached_parts & bit) || (present & bit)) continue;
            // A missing cached part costs its full weight on the entry side, and on the query side
            // as well if it is marked so.
            e += part_weight(p);
            if (config->parts[p].query_side) q += part_weight(p);
        }
    }
    s->score = model_score(q, m, e);
    s->deficit = 0;
    s->nodes = 0;
    for (int k = 0; k < num_nodes; ++k)
        if (s->slot[k]) s->nodes |= uint64_t(1) << k;
    ++exact_count;
}

// Turns bounds into exact scores and then sorts. After the loop no deficit is left, so the score
// decides, then the matched weight, then the smaller record id.
void TeraFlexEval::rank(bool eval_mode) {
    AceTimeSection end("TERA_FLEX_EVAL_INTERVALS", 0);
    for (State* s : states)
        if (s->deficit > 0) exact(s, eval_mode);
    std::sort(states.begin(), states.end(), [](const State* a, const State* b) {
        if (a->deficit != b->deficit) return a->deficit > b->deficit;
        if (a->score != b->score) return a->score > b->score;
        if (a->m != b->m) return a->m > b->m;
        if (a->record != b->record) return a->record < b->record;
        return a->nodes > b->nodes;
    });
}

// Adds the best records to result and returns the sum of what add reported, or -1 without a result
// or when prepare fails.
int TeraFlexEval::eval(TeraResult* result, const StringFn& strings) {
    AceTimeSection end("TERA_FLEX_EVAL", 0);
    exact_count = 0;
    if (!result || prepare(true) < 0) return -1;
    collect(true);
    rank(true);
    int added = 0;
    for (State* s : states) {
        // Scores descend from here on, so the first one that is refused ends the loop.
        if (s->score <= 0 || !result->accept_quality(s->score)) break;
        const char* text = strings ? strings(s->record, &result->arena) : nullptr;
        if ((result->flags & TeraResult::FLAG_PHONETIC_TEXT) && result->query_text) {
            // With the text "ab" and the query "cd" the candidate gets "ab|cd"; a null text leaves
            // the part before the bar empty.
            std::string joined = std::string(text ? text : "") + "|" + result->query_text;
            text = result->arena.strdup(joined.c_str());
        } else if (text) {
            // The text goes into the result's own arena, as the arena of this object is emptied
            // below.
            text = result->arena.strdup(text);
        }
        added += result->add(s->score, single_cand(text, s->record));
        s->score = -1;
    }
    release();
    return added;
}

// Scores parts of the window instead of the whole, and adds each record to the detection graph on
// the ranges where it reaches the minimum. Here uncovered text costs nothing during collection;
// score_range charges it for gaps inside a range.
int TeraFlexEval::detect(TeraScanGraph* detection, const StringFn& strings) {
    AceTimeSection end("TERA_FLEX_DETECT", 0);
    exact_count = 0;
    if (!detection || prepare(false) < 0) return -1;
    collect(false);
    rank(false);
    AceTimeSection fill("FILL_DETECT_GRAPH", 0);
    int added = 0;
    for (State* s : states) {
        if (s->score <= 0) break;
        uint64_t required = 0, query_side = 0;
        for (int p = 0; p < config->num_parts; ++p) {
            uint64_t bit = uint64_t(1) << p;
            // Parts that the cache reports as satisfied are not charged as missing in any range.
            if (!config->parts[p].active || (caches[p] && caches[p]->satisfied(s->record))) continue;
            required |= bit;
            if (config->parts[p].query_side) query_side |= bit;
        }
        auto covered_at = [&](int k) { return k < num_nodes && s->slot[k] != nullptr; };
        for (int start = 0; start < num_nodes; ++start) {
            if (!covered_at(start)) continue;
            int x = start;
            while (x < num_nodes) {
                // A range grows by one covered node, or jumps over a gap together with the whole
                // covered run behind it. With nodes 0, 1, 3 and 4 covered, start 0 gives the ends
                // 1, 2 and 5. A gap with nothing behind it ends the loop, so ranges end on a
                // covered node.
                if (covered_at(x)) {
                    ++x;
                } else {
                    int y = x;
                    while (y < num_nodes && !covered_at(y)) ++y;
                    if (y >= num_nodes) break;
                    while (y < num_nodes && covered_at(y)) ++y;
                    x = y;
                }
                int score = score_range(s, start, x, required, query_side);
                // The second test keeps out scores of 0 even when the configured minimum allows
                // them.
                if (score < config->min_value || score <= 0) continue;
                added += add_detection(detection, s, start, x, score, strings);
            }
        }
    }
    release();
    return added;
}

// Rates one record on the window nodes from start to end, using the spans that fit inside. An
// always_fn may fill missing parts, and required parts still missing then add to the weight.
int TeraFlexEval::score_range(const State* s, int start, int end, uint64_t required,
                              uint64_t query_side) const {
    // The spans that lie inside the range; per string identity the longest.
    const Span* chosen[64];
    // Each chosen span holds at least one slot, so 64 places are enough.
    int num_chosen = 0;
    std::unordered_map<int, const Span*> longest;
    for (int k = start; k < end; ++k) {
        const Span* sp = s->slot[k];
        if (!sp || sp->start < start || sp->end > end) continue;
        if (sp->ident == 0) {
            // A span shows up at each of its nodes, so it is looked up before it is added again.
            if (std::find(chosen, chosen + num_chosen, sp) == chosen + num_chosen) chosen[num_chosen++] = sp;
            continue;
        }
        auto [pos, fresh] = longest.emplace(sp->ident, sp);
        // A string found twice in the range counts once, with its longer span; on equal length the
        // first one stays.
        if (!fresh && sp->length() > pos->second->length()) pos->second = sp;
    }
    for (auto& kv : longest) chosen[num_chosen++] = kv.second;
    auto is_chosen = [&](const Span* sp) {
        return std::find(chosen, chosen + num_chosen, sp) != chosen + num_chosen;
    };
    int64_t covered = 0, matched = 0, weight = 0;
    uint64_t parts = 0;
    for (int i = 0; i < num_chosen; ++i) parts |= uint64_t(1) << chosen[i]->part;
    for (int k = start; k < end; ++k) {
        const Span* sp = s->slot[k];
        if (sp && is_chosen(sp)) {
            covered += sp->weight_share(k);
            matched += sp->value_share(k);
        } else {
            // Gaps and nodes of spans that were not chosen count as plain text: they add weight
            // but no match.
            weight += node_weight[k];
        }
    }
    weight += covered;
    // As in exact, always-hits need the end of the window, here as the end of the range.
    if (config->use_always_hits && end == num_nodes) {
        for (int p = 0; p < config->num_parts; ++p) {
            uint64_t bit = uint64_t(1) << p;
            if (!caches[p] || (parts & bit) || !caches[p]->always_fn || !*caches[p]->always_fn) continue;
            int f = (*caches[p]->always_fn)(s->record);
            if (f < 0) continue;
            parts |= bit;
            covered += part_weight(p);
            weight += part_weight(p);
            matched += int64_t(std::min(f, 255)) * std::max(config->parts[p].weight, 0);
        }
    }
    for (int p = 0; p < config->num_parts; ++p) {
        uint64_t bit = uint64_t(1) << p;
        if (!(required & bit) || (parts & bit)) continue;
        weight += part_weight(p);
        // A query-side part that is missing weighs on both sides of the score.
        if (query_side & bit) covered += part_weight(p);
    }
    return model_score(covered, matched, weight);
}

// Adds the record to the edge for this range, which is created on first use. Returns 1 if the
// candidate was taken and 0 otherwise, so that detect can count.
int TeraFlexEval::add_detection(TeraScanGraph* detection, const State* s, int start, int end, int score,
                                const StringFn& strings) {
    // The offset turns window nodes back into graph nodes, so detection must use the same node
    // numbering as the scanned graph.
    int from = offset + start, to = offset + end;
    TeraScanGraph::Edge* edge = detection->find_edge(from, to, TeraScanGraph::DEFAULT_TAG, 0, 0);
    if (!edge) {
        char* name = graph->get_substring(from, to, &arena);
        if (name) {
            size_t n = strlen(name);
            while (n > 0 && name[n - 1] == ' ') name[--n] = 0;
        }
        edge = detection->new_edge(from, to, name ? name : "", TeraScanGraph::DEFAULT_TAG, 0, 0);
        if (!edge) return 0;
    }
    if (!edge->result) return 0;
    const char* text = strings ? strings(s->record, &edge->result->arena) : nullptr;
    // The copy lives in the arena of the edge's result and so outlasts this run.
    if (text) text = edge->result->arena.strdup(text);
    return edge->add_cand(score, single_cand(text, s->record)) > 0 ? 1 : 0;
}

// heap, states, range_stacks and spare point into the arena, so they are cleared along with it. A
// spare left behind would be handed out by new_state after its memory is gone. Caches and window
// stay for the next run.
void TeraFlexEval::release() {
    heap.clear();
    states.clear();
    for (auto& stack : range_stacks) stack.clear();
    spare = nullptr;
    arena.free_all();
}
