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

KolModule kol_heap = {0, nullptr, __FILE__, nullptr};

namespace {

using Frame = KolFrame;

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

HandleHeap* heap_arg(KolHandle& h) {
    return static_cast<HandleHeap*>(h.get_object("obj", KOL_REQUIRED, heap_type, nullptr));
}

int heap_new(KOL_ARGS) {
    Frame f(interp, objc, objv, "HandleHeap", KOL_TIMER("HandleHeap_new"), nullptr, payload);
    KolHandle& h = f.h;
    return kol_run(
        h, [] {}, [&] { return h.set_object_result(heap_type, new HandleHeap); });
}

KOL_DELETE_COMMANDS(heap, HandleHeap, heap_type)

int heap_push(KOL_ARGS) {
    Frame f(interp, objc, objv, "HandleHeap::push", KOL_TIMER("HandleHeap_push"), nullptr, payload);
    KolHandle& h = f.h;
    HandleHeap* x = nullptr;
    int elem = 0, prio = 0;
    return kol_run(
        h,
        [&] {
            x = heap_arg(h);
            elem = h.get_int("elem", KOL_REQUIRED, 0);
            prio = h.get_int("prio", KOL_REQUIRED, 0);
        },
        [&] { return h.set_int_result(x->push(elem, prio)); });
}

// fetch, minimum: the top's element (fetch also removes it); -1 when empty.
template <bool remove>
int heap_top(KOL_ARGS) {
    const char* name = remove ? "HandleHeap::fetch" : "HandleHeap::minimum";
    static AceTimer* timer = AceTimer::get(remove ? "HandleHeap_fetch" : "HandleHeap_minimum", 0);
    Frame f(interp, objc, objv, name, timer, nullptr, payload);
    KolHandle& h = f.h;
    HandleHeap* x = nullptr;
    return kol_run(
        h, [&] { x = heap_arg(h); },
        [&] {
            if (remove) return h.set_int_result(x->fetch());
            return h.set_int_result(x->top() ? x->top()->elem : -1);
        });
}

int heap_demote(KOL_ARGS) {
    Frame f(interp, objc, objv, "HandleHeap::demote", KOL_TIMER("HandleHeap_demote"), nullptr, payload);
    KolHandle& h = f.h;
    HandleHeap* x = nullptr;
    int prio = 0;
    return kol_run(
        h,
        [&] {
            x = heap_arg(h);
            prio = h.get_int("prio", KOL_REQUIRED, 0);
        },
        [&] {
            HandleHeapItem* t = x->top();
            if (!t) return h.set_int_result(-1);
            int elem = t->elem;
            t->prio = prio;
            x->fix_top();
            return h.set_int_result(elem);
        });
}

int heap_substitute(KOL_ARGS) {
    Frame f(interp, objc, objv, "HandleHeap::substitute", KOL_TIMER("HandleHeap_substitute"), nullptr,
            payload);
    KolHandle& h = f.h;
    HandleHeap* x = nullptr;
    int elem = 0, prio = 0;
    return kol_run(
        h,
        [&] {
            x = heap_arg(h);
            elem = h.get_int("elem", KOL_REQUIRED, 0);
            prio = h.get_int("prio", KOL_REQUIRED, 0);
        },
        [&] {
            HandleHeapItem* t = x->top();
            if (!t) {
                x->push(elem, prio);
                return h.set_int_result(-1);
            }
            int old = t->elem;
            *t = {prio, elem};
            x->fix_top();
            return h.set_int_result(old);
        });
}

int heap_empty(KOL_ARGS) {
    Frame f(interp, objc, objv, "HandleHeap::empty", KOL_TIMER("HandleHeap_empty"), nullptr, payload);
    KolHandle& h = f.h;
    HandleHeap* x = nullptr;
    return kol_run(
        h, [&] { x = heap_arg(h); },
        [&] {
            if (x->size() > 0) return h.set_object_result("bool", nullptr);
            Tcl_SetObjResult(interp, Tcl_NewIntObj(1));
            return TCL_OK;
        });
}

}  // namespace

KOL_COMMAND(kol_heap, heap_new, "HandleHeap");
KOL_COMMAND(kol_heap, heap_del, "~HandleHeap");
KOL_COMMAND(kol_heap, heap_ident, "HandleHeap::ident");
KOL_COMMAND(kol_heap, heap_push, "HandleHeap::push");
KOL_COMMAND(kol_heap, heap_top<true>, "HandleHeap::fetch");
KOL_COMMAND(kol_heap, heap_top<false>, "HandleHeap::minimum");
KOL_COMMAND(kol_heap, heap_demote, "HandleHeap::demote");
KOL_COMMAND(kol_heap, heap_substitute, "HandleHeap::substitute");
KOL_COMMAND(kol_heap, heap_empty, "HandleHeap::empty");
KOL_GROUP_COMMANDS(kol_heap, "kol_heap");
