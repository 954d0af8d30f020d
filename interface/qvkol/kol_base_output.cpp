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

namespace kol_base_output_cmds {
namespace {

constexpr auto base = kol_self<DastBase>;

// The recall interface of a base or multi-base: the object itself, with the
// ownership its own handle has.
KolOut recall_of(KolCall& c, const char* type) {
    bool owned = true;
    kol_lookup_object(c.self, &owned);
    return c.h.set_object_result(type, c.self, owned, kol_lookup_owner(c.self));
}

// Writes index `arg` of the base (a field or a detector) into a new object
// file; 0 and no file for an index outside the count.
KolOut dump_one(KolCall& c, const char* arg, int count,
                int (DastBase::*dump)(int, const char*, AceReporter*)) {
    const int i = c.num(arg);
    if (i < 0 || i >= count) return 0;
    return (base(c)->*dump)(i, c.str("filename"), c.rep("-report"));
}

// The record as {length string} pairs, one per field; null for an id
// outside the base's records.
Tcl_Obj* record_to_list(KolHandle& h, DastBase* b, int id) {
    if (id < 1 || id >= b->get_stored_num_records()) return nullptr;
    const int n = b->get_num_fields();
    std::vector<int> lengths(n, 0);
    std::vector<const char*> values(n, nullptr);
    if (b->get_record(uint32_t(id), lengths.data(), values.data(), &h.arena) < 0) return nullptr;
    return kol_list(n, [&](int i) {
        Tcl_Obj* pair[2] = {Tcl_NewIntObj(values[i] ? lengths[i] : 0),
                            values[i] ? Tcl_NewStringObj(values[i], lengths[i]) : Tcl_NewObj()};
        return Tcl_NewListObj(2, pair);
    });
}

// Writes the field names, then every record's field strings, TAB-separated,
// one line each. 0; -1 when the file cannot be opened or a write or the
// close fails.
int dump_base_records(DastBase* b, const char* name) {
    FILE* f = AceFile::open(name, "wb");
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
    return ok ? 0 : -1;
}

// The words of a list argument as ints in the call's arena; their number.
int ints_of(KolCall& c, const char* name, int** out) {
    return kol_list_to_ints(c.h.interp, c.tcl(name), out, &c.h.arena);
}
int strings_of(KolCall& c, const char* name, const char*** out) {
    return kol_list_to_strings(c.h.interp, c.tcl(name), out, &c.h.arena);
}

// -help is listed before the handle, and options may stand there.
constexpr unsigned BASE = KOL_OPTIONS_FIRST | KOL_HELP_FIRST;
constexpr KolWord report = kol::report("-report"), filename = kol::str("filename"), field = kol::num("field"),
                  idx = kol::num("idx");
const char* const plain_help = "A base command; see the base commands' overview.";

// clang-format off
// A command on the base with the plain -help and the words after the handle.
#define KB_PLAIN(method, result, call, ...) \
    {"DastBase::" #method, T::base, plain_help, {__VA_ARGS__}, KOL_DO(call), result, nullptr, BASE}

const KolRow rows[] = {
    // ---------------------------------------------------------------- output
    {"DastBase::dump", T::base, "Writes the base into a new object file.", {report, filename},
     KOL_DO(base(c)->dump(c.str("filename"), c.rep("-report"))), KOL_WIDE, nullptr, BASE},
    {"DastBase::dump_access", T::base,
     "Writes the index of an indexed field into a new object file (0 and no file "
     "for a field without index).", {report, field, filename},
     KOL_DO(dump_one(c, "field", base(c)->get_num_fields(),
                     &DastBase::dump_access)), KOL_WIDE, nullptr, BASE},
    {"DastBase::dump_detector", T::base,
     "Writes detector idx into a new object file (0 and no file outside the "
     "detectors).", {report, idx, filename},
     KOL_DO(dump_one(c, "idx", base(c)->get_num_detectors(),
                     &DastBase::dump_detector)), KOL_WIDE, nullptr, BASE},

    // ---------------------------------------------------------------- lookups
    {"DastBase::get_base_recall", T::base, "The recall interface of the base: the base itself.", {},
     KOL_DO(recall_of(c, T::base)), KOL_CODE, nullptr, BASE},
    {"DastBase::get_detector_bin_name", T::base,
     "The access file name of detector det: <access_dir>/<name>.det.bin.", {kol::num("det")},
     KOL_DO(base(c)->get_detector_bin_name(c.num("det"), &c.h.arena)), KOL_STRING, nullptr, BASE},
    {"DastBase::get_detector_index", T::base, "The index of the first detector of that name.",
     {kol::str("name")},
     KOL_DO(base(c)->get_detector_index(c.str("name"))), KOL_INT, nullptr, BASE},
    {"DastBase::get_encoding", T::base, "The base's encoding name.", {}, KOL_DO(base(c)->get_encoding()),
     KOL_STRING, nullptr, BASE},
    {"DastBase::get_field_index", T::base, "The index of the first field of that name.",
     {kol::str("fieldname")},
     KOL_DO(base(c)->get_field_index(c.str("fieldname"))), KOL_INT, nullptr, BASE},
    {"DastBase::get_field_name", T::base, "The name of field field.", {field},
     KOL_DO(base(c)->get_field_name(c.num("field"))), KOL_STRING, nullptr, BASE},
    {"DastBase::compare_collation", T::base,
     "Compares string1 with string2 in the sort order of field idx: negative, 0 or positive.",
     {idx, kol::str("string1"), kol::str("string2")},
     [](KolCall& c) -> KolOut {
         // A field outside the base is refused before the strict flag is
         // cleared, so the -1 is an error.
         const int i = c.num("idx");
         if (i < 0 || i >= base(c)->get_num_fields()) return c.h.set_int_result(-1);
         c.h.strict = 0;
         return c.h.set_int_result(base(c)->compare_collation(i, c.str("string1"), c.str("string2")));
     }, KOL_CODE, nullptr, BASE},
    {"DastBase::compile_delset", T::base,
     "Compiles a deletion set (TAB-separated lines of the primary then the secondary ID values) into "
     "<filename>.bin: 0; -1 without ID fields or when the file cannot be written, -2 / -3 for an unknown "
     "primary / secondary field.", {report, filename, kol::tcl("id_fields"), kol::tcl("sec_id_fields")},
     [](KolCall& c) -> KolOut {
         const char **p = nullptr, **s = nullptr;
         const int np = strings_of(c, "id_fields", &p);
         const int ns = strings_of(c, "sec_id_fields", &s);
         Tcl_ResetResult(c.h.interp);
         return base(c)->compile_delset(c.str("filename"), np, p, ns, s, c.rep("-report"));
     }, KOL_INT, nullptr, BASE},
    {"DastBase::apply_instant_diff_snapshotted", T::base, nullptr,
     {report, kol::tcl("field_strings"), kol::wide("block_id", 1).optional()},
     [](KolCall& c) -> KolOut {
         const char** s = nullptr;
         const int n = strings_of(c, "field_strings", &s);
         Tcl_ResetResult(c.h.interp);
         // One string per field, or nothing is applied.
         if (n != base(c)->get_num_fields()) return -1;
         return base(c)->apply_instant_diff_snapshotted(s, c.wide("block_id"), c.rep("-report"));
     }, KOL_INT, nullptr, BASE},
    {"DastOptions::get_call_mode", nullptr,
     "The call mode of a word: 'approx', 'complete', 'detect' or 'exact'.",
     {kol::str("mode")}, KOL_DO(DastOptions::get_call_mode(c.str("mode"))), KOL_INT},

    // ---------------------------------------------------------------- inspection
    KB_PLAIN(get_field_tera_name, KOL_STRING, [](KolCall& k) -> const char* {
                 const char* name = base(k)->get_field_tera_name(k.num("field"), &k.h.arena);
                 // An indexed field of a base without access directory has no name.
                 return name && *name && !base(k)->get_access_dir() ? nullptr : name;
             }(c), field),
    KB_PLAIN(get_field_type, KOL_INT, base(c)->get_field_type(c.num("field")), field),
    KB_PLAIN(get_latelink_field, KOL_INT,
             base(c)->get_latelink_field(base(c)->get_field_index(c.str("field"))),
             kol::str("field")),
    KB_PLAIN(set_latelink_field, KOL_INT,
             base(c)->set_latelink_field(base(c)->get_field_index(c.str("fieldname")), c.num("latelink")),
             kol::str("fieldname"), kol::num("latelink")),
    KB_PLAIN(get_num_fields, KOL_INT, base(c)->get_num_fields()),
    KB_PLAIN(get_num_records, KOL_INT, base(c)->get_num_records()),
    KB_PLAIN(get_preSort, KOL_INT, base(c)->get_preSort()),
    KB_PLAIN(get_sort, KOL_INT, base(c)->get_sort()),
    KB_PLAIN(get_session_config, KOL_STRING, base(c)->get_session_config()),
    KB_PLAIN(get_version_string, KOL_STRING, base(c)->get_version_string()),
    KB_PLAIN(get_to_block_id, KOL_WIDE, (long long)base(c)->get_to_block_id()),
    KB_PLAIN(has_implicit_delete, KOL_INT, base(c)->has_implicit_delete() ? 1 : 0),
    {"DastBase::get_record", T::base, nullptr, {kol::num("ind")},
     [](KolCall& c) -> KolOut {
         Tcl_Obj* list = record_to_list(c.h, base(c), c.num("ind"));
         if (!list) throw KolRefusal{"RANGE", "Record id outside the base's records"};
         return c.h.set_obj_result(list);
     }, KOL_CODE, nullptr, BASE},
    KB_PLAIN(memory, KOL_CODE, [](KolCall& k) {
                 AceTimeNode* points = base(k)->memory(k.str("title"));
                 return k.h.set_obj_result(points ? kol_mem_points_to_list(k.h.interp, points, 0, 0)
                                                  : Tcl_NewListObj(0, nullptr));
             }(c), kol::str("title")),
    KB_PLAIN(print, KOL_INT, base(c)->print(c.obj<AceReporter>("report")), kol::obj("report", T::reporter)),

    // ---------------------------------------------------------------- settings
    KB_PLAIN(set_base_name, KOL_INT, base(c)->set_base_name(c.str("name")), kol::str("name")),
    KB_PLAIN(set_session, KOL_INT, base(c)->set_session(c.str("config")), kol::str("config")),
    KB_PLAIN(set_implicit_delete, KOL_INT, base(c)->set_implicit_delete(c.num("value")), kol::num("value")),
    KB_PLAIN(set_index_fields, KOL_INT, [](KolCall& k) {
                 int* p = nullptr;
                 int* s = nullptr;
                 const int np = ints_of(k, "primary_ids", &p);
                 const int ns = ints_of(k, "secondary_ids", &s);
                 Tcl_ResetResult(k.h.interp);
                 return base(k)->set_index_fields(p, np, s, ns);
             }(c), kol::tcl("primary_ids"), kol::tcl("secondary_ids")),
    KB_PLAIN(set_to_block_id, KOL_INT, base(c)->set_to_block_id(uint64_t(c.wide("block_id"))),
             kol::wide("block_id")),

    // ---------------------------------------------------------------- multi-bases
    {"DastMultiBase", nullptr, "Joins a main and an incremental base with the same fields into one base.",
     {kol::obj("main", T::base), kol::obj("incr", T::base)},
     KOL_DO(DastMultiBase::create(c.obj<DastBase>("main"), c.obj<DastBase>("incr"),
                                  AceReporter::use_default())),
     KOL_OWNED, T::multi},
    {"DastMultiBase::get_base_recall", T::multi,
     "The recall interface of the multi-base: the multi-base itself.",
     {}, KOL_DO(recall_of(c, T::multi)), KOL_CODE, nullptr, KOL_HELP_FIRST},

    // ---------------------------------------------------------------- alias-generation results
    {"DastAliasGenResult", nullptr, "Private constructor for DastAliasGenResult cannot be called", {},
     KOL_DO(nullptr), KOL_OWNED, T::alias_result, 0, "DastAliasGenResult_priv"},
    {"DastAliasGenResult::add_alias", T::alias_result,
     "Adds an alias with its penalty to the result (at most 256 per result).",
     {kol::str("alias"), kol::num("penalty")},
     KOL_DO(c.me<DastAliasGenResult>()->add_alias(c.str("alias"), c.num("penalty"))), KOL_INT, nullptr,
     KOL_HELP_FIRST},

    // ---------------------------------------------------------------- record dump and MD5
    {"__rv_base_dump", T::base, nullptr, {kol::str("name")},
     KOL_DO(dump_base_records(base(c), c.str("name"))),
     KOL_INT, nullptr, KOL_NAME_TIMER},
    {"getMD5hash", nullptr, "The MD5 digest of the text's bytes as 32 upper-case hexadecimal digits.",
     {kol::str("data_string")}, KOL_DO(ace_md5_string(c.str("data_string"), &c.h.arena)), KOL_STRING, nullptr,
     KOL_NAME_TIMER},
};
// clang-format on

// Not rows: destructors, which give up the script's reference rather than
// free, and the ident commands the frame shares. A lent handle (a session
// template's base) is refused by the frame; the handles of the methods and
// detectors the base owns go with the base's handle.
KOL_FREE_ROWS(kol_base, base, DastBase, DastBase, T::base, [](DastBase* b) { DastBaseRecall::release(b); });
KOL_FREE_ROWS(kol_base, multi, DastMultiBase, DastMultiBase, T::multi,
              [](DastMultiBase* m) { DastBaseRecall::release(m); });
// The result belongs to its alias generator: only the handle goes.
KOL_FREE_ROWS(kol_base, alias_result, DastAliasGenResult, DastAliasGenResult, T::alias_result,
              [](DastAliasGenResult*) {});

}  // namespace

KOL_ROWS(kol_base, rows);

}  // namespace kol_base_output_cmds
