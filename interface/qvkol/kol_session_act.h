// What the rows of the session commands share: the session's type text, the
// session of a call, the row of a plain session method and the reporter of
// "-rep". A session row lists -help before the handle (KOL_HELP_FIRST),
// which the runner checks as a DastSession handle.
#pragma once

#include "ace/core/reporter.h"

#include "kol/command.h"
#include "kol/kol.h"
#include "kol/row.h"
#include "kol_result.h"

class DastSession;

inline const char* const kol_session_type = "class DastSession * __ptr64";

// The session whose handle the call was given.
inline constexpr auto kol_me_session = kol_self<DastSession>;

// clang-format off
// A session row without words whose call is the session's method of the
// same name, with a result of `kind`: a call that changes the session, or
// with KOL_SESSION_GET one that only reads it (and never calls back).
#define KOL_SESSION_ROW(method, help, kind, flags)                                                 \
    {"DastSession::" #method, kol_session_type, help, {}, KOL_DO(kol_me_session(c)->method()), kind, \
     nullptr, KOL_HELP_FIRST | (flags)}
#define KOL_SESSION_CALL(method, help, kind) KOL_SESSION_ROW(method, help, kind, KOL_CHANGES_SELF)
#define KOL_SESSION_GET(method, help, kind) KOL_SESSION_ROW(method, help, kind, 0)
// clang-format on

// call(reporter) with the reporter of the call's "-rep", or with one that
// drops the messages when none was given.
template <class Call>
int kol_quiet_unless_given(KolCall& c, Call&& call) {
    NullReporter quiet;
    AceReporter* r = c.rep("-rep");
    return call(r ? r : &quiet);
}
