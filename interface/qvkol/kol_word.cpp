// The word-comparison group: compiled patterns (TeraWord), compiled word
// lists (TeraWords) and the comparisons of two strings through a map
// (TeraMap::cmp, TeraMap::mcmp).
//
// A word or word list compares through the map it was compiled with and
// does not own it: the map is held while the handle lives, so ~TeraMap of
// it (or of the structure that lends it) is refused meanwhile.
#include <vector>

#include "ace/core/exception.h"
#include "tera/compare/eval.h"
#include "tera/compare/word.h"
#include "tera/compare/words.h"
#include "tera/text/map.h"

#include "kol/command.h"
#include "kol/convert.h"
#include "kol/kol.h"
#include "kol_tera_types.h"

KolModule kol_word = {0, nullptr, __FILE__, nullptr};

namespace {

// The flags of the comparisons, each the bit of its WordOption.
const FlagOption noGlob(0), transpose(1), last(5), longest(6), shorttab(7), tableau(8), inclUnmap(9),
    edit(10), decompose(11), insertPrefix(12), insertSuffix(13), deletePrefix(14), deleteSuffix(15);

// One declared option of a command, in declaration order.
struct Declared {
    const char* name;
    const KolOption* option;
};
using Declarations = std::vector<Declared>;

KolOptionTable table_of(const Declarations& d) {
    KolOptionTable t;
    for (const Declared& o : d) t[o.name] = o.option;
    return t;
}

void declare_all(KolHandle& h, const Declarations& d) {
    for (const Declared& o : d) h.option(o.name, *o.option);
}

// The OR of the flags given in this call.
int flag_word(const KolHandle& h, const Declarations& d) {
    int word = 0;
    for (const Declared& o : d)
        if (auto* f = dynamic_cast<const FlagOption*>(o.option)) word |= f->get(h);
    return word;
}

// The rating function of a model name: null (no -model) gives `def`; an
// empty or unknown name gives none, so the raw value comes back.
TeraModelFunc model_func(const char* name, const char* def) {
    return TeraEval::get_model_func(TeraEval::get_enum_model(name ? name : def), 0);
}

template <class T>
T* get_typed(KolHandle& h, const char* name, const char* type) {
    return static_cast<T*>(h.get_object(name, KOL_REQUIRED, type, nullptr));
}

// A method of T: the handle, then the declared options in order, then
// `args(h)`; `work(h, object, flags)` does the call.
template <class T, class Args, class Work>
int method(KOL_ARGS, const char* name, AceTimer* timer, const char* type, const Declarations& d,
           const KolOptionTable* table, Args&& args, Work&& work) {
    T* obj = nullptr;
    return kol_command(
        payload, interp, objc, objv, name, timer, table,
        [&](KolHandle& h) {
            obj = get_typed<T>(h, "obj", type);
            declare_all(h, d);
            args(h);
        },
        [&](KolHandle& h) { return work(h, obj, flag_word(h, d)); });
}

// ---------------------------------------------------------------- TeraWord

int word_new(KOL_ARGS) {
    static const HelpOption help(
        "A TeraWord is a structure that compiles the query into a binary object\nthat can be used to quickly "
        "do "
        "single word Levenshtein comparison.\nThe constructor takes a string and as a mandatory option a "
        "map.\n"
        "It returns a handle that has to be destroyed with ~TeraWord.");
    static const KolOptionTable table = {{"-help", &help}};
    const char* query = nullptr;
    const TeraMap* map = nullptr;
    return kol_command(
        payload, interp, objc, objv, "TeraWord", KOL_TIMER("TeraWord_new"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            query = h.get_string("query", KOL_REQUIRED, nullptr);
            map = get_typed<const TeraMap>(h, "map", kol_map_type);
        },
        [&](KolHandle& h) {
            auto* w = new TeraWord(query, map, 0);
            const int rc = h.set_object_result(kol_word_type, w);
            kol_hold_with_owner(map, w);
            return rc;
        });
}

KOL_DELETE_COMMANDS(word, TeraWord, kol_word_type)

// The four rated comparisons of a word: -model (default the maximum
// model), the flags, then the string.
template <int (TeraWord::*Compare)(const char*, TeraModelFunc, int) const>
int word_rated(KOL_ARGS, const char* name, AceTimer* timer, const Declarations& flags,
               const KolOptionTable* table, const TypeOption<const char*>& model) {
    const char* s = nullptr;
    return method<TeraWord>(
        payload, interp, objc, objv, name, timer, kol_word_type, flags, table,
        [&](KolHandle& h) { s = h.get_string("string", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, TeraWord* w, int options) {
            return h.set_int_result((w->*Compare)(s, model_func(model.get(h), nullptr), options));
        });
}

int word_leven(KOL_ARGS) {
    static const HelpOption help(
        "This function compares the compiled word against a string\nusing Levenshtein technique returning "
        "the "
        "maximum\nmatch value or match quality depending on the model.\nThe string is the subset and should "
        "not "
        "be longer than the compiled word.\n-insert_prefix and -insert_suffix allow additional characters at "
        "the "
        "start or end of the string\nwithout cost, -delete_prefix and -delete_suffix those of the compiled "
        "word.\n");
    static const TypeOption<const char*> model(nullptr);
    static const Declarations d = {{"-help", &help},
                                   {"-model", &model},
                                   {"-no_glob", &noGlob},
                                   {"-transpose", &transpose},
                                   {"-delete_prefix", &deletePrefix},
                                   {"-delete_suffix", &deleteSuffix},
                                   {"-insert_prefix", &insertPrefix},
                                   {"-insert_suffix", &insertSuffix}};
    static const KolOptionTable table = table_of(d);
    return word_rated<&TeraWord::leven>(payload, interp, objc, objv, "TeraWord::leven",
                                        KOL_TIMER("TeraWord_leven"), d, &table, model);
}

const char* const subset_help =
    "This function compares a string against a compiled word\nusing Levenshtein technique with block shift "
    "as "
    "a subset,\nso the string is supposed to be shorter than the compiled word.\n";

int word_subset(KOL_ARGS) {
    static const HelpOption help(subset_help);
    static const TypeOption<const char*> model(nullptr);
    static const Declarations d = {
        {"-help", &help}, {"-model", &model}, {"-no_glob", &noGlob}, {"-transpose", &transpose}};
    static const KolOptionTable table = table_of(d);
    return word_rated<&TeraWord::subset>(payload, interp, objc, objv, "TeraWord::subset",
                                         KOL_TIMER("TeraWord_subset"), d, &table, model);
}

int word_subword(KOL_ARGS) {
    static const HelpOption help(
        "This function compares a string against a compiled word\nusing Levenshtein technique with block "
        "shift as "
        "a subset,\nso the string is supposed to be shorter than the compiled word.\nShifts from word "
        "separator "
        "to word separator cost nothing, and a '*' token (unless -no_glob)\nis the abbreviation separator "
        "from "
        "which the string may jump to any character of the same word.\n");
    static const TypeOption<const char*> model(nullptr);
    static const Declarations d = {
        {"-help", &help}, {"-model", &model}, {"-no_glob", &noGlob}, {"-transpose", &transpose}};
    static const KolOptionTable table = table_of(d);
    return word_rated<&TeraWord::subword>(payload, interp, objc, objv, "TeraWord::subword",
                                          KOL_TIMER("TeraWord_subword"), d, &table, model);
}

int word_superset(KOL_ARGS) {
    static const HelpOption help(
        "This function compares a string against a compiled word\nusing Levenshtein technique with block "
        "shift\nNone of the options is currently implemented!\n");
    static const TypeOption<const char*> model(nullptr);
    static const Declarations d = {
        {"-help", &help}, {"-model", &model}, {"-no_glob", &noGlob}, {"-transpose", &transpose}};
    static const KolOptionTable table = table_of(d);
    return word_rated<&TeraWord::superset>(payload, interp, objc, objv, "TeraWord::superset",
                                           KOL_TIMER("TeraWord_superset"), d, &table, model);
}

int word_subset_mark(KOL_ARGS) {
    static const HelpOption help(subset_help);
    static const Declarations d = {{"-help", &help}, {"-no_glob", &noGlob}, {"-transpose", &transpose}};
    static const KolOptionTable table = table_of(d);
    const char* s = nullptr;
    return method<TeraWord>(
        payload, interp, objc, objv, "TeraWord::subset_mark", KOL_TIMER("TeraWord_subset_mark"),
        kol_word_type, d, &table, [&](KolHandle& h) { s = h.get_string("string", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, TeraWord* w, int options) {
            return h.set_string_result(w->subset_mark(s, options, &h.arena));
        });
}

int word_sequence(KOL_ARGS) {
    static const HelpOption help(
        "This function does the Levenshtein comparison and produces the\nedit sequence as well\n\tword      "
        "the "
        "string to compare\n\t-model    the evaluation model, none for the raw match value\n\t-transpose a "
        "swap "
        "of two adjacent characters costs 1\n\t-no_glob  ignore the special meaning of \"[]?\"\n\t-shorttab "
        "a "
        "shorter tableau display\n\t-tableau  the Levenshtein tableau instead of the sequence\n\t-longest  "
        "the "
        "longest path with the fewest errors\n");
    // Crossed against -insert_prefix and -insert_suffix of the other commands.
    static const FlagOption prefix(13), suffix(12);
    static const TypeOption<const char*> model(nullptr);
    static const Declarations d = {
        {"-help", &help},         {"-no_glob", &noGlob},  {"-transpose", &transpose},
        {"-prefix", &prefix},     {"-suffix", &suffix},   {"-longest", &longest},
        {"-shorttab", &shorttab}, {"-tableau", &tableau}, {"-model", &model}};
    static const KolOptionTable table = table_of(d);
    const char* s = nullptr;
    return method<TeraWord>(
        payload, interp, objc, objv, "TeraWord::sequence", KOL_TIMER("TeraWord_sequence"), kol_word_type, d,
        &table, [&](KolHandle& h) { s = h.get_string("word", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, TeraWord* w, int options) {
            // Without -model no rating: the raw value.
            const char* name = model.get(h);
            TeraModelFunc f = name ? model_func(name, nullptr) : nullptr;
            char* display = nullptr;
            const int value = w->sequence(s, f, options, &display, &h.arena);
            if (value < 0) return h.set_obj_result(nullptr);
            Tcl_Obj* pair[2] = {Tcl_NewIntObj(value), kol_new_string(display ? display : "")};
            return h.set_obj_result(Tcl_NewListObj(2, pair));
        });
}

int word_localize(KOL_ARGS) {
    static const HelpOption help(
        "This function localizes TeraWord in text using Levenshtein method\nIt returns a list: norm_quality "
        "raw_value reason_flags insert_prefix insert_suffix delete_prefix delete_suffix\n-edit adds the edit "
        "sequence, -decompose (with -edit) the text before, inside and after the match\n-longest takes the "
        "longest path; the prefix and suffix options allow unmatched\ncharacters at the start or end of the "
        "word "
        "or of the text\n");
    static const Declarations d = {{"-help", &help},
                                   {"-no_glob", &noGlob},
                                   {"-transpose", &transpose},
                                   {"-edit", &edit},
                                   {"-decompose", &decompose},
                                   {"-insert_prefix", &insertPrefix},
                                   {"-insert_suffix", &insertSuffix},
                                   {"-delete_prefix", &deletePrefix},
                                   {"-delete_suffix", &deleteSuffix},
                                   {"-longest", &longest},
                                   {"-last", &last},
                                   {"-incl_unmap", &inclUnmap}};
    static const KolOptionTable table = table_of(d);
    const char* text = nullptr;
    return method<TeraWord>(
        payload, interp, objc, objv, "TeraWord::localize", KOL_TIMER("TeraWord_localize"), kol_word_type, d,
        &table, [&](KolHandle& h) { text = h.get_string("text", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, TeraWord* w, int options) {
            LocalizeResult rec;
            if (w->localize_result(text, options, &rec) < 0) return h.set_obj_result(nullptr);
            Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
            for (int v : {rec.norm_quality, rec.raw_value, rec.reason_flags, rec.insert_prefix,
                          rec.insert_suffix, rec.delete_prefix, rec.delete_suffix})
                Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(v));
            if (rec.edit_seq) {
                Tcl_ListObjAppendElement(nullptr, list, kol_new_string(rec.edit_seq));
                if (options & WordOption::DECOMPOSE)
                    for (const char* part : {rec.input_prefix, rec.input_match, rec.input_suffix})
                        Tcl_ListObjAppendElement(nullptr, list, kol_new_string(part ? part : ""));
            }
            return h.set_obj_result(list);
        });
}

int word_subword_mark(KOL_ARGS) {
    static const HelpOption help(
        "This function localizes TeraWord in text using Levenshtein method\nIt returns a list: from_pos "
        "to_pos "
        "match quality edit\n-edit fills in the edit sequence, -decompose adds the text before, inside and "
        "after "
        "the match\n");
    static const Declarations d = {{"-help", &help},
                                   {"-no_glob", &noGlob},
                                   {"-transpose", &transpose},
                                   {"-edit", &edit},
                                   {"-decompose", &decompose}};
    static const KolOptionTable table = table_of(d);
    const char* text = nullptr;
    return method<TeraWord>(
        payload, interp, objc, objv, "TeraWord::subword_mark", KOL_TIMER("TeraWord_subword_mark"),
        kol_word_type, d, &table, [&](KolHandle& h) { text = h.get_string("text", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, TeraWord* w, int options) {
            if (w->token_length() <= 0)
                throw AceException(" TeraWord::wordMatch does not word with empty token string");
            int from = 0, to = 0;
            char* marks = nullptr;
            const int match = w->word_match(text, &from, &to, options,
                                            (options & WordOption::EDIT_SEQ) ? &marks : nullptr, &h.arena);
            if (match < 0) return h.set_obj_result(nullptr);
            Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
            for (int v : {from, to, match, match * 255 / w->token_length()})
                Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(v));
            Tcl_ListObjAppendElement(nullptr, list, kol_new_string(marks ? marks : ""));
            if (options & WordOption::DECOMPOSE) {
                char *prefix = nullptr, *infix = nullptr, *suffix = nullptr;
                w->localize_text(text, from, to, options, &h.arena, &prefix, &infix, &suffix);
                for (const char* part : {prefix, infix, suffix})
                    Tcl_ListObjAppendElement(nullptr, list, kol_new_string(part ? part : ""));
            }
            return h.set_obj_result(list);
        });
}

int word_measure_speed(KOL_ARGS) {
    static const HelpOption help("Measure the speed, returning the approximate clock of the processor.");
    static const KolOptionTable table = {{"-help", &help}};
    return kol_command(
        payload, interp, objc, objv, "TeraWord::measure_speed", KOL_TIMER("TeraWord_measure_speed"), &table,
        [](KolHandle& h) { h.option("-help", help); },
        [](KolHandle& h) { return h.set_int_result(TeraWord::measure_speed()); });
}

// ---------------------------------------------------------------- TeraWords

int words_new(KOL_ARGS) {
    static const HelpOption help("This routine constructs a compiled handle for a list of strings\n");
    static const TypeOption<TeraMap*> map(nullptr);
    static const Declarations d = {{"-help", &help}, {"-map", &map}, {"-no_glob", &noGlob}};
    static const KolOptionTable table = table_of(d);
    Tcl_Obj* list = nullptr;
    return kol_command(
        payload, interp, objc, objv, "TeraWords", KOL_TIMER("TeraWords_new"), &table,
        [&](KolHandle& h) {
            declare_all(h, d);
            list = h.get_obj("query_list", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) {
            const char** strings = nullptr;
            const int n = h.get_string_list(list, &strings);
            const TeraMap* m = map.get(h);
            if (n > 0 && !m) throw AceException("no map specified!");
            auto* ws = new TeraWords(strings, n, m, noGlob.get(h) ? 1 : 0);
            const int rc = h.set_object_result(kol_words_type, ws);
            kol_hold_with_owner(m, ws);
            return rc;
        });
}

KOL_DELETE_COMMANDS(words, TeraWords, kol_words_type)

const char* const words_help =
    "This function compares a string against one compiled word\nusing Levenshtein technique returning a the "
    "maximum\nmatch value and the list of single word evaluations of the word that matched.\n";

// {best {value per word}} of one word-by-word comparison.
template <class Compare>
int words_compare(KOL_ARGS, const char* name, AceTimer* timer, const Declarations& d,
                  const KolOptionTable* table, const TypeOption<const char*>& model, Compare&& compare) {
    const char* s = nullptr;
    return method<TeraWords>(
        payload, interp, objc, objv, name, timer, kol_words_type, d, table,
        [&](KolHandle& h) { s = h.get_string("compare", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, TeraWords* ws, int options) {
            const int n = ws->num_words();
            std::vector<int> values(n > 0 ? n : 1, 0);
            const int best = compare(ws, s, model_func(model.get(h), nullptr), options, values.data());
            Tcl_Obj* each = Tcl_NewListObj(0, nullptr);
            for (int i = 0; i < n; i++) Tcl_ListObjAppendElement(nullptr, each, Tcl_NewIntObj(values[i]));
            Tcl_Obj* pair[2] = {Tcl_NewIntObj(best), each};
            return h.set_obj_result(Tcl_NewListObj(2, pair));
        });
}

int words_leven(KOL_ARGS) {
    static const HelpOption help(words_help);
    static const TypeOption<const char*> model("maximum");
    static const Declarations d = {{"-help", &help},
                                   {"-model", &model},
                                   {"-no_glob", &noGlob},
                                   {"-transpose", &transpose},
                                   {"-insert_prefix", &insertPrefix},
                                   {"-insert_suffix", &insertSuffix},
                                   {"-delete_prefix", &deletePrefix},
                                   {"-delete_suffix", &deleteSuffix}};
    static const KolOptionTable table = table_of(d);
    return words_compare(payload, interp, objc, objv, "TeraWords::leven", KOL_TIMER("TeraWords_leven"), d,
                         &table, model, [](TeraWords* ws, const char* s, TeraModelFunc f, int o, int* v) {
                             return ws->leven(s, f, o, v, 1);
                         });
}

int words_lcs(KOL_ARGS) {
    static const HelpOption help(words_help);
    static const TypeOption<const char*> model("maximum");
    static const Declarations d = {
        {"-help", &help}, {"-model", &model}, {"-no_glob", &noGlob}, {"-transpose", &transpose}};
    static const KolOptionTable table = table_of(d);
    return words_compare(
        payload, interp, objc, objv, "TeraWords::lcs", KOL_TIMER("TeraWords_lcs"), d, &table, model,
        [](TeraWords* ws, const char* s, TeraModelFunc f, int, int* v) { return ws->lcs(s, f, v, 1); });
}

int words_count(KOL_ARGS) {
    static const HelpOption help(words_help);
    static const TypeOption<const char*> model("maximum");
    static const Declarations d = {
        {"-help", &help}, {"-model", &model}, {"-no_glob", &noGlob}, {"-transpose", &transpose}};
    static const KolOptionTable table = table_of(d);
    return words_compare(payload, interp, objc, objv, "TeraWords::count", KOL_TIMER("TeraWords_count"), d,
                         &table, model, [](TeraWords* ws, const char* s, TeraModelFunc f, int o, int* v) {
                             return ws->count(s, f, o, v, 1);
                         });
}

int words_phrase(KOL_ARGS) {
    static const HelpOption help(
        "This function compares a string word by word against all\ncompiled words in TeraWord doing a "
        "maximum "
        "bipartite matching\nreturning a list with pair of the match value and associated\nindex of the "
        "compiled "
        "word that matched.\n");
    static const TypeOption<int> opts(0);
    static const TypeOption<const char*> model("UNION");
    static const Declarations d = {{"-help", &help},
                                   {"-no_glob", &noGlob},
                                   {"-transpose", &transpose},
                                   {"-options", &opts},
                                   {"-model", &model}};
    static const KolOptionTable table = table_of(d);
    const char* s = nullptr;
    return method<TeraWords>(
        payload, interp, objc, objv, "TeraWords::phrase", KOL_TIMER("TeraWords_phrase"), kol_words_type, d,
        &table, [&](KolHandle& h) { s = h.get_string("string", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, TeraWords* ws, int options) {
            // An unknown model is refused before anything is compared.
            const int m = TeraEval::get_enum_model(model.get(h));
            if (m < 0) return h.set_int_result(-1);
            const char** words = nullptr;
            const int n = kol_split_words(h.interp, s, &words, &h.arena);
            if (n < 0) return h.set_int_result(-1);
            Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
            if (n == 0) return h.set_obj_result(list);
            // One mate and one match per word of the phrase, however many.
            std::vector<int> mates(n, -1), matches(n, 0);
            const int rc = ws->phrase(n, words, m, 0, options, mates.data(), matches.data());
            if (rc < 0) {
                Tcl_DecrRefCount(list);
                return h.set_int_result(rc);
            }
            for (int i = 0; i < n; i++) {
                Tcl_Obj* triple[3] = {kol_new_string(words[i]), Tcl_NewIntObj(mates[i]),
                                      Tcl_NewIntObj(matches[i])};
                Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(3, triple));
            }
            return h.set_obj_result(list);
        });
}

// ---------------------------------------------------------------- map comparisons

// The model number of -model: 4 (mean) when not given; -1 for an unknown name.
int model_number(const char* name) {
    return name ? TeraEval::get_enum_model(name) : 4;
}

int map_cmp(KOL_ARGS) {
    static const HelpOption help(
        "This function simply compares two strings using the TeraWord method,\nbut is considerably faster "
        "because it uses less tcl interfacing.\n");
    static const TypeOption<const char*> model(nullptr);
    static const TypeOption<TeraMap*> map(nullptr);
    static const Declarations d = {{"-help", &help},
                                   {"-no_glob", &noGlob},
                                   {"-transpose", &transpose},
                                   {"-model", &model},
                                   {"-map", &map}};
    static const KolOptionTable table = table_of(d);
    const char *s1 = nullptr, *s2 = nullptr;
    return method<const TeraMap>(
        payload, interp, objc, objv, "TeraMap::cmp", KOL_TIMER("TeraMap_cmp"), kol_map_type, d, &table,
        [&](KolHandle& h) {
            s1 = h.get_string("string1", KOL_REQUIRED, nullptr);
            s2 = h.get_string("string2", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, const TeraMap* m, int options) {
            // -map is accepted and unused: the map is the handle's.
            return h.set_int_result(TeraMap::cmp(s1, s2, m, model_number(model.get(h)), options));
        });
}

int map_mcmp(KOL_ARGS) {
    static const HelpOption help(
        "This routine compares two string that can each decompose into\npartial words using the separator "
        "character.\n");
    static const TypeOption<const char*> model(nullptr);
    static const Declarations d = {
        {"-help", &help}, {"-model", &model}, {"-no_glob", &noGlob}, {"-transpose", &transpose}};
    static const KolOptionTable table = table_of(d);
    const char *input = nullptr, *compare = nullptr;
    return method<const TeraMap>(
        payload, interp, objc, objv, "TeraMap::mcmp", KOL_TIMER("TeraMap_mcmp"), kol_map_type, d, &table,
        [&](KolHandle& h) {
            input = h.get_string("input", KOL_REQUIRED, nullptr);
            compare = h.get_string("compare", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, const TeraMap* m, int options) {
            // An unknown model makes the kernel refuse with -1.
            return h.set_int_result(TeraMap::mcmp(input, compare, m, model_number(model.get(h)), options));
        });
}

}  // namespace

KOL_GROUP_COMMANDS(kol_word, "kol_word");
KOL_COMMAND(kol_word, word_new, "TeraWord");
KOL_COMMAND(kol_word, word_del, "~TeraWord");
KOL_COMMAND(kol_word, word_ident, "TeraWord::ident");
KOL_COMMAND(kol_word, word_leven, "TeraWord::leven");
KOL_COMMAND(kol_word, word_localize, "TeraWord::localize");
KOL_COMMAND(kol_word, word_measure_speed, "TeraWord::measure_speed");
KOL_COMMAND(kol_word, word_sequence, "TeraWord::sequence");
KOL_COMMAND(kol_word, word_subset, "TeraWord::subset");
KOL_COMMAND(kol_word, word_subset_mark, "TeraWord::subset_mark");
KOL_COMMAND(kol_word, word_subword, "TeraWord::subword");
KOL_COMMAND(kol_word, word_subword_mark, "TeraWord::subword_mark");
KOL_COMMAND(kol_word, word_superset, "TeraWord::superset");
KOL_COMMAND(kol_word, words_new, "TeraWords");
KOL_COMMAND(kol_word, words_del, "~TeraWords");
KOL_COMMAND(kol_word, words_count, "TeraWords::count");
KOL_COMMAND(kol_word, words_ident, "TeraWords::ident");
KOL_COMMAND(kol_word, words_lcs, "TeraWords::lcs");
KOL_COMMAND(kol_word, words_leven, "TeraWords::leven");
KOL_COMMAND(kol_word, words_phrase, "TeraWords::phrase");
KOL_COMMAND(kol_word, map_cmp, "TeraMap::cmp");
KOL_COMMAND(kol_word, map_mcmp, "TeraMap::mcmp");
