// TeraTransition: token transition counts, levels and the "TRANS" form.
#include "tera/compare/transition.h"

#include <array>
#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "ace/io/input.h"
#include "tera/list/reader.h"

namespace {

// The table is built once, on the first call. Entries from 10 on double the value four places
// before: t[10] = 2 * t[6] = 24, t[13] = 2 * t[9] = 40. The last, t[109], is 20 * 2^25 =
// 671088640, so the doubling stays inside 32 bits.
const std::array<uint32_t, TeraTransition::NUM_LEVELS>& thresholds() {
    static const auto table = [] {
        std::array<uint32_t, TeraTransition::NUM_LEVELS> t{4, 5, 6, 7, 8, 10, 12, 14, 17, 20};
        for (int k = 10; k < TeraTransition::NUM_LEVELS; k++) t[k] = 2 * t[k - 4];
        return t;
    }();
    return table;
}

// Rounds up to a multiple of 8: 0 stays 0, 12 becomes 16, 16 stays 16.
int64_t round8(int64_t bytes) {
    return (bytes + 7) & ~int64_t(7);
}

// Bytes of the counts of one table row of size entries; the levels follow.
// Both parts keep 8-byte boundaries, as in the stored form, so every row's
// counts are aligned whatever the size.
int64_t counts_bytes(int size) {
    return round8(int64_t(size) * 4);
}

// Bytes of one table row of size entries in memory.
int64_t row_bytes(int size) {
    return counts_bytes(size) + round8(size);
}

// The least bytes one stored row takes (its padding depends on where it
// starts in the file).
int64_t stored_row_bytes(int size) {
    // Four count bytes and one level byte per entry, without padding. For size 3 that is 15 bytes,
    // against 16 + 8 = 24 in memory.
    return int64_t(size) * 5;
}

}  // namespace

uint32_t TeraTransition::threshold(int k) {
    return k >= 0 && k < NUM_LEVELS ? thresholds()[static_cast<size_t>(k)] : UINT32_MAX;
}

// n is taken from the member map, not from map_, which may be null; this relies on map being
// declared before n, and n before size.
TeraTransition::TeraTransition(const TeraMap* map_, int trigrams_)
    : trigrams(trigrams_ != 0),
      count(0),
      penalty(0),
      read_only(0),
      map(map_ ? map_ : TeraMap::get_identity()),
      n(map.num_tokens),
      size(n + 1),
      unigrams{nullptr, nullptr},
      rows(nullptr),
      owned(nullptr),
      tables(false) {}

TeraTransition::~TeraTransition() {
    release();
}

void TeraTransition::release() {
    // owned is null when the rows point into a mapped file; then just the array of row pointers is
    // freed. Resetting the pointers makes a repeated call harmless.
    if (owned) AceMem::operator delete(owned);
    delete[] rows;
    owned = nullptr;
    rows = nullptr;
    unigrams = {nullptr, nullptr};
    tables = false;
}

void TeraTransition::make_tables() {
    if (tables) return;
    // One unigram row, size bigram rows and, with trigrams, size * size trigram rows. With n = 2,
    // size is 3 and there are 1 + 3 + 9 = 13 rows of 24 bytes, 312 in all.
    const int64_t numRows = 1 + size + (trigrams ? int64_t(size) * size : 0);
    char* block = static_cast<char*>(AceMem::operator new(static_cast<size_t>(numRows * row_bytes(size))));
    memset(block, 0, static_cast<size_t>(numRows * row_bytes(size)));
    // carve moves block forward, so the start of the allocation must be kept here for release().
    owned = block;
    rows = new Row[static_cast<size_t>(numRows - 1)];
    auto carve = [&](Row& row) {
        row.counts = reinterpret_cast<uint32_t*>(block);
        row.levels = reinterpret_cast<uint8_t*>(block + counts_bytes(size));
        block += row_bytes(size);
    };
    carve(unigrams);
    for (int64_t i = 0; i < numRows - 1; i++) carve(rows[i]);
    tables = true;
}

void TeraTransition::bump(Row& row, int k) {
    // The count stops at its maximum instead of wrapping to 0, which would leave a high level
    // beside a tiny count.
    if (row.counts[k] < UINT32_MAX) row.counts[k]++;
    const int level = row.levels[k];
    // One step per call is enough because the thresholds rise strictly and the count grows by one:
    // count 4 gives level 1, 5 gives 2, 8 gives 5, 10 gives 6. The NUM_LEVELS test is needed
    // because threshold(110) is UINT32_MAX, which a saturated count does reach.
    if (level < NUM_LEVELS && row.counts[k] >= threshold(level))
        row.levels[k] = static_cast<uint8_t>(level + 1);
}

int TeraTransition::stat(const char* string) {
    if (!string || read_only) return -1;
    make_tables();
    // Both predecessors start at the boundary code, so the first token a counts as bigram (n, a)
    // and trigram (n, n, a).
    int prev = n, pprev = n;
    TeraMapScanner scanner(&map, string, 1);
    for (int token; (token = scanner.next_token()) != 0;) {
        const int t = code(token);
        // A token outside the tables is skipped without touching prev, so its neighbours are
        // counted as adjacent.
        if (t < 0) continue;
        // prev gets one unigram count for each entry counted in its bigram row, so below
        // saturation its unigram count is that row's total. eval relies on this when it subtracts
        // levels.
        bump(unigrams, prev);
        bump(*bigram_row(prev), t);
        if (trigrams) bump(*trigram_row(pprev, prev), t);
        pprev = prev;
        prev = t;
    }
    // The last token, or the boundary itself for a string without usable tokens, is followed by
    // the end. For tokens a, b the closing entries are (b, n) and, with trigrams, (a, b, n) and
    // (b, n, n).
    bump(unigrams, prev);
    bump(*bigram_row(prev), n);
    if (count < INT32_MAX) count++;
    if (trigrams) {
        bump(*trigram_row(pprev, prev), n);
        bump(*trigram_row(prev, n), n);
        if (count < INT32_MAX) count++;
    }
    // Moves at most one level per string. Without trigrams the 4th string makes the penalty 1;
    // with them count grows by two, so the 2nd string does.
    if (penalty < NUM_LEVELS && static_cast<uint32_t>(count) >= threshold(penalty)) penalty++;
    return 0;
}

int TeraTransition::make(const char* path) {
    if (read_only) return -1;
    FILE* stream = path ? AceFile::open(path, "rb") : nullptr;
    if (!stream) return -1;
    AceFileInput input(path, 100000, 1, stream);
    char* line = nullptr;
    int entries = 0;
    while (input.get_line(&line, nullptr) >= 0) {
        unsigned info = 0;
        const char* text = tera_split(line, &info, 16);
        if (!text || !*text) continue;
        stat(text);
        entries++;
    }
    return entries;
}

int TeraTransition::unigram_level(int a) const {
    return tables && a >= 0 && a < size ? unigrams.levels[a] : 0;
}

int TeraTransition::bigram_level(int a, int b) const {
    return tables && a >= 0 && a < size && b >= 0 && b < size ? bigram_row(a)->levels[b] : 0;
}

uint32_t TeraTransition::bigram_count(int a, int b) const {
    return tables && a >= 0 && a < size && b >= 0 && b < size ? bigram_row(a)->counts[b] : 0;
}

int TeraTransition::trigram_level(int a, int b, int c) const {
    if (!tables || !trigrams || a < 0 || a >= size || b < 0 || b >= size || c < 0 || c >= size) return 0;
    return trigram_row(a, b)->levels[c];
}

int TeraTransition::eval(const char* string) const {
    // penalty stays 0 until count reaches 4, so strings are rated 0 until then even though tables
    // exist.
    if (!string || !tables || penalty == 0) return 0;
    int64_t sum = 0;
    int prev = n, pprev = n;
    TeraMapScanner scanner(&map, string, 1);
    for (;;) {
        if (!scanner.has_pending()) {
            // Every character that maps to nothing costs the penalty.
            const char* from = scanner.position();
            const char* to = scanner.skip_unmapped();
            // UTF-8 continuation bytes (10xxxxxx) are passed over, so a three-byte character costs
            // one penalty, not three.
            for (const char* p = from; p < to; p++)
                if ((static_cast<unsigned char>(*p) & 0xC0) != 0x80) sum += penalty;
        }
        const int token = scanner.next_token();
        if (token == 0) break;
        const int t = code(token);
        if (t < 0) {
            sum += penalty;
            continue;
        }
        // A level difference acts as a logarithm of how rarely t follows prev. If prev was counted
        // 48 times (level 15) and the pair 24 times (level 11), the cost is 4; a pair never seen
        // costs the full 15.
        sum += unigram_level(prev) - bigram_level(prev, t);
        if (trigrams) {
            sum += unigram_level(prev) - trigram_level(pprev, prev, t);
            pprev = prev;
        }
        prev = t;
    }
    sum += unigram_level(prev) - bigram_level(prev, n);
    if (!trigrams) return static_cast<int>(sum);
    sum += unigram_level(n) + unigram_level(prev) - trigram_level(prev, n, n) - trigram_level(pprev, prev, n);
    // The bigram and trigram costs were added up together, so the sum is scaled down here; the
    // penalties in it are divided too.
    return static_cast<int>(sum / 3);
}

int TeraTransition::save_with_magic(AceFile* file) {
    // An object that has counted nothing still writes complete, zeroed tables, since read()
    // expects them.
    make_tables();
    file->put_magic("TRANS");
    file->put_int(trigrams);
    map.save(file);
    file->put_int(count);
    file->put_char(penalty);
    auto put_row = [&](const Row& row) {
        file->put_arr(4 * int64_t(size), row.counts, 8);
        file->put_arr(size, row.levels, 8);
    };
    put_row(unigrams);
    const int64_t numRows = size + (trigrams ? int64_t(size) * size : 0);
    for (int64_t i = 0; i < numRows; i++) put_row(rows[i]);
    return 0;
}

int TeraTransition::read(AceFile* file) {
    // The old tables go first, so after a failed read the level and count getters and eval return
    // 0.
    release();
    if (!file) return ace_check_failed(__FILE__, __LINE__, "file", 0, -1);
    if (file->get_magic("TRANS") < 0)
        return ace_check_failed(__FILE__, __LINE__, "file->get_magic(\"TRANS\")", 0, -1);
    try {
        trigrams = file->get_int() != 0;
        if (map.read(file) < 0) return ace_check_failed(__FILE__, __LINE__, "map.read(file)", 0, -1);
        n = map.num_tokens;
        // The limit keeps size at 257 or less, hence at most 66307 rows of 1296 bytes, and the
        // size products far from overflow.
        if (n < 1 || n > 256)
            return ace_check_failed(__FILE__, __LINE__, "num_tokens >= 1 && num_tokens <= 256", n, -1);
        size = n + 1;
        count = file->get_int();
        penalty = static_cast<uint8_t>(file->get_char());
        if (count < 0 || penalty > NUM_LEVELS)
            return ace_check_failed(__FILE__, __LINE__, "count >= 0 && penalty <= NUM_LEVELS", count, -1);
        // The tables must fit into what the file has left.
        const int64_t numRows = 1 + size + (trigrams ? int64_t(size) * size : 0);
        AceBoundedReader in(file);
        // Checked before allocating, so a damaged header cannot request large tables that the file
        // does not hold.
        if (!in.fits(numRows, stored_row_bytes(size)))
            return ace_check_failed(__FILE__, __LINE__, "tables <= bytes left", in.remaining(), -1);
        const bool mapped = file->is_mapped();
        char* block = nullptr;
        if (!mapped) {
            block = static_cast<char*>(AceMem::operator new(static_cast<size_t>(numRows * row_bytes(size))));
            owned = block;
        }
        rows = new Row[static_cast<size_t>(numRows - 1)];
        auto take = [&](Row& row) {
            if (mapped) {
                // The row borrows the file's memory, so the mapping must outlive this object's use
                // of the tables.
                row.counts = static_cast<uint32_t*>(file->get_arr(4 * int64_t(size), 8));
                row.levels = static_cast<uint8_t*>(file->get_arr(size, 8));
            } else {
                row.counts = reinterpret_cast<uint32_t*>(block);
                row.levels = reinterpret_cast<uint8_t*>(block + counts_bytes(size));
                // Counts and levels are consumed in the order save_with_magic writes them, with
                // the same alignment of 8.
                file->copy(4 * int64_t(size), row.counts, 8);
                file->copy(size, row.levels, 8);
                block += row_bytes(size);
            }
        };
        take(unigrams);
        for (int64_t i = 0; i < numRows - 1; i++) take(rows[i]);
        // Set only after the last row is filled, so the getters do not see partly loaded tables.
        tables = true;
        read_only = mapped ? 1 : 0;
        return 0;
    } catch (...) {
        // Frees the block and the row array if an allocation or a file access threw midway; owned
        // was set right after allocation for this.
        release();
        return ace_check_failed(__FILE__, __LINE__, "complete TRANS tables", 0, -1);
    }
}
