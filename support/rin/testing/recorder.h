// A reporter of the tests that keeps every message it is given.
#pragma once

#include <string>
#include <vector>

#include "ace/core/reporter.h"

struct RinRecorder : AceReporter {
    std::vector<std::string> lines;
    int write(const char* text) override {
        lines.emplace_back(text);
        return 0;
    }
    int write(const char* text, const char*) override { return write(text); }
};
