// HitList: the records that one recalled candidate of one field hits, walked
// in ascending record order as enter and leave events.
//
// A list is either before an interval (to is its end, from its first record)
// or inside one (to is -1, from is the record at which it ends); from is -1
// when the list is exhausted. Each event returns a signed weight change: the
// weight on entering, minus the weight on leaving. Lists with a mask bit keep
// the field's bit in a 64-bit match mask that all lists of an evaluation
// share, so that several candidates of one field hitting one record count
// once (the second enter returns 0, the first leave clears the bit, the
// second returns 0). Enter-only lists (variant 1) report each record once,
// set the bit and never clear it: the evaluation clears the bits of
// enter-only fields after each record.
//
// Classes, by what their array holds (base, the candidate's record offset, is
// added to every record id read from the array):
//   HitListSingle, HitListSingleNew      sorted record ids
//   HitListAbstraction(Single)           info values, each resolved through
//                                        the field's info map one at a time
//   HitListGroup                         [from, to) pairs (candidate infos
//                                        after the leading 0 marker)
//   HitListInterval                      info values v standing for the
//                                        records [offsets[v], offsets[v+1])
//   HitListInstantInterval               the same, values at or beyond the
//                                        main count through the instant
//                                        extension
//   HitListInstantOnlyInterval           all values through the extension
//   ContextListSingle, ContextListGroup  the records of a context
//                                        (ContextHitList)
// Every list is allocated from the calling thread's allocator (AceMem) and is
// used by one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "ace/core/mem.h"

class DastInfoMap;
struct DastInfoList;
struct TeraCand;

// What the instant interval lists need of a field's instant extension: the
// record range of an info value beyond the stored values.
class DastInstantIntervalSource {
  public:
    virtual ~DastInstantIntervalSource() = default;
    // The first record of an info value; -1 (all bits set) when it has none.
    virtual uint32_t first_record(uint32_t value) const = 0;
    // One past the last record of an info value.
    virtual uint32_t end_record(uint32_t value) const = 0;
};

class HitList : public AceMem {
  public:
    static constexpr uint32_t NONE = 0xFFFFFFFFu;  // -1: exhausted, inside, no bound

    enum Variant { ENTER_LEAVE = 0, ENTER_ONLY = 1, CONTEXT = 2, INTERVAL = 3 };

    HitList(const HitList&) = delete;
    HitList& operator=(const HitList&) = delete;

    // 1. Lists with an arena free it.
    virtual ~HitList() = default;
    // 2. weight when the next event enters (to is not -1), else minus weight.
    virtual int next_weight() const { return to != NONE ? weight : -weight; }
    // 3. Restricts the list to [first, end) and positions it on the first
    // interval that reaches first (its start raised to first); limit = end.
    // 1 when something remains, else 0 (exhausted).
    virtual int seek(uint32_t first, uint32_t end);
    // 4.
    virtual int get_quality() const { return quality; }
    // 5. Answered no by every list of this family.
    virtual bool query_flag() const { return false; }
    // 6. Two next_at steps with pos on a scratch mask; the second's weight.
    virtual int skip_to(int64_t pos);
    // 7. As next; id lists skip ids below *pos while moving, context lists
    // write next_start into *pos whenever they leave an entry.
    virtual int next_at(uint64_t* mask, int64_t* pos);
    // 8. Performs the next event; its weight change.
    virtual int next(uint64_t* mask) { return step(mask, 0, nullptr); }
    // 9. Appends the position of every event left (as many next_at steps
    // without a position would give: from before each step) to out, and
    // leaves the list exhausted. Id lists of enter-only records read their
    // array at once.
    virtual void drain(std::vector<uint32_t>* out);

    // The list for one candidate, or null (no infos; an info map of an
    // unknown kind, reported "Unexpected list configuration for
    // HitList::make_hit_iterator"). Infos of at least three values beginning
    // with 0 are [from, to) pairs (a group list); otherwise info values: record
    // ids without a map, values of the map's rows with one. singlePass
    // without keepLeave gives an enter-only list.
    static HitList* make_hit_iterator(const TeraCand* cand, uint32_t base, const DastInfoMap* infoMap,
                                      const DastInstantIntervalSource* instantExt, int quality, int weight,
                                      uint64_t maskBit, int nodeId, int tag, int priority, bool singlePass,
                                      bool keepLeave);
    // The heap order: true when a comes before b (smaller from, smaller to,
    // larger variant, quality, initial weight, mask bit, tag, node id,
    // priority, weight, limit, heap index, then identity).
    static bool heap_before(const HitList* a, const HitList* b);

    // Fields, in their documented order.
    uint32_t from = NONE;  // next event's position; -1 when exhausted
    uint32_t to = NONE;    // end of the interval about to be entered; -1 inside one
    int quality = 0;       // 0..255 (255 for context lists)
    int weight = 0;        // gained on entering, lost on leaving
    int initial_weight = 0;
    uint64_t mask_bit = 0;  // the field's bit; 0 for context lists
    int tag = -1;
    int node_id = -1;
    int pos = 0;   // current entry of the array
    int size = 0;  // entries of the array
    int variant = ENTER_LEAVE;
    int priority = 0;
    uint32_t limit = NONE;  // bound set by seek
    int heap_index = 0;
    const char* text = nullptr;

  protected:
    friend class ContextHitList;

    // How an array kind reads: ids, pairs, info values through a map, values
    // through an offset table.
    enum Shape { IDS, PAIRS, ABSTRACTION, INTERVALS };

    HitList(int shape, int variantValue);
    void init_common(int quality, int weight, uint64_t maskBit, int nodeId, int tag, int priority);
    // Moves to the first entry after the current one that ends above
    // minStart (ids: starts at or above it); exhausts the list (from = -1)
    // when none or when it starts at or beyond limit. The end is cut to
    // limit.
    virtual void advance(uint32_t minStart) = 0;
    // Positions on the first entry that ends above first; false when none.
    virtual bool position_at(uint32_t first) = 0;
    // The start of the entry after the current one; -2 when none.
    virtual int64_t following_start() const { return -2; }
    // Sets from and to for an entry [s, e), or exhausts at the bound.
    void place(uint32_t s, uint32_t e);
    void exhaust() {
        from = NONE;
        to = NONE;
    }
    int step(uint64_t* mask, uint32_t minPos, int64_t* nextStart);

    int shape_;       // Shape
    bool skipsIds_;   // next_at skips ids below pos
    bool isContext_;  // next_at reports next_start
};

// The context side of the two context lists.
class ContextHitList {
  public:
    virtual ~ContextHitList() = default;
    // The first record of the context entry after the current one; -2 when
    // there is none.
    virtual int64_t next_start() const = 0;

    // The list of a context part: kind 1 gives a ContextListSingle over the
    // ids, kind 2 a ContextListGroup over the pairs (quality 255, weight 1,
    // variant 2, no mask bit). Null for kinds 0 and 3 (turn offset ranges
    // into ranges first). Throws std::bad_alloc when memory runs out.
    static HitList* make(const DastInfoList& list);
};
