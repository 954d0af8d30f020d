#include "dare/result/dare_evaluate.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <new>
#include <thread>

#include "ace/container/id_map.h"
#include "ace/container/paged_ptr_array.h"
#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/radix_sort.h"
#include "ace/core/reporter.h"
#include "ace/core/thread.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "dare/result/dare_field.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/method/dast_field_flags.h"
#include "dast/method/dast_hit_list.h"
#include "dast/method/dast_parallel_resource.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

// Guards additions to results while parts evaluate at once.
std::mutex g_resultMutex;

constexpr int TA_MESSAGE = 0;

// Opens a time-analysis section and closes it on every exit.
struct Section {
    explicit Section(const char* name) { time_analysis_open(name, 0, 0, 1); }
    ~Section() { time_analysis_close(0, 1); }
};

// The heap order of the sweep, the list that comes first on top. A list is
// kept with its next position and interval end in one key beside the
// pointer, so that most comparisons read the heap's array instead of two
// lists anywhere in memory (the street field's recall makes hundreds of
// lists). The key orders as the full order's first two tests; equal keys
// take the full order, so the lists come off as they did.
struct SweepEntry {
    uint64_t key;
    HitList* list;
};
inline uint64_t sweep_key(const HitList* l) {
    return uint64_t(l->from) << 32 | l->to;
}
struct SweepAfter {
    bool operator()(const SweepEntry& a, const SweepEntry& b) const {
        if (a.key != b.key) return b.key < a.key;
        return HitList::heap_before(b.list, a.list);
    }
};
constexpr SweepAfter sweep_after{};

// The slots a sweep drops by the fields' ceilings, added to the
// evaluation's count when the sweep ends.
struct DropCount {
    explicit DropCount(std::atomic<int64_t>* to) : to(to) {}
    DropCount(const DropCount&) = delete;
    DropCount& operator=(const DropCount&) = delete;
    ~DropCount() { to->fetch_add(n, std::memory_order_relaxed); }
    std::atomic<int64_t>* to;
    int64_t n = 0;
};

// The string a candidate is named by in hit lists and dedup keys.
const char* cand_name(const TeraCand* c) {
    if (!c->string) return "%%%UNDEF%%%";
    return *c->string ? c->string : "-BLANK-";
}

}  // namespace

namespace {
// The most runs dare_merge_runs merges; more are sorted by counting passes.
constexpr size_t MERGED_RUNS_SORTED = 16;
}  // namespace

// Neighbouring runs are merged pairwise, from infos to buffer and back,
// until one is left: n log(runs) steps instead of a sort's n log n.
int dare_merge_runs(std::vector<unsigned>* infos, std::vector<size_t>* runs, std::vector<unsigned>* buffer) {
    const size_t n = infos->size();
    if (n == 0) return 0;
    std::vector<size_t>& r = *runs;
    if (r.empty() || r.front() != 0) r.insert(r.begin(), 0);
    r.push_back(n);
    // Many runs (the values of a street group, a postcode group's dozens of
    // values) take a counting sort instead: a pairwise pass per halving of
    // the runs mispredicts its compare on about every other id, and past
    // about 16 runs the passes cost more than two or three counting passes.
    if (r.size() - 1 > MERGED_RUNS_SORTED && n >= 256) {
        std::vector<uint64_t> keys(n), scratch(n);
        unsigned high = 0;
        for (size_t i = 0; i < n; ++i) {
            keys[i] = (*infos)[i];
            high |= (*infos)[i];
        }
        int bits = 0;
        while (bits < 32 && (uint64_t(high) >> bits) != 0) ++bits;
        ace_radix_sort<0>(keys.data(), n, scratch.data(), 0, bits, 256);
        unsigned* out = infos->data();
        size_t k = 0;
        for (size_t i = 0; i < n; ++i)
            if (k == 0 || out[k - 1] != unsigned(keys[i])) out[k++] = unsigned(keys[i]);
        return int(k);
    }
    buffer->resize(n);
    unsigned* from = infos->data();
    unsigned* to = buffer->data();
    while (r.size() > 2) {
        size_t kept = 0;
        for (size_t i = 0; i + 1 < r.size(); i += 2) {
            const size_t a = r[i], b = r[i + 1], e = i + 2 < r.size() ? r[i + 2] : b;
            std::merge(from + a, from + b, from + b, from + e, to + a);
            r[kept++] = a;
        }
        r[kept++] = n;
        r.resize(kept);
        std::swap(from, to);
    }
    if (from != infos->data()) std::copy(from, from + n, infos->data());
    return int(std::unique(infos->data(), infos->data() + n) - infos->data());
}

// A slot: the records [start, end) and, behind the header, the logic's
// num_values() node values over them. Slots are copied whole.
struct DareEvaluate::SlotRec {
    SlotRec* next;   // the next slot of a chain, of the pending list or of the free slots
    uint32_t start;  // first record
    uint32_t end;    // end record (exclusive)
    int64_t value;   // the root value the slot is filed under
    int64_t* values() { return reinterpret_cast<int64_t*>(this + 1); }
    const int64_t* values() const { return reinterpret_cast<const int64_t*>(this + 1); }
};

// Slot memory: fixed chunks of 64 KB from the C heap (small enough to stay
// in the process heap, so that the next evaluation reuses them without
// fresh pages), carved in 8-byte steps and freed as a whole.
namespace {
class SlotArena {
  public:
    static constexpr size_t CHUNK = 65536;
    SlotArena() = default;
    SlotArena(const SlotArena&) = delete;
    SlotArena& operator=(const SlotArena&) = delete;
    // n bytes (n at most CHUNK), 8-byte aligned.
    void* alloc(size_t n) {
        n = (n + 7) & ~size_t(7);
        if (n > CHUNK) throw std::bad_alloc();
        if (chunks_.empty() || used_ + n > CHUNK) {
            chunks_.emplace_back(new uint64_t[CHUNK / 8]);  // not cleared: every slot is written whole
            used_ = 0;
        }
        void* p = reinterpret_cast<char*>(chunks_.back().get()) + used_;
        used_ += n;
        return p;
    }

  private:
    std::vector<std::unique_ptr<uint64_t[]>> chunks_;  // every chunk, the current last
    size_t used_ = 0;                                  // bytes used of the current chunk
};
}  // namespace

// One part of the refinement.
struct DareEvaluate::Part {
    Part() = default;
    int index = 0;
    std::vector<DareField*> fields;  // the evaluation's own, or clones
    bool clones = false;
    bool stop = false;
    SlotArena arena;               // the slot records this part makes
    SlotRec* freeSlots = nullptr;  // records done with, reused before the arena
    SlotRec* chain = nullptr;      // the slots taken and not yet refined
    std::vector<int64_t> ceilingValues;  // below_ceilings' copy of a slot's values
    std::vector<int64_t> ratedValues;    // walk_record_list's copy of a list's values
    const SlotRec* warmedList = nullptr;  // the list slot whose first cells walk_record_list asked for
    int64_t ceilingDrops = 0;
    // The slots fetch_ahead last loaded that the fields' ceilings left within
    // reach of the threshold it tested them at (reachedAt): the walk's first
    // test of such a slot is not made again while the threshold stands.
    const SlotRec* reached[FETCH_BATCH] = {};
    int numReached = 0;
    int64_t reachedAt = -1;
    // Whether slot is one of those (then taken off them).
    bool take_reached(const SlotRec* slot, int64_t threshold) {
        if (threshold != reachedAt) return false;
        for (int i = 0; i < numReached; ++i)
            if (reached[i] == slot) {
                reached[i] = nullptr;
                return true;
            }
        return false;
    }
    // The cells fetch_ahead loaded in its last two calls that hold a
    // record's whole infos (through its field's record_cell_map), so that
    // the record's first rating reads them no more (the walk takes the last
    // slot of a batch after the next batch is loaded). A cell depends on the
    // field and the record only, which do not change during the walk. The
    // walk rates the slots in the order they were loaded, so the next cell
    // to look at is mostly the one after the last found.
    struct Cell {
        uint32_t record;
        int field;
        int count;
        const uint32_t* infos;
    };
    static constexpr int NUM_CELLS = 2 * FETCH_BATCH;
    Cell cells[NUM_CELLS] = {};
    // Per field: its base field's record_cell_map when the walk rates its
    // records, else null (set at the start of each walk).
    std::vector<const AceIdMap*> cellMaps;
    int numCells = 0;  // filled, at most NUM_CELLS
    int cellEnd = 0;   // where the next cell goes
    int nextCell = 0;
    void add_cell(uint32_t record, int field, int count, const uint32_t* infos) {
        cells[cellEnd] = {record, field, count, infos};
        cellEnd = cellEnd + 1 < NUM_CELLS ? cellEnd + 1 : 0;
        numCells += numCells < NUM_CELLS;
    }
    // The infos of field's cell of record (their count), or -1.
    int find_cell(uint32_t record, int field, const uint32_t** infos) {
        for (int k = 0, i = nextCell; k < numCells; ++k, i = i + 1 < numCells ? i + 1 : 0)
            if (cells[i].record == record && cells[i].field == field) {
                nextCell = i + 1 < numCells ? i + 1 : 0;
                *infos = cells[i].infos;
                return cells[i].count;
            }
        return -1;
    }
    void clear_cells() { numCells = cellEnd = nextCell = 0; }
};

// A slot set: slots by value, the highest taken first. Each value in use
// has a bucket, a stack of blocks of at most BLOCK_SLOTS slots (the newest on
// top); the buckets of the values low .. high are reached through pages of
// 256 pointers made on first use, any other value's through a map. heap
// holds every value whose bucket is not empty, the highest on top. Not
// locked: the sweep fills its own set; during the refinement the evaluation's
// mutex guards part 0's.
struct DareEvaluate::SlotSet {
    static constexpr int BLOCK_SLOTS = 1024;
    // The most values reached through pages; values beyond use the map.
    static constexpr int64_t MAX_PAGED_VALUES = int64_t(1) << 22;

    // A bucket's slots copied in by the sweep lie in runs of consecutive
    // records of the arena (ROOM_SLOTS at most, fewer for a bucket's first
    // ones), so that walking a taken chain reads neighbouring memory instead
    // of a slot anywhere in the arena per step.
    static constexpr int ROOM_SLOTS = 64;

    struct Block {
        SlotRec* head;  // the chain, newest first
        int count;      // slots in the chain
        Block* below;   // the next older block of the bucket
        char* room;     // the free part of the block's run for copies
        int roomLeft;   // slots that fit in it
    };

    SlotSet(int64_t lowValue, int64_t highValue, size_t bytes)
        : low(std::max<int64_t>(lowValue, 1)),
          buckets(uint64_t(std::clamp<int64_t>(highValue - low + 1, 1, MAX_PAGED_VALUES))),
          slotBytes(bytes) {
        heap.reserve(2);
    }
    SlotSet(const SlotSet&) = delete;
    SlotSet& operator=(const SlotSet&) = delete;

    bool paged(int64_t v) const { return v >= low && uint64_t(v - low) < buckets.size(); }
    Block* top(int64_t v) const {
        if (paged(v)) return reinterpret_cast<Block*>(buckets.get(uint64_t(v - low)));
        auto it = outside.find(v);
        return it == outside.end() ? nullptr : it->second;
    }
    void set_top(int64_t v, Block* b) {
        if (paged(v))
            buckets.set(uint64_t(v - low), reinterpret_cast<uint64_t>(b));
        else if (b)
            outside[v] = b;
        else
            outside.erase(v);
    }
    Block* new_block() {
        Block* b = freeBlocks;
        if (b)
            freeBlocks = b->below;
        else
            b = static_cast<Block*>(arena.alloc(sizeof(Block)));
        if (!b) throw std::bad_alloc();
        *b = Block{nullptr, 0, nullptr, nullptr, 0};
        return b;
    }
    // A copy of s in the set's arena, filed under its value: in the run of
    // its block, a new run made when the run is full (twice the bucket's
    // first block's slots so far, at least 2; ROOM_SLOTS for later blocks;
    // never more than a chunk holds).
    void push_copy(const SlotRec* s) {
        Block* b = block_for(s->value);
        if (b->roomLeft == 0) {
            const int most = int(std::min<size_t>(ROOM_SLOTS, SlotArena::CHUNK / slotBytes));
            const int n = std::max(1, std::min(b->below ? most : std::max(2 * b->count, 2), most));
            b->room = static_cast<char*>(arena.alloc(size_t(n) * slotBytes));
            if (!b->room) throw std::bad_alloc();
            b->roomLeft = n;
        }
        auto* c = reinterpret_cast<SlotRec*>(b->room);
        b->room += slotBytes;
        --b->roomLeft;
        std::memcpy(static_cast<void*>(c), s, slotBytes);
        link(b, c);
    }
    // Links s (its value set, above 0) into the newest block of its bucket.
    void push(SlotRec* s) { link(block_for(s->value), s); }
    // The newest block of value v's bucket with room for a slot, made when
    // there is none.
    Block* block_for(int64_t v) {
        Block* b = top(v);
        if (!b || b->count >= BLOCK_SLOTS) {
            if (!b) {
                heap.push_back(v);
                std::push_heap(heap.begin(), heap.end());
            }
            Block* n = new_block();
            n->below = b;
            b = n;
            set_top(v, b);
        }
        return b;
    }
    void link(Block* b, SlotRec* s) {
        s->next = b->head;
        b->head = s;
        ++b->count;
        ++count;
    }
    // The newest block's chain of the highest value, in *value; null when
    // nothing above 0 is held.
    SlotRec* take(int64_t* value) {
        while (!heap.empty()) {
            const int64_t v = heap.front();
            if (v <= 0) return nullptr;
            Block* b = top(v);
            if (!b || !b->below) {
                std::pop_heap(heap.begin(), heap.end());
                heap.pop_back();
            }
            if (!b) continue;
            set_top(v, b->below);
            SlotRec* chain = b->head;
            count -= b->count;
            b->below = freeBlocks;
            freeBlocks = b;
            *value = v;
            return chain;
        }
        return nullptr;
    }
    // Moves every bucket of other onto this set's bucket of the same value
    // (other's slots come first); other is left empty. Its blocks and slots
    // stay in other's arena, which must live as long as this set.
    void take_all(SlotSet* other) {
        for (int64_t v : other->heap) {
            Block* t = other->top(v);
            if (!t) continue;
            Block* bottom = t;
            while (bottom->below) bottom = bottom->below;
            Block* mine = top(v);
            bottom->below = mine;
            if (!mine) {
                heap.push_back(v);
                std::push_heap(heap.begin(), heap.end());
            }
            set_top(v, t);
            other->set_top(v, nullptr);
        }
        count += other->count;
        other->count = 0;
        other->heap.clear();
    }
    int64_t bucket_count(int64_t v) const {
        int64_t n = 0;
        for (const Block* b = top(v); b; b = b->below) n += b->count;
        return n;
    }

    SlotArena arena;                    // blocks and the slots copied in
    int64_t low;                        // the value of the first paged bucket
    PagedPtrArray buckets;              // value - low -> the bucket's newest Block
    std::map<int64_t, Block*> outside;  // buckets of values outside the pages
    std::vector<int64_t> heap;          // values with a bucket, max-heap
    Block* freeBlocks = nullptr;        // emptied blocks, linked by below
    size_t slotBytes;                   // bytes of a slot record
    int64_t count = 0;                  // slots held
};

DareEvaluate::DareEvaluate(TeraResult* result, int numFields, DareField** fields, const DareLogic* logic,
                           bool hasAbstraction, const DastInfoList* context, DareMask filterMask,
                           bool createStrings)
    : result_(result),
      numFields_(std::clamp(numFields, 0, MAX_FIELDS)),
      fields_(fields ? std::vector<DareField*>(fields, fields + std::clamp(numFields, 0, MAX_FIELDS))
                     : std::vector<DareField*>(size_t(std::clamp(numFields, 0, MAX_FIELDS)), nullptr)),
      logic_(logic),
      context_(context),
      filterMask_(filterMask),
      hasAbstraction_(hasAbstraction),
      createStrings_(createStrings) {
    nodeField_.assign(size_t(DARE_LOGIC_MAX_NODES), -1);
    for (int i = 0; i < numFields_; ++i)
        if (fields_[size_t(i)] && fields_[size_t(i)]->logicSlot >= 0 &&
            fields_[size_t(i)]->logicSlot < DARE_LOGIC_MAX_NODES)
            nodeField_[size_t(fields_[size_t(i)]->logicSlot)] = i;
    if (!createStrings_ && !ACE_TRACE("EVALUATE_DISABLE_QUAL_CAND_COLLECTOR")) hasCollector_ = true;
    partBounds_ = {0, 0};
}

DareEvaluate::~DareEvaluate() {
    for (auto& heap : hitHeaps_)
        for (HitList* l : heap) delete l;
    release_slots();
}

void DareEvaluate::release_slots() {
    pending_.store(nullptr, std::memory_order_relaxed);
    slots_ = nullptr;
    sets_.clear();
    parts_.clear();
}

int64_t DareEvaluate::root(const SlotRec* s) const {
    return evalLogic_.root_value(s->values());
}

int DareEvaluate::init_parts(const DastBaseRecall* base) {
    numParts_ = DastParallelResource::get_multifield_eval_parts();
    time_analysis_printf(0, TA_MESSAGE, "Using %i parts for evaluation", numParts_);
    partBounds_.assign(size_t(numParts_ + 1), 0);
    hitHeaps_.assign(size_t(numParts_), {});
    firstContextPos_.assign(size_t(numParts_), -1);
    hasContextList_.assign(size_t(numParts_), false);
    partArenas_ = std::vector<AceAttach>(size_t(numParts_));
    if (!base) return -1;
    return base->split_record_range(numParts_, partBounds_.data());
}

int DareEvaluate::prepare_field(int i) {
    DareField* f = fields_[size_t(i)];
    if (!f) return 0;
    uint32_t type = 0;
    if (f->baseField) {
        keyFields_.set(i);
        type = f->baseField->get_field_type();
    }
    if (f->queryInactive || f->logicSlot < 0) excluded_.set(i);
    int r0 = f->rescale_quality(0);
    defaultValues_[size_t(i)] = r0 < 0 ? DareField::VETO * f->weight : int64_t(r0) * f->weight;
    if (!f->baseField || (type & DastFieldFlags::NOT_AT_ALL)) {
        pointFields_.set(i);
        primaryOnly_.set(i);
    } else {
        if (f->baseField->is_interval_mapped())
            intervalFields_.set(i);
        else
            pointFields_.set(i);
        if (f->get_eval_type() == DareField::EVAL_PRIMARY_ONLY) primaryOnly_.set(i);
        if (f->get_eval_type() == DareField::EVAL_CACHED) cached_.set(i);
    }
    if (f->weight == 0) return 0;
    weighted_.set(i);
    if (f->baseField && (type & DastFieldFlags::NOT_AT_ALL)) f->minValue = 0;
    if (!f->graph && !primaryOnly_.test(i)) {
        floorFields_.set(i);
        f->minValue = result_->min_value;
    }
    return 0;
}

int DareEvaluate::compile_logic() {
    DareMask ids;
    int numWeighted = 0;
    for (int i = 0; i < numFields_; ++i)
        if (weighted_.test(i) && !excluded_.test(i)) {
            ids.set(fields_[size_t(i)]->logicSlot);
            ++numWeighted;
        }
    if (numWeighted > MAX_WEIGHTED_FIELDS) {
        AceReporter::printf(AceReporter::follow_default(),
                            "Too many weighted fields (%i) for one evaluation; at most %i are supported",
                            numWeighted, MAX_WEIGHTED_FIELDS);
        return -1;
    }
    if (!logic_ || ids.empty()) return 1;  // no node
    if (evalLogic_.compile(*logic_, ids) < 0) return 1;
    if (evalLogic_.num_nodes() == 0) return 1;
    ordinal_.assign(size_t(numFields_), -1);
    int ordinal = 0;
    for (int i = 0; i < numFields_; ++i) {
        DareField* f = fields_[size_t(i)];
        if (!f || excluded_.test(i) || !weighted_.test(i)) continue;
        ordinal_[size_t(i)] = ordinal++;
        int flags = DareLogicEval::FLAG_COUNTS;
        bool minimum = floorFields_.test(i) || emptyQuery_.test(i);
        if (minimum) flags |= DareLogicEval::FLAG_MINIMUM;
        if (intervalFields_.test(i)) flags |= DareLogicEval::FLAG_INTERVAL;
        if (cached_.test(i)) flags |= DareLogicEval::FLAG_CACHED;
        if (!minimum) flags |= DareLogicEval::FLAG_CAP2;
        if (f->graph) flags |= DareLogicEval::FLAG_GRAPH;
        if (emptyQuery_.test(i)) flags |= DareLogicEval::FLAG_LATE;
        ACE_CHECK_RC(evalLogic_.set_leaf(f->logicSlot, std::max<int64_t>(f->minValue, 0) * f->weight,
                                         f->weight, flags));
    }
    ACE_CHECK_RC(evalLogic_.compute_maxima(&totalWeight_));
    ACE_CHECK_RC(evalLogic_.order_leaves());
    return 0;
}

int DareEvaluate::make_field_lists(int i, int ordinal, int p, DastInfoList* filter, bool* hasFilter) {
    DareField* f = fields_[size_t(i)];
    if (!f->graph || f->queryInactive) return 0;
    bool isFilter = filterMask_.test(f->get_session_field_index());
    bool singlePass = pointFields_.test(i);
    uint32_t lo = uint32_t(partBounds_[size_t(p)]), hi = uint32_t(partBounds_[size_t(p + 1)]);
    AceAttach* arena = &partArenas_[size_t(p)];
    int cands = 0;
    int64_t infos = 0;
    // The infos of a group's plain candidates, per info offset.
    struct Merging {
        std::vector<unsigned> infos;
        std::vector<size_t> runs;  // where each candidate's infos start in infos
        bool sorted = true;        // every candidate's infos ascending
        int cands = 0;
        const TeraCand* first = nullptr;
    };
    std::vector<unsigned> mergeBuffer;
    std::map<int32_t, Merging> merging;
    TeraScanGraph* g = f->graph;
    for (int n = 0; n < g->num_nodes; ++n)
        for (TeraScanGraph::Edge* e = g->nodes[n].edges; e; e = e->next) {
            TeraResult* r = e->result;
            if (!r) continue;
            std::vector<TeraCandGroup*> groups;
            for (TeraCandGroup* gr = r->groups; gr; gr = gr->next) groups.push_back(gr);
            std::sort(groups.begin(), groups.end(),
                      [](const TeraCandGroup* a, const TeraCandGroup* b) { return a->quality > b->quality; });
            for (TeraCandGroup* gr : groups) {
                const int q = gr->quality;
                int64_t m = int64_t(f->rescale_quality(q)) * f->weight;
                if (m < 1 && isFilter) m = DareField::VETO;
                const int w = int(std::clamp<int64_t>(m, INT32_MIN, INT32_MAX));
                const uint64_t bit = uint64_t(1) << (ordinal % 64);
                auto add_list = [&](const TeraCand* c) {
                    HitList* h = f->baseField
                                     ? f->baseField->make_hit_list(c, 0, q, w, bit, f->logicSlot, -1, 0,
                                                                   singlePass, false)
                                     : HitList::make_hit_iterator(c, 0, nullptr, nullptr, q, w, bit,
                                                                  f->logicSlot, -1, 0, singlePass, false);
                    if (!h) return;
                    h->text = cand_name(c);
                    h->heap_index = int(hitHeaps_[size_t(p)].size());
                    if (!h->seek(lo, hi)) {
                        delete h;
                        return;
                    }
                    hitHeaps_[size_t(p)].push_back(h);
                    ++numLists_;
                };
                // A point field gives every record of a candidate the group's
                // value, so the plain candidates of one group (record or row
                // lists, not range lists) make one list over the union of
                // their infos: a recall of thousands of values at one quality
                // is swept as one list instead of thousands.
                const bool merge = singlePass && !isFilter && gr->count > 1;
                // Merged per info offset: candidates of another part of a
                // joint base number their infos in that part.
                merging.clear();
                for (TeraCand* c = gr->head; c; c = c->next) {
                    if (c->count == 0 || c->has_no_usable_info()) continue;
                    if (primaryOnly_.test(i) && isFilter) {
                        DastInfoList l =
                            f->baseField ? f->baseField->get_info_list(c, arena) : DastInfoList{};
                        if (!f->baseField) l.init_from_cand(c);
                        if (!*hasFilter) {
                            filter->copy_from(l, arena);
                            *hasFilter = true;
                        } else {
                            ACE_CHECK_RC(filter->collate(l, arena));
                        }
                    }
                    const unsigned* v = nullptr;
                    const int k = c->get_infos(&v);
                    ++cands;
                    const int len = c->count < 0 ? 1 : c->count;
                    infos += len;
                    longestList_ = std::max<int64_t>(longestList_, len);
                    if (merge && k > 0 && v[0] != 0) {
                        Merging& m = merging[c->info_offset];
                        m.runs.push_back(m.infos.size());
                        if (m.sorted && !std::is_sorted(v, v + k)) m.sorted = false;
                        m.infos.insert(m.infos.end(), v, v + k);
                        if (++m.cands == 1) m.first = c;
                        continue;
                    }
                    add_list(c);
                }
                for (auto& [offset, m] : merging) {
                    if (m.cands == 1) {  // a list of its own, as it is
                        add_list(m.first);
                        continue;
                    }
                    const int k = m.sorted ? dare_merge_runs(&m.infos, &m.runs, &mergeBuffer)
                                           : tera_sort_unique(m.infos.data(), int(m.infos.size()));
                    auto* kept =
                        static_cast<unsigned*>(arena->malloc(int64_t(k) * int64_t(sizeof(unsigned))));
                    std::memcpy(kept, m.infos.data(), size_t(k) * sizeof(unsigned));
                    TeraCand all;
                    TeraCand::init_list(&all, k, kept, nullptr);
                    all.info_offset = offset;
                    add_list(&all);
                }
            }
        }
    totalInfos_ += infos;
    time_analysis_printf(0, TA_MESSAGE, "'%s': Num Candidates = %d, Num Infos = %d",
                         f->get_session_field_name(), cands, int(infos));
    time_analysis_printf(0, TA_MESSAGE, "Longest hit list is %d entries", int(longestList_));
    return 0;
}

int DareEvaluate::prepare_hitlist_heap(int64_t* buffer, int p) {
    Section section("PREPARE_HITLIST_HEAP");
    AceAttach* arena = &partArenas_[size_t(p)];
    uint32_t range[2] = {uint32_t(partBounds_[size_t(p)]), uint32_t(partBounds_[size_t(p + 1)])};
    DastInfoList records;
    records.init_ranges(2, range);
    if (context_ && !context_->is_absent()) ACE_CHECK_RC(records.intersect(*context_, arena));
    firstContextPos_[size_t(p)] = -1;
    if (records.get_num_records() == 0 || range[0] >= range[1]) return 0;
    std::vector<DastInfoList> filters;
    int ordinal = 0;
    auto drop_lists = [&]() {
        for (HitList* l : hitHeaps_[size_t(p)]) delete l;
        hitHeaps_[size_t(p)].clear();
    };
    for (int i = 0; i < numFields_; ++i) {
        DareField* f = fields_[size_t(i)];
        if (!f || excluded_.test(i)) continue;
        int ord = weighted_.test(i) ? ordinal++ : ordinal;
        if (filterMask_.test(f->get_session_field_index()) && f->minValueIndex > 0)
            evalLogic_.set_value(buffer, f->logicSlot, int64_t(f->minValueIndex) * f->weight);
        DastInfoList filter;
        bool hasFilter = false;
        ACE_CHECK_RC(make_field_lists(i, ord, p, &filter, &hasFilter));
        if (hasFilter && filter.is_empty()) {
            drop_lists();
            return 0;
        }
        if (hasFilter) filters.push_back(filter);
    }
    for (const DastInfoList& fl : filters) ACE_CHECK_RC(records.intersect(fl, arena));
    if (records.get_num_records() == 0) {
        drop_lists();
        return 0;
    }
    bool restricted = (context_ && !context_->is_absent()) || !filters.empty();
    if (restricted) {
        ACE_CHECK_RC(records.to_ranges(arena));
        HitList* cl = ContextHitList::make(records);
        if (!cl) return ace_check_failed(__FILE__, __LINE__, "ContextHitList::make(records)", 0, -1);
        cl->heap_index = int(hitHeaps_[size_t(p)].size());
        hitHeaps_[size_t(p)].push_back(cl);
        hasContextList_[size_t(p)] = true;
        firstContextPos_[size_t(p)] = cl->from == HitList::NONE ? -1 : int64_t(cl->from);
    } else {
        firstContextPos_[size_t(p)] = range[0];
    }
    if (totalInfos_ == 0)
        time_analysis_printf(0, TA_MESSAGE, "No hit lists generated");
    else
        time_analysis_printf(
            0, TA_MESSAGE, "Longest info list (global): %d, total list length: %d, average length: %d",
            int(longestList_), int(totalInfos_), int(totalInfos_ / std::max<int64_t>(numLists_, 1)));
    return 0;
}

DareEvaluate::SlotRec* DareEvaluate::new_slot(Part* part) {
    static_assert(sizeof(SlotRec) % alignof(int64_t) == 0, "the node values follow the header aligned");
    SlotRec* s = part->freeSlots;
    if (s) {
        part->freeSlots = s->next;
        return s;
    }
    s = static_cast<SlotRec*>(part->arena.alloc(slotBytes_));
    if (!s) throw std::bad_alloc();
    return s;
}

void DareEvaluate::free_slot(Part* part, SlotRec* slot) {
    slot->next = part->freeSlots;
    part->freeSlots = slot;
}

void DareEvaluate::put_back(Part* part, SlotRec* slot) {
    slot->value = root(slot);
    // Values of 0 or less are never taken.
    if (slot->value <= 0 || slot->value < threshold_.load(std::memory_order_relaxed)) {
        free_slot(part, slot);
        return;
    }
    if (!parallel_) {
        slots_->push(slot);
        return;
    }
    SlotRec* head = pending_.load(std::memory_order_relaxed);
    do {
        slot->next = head;
    } while (
        !pending_.compare_exchange_weak(head, slot, std::memory_order_release, std::memory_order_relaxed));
}

DareEvaluate::SlotRec* DareEvaluate::take_chain(int64_t* value) {
    std::unique_lock<std::mutex> lock(slotMutex_, std::defer_lock);
    if (parallel_) {
        lock.lock();
        for (SlotRec* s = pending_.exchange(nullptr, std::memory_order_acquire); s;) {
            SlotRec* next = s->next;
            slots_->push(s);
            s = next;
        }
    }
    return slots_->take(value);
}

bool DareEvaluate::sweep_points(int p, SlotSet* set, int64_t* values, SlotRec* cur, uint64_t pointBits,
                                const int* pointIds) {
    // Only lists that enter one record per entry (point fields' record
    // lists) and no context: then every record with a hit is one slot, the
    // stretches between them hold base values only (below the collecting
    // bound, never emitted), and the lists' entries can be ordered at once
    // instead of through a heap step per entry.
    std::vector<HitList*>& lists = hitHeaps_[size_t(p)];
    if (hasContextList_[size_t(p)] || lists.empty() || lists.size() >= (size_t(1) << 16)) return false;
    // The entries are held at once (8 bytes each, twice while sorted): a
    // recall of millions of records is left to the heap, which holds none.
    int64_t entries = 0;
    for (const HitList* l : lists) {
        if (l->variant != HitList::ENTER_ONLY || l->mask_bit == 0 || (l->mask_bit & ~pointBits) != 0 ||
            l->from == HitList::NONE)
            return false;
        entries += std::max(l->size, 1);
    }
    if (entries > MAX_SORTED_ENTRIES) return false;
    // Every list's records, its own steps giving them (its part's range, its
    // order, its repeats skipped); the lists are left exhausted.
    std::vector<uint32_t> records;
    records.reserve(size_t(entries));
    std::vector<size_t> firstOf(lists.size() + 1, 0);
    uint32_t highest = 0;
    for (size_t i = 0; i < lists.size(); ++i) {
        HitList* l = lists[i];
        firstOf[i] = records.size();
        l->drain(&records);
        // An enter-only list's records ascend: its last is its highest.
        if (records.size() > firstOf[i]) highest = std::max(highest, records.back());
    }
    firstOf[lists.size()] = records.size();
    // Lists at the same record come off the heap in the lists' full order;
    // exhausted, they stand at the same position, so that order is the rest
    // of it, one rank per list.
    std::vector<int> byRank(lists.size());
    for (size_t i = 0; i < lists.size(); ++i) byRank[i] = int(i);
    std::sort(byRank.begin(), byRank.end(),
              [&](int a, int b) { return HitList::heap_before(lists[size_t(a)], lists[size_t(b)]); });
    int rankBits = 0;
    while ((size_t(1) << rankBits) < lists.size()) ++rankBits;
    int recordBits = 0;
    while (recordBits < 32 && (uint64_t(1) << recordBits) <= highest) ++recordBits;
    // The longest list whose records strictly ascend is left out of the
    // sort: its records are in order already, and it is merged into the
    // sorted entries of the others as they are stepped (a common first name
    // at 10M records holds more entries than all other lists together, and
    // every entry sorted costs two counting passes).
    size_t apart = lists.size();  // the list kept apart, or lists.size() for none
    size_t apartRank = 0;
    {
        size_t longest = 0;
        for (size_t i = 0; i < lists.size(); ++i) {
            const size_t n = firstOf[i + 1] - firstOf[i];
            if (n <= longest) continue;
            const uint32_t* a = records.data() + firstOf[i];
            if (std::adjacent_find(a, a + n, [](uint32_t x, uint32_t y) { return x >= y; }) != a + n)
                continue;
            longest = n;
            apart = i;
        }
    }
    // Every entry as (record, rank), written rank by rank: a sort by the
    // record alone that keeps the order of equal records then orders by
    // both.
    const size_t numApart = apart < lists.size() ? firstOf[apart + 1] - firstOf[apart] : 0;
    // Each array ends in a key above every entry's (a record id has 32 bits,
    // a rank at most 16) for the merge below.
    const size_t numSorted = records.size() - numApart;
    std::vector<uint64_t> events(numSorted + 1, UINT64_MAX);
    {
        uint64_t* out = events.data();
        for (size_t r = 0; r < byRank.size(); ++r) {
            const size_t i = size_t(byRank[r]);
            if (i == apart) {
                apartRank = r;
                continue;
            }
            for (size_t k = firstOf[i]; k < firstOf[i + 1]; ++k)
                *out++ = uint64_t(records[k]) << rankBits | r;
        }
    }
    // The kept-apart list's entries, in the same form and order.
    std::vector<uint64_t> apartEvents(numApart + 1, UINT64_MAX);
    for (size_t k = 0; k < numApart; ++k)
        apartEvents[k] = uint64_t(records[firstOf[apart] + k]) << rankBits | apartRank;
    std::vector<uint32_t>().swap(records);
    // By the record alone, digits sized to the entries; few entries by a
    // comparison sort of the whole entries (they are distinct, so that is
    // the same order). Counts fit in 32 bits: at most MAX_SORTED_ENTRIES.
    {
        constexpr size_t FEW = 256;
        std::unique_ptr<uint64_t[]> scratch(numSorted < FEW ? nullptr : new uint64_t[numSorted]);
        ace_radix_sort<0>(events.data(), numSorted, scratch.get(), rankBits, recordBits, FEW);
    }
    // Most records are hit by one list alone: their slot is the base values
    // with that list's field set, the same for every record of the list (a
    // node's value follows from its children's), made once per field and
    // weight. The propagation runs only for records hit by several fields.
    // A logic whose leaves do not come back to the base values when reset
    // (the two-step plus update rounds) takes every record through it.
    const size_t numValues = size_t(evalLogic_.num_values());
    std::vector<int64_t> shapes;                 // per shape: a whole slot, header and values
    std::vector<int> shapeOf(byRank.size());     // per rank
    std::vector<uint64_t> bitOf(byRank.size());  // per rank: the list's field bit, read for every entry
    for (size_t r = 0; r < byRank.size(); ++r) bitOf[r] = lists[size_t(byRank[r])]->mask_bit;
    const size_t slotWords = slotBytes_ / sizeof(int64_t);
    bool shaped = true;
    {
        std::map<std::pair<int, int>, int> known;
        std::vector<int64_t> base(values, values + numValues);
        for (size_t r = 0; r < byRank.size() && shaped; ++r) {
            const HitList* l = lists[size_t(byRank[r])];
            const std::pair<int, int> key(l->weight != 0 ? l->node_id : -1, l->weight);
            auto [it, fresh] = known.try_emplace(key, int(known.size()));
            shapeOf[r] = it->second;
            if (!fresh) continue;
            if (l->weight != 0) evalLogic_.set_value(values, l->node_id, l->weight);
            shapes.insert(shapes.end(), reinterpret_cast<const int64_t*>(cur),
                          reinterpret_cast<const int64_t*>(cur) + slotWords);
            evalLogic_.reset_leaves(values, l->mask_bit, pointIds, 64);
            shaped = std::equal(base.begin(), base.end(), values);
        }
        if (!shaped) std::copy(base.begin(), base.end(), values);
    }
    // The sweep's steps over them: at a record the first list of a field (in
    // the order) sets its value; leaving the record emits its slot and puts
    // the values back.
    uint64_t mask = 0;
    int64_t start = -1;
    int single = -1;  // the rank of a record's only list so far, its leaf not yet set
    // A slot the fields' ceilings leave below the threshold is not filed.
    DropCount drops(&ceilingDrops_);
    std::vector<int64_t> ceilScratch;
    const int64_t threshold = threshold_.load(std::memory_order_relaxed);
    auto below = [&](const int64_t* v) { return dropped_by_ceilings(v, threshold, &ceilScratch, &drops.n); };
    // A record of one list has its shape's values, so whether its slot is
    // filed is the shape's verdict, found once per shape: under the
    // collecting bound, under the fields' ceilings (each such record counted
    // as dropped), or filed at the shape's root value.
    enum : int8_t { SHAPE_UNKNOWN, SHAPE_UNDER_BOUND, SHAPE_UNDER_CEILINGS, SHAPE_FILED };
    const size_t numShapes = slotWords > 0 ? shapes.size() / slotWords : 0;
    std::vector<int8_t> shapeVerdict(numShapes, SHAPE_UNKNOWN);
    std::vector<int64_t> shapeValue(numShapes, 0);
    auto verdict_of = [&](size_t shape) -> int8_t {
        int8_t& verdict = shapeVerdict[shape];
        if (verdict == SHAPE_UNKNOWN) {
            const auto* s = reinterpret_cast<const SlotRec*>(shapes.data() + shape * slotWords);
            const int64_t v = evalLogic_.root_value(s->values());
            shapeValue[shape] = v;
            if (v < bound_ || v <= 0)
                verdict = SHAPE_UNDER_BOUND;
            else if (ceilings_ && below_ceilings(s->values(), threshold, &ceilScratch))
                verdict = SHAPE_UNDER_CEILINGS;
            else
                verdict = SHAPE_FILED;
        }
        return verdict;
    };
    // While the walk's shortcuts run (one part: the fields are the walk's
    // own), the records of one list whose shape is filed and has a leaf to
    // rate are filed in record lists (list slots, see walk_record_list): a
    // list slot holds the shape's consecutive records in its bucket, so
    // that the walk meets them in the order their own slots would have
    // had, and rates them in a loop of their own. At 10M records 97% of the
    // slots the sweep filed were such records dropped at their first
    // rating, most of them a common first name's.
    const bool listed = shaped && prune_ && numParts_ == 1;
    std::vector<int> listOf(listed ? numShapes : 0, -1);  // per shape: its entry in listRatings_, or -1
    if (listed)
        for (size_t shape = 0; shape < numShapes; ++shape) {
            const auto* s = reinterpret_cast<const SlotRec*>(shapes.data() + shape * slotWords);
            const size_t k = next_unrated(s->values(), 0);
            if (k == pruneOrder_.size()) continue;
            const int f = nodeField_[size_t(pruneOrder_[k])];
            if (f < 0 || primaryOnly_.test(f) || !fields_[size_t(f)] || !fields_[size_t(f)]->baseField)
                continue;
            listOf[shape] = int(listRatings_.size());
            listRatings_.push_back({int(k), f, fields_[size_t(f)]->baseField->record_cell_map()});
        }
    if (listed) {
        // A shape whose value another filed shape shares is not listed: the
        // records of both interleave in one bucket and would cut each
        // other's lists to a record or two, each list then costing more
        // than the slots it replaces (10M records: one query's 11,599
        // records in 5,686 lists took 0.9 ms more than their slots).
        std::map<int64_t, int> sharing;
        for (size_t shape = 0; shape < numShapes; ++shape)
            if (verdict_of(shape) == SHAPE_FILED) ++sharing[shapeValue[shape]];
        for (size_t shape = 0; shape < numShapes; ++shape)
            if (listOf[shape] >= 0 && sharing[shapeValue[shape]] > 1) listOf[shape] = -1;
    }
    shapeRecords_.resize(listRatings_.size());
    if (listed) {
        // Room for every entry of the shape's lists (most of them are filed
        // so), made at once rather than grown step by step.
        std::vector<size_t> room(listRatings_.size(), 0);
        for (size_t r = 0; r < byRank.size(); ++r)
            if (const int l = listOf[size_t(shapeOf[r])]; l >= 0)
                room[size_t(l)] += firstOf[size_t(byRank[r]) + 1] - firstOf[size_t(byRank[r])];
        for (size_t l = 0; l < room.size(); ++l) shapeRecords_[l].reserve(room[l]);
    }
    // Per shape: its list slot on top of its bucket, which the next record
    // joins while nothing else has been filed there since.
    std::vector<const SlotRec*> openList(listed ? numShapes : 0, nullptr);
    auto file_listed = [&](size_t shape, SlotRec* s, uint32_t record) {
        std::vector<uint32_t>& all = shapeRecords_[size_t(listOf[shape])];
        all.push_back(record);
        const SlotRec* open = openList[shape];
        if (open) {
            const SlotSet::Block* b = set->top(s->value);
            if (b && b->head == open) {
                recordLists_[open->start - 1].end = all.size();
                return;
            }
        }
        recordLists_.push_back({listOf[shape], all.size() - 1, all.size()});
        s->start = uint32_t(recordLists_.size());
        s->end = 0;
        set->push_copy(s);
        openList[shape] = set->top(s->value)->head;
    };
    auto leave = [&]() __attribute__((always_inline)) {
        if (single >= 0) {
            const size_t shape = size_t(shapeOf[size_t(single)]);
            auto* s = reinterpret_cast<SlotRec*>(shapes.data() + shape * slotWords);
            const int8_t verdict = verdict_of(shape);
            if (verdict == SHAPE_FILED && listed && listOf[shape] >= 0) {
                s->value = shapeValue[shape];
                file_listed(shape, s, uint32_t(start));
            } else if (verdict == SHAPE_FILED) {
                s->start = uint32_t(start);
                s->end = uint32_t(start + 1);
                s->value = shapeValue[shape];
                set->push_copy(s);
            } else if (verdict == SHAPE_UNDER_CEILINGS) {
                ++drops.n;
            }
            single = -1;
            mask = 0;
            return;
        }
        const int64_t v = evalLogic_.root_value(values);
        if (v >= bound_ && v > 0 && !below(values)) {
            cur->start = uint32_t(start);
            cur->end = uint32_t(start + 1);
            cur->value = v;
            set->push_copy(cur);
        }
        evalLogic_.reset_leaves(values, mask, pointIds, 64);
        mask = 0;
    };
    const uint64_t rankMask = (uint64_t(1) << rankBits) - 1;
    // The sorted entries and the kept-apart list's merged by (record, rank):
    // the order the sort of all entries would give (the entries are
    // distinct). The end keys let the merge take the lesser of the two heads
    // without a test of either end: the two interleave at random, and a
    // branch on which comes next would be mispredicted about every other
    // entry.
    const uint64_t* next = events.data();
    const uint64_t* nextApart = apartEvents.data();
    // When the kept-apart list's shape is not filed, a record it alone hits
    // makes no slot: the records it holds before the next sorted entry's
    // record (other than the record open now, which a sorted entry began)
    // are passed over in one step, only counted when the ceilings drop them.
    int8_t apartVerdict = SHAPE_FILED;
    if (shaped && numApart > 0) apartVerdict = verdict_of(size_t(shapeOf[apartRank]));
    const bool skipApart = apartVerdict != SHAPE_FILED;
    for (;;) {
        if (skipApart) {
            const uint64_t limit = *next & ~rankMask;
            const uint64_t* from = nextApart;
            while (*nextApart < limit && int64_t(*nextApart >> rankBits) != start) ++nextApart;
            if (apartVerdict == SHAPE_UNDER_CEILINGS) drops.n += nextApart - from;
        }
        const uint64_t a = *next, b = *nextApart;
        if ((a & b) == UINT64_MAX) break;  // both at their end keys
        // The lesser by a mask, so that no branch is left to mispredict.
        const uint64_t apartFirst = uint64_t(b < a);
        const uint64_t e = a ^ ((a ^ b) & (uint64_t(0) - apartFirst));
        next += 1 - apartFirst;
        nextApart += apartFirst;
        const int64_t r = int64_t(e >> rankBits);
        if (r != start) {
            if (mask) leave();
            start = r;
        }
        const int rank = int(e & rankMask);
        const uint64_t bit = bitOf[size_t(rank)];
        if (mask & bit) continue;
        if (mask == 0 && shaped) {
            single = rank;
            mask = bit;
            continue;
        }
        const HitList* l = lists[size_t(byRank[size_t(rank)])];
        if (single >= 0) {
            // A second field at the record: the first one's leaf set now.
            const HitList* first = lists[size_t(byRank[size_t(single)])];
            if (first->weight != 0) evalLogic_.set_value(values, first->node_id, first->weight);
            single = -1;
        }
        mask |= l->mask_bit;
        if (l->weight != 0) evalLogic_.set_value(values, l->node_id, l->weight);
    }
    if (mask) leave();
    return true;
}

void DareEvaluate::sweep(int p, SlotSet* set) {
    std::vector<int64_t> buffer(slotBytes_ / sizeof(int64_t), 0);
    auto* cur = reinterpret_cast<SlotRec*>(buffer.data());
    int64_t* values = cur->values();
    evalLogic_.base_values(values);
    time_analysis_printf(0, TA_MESSAGE, "First context starts after %i records",
                         int(firstContextPos_[size_t(p)]));
    uint64_t pointBits = 0;
    std::vector<int> pointIds(64, -1);
    for (int i = 0; i < numFields_; ++i)
        if (ordinal_.size() > size_t(i) && ordinal_[size_t(i)] >= 0 && pointFields_.test(i)) {
            pointBits |= uint64_t(1) << (ordinal_[size_t(i)] % 64);
            pointIds[size_t(ordinal_[size_t(i)] % 64)] = fields_[size_t(i)]->logicSlot;
        }
    if (sweep_points(p, set, values, cur, pointBits, pointIds.data())) return;
    // The part's lists stay in hitHeaps_, which deletes them; the sweep
    // orders copies of their pointers with their keys.
    std::vector<SweepEntry> heap;
    heap.reserve(hitHeaps_[size_t(p)].size());
    for (HitList* l : hitHeaps_[size_t(p)]) heap.push_back({sweep_key(l), l});
    std::make_heap(heap.begin(), heap.end(), sweep_after);
    int64_t start = -1;
    int64_t inside = hasContextList_[size_t(p)] ? 0 : 1;
    uint64_t mask = 0;
    int64_t nextStart = firstContextPos_[size_t(p)];
    // A slot the fields' ceilings leave below the threshold is not filed.
    DropCount drops(&ceilingDrops_);
    std::vector<int64_t> ceilScratch;
    const int64_t threshold = threshold_.load(std::memory_order_relaxed);
    auto emit = [&](int64_t s, int64_t e) {
        if (inside <= 0 || s < 0 || e <= s) return;
        const int64_t v = evalLogic_.root_value(values);
        if (v < bound_ || v <= 0 || dropped_by_ceilings(values, threshold, &ceilScratch, &drops.n)) return;
        cur->start = uint32_t(s);
        cur->end = uint32_t(e);
        cur->value = v;
        set->push_copy(cur);
    };
    // The heap is heap[0, size); an exhausted list leaves it for the tail,
    // where it waits to be deleted with the others. It would only sink to
    // the bottom and be passed over by every later step, and the lists
    // still going come off in the same order without it (the order is
    // total).
    size_t size = heap.size();
    while (true) {
        HitList* top = size > 0 ? heap.front().list : nullptr;
        int64_t d = !top || top->from == HitList::NONE ? -1 : int64_t(top->from);
        if (d != start) {
            if (mask & pointBits) {
                emit(start, start + 1);
                ++start;
                evalLogic_.reset_leaves(values, mask & pointBits, pointIds.data(), 64);
                mask &= ~pointBits;
            }
            if (start < d) emit(start, d);
        }
        if (d == -1) break;
        start = d;
        std::pop_heap(heap.begin(), heap.begin() + std::ptrdiff_t(size), sweep_after);
        int f = top->next_at(&mask, &nextStart);
        if (top->mask_bit == 0) {
            inside += f;
        } else if (f != 0) {
            // A point hit is taken whether or not the context has opened
            // yet: the context list of the same record may come after it in
            // the heap order (a shorter hit sorts first), and the record is
            // emitted, or not, when the sweep has left it.
            if (mask & top->mask_bit)
                evalLogic_.set_value(values, top->node_id, f);
            else
                evalLogic_.reset_value(values, top->node_id);
        }
        if (top->from == HitList::NONE) {
            --size;
        } else {
            heap[size - 1].key = sweep_key(top);  // only the top moved
            std::push_heap(heap.begin(), heap.begin() + std::ptrdiff_t(size), sweep_after);
        }
    }
}

int DareEvaluate::collect_intervals(const int64_t* noFilterHit) {
    threshold_.store(int64_t(result_->min_value) * totalWeight_, std::memory_order_relaxed);
    std::vector<int64_t> base(size_t(evalLogic_.num_values()));
    evalLogic_.base_values(base.data());
    int64_t b = evalLogic_.root_value(base.data());
    int64_t a = threshold_.load(std::memory_order_relaxed);
    if (b >= a) a = b + 1;
    int64_t n = evalLogic_.root_value(noFilterHit);
    time_analysis_printf(0, TA_MESSAGE, "Logic_no_filter: %i", int(n));
    if (n >= a) a = n + 1;
    bound_ = a;
    if (ACE_TRACE("EVALUATE_PRINT_BASE_VALUES"))
        for (int i = 0; i < numFields_; ++i)
            if (fields_[size_t(i)] && fields_[size_t(i)]->id >= 0) {
                time_analysis_printf(0, TA_MESSAGE, "Base value for field '%s' is %i",
                                     fields_[size_t(i)]->get_session_field_name(),
                                     int(fields_[size_t(i)]->minValue));
                if (fields_[size_t(i)]->get_ceiling() >= 0)
                    time_analysis_printf(0, TA_MESSAGE, "Ceiling for field '%s' is %i (quality %i)",
                                         fields_[size_t(i)]->get_session_field_name(),
                                         int(fields_[size_t(i)]->get_ceiling()),
                                         fields_[size_t(i)]->ceilingQuality);
            }
    time_analysis_printf(0, TA_MESSAGE, "Prepare interval heap");
    Section section("COLLECT_INTERVALS");
    time_analysis_printf(0, TA_MESSAGE, "Intersection");
    slotBytes_ = sizeof(SlotRec) + size_t(evalLogic_.num_values()) * sizeof(int64_t);
    listRatings_.clear();
    shapeRecords_.clear();
    recordLists_.clear();
    listedRecords_.store(0, std::memory_order_relaxed);
    const int64_t low = threshold_.load(std::memory_order_relaxed);
    const int64_t high = 255 * std::max<int64_t>(totalWeight_, 0);
    sets_.clear();
    for (int p = 0; p < numParts_; ++p) sets_.push_back(std::make_unique<SlotSet>(low, high, slotBytes_));
    std::atomic<bool> failed{false};
    if (numParts_ > 1) {
        AceThreadGroup threads;
        for (int p = 0; p < numParts_; ++p) {
            if (firstContextPos_[size_t(p)] < 0 || hitHeaps_[size_t(p)].empty()) continue;
            threads.start([this, p, &failed]() {
                AceWorkerScope registered;
                try {
                    sweep(p, sets_[size_t(p)].get());
                } catch (const std::exception&) {
                    failed = true;  // out of memory: the collection fails
                }
            });
        }
        threads.join();  // a field rated on one thread only is served meanwhile
    } else if (firstContextPos_[0] >= 0) {
        sweep(0, sets_[0].get());
    }
    for (auto& heap : hitHeaps_) {
        for (HitList* l : heap) delete l;
        heap.clear();
    }
    if (numParts_ > 1) ace_alloc_reclaim();
    if (failed) return -1;
    // Part 0's set takes the slots of the others, value by value.
    slots_ = sets_[0].get();
    for (int p = 1; p < numParts_; ++p) slots_->take_all(sets_[size_t(p)].get());
    if (use_time_analysis(0) && slots_->count > 0) {
        time_analysis_printf(0, TA_MESSAGE, "IntersectedHeap");
        std::vector<int64_t> values = slots_->heap;
        std::sort(values.begin(), values.end(), std::greater<int64_t>());
        for (int64_t v : values)
            time_analysis_printf(0, TA_MESSAGE, "For value %i slot count %i", int(v),
                                 int(slots_->bucket_count(v)));
    }
    return 0;
}

int64_t DareEvaluate::field_value(Part* part, int f, uint32_t r, bool* bounded, int cellCount,
                                  const uint32_t* cell) {
    return field_value_of(part->fields[size_t(f)], f, r, bounded, cellCount, cell);
}

int64_t DareEvaluate::field_value_of(DareField* field, int f, uint32_t r, bool* bounded, int cellCount,
                                     const uint32_t* cell) {
    int64_t c = defaultValues_[size_t(f)];
    if (!primaryOnly_.test(f)) {
        c = cellCount >= 0 ? field->eval_record_infos(cell, cellCount, cached_.test(f), bounded)
                           : field->eval_record(r, cached_.test(f), bounded);
    } else if (field->get_def_value_quality() > 0 && field->baseField &&
               field->baseField->is_empty_value(r)) {
        c = int64_t(field->get_def_value_quality()) * field->weight;
    }
    if (c <= 0 && filterMask_.test(field->get_session_field_index())) c = DareField::VETO;
    return c;
}

bool DareEvaluate::may_prune() const {
    // The collector adds nothing to the result before the end, so the
    // result's minimum stays as it is and finish_interval never stops the
    // search; a slot's root value bounds its records' values only while
    // every unknown leaf's base value is at least what the field can give
    // a record it did not recall: not for fields rated from the result's
    // minimum (no recall), late leaves or a pessimism that lowers the base.
    if (!hasCollector_ || result_->min_value >= 255 || totalWeight_ <= 0 || !emptyQuery_.empty())
        return false;
    if (ACE_TRACE("EVALUATE_ALLOW_COLLECTOR_BREAKS") || ACE_TRACE("EVALUATE_DISABLE_PRUNING")) return false;
    for (int i = 0; i < numFields_; ++i) {
        DareField* f = fields_[size_t(i)];
        if (!f || excluded_.test(i) || !weighted_.test(i)) continue;
        if (floorFields_.test(i)) return false;
        if (DareField::get_field_pessimism(f->id) > 0) return false;
    }
    // Every early leaf is a field's (evaluate_record stops at one that is
    // not), at most 64 of them.
    int leaves = 0;
    for (int id : evalLogic_.early_leaves()) {
        if (id < 0) break;
        if (++leaves > 64 || id >= int(nodeField_.size()) || nodeField_[size_t(id)] < 0) return false;
    }
    return true;
}

void DareEvaluate::note_above_base() {
    aboveBase_.fetch_add(1, std::memory_order_relaxed);
}

void DareEvaluate::raise_threshold(int64_t t) {
    int64_t cur = threshold_.load(std::memory_order_relaxed);
    while (t > cur && !threshold_.compare_exchange_weak(cur, t, std::memory_order_relaxed)) {
    }
}

void DareEvaluate::note_collected(int q) {
    if (q < 0 || q > 255 || collected_[q]) return;
    collected_[q] = true;
    // create_qual_cands adds the collector's qualities best first, one
    // candidate each: the best sets the minimum to best - max_dist, and a
    // quality below the num_cands_wanted best ones is dropped. Both only
    // rise as more is collected.
    int best = 255;
    while (best > 0 && !collected_[best]) --best;
    int cut = result_->min_value;
    if (result_->max_dist >= 0 && best - result_->max_dist > cut) cut = best - result_->max_dist;
    int n = 0;
    for (int v = best; v >= cut && v >= 0; --v)
        if (collected_[v] && ++n >= result_->num_cands_wanted) {
            cut = v;
            break;
        }
    raise_threshold(int64_t(cut) * totalWeight_);
}

void DareEvaluate::evaluate_record(SlotRec* slot, Part* part, int leaf) {
    if (prune_) {
        evaluate_record_pruned(slot, part);
        return;
    }
    const uint32_t r = slot->start;
    int64_t* values = slot->values();
    while (leaf >= 0 && !part->stop) {
        int f = nodeField_[size_t(leaf)];
        if (f < 0) break;
        int64_t c = field_value(part, f, r);
        evalLogic_.set_value(values, leaf, c);
        int pos = evalLogic_.position(leaf);
        int64_t baseValue = pos >= 0 ? evalLogic_.node_at(pos).baseValue : 0;
        if (c < baseValue / 2) {
            // Far below what was expected: the slot waits behind the better ones.
            put_back(part, slot);
            return;
        }
        leaf = evalLogic_.first_unknown_early(values);
    }
    if (!emptyQuery_.empty()) {
        evalLogic_.reset_late_leaves(values);
        for (int id : evalLogic_.late_leaves()) {
            if (id < 0) break;
            int f = nodeField_[size_t(id)];
            if (f < 0) continue;
            int64_t c = part->fields[size_t(f)]->eval_record(r, false);
            if (c <= 0 && filterMask_.test(part->fields[size_t(f)]->get_session_field_index()))
                c = DareField::VETO;
            evalLogic_.set_value(values, id, c);
        }
    }
    finish_interval(slot, part);
    free_slot(part, slot);
}

void DareEvaluate::evaluate_record_pruned(SlotRec* slot, Part* part) {
    const uint32_t r = slot->start;
    int64_t* values = slot->values();
    // Below the threshold with the unknown leaves at their base values, or
    // at their ceilings (an upper bound of what a field gives a record its
    // recall left out; the root never falls as such a leaf rises). At the
    // first test, a slot the read-ahead found within reach of the ceilings
    // at the same threshold is not tested against them again (its values
    // are unchanged since).
    auto out_of_reach = [&](bool first) {
        const int64_t t = threshold_.load(std::memory_order_relaxed);
        return root(slot) < t || (ceilings_ && !(first && part->take_reached(slot, t)) &&
                                  dropped_by_ceilings(values, t, &part->ceilingValues, &part->ceilingDrops));
    };
    if (out_of_reach(true)) {
        free_slot(part, slot);
        return;
    }
    // The leaves in pruneOrder_ one after the other, each rated at once
    // (from the quality cache when it knows the value, else by a
    // reevaluation), and the slot dropped as soon as its bound falls below
    // the threshold. Most records fall below it at their first unknown
    // field, so the fields after it are never read: looking up every field's
    // cached value first cost a read of each field's access file per record
    // (mostly cache misses) to spare a reevaluation in few records. A leaf
    // that differs from its base value is set (the recalled ones hold their
    // recall's value) and is not rated again.
    // A field of pruneBound_ gives, for a value it has not rated, the
    // query's upper bound (kept in its quality cache, so that later records
    // of the value need no comparison either): a record that stays below the
    // threshold even at the bound is dropped, and only one that may still
    // reach it gets the comparison. The root never falls as the leaf rises,
    // so the records dropped are those the exact value would have dropped.
    bool firstRating = true;
    for (size_t k = next_unrated(values, 0); k < pruneOrder_.size() && !part->stop;
         k = next_unrated(values, k + 1)) {
        const int id = pruneOrder_[k];
        const int f = nodeField_[size_t(id)];
        bool bounded = false;
        // Only the first field rated was read ahead.
        const uint32_t* cell = nullptr;
        const int cellCount = firstRating ? part->find_cell(r, f, &cell) : -1;
        firstRating = false;
        int64_t c = field_value(part, f, r, pruneBound_[k] ? &bounded : nullptr, cellCount, cell);
        evalLogic_.set_value(values, id, c);
        if (out_of_reach(false)) {
            free_slot(part, slot);
            return;
        }
        if (bounded) {
            c = field_value(part, f, r, nullptr, cellCount, cell);
            evalLogic_.set_value(values, id, c);
            if (out_of_reach(false)) {
                free_slot(part, slot);
                return;
            }
        }
        if (c > pruneBase_[k]) [[unlikely]]
            note_above_base();
        if (c < pruneBase_[k] / 2) {
            // Far below what was expected: the slot waits behind the better ones.
            put_back(part, slot);
            return;
        }
    }
    finish_interval(slot, part);
    free_slot(part, slot);
}

bool DareEvaluate::below_ceilings(const int64_t* values, int64_t threshold,
                                  std::vector<int64_t>* scratch) const {
    // A leaf holds its base value only while unknown: set_value moves a
    // rating equal to it one up.
    if (plusFirst_ >= 0) return plus_below_ceilings(values, threshold);
    if (ceilingSums_) {
        int64_t r = evalLogic_.root_value(values);
        bool lowered = false;
        for (const Ceiling& c : ceils_)
            if (values[c.pos] == c.base) {
                r -= c.base - c.value;
                lowered = true;
            }
        return lowered && r < threshold;
    }
    bool lowered = false;
    for (const Ceiling& c : ceils_) {
        if (values[c.pos] != c.base) continue;
        if (!lowered) scratch->assign(values, values + evalLogic_.num_values());
        lowered = true;
        if (childrenAfter_)
            (*scratch)[size_t(c.pos)] = c.value;
        else
            evalLogic_.set_value(scratch->data(), c.id, c.value);
    }
    if (!lowered) return false;
    if (childrenAfter_)
        for (int p = evalLogic_.num_nodes() - 1; p >= 0; --p)
            if (evalLogic_.node_at(p).kind != DARE_LOGIC_FIELD)
                (*scratch)[size_t(p)] = evalLogic_.node_value(p, scratch->data());
    return evalLogic_.root_value(scratch->data()) < threshold;
}

bool DareEvaluate::plus_below_ceilings(const int64_t* values, int64_t threshold) const {
    // The leaves as below_ceilings sets them (an unknown leaf at its
    // ceiling), the root made from them by the logic's rule.
    int64_t leaves[MAX_FIELDS];
    const int n = int(plusBase_.size());
    const int64_t* at = values + plusFirst_;
    bool lowered = false;
    for (int k = 0; k < n; ++k) {
        const bool unknown = at[k] == plusBase_[size_t(k)];
        leaves[k] = unknown ? plusCeil_[size_t(k)] : at[k];
        lowered |= unknown && plusCeil_[size_t(k)] != plusBase_[size_t(k)];
    }
    return lowered && evalLogic_.flat_plus_root(leaves) < threshold;
}

bool DareEvaluate::dropped_by_ceilings(const int64_t* values, int64_t threshold, std::vector<int64_t>* scratch,
                                       int64_t* drops) const {
    if (!ceilings_ || !below_ceilings(values, threshold, scratch)) return false;
    ++*drops;
    return true;
}

void DareEvaluate::prepare_ceilings() {
    ceils_.clear();
    ceilings_ = false;
    plusFirst_ = -1;
    plusBase_.clear();
    plusCeil_.clear();
    if (!may_prune() || ACE_TRACE("EVALUATE_DISABLE_FIELD_CEILING")) return;
    // Finding a ceiling costs about a recall of the field: only when the
    // recalled lists are long (a ceiling known already is taken). The ceilings are
    // taken where the root rises with the leaf (so that a leaf put at an
    // upper bound of its value bounds the root) and the field is rated by
    // its recall's query (not primary only, no filter).
    const int minInfos = ACE_TRACE("EVALUATE_CEILING_MIN_INFOS");
    const bool find = totalInfos_ >= (minInfos > 0 ? int64_t(minInfos) : MIN_CEILING_INFOS);
    for (int id : evalLogic_.early_leaves()) {
        if (id < 0) break;
        const int f = nodeField_[size_t(id)];
        DareField* field = fields_[size_t(f)];
        if (primaryOnly_.test(f) || filterMask_.test(field->get_session_field_index()) ||
            !evalLogic_.root_rises_with(id))
            continue;
        if (find) field->update_ceiling();
        const int pos = evalLogic_.position(id);
        const int64_t base = evalLogic_.node_at(pos).baseValue;
        const int64_t c = field->get_ceiling();
        if (c < 0 || c >= base) continue;
        ceils_.push_back({pos, id, base, c});
    }
    ceilings_ = !ceils_.empty();
    ceilingSums_ = true;
    for (const Ceiling& c : ceils_)
        for (int p = evalLogic_.node_at(c.pos).parent; p >= 0; p = evalLogic_.node_at(p).parent)
            if (evalLogic_.node_at(p).kind != DARE_LOGIC_AND) ceilingSums_ = false;
    if (const int first = evalLogic_.flat_plus_first();
        ceilings_ && first >= 0 && evalLogic_.flat_plus_leaves() <= MAX_FIELDS) {
        plusFirst_ = first;
        for (int k = 0; k < evalLogic_.flat_plus_leaves(); ++k) {
            plusBase_.push_back(evalLogic_.node_at(first + k).baseValue);
            plusCeil_.push_back(plusBase_.back());
        }
        for (const Ceiling& c : ceils_)
            if (c.pos >= first && c.pos - first < int(plusCeil_.size()))
                plusCeil_[size_t(c.pos - first)] = c.value;
    }
    childrenAfter_ = true;
    for (int p = 0; p < evalLogic_.num_nodes(); ++p) {
        const DareLogicEval::Node& n = evalLogic_.node_at(p);
        if (n.kind != DARE_LOGIC_FIELD &&
            (n.firstChild <= p || n.firstChild + n.numChildren > evalLogic_.num_nodes()))
            childrenAfter_ = false;
    }
}

void DareEvaluate::split_interval(SlotRec* slot, Part* part, int leaf) {
    {
        std::unique_lock<std::mutex> lock(g_resultMutex, std::defer_lock);
        if (parallel_) lock.lock();
        int64_t t = int64_t(result_->min_value) * totalWeight_;
        int64_t cur = threshold_.load(std::memory_order_relaxed);
        while (t > cur && !threshold_.compare_exchange_weak(cur, t, std::memory_order_relaxed)) {
        }
    }
    int f = nodeField_[size_t(leaf)];
    if (f < 0) {
        free_slot(part, slot);
        return;
    }
    DareField* field = part->fields[size_t(f)];
    if (field->id < 0) {
        evalLogic_.set_value(slot->values(), leaf, 0);
        put_back(part, slot);
        return;
    }
    const uint32_t start = slot->start, end = slot->end;
    if (pointFields_.test(f)) {
        for (uint32_t r = start; r < end && !part->stop; ++r) {
            SlotRec* s = new_slot(part);
            std::memcpy(static_cast<void*>(s), slot, slotBytes_);
            s->start = r;
            s->end = r + 1;
            evalLogic_.set_value(s->values(), leaf, field_value(part, f, r));
            evaluate_record(s, part, evalLogic_.first_unknown_early(s->values()));
        }
        free_slot(part, slot);
        return;
    }
    for (uint32_t r = start; r < end;) {
        uint32_t from = r, to = r + 1;
        field->get_record_string(r, field->get_alias_display(), &from, &to);
        uint32_t e = std::min(end, std::max(to, r + 1));
        SlotRec* s = new_slot(part);
        std::memcpy(static_cast<void*>(s), slot, slotBytes_);
        s->start = r;
        s->end = e;
        evalLogic_.set_value(s->values(), leaf, field_value(part, f, r));
        put_back(part, s);
        r = e;
    }
    free_slot(part, slot);
}

void DareEvaluate::finish_interval(const SlotRec* slot, Part* part) {
    int64_t q64 = totalWeight_ > 0 ? root(slot) / totalWeight_ : 0;
    int q = int(std::clamp<int64_t>(q64, -1, 255));
    const uint32_t start = slot->start, end = slot->end;
    // While parts run at once the result is read and changed under the
    // process-wide mutex only.
    std::unique_lock<std::mutex> lock(g_resultMutex, std::defer_lock);
    if (parallel_) lock.lock();
    if (q >= result_->min_value) {
        bool firstOnly = false;
        if (!hasAbstraction_ && !keyFields_.empty()) {
            int64_t blockEnd = -1;
            firstOnly = true;
            for (int i = 0; i < numFields_ && firstOnly; ++i) {
                if (!keyFields_.test(i)) continue;
                uint32_t from = start, to = start + 1;
                part->fields[size_t(i)]->get_record_string(
                    start, part->fields[size_t(i)]->get_alias_display(), &from, &to);
                if (blockEnd >= 0 && blockEnd != int64_t(to)) firstOnly = false;
                blockEnd = to;
            }
        }
        if (prune_) note_collected(q);
        for (uint32_t r = start; r < end && !part->stop; ++r) {
            if (hasCollector_) {
                if (q >= 0) collector_[q].push_back(r);
            } else {
                add_record(part, r, q);
            }
            if (firstOnly) break;
        }
    } else if (result_->min_value >= 255) {
        time_analysis_printf(0, TA_MESSAGE, "Breaking evaluation (minimum value in finish_interval)");
        part->stop = true;
    }
    if (ACE_TRACE("EVALUATE_ALLOW_COLLECTOR_BREAKS") && hasCollector_ && q == 255 &&
        int64_t(collector_[255].size()) > result_->biggest_group) {
        time_analysis_printf(0, TA_MESSAGE, "Breaking evaluation (collector has enough)");
        part->stop = true;
    }
}

void DareEvaluate::add_record(Part* part, uint32_t r, int q) {
    if (result_->accept_quality(q)) {
        std::string s;
        for (int i = 0; i < numFields_; ++i) {
            if (i > 0) s += separator_;
            DareField* f = part->fields[size_t(i)];
            if (createStrings_ && f && keyFields_.test(i)) {
                const char* t = f->get_record_string(r, f->get_alias_display(), nullptr, nullptr);
                if (t) s += t;
            }
        }
        bool add = true;
        if (hasDedup_) {
            auto it = dedupKeys_.find(s.empty() ? "-BLANK-" : s);
            if (it != dedupKeys_.end() && it->second >= q) add = it->second == q;
            if (it == dedupKeys_.end() || it->second < q) dedupKeys_[s.empty() ? "-BLANK-" : s] = q;
        }
        if (add) {
            char* text = result_->arena.strdup(s.c_str());
            unsigned id = r;
            result_->add(q, TeraCand::create(text, 1, &id));
        }
    }
    if (result_->min_value >= 256) {
        time_analysis_printf(0, TA_MESSAGE, "Breaking evaluation (minimum value in add_record)");
        part->stop = true;
    }
}

void DareEvaluate::fetch_ahead(Part* part) const {
    // A record slot's first rated field is the first leaf of pruneOrder_
    // still at its base value, as in evaluate_record_pruned; without the
    // shortcuts every field is read. The cells of this batch are loaded,
    // those of the next batch only asked for: they come in while this
    // batch is rated, and the next call's loads of them then hit. The
    // cells to read are gathered first, so that the loads follow one
    // another closely enough for their misses to overlap.
    const DastBaseFieldRecall* fields[2 * FETCH_BATCH];
    uint32_t records[2 * FETCH_BATCH];
    const AceIdMap* maps[2 * FETCH_BATCH];  // the record's cell is its infos
    int fieldIndex[2 * FETCH_BATCH];
    int n = 0, loaded = -1;  // loaded: the gathered cells of this batch
    const SlotRec* s = part->chain;
    const int64_t threshold = threshold_.load(std::memory_order_relaxed);
    part->numReached = 0;
    part->reachedAt = threshold;
    for (int k = 0; k < 2 * FETCH_BATCH && s; ++k, s = s->next) {
        if (k == FETCH_BATCH) loaded = n;
        if (s->end - s->start != 1) continue;
        if (!prune_) {
            if (k >= FETCH_BATCH) continue;  // every field's cell: too many to ask for ahead
            for (int f = 0; f < numFields_; ++f)
                if (!primaryOnly_.test(f) && part->fields[size_t(f)]->baseField)
                    part->fields[size_t(f)]->baseField->prefetch_record(s->start);
            continue;
        }
        const size_t first = next_unrated(s->values(), 0);
        if (first == pruneOrder_.size()) continue;
        // A record the fields' ceilings drop is not read (tested once it is
        // to be loaded, not when only asked for).
        if (ceilings_ && k < FETCH_BATCH) {
            if (below_ceilings(s->values(), threshold, &part->ceilingValues)) continue;
            part->reached[part->numReached++] = s;
        }
        const int f = nodeField_[size_t(pruneOrder_[first])];
        if (primaryOnly_.test(f) || !part->fields[size_t(f)]->baseField) continue;
        const AceIdMap* map = part->cellMaps[size_t(f)];
        maps[n] = map && s->start < map->numKeys ? map : nullptr;
        fieldIndex[n] = f;
        fields[n] = part->fields[size_t(f)]->baseField;
        records[n++] = s->start;
    }
    if (loaded < 0) loaded = n;
    // The slots the next call walks first after these: the sweep's slots of
    // a chain lie in runs, newest first, so the ones after s mostly lie just
    // below it. Asked for now, their headers do not stall the next walk one
    // after the other (each next pointer is known only once its slot is in).
    if (s) {
        // Addresses only (a prefetch never faults): the run may end sooner.
        const uintptr_t end = reinterpret_cast<uintptr_t>(s) + slotBytes_;
        const uintptr_t span = uintptr_t(FETCH_BATCH) * slotBytes_;
        for (uintptr_t b = 1; b <= span + 64; b += 64)
            __builtin_prefetch(reinterpret_cast<const void*>(end - b));
    }
    // The records' own cells first, in a loop of little else so that their
    // misses overlap, then the rest of their lookups (the shared lists'
    // smaller arrays). Where the cell is the record's whole infos, they are
    // kept for its rating.
    unsigned firstCells[FETCH_BATCH];
    for (int i = 0; i < loaded; ++i) {
        if (maps[i])
            firstCells[i] = maps[i]->first_cell(records[i]);
        else
            fields[i]->prefetch_record(records[i]);
    }
    AceIdValues cells[FETCH_BATCH];
    for (int i = 0; i < loaded; ++i)
        if (maps[i]) cells[i] = maps[i]->values_from(records[i], firstCells[i]);
    // The cells have come in: the strings of their values, which a rating
    // that reevaluates the value reads next.
    for (int i = 0; i < loaded; ++i) {
        if (!maps[i]) {
            fields[i]->hint_record_string(records[i]);
            continue;
        }
        if (cells[i].count > 0) fields[i]->hint_info_string(cells[i].values[0]);
        part->add_cell(records[i], fieldIndex[i], int(cells[i].count), cells[i].values);
    }
    // The next batch's cells, asked for.
    for (int i = loaded; i < n; ++i) {
        if (maps[i])
            maps[i]->prefetch(records[i]);
        else
            fields[i]->hint_record(records[i]);
    }
}

bool DareEvaluate::is_list_slot(const SlotRec* slot) const {
    return slot->end == 0 && slot->start > 0 && slot->start <= recordLists_.size();
}

void DareEvaluate::walk_record_list(SlotRec* slot, Part* part) {
    const RecordList& list = recordLists_[slot->start - 1];
    const ListRating& rating = listRatings_[size_t(list.rating)];
    const int id = pruneOrder_[size_t(rating.k)];
    DareField* field = part->fields[size_t(rating.f)];
    const AceIdMap* map = rating.map;
    const uint32_t* records = shapeRecords_[size_t(list.rating)].data() + list.begin;
    const int64_t* shape = slot->values();
    const size_t numValues = size_t(evalLogic_.num_values());
    std::vector<int64_t>& rated = part->ratedValues;
    rated.resize(numValues);
    // The record cells asked for AHEAD records ahead, so that their misses
    // overlap; HINT records ahead, once a cell has come in, the value's
    // token counts, which its bound reads. Near its end a list asks for the
    // first records of the list after it in the chain (lists are often
    // short: other slots of the same value cut them), which then starts
    // without a wait.
    constexpr ptrdiff_t AHEAD = 16, HINT = 8;
    const ptrdiff_t n = ptrdiff_t(list.end - list.begin);
    struct Ahead {
        const uint32_t* records = nullptr;
        ptrdiff_t n = 0;
        const AceIdMap* map = nullptr;
        const DastBaseFieldRecall* base = nullptr;
    };
    const Ahead here{records, n, map, field->baseField};
    Ahead after;
    if (const SlotRec* next = part->chain; next && is_list_slot(next)) {
        const RecordList& l = recordLists_[next->start - 1];
        const ListRating& lr = listRatings_[size_t(l.rating)];
        after = {shapeRecords_[size_t(l.rating)].data() + l.begin, ptrdiff_t(l.end - l.begin), lr.map,
                 part->fields[size_t(lr.f)]->baseField};
    }
    // Step j of the walk over this list and then the next: its list and
    // record (false past both).
    auto step = [&](ptrdiff_t j, const Ahead** in, uint32_t* record) {
        const Ahead& a = j < n ? here : after;
        if (j >= n) j -= n;
        if (j >= a.n || !a.map) return false;
        *in = &a;
        *record = a.records[a.n - 1 - j];
        return true;
    };
    auto ask = [&](ptrdiff_t j) {
        const Ahead* a;
        uint32_t r;
        if (step(j, &a, &r)) a->map->prefetch(r);
    };
    auto hint = [&](ptrdiff_t j) {
        const Ahead* a;
        uint32_t r;
        if (!step(j, &a, &r) || r >= a->map->numKeys) return;
        const AceIdValues v = a->map->get_values(r);
        if (v.count > 0) a->base->hint_info_counts(v.values[0]);
    };
    if (part->warmedList != slot) {
        for (ptrdiff_t j = 0; j < AHEAD; ++j) ask(j);
        for (ptrdiff_t j = 0; j < HINT; ++j) hint(j);
    }
    if (n >= AHEAD && after.n > 0) part->warmedList = part->chain;
    // Whether the record rated c at the leaf stays within reach of t (0),
    // falls below it (1) or under the ceilings (2).
    auto verdict = [&](int64_t c, int64_t t) {
        std::copy(shape, shape + numValues, rated.begin());
        evalLogic_.set_value(rated.data(), id, c);
        if (evalLogic_.root_value(rated.data()) < t) return 1;
        return ceilings_ && below_ceilings(rated.data(), t, &part->ceilingValues) ? 2 : 0;
    };
    // Where the root rises with the leaf, the verdict goes from 1 to 2 to 0
    // as c rises: where it changes over the contributions the field gives
    // (its rescaled quality x its weight, 0 to 255 x weight) is found by two
    // searches once per threshold for the shape, instead of the logic for
    // every record.
    const bool rises = evalLogic_.root_rises_with(id) && field->weight >= 0;
    const int64_t most = 255 * int64_t(field->weight);
    ListRating& cuts = listRatings_[size_t(list.rating)];
    auto least_from = [&](int64_t lo, int64_t t, bool reached) {
        // The least c from lo on whose verdict is not 1 (reached) or is 0;
        // most + 1 for none.
        int64_t hi = most + 1;
        while (lo < hi) {
            const int64_t mid = lo + (hi - lo) / 2;
            const int v = verdict(mid, t);
            if (reached ? v != 1 : v == 0)
                hi = mid;
            else
                lo = mid + 1;
        }
        return lo;
    };
    auto cut_verdict = [&](int64_t c, int64_t t) {
        if (cuts.cutAt != t) {
            cuts.cutAt = t;
            cuts.reachFrom = least_from(0, t, true);
            cuts.keepFrom = least_from(cuts.reachFrom, t, false);
        }
        return c < cuts.reachFrom ? 1 : c < cuts.keepFrom ? 2 : 0;
    };
    int64_t tested = -1;  // the threshold the shape was last tested at
    int64_t taken = 0;
    for (ptrdiff_t i = n - 1; i >= 0 && !part->stop; --i) {
        const int64_t t = threshold_.load(std::memory_order_relaxed);
        if (t != tested) {
            // The shape itself out of reach (as the walk's first test of
            // each record's slot would find): the rest are dropped.
            tested = t;
            if (slot->value < t) break;
            if (ceilings_ && below_ceilings(shape, t, &part->ceilingValues)) {
                part->ceilingDrops += i + 1;
                taken += i + 1;
                break;
            }
        }
        ask(n - 1 - i + AHEAD);
        hint(n - 1 - i + HINT);
        const uint32_t r = records[size_t(i)];
        ++taken;
        if (r == 0) continue;  // record 0 is no record
        int count = -1;
        const uint32_t* cell = nullptr;
        if (map && r < map->numKeys) {
            const AceIdValues v = map->get_values(r);
            count = int(v.count);
            cell = v.values;
        }
        // The walk's first rating of the record, from its cell, at the
        // value's bound where it takes one: the record is dropped where the
        // walk would drop it at that rating.
        bool bounded = false;
        const int64_t c = field_value_of(field, rating.f, r,
                                         pruneBound_[size_t(rating.k)] ? &bounded : nullptr, count, cell);
        const int v = rises && c >= 0 && c <= most ? cut_verdict(c, t) : verdict(c, t);
        if (v == 2) ++part->ceilingDrops;
        if (v != 0) continue;
        // Within reach: rated by the walk as a slot of its own (the rating
        // above comes from the quality cache there).
        SlotRec* s = new_slot(part);
        std::memcpy(static_cast<void*>(s), slot, slotBytes_);
        s->next = nullptr;
        s->start = r;
        s->end = r + 1;
        part->numReached = 0;
        evaluate_record(s, part, evalLogic_.first_unknown_early(s->values()));
    }
    free_slot(part, slot);
    listedRecords_.fetch_add(taken, std::memory_order_relaxed);
    if (parallel_)
        slotsTaken_.fetch_add(taken, std::memory_order_relaxed);
    else
        slotsTaken_.store(slotsTaken_.load(std::memory_order_relaxed) + taken, std::memory_order_relaxed);
}

size_t DareEvaluate::next_unrated(const int64_t* values, size_t from) const {
    const size_t n = pruneOrder_.size();
    for (size_t k = from; k < n; ++k)
        if (values[prunePos_[k]] == pruneBase_[k]) return k;
    return n;
}

int DareEvaluate::evaluate_intervals(double runLimit, Part* part) {
    Section section("EVALUATE_INTERVALS");
    int64_t pdiv = totalWeight_;
    for (int i = 0; i < numFields_; ++i)
        if (weighted_.test(i) && !excluded_.test(i) && !primaryOnly_.test(i)) pdiv = 0;
    bool infinite = ACE_TRACE("INFINITE_REFINEMENT") != 0;
    int64_t iterations = 0;
    int batchLeft = 0;
    part->clear_cells();  // a part's fields may be others' in a new walk
    part->cellMaps.assign(size_t(numFields_), nullptr);
    for (int f = 0; f < numFields_; ++f)
        if (!primaryOnly_.test(f) && part->fields[size_t(f)] && part->fields[size_t(f)]->baseField)
            part->cellMaps[size_t(f)] = part->fields[size_t(f)]->baseField->record_cell_map();
    while (!part->stop) {
        if (!part->chain) {
            int64_t value = 0;
            part->chain = take_chain(&value);
            batchLeft = 0;  // the new chain's first records are read ahead at once
            if (part->chain && prune_ && value < threshold_.load(std::memory_order_relaxed)) {
                // The highest value left is below the threshold, which only
                // rises: no slot left can reach it, and they are not walked
                // one by one (their records stay in the arenas until the
                // evaluation releases its slots).
                part->chain = nullptr;
                time_analysis_printf(0, TA_MESSAGE,
                                     "Breaking evaluation (every slot left below the threshold)");
                break;
            }
            if (part->chain && pdiv != 0) {
                std::unique_lock<std::mutex> lock(g_resultMutex, std::defer_lock);
                if (parallel_) lock.lock();
                TeraCandGroup* worst = result_->worst_group();
                if (worst && result_->num_cands() > result_->num_cands_wanted &&
                    value / pdiv < worst->quality) {
                    time_analysis_printf(0, TA_MESSAGE,
                                         "Breaking evaluation (enough candiates on primary only fields)");
                    break;
                }
            }
        }
        SlotRec* slot = part->chain;
        if (!slot) break;
        part->chain = slot->next;
        if (prune_ && slot->value < threshold_.load(std::memory_order_relaxed)) {
            // Filed before the threshold rose: none of its records can reach
            // it, nor can those of the rest of its chain (filed under the
            // same value).
            part->chain = nullptr;
            free_slot(part, slot);
            continue;
        }
        if (is_list_slot(slot)) {
            walk_record_list(slot, part);
            continue;
        }
        if (--batchLeft <= 0) {
            batchLeft = FETCH_BATCH;
            fetch_ahead(part);
        }
        // One part counts without a locked add: nobody else writes the count.
        const int64_t taken = parallel_ ? slotsTaken_.fetch_add(1, std::memory_order_relaxed) + 1
                                        : slotsTaken_.load(std::memory_order_relaxed) + 1;
        if (!parallel_) slotsTaken_.store(taken, std::memory_order_relaxed);
        ++iterations;
        if (taken % 1000 == 0 && !infinite) {
            double elapsed =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
            if (elapsed > runLimit) {
                AceReporter::printf(AceReporter::follow_default(),
                                    "Breaking evaluation of query. Time limit has been reached.");
                time_analysis_printf(0, TA_MESSAGE, "Breaking evaluation (time limit reached)");
                break;
            }
        }
        // Record 0 is no record.
        if (slot->end <= slot->start || (slot->start == 0 && slot->end == 1)) {
            free_slot(part, slot);
            continue;
        }
        if (slot->start == 0) slot->start = 1;
        int64_t* values = slot->values();
        int leaf = evalLogic_.first_unknown_early(values);
        if (leaf < 0) {
            if (!emptyQuery_.empty()) {
                leaf = evalLogic_.first_unknown_late(values);
                if (leaf == -1 && evalLogic_.reset_late_leaves(values) > 0)
                    leaf = evalLogic_.first_unknown_late(values);
            }
            if (leaf < 0) {
                finish_interval(slot, part);
                free_slot(part, slot);
                continue;
            }
        }
        if (slot->end - slot->start == 1)
            evaluate_record(slot, part, leaf);
        else
            split_interval(slot, part, leaf);
    }
    time_analysis_printf(0, TA_MESSAGE, "Number of iterations: %i", int(iterations));
    ceilingDrops_.fetch_add(part->ceilingDrops, std::memory_order_relaxed);
    return 0;
}

void DareEvaluate::create_qual_cands() {
    Section section("CREATE_QUAL_CANDS");
    for (int q = 255; q >= 0; --q) {
        std::vector<uint32_t>& b = collector_[q];
        if (b.empty() || !result_->accept_quality(q)) continue;
        std::sort(b.begin(), b.end());
        auto* ids = static_cast<unsigned*>(result_->arena.malloc(int64_t(b.size() * sizeof(unsigned))));
        std::copy(b.begin(), b.end(), ids);
        char name[16];
        std::snprintf(name, sizeof name, "%d", q);
        result_->add(q, TeraCand::create(result_->arena.strdup(name), int(b.size()), ids));
    }
}

void DareEvaluate::dedup_records() {
    Section section("DEDUP_RECORDS");
    std::map<std::string, int> best;
    std::vector<std::pair<int, std::vector<TeraCand*>>> groups;
    result_->low_first();
    TeraCandGroup* g = result_->detach_groups();
    for (TeraCandGroup* gr = g; gr; gr = gr->next) {
        std::vector<TeraCand*> cands;
        for (TeraCand* c = gr->detach_cands(); c;) {
            TeraCand* n = c->next;
            c->next = nullptr;
            cands.push_back(c);
            c = n;
        }
        for (TeraCand* c : cands) {
            int& b = best.try_emplace(cand_name(c), -1).first->second;
            b = std::max(b, int(gr->quality));
        }
        groups.emplace_back(gr->quality, std::move(cands));
    }
    TeraCandGroup::destroy_list(g);
    result_->min_value = savedMin_;
    result_->num_cands_wanted = savedCands_;
    for (auto& [q, cands] : groups)
        for (auto it = cands.rbegin(); it != cands.rend(); ++it) {
            if (best[cand_name(*it)] == q)
                result_->add(q, *it);
            else
                delete *it;
        }
}

void DareEvaluate::prepare_pruning() {
    prune_ = may_prune();
    if (!prune_) return;
    // The early leaves, the fields without a reevaluation first, then by
    // their number of values (stable: the logic's order among equals).
    pruneOrder_.clear();
    for (int id : evalLogic_.early_leaves()) {
        if (id < 0) break;
        pruneOrder_.push_back(id);
    }
    auto cost = [&](int id) -> int64_t {
        const int f = nodeField_[size_t(id)];
        DareField* field = fields_[size_t(f)];
        if (primaryOnly_.test(f) || cached_.test(f) || !field->baseField) return -1;
        return field->baseField->get_num_values();
    };
    std::stable_sort(pruneOrder_.begin(), pruneOrder_.end(), [&](int a, int b) { return cost(a) < cost(b); });
    prunePos_.clear();
    pruneBase_.clear();
    pruneBound_.clear();
    // With several parts each part's copy of a field caches the bounds
    // it takes in its own quality cache (merged back afterwards, a
    // quality replacing a bound), reads the signatures kept before and
    // makes the others without keeping them: a bound is the query's own
    // upper bound of a value, the same whichever part takes it.
    const bool bounds = !ACE_TRACE("EVALUATE_DISABLE_VALUE_BOUND");
    for (int id : pruneOrder_) {
        const int pos = evalLogic_.position(id);
        prunePos_.push_back(pos);
        pruneBase_.push_back(evalLogic_.node_at(pos).baseValue);
        const int f = nodeField_[size_t(id)];
        pruneBound_.push_back(bounds && !primaryOnly_.test(f) && !cached_.test(f) &&
                              evalLogic_.root_rises_with(id) && fields_[size_t(f)]->can_bound());
    }
}

int DareEvaluate::do_evaluation(int runLimit) {
    Section section("MULTI_FIELD_EVALUATION");
    if (numParts_ <= 0 || !result_) return -1;
    // Without init_parts there are no per-part arrays to work in.
    if (int(partBounds_.size()) != numParts_ + 1 || int(hitHeaps_.size()) != numParts_) return -1;
    // The time limit counts from here: preparing and collecting take from it.
    started_ = std::chrono::steady_clock::now();
    {
        Section prep("PREPARE_EVALUATION");
        defaultValues_.assign(size_t(numFields_), 0);
        for (int i = 0; i < numFields_; ++i) prepare_field(i);
    }
    int rc = compile_logic();
    if (rc < 0) return -1;
    if (rc > 0) return 0;  // a logic without nodes: nothing to do
    {
        Section push("PUSH_COLLECT");
        std::vector<int64_t> buffer(size_t(evalLogic_.num_values()));
        for (int p = 0; p < numParts_; ++p) {
            evalLogic_.base_values(buffer.data());
            if (prepare_hitlist_heap(buffer.data(), p) < 0)
                return ace_check_failed(__FILE__, __LINE__, "prepare_hitlist_heap(no_filter_hit, i)", -1, -1);
        }
        ceilingDrops_.store(0, std::memory_order_relaxed);
        prepare_ceilings();
        // Before the sweep, which drops the records that the walk's first
        // rating would drop.
        prepare_pruning();
        if (collect_intervals(buffer.data()) < 0)
            return ace_check_failed(__FILE__, __LINE__, "collect_intervals(no_filter_hit)", -1, -1);
    }
    if (hasAbstraction_ && !hasCollector_) {
        hasDedup_ = true;
        savedMin_ = result_->min_value;
        savedCands_ = result_->num_cands_wanted;
    }
    std::fill(std::begin(collected_), std::end(collected_), false);
    aboveBase_.store(0, std::memory_order_relaxed);
    parts_.clear();
    for (int p = 0; p < numParts_; ++p) {
        parts_.push_back(std::make_unique<Part>());
        Part& part = *parts_.back();
        part.index = p;
        if (numParts_ == 1) {
            part.fields = fields_;
            continue;
        }
        part.clones = true;
        for (DareField* f : fields_) {
            DareField* c = f ? f->clone() : nullptr;
            if (f && !c) rc = -1;
            part.fields.push_back(c);
        }
    }
    auto delete_clones = [&]() {
        for (auto& part : parts_)
            if (part->clones) {
                for (DareField* f : part->fields) delete f;
                part->fields.clear();
            }
    };
    if (rc < 0) {
        delete_clones();
        release_slots();
        return -1;
    }
    if (numParts_ == 1) {
        rc = evaluate_intervals(runLimit, parts_[0].get());
        release_slots();
        if (rc < 0)
            return ace_check_failed(__FILE__, __LINE__, "evaluate_intervals(&timer, run_limit, eval_data)",
                                    -1, -1);
    } else {
        parallel_ = true;
        std::vector<std::future<int>> tasks;
        AceWaitCount running;
        const AceLentHolds lent;  // the parts work under this thread's shared holds (a search's)
        for (int p = 0; p < numParts_; ++p) {
            tasks.push_back(std::async(std::launch::async, [this, p, runLimit, &running, &lent]() {
                int partRc = -1;
                {
                    AceLentWorkerScope registered(lent);
                    try {
                        partRc = evaluate_intervals(runLimit, parts_[size_t(p)].get());
                    } catch (const std::exception&) {
                        // Out of memory in a part: the evaluation fails, the others finish.
                        partRc = -1;
                    }
                }
                running.done();
                return partRc;
            }));
            running.add();
        }
        running.wait_serving();  // a field rated on one thread only is served meanwhile
        for (auto& t : tasks)
            if (t.get() < 0) rc = -1;
        parallel_ = false;
        if (rc < 0) {
            delete_clones();
            release_slots();
            ace_alloc_reclaim();
            return ace_check_failed(__FILE__, __LINE__, "eval_res[part].get()", -1, -1);
        }
        Section merge("MERGE_EVAL_RESULTS");
        for (auto& part : parts_)
            for (int j = 0; j < numFields_; ++j)
                if (fields_[size_t(j)] && fields_[size_t(j)]->merge_eval(part->fields[size_t(j)]) < 0)
                    rc = -1;
        delete_clones();
        release_slots();
        // The clones' arenas grew on the parts' threads.
        ace_alloc_reclaim();
        if (rc < 0)
            return ace_check_failed(__FILE__, __LINE__,
                                    "dareFields[j]->merge_eval(eval_data[i].dareFields[j])", -1, -1);
    }
    {
        Section finish("FINISH_EVALUATION");
        for (DareField* f : fields_) {
            if (!f || f->evaluations <= 0) continue;
            time_analysis_printf(0, TA_MESSAGE, "Reevaluated %i times on field '%s'. %i cache misses.",
                                 f->evaluations, f->get_session_field_name(), f->reevaluations);
            // The values given an upper bound instead of a comparison, on a
            // line of their own beside the standard one.
            if (f->bounds > 0)
                time_analysis_printf(0, TA_MESSAGE, "%i values bounded on field '%s'.", f->bounds,
                                     f->get_session_field_name());
        }
        if (const int64_t above = aboveBase_.load(std::memory_order_relaxed); above > 0)
            time_analysis_printf(0, TA_MESSAGE,
                                 "%lld records rated above a field's base value: the drops below the "
                                 "threshold may have lost records",
                                 static_cast<long long>(above));
        if (ceilings_)
            time_analysis_printf(0, TA_MESSAGE, "%i slots dropped by the fields' ceilings.",
                                 int(ceilingDrops_.load(std::memory_order_relaxed)));
        if (const int64_t listed = listedRecords_.load(std::memory_order_relaxed); listed > 0)
            time_analysis_printf(0, TA_MESSAGE, "%lld records taken from record lists.",
                                 static_cast<long long>(listed));
        if (hasCollector_) create_qual_cands();
        if (hasDedup_) dedup_records();
    }
    return 0;
}
