// The types tera.TeraWord and tera.TeraWords: query patterns compiled through
// a character map and compared with strings by every algorithm and model.
//
// A word keeps a plain pointer to its map, so the binding object keeps the
// map's Python object alive as its owner: the word works after the program
// drops its own reference to the map, and once the map is deleted explicitly
// every call on the word fails with "Stale TeraWord object".
#include "qvzan/tera_text.h"
#include "tera/compare/eval.h"
#include "tera/compare/word.h"
#include "tera/compare/words.h"
#include "tera/text/map.h"

namespace {

ZanTypeInfo& word_info() {
    return zan_type_info("TeraWord");
}

ZanTypeInfo& words_info() {
    return zan_type_info("TeraWords");
}

const TeraWord* word_self(ZanArgs& a, PyObject* self) {
    return static_cast<const TeraWord*>(a.get_self(self, &word_info(), "TeraWord"));
}

const TeraWords* words_self(ZanArgs& a, PyObject* self) {
    return static_cast<const TeraWords*>(a.get_self(self, &words_info(), "TeraWords"));
}

void destroy_word(void* kernel) {
    delete static_cast<TeraWord*>(kernel);
}

void destroy_words(void* kernel) {
    delete static_cast<TeraWords*>(kernel);
}

// The model parameter: an EvalModel member or an int; numbers outside 0 to 20
// have no rating function, and the kernel then gives its raw value.
int get_model(ZanArgs& a, int value) {
    static const ZanEnumInfo& models = tera_enum("EvalModel");
    return a.get_enum(models, "model", "Quality evaluation model", value);
}

int get_options(ZanArgs& a) {
    return a.get_int("options", "Bitmask of WordOption values", 0);
}

const int EDIT_SEQ = WordOption::EDIT_SEQ;
const int DECOMPOSE = WordOption::DECOMPOSE;

// TeraWord --------------------------------------------------------------------

int word_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    const char* query = nullptr;
    const TeraMap* map = nullptr;
    PyObject* map_object = nullptr;
    return tera_construct(
        self, "TeraWord", "Creates a compiled word for fast fuzzy matching.", args, kwargs, false,
        [&](ZanArgs& a) {
            query = a.get_str("query", "Query string to compile");
            map = tera_get_map(a, "map", "Character mapping table", &map_object);
        },
        [&](ZanArgs&) {
            // Local alternatives and question marks keep their meaning.
            tera_set_kernel(self, new TeraWord(query, map, 0), destroy_word, map_object);
            return 0;
        });
}

PyObject* word_delete(PyObject* self, PyObject* args, PyObject* kwargs) {
    return tera_delete(self, "TeraWord.delete", "Destructor of C++ object of type TeraWord", args, kwargs);
}

PyObject* word_length(PyObject* self, PyObject* args, PyObject* kwargs) {
    const TeraWord* w = nullptr;
    return zan_call(
        "TeraWord.length", "Returns the token length of the compiled word.", args, kwargs,
        [&](ZanArgs& a) { w = word_self(a, self); },
        [&](ZanArgs& a) { return a.int_result(w->token_length()); });
}

// The comparisons of one string with a model and options.
struct WordCompare {
    const char* qualified;
    const char* doc;
    int (TeraWord::*compare)(const char*, TeraModelFunc, int) const;
};
#define QV_GLOB_OPTIONS "\nOptions: NO_GLOB, TRANSPOSE (see WordOption)."
const WordCompare word_compares[] = {
    {"TeraWord.leven",
     "Levenshtein distance comparison.\nOptions: NO_GLOB, TRANSPOSE, INSERT_PREFIX, "
     "INSERT_SUFFIX,\nDELETE_PREFIX, "
     "DELETE_SUFFIX (see WordOption).",
     &TeraWord::leven},
    {"TeraWord.subset", "Subset comparison." QV_GLOB_OPTIONS, &TeraWord::subset},
    {"TeraWord.subword", "Subword comparison." QV_GLOB_OPTIONS, &TeraWord::subword},
    {"TeraWord.superset", "Superset comparison." QV_GLOB_OPTIONS, &TeraWord::superset},
    {"TeraWord.lcs", "Longest common subsequence comparison." QV_GLOB_OPTIONS, &TeraWord::lcs},
    {"TeraWord.count", "Positional counting comparison." QV_GLOB_OPTIONS, &TeraWord::count},
    {"TeraWord.blockedit", "Block edit distance comparison." QV_GLOB_OPTIONS, &TeraWord::blockedit},
    {"TeraWord.bigrams", "Bigram comparison." QV_GLOB_OPTIONS, &TeraWord::bigrams},
};

template <int I>
PyObject* word_compare(PyObject* self, PyObject* args, PyObject* kwargs) {
    const WordCompare& c = word_compares[I];
    const TeraWord* w = nullptr;
    const char* string = nullptr;
    int model = 10, options = 0;
    return zan_call(
        c.qualified, c.doc, args, kwargs,
        [&](ZanArgs& a) {
            w = word_self(a, self);
            string = a.get_str("string", "String to compare against");
            model = get_model(a, 10);
            options = get_options(a);
        },
        [&](ZanArgs& a) {
            return a.int_result((w->*c.compare)(string, TeraEval::get_model_func(model, 0), options));
        });
}

// The mark strings of one string with options.
struct WordMark {
    const char* qualified;
    const char* doc;
    int kind;  // 0 subset, 1 leven, 2 lcs, 3 count
};
const WordMark word_marks[] = {
    {"TeraWord.subset_mark", "Subset comparison with mark output." QV_GLOB_OPTIONS, 0},
    {"TeraWord.leven_mark", "Levenshtein comparison with mark output." QV_GLOB_OPTIONS, 1},
    {"TeraWord.lcs_mark", "LCS comparison with mark output." QV_GLOB_OPTIONS, 2},
    {"TeraWord.count_mark", "Count comparison with mark output." QV_GLOB_OPTIONS, 3},
};

template <int I>
PyObject* word_mark(PyObject* self, PyObject* args, PyObject* kwargs) {
    const WordMark& m = word_marks[I];
    const TeraWord* w = nullptr;
    const char* string = nullptr;
    int options = 0;
    return zan_call(
        m.qualified, m.doc, args, kwargs,
        [&](ZanArgs& a) {
            w = word_self(a, self);
            string = a.get_str("string", "String to compare against");
            options = get_options(a);
        },
        [&](ZanArgs& a) {
            const char* mark = m.kind == 0   ? w->subset_mark(string, options, &a.arena)
                               : m.kind == 1 ? w->leven_mark(string, options, &a.arena)
                               : m.kind == 2 ? w->lcs_mark(string, &a.arena)
                                             : w->count_mark(string, options, &a.arena);
            return a.str_result(mark);
        });
}

PyObject* word_localize(PyObject* self, PyObject* args, PyObject* kwargs) {
    const TeraWord* w = nullptr;
    const char* text = nullptr;
    int options = 0;
    return zan_call(
        "TeraWord.localize",
        "Localizes TeraWord in text using Levenshtein method.\nReturns LocalizeResult with .norm_quality, "
        ".raw_value, .reason_flags,\n.insert_prefix, .insert_suffix, .delete_prefix, "
        ".delete_suffix,\n.edit_seq, "
        ".input_prefix, .input_match, .input_suffix.\nOptions: NO_GLOB, TRANSPOSE, EDIT_SEQ, DECOMPOSE, "
        "INSERT_PREFIX,\nINSERT_SUFFIX, DELETE_PREFIX, DELETE_SUFFIX, LONGEST, MATCH_LAST,\nINCL_UNMAP (see "
        "WordOption).",
        args, kwargs,
        [&](ZanArgs& a) {
            w = word_self(a, self);
            text = a.get_str("text", "Text to search in");
            options = get_options(a);
        },
        [&](ZanArgs&) -> PyObject* {
            LocalizeResult r;  // its strings live in its own arena
            if (w->localize_result(text, options, &r) < 0) {
                Py_RETURN_NONE;
            }
            ZanValue values[] = {r.norm_quality,  r.raw_value,     r.reason_flags,  r.insert_prefix,
                                 r.insert_suffix, r.delete_prefix, r.delete_suffix, r.edit_seq,
                                 r.input_prefix,  r.input_match,   r.input_suffix};
            return tera_make_record("LocalizeResult", values, 11);
        });
}

PyObject* word_subword_mark(PyObject* self, PyObject* args, PyObject* kwargs) {
    const TeraWord* w = nullptr;
    const char* text = nullptr;
    int options = 0;
    return zan_call(
        "TeraWord.subword_mark",
        "Localizes TeraWord in text using subword matching.\nReturns WordMatchResult with .from_pos, "
        ".to_pos, "
        ".match, .quality,\n.edit, .prefix, .infix, .suffix.\nOptions: NO_GLOB, TRANSPOSE, EDIT_SEQ, "
        "DECOMPOSE "
        "(see WordOption).",
        args, kwargs,
        [&](ZanArgs& a) {
            w = word_self(a, self);
            text = a.get_str("text", "Text to search in");
            options = get_options(a);
        },
        [&](ZanArgs& a) -> PyObject* {
            int length = w->token_length();
            if (length <= 0) {
                return zan_raise_runtime_error("TeraWord::wordMatch does not work with empty token string");
            }
            int from = 0, to = 0;
            char* edit = nullptr;
            int match =
                w->word_match(text, &from, &to, options, options & EDIT_SEQ ? &edit : nullptr, &a.arena);
            if (match < 0) {
                Py_RETURN_NONE;
            }
            char *prefix = nullptr, *infix = nullptr, *suffix = nullptr;
            if (options & DECOMPOSE) {
                w->localize_text(text, from, to, options, &a.arena, &prefix, &infix, &suffix);
            }
            ZanValue values[] = {from,   to,    match, match * 255 / length, edit ? edit : "",
                                 prefix, infix, suffix};
            return tera_make_record("WordMatchResult", values, 8);
        });
}

PyObject* word_sequence(PyObject* self, PyObject* args, PyObject* kwargs) {
    const TeraWord* w = nullptr;
    const char* word = nullptr;
    int model = 10, options = 0;
    return zan_call(
        "TeraWord.sequence",
        "Levenshtein comparison producing an edit sequence.\nReturns SequenceResult with .match and "
        ".edit.\nOptions: "
        "NO_GLOB, TRANSPOSE, INSERT_PREFIX, INSERT_SUFFIX,\nLONGEST, SHORTTAB, TABLEAU (see WordOption).",
        args, kwargs,
        [&](ZanArgs& a) {
            w = word_self(a, self);
            word = a.get_str("word", "Word to compare against");
            model = get_model(a, 10);
            options = get_options(a);
        },
        [&](ZanArgs&) -> PyObject* {
            AceAttach local;
            char* edit = nullptr;
            int match = w->sequence(word, TeraEval::get_model_func(model, 0), options, &edit, &local);
            if (match < 0) {
                Py_RETURN_NONE;
            }
            ZanValue values[] = {match, static_cast<const char*>(edit)};
            return tera_make_record("SequenceResult", values, 2);
        });
}

PyObject* word_measure_speed(PyObject*, PyObject* args, PyObject* kwargs) {
    return zan_call(
        "TeraWord.measure_speed", "Measures and returns the speed of word matching operations.", args, kwargs,
        [](ZanArgs&) {}, [](ZanArgs& a) { return a.int_result(TeraWord::measure_speed()); });
}

// TeraWords -------------------------------------------------------------------

int words_init(PyObject* self, PyObject* args, PyObject* kwargs) {
    const char** queries = nullptr;
    int count = 0;
    const TeraMap* map = nullptr;
    PyObject* map_object = nullptr;
    bool no_glob = false;
    return tera_construct(
        self, "TeraWords", "Creates a collection of compiled words for batch fuzzy matching.", args, kwargs,
        false,
        [&](ZanArgs& a) {
            queries = tera_get_str_list(a, "queries", "List of query strings to compile", &count);
            map = tera_get_map(a, "map", "Character mapping table", &map_object);
            no_glob = a.get_kw_flag("no_glob", "Don't consider local alternatives");
        },
        [&](ZanArgs&) {
            tera_set_kernel(self, new TeraWords(queries, count, map, no_glob ? 1 : 0), destroy_words,
                            map_object);
            return 0;
        });
}

PyObject* words_delete(PyObject* self, PyObject* args, PyObject* kwargs) {
    return tera_delete(self, "TeraWords.delete", "Destructor of C++ object of type TeraWords", args, kwargs);
}

PyObject* words_num_words(PyObject* self, PyObject* args, PyObject* kwargs) {
    const TeraWords* w = nullptr;
    return zan_call(
        "TeraWords.num_words", "Returns the number of compiled words.", args, kwargs,
        [&](ZanArgs& a) { w = words_self(a, self); },
        [&](ZanArgs& a) { return a.int_result(w->num_words()); });
}

PyObject* words_phrase(PyObject* self, PyObject* args, PyObject* kwargs) {
    const TeraWords* w = nullptr;
    const char** words = nullptr;
    int count = 0, model = 9, options = 0;
    return zan_call(
        "TeraWords.phrase",
        "Compares words against compiled TeraWords using bipartite matching.\nReturns a list of PhraseMatch "
        "with "
        ".word, .mate, .match.\nOptions: NO_GLOB, TRANSPOSE (see WordOption).",
        args, kwargs,
        [&](ZanArgs& a) {
            w = words_self(a, self);
            words = tera_get_str_list(a, "words", "List of words to match", &count);
            model = get_model(a, 9);
            options = get_options(a);
        },
        [&](ZanArgs&) -> PyObject* {
            AceAttach local;
            int* mates = static_cast<int*>(local.calloc((count + 1) * sizeof(int)));
            int* matches = static_cast<int*>(local.calloc((count + 1) * sizeof(int)));
            if (!mates || !matches) {
                return PyErr_NoMemory();
            }
            // A word the kernel gives no mate (also when it refuses the
            // whole phrase) keeps mate -1 and match 0.
            for (int i = 0; i < count; i++) {
                mates[i] = -1;
            }
            w->phrase(count, words, model, 0, options, mates, matches);
            PyObject* list = PyList_New(count);
            for (int i = 0; list && i < count; i++) {
                ZanValue values[] = {words[i], mates[i], matches[i]};
                PyObject* record = tera_make_record("PhraseMatch", values, 3);
                if (!record) {
                    Py_CLEAR(list);
                    return nullptr;
                }
                PyList_SetItem(list, i, record);
            }
            return list ? list : zan_raise_runtime_error("Function returned no object");
        });
}

// One string against all compiled words.
struct WordsCompare {
    const char* qualified;
    const char* doc;
    int kind;  // 0 leven, 1 lcs, 2 count
};
#define QV_WORDS_RESULT "\nReturns WordsResult with .opt_value, .opt_index, and .values list."
const WordsCompare words_compares[] = {
    {"TeraWords.leven",
     "Compares a string against all compiled words using Levenshtein." QV_WORDS_RESULT
     "\nOptions: NO_GLOB, TRANSPOSE, INSERT_PREFIX, INSERT_SUFFIX,\nDELETE_PREFIX, DELETE_SUFFIX (see "
     "WordOption).",
     0},
    {"TeraWords.lcs",
     "Compares a string against all compiled words using LCS." QV_WORDS_RESULT QV_GLOB_OPTIONS, 1},
    {"TeraWords.count",
     "Compares a string against all compiled words using positional counting." QV_WORDS_RESULT
         QV_GLOB_OPTIONS,
     2},
};

template <int I>
PyObject* words_compare(PyObject* self, PyObject* args, PyObject* kwargs) {
    const WordsCompare& c = words_compares[I];
    const TeraWords* w = nullptr;
    const char* compare = nullptr;
    int model = 10, options = 0;
    return zan_call(
        c.qualified, c.doc, args, kwargs,
        [&](ZanArgs& a) {
            w = words_self(a, self);
            compare = a.get_str("compare", "String to compare");
            model = get_model(a, 10);
            options = get_options(a);
        },
        [&](ZanArgs&) -> PyObject* {
            TeraModelFunc f = TeraEval::get_model_func(model, 0);
            int n = w->num_words();
            AceAttach local;
            int* values = static_cast<int*>(local.calloc((n + 1) * sizeof(int)));
            if (!values) {
                return PyErr_NoMemory();
            }
            // The options are the kernel's; its LCS reads the text without them.
            int opt = c.kind == 0   ? w->leven(compare, f, options, values, 1)
                      : c.kind == 1 ? w->lcs(compare, f, values, 1)
                                    : w->count(compare, f, options, values, 1);
            int index = -1;
            for (int i = 0; i < n && index < 0; i++) {
                if (values[i] == opt) {
                    index = i;
                }
            }
            PyObject* list = PyList_New(n);
            for (int i = 0; list && i < n; i++) {
                PyObject* v = PyLong_FromLong(values[i]);
                if (!v) {
                    Py_CLEAR(list);
                    break;
                }
                PyList_SetItem(list, i, v);
            }
            if (!list) {
                return zan_raise_runtime_error("Function returned no object");
            }
            ZanValue record[] = {opt, index, list};
            return tera_make_record("WordsResult", record, 3);
        });
}

// Registered in this order; each type's table lists them last first.
ZanMethodNode word_nodes[] = {
    {nullptr, "delete", word_delete, 3, nullptr, "None"},
    {nullptr, "length", word_length, 3, nullptr, "int"},
    {nullptr, "leven", word_compare<0>, 3, nullptr, "int"},
    {nullptr, "subset", word_compare<1>, 3, nullptr, "int"},
    {nullptr, "subset_mark", word_mark<0>, 3, nullptr, "str"},
    {nullptr, "subword", word_compare<2>, 3, nullptr, "int"},
    {nullptr, "superset", word_compare<3>, 3, nullptr, "int"},
    {nullptr, "lcs", word_compare<4>, 3, nullptr, "int"},
    {nullptr, "count", word_compare<5>, 3, nullptr, "int"},
    {nullptr, "blockedit", word_compare<6>, 3, nullptr, "int"},
    {nullptr, "bigrams", word_compare<7>, 3, nullptr, "int"},
    {nullptr, "leven_mark", word_mark<1>, 3, nullptr, "str"},
    {nullptr, "lcs_mark", word_mark<2>, 3, nullptr, "str"},
    {nullptr, "count_mark", word_mark<3>, 3, nullptr, "str"},
    {nullptr, "localize", word_localize, 3, nullptr, "LocalizeResult | None"},
    {nullptr, "subword_mark", word_subword_mark, 3, nullptr, "WordMatchResult | None"},
    {nullptr, "sequence", word_sequence, 3, nullptr, "SequenceResult | None"},
    {nullptr, "measure_speed", word_measure_speed, 35, nullptr, "int"},
};
ZanMethodNode words_nodes[] = {
    {nullptr, "delete", words_delete, 3, nullptr, "None"},
    {nullptr, "num_words", words_num_words, 3, nullptr, "int"},
    {nullptr, "phrase", words_phrase, 3, nullptr, "list[PhraseMatch]"},
    {nullptr, "leven", words_compare<0>, 3, nullptr, "WordsResult"},
    {nullptr, "lcs", words_compare<1>, 3, nullptr, "WordsResult"},
    {nullptr, "count", words_compare<2>, 3, nullptr, "WordsResult"},
};
const int registered = [] {
    zan_register_type(word_info(), word_nodes, word_init);
    zan_register_type(words_info(), words_nodes, words_init);
    ZanModule<TeraWord>::info = &word_info();
    ZanModule<TeraWords>::info = &words_info();
    return 0;
}();

}  // namespace
