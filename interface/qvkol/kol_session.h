// Conversions of a session's combinations and flex forms into Tcl values,
// shared by the session-level groups.
#pragma once

#include <tcl.h>

class DastSession;
class DastResult;
class DareMultiQuery;

// One integer per session field, in index order: the weight of the named
// fixed-form combination's entry of that index (-1 past its entries), or -1 for
// every field of a flex-form combination; null when no combination has the
// name.
Tcl_Obj* kol_combination_field_weights(const DastSession* session, const char* name);
// The limits of the named combination; -1 when no combination has the name.
int kol_combination_max_dist(const DastSession* session, const char* name);
int kol_combination_min_conf(const DastSession* session, const char* name);
int kol_combination_num_suggs(const DastSession* session, const char* name);
// "FixedForm" or "FlexForm"; null when no combination has the name.
const char* kol_combination_type(const DastSession* session, const char* name);
// The names of the combinations in configuration order.
Tcl_Obj* kol_session_combination_names(const DastSession* session);
// The base field ids the session field's own flex form searches; null for
// an unknown field.
Tcl_Obj* kol_session_flexform_fields(const DastSession* session, const char* field);

// The rule engine's result over the two lists; null when a list has another
// length than the session's fields.
DastResult* kol_session_assess(Tcl_Interp* interp, DastSession* session, Tcl_Obj* queries, Tcl_Obj* modes);
// The cross count over the two lists and the optional per-field flag lists;
// null when a list has another length than the session's fields.
DastResult* kol_session_cross_count(Tcl_Interp* interp, DastSession* session, Tcl_Obj* queries,
                                    Tcl_Obj* modes, Tcl_Obj* freqSort, Tcl_Obj* reverse, int maxAlt,
                                    int noBlank);
