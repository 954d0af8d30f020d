#include "seam/kol_engine.h"

#include <dlfcn.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/thread.h"
#include "ace/core/util.h"
#include "dare/session/dare_multi_query.h"
#include "dast/method/dast_options.h"
#include "kol/kol.h"
#include "seam/kol_plugin.h"

namespace {

const char* const session_type = "class DastSession * __ptr64";
const char* const result_type = "class DastResult * __ptr64";
const char* const init_failure = "Error initializing server side scripting. ";
const char* const hook_failure = "Error running Tcl session hook.";

const char* error_info(Tcl_Interp* interp) {
    const char* info = Tcl_GetVar2(interp, "errorInfo", nullptr, TCL_GLOBAL_ONLY);
    return info ? info : "";
}

[[noreturn]] void throw_init_failure(Tcl_Interp* interp) {
    throw AceException(init_failure, "Error String: '%s', Error Info: '%s'", Tcl_GetStringResult(interp),
                       error_info(interp));
}

// Drops the reference of every word (at most four) when the call ends.
struct Words {
    explicit Words(std::initializer_list<Tcl_Obj*> objs) {
        for (Tcl_Obj* o : objs) add(o);
    }
    explicit Words(std::initializer_list<const char*> texts) {
        for (const char* t : texts) add(Tcl_NewStringObj(t, -1));
    }
    void add(Tcl_Obj* o) {
        Tcl_IncrRefCount(o);
        v[n++] = o;
    }
    ~Words() {
        for (int i = 0; i < n; ++i) Tcl_DecrRefCount(v[i]);
    }
    Words(const Words&) = delete;
    Words& operator=(const Words&) = delete;
    Tcl_Obj* v[4] = {};
    int n = 0;
};

int qv_log(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    if (objc != 2) {
        Tcl_WrongNumArgs(interp, 1, objv, "message");
        return TCL_ERROR;
    }
    AceReporter::print(get_scripting_reporter(), Tcl_GetString(objv[1]));
    return TCL_OK;
}

int proc_name_kind(Tcl_Interp* interp, const char* name);

}  // namespace

int kol_is_user_proc(Tcl_Interp* interp, const char* name) {
    return kol_proc_name_kind(interp, name) == 1 ? 1 : 0;
}

int kol_proc_name_kind(Tcl_Interp* interp, const char* name) {
    if (!interp || !name || !*name) return 0;
    int answer = 0;
    kol_interp_call(interp, [&] { answer = proc_name_kind(interp, name); });
    return answer;
}

namespace {

// The procs of Tcl's library and of the packages of one interpreter, which
// no stored name may call. Kept as the interpreter's associated data.
struct LibraryProcs {
    std::set<std::string> names;                 // fully qualified
    std::vector<std::set<std::string>> before;   // the procs when each running `package require` began
};
const char* const library_key = "quorvane library procs";
const char* const package_trace = "::quorvane::package_trace";

LibraryProcs* library_of(Tcl_Interp* interp) {
    return static_cast<LibraryProcs*>(Tcl_GetAssocData(interp, library_key, nullptr));
}

void drop_library(ClientData data, Tcl_Interp*) {
    delete static_cast<LibraryProcs*>(data);
}

// Every proc of every namespace of interp, fully qualified. The result of
// the interpreter is kept.
std::set<std::string> all_procs(Tcl_Interp* interp) {
    static const char* const walk =
        "::apply {{} {set out {}; set todo [::list ::]; while {[::llength $todo]} {"
        "set ns [::lindex $todo end]; set todo [::lrange $todo 0 end-1]; "
        "::lappend out {*}[::info procs [::string trimright $ns :]::*]; "
        "::lappend todo {*}[::namespace children $ns]}; ::return $out}}";
    std::set<std::string> procs;
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    int n = 0;
    Tcl_Obj** found = nullptr;
    if (Tcl_EvalEx(interp, walk, -1, TCL_EVAL_GLOBAL) == TCL_OK &&
        Tcl_ListObjGetElements(nullptr, Tcl_GetObjResult(interp), &n, &found) == TCL_OK)
        for (int i = 0; i < n; ++i) procs.insert(Tcl_GetString(found[i]));
    Tcl_RestoreInterpState(interp, state);
    return procs;
}

// The execution trace of `package`: the procs a `package require` defines
// (its package's scripts, the index scripts it reads) join the library's.
int trace_package(ClientData, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    LibraryProcs* library = library_of(interp);
    int n = 0;
    Tcl_Obj** words = nullptr;
    if (!library || objc < 3 || Tcl_ListObjGetElements(nullptr, objv[1], &n, &words) != TCL_OK || n < 2)
        return TCL_OK;
    // `package` takes any unique prefix of its subcommands: "r" is require.
    int length = 0;
    const char* sub = Tcl_GetStringFromObj(words[1], &length);
    if (length == 0 || std::strncmp(sub, "require", size_t(length)) != 0) return TCL_OK;
    const std::string op = Tcl_GetString(objv[objc - 1]);
    if (op == "enter") {
        library->before.push_back(all_procs(interp));
    } else if (op == "leave" && !library->before.empty()) {
        const std::set<std::string> before = std::move(library->before.back());
        library->before.pop_back();
        for (const std::string& p : all_procs(interp))
            if (!before.count(p)) library->names.insert(p);
    }
    return TCL_OK;
}

bool is_library_proc(Tcl_Interp* interp, const LibraryProcs& library, const std::string& full) {
    if (library.names.count(full) || full.rfind("::tcl::", 0) == 0) return true;
    // What Tcl's auto-loader defines: its index names procs with or without
    // the leading "::".
    const std::string bare = full.rfind("::", 0) == 0 ? full.substr(2) : full;
    for (const std::string& key : {bare, full})
        if (Tcl_GetVar2(interp, "::auto_index", key.c_str(), TCL_GLOBAL_ONLY)) return true;
    return false;
}

// The result of a command of words at global level; false when it fails.
bool global_result(Tcl_Interp* interp, std::initializer_list<const char*> words, std::string* out) {
    Words w(words);
    const bool ok = Tcl_EvalObjv(interp, w.n, w.v, TCL_EVAL_GLOBAL) == TCL_OK;
    if (ok) *out = Tcl_GetStringResult(interp);
    return ok;
}

int proc_name_kind(Tcl_Interp* interp, const char* name) {
    Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
    struct Restore {
        Tcl_Interp* interp;
        Tcl_InterpState state;
        ~Restore() { Tcl_RestoreInterpState(interp, state); }
    } restore{interp, state};
    std::string full, origin;
    if (!global_result(interp, {"::namespace", "which", "-command", name}, &full) || full.empty()) return 0;
    // `info procs` takes a pattern: its glob characters are escaped, so only
    // the proc of exactly this name answers.
    std::string pattern;
    for (const char* c = name; *c; ++c) {
        if (*c == '*' || *c == '?' || *c == '[' || *c == ']' || *c == '\\') pattern += '\\';
        pattern += *c;
    }
    std::string procs;
    const LibraryProcs* library = library_of(interp);
    // Without the record of its library no name of an interpreter is trusted.
    if (!library || !global_result(interp, {"::info", "procs", pattern.c_str()}, &procs) || procs.empty() ||
        !global_result(interp, {"::namespace", "origin", name}, &origin))
        return -1;
    // An imported proc counts by its original as well.
    if (is_library_proc(interp, *library, full) || is_library_proc(interp, *library, origin)) return -1;
    return 1;
}

}  // namespace

void kol_record_library_procs(Tcl_Interp* interp) {
    if (!interp) return;
    kol_interp_call(interp, [interp] {
        if (library_of(interp)) return;
        auto* library = new LibraryProcs;
        library->names = all_procs(interp);
        Tcl_SetAssocData(interp, library_key, drop_library, library);
        Tcl_CreateObjCommand(interp, package_trace, trace_package, nullptr, nullptr);
        Tcl_InterpState state = Tcl_SaveInterpState(interp, TCL_OK);
        const std::string trace = std::string("::trace add execution ::package {enter leave} ") + package_trace;
        Tcl_EvalEx(interp, trace.c_str(), -1, TCL_EVAL_GLOBAL);
        Tcl_RestoreInterpState(interp, state);
    });
}

// Every operation runs on the interpreter's thread.
KolEngine::KolEngine(Tcl_Interp* interp) : interp_(interp) {
    if (interp_) kol_interp_call(interp_, [this] { Tcl_Preserve(interp_); });
}

KolEngine::~KolEngine() {
    if (interp_) kol_interp_call(interp_, [this] { Tcl_Release(interp_); });
    interp_ = nullptr;
}

int KolEngine::source(const char* file, const char* directory) {
    if (!interp_) return 0;
    if (!file) return -1;
    AceAttach arena;
    const char* path = directory ? ace_path_join(directory, file, &arena) : file;
    kol_interp_call(interp_, [&] {
        if (Tcl_EvalFile(interp_, path) != TCL_OK) throw_init_failure(interp_);
    });
    return 0;
}

int KolEngine::set_global(const char* name, const char* value) {
    if (!name || !value) return -1;
    kol_interp_call(interp_, [&] {
        if (!Tcl_SetVar2(interp_, name, nullptr, value, TCL_GLOBAL_ONLY | TCL_LEAVE_ERR_MSG))
            throw_init_failure(interp_);
    });
    return 0;
}

int KolEngine::set_precision(int precision) {
    if (precision > 999) return -1;
    set_global("qv_precision", std::to_string(precision).c_str());
    return precision;
}

int KolEngine::set_data_dir(const char* directory) {
    return set_global("qv_data_dir", directory);
}

int KolEngine::set_resources_dir(const char* directory) {
    return set_global("qv_resources_dir", directory);
}

int KolEngine::set_global_variable(const char* name, const char* value) {
    return set_global(name, value);
}

int KolEngine::append_auto_path(const char* directory) {
    if (!directory || !*directory) return -1;
    std::string dir = directory;
    for (char& c : dir)
        if (c == '\\') c = '/';
    const int flags = TCL_GLOBAL_ONLY | TCL_APPEND_VALUE | TCL_LIST_ELEMENT;
    int rc = -1;
    kol_interp_call(interp_,
                    [&] { rc = Tcl_SetVar2(interp_, "auto_path", nullptr, dir.c_str(), flags) ? 0 : -1; });
    return rc;
}

DastResult* KolEngine::session_hook(DastSession* session, const DareMultiQuery* query, const char* hook) {
    if (!interp_ || !session || !query)
        throw AceException(hook_failure, "Error String: '%s'", "no interpreter, session or query");
    DastResult* result = nullptr;
    kol_interp_call(interp_, [&] { result = run_hook(session, query, hook); });
    return result;
}

DastResult* KolEngine::run_hook(DastSession* session, const DareMultiQuery* query, const char* hook) {
    if (!kol_is_user_proc(interp_, hook))
        throw AceException(hook_failure, "Error String: 'hook \"%s\" is not a proc of the scripts'",
                           hook ? hook : "");
    // Restores the nesting, the session's record and the interpreter's hold
    // on every path out.
    struct Scope {
        KolEngine* e;
        DastSession* s;
        bool recorded;
        ~Scope() {
            if (e->nesting_ == 1 && recorded) kol_unregister_object(s);
            --e->nesting_;
            Tcl_Release(e->interp_);
        }
    };
    Tcl_Preserve(interp_);
    ++nesting_;
    // The session is the caller's: a session the scripts do not know yet is
    // lent to them by this engine, and a known one keeps its record (a
    // session lent by its manager stays the manager's). It is in use until
    // the hook returns, so the hook cannot destroy it either way.
    Scope scope{this, session, kol_register_object(session_type, session, false, this) == 0};
    KolPin pin(session);

    Tcl_Obj* queries = Tcl_NewListObj(0, nullptr);
    Tcl_Obj* modes = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < query->count(); ++i) {
        const char* q = query->get_query(i);
        const char* m = DastOptions::get_call_mode_name(query->get_mode(i));
        Tcl_ListObjAppendElement(nullptr, queries, Tcl_NewStringObj(q ? q : "", -1));
        Tcl_ListObjAppendElement(nullptr, modes, Tcl_NewStringObj(m ? m : "", -1));
    }
    int rc;
    {
        Words w{Tcl_NewStringObj(hook, -1), Tcl_NewWideIntObj(Tcl_WideInt(intptr_t(session))), queries,
                modes};
        rc = Tcl_EvalObjv(interp_, w.n, w.v, TCL_EVAL_GLOBAL | TCL_EVAL_INVOKE);
    }
    if (rc != TCL_OK) {
        const char* text = Tcl_GetStringResult(interp_);
        throw AceException(hook_failure, "Error String: '%s'", *text ? text : error_info(interp_));
    }
    // Only a result recorded for the script passes; any other number is no
    // object of ours.
    Tcl_WideInt address = 0;
    if (Tcl_GetWideIntFromObj(nullptr, Tcl_GetObjResult(interp_), &address) != TCL_OK)
        throw AceException(hook_failure, "Error String: 'the hook returned \"%s\", not a result handle'",
                           Tcl_GetStringResult(interp_));
    DastResult* result = reinterpret_cast<DastResult*>(intptr_t(address));
    if (result) {
        bool owned = false;
        const char* type = kol_lookup_object(result, &owned);
        if (!type || std::string(type) != result_type || !owned)
            throw AceException(hook_failure, "Error String: 'the hook returned %lld, not a result handle'",
                               static_cast<long long>(address));
        kol_unregister_object(result);  // the result now belongs to the caller
    }
    kol_object_statistics(AceReporter::use_default());
    return result;
}

namespace {

// Makes the scripting interpreter on the calling thread, which alone uses it.
Tcl_Interp* make_scripting_interp() {
    // The Tcl library the build found, by its path: the search path does not
    // choose the code that runs.
    void* lib = dlopen(QV_TCL_LIBRARY, RTLD_NOW | RTLD_GLOBAL);
    if (!lib) {
        const int err = errno;
        const char* why = dlerror();
        throw AceException("Couldn't load TCL 8.6 implementation", "System error: %d (%s)", err,
                           why ? why : QV_TCL_LIBRARY);
    }
    using FindExecutable = void (*)(const char*);
    using CreateInterp = Tcl_Interp* (*)();
    auto find = reinterpret_cast<FindExecutable>(dlsym(lib, "Tcl_FindExecutable"));
    auto create = reinterpret_cast<CreateInterp>(dlsym(lib, "Tcl_CreateInterp"));
    if (!find || !create)
        throw AceException("Couldn't load TCL 8.6 implementation", "System error: %d (%s)", 0,
                           "Tcl_CreateInterp not found");
    find(nullptr);  // lets Tcl_Init find the script library
    Tcl_Interp* interp = create();
    // Without the stubs table no Tcl call can be made, not even the deletion.
    if (!interp || kol_init_stubs(interp) != 0)
        throw AceException(init_failure, "Error String: '%s', Error Info: '%s'", "no Tcl 8.6 stubs table",
                           "");
    kol_bind_interp_thread(interp);
    try {
        Tcl_SetSystemEncoding(interp, "utf-8");
        if (Tcl_Init(interp) == TCL_ERROR) throw_init_failure(interp);
        Tcl_CreateObjCommand(interp, "qv_log", qv_log, nullptr, nullptr);
        Tcl_SetVar2(interp, "auto_path", nullptr, QV_TCL_PKG_DIR,
                    TCL_GLOBAL_ONLY | TCL_APPEND_VALUE | TCL_LIST_ELEMENT);
        if (!Tcl_PkgRequireEx(interp, "qvkol", "90.0", 1, nullptr)) throw_init_failure(interp);
    } catch (...) {
        Tcl_DeleteInterp(interp);
        throw;
    }
    return interp;
}

}  // namespace

Tcl_Interp* kol_create_scripting_interp() {
    struct Start {
        std::mutex mutex;
        std::condition_variable cv;
        bool ready = false;
        Tcl_Interp* interp = nullptr;
        std::exception_ptr error;
    };
    auto start = std::make_shared<Start>();
    // The interpreter's own thread: it makes the interpreter, then serves
    // every call of it for the life of the process.
    std::thread([start] {
        AceWorkerScope registered;
        Tcl_Interp* interp = nullptr;
        std::exception_ptr error;
        try {
            interp = make_scripting_interp();
        } catch (...) {
            error = std::current_exception();
        }
        {
            std::lock_guard<std::mutex> lock(start->mutex);
            start->interp = interp;
            start->error = error;
            start->ready = true;
        }
        start->cv.notify_all();
        if (interp) kol_serve_interp_calls();
    }).detach();
    std::unique_lock<std::mutex> lock(start->mutex);
    start->cv.wait(lock, [&] { return start->ready; });
    if (start->error) std::rethrow_exception(start->error);
    return start->interp;
}
