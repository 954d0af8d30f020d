// The type dast.DastBase: a base made from field names and settings, its
// properties read and set, its fields and detectors looked up, printed and
// deleted. The Python object holds one of the base's references.
#include "dast/base/dast_base.h"
#include "ace/core/reporter.h"
#include "dast/method/dast_storage_type.h"
#include "qvzan/dast_kinds.h"

template <>
void ZanModule<DastBase>::destroy(void* kernel) {
    DastBaseRecall::release(static_cast<DastBase*>(kernel));
}

namespace {

// At most one level per field: a larger count only makes empty levels, and a
// huge one would exhaust memory before the base exists.
constexpr int MAX_ABSTRACTS = DastBase::MAX_FIELDS;

int base_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    const char* const* names = nullptr;
    int num_names = 0;
    const char *session = nullptr, *filename = nullptr, *access_dir = nullptr, *encoding = nullptr;
    const char *sort = nullptr, *version = nullptr;
    int presort = 0, num_abstracts = 0, num_hierarchies = 0;
    return zan_dast_init<DastBase>(
        self, "DastBase", "Creates a new DastBase.", args, kwargs,
        [&](ZanArgs& a) {
            names = zan_get_str_list(a, "names", "List of field names", &num_names);
            session = a.get_opt_str("session", "Optional session configuration string", nullptr);
            filename = a.get_opt_str("filename", "Optional output filename", nullptr);
            access_dir = a.get_opt_str("access_dir", "Optional directory for access files", nullptr);
            encoding = a.get_opt_str("encoding", "Character encoding", "utf-8");
            presort = a.get_int("presort", "Number of presort files", 0);
            sort = a.get_opt_str("sort", "Sort mode string", "NONE");
            version = a.get_opt_str("version", "Optional version string", nullptr);
            num_abstracts = a.get_int("num_abstracts", "Number of abstraction levels", 0);
            num_hierarchies = a.get_int("num_hierarchies", "Number of hierarchies", 0);
        },
        [&](ZanArgs&) -> DastBase* {
            if (num_abstracts > MAX_ABSTRACTS) {
                PyErr_Format(zan_cache.value_error, "Too many abstraction levels: %d (at most %d)",
                             num_abstracts, MAX_ABSTRACTS);
                return nullptr;
            }
            return new DastBase(names, num_names, session, filename, access_dir, encoding, presort,
                                dast_sort_level(sort), version, num_abstracts, num_hierarchies);
        });
}

// A method without parameters: op converts its kernel value.
template <class Op>
PyObject* base_call(const char* name, const char* doc, PyObject* self, PyObject* args, PyObject* kwargs,
                    Op&& op) {
    DastBase* b = nullptr;
    return zan_call(
        name, doc, args, kwargs, [&](ZanArgs& a) { b = zan_self<DastBase>(a, self); },
        [&](ZanArgs& a) { return op(a, b); });
}

// A method with one required int parameter.
template <class Op>
PyObject* base_int_call(const char* name, const char* doc, const char* param, const char* help,
                        PyObject* self, PyObject* args, PyObject* kwargs, Op&& op) {
    DastBase* b = nullptr;
    int value = 0;
    return zan_call(
        name, doc, args, kwargs,
        [&](ZanArgs& a) {
            b = zan_self<DastBase>(a, self);
            value = a.get_req_int(param, help);
        },
        [&](ZanArgs& a) { return op(a, b, value); });
}

// A method with one required str parameter.
template <class Op>
PyObject* base_str_call(const char* name, const char* doc, const char* param, const char* help,
                        PyObject* self, PyObject* args, PyObject* kwargs, Op&& op) {
    DastBase* b = nullptr;
    const char* text = nullptr;
    return zan_call(
        name, doc, args, kwargs,
        [&](ZanArgs& a) {
            b = zan_self<DastBase>(a, self);
            text = a.get_str(param, help);
        },
        [&](ZanArgs& a) { return op(a, b, text); });
}

PyObject* base_delete(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_dast_delete("DastBase.delete", "Destructor of C++ object of type DastBase", self, args,
                           kwargs);
}

PyObject* base_enter(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_dast_enter("DastBase.__enter__", self, args, kwargs);
}

PyObject* base_exit(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zan_dast_exit("DastBase.__exit__", self, args, kwargs);
}

PyObject* base_set_base_name(PyObject* self, PyObject* args, PyObject* kwargs) {
    return base_str_call("DastBase.set_base_name", "Sets the name of the base.", "name", "The new base name",
                         self, args, kwargs, [](ZanArgs& a, DastBase* b, const char* name) {
                             return a.int_result(b->set_base_name(name));
                         });
}

PyObject* base_set_session(PyObject* self, PyObject* args, PyObject* kwargs) {
    return base_str_call(
        "DastBase.set_session", "Replaces the configuration of a session.", "config",
        "The new session configuration string", self, args, kwargs,
        [](ZanArgs& a, DastBase* b, const char* config) { return a.int_result(b->set_session(config)); });
}

PyObject* base_get_encoding(PyObject* self, PyObject* args, PyObject* kwargs) {
    return base_call("DastBase.get_encoding", "Returns a string containing the project encoding.", self, args,
                     kwargs, [](ZanArgs& a, DastBase* b) { return a.str_result(b->get_encoding()); });
}

PyObject* base_get_presort(PyObject* self, PyObject* args, PyObject* kwargs) {
    return base_call("DastBase.get_preSort", "Returns the number of presort files.", self, args, kwargs,
                     [](ZanArgs& a, DastBase* b) { return a.int_result(b->get_preSort()); });
}

PyObject* base_get_sort(PyObject* self, PyObject* args, PyObject* kwargs) {
    return base_call("DastBase.get_sort", "Returns the sort level (0-100).", self, args, kwargs,
                     [](ZanArgs& a, DastBase* b) { return a.int_result(b->get_sort()); });
}

PyObject* base_get_version_string(PyObject* self, PyObject* args, PyObject* kwargs) {
    return base_call("DastBase.get_version_string",
                     "Returns a string containing the current Quorvane version.", self, args, kwargs,
                     [](ZanArgs& a, DastBase* b) {
                         a.check = false;
                         return a.str_result(b->get_version_string());
                     });
}

PyObject* base_get_session_config(PyObject* self, PyObject* args, PyObject* kwargs) {
    return base_call("DastBase.get_session_config",
                     "Returns the string that can be used to configure a session.", self, args, kwargs,
                     [](ZanArgs& a, DastBase* b) {
                         a.check = false;
                         return a.str_result(b->get_session_config());
                     });
}

PyObject* base_get_num_fields(PyObject* self, PyObject* args, PyObject* kwargs) {
    return base_call("DastBase.get_num_fields", "Returns the number of fields in base.", self, args, kwargs,
                     [](ZanArgs& a, DastBase* b) { return a.int_result(b->get_num_fields()); });
}

PyObject* base_get_num_records(PyObject* self, PyObject* args, PyObject* kwargs) {
    return base_call("DastBase.get_num_records", "Returns the number of static records in the database.",
                     self, args, kwargs,
                     [](ZanArgs& a, DastBase* b) { return a.int_result(b->get_num_records()); });
}

PyObject* base_get_field_type(PyObject* self, PyObject* args, PyObject* kwargs) {
    return base_int_call(
        "DastBase.get_field_type",
        "Gets the field type for the specified field as a combination of DastFieldFlags.", "field",
        "Field index for which the type will be returned", self, args, kwargs,
        [](ZanArgs& a, DastBase* b, int field) { return a.int_result(b->get_field_type(field)); });
}

PyObject* base_get_field_name(PyObject* self, PyObject* args, PyObject* kwargs) {
    return base_int_call(
        "DastBase.get_field_name", "Gets the name of the specified field.", "field",
        "Field index for which the name will be returned", self, args, kwargs,
        [](ZanArgs& a, DastBase* b, int field) { return a.str_result(b->get_field_name(field)); });
}

PyObject* base_get_field_index(PyObject* self, PyObject* args, PyObject* kwargs) {
    return base_str_call(
        "DastBase.get_field_index", "Get the index number from a fieldname.", "fieldname",
        "Field name to look up", self, args, kwargs,
        [](ZanArgs& a, DastBase* b, const char* name) { return a.int_result(b->get_field_index(name)); });
}

PyObject* base_get_field_num_unique(PyObject* self, PyObject* args, PyObject* kwargs) {
    return base_int_call(
        "DastBase.get_field_num_unique", "Gets the number of different entries on a field.", "field",
        "Field index for which the number will be returned", self, args, kwargs,
        [](ZanArgs& a, DastBase* b, int field) { return a.int_result(b->get_field_num_unique(field)); });
}

PyObject* base_get_detector_index(PyObject* self, PyObject* args, PyObject* kwargs) {
    return base_str_call(
        "DastBase.get_detector_index", "Converts a detector name into an index.", "name",
        "Name of the detector", self, args, kwargs,
        [](ZanArgs& a, DastBase* b, const char* name) { return a.int_result(b->get_detector_index(name)); });
}

PyObject* base_get_to_block_id(PyObject* self, PyObject* args, PyObject* kwargs) {
    return base_call("DastBase.get_to_block_id",
                     "Returns the block to which the data is covered (non-inclusive).", self, args, kwargs,
                     [](ZanArgs& a, DastBase* b) { return zan_wide_code(a, int64_t(b->get_to_block_id())); });
}

PyObject* base_set_to_block_id(PyObject* self, PyObject* args, PyObject* kwargs) {
    return base_int_call("DastBase.set_to_block_id",
                         "Sets the block to which the data is covered (non-inclusive).", "block_id",
                         "The new block id", self, args, kwargs, [](ZanArgs&, DastBase* b, int block_id) {
                             // Sign-extended: -1 stores the all-ones id.
                             return zan_plain_int(b->set_to_block_id(uint64_t(int64_t(block_id))));
                         });
}

PyObject* base_get_detector_bin_name(PyObject* self, PyObject* args, PyObject* kwargs) {
    return base_int_call("DastBase.get_detector_bin_name",
                         "Prepares a string with the detector file name.\n"
                         "The format is: [access_dir]/[detectorname].det.bin",
                         "det", "Detector index for which the file name will be returned", self, args, kwargs,
                         [](ZanArgs& a, DastBase* b, int det) {
                             return a.str_result(b->get_detector_bin_name(det, &a.arena));
                         });
}

PyObject* base_set_latelink_field(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastBase* b = nullptr;
    const char* name = nullptr;
    int latelink = 0;
    return zan_call(
        "DastBase.set_latelink_field", "Sets or unsets the late link flag for a given field.", args, kwargs,
        [&](ZanArgs& a) {
            b = zan_self<DastBase>(a, self);
            name = a.get_str("fieldname", "Name of the field to be changed");
            latelink = a.get_req_int("latelink", "1 to enable late linking, 0 to disable");
        },
        [&](ZanArgs& a) { return a.int_result(b->set_latelink_field(b->get_field_index(name), latelink)); });
}

PyObject* base_get_latelink_field(PyObject* self, PyObject* args, PyObject* kwargs) {
    return base_str_call("DastBase.get_latelink_field", "Returns the late link flag for a given field.",
                         "field", "Name of the field to look up", self, args, kwargs,
                         [](ZanArgs& a, DastBase* b, const char* name) {
                             return a.int_result(b->get_latelink_field(b->get_field_index(name)));
                         });
}

PyObject* base_print(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastBase* b = nullptr;
    AceReporter* report = nullptr;
    return zan_call(
        "DastBase.print", "Prints out some basic information about this object.", args, kwargs,
        [&](ZanArgs& a) {
            b = zan_self<DastBase>(a, self);
            report = zan_get_object<AceReporter>(a, "report", "Reporter object to print to");
        },
        [&](ZanArgs& a) { return a.int_result(b->print(report)); });
}

// Registered in this order; the type's table lists them last first.
ZanMethodNode nodes[] = {
    {nullptr, "delete", base_delete, 3, nullptr, "None"},
    {nullptr, "set_base_name", base_set_base_name, 3, nullptr, "int"},
    {nullptr, "set_session", base_set_session, 3, nullptr, "int"},
    {nullptr, "get_encoding", base_get_encoding, 3, nullptr, "str"},
    {nullptr, "get_preSort", base_get_presort, 3, nullptr, "int"},
    {nullptr, "get_sort", base_get_sort, 3, nullptr, "int"},
    {nullptr, "get_version_string", base_get_version_string, 3, nullptr, "str | None"},
    {nullptr, "get_session_config", base_get_session_config, 3, nullptr, "str | None"},
    {nullptr, "get_num_fields", base_get_num_fields, 3, nullptr, "int"},
    {nullptr, "get_num_records", base_get_num_records, 3, nullptr, "int"},
    {nullptr, "get_field_type", base_get_field_type, 3, nullptr, "int"},
    {nullptr, "get_field_name", base_get_field_name, 3, nullptr, "str"},
    {nullptr, "get_field_index", base_get_field_index, 3, nullptr, "int"},
    {nullptr, "get_field_num_unique", base_get_field_num_unique, 3, nullptr, "int"},
    {nullptr, "get_detector_index", base_get_detector_index, 3, nullptr, "int"},
    {nullptr, "get_to_block_id", base_get_to_block_id, 3, nullptr, "int"},
    {nullptr, "set_to_block_id", base_set_to_block_id, 3, nullptr, "int"},
    {nullptr, "get_detector_bin_name", base_get_detector_bin_name, 3, nullptr, "str"},
    {nullptr, "set_latelink_field", base_set_latelink_field, 3, nullptr, "int"},
    {nullptr, "get_latelink_field", base_get_latelink_field, 3, nullptr, "int"},
    {nullptr, "print", base_print, 3, nullptr, "int"},
    {nullptr, "__enter__", base_enter, 3, nullptr, "SELF"},
    {nullptr, "__exit__", base_exit, 3, nullptr, "None"},
};
const int registered = zan_register_type("DastBase", nodes, base_init);

}  // namespace
