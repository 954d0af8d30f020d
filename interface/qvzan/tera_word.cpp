// The types tera.TeraWord and tera.TeraWords: query patterns compiled through
// a character map and compared with strings by every algorithm and model.
//
// A word keeps a plain pointer to its map, so the binding object keeps the
// map's Python object alive as its owner: the word works after the program
// drops its own reference to the map, and once the map is deleted explicitly
// every call on the word fails with "Stale TeraWord object".
#include "qvzan/tera_text.h"
#include "qvzan/zan_rows.h"
#include "tera/compare/eval.h"
#include "tera/compare/word.h"
#include "tera/compare/words.h"
#include "tera/text/map.h"

namespace {

const int EDIT_SEQ = WordOption::EDIT_SEQ;
const int DECOMPOSE = WordOption::DECOMPOSE;

// TeraWord --------------------------------------------------------------------

// The map given is kept alive by the word (and the words): they read it.
constexpr ZanArg WORD_MAP = {ZK_MAP, "map", "Character mapping table"};
const ZanRow word_init = {
    "__init__",
    "None",
    "Creates a compiled word for fast fuzzy matching.",
    {{ZK_STR, "query", "Query string to compile"}, WORD_MAP},
    // Local alternatives and question marks keep their meaning.
    ZAN_DO(return zan_made(in, new TeraWord(in[0].s, static_cast<const TeraMap*>(in[1].p), 0), in[1].o)),
    ZAN_INIT_FIRST};

// The comparisons of one string with a model and options, and the mark
// strings of one string with options.
PyObject* compare(ZanArgs& a, ZanIn& in, int (TeraWord::*compare)(const char*, TeraModelFunc, int) const) {
    TeraModelFunc f = TeraEval::get_model_func(int(in[1].i), 0);
    return a.int_result((in.me<const TeraWord>()->*compare)(in[0].s, f, int(in[2].i)));
}

const char* mark(ZanArgs& a, ZanIn& in, int kind) {
    const TeraWord* w = in.me<const TeraWord>();
    const char* string = in[0].s;
    int options = int(in[1].i);
    return kind == 0   ? w->subset_mark(string, options, &a.arena)
           : kind == 1 ? w->leven_mark(string, options, &a.arena)
           : kind == 2 ? w->lcs_mark(string, &a.arena)
                       : w->count_mark(string, options, &a.arena);
}

PyObject* localize(ZanArgs&, ZanIn& in) {
    LocalizeResult r;  // its strings live in its own arena
    if (in.me<const TeraWord>()->localize_result(in[0].s, int(in[1].i), &r) < 0) {
        Py_RETURN_NONE;
    }
    ZanValue values[] = {r.norm_quality,  r.raw_value,     r.reason_flags,  r.insert_prefix,
                         r.insert_suffix, r.delete_prefix, r.delete_suffix, r.edit_seq,
                         r.input_prefix,  r.input_match,   r.input_suffix};
    return tera_make_record("LocalizeResult", values, 11);
}

PyObject* subword_mark(ZanArgs& a, ZanIn& in) {
    const TeraWord* w = in.me<const TeraWord>();
    const char* text = in[0].s;
    int options = int(in[1].i);
    int length = w->token_length();
    if (length <= 0) {
        return zan_raise_runtime_error("TeraWord::wordMatch does not work with empty token string");
    }
    int from = 0, to = 0;
    char* edit = nullptr;
    int match = w->word_match(text, &from, &to, options, options & EDIT_SEQ ? &edit : nullptr, &a.arena);
    if (match < 0) {
        Py_RETURN_NONE;
    }
    char *prefix = nullptr, *infix = nullptr, *suffix = nullptr;
    if (options & DECOMPOSE) {
        w->localize_text(text, from, to, options, &a.arena, &prefix, &infix, &suffix);
    }
    ZanValue values[] = {from, to, match, match * 255 / length, edit ? edit : "", prefix, infix, suffix};
    return tera_make_record("WordMatchResult", values, 8);
}

PyObject* sequence(ZanArgs&, ZanIn& in) {
    AceAttach local;
    char* edit = nullptr;
    TeraModelFunc f = TeraEval::get_model_func(int(in[1].i), 0);
    int match = in.me<const TeraWord>()->sequence(in[0].s, f, int(in[2].i), &edit, &local);
    if (match < 0) {
        Py_RETURN_NONE;
    }
    ZanValue values[] = {match, static_cast<const char*>(edit)};
    return tera_make_record("SequenceResult", values, 2);
}

// TeraWords -------------------------------------------------------------------

const ZanRow words_init = {
    "__init__",
    "None",
    "Creates a collection of compiled words for batch fuzzy matching.",
    {{ZK_STR_LIST, "queries", "List of query strings to compile"},
     WORD_MAP,
     {ZK_KW_FLAG, "no_glob", "Don't consider local alternatives"}},
    ZAN_DO(return zan_made(
        in, new TeraWords(in[0].list, int(in[0].i), static_cast<const TeraMap*>(in[1].p), in[2].i ? 1 : 0),
        in[1].o)),
    ZAN_INIT_FIRST};

PyObject* phrase(ZanArgs&, ZanIn& in) {
    const char** words = in[0].list;
    int count = int(in[0].i);
    AceAttach local;
    int* mates = static_cast<int*>(local.calloc((count + 1) * sizeof(int)));
    int* matches = static_cast<int*>(local.calloc((count + 1) * sizeof(int)));
    if (!mates || !matches) {
        return PyErr_NoMemory();
    }
    // A word the kernel gives no mate (also when it refuses the whole
    // phrase) keeps mate -1 and match 0.
    for (int i = 0; i < count; i++) {
        mates[i] = -1;
    }
    in.me<const TeraWords>()->phrase(count, words, int(in[1].i), 0, int(in[2].i), mates, matches);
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
}

// One string against all compiled words (kind 0 leven, 1 lcs, 2 count).
PyObject* words_compare(ZanIn& in, int kind) {
    const TeraWords* w = in.me<const TeraWords>();
    const char* compare = in[0].s;
    int options = int(in[2].i);
    TeraModelFunc f = TeraEval::get_model_func(int(in[1].i), 0);
    int n = w->num_words();
    AceAttach local;
    int* values = static_cast<int*>(local.calloc((n + 1) * sizeof(int)));
    if (!values) {
        return PyErr_NoMemory();
    }
    // The options are the kernel's; its LCS reads the text without them.
    int opt = kind == 0   ? w->leven(compare, f, options, values, 1)
              : kind == 1 ? w->lcs(compare, f, values, 1)
                          : w->count(compare, f, options, values, 1);
    int index = -1;
    for (int i = 0; i < n && index < 0; i++) {
        if (values[i] == opt) {
            index = i;
        }
    }
    PyObject* list = zan_number_list(values, n);
    if (!list) {
        return zan_raise_runtime_error("Function returned no object");
    }
    ZanValue record[] = {opt, index, list};
    return tera_make_record("WordsResult", record, 3);
}

constexpr ZanArg STRING = {ZK_STR, "string", "String to compare against"};
constexpr ZanArg TEXT = {ZK_STR, "text", "Text to search in"};
constexpr ZanArg COMPARE = {ZK_STR, "compare", "String to compare"};
// The model parameter: an EvalModel member or an int; numbers outside 0 to 20
// have no rating function, and the kernel then gives its raw value.
constexpr ZanArg MODEL9 = {ZK_ENUM, "model", "Quality evaluation model", "EvalModel", 9};
constexpr ZanArg MODEL10 = {ZK_ENUM, "model", "Quality evaluation model", "EvalModel", 10};
constexpr ZanArg OPTIONS = {ZK_INT, "options", "Bitmask of WordOption values", nullptr, 0};

#define QV_GLOB_OPTIONS "\nOptions: NO_GLOB, TRANSPOSE (see WordOption)."
#define QV_WORDS_RESULT "\nReturns WordsResult with .opt_value, .opt_index, and .values list."
#define QV_COMPARE(name, doc)                                                           \
    {                                                                                   \
#name, "int", doc QV_GLOB_OPTIONS,                                              \
            {STRING, MODEL10, OPTIONS }, ZAN_DO(return compare(a, in, &TeraWord::name)) \
    }
#define QV_MARK(name, doc, kind) \
    { #name, "str", doc QV_GLOB_OPTIONS, {STRING, OPTIONS }, ZAN_DO(return a.str_result(mark(a, in, kind))) }

// clang-format off
const ZanRow word_rows[] = {
    ZAN_DELETE_ROW("TeraWord"),
    {"length", "int", "Returns the token length of the compiled word.", {},
     ZAN_DO(return a.int_result(in.me<const TeraWord>()->token_length()))},
    {"leven", "int",
     "Levenshtein distance comparison.\nOptions: NO_GLOB, TRANSPOSE, INSERT_PREFIX, INSERT_SUFFIX,\n"
     "DELETE_PREFIX, DELETE_SUFFIX (see WordOption).",
     {STRING, MODEL10, OPTIONS}, ZAN_DO(return compare(a, in, &TeraWord::leven))},
    QV_COMPARE(subset, "Subset comparison."),
    QV_MARK(subset_mark, "Subset comparison with mark output.", 0),
    QV_COMPARE(subword, "Subword comparison."),
    QV_COMPARE(superset, "Superset comparison."),
    QV_COMPARE(lcs, "Longest common subsequence comparison."),
    QV_COMPARE(count, "Positional counting comparison."),
    QV_COMPARE(blockedit, "Block edit distance comparison."),
    QV_COMPARE(bigrams, "Bigram comparison."),
    QV_MARK(leven_mark, "Levenshtein comparison with mark output.", 1),
    QV_MARK(lcs_mark, "LCS comparison with mark output.", 2),
    QV_MARK(count_mark, "Count comparison with mark output.", 3),
    {"localize", "LocalizeResult | None",
     "Localizes TeraWord in text using Levenshtein method.\nReturns LocalizeResult with .norm_quality, "
     ".raw_value, .reason_flags,\n.insert_prefix, .insert_suffix, .delete_prefix, .delete_suffix,\n"
     ".edit_seq, "
     ".input_prefix, .input_match, .input_suffix.\nOptions: NO_GLOB, TRANSPOSE, EDIT_SEQ, DECOMPOSE, "
     "INSERT_PREFIX,\nINSERT_SUFFIX, DELETE_PREFIX, DELETE_SUFFIX, LONGEST, MATCH_LAST,\nINCL_UNMAP (see "
     "WordOption).",
     {TEXT, OPTIONS}, localize},
    {"subword_mark", "WordMatchResult | None",
     "Localizes TeraWord in text using subword matching.\nReturns WordMatchResult with .from_pos, .to_pos, "
     ".match, .quality,\n.edit, .prefix, .infix, .suffix.\nOptions: NO_GLOB, TRANSPOSE, EDIT_SEQ, DECOMPOSE "
     "(see WordOption).",
     {TEXT, OPTIONS}, subword_mark},
    {"sequence", "SequenceResult | None",
     "Levenshtein comparison producing an edit sequence.\nReturns SequenceResult with .match and .edit.\n"
     "Options: NO_GLOB, TRANSPOSE, INSERT_PREFIX, INSERT_SUFFIX,\nLONGEST, SHORTTAB, TABLEAU (see "
     "WordOption).",
     {{ZK_STR, "word", "Word to compare against"}, MODEL10, OPTIONS}, sequence},
    {"measure_speed", "int", "Measures and returns the speed of word matching operations.", {},
     ZAN_DO(return a.int_result(TeraWord::measure_speed())), ZAN_STATIC},
};
// clang-format on

// clang-format off
const ZanRow words_rows[] = {
    ZAN_DELETE_ROW("TeraWords"),
    {"num_words", "int", "Returns the number of compiled words.", {},
     ZAN_DO(return a.int_result(in.me<const TeraWords>()->num_words()))},
    {"phrase", "list[PhraseMatch]",
     "Compares words against compiled TeraWords using bipartite matching.\nReturns a list of PhraseMatch "
     "with .word, .mate, .match.\nOptions: NO_GLOB, TRANSPOSE (see WordOption).",
     {{ZK_STR_LIST, "words", "List of words to match"}, MODEL9, OPTIONS}, phrase},
    {"leven", "WordsResult",
     "Compares a string against all compiled words using Levenshtein." QV_WORDS_RESULT
     "\nOptions: NO_GLOB, TRANSPOSE, INSERT_PREFIX, INSERT_SUFFIX,\nDELETE_PREFIX, DELETE_SUFFIX (see "
     "WordOption).",
     {COMPARE, MODEL10, OPTIONS}, ZAN_DO(return words_compare(in, 0))},
    {"lcs", "WordsResult",
     "Compares a string against all compiled words using LCS." QV_WORDS_RESULT QV_GLOB_OPTIONS,
     {COMPARE, MODEL10, OPTIONS}, ZAN_DO(return words_compare(in, 1))},
    {"count", "WordsResult",
     "Compares a string against all compiled words using positional counting." QV_WORDS_RESULT
         QV_GLOB_OPTIONS,
     {COMPARE, MODEL10, OPTIONS}, ZAN_DO(return words_compare(in, 2))},
};
// clang-format on

const int registered = [] {
    zan_register_init("TeraWord", word_init);
    zan_register_rows("TeraWord", word_rows);
    zan_register_init("TeraWords", words_init);
    zan_register_rows("TeraWords", words_rows);
    ZanModule<TeraWord>::info = &zan_type_info("TeraWord");
    ZanModule<TeraWords>::info = &zan_type_info("TeraWords");
    return 0;
}();

}  // namespace
