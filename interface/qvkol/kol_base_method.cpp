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

namespace kol_base_method_cmds {
namespace {

// One element of a mapping configuration. 0; -1 on failure.
int configure_mapping(TeraMapConfig& config, const char* key, Tcl_Obj* value) {
    // The key is lowered in a copy, so "-Tokens" and "-TOKENS" both select "-tokens" while the
    // warning below still shows the caller's spelling. The cast to unsigned char is needed because
    // tolower is undefined for negative char values, which bytes above 127 can be.
    std::string k = key;
    for (char& c : k) c = char(std::tolower((unsigned char)c));
    // Null stands for an element of one word, which has no value; the branches that need a value
    // test for it before use.
    const char* text = value ? Tcl_GetString(value) : nullptr;
    int rc = 0;
    // The presence of this key switches the setting on. Its value is not read, so {-map_glob_chars
    // 0} has the same effect as {-map_glob_chars}.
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
        // An unknown key is reported and skipped with 0, not -1, so the remaining elements still
        // take effect and the map is still compiled.
        AceReporter::warning(AceReporter::use_default(), "Invalid keyword '%s' for mapping configuration",
                             key);
        return 0;
    }
    // The setters' results are narrowed here: a negative rc is reported and becomes -1, while zero
    // and positive values alike become 0.
    return rc < 0 ? ace_check_failed(__FILE__, __LINE__, "configure_mapping(config, key, value)", rc, -1) : 0;
}

}  // namespace
}  // namespace kol_base_method_cmds

int kol_configure_mapping_options(Tcl_Interp* interp, TeraMap* map, Tcl_Obj* configuration) {
    // Settings collect in this local object and reach map when compile_map runs at the end. An
    // early return in the loop therefore drops the settings read so far and leaves map as the
    // caller passed it.
    TeraMapConfig config("utf-8");
    // The elements are held: the configuration's calls may run a reporter's
    // script that changes the lists.
    const KolListView elements(nullptr, configuration);
    const int n = elements.size();
    for (int i = 0; i < n; i++) {
        // Each element is itself a list and gets its own view, which lives for one pass of the
        // loop and so covers the words handed to configure_mapping.
        const KolListView words(nullptr, elements[i]);
        const int m = words.size();
        // An element is a key alone or a key with one value: {-map_glob_chars} and {-tokens abc}
        // pass, while {} and {-tokens a b} end the whole configuration with -1.
        if (!words.ok() || m < 1 || m > 2) return -1;
        if (kol_base_method_cmds::configure_mapping(config, Tcl_GetString(words[0]),
                                                    m == 2 ? words[1] : nullptr) < 0)
            return -1;
    }
    const int rc = config.compile_map(map);
    return rc < 0 ? ace_check_failed(__FILE__, __LINE__, "config.compile_map(map)", rc, -1) : 0;
}

// ---------------------------------------------------------------- methods

namespace kol_base_method_cmds {
namespace {

// Drops the handles of methods a refusing strategy has freed.
void forget(const std::vector<DastBaseMethod*>& methods) {
    // The objects are already gone when this runs, so the pointers serve just to find the handles;
    // nothing may be read through them.
    for (DastBaseMethod* m : methods) kol_unregister_object(m);
}

// Methods for a strategy: each may pass (no other owner) and none twice;
// else the refusal is thrown.
void check_take_all(const std::vector<DastBaseMethod*>& methods) {
    // Each method is compared with those before it: for {a, b, a} the third pass finds a match at
    // j = 0 and throws. This loop changes no ownership, so after a refusal the script still holds
    // its methods as before. The comparison count grows with the square of the list, which suits
    // short lists.
    for (size_t i = 0; i < methods.size(); i++) {
        for (size_t j = 0; j < i; j++)
            if (methods[i] == methods[j])
                throw KolRefusal{"OWNED",
                                 std::to_string((long long)intptr_t(methods[i])) + " is given twice"};
        kol_base_check_take(methods[i]);
    }
}

// The strategy's result: its handle, with its methods lent by it; none
// (the methods freed) gives the no-object error.
int strategy_result(KolHandle& h, DastBaseMethod* s, const std::vector<DastBaseMethod*>& methods) {
    // A null strategy means the maker has refused and freed the parts, so their handles must go
    // before the error is returned; otherwise the script could still name freed objects.
    if (!s) {
        forget(methods);
        return h.set_object_result(T::method, nullptr);
    }
    // The result code is kept while the methods change hands, so what the caller returns is the
    // outcome of registering the strategy itself.
    const int rc = h.set_object_result(T::method, s);
    for (DastBaseMethod* m : methods) kol_base_take(m, T::method, s);
    return rc;
}

// Makes a strategy over methods with `make`; a throwing constructor has
// freed them, so their handles go too.
template <class Make>
int make_strategy(KolHandle& h, const std::vector<DastBaseMethod*>& methods, Make&& make) {
    // This stands outside the try block on purpose: a refusal thrown here comes before anything
    // was freed, and running forget for it would drop the handles of methods that are still alive.
    check_take_all(methods);
    DastBaseMethod* s = nullptr;
    try {
        s = make();
    } catch (...) {
        // The handles are dropped first and the exception then passes on unchanged, so the caller
        // still learns the original reason.
        forget(methods);
        throw;
    }
    return strategy_result(h, s, methods);
}

// n transformations made from a list of exactly n names (an empty name
// gives none); null for another length. Owned by the caller.
TeraTransform** transforms_of(KolHandle& h, Tcl_Obj* list, int n) {
    // Without the option there is no array at all, which differs from an array of null entries:
    // the strategy is then given a null pointer.
    if (!list) return nullptr;
    const char** names = nullptr;
    const int count = kol_list_to_strings(h.interp, list, &names, &h.arena);
    // Clears whatever the conversion left in the interpreter's result, since a list that does not
    // fit is treated below as no list and not as an error.
    Tcl_ResetResult(h.interp);
    // The length must match exactly: for three methods, a list of two names is dropped whole and
    // not padded with empty entries.
    if (count != n) return nullptr;
    // The array lives in the call's arena, while its elements come from the factory. Callers pass
    // n from sub_methods, so it is at least 1.
    auto** out = static_cast<TeraTransform**>(h.arena.malloc(sizeof(TeraTransform*) * n));
    for (int i = 0; i < n; i++) out[i] = names[i][0] ? TeraTransform::factory(names[i]) : nullptr;
    return out;
}

// The sub-methods of a switch or vote strategy: first_method plus the
// further handles, exactly num_methods of them; else the refusal is thrown.
std::vector<DastBaseMethod*> sub_methods(KolCall& c) {
    const int n = c.num("num_methods");
    const KolOptionValue& more = c.at("method");
    // more.i is the number of further handles and first_method adds one. With num_methods 3 and
    // one further handle, given is 2 and the call is refused.
    const size_t given = 1 + size_t(more.i);
    // Testing n < 1 first matters: a negative n converted to size_t would turn into a huge number.
    // Surplus handles are accepted but not used, so num_methods 2 with three handles takes the
    // first two and leaves the third with the script.
    if (n < 1 || given < size_t(n))
        throw KolRefusal{"ARGUMENT", "num_methods " + std::to_string(n) + " needs as many method handles, " +
                                         std::to_string(given) + " given"};
    std::vector<DastBaseMethod*> out(1, c.obj<DastBaseMethod>("first_method"));
    // Copies n - 1 further handles; for n = 1 the loop does not run and more.p is not touched.
    for (int k = 0; k < n - 1; k++)
        out.push_back(static_cast<DastBaseMethod*>(static_cast<void**>(more.p)[k]));
    // The switch and vote commands call their create functions directly and not through
    // make_strategy, so this is where their methods are checked.
    check_take_all(out);
    return out;
}

// The help lines of a parser as a list; none for no parser.
Tcl_Obj* help_lines(KolHandle& h, const AceOptionsParser* parser) {
    // Null is passed up so that each caller can choose its answer: the build-option command turns
    // it into an empty list, the recall-option command hands it on as a failure.
    if (!parser) return nullptr;
    char** lines = nullptr;
    const int n = parser->get_help(&lines, &h.arena);
    return kol_list(n, [&](int i) { return Tcl_NewStringObj(lines[i], -1); });
}

DastBaseMethod* method_of(KolCall& c, const char* name) {
    return c.obj<DastBaseMethod>(name);
}

// Words shared by several rows. They must stay above the table, because objects at namespace scope
// in one file are initialised from top to bottom and the rows are built from these.
const KolWord num_methods = kol::num("num_methods"), first_method = kol::obj("first_method", T::method),
              further = kol::objects("method", T::method), transformations = kol::tcl("-transformation_list");

// clang-format off
// A question about a method type (or generator) by name.
#define KB_TYPE(name, help_text, arg, result, call) \
    {name, nullptr, help_text, {kol::str(arg)}, KOL_DO(call), result, nullptr, KOL_NAME_TIMER}

// Each row ties a command name to its help, its argument words, the call and the kind of result.
// Rows with KOL_CODE set the interpreter's result themselves and return the status code; the other
// rows return a value for the frame to convert. A KOL_OWNED row returns a newly made object.
const KolRow rows[] = {
    // ---------------------------------------------------------------- methods and strategies
    {"create_base_method", nullptr,
     "Makes a field method of a registered type (AUTO, DIRECT, DOUBLE, EDIT, WORDS, DATE, PRUNE, COLOR, "
     "FLAGS, "
     "FULLTEXT, GEOMETRIC, NUMBER, POSTCODE, PREMISE, QUADTREE, CATEGORY, REGEXP, STREET, UUID, ...; any "
     "case).", {kol::str("name")}, KOL_DO(MagicConstructor<DastBaseMethod>::produce_by_name(c.str("name"))),
     KOL_OWNED, T::method, KOL_NAME_TIMER},
    {"get_prune_strategy", nullptr,
     "Makes a prune strategy: filter does the lookup, evaluation rates the candidates. -storage keeps the "
     "original strings; -filter_transform names the filter's transformation (and keeps them too).",
     {kol::str("-filter_transform"), kol::help(), kol::flag("-storage", 0), num_methods,
      kol::obj("filter", T::method), kol::obj("evaluation", T::method)},
     [](KolCall& c) -> KolOut {
         DastBaseMethod *filter = method_of(c, "filter"), *evaluation = method_of(c, "evaluation");
         // The two roles need two different methods: one handle given as both filter and
         // evaluation is refused as given twice before the constructor runs. The constructor sits
         // in the lambda so that make_strategy can catch what it throws.
         return make_strategy(c.h, {filter, evaluation}, [&]() -> DastBaseMethod* {
             return new DimePruneStrategy(filter, evaluation, c.num("-storage") != 0,
                                          c.str("-filter_transform"));
         });
     }, KOL_CODE, nullptr, KOL_NAME_TIMER},
    {"get_support_strategy", nullptr,
     "Makes a support strategy over method with one sub-index per transformation of "
     "-transformation_list.", {transformations, num_methods, kol::obj("method", T::method)},
     [](KolCall& c) -> KolOut {
         const char** names = nullptr;
         int count = 0;
         Tcl_Obj* list = c.tcl("-transformation_list");
         // num_methods acts as a switch here, not as a length: 0 makes the list ignored, while any
         // positive number takes the whole list, so five names give five sub-indexes even when
         // num_methods is 1.
         if (c.num("num_methods") > 0 && list)
             count = kol_list_to_strings(c.h.interp, list, &names, &c.h.arena);
         Tcl_ResetResult(c.h.interp);
         DastBaseMethod* m = method_of(c, "method");
         return make_strategy(c.h, {m},
                              [&]() -> DastBaseMethod* { return new DimeSupportStrategy(m, count, names); });
     }, KOL_CODE, nullptr, KOL_NAME_TIMER},
    {"get_switch_strategy", nullptr,
     "Makes a switch strategy over num_methods methods (first_method and the further handles): each "
     "string "
     "goes to one sub-method as the classification file or function and the thresholds decide.",
     {kol::str("-classification_file"), kol::str("-classification_function"), kol::help(),
      kol::tcl("-mapping_config"), kol::str("-pattern_aliases"), kol::tcl("-threshold_list"), transformations,
      kol::flag("-use_bias", 0), num_methods, first_method, further},
     [](KolCall& c) -> KolOut {
         // Runs before the map, the levels and the transformations are made, so a refused handle
         // leaves nothing behind to free.
         std::vector<DastBaseMethod*> methods = sub_methods(c);
         const int n = int(methods.size());
         // This map ends with the call, so create has to take what it needs from it before
         // returning; the strategy must not keep the address.
         TeraMap map;
         Tcl_Obj* mapping = c.tcl("-mapping_config");
         if (mapping) kol_configure_mapping_options(c.h.interp, &map, mapping);
         int* th = nullptr;
         Tcl_Obj* thresholds = c.tcl("-threshold_list");
         const int nt = thresholds ? kol_list_to_ints(c.h.interp, thresholds, &th, &c.h.arena) : 0;
         Tcl_ResetResult(c.h.interp);
         std::vector<int> levels(n, 0);
         // Thresholds apply as a full set or not at all: with three methods, the list {10 20}
         // leaves the levels at 0, 0, 0.
         if (nt == n) levels.assign(th, th + n);
         TeraTransform** trans = transforms_of(c.h, c.tcl("-transformation_list"), n);
         const char* function = c.str("-classification_function");
         // A refusal shows as a null result, which strategy_result turns into dropped handles and
         // an error. The map's address is passed just when -mapping_config was given, so that its
         // absence can be told from an empty configuration.
         DastBaseMethod* s = DimeSwitchStrategy::create(
             n, methods.data(), levels.data(), trans, c.str("-classification_file"),
             function ? TeraTransform::factory(function) : nullptr, c.num("-use_bias") != 0,
             mapping ? &map : nullptr, c.str("-pattern_aliases"));
         return strategy_result(c.h, s, methods);
     }, KOL_CODE, nullptr, KOL_NAME_TIMER},
    {"get_vote_strategy", nullptr,
     "Makes a vote strategy over num_methods methods (first_method and the further handles): every entry "
     "goes into all of them, and a recall combines their answers. The lists hold blank-separated words.",
     {num_methods, first_method, kol::str("-bias_list"), kol::help(), kol::str("-penalty_list"),
      kol::str("-submode_list"), transformations, kol::str("-weight_list"), further},
     [](KolCall& c) -> KolOut {
         std::vector<DastBaseMethod*> methods = sub_methods(c);
         const int n = int(methods.size());
         // n is the number of methods really taken, so this list needs one name for each of them.
         // The word lists below go to create as plain strings and are not checked here.
         TeraTransform** trans = transforms_of(c.h, c.tcl("-transformation_list"), n);
         DastBaseMethod* s = DimeVoteStrategy::create(n, methods.data(), trans, c.str("-submode_list"),
                                                      c.str("-weight_list"), c.str("-bias_list"),
                                                      c.str("-penalty_list"));
         return strategy_result(c.h, s, methods);
     }, KOL_CODE, nullptr, KOL_NAME_TIMER},

    // ---------------------------------------------------------------- detectors
    {"get_geo_detector", nullptr,
     "Makes a geo detector: coordinate pairs and the location names of locations_file, scanned with map.",
     {kol::obj("map", kol_option_type<TeraMap*>), kol::str("locations_file")},
     KOL_DO(static_cast<DastDetectorInterface*>(
         new DimeGeoDetector(c.obj<TeraMap>("map"), c.str("locations_file")))),
     KOL_OWNED, T::detector, KOL_NAME_TIMER},
    {"get_regex_detector", nullptr,
     "Makes a regular-expression detector: per field one expression (at most one capturing group), one "
     "penalty and one transformation name; each list holds num_fields elements.",
     {kol::num("num_fields"), kol::tcl("expressions"), kol::tcl("penalties"), kol::tcl("transformations")},
     [](KolCall& c) -> KolOut {
         const int n = c.num("num_fields");
         // Held while the detector copies the texts (a reporter's script
         // may change the lists meanwhile).
         const KolListView e(nullptr, c.tcl("expressions")), p(nullptr, c.tcl("penalties")),
             t(nullptr, c.tcl("transformations"));
         const int ne = e.size(), np = p.size(), nt = t.size();
         const bool lists = e.ok() && p.ok() && t.ok();
         // The lengths are settled before the vectors are made and the loop indexes the lists.
         // With num_fields 2, lists of 2, 2 and 1 elements give no detector; 0 with three empty
         // lists passes.
         if (!lists || n < 0 || ne != n || np != n || nt != n) return nullptr;
         // ex and tr hold pointers into the Tcl values, not copies, so they are good just as long
         // as the views above hold the elements.
         std::vector<const char*> ex(n), tr(n);
         std::vector<int> pen(n);
         for (int i = 0; i < n; i++) {
             ex[i] = Tcl_GetString(e[i]);
             tr[i] = Tcl_GetString(t[i]);
             // strtol reads the leading number and ignores the rest: "12x" gives 12, and a word
             // without leading digits gives 0 and is not refused.
             pen[i] = int(std::strtol(Tcl_GetString(p[i]), nullptr, 10));
         }
         // The conversion to the interface happens while the concrete type is known, because the
         // handle is registered under the interface type and a base class may lie at a different
         // address from the object.
         return static_cast<DastDetectorInterface*>(
             new DimeRegexDetector(n, ex.data(), pen.data(), tr.data()));
     }, KOL_OWNED, T::detector, KOL_NAME_TIMER},
    {"detect_regexp", nullptr,
     "The parts of input_string that reg_exp matches (the capturing group's text when it has one), joined "
     "by '|'.", {kol::str("reg_exp"), kol::str("input_string")},
     [](KolCall& c) -> KolOut {
         const char* found =
             DimeRegexDetector::detect_regexp(c.str("reg_exp"), c.str("input_string"), &c.h.arena);
         // A null answer becomes an empty string, so the script gets a normal result and not a
         // missing one.
         return found ? found : "";
     }, KOL_STRING, nullptr, KOL_NAME_TIMER},

    // ---------------------------------------------------------------- option tables
    {"get_available_modes", nullptr, "The call-mode words, from noop to fs_complete.", {},
     [](KolCall& c) -> KolOut {
         const char** names = nullptr;
         const int n = DastOptions::get_available_modes(&names, &c.h.arena);
         return c.h.set_obj_result(kol_list(n, [&](int i) { return Tcl_NewStringObj(names[i], -1); }));
     }, KOL_CODE, nullptr, KOL_NAME_TIMER},
    KB_TYPE("get_build_options_defaults",
            "The defaults of the build options of a method type (\"\" for none).",
            "method", KOL_STRING, get_build_options_defaults(c.str("method"))),
    KB_TYPE("get_recall_options_defaults",
            "The defaults of the recall options of a method type (\"\" for none).",
            "method", KOL_STRING, get_recall_options_defaults(c.str("method"))),
    KB_TYPE("get_build_options_help_strings",
            "One help line per build option of a method type (empty for none).",
            "method", KOL_CODE, [](KolCall& k) {
                // The macro expects an expression, hence a lambda called on the spot. Braces do
                // not shield commas from the preprocessor, so a comma outside parentheses in this
                // body would split the macro's arguments.
                Tcl_Obj* list = help_lines(k.h, register_build_options(k.str("method"), nullptr));
                return k.h.set_obj_result(list ? list : Tcl_NewListObj(0, nullptr));
            }(c)),
    KB_TYPE("get_recall_options_help_strings",
            "One help line per recall option of a method type; fails for a type without.", "method", KOL_CODE,
            c.h.set_obj_result(help_lines(c.h, register_recall_options(c.str("method"), nullptr)))),
    KB_TYPE("get_alias_generator_defaults",
            "The default settings of a built-in alias generator: FIRSTNAME, LASTNAME, EMAIL, TELEPHONE or "
            "STREET.", "generator", KOL_STRING, get_alias_generator_defaults(c.str("generator"))),
};
// clang-format on

}  // namespace

// Passes the table on under the group name kol_base, which the output commands use for their own
// table as well; the separate namespaces keep the two arrays called rows apart.
KOL_ROWS(kol_base, rows);

}  // namespace kol_base_method_cmds
