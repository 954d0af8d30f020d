// Two session commands over the session's own state: releasing every
// selection of the context, and widening a field's flex form by base fields.
#include "dare/session/dare_session.h"

#include "kol/convert.h"
#include "kol/kol.h"
#include "kol/row.h"
#include "kol_session_act.h"

extern KolModule kol_session;

namespace kol_session_context_cmds {
namespace {

// clang-format off
const KolRow rows[] = {
    KOL_SESSION_CALL(clear_context,
     "Releases the complete context\n(obj) the session; returns 2 when the context was restricted, else 0",
     KOL_INT),
    // The kernel takes all the names or none, so a refused call changes
    // nothing; an empty list or a value that is no list reaches it as a
    // count of 0.
    {"DastSession::set_flexform_fields", kol_session_type,
     "Makes the flex form of a session field search these base fields after its own; returns their number, "
     "-1 when the field's flex-form fields were set before\n(obj) the session\n"
     "(field_name) name of a session field\n(fields) a list of base field names",
     {kol::str("field_name"), kol::tcl("fields")},
     [](KolCall& c) -> KolOut {
         const char** names = nullptr;
         const int n = kol_list_to_strings(c.h.interp, c.tcl("fields"), &names, &c.h.arena);
         return kol_me_session(c)->set_flexform_fields(c.str("field_name"), n, names);
     }, KOL_INT, nullptr, KOL_HELP_FIRST | KOL_CHANGES_SELF},
};
// clang-format on

}  // namespace

KOL_ROWS(kol_session, rows);

}  // namespace kol_session_context_cmds
