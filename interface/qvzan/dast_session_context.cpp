// dast.DastSession's work on its record context: fields selected into it and
// released, queries and context cleared, the context deduplicated and
// widened, several fields selected at once or set without evaluation, a
// field's values counted within it, its sort keys, and the session timer.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "dare/result/dast_result.h"
#include "dare/session/dare_multi_query.h"
#include "qvzan/dast_session.h"
#include "qvzan/zan_rows.h"

namespace dast_session_context_py {
namespace {

DastSession* ses(ZanIn& in) {
    return in.me<DastSession>();
}

// A NaN or infinite share is refused; any other is taken within 0..100.
PyObject* limit_time(ZanArgs& a, ZanIn& in) {
    double percent = in[0].d;
    if (!std::isfinite(percent)) {
        PyErr_SetString(zan_cache.value_error, "percent must be a finite number");
        return nullptr;
    }
    ses(in)->limit_time(int(std::clamp(percent, 0.0, 100.0)));
    return a.int_result(0);
}

PyObject* count(ZanArgs& a, ZanIn& in) {
    DastSession::CountArgs c;
    c.query = in[1].s;
    c.mode = int(in[2].i);
    c.freqSort = in[3].i;
    c.reverse = in[4].i;
    c.group = in[5].i;
    c.disableBlank = in[6].i;
    c.collapse = in[7].i;
    c.relation = in[8].s;
    c.relField = in[9].s;
    c.dedupAliases = int(in[10].i);
    c.groupEquidistant = int(in[11].i);
    c.minValue = int(in[12].i);
    c.maxAlt = int(in[13].i);
    c.maxDist = int(in[14].i);
    c.enforceGroups = int(in[15].i);
    c.removeEmpty = int(in[16].i);
    return zan_session_result(a, ses(in)->count(in[0].s, c));
}

PyObject* add_context_sort_key(ZanArgs& a, ZanIn& in) {
    const char* name = in[1].s ? in[1].s : "";
    const int mode = std::strcmp(name, "MIN") == 0 ? 4 : std::strcmp(name, "MAX") == 0 ? 8 : 2;
    return a.int_result(ses(in)->add_context_sort_key(in[0].s, mode));
}

#include "dast_session_context_rows.inc"

}  // namespace
}  // namespace dast_session_context_py
