// The group of platform services: VeskMutex, file versions, the process
// signal cell shared with other processes, the no-restart exit code and the
// process memory figures.
//
// The signal cell is the kernel's owner-only one: a name is taken as the
// shared-memory object "/" + name (a leading "/" may be given), created with
// mode 0600, and an existing cell is accepted only when the effective user
// owns it and nobody else may write it. The process keeps one cell, closed
// at exit; the object itself stays until it is removed.
//
// A VeskMutex refuses an unlock by a thread that does not hold it (-1) and is
// not destroyed while the calling thread holds it.
#include <cstdint>
#include <string>

#include "ace/core/platform.h"
#include "ace/core/time_analysis.h"

#include "kol/command.h"
#include "kol/kol.h"

KolModule kol_vesk = {0, nullptr, __FILE__, nullptr};

namespace {

using Frame = KolFrame;

const char* const mutex_type = "class VeskMutex * __ptr64";

// The exit code that asks the process supervisor not to start the process again.
constexpr int no_restart_rc = 112;

// The process signal cell, from load to exit.
struct SignalCell {
    VeskSignal cell;
    ~SignalCell() { vesk_signal_close(&cell); }
};
SignalCell signal_cell;

// The private memory figure kol_process_memory_diff remembers; -1 at load.
int64_t remembered_memory = -1;

int mutex_new(KOL_ARGS) {
    static const HelpOption help("Generates a new mutex object.");
    static const KolOptionTable table = {{"-help", &help}};
    Frame f(interp, objc, objv, "VeskMutex", KOL_TIMER("VeskMutex_new"), &table, payload);
    KolHandle& h = f.h;
    return kol_run(
        h, [&] { h.option("-help", help); }, [&] { return h.set_object_result(mutex_type, new VeskMutex); });
}

int mutex_del(KOL_ARGS) {
    return kol_checked_destructor<VeskMutex>(
        payload, interp, objc, objv, "~VeskMutex", KOL_TIMER("VeskMutex_del"), mutex_type,
        [](KolHandle& h, VeskMutex* m) {
            // Destroying waits for another holder; one the caller holds would
            // never be given up.
            if (m->held_by_caller())
                return kol_refuse(h, "HELD", "The mutex is held by this thread: unlock it first"), true;
            return false;
        },
        [](VeskMutex* m) { delete m; });
}

KOL_IDENT_COMMAND(mutex, VeskMutex, mutex_type)

// lock, unlock
template <bool lock>
int mutex_op(KOL_ARGS) {
    static const HelpOption help(lock ? "Locks the mutex." : "Unlocks the mutex.");
    static const KolOptionTable table = {{"-help", &help}};
    static AceTimer* timer = AceTimer::get(lock ? "VeskMutex_lock" : "VeskMutex_unlock", 0);
    Frame f(interp, objc, objv, lock ? "VeskMutex::lock" : "VeskMutex::unlock", timer, &table, payload);
    KolHandle& h = f.h;
    VeskMutex* m = nullptr;
    return kol_run(
        h,
        [&] {
            h.option("-help", help);
            m = static_cast<VeskMutex*>(h.get_object("obj", KOL_REQUIRED, mutex_type, nullptr));
        },
        [&] { return h.set_int_result(lock ? m->lock() : m->unlock()); });
}

int file_version(KOL_ARGS) {
    Frame f(interp, objc, objv, "VeskFile::get_version", KOL_TIMER("VeskFile_get_version"), nullptr, payload);
    KolHandle& h = f.h;
    const char* file = nullptr;
    return kol_run(
        h, [&] { file = h.get_string("filename", KOL_REQUIRED, nullptr); },
        [&] { return h.set_string_result(VeskFile::get_version(file, &h.arena)); });
}

// A command without arguments whose result is an integer; `strict` false
// returns negative values unchanged.
template <class Value>
int plain_int(KolHandle& h, const HelpOption& help, bool strict, Value&& value) {
    return kol_run(
        h, [&] { h.option("-help", help); },
        [&] {
            h.strict = strict;
            return h.set_wide_result(value());
        });
}

int signal_handler(KOL_ARGS) {
    static const HelpOption help("Installs the signal handler for advanced error reporting.");
    static const KolOptionTable table = {{"-help", &help}};
    Frame f(interp, objc, objv, "vesk_signal_handler", KOL_TIMER("vesk_signal_handler"), &table, payload);
    return plain_int(f.h, help, false, [] { return vesk_signal_handler(); });
}

int no_restart(KOL_ARGS) {
    static const HelpOption help(
        "Returns the return code that signalizes to Runwarden not to restart a process");
    static const KolOptionTable table = {{"-help", &help}};
    Frame f(interp, objc, objv, "get_vesk_no_restart_rc", KOL_TIMER("get_vesk_no_restart_rc"), &table,
            payload);
    return plain_int(f.h, help, true, [] { return no_restart_rc; });
}

int signal_init(KOL_ARGS) {
    static const HelpOption help("Initializes the process signal handling.");
    static const KolOptionTable table = {{"-help", &help}};
    Frame f(interp, objc, objv, "signal_init", KOL_TIMER("signal_init"), &table, payload);
    KolHandle& h = f.h;
    const char* name = nullptr;
    return kol_run(
        h,
        [&] {
            h.option("-help", help);
            name = h.get_string("name", KOL_REQUIRED, nullptr);
        },
        [&] {
            // Shared memory names begin with '/'.
            std::string object;
            if (name[0] != '/') object += '/';
            object += name;
            return h.set_int_result(vesk_signal_open(&signal_cell.cell, object.c_str()));
        });
}

int signal_get(KOL_ARGS) {
    static const HelpOption help("Read the process signal value.");
    static const KolOptionTable table = {{"-help", &help}};
    Frame f(interp, objc, objv, "signal_get", KOL_TIMER("signal_get"), &table, payload);
    return plain_int(f.h, help, false, [] { return vesk_signal_get(&signal_cell.cell); });
}

// The three figures; false when they cannot be read.
bool memory_figures(int64_t* privateMemory, int64_t* resident, int64_t* shared) {
    ace_process_memory(privateMemory, resident, shared);
    return *resident > 0;
}

int memory_info(KOL_ARGS) {
    static const HelpOption help(
        "Returns a list with 3 elements of info about the process:\nIdx. 0: Virtual memory size in bytes\n"
        "Idx. 1: Resident memory usage in bytes\nIdx. 2: Shared memory size in bytes");
    static const KolOptionTable table = {{"-help", &help}};
    Frame f(interp, objc, objv, "kol_process_memory_info", KOL_TIMER("kol_process_memory_info"), &table,
            payload);
    KolHandle& h = f.h;
    return kol_run(
        h, [&] { h.option("-help", help); },
        [&] {
            int64_t v = 0, r = 0, s = 0;
            if (!memory_figures(&v, &r, &s)) return h.set_obj_result(nullptr);
            Tcl_Obj* items[3] = {Tcl_NewWideIntObj(v), Tcl_NewWideIntObj(r), Tcl_NewWideIntObj(s)};
            return h.set_obj_result(Tcl_NewListObj(3, items));
        });
}

int memory_diff(KOL_ARGS) {
    static const HelpOption help("Returns the difference of private memory usage since last call in bytes.");
    static const KolOptionTable table = {{"-help", &help}};
    Frame f(interp, objc, objv, "kol_process_memory_diff", KOL_TIMER("kol_process_memory_diff"), &table,
            payload);
    return plain_int(f.h, help, false, [] {
        int64_t v = 0, r = 0, s = 0;
        if (!memory_figures(&v, &r, &s)) return int64_t(0);
        int64_t before = remembered_memory;
        remembered_memory = v;
        return before < 0 ? int64_t(0) : v - before;
    });
}

}  // namespace

KOL_COMMAND(kol_vesk, mutex_new, "VeskMutex");
KOL_COMMAND(kol_vesk, mutex_del, "~VeskMutex");
KOL_COMMAND(kol_vesk, mutex_ident, "VeskMutex::ident");
KOL_COMMAND(kol_vesk, mutex_op<true>, "VeskMutex::lock");
KOL_COMMAND(kol_vesk, mutex_op<false>, "VeskMutex::unlock");
KOL_COMMAND(kol_vesk, file_version, "VeskFile::get_version");
KOL_COMMAND(kol_vesk, signal_handler, "vesk_signal_handler");
KOL_COMMAND(kol_vesk, no_restart, "get_vesk_no_restart_rc");
KOL_COMMAND(kol_vesk, signal_init, "signal_init");
KOL_COMMAND(kol_vesk, signal_get, "signal_get");
KOL_COMMAND(kol_vesk, memory_info, "kol_process_memory_info");
KOL_COMMAND(kol_vesk, memory_diff, "kol_process_memory_diff");
KOL_GROUP_COMMANDS(kol_vesk, "kol_vesk");
