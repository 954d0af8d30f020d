// TeraSort: orders records so that records sharing frequent descriptors lie
// together, by recursive partition refinement.
//
// A record is described by a set of descriptors (field values, words). The
// group of all records is split by the descriptor of the highest priority
// (priority + current count): the records holding it move to the front and are
// refined first, with the parts of the other descriptors that fall into the
// subgroup, then the rest of the group is refined. Walking the links of top()
// gives the sorted records.
//
// Use: alloc, add_descriptor for every descriptor (with its frequency: the
// number of records holding it), then per record start_record and
// add_occurrence for its descriptors (drop_empty_record when it received none),
// link_records, sort. A descriptor that receives more occurrences than its
// declared frequency is refused at add_occurrence, so its slots never overrun
// the next descriptor's.
//
// One sorter is used by one thread.
#pragma once

#include <cstdint>
#include <vector>

#include "ace/core/mem.h"

class AceReporter;

// A record node of the sorted list.
struct TeraSortNode {
    int firstPosition;   // the record's first occurrence position
    int64_t value;       // what the caller gave (a file offset, a record id)
    TeraSortNode* next;  // following node
    TeraSortNode* prev;  // preceding node
};

// Clears the links of node and sets its value and first position.
void tera_list_node_init(TeraSortNode* node, int64_t value, int payload);
// Moves node behind after; with unlinkFirst set, node is first taken out of
// the list it is in.
void tera_list_move_after(TeraSortNode* node, TeraSortNode* after, int unlinkFirst);
// Sets record's forward link and follower's back link.
void tera_list_link(TeraSortNode* record, TeraSortNode* follower);

// A descriptor of TeraSort (in the sorter's arena).
struct TeraSortDescriptor {
    int64_t heapIndex;             // index in the heap holding it; -1 when in none
    int64_t firstSlot;             // first slot of its occurrences
    int count;                     // occurrences of the current group in its slots
    TeraSortDescriptor* nextPart;  // part split off for a subgroup, or null
    int64_t priority;              // base + frequency * percentage / 100
    const char* string;            // the caller's name of it (not copied)

    int64_t key() const { return priority + count; }
    // a lies above b in the heap.
    static bool above(const TeraSortDescriptor* a, const TeraSortDescriptor* b) {
        return a->key() >= b->key();
    }
};

// Heap operations over elements that know their heap index (member heapIndex)
// and offer a static above(a, b). Sift up returns whether the element moved.
template <class T>
bool tera_heap_sift_up(std::vector<T*>& heap, int64_t index) {
    bool moved = false;
    T* item = heap[index];
    while (index > 0) {
        int64_t parent = (index - 1) / 2;
        if (!T::above(item, heap[parent]) || T::above(heap[parent], item)) break;
        heap[index] = heap[parent];
        heap[index]->heapIndex = index;
        index = parent;
        moved = true;
    }
    heap[index] = item;
    item->heapIndex = index;
    return moved;
}

template <class T>
void tera_heap_sift_down(std::vector<T*>& heap, int64_t index) {
    int64_t n = static_cast<int64_t>(heap.size());
    T* item = heap[index];
    for (;;) {
        int64_t child = 2 * index + 1;
        if (child >= n) break;
        if (child + 1 < n && !T::above(heap[child], heap[child + 1])) ++child;
        if (T::above(item, heap[child])) break;
        heap[index] = heap[child];
        heap[index]->heapIndex = index;
        index = child;
    }
    heap[index] = item;
    item->heapIndex = index;
}

// Pushes item (sift up), or re-sifts it when it is in the heap already.
template <class T>
void tera_heap_update(std::vector<T*>& heap, T* item) {
    if (item->heapIndex < 0) {
        heap.push_back(item);
        item->heapIndex = static_cast<int64_t>(heap.size()) - 1;
        tera_heap_sift_up(heap, item->heapIndex);
    } else if (!tera_heap_sift_up(heap, item->heapIndex)) {
        tera_heap_sift_down(heap, item->heapIndex);
    }
}

// Takes the top element out (null for an empty heap).
template <class T>
T* tera_heap_pop(std::vector<T*>& heap) {
    if (heap.empty()) return nullptr;
    T* top = heap[0];
    top->heapIndex = -1;
    T* last = heap.back();
    heap.pop_back();
    if (!heap.empty()) {
        heap[0] = last;
        last->heapIndex = 0;
        tera_heap_sift_down(heap, 0);
    }
    return top;
}

class TeraSort {
  public:
    // A sorter for up to n records, progress through reporter; percentage
    // weighs the frequency into the priority.
    TeraSort(int n, AceReporter* reporter, int percentage);
    ~TeraSort() { release(); }
    TeraSort(const TeraSort&) = delete;
    TeraSort& operator=(const TeraSort&) = delete;

    // Room for the given number of occurrence positions, descriptors (plus the
    // end marker) and n + 1 record nodes. 0; -1 for negative sizes.
    int alloc(int64_t positions, int64_t descriptors, int n);
    // A new descriptor whose first slot is the running total of frequencies;
    // null when the descriptors or positions allocated are used up (or for a
    // negative frequency).
    TeraSortDescriptor* add_descriptor(int64_t frequency, const char* string, int64_t base);
    // A new record node whose first position is the current occurrence count.
    // 0; -1 when the nodes allocated are used up.
    int start_record(int64_t value);
    // Counts an occurrence of descriptor for the current record (once per
    // record). 0; 1 when the record holds it already; -1 for a descriptor that
    // has all the occurrences its frequency declared (the sort then fails
    // naming it), no current record, or a foreign descriptor.
    int add_occurrence(TeraSortDescriptor* descriptor);
    // Moves the last record to the end area when it received no occurrence.
    // 1 when moved, else 0.
    int drop_empty_record();
    // Links the head node, then every record in order, then the end area.
    void link_records();
    // Sorts. 0; -1 after a check report; -1 - i when descriptor i holds a
    // count other than its frequency (always for too many occurrences, and
    // for too few under the trace switch "CHECK_MULTI_DUPS").
    int sort(AceReporter* reporter);
    // The head node; its links lead through the sorted records.
    TeraSortNode* top() { return nodes ? nodes + numRecords : nullptr; }

    // Frees the arrays and the arena.
    void release();
    void release_arrays() { release(); }

    int64_t num_descriptors() const { return numDescriptors; }
    TeraSortDescriptor* descriptor(int64_t i) { return descriptors + i; }

    AceAttach arena;                            // slots, positions, descriptors, nodes
    int64_t totalFrequency = 0;                 // sum of the descriptor frequencies
    int numOccurrences = 0;                     // occurrences entered
    int64_t numDescriptors = 0;                 // descriptors added
    int numRecords = 0;                         // records (also the index of the head node)
    int nodeCapacity = 0;                       // n + 1
    int endStart = 0;                           // first node of the end area (n + 1 at first)
    int64_t* slots = nullptr;                   // per slot: the occurrence position stored there
    int64_t* positions = nullptr;               // per position: the slot holding it; -1 when consumed
    TeraSortDescriptor* descriptors = nullptr;  // descriptorCapacity + 1 (the end marker)
    TeraSortNode* nodes = nullptr;              // record nodes, head, end area
    int progressCount = 0;                      // records counted for progress
    int nextReport = 100000;                    // next progress mark
    int percentage;                             // weight of the frequency in the priority
    AceReporter* reporter;                      // progress

  private:
    struct Frame {
        std::vector<TeraSortDescriptor*> heap;  // descriptors of the group
        int n;                                  // records of the group
        int level;
    };
    int sub_sort(std::vector<TeraSortDescriptor*>& heap, int n, AceReporter* rep);
    int split(TeraSortDescriptor* d, std::vector<TeraSortDescriptor*>& oldHeap,
              std::vector<TeraSortDescriptor*>& newHeap);
    int record_of(int64_t position) const;
    TeraSortDescriptor* descriptor_of(int64_t slot);
    int count_progress(int records, AceReporter* rep);
    void move_to_part(TeraSortDescriptor* owner, int64_t slot, std::vector<TeraSortDescriptor*>& newHeap);

    int64_t positionCapacity = 0;     // positions allocated
    int64_t descriptorCapacity = 0;   // descriptors allocated (without the end marker)
    int64_t overfullDescriptor = -1;  // first descriptor refused for too many occurrences
    int overfullCount = 0;            // its occurrences offered
};

// Sorts ids in place under compare (negative, 0, positive): 6 or fewer by
// insertion, more by quicksort around the middle element (moved to the end);
// elements equal to the pivot go left when the level's flag is set and right
// otherwise, the flag alternating between levels (startFlag at the top).
// Returns 0.
int sort_ids_alternating(unsigned* ids, int n, int (*compare)(unsigned a, unsigned b, void* userData),
                         void* userData, int startFlag);
