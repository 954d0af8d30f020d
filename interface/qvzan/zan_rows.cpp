// The frame of the rows (zan_rows.h): one runner for every bound method and
// one function per parameter kind.
#include "qvzan/zan_rows.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "ace/core/reporter.h"
#include "qvzan/dast_kinds.h"
#include "qvzan/tera_search.h"
#include "qvzan/zan_readers.h"

namespace {

// A registered row: the row and the type whose method it is.
struct Bound {
    // Only the address is kept, so the row array must live as long as its methods can be called.
    const ZanRow* row;
    // For a module function this is the prefix of register_rows. It is kept by address too, and
    // leads the name in messages.
    const char* type;
    ZanSelfCheck self;  // null: a module function
    ZanBefore before;   // null: none
};

// Python functions reach their row through their place in this pool: the
// entry point of place K runs bound[K].
constexpr int POOL = 1024;
// Filled in order of registration, and a place is never given back, so the K of an entry point
// stays tied to one row.
Bound bound[POOL];
int bound_count = 0;

// Used for both modes: run_frame hands it to zan_describe for the usage text and to zan_parse for
// the values, so a kind must cope with either.
void parse_row(ZanArgs& a, const Bound& b, PyObject* self, ZanIn& in) {
    const ZanRow& row = *b.row;
    // When this test fails in.self stays null, so the kernel call of such a row has to work from
    // in.self_object.
    if (b.self && !(row.flags & (ZAN_STATIC | ZAN_CLASS | ZAN_ANY_SELF))) {
        in.self = b.self(a, self, b.type);
    }
    // The bound is tested before the kind because a row with all ZAN_MAX_ARGS parameters has no
    // null kind to end it. Slot i belongs to parameter i, so in[0] in a ZAN_DO body is the first
    // one of the row.
    for (int i = 0; i < ZAN_MAX_ARGS && row.args[i].kind; i++) {
        row.args[i].kind(a, row.args[i], in.v[i]);
    }
}

// Carries the row and its values through the void* of zan_run_guarded, whose callback captures
// nothing. It lives on the stack of run_frame and is good for that one call only.
struct RunData {
    const ZanRow* row;
    ZanIn* in;
};

// The frame of a method or (init) a constructor: "?" answers the usage text
// (a constructor shows it and raises TypeError "help requested"); a
// constructor refuses a second __init__ (with ZAN_INIT_FIRST before "?" is
// looked at); the parameters are read (surplus positional arguments are
// refused, by a constructor only with ZAN_STRICT), then the kernel call runs
// under the guard.
PyObject* run_frame(const Bound& b, PyObject* self, PyObject* args, PyObject* kwargs, bool init = false) {
    const ZanRow& row = *b.row;
    char name[128];
    if (init) {
        snprintf(name, sizeof name, "%s", b.type);
    } else {
        snprintf(name, sizeof name, "%s.%s", b.type, row.name);
    }
    zan_register_thread();
    bool begin_first = init && (row.flags & ZAN_INIT_FIRST);
    if (begin_first && zan_init_begin(self, name) < 0) {
        return nullptr;
    }
    ZanArgs a(name, args, kwargs);
    // Frees the lists its slots own on every way out of this function, the early returns included.
    ZanIn in;
    in.self_object = self;
    auto parse = [&](ZanArgs& f) { parse_row(f, b, self, in); };
    if (a.describing()) {
        zan_describe(a, row.doc, parse);
        if (init) {
            zan_init_help(a);
            return nullptr;
        }
        return a.usage_text();
    }
    // The order matters: here "?" has been answered already, so it still shows the help on an
    // initialised object, and the second __init__ is refused before a bad parameter can be
    // reported. With begin_first the step was done above and must not run twice.
    if ((init && !begin_first && zan_init_begin(self, name) < 0) ||
        !zan_parse(a, row.doc, parse, !init || (row.flags & ZAN_STRICT))) {
        return nullptr;
    }
    // Both switches are set after the parameters are read and before the kernel call. Flags of 10
    // (ZAN_UNCHECKED 2 + ZAN_LENT 8), for example, give check false and borrowed true.
    a.check = !(row.flags & ZAN_UNCHECKED);
    a.borrowed = (row.flags & ZAN_LENT) != 0;
    RunData data{&row, &in};
    return zan_run_guarded(
        a,
        [](ZanArgs& f, void* d) {
            return static_cast<RunData*>(d)->row->call(f, *static_cast<RunData*>(d)->in);
        },
        &data);
}

// Constructors reach their row the same way, through a pool of their own.
constexpr int INIT_POOL = 32;
Bound bound_init[INIT_POOL];
int bound_init_count = 0;

// Turns the frame's object result into the 0 or -1 an initproc answers. The None of a successful
// constructor is a new reference and is dropped here.
int run_init(const Bound& b, PyObject* self, PyObject* args, PyObject* kwargs) {
    PyObject* done = run_frame(b, self, args, kwargs, true);
    if (!done) {
        return -1;
    }
    Py_DECREF(done);
    return 0;
}

// The common path of the pool's entry points: the check ahead, the frame, then the change of index
// errors for a ZAN_ITEM row.
PyObject* run_row(const Bound& b, PyObject* self, PyObject* args, PyObject* kwargs) {
    // The check ahead of the frame sees only an object of the row's type that
    // no running call uses: any other object (the probe for the usage texts
    // passes None) goes on to the frame, which answers "?" and checks its
    // object itself.
    if (b.before && self && Py_TYPE(self) == zan_type_info(b.type).type &&
        (!zan_may_release(self, nullptr) || !b.before(self))) {
        return nullptr;
    }
    PyObject* result = run_frame(b, self, args, kwargs);
    // The result is handed on even when it is null, since the failed read of an index is the very
    // case to be translated.
    return b.row->flags & ZAN_ITEM ? zan_sequence_item(b.type, result) : result;
}

// A C function of Python gets no data pointer of its own besides self, so the place is compiled
// into the function. bound[K] is looked up at call time.
template <int K>
PyObject* entry(PyObject* self, PyObject* args, PyObject* kwargs) {
    return run_row(bound[K], self, args, kwargs);
}

template <int K>
int init_entry(PyObject* self, PyObject* args, PyObject* kwargs) {
    return run_init(bound_init[K], self, args, kwargs);
}

// The pack expands to one function per place: K = 0, 1, 2 gives {&entry<0>, &entry<1>, &entry<2>}.
template <int... K>
constexpr PyCFunctionWithKeywords entries[] = {&entry<K>...};
template <int... K>
constexpr initproc init_entries[] = {&init_entry<K>...};

// The sequence argument serves only to deduce K. The pointer returned stays valid because
// entries<K...> has static storage.
template <int... K>
constexpr const PyCFunctionWithKeywords* make_entries(std::integer_sequence<int, K...>) {
    return entries<K...>;
}
template <int... K>
constexpr const initproc* make_init_entries(std::integer_sequence<int, K...>) {
    return init_entries<K...>;
}
// pool[5] is entry<5>, which runs bound[5]; register_rows relies on this match of the indexes.
constexpr const PyCFunctionWithKeywords* pool = make_entries(std::make_integer_sequence<int, POOL>{});
constexpr const initproc* init_pool = make_init_entries(std::make_integer_sequence<int, INIT_POOL>{});

}  // namespace

// Only lines and ints belong to the slots. The other pointers, list among them, are not released
// here, and deleting a null one does nothing.
ZanIn::~ZanIn() {
    for (ZanSlot& s : v) {
        delete s.lines;
        delete s.ints;
    }
}

AceReporter* zan_reporter(const ZanSlot& slot) {
    return slot.p ? static_cast<AceReporter*>(slot.p) : AceReporter::null();
}

// The caller owns what a method returns, hence the new reference. ZAN_ENTER_ROW sets ZAN_ANY_SELF,
// so in.self is null here and self_object is used.
PyObject* zan_enter_call(ZanArgs&, ZanIn& in) {
    return Py_NewRef(in.self_object);
}

// Serves delete and __exit__ alike; the three exception parameters of __exit__ are read but not
// used. The None returned counts as false, so Python lets an exception of the block go on.
PyObject* zan_delete_call(ZanArgs& a, ZanIn& in) {
    if (!zan_delete_kernel(in.self_object, &a)) {
        return nullptr;
    }
    Py_RETURN_NONE;
}

namespace {

int register_rows(ZanTypeInfo& info, const char* prefix, const ZanRow* rows, int count, ZanSelfCheck self,
                  ZanBefore before = nullptr) {
    for (int i = 0; i < count; i++) {
        // The loop goes on when the pool is full, so that each row left out is named. With 1020
        // places used, 10 more rows fill places 1020 to 1023 and report six.
        if (bound_count == POOL) {
            fprintf(stderr, "qvzan: more than %d bound methods; %s.%s left out\n", POOL, prefix,
                    rows[i].name);
            continue;
        }
        // This place and pool[bound_count] below must have the same index, so the count goes up
        // only after both are used.
        bound[bound_count] = {&rows[i], prefix, self, before};
        int flags = METH_VARARGS | METH_KEYWORDS;
        // Module functions come without a self check and get neither flag, as Python refuses
        // METH_STATIC and METH_CLASS on them. ZAN_STATIC wins if a row has both.
        if (self) {
            flags |= rows[i].flags & ZAN_STATIC ? METH_STATIC : rows[i].flags & ZAN_CLASS ? METH_CLASS : 0;
        }
        info.add(
            new ZanMethodNode{nullptr, rows[i].name, pool[bound_count], flags, rows[i].note, rows[i].result});
        bound_count++;
    }
    return 0;
}

}  // namespace

int zan_register_rows(const char* type, const ZanRow* rows, int count, initproc init, ZanSelfCheck self,
                      ZanBefore before) {
    ZanTypeInfo& info = zan_type_info(type);
    if (init) {
        info.init = init;
    }
    // The check is never null for a type's rows, because a null one marks module functions in
    // parse_row and register_rows.
    return register_rows(info, type, rows, count, self ? self : zt_self, before);
}

void zan_add_with_rows(ZanTypeInfo& info) {
    // __exit__ is added first, so that __enter__ leads the type's methods.
    static const ZanRow with_rows[] = {ZAN_EXIT_ROW, ZAN_ENTER_ROW("Self")};
    // The array is static because bound keeps the addresses of its rows. All types share it, yet
    // each call takes two places of the pool.
    register_rows(info, info.type_name, with_rows, 2, zt_self);
}

int zan_register_init(const char* type, const ZanRow& row) {
    if (bound_init_count == INIT_POOL) {
        fprintf(stderr, "qvzan: more than %d constructors; %s left out\n", INIT_POOL, type);
        return 0;
    }
    // There is no self check, as no kernel object exists yet: in.self is null during a
    // constructor, and zan_made stores into in.self_object.
    bound_init[bound_init_count] = {&row, type, nullptr, nullptr};
    zan_type_info(type).init = init_pool[bound_init_count++];
    return 0;
}

// The last step of a constructor's kernel call. zan_init_begin has run by then in run_frame and
// refused a second __init__, so the kernel field can be set without destroying an earlier one.
PyObject* zan_init_store(PyObject* self, void* kernel, void (*deleter)(void*), PyObject* owner) {
    if (!kernel) {
        // A refusal of the maker raised its own error.
        return PyErr_Occurred() ? nullptr : zan_raise_runtime_error("Function returned no object");
    }
    ZanObject* z = reinterpret_cast<ZanObject*>(self);
    z->kernel = kernel;
    z->deleter = deleter;
    if (owner) {
        // The new owner is taken before the old one is dropped, so that passing the same object
        // twice cannot free it in between.
        Py_INCREF(owner);
        Py_XDECREF(z->owner);
        z->owner = owner;
        // The owner must be a ZanObject itself, since its generation is read through the cast.
        z->generation = reinterpret_cast<ZanObject*>(owner)->generation;
    }
    Py_RETURN_NONE;
}

int zan_register_module_rows(ZanTypeInfo& module, const char* prefix, const ZanRow* rows, int count) {
    // The null check is what makes these rows module functions: parse_row then leaves in.self
    // null.
    return register_rows(module, prefix, rows, count, nullptr);
}

// The kinds ---------------------------------------------------------------------

void ZK_STR(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    s.s = a.get_str(g.name, g.description);
}

void ZK_OPT_STR(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    s.s = a.get_opt_str(g.name, g.description, g.what);
}

void ZK_KW_STR(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    s.s = a.read_str(ZanArgs::KEYWORD, g.name, g.description, g.what, true);
}

void ZK_REQ_INT(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    s.i = a.get_req_int(g.name, g.description);
}

void ZK_INT(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    // The default is kept as long long in the row but read as int, so it has to fit one.
    s.i = a.get_int(g.name, g.description, int(g.value));
}

void ZK_KW_INT(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    s.i = a.get_kw_int(g.name, g.description, int(g.value));
}

void ZK_BOOL(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    s.i = a.get_bool(g.name, g.description);
}

void ZK_KW_FLAG(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    s.i = a.get_kw_flag(g.name, g.description);
}

void ZK_KW_TRUTH(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    // The row's description is not used; the reader gets null in its place.
    s.i = a.get_kw_flag(g.name, nullptr, "Python object");
}

void ZK_DOUBLE(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    s.d = a.get_double(g.name, g.description);
}

void ZK_ENUM(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    s.i = a.get_enum(zan_enum(g.what), g.name, g.description, int(g.value));
}

void ZK_KW_ENUM(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    s.i = a.read_enum(ZanArgs::KEYWORD, zan_enum(g.what), g.name, g.description, int(g.value),
                      "signed integer is out of range");
}

void ZK_REQ_ENUM(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    s.i = tera_get_req_enum(a, zan_enum(g.what), g.name, g.description);
}

void ZK_MAP(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    s.p = const_cast<TeraMap*>(tera_get_map(a, g.name, g.description, &s.o));
}

void ZK_OBJECT(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    s.o = zt_get_object(a, g.name, g.what, g.description);
    // The reader may give no object, so the kernel pointer is read only behind this test.
    s.p = s.o ? reinterpret_cast<ZanObject*>(s.o)->kernel : nullptr;
}

void ZK_OPT_OBJECT(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    s.p = ts_get_opt(a, g.what, g.name, g.description, &s.o);
}

void ZK_KW_REPORTER(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    // The type is fixed here, so what is ignored. A null result becomes the null reporter in
    // zan_reporter.
    s.p = a.read_binding(ZanArgs::KEYWORD, &zan_type_info("AceReporter"), "AceReporter", g.name,
                         g.description, &s.o);
}

void ZK_REPORT(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    s.p = zt_get_report(a, g.description);
}

void ZK_ANY(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    s.o = a.get_object(g.name, g.what, g.description);
}

void ZK_KW_ANY(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    // In run mode nothing is read once an earlier parameter has failed. An argument not given
    // leaves s.o null, which the usage line shows as "<NULL>".
    if (a.describing()) {
        a.describe(ZanArgs::KEYWORD, "Python object", g.name, g.description, "<NULL>");
    } else if (!a.failed()) {
        s.o = a.given(ZanArgs::KEYWORD, g.name);
    }
}

void ZK_STR_LIST(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    int count = 0;
    s.list = a.read_str_list(g.name, g.description, &count, false);
    // The count goes into s.i, so the kernel call finds the list and its length in the same slot.
    s.i = count;
}

void ZK_LINES(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    // The list is made once per slot and used again if the parameter is read twice, so none is
    // lost; ~ZanIn deletes it.
    if (!s.lines) {
        s.lines = new ZanStrList();
    }
    s.lines->get(a, g.name, g.description, true);
}

void ZK_STR_ITEMS(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    if (!s.lines) {
        s.lines = new ZanStrList();
    }
    s.lines->get(a, g.name, g.description, false);
}

void ZK_INT_LIST(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    if (!s.ints) {
        s.ints = new ZanIntList();
    }
    s.ints->get(a, g.name, g.description);
}

void ZK_BINDING(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    s.p =
        zan_get_binding(a, &zan_type_info(g.what), g.what, g.name, g.description, ZAN_OBJECT_REQUIRED, &s.o);
}

void ZK_CTX_STR(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    s.s = a.get_kw_str(g.name, g.description, g.what);
}

void ZK_DAST_ENUM(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    s.i = zan_get_req_enum(a, zan_enum(g.what), g.name, g.description);
}

void ZK_DAST_STRS(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    int count = 0;
    // The last argument is the one difference from ZK_STR_LIST: true lets None through as a null
    // entry, so the kernel call must expect nulls in the list.
    s.list = a.read_str_list(g.name, g.description, &count, true);
    s.i = count;
}

void ZK_TAKEN(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    s.p = zan_get_binding(a, &zan_type_info(g.what), g.what, g.name, g.description, ZAN_OBJECT_TAKEN, &s.o);
}
