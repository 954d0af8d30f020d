// The type tera.TeraRescale: quality rescale tables made from a shape and its
// parameters, read quality by quality.
#include "qvzan/tera_text.h"
#include "qvzan/zan_rows.h"
#include "tera/compare/rescale.h"

namespace tera_rescale_py {
namespace {

PyObject* create_shape(ZanArgs& a, ZanIn& in) {
    int shape = int(in[0].i);
    const char* custom = in[3].s;
    TeraRescaleDescription d;
    d.shape = shape;
    d.offset = int(in[2].i);
    d.threshold = int(in[1].i);
    d.keepPerfect = in[4].i ? 1 : 0;
    // Values that are not 256 integers leave the shape without values: the
    // kernel then warns and makes no table.
    if (shape == TeraRescale::CUSTOM && custom) {
        TeraRescale::create_shape(&d, custom);
    }
    // A threshold above 255 is refused by the kernel with a warning.
    return a.object_result(&zan_type_info("TeraRescale"), "TeraRescale", TeraRescale::create(&d, 1),
                           &ZanModule<TeraRescale>::destroy, nullptr);
}

PyObject* rescale(ZanArgs&, ZanIn& in) {
    // The table holds the qualities 0 to 255 only.
    long long quality = in[0].i;
    if (quality < 0 || quality > 255) {
        PyErr_Format(zan_cache.value_error, "Quality %d is outside 0 to 255", int(quality));
        return nullptr;
    }
    // Negative values (filtered qualities) are results, not errors.
    return PyLong_FromLong(in.me<const TeraRescale>()->table[quality]);
}

const int registered = (ZanModule<TeraRescale>::info = &zan_type_info("TeraRescale"), 0);

#include "tera_rescale_rows.inc"

}  // namespace
}  // namespace tera_rescale_py
