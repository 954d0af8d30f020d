/*
 * Turns the alternating range starts and ends of an info iterator into events for a heap keyed by
 * record. Construction loads the first non-empty range and places an event on it; advance then
 * takes the verdict on a candidate's event and moves on, through step and, for runs of parts,
 * advance_run. The filter iterator publishes its range start in a position that candidates read
 * through filterPos, which lets them jump over excluded records. A rangeStart of kEnd marks an
 * exhausted walk.
 */
#include "dare/flex/dare_flex_iterator.h"

#include <algorithm>

#include "dast/method/dast_info_iterator.h"

DareFlexIterator::DareFlexIterator(DastInfoIterator* info_, int match_, int query_, int bfid_, int part_)
    : info(info_), kind(ENTER), match(match_), query(query_), bfid(bfid_), part(part_) {
    if (info) {
        rangeStart = info->position();
        if (rangeStart != kEnd) {
            info->next();
            rangeEnd = info->position();
            if (rangeEnd == rangeStart) next_range();
        }
    }
    init_kind_and_place();
}

DareFlexIterator::~DareFlexIterator() {
    delete info;
}

void DareFlexIterator::init_kind_and_place() {
    place();
}

void DareFlexIterator::place() {
    kind = info && info->is_single() ? SINGLE : ENTER;
    record = rangeStart;
}

// Expects info to stand on the end of the current range, so two next() calls yield the following
// start and end. Empty ranges, where both are equal, are passed over. On exhaustion both bounds
// become kEnd.
bool DareFlexIterator::next_range() {
    if (!info) return false;
    do {
        // A range reaching up to kEnd is the last one; there is no further start to read.
        if (info->position() == kEnd) {
            rangeStart = rangeEnd = kEnd;
            return false;
        }
        info->next();
        rangeStart = info->position();
        if (rangeStart == kEnd) {
            rangeEnd = kEnd;
            return false;
        }
        info->next();
        rangeEnd = info->position();
    } while (rangeEnd == rangeStart);
    return true;
}

// With ranges [3,6) and [10,20), target 12 drops the first and trims the second to [12,20).
// Trimming leaves info on rangeEnd, as next_range needs.
void DareFlexIterator::skip_to(uint32_t target) {
    while (rangeStart != kEnd && rangeEnd <= target) next_range();
    if (rangeStart != kEnd && rangeStart < target) rangeStart = target;
}

void DareFlexIterator::step(bool accepted) {
    // Has to precede the moves below, which overwrite record.
    if (accepted && dupSlot) *dupSlot = int(record);
    if (kind == ENTER && accepted) {
        kind = LEAVE;
        record = rangeEnd;
        return;
    }
    const uint32_t f = filterPos ? *filterPos : 0;
    // A range entered below the filter position may still hold passing records: [5,20) with the
    // filter at 10 is entered again at 10. After LEAVE the range is used up, so the walk goes to
    // the next one.
    if (kind != LEAVE && record < f)
        skip_to(f);
    else
        next_range();
    if (rangeStart < f) skip_to(f);
    place();
}

// For parts [2,5) the calls return 1, 1 and 0 while part goes 3, 4 and back to 2; record moves
// only on the last call.
int DareFlexIterator::advance_run(bool accepted, int first, int end, bool* any) {
    *any = *any || accepted;
    if (part + 1 < end) {
        ++part;
        return 1;
    }
    part = first;
    const bool a = *any;
    *any = false;
    step(a);
    return 0;
}

// ---------------------------------------------------------------------------

DareFlexSingleIterator::DareFlexSingleIterator(DastInfoIterator* info_, int match_, int query_, int bfid_,
                                               int part_, int packedValue_)
    : DareFlexIterator(info_, match_, query_, bfid_, part_), packedValue(packedValue_) {}

// The clone owns the restricted iterator. Its filterPos and dupSlot start out null, so they must
// be set again before it takes part in a filtered walk.
DareFlexIterator* DareFlexSingleIterator::clone(uint32_t start, AceAttach* arena) const {
    DastInfoIterator* r = info ? info->restrict(start, arena, 0) : nullptr;
    if (!r) return nullptr;
    auto* c = new DareFlexSingleIterator(r, match, query, bfid, part, packedValue);
    return finish_clone(c);
}

int DareFlexSingleIterator::advance(bool accepted) {
    step(accepted);
    return 0;
}

// ---------------------------------------------------------------------------

DareFlexMultiIterator::DareFlexMultiIterator(DastInfoIterator* info_, int match_, int query_, int bfid_,
                                             int first_, int end_, std::vector<int> matches_,
                                             std::vector<int> queries_, std::vector<int> packs_)
    : DareFlexIterator(info_, match_, query_, bfid_, first_),
      first(first_),
      end(end_),
      matches(std::move(matches_)),
      queries(std::move(queries_)),
      packs(std::move(packs_)) {}

// The clone begins at the first part with no acceptance carried over, wherever this iterator
// stands in its run.
DareFlexIterator* DareFlexMultiIterator::clone(uint32_t start, AceAttach* arena) const {
    DastInfoIterator* r = info ? info->restrict(start, arena, 0) : nullptr;
    if (!r) return nullptr;
    auto* c = new DareFlexMultiIterator(r, match, query, bfid, first, end, matches, queries, packs);
    return finish_clone(c);
}

int DareFlexMultiIterator::advance(bool accepted) {
    return advance_run(accepted, first, end, &anyAccepted_);
}

// ---------------------------------------------------------------------------

DareFlexAmortizedIterator::DareFlexAmortizedIterator(DastInfoIterator* info_, int bfid_, int first_, int end_,
                                                     int packedValue_)
    : DareFlexIterator(info_, packed_match(packedValue_), 0, bfid_, first_),
      packedValue(packedValue_),
      first(first_),
      end(end_) {}

DareFlexIterator* DareFlexAmortizedIterator::clone(uint32_t start, AceAttach* arena) const {
    DastInfoIterator* r = info ? info->restrict(start, arena, 0) : nullptr;
    if (!r) return nullptr;
    auto* c = new DareFlexAmortizedIterator(r, bfid, first, end, packedValue);
    return finish_clone(c);
}

int DareFlexAmortizedIterator::advance(bool accepted) {
    return advance_run(accepted, first, end, &anyAccepted_);
}

// ---------------------------------------------------------------------------

DareFlexFilterIterator::DareFlexFilterIterator(DastInfoIterator* info_)
    : DareFlexIterator(info_, 0, 0, -1, -1) {
    // Replaces the candidate event the base constructor placed at the range start.
    kind = FILTER;
    record = rangeEnd;
}

void DareFlexFilterIterator::attach(uint32_t* position) {
    position_ = position;
    filterPos = position;
    *position_ = rangeStart;
    record = rangeStart == kEnd ? kEnd : rangeEnd;
}

// Ignores the verdict. From [3,6) to [10,20) the shared position goes from 3 to 10 and the event
// from 6 to 20.
int DareFlexFilterIterator::advance(bool) {
    next_range();
    if (position_) *position_ = rangeStart;
    record = rangeStart == kEnd ? kEnd : rangeEnd;
    kind = FILTER;
    return 0;
}

// ---------------------------------------------------------------------------

DareFlexIterator* dare_flex_make_iterator(DastInfoIterator* info, int match, int query, int confidence,
                                          int first, int n, int bfid, bool amortized) {
    // Packed with match 0 so that contributions can be added below; they must stay within 0..65535
    // or they would carry into the confidence bits.
    const int base = DareFlexIterator::pack(bfid, confidence, 0);
    if (amortized)
        return new DareFlexAmortizedIterator(info, bfid, first, first + std::max(n, 1), base + match);
    if (n < 2) return new DareFlexSingleIterator(info, match, query, bfid, first, base + match);
    std::vector<int> ms(size_t(n), match / n), qs(size_t(n), query / n), ps(size_t(n), 0);
    // The remainder keeps the sum exact: match 17 over 3 parts gives 7, 5, 5.
    ms[0] += match % n;
    qs[0] += query % n;
    for (int j = 0; j < n; ++j) ps[size_t(j)] = base + ms[size_t(j)];
    return new DareFlexMultiIterator(info, match, query, bfid, first, first + n, std::move(ms), std::move(qs),
                                     std::move(ps));
}
