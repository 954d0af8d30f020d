// Record sort keys and the compare objects that sort record ids by them.
//
// A field's sort key of a record is its row's first entry (an ADVANCED
// field's entries are numbered in collation order, so comparing entries
// compares values), the first entry the method gives for the row, or the
// row itself. Records without a key (a negative key) sort last.
#pragma once

#include <cstdint>
#include <memory>

class DastBaseField;
class DastKeySorter;

// The keys of one field over record ids.
class DastSortKey {
  public:
    explicit DastSortKey(DastBaseField* field) : field_(field) {}
    DastSortKey(const DastSortKey&) = delete;
    DastSortKey& operator=(const DastSortKey&) = delete;
    // The key of a record; negative for none.
    int64_t key(uint32_t record) const;

  private:
    DastBaseField* field_;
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

// Smaller keys first; a negative key counts as the largest int.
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
// 1 to 3): null when the field has no sort keys or n is 0. Keys through an
// abstraction sorter (a given sorter, or abstraction types 2, 4 and 8 over
// a field whose info map is not a run map) are made by the derived bases:
// null here.
std::unique_ptr<DastSortKey> dast_create_sort_key(DastBaseField* field, const uint32_t* records, int n,
                                                  int abstraction, DastKeySorter* sorter);

// create_sort_key wrapped in an AceKeyWrapperCompare; null as there.
std::unique_ptr<AceRecordCompare> dast_create_key_compare(DastBaseField* field, const uint32_t* records,
                                                          int n, int abstraction, DastKeySorter* sorter);
