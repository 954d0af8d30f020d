// TeraFilter: build, stored form, recall, scan and wildcard pass of the length filter.
#include "tera/edit/filter.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <vector>

#include "ace/container/id_map.h"
#include "ace/core/build_threads.h"
#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/thread.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "tera/compare/word.h"
#include "tera/edit/kernels.h"
#include "tera/edit/module.h"
#include "tera/edit/proc.h"
#include "tera/edit/reeval.h"
#include "tera/text/map.h"
#include "tera/text/utf8.h"

namespace {

// Lanes of at most this many words (64 MiB) are made even when they are
// mostly padding: a small dictionary's lengths hold a block or two each.
constexpr int64_t kSmallLaneWords = int64_t(8) << 20;

// The arrays a recall reads at a few hundred scattered places per query (the
// slots' counts, the lanes' words): on small pages nearly every such read
// first walks the page tables. From kHugeFrom bytes on they lie on whole
// huge pages of a block of their own (ace_alloc_huge_pages: the rounding up
// to 2 MiB adds at most half of the array); below, and where no such block
// is left, on ordinary memory. hugeBytes: the size to free the block with, 0
// for ordinary memory. The trace switch FILTER_HUGE_FROM, when set above 0,
// takes kHugeFrom's place (tests).
constexpr int64_t kHugeFrom = int64_t(3) << 20;

void* alloc_scattered(int64_t bytes, int64_t* hugeBytes) {
    *hugeBytes = 0;
    const int set = ACE_TRACE("FILTER_HUGE_FROM");
    // A size the process may not take goes the ordinary way (which refuses it).
    if (bytes >= (set > 0 ? set : kHugeFrom) && ace_fits_memory(bytes, 1)) {
        if (void* block = ace_alloc_huge_pages(bytes)) {
            *hugeBytes = bytes;
            return block;
        }
    }
    return AceMem::operator new(static_cast<size_t>(bytes));
}

void free_scattered(void* p, int64_t hugeBytes) {
    if (hugeBytes > 0)
        ace_free_huge_pages(p, hugeBytes);
    else
        AceMem::operator delete(p);
}

int* new_ints(int64_t n) {
    return static_cast<int*>(AceMem::operator new(static_cast<size_t>(n > 0 ? n : 1) * sizeof(int)));
}

// The count scale of the kernel's mode record (BISEQ counts double).
int count_scale(EditTableau kernel) {
    const TeraEval::ModeRecord* record = TeraEval::mode_record(edit_tableau_mode(kernel, nullptr));
    return record ? record->countScale : 1;
}

// Fills sectionStart for numSections blocks over the running sums: block b
// closes at the first length L with sums[L] >= 64 (b + 1) and is L wide;
// blocks not closed by the lengths are maxLength - 1 wide.
void fill_sections(int* sectionStart, int numSections, const int* sums, int maxLength) {
    sectionStart[0] = 0;
    int b = 0;
    for (int L = 0; L < maxLength && b < numSections; ++L) {
        while (b < numSections && sums[L] >= 64 * (int64_t)(b + 1)) {
            sectionStart[b + 1] = sectionStart[b] + L;
            ++b;
        }
    }
    for (; b < numSections; ++b) sectionStart[b + 1] = sectionStart[b] + (maxLength > 0 ? maxLength - 1 : 0);
}

// True when every ordinary token of tokenstr has a module (the rows are read
// from bitModule[token]).
bool tokens_fit(const char* tokenstr, int numModules) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(tokenstr); *p; ++p)
        if (*p < TERA_TOKEN_ANY && *p >= numModules) return false;
    return true;
}

// The least match count, from `from` on, with which an entry of L tokens
// reaches min_value against a query of query_len tokens; top + 1 when no
// count up to top does. recall and recall_levels walk the lengths upwards
// and pass the count of the length before (a longer entry needs no fewer
// matches), so that each length costs the model calls of its own steps.
int least_matches(TeraModelFunc model, int query_len, int L, int min_value, int from, int top) {
    int m = from;
    while (m <= top && model(query_len, m, L) < min_value) ++m;
    return m;
}

// The largest distance a row of length L may have to the query and still be
// marked: max(query_len, L) less the least match count in the kernel's
// count scale (negative: no row).
int distance_bound(int query_len, int L, int scaledMatches) {
    return (query_len > L ? query_len : L) - scaledMatches;
}

}  // namespace

TeraFilter::TeraFilter() = default;

TeraFilter::~TeraFilter() {
    free();
}

void TeraFilter::free_lanes() {
    // The lane modules' words lie in laneBuffer: the records are only dropped.
    AceMem::operator delete(laneModule);
    laneModule = nullptr;
    AceMem::operator delete(laneStart);
    laneStart = nullptr;
    free_scattered(laneBuffer, laneHugeBytes);
    laneBuffer = nullptr;
    laneHugeBytes = 0;
}

void TeraFilter::free() {
    free_lanes();
    free_counts();
    if (bitModule) {
        for (int i = 0; i < numModules; ++i) bitModule[i].release(mapped);
        AceMem::operator delete(bitModule);
        bitModule = nullptr;
    }
    if (!mapped) {
        AceMem::operator delete(lengthSum);
        AceMem::operator delete(sectionStart);
    }
    lengthSum = nullptr;
    sectionStart = nullptr;
    numEntry = 0;
    maxLength = 0;
    numSections = 0;
    numModules = 0;
    moduleLen = 0;
    mapped = 0;
}

int TeraFilter::make(const int* rows, const char* const* entryOrder, int totalRows, int filterLog,
                     const int* dictLengthSum, int maxLength_, int numModules_) {
    free();
    if (!rows || !dictLengthSum || maxLength_ < 1 || totalRows < 0 || totalRows > INT_MAX - 63 ||
        numModules_ < 0 || numModules_ > 256)
        return ace_check_failed(__FILE__, __LINE__, "valid filter arguments", maxLength_, -1);
    if (filterLog < 1 || filterLog > 5)
        return ace_check_failed(__FILE__, __LINE__, "filterLog >= 1 && filterLog <= 5", filterLog, -1);
    int64_t sum = 0;
    for (int L = 0; L < maxLength_; ++L) {
        if (rows[L] < 0 || (L == 0 && rows[L] != 0) || rows[L] % 64 != 0)
            return ace_check_failed(__FILE__, __LINE__, "rows[L] % 64 == 0", L, -1);
        sum += rows[L];
    }
    if (sum != totalRows) return ace_check_failed(__FILE__, __LINE__, "sum of rows == totalRows", sum, -1);
    for (int L = 1; L < maxLength_; ++L) {
        int slots = dictLengthSum[L] - dictLengthSum[L - 1];
        if (slots < 0 || ((int64_t)slots + (1 << filterLog) - 1) >> filterLog > rows[L])
            return ace_check_failed(__FILE__, __LINE__, "groups of length L fit its rows", L, -1);
    }
    if (dictLengthSum[maxLength_ - 1] > 0 && !entryOrder)
        return ace_check_failed(__FILE__, __LINE__, "entryOrder", 0, -1);

    numEntry = totalRows;
    maxLength = maxLength_;
    numModules = numModules_;
    lengthSum = new_ints(maxLength);
    int run = 0;
    for (int L = 0; L < maxLength; ++L) {
        run += rows[L];
        lengthSum[L] = run;
    }
    numSections = (numEntry + 63) / 64;
    sectionStart = new_ints(numSections + 1);
    fill_sections(sectionStart, numSections, lengthSum, maxLength);
    moduleLen = sectionStart[numSections];
    bitModule = static_cast<TeraModule*>(
        AceMem::operator new(sizeof(TeraModule) * (size_t)(numModules ? numModules : 1)));
    std::memset(bitModule, 0, sizeof(TeraModule) * (size_t)(numModules ? numModules : 1));
    for (int i = 0; i < numModules; ++i) bitModule[i].codeType = TERA_MODULE_PLAIN;

    // The slots in parts that start at a length or at a section of rows
    // within one, so that no two parts set bits in the same word.
    const int firstSlot = dictLengthSum[0];
    const int endSlot = dictLengthSum[maxLength - 1];
    int parts =
        static_cast<int>(std::min<int64_t>(tera_edit_make_threads(), (endSlot - firstSlot) / 4096 + 1));
    if (parts < 1) parts = 1;
    const int sectionSlots = 64 << filterLog;
    std::vector<int> bounds;
    bounds.push_back(firstSlot);
    for (int p = 1; p < parts; ++p) {
        int at = static_cast<int>(ace_part_start(endSlot - firstSlot, parts, p)) + firstSlot;
        int L = 1;
        while (L < maxLength - 1 && dictLengthSum[L] <= at) ++L;
        const int first = dictLengthSum[L - 1];
        at = first + (at - first) / sectionSlots * sectionSlots;
        if (at > bounds.back()) bounds.push_back(at);
    }
    bounds.push_back(endSlot);
    parts = static_cast<int>(bounds.size()) - 1;
    // Calls visit(L, slot, token string) for the slots of part p.
    auto for_slots = [&](int p, const auto& visit) {
        const int begin = bounds[static_cast<size_t>(p)];
        const int end = bounds[static_cast<size_t>(p) + 1];
        int L = 1;
        while (L < maxLength - 1 && dictLengthSum[L] <= begin) ++L;
        for (int slot = begin; slot < end; ++slot) {
            while (L < maxLength - 1 && dictLengthSum[L] <= slot) ++L;
            const unsigned char* p8 = reinterpret_cast<const unsigned char*>(entryOrder[slot]);
            if (!p8 || !*p8) continue;
            visit(L, slot, p8);
        }
    };
    // The modules the slots use, allocated before the bits are set on
    // several threads (a module allocated for nothing is dropped below, as
    // one never allocated).
    std::vector<std::array<uint64_t, 4>> used(static_cast<size_t>(parts), std::array<uint64_t, 4>{});
    ace_run_parts(parts, [&](int p) {
        std::array<uint64_t, 4>& mask = used[static_cast<size_t>(p)];
        for_slots(p, [&](int, int, const unsigned char* t) {
            for (; *t; ++t) mask[*t >> 6] |= uint64_t(1) << (*t & 63);
        });
    });
    auto uses = [&](int t) {
        bool any = false;
        for (const auto& mask : used) any = any || ((mask[t >> 6] >> (t & 63)) & 1);
        return any;
    };
    // Every module used takes a word per position of every block of 64 rows,
    // and every length holds a block at least: entries of many lengths (the
    // additional keys of a binary file: 335 MB of keys of 2,528 lengths made
    // 3.1 GB of modules) can ask for more than the process may still take.
    // Such a filter is refused before its modules are filled.
    int64_t modulesUsed = 0;
    for (int t = 1; t < TERA_TOKEN_ANY && t < numModules; ++t) modulesUsed += uses(t) ? 1 : 0;
    ace_check_fits_memory(
        "the filter's bit modules (a word per token, position and block of 64 rows) in words",
        modulesUsed * moduleLen, 8);
    for (int t = 1; t < TERA_TOKEN_ANY && t < numModules; ++t)
        if (uses(t) && bitModule[t].alloc(moduleLen) < 0)
            return ace_check_failed(__FILE__, __LINE__, "alloc", t, -1);
    ace_run_parts(parts, [&](int part) {
        for_slots(part, [&](int L, int slot, const unsigned char* p) {
            const int first = dictLengthSum[L - 1];
            const int r = lengthSum[L - 1] + ((slot - first) >> filterLog);
            const uint64_t bit = uint64_t(1) << (r & 63);
            const int word = sectionStart[r / 64];
            const int width = sectionStart[r / 64 + 1] - word;
            auto set = [&](int t, int pos) {
                if (t <= 0 || t >= TERA_TOKEN_ANY || t >= numModules) return;
                bitModule[t].words()[word + pos] |= bit;
            };
            for (int pos = 0; *p && pos < width; ++pos) {
                int t = *p++;
                if (t == TERA_TOKEN_ALT_OPEN) {
                    while (*p && *p != TERA_TOKEN_ALT_CLOSE) set(*p++, pos);
                    if (!*p) break;  // an open group ends the member
                    ++p;
                } else {
                    set(t, pos);
                }
            }
        });
    });
    for (int i = 0; i < numModules; ++i) bitModule[i].drop_if_empty(moduleLen);
    if (make_lanes() < 0) return ace_check_failed(__FILE__, __LINE__, "make_lanes()", 0, -1);
    if (entryOrder && make_counts(dictLengthSum, maxLength,
                                  [entryOrder](int slot, AceAttach*) { return entryOrder[slot]; }) < 0)
        return ace_check_failed(__FILE__, __LINE__, "make_counts()", 0, -1);
    return numEntry;
}

int TeraFilter::make_lanes() {
    free_lanes();
    if (!bitModule || !lengthSum || !sectionStart || maxLength < 1) return 0;
    // Coded modules keep the counting kernels (their words would have to be
    // decoded whole).
    for (int i = 0; i < numModules; ++i)
        if (bitModule[i].compBytes != 0) return 0;
    constexpr int G = TERA_WITHIN_LANES;
    int* start = new_ints(maxLength + 1);
    int64_t words = 0;
    start[0] = 0;
    for (int L = 0; L < maxLength; ++L) {
        start[L] = static_cast<int>(words);
        if (L > 0) words += (int64_t)(num_blocks(L) + G - 1) / G * G * L;
        if (words > INT_MAX / 2) {
            AceMem::operator delete(start);
            return 0;
        }
    }
    start[maxLength] = static_cast<int>(words);
    // The lanes only speed the bound up, and they copy words the modules
    // already hold: lanes that would take more than half the memory the
    // process may still take (a huge dictionary) are left out, as too many
    // words are above.
    // So are lanes made mostly of padding: a length of fewer than G blocks
    // still takes G of them, so lengths of one block each (long entries of
    // many lengths, such as the additional keys of a binary file) make the
    // lanes G times the modules (22 GB of lanes over 2.8 GB of modules from
    // a file of 100 KB). Lanes within twice the modules, or small ones, stay.
    int64_t lanesUsed = 0;
    for (int t = 0; t < numModules; ++t)
        if (bitModule[t].plain_words()) ++lanesUsed;
    const int64_t laneWords = lanesUsed * words;
    const bool padded = laneWords > 2 * lanesUsed * (int64_t)moduleLen && laneWords > kSmallLaneWords;
    if (padded || !ace_fits_memory(2 * (laneWords + 8), 8)) {
        AceMem::operator delete(start);
        return 0;
    }
    TeraModule* lanes = static_cast<TeraModule*>(
        AceMem::operator new(sizeof(TeraModule) * (size_t)(numModules ? numModules : 1)));
    std::memset(lanes, 0, sizeof(TeraModule) * (size_t)(numModules ? numModules : 1));
    for (int i = 0; i < numModules; ++i) lanes[i].codeType = TERA_MODULE_PLAIN;
    laneModule = lanes;
    laneStart = start;
    int used = 0;
    for (int t = 0; t < numModules; ++t)
        if (bitModule[t].plain_words()) ++used;
    if (used == 0 || words == 0) return 0;
    // One line of 8 words holds word k of the 8 blocks of a group: the
    // buffer starts on a line, every module's words too.
    // The distance bound reads every group's band of words in each query
    // row: a few lines per row and group, rows far apart, so nearly every
    // read would need a translation of its own on small pages.
    const size_t laneBytes = (size_t)used * (size_t)words * 8 + 64;
    laneBuffer = alloc_scattered(static_cast<int64_t>(laneBytes), &laneHugeBytes);
    uint64_t* next =
        reinterpret_cast<uint64_t*>((reinterpret_cast<uintptr_t>(laneBuffer) + 63) & ~uintptr_t(63));
    for (int t = 0; t < numModules; ++t) {
        const uint64_t* from = bitModule[t].plain_words();
        if (!from) continue;
        uint64_t* to = next;
        next += words;
        std::memset(to, 0, (size_t)words * 8);
        lanes[t].values = reinterpret_cast<uint32_t*>(to);
        lanes[t].numValues = static_cast<int>(2 * words);
        for (int L = 1; L < maxLength; ++L) {
            const int fb = first_block(L), nb = num_blocks(L);
            for (int b = 0; b < nb; ++b) {
                const uint64_t* w = from + sectionStart[fb + b];
                uint64_t* out = to + start[L] + (size_t)(b / G) * G * L + b % G;
                for (int k = 0; k < L; ++k) out[(size_t)k * G] = w[k];
            }
        }
    }
    return 0;
}

void TeraFilter::free_counts() {
    free_scattered(countBuffer, countHugeBytes);
    countBuffer = nullptr;
    countHugeBytes = 0;
    slotCounts = nullptr;
    countSlots = 0;
}

int TeraFilter::make_counts(const int* dictLengthSum, int dictMaxLength,
                            const std::function<const char*(int, AceAttach*)>& tokens) {
    free_counts();
    if (!dictLengthSum || dictMaxLength < 1) return -1;
    const int endSlot = dictLengthSum[dictMaxLength - 1];
    if (endSlot <= 0) return 0;  // no slots: nothing to count
    // The slots in parts on the build threads, each with a scratch arena of
    // its own; every part's token tallies are summed, and each writes only
    // its own slots' words, so the counts are those of one thread.
    const int parts = static_cast<int>(std::min<int64_t>(tera_edit_make_threads(), endSlot / 4096 + 1));
    auto part_slots = [&](int part, const auto& visit) {
        AceAttach arena;
        const int end = static_cast<int>(ace_part_start(endSlot, parts, part + 1));
        for (int slot = static_cast<int>(ace_part_start(endSlot, parts, part)); slot < end; ++slot) {
            if ((slot & 4095) == 0) arena.free_all();
            visit(slot, reinterpret_cast<const unsigned char*>(tokens(slot, &arena)));
        }
    };
    // The classes: the kCountClasses - 1 most frequent ordinary tokens one
    // each (ties by token), every other token the last.
    std::vector<std::array<int64_t, 256>> partSeen(static_cast<size_t>(parts), std::array<int64_t, 256>{});
    ace_run_parts(parts, [&](int part) {
        std::array<int64_t, 256>& tally = partSeen[static_cast<size_t>(part)];
        part_slots(part, [&](int, const unsigned char* p) {
            for (; p && *p; ++p) ++tally[*p];
        });
    });
    int64_t seen[256] = {};
    for (const auto& tally : partSeen)
        for (int t = 0; t < 256; ++t) seen[t] += tally[static_cast<size_t>(t)];
    int order[256];
    int numOrdinary = 0;
    for (int t = 1; t < TERA_TOKEN_ANY; ++t)
        if (seen[t] > 0) order[numOrdinary++] = t;
    std::stable_sort(order, order + numOrdinary, [&](int a, int b) { return seen[a] > seen[b]; });
    std::memset(countClass, kCountClasses - 1, sizeof(countClass));
    for (int k = 0; k < numOrdinary && k < kCountClasses - 1; ++k) countClass[order[k]] = (unsigned char)k;

    int64_t hugeBytes = 0;
    void* buffer = alloc_scattered(static_cast<int64_t>(sizeof(uint64_t)) * endSlot + 64, &hugeBytes);
    uint64_t* counts =
        reinterpret_cast<uint64_t*>((reinterpret_cast<uintptr_t>(buffer) + 63) & ~uintptr_t(63));
    try {
        ace_run_parts(parts, [&](int part) {
            part_slots(part, [&](int slot, const unsigned char* p) {
                unsigned char n[kCountClasses] = {};
                bool special = false;
                for (; p && *p; ++p) {
                    if (*p == TERA_TOKEN_ALT_OPEN || *p == TERA_TOKEN_ALT_CLOSE) continue;
                    if (*p >= TERA_TOKEN_ANY) special = true;
                    unsigned char& c = n[countClass[*p]];
                    if (c < 3) ++c;
                }
                uint64_t word = 0;
                for (int c = 0; c < kCountClasses; ++c) {
                    const int v = special ? 3 : n[c];
                    word |= (uint64_t)(v & 1) << c | (uint64_t)(v >> 1) << (32 + c);
                }
                counts[slot] = word;
            });
        });
    } catch (...) {
        free_scattered(buffer, hugeBytes);
        throw;
    }
    countBuffer = buffer;
    countHugeBytes = hugeBytes;
    slotCounts = counts;
    countSlots = endSlot;
    return 0;
}

int TeraFilter::save_counts(AceFile* file) const {
    const int64_t start = file->get_position();
    file->put_int(countSlots);
    file->put_int(kCountClasses);
    file->put_arr(sizeof(countClass), countClass, 8);
    file->put_arr(static_cast<int64_t>(countSlots) * 8, slotCounts, 64);
    // Zeros up to a multiple of 8 bytes from the start, so that what follows
    // keeps its alignment and pads as in a file without the block.
    static const unsigned char zeros[8] = {};
    file->put_arr((start - file->get_position()) & 7, zeros, 1);
    return 0;
}

int TeraFilter::read_counts(AceFile* file, int slots) {
    free_counts();
    if (!file) return ace_check_failed(__FILE__, __LINE__, "file", 0, -1);
    try {
        AceBoundedReader in(file);
        const int64_t start = file->get_position();
        int32_t n = 0, classes = 0;
        if (!in.get_int(&n) || !in.get_int(&classes))
            return ace_check_failed(__FILE__, __LINE__, "counts header inside the file", 0, -1);
        if (n != slots) return ace_check_failed(__FILE__, __LINE__, "count slots == numEntry", n, -1);
        if (classes != kCountClasses)
            return ace_check_failed(__FILE__, __LINE__, "count classes == kCountClasses", classes, -1);
        unsigned char table[sizeof(countClass)] = {};
        if (!in.fits_at(sizeof(table), 1, 8))
            return ace_check_failed(__FILE__, __LINE__, "class table inside the file", 0, -1);
        file->copy(sizeof(table), table, 8);
        for (int t = 0; t < 256; ++t)
            if (table[t] >= kCountClasses)
                return ace_check_failed(__FILE__, __LINE__, "token class < kCountClasses", t, -1);
        uint64_t* words = nullptr;
        if (!in.get_array(&words, n, 64))
            return ace_check_failed(__FILE__, __LINE__, "counts inside the file", n, -1);
        // A stream hands out an array of its own; a mapping or buffer its bytes.
        if (!file->is_mapped()) countBuffer = words;
        const int64_t tail = (start - file->get_position()) & 7;
        unsigned char zeros[8];
        if (!in.fits(tail, 1)) {
            free_counts();
            return ace_check_failed(__FILE__, __LINE__, "counts block's end inside the file", 0, -1);
        }
        file->copy(tail, zeros, 1);
        if (!words) return 0;  // no slots, or a counting file
        std::memcpy(countClass, table, sizeof(countClass));
        slotCounts = words;
        countSlots = n;
    } catch (const AceException&) {
        free_counts();
        return ace_check_failed(__FILE__, __LINE__, "counts block complete", 0, -1);
    }
    return 0;
}

int TeraFilter::first_block(int L) const {
    if (L <= 0 || !lengthSum) return 0;
    if (L > maxLength) L = maxLength;
    return lengthSum[L - 1] / 64;
}

int TeraFilter::num_blocks(int L) const {
    if (L <= 0 || !lengthSum || L >= maxLength) return 0;
    return (lengthSum[L] - lengthSum[L - 1]) / 64;
}

// ---------------------------------------------------------------------------
// Stored form

int TeraFilter::save(AceFile* file) const {
    file->scan_open("Edit Filter");
    file->put_int(numModules);
    file->put_int(maxLength);
    file->put_int(numEntry);
    file->put_int(moduleLen);
    file->scan_part("Offset Arrays");
    static const int zero = 0;
    file->put_arr((int64_t)maxLength * 4, lengthSum ? lengthSum : &zero, 8);
    file->put_arr((int64_t)(numSections + 1) * 4, sectionStart ? sectionStart : &zero, 8);
    file->scan_part("Bit Module");
    for (int i = 0; i < numModules; ++i) bitModule[i].save(file);
    file->scan_close();
    return 0;
}

int TeraFilter::read(AceFile* file) {
    free();
    if (!file) return ace_check_failed(__FILE__, __LINE__, "file", 0, -1);
    mapped = file->is_mapped() ? 1 : 0;
    try {
        int32_t nm = file->get_int();
        int32_t ml = file->get_int();
        int32_t ne = file->get_int();
        int32_t len = file->get_int();
        if (nm < 0 || nm > 256) return ace_check_failed(__FILE__, __LINE__, "numModules <= 256", nm, -1);
        if (ml < 1) return ace_check_failed(__FILE__, __LINE__, "maxLength >= 1", ml, -1);
        if (ne < 0 || ne > INT_MAX - 63) return ace_check_failed(__FILE__, __LINE__, "numEntry >= 0", ne, -1);
        if (len < 0) return ace_check_failed(__FILE__, __LINE__, "moduleLen >= 0", len, -1);
        const int ns = (ne + 63) / 64;
        // The arrays must fit into what is left of the file before they are
        // allocated (a stream has a known length as well).
        AceBoundedReader in(file);
        int* ls = nullptr;
        int* ss = nullptr;
        if (!in.fits(ml, 4) || !in.fits((int64_t)ns + 1, 4) || !in.get_array(&ls, ml))
            return ace_check_failed(__FILE__, __LINE__, "offset arrays inside the file", ml, -1);
        lengthSum = ls;
        maxLength = ml;
        if (!in.get_array(&ss, (int64_t)ns + 1)) {
            free();
            return ace_check_failed(__FILE__, __LINE__, "offset arrays inside the file", ns, -1);
        }
        sectionStart = ss;
        numSections = ns;
        numEntry = ne;
        // Rows per length: none of length 0, a multiple of 64 for every other
        // length, ending at numEntry.
        // Each refusal takes its reported value before free() releases the arrays.
        if (ls[0] != 0) {
            const int bad = ls[0];
            free();
            return ace_check_failed(__FILE__, __LINE__, "lengthSum[0] == 0", bad, -1);
        }
        for (int L = 1; L < ml; ++L) {
            int64_t d = (int64_t)ls[L] - ls[L - 1];
            if (d < 0 || d % 64 != 0) {
                free();
                return ace_check_failed(__FILE__, __LINE__, "lengthSum ascending by multiples of 64", L, -1);
            }
        }
        if (ls[ml - 1] != ne) {
            const int bad = ls[ml - 1];
            free();
            return ace_check_failed(__FILE__, __LINE__, "lengthSum[maxLength-1] == numEntry", bad, -1);
        }
        // Blocks: from word 0, each as wide as its rows' length at least and
        // at most maxLength - 1, ending at moduleLen.
        if (ss[0] != 0) {
            const int bad = ss[0];
            free();
            return ace_check_failed(__FILE__, __LINE__, "sectionStart[0] == 0", bad, -1);
        }
        int L = 1;
        for (int b = 0; b < ns; ++b) {
            int64_t width = (int64_t)ss[b + 1] - ss[b];
            while (L < ml && ls[L] <= 64 * (int64_t)b) ++L;
            if (width < 0 || width > ml - 1 || (L < ml && width < L)) {
                free();
                return ace_check_failed(__FILE__, __LINE__, "sectionStart widths", b, -1);
            }
        }
        if (ss[ns] != len) {
            const int bad = ss[ns];
            free();
            return ace_check_failed(__FILE__, __LINE__, "sectionStart[numSections] == moduleLen", bad, -1);
        }
        moduleLen = len;
        numModules = nm;
        bitModule =
            static_cast<TeraModule*>(AceMem::operator new(sizeof(TeraModule) * (size_t)(nm ? nm : 1)));
        std::memset(bitModule, 0, sizeof(TeraModule) * (size_t)(nm ? nm : 1));
        for (int i = 0; i < nm; ++i) bitModule[i].codeType = TERA_MODULE_PLAIN;
        for (int i = 0; i < nm; ++i) {
            int rc = bitModule[i].read(file, moduleLen);
            if (rc < 0) {
                free();
                return ace_check_failed(__FILE__, __LINE__, "bitModule[i].read(file)", rc, -1);
            }
        }
    } catch (const AceException&) {
        free();
        return ace_check_failed(__FILE__, __LINE__, "filter block complete", 0, -1);
    }
    if (make_lanes() < 0) {
        free();
        return ace_check_failed(__FILE__, __LINE__, "make_lanes()", 0, -1);
    }
    return 0;
}

void TeraFilter::print(AceReporter* rep) const {
    AceReporter::printf(rep, "FILTER STRUCTURE:\n");
    for (int L = 1; L < maxLength; ++L) {
        int n = lengthSum[L] - lengthSum[L - 1];
        if (n) AceReporter::printf(rep, "LENGTH %d\t%d\n", L, n);
    }
    AceReporter::printf(rep, "NUM_MODULES\t%d\n", numModules);
    AceReporter::printf(rep, "MODULE_LENGTH\t%d\n", moduleLen);
    int coded = 0;
    int64_t compBytes = 0, fullBytes = 0;
    for (int i = 0; i < numModules; ++i) {
        if (bitModule[i].codeType != TERA_MODULE_PLAIN) ++coded;
        compBytes += bitModule[i].compBytes;
        fullBytes += 4 * (int64_t)bitModule[i].numValues;
    }
    AceReporter::printf(rep, "COMPRESSED\t%d\n", coded);
    AceReporter::printf(rep, "COMP_BYTES\t%d\n", (int)compBytes);
    AceReporter::printf(rep, "FULL_BYTES\t%d\n", (int)fullBytes);
    AceReporter::printf(rep, "MODUL_SPACE\t%d\n", (int)(compBytes + fullBytes));
}

int TeraFilter::write(const char* path, const TeraMap* map) const {
    if (!path) return -1;
    if (numSections == 0) return 0;
    AceFile file;
    if (file.build(path) < 0) return -1;
    AceAttach arena;
    // A pattern position is one token, 250, or a group 251 t.. 252: at most
    // numModules + 2 bytes.
    const int64_t cap = (int64_t)(maxLength > 1 ? maxLength - 1 : 1) * (numModules + 2) + 1;
    unsigned char* pattern = static_cast<unsigned char*>(arena.malloc(cap));
    int lines = 0;
    int L = 1;
    int rc = 0;
    for (int R = 0; R < numEntry && rc == 0; ++R) {
        while (L < maxLength && lengthSum[L] <= R) ++L;
        if (L >= maxLength) break;
        const int word = sectionStart[R / 64];
        const uint64_t bit = uint64_t(1) << (R & 63);
        int n = 0;
        for (int pos = 0; pos < L && rc == 0; ++pos) {
            int found = 0, only = 0;
            int groupStart = n;
            for (int t = 0; t < numModules; ++t) {
                const TeraModule& m = bitModule[t];
                if (m.codeType != TERA_MODULE_PLAIN || m.compBytes != 0) {
                    rc = -1;
                    break;
                }
                const uint64_t* w = m.plain_words();
                if (!w || !(w[word + pos] & bit)) continue;
                if (found == 0) {
                    only = t;
                } else {
                    if (found == 1) {
                        pattern[groupStart] = TERA_TOKEN_ALT_OPEN;
                        pattern[groupStart + 1] = (unsigned char)only;
                        n = groupStart + 2;
                    }
                    pattern[n++] = (unsigned char)t;
                }
                ++found;
            }
            if (found == 0)
                pattern[n++] = TERA_TOKEN_ANY;
            else if (found == 1)
                pattern[n++] = (unsigned char)only;
            else
                pattern[n++] = TERA_TOKEN_ALT_CLOSE;
        }
        if (rc < 0) break;
        pattern[n] = 0;
        const char* text = map ? map->unmap(reinterpret_cast<const char*>(pattern), &arena)
                               : reinterpret_cast<const char*>(pattern);
        if (!text || !*text) continue;
        size_t tl = std::strlen(text);
        char* line = static_cast<char*>(arena.malloc((int64_t)tl + 16));
        std::snprintf(line, tl + 16, "%08x\t%s", (unsigned)R, text);
        file.put_line(line);
        ++lines;
        arena.free_all();
        pattern = static_cast<unsigned char*>(arena.malloc(cap));
    }
    file.close();
    return rc < 0 ? -1 : lines;
}

// ---------------------------------------------------------------------------
// Recall, scan and wildcard pass

int TeraFilter::recall_levels(const char* tokenstr, int bits, TeraModelFunc model, int min_value, int len_min,
                              int len_max, EditTableau edit_tableau, AceAttach* arena,
                              TeraFilterLevels* out) const {
    AceTimeSection section(AceTimeSection::At{"TeraFilter::recall_levels", 302});
    if (!tokenstr || !arena || !edit_tableau || !model || !out)
        return ace_check_failed(__FILE__, __LINE__, "valid recall_levels arguments", 0, -1);
    *out = TeraFilterLevels{};
    const int query_len = TeraToken::alt_len(tokenstr);
    if (query_len < 0)
        return ace_check_failed(__FILE__, __LINE__, "query_len = TeraToken::alt_len(query)", query_len, -1);
    if (len_max < 1 || len_max > maxLength - 1) len_max = maxLength - 1;
    if (len_min < 1 || len_min > maxLength - 1) len_min = 1;
    out->tokenstr = tokenstr;
    out->tableau = edit_tableau;
    out->query_len = query_len;
    if (len_max < 1 || len_min > len_max || query_len == 0) return 0;
    out->bound = static_cast<int*>(arena->malloc(sizeof(int) * (int64_t)(len_max + 1)));
    out->planes = static_cast<uint64_t**>(arena->calloc(sizeof(uint64_t*) * (int64_t)(len_max + 1)));
    if (!out->bound || !out->planes) return ace_check_failed(__FILE__, __LINE__, "arena->malloc", 0, -1);
    for (int L = 0; L <= len_max; ++L) out->bound[L] = -1;
    out->len_min = len_min;
    out->len_max = len_max;
    int kernelOptions = 0;
    const int kernelMode = edit_tableau_mode(edit_tableau, &kernelOptions);
    TeraRelaxedTranspositions lenient;
    // As recall: only the distance bound has levels.
    if (!laneModule || !laneStart || kernelMode != TeraEval::LEVENSHTEIN || count_scale(edit_tableau) != 1)
        return 0;
    if (!tokens_fit(tokenstr, numModules))
        return ace_check_failed(__FILE__, __LINE__, "token < numModules", 0, -1);
    const int path = tera_kernel_path();
    const int top = (1 << bits) - 1;
    TeraModuleCache laneCache(laneStart[len_max + 1] - laneStart[len_min]);
    const uint64_t** laneRows = laneCache.prepare(laneModule, tokenstr, query_len, laneStart[len_min]);
    if (!laneRows) return ace_check_failed(__FILE__, __LINE__, "laneCache.prepare(laneModule, ...)", 0, -1);
    int m = 1;
    for (int L = len_min; L <= len_max; ++L) {
        const int nb = num_blocks(L);
        if (nb == 0) continue;
        m = least_matches(model, query_len, L, min_value, m, top);
        if (m > top) continue;
        const int bound = distance_bound(query_len, L, m);
        if (bound < 0 || bound > TERA_WITHIN_MAX) continue;
        const int delta = query_len > L ? query_len - L : L - query_len;
        out->bound[L] = bound;
        if (delta > bound) continue;  // no row that near: every level empty
        const int levels = bound - delta + 1;
        uint64_t* planes = static_cast<uint64_t*>(arena->malloc(8 * (int64_t)levels * nb));
        if (!planes) return ace_check_failed(__FILE__, __LINE__, "arena->malloc(planes)", levels, -1);
        out->planes[L] = planes;
        const int got = edit_tableau_blocks_within_levels(path, kernelMode, kernelOptions,
                                                          laneStart[L] - laneStart[len_min], nb, L, query_len,
                                                          laneRows, bound, planes, (size_t)nb);
        if (got != levels)
            return ace_check_failed(__FILE__, __LINE__, "edit_tableau_blocks_within_levels", got, -1);
    }
    return 0;
}

uint64_t* TeraFilter::recall(const char* tokenstr, int bits, TeraModelFunc model, int min_value, int len_min,
                             int len_max, int num_help, EditTableau edit_tableau, AceAttach* arena,
                             const TeraFilterLevels* levels, int* deeper) const {
    AceTimeSection section(AceTimeSection::At{"TeraFilter::recall", 302});
    // Group rows OR their members' tokens: marking counts swaps leniently so
    // that a group rates at least as high as each member.
    TeraRelaxedTranspositions lenient;
    (void)num_help;
    if (!tokenstr || !arena || !edit_tableau || !model)
        return static_cast<uint64_t*>(
            ace_check_failed_ptr(__FILE__, __LINE__, "valid recall arguments", 0, nullptr));
    int query_len = TeraToken::alt_len(tokenstr);
    if (query_len < 0)
        return static_cast<uint64_t*>(ace_check_failed_ptr(
            __FILE__, __LINE__, "query_len = TeraToken::alt_len(query)", query_len, nullptr));
    if (len_max < 1 || len_max > maxLength - 1) len_max = maxLength - 1;
    if (len_min < 1 || len_min > maxLength - 1) len_min = 1;
    const int first = first_block(len_min);
    const int last = len_max >= 1 ? lengthSum[len_max] / 64 : first;
    const int count = last > first ? last - first : 0;
    uint64_t* marks = static_cast<uint64_t*>(arena->calloc(8 * (int64_t)(count ? count : 1)));
    if (deeper)
        for (int L = 0; L <= len_max; ++L) deeper[L] = -1;
    if (count == 0 || query_len == 0 || len_min > len_max) return marks;
    if (!tokens_fit(tokenstr, numModules))
        return static_cast<uint64_t*>(
            ace_check_failed_ptr(__FILE__, __LINE__, "token < numModules", 0, nullptr));

    const int factor = count_scale(edit_tableau);
    const int top = (1 << bits) - 1;
    // The blocks of one length lie side by side, L words apart: the kernel
    // runs over up to kLanes of them at once on the path chosen once here.
    constexpr int kLanes = 8;
    int kernelOptions = 0;
    const int kernelMode = edit_tableau_mode(edit_tableau, &kernelOptions);
    const int path = tera_kernel_path();
    // LEVENSHTEIN marks a row when its distance is at most max(query_len, L)
    // - m: the distance bound computes just that over the interleaved copy,
    // only near the table's diagonal and without counting.
    const bool banded = laneModule && laneStart && kernelMode == TeraEval::LEVENSHTEIN && factor == 1;
    const uint64_t** laneRows = nullptr;
    TeraModuleCache laneCache(banded ? laneStart[len_max + 1] - laneStart[len_min] : 0);
    if (banded) {
        laneRows = laneCache.prepare(laneModule, tokenstr, query_len, laneStart[len_min]);
        if (!laneRows)
            return static_cast<uint64_t*>(
                ace_check_failed_ptr(__FILE__, __LINE__, "laneCache.prepare(laneModule, ...)", 0, nullptr));
    }
    // Each length's way to its marks: none (no row can reach the minimum),
    // the levels given, the distance bound, or the counting kernels. The
    // counting kernels' counters and rows span only the blocks from the first
    // to the last length that counts (with the distance bound usually none
    // does, and at ten million slots the whole range's counters would be a
    // clear of most of a megabyte per call).
    enum Way : unsigned char { NONE, LEVELS, WITHIN, COUNT };
    struct Length {
        Way way = NONE;
        int matches = 0;  // the least match count, in the kernel's count scale
        int bound = 0;
    };
    Length* ways = static_cast<Length*>(arena->malloc(sizeof(Length) * (int64_t)(len_max + 1)));
    if (!ways)
        return static_cast<uint64_t*>(
            ace_check_failed_ptr(__FILE__, __LINE__, "arena->malloc(ways)", 0, nullptr));
    int countFirst = last, countLast = first;  // the counting lengths' blocks
    {
        int m = 1;
        for (int L = len_min; L <= len_max; ++L) {
            Length& w = ways[L];
            w = Length{};
            const int nb = num_blocks(L);
            if (nb == 0) continue;
            m = least_matches(model, query_len, L, min_value, m, top);
            if (m * factor > top) continue;
            const int bound = distance_bound(query_len, L, m * factor);
            if (banded && bound < 0) continue;
            w.matches = m * factor;
            w.bound = bound;
            if (banded && levels && levels->bound && levels->tokenstr == tokenstr &&
                levels->tableau == edit_tableau && levels->query_len == query_len && L >= levels->len_min &&
                L <= levels->len_max && bound <= levels->bound[L]) {
                w.way = LEVELS;
            } else if (banded && bound <= TERA_WITHIN_MAX) {
                w.way = WITHIN;
            } else {
                w.way = COUNT;
                const int fb = first_block(L);
                countFirst = std::min(countFirst, fb);
                countLast = std::max(countLast, fb + nb);
            }
        }
    }
    struct Counting {
        TeraProc counter;
        TeraModuleCache cache;
        const uint64_t** rows = nullptr;
        std::optional<TeraReeval> reeval;
        uint64_t* planes = nullptr;  // the counts as bit planes, kLanes blocks at a time
        void* scratch = nullptr;
        int levels = 0;
        Counting(int bits, int entries, int words) : counter(bits, entries), cache(words) {}
    };
    std::optional<Counting> counting;
    for (int L = len_min; L <= len_max; ++L) {
        const Length& w = ways[L];
        if (w.way == NONE) continue;
        const int fb = first_block(L);
        const int nb = num_blocks(L);
        const int bound = w.bound;
        if (deeper && (w.way == LEVELS || w.way == WITHIN) && bound < TERA_WITHIN_MAX)
            deeper[L] = w.matches - 1;
        if (w.way == LEVELS) {
            const int delta = query_len > L ? query_len - L : L - query_len;
            // Below the lengths' difference no row is marked (marks start empty).
            if (bound >= delta && levels->planes[L])
                std::memcpy(marks + (fb - first), levels->planes[L] + (size_t)(bound - delta) * nb,
                            sizeof(uint64_t) * (size_t)nb);
            continue;
        }
        if (w.way == WITHIN) {
            if (edit_tableau_blocks_within(path, kernelMode, kernelOptions, laneStart[L] - laneStart[len_min],
                                           nb, L, query_len, laneRows, bound, marks + (fb - first)) < 0)
                return static_cast<uint64_t*>(
                    ace_check_failed_ptr(__FILE__, __LINE__, "edit_tableau_blocks_within", L, nullptr));
            continue;
        }
        // Counted: the counters' column of block b is b - countFirst.
        if (!counting) {
            Counting& c = counting.emplace(bits, (countLast - countFirst) * 64,
                                           sectionStart[countLast] - sectionStart[countFirst]);
            c.counter.fill(-1);
            c.rows = c.cache.prepare(bitModule, tokenstr, query_len, sectionStart[countFirst]);
            if (!c.rows)
                return static_cast<uint64_t*>(ace_check_failed_ptr(
                    __FILE__, __LINE__,
                    "modules=cache.prepare(bitModule,query,query_len, sectionStart[countFirst])", 0,
                    nullptr));
            c.reeval.emplace(edit_tableau, len_max, c.rows, query_len, 0);
            c.levels = c.counter.num_levels();
            c.planes = static_cast<uint64_t*>(c.cache.malloc(sizeof(uint64_t) * (size_t)c.levels * kLanes));
            const size_t scratchBytes = edit_tableau_blocks_scratch(len_max, query_len);
            c.scratch = scratchBytes <= TERA_MAX_BLOCKS_SCRATCH ? c.cache.malloc(scratchBytes) : nullptr;
        }
        Counting& c = *counting;
        const bool sideBySide = sectionStart[fb + nb - 1] - sectionStart[fb] == (nb - 1) * L;
        if (kernelMode < 0 || !sideBySide || !c.planes || !c.scratch) {
            for (int b = fb; b < fb + nb; ++b)
                c.reeval->eval_block(sectionStart[b] - sectionStart[countFirst], L, query_len, &c.counter,
                                     b - countFirst);
        } else {
            for (int b = fb; b < fb + nb; b += kLanes) {
                const int n = fb + nb - b < kLanes ? fb + nb - b : kLanes;
                const int width = edit_tableau_blocks_count(
                    path, kernelMode, kernelOptions, sectionStart[b] - sectionStart[countFirst], L, n, L,
                    query_len, c.rows, c.planes, c.levels, c.scratch);
                if (width == TERA_BLOCKS_FAILED)
                    return static_cast<uint64_t*>(
                        ace_check_failed_ptr(__FILE__, __LINE__, "edit_tableau_blocks_count", L, nullptr));
                c.counter.set_columns(b - countFirst, n, c.planes, width < c.levels ? width : c.levels);
            }
        }
        c.counter.select_at_least(marks + (fb - first), w.matches, fb - countFirst, nb);
    }
    return marks;
}

int TeraFilter::scan(int bits, int options, int len_min, int len_max, TeraModelFunc model, int min_value,
                     const TeraSplitter::Result* split, uint64_t** wordMarks, AceAttach* arena) const {
    AceTimeSection section(AceTimeSection::At{"TeraFilter::scan", 511});
    TeraRelaxedTranspositions lenient;  // as in recall
    if (!split || !wordMarks || !arena || !model)
        return ace_check_failed(__FILE__, __LINE__, "valid scan arguments", 0, -1);
    const int n = split->num_tokens;
    const int words = split->num_splits - 1;
    if (words <= 0 || n <= 0) return 0;
    if (len_max < 1 || len_max > maxLength - 1) len_max = maxLength - 1;
    if (len_min < 1 || len_min > maxLength - 1) len_min = 1;
    const int first = first_block(len_min);
    const int last = len_max >= 1 ? lengthSum[len_max] / 64 : first;
    const int count = last > first ? last - first : 0;
    for (int w = 0; w < words; ++w)
        wordMarks[w] = static_cast<uint64_t*>(arena->calloc(8 * (int64_t)(count ? count : 1)));
    if (count == 0 || len_min > len_max) return 0;
    if (!split->tokens || !tokens_fit(split->tokens, numModules))
        return ace_check_failed(__FILE__, __LINE__, "token < numModules", 0, -1);

    TeraProc counter;
    counter.init_block(bits);
    TeraModuleCache cache(sectionStart[last] - sectionStart[first]);
    const uint64_t** rows = cache.prepare(bitModule, split->tokens, n, sectionStart[first]);
    if (!rows)
        return ace_check_failed(__FILE__, __LINE__,
                                "modules=cache.prepare(bitModule,query,query_len, sectionStart[first])", 0,
                                -1);
    TeraReeval reeval((options & 2) ? scan_tableau_transpose : scan_tableau, len_max, rows, n, 0);
    uint64_t* fcp = static_cast<uint64_t*>(reeval.calloc(sizeof(uint64_t) * (size_t)n));
    uint64_t* fcm = static_cast<uint64_t*>(reeval.calloc(sizeof(uint64_t) * (size_t)n));
    // Every query row starts at the distance to the nearest end of its word,
    // so that an entry may start at any word boundary.
    for (int w = 0; w < words; ++w) {
        int i = split->splits[w].token;
        int j = split->splits[w + 1].word_end_token - 1;
        if (i < 0) i = 0;
        if (j > n - 1) j = n - 1;
        for (; i < j; ++i, --j) {
            fcp[i] = ~uint64_t(0);
            fcm[j] = ~uint64_t(0);
        }
    }
    // The counts a span must reach depend on the length only, not on the
    // block: worked out once per length.
    int* thresholds = static_cast<int*>(reeval.calloc(sizeof(int) * (size_t)words));
    if (!thresholds)
        return ace_check_failed(__FILE__, __LINE__, "reeval.calloc(thresholds, words)", words, -1);
    for (int L = len_min; L <= len_max; ++L) {
        const int fb = first_block(L);
        const int nb = num_blocks(L);
        if (nb <= 0) continue;
        TeraReeval::segment_thresholds(split, model, min_value, L, thresholds);
        for (int b = fb; b < fb + nb; ++b)
            reeval.eval_segments(split, model, min_value, sectionStart[b] - sectionStart[first], L, &counter,
                                 b - first, wordMarks, fcp, fcm, thresholds);
    }
    return 0;
}

uint64_t* TeraFilter::wildcard(const char* tokenstr, AceAttach* arena, int* fixed_len, int* last_len) const {
    AceTimeSection section("FILTER_WILDCARD");
    int fixedDummy = 0, lastDummy = 0;
    if (!fixed_len) fixed_len = &fixedDummy;
    if (!last_len) last_len = &lastDummy;
    *fixed_len = 0;
    *last_len = -1;
    if (!tokenstr || !arena)
        return static_cast<uint64_t*>(
            ace_check_failed_ptr(__FILE__, __LINE__, "valid wildcard arguments", 0, nullptr));
    int query_len = TeraToken::alt_len(tokenstr);
    if (query_len < 0)
        return static_cast<uint64_t*>(ace_check_failed_ptr(
            __FILE__, __LINE__, "query_len = TeraToken::alt_len(query)", query_len, nullptr));
    int stars = 0;
    for (const char* p = tokenstr; p && *p; p = TeraToken::next(p))
        if ((unsigned char)*p == TERA_TOKEN_STAR) ++stars;
    if (stars == query_len) return nullptr;
    if (!tokens_fit(tokenstr, numModules))
        return static_cast<uint64_t*>(
            ace_check_failed_ptr(__FILE__, __LINE__, "token < numModules", 0, nullptr));
    const int F = query_len - stars;
    *fixed_len = F;
    // No entry is as long as the fixed part: nothing can match (and the
    // length table has no entry for F).
    if (F >= maxLength || numSections == 0) return nullptr;
    const int lastLen = stars == 0 ? F : maxLength - 1;
    const int firstsect = first_block(F);
    const int lastsect = stars == 0 ? lengthSum[F] / 64 : numSections;
    if (lastsect <= firstsect) return nullptr;
    const int length = sectionStart[lastsect] - sectionStart[firstsect];
    if (length <= 0) return nullptr;
    TeraModuleCache cache(length);
    uint64_t* position = static_cast<uint64_t*>(cache.calloc(sizeof(uint64_t) * (size_t)(length + 1)));
    // Ones at the first word of every block, and at the word behind the last
    // block, where the last block's entries end.
    for (int b = firstsect; b <= lastsect; ++b)
        position[sectionStart[b] - sectionStart[firstsect]] = ~uint64_t(0);
    int nmod = 0, offset = 0;
    const uint64_t** module =
        cache.wildcard(bitModule, position, tokenstr, sectionStart[firstsect], &nmod, &offset);
    if (!module)
        return static_cast<uint64_t*>(ace_check_failed_ptr(
            __FILE__, __LINE__, "module=cache.wildcard(bitModule,position,query,firststart,&nmod,&offset)", 0,
            nullptr));
    uint64_t* help = static_cast<uint64_t*>(cache.calloc(sizeof(uint64_t) * (size_t)(maxLength + 1)));
    uint64_t* marks = static_cast<uint64_t*>(arena->calloc(8 * (int64_t)(lastsect - firstsect)));
    for (int b = firstsect; b < lastsect; ++b) {
        int len = sectionStart[b + 1] - sectionStart[b] - offset;
        if (len <= 0 || nmod <= 0) continue;
        marks[b - firstsect] =
            wildcard_tableau(sectionStart[b] - sectionStart[firstsect], len, nmod, module, help);
    }
    *last_len = lastLen;
    return marks;
}

int tera_edit_make_threads() {
    int threads = ACE_TRACE("NUM_THREADS_EDIT_MAKE");
    if (threads < ace_build_threads()) threads = ace_build_threads();
    return threads > ACE_MAX_THREADS ? ACE_MAX_THREADS : threads;
}

// ---------------------------------------------------------------------------
// The values' token counts

TeraValueCounts::TeraValueCounts(int64_t size)
    : words_(new uint64_t[size_t(std::max<int64_t>(size, 0))]), size_(std::max<int64_t>(size, 0)) {
    ace_advise_huge_pages(words_.get(), size_ * int64_t(sizeof(uint64_t)));
    std::fill(words_.get(), words_.get() + size_, uint64_t(0));
}

TeraValueCounts::TeraValueCounts(const unsigned char* classOf, std::vector<uint64_t> words)
    : TeraValueCounts(int64_t(words.size())) {
    if (classOf) std::memcpy(classOf_, classOf, sizeof(classOf_));
    std::copy(words.begin(), words.end(), words_.get());
}

namespace {

// The 32 bits of x spread to the even bits of a word.
inline uint64_t spread_bits(uint64_t x) {
    x = (x | x << 16) & 0x0000FFFF0000FFFFull;
    x = (x | x << 8) & 0x00FF00FF00FF00FFull;
    x = (x | x << 4) & 0x0F0F0F0F0F0F0F0Full;
    x = (x | x << 2) & 0x3333333333333333ull;
    return (x | x << 1) & 0x5555555555555555ull;
}

}  // namespace

uint64_t TeraValueCounts::fold(uint64_t slotCounts, int length) {
    if (slotCounts == ~uint64_t(0) || length < 1 || length > 254) return 0;
    constexpr int kLast = TeraWord::COUNT_CLASSES - 1;
    const uint64_t low = slotCounts & 0xFFFFFFFFull, high = slotCounts >> 32;
    // Lane c (bits 2c, 2c + 1) is class c's count: its low bit and its high
    // bit side by side; the classes from kLast on are summed into the last.
    const uint64_t lanes = (spread_bits(low) | spread_bits(high) << 1) & ((uint64_t(1) << (2 * kLast)) - 1);
    const auto bits = [](uint64_t x) {  // of the 5 classes from kLast on
        int n = 0;
        for (; x; x &= x - 1) ++n;
        return n;
    };
    const int rest = bits(low >> kLast) + 2 * bits(high >> kLast);
    return uint64_t(length + 1) << 56 | uint64_t(std::min(rest, 3)) << (2 * kLast) | lanes;
}

TeraValueCounts* TeraValueCounts::make(const TeraFilter& filter, const int* lengthSum, int maxLength,
                                       const AceIdMap& infos, int64_t numInfos) {
    static_assert(TeraFilter::kCountClasses >= TeraWord::COUNT_CLASSES, "the filter's classes are folded");
    if (!filter.has_counts() || !lengthSum || maxLength < 1 || numInfos < 1) return nullptr;
    unsigned char classOf[256];
    for (int t = 0; t < 256; ++t)
        classOf[t] = (unsigned char)std::min<int>(filter.countClass[t], TeraWord::COUNT_CLASSES - 1);
    // A word with no length byte (1) marks a value two slots of other counts
    // hold: no word is made for it.
    constexpr uint64_t kClash = 1;
    std::unique_ptr<TeraValueCounts> table(new TeraValueCounts(numInfos));
    std::memcpy(table->classOf_, classOf, sizeof(classOf));
    uint64_t* words = table->words_.get();
    const int end = std::min<int>(filter.countSlots, lengthSum[maxLength - 1]);
    int length = 0;
    for (int slot = 0; slot < end; ++slot) {
        while (length < maxLength && slot >= lengthSum[length]) ++length;
        const AceIdValues v = infos.get_values(unsigned(slot));
        if (v.count == 0) continue;
        const uint64_t word = fold(filter.slotCounts[slot], length);
        for (unsigned k = 0; k < v.count; ++k) {
            if (int64_t(v.values[k]) >= numInfos) continue;
            uint64_t& w = words[v.values[k]];
            if (w == 0 || w == word)
                w = word ? word : kClash;
            else
                w = kClash;
        }
    }
    for (int64_t v = 0; v < numInfos; ++v)
        if (words[v] == kClash) words[v] = 0;
    return table.release();
}
