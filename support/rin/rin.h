// The Java binding's native frame and wrappers.
//
// Every Java object of a wrapped class keeps the address of a reference-counted
// RinWrap in its private long field "ref". A wrapper is used only once it is
// found in the registry of live wrappers under the native's class, so a closed
// object, a collected one or a forged value raises "Class.method: object is
// closed or invalid" before the kernel is reached. A wrapper either owns its
// kernel object or borrows it; a borrowed one keeps its parent wrapper alive.
// Views made from an object share the owner's recursive lock and carry the
// generation of the object they were made at, so a view of a rebuilt object
// is refused instead of read.
//
// Pinning: while a native runs, the wrappers of its own object and of its
// object arguments are pinned. destroy (close) of a pinned object, called
// meanwhile from a callback of that native or from another Java thread, is
// refused with IllegalStateException "Class.destroy: object is in use by a
// running call"; the object stays open and can be closed once the call
// returns.
//
// Locks: a native holds the lock of its object (and of a second object it
// changes) while it runs, callbacks included. A native called from such a
// callback waits for a lock another thread holds at most two seconds, then
// is refused the same way: that thread may be waiting for a lock this one
// holds.
//
// Cleaning: a Java object that is never closed gives its reference back
// through the cleaner of its class (RinCleaner), which calls destroy(true) on
// a stand-in around the value its cleaner cell holds; rin_store_ref keeps the
// cell equal to ref. It runs only once the object is unreachable, so never
// while a native uses that object; while a copy sharing the wrapper is pinned
// by a running native, the destroy is refused and tried again after the next
// collection.
#pragma once

#include <jni.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

#include "ace/core/mem.h"
#include "ace/core/reason.h"

class AceException;
class AceNullpointerException;

// The package of the Java classes, as a class path prefix.
#define RIN_PACKAGE "com/tallimar/rin/"

// ---- wrappers ----

class RinWrap {
  public:
    // owned: the wrapper owns its object. parent: kept alive when the wrapper
    // borrows (owned 0) or keep_parent is set; otherwise dropped. An owned
    // wrapper made while 100 or more deletions wait collects them first.
    RinWrap(const char* class_path, int owned, RinWrap* parent, int keep_parent);
    virtual ~RinWrap();
    RinWrap(const RinWrap&) = delete;
    RinWrap& operator=(const RinWrap&) = delete;

    // Gives up what the wrapper holds: the parent, and the object when owned
    // (at once with force, else on the deferred-deletion list). 0, or < 0.
    virtual int release(bool force);
    // Forgets the kernel object without deleting it.
    virtual void disown() = 0;
    virtual void* raw_object() const = 0;

    // Keeps source alive as long as this wrapper (or until the next call):
    // the wrapper of a structure whose arrays the kernel object now points
    // into (a result filled by a recall). Drops the source kept before.
    void keep_source(RinWrap* source);

    // Throws AceException "Cannot reference a deleted Rin object!" at count 0.
    void reference();
    // Drops one reference; the last one releases and deletes the wrapper.
    void unreference(bool force);

    const char* class_path;  // the Java class path the wrapper belongs to
    RinWrap* parent;
    RinWrap* source = nullptr;  // kept alive by keep_source, or null
    std::atomic<int32_t> ref_count;
    std::atomic<int32_t> owned;
    // Running natives that use this wrapper (their own object or an argument).
    std::atomic<int32_t> pins{0};
    // Raised whenever the object's inner arrays are rebuilt; views compare it.
    std::atomic<uint32_t> generation;
    // A view: the wrapper whose generation it was made at (the object that
    // owns the arrays it points into), and that generation. Null otherwise.
    RinWrap* viewed = nullptr;
    uint32_t viewed_generation = 0;

    // The wrapper of a structure whose arrays the object reads (a result of
    // a recall or a scan graph: their candidates point into the structure's
    // infos), kept alive as the parent or the source, and its generation
    // then. Null otherwise.
    RinWrap* data_home = nullptr;
    uint32_t data_generation = 0;
    // Records s as the data home at its current generation: a load or build
    // of s leaves this object stale.
    void reads_arrays_of(RinWrap* s) {
        data_home = s;
        data_generation = s ? s->generation.load() : 0;
    }

    // True for a view whose object rebuilt its arrays since it was made, and
    // for an object whose data home was loaded or rebuilt since.
    bool stale() const {
        return (viewed && viewed->generation.load() != viewed_generation) ||
               (data_home && data_home->generation.load() != data_generation);
    }
    // Marks the object's arrays rebuilt: every view made before goes stale.
    void bump_generation() { generation.fetch_add(1); }
    // Running natives that rebuild the object's arrays (a load or a build,
    // RinRebuildScope): their callbacks may not use the object or its views,
    // whose arrays are half freed meanwhile.
    std::atomic<int32_t> rebuilding{0};
    // Running natives past their checks on the object, a view of it or an
    // object whose data home it is (they hold its lock, so beyond the one of
    // a rebuild they are calls whose callback asks for the rebuild).
    std::atomic<int32_t> running{0};
    // Whether this object, the object it views or its data home is being
    // rebuilt by a running native.
    bool being_rebuilt() const {
        return rebuilding.load() > 0 || (viewed && viewed->rebuilding.load() > 0) ||
               (data_home && data_home->rebuilding.load() > 0);
    }
    // The lock every native of this object and its views holds.
    std::shared_ptr<std::recursive_mutex> lock;
};

template <class T>
void rin_default_delete(T* object) {
    delete object;
}

template <class T>
class RinTypeWrap : public RinWrap {
  public:
    using Deleter = void (*)(T*);
    RinTypeWrap(const char* class_path, T* obj, int owned, RinWrap* parent, int keep_parent,
                Deleter deleter = &rin_default_delete<T>);
    int release(bool force) override;
    void disown() override;
    void* raw_object() const override { return object; }

    T* object;
    Deleter deleter;
};

// Process-wide count of living wrappers that own a kernel object.
extern std::atomic<int32_t> rin_live_owned;

// ---- deferred deletion ----

using RinDeleter = void (*)(void*);
// Queues a deletion (most recent first when collected).
void rin_queue_deletion(RinDeleter deleter, void* object);
// Deletes every queued object outside the list's lock; returns how many.
int rin_collect_garbage();
int rin_garbage_count();

// ---- the registry of live wrappers ----

void rin_register_wrap(RinWrap* wrap);
void rin_unregister_wrap(RinWrap* wrap);
// The wrapper when it is alive and of class_path, else null.
RinWrap* rin_find_wrap(jlong ref, const char* class_path);
// As rin_find_wrap, with one more reference taken under the registry's lock,
// so the wrapper cannot go while the caller uses it.
RinWrap* rin_hold_wrap(jlong ref, const char* class_path);

// ---- Java side lookups (cached per class for the process) ----

jclass rin_class_ref(JNIEnv* env, const char* class_path);
jfieldID rin_ref_field(JNIEnv* env, const char* class_path);
// The live wrapper of a Java object of class_path, held (one reference the
// caller drops); null for a null object; throws RinInvalidObject for a
// closed or foreign one.
RinWrap* rin_get_wrap(JNIEnv* env, jobject obj, const char* class_path);
void rin_set_wrap(JNIEnv* env, jobject obj, RinWrap* wrap, const char* class_path);
// Writes the ref field of obj (of class_path) and the cleaner cell that
// mirrors it: every change of a Java object's ref goes through here, so that
// an object never closed gives back the reference it holds now, and a closed
// one (0) nothing.
void rin_store_ref(JNIEnv* env, jobject obj, const char* class_path, jlong value);
// Makes a Java object of class_path around object, passes it through the
// call log and returns what the log returns. Null for a null object.
jobject rin_new_java_object_raw(JNIEnv* env, const char* class_path, RinWrap* wrap);
jobject rin_call_log_object(JNIEnv* env, jobject obj);

// A wrapped object that is closed, collected or not ours.
struct RinInvalidObject {};
// A view whose object rebuilt or reordered its arrays since the view was made:
// raised as "Class.method: stale view".
struct RinStaleView {};
// destroy of an object a running native uses, a native called from a
// callback that waited too long for an object another thread's call holds,
// and a call from a callback of a load or build on the object it rebuilds:
// raised as IllegalStateException "Class.method: object is in use by a
// running call".
struct RinBusyObject {};

// Whether a call frame of the calling thread outside its innermost one holds
// w, a view of w or an object whose data home w is (as its own object or an
// argument): the innermost frame then runs inside a callback of that call,
// which is still using w.
bool rin_outer_frame_uses(const RinWrap* w);

// Marks w as rebuilt by the calling native for the scope's life: a call on
// w or its views from the native's callbacks is refused as RinBusyObject.
class RinRebuildScope {
  public:
    // Refused (RinBusyObject) when a native that reads w or a view of it runs
    // beside the rebuild's own, or when a callback of a native that has w as
    // an argument asks for it: that native goes on with w once the callback
    // returns.
    explicit RinRebuildScope(RinWrap& w) : w_(w) {
        if (w_.running.load() > 1 || rin_outer_frame_uses(&w_)) throw RinBusyObject{};
        w_.rebuilding.fetch_add(1);
    }
    ~RinRebuildScope() { w_.rebuilding.fetch_sub(1); }
    RinRebuildScope(const RinRebuildScope&) = delete;
    RinRebuildScope& operator=(const RinRebuildScope&) = delete;

  private:
    RinWrap& w_;
};

// ---- the call frame ----

class RinCallFrame {
    // The allocator's warnings of the call (and of the calls its callbacks
    // make) reach the reporters once the outermost frame has ended, its
    // objects and locks given back: the first member, it ends last.
    AceAllocWarningsKept kept_;

  public:
    RinCallFrame(JNIEnv* env, const char* class_name, const char* method_name, int owned = 1, int check = 1);
    ~RinCallFrame();
    RinCallFrame(const RinCallFrame&) = delete;
    RinCallFrame& operator=(const RinCallFrame&) = delete;

    // The wrapper of jobj (instance natives): NPE "jobj" for null, the
    // invalid-object error for a closed or foreign value, the stale-view error
    // for a view of rebuilt arrays, the busy error while a running native
    // rebuilds it. Takes its lock.
    RinWrap* self(jobject jobj, const char* class_path);
    // A wrapped argument: null stays null unless required (NPE name).
    RinWrap* arg(jobject obj, const char* class_path, const char* name, bool required);
    // Takes the recursive lock of a second object in address order.
    void lock_also(RinWrap* other);
    // A required reference argument: NPE with its name when null.
    void require(const void* value, const char* name);
    // UTF-8 of a Java string in scratch; null stays null unless required.
    const char* utf8(jstring s, const char* name, bool required = true);

    // Result checks of the frame (with check 1): each raises
    // "Class.method: kind" and returns its argument.
    int check_int(int value);
    jstring check_string(const char* text);
    // "No array returned" for a null array (a Java array result).
    template <class A>
    A check_array(A array) {
        if (!array) no_array();
        return array;
    }
    // The catch clauses: call from a catch (...) block.
    void raise_current();

    void throw_runtime_exception(const char* text);
    void throw_result_error(const char* kind);
    void throw_null_pointer(const char* name);
    // java/lang/IllegalStateException "Class.method: kind".
    void throw_illegal_state(const char* kind);

    AceAttach scratch;
    JNIEnv* env;
    const char* class_name;
    const char* method_name;
    RinWrap* wrap;
    int owned;
    int check;

  private:
    // Throws a new exception of class_path with text unless one is pending:
    // true when it was thrown.
    bool throw_new(const char* class_path, const char* text);
    RinWrap* hold(jobject obj, const char* class_path);
    // Takes m into lock, or releases what lock holds, counting the locks the
    // frames of the thread hold. A nested frame (one that starts while its
    // thread holds an outer frame's lock) waits for m at most a while, then
    // raises RinBusyObject.
    void acquire(std::unique_lock<std::recursive_mutex>& lock, std::recursive_mutex& m);
    void release(std::unique_lock<std::recursive_mutex>& lock);
    // w, checked for use (lock: its lock taken first): the stale-view error
    // for a view of rebuilt arrays, the busy error for an object a running
    // native rebuilds.
    RinWrap* usable(RinWrap* w, bool lock);
    // Makes the kernel's reason (and the refused code) the cause of the
    // pending exception t, as a QVKernelException.
    void attach_kernel_cause(jthrowable t);
    void no_array();
    // "Class.method: kind" in scratch, the text of the frame's own errors.
    const char* call_message(const char* kind);

    AceReasonScope reasons_;  // what the kernel says while the call runs
    int failed_code_ = 0;     // the negative code check_int refused; 0 when none
    bool nested_;             // started holding another frame's lock, or on a kernel worker
    size_t outer_start_;      // where the enclosing frame's holds begin on the thread's list

    // The wrappers the call uses, each held and pinned until the frame ends,
    // and the locks it took (kept alive by their own shared pointers).
    RinWrap* held_[4] = {};
    int num_held_ = 0;
    RinWrap* running_[3] = {};  // counted running by self: the object, what it views, its data home
    int num_running_ = 0;
    std::shared_ptr<std::recursive_mutex> mutex_[2];
    std::unique_lock<std::recursive_mutex> lock_[2];
};

// Refuses a call with a reason: reports the formatted text to the default
// reporter (so that the frame's error carries it as the kernel's reason) and
// returns -1, which the frame's check raises as "Negative value returned".
int rin_refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Runs body inside the frame's guarded region; returns body's value, or
// failure after an exception was raised into Java.
template <class R, class F>
R rin_guard(RinCallFrame& frame, R failure, F&& body) {
    try {
        return body();
    } catch (...) {
        frame.raise_current();
        return failure;
    }
}
template <class F>
void rin_guard_void(RinCallFrame& frame, F&& body) {
    try {
        body();
    } catch (...) {
        frame.raise_current();
    }
}

// ---- the three natives every wrapped class has ----

// copyInstance: the copy shares the source's wrapper (one more reference), so
// closing either leaves the other working.
void rin_copy_instance(JNIEnv* env, jobject jobj, jobject source, const char* class_name,
                       const char* class_path);
// destroy: drops the Java object's reference; ref becomes 0. Refused
// (RinBusyObject, the object unchanged) while a running native pins it.
void rin_destroy(JNIEnv* env, jobject jobj, jboolean force, const char* class_name, const char* class_path);
// createInstance's last step: attaches an owned new object to jobj, or
// deletes it when it cannot be attached. parent (the wrapper of an object the
// new one reads, such as its character map) is kept alive as long as it; the
// new object shares its lock unless own_lock gives it one of its own.
template <class T>
void rin_attach_new(JNIEnv* env, jobject jobj, T* object, const char* class_path,
                    typename RinTypeWrap<T>::Deleter deleter = &rin_default_delete<T>,
                    RinWrap* parent = nullptr, bool own_lock = false) {
    if (!object) {
        return;
    }
    if (!jobj || env->ExceptionCheck()) {
        deleter(object);
        return;
    }
    auto* w = new RinTypeWrap<T>(class_path, object, 1, parent, 1, deleter);
    if (own_lock) {
        w->lock = std::make_shared<std::recursive_mutex>();
    }
    rin_set_wrap(env, jobj, w, class_path);
}

// The first steps of handing a kernel object result to Java: false for a
// null object (raising "No object returned" with check 1) and while a Java
// exception is pending.
inline bool rin_can_return(RinCallFrame& frame, const void* object) {
    if (!object) {
        if (frame.check) {
            frame.throw_result_error("No object returned");
        }
        return false;
    }
    return !frame.env->ExceptionCheck();
}

// A native's kernel object result as a new Java object of class_path: owned
// per the frame, the frame's wrapper as parent of a borrowed one. A null
// object raises "No object returned" with check 1.
template <class T>
jobject rin_return_object(RinCallFrame& frame, T* object, const char* class_path,
                          typename RinTypeWrap<T>::Deleter deleter = &rin_default_delete<T>) {
    if (!rin_can_return(frame, object)) {
        if (object && frame.owned) {
            deleter(object);
        }
        return nullptr;
    }
    auto* w =
        new RinTypeWrap<T>(class_path, object, frame.owned, frame.owned ? nullptr : frame.wrap, 0, deleter);
    return rin_new_java_object_raw(frame.env, class_path, w);
}

// A kernel object lent by the frame's object (a part of it, never freed on
// its own) as a new Java object that keeps the frame's wrapper alive. Unlike
// rin_return_object it has no path that frees the object, whatever the
// frame's owned flag says. A null object raises "No object returned" with
// check 1.
template <class T>
jobject rin_return_lent(RinCallFrame& frame, T* object, const char* class_path) {
    if (!rin_can_return(frame, object)) {
        return nullptr;
    }
    auto* w = new RinTypeWrap<T>(class_path, object, 0, frame.wrap, 0);
    return rin_new_java_object_raw(frame.env, class_path, w);
}

// A borrowed kernel object that points into the arrays of an object (a
// suggestion of a result, a group of a text result) as a new Java object: it
// keeps the frame's wrapper alive and goes stale when the generation of
// watched changes (null: a plain borrowed object that never goes stale). A
// null object raises "No object returned" with check 1.
template <class T>
jobject rin_return_view(RinCallFrame& frame, T* object, const char* class_path, RinWrap* watched) {
    if (!rin_can_return(frame, object)) {
        return nullptr;
    }
    auto* w = new RinTypeWrap<T>(class_path, object, 0, frame.wrap, 0, nullptr);
    w->viewed = watched;
    w->viewed_generation = watched ? watched->generation.load() : 0;
    return rin_new_java_object_raw(frame.env, class_path, w);
}

// A view into the arrays of the frame's object: of that object itself, or of
// what it views when it is a view too.
template <class T>
jobject rin_return_view(RinCallFrame& frame, T* object, const char* class_path) {
    RinWrap* watched = frame.wrap && frame.wrap->viewed ? frame.wrap->viewed : frame.wrap;
    return rin_return_view(frame, object, class_path, watched);
}

template <class T>
RinTypeWrap<T>::RinTypeWrap(const char* path, T* obj, int own, RinWrap* par, int keep_parent, Deleter del)
    : RinWrap(path, own, par, keep_parent), object(obj), deleter(del) {
    if (owned && object) {
        rin_live_owned.fetch_add(1);
    }
    rin_register_wrap(this);
}

template <class T>
int RinTypeWrap<T>::release(bool force) {
    int r = RinWrap::release(force);
    if (r < 0) {
        return r;
    }
    T* obj = object;
    object = nullptr;
    if (!obj || !owned) {
        return 0;
    }
    rin_live_owned.fetch_sub(1);
    if (force) {
        deleter(obj);
    } else {
        // The deleter is kept with the object in the node.
        struct Node {
            static void run(void* p) {
                auto* pair = static_cast<std::pair<Deleter, T*>*>(p);
                pair->first(pair->second);
                delete pair;
            }
        };
        rin_queue_deletion(&Node::run, new std::pair<Deleter, T*>(deleter, obj));
    }
    return 0;
}

template <class T>
void RinTypeWrap<T>::disown() {
    if (object && owned) {
        rin_live_owned.fetch_sub(1);
    }
    object = nullptr;
}
