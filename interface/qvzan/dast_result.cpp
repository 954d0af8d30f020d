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

// A result has 0 to 255 fields; larger or negative counts are refused rather
// than cut to their low 8 bits.
constexpr int MAX_RESULT_FIELDS = 255;

int result_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    int num_fields = 0;
    return zan_dast_init<DastResult>(
        self, "DastResult", "Creates a new search result structure for multi-field queries.", args, kwargs,
        [&](ZanArgs& a) { num_fields = a.get_req_int("num_fields", "Number of query fields"); },
        [&](ZanArgs&) -> DastResult* {
            if (num_fields < 0 || num_fields > MAX_RESULT_FIELDS) {
                PyErr_Format(zan_cache.value_error, "Number of fields out of range: %d (0 to %d)", num_fields,
                             MAX_RESULT_FIELDS);
                return nullptr;
            }
            // Minimum quality 0, maximum distance 255, no limit on suggestions.
            return new DastResult(num_fields, 0, 255, INT32_MAX);
        });
}

using Values = const int*;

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

template <class Op>
PyObject* call(const char* name, const char* doc, PyObject* self, PyObject* args, PyObject* kwargs, Op&& op) {
    return zan_method<DastResult>(name, doc, self, args, kwargs, op);
}

template <size_t N, class Op>
PyObject* call(const char* name, const char* doc, const ZanIntParam (&params)[N], PyObject* self,
               PyObject* args, PyObject* kwargs, Op&& op) {
    return zan_int_method<DastResult>(name, doc, self, args, kwargs, params, op);
}

constexpr ZanIntParam FIELD[] = {{"field", "Field index"}};
constexpr ZanIntParam RANK[] = {{"rank", "Zero-based rank position"}};

// Protocols --------------------------------------------------------------------

PyObject* result_delete(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_dast_delete("DastResult.delete", "Destructor of C++ object of type DastResult", self, args,
                           kwargs);
}

PyObject* result_enter(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_dast_enter("DastResult.__enter__", self, args, kwargs);
}

PyObject* result_exit(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_dast_exit("DastResult.__exit__", self, args, kwargs);
}

PyObject* result_len(PyObject* self, PyObject* args, PyObject* kwargs) {
    return call("DastResult.__len__", "Returns the number of suggestions.", self, args, kwargs,
                [](ZanArgs&, DastResult* r) { return zan_plain_int(r->get_num_suggs()); });
}

PyObject* result_item(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr ZanIntParam index[] = {{"index", "Rank of the suggestion (negative: from the end)"}};
    return zan_sequence_item(
        "DastResult", call("DastResult.__getitem__", "Returns the suggestion at the specified rank.", index,
                           self, args, kwargs, [self](ZanArgs& a, DastResult* r, Values v) -> PyObject* {
                               int i = zan_sequence_index("DastResult", v[0], r->get_num_suggs());
                               return i < 0 ? nullptr : zan_borrowed<DastSuggestion>(a, r->get_sugg(i), self);
                           }));
}

// Reading ----------------------------------------------------------------------

PyObject* result_get_size_context(PyObject* self, PyObject* args, PyObject* kwargs) {
    return call("DastResult.get_size_context", "Returns the size of the context for suggestions.", self, args,
                kwargs, [](ZanArgs&, DastResult* r) { return zan_plain_int(r->get_size_context()); });
}

PyObject* result_set_size_context(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr ZanIntParam size[] = {{"size", "Context size"}};
    return call("DastResult.set_size_context", "Sets the size of the context for suggestions.", size, self,
                args, kwargs, [](ZanArgs&, DastResult* r, Values v) {
                    r->set_size_context(v[0]);
                    return zan_plain_int(0);
                });
}

PyObject* result_get_num_fields(PyObject* self, PyObject* args, PyObject* kwargs) {
    return call("DastResult.get_num_fields", "Returns the number of fields in the query.", self, args, kwargs,
                [](ZanArgs&, DastResult* r) { return zan_plain_int(r->get_num_fields()); });
}

PyObject* result_get_num_alts(PyObject* self, PyObject* args, PyObject* kwargs) {
    return call("DastResult.get_num_alts",
                "Returns the total number of alternatives (candidates) across all fields.", self, args,
                kwargs, [](ZanArgs& a, DastResult* r) { return a.int_result(r->get_num_alts()); });
}

PyObject* result_get_num_alts_field(PyObject* self, PyObject* args, PyObject* kwargs) {
    return call("DastResult.get_num_alts_field", "Returns the number of alternatives for a specific field.",
                FIELD, self, args, kwargs, [](ZanArgs& a, DastResult* r, Values v) {
                    return a.int_result(r->get_num_alts_field(v[0]));
                });
}

PyObject* result_get_num_suggs(PyObject* self, PyObject* args, PyObject* kwargs) {
    return call("DastResult.get_num_suggs", "Returns the number of suggestions (complete records).", self,
                args, kwargs, [](ZanArgs& a, DastResult* r) { return a.int_result(r->get_num_suggs()); });
}

PyObject* result_get_max_suggs(PyObject* self, PyObject* args, PyObject* kwargs) {
    return call("DastResult.get_max_suggs", "Returns the maximum number of suggestions allowed.", self, args,
                kwargs, [](ZanArgs& a, DastResult* r) { return a.int_result(r->get_max_suggs()); });
}

PyObject* result_get_curr_field(PyObject* self, PyObject* args, PyObject* kwargs) {
    return call("DastResult.get_curr_field", "Returns the index of the current focus field.", self, args,
                kwargs, [](ZanArgs&, DastResult* r) { return zan_plain_int(r->get_curr_field()); });
}

PyObject* result_can_undo(PyObject* self, PyObject* args, PyObject* kwargs) {
    return call("DastResult.can_undo", "Returns whether undo is available.", self, args, kwargs,
                [](ZanArgs& a, DastResult* r) { return a.int_result(r->can_undo()); });
}

PyObject* result_can_redo(PyObject* self, PyObject* args, PyObject* kwargs) {
    return call("DastResult.can_redo", "Returns whether redo is available.", self, args, kwargs,
                [](ZanArgs& a, DastResult* r) { return a.int_result(r->can_redo()); });
}

PyObject* result_get_category(PyObject* self, PyObject* args, PyObject* kwargs) {
    return call("DastResult.get_category",
                "Returns the result category (e.g., match quality classification).", self, args, kwargs,
                [](ZanArgs& a, DastResult* r) { return a.int_result(r->get_category()); });
}

PyObject* result_get_rule(PyObject* self, PyObject* args, PyObject* kwargs) {
    return call("DastResult.get_rule", "Returns the name of the rule that was applied.", self, args, kwargs,
                [](ZanArgs& a, DastResult* r) {
                    a.check = false;  // no rule: None; an empty name stays ""
                    return a.str_result(r->has_rule() ? r->get_rule() : nullptr);
                });
}

PyObject* result_get_reason(PyObject* self, PyObject* args, PyObject* kwargs) {
    return call("DastResult.get_reason", "Returns the reason or explanation for the result.", self, args,
                kwargs, [](ZanArgs& a, DastResult* r) { return a.str_result(r->get_reason()); });
}

PyObject* result_get_field_status(PyObject* self, PyObject* args, PyObject* kwargs) {
    return call("DastResult.get_field_status", "Returns the status object for a specific field.", FIELD, self,
                args, kwargs, [self](ZanArgs& a, DastResult* r, Values v) {
                    return zan_borrowed<DastStatus>(a, r->get_field_status(v[0]), self);
                });
}

PyObject* result_get_alt(PyObject* self, PyObject* args, PyObject* kwargs) {
    return call("DastResult.get_alt",
                "Returns the alternative candidate at the specified rank for the focus field.", RANK, self,
                args, kwargs, [self](ZanArgs& a, DastResult* r, Values v) {
                    return zan_optional_borrowed<DastCandidate>(a, r->get_alt(v[0]), self);
                });
}

PyObject* result_get_alt_field(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr ZanIntParam params[] = {{"field", "Field index"}, {"rank", "Zero-based rank position"}};
    return call("DastResult.get_alt_field",
                "Returns the alternative candidate at the specified rank for a specific field.", params, self,
                args, kwargs, [self](ZanArgs& a, DastResult* r, Values v) {
                    return zan_borrowed<DastCandidate>(a, r->get_alt_field(v[0], v[1]), self);
                });
}

PyObject* result_get_sugg(PyObject* self, PyObject* args, PyObject* kwargs) {
    return call("DastResult.get_sugg", "Returns the suggestion at the specified rank.", RANK, self, args,
                kwargs, [self](ZanArgs& a, DastResult* r, Values v) {
                    return zan_optional_borrowed<DastSuggestion>(a, r->get_sugg(v[0]), self);
                });
}

// Combining ----------------------------------------------------------------------

// concat and merge take the other result over. The other object is refused
// when it is this one or holds this kernel result (the kernel would destroy
// the result it works on), and an empty one by the argument check; when the
// kernel refuses (different numbers of fields) the other object gets its
// result back, so a failed call changes nothing.
PyObject* combine(const char* name, const char* doc, const char* help, bool merge, PyObject* self,
                  PyObject* args, PyObject* kwargs) {
    DastResult* r = nullptr;
    ZanTakenObject<DastResult> other;
    return zan_call(
        name, doc, args, kwargs,
        [&](ZanArgs& a) {
            r = zan_self<DastResult>(a, self);
            other = zan_get_taken<DastResult>(a, "other", help);
        },
        [&](ZanArgs& a) -> PyObject* {
            if (other.object == self || other.kernel == r) {
                PyErr_Format(zan_cache.value_error, "Cannot %s a DastResult with itself",
                             merge ? "merge" : "concat");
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
            return edited(a, self, code);
        });
}

PyObject* result_concat(PyObject* self, PyObject* args, PyObject* kwargs) {
    return combine("DastResult.concat",
                   "Appends the candidates and suggestions of another result to this result.\n"
                   "The other result is deleted.",
                   "Result to concatenate and delete (will be detached from Python object)", false, self,
                   args, kwargs);
}

PyObject* result_merge(PyObject* self, PyObject* args, PyObject* kwargs) {
    return combine("DastResult.merge",
                   "Merges another result into this one, combining candidates and suggestions.",
                   "Result to merge (will be detached from Python object)", true, self, args, kwargs);
}

// Reordering, cutting, removing ----------------------------------------------------

PyObject* result_resort(PyObject* self, PyObject* args, PyObject* kwargs) {
    return call("DastResult.resort", "Re-sorts the suggestions by quality.", self, args, kwargs,
                [self](ZanArgs& a, DastResult* r) { return edited(a, self, r->resort()); });
}

PyObject* result_cut(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr ZanIntParam rank[] = {{"rank", "Rank threshold (keep 0 to rank-1)"}};
    return call("DastResult.cut", "Removes all suggestions after the specified rank.", rank, self, args,
                kwargs,
                [self](ZanArgs& a, DastResult* r, Values v) { return edited(a, self, r->cut(v[0])); });
}

PyObject* result_cut_cands(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr ZanIntParam params[] = {{"field", "Field index"},
                                             {"rank", "Rank threshold (keep 0 to rank-1)"}};
    return call("DastResult.cut_cands", "Removes all candidates after the specified rank for a field.",
                params, self, args, kwargs, [self](ZanArgs& a, DastResult* r, Values v) {
                    return edited(a, self, r->cut_cands(v[0], v[1]));
                });
}

PyObject* result_remove_cand(PyObject* self, PyObject* args, PyObject* kwargs) {
    return call("DastResult.remove_cand", "Removes the candidate at the specified rank from the focus field.",
                RANK, self, args, kwargs, [self](ZanArgs&, DastResult* r, Values v) {
                    return edited_plain(self, r->remove_cand(v[0]));
                });
}

PyObject* result_sum_alt_hits(PyObject* self, PyObject* args, PyObject* kwargs) {
    return call("DastResult.sum_alt_hits", "Sums up the hit counts of all alternatives for a field.", FIELD,
                self, args, kwargs,
                [](ZanArgs& a, DastResult* r, Values v) { return zan_wide_code(a, r->sum_alt_hits(v[0])); });
}

PyObject* result_remove_sugg(PyObject* self, PyObject* args, PyObject* kwargs) {
    return call(
        "DastResult.remove_sugg", "Removes the suggestion at the specified rank.", RANK, self, args, kwargs,
        [self](ZanArgs&, DastResult* r, Values v) { return edited_plain(self, r->remove_sugg(v[0])); });
}

// Adding blank parts ------------------------------------------------------------

PyObject* result_add_focus_cands(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr ZanIntParam num[] = {{"num", "Number of candidates to add"}};
    return call("DastResult.add_focus_cands", "Adds empty candidate slots to the focus field.", num, self,
                args, kwargs, [self](ZanArgs&, DastResult* r, Values v) {
                    return edited_plain(self, r->add_focus_cands(v[0]));
                });
}

PyObject* result_add_cands(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr ZanIntParam params[] = {{"field", "Field index"},
                                             {"num", "Number of candidates to add"}};
    return call(
        "DastResult.add_cands", "Adds empty candidate slots to a specific field.", params, self, args, kwargs,
        [self](ZanArgs& a, DastResult* r, Values v) { return edited(a, self, r->add_cands(v[0], v[1])); });
}

PyObject* result_add_suggs(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastResult* r = nullptr;
    int num = 0, position = -1;
    return zan_call(
        "DastResult.add_suggs", "Adds empty suggestion slots.", args, kwargs,
        [&](ZanArgs& a) {
            r = zan_self<DastResult>(a, self);
            num = a.get_req_int("num", "Number of suggestions to add");
            position = a.get_int("position", "Insert position (-1 = append at end)", -1);
        },
        [&](ZanArgs& a) {
            // A negative count, or a fill beyond what a count of suggestions
            // can hold, is refused before anything is made.
            if (num < 0 || int64_t(std::max(position, r->get_num_suggs())) + num > INT32_MAX) {
                return a.int_result(-1);
            }
            return edited(a, self, r->add_suggs(num, position));
        });
}

// Pruning and moving --------------------------------------------------------------

PyObject* result_filter(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastResult* r = nullptr;
    int field = 0;
    const char* text = nullptr;
    return zan_call(
        "DastResult.filter", "Filters candidates by keeping only those matching the string.", args, kwargs,
        [&](ZanArgs& a) {
            r = zan_self<DastResult>(a, self);
            field = a.get_req_int("field", "Field index");
            text = a.get_str("string", "Filter string (prefix match)");
        },
        [&](ZanArgs& a) { return edited(a, self, r->filter(field, text)); });
}

PyObject* result_shuffle_suggs(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr ZanIntParam params[] = {{"from", "Start index of range to move"},
                                             {"to", "Target position"}};
    return call("DastResult.shuffle_suggs", "Moves a range of suggestions to a new position.", params, self,
                args, kwargs, [self](ZanArgs& a, DastResult* r, Values v) {
                    return edited(a, self, r->shuffle_suggs(v[0], v[1]));
                });
}

PyObject* result_swap_suggs(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr ZanIntParam params[] = {{"first", "First suggestion rank"},
                                             {"second", "Second suggestion rank"}};
    return call(
        "DastResult.swap_suggs", "Swaps two suggestions by their rank positions.", params, self, args, kwargs,
        [self](ZanArgs& a, DastResult* r, Values v) { return edited(a, self, r->swap_suggs(v[0], v[1])); });
}

PyObject* result_move_sugg(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr ZanIntParam params[] = {{"oldpos", "Current position"}, {"newpos", "Target position"}};
    return call("DastResult.move_sugg", "Moves a suggestion from one position to another.", params, self,
                args, kwargs, [self](ZanArgs& a, DastResult* r, Values v) {
                    return edited(a, self, r->move_sugg(v[0], v[1]));
                });
}

// Editing candidates --------------------------------------------------------------

// set_rep and set_quality take a candidate of this result; the kernel refuses
// any other (-1), whose new text would live in this result's storage.
PyObject* result_set_rep(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastResult* r = nullptr;
    DastCandidate* cand = nullptr;
    const char* text = nullptr;
    return zan_call(
        "DastResult.set_rep", "Sets the string representation of a candidate.", args, kwargs,
        [&](ZanArgs& a) {
            r = zan_self<DastResult>(a, self);
            cand = zan_get_object<DastCandidate>(a, "cand", "Candidate to modify");
            text = a.get_str("new_rep", "New string representation");
        },
        [&](ZanArgs& a) { return a.int_result(r->set_rep(cand, text)); });
}

PyObject* result_set_quality(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastResult* r = nullptr;
    DastCandidate* cand = nullptr;
    int quality = 0;
    return zan_call(
        "DastResult.set_quality", "Sets the quality value of a candidate.", args, kwargs,
        [&](ZanArgs& a) {
            r = zan_self<DastResult>(a, self);
            cand = zan_get_object<DastCandidate>(a, "cand", "Candidate to modify");
            quality = a.get_req_int("new_qual", "New quality value (0-255)");
        },
        [&](ZanArgs& a) {
            // A quality outside 0..255 is refused, not cut to its low 8 bits.
            return a.int_result(quality < 0 || quality > 255 ? -1 : r->set_quality(cand, quality));
        });
}

// Removing doubles ----------------------------------------------------------------

PyObject* result_dedup_cands(PyObject* self, PyObject* args, PyObject* kwargs) {
    return call(
        "DastResult.dedup_cands", "Removes duplicate candidates from a field.", FIELD, self, args, kwargs,
        [self](ZanArgs& a, DastResult* r, Values v) { return edited(a, self, r->dedup_cands(v[0])); });
}

PyObject* result_dedup_suggs(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr ZanIntParam field[] = {{"field", "Field index to check for duplicates"}};
    return call("DastResult.dedup_suggs", "Removes duplicate suggestions based on a field.", field, self,
                args, kwargs, [self](ZanArgs& a, DastResult* r, Values v) {
                    return edited(a, self, r->dedup_suggs(v[0]));
                });
}

PyObject* result_group_suggs(PyObject* self, PyObject* args, PyObject* kwargs) {
    return call("DastResult.group_suggs", "Groups suggestions by the values in a specific field.", FIELD,
                self, args, kwargs, [self](ZanArgs& a, DastResult* r, Values v) {
                    return edited(a, self, r->group_suggs(v[0]));
                });
}

// Labels ------------------------------------------------------------------------

PyObject* result_set_category(PyObject* self, PyObject* args, PyObject* kwargs) {
    static constexpr ZanIntParam category[] = {{"category", "Category value"}};
    return call("DastResult.set_category", "Sets the result category.", category, self, args, kwargs,
                [](ZanArgs& a, DastResult* r, Values v) {
                    r->set_category(v[0]);
                    return a.int_result(0);
                });
}

// set_reason and set_rule: the text is copied into the result's storage.
template <class Set>
PyObject* set_text(const char* name, const char* doc, const char* param, const char* help, PyObject* self,
                   PyObject* args, PyObject* kwargs, Set&& set) {
    DastResult* r = nullptr;
    const char* text = nullptr;
    return zan_call(
        name, doc, args, kwargs,
        [&](ZanArgs& a) {
            r = zan_self<DastResult>(a, self);
            text = a.get_str(param, help);
        },
        [&](ZanArgs&) {
            set(r, text);
            return zan_plain_int(0);
        });
}

PyObject* result_set_reason(PyObject* self, PyObject* args, PyObject* kwargs) {
    return set_text("DastResult.set_reason", "Sets the reason or explanation for the result.", "reason",
                    "Reason text", self, args, kwargs,
                    [](DastResult* r, const char* text) { r->set_reason(text); });
}

PyObject* result_set_rule(PyObject* self, PyObject* args, PyObject* kwargs) {
    return set_text("DastResult.set_rule", "Sets the name of the rule that produced this result.", "rule",
                    "Rule name", self, args, kwargs,
                    [](DastResult* r, const char* text) { r->set_rule(text); });
}

// Registered in this order; the type's table lists them last first.
ZanMethodNode nodes[] = {
    {nullptr, "delete", result_delete, 3, nullptr, "None"},
    {nullptr, "get_size_context", result_get_size_context, 3, nullptr, "int"},
    {nullptr, "set_size_context", result_set_size_context, 3, nullptr, "int"},
    {nullptr, "get_num_fields", result_get_num_fields, 3, nullptr, "int"},
    {nullptr, "get_num_alts", result_get_num_alts, 3, nullptr, "int"},
    {nullptr, "get_num_alts_field", result_get_num_alts_field, 3, nullptr, "int"},
    {nullptr, "get_num_suggs", result_get_num_suggs, 3, nullptr, "int"},
    {nullptr, "get_max_suggs", result_get_max_suggs, 3, nullptr, "int"},
    {nullptr, "get_curr_field", result_get_curr_field, 3, nullptr, "int"},
    {nullptr, "can_undo", result_can_undo, 3, nullptr, "int"},
    {nullptr, "can_redo", result_can_redo, 3, nullptr, "int"},
    {nullptr, "get_category", result_get_category, 3, nullptr, "int"},
    {nullptr, "get_rule", result_get_rule, 3, nullptr, "str | None"},
    {nullptr, "get_reason", result_get_reason, 3, nullptr, "str"},
    {nullptr, "get_field_status", result_get_field_status, 3, nullptr, "DastStatus"},
    {nullptr, "get_alt", result_get_alt, 3, nullptr, "DastCandidate | None"},
    {nullptr, "get_alt_field", result_get_alt_field, 3, nullptr, "DastCandidate"},
    {nullptr, "get_sugg", result_get_sugg, 3, nullptr, "DastSuggestion | None"},
    {nullptr, "concat", result_concat, 3, nullptr, "int"},
    {nullptr, "merge", result_merge, 3, nullptr, "int"},
    {nullptr, "resort", result_resort, 3, nullptr, "int"},
    {nullptr, "cut", result_cut, 3, nullptr, "int"},
    {nullptr, "cut_cands", result_cut_cands, 3, nullptr, "int"},
    {nullptr, "remove_cand", result_remove_cand, 3, nullptr, "int"},
    {nullptr, "sum_alt_hits", result_sum_alt_hits, 3, nullptr, "int"},
    {nullptr, "remove_sugg", result_remove_sugg, 3, nullptr, "int"},
    {nullptr, "add_focus_cands", result_add_focus_cands, 3, nullptr, "int"},
    {nullptr, "add_cands", result_add_cands, 3, nullptr, "int"},
    {nullptr, "add_suggs", result_add_suggs, 3, nullptr, "int"},
    {nullptr, "filter", result_filter, 3, nullptr, "int"},
    {nullptr, "shuffle_suggs", result_shuffle_suggs, 3, nullptr, "int"},
    {nullptr, "swap_suggs", result_swap_suggs, 3, nullptr, "int"},
    {nullptr, "move_sugg", result_move_sugg, 3, nullptr, "int"},
    {nullptr, "set_rep", result_set_rep, 3, nullptr, "int"},
    {nullptr, "set_quality", result_set_quality, 3, nullptr, "int"},
    {nullptr, "dedup_cands", result_dedup_cands, 3, nullptr, "int"},
    {nullptr, "dedup_suggs", result_dedup_suggs, 3, nullptr, "int"},
    {nullptr, "group_suggs", result_group_suggs, 3, nullptr, "int"},
    {nullptr, "set_category", result_set_category, 3, nullptr, "int"},
    {nullptr, "set_reason", result_set_reason, 3, nullptr, "int"},
    {nullptr, "set_rule", result_set_rule, 3, nullptr, "int"},
    {nullptr, "__enter__", result_enter, 3, nullptr, "SELF"},
    {nullptr, "__exit__", result_exit, 3, nullptr, "None"},
    {nullptr, "__len__", result_len, 3, nullptr, "int"},
    {nullptr, "__getitem__", result_item, 3, nullptr, "DastSuggestion"},
};
const int registered = zan_register_type("DastResult", nodes, result_init);

}  // namespace
