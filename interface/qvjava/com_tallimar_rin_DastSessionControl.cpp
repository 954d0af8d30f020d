// The natives of DastSession that drive a session between searches: field
// queries, the selection context and its sort keys, undo and redo, the cached
// result, the session timer and the assessment rules, and the session's
// combinations and free-form fields.
//
// Results handed to Java are owned by their new DastResult objects.
// Combinations and flex-form configurations are lent: their objects keep the
// session's wrapper alive and never delete what they show. view copies the
// cached result, which most session calls drop, and reports on the way: it
// runs alone (row marked alone), so its messages cannot reach the session.
#include <cmath>
#include <cstdint>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "com_tallimar_rin_DastSession.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_combination.h"
#include "dare/session/dare_flex_config.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_natives.h"
#include "rin_session.h"

namespace {

// The names of a String[] argument and their count: NPE for a null array
// and for a null element ("fields[2]"), the API error for an empty one, so
// that nothing is changed by a call that cannot name every field.
struct Names {
    const char* const* names;
    int n;
};
Names names_arg(RinCallFrame& frame, jobjectArray array, const char* name) {
    frame.require(array, name);
    int n = 0;
    char** names = rin_string_array_to_utf8(frame.env, array, &n, &frame.scratch);
    if (!names || n <= 0) {
        throw RIN_API_ERROR();
    }
    rin_require_elements(frame, names, n, name);
    return {names, n};
}

int multi_select(RinCallFrame& frame, DastSession* s, jobjectArray strings, jobjectArray modes) {
    const int n = s->num_fields();
    DareMultiQuery q(n);
    if (rin_fill_multi_query(frame, &q, n, strings, modes) < 0) {
        throw RIN_API_ERROR();
    }
    return s->multi_select(&q);
}

// A name that is no session field is refused.
int inhibit_select(DastSession* s, const char* name, bool value) {
    if (!s->config().get_session_field(name)) {
        return -1;
    }
    return s->config().inhibit_select(name, value ? 1 : 0);
}

int clamp_count(int64_t n) {
    return n > INT32_MAX ? INT32_MAX : static_cast<int>(n);
}

int clamp_time(int64_t ms) {
    return ms < 0 ? 0 : ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

// The session takes the result over from its Java object, which holds none
// afterwards. Only a result its object owns outright is taken (not one lent
// by another object); views made of it go stale, since the session may
// delete it at any later command. A result that a call further out on the
// thread uses (this is its callback) is refused as busy: that call goes on
// with it once the callback returns.
int cache(DastSession* s, RinWrap* rw, DastResult* r) {
    if (rin_outer_frame_uses(rw)) {
        throw RinBusyObject{};
    }
    if (!rw->owned || rw->parent) {
        throw AceException("DastSession.cache: the result is not owned by its object");
    }
    rw->bump_generation();
    rw->disown();
    s->cache_result(r);
    return 0;
}

// A percent that is no finite number is refused; a negative one counts as
// 0, and one above 100 as 100 (the usable time never passes the remaining).
int limit_time(DastSession* s, double percent) {
    if (!std::isfinite(percent)) {
        throw AceException("DastSession.limitTime: the percent is no finite number");
    }
    s->limit_time(static_cast<int>(percent < 0 ? 0 : percent > 100 ? 100 : percent));
    return 0;
}

const char* combination_name(DastSession* s, int index) {
    const DastCombination* c = s->config().get_combination_by_id(index);
    if (!c) {
        throw RIN_API_ERROR();
    }
    return c->get_name();
}

// The combination the session made (the last of its list), or null.
DastCombination* default_combination(DastSession* s, AceReporter* rep) {
    if (s->create_default_combination(rep) < 0) {
        return nullptr;
    }
    const DareCombinationList& list = s->config().combinations();
    return list.get_combination_by_id(list.count() - 1);
}

// The configuration lies inside its session field, which a new FIELDS
// section of the session's configuration replaces: it is handed out as a view
// of the session, refused as stale once the session's fields were rebuilt.
DareFlexConfig* flex_of(DastSession* s, int index) {
    return const_cast<DareFlexConfig*>(s->get_flex_config(index));
}

int num_outputs(const DareFlexConfig* flex) {
    return flex ? flex->get_num_outputs() : 0;
}

const char* output_name(const DareFlexConfig* flex, int output) {
    return flex ? flex->get_output_name(output) : nullptr;
}

// 0 for a field that is no control field and for an entry outside the table.
int output_weight(const DareFlexConfig* flex, int output) {
    return flex && flex->get_output(output) ? flex->get_output_weight(output) : 0;
}

jintArray flexform_fields(JNIEnv* env, DastSession* s, const char* name) {
    std::vector<int> ids;
    if (s->config().get_flexform_fields(name, &ids) <= 0 || ids.empty()) {
        return nullptr;
    }
    return rin_ints_to_int_array(env, static_cast<int>(ids.size()), ids.data());
}

// setFlexFormOutputWeight of a control field: an unknown output field
// answers -1 without an exception while a negative weight raises (the check
// goes off midway).
int set_form_weight(RinCallFrame& frame, DastSession* s, const char* control, jstring outputField,
                    int weight) {
    DareFlexConfig* flex = flex_of(s, s->get_field_index(control));
    if (!flex) {
        throw RIN_API_ERROR();
    }
    const char* output = frame.utf8(outputField, "outputField");
    if (weight < 0) {
        return frame.check_int(-1);
    }
    frame.check = 0;
    return flex->set_output_weight(output, weight, AceReporter::use_default());
}

}  // namespace

#include "rin_rows_DastSession_control.inc"
