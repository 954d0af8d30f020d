// The base's access structures: making the fields' methods and the detectors
// from the access text lists of a build, writing the methods into access
// files, loading them again by field name and dropping them.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "ace/core/build_threads.h"
#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reason.h"
#include "ace/core/reporter.h"
#include "ace/core/thread.h"
#include "ace/core/time_analysis.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_detector.h"
#include "dast/method/dast_parallel_resource.h"

namespace {

bool access_in_range(int i, int n) {
    return i >= 0 && i < n;
}

bool has_primary_access(const DastBaseField* field) {
    return (field->fieldType & DastFieldFlags::PRIMARY_ACCESS) != 0;
}

bool in_index_storage(const DastBaseField* field) {
    return (field->fieldType & DastFieldFlags::IN_INDEX_STORAGE) != 0;
}

// Closes the innermost progress section when it goes out of scope, so that
// an early return or an exception leaves the host's progress balanced.
class ProgressSection {
  public:
    ProgressSection(AceReporter* rep, bool nested, long long weight, const char* title) : rep_(rep) {
        if (nested)
            AceReporter::pstart(rep_, weight, title);
        else
            AceReporter::psect(rep_, weight, title);
    }
    ~ProgressSection() { AceReporter::pstop(rep_, ""); }
    ProgressSection(const ProgressSection&) = delete;
    ProgressSection& operator=(const ProgressSection&) = delete;

  private:
    AceReporter* rep_;
};

// Makes one field's method inside its progress section (at position index,
// titled by the field's name), the method's own build free to use the
// build's worker threads: the field's result. With check, a failure
// other than a method without primary access gives the check report "rc"
// inside the section and -1.
int make_field_access(DastBaseField* field, int index, const char* dir, bool check, AceReporter* rep) {
    AceReporter::pset(rep, index, "");
    ProgressSection one(rep, true, index + 1, field->name ? field->name : "");
    // The method may spread its own build over the build's worker threads.
    AceBuildThreads threads(DastParallelResource::get_build_worker_threads());
    const int rc = field->make_access(dir, in_index_storage(field), rep);
    if (rc == -2) {
        // A secondary method: it is searched through its compare queries,
        // so the field keeps its flag here.
        AceReporter::printf(rep, "No Primary access for method.");
    } else if (rc < 0 && check) {
        return ace_check_failed(__FILE__, __LINE__, "rc", rc, -1);
    }
    return rc;
}

// The fields' methods made on the build's worker threads. Each field reports
// into a list of its own; the calling thread alone hands the lists on to the
// caller's reporter, field after field in field order (the first unfinished
// field's messages as they come), so the caller's reporter sees the messages
// and progress lines of a serial make and is only ever called on the calling
// thread. Fields whose method must stay on the thread that made it are made
// by the calling thread itself, in field order. After a failure no later
// field is started, and the first failing field in field order decides the
// result, as in a serial make.
class ParallelAccess {
  public:
    struct Slot {
        DastBaseField* field = nullptr;
        int index = 0;                                           // the field's index
        bool onCaller = false;                                   // made by the calling thread
        bool finished = false;                                   // made, failed or skipped
        int rc = 0;                                              // the field's result
        std::exception_ptr error;                                // what its make threw
        std::vector<std::pair<std::string, std::string>> lines;  // text and kind of its messages
        bool failed() const { return error || (rc < 0 && rc != -2); }
    };

    ParallelAccess(std::vector<Slot>* slots, const char* dir) : slots_(*slots), dir_(dir) {}

    // Makes every slot's method on at most threads workers. rep is the
    // caller's reporter held alive by the caller (null: messages are only
    // kept as the calling thread's reason). 0, or -1 after the check report
    // "rc" of the first failing field; rethrows what the first failing
    // field threw. -3 when no worker could be started (nothing is made).
    int run(int threads, AceReporter* rep);

  private:
    // One field's messages, kept in its slot.
    class SlotReporter : public AceReporter {
      public:
        SlotReporter(ParallelAccess* run, size_t slot, int stamps)
            : AceReporter(stamps), run_(run), slot_(slot) {}
        int write(const char* text) override { return run_->keep(slot_, text, nullptr); }
        int write(const char* text, const char* kind) override { return run_->keep(slot_, text, kind); }

      private:
        ParallelAccess* run_;
        size_t slot_;
    };

    int keep(size_t slot, const char* text, const char* kind);
    // Makes slot k with its messages kept (or straight to direct when it
    // is not null) and marks it finished.
    void make_slot(size_t k, AceReporter* direct);
    // A worker's loop: the next field nobody took, until none is left.
    void work(AceReporter* direct);
    // Hands on every message that is due; the slot of the first failure
    // when one is reached (slots_.size() when none), front_ == slots_.size()
    // when every slot is done.
    void hand_on(std::unique_lock<std::mutex>& lock);

    std::vector<Slot>& slots_;
    const char* dir_;
    AceReporter* target_ = nullptr;  // the caller's reporter; null: none
    bool keepLines_ = false;         // messages are kept in the slots
    int stamps_ = 0;                 // the caller's reporter's time stamps
    std::mutex mutex_;               // guards the slots' lines and states
    std::condition_variable changed_;
    std::atomic<size_t> nextWorkerSlot_{0};
    std::vector<size_t> workerSlots_;       // slots the workers take, in field order
    std::atomic<size_t> stopAt_{SIZE_MAX};  // slots after it are not started
    std::atomic<bool> refused_{false};      // the caller's reporter refused a message
    size_t front_ = 0;                      // the first slot not yet handed on
    size_t sent_ = 0;                       // its messages handed on
    size_t failedAt_ = SIZE_MAX;            // the first failed slot reached
};

int ParallelAccess::keep(size_t slot, const char* text, const char* kind) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_[slot].lines.emplace_back(text ? text : "", kind ? kind : "");
    }
    changed_.notify_all();
    return refused_.load() ? -1 : static_cast<int>(std::strlen(text ? text : ""));
}

void ParallelAccess::make_slot(size_t k, AceReporter* direct) {
    Slot& s = slots_[k];
    int rc = -1;
    std::exception_ptr error;
    if (k > stopAt_.load()) {
        rc = 0;  // after a failure: not made, never handed on
    } else {
        try {
            if (direct || !keepLines_) {
                rc = make_field_access(s.field, s.index, dir_, false, direct);
            } else {
                SlotReporter out(this, k, stamps_);
                rc = make_field_access(s.field, s.index, dir_, false, &out);
            }
        } catch (...) {
            error = std::current_exception();
        }
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        s.rc = rc;
        s.error = error;
        s.finished = true;
        if (s.failed()) {
            size_t at = stopAt_.load();
            while (k < at && !stopAt_.compare_exchange_weak(at, k)) {
            }
        }
    }
    changed_.notify_all();
}

void ParallelAccess::work(AceReporter* direct) {
    for (size_t i = nextWorkerSlot_++; i < workerSlots_.size(); i = nextWorkerSlot_++)
        make_slot(workerSlots_[i], direct);
}

void ParallelAccess::hand_on(std::unique_lock<std::mutex>& lock) {
    while (front_ < slots_.size()) {
        Slot& s = slots_[front_];
        if (sent_ < s.lines.size()) {
            const std::pair<std::string, std::string> line = std::move(s.lines[sent_++]);
            lock.unlock();
            // The calling thread keeps the kernel's reason, as if it had
            // reported the message itself.
            ace_reason_keep(line.first.c_str());
            if (target_ && AceReporter::deliver(target_, line.first.c_str(),
                                                line.second.empty() ? nullptr : line.second.c_str()) < 0)
                refused_ = true;
            lock.lock();
            continue;
        }
        if (!s.finished) return;
        if (s.failed()) {
            failedAt_ = front_;
            return;
        }
        ++front_;
        sent_ = 0;
    }
}

int ParallelAccess::run(int threads, AceReporter* rep) {
    target_ = rep;
    stamps_ = AceReporter::time_stamps(rep);
    // Nothing to keep: the workers' messages go straight to the null reporter.
    keepLines_ = (rep && rep != AceReporter::null()) || ace_reason_active();
    AceReporter* workerDirect = keepLines_ ? nullptr : rep;
    std::vector<size_t> callerSlots;
    for (size_t k = 0; k < slots_.size(); ++k) (slots_[k].onCaller ? callerSlots : workerSlots_).push_back(k);
    int numWorkers =
        std::min<int>(threads - (callerSlots.empty() ? 0 : 1), static_cast<int>(workerSlots_.size()));
    if (numWorkers < 1) numWorkers = 1;

    AceThreadGroup workers;  // joined serving the calls they hand to this thread
    time_analysis_set_threaded(1);
    for (int w = 0; w < numWorkers; ++w) {
        try {
            workers.start([this, workerDirect] {
                AceWorkerScope scope;
                work(workerDirect);
            });
        } catch (const std::system_error&) {
            // Not started: the other workers take its fields.
        }
    }
    if (workers.empty()) {
        time_analysis_set_threaded(0);
        return -3;
    }
    std::exception_ptr callerError;
    try {
        size_t nextCaller = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            hand_on(lock);
            if (front_ == slots_.size() || failedAt_ != SIZE_MAX) break;
            if (nextCaller < callerSlots.size()) {
                // A field of the calling thread's own; when every message
                // before it is handed on it reports straight to the caller.
                const size_t k = callerSlots[nextCaller++];
                const bool live = k == front_;
                lock.unlock();
                make_slot(k, live ? rep : nullptr);
                lock.lock();
                continue;
            }
            ace_cv_wait_serving(changed_, lock, [this] {
                const Slot& s = slots_[front_];
                return s.finished || sent_ < s.lines.size();
            });
        }
    } catch (...) {
        callerError = std::current_exception();
    }
    if (failedAt_ != SIZE_MAX) {
        size_t at = stopAt_.load();
        while (failedAt_ < at && !stopAt_.compare_exchange_weak(at, failedAt_)) {
        }
    } else if (callerError) {
        stopAt_ = 0;
    }
    workers.join();
    time_analysis_set_threaded(0);
    ace_alloc_reclaim();
    if (callerError) std::rethrow_exception(callerError);
    if (failedAt_ == SIZE_MAX) return 0;
    const Slot& s = slots_[failedAt_];
    if (s.error) std::rethrow_exception(s.error);
    return ace_check_failed(__FILE__, __LINE__, "rc", s.rc, -1);
}

// Holds a reporter alive for a scope; null for null and for a reporter that
// is gone.
class HeldReporter {
  public:
    explicit HeldReporter(AceReporter* rep) : rep_(AceReporter::retain(rep)) {}
    ~HeldReporter() { AceReporter::release(rep_); }
    HeldReporter(const HeldReporter&) = delete;
    HeldReporter& operator=(const HeldReporter&) = delete;
    AceReporter* get() const { return rep_; }

  private:
    AceReporter* rep_;
};

}  // namespace

int DastBase::make_access(int index, AceReporter* rep) {
    if (!access_in_range(index, numFields)) return -1;
    DastBaseField* field = fieldComp[index];
    if (!has_primary_access(field)) return 0;
    AceBuildThreads threads(DastParallelResource::get_build_worker_threads());
    const int rc = field->make_access(accessDir, in_index_storage(field), rep);
    if (rc == -2) {
        field->fieldType &= ~DastFieldFlags::PRIMARY_ACCESS;
        AceReporter::printf(rep, "Method doesn't support primary access!\n");
    }
    return rc;
}

int DastBase::make_all_access(AceReporter* rep) {
    time_analysis_open("MAKE_ALL_ACCESS", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    // The methods' working arrays are freed: their memory goes back to the
    // system when the build ends, on every way out.
    struct GiveBack {
        ~GiveBack() { ace_build_give_back(); }
    } giveBack;
    {
        ProgressSection methods(rep, false, 95, "Making Methods");
        AceReporter::ptotal(rep, numFields, "");
        std::vector<ParallelAccess::Slot> slots;
        bool anyWorkerField = false;
        for (int i = 0; i < numFields; ++i) {
            DastBaseField* field = fieldComp[i];
            if (!has_primary_access(field)) continue;
            ParallelAccess::Slot slot;
            slot.field = field;
            slot.index = i;
            // A method whose transformation must stay on the thread that
            // made it (the calling thread, which configured it) is made there.
            slot.onCaller = !field->baseMethod || !field->thread_safe();
            anyWorkerField = anyWorkerField || !slot.onCaller;
            slots.push_back(std::move(slot));
        }
        const int threads = DastParallelResource::get_build_worker_threads();
        int done = -3;
        if (threads > 1 && slots.size() > 1 && anyWorkerField) {
            HeldReporter held(rep);
            ParallelAccess run(&slots, accessDir);
            done = run.run(threads, held.get());
        }
        if (done == -3) {
            // One thread (or no worker could start): field after field.
            for (const ParallelAccess::Slot& slot : slots) {
                const int rc = make_field_access(slot.field, slot.index, accessDir, true, rep);
                if (rc < 0 && rc != -2) return -1;
            }
            done = 0;
        }
        if (done < 0) return done;
        AceReporter::pset(rep, numFields, "");
    }
    ProgressSection detectors(rep, false, 95, "Making Detectors");
    AceReporter::ptotal(rep, numDetectors, "");
    for (int j = 0; j < numDetectors; ++j) {
        DastDetector* detector = detectorArray[j];
        AceReporter::pset(rep, j, "");
        ProgressSection one(rep, true, j + 1, detector->get_name() ? detector->get_name() : "");
        const int rc = detector->make(fileNames, rep);
        if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "rc", rc, -1);
    }
    AceReporter::pset(rep, numDetectors, "");
    return 0;
}

int DastBase::dump_access(int index, const char* path, AceReporter* rep) {
    time_analysis_open("DUMP_ACCESS", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    // A bad index is the caller's error, not "nothing to write".
    if (!access_in_range(index, numFields)) return -1;
    DastBaseField* field = fieldComp[index];
    if (!has_primary_access(field)) return 0;
    return field->dump_access(path, rep);
}

int DastBase::load_field_access(const char* name, const char* path, int mode, AceReporter* rep) {
    time_analysis_open("LOAD_ACCESS", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    DastBaseField* field = field_by_name(name, nullptr);
    if (!field || !has_primary_access(field)) {
        AceReporter::warning(AceReporter::follow_default(),
                             "Cannot load access file '%s': '%s' is not recognized as an index field",
                             path ? path : "", name ? name : "");
        return -1;
    }
    return field->load_access(path, mode, rep);
}

int DastBase::delete_access(int index) {
    if (!access_in_range(index, numFields)) return -1;
    DastBaseField* field = fieldComp[index];
    if (!has_primary_access(field)) return 0;
    field->drop_method();
    return 1;
}
