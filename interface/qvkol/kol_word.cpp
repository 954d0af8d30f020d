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
#include "kol/row.h"
#include "kol_tera_types.h"

// Defines the Tcl commands for compiled words, word lists and map comparisons as one table of
// rows. A row gives the command name, the handle type it acts on, its options and the code that
// takes its arguments from the KolCall and returns the result. The two constructors wrap a new
// object in a typed handle and then tie it to its map. Later calls fetch that object through word
// or words, turn -model into a rating function or number and hand the option bits to the
// comparison. The TeraMap rows need no compiled object and work on the map handle itself.
KolModule kol_word = {0, nullptr, __FILE__, nullptr};

namespace kol_word_cmds {
namespace {

// The flags of the comparisons, each the bit of its WordOption.
constexpr KolWord noGlob = kol::flag("-no_glob", 0), transpose = kol::flag("-transpose", 1),
                  last = kol::flag("-last", 5), longest = kol::flag("-longest", 6),
                  shorttab = kol::flag("-shorttab", 7), tableau = kol::flag("-tableau", 8),
                  inclUnmap = kol::flag("-incl_unmap", 9), edit = kol::flag("-edit", 10),
                  decompose = kol::flag("-decompose", 11), insertPrefix = kol::flag("-insert_prefix", 12),
                  insertSuffix = kol::flag("-insert_suffix", 13),
                  deletePrefix = kol::flag("-delete_prefix", 14),
                  deleteSuffix = kol::flag("-delete_suffix", 15);
// The second form carries a default, so the word-list rows see "maximum" when -model is left out,
// while rows using the first form see null.
constexpr KolWord model = kol::str("-model"), maxModel = kol::str("-model", "maximum");

// The rating function of a model name: null (no -model) gives `def`; an
// empty or unknown name gives none, so the raw value comes back.
TeraModelFunc model_func(const char* name, const char* def) {
    // Two steps: the name becomes a model number, and the number becomes a function. The callers
    // in this group pass nullptr as `def`, so a row without a default model passes its null name
    // straight on; sequence tests for that case itself.
    return TeraEval::get_model_func(TeraEval::get_enum_model(name ? name : def), 0);
}

// Fetches the object behind the handle that the command was called on. The type argument must
// agree with the handle type named in the row.
constexpr auto word = kol_self<TeraWord>;
constexpr auto words = kol_self<TeraWords>;

// The model number of -model: 4 (mean) when not given; -1 for an unknown name.
int model_number(const char* name) {
    // The map comparisons take the model's number where the word rows take its function. The 4
    // stands in only for a missing option; an empty name is still looked up.
    return name ? TeraEval::get_enum_model(name) : 4;
}

const char* const subset_help =
    "This function compares a string against a compiled word\nusing Levenshtein technique with block shift "
    "as a subset,\nso the string is supposed to be shorter than the compiled word.\n";

// Shared by leven, lcs and count, which all answer through words_list; if the shape of that list
// changes, this text has to change with it.
const char* const words_help =
    "This function compares a string against one compiled word\nusing Levenshtein technique returning a the "
    "maximum\nmatch value and the list of single word evaluations of the word that matched.\n";

// {best {value per word}} of one word-by-word comparison: `compare` fills
// the value of each word and returns the best.
template <class Compare>
int words_list(KolCall& c, Compare&& compare) {
    TeraWords* ws = words(c);
    const int n = ws->num_words();
    // At least one slot, because data() of an empty vector may be null. The slots start at 0,
    // which is what a word shows if `compare` writes nothing for it.
    std::vector<int> values(n > 0 ? n : 1, 0);
    // This has to run before the result is built, since the inner list is read from the values it
    // fills. `compare` must not write more than n of them.
    const int best =
        compare(ws, c.str("compare"), model_func(c.str("-model"), nullptr), c.flags(), values.data());
    // If `compare` returns 100 and fills 40, 100 and 0 for three words, the result is {100 {40 100
    // 0}}. The list is sized by n and not by the vector, so the spare slot of an empty word list
    // does not count as a word.
    Tcl_Obj* pair[2] = {Tcl_NewIntObj(best), kol_list(n, [&](int i) { return Tcl_NewIntObj(values[i]); })};
    return c.h.set_obj_result(Tcl_NewListObj(2, pair));
}

// clang-format off
const KolRow rows[] = {
    // ---------------------------------------------------------------- TeraWord
    {"TeraWord", nullptr,
     "A TeraWord is a structure that compiles the query into a binary object\nthat can be used to quickly do "
     "single word Levenshtein comparison.\nThe constructor takes a string and as a mandatory option a map.\n"
     "It returns a handle that has to be destroyed with ~TeraWord.",
     {kol::str("query"), kol::obj("map", kol_map_type)},
     [](KolCall& c) -> KolOut {
         const auto* map = c.obj<const TeraMap>("map");
         auto* w = new TeraWord(c.str("query"), map, 0);
         const int rc = c.h.set_object_result(kol_word_type, w);
         // The word goes on using the map's pointer after this call, so without the hold a
         // destroyed map would leave it dangling. The result code is kept first and returned after
         // the hold is made.
         kol_hold_with_owner(map, w);
         return rc;
     }},
    {"TeraWord::leven", kol_word_type,
     "This function compares the compiled word against a string\nusing Levenshtein technique returning the "
     "maximum\nmatch value or match quality depending on the model.\nThe string is the subset and should not "
     "be longer than the compiled word.\n-insert_prefix and -insert_suffix allow additional characters at "
     "the "
     "start or end of the string\nwithout cost, -delete_prefix and -delete_suffix those of the compiled "
     "word.\n",
     {model, noGlob, transpose, deletePrefix, deleteSuffix, insertPrefix, insertSuffix, kol::str("string")},
     KOL_DO(word(c)->leven(c.str("string"), model_func(c.str("-model"), nullptr), c.flags())), KOL_INT},
    {"TeraWord::subset", kol_word_type, subset_help, {model, noGlob, transpose, kol::str("string")},
     KOL_DO(word(c)->subset(c.str("string"), model_func(c.str("-model"), nullptr), c.flags())), KOL_INT},
    {"TeraWord::subword", kol_word_type,
     "This function compares a string against a compiled word\nusing Levenshtein technique with block shift "
     "as "
     "a subset,\nso the string is supposed to be shorter than the compiled word.\nShifts from word separator "
     "to word separator cost nothing, and a '*' token (unless -no_glob)\nis the abbreviation separator from "
     "which the string may jump to any character of the same word.\n",
     {model, noGlob, transpose, kol::str("string")},
     KOL_DO(word(c)->subword(c.str("string"), model_func(c.str("-model"), nullptr), c.flags())), KOL_INT},
    {"TeraWord::superset", kol_word_type,
     "This function compares a string against a compiled word\nusing Levenshtein technique with block "
     "shift\nNone of the options is currently implemented!\n", {model, noGlob, transpose, kol::str("string")},
     KOL_DO(word(c)->superset(c.str("string"), model_func(c.str("-model"), nullptr), c.flags())), KOL_INT},
    {"TeraWord::subset_mark", kol_word_type, subset_help, {noGlob, transpose, kol::str("string")},
     KOL_DO(word(c)->subset_mark(c.str("string"), c.flags(), &c.h.arena)), KOL_STRING},
    // Crossed: -prefix is the bit of -insert_suffix, -suffix that of -insert_prefix.
    {"TeraWord::sequence", kol_word_type,
     "This function does the Levenshtein comparison and produces the\nedit sequence as well\n\tword      the "
     "string to compare\n\t-model    the evaluation model, none for the raw match value\n\t-transpose a swap "
     "of two adjacent characters costs 1\n\t-no_glob  ignore the special meaning of \"[]?\"\n\t-shorttab a "
     "shorter tableau display\n\t-tableau  the Levenshtein tableau instead of the sequence\n\t-longest  the "
     "longest path with the fewest errors\n",
     {noGlob, transpose, kol::flag("-prefix", 13), kol::flag("-suffix", 12), longest, shorttab, tableau,
      model, kol::str("word")},
     [](KolCall& c) -> KolOut {
         // Without -model no rating: the raw value.
         const char* name = c.str("-model");
         // The null test keeps a missing -model away from the name lookup. An unknown name also
         // ends in a null function, so both cases give the raw value.
         TeraModelFunc f = name ? model_func(name, nullptr) : nullptr;
         char* display = nullptr;
         const int value = word(c)->sequence(c.str("word"), f, c.flags(), &display, &c.h.arena);
         // Only a negative value drops the pair; 0 is an ordinary result and is still returned
         // with its display.
         if (value < 0) return c.h.set_obj_result(nullptr);
         // `display` may still be null here; the empty string keeps the pair at two elements. The
         // text is made with the call's arena, so nothing is freed here.
         Tcl_Obj* pair[2] = {Tcl_NewIntObj(value), kol_new_string(display ? display : "")};
         return c.h.set_obj_result(Tcl_NewListObj(2, pair));
     }},
    {"TeraWord::localize", kol_word_type,
     "This function localizes TeraWord in text using Levenshtein method\nIt returns a list: norm_quality "
     "raw_value reason_flags insert_prefix insert_suffix delete_prefix delete_suffix\n-edit adds the edit "
     "sequence, -decompose (with -edit) the text before, inside and after the match\n-longest takes the "
     "longest path; the prefix and suffix options allow unmatched\ncharacters at the start or end of the "
     "word "
     "or of the text\n",
     {noGlob, transpose, edit, decompose, insertPrefix, insertSuffix, deletePrefix, deleteSuffix, longest,
      last, inclUnmap, kol::str("text")},
     [](KolCall& c) -> KolOut {
         // Kept in a variable because the bits are used twice: by the comparison, and below to
         // decide whether the three text parts are added.
         const int options = c.flags();
         LocalizeResult rec;
         if (word(c)->localize_result(c.str("text"), options, &rec) < 0) return c.h.set_obj_result(nullptr);
         Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
         // Scripts read these by position, so the order must stay that of the help text:
         // norm_quality at index 0 up to delete_suffix at index 6.
         for (int v : {rec.norm_quality, rec.raw_value, rec.reason_flags, rec.insert_prefix,
                       rec.insert_suffix, rec.delete_prefix, rec.delete_suffix})
             Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(v));
         // The edit sequence goes to index 7 and the three parts to 8, 9 and 10. The parts are
         // nested here, so without an edit sequence the list keeps its seven numbers even when
         // -decompose is given. A null part becomes an empty string to hold its place.
         if (rec.edit_seq) {
             Tcl_ListObjAppendElement(nullptr, list, kol_new_string(rec.edit_seq));
             if (options & WordOption::DECOMPOSE)
                 for (const char* part : {rec.input_prefix, rec.input_match, rec.input_suffix})
                     Tcl_ListObjAppendElement(nullptr, list, kol_new_string(part ? part : ""));
         }
         return c.h.set_obj_result(list);
     }},
    {"TeraWord::subword_mark", kol_word_type,
     "This function localizes TeraWord in text using Levenshtein method\nIt returns a list: from_pos to_pos "
     "match quality edit\n-edit fills in the edit sequence, -decompose adds the text before, inside and "
     "after "
     "the match\n", {noGlob, transpose, edit, decompose, kol::str("text")},
     [](KolCall& c) -> KolOut {
         TeraWord* w = word(c);
         const char* text = c.str("text");
         const int options = c.flags();
         // The length is the divisor of the quality below, so an empty pattern has to be stopped
         // before that point.
         if (w->token_length() <= 0)
             throw AceException(" TeraWord::wordMatch does not word with empty token string");
         int from = 0, to = 0;
         char* marks = nullptr;
         // Without -edit the call gets a null pointer instead of a place for the marks, so `marks`
         // stays null and is shown as an empty string.
         const int match = w->word_match(text, &from, &to, options,
                                         (options & WordOption::EDIT_SEQ) ? &marks : nullptr, &c.h.arena);
         if (match < 0) return c.h.set_obj_result(nullptr);
         Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
         // The quality scales the match to 255 in whole numbers: match 3 with token length 4 gives
         // 765 / 4 = 191, and 4 of 4 gives 255. Multiplying first matters, as 3 / 4 alone would
         // already be 0.
         for (int v : {from, to, match, match * 255 / w->token_length()})
             Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(v));
         // Added even when empty, so the list has five elements and the decomposed parts, if asked
         // for, start at index 5.
         Tcl_ListObjAppendElement(nullptr, list, kol_new_string(marks ? marks : ""));
         if (options & WordOption::DECOMPOSE) {
             char *prefix = nullptr, *infix = nullptr, *suffix = nullptr;
             // Cuts the text at the positions word_match has just found, so it must come after it.
             // Unlike in localize, the parts are added here without -edit as well.
             w->localize_text(text, from, to, options, &c.h.arena, &prefix, &infix, &suffix);
             for (const char* part : {prefix, infix, suffix})
                 Tcl_ListObjAppendElement(nullptr, list, kol_new_string(part ? part : ""));
         }
         return c.h.set_obj_result(list);
     }},
    {"TeraWord::measure_speed", nullptr,
     "Measure the speed, returning the approximate clock of the processor.", {},
     KOL_DO(TeraWord::measure_speed()), KOL_INT},

    // ---------------------------------------------------------------- TeraWords
    {"TeraWords", nullptr,
     "This routine constructs a compiled handle for a list of strings\n",
     {kol::obj("-map", kol_map_type), noGlob, kol::tcl("query_list")},
     [](KolCall& c) -> KolOut {
         const char** strings = nullptr;
         const int n = c.h.get_string_list(c.tcl("query_list"), &strings);
         const auto* m = c.obj<const TeraMap>("-map");
         // Only a list with strings in it needs a map; an empty one passes this test without, and
         // `m` is then null below.
         if (n > 0 && !m) throw AceException("no map specified!");
         // -no_glob is the only flag of this row, so any set bit means it. A second flag added to
         // the row would switch this argument on too, unless the bit is tested by itself.
         auto* ws = new TeraWords(strings, n, m, c.flags() ? 1 : 0);
         const int rc = c.h.set_object_result(kol_words_type, ws);
         kol_hold_with_owner(m, ws);
         return rc;
     }},
    {"TeraWords::leven", kol_words_type, words_help,
     {maxModel, noGlob, transpose, insertPrefix, insertSuffix, deletePrefix, deleteSuffix,
      kol::str("compare")},
     [](KolCall& c) -> KolOut {
         // Fits the kernel method to the five arguments words_list passes: the list, the string,
         // the rating function, the option bits and the array with one value per word.
         return words_list(c, [](TeraWords* ws, const char* s, TeraModelFunc f, int o, int* v) {
             return ws->leven(s, f, o, v, 1);
         });
     }},
    {"TeraWords::lcs", kol_words_type, words_help, {maxModel, noGlob, transpose, kol::str("compare")},
     [](KolCall& c) -> KolOut {
         // lcs takes no option bits; the unnamed parameter is there so that words_list can call
         // all three comparisons in the same way.
         return words_list(c, [](TeraWords* ws, const char* s, TeraModelFunc f, int, int* v) {
             return ws->lcs(s, f, v, 1);
         });
     }},
    {"TeraWords::count", kol_words_type, words_help, {maxModel, noGlob, transpose, kol::str("compare")},
     [](KolCall& c) -> KolOut {
         return words_list(c, [](TeraWords* ws, const char* s, TeraModelFunc f, int o, int* v) {
             return ws->count(s, f, o, v, 1);
         });
     }},
    {"TeraWords::phrase", kol_words_type,
     "This function compares a string word by word against all\ncompiled words in TeraWord doing a maximum "
     "bipartite matching\nreturning a list with pair of the match value and associated\nindex of the "
     "compiled "
     "word that matched.\n",
     {noGlob, transpose, kol::num("-options"), kol::str("-model", "UNION"), kol::str("string")},
     [](KolCall& c) -> KolOut {
         // An unknown model is refused before anything is compared.
         const int m = TeraEval::get_enum_model(c.str("-model"));
         // A refusal is the plain integer -1 and not a list, so a script has to tell the two apart
         // before it walks the result.
         if (m < 0) return c.h.set_int_result(-1);
         const char** ws = nullptr;
         // Here `ws` is the split phrase, not the compiled list as in the rows above. It is made
         // with the call's arena and is not freed here.
         const int n = kol_split_words(c.h.interp, c.str("string"), &ws, &c.h.arena);
         if (n < 0) return c.h.set_int_result(-1);
         Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
         // An empty phrase gives an empty list, not -1, and phrase is never called with zero
         // words.
         if (n == 0) return c.h.set_obj_result(list);
         // One mate and one match per word of the phrase, however many.
         std::vector<int> mates(n, -1), matches(n, 0);
         // Mates start at -1 and matches at 0, so a word that phrase leaves untouched shows no
         // partner; 0 could not serve for that, being a valid index.
         const int rc = words(c)->phrase(n, ws, m, 0, c.flags(), mates.data(), matches.data());
         if (rc < 0) {
             // The list was created before the comparison and no one else refers to it yet, so it
             // has to be released on this path or it would leak.
             Tcl_DecrRefCount(list);
             return c.h.set_int_result(rc);
         }
         for (int i = 0; i < n; i++) {
             // For the phrase "red car" with mates 1 and -1 and matches 3 and 0, the result is
             // {{red 1 3} {car -1 0}}: one triple per word, in phrase order.
             Tcl_Obj* triple[3] = {kol_new_string(ws[i]), Tcl_NewIntObj(mates[i]), Tcl_NewIntObj(matches[i])};
             Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(3, triple));
         }
         return c.h.set_obj_result(list);
     }},

    // ---------------------------------------------------------------- map comparisons
    // -map is accepted and unused: the map is the handle's.
    {"TeraMap::cmp", kol_map_type,
     "This function simply compares two strings using the TeraWord method,\nbut is considerably faster "
     "because it uses less tcl interfacing.\n",
     {noGlob, transpose, model, kol::obj("-map", kol_map_type), kol::str("string1"), kol::str("string2")},
     KOL_DO(TeraMap::cmp(c.str("string1"), c.str("string2"), c.me<const TeraMap>(),
                         model_number(c.str("-model")), c.flags())),
     KOL_INT},
    // An unknown model makes the kernel refuse with -1.
    {"TeraMap::mcmp", kol_map_type,
     "This routine compares two string that can each decompose into\npartial words using the separator "
     "character.\n", {model, noGlob, transpose, kol::str("input"), kol::str("compare")},
     KOL_DO(TeraMap::mcmp(c.str("input"), c.str("compare"), c.me<const TeraMap>(),
                          model_number(c.str("-model")), c.flags())),
     KOL_INT},
};
// clang-format on

KOL_DELETE_ROWS(kol_word, word, TeraWord, kol_word_type);
// The table has no destructor rows; they come from these two lines, built on the same fetchers as
// the other commands. A new handle type needs a line of its own here.
KOL_DELETE_ROWS(kol_word, words, TeraWords, kol_words_type);

}  // namespace

KOL_GROUP_COMMANDS(kol_word, "kol_word");
KOL_ROWS(kol_word, rows);

}  // namespace kol_word_cmds
