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

int probe_new(ClientData payload, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    int value = 0;
    return kol_command(
        payload, interp, objc, objv, "KolProbe", nullptr, nullptr,
        [&](KolHandle& h) { value = h.get_int("value", KOL_OPTIONAL, 0); },
        [&](KolHandle& h) {
            return h.set_object_result(probe_type, new Probe{value, 0});
        });
}

// A probe lent by its owner: the owner frees it.
int probe_lend(ClientData payload, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    Probe* owner = nullptr;
    return kol_command(
        payload, interp, objc, objv, "KolProbe::lend", nullptr, nullptr,
        [&](KolHandle& h) {
            owner = static_cast<Probe*>(h.get_object("obj", KOL_REQUIRED, probe_type, nullptr));
        },
        [&](KolHandle& h) {
            // The lent object is the owner's own storage, never freed on its own.
            return h.set_object_result(probe_type, &owner->part, false, owner);
        });
}

int probe_other(ClientData payload, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static int other;
    return kol_command(
        payload, interp, objc, objv, "KolOther", nullptr, nullptr, [](KolHandle&) {},
        [&](KolHandle& h) { return h.set_object_result(other_type, &other); });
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

int probe_value(ClientData payload, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    Probe* p = nullptr;
    return kol_command(
        payload, interp, objc, objv, "KolProbe::value", nullptr, nullptr,
        [&](KolHandle& h) {
            p = static_cast<Probe*>(h.get_object("obj", KOL_REQUIRED, probe_type, nullptr));
        },
        [&](KolHandle& h) { return h.set_int_result(p->value); });
}

int probe_throw(ClientData payload, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    const char* cond = nullptr;
    const char* detail = nullptr;
    return kol_command(
        payload, interp, objc, objv, "kol_probe_throw", nullptr, nullptr,
        [&](KolHandle& h) {
            cond = h.get_string("condition", KOL_REQUIRED, nullptr);
            detail = h.get_string("detail", KOL_OPTIONAL, nullptr);
        },
        [&](KolHandle&) -> int {
            if (std::string(cond) == "*") throw 42;
            if (std::string(cond) == "bad_alloc") throw std::bad_alloc();
            if (detail) throw AceException(cond, "%s", detail);
            throw AceException(cond);
        });
}

int probe_code(ClientData payload, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], const char* name,
               int strict) {
    int code = 0;
    return kol_command(
        payload, interp, objc, objv, name, nullptr, nullptr,
        [&](KolHandle& h) {
            h.strict = strict;
            code = h.get_int("code", KOL_REQUIRED, 0);
        },
        [&](KolHandle& h) { return h.set_int_result(code); });
}

int probe_strict(ClientData p, Tcl_Interp* i, int c, Tcl_Obj* const v[]) {
    return probe_code(p, i, c, v, "kol_probe_code", 1);
}
int probe_lax(ClientData p, Tcl_Interp* i, int c, Tcl_Obj* const v[]) {
    return probe_code(p, i, c, v, "kol_probe_code_lax", 0);
}

// The texts of a list, or of a text split into words: {count word ...}.
int probe_words(ClientData payload, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], const char* name,
                bool split) {
    Tcl_Obj* value = nullptr;
    return kol_command(
        payload, interp, objc, objv, name, nullptr, nullptr,
        [&](KolHandle& h) { value = h.get_obj("value", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h) {
            const char** words = nullptr;
            int n = split ? kol_split_words(interp, Tcl_GetString(value), &words, &h.arena)
                          : h.get_string_list(value, &words);
            Tcl_Obj* r = Tcl_NewListObj(0, nullptr);
            Tcl_ListObjAppendElement(nullptr, r, Tcl_NewIntObj(n));
            for (int i = 0; words && words[i]; i++)
                Tcl_ListObjAppendElement(nullptr, r, kol_new_string(words[i]));
            return h.set_obj_result(r);
        });
}

int probe_strings(ClientData p, Tcl_Interp* i, int c, Tcl_Obj* const v[]) {
    return probe_words(p, i, c, v, "kol_probe_strings", false);
}
int probe_split(ClientData p, Tcl_Interp* i, int c, Tcl_Obj* const v[]) {
    return probe_words(p, i, c, v, "kol_probe_split", true);
}

// Calls a procedure with one text; its failure comes back as an exception.
int probe_eval(ClientData payload, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    const char* proc = nullptr;
    const char* text = nullptr;
    return kol_command(
        payload, interp, objc, objv, "kol_probe_eval", nullptr, nullptr,
        [&](KolHandle& h) {
            proc = h.get_string("proc", KOL_REQUIRED, nullptr);
            text = h.get_string("text", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) {
            kol_eval_proc(interp, proc, text);
            return h.set_string_result(Tcl_GetStringResult(interp));
        });
}

const char* const reporter_type = kol_option_type<AceReporter*>;

// Writes TEXT through the reporter; with -workers N, first N registered
// worker threads, one after the other, write "TEXT I".
int probe_say(ClientData payload, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static const TypeOption<int> workers(0);
    static const TypeOption<const char*> kind(nullptr);
    static const KolOptionTable table = {{"-workers", &workers}, {"-kind", &kind}};
    AceReporter* r = nullptr;
    const char* text = nullptr;
    return kol_command(
        payload, interp, objc, objv, "kol_probe_say", nullptr, &table,
        [&](KolHandle& h) {
            r = static_cast<AceReporter*>(h.get_object("reporter", KOL_REQUIRED, reporter_type, nullptr));
            text = h.get_string("text", KOL_REQUIRED, nullptr);
            h.option("-workers", workers);
            h.option("-kind", kind);
        },
        [&](KolHandle& h) {
            for (int i = 0; i < workers.get(h); i++) {
                std::string line = std::string(text) + " " + std::to_string(i);
                std::thread t([&] {
                    AceWorkerScope registered;
                    AceReporter::deliver(r, line.c_str());
                });
                t.join();
            }
            if (kind.get(h))
                AceReporter::deliver(r, text, kind.get(h));
            else
                AceReporter::print(r, text);
            return h.set_int_result(0);
        });
}

// The leak check of scripts through a reporter whose procedure is -report.
int probe_leak(ClientData payload, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    static const TypeOption<const char*> report(nullptr);
    static const KolOptionTable table = {{"-report", &report}};
    return kol_command(
        payload, interp, objc, objv, "kol_probe_leak", nullptr, &table,
        [&](KolHandle& h) { h.option("-report", report); },
        [&](KolHandle& h) {
            KolReporter r(interp, report.get(h), report.get(h), 0);
            return h.set_int_result(kol_object_statistics(&r));
        });
}

// The memory points of a part A at 0 holding a sub-part x at 4, a note n
// at 6 and its end at 10, as a list against base.
int probe_points(ClientData payload, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    int base = 0, figures = 0;
    return kol_command(
        payload, interp, objc, objv, "kol_probe_points", nullptr, nullptr,
        [&](KolHandle& h) {
            base = h.get_int("base", KOL_REQUIRED, 0);
            figures = h.get_int("figures", KOL_OPTIONAL, 0);
        },
        [&](KolHandle& h) {
            AceTimeChain chain;
            chain.add(0, "A", 0, ACE_TA_OPEN);
            chain.add(4, "x", 0, ACE_TA_MESSAGE);
            chain.add(6, "n", 0, ACE_TA_VALUE);
            chain.add(10, "---END---", 0, ACE_TA_CLOSE);
            chain.add(12, "after", 0, ACE_TA_MESSAGE);
            return h.set_obj_result(kol_mem_points_to_list(interp, chain.take(), base, figures));
        });
}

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

// A character map (ASCII as itself) for commands that take a TeraMap, and
// its destructor.
const char* const map_type = "class TeraMap * __ptr64";

int probe_map(ClientData payload, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    return kol_command(
        payload, interp, objc, objv, "kol_probe_map", nullptr, nullptr, [](KolHandle&) {},
        [&](KolHandle& h) { return h.set_object_result(map_type, new TeraMap(qv_ascii_glob_map())); });
}

int probe_map_del(ClientData payload, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    return kol_destructor<TeraMap>(payload, interp, objc, objv, "~kol_probe_map", nullptr, map_type,
                                   [](TeraMap* m) { delete m; });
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
int probe_background(ClientData payload, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    const char* name = nullptr;
    int n = 0, threads = 1;
    return kol_command(
        payload, interp, objc, objv, "kol_probe_background", nullptr, nullptr,
        [&](KolHandle& h) {
            name = h.get_string("name", KOL_REQUIRED, nullptr);
            n = h.get_int("n", KOL_REQUIRED, 0);
            threads = h.get_int("threads", KOL_REQUIRED, 1);
        },
        [&](KolHandle& h) {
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
            return h.set_int_result(0);
        });
}

// 1 once the background transformation has ended, else 0.
int probe_background_done(ClientData payload, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    return kol_command(
        payload, interp, objc, objv, "kol_probe_background_done", nullptr, nullptr, [](KolHandle&) {},
        [&](KolHandle& h) { return h.set_int_result(background().done.load() ? 1 : 0); });
}

// The texts it made, as a list (the error, when it failed); it is then over.
int probe_background_result(ClientData payload, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    return kol_command(
        payload, interp, objc, objv, "kol_probe_background_result", nullptr, nullptr, [](KolHandle&) {},
        [&](KolHandle& h) {
            Background& b = background();
            if (!b.done.load()) throw AceException("kol_probe_background_result", "still running");
            Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
            {
                std::lock_guard<std::mutex> lock(b.mutex);
                if (!b.error.empty())
                    Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(b.error.c_str(), -1));
            }
            for (const std::string& o : b.out)
                Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(o.c_str(), -1));
            b.transform.reset();
            b.running = false;
            return h.set_obj_result(list);
        });
}

}  // namespace

KOL_COMMAND(kol_probe, probe_background, "kol_probe_background");
KOL_COMMAND(kol_probe, probe_background_done, "kol_probe_background_done");
KOL_COMMAND(kol_probe, probe_background_result, "kol_probe_background_result");
KOL_COMMAND(kol_probe, probe_map, "kol_probe_map");
KOL_COMMAND(kol_probe, probe_map_del, "~kol_probe_map");
KOL_COMMAND(kol_probe, probe_leak, "kol_probe_leak");
KOL_COMMAND(kol_probe, probe_points, "kol_probe_points");
KOL_COMMAND(kol_probe, probe_template, "kol_probe_template");
KOL_COMMAND(kol_probe, probe_say, "kol_probe_say");
KOL_COMMAND(kol_probe, probe_strings, "kol_probe_strings");
KOL_COMMAND(kol_probe, probe_split, "kol_probe_split");
KOL_COMMAND(kol_probe, probe_eval, "kol_probe_eval");
KOL_COMMAND(kol_probe, probe_args, "kol_probe_args");
KOL_COMMAND(kol_probe, probe_opts, "kol_probe_opts");
KOL_COMMAND(kol_probe, probe_new, "KolProbe");
KOL_COMMAND(kol_probe, probe_lend, "KolProbe::lend");
KOL_COMMAND(kol_probe, probe_other, "KolOther");
KOL_COMMAND(kol_probe, probe_del, "~KolProbe");
KOL_COMMAND(kol_probe, probe_del_reuse, "kol_probe_del_reuse");
KOL_COMMAND(kol_probe, probe_value, "KolProbe::value");
KOL_COMMAND(kol_probe, probe_throw, "kol_probe_throw");
KOL_COMMAND(kol_probe, probe_strict, "kol_probe_code");
KOL_COMMAND(kol_probe, probe_lax, "kol_probe_code_lax");

extern "C" int Kolprobe_Init(Tcl_Interp* interp) {
    if (!Tcl_InitStubs(interp, "8.6", 0) || kol_init_stubs(interp) != 0) return TCL_ERROR;
    create_kol_commands(&kol_probe, interp);
    return TCL_OK;
}
