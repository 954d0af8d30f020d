/*
 * Holds a graph over a query text: nodes mark places in the query, and each edge spans from its
 * node to a later one and owns a result with that stretch's candidates. Graphs are built from a
 * splitter's output or by wrapping one result, filled and resolved through their edges, then
 * combined, deduplicated, re-rated against a phonetic graph, compacted or collapsed into a single
 * result. Edges move between nodes and graphs by being detached and re-added, so a node array is
 * replaced only after its edges have been taken out. Strings live in each graph's arena, which the
 * combining methods hand over along with the edges. Two state bits, for resolved results and for
 * high-first order, describe the graph as a whole and must be kept in step with what is done to
 * single results.
 */
#include "tera/result/scan_graph.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/time_analysis.h"
#include "tera/compare/phonetic_blend.h"
#include "tera/compare/word.h"
#include "tera/result/query.h"

// ---- Edge and node ----

namespace {
// Merges incoming into *target by candidate string, each key once at its best
// quality over both results: the two are merged into a fresh result with the
// target's settings, which replaces the target. incoming is destroyed.
int merge_results(TeraResult** target, TeraResult* incoming) {
    // The settings come from the target, so incoming contributes only its candidates and its best
    // rejected quality.
    TeraResult* fresh = TeraResult::copy_settings((*target)->query_text, *target);
    // The mask selects bits 1 to 15 of the target's flags; bit 0 and the higher bits stay as
    // copy_settings left them.
    fresh->flags |= (*target)->flags & 0xfffe;
    fresh->best_rejected = std::max((*target)->best_rejected, incoming->best_rejected);
    TeraResult* both[2] = {*target, incoming};
    int rc = fresh->merge_by_string(2, both);
    // Both sources can go only now, after merge_by_string has read them. The target is replaced
    // whatever rc says, so pointers to the old result must not be kept across a merge.
    delete *target;
    delete incoming;
    *target = fresh;
    return rc;
}
}  // namespace

// The edge owns its result. Code that wants to keep the result beyond the edge has to take it out
// with detach_result first, as collapse does.
TeraScanGraph::Edge::~Edge() {
    delete result;
}

const char* TeraScanGraph::Edge::get_query() const {
    return result ? result->query_text : nullptr;
}

int TeraScanGraph::Edge::replace_result(TeraResult* r) {
    if (result && r && r != result) {
        // The new result takes over the old one's arena before the old one is deleted, so strings
        // allocated there outlive it. Passing the result already held changes nothing.
        r->arena.adopt(result->arena);
        delete result;
    }
    result = r;
    return 0;
}

// Takes ownership of r: it is merged, or deleted when the edge has no result to merge into. Only
// the edge's own result passed back in is left alone, and that case also returns -1.
int TeraScanGraph::Edge::merge_result(TeraResult* r) {
    if (!r) return -1;
    if (!result || r == result) {
        if (r != result) delete r;
        return -1;
    }
    return merge_results(&result, r);
}

// Takes ownership of c in both branches, so callers must not delete it afterwards, even on a
// negative return.
int TeraScanGraph::Edge::add_cand(int q, TeraCand* c) {
    if (!result) {
        delete c;
        return -1;
    }
    return result->add(q, c);
}

// Consumes e. Only target and tag are compared here, not kind and variant as in find_edge, so
// edges differing in just those two are folded into one.
int TeraScanGraph::Node::merge_edge(Edge* e) {
    for (Edge* x = edges; x; x = x->next) {
        if (x->target == e->target && x->tag == e->tag) {
            // detach_result hands the incoming result to merge_results, which destroys it; without
            // the detach, deleting e below would free it a second time.
            if (x->result && e->result) merge_results(&x->result, e->detach_result());
            delete e;
            return 0;
        }
    }
    return add_edge(e);
}

void TeraScanGraph::Node::clear() {
    Edge* e = detach_edges();
    while (e) {
        // The link is read before the edge is deleted, since it lives inside the edge.
        Edge* next = e->next;
        delete e;
        e = next;
    }
}

// ---- Construction ----

TeraScanGraph::TeraScanGraph(uint32_t options_, const char* query_, int min_value_, int num_cands_,
                             int max_dist_, int default_tag_)
    : options(options_),
      min_value(std::max(min_value_, 128)),
      num_cands_wanted(num_cands_),
      max_dist(max_dist_),
      default_tag(default_tag_) {
    // The query is copied into the graph's own arena, so the caller's buffer need not outlive the
    // call. By now min_value has been raised to at least 128.
    query = mem.strdup(query_);
}

// Wraps a result in a graph of two nodes joined by one edge over the whole query, and takes
// ownership of the result. For the query "abc" the nodes sit at 0 and 3.
TeraScanGraph* TeraScanGraph::from_result(TeraResult* result, const char* query, int default_tag) {
    TeraScanGraph* g = new TeraScanGraph();
    g->options = CHAR_POSITIONS;
    // Set directly to 0, past the floor of 128 in the other constructor, so together with the
    // limits below the graph settings do not narrow the candidates.
    g->min_value = 0;
    g->num_cands_wanted = 2147483647;
    g->max_dist = 255;
    g->default_tag = default_tag;
    if (!query && result) query = result->query_text;
    g->query = g->mem.strdup(query);
    g->alloc_nodes(2);
    g->nodes[0].position = 0;
    // Without any query text both nodes sit at position 0.
    g->nodes[1].position = g->query ? (int)strlen(g->query) : 0;
    Edge* e = new Edge();
    e->result = result;
    e->target = 1;
    e->tag = default_tag;
    g->nodes[0].add_edge(e);
    return g;
}

// Copies the settings and, on request, the node layout, but no edges. The state bits are not
// copied, since they describe results the new graph does not have.
TeraScanGraph* TeraScanGraph::copy_settings(const TeraScanGraph* other, bool with_nodes) {
    TeraScanGraph* g = new TeraScanGraph();
    g->options = other->options;
    g->query = g->mem.strdup(other->query);
    g->min_value = other->min_value;
    g->num_cands_wanted = other->num_cands_wanted;
    g->max_dist = other->max_dist;
    g->default_tag = other->default_tag;
    if (with_nodes && other->num_nodes > 0) {
        g->alloc_nodes(other->num_nodes);
        if (other->options & CHAR_POSITIONS)
            for (int i = 0; i < other->num_nodes; ++i) g->nodes[i].position = other->nodes[i].position;
    }
    return g;
}

TeraScanGraph::~TeraScanGraph() {
    delete[] nodes;
    nodes = nullptr;
    num_nodes = 0;
}

// share_count holds the owners beyond the first. With a count of 2, two calls lower it to 1 and
// then 0, and the third deletes the graph.
void TeraScanGraph::release(TeraScanGraph* g) {
    if (!g) return;
    if (g->share_count > 0) {
        --g->share_count;
        return;
    }
    delete g;
}

// Takes ownership of array and deletes the old one, so edges worth keeping must have been moved
// out beforehand. A null array always yields a count of 0, whatever n is.
void TeraScanGraph::set_nodes(Node* array, int n) {
    delete[] nodes;
    nodes = array;
    num_nodes = array ? n : 0;
}

// Replaces whatever nodes the graph had with n fresh ones; a count of 0 or less leaves the graph
// without nodes.
int TeraScanGraph::alloc_nodes(int n) {
    if (n <= 0) {
        set_nodes(nullptr, 0);
        return 0;
    }
    set_nodes(new Node[n], n);
    return n;
}

// Makes one node per split, placed at the split's word start, and returns the node count. Bad
// input is refused before anything changes, which reinit relies on to restore its old nodes.
int TeraScanGraph::init(const TeraSplitter::Result* split, int tag, uint32_t kind) {
    if (!split || split->num_splits <= 0 || !split->splits) return -1;
    int n = split->num_splits;
    alloc_nodes(n);
    // The positions are now offsets into the query, which get_substring and reinit demand through
    // this option.
    options |= CHAR_POSITIONS;
    for (int i = 0; i < n; ++i) nodes[i].position = split->splits[i].word_start;
    // Each pair of neighbouring nodes gets one edge, so n splits give n - 1 edges: 4 splits
    // produce 0-1, 1-2 and 2-3. The names are allocated in the graph's arena.
    if (options & ORIGINAL_EDGES) {
        for (int i = 0; i + 1 < n; ++i) {
            char* name = split->get_lit_string(i, i + 1, &mem);
            new_edge(i, i + 1, name, tag, kind, 0);
        }
    }
    return n;
}

// Lays the nodes out anew from a split and carries the old edges over by character position. With
// old positions 0, 4, 9 and new ones 0, 9, the old edge 0-2 becomes 0-1, while 0-1, ending at 4,
// is destroyed.
int TeraScanGraph::reinit(const TeraSplitter::Result* split) {
    if (!(options & CHAR_POSITIONS) || num_nodes <= 0) return -1;
    Node* old = nodes;
    int old_n = num_nodes;
    // The old array is unhooked first; otherwise init would delete it, with its edges, while
    // allocating the new nodes.
    nodes = nullptr;
    num_nodes = 0;
    if (init(split, DEFAULT_TAG, 0) < 0) {
        set_nodes(old, old_n);
        return ace_check_failed(__FILE__, __LINE__, "init(split_res)", -1, -1);
    }
    // Finds the first new node at a position, or -1. The scan is linear and runs up to once per
    // old node and once per edge.
    auto node_at = [this](int pos) {
        for (int k = 0; k < num_nodes; ++k)
            if (nodes[k].position == pos) return k;
        return -1;
    };
    for (int i = 0; i < old_n; ++i) {
        int ni = node_at(old[i].position);
        Edge* e = old[i].detach_edges();
        while (e) {
            Edge* next = e->next;
            int nt = (ni >= 0 && e->target >= 0 && e->target < old_n) ? node_at(old[e->target].position) : -1;
            // An edge survives only if both its ends have a node in the new layout and it still
            // leads forward. It is added beside the edges init may have made, without merging.
            if (ni >= 0 && nt > ni) {
                e->target = nt;
                nodes[ni].add_edge(e);
            } else {
                delete e;
            }
            e = next;
        }
    }
    delete[] old;
    return 0;
}

// ---- Access ----

char* TeraScanGraph::get_substring(int i, int j, AceAttach* arena) const {
    // Node positions count as offsets into the query only with CHAR_POSITIONS set; without that
    // option there is no text to cut.
    if (!(options & CHAR_POSITIONS) || !query || !arena) return nullptr;
    if (i < 0 || j < 0 || i >= num_nodes || j >= num_nodes) return nullptr;
    int a = nodes[i].position, b = nodes[j].position;
    int len = (int)strlen(query);
    // Equal positions are accepted and give an empty string; a position equal to the query's
    // length is valid too, as the end of the last stretch.
    if (a < 0 || b < a || b > len) return nullptr;
    // The text runs from a up to but not including b, so nodes at 4 and 9 give the five characters
    // from offset 4. The copy belongs to the arena passed in.
    return arena->strdup(query + a, b - a);
}

// The order is not checked here, yet absorb and merge_positions walk two node lists in step and
// need positions that ascend with the index.
int TeraScanGraph::set_node_position(int i, int pos) {
    if (i < 0 || i >= num_nodes) return -1;
    nodes[i].position = pos;
    return pos;
}

TeraScanGraph::Edge* TeraScanGraph::new_edge(int node, int target, const char* name, int tag, uint32_t kind,
                                             uint32_t variant) {
    // Edges must lead strictly forward to an existing node; several methods here build on that.
    // Callers get null otherwise and keep whatever they meant to attach.
    if (node < 0 || node >= num_nodes || target <= node || target >= num_nodes) return nullptr;
    TeraResult* r = new TeraResult(name, min_value, num_cands_wanted, max_dist, nullptr);
    if (options & ALLOW_COLLECTIONS) r->flags |= 0x10000;
    if (options & ADD_LITERAL_MATCH) r->flags |= 0x20000;
    if (options & ARTIFICIAL_CANDS) r->flags |= 0x10;
    if (options & NO_ALIAS_STRINGS) r->flags |= 0x40000;
    // A result added to a resolved graph starts out flagged as resolved, so that it agrees with
    // the graph's state bit and resolve passes over it.
    if (state & STATE_RESOLVED) r->flags |= TeraResult::FLAG_RESOLVED;
    Edge* e = new Edge();
    e->result = r;
    e->kind = kind;
    e->target = target;
    // The tag goes through edge_tag both here and in find_edge, so a lookup with the same
    // arguments finds this edge again.
    e->tag = edge_tag(tag);
    e->variant = variant;
    nodes[node].add_edge(e);
    return e;
}

// All four values must match. When several edges do, the first one in the node's list is returned.
TeraScanGraph::Edge* TeraScanGraph::find_edge(int node, int target, int tag, uint32_t kind,
                                              uint32_t variant) {
    if (node < 0 || node >= num_nodes) return nullptr;
    tag = edge_tag(tag);
    for (Edge* e = nodes[node].edges; e; e = e->next)
        if (e->target == target && e->tag == tag && e->kind == kind && e->variant == variant) return e;
    return nullptr;
}

int TeraScanGraph::num_cands() const {
    int n = 0;
    for (int i = 0; i < num_nodes; ++i)
        for (Edge* e = nodes[i].edges; e; e = e->next)
            if (e->result) n += e->result->num_cands();
    return n;
}

int TeraScanGraph::max_quality_for_tag(int tag) const {
    int best = 0;
    for (int i = 0; i < num_nodes; ++i)
        for (Edge* e = nodes[i].edges; e; e = e->next)
            if (e->tag == tag && e->result) best = std::max(best, e->result->best_quality());
    return best;
}

// The largest, over the edge results, of each result's best quality among
// candidates without usable info; the smallest best rejected quality above 0
// goes to *lower.
int TeraScanGraph::result_bounds(int* lower) const {
    int upper = 0;
    int low = -1;
    for (int i = 0; i < num_nodes; ++i) {
        for (Edge* e = nodes[i].edges; e; e = e->next) {
            if (!e->result) continue;
            int best = 0;
            for (TeraCandGroup* g = e->result->groups; g; g = g->next)
                for (TeraCand* c = g->head; c; c = c->next)
                    if (c->has_no_usable_info() && g->quality > best) best = g->quality;
            upper = std::max(upper, best);
            if (low < 0 || e->result->best_rejected < low) low = e->result->best_rejected;
        }
    }
    // The output is left untouched when there are no results or the smallest value is 0, so the
    // caller must set it beforehand.
    if (lower && low > 0) *lower = low;
    return upper;
}

TeraQuery* TeraScanGraph::make_query() const {
    std::vector<TeraQuery*> qs;
    // The last node is skipped because edges lead forward and none can start there.
    for (int i = 0; i + 1 < num_nodes; ++i)
        for (Edge* e = nodes[i].edges; e; e = e->next)
            if (e->result && e->result->query) qs.push_back(e->result->query);
    return TeraBestOfQuery::create(qs.data(), (int)qs.size());
}

// ---- Bulk operations ----

namespace {
// Calls f on each edge's result, skipping edges without one. The next link is read after f
// returns, so f must not destroy edges or relink their list.
template <class F>
void for_each_result(TeraScanGraph* g, F f) {
    for (int i = 0; i < g->num_nodes; ++i)
        for (TeraScanGraph::Edge* e = g->nodes[i].edges; e; e = e->next)
            if (e->result) f(e->result);
}
}  // namespace

// The tag is stored as given, without edge_tag. Edges that differed only by tag become
// indistinguishable to find_edge, which then returns the first.
int TeraScanGraph::set_edge_tags(int tag) {
    for (int i = 0; i < num_nodes; ++i)
        for (Edge* e = nodes[i].edges; e; e = e->next) e->tag = tag;
    return 0;
}

// The kind is part of find_edge's key, so marked edges no longer match a lookup for kind 0, such
// as those made by add_phonetic.
int TeraScanGraph::mark_edges() {
    for (int i = 0; i < num_nodes; ++i)
        for (Edge* e = nodes[i].edges; e; e = e->next) e->kind |= 1;
    return 0;
}

int TeraScanGraph::set_origin_id(int id) {
    if (id == 0) return 0;
    for_each_result(this, [id](TeraResult* r) { r->set_info_offset(id); });
    return 0;
}

// The edge's tag indexes the table; tags outside it and entries of 0 leave the result as it is.
// With the table {0, 5}, only edges tagged 1 get an offset, namely 5.
int TeraScanGraph::set_origin_ids_by_tag(const int* table, int size) {
    if (!table || size <= 0) return 0;
    for (int i = 0; i < num_nodes; ++i)
        for (Edge* e = nodes[i].edges; e; e = e->next)
            if (e->result && e->tag >= 0 && e->tag < size && table[e->tag] != 0)
                e->result->set_info_offset(table[e->tag]);
    return 0;
}

int TeraScanGraph::set_best_rejected(int q) {
    for_each_result(this, [q](TeraResult* r) { r->best_rejected = q; });
    return 0;
}

int TeraScanGraph::regrade_perfect() {
    for_each_result(this, [](TeraResult* r) { r->force_exact(); });
    return 0;
}

// The state bit spares repeated reordering. Code that rebuilds results must clear it, as
// dedup_common does, or this call would skip results that are out of order.
int TeraScanGraph::all_high_first() {
    if (state & STATE_HIGH_FIRST) return 0;
    for_each_result(this, [](TeraResult* r) { r->high_first(); });
    state |= STATE_HIGH_FIRST;
    return 0;
}

int TeraScanGraph::all_low_first() {
    // Without the bit the call does nothing, even if single results were put in high-first order
    // directly.
    if (!(state & STATE_HIGH_FIRST)) return 0;
    for_each_result(this, [](TeraResult* r) { r->low_first(); });
    state &= ~STATE_HIGH_FIRST;
    return 0;
}

int TeraScanGraph::remove_no_info_cands() {
    AceTimeSection end("GRAPH_REMOVE_NO_INFO_CANDS", 0);
    for_each_result(this, [](TeraResult* r) { r->remove_empty(); });
    return 0;
}

// Edges without a result count as empty too. The nodes stay, even when they lose their last edge;
// compact is what drops those. Returns the number of edges destroyed.
int TeraScanGraph::remove_empty_edges() {
    int removed = 0;
    for (int i = 0; i < num_nodes; ++i) {
        Edge* e = nodes[i].detach_edges();
        while (e) {
            // Read first, because e is then either deleted or linked into the node's list again.
            Edge* next = e->next;
            if (!e->result || e->result->num_cands() == 0) {
                delete e;
                ++removed;
            } else {
                nodes[i].add_edge(e);
            }
            e = next;
        }
    }
    return removed;
}

// Result flags and the graph bit are cleared together: a leftover flag would make resolve skip
// that result, and a leftover bit would make new_edge mark new ones as resolved.
uint32_t TeraScanGraph::clear_resolved() {
    for_each_result(this, [](TeraResult* r) { r->flags &= ~TeraResult::FLAG_RESOLVED; });
    state &= ~STATE_RESOLVED;
    return state;
}

int TeraScanGraph::resolve(const AceIdMap* id_map) {
    AceTimeSection end("RESOLVE_GRAPH", 0);
    int failed = 0;
    // A failure does not stop the loop, so the remaining results are still resolved; the graph bit
    // is set only when none failed.
    for_each_result(this, [&](TeraResult* r) {
        if (!(r->flags & TeraResult::FLAG_RESOLVED) && r->resolve(id_map, nullptr) < 0) ++failed;
    });
    if (failed) return -1;
    state |= STATE_RESOLVED;
    return 0;
}

int TeraScanGraph::resolve_ext(const AceIdMap* id_map, AceInstMultiInfo* multi_info) {
    int failed = 0;
    // Follows the same rule as resolve: flagged results are skipped, the others are all tried, and
    // one failure keeps the graph bit from being set.
    for_each_result(this, [&](TeraResult* r) {
        if (!(r->flags & TeraResult::FLAG_RESOLVED) && r->resolve_ext(id_map, multi_info) < 0) ++failed;
    });
    if (failed) return -1;
    state |= STATE_RESOLVED;
    return 0;
}

int TeraScanGraph::print(AceReporter* reporter, const char* field_name) {
    for (int i = 0; i < num_nodes; ++i)
        for (Edge* e = nodes[i].edges; e; e = e->next)
            if (e->result && e->result->print(reporter, field_name) < 0)
                return ace_check_failed(__FILE__, __LINE__, "result->print(rep, fieldname)", -1, -1);
    return 0;
}

// ---- Combining ----

TeraScanGraph* TeraScanGraph::merge(TeraScanGraph* other) {
    // Pairs nodes by index, not by position, so both graphs should share one layout. The other
    // graph loses its edges and arena contents but is not released here, unlike in absorb.
    if (!other || other == this) return this;
    int n = std::min(num_nodes, other->num_nodes);
    for (int i = 0; i < other->num_nodes; ++i) {
        Edge* e = other->nodes[i].detach_edges();
        while (e) {
            Edge* next = e->next;
            // Done before the lookup, so that the other graph's default-tagged edges meet this
            // graph's edges under its own default tag.
            if (e->tag == DEFAULT_TAG) e->tag = default_tag;
            if (i >= n || e->target >= num_nodes) {
                delete e;  // no node here to carry it
            } else {
                Edge* x = find_edge(i, e->target, e->tag, e->kind, e->variant);
                if (x) {
                    if (x->result && e->result) merge_results(&x->result, e->detach_result());
                    delete e;
                } else {
                    nodes[i].add_edge(e);
                }
            }
            e = next;
        }
    }
    // The moved edges may refer to strings in the other graph's arena, so these must live on with
    // this graph.
    mem.adopt(other->mem);
    return this;
}

// Consumes b when both graphs are given; with one of them null, the other is returned untouched.
TeraScanGraph* TeraScanGraph::merge_graphs(TeraScanGraph* a, TeraScanGraph* b) {
    if (!a) return b;
    if (!b) return a;
    a->absorb(b);
    return a;
}

// Unites two graphs by node position and releases the other, so the caller must not use that
// reference afterwards.
void TeraScanGraph::absorb(TeraScanGraph* other) {
    if (!other || other == this) return;
    if (other->num_nodes <= 0) {
        release(other);
        return;
    }
    if (num_nodes <= 0) {
        set_nodes(other->nodes, other->num_nodes);
        // Unhooked so that releasing the other graph does not delete the nodes just taken over.
        other->nodes = nullptr;
        other->num_nodes = 0;
        options = other->options;
        state = other->state;
        mem.adopt(other->mem);
        release(other);
        return;
    }
    // Merged positions, with the new index of every old node.
    std::vector<int> map_a(num_nodes), map_b(other->num_nodes), pos;
    int i = 0, j = 0;
    // Both lists are walked in step and equal positions share one new node. Positions 0, 4, 9 and
    // 0, 6, 9 give 0, 4, 6, 9, with map_a 0, 1, 3 and map_b 0, 2, 3. INT32_MAX stands for a list
    // that has run out.
    while (i < num_nodes || j < other->num_nodes) {
        int pa = i < num_nodes ? nodes[i].position : INT32_MAX;
        int pb = j < other->num_nodes ? other->nodes[j].position : INT32_MAX;
        int p = std::min(pa, pb);
        if (i < num_nodes && pa == p) map_a[i++] = (int)pos.size();
        if (j < other->num_nodes && pb == p) map_b[j++] = (int)pos.size();
        pos.push_back(p);
    }
    int n = (int)pos.size();
    Node* array = new Node[n];
    for (int k = 0; k < n; ++k) array[k].position = pos[k];
    for (int k = 0; k < num_nodes; ++k) {
        array[map_a[k]].flags |= nodes[k].flags;
        Edge* e = nodes[k].detach_edges();
        while (e) {
            Edge* next = e->next;
            // Targets are renumbered as each edge moves; its start is implied by the node it is
            // added to.
            e->target = map_a[e->target];
            array[map_a[k]].add_edge(e);
            e = next;
        }
    }
    for (int k = 0; k < other->num_nodes; ++k) {
        array[map_b[k]].flags |= other->nodes[k].flags;
        Edge* e = other->nodes[k].detach_edges();
        while (e) {
            Edge* next = e->next;
            // Must precede merge_edge, which compares this target with those of edges already
            // carrying new indices.
            e->target = map_b[e->target];
            array[map_b[k]].merge_edge(e);
            e = next;
        }
    }
    set_nodes(array, n);
    // Only what holds for both graphs holds for the union: it counts as resolved, for instance,
    // only if both were.
    options &= other->options;
    state &= other->state;
    mem.adopt(other->mem);
    release(other);
}

namespace {
// The nodes of g that merge_positions keeps. Walking the nodes in order, a
// node and the target of each of its edges count one use per edge; a node
// reached without a use is dropped, and then every edge of the following node
// uses each node from that node up to the edge's target (the running maximum
// of those targets covers them, since every such stretch starts at or before
// the nodes still to come).
std::vector<char> needed_nodes(const TeraScanGraph& g) {
    int n = g.num_nodes;
    std::vector<int> uses(n, 0);
    std::vector<char> keep(n, 0);
    int covered = -1;  // nodes up to this index are used by a stretch
    for (int k = 0; k < n; ++k) {
        for (const TeraScanGraph::Edge* e = g.nodes[k].edges; e; e = e->next) {
            ++uses[k];
            if (e->target > k && e->target < n) ++uses[e->target];
        }
        if (uses[k] > 0 || k <= covered) {
            keep[k] = 1;
            continue;
        }
        // Take six nodes with edges 0-1 and 3-5. Node 2 has no use and is dropped, and the edge of
        // node 3 then sets covered to 5, so node 4 is kept although no edge starts or ends there.
        if (k + 1 < n)
            for (const TeraScanGraph::Edge* e = g.nodes[k + 1].edges; e; e = e->next)
                if (e->target < n) covered = std::max(covered, e->target);
    }
    return keep;
}

// Moves the edges of node k of g to node map[k] of array, targets re-mapped;
// with merging, an edge meeting one of the same target and tag is merged into
// it. An edge that does not lead forward to a kept node is destroyed.
void move_edges(TeraScanGraph::Node* array, TeraScanGraph& g, int k, const std::vector<int>& map,
                bool merging) {
    TeraScanGraph::Edge* e = g.nodes[k].detach_edges();
    int from = map[k];
    while (e) {
        TeraScanGraph::Edge* next = e->next;
        // The target is still an old index here, so it is checked against the old node count
        // before it is used to look up the map.
        int to = e->target > k && e->target < g.num_nodes ? map[e->target] : -1;
        if (from < 0 || to <= from) {
            delete e;
        } else {
            e->target = to;
            if (merging)
                array[from].merge_edge(e);
            else
                array[from].add_edge(e);
        }
        e = next;
    }
}
}  // namespace

// Unites by position like absorb, but drops nodes no edge needs and makes sure there are nodes at
// 0 and at the query's end. Consumes other and returns the new node count.
int TeraScanGraph::merge_positions(TeraScanGraph* other) {
    if (!other || other == this) return num_nodes;
    if (other->num_nodes <= 0) {
        mem.adopt(other->mem);
        release(other);
        return num_nodes;
    }
    if (num_nodes <= 0) {
        set_nodes(other->nodes, other->num_nodes);
        other->nodes = nullptr;
        other->num_nodes = 0;
        options = other->options;
        state = other->state;
        mem.adopt(other->mem);
        release(other);
        return num_nodes;
    }
    // 1. The nodes some edge needs.
    std::vector<char> keep_a = needed_nodes(*this), keep_b = needed_nodes(*other);
    // 2. The merged positions of the kept nodes, with the new index of every
    // kept old node (-1 for a dropped one). Each graph's kept nodes get
    // ascending indices, so their edges keep running forward.
    std::vector<int> map_a(num_nodes, -1), map_b(other->num_nodes, -1), pos;
    int lead = 0;  // 1 when a node at 0 goes in front
    {
        int i = 0, j = 0;
        // Moves an index past dropped nodes. It runs before the loop and after each step, so the
        // loop compares positions of kept nodes only.
        auto skip = [](const std::vector<char>& keep, int& k) {
            while (k < (int)keep.size() && !keep[k]) ++k;
        };
        skip(keep_a, i);
        skip(keep_b, j);
        while (i < num_nodes || j < other->num_nodes) {
            int pa = i < num_nodes ? nodes[i].position : INT32_MAX;
            int pb = j < other->num_nodes ? other->nodes[j].position : INT32_MAX;
            int p = std::min(pa, pb);
            if (i < num_nodes && pa == p) map_a[i++] = (int)pos.size();
            if (j < other->num_nodes && pb == p) map_b[j++] = (int)pos.size();
            pos.push_back(p);
            skip(keep_a, i);
            skip(keep_b, j);
        }
        // Also covers the case where neither graph kept a node. Kept positions 3 and 7 with a
        // query of length 10 end up as 0, 3, 7, 10.
        if (pos.empty() || pos.front() > 0) {
            lead = 1;
            pos.insert(pos.begin(), 0);
        }
        // With no query the length is -1 and no end node is added.
        int length = query ? (int)strlen(query) : -1;
        if (length >= 0 && pos.back() < length) pos.push_back(length);
    }
    if (lead) {
        // The node put in front moved all the others up by one, so valid indices follow, while -1
        // must stay -1 to mark a dropped node. The end node shifts nothing.
        for (int& m : map_a)
            if (m >= 0) ++m;
        for (int& m : map_b)
            if (m >= 0) ++m;
    }
    // 3. The new nodes; this graph's edges first, then the other's, merged.
    int n = (int)pos.size();
    Node* array = new Node[n];
    for (int k = 0; k < n; ++k) array[k].position = pos[k];
    for (int k = 0; k < num_nodes; ++k) {
        if (map_a[k] >= 0) array[map_a[k]].flags |= nodes[k].flags;
        move_edges(array, *this, k, map_a, false);
    }
    for (int k = 0; k < other->num_nodes; ++k) {
        if (map_b[k] >= 0) array[map_b[k]].flags |= other->nodes[k].flags;
        move_edges(array, *other, k, map_b, true);
    }
    // 4. Install, as absorb does.
    set_nodes(array, n);
    options &= other->options;
    state &= other->state;
    mem.adopt(other->mem);
    release(other);
    return n;
}

// Returns how many results were merged in, or -1 for a null result or a graph with fewer than two
// nodes. The edges keep their results.
int TeraScanGraph::merge_into_result(TeraResult* result) {
    if (!result || num_nodes < 2) return -1;
    std::vector<TeraResult*> rs;
    for_each_result(this, [&](TeraResult* r) {
        // The destination may itself hang on an edge of this graph and must not be merged into
        // itself.
        if (r != result && r->num_cands() > 0) rs.push_back(r);
    });
    if (!rs.empty()) result->merge_by_string((int)rs.size(), rs.data());
    return (int)rs.size();
}

// The caller owns the returned result, or gets null if no edge has one. The first edge loses its
// result; the others keep theirs, which are only read.
TeraResult* TeraScanGraph::collapse() {
    TeraResult* first = nullptr;
    std::vector<TeraResult*> rest;
    for (int i = 0; i < num_nodes; ++i)
        for (Edge* e = nodes[i].edges; e; e = e->next) {
            if (!e->result) continue;
            if (!first)
                first = e->detach_result();
            else
                rest.push_back(e->result);
        }
    // A single result is handed over as it is. Otherwise all are merged into a fresh one with the
    // first one's settings, and the first is deleted after it has been read.
    if (first && !rest.empty()) {
        TeraResult* fresh = TeraResult::copy_settings(first->query_text, first);
        fresh->flags |= first->flags & 0xfffe;
        rest.insert(rest.begin(), first);
        fresh->merge_by_string((int)rest.size(), rest.data());
        delete first;
        first = fresh;
    }
    return first;
}

// ---- Deduplication ----

namespace {
// The node span recorded for a key, with the best quality seen there; ties may have changed the
// span from that of any single edge.
struct Occurrence {
    int from, to, quality;
};

// True unless (i, t) ends at or before f or starts at or after e.
bool spans_overlap(int i, int t, int f, int e) {
    return !((i < f && t <= f) || (t > e && i >= e));
}

// Equal spans do not count as containing each other: 0-3 contains 1-3 and 0-2, but not 0-3.
bool span_contains(int i, int t, int f, int e) {
    return (i < f && t >= e) || (i == f && t > e);
}

int64_t dedup_key(const TeraCand* c, bool by_info) {
    // The info fills the upper 32 bits and the offset the lower ones. The unsigned cast keeps a
    // negative offset from spreading its sign into the upper half.
    if (by_info) return ((int64_t)c->first_info() << 32) ^ (int64_t)(uint32_t)c->info_offset;
    return c->count;
}
}  // namespace

int TeraScanGraph::dedup(bool wide) {
    return dedup_common(wide, false);
}

int TeraScanGraph::dedup_by_info(bool wide) {
    return dedup_common(wide, true);
}

int TeraScanGraph::dedup_common(bool wide, bool by_info) {
    // Works in two passes over the edges. The first records, per key, where a candidate occurs and
    // at which best quality; the second rebuilds each result without the candidates that an
    // overlapping occurrence beats. On a tie, wide favours the longer span and otherwise the
    // shorter one wins.
    if (num_nodes < 2) return 0;
    if (!by_info) for_each_result(this, [](TeraResult* r) { r->dedup_unresolved(); });
    // The edges are visited by ascending start. When every edge leads
    // forward, an occurrence ending at or before the current start overlaps
    // no later edge, and an edge overlaps only occurrences starting before
    // its start plus the longest edge: each candidate then looks at the
    // occurrences near its own edge, not at every one of its key, so that the
    // work grows with the graph, not with its square.
    bool forward = true;
    int longest = 1;
    for (int i = 0; i < num_nodes; ++i)
        for (Edge* e = nodes[i].edges; e; e = e->next) {
            if (!e->result) continue;
            if (e->target <= i) forward = false;
            longest = std::max(longest, e->target - i);
        }
    // Per key: the occurrences an edge may still overlap, and the others.
    struct Occurrences {
        std::vector<Occurrence> near, done;
        size_t added = 0;  // second pass: done[0 .. added) have been moved near
    };
    // Takes out occurrences that end at or before start. The first pass saves them in done for the
    // second, which then discards them for good. If an edge does not lead forward nothing is
    // retired, and each candidate is compared with all occurrences of its key.
    auto retire = [&](Occurrences& o, int start, bool keep) {
        if (!forward) return;
        for (size_t k = 0; k < o.near.size();) {
            if (o.near[k].to > start) {
                ++k;
                continue;
            }
            if (keep) o.done.push_back(o.near[k]);
            // The last element fills the gap and k stays put, so the moved element is examined
            // next. The order within near does not matter.
            o.near[k] = o.near.back();
            o.near.pop_back();
        }
    };
    std::unordered_map<int64_t, Occurrences> records;
    for (int i = 0; i < num_nodes; ++i) {
        for (Edge* e = nodes[i].edges; e; e = e->next) {
            if (!e->result) continue;
            e->result->high_first();
            int t = e->target;
            for (TeraCandGroup* g = e->result->groups; g; g = g->next) {
                int q = g->quality;
                for (TeraCand* c = g->head; c; c = c->next) {
                    Occurrences& o = records[dedup_key(c, by_info)];
                    retire(o, i, true);
                    bool hit = false;
                    // There is no early exit, because one span can overlap several recorded
                    // occurrences and each must be updated. A weaker candidate changes nothing but
                    // still counts as a hit.
                    for (Occurrence& r : o.near) {
                        if (!spans_overlap(i, t, r.from, r.to)) continue;
                        hit = true;
                        if (q > r.quality) {
                            r = {i, t, q};
                        } else if (q == r.quality) {
                            // With equal quality on 0-3 and 0-2, wide records 0-3 and the other
                            // mode 0-2; the second pass then removes the candidate on the span
                            // that lost.
                            if (wide)
                                r = {std::min(r.from, i), std::max(r.to, t), q};
                            else
                                r = {std::max(r.from, i), std::min(r.to, t), q};
                        }
                    }
                    // Without overlap a new occurrence is opened, so the same key can survive at
                    // separate places, such as 0-1 and 3-4.
                    if (!hit) o.near.push_back(Occurrence{i, t, q});
                }
            }
        }
    }
    // Second pass: every occurrence, by ascending start, enters the near set
    // once an edge could overlap it.
    for (auto& [key, o] : records) {
        o.done.insert(o.done.end(), o.near.begin(), o.near.end());
        o.near.clear();
        // Sorting is needed because occurrences were retired in order of their ends and ties may
        // have moved their starts, while the second pass feeds them in by start.
        std::sort(o.done.begin(), o.done.end(),
                  [](const Occurrence& a, const Occurrence& b) { return a.from < b.from; });
        if (!forward) {
            // Everything goes into near at once and done is left empty, so the feeding loop below
            // has nothing to add.
            o.near.swap(o.done);
            o.added = 0;
        }
    }
    for (int i = 0; i < num_nodes; ++i) {
        for (Edge* e = nodes[i].edges; e; e = e->next) {
            if (!e->result) continue;
            int t = e->target;
            e->result->high_first();
            // The result is emptied and refilled: survivors are added back at their old quality
            // and the rest are deleted.
            TeraCandGroup* groups = e->result->detach_groups();
            while (groups) {
                TeraCandGroup* gnext = groups->next;
                int q = groups->quality;
                TeraCand* c = groups->detach_cands();
                while (c) {
                    TeraCand* next = c->next;
                    bool dominated = false;
                    auto it = records.find(dedup_key(c, by_info));
                    if (it != records.end()) {
                        Occurrences& o = it->second;
                        // An edge from node i reaches at most to i + longest, so occurrences
                        // starting there or later cannot matter yet. The added index only grows,
                        // so each one is moved once.
                        while (o.added < o.done.size() && o.done[o.added].from < i + longest)
                            o.near.push_back(o.done[o.added++]);
                        retire(o, i, false);
                        for (const Occurrence& r : o.near) {
                            if (!spans_overlap(i, t, r.from, r.to)) continue;
                            bool differ = r.from != i || r.to != t;
                            // A better overlapping occurrence removes the candidate, except that
                            // wide spares one whose span contains the better one: 500 on 0-3
                            // survives 600 on 0-1 with wide and falls without it. At equal
                            // quality, only a differing span loses.
                            if ((r.quality > q && !wide) ||
                                (r.quality > q && wide && !span_contains(i, t, r.from, r.to)) ||
                                (r.quality == q && differ)) {
                                dominated = true;
                                break;
                            }
                        }
                    }
                    if (dominated)
                        delete c;
                    else
                        e->result->add(q, c);
                    c = next;
                }
                TeraCandGroup::destroy(groups);
                groups = gnext;
            }
        }
    }
    // The results were refilled through add, so high-first order is no longer assured and the next
    // all_high_first must do its work.
    state &= ~STATE_HIGH_FIRST;
    return 0;
}

// ---- Phonetic re-rating ----

namespace {
// Where a phonetic entry was found: the edge (start, target). Node indices
// are kept in full ints, so graphs of any size are safe.
struct PhoneEdge {
    int start, target;
};
using PhoneIndex = TeraPhoneticIndex<PhoneEdge>;

// Packs the start into the upper and the target into the lower 32 bits, so edge 1-2 becomes
// 4294967298.
int64_t edge_key(int i, int t) {
    return ((int64_t)i << 32) | (uint32_t)t;
}

const char* cand_copy_text(const char* s) {
    if (!s) return "%%%UNDEF%%%";
    if (!*s) return "-BLANK-";
    return s;
}
}  // namespace

// Indexes the phonetic candidates by id, re-rates the literal ones with them, and adds phonetic
// ones that were not used up. Both graphs must number their nodes alike, since phonetic edge
// indices are applied to this graph directly. Without a phonetic graph, literal candidates are
// still re-rated, with a phonetic quality of 0.
int TeraScanGraph::add_phonetic(TeraScanGraph* phonetic, const TeraStringSource& strings, int literal_weight,
                                int min_quality, TeraModelFunc model, const TeraMap* map) {
    const TeraPhoneticBlend blend(literal_weight);
    std::map<int64_t, const char*> texts;
    PhoneIndex entries;
    AceAttach scratch;
    // 1. Phonetic index.
    if (phonetic) {
        for (int i = 0; i < phonetic->num_nodes; ++i) {
            for (Edge* e = phonetic->nodes[i].edges; e; e = e->next) {
                if (!e->result) continue;
                int t = e->target;
                // The text is cut from this graph's query and is null where no positions apply.
                // Step 2 overwrites it with the result's own query text wherever this graph has an
                // edge for the span.
                texts[edge_key(i, t)] = get_substring(i, t, &scratch);
                for (TeraCandGroup* g = e->result->groups; g; g = g->next) {
                    for (TeraCand* c = g->head; c; c = c->next) {
                        const unsigned* v = nullptr;
                        unsigned one;
                        int n = c->get_infos(&v);
                        // An unresolved candidate carries its id in count, so it is treated as a
                        // list with that single id.
                        if (c->is_unresolved()) {
                            one = (unsigned)c->count;
                            v = &one;
                            n = 1;
                        }
                        for (int k = 0; k < n; ++k) {
                            // Values that turn negative as an int, those with the top bit set, are
                            // not indexed.
                            if ((int)v[k] < 0) continue;
                            entries.offer(v[k], g->quality, PhoneEdge{i, t});
                        }
                    }
                }
            }
        }
    }
    // 2. Literal re-rating. The groups of a node's edges are taken out first,
    // so that candidates moved to another edge of the node are rated once.
    for (int j = 0; j < num_nodes; ++j) {
        struct Taken {
            TeraCandGroup* groups;
            int target;
            const char* name;
        };
        std::vector<Taken> taken;
        for (Edge* e = nodes[j].edges; e; e = e->next) {
            if (!e->result) continue;
            texts[edge_key(j, e->target)] = e->result->query_text;
            taken.push_back({e->result->detach_groups(), e->target, scratch.strdup(e->result->query_text)});
        }
        for (Taken& tk : taken) {
            for (TeraCandGroup* g = tk.groups; g;) {
                TeraCandGroup* gnext = g->next;
                int l = g->quality;
                for (TeraCand* c = g->detach_cands(); c;) {
                    TeraCand* next = c->next;
                    unsigned m = (unsigned)c->count;
                    int p = 0, target = tk.target;
                    // A phonetic match lends its quality wherever it was found. Only if it starts
                    // at this node and reaches at least as far does the candidate also move to its
                    // edge: a literal on 1-2 with a match on 1-3 goes to 1-3. The entry is then
                    // used and skipped in step 3.
                    if (PhoneIndex::Entry* entry = entries.find(m)) {
                        p = entry->quality;
                        if (entry->extra.start == j && entry->extra.target >= tk.target) {
                            target = entry->extra.target;
                            entry->used = true;
                        }
                    }
                    int q = blend.quality(l, p);
                    TeraCand* copy = new TeraCand();
                    // The copy carries only the id and a string placed in this graph's arena, so
                    // nothing in it depends on the original, which is deleted below.
                    TeraCand::init_list(copy, (int)m, nullptr, mem.strdup(cand_copy_text(c->string)));
                    // Candidates from all edges of the node are gathered on default-tagged edges
                    // of kind 0. The edges they came from stay behind, possibly empty, until
                    // remove_empty_edges is called.
                    Edge* dest = find_edge(j, target, DEFAULT_TAG, 0, 0);
                    if (!dest) dest = new_edge(j, target, tk.name, DEFAULT_TAG, 0, 0);
                    if (dest)
                        dest->add_cand(q, copy);
                    else
                        delete copy;
                    delete c;
                    c = next;
                }
                TeraCandGroup::destroy(g);
                g = gnext;
            }
        }
    }
    // 3. Purely phonetic candidates.
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Adding pure phonetic candidates");
    // One prepared word per edge, built on first use, serves all ids compared with that edge's
    // text.
    std::map<int64_t, std::unique_ptr<TeraWord>> words;
    int compared = 0, added = 0;
    entries.for_each_unused([&](int64_t key64, PhoneIndex::Entry& entry) {
        const unsigned id = static_cast<unsigned>(key64);
        const PhoneEdge& edge = entry.extra;
        // The phonetic graph may have more nodes than this one; entries beyond the end have no
        // edge to go to.
        if (edge.start >= num_nodes || edge.target >= num_nodes) return;
        int64_t key = edge_key(edge.start, edge.target);
        const char* text = texts.count(key) ? texts[key] : nullptr;
        const char* s = strings ? strings(id, &mem) : nullptr;
        // The rating stays 0 when the edge text or the candidate's string is missing, and the
        // blend then rests on the phonetic quality alone.
        int rating = 0;
        if (text && *text && s) {
            auto& w = words[key];
            if (!w) w = std::make_unique<TeraWord>(text, map);
            rating = w->leven(s, model, 0);
            ++compared;
        }
        int q = blend.quality(rating, entry.quality);
        // The threshold applies only to these purely phonetic candidates; those re-rated in step 2
        // are added without it.
        if (q < min_quality) return;
        const char* cs = s;
        if ((options & ADD_LITERAL_MATCH) && text && s) cs = TeraPhoneticBlend::joined_text(s, text, &mem);
        TeraCand* c = new TeraCand();
        TeraCand::init_list(c, (int)id, nullptr, cs);
        Edge* dest = find_edge(edge.start, edge.target, DEFAULT_TAG, 0, 0);
        if (!dest) dest = new_edge(edge.start, edge.target, mem.strdup(text), DEFAULT_TAG, 0, 0);
        // Once add_cand has been called the candidate is no longer this code's to free, even if it
        // was not added; it is deleted here only when no edge could be had.
        if (dest && dest->add_cand(q, c) > 0)
            ++added;
        else if (!dest)
            delete c;
    });
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Reevaluated %d literal strings", compared);
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Added %d phonetic candidates", added);
    return 0;
}

// ---- Compaction ----

int TeraScanGraph::compact(int first) {
    // Drops inner nodes from index first on that no edge starts from or leads to, and returns the
    // new node count. The first and last nodes always stay.
    if (num_nodes <= 0) return 0;
    std::vector<char> targeted(num_nodes, 0);
    std::vector<int> new_index(num_nodes);
    int dropped = 0;
    // One ascending walk is enough because edges lead forward, so every edge into node i has been
    // seen before i is judged. With five nodes and edges 0-2 and 2-4, nodes 1 and 3 go, the new
    // indices are 0, -1, 1, -1, 2, and the edges become 0-1 and 1-2.
    for (int i = 0; i < num_nodes; ++i) {
        bool inner = i > 0 && i < num_nodes - 1;
        if (inner && i >= first && nodes[i].num_edges == 0 && !nodes[i].edges && !targeted[i]) {
            ++dropped;
            new_index[i] = -1;
        } else {
            new_index[i] = i - dropped;
        }
        for (Edge* e = nodes[i].edges; e; e = e->next)
            if (e->target > i && e->target < num_nodes) targeted[e->target] = 1;
    }
    if (!dropped) return num_nodes;
    int n = num_nodes - dropped;
    Node* array = new Node[n];
    for (int i = 0; i < num_nodes; ++i) {
        if (new_index[i] < 0) continue;
        Node& d = array[new_index[i]];
        d.num_edges = nodes[i].num_edges;
        d.edges = nodes[i].edges;
        d.flags = nodes[i].flags;
        d.position = nodes[i].position;
        // A forward edge never leads to a dropped node, since its target was marked above, so the
        // looked-up index is valid.
        for (Edge* e = d.edges; e; e = e->next)
            if (e->target >= 0 && e->target < num_nodes) e->target = new_index[e->target];
        // The old node gives up its list here; otherwise set_nodes would destroy the edges
        // together with the old array.
        nodes[i].edges = nullptr;
        nodes[i].num_edges = 0;
    }
    set_nodes(array, n);
    return n;
}
