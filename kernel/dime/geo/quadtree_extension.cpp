/*
 * Keeps points added at run time in shared memory and searches them best-first by distance. add
 * records a point's leaf code in one code set, its ancestor cells in another, and its info in a
 * list under the leaf's id. find needs no stored links: it computes the four child codes of a cell
 * and opens those that the sets contain. Items are only appended, so a snapshot is little more
 * than a count per set, and a reader ignores items at or past it. create or load must succeed
 * before other calls.
 */
#include "dime/geo/quadtree_extension.h"

#include <queue>
#include <vector>

#include "ace/core/exception.h"
#include "dime/geo/geo_grid.h"
#include "tera/result/result.h"

namespace {

// Largest step a record id may take past the reverse array's end.
constexpr unsigned kMaxRecordGap = 1u << 20;

// Orders a searched code against a stored item. Comparing instead of subtracting avoids squeezing
// a 64-bit difference into an int.
int probe_code(const void* key, unsigned entry, void* context) {
    const int64_t code = *static_cast<const int64_t*>(key);
    const int64_t other = static_cast<InstQuadIndex*>(context)->code_at(entry);
    return code < other ? -1 : code > other ? 1 : 0;
}

// A cell still to be opened, with the squared distance from the target to its nearest point.
struct QuadHeapItem {
    int64_t code;
    int64_t d2;
};
// Reversed so that the priority queue yields the nearest cell first.
struct QuadFarther {
    bool operator()(const QuadHeapItem& a, const QuadHeapItem& b) const { return a.d2 > b.d2; }
};

}  // namespace

// ---- InstQuadIndex ----

InstQuadIndex::InstQuadIndex(AceFileMapMem* mem, unsigned first)
    : firstId(first), idxStorage(mem, "ARRAH", 1024, -1), idxTree(mem, this, 1024) {}

// One list serves both create and load, so the two meet the parts in the same order.
int InstQuadIndex::open_parts(DimeOpen how) {
    return DIME_OPEN_PARTS(how, {&idxStorage, "idxStorage.create()", "idxStorage.load()"},
                           {&idxTree, "idxTree.create()", "idxTree.load()"});
}

// The tree holds item indexes, not codes, so each comparison fetches both codes from the array.
int InstQuadIndex::compare(unsigned a, unsigned b) {
    const int64_t x = idxStorage.get(a), y = idxStorage.get(b);
    return x < y ? -1 : x > y ? 1 : 0;
}

unsigned InstQuadIndex::visible() {
    const unsigned stored = idxStorage.count();
    // A negative numItems means no active snapshot. A snapshot count beyond the stored items is
    // cut down to them.
    return numItems < 0 || numItems > stored ? stored : static_cast<unsigned>(numItems);
}

int64_t InstQuadIndex::find(int64_t code, bool visibleOnly) {
    const unsigned item = idxTree.find(&code, probe_code, this);
    if (item == ACE_NO_OFFSET) return -1;
    // The search tree also holds items newer than the snapshot. Indexes grow with insertion, so
    // one comparison hides them: with 5 visible items, item 4 is found and item 5 is not.
    if (visibleOnly ? item >= visible() : item >= idxStorage.count()) return -1;
    return static_cast<int64_t>(item) + firstId;
}

int64_t InstQuadIndex::insert(int64_t code) {
    // The code has to be in the array before the tree insertion, which compares items through it.
    // Duplicates are not checked here; add looks the code up first.
    const unsigned item = idxStorage.append(code);
    if (item == ACE_NO_OFFSET) return ACE_FAILED("idxStorage.append(code)", -1);
    if (idxTree.insert(item) < 0) return ACE_FAILED("idxTree.insert(item)", -1);
    return static_cast<int64_t>(item) + firstId;
}

// Writes one int and returns 1, the number of slots used, matching snapshot_size.
int InstQuadIndex::create_snapshot(int** cursor) {
    *(*cursor)++ = static_cast<int>(idxStorage.count());
    return 1;
}

int InstQuadIndex::activate_snapshot(int** cursor) {
    // Going through unsigned keeps a count above INT_MAX positive, so it cannot be mistaken for
    // the -1 of no snapshot.
    numItems = static_cast<unsigned>(*(*cursor)++);
    return 1;
}

int InstQuadIndex::release_snapshot() {
    numItems = -1;
    return 0;
}

// Nothing needs cleaning, but the slot must still be stepped over for whichever part reads next.
int InstQuadIndex::clean_snapshot(int** cursor) {
    (*cursor)++;
    return 1;
}

// ---- DimeQuadTreeMethodExt ----

DimeQuadTreeMethodExt::DimeQuadTreeMethodExt(AceFileMapMem* mem, unsigned firstEntry, unsigned firstRecord,
                                             int d, bool withRev)
    : firstRecordId(firstRecord),
      depth(d),
      leafBase(quad_level_base(d < 0 ? 0 : d)),
      leafIndex(mem, firstEntry),
      nodeIndex(mem, 0),
      hitList(mem, firstEntry) {
    // Without withRev the pointer stays null; add then skips the record checks and entry_of
    // answers -1.
    if (withRev) revInfo = std::make_unique<AceFileMapArray<int32_t>>(mem, "ARRAL", 1024, -1);
}

int DimeQuadTreeMethodExt::open_parts(DimeOpen how) {
    return DIME_OPEN_PARTS(how, {&leafIndex, "leafIndex.create()", "leafIndex.load()"},
                           {&nodeIndex, "nodeIndex.create()", "nodeIndex.load()"},
                           {&hitList, "hitList.create()", "hitList.load()"},
                           {revInfo.get(), "revInfo->create()", "revInfo->load()"});
}

int DimeQuadTreeMethodExt::create() {
    if (open_parts(DimeOpen::CREATE) < 0) return -1;
    // The root is entered once here, because the ancestor loop in add stops before code 0.
    if (nodeIndex.insert(0) < 0) return ACE_FAILED("nodeIndex.insert(0)", -1);
    return 0;
}

int DimeQuadTreeMethodExt::add(unsigned info, int64_t code) {
    if (depth < 1 || code < leafBase || code >= leafBase * 4 + 1)
        return ACE_FAILED("code has the leaf depth", code);
    // Records are checked before anything is written.
    if (revInfo) {
        // The subtraction below is unsigned, so a smaller info would turn into a huge index.
        if (info < firstRecordId) return ACE_FAILED("info >= firstRecordId", info);
        // Keeps one stray record id from stretching the array enormously. With firstRecordId 100
        // and an empty array, ids up to 100 + 1048576 pass.
        if (info - firstRecordId > revInfo->count() + kMaxRecordGap)
            return ACE_FAILED("info - firstRecordId within the gap", info);
    }
    int64_t id = leafIndex.find(code, false);
    if (id < 0) {
        id = leafIndex.insert(code);
        if (id < 0) return -1;
        // Walks up until a known cell, whose ancestors were entered when it was. At depth 2, code
        // 18 enters cell 4; code 17 added later finds 4 present and stops.
        for (int64_t c = quad_parent(code); c > 0; c = quad_parent(c)) {
            if (nodeIndex.find(c, false) >= 0) break;
            if (nodeIndex.insert(c) < 0) return -1;
        }
    }
    if (hitList.add_info(static_cast<unsigned>(id), info) < 0)
        return ACE_FAILED("hitList.add_info(id, info)", -1);
    if (revInfo && revInfo->set(info - firstRecordId, static_cast<int32_t>(id)) < 0)
        return ACE_FAILED("revInfo->set(info - firstRecordId, id)", -1);
    return 0;
}

int DimeQuadTreeMethodExt::find(TeraResult* result, DimeCoordRect target, double sigma, int hitCircle,
                                DimeCoord zeroCord, DimeCoord unitCord) {
    if (depth < 1 || leaf_count() == 0) return 0;
    target = rect_to_grid(target, zeroCord, unitCord);
    std::priority_queue<QuadHeapItem, std::vector<QuadHeapItem>, QuadFarther> heap;
    // The root needs no lookup, and distance 0 is a valid lower bound for anything below it.
    heap.push({0, 0});
    while (!heap.empty()) {
        const QuadHeapItem item = heap.top();
        heap.pop();
        const int q = geo_quality(static_cast<double>(item.d2), sigma, hitCircle);
        // Child cells lie inside their parent and are never nearer, so a refused quality ends the
        // whole search.
        if (!result->accept_quality(q)) return 0;
        const int64_t h = item.code;
        if (h < leafBase) {
            const int64_t first = 4 * h + 1;
            // Children sit in the leaf set once their codes reach leafBase. At depth 2, where
            // leafBase is 5, cell 0 has children from 1 in nodeIndex and cell 1 has children from
            // 5 in leafIndex.
            InstQuadIndex& children = first < leafBase ? nodeIndex : leafIndex;
            for (int64_t c = first; c <= first + 3; c++)
                if (children.find(c) >= 0) heap.push({c, rect_distance2(quad_cell_of(c, depth), target)});
            continue;
        }
        const int64_t id = leafIndex.find(h);
        if (id < 0) continue;
        unsigned* infos = nullptr;
        // The infos are placed in the result's arena, as is the text below.
        const int n = hitList.get_infos(static_cast<unsigned>(id), &infos, &result->arena, nullptr);
        const DimeCoord g = quad_decode(h, nullptr);
        TeraCand* c = new TeraCand();
        TeraCand::init_list(c, n > 0 ? n : 0, n > 0 ? infos : nullptr,
                            point_to_text(point_from_grid(g, zeroCord, unitCord), &result->arena));
        if (n <= 0) {
            // No visible info: an empty candidate, not an entry id to resolve.
            delete c;
            continue;
        }
        result->add(q, c);
    }
    return 0;
}

int64_t DimeQuadTreeMethodExt::entry_of(unsigned info) {
    // The range test comes before the unsigned subtraction, which would wrap for a smaller info.
    if (!revInfo || info < firstRecordId) return -1;
    const int32_t e = revInfo->get(info - firstRecordId);
    return e < 0 ? -1 : e;
}

int64_t DimeQuadTreeMethodExt::code_of(int64_t entry) {
    // Ids below firstId are entries of the static tree. With firstId 100, entry 102 is item 2
    // here, provided the snapshot covers it.
    if (entry < leafIndex.firstId) return -1;
    const int64_t i = entry - leafIndex.firstId;
    if (i >= leafIndex.visible()) return -1;
    return leafIndex.code_at(static_cast<unsigned>(i));
}

unsigned DimeQuadTreeMethodExt::snapshot_size() {
    // The record array takes no slot, so an active snapshot does not limit what entry_of sees.
    return leafIndex.snapshot_size() + nodeIndex.snapshot_size() + hitList.snapshot_size();
}

int DimeQuadTreeMethodExt::create_snapshot(int** cursor) {
    // All parts write through the same cursor, and the sum tells the caller how many slots were
    // used.
    return leafIndex.create_snapshot(cursor) + nodeIndex.create_snapshot(cursor) +
           hitList.create_snapshot(cursor);
}

int DimeQuadTreeMethodExt::activate_snapshot(int** cursor) {
    return leafIndex.activate_snapshot(cursor) + nodeIndex.activate_snapshot(cursor) +
           hitList.activate_snapshot(cursor);
}

int DimeQuadTreeMethodExt::release_snapshot() {
    // Both index releases return 0 in any case, so only hitList can make this fail.
    if (leafIndex.release_snapshot() < 0) return ACE_FAILED("leafIndex.release_snapshot()", -1);
    if (nodeIndex.release_snapshot() < 0) return ACE_FAILED("nodeIndex.release_snapshot()", -1);
    if (hitList.release_snapshot() < 0) return ACE_FAILED("hitList.release_snapshot()", -1);
    return 0;
}

int DimeQuadTreeMethodExt::clean_snapshot(int** cursor) {
    return leafIndex.clean_snapshot(cursor) + nodeIndex.clean_snapshot(cursor) +
           hitList.clean_snapshot(cursor);
}
