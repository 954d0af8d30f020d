// Reporters of a host that must take a lock of its own (an interpreter's
// lock) before it can write a message.
//
// The kernel hands every message to its reporter under the reporter's lock
// (AceReporter::deliver). A reporter that then waits for a host lock would
// deadlock against a thread that holds the host lock and reports to the same
// reporter: each waits for the lock the other holds. Such a host installs a
// delivery hook and takes over the messages of its own reporters: it keeps
// them one at a time with a lock of its own, which it always takes before the
// host lock and never waits for while it holds the host lock.
#pragma once

class AceReporter;

// Delivers one message to write(text) (kind null or empty) or
// write(text, kind) of reporter and returns 1 with write's result in
// *written; returns 0 for a reporter that the host leaves to the kernel.
using AceDeliverHook = int (*)(AceReporter* reporter, const char* text, const char* kind, int* written);

// A hook whose reporters wait for a host lock keeps their messages while the
// thread holds a kernel lock that another thread may wait for under the host
// lock (AceReporter::keep_while_held, delivered at the lock's release).

// Installs hook (null removes it) for every message delivered afterwards;
// returns the hook installed before. Install it before reporting starts.
AceDeliverHook ace_set_deliver_hook(AceDeliverHook hook);
