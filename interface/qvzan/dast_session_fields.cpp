// dast.DastSession fields and combinations read and tuned: a field's name,
// query, mode, indexes, method, properties, rescale, shape, penalty, weight,
// display and free-search settings, entry counts that disregard the context,
// the lists of fields, combinations and weights; the setters of a field's
// rescale, shape, weight, penalty, default value and exact matching; and the
// shaping calls (globals, per-field rescales, deselection, cross counts).
// Per-field lists must hold one entry per session field: they are refused
// before the kernel call otherwise.
#include <vector>

#include "ace/core/reporter.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_flex_config.h"
#include "dare/session/dare_multi_query.h"
#include "dast/base/dast_base.h"
#include "qvzan/dast_session.h"
#include "qvzan/zan_readers.h"
#include "qvzan/zan_rows.h"

namespace dast_session_fields_py {
namespace {

DastSession* ses(ZanIn& in) {
    return in.me<DastSession>();
}

// A control field's configuration has no Python type: the borrowed result
// raises the binding's "No ZAN_MODULE registered" error.
PyObject* get_flex_config(ZanArgs& a, ZanIn& in) {
    auto* flex = const_cast<DareFlexConfig*>(ses(in)->get_flex_config(int(in[0].i)));
    return zan_borrowed(a, flex, in.self_object);
}

PyObject* int_list(ZanArgs& a, const std::vector<int>& values) {
    PyObject* list = zan_number_list(values.data(), Py_ssize_t(values.size()));
    return list ? a.list_result(list) : nullptr;
}

PyObject* get_field_names(ZanArgs& a, ZanIn& in) {
    const DareSessionConfig& c = ses(in)->config();
    return zan_text_list(a, c.num_fields(), [&](int i) { return c.get_field_name(i); });
}

PyObject* get_combination_names(ZanArgs& a, ZanIn& in) {
    DareSessionConfig& c = ses(in)->config();
    return zan_text_list(a, c.combinations().count(), [&](int i) -> const char* {
        const DastCombination* combi = c.get_combination_by_id(i);
        return combi ? combi->get_name() : nullptr;
    });
}

PyObject* get_combination_field_weights(ZanArgs& a, ZanIn& in) {
    const DastCombination* combi = ses(in)->config().get_combination(in[0].s);
    if (!combi) {
        return zan_none();
    }
    if (combi->is_flex()) {
        return a.list_result(nullptr);
    }
    const DareFixedConfig* fixed = combi->get_fixed_config();
    std::vector<int> weights;
    for (int i = 0; i < fixed->num_fields(); i++) {
        weights.push_back(fixed->field(i)->weight);
    }
    return int_list(a, weights);
}

PyObject* get_flexform_fields(ZanArgs& a, ZanIn& in) {
    std::vector<int> ids;
    if (ses(in)->config().get_flexform_fields(in[0].s, &ids) < 0) {
        return a.list_result(nullptr);
    }
    return int_list(a, ids);
}

// Field settings -------------------------------------------------------------------
//
// A rescale, shape or penalty change makes the new table first: when it
// cannot be made, the field keeps its old table and settings. Thresholds and
// default values outside 0..255 are refused.

// The weight is checked here: a value outside 0..255 changes nothing.
int set_field_weight(DastSession* s, const char* f, int weight) {
    const int index = s->config().get_field_index(f);
    if (index < 0) {
        s->config().get_field_properties(f);  // reports the unknown field
        return -1;
    }
    if (weight < 0 || weight > 255 || s->set_field_weight(index, weight) < 0) {
        return -1;
    }
    return weight;
}

// Shaping ------------------------------------------------------------------------

// A per-field list must hold exactly one entry per session field: ValueError
// "Expected %d entries in '%s', got %d" otherwise, before the kernel call.
bool one_per_field(const DastSession* s, const ZanIntList& list, const char* name) {
    const int n = s->config().num_fields();
    if (list.size() == n) {
        return true;
    }
    PyErr_Format(PyExc_ValueError, "Expected %d entries in '%s', got %d", n, name, list.size());
    return false;
}

// At most this many names make an abstraction (a base has at most 64 fields
// that can take part in one).
constexpr int MAX_ABSTRACTION_NAMES = 255;

PyObject* set_abstraction(ZanArgs& a, ZanIn& in) {
    const ZanStrList& names = *in[0].lines;
    if (names.size() > MAX_ABSTRACTION_NAMES) {
        PyErr_Format(PyExc_ValueError, "At most %d names make an abstraction, got %d", MAX_ABSTRACTION_NAMES,
                     names.size());
        return nullptr;
    }
    return a.int_result(ses(in)->set_abstraction(names.data(), names.size()));
}

PyObject* set_field_rescales(ZanArgs& a, ZanIn& in) {
    const ZanIntList& rescales = *in[0].ints;
    if (!one_per_field(ses(in), rescales, "rescales")) {
        return nullptr;
    }
    return a.int_result(ses(in)->config().set_field_rescales(rescales.data(), rescales.size()));
}

PyObject* set_globals(ZanArgs& a, ZanIn& in) {
    const ZanIntList& weights = *in[1].ints;
    if (!one_per_field(ses(in), weights, "weights")) {
        return nullptr;
    }
    return a.int_result(ses(in)->set_globals(in[0].s, weights.data(), weights.size(), int(in[2].i),
                                             int(in[3].i), int(in[4].i)));
}

PyObject* cross_count(ZanArgs& a, ZanIn& in) {
    DastSession* s = ses(in);
    const ZanIntList &freq_sort = *in[1].ints, &reverse = *in[2].ints;
    if (!one_per_field(s, freq_sort, "freq_sort") || !one_per_field(s, reverse, "reverse")) {
        return nullptr;
    }
    return zan_session_result(a, s->cross_count(static_cast<DareMultiQuery*>(in[0].p), freq_sort.data(),
                                                reverse.data(), int(in[3].i), in[4].i != 0));
}

// One instant-update record applied to the session's current base: one text
// per base field (ValueError before the kernel call otherwise). -1 on a base
// without instant-update extension.
PyObject* instant_diff(ZanArgs& a, ZanIn& in, bool snapshotted) {
    const ZanStrList& texts = *in[0].lines;
    DastBaseRecall* recall = ses(in)->get_base();
    const int n = recall ? recall->get_num_fields() : 0;
    if (texts.size() != n) {
        PyErr_Format(PyExc_ValueError, "Expected %d entries in '%s', got %d", n, "field_strs", texts.size());
        return nullptr;
    }
    auto* base = dynamic_cast<DastBase*>(recall);
    if (!base) {
        return a.int_result(-1);
    }
    int64_t block = in[1].i;
    AceReporter* report = AceReporter::use_default();
    return a.int_result(snapshotted ? base->apply_instant_diff_snapshotted(texts.data(), block, report)
                                    : base->apply_instant_diff(texts.data(), block, report));
}

#include "dast_session_fields_rows.inc"

}  // namespace
}  // namespace dast_session_fields_py
