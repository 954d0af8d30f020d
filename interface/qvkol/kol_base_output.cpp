// Base output, lookups, deletion sets, inspection and settings; the base's
// release, multi-bases, alias-generation results, the record dump and MD5.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/md5.h"
#include "ace/core/reporter.h"
#include "ace/io/file.h"
#include "dast/alias/dast_alias_generator.h"
#include "dast/base/dast_base.h"
#include "dast/method/dast_options.h"
#include "dast/multi/dast_multi_base.h"

#include "kol/convert.h"
#include "kol_base.h"

namespace T = kol_base_types;

namespace {

const ReporterOption report_option{};
const HelpOption plain_help("A base command; see the base commands' overview.");

// A base command with no option but -help (and, with rep, -report).
template <class Declare, class Work>
int simple(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption* help, bool rep, Declare&& declare,
           Work&& work) {
    KolOptionTable full;
    if (help) full["-help"] = help;
    if (rep) full["-report"] = &report_option;
    return kol_base_command(
        payload, interp, objc, objv, name, timer, &full, help,
        [&](KolHandle& h) {
            if (rep) h.option("-report", report_option);
            declare(h);
        },
        work);
}

void no_args(KolHandle&) {}

}  // namespace

// ---------------------------------------------------------------- output

int kb_dump(KOL_ARGS) {
    static const HelpOption help("Writes the base into a new object file.");
    const char* file = nullptr;
    return simple(
        payload, interp, objc, objv, "DastBase::dump", KOL_TIMER("DastBase_dump"), &help, true,
        [&](KolHandle& h) { file = h.get_string("filename", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, DastBase* b) { return h.set_wide_result(b->dump(file, report_option.get(h))); });
}

int kb_dump_access(KOL_ARGS) {
    static const HelpOption help(
        "Writes the index of an indexed field into a new object file (0 and no file "
        "for a field without index).");
    int field = 0;
    const char* file = nullptr;
    return simple(
        payload, interp, objc, objv, "DastBase::dump_access", KOL_TIMER("DastBase_dump_access"), &help, true,
        [&](KolHandle& h) {
            field = h.get_int("field", KOL_REQUIRED, 0);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, DastBase* b) {
            // A field outside the base writes nothing.
            if (field < 0 || field >= b->get_num_fields()) return h.set_wide_result(0);
            return h.set_wide_result(b->dump_access(field, file, report_option.get(h)));
        });
}

int kb_dump_detector(KOL_ARGS) {
    static const HelpOption help(
        "Writes detector idx into a new object file (0 and no file outside the "
        "detectors).");
    int idx = 0;
    const char* file = nullptr;
    return simple(
        payload, interp, objc, objv, "DastBase::dump_detector", KOL_TIMER("DastBase_dump_detector"), &help,
        true,
        [&](KolHandle& h) {
            idx = h.get_int("idx", KOL_REQUIRED, 0);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, DastBase* b) {
            if (idx < 0 || idx >= b->get_num_detectors()) return h.set_wide_result(0);
            return h.set_wide_result(b->dump_detector(idx, file, report_option.get(h)));
        });
}

// ---------------------------------------------------------------- lookups

int kb_get_base_recall(KOL_ARGS) {
    static const HelpOption help("The recall interface of the base: the base itself.");
    return simple(payload, interp, objc, objv, "DastBase::get_base_recall",
                  KOL_TIMER("DastBase_get_base_recall"), &help, false, no_args,
                  [&](KolHandle& h, DastBase* b) {
                      bool owned = true;
                      kol_lookup_object(b, &owned);
                      return h.set_object_result(T::base, b, owned, kol_lookup_owner(b));
                  });
}

int kb_detector_bin_name(KOL_ARGS) {
    static const HelpOption help("The access file name of detector det: <access_dir>/<name>.det.bin.");
    int det = 0;
    return simple(
        payload, interp, objc, objv, "DastBase::get_detector_bin_name",
        KOL_TIMER("DastBase_get_detector_bin_name"), &help, false,
        [&](KolHandle& h) { det = h.get_int("det", KOL_REQUIRED, 0); },
        [&](KolHandle& h, DastBase* b) {
            return h.set_string_result(b->get_detector_bin_name(det, &h.arena));
        });
}

int kb_detector_index(KOL_ARGS) {
    static const HelpOption help("The index of the first detector of that name.");
    const char* name = nullptr;
    return simple(
        payload, interp, objc, objv, "DastBase::get_detector_index", KOL_TIMER("DastBase_get_detector_index"),
        &help, false, [&](KolHandle& h) { name = h.get_string("name", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, DastBase* b) { return h.set_int_result(b->get_detector_index(name)); });
}

int kb_encoding(KOL_ARGS) {
    static const HelpOption help("The base's encoding name.");
    return simple(payload, interp, objc, objv, "DastBase::get_encoding", KOL_TIMER("DastBase_get_encoding"),
                  &help, false, no_args,
                  [&](KolHandle& h, DastBase* b) { return h.set_string_result(b->get_encoding()); });
}

int kb_field_index(KOL_ARGS) {
    static const HelpOption help("The index of the first field of that name.");
    const char* name = nullptr;
    return simple(
        payload, interp, objc, objv, "DastBase::get_field_index", KOL_TIMER("DastBase_get_field_index"),
        &help, false, [&](KolHandle& h) { name = h.get_string("fieldname", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, DastBase* b) { return h.set_int_result(b->get_field_index(name)); });
}

int kb_field_name(KOL_ARGS) {
    static const HelpOption help("The name of field field.");
    int field = 0;
    return simple(
        payload, interp, objc, objv, "DastBase::get_field_name", KOL_TIMER("DastBase_get_field_name"), &help,
        false, [&](KolHandle& h) { field = h.get_int("field", KOL_REQUIRED, 0); },
        [&](KolHandle& h, DastBase* b) { return h.set_string_result(b->get_field_name(field)); });
}

int kb_compare_collation(KOL_ARGS) {
    static const HelpOption help(
        "Compares string1 with string2 in the sort order of field idx: negative, 0 or positive.");
    int idx = 0;
    const char *a = nullptr, *c = nullptr;
    return simple(
        payload, interp, objc, objv, "DastBase::compare_collation", KOL_TIMER("DastBase_compare_collation"),
        &help, false,
        [&](KolHandle& h) {
            idx = h.get_int("idx", KOL_REQUIRED, 0);
            a = h.get_string("string1", KOL_REQUIRED, nullptr);
            c = h.get_string("string2", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, DastBase* b) {
            // A field outside the base is refused before the strict flag is
            // cleared, so the -1 is an error.
            if (idx < 0 || idx >= b->get_num_fields()) return h.set_int_result(-1);
            h.strict = 0;
            return h.set_int_result(b->compare_collation(idx, a, c));
        });
}

int kb_compile_delset(KOL_ARGS) {
    static const HelpOption help(
        "Compiles a deletion set (TAB-separated lines of the primary then the secondary ID values) into "
        "<filename>.bin: 0; -1 without ID fields or when the file cannot be written, -2 / -3 for an unknown "
        "primary / secondary field.");
    const char* file = nullptr;
    Tcl_Obj *ids = nullptr, *sec = nullptr;
    return simple(
        payload, interp, objc, objv, "DastBase::compile_delset", KOL_TIMER("DastBase_compile_delset"), &help,
        true,
        [&](KolHandle& h) {
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
            ids = h.get_obj("id_fields", KOL_REQUIRED, nullptr);
            sec = h.get_obj("sec_id_fields", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, DastBase* b) {
            const char **p = nullptr, **s = nullptr;
            const int np = kol_list_to_strings(interp, ids, &p, &h.arena);
            const int ns = kol_list_to_strings(interp, sec, &s, &h.arena);
            Tcl_ResetResult(interp);
            return h.set_int_result(b->compile_delset(file, np, p, ns, s, report_option.get(h)));
        });
}

int kb_apply_instant_diff(KOL_ARGS) {
    static const KolOptionTable table = {{"-report", &report_option}};
    Tcl_Obj* strings = nullptr;
    long long block = 1;
    return kol_base_command(
        payload, interp, objc, objv, "DastBase::apply_instant_diff_snapshotted",
        KOL_TIMER("DastBase_apply_instant_diff_snapshotted"), &table, nullptr,
        [&](KolHandle& h) {
            h.option("-report", report_option);
            strings = h.get_obj("field_strings", KOL_REQUIRED, nullptr);
            block = h.get_wide("block_id", KOL_OPTIONAL, 1);
        },
        [&](KolHandle& h, DastBase* b) {
            const char** s = nullptr;
            const int n = kol_list_to_strings(interp, strings, &s, &h.arena);
            Tcl_ResetResult(interp);
            // One string per field, or nothing is applied.
            if (n != b->get_num_fields()) return h.set_int_result(-1);
            return h.set_int_result(b->apply_instant_diff_snapshotted(s, block, report_option.get(h)));
        });
}

int kb_call_mode(KOL_ARGS) {
    static const HelpOption help("The call mode of a word: 'approx', 'complete', 'detect' or 'exact'.");
    static const KolOptionTable table = {{"-help", &help}};
    const char* mode = nullptr;
    return kol_command(
        payload, interp, objc, objv, "DastOptions::get_call_mode", KOL_TIMER("DastOptions_get_call_mode"),
        &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            mode = h.get_string("mode", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) { return h.set_int_result(DastOptions::get_call_mode(mode)); });
}

// ---------------------------------------------------------------- inspection

namespace {

// A reading command on the base without further arguments.
template <class Work>
int reader(KOL_ARGS, const char* name, AceTimer* timer, Work&& work) {
    return simple(payload, interp, objc, objv, name, timer, &plain_help, false, no_args, work);
}

// A command on the base with one int argument.
template <class Work>
int with_int(KOL_ARGS, const char* name, AceTimer* timer, const char* arg, Work&& work) {
    int value = 0;
    return simple(
        payload, interp, objc, objv, name, timer, &plain_help, false,
        [&](KolHandle& h) { value = h.get_int(arg, KOL_REQUIRED, 0); },
        [&](KolHandle& h, DastBase* b) { return work(h, b, value); });
}

// A command on the base with one string argument.
template <class Work>
int with_string(KOL_ARGS, const char* name, AceTimer* timer, const char* arg, Work&& work) {
    const char* value = nullptr;
    return simple(
        payload, interp, objc, objv, name, timer, &plain_help, false,
        [&](KolHandle& h) { value = h.get_string(arg, KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, DastBase* b) { return work(h, b, value); });
}

}  // namespace

int kb_field_tera_name(KOL_ARGS) {
    return with_int(payload, interp, objc, objv, "DastBase::get_field_tera_name",
                    KOL_TIMER("DastBase_get_field_tera_name"), "field", [](KolHandle& h, DastBase* b, int i) {
                        const char* name = b->get_field_tera_name(i, &h.arena);
                        // An indexed field of a base without access directory has no name.
                        if (name && *name && !b->get_access_dir()) name = nullptr;
                        return h.set_string_result(name);
                    });
}

int kb_field_type(KOL_ARGS) {
    return with_int(payload, interp, objc, objv, "DastBase::get_field_type",
                    KOL_TIMER("DastBase_get_field_type"), "field",
                    [](KolHandle& h, DastBase* b, int i) { return h.set_int_result(b->get_field_type(i)); });
}

int kb_get_latelink(KOL_ARGS) {
    return with_string(payload, interp, objc, objv, "DastBase::get_latelink_field",
                       KOL_TIMER("DastBase_get_latelink_field"), "field",
                       [](KolHandle& h, DastBase* b, const char* n) {
                           return h.set_int_result(b->get_latelink_field(b->get_field_index(n)));
                       });
}

int kb_set_latelink(KOL_ARGS) {
    const char* name = nullptr;
    int value = 0;
    return simple(
        payload, interp, objc, objv, "DastBase::set_latelink_field", KOL_TIMER("DastBase_set_latelink_field"),
        &plain_help, false,
        [&](KolHandle& h) {
            name = h.get_string("fieldname", KOL_REQUIRED, nullptr);
            value = h.get_int("latelink", KOL_REQUIRED, 0);
        },
        [&](KolHandle& h, DastBase* b) {
            return h.set_int_result(b->set_latelink_field(b->get_field_index(name), value));
        });
}

int kb_num_fields(KOL_ARGS) {
    return reader(payload, interp, objc, objv, "DastBase::get_num_fields",
                  KOL_TIMER("DastBase_get_num_fields"),
                  [](KolHandle& h, DastBase* b) { return h.set_int_result(b->get_num_fields()); });
}

int kb_num_records(KOL_ARGS) {
    return reader(payload, interp, objc, objv, "DastBase::get_num_records",
                  KOL_TIMER("DastBase_get_num_records"),
                  [](KolHandle& h, DastBase* b) { return h.set_int_result(b->get_num_records()); });
}

int kb_presort(KOL_ARGS) {
    return reader(payload, interp, objc, objv, "DastBase::get_preSort", KOL_TIMER("DastBase_get_preSort"),
                  [](KolHandle& h, DastBase* b) { return h.set_int_result(b->get_preSort()); });
}

int kb_get_sort(KOL_ARGS) {
    return reader(payload, interp, objc, objv, "DastBase::get_sort", KOL_TIMER("DastBase_get_sort"),
                  [](KolHandle& h, DastBase* b) { return h.set_int_result(b->get_sort()); });
}

int kb_session_config(KOL_ARGS) {
    return reader(payload, interp, objc, objv, "DastBase::get_session_config",
                  KOL_TIMER("DastBase_get_session_config"),
                  [](KolHandle& h, DastBase* b) { return h.set_string_result(b->get_session_config()); });
}

int kb_version_string(KOL_ARGS) {
    return reader(payload, interp, objc, objv, "DastBase::get_version_string",
                  KOL_TIMER("DastBase_get_version_string"),
                  [](KolHandle& h, DastBase* b) { return h.set_string_result(b->get_version_string()); });
}

int kb_get_to_block_id(KOL_ARGS) {
    return reader(
        payload, interp, objc, objv, "DastBase::get_to_block_id", KOL_TIMER("DastBase_get_to_block_id"),
        [](KolHandle& h, DastBase* b) { return h.set_wide_result((long long)b->get_to_block_id()); });
}

int kb_has_implicit_delete(KOL_ARGS) {
    return reader(payload, interp, objc, objv, "DastBase::has_implicit_delete",
                  KOL_TIMER("DastBase_has_implicit_delete"), [](KolHandle& h, DastBase* b) {
                      return h.set_int_result(b->has_implicit_delete() ? 1 : 0);
                  });
}

namespace {

// The record as {length string} pairs, one per field; null for an id
// outside the base's records.
Tcl_Obj* record_to_list(KolHandle& h, DastBase* b, int id) {
    if (id < 1 || id >= b->get_stored_num_records()) return nullptr;
    const int n = b->get_num_fields();
    std::vector<int> lengths(n, 0);
    std::vector<const char*> values(n, nullptr);
    if (b->get_record(uint32_t(id), lengths.data(), values.data(), &h.arena) < 0) return nullptr;
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < n; i++) {
        Tcl_Obj* pair[2] = {Tcl_NewIntObj(values[i] ? lengths[i] : 0),
                            values[i] ? Tcl_NewStringObj(values[i], lengths[i]) : Tcl_NewObj()};
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(2, pair));
    }
    return list;
}

}  // namespace

int kb_get_record(KOL_ARGS) {
    int id = 0;
    return kol_base_command(
        payload, interp, objc, objv, "DastBase::get_record", KOL_TIMER("DastBase_get_record"), nullptr,
        nullptr, [&](KolHandle& h) { id = h.get_int("ind", KOL_REQUIRED, 0); },
        [&](KolHandle& h, DastBase* b) {
            Tcl_Obj* list = record_to_list(h, b, id);
            if (!list) return kol_refuse(h, "RANGE", "Record id outside the base's records");
            return h.set_obj_result(list);
        });
}

int kb_base_ident(KOL_ARGS) {
    return kol_ident(payload, interp, objc, objv, "DastBase::ident", KOL_TIMER("DastBase_ident"), T::base);
}

int kb_memory(KOL_ARGS) {
    return with_string(payload, interp, objc, objv, "DastBase::memory", KOL_TIMER("DastBase_memory"), "title",
                       [](KolHandle& h, DastBase* b, const char* title) {
                           AceTimeNode* points = b->memory(title);
                           if (!points) return h.set_obj_result(Tcl_NewListObj(0, nullptr));
                           return h.set_obj_result(kol_mem_points_to_list(h.interp, points, 0, 0));
                       });
}

int kb_print(KOL_ARGS) {
    AceReporter* rep = nullptr;
    return simple(
        payload, interp, objc, objv, "DastBase::print", KOL_TIMER("DastBase_print"), &plain_help, false,
        [&](KolHandle& h) {
            rep = static_cast<AceReporter*>(h.get_object("report", KOL_REQUIRED, T::reporter, nullptr));
        },
        [&](KolHandle& h, DastBase* b) { return h.set_int_result(b->print(rep)); });
}

// ---------------------------------------------------------------- settings

int kb_set_base_name(KOL_ARGS) {
    return with_string(
        payload, interp, objc, objv, "DastBase::set_base_name", KOL_TIMER("DastBase_set_base_name"), "name",
        [](KolHandle& h, DastBase* b, const char* n) { return h.set_int_result(b->set_base_name(n)); });
}

int kb_set_session(KOL_ARGS) {
    return with_string(
        payload, interp, objc, objv, "DastBase::set_session", KOL_TIMER("DastBase_set_session"), "config",
        [](KolHandle& h, DastBase* b, const char* c) { return h.set_int_result(b->set_session(c)); });
}

int kb_set_implicit_delete(KOL_ARGS) {
    return with_int(payload, interp, objc, objv, "DastBase::set_implicit_delete",
                    KOL_TIMER("DastBase_set_implicit_delete"), "value", [](KolHandle& h, DastBase* b, int v) {
                        return h.set_int_result(b->set_implicit_delete(v));
                    });
}

int kb_set_index_fields(KOL_ARGS) {
    Tcl_Obj *primary = nullptr, *secondary = nullptr;
    return simple(
        payload, interp, objc, objv, "DastBase::set_index_fields", KOL_TIMER("DastBase_set_index_fields"),
        &plain_help, false,
        [&](KolHandle& h) {
            primary = h.get_obj("primary_ids", KOL_REQUIRED, nullptr);
            secondary = h.get_obj("secondary_ids", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, DastBase* b) {
            int *p = nullptr, *s = nullptr;
            const int np = kol_list_to_ints(interp, primary, &p, &h.arena);
            const int ns = kol_list_to_ints(interp, secondary, &s, &h.arena);
            Tcl_ResetResult(interp);
            return h.set_int_result(b->set_index_fields(p, np, s, ns));
        });
}

int kb_set_to_block_id(KOL_ARGS) {
    long long id = 0;
    return simple(
        payload, interp, objc, objv, "DastBase::set_to_block_id", KOL_TIMER("DastBase_set_to_block_id"),
        &plain_help, false, [&](KolHandle& h) { id = h.get_wide("block_id", KOL_REQUIRED, 0); },
        [&](KolHandle& h, DastBase* b) { return h.set_int_result(b->set_to_block_id(uint64_t(id))); });
}

// ---------------------------------------------------------------- release and multi-bases

int kb_base_del(KOL_ARGS) {
    // A lent handle (a session template's base) is refused by the frame;
    // the script's own reference is given up, and the handles of the
    // methods and detectors the base owns go with its handle.
    return kol_checked_destructor<DastBase>(payload, interp, objc, objv, "~DastBase",
                                            KOL_TIMER("DastBase_del"), T::base, kol_never_refuse,
                                            [](DastBase* b) { DastBaseRecall::release(b); });
}

int kb_multi_new(KOL_ARGS) {
    static const HelpOption help("Joins a main and an incremental base with the same fields into one base.");
    static const KolOptionTable table = {{"-help", &help}};
    DastBase *main = nullptr, *incr = nullptr;
    return kol_command(
        payload, interp, objc, objv, "DastMultiBase", KOL_TIMER("DastMultiBase_new"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            main = static_cast<DastBase*>(h.get_object("main", KOL_REQUIRED, T::base, nullptr));
            incr = static_cast<DastBase*>(h.get_object("incr", KOL_REQUIRED, T::base, nullptr));
        },
        [&](KolHandle& h) {
            return h.set_object_result(T::multi,
                                       DastMultiBase::create(main, incr, AceReporter::use_default()));
        });
}

int kb_multi_del(KOL_ARGS) {
    return kol_checked_destructor<DastMultiBase>(payload, interp, objc, objv, "~DastMultiBase",
                                                 KOL_TIMER("DastMultiBase_del"), T::multi,
                                                 kol_never_refuse,
                                                 [](DastMultiBase* m) { DastBaseRecall::release(m); });
}

int kb_multi_ident(KOL_ARGS) {
    return kol_ident(payload, interp, objc, objv, "DastMultiBase::ident", KOL_TIMER("DastMultiBase_ident"),
                     T::multi);
}

int kb_multi_recall(KOL_ARGS) {
    static const HelpOption help("The recall interface of the multi-base: the multi-base itself.");
    static const KolOptionTable table = {{"-help", &help}};
    DastMultiBase* m = nullptr;
    return kol_command(
        payload, interp, objc, objv, "DastMultiBase::get_base_recall",
        KOL_TIMER("DastMultiBase_get_base_recall"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            m = static_cast<DastMultiBase*>(h.get_object("obj", KOL_REQUIRED, T::multi, nullptr));
        },
        [&](KolHandle& h) {
            bool owned = true;
            kol_lookup_object(m, &owned);
            return h.set_object_result(T::multi, m, owned, kol_lookup_owner(m));
        });
}

// ---------------------------------------------------------------- alias-generation results

int kb_alias_result_new(KOL_ARGS) {
    static const HelpOption help("Private constructor for DastAliasGenResult cannot be called");
    static const KolOptionTable table = {{"-help", &help}};
    return kol_command(
        payload, interp, objc, objv, "DastAliasGenResult", KOL_TIMER("DastAliasGenResult_priv"), &table,
        [&](KolHandle& h) { h.option("-help", help); },
        [&](KolHandle& h) { return h.set_object_result(T::alias_result, nullptr); });
}

int kb_alias_result_del(KOL_ARGS) {
    // The result belongs to its alias generator: only the handle goes.
    return kol_checked_destructor<DastAliasGenResult>(payload, interp, objc, objv, "~DastAliasGenResult",
                                                      KOL_TIMER("DastAliasGenResult_del"), T::alias_result,
                                                      kol_never_refuse, [](DastAliasGenResult*) {});
}

int kb_alias_result_ident(KOL_ARGS) {
    return kol_ident(payload, interp, objc, objv, "DastAliasGenResult::ident",
                     KOL_TIMER("DastAliasGenResult_ident"), T::alias_result);
}

int kb_alias_result_add(KOL_ARGS) {
    static const HelpOption help("Adds an alias with its penalty to the result (at most 256 per result).");
    static const KolOptionTable table = {{"-help", &help}};
    DastAliasGenResult* r = nullptr;
    const char* alias = nullptr;
    int penalty = 0;
    return kol_command(
        payload, interp, objc, objv, "DastAliasGenResult::add_alias",
        KOL_TIMER("DastAliasGenResult_add_alias"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            r = static_cast<DastAliasGenResult*>(h.get_object("obj", KOL_REQUIRED, T::alias_result, nullptr));
            alias = h.get_string("alias", KOL_REQUIRED, nullptr);
            penalty = h.get_int("penalty", KOL_REQUIRED, 0);
        },
        [&](KolHandle& h) { return h.set_int_result(r->add_alias(alias, penalty)); });
}

// ---------------------------------------------------------------- record dump and MD5

namespace {

// Writes the field names, then every record's field strings, TAB-separated,
// one line each. 0; -1 when the file cannot be opened or a write or the
// close fails.
int dump_base_records(KolHandle& h, DastBase* b, const char* name) {
    FILE* f = std::fopen(name, "wb");
    if (!f) return -1;
    const int n = b->get_num_fields();
    std::string line;
    for (int i = 0; i < n; i++) {
        if (i) line += '\t';
        const char* field = b->get_field_name(i);
        if (field) line += field;
    }
    line += '\n';
    bool ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    std::vector<int> lengths(n);
    std::vector<const char*> values(n);
    for (int id = 1; ok && id < b->get_stored_num_records(); id++) {
        AceAttach row;
        std::fill(lengths.begin(), lengths.end(), 0);
        std::fill(values.begin(), values.end(), nullptr);
        b->get_record(uint32_t(id), lengths.data(), values.data(), &row);
        line.clear();
        for (int i = 0; i < n; i++) {
            if (i) line += '\t';
            if (values[i]) line.append(values[i], size_t(lengths[i]));
        }
        line += '\n';
        ok = std::fwrite(line.data(), 1, line.size(), f) == line.size();
    }
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    (void)h;
    return ok ? 0 : -1;
}

}  // namespace

int kb_base_dump(KOL_ARGS) {
    const char* name = nullptr;
    return kol_base_command(
        payload, interp, objc, objv, "__rv_base_dump", KOL_TIMER("__rv_base_dump"), nullptr, nullptr,
        [&](KolHandle& h) { name = h.get_string("name", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, DastBase* b) { return h.set_int_result(dump_base_records(h, b, name)); });
}

int kb_md5(KOL_ARGS) {
    static const HelpOption help("The MD5 digest of the text's bytes as 32 upper-case hexadecimal digits.");
    static const KolOptionTable table = {{"-help", &help}};
    const char* text = nullptr;
    return kol_command(
        payload, interp, objc, objv, "getMD5hash", KOL_TIMER("getMD5hash"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            text = h.get_string("data_string", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) { return h.set_string_result(ace_md5_string(text, &h.arena)); });
}
