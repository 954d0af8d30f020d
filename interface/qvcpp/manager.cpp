// QuorvaneDataManager and QuorvaneManager: loading data and holding the
// session templates and live sessions.
#include <climits>
#include <iterator>
#include <new>

#include "ace/core/reporter.h"
#include "dare/manager/dare_datamanager.h"
#include "dare/manager/dare_instant_diff.h"
#include "dare/manager/dare_ldb_file.h"
#include "dare/manager/dare_manager.h"
#include "dast/base/dast_base.h"
#include "qvcpp/manager_impl.h"
#include "qvcpp/quorvane.h"

// ---- QuorvaneDataManager ----

QuorvaneDataManager::QuorvaneDataManager(const QuorvaneReporter& reporter)
    : manager_(new (std::nothrow) DareDataManager(reporter.get_internal_reporter())) {}

// Defaulted in this file, where DareDataManager is complete and can be deleted. A moved-from
// object holds no manager, so its calls give the same answers as after a failed allocation.
QuorvaneDataManager::~QuorvaneDataManager() = default;
QuorvaneDataManager::QuorvaneDataManager(QuorvaneDataManager&& other) noexcept = default;
QuorvaneDataManager& QuorvaneDataManager::operator=(QuorvaneDataManager&& other) noexcept = default;

int QuorvaneDataManager::load(QuorvaneLdbFile* ldb, int mode, const char* dir, int instant,
                              QuorvaneManager* manager, QuorvaneScripting* scripting) {
    // Running the body inside qv_tracked means that the early -1 is recorded in error_ just like a
    // failure of the kernel. The list and the manager are required, while scripting may be null
    // and is then passed on as null.
    return qv_tracked(error_, [&]() -> int {
        if (!manager_ || !ldb || !ldb->get_internal() || !manager || !manager->get_internal()) return -1;
        return manager_->load(ldb->get_internal(), mode, dir, instant, manager->get_internal(),
                              scripting ? scripting->get_internal() : nullptr);
    });
}

int QuorvaneDataManager::lock(QuorvaneLdbFile* ldb, int mode, const char* dir) {
    return qv_tracked(error_, [&]() -> int {
        if (!manager_ || !ldb || !ldb->get_internal()) return -1;
        return manager_->lock(ldb->get_internal(), mode, dir);
    });
}

int QuorvaneDataManager::unlock(QuorvaneLdbFile* ldb, const char* dir) {
    return qv_tracked(error_, [&]() -> int {
        if (!manager_ || !ldb || !ldb->get_internal()) return -1;
        return manager_->unlock(ldb->get_internal(), dir);
    });
}

int QuorvaneDataManager::transfer(QuorvaneLdbFile* ldb, const char* previous, const char* dir,
                                  const char* second_dir, int mode) {
    return qv_tracked(error_, [&]() -> int {
        if (!manager_ || !ldb || !ldb->get_internal()) return -1;
        return manager_->transfer(ldb->get_internal(), previous, dir, second_dir, mode);
    });
}

int QuorvaneDataManager::maintenance() {
    return qv_tracked(error_, [&]() -> int {
        return manager_ ? manager_->maintenance() : -1;
    });
}

int QuorvaneDataManager::diff(const char* text, int* microseconds, unsigned long long* figure, int* applied,
                              int* warnings, const char** warning_text, const char** report_text,
                              QuorvaneContain* contain) {
    return qv_tracked(error_, [&]() -> int {
        if (!manager_ || !contain) return -1;
        // The result ends with this call, so its texts are copied into contain, and the returned
        // pointers depend on contain. That is why contain is required, while each of the other
        // out-parameters may be null and is then skipped.
        DareDiffResult result;
        const int rc = manager_->diff(text, &result);
        // The out-parameters are set once the pre-checks passed.
        if (rc == -41 || rc == -42 || rc == -43 || rc == -47) return rc;
        // Other failure codes also get this far, so a negative rc can come with figures and a
        // warning text. After the four codes above, the caller's variables are left untouched.
        if (microseconds) *microseconds = result.microseconds;
        if (figure) *figure = result.bytesUsed;
        if (applied) *applied = result.applied;
        if (warnings) *warnings = result.warnings;
        if (warning_text) *warning_text = contain->at()->strdup(result.warningText.c_str());
        if (report_text) *report_text = contain->at()->strdup("");
        return rc;
    });
}

// This query and those after it do not go through qv_tracked, so error_ still describes the last
// tracked call.
int QuorvaneDataManager::check_instant_consistency() {
    return manager_ ? manager_->check_instant_consistency() : -1;
}

int QuorvaneDataManager::has_instant_loaded() {
    return manager_ ? manager_->has_instant_loaded() : -1;
}

// Gives -1 without a kernel manager, 0 when no base is loaded and 1 when one is.
int QuorvaneDataManager::has_recall_base() {
    if (!manager_) return -1;
    return manager_->get_base() ? 1 : 0;
}

const char* QuorvaneDataManager::get_base_encoding() {
    DastBaseRecall* base = manager_ ? manager_->get_base() : nullptr;
    return base ? base->get_encoding() : nullptr;
}

unsigned int QuorvaneDataManager::get_num_records() {
    if (!manager_) return 0;
    const int64_t n = manager_->get_num_records();
    // Limits the 64-bit count to the range of the return type. A count of 5000000000 becomes
    // 4294967295, where a bare cast would wrap round to 705032704; a negative count becomes 0.
    return n <= 0 ? 0u : n >= int64_t(UINT_MAX) ? UINT_MAX : unsigned(n);
}

// ---- QuorvaneManager ----

QuorvaneManager::QuorvaneManager() : impl_(std::make_shared<Impl>()) {
    // If this allocation fails, impl_ exists with a null kernel; get_internal then gives null and
    // the calls that need the kernel answer -1.
    impl_->kernel = new (std::nothrow) DastSessionManager(30);
}

QuorvaneManager::~QuorvaneManager() {
    // The state has been moved to another manager, which now takes care of deleting the kernel.
    if (!impl_) return;
    // Borrowing sessions may still hold the state: they must find nothing.
    impl_->serials.clear();
    // Impl holds a plain pointer and does not delete it itself. Setting it to null afterwards
    // matters if something still shares the Impl: template_of then answers null instead of using a
    // deleted manager.
    delete impl_->kernel;
    impl_->kernel = nullptr;
}

// The Impl itself stays the same object, so sessions borrowed from the old manager remain valid
// under the new one. The error record is not taken over.
QuorvaneManager::QuorvaneManager(QuorvaneManager&& other) noexcept : impl_(std::move(other.impl_)) {}

QuorvaneManager& QuorvaneManager::operator=(QuorvaneManager&& other) noexcept {
    if (this != &other) {
        // The old state moves into a local whose destructor deletes the old kernel at the end of
        // this block; assigning impl_ alone would drop the pointer without deleting it. Without
        // the self test, moving a manager to itself would destroy its own sessions.
        QuorvaneManager dropped(std::move(*this));
        impl_ = std::move(other.impl_);
    }
    return *this;
}

DastSessionManager* QuorvaneManager::get_internal() const {
    return impl_ ? impl_->kernel : nullptr;
}

int QuorvaneManager::create_session(const char* name, int auto_flag) {
    return qv_tracked(error_, [&]() -> int {
        DastSessionManager* m = get_internal();
        if (!m || !name) return -1;
        const int id = m->create_session(name, auto_flag, AceReporter::use_default());
        // A serial is never given twice. If id 5 is made with serial 1, destroyed and drawn again
        // with serial 2, a session that borrowed (5, 1) fails is_live and does not reach the new
        // one.
        if (id >= 0) impl_->serials[id] = impl_->nextSerial++;
        return id;
    });
}

int QuorvaneManager::get_session(int id, QuorvaneSession* session) {
    return qv_tracked(error_, [&]() -> int {
        if (!session) return -1;
        // Cleaned before anything can fail, so that after -1 the caller's object does not still
        // refer to an earlier session.
        session->clean();
        DastSessionManager* m = get_internal();
        if (!m) return -1;
        auto it = impl_->serials.find(id);
        DastSession* s = m->get_session(id);
        if (!s || it == impl_->serials.end()) return -1;
        session->session_ = s;
        // Borrow keeps impl_ as a weak pointer, so a borrowed session does not keep the manager's
        // state alive. Id and serial together tell later whether this is still the same session.
        session->borrow_ = new QuorvaneSession::Borrow{impl_, id, it->second};
        return 0;
    });
}

int QuorvaneManager::destroy_session(int id) {
    return qv_tracked(error_, [&]() -> int {
        DastSessionManager* m = get_internal();
        if (!m) return -1;
        m->destroy_session(id);
        // Without its serial, the id is no longer live for the sessions that borrowed it. An id
        // that was not recorded is ignored here, and the call still returns 0.
        impl_->serials.erase(id);
        return 0;
    });
}

int QuorvaneManager::destroy_timedout_sessions(int ms) {
    return qv_tracked(error_, [&]() -> int {
        DastSessionManager* m = get_internal();
        if (!m) return -1;
        // The sweep's result is not used, so each recorded id is looked up afterwards and those
        // without a template are erased. erase returns the next position, which is why the loop
        // has no step of its own.
        m->destroy_timedout_sessions(ms);
        // Forget the ids of the sessions the sweep destroyed.
        for (auto it = impl_->serials.begin(); it != impl_->serials.end();)
            it = impl_->template_of(it->first) ? std::next(it) : impl_->serials.erase(it);
        return 0;
    });
}

int QuorvaneManager::clean_all_templates() {
    return qv_tracked(error_, [&]() -> int {
        DastSessionManager* m = get_internal();
        if (!m) return -1;
        // The array points to text owned by the kernel manager, so it is emptied before the
        // templates go.
        impl_->names.clear();
        return m->clean_all_templates();
    });
}

int QuorvaneManager::get_num_sessions() {
    DastSessionManager* m = get_internal();
    return m ? m->get_num_sessions() : -1;
}

int QuorvaneManager::get_template_names(const char* const** names) {
    DastSessionManager* m = get_internal();
    if (!m || !names) return -1;
    const auto& list = m->get_template_names();
    // The array is kept in Impl so that it outlasts this call. The next call, or
    // clean_all_templates, empties it, so the caller must be done with the names by then and must
    // not free them.
    impl_->names.clear();
    for (const std::string& n : list) impl_->names.push_back(n.c_str());
    *names = impl_->names.data();
    return int(impl_->names.size());
}
