/*
 * Runs Java scripting classes inside the process: builds the options, starts a Java virtual
 * machine through JNI, loads a script class, and calls its hooks and static methods with native
 * sessions and results wrapped as Java objects. source or set_default_class must come before the
 * hooks, as they set script_class_ and the class bindings that RinThreadAttach hands out. A hook
 * call wraps the session, calls Java, strips the wrapper again, turns a pending Java exception
 * into an AceException and takes a collection step. The bindings and the list of allowed transform
 * classes are shared by the process and guarded by one recursive mutex.
 */
#include "rin/rin_engine.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/platform.h"
#include "ace/core/reporter.h"
#include "ace/core/string_list.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "ace/core/util.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "dast/method/dast_options.h"
#include "rin/convert.h"
#include "rin/jvm.h"
#include "rin/reporter.h"
#include "rin/rin.h"

const char* const RIN_SCRIPTING_ERROR = "Error in Java Ravelstane Scripting";

namespace {

// Class names in the slash form that JNI lookups need. RIN_PACKAGE is a literal glued to the name
// at compile time, so it has to end with its own slash; the dollar sign names a nested class.
const char* const engine_session_path = RIN_PACKAGE "DastSession";
const char* const engine_result_path = RIN_PACKAGE "DastResult";
const char* const engine_mode_path = RIN_PACKAGE "DastSession$Mode";
// A hook takes the session, an array of query texts and an array of modes, and returns a result. A
// script method with other parameters is not found by session_hook, even if its name matches.
const char* const engine_hook_signature = "(L" RIN_PACKAGE "DastSession;[Ljava/lang/String;[L" RIN_PACKAGE
                                          "DastSession$Mode;)L" RIN_PACKAGE "DastResult;";

// The requests since System.gc last ran.
std::atomic<int> gc_counter{0};
// The engine of the process: a virtual machine is made once.
std::atomic<bool> vm_made{false};

// Slot 0 holds the Method binding and slot 1 the Transform binding, as rin_binding maps them. Hold
// rin_binding_mutex while reading or changing a slot.
RinBinding engine_bindings[2];
// The set is allocated once and never deleted, so it still exists while static objects are
// destroyed at process exit. Its users hold rin_binding_mutex.
std::set<std::string>& engine_allowed_classes() {
    static auto* s = new std::set<std::string>;
    return *s;
}

// Cuts at the last slash of either kind: "/opt/x/run" gives "/opt/x". A null path, or one without
// a slash, gives an empty string.
std::string engine_dir_of(const char* path) {
    if (!path) return {};
    const char* slash = nullptr;
    for (const char* c = path; *c; ++c)
        if (*c == '/' || *c == '\\') slash = c;
    return slash ? std::string(path, slash - path) : std::string();
}

std::string engine_slashes(std::string s) {
    for (char& c : s)
        if (c == '\\') c = '/';
    return s;
}

// A machine already running in the process, found without loading one.
bool engine_vm_running() {
    using GetCreated = jint (*)(JavaVM**, jsize, jsize*);
    // A loaded library does not prove a running machine, so the library is asked. n receives the
    // number of machines that exist, although the buffer has room for one; a handle without the
    // symbol counts as not running.
    auto running = [](void* handle) {
        auto created = reinterpret_cast<GetCreated>(dlsym(handle, "JNI_GetCreatedJavaVMs"));
        JavaVM* vm = nullptr;
        jsize n = 0;
        return created && created(&vm, 1, &n) == JNI_OK && n > 0;
    };
    // The global scope comes first, which covers a host that exposes the JNI symbols itself. A
    // library loaded with RTLD_LOCAL is not visible there, hence the search by path below.
    if (running(RTLD_DEFAULT)) return true;
    const char* home = getenv("JAVA_HOME");
    std::vector<std::string> paths;
    // Only an absolute JAVA_HOME is used, here and in preload_default_jvm; a relative one is
    // treated as if it were unset.
    if (home && home[0] == '/') {
        paths.push_back(std::string(home) + "/lib/server/libjvm.so");
        paths.push_back(std::string(home) + "/jre/lib/server/libjvm.so");
    }
    paths.push_back("libjvm.so");
    for (const auto& p : paths) {
        // RTLD_NOLOAD gives a handle only if the library is already in the process, so asking
        // loads nothing. A handle that is returned still counts as a reference, which the dlclose
        // below gives back.
        void* h = dlopen(p.c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (!h) continue;
        const bool r = running(h);
        dlclose(h);
        if (r) return true;
    }
    return false;
}

// Where JAVA_HOME names no machine, the default JDK is loaded by its
// absolute path, so that the loader's last step (the plain name) finds that
// library, already loaded, instead of searching the library path. The
// library stays loaded for the process, as its machine does.
void preload_default_jvm(AceReporter* rep) {
    const char* home = getenv("JAVA_HOME");
    if (home && home[0] == '/') {
        for (const char* sub : {"/lib/server/libjvm.so", "/jre/lib/server/libjvm.so"})
            if (access((std::string(home) + sub).c_str(), R_OK) == 0) return;
    }
    for (const char* p : {"/usr/lib/jvm/default-java/lib/server/libjvm.so",
                          "/usr/lib/jvm/java-17-openjdk-amd64/lib/server/libjvm.so"}) {
        // The handle is deliberately not closed: closing it could unload the library before the
        // loader asks for it by its plain name.
        if (dlopen(p, RTLD_NOW | RTLD_LOCAL)) {
            AceReporter::info(rep, "JAVA_HOME names no Java virtual machine: using %s", p);
            return;
        }
    }
    AceReporter::warning(rep,
                         "No libjvm.so under JAVA_HOME or the default JDK: loading it by its plain name");
}

// The class of a "Class.method" name, or the given default; the method part.
jclass engine_static_lookup(JNIEnv* env, jclass fallback, const char* name, std::string* method, bool* own) {
    // The name is split at its first dot, so the class part has to use slashes: "pkg/Tool.run"
    // gives class "pkg/Tool" and method "run", while "run" alone stays with the fallback class.
    const char* dot = std::strchr(name, '.');
    *own = false;
    if (!dot) {
        *method = name;
        return fallback;
    }
    *method = dot + 1;
    std::string cls(name, dot - name);
    // A class that is not found is reported by a null return with the Java exception printed and
    // cleared, so the caller must test the result. The reference is a local one and ends with the
    // caller's frame, unlike the fallback, which the engine keeps.
    jclass c = env->FindClass(cls.c_str());
    if (env->ExceptionCheck()) env->ExceptionDescribe();
    env->ExceptionClear();
    *own = c != nullptr;
    return c;
}

// The text of a Java string (its local reference deleted); empty for null
// or a text that cannot be read.
std::string engine_text(JNIEnv* env, jstring s) {
    std::string text;
    if (!s) return text;
    // The converted text is tied to this arena, so it is copied into the string before the arena
    // goes out of scope. A failed conversion leaves the string empty, and the local reference is
    // deleted in either case.
    AceAttach arena;
    try {
        const char* u = rin_jstring_to_utf8(env, s, &arena);
        if (u) text = u;
    } catch (const AceException&) {
    }
    env->DeleteLocalRef(s);
    return text;
}

// Takes the wrapper off a Java object of class_path (its ref becomes 0) and
// makes the wrapper forget its kernel object without deleting it. The
// object, and in *owned whether the wrapper owned it; null for a null object
// or one without a live wrapper.
void* engine_detach_wrap(JNIEnv* env, jobject obj, const char* class_path, bool* owned) {
    *owned = false;
    if (!obj) return nullptr;
    jfieldID f = rin_ref_field(env, class_path);
    // The hold keeps the wrapper alive through the steps below, even once the Java object no
    // longer refers to it.
    RinWrap* w = rin_hold_wrap(env->GetLongField(obj, f), class_path);
    // With the field at 0, a script that kept the Java object can no longer reach the kernel
    // object through it after the call.
    rin_store_ref(env, obj, class_path, 0);
    if (!w) return nullptr;
    // The object and its ownership are read before disown, which changes the ownership, and before
    // the two references are given back, after which w must not be used.
    void* object = w->raw_object();
    *owned = w->owned.load() != 0;
    w->disown();
    w->unreference(false);  // the Java object's reference
    w->unreference(false);  // the hold
    return object;
}

// Calls a static method of QVUtils when it exists; the answer is not used.
void engine_call_utils(JNIEnv* env, jclass utils, const char* name, const char* signature,
                       const jvalue* args) {
    if (!utils) return;
    // A missing method leaves a NoSuchMethodError pending, and a method that is found may throw;
    // the single clear at the end covers both, so callers never see an exception from here.
    jmethodID m = env->GetStaticMethodID(utils, name, signature);
    if (m) env->CallStaticIntMethodA(utils, m, args);
    env->ExceptionClear();
}

// The static method name (signature sig) of the class at path, its class in
// *cls; AceException no_class or no_method, with the Java exception cleared,
// when either is missing.
jmethodID static_method(JNIEnv* env, const char* path, const char* name, const char* sig, jclass* cls,
                        const char* no_class, const char* no_method) {
    *cls = env->FindClass(path);
    // The exception is cleared before the throw because the C++ handler may go on to make JNI
    // calls, and most of those are not permitted while a Java exception is pending.
    if (!*cls) {
        env->ExceptionClear();
        throw AceException(no_class);
    }
    jmethodID m = env->GetStaticMethodID(*cls, name, sig);
    if (!m) {
        env->ExceptionClear();
        throw AceException(no_method);
    }
    return m;
}

}  // namespace

// ---- options ----

std::vector<std::string> rin_vm_options(const char* executable, const char* class_path, int heap_size,
                                        const char* extra_options, const char* error_dir,
                                        AceReporter* reporter) {
    std::vector<std::string> options;
    const std::string lib = engine_slashes(engine_dir_of(executable));
    options.push_back("-Djava.library.path=" + lib);
    AceReporter::info(reporter, "Using Java Library Path: %s", options.back().c_str());
    std::string path;
    // Entries may be separated by semicolons or colons and empty ones are dropped. With the
    // executable "/opt/x/run", the class path "a;;b" becomes "a:b:/opt/x/rin.jar".
    if (class_path) {
        std::string entry;
        auto add = [&] {
            if (!entry.empty()) path += engine_slashes(entry) + ":";
            entry.clear();
        };
        for (const char* c = class_path; *c; ++c) {
            if (*c == ';' || *c == ':')
                add();
            else
                entry += *c;
        }
        add();
    }
    // Each entry already ends with a colon, so the jar can be appended directly. It comes last,
    // and Java searches in order, so a class of the same name in an earlier entry wins.
    options.push_back("-Djava.class.path=" + path + lib + "/rin.jar");
    AceReporter::info(reporter, "Using Java Class Path: %s", options.back().c_str());
    // The constructor refuses small heaps before it gets here; the clamp keeps -Xmx valid for
    // other callers, so 0 or a negative size becomes "-Xmx1m".
    const int heap = heap_size < 1 ? 1 : heap_size;
    options.push_back("-Xmx" + std::to_string(heap) + "m");
    AceReporter::info(reporter, "Using Java Heap Size (max): %i MB", heap);
    // These three leave signals to the process: -Xrs stops the machine from taking over
    // termination signals such as SIGINT and SIGTERM, and the other two let native handlers
    // coexist with the ones the machine needs for itself.
    options.push_back("-Xrs");
    options.push_back("-XX:+AllowUserSignalHandlers");
    options.push_back("-XX:+UseSignalChaining");
    if (error_dir) {
        // The machine itself replaces %p with the process id when it writes the file, so it must
        // reach it unexpanded.
        options.push_back(std::string("-XX:ErrorFile=") + error_dir + "/hs_err_pid%p.log");
        AceReporter::info(reporter, "Writing Java error file to '%s'", options.back().c_str());
    }
    if (extra_options && *extra_options) {
        std::string piece;
        // The loop also handles the terminating zero, so that the last piece is stored. Blanks are
        // not merged: "-Xint  -Xss2m" gives "-Xint", an empty piece and "-Xss2m". There is no
        // quoting, so an option cannot contain a blank.
        for (const char* c = extra_options;; ++c) {
            if (*c == ' ' || !*c) {
                options.push_back(piece);
                piece.clear();
                if (!*c) break;
            } else {
                piece += *c;
            }
        }
    }
    // The limit applies to the whole list, fixed options and empty pieces included, although the
    // constructor later leaves the empty ones out.
    if (options.size() > static_cast<size_t>(RIN_MAX_VM_OPTIONS))
        throw AceException(RIN_SCRIPTING_ERROR, "Too many Java VM options: %d (at most %d)",
                           static_cast<int>(options.size()), RIN_MAX_VM_OPTIONS);
    return options;
}

// ---- errors ----

void rin_raise_java_error(JNIEnv* env, const char* message) {
    // Builds "message: exception text", adds the Java stack trace if QVUtils can supply one, and
    // always ends by throwing AceException. Code after a call to it is therefore not reached,
    // which the callers rely on instead of returning an error.
    std::string text;
    if (message) text = std::string(message) + ": ";
    if (env && env->ExceptionCheck()) {
        // The throwable is fetched first because ExceptionDescribe and ExceptionClear remove the
        // pending exception, and the lookups below need a state without one.
        jthrowable t = env->ExceptionOccurred();
        env->ExceptionDescribe();
        env->ExceptionClear();
        std::string what;
        if (t) {
            jclass throwable = env->FindClass("java/lang/Throwable");
            jmethodID to_string =
                throwable ? env->GetMethodID(throwable, "toString", "()Ljava/lang/String;") : nullptr;
            if (to_string) {
                // toString may be overridden by a script's exception class and throw in turn. That
                // second exception is dropped, and the fixed text further down stands in for the
                // description.
                auto s = static_cast<jstring>(env->CallObjectMethod(t, to_string));
                if (!env->ExceptionCheck()) {
                    what = engine_text(env, s);  // also deletes the local reference
                } else {
                    env->ExceptionClear();
                    if (s) env->DeleteLocalRef(s);
                }
            }
            env->ExceptionClear();
            text += what.empty() ? "No further information available." : what;
            // The stack trace is an extra: without QVUtils or its method the error is still
            // raised, with the description alone.
            jclass utils = env->FindClass(RIN_PACKAGE "QVUtils");
            env->ExceptionClear();
            jmethodID trace = utils ? env->GetStaticMethodID(utils, "getStackTrace",
                                                             "(Ljava/lang/Throwable;)Ljava/lang/String;")
                                    : nullptr;
            env->ExceptionClear();
            if (trace) {
                auto s = static_cast<jstring>(env->CallStaticObjectMethod(utils, trace, t));
                if (env->ExceptionCheck()) {
                    env->ExceptionDescribe();
                    env->ExceptionClear();
                } else if (const std::string u = engine_text(env, s); !u.empty()) {
                    text += "\nStack trace:\n" + u;
                }
            }
            if (utils) env->DeleteLocalRef(utils);
            if (throwable) env->DeleteLocalRef(throwable);
            env->DeleteLocalRef(t);
        }
        env->ExceptionClear();
    }
    throw AceException(RIN_SCRIPTING_ERROR, "%s\n", text.c_str());
}

// ---- call objects ----

void RinCallObject::release() {
    // obj_ is set to null below, so a second release does nothing. That lets callers release
    // early, before they raise an error or collect garbage.
    if (!obj_) return;
    // A hook's exception may still be pending here. It is set aside, since detaching makes JNI
    // calls, and thrown again at the end, so a caller can release first and still find it with
    // ExceptionCheck.
    jthrowable t = env_->ExceptionOccurred();
    env_->ExceptionClear();
    bool owned = false;
    try {
        engine_detach_wrap(env_, obj_, path_, &owned);
    } catch (const AceException&) {
        // The class was looked up when the object was made: cannot fail.
    }
    obj_ = nullptr;
    if (t) env_->Throw(t);
}

// ---- bindings ----

std::recursive_mutex& rin_binding_mutex() {
    // Recursive, because set_default_class holds it while calling rin_release_class and
    // rin_bind_class, which lock it again. Like the set of allowed classes it is never deleted.
    static auto* m = new std::recursive_mutex;
    return *m;
}

// Returns the shared slot itself, not a copy, so the caller needs the mutex for as long as it uses
// the reference.
RinBinding& rin_binding(RinBindingKind kind) {
    return engine_bindings[kind == RinBindingKind::Method ? 0 : 1];
}

int rin_bind_class(RinBindingKind kind, JavaVM* vm, JNIEnv* env, jclass cls, const char* name) {
    std::lock_guard<std::recursive_mutex> lock(rin_binding_mutex());
    RinBinding& b = rin_binding(kind);
    // A slot in use is not replaced: the call returns -1 and changes nothing. To change a binding,
    // release it first.
    if (b.vm || b.env || b.cls) return -1;
    b.vm = vm;
    b.env = env;
    // The class usually arrives as a local reference that ends with the caller's frame, so the
    // binding takes a global one of its own, which rin_release_class deletes.
    b.cls = env && cls ? static_cast<jclass>(env->NewGlobalRef(cls)) : nullptr;
    b.name = name ? name : "";
    return 0;
}

void rin_release_class(RinBindingKind kind) {
    std::lock_guard<std::recursive_mutex> lock(rin_binding_mutex());
    RinBinding& b = rin_binding(kind);
    if (b.cls && b.env) rin_delete_global_ref(b.env, b.cls);
    b = RinBinding{};
}

// Names are stored with forward slashes, the form the check compares against. Null and empty names
// are ignored, and nothing here removes a name again.
void rin_allow_transform_class(const char* name) {
    if (!name || !*name) return;
    std::lock_guard<std::recursive_mutex> lock(rin_binding_mutex());
    engine_allowed_classes().insert(engine_slashes(name));
}

bool rin_transform_class_allowed(const char* name) {
    if (!name || !*name) return false;
    const std::string n = engine_slashes(name);
    // The platform prefixes are tested before the list, so a name such as "java/lang/Runtime" is
    // refused even if it was added with rin_allow_transform_class. rfind from position 0 matches
    // only at the start of the name.
    for (const char* prefix : {"java/", "javax/", "jdk/", "sun/"})
        if (n.rfind(prefix, 0) == 0) return false;
    std::lock_guard<std::recursive_mutex> lock(rin_binding_mutex());
    // Two ways to be allowed: being the class now bound for transforms, or having been added to
    // the list, which source and set_default_class do for each class they load.
    return n == rin_binding(RinBindingKind::Transform).name || engine_allowed_classes().count(n) > 0;
}

RinThreadAttach::RinThreadAttach(RinBindingKind kind, bool with_class) {
    std::lock_guard<std::recursive_mutex> lock(rin_binding_mutex());
    const RinBinding& b = rin_binding(kind);
    vm_ = b.vm;
    if (!vm_) return;
    // attached_ records whether this call attached the thread. A thread that already belonged to
    // the machine must not be detached by the destructor, since callers further up still use its
    // environment.
    env_ = rin_thread_env(vm_, &attached_);
    // The object takes its own global reference, so the class stays usable here even if another
    // thread releases or changes the binding after the lock is gone.
    if (env_ && b.cls && with_class) cls_ = static_cast<jclass>(env_->NewGlobalRef(b.cls));
}

RinThreadAttach::~RinThreadAttach() {
    // The reference goes before the thread is detached, because env_ is no longer valid after
    // that.
    if (env_ && cls_) env_->DeleteGlobalRef(cls_);
    if (attached_) vm_->DetachCurrentThread();
}

// Local references made while the frame is open are freed together when it closes, on exceptions
// too. The frame guarantees room for 128; if it cannot be pushed, pushed_ stays false and the
// destructor pops nothing.
RinLocalFrame::RinLocalFrame(JNIEnv* env) : env_(env), pushed_(env && env->PushLocalFrame(128) == 0) {}

RinLocalFrame::~RinLocalFrame() {
    if (pushed_) env_->PopLocalFrame(nullptr);
}

// ---- the engine ----

void RinEngine::fail(const char* message) {
    // The message is passed as an argument and not as the format, so a percent sign in a class or
    // method name is printed as it is.
    if (!message) throw AceException(RIN_SCRIPTING_ERROR);
    throw AceException(RIN_SCRIPTING_ERROR, "%s", message);
}

void RinEngine::raise_error(const char* message) {
    rin_raise_java_error(env_, message);
}

RinEngine::RinEngine(const char* executable, const char* class_path, int heap_size, const char* extra_options,
                     const char* error_dir) {
    AceReporter* rep = AceReporter::use_default();
    // A machine refused for its heap ends the whole process from inside its
    // creation, so a heap it cannot start with is refused here: too small,
    // or more than the machine's physical memory (it could not reserve it).
    if (heap_size < RIN_MIN_HEAP_MB)
        throw AceException(RIN_SCRIPTING_ERROR, "A Java heap of %d MB is too small: at least %d MB",
                           heap_size, RIN_MIN_HEAP_MB);
    // The shift turns bytes into megabytes: 8589934592 bytes give 8192, so a heap of 8192 passes
    // and 8193 is refused. If the memory size is not known (0 or less), this test is skipped.
    const int64_t machine_mb = vesk_physical_memory() >> 20;
    if (machine_mb > 0 && heap_size > machine_mb)
        throw AceException(RIN_SCRIPTING_ERROR,
                           "A Java heap of %d MB is more than the machine's memory: at most %lld MB",
                           heap_size, static_cast<long long>(machine_mb));
    options_ = rin_vm_options(executable, class_path, heap_size, extra_options, error_dir, rep);
    // The machine is made once per process; one that runs already (another
    // engine's, or a Java host's) is not taken over.
    if (vm_made.load() || engine_vm_running()) {
        char text[64];
        snprintf(text, sizeof text, "C++: Cannot create Java VM (Error = %d)", JNI_EEXIST);
        fail(text);
    }
    preload_default_jvm(rep);
    // An empty option (two blanks in a row) would make the machine refuse to
    // start, and no machine can be made in the process after that: the
    // machine gets the others.
    std::vector<JavaVMOption> opts;
    // The entries point into the strings of options_, so that vector must not change before the
    // machine has been created.
    for (const auto& o : options_)
        if (!o.empty()) opts.push_back({const_cast<char*>(o.c_str()), nullptr});
    JavaVMInitArgs args{};
    args.options = opts.data();
    args.nOptions = static_cast<jint>(opts.size());
    // An option the machine does not know makes its creation fail instead of being skipped without
    // notice.
    args.ignoreUnrecognized = JNI_FALSE;
    const int rc = rin_load_jvm(&args, &vm_, &env_, rep);
    if (rc < 0 || !vm_ || !env_) {
        char text[64];
        snprintf(text, sizeof text, "C++: Cannot create Java VM (Error = %d)", rc);
        vm_ = nullptr;
        env_ = nullptr;
        fail(text);
    }
    // Set before the remaining setup, so that a failure below still blocks a second attempt. It is
    // not reset when the engine is destroyed either: one process gets one machine.
    vm_made.store(true);
    try {
        RinLocalFrame frame(env_);
        // FindClass returns a local reference that ends with the frame above, so the fields keep
        // global ones. raise_error throws, so a null class does not reach NewGlobalRef.
        auto keep = [&](const char* path, const char* failure) {
            jclass c = env_->FindClass(path);
            if (!c) raise_error(failure);
            return static_cast<jclass>(env_->NewGlobalRef(c));
        };
        session_class_ = keep(engine_session_path, "Cannot instantiate RIN_DastSession Class");
        result_class_ = keep(engine_result_path, "Cannot instantiate RIN_DastResult Class");
        alias_result_class_ =
            keep(RIN_PACKAGE "DastAliasGenResult", "Cannot instantiate RIN_DastAliasGenResult Class");
        utils_class_ = keep(RIN_PACKAGE "QVUtils", "Cannot instantiate QVUtils Class");
        jclass options = env_->FindClass(RIN_PACKAGE "RVJavaOptions");
        if (!options) raise_error("Cannot get reference to RVJavaOptions Class");
        jfieldID standalone = env_->GetStaticFieldID(options, "isStandalone", "Z");
        if (!standalone) raise_error("Cannot access RVJavaOptions.isStandalone Field");
        env_->SetStaticBooleanField(options, standalone, JNI_FALSE);
        vesk_signal_handler();
        collect_garbage(0);
    } catch (...) {
        // The machine stays (it cannot be made again); the references go.
        clear_refs(true);
        throw;
    }
}

void RinEngine::clear_refs(bool with_classes) {
    // With false, as source calls it, the script's object and classes go and the binding's own
    // classes stay. The order of the array below matters, since the loop bound selects by
    // position. Fields are set to null, so repeated calls do no harm.
    if (script_object_) env_->DeleteGlobalRef(script_object_);
    script_object_ = nullptr;
    jclass* refs[] = {&script_class_, &object_class_,       &session_class_,
                      &result_class_, &alias_result_class_, &utils_class_};
    // The first two are the scripting class's; the others the binding's own.
    for (int i = 0; i < (with_classes ? 6 : 2); ++i) {
        if (*refs[i]) env_->DeleteGlobalRef(*refs[i]);
        *refs[i] = nullptr;
    }
}

RinEngine::~RinEngine() {
    if (!env_) return;
    // The order matters: references into the machine go first, a forced collection then lets Java
    // drop the wrappers that have become unreachable, and the native queue is emptied before the
    // machine ends and once more after it. A failed collection is only printed, as a destructor
    // must not throw.
    rin_release_class(RinBindingKind::Method);
    rin_release_class(RinBindingKind::Transform);
    clear_refs(true);
    try {
        collect_garbage(1);
    } catch (const AceException& e) {
        e.print(AceReporter::use_default());
    }
    rin_collect_garbage();
    env_->ExceptionClear();
    vm_->DestroyJavaVM();
    rin_collect_garbage();
    env_ = nullptr;
    vm_ = nullptr;
}

int RinEngine::source(const char* file, const char* /*directory*/) {
    if (!file) return -1;
    RinLocalFrame frame(env_);
    AceAttach arena;
    // The class name is derived from the file name, less a leading dot. The file itself is not
    // opened here: the class has to be on the class path already.
    const char* stem = ace_file_subextension(file, &arena);
    std::string name = stem ? stem : "";
    if (!name.empty() && name[0] == '.') name.erase(0, 1);
    clear_refs(false);
    jclass c = find_script_class(name.c_str());
    std::string text;
    // The script needs a public or other constructor without arguments. If it is missing or
    // throws, script_class_ is already set but script_object_ is not, so session_hook refuses to
    // run.
    jmethodID init = env_->GetMethodID(c, "<init>", "()V");
    if (!init) {
        text = std::string("Error initializing the Java class for Scripting. Constructor for class ") + file +
               " not found";
        raise_error(text.c_str());
    }
    jobject obj = env_->NewObject(c, init);
    if (!obj || env_->ExceptionCheck()) {
        if (obj) env_->DeleteLocalRef(obj);
        text = std::string("Error initializing the Java class for Scripting. Constructor for class ") + file +
               " threw an error when executing";
        raise_error(text.c_str());
    }
    script_object_ = env_->NewGlobalRef(obj);
    // A second reference to the same class, taken only once the object exists. session_hook
    // compares it with script_class_ to see that the object still belongs to the current class.
    object_class_ = static_cast<jclass>(env_->NewGlobalRef(c));
    rin_allow_transform_class(name.c_str());
    rin_bind_class(RinBindingKind::Method, vm_, env_, c, name.c_str());
    rin_bind_class(RinBindingKind::Transform, vm_, env_, c, name.c_str());
    rin_bind_pending_transforms();
    vesk_signal_handler();
    collect_garbage(0);
    return 0;
}

jclass RinEngine::find_script_class(const char* name) {
    jclass c = env_->FindClass(name);
    if (env_->ExceptionCheck()) env_->ExceptionDescribe();
    if (!c) {
        const std::string text =
            std::string("Error initializing the Java class for Scripting. Class ") + name +
            " not found or could not be initialized due to errors in class initialization "
            "block.";
        raise_error(text.c_str());
    }
    // Overwrites the field without releasing the old reference, so callers clear it first. The
    // local reference returned is never null, because a failed lookup throws, and it is valid
    // until the caller's frame closes.
    script_class_ = static_cast<jclass>(env_->NewGlobalRef(c));
    return c;
}

int RinEngine::set_precision(int precision) {
    RinLocalFrame frame(env_);
    jvalue v;
    v.i = precision;
    engine_call_utils(env_, utils_class_, "setPrecision", "(I)I", &v);
    return 0;
}

int RinEngine::set_dir(std::string& kept, const char* directory, const char* method) {
    if (!directory) return -1;
    // The directory is kept even if QVUtils lacks the method or the Java call throws; 0 is
    // returned in those cases as well. A null directory gives -1 and leaves the kept value as it
    // was.
    kept = directory;
    RinLocalFrame frame(env_);
    jvalue v;
    v.l = env_->NewStringUTF(directory);
    engine_call_utils(env_, utils_class_, method, "(Ljava/lang/String;)I", &v);
    return 0;
}

int RinEngine::set_data_dir(const char* directory) {
    return set_dir(data_dir_, directory, "setDataDir");
}

int RinEngine::set_resources_dir(const char* directory) {
    return set_dir(resources_dir_, directory, "setResourcesDir");
}

jobject RinEngine::wrap_session(DastSession* session, const char* failure) {
    jobject s = nullptr;
    try {
        auto* w = new RinTypeWrap<DastSession>(engine_session_path, session, 0, nullptr, 0, nullptr);
        // A C++ failure becomes a null object, so both kinds of failure take the same path through
        // raise_error, which also adds a pending Java exception to the text.
        s = rin_new_java_object_raw(env_, engine_session_path, w);
    } catch (const AceException&) {
        s = nullptr;
    }
    if (!s) raise_error(failure);
    return s;
}

int RinEngine::session_init(DastSession* session) {
    if (!script_class_)
        fail("Unable to execute session initialization hook. rin server-side script is not initialized");
    if (!session_class_)
        fail("Unable to execute session initialization hook. rin DastSession is not initialized");
    if (!session) return -1;
    RinLocalFrame frame(env_);
    RinCallObject s(
        env_,
        wrap_session(session,
                     "Error initializing object for RIN_DastSession.              Constructor for "
                     "class RIN_DastSession threw an error when executing\n"),
        engine_session_path);
    jmethodID m = env_->GetStaticMethodID(script_class_, "sessionInit", "(L" RIN_PACKAGE "DastSession;)I");
    if (!m) {
        if (env_->ExceptionCheck()) env_->ExceptionDescribe();
        env_->ExceptionClear();
        s.release();
        fail("Unable to execute session initialization hook. Cannot find java method 'sessionInit'");
    }
    env_->ExceptionClear();
    const int r = env_->CallStaticIntMethod(script_class_, m, s.get());
    // Released before the exception is tested: release puts a pending exception back, so the test
    // still sees it, and the script loses access to the session on both paths.
    s.release();
    if (env_->ExceptionCheck()) raise_error("Exception thrown by session initialization hook");
    env_->ExceptionClear();
    collect_garbage(0);
    rin_check_script_leaks(AceReporter::use_default());
    return r;
}

DastResult* RinEngine::session_hook(DastSession* session, const DareMultiQuery* query, const char* hook) {
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Session Hook: %s", hook ? hook : "");
    if (!session_class_) fail("Unable to execute special recall. rin DastSession is not initialized");
    if (!session || !query || !hook || !*hook)
        fail("Unable to execute special recall. A session, a query and a hook name must be given");
    // A hook runs on the object of the scripting class only.
    if (!script_class_ || !script_object_ || !object_class_ ||
        !env_->IsSameObject(script_class_, object_class_))
        fail("Unable to execute special recall. No object of the scripting class: source a class first");
    RinLocalFrame frame(env_);
    jmethodID m = env_->GetMethodID(script_class_, hook, engine_hook_signature);
    if (env_->ExceptionCheck()) {
        env_->ExceptionDescribe();
        env_->ExceptionClear();
    }
    if (!m) {
        std::string text =
            std::string("Session Hook: Cannot find special recall java method '") + hook + "'\n";
        fail(text.c_str());
    }
    const int n = query->count();
    std::vector<const char*> texts(n > 0 ? n : 0);
    for (int i = 0; i < n; ++i) texts[i] = query->get_query(i) ? query->get_query(i) : "";
    jclass string_class = env_->FindClass("java/lang/String");
    jobjectArray queries = env_->NewObjectArray(n, string_class, nullptr);
    jclass mode_class = env_->FindClass(engine_mode_path);
    jobjectArray modes = mode_class ? env_->NewObjectArray(n, mode_class, nullptr) : nullptr;
    if (!queries || !modes) raise_error("Exception in session_hook of Java Ravelstane Scripting");
    for (int i = 0; i < n; ++i) {
        // Each local reference is deleted within its round: with two per query, 100 queries would
        // otherwise hold 200 references in a frame that guarantees room for 128.
        jstring q = rin_utf8_to_jstring(env_, texts[i]);
        env_->SetObjectArrayElement(queries, i, q);
        env_->DeleteLocalRef(q);
        const char* mode = DastOptions::get_call_mode_name(query->get_mode(i));
        jobject c = rin_enum_value_of(env_, engine_mode_path, mode ? mode : "");
        env_->SetObjectArrayElement(modes, i, c);
        if (c) env_->DeleteLocalRef(c);
    }
    RinCallObject s(env_,
                    wrap_session(session,
                                 "Error initializing object for RIN_DastSession. Constructor for class "
                                 "RIN_DastSession threw an error when executing\n"),
                    engine_session_path);
    jobject answer = env_->CallObjectMethod(script_object_, m, s.get(), queries, modes);
    if (!answer || env_->ExceptionCheck()) {
        if (answer) env_->DeleteLocalRef(answer);
        s.release();
        raise_error("Exception in session_hook of Java Ravelstane Scripting");
    }
    // Only a result the hook's wrapper owns passes to the caller: one it
    // borrows (from a session, another result) stays with its owner.
    if (RinWrap* w = rin_hold_wrap(env_->GetLongField(answer, rin_ref_field(env_, engine_result_path)),
                                   engine_result_path)) {
        const bool borrowed = w->owned.load() == 0 && w->raw_object() != nullptr;
        w->unreference(false);
        if (borrowed)
            fail(
                "Exception in session_hook of Java Ravelstane Scripting: the hook returned a result it does "
                "not "
                "own");
    }
    bool owned = false;
    // Detaching disowns the wrapper, so the later collection of the Java object does not delete
    // the result, which now belongs to the caller.
    void* result = engine_detach_wrap(env_, answer, engine_result_path, &owned);
    s.release();
    env_->ExceptionClear();
    collect_garbage(0);
    rin_check_script_leaks(AceReporter::use_default());
    return static_cast<DastResult*>(result);
}

int RinEngine::collect_garbage(int force) {
    time_analysis_open("COLLECT_GARBAGE", 0, ACE_TA_WALL, 1);
    struct Close {
        ~Close() { time_analysis_close(ACE_TA_WALL, 1); }
    } close;
    int interval = ACE_TRACE("JAVA_GARBAGE_COLLECTION_INTERVAL");
    if (interval <= 0) interval = 100;
    // With the default interval of 100, calls 1 to 99 only empty the native queue and return 0;
    // call 100 resets the counter, runs System.gc and returns 1. The counter is shared by the
    // whole process, and a forced call resets it too.
    if (!force && gc_counter.fetch_add(1) + 1 < interval) {
        rin_collect_garbage();
        return 0;
    }
    gc_counter.store(0);
    RinLocalFrame frame(env_);
    jclass system = nullptr;
    jmethodID gc = static_method(env_, "java/lang/System", "gc", "()V", &system,
                                 "Could not find class 'java.lang.System'", "Could not find method 'gc'");
    if (!ACE_TRACE("COLLECT_GARBAGE_LOOP")) {
        env_->CallStaticVoidMethod(system, gc);
        env_->ExceptionClear();
        rin_collect_garbage();
        return 1;
    }
    int64_t last_resident = -1, last_virtual = -1;
    int rounds = 0, steady = 0;
    while (rounds < 1000) {
        env_->CallStaticVoidMethod(system, gc);
        env_->ExceptionClear();
        ++rounds;
        const int queued = rin_garbage_count();
        rin_collect_garbage();
        ace_alloc_clean();
        int64_t virt = 0, resident = 0, shared = 0;
        ace_process_memory(&virt, &resident, &shared);
        // Memory counts as steady when nothing was queued and neither size fell below the last
        // recorded one. Rounds 1 to 9 only record, so the earliest end is round 13: rounds 10 to
        // 12 raise steady to 3 with a half-second pause each. Any drop or queued object starts the
        // count again, and 1000 rounds is the limit.
        if (rounds >= 10 && queued == 0 && resident >= last_resident && virt >= last_virtual) {
            if (steady >= 3) break;
            ++steady;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        } else {
            last_resident = resident;
            last_virtual = virt;
            steady = 0;
        }
    }
    AceReporter::printf(AceReporter::use_default(), "Called System.GC() %d times", rounds);
    return 1;
}

int RinEngine::log_class(const char* name, const char* include, const char* exclude) {
    RinLocalFrame frame(env_);
    jclass log = nullptr;
    jmethodID m = static_method(env_, RIN_PACKAGE "RVCallLog", "addClass",
                                "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V", &log,
                                "Could not find class 'RVCallLog'", "Could not find method 'addClass'");
    // The three strings are local references that the frame frees. An exception thrown by addClass
    // is dropped and 0 returned, whereas a missing class or method has already thrown from
    // static_method.
    env_->CallStaticVoidMethod(log, m, rin_utf8_to_jstring(env_, name), rin_utf8_to_jstring(env_, include),
                               rin_utf8_to_jstring(env_, exclude));
    env_->ExceptionClear();
    return 0;
}

int RinEngine::unlog_class(const char* name) {
    RinLocalFrame frame(env_);
    jclass log = nullptr;
    jmethodID m = static_method(env_, RIN_PACKAGE "RVCallLog", "removeClass", "(Ljava/lang/String;)V", &log,
                                "Could not find class 'RVCallLog'", "Could not find method 'removeClass'");
    env_->CallStaticVoidMethod(log, m, rin_utf8_to_jstring(env_, name));
    env_->ExceptionClear();
    return 0;
}

int RinEngine::exec(const char* method, int count, const char* const* args) {
    if (!method || !*method) fail("A method name must be given for RinEngine::exec");
    // A null array counts as no arguments, whatever count says.
    if (!args || count < 0) count = 0;
    RinLocalFrame frame(env_);
    std::string name;
    bool own = false;
    jclass c = engine_static_lookup(env_, script_class_, method, &name, &own);
    if (!c) fail("No class or invalid class given for RinEngine::exec");
    // Every argument is a Java string, so two arguments give
    // "(Ljava/lang/String;Ljava/lang/String;)", and the loop below appends the return type.
    std::string params = "(";
    for (int i = 0; i < count; ++i) params += "Ljava/lang/String;";
    params += ")";
    std::vector<jvalue> values(count > 0 ? count : 1);
    for (int i = 0; i < count; ++i) values[i].l = rin_utf8_to_jstring(env_, args[i]);
    int result = 0;
    bool found = false;
    // A JNI signature includes the return type, so int, boolean and void are tried in turn and the
    // first match is called. A boolean gives 1 or 0, and a void method gives 0. Each miss leaves a
    // NoSuchMethodError, which must be cleared before the next lookup.
    for (const char* ret : {"I", "Z", "V"}) {
        jmethodID m = env_->GetStaticMethodID(c, name.c_str(), (params + ret).c_str());
        if (!m) {
            env_->ExceptionClear();
            continue;
        }
        found = true;
        if (*ret == 'I')
            result = env_->CallStaticIntMethodA(c, m, values.data());
        else if (*ret == 'Z')
            result = env_->CallStaticBooleanMethodA(c, m, values.data()) ? 1 : 0;
        else
            env_->CallStaticVoidMethodA(c, m, values.data());
        break;
    }
    // A pending exception is kept over the collection step.
    jthrowable t = env_->ExceptionOccurred();
    env_->ExceptionClear();
    collect_garbage(0);
    rin_check_script_leaks(AceReporter::use_default());
    if (!found) {
        env_->ExceptionClear();
        char text[512];
        snprintf(text, sizeof text, "Static method '%s' with %i string arguments not found in class", method,
                 count);
        fail(text);
    }
    if (t) {
        // Thrown again so that raise_error finds it pending and can add its description and stack
        // trace to the message.
        env_->Throw(t);
        std::string text = std::string("Exception thrown by method '") + method + "'";
        raise_error(text.c_str());
    }
    return result;
}

int RinEngine::add_extract_mapping(const char* name, TeraMap* map) {
    if (!name || !*name || !map) return -1;
    RinLocalFrame frame(env_);
    const char* path = RIN_PACKAGE "TeraMap";
    jobject m = nullptr;
    try {
        m = rin_new_java_object_raw(env_, path, new RinTypeWrap<TeraMap>(path, map, 0, nullptr, 0, nullptr));
    } catch (const AceException&) {
        m = nullptr;
    }
    jmethodID add = utils_class_ ? env_->GetStaticMethodID(utils_class_, "addExtractMapping",
                                                           "(Ljava/lang/String;L" RIN_PACKAGE "TeraMap;)I")
                                 : nullptr;
    // The mapping is optional: if the wrapper or the Java method is not available, nothing is
    // registered and 0 is still returned. Only a null or empty name or a null map gives -1.
    if (add && m) env_->CallStaticIntMethod(utils_class_, add, env_->NewStringUTF(name), m);
    env_->ExceptionClear();
    return 0;
}

int RinEngine::set_default_class(const char* class_name) {
    if (!env_) return -1;
    if (!class_name || !*class_name) fail("A class name must be given for RinEngine::set_default_class");
    RinLocalFrame frame(env_);
    // The old reference must go first, since find_script_class overwrites the field. If the new
    // class is not found, that call throws and script_class_ stays null.
    clear_default_class();
    jclass c = find_script_class(class_name);
    rin_allow_transform_class(class_name);
    // Held over all four steps, so another thread cannot see an empty slot between a release and
    // the bind that follows. The release is needed because rin_bind_class refuses a slot in use.
    std::lock_guard<std::recursive_mutex> lock(rin_binding_mutex());
    rin_release_class(RinBindingKind::Method);
    rin_bind_class(RinBindingKind::Method, vm_, env_, c, class_name);
    rin_release_class(RinBindingKind::Transform);
    rin_bind_class(RinBindingKind::Transform, vm_, env_, c, class_name);
    return 0;
}

int RinEngine::clear_default_class() {
    if (!env_) return -1;
    // Only the class reference goes. The object, its class and both bindings stay, so static calls
    // through exec need a "Class.method" name until a class is chosen again.
    if (script_class_) env_->DeleteGlobalRef(script_class_);
    script_class_ = nullptr;
    return 0;
}
