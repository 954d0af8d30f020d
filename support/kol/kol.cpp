// The Tcl call frame, option objects, handle registry and command groups.
#include "kol/kol.h"

#include "kol/command.h"
#include "kol/convert.h"
#include "kol/reporter.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "ace/core/free_hook.h"
#include "ace/core/reporter.h"
#include "ace/core/tracer.h"

namespace {

// Reads the arguments of Tcl commands, sets their results and errors, and keeps the process-wide
// registry of object addresses handed out as handles. A KolHandle serves one call: getters read
// the words in the order they are declared, check_arguments ends the parse, and the set and report
// methods pass values and failures to Tcl. Object arguments are looked up in the registry and
// pinned until the frame ends, which lets other commands refuse to destroy them. Functions ending
// in _locked expect registry_lock to be held; it is not recursive. A KolModule creates its
// commands in one interpreter at a time.
ACE_PRINTF(2, 0) std::string vformat(size_t limit, const char* format, va_list ap) {
    // The extra byte is for the terminating null, so at most limit characters come back and longer
    // text is cut silently.
    std::vector<char> buf(limit + 1);
    vsnprintf(buf.data(), buf.size(), format, ap);
    return buf.data();
}

std::string format(size_t limit, const char* format, ...) ACE_PRINTF(2, 3);
std::string format(size_t limit, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string s = vformat(limit, format, ap);
    va_end(ap);
    return s;
}

// ---------------------------------------------------------------- registry

struct Entry {
    // Stored as the caller's pointer, not copied, so the type text must outlive the entry and
    // every snapshot made from it.
    const char* type;
    bool owned;
    // Has a meaning only while owned is false: it is the object that lent this one, and may be
    // null.
    const void* owner;
};
// Guards the registry, the holds, the reporter references, the lending sets, the pins and the
// command counts. Code that runs under it must not call the public functions below that lock it
// again, nor anything that may run a script.
std::mutex registry_lock;
std::map<const void*, Entry>& registry() {
    // Made with new and never deleted, so that code running at process exit does not meet a
    // destroyed map.
    static auto* r = new std::map<const void*, Entry>();  // lives to process end
    return *r;
}

// holder -> held, one entry per hold.
std::multimap<const void*, const void*>& holds() {
    static auto* h = new std::multimap<const void*, const void*>();  // lives to process end
    return *h;
}

// holder -> reporter, one reference each, for the holds of kol_hold_reporter;
// the references of ended holds wait in ended_reporter_holds, given back
// outside the registry lock.
std::multimap<const void*, AceReporter*>& reporter_holds() {
    static auto* h = new std::multimap<const void*, AceReporter*>();  // lives to process end
    return *h;
}
std::vector<AceReporter*>& ended_reporter_holds() {
    static auto* v = new std::vector<AceReporter*>();  // lives to process end
    return *v;
}
// The reporter references are only queued here. Releasing one under the lock may destroy the
// reporter, and the kernel's free hook, kol_object_destroyed, takes the same lock.
void end_holds_locked(const void* holder) {
    holds().erase(holder);
    auto range = reporter_holds().equal_range(holder);
    for (auto it = range.first; it != range.second; ++it) ended_reporter_holds().push_back(it->second);
    reporter_holds().erase(range.first, range.second);
}

// owner -> the handles it lent, so that dropping an owner or one of many
// lent handles does not walk the whole registry.
std::unordered_map<const void*, std::unordered_set<const void*>>& lent_by() {
    static auto* l =
        new std::unordered_map<const void*, std::unordered_set<const void*>>();  // lives to process end
    return *l;
}

// address -> the number of pins on it.
std::unordered_map<const void*, int>& pins() {
    static auto* p = new std::unordered_map<const void*, int>();  // lives to process end
    return *p;
}

// address -> the number of commands running on it that change or read it
// (kol_enter_command).
std::unordered_map<const void*, int>& commands() {
    static auto* c = new std::unordered_map<const void*, int>();  // lives to process end
    return *c;
}

// One more or one fewer of address in counts (a pin, a running command),
// under the registry's lock; a count that falls to 0 is dropped.
void count_up(std::unordered_map<const void*, int>& counts, const void* address) {
    if (!address) return;
    std::lock_guard<std::mutex> g(registry_lock);
    // A missing count starts at 0, so the first call makes it 1.
    counts[address]++;
}

void count_down(std::unordered_map<const void*, int>& counts, const void* address) {
    if (!address) return;
    std::lock_guard<std::mutex> g(registry_lock);
    auto it = counts.find(address);
    // A count that is already gone stays gone, so one call too many changes nothing and no count
    // becomes negative.
    if (it == counts.end()) return;
    if (--it->second <= 0) counts.erase(it);
}

// The pins on address and on every handle it lent, transitively (lending
// forms a tree; the depth bound only guards against a cycle).
int tree_pins_locked(const void* address, const std::vector<const void*>& own, int depth = 0) {
    if (depth > 64) return 0;
    // Example: an owner with 2 pins lent one object that has 1 pin. If own names the owner once,
    // the result is 2 - 1 + 1 = 2.
    int n = 0;
    auto it = pins().find(address);
    if (it != pins().end()) n += it->second;
    // own may name an address several times, once for each pin the asking command took, and each
    // mention takes one off. The same list is passed down, so the command's pins on lent objects
    // are left out as well.
    for (const void* p : own)
        if (p == address) n--;
    auto lent = lent_by().find(address);
    if (lent != lent_by().end())
        for (const void* child : lent->second) n += tree_pins_locked(child, own, depth + 1);
    return n;
}

// Reads owned and owner from the entry, so it must run before either is changed or the entry is
// erased; otherwise the address would stay in its old owner's set. A set that becomes empty is
// removed.
void unlink_locked(const void* address, const Entry& e) {
    if (e.owned || !e.owner) return;
    auto it = lent_by().find(e.owner);
    if (it == lent_by().end()) return;
    it->second.erase(address);
    if (it->second.empty()) lent_by().erase(it);
}

// A lent entry with a null owner is filed nowhere, so no owner's drop takes it along.
void link_locked(const void* address, const Entry& e) {
    if (!e.owned && e.owner) lent_by()[e.owner].insert(address);
}

// The holds end first, even for an address without an entry, since a holder need not be
// registered. Then the entry goes, and after it everything the address lent, at every depth.
void drop_locked(const void* address) {
    end_holds_locked(address);
    auto& r = registry();
    auto it = r.find(address);
    if (it == r.end()) return;
    unlink_locked(address, it->second);
    r.erase(it);
    auto lent = lent_by().find(address);
    if (lent == lent_by().end()) return;
    // The set is moved out and its map entry erased before the recursion. Each child's
    // unlink_locked then finds no set for this owner and returns, instead of erasing from the set
    // that is being walked.
    const std::unordered_set<const void*> children = std::move(lent->second);
    lent_by().erase(lent);
    for (const void* a : children) drop_locked(a);
}

}  // namespace

// Returns 0 for a new address, 1 when it was recorded with the same type and -1 when the recorded
// type differed. The last two also update the record: an owned entry takes over the new type,
// ownership and owner.
int kol_register_object(const char* type, const void* address, bool owned, const void* owner) {
    std::lock_guard<std::mutex> g(registry_lock);
    auto [it, fresh] = registry().try_emplace(address, Entry{type, owned, owner});
    if (fresh) {
        link_locked(address, it->second);
        return 0;
    }
    // Compared before the assignments below overwrite the recorded type.
    int rc = strcmp(it->second.type, type) == 0 ? 1 : -1;
    Entry& e = it->second;
    if (!e.owned) {
        // A lent handle stays its owner's: a record by anyone else (a hook
        // that is handed the session, a getter that returns it as owned)
        // changes only its type, never who may destroy it.
        e.type = type;
        return rc;
    }
    unlink_locked(address, e);
    e = Entry{type, owned, owner};
    link_locked(address, e);
    return rc;
}

// Gives 0 for null and for unknown addresses too. Reporter references that end here are only
// queued; kol_release_ended_holds, which each KolHandle destructor calls, gives them back.
int kol_unregister_object(const void* address) {
    if (!address) return 0;
    std::lock_guard<std::mutex> g(registry_lock);
    drop_locked(address);
    return 0;
}

// Set as the kernel's free hook in kol_init_stubs. The address serves as a key and is not
// dereferenced.
void kol_object_destroyed(const void* address) {
    kol_unregister_object(address);
}

// Pins are counted: two calls for one address need two unpins. The address need not be registered.
void kol_pin_object(const void* address) {
    count_up(pins(), address);
}

void kol_unpin_object(const void* address) {
    count_down(pins(), address);
}

int kol_report_kept_warnings(Tcl_Interp* interp, AceAllocWarningsKept& kept, int rc) {
    // With nothing kept there is no procedure to run, so the interpreter's state need not be
    // saved.
    if (ace_kept_alloc_warnings() == 0) {
        kept.release();
        return rc;
    }
    // The procedures set the interpreter's result: the command's is put back.
    Tcl_InterpState state = Tcl_SaveInterpState(interp, rc);
    try {
        // An exception from the release is dropped below, so a failing report does not change the
        // outcome of a command that has already finished.
        kept.release();
    } catch (...) {
    }
    // Gives back the saved rc, so that both paths return the command's own code.
    return Tcl_RestoreInterpState(interp, state);
}

int kol_running_commands(const void* address) {
    if (!address) return 0;
    std::lock_guard<std::mutex> g(registry_lock);
    // A lent handle is part of its owner: the owner's commands count too
    // (the depth bound only guards against a cycle).
    int n = 0;
    // The walk goes upwards from the object to its owners: 1 command on a lent object and 2 on its
    // owner give 3. An owned or unrecorded address ends it, after its own commands are counted.
    const void* a = address;
    for (int depth = 0; a && depth <= 64; depth++) {
        auto running = commands().find(a);
        if (running != commands().end()) n += running->second;
        auto it = registry().find(a);
        if (it == registry().end() || it->second.owned) break;
        a = it->second.owner;
    }
    return n;
}

// Needs one kol_leave_command for each call, on error paths as well, or the address counts as
// running for good.
void kol_enter_command(const void* address) {
    count_up(commands(), address);
}

void kol_leave_command(const void* address) {
    count_down(commands(), address);
}

// Pins on objects that address lent count too, at every depth. own lists the pins of the asking
// command, so a result above 0 means that some other frame or pin holder is using the tree.
int kol_busy_pins(const void* address, const std::vector<const void*>& own) {
    std::lock_guard<std::mutex> g(registry_lock);
    return tree_pins_locked(address, own);
}

// Until the hold ends, may_destroy and may_rebuild refuse the held object. Holding it twice makes
// two entries, but both end together, with kol_release_holds or when the holder's handle is
// dropped.
void kol_hold_object(const void* held, const void* holder) {
    if (!held || !holder) return;
    std::lock_guard<std::mutex> g(registry_lock);
    holds().emplace(holder, held);
}

void kol_hold_reporter(AceReporter* held, const void* holder) {
    if (!held || !holder) return;
    // Two things are recorded for a reporter: the hold, which makes commands refuse to destroy it,
    // and this reference, which keeps it alive. The reference is taken before the lock, so no
    // reporter code runs under it.
    AceReporter* kept = AceReporter::retain(held);
    std::lock_guard<std::mutex> g(registry_lock);
    holds().emplace(holder, held);
    if (kept) reporter_holds().emplace(holder, kept);
}

void kol_release_holds(const void* holder) {
    {
        std::lock_guard<std::mutex> g(registry_lock);
        end_holds_locked(holder);
    }
    // Called after the block above has given up the lock, because this function takes it again.
    kol_release_ended_holds();
}

void kol_release_ended_holds() {
    std::vector<AceReporter*> ended;
    {
        std::lock_guard<std::mutex> g(registry_lock);
        // The swap empties the shared queue under the lock, so no two threads get the same
        // reference; the releases then run without the lock.
        ended.swap(ended_reporter_holds());
    }
    for (AceReporter* r : ended) AceReporter::release(r);
}

// Null means that the address is not recorded. *owned is left untouched in that case, so the
// caller must set it beforehand if it reads it afterwards.
const char* kol_lookup_object(const void* address, bool* owned) {
    std::lock_guard<std::mutex> g(registry_lock);
    auto it = registry().find(address);
    if (it == registry().end()) return nullptr;
    if (owned) *owned = it->second.owned;
    return it->second.type;
}

// Null covers three cases: an unknown address, an owned object, and a lent one recorded without an
// owner.
const void* kol_lookup_owner(const void* address) {
    std::lock_guard<std::mutex> g(registry_lock);
    auto it = registry().find(address);
    return it == registry().end() || it->second.owned ? nullptr : it->second.owner;
}

void kol_for_all_objects(const std::function<void(const void*, const char*)>& visit) {
    // A copy, so that the visitor may record or drop handles.
    std::vector<std::pair<const void*, const char*>> all;
    {
        std::lock_guard<std::mutex> g(registry_lock);
        for (auto& [a, e] : registry()) all.emplace_back(a, e.type);
    }
    // Runs without the lock. An address dropped since the copy was made is still visited, so a
    // visitor that wants to use the object must look it up again first.
    for (auto& [a, type] : all) visit(a, type);
}

// Gives the direct loans in no particular order. What those objects lent in turn takes a further
// call for each of them.
std::vector<const void*> kol_lent_objects(const void* owner) {
    std::lock_guard<std::mutex> g(registry_lock);
    auto it = lent_by().find(owner);
    if (it == lent_by().end()) return {};
    return std::vector<const void*>(it->second.begin(), it->second.end());
}

size_t kol_num_objects() {
    std::lock_guard<std::mutex> g(registry_lock);
    return registry().size();
}

// ---------------------------------------------------------------- snapshots

namespace {

// Compares the texts. The default order of const char* would compare addresses and count one type
// name twice if it came from two places.
struct TextLess {
    bool operator()(const char* a, const char* b) const { return strcmp(a, b) < 0; }
};
using TypeCounts = std::map<const char*, int64_t, TextLess>;

TypeCounts current_counts() {
    TypeCounts counts;
    std::lock_guard<std::mutex> g(registry_lock);
    for (auto& [a, e] : registry()) counts[e.type]++;
    return counts;
}

// The records of counts in descending type order.
KolSnapList* to_list(const TypeCounts& counts) {
    KolSnapList* head = nullptr;
    // Each record goes in front of the earlier ones, which turns the ascending order of the map
    // around: a, b, c becomes c, b, a.
    for (auto& [type, n] : counts) head = new KolSnapList{head, type, n};
    return head;
}

}  // namespace

// Gives one {type count} pair for each recorded type, in ascending type order.
Tcl_Obj* kol_object_counts(Tcl_Interp*) {
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (auto& [type, n] : current_counts()) {
        Tcl_Obj* pair[2] = {Tcl_NewStringObj(type, -1), Tcl_NewIntObj(int(n))};
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(2, pair));
    }
    return list;
}

// Returns the present counts minus those of *snapshot, without the types that did not change. With
// 5 now and 3 before a type gives 2; one that had 4 and is gone gives 0 - 4 = -4. The caller frees
// the returned list. A null *snapshot counts as empty, so every type then appears with its full
// count.
KolSnapList* KolSnapList::get_difference(KolSnapList** snapshot, bool replace) {
    TypeCounts counts = current_counts();
    // Taken before the loop, which turns counts into differences in place.
    KolSnapList* fresh = replace ? to_list(counts) : nullptr;
    for (KolSnapList* r = *snapshot; r; r = r->next) {
        int64_t& n = counts[r->type];
        n -= r->count;
    }
    std::erase_if(counts, [](const auto& c) { return c.second == 0; });
    // The old list can go only now, since the loop above still read it.
    if (replace) {
        free_list(*snapshot);
        *snapshot = fresh;
    }
    return to_list(counts);
}

void KolSnapList::free_list(KolSnapList* list) {
    while (list) {
        KolSnapList* next = list->next;
        delete list;
        list = next;
    }
}

namespace {
struct LeakCheck {
    int64_t checks = 0;
    int64_t maximum = 20;  // a load records about as many handles
    // Null until the first new maximum is seen, so the first report lists every type with its full
    // count.
    KolSnapList* snapshot = nullptr;
};
LeakCheck& leak_check() {
    static auto* l = new LeakCheck();  // lives to process end
    return *l;
}
}  // namespace

// Works only while the trace CHECK_SCRIPT_MEMLEAK is on, and returns 1 when the number of handles
// exceeds the highest seen so far. Example: with maximum 20 and 26 handles it reports a gain of 6
// and sets the maximum to 26; the next call with 26 handles returns 0.
int kol_object_statistics(AceReporter* reporter) {
    if (!ACE_TRACE("CHECK_SCRIPT_MEMLEAK")) return 0;
    LeakCheck& l = leak_check();
    l.checks++;
    const auto size = int64_t(kol_num_objects());
    if (size <= l.maximum) return 0;
    const int64_t gained = size - l.maximum;
    l.maximum = size;
    // The snapshot is replaced even without a reporter, so the next report lists the changes since
    // this maximum.
    KolSnapList* changes = KolSnapList::get_difference(&l.snapshot, true);
    if (reporter) {
        AceReporter::warning(reporter, "Potential Leak: Gained %zu scripting objects since last maximum",
                             size_t(gained));
        AceReporter::printf(reporter, "%20s\tchange", "Object Type");
        for (KolSnapList* c = changes; c; c = c->next)
            AceReporter::printf(reporter, "%20s\t%lld", c->type, (long long)c->count);
    }
    KolSnapList::free_list(changes);
    return 1;
}

// ---------------------------------------------------------------- frame

KolHandle::KolHandle(Tcl_Interp* interp, int objc, Tcl_Obj* const objv[], const char* name,
                     const KolOptionTable* options, void* payload)
    : interp(interp),
      objv(objv),
      objc(objc),
      mode(KOL_PARSE),
      error(0),
      strict(1),
      index(1),
      name(name),
      options(options),
      payload(payload),
      error_text("Unknown Error"),
      failing_arg("") {
    if (payload == kol_twin_payload) {
        mode = KOL_SIGNATURE;
        if (objc >= 2 && strcmp(Tcl_GetString(objv[1]), "??") == 0) mode = KOL_USAGE;
        return;
    }
    // Any command may report through the default reporter while it runs.
    pin(AceReporter::use_default());
}

// Gives back what the call gathered: the references from keep_reporter, one pin for each entry of
// pins_, and then the reporter references whose holds ended, perhaps through this very command.
KolHandle::~KolHandle() {
    for (AceReporter* r : reporters_) AceReporter::release(r);
    for (const void* p : pins_) kol_unpin_object(p);
    kol_release_ended_holds();
}

// Takes over one reference, which the destructor releases. Null is passed through and not stored.
AceReporter* KolHandle::keep_reporter(AceReporter* reporter) {
    if (reporter) reporters_.push_back(reporter);
    return reporter;
}

// Each call adds one pin and one entry. An object named by two arguments stands in pins_ twice,
// which is what tree_pins_locked needs to take off exactly the pins of this command.
void KolHandle::pin(const void* object) {
    if (!object) return;
    kol_pin_object(object);
    pins_.push_back(object);
}

// The copy lives in the frame's arena. error_text and unknown_option are plain pointers, so a text
// built in a local string has to pass through here first.
const char* KolHandle::keep(const std::string& text) {
    return arena.strdup(text.c_str(), int64_t(text.size()));
}

// Switches a running parse to usage mode, so the getters called after it describe their arguments
// instead of reading them. The step back takes back one word already counted: index 2 becomes 1,
// and the next argument is numbered 1.
void kol_template_usage_header(KolHandle& h) {
    if (h.index > 0) h.index--;
    h.mode = KOL_USAGE;
    h.append_result("Template type %s call as %s has the following arguments:\n", h.name,
                    Tcl_GetString(h.objv[0]));
}

int KolHandle::get_string_list(Tcl_Obj* list, const char*** strings) {
    *strings = nullptr;
    // While arguments are only described, or after an earlier error, list may be no more than a
    // getter's default, so nothing is read.
    if (mode != KOL_PARSE || error) return 0;
    return kol_list_to_strings(interp, list, strings, &arena);
}

// The value is made on first use, and an option given twice writes to the same one. Do not keep
// the reference across a call that may add another option, since adding may move the values.
KolOptionValue& KolHandle::slot(const KolOption* opt) {
    for (auto& [o, v] : values_)
        if (o == opt) return v;
    values_.emplace_back(opt, KolOptionValue{});
    return values_.back().second;
}

// Null means that the option was not given; TypeOption::get then returns its default.
const KolOptionValue* KolHandle::find_slot(const KolOption* opt) const {
    for (auto& [o, v] : values_)
        if (o == opt) return &v;
    return nullptr;
}

void KolHandle::append_result(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::string s = vformat(10239, fmt, ap);
    va_end(ap);
    // vformat gives at most 10239 characters, so this length means the text was cut or just fits.
    // It then ends in "..." after 10236 characters, again 10239 in all.
    if (s.size() >= 10239) s = s.substr(0, 10236) + "...";
    Tcl_AppendResult(interp, s.c_str(), nullptr);
}

void KolHandle::add_line(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    // A line longer than 1023 characters is cut without a mark.
    std::string s = vformat(1023, fmt, ap);
    va_end(ap);
    Tcl_AppendResult(interp, s.c_str(), nullptr);
}

namespace {

// The scheme all getters share. `convert` reads the word at the index into
// the value and returns a Tcl code; `describe(kind)` writes the usage line
// or signature entry of the frame's mode.
template <class T, class Convert, class Describe>
T get_value(KolHandle& h, const char* name, int kind, T def, const char* missing, Convert convert,
            Describe describe) {
    if (h.mode == KOL_PARSE) {
        // After the first error the later getters do nothing but return their defaults. The first
        // failure is therefore the one reported, and index stays on the word that caused it.
        if (h.error) return def;
        if (h.index >= h.objc) {
            // Only a required argument fails when the words have run out; the other kinds return
            // def.
            if (kind == KOL_REQUIRED) {
                h.error = 1;
                h.error_text = missing;
                h.failing_arg = name;
            }
            return def;
        }
        T value = def;
        int rc = convert(h.objv[h.index], value);
        if (rc < 0) {  // a failure for every kind (an object that fails its check)
            h.error = 1;
            return def;
        }
        if (rc == TCL_OK) {
            h.index++;
            // Options directly behind the word are read at once, which lets them stand between
            // arguments. In "cmd 5 -v 7", where -v is a flag, reading 5 also uses up -v and leaves
            // index on 7.
            h.parse_options();
            return value;
        }
        // A word that does not convert is an error only for a required argument. Otherwise index
        // stays on it and the next getter tries it: with an optional int before an optional
        // string, the word abc leaves the int at its default and goes to the string.
        h.error = rc;
        if (kind != KOL_REQUIRED) h.error = 0;
        return def;
    }
    describe(kind);
    // Options carry no number in a usage text, so they must not move the count of the arguments
    // there.
    if (h.mode != KOL_USAGE || kind != KOL_OPTION) h.index++;
    return def;
}

}  // namespace

// An optional integer count with default 5 becomes "{Integer count 5} " in a signature and a
// numbered "Optional" line ending in "default=5" in a usage text. A required argument is written
// without its tail, as its default is not used.
void KolHandle::describe_word(const char* n, int k, const char* kind, const char* Kind,
                              const std::string& tail, const std::string& sig_tail) {
    if (mode != KOL_USAGE)
        add_line("{%s %s%s} ", Kind, n, k == KOL_REQUIRED ? "" : sig_tail.c_str());
    else if (k == KOL_REQUIRED)
        add_line("Argument %2d :  %s %s\n", index, kind, n);
    else if (k == KOL_OPTIONAL)
        add_line("Optional %2d :  %s %s%s\n", index, kind, n, tail.c_str());
    else
        add_line("Option      :  %s %s%s\n", kind, n, tail.c_str());
}

int KolHandle::get_int(const char* n, int kind, int def) {
    auto describe = [&](int k) {
        const std::string d = format(31, "%d", def);
        describe_word(n, k, "integer", "Integer", ", default=" + d, " " + d);
    };
    return get_value<int>(
        *this, n, kind, def, "Missing int for",
        [&](Tcl_Obj* o, int& v) { return Tcl_GetIntFromObj(nullptr, o, &v); }, describe);
}

long long KolHandle::get_wide(const char* n, int kind, long long def) {
    auto describe = [&](int k) {
        const std::string d = format(31, "%lld", def);
        describe_word(n, k, "huge", "Huge", ", default=" + d, " " + d);
    };
    return get_value<long long>(
        *this, n, kind, def, "Missing huge for",
        [&](Tcl_Obj* o, long long& v) {
            // Tcl_WideInt need not be the same type as long long, so Tcl writes to a variable of
            // its own type. After a failed read v is 0, but get_value then returns def instead.
            Tcl_WideInt w = 0;
            int rc = Tcl_GetWideIntFromObj(nullptr, o, &w);
            v = w;
            return rc;
        },
        describe);
}

double KolHandle::get_double(const char* n, int kind, double def) {
    auto describe = [&](int k) {
        // The signature writes a blank after a double's default.
        const std::string d = format(63, "%5.2f", def);
        describe_word(n, k, "double", "Double", ", default=" + d, " " + d + " ");
    };
    return get_value<double>(
        *this, n, kind, def, "Missing double for",
        [&](Tcl_Obj* o, double& v) { return Tcl_GetDoubleFromObj(nullptr, o, &v); }, describe);
}

const char* KolHandle::get_string(const char* n, int kind, const char* def) {
    auto describe = [&](int k) {
        // A default text stands in quotes, a null one as NULL.
        const std::string d = def ? std::string("\"") + def + "\"" : "NULL";
        describe_word(n, k, "string", "String", ", default=" + d, " " + d);
    };
    return get_value<const char*>(
        *this, n, kind, def, "Missing string for",
        [&](Tcl_Obj* o, const char*& v) {
            // The text belongs to the Tcl object. Whoever needs it after the call must copy it.
            v = Tcl_GetString(o);
            if (v) return TCL_OK;
            error_text = "Strange Error";
            return TCL_ERROR;
        },
        describe);
}

Tcl_Obj* KolHandle::get_obj(const char* n, int kind, Tcl_Obj* def) {
    auto describe = [&](int k) {
        describe_word(n, k, "Tcl Object", "Obj", "", std::string(" ") + (def ? Tcl_GetString(def) : "NULL"));
    };
    return get_value<Tcl_Obj*>(
        *this, n, kind, def, "Missing Tcl Object for",
        [&](Tcl_Obj* o, Tcl_Obj*& v) {
            // Any word is accepted and no reference is taken; the caller's argument array holds
            // the word during the call.
            v = o;
            return TCL_OK;
        },
        describe);
}

// A word is accepted only if it is a number, not 0, and a recorded address whose type equals type
// or is taken by convert. Every other word returns -1, which get_value treats as an error even for
// options and optional arguments.
void* KolHandle::get_object(const char* n, int kind, const char* type, void* def, ObjectConvert convert) {
    auto describe = [&](int k) {
        // The signature names the class without "class " and blanks.
        std::string stripped = strncmp(type, "class ", 6) == 0 ? type + 6 : type;
        std::erase(stripped, ' ');
        describe_word(n, k, type, stripped.c_str(),
                      std::string(", with") + (def ? "" : "out") + " default structure", " default");
    };
    return get_value<void*>(
        *this, n, kind, def, "Missing Object for",
        [&](Tcl_Obj* o, void*& v) {
            const char* word = Tcl_GetString(o);
            Tcl_WideInt w = 0;
            std::string msg;
            if (Tcl_GetWideIntFromObj(nullptr, o, &w) != TCL_OK) {
                msg = format(999, "Unknown parameter '%s'. Expected pointer of type '%s'", word, type);
            } else if (w == 0) {
                msg = format(999, "Pointer of type '%s' is nullptr.", type);
            } else {
                // A script can write any number here, so it is no more than a lookup key until the
                // registry has confirmed it.
                const void* address = reinterpret_cast<const void*>(intptr_t(w));
                const char* recorded = kol_lookup_object(address);
                void* taken = nullptr;
                if (recorded && strcmp(recorded, type) == 0)
                    taken = const_cast<void*>(address);
                else if (recorded && convert)
                    taken = convert(recorded, const_cast<void*>(address));
                if (taken) {
                    // In use until the call ends: a callback of the call
                    // cannot destroy it.
                    pin(address);
                    // v may differ from the pinned address when convert returned another pointer.
                    // Pins and records stay keyed by the recorded address, which is the one the
                    // destroy checks ask for.
                    v = taken;
                    return TCL_OK;
                }
                if (!recorded)
                    msg = format(999, "Unknown parameter '%s'. Expected pointer of type '%s'", word, type);
                else
                    msg = format(999, "Invalid type: '%s' instead of '%s' for", recorded, type);
            }
            // An object failure is an argument error for every kind.
            error_text = keep(msg);
            failing_arg = n;
            // Makes check_arguments choose the code word BAD_HANDLE instead of WRONGARGS.
            handle_refused = true;
            return -1;
        },
        describe);
}

// While parsing, this reads whatever options stand at index, not just the one named n. If they
// were already read behind an argument, there is nothing left to do.
void KolHandle::option(const char* n, const KolOption& opt) {
    if (mode == KOL_PARSE)
        parse_options();
    else
        opt.describe(n, *this);
}

void KolHandle::parse_options() {
    if (mode != KOL_PARSE || !options || options->empty()) return;
    // Stops at the first word that is no option and leaves it for the next argument getter. The
    // name is skipped before consume, whose getter reads the value at index and then calls this
    // function again, so one round may use up several options.
    while (index < objc) {
        auto it = options->find(Tcl_GetString(objv[index]));
        if (it == options->end()) return;
        index++;
        // HelpOption returns a negative code after switching the frame to usage mode; the
        // remaining words are then no longer read.
        if (it->second->consume(it->first.c_str(), *this) < 0) return;
    }
}

// Returns 0 if every word was used without an error. Otherwise the message becomes the result, the
// frame goes to usage mode and -1 is returned, so that getters called afterwards append their
// descriptions to the message.
int KolHandle::check_arguments() {
    std::string msg;
    if (error) {
        // If index still points at a word, that word was refused; if not, the words ran out. index
        // counts the command name, so index - 1 is the number of arguments: index 3 means 2.
        if (index < objc)
            msg = format(2047, "Error in %d. Argument of %s\n%s %s\nUsage:\n", index, name, error_text,
                         failing_arg);
        else
            msg = format(2047, "Too few arguments (%d) for %s!\n%s %s\nUsage:\n", index - 1, name, error_text,
                         failing_arg);
    } else {
        // Needed for a command without arguments, where no getter has read the options yet.
        parse_options();
        if (mode != KOL_PARSE) return -1;  // "-help" among the trailing options
        if (index == objc) return 0;
        error = 1;
        msg = format(2047, "Too many arguments for %s: last %d arguments cannot be assigned\nUsage:\n", name,
                     objc - index);
        // A word left over that looks like an option and is none: most
        // likely a misspelt option, named after the usage with the options
        // there are.
        for (int k = index; k < objc && !unknown_option; ++k) {
            const char* w = Tcl_GetString(objv[k]);
            // Anything behind a "-" makes a word look like an option, also a negative number such
            // as -5; a lone "-" does not. The loop ends with the first word that is not in the
            // table.
            if (w[0] != '-' || !w[1] || (options && options->count(w))) continue;
            std::string note = std::string("Unknown option \"") + w + "\"";
            if (!options || options->empty()) {
                note += "; the command takes no options";
            } else {
                note += "; the options are ";
                bool first = true;
                // The comma operator clears first after each name, so the separator stands only
                // between names, as in "-a, -b".
                for (const auto& [option, _] : *options) note += (first ? "" : ", ") + option, first = false;
            }
            unknown_option = keep(note);
        }
    }
    Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
    // finish_error puts this word third in the error code, unless a more specific code is already
    // set.
    usage_code = handle_refused ? "BAD_HANDLE" : unknown_option ? "BAD_OPTION" : "WRONGARGS";
    mode = KOL_USAGE;
    // The descriptions number the arguments from 1 again.
    index = 1;
    return -1;
}

int KolHandle::finish_error() {
    Tcl_Obj* options = Tcl_GetReturnOptions(interp, TCL_ERROR);
    // The dictionary comes without a reference. It is held here because code, found inside it, is
    // read before the release below.
    Tcl_IncrRefCount(options);
    Tcl_Obj* key = Tcl_NewStringObj("-errorcode", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj* code = nullptr;
    Tcl_DictObjGet(nullptr, options, key, &code);
    // A code set earlier, for example by may_release or fail_code, is kept. Only a missing code or
    // Tcl's NONE is replaced.
    const bool none = !code || strcmp(Tcl_GetString(code), "NONE") == 0;
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
    if (none) Tcl_SetErrorCode(interp, "KOL", name, usage_code ? usage_code : "ERROR", nullptr);
    if (unknown_option) {
        // The result object may be shared, and Tcl does not allow appending to a shared object, so
        // a copy is extended and set as the result.
        Tcl_Obj* result = Tcl_DuplicateObj(Tcl_GetObjResult(interp));
        Tcl_AppendStringsToObj(result, unknown_option, "\n", nullptr);
        Tcl_SetObjResult(interp, result);
    }
    const char* reason = ace_reason_text();
    // The kernel's reason goes to the error trace alone; the result text stays as it is.
    if (*reason) Tcl_AddErrorInfo(interp, (std::string("\n    (the kernel said: ") + reason + ")").c_str());
    return TCL_ERROR;
}

// ---------------------------------------------------------------- options

namespace {
// Declares the option with `current` as its default: in parse mode reads
// its value, otherwise describes it. Returns the slot's value with what was
// read.
template <class T>
KolOptionValue declare_option(const TypeOption<T>& o, const char* n, KolHandle& h, T current) {
    // The getter may parse further options: take the value before the slot.
    KolOptionValue v = h.find_slot(&o) ? *h.find_slot(&o) : KolOptionValue{};
    // T decides which getter runs and which member keeps the value. int and long long share the
    // member i, so get has to convert back to T.
    if constexpr (std::is_same_v<T, int>)
        v.i = h.get_int(n, KOL_OPTION, current);
    else if constexpr (std::is_same_v<T, long long>)
        v.i = h.get_wide(n, KOL_OPTION, current);
    else if constexpr (std::is_same_v<T, double>)
        v.d = h.get_double(n, KOL_OPTION, current);
    else if constexpr (std::is_same_v<T, const char*>)
        v.s = h.get_string(n, KOL_OPTION, current);
    else if constexpr (std::is_same_v<T, Tcl_Obj*>)
        v.o = h.get_obj(n, KOL_OPTION, current);
    else
        v.p = h.get_object(n, KOL_OPTION, o.type, const_cast<void*>(static_cast<const void*>(current)));
    return v;
}
}  // namespace

template <class T>
int TypeOption<T>::consume(const char* n, KolHandle& h) const {
    // The present value is passed as the default. If the option is given a second time with a
    // value that does not convert, the earlier value stays.
    const KolOptionValue v = declare_option(*this, n, h, get(h));
    h.slot(this) = v;
    return 0;
}

template <class T>
void TypeOption<T>::describe(const char* n, KolHandle& h) const {
    // Uses the declared default rather than a value read so far, so the text does not depend on
    // where parsing stopped.
    declare_option(*this, n, h, def);
}

template <class T>
T TypeOption<T>::get(const KolHandle& h) const {
    const KolOptionValue* v = h.find_slot(this);
    if (!v) return def;
    if constexpr (std::is_same_v<T, int>)
        return int(v->i);
    else if constexpr (std::is_same_v<T, long long>)
        return v->i;
    else if constexpr (std::is_same_v<T, double>)
        return v->d;
    else if constexpr (std::is_same_v<T, const char*>)
        return v->s;
    else if constexpr (std::is_same_v<T, Tcl_Obj*>)
        return v->o;
    else
        return static_cast<T>(v->p);
}

// The member functions are defined in this file, so these lines make the code for the option types
// in use. An option with another value type needs a line of its own.
template class TypeOption<int>;
template class TypeOption<long long>;
template class TypeOption<double>;
template class TypeOption<const char*>;
template class TypeOption<Tcl_Obj*>;
template class TypeOption<void*>;

// The form of the value decides: a word that reads as an integer is taken as the handle of an
// existing reporter, while a word such as "log" is a command prefix for which a new reporter is
// made.
int ReporterOption::consume(const char* n, KolHandle& h) const {
    KolOptionValue v = h.find_slot(this) ? *h.find_slot(this) : KolOptionValue{};
    Tcl_WideInt w = 0;
    if (h.index >= h.objc || Tcl_GetWideIntFromObj(nullptr, h.objv[h.index], &w) == TCL_OK) {
        // A handle, checked (and pinned) as every object argument is; a
        // missing value fails there as well.
        v.p = h.get_object(n, KOL_OPTION, kol_option_type<AceReporter*>, nullptr);
    } else {
        const char* prefix = h.get_string(n, KOL_OPTION, nullptr);
        v.p = nullptr;
        // The frame takes the new reporter's reference through keep_reporter and releases it when
        // the call ends. A prefix read after an error makes no reporter.
        if (prefix && *prefix && !h.error)
            v.p = h.keep_reporter(new KolReporter(h.interp, prefix, prefix, 0, true));
    }
    h.slot(this) = v;
    return 0;
}

void ReporterOption::describe(const char* n, KolHandle& h) const {
    // as_string changes only the description; consume accepts both forms either way.
    if (as_string)
        h.get_string(n, KOL_OPTION, nullptr);
    else
        h.get_object(n, KOL_OPTION, kol_option_type<AceReporter*>, nullptr);
}

int FlagOption::consume(const char*, KolHandle& h) const {
    // The bit number is taken modulo 32, so bit 33 gives 1 << 1 = 2.
    h.slot(this).i = 1u << (unsigned(bit) % 32);
    return 0;
}

void FlagOption::describe(const char* n, KolHandle& h) const {
    if (h.mode == KOL_SIGNATURE)
        h.append_result("{Flag %s} ", n);
    else
        h.append_result("Flag     %2d : %s\n", bit, n);
}

// Gives the flag's mask, or 0 if it was not given, so the results of several flags can be joined
// with a bitwise or.
int FlagOption::get(const KolHandle& h) const {
    const KolOptionValue* v = h.find_slot(this);
    return v ? int(v->i) : 0;
}

int HelpOption::consume(const char*, KolHandle& h) const {
    size_t n = strlen(text);
    h.append_result("%s%s", text, n == 0 || text[n - 1] == '\n' ? "" : "\n");
    // Turns the running parse into a description: the getters that follow write usage lines.
    // parse_options has already counted the word "-help", so index steps back over it, and the
    // argument that would have come next keeps its number.
    h.mode = KOL_USAGE;
    if (h.index > 0) h.index--;
    return -1;
}

void HelpOption::describe(const char*, KolHandle& h) const {
    if (h.mode == KOL_SIGNATURE)
        h.append_result("{Flag -help} ");
    else
        h.append_result("Option      : -help\n%s\n", text);
}

// ---------------------------------------------------------------- results

int KolHandle::fail_code(const std::string& info, Tcl_Obj* code) {
    // The caller has to set the result before this, because Tcl begins the error trace with the
    // current result. The result itself is left as it is.
    Tcl_AddErrorInfo(interp, info.c_str());
    Tcl_SetObjErrorCode(interp, code);
    return TCL_ERROR;
}

namespace {
// Without a fourth word the list has three elements: the value -3 returned by command X gives {KOL
// X -3}.
Tcl_Obj* error_code(const char* name, Tcl_Obj* third, Tcl_Obj* fourth = nullptr) {
    Tcl_Obj* e[4] = {Tcl_NewStringObj("KOL", -1), Tcl_NewStringObj(name, -1), third, fourth};
    return Tcl_NewListObj(fourth ? 4 : 3, e);
}
}  // namespace

// In a strict frame a negative value is a failure: -3 is still the result, but the command ends in
// an error with code {KOL name -3}. If strict is off, it is an ordinary result.
int KolHandle::set_int_result(int value) {
    Tcl_SetObjResult(interp, Tcl_NewIntObj(value));
    if (value >= 0 || !strict) return TCL_OK;
    return fail_code(format(999, ": Error in kolled function '%s', code %d returned\n", name, value),
                     error_code(name, Tcl_NewIntObj(value)));
}

int KolHandle::set_long_result(long value) {
    Tcl_SetObjResult(interp, Tcl_NewLongObj(value));
    // Only -1 marks a failure here; -2 passes as a normal result even in a strict frame.
    if (value != -1 || !strict) return TCL_OK;
    return fail_code(format(999, ": Error in kolled function '%s', invalid LARGE_MAX returned\n", name),
                     error_code(name, Tcl_NewIntObj(-1)));
}

int KolHandle::set_wide_result(long long value) {
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(value));
    if (value >= 0 || !strict) return TCL_OK;
    return fail_code(format(999, ": Error in kolled function '%s', code %lld returned\n", name, value),
                     error_code(name, Tcl_NewWideIntObj(value)));
}

int KolHandle::set_string_result(const char* text) {
    // Null and an empty text both give an empty result, but null is an error in a strict frame.
    Tcl_SetObjResult(interp, Tcl_NewStringObj(text ? text : "", -1));
    if (text || !strict) return TCL_OK;
    return fail_code(format(999, ": Error in kolled function '%s', no string returned\n", name),
                     error_code(name, Tcl_NewStringObj("NO_STRING", -1)));
}

int KolHandle::set_obj_result(Tcl_Obj* obj) {
    Tcl_SetObjResult(interp, obj ? obj : Tcl_NewObj());
    // Unlike the other setters this one does not look at strict: a null object is an error in
    // every frame.
    if (obj) return TCL_OK;
    return fail_code(format(999, ": Error in kolled function '%s', no object returned\n", name),
                     error_code(name, Tcl_NewStringObj("NO_OBJECT", -1)));
}

int KolHandle::set_object_result(const char* type, void* object, bool owned, const void* owner) {
    // The error code has four words here, {KOL name type NO_OBJECT}, so a script can tell which
    // type was missing.
    if (!object && strict) {
        Tcl_SetObjResult(interp, Tcl_NewObj());
        return fail_code(
            format(999, "Error in kolled function '%s', no object of type %s returned\n", name, type),
            error_code(name, Tcl_NewStringObj(type, -1), Tcl_NewStringObj("NO_OBJECT", -1)));
    }
    // A null object of a non-strict command is handed out as 0 and never
    // recorded: the object check refuses 0 anyway.
    if (object) kol_register_object(type, object, owned, owner);
    // The script receives the address as a decimal number, and get_object reads that number back
    // when it is passed in again. The object is recorded first, so the number is known to the
    // registry when the script gets it.
    Tcl_SetObjResult(interp, Tcl_NewWideIntObj(Tcl_WideInt(intptr_t(object))));
    return TCL_OK;
}

namespace {
// The refusal of may_destroy and may_rebuild: what names the operation
// ("destroyed", "reloaded"); lent objects count only for a destructor. The
// code word of the refusal (null when there is none) and its text.
const char* release_refusal(const std::vector<const void*>& own_pins, void* object, const char* type,
                            const char* what, bool lent_counts, std::string* text) {
    bool owned = false;
    const bool recorded = kol_lookup_object(object, &owned) != nullptr;
    bool held = false;
    {
        std::lock_guard<std::mutex> g(registry_lock);
        // The holds are keyed by holder, so finding out whether an object is held means looking at
        // all of them.
        for (auto& [holder, x] : holds()) held = held || x == object;
    }
    // owned also stays false for an address without a record, so recorded keeps such an object
    // from being taken for a lent one. An object both held and lent is refused as held.
    if (held || (lent_counts && recorded && !owned)) {
        *text = format(999, "Object %lld of type '%s' is %s and cannot be %s", (long long)intptr_t(object),
                       type, held ? "in use" : "lent", what);
        return held ? "IN_USE" : "LENT";
    }
    // The command's own pin of its argument does not count.
    if (kol_busy_pins(object, own_pins) <= 0) return nullptr;
    *text = format(999,
                   "Object %lld of type '%s' is busy in a running command and cannot be %s "
                   "from inside it",
                   (long long)intptr_t(object), type, what);
    return "BUSY";
}

bool may_release(KolHandle& h, const std::vector<const void*>& own_pins, void* object, const char* type,
                 const char* what, bool lent_counts) {
    std::string text;
    const char* code = release_refusal(own_pins, object, type, what, lent_counts, &text);
    if (!code) return true;
    // Result and error code are complete after this, so the caller has only to return TCL_ERROR;
    // finish_error keeps the code.
    Tcl_SetObjResult(h.interp, Tcl_NewStringObj(text.c_str(), -1));
    Tcl_SetErrorCode(h.interp, "KOL", h.name, code, nullptr);
    return false;
}
}  // namespace

bool KolHandle::may_destroy(void* object, const char* type) {
    return may_release(*this, pins_, object, type, "destroyed", true);
}

// Makes the same checks as may_destroy, but throws the code word and the text and leaves the
// interpreter's result alone. With lent_counts false a lent object passes.
void KolHandle::check_destroyable(void* object, const char* type, bool lent_counts) {
    std::string text;
    if (const char* code = release_refusal(pins_, object, type, "destroyed", lent_counts, &text))
        throw KolRefusal{code, text};
}

// Looks at the pins alone: a held or lent object may be forgotten, but not one that another
// running command uses.
void KolHandle::check_forgettable(const void* object, const char* type) {
    if (kol_busy_pins(object, pins_) <= 0) return;
    throw KolRefusal{"BUSY", format(999,
                                    "Object %lld of type '%s' is busy in a running command and cannot be "
                                    "forgotten from inside it",
                                    (long long)intptr_t(object), type)};
}

// A lent object may be rebuilt, as lent_counts is false; a held or busy one is refused.
bool KolHandle::may_rebuild(void* object, const char* type) {
    return may_release(*this, pins_, object, type, "reloaded", false);
}

// ---------------------------------------------------------------- exceptions

namespace {
// Condition or detail without leading or trailing line breaks.
std::string trim_breaks(const char* s) {
    std::string t = s;
    size_t b = t.find_first_not_of("\r\n");
    // A text with nothing but line breaks has no first character to keep, and substr would throw
    // for npos. Blanks and line breaks inside the text are kept.
    if (b == std::string::npos) return "";
    size_t e = t.find_last_not_of("\r\n");
    return t.substr(b, e - b + 1);
}
}  // namespace

// Shared end of the exception reports: the command's name goes to the error trace, the message
// becomes the result and the code is {KOL name third}. A null third ends the argument list early
// and leaves {KOL name}.
int KolHandle::report(const char* kind, const char* text, const char* third) {
    std::string info =
        std::string("\n    invoked from within\n\"") + name + "\"\n    (KOL_FRAME C++Function)";
    Tcl_AddErrorInfo(interp, info.c_str());
    std::string msg = format(2047, "%s Exception in kolled function '%s', %s\n", kind, name, text);
    Tcl_SetObjResult(interp, Tcl_NewStringObj(msg.c_str(), -1));
    Tcl_SetErrorCode(interp, "KOL", name, third, nullptr);
    return TCL_ERROR;
}

int KolHandle::report_ace_exception(const AceException& e) {
    // Example: the condition "\nbad size\n" with the detail "12" is reported as "bad size: 12",
    // and the error code has "bad size" as its third word. Without a condition that word is left
    // out.
    std::string cond = e.condition ? trim_breaks(e.condition) : "No Condition";
    std::string text = cond;
    if (e.detail) text += ": " + trim_breaks(e.detail);
    text += "\n";
    return report("Internal", text.c_str(), e.condition ? cond.c_str() : nullptr);
}

int KolHandle::report_exception(const char* kind, const char* description, bool null) {
    // null takes precedence over any description. The chosen text is both the message and the
    // third word of the error code.
    const char* d = null ? "System error" : (description && *description ? description : "No condition");
    return report(kind, d, d);
}

// ---------------------------------------------------------------- groups

KolCommandEntry* register_kol_command(KolCommandEntry* entry, KolModule* group, Tcl_ObjCmdProc* handler,
                                      const char* name, int line, void* payload) {
    *entry = KolCommandEntry{handler, name, line, payload, group->head};
    // Entries go in front, so the list runs from the last registered command to the first. The
    // group links the caller's entry without copying it, so the entry must live as long as the
    // group.
    group->head = entry;
    group->count++;
    return entry;
}

namespace {
// A deleted interpreter takes its groups' commands with it: detach them.
void detach_groups(ClientData group, Tcl_Interp* interp) {
    auto* g = static_cast<KolModule*>(group);
    // Clears only the link, as Tcl removes the commands itself. The comparison spares a group that
    // belongs to another interpreter by now.
    if (g->interp == interp) g->interp = nullptr;
}
}  // namespace

int create_kol_commands(KolModule* group, Tcl_Interp* interp) {
    // An interpreter deleted while something holds it (Tcl_Preserve, as a
    // script engine does) runs its deletion callbacks only when released:
    // its groups are free for other interpreters from the deletion on.
    if (group->interp && group->interp != interp && Tcl_InterpDeleted(group->interp)) {
        // The callback is withdrawn because the old interpreter would otherwise still call it with
        // this group when it is released.
        Tcl_DontCallWhenDeleted(group->interp, detach_groups, group);
        group->interp = nullptr;
    }
    // A group that already has a live interpreter creates nothing and returns 0, even if it is the
    // same interpreter again.
    if (group->interp || !interp) return 0;
    // The entries belong to the group and not to the interpreter, so the commands are created
    // without a delete procedure.
    for (KolCommandEntry* e = group->head; e; e = e->next)
        Tcl_CreateObjCommand(interp, e->name, e->handler, e->payload, nullptr);
    group->interp = interp;
    Tcl_CallWhenDeleted(interp, detach_groups, group);
    return group->count;
}

int delete_kol_commands(KolModule* group) {
    Tcl_Interp* interp = group->interp;
    if (!interp) return 0;
    // Withdrawn before the link is cleared, so the interpreter's later deletion no longer reaches
    // this group, which may then serve another interpreter.
    Tcl_DontCallWhenDeleted(interp, detach_groups, group);
    group->interp = nullptr;
    for (KolCommandEntry* e = group->head; e; e = e->next) Tcl_DeleteCommand(interp, e->name);
    // The count is that of the registered entries, even if a script has already deleted some of
    // these commands.
    return group->count;
}

int kol_init_stubs(Tcl_Interp* interp) {
    // Objects their kernel owners free lose their handles.
    ace_set_free_hook(kol_object_destroyed);
    // Tcl calls made through the stub table need this to succeed first. A null return means that
    // the interpreter does not offer a compatible version, which becomes -1.
    return Tcl_InitStubs(interp, "8.6", 0) ? 0 : -1;
}

int kol_ident(KOL_ARGS, const char* name, AceTimer* timer, const char* type) {
    KolFrame f(interp, objc, objv, name, timer, nullptr, payload);
    KolHandle& h = f.h;
    void* obj = nullptr;
    return kol_run(
        h, [&] { obj = h.get_object("ident", KOL_REQUIRED, type, nullptr); },
        [&] {
            // The number is written anew in decimal form: a handle passed as 0x10 comes back as
            // 16.
            Tcl_SetObjResult(interp, Tcl_NewWideIntObj(Tcl_WideInt(intptr_t(obj))));
            return TCL_OK;
        });
}

int kol_group_command(KolModule* group, int which, const char* name, const char* built, const char* timer,
                      ClientData payload, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    KolHandle h(interp, objc, objv, name, nullptr, payload);
    h.timer = AceTimer::get(timer, 0);
    // Nothing is declared, so check_arguments refuses any extra word.
    return kol_run(
        h, [] {},
        [&] {
            // which selects the command: 0 returns the text in built, 1 deletes the group's
            // commands and returns how many are registered, and any other value gives the fixed
            // text below.
            if (which == 0) return h.set_string_result(built);
            if (which == 1) return h.set_int_result(delete_kol_commands(group));
            return h.set_string_result("90.0");
        });
}

// The base group; its commands join in later files.
KolModule Kol = {0, nullptr, __FILE__, nullptr};
KOL_GROUP_COMMANDS(Kol, "Kol");
