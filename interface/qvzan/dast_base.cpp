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

const ZanRow base_init = {"__init__",
                          "None",
                          "Creates a new DastBase.",
                          {{ZK_DAST_STRS, "names", "List of field names"},
                           {ZK_OPT_STR, "session", "Optional session configuration string"},
                           {ZK_OPT_STR, "filename", "Optional output filename"},
                           {ZK_OPT_STR, "access_dir", "Optional directory for access files"},
                           {ZK_OPT_STR, "encoding", "Character encoding", "utf-8"},
                           {ZK_INT, "presort", "Number of presort files"},
                           {ZK_OPT_STR, "sort", "Sort mode string", "NONE"},
                           {ZK_OPT_STR, "version", "Optional version string"},
                           {ZK_INT, "num_abstracts", "Number of abstraction levels"},
                           {ZK_INT, "num_hierarchies", "Number of hierarchies"}},
                          make_base};

DastBase* base(ZanIn& in) {
    return in.me<DastBase>();
}

#define QV_GET(name, type, result, doc, expr) \
    { name, type, doc, {}, ZAN_DO(return result(base(in)->expr)) }
#define QV_ONE(name, type, result, doc, arg, expr) \
    { name, type, doc, {arg}, ZAN_DO(return result(base(in)->expr)) }
constexpr ZanArg FIELD_NAME = {ZK_STR, "field", "Name of the field to look up"};

// clang-format off
const ZanRow rows[] = {
    ZAN_DELETE_ROW("DastBase"),
    QV_ONE("set_base_name", "int", a.int_result, "Sets the name of the base.", (ZanArg{ZK_STR, "name",
     "The new base name"}),
           set_base_name(in[0].s)),
    QV_ONE("set_session", "int", a.int_result, "Replaces the configuration of a session.",
           (ZanArg{ZK_STR, "config", "The new session configuration string"}), set_session(in[0].s)),
    QV_GET("get_encoding", "str", a.str_result, "Returns a string containing the project encoding.",
     get_encoding()),
    QV_GET("get_preSort", "int", a.int_result, "Returns the number of presort files.", get_preSort()),
    QV_GET("get_sort", "int", a.int_result, "Returns the sort level (0-100).", get_sort()),
    {"get_version_string", "str | None", "Returns a string containing the current Quorvane version.", {},
     ZAN_DO(return a.str_result(base(in)->get_version_string())), ZAN_UNCHECKED},
    {"get_session_config", "str | None", "Returns the string that can be used to configure a session.", {},
     ZAN_DO(return a.str_result(base(in)->get_session_config())), ZAN_UNCHECKED},
    QV_GET("get_num_fields", "int", a.int_result, "Returns the number of fields in base.", get_num_fields()),
    QV_GET("get_num_records", "int", a.int_result, "Returns the number of static records in the database.",
           get_num_records()),
    QV_ONE("get_field_type", "int", a.int_result,
           "Gets the field type for the specified field as a combination of DastFieldFlags.",
           (ZanArg{ZK_REQ_INT, "field", "Field index for which the type will be returned"}),
           get_field_type(int(in[0].i))),
    QV_ONE("get_field_name", "str", a.str_result, "Gets the name of the specified field.",
           (ZanArg{ZK_REQ_INT, "field", "Field index for which the name will be returned"}),
           get_field_name(int(in[0].i))),
    QV_ONE("get_field_index", "int", a.int_result, "Get the index number from a fieldname.",
           (ZanArg{ZK_STR, "fieldname", "Field name to look up"}), get_field_index(in[0].s)),
    QV_ONE("get_field_num_unique", "int", a.int_result, "Gets the number of different entries on a field.",
           (ZanArg{ZK_REQ_INT, "field", "Field index for which the number will be returned"}),
           get_field_num_unique(int(in[0].i))),
    QV_ONE("get_detector_index", "int", a.int_result, "Converts a detector name into an index.",
           (ZanArg{ZK_STR, "name", "Name of the detector"}), get_detector_index(in[0].s)),
    {"get_to_block_id", "int", "Returns the block to which the data is covered (non-inclusive).", {},
     ZAN_DO(return zan_wide_code(a, int64_t(base(in)->get_to_block_id())))},
    // Sign-extended: -1 stores the all-ones id.
    {"set_to_block_id", "int", "Sets the block to which the data is covered (non-inclusive).",
     {{ZK_REQ_INT, "block_id", "The new block id"}},
     ZAN_DO(return zan_plain_int(base(in)->set_to_block_id(uint64_t(int64_t(int(in[0].i))))))},
    QV_ONE("get_detector_bin_name", "str", a.str_result,
           "Prepares a string with the detector file name.\n"
           "The format is: [access_dir]/[detectorname].det.bin",
           (ZanArg{ZK_REQ_INT, "det", "Detector index for which the file name will be returned"}),
           get_detector_bin_name(int(in[0].i), &a.arena)),
    {"set_latelink_field", "int", "Sets or unsets the late link flag for a given field.",
     {{ZK_STR, "fieldname", "Name of the field to be changed"},
      {ZK_REQ_INT, "latelink", "1 to enable late linking, 0 to disable"}},
     ZAN_DO(return a.int_result(base(in)->set_latelink_field(base(in)->get_field_index(in[0].s),
      int(in[1].i))))},
    QV_ONE("get_latelink_field", "int", a.int_result, "Returns the late link flag for a given field.",
     FIELD_NAME,
           get_latelink_field(base(in)->get_field_index(in[0].s))),
    QV_ONE("print", "int", a.int_result, "Prints out some basic information about this object.",
           (ZanArg{ZK_BINDING, "report", "Reporter object to print to", "AceReporter"}),
           print(static_cast<AceReporter*>(in[0].p))),
    ZAN_WITH_ROWS,
};
// clang-format on
const int registered = zan_register_init("DastBase", base_init) +
                       zan_register_rows("DastBase", rows, nullptr, zan_row_self<DastBase>);

}  // namespace
