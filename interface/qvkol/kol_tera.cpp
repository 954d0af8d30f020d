// The text-level utilities: scan graphs, transformations, transitions,
// corrections, rescaling, string statistics and the free text commands.
#include <string>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/io/file.h"
#include "qvcpp/quorvane.h"
#include "tera/compare/transition.h"
#include "tera/text/map.h"
#include "tera/transform/transform.h"

#include "kol/command.h"
#include "kol/kol.h"
#include "kol/row.h"
#include "kol_tera_types.h"

// The group record is exported as a data symbol of the library.
extern "C" {
__attribute__((visibility("default"))) KolModule kol_tera = {0, nullptr, __FILE__, nullptr};
}

namespace kol_tera_cmds {
namespace {

constexpr auto trafo = kol_self<TeraTransform>;
constexpr auto trans = kol_self<TeraTransition>;

constexpr KolWord string = kol::str("string"), file = kol::str("file");

// clang-format off
const KolRow rows[] = {
    // ---------------------------------------------------------------- TeraTransform
    {"TeraTransform", nullptr,
     "Private constructor for TeraTransform cannot be called", {}, KOL_DO(nullptr), KOL_OWNED,
     kol_transform_type, 0,
     "TeraTransform_priv"},
    // A description is code (scripted transformations): it comes from the
    // operator's scripts, never from records. A chain with a part that names
    // nothing gives no transformation.
    {"TeraTransform::factory", nullptr,
     "Returns a TeraTransform object with the given description.",
     {kol::str("func"), kol::str("encoding").optional()},
     KOL_DO(TeraTransform::factory(c.str("func"), c.str("encoding"))), KOL_OWNED, kol_transform_type},
    {"TeraTransform::code", kol_transform_type,
     "This function transforms a string into another string", {string},
     KOL_DO(trafo(c)->code(c.str("string"), &c.h.arena)), KOL_STRING},
    {"TeraTransform::eval", kol_transform_type,
     "This function transforms a string into an integer\nTransform must produce a number to work properly",
     {string}, KOL_DO(trafo(c)->eval(c.str("string"))), KOL_INT},
    {"TeraTransform::set_resource_path", nullptr,
     "Publish resources path.\n", {kol::str("path")}, KOL_DO(qv_set_resources_path(c.str("path"))), KOL_INT},

    // ---------------------------------------------------------------- TeraTransition
    // The statistics keep a copy of the map.
    {"TeraTransition", nullptr,
     "Instantiates a transition counting object using a map.\nThe triple flag triggers usage of trigrams as "
     "well", {kol::flag("-triple", 0), kol::obj("map", kol_map_type)},
     KOL_DO(new TeraTransition(c.obj<const TeraMap>("map"), c.flags() ? 1 : 0)), KOL_OWNED,
     kol_transition_type},
    {"TeraTransition::make", kol_transition_type,
     "Reads a terafile counting the character transitions", {file},
     [](KolCall& c) -> KolOut {
         if (!AceFile::exists(c.str("file"))) throw AceException("File not found", "%s", c.str("file"));
         const int n = trans(c)->make(c.str("file"));
         return n < 0 ? n : 0;
     }, KOL_INT},
    {"TeraTransition::stat", kol_transition_type, nullptr, {string}, KOL_DO(trans(c)->stat(c.str("string"))),
     KOL_INT},
    {"TeraTransition::eval", kol_transition_type, nullptr, {string}, KOL_DO(trans(c)->eval(c.str("string"))),
     KOL_INT},
    {"TeraTransition::dump", kol_transition_type,
     "dumps a binary version of character transition stats", {kol::report("-report"), file},
     KOL_DO(trans(c)->dump(c.str("file"), c.rep("-report"))), KOL_WIDE},
    {"TeraTransition::load", kol_transition_type,
     "loads a binary file with character transitions", {kol::flag("-map", 0), file},
     KOL_DO(trans(c)->load(c.str("file"), c.flags() ? 1 : 0, AceReporter::use_default())), KOL_WIDE},
};
// clang-format on

KOL_DELETE_ROWS(kol_tera, transform, TeraTransform, kol_transform_type);
KOL_DELETE_ROWS(kol_tera, transition, TeraTransition, kol_transition_type);

}  // namespace

KOL_GROUP_COMMANDS(kol_tera, "kol_tera");
KOL_ROWS(kol_tera, rows);

}  // namespace kol_tera_cmds
