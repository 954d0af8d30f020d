// The shared default bodies of the field method interface.
#include "dast/method/dast_method.h"

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/io/input.h"
#include "tera/list/reader.h"

// Supplies the bodies that field methods share. reconfigure narrows by dynamic_cast, so a null
// pointer and a detector that is no method both give -1; the narrowed pointer then picks the
// virtual method form, not this one again.
int DastBaseMethod::reconfigure(const DastDetectorInterface* other) {
    const DastBaseMethod* method = dynamic_cast<const DastBaseMethod*>(other);
    return method ? reconfigure(method) : -1;
}

int DastBaseMethod::make_from_file(const char* filename, int field_type, AceReporter* rep) {
    if (!filename) return ace_check_failed(__FILE__, __LINE__, "filename", 0, -1);
    try {
        AceFileInput input(filename, 100000, 1);
        // Reader and input are locals, so make must not keep them after it returns.
        TeraStandardReader reader(&input, 16);
        return make(&reader, field_type, rep, filename);
    } catch (const AceException& e) {
        // An AceException thrown inside make also lands here.
        e.print(rep ? rep : AceReporter::follow_default());
        return ace_check_failed(__FILE__, __LINE__, "AceFileInput input(filename, 100000, 1)", 0, -1);
    }
}

TeraScanGraph* DastBaseMethod::detect_single_words(const char* query, int mode, AceReporter* rep) {
    AceReporter::warning(rep ? rep : AceReporter::follow_default(),
                         "Warning! Related build field does not support detection of single words");
    return nullptr;
}
