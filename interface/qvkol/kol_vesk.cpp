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
#include "kol/row.h"

KolModule kol_vesk = {0, nullptr, __FILE__, nullptr};

namespace kol_vesk_cmds {
namespace {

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

// The three figures; false when they cannot be read.
bool memory_figures(int64_t* privateMemory, int64_t* resident, int64_t* shared) {
    ace_process_memory(privateMemory, resident, shared);
    return *resident > 0;
}

constexpr auto mutex = kol_self<VeskMutex>;

// clang-format off
const KolRow rows[] = {
    {"VeskMutex", nullptr, "Generates a new mutex object.", {}, KOL_DO(new VeskMutex), KOL_OWNED, mutex_type},
    {"VeskMutex::lock", mutex_type,
     "Locks the mutex.", {}, KOL_DO(mutex(c)->lock()), KOL_INT, nullptr, KOL_HELP_FIRST},
    {"VeskMutex::unlock", mutex_type,
     "Unlocks the mutex.", {}, KOL_DO(mutex(c)->unlock()), KOL_INT, nullptr, KOL_HELP_FIRST},
    {"VeskFile::get_version", nullptr, nullptr, {kol::str("filename")},
     KOL_DO(VeskFile::get_version(c.str("filename"), &c.h.arena)), KOL_STRING},
    {"vesk_signal_handler", nullptr,
     "Installs the signal handler for advanced error reporting.", {}, KOL_DO(vesk_signal_handler()), KOL_WIDE,
     nullptr, KOL_NAME_TIMER | KOL_UNCHECKED},
    {"get_vesk_no_restart_rc", nullptr,
     "Returns the return code that signalizes to Runwarden not to restart a process", {},
     KOL_DO(no_restart_rc), KOL_WIDE, nullptr, KOL_NAME_TIMER},
    {"signal_init", nullptr,
     "Initializes the process signal handling.", {kol::str("name")},
     [](KolCall& c) -> KolOut {
         // Shared memory names begin with '/'.
         const char* name = c.str("name");
         std::string object;
         if (name[0] != '/') object += '/';
         object += name;
         return vesk_signal_open(&signal_cell.cell, object.c_str());
     }, KOL_INT, nullptr, KOL_NAME_TIMER},
    {"signal_get", nullptr,
     "Read the process signal value.", {}, KOL_DO(vesk_signal_get(&signal_cell.cell)), KOL_WIDE, nullptr,
     KOL_NAME_TIMER | KOL_UNCHECKED},
    {"kol_process_memory_info", nullptr,
     "Returns a list with 3 elements of info about the process:\nIdx. 0: Virtual memory size in bytes\n"
     "Idx. 1: Resident memory usage in bytes\nIdx. 2: Shared memory size in bytes", {},
     [](KolCall& c) -> KolOut {
         int64_t v = 0, r = 0, s = 0;
         if (!memory_figures(&v, &r, &s)) return c.h.set_obj_result(nullptr);
         Tcl_Obj* items[3] = {Tcl_NewWideIntObj(v), Tcl_NewWideIntObj(r), Tcl_NewWideIntObj(s)};
         return c.h.set_obj_result(Tcl_NewListObj(3, items));
     }, KOL_CODE, nullptr, KOL_NAME_TIMER},
    {"kol_process_memory_diff", nullptr,
     "Returns the difference of private memory usage since last call in bytes.", {},
     [](KolCall&) -> KolOut {
         int64_t v = 0, r = 0, s = 0;
         if (!memory_figures(&v, &r, &s)) return 0;
         const int64_t before = remembered_memory;
         remembered_memory = v;
         return before < 0 ? 0LL : (long long)(v - before);
     }, KOL_WIDE, nullptr, KOL_NAME_TIMER | KOL_UNCHECKED},
};
// clang-format on

// Not a row: a destructor that refuses a mutex the caller holds. Destroying
// waits for another holder; one the caller holds would never be given up.
bool held_here(KolHandle& h, VeskMutex* m) {
    if (!m->held_by_caller()) return false;
    kol_refuse(h, "HELD", "The mutex is held by this thread: unlock it first");
    return true;
}
KOL_CHECKED_ROWS(kol_vesk, mutex, VeskMutex, VeskMutex, mutex_type, held_here,
                 [](VeskMutex* m) { delete m; });

}  // namespace

KOL_ROWS(kol_vesk, rows);
KOL_GROUP_COMMANDS(kol_vesk, "kol_vesk");

}  // namespace kol_vesk_cmds
