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

struct InstBitShared {
    static constexpr const char* SIGNATURE = "BITSH";
    AceFileMapItem item;
    uint32_t entryCount;
};

class InstBitIndex : public AceSnapshotInterface {
  public:
    // stride: the domain's number of values.
    InstBitIndex(AceFileMapMem* mem, int stride);
    InstBitIndex(const InstBitIndex&) = delete;
    InstBitIndex& operator=(const InstBitIndex&) = delete;

    // Creates the shared items (first handle) or attaches them (others). 0; -1.
    int create();
    int load();

    unsigned snapshot_size() override { return 1; }
    int create_snapshot(int** cursor) override;
    int activate_snapshot(int** cursor) override;
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override;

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
    uint64_t word(unsigned block, int v) {
        return bitArray.get(block * static_cast<unsigned>(stride) + static_cast<unsigned>(v));
    }
    void mask_tail(std::vector<uint64_t>* r, unsigned n) const;

    AceFileMapMem* mem;
    InstBitShared* shared = nullptr;
    AceFileMapArray<uint64_t> bitArray;
    AceFileMapArray<uint16_t> lenArray;
    int stride;
    int numEntries = 0;  // the active snapshot's count; -1: the shared count
};
