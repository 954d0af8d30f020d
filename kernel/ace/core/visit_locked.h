// A walk over a registry's items under its lock that reports a failure only
// after the lock is let go.
#pragma once

#include <mutex>

#include "ace/core/exception.h"

// Visits the items of a registry under its lock: visit(item) answers a count
// or, negative, a failure that ends the walk. The failure is reported only
// once the lock is let go, since a reporter that hands the message to a host
// may wait there for a lock of the host's that another thread holds while it
// waits for this one; file and line name the caller in the report. The sum
// of the answers, or -1.
template <class Mutex, class Items, class Visit>
int ace_visit_locked(const char* file, int line, Mutex& mutex, Items& items, Visit&& visit) {
    long long sum = 0;
    int failed = 0;
    {
        std::lock_guard<Mutex> lock(mutex);
        for (auto& item : items) {
            const int rc = visit(item);
            if (rc < 0) {
                failed = rc;
                break;
            }
            sum += rc;
        }
    }
    if (failed < 0) return ace_check_failed(file, line, "rc = rootNode->action(&int_func)", failed, -1);
    return int(sum);
}
