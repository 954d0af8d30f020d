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
#include "kol_tera_types.h"

KolModule kol_map = {0, nullptr, __FILE__, nullptr};

namespace {

TeraMapConfig* get_config(KolHandle& h) {
    return static_cast<TeraMapConfig*>(h.get_object("obj", KOL_REQUIRED, kol_map_config_type, nullptr));
}

// ---------------------------------------------------------------- TeraMapConfig

int config_new(KOL_ARGS) {
    static const HelpOption help("Constructs a TeraMapConfigure struture.");
    static const KolOptionTable table = {{"-help", &help}};
    const char* charset = nullptr;
    return kol_command(
        payload, interp, objc, objv, "TeraMapConfig", KOL_TIMER("TeraMapConfig_new"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            charset = h.get_string("charset", KOL_OPTIONAL, nullptr);
        },
        [&](KolHandle& h) {
            // A name that is none of the code pages ("utf-8" among them)
            // gives a configuration of UTF-8 code points.
            return h.set_object_result(kol_map_config_type, new TeraMapConfig(charset ? charset : "utf-8"));
        });
}

KOL_DELETE_COMMANDS(config, TeraMapConfig, kol_map_config_type)

// A method of a configuration: `declare` reads the arguments after obj,
// `work(h, config)` does the call.
template <class Declare, class Work>
int config_method(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help,
                  const KolOptionTable* table, Declare&& declare, Work&& work) {
    TeraMapConfig* c = nullptr;
    return kol_command(
        payload, interp, objc, objv, name, timer, table,
        [&](KolHandle& h) {
            c = get_config(h);
            h.option("-help", help);
            declare(h);
        },
        [&](KolHandle& h) { return work(h, c); });
}

// The mapping steps without arguments, each returning the step's count.
#define KOL_CONFIG_STEP(method, help_text)                                                               \
    int config_##method(KOL_ARGS) {                                                                      \
        static const HelpOption help(help_text);                                                         \
        static const KolOptionTable table = {{"-help", &help}};                                          \
        return config_method(                                                                            \
            payload, interp, objc, objv, "TeraMapConfig::" #method, KOL_TIMER("TeraMapConfig_" #method), \
            help, &table, [](KolHandle&) {},                                                             \
            [](KolHandle& h, TeraMapConfig* c) { return h.set_int_result(c->method()); });               \
    }

KOL_CONFIG_STEP(
    any_to_latin,
    "Romanize non-Latin scripts, i.e. replace non-Latin letters\nby Latin equivalents (letters or "
    "character sequences).\nThe following scripts are supported:\n - Greek\n - Cyrillic\n - "
    "Arabic\n - Hebrew\nNote that the Latin equivalents may contain accented characters.\n"
    "Consequently, this mapping method should be combined with \"deaccentuate\"\nor "
    "\"expand_accents\"")
KOL_CONFIG_STEP(deaccentuate,
                "Creates mapping of all accented characters to un-accented characters.\nThis routine maps "
                "lower and uppercase accented characters\nto its corresponding unaccented characters.")
KOL_CONFIG_STEP(expand_accents,
                "Creates mapping of all accented characters to a un-accented character\nand up the three "
                "accents.")
KOL_CONFIG_STEP(expand_compat,
                "Creates mapping of all compatibility characters to the normal equivalent\ncharacter "
                "representations.")
KOL_CONFIG_STEP(expand_umlauts,
                "Creates mapping of accented (ISO) characters to un-accented characters.\nSofar only german "
                "umlauts are expanded by this function")
KOL_CONFIG_STEP(map_currency,
                "Creates special mappings using single-byte codes\nfor commmon currency characters.")
KOL_CONFIG_STEP(map_lower,
                "Maps uppercase characters to their lowercase equivalents defined by\nUnicode case mappings.")
KOL_CONFIG_STEP(map_spaces, "maps several separators to blank.")
KOL_CONFIG_STEP(map_upper,
                "Creates a mapping from lower to upper case characters.\nThe map_upper method subsumes all "
                "mappings that are necessary for\nmapping standard lower case characters to the tokens of "
                "its\ncorresponding uppercase characters. Unicode case mappings are used\nindependent from "
                "index encoding.\nUsually the uppercase characters are specified as tokens.  There is\nno "
                "need to do the reverse (mapping everything to lowercase), since\nthis adds no "
                "functionality.")
KOL_CONFIG_STEP(map_whitespaces, "Maps control characters and whitespaces to blank.")

int config_add_token(KOL_ARGS) {
    static const HelpOption help(
        "Adds a new token at the specified pos,\nunless the specified token is set to NO_TOKEN.");
    static const KolOptionTable table = {{"-help", &help}};
    const char* token = nullptr;
    return config_method(
        payload, interp, objc, objv, "TeraMapConfig::add_token", KOL_TIMER("TeraMapConfig_add_token"), help,
        &table, [&](KolHandle& h) { token = h.get_string("token", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, TeraMapConfig* c) { return h.set_int_result(c->add_token(token)); });
}

int config_compile(KOL_ARGS) {
    static const HelpOption help(
        "Finalize the configuration.\nInternal structures from the configuration are compiled into a TeraMap "
        "object.\nThe ready-to-use TeraMap object will be returned and this TeraMapConfig object\nmay then "
        "be "
        "savely destructed.");
    static const KolOptionTable table = {{"-help", &help}};
    return config_method(
        payload, interp, objc, objv, "TeraMapConfig::compile", KOL_TIMER("TeraMapConfig_compile"), help,
        &table, [](KolHandle&) {},
        [](KolHandle& h, TeraMapConfig* c) { return h.set_object_result(kol_map_type, c->compile()); });
}

int config_complex_mappings(KOL_ARGS) {
    static const HelpOption help(
        "Configure all mappings in one step, with specified encoding.Flags:\n(0) means do not map\n(1) means "
        "do map");
    static const FlagOption upper(0), accents(0), umlauts(0), digits(0), spaces(0), expand(0), compat(0),
        latin(0), white(0);
    static const KolOptionTable table = {{"-help", &help},
                                         {"-map_upper", &upper},
                                         {"-map_accents", &accents},
                                         {"-expand_umlauts", &umlauts},
                                         {"-alpha_to_digits", &digits},
                                         {"-map_spaces", &spaces},
                                         {"-expand_accents", &expand},
                                         {"-expand_compatibility", &compat},
                                         {"-any_to_latin", &latin},
                                         {"-map_whitespaces", &white}};
    return config_method(
        payload, interp, objc, objv, "TeraMapConfig::complex_mappings",
        KOL_TIMER("TeraMapConfig_complex_mappings"), help, &table,
        [](KolHandle& h) {
            h.option("-map_upper", upper);
            h.option("-map_accents", accents);
            h.option("-expand_umlauts", umlauts);
            h.option("-alpha_to_digits", digits);
            h.option("-map_spaces", spaces);
            h.option("-expand_accents", expand);
            h.option("-expand_compatibility", compat);
            h.option("-any_to_latin", latin);
            h.option("-map_whitespaces", white);
        },
        [](KolHandle& h, TeraMapConfig* c) {
            // Applied only after the arguments were checked, so a refused
            // call changes nothing; the order is fixed, whatever the order
            // of the flags. The steps' counts are dropped.
            if (upper.get(h)) c->map_upper();
            if (spaces.get(h)) c->map_spaces();
            if (white.get(h)) c->map_whitespaces();
            if (digits.get(h)) c->map_ocr_chars();
            if (compat.get(h)) c->expand_compat();
            if (accents.get(h)) c->deaccentuate();
            if (expand.get(h)) c->expand_accents();
            if (latin.get(h)) c->any_to_latin();
            if (compat.get(h)) c->expand_compat();
            if (umlauts.get(h)) c->expand_umlauts();
            return h.set_int_result(0);
        });
}

int config_map_glob_chars(KOL_ARGS) {
    static const HelpOption help(
        "setting mapping for default glob style character set \"[]?*\".\nonly if not yet a valid mapping "
        "exists.\nalways clears the alias separator as token.");
    static const KolOptionTable table = {{"-help", &help}};
    return config_method(
        payload, interp, objc, objv, "TeraMapConfig::map_glob_chars",
        KOL_TIMER("TeraMapConfig_map_glob_chars"), help, &table, [](KolHandle&) {},
        [](KolHandle& h, TeraMapConfig* c) { return h.set_int_result(c->map_glob_chars(1)); });
}

int config_map_globs(KOL_ARGS) {
    static const HelpOption help(
        "setting mapping for specific glob style character.\nIn addtion to the default set you can set '|' "
        "as "
        "word separator\nor '!' as character segmentation separator (e.g. \"m!in\").\n");
    static const KolOptionTable table = {{"-help", &help}};
    const char* globs = nullptr;
    return config_method(
        payload, interp, objc, objv, "TeraMapConfig::map_globs", KOL_TIMER("TeraMapConfig_map_globs"), help,
        &table, [&](KolHandle& h) { globs = h.get_string("globset", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, TeraMapConfig* c) { return h.set_int_result(c->map_globs(globs)); });
}

int config_map_specials(KOL_ARGS) {
    static const HelpOption help(
        "setting mapping for special tokens.\nsetting alt_start to a bracket open will automatically choose "
        "the corresponding closing bracket");
    static const char* const names[6] = {"-alt_start", "-alt_stop", "-wildcard",
                                         "-wildseq",   "-word_sep", "-alt_seg"};
    static const TypeOption<const char*> opts[6] = {TypeOption<const char*>(""), TypeOption<const char*>(""),
                                                    TypeOption<const char*>(""), TypeOption<const char*>(""),
                                                    TypeOption<const char*>(""), TypeOption<const char*>("")};
    static const KolOptionTable table = {{"-help", &help},     {names[0], &opts[0]}, {names[1], &opts[1]},
                                         {names[2], &opts[2]}, {names[3], &opts[3]}, {names[4], &opts[4]},
                                         {names[5], &opts[5]}};
    return config_method(
        payload, interp, objc, objv, "TeraMapConfig::map_specials", KOL_TIMER("TeraMapConfig_map_specials"),
        help, &table,
        [](KolHandle& h) {
            for (int i = 0; i < 6; i++) h.option(names[i], opts[i]);
        },
        [](KolHandle& h, TeraMapConfig* c) {
            // The first byte of each text; an empty one sets nothing.
            char ch[6];
            for (int i = 0; i < 6; i++) {
                const char* v = opts[i].get(h);
                ch[i] = v ? v[0] : 0;
            }
            return h.set_int_result(c->map_specials(ch[0], ch[1], ch[2], ch[3], ch[4], ch[5]));
        });
}

int config_set_map(KOL_ARGS) {
    static const HelpOption help(
        "Sets a token mapping.\n\t-to    character sequence to map the source character into\n\t-from  set "
        "of "
        "character to be mapped");
    static const KolOptionTable table = {{"-help", &help}};
    const char *to = nullptr, *from = nullptr;
    return config_method(
        payload, interp, objc, objv, "TeraMapConfig::set_map", KOL_TIMER("TeraMapConfig_set_map"), help,
        &table,
        [&](KolHandle& h) {
            to = h.get_string("to", KOL_REQUIRED, nullptr);
            from = h.get_string("from", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, TeraMapConfig* c) { return h.set_int_result(c->set_map(to, from)); });
}

int config_set_tokens(KOL_ARGS) {
    static const HelpOption help("initialize using single-byte codes.");
    static const KolOptionTable table = {{"-help", &help}};
    const char* set = nullptr;
    return config_method(
        payload, interp, objc, objv, "TeraMapConfig::set_tokens", KOL_TIMER("TeraMapConfig_set_tokens"), help,
        &table, [&](KolHandle& h) { set = h.get_string("token_set", KOL_OPTIONAL, nullptr); },
        [&](KolHandle& h, TeraMapConfig* c) {
            const int n = c->set_tokens(set);
            // The default set counts its 128 tokens; a set of code points
            // answers 0, one of a code page the listed characters plus one.
            return h.set_int_result(set && *set && c->is_utf8() ? 0 : n);
        });
}

// ---------------------------------------------------------------- TeraMap

int map_new(KOL_ARGS) {
    static const HelpOption help("Constructs a TeraMap.");
    static const KolOptionTable table = {{"-help", &help}};
    return kol_command(
        payload, interp, objc, objv, "TeraMap", KOL_TIMER("TeraMap_new"), &table,
        [](KolHandle& h) { h.option("-help", help); },
        [](KolHandle& h) { return h.set_object_result(kol_map_type, new TeraMap()); });
}

// Lent maps (the default map, a structure's own map) and maps that a
// comparison object uses are refused by the frame.
KOL_DELETE_COMMANDS(map, TeraMap, kol_map_type)

// A method of a map: `declare` reads the arguments after obj, `work(h, map)`
// does the call.
template <class Declare, class Work>
int map_method(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help,
               const KolOptionTable* table, Declare&& declare, Work&& work) {
    return kol_method<const TeraMap>(payload, interp, objc, objv, name, timer, kol_map_type, &help, table,
                                     declare, work);
}

int map_alt_len(KOL_ARGS) {
    static const HelpOption help(
        "This routine returns the length of a string that may include local\ncharacter alternatives like the "
        "ones returns from tera_synchronize.\nIf brackets are unbalanced, produces an error -1\n");
    static const FlagOption noGlob(0);
    static const KolOptionTable table = {{"-help", &help}, {"-no_glob", &noGlob}};
    const char* s = nullptr;
    return map_method(
        payload, interp, objc, objv, "TeraMap::alt_len", KOL_TIMER("TeraMap_alt_len"), help, &table,
        [&](KolHandle& h) {
            h.option("-no_glob", noGlob);
            s = h.get_string("string", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, const TeraMap* m) { return h.set_int_result(m->alt_len(s, noGlob.get(h))); });
}

int map_compare(KOL_ARGS) {
    static const HelpOption help(
        "Compares to strings using the character map.\nThe character map is applied to all characters before "
        "evaluation.\nno_glob is a flag for ignoring special meaning of \"[]?\".");
    static const FlagOption noGlob(0);
    static const KolOptionTable table = {{"-help", &help}, {"-no_glob", &noGlob}};
    const char *s1 = nullptr, *s2 = nullptr;
    return map_method(
        payload, interp, objc, objv, "TeraMap::compare", KOL_TIMER("TeraMap_compare"), help, &table,
        [&](KolHandle& h) {
            h.option("-no_glob", noGlob);
            s1 = h.get_string("s1", KOL_REQUIRED, nullptr);
            s2 = h.get_string("s2", KOL_REQUIRED, nullptr);
        },
        // A negative order comes back as an error holding the number.
        [&](KolHandle& h, const TeraMap* m) { return h.set_int_result(m->compare(s1, s2, noGlob.get(h))); });
}

int map_contains(KOL_ARGS) {
    static const HelpOption help(
        "Checks, whether part is in string using the map.\nno_glob is a flag for ignoring special meaning of "
        "\"[]?\".");
    static const FlagOption noGlob(0);
    static const KolOptionTable table = {{"-help", &help}, {"-no_glob", &noGlob}};
    const char *part = nullptr, *whole = nullptr;
    return map_method(
        payload, interp, objc, objv, "TeraMap::contains", KOL_TIMER("TeraMap_contains"), help, &table,
        [&](KolHandle& h) {
            h.option("-no_glob", noGlob);
            part = h.get_string("part", KOL_REQUIRED, nullptr);
            whole = h.get_string("whole", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, const TeraMap* m) {
            return h.set_int_result(m->contains(whole, part, noGlob.get(h)));
        });
}

int map_get_token_classes(KOL_ARGS) {
    static const HelpOption help(
        "Returns a list containing all maps, which include token mappings,\nand its mapped characters");
    static const KolOptionTable table = {{"-help", &help}};
    return map_method(
        payload, interp, objc, objv, "TeraMap::get_token_classes", KOL_TIMER("TeraMap_get_token_classes"),
        help, &table, [](KolHandle&) {},
        [](KolHandle& h, const TeraMap* m) {
            // Element t: the bytes below 250 whose mapping is the single
            // ordinary token t, in byte order. Token sequences, glob entries
            // and the leads of multi-byte characters are left out.
            const int n = m->num_tokens > 0 ? (m->num_tokens < 256 ? m->num_tokens : 256) : 0;
            std::string classes[256];
            for (int c = 1; c < 250; c++) {
                const uint32_t e = m->token_map[c];
                const uint32_t t = e & 0xFF;
                if (t == 0 || (e >> 8) != 0 || int(t) >= n) continue;
                classes[t].push_back(char(c));
            }
            Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
            for (int t = 0; t < n; t++)
                Tcl_ListObjAppendElement(nullptr, list,
                                         Tcl_NewStringObj(classes[t].data(), int(classes[t].size())));
            return h.set_obj_result(list);
        });
}

int map_localize(KOL_ARGS) {
    static const HelpOption help(
        "This function localizes string in text using a mapping\nIt returns a list of numbers: "
        "from-position, "
        "to-position\nand optionally -decompose adds the three parts of the string to the result list\n");
    static const FlagOption decompose(0);
    static const KolOptionTable table = {{"-help", &help}, {"-decompose", &decompose}};
    const char *s = nullptr, *text = nullptr;
    return map_method(
        payload, interp, objc, objv, "TeraMap::localize", KOL_TIMER("TeraMap_localize"), help, &table,
        [&](KolHandle& h) {
            h.option("-decompose", decompose);
            s = h.get_string("string", KOL_REQUIRED, nullptr);
            text = h.get_string("text", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, const TeraMap* m) {
            int from = -1, to = -1;
            m->find_token_range(text, s, &from, &to);
            Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
            Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(from));
            Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(to));
            if (decompose.get(h)) {
                char *before = nullptr, *inside = nullptr, *after = nullptr;
                m->localize(text, from, to, &h.arena, 0, &before, &inside, &after);
                for (const char* part : {before, inside, after})
                    Tcl_ListObjAppendElement(nullptr, list, kol_new_string(part ? part : ""));
            }
            return h.set_obj_result(list);
        });
}

int map_make_teaser(KOL_ARGS) {
    static const HelpOption help(
        "Generate a teaser by marking words in text and shrinking parts in between.\n");
    static const TypeOption<const char*> pre(""), post("");
    static const TypeOption<int> length(-1), fragment(15);
    static const KolOptionTable table = {
        {"-help", &help}, {"-pre", &pre}, {"-post", &post}, {"-length", &length}, {"-fragment", &fragment}};
    const char* text = nullptr;
    Tcl_Obj* words = nullptr;
    return map_method(
        payload, interp, objc, objv, "TeraMap::make_teaser", KOL_TIMER("TeraMap_make_teaser"), help, &table,
        [&](KolHandle& h) {
            h.option("-pre", pre);
            h.option("-post", post);
            h.option("-length", length);
            h.option("-fragment", fragment);
            text = h.get_string("text", KOL_REQUIRED, nullptr);
            words = h.get_obj("word_objs", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, const TeraMap* m) {
            const char** list = nullptr;
            // A value that is no list counts as no words.
            const int n = kol_list_to_strings(h.interp, words, &list, &h.arena);
            return h.set_string_result(TeraMap::make_teaser(text, n, list, m, pre.get(h), post.get(h),
                                                            length.get(h), fragment.get(h), &h.arena));
        });
}

int map_normalize(KOL_ARGS) {
    static const HelpOption help(
        "This function normalizes a string according to the given mapping.\n\t-no_glob ignore the special "
        "meaning of \"[]?\".");
    static const FlagOption noGlob(0);
    static const KolOptionTable table = {{"-help", &help}, {"-no_glob", &noGlob}};
    const char* s = nullptr;
    return map_method(
        payload, interp, objc, objv, "TeraMap::normalize", KOL_TIMER("TeraMap_normalize"), help, &table,
        [&](KolHandle& h) {
            h.option("-no_glob", noGlob);
            s = h.get_string("string", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, const TeraMap* m) {
            return h.set_string_result(m->normalize(s, noGlob.get(h), &h.arena));
        });
}

int map_print(KOL_ARGS) {
    static const HelpOption help("Write some stats to stdout.");
    static const ReporterOption report{};
    static const KolOptionTable table = {{"-help", &help}, {"-report", &report}};
    return map_method(
        payload, interp, objc, objv, "TeraMap::print", KOL_TIMER("TeraMap_print"), help, &table,
        [](KolHandle& h) { h.option("-report", report); },
        [](KolHandle& h, const TeraMap* m) {
            // Without a reporter nothing is written.
            if (AceReporter* r = report.get(h)) m->print(r);
            return h.set_int_result(0);
        });
}

int map_tok_len(KOL_ARGS) {
    static const HelpOption help("Returns the length of the mapped string.");
    static const FlagOption noGlob(0);
    static const KolOptionTable table = {{"-help", &help}, {"-no_glob", &noGlob}};
    const char* word = nullptr;
    return map_method(
        payload, interp, objc, objv, "TeraMap::tok_len", KOL_TIMER("TeraMap_tok_len"), help, &table,
        [&](KolHandle& h) {
            h.option("-no_glob", noGlob);
            word = h.get_string("word", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, const TeraMap* m) { return h.set_int_result(m->tok_len(word, noGlob.get(h))); });
}

// ---------------------------------------------------------------- free commands

int debug_map(KOL_ARGS) {
    static const HelpOption help("gets a standard map for quick testing of functions that need a map");
    static const KolOptionTable table = {{"-help", &help}};
    return kol_command(
        payload, interp, objc, objv, "get_debug_map", KOL_TIMER("get_debug_map"), &table,
        [](KolHandle& h) { h.option("-help", help); },
        [](KolHandle& h) {
            // Shared and never freed: recorded as lent, so ~TeraMap refuses it.
            return h.set_object_result(kol_map_type, const_cast<TeraMap*>(get_debug_map()), false);
        });
}

int charsets(KOL_ARGS) {
    static const HelpOption help("Returns a list of all charsets.");
    static const KolOptionTable table = {{"-help", &help}};
    return kol_command(
        payload, interp, objc, objv, "qv_get_charsets", KOL_TIMER("qv_get_charsets"), &table,
        [](KolHandle& h) { h.option("-help", help); },
        [](KolHandle& h) {
            Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
            for (const char* const* n = tera_get_charset_names(); *n; n++)
                Tcl_ListObjAppendElement(nullptr, list, kol_new_string(*n));
            return h.set_obj_result(list);
        });
}

int languages(KOL_ARGS) {
    static const HelpOption help("Returns a list of all languages.");
    static const KolOptionTable table = {{"-help", &help}};
    return kol_command(
        payload, interp, objc, objv, "qv_get_languages", KOL_TIMER("qv_get_languages"), &table,
        [](KolHandle& h) { h.option("-help", help); },
        [](KolHandle& h) {
            Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
            const TeraLanguage* l = tera_get_languages();
            for (int i = 0; i < TERA_LANGUAGES; i++)
                Tcl_ListObjAppendElement(nullptr, list, kol_new_string(l[i].name));
            return h.set_obj_result(list);
        });
}

int tokenset(KOL_ARGS) {
    static const HelpOption help(
        "Suggesting string that can be used as a template for tokensets.\nI lists all unicodes from the "
        "given "
        "charset starting at ascii 32 going to 255.\nReturns an alphabet string in UTF-8.");
    static const TypeOption<int> start(32);
    static const FlagOption noIdentity(0), noRange(0);
    static const KolOptionTable table = {
        {"-help", &help}, {"-start", &start}, {"-no_identity", &noIdentity}, {"-no_range", &noRange}};
    const char* charset = nullptr;
    return kol_command(
        payload, interp, objc, objv, "qv_get_tokenset", KOL_TIMER("qv_get_tokenset"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            h.option("-start", start);
            h.option("-no_identity", noIdentity);
            h.option("-no_range", noRange);
            charset = h.get_string("charset", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) {
            // A negative start counts as 0; an unknown name gives no string.
            return h.set_string_result(
                qv_get_tokenset(charset, &h.arena, start.get(h), noIdentity.get(h), noRange.get(h)));
        });
}

int select_charset(KOL_ARGS) {
    static const HelpOption help("Returns the corresponding charset of the given language.");
    static const KolOptionTable table = {{"-help", &help}};
    const char* language = nullptr;
    return kol_command(
        payload, interp, objc, objv, "qv_select_charset", KOL_TIMER("qv_select_charset"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            language = h.get_string("language", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) { return h.set_string_result(tera_select_charset(language)); });
}

}  // namespace

KOL_GROUP_COMMANDS(kol_map, "kol_map");
KOL_COMMAND(kol_map, config_new, "TeraMapConfig");
KOL_COMMAND(kol_map, config_del, "~TeraMapConfig");
KOL_COMMAND(kol_map, config_add_token, "TeraMapConfig::add_token");
KOL_COMMAND(kol_map, config_any_to_latin, "TeraMapConfig::any_to_latin");
KOL_COMMAND(kol_map, config_compile, "TeraMapConfig::compile");
KOL_COMMAND(kol_map, config_complex_mappings, "TeraMapConfig::complex_mappings");
KOL_COMMAND(kol_map, config_deaccentuate, "TeraMapConfig::deaccentuate");
KOL_COMMAND(kol_map, config_expand_accents, "TeraMapConfig::expand_accents");
KOL_COMMAND(kol_map, config_expand_compat, "TeraMapConfig::expand_compat");
KOL_COMMAND(kol_map, config_expand_umlauts, "TeraMapConfig::expand_umlauts");
KOL_COMMAND(kol_map, config_ident, "TeraMapConfig::ident");
KOL_COMMAND(kol_map, config_map_currency, "TeraMapConfig::map_currency");
KOL_COMMAND(kol_map, config_map_glob_chars, "TeraMapConfig::map_glob_chars");
KOL_COMMAND(kol_map, config_map_globs, "TeraMapConfig::map_globs");
KOL_COMMAND(kol_map, config_map_lower, "TeraMapConfig::map_lower");
KOL_COMMAND(kol_map, config_map_spaces, "TeraMapConfig::map_spaces");
KOL_COMMAND(kol_map, config_map_specials, "TeraMapConfig::map_specials");
KOL_COMMAND(kol_map, config_map_upper, "TeraMapConfig::map_upper");
KOL_COMMAND(kol_map, config_map_whitespaces, "TeraMapConfig::map_whitespaces");
KOL_COMMAND(kol_map, config_set_map, "TeraMapConfig::set_map");
KOL_COMMAND(kol_map, config_set_tokens, "TeraMapConfig::set_tokens");
KOL_COMMAND(kol_map, map_new, "TeraMap");
KOL_COMMAND(kol_map, map_del, "~TeraMap");
KOL_COMMAND(kol_map, map_alt_len, "TeraMap::alt_len");
KOL_COMMAND(kol_map, map_compare, "TeraMap::compare");
KOL_COMMAND(kol_map, map_contains, "TeraMap::contains");
KOL_COMMAND(kol_map, map_get_token_classes, "TeraMap::get_token_classes");
KOL_COMMAND(kol_map, map_ident, "TeraMap::ident");
KOL_COMMAND(kol_map, map_localize, "TeraMap::localize");
KOL_COMMAND(kol_map, map_make_teaser, "TeraMap::make_teaser");
KOL_COMMAND(kol_map, map_normalize, "TeraMap::normalize");
KOL_COMMAND(kol_map, map_print, "TeraMap::print");
KOL_COMMAND(kol_map, map_tok_len, "TeraMap::tok_len");
KOL_COMMAND(kol_map, debug_map, "get_debug_map");
KOL_COMMAND(kol_map, charsets, "qv_get_charsets");
KOL_COMMAND(kol_map, languages, "qv_get_languages");
KOL_COMMAND(kol_map, tokenset, "qv_get_tokenset");
KOL_COMMAND(kol_map, select_charset, "qv_select_charset");
