// The type tera.TeraRescale: quality rescale tables made from a shape and its
// parameters, read quality by quality.
#include "qvzan/tera_text.h"
#include "tera/compare/rescale.h"

namespace {

ZanTypeInfo& rescale_info() {
    return zan_type_info("TeraRescale");
}

void destroy_rescale(void* kernel) {
    delete static_cast<TeraRescale*>(kernel);
}

PyObject* rescale_create_shape(PyObject*, PyObject* args, PyObject* kwargs) {
    int shape = 0, threshold = 190, penalty = 0;
    const char* custom = nullptr;
    bool keep_perfect = false;
    return zan_call(
        "TeraRescale.create_shape", "Creates a new object for rescaling qualities to confidences.", args,
        kwargs,
        [&](ZanArgs& a) {
            shape = tera_get_req_enum(a, tera_enum("RescaleShape"), "shape", "Rescaling shape");
            threshold = a.get_int("threshold", "Quality threshold (0-255)", 190);
            penalty = a.get_int("penalty", "Penalty value", 0);
            custom = a.get_opt_str("custom", "Custom rescaling function string", nullptr);
            keep_perfect = a.get_kw_flag("keep_perfect", "Keep perfect quality value (255) unchanged");
        },
        [&](ZanArgs& a) {
            TeraRescaleDescription d;
            d.shape = shape;
            d.offset = penalty;
            d.threshold = threshold;
            d.keepPerfect = keep_perfect ? 1 : 0;
            // Values that are not 256 integers leave the shape without values:
            // the kernel then warns and makes no table.
            if (shape == TeraRescale::CUSTOM && custom) {
                TeraRescale::create_shape(&d, custom);
            }
            // A threshold above 255 is refused by the kernel with a warning.
            return a.object_result(&rescale_info(), "TeraRescale", TeraRescale::create(&d, 1),
                                   destroy_rescale, nullptr);
        });
}

PyObject* rescale_delete(PyObject* self, PyObject* args, PyObject* kwargs) {
    return tera_delete(self, "TeraRescale.delete", "Destructor of C++ object of type TeraRescale", args,
                       kwargs);
}

PyObject* rescale_rescale(PyObject* self, PyObject* args, PyObject* kwargs) {
    const TeraRescale* r = nullptr;
    int quality = 0;
    return zan_call(
        "TeraRescale.rescale",
        "Calculates the confidence for the given quality.\nA negative confidence means that the quality is "
        "filtered.",
        args, kwargs,
        [&](ZanArgs& a) {
            r = static_cast<const TeraRescale*>(a.get_self(self, &rescale_info(), "TeraRescale"));
            quality = a.get_req_int("quality", "Quality value (0-255)");
        },
        [&](ZanArgs&) -> PyObject* {
            // The table holds the qualities 0 to 255 only.
            if (quality < 0 || quality > 255) {
                PyErr_Format(zan_cache.value_error, "Quality %d is outside 0 to 255", quality);
                return nullptr;
            }
            // Negative values (filtered qualities) are results, not errors.
            return PyLong_FromLong(r->table[quality]);
        });
}

PyObject* rescale_check_monotonicity(PyObject* self, PyObject* args, PyObject* kwargs) {
    const TeraRescale* r = nullptr;
    return zan_call(
        "TeraRescale.check_monotonicity", "Checks the rescale for monotonicity.", args, kwargs,
        [&](ZanArgs& a) {
            r = static_cast<const TeraRescale*>(a.get_self(self, &rescale_info(), "TeraRescale"));
        },
        [&](ZanArgs& a) { return a.int_result(TeraRescale::check_monotonicity(r)); });
}

// Registered in this order; the type's table lists them last first.
ZanMethodNode nodes[] = {
    {nullptr, "create_shape", rescale_create_shape, 35, nullptr, "TeraRescale"},
    {nullptr, "delete", rescale_delete, 3, nullptr, "None"},
    {nullptr, "rescale", rescale_rescale, 3, nullptr, "int"},
    {nullptr, "check_monotonicity", rescale_check_monotonicity, 3, nullptr, "int"},
};
const int registered = [] {
    zan_register_type(rescale_info(), nodes);
    ZanModule<TeraRescale>::info = &rescale_info();
    return 0;
}();

}  // namespace
