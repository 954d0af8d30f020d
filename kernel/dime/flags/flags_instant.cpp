// The bit index of a flag domain's instant combinations.
#include "dime/flags/flags_instant.h"

#include <algorithm>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"

// Stores the instant flag combinations of a domain as shared bit words and answers and, or and
// number tests on them, 64 entries at a time. Writers append through add_entry, while the row
// builders and bit tests take their bound from size(), which follows the active snapshot or the
// live count. A domain extension links added items to combinations in both directions, and a
// method extension keeps a label count per item. Parts must be created or loaded before entries
// are added. Creating a snapshot writes its count at the cursor and moves on, so activating and
// cleaning must meet the cells in the same order.
int FlagsCountSnapshot::create_snapshot(int** cursor) {
    *(*cursor)++ = live_count();
    return 1;
}

int FlagsCountSnapshot::activate_snapshot(int** cursor) {
    // A negative cell is raised to 0 because a negative held means the live count; without this, a
    // bad cell would show all entries instead of none.
    held = std::max(0, *(*cursor)++);
    return 1;
}

int FlagsCountSnapshot::release_snapshot() {
    held = -1;
    return 0;
}

int FlagsCountSnapshot::clean_snapshot(int** cursor) {
    (*cursor)++;
    return 1;
}

// Held starts at 0, so a new handle shows no entries until a snapshot is activated or released. A
// negative stride becomes 0, which leaves no valid value ids.
InstBitIndex::InstBitIndex(AceFileMapMem* mem, int stride)
    : FlagsCountSnapshot(0),
      mem(mem),
      bitArray(mem, "ARRAU", 128, 0),
      lenArray(mem, "ARRAS", 128, 0),
      stride(stride < 0 ? 0 : stride) {}

int InstBitIndex::open_parts(DimeOpen how) {
    const bool making = how == DimeOpen::CREATE;
    // The shared item comes before the two arrays both when creating and when loading, because the
    // parts are found by their order. Without an arena, shared stays null and opening fails.
    shared = !mem ? nullptr : making ? mem->create_item<InstBitShared>() : mem->attach_item<InstBitShared>();
    if (!shared)
        return ace_check_failed(__FILE__, __LINE__,
                                making ? "sharedItem = mapMem->create_item<InstBitShared>()"
                                       : "sharedItem = mapMem->attach_item<InstBitShared>()",
                                -1, -1);
    return DIME_OPEN_PARTS(how, {&bitArray, "bitArray.create()", "bitArray.load()"},
                           {&lenArray, "lenArray.create()", "lenArray.load()"});
}

unsigned InstBitIndex::size() {
    if (!shared) return 0;
    const unsigned n = held >= 0 ? static_cast<unsigned>(held) : ace_shared_load(&shared->entryCount);
    // A count beyond what the arrays hold is not trusted.
    return std::min(n, lenArray.count());
}

int InstBitIndex::live_count() {
    return shared ? static_cast<int>(ace_shared_load(&shared->entryCount)) : 0;
}

// The new entry's index is the current shared count. With stride 6, value 1 of entry 69 lies in
// block 1, so it sets bit 5 of word 1 * 6 + 1 = 7. Ids outside 0 to stride - 1 are skipped.
int InstBitIndex::add_entry(const std::vector<int>& ids, int length) {
    if (!shared) return -1;
    const unsigned e = ace_shared_load(&shared->entryCount);
    const unsigned block = e / 64;
    for (int v : ids) {
        if (v < 0 || v >= stride) continue;
        const unsigned i = block * static_cast<unsigned>(stride) + static_cast<unsigned>(v);
        if (bitArray.set(i, bitArray.get(i) | (uint64_t(1) << (e % 64))) < 0) return -1;
    }
    // Lengths are held in 16 bits, so they are limited to 0 to 65535 instead of wrapping: 70000 is
    // stored as 65535.
    if (lenArray.set(e, static_cast<uint16_t>(length < 0 ? 0 : length > 65535 ? 65535 : length)) < 0)
        return -1;
    // This store makes the entry visible to live readers, so it has to follow the bits and the
    // length.
    ace_shared_store(&shared->entryCount, e + 1);
    return static_cast<int>(e);
}

void InstBitIndex::mask_tail(std::vector<uint64_t>* r, unsigned n) const {
    // For n = 70, the last word keeps its low 6 bits. When n is a multiple of 64 the last word is
    // full, and the mask would come out as 0 and wipe it, hence the test.
    if (n % 64 && !r->empty()) r->back() &= (uint64_t(1) << (n % 64)) - 1;
}

std::vector<uint64_t> InstBitIndex::row(int id) {
    const unsigned n = size();
    std::vector<uint64_t> r((n + 63) / 64, 0);
    // An id of -3 stands for "not value 2". A value at or past the stride reads as zero words, so
    // its plain row is empty and its negation matches every visible entry.
    const int v = id < 0 ? -1 - id : id;
    for (unsigned b = 0; b < r.size(); b++) {
        const uint64_t w = v < stride ? word(b, v) : 0;
        r[b] = id < 0 ? ~w : w;
    }
    // Negating a word also sets the bits past the last entry; they are cleared here so that they
    // cannot show up as matches.
    mask_tail(&r, n);
    return r;
}

std::vector<uint64_t> InstBitIndex::join_rows(const std::vector<int>& ids,
                                              uint64_t (*join)(uint64_t, uint64_t)) {
    if (ids.empty()) return {};
    std::vector<uint64_t> r = row(ids[0]);
    for (size_t i = 1; i < ids.size(); i++) {
        const std::vector<uint64_t> o = row(ids[i]);
        // Each row reads the count anew, so under a live count a later row may be longer than the
        // first; the loop stops at the shorter one.
        for (size_t b = 0; b < r.size() && b < o.size(); b++) r[b] = join(r[b], o[b]);
    }
    return r;
}

std::vector<uint64_t> InstBitIndex::and_rows(const std::vector<int>& ids) {
    return join_rows(ids, [](uint64_t a, uint64_t b) { return a & b; });
}

std::vector<uint64_t> InstBitIndex::or_rows(const std::vector<int>& ids) {
    return join_rows(ids, [](uint64_t a, uint64_t b) { return a | b; });
}

std::vector<uint64_t> InstBitIndex::numeric_rows(uint64_t x, int first, int bits,
                                                 uint64_t (*step)(uint64_t acc, uint64_t w, bool digit)) {
    const unsigned n = size();
    std::vector<uint64_t> r((n + 63) / 64, 0);
    // A number too big for the digits matches no entry: with 4 digits, 16 already gives empty
    // rows. The limit of 63 keeps the shift within 64 bits.
    if (bits < 0 || bits > 63 || x > (uint64_t(1) << bits) - 1) return r;
    for (unsigned b = 0; b < r.size(); b++) {
        uint64_t acc = ~uint64_t(0);
        // Digits are folded from the lowest up, as numeric_geq needs the highest digit to have the
        // last word. Each step treats the 64 entries of a block at once, and digits past the
        // stride read as 0.
        for (int k = 0; k < bits; k++) {
            const uint64_t w = first + k < stride ? word(b, first + k) : 0;
            acc = step(acc, w, (x >> k) & 1);
        }
        r[b] = acc;
    }
    mask_tail(&r, n);
    return r;
}

// An entry stays set only while each digit agrees. For x = 5 over 3 digits, digits 0 and 2 must be
// set and digit 1 clear.
std::vector<uint64_t> InstBitIndex::numeric_equal(uint64_t x, int first, int bits) {
    return numeric_rows(x, first, bits,
                        [](uint64_t acc, uint64_t w, bool digit) { return acc & (digit ? w : ~w); });
}

// For x = 4 over 3 digits, a held 3 passes digits 0 and 1, since x has 0 there, but fails digit 2,
// where x has 1 and it has 0. A held 5 has that digit and stays. For x = 0 the accumulator never
// loses a bit, so every visible entry matches.
std::vector<uint64_t> InstBitIndex::numeric_geq(uint64_t x, int first, int bits) {
    // From the lowest digit up: at least x over digits 0..k when digit k is
    // above x's, or equal to it and the lower digits are at least x's.
    return numeric_rows(x, first, bits,
                        [](uint64_t acc, uint64_t w, bool digit) { return digit ? (w & acc) : (w | acc); });
}

// Entry 70 is bit 6 of its value's word in block 1. Negative ids are not read as negations here,
// unlike in row; they give 0.
int InstBitIndex::test_bit(int id, unsigned entry) {
    if (id < 0 || id >= stride || entry >= size()) return 0;
    return static_cast<int>((word(entry / 64, id) >> (entry % 64)) & 1);
}

std::vector<int> InstBitIndex::values_of_entry(unsigned entry, int base) {
    std::vector<int> out;
    for (int v = 0; v < stride; v++)
        if (test_bit(v, entry)) out.push_back(base + v);
    return out;
}

int InstBitIndex::first_bit(const std::vector<uint64_t>& row) {
    for (size_t b = 0; b < row.size(); b++)
        if (row[b]) return static_cast<int>(b * 64) + __builtin_ctzll(row[b]);
    return -1;
}

// ---- Domain extension ----

FlagsDomainExt::FlagsDomainExt(AceFileMapMem* mem, int firstCombination, unsigned firstItem, int numValues)
    : hitList(mem, 0),
      revList(mem, "ARRAL", 1024, -1),
      bitIndex(mem, numValues),
      firstCombination(firstCombination),
      firstItem(firstItem) {}

// Making the parts reports one text for whichever fails; attaching them names
// the part.
int FlagsDomainExt::open_parts(DimeOpen how) {
    return DIME_OPEN_PARTS(how, {&hitList, "FlagsDomainExt::create()", "hitList.load()"},
                           {&revList, "FlagsDomainExt::create()", "revList.load()"},
                           {&bitIndex, "FlagsDomainExt::create()", "bitIndex.load()"});
}

int FlagsDomainExt::create_snapshot(int** cursor) {
    return hitList.create_snapshot(cursor) + bitIndex.create_snapshot(cursor);
}
int FlagsDomainExt::activate_snapshot(int** cursor) {
    return hitList.activate_snapshot(cursor) + bitIndex.activate_snapshot(cursor);
}
int FlagsDomainExt::release_snapshot() {
    // The single | runs both releases; with || a non-zero result from the hit list would leave the
    // bit index on its old snapshot.
    return hitList.release_snapshot() | bitIndex.release_snapshot();
}
int FlagsDomainExt::clean_snapshot(int** cursor) {
    return hitList.clean_snapshot(cursor) + bitIndex.clean_snapshot(cursor);
}

int FlagsDomainExt::combination_of(unsigned item) {
    if (item < firstItem) return -1;
    const int c = revList.get(item - firstItem);
    // A combination beyond the visible ones is not there yet.
    if (c < 0 || c >= firstCombination + static_cast<int>(bitIndex.size())) return -1;
    return c;
}

void FlagsDomainExt::items_of(int c, std::vector<unsigned>* out) {
    if (c < 0) return;
    AceAttach scratch;
    unsigned* infos = nullptr;
    const int n = hitList.get_infos(static_cast<unsigned>(c), &infos, &scratch, nullptr);
    // The items are copied out while scratch is still alive. A negative n simply leaves out
    // unchanged.
    for (int i = 0; i < n; i++) out->push_back(infos[i]);
}

// The reverse list is indexed from firstItem, so lower item numbers are refused before the
// subtraction could wrap. It is written second, so combination_of finds the item only after it was
// entered in the hit list.
int FlagsDomainExt::add_item(unsigned item, int c) {
    if (item < firstItem || c < 0) return -1;
    if (hitList.add_info(static_cast<unsigned>(c), item) < 0) return -1;
    return revList.set(item - firstItem, c);
}

// ---- Method extension ----

DimeFlagsMethodExt::DimeFlagsMethodExt(AceFileMapMem* mem, unsigned firstItem)
    : FlagsCountSnapshot(-1), mapMem(mem), itemLength(mem, "ARRAS", 1024, 0), firstItem(firstItem) {}

// The shared item is made before the length array, and load attaches them in the same order.
int DimeFlagsMethodExt::create() {
    sharedItem = mapMem ? mapMem->create_item<FlagsMethodShared>() : nullptr;
    if (!sharedItem || itemLength.create() < 0)
        return ace_check_failed(__FILE__, __LINE__, "DimeFlagsMethodExt::create()", -1, -1);
    return 0;
}

int DimeFlagsMethodExt::load() {
    sharedItem = mapMem ? mapMem->attach_item<FlagsMethodShared>() : nullptr;
    if (!sharedItem)
        return ace_check_failed(__FILE__, __LINE__, "sharedItem = mapMem->attach_item<FlagsMethodShared>()",
                                -1, -1);
    if (itemLength.load() < 0) return ace_check_failed(__FILE__, __LINE__, "itemLength.load()", -1, -1);
    return 0;
}

int DimeFlagsMethodExt::live_count() {
    return static_cast<int>(itemLength.count());
}

unsigned DimeFlagsMethodExt::item_count() {
    // A held count is capped by the array's own count, so no item without a stored length is
    // reported.
    return held >= 0 ? std::min(static_cast<unsigned>(held), itemLength.count()) : itemLength.count();
}

int DimeFlagsMethodExt::set_item_length(unsigned item, int count) {
    if (item < firstItem) return -1;
    // Clamping comes before the cast to 16 bits, which would otherwise turn 65536 into 0.
    return itemLength.set(item - firstItem, static_cast<uint16_t>(std::clamp(count, 0, 65535)));
}
