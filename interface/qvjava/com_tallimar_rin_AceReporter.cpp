// The natives of AceReporter: standard-output, Java, null and default reporters.
//
// Every Java reporter holds one reference on its kernel reporter (the kernel
// counts them, ace/core/reporter.h): an owned one the maker's, a borrowed
// one (getDefaultReporter) one of its own. Closing the Java object gives
// its reference back; the kernel deletes the reporter with the last one, so
// the default slot, a message being written and a borrowed Java object all
// keep it alive.
#include "com_tallimar_rin_AceReporter.h"

#include "ace/core/exception.h"
#include "rin/reporter.h"
#include "rin/rin.h"

namespace {

constexpr const char* kPath = RIN_PACKAGE "AceReporter";

// The reporter of the native's own object; null (the default reporter) once
// it gave its object up. The kernel's default slot holds a reference of its own.
AceReporter* reporter_of(RinCallFrame& frame, jobject jobj) {
    return static_cast<RinTypeWrap<AceReporter>*>(frame.self(jobj, kPath))->object;
}

// The deleter of an owned reporter: its maker's reference goes back.
void release_reporter(AceReporter* r) {
    AceReporter::release(r);
}

// A borrowed reporter: it owns nothing, but holds a reference of its own, so
// the reporter cannot go while the Java object exists.
class HeldReporterWrap : public RinTypeWrap<AceReporter> {
  public:
    explicit HeldReporterWrap(AceReporter* held)
        : RinTypeWrap<AceReporter>(kPath, held, 0, nullptr, 0, nullptr) {}
    int release(bool force) override {
        AceReporter* held = object;
        int r = RinTypeWrap<AceReporter>::release(force);
        AceReporter::release(held);
        return r;
    }
    void disown() override {
        AceReporter* held = object;
        RinTypeWrap<AceReporter>::disown();
        AceReporter::release(held);
    }
};

// getDefaultReporter: the borrowed default reporter, which holds a reference of its own.
jobject default_reporter(RinCallFrame& frame) {
    AceReporter* held = AceReporter::hold_default();
    if (frame.env->ExceptionCheck()) {
        AceReporter::release(held);
        return nullptr;
    }
    return rin_new_java_object_raw(frame.env, kPath, new HeldReporterWrap(held));
}

}  // namespace

#include "rin_rows_AceReporter.inc"
