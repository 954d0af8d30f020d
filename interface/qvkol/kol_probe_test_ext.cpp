// A test-only Tcl extension: commands that exercise the frame, the handle
// registry and the error conversion without any kernel object behind them.
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/thread.h"
#include "ace/core/time_analysis.h"

#include "kol/command.h"
#include "kol/convert.h"
#include "kol/kol.h"
#include "kol/reporter.h"
#include "kol/row.h"
#include "tera/text/map_test_support.h"
#include "tera/transform/transform.h"

namespace {

KolModule kol_probe = {0, nullptr, __FILE__, nullptr};

const char* const probe_type = "class KolProbe * __ptr64";
const char* const other_type = "class KolOther * __ptr64";

struct Probe {
    int value;
    int part;  // what KolProbe::lend hands out: owned by the probe
};

int probe_args(ClientData payload, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static const HelpOption help("Probe of the frame.");
    static const KolOptionTable table = {{"-help", &help}};
    const char* name = nullptr;
    int n = 0;
    return kol_command(
        payload, interp, objc, objv, "kol_probe_args", nullptr, &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            name = h.get_string("name", KOL_REQUIRED, nullptr);
            n = h.get_int("n", KOL_OPTIONAL, 5);
        },
        [&](KolHandle& h) {
            return h.set_string_result((std::string(name) + " " + std::to_string(n)).c_str());
        });
}

// Options after an argument; `-again` evaluates a script inside the call,
// which may call this command again before the outer call reads its options.
int probe_opts(ClientData payload, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static const FlagOption quiet(3);
    static const TypeOption<int> width(7);
    static const TypeOption<const char*> again(nullptr);
    static const TypeOption<void*> peer(nullptr, probe_type);
    static const KolOptionTable table = {
        {"-quiet", &quiet}, {"-width", &width}, {"-again", &again}, {"-peer", &peer}};
    const char* word = nullptr;
    return kol_command(
        payload, interp, objc, objv, "kol_probe_opts", nullptr, &table,
        [&](KolHandle& h) {
            word = h.get_string("word", KOL_REQUIRED, nullptr);
            h.option("-quiet", quiet);
            h.option("-width", width);
            h.option("-again", again);
            h.option("-peer", peer);
        },
        [&](KolHandle& h) {
            if (again.get(h) && Tcl_EvalEx(interp, again.get(h), -1, 0) != TCL_OK) return TCL_ERROR;
            std::string r =
                std::string(word) + " " + std::to_string(quiet.get(h)) + " " + std::to_string(width.get(h));
            return h.set_string_result(r.c_str());
        });
}

int probe_del(KOL_ARGS) {
    return kol_destructor<Probe>(payload, interp, objc, objv, "~KolProbe", nullptr, probe_type,
                                 [](Probe* p) { delete p; });
}

// A destructor whose freeing hands the probe's storage at once to a new
// probe (value + 100) recorded under the same address, as when the freed
// address is the next object's (made by another thread, or while the old
// one is torn down): the handle text then names the new probe.
int probe_del_reuse(KOL_ARGS) {
    return kol_checked_destructor<Probe>(payload, interp, objc, objv, "kol_probe_del_reuse", nullptr,
                                         probe_type, kol_never_refuse, [](Probe* p) {
                                             const int value = p->value;
                                             p->~Probe();
                                             kol_register_object(probe_type, new (p) Probe{value + 100, 0});
                                         });
}

const char* const reporter_type = kol_option_type<AceReporter*>;

// A generic handler: called without its function (a null payload) it
// lists its arguments under the template header.
int probe_template(ClientData payload, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    int value = 0;
    return kol_command(
        payload, interp, objc, objv, "kol_probe_template", nullptr, nullptr,
        [&](KolHandle& h) {
            if (!h.payload && h.mode == KOL_PARSE) kol_template_usage_header(h);
            value = h.get_int("value", KOL_REQUIRED, 0);
        },
        [&](KolHandle& h) { return h.set_int_result(value); });
}

// The character map of kol_probe_map, and its destructor.
const char* const map_type = "class TeraMap * __ptr64";

int probe_map_del(ClientData payload, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    return kol_destructor<TeraMap>(payload, interp, objc, objv, "~kol_probe_map", nullptr, map_type,
                                   [](TeraMap* m) { delete m; });
}

// The texts of a list, or of a text split into words: {count word ...}.
KolOut probe_words(KolCall& c, bool split) {
    const char** words = nullptr;
    Tcl_Obj* value = c.tcl("value");
    int n = split ? kol_split_words(c.h.interp, Tcl_GetString(value), &words, &c.h.arena)
                  : c.h.get_string_list(value, &words);
    Tcl_Obj* r = Tcl_NewListObj(0, nullptr);
    Tcl_ListObjAppendElement(nullptr, r, Tcl_NewIntObj(n));
    for (int i = 0; words && words[i]; i++) Tcl_ListObjAppendElement(nullptr, r, kol_new_string(words[i]));
    return c.h.set_obj_result(r);
}

// The memory points of a part A at 0 holding a sub-part x at 4, a note n
// at 6 and its end at 10, as a list against base.
KolOut probe_points(KolCall& c) {
    AceTimeChain chain;
    chain.add(0, "A", 0, ACE_TA_OPEN);
    chain.add(4, "x", 0, ACE_TA_MESSAGE);
    chain.add(6, "n", 0, ACE_TA_VALUE);
    chain.add(10, "---END---", 0, ACE_TA_CLOSE);
    chain.add(12, "after", 0, ACE_TA_MESSAGE);
    return c.h.set_obj_result(
        kol_mem_points_to_list(c.h.interp, chain.take(), c.num("base"), c.num("figures")));
}

// Writes TEXT through the reporter; with -workers N, first N registered
// worker threads, one after the other, write "TEXT I".
KolOut probe_say(KolCall& c) {
    auto* r = c.obj<AceReporter>("reporter");
    const char *text = c.str("text"), *kind = c.str("-kind");
    for (int i = 0; i < c.num("-workers"); i++) {
        std::string line = std::string(text) + " " + std::to_string(i);
        std::thread t([&] {
            AceWorkerScope registered;
            AceReporter::deliver(r, line.c_str());
        });
        t.join();
    }
    if (kind)
        AceReporter::deliver(r, text, kind);
    else
        AceReporter::print(r, text);
    return 0;
}

// A transformation run in the background (one at a time): texts "t0" ..
// "t<n-1>" transformed by a parallel map of the given number of threads, on
// a thread of its own that nobody waits for in the kernel.
struct Background {
    std::unique_ptr<TeraTransform> transform;
    std::vector<std::string> in, out;
    std::atomic<bool> running{false};
    std::atomic<bool> done{false};
    std::mutex mutex;  // guards error
    std::string error;
};
Background& background() {
    static auto* b = new Background;
    return *b;
}

// kol_probe_background name n threads: starts it; an error while one runs
// or when name makes no transformation.
KolOut probe_background(KolCall& c) {
    const char* name = c.str("name");
    const int n = c.num("n"), threads = c.num("threads");
    Background& b = background();
    if (b.running.load()) throw AceException("kol_probe_background", "one is running");
    std::unique_ptr<TeraTransform> t(TeraTransform::factory(name));
    if (!t) throw AceException("kol_probe_background", "no transformation %s", name);
    b.transform = std::move(t);
    b.in.clear();
    for (int i = 0; i < n; ++i) b.in.push_back("t" + std::to_string(i));
    b.out.assign(b.in.size(), "");
    b.error.clear();
    b.done = false;
    b.running = true;
    std::thread([&b, threads] {
        try {
            AceWorkerScope registered;
            AceParallel<std::string, std::string, int>::map(
                b.in.data(), b.out.data(), int64_t(b.in.size()), nullptr, nullptr,
                [&b](std::string& s, std::string& o, int&, int64_t) {
                    AceAttach a;
                    o = b.transform->code(s.c_str(), &a);
                },
                threads, nullptr);
        } catch (const AceException& e) {
            std::lock_guard<std::mutex> lock(b.mutex);
            b.error = e.condition;
        }
        b.done = true;
    }).detach();
    return 0;
}

// The texts it made, as a list (the error, when it failed); it is then over.
KolOut probe_background_result(KolCall& c) {
    Background& b = background();
    if (!b.done.load()) throw AceException("kol_probe_background_result", "still running");
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    {
        std::lock_guard<std::mutex> lock(b.mutex);
        if (!b.error.empty()) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(b.error.c_str(), -1));
    }
    for (const std::string& o : b.out)
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(o.c_str(), -1));
    b.transform.reset();
    b.running = false;
    return c.h.set_obj_result(list);
}

constexpr unsigned nt = KOL_NAME_TIMER;

// clang-format off
// The probes that need nothing of the frame but what every row has.
const KolRow rows[] = {
    {"KolProbe", nullptr, nullptr, {kol::num("value").optional()}, KOL_DO(new Probe{c.num("value"), 0}),
     KOL_OWNED, probe_type, nt},
    // A probe lent by its owner: the lent object is the owner's own storage,
    // never freed on its own.
    {"KolProbe::lend", probe_type, nullptr, {}, KOL_DO(&c.me<Probe>()->part), KOL_LENT, probe_type, nt},
    {"KolProbe::value", probe_type, nullptr, {}, KOL_DO(c.me<Probe>()->value), KOL_INT, nullptr, nt},
    {"KolOther", nullptr, nullptr, {},
     [](KolCall&) -> KolOut {
         static int other;
         return &other;
     }, KOL_OWNED, other_type, nt},
    {"kol_probe_throw", nullptr, nullptr, {kol::str("condition"), kol::str("detail").optional()},
     [](KolCall& c) -> KolOut {
         // The exception does not own its condition: it is kept where it
         // outlives this frame, which the throw unwinds before the frame's
         // handler reads it.
         thread_local std::string cond;
         cond = c.str("condition");
         if (cond == "*") throw 42;
         if (cond == "bad_alloc") throw std::bad_alloc();
         if (c.str("detail")) throw AceException(cond.c_str(), "%s", c.str("detail"));
         throw AceException(cond.c_str());
     }, KOL_CODE, nullptr, nt},
    // The result check on and (the lax twin) off.
    {"kol_probe_code", nullptr, nullptr, {kol::num("code")}, KOL_DO(c.num("code")), KOL_INT, nullptr, nt},
    {"kol_probe_code_lax", nullptr, nullptr, {kol::num("code")}, KOL_DO(c.num("code")), KOL_INT, nullptr,
     nt | KOL_UNCHECKED},
    {"kol_probe_strings", nullptr, nullptr, {kol::tcl("value")}, KOL_DO(probe_words(c, false)), KOL_CODE,
     nullptr, nt},
    {"kol_probe_split", nullptr, nullptr, {kol::tcl("value")}, KOL_DO(probe_words(c, true)), KOL_CODE,
     nullptr, nt},
    // Calls a procedure with one text; its failure comes back as an exception.
    {"kol_probe_eval", nullptr, nullptr, {kol::str("proc"), kol::str("text")},
     [](KolCall& c) -> KolOut {
         kol_eval_proc(c.h.interp, c.str("proc"), c.str("text"));
         return Tcl_GetStringResult(c.h.interp);
     }, KOL_STRING, nullptr, nt},
    {"kol_probe_say", nullptr, nullptr,
     {kol::obj("reporter", reporter_type), kol::str("text"), kol::num("-workers"),
      kol::str("-kind")}, probe_say, KOL_INT, nullptr, nt},
    // The leak check of scripts through a reporter whose procedure is -report.
    {"kol_probe_leak", nullptr, nullptr, {kol::str("-report")},
     [](KolCall& c) -> KolOut {
         KolReporter r(c.h.interp, c.str("-report"), c.str("-report"), 0);
         return kol_object_statistics(&r);
     }, KOL_INT, nullptr, nt},
    {"kol_probe_points", nullptr, nullptr, {kol::num("base"), kol::num("figures").optional()}, probe_points,
     KOL_CODE, nullptr, nt},
    // A character map (ASCII as itself) for commands that take a TeraMap.
    {"kol_probe_map", nullptr, nullptr, {}, KOL_DO(new TeraMap(qv_ascii_glob_map())), KOL_OWNED,
     map_type, nt},
    {"kol_probe_background", nullptr, nullptr, {kol::str("name"), kol::num("n"), kol::num("threads", 1)},
     probe_background, KOL_INT, nullptr, nt},
    // 1 once the background transformation has ended, else 0.
    {"kol_probe_background_done", nullptr, nullptr, {}, KOL_DO(background().done.load() ? 1 : 0), KOL_INT,
     nullptr, nt},
    {"kol_probe_background_result", nullptr, nullptr, {}, probe_background_result, KOL_CODE, nullptr, nt},
};
// clang-format on

}  // namespace

KOL_ROWS(kol_probe, rows);
KOL_COMMAND(kol_probe, probe_map_del, "~kol_probe_map");
KOL_COMMAND(kol_probe, probe_template, "kol_probe_template");
KOL_COMMAND(kol_probe, probe_args, "kol_probe_args");
KOL_COMMAND(kol_probe, probe_opts, "kol_probe_opts");
KOL_COMMAND(kol_probe, probe_del, "~KolProbe");
KOL_COMMAND(kol_probe, probe_del_reuse, "kol_probe_del_reuse");

extern "C" int Kolprobe_Init(Tcl_Interp* interp) {
    if (!Tcl_InitStubs(interp, "8.6", 0) || kol_init_stubs(interp) != 0) return TCL_ERROR;
    create_kol_commands(&kol_probe, interp);
    return TCL_OK;
}
