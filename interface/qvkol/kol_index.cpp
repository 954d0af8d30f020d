// The string-table group: tables of strings addressed by id (TeraIndex),
// built from a text file or a Tcl list, stored and read back.
#include "ace/core/reporter.h"
#include "tera/list/index.h"

#include "kol/command.h"
#include "kol/kol.h"
#include "kol/row.h"
#include "kol_tera_types.h"

KolModule kol_index = {0, nullptr, __FILE__, nullptr};

namespace kol_index_cmds {
namespace {

constexpr auto idx = kol_self<TeraIndex>;

constexpr KolWord filename = kol::str("filename");

// clang-format off
const KolRow rows[] = {
    {"TeraIndex", nullptr, nullptr, {}, KOL_DO(new TeraIndex()), KOL_OWNED, kol_index_type},
    {"TeraIndex::factory", nullptr,
     "Create a new TeraIndex object by loading it from file\n", {filename},
     KOL_DO(AceWrap::factory_path(c.str("filename"), TeraIndex::TYPE_NAME)), KOL_OWNED, kol_index_type},
    {"TeraIndex::make", kol_index_type,
     "Makes the tera index structure from data in memory.\nThis takes a copy of all string data.",
     {kol::flag("-comp", 0), kol::report("-report"), filename},
     KOL_DO(idx(c)->make(c.str("filename"), c.flags() != 0, c.rep("-report"))), KOL_INT, nullptr,
     KOL_REBUILD},
    // The reporter stands before the list, so a list alone is taken for the
    // reporter and refused.
    {"TeraIndex::list_make", kol_index_type,
     "Makes the tera index structure from a list of TCL strings.",
     {kol::flag("-comp", 0), kol::obj("rep", kol_option_type<AceReporter*>).optional(), kol::tcl("strings")},
     [](KolCall& c) -> KolOut {
         const char** words = nullptr;
         const int n = c.h.get_string_list(c.tcl("strings"), &words);
         return idx(c)->list_make(n, const_cast<char**>(words), c.flags() != 0, 0, c.obj<AceReporter>("rep"));
     }, KOL_INT, nullptr, KOL_REBUILD},
    {"TeraIndex::dump", kol_index_type,
     "Writes this object to the specified file name.", {kol::report("-report"), filename},
     KOL_DO(idx(c)->dump(c.str("filename"), c.rep("-report"))), KOL_WIDE},
    {"TeraIndex::load", kol_index_type,
     "Loads a file with the given name.", {kol::flag("-map", 0), filename},
     KOL_DO(idx(c)->load(c.str("filename"), c.flags() ? 1 : 0, AceReporter::use_default())), KOL_WIDE,
     nullptr, KOL_REBUILD},
    // A negative id reads as a large unsigned one: no string.
    {"TeraIndex::get_line", kol_index_type, nullptr, {kol::num("ind")},
     KOL_DO(idx(c)->get_line(unsigned(c.num("ind")), &c.h.arena)), KOL_STRING},
    {"TeraIndex::get_size", kol_index_type,
     "Gets the size of start array.", {}, KOL_DO(long(int32_t(idx(c)->count))), KOL_LONG},
};
// clang-format on

KOL_DELETE_ROWS(kol_index, index, TeraIndex, kol_index_type);

}  // namespace

KOL_GROUP_COMMANDS(kol_index, "kol_index");
KOL_ROWS(kol_index, rows);

}  // namespace kol_index_cmds
