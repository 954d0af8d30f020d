// The call of a session-hook row, shared by the script engines' commands.
#pragma once

#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "kol/row.h"
#include "kol_result.h"

// Reads the row's words "session", "field_queries", "field_modes" and
// "base_handler", fills the session's query from the two lists and runs
// hook(session, query, handler); null (the error set) when a list is
// refused.
template <class Hook>
DastResult* kol_call_session_hook(KolCall& c, Hook&& hook) {
    auto* s = c.obj<DastSession>("session");
    DareMultiQuery q(s->num_fields());
    if (kol_fill_multi_query(c.h.interp, &q, c.tcl("field_queries"), c.tcl("field_modes")) != 0)
        return nullptr;
    return hook(s, &q, c.str("base_handler"));
}
