// DastPartQueue: the parts of threaded steps of the base build, queued for
// the threads that take them (the entering's look-up helpers, the fields'
// finish's lent threads). A run queues its parts, takes parts itself while
// any is queued (its own or another run's) and returns once its own have
// ended, so it never waits for a thread that is not working.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>

class DastPartQueue {
  public:
    DastPartQueue() = default;
    DastPartQueue(const DastPartQueue&) = delete;
    DastPartQueue& operator=(const DastPartQueue&) = delete;

    // One run: its body, its parts not ended and its first failure (both
    // under the lock).
    struct Run {
        explicit Run(const std::function<void(int)>& b, int parts) : body(&b), left(parts) {}
        const std::function<void(int)>* body;
        int left;
        std::exception_ptr error;
    };

    // Queues the parts from .. to - 1 of r and wakes the waiting threads.
    void post(Run* r, int from, int to) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            for (int p = from; p < to; ++p) tasks_.push_back({r, p});
        }
        cv_.notify_all();
    }
    // Runs part p of r on the calling thread (not taken from the queue) and
    // counts it ended.
    void run_here(Run* r, int p) {
        std::unique_lock<std::mutex> lock(mutex_);
        run_task(lock, {r, p});
    }
    // Takes queued parts while any is left; returns when none is.
    void drain() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!tasks_.empty()) run_one(lock);
    }
    // Takes queued parts until r has ended, waiting when none is queued;
    // rethrows r's first failure.
    void finish(Run* r) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (r->left > 0) {
            if (!tasks_.empty())
                run_one(lock);
            else
                doneCv_.wait(lock);
        }
        lock.unlock();
        if (r->error) std::rethrow_exception(r->error);
    }
    // Takes queued parts, waiting for them, until close; *idle (under the
    // lock) counts the threads waiting here.
    void serve(int* idle = nullptr) {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (idle) ++*idle;
            cv_.wait(lock, [this] { return closed_ || !tasks_.empty(); });
            if (idle) --*idle;
            if (tasks_.empty()) return;
            run_one(lock);
        }
    }
    // Ends every serve once the queue is empty (no run is to come).
    void close() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            closed_ = true;
        }
        cv_.notify_all();
    }
    // The queue's lock, for counts kept beside it.
    std::mutex& mutex() { return mutex_; }

  private:
    struct Task {
        Run* run;
        int part;
    };
    void run_one(std::unique_lock<std::mutex>& lock) {
        const Task t = tasks_.front();
        tasks_.pop_front();
        run_task(lock, t);
    }
    // Runs the task unlocked, keeps its failure and counts it ended.
    void run_task(std::unique_lock<std::mutex>& lock, Task t) {
        lock.unlock();
        std::exception_ptr error;
        try {
            (*t.run->body)(t.part);
        } catch (...) {
            error = std::current_exception();
        }
        lock.lock();
        if (error && !t.run->error) t.run->error = error;
        if (--t.run->left == 0) doneCv_.notify_all();
    }

    std::mutex mutex_;                // the tasks, the runs' counts, closed_
    std::condition_variable cv_;      // serving threads wait for a task
    std::condition_variable doneCv_;  // runs wait for their parts
    std::deque<Task> tasks_;          // parts not yet taken
    bool closed_ = false;
};
