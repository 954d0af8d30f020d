// The support classes of the C++ interface: the container, the reporter and
// the timer handle.
#include <new>

#include "ace/core/reporter.h"
#include "ace/core/timer.h"
#include "qvcpp/gen_reporter.h"
#include "qvcpp/quorvane.h"

// ---- QuorvaneContain ----

QuorvaneContain& QuorvaneContain::operator=(QuorvaneContain&& other) noexcept {
    // The container's own blocks are freed before the others are taken over. Without the self
    // check, that would free the blocks to be kept.
    if (this != &other) {
        free_all();
        take_all(other);
    }
    return *this;
}

void* QuorvaneContain::alloc(int size) {
    if (size < 0) return nullptr;
    // A failed allocation comes back as null, like a negative size, so callers test the pointer
    // and need no handler.
    try {
        return malloc(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// ---- QuorvaneReporter ----

namespace {

// Deletes a reporter, clearing the process default first when it is that
// reporter, so that the kernel never writes to a deleted reporter.
void drop_reporter(GenReporter* reporter) {
    if (!reporter) return;
    // Only this reporter's registration is withdrawn; another one set as default stays.
    if (AceReporter::use_default() == reporter) AceReporter::clear_default();
    delete reporter;
}

}  // namespace

QuorvaneReporter::QuorvaneReporter(QuorvaneMessageFunc message, QuorvaneErrorFunc error)
    : reporter_(new (std::nothrow) GenReporter(message, error)) {}

QuorvaneReporter::~QuorvaneReporter() {
    drop_reporter(reporter_);
}

QuorvaneReporter::QuorvaneReporter(QuorvaneReporter&& other) noexcept : reporter_(other.reporter_) {
    // The reporter keeps its address, so a default set before the move remains valid and now ends
    // with the new owner.
    other.reporter_ = nullptr;
}

QuorvaneReporter& QuorvaneReporter::operator=(QuorvaneReporter&& other) noexcept {
    if (this != &other) {
        drop_reporter(reporter_);
        reporter_ = other.reporter_;
        other.reporter_ = nullptr;
    }
    return *this;
}

int QuorvaneReporter::init(QuorvaneMessageFunc message, QuorvaneErrorFunc error) {
    // If the old reporter was the default, the default is cleared here and the new one does not
    // take its place: set_as_default must be called again.
    drop_reporter(reporter_);
    reporter_ = new (std::nothrow) GenReporter(message, error);
    return 0;
}

int QuorvaneReporter::set_as_default() {
    if (!reporter_) return -1;
    AceReporter::set_as_default(reporter_);
    return 0;
}

int QuorvaneReporter::clear_default() {
    if (!reporter_) return -1;
    // The default is cleared whichever reporter it is, but only through an object that has a
    // reporter.
    AceReporter::clear_default();
    return 0;
}

AceReporter* QuorvaneReporter::get_internal_reporter() const {
    return reporter_;
}

// ---- QuorvaneTimer ----

QuorvaneTimer::QuorvaneTimer(const char* name, int cpu) : timer_(name ? AceTimer::get(name, cpu) : nullptr) {}

int QuorvaneTimer::start() {
    // A handle made with a null or refused name has no timer, and its operations return -1.
    return timer_ ? AceTimer::start(timer_) : -1;
}

int QuorvaneTimer::stop() {
    return timer_ ? AceTimer::stop(timer_) : -1;
}

int QuorvaneTimer::reset() {
    return timer_ ? AceTimer::reset(timer_) : -1;
}

int QuorvaneTimer::get_seconds(double* seconds) const {
    if (!timer_) return -1;
    if (seconds) *seconds = AceTimer::get_sec(timer_);
    // The count tells how often the timer was started. seconds may be null, and is left untouched
    // when there is no timer.
    return timer_->count;
}
