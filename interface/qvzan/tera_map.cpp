// The types tera.TeraMapConfig and tera.TeraMap: building character maps from
// a recipe, and mapping, comparing, localizing and teasing strings with them.
// Also the argument helpers the word-comparison and rescale wrappers share.
#include <cstdarg>
#include <cstdio>

#include "ace/core/reporter.h"
#include "qvzan/tera_text.h"
#include "qvzan/zan_rows.h"
#include "tera/compare/eval.h"
#include "tera/text/code_page.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"
#include "tera/text/map_scripts.h"

// Shared helpers ---------------------------------------------------------------

ZanClass& tera_record(const char* name) {
    if (ZanClass* c = zan_find(zan_tera_records, name)) {
        return *c;
    }
    static const ZanClassMember none[] = {{nullptr, 0, nullptr, nullptr}};
    static ZanClass missing = {"missing", "", none};
    return missing;
}

PyObject* tera_make_record(const char* cls, const ZanValue* values, int count) {
    PyObject* record = zan_make_record(tera_record(cls), values, count);
    return record ? record : zan_raise_runtime_error("Function returned no object");
}

const TeraMap* tera_get_map(ZanArgs& a, const char* name, const char* description, PyObject** object) {
    return static_cast<const TeraMap*>(a.read_binding(ZanArgs::REQUIRED, &zan_type_info("TeraMap"), "TeraMap",
                                                      name, description, object, ZanArgs::ZAN_GAP));
}

int tera_get_req_enum(ZanArgs& a, const ZanEnumInfo& info, const char* name, const char* description) {
    if (a.describing()) {
        a.describe(ZanArgs::REQUIRED, info.name, name, description, nullptr, true);
        a.pos++;
        return 0;
    }
    if (!a.failed() && a.given(ZanArgs::REQUIRED, name) == zan_cache.none) {
        a.type_error(a.pos, "None not allowed for required argument '%s'", name);
    }
    return a.get_enum(info, name, description, 0);
}

namespace {

// TeraMapConfig -----------------------------------------------------------------

const ZanRow config_init = {"__init__",
                            "None",
                            "Create a new TeraMapConfig with specified character encoding.",
                            {{ZK_OPT_STR, "charset", ""}},
                            // Names outside the kernel's code pages (this one included) give UTF-8 mode.
                            ZAN_DO(return zan_made(in, new TeraMapConfig(in[0].s ? in[0].s : "utf-8"))),
                            ZAN_STRICT | ZAN_INIT_FIRST};

PyObject* complex_mappings(ZanArgs& a, ZanIn& in) {
    TeraMapConfig* c = in.me<TeraMapConfig>();
    bool upper = in[0].i, accents = in[1].i, umlauts = in[2].i, digits = in[3].i, spaces = in[4].i,
         expand = in[5].i, compat = in[6].i, latin = in[7].i, white = in[8].i;
    // The fixed order of the kernel's option strings; the steps' own results
    // are not looked at.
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
}

PyObject* localize(ZanArgs&, ZanIn& in) {
    const TeraMap* m = in.me<const TeraMap>();
    const char *string = in[0].s, *text = in[1].s;
    int from = -1, to = -1;
    m->find_token_range(text, string, &from, &to);
    AceAttach parts;
    char *before = nullptr, *inside = nullptr, *after = nullptr;
    m->localize(text, from, to, &parts, 0, &before, &inside, &after);
    ZanValue values[] = {before, inside, after};
    return tera_make_record("LocalizeMapResult", values, 3);
}

// cmp and mcmp: two strings, a model name and the two option flags.
PyObject* model_compare(ZanArgs& a, ZanIn& in, bool multi) {
    const char* model = in[2].s;
    // No name is the mean model, not the kernel's default for a missing name.
    int number = model ? TeraEval::get_enum_model(model) : TeraEval::MEAN;
    int options = (in[3].i ? 1 : 0) | (in[4].i ? 2 : 0);
    const TeraMap* m = in.me<const TeraMap>();
    // mcmp refuses a model without rating function with -1 (an error here).
    return a.int_result(multi ? TeraMap::mcmp(in[0].s, in[1].s, m, number, options)
                              : TeraMap::cmp(in[0].s, in[1].s, m, number, options));
}

#define QV_STEP(name, doc) \
    { #name, "int", doc, {}, ZAN_DO(return a.int_result(in.me <TeraMapConfig>()->name())) }
#define QV_BOOL(name) \
    { ZK_BOOL, name, "" }
#define QV_SPECIAL(name) \
    { ZK_OPT_STR, name, "", "" }
constexpr ZanArg NO_GLOB = {ZK_INT, "no_glob", ""};
constexpr ZanArg KW_NO_GLOB = {ZK_KW_FLAG, "no_glob", ""};

// clang-format off
const ZanRow config_rows[] = {
    ZAN_DELETE_ROW("TeraMapConfig"),
    {"set_tokens", "int", "Set the token set for character mapping.", {{ZK_OPT_STR, "token_set", ""}},
     ZAN_DO(return a.int_result(in.me<TeraMapConfig>()->set_tokens(in[0].s)))},
    {"set_map", "int", "Define a character mapping from 'from' characters to 'to' character.",
     {{ZK_STR, "to", ""}, {ZK_STR, "from", ""}},
     ZAN_DO(return a.int_result(in.me<TeraMapConfig>()->set_map(in[0].s, in[1].s)))},
    QV_STEP(map_upper, "Configure mapping to convert characters to uppercase."),
    QV_STEP(map_lower, "Configure mapping to convert characters to lowercase."),
    QV_STEP(deaccentuate, "Configure mapping to remove accents from characters."),
    QV_STEP(expand_accents, "Configure mapping to expand accented characters into alternatives."),
    QV_STEP(expand_compat, "Configure mapping to expand Unicode compatibility characters."),
    QV_STEP(any_to_latin, "Configure mapping to convert non-Latin scripts to Latin equivalents."),
    QV_STEP(map_currency, "Configure mapping for currency symbols."),
    QV_STEP(map_spaces, "Configure mapping to normalize space characters."),
    QV_STEP(map_whitespaces, "Configure mapping to normalize all whitespace characters."),
    QV_STEP(expand_umlauts, "Configure mapping to expand umlauts (e.g., \xc3\xbc -> ue)."),
    {"compile", "TeraMap", "Compile the configuration into a TeraMap. Returns a TeraMap instance.", {},
     ZAN_DO(return a.object_result(&zan_type_info("TeraMap"), "TeraMap", in.me<TeraMapConfig>()->compile(),
      &ZanModule<TeraMap>::destroy,
                                   nullptr))},
    {"add_token", "int", "Add a token character to the token set.", {{ZK_STR, "token", ""}},
     ZAN_DO(return a.int_result(in.me<TeraMapConfig>()->add_token(in[0].s)))},
    {"map_glob_chars", "int", "Configure mapping for glob pattern characters.", {},
     ZAN_DO(return a.int_result(in.me<TeraMapConfig>()->map_glob_chars(1)))},
    {"map_globs", "int", "Configure mapping for a set of glob patterns.", {{ZK_STR, "globset", ""}},
     ZAN_DO(return a.int_result(in.me<TeraMapConfig>()->map_globs(in[0].s)))},
    {"complex_mappings", "int",
     "Apply multiple mapping transformations in sequence.\nEach parameter enables a specific "
     "transformation when set to True.",
     {QV_BOOL("map_upper"), QV_BOOL("map_accents"), QV_BOOL("expand_umlauts"), QV_BOOL("alpha_to_digits"),
      QV_BOOL("map_spaces"), QV_BOOL("expand_accents"), QV_BOOL("expand_compatibility"),
      QV_BOOL("any_to_latin"), QV_BOOL("map_whitespaces")},
     complex_mappings},
    {"map_specials", "int",
     "Configure mapping for special pattern characters.\nDefines characters used for alternatives, "
     "wildcards, word separators, etc.",
     {QV_SPECIAL("alt_start"), QV_SPECIAL("alt_stop"), QV_SPECIAL("wildcard"), QV_SPECIAL("wildseq"),
      QV_SPECIAL("word_sep"), QV_SPECIAL("alt_seg")},
     // The first byte of each text; an empty text is 0, not given.
     ZAN_DO(return a.int_result(in.me<TeraMapConfig>()->map_specials(in[0].s[0], in[1].s[0], in[2].s[0],
                                                                      in[3].s[0], in[4].s[0], in[5].s[0])))},
};
// clang-format on

// clang-format off
const ZanRow map_rows[] = {
    ZAN_DELETE_ROW("TeraMap"),
    {"print", "int", "Print the TeraMap structure to a reporter.",
     {{ZK_OPT_OBJECT, "report", "", "AceReporter"}},
     ZAN_DO(return a.int_result(in.me<const TeraMap>()->print(zan_reporter(in[0]))))},
    {"tok_len", "int", "Get the token length of a word using the character map.",
     {{ZK_STR, "word", ""}, NO_GLOB},
     ZAN_DO(return a.int_result(in.me<const TeraMap>()->tok_len(in[0].s, in[1].i != 0)))},
    {"alt_len", "int", "Get the alternative length of a string considering character mappings.",
     {{ZK_STR, "string", ""}, NO_GLOB},
     ZAN_DO(return a.int_result(in.me<const TeraMap>()->alt_len(in[0].s, in[1].i != 0)))},
    // An ordering: negative values are results.
    {"compare", "int", "Compare two strings using the character map. Returns comparison result.",
     {{ZK_STR, "s1", ""}, {ZK_STR, "s2", ""}, NO_GLOB},
     ZAN_DO(return a.int_result(in.me<const TeraMap>()->compare(in[0].s, in[1].s, in[2].i != 0))),
      ZAN_UNCHECKED},
    {"contains", "int", "Check if 'part' is contained in 'whole' using the character map.",
     {{ZK_STR, "part", ""}, {ZK_STR, "whole", ""}, NO_GLOB},
     ZAN_DO(return a.int_result(in.me<const TeraMap>()->contains(in[1].s, in[0].s, in[2].i != 0)))},
    {"localize", "LocalizeMapResult",
     "Localizes a string within text using the character map.\nReturns LocalizeMapResult with .prefix, "
     ".infix, .suffix.",
     {{ZK_STR, "string", ""}, {ZK_STR, "text", ""}}, localize},
    {"normalize", "str",
     "Normalize a string using the character map. Returns normalized string.\nIf no_glob is true, glob "
     "characters are not mapped and left as is.",
     {{ZK_STR, "string", ""}, KW_NO_GLOB},
     ZAN_DO(return a.str_result(in.me<const TeraMap>()->normalize(in[0].s, in[1].i != 0, &a.arena)))},
    // A negative start reads as 0: the table has no bytes before it.
    {"qv_get_tokenset", "str", "Get a token set for the specified charset.",
     {{ZK_STR, "charset", ""}, {ZK_INT, "start", "", nullptr, 32}, {ZK_KW_FLAG, "no_identity", ""},
      {ZK_KW_FLAG, "no_range", ""}},
     ZAN_DO(return a.str_result(qv_get_tokenset(in[0].s, &a.arena, in[1].i < 0 ? 0 : int(in[1].i),
      in[2].i != 0,
                                                in[3].i != 0))),
     ZAN_STATIC},
    {"cmp", "int",
     "Compare two strings using fuzzy matching with optional evaluation model.\nReturns similarity score "
     "based on the specified model.",
     {{ZK_STR, "string1", ""}, {ZK_STR, "string2", ""}, {ZK_OPT_STR, "model", ""}, KW_NO_GLOB,
      {ZK_KW_FLAG, "transpose", ""}},
     ZAN_DO(return model_compare(a, in, false))},
    {"mcmp", "int",
     "Multi-compare input string against compare string with detailed matching.\nReturns detailed "
     "comparison result using the specified evaluation model.",
     {{ZK_STR, "input", ""}, {ZK_STR, "compare", ""}, {ZK_OPT_STR, "model", ""}, KW_NO_GLOB,
      {ZK_KW_FLAG, "transpose", ""}},
     ZAN_DO(return model_compare(a, in, true))},
    // Every call is a new object borrowing the one shared map.
    {"get_debug_map", "TeraMap", "Get the singleton debug map instance for testing and debugging.", {},
     ZAN_DO(return a.object_result(&zan_type_info("TeraMap"), "TeraMap", const_cast<TeraMap*>(get_debug_map()),
      nullptr,
                                   nullptr)),
     ZAN_STATIC | ZAN_LENT},
    {"make_teaser", "str",
     "Create a text teaser/snippet highlighting specified words.\nReturns a formatted excerpt with "
     "matched words emphasized using pre/post markers.",
     {{ZK_STR, "text", ""}, {ZK_STR_LIST, "words", ""}, {ZK_OPT_STR, "pre", "", ""},
      {ZK_OPT_STR, "post", "", ""}, {ZK_INT, "length", "", nullptr, -1}, {ZK_INT, "fragment", "", nullptr,
       15}},
     ZAN_DO(return a.str_result(TeraMap::make_teaser(in[0].s, int(in[1].i), in[1].list,
      in.me<const TeraMap>(),
                                                     in[2].s, in[3].s, int(in[4].i), int(in[5].i),
                                                      &a.arena)))},
};
// clang-format on

const int registered = [] {
    zan_register_init("TeraMapConfig", config_init);
    zan_register_rows("TeraMapConfig", config_rows);
    zan_register_rows("TeraMap", map_rows);
    ZanModule<TeraMap>::info = &zan_type_info("TeraMap");
    ZanModule<TeraMapConfig>::info = &zan_type_info("TeraMapConfig");
    return 0;
}();

}  // namespace
