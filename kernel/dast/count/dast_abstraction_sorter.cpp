/*
 * Finds the entry number by which a record is ordered, with -1 meaning it has none. The usual path
 * fetches the records folded under it, drops those that fail the filter, maps the rest through the
 * info map, and reads their entries, from which one inside the accepted ranges is picked. The
 * entry source, the maps and the ranges are shared state that must be set before a key is asked
 * for.
 */
#include "dast/count/dast_abstraction_sorter.h"

#include <algorithm>

#include "ace/container/id_map.h"
#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "dast/base/dast_base.h"
#include "dast/method/dast_info_map.h"
#include "dast/method/dast_method.h"

namespace {
constexpr uint32_t kNone = 0xFFFFFFFFu;
}

// ---------------------------------------------------------------------------
// The common parts

void ContextSorter::set_ranges(std::vector<std::pair<uint32_t, uint32_t>> ranges) {
    ranges_ = std::move(ranges);
    std::sort(ranges_.begin(), ranges_.end());
}

// The entry map takes precedence over the method. A failed or empty method look-up becomes 0 with
// a null list, so callers can loop without a check.
int ContextSorter::entries(uint32_t r, const uint32_t** out, AceAttach* arena) const {
    *out = nullptr;
    if (entryMap) {
        AceIdValues v = entryMap->get_values(r);
        *out = v.values;
        return int(v.count);
    }
    if (!method) return 0;
    unsigned* e = nullptr;
    const int n = method->get_entry_infos(r, &e, arena);
    if (n <= 0 || !e) return 0;
    *out = e;
    return n;
}

// Ranges are half-open: with {10, 20}, entry 10 is accepted and 20 is not. Without ranges every
// entry is accepted.
bool ContextSorter::accepted(uint32_t entry) const {
    if (ranges_.empty()) return true;
    for (const auto& [from, to] : ranges_)
        if (from <= entry && entry < to) return true;
    return false;
}

// Both look-ups go by a, not c; c counts only without a map or with direction 2.
uint32_t ContextSorter::image(uint32_t a, uint32_t c) const {
    if (!infoMap || infoMap->direction == 2) return c;
    return infoMap->direction == 1 ? infoMap->up(a) : infoMap->down(a);
}

// A negative result means a missing map or a failed look-up; callers test only the sign.
int ContextSorter::folded(uint32_t a, const uint32_t** out, AceAttach* arena) const {
    *out = nullptr;
    if (!abstractionMap) return -2;
    const int n = abstractionMap->get_entry_ids(1, &a, out, arena);
    if (n < 0)
        return ace_check_failed("kernel/dast/dast_abstraction_sorter", __LINE__,
                                "abstractionMap->get_entry_ids(logic_id, &lat)", n, -1);
    return n;
}

// With entries 7, 3, 9 and the range {0, 8}, 9 is rejected, so the maximum is 7 and the minimum 3.
int64_t ContextSorter::extreme(uint32_t a, bool take_max) {
    AceAttach arena;
    const uint32_t* ids = nullptr;
    const int n = folded(a, &ids, &arena);
    if (n < 0) return -1;
    // Signed 64 bits keep "none yet" apart from entry 0 and from every 32-bit entry.
    int64_t best = -1;
    for (int i = 0; i < n; ++i) {
        uint32_t c = ids[i];
        if (c == kNone) break;
        if (!passes(c)) continue;
        c = image(a, c);
        const uint32_t* e = nullptr;
        const int k = c == kNone ? 0 : entries(c, &e, &arena);
        for (int j = 0; j < k; ++j) {
            if (!accepted(e[j])) continue;
            if (best < 0 || (take_max ? e[j] > uint32_t(best) : e[j] < uint32_t(best))) best = e[j];
        }
        // Through a run map every folded record has the same image.
        if (c == kNone || (infoMap && infoMap->direction == 1)) break;
    }
    return best;
}

// ---------------------------------------------------------------------------
// The sorters

int64_t FirstAbstractionSorter::key(uint32_t a) {
    AceAttach arena;
    const uint32_t* ids = nullptr;
    const int n = folded(a, &ids, &arena);
    // A negative n skips the loop and so ends in -1.
    for (int i = 0; i < n; ++i) {
        uint32_t c = ids[i];
        if (c == kNone) return -1;
        if (!passes(c)) continue;
        c = image(a, c);
        if (c == kNone) return -1;
        const uint32_t* e = nullptr;
        const int k = entries(c, &e, &arena);
        for (int j = 0; j < k; ++j)
            if (accepted(e[j])) return e[j];
    }
    return -1;
}

// Needs no abstraction map: the filter sees the record before mapping, the entries are read after
// it.
int64_t LimitSorter::key(uint32_t a) {
    if (!passes(a)) return -1;
    if (infoMap) a = infoMap->up(a);
    if (a == kNone) return -1;
    AceAttach arena;
    const uint32_t* e = nullptr;
    const int k = entries(a, &e, &arena);
    for (int j = 0; j < k; ++j)
        if (accepted(e[j])) return e[j];
    return -1;
}

std::unique_ptr<ContextSorter> dast_make_abstraction_sorter(int abstraction) {
    switch (abstraction) {
        case 2:
            return std::make_unique<FirstAbstractionSorter>();
        case 4:
            return std::make_unique<MinAbstractionSorter>();
        case 8:
            return std::make_unique<MaxAbstractionSorter>();
        default:
            // Callers must expect null for other values.
            return nullptr;
    }
}
