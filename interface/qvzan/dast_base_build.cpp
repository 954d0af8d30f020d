// DastBase: field configuration (types, field methods, detector workers) and
// building (from data files, presorted files or master, relation and slave
// tables; sorting and splitting data files; abstractions, index fields,
// deletion sets and instant difference lines).
//
// Builds run with the interpreter lock released; every change of structure
// is refused while sessions or templates hold the base.
#include <cfloat>
#include <cstdio>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_method.h"
#include "qvzan/dast_base_work.h"
#include "qvzan/tera_text.h"
#include "qvzan/zan_readers.h"
#include "qvzan/zan_rows.h"

namespace dast_base_build_py {
namespace {

// The name failed checks of this file give as their source.
constexpr const char* SOURCE = "zan_base";

// A method of a fixed kind: made by its registry name with default options,
// its build options (build_expr names the call in a failed check) and its
// recall options set. Null (after the check report) when a step fails.
DastBaseMethod* fixed_method(const char* kind, const char* build, const TeraMap* map, const char* build_expr,
                             const char* recall, const char* recall_expr) {
    DastBaseMethod* method = MagicConstructor<DastBaseMethod>::produce_by_name(kind);
    if (!method) {
        ace_check_failed(SOURCE, __LINE__, "method = MagicConstructor::produce_by_name(kind)", -1, -1);
        return nullptr;
    }
    int rc = method->configure_build_options(build, map);
    if (rc < 0) {
        ace_check_failed(SOURCE, __LINE__, build_expr, rc, -1);
        delete method;
        return nullptr;
    }
    rc = method->configure_recall_options(recall);
    if (rc < 0) {
        ace_check_failed(SOURCE, __LINE__, recall_expr, rc, -1);
        delete method;
        return nullptr;
    }
    return method;
}

// Copies text into out (size bytes) with "\", "{" and "}" escaped by a
// backslash, so that a value cannot close the braced group it is put in.
// False when it does not fit.
bool escape_braced(const char* text, char* out, size_t size) {
    size_t n = 0;
    for (const char* p = text ? text : ""; *p; p++) {
        const bool special = *p == '\\' || *p == '{' || *p == '}';
        if (n + (special ? 2 : 1) >= size) {
            return false;
        }
        if (special) {
            out[n++] = '\\';
        }
        out[n++] = *p;
    }
    out[n] = 0;
    return true;
}

// The answer of a change the base refuses while sessions or templates hold
// it.
PyObject* refused(ZanArgs& a) {
    return a.int_result(-1);
}

// ---- Field configuration ------------------------------------------------------

PyObject* assign(ZanArgs& a, ZanIn& in) {
    DastBase* b = zan_base_of(in);
    AceReporter* r = zan_slot_reporter(in[2]);
    if (dast_base_refuse_shared(b, r, "assign a field type") < 0) {
        return refused(a);
    }
    const int rc = b->assign(in[0].s, in[1].s, int(in[3].i), in[4].s, in[5].s, in[6].s, in[7].s, in[8].s,
                             in[9].s, in[10].s, in[11].s, int(in[12].i), r, int(in[13].i));
    return a.int_result(rc < 0 ? rc : 0);
}

// The method taken over from the Python object of slot (see ZanTaken::take).
DastBaseMethod* take_method(ZanArgs& a, const ZanSlot& slot) {
    return zan_taken<DastBaseMethod>(slot.o, slot.p).take(a);
}

// A change of the base's structure with the method of slot 1 taken over:
// taken before anything else, so that the Python object is empty whatever
// the kernel then does; deleted when the change is refused (what names it).
PyObject* with_taken_method(ZanArgs& a, ZanIn& in, const char* what,
                            int (*use)(DastBase* b, ZanIn& in, DastBaseMethod* m)) {
    DastBaseMethod* m = take_method(a, in[1]);
    if (!m) {
        return nullptr;
    }
    DastBase* b = zan_base_of(in);
    if (dast_base_refuse_shared(b, nullptr, what) < 0) {
        delete m;
        return refused(a);
    }
    return a.int_result(use(b, in, m));
}

int hand_to_field(DastBase* b, ZanIn& in, DastBaseMethod* m) {
    return dast_base_hand_method(b, in[0].s, m);
}

// The fixed-kind configure methods: the field name, then what make reads to
// build the method (null: given up), which runs only when the base may
// change.
PyObject* configure_fixed(ZanArgs& a, ZanIn& in, DastBaseMethod* (*make)(ZanIn& in)) {
    DastBase* b = zan_base_of(in);
    if (dast_base_refuse_shared(b, nullptr, "configure a field") < 0) {
        return refused(a);
    }
    return a.int_result(dast_base_hand_method(b, in[0].s, make(in)));
}

const TeraMap* map_of(ZanIn& in) {
    return static_cast<const TeraMap*>(in[1].p);
}

DastBaseMethod* ident_method(ZanIn& in) {
    char recall[64];
    snprintf(recall, sizeof recall, "-min_value 171 -max_edit %d", int(in[2].i));
    return fixed_method("AUTO", "", map_of(in), "method->configure_build_options(\"\", map)", recall,
                        "method->configure_recall_options(buf)");
}

DastBaseMethod* term_method(ZanIn& in) {
    return fixed_method("EDIT", "", map_of(in), "method->configure_build_options(\"\", map)",
                        "-min_value 171", "method->configure_recall_options(\"-min_value 171\")");
}

DastBaseMethod* phrase_method(ZanIn& in) {
    // The values go into braced groups of the option text; escaped, they
    // cannot end their group and add options of their own.
    char sep[300], alias[300], buf[300];
    if (!escape_braced(in[2].s, sep, sizeof sep) || !escape_braced(in[3].s, alias, sizeof alias)) {
        return nullptr;
    }
    const int n = snprintf(buf, sizeof buf, "-skip 100 -add {%s} -single_alias_file {%s}", sep, alias);
    if (n < 0 || n >= int(sizeof buf)) {
        return nullptr;
    }
    return fixed_method("WORDS", buf, map_of(in), "method->configure_build_options(buf, map)",
                        "-min_value 171", "method->configure_recall_options(\"-min_value 171\")");
}

DastBaseMethod* integer_method(ZanIn&) {
    return fixed_method("DIRECT", "", nullptr, "method->configure_build_options(\"\", nullptr)",
                        "-min_value 171", "method->configure_recall_options(\"-min_value 171\")");
}

DastBaseMethod* double_method(ZanIn&) {
    char buf[64];
    snprintf(buf, sizeof buf, "-smallest %e", -DBL_MAX);
    return fixed_method("DOUBLE", buf, nullptr, "method->configure_build_options(buf, nullptr)",
                        "-min_value 171", "method->configure_recall_options(\"-min_value 171\")");
}

// The worker of configure_meth_detector and configure_detector, taken over:
// every worker Python can hold is a field method; the usage line names the
// kind the detector takes (what).
void taken_worker(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    if (a.describing()) {
        zan_get_binding(a, nullptr, g.what, g.name, g.description, ZAN_OBJECT_TAKEN);
    } else {
        s.p = zan_get_binding(a, ZanModule<DastBaseMethod>::info, zan_kernel_name<DastBaseMethod>(), g.name,
                              g.description, ZAN_OBJECT_TAKEN, &s.o);
    }
}

// A detector that does not take its worker (no such index) lets it be
// destroyed.
int hand_to_detector(DastBase* b, ZanIn& in, DastBaseMethod* m) {
    const int rc = b->configure_detector(int(in[0].i), m);
    if (rc < 0) {
        delete m;
    }
    return rc;
}

// ---- Building -------------------------------------------------------------------

PyObject* make(ZanArgs& a, ZanIn& in) {
    DastBase* b = zan_base_of(in);
    AceReporter* r = zan_slot_reporter(in[5]);
    if (dast_base_refuse_shared(b, r, "make the base") < 0) {
        return refused(a);
    }
    return a.int_result(
        zan_base_unlocked(b, [&] { return b->make(in[0].s, in[1].s, in[2].s, in[3].s, in[4].s, r); }));
}

PyObject* sort(ZanArgs& a, ZanIn& in) {
    // The sorted records go nowhere else.
    if (!in[2].s) {
        return zan_base_value_error("sort needs a 'copyfile' to write the sorted records to");
    }
    DastBase* b = zan_base_of(in);
    return a.int_result(
        zan_base_unlocked(b, [&] { return b->sort(in[0].s, in[1].s, in[2].s, zan_slot_reporter(in[3])); }));
}

PyObject* make_multi_table(ZanArgs& a, ZanIn& in) {
    DastBase* b = zan_base_of(in);
    const char *master_id = in[4].s, *relation = in[6].s;
    const int num_master = int(in[5].i);
    AceReporter* r = zan_slot_reporter(in[11]);
    if (num_master < 1 || num_master > b->get_num_fields()) {
        return zan_base_value_error("'num_master' must name 1 to %d master fields, got %d",
                                    b->get_num_fields(), num_master);
    }
    if (!master_id || b->get_field_index(master_id) < 0) {
        return zan_base_value_error("'master_id_field' must name a field of the base");
    }
    if (!relation) {
        return zan_base_value_error("make_multi_table needs a 'relation_file'");
    }
    if (dast_base_refuse_shared(b, r, "make the base") < 0) {
        return refused(a);
    }
    return a.int_result(zan_base_unlocked(b, [&] {
        return b->make_multi_table(master_id, num_master, relation, int(in[7].i), in[8].s, in[9].s,
                                   int(in[10].i), in[0].s, in[1].s, in[2].s, in[3].s, r);
    }));
}

PyObject* split(ZanArgs& a, ZanIn& in) {
    const char* stem = in[1].s;
    const int splits = int(in[2].i);
    if (!stem) {
        return zan_base_value_error("split needs a 'split_stem' for the names of its files");
    }
    if (splits < 1) {
        return zan_base_value_error("'splits' must be at least 1, got %d", splits);
    }
    DastBase* b = zan_base_of(in);
    return a.int_result(
        zan_base_unlocked(b, [&] { return b->split(in[0].s, stem, splits, zan_slot_reporter(in[3])); }));
}

PyObject* add_abstract(ZanArgs& a, ZanIn& in) {
    DastBase* b = zan_base_of(in);
    if (dast_base_refuse_shared(b, nullptr, "add an abstraction") < 0) {
        return refused(a);
    }
    return a.int_result(b->add_abstract(int(in[0].i), int(in[1].i), in[2].list, int(in[2].i)));
}

PyObject* make_sorted(ZanArgs& a, ZanIn& in) {
    // Pinned by the call: the build reads the names with the interpreter
    // lock released.
    const ZanStrList& files = *in[0].lines;
    const int count = files.size();
    if (count < 1) {
        return zan_base_value_error("'filenames' must name at least one file");
    }
    for (int i = 0; i < count; i++) {
        if (!files.data()[i]) {
            return zan_base_value_error("'filenames' holds None at index %d", i);
        }
    }
    DastBase* b = zan_base_of(in);
    AceReporter* r = zan_slot_reporter(in[3]);
    if (dast_base_refuse_shared(b, r, "make the base") < 0) {
        return refused(a);
    }
    return a.int_result(
        zan_base_unlocked(b, [&] { return b->make_sorted(files.data(), count, in[1].s, in[2].s, r); }));
}

PyObject* apply_instant_diff_snapshotted(ZanArgs& a, ZanIn& in) {
    DastBase* b = zan_base_of(in);
    const int count = int(in[0].i);
    // The kernel reads one string per field.
    if (count != b->get_num_fields()) {
        return zan_base_value_error("Expected %d entries in 'field_strs', got %d", b->get_num_fields(),
                                    count);
    }
    // Without an extension the kernel refuses before it could say why.
    if (!b->has_instant_extension()) {
        AceReporter::warning(AceReporter::use_default(), "Base has no instant extension.\n");
        return a.int_result(-1);
    }
    return a.int_result(
        b->apply_instant_diff_snapshotted(in[0].list, int(in[1].i), zan_slot_reporter(in[2])));
}

// the method copies the map

#include "dast_base_build_rows.inc"

}  // namespace
}  // namespace dast_base_build_py
