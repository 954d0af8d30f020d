// Shared pieces of the string-table, result and scan-graph types: parameter
// kinds that take binding objects and reporters, constructors
// with parameters, and views that keep the object they look into alive.
//
// A view holds a strong reference to its owner and the owner's generation at
// the time it was made. It is valid while every object up its owner chain
// holds its kernel object and, at each link, the generations still agree.
// Two links do not compare generations: a node view against its graph (the
// nodes of a graph are never freed while the graph lives, only their edge
// lists move) and a result view against its edge (the result changes under
// its own generation, which its group and candidate views follow). A search's
// result and an automaton's scan graph hold the structure searched (their
// candidates read its info lists): they go stale when it is deleted, loaded
// or rebuilt. Those count in the upper half of the structure's generation
// (ZT_DATA_STEP), which is all such a link compares, as the result's own
// changes move the lower half of its generation.
#pragma once

#include "qvzan/zan.h"

class AceReporter;

constexpr uint64_t ZT_DATA_STEP = uint64_t(1) << 32;

// Whether o is an object of the binding type of that name.
bool zt_is(PyObject* o, const char* type_name);

// A required positional object of the binding type type_name that holds a
// kernel object: its Python object (borrowed), or null with the frame failed.
PyObject* zt_get_object(ZanArgs& a, const char* name, const char* type_name, const char* description);
// The optional reporter parameter: by position, else by the keyword "report";
// None or absence gives the process's default reporter.
AceReporter* zt_get_report(ZanArgs& a, const char* description);
// The kernel object of self after the view checks above; null with
// ValueError "Invalid %s object" or RuntimeError "Stale %s object".
void* zt_self(ZanArgs& a, PyObject* self, const char* type_name);
// A new view of kernel owned by nobody, kept valid through owner (null
// kernel: None).
PyObject* zt_view(ZanArgs& a, const char* type_name, void* kernel, PyObject* owner);
// A change through a result view that may free its groups or candidates:
// moves its generation, so that the group and candidate views taken before
// go stale. Every view of one scan graph edge's result follows one count,
// kept by the kernel result's address (views made from different edge
// views are different objects): a change through any of them makes the
// others stale too.
void zt_result_changed(PyObject* result);
// zt_result_changed at the end of a scope, also when the change throws.
class ZtResultChange {
  public:
    explicit ZtResultChange(PyObject* result) : result_(result) {}
    ~ZtResultChange() { zt_result_changed(result_); }
    ZtResultChange(const ZtResultChange&) = delete;
    ZtResultChange& operator=(const ZtResultChange&) = delete;

  private:
    PyObject* result_;
};
// A new object of type_name that owns kernel (destroyed by deleter).
PyObject* zt_owned(ZanArgs& a, const char* type_name, void* kernel, void (*deleter)(void*));
