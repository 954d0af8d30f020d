// Base-data maintenance: difference files (DamoDiff and its dimension and
// relation variants, all recorded as DamoDiff) and the table completer.
//
// A difference object serves one update: its outputs are in place when
// update returns, and a second update or a later add_diff is refused. The
// variant commands answer -1 (a Tcl error) for an object of another class.
#include <string>
#include <utility>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "damo/maintain/diff.h"
#include "damo/maintain/dimension_diff.h"
#include "damo/maintain/table_completer.h"

#include "kol/row.h"
#include "kol_damo.h"

namespace kol_damo_maintain_cmds {
namespace {

using damo_type::base;
using damo_type::completer;
using damo_type::diff;

// Chooses the class that make_diff builds and is not kept afterwards. All three classes are
// recorded under the one type text diff, so every DamoDiff row takes a handle of any kind, and a
// call that does not suit the object's class is only found out when the method runs.
enum DiffKind { PLAIN, DIMENSION, RELATION };

// Shared by the three constructor rows, which differ only in the kind they pass. It reads its
// arguments by the names in diff_words, so a word renamed there must be renamed here too. The rows
// are KOL_OWNED: the new object belongs to its handle until ~DamoDiff deletes it.
DamoDiff* make_diff(KolCall& c, int kind) {
    // One word gives two values: obj<int> yields the array and num, on the next line, its length.
    // For the list {0 2}, ids points at 0 and 2 and count is 2.
    int* ids = c.obj<int>("id_list");
    // Without the option, implicit is 1, the default set in diff_words; a script must pass 0 to
    // turn it off.
    const int count = c.num("id_list"), fields = c.num("num_fields"), purge = c.num("purge"),
              implicit = c.num("-implicit_delete");
    // The dimension id is the first id field: a dimension diff needs one.
    if (kind == DIMENSION && count < 1) throw AceException("A dimension diff needs at least one id field");
    // The four numbers after ids are all int, so the compiler would not notice two of them
    // swapped. With id_list {0 2}, num_fields 5, purge 0 and no option, the constructor receives
    // count 2, fields 5, purge 0 and implicit 1. The same order holds for all three classes.
    if (kind == DIMENSION) return new DamoDimensionDiff(ids, count, fields, purge, implicit);
    // The check for at least one id covers dimension diffs alone; for this kind and the plain one
    // an empty id_list goes on to the constructor with count 0.
    if (kind == RELATION) return new DamoRelationDiff(ids, count, fields, purge, implicit);
    // Reached for PLAIN and, because kind is a plain int, for any value that is neither DIMENSION
    // nor RELATION.
    return new DamoDiff(ids, count, fields, purge, implicit);
}

// For rows whose type text is diff. The constructor rows have nullptr there and so no object to
// fetch.
constexpr auto dif = kol_self<DamoDiff>;
constexpr auto comp = kol_self<DamoTableCompleter>;

// Shown by both set_del_file and set_explicit_del_file, which call different methods of the diff;
// an edit here changes the help of both.
#define DEL_FILE_HELP                                                                                     \
    "Add delete output file ready for use in update\nCAUTION: Calling this method overwrites the delete " \
    "output file\nand truncates it to zero length.\n"

// Help-first alone, unlike the hf of the extraction commands, which also carries KOL_CHANGES_SELF.
// A row copied from there to here keeps its text but loses that flag.
constexpr unsigned hf = KOL_HELP_FIRST;
// The word rep is read in two ways: the DamoDiff rows use c.rep, the completer rows
// c.rep_or_default.
constexpr KolWord file = kol::str("file"), rep = kol::report("-rep");
// The common arguments of the three diff constructors: the option, then id_list, num_fields and
// purge. A vector is filled at start-up, and objects of one source file are initialised in the
// order they are defined, so this must stay above rows, which takes its words from it.
const std::vector<KolWord> diff_words = {kol::num("-implicit_delete", 1), kol::ints("id_list"),
                                         kol::num("num_fields"), kol::num("purge")};

// clang-format off
const KolRow rows[] = {
    // ---------------------------------------------------------------- DamoDiff
    {"DamoDiff", nullptr, "Object for applying difference files to data files\n", diff_words,
     KOL_DO(make_diff(c, PLAIN)), KOL_OWNED, diff},
    {"create_damo_dimension_diff", nullptr,
     "Object for applying difference files to data files on a dimension table\n", diff_words,
     KOL_DO(make_diff(c, DIMENSION)), KOL_OWNED, diff, KOL_NAME_TIMER},
    {"create_damo_relation_diff", nullptr,
     "Object for applying difference files to data files on the relation table\n", diff_words,
     KOL_DO(make_diff(c, RELATION)), KOL_OWNED, diff, KOL_NAME_TIMER},
    {"DamoDiff::add_cascading_deletions", diff,
     "Adds the cascading deletions to the damo diff of the relation table", {kol::str("cascading_file")},
     KOL_DO(dif(c)->add_cascading_deletions(c.str("cascading_file"))), KOL_INT, nullptr, hf},
    {"DamoDiff::add_diff", diff, "Add a difference file ready for application by using the update method\n",
     {rep, kol::str("diff")}, KOL_DO(dif(c)->add_diff(c.str("diff"), c.rep("-rep"))), KOL_INT, nullptr, hf},
    {"DamoDiff::add_file", diff, "Add an input, output file pair ready for use in update\n",
     {kol::str("data_in"), kol::str("data_out")},
     KOL_DO(dif(c)->file_io().insert(c.str("data_in"), c.str("data_out"))), KOL_INT, nullptr, hf},
    {"DamoDiff::close_debug_file", diff, "Closes the debug file", {},
     KOL_DO(dif(c)->close_debug_file()), KOL_INT, nullptr, hf},
    {"DamoDiff::init_dimension_diff", diff,
     "Initializes a dimension diff\n(table_name)          Name of the table to be processed\n"
     "(num_relation_fields) Number of fields in the relation table\n"
     "(id_list)             List of id fields in the relation table",
     {kol::str("table_name"), kol::num("num_relation_fields"), kol::ints("id_list")},
     KOL_DO(dif(c)->init_dimension_diff(c.str("table_name"), c.num("num_relation_fields"),
                                        c.obj<int>("id_list"), c.num("id_list"))),
     KOL_INT, nullptr, hf},
    {"DamoDiff::init_relation_diff", diff,
     "Initializes a dimension diff\n(main_base)       Name of the table to be processed\n"
     "(num_master)      Number of fields in master table\n(num_relation)    Number of fields in relation "
     "table\n(master_join_idx) Index of master join field in the base\n(slave_join_idx)  Index of slave "
     "join field in the base\n",
     {kol::obj("main_base", base), kol::num("num_master"), kol::num("num_relation"),
      kol::num("master_join_idx"), kol::num("slave_join_idx")},
     KOL_DO(dif(c)->init_relation_diff(c.obj<DastBase>("main_base"), c.num("num_master"),
                                       c.num("num_relation"), c.num("master_join_idx"),
                                       c.num("slave_join_idx"))),
     KOL_INT, nullptr, hf},
    {"DamoDiff::set_debug_file", diff, "Sets the file as destination for debug output", {file},
     KOL_DO(dif(c)->set_debug_file(c.str("file"))), KOL_INT, nullptr, hf},
    {"DamoDiff::set_del_file", diff, DEL_FILE_HELP, {kol::str("data_out")},
     KOL_DO(dif(c)->set_del_file(c.str("data_out"))), KOL_INT, nullptr, hf},
    {"DamoDiff::set_explicit_del_file", diff, DEL_FILE_HELP, {file},
     KOL_DO(dif(c)->set_explicit_del_file(c.str("file"))), KOL_INT, nullptr, hf},
    {"DamoDiff::update", diff,
     "Run the update, applying all diffs to all data files.\nOn exit the object is 'used' and would need to "
     "be reconfigured to rerun\n", {rep},
     KOL_DO(dif(c)->update(c.rep("-rep"))), KOL_INT, nullptr, hf},

    // ---------------------------------------------------------------- table completer
    // The outputs are named after both tables: both file options must be given.
    {"DamoTableCompleter", nullptr, nullptr,
     {kol::str("-master_input").needed("Missing file option"),
      kol::str("-relation_input").needed("Missing file option"), kol::str("-slave_input"),
      kol::num("-master_master_idx"), kol::num("-master_relation_idx"), kol::num("-slave_relation_idx", 1),
      kol::num("-slave_slave_idx"), kol::num("-num_master"), kol::num("-num_relation"), kol::num("-num_slave"),
      kol::str("-join_type", "inner"), kol::ints("-relation_ids"), kol::str("-unknown_id", "<unknown>"),
      kol::num("-consolidate_relation")},
     KOL_DO(new DamoTableCompleter(
         c.str("-master_input"), c.str("-relation_input"), c.str("-slave_input"), c.num("-master_master_idx"),
         c.num("-master_relation_idx"), c.num("-slave_relation_idx"), c.num("-slave_slave_idx"),
         c.num("-num_master"), c.num("-num_relation"), c.num("-num_slave"), c.str("-join_type"),
         c.obj<int>("-relation_ids"), c.num("-relation_ids"), c.str("-unknown_id"),
         c.num("-consolidate_relation"))),
     KOL_OWNED, completer},
    // "-rep" absent: the default reporter in force.
    {"DamoTableCompleter::delete_entries", completer, nullptr,
     {rep, kol::str("-master_del_file"), kol::str("-relation_del_file"), kol::str("-slave_del_file")},
     KOL_DO(comp(c)->delete_entries(c.str("-master_del_file"), c.str("-relation_del_file"),
                                    c.str("-slave_del_file"), c.rep_or_default("-rep"))),
     KOL_INT},
    {"DamoTableCompleter::dump_delset", completer, nullptr, {rep, kol::str("filename")},
     KOL_DO(comp(c)->dump_delset(c.str("filename"), c.rep_or_default("-rep"))), KOL_INT},
    {"DamoTableCompleter::run", completer, nullptr, {rep}, KOL_DO(comp(c)->run(c.rep_or_default("-rep"))),
     KOL_INT},
    {"DamoTableCompleter::set_main_base", completer, nullptr, {kol::obj("main_base", base)},
     KOL_DO(comp(c)->set_main_base(c.obj<DastBase>("main_base"))), KOL_INT},
};
// clang-format on

// The virtual destructor closes the files and gives a relation diff's base
// reference back.
DAMO_DELETE_COMMANDS(damo_diff, DamoDiff, diff);

// Plain delete matches the new in the DamoTableCompleter row. The type text must be the one that
// row records, or the destructor would not accept its handles.
DAMO_DELETE_COMMANDS(damo_completer, DamoTableCompleter, completer);

}  // namespace

// Hands the whole table to the group, so a new command needs only a new row. The destructors and
// ident commands are not in the table; the DAMO_DELETE_COMMANDS lines register those. The other
// command files also call their table rows, and the enclosing namespace keeps them apart.
KOL_ROWS(kol_damo, rows);

}  // namespace kol_damo_maintain_cmds
