// The type dast.DastBase: a base made from field names and settings, its
// properties read and set, its fields and detectors looked up, printed and
// deleted. The Python object holds one of the base's references.
#include "dast/base/dast_base.h"
#include "ace/core/reporter.h"
#include "dast/method/dast_storage_type.h"
#include "qvzan/dast_kinds.h"
#include "qvzan/zan_rows.h"

template <>
void ZanModule<DastBase>::destroy(void* kernel) {
    DastBaseRecall::release(static_cast<DastBase*>(kernel));
}

namespace dast_base_py {
namespace {

// At most one level per field: a larger count only makes empty levels, and a
// huge one would exhaust memory before the base exists.
constexpr int MAX_ABSTRACTS = DastBase::MAX_FIELDS;

PyObject* make_base(ZanArgs&, ZanIn& in) {
    int num_abstracts = int(in[8].i);
    if (num_abstracts > MAX_ABSTRACTS) {
        return PyErr_Format(zan_cache.value_error, "Too many abstraction levels: %d (at most %d)",
                            num_abstracts, MAX_ABSTRACTS);
    }
    return zan_made(in,
                    new DastBase(in[0].list, int(in[0].i), in[1].s, in[2].s, in[3].s, in[4].s, int(in[5].i),
                                 dast_sort_level(in[6].s), in[7].s, num_abstracts, int(in[9].i)));
}

DastBase* base(ZanIn& in) {
    return in.me<DastBase>();
}

#include "dast_base_rows.inc"

}  // namespace
}  // namespace dast_base_py
