// DastInfoMap: a relation between two spaces of 32-bit ids, its lower ids and
// its upper ids, used where the rows of a field are not the record ids of
// the base. Three kinds:
//   DastSingleInfoMap    every upper id u covers the lower ids B[u] to
//                        B[u+1] - 1 of an ascending boundary array B
//                        (B[0] = 0); upper ids 0..n-2. Optional forward id
//                        map (lower id to upper id) for direct lookups.
//   DastIntervalInfoMap  an arbitrary relation: two id maps, lower to upper
//                        (intForward) and upper to lower (intReverse).
//   DastOffsetInfoMap    upper id = lower id + offset (32-bit wrapping).
// The direction tells the holder where its rows lie: 1 rows are upper ids,
// records lower ids (an OPTIMIZED field: a row covers a range of records);
// 0 and 2 rows are lower ids, records upper ids (abstractions, combinations,
// offset maps); 2 differs from 0 only in how a single map is built.
//
// Maps are shared by an atomic reference count: 1 when made, raised by every
// further holder (retain); release() destroys the map when the count reaches 0.
// Id 0 stands for no record and carries nothing. Lookups outside a map give
// -1 (all bits set). Results come from the caller's arena (AceAttach) or
// share the map's own storage; nothing needs freeing. Once built a map is
// read-only (but for the first get_forward of a single map) and may be used
// by many threads.
//
// Stored form, inside the holder's block: direction, kind (1 single, 2
// interval, 3 offset), then single: has-forward, the forward "IDMAP" block
// when present, the boundaries as an "INTER" block, the speed-up; interval:
// the two "IDMAP" blocks; offset: the offset. All integers 32-bit.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "ace/container/id_map.h"
#include "dast/method/dast_info_list.h"
#include "dast/method/dast_interval.h"

class AceAttach;
class AceFile;

class DastInfoMap {
  public:
    enum Kind { KIND_SINGLE = 1, KIND_INTERVAL = 2, KIND_OFFSET = 3 };

    DastInfoMap(const DastInfoMap&) = delete;
    DastInfoMap& operator=(const DastInfoMap&) = delete;

    // The stored kind code (1, 2 or 3).
    virtual int kind() const = 0;
    // Reads the kind's payload (after the kind code); 0 or -1.
    virtual int read(AceFile* file) = 0;
    // Writes the kind code and the payload.
    virtual void save(AceFile* file) const = 0;
    virtual ~DastInfoMap() = default;
    // The row of a record and the record range [*from, *to) it covers. 0.
    virtual int row_range_of(uint32_t record, uint32_t* row, uint32_t* from, uint32_t* to) const = 0;
    // All rows of a record and a record range; their number.
    virtual int rows_of(uint32_t record, const uint32_t** rows, uint32_t* from, uint32_t* to,
                        AceAttach* arena) const = 0;
    // A single map's forward id map (built on first use); null otherwise.
    virtual const AceIdMap* get_forward() { return nullptr; }
    // A single map's boundary array; null otherwise.
    virtual const DastIntervalArray* get_intervals() const { return nullptr; }
    // The number of distinct upper ids reached from a context list (the
    // context's record count for the kinds without boundaries).
    virtual int64_t get_num_entries(const DastInfoList& context) const { return context.get_num_records(); }
    // One more than the largest upper id.
    virtual uint32_t get_upper_bound() const = 0;

    // One upper id of a lower id.
    virtual uint32_t up(uint32_t id) const = 0;
    // Maps n ids (or n values of [from, to) pairs) upward into *out; the
    // output count, or -1.
    virtual int up_array(int n, const uint32_t* ids, const uint32_t** out, bool asRanges,
                         AceAttach* arena) const = 0;
    // All upper ids of one lower id.
    virtual DastInfoList up_all(uint32_t id, AceAttach* arena) const = 0;
    // Maps a list upward.
    virtual DastInfoList up_list(const DastInfoList& list, AceAttach* arena) const = 0;
    virtual uint32_t down(uint32_t id) const = 0;
    virtual int down_array(int n, const uint32_t* ids, const uint32_t** out, bool asRanges,
                           AceAttach* arena) const = 0;
    virtual DastInfoList down_all(uint32_t id, AceAttach* arena) const = 0;
    virtual DastInfoList down_list(const DastInfoList& list, AceAttach* arena) const = 0;
    // Whether the map can follow an abstraction by staying a single map.
    virtual bool can_abstract(const DastIntervalArray& intervals) const = 0;
    // The map that follows the abstraction (a new single map), or null.
    virtual DastInfoMap* abstract(const DastIntervalArray& intervals) const = 0;
    // A new map with lower and upper sides exchanged.
    virtual DastInfoMap* inverse() = 0;

    // ---- Shared operations ----

    // Reads a stored map (count 1), or null (unknown kind, failed read).
    static DastInfoMap* load(AceFile* file);
    // Writes the direction and the map. 0.
    static int store(const DastInfoMap* map, AceFile* file);
    void retain() { refCount.fetch_add(1, std::memory_order_relaxed); }
    // Lowers the count and destroys the map at 0; the new count (0 for null).
    static int release(DastInfoMap* map);
    // A map over an interval array: without a field map a single map that
    // shares the boundaries (forward map built at once for speedup 1, or for
    // speedup 0 with direction 2); with a single field map the interval map
    // relating each row of the field map to the intervals its records
    // overlap. Null for a field map of another kind.
    static DastInfoMap* from_intervals(const DastIntervalArray& intervals, const DastInfoMap* fieldMap,
                                       int speedup, uint32_t direction);
    // The map from the rows of first to the record ids of second (whose rows
    // are first's record ids). One of them null: the other, retained. Null
    // for a pair that does not combine.
    static DastInfoMap* compose(DastInfoMap* first, DastInfoMap* second);
    // By direction: 0 and 2 map upward, 1 downward; other directions give an
    // absent list (or 0).
    static DastInfoList rows_to_records(const DastInfoMap* map, const DastInfoList& list, AceAttach* arena);
    static DastInfoList records_to_rows(const DastInfoMap* map, const DastInfoList& list, AceAttach* arena);
    static uint32_t record_to_row(const DastInfoMap* map, uint32_t record);
    static int record_to_row_range(const DastInfoMap* map, uint32_t record, uint32_t* row, uint32_t* from,
                                   uint32_t* to);
    // The record ids of one row (direction 0 and 2: up_all, 1: down_all).
    static DastInfoList records_of_row(const DastInfoMap* map, uint32_t row, AceAttach* arena);

    std::atomic<int> refCount{1};  // holders
    uint32_t direction = 0;        // 0, 1 or 2

  protected:
    explicit DastInfoMap(uint32_t dir) : direction(dir) {}
};

class DastSingleInfoMap : public DastInfoMap {
  public:
    // An empty map (no boundaries, no forward map).
    DastSingleInfoMap(uint32_t direction, int speedup);
    ~DastSingleInfoMap() override;

    int kind() const override { return KIND_SINGLE; }
    int read(AceFile* file) override;
    void save(AceFile* file) const override;
    int row_range_of(uint32_t record, uint32_t* row, uint32_t* from, uint32_t* to) const override;
    int rows_of(uint32_t record, const uint32_t** rows, uint32_t* from, uint32_t* to,
                AceAttach* arena) const override;
    const AceIdMap* get_forward() override;
    const DastIntervalArray* get_intervals() const override { return &singleReverse; }
    int64_t get_num_entries(const DastInfoList& context) const override;
    uint32_t get_upper_bound() const override;
    uint32_t up(uint32_t id) const override;
    int up_array(int n, const uint32_t* ids, const uint32_t** out, bool asRanges,
                 AceAttach* arena) const override;
    DastInfoList up_all(uint32_t id, AceAttach* arena) const override;
    DastInfoList up_list(const DastInfoList& list, AceAttach* arena) const override;
    uint32_t down(uint32_t id) const override;
    int down_array(int n, const uint32_t* ids, const uint32_t** out, bool asRanges,
                   AceAttach* arena) const override;
    DastInfoList down_all(uint32_t id, AceAttach* arena) const override;
    DastInfoList down_list(const DastInfoList& list, AceAttach* arena) const override;
    bool can_abstract(const DastIntervalArray& intervals) const override;
    DastInfoMap* abstract(const DastIntervalArray& intervals) const override;
    DastInfoMap* inverse() override;

    // Builds the forward map from the boundaries (replacing any); for the
    // map's builders, before the map is shared. 0 or -1.
    int build_forward();

    // Owned; lower id to its upper id. Published once complete, so that
    // search threads read either null or the whole map.
    std::atomic<AceIdMap*> singleForward{nullptr};
    DastIntervalArray singleReverse;  // the boundaries B
    int speedup = 0;                  // BUILD_INTERVAL_SPEEDUP the map was built with

  private:
    std::once_flag forwardOnce_;  // get_forward builds a missing forward map once
};

class DastIntervalInfoMap : public DastInfoMap {
  public:
    explicit DastIntervalInfoMap(uint32_t direction);
    ~DastIntervalInfoMap() override;

    int kind() const override { return KIND_INTERVAL; }
    int read(AceFile* file) override;
    void save(AceFile* file) const override;
    int row_range_of(uint32_t record, uint32_t* row, uint32_t* from, uint32_t* to) const override;
    int rows_of(uint32_t record, const uint32_t** rows, uint32_t* from, uint32_t* to,
                AceAttach* arena) const override;
    uint32_t get_upper_bound() const override { return intReverse->numKeys; }
    uint32_t up(uint32_t id) const override { return intForward->get_first(id); }
    int up_array(int n, const uint32_t* ids, const uint32_t** out, bool asRanges,
                 AceAttach* arena) const override;
    DastInfoList up_all(uint32_t id, AceAttach* arena) const override;
    DastInfoList up_list(const DastInfoList& list, AceAttach* arena) const override;
    uint32_t down(uint32_t id) const override { return intReverse->get_first(id); }
    int down_array(int n, const uint32_t* ids, const uint32_t** out, bool asRanges,
                   AceAttach* arena) const override;
    DastInfoList down_all(uint32_t id, AceAttach* arena) const override;
    DastInfoList down_list(const DastInfoList& list, AceAttach* arena) const override;
    bool can_abstract(const DastIntervalArray&) const override { return false; }
    DastInfoMap* abstract(const DastIntervalArray&) const override { return nullptr; }
    DastInfoMap* inverse() override;

    AceIdMap* intForward;  // owned; lower id to its upper ids
    AceIdMap* intReverse;  // owned; upper id to its lower ids
};

class DastOffsetInfoMap : public DastInfoMap {
  public:
    // A new offset map, direction 0, count 1.
    explicit DastOffsetInfoMap(int32_t offset);

    int kind() const override { return KIND_OFFSET; }
    int read(AceFile* file) override;
    void save(AceFile* file) const override;
    int row_range_of(uint32_t record, uint32_t* row, uint32_t* from, uint32_t* to) const override;
    int rows_of(uint32_t record, const uint32_t** rows, uint32_t* from, uint32_t* to,
                AceAttach* arena) const override;
    uint32_t get_upper_bound() const override { return 0; }
    uint32_t up(uint32_t id) const override { return id + uint32_t(offset); }
    int up_array(int n, const uint32_t* ids, const uint32_t** out, bool asRanges,
                 AceAttach* arena) const override;
    DastInfoList up_all(uint32_t id, AceAttach* arena) const override;
    DastInfoList up_list(const DastInfoList& list, AceAttach* arena) const override;
    uint32_t down(uint32_t id) const override { return id - uint32_t(offset); }
    int down_array(int n, const uint32_t* ids, const uint32_t** out, bool asRanges,
                   AceAttach* arena) const override;
    DastInfoList down_all(uint32_t id, AceAttach* arena) const override;
    DastInfoList down_list(const DastInfoList& list, AceAttach* arena) const override;
    bool can_abstract(const DastIntervalArray&) const override { return true; }
    DastInfoMap* abstract(const DastIntervalArray&) const override { return nullptr; }
    DastInfoMap* inverse() override;

    int32_t offset;  // upper id = lower id + offset
};
