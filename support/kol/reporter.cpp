// KolReporter and the process-wide queue of messages from worker threads.
#include "kol/reporter.h"

#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "ace/core/reporter_host.h"
#include "ace/core/thread.h"
#include "kol/convert.h"
#include "kol/kol.h"

namespace {

struct Message {
    Tcl_Interp* interp;
    std::string proc;
    std::string text;
    std::optional<std::string> kind;
    bool prefix;
};

std::mutex queue_lock;
std::deque<Message>& queue() {
    static auto* q = new std::deque<Message>();  // lives to process end
    return *q;
}
thread_local bool replaying = false;

bool may_enter_tcl() {
    return ace_num_threadsafe() <= 0 || ace_is_loading_thread();
}

// The messages of Tcl reporters go to write without the kernel's write lock
// of the reporter. A procedure may run a command that waits for worker
// threads reporting to the same reporter: under the write lock, held by the
// loading thread while the procedure runs, the workers would wait for the
// lock and the loading thread for the workers. A worker's message only joins
// the queue; the procedures run one at a time under the reporter's own lock
// (send). Other reporters go to the hook installed before, if any, or to the
// kernel. Installed with the first Tcl reporter.
AceDeliverHook previous_hook = nullptr;

int deliver_tcl(AceReporter* reporter, const char* text, const char* kind, int* written) {
    if (auto* r = dynamic_cast<KolReporter*>(reporter)) {
        *written = kind && *kind ? r->write(text, kind) : r->write(text);
        return 1;
    }
    return previous_hook ? previous_hook(reporter, text, kind, written) : 0;
}

}  // namespace

int kol_flush_reporter_queue() {
    if (replaying) return 0;
    std::deque<Message> batch;
    {
        std::lock_guard<std::mutex> g(queue_lock);
        batch.swap(queue());
    }
    if (batch.empty()) return 0;
    // Tcl runs outside the lock: a procedure may report again, and workers
    // keep queueing meanwhile.
    replaying = true;
    int n = 0;
    try {
        while (!batch.empty()) {
            Message m = std::move(batch.front());
            batch.pop_front();
            n++;
            if (m.interp)
                kol_eval_proc(m.interp, m.proc.c_str(), m.text.c_str(), m.kind ? m.kind->c_str() : nullptr,
                              m.prefix);
        }
    } catch (...) {
        replaying = false;
        std::lock_guard<std::mutex> g(queue_lock);
        for (auto it = batch.rbegin(); it != batch.rend(); ++it) queue().push_front(std::move(*it));
        throw;
    }
    replaying = false;
    return n;
}

int kol_drop_reporter_messages(Tcl_Interp* interp) {
    std::lock_guard<std::mutex> g(queue_lock);
    return int(std::erase_if(queue(), [&](const Message& m) { return m.interp == interp; }));
}

KolReporter::KolReporter(Tcl_Interp* interp, const char* message_proc, const char* event_proc,
                         int add_time_stamps, bool prefix)
    : AceReporter(add_time_stamps),
      interp_(interp),
      messageProc_(message_proc ? message_proc : ""),
      eventProc_(event_proc ? event_proc : ""),
      prefix_(prefix) {
    static const int hooked = (previous_hook = ace_set_deliver_hook(deliver_tcl), 0);
    (void)hooked;
    if (interp_) Tcl_CallWhenDeleted(interp_, interp_deleted, this);
}

KolReporter::~KolReporter() {
    if (interp_) Tcl_DontCallWhenDeleted(interp_, interp_deleted, this);
}

void KolReporter::interp_deleted(ClientData self, Tcl_Interp* interp) {
    static_cast<KolReporter*>(self)->interp_ = nullptr;
    kol_drop_reporter_messages(interp);
}

int KolReporter::send(const std::string& proc, const char* text, const char* kind) {
    if (proc.empty() || !interp_) return 0;
    if (may_enter_tcl()) {
        std::lock_guard<std::recursive_mutex> entering(sendLock_);
        kol_flush_reporter_queue();
        // The reporter is in use while its procedure runs: a procedure that
        // calls ~AceReporter on it is refused.
        KolPin pin(this);
        kol_eval_proc(interp_, proc.c_str(), text, kind, prefix_);
        return 0;
    }
    Message m{interp_, proc, text, std::nullopt, prefix_};
    if (kind) m.kind = kind;
    std::lock_guard<std::mutex> g(queue_lock);
    queue().push_back(std::move(m));
    return 0;
}

int KolReporter::write(const char* text) {
    return send(messageProc_, text, nullptr);
}

int KolReporter::write(const char* text, const char* kind) {
    if (eventProc_.empty()) return send(messageProc_, text, nullptr);
    return send(eventProc_, text, kind);
}
