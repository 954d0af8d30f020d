// dast.DastSession searched and its results handed to Python: search with
// one query and call mode per field (the interpreter lock released), the
// other result makers (suggest, assess, get_row, generate_sample), the cached
// result viewed and replaced, deferred transformations and the small
// field-level operations. Every result returned is owned by its object.
#include <cstring>

#include "dare/result/dast_result.h"
#include "dare/session/dare_multi_query.h"
#include "qvzan/dast_session.h"
#include "qvzan/zan_rows.h"

namespace dast_session_search_py {
namespace {

// Reads the modes of a search: a list of one CallMode member per field.
// False when the list does not fit (an error of the host's list query, or a
// TypeError for an item that is no member, stays pending).
bool read_modes(PyObject* modes, int n, DareMultiQuery* q, const char* const* strings) {
    if (PyList_Size(modes) != n) {  // not a list: SystemError pending
        return false;
    }
    const ZanEnumInfo& call_mode = zan_enum("CallMode");
    for (int i = 0; i < n; i++) {
        PyObject* item = PyList_GetItem(modes, i);
        if (call_mode.created && !zan_is_enum(call_mode, item)) {
            char type[128];
            PyErr_Format(zan_cache.type_error,
                         "Expected CallMode for argument 'modes' at position %d, got %s", i,
                         zan_type_name(item, type, sizeof type));
            return false;
        }
        const long mode = PyLong_AsLong(item);
        if (mode == -1 && PyErr_Occurred()) {
            return false;
        }
        q->set_mode(i, int(mode));
        if (mode != 0) {
            q->set_query(i, strings[i]);
        }
    }
    return true;
}

DastSession* ses(ZanIn& in) {
    return in.me<DastSession>();
}

PyObject* search(ZanArgs& a, ZanIn& in) {
    DastSession* s = ses(in);
    const int n = s->num_fields();
    const bool delay = in[2].i != 0;
    DareMultiQuery q(n);
    DastResult* r = nullptr;
    if (in[0].i == n && read_modes(in[1].o, n, &q, in[0].list)) {
        r = zan_session_unlocked(s, [&] { return s->search(&q, delay); });
    }
    if (!r) {
        return zan_raise_runtime_error("Function returned no object");
    }
    return zan_session_result(a, r);
}

PyObject* suggest(ZanArgs& a, ZanIn& in) {
    DastSession* s = ses(in);
    const bool delay = in[0].i != 0;
    DastResult* r = zan_session_unlocked(s, [&] { return s->suggest(in[1].s, delay, 0, -1); });
    return zan_session_result(a, r);
}

// The session takes the result over: the Python object lets go of it.
PyObject* cache(ZanArgs& a, ZanIn& in) {
    if (PyObject* given = in[0].o) {
        auto* z = reinterpret_cast<ZanObject*>(given);
        if (!z->deleter) {
            PyErr_SetString(zan_cache.value_error, "Cannot take over a borrowed DastResult object");
            return nullptr;
        }
        if (!zan_may_release(given, &a)) {
            return nullptr;
        }
        z->kernel = nullptr;
        z->deleter = nullptr;
        zan_bump_generation(given);
    }
    ses(in)->cache_result(static_cast<DastResult*>(in[0].p));
    return a.int_result(0);
}

// The key mode of an abstraction sort name.
int sort_key_mode(const char* name) {
    if (std::strcmp(name, "MIN") == 0) {
        return 4;
    }
    return std::strcmp(name, "MAX") == 0 ? 8 : 2;
}

PyObject* get_row(ZanArgs& a, ZanIn& in) {
    const char* sort_abstr = in[5].s;
    return zan_session_result(a, ses(in)->get_row(in[0].s, in[2].s, int(in[3].i), int(in[4].i), in[1].i != 0,
                                                  sort_key_mode(sort_abstr ? sort_abstr : "")));
}

#include "dast_session_search_rows.inc"

}  // namespace
}  // namespace dast_session_search_py
