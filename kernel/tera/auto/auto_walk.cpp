// Search nodes, node lists, candidates, the root cache and the exact walks
// (exact lookup with globs, exact scan, prefix interval, enumeration and
// completion) of the automaton walker.
#include "tera/auto/auto_walk.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "ace/core/time_analysis.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map.h"

namespace {

// A class is written in a token string as the open mark, its members and the close mark, and the
// walks below treat the whole group as one query position.
constexpr int CLASS_OPEN = TERA_MAP_ALT_START;
constexpr int CLASS_CLOSE = TERA_MAP_ALT_STOP;
constexpr int ANY_ONE = TERA_MAP_WILDCARD;
constexpr int ANY_RUN = TERA_MAP_WILDSEQ;

// True when token t is tok or a member of the class at tok.
inline bool token_matches(const uint8_t* tok, int t) {
    // Outside a class this is plain equality, so a query wildcard matches nothing but itself here;
    // callers that want more test for it themselves.
    if (*tok != CLASS_OPEN) return *tok == t;
    // The test for zero stops the scan at the end of the string when a class has no close mark.
    for (const uint8_t* p = tok + 1; *p && *p != CLASS_CLOSE; p++)
        if (*p == t) return true;
    return false;
}

// The record of token t of normal state s, or null.
inline const TeraAutoTransition* transition_on(const TeraAutoGraph* g, uint32_t s, int t) {
    // Records of one state sit at their token's offset from a common base, so stepping back by the
    // first record's token finds the base. With the first record for token 5 in slot 105, the base
    // is 100 and token 9 would be in slot 109. The state must be normal, since a compressed one
    // has no such records.
    const TeraAutoTransition* r = g->get_transition(s);
    const TeraAutoTransition* x = r - r->token + t;
    // The slot may be held by something other than token t, so the stored token has to be compared
    // before the record is used.
    return x->token == t ? x : nullptr;
}

// True when the key (depth, first) comes before the key (depth2, first2) in a
// depth list: deeper first, then by ascending first.
inline bool depth_before(int depth, uint32_t first, int depth2, uint32_t first2) {
    // For example (3, 40) comes before (2, 10) because it is deeper, and (2, 10) comes before (2,
    // 12) by its first.
    return depth > depth2 || (depth == depth2 && first < first2);
}
inline bool depth_before(int depth, uint32_t first, const TeraAutoNode* n) {
    return depth_before(depth, first, n->depth, n->first);
}

// The first record of normal state s; iterate with next_record.
inline const TeraAutoTransition* first_record(const TeraAutoGraph* g, uint32_t s) {
    return g->get_transition(s);
}
inline const TeraAutoTransition* next_record(const TeraAutoTransition* r) {
    // The field next holds the token of the following record, not a distance, so it is applied to
    // the base of the state; zero ends the chain.
    return r->next ? r - r->token + r->next : nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// The walk context

TeraAutoWalk::TeraAutoWalk(const TeraAutoGraph* data, TeraResult* result, TeraScanGraph* graph,
                           const TeraSplitter::Result* split, int node)
    : arena(1000), data(data), result(result), graph(graph), split(split), node(node) {}

// Makes the node but links it nowhere: the caller stores the returned pointer in the link it found
// and raises the list's count. Memory comes from the walk's arena, so nodes are not freed one by
// one and must not be used after the walk is gone.
TeraAutoNode* TeraAutoWalk::new_node(uint32_t first, uint32_t state, int depth, TeraAutoNode* next) {
    TeraAutoNode* n = static_cast<TeraAutoNode*>(arena.alloc(sizeof(TeraAutoNode)));
    if (!n) throw std::bad_alloc();
    nodesMade++;
    n->next = next;
    n->first = first;
    n->state = state;
    n->depth = depth;
    return n;
}

int TeraAutoWalk::insert_depth(TeraAutoList* list, uint32_t first, uint32_t state, int depth) {
    TeraAutoCursor cursor(list);
    return insert_depth(&cursor, first, state, depth);
}

// Keeps the list in depth order with one node for each (depth, first) key. The search resumes from
// the cursor, so a run of ascending keys costs one pass over the list instead of one pass for each
// key.
int TeraAutoWalk::insert_depth(TeraAutoCursor* cursor, uint32_t first, uint32_t state, int depth) {
    TeraAutoNode** at = cursor->at;
    // A key that belongs before the cursor's node can't be reached by going forward, so the search
    // starts again at the head.
    if (*at && depth_before(depth, first, *at)) at = &cursor->list->head;
    while (*at && depth_before((*at)->depth, (*at)->first, depth, first)) at = &(*at)->next;
    // The link is saved before the insert, so afterwards the cursor refers to the node just made
    // or found. The restart test relies on that.
    cursor->at = at;
    // A duplicate leaves the old node and its state as they are, yet still returns 1, so callers'
    // totals count hits and may exceed the growth of the list.
    if (*at && (*at)->depth == depth && (*at)->first == first) return 1;
    *at = new_node(first, state, depth, *at);
    cursor->list->count++;
    return 1;
}

int TeraAutoWalk::insert_first(TeraAutoList* list, uint32_t first, uint32_t state, int depth) {
    TeraAutoCursor cursor(list);
    return insert_first(&cursor, first, state, depth);
}

// Same cursor scheme as insert_depth, but the key is first alone. A second node with the same
// first is dropped even if its state or depth differs, so the earliest arrival stays.
int TeraAutoWalk::insert_first(TeraAutoCursor* cursor, uint32_t first, uint32_t state, int depth) {
    TeraAutoNode** at = cursor->at;
    if (*at && first < (*at)->first) at = &cursor->list->head;
    while (*at && (*at)->first < first) at = &(*at)->next;
    cursor->at = at;
    if (*at && (*at)->first == first) return 1;
    *at = new_node(first, state, depth, *at);
    cursor->list->count++;
    return 1;
}

// Adds copies of src's nodes to dst and leaves src unchanged. The result counts the nodes of src,
// including those dst already had, while dst->count grows by the new ones alone.
int TeraAutoWalk::merge(const TeraAutoList& src, TeraAutoList* dst) {
    // Both sorted: one pass with a cursor.
    TeraAutoNode** at = &dst->head;
    int made = 0;
    for (const TeraAutoNode* n = src.head; n; n = n->next) {
        while (*at && ((*at)->depth > n->depth || ((*at)->depth == n->depth && (*at)->first < n->first)))
            at = &(*at)->next;
        made++;
        // The link stays on the equal node; the next, later key moves past it in the loop above.
        if (*at && (*at)->depth == n->depth && (*at)->first == n->first) continue;
        *at = new_node(n->first, n->state, n->depth, *at);
        dst->count++;
    }
    return made;
}

// Merges by first with a link that moves forward and does not restart, so src must ascend by
// first. A depth-ordered list meets this when its nodes share one depth, as the root cache levels
// do.
int TeraAutoWalk::copy_first(const TeraAutoList& src, TeraAutoList* dst) {
    TeraAutoNode** at = &dst->head;
    int made = 0;
    for (const TeraAutoNode* n = src.head; n; n = n->next) {
        while (*at && (*at)->first < n->first) at = &(*at)->next;
        made++;
        if (*at && (*at)->first == n->first) continue;
        *at = new_node(n->first, n->state, n->depth, *at);
        dst->count++;
    }
    return made;
}

// Advances the nodes of src over one query position into dst. Both first_list and entry_wild let a
// wildcard inside an entry stand for the query token; they differ in whether the literal path is
// tried as well. The result counts insertions, duplicates included.
int TeraAutoWalk::match(const TeraAutoList& src, const uint8_t* tok, TeraAutoList* dst, bool first_list,
                        bool entry_wild) {
    // The nodes come in the destination's order for each sorted run of src,
    // so one cursor makes the run one pass over dst.
    int made = 0;
    TeraAutoCursor cursor(dst);
    auto put = [&](uint32_t first, uint32_t state, int depth) {
        made += first_list ? insert_first(&cursor, first, state, depth)
                           : insert_depth(&cursor, first, state, depth);
    };
    for (const TeraAutoNode* n = src.head; n; n = n->next) {
        uint32_t s = n->state;
        // A compressed state has a single successor. next_compressed yields its token and moves s
        // on, and first stays unchanged because no entries branch off here.
        if (data->is_compressed(s)) {
            int c = data->next_compressed(&s);
            if (token_matches(tok, c) || ((first_list || entry_wild) && c == ANY_ONE))
                put(n->first, s, n->depth + 1);
            continue;
        }
        // With entry_wild, a state that has a wildcard record is left through that record alone,
        // and the query token itself is not looked up.
        if (entry_wild) {
            if (const TeraAutoTransition* w = transition_on(data, s, ANY_ONE)) {
                // The hash of a record is added to first at each branch, so the sum along a path
                // gives the number of the first entry below it: 0, then 12, then 3 leads to entry
                // 15.
                put(n->first + data->get_hash(w), w->nextState, n->depth + 1);
                continue;
            }
        }
        // In a first-ordered list the wildcard path is added and the literal path is still tried
        // below, so one node can yield two.
        if (first_list) {
            if (const TeraAutoTransition* w = transition_on(data, s, ANY_ONE))
                put(n->first + data->get_hash(w), w->nextState, n->depth + 1);
        }
        if (*tok != CLASS_OPEN) {
            // Token 0 marks the end of an entry, so an exhausted query must not be looked up, or
            // the end record would be followed as if it were a token.
            if (*tok == 0) continue;
            if (const TeraAutoTransition* r = transition_on(data, s, *tok))
                put(n->first + data->get_hash(r), r->nextState, n->depth + 1);
            continue;
        }
        // Members are tried in the order written, which may give descending keys; the cursor then
        // restarts at the head, so the result stays sorted.
        for (const uint8_t* p = tok + 1; *p && *p != CLASS_CLOSE; p++)
            if (const TeraAutoTransition* r = transition_on(data, s, *p))
                put(n->first + data->get_hash(r), r->nextState, n->depth + 1);
    }
    return made;
}

// Follows the '*' tokens of entries. The node behind the star keeps its depth, since the star
// takes no query token by itself. New nodes gather in star first and join list at the end, so the
// loop does not visit nodes it has just produced.
void TeraAutoWalk::star_step(TeraAutoList* list, TeraAutoList* star) {
    TeraAutoCursor cursor(star);
    for (const TeraAutoNode* n = list->head; n; n = n->next) {
        uint32_t s = n->state;
        if (data->is_compressed(s)) {
            if (data->next_compressed(&s) == ANY_RUN) insert_depth(&cursor, n->first, s, n->depth);
            continue;
        }
        if (const TeraAutoTransition* r = transition_on(data, s, ANY_RUN))
            insert_depth(&cursor, n->first + data->get_hash(r), r->nextState, n->depth);
    }
    // The whole of star is merged, so nodes that earlier calls left there return to the list as
    // well, with the depth they had then.
    merge(*star, list);
}

// Moves each node over one entry token whatever it is, without looking at the query. The depth
// rises by one, and the result counts insertions including duplicates.
int TeraAutoWalk::successors(const TeraAutoList& src, TeraAutoList* dst, bool first_list) {
    // The nodes come in the destination's order for each sorted run of src,
    // so one cursor makes the run one pass over dst.
    int made = 0;
    TeraAutoCursor cursor(dst);
    auto put = [&](uint32_t first, uint32_t state, int depth) {
        made += first_list ? insert_first(&cursor, first, state, depth)
                           : insert_depth(&cursor, first, state, depth);
    };
    for (const TeraAutoNode* n = src.head; n; n = n->next) {
        uint32_t s = n->state;
        if (data->is_compressed(s)) {
            data->next_compressed(&s);
            put(n->first, s, n->depth + 1);
            continue;
        }
        // The record for token 0 ends an entry and leads to no further token, so it is passed
        // over.
        for (const TeraAutoTransition* r = first_record(data, s); r; r = next_record(r))
            if (r->token) put(n->first + data->get_hash(r), r->nextState, n->depth + 1);
    }
    return made;
}

int TeraAutoWalk::transpose(const TeraAutoList& src, const uint8_t* tok, const uint8_t* tok2,
                            TeraAutoList* dst, bool first_list) {
    // The intermediate lists are ordered by first, which also turns on wildcard matching inside
    // entries for both steps. Paths that share a first are reduced to one before they reach dst,
    // and just that last step obeys first_list.
    TeraAutoList mid;
    match(src, tok, &mid, true);
    TeraAutoList out;
    match(mid, tok2, &out, true);
    int made = 0;
    TeraAutoCursor cursor(dst);
    for (const TeraAutoNode* n = out.head; n; n = n->next)
        made += first_list ? insert_first(&cursor, n->first, n->state, n->depth)
                           : insert_depth(&cursor, n->first, n->state, n->depth);
    return made;
}

// Removes from list the nodes whose first occurs in other; depth and state play no part. Both
// lists must ascend by first, because neither side moves back. For 3, 7, 9 minus 7, 8 the list
// keeps 3 and 9.
void TeraAutoWalk::subtract(TeraAutoList* list, const TeraAutoList& other) {
    TeraAutoNode** at = &list->head;
    const TeraAutoNode* o = other.head;
    while (*at) {
        while (o && o->first < (*at)->first) o = o->next;
        if (o && o->first == (*at)->first) {
            *at = (*at)->next;
            list->count--;
        } else {
            // The link advances only when a node is kept. After a removal it already refers to the
            // following node.
            at = &(*at)->next;
        }
    }
}

// Drops nodes whose (depth, first) key is in seen and, with record set, adds the survivors to
// seen, so a later call with the same key drops it. Both lists must be in depth order for the
// single pass to work.
void TeraAutoWalk::filter_seen(TeraAutoList* list, TeraAutoList* seen, bool record) {
    TeraAutoNode** at = &list->head;
    TeraAutoNode** cur = &seen->head;  // insert cursor into seen
    while (*at) {
        TeraAutoNode* n = *at;
        while (*cur && ((*cur)->depth > n->depth || ((*cur)->depth == n->depth && (*cur)->first < n->first)))
            cur = &(*cur)->next;
        if (*cur && (*cur)->depth == n->depth && (*cur)->first == n->first) {
            *at = n->next;
            list->count--;
            continue;
        }
        // Seen gets a node of its own, because n stays linked in list and one next field can't
        // serve two lists.
        if (record) {
            *cur = new_node(n->first, n->state, n->depth, *cur);
            seen->count++;
        }
        at = &n->next;
    }
}

// ---------------------------------------------------------------------------
// Candidates

int TeraAutoWalk::min_value() const {
    // The single result takes precedence over the graph; with neither there is no lower limit
    // beyond zero.
    if (result) return result->min_value;
    return graph ? graph->min_value : 0;
}

// Finds where candidates for a given query position belong. Without a graph that is the one
// result; otherwise it is the result of the edge from this walk's node to the split point at that
// position, which is created when needed.
TeraResult* TeraAutoWalk::get_result(int position) {
    if (!graph) return result;
    // Remembers the last position, since successive nodes tend to ask for the same one. A null
    // result is not taken from the cache but looked up again.
    if (position == cachedPosition && cachedResult) return cachedResult;
    // The position counts from the token where this node starts and is cut at the end of the
    // query. With a start at token 4 of 10, position 3 gives token 7 and position 8 gives 10.
    int tp = split->splits[node].token + position;
    if (tp > split->num_tokens) tp = split->num_tokens;
    int target = split->word_index(tp);
    // An edge has to lead forward; a position that maps to no later split point gets no result.
    if (target <= node) return nullptr;
    TeraScanGraph::Edge* e = graph->find_edge(node, target, TeraScanGraph::DEFAULT_TAG, 0, 0);
    if (!e) {
        // The name is allocated in the graph's memory because the edge outlives this walk.
        char* name = split->get_lit_string(node, target, &graph->mem);
        e = graph->new_edge(node, target, name, TeraScanGraph::DEFAULT_TAG, 0, 0);
    }
    cachedPosition = position;
    cachedResult = e ? e->result : nullptr;
    return cachedResult;
}

// Needs a final, normal state: its first record is then the end record, whose target is read
// without a further check. The text is allocated in the result's arena so that it lasts as long as
// the candidate.
void TeraAutoWalk::add_candidate(TeraResult* r, unsigned first, uint32_t state, int quality, bool literal,
                                 bool skip_known) {
    // The id comes from the end transition (an accepting node in data that
    // are not compiled), the text from the id.
    uint32_t endTarget = data->get_transition(state)->nextState;
    unsigned id = data->get_entry_id(first, endTarget, nullptr);
    char* text = data->get_string(static_cast<int>(id), &r->arena);
    if (skip_known && r->find_cand(text ? text : "", quality)) return;
    // Appends the query after a bar. The two extra bytes are for the bar and the closing zero:
    // "abc" and "abk" give "abc|abk" in 8 bytes. If the allocation fails, the entry text is used
    // alone.
    if (literal && (r->flags & TeraResult::FLAG_PHONETIC_TEXT) && r->query_text) {
        size_t a = text ? std::strlen(text) : 0, b = std::strlen(r->query_text);
        char* both = static_cast<char*>(r->arena.malloc(static_cast<int64_t>(a + b + 2)));
        if (both) {
            if (a) std::memcpy(both, text, a);
            both[a] = '|';
            std::memcpy(both + a + 1, r->query_text, b + 1);
            text = both;
        }
    }
    TeraCand* c = new TeraCand();
    TeraCand::init_list(c, static_cast<int>(id), nullptr, text);
    r->add(quality, c);
}

// Adds the final nodes of a list that share one quality. Returns 1 when that quality is refused,
// which tells the caller that it is too low, and 0 when the list was gone through.
int TeraAutoWalk::add_final_nodes(const TeraAutoList& list, int quality, int position, bool skip_known) {
    int added = 0, iterations = 0;
    TeraResult* r = nullptr;
    for (const TeraAutoNode* n = list.head; n; n = n->next) {
        // The root would be the empty entry, and no entry ends inside a compressed chain, so
        // neither can give a candidate.
        if (n->state == 0 || data->is_compressed(n->state)) continue;
        iterations++;
        if (!is_final(n->state)) continue;
        // Tested after a final node is found, so a list without final nodes returns 0 even if its
        // quality is below the minimum.
        if (quality < min_value()) {
            time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Added %i candidates after %i iterations",
                                 added, iterations);
            time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Minimum not reached by value %i", quality);
            return 1;
        }
        // Fetched at the first final node, so that no edge is created in the graph for a list that
        // has nothing to add.
        if (!r) r = get_result(position);
        if (!r || !r->accept_quality(quality)) {
            time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Added %i candidates after %i iterations",
                                 added, iterations);
            time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Result won't accept value %i", quality);
            return 1;
        }
        add_candidate(r, n->first, n->state, quality, true, skip_known);
        added++;
    }
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Added %i candidates after %i iterations", added,
                         iterations);
    return 0;
}

// Scores final nodes by depth, so one list can yield several qualities. With n 5, d 1 and depth 4,
// mode 0 calls func(5, 3, 4) and the other modes func(5, 4, 4). At depth 6, modes 0 and 1 pass 5
// as the middle value and any other mode passes 4.
void TeraAutoWalk::add_end_candidates(const TeraAutoList& list, TeraModelFunc func, int n, int d,
                                      bool skip_known, int mode, int position) {
    int lastDepth = -1, quality = 0;
    TeraResult* r = nullptr;
    for (const TeraAutoNode* x = list.head; x; x = x->next) {
        int e = x->depth;
        if (e <= 0 || !is_final(x->state)) continue;
        // Equal depths lie together in a depth-ordered list, so func runs once for each run of
        // them. Depths of zero or less are skipped above, so the starting value -1 forces the
        // first call.
        if (e != lastDepth) {
            int m = mode == 0 ? e : mode == 1 ? (n > e ? n : e) : n;
            quality = func(n, m - d, e);
            lastDepth = e;
        }
        // Skips the node instead of stopping, because a later depth may score higher.
        if (quality < min_value()) continue;
        if (!r) r = get_result(position);
        if (!r || !r->accept_quality(quality)) continue;
        add_candidate(r, x->first, x->state, quality, true, skip_known);
    }
}

// ---------------------------------------------------------------------------
// The walker

TeraAutoRecallBasic::~TeraAutoRecallBasic() {
    delete rootCache;
}

// Stores the nodes one and two tokens below the root, so that walks starting there need not expand
// it again. Does nothing for data that are not compiled or when the cache exists; the return value
// is 0 in each case.
int TeraAutoRecallBasic::build_root_cache() {
    if (!autoData || !autoData->is_compiled() || rootCache) return 0;
    RootCache* cache = new RootCache();
    TeraAutoWalk w(autoData, nullptr);
    TeraAutoList root;
    root.head = w.new_node(0, 0, 0, nullptr);
    root.count = 1;
    // Build in the walk's arena, then copy into the cache's own arena.
    TeraAutoList l1, l2;
    // Depth order is requested, but the nodes of a level share one depth, so each level also
    // ascends by first. start_successors depends on this when it calls copy_first.
    w.successors(root, &l1, false);
    w.successors(l1, &l2, false);
    auto copy = [&](const TeraAutoList& src, TeraAutoList* dst) {
        TeraAutoNode** tail = &dst->head;
        for (const TeraAutoNode* n = src.head; n; n = n->next) {
            TeraAutoNode* c = static_cast<TeraAutoNode*>(cache->arena.alloc(sizeof(TeraAutoNode)));
            *c = *n;
            // The copied link still points into the local walk's arena, which ends with this
            // function, so it is cleared before the copy is chained to its neighbour.
            c->next = nullptr;
            *tail = c;
            tail = &c->next;
            dst->count++;
        }
    };
    copy(l1, &cache->level1);
    copy(l2, &cache->level2);
    rootCache = cache;
    return 0;
}

// Puts the nodes one token below a state into out, or two tokens below for a level other than 1.
// What out already holds stays and is merged with the new nodes.
void TeraAutoRecallBasic::start_successors(TeraAutoWalk& w, uint32_t state, unsigned first, int level,
                                           TeraAutoList* out, bool first_list) const {
    // Cached firsts count from zero at the root, so they fit no other state and no other starting
    // offset.
    if (state == 0 && first == 0 && rootCache) {
        const TeraAutoList& src = level == 1 ? rootCache->level1 : rootCache->level2;
        if (first_list)
            w.copy_first(src, out);
        else
            w.merge(src, out);
        return;
    }
    TeraAutoList start;
    start.head = w.new_node(first, state, 0, nullptr);
    start.count = 1;
    if (level == 1) {
        w.successors(start, out, first_list);
    } else {
        TeraAutoList l1;
        w.successors(start, &l1, first_list);
        w.successors(l1, out, first_list);
    }
}

// ---------------------------------------------------------------------------
// Exact walks

int TeraAutoRecallBasic::exact(TeraResult* result, const char* tokens, uint32_t state, unsigned first,
                               int skip) const {
    // The return value is 0 whether or not something was found; matches show up in result alone.
    if (!autoData || !tokens) return 0;
    exact_from(result, reinterpret_cast<const uint8_t*>(tokens), state, first, skip);
    return 0;
}

// Follows a single path in the loop and calls itself where query or entry branches, so recursion
// grows with globs and not with plain query length. The running first and the state together
// identify the entry once the query is used up.
int TeraAutoRecallBasic::exact_from(TeraResult* result, const uint8_t* q, uint32_t state, unsigned first,
                                    int skip) const {
    const TeraAutoGraph* g = autoData;
    auto emit = [&](uint32_t s, unsigned entry) {
        // A null result lets the walk run without recording anything.
        if (!result) return;
        TeraAutoWalk w(g, result);
        w.add_candidate(result, entry, s, 255, false, false);
    };
    // The query position after the token at q (a class counts as one).
    auto after = [](const uint8_t* p) -> const uint8_t* {
        if (*p != CLASS_OPEN) return p + 1;
        const uint8_t* e = p + 1;
        while (*e && *e != CLASS_CLOSE) e++;
        return *e ? e + 1 : nullptr;
    };
    for (;;) {
        // Drops the skip token before each comparison. Zero means that nothing is skipped, and
        // since skip is not zero inside the loop, the scan stops at the end of the query.
        if (skip)
            while (*q == skip) q++;
        int ch = *q;
        if (g->is_compressed(state)) {
            // The chain still needs at least one more token, so a query that ends here has matched
            // just the beginning of an entry.
            if (ch == 0) return 0;
            uint32_t s = state;
            int h = g->next_compressed(&s);
            if (h == ANY_RUN) {
                // The entry '*' swallows one, two, ... query tokens (never the last).
                for (const uint8_t* p = after(q); p && *p; p = after(p))
                    exact_from(result, p, s, first, skip);
            }
            if (ch == CLASS_OPEN) {
                if (!token_matches(q, h)) return 0;
                q = after(q);
                if (!q) return 0;
            } else if (ch == ANY_ONE || ch == h) {
                // After an entry '*' was tried above, the loop still comes here, so a query '*' or
                // single wildcard can also match that star as an ordinary token.
                q++;
            } else if (ch == ANY_RUN) {
                // the query '*' swallows the chain token
            } else {
                return 0;
            }
            // For a query '*' the state moves on while q stays, so the same star meets the next
            // entry token too.
            state = s;
            continue;
        }
        const TeraAutoTransition* r = g->get_transition(state);
        if (ch == 0) {
            // The end record has the lowest token and so comes first, which makes this one
            // comparison enough to tell whether an entry ends here.
            if (r->token == 0) emit(state, first);
            return 0;
        }
        // The entry's star is tried with one, two or more query tokens swallowed, and then control
        // goes on below, so literal matches from the same state are found as well.
        if (const TeraAutoTransition* star = transition_on(g, state, ANY_RUN)) {
            for (const uint8_t* p = after(q); p && *p; p = after(p))
                exact_from(result, p, star->nextState, first + g->get_hash(star), skip);
        }
        if (ch == CLASS_OPEN) {
            const uint8_t* next = after(q);
            // Checked before the members are read, because the loop below looks for the close mark
            // alone and relies on its being there.
            if (!next) return 0;
            for (const uint8_t* p = q + 1; *p != CLASS_CLOSE; p++)
                if (const TeraAutoTransition* x = transition_on(g, state, *p))
                    exact_from(result, next, x->nextState, first + g->get_hash(x), skip);
            return 0;
        }
        if (ch == ANY_ONE) {
            for (const TeraAutoTransition* x = first_record(g, state); x; x = next_record(x))
                if (x->token) exact_from(result, q + 1, x->nextState, first + g->get_hash(x), skip);
            return 0;
        }
        if (ch == ANY_RUN) {
            // The star may stand for nothing, so an entry ending here is reported first. The calls
            // below keep q on the star, which reports the longer entries in turn.
            if (r->token == 0) emit(state, first);
            for (const TeraAutoTransition* x = first_record(g, state); x; x = next_record(x))
                if (x->token) exact_from(result, q, x->nextState, first + g->get_hash(x), skip);
            return 0;
        }
        const TeraAutoTransition* x = transition_on(g, state, ch);
        if (!x) return 0;
        // The one remaining path continues in this loop without a call.
        first += g->get_hash(x);
        state = x->nextState;
        q++;
    }
}

int TeraAutoRecallBasic::exact_scan(TeraScanGraph* graph, const TeraSplitter::Result* split) const {
    AceTimeSection section("EXACT_SCAN", 0);
    if (!graph || !split || !autoData) return 0;
    // The last split point is left out as a start, since no edge can lead on from it.
    for (int i = 0; i + 1 < split->num_splits; i++)
        exact_scan_from(graph, 0, 0, split, i, split->splits[i].token);
    return 0;
}

// Walks the query from token p and adds a candidate at each final state that falls on a word end,
// so short and long entries from the same point are found in one walk. Query globs other than
// classes are compared as ordinary tokens.
int TeraAutoRecallBasic::exact_scan_from(TeraScanGraph* graph, uint32_t state, unsigned first,
                                         const TeraSplitter::Result* split, int point, int p) const {
    const TeraAutoGraph* g = autoData;
    for (;;) {
        if (g->is_compressed(state)) {
            if (p >= split->num_tokens) return 0;
            uint32_t s = state;
            int h = g->next_compressed(&s);
            if (!token_matches(reinterpret_cast<const uint8_t*>(split->token_starts[p]), h)) return 0;
            state = s;
            p++;
            continue;
        }
        const TeraAutoTransition* r = g->get_transition(state);
        // The end test comes before the next token is read. It requires that at least one token
        // was consumed and that the position ends a word, so an entry that stops in the middle of
        // a word adds no edge.
        if (r->token == 0 && p != split->splits[point].token && state != 0 &&
            (split->boundary_flags[p] & TeraSplitter::WORD_END)) {
            int target = split->word_index(p);
            if (target > point) {
                // An existing edge is reused, so different entries over the same stretch of the
                // query collect in one result.
                TeraScanGraph::Edge* e = graph->find_edge(point, target, TeraScanGraph::DEFAULT_TAG, 0, 0);
                if (!e) {
                    char* name = split->get_lit_string(point, target, &graph->mem);
                    e = graph->new_edge(point, target, name, TeraScanGraph::DEFAULT_TAG, 0, 0);
                }
                if (e && e->result) {
                    TeraResult* res = e->result;
                    unsigned id = g->get_entry_id(first, r->nextState, nullptr);
                    char* text = g->get_string(static_cast<int>(id), &res->arena);
                    if (graph->options & TeraScanGraph::ADD_LITERAL_MATCH) {
                        char* lit = split->get_lit_string(point, target, &res->arena);
                        size_t a = text ? std::strlen(text) : 0, b = lit ? std::strlen(lit) : 0;
                        char* both = static_cast<char*>(res->arena.malloc(static_cast<int64_t>(a + b + 2)));
                        if (both) {
                            if (a) std::memcpy(both, text, a);
                            both[a] = '|';
                            if (b) std::memcpy(both + a + 1, lit, b);
                            // The literal is copied without its closing zero, since it may be
                            // null, so the zero is written here in either case.
                            both[a + b + 1] = 0;
                            text = both;
                        }
                    }
                    TeraCand* c = new TeraCand();
                    TeraCand::init_list(c, static_cast<int>(id), nullptr, text);
                    e->add_cand(255, c);
                }
            }
        }
        // Placed after the end test, so that an entry reaching exactly to the end of the query is
        // still added.
        if (p >= split->num_tokens) return 0;
        const uint8_t* tok = reinterpret_cast<const uint8_t*>(split->token_starts[p]);
        if (*tok == CLASS_OPEN) {
            // A class fills one slot of token_starts, so each member goes on at p + 1 however many
            // members there are.
            for (const uint8_t* m = tok + 1; *m && *m != CLASS_CLOSE; m++)
                if (const TeraAutoTransition* x = transition_on(g, state, *m))
                    exact_scan_from(graph, x->nextState, first + g->get_hash(x), split, point, p + 1);
            return 0;
        }
        const TeraAutoTransition* x = transition_on(g, state, *tok);
        if (!x) return 0;
        first += g->get_hash(x);
        state = x->nextState;
        p++;
    }
}

// Narrows the entry range from start up to but not including end while it walks the prefix, then
// lists at most count entries from what is left. With buf the entries are spelled out there,
// without it just ids are added. Returns the number listed, or 0 if the prefix leads nowhere.
int TeraAutoRecallBasic::interval(TeraResult* result, const char* tokens, uint32_t state, unsigned start,
                                  unsigned end, int count, char* buf, int buf_len, int quality) const {
    const TeraAutoGraph* g = autoData;
    if (!g || !tokens) return 0;
    const uint8_t* q = reinterpret_cast<const uint8_t*>(tokens);
    char text[TERA_MAP_TOKEN_TEXT];
    const TeraMap* map = nullptr;
    if (buf) map = g->get_map() ? g->get_map() : TeraMap::get_identity();
    // Advances this call's own buf_len through the reference capture. The buffer must have room
    // for the spelling of the prefix, as no limit is checked here.
    auto append = [&](int t) {
        if (!buf) return;
        int n = map->encode_token(t, text);
        std::memcpy(buf + buf_len, text, static_cast<size_t>(n));
        buf_len += n;
        buf[buf_len] = 0;
    };
    for (;;) {
        if (*q == 0) {
            if (count < 0) count = 0;
            // Cuts the range to the limit: from 40 to 90 with count 10 becomes 40 to 50. A
            // negative count was set to zero first, so the cast can't turn it into a huge number.
            if (end - start > static_cast<unsigned>(count)) end = start + static_cast<unsigned>(count);
            if (buf) {
                int maxlen = 4 * g->get_longest();
                return enumerate(result, state, buf, buf_len, maxlen, count, nullptr, start, quality);
            }
            // Entry numbers are ids only in compiled data; elsewhere the ids
            // come from the accepting nodes below the state.
            if (!g->is_compiled()) return list_ids(result, state, static_cast<int>(end - start), quality);
            // In compiled data the entries below a state are numbered without gaps, so the range
            // gives the ids with no further walk. The size is returned even when result is null.
            if (result)
                for (unsigned e = start; e < end; e++) result->add_id(quality, static_cast<int>(e));
            return static_cast<int>(end - start);
        }
        if (g->is_compressed(state)) {
            uint32_t s = state;
            int h = g->next_compressed(&s);
            if (!token_matches(q, h)) return 0;
            append(h);
            // The whole class matched one chain token, so q is moved to the close mark and then
            // past it. The range stays as it is, because entries do not branch here.
            if (*q == CLASS_OPEN) {
                while (*q && *q != CLASS_CLOSE) q++;
                if (!*q) return 0;
            }
            q++;
            state = s;
            continue;
        }
        if (*q == CLASS_OPEN) {
            const uint8_t* next = q + 1;
            while (*next && *next != CLASS_CLOSE) next++;
            if (!*next) return 0;
            next++;
            // The members share one limit: what one of them lists is taken off what the next may
            // list.
            int left = count;
            for (const uint8_t* m = q + 1; *m != CLASS_CLOSE && left > 0; m++) {
                const TeraAutoTransition* x = transition_on(g, state, *m);
                if (!x) continue;
                unsigned s2 = start + g->get_hash(x);
                const TeraAutoTransition* nx = next_record(x);
                // The next record's hash ends this member's range, and the last record inherits
                // the end of the state. With start 100 and hashes 5 and 12 the range is 105 to
                // 112.
                unsigned e2 = nx ? start + g->get_hash(nx) : end;
                // Each member writes from the same position, so its spelling replaces that of the
                // member before.
                int bl = buf_len;
                if (buf) {
                    int n = map->encode_token(*m, text);
                    std::memcpy(buf + bl, text, static_cast<size_t>(n));
                    bl += n;
                    buf[bl] = 0;
                }
                left -= interval(result, reinterpret_cast<const char*>(next), x->nextState, s2, e2, left, buf,
                                 bl, quality);
            }
            return count - left;
        }
        const TeraAutoTransition* x = transition_on(g, state, *q);
        if (!x) return 0;
        // Both bounds are relative to the start before this step, so the old value is kept until
        // the end has been computed.
        unsigned oldStart = start;
        start += g->get_hash(x);
        if (const TeraAutoTransition* nx = next_record(x)) end = oldStart + g->get_hash(nx);
        append(*q);
        state = x->nextState;
        q++;
    }
}

// Walks depth first in record order and takes ids from the end records it meets. Stops at count
// ids and returns how many it listed; a null result just counts them.
int TeraAutoRecallBasic::list_ids(TeraResult* result, uint32_t state, int count, int quality,
                                  int depth) const {
    const TeraAutoGraph* g = autoData;
    // The depth limit ends the recursion when a path is longer than the longest entry, and an
    // invalid state yields nothing.
    if (count <= 0 || depth > g->get_longest() || !g->is_valid_state(state)) return 0;
    while (g->is_compressed(state)) g->next_compressed(&state);
    int listed = 0;
    for (const TeraAutoTransition* x = g->get_transition(state); x && listed < count; x = next_record(x)) {
        if (x->token == 0) {
            if (result) result->add_id(quality, static_cast<int>(g->get_entry_id(0, x->nextState, nullptr)));
            listed++;
        } else {
            listed += list_ids(result, x->nextState, count - listed, quality, depth + 1);
        }
    }
    return listed;
}

// Spells out the entries below a state in buf, depth first, and sends each to result if there is
// one, otherwise to out. Returns the number listed, or -1 for an invalid state. The buffer must
// hold maxlen bytes and a closing zero.
int TeraAutoRecallBasic::enumerate(TeraResult* result, uint32_t state, char* buf, int len, int maxlen,
                                   int count, char** out, unsigned first, int quality) const {
    const TeraAutoGraph* g = autoData;
    if (!g->is_valid_state(state)) return -1;
    const TeraMap* map = g->get_map() ? g->get_map() : TeraMap::get_identity();
    char text[TERA_MAP_TOKEN_TEXT];
    while (g->is_compressed(state)) {
        int t = g->next_compressed(&state);
        int n = map->encode_token(t, text);
        // A chain has one way forward, so once its text is too long nothing below can fit.
        if (len + n > maxlen) return 0;
        std::memcpy(buf + len, text, static_cast<size_t>(n));
        len += n;
        buf[len] = 0;
    }
    int listed = 0;
    const TeraAutoTransition* r = g->get_transition(state);
    if (r->token == 0) {
        if (count <= 0 || len == 0) return 0;
        buf[len] = 0;
        if (result) {
            // The buffer is overwritten by the next entry, so the candidate needs its own copy in
            // the result's arena.
            char* copy = result->arena.strdup(buf);
            TeraCand* c = new TeraCand();
            TeraCand::init_list(c, static_cast<int>(g->get_entry_id(first, r->nextState, copy)), nullptr,
                                copy);
            result->add(quality, c);
        } else if (out) {
            // These strings come from the C heap, so they belong to whoever owns out and have to
            // be freed there.
            out[0] = strdup(buf);
        }
        listed = 1;
    }
    for (const TeraAutoTransition* x = r; x && listed < count; x = next_record(x)) {
        if (!x->token) continue;
        int n = map->encode_token(x->token, text);
        // Goes on with the next record instead of returning, because another token may have a
        // shorter spelling that still fits.
        if (len + n > maxlen) continue;
        std::memcpy(buf + len, text, static_cast<size_t>(n));
        buf[len + n] = 0;
        // The remaining limit and the shifted out pointer go down together, so strings land in
        // consecutive slots and can't pass the caller's maximum.
        int rc = enumerate(result, x->nextState, buf, len + n, maxlen, count - listed,
                           out ? out + listed : nullptr, first + g->get_hash(x), quality);
        // A negative return from an invalid state is left out of the total, and the other records
        // are still tried.
        if (rc > 0) listed += rc;
        // Cuts the text back to this state's prefix before the next record is spelled.
        buf[len] = 0;
    }
    return listed;
}

// Walks the typed text from the root and lists up to max entries that begin with it. Returns the
// number of strings stored in out, and 0 for missing arguments or text that leads nowhere.
int TeraAutoRecallBasic::complete(const char* text, int max, char** out) const {
    const TeraAutoGraph* g = autoData;
    if (!g || !text || !out || max <= 0) return 0;
    const TeraMap* map = g->get_map() ? g->get_map() : TeraMap::get_identity();
    TeraMapScanner scanner(map, text, 1);
    uint32_t s = 0;
    unsigned first = 0;
    for (int t; (t = scanner.next_token()) != 0;) {
        // Glob tokens take no part in the walk, so they neither match nor stop it.
        if (t >= TERA_MAP_FIRST_GLOB) continue;
        if (g->is_compressed(s)) {
            // A copy is advanced, so s changes only after the token has matched.
            uint32_t n = s;
            if (g->next_compressed(&n) != t) return 0;
            s = n;
            continue;
        }
        const TeraAutoTransition* x = transition_on(g, s, t);
        if (!x) return 0;
        first += g->get_hash(x);
        s = x->nextState;
    }
    // The text walked to its end: a final state lists the entry itself first,
    // a proper prefix (compressed or not final) lists the entries that begin
    // with it. Both stop after max entries, so the listing stays bounded.
    if (!g->is_compressed(s)) {
        const TeraAutoTransition* r = g->get_transition(s);
        if (r->token == 0 && r->nextState == 0) return 0;
    }
    int maxlen = 4 * g->get_longest();
    int tl = static_cast<int>(std::strlen(text));
    // The typed text can be longer than the limit computed from the entries, so the larger size is
    // used here and passed on as the limit below. With a longest entry of 10 and 50 bytes of text,
    // 51 bytes are allocated.
    std::vector<char> buf(static_cast<size_t>(std::max(maxlen, tl)) + 1);
    // The listing continues from the text as it was typed, so its spelling is kept at the front of
    // each string.
    std::memcpy(buf.data(), text, static_cast<size_t>(tl) + 1);
    int n = enumerate(nullptr, s, buf.data(), tl, std::max(maxlen, tl), max, out, first, 255);
    return n < 0 ? 0 : n;
}

// ---------------------------------------------------------------------------
// Reversal of a split query

int tera_auto_init_rev(TeraSplitter::Result* out, const TeraSplitter::Result* src) {
    AceTimeSection section("INIT_REVERSE", 0);
    // The arrays of src are read after out is cleared, so the two must be different objects.
    if (!out || !src || src->num_tokens < 0) return -1;
    int n = src->num_tokens, c = src->num_splits;
    out->clear();
    // An empty query leaves out in its cleared state, which counts as success.
    if (n == 0) return 0;
    out->text_len = src->text_len;
    out->text = out->mem.strdup(src->text ? src->text : "", src->text_len);
    out->token_bytes = src->token_bytes;
    out->tokens = static_cast<char*>(out->mem.malloc(src->token_bytes + 1));
    // The token bytes keep their forward order, so each class still reads from open to close mark.
    // The reversal is done by the pointers below.
    std::memcpy(out->tokens, src->tokens, static_cast<size_t>(src->token_bytes) + 1);
    out->num_tokens = n;
    out->num_splits = c;
    out->token_starts = static_cast<char**>(out->mem.malloc(static_cast<int64_t>(n + 1) * sizeof(char*)));
    for (int i = 0; i < n; i++)
        out->token_starts[i] = out->tokens + (src->token_starts[n - 1 - i] - src->tokens);
    // The extra last pointer marks the end of the token bytes in both directions and is not
    // mirrored.
    out->token_starts[n] = out->tokens + (src->token_starts[n] - src->tokens);
    out->boundary_flags = static_cast<unsigned char*>(out->mem.malloc(n + 1));
    out->all_flags = 0;
    // Flags belong to the n + 1 boundaries around the tokens, so boundary i takes its value from n
    // - i, not from n - 1 - i as the tokens do.
    for (int i = 0; i <= n; i++) {
        unsigned f = src->boundary_flags[n - i];
        // The two low bits change places, because the start of a word becomes its end when read
        // backwards: 1 becomes 2, 2 becomes 1 and 3 stays 3. Other bits are dropped.
        unsigned g = ((f & 1) << 1) | ((f & 2) >> 1);
        out->boundary_flags[i] = static_cast<unsigned char>(g);
        out->all_flags |= g;
    }
    out->token_split = static_cast<int32_t*>(out->mem.malloc(static_cast<int64_t>(n + 1) * 4));
    for (int i = 0; i <= n; i++) {
        int v = src->token_split[n - i];
        // Split numbers are mirrored too: with four splits, 1 becomes 2. A negative value means no
        // split and stays -1.
        out->token_split[i] = v < 0 ? -1 : c - 1 - v;
    }
    // Eight bytes are allotted for each Split, so this number has to grow if the structure does.
    out->splits = static_cast<TeraSplitter::Split*>(out->mem.malloc(static_cast<int64_t>(c) * 8));
    for (int i = 0; i < c; i++) {
        const TeraSplitter::Split& s = src->splits[c - 1 - i];
        // The end of a word becomes its start, counted from the other side. In a query of 7
        // tokens, a word from token 1 to 3 becomes one from 4 to 6.
        out->splits[i].token = static_cast<int16_t>(n - s.word_end_token);
        out->splits[i].word_end_token = static_cast<int16_t>(n - s.token);
        // These two trade places but keep their values, because the text itself was copied
        // forward.
        out->splits[i].word_start = s.word_end;
        out->splits[i].word_end = s.word_start;
    }
    return 0;
}
