// The frame every Tcl command of the library runs in.
//
//   KolHandle          the per-call frame: words, mode, typed getters, result
//                      setters and the conversion of kernel exceptions
//   KolOption          options of a command (TypeOption<T>, FlagOption,
//                      HelpOption) and KolOptionTable, a command's options
//   kol_*_object       the process-wide registry of handles given to Tcl
//   KolModule          a command group: static entries created in one
//                      interpreter at a time, each with its "Kol::" twin
//
// A command's twin runs the same declarations in signature mode (its
// parameter list) or, with "??" as first word, in usage mode (its listing).
// Option values live in the frame, not in the option objects, so a
// re-entrant call of the same command never resets the outer call's values.
#pragma once

#include <tcl.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reason.h"
#include "ace/core/timer.h"

class KolHandle;

// ---------------------------------------------------------------- options

class KolOption {
  public:
    virtual ~KolOption() = default;
    // Parse mode, after the option's name word: reads the value (if any) into
    // the frame; negative stops option parsing.
    virtual int consume(const char* name, KolHandle& h) const = 0;
    // Usage or signature mode: appends the usage line or signature entry.
    virtual void describe(const char* name, KolHandle& h) const = 0;
};

// Name -> option; one per command, alive for the process. Holds every
// option of the command from its first call on.
using KolOptionTable = std::map<std::string, const KolOption*>;

// The per-call value of one option.
struct KolOptionValue {
    long long i = 0;
    double d = 0;
    const char* s = nullptr;
    Tcl_Obj* o = nullptr;
    void* p = nullptr;
};

class AceReporter;
class TeraMap;
class TeraResult;
class TeraQuery;

// The type text of the kernel classes that object options take; null for
// the plain value types.
template <class T>
constexpr const char* kol_option_type = nullptr;
template <>
inline constexpr const char* kol_option_type<AceReporter*> = "class AceReporter * __ptr64";
template <>
inline constexpr const char* kol_option_type<TeraMap*> = "class TeraMap * __ptr64";
template <>
inline constexpr const char* kol_option_type<TeraResult*> = "class TeraResult * __ptr64";
template <>
inline constexpr const char* kol_option_type<TeraQuery*> = "class TeraQuery * __ptr64";

// A value option. For the kernel classes above the value is a handle
// checked against the class's type text; TypeOption<void*> takes the type
// text of any other class.
template <class T>
class TypeOption final : public KolOption {
  public:
    explicit TypeOption(T def, const char* type = kol_option_type<T>) : def(def), type(type) {}
    int consume(const char* name, KolHandle& h) const override;
    void describe(const char* name, KolHandle& h) const override;
    // The value this call was given, the default when none.
    T get(const KolHandle& h) const;

    T def;
    const char* type;  // type text of an object option, null otherwise
};

// The reporter options ("-report" and its kin): a reporter handle (an
// object recorded as AceReporter: a Tcl reporter made by AceReporter, the
// default one handed out by AceReporter::use_default) gives that reporter;
// any other word is a command prefix, which a Tcl reporter made for the call
// calls with each message (and the kind of a message with one). A number is
// always read as a handle and checked as one. Absent or empty: the value is
// null. Listed as a reporter handle, or as a String for the options that
// took only a command once (as_string).
class ReporterOption final : public KolOption {
  public:
    explicit ReporterOption(bool as_string = false) : as_string(as_string) {}
    int consume(const char* name, KolHandle& h) const override;
    void describe(const char* name, KolHandle& h) const override;

    bool as_string;
};

// Stores 1 << bit when given; combine several into a mask with get().
class FlagOption final : public KolOption {
  public:
    explicit FlagOption(int bit) : bit(bit) {}
    int consume(const char* name, KolHandle& h) const override;
    void describe(const char* name, KolHandle& h) const override;
    int get(const KolHandle& h) const;

    int bit;
};

// "-help": writes the help text and switches the frame to usage mode.
class HelpOption final : public KolOption {
  public:
    explicit HelpOption(const char* text) : text(text) {}
    int consume(const char* name, KolHandle& h) const override;
    void describe(const char* name, KolHandle& h) const override;

    const char* text;
};

// ---------------------------------------------------------------- registry

// Records address -> type text. An owned handle may be destroyed by its
// destructor command; a lent one belongs to `owner` and is dropped with it.
// Returns 0 when new, 1 when recorded with the same type, -1 when the type
// was replaced. A lent record keeps its owner: only that owner may record
// the address again with another ownership (an owned record may be handed
// to an owner, which is how a command gives the kernel a script's object).
int kol_register_object(const char* type, const void* address, bool owned = true,
                        const void* owner = nullptr);
// Removes the address and every handle it lent; returns 0.
int kol_unregister_object(const void* address);
// The kernel's free hook (installed when the package loads): an object its
// kernel owner frees is unregistered, with every handle it lent.
void kol_object_destroyed(const void* address);
// A kernel object that keeps a pointer to another (a data manager or a built
// file its reporter) holds it: the held object's destructor command refuses
// it while any hold lasts. A holder's holds end with kol_release_holds or
// when its handle is dropped.
void kol_hold_object(const void* held, const void* holder);
// The same for a reporter, which the hold also keeps alive (one reference
// until the hold ends), so that one a reporter option made for a call lives
// as long as the object that keeps it.
void kol_hold_reporter(AceReporter* held, const void* holder);
void kol_release_holds(const void* holder);
// Gives back the references of reporter holds that ended; every command
// frame does so when it ends.
void kol_release_ended_holds();
// Pins: an object in use by a running command (the call's own handle and its
// object arguments, pinned by the frame) or by a callback into Tcl that the
// kernel makes on it. A destructor command refuses a pinned object, and an
// owner whose lent handles include a pinned one, until the pins end.
void kol_pin_object(const void* address);
void kol_unpin_object(const void* address);
// Commands running on objects: a command that changes or reads its object
// and may call back into Tcl counts itself in on that object and on its
// object arguments while it runs (kol_enter_command, kol_leave_command).
// kol_running_commands is the number of such commands running on the
// address or on the owners that lent it, up the chain: outer calls whose
// callbacks run the caller.
void kol_enter_command(const void* address);
void kol_leave_command(const void* address);
int kol_running_commands(const void* address);
// Pins an address for the scope.
class KolPin {
  public:
    explicit KolPin(const void* address) : address_(address) { kol_pin_object(address_); }
    ~KolPin() { kol_unpin_object(address_); }
    KolPin(const KolPin&) = delete;
    KolPin& operator=(const KolPin&) = delete;

  private:
    const void* address_;
};
// The pins on the address and on every handle it lent (and they lent), less
// the pins in `own` (a frame's own); 0 when nothing is in use.
int kol_busy_pins(const void* address, const std::vector<const void*>& own = {});
// Recorded type text of the address (null when unknown); owned set when given.
const char* kol_lookup_object(const void* address, bool* owned = nullptr);
// The owner that lent the handle; null for an owned or unknown handle.
const void* kol_lookup_owner(const void* address);
// {type count} pairs in ascending type order.
Tcl_Obj* kol_object_counts(Tcl_Interp* interp);
// Calls visit(address, type) for every handle in ascending address order.
void kol_for_all_objects(const std::function<void(const void*, const char*)>& visit);
// The number of recorded handles.
size_t kol_num_objects();
// The handles owner lent, in no particular order.
std::vector<const void*> kol_lent_objects(const void* owner);

// A snapshot of the registry: one record per type text with its number of
// handles, in descending type order; null for none.
struct KolSnapList {
    KolSnapList* next;
    const char* type;
    int64_t count;

    // The types whose number changed since *snapshot, each with the current
    // number minus the snapshot's, in descending type order; with replace,
    // *snapshot becomes the current numbers (the old records freed).
    static KolSnapList* get_difference(KolSnapList** snapshot, bool replace);
    static void free_list(KolSnapList* list);
};

// The leak check of scripts: with the trace switch CHECK_SCRIPT_MEMLEAK set
// and more handles than ever before (at least the 20 a load makes), warns
// "Potential Leak: Gained %zu scripting objects since last maximum" and
// lists the changes since the last such warning; 1 then, 0 otherwise. A null
// reporter writes nothing, but the state moves on all the same.
int kol_object_statistics(AceReporter* reporter);

// ---------------------------------------------------------------- frame

// A request the command refuses before the kernel is called (a mode word
// that names no mode, a list that does not fit): thrown from a command's
// body, it becomes the command's error with `text` as its result and the
// code {KOL name CODE}.
struct KolRefusal {
    const char* code;  // a static word: BAD_MODE, BAD_COUNT, ...
    std::string text;
};

enum KolKind { KOL_REQUIRED = 0, KOL_OPTIONAL = 1, KOL_OPTION = 2 };
enum KolMode { KOL_PARSE = 0, KOL_USAGE = 1, KOL_SIGNATURE = 2 };

// The payload that marks a twin.
inline void* const kol_twin_payload = reinterpret_cast<void*>(intptr_t(-1));

class KolHandle {
  public:
    KolHandle(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], const char* name,
              const KolOptionTable* options, void* payload);
    // Ends the pins of the call's objects.
    ~KolHandle();
    KolHandle(const KolHandle&) = delete;
    KolHandle& operator=(const KolHandle&) = delete;

    int get_int(const char* name, int kind, int def);
    long long get_wide(const char* name, int kind, long long def);
    double get_double(const char* name, int kind, double def);
    const char* get_string(const char* name, int kind, const char* def);
    Tcl_Obj* get_obj(const char* name, int kind, Tcl_Obj* def);
    // A kernel object whose handle is recorded with exactly this type text,
    // or one recorded under another type that `convert` takes: it returns
    // the object as `type` (null refuses it).
    using ObjectConvert = void* (*)(const char* recorded, void* address);
    void* get_object(const char* name, int kind, const char* type, void* def,
                     ObjectConvert convert = nullptr);

    // Declares an option: parses options here in parse mode, describes it
    // otherwise. The option must be in the command's table under `name`.
    void option(const char* name, const KolOption& opt);
    void parse_options();
    // 0 when the words fit; otherwise the message stands in the result, the
    // mode is usage and the index 1, and -1 is returned.
    int check_arguments();
    void append_result(const char* format, ...) ACE_PRINTF(2, 3);

    // Result setters; each returns the Tcl code.
    int set_int_result(int value);
    int set_long_result(long value);  // fails on -1 only
    int set_wide_result(long long value);
    int set_string_result(const char* text);
    int set_obj_result(Tcl_Obj* obj);
    // Records the object (owned, or lent by `owner`) and returns its handle.
    int set_object_result(const char* type, void* object, bool owned = true, const void* owner = nullptr);

    // For a destructor: true when the object may be destroyed; for a lent
    // handle sets the error "Object %s of type '%s' is lent and cannot be
    // destroyed" with error code {KOL name LENT}, for a held object "Object
    // %s of type '%s' is in use and cannot be destroyed" with {KOL name
    // IN_USE}, for an object a running command or callback uses (pinned,
    // itself or a handle it lent) "Object %s of type '%s' is busy in a
    // running command and cannot be destroyed from inside it" with {KOL
    // name BUSY}, and returns false.
    bool may_destroy(void* object, const char* type);
    // The same for a command that destroys an object it was given (a
    // result it consumes): throws the refusal as a KolRefusal. Without
    // lent_counts a lent object passes (its owner destroys it).
    void check_destroyable(void* object, const char* type, bool lent_counts = true);
    // For a command that forgets a lent handle (its owner keeps the object):
    // throws the refusal "Object %s of type '%s' is busy in a running command
    // and cannot be forgotten from inside it" {KOL name BUSY} while another
    // command or callback uses it. A forgotten handle no longer counts for
    // its owner, so forgetting it in use would let the owner be destroyed
    // under the command that reads it.
    void check_forgettable(const void* object, const char* type);
    // For a load or build that frees the arrays its results, scan graphs and
    // other dependants read: true when none holds the object and no running
    // command uses it; else the error "Object %s of type '%s' is in use and
    // cannot be reloaded" with {KOL name IN_USE}, or "Object %s of type '%s'
    // is busy in a running command and cannot be reloaded from inside it"
    // with {KOL name BUSY}, and false.
    bool may_rebuild(void* object, const char* type);
    // Pins the object until the call ends (get_object does so for every
    // object it takes, the constructor for the default reporter).
    void pin(const void* object);
    // The objects the call pinned, in the order it took them.
    const std::vector<const void*>& pinned() const { return pins_; }

    // Runs a command body under the exception conversion; the body returns
    // the Tcl code.
    template <class F>
    int guard(F&& body) noexcept;
    // The describing modes end the command with the error flag as code.
    bool describing() const { return mode != KOL_PARSE; }

    // Ends a failed call: a failure that set no error code gets {KOL name
    // WRONGARGS}, {KOL name BAD_HANDLE} (the words did not fit, a handle was
    // refused) or {KOL name ERROR}; the kernel's reason, when it gave one,
    // goes to the error information. Returns TCL_ERROR.
    int finish_error();

    int report_ace_exception(const AceException& e);
    // A thrown std::bad_alloc ("Bad Alloc") or other std::exception
    // ("Standard"); null: thrown as a null pointer.
    int report_exception(const char* kind, const char* description, bool null);

    KolOptionValue& slot(const KolOption* opt);
    const KolOptionValue* find_slot(const KolOption* opt) const;
    const char* keep(const std::string& text);  // a copy living until the call ends
    // Keeps reporter (its maker's reference) until the call ends; returns it.
    AceReporter* keep_reporter(AceReporter* reporter);
    // In parse mode without an error: the list's texts, null-terminated, in
    // the call's arena, and their number; 0 otherwise.
    int get_string_list(Tcl_Obj* list, const char*** strings);

    AceAttach arena;            // everything the call allocates; freed when it returns
    AceTimer* timer = nullptr;  // the command's own timer (kol_run runs it while switched on)

    Tcl_Interp* interp;
    Tcl_Obj* const* objv;
    int objc;
    int mode;
    int error;
    int strict;
    int index;
    const char* name;
    const KolOptionTable* options;
    void* payload;
    const char* error_text;
    const char* failing_arg;
    const char* usage_code = nullptr;  // set when the words did not fit: WRONGARGS or BAD_HANDLE
    bool handle_refused = false;       // an object argument failed its check
    // "Unknown option ..." for a misspelt option, added after the usage
    const char* unknown_option = nullptr;

  private:
    void add_line(const char* format, ...) ACE_PRINTF(2, 3);
    // The usage line or signature entry of the word n of kind k: `kind`
    // names its type in the usage, `Kind` in the signature; `tail` follows
    // the name of an optional word or option in the usage, `sig_tail` in the
    // signature.
    void describe_word(const char* n, int k, const char* kind, const char* Kind, const std::string& tail,
                       const std::string& sig_tail);
    int fail_code(const std::string& info, Tcl_Obj* code);
    // "KIND Exception in kolled function ...", errorInfo and {KOL name third}.
    int report(const char* kind, const char* text, const char* third);
    std::vector<const void*> pins_;                                   // objects the call pinned
    std::vector<AceReporter*> reporters_;                             // reporters made for the call
    std::deque<std::string> arena_;                                   // texts of the call
    std::deque<std::pair<const KolOption*, KolOptionValue>> values_;  // stable references
};

// For a generic handler called without a function: steps the index back by
// one, switches to usage mode and writes "Template type %s call as %s has
// the following arguments:\n" (command name, word 0).
void kol_template_usage_header(KolHandle& h);

template <class F>
int KolHandle::guard(F&& body) noexcept {
    try {
        return body();
    } catch (const KolRefusal& r) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj(r.text.c_str(), -1));
        Tcl_SetErrorCode(interp, "KOL", name, r.code, nullptr);
        return TCL_ERROR;
    } catch (const AceException& e) {
        return report_ace_exception(e);
    } catch (std::bad_alloc* e) {
        return report_exception("Bad Alloc", e ? e->what() : nullptr, e == nullptr);
    } catch (const std::bad_alloc& e) {
        return report_exception("Bad Alloc", e.what(), false);
    } catch (std::exception* e) {
        return report_exception("Standard", e ? e->what() : nullptr, e == nullptr);
    } catch (const std::exception& e) {
        return report_exception("Standard", e.what(), false);
    } catch (...) {
        return report_ace_exception(AceException(nullptr));
    }
}

// ---------------------------------------------------------------- groups

struct KolCommandEntry {
    Tcl_ObjCmdProc* handler;
    const char* name;
    int line;
    void* payload;
    KolCommandEntry* next;
};

struct KolModule {
    int count;
    KolCommandEntry* head;
    const char* source;
    Tcl_Interp* interp;
};

KolCommandEntry* register_kol_command(KolCommandEntry* entry, KolModule* group, Tcl_ObjCmdProc* handler,
                                      const char* name, int line, void* payload);
// Creates the group's commands in interp unless they exist somewhere;
// returns the number created.
int create_kol_commands(KolModule* group, Tcl_Interp* interp);
// Deletes the group's commands; returns the number deleted.
int delete_kol_commands(KolModule* group);

// Registers NAME and its twin "Kol::NAME" (a string literal) with HANDLER.
#define KOL_CAT2(a, b) a##b
#define KOL_CAT(a, b) KOL_CAT2(a, b)
#define KOL_COMMAND(group, handler, name) KOL_COMMAND_ID(__COUNTER__, group, handler, name)
#define KOL_COMMAND_ID(id, group, handler, name)                                                      \
    static KolCommandEntry KOL_CAT(kol_entry_, id)[2];                                                \
    [[maybe_unused]] static KolCommandEntry* KOL_CAT(kol_reg_, id) =                                  \
        (register_kol_command(&KOL_CAT(kol_entry_, id)[0], &group, handler, name, __LINE__, nullptr), \
         register_kol_command(&KOL_CAT(kol_entry_, id)[1], &group, handler, "Kol::" name, __LINE__,   \
                              kol_twin_payload))

// Ends kept (a command's scope of kept allocator warnings) and reports the
// warnings it kept, keeping the command's result and code (rc, returned) as
// they are: a reporter's procedure that fails loses its warning, as it does
// at an allocation.
int kol_report_kept_warnings(Tcl_Interp* interp, AceAllocWarningsKept& kept, int rc);

// The shape of a command: the declarations run once in the call's mode; a
// describing call ends there, a failed check runs them again in usage mode;
// otherwise `work` does the call and returns the setter's code.
// The allocator's warnings of the call (and of the calls its callbacks make)
// reach the reporters once the outermost call has done its work.
template <class Declare, class Work>
int kol_run(KolHandle& h, Declare&& declare, Work&& work) {
    AceAllocWarningsKept kept;
    int rc;
    {
        AceTimerScope timing(h.timer);
        AceReasonScope reasons;  // what the kernel says while the call runs
        rc = h.guard([&] {
            declare();
            if (h.describing()) return h.error ? TCL_ERROR : TCL_OK;
            if (h.check_arguments() < 0) {
                declare();
                return h.error ? TCL_ERROR : TCL_OK;
            }
            return work();
        });
        if (rc == TCL_ERROR) rc = h.finish_error();
    }
    return kol_report_kept_warnings(h.interp, kept, rc);
}

// The three commands every group carries: GNAME::built (compile time of the
// group's file), GNAME::cancel (deletes the group's commands, returns their
// number) and GNAME::version ("90.0").
int kol_group_command(KolModule* group, int which, const char* name, const char* built, const char* timer,
                      ClientData payload, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]);
#define KOL_GROUP_COMMANDS(group, gname) KOL_GROUP_COMMANDS_BUILT(group, gname, __DATE__ " " __TIME__)
// The same with the text GNAME::built answers given (a const char* expression).
#define KOL_GROUP_COMMANDS_BUILT(group, gname, built)      \
    KOL_GROUP_COMMAND(group, gname, 0, "built", built);    \
    KOL_GROUP_COMMAND(group, gname, 1, "cancel", nullptr); \
    KOL_GROUP_COMMAND(group, gname, 2, "version", nullptr)
// One of them: GNAME::WORD under the timer GNAME_WORD.
#define KOL_GROUP_COMMAND(group, gname, which, word, built)                                              \
    KOL_COMMAND(                                                                                         \
        group,                                                                                           \
        [](ClientData p, Tcl_Interp* i, int c, Tcl_Obj* const v[]) {                                     \
            return kol_group_command(&group, which, gname "::" word, built, gname "_" word, p, i, c, v); \
        },                                                                                               \
        gname "::" word)

// Sets up the library's stubs table for interp and installs the kernel's
// free hook; 0 on success.
int kol_init_stubs(Tcl_Interp* interp);

// The base group of the kernel's commands.
extern KolModule Kol;
