// The HitList family: one event stepper over four array shapes.
#include "dast/method/dast_hit_list.h"

#include <algorithm>

#include "ace/core/reporter.h"
#include "dast/method/dast_info_list.h"
#include "dast/method/dast_info_map.h"
#include "tera/result/result.h"

namespace {

// A record id in 32 bits; ids that do not fit read as -1 (past every bound).
inline uint32_t rec32(uint64_t v) {
    // The sum comes in as 64 bits, so an id that overflows stops here instead of wrapping: id 10
    // with base 0xFFFFFFFA is 0x100000004 and reads as NONE, not as record 4.
    return v >= HitList::NONE ? HitList::NONE : uint32_t(v);
}

// ---- Record ids ----

class IdsList : public HitList {
  public:
    IdsList(int variantValue, const uint32_t* ids, int n, uint32_t base)
        : HitList(IDS, variantValue), data_(ids), base_(base) {
        size = n;
        // Needs no advance call: the first id is placed directly, each id being the one-record
        // interval [r, r + 1).
        pos = 0;
        if (n > 0)
            place(rec(0), rec(0) + 1);
        else
            exhaust();
    }

  protected:
    uint32_t rec(int i) const { return rec32(uint64_t(data_[i]) + base_); }
    void advance(uint32_t minStart) override {
        // Resumes after the current entry. Callers pass at least the end of the interval just
        // left, so duplicates of the current id fall below minStart and are passed over.
        for (pos++; pos < size; pos++) {
            uint32_t r = rec(pos);
            if (r >= minStart) {
                // The ids are sorted, so once one no longer fits in 32 bits the rest do not
                // either, and the list ends.
                if (r == NONE) break;
                place(r, r + 1);
                return;
            }
        }
        pos = size;
        exhaust();
    }
    bool position_at(uint32_t first) override {
        // The comparison is made in 64 bits so that adding the base cannot wrap and break the
        // sorted order the search relies on. Ids 3, 7, 12 with base 100 and first 105 give index
        // 1, record 107.
        const uint32_t* p = std::partition_point(data_, data_ + size,
                                                 [&](uint32_t x) { return uint64_t(x) + base_ < first; });
        pos = int(p - data_);
        if (pos >= size || rec(pos) == NONE) return false;
        place(rec(pos), rec(pos) + 1);
        return true;
    }
    int64_t following_start() const override {
        // Only peeks: pos stays where it is, and ids equal to the current one are skipped so that
        // the answer is a different record.
        for (int i = pos + 1; i < size; i++)
            if (rec(i) > rec(pos)) return rec(i);
        return -2;
    }
    // An enter-only step moves to the next id above the current one, and
    // the list ends at an id of -1 or at the limit: the same ids, read in one
    // loop without an event per record.
    void drain(std::vector<uint32_t>* out) override {
        // Lists with leave events must go through the stepper, because each of their records gives
        // two positions, its start and its end.
        if (variant != ENTER_ONLY) {
            HitList::drain(out);
            return;
        }
        if (from == NONE) return;
        // Starts from the placed position, not from the array's beginning, so a list that was
        // sought or partly walked gives only what is left.
        uint32_t last = from;
        out->push_back(last);
        for (int i = pos + 1; i < size; i++) {
            const uint32_t r = rec(i);
            if (r <= last) continue;
            if (r == NONE || r >= limit) break;
            out->push_back(r);
            last = r;
        }
        // Both the index and the position are moved to the end, so the list looks the same as one
        // that was stepped until exhausted.
        pos = size;
        exhaust();
    }

    const uint32_t* data_;  // sorted record ids (not owned)
    uint32_t base_;         // added to every id
};

class HitListSingle : public IdsList {
  public:
    HitListSingle(const uint32_t* ids, int n, uint32_t base) : IdsList(ENTER_LEAVE, ids, n, base) {}
};

class HitListSingleNew : public IdsList {
  public:
    HitListSingleNew(const uint32_t* ids, int n, uint32_t base) : IdsList(ENTER_ONLY, ids, n, base) {}
};

class ContextListSingle : public IdsList, public ContextHitList {
  public:
    // The CONTEXT variant is stepped with enter and leave events like ENTER_LEAVE; isContext_ is
    // what makes next_at report the following start.
    ContextListSingle(const uint32_t* ids, int n) : IdsList(CONTEXT, ids, n, 0) { isContext_ = true; }
    int64_t next_start() const override { return pos < size ? following_start() : -2; }
};

// ---- [from, to) pairs ----

class PairsList : public HitList {
  public:
    // The pairs start at index first of the array.
    PairsList(int variantValue, const uint32_t* values, int n, int first)
        : HitList(PAIRS, variantValue), data_(values) {
        size = n;
        // One pair before the first, since advance steps by two before it reads. The call below
        // runs this class's own advance, as virtual calls in a constructor do not reach a derived
        // class.
        pos = first - 2;
        advance(0);
    }

  protected:
    void advance(uint32_t minStart) override {
        for (pos += 2; pos + 1 < size; pos += 2) {
            // Empty pairs are dropped, as are pairs that start below minStart. Touching pairs are
            // both kept: after [10, 20) is left at 20, minStart is 20 and [20, 30) still
            // qualifies.
            if (data_[pos] < minStart || data_[pos] >= data_[pos + 1]) continue;
            place(data_[pos], data_[pos + 1]);
            return;
        }
        pos = size;
        exhaust();
    }
    bool position_at(uint32_t first) override {
        // The parity of size tells the two layouts apart, so the constructors must keep it: odd
        // with the leading marker, even without it.
        int start = size % 2;  // 1 when the marker leads
        int lo = 0, hi = (size - start) / 2;
        // Finds the first pair whose end is above first. For 0, 10, 20, 30, 40 and first 25, the
        // end 20 is rejected and 40 accepted, so pos becomes 3 and [30, 40) is placed. A pair that
        // already began before first is placed whole; seek then raises its start.
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            if (data_[start + 2 * mid + 1] <= first)
                lo = mid + 1;
            else
                hi = mid;
        }
        for (pos = start + 2 * lo; pos + 1 < size; pos += 2) {
            if (data_[pos] >= data_[pos + 1]) continue;
            place(data_[pos], data_[pos + 1]);
            return true;
        }
        return false;
    }
    int64_t following_start() const override {
        for (int i = pos + 2; i + 1 < size; i += 2)
            if (data_[i] < data_[i + 1]) return data_[i];
        return -2;
    }

    const uint32_t* data_;  // pairs (not owned)
};

class HitListGroup : public PairsList {
  public:
    // infos: the 0 marker, then the pairs.
    HitListGroup(const uint32_t* infos, int n) : PairsList(ENTER_LEAVE, infos, n, 1) {}
};

class ContextListGroup : public PairsList, public ContextHitList {
  public:
    // An unpaired last value is cut off, which also keeps size even, as position_at needs to find
    // the pairs from index 0.
    ContextListGroup(const uint32_t* pairs, int n) : PairsList(CONTEXT, pairs, n - n % 2, 0) {
        isContext_ = true;
    }
    int64_t next_start() const override { return pos < size ? following_start() : -2; }
};

// ---- Info values over an offset table (and the instant extension) ----

class IntervalsList : public HitList {
  public:
    IntervalsList(const uint32_t* values, int n, uint32_t base, const uint32_t* table, uint32_t tableCount,
                  uint32_t mainCount, const DastInstantIntervalSource* instant)
        : HitList(INTERVALS, INTERVAL),
          data_(values),
          base_(base),
          table_(table),
          tableCount_(tableCount),
          mainCount_(mainCount),
          instant_(instant) {
        size = n;
        // Before the first value, so that advance starts looking at index 0.
        pos = -1;
        advance(0);
    }

  protected:
    // The records of the value at i; false when it has none.
    bool range(int i, uint32_t* s, uint32_t* e) const {
        uint32_t v = data_[i];
        uint64_t a, b;
        // Main values are rows of the offset table. With offsets 0, 4, 4, 9 and base 100, value 0
        // covers [100, 104), value 1 is empty and value 2 covers [104, 109).
        if (v < mainCount_) {
            // A row needs the offset after it as well; the sum is widened so that the largest
            // value cannot wrap to 0 and pass the check.
            if (!table_ || uint64_t(v) + 1 >= tableCount_) return false;
            a = table_[v];
            b = table_[v + 1];
        } else {
            if (!instant_) return false;
            a = instant_->first_record(v);
            b = instant_->end_record(v);
            // Must be tested before the base is added, since the sum would no longer equal NONE.
            if (a == NONE) return false;
        }
        *s = rec32(a + base_);
        *e = rec32(b + base_);
        return *s < *e;
    }
    // The first value from i on whose records end above minStart.
    void place_from(int i, uint32_t minStart) {
        for (pos = i; pos < size; pos++) {
            // Skips repeats within this scan. A repeat of the value just left can be the entry at
            // i itself; it is dropped below instead, because its end is not above minStart.
            if (pos > i && data_[pos] == data_[pos - 1]) continue;
            uint32_t s, e;
            if (!range(pos, &s, &e) || e <= minStart) continue;
            // The start is raised to minStart so that records already passed are not entered again
            // when ranges overlap.
            place(std::max(s, minStart), e);
            return;
        }
        pos = size;
        exhaust();
    }
    void advance(uint32_t minStart) override { place_from(pos + 1, minStart); }
    bool position_at(uint32_t first) override {
        // Values ascend and so do their ends: the first whose end is above
        // first (values without records end where the table says).
        auto endOf = [&](int i) -> uint64_t {
            uint32_t v = data_[i];
            if (v < mainCount_) {
                // A value that cannot be resolved counts as ending above everything, which sends
                // the search to its left; place_from then skips it when it finds no range.
                if (!table_ || uint64_t(v) + 1 >= tableCount_) return UINT64_MAX;
                // An empty row still has a usable end, equal to that of the row before, so the
                // ends stay in order. With offsets 0, 4, 4, 9, values 0, 1, 2 and first 4, the
                // ends 4, 4, 9 lead to value 2.
                return uint64_t(table_[v + 1]) + base_;
            }
            return instant_ ? uint64_t(instant_->end_record(v)) + base_ : UINT64_MAX;
        };
        int lo = 0, hi = size;
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            if (endOf(mid) <= first)
                lo = mid + 1;
            else
                hi = mid;
        }
        place_from(lo, first);
        // Finding a value is not enough: place exhausts the list when the value starts at or
        // beyond the limit.
        return from != NONE;
    }

    const uint32_t* data_;                      // info values (not owned)
    uint32_t base_;                             // added to every record
    const uint32_t* table_;                     // offset table of the main values
    uint32_t tableCount_;                       // entries of the table
    uint32_t mainCount_;                        // values below it use the table; -1: all
    const DastInstantIntervalSource* instant_;  // the values beyond the main count
};

// The three interval classes share all their behaviour, because range picks the table or the
// extension for each value; they differ only in type, which make_hit_iterator chooses.
class HitListInterval : public IntervalsList {
    using IntervalsList::IntervalsList;
};
class HitListInstantInterval : public IntervalsList {
    using IntervalsList::IntervalsList;
};
class HitListInstantOnlyInterval : public IntervalsList {
    using IntervalsList::IntervalsList;
};

// ---- Info values resolved through an info map ----

class AbstractionList : public HitList {
  public:
    AbstractionList(int variantValue, const uint32_t* values, int n, const DastInfoMap* map, uint32_t base)
        : HitList(ABSTRACTION, variantValue), data_(values), map_(map), base_(base) {
        size = n;
        pos = 0;
        if (n > 0) resolve(0);
        // Before the first id of the value just resolved, so that advance begins its scan at id 0.
        idPos_ = -1;
        advance(0);
    }

  protected:
    // Loads the record ids of the value at i (the arena holds one value's ids).
    void resolve(int i) {
        // Frees the previous value's ids, so pointers into them end here. The two fields are
        // cleared as well, so that a value without records reads as empty and not as the old one.
        arena_.free_all();
        ids_ = nullptr;
        numIds_ = 0;
        DastInfoList l = DastInfoMap::records_of_row(map_, data_[i], &arena_);
        const uint32_t* ids = nullptr;
        int n = l.get_ids(&ids, &arena_);
        if (n > 0) {
            ids_ = ids;
            numIds_ = n;
        }
    }
    uint32_t rec(int k) const { return rec32(uint64_t(ids_[k]) + base_); }
    // From id k of the current value on, the first record at or above minStart.
    void scan(int k, uint32_t minStart) {
        // Finishes the current value's ids, then goes on value by value. With ids 3, 8 followed by
        // a value with 8, 12, leaving record 8 gives minStart 9, so the second 8 is skipped and 12
        // is placed.
        for (;;) {
            for (idPos_ = k; idPos_ < numIds_; idPos_++) {
                uint32_t r = rec(idPos_);
                if (r >= minStart && r != NONE) {
                    place(r, r + 1);
                    return;
                }
            }
            // A repeated value would only resolve to the same ids again, so it is passed over
            // without that cost.
            do {
                pos++;
            } while (pos < size && data_[pos] == data_[pos - 1]);
            if (pos >= size) {
                pos = size;
                exhaust();
                return;
            }
            resolve(pos);
            k = 0;
        }
    }
    void advance(uint32_t minStart) override {
        // Guards the empty list and one already at its end, for which scan would move pos on past
        // size.
        if (pos >= size) {
            exhaust();
            return;
        }
        scan(idPos_ + 1, minStart);
    }
    bool position_at(uint32_t first) override {
        // The last value whose first record is not above first, then onward.
        int lo = 0, hi = size;
        // Each probe resolves a whole value into the arena, so a seek costs a lookup per halving.
        // A value without records counts as lying above first.
        while (lo < hi) {
            int mid = (lo + hi) / 2;
            resolve(mid);
            if (numIds_ > 0 && rec(0) <= first)
                lo = mid + 1;
            else
                hi = mid;
        }
        // Steps back one value, since it may begin before first and still reach it. For ids 2, 6,
        // then 10, 14, then 20, and first 12, the search stops at the third value; the second is
        // scanned and gives 14.
        pos = lo > 0 ? lo - 1 : 0;
        if (size == 0) return false;
        // The arena holds whichever value was probed last, so the chosen one has to be loaded
        // again.
        resolve(pos);
        scan(0, first);
        return from != NONE;
    }

    AceAttach arena_;                // the current value's ids
    const uint32_t* data_;           // info values (not owned)
    const DastInfoMap* map_;         // resolves a value into record ids
    uint32_t base_;                  // added to every record
    const uint32_t* ids_ = nullptr;  // the current value's record ids
    int numIds_ = 0;
    int idPos_ = 0;  // the current id of the value
};

class HitListAbstraction : public AbstractionList {
  public:
    HitListAbstraction(const uint32_t* values, int n, const DastInfoMap* map, uint32_t base)
        : AbstractionList(ENTER_LEAVE, values, n, map, base) {}
};

class HitListAbstractionSingle : public AbstractionList {
  public:
    HitListAbstractionSingle(const uint32_t* values, int n, const DastInfoMap* map, uint32_t base)
        : AbstractionList(ENTER_ONLY, values, n, map, base) {}
};

}  // namespace

// ---- HitList ----

HitList::HitList(int shape, int variantValue)
    : variant(variantValue), shape_(shape), skipsIds_(shape == IDS), isContext_(false) {}

// Runs after the constructor has placed the list and leaves from, to, pos, size and variant alone.
// It removes any limit, so it must come before seek.
void HitList::init_common(int q, int w, uint64_t maskBit, int nodeId, int t, int prio) {
    quality = q;
    weight = w;
    initial_weight = w;
    mask_bit = maskBit;
    node_id = nodeId;
    tag = t;
    priority = prio;
    limit = NONE;
    heap_index = 0;
    text = nullptr;
}

void HitList::place(uint32_t s, uint32_t e) {
    if (s >= limit || s == NONE) {
        exhaust();
        return;
    }
    from = s;
    // An interval crossing the limit is cut: [40, 60) under limit 50 becomes [40, 50). Enter-only
    // lists take one record at a time, whatever the end.
    to = variant == ENTER_ONLY ? s + 1 : std::min(e, limit);
}

int HitList::step(uint64_t* mask, uint32_t minPos, int64_t* nextStart) {
    uint64_t scratch = 0;
    if (!mask) mask = &scratch;
    // An exhausted list can be stepped again without harm; it reports no change and does not touch
    // the mask.
    if (from == NONE) return 0;
    if (variant == ENTER_ONLY) {
        int r = weight;
        if (mask_bit) {
            r = (*mask & mask_bit) ? 0 : weight;
            *mask |= mask_bit;
        }
        // The record is finished in this one event, so the list moves at once, past the record and
        // up to minPos if that is further.
        advance(std::max(from + 1, minPos));
        return r;
    }
    if (to != NONE) {  // enter
        // The end becomes the position of the next event, and clearing to marks the list as
        // inside. [10, 12) thus gives plus weight at 10, then minus weight at 12.
        from = to;
        to = NONE;
        // Pair lists count on their own and ignore the field's bit, both here and on leaving.
        if (shape_ == PAIRS || mask_bit == 0) return weight;
        if (*mask & mask_bit) return 0;
        *mask |= mask_bit;
        return weight;
    }
    // leave: move to the next entry, then settle the mask
    if (nextStart) *nextStart = following_start();
    // By now from is the end of the interval being left, so the next entry cannot go back before
    // it. This changes pos, which is why the following start is read first.
    advance(std::max(from, minPos));
    if (shape_ == PAIRS) return -weight;
    // Whichever list of the field leaves first finds the bit set, clears it and returns the loss;
    // the ones leaving after it find it clear.
    if (mask_bit && (*mask & mask_bit)) {
        *mask &= ~mask_bit;
        return -weight;
    }
    if (shape_ == INTERVALS) return 0;
    return mask_bit ? 0 : -weight;
}

int HitList::next_at(uint64_t* mask, int64_t* pos) {
    uint32_t minPos = 0;
    // Positions at or below 0, such as the -2 that means no next entry, skip nothing. Those too
    // large for 32 bits become NONE, which exhausts the list when it next moves.
    if (skipsIds_ && pos && *pos > 0) minPos = *pos >= int64_t(NONE) ? NONE : uint32_t(*pos);
    int64_t ns = -2;
    int r = step(mask, minPos, isContext_ ? &ns : nullptr);
    // A negative change means an entry was left; on entering, ns was never filled in and must not
    // reach the caller.
    if (isContext_ && r < 0 && pos) *pos = ns;
    return r;
}

void HitList::drain(std::vector<uint32_t>* out) {
    uint64_t scratch = 0;
    // The position is taken before each step, so an enter and leave list over [10, 12) appends 10
    // and 12.
    while (from != NONE) {
        out->push_back(from);
        next_at(&scratch, nullptr);
    }
}

int HitList::skip_to(int64_t pos) {
    // The caller's mask stays untouched. The second step sees the bit and position left by the
    // first, as pos is a local copy.
    uint64_t scratch = 0;
    next_at(&scratch, &pos);
    return next_at(&scratch, &pos);
}

int HitList::seek(uint32_t first, uint32_t end) {
    // Set before positioning, because place cuts ends and rejects starts by it. Positioning
    // searches the whole array, so a seek may also go backwards or revive an exhausted list.
    limit = end;
    if (!position_at(first) || from == NONE) {
        exhaust();
        return 0;
    }
    // The entry found may have begun earlier. Seeking [15, 30) in an entry [10, 20) leaves [15,
    // 20).
    if (from < first) from = first;
    if (from >= end) {
        exhaust();
        return 0;
    }
    // Raising the start can leave the old end behind, and enter-only lists keep to at one past
    // from.
    if (variant == ENTER_ONLY) to = from + 1;
    return 1;
}

HitList* HitList::make_hit_iterator(const TeraCand* cand, uint32_t base, const DastInfoMap* infoMap,
                                    const DastInstantIntervalSource* instantExt, int q, int w,
                                    uint64_t maskBit, int nodeId, int t, int prio, bool singlePass,
                                    bool keepLeave) {
    if (!cand) return nullptr;
    const unsigned* infos = nullptr;
    int n = cand->get_infos(&infos);
    if (n <= 0) return nullptr;
    // Only id lists and resolved lists have an enter-only form; pair and interval lists below keep
    // their leave events whatever is asked.
    bool enterOnly = singlePass && !keepLeave;
    HitList* list = nullptr;
    if (n >= 3 && infos[0] == 0) {
        // Drops an unpaired last value so that the marker plus whole pairs remain: 6 infos become
        // 5, the marker and two pairs.
        list = new HitListGroup(infos, n - (n - 1) % 2);
    } else if (!infoMap) {
        if (enterOnly)
            list = new HitListSingleNew(infos, n, base);
        else
            list = new HitListSingle(infos, n, base);
    } else {
        switch (infoMap->kind()) {
            case DastInfoMap::KIND_SINGLE: {
                const DastIntervalArray* b = infoMap->get_intervals();
                // Without an extension the bound is NONE, so the values are looked up in the table
                // alone.
                uint32_t mainCount = instantExt ? infoMap->get_upper_bound() : NONE;
                const uint32_t* table = b ? b->boundaries : nullptr;
                uint32_t tableCount = b ? b->count : 0;
                // The infos ascend, so the first and last value settle the class. With a main
                // count of 100, the infos 120, 130 are all beyond it, 5, 9 all below, and 5, 120
                // need both sources.
                if (infos[0] >= mainCount)
                    list = new HitListInstantOnlyInterval(infos, n, base, table, tableCount, mainCount,
                                                          instantExt);
                else if (infos[n - 1] < mainCount)
                    list = new HitListInterval(infos, n, base, table, tableCount, mainCount, instantExt);
                else
                    list =
                        new HitListInstantInterval(infos, n, base, table, tableCount, mainCount, instantExt);
                break;
            }
            case DastInfoMap::KIND_INTERVAL:
            case DastInfoMap::KIND_OFFSET:
                if (enterOnly)
                    list = new HitListAbstractionSingle(infos, n, infoMap, base);
                else
                    list = new HitListAbstraction(infos, n, infoMap, base);
                break;
            default:
                AceReporter::printf(AceReporter::follow_default(),
                                    "Unexpected list configuration for HitList::make_hit_iterator\n");
                return nullptr;
        }
    }
    // The constructor positioned the list; the common fields keep it.
    list->init_common(q, w, maskBit, nodeId, t, prio);
    // The caller owns the list. It may be exhausted from the start, when none of its values has
    // records, so a non-null result does not promise a hit.
    return list;
}

bool HitList::heap_before(const HitList* a, const HitList* b) {
    if (a->from != b->from) return a->from < b->from;
    // At the same position a list about to enter comes before one about to leave, because to is
    // NONE, the largest value, inside an interval.
    if (a->to != b->to) return a->to < b->to;
    if (a->variant != b->variant) return a->variant > b->variant;
    if (a->quality != b->quality) return a->quality > b->quality;
    if (a->initial_weight != b->initial_weight) return a->initial_weight > b->initial_weight;
    if (a->mask_bit != b->mask_bit) return a->mask_bit > b->mask_bit;
    if (a->tag != b->tag) return a->tag > b->tag;
    if (a->node_id != b->node_id) return a->node_id > b->node_id;
    if (a->priority != b->priority) return a->priority > b->priority;
    if (a->weight != b->weight) return a->weight > b->weight;
    if (a->limit != b->limit) return a->limit > b->limit;
    if (a->heap_index != b->heap_index) return a->heap_index > b->heap_index;
    // Makes the order total, so two distinct lists never tie; std::less is used because plain
    // comparison of unrelated pointers has no guaranteed order.
    return std::less<const HitList*>()(a, b);
}

HitList* ContextHitList::make(const DastInfoList& l) {
    HitList* list;
    // A negative count is read as empty. The count is of array values, so for ranges it is twice
    // the number of pairs.
    int n = l.count > 0 ? l.count : 0;
    if (l.kind == DastInfoList::IDS)
        list = new ContextListSingle(l.data, n);
    else if (l.kind == DastInfoList::RANGES)
        list = new ContextListGroup(l.data, n);
    else
        return nullptr;
    // The weight of 1 makes each leave return -1, the negative change on which next_at hands out
    // the next start; a weight of 0 would silence it.
    list->init_common(255, 1, 0, -1, -1, 0);
    return list;
}
