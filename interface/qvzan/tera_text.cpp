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

namespace tera_text_py {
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

#include "tera_text_rows.inc"

}  // namespace
}  // namespace tera_text_py
