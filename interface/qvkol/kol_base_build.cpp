// Base construction, field and detector configuration, builds and loads.
//
// Ownership: a method that a field without method takes, and every worker
// handed to a detector, becomes the base's: its handle is recorded as lent
// by the base, so a second hand-over is refused and the base's end drops
// the handle. A worker that a detector replaces is freed by the kernel, so
// its handle goes first.
#include <cstring>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_host.h"
#include "dast/base/dast_detector.h"
#include "dast/method/dast_method.h"
#include "dast/method/dast_storage_type.h"
#include "tera/text/map.h"

#include "kol/convert.h"
#include "kol_base.h"

namespace T = kol_base_types;

bool kol_base_may_take(KolHandle& h, const void* obj) {
    const void* owner = kol_lookup_owner(obj);
    if (!owner) return true;
    const char* type = kol_lookup_object(owner);
    const bool base = type && (std::strcmp(type, T::base) == 0 || std::strcmp(type, T::multi) == 0);
    const std::string text =
        std::to_string((long long)intptr_t(obj)) + (base ? " is owned by a base" : " is owned by a strategy");
    kol_refuse(h, "OWNED", text.c_str());
    return false;
}

void kol_base_take(const void* obj, const char* type, const void* owner) {
    kol_register_object(type, obj, false, owner);
}

namespace {

const ReporterOption report_option{};

// The strings of a list in the call's arena; the count, 0 for none or a
// value that is no list (Tcl's message is dropped).
int strings_of(KolHandle& h, Tcl_Obj* list, const char*** out) {
    *out = nullptr;
    if (!list) return 0;
    const int n = kol_list_to_strings(h.interp, list, out, &h.arena);
    Tcl_ResetResult(h.interp);
    return n;
}

// ---------------------------------------------------------------- construction

}  // namespace

int kb_base_new(KOL_ARGS) {
    static const HelpOption help(
        "Creates an empty base with the fields of name_list (none: the fields come from the base file that "
        "DastBase::load reads). -sort: FULL, PARTIAL or NONE.");
    static const TypeOption<const char*> session(nullptr), filename(nullptr), access_dir(nullptr),
        encoding("utf-8"), sort("NONE"), version(nullptr);
    static const TypeOption<int> presort(0), num_abstracts(0), num_hierarchies(0);
    static const KolOptionTable table = {{"-help", &help},
                                         {"-session", &session},
                                         {"-filename", &filename},
                                         {"-access_dir", &access_dir},
                                         {"-encoding", &encoding},
                                         {"-presort", &presort},
                                         {"-sort", &sort},
                                         {"-version", &version},
                                         {"-num_abstracts", &num_abstracts},
                                         {"-num_hierarchies", &num_hierarchies}};
    KolFrame f(interp, objc, objv, "DastBase", KOL_TIMER("DastBase_new"), &table, payload);
    KolHandle& h = f.h;
    Tcl_Obj* names = nullptr;
    return kol_run(
        h,
        [&] {
            for (const auto& [n, o] : table) h.option(n.c_str(), *o);
            names = h.get_obj("name_list", KOL_OPTIONAL, nullptr);
        },
        [&] {
            const char** list = nullptr;
            const int n = strings_of(h, names, &list);
            const char* s = session.get(h);
            auto* b =
                new DastBase(list, n, s && *s ? s : nullptr, filename.get(h), access_dir.get(h),
                             encoding.get(h), presort.get(h), dast_sort_level(sort.get(h)), version.get(h),
                             std::max(0, num_abstracts.get(h)), std::max(0, num_hierarchies.get(h)));
            return h.set_object_result(T::base, b);
        });
}

// ---------------------------------------------------------------- configuration

int kb_assign(KOL_ARGS) {
    static const HelpOption help(
        "Assigns a field its type and settings. type: \"<featureset>|<interval>|<indexing>|<storage>\" with "
        "featureset BASIC or ADVANCED, interval CHANGING or OPTIMIZED, indexing FULL, PARTIAL or NONE, "
        "storage "
        "INDEXED, ORIGINAL, NUMERIC or NOT_AT_ALL (any case).");
    static const TypeOption<int> partial_freq(-1), abstraction(-1), do_index_empty(0);
    static const TypeOption<const char*> collation(nullptr), global_alias(nullptr), anti_alias(nullptr),
        ag_type(nullptr), ag_name(nullptr), ag_options(nullptr), ag_configure(nullptr), ag_generate(nullptr);
    static const KolOptionTable table = {{"-help", &help},
                                         {"-report", &report_option},
                                         {"-partial_freq", &partial_freq},
                                         {"-collation", &collation},
                                         {"-global_alias", &global_alias},
                                         {"-anti_alias", &anti_alias},
                                         {"-alias_generator_type", &ag_type},
                                         {"-alias_generator_name", &ag_name},
                                         {"-alias_generator_options", &ag_options},
                                         {"-alias_generator_configure_cmd", &ag_configure},
                                         {"-alias_generator_generate_cmd", &ag_generate},
                                         {"-abstraction", &abstraction},
                                         {"-do_index_empty", &do_index_empty}};
    const char *field = nullptr, *type = nullptr;
    return kol_base_command(
        payload, interp, objc, objv, "DastBase::assign", KOL_TIMER("DastBase_assign"), &table, nullptr,
        [&](KolHandle& h) {
            for (const auto& [n, o] : table) h.option(n.c_str(), *o);
            field = h.get_string("fieldname", KOL_REQUIRED, nullptr);
            type = h.get_string("type", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, DastBase* b) {
            const int rc = b->assign(field, type, partial_freq.get(h), collation.get(h), global_alias.get(h),
                                     anti_alias.get(h), ag_type.get(h), ag_name.get(h), ag_options.get(h),
                                     ag_configure.get(h), ag_generate.get(h), abstraction.get(h),
                                     report_option.get(h), do_index_empty.get(h));
            return h.set_int_result(rc < 0 ? rc : 0);
        });
}

int kb_assign_detector(KOL_ARGS) {
    static const HelpOption help(
        "Adds a detector over the fields of fieldnames. type: INDEX (1), REGEXP (2), GEO (3); reeval_obj: "
        "the "
        "mask of the fields evaluated on field; pref_list, suf_list, initials_list: empty or one entry per "
        "field.");
    static const KolOptionTable table = {{"-help", &help}};
    const char *name = nullptr, *extra = nullptr;
    int type = 0, no_field_data = 0;
    Tcl_Obj *fields = nullptr, *reeval = nullptr, *prefixes = nullptr, *suffixes = nullptr,
            *initials = nullptr;
    return kol_base_command(
        payload, interp, objc, objv, "DastBase::assign_detector", KOL_TIMER("DastBase_assign_detector"),
        &table, &help,
        [&](KolHandle& h) {
            name = h.get_string("name", KOL_REQUIRED, nullptr);
            type = h.get_int("type", KOL_REQUIRED, 0);
            extra = h.get_string("extra", KOL_REQUIRED, nullptr);
            fields = h.get_obj("fieldnames", KOL_REQUIRED, nullptr);
            reeval = h.get_obj("reeval_obj", KOL_REQUIRED, nullptr);
            prefixes = h.get_obj("pref_list", KOL_REQUIRED, nullptr);
            suffixes = h.get_obj("suf_list", KOL_REQUIRED, nullptr);
            no_field_data = h.get_int("no_field_data", KOL_REQUIRED, 0);
            initials = h.get_obj("initials_list", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, DastBase* b) {
            Tcl_WideInt mask = 0;
            if (Tcl_GetWideIntFromObj(nullptr, reeval, &mask) != TCL_OK) return h.set_int_result(-1);
            const char **names = nullptr, **pref = nullptr, **suf = nullptr;
            int* init = nullptr;
            const int n = strings_of(h, fields, &names);
            const int np = strings_of(h, prefixes, &pref);
            const int ns = strings_of(h, suffixes, &suf);
            const int ni = kol_list_to_ints(interp, initials, &init, &h.arena);
            Tcl_ResetResult(interp);
            // Every per-field list holds nothing or one entry per field.
            for (int len : {np, ns, ni})
                if (len != 0 && len != n) return h.set_int_result(-1);
            return h.set_int_result(b->assign_detector(name, type, extra, names, n, uint64_t(mask),
                                                       np ? pref : nullptr, ns ? suf : nullptr, no_field_data,
                                                       ni ? init : nullptr));
        });
}

int kb_add_abstract(KOL_ARGS) {
    const char** names = nullptr;
    int index = 0, hierarchy = 0;
    Tcl_Obj* fields = nullptr;
    return kol_base_command(
        payload, interp, objc, objv, "DastBase::add_abstract", KOL_TIMER("DastBase_add_abstract"), nullptr,
        nullptr,
        [&](KolHandle& h) {
            index = h.get_int("index", KOL_REQUIRED, 0);
            hierarchy = h.get_int("hierarchy", KOL_REQUIRED, 0);
            fields = h.get_obj("fieldnames", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, DastBase* b) {
            const int n = strings_of(h, fields, &names);
            return h.set_int_result(b->add_abstract(index, hierarchy, names, n));
        });
}

int kb_configure_field(KOL_ARGS) {
    static const HelpOption help(
        "Gives the field its method (a field without method takes it over) or, for a field with a method of "
        "the same type, that method's recall options. Returns the field's index.");
    static const KolOptionTable table = {{"-help", &help}};
    const char* field = nullptr;
    DastBaseMethod* method = nullptr;
    return kol_base_command(
        payload, interp, objc, objv, "DastBase::configure_field", KOL_TIMER("DastBase_configure_field"),
        &table, &help,
        [&](KolHandle& h) {
            field = h.get_string("fieldname", KOL_REQUIRED, nullptr);
            method = static_cast<DastBaseMethod*>(h.get_object("method", KOL_REQUIRED, T::method, nullptr));
        },
        [&](KolHandle& h, DastBase* b) {
            const int index = b->get_field_index(field);
            const bool takes = index >= 0 && !b->get_method(index);
            if (takes && !kol_base_may_take(h, method)) return TCL_ERROR;
            const int rc = b->configure_field(field, method);
            if (rc >= 0 && takes) kol_base_take(method, T::method, b);
            return h.set_int_result(rc);
        });
}

namespace {

// Hands worker (recorded under type) to detector idx of the base.
int hand_detector(KolHandle& h, DastBase* b, int idx, DastDetectorInterface* worker, const void* handle,
                  const char* type) {
    if (idx < 0 || idx >= b->get_num_detectors()) return h.set_int_result(-1);
    if (!kol_base_may_take(h, handle)) return TCL_ERROR;
    if (DastDetectorInterface* old = b->get_detector(idx)->get_method(); old && old != worker) {
        kol_unregister_object(old);
        kol_unregister_object(dynamic_cast<DastBaseMethod*>(old));
    }
    const int rc = b->configure_detector(idx, worker);
    if (rc >= 0) kol_base_take(handle, type, b);
    return h.set_int_result(rc);
}

template <class W>
int detector_command(KOL_ARGS, const char* name, AceTimer* timer, const char* type) {
    static const HelpOption help(
        "Hands the object to the base's detector idx as its worker; the detector owns it.");
    static const KolOptionTable table = {{"-help", &help}};
    int idx = 0;
    W* worker = nullptr;
    return kol_base_command(
        payload, interp, objc, objv, name, timer, &table, &help,
        [&](KolHandle& h) {
            idx = h.get_int("idx", KOL_REQUIRED, 0);
            worker = static_cast<W*>(h.get_object("detector", KOL_REQUIRED, type, nullptr));
        },
        [&](KolHandle& h, DastBase* b) { return hand_detector(h, b, idx, worker, worker, type); });
}

}  // namespace

int kb_configure_detector(KOL_ARGS) {
    return detector_command<DastDetectorInterface>(payload, interp, objc, objv,
                                                   "DastBase::configure_detector",
                                                   KOL_TIMER("DastBase_configure_detector"), T::detector);
}

int kb_configure_meth_detector(KOL_ARGS) {
    return detector_command<DastBaseMethod>(payload, interp, objc, objv, "DastBase::configure_meth_detector",
                                            KOL_TIMER("DastBase_configure_meth_detector"), T::method);
}

namespace {

// A command on a method: obj, then `declare(h)`; `work(h, method)`.
template <class Declare, class Work>
int method_command(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help, Declare&& declare,
                   Work&& work) {
    const KolOptionTable table = {{"-help", &help}};
    KolFrame f(interp, objc, objv, name, timer, &table, payload);
    KolHandle& h = f.h;
    DastBaseMethod* m = nullptr;
    return kol_run(
        h,
        [&] {
            h.option("-help", help);
            m = static_cast<DastBaseMethod*>(h.get_object("obj", KOL_REQUIRED, T::method, nullptr));
            declare(h);
        },
        [&] { return work(h, m); });
}

}  // namespace

int kb_method_build_options(KOL_ARGS) {
    static const HelpOption help(
        "Configures the method's build options; mapping_config: a list of {key ?value?} with the keys "
        "-map_glob_chars, -tokens, -complex_flags and -map_file.");
    const char* options = nullptr;
    Tcl_Obj* config = nullptr;
    return method_command(
        payload, interp, objc, objv, "DastBaseMethod::configure_build_options",
        KOL_TIMER("DastBaseMethod_configure_build_options"), help,
        [&](KolHandle& h) {
            options = h.get_string("build_options", KOL_REQUIRED, nullptr);
            config = h.get_obj("mapping_config", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, DastBaseMethod* m) {
            TeraMap map;
            if (kol_configure_mapping_options(interp, &map, config) < 0)
                return h.set_int_result(ace_check_failed(
                    __FILE__, __LINE__, "configure_mapping_options(interp, &map, mapping_config)", -1, -1));
            const int rc = m->configure_build_options(options, &map);
            if (rc < 0)
                return h.set_int_result(ace_check_failed(
                    __FILE__, __LINE__, "method->configure_build_options(build_options, &map)", rc, -1));
            return h.set_int_result(0);
        });
}

int kb_method_recall_options(KOL_ARGS) {
    static const HelpOption help(
        "Parses config_string as the method's recall options (every option back to its default first).");
    const char* options = nullptr;
    return method_command(
        payload, interp, objc, objv, "DastBaseMethod::configure_recall_options",
        KOL_TIMER("DastBaseMethod_configure_recall_options"), help,
        [&](KolHandle& h) { options = h.get_string("config_string", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, DastBaseMethod* m) {
            return h.set_int_result(m->configure_recall_options(options));
        });
}

// ---------------------------------------------------------------- builds

// A build or load replaces the records, fields and access structures that
// the sessions and templates holding the base read: refused (-1, with the
// kernel's warning) while any holds it.
namespace {
bool held_base(DastBase* b, const char* what) {
    return dast_base_refuse_shared(b, nullptr, what) < 0;
}
}  // namespace

int kb_make(KOL_ARGS) {
    static const HelpOption help(
        "Builds the base from a TAB-separated source file and writes every indexed field's text list into "
        "the "
        "access directory. -sort FULL or PARTIAL enters the records sorted when a field is OPTIMIZED; "
        "-copyfile then receives them.");
    static const TypeOption<const char*> sort("NONE"), copyfile(nullptr), outfiles(nullptr),
        cache_dir(nullptr);
    static const KolOptionTable table = {{"-help", &help},         {"-report", &report_option},
                                         {"-sort", &sort},         {"-copyfile", &copyfile},
                                         {"-outfiles", &outfiles}, {"-cache_dir", &cache_dir}};
    const char* file = nullptr;
    return kol_base_command(
        payload, interp, objc, objv, "DastBase::make", KOL_TIMER("DastBase_make"), &table, nullptr,
        [&](KolHandle& h) {
            for (const auto& [n, o] : table) h.option(n.c_str(), *o);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, DastBase* b) {
            if (held_base(b, "make the base")) return h.set_int_result(-1);
            return h.set_int_result(b->make(file, sort.get(h), copyfile.get(h), outfiles.get(h),
                                            cache_dir.get(h), report_option.get(h)));
        });
}

int kb_make_sorted(KOL_ARGS) {
    static const HelpOption help("Builds the base from the files of the list, read in order and not sorted.");
    static const TypeOption<const char*> outfiles(nullptr), cache_dir(nullptr);
    static const KolOptionTable table = {
        {"-help", &help}, {"-report", &report_option}, {"-outfiles", &outfiles}, {"-cache_dir", &cache_dir}};
    Tcl_Obj* files = nullptr;
    return kol_base_command(
        payload, interp, objc, objv, "DastBase::make_sorted", KOL_TIMER("DastBase_make_sorted"), &table,
        nullptr,
        [&](KolHandle& h) {
            for (const auto& [n, o] : table) h.option(n.c_str(), *o);
            files = h.get_obj("list_of_filenames", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, DastBase* b) {
            const char** names = nullptr;
            const int n = strings_of(h, files, &names);
            // Nothing to read: the build would have no file name.
            if (n == 0 || held_base(b, "make the base")) return h.set_int_result(-1);
            return h.set_int_result(
                b->make_sorted(names, n, outfiles.get(h), cache_dir.get(h), report_option.get(h)));
        });
}

int kb_make_multi_table(KOL_ARGS) {
    static const HelpOption help(
        "Builds one base from a master table (the first -num_master fields), a relation table (-num_relation "
        "fields from the master's last on) and, with -slave_id_field and -slave_file, a slave table from "
        "field -slave_offset on.");
    static const TypeOption<const char*> sort("NONE"), outfiles(nullptr), cache_dir(nullptr),
        master_id(nullptr), relation_file(nullptr), slave_id(nullptr), slave_file(nullptr);
    static const TypeOption<int> num_master(0), num_relation(2), slave_offset(0);
    static const KolOptionTable table = {{"-help", &help},
                                         {"-report", &report_option},
                                         {"-sort", &sort},
                                         {"-outfiles", &outfiles},
                                         {"-cache_dir", &cache_dir},
                                         {"-master_id_field", &master_id},
                                         {"-num_master", &num_master},
                                         {"-relation_file", &relation_file},
                                         {"-num_relation", &num_relation},
                                         {"-slave_id_field", &slave_id},
                                         {"-slave_file", &slave_file},
                                         {"-slave_offset", &slave_offset}};
    const char* file = nullptr;
    return kol_base_command(
        payload, interp, objc, objv, "DastBase::make_multi_table", KOL_TIMER("DastBase_make_multi_table"),
        &table, nullptr,
        [&](KolHandle& h) {
            for (const auto& [n, o] : table) h.option(n.c_str(), *o);
            file = h.get_string("master_filename", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, DastBase* b) {
            if (held_base(b, "make the base")) return h.set_int_result(-1);
            return h.set_int_result(b->make_multi_table(
                master_id.get(h), num_master.get(h), relation_file.get(h), num_relation.get(h),
                slave_id.get(h), slave_file.get(h), slave_offset.get(h), file, sort.get(h), outfiles.get(h),
                cache_dir.get(h), report_option.get(h)));
        });
}

int kb_sort(KOL_ARGS) {
    static const HelpOption help("Writes the records of filename sorted at the -sort level into -copyfile.");
    static const TypeOption<const char*> sort("NONE"), copyfile(nullptr);
    static const KolOptionTable table = {
        {"-help", &help}, {"-report", &report_option}, {"-sort", &sort}, {"-copyfile", &copyfile}};
    const char* file = nullptr;
    return kol_base_command(
        payload, interp, objc, objv, "DastBase::sort", KOL_TIMER("DastBase_sort"), &table, nullptr,
        [&](KolHandle& h) {
            for (const auto& [n, o] : table) h.option(n.c_str(), *o);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, DastBase* b) {
            return h.set_int_result(b->sort(file, sort.get(h), copyfile.get(h), report_option.get(h)));
        });
}

int kb_split(KOL_ARGS) {
    static const HelpOption help(
        "Distributes the records of filename over splits files named from split_stem (stem.000.split, ...), "
        "the records of one presort key in one file.");
    static const KolOptionTable table = {{"-help", &help}, {"-report", &report_option}};
    int splits = 0;
    const char *file = nullptr, *stem = nullptr;
    return kol_base_command(
        payload, interp, objc, objv, "DastBase::split", KOL_TIMER("DastBase_split"), &table, nullptr,
        [&](KolHandle& h) {
            for (const auto& [n, o] : table) h.option(n.c_str(), *o);
            splits = h.get_int("splits", KOL_REQUIRED, 0);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
            stem = h.get_string("split_stem", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, DastBase* b) {
            return h.set_int_result(b->split(file, stem, splits, report_option.get(h)));
        });
}

namespace {

// A build step on one index (or none): `call(base, index, reporter)`.
template <class Call>
int access_command(KOL_ARGS, const char* name, AceTimer* timer, const char* help_text, const char* arg,
                   Call&& call) {
    const HelpOption help(help_text);
    const KolOptionTable table = {{"-help", &help}, {"-report", &report_option}};
    int index = 0;
    return kol_base_command(
        payload, interp, objc, objv, name, timer, &table, nullptr,
        [&](KolHandle& h) {
            h.option("-help", help);
            h.option("-report", report_option);
            if (arg) index = h.get_int(arg, KOL_REQUIRED, 0);
        },
        [&](KolHandle& h, DastBase* b) {
            if (held_base(b, "make access structures")) return h.set_int_result(-1);
            return h.set_int_result(call(b, index, report_option.get(h)));
        });
}

}  // namespace

int kb_make_access(KOL_ARGS) {
    return access_command(payload, interp, objc, objv, "DastBase::make_access",
                          KOL_TIMER("DastBase_make_access"),
                          "Builds the access structure of the field from its text list.", "field",
                          [](DastBase* b, int i, AceReporter* r) { return b->make_access(i, r); });
}

int kb_make_all_access(KOL_ARGS) {
    return access_command(payload, interp, objc, objv, "DastBase::make_all_access",
                          KOL_TIMER("DastBase_make_all_access"),
                          "Builds the access structures of every indexed field, then of every detector.",
                          nullptr, [](DastBase* b, int, AceReporter* r) { return b->make_all_access(r); });
}

int kb_make_detector(KOL_ARGS) {
    return access_command(payload, interp, objc, objv, "DastBase::make_detector",
                          KOL_TIMER("DastBase_make_detector"),
                          "Builds the access structure of detector idx from its fields' text lists.", "idx",
                          [](DastBase* b, int i, AceReporter* r) { return b->make_detector(i, r); });
}

// ---------------------------------------------------------------- loads

namespace {

// A load: -map, then `args(h)`; `call(h, base, mode)` gives the code. A
// memory mode outside 0 to 3 opens nothing and fails.
template <class Args, class Call>
int load_command(KOL_ARGS, const char* name, AceTimer* timer, const char* help_text, Args&& args,
                 Call&& call) {
    static const TypeOption<int> map(0);
    const HelpOption help(help_text);
    const KolOptionTable table = {{"-help", &help}, {"-map", &map}};
    return kol_base_command(
        payload, interp, objc, objv, name, timer, &table, nullptr,
        [&](KolHandle& h) {
            h.option("-help", help);
            h.option("-map", map);
            args(h);
        },
        [&](KolHandle& h, DastBase* b) {
            const int mode = map.get(h);
            if (mode < 0 || mode > 3) {
                AceReporter::warning(AceReporter::use_default(), "Invalid memory mode %d, must be 0 to 3",
                                     mode);
                return h.set_wide_result(-1);
            }
            return h.set_wide_result(call(h, b, mode));
        });
}

}  // namespace

int kb_load(KOL_ARGS) {
    const char* file = nullptr;
    return load_command(
        payload, interp, objc, objv, "DastBase::load", KOL_TIMER("DastBase_load"),
        "Reads the base file into the base (-map: 0 read, 1 map, 2 map and lock, 3 map and touch).",
        [&](KolHandle& h) { file = h.get_string("filename", KOL_REQUIRED, nullptr); },
        [&](KolHandle&, DastBase* b, int mode) {
            if (held_base(b, "load the base")) return int64_t(-1);
            return int64_t(b->load(file, mode, AceReporter::use_default()));
        });
}

int kb_load_detector(KOL_ARGS) {
    const char* file = nullptr;
    int idx = 0;
    return load_command(
        payload, interp, objc, objv, "DastBase::load_detector", KOL_TIMER("DastBase_load_detector"),
        "Reads detector idx from an object file.",
        [&](KolHandle& h) {
            idx = h.get_int("idx", KOL_REQUIRED, 0);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle&, DastBase* b, int mode) {
            if (held_base(b, "load a detector")) return int64_t(-1);
            return int64_t(b->load_detector(idx, file, mode, AceReporter::use_default()));
        });
}

int kb_load_detector_access(KOL_ARGS) {
    const char *name = nullptr, *file = nullptr;
    return load_command(
        payload, interp, objc, objv, "DastBase::load_detector_access",
        KOL_TIMER("DastBase_load_detector_access"), "Reads the detector of that name from an object file.",
        [&](KolHandle& h) {
            name = h.get_string("name", KOL_REQUIRED, nullptr);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle&, DastBase* b, int mode) {
            if (held_base(b, "load a detector")) return int64_t(-1);
            return int64_t(b->load_detector_access(name, file, mode, AceReporter::use_default()));
        });
}

int kb_load_field_access(KOL_ARGS) {
    const char *name = nullptr, *file = nullptr;
    return load_command(
        payload, interp, objc, objv, "DastBase::load_field_access", KOL_TIMER("DastBase_load_field_access"),
        "Reads the access file of the indexed field of that name.",
        [&](KolHandle& h) {
            name = h.get_string("name", KOL_REQUIRED, nullptr);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle&, DastBase* b, int mode) {
            if (held_base(b, "load an access file")) return int64_t(-1);
            return int64_t(b->load_field_access(name, file, mode, AceReporter::use_default()));
        });
}

int kb_load_instant_extension(KOL_ARGS) {
    static const HelpOption help(
        "Attaches the base to the instant-update memory of that name (created when missing; the segments are "
        "owner-only) and switches instant update on; -dels_only records deletions only.");
    static const FlagOption dels_only(0);
    static const KolOptionTable table = {{"-help", &help}, {"-dels_only", &dels_only}};
    const char* file = nullptr;
    return kol_base_command(
        payload, interp, objc, objv, "DastBase::load_instant_extension",
        KOL_TIMER("DastBase_load_instant_extension"), &table, nullptr,
        [&](KolHandle& h) {
            h.option("-help", help);
            h.option("-dels_only", dels_only);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, DastBase* b) {
            // A segment that cannot be made or trusted (another owner, writable
            // by others) is refused as a failed load, not as an internal error.
            int rc = -1;
            try {
                rc = b->load_instant_extension(file, dels_only.get(h) != 0);
            } catch (const AceException& e) {
                e.print(AceReporter::use_default());
            }
            return h.set_int_result(rc);
        });
}
