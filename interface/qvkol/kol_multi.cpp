// Multi-word indexes and the decomposition alias finder (TeraMulti,
// TeraMultiAlias).
//
// Ownership of handles: both are owned by their handle. The map of
// TeraMulti::get_tera_map is a view lent by the index. Results of a recall
// are the script's and hold the index (their queries rate through its map).
#include <cstring>
#include <memory>
#include <string>

#include "ace/core/reporter.h"
#include "tera/multi/multi.h"
#include "tera/result/result.h"
#include "tera/text/map.h"
#include "tera/transform/transform.h"

#include "kol/command.h"
#include "kol/convert.h"
#include "kol/kol.h"
#include "kol/reporter.h"
#include "kol/row.h"
#include "kol_tera_types.h"

// Binds two kernel classes to Tcl commands through one table of rows, where a row gives the
// command name, the type of the object it acts on, its help, its arguments, the handler and the
// kind of result. A handler reads its parsed arguments by name from the KolCall, turns flags and
// texts into the plain values the kernel takes, and hands the outcome back for the row's result
// kind to convert. Building or loading an index goes through a guard that drops the map handles
// lent earlier, so a script must ask for the map again afterwards. Alias objects share the table
// but not that guard.
KolModule kol_multi = {0, nullptr, __FILE__, nullptr};

namespace kol_multi_cmds {
namespace {

// These texts tag the handles. A row that creates an object names one as its result type, and a
// row that acts on an object names the same one as its receiver, so both sides must use the same
// spelling.
const char* const multi_type = "class TeraMulti * __ptr64";
const char* const alias_type = "class TeraMultiAlias * __ptr64";

// Shorthand for the object a call acts on. Use multi(c) only in rows whose second field is
// multi_type, and alias(c) only with alias_type; rows with nullptr there create an object and have
// none to act on.
constexpr auto multi = kol_self<TeraMulti>;
constexpr auto alias = kol_self<TeraMultiAlias>;

// A build or load replaces the single-word structure and its map, and while
// it runs the index's map is the build's own copy, which is gone when it
// ends: every map view the index lent is forgotten before the call and again
// when it ends, however it ends (a reporter's script may have taken one
// meanwhile).
void forget_map_views(const TeraMulti* m) {
    // The index serves here only to find what it lent, so it must still be a live object with its
    // records in place when this runs, both before and after a build.
    for (const void* lent : kol_lent_objects(m)) {
        // The type can come back null, so it is tested before strcmp reads it. The comparison is
        // by text, not by pointer, so a type string stored elsewhere with the same spelling still
        // matches.
        const char* type = kol_lookup_object(lent);
        // Only map handles are dropped; anything of another type lent by the index keeps its
        // record.
        if (type && std::strcmp(type, kol_map_type) == 0) kol_unregister_object(lent);
    }
}
// Scope guard around a build or load: the constructor forgets the views lent so far, the
// destructor those lent while the call ran. Doing the second step in a destructor covers a normal
// return and an exception alike.
struct MapViewsForgotten {
    const TeraMulti* m;
    explicit MapViewsForgotten(const TeraMulti* multi) : m(multi) { forget_map_views(m); }
    ~MapViewsForgotten() { forget_map_views(m); }
    // Copying is barred because a copy would run the destructor a second time, at the end of its
    // own life, and could drop a view lent after the build had finished.
    MapViewsForgotten(const MapViewsForgotten&) = delete;
    MapViewsForgotten& operator=(const MapViewsForgotten&) = delete;
};

const char* const dump_help =
    "Dumps a compiled structure onto disk for later use with load.\nWrites the current state of a binary "
    "edit "
    "distance object can to file.\nWarning:\nThis binary is only valid for systems with same endianess!\nThe "
    "configuration must be equivalent before dumping and when loading.";

// Shared by several rows. The number of a flag is its bit position, so -infos at 0 makes c.flags()
// equal 1. The order in a row's list still counts: words puts the flag before the file name, write
// after it.
constexpr KolWord filename = kol::str("filename"), infos = kol::flag("-infos", 0);

// clang-format off
const KolRow rows[] = {
    {"TeraMulti", nullptr,
     "Create a multi word structure using a separator",
     {kol::flag("-use_auto", 0), kol::obj("config", kol_map_type), kol::str("separator", " ").optional(),
      kol::obj("transform", kol_transform_type).optional()},
     [](KolCall& c) -> KolOut {
         // Only the first character counts: ", " gives ','. An empty text yields its terminator,
         // 0, the same value as a null pointer.
         const char* sep = c.str("separator");
         // With -use_auto as the row's only flag, any nonzero c.flags() means it was given. A
         // second flag in this row would need a test of its own bit here.
         return new TeraMulti(c.obj<const TeraMap>("config"), sep ? sep[0] : 0,
                              c.obj<const TeraTransform>("transform"), c.flags() != 0);
     }, KOL_OWNED, multi_type},
    {"TeraMulti::factory", nullptr,
     "Create a new TeraMulti object by loading it from file\n", {filename},
     KOL_DO(AceWrap::factory_path(c.str("filename"), TeraMulti::TYPE_NAME)), KOL_OWNED, multi_type},
    {"TeraMulti::load", multi_type,
     "Loads a binary compiled structure into memory.\nA previous state of a binary edit distance object can "
     "be "
     "restored from file.\nWarning:\nThis binary is only valid for systems with same endianess!\nThe "
     "configuration must be equivalent before dumping and when loading.", {kol::flag("-map", 0), filename},
     [](KolCall& c) -> KolOut {
         // The guard needs a name: an unnamed temporary would be destroyed at the semicolon,
         // before load even starts, and views lent during the load would survive it.
         const MapViewsForgotten views(multi(c));
         // The return value is computed before the guard's destructor runs, so the second round of
         // forgetting comes after load has ended. This row has no -report argument, hence the
         // default reporter.
         return multi(c)->load(c.str("filename"), c.flags() ? 1 : 0, AceReporter::use_default());
     }, KOL_WIDE, nullptr, KOL_REBUILD},
    {"TeraMulti::dump", multi_type, dump_help, {kol::report("-report"), filename},
     KOL_DO(multi(c)->dump(c.str("filename"), c.rep("-report"))), KOL_WIDE},
    {"TeraMulti::memory", multi_type,
     "Converts a list of mem_points into a hierarchical tcl list.\n", {kol::str("title")},
     KOL_DO(c.h.set_obj_result(kol_mem_points_to_list(c.h.interp, multi(c)->memory(c.str("title")), 0, 0)))},
    {"TeraMulti::words", multi_type,
     "Reconstructs ordered information,\nor reconstructs information by the line(simple words)",
     {infos, filename}, KOL_DO(multi(c)->words(c.str("filename"), c.flags() ? 1 : 0)), KOL_INT},
    {"TeraMulti::write", multi_type,
     "Reconstructs ordered information,  or reconstructs information by the line", {filename, infos},
     KOL_DO(multi(c)->write(c.str("filename"), c.flags() ? 1 : 0)), KOL_INT},
    {"TeraMulti::get_sep", multi_type,
     "Gets the primary splitting of strings.", {},
     [](KolCall& c) -> KolOut {
         // The separator is a single character, so a terminator is added to make a C string: ','
         // becomes ",". A separator of 0 gives an empty result.
         const char sep[2] = {multi(c)->get_sep(), 0};
         return c.h.set_string_result(sep);
     }},
    {"TeraMulti::get_tera_map", multi_type,
     "Gets the TeraMap in use.\nThe returned object should not be destroyed by the user.", {},
     KOL_DO(multi(c)->get_tera_map()), KOL_LENT, kol_map_type},
    // Without -report the lines go to the default reporter.
    {"TeraMulti::stat", multi_type,
     "Writes various stats to stdout.", {kol::report("-report", true)},
     KOL_DO(multi(c)->stat(c.rep_or_default("-report"))), KOL_INT},
    // Rebuilding replaces the map that lent views and held results use.
    {"TeraMulti::make", multi_type,
     "Compile this structure. Some parameters are set for you.\nAdditional parameters are the length of "
     "the "
     "smallest word separated\nby the separator from the constructor that shall produce an\nadditional "
     "access "
     "key to the entry (min_add), a number in percent\nspecifying the portion of words that shall "
     "contribute "
     "to the\nsorting parameter (intervals), and another percentage\nthat indicates the minimum "
     "occurrence "
     "rate of a word in\norder to count as a skip word (freq_limit).  The report\nparameter triggers the "
     "generation of an info structure within the\nTeraMulti structure equivalent to the other "
     "retrieval\nstructures. Other flags will be added over time.  The other\nparameters filter and fine "
     "will "
     "simply be handed through to the\ninternal TeraEdit structure, as the corresponding parameters.\nPer "
     "default the third element of a result contains not the info (record Id),\nso TeraMulti behaves "
     "different from TeraAuto and TeraEdit.\nUse -info to put the recordID in the result structure as "
     "third "
     "element.", {kol::flag("-unique", 0), kol::flag("-info", 1), kol::flag("-fast_single", 7),
      kol::str("-separator", " "), kol::str("-secondary"), kol::str("-single_alias_file"),
      kol::obj("-cfg", kol_map_type), kol::num("-filter", 4), kol::num("-refine", 500),
      kol::num("-min_add", 4), kol::num("-intervals", 50), kol::num("-freq_limit", 5), kol::report("-report"),
      kol::str("-skip_file"), kol::str("-skip_export_file"), filename},
     [](KolCall& c) -> KolOut {
         // Declared ahead of the argument reads below, so the views are also forgotten at the end
         // if one of those reads throws.
         const MapViewsForgotten views(multi(c));
         const char* sep = c.str("-separator");
         // The order here is the kernel's, not the row's, and neighbouring numbers such as -filter
         // and -refine have the same kind of value, so a swap would compile unnoticed. The flags
         // travel as one word: -unique (bit 0) with -fast_single (bit 7) gives 1 + 128 = 129.
         return multi(c)->make_from_file(
             c.str("filename"), c.obj<TeraMap>("-cfg"), sep ? sep[0] : 0, c.num("-filter"), c.num("-refine"),
             c.flags(), c.str("-secondary"), c.num("-min_add"), c.num("-intervals"), c.num("-freq_limit"),
             c.str("-single_alias_file"), c.str("-skip_file"), c.str("-skip_export_file"), c.rep("-report"));
     }, KOL_INT, nullptr, KOL_REBUILD},
    {"TeraMulti::recall", multi_type,
     "The main recall method.\nThe info stored with the single word candidate is the length of the "
     "interval\nlist that will be used in queries without the single option.\nPer default the third "
     "element "
     "of a result contains not the info (record Id),\nso TeraMulti behaves different from TeraAuto and "
     "TeraEdit. Use TeraMulti::make -info\nto store the record ID in TeraMulti.\nIf you want to use "
     "-phonetics use the constructor with a TeraTransform argument\nto create the TeraMulti object.",
     {kol::str("-model"), kol::num("-min_value", 150), kol::num("-num_cand", 100), kol::num("-max_dist", 70),
      kol::obj("-result", kol_tera_result_type), kol::flag("-no_glob", 0), kol::flag("-transpose", 1),
      kol::flag("-reeval", 20), kol::flag("-no_teaser", 21), kol::flag("-exact", 16),
      kol::flag("-single", 15), kol::flag("-complete", 17), kol::num("-options"),
      kol::str("query").optional()},
     [](KolCall& c) -> KolOut {
         // An unknown model is refused before the kernel runs.
         const int md = kol_model_of(c.str("-model"), 2);
         // The query and the three limits travel inside the new TeraResult, by default 150, 100
         // and 70; recall gets only the pointer and fills that same object. The model is worked
         // out first, so a refused one leaves no result allocated. The finished result holds the
         // index, as its row asks with KOL_HOLDS_SELF.
         return searched(new TeraResult(c.str("query"), c.num("-min_value"), c.num("-num_cand"),
                                        c.num("-max_dist"), nullptr),
                         [&](TeraResult* r) {
                             // Named flags are merged into the raw -options number, so either way
                             // of setting a bit works: -options 1 with -transpose (bit 1) and
                             // -exact (bit 16) gives 1 + 2 + 65536 = 65539. A flag can add a bit
                             // but not clear one set by -options. The lambda borrows c and md by
                             // reference, so it has to run before the handler returns.
                             return multi(c)->recall(r, c.num("-options") | c.flags(), md, nullptr, -1, 3, 100,
                                                     nullptr);
                         });
     }, KOL_OWNED, kol_tera_result_type, KOL_HOLDS_SELF},

    // ---------------------------------------------------------------- TeraMultiAlias
    {"TeraMultiAlias", nullptr,
     "Creates decomposition aliases from multiple single words\nto a multiword made of these single "
     "words.\nThe contents of the log file will be scanned against the database and\nif a multiword spans "
     "over multiple words, it will create an alias\n(add_seps)   Addition separators for word split in "
     "log "
     "file.\n             Space will always be separator\n(max_edit)   Maximum edit distance allowed for "
     "a "
     "word match. Default is exact only.\n(min_qual)   Minimum quality for an approximate hit if edit "
     "distance is not zero\n(penalty)    Alias penalty per split created by this alias.\n(map)        The "
     "TeraMap to use for the scan automaton\n(log_file)   The log file that contains the "
     "multiwords\n(alias_file) Output file. New aliases will be appended to this file",
     {kol::str("-add_seps"), kol::num("-max_edit"), kol::num("-min_qual", 255), kol::num("-penalty", 5),
      kol::obj("map", kol_map_type), kol::str("log_file"), kol::str("alias_file")},
     KOL_DO(new TeraMultiAlias(c.obj<const TeraMap>("map"), c.str("log_file"), c.str("alias_file"),
                               c.num("-penalty"), c.str("-add_seps"), c.num("-max_edit"),
                               c.num("-min_qual"))),
     KOL_OWNED, alias_type},
    {"TeraMultiAlias::initialize", alias_type,
     "Initalizes the decomposition alias generator. Builds the internal automaton.", {},
     KOL_DO(alias(c)->initialize()), KOL_INT},
    {"TeraMultiAlias::process_entry", alias_type,
     "Processes a single entry", {kol::str("line")}, KOL_DO(alias(c)->process_entry(c.str("line"))), KOL_INT},
    {"TeraMultiAlias::dump", alias_type,
     "Dump all new aliases that have appeared at least min_conf times", {kol::num("min_conf")},
     KOL_DO(alias(c)->dump(c.num("min_conf"))), KOL_INT},
};
// clang-format on

KOL_DELETE_ROWS(kol_multi, multi, TeraMulti, multi_type);
// Both classes have rows that hand out owned handles, so both get delete rows, built from the same
// accessor and type text as their other rows.
KOL_DELETE_ROWS(kol_multi, alias, TeraMultiAlias, alias_type);

}  // namespace

KOL_GROUP_COMMANDS(kol_multi, "kol_multi");
// Ties the whole table to the module, so a new command needs only a new entry in rows.
KOL_ROWS(kol_multi, rows);

}  // namespace kol_multi_cmds
