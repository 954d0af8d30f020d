/*
 * Keeps a list of numbers for each id as linked chains inside two shared arrays, and reads them
 * back oldest first under a snapshot limit and a value limit. Adding appends an entry that links
 * to the position's former head and then makes it the new head, so chains run from newest to
 * oldest. Readers find the newest entry the snapshot covers, count the visible ones from there and
 * fill an array from its end. create or load has to run before add. A snapshot is just two counts,
 * so taking, activating or releasing one leaves the shared chains untouched.
 */
#include "ace/instant/inst_multi_info.h"

#include <cstring>

#include "ace/container/id_map.h"
#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/tracer.h"

namespace {

int multi_info_verbose() {
    return ACE_TRACE("INSTANT_UPDATE_VERBOSE");
}

// A cell that was never written reads as the end of a chain, because a prev of ACE_NO_OFFSET is
// not below any index.
constexpr AceFileMapInfoEntry NO_ENTRY = {ACE_NO_OFFSET, ACE_NO_OFFSET};

}  // namespace

// ---- AceFileMapMultiInfo ----------------------------------------------------

AceFileMapMultiInfo::AceFileMapMultiInfo(AceFileMapMem* mem)
    : infoList(mem, "ARRAM", PAGE_SIZE, NO_ENTRY),
      startArray(mem, "ARRAL", PAGE_SIZE, ACE_NO_OFFSET),
      mem_(mem) {}

int AceFileMapMultiInfo::create() {
    if (infoList.create() < 0) return -1;
    if (startArray.create() < 0) return -1;
    return 0;
}

int AceFileMapMultiInfo::load() {
    ACE_CHECK_RC(infoList.load());
    ACE_CHECK_RC(startArray.load());
    return 0;
}

unsigned AceFileMapMultiInfo::head(unsigned position) {
    // address() is null beyond the count and for a page never made.
    const uint32_t* cell = startArray.address(position);
    // Pairs with the shared store that ends add(). A position that was only filled up on the way
    // to a higher one holds ACE_NO_OFFSET, so it reads the same as a position without a cell.
    return cell ? ace_shared_load(cell) : ACE_NO_OFFSET;
}

int AceFileMapMultiInfo::add(unsigned position, unsigned info) {
    // add_info() can reach the refused position by wraparound: with firstId 100, id 99 gives
    // 0xFFFFFFFF.
    if (position == ACE_NO_OFFSET || !infoList.root() || !startArray.root()) return -1;
    // The old head must be read before it is replaced, or the older entries would be lost. On
    // empty lists, 50 added to position 5 becomes entry 0 {50, ACE_NO_OFFSET}; after an entry 1
    // for another position, 120 becomes entry 2 {120, 0} and head(5) is 2.
    AceFileMapInfoEntry e = {info, head(position)};
    // The entry is complete in its page before the count covers it ...
    unsigned index = infoList.append(e);
    if (index == ACE_NO_OFFSET) return -1;
    // ... and the head is stored last, with release, so that a reader that
    // sees the new head also sees the entry and the count that covers it.
    uint32_t* cell = startArray.address(position);
    if (!cell) {
        // set() makes the cell exist: a first info at position 2 of an empty startArray raises its
        // count to 3 and leaves positions 0 and 1 at the default.
        if (startArray.set(position, index) < 0) return -1;
        cell = startArray.address(position);
        if (!cell) return -1;
    }
    ace_shared_store(cell, index);
    return 0;
}

// ---- AceInstMultiInfo -------------------------------------------------------

AceInstMultiInfo::AceInstMultiInfo(AceFileMapMem* mem, unsigned firstId)
    : AceFileMapMultiInfo(mem),
      firstId(firstId),
      maxInfo(ACE_NO_OFFSET),
      stateTo(ACE_NO_OFFSET),
      itemsTo(ACE_NO_OFFSET),
      valueLimit(0) {}

unsigned AceInstMultiInfo::visible_head(unsigned id, bool* skipped) {
    unsigned h = head(id - firstId);
    while (h != ACE_NO_OFFSET) {
        const AceFileMapInfoEntry* e = entry(h);
        if (!e) return ACE_NO_OFFSET;  // not covered by the count: damaged
        // Indexes fall along a chain, so once one is below stateTo all older ones are too. With
        // stateTo 3 and the chain 3, 1, 0, entry 3 is skipped and 1 returned. Without a snapshot
        // stateTo is the largest unsigned value, so the head itself qualifies.
        if (h < stateTo) break;
        *skipped = true;  // added after the active snapshot
        h = older(h, e);
    }
    return h;
}

int AceInstMultiInfo::count_infos(unsigned id, unsigned* headOut, int* flag) {
    if (id == ACE_NO_OFFSET) {
        if (headOut) *headOut = ACE_NO_OFFSET;
        if (flag) *flag = 0;
        return -1;
    }
    bool skipped = false;
    unsigned h = visible_head(id, &skipped);
    bool limited = false;
    int n = 0;
    for (unsigned i = h; i != ACE_NO_OFFSET;) {
        const AceFileMapInfoEntry* e = entry(i);
        if (!e) break;
        // With the infos 50, 120, 150 and valueLimit 100 the walk counts 150 and 120 and stops at
        // 50, giving n = 2. A limit of 0 never stops it, since info is unsigned.
        if (e->info < valueLimit) {
            limited = true;
            break;
        }
        ++n;
        i = older(i, e);
    }
    if (headOut) *headOut = h;
    if (flag) *flag = (skipped || limited) ? 1 : 0;
    return n;
}

// The chain yields the newest info first, so writing from the last cell down leaves the oldest in
// front. Neither limit is checked here: h and n must come from count_infos, which has applied
// both.
void AceInstMultiInfo::fill_backwards(unsigned h, unsigned* buffer, unsigned n) {
    unsigned i = h;
    while (n > 0) {
        const AceFileMapInfoEntry* e = i == ACE_NO_OFFSET ? nullptr : entry(i);
        if (!e) break;  // entries are never changed once counted: not reached
        buffer[--n] = e->info;
        i = older(i, e);
    }
    while (n > 0) buffer[--n] = ACE_NO_OFFSET;
}

// Counting and filling are two walks over one chain. They agree even if the writer appends in
// between, because the second starts at the entry h found by the first and not at the current
// head.
int AceInstMultiInfo::get_infos(unsigned id, unsigned** out, AceAttach* scratch, int* flag) {
    if (!out) return -1;
    *out = nullptr;
    if (!scratch) return -1;
    unsigned h;
    int n = count_infos(id, &h, flag);
    if (n < 0) return -1;
    *out = static_cast<unsigned*>(scratch->malloc(static_cast<int64_t>(n) * sizeof(unsigned)));
    fill_backwards(h, *out, static_cast<unsigned>(n));
    return n;
}

int AceInstMultiInfo::copy_infos(unsigned id, unsigned* buffer, unsigned capacity) {
    // A null buffer is accepted with capacity 0, as m is then 0 and nothing is written.
    if (!buffer && capacity > 0) return -1;
    unsigned h;
    int n = count_infos(id, &h, nullptr);
    if (n < 0) return -1;
    // Skip the newest entries that do not fit; the oldest ones are copied.
    for (unsigned skip = static_cast<unsigned>(n) > capacity ? n - capacity : 0;
         skip > 0 && h != ACE_NO_OFFSET; --skip) {
        // For 50, 120, 150 and capacity 2 this steps once, from 150 to 120; the fill then writes
        // 120 to buffer[1] and 50 to buffer[0].
        const AceFileMapInfoEntry* e = entry(h);
        h = e ? older(h, e) : ACE_NO_OFFSET;
    }
    unsigned m = static_cast<unsigned>(n) < capacity ? static_cast<unsigned>(n) : capacity;
    fill_backwards(h, buffer, m);
    return static_cast<int>(m);
}

int AceInstMultiInfo::get_infos_with_base(unsigned id, const AceIdMap* base, const unsigned** out,
                                          AceAttach* scratch) {
    if (!out) return -1;
    *out = nullptr;
    if (!scratch || id == ACE_NO_OFFSET) return -1;
    AceIdValues values = base ? base->get_values(id) : AceIdValues{0, nullptr};
    unsigned h;
    int n = count_infos(id, &h, nullptr);
    if (n < 0) return -1;
    if (n == 0 && values.count > 0) {
        *out = values.values;  // the base map's own array
        return static_cast<int>(values.count);
    }
    uint64_t total = static_cast<uint64_t>(values.count) + static_cast<unsigned>(n);
    // The number is returned as an int, so larger totals are refused. The sum is formed in 64 bits
    // to keep it from wrapping before this test.
    if (total > 0x7FFFFFFFu) return -1;
    unsigned* cells = static_cast<unsigned*>(scratch->malloc(static_cast<int64_t>(total * sizeof(unsigned))));
    // The guard also keeps the null pointer used for a missing base away from memcpy.
    if (values.count) std::memcpy(cells, values.values, values.count * sizeof(unsigned));
    fill_backwards(h, cells + values.count, static_cast<unsigned>(n));
    *out = cells;
    return static_cast<int>(total);
}

// The oldest info is at the far end, so this walks the whole visible chain and keeps the last
// value seen. For 50, 120, 150 and valueLimit 100, first becomes 150, then 120, and the walk stops
// at 50.
unsigned AceInstMultiInfo::get_first_info(unsigned id) {
    if (id == ACE_NO_OFFSET) return ACE_NO_OFFSET;
    bool skipped = false;
    unsigned first = ACE_NO_OFFSET;
    for (unsigned i = visible_head(id, &skipped); i != ACE_NO_OFFSET;) {
        const AceFileMapInfoEntry* e = entry(i);
        if (!e || e->info < valueLimit) break;
        first = e->info;
        i = older(i, e);
    }
    return first;
}

unsigned AceInstMultiInfo::num_items(bool current) {
    return (current || itemsTo == ACE_NO_OFFSET) ? startArray.count() : itemsTo;
}

unsigned AceInstMultiInfo::blend(unsigned limit) {
    if (limit != valueLimit) {
        valueLimit = limit;
        maxInfo = ACE_NO_OFFSET;
    }
    if (multi_info_verbose()) {
        AceReporter* r = AceReporter::follow_default();
        AceReporter::printf(r, "[IU_VERBOSE] Blend AceInstMultiInfo::valueLimit = %u", valueLimit);
        AceReporter::printf(r, "[IU_VERBOSE] Blend AceInstMultiInfo::maxInfo = %u", maxInfo);
    }
    return limit;
}

void AceInstMultiInfo::report(const char* step) {
    if (!multi_info_verbose()) return;
    AceReporter* r = AceReporter::follow_default();
    AceReporter::printf(r, "[IU_VERBOSE] %s AceInstMultiInfo::stateTo = %u", step, stateTo);
    AceReporter::printf(r, "[IU_VERBOSE] %s AceInstMultiInfo::itemsTo = %u", step, itemsTo);
    AceReporter::printf(r, "[IU_VERBOSE] %s AceInstMultiInfo::maxInfo = %u", step, maxInfo);
}

int AceInstMultiInfo::create_snapshot(int** cursor) {
    if (!cursor || !*cursor) return -1;
    // The entries first, then the positions: every head a snapshot's position
    // count covers then points at an entry the snapshot either covers or skips.
    unsigned entries = infoList.count();
    unsigned items = startArray.count();
    // activate_snapshot reads these two cells back in the same order, and clean_snapshot steps
    // over exactly two.
    ace_put_int_advance(cursor, static_cast<int>(entries));
    ace_put_int_advance(cursor, static_cast<int>(items));
    if (multi_info_verbose()) {
        AceReporter* r = AceReporter::follow_default();
        AceReporter::printf(r, "[IU_VERBOSE] Create AceInstMultiInfo::stateTo = %u", entries);
        AceReporter::printf(r, "[IU_VERBOSE] Create AceInstMultiInfo::itemsTo = %u", items);
        AceReporter::printf(r, "[IU_VERBOSE] Create AceInstMultiInfo::maxInfo = %u", maxInfo);
    }
    return 2;
}

int AceInstMultiInfo::activate_snapshot(int** cursor) {
    // No cells means nothing to activate: the limits stay as they are and 0 cells are reported as
    // consumed.
    if (!cursor || !*cursor) return 0;
    unsigned entries = static_cast<unsigned>(ace_get_int_advance(cursor));
    unsigned items = static_cast<unsigned>(ace_get_int_advance(cursor));
    // The same entry count shows the same entries, so only a different one makes the cached
    // maximum stale.
    if (entries != stateTo) maxInfo = ACE_NO_OFFSET;
    stateTo = entries;
    itemsTo = items;
    report("Activate");
    return 2;
}

int AceInstMultiInfo::release_snapshot() {
    maxInfo = ACE_NO_OFFSET;
    stateTo = ACE_NO_OFFSET;
    itemsTo = ACE_NO_OFFSET;
    report("Release");
    return 0;
}

int AceInstMultiInfo::clean_snapshot(int** cursor) {
    if (!cursor || !*cursor) return 0;
    *cursor += 2;
    report("Clean");
    return 2;
}

// ---- AceInstMultiInfoPair ---------------------------------------------------

AceInstMultiInfoPair::AceInstMultiInfoPair(AceFileMapMem* mem, unsigned forwardFirstId,
                                           unsigned reverseFirstId)
    : forwardInfo(mem, forwardFirstId), reverseInfo(mem, reverseFirstId), blendLimit(0) {}

int AceInstMultiInfoPair::create() {
    if (forwardInfo.create() < 0) return -1;
    if (reverseInfo.create() < 0) return -1;
    return 0;
}

int AceInstMultiInfoPair::load() {
    ACE_CHECK_RC(forwardInfo.load());
    ACE_CHECK_RC(reverseInfo.load());
    return 0;
}

// One link is stored in both directions: add(10, 600) puts 600 in the forward chain of id 10 and
// 10 in the reverse chain of id 600.
int AceInstMultiInfoPair::add(unsigned id, unsigned info) {
    if (forwardInfo.add_info(id, info) < 0) return -1;
    if (reverseInfo.add_info(info, id) < 0) return -1;
    return 0;
}

unsigned AceInstMultiInfoPair::blend(unsigned limit) {
    blendLimit = limit;
    // The limit is compared with infos, and those of reverseInfo are the forward ids, a different
    // range, so its valueLimit is left alone.
    forwardInfo.blend(limit);
    return limit;
}

unsigned AceInstMultiInfoPair::snapshot_size() {
    return forwardInfo.snapshot_size() + reverseInfo.snapshot_size();
}

// Both calls advance the same cursor, so forwardInfo owns cells 0 and 1 and reverseInfo cells 2
// and 3. Activating and cleaning must keep this order.
int AceInstMultiInfoPair::create_snapshot(int** cursor) {
    int a = forwardInfo.create_snapshot(cursor);
    if (a < 0) return a;
    int b = reverseInfo.create_snapshot(cursor);
    return b < 0 ? b : a + b;
}

int AceInstMultiInfoPair::activate_snapshot(int** cursor) {
    int a = forwardInfo.activate_snapshot(cursor);
    if (a < 0) return a;
    int b = reverseInfo.activate_snapshot(cursor);
    return b < 0 ? b : a + b;
}

int AceInstMultiInfoPair::release_snapshot() {
    ACE_CHECK_RC(forwardInfo.release_snapshot());
    ACE_CHECK_RC(reverseInfo.release_snapshot());
    return 0;
}

int AceInstMultiInfoPair::clean_snapshot(int** cursor) {
    int a = forwardInfo.clean_snapshot(cursor);
    if (a < 0) return a;
    int b = reverseInfo.clean_snapshot(cursor);
    return b < 0 ? b : a + b;
}
