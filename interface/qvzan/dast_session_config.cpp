// dast.DastSession configured and updated: cloned, configured by text or
// field by field with a default combination, given per-field flags,
// displays and transformations, a sort order, logic, abstraction, run time,
// auto flag, result type, script function, rules and deletion set, and
// updated one field at a time. Refused settings change nothing.
#include <cstring>
#include <memory>

#include "ace/core/reporter.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_multi_query.h"
#include "qvzan/dast_session.h"
#include "qvzan/zan_rows.h"
#include "tera/transform/transform.h"

namespace dast_session_config_py {
namespace {

AceReporter* reporter() {
    return AceReporter::use_default();
}

DastSession* ses(ZanIn& in) {
    return in.me<DastSession>();
}

PyObject* clone(ZanArgs& a, ZanIn& in) {
    DastSession* s = ses(in);
    DastSession* copy = zan_session_unlocked(s, [&] { return s->clone(true, reporter()); });
    return zan_owned(a, copy);
}

// The flex form of the control field over each "|"-separated alternative of
// the input field's query, merged; the number of alternatives.
PyObject* evaluate_flexform_alternatives(ZanArgs& a, ZanIn& in) {
    DastSession* s = ses(in);
    return a.int_result(zan_session_unlocked(
        s, [&] { return s->evaluate_flexform_alternatives(in[0].s, in[1].s, in[2].s, reporter()); }));
}

PyObject* set_alias_display(ZanArgs& a, ZanIn& in) {
    const char* mode = get_alias_display_name(int(in[1].i));
    return a.int_result(mode ? ses(in)->set_field_display(in[0].s, mode) : -1);
}

// A transformation from its specification: "" removes the field's one; a
// specification that no transformation takes gives -1 and keeps it.
PyObject* set_transform(ZanArgs& a, ZanIn& in, bool result) {
    DastSession* s = ses(in);
    const char *field = in[0].s, *spec = in[1].s;
    std::unique_ptr<TeraTransform> t;
    if (*spec) {
        t.reset(TeraTransform::factory(spec));
        if (!t) {
            AceReporter::warning(reporter(), "Unknown transformation: %s\n", spec);
            return a.int_result(-1);
        }
    }
    if (!s->get_field(field)) {
        return a.int_result(-1);
    }
    return a.int_result(result ? s->set_result_transform(field, t.release())
                               : s->set_query_transform(field, t.release()));
}

// At most this many entries make a sort order.
constexpr int MAX_SORT_ENTRIES = DareSessionConfig::MAX_SORT_ENTRIES;

PyObject* set_sort_order(ZanArgs& a, ZanIn& in) {
    const char* order = in[0].s;
    int entries = 0;
    for (const char* p = order; *p;) {
        const char* bar = std::strchr(p, '|');
        const size_t n = bar ? size_t(bar - p) : std::strlen(p);
        entries += n > 0;
        p += n + (bar ? 1 : 0);
    }
    if (entries == 0 || entries > MAX_SORT_ENTRIES) {
        return a.int_result(-1);
    }
    ses(in)->drop_cached_result();
    return a.int_result(ses(in)->set_sort_order(order));
}

PyObject* config_session(ZanArgs& a, ZanIn& in) {
    DastSession* s = ses(in);
    const int rc = zan_session_unlocked(s, [&] { return s->config_session(in[0].s, reporter()); });
    return a.int_result(rc < 0 ? rc : 0);
}

PyObject* create_default_combination(ZanArgs& a, ZanIn& in) {
    DastSession* s = ses(in);
    DareCombinationList& list = s->config().combinations();
    const int made = s->create_default_combination(reporter());
    DastCombination* c = made < 0 ? nullptr : s->config().get_combination_by_id(list.count() - 1);
    return zan_borrowed(a, c, in.self_object);
}

#include "dast_session_config_rows.inc"

}  // namespace
}  // namespace dast_session_config_py
