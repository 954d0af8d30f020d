// Module functions of qvzan on text lists (".tera" files and their entries),
// Base64, quality models and approximate grep.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qvzan/tera_views.h"
#include "qvzan/zan_rows.h"
#include "tera/compare/eval.h"
#include "tera/compare/tgrep.h"
#include "tera/list/extract.h"
#include "tera/list/reader.h"
#include "tera/text/utf8.h"
#include "tera/transform/base64.h"

namespace {

// Longest string tera_entry formats; longer or empty strings give "".
constexpr size_t MAX_ENTRY_STRING = 3999;
// The line buffer of the generators holds 255 bytes before its line feed.
constexpr int MAX_GENERATED_LENGTH = 256;

PyObject* random_file(ZanArgs& a, ZanIn& in) {
    // Lengths run from min_length to max_length - 1 and fit the line buffer.
    int min_length = int(in[3].i), max_length = int(in[4].i);
    if (min_length < 0 || max_length <= min_length || max_length > MAX_GENERATED_LENGTH) {
        return a.long_result(-1);
    }
    return a.long_result(
        tera_random_file(in[0].s, int(in[1].i), unsigned(in[2].i), min_length, max_length, in[5].s));
}

PyObject* entry(ZanArgs& a, ZanIn& in) {
    // A decimal number as strtol reads it, saturated at 32 bits.
    long long value = strtoll(in[0].s, nullptr, 10);
    value = std::clamp<long long>(value, INT_MIN, INT_MAX);
    const char* string = in[1].s;
    size_t length = strlen(string);
    if (length == 0 || length > MAX_ENTRY_STRING) {
        return a.str_result("");
    }
    char* buffer = static_cast<char*>(a.arena.malloc((int64_t)length + 16));
    if (!buffer) {
        return PyErr_NoMemory();
    }
    buffer[0] = 0;
    tera_entry(buffer, length + 16, (unsigned)(int)value, string);
    return a.str_result(buffer);
}

ZanClass* split_record() {
    for (int i = 0; zan_tera_records[i]; i++) {
        if (strcmp(zan_tera_records[i]->name, "TeraSplitResult") == 0) {
            return zan_tera_records[i];
        }
    }
    return nullptr;
}

PyObject* split(ZanArgs& a, ZanIn& in) {
    unsigned info = 0;
    const char* string = tera_split(a.arena.strdup(in[0].s), &info, int(in[1].i));
    ZanClass* cls = split_record();
    if (!cls || !cls->created || !string) {
        return zan_raise_runtime_error("Function returned no object");
    }
    ZanValue values[] = {ZanValue(string), ZanValue((long long)info)};
    return zan_make_record(*cls, values, 2);
}

PyObject* decode(ZanArgs& a, ZanIn& in) {
    // An invalid text (length, padding, a foreign character) gives no string.
    const char* string = in[0].s;
    int64_t size = base64_decoded_size((int64_t)strlen(string));
    char* out = static_cast<char*>(a.arena.malloc(size));
    int64_t n = out ? base64_decode(string, out, size) : -1;
    if (n >= 0) {
        // The caller's own data, not kernel text: bytes that are not UTF-8
        // raise UnicodeDecodeError rather than come back escaped.
        return PyUnicode_FromString(out);
    }
    return a.str_result(nullptr);
}

// The model parameter: an EvalModel member or an exact int, by position.
int get_model(ZanArgs& a, const char* name, const char* description) {
    int value = -1;
    const ZanEnumInfo* info = nullptr;
    for (int i = 0; zan_tera_enums[i]; i++) {
        if (strcmp(zan_tera_enums[i]->name, "EvalModel") == 0) {
            info = zan_tera_enums[i];
        }
    }
    PyObject* o = a.describing() || a.failed() || !a.args || a.pos >= a.nargs
                      ? nullptr
                      : PyTuple_GetItem(a.args, a.pos);
    if (a.describing()) {
        a.add_usage_line("%d. %s (%s)  %s", a.pos, name, "EvalModel", description);
    } else if (!a.failed() && !o) {
        PyErr_Format(zan_cache.type_error, "None not allowed for required argument '%s'", name);
        a.error_pos = a.pos;
    } else if (!a.failed()) {
        if (Py_TYPE(o) == zan_cache.int_type || (info && zan_is_enum(*info, o))) {
            int overflow = 0;
            long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
            // Values beyond the models (or beyond int) name no model.
            value = overflow || v < INT_MIN || v > INT_MAX ? -1 : (int)v;
            if (v == -1 && PyErr_Occurred()) {
                a.error_pos = a.pos;
            }
        } else {
            char got[128];
            zan_type_name(o, got, sizeof got);
            PyErr_Format(zan_cache.type_error, "Expected %s for argument '%s' at position %d, got %s",
                         "EvalModel", name, a.pos, got);
            a.error_pos = a.pos;
        }
    }
    a.pos++;
    return value;
}

void model_kind(ZanArgs& a, const ZanArg& g, ZanSlot& s) {
    s.i = get_model(a, g.name, g.description);
}

PyObject* grep(ZanArgs& a, ZanIn& in) {
    fflush(stdout);
    int n = tgrep(in[0].s, in[1].s, int(in[2].i), in[3].i ? TERA_ALIGN_TRANSPOSE : 0, stdout);
    fflush(stdout);
    return a.int_result(n);
}

constexpr ZanArg NUM_ENTRIES = {ZK_REQ_INT, "num_entries", "Number of entries to generate"};
constexpr ZanArg FILENAME = {ZK_STR, "filename", "Output filename"};

// clang-format off
const ZanRow rows[] = {
    {"tera_real_len", "int",
     "Returns the length of a string that may include local\ncharacter alternatives. If brackets are "
     "unbalanced, returns -1.",
     {{ZK_STR, "string", "String with possible [a|b] alternatives"}},
     ZAN_DO(return a.int_result(tera_real_len(in[0].s, nullptr)))},
    {"tera_random_file", "int",
     "Generates a random tera file of a given length using the\ntokens in given order with decreasing "
     "probability.",
     {FILENAME, NUM_ENTRIES, {ZK_INT, "seed", "Random seed", nullptr, 1},
      {ZK_INT, "min_length", "Minimum string length", nullptr, 4},
      {ZK_INT, "max_length", "Maximum string length", nullptr, 24},
      {ZK_OPT_STR, "tokens", "Character tokens to use", "A-Z0-9\\ -."}},
     random_file},
    {"tera_mix_files", "int", "Generates a random product file from two files.",
     {{ZK_STR, "file1", "First input file"}, {ZK_STR, "file2", "Second input file"},
      {ZK_STR, "fileout", "Output filename"}, NUM_ENTRIES, {ZK_INT, "seed", "Random seed (0 = use time)"}},
     ZAN_DO(return a.int_result(tera_mix_files(in[0].s, in[1].s, in[2].s, int(in[3].i), unsigned(in[4].i))))},
    {"tera_template_file", "int", "Generates a random tera file using the statistics in the template file.",
     {{ZK_STR, "template_file", "Template file with statistics"}, FILENAME, NUM_ENTRIES,
      {ZK_INT, "seed", "Random seed", nullptr, 1}},
     ZAN_DO(return a.long_result(tera_template_file(in[0].s, in[1].s, int(in[2].i), unsigned(in[3].i))))},
    {"tera_entry", "str",
     "Produces a formatted entry string for tera input files.\nCan be used to format input for "
     "TeraEdit::make, TeraAuto::make, etc.",
     {{ZK_STR, "info", "Info value (as string, parsed as integer)"}, {ZK_STR, "string", "Entry string"}},
      entry},
    {"tera_split", "TeraSplitResult",
     "Decomposes a line from a tera file.\nReturns TeraSplitResult with .string and .info attributes.",
     {{ZK_STR, "line", "Line from a tera file"},
      {ZK_INT, "base", "Number base for info parsing (10 or 16)", nullptr, 16}},
     split},
    {"base64_encode", "str", "Encodes a string to base64.", {{ZK_STR, "string", "String to encode"}},
     ZAN_DO(return a.str_result(base64_encode_string(in[0].s, &a.arena)))},
    {"base64_decode", "str", "Decodes a base64 string.", {{ZK_STR, "string", "Base64 encoded string"}},
     decode},
    {"tera_eval", "int", "Evaluation test for a model.",
     {{model_kind, "model", "Evaluation model to use"}, {ZK_REQ_INT, "query", "Query length"},
      {ZK_REQ_INT, "match", "Number of matching characters"}, {ZK_REQ_INT, "entry", "Entry length"}},
     ZAN_DO(return a.int_result(TeraEval::evaluate(int(in[0].i), int(in[1].i), int(in[2].i), int(in[3].i))))},
    {"tgrep", "int", "Finds all good occurrences of pattern in file.",
     {{ZK_STR, "pattern", "Search pattern"}, {ZK_STR, "file", "File to search in"},
      {ZK_INT, "minimum", "Minimum quality threshold", nullptr, 2},
      {ZK_KW_FLAG, "transpose", "Allow character transposition"}},
     grep},
};
// clang-format on
const int registered = zan_register_module_rows(zan_module_qvzan(), "qvzan", rows);

}  // namespace
