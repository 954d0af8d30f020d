// The session-level group: data manager, external-object holder and session
// manager commands, the session's constructor and its getters. The session
// commands that act on a session are in kol_session_count.cpp,
// kol_session_settings.cpp, kol_session_search.cpp and
// kol_session_context.cpp.
//
// Ownership of handles: the constructors hand out owned handles. The
// session manager lends its live sessions (get_session) and its templates
// (add_template); a template lends the bases of get_base and
// get_base_recall; a session lends its combinations, flex forms and
// external objects. The session manager tells the registry of every
// session and template it frees (the kernel's free hook), which drops its
// handle and every handle it lent, so a stale handle is refused by the
// frame instead of reaching freed memory.
#include <cstring>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "dare/manager/dare_datamanager.h"
#include "dare/manager/dare_ldb_file.h"
#include "dare/manager/dare_manager.h"
#include "dare/session/dare_session.h"
#include "dare/session/dare_session_config.h"
#include "dare/session/dare_session_external.h"
#include "dast/base/dast_base.h"
#include "dast/multi/dast_multi_base.h"
#include "tera/auto/auto.h"
#include "tera/edit/edit.h"
#include "tera/list/index.h"
#include "tera/multi/multi.h"

#include "kol/command.h"
#include "kol/convert.h"
#include "kol/kol.h"
#include "kol/reporter.h"
#include "kol/row.h"
#include "kol_session_act.h"

KolModule kol_session = {0, nullptr, __FILE__, nullptr};

namespace kol_session_cmds {
namespace {

const char* const data_manager_type = "class DareDataManager * __ptr64";
const char* const external_type = "class DastExternalObject * __ptr64";
const char* const manager_type = "class DastSessionManager * __ptr64";
const char* const session_type = kol_session_type;
const char* const base_type = "class DastBase * __ptr64";
const char* const recall_type = "class DastBaseRecall * __ptr64";
const char* const multi_base_type = "class DastMultiBase * __ptr64";

// A base argument also takes the handle of a base or a multi-base, the two
// kinds of base a script makes: their recall part is what a session needs.
void* as_recall(const char* recorded, void* address) {
    if (std::strcmp(recorded, base_type) == 0)
        return static_cast<DastBaseRecall*>(static_cast<DastBase*>(address));
    if (std::strcmp(recorded, multi_base_type) == 0)
        return static_cast<DastBaseRecall*>(static_cast<DastMultiBase*>(address));
    return nullptr;
}
const char* const combination_type = "class DastCombination * __ptr64";
const char* const flex_type = "class DareFlexConfig * __ptr64";
const char* const auto_type = "class TeraAuto * __ptr64";
const char* const edit_type = "class TeraEdit * __ptr64";
const char* const index_type = "class TeraIndex * __ptr64";
const char* const multi_type = "class TeraMulti * __ptr64";
const char* const engine_type = "class ScriptEngine * __ptr64";

// The Tcl holder of an external-object map: owns one reference to it.
struct DastExternalObject {
    DareSessionExternal* map;
};

// The template whose base get_base and get_base_recall answer for name.
DastSession* base_owner(const DastSessionManager* m, const char* name) {
    if (m->get_num_templates() == 1) return m->get_template(m->get_template_names()[0].c_str());
    return m->get_template(name);
}

constexpr auto manager = kol_self<DastSessionManager>;
DastSession* ses(KolCall& c) {
    return kol_me_session(c);
}

int data_manager_load(KolCall& c) {
    DareLdbFile ldb;
    if (ldb.read_from_file(c.str("file_name"), c.str("build_path"), c.str("run_path")) < 0) {
        Tcl_ResetResult(c.h.interp);
        return TCL_ERROR;
    }
    return c.h.set_int_result(c.me<DareDataManager>()->load(
        &ldb, c.num("mode"), c.str("run_path"), c.num("instant_update"),
        c.obj<DastSessionManager>("session_manager"), c.obj<ScriptEngine>("script_engine")));
}

// A template that a running command uses (this is one of its callbacks)
// is not freed: a call that would free it is refused.
void check_template_free(KolCall& c, const DastSession* t) {
    if (t) c.h.check_destroyable(const_cast<DastSession*>(t), session_type, false);
}
void check_templates_free(KolCall& c) {
    const DastSessionManager* m = manager(c);
    for (const std::string& name : m->get_template_names())
        check_template_free(c, m->get_template(name.c_str()));
}

int add_template(KolCall& c) {
    auto* s = c.obj<DastSession>("session");
    // A session the manager already owns (a template or a live session)
    // cannot be given to it a second time.
    bool owned = false;
    kol_lookup_object(s, &owned);
    if (!owned) return -1;
    // The manager frees the session it refuses, or the template it replaces.
    check_template_free(c, s);
    if (c.flags()) check_template_free(c, manager(c)->get_template(c.str("name")));
    // The manager owns the session from now on, also when it refuses it
    // (and frees it then).
    kol_register_object(session_type, s, false, manager(c));
    return manager(c)->add_template(c.str("name"), s, c.flags() != 0);
}

// A base of get_base or get_base_recall (of `type`), lent by the template
// it belongs to; the template gets a handle of its own, lent by the manager.
template <class Base>
int template_base(KolCall& c, Base* b, const char* type) {
    DastSessionManager* m = manager(c);
    DastSession* owner = b ? base_owner(m, c.str("type_name")) : nullptr;
    if (owner && !kol_lookup_object(owner)) kol_register_object(session_type, owner, false, m);
    return c.h.set_object_result(type, b, false, owner);
}

int template_names(KolCall& c) {
    const DastSessionManager* m = manager(c);
    if (m->get_num_templates() == 0) return c.h.set_obj_result(nullptr);
    const auto names = m->get_template_names();
    return c.h.set_obj_result(kol_list(
        int(names.size()), [&](int i) { return Tcl_NewStringObj(names[i].c_str(), int(names[i].size())); }));
}

Tcl_Obj* field_names(const DastSession* s) {
    return kol_list(s->config().num_fields(),
                    [&](int i) { return Tcl_NewStringObj(s->config().get_field_name(i), -1); });
}

// The template name of a session the manager lent; null for a session of
// the script.
const char* template_name(const DastSession* s) {
    const void* owner = kol_lookup_owner(s);
    const char* type = owner ? kol_lookup_object(owner) : nullptr;
    if (!type || strcmp(type, manager_type) != 0) return nullptr;
    return static_cast<const DastSessionManager*>(owner)->get_template_name(s);
}

// The object loaded under the identifier as the class T.
template <class T>
T* external_ref(KolCall& c) {
    return static_cast<T*>(ses(c)->config().get_external_ref(c.str("identifier"), T::TYPE_NAME));
}

// Drops a handle lent by its owner (a session's external reference); the
// object stays with the owner.
int forget_external(KolHandle& h, void* object, const char* type, const char* destructor) {
    bool owned = false;
    kol_lookup_object(object, &owned);
    if (owned)
        throw KolRefusal{"OWNED", "Object " + std::to_string(intptr_t(object)) +
                                      " is no session's reference but owned by its handle: " + destructor +
                                      " frees it"};
    // A reference a running command reads stays: forgotten, it would no
    // longer keep its session from being destroyed under that command.
    h.check_forgettable(object, type);
    return kol_unregister_object(object);
}

#define FIELD_NAME_LINE "\n(obj) the session\n(field_name) name of a session field"
#define FIELD_INDEX_LINE "\n(obj) the session\n(field) index of a session field"
#define OBJ_LINE "\n(obj) the session"
#define COMBINATION_LINE OBJ_LINE "\n(combination) name of a combination"
#define FREE_SEARCH_LINE FIELD_NAME_LINE "\n(free_search_field) name of a free search field"

#define EXTERNAL_HELP(cls, del)                                                            \
    "Get a reference to a external loaded " cls                                            \
    " object with a specific identifier.\nRemember to call '" del                          \
    "' if the object isn't needed anymore." OBJ_LINE "\n(identifier) Filename of the " cls \
    " .ebd file without extension"

// One integer per session field, in index order: the weight of the named
// fixed-form combination's entry of that index (-1 past its entries), or -1 for
// every field of a flex-form combination; null when no combination has the
// name.
Tcl_Obj* combination_field_weights(const DastSession* session, const char* name) {
    const DastCombination* c = session->config().get_combination(name);
    if (!c) return nullptr;
    // Entry i weighs session field i; a field the combination has no entry
    // for reads -1.
    return kol_list(session->config().num_fields(), [&](int i) {
        const DareFixedInputField* f = c->is_flex() ? nullptr : c->get_fixed_config()->field(i);
        return Tcl_NewIntObj(f ? f->weight : -1);
    });
}

// A limit of the named combination; -1 when no combination has the name.
template <int (DastCombination::*limit)() const>
int combination_limit(const DastSession* session, const char* name) {
    const DastCombination* c = session->config().get_combination(name);
    return c ? (c->*limit)() : -1;
}

// "FixedForm" or "FlexForm"; null when no combination has the name.
const char* combination_kind(const DastSession* session, const char* name) {
    const DastCombination* c = session->config().get_combination(name);
    return c ? c->get_type_name() : nullptr;
}

// The names of the combinations in configuration order.
Tcl_Obj* combination_names(const DastSession* session) {
    const DareSessionConfig& config = session->config();
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (int id = 0; const DastCombination* c = config.get_combination_by_id(id); ++id)
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(c->get_name() ? c->get_name() : "", -1));
    return list;
}

// The base field ids the session field's own flex form searches; null for
// an unknown field.
Tcl_Obj* flexform_fields(const DastSession* session, const char* field) {
    std::vector<int> ids;
    if (session->config().get_flexform_fields(field, &ids) < 0) return nullptr;
    return kol_list(int(ids.size()), [&](int i) { return Tcl_NewIntObj(ids[i]); });
}

const char* const st = session_type;
const char* const mt = manager_type;
constexpr unsigned hf = KOL_HELP_FIRST, unchecked = KOL_HELP_FIRST | KOL_UNCHECKED;
constexpr KolWord field_name = kol::str("field_name"), field = kol::num("field"),
                  combination = kol::str("combination"), free_field = kol::str("free_search_field"),
                  type_name = kol::str("type_name"), session_id = kol::num("session_id"),
                  identifier = kol::str("identifier");

// clang-format off
#define EXTERNAL_REF(word, T, type)                                                                  \
    {"DastSession::get_external_" #word "_ref", st, EXTERNAL_HELP(#T, "del_external_" #word "_ref"), \
     {identifier}, KOL_DO(external_ref<T>(c)), KOL_LENT, type, hf}
#define FIELD_BY_INDEX(what)                                                            \
    {"DastSession::get_field_" #what, st,                                               \
     "Converts such an index back into the field " #what "." FIELD_INDEX_LINE, {field}, \
     KOL_DO(ses(c)->config().get_field_##what(c.num("field"))), KOL_STRING, nullptr, hf}
// An unknown name gives -1.
#define COMBINATION_LIMIT(limit, method, what)                                  \
    {"DastSession::get_combination_" #limit, st,                                \
     "Returns the " what " for a combination." COMBINATION_LINE, {combination}, \
     KOL_DO(combination_limit<&DastCombination::method>(ses(c), c.str("combination"))), KOL_INT, nullptr, unchecked}
// A getter of the session's configuration by a field's name.
#define BY_FIELD_NAME(method, help, kind, flags)                      \
    {"DastSession::" #method, st, help FIELD_NAME_LINE, {field_name}, \
     KOL_DO(ses(c)->config().method(c.str("field_name"))), kind, nullptr, flags}
// "del_external_*_ref object": forgets the handle; the object stays with
// the session's external objects. A handle that owns its object is refused:
// dropping it would leave the object with no one to free it.
#define FORGET_REF(word, T, type)                                                                    \
    {"del_external_" #word "_ref", nullptr,                                                          \
     "Forgets a reference to an external loaded " #T " object; the object stays with its session.\n" \
     "(object) the reference", {kol::obj("object", type)},                                           \
     KOL_DO(forget_external(c.h, c.obj<void>("object"), type, "~" #T)), KOL_INT, nullptr, KOL_NAME_TIMER}

const KolRow rows[] = {
    // ---------------------------------------------------------------- data manager
    {"DareDataManager", nullptr,
     "Creates a data manager; -rep names the reporter it logs to.", {kol::report("-rep")},
     [](KolCall& c) -> KolOut {
         // Without -rep the manager keeps the default reporter of this
         // moment.
         auto* m = new DareDataManager(c.rep("-rep"));
         // The manager keeps the reporter, its own or the default: it may
         // not go first (one made from a command prefix lives as long).
         kol_hold_reporter(c.rep_or_default("-rep"), m);
         return m;
     }, KOL_OWNED, data_manager_type},
    {"DareDataManager::load", data_manager_type,
     "Loads the data files of an ldb list: bases, instant and incremental updates, server-side scripting, "
     "managed and external files, and the session templates of the session manager.\n"
     "file_name: the ldb list; build_path, run_path: where it is looked for (run_path first); mode: load "
     "mode (0 read, 1 map, 2 map and lock, 3 map and touch); session_manager: receives the templates; "
     "instant_update: nonzero loads the instant-update extensions; script_engine: sources the scripts",
     {kol::str("file_name"), kol::str("build_path"), kol::str("run_path"), kol::num("mode"),
      kol::obj("session_manager", manager_type), kol::num("instant_update"),
      kol::obj("script_engine", engine_type).optional()},
     KOL_DO(data_manager_load(c)), KOL_CODE, nullptr, KOL_HELP_FIRST},
    // ---------------------------------------------------------------- external objects
    {"DastExternalObject", nullptr, nullptr, {},
     KOL_DO(new DastExternalObject{new DareSessionExternal}), KOL_OWNED, external_type},
    {"DastExternalObject::add", external_type, nullptr, {kol::str("identifier"), kol::str("filename")},
     KOL_DO(c.me<DastExternalObject>()->map->add(c.str("identifier"), c.str("filename"))), KOL_INT},
    // ---------------------------------------------------------------- session manager
    {"DastSessionManager", nullptr,
     "Creates an empty session manager.", {kol::num("-timeout")},
     KOL_DO(new DastSessionManager(c.num("-timeout"))), KOL_OWNED, manager_type},
    {"DastSessionManager::add_template", mt,
     "Add a preconfigured session as template to session manager",
     {kol::str("name"), kol::obj("session", session_type), kol::flag("-force", 0)}, KOL_DO(add_template(c)),
     KOL_INT, nullptr, hf},
    {"DastSessionManager::clean_all_templates", mt,
     "Remove all templates from the session manager", {}, KOL_DO((check_templates_free(c), manager(c)->clean_all_templates())),
     KOL_INT, nullptr, hf},
    {"DastSessionManager::configure_template", mt,
     "Configure session through config string (See manual)",
     {kol::obj_as("base", recall_type, as_recall), kol::str("name"), kol::str("config").optional(),
      kol::flag("-force", 0), kol::report("-rep")},
     // Without a reporter the configuration's messages are dropped. A
     // template replaced is freed.
     [](KolCall& c) -> KolOut {
         if (c.flags()) check_template_free(c, manager(c)->get_template(c.str("name")));
         return kol_quiet_unless_given(c, [&](AceReporter* r) {
             return manager(c)->configure_template(c.obj<DastBaseRecall>("base"), c.str("name"), c.str("config"),
                                                   r, c.flags() != 0);
         });
     }, KOL_INT, nullptr, hf},
    {"DastSessionManager::create_session", mt,
     "Create a new session of a given type and return its id", {type_name, kol::num("mark_auto")},
     KOL_DO(manager(c)->create_session(c.str("type_name"), c.num("mark_auto"), AceReporter::use_default())),
     KOL_INT, nullptr, hf},
    {"DastSessionManager::destroy_session", mt,
     "Destroy a given session from the manager", {session_id},
     [](KolCall& c) -> KolOut {
         // The manager's own session, but not one a running command uses
         // (this is one of its callbacks).
         if (DastSession* s = manager(c)->get_session(c.num("session_id")))
             c.h.check_destroyable(s, session_type, false);
         return manager(c)->destroy_session(c.num("session_id"));
     }, KOL_INT, nullptr, hf},
    {"DastSessionManager::get_base", mt,
     "Returns a handle to the underlying main data base", {type_name},
     KOL_DO(template_base(c, manager(c)->get_base(c.str("type_name")), base_type)), KOL_CODE, nullptr, hf},
    {"DastSessionManager::get_base_recall", mt,
     "Returns a handle to the underlying data base recall interface", {type_name},
     KOL_DO(template_base(c, manager(c)->get_base_recall(c.str("type_name")), recall_type)), KOL_CODE,
     nullptr, hf},
    {"DastSessionManager::get_session", mt,
     "Get a session for calling appropriate commands", {session_id},
     KOL_DO(manager(c)->get_session(c.num("session_id"))), KOL_LENT, session_type, hf},
    {"DastSessionManager::get_template_names", mt,
     "Returns a list of all configured session template names.", {}, KOL_DO(template_names(c)), KOL_CODE,
     nullptr, hf},
    {"DastSessionManager::report", mt,
     "Show contents of manager", {kol::report("-report", true)},
     KOL_DO(manager(c)->report(c.rep_or_default("-report"))), KOL_INT, nullptr, hf},
    {"DastSessionManager::set_external_objects", mt,
     "For use by Corrowin only! Will set external (ebd) objects in all templates.",
     {kol::obj("objects", external_type)},
     KOL_DO(manager(c)->set_external_objects(c.obj<DastExternalObject>("objects")->map)), KOL_INT, nullptr,
     hf},
    // ---------------------------------------------------------------- session getters
    {"DastSession::get_build_index", st,
     "Returns the build field index of a base field, or -1 if field is unknown.\n(obj) the session\n"
     "(field_name) name of a base field", {field_name},
     KOL_DO(ses(c)->get_build_index(c.str("field_name"))), KOL_INT, nullptr, hf},
    {"DastSession::get_field_display", st,
     "Get the alias display flag for this field\nALL: all local aliases\n"
     "FIRST: only the first of several aliases of an entry\nBEST: only the best of several aliases\n"
     "NONE: no strings\nEVERYTHING: global aliases shown as local aliases in the suggestions\n"
     "HIT: only the aliases that produced a hit" FIELD_NAME_LINE,
     {field_name}, KOL_DO(ses(c)->get_field_display(c.str("field_name"))), KOL_STRING, nullptr, hf},
    BY_FIELD_NAME(get_field_force_exact,
     "Returns true (1) if non-exact hits on this field will not get quality 255.", KOL_INT, hf),
    BY_FIELD_NAME(get_field_index,
     "Converts a field name into an index that should be used for accessing the result.", KOL_INT, hf),
    BY_FIELD_NAME(get_field_method, "Gets the current method for a field.", KOL_STRING, hf),
    FIELD_BY_INDEX(mode),
    FIELD_BY_INDEX(name),
    FIELD_BY_INDEX(query),
    {"DastSession::get_field_num_unique", st,
     "Returns the number of unique values on the field." FIELD_NAME_LINE, {field_name},
     KOL_DO(ses(c)->get_field_num_unique(c.str("field_name"))), KOL_INT, nullptr, hf},
    BY_FIELD_NAME(get_field_penalty,
     "Returns the penalty that is used for rescaling on the field.", KOL_INT, hf),
    BY_FIELD_NAME(get_field_properties,
     "Returns an integer whose bits correspond to individual field properties,\n"
     "NO_SELECT 0x01, NO_SUGGEST 0x02, HAS_ALIAS 0x04, BEST_ALIAS_ONLY 0x08, IS_SECONDARY 0x10, IS_VIRTUAL "
     "0x20, IS_NUMERIC 0x40, IS_INTERVAL 0x80, HAS_PRIMARY_INDEX 0x100, HAS_PARTIAL_INDEX 0x200, "
     "IN_CROSS_INDEX 0x400, IS_COUNTABLE 0x800, LATE_LINK 0x1000, BIAS 0x2000, IS_SORTABLE 0x4000, "
     "IS_HIERARCHY 0x8000, IS_DEFAULT_ABSTRACTION 0x10000", KOL_INT, hf),
    BY_FIELD_NAME(get_field_rescale,
     "Returns the threshold for the rescale shape on this field.", KOL_INT, unchecked),
    BY_FIELD_NAME(get_field_shape,
     "Returns the name of the configured rescale shape on the field.", KOL_STRING, hf),
    {"DastSession::get_field_weight", st,
     "Returns the weight of a field.\n(obj) the session\n(fieldname) name of a session field",
     {kol::str("fieldname")}, KOL_DO(ses(c)->get_field_weight(c.str("fieldname"))), KOL_INT, nullptr, hf},
    {"DastSession::get_free_search_rescale", st,
     "Returns the threshold for the rescale shape on the free search field." FREE_SEARCH_LINE,
     {field_name, free_field},
     KOL_DO(ses(c)->config().get_free_search_rescale(c.str("field_name"), c.str("free_search_field"))),
     KOL_INT, nullptr, hf},
    {"DastSession::get_free_search_shape", st,
     "Returns the name of the configured rescale shape on the free search field." FREE_SEARCH_LINE,
     {field_name, free_field},
     KOL_DO(ses(c)->config().get_free_search_shape(c.str("field_name"), c.str("free_search_field"))),
     KOL_STRING, nullptr, hf},
    BY_FIELD_NAME(get_related_index,
     "Returns the build field index of the related build field of a session field.", KOL_INT, hf),
    {"DastSession::get_field_names", st,
     "Returns a list with all field names in order of their indexes.", {},
     KOL_DO(c.h.set_obj_result(field_names(ses(c)))), KOL_CODE, nullptr, hf},
    KOL_SESSION_GET(get_num_records, "Returns the number of records in the underlying database.\n", KOL_INT),
    KOL_SESSION_GET(get_num_build_fields,
     "Returns the number of build fields in the underlying database.", KOL_INT),
    {"DastSession::get_num_fields", st,
     "Returns the number of fields in this session object.", {}, KOL_DO(ses(c)->config().num_fields()),
     KOL_INT, nullptr, hf},
    {"DastSession::get_context_size", st,
     "Returns the total number of records in the context.", {}, KOL_DO(ses(c)->get_context_size()), KOL_WIDE,
     nullptr, unchecked},
    KOL_SESSION_GET(get_encoding, "Get the encoding of the database in this session.", KOL_STRING),
    KOL_SESSION_GET(get_max_dist,
     "Returns the maximum distance between best and worst suggestions", KOL_INT),
    KOL_SESSION_GET(get_min_conf, "Returns the minimum confidence necessary for suggestions", KOL_INT),
    KOL_SESSION_GET(get_num_suggs, "Returns the maximum allowed number of suggestions", KOL_INT),
    KOL_SESSION_GET(get_remaining_time, "Returns the absolute remaining time in ms", KOL_WIDE),
    KOL_SESSION_GET(get_usable_time, "Returns the usable time in ms", KOL_WIDE),
    {"DastSession::get_logic", st,
     "Returns the logic that is used within this session." OBJ_LINE, {}, KOL_DO(ses(c)->config().get_logic()),
     KOL_STRING, nullptr, hf},
    {"DastSession::get_rule_file", st,
     "Get the name of the XML file describing the assessment rules.", {},
     KOL_DO(ses(c)->config().get_rule_file()), KOL_STRING, nullptr, unchecked},
    {"DastSession::get_script_function", st,
     "Get the name of the function to be used for script recall.", {},
     KOL_DO(ses(c)->config().get_script_function()), KOL_STRING, nullptr, hf},
    {"DastSession::get_name", st,
     "Get the name of session template", {}, KOL_DO(template_name(ses(c))), KOL_STRING, nullptr, hf},
    // ---------------------------------------------------------------- combinations and flex forms
    // The objects behind these handles belong to the session (its
    // configuration, its fields, its external objects): each is lent by the
    // session and goes with it.
    {"DastSession::get_active_combination", st,
     "Gets the currently active combination." OBJ_LINE, {},
     KOL_DO(ses(c)->config().get_active_combination()), KOL_LENT, combination_type, hf},
    {"DastSession::get_combination", st,
     "Get the combination defined by its name." OBJ_LINE "\n(name) name of a combination", {kol::str("name")},
     KOL_DO(ses(c)->config().get_combination(c.str("name"))), KOL_LENT, combination_type, hf},
    {"DastSession::get_combination_field_weights", st,
     "Returns a list of field weights for a given combination." COMBINATION_LINE, {combination},
     KOL_DO(c.h.set_obj_result(combination_field_weights(ses(c), c.str("combination")))), KOL_CODE,
     nullptr, hf},
    COMBINATION_LIMIT(max_dist, get_max_distance, "maximum distance"),
    COMBINATION_LIMIT(min_conf, get_min_quality, "minimum confidence"),
    {"DastSession::get_combination_names", st,
     "Returns a list with all combination names in order they are specified.", {},
     KOL_DO(c.h.set_obj_result(combination_names(ses(c)))), KOL_CODE, nullptr, hf},
    COMBINATION_LIMIT(num_suggs, get_num_suggs, "maximum number of suggestions"),
    // An unknown name fails with the no-string error.
    {"DastSession::get_combination_type", st,
     "Returns the type of a combination." COMBINATION_LINE, {combination},
     KOL_DO(combination_kind(ses(c), c.str("combination"))), KOL_STRING, nullptr, hf},
    {"DastSession::get_num_combi", st,
     "Get the number of configured combinations.", {}, KOL_DO(ses(c)->config().combinations().count()),
     KOL_INT, nullptr, hf},
    {"DastSession::get_flex_config", st,
     "Get the FlexForm configuration object of a control field" OBJ_LINE "\n(field_idx) index of a control "
     "field", {kol::num("field_idx")}, KOL_DO(ses(c)->get_flex_config(c.num("field_idx"))), KOL_LENT,
     flex_type, hf},
    {"DastSession::get_flexform_fields", st,
     "Returns the list of base field ID's in this flexform." FIELD_NAME_LINE, {field_name},
     KOL_DO(c.h.set_obj_result(flexform_fields(ses(c), c.str("field_name")))), KOL_CODE, nullptr,
     hf},
    KOL_SESSION_GET(get_result_type,
     "Returns the type of the result: it can contain strings, qualities and candidates for the single "
     "fields; only strings by default.\nThe value is a bit mask of STRINGS (1), QUALITIES (2) and CANDIDATES "
     "(4)." OBJ_LINE, KOL_INT),
    // ---------------------------------------------------------------- external objects of a session
    EXTERNAL_REF(auto, TeraAuto, auto_type),
    EXTERNAL_REF(edit, TeraEdit, edit_type),
    EXTERNAL_REF(index, TeraIndex, index_type),
    EXTERNAL_REF(multi, TeraMulti, multi_type),
    FORGET_REF(auto, TeraAuto, auto_type),
    FORGET_REF(edit, TeraEdit, edit_type),
    FORGET_REF(index, TeraIndex, index_type),
    FORGET_REF(multi, TeraMulti, multi_type),
    // ---------------------------------------------------------------- the session itself
    // A session of the script over a base: no fields or combinations until
    // it is configured. It takes a reference on the base, so it outlives the
    // base's handle.
    {"DastSession", nullptr,
     "Creates a session over a base.\n(base) the base: a base recall, a base or a multi-base\n"
     "(instant) nonzero lets the session see the base's instant-update extensions",
     {kol::obj_as("base", recall_type, as_recall), kol::num("instant")},
     KOL_DO(new DastSession(c.obj<DastBaseRecall>("base"), c.num("instant") != 0)), KOL_OWNED, session_type},
};
// clang-format on

// The destructors and ident commands are not rows: a destructor refuses a
// lent, held or busy object and drops the handles it lent, which the
// frame's shared destructor and ident commands do.

// Dropping the handle ends the manager's hold on its reporter.
KOL_DELETE_ROWS(kol_session, data_manager, DareDataManager, data_manager_type);

// Not the plain delete: the holder gives up its reference to the map.
KOL_FREE_ROWS(kol_session, external, DastExternalObject, DastExternalObject, external_type,
              [](DastExternalObject* x) {
                  x->map->release();
                  delete x;
              });

// Dropping the manager's handle drops the sessions and templates it lent.
KOL_DELETE_ROWS(kol_session, manager, DastSessionManager, manager_type);

// A session the manager lent (a live session or a template) is refused:
// the manager frees it.
KOL_DELETE_ROWS(kol_session, session, DastSession, session_type);

}  // namespace

KOL_ROWS(kol_session, rows);

KOL_GROUP_COMMANDS(kol_session, "kol_session");

}  // namespace kol_session_cmds

// The macros above are this file's own: the files compiled with it in one
// batch define some of the same names.
#undef FIELD_NAME_LINE
#undef FIELD_INDEX_LINE
#undef OBJ_LINE
#undef COMBINATION_LINE
#undef FREE_SEARCH_LINE
#undef EXTERNAL_HELP
#undef EXTERNAL_REF
#undef FIELD_BY_INDEX
#undef COMBINATION_LIMIT
#undef BY_FIELD_NAME
#undef FORGET_REF
