// The type dast.DastBaseMethod: a field method made by its registered name,
// its recall options set, and handed to a field or a detector of a base
// (DastBase.configure_field, configure_meth_detector).
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_method.h"
#include "qvzan/dast_kinds.h"
#include "qvzan/zan_rows.h"

namespace dast_base_method_py {
namespace {

#include "dast_base_method_rows.inc"

}  // namespace
}  // namespace dast_base_method_py
