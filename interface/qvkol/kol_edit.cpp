// The edit-dictionary group: build, store, load, inspect and search edit
// dictionaries (TeraEdit).
//
// Ownership of handles: dictionaries are owned by their handle. The map of
// get_tera_map and the info handle of get_info_handle are views lent by the
// dictionary: their destructor commands refuse them, and they are dropped
// with the dictionary. A word or query that compares through such a map
// holds the dictionary, so ~TeraEdit is refused while it lives.
#include <memory>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/io/input.h"
#include "tera/compare/eval.h"
#include "tera/edit/edit.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/text/map.h"
#include "tera/transform/transform.h"

#include "kol/command.h"
#include "kol/convert.h"
#include "kol/kol.h"
#include "kol/reporter.h"
#include "kol/row.h"
#include "kol_tera_types.h"

KolModule kol_edit = {0, nullptr, __FILE__, nullptr};

namespace kol_edit_cmds {
namespace {

const char* const id_map_type = "class AceIdMap * __ptr64";

constexpr auto edit = kol_self<TeraEdit>;

// A load or build frees the info map that get_info_handle lent: its handle
// is forgotten.
void forget_info_handle(const TeraEdit* e) {
    const AceIdMap* old = e->get_info_handle();
    if (old && kol_lookup_owner(old) == e) kol_unregister_object(old);
}

// The build flags, bits 0 to 3.
constexpr KolWord noStrings = kol::flag("-no_strings", 0), compact = kol::flag("-compact", 1),
                  allowAlt = kol::flag("-allow_alt", 2), reverse = kol::flag("-reverse", 3);
// The recall flags.
constexpr KolWord noGlob = kol::flag("-no_glob", 0), transpose = kol::flag("-transpose", 1),
                  noAlias = kol::flag("-no_alias", 2), noResolve = kol::flag("-no_resolve", 3),
                  segment = kol::flag("-segment", 5);
constexpr KolWord filename = kol::str("filename");

// clang-format off
const KolRow rows[] = {
    {"TeraEdit", nullptr,
     "Creates an empty edit structure.",
     {kol::obj("cfg", kol_map_type), kol::obj("transform", kol_transform_type).optional()},
     [](KolCall& c) -> KolOut {
         // A dictionary whose map (or transformation) could not be copied
         // is no dictionary.
         auto* e = new TeraEdit();
         if (e->init(c.obj<const TeraMap>("cfg"), c.obj<const TeraTransform>("transform")) < 0) {
             delete e;
             e = nullptr;
         }
         return e;
     }, KOL_OWNED, kol_edit_type},
    {"TeraEdit::factory", nullptr,
     "Create a new TeraEdit object by loading it from file\n", {filename},
     KOL_DO(AceWrap::factory_path(c.str("filename"), TeraEdit::TYPE_NAME)), KOL_OWNED, kol_edit_type},
    // A load frees the arrays its results read.
    {"TeraEdit::load", kol_edit_type,
     "Loads a structure from disk which was dumped before with dump.\nWarning:\n- The system from which the "
     "binary is loaded must have the same endianess\nas the sytem which executed dump!",
     {kol::flag("-map", 0), filename},
     [](KolCall& c) -> KolOut {
         forget_info_handle(edit(c));
         return edit(c)->load(c.str("filename"), c.flags() ? 1 : 0, AceReporter::use_default());
     }, KOL_WIDE, nullptr, KOL_REBUILD},
    {"TeraEdit::dump", kol_edit_type,
     "Dumps a compiled structure onto disk for later use with load.\nWrites the current state of a binary "
     "edit distance object can to file.\nWarning:\n- This binary is only valid for systems with same "
     "endianess!\n- The configuration must be equivalent before dumping and when loading.",
     {kol::report("-report"), filename}, KOL_DO(edit(c)->dump(c.str("filename"), c.rep("-report"))),
     KOL_WIDE},
    // A build frees the arrays its results read.
    {"TeraEdit::make", kol_edit_type,
     "Builds a TeraEdit structure using input from a file.\n",
     {kol::num("-filter"), kol::num("-refine"), kol::num("-base", 16), kol::num("-max"),
      kol::obj("-cfg", kol_map_type), kol::report("-reporter"), noStrings, compact, allowAlt, reverse,
      filename},
     [](KolCall& c) -> KolOut {
         forget_info_handle(edit(c));
         // A file that cannot be opened throws "File not found".
         AceFileInput input(c.str("filename"), 100000, 1);
         TeraStandardReader reader(&input, c.num("-base"));
         return edit(c)->make(&reader, c.obj<TeraMap>("-cfg"), c.num("-filter"), c.num("-refine"), c.flags(),
                              c.num("-max"), c.rep("-reporter"), nullptr);
     }, KOL_INT, nullptr, KOL_REBUILD},
    {"TeraEdit::make_options", nullptr,
     "function to collect all build flags in a single option", {noStrings, compact, allowAlt, reverse},
     KOL_DO(c.flags()), KOL_INT},
    {"TeraEdit::recall", kol_edit_type,
     "The actual query routine.\nThe recall method is the richest recall method and used for most purposes.",
     {kol::str("-mode", "LEVENSHTEIN"), kol::str("-model", "UNION"), kol::num("-min_value", 50),
      kol::num("-num_cand", 250), kol::num("-min_length"), kol::num("-max_length"),
      kol::num("-max_dist", 100), kol::num("-orig_weight", 50), kol::report("-report", true), noGlob,
      transpose, noResolve, segment, kol::num("-options"), kol::str("query").optional()},
     [](KolCall& c) -> KolOut {
         // An unknown model is refused before the kernel runs; an unknown
         // mode warns and means levenshtein.
         const int m = TeraEval::get_enum_model(c.str("-model"));
         if (m < 0) {
             const std::string text = "No such model: '" + std::string(c.str("-model")) + "'";
             return kol_refuse(c.h, "NO_MODEL", text.c_str());
         }
         // Nothing to recall without a query.
         const char* query = c.str("query");
         if (!query) return c.h.set_object_result(kol_tera_result_type, nullptr);
         const int md = int(TeraEval::get_enum_mode(c.str("-mode")));
         // Without -report the recall's messages are dropped.
         auto* r =
             new TeraResult(query, c.num("-min_value"), c.num("-num_cand"), c.num("-max_dist"), nullptr);
         if (edit(c)->recall(r, md, m, c.num("-min_length"), c.num("-max_length"),
                             c.num("-options") | c.flags(), c.num("-orig_weight"), c.rep("-report")) < 0) {
             delete r;
             r = nullptr;
         }
         const int rc = c.h.set_object_result(kol_tera_result_type, r);
         // The result's query compares through the dictionary's map.
         if (r) kol_hold_object(edit(c), r);
         return rc;
     }},
    {"TeraEdit::recall_options", nullptr, nullptr, {noGlob, transpose, noResolve, noAlias, segment},
     KOL_DO(c.flags()), KOL_INT},
    // The resolved candidates' texts lie in this dictionary's strings, so
    // the result holds the dictionary as a recalled one does.
    {"TeraEdit::resolve", kol_edit_type,
     "Resolve this result.", {kol::obj("result", kol_tera_result_type)},
     [](KolCall& c) -> KolOut {
         TeraResult* r = c.obj<TeraResult>("result");
         kol_hold_object(edit(c), r);
         return edit(c)->resolve(r);
     }, KOL_INT},
    {"TeraEdit::get_entry", kol_edit_type,
     "Gets the string associated with an index entry.\nNote that the STRING flag must have been set "
     "(explicitly or implicitly)\nin the build options to use this call.\nIf there is a preCode structure "
     "then "
     "the REVERSE flag is also needed.", {kol::num("entry")},
     KOL_DO(edit(c)->get_entry(c.num("entry"), &c.h.arena)), KOL_STRING},
    {"TeraEdit::get_string", kol_edit_type,
     "This routine extracts the string that corresponds to the given index\ndirectly from the automaton by "
     "traversing the transitions again.", {kol::num("idx")},
     KOL_DO(edit(c)->get_string(unsigned(c.num("idx")), &c.h.arena)), KOL_STRING},
    {"TeraEdit::get_num_entries", kol_edit_type,
     "Gets the number of entries.", {}, KOL_DO(edit(c)->get_num_entries()), KOL_INT},
    {"TeraEdit::get_max_length", kol_edit_type,
     "Gets the length of the longest entry.", {}, KOL_DO(edit(c)->get_max_length()), KOL_INT},
    {"TeraEdit::get_tera_map", kol_edit_type,
     "Gets the TeraMap in use.\nThe returned object should not be destroyed by the user.", {},
     KOL_DO(edit(c)->get_tera_map()), KOL_LENT, kol_map_type},
    {"TeraEdit::get_map_config", kol_edit_type,
     "Get the map_config.", {kol::obj("map", kol_map_type)},
     [](KolCall& c) -> KolOut {
         // Copying replaces the map's tables: never into a shared or lent
         // map, nor into one that a comparison uses.
         auto* map = c.obj<TeraMap>("map");
         if (!c.h.may_destroy(map, kol_map_type)) {
             const std::string text =
                 "Map " + std::to_string(intptr_t(map)) + " is lent or in use and cannot be overwritten";
             Tcl_SetObjResult(c.h.interp, Tcl_NewStringObj(text.c_str(), -1));
             return TCL_ERROR;
         }
         return c.h.set_int_result(edit(c)->get_map_config(map));
     }},
    {"TeraEdit::get_info_handle", kol_edit_type,
     "Gets multiple infos.", {}, KOL_DO(edit(c)->get_info_handle()), KOL_LENT, id_map_type},
    // Without -report the lines go to the default reporter.
    {"TeraEdit::print", kol_edit_type,
     "Print out some stats to stdout.", {kol::report("-report", true)},
     KOL_DO(edit(c)->print(c.rep_or_default("-report"))), KOL_INT},
    {"TeraEdit::stats", kol_edit_type,
     "This routine tests a compiled TeraEdit by running\nthrough all strings in it by querying it\nand "
     "searching for the correct string in theresult and returning some quality measure\n", {},
     KOL_DO(edit(c)->stats(AceReporter::use_default())), KOL_INT},
    // A failed measurement gives the empty list.
    {"TeraEdit::memory", kol_edit_type,
     "Converts a list of mem_points into a hierarchical tcl list.\n", {kol::str("title")},
     KOL_DO(c.h.set_obj_result(kol_mem_points_to_list(c.h.interp, edit(c)->memory(c.str("title")), 0, 0)))},
    // A file that cannot be created gives -1.
    {"TeraEdit::write", kol_edit_type, nullptr, {kol::num("-mode"), filename},
     KOL_DO(edit(c)->write(c.str("filename"), c.num("-mode"))), KOL_INT},
    {"TeraEdit::write_filter", kol_edit_type,
     "", {filename}, KOL_DO(edit(c)->write_filter(c.str("filename"))), KOL_INT},
};
// clang-format on

// Dropping the handle drops the views the dictionary lent.
KOL_DELETE_ROWS(kol_edit, edit, TeraEdit, kol_edit_type);

}  // namespace

KOL_GROUP_COMMANDS(kol_edit, "kol_edit");
KOL_ROWS(kol_edit, rows);

}  // namespace kol_edit_cmds
