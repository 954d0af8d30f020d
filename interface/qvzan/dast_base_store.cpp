// DastBase: storage and access files. The base file and the access files of
// fields and detectors written and loaded (mapped in load modes 1 to 3),
// access structures and detector indexes built, the text dump of all
// records, the stored size of a field's method, collation compares, the
// implicit-delete flag and the instant-update memory.
//
// A load reads into a new kernel base and swaps it in only on success, so a
// failed load leaves the base as it was.
#include <cstdio>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/string_list.h"
#include "ace/io/file.h"
#include "dast/method/dast_method.h"
#include "qvzan/dast_base_work.h"

namespace {

// The name failed checks of this file give as their source.
constexpr const char* SOURCE = "zan_base";

PyObject* refused(ZanArgs& a) {
    return a.int_result(-1);
}

bool in_range(int i, int n) {
    return i >= 0 && i < n;
}

// An optional file name the kernel operation needs after all.
PyObject* no_filename(const char* method) {
    return zan_base_value_error("%s needs a 'filename'", method);
}

PyObject* base_dump(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastBase* b = nullptr;
    const char* filename = nullptr;
    AceReporter* report = nullptr;
    return zan_call(
        "DastBase.dump", "Serializes this object to a file.", args, kwargs,
        [&](ZanArgs& a) {
            b = zan_self<DastBase>(a, self);
            filename = a.get_str("filename", "Output file name");
            report = zan_base_report(a);
        },
        [&](ZanArgs& a) {
            return zan_wide_code(a, zan_base_unlocked(b, [&] { return b->dump(filename, report); }));
        });
}

PyObject* base_load(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastBase* b = nullptr;
    const char* filename = nullptr;
    int map = 0;
    return zan_call(
        "DastBase.load", "Loads a serialized DastBase from file.", args, kwargs,
        [&](ZanArgs& a) {
            b = zan_self<DastBase>(a, self);
            filename = a.get_str("filename", "Input file name");
            map = a.get_int("map", "Memory mapping mode", 0);
        },
        [&](ZanArgs& a) -> PyObject* {
            ZanObject* z = reinterpret_cast<ZanObject*>(self);
            // A borrowed base belongs to its holder, which would keep the old one.
            if (!z->deleter || dast_base_refuse_shared(b, nullptr, "load the base") < 0) {
                return refused(a);
            }
            // The old base is released below: not while another call reads it.
            if (!zan_may_release(self, &a)) {
                return nullptr;
            }
            DastBase* loaded = new DastBase;
            int64_t rc = zan_base_unlocked(
                b, [&] { return int64_t(loaded->load(filename, map, AceReporter::use_default())); });
            if (rc >= 0 && !dast_base_same_layout(b, loaded)) {
                rc = ace_check_failed(SOURCE, __LINE__, "the loaded base has the fields of this one", -1, -1);
            }
            if (rc < 0) {
                DastBaseRecall::release(loaded);
                return zan_wide_code(a, rc);
            }
            z->kernel = loaded;
            DastBaseRecall::release(b);
            zan_bump_generation(self);
            return zan_wide_code(a, rc);
        });
}

PyObject* base_make_all_access(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastBase* b = nullptr;
    AceReporter* report = nullptr;
    return zan_call(
        "DastBase.make_all_access", "Makes the indexes for all fields and detectors.", args, kwargs,
        [&](ZanArgs& a) {
            b = zan_self<DastBase>(a, self);
            report = zan_base_report(a);
        },
        [&](ZanArgs& a) {
            if (dast_base_refuse_shared(b, report, "make access structures") < 0) {
                return refused(a);
            }
            return a.int_result(zan_base_unlocked(b, [&] { return b->make_all_access(report); }));
        });
}

// make_access and make_detector: one index and a reporter.
template <class Op>
PyObject* index_report_call(const char* name, const char* doc, const char* param, const char* help,
                            PyObject* self, PyObject* args, PyObject* kwargs, Op&& op) {
    DastBase* b = nullptr;
    int index = 0;
    AceReporter* report = nullptr;
    return zan_call(
        name, doc, args, kwargs,
        [&](ZanArgs& a) {
            b = zan_self<DastBase>(a, self);
            index = a.get_req_int(param, help);
            report = zan_base_report(a);
        },
        [&](ZanArgs& a) {
            if (dast_base_refuse_shared(b, report, "make access structures") < 0) {
                return refused(a);
            }
            return a.int_result(op(b, index, report));
        });
}

PyObject* base_make_access(PyObject* self, PyObject* args, PyObject* kwargs) {
    return index_report_call("DastBase.make_access", "Makes the index for the specified field.", "field",
                             "Field index for which the index will be built", self, args, kwargs,
                             [](DastBase* b, int i, AceReporter* r) { return b->make_access(i, r); });
}

PyObject* base_make_detector(PyObject* self, PyObject* args, PyObject* kwargs) {
    return index_report_call("DastBase.make_detector",
                             "Builds a detector index from the tera files of its configured fields.", "idx",
                             "Detector index to build", self, args, kwargs,
                             [](DastBase* b, int i, AceReporter* r) { return b->make_detector(i, r); });
}

PyObject* base_dump_access(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastBase* b = nullptr;
    int field = 0;
    const char* filename = nullptr;
    AceReporter* report = nullptr;
    return zan_call(
        "DastBase.dump_access", "Serializes the index for the specified field.", args, kwargs,
        [&](ZanArgs& a) {
            b = zan_self<DastBase>(a, self);
            field = a.get_req_int("field", "Field index for which the index will be dumped");
            filename = a.get_opt_str("filename", "Output file name", nullptr);
            report = zan_base_report(a);
        },
        [&](ZanArgs& a) -> PyObject* {
            if (!filename) {
                return no_filename("dump_access");
            }
            // Nothing to write outside the fields.
            if (!in_range(field, b->get_num_fields())) {
                return zan_wide_code(a, 0);
            }
            return zan_wide_code(a, b->dump_access(field, filename, report));
        });
}

// load_field_access and load_detector_access: a name, a file and a mode.
template <class Op>
PyObject* named_load_call(const char* name, const char* doc, const char* help, PyObject* self, PyObject* args,
                          PyObject* kwargs, Op&& op) {
    DastBase* b = nullptr;
    const char *part = nullptr, *filename = nullptr;
    int map = 0;
    return zan_call(
        name, doc, args, kwargs,
        [&](ZanArgs& a) {
            b = zan_self<DastBase>(a, self);
            part = a.get_str("name", help);
            filename = a.get_str("filename", "Input file name");
            map = a.get_int("map", "Memory mapping mode", 0);
        },
        [&](ZanArgs& a) {
            if (dast_base_refuse_shared(b, nullptr, "load an access file") < 0) {
                return zan_wide_code(a, -1);
            }
            return zan_wide_code(a, op(b, part, filename, map));
        });
}

PyObject* base_load_field_access(PyObject* self, PyObject* args, PyObject* kwargs) {
    return named_load_call("DastBase.load_field_access", "Loads the index for the specified field.",
                           "Field name for which the index will be loaded", self, args, kwargs,
                           [](DastBase* b, const char* n, const char* f, int m) {
                               return b->load_field_access(n, f, m, AceReporter::use_default());
                           });
}

PyObject* base_load_detector_access(PyObject* self, PyObject* args, PyObject* kwargs) {
    return named_load_call("DastBase.load_detector_access", "Loads the index for the specified detector.",
                           "Detector name for which the index will be loaded", self, args, kwargs,
                           [](DastBase* b, const char* n, const char* f, int m) {
                               return b->load_detector_access(n, f, m, AceReporter::use_default());
                           });
}

PyObject* base_dump_detector(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastBase* b = nullptr;
    int idx = 0;
    const char* filename = nullptr;
    AceReporter* report = nullptr;
    return zan_call(
        "DastBase.dump_detector", "Serializes a detector method and dumps it to file.", args, kwargs,
        [&](ZanArgs& a) {
            b = zan_self<DastBase>(a, self);
            idx = a.get_req_int("idx", "Detector index to serialize");
            filename = a.get_opt_str("filename", "Output file name", nullptr);
            report = zan_base_report(a);
        },
        [&](ZanArgs& a) -> PyObject* {
            if (!filename) {
                return no_filename("dump_detector");
            }
            if (!in_range(idx, b->get_num_detectors())) {
                return zan_wide_code(a, 0);
            }
            return zan_wide_code(a, b->dump_detector(idx, filename, report));
        });
}

PyObject* base_load_detector(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastBase* b = nullptr;
    int idx = 0, map = 0;
    const char* filename = nullptr;
    return zan_call(
        "DastBase.load_detector", "Loads the index for the specified detector.", args, kwargs,
        [&](ZanArgs& a) {
            b = zan_self<DastBase>(a, self);
            idx = a.get_req_int("idx", "Detector index to load");
            filename = a.get_opt_str("filename", "Input file name", nullptr);
            map = a.get_int("map", "Memory mapping mode", 0);
        },
        [&](ZanArgs& a) -> PyObject* {
            if (!filename) {
                return no_filename("load_detector");
            }
            if (!in_range(idx, b->get_num_detectors())) {
                return zan_wide_code(a, 0);
            }
            if (dast_base_refuse_shared(b, nullptr, "load a detector") < 0) {
                return zan_wide_code(a, -1);
            }
            return zan_wide_code(a, b->load_detector(idx, filename, map, AceReporter::use_default()));
        });
}

PyObject* base_compare_collation(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastBase* b = nullptr;
    int idx = 0;
    const char *s1 = nullptr, *s2 = nullptr;
    return zan_call(
        "DastBase.compare_collation",
        "Compares two strings according to the collation on the specified field.", args, kwargs,
        [&](ZanArgs& a) {
            b = zan_self<DastBase>(a, self);
            idx = a.get_req_int("idx", "Field index with the collation to use");
            s1 = a.get_str("string1", "First string to compare");
            s2 = a.get_str("string2", "Second string to compare");
        },
        [&](ZanArgs&) -> PyObject* {
            if (!in_range(idx, b->get_num_fields())) {
                return zan_base_value_error("'idx' must be a field index from 0 to %d, got %d",
                                            b->get_num_fields() - 1, idx);
            }
            return zan_plain_int(b->compare_collation(idx, s1, s2));
        });
}

PyObject* base_set_implicit_delete(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastBase* b = nullptr;
    int value = 0;
    return zan_call(
        "DastBase.set_implicit_delete", "Sets or unsets the implicit delete flag for instant update.", args,
        kwargs,
        [&](ZanArgs& a) {
            b = zan_self<DastBase>(a, self);
            value = a.get_req_int("value", "0 or 1 to turn the option off/on");
        },
        [&](ZanArgs& a) { return a.int_result(b->set_implicit_delete(value)); });
}

PyObject* base_has_implicit_delete(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastBase* b = nullptr;
    return zan_call(
        "DastBase.has_implicit_delete", "Returns the current value of the implicit delete flag.", args,
        kwargs, [&](ZanArgs& a) { b = zan_self<DastBase>(a, self); },
        [&](ZanArgs&) { return zan_plain_int(b->has_implicit_delete() ? 1 : 0); });
}

PyObject* base_load_instant_extension(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastBase* b = nullptr;
    const char* filename = nullptr;
    bool dels_only = false;
    return zan_call(
        "DastBase.load_instant_extension", "Loads the instant extension.", args, kwargs,
        [&](ZanArgs& a) {
            b = zan_self<DastBase>(a, self);
            filename = a.get_str("filename", "File to load the instant extension from");
            dels_only = a.get_kw_flag("dels_only", "");
        },
        [&](ZanArgs& a) { return a.int_result(b->load_instant_extension(filename, dels_only)); });
}

// Writes text with "\" , TAB and LF as "\\", "\t" and "\n", so that every
// record stays one line of as many columns as the header. False when a
// write fails.
bool put_escaped(FILE* f, const char* text) {
    for (const char* p = text; p && *p; p++) {
        const char* escape = *p == '\\' ? "\\\\" : *p == '\t' ? "\\t" : *p == '\n' ? "\\n" : nullptr;
        if (escape ? fputs(escape, f) < 0 : fputc(*p, f) == EOF) {
            return false;
        }
    }
    return true;
}

// One line of n values separated by TAB.
bool put_line(FILE* f, int n, const char* const* values) {
    for (int i = 0; i < n; i++) {
        if ((i > 0 && fputc('\t', f) == EOF) || !put_escaped(f, values[i])) {
            return false;
        }
    }
    return fputc('\n', f) != EOF;
}

int rv_base_dump(DastBase* b, const char* name) {
    FILE* f = AceFile::open(name, "wb");
    if (!f) {
        return -1;
    }
    const int n = b->get_num_fields();
    AceAttach arena;
    auto* values = static_cast<const char**>(arena.malloc(int64_t(sizeof(char*)) * (n > 0 ? n : 1)));
    auto* lengths = static_cast<int*>(arena.malloc(int64_t(sizeof(int)) * (n > 0 ? n : 1)));
    for (int i = 0; i < n; i++) {
        values[i] = b->get_field_name(i);
    }
    bool ok = put_line(f, n, values);
    const int count = b->get_num_records();
    for (int r = 1; ok && r < count; r++) {
        AceAttach line;  // one record's strings at a time
        for (int i = 0; i < n; i++) {
            values[i] = nullptr;
        }
        b->get_record(uint32_t(r), lengths, values, &line);
        ok = put_line(f, n, values);
    }
    // A full disk shows at the latest when the buffered rest is written.
    const bool closed = fclose(f) == 0;
    return ok && closed ? 0 : -1;
}

PyObject* base_rv_base_dump(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastBase* b = nullptr;
    const char* name = nullptr;
    return zan_call(
        "DastBase.rv_base_dump", "Dumps all base records as tab-separated text file.", args, kwargs,
        [&](ZanArgs& a) {
            b = zan_self<DastBase>(a, self);
            name = a.get_str("name", "Output file name");
        },
        [&](ZanArgs& a) {
            return a.int_result(zan_base_unlocked(b, [&] { return rv_base_dump(b, name); }));
        });
}

// The bytes a field's method takes in an access file: its type code and
// what it saves, counted without writing. 0 (after a check report) on any
// failure.
int64_t field_index_size(DastBase* b, int idx) {
    AceFile file;
    int rc = file.scan();
    if (rc < 0) {
        return ace_check_failed(SOURCE, __LINE__, "file.scan()", rc, 0);
    }
    DastBaseMethod* method = b->get_method(idx);
    if (!method) {
        return ace_check_failed(SOURCE, __LINE__, "method = obj->get_method(idx)", -1, 0);
    }
    rc = file.put_int(method->magic());
    if (rc < 0) {
        return ace_check_failed(SOURCE, __LINE__, "file.put_int(method->magic())", rc, 0);
    }
    rc = method->save(&file);
    if (rc < 0) {
        return ace_check_failed(SOURCE, __LINE__, "method->save(&file)", rc, 0);
    }
    return file.get_position();
}

PyObject* base_field_index_size(PyObject* self, PyObject* args, PyObject* kwargs) {
    DastBase* b = nullptr;
    int idx = 0;
    return zan_call(
        "DastBase.field_index_size", "Returns the index size of the specified field.", args, kwargs,
        [&](ZanArgs& a) {
            b = zan_self<DastBase>(a, self);
            idx = a.get_req_int("idx", "Field index");
        },
        [&](ZanArgs& a) { return zan_wide_code(a, field_index_size(b, idx)); });
}

// Registered in this order; the type's table lists them last first.
ZanMethodNode nodes[] = {
    {nullptr, "dump", base_dump, 3, nullptr, "int"},
    {nullptr, "load", base_load, 3, nullptr, "int"},
    {nullptr, "make_all_access", base_make_all_access, 3, nullptr, "int"},
    {nullptr, "make_access", base_make_access, 3, nullptr, "int"},
    {nullptr, "dump_access", base_dump_access, 3, nullptr, "int"},
    {nullptr, "load_field_access", base_load_field_access, 3, nullptr, "int"},
    {nullptr, "load_detector_access", base_load_detector_access, 3, nullptr, "int"},
    {nullptr, "make_detector", base_make_detector, 3, nullptr, "int"},
    {nullptr, "dump_detector", base_dump_detector, 3, nullptr, "int"},
    {nullptr, "load_detector", base_load_detector, 3, nullptr, "int"},
    {nullptr, "compare_collation", base_compare_collation, 3, nullptr, "int"},
    {nullptr, "set_implicit_delete", base_set_implicit_delete, 3, nullptr, "None"},
    {nullptr, "has_implicit_delete", base_has_implicit_delete, 3, nullptr, "int"},
    {nullptr, "load_instant_extension", base_load_instant_extension, 3, nullptr, "int"},
    {nullptr, "rv_base_dump", base_rv_base_dump, 3, nullptr, "int"},
    {nullptr, "field_index_size", base_field_index_size, 3, nullptr, "int"},
};
const int registered = zan_register_type("DastBase", nodes);

}  // namespace
