// The types tera.TeraResult, tera.TeraCandGroup and tera.TeraCand: a recall
// result, its groups of equal quality and their candidates.
//
// Group and candidate views hold their result object. The result's
// generation moves whenever groups or candidates may have been freed (delete,
// an add that drops groups, expand, merge_unresolved), so that a view taken
// before raises "Stale ... object" instead of reading freed memory.
#include <cstdio>

#include "qvzan/tera_views.h"
#include "qvzan/zan_rows.h"
#include "tera/list/index.h"
#include "tera/result/result.h"

namespace tera_result_py {
namespace {

constexpr const char* GROUP = "TeraCandGroup";
constexpr const char* CAND = "TeraCand";

// The result object a group or candidate view belongs to.
PyObject* owner_of(PyObject* view) {
    return reinterpret_cast<ZanObject*>(view)->owner;
}

PyObject* uint_result(unsigned value) {
    if (value == 0xFFFFFFFFu) {
        return zan_raise_runtime_error("Function returned error code LARGE_MAX");
    }
    return PyLong_FromUnsignedLong(value);
}

// TeraResult --------------------------------------------------------------------

PyObject* add_strings(ZanArgs& a, ZanIn& in) {
    // The strings are copied into the result, so the index may go away.
    in.me<TeraResult>()->add_string_copies(static_cast<const TeraIndex*>(in[0].p));
    return a.int_result(0);
}

bool has_group(const TeraResult* r, int quality) {
    for (const TeraCandGroup* g = r->groups; g; g = g->next) {
        if (g->quality == quality) {
            return true;
        }
    }
    return false;
}

PyObject* add(ZanArgs& a, ZanIn& in) {
    TeraResult* r = in.me<TeraResult>();
    int value = int(in[0].i);
    const char* string = in[2].s;
    // Adding needs the ascending order; a best-first result gets its order
    // back afterwards.
    bool high = (r->flags & TeraResult::FLAG_HIGH_FIRST) != 0;
    int groups_before = r->num_groups();
    bool existed = has_group(r, value > 255 ? 255 : value);
    TeraCand* c = new TeraCand();
    TeraCand::init_single(c, unsigned(in[1].i), string ? r->arena.strdup(string) : nullptr);
    int taken = r->add(value, c);
    if (high) {
        r->high_first();
    }
    if (r->num_groups() < groups_before + (taken && !existed ? 1 : 0)) {
        zt_result_changed(in.self_object);  // groups were dropped
    }
    return a.int_result(taken);
}

PyObject* get_infos(ZanArgs& a, ZanIn& in) {
    // Without an info list the entry id stands for the one info.
    const TeraCand* c = in.me<TeraCand>();
    unsigned id = (unsigned)c->count;
    const unsigned* values = &id;
    int n = 1;
    if (c->count < 0) {
        values = &c->single;
    } else if (c->infos) {
        values = c->infos;
        n = c->count;
    }
    PyObject* list = zan_number_list(values, n);
    return list ? a.list_result(list) : nullptr;
}

#include "tera_result_rows.inc"

}  // namespace
}  // namespace tera_result_py
