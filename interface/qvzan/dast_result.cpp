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

namespace {

const ZanRow result_init = {
    "__init__",
    "None",
    "Creates a new search result structure for multi-field queries.",
    {{ZK_REQ_INT, "num_fields", "Number of query fields"}},
    // Minimum quality 0, maximum distance 255, no limit on suggestions.
    ZAN_DO(return zan_made(
        in, zan_field_count_ok(int(in[0].i)) ? new DastResult(int(in[0].i), 0, 255, INT32_MAX) : nullptr))};

DastResult* res(ZanIn& in) {
    return in.me<DastResult>();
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
    DastResult* r = res(in);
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
    return edited(a, in.self_object, res(in)->add_suggs(num, position));
}

constexpr ZanArg FIELD = {ZK_REQ_INT, "field", "Field index"};
constexpr ZanArg RANK = {ZK_REQ_INT, "rank", "Zero-based rank position"};
constexpr ZanArg CAND = {ZK_BINDING, "cand", "Candidate to modify", "DastCandidate"};
#define QV_INT_ARG(name, help) \
    { ZK_REQ_INT, name, help }
// A figure, checked or plain.
#define QV_GET(name, doc, get) \
    { name, "int", doc, {}, ZAN_DO(return a.int_result(res(in)->get())) }
#define QV_PLAIN(name, doc, get) \
    { name, "int", doc, {}, ZAN_DO(return zan_plain_int(res(in)->get())) }
// An edit of the arrays with one or two int parameters.
#define QV_EDIT1(name, doc, op, arg) \
    { name, "int", doc, {arg}, ZAN_DO(return edited(a, in.self_object, res(in)->op(int(in[0].i)))) }
#define QV_EDIT2(name, doc, op, arg1, arg2)                                                   \
    {                                                                                         \
        name, "int", doc, {arg1, arg2},                                                       \
            ZAN_DO(return edited(a, in.self_object, res(in)->op(int(in[0].i), int(in[1].i)))) \
    }

// clang-format off
const ZanRow rows[] = {
    ZAN_DELETE_ROW("DastResult"),
    QV_PLAIN("get_size_context", "Returns the size of the context for suggestions.", get_size_context),
    {"set_size_context", "int", "Sets the size of the context for suggestions.", {QV_INT_ARG("size",
     "Context size")},
     ZAN_DO(res(in)->set_size_context(int(in[0].i)); return zan_plain_int(0))},
    QV_PLAIN("get_num_fields", "Returns the number of fields in the query.", get_num_fields),
    QV_GET("get_num_alts", "Returns the total number of alternatives (candidates) across all fields.",
     get_num_alts),
    {"get_num_alts_field", "int", "Returns the number of alternatives for a specific field.", {FIELD},
     ZAN_DO(return a.int_result(res(in)->get_num_alts_field(int(in[0].i))))},
    QV_GET("get_num_suggs", "Returns the number of suggestions (complete records).", get_num_suggs),
    QV_GET("get_max_suggs", "Returns the maximum number of suggestions allowed.", get_max_suggs),
    QV_PLAIN("get_curr_field", "Returns the index of the current focus field.", get_curr_field),
    QV_GET("can_undo", "Returns whether undo is available.", can_undo),
    QV_GET("can_redo", "Returns whether redo is available.", can_redo),
    QV_GET("get_category", "Returns the result category (e.g., match quality classification).", get_category),
    // No rule: None; an empty name stays "".
    {"get_rule", "str | None", "Returns the name of the rule that was applied.", {},
     ZAN_DO(return a.str_result(res(in)->has_rule() ? res(in)->get_rule() : nullptr)), ZAN_UNCHECKED},
    {"get_reason", "str", "Returns the reason or explanation for the result.", {},
     ZAN_DO(return a.str_result(res(in)->get_reason()))},
    {"get_field_status", "DastStatus", "Returns the status object for a specific field.", {FIELD},
     ZAN_DO(return zan_borrowed<DastStatus>(a, res(in)->get_field_status(int(in[0].i)), in.self_object))},
    {"get_alt", "DastCandidate | None",
     "Returns the alternative candidate at the specified rank for the focus field.",
     {RANK}, ZAN_DO(return zan_optional_borrowed<DastCandidate>(a, res(in)->get_alt(int(in[0].i)),
      in.self_object))},
    {"get_alt_field", "DastCandidate",
     "Returns the alternative candidate at the specified rank for a specific field.", {FIELD, RANK},
     ZAN_DO(return zan_borrowed<DastCandidate>(a, res(in)->get_alt_field(int(in[0].i), int(in[1].i)),
                                               in.self_object))},
    {"get_sugg", "DastSuggestion | None", "Returns the suggestion at the specified rank.", {RANK},
     ZAN_DO(return zan_optional_borrowed<DastSuggestion>(a, res(in)->get_sugg(int(in[0].i)),
      in.self_object))},
    {"concat", "int",
     "Appends the candidates and suggestions of another result to this result.\nThe other result is deleted.",
     {{ZK_TAKEN, "other", "Result to concatenate and delete (will be detached from Python object)",
      "DastResult"}},
     ZAN_DO(return combine(a, in, false))},
    {"merge", "int", "Merges another result into this one, combining candidates and suggestions.",
     {{ZK_TAKEN, "other", "Result to merge (will be detached from Python object)", "DastResult"}},
     ZAN_DO(return combine(a, in, true))},
    {"resort", "int", "Re-sorts the suggestions by quality.", {},
     ZAN_DO(return edited(a, in.self_object, res(in)->resort()))},
    QV_EDIT1("cut", "Removes all suggestions after the specified rank.", cut,
             QV_INT_ARG("rank", "Rank threshold (keep 0 to rank-1)")),
    QV_EDIT2("cut_cands", "Removes all candidates after the specified rank for a field.", cut_cands, FIELD,
             QV_INT_ARG("rank", "Rank threshold (keep 0 to rank-1)")),
    {"remove_cand", "int", "Removes the candidate at the specified rank from the focus field.", {RANK},
     ZAN_DO(return edited_plain(in.self_object, res(in)->remove_cand(int(in[0].i))))},
    {"sum_alt_hits", "int", "Sums up the hit counts of all alternatives for a field.", {FIELD},
     ZAN_DO(return zan_wide_code(a, res(in)->sum_alt_hits(int(in[0].i))))},
    {"remove_sugg", "int", "Removes the suggestion at the specified rank.", {RANK},
     ZAN_DO(return edited_plain(in.self_object, res(in)->remove_sugg(int(in[0].i))))},
    {"add_focus_cands", "int", "Adds empty candidate slots to the focus field.",
     {QV_INT_ARG("num", "Number of candidates to add")},
     ZAN_DO(return edited_plain(in.self_object, res(in)->add_focus_cands(int(in[0].i))))},
    QV_EDIT2("add_cands", "Adds empty candidate slots to a specific field.", add_cands, FIELD,
             QV_INT_ARG("num", "Number of candidates to add")),
    {"add_suggs", "int", "Adds empty suggestion slots.",
     {QV_INT_ARG("num", "Number of suggestions to add"),
      {ZK_INT, "position", "Insert position (-1 = append at end)", nullptr, -1}},
     add_suggs},
    {"filter", "int", "Filters candidates by keeping only those matching the string.",
     {FIELD, {ZK_STR, "string", "Filter string (prefix match)"}},
     ZAN_DO(return edited(a, in.self_object, res(in)->filter(int(in[0].i), in[1].s)))},
    QV_EDIT2("shuffle_suggs", "Moves a range of suggestions to a new position.", shuffle_suggs,
             QV_INT_ARG("from", "Start index of range to move"), QV_INT_ARG("to", "Target position")),
    QV_EDIT2("swap_suggs", "Swaps two suggestions by their rank positions.", swap_suggs,
             QV_INT_ARG("first", "First suggestion rank"), QV_INT_ARG("second", "Second suggestion rank")),
    QV_EDIT2("move_sugg", "Moves a suggestion from one position to another.", move_sugg,
             QV_INT_ARG("oldpos", "Current position"), QV_INT_ARG("newpos", "Target position")),
    // set_rep and set_quality take a candidate of this result; the kernel
    // refuses any other (-1), whose new text would live in this result's
    // storage. A quality outside 0..255 is refused, not cut to its low 8 bits.
    {"set_rep", "int", "Sets the string representation of a candidate.",
     {CAND, {ZK_STR, "new_rep", "New string representation"}},
     ZAN_DO(return a.int_result(res(in)->set_rep(static_cast<DastCandidate*>(in[0].p), in[1].s)))},
    {"set_quality", "int", "Sets the quality value of a candidate.",
     {CAND, QV_INT_ARG("new_qual", "New quality value (0-255)")},
     ZAN_DO(int q = int(in[1].i); auto* cand = static_cast<DastCandidate*>(in[0].p);
            return a.int_result(q < 0 || q > 255 ? -1 : res(in)->set_quality(cand, q)))},
    QV_EDIT1("dedup_cands", "Removes duplicate candidates from a field.", dedup_cands, FIELD),
    QV_EDIT1("dedup_suggs", "Removes duplicate suggestions based on a field.", dedup_suggs,
             QV_INT_ARG("field", "Field index to check for duplicates")),
    QV_EDIT1("group_suggs", "Groups suggestions by the values in a specific field.", group_suggs, FIELD),
    {"set_category", "int", "Sets the result category.", {QV_INT_ARG("category", "Category value")},
     ZAN_DO(res(in)->set_category(int(in[0].i)); return a.int_result(0))},
    // set_reason and set_rule: the text is copied into the result's storage.
    {"set_reason", "int", "Sets the reason or explanation for the result.", {{ZK_STR, "reason",
     "Reason text"}},
     ZAN_DO(res(in)->set_reason(in[0].s); return zan_plain_int(0))},
    {"set_rule", "int", "Sets the name of the rule that produced this result.", {{ZK_STR, "rule",
     "Rule name"}},
     ZAN_DO(res(in)->set_rule(in[0].s); return zan_plain_int(0))},
    ZAN_WITH_ROWS,
    {"__len__", "int", "Returns the number of suggestions.", {},
     ZAN_DO(return zan_plain_int(res(in)->get_num_suggs()))},
};
// clang-format on
const ZanRow item_rows[] = {{"__getitem__",
                             "DastSuggestion",
                             "Returns the suggestion at the specified rank.",
                             {{ZK_REQ_INT, "index", "Rank of the suggestion (negative: from the end)"}},
                             result_item,
                             ZAN_ITEM}};
const int registered = zan_register_init("DastResult", result_init) +
                       zan_register_rows("DastResult", rows, nullptr, zan_row_self<DastResult>) +
                       zan_register_rows("DastResult", item_rows, nullptr, zan_row_self<DastResult>);

}  // namespace
