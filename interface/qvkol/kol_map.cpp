// The character-map group: map configurations (TeraMapConfig), compiled
// maps (TeraMap), the shared default map and the character-set queries.
//
// Ownership of handles: TeraMapConfig and TeraMap commands hand out owned
// handles. The default map of get_debug_map is shared by the whole process
// and lent, so ~TeraMap refuses it and it is never freed; the maps that
// structures hand out are lent by their owner the same way.
#include <cstring>
#include <string>

#include "tera/text/code_page.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"
#include "tera/text/map_scripts.h"

#include "kol/command.h"
#include "kol/convert.h"
#include "kol/kol.h"
#include "kol/row.h"
#include "kol_tera_types.h"

KolModule kol_map = {0, nullptr, __FILE__, nullptr};

namespace kol_map_cmds {
namespace {

constexpr auto cfg = kol_self<TeraMapConfig>;
const TeraMap* map(KolCall& c) {
    return c.me<const TeraMap>();
}

constexpr KolWord noGlob = kol::flag("-no_glob", 0), string = kol::str("string");

// A configuration's changes run on it as changes, and its compile as a read:
// any call can reach a Tcl procedure (a reporter's, through the allocation
// warnings), and a nested call that changed the configuration would change
// the code-point tree an outer call is inserting into or walking.
constexpr unsigned changes = KOL_CHANGES_SELF;

// The configuration's mapping steps without arguments, each returning its count.
#define KOL_CONFIG_STEP(method, help_text)                                                                \
    {                                                                                                     \
        "TeraMapConfig::" #method, kol_map_config_type, help_text, {}, KOL_DO(cfg(c)->method()), KOL_INT, \
            nullptr, changes                                                                              \
    }

// clang-format off
const KolRow rows[] = {
    // ---------------------------------------------------------------- TeraMapConfig
    // A name that is none of the code pages ("utf-8" among them) gives a
    // configuration of UTF-8 code points.
    {"TeraMapConfig", nullptr, "Constructs a TeraMapConfigure struture.", {kol::str("charset").optional()},
     KOL_DO(new TeraMapConfig(c.str("charset") ? c.str("charset") : "utf-8")), KOL_OWNED,
     kol_map_config_type},
    KOL_CONFIG_STEP(any_to_latin,
                    "Romanize non-Latin scripts, i.e. replace non-Latin letters\nby Latin "
                    "equivalents (letters or "
                    "character sequences).\nThe following scripts are supported:\n - Greek\n - Cyrillic\n - "
                    "Arabic\n - Hebrew\nNote that the Latin equivalents may contain accented characters.\n"
                    "Consequently, this mapping method should be combined with \"deaccentuate\"\nor "
                    "\"expand_accents\""),
    KOL_CONFIG_STEP(deaccentuate,
                    "Creates mapping of all accented characters to un-accented characters.\nThis "
                    "routine maps "
                    "lower and uppercase accented characters\nto its corresponding unaccented characters."),
    KOL_CONFIG_STEP(expand_accents,
                    "Creates mapping of all accented characters to a un-accented character\nand up the three "
                    "accents."),
    KOL_CONFIG_STEP(expand_compat,
                    "Creates mapping of all compatibility characters to the normal equivalent\ncharacter "
                    "representations."),
    KOL_CONFIG_STEP(expand_umlauts,
                    "Creates mapping of accented (ISO) characters to un-accented characters.\nSofar "
                    "only german "
                    "umlauts are expanded by this function"),
    KOL_CONFIG_STEP(map_currency,
                    "Creates special mappings using single-byte codes\nfor commmon currency characters."),
    KOL_CONFIG_STEP(map_lower,
                    "Maps uppercase characters to their lowercase equivalents defined by\nUnicode "
                    "case mappings."),
    KOL_CONFIG_STEP(map_spaces, "maps several separators to blank."),
    KOL_CONFIG_STEP(map_upper,
                    "Creates a mapping from lower to upper case characters.\nThe map_upper method "
                    "subsumes all "
                    "mappings that are necessary for\nmapping standard lower case characters to the "
                    "tokens of "
                    "its\ncorresponding uppercase characters. Unicode case mappings are "
                    "used\nindependent from "
                    "index encoding.\nUsually the uppercase characters are specified as tokens.  "
                    "There is\nno "
                    "need to do the reverse (mapping everything to lowercase), since\nthis adds no "
                    "functionality."),
    KOL_CONFIG_STEP(map_whitespaces, "Maps control characters and whitespaces to blank."),
    {"TeraMapConfig::add_token", kol_map_config_type,
     "Adds a new token at the specified pos,\nunless the specified token is set to NO_TOKEN.",
     {kol::str("token")}, KOL_DO(cfg(c)->add_token(c.str("token"))), KOL_INT, nullptr, changes},
    {"TeraMapConfig::compile", kol_map_config_type,
     "Finalize the configuration.\nInternal structures from the configuration are compiled into a TeraMap "
     "object.\nThe ready-to-use TeraMap object will be returned and this TeraMapConfig object\nmay then be "
     "savely destructed.", {}, KOL_DO(cfg(c)->compile()), KOL_OWNED, kol_map_type, KOL_READS_SELF},
    {"TeraMapConfig::complex_mappings", kol_map_config_type,
     "Configure all mappings in one step, with specified encoding.Flags:\n(0) means do not map\n(1) means do "
     "map", {kol::flag("-map_upper", 0), kol::flag("-map_accents", 0), kol::flag("-expand_umlauts", 0),
      kol::flag("-alpha_to_digits", 0), kol::flag("-map_spaces", 0), kol::flag("-expand_accents", 0),
      kol::flag("-expand_compatibility", 0), kol::flag("-any_to_latin", 0), kol::flag("-map_whitespaces", 0)},
     [](KolCall& c) -> KolOut {
         // Applied only after the arguments were checked, so a refused call
         // changes nothing; the order is fixed, whatever the order of the
         // flags. The steps' counts are dropped.
         TeraMapConfig* m = cfg(c);
         if (c.num("-map_upper")) m->map_upper();
         if (c.num("-map_spaces")) m->map_spaces();
         if (c.num("-map_whitespaces")) m->map_whitespaces();
         if (c.num("-alpha_to_digits")) m->map_ocr_chars();
         if (c.num("-expand_compatibility")) m->expand_compat();
         if (c.num("-map_accents")) m->deaccentuate();
         if (c.num("-expand_accents")) m->expand_accents();
         if (c.num("-any_to_latin")) m->any_to_latin();
         if (c.num("-expand_compatibility")) m->expand_compat();
         if (c.num("-expand_umlauts")) m->expand_umlauts();
         return 0;
     }, KOL_INT, nullptr, changes},
    {"TeraMapConfig::map_glob_chars", kol_map_config_type,
     "setting mapping for default glob style character set \"[]?*\".\nonly if not yet a valid mapping "
     "exists.\nalways clears the alias separator as token.", {}, KOL_DO(cfg(c)->map_glob_chars(1)), KOL_INT, nullptr, changes},
    {"TeraMapConfig::map_globs", kol_map_config_type,
     "setting mapping for specific glob style character.\nIn addtion to the default set you can set '|' as "
     "word separator\nor '!' as character segmentation separator (e.g. \"m!in\").\n",
     {kol::str("globset")}, KOL_DO(cfg(c)->map_globs(c.str("globset"))), KOL_INT, nullptr, changes},
    {"TeraMapConfig::map_specials", kol_map_config_type,
     "setting mapping for special tokens.\nsetting alt_start to a bracket open will automatically choose the "
     "corresponding closing bracket",
     {kol::str("-alt_start", ""), kol::str("-alt_stop", ""), kol::str("-wildcard", ""),
      kol::str("-wildseq", ""),
      kol::str("-word_sep", ""), kol::str("-alt_seg", "")},
     [](KolCall& c) -> KolOut {
         // The first byte of each text; an empty one sets nothing.
         char ch[6];
         for (int i = 0; i < 6; i++) {
             const char* v = c.v[i].s;
             ch[i] = v ? v[0] : 0;
         }
         return cfg(c)->map_specials(ch[0], ch[1], ch[2], ch[3], ch[4], ch[5]);
     }, KOL_INT, nullptr, changes},
    {"TeraMapConfig::set_map", kol_map_config_type,
     "Sets a token mapping.\n\t-to    character sequence to map the source character into\n\t-from  set of "
     "character to be mapped",
     {kol::str("to"), kol::str("from")}, KOL_DO(cfg(c)->set_map(c.str("to"), c.str("from"))), KOL_INT, nullptr, changes},
    {"TeraMapConfig::set_tokens", kol_map_config_type, "initialize using single-byte codes.",
     {kol::str("token_set").optional()},
     [](KolCall& c) -> KolOut {
         const char* set = c.str("token_set");
         const int n = cfg(c)->set_tokens(set);
         // The default set counts its 128 tokens; a set of code points
         // answers 0, one of a code page the listed characters plus one.
         return set && *set && cfg(c)->is_utf8() ? 0 : n;
     }, KOL_INT, nullptr, changes},

    // ---------------------------------------------------------------- TeraMap
    {"TeraMap", nullptr, "Constructs a TeraMap.", {}, KOL_DO(new TeraMap()), KOL_OWNED, kol_map_type},
    {"TeraMap::alt_len", kol_map_type,
     "This routine returns the length of a string that may include local\ncharacter alternatives like the "
     "ones returns from tera_synchronize.\nIf brackets are unbalanced, produces an error -1\n",
     {noGlob, string}, KOL_DO(map(c)->alt_len(c.str("string"), c.flags())), KOL_INT},
    // A negative order comes back as an error holding the number.
    {"TeraMap::compare", kol_map_type,
     "Compares to strings using the character map.\nThe character map is applied to all characters before "
     "evaluation.\nno_glob is a flag for ignoring special meaning of \"[]?\".",
     {noGlob, kol::str("s1"), kol::str("s2")}, KOL_DO(map(c)->compare(c.str("s1"), c.str("s2"), c.flags())),
     KOL_INT},
    {"TeraMap::contains", kol_map_type,
     "Checks, whether part is in string using the map.\nno_glob is a flag for ignoring special meaning of "
     "\"[]?\".", {noGlob, kol::str("part"), kol::str("whole")},
     KOL_DO(map(c)->contains(c.str("whole"), c.str("part"), c.flags())), KOL_INT},
    {"TeraMap::get_token_classes", kol_map_type,
     "Returns a list containing all maps, which include token mappings,\nand its mapped characters", {},
     [](KolCall& c) -> KolOut {
         // Element t: the bytes below 250 whose mapping is the single
         // ordinary token t, in byte order. Token sequences, glob entries and
         // the leads of multi-byte characters are left out.
         const TeraMap* m = map(c);
         const int n = m->num_tokens > 0 ? (m->num_tokens < 256 ? m->num_tokens : 256) : 0;
         std::string classes[256];
         for (int b = 1; b < 250; b++) {
             const uint32_t e = m->token_map[b];
             const uint32_t t = e & 0xFF;
             if (t == 0 || (e >> 8) != 0 || int(t) >= n) continue;
             classes[t].push_back(char(b));
         }
         return c.h.set_obj_result(
             kol_list(n, [&](int t) { return Tcl_NewStringObj(classes[t].data(), int(classes[t].size())); }));
     }},
    {"TeraMap::localize", kol_map_type,
     "This function localizes string in text using a mapping\nIt returns a list of numbers: from-position, "
     "to-position\nand optionally -decompose adds the three parts of the string to the result list\n",
     {kol::flag("-decompose", 0), string, kol::str("text")},
     [](KolCall& c) -> KolOut {
         const char* text = c.str("text");
         int from = -1, to = -1;
         map(c)->find_token_range(text, c.str("string"), &from, &to);
         Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
         Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(from));
         Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(to));
         if (c.flags()) {
             char *before = nullptr, *inside = nullptr, *after = nullptr;
             map(c)->localize(text, from, to, &c.h.arena, 0, &before, &inside, &after);
             for (const char* part : {before, inside, after})
                 Tcl_ListObjAppendElement(nullptr, list, kol_new_string(part ? part : ""));
         }
         return c.h.set_obj_result(list);
     }},
    {"TeraMap::make_teaser", kol_map_type,
     "Generate a teaser by marking words in text and shrinking parts in between.\n",
     {kol::str("-pre", ""), kol::str("-post", ""), kol::num("-length", -1), kol::num("-fragment", 15),
      kol::str("text"), kol::tcl("word_objs")},
     [](KolCall& c) -> KolOut {
         const char** list = nullptr;
         // A value that is no list counts as no words.
         const int n = kol_list_to_strings(c.h.interp, c.tcl("word_objs"), &list, &c.h.arena);
         return TeraMap::make_teaser(c.str("text"), n, list, map(c), c.str("-pre"), c.str("-post"),
                                     c.num("-length"), c.num("-fragment"), &c.h.arena);
     }, KOL_STRING},
    {"TeraMap::normalize", kol_map_type,
     "This function normalizes a string according to the given mapping.\n\t-no_glob ignore the special "
     "meaning of \"[]?\".",
     {noGlob, string}, KOL_DO(map(c)->normalize(c.str("string"), c.flags(), &c.h.arena)), KOL_STRING},
    // Without a reporter nothing is written.
    {"TeraMap::print", kol_map_type, "Write some stats to stdout.", {kol::report("-report")},
     [](KolCall& c) -> KolOut {
         if (AceReporter* r = c.rep("-report")) map(c)->print(r);
         return 0;
     }, KOL_INT},
    {"TeraMap::tok_len", kol_map_type, "Returns the length of the mapped string.", {noGlob, kol::str("word")},
     KOL_DO(map(c)->tok_len(c.str("word"), c.flags())), KOL_INT},

    // ---------------------------------------------------------------- free commands
    // Shared and never freed: recorded as lent, so ~TeraMap refuses it.
    {"get_debug_map", nullptr, "gets a standard map for quick testing of functions that need a map", {},
     KOL_DO(get_debug_map()), KOL_LENT, kol_map_type, KOL_NAME_TIMER},
    {"qv_get_charsets", nullptr, "Returns a list of all charsets.", {},
     [](KolCall& c) -> KolOut {
         Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
         for (const char* const* n = tera_get_charset_names(); *n; n++)
             Tcl_ListObjAppendElement(nullptr, list, kol_new_string(*n));
         return c.h.set_obj_result(list);
     }, KOL_CODE, nullptr, KOL_NAME_TIMER},
    {"qv_get_languages", nullptr, "Returns a list of all languages.", {},
     [](KolCall& c) -> KolOut {
         const TeraLanguage* l = tera_get_languages();
         return c.h.set_obj_result(kol_list(TERA_LANGUAGES, [&](int i) { return kol_new_string(l[i].name); }));
     }, KOL_CODE, nullptr, KOL_NAME_TIMER},
    // A negative start counts as 0; an unknown name gives no string.
    {"qv_get_tokenset", nullptr,
     "Suggesting string that can be used as a template for tokensets.\nI lists all unicodes from the given "
     "charset starting at ascii 32 going to 255.\nReturns an alphabet string in UTF-8.",
     {kol::num("-start", 32), kol::flag("-no_identity", 0), kol::flag("-no_range", 0), kol::str("charset")},
     KOL_DO(qv_get_tokenset(c.str("charset"), &c.h.arena, c.num("-start"), c.num("-no_identity"),
                            c.num("-no_range"))),
     KOL_STRING, nullptr, KOL_NAME_TIMER},
    {"qv_select_charset", nullptr, "Returns the corresponding charset of the given language.",
     {kol::str("language")}, KOL_DO(tera_select_charset(c.str("language"))), KOL_STRING, nullptr,
     KOL_NAME_TIMER},
};
// clang-format on

KOL_DELETE_ROWS(kol_map, config, TeraMapConfig, kol_map_config_type);
// Lent maps (the default map, a structure's own map) and maps that a
// comparison object uses are refused by the frame.
KOL_DELETE_ROWS(kol_map, map, TeraMap, kol_map_type);

}  // namespace

KOL_GROUP_COMMANDS(kol_map, "kol_map");
KOL_ROWS(kol_map, rows);

}  // namespace kol_map_cmds
