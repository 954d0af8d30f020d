// Two session commands over the session's own state: releasing every
// selection of the context, and widening a field's flex form by base fields.
#include "dare/session/dare_session.h"

#include "kol/command.h"
#include "kol/convert.h"
#include "kol/kol.h"
#include "kol_session_act.h"

extern KolModule kol_session;

namespace {

KOL_SESSION_ACT(
    clear_context, "clear_context",
    "Releases the complete context\n(obj) the session; returns 2 when the context was restricted, else 0", ,
    h.set_int_result(s->clear_context()))

// The kernel takes all the names or none, so a refused call changes nothing;
// an empty list or a value that is no list reaches it as a count of 0.
KOL_SESSION_ACT(set_flexform_fields, "set_flexform_fields",
                "Makes the flex form of a session field search these base fields after its own; returns "
                "their number, -1 when the field's flex-form fields were set before\n(obj) the session\n"
                "(field_name) name of a session field\n(fields) a list of base field names",
                a = h.get_string("field_name", KOL_REQUIRED, nullptr);
                o = h.get_obj("fields", KOL_REQUIRED, nullptr), [&] {
                    const char** names = nullptr;
                    const int n = kol_list_to_strings(h.interp, o, &names, &h.arena);
                    return h.set_int_result(s->set_flexform_fields(a, n, names));
                }())

}  // namespace

KOL_COMMAND(kol_session, clear_context, "DastSession::clear_context");
KOL_COMMAND(kol_session, set_flexform_fields, "DastSession::set_flexform_fields");
