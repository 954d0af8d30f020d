// InstBitIndex: the instant combinations of one flag domain as a bit index
// in the shared arena of instant updates. Entry e (an instant combination)
// holding value v of the domain sets bit e % 64 of word (e / 64) * stride + v
// of a paged array of 64-bit words, so that and/or over a query's values
// costs one word operation per value and block of 64 entries, and a number
// held one binary digit per value is compared bit-serially without decoding
// entries. Per entry the number of labels is kept beside it.
//
// Shared items, in creation order: "BITSH" (next-item link, signature, the
// entry count), the word array ("ARRAU") and the length array ("ARRAS").
// One writer adds entries; the words and the lengths are written before the
// array counts, and these before the entry count, so that a reader bounded
// by a count sees whole entries. Readers see the entry count of their active
// snapshot, or the shared count when none is active.
//
// Value ids are relative to the domain; a negative id -1 - v stands for the
// negation of v. Rows are vectors of W = (n + 63) / 64 words over the n
// visible entries, with the bits at and above n cleared.
#pragma once

#include <cstdint>
#include <vector>

#include "ace/instant/file_map_array.h"
#include "ace/instant/file_map_mem.h"
#include "ace/instant/inst_multi_info.h"
#include "dime/value/stored_parts.h"

struct InstBitShared {
    static constexpr const char* SIGNATURE = "BITSH";
    AceFileMapItem item;
    uint32_t entryCount;
};

// A snapshot that holds one count (the entries or items it sees): its
// creation writes the live count in one cell, its activation reads the cell
// back (a negative one as 0), its release returns to the live count, its
// cleaning skips the cell.
class FlagsCountSnapshot : public AceSnapshotInterface {
  public:
    unsigned snapshot_size() override { return 1; }
    int create_snapshot(int** cursor) override;
    int activate_snapshot(int** cursor) override;
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override;

  protected:
    explicit FlagsCountSnapshot(int held) : held(held) {}
    // The count a new snapshot holds.
    virtual int live_count() = 0;

    int held;  // the active snapshot's count; -1: the live count
};

class InstBitIndex : public FlagsCountSnapshot {
  public:
    // stride: the domain's number of values.
    InstBitIndex(AceFileMapMem* mem, int stride);
    InstBitIndex(const InstBitIndex&) = delete;
    InstBitIndex& operator=(const InstBitIndex&) = delete;

    // Creates the shared items (first handle) or attaches them (others). 0; -1.
    int create() { return open_parts(DimeOpen::CREATE); }
    int load() { return open_parts(DimeOpen::LOAD); }

    // A new entry holding the non-negative ids (negative ones are skipped);
    // its index, or -1 when the arena is full.
    int add_entry(const std::vector<int>& ids, int length);
    // Visible entries.
    unsigned size();
    std::vector<uint64_t> row(int id);
    // Null (empty) for no ids.
    std::vector<uint64_t> and_rows(const std::vector<int>& ids);
    std::vector<uint64_t> or_rows(const std::vector<int>& ids);
    // The entries whose number held over bits values from first (value k is
    // digit k) equals / is at least x.
    std::vector<uint64_t> numeric_equal(uint64_t x, int first, int bits);
    std::vector<uint64_t> numeric_geq(uint64_t x, int first, int bits);
    int test_bit(int id, unsigned entry);
    // The values an entry holds, as base + v.
    std::vector<int> values_of_entry(unsigned entry, int base);
    // The lowest set bit of a row (an entry), -1 without one.
    static int first_bit(const std::vector<uint64_t>& row);
    int length(unsigned entry) { return lenArray.get(entry); }

  private:
    // Makes (CREATE) or attaches (LOAD) the shared item, then the stored
    // parts in order.
    int open_parts(DimeOpen how);

    uint64_t word(unsigned block, int v) {
        return bitArray.get(block * static_cast<unsigned>(stride) + static_cast<unsigned>(v));
    }
    int live_count() override;
    void mask_tail(std::vector<uint64_t>* r, unsigned n) const;
    // The ids' rows joined word by word (empty for no ids).
    std::vector<uint64_t> join_rows(const std::vector<int>& ids, uint64_t (*join)(uint64_t, uint64_t));
    // The rows of a number test: per word, step folds each digit k's word
    // (and whether x's digit k is 1) into an accumulator that starts all ones.
    std::vector<uint64_t> numeric_rows(uint64_t x, int first, int bits,
                                       uint64_t (*step)(uint64_t acc, uint64_t w, bool digit));

    AceFileMapMem* mem;
    InstBitShared* shared = nullptr;
    AceFileMapArray<uint64_t> bitArray;
    AceFileMapArray<uint16_t> lenArray;
    int stride;
};

// The instant part of one flag domain: per combination (built or instant)
// the added items carrying it, per added item its combination, and the bit
// index of the instant combinations (ids from firstCombination on).
class FlagsDomainExt : public AceSnapshotInterface {
  public:
    FlagsDomainExt(AceFileMapMem* mem, int firstCombination, unsigned firstItem, int numValues);

    int create() { return open_parts(DimeOpen::CREATE); }
    int load() { return open_parts(DimeOpen::LOAD); }
    unsigned snapshot_size() override { return hitList.snapshot_size() + bitIndex.snapshot_size(); }
    int create_snapshot(int** cursor) override;
    int activate_snapshot(int** cursor) override;
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override;

    // The combination of an added item, -1 without one.
    int combination_of(unsigned item);
    // Appends the visible added items of combination c.
    void items_of(int c, std::vector<unsigned>* out);
    // Enters item under combination c. 0; -1.
    int add_item(unsigned item, int c);

    AceInstMultiInfo hitList;
    AceFileMapArray<int32_t> revList;
    InstBitIndex bitIndex;
    int firstCombination;
    unsigned firstItem;

  private:
    // Makes (CREATE) or attaches (LOAD) the stored parts, in order.
    int open_parts(DimeOpen how);
};

struct FlagsMethodShared {
    static constexpr const char* SIGNATURE = "FLGMS";
    AceFileMapItem item;
};

// The instant part of the method: the label count of every added item.
class DimeFlagsMethodExt : public FlagsCountSnapshot {
  public:
    DimeFlagsMethodExt(AceFileMapMem* mem, unsigned firstItem);

    int create();
    int load();

    // Visible added items.
    unsigned item_count();
    int set_item_length(unsigned item, int count);
    int item_length(unsigned item) { return item >= firstItem ? itemLength.get(item - firstItem) : 0; }

    AceFileMapMem* mapMem;
    FlagsMethodShared* sharedItem = nullptr;
    AceFileMapArray<uint16_t> itemLength;
    unsigned firstItem;

  private:
    int live_count() override;
};
