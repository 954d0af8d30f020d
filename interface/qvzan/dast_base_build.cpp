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

constexpr ZanArg REPORT = {ZK_OPT_OBJECT, "report", "Reporter object", "AceReporter"};
constexpr ZanArg SORT = {ZK_OPT_STR, "sort", "Sort mode string", "NONE"};
constexpr ZanArg OUTFILES = {ZK_OPT_STR, "outfiles", "Optional output files"};
constexpr ZanArg CACHE_DIR = {ZK_OPT_STR, "cache_dir", "Optional cache directory"};
constexpr ZanArg COPYFILE = {ZK_OPT_STR, "copyfile", "Optional file to copy"};
constexpr ZanArg DATA_FILE = {ZK_STR, "filename", "Name of the data file"};
constexpr ZanArg FIELDNAME = {ZK_STR, "fieldname", "Name of the field to be configured"};
constexpr ZanArg MAP = {ZK_MAP, "map", "Character mapping to use"};  // the method copies the map
constexpr const char* DETECTOR_DOC = "Configures a detector with its internal worker detector.";
constexpr ZanArg DETECTOR_IDX = {ZK_REQ_INT, "idx", "Index of the detector in the base"};

// clang-format off
const ZanRow rows[] = {
    {"assign", "int",
     "Assigns the type to a field.\n"
     "type format: <featureset>|<interval>|<indexing>|<storage>\n"
     "  featureset: BASIC or ADVANCED\n"
     "  interval:   CHANGING or OPTIMIZED\n"
     "  indexing:   FULL, PARTIAL or NONE\n"
     "  storage:    INDEXED, ORIGINAL, NUMERIC or NOT_AT_ALL",
     {{ZK_STR, "fieldname", "The field name"},
      {ZK_STR, "type", "The field type string, constructed by the field_type function"}, REPORT,
      {ZK_INT, "partial_freq", "Threshold for partial indexing", nullptr, -1},
      {ZK_OPT_STR, "collation", "String collation"},
      {ZK_OPT_STR, "global_alias", "Filename of global alias file"},
      {ZK_OPT_STR, "anti_alias", "Filename of global anti-alias file"},
      {ZK_OPT_STR, "alias_generator_type", "Alias generator type (native or scripting)"},
      {ZK_OPT_STR, "alias_generator_name", "Name for native generators"},
      {ZK_OPT_STR, "alias_generator_options", "Options string for configuration"},
      {ZK_OPT_STR, "alias_generator_configure_cmd", "Script command for configuration"},
      {ZK_OPT_STR, "alias_generator_generate_cmd", "Script command for alias generation"},
      {ZK_INT, "abstraction", "Abstraction this field belongs to", nullptr, -1},
      {ZK_INT, "do_index_empty", "Whether the empty string should be indexed"}},
     assign},
    {"configure_field", "int",
     "Configures a field method.\n"
     "Can add a method to a field, or add a generic default method.\n"
     "The default method must be a secondary method.",
     {FIELDNAME,
      {ZK_TAKEN, "method", "The method to be configured on the field (will be detached from Python object)",
       "DastBaseMethod"}},
     ZAN_DO(return with_taken_method(a, in, "configure a field", hand_to_field))},
    {"configure_ident", "int", "Configures identity matching (automaton-based) for the given field.",
     {FIELDNAME, MAP, {ZK_INT, "max_edit", "Maximum edit distance", nullptr, 2}},
     ZAN_DO(return configure_fixed(a, in, ident_method))},
    {"configure_term", "int", "Configures term matching (edit-based) for the given field.", {FIELDNAME, MAP},
     ZAN_DO(return configure_fixed(a, in, term_method))},
    {"configure_phrase", "int", "Configures phrase matching (word-based) for the given field.",
     {FIELDNAME, MAP, {ZK_STR, "separators", "Separator characters for word splitting"},
      {ZK_OPT_STR, "alias_file", "Alias file for word mapping"}},
     ZAN_DO(return configure_fixed(a, in, phrase_method))},
    {"configure_integer", "int", "Configures integer matching (direct method) for the given field.",
     {FIELDNAME}, ZAN_DO(return configure_fixed(a, in, integer_method))},
    {"configure_double", "int", "Configures double matching (floating point method) for the given field.",
     {FIELDNAME}, ZAN_DO(return configure_fixed(a, in, double_method))},
    {"configure_meth_detector", "int", DETECTOR_DOC,
     {DETECTOR_IDX, {taken_worker, "detector", "Method object used for detection", "DastBaseMethod"}},
     ZAN_DO(return with_taken_method(a, in, "configure a detector", hand_to_detector))},
    {"configure_detector", "int", DETECTOR_DOC,
     {DETECTOR_IDX,
      {taken_worker, "detector", "Detector object used for detection", "DastDetectorInterface"}},
     ZAN_DO(return with_taken_method(a, in, "configure a detector", hand_to_detector))},
    {"make", "int", "Makes a DastBase.", {DATA_FILE, SORT, COPYFILE, OUTFILES, CACHE_DIR, REPORT}, make},
    {"sort", "int", "Sorts a DastBase.", {DATA_FILE, SORT, COPYFILE, REPORT}, sort},
    {"make_multi_table", "int", "Makes a DastBase from a multi-table setup.",
     {{ZK_STR, "master_filename", "Name of the master data file"}, SORT, OUTFILES, CACHE_DIR,
      {ZK_OPT_STR, "master_id_field", "Name of the master ID field"},
      {ZK_INT, "num_master", "Number of master records"},
      {ZK_OPT_STR, "relation_file", "File describing the relation"},
      {ZK_INT, "num_relation", "Number of relation columns", nullptr, 2},
      {ZK_OPT_STR, "slave_id_field", "Name of the slave ID field"},
      {ZK_OPT_STR, "slave_file", "Name of the slave data file"},
      {ZK_INT, "slave_offset", "Offset into the slave file"}, REPORT},
     make_multi_table},
    {"split", "int", "Sorts into multiple smaller files for staged building.",
     {{ZK_STR, "filename", "Name of the input file"},
      {ZK_OPT_STR, "split_stem", "Stem for the output split file names"},
      {ZK_INT, "splits", "Number of output split files"}, REPORT},
     split},
    {"add_abstract", "int", "Adds an abstraction level to the base.",
     {{ZK_REQ_INT, "index", "Abstraction index"}, {ZK_REQ_INT, "hierarchy", "Hierarchy index"},
      {ZK_DAST_STRS, "fields", "List of field names for this abstraction"}},
     add_abstract},
    {"set_index_fields", "int", "Sets the primary and secondary index fields.",
     {{ZK_INT_LIST, "primary", "List of primary field ids"},
      {ZK_INT_LIST, "secondary", "List of secondary field ids"}},
     ZAN_DO(const ZanIntList &p = *in[0].ints, &q = *in[1].ints;
            return a.int_result(zan_base_of(in)->set_index_fields(p.data(), p.size(), q.data(), q.size())))},
    {"compile_delset", "int", "Reads a textual deletion set and dumps the compiled binary file.",
     {{ZK_STR, "filename", "Output binary file name"},
      {ZK_DAST_STRS, "id_fields", "List of primary ID field names"},
      {ZK_DAST_STRS, "sec_fields", "List of secondary ID field names"}, REPORT},
     ZAN_DO(return a.int_result(zan_base_of(in)->compile_delset(in[0].s, int(in[1].i), in[1].list,
                                                                int(in[2].i), in[2].list,
                                                                zan_slot_reporter(in[3]))))},
    {"make_sorted", "int", "Makes a DastBase from presorted data files.",
     {{ZK_LINES, "filenames", "List of presorted input file names"}, OUTFILES, CACHE_DIR, REPORT},
     make_sorted},
    {"apply_instant_diff_snapshotted", "int", "Applies a snapshotted instant diff to the base.",
     {{ZK_DAST_STRS, "field_strs", "List of field strings for the record"},
      {ZK_INT, "block_id", "Block id", nullptr, 1}, REPORT},
     apply_instant_diff_snapshotted},
};
// clang-format on
const int registered = zan_register_rows("DastBase", rows, nullptr, zan_row_self<DastBase>);

}  // namespace
