// Record sort keys and the compare objects that sort record ids by them.
//
// A field's sort key of a record is its row's first entry (an ADVANCED
// field's entries are numbered in collation order, so comparing entries
// compares values), the first entry the method gives for the row, or the
// row itself. Records without a key (a negative key) sort last.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

class ContextSorter;
class DastBaseField;
class DastBaseRecallContextMap;

// The keys of one field over record ids: straight from the field, or from
// a key cache filled once for the records to be sorted (pages of 256 keys
// over the range of those records, made on first use with every key 0).
class DastSortKey {
  public:
    explicit DastSortKey(DastBaseField* field) : field_(field) {}
    DastSortKey(const DastSortKey&) = delete;
    DastSortKey& operator=(const DastSortKey&) = delete;
    // The key of a record; negative for none.
    int64_t key(uint32_t record) const;
    // Fills the cache with the keys of n records (from then on key answers
    // from it: -1 outside the records' range).
    void fill(const uint32_t* records, int n, ContextSorter* sorter);

  private:
    static constexpr uint32_t kPage = 256;
    DastBaseField* field_;
    bool cached_ = false;
    uint32_t first_ = 0, last_ = 0;                  // the cached record range
    std::vector<std::unique_ptr<int64_t[]>> pages_;  // by (record - first_) / kPage
    int64_t* slot(uint32_t record);
};

// Compares two record ids: negative, 0 or positive.
class AceRecordCompare {
  public:
    AceRecordCompare() = default;
    AceRecordCompare(const AceRecordCompare&) = delete;
    AceRecordCompare& operator=(const AceRecordCompare&) = delete;
    virtual ~AceRecordCompare() = default;
    virtual int compare(uint32_t a, uint32_t b) const = 0;
};

// Smaller keys first; a negative key sorts after every key (records
// without a key sort last).
class AceKeyWrapperCompare : public AceRecordCompare {
  public:
    explicit AceKeyWrapperCompare(std::unique_ptr<DastSortKey> key) : key_(std::move(key)) {}
    int compare(uint32_t a, uint32_t b) const override;

  private:
    std::unique_ptr<DastSortKey> key_;
};

// The reverse order of the compare it owns.
class AceReverseCompare : public AceRecordCompare {
  public:
    explicit AceReverseCompare(std::unique_ptr<AceRecordCompare> inner) : inner_(std::move(inner)) {}
    int compare(uint32_t a, uint32_t b) const override { return -inner_->compare(a, b); }

  private:
    std::unique_ptr<AceRecordCompare> inner_;
};

// Whether the field has record sort keys: none for NOT_AT_ALL; a field
// with entryToBase has them; else when the method offers entry infos.
bool dast_has_sort_keys(const DastBaseField* field);

// The sort key of field over n records for an abstraction type (mode bits
// 1 to 3): null when the field has no sort keys or n is 0. Without a sorter
// the key is the record's row key (a field without info map, one whose info
// map is a run map, or abstraction type 0). Otherwise the keys come through a
// context sorter, the given one (kept by the caller) or for types 2, 4 and 8
// a First, Min or Max sorter made and deleted here (other types: null); the
// sorter is handed the field's info map, entry map and method and an
// abstraction state over context (the recall context map of the sorted
// base, null for a plain base).
std::unique_ptr<DastSortKey> dast_create_sort_key(DastBaseField* field, const uint32_t* records, int n,
                                                  int abstraction, ContextSorter* sorter,
                                                  const DastBaseRecallContextMap* context = nullptr);

// create_sort_key wrapped in an AceKeyWrapperCompare; null as there.
std::unique_ptr<AceRecordCompare> dast_create_key_compare(DastBaseField* field, const uint32_t* records,
                                                          int n, int abstraction, ContextSorter* sorter,
                                                          const DastBaseRecallContextMap* context = nullptr);
