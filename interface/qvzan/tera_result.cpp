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

namespace {

constexpr const char* RESULT = "TeraResult";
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

const ZanRow result_init = {
    "__init__",
    "None",
    "Creates an empty result structure for collecting candidates.",
    {{ZK_OPT_STR, "string", "Query string to store in the result"},
     {ZK_INT, "min_value", "Minimum quality value for candidates (0-255)", nullptr, 50},
     {ZK_INT, "num_cands", "Maximum number of candidates to collect", nullptr, 10},
     {ZK_INT, "max_dist", "Maximum quality distance from best candidate", nullptr, 255}},
    ZAN_DO(return zan_made(in, new TeraResult(in[0].s, int(in[1].i), int(in[2].i), int(in[3].i), nullptr)))};

PyObject* add_strings(ZanArgs& a, ZanIn& in) {
    // The strings are copied into the result, so the index may go away.
    TeraResult* r = in.me<TeraResult>();
    const TeraIndex* index = static_cast<const TeraIndex*>(in[0].p);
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
        zan_bump_generation(in.self_object);  // groups were dropped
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

#define QV_GET(name, doc, expr) \
    { name, "int", doc, {}, ZAN_DO(return a.int_result(in.me<TeraResult>()->expr)) }

// clang-format off
const ZanRow result_rows[] = {
    ZAN_DELETE_ROW("TeraResult"),
    {"high_first", "int", "Sorts candidate groups so the highest quality comes first.", {},
     ZAN_DO(in.me<TeraResult>()->high_first(); return a.int_result(0))},
    {"low_first", "int", "Sorts candidate groups so the lowest quality comes first.", {},
     ZAN_DO(in.me<TeraResult>()->low_first(); return a.int_result(0))},
    {"get_first_group", "TeraCandGroup | None", "Returns the first candidate group.", {},
     ZAN_DO(return zt_view(a, GROUP, in.me<TeraResult>()->groups, in.self_object))},
    {"get_string", "str | None", "Returns the query string stored in the result.", {},
     ZAN_DO(return a.str_result(in.me<TeraResult>()->query_text)), ZAN_UNCHECKED},
    QV_GET("num_cands", "Returns the total number of candidates.", num_cands()),
    {"print", "int", "Prints the result structure to stdout.", {},
     ZAN_DO(in.me<TeraResult>()->print_text(nullptr); fflush(stdout); return a.int_result(0))},
    QV_GET("get_min_value", "Returns the minimum quality value.", min_value),
    QV_GET("get_num_cands", "Returns the maximum number of candidates allowed.", num_cands_wanted),
    QV_GET("get_max_dist", "Returns the maximum quality distance.", max_dist),
    QV_GET("get_biggest", "Returns the biggest group size setting.", biggest_group),
    {"expand", "int", "Expands collection candidates.", {},
     ZAN_DO(ZanChange change(in.self_object);  // every candidate was replaced
            in.me<TeraResult>()->expand(); return a.int_result(0))},
    {"add_strings", "int", "Adds string representations from a TeraIndex.",
     {{ZK_OBJECT, "tindex", "Index containing the string representations", "TeraIndex"}}, add_strings},
    {"add", "int", "Adds a candidate to the result.",
     {{ZK_REQ_INT, "value", "Quality value of the candidate (0-255)"},
      {ZK_REQ_INT, "info", "Info/entry identifier for the candidate"},
      {ZK_OPT_STR, "string", "Optional string representation"}},
     add},
    {"merge_unresolved", "int", "Merges two unresolved results, removing duplicates.",
     {{ZK_OBJECT, "first", "First result to merge", RESULT}, {ZK_OBJECT, "second", "Second result to merge",
      RESULT}},
     ZAN_DO(ZanChange change(in.self_object);
            TeraResult::merge_unresolved(in.me<TeraResult>(), static_cast<TeraResult*>(in[0].p),
                                         static_cast<TeraResult*>(in[1].p));
            return a.int_result(0))},
};
// clang-format on

// clang-format off
const ZanRow group_rows[] = {
    {"get_first_cand", "TeraCand | None", "Returns the first candidate in this group.", {},
     ZAN_DO(return zt_view(a, CAND, in.me<TeraCandGroup>()->head, owner_of(in.self_object)))},
    {"get_next", "TeraCandGroup | None", "Returns the next candidate group in the linked list.", {},
     ZAN_DO(return zt_view(a, GROUP, in.me<TeraCandGroup>()->next, owner_of(in.self_object)))},
    {"get_value", "int", "Returns the quality value of this group.", {},
     ZAN_DO(return PyLong_FromLong(in.me<TeraCandGroup>()->quality))},
    {"get_num_cands", "int", "Returns the number of candidates in this group.", {},
     ZAN_DO(return a.int_result(in.me<TeraCandGroup>()->count))},
    {"get_num_better", "int", "Returns the number of candidates with higher quality.", {},
     ZAN_DO(return a.int_result(in.me<TeraCandGroup>()->above))},
};
// clang-format on

// clang-format off
const ZanRow cand_rows[] = {
    {"get_next", "TeraCand | None", "Returns the next candidate in the linked list.", {},
     ZAN_DO(return zt_view(a, CAND, in.me<TeraCand>()->next, owner_of(in.self_object)))},
    {"represent", "str", "Returns the string representation of this candidate.", {},
     ZAN_DO(return a.str_result(tera_cand_text(in.me<TeraCand>()->string)))},
    {"get_entry", "int", "Returns the entry index of this candidate.", {},
     ZAN_DO(return uint_result(unsigned(in.me<TeraCand>()->count)))},
    {"get_infos", "list[int]", "Returns a list of info values for this candidate.", {}, get_infos},
};
// clang-format on

const int registered = zan_register_init(RESULT, result_init) + zan_register_rows(RESULT, result_rows) +
                       zan_register_rows(GROUP, group_rows) + zan_register_rows(CAND, cand_rows);

}  // namespace
