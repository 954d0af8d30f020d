// Field methods by name, the four strategies, the geo and regular-expression
// detectors, the option tables of the method types and the mapping
// configuration glue.
//
// Ownership: the methods a strategy is made from become the strategy's
// (their handles are lent by it and go with it); a method that a base or
// another strategy owns, or one handle given twice, is refused before
// anything is made. A strategy that refuses its parts frees them, so their
// handles go too.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/options.h"
#include "ace/core/reporter.h"
#include "dast/alias/dast_alias_builtin.h"
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_method.h"
#include "dast/method/dast_options.h"
#include "dime/geo/geo_detector.h"
#include "dime/regex/regex_detector.h"
#include "dime/strategy/prune_strategy.h"
#include "dime/strategy/support_strategy.h"
#include "dime/strategy/switch_strategy.h"
#include "dime/strategy/vote_strategy.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"
#include "tera/transform/transform.h"

#include "kol/convert.h"
#include "kol_base.h"

namespace T = kol_base_types;

// ---------------------------------------------------------------- mapping configuration

namespace {

// One element of a mapping configuration. 0; -1 on failure.
int configure_mapping(TeraMapConfig& config, const char* key, Tcl_Obj* value) {
    std::string k = key;
    for (char& c : k) c = char(std::tolower((unsigned char)c));
    const char* text = value ? Tcl_GetString(value) : nullptr;
    int rc = 0;
    if (k == "-map_glob_chars") {
        rc = config.map_glob_chars(1);
    } else if (k == "-tokens" || k == "-complex_flags" || k == "-map_file") {
        if (!text) return -1;
        if (k == "-tokens")
            rc = config.set_tokens(text);
        else if (k == "-complex_flags")
            rc = config.set_complex_flags(text, AceReporter::use_default());
        else
            rc = config.parse_map_file(text, AceReporter::use_default());
    } else {
        AceReporter::warning(AceReporter::use_default(), "Invalid keyword '%s' for mapping configuration",
                             key);
        return 0;
    }
    return rc < 0 ? ace_check_failed(__FILE__, __LINE__, "configure_mapping(config, key, value)", rc, -1) : 0;
}

}  // namespace

int kol_configure_mapping_options(Tcl_Interp* interp, TeraMap* map, Tcl_Obj* configuration) {
    TeraMapConfig config("utf-8");
    int n = 0;
    Tcl_Obj** elements = nullptr;
    if (configuration && Tcl_ListObjGetElements(nullptr, configuration, &n, &elements) != TCL_OK) n = 0;
    for (int i = 0; i < n; i++) {
        int m = 0;
        Tcl_Obj** words = nullptr;
        if (Tcl_ListObjGetElements(nullptr, elements[i], &m, &words) != TCL_OK || m < 1 || m > 2) return -1;
        if (configure_mapping(config, Tcl_GetString(words[0]), m == 2 ? words[1] : nullptr) < 0) return -1;
    }
    const int rc = config.compile_map(map);
    return rc < 0 ? ace_check_failed(__FILE__, __LINE__, "config.compile_map(map)", rc, -1) : 0;
}

// ---------------------------------------------------------------- methods

namespace {

// Drops the handles of methods a refusing strategy has freed.
void forget(const std::vector<DastBaseMethod*>& methods) {
    for (DastBaseMethod* m : methods) kol_unregister_object(m);
}

// Methods for a strategy: each may pass (no other owner) and none twice.
bool may_take_all(KolHandle& h, const std::vector<DastBaseMethod*>& methods) {
    for (size_t i = 0; i < methods.size(); i++) {
        for (size_t j = 0; j < i; j++)
            if (methods[i] == methods[j]) {
                const std::string text = std::to_string((long long)intptr_t(methods[i])) + " is given twice";
                kol_refuse(h, "OWNED", text.c_str());
                return false;
            }
        if (!kol_base_may_take(h, methods[i])) return false;
    }
    return true;
}

// The strategy's result: its handle, with its methods lent by it; none
// (the methods freed) gives the no-object error.
int strategy_result(KolHandle& h, DastBaseMethod* s, const std::vector<DastBaseMethod*>& methods) {
    if (!s) {
        forget(methods);
        return h.set_object_result(T::method, nullptr);
    }
    const int rc = h.set_object_result(T::method, s);
    for (DastBaseMethod* m : methods) kol_base_take(m, T::method, s);
    return rc;
}

}  // namespace

int kb_create_base_method(KOL_ARGS) {
    static const HelpOption help(
        "Makes a field method of a registered type (AUTO, DIRECT, DOUBLE, EDIT, WORDS, DATE, PRUNE, COLOR, "
        "FLAGS, "
        "FULLTEXT, GEOMETRIC, NUMBER, POSTCODE, PREMISE, QUADTREE, CATEGORY, REGEXP, STREET, UUID, ...; any "
        "case).");
    static const KolOptionTable table = {{"-help", &help}};
    const char* name = nullptr;
    return kol_command(
        payload, interp, objc, objv, "create_base_method", KOL_TIMER("create_base_method"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            name = h.get_string("name", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) {
            return h.set_object_result(T::method, MagicConstructor<DastBaseMethod>::produce_by_name(name));
        });
}

int kb_prune_strategy(KOL_ARGS) {
    static const HelpOption help(
        "Makes a prune strategy: filter does the lookup, evaluation rates the candidates. -storage keeps the "
        "original strings; -filter_transform names the filter's transformation (and keeps them too).");
    static const FlagOption storage(0);
    static const TypeOption<const char*> transform(nullptr);
    static const KolOptionTable table = {
        {"-help", &help}, {"-storage", &storage}, {"-filter_transform", &transform}};
    DastBaseMethod *filter = nullptr, *evaluation = nullptr;
    return kol_command(
        payload, interp, objc, objv, "get_prune_strategy", KOL_TIMER("get_prune_strategy"), &table,
        [&](KolHandle& h) {
            for (const auto& [n, o] : table) h.option(n.c_str(), *o);
            h.get_int("num_methods", KOL_REQUIRED, 0);
            filter = static_cast<DastBaseMethod*>(h.get_object("filter", KOL_REQUIRED, T::method, nullptr));
            evaluation =
                static_cast<DastBaseMethod*>(h.get_object("evaluation", KOL_REQUIRED, T::method, nullptr));
        },
        [&](KolHandle& h) {
            const std::vector<DastBaseMethod*> methods = {filter, evaluation};
            if (!may_take_all(h, methods)) return TCL_ERROR;
            DastBaseMethod* s = nullptr;
            try {
                s = new DimePruneStrategy(filter, evaluation, storage.get(h) != 0, transform.get(h));
            } catch (...) {
                forget(methods);
                throw;
            }
            return strategy_result(h, s, methods);
        });
}

int kb_support_strategy(KOL_ARGS) {
    static const HelpOption help(
        "Makes a support strategy over method with one sub-index per transformation of "
        "-transformation_list.");
    static const TypeOption<Tcl_Obj*> list(nullptr);
    static const KolOptionTable table = {{"-help", &help}, {"-transformation_list", &list}};
    int n = 0;
    DastBaseMethod* method = nullptr;
    return kol_command(
        payload, interp, objc, objv, "get_support_strategy", KOL_TIMER("get_support_strategy"), &table,
        [&](KolHandle& h) {
            for (const auto& [k, o] : table) h.option(k.c_str(), *o);
            n = h.get_int("num_methods", KOL_REQUIRED, 0);
            method = static_cast<DastBaseMethod*>(h.get_object("method", KOL_REQUIRED, T::method, nullptr));
        },
        [&](KolHandle& h) {
            const std::vector<DastBaseMethod*> methods = {method};
            if (!may_take_all(h, methods)) return TCL_ERROR;
            const char** names = nullptr;
            int count = 0;
            if (n > 0 && list.get(h)) count = kol_list_to_strings(interp, list.get(h), &names, &h.arena);
            Tcl_ResetResult(interp);
            DastBaseMethod* s = nullptr;
            try {
                s = new DimeSupportStrategy(method, count, names);
            } catch (...) {
                forget(methods);
                throw;
            }
            return strategy_result(h, s, methods);
        });
}

namespace {

// The further method handles after first_method, up to the last word.
void read_methods(KolHandle& h, std::vector<DastBaseMethod*>& more) {
    more.clear();
    if (h.mode != KOL_PARSE) {
        h.get_object("method", KOL_OPTIONAL, T::method, nullptr);
        return;
    }
    while (!h.error && h.index < h.objc) {
        auto* m = static_cast<DastBaseMethod*>(h.get_object("method", KOL_OPTIONAL, T::method, nullptr));
        if (!m) break;
        more.push_back(m);
    }
}

// n transformations made from a list of exactly n names (an empty name
// gives none); null for another length. Owned by the caller.
TeraTransform** transforms_of(KolHandle& h, Tcl_Obj* list, int n) {
    if (!list) return nullptr;
    const char** names = nullptr;
    const int count = kol_list_to_strings(h.interp, list, &names, &h.arena);
    Tcl_ResetResult(h.interp);
    if (count != n) return nullptr;
    auto** out = static_cast<TeraTransform**>(h.arena.malloc(sizeof(TeraTransform*) * n));
    for (int i = 0; i < n; i++) out[i] = names[i][0] ? TeraTransform::factory(names[i]) : nullptr;
    return out;
}

// The sub-methods of a switch or vote strategy: first plus the further
// handles, exactly n of them; a refusal sets the error.
bool sub_methods(KolHandle& h, int n, DastBaseMethod* first, const std::vector<DastBaseMethod*>& more,
                 std::vector<DastBaseMethod*>& out) {
    if (n < 1 || 1 + int(more.size()) < n) {
        const std::string text = "num_methods " + std::to_string(n) + " needs as many method handles, " +
                                 std::to_string(1 + more.size()) + " given";
        kol_refuse(h, "ARGUMENT", text.c_str());
        return false;
    }
    out.assign(1, first);
    out.insert(out.end(), more.begin(), more.begin() + (n - 1));
    return may_take_all(h, out);
}

}  // namespace

int kb_switch_strategy(KOL_ARGS) {
    static const HelpOption help(
        "Makes a switch strategy over num_methods methods (first_method and the further handles): each "
        "string "
        "goes to one sub-method as the classification file or function and the thresholds decide.");
    static const FlagOption use_bias(0);
    static const TypeOption<const char*> class_file(nullptr), class_function(nullptr), aliases(nullptr);
    static const TypeOption<Tcl_Obj*> transformations(nullptr), thresholds(nullptr), mapping(nullptr);
    static const KolOptionTable table = {{"-help", &help},
                                         {"-use_bias", &use_bias},
                                         {"-classification_file", &class_file},
                                         {"-classification_function", &class_function},
                                         {"-transformation_list", &transformations},
                                         {"-threshold_list", &thresholds},
                                         {"-mapping_config", &mapping},
                                         {"-pattern_aliases", &aliases}};
    int n = 0;
    DastBaseMethod* first = nullptr;
    std::vector<DastBaseMethod*> more;
    return kol_command(
        payload, interp, objc, objv, "get_switch_strategy", KOL_TIMER("get_switch_strategy"), &table,
        [&](KolHandle& h) {
            for (const auto& [k, o] : table) h.option(k.c_str(), *o);
            n = h.get_int("num_methods", KOL_REQUIRED, 0);
            first =
                static_cast<DastBaseMethod*>(h.get_object("first_method", KOL_REQUIRED, T::method, nullptr));
            read_methods(h, more);
        },
        [&](KolHandle& h) {
            std::vector<DastBaseMethod*> methods;
            if (!sub_methods(h, n, first, more, methods)) return TCL_ERROR;
            TeraMap map;
            if (mapping.get(h)) kol_configure_mapping_options(interp, &map, mapping.get(h));
            int* th = nullptr;
            const int nt = thresholds.get(h) ? kol_list_to_ints(interp, thresholds.get(h), &th, &h.arena) : 0;
            Tcl_ResetResult(interp);
            std::vector<int> levels(n, 0);
            if (nt == n) levels.assign(th, th + n);
            TeraTransform** trans = transforms_of(h, transformations.get(h), n);
            DastBaseMethod* s = DimeSwitchStrategy::create(
                n, methods.data(), levels.data(), trans, class_file.get(h),
                class_function.get(h) ? TeraTransform::factory(class_function.get(h)) : nullptr,
                use_bias.get(h) != 0, mapping.get(h) ? &map : nullptr, aliases.get(h));
            return strategy_result(h, s, methods);
        });
}

int kb_vote_strategy(KOL_ARGS) {
    static const HelpOption help(
        "Makes a vote strategy over num_methods methods (first_method and the further handles): every entry "
        "goes into all of them, and a recall combines their answers. The lists hold blank-separated words.");
    static const TypeOption<Tcl_Obj*> transformations(nullptr);
    static const TypeOption<const char*> submodes(nullptr), penalties(nullptr), biases(nullptr),
        weights(nullptr);
    static const KolOptionTable table = {{"-help", &help},
                                         {"-transformation_list", &transformations},
                                         {"-submode_list", &submodes},
                                         {"-penalty_list", &penalties},
                                         {"-bias_list", &biases},
                                         {"-weight_list", &weights}};
    int n = 0;
    DastBaseMethod* first = nullptr;
    std::vector<DastBaseMethod*> more;
    return kol_command(
        payload, interp, objc, objv, "get_vote_strategy", KOL_TIMER("get_vote_strategy"), &table,
        [&](KolHandle& h) {
            n = h.get_int("num_methods", KOL_REQUIRED, 0);
            first =
                static_cast<DastBaseMethod*>(h.get_object("first_method", KOL_REQUIRED, T::method, nullptr));
            for (const auto& [k, o] : table) h.option(k.c_str(), *o);
            read_methods(h, more);
        },
        [&](KolHandle& h) {
            std::vector<DastBaseMethod*> methods;
            if (!sub_methods(h, n, first, more, methods)) return TCL_ERROR;
            TeraTransform** trans = transforms_of(h, transformations.get(h), n);
            DastBaseMethod* s = DimeVoteStrategy::create(n, methods.data(), trans, submodes.get(h),
                                                         weights.get(h), biases.get(h), penalties.get(h));
            return strategy_result(h, s, methods);
        });
}

// ---------------------------------------------------------------- detectors

int kb_geo_detector(KOL_ARGS) {
    static const HelpOption help(
        "Makes a geo detector: coordinate pairs and the location names of locations_file, scanned with map.");
    static const KolOptionTable table = {{"-help", &help}};
    TeraMap* map = nullptr;
    const char* file = nullptr;
    return kol_command(
        payload, interp, objc, objv, "get_geo_detector", KOL_TIMER("get_geo_detector"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            map =
                static_cast<TeraMap*>(h.get_object("map", KOL_REQUIRED, kol_option_type<TeraMap*>, nullptr));
            file = h.get_string("locations_file", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) {
            DastDetectorInterface* d = new DimeGeoDetector(map, file);
            return h.set_object_result(T::detector, d);
        });
}

int kb_regex_detector(KOL_ARGS) {
    static const HelpOption help(
        "Makes a regular-expression detector: per field one expression (at most one capturing group), one "
        "penalty and one transformation name; each list holds num_fields elements.");
    static const KolOptionTable table = {{"-help", &help}};
    int n = 0;
    Tcl_Obj *expressions = nullptr, *penalties = nullptr, *transformations = nullptr;
    return kol_command(
        payload, interp, objc, objv, "get_regex_detector", KOL_TIMER("get_regex_detector"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            n = h.get_int("num_fields", KOL_REQUIRED, 0);
            expressions = h.get_obj("expressions", KOL_REQUIRED, nullptr);
            penalties = h.get_obj("penalties", KOL_REQUIRED, nullptr);
            transformations = h.get_obj("transformations", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) {
            int ne = 0, np = 0, nt = 0;
            Tcl_Obj **e = nullptr, **p = nullptr, **t = nullptr;
            const bool lists = Tcl_ListObjGetElements(nullptr, expressions, &ne, &e) == TCL_OK &&
                               Tcl_ListObjGetElements(nullptr, penalties, &np, &p) == TCL_OK &&
                               Tcl_ListObjGetElements(nullptr, transformations, &nt, &t) == TCL_OK;
            if (!lists || n < 0 || ne != n || np != n || nt != n)
                return h.set_object_result(T::detector, nullptr);
            std::vector<const char*> ex(n), tr(n);
            std::vector<int> pen(n);
            for (int i = 0; i < n; i++) {
                ex[i] = Tcl_GetString(e[i]);
                tr[i] = Tcl_GetString(t[i]);
                pen[i] = int(std::strtol(Tcl_GetString(p[i]), nullptr, 10));
            }
            DastDetectorInterface* d = new DimeRegexDetector(n, ex.data(), pen.data(), tr.data());
            return h.set_object_result(T::detector, d);
        });
}

int kb_detect_regexp(KOL_ARGS) {
    static const HelpOption help(
        "The parts of input_string that reg_exp matches (the capturing group's text when it has one), joined "
        "by '|'.");
    static const KolOptionTable table = {{"-help", &help}};
    const char *expression = nullptr, *text = nullptr;
    return kol_command(
        payload, interp, objc, objv, "detect_regexp", KOL_TIMER("detect_regexp"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            expression = h.get_string("reg_exp", KOL_REQUIRED, nullptr);
            text = h.get_string("input_string", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) {
            const char* found = DimeRegexDetector::detect_regexp(expression, text, &h.arena);
            return h.set_string_result(found ? found : "");
        });
}

// ---------------------------------------------------------------- option tables

int kb_available_modes(KOL_ARGS) {
    static const HelpOption help("The call-mode words, from noop to fs_complete.");
    static const KolOptionTable table = {{"-help", &help}};
    return kol_command(
        payload, interp, objc, objv, "get_available_modes", KOL_TIMER("get_available_modes"), &table,
        [&](KolHandle& h) { h.option("-help", help); },
        [&](KolHandle& h) {
            const char** names = nullptr;
            const int n = DastOptions::get_available_modes(&names, &h.arena);
            Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
            for (int i = 0; i < n; i++)
                Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(names[i], -1));
            return h.set_obj_result(list);
        });
}

namespace {

// A question about a method type by name: `answer(h, name)` sets the result.
template <class Answer>
int type_question(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help, const char* arg,
                  Answer&& answer) {
    const KolOptionTable table = {{"-help", &help}};
    const char* type = nullptr;
    return kol_command(
        payload, interp, objc, objv, name, timer, &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            type = h.get_string(arg, KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) { return answer(h, type); });
}

// The help lines of a parser as a list; none for no parser.
Tcl_Obj* help_lines(KolHandle& h, const AceOptionsParser* parser) {
    if (!parser) return nullptr;
    char** lines = nullptr;
    const int n = parser->get_help(&lines, &h.arena);
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < n; i++) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(lines[i], -1));
    return list;
}

}  // namespace

int kb_build_defaults(KOL_ARGS) {
    static const HelpOption help("The defaults of the build options of a method type (\"\" for none).");
    return type_question(
        payload, interp, objc, objv, "get_build_options_defaults", KOL_TIMER("get_build_options_defaults"),
        help, "method",
        [](KolHandle& h, const char* t) { return h.set_string_result(get_build_options_defaults(t)); });
}

int kb_recall_defaults(KOL_ARGS) {
    static const HelpOption help("The defaults of the recall options of a method type (\"\" for none).");
    return type_question(
        payload, interp, objc, objv, "get_recall_options_defaults", KOL_TIMER("get_recall_options_defaults"),
        help, "method",
        [](KolHandle& h, const char* t) { return h.set_string_result(get_recall_options_defaults(t)); });
}

int kb_build_help(KOL_ARGS) {
    static const HelpOption help("One help line per build option of a method type (empty for none).");
    return type_question(payload, interp, objc, objv, "get_build_options_help_strings",
                         KOL_TIMER("get_build_options_help_strings"), help, "method",
                         [](KolHandle& h, const char* t) {
                             Tcl_Obj* list = help_lines(h, register_build_options(t, nullptr));
                             return h.set_obj_result(list ? list : Tcl_NewListObj(0, nullptr));
                         });
}

int kb_recall_help(KOL_ARGS) {
    static const HelpOption help(
        "One help line per recall option of a method type; fails for a type without.");
    return type_question(payload, interp, objc, objv, "get_recall_options_help_strings",
                         KOL_TIMER("get_recall_options_help_strings"), help, "method",
                         [](KolHandle& h, const char* t) {
                             return h.set_obj_result(help_lines(h, register_recall_options(t, nullptr)));
                         });
}

int kb_alias_defaults(KOL_ARGS) {
    static const HelpOption help(
        "The default settings of a built-in alias generator: FIRSTNAME, LASTNAME, EMAIL, TELEPHONE or "
        "STREET.");
    return type_question(
        payload, interp, objc, objv, "get_alias_generator_defaults",
        KOL_TIMER("get_alias_generator_defaults"), help, "generator",
        [](KolHandle& h, const char* t) { return h.set_string_result(get_alias_generator_defaults(t)); });
}
