/*
 * Sorts records by splitting a linked list on the descriptor with the highest key and refining the
 * records that hold it before the others. A stored occurrence has a position, numbered in record
 * order, and a slot, numbered by descriptor; slots and positions map to each other, so a split
 * gets from a descriptor to its records and from a record to its other descriptors. Splits change
 * just the links, so the node array stays searchable by position. Sorting uses up counts and
 * positions, so a further sort starts again at alloc. An in-place quicksort for ids follows.
 */
#include "tera/text/sort.h"

#include <cstring>
#include <utility>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/tracer.h"

// ---------------------------------------------------------------------------
// List helpers

void tera_list_node_init(TeraSortNode* node, int64_t value, int payload) {
    node->firstPosition = payload;
    node->value = value;
    node->next = nullptr;
    node->prev = nullptr;
}

void tera_list_link(TeraSortNode* record, TeraSortNode* follower) {
    if (record) record->next = follower;
    if (follower) follower->prev = record;
}

// With unlinkFirst 0, node must not already follow after, as its next link would then point to
// itself.
void tera_list_move_after(TeraSortNode* node, TeraSortNode* after, int unlinkFirst) {
    if (!node || !after || node == after) return;
    if (unlinkFirst) {
        if (after->next == node) return;  // already there
        if (node->prev) node->prev->next = node->next;
        if (node->next) node->next->prev = node->prev;
    }
    node->next = after->next;
    if (after->next) after->next->prev = node;
    after->next = node;
    node->prev = after;
}

// ---------------------------------------------------------------------------
// TeraSort

TeraSort::TeraSort(int n, AceReporter* rep, int percent) : percentage(percent), reporter(rep) {
    nodeCapacity = n + 1;
    endStart = n + 1;
}

// Parts split off during a sort lie in the arena too, so this ends every descriptor and node
// pointer handed out.
void TeraSort::release() {
    arena.free_all();
    slots = nullptr;
    positions = nullptr;
    descriptors = nullptr;
    nodes = nullptr;
    totalFrequency = 0;
    numOccurrences = 0;
    numDescriptors = 0;
    numRecords = 0;
    positionCapacity = 0;
    descriptorCapacity = 0;
    overfullDescriptor = -1;
    overfullCount = 0;
    progressCount = 0;
    nextReport = 100000;
}

int TeraSort::alloc(int64_t numPositions, int64_t numDescriptorsWanted, int n) {
    if (numPositions < 0 || numDescriptorsWanted < 0 || n < 0) return -1;
    release();
    slots = static_cast<int64_t*>(arena.malloc(numPositions * (int64_t)sizeof(int64_t)));
    positions = static_cast<int64_t*>(arena.malloc(numPositions * (int64_t)sizeof(int64_t)));
    // -1 marks a position that no slot holds. slots needs no start value, since it is read only
    // below a descriptor's count, where add_occurrence has written.
    for (int64_t i = 0; i < numPositions; ++i) positions[i] = -1;
    descriptors = static_cast<TeraSortDescriptor*>(
        arena.calloc((numDescriptorsWanted + 1) * (int64_t)sizeof(TeraSortDescriptor)));
    descriptors[0].heapIndex = -1;
    nodes = static_cast<TeraSortNode*>(arena.calloc((int64_t)(n + 1) * (int64_t)sizeof(TeraSortNode)));
    positionCapacity = numPositions;
    descriptorCapacity = numDescriptorsWanted;
    nodeCapacity = n + 1;
    endStart = n + 1;
    return 0;
}

TeraSortDescriptor* TeraSort::add_descriptor(int64_t frequency, const char* string, int64_t base) {
    if (!descriptors || frequency < 0 || numDescriptors >= descriptorCapacity) return nullptr;
    // Frequencies 3, 2 and 2 give first slots 0, 3 and 5 and an end marker at 7, so 7 positions
    // must be allocated for them.
    if (totalFrequency + frequency > positionCapacity) return nullptr;
    TeraSortDescriptor* d = descriptors + numDescriptors++;
    d->heapIndex = -1;
    d->firstSlot = totalFrequency;
    d->count = 0;
    d->nextPart = nullptr;
    d->priority = base + frequency * percentage / 100;
    d->string = string;
    totalFrequency += frequency;
    TeraSortDescriptor* end = descriptors + numDescriptors;  // the end marker
    end->firstSlot = totalFrequency;
    end->heapIndex = -1;
    end->count = 0;
    end->nextPart = nullptr;
    return d;
}

int TeraSort::start_record(int64_t value) {
    // Keeps a node free between the records and the end area for the head. With n = 1 endStart is
    // 2: the first record passes (1 < 2), the second is refused (2 >= 2).
    if (!nodes || numRecords + 1 >= endStart) return -1;
    tera_list_node_init(nodes + numRecords, value, numOccurrences);
    ++numRecords;
    return 0;
}

int TeraSort::add_occurrence(TeraSortDescriptor* d) {
    if (!d || !descriptors || d < descriptors || d >= descriptors + numDescriptors || numRecords == 0)
        return -1;
    const TeraSortNode& record = nodes[numRecords - 1];
    // Positions grow from record to record, so the descriptor's newest one tells whether the
    // current record holds it already. This comes before the room check, so a repeat gives 1 even
    // when the slots are full.
    if (d->count > 0 && slots[d->firstSlot + d->count - 1] >= record.firstPosition) return 1;
    int64_t frequency = d[1].firstSlot - d->firstSlot;
    if (d->count >= frequency) {
        // Storing it would overwrite the next descriptor's slots.
        int64_t index = d - descriptors;
        if (overfullDescriptor < 0 || overfullDescriptor == index) {
            overfullDescriptor = index;
            overfullCount = overfullCount ? overfullCount + 1 : d->count + 1;
        }
        return -1;
    }
    int64_t slot = d->firstSlot + d->count;
    slots[slot] = numOccurrences;
    positions[numOccurrences] = slot;
    ++d->count;
    ++numOccurrences;
    return 0;
}

int TeraSort::drop_empty_record() {
    // A record is empty when no position was given out since start_record. The end area grows
    // downward, so of two dropped records the later one comes first there.
    if (numRecords == 0 || nodes[numRecords - 1].firstPosition != numOccurrences) return 0;
    --numRecords;
    nodes[--endStart] = nodes[numRecords];
    return 1;
}

// Must run after the last record is entered and before sort: the head takes the node that the next
// record would get, and split moves records behind it.
void TeraSort::link_records() {
    if (!nodes) return;
    TeraSortNode* head = nodes + numRecords;
    tera_list_node_init(head, -1, numOccurrences);
    TeraSortNode* last = head;
    for (int i = 0; i < numRecords; ++i) {
        tera_list_link(last, nodes + i);
        last = nodes + i;
    }
    for (int i = endStart; i < nodeCapacity; ++i) {
        tera_list_link(last, nodes + i);
        last = nodes + i;
    }
    last->next = nullptr;
}

// Finds the last node whose firstPosition is not above position: with first positions 0, 1, 2, 4,
// position 3 belongs to record 2. An empty record left in place shares its firstPosition with the
// next one, and taking the last match passes over it.
int TeraSort::record_of(int64_t position) const {
    int lo = 0, hi = numRecords - 1, found = -1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        if (nodes[mid].firstPosition <= position) {
            found = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    return found;
}

// The search relies on firstSlot staying fixed for descriptors in the array. The borders of their
// parts move, so the chain of parts is walked instead.
TeraSortDescriptor* TeraSort::descriptor_of(int64_t slot) {
    int64_t lo = 0, hi = numDescriptors - 1, found = -1;
    while (lo <= hi) {
        int64_t mid = lo + (hi - lo) / 2;
        if (descriptors[mid].firstSlot <= slot) {
            found = mid;
            lo = mid + 1;
        } else {
            hi = mid - 1;
        }
    }
    for (TeraSortDescriptor* d = found < 0 ? nullptr : descriptors + found; d; d = d->nextPart)
        if (slot >= d->firstSlot && slot < d->firstSlot + d->count) return d;
    return nullptr;
}

// Marks are passed one by one: a step from 90000 to 250000 reports 100, then 200, and leaves
// nextReport at 300000. Over a full sort each stored occurrence is counted once, in line with the
// total that sort announces.
int TeraSort::count_progress(int records, AceReporter* rep) {
    progressCount += records;
    while (progressCount >= nextReport) {
        int rc = AceReporter::pset(rep, nextReport / 1000, "Sorting records");
        if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "rep_arg->pset(nextReport/1000)", rc, -1);
        nextReport += 100000;
    }
    return 0;
}

void TeraSort::move_to_part(TeraSortDescriptor* owner, int64_t slot,
                            std::vector<TeraSortDescriptor*>& newHeap) {
    TeraSortDescriptor* part = owner->nextPart;
    if (!part) {
        part = static_cast<TeraSortDescriptor*>(arena.calloc(sizeof(TeraSortDescriptor)));
        part->heapIndex = -1;
        part->priority = owner->priority;
        part->string = owner->string;
        owner->nextPart = part;
        part->firstSlot = owner->firstSlot + owner->count;
    } else if (part->heapIndex < 0 && part->count == 0) {
        // Left over from an earlier subgroup, whose refinement used it up.
        part->firstSlot = owner->firstSlot + owner->count;
    }
    // The part's range follows the owner's directly: swap the occurrence to the
    // owner's last slot and move the border down by one.
    int64_t last = owner->firstSlot + owner->count - 1;
    // If owner has slots 5 and 6 with positions 3 and 6 and slot 5 is to go, the swap leaves
    // position 6 in slot 5 for owner and position 3 in slot 6 for the part. Both arrays must
    // change together, or later lookups would reach the wrong descriptor.
    std::swap(slots[slot], slots[last]);
    positions[slots[slot]] = slot;
    positions[slots[last]] = last;
    --owner->count;
    part->firstSlot = last;
    ++part->count;
    tera_heap_update(newHeap, part);
}

// Moves the records of d to the front of the list and hands their other unused occurrences to
// parts in newHeap. Each record goes directly behind the head, so slot order is reversed: records
// 0, 2, 4 become 4, 2, 0. d must already be out of oldHeap.
int TeraSort::split(TeraSortDescriptor* d, std::vector<TeraSortDescriptor*>& oldHeap,
                    std::vector<TeraSortDescriptor*>& newHeap) {
    TeraSortNode* head = top();
    for (int k = 0; k < d->count; ++k) {
        int64_t pos = slots[d->firstSlot + k];
        int r = record_of(pos);
        if (r < 0) continue;
        TeraSortNode* node = nodes + r;
        tera_list_move_after(node, head, 1);
        // The record's positions end where the next node of the array begins; the next node in the
        // list may be a different one by now.
        int64_t end = r + 1 < numRecords ? nodes[r + 1].firstPosition : numOccurrences;
        for (int64_t p = node->firstPosition; p < end; ++p) {
            if (p == pos) continue;
            int64_t s = positions[p];
            if (s < 0) continue;
            TeraSortDescriptor* owner = descriptor_of(s);
            if (!owner || owner == d) continue;
            move_to_part(owner, s, newHeap);
            // owner's key fell with its count, so it may have to sink. At count 0 it stays in the
            // heap and is skipped when popped.
            if (owner->heapIndex >= 0) tera_heap_update(oldHeap, owner);
        }
        positions[pos] = -1;
    }
    return 0;
}

int TeraSort::sub_sort(std::vector<TeraSortDescriptor*>& heap, int n, AceReporter* rep) {
    // An explicit stack in place of recursion: the depth is the nesting of
    // splits, which the data decides.
    std::vector<Frame> stack;
    // Frames move when the stack grows; the heaps stay valid because heapIndex is an index and not
    // an address.
    stack.push_back(Frame{std::move(heap), n, 0});
    while (!stack.empty()) {
        TeraSortDescriptor* d = tera_heap_pop(stack.back().heap);
        if (!d) {
            // The subgroup is done. The group around it goes on with occurrences of records
            // outside the subgroup, and their splits go in front of it.
            stack.pop_back();
            continue;
        }
        int c = d->count;
        if (c == 0) continue;
        int groupSize = stack.back().n;
        // One record or the whole group leaves nothing to divide, so the occurrences are used up
        // and the list stays as it is. In a group of 4, counts 1 and 4 end here, 2 and 3 split.
        if (c == 1 || c == groupSize) {
            for (int k = 0; k < c; ++k) positions[slots[d->firstSlot + k]] = -1;
            d->count = 0;
            if (count_progress(c, rep) < 0) return -1;
            continue;
        }
        std::vector<TeraSortDescriptor*> newHeap;
        split(d, stack.back().heap, newHeap);
        // Count 0 lets move_to_part take a part again for the next subgroup.
        d->count = 0;
        if (count_progress(c, rep) < 0) return -1;
        int level = stack.back().level + 1;
        stack.push_back(Frame{std::move(newHeap), c, level});
    }
    return 0;
}

int TeraSort::sort(AceReporter* rep) {
    int rc = AceReporter::printf(rep, "Building initial descriptor heap\n");
    if (rc < 0)
        return ace_check_failed(__FILE__, __LINE__, "rep_l->printf(\"Building initial descriptor heap\\n\")",
                                rc, -1);
    if (!descriptors || !nodes) return -1;
    if (overfullDescriptor >= 0) {
        int64_t i = overfullDescriptor;
        rc = AceReporter::printf(
            rep,
            "ERROR: Cannot sort this structure, because Descriptor %d\n was added %d times "
            "instead %lld times\n",
            static_cast<int>(i), overfullCount,
            static_cast<long long>(descriptors[i + 1].firstSlot - descriptors[i].firstSlot));
        if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "rep_l->printf(...)", rc, -1);
        return static_cast<int>(-1 - i);
    }
    std::vector<TeraSortDescriptor*> heap;
    heap.reserve(static_cast<size_t>(numDescriptors));
    bool check = ACE_TRACE("CHECK_MULTI_DUPS") != 0;
    for (int64_t i = 0; i < numDescriptors; ++i) {
        TeraSortDescriptor* d = descriptors + i;
        if (check) {
            int64_t slotsOf = descriptors[i + 1].firstSlot - d->firstSlot;
            if (d->count != slotsOf) {
                rc = AceReporter::printf(
                    rep,
                    "ERROR: Cannot sort this structure, because Descriptor %d\n was added %d "
                    "times instead %lld times\n",
                    static_cast<int>(i), d->count, static_cast<long long>(slotsOf));
                if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "rep_l->printf(...)", rc, -1);
                return static_cast<int>(-1 - i);
            }
        }
        // Counts must be final here, since the heap orders by priority + count.
        tera_heap_update(heap, d);
    }
    AceReporter::ptotal(rep, numOccurrences / 1000, "Sorting records");
    rc = sub_sort(heap, numRecords, rep);
    if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "sub_sort(&heap,numRecords,0,rep_l)", rc, -1);
    return 0;
}

// ---------------------------------------------------------------------------
// sort_ids_alternating

int sort_ids_alternating(unsigned* ids, int n, int (*compare)(unsigned a, unsigned b, void* userData),
                         void* userData, int startFlag) {
    if (!ids || !compare) return 0;
    int flag = startFlag ? 1 : 0;
    while (n > 6) {
        int mid = n / 2;
        std::swap(ids[mid], ids[n - 1]);
        unsigned pivot = ids[n - 1];
        int store = 0;
        for (int j = 0; j < n - 1; ++j) {
            int c = compare(ids[j], pivot, userData);
            // Elements before store belong left of the pivot. For keys 7, 1, 5, 5, 9, 5, 2 the
            // pivot is the middle 5: flag 0 ends in 1, 2, 5, 7, 9, 5, 5 with store 2, flag 1 in 1,
            // 5, 2, 5, 5, 7, 9 with store 4.
            if (c < 0 || (c == 0 && flag)) std::swap(ids[store++], ids[j]);
        }
        std::swap(ids[store], ids[n - 1]);
        // Equal elements directly behind the pivot are in place and drop out. So 50 equal keys
        // with flag 1 give store 49, and the next level, with flag 0, gives store 0 and skips all
        // the rest.
        int right = store + 1;
        while (right < n && compare(ids[right], pivot, userData) == 0) ++right;
        int nextFlag = flag ? 0 : 1;
        // The smaller side is sorted by a call, the larger one by the loop, so
        // the depth stays logarithmic.
        if (store < n - right) {
            sort_ids_alternating(ids, store, compare, userData, nextFlag);
            ids += right;
            n -= right;
        } else {
            sort_ids_alternating(ids + right, n - right, compare, userData, nextFlag);
            n = store;
        }
        flag = nextFlag;
    }
    for (int i = 1; i < n; ++i) {
        unsigned v = ids[i];
        int j = i;
        while (j > 0 && compare(ids[j - 1], v, userData) > 0) {
            ids[j] = ids[j - 1];
            --j;
        }
        ids[j] = v;
    }
    return 0;
}
