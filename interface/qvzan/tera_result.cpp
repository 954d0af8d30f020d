// The types tera.TeraResult, tera.TeraCandGroup and tera.TeraCand: a recall
// result, its groups of equal quality and their candidates.
//
// Group and candidate views hold their result object. The result's
// generation moves whenever groups or candidates may have been freed (delete,
// an add that drops groups, expand, merge_unresolved), so that a view taken
// before raises "Stale ... object" instead of reading freed memory.
#include <cstdio>

#include "qvzan/tera_views.h"
#include "tera/list/index.h"
#include "tera/result/result.h"

namespace {

constexpr const char* RESULT = "TeraResult";
constexpr const char* GROUP = "TeraCandGroup";
constexpr const char* CAND = "TeraCand";

void destroy_result(void* kernel) {
    delete static_cast<TeraResult*>(kernel);
}

TeraResult* result_self(ZanArgs& a, PyObject* self) {
    return static_cast<TeraResult*>(zt_self(a, self, RESULT));
}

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

int result_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    const char* string = nullptr;
    int min_value = 50, num_cands = 10, max_dist = 255;
    return zt_construct(
        self, RESULT, "Creates an empty result structure for collecting candidates.", args, kwargs,
        destroy_result,
        [&](ZanArgs& a) {
            string = a.get_opt_str("string", "Query string to store in the result", nullptr);
            min_value = a.get_int("min_value", "Minimum quality value for candidates (0-255)", 50);
            num_cands = a.get_int("num_cands", "Maximum number of candidates to collect", 10);
            max_dist = a.get_int("max_dist", "Maximum quality distance from best candidate", 255);
        },
        [&](ZanArgs&) -> void* { return new TeraResult(string, min_value, num_cands, max_dist, nullptr); });
}

PyObject* result_delete(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_delete("TeraResult.delete", "Destructor of C++ object of type TeraResult", self, args, kwargs);
}

// A method without parameters that reads or changes the result.
PyObject* result_high_first(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<TeraResult>(RESULT, "TeraResult.high_first",
                                 "Sorts candidate groups so the highest quality comes first.", self, args,
                                 kwargs, [](ZanArgs& a, TeraResult* r) {
                                     r->high_first();
                                     return a.int_result(0);
                                 });
}

PyObject* result_low_first(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<TeraResult>(RESULT, "TeraResult.low_first",
                                 "Sorts candidate groups so the lowest quality comes first.", self, args,
                                 kwargs, [](ZanArgs& a, TeraResult* r) {
                                     r->low_first();
                                     return a.int_result(0);
                                 });
}

PyObject* result_get_first_group(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<TeraResult>(
        RESULT, "TeraResult.get_first_group", "Returns the first candidate group.", self, args, kwargs,
        [&](ZanArgs& a, TeraResult* r) { return zt_view(a, GROUP, r->groups, self); });
}

PyObject* result_get_string(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<TeraResult>(RESULT, "TeraResult.get_string",
                                 "Returns the query string stored in the result.", self, args, kwargs,
                                 [](ZanArgs& a, TeraResult* r) {
                                     a.check = false;
                                     return a.str_result(r->query_text);
                                 });
}

PyObject* result_num_cands(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<TeraResult>(RESULT, "TeraResult.num_cands", "Returns the total number of candidates.",
                                 self, args, kwargs,
                                 [](ZanArgs& a, TeraResult* r) { return a.int_result(r->num_cands()); });
}

PyObject* result_print(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<TeraResult>(RESULT, "TeraResult.print", "Prints the result structure to stdout.", self,
                                 args, kwargs, [](ZanArgs& a, TeraResult* r) {
                                     r->print_text(nullptr);
                                     fflush(stdout);
                                     return a.int_result(0);
                                 });
}

PyObject* result_get_min_value(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<TeraResult>(RESULT, "TeraResult.get_min_value", "Returns the minimum quality value.",
                                 self, args, kwargs,
                                 [](ZanArgs& a, TeraResult* r) { return a.int_result(r->min_value); });
}

PyObject* result_get_num_cands(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<TeraResult>(RESULT, "TeraResult.get_num_cands",
                                 "Returns the maximum number of candidates allowed.", self, args, kwargs,
                                 [](ZanArgs& a, TeraResult* r) { return a.int_result(r->num_cands_wanted); });
}

PyObject* result_get_max_dist(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<TeraResult>(RESULT, "TeraResult.get_max_dist", "Returns the maximum quality distance.",
                                 self, args, kwargs,
                                 [](ZanArgs& a, TeraResult* r) { return a.int_result(r->max_dist); });
}

PyObject* result_get_biggest(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<TeraResult>(RESULT, "TeraResult.get_biggest", "Returns the biggest group size setting.",
                                 self, args, kwargs,
                                 [](ZanArgs& a, TeraResult* r) { return a.int_result(r->biggest_group); });
}

PyObject* result_expand(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<TeraResult>(RESULT, "TeraResult.expand", "Expands collection candidates.", self, args,
                                 kwargs, [&](ZanArgs& a, TeraResult* r) {
                                     ZanChange change(self);  // every candidate was replaced
                                     r->expand();
                                     return a.int_result(0);
                                 });
}

PyObject* result_add_strings(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraResult* r = nullptr;
    PyObject* tindex = nullptr;
    return zan_call(
        "TeraResult.add_strings", "Adds string representations from a TeraIndex.", args, kwargs,
        [&](ZanArgs& a) {
            r = result_self(a, self);
            tindex = zt_get_object(a, "tindex", "TeraIndex", "Index containing the string representations");
        },
        [&](ZanArgs& a) {
            // The strings are copied into the result, so the index may go away.
            const TeraIndex* index =
                static_cast<const TeraIndex*>(reinterpret_cast<ZanObject*>(tindex)->kernel);
            for (TeraCandGroup* g = r->groups; g; g = g->next) {
                for (TeraCand* c = g->head; c; c = c->next) {
                    if (!c->string && c->is_unresolved()) {
                        AceAttach scratch;
                        const char* line = index->get_line((unsigned)c->count, &scratch);
                        if (line) {
                            c->string = r->arena.strdup(line);
                        }
                    }
                }
            }
            return a.int_result(0);
        });
}

bool has_group(const TeraResult* r, int quality) {
    for (const TeraCandGroup* g = r->groups; g; g = g->next) {
        if (g->quality == quality) {
            return true;
        }
    }
    return false;
}

PyObject* result_add(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraResult* r = nullptr;
    int value = 0, info = 0;
    const char* string = nullptr;
    return zan_call(
        "TeraResult.add", "Adds a candidate to the result.", args, kwargs,
        [&](ZanArgs& a) {
            r = result_self(a, self);
            value = a.get_req_int("value", "Quality value of the candidate (0-255)");
            info = a.get_req_int("info", "Info/entry identifier for the candidate");
            string = a.get_opt_str("string", "Optional string representation", nullptr);
        },
        [&](ZanArgs& a) {
            // Adding needs the ascending order; a best-first result gets its
            // order back afterwards.
            bool high = (r->flags & TeraResult::FLAG_HIGH_FIRST) != 0;
            int groups_before = r->num_groups();
            bool existed = has_group(r, value > 255 ? 255 : value);
            TeraCand* c = new TeraCand();
            TeraCand::init_single(c, (unsigned)info, string ? r->arena.strdup(string) : nullptr);
            int taken = r->add(value, c);
            if (high) {
                r->high_first();
            }
            if (r->num_groups() < groups_before + (taken && !existed ? 1 : 0)) {
                zan_bump_generation(self);  // groups were dropped
            }
            return a.int_result(taken);
        });
}

PyObject* result_merge_unresolved(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraResult* r = nullptr;
    PyObject* first = nullptr;
    PyObject* second = nullptr;
    return zan_call(
        "TeraResult.merge_unresolved", "Merges two unresolved results, removing duplicates.", args, kwargs,
        [&](ZanArgs& a) {
            r = result_self(a, self);
            first = zt_get_object(a, "first", RESULT, "First result to merge");
            second = zt_get_object(a, "second", RESULT, "Second result to merge");
        },
        [&](ZanArgs& a) {
            ZanChange change(self);
            TeraResult::merge_unresolved(
                r, static_cast<TeraResult*>(reinterpret_cast<ZanObject*>(first)->kernel),
                static_cast<TeraResult*>(reinterpret_cast<ZanObject*>(second)->kernel));
            return a.int_result(0);
        });
}

// TeraCandGroup -----------------------------------------------------------------

PyObject* group_get_first_cand(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<TeraCandGroup>(
        GROUP, "TeraCandGroup.get_first_cand", "Returns the first candidate in this group.", self, args,
        kwargs, [&](ZanArgs& a, TeraCandGroup* g) { return zt_view(a, CAND, g->head, owner_of(self)); });
}

PyObject* group_get_next(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<TeraCandGroup>(
        GROUP, "TeraCandGroup.get_next", "Returns the next candidate group in the linked list.", self, args,
        kwargs, [&](ZanArgs& a, TeraCandGroup* g) { return zt_view(a, GROUP, g->next, owner_of(self)); });
}

PyObject* group_get_value(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<TeraCandGroup>(GROUP, "TeraCandGroup.get_value",
                                    "Returns the quality value of this group.", self, args, kwargs,
                                    [](ZanArgs&, TeraCandGroup* g) { return PyLong_FromLong(g->quality); });
}

PyObject* group_get_num_cands(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<TeraCandGroup>(GROUP, "TeraCandGroup.get_num_cands",
                                    "Returns the number of candidates in this group.", self, args, kwargs,
                                    [](ZanArgs& a, TeraCandGroup* g) { return a.int_result(g->count); });
}

PyObject* group_get_num_better(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<TeraCandGroup>(
        GROUP, "TeraCandGroup.get_num_better", "Returns the number of candidates with higher quality.", self,
        args, kwargs, [](ZanArgs& a, TeraCandGroup* g) { return a.int_result(g->above); });
}

// TeraCand ----------------------------------------------------------------------

PyObject* cand_get_next(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<TeraCand>(
        CAND, "TeraCand.get_next", "Returns the next candidate in the linked list.", self, args, kwargs,
        [&](ZanArgs& a, TeraCand* c) { return zt_view(a, CAND, c->next, owner_of(self)); });
}

PyObject* cand_represent(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<TeraCand>(
        CAND, "TeraCand.represent", "Returns the string representation of this candidate.", self, args,
        kwargs, [](ZanArgs& a, TeraCand* c) { return a.str_result(tera_cand_text(c->string)); });
}

PyObject* cand_get_entry(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<TeraCand>(CAND, "TeraCand.get_entry", "Returns the entry index of this candidate.", self,
                               args, kwargs,
                               [](ZanArgs&, TeraCand* c) { return uint_result((unsigned)c->count); });
}

PyObject* cand_get_infos(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_method<TeraCand>(CAND, "TeraCand.get_infos",
                               "Returns a list of info values for this candidate.", self, args, kwargs,
                               [](ZanArgs& a, TeraCand* c) -> PyObject* {
                                   // Without an info list the entry id stands for the one info.
                                   unsigned id = (unsigned)c->count;
                                   const unsigned* values = &id;
                                   int n = 1;
                                   if (c->count < 0) {
                                       values = &c->single;
                                   } else if (c->infos) {
                                       values = c->infos;
                                       n = c->count;
                                   }
                                   PyObject* list = PyList_New(n);
                                   for (int i = 0; list && i < n; i++) {
                                       PyObject* v = PyLong_FromUnsignedLong(values[i]);
                                       if (!v) {
                                           Py_CLEAR(list);
                                           break;
                                       }
                                       PyList_SetItem(list, i, v);
                                   }
                                   return list ? a.list_result(list) : nullptr;
                               });
}

// Registered in this order; each type's table lists them last first.
ZanMethodNode result_nodes[] = {
    {nullptr, "delete", result_delete, 3, nullptr, "None"},
    {nullptr, "high_first", result_high_first, 3, nullptr, "int"},
    {nullptr, "low_first", result_low_first, 3, nullptr, "int"},
    {nullptr, "get_first_group", result_get_first_group, 3, nullptr, "TeraCandGroup | None"},
    {nullptr, "get_string", result_get_string, 3, nullptr, "str | None"},
    {nullptr, "num_cands", result_num_cands, 3, nullptr, "int"},
    {nullptr, "print", result_print, 3, nullptr, "int"},
    {nullptr, "get_min_value", result_get_min_value, 3, nullptr, "int"},
    {nullptr, "get_num_cands", result_get_num_cands, 3, nullptr, "int"},
    {nullptr, "get_max_dist", result_get_max_dist, 3, nullptr, "int"},
    {nullptr, "get_biggest", result_get_biggest, 3, nullptr, "int"},
    {nullptr, "expand", result_expand, 3, nullptr, "int"},
    {nullptr, "add_strings", result_add_strings, 3, nullptr, "int"},
    {nullptr, "add", result_add, 3, nullptr, "int"},
    {nullptr, "merge_unresolved", result_merge_unresolved, 3, nullptr, "int"},
};
ZanMethodNode group_nodes[] = {
    {nullptr, "get_first_cand", group_get_first_cand, 3, nullptr, "TeraCand | None"},
    {nullptr, "get_next", group_get_next, 3, nullptr, "TeraCandGroup | None"},
    {nullptr, "get_value", group_get_value, 3, nullptr, "int"},
    {nullptr, "get_num_cands", group_get_num_cands, 3, nullptr, "int"},
    {nullptr, "get_num_better", group_get_num_better, 3, nullptr, "int"},
};
ZanMethodNode cand_nodes[] = {
    {nullptr, "get_next", cand_get_next, 3, nullptr, "TeraCand | None"},
    {nullptr, "represent", cand_represent, 3, nullptr, "str"},
    {nullptr, "get_entry", cand_get_entry, 3, nullptr, "int"},
    {nullptr, "get_infos", cand_get_infos, 3, nullptr, "list[int]"},
};
const int registered = zan_register_type(RESULT, result_nodes, result_init) +
                       zan_register_type(GROUP, group_nodes) + zan_register_type(CAND, cand_nodes);

}  // namespace
