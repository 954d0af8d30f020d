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

KolPluginScope::KolPluginScope() : lock_(plugin_mutex), interp_(plugin_interp.load()) {
    if (!interp_) throw AceException("Tcl interpreter not initialized.");
    if (std::this_thread::get_id() != plugin_thread)
        throw AceException("Tcl plug-in called off the interpreter's thread",
                           "Tcl code runs only on the thread that owns the plug-in interpreter");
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
    // The words belong to the plug-in interpreter's thread; a transformation
    // destroyed elsewhere (or after the interpreter) leaves them.
    if (words_ && kol_get_method_interp() && std::this_thread::get_id() == plugin_thread)
        for (int i = 0; i < numWords_; ++i) Tcl_DecrRefCount(words_[i]);
    words_ = nullptr;
    numWords_ = 0;
}

int KolTransform::set_command(const char* command) {
    release();
    command_ = command ? arena_.strdup(command) : nullptr;
    if (!command_) return 0;
    KolPluginScope scope;
    Tcl_Obj* list = Tcl_NewStringObj(command_, -1);
    Tcl_IncrRefCount(list);
    int n = 0;
    Tcl_Obj** elems = nullptr;
    int rc = -1;
    if (Tcl_ListObjGetElements(nullptr, list, &n, &elems) == TCL_OK && n > 0 &&
        kol_is_user_proc(scope.interp(), Tcl_GetString(elems[0]))) {
        words_ = static_cast<Tcl_Obj**>(arena_.malloc(sizeof(Tcl_Obj*) * (n + 1)));
        for (int i = 0; i < n; ++i) {
            words_[i] = elems[i];
            Tcl_IncrRefCount(words_[i]);
        }
        numWords_ = n;
        rc = 0;
    }
    Tcl_DecrRefCount(list);
    return rc;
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
