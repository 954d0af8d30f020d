// The registry of fuzz targets.
#include <cstring>

#include "fuzz_target.h"

QvFuzzTarget* qv_fuzz_targets_head = nullptr;

QvFuzzTarget* qv_fuzz_targets() {
    return qv_fuzz_targets_head;
}

QvFuzzTarget* qv_fuzz_target(const char* name) {
    QvFuzzTarget** link = &qv_fuzz_targets_head;
    for (; *link; link = &(*link)->next)
        if (std::strcmp((*link)->name, name) == 0) return *link;
    *link = new QvFuzzTarget{name};
    return *link;
}

void qv_fuzz_quiet() {
    static QvQuietReporter quiet;
    static bool done = false;
    if (!done) AceReporter::set_as_default(&quiet);
    done = true;
}
