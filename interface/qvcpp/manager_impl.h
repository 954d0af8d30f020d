// The state behind QuorvaneManager, shared with the QuorvaneSession objects
// that borrow its sessions, so that a borrowed session is found again on each
// call and answers as empty once the manager destroyed it.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "ace/core/reason.h"
#include "dare/manager/dare_manager.h"
#include "qvcpp/quorvane.h"

struct QuorvaneManager::Impl {
    // The kernel manager, owned (deleted and set to null by ~QuorvaneManager).
    DastSessionManager* kernel = nullptr;
    // Creation number of every session id made through this manager: a
    // session destroyed and an id drawn again for a new one are told apart.
    std::unordered_map<int, uint64_t> serials;
    uint64_t nextSerial = 1;
    // The manager's template names as an array of texts.
    std::vector<const char*> names;

    // The template a live session was made from, looked up without counting
    // a use; null for an unknown id or once the kernel manager is gone.
    const char* template_of(int id) const { return kernel ? kernel->get_session_template(id) : nullptr; }
    // True when id is live and is still the session made with serial.
    bool is_live(int id, uint64_t serial) const {
        auto it = serials.find(id);
        return it != serials.end() && it->second == serial && template_of(id);
    }
};

struct QuorvaneSession::Borrow {
    std::weak_ptr<QuorvaneManager::Impl> manager;  // expires with the manager
    int id = 0;                                    // the session's id there
    uint64_t serial = 0;                           // its creation number
};

// Runs a call of a data manager, manager or session and records in error what
// it said of itself: the code and the kernel's reason after a failure, nothing
// after a call that did not fail.
template <class Call>
int qv_tracked(QuorvaneError& error, Call&& call) {
    AceReasonScope scope;
    const int rc = call();
    error.code = rc < 0 ? rc : 0;
    error.text = rc < 0 ? ace_reason_text() : "";
    return rc;
}
