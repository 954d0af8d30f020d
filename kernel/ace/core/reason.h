// The kernel's reason for a failed host call.
//
// A host call fails with the host's own error text, while the kernel says why
// through its reporter (a check report, "Unable to open file ..."). While an
// AceReasonScope lives on a thread, every message that thread reports is also
// kept (the last ACE_REASON_LINES lines, at most ACE_REASON_BYTES bytes), so
// the host can hand the kernel's own words on with its error. Messages are
// kept even when the reporter drops them (a null or cleared reporter).
// Progress lines and "[CONFOPT] " echoes are not kept. Reports made on other threads (a build's
// workers) are not seen.
#pragma once

constexpr int ACE_REASON_LINES = 8;
constexpr int ACE_REASON_BYTES = 4000;

class AceReasonScope {
  public:
    // The outermost scope of a thread starts with nothing kept; nested scopes
    // share what it keeps.
    AceReasonScope();
    ~AceReasonScope();
    AceReasonScope(const AceReasonScope&) = delete;
    AceReasonScope& operator=(const AceReasonScope&) = delete;
};

// The lines kept on this thread, joined by "\n" without a final line end; ""
// when none were kept. Valid until the thread's next report or scope.
const char* ace_reason_text();
// 1 while an AceReasonScope lives on this thread.
int ace_reason_active();
// Keeps text (one or more lines) when a scope is active; the reporter calls it
// for every message.
void ace_reason_keep(const char* text);
// Forgets what this thread kept.
void ace_reason_clear();
