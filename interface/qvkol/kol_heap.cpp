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
#include <vector>

#include "dare/result/dare_logic.h"

#include "kol/command.h"
#include "kol/kol.h"
#include "kol/row.h"

KolModule kol_heap = {0, nullptr, __FILE__, nullptr};

namespace kol_heap_cmds {
namespace {

const char* const heap_type = "class HandleHeap * __ptr64";

struct HandleHeapItem {
    int32_t prio;
    int32_t elem;
};

class HandleHeap {
  public:
    // Adds the pair: 1 when it moved up at least one level, else 0.
    int push(int elem, int prio) {
        const HandleHeapItem x{prio, elem};
        items_.push_back(x);
        size_t i = items_.size() - 1;
        int moved = 0;
        while (i > 0 && above(items_[(i - 1) / 2], x)) {
            items_[i] = items_[(i - 1) / 2];
            i = (i - 1) / 2;
            moved = 1;
        }
        items_[i] = x;
        return moved;
    }
    // Removes the top and returns its element; -1 when empty.
    int fetch() {
        if (items_.empty()) return -1;
        const int elem = items_[0].elem;
        const HandleHeapItem last = items_.back();
        items_.pop_back();
        if (!items_.empty()) sift_down(last, items_.size());
        return elem;
    }
    HandleHeapItem* top() { return items_.empty() ? nullptr : &items_[0]; }
    // Restores the order after the top's priority grew.
    void fix_top() {
        if (items_.size() > 1) sift_down(items_[0], items_.size());
    }
    size_t size() const { return items_.size(); }

  private:
    static bool above(const HandleHeapItem& a, const HandleHeapItem& b) { return a.prio > b.prio; }
    // Puts x into slot 0 and sinks it among the slots below n: the smaller
    // child (the left one on ties) moves up while x is above it.
    void sift_down(HandleHeapItem x, size_t n) {
        size_t i = 0;
        for (;;) {
            size_t c = 2 * i + 1;
            if (c >= n) break;
            if (c + 1 < n && above(items_[c], items_[c + 1])) ++c;
            if (!above(x, items_[c])) break;
            items_[i] = items_[c];
            i = c;
        }
        items_[i] = x;
    }

    std::vector<HandleHeapItem> items_;  // the heap, top first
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

}  // namespace kol_heap_cmds
