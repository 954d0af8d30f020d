/*
 * Turns sorted ids, range bounds, offset-table ids and combinations of these into streams of enter
 * and leave events. create_iterator picks the concrete walker for an info list, a caller reads
 * position() and then consumes that event with next(), and restrict builds a separate walker over
 * part of the set. The range kinds share seek_events, which steps with next() and, when it
 * overshoots into the middle of a range, calls place_inside to re-enter it. That call relies on
 * the state next() has just left, so nothing may move the iterator between the two. A combined
 * iterator pulls events from its subs, which must not be advanced from outside.
 */
#include "dast/method/dast_info_iterator.h"

#include <algorithm>

#include "ace/core/mem.h"
#include "dast/method/dast_info_list.h"

namespace {

// Asks for at least one element, so the arena never sees a zero-size request. The array belongs to
// the arena and must outlive the iterator pointed at it.
uint32_t* new_ids(AceAttach* arena, size_t n) {
    return static_cast<uint32_t*>(arena->malloc(int64_t(sizeof(uint32_t)) * int64_t(n ? n : 1)));
}

}  // namespace

// ---------------------------------------------------------------------------
// Common parts

uint32_t DastInfoIterator::seek_events(uint32_t target) {
    if (position() == kEnd) return kEnd;
    // A seek consumes at least one event, even when the iterator already stands at or beyond
    // target. Callers that want to keep such an event compare position() with the target first, as
    // the restrict methods do.
    if (position() >= target) {
        next();
        return position();
    }
    int event = 0;
    do event = next();
    while (position() != kEnd && position() < target);
    // The range just left held target: enter its rest at target.
    if (position() != kEnd && position() > target && arrives_at_end(event)) {
        // Example: in the range [2, 8), seek(5) steps from 2 to 8, sees that 8 is an end, and
        // returns to 5. The following next() then leads to 8 again.
        place_inside(target);
        return target;
    }
    return position();
}

DastInfoIterator* DastInfoIterator::all_ids_iterator() {
    // Static because the iterator only borrows its bounds and may live long after this call.
    static const uint32_t kAll[2] = {0, kEnd};
    return new DastInfoFromToIterator(kAll, 2);
}

// Reads through bound(), so a limited iterator is judged by its limit and not by the array entry
// behind it. A null iterator gives false.
bool DastInfoIterator::is_all_ids(const DastInfoIterator* it) {
    const auto* f = dynamic_cast<const DastInfoFromToIterator*>(it);
    return f && f->num_bounds() == 2 && f->bound(0) == 0 && f->bound(1) == kEnd;
}

int DastInfoIterator::size_hint(const DastInfoIterator* it) {
    if (!it) return 0;
    if (it->is_single()) return it->size();
    return dynamic_cast<const DastInfoFromToIterator*>(it) ? -1 : 0;
}

// The old id array is left untouched; single is pointed at the new one and starts again from its
// first id. The result can't exceed the n ids of single, which sizes the array.
int DastInfoIterator::intersect_with(DastInfoIterator* single, const DastInfoIterator* other,
                                     AceAttach* arena) {
    auto* s = dynamic_cast<DastInfoSingleIterator*>(single);
    if (!s || !other || !arena) return -1;
    const uint32_t* a = s->ids();
    const int n = s->size();
    uint32_t* out = new_ids(arena, size_t(n));
    int w = 0;
    if (const auto* o = dynamic_cast<const DastInfoSingleIterator*>(other)) {
        w = int(std::set_intersection(a, a + n, o->ids(), o->ids() + o->size(), out) - out);
    } else if (const auto* f = dynamic_cast<const DastInfoFromToIterator*>(other)) {
        // Both sides ascend, so r never moves back. With bounds 4 8 12 16 and ids 5, 8, 13, id 5
        // is kept, 8 moves r to the range at 12 and is dropped, and 13 is kept.
        for (int i = 0, r = 0; i < n; ++i) {
            while (r + 1 < f->num_bounds() && f->bound(r + 1) <= a[i]) r += 2;
            if (r + 1 < f->num_bounds() && f->bound(r) <= a[i]) out[w++] = a[i];
        }
    } else {
        return -1;
    }
    s->set_ids(out, w);
    return w;
}

int DastInfoIterator::merge_with(DastInfoIterator* single, const DastInfoIterator* other, AceAttach* arena) {
    auto* s = dynamic_cast<DastInfoSingleIterator*>(single);
    const auto* o = dynamic_cast<const DastInfoSingleIterator*>(other);
    if (!s || !o || !arena) return -1;
    uint32_t* out = new_ids(arena, size_t(s->size()) + size_t(o->size()));
    // An id found in both inputs is written once: 3, 7 and 7, 9 give 3, 7, 9. The array is sized
    // for inputs with nothing in common.
    const int w =
        int(std::set_union(s->ids(), s->ids() + s->size(), o->ids(), o->ids() + o->size(), out) - out);
    s->set_ids(out, w);
    return w;
}

// ---------------------------------------------------------------------------
// Single ids

DastInfoSingleIterator::DastInfoSingleIterator(const uint32_t* ids, int count)
    : ids_(ids), count_(ids && count > 0 ? count : 0) {
    reset();
}

void DastInfoSingleIterator::set_ids(const uint32_t* ids, int count) {
    ids_ = ids;
    count_ = ids && count > 0 ? count : 0;
    reset();
}

void DastInfoSingleIterator::reset() {
    index_ = 0;
    position_ = count_ > 0 ? ids_[0] : kEnd;
}

// The position alone tells whether the current id is being entered or left. Ids 5 and 6 give the
// positions 5, 6, 6, 7: the end of 5 and the start of 6 are separate events. Ids must be strictly
// ascending, since a repeated 5 would move the position back from 6 to 5.
int DastInfoSingleIterator::next() {
    if (position_ == kEnd) return -1;
    if (position_ == ids_[index_]) {
        position_ = ids_[index_] + 1;
        return +1;
    }
    ++index_;
    position_ = index_ < count_ ? ids_[index_] : kEnd;
    return -1;
}

uint32_t DastInfoSingleIterator::seek(uint32_t target) {
    if (position_ == kEnd) return kEnd;
    do ++index_;
    while (index_ < count_ && ids_[index_] < target);
    position_ = index_ < count_ ? ids_[index_] : kEnd;
    return position_;
}

// The new iterator points into the same id array, so nothing is copied. Ids 3, 7, 9 restricted to
// [4, 9) leave only 7.
DastInfoIterator* DastInfoSingleIterator::restrict(uint32_t from, AceAttach*, uint32_t to) {
    if (count_ == 0 || ids_[count_ - 1] < from) return nullptr;
    const uint32_t* lo = std::lower_bound(ids_, ids_ + count_, from);
    const uint32_t* hi = to ? std::lower_bound(lo, ids_ + count_, to) : ids_ + count_;
    if (hi <= lo) return nullptr;
    return new DastInfoSingleIterator(lo, int(hi - lo));
}

// ---------------------------------------------------------------------------
// Ranges

DastInfoFromToIterator::DastInfoFromToIterator(const uint32_t* bounds, int count)
    : bounds_(bounds), count_(bounds && count > 0 ? count : 0) {
    index_ = 0;
    // Reads the array directly because a virtual bound() called here would not reach the derived
    // class, whose limit is not set yet.
    position_ = count_ > 0 ? bounds_[0] : kEnd;
}

void DastInfoFromToIterator::reset() {
    index_ = 0;
    position_ = count_ > 0 ? bound(0) : kEnd;
}

int DastInfoFromToIterator::next() {
    if (position_ == kEnd) return -1;
    // An even index is a range start, so moving off it means arriving at an end.
    const int old = index_++;
    if (index_ >= count_) {
        position_ = kEnd;
        return -1;
    }
    position_ = bound(index_);
    return old % 2 == 0 ? +1 : -1;
}

void DastInfoFromToIterator::place_inside(uint32_t target) {
    position_ = target;
    // next() has already moved the index to the range's end; stepping back to its start makes the
    // following next() reach that end again and return +1.
    --index_;
}

// Example: bounds 4 8 12 16 20 24 restricted to [6, 14). For from, start is 0 and the range is
// raised to 6; for to, j is 2, strictly inside [12, 16), so last is 3 with limit 14. The result is
// [6, 8) and [12, 14).
DastInfoIterator* DastInfoFromToIterator::restrict(uint32_t from, AceAttach*, uint32_t to) {
    if (count_ < 2 || bounds_[count_ - 1] < from) return nullptr;
    const int n = count_ - count_ % 2;  // whole ranges only
    // The last bound at or below from: an end starts the part at the next
    // range, a start at that range (raised to from).
    int start = int(std::upper_bound(bounds_, bounds_ + n, from) - bounds_) - 1;
    if (start < 0) start = 0;
    if (start % 2) ++start;
    if (start >= n) return nullptr;
    int last = n - 1;  // index of the part's last bound
    uint32_t limit = 0;
    bool limited = false;
    if (to) {
        // Where ranges touch, as in 4 8 8 12, upper_bound selects the later 8, a start, so a to of
        // 8 drops the second range and keeps the first whole.
        const int j = int(std::upper_bound(bounds_, bounds_ + n, to) - bounds_) - 1;
        if (j < 0) return nullptr;
        if (j % 2 == 1) {
            last = j;  // to in a gap or at an end: through the range ending at j
        } else if (bounds_[j] == to) {
            last = j - 1;  // to at a start: that range is dropped
        } else {
            last = j + 1;  // strictly inside range j: it ends at to
            limit = to;
            limited = true;
        }
    }
    // Less than one whole range is left, for instance when from and to lie in the same gap or to
    // is the very first start.
    if (last < start + 1) return nullptr;
    const int count = last - start + 1;
    DastInfoFromToIterator* it = limited ? new DastInfoLimitFromToIterator(bounds_ + start, count, limit)
                                         : new DastInfoFromToIterator(bounds_ + start, count);
    if (it->position_ < from) it->position_ = from;
    if (it->position_ >= it->bound(1)) {  // a range raised to or past its end
        delete it;
        return nullptr;
    }
    return it;
}

// ---------------------------------------------------------------------------
// Offset-table ids

DastInfoExpandIterator::DastInfoExpandIterator(const uint32_t* ids, const uint32_t* table, int count)
    : ids_(ids), table_(table), count_(ids && table && count > 0 ? count : 0) {
    enter(0);
}

// Loads the range of the id at index, or the end state once the ids run out. The table needs an
// entry after the one for the largest id, because that entry is the range's end. While pending_ is
// set, the iterator stands in a range whose end is still to come.
void DastInfoExpandIterator::enter(int index) {
    index_ = index;
    pending_ = index < count_;
    position_ = pending_ ? table_[ids_[index]] : kEnd;
    pendingEnd_ = pending_ ? table_[ids_[index] + 1] : kEnd;
}

void DastInfoExpandIterator::reset() {
    enter(0);
}

int DastInfoExpandIterator::next() {
    if (position_ == kEnd) return -1;
    if (pending_) {
        position_ = pendingEnd_;
        pending_ = false;
        return +1;
    }
    enter(index_ + 1);
    return -1;
}

void DastInfoExpandIterator::place_inside(uint32_t target) {
    // next() has just made the range's end the position, so it is saved as the end still to come;
    // index_ stays on the same id.
    pendingEnd_ = position_;
    pending_ = true;
    position_ = target;
}

DastInfoIterator* DastInfoExpandIterator::restrict(uint32_t from, AceAttach*, uint32_t) {
    auto* it = new DastInfoExpandIterator(ids_, table_, count_);
    if (it->position_ < from) it->seek(from);
    if (it->position_ == kEnd) {
        delete it;
        return nullptr;
    }
    return it;
}

// ---------------------------------------------------------------------------
// Union and intersection

DastInfoCombineIterator::DastInfoCombineIterator(int n, DastInfoIterator* const* subs, bool intersect)
    : intersect_(intersect) {
    for (int i = 0; subs && i < n; ++i)
        if (subs[i]) subs_.push_back(subs[i]);
    step();
}

// Deletes the subs, so they must come from new and belong to no other iterator.
DastInfoCombineIterator::~DastInfoCombineIterator() {
    for (DastInfoIterator* s : subs_) delete s;
}

void DastInfoCombineIterator::reset() {
    coverage_ = 0;
    position_ = 0;
    pending_ = false;
    for (DastInfoIterator* s : subs_) s->reset();
    step();
}

DastInfoIterator* DastInfoCombineIterator::minimal() const {
    DastInfoIterator* best = nullptr;
    for (DastInfoIterator* s : subs_)
        if (!best || s->position() < best->position()) best = s;
    return best;
}

// Takes sub events in position order and counts in coverage_ how many subs are open, stopping only
// where the combined set changes. For [2, 5) and [4, 8), a union counts 1, 2, 1, 0 and stops at 2
// and 8, while an intersection stops at 4, where the count reaches 2, and at 5.
int DastInfoCombineIterator::step() {
    const int n = int(subs_.size());
    for (;;) {
        // On equal positions the earlier sub goes first. A union of [2, 5) and [5, 8) in that
        // order therefore yields two touching ranges, and in the reverse order one.
        DastInfoIterator* m = minimal();
        position_ = m ? m->position() : kEnd;
        if (position_ == kEnd) return -1;
        const int e = m->next();
        if (!intersect_) {
            if (coverage_ == 0) {
                coverage_ = 1;
                return -1;  // a merged range begins here
            }
            coverage_ += e;
            if (coverage_ == 0) return +1;  // and ends here
        } else {
            if (coverage_ == n) {
                coverage_ = n - 1;
                return -1;  // the intersection ends here
            }
            coverage_ += e;
            if (coverage_ == n) return +1;  // an intersection begins here
        }
    }
}

int DastInfoCombineIterator::next() {
    // The subs have already passed this end, so the saved event is replayed without touching them.
    if (pending_) {
        pending_ = false;
        position_ = pendingEnd_;
        coverage_ = pendingCoverage_;
        return intersect_ ? -1 : +1;
    }
    return step();
}

void DastInfoCombineIterator::place_inside(uint32_t target) {
    pendingEnd_ = position_;
    // The count after the range's end has to survive the detour, or later events would be counted
    // from the wrong base.
    pendingCoverage_ = coverage_;
    coverage_ = intersect_ ? int(subs_.size()) : 1;
    position_ = target;
    pending_ = true;
}

bool DastInfoCombineIterator::restrict_subs(uint32_t from, AceAttach* arena, uint32_t to,
                                            std::vector<DastInfoIterator*>* out) {
    for (DastInfoIterator* s : subs_) {
        DastInfoIterator* r = s->restrict(from, arena, to);
        if (r) {
            out->push_back(r);
        } else if (intersect_) {
            // One empty sub empties the whole intersection, so the parts built so far are freed
            // here; no combined iterator exists yet to own them. A union just omits the empty sub.
            for (DastInfoIterator* made : *out) delete made;
            out->clear();
            return false;
        }
    }
    return !out->empty();
}

DastInfoIterator* DastInfoOrIterator::restrict(uint32_t from, AceAttach* arena, uint32_t to) {
    std::vector<DastInfoIterator*> subs;
    if (!restrict_subs(from, arena, to, &subs)) return nullptr;
    auto* it = new DastInfoOrIterator(int(subs.size()), subs.data());
    if (it->position() < from) it->seek(from);
    return it;
}

DastInfoIterator* DastInfoAndIterator::restrict(uint32_t from, AceAttach* arena, uint32_t to) {
    std::vector<DastInfoIterator*> subs;
    if (!restrict_subs(from, arena, to, &subs)) return nullptr;
    auto* it = new DastInfoAndIterator(int(subs.size()), subs.data());
    if (it->position() < from) it->seek(from);
    // Each sub can have ids in the part without sharing any, as with [2, 4) and [6, 8). Deleting
    // the iterator frees the restricted subs too.
    if (it->position() == kEnd) {  // the subs do not meet there
        delete it;
        return nullptr;
    }
    return it;
}

// ---------------------------------------------------------------------------

DastInfoIterator* DastInfoList::create_iterator() const {
    switch (kind) {
        case IDS:
            return new DastInfoSingleIterator(data, count);
        case RANGES:
            return new DastInfoFromToIterator(data, count);
        case OFFSETS:
            return new DastInfoExpandIterator(data, offsets, count);
        default:
            // Any other kind stands for every record and not for an empty set.
            return DastInfoIterator::all_ids_iterator();
    }
}
