// Info iterators: a set of record ids walked in ascending order as a
// sequence of events. At every event position the set is entered (a range
// begins there) or left (the ids from there on are outside).
//
// Kinds: single (sorted ids, each id x the range [x, x + 1)), from-to
// (ranges [f_i, t_i) from a bound array f0 t0 f1 t1 ...), limited from-to
// (its last bound replaced by a limit), expand (the ranges [table[id],
// table[id + 1]) of offset-table ids) and the union (Or) and intersection
// (And) of sub-iterators, which they own. Iterators copy nothing: they point
// into the arrays they were made from, which must outlive them.
//
// Positions are unsigned 32-bit; kEnd (all bits set) is the end. next
// consumes the current event and returns +1 or -1: single, from-to, expand
// and Or return +1 when they move from a range start to its end and -1
// otherwise; an And returns the kind of event it arrives at (+1 a start, -1
// an end). Used by one thread; restricting one iterator into several gives
// independent iterators that share only the borrowed arrays.
#pragma once

#include <cstdint>
#include <vector>

class AceAttach;

class DastInfoIterator {
  public:
    static constexpr uint32_t kEnd = 0xFFFFFFFFu;

    DastInfoIterator() = default;
    DastInfoIterator(const DastInfoIterator&) = delete;
    DastInfoIterator& operator=(const DastInfoIterator&) = delete;
    virtual ~DastInfoIterator() = default;

    // A new iterator over the part of the set in [from, to) (to 0: no upper
    // end), owned by the caller; null when that part is empty.
    virtual DastInfoIterator* restrict(uint32_t from, AceAttach* arena, uint32_t to) = 0;
    // Back to the first event.
    virtual void reset() = 0;
    virtual bool is_single() const { return false; }
    // The number of ids of a single iterator; -1 for the other kinds.
    virtual int size() const { return -1; }
    // The current event's position; kEnd at the end.
    virtual uint32_t position() const = 0;
    // To the first event at or after target (a range holding target is
    // entered at target); the new position.
    virtual uint32_t seek(uint32_t target) = 0;
    virtual int next() = 0;

    // An iterator over the one range [0, 4294967295): every record passes.
    static DastInfoIterator* all_ids_iterator();
    // True for a from-to iterator with exactly the bounds 0 and 4294967295.
    static bool is_all_ids(const DastInfoIterator* it);
    // single: its count; from-to: -1; others: 0.
    static int size_hint(const DastInfoIterator* it);
    // Replaces the ids of single by their intersection with the set of a
    // single or from-to iterator other (new array in arena). The new count;
    // -1 and nothing changed for other kinds.
    static int intersect_with(DastInfoIterator* single, const DastInfoIterator* other, AceAttach* arena);
    // The ids of single become the sorted union with those of other (both
    // single). The new count; -1 for other kinds.
    static int merge_with(DastInfoIterator* single, const DastInfoIterator* other, AceAttach* arena);

  protected:
    // The common seek of the range kinds: next until the position reaches
    // target; arriving at the end of a range that holds target places the
    // iterator at target (place_inside) as the start of the rest of it.
    uint32_t seek_events(uint32_t target);
    // Whether a return value of next means "arrived at an end".
    virtual bool arrives_at_end(int event) const { return event > 0; }
    // Places the iterator at target inside the range it just left.
    virtual void place_inside(uint32_t target) = 0;
};

class DastInfoSingleIterator : public DastInfoIterator {
  public:
    DastInfoSingleIterator(const uint32_t* ids, int count);
    DastInfoIterator* restrict(uint32_t from, AceAttach* arena, uint32_t to) override;
    void reset() override;
    bool is_single() const override { return true; }
    int size() const override { return count_; }
    uint32_t position() const override { return position_; }
    // Steps at least one id on, to the first id at or above target.
    uint32_t seek(uint32_t target) override;
    int next() override;
    const uint32_t* ids() const { return ids_; }
    // Points the iterator at another id array and resets it.
    void set_ids(const uint32_t* ids, int count);

  protected:
    void place_inside(uint32_t) override {}

  private:
    const uint32_t* ids_;
    int count_;
    int index_ = 0;
    uint32_t position_ = kEnd;
};

class DastInfoFromToIterator : public DastInfoIterator {
  public:
    // count bounds, ascending; an odd count is read as if ending with kEnd.
    DastInfoFromToIterator(const uint32_t* bounds, int count);
    DastInfoIterator* restrict(uint32_t from, AceAttach* arena, uint32_t to) override;
    void reset() override;
    uint32_t position() const override { return position_; }
    uint32_t seek(uint32_t target) override { return seek_events(target); }
    int next() override;
    const uint32_t* bounds() const { return bounds_; }
    int num_bounds() const { return count_; }
    // Bound i as the iterator walks it (a limited iterator's last is its limit).
    virtual uint32_t bound(int i) const { return bounds_[i]; }

  protected:
    void place_inside(uint32_t target) override;
    const uint32_t* bounds_;
    int count_;
    int index_ = 0;
    uint32_t position_ = kEnd;
};

class DastInfoLimitFromToIterator : public DastInfoFromToIterator {
  public:
    DastInfoLimitFromToIterator(const uint32_t* bounds, int count, uint32_t limit)
        : DastInfoFromToIterator(bounds, count), limit_(limit) {}
    uint32_t bound(int i) const override { return i == count_ - 1 ? limit_ : bounds_[i]; }

  private:
    uint32_t limit_;
};

class DastInfoExpandIterator : public DastInfoIterator {
  public:
    DastInfoExpandIterator(const uint32_t* ids, const uint32_t* table, int count);
    DastInfoIterator* restrict(uint32_t from, AceAttach* arena, uint32_t to) override;
    void reset() override;
    uint32_t position() const override { return position_; }
    uint32_t seek(uint32_t target) override { return seek_events(target); }
    int next() override;

  protected:
    void place_inside(uint32_t target) override;

  private:
    void enter(int index);
    const uint32_t* ids_;
    const uint32_t* table_;
    int count_;
    uint32_t position_ = kEnd;
    uint32_t pendingEnd_ = kEnd;
    bool pending_ = false;
    int index_ = 0;
};

// The union (and_ false) or the intersection (and_ true) of sub-iterators.
class DastInfoCombineIterator : public DastInfoIterator {
  public:
    ~DastInfoCombineIterator() override;
    void reset() override;
    uint32_t position() const override { return position_; }
    uint32_t seek(uint32_t target) override { return seek_events(target); }
    int next() override;

  protected:
    // Takes the n subs (owned from then on) and places the iterator as
    // reset does, without resetting the subs.
    DastInfoCombineIterator(int n, DastInfoIterator* const* subs, bool intersect);
    bool arrives_at_end(int event) const override { return intersect_ ? event < 0 : event > 0; }
    void place_inside(uint32_t target) override;
    // The restricted subs; null (and none kept) as the kind decides.
    bool restrict_subs(uint32_t from, AceAttach* arena, uint32_t to, std::vector<DastInfoIterator*>* out);
    // The first sub of smallest position.
    DastInfoIterator* minimal() const;
    int step();

    std::vector<DastInfoIterator*> subs_;
    bool intersect_;
    int coverage_ = 0;
    uint32_t position_ = 0;
    bool pending_ = false;  // placed inside a range by seek
    uint32_t pendingEnd_ = kEnd;
    int pendingCoverage_ = 0;
};

class DastInfoOrIterator : public DastInfoCombineIterator {
  public:
    DastInfoOrIterator(int n, DastInfoIterator* const* subs) : DastInfoCombineIterator(n, subs, false) {}
    // The subs that are not empty there; null when none is left.
    DastInfoIterator* restrict(uint32_t from, AceAttach* arena, uint32_t to) override;
};

class DastInfoAndIterator : public DastInfoCombineIterator {
  public:
    DastInfoAndIterator(int n, DastInfoIterator* const* subs) : DastInfoCombineIterator(n, subs, true) {}
    // Null as soon as one sub is empty there.
    DastInfoIterator* restrict(uint32_t from, AceAttach* arena, uint32_t to) override;
};
