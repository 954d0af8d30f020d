// What the host bindings share when a script changes a base: the refusal of
// changes to a base that others hold, the check of a loaded base against the
// fields it replaces, and the handing of a new method to a field.
#pragma once

#include "dast/base/dast_base.h"

class AceReporter;
class DastBaseMethod;

// Changes of structure (load, builds, field configuration, access files) are
// refused while anybody but the host's object holds the base: sessions and
// templates keep pointers into its fields. -1 with the warning "Cannot
// <what>: the base is held by <n> session(s) or template(s)" to rep (the
// default reporter when null); 0 when the base is free.
int dast_base_refuse_shared(DastBase* b, AceReporter* rep, const char* what);

// Whether loaded has the layout old was given: any layout when old has no
// fields, else as many fields and the same kind of type word (its low 16
// bits) wherever old has one assigned.
bool dast_base_same_layout(const DastBase* old, const DastBase* loaded);

// Hands method (null: none) to the field and returns configure_field's code.
// A method the field does not keep (it had one of the same kind and took
// over its options, refused it, or there is no such field) is deleted:
// nobody else holds it.
int dast_base_hand_method(DastBase* b, const char* fieldname, DastBaseMethod* method);
