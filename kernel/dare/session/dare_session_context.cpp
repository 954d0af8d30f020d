// The session context (record lists combined by the logic) and the session
// timer.
#include "dare/session/dare_session_context.h"

#include <algorithm>

#include "ace/core/exception.h"
#include "ace/core/time_analysis.h"
#include "ace/core/timer.h"
#include "dast/count/dast_abstraction_sorter.h"

namespace {

// A DareMask spreads its bits over two words, so both are counted; recount uses the sum as the
// number of restricting slots.
int bit_count(DareMask m) {
    return __builtin_popcountll(m.lo) + __builtin_popcountll(m.hi);
}

// Sorted, distinct ids as a range list in arena.
DastInfoList ranges_of(const std::vector<uint32_t>& ids, AceAttach* arena) {
    // Each run of consecutive ids becomes a start and an end one past its last id: 3, 4, 5, 9
    // gives 3, 6, 9, 10. A repeated or unsorted id would break a run, so callers must sort and
    // remove duplicates first.
    std::vector<uint32_t> pairs;
    for (size_t k = 0; k < ids.size();) {
        size_t e = k + 1;
        while (e < ids.size() && ids[e] == ids[e - 1] + 1) ++e;
        pairs.push_back(ids[k]);
        pairs.push_back(ids[e - 1] + 1);
        k = e;
    }
    // The extra element keeps the requested size above zero when there are no ids.
    auto* v = static_cast<uint32_t*>(arena->malloc(int64_t(sizeof(uint32_t)) * int64_t(pairs.size() + 1)));
    std::copy(pairs.begin(), pairs.end(), v);
    DastInfoList l;
    // The length passed is the count of numbers, two per range, not the count of ranges.
    l.init_ranges(int(pairs.size()), v);
    return l;
}

// The list in through the abstraction map of sorter: every id replaced by
// the ids it maps to (up: its abstract record; down: the records folded
// under it), ids without mapping dropped. Without map a copy. *out in arena;
// 0, or -1 for a list too large to expand.
int map_through(const ContextSorter* sorter, bool up, const DastInfoList& in, DastInfoList* out,
                AceAttach* arena) {
    const DastBaseRecallContextMap* map = sorter ? sorter->abstractionMap : nullptr;
    // An absent list is copied as it is, so absence survives the mapping instead of turning into a
    // present list with no records.
    if (!map || in.is_absent()) {
        out->copy_from(in, arena);
        if (out->kind == DastInfoList::OFFSETS) out->to_ranges(arena);
        return 0;
    }
    AceAttach scratch;
    const uint32_t* ids = nullptr;
    const int n = in.expand_ids(&ids, &scratch);
    // A negative count is an error only if the list has records; otherwise the loop below does not
    // run and the result is an empty range list.
    if (n < 0 && in.get_num_records() > 0) return -1;
    std::vector<uint32_t> mapped;
    for (int k = 0; k < n; ++k) {
        const DastInfoList l = up ? map->map_up(ids[k], &scratch) : map->map_down(ids[k], &scratch);
        const uint32_t* v = nullptr;
        const int m = l.is_absent() ? 0 : l.expand_ids(&v, &scratch);
        for (int j = 0; j < m; ++j) mapped.push_back(v[j]);
    }
    // Several ids can map to the same record, and mapped ids need not come in order; ranges_of
    // needs them sorted and distinct.
    std::sort(mapped.begin(), mapped.end());
    mapped.erase(std::unique(mapped.begin(), mapped.end()), mapped.end());
    *out = ranges_of(mapped, arena);
    return 0;
}

}  // namespace

// ---- Context ----

void DareSessionContext::empty_slots(int n) {
    // At least one slot is made even for a logic without nodes, because slot 0 is read without a
    // check throughout the class.
    lists.assign(size_t(n > 0 ? n : 1), DastInfoList());
    for (DastInfoList& l : lists) l.clear();
}

int DareSessionContext::init(const DareLogic& source, uint32_t limit) {
    logic.copy(source);
    recordLimit = limit;
    arena.free_all();
    empty_slots(logic.num_nodes());
    masks = DareMask();
    staged = false;
    cachedSize = -1;
    recount();
    return 0;
}

int DareSessionContext::clone(const DareSessionContext& other) {
    time_analysis_open("CONTEXT_CLONE", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    logic.copy(other.logic);
    recordLimit = other.recordLimit;
    arena.free_all();
    listArena.free_all();
    sortedArena.free_all();
    hasSorted = false;
    hasBase = other.hasBase;
    // Both copies go into this context's own listArena, even if the other's base list was rebuilt
    // by a sorter, so they do not depend on the other's arenas.
    if (hasBase) {
        baseList.copy_from(other.baseList, &listArena);
        unsortedBase.copy_from(other.unsortedBase, &listArena);
    }
    empty_slots(other.slot_count());
    masks = DareMask();
    staged = false;
    cachedSize = -1;
    recount();
    return 0;
}

int DareSessionContext::recount() {
    restrictions = bit_count(masks) + (hasBase ? 1 : 0);
    // A selection overwrites slot 0 with the logic's root list, so the base list has to be applied
    // again here. Repeating the intersection removes nothing further.
    if (hasBase) {
        if (lists[0].is_absent())
            lists[0].copy_from(baseList, &arena);
        else
            lists[0].intersect(baseList, &arena);
    }
    cachedSize = -1;
    return restrictions;
}

void DareSessionContext::reset() {
    arena.free_all();
    hasSorted = false;
    sorted.clear();
    // The slots may point into the arena just freed, so they are cleared with it. The recount
    // below then puts a base list back into slot 0, leaving a count of 1.
    for (DastInfoList& l : lists) l.clear();
    masks = DareMask();
    staged = false;
    cachedSize = -1;
    recount();
}

void DareSessionContext::drop_base_list() {
    hasBase = false;
    baseList.clear();
    unsortedBase.clear();
    listArena.free_all();
    sortedArena.free_all();
    // Slot 0 was already narrowed by the base list and cannot be widened again, so the selections
    // go too.
    reset();
}

int DareSessionContext::set_base_list(const DastInfoList& list) {
    listArena.free_all();
    sortedArena.free_all();
    baseList.copy_from(list, &listArena);
    unsortedBase = baseList;
    hasBase = true;
    recount();
    return 0;
}

int DareSessionContext::stage_field_list(int i, const DastInfoList& list) {
    // Staging sets a mask bit but leaves restrictions alone, so several fields can be staged in a
    // row. Once a recount has included a field bit, this test fails.
    if (restrictions != (hasBase ? 1 : 0)) return -1;
    if (i < 0 || i >= slot_count()) return -1;
    lists[size_t(i)] = list;
    masks.set(i);
    staged = true;
    return 0;
}

int DareSessionContext::after_selection(DareMask known, const DastInfoList& root) {
    // The masks the logic returns replace the old ones before recount, which counts their bits and
    // narrows the new root by the base list.
    masks = known;
    lists[0] = root;
    lists[0].to_ranges(&arena);
    staged = false;
    return recount();
}

int DareSessionContext::select_field(int i, const DastInfoList& list) {
    if (i < 0 || i >= slot_count()) return -1;
    cachedSize = -1;
    DastInfoList root;
    root.clear();
    const DareMask known = logic.select(&root, lists.data(), masks, i, list, recordLimit, &arena);
    return after_selection(known, root);
}

int DareSessionContext::select_with(int i) {
    if (i < 0 || i >= slot_count()) return -1;
    // The list is held in a local, so the reference handed on does not point into the slot array
    // that the logic receives as well.
    const DastInfoList list = lists[size_t(i)];
    return select_field(i, list);
}

int DareSessionContext::select_staged() {
    if (!staged) return -1;
    cachedSize = -1;
    DastInfoList root;
    root.clear();
    const DareMask known = logic.select_all(&root, lists.data(), masks, recordLimit, &arena);
    return after_selection(known, root);
}

int DareSessionContext::apply_sorters(const ContextSorter* first, const ContextSorter* second) {
    if ((!first && !second) || lists[0].is_absent()) return 0;
    // Everything is made in a scratch arena first: the lists mapped may lie
    // in the context's own arena, which is then renewed.
    AceAttach scratch;
    // Each failing return comes before the first change to the context, so a list too large to
    // expand leaves slots, base list and sorted list as they were.
    DastInfoList madeSorted;
    std::vector<DastInfoList> next(lists.size());
    if (map_through(first, false, lists[0], &madeSorted, &scratch) < 0 ||
        map_through(second, true, madeSorted, &next[0], &scratch) < 0)
        return ace_check_failed(__FILE__, __LINE__,
                                "map_through(first, false, lists[0], &madeSorted, &scratch)", -1, -1);
    for (size_t i = 1; i < lists.size(); ++i) {
        if (lists[i].is_absent()) {
            next[i].clear();
            continue;
        }
        DastInfoList down;
        if (map_through(first, false, lists[i], &down, &scratch) < 0 ||
            map_through(second, true, down, &next[i], &scratch) < 0)
            return ace_check_failed(__FILE__, __LINE__,
                                    "map_through(first, false, lists[i], &down, &scratch)", -1, -1);
    }
    if (hasBase) {
        DastInfoList rebuilt;
        // Starting from the unsorted copy keeps repeated sorter calls from mapping an already
        // mapped base list again.
        if (map_through(second, true, unsortedBase, &rebuilt, &scratch) < 0)
            return ace_check_failed(__FILE__, __LINE__,
                                    "map_through(second, true, unsortedBase, &rebuilt, &scratch)", -1, -1);
        sortedArena.free_all();
        baseList.copy_from(rebuilt, &sortedArena);
    }
    // Only now can the arena be renewed: all results lie in scratch and are copied back from
    // there. Masks and restriction count stay, since the same slots still restrict.
    arena.free_all();
    sorted.copy_from(madeSorted, &arena);
    hasSorted = true;
    for (size_t i = 0; i < lists.size(); ++i) {
        if (next[i].is_absent())
            lists[i].clear();
        else
            lists[i].copy_from(next[i], &arena);
    }
    staged = false;
    cachedSize = -1;
    return 0;
}

int64_t DareSessionContext::get_size() {
    if (restrictions == 0) return -1;
    // A negative cachedSize means not counted yet; whatever changes slot 0 sets it back to -1.
    if (cachedSize < 0) cachedSize = lists[0].get_num_records();
    return cachedSize;
}

int DareSessionContext::get_ids(const uint32_t** ids, int n, AceAttach* out, int limit) {
    *ids = nullptr;
    // Here n is the number of records in the base, and limit is not consulted.
    if (restrictions == 0) {
        if (n <= 0) return 0;
        auto* all = static_cast<uint32_t*>(out->malloc(int64_t(n) * (int64_t)sizeof(uint32_t)));
        for (int k = 0; k < n; ++k) all[k] = uint32_t(k + 1);
        *ids = all;
        return n;
    }
    const int64_t size = get_size();
    // With limit 100 and 250 records the result is 0 and *ids stays null, so a caller must compare
    // with get_size to tell this from an empty context.
    if (limit > 0 && limit < size) return 0;
    return lists[0].get_ids(ids, out);
}

int DareSessionContext::has_hits_in_context(const DastInfoList& list) const {
    if (restrictions == 0) return 1;
    return list.intersects(lists[0]) ? 1 : 0;
}

// ---- Timer ----

void DareSessionTimer::init(const char* timerName, int64_t run_ms) {
    // Only the pointer is kept, so the name must outlive the timer.
    name = timerName ? timerName : "session";
    runMs = run_ms;
    allowedMs = usableMs = run_ms;
    startTicks = ace_clock_wall();
    if (clock) clockStart = clock();
    running = true;
}

void DareSessionTimer::reset(int level) {
    // With a run time of 1005 ms the integer tenth is 100: level 3 allows 400, level 9 allows
    // 1000, and only level 10 gives the full 1005.
    const int64_t tenth = runMs / 10;
    if (level < 0)
        allowedMs = tenth;
    else if (level >= 10)
        allowedMs = runMs;
    else
        allowedMs = tenth * (level + 1);
    usableMs = allowedMs;
    startTicks = ace_clock_wall();
    if (clock) clockStart = clock();
    running = true;
}

int64_t DareSessionTimer::elapsed() const {
    if (clock) return clock() - clockStart;
    // Multiplying before dividing keeps the milliseconds that whole-second division would drop.
    return (ace_clock_wall() - startTicks) * 1000 / ace_clock_frequency();
}

int64_t DareSessionTimer::get_remaining_time() const {
    const int64_t left = allowedMs - elapsed();
    return left > 0 ? left : 0;
}

int64_t DareSessionTimer::get_usable_time() const {
    const int64_t left = usableMs - elapsed();
    return left > 0 ? left : 0;
}

void DareSessionTimer::limit_time(int percent) {
    const int64_t e = elapsed();
    // The share is taken from the allowed time, not the previous usable time, so repeated calls do
    // not compound. With 4000 allowed, 1000 elapsed and 50 percent, usable becomes 2500, which
    // leaves 1500.
    int64_t usable = e + (allowedMs - e) * percent / 100;
    // The cap matters for more than 100 percent, and also once time has run out: 5000 elapsed of
    // 4000 at 50 percent gives 4500, cut to 4000.
    if (usable > allowedMs) usable = allowedMs;
    usableMs = usable;
}
