// Module functions of qvzan on text lists (".tera" files and their entries),
// Base64, quality models and approximate grep.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qvzan/tera_views.h"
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

PyObject* real_len(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* string = nullptr;
    return zan_call(
        "qvzan.tera_real_len",
        "Returns the length of a string that may include local\ncharacter alternatives. If brackets are "
        "unbalanced, returns -1.",
        args, kwargs,
        [&](ZanArgs& a) { string = a.get_str("string", "String with possible [a|b] alternatives"); },
        [&](ZanArgs& a) { return a.int_result(tera_real_len(string, nullptr)); });
}

PyObject* random_file(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* filename = nullptr;
    const char* tokens = nullptr;
    int num_entries = 0, seed = 1, min_length = 4, max_length = 24;
    return zan_call(
        "qvzan.tera_random_file",
        "Generates a random tera file of a given length using the\ntokens in given order with decreasing "
        "probability.",
        args, kwargs,
        [&](ZanArgs& a) {
            filename = a.get_str("filename", "Output filename");
            num_entries = a.get_req_int("num_entries", "Number of entries to generate");
            seed = a.get_int("seed", "Random seed", 1);
            min_length = a.get_int("min_length", "Minimum string length", 4);
            max_length = a.get_int("max_length", "Maximum string length", 24);
            tokens = a.get_opt_str("tokens", "Character tokens to use", "A-Z0-9\\ -.");
        },
        [&](ZanArgs& a) {
            // Lengths run from min_length to max_length - 1 and fit the line buffer.
            if (min_length < 0 || max_length <= min_length || max_length > MAX_GENERATED_LENGTH) {
                return a.long_result(-1);
            }
            return a.long_result(
                tera_random_file(filename, num_entries, (unsigned)seed, min_length, max_length, tokens));
        });
}

PyObject* mix_files(PyObject*, PyObject* args, PyObject* kwargs) {
    const char *file1 = nullptr, *file2 = nullptr, *fileout = nullptr;
    int num_entries = 0, seed = 0;
    return zan_call(
        "qvzan.tera_mix_files", "Generates a random product file from two files.", args, kwargs,
        [&](ZanArgs& a) {
            file1 = a.get_str("file1", "First input file");
            file2 = a.get_str("file2", "Second input file");
            fileout = a.get_str("fileout", "Output filename");
            num_entries = a.get_req_int("num_entries", "Number of entries to generate");
            seed = a.get_int("seed", "Random seed (0 = use time)", 0);
        },
        [&](ZanArgs& a) {
            return a.int_result(tera_mix_files(file1, file2, fileout, num_entries, (unsigned)seed));
        });
}

PyObject* template_file(PyObject*, PyObject* args, PyObject* kwargs) {
    const char *template_path = nullptr, *filename = nullptr;
    int num_entries = 0, seed = 1;
    return zan_call(
        "qvzan.tera_template_file", "Generates a random tera file using the statistics in the template file.",
        args, kwargs,
        [&](ZanArgs& a) {
            template_path = a.get_str("template_file", "Template file with statistics");
            filename = a.get_str("filename", "Output filename");
            num_entries = a.get_req_int("num_entries", "Number of entries to generate");
            seed = a.get_int("seed", "Random seed", 1);
        },
        [&](ZanArgs& a) {
            return a.long_result(tera_template_file(template_path, filename, num_entries, (unsigned)seed));
        });
}

PyObject* entry(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* info = nullptr;
    const char* string = nullptr;
    return zan_call(
        "qvzan.tera_entry",
        "Produces a formatted entry string for tera input files.\nCan be used to format input for "
        "TeraEdit::make, TeraAuto::make, etc.",
        args, kwargs,
        [&](ZanArgs& a) {
            info = a.get_str("info", "Info value (as string, parsed as integer)");
            string = a.get_str("string", "Entry string");
        },
        [&](ZanArgs& a) {
            // A decimal number as strtol reads it, saturated at 32 bits.
            long long value = strtoll(info, nullptr, 10);
            value = std::clamp<long long>(value, INT_MIN, INT_MAX);
            size_t length = strlen(string);
            if (length == 0 || length > MAX_ENTRY_STRING) {
                return a.str_result("");
            }
            char* buffer = static_cast<char*>(a.arena.malloc((int64_t)length + 16));
            buffer[0] = 0;
            tera_entry(buffer, length + 16, (unsigned)(int)value, string);
            return a.str_result(buffer);
        });
}

ZanClass* split_record() {
    for (int i = 0; zan_tera_records[i]; i++) {
        if (strcmp(zan_tera_records[i]->name, "TeraSplitResult") == 0) {
            return zan_tera_records[i];
        }
    }
    return nullptr;
}

PyObject* split(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* line = nullptr;
    int base = 16;
    return zan_call(
        "qvzan.tera_split",
        "Decomposes a line from a tera file.\nReturns TeraSplitResult with .string and .info attributes.",
        args, kwargs,
        [&](ZanArgs& a) {
            line = a.get_str("line", "Line from a tera file");
            base = a.get_int("base", "Number base for info parsing (10 or 16)", 16);
        },
        [&](ZanArgs& a) -> PyObject* {
            unsigned info = 0;
            const char* string = tera_split(a.arena.strdup(line), &info, base);
            ZanClass* cls = split_record();
            if (!cls || !cls->created || !string) {
                return zan_raise_runtime_error("Function returned no object");
            }
            ZanValue values[] = {ZanValue(string), ZanValue((long long)info)};
            return zan_make_record(*cls, values, 2);
        });
}

PyObject* encode(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* string = nullptr;
    return zan_call(
        "qvzan.base64_encode", "Encodes a string to base64.", args, kwargs,
        [&](ZanArgs& a) { string = a.get_str("string", "String to encode"); },
        [&](ZanArgs& a) { return a.str_result(base64_encode_string(string, &a.arena)); });
}

PyObject* decode(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* string = nullptr;
    return zan_call(
        "qvzan.base64_decode", "Decodes a base64 string.", args, kwargs,
        [&](ZanArgs& a) { string = a.get_str("string", "Base64 encoded string"); },
        [&](ZanArgs& a) {
            // An invalid text (length, padding, a foreign character) gives no string.
            int64_t size = base64_decoded_size((int64_t)strlen(string));
            char* out = static_cast<char*>(a.arena.malloc(size));
            int64_t n = base64_decode(string, out, size);
            if (n >= 0) {
                // The caller's own data, not kernel text: bytes that are not
                // UTF-8 raise UnicodeDecodeError rather than come back escaped.
                return PyUnicode_FromString(out);
            }
            return a.str_result(nullptr);
        });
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

PyObject* eval(PyObject*, PyObject* args, PyObject* kwargs) {
    int model = 0, query = 0, match = 0, entry = 0;
    return zan_call(
        "qvzan.tera_eval", "Evaluation test for a model.", args, kwargs,
        [&](ZanArgs& a) {
            model = get_model(a, "model", "Evaluation model to use");
            query = a.get_req_int("query", "Query length");
            match = a.get_req_int("match", "Number of matching characters");
            entry = a.get_req_int("entry", "Entry length");
        },
        [&](ZanArgs& a) { return a.int_result(TeraEval::evaluate(model, query, match, entry)); });
}

PyObject* grep(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* pattern = nullptr;
    const char* file = nullptr;
    int minimum = 2;
    bool transpose = false;
    return zan_call(
        "qvzan.tgrep", "Finds all good occurrences of pattern in file.", args, kwargs,
        [&](ZanArgs& a) {
            pattern = a.get_str("pattern", "Search pattern");
            file = a.get_str("file", "File to search in");
            minimum = a.get_int("minimum", "Minimum quality threshold", 2);
            transpose = a.get_kw_flag("transpose", "Allow character transposition");
        },
        [&](ZanArgs& a) {
            fflush(stdout);
            int n = tgrep(pattern, file, minimum, transpose ? TERA_ALIGN_TRANSPOSE : 0, stdout);
            fflush(stdout);
            return a.int_result(n);
        });
}

// Registered in this order; the module's table lists them last first.
ZanMethodNode nodes[] = {
    {nullptr, "tera_real_len", real_len, 3, nullptr, "int"},
    {nullptr, "tera_random_file", random_file, 3, nullptr, "int"},
    {nullptr, "tera_mix_files", mix_files, 3, nullptr, "int"},
    {nullptr, "tera_template_file", template_file, 3, nullptr, "int"},
    {nullptr, "tera_entry", entry, 3, nullptr, "str"},
    {nullptr, "tera_split", split, 3, nullptr, "TeraSplitResult"},
    {nullptr, "base64_encode", encode, 3, nullptr, "str"},
    {nullptr, "base64_decode", decode, 3, nullptr, "str"},
    {nullptr, "tera_eval", eval, 3, nullptr, "int"},
    {nullptr, "tgrep", grep, 3, nullptr, "int"},
};
const int registered = zan_register_type(zan_module_qvzan(), nodes);

}  // namespace
