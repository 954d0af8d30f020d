#include "rin/rin.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/thread.h"
#include "rin/convert.h"

std::atomic<int32_t> rin_live_owned{0};

namespace {

// ---- deferred deletion ----

struct GarbageNode {
    GarbageNode* next;
    RinDeleter deleter;
    void* object;
};

struct GarbageList {
    std::mutex lock;
    GarbageNode* head = nullptr;
    std::atomic<int> count{0};
};

// Never destroyed: collection at process exit would run while the virtual
// machine's threads and other statics may already be gone.
GarbageList& garbage() {
    static auto* list = new GarbageList;
    return *list;
}

// ---- registry ----

struct Registry {
    std::mutex lock;
    std::unordered_set<const RinWrap*> live;
};

Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

// Held while a Java object's ref is read and replaced by a change that gives
// back the reference the old value holds (destroy; createInstance and
// copyInstance over an open object): two threads closing one object, or one
// closing it while another makes it again, would otherwise both give back its
// one reference. The reference is dropped after the lock is let go, since
// the deletion it may bring reports through reporters that run Java code.
std::mutex& ref_change_lock() {
    static auto* m = new std::mutex;
    return *m;
}

// ---- class caches ----

// What the natives look up of a Java class: the class (a global reference),
// its "ref" field, its (long) constructor and its cleaner cell field
// "rinCell" (cell_state 1 when the class has one, -1 when not, 0 not looked
// up yet), each filled once.
struct ClassEntry {
    std::string path;
    std::atomic<jclass> cls{nullptr};
    std::atomic<jfieldID> ref{nullptr};
    std::atomic<jmethodID> init{nullptr};
    std::atomic<jfieldID> cell{nullptr};
    std::atomic<int> cell_state{0};
};

// The field "ref" of RinCleaner$Cell, found once.
std::atomic<jfieldID> cell_ref_field{nullptr};

// Entries by class path. Every native call looks its classes up several
// times, so a found entry is also published in a fixed open-addressing
// table read without the lock (entries are never removed or moved); the
// locked map is the way in for a class seen the first time, and for every
// class should the table ever fill up.
struct ClassCache {
    static constexpr size_t kSlots = 1024;
    std::mutex lock;
    std::unordered_map<std::string, std::unique_ptr<ClassEntry>> map;
    std::atomic<ClassEntry*> slots[kSlots] = {};
};

ClassCache& classes() {
    static auto* c = new ClassCache;
    return *c;
}

void clear_pending(JNIEnv* env) {
    if (env->ExceptionCheck()) {
        env->ExceptionDescribe();
        env->ExceptionClear();
    }
}

}  // namespace

// ---- RinWrap ----

RinWrap::RinWrap(const char* path, int own, RinWrap* par, int keep_parent)
    : class_path(path), parent(nullptr), ref_count(1), owned(own), generation(0) {
    if (par && (!own || keep_parent)) {
        par->reference();
        parent = par;
        lock = par->lock;  // views serialise with their owner
    }
    if (!lock) {
        lock = std::make_shared<std::recursive_mutex>();
    }
    if (own && garbage().count.load() >= 100) {
        rin_collect_garbage();
    }
}

RinWrap::~RinWrap() {
    rin_unregister_wrap(this);
}

int RinWrap::release(bool force) {
    RinWrap* p = parent;
    parent = nullptr;
    RinWrap* s = source;
    source = nullptr;
    data_home = nullptr;
    if (p) {
        p->unreference(force);
    }
    if (s) {
        s->unreference(force);
    }
    return 0;
}

void RinWrap::keep_source(RinWrap* s) {
    if (s == source || s == this) {
        return;
    }
    if (s) {
        s->reference();
    }
    RinWrap* old = source;
    source = s;
    reads_arrays_of(s);
    if (old) {
        old->unreference(false);
    }
}

void RinWrap::reference() {
    int32_t c = ref_count.load();
    do {
        if (c <= 0) {
            throw AceException("Cannot reference a deleted Rin object!");
        }
    } while (!ref_count.compare_exchange_weak(c, c + 1));
}

void RinWrap::unreference(bool force) {
    int32_t c = ref_count.load();
    do {
        if (c < 1) {
            throw AceException("Cannot unreference a deleted Rin object!");
        }
    } while (!ref_count.compare_exchange_weak(c, c - 1));
    if (c == 1) {
        // Off the registry first: no native finds it while it goes.
        rin_unregister_wrap(this);
        int r = release(force);
        delete this;
        if (r < 0) {
            throw AceException("Cleanup of RinWrap failed!");
        }
    }
}

// ---- deferred deletion ----

void rin_queue_deletion(RinDeleter deleter, void* object) {
    auto* node = new GarbageNode{nullptr, deleter, object};
    GarbageList& g = garbage();
    std::lock_guard<std::mutex> hold(g.lock);
    node->next = g.head;
    g.head = node;
    g.count.fetch_add(1);
}

int rin_collect_garbage() {
    GarbageList& g = garbage();
    if (g.count.load() == 0) {
        return 0;
    }
    GarbageNode* list;
    int n;
    {
        std::lock_guard<std::mutex> hold(g.lock);
        list = g.head;
        n = g.count.exchange(0);
        g.head = nullptr;
    }
    while (list) {
        GarbageNode* next = list->next;
        list->deleter(list->object);
        delete list;
        list = next;
    }
    return n;
}

int rin_garbage_count() {
    return garbage().count.load();
}

// ---- registry ----

void rin_register_wrap(RinWrap* wrap) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.live.insert(wrap);
}

void rin_unregister_wrap(RinWrap* wrap) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    r.live.erase(wrap);
}

namespace {

// The live wrapper ref of class_path, or null; call with the registry's lock
// held. Compared by text: the path literals of different files may differ.
RinWrap* live_wrap(Registry& r, jlong ref, const char* class_path) {
    auto* w = reinterpret_cast<RinWrap*>(static_cast<intptr_t>(ref));
    return r.live.count(w) && strcmp(w->class_path, class_path) == 0 ? w : nullptr;
}

}  // namespace

RinWrap* rin_hold_wrap(jlong ref, const char* class_path) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    RinWrap* w = live_wrap(r, ref, class_path);
    if (!w) {
        return nullptr;
    }
    // A wrapper on its way out (count 0) is closed already.
    int32_t c = w->ref_count.load();
    do {
        if (c <= 0) {
            return nullptr;
        }
    } while (!w->ref_count.compare_exchange_weak(c, c + 1));
    return w;
}

RinWrap* rin_find_wrap(jlong ref, const char* class_path) {
    Registry& r = registry();
    std::lock_guard<std::mutex> hold(r.lock);
    return live_wrap(r, ref, class_path);
}

// ---- Java side lookups ----

namespace {

size_t path_hash(const char* path) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(path); *p; ++p) {
        h = (h ^ *p) * 1099511628211ull;
    }
    return static_cast<size_t>(h);
}

// The published entry of class_path, or null. Compared by text: the path
// literals of different files may differ.
ClassEntry* find_published(ClassCache& c, const char* class_path, size_t h) {
    for (size_t i = 0; i < ClassCache::kSlots; ++i) {
        ClassEntry* e = c.slots[(h + i) & (ClassCache::kSlots - 1)].load(std::memory_order_acquire);
        if (!e) {
            return nullptr;
        }
        if (strcmp(e->path.c_str(), class_path) == 0) {
            return e;
        }
    }
    return nullptr;
}

ClassEntry& class_entry(JNIEnv* env, const char* class_path) {
    ClassCache& c = classes();
    const size_t h = path_hash(class_path);
    if (ClassEntry* e = find_published(c, class_path, h)) {
        return *e;
    }
    std::lock_guard<std::mutex> hold(c.lock);
    if (ClassEntry* e = find_published(c, class_path, h)) {
        return *e;
    }
    auto& slot = c.map[class_path];
    if (!slot) {
        slot = std::make_unique<ClassEntry>();
        slot->path = class_path;
    }
    ClassEntry* e = slot.get();
    if (!e->cls.load()) {
        jclass local = env->FindClass(class_path);
        if (!local) {
            clear_pending(env);
            throw AceException("Could not get Java class ID!", "Class: '%s'", class_path);
        }
        e->cls.store(static_cast<jclass>(env->NewGlobalRef(local)));
        env->DeleteLocalRef(local);
    }
    // Published with its class only; writers hold the lock.
    for (size_t i = 0; i < ClassCache::kSlots; ++i) {
        auto& s = c.slots[(h + i) & (ClassCache::kSlots - 1)];
        if (!s.load(std::memory_order_relaxed)) {
            s.store(e, std::memory_order_release);
            break;
        }
    }
    return *e;
}

// The member name (sig) of the class of e (class_path), looked up once by
// get (GetMethodID or GetFieldID) into slot; AceException failure when the
// class has none.
template <class Id>
Id entry_member(JNIEnv* env, ClassEntry& e, std::atomic<Id>& slot,
                Id (JNIEnv::*get)(jclass, const char*, const char*), const char* name, const char* sig,
                const char* failure, const char* class_path) {
    Id id = slot.load(std::memory_order_acquire);
    if (!id) {
        id = (env->*get)(e.cls.load(), name, sig);
        if (!id) {
            clear_pending(env);
            throw AceException(failure, "Class: '%s'", class_path);
        }
        slot.store(id, std::memory_order_release);
    }
    return id;
}

// The (long) constructor of the class of e (class_path).
jmethodID entry_init(JNIEnv* env, ClassEntry& e, const char* class_path) {
    return entry_member(env, e, e.init, &JNIEnv::GetMethodID, "<init>", "(J)V",
                        "Could not get method ID of Java class constructor!", class_path);
}

// The ref field of the class of e (class_path).
jfieldID entry_ref(JNIEnv* env, ClassEntry& e, const char* class_path) {
    return entry_member(env, e, e.ref, &JNIEnv::GetFieldID, "ref", "J", "Could not get Java reference ID!",
                        class_path);
}

// Writes value into the cleaner cell of obj (a class of e), so that the
// cleaner gives back the reference the object holds now. A class without a
// cell (or a stand-in object, whose cell is null) is left as it is.
void store_cell(JNIEnv* env, jobject obj, ClassEntry& e, jlong value) {
    int state = e.cell_state.load(std::memory_order_acquire);
    if (state == 0) {
        jfieldID f = env->GetFieldID(e.cls.load(), "rinCell", "L" RIN_PACKAGE "RinCleaner$Cell;");
        if (!f) {
            env->ExceptionClear();  // a class the cleaner does not watch
        }
        e.cell.store(f, std::memory_order_release);
        state = f ? 1 : -1;
        e.cell_state.store(state, std::memory_order_release);
    }
    if (state < 0) {
        return;
    }
    jobject cell = env->GetObjectField(obj, e.cell.load(std::memory_order_acquire));
    if (!cell) {
        return;
    }
    jfieldID r = cell_ref_field.load(std::memory_order_acquire);
    if (!r) {
        // Through the cell's own class: the class loader of rin.jar, whichever it is.
        jclass cls = env->GetObjectClass(cell);
        r = env->GetFieldID(cls, "ref", "J");
        env->DeleteLocalRef(cls);
        if (!r) {
            env->ExceptionClear();
            env->DeleteLocalRef(cell);
            throw AceException("Could not get Java reference ID!", "Class: '%s'",
                               RIN_PACKAGE "RinCleaner$Cell");
        }
        cell_ref_field.store(r, std::memory_order_release);
    }
    env->SetLongField(cell, r, value);
    env->DeleteLocalRef(cell);
}

// Sets the ref field of obj and its cleaner cell alike.
void store_ref(JNIEnv* env, jobject obj, ClassEntry& e, const char* class_path, jlong value) {
    env->SetLongField(obj, entry_ref(env, e, class_path), value);
    store_cell(env, obj, e, value);
}

}  // namespace

void rin_store_ref(JNIEnv* env, jobject obj, const char* class_path, jlong value) {
    if (obj) {
        store_ref(env, obj, class_entry(env, class_path), class_path, value);
    }
}

jclass rin_class_ref(JNIEnv* env, const char* class_path) {
    return class_entry(env, class_path).cls.load();
}

jfieldID rin_ref_field(JNIEnv* env, const char* class_path) {
    return entry_ref(env, class_entry(env, class_path), class_path);
}

// Every instance native comes here: the class is looked up once for both
// the instance test and the ref field.
RinWrap* rin_get_wrap(JNIEnv* env, jobject obj, const char* class_path) {
    if (!obj) {
        return nullptr;
    }
    ClassEntry& e = class_entry(env, class_path);
    if (!env->IsInstanceOf(obj, e.cls.load())) {
        throw RinInvalidObject{};
    }
    RinWrap* w = rin_hold_wrap(env->GetLongField(obj, entry_ref(env, e, class_path)), class_path);
    if (!w) {
        throw RinInvalidObject{};
    }
    return w;
}

void rin_set_wrap(JNIEnv* env, jobject obj, RinWrap* wrap, const char* class_path) {
    if (!obj || !wrap || env->ExceptionCheck()) {
        return;
    }
    ClassEntry& e = class_entry(env, class_path);
    jfieldID f = entry_ref(env, e, class_path);
    RinWrap* old;
    {
        std::lock_guard<std::mutex> hold(ref_change_lock());
        old = rin_find_wrap(env->GetLongField(obj, f), class_path);
        store_ref(env, obj, e, class_path, static_cast<jlong>(reinterpret_cast<intptr_t>(wrap)));
    }
    if (old) {
        old->unreference(false);
    }
}

jobject rin_call_log_object(JNIEnv* env, jobject obj) {
    static std::atomic<jclass> log_class{nullptr};
    static std::atomic<jmethodID> log_method{nullptr};
    static std::atomic<jfieldID> log_active{nullptr};
    if (!log_class.load()) {
        jclass local = env->FindClass(RIN_PACKAGE "RVCallLog");
        if (!local) {
            clear_pending(env);
            throw AceException("Could not get Java class ID of RVCallLog!");
        }
        auto global = static_cast<jclass>(env->NewGlobalRef(local));
        env->DeleteLocalRef(local);
        jclass expected = nullptr;
        if (!log_class.compare_exchange_strong(expected, global)) {
            env->DeleteGlobalRef(global);  // another thread was first
        }
    }
    if (!log_method.load()) {
        jmethodID m =
            env->GetStaticMethodID(log_class.load(), "logObject", "(Ljava/lang/Object;)Ljava/lang/Object;");
        if (!m) {
            clear_pending(env);
            throw AceException("Could not get Java method ID for RVCallLog!");
        }
        log_method.store(m);
        // The hook's switch: while no class is registered the hook hands
        // every object back unchanged, and the call is left out.
        jfieldID f = env->GetStaticFieldID(log_class.load(), "active", "Z");
        if (!f) {
            clear_pending(env);  // a hook without the switch is always called
        }
        log_active.store(f);
    }
    jfieldID active = log_active.load();
    if (active && !env->GetStaticBooleanField(log_class.load(), active)) {
        return obj;
    }
    jvalue arg;
    arg.l = obj;
    jobject result = env->CallStaticObjectMethodA(log_class.load(), log_method.load(), &arg);
    if (env->ExceptionCheck() || !result) {
        clear_pending(env);
        if (result) {
            env->DeleteLocalRef(result);
        }
        throw AceException("Could not get new Java object for RVCallLog!");
    }
    if (!env->IsSameObject(result, obj)) {
        env->DeleteLocalRef(obj);
    }
    return result;
}

jobject rin_new_java_object_raw(JNIEnv* env, const char* class_path, RinWrap* wrap) {
    // The wrapper is dropped again when no Java object can take it.
    struct Drop {
        RinWrap* w;
        ~Drop() {
            if (w) {
                w->unreference(true);
            }
        }
    } drop{wrap};
    if (!wrap || env->ExceptionCheck()) {
        return nullptr;
    }
    ClassEntry& e = class_entry(env, class_path);
    jmethodID init = entry_init(env, e, class_path);
    jclass cls = e.cls.load();
    // The (long) constructor stores the wrapper in ref: a new object has no
    // wrapper of its own to replace. Should it not have stored it, the
    // wrapper is set the usual way.
    const jlong ref = static_cast<jlong>(reinterpret_cast<intptr_t>(wrap));
    jvalue arg;
    arg.j = ref;
    jobject obj = env->NewObjectA(cls, init, &arg);
    if (!obj) {
        clear_pending(env);
        throw AceException("Could not create new object of Java class!", "Class: '%s'", class_path);
    }
    jfieldID f = entry_ref(env, e, class_path);
    if (env->GetLongField(obj, f) != ref) {
        store_ref(env, obj, e, class_path, 0);
        rin_set_wrap(env, obj, wrap, class_path);
    }
    drop.w = nullptr;
    return rin_call_log_object(env, obj);
}

// ---- RinCallFrame ----

namespace {

// The object locks the call frames of this thread hold.
thread_local int frame_locks_held = 0;

// How long a native called from a callback waits for an object another
// thread's call holds.
constexpr auto kNestedWait = std::chrono::seconds(2);

// The wrappers the call frames of this thread hold, outermost frame first
// (frames nest: a frame begins and ends inside a callback of the one around
// it), and where the innermost frame's own holds begin.
thread_local std::vector<RinWrap*> thread_holds;
thread_local size_t innermost_start = 0;

}  // namespace

bool rin_outer_frame_uses(const RinWrap* w) {
    for (size_t i = 0; i < innermost_start && i < thread_holds.size(); i++) {
        const RinWrap* x = thread_holds[i];
        if (x == w || x->viewed == w || x->data_home == w) {
            return true;
        }
    }
    return false;
}

RinCallFrame::RinCallFrame(JNIEnv* e, const char* cls, const char* method, int own, int chk)
    : env(e),
      class_name(cls),
      method_name(method),
      wrap(nullptr),
      owned(own),
      check(chk),
      // On a kernel worker (a callback of a part of a call that another
      // thread runs and that waits for the worker holding its objects' locks)
      // the frame is nested in that call's.
      nested_(frame_locks_held > 0 || ace_home_thread() != std::this_thread::get_id()),
      outer_start_(innermost_start) {
    innermost_start = thread_holds.size();
}

RinCallFrame::~RinCallFrame() {
    thread_holds.resize(innermost_start);
    innermost_start = outer_start_;
    for (int i = 0; i < num_running_; i++) running_[i]->running.fetch_sub(1);
    release(lock_[1]);
    release(lock_[0]);
    for (int i = 0; i < num_held_; i++) {
        held_[i]->pins.fetch_sub(1);
        try {
            held_[i]->unreference(false);
        } catch (...) {
            // Cannot happen: the frame's own reference is there to drop.
        }
    }
}

RinWrap* RinCallFrame::hold(jobject obj, const char* class_path) {
    if (num_held_ == 4) {
        throw AceException("Too many wrapped objects in one call");
    }
    RinWrap* w = rin_get_wrap(env, obj, class_path);
    w->pins.fetch_add(1);
    held_[num_held_++] = w;
    thread_holds.push_back(w);
    return w;
}

RinWrap* RinCallFrame::self(jobject jobj, const char* class_path) {
    if (!jobj) {
        throw AceNullpointerException("jobj");
    }
    wrap = usable(hold(jobj, class_path), true);
    for (RinWrap* w : {wrap, wrap->viewed, wrap->data_home}) {
        if (!w || num_running_ == 3 || std::find(running_, running_ + num_running_, w) != running_ + num_running_)
            continue;
        w->running.fetch_add(1);
        running_[num_running_++] = w;
    }
    return wrap;
}

RinWrap* RinCallFrame::arg(jobject obj, const char* class_path, const char* name, bool required) {
    if (!obj) {
        if (required) {
            throw AceNullpointerException(name);
        }
        return nullptr;
    }
    return usable(hold(obj, class_path), false);
}

RinWrap* RinCallFrame::usable(RinWrap* w, bool lock) {
    if (lock) {
        lock_also(w);
    }
    if (w->stale()) {
        throw RinStaleView{};
    }
    if (w->being_rebuilt()) {
        throw RinBusyObject{};
    }
    return w;
}

void RinCallFrame::acquire(std::unique_lock<std::recursive_mutex>& lock, std::recursive_mutex& m) {
    if (!nested_) {
        lock = std::unique_lock<std::recursive_mutex>(m);
    } else {
        // Called from a callback of a running native, so this thread holds
        // the locks of that native's objects: the thread that holds m may be
        // waiting for one of them, and each would wait for the other for ever.
        // Waited for a while, then refused as busy.
        lock = std::unique_lock<std::recursive_mutex>(m, std::try_to_lock);
        const auto until = std::chrono::steady_clock::now() + kNestedWait;
        while (!lock.owns_lock()) {
            if (std::chrono::steady_clock::now() >= until) {
                throw RinBusyObject{};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            lock.try_lock();
        }
    }
    frame_locks_held++;
}

void RinCallFrame::release(std::unique_lock<std::recursive_mutex>& lock) {
    if (lock.owns_lock()) {
        lock.unlock();
        frame_locks_held--;
    }
}

void RinCallFrame::lock_also(RinWrap* other) {
    if (!other) {
        return;
    }
    std::recursive_mutex* m = other->lock.get();
    if (!lock_[0].owns_lock()) {
        mutex_[0] = other->lock;
        acquire(lock_[0], *m);
        return;
    }
    if (lock_[0].mutex() == m || lock_[1].owns_lock()) {
        return;
    }
    mutex_[1] = other->lock;
    // Two objects: lock in address order, so two threads never wait on each other.
    if (m < lock_[0].mutex()) {
        std::recursive_mutex* first = lock_[0].mutex();
        release(lock_[0]);
        acquire(lock_[1], *m);
        acquire(lock_[0], *first);
    } else {
        acquire(lock_[1], *m);
    }
}

void RinCallFrame::require(const void* value, const char* name) {
    if (!value) {
        throw AceNullpointerException(name);
    }
}

const char* RinCallFrame::utf8(jstring s, const char* name, bool required) {
    if (!s && required) {
        throw AceNullpointerException(name);
    }
    return rin_jstring_to_utf8(env, s, &scratch);
}

int RinCallFrame::check_int(int value) {
    if (check && value < 0) {
        failed_code_ = value;
        throw_result_error("Negative value returned");
    }
    return value;
}

jstring RinCallFrame::check_string(const char* text) {
    if (!text) {
        if (check) {
            throw_result_error("No string returned");
        }
        return nullptr;
    }
    return rin_utf8_to_jstring(env, text);
}

void RinCallFrame::no_array() {
    if (check) {
        throw_result_error("No array returned");
    }
}

bool RinCallFrame::throw_new(const char* class_path, const char* text) {
    if (env->ExceptionCheck()) {
        return false;  // the first failure is the one Java sees
    }
    jclass cls = env->FindClass(class_path);
    if (!cls) {
        return false;  // FindClass left its own error pending
    }
    env->ThrowNew(cls, text);
    env->DeleteLocalRef(cls);
    return true;
}

void RinCallFrame::throw_runtime_exception(const char* text) {
    if (!throw_new(RIN_PACKAGE "RuntimeException", text)) {
        return;
    }
    if (jthrowable t = env->ExceptionOccurred()) {
        env->ExceptionClear();
        attach_kernel_cause(t);
        env->Throw(t);
        env->DeleteLocalRef(t);
    }
}

void RinCallFrame::attach_kernel_cause(jthrowable t) {
    const char* reason = ace_reason_text();
    if (!*reason && !failed_code_) return;
    jclass kernel = env->FindClass(RIN_PACKAGE "QVKernelException");
    jclass throwable = kernel ? env->FindClass("java/lang/Throwable") : nullptr;
    jmethodID make = throwable ? env->GetMethodID(kernel, "<init>", "(ILjava/lang/String;)V") : nullptr;
    jmethodID init =
        make ? env->GetMethodID(throwable, "initCause", "(Ljava/lang/Throwable;)Ljava/lang/Throwable;")
             : nullptr;
    jstring text = init ? rin_utf8_to_jstring(env, reason) : nullptr;
    jobject cause = text ? env->NewObject(kernel, make, jint(failed_code_), text) : nullptr;
    if (cause) {
        jobject self = env->CallObjectMethod(t, init, cause);
        if (self) env->DeleteLocalRef(self);
    }
    // A cause that cannot be made leaves the exception as it was.
    if (env->ExceptionCheck()) env->ExceptionClear();
    for (jobject r : {jobject(cause), jobject(text), jobject(throwable), jobject(kernel)})
        if (r) env->DeleteLocalRef(r);
}

const char* RinCallFrame::call_message(const char* kind) {
    int n = snprintf(nullptr, 0, "%s.%s: %s", class_name, method_name, kind);
    auto* text = static_cast<char*>(scratch.malloc(n + 1));
    snprintf(text, n + 1, "%s.%s: %s", class_name, method_name, kind);
    return text;
}

void RinCallFrame::throw_result_error(const char* kind) {
    throw_runtime_exception(call_message(kind));
}

void RinCallFrame::throw_illegal_state(const char* kind) {
    throw_new("java/lang/IllegalStateException", call_message(kind));
}

void RinCallFrame::throw_null_pointer(const char* name) {
    throw_new("java/lang/NullPointerException", name ? name : "");
}

void RinCallFrame::raise_current() {
    try {
        throw;
    } catch (const AceNullpointerException& e) {
        throw_null_pointer(e.name);
    } catch (const AceException& e) {
        char* text = e.get_text(&scratch);
        throw_runtime_exception(text ? text : "");
    } catch (const RinInvalidObject&) {
        throw_result_error("object is closed or invalid");
    } catch (const RinStaleView&) {
        throw_result_error("stale view");
    } catch (const RinBusyObject&) {
        throw_illegal_state("object is in use by a running call");
    } catch (const std::exception* e) {
        throw_runtime_exception(e->what());
    } catch (const std::exception& e) {
        throw_runtime_exception(e.what());
    } catch (...) {
        throw_runtime_exception("Unknown exception occurred");
    }
}

int rin_refuse(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    AceReporter::printf(AceReporter::use_default(), "%s\n", text);
    return -1;
}

// ---- copyInstance, destroy ----

void rin_copy_instance(JNIEnv* env, jobject jobj, jobject source, const char* class_name,
                       const char* class_path) {
    RinCallFrame frame(env, class_name, "copyInstance");
    rin_guard_void(frame, [&] {
        if (!jobj) {
            throw AceNullpointerException("jobj");
        }
        RinWrap* src = frame.arg(source, class_path, "source", true);
        src->reference();
        struct Undo {
            RinWrap* w;
            ~Undo() {
                if (w) {
                    w->unreference(false);
                }
            }
        } undo{src};
        rin_set_wrap(env, jobj, src, class_path);
        if (!env->ExceptionCheck()) {
            undo.w = nullptr;
        }
    });
}

void rin_destroy(JNIEnv* env, jobject jobj, jboolean force, const char* class_name, const char* class_path) {
    if (!jobj) {
        return;
    }
    RinCallFrame frame(env, class_name, "destroy");
    rin_guard_void(frame, [&] {
        jfieldID f = rin_ref_field(env, class_path);
        RinWrap* w;
        {
            // Only the thread that turns ref to 0 gives back its reference.
            std::lock_guard<std::mutex> hold(ref_change_lock());
            jlong ref = env->GetLongField(jobj, f);
            if (!ref) {
                return;
            }
            w = rin_find_wrap(ref, class_path);
            if (!w) {
                rin_store_ref(env, jobj, class_path, 0);
                throw RinInvalidObject{};
            }
            // Refused, not deferred: the caller sees that the object is still
            // in use. A native that pins it right after this test holds its
            // own reference, so the object outlives that call either way.
            if (w->pins.load() > 0) {
                throw RinBusyObject{};
            }
            rin_store_ref(env, jobj, class_path, 0);
        }
        w->unreference(force);
    });
}
