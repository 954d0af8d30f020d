// The group of integer priority heaps: HandleHeap.
//
// A HandleHeap is a min-heap of (element, priority) items: the smallest
// priority is at the top; equal priorities never move an item. Priorities
// are compared, not subtracted, so any two 32-bit values order right.
//
// HandleHeap::empty answers 1 for an empty heap as its result and fails with
// the missing-object error naming "bool" otherwise, without recording any
// address in the object registry.
#include <cstdint>

#include "ace/core/mem.h"
#include "ace/core/util.h"
#include "dare/result/dare_logic.h"

#include "kol/command.h"
#include "kol/kol.h"
#include "kol/row.h"

KolModule kol_heap = {0, nullptr, __FILE__, nullptr};

namespace {

const char* const heap_type = "class HandleHeap * __ptr64";

struct HandleHeapItem {
    int32_t prio;  // first, as the comparison reads it
    int32_t elem;
};

class HandleHeap {
  public:
    HandleHeap() {
        if (ace_ptr_array_resize(&items_, 100) < 0) throw std::bad_alloc();
    }
    ~HandleHeap() {
        for (uint32_t i = size_; i-- > 0;) delete item(i);
        ace_ptr_array_free(&items_);
    }
    HandleHeap(const HandleHeap&) = delete;
    HandleHeap& operator=(const HandleHeap&) = delete;

    // Adds the pair: 1 when it moved up at least one level, else 0.
    int push(int elem, int prio) {
        if (ace_ptr_array_resize(&items_, int(size_) + 1) < 0) throw std::bad_alloc();
        auto* x = new HandleHeapItem{prio, elem};
        uint32_t i = size_++;
        int moved = 0;
        while (i > 0 && above(item((i - 1) / 2), x)) {
            items_.items[i] = items_.items[(i - 1) / 2];
            i = (i - 1) / 2;
            moved = 1;
        }
        items_.items[i] = x;
        return moved;
    }
    // Removes the top and returns its element; -1 when empty.
    int fetch() {
        if (size_ == 0) return -1;
        uint32_t n = size_ - 1;
        HandleHeapItem* top = item(0);
        HandleHeapItem* last = item(n);
        items_.items[n] = top;
        sift_down(last, n);
        size_ = n;
        int elem = top->elem;
        delete top;
        return elem;
    }
    HandleHeapItem* top() const { return size_ ? item(0) : nullptr; }
    // Restores the order after the top's priority grew.
    void fix_top() {
        if (size_ > 1) sift_down(item(0), size_);
    }
    uint32_t size() const { return size_; }

  private:
    HandleHeapItem* item(uint32_t i) const { return static_cast<HandleHeapItem*>(items_.items[i]); }
    static bool above(const HandleHeapItem* a, const HandleHeapItem* b) {
        return ace_compare_first_int(a, b) > 0;
    }
    // Puts x into slot 0 and sinks it among the slots below n: the smaller
    // child (the left one on ties) moves up while x is above it.
    void sift_down(HandleHeapItem* x, uint32_t n) {
        uint32_t i = 0;
        for (;;) {
            uint64_t c = 2 * uint64_t(i) + 1;
            if (c >= n) break;
            if (c + 1 < n && above(item(uint32_t(c)), item(uint32_t(c + 1)))) ++c;
            if (!above(x, item(uint32_t(c)))) break;
            items_.items[i] = items_.items[c];
            i = uint32_t(c);
        }
        items_.items[i] = x;
    }

    AcePtrArray items_;  // the slots; 0 to size_ - 1 hold the heap
    uint32_t size_ = 0;  // items in the heap
};

constexpr auto heap = kol_self<HandleHeap>;

constexpr KolWord elem = kol::num("elem"), prio = kol::num("prio");

// clang-format off
const KolRow rows[] = {
    {"HandleHeap", nullptr, nullptr, {}, KOL_DO(new HandleHeap), KOL_OWNED, heap_type},
    {"HandleHeap::push", heap_type, nullptr, {elem, prio},
     KOL_DO(heap(c)->push(c.num("elem"), c.num("prio"))), KOL_INT},
    // fetch, minimum: the top's element (fetch also removes it); -1 when empty.
    {"HandleHeap::fetch", heap_type, nullptr, {}, KOL_DO(heap(c)->fetch()), KOL_INT},
    {"HandleHeap::minimum", heap_type, nullptr, {}, KOL_DO(heap(c)->top() ? heap(c)->top()->elem : -1),
     KOL_INT},
    {"HandleHeap::demote", heap_type, nullptr, {prio},
     [](KolCall& c) -> KolOut {
         HandleHeapItem* t = heap(c)->top();
         if (!t) return -1;
         const int e = t->elem;
         t->prio = c.num("prio");
         heap(c)->fix_top();
         return e;
     }, KOL_INT},
    {"HandleHeap::substitute", heap_type, nullptr, {elem, prio},
     [](KolCall& c) -> KolOut {
         HandleHeapItem* t = heap(c)->top();
         if (!t) {
             heap(c)->push(c.num("elem"), c.num("prio"));
             return -1;
         }
         const int old = t->elem;
         *t = {c.num("prio"), c.num("elem")};
         heap(c)->fix_top();
         return old;
     }, KOL_INT},
    {"HandleHeap::empty", heap_type, nullptr, {},
     [](KolCall& c) -> KolOut {
         if (heap(c)->size() > 0) return c.h.set_object_result("bool", nullptr);
         Tcl_SetObjResult(c.h.interp, Tcl_NewIntObj(1));
         return TCL_OK;
     }},
};
// clang-format on

KOL_DELETE_ROWS(kol_heap, heap, HandleHeap, heap_type);

}  // namespace

KOL_ROWS(kol_heap, rows);
KOL_GROUP_COMMANDS(kol_heap, "kol_heap");
