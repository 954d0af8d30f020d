// The base group's commands: reporters, timers, trace switches, time
// analysis, the calling thread's allocator, the handle registry and the
// build.
//
// Reporters: a reporter made here belongs to its handle. The built-in
// reporters that AceReporter::use_default hands out are lent (by nobody),
// so ~AceReporter refuses them; destroying the current default reporter
// makes the built-in standard-output reporter the default first.
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/timer.h"
#include "ace/core/tracer.h"

#include "kol/command.h"
#include "kol/convert.h"
#include "kol/kol.h"
#include "kol/reporter.h"

namespace {

const char* const reporter_type = kol_option_type<AceReporter*>;
const char* const timer_type = "class AceTimer * __ptr64";

// Longest timer name ace_timer takes: "TIMER_" and the name fit a trace name.
constexpr size_t kMaxTimerSwitchName = 249;

// ---------------------------------------------------------------- reporters

// "AceReporter" and "AceReporter::factory": a Tcl reporter of the calling
// interpreter.
int reporter_new(KOL_ARGS, const char* name, AceTimer* timer) {
    static const HelpOption help("Creates new AceReporter structure.");
    static const FlagOption stamps(0);
    static const TypeOption<const char*> handler(nullptr);
    static const TypeOption<const char*> event(nullptr);
    static const KolOptionTable table = {
        {"-help", &help}, {"-add_time_stamps", &stamps}, {"-handler", &handler}, {"-event_handler", &event}};
    return kol_command(
        payload, interp, objc, objv, name, timer, &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            h.option("-add_time_stamps", stamps);
            h.option("-handler", handler);
            h.option("-event_handler", event);
        },
        [&](KolHandle& h) {
            auto* r = new KolReporter(interp, handler.get(h), event.get(h), stamps.get(h) & 1);
            return h.set_object_result(reporter_type, r);
        });
}

int reporter_create(KOL_ARGS) {
    return reporter_new(payload, interp, objc, objv, "AceReporter", KOL_TIMER("AceReporter_new"));
}

int reporter_factory(KOL_ARGS) {
    return reporter_new(payload, interp, objc, objv, "AceReporter::factory",
                        KOL_TIMER("AceReporter_factory"));
}

int reporter_del(KOL_ARGS) {
    return kol_destructor<AceReporter>(payload, interp, objc, objv, "~AceReporter",
                                       KOL_TIMER("AceReporter_del"), reporter_type, [](AceReporter* r) {
                                           if (AceReporter::use_default() == r)
                                               AceReporter::set_as_default(AceReporter::standard_reporter());
                                           delete r;
                                       });
}

KOL_IDENT_COMMAND(reporter, AceReporter, reporter_type)

AceReporter* reporter_arg(KolHandle& h) {
    return static_cast<AceReporter*>(h.get_object("obj", KOL_REQUIRED, reporter_type, nullptr));
}

int reporter_set_as_default(KOL_ARGS) {
    AceReporter* r = nullptr;
    return kol_command(
        payload, interp, objc, objv, "AceReporter::set_as_default", KOL_TIMER("AceReporter_set_as_default"),
        nullptr, [&](KolHandle& h) { r = reporter_arg(h); },
        [&](KolHandle& h) { return h.set_int_result(AceReporter::set_as_default(r)); });
}

int reporter_use_default(KOL_ARGS) {
    return kol_command(
        payload, interp, objc, objv, "AceReporter::use_default", KOL_TIMER("AceReporter_use_default"),
        nullptr, [](KolHandle&) {},
        [&](KolHandle& h) {
            AceReporter* r = AceReporter::use_default();
            // A reporter made here keeps its record; a built-in one is lent.
            const char* recorded = kol_lookup_object(r);
            if (recorded && strcmp(recorded, reporter_type) == 0) {
                Tcl_SetObjResult(interp, Tcl_NewWideIntObj(Tcl_WideInt(intptr_t(r))));
                return TCL_OK;
            }
            return h.set_object_result(reporter_type, r, false, nullptr);
        });
}

int reporter_is_progress(KOL_ARGS) {
    return kol_command(
        payload, interp, objc, objv, "AceReporter::is_progress", KOL_TIMER("AceReporter_is_progress"),
        nullptr, [](KolHandle&) {},
        [](KolHandle& h) { return h.set_int_result(AceReporter::is_progress()); });
}

int reporter_set_progress(KOL_ARGS) {
    int enable = 0;
    return kol_command(
        payload, interp, objc, objv, "AceReporter::set_progress", KOL_TIMER("AceReporter_set_progress"),
        nullptr, [&](KolHandle& h) { enable = h.get_int("enable", KOL_REQUIRED, 0); },
        [&](KolHandle& h) {
            AceReporter::set_progress(enable);
            return h.set_int_result(enable);
        });
}

// ---------------------------------------------------------------- timers

AceTimer* timer_arg(KolHandle& h) {
    return static_cast<AceTimer*>(h.get_object("obj", KOL_REQUIRED, timer_type, nullptr));
}

int timer_get(KOL_ARGS) {
    const char* name = nullptr;
    return kol_command(
        payload, interp, objc, objv, "AceTimer::get", KOL_TIMER("AceTimer_get"), nullptr,
        [&](KolHandle& h) { name = h.get_string("name", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h) { return h.set_object_result(timer_type, AceTimer::get(name, 0)); });
}

// A method of a timer handle: AceTimer::start, stop, reset.
template <int (*Op)(AceTimer*)>
int timer_op(KOL_ARGS, const char* name, AceTimer* own) {
    AceTimer* t = nullptr;
    return kol_command(
        payload, interp, objc, objv, name, own, nullptr, [&](KolHandle& h) { t = timer_arg(h); },
        [&](KolHandle& h) { return h.set_int_result(Op(t)); });
}

int timer_start(KOL_ARGS) {
    return timer_op<AceTimer::start>(payload, interp, objc, objv, "AceTimer::start",
                                     KOL_TIMER("AceTimer_start"));
}
int timer_stop(KOL_ARGS) {
    return timer_op<AceTimer::stop>(payload, interp, objc, objv, "AceTimer::stop",
                                    KOL_TIMER("AceTimer_stop"));
}
int timer_reset(KOL_ARGS) {
    return timer_op<AceTimer::reset>(payload, interp, objc, objv, "AceTimer::reset",
                                     KOL_TIMER("AceTimer_reset"));
}

int timer_get_sec(KOL_ARGS) {
    AceTimer* t = nullptr;
    return kol_command(
        payload, interp, objc, objv, "AceTimer::get_sec", KOL_TIMER("AceTimer_get_sec"), nullptr,
        [&](KolHandle& h) { t = timer_arg(h); },
        [&](KolHandle& h) { return h.set_obj_result(Tcl_NewDoubleObj(AceTimer::get_sec(t))); });
}

int timer_time(KOL_ARGS) {
    const char* name = nullptr;
    return kol_command(
        payload, interp, objc, objv, "AceTimer::time", KOL_TIMER("AceTimer_time"), nullptr,
        [&](KolHandle& h) { name = h.get_string("name", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h) { return h.set_obj_result(Tcl_NewDoubleObj(AceTimer::time(name))); });
}

int timer_report(KOL_ARGS) {
    AceTimer* t = nullptr;
    const char* name = nullptr;
    return kol_command(
        payload, interp, objc, objv, "AceTimer::report", KOL_TIMER("AceTimer_report"), nullptr,
        [&](KolHandle& h) {
            t = timer_arg(h);
            name = h.get_string("name", KOL_OPTIONAL, "timer");
        },
        [&](KolHandle& h) {
            // Room for the figures and the whole name: no line is cut.
            std::string line(strlen(name) + 96, '\0');
            AceTimer::report(t, name, line.data(), int(line.size()));
            return h.set_string_result(line.c_str());
        });
}

int timer_clear(KOL_ARGS) {
    return kol_command(
        payload, interp, objc, objv, "AceTimer::clear", KOL_TIMER("AceTimer_clear"), nullptr,
        [](KolHandle&) {},
        [](KolHandle& h) {
            AceTimer::clear();
            return h.set_int_result(0);
        });
}

int timer_calibrate(KOL_ARGS) {
    int rounds = 0;
    return kol_command(
        payload, interp, objc, objv, "AceTimer::calibrate", KOL_TIMER("AceTimer_calibrate"), nullptr,
        [&](KolHandle& h) { rounds = h.get_int("iterations", KOL_REQUIRED, 0); },
        [&](KolHandle& h) {
            AceTimer::clear();
            return h.set_int_result(AceTimer::calibrate(rounds));
        });
}

int timer_measure_speed(KOL_ARGS) {
    return kol_command(
        payload, interp, objc, objv, "AceTimer::measure_speed", KOL_TIMER("AceTimer_measure_speed"), nullptr,
        [](KolHandle&) {}, [](KolHandle& h) { return h.set_int_result(AceTimer::measure_speed()); });
}

int time_script(KOL_ARGS) {
    static const HelpOption help("Times evaluation of a script using ace timers");
    static const FlagOption reset(0);
    static const KolOptionTable table = {{"-help", &help}, {"-reset", &reset}};
    const char* name = nullptr;
    Tcl_Obj* script = nullptr;
    return kol_command(
        payload, interp, objc, objv, "ace_time", KOL_TIMER("ace_time"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            name = h.get_string("name", KOL_REQUIRED, nullptr);
            script = h.get_obj("script", KOL_REQUIRED, nullptr);
            h.option("-reset", reset);
        },
        [&](KolHandle& h) {
            AceTimer* t = AceTimer::get(name, 0);
            // A name too long for a timer gets none.
            if (!t) return h.set_obj_result(nullptr);
            const bool resetting = reset.get(h) != 0;
            AceTimer::start(t);
            Tcl_IncrRefCount(script);
            int rc = Tcl_EvalObjEx(interp, script, 0);
            Tcl_DecrRefCount(script);
            AceTimer::stop(t);
            const double seconds = AceTimer::get_sec(t);
            if (resetting) AceTimer::reset(t);
            // The script's error passes on as the script left it: message,
            // errorInfo and error code. The timer keeps what it measured.
            if (rc == TCL_ERROR) return TCL_ERROR;
            if (!resetting) return TCL_OK;
            // Whole microseconds, wide enough for any run.
            return h.set_wide_result(static_cast<long long>(seconds * 1e6));
        });
}

int timer_switch(KOL_ARGS) {
    static const FlagOption off(0);
    static const KolOptionTable table = {{"-off", &off}};
    const char* name = nullptr;
    return kol_command(
        payload, interp, objc, objv, "ace_timer", KOL_TIMER("ace_timer"), &table,
        [&](KolHandle& h) {
            name = h.get_string("timer", KOL_REQUIRED, nullptr);
            h.option("-off", off);
        },
        [&](KolHandle& h) {
            // A switch name must fit the tracer's names: longer ones are refused.
            if (strlen(name) > kMaxTimerSwitchName) return h.set_int_result(-1);
            AceTracer::set(("TIMER_" + std::string(name)).c_str(), off.get(h) ? 0 : 1);
            return h.set_int_result(0);
        });
}

int timer_list(KOL_ARGS) {
    return kol_command(
        payload, interp, objc, objv, "ace_timers", KOL_TIMER("ace_timers"), nullptr, [](KolHandle&) {},
        [](KolHandle& h) {
            const bool all = ACE_TRACE("ALL_TIMERS") != 0;
            Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
            AceTimer::for_all_timers([&](const char* name, AceTimer* t) {
                if (t->count == 0 && !all) return 0;
                Tcl_Obj* e[6] = {Tcl_NewStringObj(t->state == 2 ? "+" : "-", -1),
                                 Tcl_NewIntObj(t->count),
                                 Tcl_NewDoubleObj(AceTimer::get_sec(t)),
                                 Tcl_NewIntObj(t->sequence),
                                 Tcl_NewIntObj(t->depth),
                                 Tcl_NewStringObj(name, -1)};
                Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(6, e));
                return 0;
            });
            return h.set_obj_result(list);
        });
}

// ---------------------------------------------------------------- trace switches

int trace_set(KOL_ARGS) {
    const char* trace = nullptr;
    int value = 1;
    return kol_command(
        payload, interp, objc, objv, "ace_trace", KOL_TIMER("ace_trace"), nullptr,
        [&](KolHandle& h) {
            trace = h.get_string("trace", KOL_REQUIRED, nullptr);
            value = h.get_int("value", KOL_OPTIONAL, 1);
        },
        [&](KolHandle& h) { return h.set_int_result(AceTracer::set(trace, value)); });
}

int trace_list(KOL_ARGS) {
    return kol_command(
        payload, interp, objc, objv, "ace_traces", KOL_TIMER("ace_traces"), nullptr, [](KolHandle&) {},
        [](KolHandle& h) {
            Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
            AceTracer::for_all_flags([&](const char* name, int value) {
                Tcl_Obj* e[2] = {Tcl_NewStringObj(name, -1), Tcl_NewIntObj(value)};
                Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(2, e));
                return 0;
            });
            return h.set_obj_result(list);
        });
}

// Declares "-help" with the text, a command's first declaration.
#define KOL_HELP_TABLE(text)            \
    static const HelpOption help(text); \
    static const KolOptionTable table = {{"-help", &help}}

int trace_flag(KOL_ARGS) {
    KOL_HELP_TABLE("Gets trace flag.");
    const char* name = nullptr;
    return kol_command(
        payload, interp, objc, objv, "get_trace_flag", KOL_TIMER("get_trace_flag"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            name = h.get_string("name", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) { return h.set_int_result(get_trace_flag(name)); });
}

int trace_threadsafe(KOL_ARGS) {
    return kol_command(
        payload, interp, objc, objv, "make_trace_threadsafe", KOL_TIMER("make_trace_threadsafe"), nullptr,
        [](KolHandle&) {}, [](KolHandle& h) { return h.set_int_result(make_trace_threadsafe()); });
}

// ---------------------------------------------------------------- time analysis

// A time-analysis command with "-help", an optional leading argument and the
// flag -inproc (the process CPU clock instead of the wall clock).
template <class Declare, class Work>
int analysis_command(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help,
                     const FlagOption& inproc, const KolOptionTable& table, Declare&& declare, Work&& work) {
    return kol_command(
        payload, interp, objc, objv, name, timer, &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            declare(h);
            h.option("-inproc", inproc);
        },
        [&](KolHandle& h) { return work(h, inproc.get(h) ? ACE_TA_CPU : ACE_TA_WALL); });
}

#define KOL_ANALYSIS_TABLE(text)        \
    static const HelpOption help(text); \
    static const FlagOption inproc(0);  \
    static const KolOptionTable table = {{"-help", &help}, {"-inproc", &inproc}}

int analysis_switch(KOL_ARGS) {
    KOL_ANALYSIS_TABLE("Switches the time analysis on/off. (0 off, 1 on)");
    int state = 0;
    return analysis_command(
        payload, interp, objc, objv, "time_analysis_switch", KOL_TIMER("time_analysis_switch"), help, inproc,
        table, [&](KolHandle& h) { state = h.get_int("state", KOL_REQUIRED, 0); },
        [&](KolHandle& h, int clock) { return h.set_int_result(time_analysis_switch(state, clock)); });
}

int analysis_use(KOL_ARGS) {
    KOL_ANALYSIS_TABLE("Use time analysis.");
    return analysis_command(
        payload, interp, objc, objv, "use_time_analysis", KOL_TIMER("use_time_analysis"), help, inproc, table,
        [](KolHandle&) {},
        [](KolHandle& h, int clock) { return h.set_int_result(use_time_analysis(clock)); });
}

// time_analysis_open and time_analysis_message: an entry with a copy of the
// message, never restrictable.
int analysis_entry(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help,
                   const FlagOption& inproc, const KolOptionTable& table, int type) {
    const char* message = nullptr;
    return analysis_command(
        payload, interp, objc, objv, name, timer, help, inproc, table,
        [&](KolHandle& h) { message = h.get_string("message", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, int clock) {
            return h.set_int_result(time_analysis_add(message, 1, clock, type, 0, 0));
        });
}

int analysis_open(KOL_ARGS) {
    KOL_ANALYSIS_TABLE("Opens a new deeper level of time analysis\nHas to be closed by time_analysis_close.");
    return analysis_entry(payload, interp, objc, objv, "time_analysis_open", KOL_TIMER("time_analysis_open"),
                          help, inproc, table, ACE_TA_OPEN);
}

int analysis_message(KOL_ARGS) {
    KOL_ANALYSIS_TABLE("Creates a simple message on the current level of time analysis");
    return analysis_entry(payload, interp, objc, objv, "time_analysis_message",
                          KOL_TIMER("time_analysis_message"), help, inproc, table, ACE_TA_MESSAGE);
}

int analysis_close(KOL_ARGS) {
    KOL_ANALYSIS_TABLE("Closes the current level of analysis returning to the level above");
    return analysis_command(
        payload, interp, objc, objv, "time_analysis_close", KOL_TIMER("time_analysis_close"), help, inproc,
        table, [](KolHandle&) {},
        [](KolHandle& h, int clock) { return h.set_int_result(time_analysis_close(clock, 1)); });
}

int analysis_reset(KOL_ARGS) {
    KOL_ANALYSIS_TABLE("Resets the time analysis.");
    return analysis_command(
        payload, interp, objc, objv, "time_analysis_reset", KOL_TIMER("time_analysis_reset"), help, inproc,
        table, [](KolHandle&) {},
        [](KolHandle& h, int clock) { return h.set_int_result(time_analysis_reset(clock)); });
}

int analysis_restricted(KOL_ARGS) {
    KOL_HELP_TABLE("Switches time analysis restrictions on/off. (0 off, 1 on)");
    int restricted = 0;
    return kol_command(
        payload, interp, objc, objv, "time_analysis_set_restricted",
        KOL_TIMER("time_analysis_set_restricted"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            restricted = h.get_int("restricted", KOL_REQUIRED, 0);
        },
        [&](KolHandle& h) { return h.set_int_result(time_analysis_set_restricted(restricted)); });
}

int analysis_get(KOL_ARGS) {
    static const HelpOption help("fetches the complete time analysis as a tcl list and resets it");
    static const TypeOption<int> offset(0);
    static const FlagOption inproc(0);
    static const FlagOption auxiliary(1);
    static const KolOptionTable table = {
        {"-help", &help}, {"-offset", &offset}, {"-inproc", &inproc}, {"-with_auxilary", &auxiliary}};
    return kol_command(
        payload, interp, objc, objv, "get_time_analysis", KOL_TIMER("get_time_analysis"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            h.option("-offset", offset);
            h.option("-inproc", inproc);
            h.option("-with_auxilary", auxiliary);
        },
        [&](KolHandle& h) {
            AceTimeNode* entries = get_time_analysis(inproc.get(h) ? ACE_TA_CPU : ACE_TA_WALL);
            AceTimeNode* chain = entries;
            const int64_t base = entries ? entries->value - offset.get(h) : 0;
            Tcl_Obj* list = kol_points_to_list(interp, &chain, base, auxiliary.get(h) != 0);
            time_analysis_free(entries);
            return h.set_obj_result(list);
        });
}

// ---------------------------------------------------------------- allocator

// An allocator command with "-help" and one optional integer argument.
template <class Work>
int alloc_command(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help,
                  const KolOptionTable& table, const char* argName, int def, Work&& work) {
    int value = def;
    return kol_command(
        payload, interp, objc, objv, name, timer, &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            if (argName) value = h.get_int(argName, KOL_OPTIONAL, def);
        },
        [&](KolHandle& h) { return work(h, value); });
}

int alloc_init(KOL_ARGS) {
    KOL_HELP_TABLE("Call with zero to disable.");
    return alloc_command(payload, interp, objc, objv, "ace_alloc_init", KOL_TIMER("ace_alloc_init"), help,
                         table, "max_size", 2048, [](KolHandle& h, int n) {
                             ace_alloc_init(n);
                             return h.set_int_result(0);
                         });
}

int alloc_clean(KOL_ARGS) {
    KOL_HELP_TABLE("Throw away unused chunks.");
    return alloc_command(payload, interp, objc, objv, "ace_alloc_clean", KOL_TIMER("ace_alloc_clean"), help,
                         table, nullptr, 0, [](KolHandle& h, int) {
                             ace_alloc_clean();
                             return h.set_int_result(0);
                         });
}

int alloc_debug(KOL_ARGS) {
    KOL_HELP_TABLE("Add special alloc buckets for debug structures.");
    return alloc_command(payload, interp, objc, objv, "ace_alloc_debug", KOL_TIMER("ace_alloc_debug"), help,
                         table, "max_debug", 256, [](KolHandle& h, int n) {
                             ace_alloc_debug(n);
                             return h.set_int_result(0);
                         });
}

int alloc_warning(KOL_ARGS) {
    KOL_HELP_TABLE("Set the limit for allocation warning. Call with zero to disable.");
    return alloc_command(payload, interp, objc, objv, "ace_alloc_warning", KOL_TIMER("ace_alloc_warning"),
                         help, table, "limit", 2048, [](KolHandle& h, int n) {
                             ace_alloc_warning(n);
                             return h.set_wide_result(n);
                         });
}

// A command that writes through the -report reporter (a handle, or a Tcl
// reporter made for the call calling the command prefix; none: the messages
// are dropped).
template <class Work>
int report_command(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help,
                   const ReporterOption& report, const KolOptionTable& table, Work&& work) {
    return kol_command(
        payload, interp, objc, objv, name, timer, &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            h.option("-report", report);
        },
        [&](KolHandle& h) {
            AceReporter* r = report.get(h);
            return work(h, r ? r : AceReporter::null());
        });
}

#define KOL_REPORT_TABLE(text)                \
    static const HelpOption help(text);       \
    static const ReporterOption report{true}; \
    static const KolOptionTable table = {{"-help", &help}, {"-report", &report}}

int alloc_show(KOL_ARGS) {
    KOL_REPORT_TABLE("Show some stats of internal memory management.");
    return report_command(payload, interp, objc, objv, "ace_alloc_show", KOL_TIMER("ace_alloc_show"), help,
                          report, table, [](KolHandle& h, AceReporter* r) {
                              ace_alloc_show(r);
                              return h.set_int_result(0);
                          });
}

// The memory-check switches of the calling thread's allocator.
template <int (*Set)(int)>
int mem_check_set(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help,
                  const KolOptionTable& table) {
    int value = 0;
    return kol_command(
        payload, interp, objc, objv, name, timer, &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            value = h.get_int("value", KOL_REQUIRED, 0);
        },
        [&](KolHandle& h) {
            Set(value);
            return h.set_int_result(0);
        });
}

template <int (*Get)()>
int mem_check_get(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help,
                  const KolOptionTable& table) {
    return kol_command(
        payload, interp, objc, objv, name, timer, &table, [&](KolHandle& h) { h.option("-help", help); },
        [](KolHandle& h) { return h.set_int_result(Get()); });
}

int set_array_check(KOL_ARGS) {
    KOL_HELP_TABLE("Set/unset array memory check");
    return mem_check_set<set_array_mem_check>(payload, interp, objc, objv, "set_array_mem_check",
                                              KOL_TIMER("set_array_mem_check"), help, table);
}
int get_array_check(KOL_ARGS) {
    KOL_HELP_TABLE("Gets array memory check flag");
    return mem_check_get<get_array_mem_check>(payload, interp, objc, objv, "get_array_mem_check",
                                              KOL_TIMER("get_array_mem_check"), help, table);
}
int set_type_check(KOL_ARGS) {
    KOL_HELP_TABLE("Set/unset type memory check");
    return mem_check_set<set_type_mem_check>(payload, interp, objc, objv, "set_type_mem_check",
                                             KOL_TIMER("set_type_mem_check"), help, table);
}
int get_type_check(KOL_ARGS) {
    KOL_HELP_TABLE("Gets type memory check flag");
    return mem_check_get<get_type_mem_check>(payload, interp, objc, objv, "get_type_mem_check",
                                             KOL_TIMER("get_type_mem_check"), help, table);
}

// ---------------------------------------------------------------- registry and build

int registry_type(KOL_ARGS) {
    KOL_HELP_TABLE("Gets the type of the given structure.");
    long long address = 0;
    return kol_command(
        payload, interp, objc, objv, "kol_type", KOL_TIMER("kol_type"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            address = h.get_wide("val", KOL_REQUIRED, 0);
        },
        [&](KolHandle& h) {
            return h.set_string_result(kol_lookup_object(reinterpret_cast<const void*>(intptr_t(address))));
        });
}

int structures_count(KOL_ARGS) {
    KOL_HELP_TABLE("Counts instances of active kol structures by type.");
    return kol_command(
        payload, interp, objc, objv, "kol_structures_count", KOL_TIMER("kol_structures_count"), &table,
        [&](KolHandle& h) { h.option("-help", help); },
        [&](KolHandle& h) { return h.set_obj_result(kol_object_counts(interp)); });
}

int structures_show(KOL_ARGS) {
    KOL_REPORT_TABLE("Show the instances of kol structures currently known to kol");
    return report_command(payload, interp, objc, objv, "kol_structures_show",
                          KOL_TIMER("kol_structures_show"), help, report, table,
                          [](KolHandle& h, AceReporter* r) {
                              int n = 0;
                              kol_for_all_objects([&](const void* address, const char* type) {
                                  AceReporter::printf(r, "%lld->%s", (long long)intptr_t(address), type);
                                  n++;
                              });
                              return h.set_int_result(n);
                          });
}

int is_debug(KOL_ARGS) {
    KOL_HELP_TABLE("Returns true (1) if Quorvane is compiled in debug mode");
    return kol_command(
        payload, interp, objc, objv, "qv_is_debug", KOL_TIMER("qv_is_debug"), &table,
        [&](KolHandle& h) { h.option("-help", help); },
        [](KolHandle& h) {
#ifdef NDEBUG
            return h.set_int_result(0);
#else
            return h.set_int_result(1);
#endif
        });
}

const char* const encoding_help = "Obsolete function: encoding is always utf-8";

int encoding_cmd(KOL_ARGS) {
    static const HelpOption help(encoding_help);
    static const FlagOption finalFlag(0);
    static const KolOptionTable table = {{"-help", &help}, {"-final", &finalFlag}};
    return kol_command(
        payload, interp, objc, objv, "kol_encoding", KOL_TIMER("kol_encoding"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            h.get_string("dummy", KOL_OPTIONAL, "");
            h.option("-final", finalFlag);
        },
        [](KolHandle& h) { return h.set_int_result(0); });
}

int encoding_get(KOL_ARGS) {
    static const HelpOption help(encoding_help);
    static const KolOptionTable table = {{"-help", &help}};
    return kol_command(
        payload, interp, objc, objv, "kol_get_encoding", KOL_TIMER("kol_get_encoding"), &table,
        [&](KolHandle& h) { h.option("-help", help); },
        [](KolHandle& h) { return h.set_string_result(kol_encoding_name()); });
}

}  // namespace

KOL_COMMAND(Kol, reporter_create, "AceReporter");
KOL_COMMAND(Kol, reporter_factory, "AceReporter::factory");
KOL_COMMAND(Kol, reporter_del, "~AceReporter");
KOL_COMMAND(Kol, reporter_ident, "AceReporter::ident");
KOL_COMMAND(Kol, reporter_set_as_default, "AceReporter::set_as_default");
KOL_COMMAND(Kol, reporter_use_default, "AceReporter::use_default");
KOL_COMMAND(Kol, reporter_is_progress, "AceReporter::is_progress");
KOL_COMMAND(Kol, reporter_set_progress, "AceReporter::set_progress");
KOL_COMMAND(Kol, timer_get, "AceTimer::get");
KOL_COMMAND(Kol, timer_start, "AceTimer::start");
KOL_COMMAND(Kol, timer_stop, "AceTimer::stop");
KOL_COMMAND(Kol, timer_reset, "AceTimer::reset");
KOL_COMMAND(Kol, timer_get_sec, "AceTimer::get_sec");
KOL_COMMAND(Kol, timer_time, "AceTimer::time");
KOL_COMMAND(Kol, timer_report, "AceTimer::report");
KOL_COMMAND(Kol, timer_clear, "AceTimer::clear");
KOL_COMMAND(Kol, timer_calibrate, "AceTimer::calibrate");
KOL_COMMAND(Kol, timer_measure_speed, "AceTimer::measure_speed");
KOL_COMMAND(Kol, time_script, "ace_time");
KOL_COMMAND(Kol, timer_switch, "ace_timer");
KOL_COMMAND(Kol, timer_list, "ace_timers");
KOL_COMMAND(Kol, trace_set, "ace_trace");
KOL_COMMAND(Kol, trace_list, "ace_traces");
KOL_COMMAND(Kol, trace_flag, "get_trace_flag");
KOL_COMMAND(Kol, trace_threadsafe, "make_trace_threadsafe");
KOL_COMMAND(Kol, analysis_switch, "time_analysis_switch");
KOL_COMMAND(Kol, analysis_use, "use_time_analysis");
KOL_COMMAND(Kol, analysis_open, "time_analysis_open");
KOL_COMMAND(Kol, analysis_message, "time_analysis_message");
KOL_COMMAND(Kol, analysis_close, "time_analysis_close");
KOL_COMMAND(Kol, analysis_reset, "time_analysis_reset");
KOL_COMMAND(Kol, analysis_restricted, "time_analysis_set_restricted");
KOL_COMMAND(Kol, analysis_get, "get_time_analysis");
KOL_COMMAND(Kol, alloc_init, "ace_alloc_init");
KOL_COMMAND(Kol, alloc_clean, "ace_alloc_clean");
KOL_COMMAND(Kol, alloc_debug, "ace_alloc_debug");
KOL_COMMAND(Kol, alloc_show, "ace_alloc_show");
KOL_COMMAND(Kol, alloc_warning, "ace_alloc_warning");
KOL_COMMAND(Kol, set_array_check, "set_array_mem_check");
KOL_COMMAND(Kol, get_array_check, "get_array_mem_check");
KOL_COMMAND(Kol, set_type_check, "set_type_mem_check");
KOL_COMMAND(Kol, get_type_check, "get_type_mem_check");
KOL_COMMAND(Kol, registry_type, "kol_type");
KOL_COMMAND(Kol, structures_count, "kol_structures_count");
KOL_COMMAND(Kol, structures_show, "kol_structures_show");
KOL_COMMAND(Kol, is_debug, "qv_is_debug");
KOL_COMMAND(Kol, encoding_cmd, "kol_encoding");
KOL_COMMAND(Kol, encoding_get, "kol_get_encoding");
