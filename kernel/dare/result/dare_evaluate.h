// DareEvaluate: the fixed-form evaluation. It turns the recall of every field
// of a combination into ranked records by a best-bound search over slots,
// intervals of record ids with an upper bound of their value.
//
// A record's value is the logic's root value over the fields' values (a
// field's value is its rescaled quality x its weight); its quality is the
// root value / the total weight. First the hit lists of every recalled
// candidate are swept in record order, cutting each part's record range into
// slots whose set of hits is constant; then slots are taken best bound first
// and refined field by field until all fields of a slot are known and its
// records go into the result. Because the best bound is always refined
// first, a finished slot below the result's minimum ends the search.
//
// With the collector (one candidate per quality, added at the end) the
// refinement drops a slot as soon as its root value, an upper bound of its
// records' values while unknown leaves stand at their base values, is below
// the threshold; the threshold rises to the lowest quality the final result
// can keep (its distance to the best quality collected, its number of
// candidates), and a record's fields are rated one at a time, those rated
// without a reevaluation first, then by their number of values (fewest
// first), each read only when the fields before it left the record within
// reach; the first of those cells of the next slots of a chain are read
// in batches, so that their misses overlap. A field that knows its ceiling
// (the best contribution it can give a record its recall left out, far
// below the base value where the nearest values it left out are far from
// the query) bounds its unknown leaf by it: the sweep files no slot those
// bounds leave below the threshold, and the walk drops one before reading
// it. The result
// is the same: the collector keeps every record that can reach it. Not with
// fields rated from the result's minimum, late leaves, a pessimism or the
// trace switches EVALUATE_ALLOW_COLLECTOR_BREAKS and EVALUATE_DISABLE_PRUNING.
//
// Usage: construct, init_parts (the record range is split into
// DastParallelResource::get_multifield_eval_parts() parts), do_evaluation.
// With several parts the sweep runs on one thread per part, each into a slot
// set of its own, and the sets are merged into part 0's; the refinement runs
// one task per part over cloned fields, all taking chains of slots from part
// 0's set under one mutex and putting slots back through a lock-free pending
// list that the next taker files. Additions to the result are made under a
// process-wide mutex, so the candidates are those of a single part.
//
// Slot sets: slots are filed by value in buckets reached through pages of
// 256 bucket pointers; a bucket is a stack of blocks of at most 1024 slots,
// and a heap of the values in use gives the highest at once. Taking hands out
// the newest block of the highest value as one chain, so pushing and taking
// cost no search. The sweep's slots of a block lie in runs of neighbouring
// records, so that a taken chain is read from neighbouring memory.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "dare/result/dare_logic.h"
#include "dast/method/dast_info_list.h"

class AceIdMap;
class DareField;
class DastBaseRecall;
class HitList;
class TeraResult;

// Sorts *infos, made of the ascending runs that start at the offsets in
// *runs (ascending, the first 0; a run may be empty), and drops repeated
// ids: their count, the distinct ids ascending at the front of *infos (which
// keeps its size). *runs and *buffer are scratch. The infos of a recalled
// group are the record lists of its values: a few long runs when the values
// are shared by many records, which this merges instead of sorting whole.
int dare_merge_runs(std::vector<unsigned>* infos, std::vector<size_t>* runs, std::vector<unsigned>* buffer);

class DareEvaluate {
  public:
    // The most weighted fields one evaluation can tell apart (the bits of
    // the hit lists' match mask).
    static constexpr int MAX_WEIGHTED_FIELDS = 64;
    // The most fields of a combination (the field masks).
    static constexpr int MAX_FIELDS = 128;

    // fields (numFields entries, null entries skipped) are not owned; nor are
    // result, logic and context (null: every record). filterMask: bit i for
    // session field i whose shape is FILTER. With createStrings false the
    // records are collected by quality (one candidate per quality) unless the
    // trace switch EVALUATE_DISABLE_QUAL_CAND_COLLECTOR is set.
    DareEvaluate(TeraResult* result, int numFields, DareField** fields, const DareLogic* logic,
                 bool hasAbstraction, const DastInfoList* context, DareMask filterMask, bool createStrings);
    DareEvaluate(const DareEvaluate&) = delete;
    DareEvaluate& operator=(const DareEvaluate&) = delete;
    ~DareEvaluate();

    // Splits base's record range into the configured number of parts. The
    // base's answer (the number of parts, or -1).
    int init_parts(const DastBaseRecall* base);
    // The whole evaluation; runLimit in seconds. 0, or -1 after a failed
    // step (the result may then hold some candidates).
    int do_evaluation(int runLimit);

    int num_parts() const { return numParts_; }
    int64_t total_weight() const { return totalWeight_; }
    // Slots taken by the refinement of all parts.
    int64_t slots_taken() const { return slotsTaken_.load(std::memory_order_relaxed); }

  private:
    struct Part;
    struct SlotSet;
    struct SlotRec;

    int prepare_field(int i);
    int compile_logic();
    int prepare_hitlist_heap(int64_t* buffer, int p);
    int make_field_lists(int i, int ordinal, int p, DastInfoList* filter, bool* hasFilter);
    int collect_intervals(const int64_t* noFilterHit);
    void sweep(int p, SlotSet* set);
    // The sweep when every list of the part is a point field's record list
    // and no context restricts it: the lists' entries sorted by record and
    // the lists' order instead of merged through a heap; the same slots.
    // False (nothing done) for other lists.
    bool sweep_points(int p, SlotSet* set, int64_t* values, SlotRec* cur, uint64_t pointBits,
                      const int* pointIds);
    // The most list entries sweep_points sorts (their array entries).
    static constexpr int64_t MAX_SORTED_ENTRIES = int64_t(1) << 22;
    int evaluate_intervals(double runLimit, Part* part);
    // evaluate_record and split_interval own the slot they are given: it is
    // put back into the slot set or returned to the part's free slots.
    void evaluate_record(SlotRec* slot, Part* part, int leaf);
    void split_interval(SlotRec* slot, Part* part, int leaf);
    void finish_interval(const SlotRec* slot, Part* part);
    // With the collector: whether the shortcuts that drop slots below the
    // threshold as soon as their bound is known may run (see do_evaluation).
    bool may_prune() const;
    // evaluate_record while prune_: the unset leaves in pruneOrder_, one
    // after the other; the slot is dropped once its root value is below the
    // threshold.
    void evaluate_record_pruned(SlotRec* slot, Part* part);
    // A quality the collector took: the threshold rises to the lowest
    // quality the final result can keep (its distance to the best and its
    // number of candidates, one per quality).
    void note_collected(int q);
    void raise_threshold(int64_t t);
    // Counts a record a field rated above its leaf's base (aboveBase_); kept
    // out of line, off the walk's path.
    [[gnu::noinline, gnu::cold]] void note_above_base();
    void add_record(Part* part, uint32_t r, int q);
    // The contribution of field f to record r; with bounded (pruneBound_
    // leaves only) possibly an upper bound of it, *bounded then set (see
    // DareField::eval_record).
    // With cellCount >= 0, the record's infos are the cellCount of cell (a
    // cell fetch_ahead read).
    int64_t field_value(Part* part, int f, uint32_t r, bool* bounded = nullptr, int cellCount = -1,
                        const uint32_t* cell = nullptr);
    // The same for field, field f of the part rating the record.
    int64_t field_value_of(DareField* field, int f, uint32_t r, bool* bounded, int cellCount,
                           const uint32_t* cell);
    // With prune_: the order in which the walk rates a record's unknown
    // leaves (pruneOrder_ and the arrays beside it).
    void prepare_pruning();
    // A slot record from the part's free slots or its arena.
    SlotRec* new_slot(Part* part);
    // Reads, one after the other, the first cell of the field that the
    // pruned walk rates first (without prune_: of every field read) in each
    // of the next FETCH_BATCH single-record slots of the part's chain, so
    // that their misses overlap instead of stalling one slot each; while
    // prune_, asks for the same cell of the FETCH_BATCH slots after them
    // without waiting (they come in while this batch is rated).
    void fetch_ahead(Part* part) const;
    // The first position from from on in pruneOrder_ whose leaf still holds
    // its base value in values (the next the pruned walk rates);
    // pruneOrder_.size() when none does.
    size_t next_unrated(const int64_t* values, size_t from) const;
    static constexpr int FETCH_BATCH = 8;
    // A list slot (start: its record list's number from 1, end 0): records
    // of one shape the sweep filed together under the shape's values. The
    // walk takes it where their own slots would have been, newest record
    // first, and rates each record's first unknown leaf in a loop of its
    // own; a record that rating leaves within reach of the threshold goes
    // on as a slot of its own (evaluate_record), the others are dropped.
    bool is_list_slot(const SlotRec* slot) const;
    void walk_record_list(SlotRec* slot, Part* part);
    // The first rating of a list's records: the leaf's entry in
    // pruneOrder_, its field and the field's record cells (or null).
    struct ListRating {
        int k;
        int f;
        const AceIdMap* map;
        // Where the root rises with the leaf: at threshold cutAt, the least
        // contribution in [0, 255 x weight] that leaves the shape's record
        // at or above it (reachFrom) and not under the ceilings either
        // (keepFrom); cutAt -1 until found.
        int64_t cutAt = -1;
        int64_t reachFrom = 0;
        int64_t keepFrom = 0;
    };
    // A list's records are [begin, end) of its shape's records (a shape's
    // records in the order filed; each list holds a run of them).
    struct RecordList {
        int rating;  // its entry in listRatings_, which is its shape's
        size_t begin, end;
    };
    std::vector<ListRating> listRatings_;
    std::vector<std::vector<uint32_t>> shapeRecords_;  // per entry of listRatings_
    std::vector<RecordList> recordLists_;
    std::atomic<int64_t> listedRecords_{0};  // the records walk_record_list took
    void free_slot(Part* part, SlotRec* slot);
    // Files the slot by its root value when that reaches the threshold
    // (directly, or on the pending list while parts run at once); otherwise
    // the slot is freed.
    void put_back(Part* part, SlotRec* slot);
    // The newest chain of the highest value of part 0's set (pending slots
    // filed first); null when the set holds nothing above 0.
    SlotRec* take_chain(int64_t* value);
    void release_slots();
    void create_qual_cands();
    void dedup_records();
    int64_t root(const SlotRec* s) const;

    TeraResult* result_;
    int numFields_;
    std::vector<DareField*> fields_;
    const DareLogic* logic_;
    DareLogicEval evalLogic_;
    std::vector<int> nodeField_;  // per logic node id: the field index, or -1
    const DastInfoList* context_;
    DareMask filterMask_;  // by session field index
    bool hasAbstraction_;
    bool createStrings_;
    bool parallel_ = false;
    int numParts_ = 1;
    std::vector<int> partBounds_;
    std::vector<std::vector<HitList*>> hitHeaps_;    // per part
    std::vector<int64_t> firstContextPos_;           // per part; -1: nothing to evaluate
    std::vector<bool> hasContextList_;               // per part
    std::vector<AceAttach> partArenas_;              // per part: context lists' arrays
    std::vector<std::unique_ptr<SlotSet>> sets_;     // per part the set its sweep filled
    SlotSet* slots_ = nullptr;                       // part 0's set, which every part takes from
    std::vector<std::unique_ptr<Part>> parts_;       // the refinement's parts; their arenas hold slots
    std::mutex slotMutex_;                           // guards slots_ while parallel
    std::atomic<SlotRec*> pending_{nullptr};         // slots put back while parallel, not yet filed
    size_t slotBytes_ = 0;                           // bytes of a slot record
    std::atomic<int64_t> threshold_{INT64_MAX};      // raised by the parts as the result's minimum rises
    int64_t bound_ = 0;                              // the collecting bound
    std::chrono::steady_clock::time_point started_;  // start of the evaluation (the time limit)
    int64_t totalWeight_ = 0;
    std::vector<int64_t> defaultValues_;
    DareMask keyFields_, excluded_, pointFields_, intervalFields_, primaryOnly_, cached_, emptyQuery_,
        weighted_, floorFields_;
    std::vector<int> ordinal_;  // per field: its ordinal among the weighted fields, or -1
    std::vector<uint32_t> collector_[256];
    bool hasCollector_ = false;
    bool prune_ = false;              // the collector's shortcuts (may_prune)
    bool collected_[256] = {};        // the qualities the collector holds
    std::vector<int> pruneOrder_;     // while prune_: the early leaves in their order of refinement
    std::vector<int> prunePos_;       // per entry of pruneOrder_: the leaf's position in the values
    std::vector<int64_t> pruneBase_;  // per entry of pruneOrder_: the leaf's base value
    // Per entry of pruneOrder_: whether the leaf's field may first give an
    // upper bound of its contribution (the root rises with the leaf and the
    // field can bound its values), so that a record the bound leaves below
    // the threshold is dropped without a comparison.
    std::vector<char> pruneBound_;
    // While prune_: the records on which a field gave more than its leaf's
    // base value, which the walk took as the most the field gives a record
    // it did not recall. Each means the drops below the threshold were not
    // exact, and their effect depends on the threshold at the time (with
    // several parts, on the order the parts finish).
    std::atomic<int64_t> aboveBase_{0};
    // The leaves whose field knows a ceiling below their base value: an
    // upper bound of the field's contribution to a record its recall left
    // out, taken for the leaves still unknown when a slot is tested against
    // the threshold (while prune_ only).
    struct Ceiling {
        int pos;        // the leaf's position in the values
        int id;         // its node id
        int64_t base;   // its base value
        int64_t value;  // its ceiling
    };
    std::vector<Ceiling> ceils_;
    bool ceilings_ = false;  // ceils_ holds a leaf
    // Every node above those leaves is an and node (a sum): the root at the
    // ceilings is the root less what each unknown leaf lies above its
    // ceiling.
    bool ceilingSums_ = false;
    // Every node's children lie at higher positions: the nodes are made
    // again from the leaves in one pass, last position first.
    bool childrenAfter_ = false;
    // The logic is a flat plus (DareLogicEval::flat_plus_first: a plus-and
    // over the plus-or of the fields' leaves): the root at the ceilings is
    // found in one pass over the leaves (plus_below_ceilings) instead of a
    // copy of the values and a propagation per ceiling (at 10M records in
    // the plus form those and the logic's rules they ran were 41% of the
    // sweep's and the walk's instructions).
    int plusFirst_ = -1;             // the first leaf's position; -1: not a flat plus
    std::vector<int64_t> plusBase_;  // per leaf from plusFirst_ on: its base value
    std::vector<int64_t> plusCeil_;  // per leaf: its ceiling, or its base value when it has none
    bool plus_below_ceilings(const int64_t* values, int64_t threshold) const;
    std::atomic<int64_t> ceilingDrops_{0};  // slots dropped only because of the ceilings
    // The fewest hit list entries (the recalled records, about the slots
    // the sweep makes) of an evaluation that asks the fields for their
    // ceilings (DareField::update_ceiling, a side recall each): below, the
    // side recalls cost more than the records they spare (1M records: the
    // postcode's alone 0.9 ms a query, a walk of 1,914 slots 1.5 ms; from
    // 4,096 entries on the tolerant pass took 12% longer, from 8,192 as
    // long as before). The trace switch EVALUATE_CEILING_MIN_INFOS=N sets
    // another count.
    static constexpr int64_t MIN_CEILING_INFOS = 8192;
    // Before the sweep, while the shortcuts may run: the leaves' ceilings
    // (ceils_), the side recalls asked for when the recalled lists are long.
    void prepare_ceilings();
    // Whether the slot's root, with every leaf still at its base value put
    // at its ceiling, is below threshold (scratch: the copy of the values).
    bool below_ceilings(const int64_t* values, int64_t threshold, std::vector<int64_t>* scratch) const;
    // Whether the ceilings are taken and leave the slot below threshold
    // (below_ceilings); such a slot is counted in *drops.
    bool dropped_by_ceilings(const int64_t* values, int64_t threshold, std::vector<int64_t>* scratch,
                             int64_t* drops) const;
    bool hasDedup_ = false;
    std::map<std::string, int> dedupKeys_;
    int savedMin_ = 0, savedCands_ = 0;
    int64_t totalInfos_ = 0, longestList_ = 0, numLists_ = 0;
    std::atomic<int64_t> slotsTaken_{0};
    char separator_ = ';';
};
