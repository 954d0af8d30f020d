// libFuzzer entry: runs the target named by QV_FUZZ_TARGET.
#include <cstdio>
#include <cstdlib>

#include "fuzz_target.h"

namespace {
// Picks one registered target by the QV_FUZZ_TARGET environment variable at start-up and then
// hands it every input. Initialization exits with status 2 when no name matches, so the per-input
// entry calls the pointer without a null test.
QvFuzzRun selected = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* name = std::getenv("QV_FUZZ_TARGET");
    for (QvFuzzTarget* t = qv_fuzz_targets(); name && t; t = t->next)
        if (std::strcmp(t->name, name) == 0) selected = t->run;
    if (!selected) {
        std::fprintf(stderr, "QV_FUZZ_TARGET names no fuzz target; the targets are:");
        for (QvFuzzTarget* t = qv_fuzz_targets(); t; t = t->next) std::fprintf(stderr, " %s", t->name);
        std::fprintf(stderr, "\n");
        std::exit(2);
    }
    qv_fuzz_quiet();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return selected(data, size);
}
