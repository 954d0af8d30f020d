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

namespace tera_word_py {
namespace {

const int EDIT_SEQ = WordOption::EDIT_SEQ;
const int DECOMPOSE = WordOption::DECOMPOSE;

// TeraWord --------------------------------------------------------------------

// The map given is kept alive by the word (and the words): they read it.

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

const int registered = [] {
    ZanModule<TeraWord>::info = &zan_type_info("TeraWord");
    ZanModule<TeraWords>::info = &zan_type_info("TeraWords");
    return 0;
}();

#include "tera_word_rows.inc"

}  // namespace
}  // namespace tera_word_py
