// A thread's reason kept apart for a while (see reason.h).
#pragma once

// Keeps what the calling thread reports during its lifetime apart from what
// it kept before: inside it the thread keeps as an outermost scope does,
// starting with nothing kept, and ace_reason_text gives only those lines;
// when it ends, what was kept before comes back (with nothing added), as
// does the thread's scope depth. A thread that does work on behalf of
// others (a part of a build run on the calling thread) collects that work's
// lines with it, to hand them on in order later.
class AceReasonApart {
  public:
    AceReasonApart();
    ~AceReasonApart();
    AceReasonApart(const AceReasonApart&) = delete;
    AceReasonApart& operator=(const AceReasonApart&) = delete;

  private:
    struct Saved;
    Saved* saved_;
};
