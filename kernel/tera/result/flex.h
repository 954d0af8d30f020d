// Flex-form evaluation: ranks the records that best cover a free-form query
// of one field (street words, house-number affixes and the like in any
// order).
//
// The query is scanned into a TeraScanGraph whose edge tags name the part (the
// kind of content) of the edge's candidates. TeraFlexEval looks at a window of
// up to 64 nodes of that graph, walks the record ids (infos) of the window's
// candidates in ascending order through one event heap, assembles per record
// the best spans of every part, scores the record under a TeraEval model and
// then either adds ranked candidates to a TeraResult (eval) or fills a
// detection graph with the node ranges a record explains (detect).
//
// Weights: a node weighs its non-blank bytes times char_weight, a part its
// weight; both enter the sums multiplied by 255. A span of part p and quality
// Q (one candidate occurrence over nodes [start, end)) weighs w_p * 255 and is
// worth Q * w_p, both spread evenly over its nodes (the first node takes the
// remainder). A record's sums: query weight q = the weights of the nodes no
// bounds part explains + the weight shares of its spans; matched weight m =
// the value shares; entry weight e = the weight shares + the weights of the
// required parts without cache that the record lacks. Bounds parts (the large
// candidate sets, usually cached) give every node a best value; records are
// first rated optimistically against those, and only records that lack
// something are evaluated again exactly from the per-part TeraFlexCache.
//
//   TeraFlexConfig config;
//   config.set_num_parts(2); config.set_weight(0, 10); config.set_weight(1, 5);
//   config.char_weight = 1; config.model = TeraEval::MEAN; config.min_value = 100;
//   TeraFlexEval flex(&config);
//   flex.set_window(graph, 0);
//   flex.eval(result, [](unsigned id, AceAttach* a) { return name_of(id, a); });
//
// An evaluator belongs to one thread and serves one window; caches may serve
// several windows of the same query.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ace/core/mem.h"

class TeraResult;
class TeraScanGraph;

// Per record of a part: where that part matched the query's graph.
class TeraFlexCache {
  public:
    // One occurrence: the graph node it starts at, its length in nodes, the
    // quality of its candidate.
    struct Entry {
        Entry* next;  // the next (older) entry of the same record
        int16_t start;
        uint8_t length;
        uint8_t quality;
    };
    using IndexFn = std::function<unsigned(unsigned record)>;
    using SatisfiedFn = std::function<bool(unsigned record)>;
    using AlwaysFn = std::function<int(unsigned record)>;

    // An empty cache; satisfied (not owned, may be null) tells for which
    // records the part counts as present whatever its spans.
    explicit TeraFlexCache(const SatisfiedFn* satisfied);
    ~TeraFlexCache() = default;
    TeraFlexCache(const TeraFlexCache&) = delete;
    TeraFlexCache& operator=(const TeraFlexCache&) = delete;

    // count empty lists; index (copied, may be empty) maps a record id to its
    // list (empty: the id itself). Earlier entries are dropped.
    void init(unsigned count, IndexFn index);
    // Prepends an entry to list index and raises max_quality; 0, or -1 when
    // index is not below num_infos (or start or length do not fit).
    int add_entry(unsigned index, int start, int length, int quality);
    // An entry for every info of every candidate of every edge with this tag
    // (range lists and candidates without usable info are left out); the
    // infos go through the index function. 0, or -1 at the first info that
    // lies outside the cache (after the check reports).
    int cache_graph(const TeraScanGraph* graph, int tag);
    // The entries of a record, newest first; null when it has none or its
    // index lies outside the cache.
    const Entry* entries_of(unsigned record) const;
    bool satisfied(unsigned record) const { return satisfied_fn && *satisfied_fn && (*satisfied_fn)(record); }

    AceAttach mem;                        // the entries array and the entries
    unsigned num_infos = 0;               // lists in entries
    Entry** entries = nullptr;            // one list per cache index
    IndexFn index_fn;                     // record id -> cache index; empty: identity
    const SatisfiedFn* satisfied_fn;      // not owned; may be null
    const AlwaysFn* always_fn = nullptr;  // quality of an always-hit (< 0: none); not owned
    uint8_t max_quality = 0;              // the highest quality entered
};

// What the caller sets before evaluating.
struct TeraFlexConfig {
    struct Part {
        int32_t weight = -1;     // -1 until set
        uint8_t active = 0;      // required: its weight counts when a record lacks it
        uint8_t by_string = 0;   // its candidates are told apart by their string
        uint8_t query_side = 0;  // a missing part also counts on the query side
        uint8_t bounds = 0;      // its candidates set the nodes' best values
    };
    static constexpr int MAX_PARTS = 64;
    static constexpr int MAX_WEIGHT = 1000;

    // Sets the number of parts once (1 to 64); -1 when already set or out of range.
    int set_num_parts(int n);
    // Each -1 for a part outside the parts; set_weight also refuses weights
    // outside 0..MAX_WEIGHT, so that the weighted sums fit the models.
    int set_weight(int part, int weight);
    int set_active(int part, bool on);
    int set_by_string(int part, bool on);
    int set_query_side(int part, bool on);
    int set_bounds(int part, bool on);

    uint8_t no_string_ids = 0;    // no per-string identities
    uint8_t use_always_hits = 0;  // missing cached parts may take their always-hit quality
    int32_t min_value = 0;        // the lowest score of a record
    int32_t num_parts = 0;        // 0 until set
    std::vector<Part> parts;      // num_parts entries
    int32_t char_weight = 1;      // weight of one non-blank query byte (0..MAX_WEIGHT)
    int32_t model = 4;            // TeraEval model number (MEAN)
};

class TeraFlexEval {
  public:
    // The display string of a record's candidate, in arena (or lasting longer).
    using StringFn = std::function<const char*(unsigned record, AceAttach* arena)>;

    explicit TeraFlexEval(const TeraFlexConfig* config);
    ~TeraFlexEval();
    TeraFlexEval(const TeraFlexEval&) = delete;
    TeraFlexEval& operator=(const TeraFlexEval&) = delete;

    // The window: nodes offset .. offset + node_count of graph, node_count =
    // graph nodes - 1 - offset, kept in 0..64. The graph is not owned.
    void set_window(const TeraScanGraph* graph, int offset);
    int node_count() const { return num_nodes; }
    // The cache of a part (not owned); -1 for a part outside the parts.
    int set_part_cache(TeraFlexCache* cache, int part);

    // Adds the records that cover the window best to result, ranked by score
    // (candidate string from strings, info the record id). The number added,
    // or -1 without a window or with a configuration that cannot be used.
    int eval(TeraResult* result, const StringFn& strings);
    // Fills detection (a graph over the same nodes) with an edge for every
    // node range a record explains with a score of at least min_value, and a
    // candidate for the record on it. The number of candidates added, or -1.
    int detect(TeraScanGraph* detection, const StringFn& strings);

    // Records evaluated again exactly in the last call (for tests and traces).
    int num_exact() const { return exact_count; }

    struct Span;
    struct State;

  private:
    struct Iter;
    // Weights, best values, string identities and the event heap; -1 when
    // the evaluator cannot run.
    int prepare(bool eval_mode);
    // Walks the events in heap order and keeps the records whose bound
    // reaches min_value.
    void collect(bool eval_mode);
    // Evaluates the states with a deficit exactly and sorts them by score.
    void rank(bool eval_mode);
    // Places the cached spans of a record; the parts satisfied for it.
    uint64_t place_cached(State* s);
    bool always_hits_apply(bool eval_mode, int part, uint64_t present) const;
    void finish_record(State* s, bool eval_mode);
    void exact(State* s, bool eval_mode);
    // The query, matched and entry weights of a state's spans.
    void sums(const State* s, int64_t* q, int64_t* m, int64_t* e) const;
    uint64_t present_mask(const State* s) const;
    int64_t part_weight(int part) const;
    int model_score(int64_t q, int64_t m, int64_t e) const;
    void place_range_tops(State* s);
    State* new_state(unsigned record);
    int score_range(const State* s, int start, int end, uint64_t required, uint64_t query_side) const;
    int add_detection(TeraScanGraph* detection, const State* s, int start, int end, int score,
                      const StringFn& strings);
    static bool next_range(Iter* it, uint64_t floor);
    static bool advance(Iter* it);
    static bool heap_after(const Iter* a, const Iter* b);
    void release();

    const TeraFlexConfig* config;                        // not owned
    const TeraScanGraph* graph = nullptr;                // the window's graph; not owned
    int offset = 0;                                      // its first node
    int num_nodes = 0;                                   // window nodes (0..64)
    std::vector<TeraFlexCache*> caches;                  // per part; null: none
    uint64_t cached_parts = 0;                           // parts with a cache
    AceAttach arena;                                     // iterators, spans, states of one call
    int (*model_fn)(int, int, int) = nullptr;            // the weighted model function
    int64_t node_weight[64] = {};                        // per node: weight * 255
    int64_t base_weight[64] = {};                        // node weights the collection counts
    int64_t best[64] = {};                               // per node: best value of bounds parts
    std::vector<Iter*> heap;                             // the event heap
    std::vector<std::vector<const Span*>> range_stacks;  // per part: active range spans
    std::vector<int64_t> last_record;                    // per string identity: record + 1 that took it
    std::vector<State*> states;                          // the result heap
    State* spare = nullptr;                              // a state that can be used again
    int exact_count = 0;
    bool ready = false;  // prepare succeeded
};
