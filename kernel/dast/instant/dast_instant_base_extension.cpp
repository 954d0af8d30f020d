#include "dast/instant/dast_instant_base_extension.h"

#include <algorithm>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/tracer.h"

namespace {

constexpr DastInstantBlock kNoBlock = {0xFFFFFFFFll, 0xFFFFFFFFu, 0xFFFFFFFFu};

// Compares a record id (key) with the one stored at a position.
int probe_record(const void* key, unsigned position, void* context) {
    auto* array = static_cast<AceFileMapArray<uint32_t>*>(context);
    uint32_t id = *static_cast<const uint32_t*>(key);
    uint32_t stored = array->get(position);
    return id < stored ? -1 : id > stored ? 1 : 0;
}

// Lowers an array's shared count to n: the writer drops elements that no
// published snapshot covers, so no reader looks at them.
void lower_count(AceFileMapArrayBase* array, uint32_t n) {
    if (array->root() && n < array->count()) ace_shared_store(&array->root()->count, n);
}

}  // namespace

int DastInstantBaseExt::DelIdCompare::compare(unsigned a, unsigned b) {
    uint32_t x = array_->get(a);
    uint32_t y = array_->get(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

DastInstantBaseExt::DastInstantBaseExt(AceFileMapMem* mem, uint32_t firstRecordId)
    : firstRecordId(firstRecordId),
      mem_(mem),
      blockArr(mem, "ARRAJ", 256, kNoBlock),
      delArr(mem, "ARRAL", 1024, 0xFFFFFFFFu),
      delCompare(&delArr),
      delIdTree(mem, &delCompare, 1024) {}

DastInstantBaseExt::~DastInstantBaseExt() = default;

void DastInstantBaseExt::report(const char* step, const char* member, uint32_t value, const char* tail) {
    if (ACE_TRACE("INSTANT_UPDATE_VERBOSE"))
        AceReporter::printf(AceReporter::follow_default(), "[IU_VERBOSE] %s DastInstantBaseExt::%s = %u%s", step,
                            member, value, tail);
}

int DastInstantBaseExt::instant_ext_create() {
    sharedData = mem_->create_item<Control>();
    if (!sharedData)
        return ace_check_failed(__FILE__, __LINE__, "sharedData = mapMem->create_item<Control>()", 0, -1);
    sharedData->counter = firstRecordId - 1;
    sharedData->zero = 0;
    if (blockArr.create() < 0) return ace_check_failed(__FILE__, __LINE__, "blockArr.create()", -1, -1);
    if (delArr.create() < 0) return ace_check_failed(__FILE__, __LINE__, "delArr.create()", -1, -1);
    if (delIdTree.create() < 0) return ace_check_failed(__FILE__, __LINE__, "delIdTree.create()", -1, -1);
    return 0;
}

int DastInstantBaseExt::load() {
    sharedData = mem_->attach_item<Control>();
    if (!sharedData)
        return ace_check_failed(__FILE__, __LINE__, "sharedData = mapMem->attach_item<Control>()", 0, -1);
    if (blockArr.load() < 0) return ace_check_failed(__FILE__, __LINE__, "blockArr.load()", -1, -1);
    if (delArr.load() < 0) return ace_check_failed(__FILE__, __LINE__, "delArr.load()", -1, -1);
    if (delIdTree.load() < 0) return ace_check_failed(__FILE__, __LINE__, "delIdTree.load()", -1, -1);
    return 0;
}

uint32_t DastInstantBaseExt::take_record_id() {
    if (!sharedData) return ACE_NO_OFFSET;
    uint32_t seen = ace_shared_load(&sharedData->counter);
    do {
        // The id after 0xFFFFFFFE would be the "none" value.
        if (seen + 1 >= ACE_NO_OFFSET) return ACE_NO_OFFSET;
    } while (!ace_shared_cas(&sharedData->counter, &seen, seen + 1));
    return seen + 1;
}

int DastInstantBaseExt::add_block(int64_t block_id, uint32_t record_id, uint32_t deleted_count) {
    uint32_t n = blockArr.count();
    if (n > 0 && blockArr.get(n - 1).blockId == block_id) return static_cast<int>(n - 1);
    if (blockArr.set(n, DastInstantBlock{block_id, record_id, deleted_count}) < 0)
        return ace_check_failed(__FILE__, __LINE__, "blockArr.set(n, entry)", n, -1);
    return static_cast<int>(n);
}

bool DastInstantBaseExt::is_deleted(uint32_t record_id) {
    if (delArr.count() == 0) return false;
    return delIdTree.find(&record_id, probe_record, &delArr) != ACE_NO_OFFSET;
}

int DastInstantBaseExt::delete_record(uint32_t record_id) {
    uint32_t n = delArr.count();
    if (delArr.set(n, record_id) < 0)
        return ace_check_failed(__FILE__, __LINE__, "delArr.set(n, record_id)", n, -1);
    // An equal record id already in the tree keeps its first position.
    if (delIdTree.insert(n) < 0) return ace_check_failed(__FILE__, __LINE__, "delIdTree.insert(n)", n, -1);
    return static_cast<int>(n);
}

int64_t DastInstantBaseExt::roll_back(uint32_t publishedRecords, uint32_t publishedDeleted, bool deletionsOnly) {
    if (!sharedData) return -1;
    const uint32_t taken = ace_shared_load(&sharedData->counter) + 1;  // one past the last id taken
    if (publishedRecords > taken || publishedDeleted > delArr.count() ||
        (!deletionsOnly && publishedRecords < firstRecordId))
        return -1;
    // The journal entries of blocks begun after the publication: their first
    // record was never published, or deletions were stored before them that
    // the publication does not cover. They stand at the journal's end.
    uint32_t blocks = blockArr.count();
    while (blocks > 0) {
        const DastInstantBlock b = blockArr.get(blocks - 1);
        const bool unpublished =
            b.deletedCount > publishedDeleted || (!deletionsOnly && b.recordId >= publishedRecords);
        if (!unpublished) break;
        blocks--;
    }
    lower_count(&blockArr, blocks);
    // The tree keeps nodes of the positions dropped, which later deletions
    // fill again: a find there compares the new id, so it can miss an entry
    // (the record is then stored as deleted once more, which every reader
    // takes as one deletion) but never finds one that is not stored.
    lower_count(&delArr, publishedDeleted);
    // The unpublished records go before any publication shows them.
    for (uint32_t id = publishedRecords; id < taken; id++)
        if (!is_deleted(id) && delete_record(id) < 0) return -1;
    report("Roll back", "counter", taken - 1);
    return int64_t(taken) - int64_t(publishedRecords);
}

uint32_t DastInstantBaseExt::lower_block(int64_t block_id) {
    uint32_t lo = 0, hi = blockArr.count();
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (blockArr.get(mid).blockId < block_id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

uint32_t DastInstantBaseExt::blend(int64_t block_id) {
    if (block_id == 0) {
        fromRecordId = firstRecordId;
        fromDeleteId = 0;
        report("Blend", "fromRecordId", fromRecordId, " (no block id)");
        report("Blend", "fromDeleteId", fromDeleteId, " (no block id)");
        return fromRecordId;
    }
    uint32_t i = lower_block(block_id);
    if (i < blockArr.count()) {
        DastInstantBlock b = blockArr.get(i);
        fromRecordId = b.recordId;
        fromDeleteId = b.deletedCount;
        report("Blend", "fromRecordId", fromRecordId, " (from journal)");
        report("Blend", "fromDeleteId", fromDeleteId, " (from journal)");
    } else {
        fromRecordId = toRecordId;
        fromDeleteId = toDeleteId;
        report("Blend", "fromRecordId", fromRecordId, " (no journal)");
        report("Blend", "fromDeleteId", fromDeleteId, " (no journal)");
    }
    return fromRecordId;
}

DastInfoList DastInstantBaseExt::get_deleted_records(AceAttach* arena) {
    DastInfoList list;
    // The arena is not trusted: a count beyond what it can hold (one id a
    // unit) or beyond the pages its array's blocks can name is cut there
    // before anything is allocated for it (the arena's stored size alone
    // may claim four billion units).
    const uint64_t addressable = static_cast<uint64_t>(delArr.attach_pages()) << delArr.page_shift();
    uint32_t end = std::min(delArr.count(), mem_->used());
    if (addressable < end) end = static_cast<uint32_t>(addressable);
    if (toDeleteId < end) end = toDeleteId;
    uint32_t start = std::min(fromDeleteId, end);
    uint32_t n = end - start;
    auto* ids = static_cast<uint32_t*>(arena->malloc(int64_t(n ? n : 1) * int64_t(sizeof(uint32_t))));
    n = delArr.read_range(start, n, ids);
    std::sort(ids, ids + n);
    // A record deleted twice is listed once: the list's ids are unique.
    n = static_cast<uint32_t>(std::unique(ids, ids + n) - ids);
    list.init_kind(static_cast<int>(n), ids, false);
    if (firstRecordId < fromRecordId && fromRecordId != ACE_NO_OFFSET) {
        auto* range = static_cast<uint32_t*>(arena->malloc(2 * sizeof(uint32_t)));
        range[0] = firstRecordId;
        range[1] = fromRecordId;
        DastInfoList written;
        written.init_ranges(2, range);
        list.collate(written, arena);
    }
    return list;
}

uint32_t DastInstantBaseExt::last_record_id() const {
    if (toRecordId != ACE_NO_OFFSET) return toRecordId - 1;
    return sharedData ? ace_shared_load(&sharedData->counter) : firstRecordId - 1;
}

int64_t DastInstantBaseExt::first_record_of_block(int64_t block_id) {
    if (block_id == 0) return -1;
    uint32_t i = lower_block(block_id);
    if (i >= blockArr.count()) return -1;
    return blockArr.get(i).recordId;
}

int64_t DastInstantBaseExt::block_of_record(uint32_t record_id) {
    uint32_t lo = 0, hi = blockArr.count();
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (blockArr.get(mid).recordId <= record_id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo == 0 ? 0xFFFFFFFFll : blockArr.get(lo - 1).blockId;
}

int DastInstantBaseExt::create_snapshot(int** cursor) {
    if (!cursor || !*cursor) return -1;
    uint32_t records = sharedData ? ace_shared_load(&sharedData->counter) + 1 : firstRecordId;
    uint32_t deleted = delArr.count();
    ace_put_int_advance(cursor, static_cast<int>(records));
    ace_put_int_advance(cursor, static_cast<int>(deleted));
    report("Create", "toRecordId", records);
    report("Create", "toDeleteId", deleted);
    return 2;
}

int DastInstantBaseExt::activate_snapshot(int** cursor) {
    if (!cursor || !*cursor) return 0;
    toRecordId = static_cast<uint32_t>(ace_get_int_advance(cursor));
    toDeleteId = static_cast<uint32_t>(ace_get_int_advance(cursor));
    report("Activate", "toRecordId", toRecordId);
    report("Activate", "toDeleteId", toDeleteId);
    return 2;
}

int DastInstantBaseExt::release_snapshot() {
    toRecordId = ACE_NO_OFFSET;
    toDeleteId = ACE_NO_OFFSET;
    report("Release", "toRecordId", toRecordId);
    report("Release", "toDeleteId", toDeleteId);
    return 0;
}

int DastInstantBaseExt::clean_snapshot(int** cursor) {
    if (cursor && *cursor) *cursor += 2;
    report("Clean", "toRecordId", toRecordId);
    report("Clean", "toDeleteId", toDeleteId);
    return 2;
}
