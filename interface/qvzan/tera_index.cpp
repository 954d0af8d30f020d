// The type tera.TeraIndex: a string table addressed by 32-bit ids, built from
// a text file or a Python list, stored in and read from object files.
#include "ace/core/reporter.h"
#include "qvzan/tera_views.h"
#include "qvzan/zan_readers.h"
#include "tera/list/index.h"

namespace {

constexpr const char* NAME = "TeraIndex";

void destroy_index(void* kernel) {
    delete static_cast<TeraIndex*>(kernel);
}

TeraIndex* index_self(ZanArgs& a, PyObject* self) {
    return static_cast<TeraIndex*>(zt_self(a, self, NAME));
}

int index_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_construct(
        self, NAME, nullptr, args, kwargs, destroy_index, [](ZanArgs&) {},
        [](ZanArgs&) -> void* { return new TeraIndex(); });
}

PyObject* index_delete(PyObject* self, PyObject* args, PyObject* kwargs) {
    return zt_delete("TeraIndex.delete", "Destructor of C++ object of type TeraIndex", self, args, kwargs);
}

PyObject* index_factory(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* filename = nullptr;
    return zan_call(
        "TeraIndex.factory", "Creates a TeraIndex by loading from a binary file.", args, kwargs,
        [&](ZanArgs& a) { filename = a.get_str("filename", "Path to the index file to load"); },
        [&](ZanArgs& a) {
            // A file without a string table is None.
            a.check = false;
            AceWrap* w = AceWrap::factory_path(filename, TeraIndex::TYPE_NAME);
            return zt_owned(a, NAME, dynamic_cast<TeraIndex*>(w), destroy_index);
        });
}

PyObject* index_dump(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraIndex* t = nullptr;
    const char* filename = nullptr;
    AceReporter* report = nullptr;
    return zan_call(
        "TeraIndex.dump", "Dumps the index to a binary file.", args, kwargs,
        [&](ZanArgs& a) {
            t = index_self(a, self);
            filename = a.get_str("filename", "Path to the output file");
            report = zt_get_report(a, "Reporter for progress and errors");
        },
        [&](ZanArgs& a) { return a.long_result(t->dump(filename, report)); });
}

PyObject* index_load(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraIndex* t = nullptr;
    const char* filename = nullptr;
    int mode = 0;
    return zan_call(
        "TeraIndex.load", "Loads an index from a binary file.", args, kwargs,
        [&](ZanArgs& a) {
            t = index_self(a, self);
            filename = a.get_str("filename", "Path to the index file to load");
            mode = a.get_int("map", "Memory mapping mode (0=no mapping, 1=map)", 0);
        },
        [&](ZanArgs& a) {
            // A failed load is returned as its code; an unknown mode reads nothing.
            a.check = false;
            if (mode < ACE_LOAD_READ || mode > ACE_LOAD_TOUCH) {
                return a.long_result(-1);
            }
            return a.long_result(t->load(filename, mode, AceReporter::use_default()));
        });
}

PyObject* index_get_size(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraIndex* t = nullptr;
    return zan_call(
        "TeraIndex.get_size", "Returns the number of entries in the index.", args, kwargs,
        [&](ZanArgs& a) { t = index_self(a, self); },
        [&](ZanArgs&) -> PyObject* {
            if (t->count == 0xFFFFFFFFu) {
                return zan_raise_runtime_error("Function returned error code LARGE_MAX");
            }
            return PyLong_FromUnsignedLong(t->count);
        });
}

PyObject* index_get_line(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraIndex* t = nullptr;
    int idx = 0;
    return zan_call(
        "TeraIndex.get_line", "Retrieves the entry at the specified index position.", args, kwargs,
        [&](ZanArgs& a) {
            t = index_self(a, self);
            idx = a.get_req_int("idx", "Zero-based index position");
        },
        [&](ZanArgs& a) { return a.str_result(idx < 0 ? nullptr : t->get_line((unsigned)idx, &a.arena)); });
}

PyObject* index_make(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraIndex* t = nullptr;
    const char* filename = nullptr;
    AceReporter* report = nullptr;
    bool compress = false;
    return zan_call(
        "TeraIndex.make", "Creates a new index from a text file.", args, kwargs,
        [&](ZanArgs& a) {
            t = index_self(a, self);
            filename = a.get_str("filename", "Path to the input text file");
            report = zt_get_report(a, "Reporter for progress and errors");
            compress = a.get_kw_flag("compress", "Enable compression");
        },
        [&](ZanArgs& a) { return a.int_result(t->make(filename, compress, report)); });
}

PyObject* index_list_make(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraIndex* t = nullptr;
    ZanStrList entries;
    return zan_call(
        "TeraIndex.list_make", "Makes a TeraIndex from a list of strings.", args, kwargs,
        [&](ZanArgs& a) {
            t = index_self(a, self);
            entries.get(a, "entries", "list of strings", true);
        },
        [&](ZanArgs& a) {
            // Entry i is stored under id i + 1; a None entry as the empty
            // string, so that a trailing None still has its id.
            int count = entries.size();
            const char** texts =
                static_cast<const char**>(a.arena.calloc((count + 1) * (int64_t)sizeof(char*)));
            for (int i = 0; i < count; i++) {
                texts[i] = entries.data()[i] ? entries.data()[i] : "";
            }
            ZanTeraReader reader(texts, count);
            int rc = t->reader_make(&reader);
            return a.long_result(rc < 0 ? rc : count);
        });
}

// Registered in this order; the type's table lists them last first.
ZanMethodNode nodes[] = {
    {nullptr, "delete", index_delete, 3, nullptr, "None"},
    {nullptr, "factory", index_factory, 35, nullptr, "TeraIndex | None"},
    {nullptr, "dump", index_dump, 3, nullptr, "int"},
    {nullptr, "load", index_load, 3, nullptr, "int"},
    {nullptr, "get_size", index_get_size, 3, nullptr, "int"},
    {nullptr, "get_line", index_get_line, 3, nullptr, "str"},
    {nullptr, "make", index_make, 3, nullptr, "int"},
    {nullptr, "list_make", index_list_make, 3, nullptr, "int"},
};
const int registered = zan_register_type(NAME, nodes, index_init);

}  // namespace
