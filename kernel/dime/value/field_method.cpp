// The shared steps of the field methods.
#include "dime/value/field_method.h"

#include "ace/core/reporter.h"

int dime_switch_instant(bool value, bool hasExtension, bool* flag, const char* message, DimeNotice kind) {
    if (value && !hasExtension) {
        if (kind == DimeNotice::WARNING)
            AceReporter::warning(AceReporter::use_default(), "%s", message);
        else
            AceReporter::printf(AceReporter::use_default(), "%s", message);
        return -1;
    }
    *flag = value;
    return 0;
}
