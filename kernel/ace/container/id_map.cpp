#include "ace/container/id_map.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "ace/container/bit_array.h"
#include "ace/container/block_index.h"
#include "ace/container/bmap.h"
#include "ace/core/build_threads.h"
#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/progress.h"
#include "ace/core/reporter.h"
#include "ace/core/thread.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"

namespace {

constexpr unsigned ID_NONE = 0xFFFFFFFFu;
// Numbering of repeated lists pays only for many keys and stays possible
// while two bytes per key can name every distinct list.
constexpr unsigned DEDUP_MIN_KEYS = 65535;
constexpr unsigned MAX_NUMBERED = 65534;
constexpr unsigned TINY_LIMIT = 255;

// Section limit in bits; changed only by tests.
std::atomic<int> sectionBits{32};

template <typename T>
T* alloc_array(uint64_t n) {
    if (n == 0) return nullptr;
    return static_cast<T*>(AceMem::operator new(static_cast<size_t>(n) * sizeof(T)));
}

void free_array(void* p) {
    if (p) AceMem::operator delete(p);
}

int high_bit(uint64_t v) {
    return v ? 63 - __builtin_clzll(v) : -1;
}

inline unsigned list_count(const AceBulk::List* list) {
    return list && list->count > 0 ? list->count : 0;
}

// The distinct lists of a build, found by content. Holds at most MAX_NUMBERED
// lists; one more marks the set as full and numbering impossible.
class DistinctLists {
  public:
    // Enters a non-null list; false once the set is full.
    bool add(const AceBulk::List* list) {
        if (full_) return false;
        if (slots_.empty()) slots_.assign(SLOTS, Slot{nullptr, 0});
        Slot* s = find(list);
        if (s->list) return true;
        if (lists_.size() >= MAX_NUMBERED) {
            full_ = true;
            return false;
        }
        s->list = list;
        lists_.push_back(list);
        return true;
    }
    bool full() const { return full_; }

    // Numbers the lists 1, 2, ... in ascending order (count, then values) and
    // returns them with position 0 empty.
    std::vector<const AceBulk::List*> number() {
        std::sort(lists_.begin(), lists_.end(),
                  [](const AceBulk::List* a, const AceBulk::List* b) { return AceBulk::compare(a, b) < 0; });
        std::vector<const AceBulk::List*> numbered(lists_.size() + 1, nullptr);
        for (size_t k = 0; k < lists_.size(); k++) {
            numbered[k + 1] = lists_[k];
            find(lists_[k])->number = static_cast<unsigned>(k + 1);
        }
        return numbered;
    }
    // The number of a list entered before (0 for null).
    unsigned number_of(const AceBulk::List* list) { return list && !slots_.empty() ? find(list)->number : 0; }

  private:
    struct Slot {
        const AceBulk::List* list;
        unsigned number;
    };
    static constexpr size_t SLOTS = 1 << 17;  // more than twice MAX_NUMBERED

    static uint64_t hash(const AceBulk::List* list) {
        uint64_t h = 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(list->count);
        for (unsigned k = 0; k < list_count(list); k++) {
            h = (h ^ list->values[k]) * 0x100000001B3ull;
            h ^= h >> 29;
        }
        return h;
    }
    static bool same(const AceBulk::List* a, const AceBulk::List* b) {
        if (a == b) return true;
        if (list_count(a) != list_count(b)) return false;
        return std::memcmp(a->values, b->values, sizeof(unsigned) * list_count(a)) == 0;
    }
    Slot* find(const AceBulk::List* list) {
        size_t k = hash(list) & (SLOTS - 1);
        while (slots_[k].list && !same(slots_[k].list, list)) k = (k + 1) & (SLOTS - 1);
        return &slots_[k];
    }

    std::vector<Slot> slots_;
    std::vector<const AceBulk::List*> lists_;
    bool full_ = false;
};

// Counts of a run of lists, as the layout costs name them.
struct ListStats {
    uint64_t withValues = 0;   // i: lists with values
    uint64_t values = 0;       // d: all values
    uint64_t multi = 0;        // o: lists of more than one value
    uint64_t multiValues = 0;  // c: values of those lists
    int64_t last = -1;         // last position with values
    unsigned maxValue = 0;

    void add(uint64_t position, const AceBulk::List* list) {
        unsigned n = list_count(list);
        if (n == 0) return;
        withValues++;
        values += n;
        if (n > 1) {
            multi++;
            multiValues += n;
        }
        last = static_cast<int64_t>(position);
        for (unsigned k = 0; k < n; k++) maxValue = std::max(maxValue, list->values[k]);
    }
    // Adds the counts of a later run.
    void merge(const ListStats& o) {
        withValues += o.withValues;
        values += o.values;
        multi += o.multi;
        multiValues += o.multiValues;
        last = std::max(last, o.last);
        maxValue = std::max(maxValue, o.maxValue);
    }
};

// Positions per part below which a map is built on one thread: a part
// pays for the start of its thread only over tens of thousands of lists.
constexpr uint64_t MIN_PART = 16384;

// The parts of n positions on the calling thread's build threads: 1 for a
// small map or one thread.
int parts_for(uint64_t n) {
    const uint64_t threads = static_cast<uint64_t>(ace_build_threads());
    return static_cast<int>(std::max<uint64_t>(1, std::min(threads, n / MIN_PART)));
}

// The first position of part p of n positions in parts.
uint64_t part_start(uint64_t n, int parts, int p) {
    return static_cast<uint64_t>(ace_part_start(static_cast<int64_t>(n), parts, p));
}

// The counts of each part of lists[0 .. n - 1], counted on the parts'
// threads.
std::vector<ListStats> part_stats(uint64_t n, const AceBulk::List* const* lists, int parts) {
    std::vector<ListStats> st(static_cast<size_t>(parts));
    ace_run_parts(parts, [&](int p) {
        ListStats& s = st[static_cast<size_t>(p)];
        for (uint64_t k = part_start(n, parts, p), end = part_start(n, parts, p + 1); k < end; k++)
            s.add(k, lists[k]);
    });
    return st;
}

}  // namespace

// The lists to lay out: one per position.
struct AceIdMap::Source {
    uint64_t n;
    const AceBulk::List* const* lists;
};

int AceIdMap::set_section_bits(int bits) {
    if (bits < 1 || bits > 32) return -1;
    return sectionBits.exchange(bits);
}

int AceIdMap::plan_sections(uint64_t lists, uint64_t total) {
    numSections = 0;
    sectionShift = 0;
    sections = nullptr;
    int bits = sectionBits.load(std::memory_order_relaxed);
    if (total <= (uint64_t(1) << bits) - 1) return 0;
    int b = high_bit(total) - (bits - 1);
    int shift = high_bit(lists + 1) - b;
    // A negative shift puts every list into section 0.
    if (shift < 0) shift = high_bit(lists + 1) + 1;
    if (shift > 31) return -1;
    sectionShift = static_cast<unsigned>(shift);
    numSections = static_cast<unsigned>((lists >> shift) + 1);
    sections = alloc_array<uint64_t>(numSections);
    return 0;
}

namespace {

// Writes lists one after another into offsets and values, with section bases
// when the map has sections.
class Emitter {
  public:
    explicit Emitter(AceIdMap* map) : m_(map) {}

    // Appends the values of list number slot_ (lists are emitted in order).
    bool emit(const unsigned* values, unsigned n) {
        if (!place()) return false;
        if (n) std::memcpy(m_->values + run_, values, sizeof(unsigned) * n);
        run_ += n;
        slot_++;
        return true;
    }
    // The closing offset.
    bool close() { return place(); }
    unsigned slot() const { return slot_; }

  private:
    bool place() {
        uint64_t base = 0;
        if (m_->sections) {
            unsigned s = slot_ >> m_->sectionShift;
            if (slot_ == 0 || (slot_ - 1) >> m_->sectionShift != s) m_->sections[s] = run_;
            base = m_->sections[s];
        }
        // The values of one section must number fewer than 2^32.
        if (run_ - base > 0xFFFFFFFFull) return false;
        m_->offsets[slot_] = static_cast<unsigned>(run_ - base);
        return true;
    }

    AceIdMap* m_;
    uint64_t run_ = 0;   // values emitted so far
    unsigned slot_ = 0;  // next list number
};

// Lays out lists[0 .. n - 1] into the arrays m has allocated for the layout
// (no sections) in the parts that st counted, each part on a thread.
void lay_out_parts(AceIdMap* m, uint64_t n, const AceBulk::List* const* lists, int sparse, int withPrimary,
                   const std::vector<ListStats>& st) {
    // Each part writes its own stretch of the arrays: its first position,
    // list number and value follow from the counts of the parts before it.
    // Without sections every value fits a 32-bit offset (the plan makes
    // sections for more), so no part can fail.
    const int parts = static_cast<int>(st.size());
    std::vector<uint64_t> firstPosition(static_cast<size_t>(parts) + 1, 0);
    std::vector<uint64_t> firstSlot(firstPosition.size(), 0);
    std::vector<uint64_t> firstValue(firstPosition.size(), 0);
    for (int p = 0; p < parts; p++) {
        const ListStats& s = st[static_cast<size_t>(p)];
        const uint64_t positions =
            sparse ? s.withValues : part_start(n, parts, p + 1) - part_start(n, parts, p);
        firstPosition[static_cast<size_t>(p) + 1] = firstPosition[static_cast<size_t>(p)] + positions;
        firstSlot[static_cast<size_t>(p) + 1] =
            firstSlot[static_cast<size_t>(p)] + (withPrimary ? s.multi : positions);
        firstValue[static_cast<size_t>(p) + 1] =
            firstValue[static_cast<size_t>(p)] + (withPrimary ? s.multiValues : s.values);
    }
    ace_run_parts(parts, [&](int p) {
        unsigned position = static_cast<unsigned>(firstPosition[static_cast<size_t>(p)]);
        unsigned slot = static_cast<unsigned>(firstSlot[static_cast<size_t>(p)]);
        uint64_t run = firstValue[static_cast<size_t>(p)];
        for (uint64_t k = part_start(n, parts, p), end = part_start(n, parts, p + 1); k < end; k++) {
            const AceBulk::List* list = lists[k];
            const unsigned count = list_count(list);
            if (sparse) {
                if (count == 0) continue;
                m->sparseKeys[position] = static_cast<unsigned>(k);
            }
            if (withPrimary && count <= 1) {
                m->primary[position] = count ? list->values[0] : ID_NONE;
            } else {
                if (withPrimary) m->primary[position] = 0xFFFFFFFEu - slot;
                m->offsets[slot++] = static_cast<unsigned>(run);
                if (count) std::memcpy(m->values + run, list->values, sizeof(unsigned) * count);
                run += count;
            }
            position++;
        }
    });
    if (m->offsets) m->offsets[firstSlot.back()] = static_cast<unsigned>(firstValue.back());
}

}  // namespace

int AceIdMap::lay_out(const Source& src, int sparse, int withPrimary) {
    const int parts = parts_for(src.n);
    std::vector<ListStats> partStats;
    ListStats st;
    if (parts > 1) {
        partStats = part_stats(src.n, src.lists, parts);
        for (const ListStats& s : partStats) st.merge(s);
    } else {
        for (uint64_t p = 0; p < src.n; p++) st.add(p, src.lists[p]);
    }
    uint64_t positions = sparse ? st.withValues : src.n;
    if (positions > 0xFFFFFFFFull) return -1;
    arraySize = static_cast<unsigned>(positions);
    uint64_t lists = arraySize;
    uint64_t total = st.values;
    if (withPrimary) {
        if (st.multi >= 0xFFFFFFFFull) return -1;
        numSideKeys = static_cast<unsigned>(st.multi);
        sideThreshold = ID_NONE - numSideKeys;
        if (maxValue >= sideThreshold) return -1;
        lists = numSideKeys;
        total = st.multiValues;
        primary = alloc_array<unsigned>(arraySize);
    } else {
        numSideKeys = 0;
        sideThreshold = ID_NONE;
    }
    if (sparse) sparseKeys = alloc_array<unsigned>(arraySize);
    totalValues = static_cast<int64_t>(total);
    // A primary layout whose keys hold single values only needs no lists.
    bool withLists = !withPrimary || numSideKeys > 0;
    if (withLists) {
        if (plan_sections(lists, total) < 0) return -1;
        offsets = alloc_array<unsigned>(lists + 1);
        values = alloc_array<unsigned>(total ? total : 1);
    }
    if (parts > 1 && !sections) {
        lay_out_parts(this, src.n, src.lists, sparse, withPrimary, partStats);
        return 0;
    }
    Emitter out(this);
    unsigned position = 0;
    for (uint64_t p = 0; p < src.n; p++) {
        const AceBulk::List* list = src.lists[p];
        unsigned n = list_count(list);
        if (sparse) {
            if (n == 0) continue;
            sparseKeys[position] = static_cast<unsigned>(p);
        }
        if (withPrimary) {
            if (n == 0) {
                primary[position] = ID_NONE;
            } else if (n == 1) {
                primary[position] = list->values[0];
            } else {
                primary[position] = 0xFFFFFFFEu - out.slot();
                if (!out.emit(list->values, n)) return -1;
            }
        } else if (!out.emit(n ? list->values : nullptr, n)) {
            return -1;
        }
        position++;
    }
    if (withLists && !out.close()) return -1;
    return 0;
}

int AceIdMap::build(unsigned n, AceBulk::List** lists, AceReporter* rep) {
    if (n == 0) return 0;
    if (!lists) return -1;
    clear();
    int rc = 0;
    ListStats st;
    DistinctLists distinct;
    bool numbering = n > DEDUP_MIN_KEYS;
    const int parts = parts_for(n);
    if (parts > 1) {
        // The counts on the build threads; the distinct lists in key order
        // on this one, which ends early once they are too many to number
        // (as for lists of unique rows).
        for (const ListStats& s : part_stats(n, lists, parts)) st.merge(s);
        for (unsigned k = 0; numbering && k < n; k++)
            if (lists[k]) numbering = distinct.add(lists[k]);
    } else {
        for (unsigned k = 0; k < n; k++) {
            st.add(k, lists[k]);
            if (numbering && lists[k]) numbering = distinct.add(lists[k]);
        }
    }
    if (st.withValues > 0) {
        uint64_t h = static_cast<uint64_t>(st.last) + 1;
        uint64_t i = st.withValues, d = st.values, o = st.multi, c = st.multiValues;
        numKeys = static_cast<unsigned>(h);
        maxValue = st.maxValue;
        // The smallest layout by 32-bit cells.
        int sparse = 2 * i + d < h + d;
        int withPrimary = 0;
        uint64_t best = sparse ? 2 * i + d : h + d;
        if (uint64_t(maxValue) < 0xFFFFFFFFull - o) {
            if (h + o + c < best) {
                best = h + o + c;
                sparse = 0;
                withPrimary = 1;
            }
            if (2 * i + o + c < best) {
                best = 2 * i + o + c;
                sparse = 1;
                withPrimary = 1;
            }
        }
        std::vector<const AceBulk::List*> numbered;
        int useDedup = 0;
        int numberedPrimary = 0;
        if (h > DEDUP_MIN_KEYS && numbering) {
            numbered = distinct.number();
            ListStats ns;
            for (size_t p = 1; p < numbered.size(); p++) ns.add(p, numbered[p]);
            uint64_t m = ns.last < 0 ? 0 : static_cast<uint64_t>(ns.last);
            uint64_t cost = ns.values + m + 1;
            uint64_t primaryCost = ns.multi + m + 1 + ns.multiValues;
            if (uint64_t(ns.maxValue) < 0xFFFFFFFFull - ns.multi && primaryCost < cost) {
                cost = primaryCost;
                numberedPrimary = 1;
            }
            uint64_t numberedLists = numbered.size() - 1;
            cost += numberedLists < TINY_LIMIT ? numKeys / 4 : numKeys / 2;
            useDedup = cost < best;
        }
        if (useDedup) {
            // One list number per key; the numbered lists are laid out densely
            // with position 0 empty.
            size_t numberedLists = numbered.size() - 1;
            // Each key's number is looked up in the set, which no longer
            // changes: the keys are numbered in parts on the build threads.
            if (numberedLists < TINY_LIMIT)
                tinyDedup = alloc_array<unsigned char>(numKeys);
            else
                dedup = alloc_array<unsigned short>(numKeys);
            const int keyParts = parts_for(numKeys);
            auto number_keys = [&](int p) {
                const unsigned from = static_cast<unsigned>(part_start(numKeys, keyParts, p));
                const unsigned end = static_cast<unsigned>(part_start(numKeys, keyParts, p + 1));
                for (unsigned k = from; k < end; k++) {
                    const unsigned number = distinct.number_of(lists[k]);
                    if (tinyDedup)
                        tinyDedup[k] = static_cast<unsigned char>(number);
                    else
                        dedup[k] = static_cast<unsigned short>(number);
                }
            };
            ace_run_parts(keyParts, number_keys);  // one part runs on this thread
            rc = lay_out(Source{numbered.size(), numbered.data()}, 0, numberedPrimary);
        } else {
            rc = lay_out(Source{h, lists}, sparse, withPrimary);
        }
    }
    AceReporter::pset(rep, 100, "");
    if (rc < 0) clear();
    return rc;
}

int AceIdMap::build_from_map(BMap<AceBulk::List*>* map) {
    if (!map || map->count() == 0) return -1;
    clear();
    int rc = build_sparse_map(map);
    if (rc < 0) clear();
    return rc;
}

int AceIdMap::build_sparse_map(BMap<AceBulk::List*>* map) {
    // First visit: the keys must be strictly ascending and below 0xFFFFFFFF
    // (keys of 2^32 or more would collide once truncated, and numKeys, the
    // last key + 1, must fit 32 bits).
    ListStats st;
    bool bad = false;
    long long previous = -1;
    map->for_each([&](long long key, AceBulk::List** slot) -> long long {
        if (key < 0 || key >= 0xFFFFFFFFll || key <= previous) bad = true;
        if (bad) return 0;
        previous = key;
        const AceBulk::List* list = *slot;
        if (list_count(list) == 0) return 0;
        st.add(static_cast<uint64_t>(key), list);
        return 1;
    });
    if (bad) return -1;
    if (st.withValues == 0) return 0;
    numKeys = static_cast<unsigned>(st.last + 1);
    arraySize = static_cast<unsigned>(st.withValues);
    maxValue = st.maxValue;
    totalValues = static_cast<int64_t>(st.values);
    numSideKeys = 0;
    sideThreshold = ID_NONE;
    sparseKeys = alloc_array<unsigned>(arraySize);
    int rc = plan_sections(arraySize, st.values);
    if (rc == 0) {
        offsets = alloc_array<unsigned>(uint64_t(arraySize) + 1);
        values = alloc_array<unsigned>(st.values ? st.values : 1);
        Emitter out(this);
        // Second visit: the sparse offsets layout in key order.
        map->for_each([&](long long key, AceBulk::List** slot) -> long long {
            const AceBulk::List* list = *slot;
            unsigned n = list_count(list);
            if (n == 0 || rc < 0) return 0;
            if (out.slot() >= arraySize) {
                rc = -1;
                return 0;
            }
            sparseKeys[out.slot()] = static_cast<unsigned>(key);
            if (!out.emit(list->values, n)) rc = -1;
            return 1;
        });
        if (rc == 0 && (out.slot() != arraySize || !out.close())) rc = -1;
    }
    return rc;
}

int AceIdMap::build_reverse() {
    delete reverseInfo;
    reverseInfo = nullptr;
    delete blockIndex;
    blockIndex = nullptr;
    // maxValue + 1 positions: the largest value would leave no room at all.
    if (maxValue == ID_NONE) return -1;
    const int width = ace_bit_width(numKeys);
    if (maxValue == 0) {
        // A map whose largest value is 0 gets an empty reverse map.
        reverseInfo = new AceVarBitArray(width, 1);
        reverseInfo->fill_ones();
        return 0;
    }
    // The (value, key) pairs, by value: work and memory follow the number of
    // values, never the size of the largest one.
    std::vector<std::pair<unsigned, unsigned>> pairs;
    for (unsigned key = 0; key < numKeys; key++) {
        AceIdValues v = get_values(key);
        for (unsigned k = 0; k < v.count; k++) {
            if (v.values[k] > maxValue) return -1;
            pairs.emplace_back(v.values[k], key);
        }
    }
    std::sort(pairs.begin(), pairs.end());
    for (size_t i = 1; i < pairs.size(); i++)
        if (pairs[i].first == pairs[i - 1].first) return -1;  // a value may belong to one key only
    std::unique_ptr<AceBlockIndex> index(new AceBlockIndex());
    for (const auto& p : pairs) index->count_key(p.first);
    unsigned size = index->compile();
    if (size == ID_NONE) return -1;
    // The identity (position = value) when the index would cover every value
    // up to the largest anyway; else positions through the index.
    bool identity = size == 0 || uint64_t(size) == uint64_t(maxValue) + 1;
    std::unique_ptr<AceVarBitArray> cells(new AceVarBitArray(width, size ? size : 1));
    cells->fill_ones();
    for (const auto& p : pairs) {
        unsigned position = identity ? p.first : index->push(p.first);
        if (position >= size) return -1;
        cells->set(position, p.second);
    }
    if (!identity) {
        index->finish();
        blockIndex = index.release();
    }
    reverseInfo = cells.release();
    return 0;
}

unsigned AceIdMap::reverse_lookup(unsigned value) const {
    if (!reverseInfo || value > maxValue) return ID_NONE;
    unsigned position = value;
    if (blockIndex) {
        position = blockIndex->get_index(value);
        if (position == ID_NONE) return ID_NONE;
    }
    if (position >= static_cast<uint64_t>(reverseInfo->count)) return ID_NONE;
    uint64_t key = reverseInfo->get(position);
    return key == reverseInfo->mask ? ID_NONE : static_cast<unsigned>(key);
}

void AceIdMap::prefetch_reverse(unsigned value) const {
    if (reverseInfo && !blockIndex && value <= maxValue && value < static_cast<uint64_t>(reverseInfo->count))
        reverseInfo->prefetch(value);
}

unsigned AceIdMap::key_at(unsigned position) const {
    if (position >= numKeys) return ID_NONE;
    if (sparseKeys) return position < arraySize ? sparseKeys[position] : ID_NONE;
    return position;
}

int AceIdMap::copy_values(unsigned key, unsigned* buffer, unsigned capacity) const {
    AceIdValues v = get_values(key);
    if (capacity < v.count) return -1;
    if (v.count) std::memcpy(buffer, v.values, sizeof(unsigned) * v.count);
    return static_cast<int>(v.count);
}

int AceIdMap::print_stats(AceReporter* rep) const {
    AceReporter::printf(rep, "numKeys       =%d\n", static_cast<int>(numKeys));
    AceReporter::printf(rep, "arraySize     =%d\n", static_cast<int>(arraySize));
    AceReporter::printf(rep, "maxValue      =%d\n", static_cast<int>(maxValue));
    AceReporter::printf(rep, "totalValues   =%lld\n", static_cast<long long>(totalValues));
    AceReporter::printf(rep, "numSideKeys   =%d\n", static_cast<int>(numSideKeys));
    AceReporter::printf(rep, "sideThreshold =%d\n", static_cast<int>(sideThreshold));
    return 0;
}

void AceIdMap::clear() {
    if (!mapped) {
        free_array(dedup);
        free_array(tinyDedup);
        free_array(sparseKeys);
        free_array(primary);
        free_array(offsets);
        free_array(sections);
        free_array(values);
    }
    ace_free_huge_pages(keyCells_, keyCellsBytes_);
    keyCells_ = nullptr;
    keyCellsBytes_ = 0;
    delete reverseInfo;
    delete blockIndex;
    numKeys = 0;
    arraySize = 0;
    maxValue = 0;
    totalValues = 0;
    numSideKeys = 0;
    sideThreshold = 0;
    dedup = nullptr;
    tinyDedup = nullptr;
    sparseKeys = nullptr;
    primary = nullptr;
    offsets = nullptr;
    sections = nullptr;
    numSections = 0;
    sectionShift = 0;
    values = nullptr;
    reverseInfo = nullptr;
    blockIndex = nullptr;
    mapped = 0;
}

bool AceIdMap::copy_key_cells(int64_t minBytes, bool releaseSource) {
    if (keyCells_) return true;
    if (!mapped || sparseKeys || numKeys == 0) return false;
    // The array indexed by the key itself, repointed to its copy.
    auto copy = [&](auto*& array, int64_t entries) {
        const int64_t bytes = entries * int64_t(sizeof *array);
        if (!array || bytes < minBytes) return false;
        void* block = ace_alloc_huge_pages(bytes);
        if (!block) return false;
        std::memcpy(block, array, static_cast<size_t>(bytes));
        if (releaseSource) ace_release_mapped_pages(array, bytes);
        array = static_cast<std::remove_reference_t<decltype(array)>>(block);
        keyCells_ = block;
        keyCellsBytes_ = bytes;
        return true;
    };
    if (tinyDedup) return copy(tinyDedup, numKeys);
    if (dedup) return copy(dedup, numKeys);
    if (primary) return copy(primary, arraySize);
    // Without sections, one offset per key and the closing one.
    if (offsets && !sections) return copy(offsets, int64_t(arraySize) + 1);
    return false;
}

int AceIdMap::save(AceFile* file) const {
    int flags = (sparseKeys ? FLAG_SPARSE : 0) | (primary ? FLAG_PRIMARY : 0) | (offsets ? FLAG_OFFSETS : 0) |
                (dedup ? FLAG_DEDUP : 0) | (tinyDedup ? FLAG_TINY_DEDUP : 0);
    file->put_magic("IDMAP");
    file->put_int(flags);
    file->put_int(static_cast<int32_t>(numKeys));
    file->put_int(static_cast<int32_t>(arraySize));
    file->put_int(static_cast<int32_t>(maxValue));
    file->put_int(static_cast<int32_t>(numSideKeys));
    file->put_int64(totalValues);
    if (sparseKeys) file->put_arr(int64_t(arraySize) * 4, sparseKeys, 8);
    if (primary) file->put_arr(int64_t(arraySize) * 4, primary, 8);
    if (offsets) {
        int64_t entries = int64_t(numSideKeys ? numSideKeys : arraySize) + 1;
        file->put_arr(entries * 4, offsets, 8);
        file->put_int(static_cast<int32_t>(numSections));
        if (numSections) {
            file->put_int(static_cast<int32_t>(sectionShift));
            file->put_arr(int64_t(numSections) * 8, sections, 8);
        }
        if (totalValues > 0) file->put_arr(totalValues * 4, values, 8);
    }
    if (dedup) file->put_arr(int64_t(numKeys) * 2, dedup, 8);
    if (tinyDedup) file->put_arr(int64_t(numKeys), tinyDedup, 8);
    file->put_int(reverseInfo ? 1 : 0);
    if (reverseInfo) {
        if (reverseInfo->save(file) < 0)
            return ace_check_failed(__FILE__, __LINE__, "reverseInfo->save(file)", -1, -1);
        file->put_int(blockIndex ? 1 : 0);
        if (blockIndex && blockIndex->save(file) < 0) {
            return ace_check_failed(__FILE__, __LINE__, "blockIndex->save(file)", -1, -1);
        }
    }
    return 0;
}

int AceIdMap::check_loaded() const {
    if (tinyDedup && dedup) return -1;
    if (totalValues < 0) return -1;
    if (numKeys > 0 && !primary && !offsets) return -1;
    if (!primary && numSideKeys != 0) return -1;
    if (!offsets && (numSideKeys != 0 || totalValues != 0)) return -1;
    if (totalValues > 0 && !values) return -1;
    // Every key reaches a position of the layout arrays.
    if (sparseKeys) {
        for (unsigned p = 1; p < arraySize; p++) {
            if (sparseKeys[p] <= sparseKeys[p - 1]) return -1;
        }
    } else if (tinyDedup) {
        for (unsigned k = 0; k < numKeys; k++) {
            if (tinyDedup[k] != 0xFF && tinyDedup[k] >= arraySize) return -1;
        }
    } else if (dedup) {
        for (unsigned k = 0; k < numKeys; k++) {
            if (dedup[k] != 0xFFFF && dedup[k] >= arraySize) return -1;
        }
    } else if (numKeys > arraySize) {
        return -1;
    }
    // Side references of primary are below numSideKeys by construction of
    // sideThreshold; every list lies within values.
    if (offsets) {
        uint64_t entries = uint64_t(numSideKeys ? numSideKeys : arraySize) + 1;
        if (sections) {
            if (sectionShift > 31 || numSections < ((entries - 1) >> sectionShift) + 1) return -1;
            for (unsigned s = 0; s < numSections; s++) {
                if (sections[s] > static_cast<uint64_t>(totalValues)) return -1;
            }
        }
        uint64_t previous = 0;
        for (uint64_t k = 0; k < entries; k++) {
            uint64_t at = offsets[k];
            if (sections) at += sections[k >> sectionShift];
            if (at < previous || at > static_cast<uint64_t>(totalValues)) return -1;
            previous = at;
        }
    }
    return 0;
}

int AceIdMap::read(AceFile* file) {
    clear();
    int rc = 0;
    const char* failed = nullptr;
    long long failedValue = 0;
    int partOpen = 0;
    try {
        if (file->get_magic("IDMAP") != 0) {
            return ace_check_failed(__FILE__, __LINE__, "file->get_magic(\"IDMAP\")", -1, -1);
        }
        file->scan_open("AceIdMap");
        partOpen = 1;
        mapped = file->is_mapped() ? 1 : 0;
        int flags = file->get_int();
        numKeys = static_cast<unsigned>(file->get_int());
        arraySize = static_cast<unsigned>(file->get_int());
        maxValue = static_cast<unsigned>(file->get_int());
        numSideKeys = static_cast<unsigned>(file->get_int());
        totalValues = file->get_int64();
        sideThreshold = ID_NONE - numSideKeys;
        // Takes an array of n elements of T, refusing one that would end past the file.
        AceBoundedReader in(file);
        auto take = [&](auto** out, uint64_t n, const char* what) -> bool {
            if (n == 0) return true;
            if (n > uint64_t(INT64_MAX) || !in.get_array(out, static_cast<int64_t>(n))) {
                failed = what;
                failedValue = static_cast<long long>(n);
                return false;
            }
            if (!*out) {
                failed = what;
                return false;
            }
            return true;
        };
        bool ok = (flags & ~31) == 0 && totalValues >= 0;
        if (!ok) failed = "flags and counts of AceIdMap";
        if (ok && (flags & FLAG_SPARSE)) {
            file->scan_printf("%d sparse key entries", static_cast<int>(arraySize));
            ok = take(&sparseKeys, arraySize, "sparseKeys = file->get_arr(arraySize * 4, 8)");
        }
        if (ok && (flags & FLAG_PRIMARY)) {
            file->scan_printf("%d primary entries", static_cast<int>(arraySize));
            ok = take(&primary, arraySize, "primary = file->get_arr(arraySize * 4, 8)");
        }
        if (ok && (flags & FLAG_OFFSETS)) {
            uint64_t entries = uint64_t(numSideKeys ? numSideKeys : arraySize) + 1;
            file->scan_printf("%d offset entries", static_cast<int>(entries));
            ok = take(&offsets, entries, "offsets = file->get_arr(numOffsets * 4, 8)");
            if (ok) {
                numSections = static_cast<unsigned>(file->get_int());
                if (numSections) {
                    sectionShift = static_cast<unsigned>(file->get_int());
                    file->scan_printf("%d section entries", static_cast<int>(numSections));
                    ok = take(&sections, numSections, "sections = file->get_arr(numSections * 8, 8)");
                }
            }
            if (ok && totalValues > 0) {
                file->scan_printf("%lld values", static_cast<long long>(totalValues));
                ok = take(&values, static_cast<uint64_t>(totalValues),
                          "values = file->get_arr(totalValues * 4, 8)");
            }
        }
        if (ok && (flags & FLAG_DEDUP)) {
            file->scan_printf("%d dedup entries", static_cast<int>(numKeys));
            ok = take(&dedup, numKeys, "dedup = file->get_arr(numKeys * 2, 8)");
        }
        if (ok && (flags & FLAG_TINY_DEDUP)) {
            file->scan_printf("%d tiny dedup entries", static_cast<int>(numKeys));
            ok = take(&tinyDedup, numKeys, "tinyDedup = file->get_arr(numKeys, 8)");
        }
        if (ok && check_loaded() < 0) {
            ok = false;
            failed = "AceIdMap::read: consistent id map";
            failedValue = numKeys;
        }
        if (ok) {
            int hasReverse = file->get_int();
            if (hasReverse == 1) {
                file->scan_note("reverse mapping");
                reverseInfo = new AceVarBitArray();
                if (reverseInfo->read(file) < 0) {
                    ok = false;
                    failed = "reverseInfo->read(file)";
                    failedValue = -1;
                }
                if (ok) {
                    int hasIndex = file->get_int();
                    if (hasIndex == 1) {
                        file->scan_note("block index for reverse");
                        blockIndex = new AceBlockIndex();
                        if (blockIndex->read(file) < 0) {
                            ok = false;
                            failed = "blockIndex->read(file)";
                            failedValue = -1;
                        }
                    } else if (hasIndex != 0) {
                        ok = false;
                        failed = "hasBlockIndex = file->get_int()";
                        failedValue = hasIndex;
                    }
                }
            } else if (hasReverse != 0) {
                ok = false;
                failed = "hasReverseInfo = file->get_int()";
                failedValue = hasReverse;
            }
        }
        file->scan_close();
        partOpen = 0;
        if (!ok) rc = -1;
    } catch (const AceException& e) {
        if (partOpen) file->scan_close();
        failed = e.condition ? e.condition : "AceIdMap::read";
        failedValue = 0;
        rc = -1;
    }
    if (rc < 0) {
        clear();
        return ace_check_failed(__FILE__, __LINE__, failed ? failed : "AceIdMap::read", failedValue, -1);
    }
    return 0;
}
