/*
 * Sweeps the records of one collection part and turns the hits met there into rated record
 * intervals. collect_intervals() takes the front iterator of a binary heap again and again: hits
 * on single records change the working interval single_, hits that enter or leave change range_,
 * and flush() stores both when the record moves on. Field stacks decide whether a hit may occupy
 * its base field and keep the field's penalty and mask bit in those two intervals. Accepted
 * intervals are copied into buckets by quality, which are read from the highest down. The
 * iterators and filters have to be in the heap before the sweep starts.
 */
#include "dare/flex/dare_flex_heap.h"

#include <algorithm>
#include <cstring>

#include "ace/core/time_analysis.h"
#include "dast/method/dast_info_iterator.h"

namespace {

// Stands for no record: it closes single_, marks the stacks as not yet used and ends the sweep
// when it comes to the front.
constexpr uint32_t kEnd = DareFlexIterator::kEnd;

// The fixed members followed by one int for each part, rounded up to a multiple of 8 because
// records lie back to back in a block. 40 bytes of members and 5 parts of 4 bytes would make 60,
// rounded to 64.
size_t interval_size(int numParts) {
    return (sizeof(DareFlexInterval) + sizeof(int) * size_t(std::max(numParts, 1)) + 7) & ~size_t(7);
}

// The contribution of part p's query and entry share of a hit.
int query_of(const DareFlexIterator* h, int p) {
    return h->query_for(p);
}

}  // namespace

int DareFlexInterval::count_parts(int bfid, int numParts, uint64_t* mask) const {
    int n = 0;
    uint64_t m = 0;
    for (int p = 0; p < numParts && p < DARE_FLEX_MAX_PARTS; ++p) {
        // 0 marks a part without a hit and is tested before unpacking, so that it is not taken for
        // a hit of some field.
        const int a = assign()[p];
        if (a && DareFlexIterator::packed_field(a) == bfid) {
            ++n;
            m |= uint64_t(1) << p;
        }
    }
    // The mask is optional; bit p stands for part p, so parts 0 and 3 give 9.
    if (mask) *mask = m;
    return n;
}

// Adds up the match shares of one field over the parts from fromPart up to, but not including,
// endPart. A negative start is raised to 0, but endPart is not capped: it must not exceed the
// parts the record was allocated for.
int DareFlexInterval::collect_match(int bfid, int fromPart, int endPart) const {
    int s = 0;
    for (int p = std::max(fromPart, 0); p < endPart; ++p) {
        const int a = assign()[p];
        if (a && DareFlexIterator::packed_field(a) == bfid) s += DareFlexIterator::packed_match(a);
    }
    return s;
}

// ---------------------------------------------------------------------------
// Interval heap

DareFlexIntervalHeap::DareFlexIntervalHeap(int numParts)
    : numParts_(std::max(numParts, 1)), recordSize_(interval_size(numParts)) {}

// Intervals are never freed one by one; pointers to them end with the heap that holds their block,
// which after merge() is the receiving heap.
DareFlexIntervalHeap::~DareFlexIntervalHeap() {
    for (char* b : blocks_) delete[] b;
}

DareFlexInterval* DareFlexIntervalHeap::alloc() {
    // used_ counts the records taken from the last block only, so a new block starts it at 0. The
    // memory is not initialized: copy_record() and new_single() fill it.
    if (blocks_.empty() || used_ >= size_t(kBlockRecords)) {
        blocks_.push_back(new char[recordSize_ * size_t(kBlockRecords)]);
        used_ = 0;
    }
    char* p = blocks_.back() + recordSize_ * used_++;
    return reinterpret_cast<DareFlexInterval*>(p);
}

void DareFlexIntervalHeap::push(DareFlexInterval* iv) {
    // Only the bucket is clamped; the interval keeps its own quality. Appending at the tail keeps
    // the order of arrival within a bucket.
    const int q = std::clamp(iv->quality, 0, kBuckets - 1);
    iv->next = nullptr;
    if (tails_[q])
        tails_[q]->next = iv;
    else
        heads_[q] = iv;
    tails_[q] = iv;
    highest_ = std::max(highest_, q);
    ++count_;
}

DareFlexInterval* DareFlexIntervalHeap::fetch_group(int* quality) {
    // The lock covers groups fetched from several threads. push(), merge() and sort_buckets() take
    // no lock and have to be finished before that.
    std::lock_guard<std::mutex> lock(mutex_);
    if (quality) *quality = -1;
    if (highest_ < 0) return nullptr;
    // The whole bucket is handed over as one list. With intervals in buckets 9 and 4, the first
    // call returns group 9, the second group 4, and the third null with quality -1.
    const int q = highest_;
    DareFlexInterval* list = heads_[q];
    heads_[q] = tails_[q] = nullptr;
    time_analysis_printf(0, ACE_TA_MESSAGE,
                         "Interval Heap: Fetching new quality group with an estimate of %i", q - 1);
    // Looks for the next filled bucket right away, so highest_ is either a bucket with intervals
    // or -1 for an empty heap.
    int h = q - 1;
    while (h >= 0 && !heads_[h]) --h;
    highest_ = h;
    if (quality) *quality = q;
    return list;
}

// Links whole buckets together, so the cost depends on the number of buckets and not of intervals.
// Both heaps must use the same record size, as the records move over without being copied.
void DareFlexIntervalHeap::merge(DareFlexIntervalHeap* other) {
    if (!other || other == this) return;
    for (int q = 0; q < kBuckets; ++q) {
        if (!other->heads_[q]) continue;
        if (tails_[q])
            tails_[q]->next = other->heads_[q];
        else
            heads_[q] = other->heads_[q];
        tails_[q] = other->tails_[q];
        other->heads_[q] = other->tails_[q] = nullptr;
    }
    highest_ = std::max(highest_, other->highest_);
    count_ += other->count_;
    other->highest_ = -1;
    other->count_ = 0;
    // Keep the current block last so that new records keep filling it.
    blocks_.insert(blocks_.begin(), other->blocks_.begin(), other->blocks_.end());
    // The blocks now belong to this heap; left in other, they would be deleted twice.
    other->blocks_.clear();
    other->used_ = 0;
}

void DareFlexIntervalHeap::sort_buckets() {
    std::vector<DareFlexInterval*> list;
    for (int q = 0; q < kBuckets; ++q) {
        // A bucket with no or one interval is already in order.
        if (!heads_[q] || !heads_[q]->next) continue;
        list.clear();
        for (DareFlexInterval* iv = heads_[q]; iv; iv = iv->next) list.push_back(iv);
        // Sorting is stable, so intervals starting at the same record keep the order in which they
        // came.
        std::stable_sort(list.begin(), list.end(), [](const DareFlexInterval* a, const DareFlexInterval* b) {
            return a->from < b->from;
        });
        for (size_t i = 0; i + 1 < list.size(); ++i) list[i]->next = list[i + 1];
        list.back()->next = nullptr;
        heads_[q] = list.front();
        // The tail has to follow the new order, since push() and merge() append through it.
        tails_[q] = list.back();
    }
}

DareFlexInterval* DareFlexIntervalHeap::copy_record(const DareFlexInterval* iv) {
    DareFlexInterval* r = alloc();
    std::memcpy(static_cast<void*>(r), iv, sizeof(DareFlexInterval));
    // Copies the parts this heap has room for, so iv must hold at least that many. The working
    // intervals of the sweep are made for the most parts and meet this.
    std::memcpy(r->assign(), iv->assign(), sizeof(int) * size_t(numParts_));
    r->next = nullptr;
    return r;
}

DareFlexInterval* DareFlexIntervalHeap::new_single(uint32_t r) {
    DareFlexInterval* iv = alloc();
    // Clears the part entries along with the members, so the interval starts without hits. It
    // covers the one record r, as to is exclusive.
    std::memset(static_cast<void*>(iv), 0, recordSize_);
    iv->from = r;
    iv->to = r + 1;
    return iv;
}

// ---------------------------------------------------------------------------
// Field stacks: whether a hit may occupy a base field. Occupancy results:
// above 0 taken, 0 refused (single-record occupancy), below 0 refused or not
// supported by the class (never an acceptance).

class DareFlexHeap::FieldStack {
  public:
    // range and single are the two working intervals of the sweep, shared by all stacks of a heap
    // and not owned by them.
    FieldStack(DareFlexInterval* range, DareFlexInterval* single, int penalty, int bfid)
        : range_(range), single_(single), penalty_(penalty), bit_(uint64_t(1) << bfid) {}
    virtual ~FieldStack() = default;
    // The field counts as hit from the start.
    void count_as_hit() {
        // The penalty leaves entryLength for good: at 0, take() and give() no longer change the
        // length, and marked_ keeps give() from clearing the field's bit.
        range_->entryLength -= penalty_;
        penalty_ = 0;
        marked_ = true;
        range_->fieldsMask |= bit_;
    }
    virtual int release_single(DareFlexIterator* h, uint32_t c) = 0;
    virtual int occupy_single(DareFlexIterator* h, uint32_t c) = 0;
    virtual int occupy_range(DareFlexIterator* h) = 0;
    virtual int release_range(DareFlexIterator* h) = 0;

  protected:
    void take(DareFlexInterval* iv) {
        // A field without a hit counts with its penalty in entryLength. With a length of 200 and a
        // penalty of 50, the first hit brings it to 150, and give() brings it back to 200.
        iv->entryLength -= penalty_;
        iv->fieldsMask |= bit_;
    }
    void give(DareFlexInterval* iv) {
        iv->entryLength += penalty_;
        // A field that counts as hit from the start keeps its bit even when its last hit goes.
        if (!marked_) iv->fieldsMask &= ~bit_;
    }
    // Hits with their occupancy counts.
    static int find(const std::vector<std::pair<DareFlexIterator*, int>>& v, const DareFlexIterator* h) {
        for (size_t i = 0; i < v.size(); ++i)
            if (v[i].first == h) return int(i);
        return -1;
    }
    // Counts occupancies, not hits: one hit on two parts counts twice.
    static int total(const std::vector<std::pair<DareFlexIterator*, int>>& v) {
        int n = 0;
        for (const auto& e : v) n += e.second;
        return n;
    }
    DareFlexInterval* range_;
    DareFlexInterval* single_;
    int penalty_;
    uint64_t bit_;
    bool marked_ = false;
};

namespace {

using Stack = DareFlexHeap::FieldStack;

// The single-record side of the interval stacks: releasing range
// occupancies in the single-record interval of record c.
struct SingleRelease {
    // When single hits replace range hits, only the copy in single_ changes, and the range goes on
    // behind the record. So releases are counted for one record, and the stack's own counts stay.
    // With two occupancies, the second release in the same record is the last, and the penalty
    // returns to single_.
    uint32_t record = kEnd;
    int released = 0;
    bool last(uint32_t c, int occupancies) {
        if (record != c) {
            record = c;
            released = 0;
        }
        return ++released == occupancies;
    }
};

// One hit for a field in a record. The same hit may occupy it for several parts, and the count
// tells when its last part is released.
class ExclusiveSingleFieldStack : public Stack {
  public:
    using Stack::Stack;
    int occupy_single(DareFlexIterator* h, uint32_t c) override {
        // A new record simply forgets the old hit. Nothing is given back, because single_ is
        // copied afresh from range_ for the new record.
        if (record_ != c) {
            record_ = c;
            hit_ = nullptr;
            count_ = 0;
        }
        if (!hit_) {
            hit_ = h;
            count_ = 1;
            take(single_);
            return 1;
        }
        if (hit_ != h) return 0;
        ++count_;
        return 1;
    }
    int release_single(DareFlexIterator* h, uint32_t c) override {
        if (record_ != c || hit_ != h || count_ <= 0) return 0;
        if (--count_ == 0) {
            hit_ = nullptr;
            give(single_);
        }
        return 1;
    }
    // A field searched by single records takes no range hits; the negative result makes on_enter()
    // refuse them.
    int occupy_range(DareFlexIterator*) override { return -1; }
    int release_range(DareFlexIterator*) override { return -1; }

  private:
    DareFlexIterator* hit_ = nullptr;
    uint32_t record_ = kEnd;
    int count_ = 0;
};

// One hit holds the field over a range of records, from entering until its last part is released.
// Another hit is refused for as long.
class ExclusiveIntervalFieldStack : public Stack {
  public:
    using Stack::Stack;
    int occupy_single(DareFlexIterator*, uint32_t) override { return -1; }
    int release_single(DareFlexIterator* h, uint32_t c) override {
        if (hit_ != h || count_ <= 0) return 0;
        // The field becomes free in single_ once all parts of the hit have been replaced in this
        // record; count_ is untouched because range_ still holds the hit.
        if (release_.last(c, count_)) give(single_);
        return 1;
    }
    int occupy_range(DareFlexIterator* h) override {
        if (!hit_) {
            hit_ = h;
            count_ = 1;
            take(range_);
            return 1;
        }
        if (hit_ != h) return -1;
        ++count_;
        // 0 is no refusal here: the hit already holds the field and takes one more part without
        // paying the penalty again. on_enter() refuses only results below 0.
        return 0;
    }
    int release_range(DareFlexIterator* h) override {
        if (hit_ != h || count_ <= 0) return -1;
        if (--count_ == 0) {
            hit_ = nullptr;
            give(range_);
        }
        return 1;
    }

  private:
    DareFlexIterator* hit_ = nullptr;
    int count_ = 0;
    SingleRelease release_;
};

// Several different hits may share the field in one record. The penalty is lifted with the first
// and returns with the last.
class AdditiveSingleFieldStack : public Stack {
  public:
    using Stack::Stack;
    int occupy_single(DareFlexIterator* h, uint32_t c) override {
        if (record_ != c) {
            record_ = c;
            hits_.clear();
        }
        const int i = find(hits_, h);
        if (i >= 0) {
            ++hits_[size_t(i)].second;
            return 1;
        }
        // The slot holds a record number, or a negative value for none, which is sorted out before
        // the unsigned comparison. A hit is refused when the slot names this record or a later
        // one.
        if (h->dupSlot && *h->dupSlot >= 0 && uint32_t(*h->dupSlot) >= record_) return 0;
        if (hits_.size() >= size_t(DARE_FLEX_MAX_PARTS)) return 0;
        if (hits_.empty()) take(single_);
        hits_.emplace_back(h, 1);
        return 1;
    }
    int release_single(DareFlexIterator* h, uint32_t c) override {
        const int i = record_ == c ? find(hits_, h) : -1;
        if (i < 0) return 0;
        if (--hits_[size_t(i)].second == 0) hits_.erase(hits_.begin() + i);
        if (hits_.empty()) give(single_);
        return 1;
    }
    int occupy_range(DareFlexIterator*) override { return -1; }
    int release_range(DareFlexIterator*) override { return -1; }

  private:
    std::vector<std::pair<DareFlexIterator*, int>> hits_;
    uint32_t record_ = kEnd;
};

// The same sharing for hits that last over a range of records: the field stays taken until the
// last of them has left.
class AdditiveIntervalFieldStack : public Stack {
  public:
    using Stack::Stack;
    int occupy_single(DareFlexIterator*, uint32_t) override { return -1; }
    int release_single(DareFlexIterator* h, uint32_t c) override {
        if (find(hits_, h) < 0) return 0;
        if (release_.last(c, total(hits_))) give(single_);
        return 1;
    }
    int occupy_range(DareFlexIterator* h) override {
        const int i = find(hits_, h);
        if (i >= 0) {
            ++hits_[size_t(i)].second;
            return 0;
        }
        // The slot is compared with the record where the present occupancy began, not with the
        // current one. An empty stack has no such record and skips the test.
        if (!hits_.empty() && h->dupSlot && *h->dupSlot >= 0 && uint32_t(*h->dupSlot) >= firstRecord_)
            return -1;
        if (hits_.size() >= size_t(DARE_FLEX_MAX_PARTS)) return -1;
        if (hits_.empty()) {
            take(range_);
            firstRecord_ = h->record;
        }
        hits_.emplace_back(h, 1);
        return 1;
    }
    int release_range(DareFlexIterator* h) override {
        const int i = find(hits_, h);
        if (i < 0) return -1;
        if (--hits_[size_t(i)].second == 0) hits_.erase(hits_.begin() + i);
        if (hits_.empty()) give(range_);
        return 1;
    }

  private:
    std::vector<std::pair<DareFlexIterator*, int>> hits_;
    uint32_t firstRecord_ = kEnd;
    SingleRelease release_;
};

}  // namespace

// ---------------------------------------------------------------------------
// The collection heap

DareFlexHeap::DareFlexHeap(DareFlexState* state, uint32_t first, uint64_t intervalMode)
    : state_(state->retain()),
      partHits_(DARE_FLEX_MAX_PARTS),
      rangeHit_(DARE_FLEX_MAX_PARTS, nullptr),
      numParts_(std::min(state->numParts, DARE_FLEX_MAX_PARTS)),
      rangeMem_(interval_size(DARE_FLEX_MAX_PARTS), 0),
      singleMem_(interval_size(DARE_FLEX_MAX_PARTS), 0),
      range_(reinterpret_cast<DareFlexInterval*>(rangeMem_.data())),
      single_(reinterpret_cast<DareFlexInterval*>(singleMem_.data())),
      filterPos_(first),
      unassigned_(state->unassigned) {
    // A copy of the state's weights, since collect_intervals() sets some of them to 0 and the
    // state is shared with the other collection parts.
    unassigned_.resize(size_t(DARE_FLEX_MAX_PARTS), 0);
    heap_.reserve(64);
    for (int p = 0; p < numParts_; ++p) partHits_[size_t(p)].reserve(64);  // the others stay unused
    // Amortized fields let several hits share a field, just as additive ones do. The interval mode
    // then picks the variant by whether the field's hits cover ranges or single records.
    const uint64_t spread = state->additiveMask | state->amortizedMask;
    for (int f = 0; f < DARE_FLEX_MAX_PARTS; ++f) {
        const uint64_t bit = uint64_t(1) << f;
        const int pen = state->mandatoryPenalty[size_t(f)];
        const bool interval = (intervalMode & bit) != 0;
        FieldStack* s = nullptr;
        if (spread & bit)
            s = interval ? static_cast<FieldStack*>(new AdditiveIntervalFieldStack(range_, single_, pen, f))
                         : new AdditiveSingleFieldStack(range_, single_, pen, f);
        else
            s = interval ? static_cast<FieldStack*>(new ExclusiveIntervalFieldStack(range_, single_, pen, f))
                         : new ExclusiveSingleFieldStack(range_, single_, pen, f);
        stacks_.push_back(s);
    }
    // The sweep starts with no hit: all parts count as unassigned in the query length, and all
    // penalties stand in the entry length.
    range_->from = first;
    range_->queryLength = state->unassigned_sum();
    range_->entryLength = state->penalty_sum();
    single_->from = kEnd;
}

DareFlexHeap::~DareFlexHeap() {
    // The heap owns the iterators pushed into it, including the wrappers made by add_filter().
    for (const Slot& s : heap_) delete s.it;
    for (FieldStack* s : stacks_) delete s;
    state_->release();
}

// The moving slot is held aside while parents shift down, and is written once at its final place.
void DareFlexHeap::sift_up(size_t i) {
    const Slot moving = heap_[i];
    while (i > 0) {
        const size_t parent = (i - 1) / 2;
        if (!less(moving, heap_[parent])) break;
        heap_[i] = heap_[parent];
        i = parent;
    }
    heap_[i] = moving;
}

// Used after the key at i has grown: the smaller child moves up until neither child comes before
// the moving slot.
void DareFlexHeap::sift_down(size_t i) {
    const size_t n = heap_.size();
    const Slot moving = heap_[i];
    for (;;) {
        const size_t l = 2 * i + 1, r = l + 1;
        if (l >= n) break;
        const size_t child = r < n && less(heap_[r], heap_[l]) ? r : l;
        if (!less(heap_[child], moving)) break;
        heap_[i] = heap_[child];
        i = child;
    }
    heap_[i] = moving;
}

void DareFlexHeap::push(DareFlexIterator* it) {
    if (!it) return;
    // All iterators get the address of the same position, so a change to it reaches them without
    // being passed on.
    it->filterPos = &filterPos_;
    heap_.push_back({key_of(it), it});
    sift_up(heap_.size() - 1);
}

void DareFlexHeap::add_filter(DastInfoIterator* filter) {
    // The filter is wrapped as an iterator and takes part in the same heap order, so it is
    // advanced in step with the hits.
    auto* f = new DareFlexFilterIterator(filter);
    f->attach(&filterPos_);
    heap_.push_back({key_of(f), f});
    sift_up(heap_.size() - 1);
}

DareFlexHeap::FieldStack* DareFlexHeap::stack_of(const DareFlexIterator* h) const {
    // Null for a field id outside the stacks; on_enter() and on_single() then refuse the hit.
    return h->bfid >= 0 && h->bfid < int(stacks_.size()) ? stacks_[size_t(h->bfid)] : nullptr;
}

int DareFlexHeap::potential_share(const DareFlexIterator* h, int p) const {
    if (!(potentialMask_ & (uint64_t(1) << p))) return 0;
    // The part of the potential that a hit uses up, capped so that the rest can't fall below 0.
    // With a potential of 120, a match of 80 leaves 40 and a match of 150 leaves 0.
    return std::min(h->match_for(p), state_->potential[size_t(p)]);
}

// Adds (sign 1) or takes back (sign -1) the hit h of part p in iv.
void DareFlexHeap::assign(DareFlexInterval* iv, DareFlexIterator* h, int p, int sign) {
    const uint64_t bit = uint64_t(1) << p;
    if (sign > 0) {
        iv->partsMask |= bit;
        if (h->is_amortized()) iv->pendingMask |= bit;
        // The entry is overwritten, not added to, so a former hit of the part must be taken back
        // before the new one is assigned. The other way round, its removal would wipe out the new
        // entry.
        iv->assign()[p] = h->packed(p);
    } else {
        iv->partsMask &= ~bit;
        iv->pendingMask &= ~bit;
        iv->assign()[p] = 0;
    }
    // The potential moves against the lengths: a hit replaces a possible match by a real one, and
    // taking it back restores the possibility.
    iv->potential -= sign * potential_share(h, p);
    iv->queryLength += sign * query_of(h, p);
    iv->matchLength += sign * h->match_for(p);
    iv->entryLength += sign * query_of(h, p);
}

bool DareFlexHeap::on_single(DareFlexIterator* h, int p, uint32_t c) {
    if (single_->from != c) {
        // The first hit in record c starts from all that range_ holds there. partsMask is cleared
        // because it marks only the parts taken by single hits until flush() adds those of the
        // range. The range itself goes on behind c, so the record is not stored twice.
        std::memcpy(static_cast<void*>(single_), range_, interval_size(DARE_FLEX_MAX_PARTS));
        single_->from = c;
        single_->to = c + 1;
        single_->partsMask = 0;
        range_->from = c + 1;
    }
    FieldStack* s = stack_of(h);
    if (!s) return false;
    // A hit without a query part only occupies its field; the lengths of the query and the match
    // stay the same.
    if (p < 0) return s->occupy_single(h, c) > 0;
    if (p >= numParts_) return false;
    const uint64_t bit = uint64_t(1) << p;
    // The first accepted single hit keeps the part for this record, whatever the later ones match.
    if (single_->partsMask & bit) return false;
    DareFlexIterator* rh = rangeHit_[size_t(p)];
    // A single hit must match strictly more than the range hit to replace it; on a tie the range
    // stays.
    if (rh && rh->match_for(p) >= h->match_for(p)) return false;
    // Comes after the other tests because it changes the stack: a hit refused later would leave
    // the field occupied.
    if (s->occupy_single(h, c) <= 0) return false;
    if (rh) {
        // The replaced range hit gives up its field and its shares in this record only; range_ and
        // rangeHit_ are not changed.
        if (FieldStack* rs = stack_of(rh)) rs->release_single(rh, c);
        single_->queryLength -= query_of(rh, p);
        single_->matchLength -= rh->match_for(p);
        single_->entryLength -= query_of(rh, p);
        single_->potential += potential_share(rh, p);
        single_->pendingMask &= ~bit;
    } else {
        // A part without a hit was counted with its unassigned weight, which gives way to the
        // query share of the hit. A weight of 30 and a share of 25 shorten the query by 5.
        single_->queryLength -= unassigned_[size_t(p)];
    }
    single_->partsMask |= bit;
    if (h->is_amortized()) single_->pendingMask |= bit;
    single_->assign()[p] = h->packed(p);
    single_->potential -= potential_share(h, p);
    single_->queryLength += query_of(h, p);
    single_->matchLength += h->match_for(p);
    single_->entryLength += query_of(h, p);
    return true;
}

bool DareFlexHeap::on_enter(DareFlexIterator* h, int p) {
    FieldStack* s = stack_of(h);
    if (!s || s->occupy_range(h) < 0) return false;
    if (p < 0) return true;
    if (p >= numParts_) {
        // The field was occupied before the part was checked, so the occupancy is undone.
        s->release_range(h);
        return false;
    }
    auto& hits = partHits_[size_t(p)];
    DareFlexIterator* top = hits.empty() ? nullptr : hits.back();
    const int m = h->match_for(p);
    // Hits are kept by rising match, with the best at the back. Equal matches go behind the older
    // ones, so on a tie the newer hit takes the part.
    auto at = std::upper_bound(hits.begin(), hits.end(), m,
                               [p](int v, const DareFlexIterator* x) { return v < x->match_for(p); });
    hits.insert(at, h);
    if (!top) {
        range_->queryLength -= unassigned_[size_t(p)];
        assign(range_, h, p, 1);
        rangeHit_[size_t(p)] = h;
    } else if (hits.back() == h) {
        if (rangeHit_[size_t(p)] == top) {
            // The former best hit stays in the list and waits, but gives up its field and its
            // shares. It may come back in on_leave().
            if (FieldStack* ts = stack_of(top)) ts->release_range(top);
            assign(range_, top, p, -1);
        }
        assign(range_, h, p, 1);
        rangeHit_[size_t(p)] = h;
    } else {
        // A weaker hit only waits in the list and must not hold the field meanwhile. After matches
        // 40 and 90, a hit of 60 gives the order 40, 60, 90, and 90 keeps the part. It still
        // counts as accepted.
        s->release_range(h);
    }
    return true;
}

void DareFlexHeap::on_leave(DareFlexIterator* h, int p) {
    if (p < 0) {
        if (FieldStack* s = stack_of(h)) s->release_range(h);
        return;
    }
    if (p >= numParts_) return;
    auto& hits = partHits_[size_t(p)];
    auto it = std::find(hits.begin(), hits.end(), h);
    // The hit may have been dropped from the list earlier, when its field refused it as a
    // successor; there is nothing left to undo then.
    if (it == hits.end()) return;
    const bool wasTop = rangeHit_[size_t(p)] == h;
    hits.erase(it);
    // A waiting hit holds neither field nor shares, so removing it from the list is enough.
    if (!wasTop) return;
    if (FieldStack* s = stack_of(h)) s->release_range(h);
    assign(range_, h, p, -1);
    rangeHit_[size_t(p)] = nullptr;
    // The part goes to the next best waiting hit whose field is free. If 90 leaves from 40, 60, 90
    // and the field of 60 is taken, 60 is dropped for good and 40 is tried.
    while (!hits.empty()) {
        DareFlexIterator* next = hits.back();
        FieldStack* ns = stack_of(next);
        if (ns && ns->occupy_range(next) >= 0) {
            assign(range_, next, p, 1);
            rangeHit_[size_t(p)] = next;
            return;
        }
        hits.pop_back();
    }
    // No hit is left for the part, so it counts as unassigned again.
    range_->queryLength += unassigned_[size_t(p)];
}

bool DareFlexHeap::store(DareFlexInterval* iv, DareFlexIntervalHeap* out, bool lowerEnd) {
    // Intervals with pending amortized parts pass the bound, since their match is not yet
    // complete.
    if (!iv->pendingMask && iv->matchLength <= state_->bound) return false;
    const int64_t x = int64_t(iv->potential) + (iv->pendingMask ? amortizedExtra_ : 0);
    iv->quality = state_->quality(iv->queryLength, iv->matchLength, iv->entryLength, x);
    if (iv->quality < state_->minValue) return false;
    DareFlexInterval* copy = out->copy_record(iv);
    // The last range ends at kEnd and is cut to the number of records: from 90 with 100 records it
    // becomes 90 to 100. The cut is made on the copy, as iv is still the sweep's working interval.
    if (lowerEnd && copy->to > uint32_t(std::max(state_->numRecords, 0)))
        copy->to = uint32_t(state_->numRecords);
    if (copy->from >= copy->to) return false;
    out->push(copy);
    ++accepted_;
    return true;
}

void DareFlexHeap::flush(uint32_t b, uint32_t c, DareFlexIntervalHeap* out) {
    range_->to = c;
    if (single_->from == b && b != kEnd) {
        // single_ had marked only the parts of its own hits; the parts that come from the range
        // are added just before storing.
        single_->partsMask |= range_->partsMask;
        store(single_, out, false);
    }
    // Records before the filter position are cut off the range; if none remain, nothing is stored.
    if (range_->from < filterPos_) range_->from = filterPos_;
    if (range_->from < c) store(range_, out, true);
    // The next range starts at c. With a range from 5, a single hit at 9 and the next event at 12,
    // the sweep stores 5 to 9, then 9 to 10 for the record, then 10 to 12.
    range_->from = c;
}

int DareFlexHeap::collect_intervals(DareFlexIntervalHeap* out) {
    AceTimeSection section("COLLECT_INTERVALS");
    for (int p = 0; p < numParts_; ++p) {
        if (state_->potential[size_t(p)] <= 0) continue;
        potentialMask_ |= uint64_t(1) << p;
        // A part with potential counts with it in place of its unassigned weight. The weight is
        // set to 0 so that hits coming and going later don't move it a second time.
        range_->potential += state_->potential[size_t(p)];
        range_->queryLength -= unassigned_[size_t(p)];
        unassigned_[size_t(p)] = 0;
    }
    for (int f = 0; f < int(stacks_.size()); ++f)
        if (state_->markedMask & (uint64_t(1) << f)) stacks_[size_t(f)]->count_as_hit();
    // Pending amortized parts count at their best until the reevaluation
    // rates them: the extra of every input that built an amortized query.
    if (state_->amortizedMask) amortizedExtra_ = state_->amortizedExtra;
    single_->from = kEnd;
    // Any value but kEnd: if the first event is already the end, the records still have to be
    // flushed as one range.
    uint32_t b = kEnd - 1;
    while (!heap_.empty()) {
        DareFlexIterator* top = heap_.front().it;
        const uint32_t c = top->record;
        // All events of a record are handled before its intervals are stored, so a flush happens
        // only when the record changes. Records before the filter position don't cause one.
        if (c != b && c >= filterPos_) {
            flush(b, c, out);
            b = c;
        }
        // Tested after the flush, so the last range is stored before the sweep ends.
        if (c == kEnd || filterPos_ == kEnd) break;
        int more = 0;
        do {
            bool acc = false;
            switch (top->kind) {
                // Kind and part are read anew in each round, as advance() may move the iterator to
                // another event of the same record.
                case DareFlexIterator::SINGLE:
                    acc = c >= filterPos_ && on_single(top, top->part, c);
                    break;
                case DareFlexIterator::ENTER:
                    acc = c >= filterPos_ && on_enter(top, top->part);
                    break;
                case DareFlexIterator::LEAVE:
                    // Leaving is handled even before the filter position; otherwise a hit would
                    // stay in the range after its end.
                    on_leave(top, top->part);
                    break;
                default:
                    break;
            }
            // The iterator learns whether its hit was accepted. A result above 0 asks for one more
            // round at the same record.
            more = top->advance(acc);
        } while (more > 0);
        heap_.front().key = key_of(top);
        // Only the front key has changed, so sinking it restores the order. Finished iterators are
        // not removed; they sink until kEnd itself reaches the front.
        sift_down(0);
        ++iterations_;
    }
    time_analysis_printf(0, ACE_TA_MESSAGE,
                         "Accepted %lld intervals, that will now be evaluated. Took %lld iterations",
                         static_cast<long long>(accepted_), static_cast<long long>(iterations_));
    return 0;
}
