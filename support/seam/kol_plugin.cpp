#include "seam/kol_plugin.h"

#include <atomic>
#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/io/file.h"
#include "kol/convert.h"
#include "kol/kol.h"
#include "seam/kol_engine.h"

namespace {

std::recursive_mutex plugin_mutex;
std::atomic<Tcl_Interp*> plugin_interp{nullptr};
std::thread::id plugin_thread;

void interp_deleted(ClientData data, Tcl_Interp*) {
    Tcl_Interp* expected = static_cast<Tcl_Interp*>(data);
    plugin_interp.compare_exchange_strong(expected, nullptr);
}

KolTransform prototype;
TeraTransformNode node(&prototype, 0);

KolAliasGenerator alias_prototype;
DastAliasPrototypeNode alias_node = {nullptr, &alias_prototype, 0};
[[maybe_unused]] const bool alias_linked = (dast_link_alias_prototype(&alias_node), true);

const char* const alias_result_type = "class DastAliasGenResult * __ptr64";

// The words of command, one reference each, in the arena with `extra` slots
// after them; 0 words when it is no list whose first word is a proc of the
// scripts. On the plug-in interpreter's thread.
int split_proc_command(Tcl_Interp* interp, const char* command, int extra, AceAttach* arena, Tcl_Obj*** out) {
    *out = nullptr;
    if (!command) return 0;
    Tcl_Obj* list = Tcl_NewStringObj(command, -1);
    Tcl_IncrRefCount(list);
    int n = 0;
    Tcl_Obj** elems = nullptr;
    if (Tcl_ListObjGetElements(nullptr, list, &n, &elems) != TCL_OK || n == 0 ||
        !kol_is_user_proc(interp, Tcl_GetString(elems[0])))
        n = 0;
    if (n > 0) {
        *out = static_cast<Tcl_Obj**>(arena->calloc(sizeof(Tcl_Obj*) * (n + extra)));
        for (int i = 0; i < n; ++i) {
            (*out)[i] = elems[i];
            Tcl_IncrRefCount(elems[i]);
        }
    }
    Tcl_DecrRefCount(list);
    return n;
}

// Drops the references of words taken on the plug-in interpreter's thread;
// elsewhere, or after the interpreter, they are left.
void release_words(Tcl_Obj** words, int n) {
    if (!words || !kol_get_method_interp() || std::this_thread::get_id() != plugin_thread) return;
    for (int i = 0; i < n; ++i) Tcl_DecrRefCount(words[i]);
}

}  // namespace

void kol_set_method_interp(Tcl_Interp* interp) {
    std::lock_guard<std::recursive_mutex> lock(plugin_mutex);
    if (!interp || plugin_interp.load()) return;
    plugin_thread = std::this_thread::get_id();
    plugin_interp.store(interp);
    Tcl_CallWhenDeleted(interp, interp_deleted, interp);
}

Tcl_Interp* kol_get_method_interp() {
    return plugin_interp.load();
}

KolPluginScope::KolPluginScope() : lock_(plugin_mutex, std::defer_lock), interp_(plugin_interp.load()) {
    if (!interp_) throw AceException("Tcl interpreter not initialized.");
    // Checked before the lock: a worker thread of a kernel call that a proc
    // made must not wait for the thread that waits for it.
    if (std::this_thread::get_id() != plugin_thread)
        throw AceException("Tcl plug-in called off the interpreter's thread",
                           "Tcl code runs only on the thread that owns the plug-in interpreter");
    lock_.lock();
    Tcl_Preserve(interp_);
}

KolPluginScope::~KolPluginScope() {
    // The leak check of the scripts' handles, its report dropped.
    kol_object_statistics(nullptr);
    Tcl_Release(interp_);
}

KolTransform::~KolTransform() {
    release();
}

void KolTransform::release() {
    release_words(words_, numWords_);
    words_ = nullptr;
    numWords_ = 0;
}

int KolTransform::set_command(const char* command) {
    release();
    command_ = command ? arena_.strdup(command) : nullptr;
    if (!command_) return 0;
    KolPluginScope scope;
    numWords_ = split_proc_command(scope.interp(), command_, 1, &arena_, &words_);
    return numWords_ > 0 ? 0 : -1;
}

void KolTransform::run(const char* text, int n, const char* what) {
    KolPluginScope scope;
    if (numWords_ == 0) throw AceException(what, "Transforming '%s' without a command", text);
    Tcl_Obj* saved = words_[n];
    Tcl_Obj* arg = Tcl_NewStringObj(text, -1);
    Tcl_IncrRefCount(arg);
    words_[n] = arg;
    const int rc = Tcl_EvalObjv(scope.interp(), n + 1, words_, TCL_EVAL_GLOBAL);
    words_[n] = saved;
    Tcl_DecrRefCount(arg);
    if (rc != TCL_OK)
        throw AceException(what, "Transforming string '%s' with function '%s'. Error String: '%s'", text,
                           command_, Tcl_GetStringResult(scope.interp()));
}

char* KolTransform::code(const char* text, AceAttach* arena) {
    if (!text) return nullptr;
    KolPluginScope scope;
    run(text, numWords_, "Error in kol transformation code. ");
    return arena->strdup(Tcl_GetStringResult(scope.interp()));
}

int KolTransform::code_list(const char* text, char*** list, AceAttach* arena) {
    *list = nullptr;
    if (!text) return 0;
    KolPluginScope scope;
    run(text, numWords_, "Error in kol transformation code");
    const char** words = nullptr;
    const int n = kol_split_words(scope.interp(), Tcl_GetStringResult(scope.interp()), &words, arena);
    if (n < 0)
        throw AceException("Error in kol transformation code", "Transforming %s with %s", text, command_);
    *list = const_cast<char**>(words);
    return n;
}

int KolTransform::eval(const char* text) {
    if (!text || numWords_ == 0) return 0;
    KolPluginScope scope;
    run(text, 1, "Error in kol evaluation code. ");
    int value = 0;
    if (Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(scope.interp()), &value) != TCL_OK) value = 0;
    return value;
}

int KolTransform::read(AceFile* file) {
    AceAttach scratch;
    const char* command = file->get_string_attach(&scratch);
    return set_command(command) < 0 || !command_ ? -1 : 0;
}

int KolTransform::write(AceFile* file) {
    return file->put_string(command_) < 0 ? -1 : 0;
}

int KolTransform::magic() const {
    static const int32_t magic = ace_str_to_magic("KOLX");
    return magic;
}

TeraTransform* KolTransform::create(const char* name, const char* /*encoding*/) const {
    auto* t = new KolTransform;
    if (!name) return t;
    // Every name no other transformation took comes here: without an
    // interpreter, or when it names no proc of the scripts, there is none.
    if (!kol_get_method_interp()) {
        delete t;
        return nullptr;
    }
    try {
        if (t->set_command(name) == 0) return t;
    } catch (const AceException& e) {
        e.print(AceReporter::use_default());
    }
    delete t;
    return nullptr;
}

TeraTransform* KolTransform::clone() const {
    auto* t = new KolTransform;
    try {
        if (t->set_command(command_) == 0) return t;
    } catch (const AceException&) {
    }
    delete t;
    return nullptr;
}

KolAliasGenerator::~KolAliasGenerator() {
    release();
}

void KolAliasGenerator::release() {
    release_words(words_, numWords_);
    words_ = nullptr;
    numWords_ = 0;
}

DastAliasScriptingGenerator* KolAliasGenerator::create(const char* configureCmd, const char* generateCmd) {
    if (!generateCmd || !*generateCmd || !kol_get_method_interp()) return nullptr;
    auto* g = new KolAliasGenerator;
    g->configureCmd_ = configureCmd ? g->arena_.strdup(configureCmd) : nullptr;
    g->generateCmd_ = g->arena_.strdup(generateCmd);
    try {
        KolPluginScope scope;
        g->numWords_ = split_proc_command(scope.interp(), g->generateCmd_, 2, &g->arena_, &g->words_);
    } catch (const AceException& e) {
        e.print(AceReporter::use_default());
    }
    if (g->numWords_ > 0) return g;
    delete g;
    return nullptr;
}

DastAliasGenerator* KolAliasGenerator::clone() const {
    return alias_prototype.create(configureCmd_, generateCmd_);
}

int KolAliasGenerator::configure(const char* options, AceReporter* reporter) {
    if (!configureCmd_ || !*configureCmd_) return 0;
    KolPluginScope scope;
    AceAttach scratch;
    Tcl_Obj** words = nullptr;
    const int n = split_proc_command(scope.interp(), configureCmd_, 1, &scratch, &words);
    if (n == 0) {
        AceReporter::printf(reporter, "Configure kol alias generator: '%s' names no proc of the scripts\n",
                            configureCmd_);
        return -1;
    }
    int count = n;
    if (options && *options) {
        words[count] = Tcl_NewStringObj(options, -1);
        Tcl_IncrRefCount(words[count++]);
    }
    AceReporter::printf(reporter, "Configure kol alias generator with command: '%s' options: '%s'\n",
                        configureCmd_, options ? options : "");
    const int rc = Tcl_EvalObjv(scope.interp(), count, words, TCL_EVAL_GLOBAL);
    const std::string message = Tcl_GetStringResult(scope.interp());
    int value = 0;
    if (rc == TCL_OK && Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(scope.interp()), &value) != TCL_OK)
        value = 0;
    for (int i = 0; i < count; ++i) Tcl_DecrRefCount(words[i]);
    if (rc != TCL_OK)
        throw AceException("Error in kol alias configuration code", "Executing '%s' Error String: '%s'",
                           configureCmd_, message.c_str());
    return value;
}

int KolAliasGenerator::generate_aliases(const char* string, DastAliasResult* result, AceReporter* reporter) {
    if (!string || !result || numWords_ == 0) return 0;
    KolPluginScope scope;
    DastAliasGenResult found(this);
    kol_register_object(alias_result_type, &found);
    struct Unregister {
        const void* p;
        ~Unregister() { kol_unregister_object(p); }
    } unregister{&found};
    Tcl_Obj* handle = Tcl_NewWideIntObj(Tcl_WideInt(intptr_t(&found)));
    Tcl_Obj* value = Tcl_NewStringObj(string, -1);
    Tcl_IncrRefCount(handle);
    Tcl_IncrRefCount(value);
    words_[numWords_] = handle;
    words_[numWords_ + 1] = value;
    const int rc = Tcl_EvalObjv(scope.interp(), numWords_ + 2, words_, TCL_EVAL_GLOBAL);
    words_[numWords_] = words_[numWords_ + 1] = nullptr;
    Tcl_DecrRefCount(handle);
    Tcl_DecrRefCount(value);
    if (rc != TCL_OK) {
        const char* info = Tcl_GetVar2(scope.interp(), "errorInfo", nullptr, TCL_GLOBAL_ONLY);
        throw AceException("Error in kol alias generation code", "Transforming %s with %s:\n%s", string,
                           generateCmd_, info ? info : Tcl_GetStringResult(scope.interp()));
    }
    result->append_result(&found);
    kol_object_statistics(reporter);
    return 0;
}
