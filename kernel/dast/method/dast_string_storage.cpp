#include "dast/method/dast_string_storage.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ace/container/bit_array.h"
#include "ace/core/build_threads.h"
#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/prefetch.h"
#include "ace/core/reporter.h"
#include "ace/core/thread.h"
#include "ace/io/file.h"
#include "dast/method/dast_method.h"
#include "tera/list/index.h"

void* DastStringStorage::operator new(size_t size) {
    return AceMem::operator new(size);
}

void DastStringStorage::operator delete(void* p) {
    AceMem::operator delete(p);
}

DastStringStorage::DastStringStorage(TeraIndex* index) : strings(index) {
    if (strings) {
        kind = STRINGS;
        count = static_cast<int>(strings->count);
    }
}

DastStringStorage::DastStringStorage(AceVarBitArray* array) : numbers(array) {
    if (numbers) {
        kind = NUMBERS;
        count = static_cast<int>(numbers->count);
    }
}

DastStringStorage::DastStringStorage(DastBaseMethod* m, int n) : method(m), kind(METHOD), count(n) {}

DastStringStorage::~DastStringStorage() {
    reset();
}

void DastStringStorage::reset() {
    drop_lookup_table();
    drop_line_table();
    delete strings;
    delete numbers;
    strings = nullptr;
    numbers = nullptr;
    method = nullptr;
    kind = NONE;
    count = 0;
}

bool DastStringStorage::parse_number(const char* text, uint64_t* value) {
    if (!text) return false;
    while (*text == ' ' || *text == '\t') ++text;
    if (!std::isdigit(static_cast<unsigned char>(*text))) return false;
    errno = 0;
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (errno == ERANGE) return false;
    while (*end == ' ' || *end == '\t') ++end;
    if (*end) return false;
    *value = v;
    return true;
}

int DastStringStorage::add_entry(unsigned id, const char* text) {
    drop_lookup_table();
    drop_line_table();
    int rc = -1;
    if (kind == STRINGS) {
        rc = strings->set_line(id, text, 0) < 0 ? -1 : 0;
    } else if (kind == NUMBERS) {
        uint64_t v = 0;
        if (!parse_number(text ? text : "", &v) || id >= static_cast<uint64_t>(numbers->count)) return -1;
        if (numbers->width < 64 && (v >> numbers->width) != 0) return -1;  // would lose bits
        rc = numbers->set(id, v) < 0 ? -1 : 0;
    }
    if (rc == 0 && static_cast<int64_t>(id) > count) count = static_cast<int>(id);
    return rc;
}

int DastStringStorage::lookup_strings(const char* text, int mode) const {
    const TeraIndex* index = strings;
    const int64_t n = index->count;
    AceAttach scratch;
    const size_t len = std::strlen(text);
    // Position of entry i against text: -1 before, 0 within the run of
    // entries equal to (mode 0) or beginning with (modes 1, -1) text, 1 after.
    auto place = [&](int64_t i) {
        const char* s = index->get_line(static_cast<unsigned>(i), &scratch);
        if (!s) s = "";
        if (mode != 0 && std::strncmp(s, text, len) == 0) return 0;
        int c = compare(s, text, 0);
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    };
    // First entry not before text.
    int64_t lo = 0, hi = n;
    while (lo < hi) {
        int64_t mid = lo + (hi - lo) / 2;
        if (place(mid) < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    if (lo >= n || place(lo) != 0) return -1;
    if (mode >= 0) return static_cast<int>(lo);
    // Last entry of the run.
    int64_t first = lo;
    hi = n;
    while (lo < hi) {
        int64_t mid = lo + (hi - lo) / 2;
        if (place(mid) <= 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return static_cast<int>(lo - 1 >= first ? lo - 1 : first);
}

namespace {

uint64_t string_hash(const char* s) {
    return std::hash<std::string_view>()(std::string_view(s));
}

}  // namespace

bool DastStringStorage::make_lookup_table() {
    drop_lookup_table();
    if (kind != STRINGS || !strings || strings->count < 2 || strings->count >= UINT32_MAX) return false;
    const uint64_t n = strings->count;
    uint64_t slots = 1;
    while (slots < n + n / 3 + 1) slots <<= 1;  // at most three quarters full
    int idBits = 1;
    while (idBits < 32 && (uint64_t(1) << idBits) <= n) ++idBits;  // holds every id + 1
    const uint64_t mask = slots - 1;
    // Above the id the flag of an entry that sorts after the one before it
    // (the binary search's answer for its text), then the hash's top bits.
    const uint32_t first = idBits < 32 ? uint32_t(1) << idBits : 0;
    const int tagBits = 32 - idBits - (first ? 1 : 0);
    const int tagShift = idBits + (first ? 1 : 0);
    // With several build threads (the calling thread's, ace_build_threads)
    // the ids are taken in ranges of whole blocks, one per thread, each
    // entry put in the first free slot from its hash's with a
    // compare-and-swap. Entries that collide may take their slots in another
    // order than on one thread; a look-up finds its entry (or an equal one,
    // which it answers as before) all the same.
    const int threads = ace_build_threads();
    const uint64_t blockSize = static_cast<uint64_t>(strings->blockSize > 0 ? strings->blockSize : 1);
    const uint64_t blocks = (n + blockSize - 1) / blockSize;
    int parts =
        threads > 1 && n >= 65536 ? static_cast<int>(std::min<uint64_t>(threads, blocks / 1024 + 1)) : 1;
    // Zeroed on the threads that fill it (its pages first touched there).
    auto* table = new (std::nothrow) uint32_t[slots];
    if (!table) return false;
    if (parts == 1) {
        std::memset(table, 0, slots * sizeof(uint32_t));
    } else {
        ace_run_parts(parts, [&](int p) {
            const int64_t from = ace_part_start(static_cast<int64_t>(slots), parts, p);
            const int64_t to = ace_part_start(static_cast<int64_t>(slots), parts, p + 1);
            std::memset(table + from, 0, static_cast<size_t>(to - from) * sizeof(uint32_t));
        });
    }
    // Cleared by the first range that finds an entry out of order: the
    // others then stop too, as no table is made.
    std::atomic<bool> sorted{true};
    auto fill = [&](int p) {
        const unsigned from =
            static_cast<unsigned>(ace_part_start(static_cast<int64_t>(blocks), parts, p) * blockSize);
        const unsigned to = static_cast<unsigned>(
            std::min<uint64_t>(n, ace_part_start(static_cast<int64_t>(blocks), parts, p + 1) * blockSize));
        bool inOrder = true;
        uint64_t seen = from;
        std::string previous;
        // Entries put in the table in id order, each AHEAD entries after its
        // slot was asked for (the slots lie at random places of the table).
        struct Waiting {
            uint64_t at;
            uint32_t value;
        };
        constexpr uint64_t AHEAD = 16;
        Waiting waiting[AHEAD];
        uint64_t count = 0;
        auto put = [&](const Waiting& w) {
            uint64_t at = w.at;
            if (parts == 1) {
                while (table[at] != 0) at = (at + 1) & mask;
                table[at] = w.value;
                return;
            }
            for (;;) {
                std::atomic_ref<uint32_t> slot(table[at]);
                uint32_t empty = 0;
                if (slot.load(std::memory_order_relaxed) == 0 &&
                    slot.compare_exchange_strong(empty, w.value, std::memory_order_relaxed))
                    break;
                at = (at + 1) & mask;
            }
        };
        if (from > 0) {
            AceAttach scratch;
            const char* before = strings->get_line(from - 1, &scratch);
            previous.assign(before ? before : "");
        }
        // Block by block, in id order (each block decoded once).
        // The walk ends at the first entry out of order, here or in another range.
        strings->for_range_while(from, to, [&](const char* s, unsigned id) {
            if (id != seen || !sorted.load(std::memory_order_relaxed)) {
                inOrder = false;
                return false;
            }
            ++seen;
            if (!s) s = "";
            // The binary search relies on the order: out of order, no table.
            const int order = id > 0 ? compare(previous.c_str(), s, 0) : -1;
            if (order > 0) {
                inOrder = false;
                return false;
            }
            previous.assign(s);
            const uint64_t h = string_hash(s);
            const uint32_t tag = tagBits > 0 ? uint32_t(h >> (64 - tagBits)) << tagShift : 0;
            const uint32_t value = tag | (order < 0 ? first : 0) | (id + 1);
            // The entry waits AHEAD entries while its slot is asked for.
            const uint64_t at = h & mask;
            __builtin_prefetch(table + at, 1);
            Waiting& w = waiting[count % AHEAD];
            if (count >= AHEAD) put(w);
            w = {at, value};
            ++count;
            return true;
        });
        for (uint64_t k = count > AHEAD ? count - AHEAD : 0; k < count; ++k) put(waiting[k % AHEAD]);
        if (!inOrder || seen != to) sorted.store(false, std::memory_order_relaxed);
    };
    if (parts == 1)
        fill(0);
    else
        ace_run_parts(parts, fill);
    if (!sorted.load()) {
        delete[] table;
        return false;
    }
    table_ = table;
    tableMask_ = mask;
    tableIdBits_ = idBits;
    return true;
}

void DastStringStorage::drop_lookup_table() {
    delete[] table_;
    table_ = nullptr;
    tableMask_ = 0;
    tableIdBits_ = 32;
}

bool DastStringStorage::make_line_table() {
    drop_line_table();
    if (kind != STRINGS || !strings || strings->compression || !strings->offsets || !strings->buffer)
        return false;
    const unsigned n = strings->count;
    if (n == 0 || n > MAX_LINE_TABLE || strings->length >= int64_t(NO_LINE)) return false;
    // An id the walk does not reach (a damaged block) reads as "", as
    // get_line answers it.
    auto* lines = new uint32_t[n];
    std::fill(lines, lines + n, NO_LINE);
    const char* begin = strings->buffer;
    const char* end = begin + strings->length;
    // The walk get_line takes, over every block: the same string of each id.
    strings->for_each([&](const char* s, unsigned id) {
        lines[id] = s >= begin && s < end ? uint32_t(s - begin) : NO_LINE;
    });
    lines_ = lines;
    lineCount_ = n;
    return true;
}

void DastStringStorage::hint(unsigned id) const {
    if (id < lineCount_ && lines_[id] != NO_LINE) ace_prefetch(strings->buffer + lines_[id]);
}

void DastStringStorage::drop_line_table() {
    delete[] lines_;
    lines_ = nullptr;
    lineCount_ = 0;
}

uint32_t DastStringStorage::table_tag(uint64_t hash, uint32_t* idMask, uint32_t* first) const {
    *idMask = tableIdBits_ >= 32 ? UINT32_MAX : (uint32_t(1) << tableIdBits_) - 1;
    *first = tableIdBits_ < 32 ? uint32_t(1) << tableIdBits_ : 0;
    const int tagBits = 32 - tableIdBits_ - (*first ? 1 : 0);
    return tagBits > 0 ? uint32_t(hash >> (64 - tagBits)) << (tableIdBits_ + (*first ? 1 : 0)) : 0;
}

int DastStringStorage::lookup_table(const char* text, uint64_t hash) const {
    uint32_t idMask = 0, first = 0;
    const uint32_t tag = table_tag(hash, &idMask, &first);
    AceAttach scratch;
    for (uint64_t at = hash & tableMask_; table_[at] != 0; at = (at + 1) & tableMask_) {
        const uint32_t slot = table_[at];
        if ((slot & ~idMask & ~first) != tag) continue;
        const unsigned id = (slot & idMask) - 1;
        const char* s = strings->get_line(id, &scratch);
        if (!s || std::strcmp(s, text) != 0) continue;
        // The first of a run of equal entries is the binary search's answer
        // (the flag says whether the entry sorts after the one before it).
        if (id == 0) return 0;
        if (first) return (slot & first) ? int(id) : -2;
        const char* before = strings->get_line(id - 1, &scratch);
        return compare(before ? before : "", text, 0) < 0 ? int(id) : -2;
    }
    return get_collation() ? -2 : -1;
}

uint64_t DastStringStorage::lookup_hash(const char* text) {
    return string_hash(text ? text : "");
}

void DastStringStorage::hint_lookup(uint64_t hash, int stage) const {
    if (!table_) return;
    const uint64_t at = hash & tableMask_;
    if (stage <= 0) {
        ace_prefetch(table_ + at);
        return;
    }
    const TeraIndex* index = strings;
    if (!index->offsets || index->compression || index->blockSize < 1) return;
    uint32_t idMask = 0, first = 0;
    const uint32_t tag = table_tag(hash, &idMask, &first);
    // The first slot of the hash's chain with its tag (a look-up reads it
    // first); a few slots at most, as the chains are short.
    for (uint64_t a = at, probes = 0; table_[a] != 0 && probes < 4; a = (a + 1) & tableMask_, ++probes) {
        const uint32_t slot = table_[a];
        if ((slot & ~idMask & ~first) != tag) continue;
        const unsigned block = ((slot & idMask) - 1) / static_cast<unsigned>(index->blockSize);
        if (block >= index->num_blocks()) return;
        if (stage == 1) {
            ace_prefetch(index->offsets + block);
        } else {
            const int64_t start = index->intAligned ? static_cast<int64_t>(index->offsets[block]) * 4
                                                    : static_cast<int64_t>(index->offsets[block]);
            if (start < index->length) ace_prefetch(index->buffer + start);
        }
        return;
    }
}

int DastStringStorage::lookup_hashed(const char* text, uint64_t hash) const {
    if (!text || !*text) return 0;
    if (kind != STRINGS || !table_) return lookup(text, 0, 0);
    const int found = lookup_table(text, hash);
    return found != -2 ? found : lookup_strings(text, 0);
}

int DastStringStorage::lookup(const char* text, int mode, int) const {
    if (!text || !*text) return 0;
    if (kind == STRINGS && mode == 0 && table_) {
        const int found = lookup_table(text, string_hash(text));
        if (found != -2) return found;
    }
    if (kind == STRINGS) return lookup_strings(text, mode);
    if (kind == NUMBERS) {
        uint64_t v = 0;
        if (!parse_number(text, &v)) return -1;
        int64_t r = numbers->find(v, mode);
        // Id 0 is the empty value (its cell holds 0): the number 0 is the
        // next cell, so that a stored 0 stays apart from a missing value.
        if (r == 0 && numbers->count > 1 && numbers->get(1) == v) r = 1;
        return r < 0 || r >= numbers->count ? -1 : static_cast<int>(r);
    }
    return -1;
}

const char* DastStringStorage::get(unsigned id, AceAttach* arena) const {
    switch (kind) {
        case STRINGS:
            if (id < lineCount_) return lines_[id] == NO_LINE ? "" : strings->buffer + lines_[id];
            return strings->get_line(id, arena);
        case NUMBERS: {
            if (id >= static_cast<uint64_t>(numbers->count) || !arena) return nullptr;
            char* out = static_cast<char*>(arena->malloc(24));
            std::snprintf(out, 24, "%" PRIu64, numbers->get(id));
            return out;
        }
        case METHOD:
            return method ? method->show(id, arena) : nullptr;
        default:
            return nullptr;
    }
}

int64_t DastStringStorage::get_number(unsigned id) const {
    if (kind != NUMBERS || id >= static_cast<uint64_t>(numbers->count)) return -1;
    return static_cast<int64_t>(numbers->get(id));
}

const TeraCollation* DastStringStorage::get_collation() const {
    return kind == STRINGS ? strings->collation : nullptr;
}

int DastStringStorage::compare(const char* a, const char* b, int n) const {
    if (!a) return b ? 1 : 0;
    if (!b) return -1;
    if (const TeraCollation* c = get_collation()) return c->compare(a, b, n);
    if (kind != NUMBERS) return comparison.compare(a, b, n);
    uint64_t x = 0, y = 0;
    bool ax = parse_number(a, &x), by = parse_number(b, &y);
    if (!ax) return by ? -1 : 0;
    if (!by) return 1;
    return x < y ? -1 : (x > y ? 1 : 0);
}

int DastStringStorage::read(AceFile* file, DastBaseMethod* m) {
    reset();
    try {
        return read_block(file, m);
    } catch (const AceException& e) {
        e.print(AceReporter::follow_default());
        reset();
        return ace_check_failed(__FILE__, __LINE__, "string storage block complete", -1, -1);
    }
}

int DastStringStorage::read_block(AceFile* file, DastBaseMethod* m) {
    const int k = file->get_int();
    const int n = file->get_int();
    if (n < 0) return ace_check_failed(__FILE__, __LINE__, "count >= 0", n, -1);
    switch (k) {
        case NONE:
            break;
        case STRINGS: {
            auto* index = new TeraIndex;
            if (index->read(file) < 0) {
                delete index;
                return ace_check_failed(__FILE__, __LINE__, "stringArray->read(file)", -1, -1);
            }
            strings = index;
            break;
        }
        case NUMBERS: {
            auto* array = new AceVarBitArray;
            if (array->read(file) < 0) {
                delete array;
                return ace_check_failed(__FILE__, __LINE__, "numericArray->read(file)", -1, -1);
            }
            numbers = array;
            break;
        }
        case METHOD:
            if (!m) return ace_check_failed(__FILE__, __LINE__, "method", 0, -1);
            method = m;
            break;
        default:
            return ace_check_failed(__FILE__, __LINE__, "kind <= 3", k, -1);
    }
    kind = k;
    count = n;
    make_line_table();
    return 0;
}

int DastStringStorage::save(AceFile* file) const {
    file->put_int(kind);
    file->put_int(count);
    if (kind == STRINGS) strings->save_with_magic(file);
    if (kind == NUMBERS) numbers->save(file);
    return 0;
}
