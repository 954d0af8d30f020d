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

// A method taking the base and running op on it with the F26 refusal first.
PyObject* refused(ZanArgs& a) {
    return a.int_result(-1);
}

// ---- Field configuration ------------------------------------------------------

PyObject* base_assign(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastBase* b = nullptr;
    const char *fieldname = nullptr, *type = nullptr, *collation = nullptr, *global_alias = nullptr,
               *anti_alias = nullptr, *gen_type = nullptr, *gen_name = nullptr, *gen_options = nullptr,
               *gen_configure = nullptr, *gen_generate = nullptr;
    AceReporter* report = nullptr;
    int partial_freq = -1, abstraction = -1, do_index_empty = 0;
    return zan_call(
        "DastBase.assign",
        "Assigns the type to a field.\n"
        "type format: <featureset>|<interval>|<indexing>|<storage>\n"
        "  featureset: BASIC or ADVANCED\n"
        "  interval:   CHANGING or OPTIMIZED\n"
        "  indexing:   FULL, PARTIAL or NONE\n"
        "  storage:    INDEXED, ORIGINAL, NUMERIC or NOT_AT_ALL",
        args, kwargs,
        [&](ZanArgs& a) {
            b = zan_self<DastBase>(a, self);
            fieldname = a.get_str("fieldname", "The field name");
            type = a.get_str("type", "The field type string, constructed by the field_type function");
            report = zan_base_report(a);
            partial_freq = a.get_int("partial_freq", "Threshold for partial indexing", -1);
            collation = a.get_opt_str("collation", "String collation", nullptr);
            global_alias = a.get_opt_str("global_alias", "Filename of global alias file", nullptr);
            anti_alias = a.get_opt_str("anti_alias", "Filename of global anti-alias file", nullptr);
            gen_type =
                a.get_opt_str("alias_generator_type", "Alias generator type (native or scripting)", nullptr);
            gen_name = a.get_opt_str("alias_generator_name", "Name for native generators", nullptr);
            gen_options =
                a.get_opt_str("alias_generator_options", "Options string for configuration", nullptr);
            gen_configure =
                a.get_opt_str("alias_generator_configure_cmd", "Script command for configuration", nullptr);
            gen_generate =
                a.get_opt_str("alias_generator_generate_cmd", "Script command for alias generation", nullptr);
            abstraction = a.get_int("abstraction", "Abstraction this field belongs to", -1);
            do_index_empty = a.get_int("do_index_empty", "Whether the empty string should be indexed", 0);
        },
        [&](ZanArgs& a) {
            if (dast_base_refuse_shared(b, report, "assign a field type") < 0) {
                return refused(a);
            }
            const int rc = b->assign(fieldname, type, partial_freq, collation, global_alias, anti_alias,
                                     gen_type, gen_name, gen_options, gen_configure, gen_generate,
                                     abstraction, report, do_index_empty);
            return a.int_result(rc < 0 ? rc : 0);
        });
}

PyObject* base_configure_field(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastBase* b = nullptr;
    const char* fieldname = nullptr;
    ZanTakenObject<DastBaseMethod> method;
    return zan_call(
        "DastBase.configure_field",
        "Configures a field method.\n"
        "Can add a method to a field, or add a generic default method.\n"
        "The default method must be a secondary method.",
        args, kwargs,
        [&](ZanArgs& a) {
            b = zan_self<DastBase>(a, self);
            fieldname = a.get_str("fieldname", "Name of the field to be configured");
            method = zan_get_taken<DastBaseMethod>(
                a, "method",
                "The method to be configured on the field (will be detached from Python object)");
        },
        [&](ZanArgs& a) -> PyObject* {
            // Taken over before anything else: the Python object is empty
            // whatever the kernel then does.
            DastBaseMethod* m = method.take(a);
            if (!m) {
                return nullptr;
            }
            if (dast_base_refuse_shared(b, nullptr, "configure a field") < 0) {
                delete m;
                return refused(a);
            }
            return a.int_result(dast_base_hand_method(b, fieldname, m));
        });
}

// The fixed-kind configure methods: the field name, then what params reads;
// make builds the method (null: given up).
template <class Params, class Make>
PyObject* configure_fixed(const char* name, const char* doc, PyObject* self, PyObject* args, PyObject* kwargs,
                          Params&& params, Make&& make) {
    DastBase* b = nullptr;
    const char* fieldname = nullptr;
    return zan_call(
        name, doc, args, kwargs,
        [&](ZanArgs& a) {
            b = zan_self<DastBase>(a, self);
            fieldname = a.get_str("fieldname", "Name of the field to be configured");
            params(a);
        },
        [&](ZanArgs& a) {
            if (dast_base_refuse_shared(b, nullptr, "configure a field") < 0) {
                return refused(a);
            }
            return a.int_result(dast_base_hand_method(b, fieldname, make()));
        });
}

PyObject* base_configure_ident(PyObject* self, PyObject* args, PyObject* kwargs) {
    const TeraMap* map = nullptr;
    PyObject* map_object = nullptr;  // the method copies the map
    int max_edit = 2;
    return configure_fixed(
        "DastBase.configure_ident", "Configures identity matching (automaton-based) for the given field.",
        self, args, kwargs,
        [&](ZanArgs& a) {
            map = tera_get_map(a, "map", "Character mapping to use", &map_object);
            max_edit = a.get_int("max_edit", "Maximum edit distance", 2);
        },
        [&] {
            char recall[64];
            snprintf(recall, sizeof recall, "-min_value 171 -max_edit %d", max_edit);
            return fixed_method("AUTO", "", map, "method->configure_build_options(\"\", map)", recall,
                                "method->configure_recall_options(buf)");
        });
}

PyObject* base_configure_term(PyObject* self, PyObject* args, PyObject* kwargs) {
    const TeraMap* map = nullptr;
    PyObject* map_object = nullptr;  // the method copies the map
    return configure_fixed(
        "DastBase.configure_term", "Configures term matching (edit-based) for the given field.", self, args,
        kwargs, [&](ZanArgs& a) { map = tera_get_map(a, "map", "Character mapping to use", &map_object); },
        [&] {
            return fixed_method("EDIT", "", map, "method->configure_build_options(\"\", map)",
                                "-min_value 171", "method->configure_recall_options(\"-min_value 171\")");
        });
}

PyObject* base_configure_phrase(PyObject* self, PyObject* args, PyObject* kwargs) {
    const TeraMap* map = nullptr;
    PyObject* map_object = nullptr;  // the method copies the map
    const char *separators = nullptr, *alias_file = nullptr;
    return configure_fixed(
        "DastBase.configure_phrase", "Configures phrase matching (word-based) for the given field.", self,
        args, kwargs,
        [&](ZanArgs& a) {
            map = tera_get_map(a, "map", "Character mapping to use", &map_object);
            separators = a.get_str("separators", "Separator characters for word splitting");
            alias_file = a.get_opt_str("alias_file", "Alias file for word mapping", nullptr);
        },
        [&]() -> DastBaseMethod* {
            // The values go into braced groups of the option text; escaped,
            // they cannot end their group and add options of their own.
            char sep[300], alias[300], buf[300];
            if (!escape_braced(separators, sep, sizeof sep) ||
                !escape_braced(alias_file, alias, sizeof alias)) {
                return nullptr;
            }
            const int n =
                snprintf(buf, sizeof buf, "-skip 100 -add {%s} -single_alias_file {%s}", sep, alias);
            if (n < 0 || n >= int(sizeof buf)) {
                return nullptr;
            }
            return fixed_method("WORDS", buf, map, "method->configure_build_options(buf, map)",
                                "-min_value 171", "method->configure_recall_options(\"-min_value 171\")");
        });
}

PyObject* base_configure_integer(PyObject* self, PyObject* args, PyObject* kwargs) {
    return configure_fixed(
        "DastBase.configure_integer", "Configures integer matching (direct method) for the given field.",
        self, args, kwargs, [](ZanArgs&) {},
        [] {
            return fixed_method("DIRECT", "", nullptr, "method->configure_build_options(\"\", nullptr)",
                                "-min_value 171", "method->configure_recall_options(\"-min_value 171\")");
        });
}

PyObject* base_configure_double(PyObject* self, PyObject* args, PyObject* kwargs) {
    return configure_fixed(
        "DastBase.configure_double",
        "Configures double matching (floating point method) for the given field.", self, args, kwargs,
        [](ZanArgs&) {},
        [] {
            char buf[64];
            snprintf(buf, sizeof buf, "-smallest %e", -DBL_MAX);
            return fixed_method("DOUBLE", buf, nullptr, "method->configure_build_options(buf, nullptr)",
                                "-min_value 171", "method->configure_recall_options(\"-min_value 171\")");
        });
}

// configure_meth_detector and configure_detector: the worker is taken over;
// a detector that does not take it (no such index) lets it be destroyed.
PyObject* configure_detector_call(const char* name, const char* type_word, const char* help, PyObject* self,
                                  PyObject* args, PyObject* kwargs) {
    DastBase* b = nullptr;
    int idx = 0;
    ZanTakenObject<DastBaseMethod> detector;
    return zan_call(
        name, "Configures a detector with its internal worker detector.", args, kwargs,
        [&](ZanArgs& a) {
            b = zan_self<DastBase>(a, self);
            idx = a.get_req_int("idx", "Index of the detector in the base");
            if (a.describing()) {
                zan_get_binding(a, nullptr, type_word, "detector", help, ZAN_OBJECT_TAKEN);
            } else {
                // Every worker Python can hold is a field method.
                detector = zan_get_taken<DastBaseMethod>(a, "detector", help);
            }
        },
        [&](ZanArgs& a) -> PyObject* {
            DastBaseMethod* m = detector.take(a);
            if (!m) {
                return nullptr;
            }
            if (dast_base_refuse_shared(b, nullptr, "configure a detector") < 0) {
                delete m;
                return refused(a);
            }
            const int rc = b->configure_detector(idx, m);
            if (rc < 0) {
                delete m;
            }
            return a.int_result(rc);
        });
}

PyObject* base_configure_meth_detector(PyObject* self, PyObject* args, PyObject* kwargs) {
    return configure_detector_call("DastBase.configure_meth_detector", "DastBaseMethod",
                                   "Method object used for detection", self, args, kwargs);
}

PyObject* base_configure_detector(PyObject* self, PyObject* args, PyObject* kwargs) {
    return configure_detector_call("DastBase.configure_detector", "DastDetectorInterface",
                                   "Detector object used for detection", self, args, kwargs);
}

// ---- Building -------------------------------------------------------------------

DastBase* base(ZanIn& in) {
    return in.me<DastBase>();
}

AceReporter* report(const ZanSlot& slot) {
    return static_cast<AceReporter*>(slot.p);
}

PyObject* make(ZanArgs& a, ZanIn& in) {
    DastBase* b = base(in);
    AceReporter* r = report(in[5]);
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
    DastBase* b = base(in);
    return a.int_result(
        zan_base_unlocked(b, [&] { return b->sort(in[0].s, in[1].s, in[2].s, report(in[3])); }));
}

PyObject* make_multi_table(ZanArgs& a, ZanIn& in) {
    DastBase* b = base(in);
    const char *master_id = in[4].s, *relation = in[6].s;
    const int num_master = int(in[5].i);
    AceReporter* r = report(in[11]);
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
    DastBase* b = base(in);
    return a.int_result(zan_base_unlocked(b, [&] { return b->split(in[0].s, stem, splits, report(in[3])); }));
}

PyObject* add_abstract(ZanArgs& a, ZanIn& in) {
    DastBase* b = base(in);
    if (dast_base_refuse_shared(b, nullptr, "add an abstraction") < 0) {
        return refused(a);
    }
    return a.int_result(b->add_abstract(int(in[0].i), int(in[1].i), in[2].list, int(in[2].i)));
}

constexpr ZanArg REPORT = {ZK_OPT_BINDING, "report", "Reporter object", "AceReporter"};
constexpr ZanArg SORT = {ZK_OPT_STR, "sort", "Sort mode string", "NONE"};
constexpr ZanArg OUTFILES = {ZK_OPT_STR, "outfiles", "Optional output files"};
constexpr ZanArg CACHE_DIR = {ZK_OPT_STR, "cache_dir", "Optional cache directory"};
constexpr ZanArg COPYFILE = {ZK_OPT_STR, "copyfile", "Optional file to copy"};
constexpr ZanArg DATA_FILE = {ZK_STR, "filename", "Name of the data file"};

// clang-format off
const ZanRow build_rows[] = {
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
            return a.int_result(base(in)->set_index_fields(p.data(), p.size(), q.data(), q.size())))},
};
// clang-format on

PyObject* base_compile_delset(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastBase* b = nullptr;
    const char* filename = nullptr;
    const char *const *ids = nullptr, *const *secs = nullptr;
    int num_ids = 0, num_secs = 0;
    AceReporter* report = nullptr;
    return zan_call(
        "DastBase.compile_delset", "Reads a textual deletion set and dumps the compiled binary file.", args,
        kwargs,
        [&](ZanArgs& a) {
            b = zan_self<DastBase>(a, self);
            filename = a.get_str("filename", "Output binary file name");
            ids = zan_get_str_list(a, "id_fields", "List of primary ID field names", &num_ids);
            secs = zan_get_str_list(a, "sec_fields", "List of secondary ID field names", &num_secs);
            report = zan_base_report(a);
        },
        [&](ZanArgs& a) {
            return a.int_result(b->compile_delset(filename, num_ids, ids, num_secs, secs, report));
        });
}

PyObject* base_make_sorted(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastBase* b = nullptr;
    // Pinned: the build reads the names with the interpreter lock released.
    ZanStrList files;
    const char *outfiles = nullptr, *cache_dir = nullptr;
    AceReporter* report = nullptr;
    return zan_call(
        "DastBase.make_sorted", "Makes a DastBase from presorted data files.", args, kwargs,
        [&](ZanArgs& a) {
            b = zan_self<DastBase>(a, self);
            files.get(a, "filenames", "List of presorted input file names", true);
            outfiles = a.get_opt_str("outfiles", "Optional output files", nullptr);
            cache_dir = a.get_opt_str("cache_dir", "Optional cache directory", nullptr);
            report = zan_base_report(a);
        },
        [&](ZanArgs& a) -> PyObject* {
            const int count = files.size();
            if (count < 1) {
                return zan_base_value_error("'filenames' must name at least one file");
            }
            for (int i = 0; i < count; i++) {
                if (!files.data()[i]) {
                    return zan_base_value_error("'filenames' holds None at index %d", i);
                }
            }
            if (dast_base_refuse_shared(b, report, "make the base") < 0) {
                return refused(a);
            }
            return a.int_result(zan_base_unlocked(
                b, [&] { return b->make_sorted(files.data(), count, outfiles, cache_dir, report); }));
        });
}

PyObject* base_apply_instant_diff_snapshotted(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastBase* b = nullptr;
    const char* const* strs = nullptr;
    int count = 0, block_id = 1;
    AceReporter* report = nullptr;
    return zan_call(
        "DastBase.apply_instant_diff_snapshotted", "Applies a snapshotted instant diff to the base.", args,
        kwargs,
        [&](ZanArgs& a) {
            b = zan_self<DastBase>(a, self);
            strs = zan_get_str_list(a, "field_strs", "List of field strings for the record", &count);
            block_id = a.get_int("block_id", "Block id", 1);
            report = zan_base_report(a);
        },
        [&](ZanArgs& a) -> PyObject* {
            // The kernel reads one string per field.
            if (count != b->get_num_fields()) {
                return zan_base_value_error("Expected %d entries in 'field_strs', got %d",
                                            b->get_num_fields(), count);
            }
            // Without an extension the kernel refuses before it could say why.
            if (!b->has_instant_extension()) {
                AceReporter::warning(AceReporter::use_default(), "Base has no instant extension.\n");
                return a.int_result(-1);
            }
            return a.int_result(b->apply_instant_diff_snapshotted(strs, block_id, report));
        });
}

// Registered in this order; the type's table lists them last first.
ZanMethodNode nodes[] = {
    {nullptr, "assign", base_assign, 3, nullptr, "int"},
    {nullptr, "configure_field", base_configure_field, 3, nullptr, "int"},
    {nullptr, "configure_ident", base_configure_ident, 3, nullptr, "int"},
    {nullptr, "configure_term", base_configure_term, 3, nullptr, "int"},
    {nullptr, "configure_phrase", base_configure_phrase, 3, nullptr, "int"},
    {nullptr, "configure_integer", base_configure_integer, 3, nullptr, "int"},
    {nullptr, "configure_double", base_configure_double, 3, nullptr, "int"},
    {nullptr, "configure_meth_detector", base_configure_meth_detector, 3, nullptr, "int"},
    {nullptr, "configure_detector", base_configure_detector, 3, nullptr, "int"},
};
ZanMethodNode tail_nodes[] = {
    {nullptr, "compile_delset", base_compile_delset, 3, nullptr, "int"},
    {nullptr, "make_sorted", base_make_sorted, 3, nullptr, "int"},
    {nullptr, "apply_instant_diff_snapshotted", base_apply_instant_diff_snapshotted, 3, nullptr, "int"},
};
const int registered = zan_register_type("DastBase", nodes) +
                       zan_register_rows("DastBase", build_rows, nullptr, zan_row_self<DastBase>) +
                       zan_register_type("DastBase", tail_nodes);

}  // namespace
