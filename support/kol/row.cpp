// The runner of the bound rows: every row's command and twin.
#include "kol/row.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "kol/command.h"
#include "kol/convert.h"

#include "ace/core/exception.h"
#include "ace/core/reporter.h"

// What a row needs at run time: its option objects (one per option word,
// null for an argument), its option table and its timer.
struct KolRowState {
    const KolRow* row;
    std::unique_ptr<HelpOption> help;
    std::vector<std::unique_ptr<KolOption>> options;
    KolOptionTable table;
    std::string timer_name;
    std::string twin_name;
    bool self_placed = false;  // the handle stands among the words
    bool help_placed = false;  // -help stands among the words
    bool checked = false;      // an option must be given or is a list of integers
    std::atomic<AceTimer*> timer{nullptr};
};

namespace {

// The most words a row may have.
constexpr size_t max_words = 32;

// A row's command or twin: the payload of its entries.
struct KolBound {
    KolRowState* state;
    bool twin;
};

std::string timer_of(const char* name) {
    if (name[0] == '~') return std::string(name + 1) + "_del";
    const char* sep = strstr(name, "::");
    if (!sep) return std::string(name) + "_new";
    return std::string(name, size_t(sep - name)) + "_" + (sep + 2);
}

std::unique_ptr<KolOption> make_option(const KolWord& w) {
    switch (w.kind) {
        case KOL_W_STR:
            return std::make_unique<TypeOption<const char*>>(w.text);
        case KOL_W_INT:
            return std::make_unique<TypeOption<int>>(int(w.i));
        case KOL_W_WIDE:
            return std::make_unique<TypeOption<long long>>(w.i);
        case KOL_W_REAL:
            return std::make_unique<TypeOption<double>>(w.d);
        case KOL_W_TCL:
        case KOL_W_INTS:
            return std::make_unique<TypeOption<Tcl_Obj*>>(nullptr);
        case KOL_W_OBJECT:
            return std::make_unique<TypeOption<void*>>(nullptr, w.text);
        case KOL_W_FLAG:
            return std::make_unique<FlagOption>(int(w.i));
        case KOL_W_REPORT:
            return std::make_unique<ReporterOption>(w.i != 0);
        case KOL_W_SELF:
        case KOL_W_HELP:
        case KOL_W_OBJECTS:
            break;
    }
    return nullptr;
}

// Declares (parse mode: reads) one argument into v.
void declare_argument(KolHandle& h, const KolWord& w, KolOptionValue& v) {
    switch (w.kind) {
        case KOL_W_STR:
            v.s = h.get_string(w.name, w.req, w.text);
            break;
        case KOL_W_INT:
            v.i = h.get_int(w.name, w.req, int(w.i));
            break;
        case KOL_W_WIDE:
            v.i = h.get_wide(w.name, w.req, w.i);
            break;
        case KOL_W_REAL:
            v.d = h.get_double(w.name, w.req, w.d);
            break;
        case KOL_W_TCL:
            v.o = h.get_obj(w.name, w.req, nullptr);
            break;
        case KOL_W_OBJECT:
            v.p = h.get_object(w.name, w.req, w.text, nullptr, w.convert);
            break;
        case KOL_W_OBJECTS: {
            if (h.mode != KOL_PARSE) {
                h.get_object(w.name, KOL_OPTIONAL, w.text, nullptr);
                break;
            }
            // Up to the last word, or the first that is no such handle.
            std::vector<void*> got;
            while (!h.error && h.index < h.objc) {
                void* o = h.get_object(w.name, KOL_OPTIONAL, w.text, nullptr);
                if (!o) break;
                got.push_back(o);
            }
            auto** out = static_cast<void**>(h.arena.malloc(sizeof(void*) * (got.size() + 1)));
            std::copy(got.begin(), got.end(), out);
            v.p = out;
            v.i = (long long)got.size();
            break;
        }
        case KOL_W_FLAG:
        case KOL_W_REPORT:
        case KOL_W_SELF:
        case KOL_W_HELP:
            break;  // options only, or the handle
        case KOL_W_INTS: {
            int* ints = nullptr;
            v.i = kol_obj_ints(h, w.name, h.get_obj(w.name, w.req, nullptr), &ints);
            v.p = ints;
            break;
        }
    }
}

// The value of one option in this call: the slot its option filled, or the
// word's default when it was not given.
void read_option(const KolHandle& h, const KolWord& w, const KolOption* o, KolOptionValue& v) {
    if (const KolOptionValue* given = h.find_slot(o)) {
        v = *given;
        return;
    }
    v = KolOptionValue{};
    if (w.kind == KOL_W_STR) v.s = w.text;
    if (w.kind == KOL_W_INT || w.kind == KOL_W_WIDE) v.i = w.i;
    if (w.kind == KOL_W_REAL) v.d = w.d;
}

// Parse mode, after the words: refuses the first needed option left out (or
// empty) as a wrong word, then reads the lists of integers given as options.
void check_options(KolHandle& h, const KolRowState& st, KolOptionValue* v) {
    h.parse_options();  // the options after the last argument
    const std::vector<KolWord>& words = st.row->words;
    for (size_t k = 0; k < words.size() && h.mode == KOL_PARSE && !h.error; k++) {
        const KolOptionValue* given = st.options[k] ? h.find_slot(st.options[k].get()) : nullptr;
        if (!words[k].missing || (given && given->s && *given->s)) continue;
        h.error = 1;
        h.error_text = words[k].missing;
        h.failing_arg = words[k].name;
    }
    for (size_t k = 0; k < words.size(); k++) {
        if (!st.options[k] || words[k].kind != KOL_W_INTS) continue;
        const KolOptionValue* given = h.find_slot(st.options[k].get());
        int* ints = nullptr;
        v[k].i = kol_obj_ints(h, words[k].name, given ? given->o : nullptr, &ints);
        v[k].p = ints;
    }
}

// Refuses the word `name` as no list of integers.
int refuse_ints(KolHandle& h, const char* name) {
    h.error = 1;
    h.error_text = "Expected a list of integers for";
    h.failing_arg = name;
    return 0;
}

// The error information so far names the command, never its words. Setting
// it through the return options marks the error as logged, so Tcl adds no
// "while executing" line quoting the evaluated words (which hold the values
// when the command was built as a list). Returns code.
int hide_words(Tcl_Interp* interp, int code) {
    if (code != TCL_ERROR) return code;
    Tcl_Obj* options = Tcl_GetReturnOptions(interp, TCL_ERROR);
    Tcl_IncrRefCount(options);
    Tcl_Obj* key = Tcl_NewStringObj("-errorinfo", -1);
    Tcl_IncrRefCount(key);
    Tcl_Obj* info = nullptr;
    Tcl_DictObjGet(nullptr, options, key, &info);
    int length = 0;
    if (info) Tcl_GetStringFromObj(info, &length);
    if (length == 0) Tcl_DictObjPut(nullptr, options, key, Tcl_DuplicateObj(Tcl_GetObjResult(interp)));
    Tcl_Obj* result = Tcl_GetObjResult(interp);
    Tcl_IncrRefCount(result);
    code = Tcl_SetReturnOptions(interp, options);
    Tcl_SetObjResult(interp, result);
    Tcl_DecrRefCount(result);
    Tcl_DecrRefCount(key);
    Tcl_DecrRefCount(options);
    return code;
}

int set_result(KolHandle& h, const KolRow& row, void* self, const KolOut& out) {
    switch (row.result) {
        case KOL_CODE:
            return int(out.i);
        case KOL_INT:
            return h.set_int_result(int(out.i));
        case KOL_LONG:
            return h.set_long_result(long(out.i));
        case KOL_WIDE:
            return h.set_wide_result(out.i);
        case KOL_STRING:
            return h.set_string_result(static_cast<const char*>(out.p));
        case KOL_OWNED: {
            const int rc = h.set_object_result(row.type, const_cast<void*>(out.p));
            if (out.p && (row.flags & KOL_HOLDS_SELF)) kol_hold_object(self, out.p);
            return rc;
        }
        case KOL_LENT:
            return h.set_object_result(row.type, const_cast<void*>(out.p), false, self);
    }
    return TCL_ERROR;
}

// Counts a call in on the objects it took (once each) for its scope.
struct KolCommandScope {
    explicit KolCommandScope(const std::vector<const void*>& taken) {
        for (const void* a : taken)
            if (std::find(objects.begin(), objects.end(), a) == objects.end()) objects.push_back(a);
        for (const void* a : objects) kol_enter_command(a);
    }
    ~KolCommandScope() {
        for (const void* a : objects) kol_leave_command(a);
    }
    KolCommandScope(const KolCommandScope&) = delete;
    KolCommandScope& operator=(const KolCommandScope&) = delete;
    std::vector<const void*> objects;
};

// The refusal of a call that would change an object which a running call
// (whose callback this is) reads.
int refuse_change(KolHandle& h, const void* object, const char* type) {
    Tcl_Obj* text = Tcl_ObjPrintf(
        "Object %lld of type '%s' is busy in a running command and cannot be changed from inside it",
        (long long)intptr_t(object), type);
    Tcl_IncrRefCount(text);
    const int rc = kol_refuse(h, "BUSY", Tcl_GetString(text));
    Tcl_DecrRefCount(text);
    return rc;
}

int run_row(ClientData payload, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    const KolBound& b = *static_cast<const KolBound*>(payload);
    KolRowState& st = *b.state;
    const KolRow& row = *st.row;
    AceTimer* timer = st.timer.load(std::memory_order_acquire);
    if (!timer) {
        timer = AceTimer::get(st.timer_name.c_str(), 0);
        st.timer.store(timer, std::memory_order_release);
    }
    KolFrame f(interp, objc, objv, row.name, timer, &st.table, b.twin ? kol_twin_payload : nullptr);
    KolHandle& h = f.h;
    KolOptionValue v[max_words];
    void* self = nullptr;
    const size_t n = row.words.size();
    const int rc = kol_run(
        h,
        [&] {
            const bool help_first = !st.help_placed && ((row.flags & KOL_HELP_FIRST) || st.self_placed);
            if (row.flags & KOL_OPTIONS_FIRST) h.parse_options();
            if (st.help && help_first) h.option("-help", *st.help);
            if (row.self && !st.self_placed) self = h.get_object("obj", KOL_REQUIRED, row.self, nullptr);
            if (st.help && !help_first && !st.help_placed) h.option("-help", *st.help);
            for (size_t k = 0; k < n; k++) {
                const KolWord& w = row.words[k];
                if (st.options[k])
                    h.option(w.name, *st.options[k]);
                else if (w.kind == KOL_W_HELP) {
                    if (st.help) h.option(w.name, *st.help);
                } else if (w.kind == KOL_W_SELF)
                    self = h.get_object(w.name, KOL_REQUIRED, row.self, nullptr);
                else
                    declare_argument(h, w, v[k]);
            }
            if (st.checked && h.mode == KOL_PARSE) check_options(h, st, v);
        },
        [&] {
            // A list of integers was read before the call.
            for (size_t k = 0; k < n; k++)
                if (st.options[k] && row.words[k].kind != KOL_W_INTS)
                    read_option(h, row.words[k], st.options[k].get(), v[k]);
            if ((row.flags & KOL_REBUILD) && !h.may_rebuild(self, row.self)) return TCL_ERROR;
            if ((row.flags & KOL_CHANGES_SELF) && kol_running_commands(self) > 0)
                return refuse_change(h, self, row.self);
            static const std::vector<const void*> none;
            const KolCommandScope running((row.flags & (KOL_CHANGES_SELF | KOL_READS_SELF)) ? h.pinned()
                                                                                            : none);
            KolCall c{h, row, self, v};
            const KolOut out = row.call(c);
            if (row.flags & KOL_UNCHECKED) h.strict = 0;
            return set_result(h, row, self, out);
        });
    return (row.flags & KOL_HIDE_WORDS) ? hide_words(interp, rc) : rc;
}

}  // namespace

AceReporter* KolCall::rep_or_default(const char* name) const {
    AceReporter* r = rep(name);
    return r ? r : AceReporter::use_default();
}

int KolCall::flags() const {
    int word = 0;
    for (size_t k = 0; k < row.words.size(); k++)
        if (row.words[k].kind == KOL_W_FLAG) word |= int(v[k].i);
    return word;
}

const KolOptionValue& KolCall::at(const char* name) const {
    for (size_t k = 0; k < row.words.size(); k++)
        if (strcmp(row.words[k].name, name) == 0) return v[k];
    // A row that names a word it does not declare: a fault of the row. The
    // text goes into the exception's own detail (its condition is not owned).
    throw AceException(nullptr, "no word %s in %s", name, row.name);
}

int kol_obj_ints(KolHandle& h, const char* name, Tcl_Obj* list, int** out) {
    *out = nullptr;
    if (h.mode != KOL_PARSE || h.error || !list) return 0;
    const KolListView items(nullptr, list);
    if (!items.ok()) return refuse_ints(h, name);
    const int n = items.size();
    if (n == 0) return 0;
    int* v = static_cast<int*>(h.arena.malloc(int64_t(n) * int64_t(sizeof(int))));
    for (int i = 0; i < n; i++)
        if (Tcl_GetIntFromObj(nullptr, items[i], &v[i]) != TCL_OK) return refuse_ints(h, name);
    *out = v;
    return n;
}

int kol_register_rows(KolModule* group, const KolRow* rows, size_t count) {
    for (size_t r = 0; r < count; r++) {
        const KolRow& row = rows[r];
        if (row.words.size() > max_words) continue;  // never: a row that long is a fault of the row
        auto* st = new KolRowState{};                // lives to process end, as the group does
        st->row = &row;
        st->timer_name = row.timer ? row.timer : (row.flags & KOL_NAME_TIMER) ? row.name : timer_of(row.name);
        if (row.help) {
            st->help = std::make_unique<HelpOption>(row.help);
            st->table["-help"] = st->help.get();
        }
        for (const KolWord& w : row.words) {
            if (w.kind == KOL_W_SELF) st->self_placed = true;
            if (w.kind == KOL_W_HELP) st->help_placed = true;
            if (w.is_option() && (w.missing || w.kind == KOL_W_INTS)) st->checked = true;
            st->options.push_back(w.is_option() ? make_option(w) : nullptr);
            if (st->options.back()) st->table[w.name] = st->options.back().get();
        }
        auto* entries = new KolCommandEntry[2];
        auto* bound = new KolBound[2]{{st, false}, {st, true}};
        register_kol_command(&entries[0], group, run_row, row.name, 0, &bound[0]);
        st->twin_name = std::string("Kol::") + row.name;
        register_kol_command(&entries[1], group, run_row, st->twin_name.c_str(), 0, &bound[1]);
    }
    return int(count);
}
