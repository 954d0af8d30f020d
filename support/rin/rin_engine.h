// RinEngine: the script engine that runs users' Java code in a Java virtual
// machine inside the process, and the process-wide default-class bindings
// through which the Java plug-ins (field method, transformation, alias
// generator) find the scripting class.
//
// There is one virtual machine per process and it cannot be made again once
// destroyed: a second engine, or one in a process that already runs a
// machine, fails at construction. The engine uses the environment of the
// thread that constructed it for all of its operations; plug-ins attach
// whatever thread calls them for the length of one call.
#pragma once

#include <jni.h>

#include <mutex>
#include <string>
#include <vector>

#include "dare/manager/dare_script_engine.h"

class AceReporter;
class TeraMap;

// The condition of every error of the Java engine and its plug-ins.
extern const char* const RIN_SCRIPTING_ERROR;

// Most options the virtual machine is created with.
constexpr int RIN_MAX_VM_OPTIONS = 100;
// The smallest maximum heap (megabytes) the engine starts a machine with:
// below it the machine would refuse to start and end the process.
constexpr int RIN_MIN_HEAP_MB = 4;

// The options the engine creates the machine with: the library path (the
// directory of executable), the class path (class_path's entries, split at
// ";" and ":", empty ones dropped, "\" made "/", then "rin.jar" of that
// directory, all joined by ":"), the maximum heap (at least 1 MB), the fixed
// signal options, the error file under error_dir (when given) and the
// extra options split at every blank (two blanks give an empty option,
// which the engine does not pass to the machine). Each is reported through
// reporter.
// More than RIN_MAX_VM_OPTIONS throws AceException.
std::vector<std::string> rin_vm_options(const char* executable, const char* class_path, int heap_size,
                                        const char* extra_options, const char* error_dir,
                                        AceReporter* reporter);

// Throws AceException RIN_SCRIPTING_ERROR with "message: " followed by the
// pending Java exception's text and stack trace (or "No further information
// available."); the exception is cleared.
[[noreturn]] void rin_raise_java_error(JNIEnv* env, const char* message);

// A default-class binding: the machine, the environment of the thread that
// bound it, and a global reference to the class (and its name).
struct RinBinding {
    JavaVM* vm = nullptr;
    JNIEnv* env = nullptr;
    jclass cls = nullptr;
    std::string name;
};
enum class RinBindingKind { Method, Transform };

// The one lock of the bindings and of the transformations waiting for a
// class (re-entrant: a class initialiser may make transformations).
std::recursive_mutex& rin_binding_mutex();
// Call with the lock held.
RinBinding& rin_binding(RinBindingKind kind);
// Stores the three values when the binding is empty (the class as a new
// global reference): 0; -1 when something is bound already.
int rin_bind_class(RinBindingKind kind, JavaVM* vm, JNIEnv* env, jclass cls, const char* name);
// Deletes the class reference and clears the binding.
void rin_release_class(RinBindingKind kind);

// Classes whose static methods a class-qualified transformation may name,
// beside the transformation binding's class: every class the engine loaded
// as its scripting class, and those the operator allows here. Classes of
// the Java platform (java/, javax/, jdk/, sun/) are never allowed.
void rin_allow_transform_class(const char* name);
bool rin_transform_class_allowed(const char* name);

// Scope of one plug-in call: the calling thread attached to the binding's
// machine (detached again at the end unless it was attached before), and a
// global reference of the bound class of its own.
class RinThreadAttach {
  public:
    // with_class false: no class reference (a caller that holds its own).
    explicit RinThreadAttach(RinBindingKind kind, bool with_class = true);
    ~RinThreadAttach();
    RinThreadAttach(const RinThreadAttach&) = delete;
    RinThreadAttach& operator=(const RinThreadAttach&) = delete;

    JNIEnv* env() const { return env_; }  // null without a bound machine
    jclass cls() const { return cls_; }   // null without a bound class
    JavaVM* vm() const { return vm_; }

  private:
    JavaVM* vm_ = nullptr;
    JNIEnv* env_ = nullptr;
    jclass cls_ = nullptr;
    bool attached_ = false;
};

// A Java object lent to Java code for one call (a session, a character map,
// an alias result around a kernel object it borrows): its wrapper is taken
// off when the scope ends (or at release), so that a reference the Java code
// kept reaches nothing. A Java exception pending then stays pending.
class RinCallObject {
  public:
    RinCallObject(JNIEnv* env, jobject obj, const char* class_path)
        : env_(env), obj_(obj), path_(class_path) {}
    ~RinCallObject() { release(); }
    RinCallObject(const RinCallObject&) = delete;
    RinCallObject& operator=(const RinCallObject&) = delete;

    jobject get() const { return obj_; }
    void release();

  private:
    JNIEnv* env_;
    jobject obj_;
    const char* path_;
};

// PushLocalFrame(128) for its scope; every local reference made inside goes
// with PopLocalFrame.
class RinLocalFrame {
  public:
    explicit RinLocalFrame(JNIEnv* env);
    ~RinLocalFrame();
    RinLocalFrame(const RinLocalFrame&) = delete;
    RinLocalFrame& operator=(const RinLocalFrame&) = delete;

  private:
    JNIEnv* env_;
    bool pushed_;
};

class RinEngine final : public ScriptEngine {
  public:
    // executable: the library's (or program's) path, whose directory holds
    // rin.jar and the binding's natives; class_path: entries separated by
    // ";" or ":"; heap_size in megabytes; extra_options separated by blanks
    // (may be null); error_dir for the machine's crash log (may be null).
    // Throws AceException on every failure, also for a heap below
    // RIN_MIN_HEAP_MB.
    RinEngine(const char* executable, const char* class_path, int heap_size, const char* extra_options,
              const char* error_dir);
    // Releases the bindings and the references, collects, destroys the machine.
    ~RinEngine() override;

    // Loads the class named by the file's stem (a ".class" path or the bare
    // name) and makes its object; binds it as the plug-ins' default class
    // when none is bound; binds the waiting transformations. 0.
    int source(const char* file, const char* directory) override;
    int set_precision(int precision) override;
    int set_data_dir(const char* directory) override;
    int set_resources_dir(const char* directory) override;
    int set_global_variable(const char*, const char*) override { return 0; }
    int append_auto_path(const char*) override { return 0; }
    // The scripting class's static sessionInit(DastSession).
    int session_init(DastSession* session) override;
    // The scripting object's method hook(DastSession, String[], Mode[]); the
    // kernel result it returns passes to the caller (null when it holds
    // none). Throws before any Java call without a scripting object of the
    // scripting class.
    DastResult* session_hook(DastSession* session, const DareMultiQuery* query, const char* hook) override;
    // Every JAVA_GARBAGE_COLLECTION_INTERVAL-th (default 100) request, or a
    // forced one, runs System.gc: 1; else only the deferred deletions: 0.
    int collect_garbage(int force) override;
    int has_garbage_collection() override { return 1; }
    int log_class(const char* name, const char* include, const char* exclude) override;
    int unlog_class(const char* name) override;

    // A static method of the scripting class, or of "Class.method", with
    // count string arguments returning int, boolean (0/1) or nothing (0).
    int exec(const char* method, int count, const char* const* args);
    // Hands map to QVUtils.addExtractMapping under name: 0; -1 for an empty
    // name or a null map.
    int add_extract_mapping(const char* name, TeraMap* map);
    // Makes the class the scripting class and rebinds both default bindings.
    int set_default_class(const char* class_name);
    // Forgets the scripting class; the bindings and the object stay. 0.
    int clear_default_class();

    [[noreturn]] void raise_error(const char* message);
    [[noreturn]] static void fail(const char* message);

    JNIEnv* env() const { return env_; }
    JavaVM* vm() const { return vm_; }
    const std::vector<std::string>& vm_options() const { return options_; }

  private:
    // Deletes the references of the scripting class and object, and with
    // with_classes those of the binding's own classes.
    void clear_refs(bool with_classes);
    // Finds the class name as the scripting class (script_class_): the local
    // class; raises the Java error when it is not found.
    jclass find_script_class(const char* name);
    jobject wrap_session(DastSession* session, const char* failure);
    // Keeps directory in kept and hands it to the Java utilities' method;
    // -1 for null.
    int set_dir(std::string& kept, const char* directory, const char* method);

    JavaVM* vm_ = nullptr;
    JNIEnv* env_ = nullptr;
    jclass script_class_ = nullptr;
    jobject script_object_ = nullptr;
    jclass object_class_ = nullptr;  // the class the scripting object was made of
    jclass session_class_ = nullptr;
    jclass result_class_ = nullptr;
    jclass alias_result_class_ = nullptr;
    jclass utils_class_ = nullptr;
    std::string data_dir_;
    std::string resources_dir_;
    std::vector<std::string> options_;
};

// Binds every transformation that waits for a class (the engine's source
// calls it); defined with the plug-ins.
void rin_bind_pending_transforms();
