// The types tera.TeraMapConfig and tera.TeraMap: building character maps from
// a recipe, and mapping, comparing, localizing and teasing strings with them.
// Also the argument helpers the word-comparison and rescale wrappers share.
#include <cstdarg>
#include <cstdio>

#include "ace/core/reporter.h"
#include "qvzan/tera_text.h"
#include "tera/compare/eval.h"
#include "tera/text/code_page.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"
#include "tera/text/map_scripts.h"

// Shared helpers ---------------------------------------------------------------

ZanTypeInfo& tera_map_info() {
    return zan_type_info("TeraMap");
}

const ZanEnumInfo& tera_enum(const char* name) {
    for (int i = 0; zan_tera_enums[i]; i++) {
        if (strcmp(zan_tera_enums[i]->name, name) == 0) {
            return *zan_tera_enums[i];
        }
    }
    static const ZanEnumMember none[] = {{nullptr, 0, nullptr}};
    static ZanEnumInfo missing = {"int", "", none, nullptr};
    return missing;
}

ZanClass& tera_record(const char* name) {
    for (int i = 0; zan_tera_records[i]; i++) {
        if (strcmp(zan_tera_records[i]->name, name) == 0) {
            return *zan_tera_records[i];
        }
    }
    static const ZanClassMember none[] = {{nullptr, 0, nullptr, nullptr}};
    static ZanClass missing = {"missing", "", none, 0, nullptr, nullptr};
    return missing;
}

PyObject* tera_make_record(const char* cls, const ZanValue* values, int count) {
    PyObject* record = zan_make_record(tera_record(cls), values, count);
    return record ? record : zan_raise_runtime_error("Function returned no object");
}

namespace {

ACE_PRINTF(3, 4) void argument_type_error(ZanArgs& a, int position, const char* format, ...) {
    char message[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    PyErr_SetString(zan_cache.type_error, message);
    a.error_pos = position;
}

PyObject* positional_at(ZanArgs& a, int position) {
    return a.args && position < a.nargs ? PyTuple_GetItem(a.args, position) : nullptr;
}

}  // namespace

const TeraMap* tera_get_map(ZanArgs& a, const char* name, const char* description, PyObject** object) {
    int position = a.pos;
    PyObject* o = a.get_object(name, "TeraMap", description);
    *object = nullptr;
    if (!o || a.failed()) {
        return nullptr;
    }
    ZanTypeInfo& info = tera_map_info();
    if (!info.type || Py_TYPE(o) != info.type) {
        char type[128];
        argument_type_error(a, position, "Expected %s for argument '%s' at position %d, got %s", "TeraMap",
                            name, position, zan_type_name(o, type, sizeof type));
        return nullptr;
    }
    void* kernel = a.object_arg(o, &info, "TeraMap", position);  // empty or stale: refused
    *object = kernel ? o : nullptr;
    return static_cast<const TeraMap*>(kernel);
}

const char** tera_get_str_list(ZanArgs& a, const char* name, const char* description, int* count) {
    *count = 0;
    int position = a.pos;
    if (a.describing()) {
        if (description && *description) {
            a.add_usage_line("%d. %s (list[str])  %s", position, name, description);
        } else {
            a.add_usage_line("%d. %s (list[str])", position, name);
        }
        a.pos++;
        return nullptr;
    }
    a.pos++;
    if (a.failed()) {
        return nullptr;
    }
    PyObject* o = positional_at(a, position);
    if (!o) {
        argument_type_error(a, position, "None not allowed for required argument '%s'", name);
        return nullptr;
    }
    if (Py_TYPE(o) != zan_cache.list_type) {
        argument_type_error(a, position, "Expected list[str] for argument '%s'", name);
        return nullptr;
    }
    Py_ssize_t n = PyList_Size(o);
    const char** texts = static_cast<const char**>(a.arena.calloc((n > 0 ? n : 1) * sizeof(const char*)));
    if (!texts) {
        PyErr_NoMemory();
        a.error_pos = position;
        return nullptr;
    }
    for (Py_ssize_t i = 0; i < n; i++) {
        PyObject* item = PyList_GetItem(o, i);
        if (!item || Py_TYPE(item) != zan_cache.str_type) {
            argument_type_error(a, position, "Expected str at index %d of argument '%s'", (int)i, name);
            return nullptr;
        }
        Py_ssize_t length = 0;
        const char* text = zan_text_bytes(item, &length, &a.arena);
        if (!text) {
            a.error_pos = position;
            return nullptr;
        }
        if ((Py_ssize_t)strlen(text) != length) {
            PyErr_SetString(zan_cache.value_error, "embedded null character");
            a.error_pos = position;
            return nullptr;
        }
        texts[i] = text;
    }
    *count = (int)n;
    return texts;
}

int tera_get_req_enum(ZanArgs& a, const ZanEnumInfo& info, const char* name, const char* description) {
    if (a.describing()) {
        a.add_usage_line("%d. %s (%s)  %s", a.pos, name, info.name, description);
        a.pos++;
        return 0;
    }
    if (!a.failed()) {
        PyObject* o = positional_at(a, a.pos);
        if (!o || o == zan_cache.none) {
            argument_type_error(a, a.pos, "None not allowed for required argument '%s'", name);
        }
    }
    return a.get_enum(info, name, description, 0);
}

void* tera_get_opt_object(ZanArgs& a, ZanTypeInfo& info, const char* name, const char* description) {
    int position = a.pos;
    const char* type_name = info.type_name ? info.type_name : "object";
    if (a.describing()) {
        a.describe_positional(type_name, name, description, "None");
        return nullptr;
    }
    a.pos++;
    if (a.failed()) {
        return nullptr;
    }
    PyObject* o = positional_at(a, position);
    bool by_keyword = false;
    if (!o && a.kwargs) {
        o = PyDict_GetItemString(a.kwargs, name);
        by_keyword = true;
    }
    if (!o || o == zan_cache.none) {
        return nullptr;
    }
    if (!info.type || Py_TYPE(o) != info.type) {
        char type[128];
        zan_type_name(o, type, sizeof type);
        if (by_keyword) {
            argument_type_error(a, position, "Expected %s for keyword argument '%s', got %s", type_name, name,
                                type);
        } else {
            argument_type_error(a, position, "Expected %s for argument '%s' at position %d, got %s",
                                type_name, name, position, type);
        }
        return nullptr;
    }
    return a.object_arg(o, &info, type_name, position);  // empty or stale: refused
}

void tera_set_kernel(PyObject* self, void* kernel, void (*deleter)(void*), PyObject* owner) {
    ZanObject* z = reinterpret_cast<ZanObject*>(self);
    z->kernel = kernel;
    z->deleter = deleter;
    if (owner) {
        Py_INCREF(owner);
        Py_XDECREF(z->owner);
        z->owner = owner;
        z->generation = reinterpret_cast<ZanObject*>(owner)->generation;
    }
}

PyObject* tera_delete(PyObject* self, const char* name, const char* doc, PyObject* args, PyObject* kwargs) {
    return zan_call(
        name, doc, args, kwargs, [](ZanArgs&) {},
        [&](ZanArgs& a) -> PyObject* {
            if (!zan_delete_kernel(self, &a)) {
                return nullptr;
            }
            Py_RETURN_NONE;
        });
}

namespace {

// TeraMapConfig -----------------------------------------------------------------

ZanTypeInfo& config_info() {
    return zan_type_info("TeraMapConfig");
}

TeraMapConfig* config_self(ZanArgs& a, PyObject* self) {
    return static_cast<TeraMapConfig*>(a.get_self(self, &config_info(), "TeraMapConfig"));
}

void destroy_config(void* kernel) {
    delete static_cast<TeraMapConfig*>(kernel);
}

void destroy_map(void* kernel) {
    delete static_cast<TeraMap*>(kernel);
}

int config_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    const char* charset = nullptr;
    return tera_construct(
        self, "TeraMapConfig", "Create a new TeraMapConfig with specified character encoding.", args, kwargs,
        true, [&](ZanArgs& a) { charset = a.get_opt_str("charset", "", nullptr); },
        [&](ZanArgs&) {
            // Names outside the kernel's code pages (this one included) give UTF-8 mode.
            tera_set_kernel(self, new TeraMapConfig(charset ? charset : "utf-8"), destroy_config, nullptr);
            return 0;
        });
}

PyObject* config_delete(PyObject* self, PyObject* args, PyObject* kwargs) {
    return tera_delete(self, "TeraMapConfig.delete", "Destructor of C++ object of type TeraMapConfig", args,
                       kwargs);
}

PyObject* config_set_tokens(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraMapConfig* c = nullptr;
    const char* set = nullptr;
    return zan_call(
        "TeraMapConfig.set_tokens", "Set the token set for character mapping.", args, kwargs,
        [&](ZanArgs& a) {
            c = config_self(a, self);
            set = a.get_opt_str("token_set", "", nullptr);
        },
        [&](ZanArgs& a) { return a.int_result(c->set_tokens(set)); });
}

PyObject* config_set_map(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraMapConfig* c = nullptr;
    const char* to = nullptr;
    const char* from = nullptr;
    return zan_call(
        "TeraMapConfig.set_map", "Define a character mapping from 'from' characters to 'to' character.", args,
        kwargs,
        [&](ZanArgs& a) {
            c = config_self(a, self);
            to = a.get_str("to", "");
            from = a.get_str("from", "");
        },
        [&](ZanArgs& a) { return a.int_result(c->set_map(to, from)); });
}

// The steps without arguments, one handler each (indexed by the template).
struct ConfigStep {
    const char* name;
    const char* qualified;
    const char* doc;
    int (TeraMapConfig::*step)();
};
const ConfigStep config_steps[] = {
    {"map_upper", "TeraMapConfig.map_upper", "Configure mapping to convert characters to uppercase.",
     &TeraMapConfig::map_upper},
    {"map_lower", "TeraMapConfig.map_lower", "Configure mapping to convert characters to lowercase.",
     &TeraMapConfig::map_lower},
    {"deaccentuate", "TeraMapConfig.deaccentuate", "Configure mapping to remove accents from characters.",
     &TeraMapConfig::deaccentuate},
    {"expand_accents", "TeraMapConfig.expand_accents",
     "Configure mapping to expand accented characters into alternatives.", &TeraMapConfig::expand_accents},
    {"expand_compat", "TeraMapConfig.expand_compat",
     "Configure mapping to expand Unicode compatibility characters.", &TeraMapConfig::expand_compat},
    {"any_to_latin", "TeraMapConfig.any_to_latin",
     "Configure mapping to convert non-Latin scripts to Latin equivalents.", &TeraMapConfig::any_to_latin},
    {"map_currency", "TeraMapConfig.map_currency", "Configure mapping for currency symbols.",
     &TeraMapConfig::map_currency},
    {"map_spaces", "TeraMapConfig.map_spaces", "Configure mapping to normalize space characters.",
     &TeraMapConfig::map_spaces},
    {"map_whitespaces", "TeraMapConfig.map_whitespaces",
     "Configure mapping to normalize all whitespace characters.", &TeraMapConfig::map_whitespaces},
    {"expand_umlauts", "TeraMapConfig.expand_umlauts",
     "Configure mapping to expand umlauts (e.g., \xc3\xbc -> ue).", &TeraMapConfig::expand_umlauts},
};

template <int I>
PyObject* config_step(PyObject* self, PyObject* args, PyObject* kwargs) {
    const ConfigStep& s = config_steps[I];
    TeraMapConfig* c = nullptr;
    return zan_call(
        s.qualified, s.doc, args, kwargs, [&](ZanArgs& a) { c = config_self(a, self); },
        [&](ZanArgs& a) { return a.int_result((c->*s.step)()); });
}

PyObject* config_compile(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraMapConfig* c = nullptr;
    return zan_call(
        "TeraMapConfig.compile", "Compile the configuration into a TeraMap. Returns a TeraMap instance.",
        args, kwargs, [&](ZanArgs& a) { c = config_self(a, self); },
        [&](ZanArgs& a) {
            return a.object_result(&tera_map_info(), "TeraMap", c->compile(), destroy_map, nullptr);
        });
}

PyObject* config_add_token(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraMapConfig* c = nullptr;
    const char* token = nullptr;
    return zan_call(
        "TeraMapConfig.add_token", "Add a token character to the token set.", args, kwargs,
        [&](ZanArgs& a) {
            c = config_self(a, self);
            token = a.get_str("token", "");
        },
        [&](ZanArgs& a) { return a.int_result(c->add_token(token)); });
}

PyObject* config_map_glob_chars(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraMapConfig* c = nullptr;
    return zan_call(
        "TeraMapConfig.map_glob_chars", "Configure mapping for glob pattern characters.", args, kwargs,
        [&](ZanArgs& a) { c = config_self(a, self); },
        [&](ZanArgs& a) { return a.int_result(c->map_glob_chars(1)); });
}

PyObject* config_map_globs(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraMapConfig* c = nullptr;
    const char* set = nullptr;
    return zan_call(
        "TeraMapConfig.map_globs", "Configure mapping for a set of glob patterns.", args, kwargs,
        [&](ZanArgs& a) {
            c = config_self(a, self);
            set = a.get_str("globset", "");
        },
        [&](ZanArgs& a) { return a.int_result(c->map_globs(set)); });
}

PyObject* config_complex_mappings(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraMapConfig* c = nullptr;
    bool upper = false, accents = false, umlauts = false, digits = false, spaces = false, expand = false,
         compat = false, latin = false, white = false;
    return zan_call(
        "TeraMapConfig.complex_mappings",
        "Apply multiple mapping transformations in sequence.\nEach parameter enables a specific "
        "transformation when "
        "set to True.",
        args, kwargs,
        [&](ZanArgs& a) {
            c = config_self(a, self);
            upper = a.get_bool("map_upper", "");
            accents = a.get_bool("map_accents", "");
            umlauts = a.get_bool("expand_umlauts", "");
            digits = a.get_bool("alpha_to_digits", "");
            spaces = a.get_bool("map_spaces", "");
            expand = a.get_bool("expand_accents", "");
            compat = a.get_bool("expand_compatibility", "");
            latin = a.get_bool("any_to_latin", "");
            white = a.get_bool("map_whitespaces", "");
        },
        [&](ZanArgs& a) {
            // The fixed order of the kernel's option strings; the steps' own
            // results are not looked at.
            if (upper) c->map_upper();
            if (spaces) c->map_spaces();
            if (white) c->map_whitespaces();
            if (digits) c->map_ocr_chars();
            if (compat) c->expand_compat();
            if (accents) c->deaccentuate();
            if (expand) c->expand_accents();
            if (latin) c->any_to_latin();
            if (compat) c->expand_compat();
            if (umlauts) c->expand_umlauts();
            return a.int_result(0);
        });
}

PyObject* config_map_specials(PyObject* self, PyObject* args, PyObject* kwargs) {
    TeraMapConfig* c = nullptr;
    const char* names[6] = {"alt_start", "alt_stop", "wildcard", "wildseq", "word_sep", "alt_seg"};
    const char* values[6] = {};
    return zan_call(
        "TeraMapConfig.map_specials",
        "Configure mapping for special pattern characters.\nDefines characters used for alternatives, "
        "wildcards, "
        "word separators, etc.",
        args, kwargs,
        [&](ZanArgs& a) {
            c = config_self(a, self);
            for (int i = 0; i < 6; i++) {
                values[i] = a.get_opt_str(names[i], "", "");
            }
        },
        [&](ZanArgs& a) {
            // The first byte of each text; an empty text is 0, not given.
            return a.int_result(c->map_specials(values[0][0], values[1][0], values[2][0], values[3][0],
                                                values[4][0], values[5][0]));
        });
}

// TeraMap ---------------------------------------------------------------------

const TeraMap* map_self(ZanArgs& a, PyObject* self) {
    return static_cast<const TeraMap*>(a.get_self(self, &tera_map_info(), "TeraMap"));
}

PyObject* map_delete(PyObject* self, PyObject* args, PyObject* kwargs) {
    return tera_delete(self, "TeraMap.delete", "Destructor of C++ object of type TeraMap", args, kwargs);
}

PyObject* map_print(PyObject* self, PyObject* args, PyObject* kwargs) {
    const TeraMap* m = nullptr;
    AceReporter* reporter = nullptr;
    return zan_call(
        "TeraMap.print", "Print the TeraMap structure to a reporter.", args, kwargs,
        [&](ZanArgs& a) {
            m = map_self(a, self);
            reporter =
                static_cast<AceReporter*>(tera_get_opt_object(a, zan_type_info("AceReporter"), "report", ""));
        },
        [&](ZanArgs& a) { return a.int_result(m->print(reporter ? reporter : AceReporter::null())); });
}

// tok_len and alt_len: one string and the int no_glob.
template <int Alt>
PyObject* map_length(PyObject* self, PyObject* args, PyObject* kwargs) {
    const TeraMap* m = nullptr;
    const char* text = nullptr;
    int no_glob = 0;
    return zan_call(
        Alt ? "TeraMap.alt_len" : "TeraMap.tok_len",
        Alt ? "Get the alternative length of a string considering character mappings."
            : "Get the token length of a word using the character map.",
        args, kwargs,
        [&](ZanArgs& a) {
            m = map_self(a, self);
            text = a.get_str(Alt ? "string" : "word", "");
            no_glob = a.get_int("no_glob", "", 0);
        },
        [&](ZanArgs& a) {
            return a.int_result(Alt ? m->alt_len(text, no_glob != 0) : m->tok_len(text, no_glob != 0));
        });
}

PyObject* map_compare(PyObject* self, PyObject* args, PyObject* kwargs) {
    const TeraMap* m = nullptr;
    const char *s1 = nullptr, *s2 = nullptr;
    int no_glob = 0;
    return zan_call(
        "TeraMap.compare", "Compare two strings using the character map. Returns comparison result.", args,
        kwargs,
        [&](ZanArgs& a) {
            m = map_self(a, self);
            s1 = a.get_str("s1", "");
            s2 = a.get_str("s2", "");
            no_glob = a.get_int("no_glob", "", 0);
        },
        [&](ZanArgs& a) {
            a.check = false;  // an ordering: negative values are results
            return a.int_result(m->compare(s1, s2, no_glob != 0));
        });
}

PyObject* map_contains(PyObject* self, PyObject* args, PyObject* kwargs) {
    const TeraMap* m = nullptr;
    const char *part = nullptr, *whole = nullptr;
    int no_glob = 0;
    return zan_call(
        "TeraMap.contains", "Check if 'part' is contained in 'whole' using the character map.", args, kwargs,
        [&](ZanArgs& a) {
            m = map_self(a, self);
            part = a.get_str("part", "");
            whole = a.get_str("whole", "");
            no_glob = a.get_int("no_glob", "", 0);
        },
        [&](ZanArgs& a) { return a.int_result(m->contains(whole, part, no_glob != 0)); });
}

PyObject* map_localize(PyObject* self, PyObject* args, PyObject* kwargs) {
    const TeraMap* m = nullptr;
    const char *string = nullptr, *text = nullptr;
    return zan_call(
        "TeraMap.localize",
        "Localizes a string within text using the character map.\nReturns LocalizeMapResult with .prefix, "
        ".infix, "
        ".suffix.",
        args, kwargs,
        [&](ZanArgs& a) {
            m = map_self(a, self);
            string = a.get_str("string", "");
            text = a.get_str("text", "");
        },
        [&](ZanArgs&) {
            int from = -1, to = -1;
            m->find_token_range(text, string, &from, &to);
            AceAttach parts;
            char *before = nullptr, *inside = nullptr, *after = nullptr;
            m->localize(text, from, to, &parts, 0, &before, &inside, &after);
            ZanValue values[] = {before, inside, after};
            return tera_make_record("LocalizeMapResult", values, 3);
        });
}

PyObject* map_normalize(PyObject* self, PyObject* args, PyObject* kwargs) {
    const TeraMap* m = nullptr;
    const char* string = nullptr;
    bool no_glob = false;
    return zan_call(
        "TeraMap.normalize",
        "Normalize a string using the character map. Returns normalized string.\nIf no_glob is true, glob "
        "characters are not mapped and left as is.",
        args, kwargs,
        [&](ZanArgs& a) {
            m = map_self(a, self);
            string = a.get_str("string", "");
            no_glob = a.get_kw_flag("no_glob", "");
        },
        [&](ZanArgs& a) { return a.str_result(m->normalize(string, no_glob, &a.arena)); });
}

PyObject* map_get_tokenset(PyObject*, PyObject* args, PyObject* kwargs) {
    const char* charset = nullptr;
    int start = 32;
    bool no_identity = false, no_range = false;
    return zan_call(
        "TeraMap.qv_get_tokenset", "Get a token set for the specified charset.", args, kwargs,
        [&](ZanArgs& a) {
            charset = a.get_str("charset", "");
            start = a.get_int("start", "", 32);
            no_identity = a.get_kw_flag("no_identity", "");
            no_range = a.get_kw_flag("no_range", "");
        },
        [&](ZanArgs& a) {
            // A negative start reads as 0: the table has no bytes before it.
            return a.str_result(
                qv_get_tokenset(charset, &a.arena, start < 0 ? 0 : start, no_identity, no_range));
        });
}

// cmp and mcmp: two strings, a model name and the two option flags.
template <int Multi>
PyObject* map_model_compare(PyObject* self, PyObject* args, PyObject* kwargs) {
    const TeraMap* m = nullptr;
    const char *first = nullptr, *second = nullptr, *model = nullptr;
    bool no_glob = false, transpose = false;
    return zan_call(
        Multi ? "TeraMap.mcmp" : "TeraMap.cmp",
        Multi ? "Multi-compare input string against compare string with detailed matching.\nReturns detailed "
                "comparison result using the specified evaluation model."
              : "Compare two strings using fuzzy matching with optional evaluation model.\nReturns "
                "similarity score "
                "based on the specified model.",
        args, kwargs,
        [&](ZanArgs& a) {
            m = map_self(a, self);
            first = a.get_str(Multi ? "input" : "string1", "");
            second = a.get_str(Multi ? "compare" : "string2", "");
            model = a.get_opt_str("model", "", nullptr);
            no_glob = a.get_kw_flag("no_glob", "");
            transpose = a.get_kw_flag("transpose", "");
        },
        [&](ZanArgs& a) {
            // No name is the mean model, not the kernel's default for a missing name.
            int number = model ? TeraEval::get_enum_model(model) : TeraEval::MEAN;
            int options = (no_glob ? 1 : 0) | (transpose ? 2 : 0);
            // mcmp refuses a model without rating function with -1 (an error here).
            return a.int_result(Multi ? TeraMap::mcmp(first, second, m, number, options)
                                      : TeraMap::cmp(first, second, m, number, options));
        });
}

PyObject* map_get_debug_map(PyObject*, PyObject* args, PyObject* kwargs) {
    return zan_call(
        "TeraMap.get_debug_map", "Get the singleton debug map instance for testing and debugging.", args,
        kwargs, [](ZanArgs&) {},
        [](ZanArgs& a) {
            // Every call is a new object borrowing the one shared map.
            a.borrowed = true;
            return a.object_result(&tera_map_info(), "TeraMap", const_cast<TeraMap*>(get_debug_map()),
                                   nullptr, nullptr);
        });
}

PyObject* map_make_teaser(PyObject* self, PyObject* args, PyObject* kwargs) {
    const TeraMap* m = nullptr;
    const char *text = nullptr, *pre = nullptr, *post = nullptr;
    const char** words = nullptr;
    int count = 0, length = -1, fragment = 15;
    return zan_call(
        "TeraMap.make_teaser",
        "Create a text teaser/snippet highlighting specified words.\nReturns a formatted excerpt with "
        "matched words "
        "emphasized using pre/post markers.",
        args, kwargs,
        [&](ZanArgs& a) {
            m = map_self(a, self);
            text = a.get_str("text", "");
            words = tera_get_str_list(a, "words", "", &count);
            pre = a.get_opt_str("pre", "", "");
            post = a.get_opt_str("post", "", "");
            length = a.get_int("length", "", -1);
            fragment = a.get_int("fragment", "", 15);
        },
        [&](ZanArgs& a) {
            return a.str_result(
                TeraMap::make_teaser(text, count, words, m, pre, post, length, fragment, &a.arena));
        });
}

// Registered in this order; each type's table lists them last first.
ZanMethodNode config_nodes[] = {
    {nullptr, "delete", config_delete, 3, nullptr, "None"},
    {nullptr, "set_tokens", config_set_tokens, 3, nullptr, "int"},
    {nullptr, "set_map", config_set_map, 3, nullptr, "int"},
    {nullptr, "map_upper", config_step<0>, 3, nullptr, "int"},
    {nullptr, "map_lower", config_step<1>, 3, nullptr, "int"},
    {nullptr, "deaccentuate", config_step<2>, 3, nullptr, "int"},
    {nullptr, "expand_accents", config_step<3>, 3, nullptr, "int"},
    {nullptr, "expand_compat", config_step<4>, 3, nullptr, "int"},
    {nullptr, "any_to_latin", config_step<5>, 3, nullptr, "int"},
    {nullptr, "map_currency", config_step<6>, 3, nullptr, "int"},
    {nullptr, "map_spaces", config_step<7>, 3, nullptr, "int"},
    {nullptr, "map_whitespaces", config_step<8>, 3, nullptr, "int"},
    {nullptr, "expand_umlauts", config_step<9>, 3, nullptr, "int"},
    {nullptr, "compile", config_compile, 3, nullptr, "TeraMap"},
    {nullptr, "add_token", config_add_token, 3, nullptr, "int"},
    {nullptr, "map_glob_chars", config_map_glob_chars, 3, nullptr, "int"},
    {nullptr, "map_globs", config_map_globs, 3, nullptr, "int"},
    {nullptr, "complex_mappings", config_complex_mappings, 3, nullptr, "int"},
    {nullptr, "map_specials", config_map_specials, 3, nullptr, "int"},
};
ZanMethodNode map_nodes[] = {
    {nullptr, "delete", map_delete, 3, nullptr, "None"},
    {nullptr, "print", map_print, 3, nullptr, "int"},
    {nullptr, "tok_len", map_length<0>, 3, nullptr, "int"},
    {nullptr, "alt_len", map_length<1>, 3, nullptr, "int"},
    {nullptr, "compare", map_compare, 3, nullptr, "int"},
    {nullptr, "contains", map_contains, 3, nullptr, "int"},
    {nullptr, "localize", map_localize, 3, nullptr, "LocalizeMapResult"},
    {nullptr, "normalize", map_normalize, 3, nullptr, "str"},
    {nullptr, "qv_get_tokenset", map_get_tokenset, 35, nullptr, "str"},
    {nullptr, "cmp", map_model_compare<0>, 3, nullptr, "int"},
    {nullptr, "mcmp", map_model_compare<1>, 3, nullptr, "int"},
    {nullptr, "get_debug_map", map_get_debug_map, 35, nullptr, "TeraMap"},
    {nullptr, "make_teaser", map_make_teaser, 3, nullptr, "str"},
};
const int registered = [] {
    zan_register_type(config_info(), config_nodes, config_init);
    zan_register_type(tera_map_info(), map_nodes);
    ZanModule<TeraMap>::info = &tera_map_info();
    ZanModule<TeraMapConfig>::info = &config_info();
    return 0;
}();

}  // namespace
