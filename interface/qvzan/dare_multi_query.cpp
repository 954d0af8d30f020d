// The type dast.DareMultiQuery: one query text and one call mode per session
// field, filled from Python and handed to a session. Indexes outside the
// fields are answered with None or -1, not raised.
#include "dare/session/dare_multi_query.h"
#include "qvzan/dast_kinds.h"
#include "qvzan/zan_rows.h"

namespace dare_multi_query_py {
namespace {

DareMultiQuery* query(ZanIn& in) {
    return in.me<DareMultiQuery>();
}

#include "dare_multi_query_rows.inc"

}  // namespace
}  // namespace dare_multi_query_py
