// The type dast.DastResult: a result made from Python or handed over by a
// session; its figures, statuses, candidates and suggestions read (the parts
// as views into the result), and the result combined, sorted, cut, pruned,
// filled and relabelled. A result reads as the sequence of its suggestions.
//
// Every edit that adds, removes or reorders suggestions or candidates moves
// the result's generation on, so views taken before it raise "Stale ..."
// instead of showing another slot or freed memory.
#include <algorithm>
#include <cstdint>

#include "ace/core/exception.h"
#include "dare/result/dast_result.h"
#include "qvzan/dast_kinds.h"
#include "qvzan/zan_rows.h"

int zan_sequence_index(const char* type_name, int index, int count) {
    int i = index < 0 ? index + count : index;
    if (i < 0 || i >= count) {
        PyErr_Format(PyExc_IndexError, "%s index out of range", type_name);
        return -1;
    }
    return i;
}

PyObject* zan_sequence_item(const char* type_name, PyObject* item) {
    if (!item && PyErr_ExceptionMatches(PyExc_OverflowError)) {
        PyErr_Clear();
        PyErr_Format(PyExc_IndexError, "%s index out of range", type_name);
    }
    return item;
}

namespace dast_result_py {
namespace {

DastResult* res(ZanIn& in) {
    return in.me<DastResult>();
}

// The result of an edit of its arrays (suggestions or candidates added,
// removed or reordered, another result joined in): refused while another
// running call uses it, or a view of it. From a callback of that call (a
// result transformation of transform_res), the call would go on with the
// arrays the edit freed.
DastResult* editable(ZanArgs& a, ZanIn& in) {
    if (zan_pinned_elsewhere(in.self_object, &a)) {
        throw AceException("DastResult object is in use");
    }
    return res(in);
}

// A checked code of an edit of the arrays: a success moves the generation on.
PyObject* edited(ZanArgs& a, PyObject* self, int code) {
    if (code >= 0) {
        zan_bump_edits(self);
    }
    return a.int_result(code);
}

// The same for the edits that return a plain int.
PyObject* edited_plain(PyObject* self, int code) {
    if (code >= 0) {
        zan_bump_edits(self);
    }
    return zan_plain_int(code);
}

PyObject* result_item(ZanArgs& a, ZanIn& in) {
    int i = zan_sequence_index("DastResult", int(in[0].i), res(in)->get_num_suggs());
    return i < 0 ? nullptr : zan_borrowed<DastSuggestion>(a, res(in)->get_sugg(i), in.self_object);
}

// concat and merge take the other result over. The other object is refused
// when it is this one or holds this kernel result (the kernel would destroy
// the result it works on), and an empty one by the argument check; when the
// kernel refuses (different numbers of fields) the other object gets its
// result back, so a failed call changes nothing.
PyObject* combine(ZanArgs& a, ZanIn& in, bool merge) {
    DastResult* r = editable(a, in);
    ZanTakenObject<DastResult> other = zan_taken<DastResult>(in[0].o, in[0].p);
    if (other.object == in.self_object || other.kernel == r) {
        PyErr_Format(zan_cache.value_error, "Cannot %s a DastResult with itself", merge ? "merge" : "concat");
        return nullptr;
    }
    ZanObject* z = reinterpret_cast<ZanObject*>(other.object);
    const uint64_t generation = z->generation;
    void (*deleter)(void*) = z->deleter;
    DastResult* taken = other.take(a);
    if (!taken) {
        return nullptr;
    }
    int code = merge ? r->merge(taken) : r->concat(taken);
    if (code < 0) {
        z->kernel = taken;
        z->deleter = deleter;
        z->generation = generation;  // nothing happened to it: its views stay valid
    }
    return edited(a, in.self_object, code);
}

PyObject* add_suggs(ZanArgs& a, ZanIn& in) {
    int num = int(in[0].i), position = int(in[1].i);
    // A negative count, or a fill beyond what a count of suggestions can
    // hold, is refused before anything is made.
    if (num < 0 || int64_t(std::max(position, res(in)->get_num_suggs())) + num > INT32_MAX) {
        return a.int_result(-1);
    }
    return edited(a, in.self_object, editable(a, in)->add_suggs(num, position));
}

#include "dast_result_rows.inc"

}  // namespace
}  // namespace dast_result_py
