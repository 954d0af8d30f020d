// KolReporter: kernel messages delivered to Tcl procedures.
//
// Tcl may be entered only on the thread that loaded the library. A message
// written on any other thread while workers are registered is queued and
// replayed on the loading thread before the next message delivered there,
// so messages reach Tcl in the order they were written.
#pragma once

#include <tcl.h>

#include <mutex>
#include <string>

#include "ace/core/reporter.h"

class KolReporter : public AceReporter {
  public:
    // Either procedure may be null or empty: plain messages without a message
    // procedure are dropped; messages with a kind go to the message
    // procedure when there is no event procedure.
    // With prefix, each procedure is a command prefix (a list of words) that
    // the message and kind are appended to, as "-report" takes it.
    KolReporter(Tcl_Interp* interp, const char* message_proc, const char* event_proc, int add_time_stamps,
                bool prefix = false);
    ~KolReporter() override;
    KolReporter(const KolReporter&) = delete;
    KolReporter& operator=(const KolReporter&) = delete;

    // Return 0; a failing procedure throws AceException (immediate delivery).
    int write(const char* text) override;
    int write(const char* text, const char* kind) override;

  private:
    int send(const std::string& proc, const char* text, const char* kind);
    static void interp_deleted(ClientData self, Tcl_Interp* interp);

    Tcl_Interp* interp_;       // null once the interpreter is deleted
    std::string messageProc_;  // empty: none
    std::string eventProc_;    // empty: none
    bool prefix_;              // the procedures are command prefixes
    // Held while a procedure runs; recursive: a procedure may report through
    // the same reporter. Messages that only join the queue never wait for it.
    std::recursive_mutex sendLock_;
};

// Replays the queued messages on the calling thread, oldest first; returns
// their number. Does nothing when called again from inside a replay. When a
// procedure fails, the messages handed to Tcl are gone, the rest stay queued
// and the AceException passes on.
int kol_flush_reporter_queue();
// Drops the queued messages of a deleted interpreter; returns their number.
int kol_drop_reporter_messages(Tcl_Interp* interp);
