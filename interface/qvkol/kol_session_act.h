// The frame of the session commands that act on one DastSession: obj
// first, the command's own declarations, then one kernel call.
#pragma once

#include "kol/command.h"
#include "kol/kol.h"
#include "kol_result.h"

class DastSession;

inline const char* const kol_session_type = "class DastSession * __ptr64";

// "DastSession::METHOD obj ...": `declare(h)` reads what follows obj (after
// -help), `work(h, s)` does the call on the session and sets the result.
template <class Declare, class Work>
int kol_session_command(KOL_ARGS, const char* name, AceTimer* timer, const KolOptionTable& table,
                        const HelpOption& help, Declare&& declare, Work&& work) {
    return kol_object_command<DastSession>(payload, interp, objc, objv, name, timer, kol_session_type, help,
                                           table, declare, work);
}

// Defines the handler FN of "DastSession::METHOD" with only -help. DECLARE
// reads the arguments after obj into the locals a, b, c (texts), i, j
// (integers), o and o2 (Tcl objects); BODY runs over h, s and those locals and
// returns the setter's code.
#define KOL_SESSION_ACT(fn, method, helpText, declareBody, body)                                          \
    int fn(KOL_ARGS) {                                                                                    \
        static const HelpOption help(helpText);                                                           \
        static const KolOptionTable table = {{"-help", &help}};                                           \
        [[maybe_unused]] const char *a = nullptr, *b = nullptr, *c = nullptr;                             \
        [[maybe_unused]] int i = 0, j = 0;                                                                \
        [[maybe_unused]] Tcl_Obj *o = nullptr, *o2 = nullptr;                                             \
        return kol_session_command(                                                                       \
            payload, interp, objc, objv, "DastSession::" method, KOL_TIMER("DastSession_" method), table, \
            help, [&]([[maybe_unused]] KolHandle& h) { declareBody; },                                    \
            [&](KolHandle& h, DastSession* s) { return body; });                                          \
    }
