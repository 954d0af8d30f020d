// GenReporter: the kernel reporter behind QuorvaneReporter, forwarding every
// message to two plain callbacks of the host.
#pragma once

#include "ace/core/reporter.h"
#include "qvcpp/quorvane.h"

class GenReporter : public AceReporter {
  public:
    // Time stamps off. Either callback may be null.
    GenReporter(QuorvaneMessageFunc message, QuorvaneErrorFunc error)
        : AceReporter(0), message_(message), error_(error) {}

    // The message callback's answer; 0 without one.
    int write(const char* text) override { return message_ ? message_(text) : 0; }
    // The error callback with the kind when there is one, else the message
    // callback without it.
    int write(const char* text, const char* kind) override {
        if (error_) return error_(text, kind);
        return write(text);
    }

  private:
    QuorvaneMessageFunc message_;  // every message without a kind
    QuorvaneErrorFunc error_;      // messages with a kind; may be null
};
