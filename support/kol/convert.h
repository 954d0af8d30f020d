// Conversions between Tcl values and the kernel's plain data, shared by the
// commands and the Tcl script engine.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <vector>

class AceAttach;
struct AceTimeNode;

// The elements of a Tcl list, each held (its reference count raised) while
// the view lives. Any kernel call may run a script (a reporter's procedure,
// also from inside an allocation) that gives the list another
// representation: that frees the list's element array and every element no
// one else holds, so the array Tcl hands out must not be read after such a
// call. Not a list (or null): ok() is false, size() 0; with an interpreter,
// Tcl's message stands in its result.
class KolListView {
  public:
    KolListView(Tcl_Interp* interp, Tcl_Obj* list);
    ~KolListView();
    KolListView(const KolListView&) = delete;
    KolListView& operator=(const KolListView&) = delete;
    bool ok() const { return ok_; }
    int size() const { return int(items_.size()); }
    Tcl_Obj* operator[](int i) const { return items_[size_t(i)]; }

  private:
    std::vector<Tcl_Obj*> items_;
    bool ok_ = false;
};

// Number of elements of the list; 0 and a null array for a null object, a
// non-list (Tcl's message stands in the result) or an empty list. The
// arrays live in the arena; an element that is no integer gives 0.
int kol_list_to_ints(Tcl_Interp* interp, Tcl_Obj* list, int** ints, AceAttach* arena);
// As above; the array ends in a null pointer, the texts are copies in the
// arena (a script may change or free the list's elements later).
int kol_list_to_strings(Tcl_Interp* interp, Tcl_Obj* list, const char*** strings, AceAttach* arena);
// Splits a text into words by the list rules (braces and quotes), never
// evaluating or substituting anything; the words are copies in the arena.
// -1 and no words for a text that is no list.
int kol_split_words(Tcl_Interp* interp, const char* text, const char*** strings, AceAttach* arena);
// Calls PROC TEXT (or PROC TEXT KIND) at global level, the texts passed as
// words; with prefix, proc is a command prefix (a list of words, the first
// the command) the texts are appended to. Throws AceException with the
// interpreter's result as condition when the procedure fails.
void kol_eval_proc(Tcl_Interp* interp, const char* proc, const char* text, const char* kind = nullptr,
                   bool prefix = false);
// A chain of points (time-analysis entries or the memory points of a stored
// object) as a nested list, one level per call from *chain on, the chain
// moved past what was converted. Each element is {offset name children
// label} and, with figures, the point's two memory figures: offset is the
// point's value minus start (-1 for a note), an opening point's children are
// the level it opens, ending in its closing point, and its label the last
// sub-part name before it on its level or else its own name. A closing
// point ends the level.
Tcl_Obj* kol_points_to_list(Tcl_Interp* interp, AceTimeNode** chain, int64_t start, int figures);
// The memory points of a stored object as kol_points_to_list gives them,
// the first point's position minus base as start; frees the points.
Tcl_Obj* kol_mem_points_to_list(Tcl_Interp* interp, AceTimeNode* points, int64_t base, int figures);
// A new list of the n elements item(i) makes, in index order.
template <class Item>
Tcl_Obj* kol_list(int n, Item&& item) {
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < n; i++) Tcl_ListObjAppendElement(nullptr, list, item(i));
    return list;
}
// Info values as a list of ints; without values (null), the list {count}.
Tcl_Obj* kol_ints_to_list(const unsigned* values, int count);
// A candidate's infos as kol_ints_to_list gives them: its info values, or
// its count when it has none.
template <class Cand>
Tcl_Obj* kol_cand_infos(const Cand* c) {
    const unsigned* v = nullptr;
    const int n = c->get_infos(&v);
    return n > 0 ? kol_ints_to_list(v, n) : kol_ints_to_list(nullptr, c->count);
}
const char* kol_encoding_name();
Tcl_Obj* kol_new_string(const char* text);
