// Flex iterators: one candidate's records walked in ascending order as
// events of the collection heap (DareFlexHeap). A candidate that covers one
// query part is a SingleIterator, one covering a run of parts a
// MultiIterator (the contributions spread over the parts), an amortized
// placeholder an AmortizedIterator; the FilterIterator moves the heap's
// filter position from one passing record range to the next.
//
// Kinds: 1 a single-record event (the candidate's records are single ids),
// 2 a range entered at its start, 3 a range left at its end, 4 the end of a
// filter range. The packed assignment of a query part is bits 24..31 the
// base field id, 16..23 the confidence and 0..15 the match contribution.
//
// Every iterator owns its info iterator. Iterators of one collection part
// are used by that part's thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "ace/core/mem.h"

class DastInfoIterator;

class DareFlexIterator {
  public:
    static void* operator new(size_t size) { return AceMem::operator new(size); }
    static void operator delete(void* p) { AceMem::operator delete(p); }

    enum Kind { SINGLE = 1, ENTER = 2, LEAVE = 3, FILTER = 4 };
    static constexpr uint32_t kEnd = 0xFFFFFFFFu;

    // Takes info (owned); the first event is placed at its first record.
    DareFlexIterator(DastInfoIterator* info, int match, int query, int bfid, int part);
    DareFlexIterator(const DareFlexIterator&) = delete;
    DareFlexIterator& operator=(const DareFlexIterator&) = delete;
    virtual ~DareFlexIterator();

    // A copy over the records from start on (its own restricted info
    // iterator); null when no record is left there or for a filter.
    virtual DareFlexIterator* clone(uint32_t start, AceAttach* arena) const = 0;
    // The packed assignment for a query part; 0 for none.
    virtual int packed(int) const { return 0; }
    virtual int match_for(int) const { return match; }
    // To the next event with the acceptance of the current one; more than
    // 0 while the same record has further parts to hand out.
    virtual int advance(bool accepted) = 0;
    virtual bool is_amortized() const { return false; }
    virtual int query_for(int) const { return query; }

    // The packed value of a base field, confidence and match contribution.
    static int pack(int bfid, int confidence, int match) {
        return int((uint32_t(bfid) << 24) | (uint32_t(confidence & 0xFF) << 16) | uint32_t(match & 0xFFFF));
    }
    static int packed_field(int p) { return int(uint32_t(p) >> 24); }
    static int packed_confidence(int p) { return (p >> 16) & 0xFF; }
    static int packed_match(int p) { return p & 0xFFFF; }

    DastInfoIterator* info;               // owned
    const uint32_t* filterPos = nullptr;  // the owning heap's filter position
    int kind;                             // Kind
    uint32_t record = kEnd;               // the current event's record (the heap key)
    int match;                            // match contribution
    int query;                            // query contribution
    int bfid;                             // base field id
    int* dupSlot = nullptr;               // duplicate slot (the record last accepted), or null
    int part;                             // current query part; -1 for none
    const char* label = nullptr;          // "MANDATORY_ITERATOR" or none
    int64_t seq = 0;                      // registration order: the heap's last tie-breaker

  protected:
    // The step to the next event of the candidate walk (kinds 1 to 3): an
    // accepted range start waits at its end; otherwise the next range (or,
    // below the filter position, the first record at or after it).
    void step(bool accepted);
    // The advance of an iterator over parts [first, end): the next part of
    // the same record, else (after the last part) the step with the
    // acceptance of any of the record's parts.
    int advance_run(bool accepted, int first, int end, bool* any);
    // The current range [rangeStart, rangeEnd) of the info iterator.
    bool next_range();
    void skip_to(uint32_t target);
    void place();  // record and kind from the current range
    void init_kind_and_place();
    // c with this iterator's label and registration order.
    DareFlexIterator* finish_clone(DareFlexIterator* c) const {
        c->label = label;
        c->seq = seq;
        return c;
    }
    uint32_t rangeStart = kEnd;
    uint32_t rangeEnd = kEnd;
};

class DareFlexSingleIterator : public DareFlexIterator {
  public:
    DareFlexSingleIterator(DastInfoIterator* info, int match, int query, int bfid, int part, int packedValue);
    DareFlexIterator* clone(uint32_t start, AceAttach* arena) const override;
    int packed(int) const override { return packedValue; }
    int advance(bool accepted) override;
    int packedValue;
};

class DareFlexMultiIterator : public DareFlexIterator {
  public:
    // Parts [first, end); per part its match, query and packed value.
    DareFlexMultiIterator(DastInfoIterator* info, int match, int query, int bfid, int first, int end,
                          std::vector<int> matches, std::vector<int> queries, std::vector<int> packs);
    DareFlexIterator* clone(uint32_t start, AceAttach* arena) const override;
    int packed(int p) const override { return in(p) ? packs[size_t(p - first)] : 0; }
    int match_for(int p) const override { return in(p) ? matches[size_t(p - first)] : 0; }
    int query_for(int p) const override { return in(p) ? queries[size_t(p - first)] : 0; }
    int advance(bool accepted) override;
    bool in(int p) const { return p >= first && p < end; }
    int first, end;
    std::vector<int> matches, queries, packs;

  protected:
    bool anyAccepted_ = false;
};

class DareFlexAmortizedIterator : public DareFlexIterator {
  public:
    DareFlexAmortizedIterator(DastInfoIterator* info, int bfid, int first, int end, int packedValue);
    DareFlexIterator* clone(uint32_t start, AceAttach* arena) const override;
    int packed(int) const override { return packedValue; }
    int match_for(int) const override { return 0; }
    int query_for(int) const override { return 0; }
    int advance(bool accepted) override;
    bool is_amortized() const override { return true; }
    int packedValue;
    int first, end;

  private:
    bool anyAccepted_ = false;
};

class DareFlexFilterIterator : public DareFlexIterator {
  public:
    explicit DareFlexFilterIterator(DastInfoIterator* info);
    DareFlexIterator* clone(uint32_t, AceAttach*) const override { return nullptr; }
    int match_for(int) const override { return match; }
    // To the next passing range: the filter position becomes its start and
    // the event waits at its end; past the last range the position is kEnd.
    int advance(bool) override;
    // Sets the filter position to the first range (called when pushed).
    void attach(uint32_t* position);

  private:
    uint32_t* position_ = nullptr;
};

// The iterator of a candidate over parts [first, first + n) with match m,
// query q and confidence c: amortized, one part, or m and q spread evenly
// over a run (the first part takes the rests); kind 1 for single-id info
// iterators, else 2.
DareFlexIterator* dare_flex_make_iterator(DastInfoIterator* info, int match, int query, int confidence,
                                          int first, int n, int bfid, bool amortized);
