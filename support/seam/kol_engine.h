// The Tcl script engine: users' Tcl code in one interpreter, reached
// through the kernel's Tcl stubs table. Scripts see the kernel through the
// binding's commands: a session goes to a hook as the handle the commands
// take, and the hook's result comes back as such a handle. Every operation
// runs on the interpreter's thread: a call from another thread is handed
// over (kol_interp_call).
#pragma once

#include <tcl.h>

#include "dare/manager/dare_script_engine.h"

class KolEngine final : public ScriptEngine {
  public:
    // Holds interp (Tcl_Preserve) until destroyed; null allows only source,
    // which then does nothing.
    explicit KolEngine(Tcl_Interp* interp);
    ~KolEngine() override;

    // Evaluates directory "/" file (the file alone without a directory);
    // a failure throws "Error initializing server side scripting. ".
    int source(const char* file, const char* directory) override;
    // "qv_precision": the precision written as signed decimal; -1 above 999.
    int set_precision(int precision) override;
    int set_data_dir(const char* directory) override;       // "qv_data_dir"
    int set_resources_dir(const char* directory) override;  // "qv_resources_dir"
    int set_global_variable(const char* name, const char* value) override;
    // Appends directory, every "\" made "/", as one element of "auto_path".
    int append_auto_path(const char* directory) override;
    int session_init(DastSession*) override { return 0; }
    // Calls the proc hook with the session handle and the two lists of the
    // fields' query strings and call-mode names. Only a proc the scripts
    // defined runs; its result must be 0 or the handle of a result recorded
    // for the script, which then passes to the caller. Every other outcome
    // throws "Error running Tcl session hook.". A session the outermost hook
    // recorded is forgotten again on every path.
    DastResult* session_hook(DastSession* session, const DareMultiQuery* query, const char* hook) override;
    int collect_garbage(int) override { return 0; }
    int has_garbage_collection() override { return 0; }
    int log_class(const char*, const char*, const char*) override { return 0; }
    int unlog_class(const char*) override { return 0; }

    Tcl_Interp* interp() const { return interp_; }

  private:
    int set_global(const char* name, const char* value);
    // session_hook on the interpreter's thread.
    DastResult* run_hook(DastSession* session, const DareMultiQuery* query, const char* hook);
    Tcl_Interp* interp_;
    int nesting_ = 0;  // session_hook calls running on this engine
};

// What a name from a stored form, an option text or a hook may call: 1 when
// name is exactly a proc of interp (`info procs`, resolved at global level)
// that its users' scripts defined. Tcl's library is never such a proc: the
// procs interp had when the package was loaded into it, those that a
// `package require` has defined since, those of Tcl's auto-load index
// (`auto_index`, filled from the auto_path directories) and those of the
// namespace ::tcl; an imported proc counts by its original too. 0 for
// anything else: built-in commands, library procs, other commands, unknown
// names, and every name of an interpreter the package was never loaded
// into.
int kol_is_user_proc(Tcl_Interp* interp, const char* name);
// The same as three answers: 1 a proc of the users' scripts, -1 a command
// that is none (a built-in, a library proc, an alias), 0 no command.
int kol_proc_name_kind(Tcl_Interp* interp, const char* name);
// Records the procs interp has now as its library's and follows every
// `package require` from now on (an execution trace of `package`); once
// per interpreter. The package entry calls it when the package is loaded,
// so procs defined before the package is loaded count as the library's.
void kol_record_library_procs(Tcl_Interp* interp);

// A new interpreter for server-side scripting in a host that is not Tcl: the
// build's Tcl library loaded by its path, the kernel's stubs table bound to
// it, "utf-8" as system encoding, Tcl initialised, the command "qv_log" (one
// argument, printed on the scripting reporter) and the package "qvkol" 90.0
// from the build's package index. The interpreter is made on a thread of its
// own, which serves every call of it (the engine's operations and the
// plug-ins, kol_interp_call) for the life of the process. Throws
// AceException on failure.
Tcl_Interp* kol_create_scripting_interp();
