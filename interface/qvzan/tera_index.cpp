// The type tera.TeraIndex: a string table addressed by 32-bit ids, built from
// a text file or a Python list, stored in and read from object files.
#include "ace/core/reporter.h"
#include "qvzan/tera_views.h"
#include "qvzan/zan_readers.h"
#include "qvzan/zan_rows.h"
#include "tera/list/index.h"

namespace {

constexpr const char* NAME = "TeraIndex";

const ZanRow init = {"__init__", "None", nullptr, {}, ZAN_DO(return zan_made(in, new TeraIndex()))};

PyObject* factory(ZanArgs& a, ZanIn& in) {
    // A file without a string table is None.
    AceWrap* w = AceWrap::factory_path(in[0].s, TeraIndex::TYPE_NAME);
    return zt_owned(a, NAME, dynamic_cast<TeraIndex*>(w), &ZanModule<TeraIndex>::destroy);
}

PyObject* load(ZanArgs& a, ZanIn& in) {
    // A failed load is returned as its code; an unknown mode reads nothing.
    int mode = int(in[1].i);
    if (mode < ACE_LOAD_READ || mode > ACE_LOAD_TOUCH) {
        return a.long_result(-1);
    }
    return a.long_result(in.me<TeraIndex>()->load(in[0].s, mode, AceReporter::use_default()));
}

PyObject* get_size(ZanArgs&, ZanIn& in) {
    unsigned count = in.me<TeraIndex>()->count;
    if (count == 0xFFFFFFFFu) {
        return zan_raise_runtime_error("Function returned error code LARGE_MAX");
    }
    return PyLong_FromUnsignedLong(count);
}

PyObject* list_make(ZanArgs& a, ZanIn& in) {
    // Entry i is stored under id i + 1; a None entry as the empty string, so
    // that a trailing None still has its id.
    const ZanStrList& entries = *in[0].lines;
    int count = entries.size();
    const char** texts = static_cast<const char**>(a.arena.calloc((count + 1) * (int64_t)sizeof(char*)));
    if (!texts) {
        return PyErr_NoMemory();
    }
    for (int i = 0; i < count; i++) {
        texts[i] = entries.data()[i] ? entries.data()[i] : "";
    }
    ZanTeraReader reader(texts, count);
    int rc = in.me<TeraIndex>()->reader_make(&reader);
    return a.long_result(rc < 0 ? rc : count);
}

constexpr ZanArg REPORT = {ZK_REPORT, "report", "Reporter for progress and errors"};

// clang-format off
const ZanRow rows[] = {
    ZAN_DELETE_ROW("TeraIndex"),
    {"factory", "TeraIndex | None", "Creates a TeraIndex by loading from a binary file.",
     {{ZK_STR, "filename", "Path to the index file to load"}}, factory, ZAN_STATIC | ZAN_UNCHECKED},
    {"dump", "int", "Dumps the index to a binary file.", {{ZK_STR, "filename", "Path to the output file"},
     REPORT},
     ZAN_DO(return a.long_result(in.me<TeraIndex>()->dump(in[0].s, static_cast<AceReporter*>(in[1].p))))},
    {"load", "int", "Loads an index from a binary file.",
     {{ZK_STR, "filename", "Path to the index file to load"},
      {ZK_INT, "map", "Memory mapping mode (0=no mapping, 1=map)"}},
     load, ZAN_UNCHECKED},
    {"get_size", "int", "Returns the number of entries in the index.", {}, get_size},
    {"get_line", "str", "Retrieves the entry at the specified index position.",
     {{ZK_REQ_INT, "idx", "Zero-based index position"}},
     ZAN_DO(int idx = int(in[0].i);
            return a.str_result(idx < 0 ? nullptr : in.me<TeraIndex>()->get_line(unsigned(idx), &a.arena)))},
    {"make", "int", "Creates a new index from a text file.",
     {{ZK_STR, "filename", "Path to the input text file"}, REPORT, {ZK_KW_FLAG, "compress",
      "Enable compression"}},
     ZAN_DO(return a.int_result(
         in.me<TeraIndex>()->make(in[0].s, in[2].i != 0, static_cast<AceReporter*>(in[1].p))))},
    {"list_make", "int", "Makes a TeraIndex from a list of strings.",
     {{ZK_LINES, "entries", "list of strings"}}, list_make},
};
// clang-format on
const int registered = zan_register_init(NAME, init) + zan_register_rows(NAME, rows);

}  // namespace
