// The session-level group: data manager, external-object holder and session
// manager commands.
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
#include "kol/kol.h"
#include "kol/reporter.h"
#include "kol_session.h"

KolModule kol_session = {0, nullptr, __FILE__, nullptr};

namespace {

const char* const data_manager_type = "class DareDataManager * __ptr64";
const char* const external_type = "class DastExternalObject * __ptr64";
const char* const manager_type = "class DastSessionManager * __ptr64";
const char* const session_type = "class DastSession * __ptr64";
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

// ---------------------------------------------------------------- data manager

int data_manager_new(KOL_ARGS) {
    static const HelpOption help("Creates a data manager; -rep names the reporter it logs to.");
    static const ReporterOption rep{};
    static const KolOptionTable table = {{"-help", &help}, {"-rep", &rep}};
    KolFrame f(interp, objc, objv, "DareDataManager", KOL_TIMER("DareDataManager_new"), &table, payload);
    KolHandle& h = f.h;
    return kol_run(
        h,
        [&] {
            h.option("-help", help);
            h.option("-rep", rep);
        },
        [&] {
            // Without -rep the manager keeps the default reporter of this
            // moment.
            auto* m = new DareDataManager(rep.get(h));
            // The manager keeps the reporter, its own or the default: it may
            // not go first (one made from a command prefix lives as long).
            kol_hold_reporter(rep.get_or_default(h), m);
            return h.set_object_result(data_manager_type, m);
        });
}

// Dropping the handle ends the manager's hold on its reporter.
KOL_DELETE_COMMANDS(data_manager, DareDataManager, data_manager_type)

int data_manager_load(KOL_ARGS) {
    static const HelpOption help(
        "Loads the data files of an ldb list: bases, instant and incremental updates, server-side scripting, "
        "managed and external files, and the session templates of the session manager.\n"
        "file_name: the ldb list; build_path, run_path: where it is looked for (run_path first); mode: load "
        "mode (0 read, 1 map, 2 map and lock, 3 map and touch); session_manager: receives the templates; "
        "instant_update: nonzero loads the instant-update extensions; script_engine: sources the scripts");
    static const KolOptionTable table = {{"-help", &help}};
    KolFrame f(interp, objc, objv, "DareDataManager::load", KOL_TIMER("DareDataManager_load"), &table,
               payload);
    KolHandle& h = f.h;
    DareDataManager* m = nullptr;
    const char *file = nullptr, *build = nullptr, *run = nullptr;
    int mode = 0, instant = 0;
    DastSessionManager* sessions = nullptr;
    void* engine = nullptr;
    return kol_run(
        h,
        [&] {
            h.option("-help", help);
            m = static_cast<DareDataManager*>(h.get_object("obj", KOL_REQUIRED, data_manager_type, nullptr));
            file = h.get_string("file_name", KOL_REQUIRED, nullptr);
            build = h.get_string("build_path", KOL_REQUIRED, nullptr);
            run = h.get_string("run_path", KOL_REQUIRED, nullptr);
            mode = h.get_int("mode", KOL_REQUIRED, 0);
            sessions = static_cast<DastSessionManager*>(
                h.get_object("session_manager", KOL_REQUIRED, manager_type, nullptr));
            instant = h.get_int("instant_update", KOL_REQUIRED, 0);
            engine = h.get_object("script_engine", KOL_OPTIONAL, engine_type, nullptr);
        },
        [&] {
            DareLdbFile ldb;
            if (ldb.read_from_file(file, build, run) < 0) {
                Tcl_ResetResult(interp);
                return TCL_ERROR;
            }
            return h.set_int_result(
                m->load(&ldb, mode, run, instant, sessions, static_cast<ScriptEngine*>(engine)));
        });
}

// ---------------------------------------------------------------- external objects

int external_new(KOL_ARGS) {
    KolFrame f(interp, objc, objv, "DastExternalObject", KOL_TIMER("DastExternalObject_new"), nullptr,
               payload);
    KolHandle& h = f.h;
    return kol_run(
        h, [] {},
        [&] { return h.set_object_result(external_type, new DastExternalObject{new DareSessionExternal}); });
}

int external_del(KOL_ARGS) {
    return kol_destructor<DastExternalObject>(payload, interp, objc, objv, "~DastExternalObject",
                                              KOL_TIMER("DastExternalObject_del"), external_type,
                                              [](DastExternalObject* x) {
                                                  x->map->release();
                                                  delete x;
                                              });
}

KOL_IDENT_COMMAND(external, DastExternalObject, external_type)

int external_add(KOL_ARGS) {
    KolFrame f(interp, objc, objv, "DastExternalObject::add", KOL_TIMER("DastExternalObject_add"), nullptr,
               payload);
    KolHandle& h = f.h;
    DastExternalObject* x = nullptr;
    const char *id = nullptr, *file = nullptr;
    return kol_run(
        h,
        [&] {
            x = static_cast<DastExternalObject*>(h.get_object("obj", KOL_REQUIRED, external_type, nullptr));
            id = h.get_string("identifier", KOL_REQUIRED, nullptr);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&] { return h.set_int_result(x->map->add(id, file)); });
}

// ---------------------------------------------------------------- session manager

int manager_new(KOL_ARGS) {
    static const HelpOption help("Creates an empty session manager.");
    static const TypeOption<int> timeout(0);
    static const KolOptionTable table = {{"-help", &help}, {"-timeout", &timeout}};
    KolFrame f(interp, objc, objv, "DastSessionManager", KOL_TIMER("DastSessionManager_new"), &table,
               payload);
    KolHandle& h = f.h;
    return kol_run(
        h,
        [&] {
            h.option("-help", help);
            h.option("-timeout", timeout);
        },
        [&] { return h.set_object_result(manager_type, new DastSessionManager(timeout.get(h))); });
}

// Dropping the manager's handle drops the sessions and templates it lent.
KOL_DELETE_COMMANDS(manager, DastSessionManager, manager_type)

// A method of the session manager: `declare` reads the arguments after obj,
// `work` does the call with the manager.
template <class Declare, class Work>
int manager_method(KolHandle& h, const HelpOption* help, Declare&& declare, Work&& work) {
    DastSessionManager* m = nullptr;
    return kol_run(
        h,
        [&] {
            if (help) h.option("-help", *help);
            m = static_cast<DastSessionManager*>(h.get_object("obj", KOL_REQUIRED, manager_type, nullptr));
            declare();
        },
        [&] { return work(m); });
}

int manager_add_template(KOL_ARGS) {
    static const HelpOption help("Add a preconfigured session as template to session manager");
    static const FlagOption force(0);
    static const KolOptionTable table = {{"-help", &help}, {"-force", &force}};
    KolFrame f(interp, objc, objv, "DastSessionManager::add_template",
               KOL_TIMER("DastSessionManager_add_template"), &table, payload);
    KolHandle& h = f.h;
    const char* name = nullptr;
    DastSession* s = nullptr;
    return manager_method(
        h, &help,
        [&] {
            name = h.get_string("name", KOL_REQUIRED, nullptr);
            s = static_cast<DastSession*>(h.get_object("session", KOL_REQUIRED, session_type, nullptr));
            h.option("-force", force);
        },
        [&](DastSessionManager* m) {
            int replace = force.get(h) != 0;
            // A session the manager already owns (a template or a live
            // session) cannot be given to it a second time.
            bool owned = false;
            kol_lookup_object(s, &owned);
            if (!owned) return h.set_int_result(-1);
            // The manager owns the session from now on, also when it
            // refuses it (and frees it then).
            kol_register_object(session_type, s, false, m);
            return h.set_int_result(m->add_template(name, s, replace));
        });
}

int manager_clean_all(KOL_ARGS) {
    static const HelpOption help("Remove all templates from the session manager");
    static const KolOptionTable table = {{"-help", &help}};
    KolFrame f(interp, objc, objv, "DastSessionManager::clean_all_templates",
               KOL_TIMER("DastSessionManager_clean_all_templates"), &table, payload);
    KolHandle& h = f.h;
    return manager_method(
        h, &help, [] {}, [&](DastSessionManager* m) { return h.set_int_result(m->clean_all_templates()); });
}

int manager_configure_template(KOL_ARGS) {
    static const HelpOption help("Configure session through config string (See manual)");
    static const FlagOption force(0);
    static const ReporterOption rep{};
    static const KolOptionTable table = {{"-help", &help}, {"-force", &force}, {"-rep", &rep}};
    KolFrame f(interp, objc, objv, "DastSessionManager::configure_template",
               KOL_TIMER("DastSessionManager_configure_template"), &table, payload);
    KolHandle& h = f.h;
    DastBaseRecall* base = nullptr;
    const char *name = nullptr, *config = nullptr;
    return manager_method(
        h, &help,
        [&] {
            base = static_cast<DastBaseRecall*>(
                h.get_object("base", KOL_REQUIRED, recall_type, nullptr, as_recall));
            name = h.get_string("name", KOL_REQUIRED, nullptr);
            config = h.get_string("config", KOL_OPTIONAL, nullptr);
            h.option("-force", force);
            h.option("-rep", rep);
        },
        [&](DastSessionManager* m) {
            int replace = force.get(h) != 0;
            // Without a reporter the configuration's messages are dropped.
            NullReporter quiet;
            AceReporter* r = rep.get(h) ? rep.get(h) : &quiet;
            return h.set_int_result(m->configure_template(base, name, config, r, replace));
        });
}

int manager_create_session(KOL_ARGS) {
    static const HelpOption help("Create a new session of a given type and return its id");
    static const KolOptionTable table = {{"-help", &help}};
    KolFrame f(interp, objc, objv, "DastSessionManager::create_session",
               KOL_TIMER("DastSessionManager_create_session"), &table, payload);
    KolHandle& h = f.h;
    const char* type = nullptr;
    int mark = 0;
    return manager_method(
        h, &help,
        [&] {
            type = h.get_string("type_name", KOL_REQUIRED, nullptr);
            mark = h.get_int("mark_auto", KOL_REQUIRED, 0);
        },
        [&](DastSessionManager* m) {
            return h.set_int_result(m->create_session(type, mark, AceReporter::use_default()));
        });
}

int manager_destroy_session(KOL_ARGS) {
    static const HelpOption help("Destroy a given session from the manager");
    static const KolOptionTable table = {{"-help", &help}};
    KolFrame f(interp, objc, objv, "DastSessionManager::destroy_session",
               KOL_TIMER("DastSessionManager_destroy_session"), &table, payload);
    KolHandle& h = f.h;
    int id = 0;
    return manager_method(
        h, &help, [&] { id = h.get_int("session_id", KOL_REQUIRED, 0); },
        [&](DastSessionManager* m) { return h.set_int_result(m->destroy_session(id)); });
}

int manager_get_base(KOL_ARGS) {
    static const HelpOption help("Returns a handle to the underlying main data base");
    static const KolOptionTable table = {{"-help", &help}};
    KolFrame f(interp, objc, objv, "DastSessionManager::get_base", KOL_TIMER("DastSessionManager_get_base"),
               &table, payload);
    KolHandle& h = f.h;
    const char* type = nullptr;
    return manager_method(
        h, &help, [&] { type = h.get_string("type_name", KOL_REQUIRED, nullptr); },
        [&](DastSessionManager* m) {
            DastBase* b = m->get_base(type);
            DastSession* owner = b ? base_owner(m, type) : nullptr;
            if (owner && !kol_lookup_object(owner)) kol_register_object(session_type, owner, false, m);
            return h.set_object_result(base_type, b, false, owner);
        });
}

int manager_get_base_recall(KOL_ARGS) {
    static const HelpOption help("Returns a handle to the underlying data base recall interface");
    static const KolOptionTable table = {{"-help", &help}};
    KolFrame f(interp, objc, objv, "DastSessionManager::get_base_recall",
               KOL_TIMER("DastSessionManager_get_base_recall"), &table, payload);
    KolHandle& h = f.h;
    const char* type = nullptr;
    return manager_method(
        h, &help, [&] { type = h.get_string("type_name", KOL_REQUIRED, nullptr); },
        [&](DastSessionManager* m) {
            DastBaseRecall* b = m->get_base_recall(type);
            DastSession* owner = b ? base_owner(m, type) : nullptr;
            if (owner && !kol_lookup_object(owner)) kol_register_object(session_type, owner, false, m);
            return h.set_object_result(recall_type, b, false, owner);
        });
}

int manager_get_session(KOL_ARGS) {
    static const HelpOption help("Get a session for calling appropriate commands");
    static const KolOptionTable table = {{"-help", &help}};
    KolFrame f(interp, objc, objv, "DastSessionManager::get_session",
               KOL_TIMER("DastSessionManager_get_session"), &table, payload);
    KolHandle& h = f.h;
    int id = 0;
    return manager_method(
        h, &help, [&] { id = h.get_int("session_id", KOL_REQUIRED, 0); },
        [&](DastSessionManager* m) {
            return h.set_object_result(session_type, m->get_session(id), false, m);
        });
}

int manager_template_names(KOL_ARGS) {
    static const HelpOption help("Returns a list of all configured session template names.");
    static const KolOptionTable table = {{"-help", &help}};
    KolFrame f(interp, objc, objv, "DastSessionManager::get_template_names",
               KOL_TIMER("DastSessionManager_get_template_names"), &table, payload);
    KolHandle& h = f.h;
    return manager_method(
        h, &help, [] {},
        [&](DastSessionManager* m) {
            if (m->get_num_templates() == 0) return h.set_obj_result(nullptr);
            Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
            for (const std::string& n : m->get_template_names())
                Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(n.c_str(), int(n.size())));
            return h.set_obj_result(list);
        });
}

int manager_report(KOL_ARGS) {
    static const HelpOption help("Show contents of manager");
    static const ReporterOption report{true};  // listed as String
    static const KolOptionTable table = {{"-help", &help}, {"-report", &report}};
    KolFrame f(interp, objc, objv, "DastSessionManager::report", KOL_TIMER("DastSessionManager_report"),
               &table, payload);
    KolHandle& h = f.h;
    return manager_method(
        h, &help, [&] { h.option("-report", report); },
        [&](DastSessionManager* m) {
            return h.set_int_result(m->report(report.get_or_default(h)));
        });
}

int manager_set_external(KOL_ARGS) {
    static const HelpOption help(
        "For use by Corrowin only! Will set external (ebd) objects in all templates.");
    static const KolOptionTable table = {{"-help", &help}};
    KolFrame f(interp, objc, objv, "DastSessionManager::set_external_objects",
               KOL_TIMER("DastSessionManager_set_external_objects"), &table, payload);
    KolHandle& h = f.h;
    DastExternalObject* x = nullptr;
    return manager_method(
        h, &help,
        [&] {
            x = static_cast<DastExternalObject*>(
                h.get_object("objects", KOL_REQUIRED, external_type, nullptr));
        },
        [&](DastSessionManager* m) { return h.set_int_result(m->set_external_objects(x->map)); });
}

// ---------------------------------------------------------------- session getters

enum GetterArg { NO_ARG, BY_NAME, BY_INDEX, BY_TWO_NAMES };

// A getter of one session: obj, then a field name, a field index or two
// names as `arg` says; `call` sets the result from the session.
template <class Call>
int session_getter(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help,
                   const KolOptionTable& table, GetterArg arg, const char* argName, int strict, Call&& call) {
    KolFrame f(interp, objc, objv, name, timer, &table, payload);
    KolHandle& h = f.h;
    h.strict = strict;
    DastSession* s = nullptr;
    const char *text = nullptr, *second = nullptr;
    int index = 0;
    return kol_run(
        h,
        [&] {
            h.option("-help", help);
            s = static_cast<DastSession*>(h.get_object("obj", KOL_REQUIRED, session_type, nullptr));
            if (arg == BY_NAME || arg == BY_TWO_NAMES) text = h.get_string(argName, KOL_REQUIRED, nullptr);
            if (arg == BY_TWO_NAMES) second = h.get_string("free_search_field", KOL_REQUIRED, nullptr);
            if (arg == BY_INDEX) index = h.get_int(argName, KOL_REQUIRED, 0);
        },
        [&] { return call(h, s, text, second, index); });
}

// Defines the handler FN of "DastSession::METHOD" with the help text, the
// argument form and the body BODY over h, s (the session), n (the name),
// n2 (the second name) and i (the index).
#define KOL_SESSION_GETTER(fn, method, helpText, arg, argName, strict, body)                             \
    int fn(KOL_ARGS) {                                                                                   \
        static const HelpOption help(helpText);                                                          \
        static const KolOptionTable table = {{"-help", &help}};                                          \
        return session_getter(                                                                           \
            payload, interp, objc, objv, "DastSession::" method, KOL_TIMER("DastSession_" method), help, \
            table, arg, argName, strict,                                                                 \
            [&](KolHandle& h, DastSession* s, [[maybe_unused]] const char* n,                            \
                [[maybe_unused]] const char* n2, [[maybe_unused]] int i) { return body; });              \
    }

#define FIELD_NAME_LINE "\n(obj) the session\n(field_name) name of a session field"
#define FIELD_INDEX_LINE "\n(obj) the session\n(field) index of a session field"
#define OBJ_LINE "\n(obj) the session"

KOL_SESSION_GETTER(
    get_build_index, "get_build_index",
    "Returns the build field index of a base field, or -1 if field is unknown.\n(obj) the session\n"
    "(field_name) name of a base field",
    BY_NAME, "field_name", 1, h.set_int_result(s->get_build_index(n)))
KOL_SESSION_GETTER(
    get_field_display, "get_field_display",
    "Get the alias display flag for this field\nALL: all local aliases\nFIRST: only the first of "
    "several aliases of an entry\nBEST: only the best of several aliases\nNONE: no strings\n"
    "EVERYTHING: global aliases shown as local aliases in the suggestions\nHIT: only the aliases "
    "that produced a hit" FIELD_NAME_LINE,
    BY_NAME, "field_name", 1, h.set_string_result(s->get_field_display(n)))
KOL_SESSION_GETTER(
    get_field_force_exact, "get_field_force_exact",
    "Returns true (1) if non-exact hits on this field will not get quality 255." FIELD_NAME_LINE, BY_NAME,
    "field_name", 1, h.set_int_result(s->config().get_field_force_exact(n)))
KOL_SESSION_GETTER(
    get_field_index, "get_field_index",
    "Converts a field name into an index that should be used for accessing the result." FIELD_NAME_LINE,
    BY_NAME, "field_name", 1, h.set_int_result(s->config().get_field_index(n)))
KOL_SESSION_GETTER(get_field_method, "get_field_method",
                   "Gets the current method for a field." FIELD_NAME_LINE, BY_NAME, "field_name", 1,
                   h.set_string_result(s->config().get_field_method(n)))
KOL_SESSION_GETTER(get_field_mode, "get_field_mode",
                   "Converts such an index back into the field mode." FIELD_INDEX_LINE, BY_INDEX, "field", 1,
                   h.set_string_result(s->config().get_field_mode(i)))
KOL_SESSION_GETTER(get_field_name, "get_field_name",
                   "Converts such an index back into the field name." FIELD_INDEX_LINE, BY_INDEX, "field", 1,
                   h.set_string_result(s->config().get_field_name(i)))
KOL_SESSION_GETTER(get_field_query, "get_field_query",
                   "Converts such an index back into the field query." FIELD_INDEX_LINE, BY_INDEX, "field", 1,
                   h.set_string_result(s->config().get_field_query(i)))
KOL_SESSION_GETTER(get_field_num_unique, "get_field_num_unique",
                   "Returns the number of unique values on the field." FIELD_NAME_LINE, BY_NAME, "field_name",
                   1, h.set_int_result(s->get_field_num_unique(n)))
KOL_SESSION_GETTER(get_field_penalty, "get_field_penalty",
                   "Returns the penalty that is used for rescaling on the field." FIELD_NAME_LINE, BY_NAME,
                   "field_name", 1, h.set_int_result(s->config().get_field_penalty(n)))
KOL_SESSION_GETTER(
    get_field_properties, "get_field_properties",
    "Returns an integer whose bits correspond to individual field properties,\nNO_SELECT 0x01, "
    "NO_SUGGEST 0x02, HAS_ALIAS 0x04, BEST_ALIAS_ONLY 0x08, IS_SECONDARY 0x10, IS_VIRTUAL 0x20, "
    "IS_NUMERIC 0x40, IS_INTERVAL 0x80, HAS_PRIMARY_INDEX 0x100, HAS_PARTIAL_INDEX 0x200, "
    "IN_CROSS_INDEX 0x400, IS_COUNTABLE 0x800, LATE_LINK 0x1000, BIAS 0x2000, IS_SORTABLE 0x4000, "
    "IS_HIERARCHY 0x8000, IS_DEFAULT_ABSTRACTION 0x10000" FIELD_NAME_LINE,
    BY_NAME, "field_name", 1, h.set_int_result(s->config().get_field_properties(n)))
KOL_SESSION_GETTER(get_field_rescale, "get_field_rescale",
                   "Returns the threshold for the rescale shape on this field." FIELD_NAME_LINE, BY_NAME,
                   "field_name", 0, h.set_int_result(s->config().get_field_rescale(n)))
KOL_SESSION_GETTER(get_field_shape, "get_field_shape",
                   "Returns the name of the configured rescale shape on the field." FIELD_NAME_LINE, BY_NAME,
                   "field_name", 1, h.set_string_result(s->config().get_field_shape(n)))
KOL_SESSION_GETTER(get_field_weight, "get_field_weight",
                   "Returns the weight of a field.\n(obj) the session\n(fieldname) name of a session field",
                   BY_NAME, "fieldname", 1, h.set_int_result(s->get_field_weight(n)))
KOL_SESSION_GETTER(get_free_search_rescale, "get_free_search_rescale",
                   "Returns the threshold for the rescale shape on the free search field." FIELD_NAME_LINE
                   "\n(free_search_field) name of a free search field",
                   BY_TWO_NAMES, "field_name", 1,
                   h.set_int_result(s->config().get_free_search_rescale(n, n2)))
KOL_SESSION_GETTER(
    get_free_search_shape, "get_free_search_shape",
    "Returns the name of the configured rescale shape on the free search field." FIELD_NAME_LINE
    "\n(free_search_field) name of a free search field",
    BY_TWO_NAMES, "field_name", 1, h.set_string_result(s->config().get_free_search_shape(n, n2)))
KOL_SESSION_GETTER(
    get_related_index, "get_related_index",
    "Returns the build field index of the related build field of a session field." FIELD_NAME_LINE, BY_NAME,
    "field_name", 1, h.set_int_result(s->config().get_related_index(n)))

Tcl_Obj* field_names(const DastSession* s) {
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < s->config().num_fields(); ++i)
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(s->config().get_field_name(i), -1));
    return list;
}
KOL_SESSION_GETTER(get_field_names, "get_field_names",
                   "Returns a list with all field names in order of their indexes.", NO_ARG, nullptr, 1,
                   h.set_obj_result(field_names(s)))
KOL_SESSION_GETTER(get_num_records, "get_num_records",
                   "Returns the number of records in the underlying database.\n", NO_ARG, nullptr, 1,
                   h.set_int_result(s->get_num_records()))
KOL_SESSION_GETTER(get_num_build_fields, "get_num_build_fields",
                   "Returns the number of build fields in the underlying database.", NO_ARG, nullptr, 1,
                   h.set_int_result(s->get_num_build_fields()))
KOL_SESSION_GETTER(get_num_fields, "get_num_fields", "Returns the number of fields in this session object.",
                   NO_ARG, nullptr, 1, h.set_int_result(s->config().num_fields()))
KOL_SESSION_GETTER(get_context_size, "get_context_size",
                   "Returns the total number of records in the context.", NO_ARG, nullptr, 0,
                   h.set_wide_result(s->get_context_size()))
KOL_SESSION_GETTER(get_encoding, "get_encoding", "Get the encoding of the database in this session.", NO_ARG,
                   nullptr, 1, h.set_string_result(s->get_encoding()))
KOL_SESSION_GETTER(get_max_dist, "get_max_dist",
                   "Returns the maximum distance between best and worst suggestions", NO_ARG, nullptr, 1,
                   h.set_int_result(s->get_max_dist()))
KOL_SESSION_GETTER(get_min_conf, "get_min_conf", "Returns the minimum confidence necessary for suggestions",
                   NO_ARG, nullptr, 1, h.set_int_result(s->get_min_conf()))
KOL_SESSION_GETTER(get_num_suggs, "get_num_suggs", "Returns the maximum allowed number of suggestions",
                   NO_ARG, nullptr, 1, h.set_int_result(s->get_num_suggs()))
KOL_SESSION_GETTER(get_remaining_time, "get_remaining_time", "Returns the absolute remaining time in ms",
                   NO_ARG, nullptr, 1, h.set_wide_result(s->get_remaining_time()))
KOL_SESSION_GETTER(get_usable_time, "get_usable_time", "Returns the usable time in ms", NO_ARG, nullptr, 1,
                   h.set_wide_result(s->get_usable_time()))
KOL_SESSION_GETTER(get_logic, "get_logic", "Returns the logic that is used within this session." OBJ_LINE,
                   NO_ARG, nullptr, 1, h.set_string_result(s->config().get_logic()))
KOL_SESSION_GETTER(get_rule_file, "get_rule_file",
                   "Get the name of the XML file describing the assessment rules.", NO_ARG, nullptr, 0,
                   h.set_string_result(s->config().get_rule_file()))
KOL_SESSION_GETTER(get_script_function, "get_script_function",
                   "Get the name of the function to be used for script recall.", NO_ARG, nullptr, 1,
                   h.set_string_result(s->config().get_script_function()))

// The template name of a session the manager lent; null for a session of
// the script.
const char* template_name(const DastSession* s) {
    const void* owner = kol_lookup_owner(s);
    const char* type = owner ? kol_lookup_object(owner) : nullptr;
    if (!type || strcmp(type, manager_type) != 0) return nullptr;
    return static_cast<const DastSessionManager*>(owner)->get_template_name(s);
}
KOL_SESSION_GETTER(get_name, "get_name", "Get the name of session template", NO_ARG, nullptr, 1,
                   h.set_string_result(template_name(s)))

// ---------------------------------------------------------------- combinations and flex forms

// The objects behind these handles belong to the session (its
// configuration, its fields, its external objects): each is lent by the
// session and goes with it.
int lend(KolHandle& h, DastSession* s, const char* type, const void* object) {
    return h.set_object_result(type, const_cast<void*>(object), false, s);
}

KOL_SESSION_GETTER(get_active_combination, "get_active_combination",
                   "Gets the currently active combination." OBJ_LINE, NO_ARG, nullptr, 1,
                   lend(h, s, combination_type, s->config().get_active_combination()))
KOL_SESSION_GETTER(get_combination, "get_combination",
                   "Get the combination defined by its name." OBJ_LINE "\n(name) name of a combination",
                   BY_NAME, "name", 1, lend(h, s, combination_type, s->config().get_combination(n)))
#define COMBINATION_LINE OBJ_LINE "\n(combination) name of a combination"
KOL_SESSION_GETTER(get_combination_field_weights, "get_combination_field_weights",
                   "Returns a list of field weights for a given combination." COMBINATION_LINE, BY_NAME,
                   "combination", 0, h.set_obj_result(kol_combination_field_weights(s, n)))
KOL_SESSION_GETTER(get_combination_max_dist, "get_combination_max_dist",
                   "Returns the maximum distance for a combination." COMBINATION_LINE, BY_NAME, "combination",
                   0, h.set_int_result(kol_combination_max_dist(s, n)))
KOL_SESSION_GETTER(get_combination_min_conf, "get_combination_min_conf",
                   "Returns the minimum confidence for a combination." COMBINATION_LINE, BY_NAME,
                   "combination", 0, h.set_int_result(kol_combination_min_conf(s, n)))
KOL_SESSION_GETTER(get_combination_names, "get_combination_names",
                   "Returns a list with all combination names in order they are specified.", NO_ARG, nullptr,
                   1, h.set_obj_result(kol_session_combination_names(s)))
KOL_SESSION_GETTER(get_combination_num_suggs, "get_combination_num_suggs",
                   "Returns the maximum number of suggestions for a combination." COMBINATION_LINE, BY_NAME,
                   "combination", 0, h.set_int_result(kol_combination_num_suggs(s, n)))
// An unknown name fails with the no-string error.
KOL_SESSION_GETTER(get_combination_type, "get_combination_type",
                   "Returns the type of a combination." COMBINATION_LINE, BY_NAME, "combination", 1,
                   h.set_string_result(kol_combination_type(s, n)))
KOL_SESSION_GETTER(get_num_combi, "get_num_combi", "Get the number of configured combinations.", NO_ARG,
                   nullptr, 1, h.set_int_result(s->config().combinations().count()))
KOL_SESSION_GETTER(get_flex_config, "get_flex_config",
                   "Get the FlexForm configuration object of a control field" OBJ_LINE
                   "\n(field_idx) index of a control field",
                   BY_INDEX, "field_idx", 1, lend(h, s, flex_type, s->get_flex_config(i)))
KOL_SESSION_GETTER(get_flexform_fields, "get_flexform_fields",
                   "Returns the list of base field ID's in this flexform." FIELD_NAME_LINE, BY_NAME,
                   "field_name", 0, h.set_obj_result(kol_session_flexform_fields(s, n)))
KOL_SESSION_GETTER(
    get_result_type, "get_result_type",
    "Returns the type of the result: it can contain strings, qualities and candidates for the "
    "single fields; only strings by default.\nThe value is a bit mask of STRINGS (1), QUALITIES "
    "(2) and CANDIDATES (4)." OBJ_LINE,
    NO_ARG, nullptr, 1, h.set_int_result(s->get_result_type()))

// ---------------------------------------------------------------- external objects of a session

// The object loaded under the identifier as the class T, lent by the session.
template <class T>
int external_ref(KolHandle& h, DastSession* s, const char* identifier, const char* type) {
    AceWrap* object = s->config().get_external_ref(identifier, T::TYPE_NAME);
    return lend(h, s, type, static_cast<T*>(object));
}

#define EXTERNAL_HELP(cls, del)                                                            \
    "Get a reference to a external loaded " cls                                            \
    " object with a specific identifier.\nRemember to call '" del                          \
    "' if the object isn't needed anymore." OBJ_LINE "\n(identifier) Filename of the " cls \
    " .ebd file without extension"

KOL_SESSION_GETTER(get_external_auto_ref, "get_external_auto_ref",
                   EXTERNAL_HELP("TeraAuto", "del_external_auto_ref"), BY_NAME, "identifier", 1,
                   external_ref<TeraAuto>(h, s, n, auto_type))
KOL_SESSION_GETTER(get_external_edit_ref, "get_external_edit_ref",
                   EXTERNAL_HELP("TeraEdit", "del_external_edit_ref"), BY_NAME, "identifier", 1,
                   external_ref<TeraEdit>(h, s, n, edit_type))
KOL_SESSION_GETTER(get_external_index_ref, "get_external_index_ref",
                   EXTERNAL_HELP("TeraIndex", "del_external_index_ref"), BY_NAME, "identifier", 1,
                   external_ref<TeraIndex>(h, s, n, index_type))
KOL_SESSION_GETTER(get_external_multi_ref, "get_external_multi_ref",
                   EXTERNAL_HELP("TeraMulti", "del_external_multi_ref"), BY_NAME, "identifier", 1,
                   external_ref<TeraMulti>(h, s, n, multi_type))

// "del_external_*_ref object": forgets the handle; the object stays with
// the session's external objects.
int forget_ref(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help,
               const KolOptionTable& table, const char* type) {
    void* object = nullptr;
    return kol_command(
        payload, interp, objc, objv, name, timer, &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            object = h.get_object("object", KOL_REQUIRED, type, nullptr);
        },
        [&](KolHandle& h) { return h.set_int_result(kol_unregister_object(object)); });
}

#define KOL_FORGET_REF(fn, name, cls, type)                                                                  \
    int fn(KOL_ARGS) {                                                                                       \
        static const HelpOption help("Forgets a reference to an external loaded " cls                        \
                                     " object; the object stays with its session.\n(object) the reference"); \
        static const KolOptionTable table = {{"-help", &help}};                                              \
        return forget_ref(payload, interp, objc, objv, name, KOL_TIMER(name), help, table, type);            \
    }
KOL_FORGET_REF(del_auto_ref, "del_external_auto_ref", "TeraAuto", auto_type)
KOL_FORGET_REF(del_edit_ref, "del_external_edit_ref", "TeraEdit", edit_type)
KOL_FORGET_REF(del_index_ref, "del_external_index_ref", "TeraIndex", index_type)
KOL_FORGET_REF(del_multi_ref, "del_external_multi_ref", "TeraMulti", multi_type)

// ---------------------------------------------------------------- the session itself

// A session of the script over a base: no fields or combinations until it
// is configured. It takes a reference on the base, so it outlives the
// base's handle.
int session_new(KOL_ARGS) {
    static const HelpOption help(
        "Creates a session over a base.\n(base) the base: a base recall, a base or a multi-base\n(instant) "
        "nonzero lets the session see the base's "
        "instant-update extensions");
    static const KolOptionTable table = {{"-help", &help}};
    DastBaseRecall* base = nullptr;
    int instant = 0;
    return kol_command(
        payload, interp, objc, objv, "DastSession", KOL_TIMER("DastSession_new"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            base = static_cast<DastBaseRecall*>(
                h.get_object("base", KOL_REQUIRED, recall_type, nullptr, as_recall));
            instant = h.get_int("instant", KOL_REQUIRED, 0);
        },
        [&](KolHandle& h) { return h.set_object_result(session_type, new DastSession(base, instant != 0)); });
}

// A session the manager lent (a live session or a template) is refused:
// the manager frees it.
KOL_DELETE_COMMANDS(session, DastSession, session_type)

}  // namespace

Tcl_Obj* kol_combination_field_weights(const DastSession* session, const char* name) {
    const DastCombination* c = session->config().get_combination(name);
    if (!c) return nullptr;
    const DareSessionConfig& config = session->config();
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    // Entry i weighs session field i; a field the combination has no entry
    // for reads -1.
    for (int i = 0; i < config.num_fields(); ++i) {
        const DareFixedInputField* f = c->is_flex() ? nullptr : c->get_fixed_config()->field(i);
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(f ? f->weight : -1));
    }
    return list;
}

int kol_combination_max_dist(const DastSession* session, const char* name) {
    const DastCombination* c = session->config().get_combination(name);
    return c ? c->get_max_distance() : -1;
}

int kol_combination_min_conf(const DastSession* session, const char* name) {
    const DastCombination* c = session->config().get_combination(name);
    return c ? c->get_min_quality() : -1;
}

int kol_combination_num_suggs(const DastSession* session, const char* name) {
    const DastCombination* c = session->config().get_combination(name);
    return c ? c->get_num_suggs() : -1;
}

const char* kol_combination_type(const DastSession* session, const char* name) {
    const DastCombination* c = session->config().get_combination(name);
    return c ? c->get_type_name() : nullptr;
}

Tcl_Obj* kol_session_combination_names(const DastSession* session) {
    const DareSessionConfig& config = session->config();
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (int id = 0; const DastCombination* c = config.get_combination_by_id(id); ++id)
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(c->get_name() ? c->get_name() : "", -1));
    return list;
}

Tcl_Obj* kol_session_flexform_fields(const DastSession* session, const char* field) {
    std::vector<int> ids;
    if (session->config().get_flexform_fields(field, &ids) < 0) return nullptr;
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (int id : ids) Tcl_ListObjAppendElement(nullptr, list, Tcl_NewIntObj(id));
    return list;
}

KOL_COMMAND(kol_session, data_manager_new, "DareDataManager");
KOL_COMMAND(kol_session, data_manager_del, "~DareDataManager");
KOL_COMMAND(kol_session, data_manager_ident, "DareDataManager::ident");
KOL_COMMAND(kol_session, data_manager_load, "DareDataManager::load");
KOL_COMMAND(kol_session, external_new, "DastExternalObject");
KOL_COMMAND(kol_session, external_del, "~DastExternalObject");
KOL_COMMAND(kol_session, external_add, "DastExternalObject::add");
KOL_COMMAND(kol_session, external_ident, "DastExternalObject::ident");
KOL_COMMAND(kol_session, manager_new, "DastSessionManager");
KOL_COMMAND(kol_session, manager_del, "~DastSessionManager");
KOL_COMMAND(kol_session, manager_add_template, "DastSessionManager::add_template");
KOL_COMMAND(kol_session, manager_clean_all, "DastSessionManager::clean_all_templates");
KOL_COMMAND(kol_session, manager_configure_template, "DastSessionManager::configure_template");
KOL_COMMAND(kol_session, manager_create_session, "DastSessionManager::create_session");
KOL_COMMAND(kol_session, manager_destroy_session, "DastSessionManager::destroy_session");
KOL_COMMAND(kol_session, manager_get_base, "DastSessionManager::get_base");
KOL_COMMAND(kol_session, manager_get_base_recall, "DastSessionManager::get_base_recall");
KOL_COMMAND(kol_session, manager_get_session, "DastSessionManager::get_session");
KOL_COMMAND(kol_session, manager_template_names, "DastSessionManager::get_template_names");
KOL_COMMAND(kol_session, manager_ident, "DastSessionManager::ident");
KOL_COMMAND(kol_session, manager_report, "DastSessionManager::report");
KOL_COMMAND(kol_session, manager_set_external, "DastSessionManager::set_external_objects");
KOL_COMMAND(kol_session, get_build_index, "DastSession::get_build_index");
KOL_COMMAND(kol_session, get_field_display, "DastSession::get_field_display");
KOL_COMMAND(kol_session, get_field_force_exact, "DastSession::get_field_force_exact");
KOL_COMMAND(kol_session, get_field_index, "DastSession::get_field_index");
KOL_COMMAND(kol_session, get_field_method, "DastSession::get_field_method");
KOL_COMMAND(kol_session, get_field_mode, "DastSession::get_field_mode");
KOL_COMMAND(kol_session, get_field_name, "DastSession::get_field_name");
KOL_COMMAND(kol_session, get_field_query, "DastSession::get_field_query");
KOL_COMMAND(kol_session, get_field_num_unique, "DastSession::get_field_num_unique");
KOL_COMMAND(kol_session, get_field_penalty, "DastSession::get_field_penalty");
KOL_COMMAND(kol_session, get_field_properties, "DastSession::get_field_properties");
KOL_COMMAND(kol_session, get_field_rescale, "DastSession::get_field_rescale");
KOL_COMMAND(kol_session, get_field_shape, "DastSession::get_field_shape");
KOL_COMMAND(kol_session, get_field_weight, "DastSession::get_field_weight");
KOL_COMMAND(kol_session, get_free_search_rescale, "DastSession::get_free_search_rescale");
KOL_COMMAND(kol_session, get_free_search_shape, "DastSession::get_free_search_shape");
KOL_COMMAND(kol_session, get_related_index, "DastSession::get_related_index");
KOL_COMMAND(kol_session, get_field_names, "DastSession::get_field_names");
KOL_COMMAND(kol_session, get_num_records, "DastSession::get_num_records");
KOL_COMMAND(kol_session, get_num_build_fields, "DastSession::get_num_build_fields");
KOL_COMMAND(kol_session, get_num_fields, "DastSession::get_num_fields");
KOL_COMMAND(kol_session, get_context_size, "DastSession::get_context_size");
KOL_COMMAND(kol_session, get_encoding, "DastSession::get_encoding");
KOL_COMMAND(kol_session, get_max_dist, "DastSession::get_max_dist");
KOL_COMMAND(kol_session, get_min_conf, "DastSession::get_min_conf");
KOL_COMMAND(kol_session, get_num_suggs, "DastSession::get_num_suggs");
KOL_COMMAND(kol_session, get_remaining_time, "DastSession::get_remaining_time");
KOL_COMMAND(kol_session, get_usable_time, "DastSession::get_usable_time");
KOL_COMMAND(kol_session, get_logic, "DastSession::get_logic");
KOL_COMMAND(kol_session, get_rule_file, "DastSession::get_rule_file");
KOL_COMMAND(kol_session, get_script_function, "DastSession::get_script_function");
KOL_COMMAND(kol_session, get_active_combination, "DastSession::get_active_combination");
KOL_COMMAND(kol_session, get_combination, "DastSession::get_combination");
KOL_COMMAND(kol_session, get_combination_field_weights, "DastSession::get_combination_field_weights");
KOL_COMMAND(kol_session, get_combination_max_dist, "DastSession::get_combination_max_dist");
KOL_COMMAND(kol_session, get_combination_min_conf, "DastSession::get_combination_min_conf");
KOL_COMMAND(kol_session, get_combination_names, "DastSession::get_combination_names");
KOL_COMMAND(kol_session, get_combination_num_suggs, "DastSession::get_combination_num_suggs");
KOL_COMMAND(kol_session, get_combination_type, "DastSession::get_combination_type");
KOL_COMMAND(kol_session, get_num_combi, "DastSession::get_num_combi");
KOL_COMMAND(kol_session, get_flex_config, "DastSession::get_flex_config");
KOL_COMMAND(kol_session, get_flexform_fields, "DastSession::get_flexform_fields");
KOL_COMMAND(kol_session, get_result_type, "DastSession::get_result_type");
KOL_COMMAND(kol_session, get_name, "DastSession::get_name");
KOL_COMMAND(kol_session, get_external_auto_ref, "DastSession::get_external_auto_ref");
KOL_COMMAND(kol_session, get_external_edit_ref, "DastSession::get_external_edit_ref");
KOL_COMMAND(kol_session, get_external_index_ref, "DastSession::get_external_index_ref");
KOL_COMMAND(kol_session, get_external_multi_ref, "DastSession::get_external_multi_ref");
KOL_COMMAND(kol_session, del_auto_ref, "del_external_auto_ref");
KOL_COMMAND(kol_session, del_edit_ref, "del_external_edit_ref");
KOL_COMMAND(kol_session, del_index_ref, "del_external_index_ref");
KOL_COMMAND(kol_session, del_multi_ref, "del_external_multi_ref");
KOL_COMMAND(kol_session, session_new, "DastSession");
KOL_COMMAND(kol_session, session_del, "~DastSession");
KOL_COMMAND(kol_session, session_ident, "DastSession::ident");

KOL_GROUP_COMMANDS(kol_session, "kol_session");
