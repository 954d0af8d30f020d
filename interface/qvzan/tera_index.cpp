// The type tera.TeraIndex: a string table addressed by 32-bit ids, built from
// a text file or a Python list, stored in and read from object files.
#include "ace/core/reporter.h"
#include "qvzan/tera_search.h"
#include "qvzan/tera_views.h"
#include "qvzan/zan_readers.h"
#include "qvzan/zan_rows.h"
#include "tera/list/index.h"

namespace tera_index_py {
namespace {

constexpr const char* NAME = "TeraIndex";

// The calls that replace the table's strings hold it alone (load through
// ts_load): a build that reads it with the interpreter lock released (a
// dictionary made from it on another thread) has them refused as in use,
// and is refused while they run.
template <class Run>
PyObject* rebuild(ZanIn& in, Run&& run) {
    ZanKeep keep;
    if (!ts_hold(keep, NAME, true, {in.self_object})) {
        return nullptr;
    }
    return run();
}

PyObject* load(ZanArgs& a, ZanIn& in) {
    // A failed load is returned as its code; an unknown mode reads nothing.
    return ts_load(a, in.self_object, in.me<TeraIndex>(), in[0].s, int(in[1].i), AceReporter::use_default(),
                   NAME);
}

PyObject* make(ZanArgs& a, ZanIn& in) {
    return rebuild(in, [&] {
        return a.int_result(
            in.me<TeraIndex>()->make(in[0].s, in[2].i != 0, static_cast<AceReporter*>(in[1].p)));
    });
}

PyObject* get_size(ZanArgs&, ZanIn& in) {
    unsigned count = in.me<TeraIndex>()->count;
    if (count == 0xFFFFFFFFu) {
        return zan_raise_runtime_error("Function returned error code LARGE_MAX");
    }
    return PyLong_FromUnsignedLong(count);
}

PyObject* list_make(ZanArgs& a, ZanIn& in) {
    // Entry i is stored under id i + 1; a None entry as the empty string, so
    // that a trailing None still has its id.
    const ZanStrList& entries = *in[0].lines;
    int count = entries.size();
    const char** texts = static_cast<const char**>(a.arena.calloc((count + 1) * (int64_t)sizeof(char*)));
    if (!texts) {
        return PyErr_NoMemory();
    }
    for (int i = 0; i < count; i++) {
        texts[i] = entries.data()[i] ? entries.data()[i] : "";
    }
    ZanTeraReader reader(texts, count);
    return rebuild(in, [&] {
        int rc = in.me<TeraIndex>()->reader_make(&reader);
        return a.long_result(rc < 0 ? rc : count);
    });
}

#include "tera_index_rows.inc"

}  // namespace
}  // namespace tera_index_py
