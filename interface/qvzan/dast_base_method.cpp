// The type dast.DastBaseMethod: a field method made by its registered name,
// its recall options set, and handed to a field or a detector of a base
// (DastBase.configure_field, configure_meth_detector).
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_method.h"
#include "qvzan/dast_kinds.h"
#include "qvzan/zan_rows.h"

namespace {

// clang-format off
const ZanRow rows[] = {
    ZAN_DELETE_ROW("DastBaseMethod"),
    // The registry matches the name upper-cased (ASCII letters only).
    {"create_base_method", "DastBaseMethod", "Creates and returns a new DastBaseMethod.",
     {{ZK_STR, "name", "Name of the method to create"}},
     ZAN_DO(return zan_owned(a, MagicConstructor<DastBaseMethod>::produce_by_name(in[0].s))), ZAN_STATIC},
    {"configure_recall_options", "int", "Reconfigures the recall options in the method.",
     {{ZK_STR, "config_string", "Recall options config string for reconfiguration"}},
     ZAN_DO(return a.int_result(in.me<DastBaseMethod>()->configure_recall_options(in[0].s)))},
};
// clang-format on
const int registered = zan_register_rows("DastBaseMethod", rows, nullptr, zan_row_self<DastBaseMethod>);

}  // namespace
