#include "seam/kol_plugin.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/thread.h"
#include "ace/core/util.h"
#include "ace/io/file.h"
#include "kol/convert.h"
#include "kol/kol.h"
#include "seam/kol_engine.h"

namespace {

// A call handed to another thread; it lives on the waiting caller's stack.
struct HandedCall {
    const std::function<void()>* work;
    std::exception_ptr error;
    bool done = false;
    struct CallQueue* waiter;  // the caller's queue, notified when done
};

// The calls handed to one thread. The queue of a thread that owns an
// interpreter is kept for the process, so an interpreter's record never
// outlives it; any other thread waits on a queue of its own for the thread's
// life.
struct CallQueue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<HandedCall*> calls;
    std::atomic<int> bound{0};             // interpreters whose calls this thread serves
    Tcl_ThreadId tclThread{};              // the owner's Tcl thread, set when it binds an interpreter
    std::atomic<bool> eventQueued{false};  // a serving event waits in its Tcl event queue
};

// How many queues owner_queues holds, read without the lock: none, and no
// thread's wait needs waking.
std::atomic<int> owner_count{0};
std::mutex queues_mutex;  // guards the two below
std::vector<CallQueue*>& owner_queues() {
    static auto* queues = new std::vector<CallQueue*>;
    return *queues;
}
std::map<Tcl_Interp*, CallQueue*>& bound_interps() {
    static auto* interps = new std::map<Tcl_Interp*, CallQueue*>;
    return *interps;
}
thread_local CallQueue* own_queue = nullptr;  // set once the thread owns an interpreter
thread_local CallQueue waiting_queue;

CallQueue* owner_queue() {
    if (!own_queue) {
        own_queue = new CallQueue;
        std::lock_guard<std::mutex> lock(queues_mutex);
        owner_queues().push_back(own_queue);
        owner_count.fetch_add(1);
    }
    return own_queue;
}

// Where the calling thread waits for its hand-overs.
CallQueue* this_queue() {
    return own_queue ? own_queue : &waiting_queue;
}

CallQueue* queue_of(Tcl_Interp* interp) {
    std::lock_guard<std::mutex> lock(queues_mutex);
    auto it = bound_interps().find(interp);
    return it == bound_interps().end() ? nullptr : it->second;
}

void run_call(HandedCall* call) {
    try {
        (*call->work)();
    } catch (...) {
        call->error = std::current_exception();
    }
    // Notified under the lock: once the waiter sees done it may return and
    // end, and its queue with it.
    CallQueue* waiter = call->waiter;
    std::lock_guard<std::mutex> lock(waiter->mutex);
    call->done = true;
    waiter->cv.notify_all();
}

// Runs the calls handed to q until it has none; with wait_ms, waits that
// long for one first when there is none. q->mutex is held by lock.
void serve_pending(CallQueue* q, std::unique_lock<std::mutex>& lock, int wait_ms) {
    if (q->calls.empty() && wait_ms > 0) q->cv.wait_for(lock, std::chrono::milliseconds(wait_ms));
    while (!q->calls.empty()) {
        HandedCall* call = q->calls.front();
        q->calls.pop_front();
        lock.unlock();
        run_call(call);
        lock.lock();
    }
}

// The Tcl event that makes the owner's event loop (vwait, update) serve its
// queue. Whichever serves first, the event or a wait in the kernel, takes a
// call off the queue, so each call runs once.
struct ServeEvent {
    Tcl_Event header;
    CallQueue* queue;
};

int serve_event(Tcl_Event* event, int /*flags*/) {
    CallQueue* q = reinterpret_cast<ServeEvent*>(event)->queue;
    // Cleared before serving: a call queued from now on queues a new event.
    q->eventQueued.store(false);
    std::unique_lock<std::mutex> lock(q->mutex);
    serve_pending(q, lock, 0);
    return 1;
}

// Queues a serving event to q's Tcl thread and wakes its event loop, unless
// one is queued already. A thread that never runs its event loop keeps that
// one event.
void alert_event_loop(CallQueue* q) {
    if (!q->tclThread || q->eventQueued.exchange(true)) return;
    auto* event = reinterpret_cast<ServeEvent*>(Tcl_Alloc(sizeof(ServeEvent)));
    event->header.proc = serve_event;
    event->header.nextPtr = nullptr;
    event->queue = q;
    Tcl_ThreadQueueEvent(q->tclThread, &event->header, TCL_QUEUE_TAIL);
    Tcl_ThreadAlert(q->tclThread);
}

// The kernel's wait service: a thread that owns an interpreter serves the
// calls handed to it while it waits for threads of its own.
bool serve_while_waiting(int ms) {
    CallQueue* q = own_queue;
    if (!q || q->bound.load() == 0) return false;
    std::unique_lock<std::mutex> lock(q->mutex);
    serve_pending(q, lock, ms);
    return true;
}

void wake_servers() {
    // Every ending kernel thread calls this: without an owner thread it is
    // one load, not a lock.
    if (owner_count.load() == 0) return;
    std::lock_guard<std::mutex> lock(queues_mutex);
    for (CallQueue* q : owner_queues())
        if (q->bound.load() > 0) q->cv.notify_all();
}

const AceWaitService wait_service = {serve_while_waiting, wake_servers};
[[maybe_unused]] const bool wait_service_set = (ace_set_wait_service(&wait_service), true);

void interp_unbound(ClientData, Tcl_Interp* interp) {
    std::lock_guard<std::mutex> lock(queues_mutex);
    auto it = bound_interps().find(interp);
    if (it == bound_interps().end()) return;
    it->second->bound.fetch_sub(1);
    bound_interps().erase(it);
}

std::mutex plugin_mutex;  // guards the choice of the plug-in interpreter and live_interps
std::atomic<Tcl_Interp*> plugin_interp{nullptr};
// The living interpreters that initialised the package, the most recent last.
std::vector<Tcl_Interp*>& live_interps() {
    static auto* interps = new std::vector<Tcl_Interp*>;
    return *interps;
}

// A deleted interpreter is forgotten; when it was the plug-in interpreter,
// the most recent living one takes over (none: no plug-in interpreter), so
// the pointer never dangles.
void interp_deleted(ClientData data, Tcl_Interp*) {
    Tcl_Interp* gone = static_cast<Tcl_Interp*>(data);
    std::lock_guard<std::mutex> lock(plugin_mutex);
    std::vector<Tcl_Interp*>& live = live_interps();
    live.erase(std::remove(live.begin(), live.end(), gone), live.end());
    if (plugin_interp.load() == gone) plugin_interp.store(live.empty() ? nullptr : live.back());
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

// Drops the references of words on the plug-in interpreter's thread (after
// the interpreter they are left) and empties the command: no words, n 0.
void release_words(Tcl_Obj**& words, int& n) {
    Tcl_Obj** held = words;
    const int count = n;
    words = nullptr;
    n = 0;
    if (!held || count <= 0 || !kol_get_method_interp()) return;
    try {
        kol_plugin_call([&](Tcl_Interp*) {
            for (int i = 0; i < count; ++i) Tcl_DecrRefCount(held[i]);
        });
    } catch (const AceException&) {
    }
}

}  // namespace

void kol_set_method_interp(Tcl_Interp* interp) {
    if (!interp) return;
    kol_bind_interp_thread(interp);
    std::lock_guard<std::mutex> lock(plugin_mutex);
    std::vector<Tcl_Interp*>& live = live_interps();
    auto known = std::find(live.begin(), live.end(), interp);
    if (known == live.end()) {
        Tcl_CallWhenDeleted(interp, interp_deleted, interp);
    } else {
        live.erase(known);
    }
    live.push_back(interp);
    plugin_interp.store(interp);
}

Tcl_Interp* kol_get_method_interp() {
    return plugin_interp.load();
}

void kol_bind_interp_thread(Tcl_Interp* interp) {
    if (!interp) return;
    CallQueue* q = owner_queue();
    {
        std::lock_guard<std::mutex> lock(queues_mutex);
        auto [it, added] = bound_interps().emplace(interp, q);
        if (!added) return;
        // Set once, before any interpreter makes the queue known to others.
        if (!q->tclThread) q->tclThread = Tcl_GetCurrentThread();
        q->bound.fetch_add(1);
    }
    Tcl_CallWhenDeleted(interp, interp_unbound, nullptr);
}

void kol_interp_call(Tcl_Interp* interp, const std::function<void()>& work) {
    CallQueue* owner = queue_of(interp);
    if (!owner || owner == own_queue) {
        work();
        return;
    }
    CallQueue* self = this_queue();
    HandedCall call{&work, nullptr, false, self};
    {
        std::lock_guard<std::mutex> lock(owner->mutex);
        owner->calls.push_back(&call);
    }
    owner->cv.notify_all();   // an owner waiting in the kernel
    alert_event_loop(owner);  // an owner in its Tcl event loop
    // While it waits, this thread serves what is handed to it: the owner may
    // hand a nested call back.
    std::unique_lock<std::mutex> lock(self->mutex);
    while (!call.done) {
        if (!self->calls.empty()) {
            serve_pending(self, lock, 0);
            continue;
        }
        self->cv.wait(lock);
    }
    lock.unlock();
    if (call.error) std::rethrow_exception(call.error);
}

void kol_plugin_call(const std::function<void(Tcl_Interp*)>& work) {
    for (;;) {
        Tcl_Interp* interp = plugin_interp.load();
        if (!interp) throw AceException("Tcl interpreter not initialized.");
        bool moved = false;
        kol_interp_call(interp, [&] {
            // Deleted while the call waited: there is none. Another package
            // interpreter took over meanwhile: the call goes to that one's
            // thread instead, for this thread may not use it.
            Tcl_Interp* current = plugin_interp.load();
            if (!current) throw AceException("Tcl interpreter not initialized.");
            if (current != interp) {
                moved = true;
                return;
            }
            struct Hold {
                Tcl_Interp* i;
                ~Hold() {
                    kol_object_statistics(nullptr);
                    Tcl_Release(i);
                }
            };
            Tcl_Preserve(current);
            Hold hold{current};
            work(current);
        });
        if (!moved) return;
    }
}

namespace {

[[noreturn]] void throw_script_error(Tcl_Interp* interp, const char* condition) {
    const char* info = Tcl_GetVar2(interp, "::errorInfo", nullptr, TCL_GLOBAL_ONLY);
    throw AceException(condition, "Error String: '%s', Error Info: '%s'", Tcl_GetStringResult(interp),
                       info ? info : "");
}

}  // namespace

int kol_eval_script(Tcl_Interp* interp, const char* script) {
    if (!interp) return -1;
    kol_interp_call(interp, [&] {
        Tcl_Obj* text = Tcl_NewStringObj(script ? script : "", -1);
        Tcl_IncrRefCount(text);
        const int rc = Tcl_EvalObjEx(interp, text, TCL_EVAL_GLOBAL);
        Tcl_DecrRefCount(text);
        if (rc != TCL_OK) throw_script_error(interp, "Error evaluating command\n");
    });
    return 0;
}

int kol_source_file(Tcl_Interp* interp, const char* file, const char* directory) {
    if (!interp || !file) return -1;
    AceAttach arena;
    const char* path = directory ? ace_path_join(directory, file, &arena) : file;
    kol_interp_call(interp, [&] {
        if (Tcl_EvalFile(interp, path) != TCL_OK) throw_script_error(interp, "Error sourcing tcl file\n");
    });
    return 0;
}

void kol_serve_interp_calls() {
    CallQueue* q = owner_queue();
    std::unique_lock<std::mutex> lock(q->mutex);
    for (;;) {
        q->cv.wait(lock, [q] { return !q->calls.empty(); });
        serve_pending(q, lock, 0);
    }
}

KolTransform::~KolTransform() {
    release();
}

void KolTransform::release() {
    release_words(words_, numWords_);
}

int KolTransform::set_command(const char* command) {
    release();
    command_ = command ? arena_.strdup(command) : nullptr;
    if (!command_) return 0;
    kol_plugin_call(
        [&](Tcl_Interp* interp) { numWords_ = split_proc_command(interp, command_, 1, &arena_, &words_); });
    return numWords_ > 0 ? 0 : -1;
}

// On the interpreter's thread; the result stays the interpreter's.
void KolTransform::run(Tcl_Interp* interp, const char* text, int n, const char* what) {
    if (numWords_ == 0) throw AceException(what, "Transforming '%s' without a command", text);
    // The command is data (of a stored form, say): checked at every call.
    if (!kol_is_user_proc(interp, Tcl_GetString(words_[0])))
        throw AceException(what, "Transforming '%s' with '%s': it names no proc of the scripts", text,
                           command_);
    Tcl_Obj* saved = words_[n];
    Tcl_Obj* arg = Tcl_NewStringObj(text, -1);
    Tcl_IncrRefCount(arg);
    words_[n] = arg;
    const int rc = Tcl_EvalObjv(interp, n + 1, words_, TCL_EVAL_GLOBAL);
    words_[n] = saved;
    Tcl_DecrRefCount(arg);
    if (rc != TCL_OK)
        throw AceException(what, "Transforming string '%s' with function '%s'. Error String: '%s'", text,
                           command_, Tcl_GetStringResult(interp));
}

// The caller's arena is filled on the caller's thread, from copies made on
// the interpreter's.
char* KolTransform::code(const char* text, AceAttach* arena) {
    if (!text) return nullptr;
    std::string result;
    kol_plugin_call([&](Tcl_Interp* interp) {
        run(interp, text, numWords_, "Error in kol transformation code. ");
        result = Tcl_GetStringResult(interp);
    });
    return arena->strdup(result.c_str());
}

int KolTransform::code_list(const char* text, char*** list, AceAttach* arena) {
    *list = nullptr;
    if (!text) return 0;
    std::vector<std::string> texts;
    kol_plugin_call([&](Tcl_Interp* interp) {
        run(interp, text, numWords_, "Error in kol transformation code");
        int n = 0;
        Tcl_Obj** elems = nullptr;
        if (Tcl_ListObjGetElements(nullptr, Tcl_GetObjResult(interp), &n, &elems) != TCL_OK)
            throw AceException("Error in kol transformation code", "Transforming %s with %s", text, command_);
        for (int i = 0; i < n; ++i) texts.emplace_back(Tcl_GetString(elems[i]));
    });
    char** out = static_cast<char**>(arena->calloc(sizeof(char*) * (texts.size() + 1)));
    for (size_t i = 0; i < texts.size(); ++i) out[i] = arena->strdup(texts[i].c_str());
    *list = out;
    return static_cast<int>(texts.size());
}

int KolTransform::eval(const char* text) {
    if (!text || numWords_ == 0) return 0;
    int value = 0;
    kol_plugin_call([&](Tcl_Interp* interp) {
        run(interp, text, 1, "Error in kol evaluation code. ");
        if (Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(interp), &value) != TCL_OK) value = 0;
    });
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
    // Owned until handed out: printing the error may throw too (a Tcl
    // reporter whose procedure fails).
    auto t = std::make_unique<KolTransform>();
    if (!name) return t.release();
    // Every name no other transformation took comes here: without an
    // interpreter, or when it names no proc of the scripts, there is none.
    if (!kol_get_method_interp()) return nullptr;
    try {
        if (t->set_command(name) == 0) return t.release();
    } catch (const AceException& e) {
        e.print(AceReporter::use_default());
    }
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
}

DastAliasScriptingGenerator* KolAliasGenerator::create(const char* configureCmd, const char* generateCmd) {
    if (!generateCmd || !*generateCmd || !kol_get_method_interp()) return nullptr;
    auto* g = new KolAliasGenerator;
    g->configureCmd_ = configureCmd ? g->arena_.strdup(configureCmd) : nullptr;
    g->generateCmd_ = g->arena_.strdup(generateCmd);
    try {
        kol_plugin_call([&](Tcl_Interp* interp) {
            g->numWords_ = split_proc_command(interp, g->generateCmd_, 2, &g->arena_, &g->words_);
        });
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
    AceReporter::printf(reporter, "Configure kol alias generator with command: '%s' options: '%s'\n",
                        configureCmd_, options ? options : "");
    int value = 0;
    bool named = true;
    kol_plugin_call([&](Tcl_Interp* interp) {
        AceAttach scratch;
        Tcl_Obj** words = nullptr;
        const int n = split_proc_command(interp, configureCmd_, 1, &scratch, &words);
        if (n == 0) {
            named = false;
            return;
        }
        int count = n;
        if (options && *options) {
            words[count] = Tcl_NewStringObj(options, -1);
            Tcl_IncrRefCount(words[count++]);
        }
        const int rc = Tcl_EvalObjv(interp, count, words, TCL_EVAL_GLOBAL);
        const std::string message = Tcl_GetStringResult(interp);
        if (rc == TCL_OK && Tcl_GetIntFromObj(nullptr, Tcl_GetObjResult(interp), &value) != TCL_OK) value = 0;
        for (int i = 0; i < count; ++i) Tcl_DecrRefCount(words[i]);
        if (rc != TCL_OK)
            throw AceException("Error in kol alias configuration code", "Executing '%s' Error String: '%s'",
                               configureCmd_, message.c_str());
    });
    if (!named) {
        AceReporter::printf(reporter, "Configure kol alias generator: '%s' names no proc of the scripts\n",
                            configureCmd_);
        return -1;
    }
    return value;
}

int KolAliasGenerator::generate_aliases(const char* string, DastAliasResult* result, AceReporter* reporter) {
    if (!string || !result || numWords_ == 0) return 0;
    DastAliasGenResult found(this);
    kol_plugin_call([&](Tcl_Interp* interp) {
        if (!kol_is_user_proc(interp, Tcl_GetString(words_[0])))
            throw AceException("Error in kol alias generation code", "Transforming %s with %s: %s", string,
                               generateCmd_, "it names no proc of the scripts");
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
        const int rc = Tcl_EvalObjv(interp, numWords_ + 2, words_, TCL_EVAL_GLOBAL);
        words_[numWords_] = words_[numWords_ + 1] = nullptr;
        Tcl_DecrRefCount(handle);
        Tcl_DecrRefCount(value);
        if (rc != TCL_OK) {
            const char* info = Tcl_GetVar2(interp, "errorInfo", nullptr, TCL_GLOBAL_ONLY);
            throw AceException("Error in kol alias generation code", "Transforming %s with %s:\n%s", string,
                               generateCmd_, info ? info : Tcl_GetStringResult(interp));
        }
        kol_object_statistics(reporter);
    });
    result->append_result(&found);
    return 0;
}
