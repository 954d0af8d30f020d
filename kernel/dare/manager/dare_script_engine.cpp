#include "dare/manager/dare_script_engine.h"

#include <atomic>

#include "ace/core/reporter.h"

namespace {
// Set during set-up, read whenever a script logs; atomic so that a reader on
// another thread sees either value whole.
std::atomic<AceReporter*> scripting_reporter{nullptr};
}  // namespace

AceReporter* get_scripting_reporter() {
    AceReporter* r = scripting_reporter.load(std::memory_order_acquire);
    return r ? r : AceReporter::use_default();
}

int set_scripting_reporter(AceReporter* reporter) {
    scripting_reporter.store(reporter, std::memory_order_release);
    return 0;
}
