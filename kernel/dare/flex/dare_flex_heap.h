// The collection of one flex-form evaluation part: DareFlexHeap merges the
// iterators of its record range by record, keeps per query part the best
// hit covering it and per base field a field stack deciding whether a hit
// may occupy the field, and stores the scored intervals of records it walks
// past in a DareFlexIntervalHeap, bucketed by quality (0..255).
//
// Lengths: the query length starts as the sum of the parts' unassigned
// contributions, the entry length as the sum of the mandatory penalties; an
// assigned part trades its unassigned contribution for the hit's query
// contribution (query and entry lengths) and adds the hit's match
// contribution; a hit field takes its penalty off the entry length. An
// interval's quality is the state's model over the three lengths raised by
// its potential (and by the amortized extra while amortized parts are
// pending).
//
// A heap is used by one thread. An interval heap is written by one thread;
// fetching groups (reevaluation) takes its mutex, push and merge do not.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "ace/core/mem.h"
#include "dare/flex/dare_flex_iterator.h"
#include "dare/flex/dare_flex_state.h"

class DastInfoIterator;

// One interval of records [from, to) with its lengths and assignments.
struct DareFlexInterval {
    DareFlexInterval* next;
    uint32_t from, to;
    int queryLength, matchLength, entryLength, quality;
    int potential;
    uint64_t partsMask;
    uint64_t fieldsMask;
    uint64_t pendingMask;
    // One packed assignment per query part follows the head.
    int* assign() { return reinterpret_cast<int*>(this + 1); }
    const int* assign() const { return reinterpret_cast<const int*>(this + 1); }
    // The number of parts assigned to field (their bits in *mask when given).
    int count_parts(int bfid, int numParts, uint64_t* mask) const;
    // The match contributions of the parts in [from, end) assigned to field.
    int collect_match(int bfid, int fromPart, int endPart) const;
};

class DareFlexIntervalHeap {
  public:
    static constexpr int kBuckets = 256;
    static constexpr int kBlockRecords = 10000;

    // Records with room for numParts assignments.
    explicit DareFlexIntervalHeap(int numParts);
    DareFlexIntervalHeap(const DareFlexIntervalHeap&) = delete;
    DareFlexIntervalHeap& operator=(const DareFlexIntervalHeap&) = delete;
    ~DareFlexIntervalHeap();

    // Into the bucket of its quality (clamped to 0..255).
    void push(DareFlexInterval* iv);
    // The whole list of the best non-empty bucket (null when all are
    // empty); *quality gets its quality. Takes the mutex.
    DareFlexInterval* fetch_group(int* quality);
    // Appends every bucket list of other to the same bucket here and takes
    // over other's records; other is left empty.
    void merge(DareFlexIntervalHeap* other);
    // Orders every bucket by first record (equal ones keep their order), so
    // that heaps filled by several tasks read alike.
    void sort_buckets();
    // A new record with the bytes of iv (its next cleared); iv may come from
    // any heap with at least as many assignments.
    DareFlexInterval* copy_record(const DareFlexInterval* iv);
    // A new record [r, r + 1), everything else 0.
    DareFlexInterval* new_single(uint32_t r);
    // The number of stored intervals.
    int64_t size() const { return count_; }
    int num_parts() const { return numParts_; }
    int highest() const { return highest_; }
    // The first interval of bucket q (walk through next); no lock.
    DareFlexInterval* bucket(int q) const { return q >= 0 && q < kBuckets ? heads_[q] : nullptr; }
    size_t record_size() const { return recordSize_; }

  private:
    DareFlexInterval* alloc();

    int numParts_;
    size_t recordSize_;
    DareFlexInterval* heads_[kBuckets] = {};
    DareFlexInterval* tails_[kBuckets] = {};
    int highest_ = -1;  // highest non-empty bucket; -1 when empty
    int64_t count_ = 0;
    std::vector<char*> blocks_;  // owned record blocks
    size_t used_ = 0;            // records used in the last block
    std::mutex mutex_;           // fetch_group
};

class DareFlexHeap {
  public:
    // A heap over the records from first on, with one field stack per base
    // field of the state (classes by the field's interval mode and the
    // state's additive and amortized masks). intervalMode: bit i set when
    // base field i delivers record ranges.
    DareFlexHeap(DareFlexState* state, uint32_t first, uint64_t intervalMode);
    DareFlexHeap(const DareFlexHeap&) = delete;
    DareFlexHeap& operator=(const DareFlexHeap&) = delete;
    ~DareFlexHeap();

    // Takes it (owned); sets its filter-position pointer.
    void push(DareFlexIterator* it);
    // Takes a filter over the records that pass (owned): a FilterIterator.
    void add_filter(DastInfoIterator* filter);
    // Marks this part as passing no record.
    void block() { filterPos_ = DareFlexIterator::kEnd; }
    bool blocked() const { return filterPos_ == DareFlexIterator::kEnd; }
    uint32_t filter_position() const { return filterPos_; }
    // The collection: every qualifying interval goes to out. 0.
    int collect_intervals(DareFlexIntervalHeap* out);
    int num_iterators() const { return int(heap_.size()); }
    // Duplicate slots (one per duplicate id); initialised to -1.
    void set_num_dup_slots(int n) { dupSlots_.assign(size_t(std::max(n, 0)), -1); }
    int* dup_slot(int id) {
        return id > 0 && id <= int(dupSlots_.size()) ? &dupSlots_[size_t(id - 1)] : nullptr;
    }
    int64_t iterations() const { return iterations_; }
    int64_t accepted() const { return accepted_; }

    class FieldStack;

  private:
    // A heap place: the iterator with its record and kind in one word
    // (record high, kind descending low), so that the sift compares places
    // without reading the iterators; match and registration order, which
    // an iterator keeps, break the rarer ties.
    struct Slot {
        uint64_t key;
        DareFlexIterator* it;
    };
    static uint64_t key_of(const DareFlexIterator* it) {
        return (uint64_t(it->record) << 32) | uint32_t(0x7FFFFFFF - it->kind);
    }
    static bool less(const Slot& a, const Slot& b) {
        if (a.key != b.key) return a.key < b.key;
        if (a.it->match != b.it->match) return a.it->match > b.it->match;
        // Equal hits keep the order of their registration, so that every
        // collection part resolves them alike.
        return a.it->seq < b.it->seq;
    }
    void sift_up(size_t i);
    void sift_down(size_t i);
    FieldStack* stack_of(const DareFlexIterator* h) const;
    bool on_single(DareFlexIterator* h, int p, uint32_t c);
    bool on_enter(DareFlexIterator* h, int p);
    void on_leave(DareFlexIterator* h, int p);
    void assign(DareFlexInterval* iv, DareFlexIterator* h, int p, int sign);
    void flush(uint32_t b, uint32_t c, DareFlexIntervalHeap* out);
    bool store(DareFlexInterval* iv, DareFlexIntervalHeap* out, bool lowerEnd);
    int potential_share(const DareFlexIterator* h, int p) const;

    DareFlexState* state_;                                  // reference held
    std::vector<Slot> heap_;                                // binary heap of owned iterators
    std::vector<std::vector<DareFlexIterator*>> partHits_;  // per part, match ascending
    std::vector<DareFlexIterator*> rangeHit_;  // per part: the hit assigned in the range interval
    std::vector<FieldStack*> stacks_;          // per base field (owned)
    int numParts_;
    uint64_t potentialMask_ = 0;
    int amortizedExtra_ = 0;
    std::vector<char> rangeMem_, singleMem_;
    DareFlexInterval* range_;
    DareFlexInterval* single_;
    uint32_t filterPos_;
    std::vector<int> unassigned_;  // per part; potential parts drop theirs
    std::vector<int> dupSlots_;
    int64_t iterations_ = 0;
    int64_t accepted_ = 0;
};
