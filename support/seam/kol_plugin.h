// What the Tcl plug-ins share: the plug-in interpreter in which user procs
// serve the kernel, the hand-over of calls to the thread that owns an
// interpreter; and the Tcl transformation and alias generator, whose work
// procs of the scripts do.
//
// Tcl code runs only on the thread that owns its interpreter. A call made on
// another thread is handed to that thread and waited for: the owner serves
// such calls while it waits in the kernel (for threads of its own, or for a
// call it handed on itself) and while its Tcl event loop runs (vwait, update:
// each hand-over also queues a Tcl event to that thread), and the thread of a
// scripting interpreter serves them all the time. A plug-in whose proc makes the kernel call another Tcl
// plug-in on the owner's thread runs at once, nested.
#pragma once

#include <tcl.h>

#include <functional>

#include "ace/core/mem.h"
#include "dast/alias/dast_alias_generator.h"
#include "tera/transform/transform.h"

// Makes interp the plug-in interpreter, owned by the calling thread: every
// interpreter that initialises the package takes the plug-ins over, the most
// recent one wins. When Tcl deletes the plug-in interpreter, the most recent
// living one that initialised the package takes over again (none: no plug-in
// interpreter).
void kol_set_method_interp(Tcl_Interp* interp);
// The plug-in interpreter; null when none is set.
Tcl_Interp* kol_get_method_interp();

// Records that interp is used on the calling thread only, until Tcl deletes
// it; other threads' calls of it are then handed to this thread.
void kol_bind_interp_thread(Tcl_Interp* interp);
// Runs work on interp's thread: at once on that thread or for an interpreter
// no thread was bound to; otherwise handed over and waited for (serving the
// calling thread's own hand-overs meanwhile). An exception of work is
// rethrown to the caller.
void kol_interp_call(Tcl_Interp* interp, const std::function<void()>& work);
// Runs work with the plug-in interpreter on its thread, the interpreter held
// for the call; then the leak check of the scripts' handles, its report
// dropped. Throws AceException "Tcl interpreter not initialized." without a
// plug-in interpreter.
void kol_plugin_call(const std::function<void(Tcl_Interp*)>& work);
// Evaluates script at global level in interp (on its thread). 0; -1 for a
// null interpreter. A Tcl error throws AceException "Error evaluating
// command\n" with the result and "::errorInfo".
int kol_eval_script(Tcl_Interp* interp, const char* script);
// Sources file, joined behind directory when one is given, in interp (on its
// thread). 0; -1 for a null interpreter or file. A Tcl error throws
// AceException "Error sourcing tcl file\n" with the result and
// "::errorInfo".
int kol_source_file(Tcl_Interp* interp, const char* file, const char* directory);
// Serves the calls handed to the calling thread for ever (the body of a
// thread that owns a scripting interpreter).
[[noreturn]] void kol_serve_interp_calls();

// A transformation done by a Tcl command: the command's words, then the text.
// Its first word must name a proc of the scripts, checked whenever the
// command is set (create, read, clone): built-ins and unknown names make no
// transformation.
class KolTransform final : public TeraTransform {
  public:
    KolTransform() = default;
    ~KolTransform() override;

    // The command's result as a Tcl list: the number of texts, null-ended
    // in the arena; a null text gives 0 and a null list.
    int code_list(const char* text, char*** list, AceAttach* arena) override;
    // The command's result text in the arena; null for a null text.
    char* code(const char* text, AceAttach* arena) override;
    // The first word and the text; the result as an integer (0 when it is
    // none); 0 for a null text or no command.
    int eval(const char* text) override;
    // The command as a string; -1 when it names no proc of the scripts.
    int read(AceFile* file) override;
    int write(AceFile* file) override;
    int magic() const override;
    // A transformation for name, null when its first word is no proc of the
    // plug-in interpreter; an empty one (for read) for a null name.
    TeraTransform* create(const char* name, const char* encoding) const override;
    TeraTransform* clone() const override;
    bool is_thread_safe() const override { return false; }

  private:
    // Splits command into words; -1 (no words) when it is not a list whose
    // first word is a proc of the scripts.
    int set_command(const char* command);
    void release();
    // Evaluates the words and text (n words: all, or just the first) in
    // interp, on its thread.
    void run(Tcl_Interp* interp, const char* text, int n, const char* what);

    AceAttach arena_;
    char* command_ = nullptr;
    Tcl_Obj** words_ = nullptr;  // one reference each, plus a spare slot for the text
    int numWords_ = 0;
};

// An alias generator done by Tcl procs: the generation command's words, then
// the handle of a result the proc adds aliases to, then the value. Both
// commands must name procs of the scripts; configure passes the options as
// one word, never as script text.
class KolAliasGenerator final : public DastAliasScriptingGenerator {
  public:
    KolAliasGenerator() = default;
    ~KolAliasGenerator() override;

    DastAliasGenerator* clone() const override;
    // Runs the command on the value and appends the aliases it added to
    // result; 0. A Tcl error throws "Error in kol alias generation code".
    int generate_aliases(const char* string, DastAliasResult* result, AceReporter* reporter) override;
    // The configuration command's words and, when not empty, the options as
    // one more word; the result as an integer (0 when it is none). 0 and
    // nothing run without a configuration command; -1 when it names no proc.
    int configure(const char* options, AceReporter* reporter) override;
    bool is_parallel_safe() const override { return false; }
    // 0 when the generation command is split; -1 otherwise.
    int init() override { return numWords_ > 0 ? 0 : -1; }
    // Null for a null or empty generation command, or one naming no proc.
    DastAliasScriptingGenerator* create(const char* configureCmd, const char* generateCmd) override;

  private:
    void release();
    AceAttach arena_;
    char* configureCmd_ = nullptr;
    char* generateCmd_ = nullptr;
    Tcl_Obj** words_ = nullptr;  // the generation command's words plus two slots
    int numWords_ = 0;
};
