// Conversions between Tcl values and the kernel's plain data.
#include "kol/convert.h"

#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/time_analysis.h"

// Turns Tcl lists and texts into int and string arrays allocated in an arena, and turns kernel
// data (points, info values, texts) into new Tcl objects. The list readers first take a
// KolListView, which copies the element pointers and raises their reference counts, and only then
// allocate, because an allocation may run a script that changes the list. kol_eval_proc calls a
// script procedure and turns its failure into an AceException. The point lists are built
// recursively from one flat chain, which every level moves forward.
KolListView::KolListView(Tcl_Interp* interp, Tcl_Obj* list) {
    int n = 0;
    Tcl_Obj** objv = nullptr;
    if (!list || Tcl_ListObjGetElements(interp, list, &n, &objv) != TCL_OK) return;
    // Copied before anything else runs: the array is the list's own.
    items_.assign(objv, objv + n);
    // The copied pointers keep nothing alive by themselves; until these counts are raised, only
    // the list holds its elements. The destructor gives back one count for each pointer.
    for (Tcl_Obj* o : items_) Tcl_IncrRefCount(o);
    ok_ = true;
}

KolListView::~KolListView() {
    for (Tcl_Obj* o : items_) Tcl_DecrRefCount(o);
}

int kol_list_to_ints(Tcl_Interp* interp, Tcl_Obj* list, int** ints, AceAttach* arena) {
    const KolListView items(interp, list);
    const int n = items.size();
    *ints = nullptr;
    if (n == 0) return 0;
    *ints = static_cast<int*>(arena->calloc(int64_t(n) * int64_t(sizeof(int))));
    // The null interpreter keeps Tcl's conversion message out of the result. A bad element does
    // not stop the loop: {1 x 3} gives 1, 0, 3.
    for (int i = 0; i < n; i++)
        if (Tcl_GetIntFromObj(nullptr, items[i], &(*ints)[i]) != TCL_OK) (*ints)[i] = 0;
    return n;
}

int kol_list_to_strings(Tcl_Interp* interp, Tcl_Obj* list, const char*** strings, AceAttach* arena) {
    const KolListView items(interp, list);
    const int n = items.size();
    *strings = nullptr;
    if (n == 0) return 0;
    // One slot more than n for the closing null pointer, so three elements take four pointers.
    auto** out = static_cast<const char**>(arena->malloc(int64_t(n + 1) * int64_t(sizeof(char*))));
    for (int i = 0; i < n; i++) {
        int length = 0;
        const char* text = Tcl_GetStringFromObj(items[i], &length);
        out[i] = arena->strdup(text, length);
    }
    out[n] = nullptr;
    *strings = out;
    return n;
}

int kol_split_words(Tcl_Interp* interp, const char* text, const char*** strings, AceAttach* arena) {
    int n = 0;
    const char** words = nullptr;
    *strings = nullptr;
    if (Tcl_SplitList(interp, text, &n, &words) != TCL_OK) return -1;
    auto** out = static_cast<const char**>(arena->malloc(int64_t(n + 1) * int64_t(sizeof(char*))));
    for (int i = 0; i < n; i++) out[i] = arena->strdup(words[i]);
    out[n] = nullptr;
    // Tcl_SplitList returns the pointers and the words' texts in one block, so this single call
    // frees both, and the copies above have to come before it.
    Tcl_Free(reinterpret_cast<char*>(words));
    *strings = out;
    return n;
}

void kol_eval_proc(Tcl_Interp* interp, const char* proc, const char* text, const char* kind, bool prefix) {
    // A command prefix is a list of words: the message (and its kind) are
    // appended as further words, never evaluated as script. Text that is no
    // list stays one word.
    Tcl_Obj* command = Tcl_NewStringObj(proc, -1);
    Tcl_IncrRefCount(command);
    int nw = 0;
    Tcl_Obj** head = nullptr;
    // Three cases end with proc as one single word: no prefix wanted, text that is no list, and an
    // empty list. As a prefix, "log -x" gives the words log and -x, followed by text and perhaps
    // kind.
    if (!prefix || Tcl_ListObjGetElements(nullptr, command, &nw, &head) != TCL_OK || nw == 0) {
        nw = 1;
        head = &command;
    }
    std::vector<Tcl_Obj*> words(head, head + nw);
    words.push_back(Tcl_NewStringObj(text, -1));
    if (kind) words.push_back(Tcl_NewStringObj(kind, -1));
    const int n = int(words.size());
    // Tcl_EvalObjv expects its caller to hold every word during the call, since the script may
    // drop other references to them.
    for (int i = 0; i < n; i++) Tcl_IncrRefCount(words[size_t(i)]);
    int rc = Tcl_EvalObjv(interp, n, words.data(), TCL_EVAL_GLOBAL);
    for (int i = 0; i < n; i++) Tcl_DecrRefCount(words[size_t(i)]);
    Tcl_DecrRefCount(command);
    if (rc != TCL_OK) {
        // The condition is not owned by the exception: keep the message
        // where it outlives the interpreter's next result.
        thread_local std::string message;
        message = Tcl_GetStringResult(interp);
        throw AceException(message.c_str());
    }
}

// An opening point makes the recursive call consume the chain up to and including its closing
// point, and this level goes on behind that. Example: an opening point at 100, a message at 130
// and a closing point at 150, read with start 100, give one element with offset 0 whose children
// have the offsets 30 and 50.
Tcl_Obj* kol_points_to_list(Tcl_Interp* interp, AceTimeNode** chain, int64_t start, int figures) {
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    const char* lastPart = nullptr;
    while (AceTimeNode* p = *chain) {
        *chain = p->next();
        const char* name = p->message ? p->message : "";
        int64_t offset = p->value - start;
        Tcl_Obj* children = nullptr;
        Tcl_Obj* label = nullptr;
        if (p->type == ACE_TA_OPEN) {
            children = kol_points_to_list(interp, chain, p->value, figures);
            label = Tcl_NewStringObj(lastPart && *lastPart ? lastPart : name, -1);
        } else {
            children = Tcl_NewListObj(0, nullptr);
            label = Tcl_NewObj();
            if (p->type == ACE_TA_MESSAGE) lastPart = name;
            if (p->type == ACE_TA_VALUE) offset = -1;
        }
        Tcl_Obj* e[6] = {Tcl_NewWideIntObj(offset),     Tcl_NewStringObj(name, -1),   children, label,
                         Tcl_NewWideIntObj(p->memoryA), Tcl_NewWideIntObj(p->memoryB)};
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(figures ? 6 : 4, e));
        if (p->type == ACE_TA_CLOSE) break;
    }
    return list;
}

Tcl_Obj* kol_mem_points_to_list(Tcl_Interp* interp, AceTimeNode* points, int64_t base, int figures) {
    AceTimeNode* chain = points;
    // The start is chosen so that the first point gets the offset base: value 500 with base 40
    // gives start 460 and so offset 40.
    Tcl_Obj* list = kol_points_to_list(interp, &chain, points ? points->value - base : 0, figures);
    // points still names the head, while chain has moved on. The names are copied into Tcl strings
    // by now, so the points can go.
    time_analysis_free(points);
    return list;
}

const char* kol_encoding_name() {
    return "utf-8";
}

Tcl_Obj* kol_new_string(const char* text) {
    return Tcl_NewStringObj(text, -1);
}

Tcl_Obj* kol_ints_to_list(const unsigned* values, int count) {
    if (!values) return kol_list(1, [&](int) { return Tcl_NewIntObj(count); });
    // The cast keeps the 32 bits, so the unsigned value 4294967295 appears in the list as -1.
    return kol_list(count, [&](int i) { return Tcl_NewIntObj(int32_t(values[i])); });
}
