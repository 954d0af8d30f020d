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
#include "kol/row.h"

namespace {

// The same string is the result type of both constructors, the self type of set_as_default and the
// type of the free row at the end, so a reporter handle made by one row matches the others.
// AceReporter::use_default also compares it by content with the type recorded for an address.
const char* const reporter_type = kol_option_type<AceReporter*>;
// AceTimer::get marks its result with this string and the timer methods name it as their self
// type, so both sides must keep the same spelling.
const char* const timer_type = "class AceTimer * __ptr64";

// Longest timer name ace_timer takes: "TIMER_" and the name fit a trace name.
constexpr size_t kMaxTimerSwitchName = 249;

// Gives the AceTimer that a method command was called on; the rows that use it name timer_type as
// their self type.
constexpr auto timer = kol_self<AceTimer>;

// "AceReporter" and "AceReporter::factory": a Tcl reporter of the calling
// interpreter.
const std::vector<KolWord> reporter_words = {kol::flag("-add_time_stamps", 0), kol::str("-handler"),
                                             kol::str("-event_handler")};
// The object comes from new and its rows are KOL_OWNED, so the handle's free row at the end of the
// file deletes it. Bit 0 of the flags is -add_time_stamps, declared with number 0 in
// reporter_words.
KolOut reporter_new(KolCall& c) {
    return new KolReporter(c.h.interp, c.str("-handler"), c.str("-event_handler"), c.flags() & 1);
}

// The time-analysis commands take -inproc: the process CPU clock instead of
// the wall clock.
constexpr KolWord inproc = kol::flag("-inproc", 0);
// Tests bit 0, so a row that calls this must leave flag number 0 to -inproc. get_time_analysis
// therefore gives its second flag number 1: with both flags set, flags() is 3, where 3 & 1 picks
// the CPU clock and 3 & 2 asks for the auxiliary data.
int clock_of(KolCall& c) {
    return (c.flags() & 1) ? ACE_TA_CPU : ACE_TA_WALL;
}

// time_analysis_open and time_analysis_message: an entry with a copy of the
// message, never restrictable.
template <int type>
KolOut analysis_entry(KolCall& c) {
    // The kind of entry is a template argument, so the open and message rows each name a ready
    // function and differ only in the type passed here.
    return time_analysis_add(c.str("message"), 1, clock_of(c), type, 0, 0);
}

// The commands that write through -report (a handle, or a Tcl reporter made
// for the call calling the command prefix; none: the messages are dropped).
constexpr KolWord report = kol::report("-report", true);
// A call without -report gets the null reporter in place of a null pointer, so the commands pass
// the result straight on without a check of their own.
AceReporter* report_to(KolCall& c) {
    AceReporter* r = c.rep("-report");
    return r ? r : AceReporter::null();
}

#ifdef NDEBUG
// Fixed when this source is compiled: qv_is_debug answers 0 with NDEBUG defined and 1 without it.
constexpr int debug_build = 0;
#else
constexpr int debug_build = 1;
#endif

// Shared by kol_encoding and kol_get_encoding. The first takes its words, ignores them and answers
// 0; the second returns the encoding name.
const char* const encoding_help = "Obsolete function: encoding is always utf-8";

// clang-format off
const KolRow rows[] = {
    // ---------------------------------------------------------------- reporters
    {"AceReporter", nullptr, "Creates new AceReporter structure.", reporter_words, reporter_new, KOL_OWNED,
     reporter_type},
    {"AceReporter::factory", nullptr, "Creates new AceReporter structure.", reporter_words, reporter_new,
     KOL_OWNED, reporter_type},
    {"AceReporter::set_as_default", reporter_type, nullptr, {},
     KOL_DO(AceReporter::set_as_default(c.me<AceReporter>())), KOL_INT},
    {"AceReporter::use_default", nullptr, nullptr, {},
     [](KolCall& c) -> KolOut {
         AceReporter* r = AceReporter::use_default();
         // A reporter made here keeps its record; a built-in one is lent.
         const char* recorded = kol_lookup_object(r);
         // The lookup gives null for an address with no record, so that is tested before strcmp.
         // The types are compared by content, not by pointer.
         if (recorded && strcmp(recorded, reporter_type) == 0) {
             // Only the address goes back, as a plain integer. Going through set_object_result
             // here would register the reporter again as lent, although its handle owns it.
             Tcl_SetObjResult(c.h.interp, Tcl_NewWideIntObj(Tcl_WideInt(intptr_t(r))));
             return TCL_OK;
         }
         // The false marks the handle as not owned, so the built-in reporter stays with the
         // library.
         return c.h.set_object_result(reporter_type, r, false, nullptr);
     }},
    {"AceReporter::is_progress", nullptr, nullptr, {}, KOL_DO(AceReporter::is_progress()), KOL_INT},
    {"AceReporter::set_progress", nullptr, nullptr, {kol::num("enable")},
     [](KolCall& c) -> KolOut {
         // The command answers with the value it was given, not with anything that set_progress
         // returns.
         AceReporter::set_progress(c.num("enable"));
         return c.num("enable");
     }, KOL_INT},

    // ---------------------------------------------------------------- timers
    {"AceTimer::get", nullptr, nullptr, {kol::str("name")}, KOL_DO(AceTimer::get(c.str("name"), 0)),
     KOL_OWNED, timer_type},
    {"AceTimer::start", timer_type, nullptr, {}, KOL_DO(AceTimer::start(timer(c))), KOL_INT},
    {"AceTimer::stop", timer_type, nullptr, {}, KOL_DO(AceTimer::stop(timer(c))), KOL_INT},
    {"AceTimer::reset", timer_type, nullptr, {}, KOL_DO(AceTimer::reset(timer(c))), KOL_INT},
    {"AceTimer::get_sec", timer_type, nullptr, {},
     KOL_DO(c.h.set_obj_result(Tcl_NewDoubleObj(AceTimer::get_sec(timer(c)))))},
    {"AceTimer::time", nullptr, nullptr, {kol::str("name")},
     KOL_DO(c.h.set_obj_result(Tcl_NewDoubleObj(AceTimer::time(c.str("name")))))},
    {"AceTimer::report", timer_type, nullptr, {kol::str("name", "timer").optional()},
     [](KolCall& c) -> KolOut {
         // Room for the figures and the whole name: no line is cut.
         const char* name = c.str("name");
         // The size covers the name, the figures and the closing zero: the default name "timer"
         // has 5 characters and gets 101 bytes.
         std::string line(strlen(name) + 96, '\0');
         AceTimer::report(timer(c), name, line.data(), int(line.size()));
         // Passing c_str() ends the result at the first zero byte, so the unused rest of the
         // buffer does not reach the script.
         return c.h.set_string_result(line.c_str());
     }},
    {"AceTimer::clear", nullptr, nullptr, {},
     KOL_DO0(AceTimer::clear()), KOL_INT},
    {"AceTimer::calibrate", nullptr, nullptr, {kol::num("iterations")},
     [](KolCall& c) -> KolOut {
         // Calibration runs the same clear as the AceTimer::clear command first, so read any
         // figures still wanted before calling it.
         AceTimer::clear();
         return AceTimer::calibrate(c.num("iterations"));
     }, KOL_INT},
    {"AceTimer::measure_speed", nullptr, nullptr, {}, KOL_DO(AceTimer::measure_speed()), KOL_INT},
    {"ace_time", nullptr, "Times evaluation of a script using ace timers",
     {kol::str("name"), kol::tcl("script"), kol::flag("-reset", 0)},
     [](KolCall& c) -> KolOut {
         AceTimer* t = AceTimer::get(c.str("name"), 0);
         // A name too long for a timer gets none.
         if (!t) return c.h.set_obj_result(nullptr);
         // The row declares -reset as its only flag, so any nonzero value means it was given. A
         // second flag would need a bit test here.
         const bool resetting = c.flags() != 0;
         Tcl_Obj* script = c.tcl("script");
         AceTimer::start(t);
         // The script may drop the last other reference to its own text, for instance by changing
         // the variable that holds it. This reference keeps the object alive until the evaluation
         // has returned.
         Tcl_IncrRefCount(script);
         int rc = Tcl_EvalObjEx(c.h.interp, script, 0);
         Tcl_DecrRefCount(script);
         // Tcl reports errors through the return code, so this line is reached however the script
         // ended and the timer is not left running.
         AceTimer::stop(t);
         // The time must be read after the stop and before the reset, which would wipe it.
         const double seconds = AceTimer::get_sec(t);
         if (resetting) AceTimer::reset(t);
         // The script's error passes on as the script left it: message,
         // errorInfo and error code. The timer keeps what it measured.
         if (rc == TCL_ERROR) return TCL_ERROR;
         // Without -reset the interpreter's result is left alone, so the command returns what the
         // script returned.
         if (!resetting) return TCL_OK;
         // Whole microseconds, wide enough for any run.
         return c.h.set_wide_result(static_cast<long long>(seconds * 1e6));
     }, KOL_CODE, nullptr, KOL_NAME_TIMER},
    {"ace_timer", nullptr, nullptr, {kol::str("timer"), kol::flag("-off", 0)},
     [](KolCall& c) -> KolOut {
         // A switch name must fit the tracer's names: longer ones are refused.
         const char* name = c.str("timer");
         // A name of 249 characters makes a switch of 255 with the six of "TIMER_"; one of 250
         // answers -1 and leaves the tracer untouched.
         if (strlen(name) > kMaxTimerSwitchName) return -1;
         // The flag works in reverse: "ace_timer load" sets TIMER_load to 1 and "ace_timer load
         // -off" sets it to 0. The joined string is a temporary that lives until the call has
         // returned.
         AceTracer::set(("TIMER_" + std::string(name)).c_str(), c.flags() ? 0 : 1);
         return 0;
     }, KOL_INT, nullptr, KOL_NAME_TIMER},
    {"ace_timers", nullptr, nullptr, {},
     [](KolCall& c) -> KolOut {
         // Read once before the walk, so one choice holds for the whole list: with the switch on,
         // timers with a count of zero are listed too.
         const bool all = ACE_TRACE("ALL_TIMERS") != 0;
         Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
         AceTimer::for_all_timers([&](const char* name, AceTimer* t) {
             if (t->count == 0 && !all) return 0;
             // Scripts read these by position, so the order is part of the command's interface:
             // state mark, count, seconds, sequence, depth, name. A timer in a state other than 2
             // might give "- 3 0.5 1 0 load".
             Tcl_Obj* e[6] = {Tcl_NewStringObj(t->state == 2 ? "+" : "-", -1),
                              Tcl_NewIntObj(t->count),
                              Tcl_NewDoubleObj(AceTimer::get_sec(t)),
                              Tcl_NewIntObj(t->sequence),
                              Tcl_NewIntObj(t->depth),
                              Tcl_NewStringObj(name, -1)};
             // The inner list takes references to its six elements and the outer list one to the
             // inner, so nothing needs releasing here. The outer list is new and unshared, as
             // appending requires.
             Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(6, e));
             return 0;
         });
         return c.h.set_obj_result(list);
     }, KOL_CODE, nullptr, KOL_NAME_TIMER},

    // ---------------------------------------------------------------- trace switches
    {"ace_trace", nullptr, nullptr, {kol::str("trace"), kol::num("value", 1).optional()},
     KOL_DO(AceTracer::set(c.str("trace"), c.num("value"))), KOL_INT, nullptr, KOL_NAME_TIMER},
    {"ace_traces", nullptr, nullptr, {},
     [](KolCall& c) -> KolOut {
         Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
         AceTracer::for_all_flags([&](const char* name, int value) {
             // Each switch becomes a pair of name and value; after "ace_timer load" the list holds
             // "TIMER_load 1".
             Tcl_Obj* e[2] = {Tcl_NewStringObj(name, -1), Tcl_NewIntObj(value)};
             Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(2, e));
             return 0;
         });
         return c.h.set_obj_result(list);
     }, KOL_CODE, nullptr, KOL_NAME_TIMER},
    {"get_trace_flag", nullptr, "Gets trace flag.", {kol::str("name")}, KOL_DO(get_trace_flag(c.str("name"))),
     KOL_INT, nullptr, KOL_NAME_TIMER},
    {"make_trace_threadsafe", nullptr, nullptr, {}, KOL_DO(make_trace_threadsafe()), KOL_INT, nullptr,
     KOL_NAME_TIMER},

    // ---------------------------------------------------------------- time analysis
    {"time_analysis_switch", nullptr, "Switches the time analysis on/off. (0 off, 1 on)",
     {kol::num("state"), inproc}, KOL_DO(time_analysis_switch(c.num("state"), clock_of(c))), KOL_INT, nullptr,
     KOL_NAME_TIMER},
    {"use_time_analysis", nullptr, "Use time analysis.", {inproc}, KOL_DO(use_time_analysis(clock_of(c))),
     KOL_INT, nullptr, KOL_NAME_TIMER},
    {"time_analysis_open", nullptr,
     "Opens a new deeper level of time analysis\nHas to be closed by time_analysis_close.",
     {kol::str("message"), inproc}, analysis_entry<ACE_TA_OPEN>, KOL_INT, nullptr, KOL_NAME_TIMER},
    {"time_analysis_message", nullptr, "Creates a simple message on the current level of time analysis",
     {kol::str("message"), inproc}, analysis_entry<ACE_TA_MESSAGE>, KOL_INT, nullptr, KOL_NAME_TIMER},
    {"time_analysis_close", nullptr, "Closes the current level of analysis returning to the level above",
     {inproc}, KOL_DO(time_analysis_close(clock_of(c), 1)), KOL_INT, nullptr, KOL_NAME_TIMER},
    {"time_analysis_reset", nullptr, "Resets the time analysis.", {inproc},
     KOL_DO(time_analysis_reset(clock_of(c))), KOL_INT, nullptr, KOL_NAME_TIMER},
    {"time_analysis_set_restricted", nullptr, "Switches time analysis restrictions on/off. (0 off, 1 on)",
     {kol::num("restricted")}, KOL_DO(time_analysis_set_restricted(c.num("restricted"))), KOL_INT, nullptr,
     KOL_NAME_TIMER},
    {"get_time_analysis", nullptr, "fetches the complete time analysis as a tcl list and resets it",
     {kol::num("-offset"), inproc, kol::flag("-with_auxilary", 1)},
     [](KolCall& c) -> KolOut {
         AceTimeNode* entries = get_time_analysis(clock_of(c));
         // The conversion gets the address of this second pointer and may move it, while entries
         // keeps the head for the release below.
         AceTimeNode* chain = entries;
         // With a first value of 1000 and an -offset of 200 the base is 800, which puts the first
         // entry 200 after it. An empty analysis has no first entry to read, so its base is 0.
         const int64_t base = entries ? entries->value - c.num("-offset") : 0;
         Tcl_Obj* list = kol_points_to_list(c.h.interp, &chain, base, (c.flags() & 2) != 0);
         // The nodes belong to this call and are released only once the list has been built from
         // them.
         time_analysis_free(entries);
         return c.h.set_obj_result(list);
     }, KOL_CODE, nullptr, KOL_NAME_TIMER},

    // ---------------------------------------------------------------- allocator
    {"ace_alloc_init", nullptr, "Call with zero to disable.", {kol::num("max_size", 2048).optional()},
     KOL_DO0(ace_alloc_init(c.num("max_size"))), KOL_INT, nullptr, KOL_NAME_TIMER},
    {"ace_alloc_clean", nullptr, "Throw away unused chunks.", {},
     KOL_DO0(ace_alloc_clean()), KOL_INT, nullptr, KOL_NAME_TIMER},
    {"ace_alloc_debug", nullptr, "Add special alloc buckets for debug structures.",
     {kol::num("max_debug", 256).optional()},
     KOL_DO0(ace_alloc_debug(c.num("max_debug"))), KOL_INT, nullptr, KOL_NAME_TIMER},
    {"ace_alloc_show", nullptr, "Show some stats of internal memory management.", {report},
     KOL_DO0(ace_alloc_show(report_to(c))), KOL_INT, nullptr, KOL_NAME_TIMER},
    {"ace_alloc_warning", nullptr, "Set the limit for allocation warning. Call with zero to disable.",
     {kol::num("limit", 2048).optional()},
     [](KolCall& c) -> KolOut {
         // The limit just given is also the answer, returned as a wide integer.
         ace_alloc_warning(c.num("limit"));
         return c.num("limit");
     }, KOL_WIDE, nullptr, KOL_NAME_TIMER},
    {"set_array_mem_check", nullptr, "Set/unset array memory check", {kol::num("value")},
     KOL_DO0(set_array_mem_check(c.num("value"))), KOL_INT, nullptr, KOL_NAME_TIMER},
    {"get_array_mem_check", nullptr, "Gets array memory check flag", {}, KOL_DO(get_array_mem_check()),
     KOL_INT, nullptr, KOL_NAME_TIMER},
    {"set_type_mem_check", nullptr, "Set/unset type memory check", {kol::num("value")},
     KOL_DO0(set_type_mem_check(c.num("value"))), KOL_INT, nullptr, KOL_NAME_TIMER},
    {"get_type_mem_check", nullptr, "Gets type memory check flag", {}, KOL_DO(get_type_mem_check()), KOL_INT,
     nullptr, KOL_NAME_TIMER},

    // ---------------------------------------------------------------- registry and build
    {"kol_type", nullptr, "Gets the type of the given structure.", {kol::wide("val")},
     KOL_DO(kol_lookup_object(reinterpret_cast<const void*>(intptr_t(c.wide("val"))))), KOL_STRING, nullptr,
     KOL_NAME_TIMER},
    {"kol_structures_count", nullptr, "Counts instances of active kol structures by type.", {},
     KOL_DO(c.h.set_obj_result(kol_object_counts(c.h.interp))), KOL_CODE, nullptr, KOL_NAME_TIMER},
    {"kol_structures_show", nullptr, "Show the instances of kol structures currently known to kol", {report},
     [](KolCall& c) -> KolOut {
         AceReporter* r = report_to(c);
         int n = 0;
         kol_for_all_objects([&](const void* address, const char* type) {
             // The address is printed as a signed decimal, the form in which kol_type takes it,
             // for example "4096->class AceTimer * __ptr64".
             AceReporter::printf(r, "%lld->%s", (long long)intptr_t(address), type);
             n++;
         });
         // The count is returned even when no -report was given and the lines themselves were
         // dropped.
         return n;
     }, KOL_INT, nullptr, KOL_NAME_TIMER},
    {"qv_is_debug", nullptr, "Returns true (1) if Quorvane is compiled in debug mode", {},
     KOL_DO(debug_build), KOL_INT, nullptr, KOL_NAME_TIMER},
    {"kol_encoding", nullptr, encoding_help, {kol::str("dummy", "").optional(), kol::flag("-final", 0)},
     KOL_DO(0), KOL_INT, nullptr, KOL_NAME_TIMER},
    {"kol_get_encoding", nullptr, encoding_help, {}, KOL_DO(kol_encoding_name()), KOL_STRING, nullptr,
     KOL_NAME_TIMER},
};
// clang-format on

KOL_FREE_ROWS(Kol, reporter, AceReporter, AceReporter, reporter_type, [](AceReporter* r) {
    // The default must be switched before the delete, or later users of the default would reach a
    // destroyed object. Destroying any other reporter leaves the default as it is.
    if (AceReporter::use_default() == r) AceReporter::set_as_default(AceReporter::standard_reporter());
    // Matches the new in reporter_new. The object made there is a KolReporter deleted through its
    // base pointer, which relies on a virtual destructor in AceReporter.
    delete r;
});

}  // namespace

// Publishes the table under Kol, the same group name that the reporter free row uses.
KOL_ROWS(Kol, rows);
