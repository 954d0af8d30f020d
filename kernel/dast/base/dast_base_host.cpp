// What the host bindings share when a script changes a base.
#include "dast/base/dast_base_host.h"

#include "ace/core/reporter.h"
#include "dast/method/dast_method.h"

// Checks a base's reference count and type words before a script changes it, and settles who owns
// a new method afterwards.
int dast_base_refuse_shared(DastBase* b, AceReporter* rep, const char* what) {
    // The host's own reference is left out: a count of 2 means one other holder.
    const int holders = b->refCount.load() - 1;
    if (holders <= 0) {
        return 0;
    }
    AceReporter::warning(rep ? rep : AceReporter::follow_default(),
                         "Cannot %s: the base is held by %d session(s) or template(s)\n", what, holders);
    return -1;
}

bool dast_base_same_layout(const DastBase* old, const DastBase* loaded) {
    const int n = old->get_num_fields();
    if (n == 0) {
        return true;
    }
    if (loaded->get_num_fields() != n) {
        return false;
    }
    for (int i = 0; i < n; i++) {
        const int word = old->get_field_type(i);
        // Bits above the low 16 may differ: 0x10003 matches 0x20003.
        if (word != 0 && (word & 0xFFFF) != (loaded->get_field_type(i) & 0xFFFF)) {
            return false;
        }
    }
    return true;
}

int dast_base_hand_method(DastBase* b, const char* fieldname, DastBaseMethod* method) {
    const int rc = b->configure_field(fieldname, method);
    // A non-negative rc is the field's number, so failure is ruled out before get_method uses it.
    if (method && (rc < 0 || b->get_method(rc) != method)) {
        delete method;
    }
    return rc;
}
