// The script engine commands: create a Tcl engine over the calling
// interpreter, set the scripting reporter, and call the operations every
// engine shares. Engines are recorded under the ScriptEngine type; the
// destructor command only forgets a handle, the engine stays for the life
// of the process. A Java engine's handle is recorded under the ScriptEngine
// type too, so the RinEngine commands refuse it.
#include <vector>

#include "ace/core/reporter.h"
#include "dare/manager/dare_script_engine.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "kol/command.h"
#include "kol/kol.h"
#include "kol_result.h"
#include "rin/rin_engine.h"
#include "seam/kol_engine.h"

KolModule kol_scripting = {0, nullptr, __FILE__, nullptr};

namespace {

const char* const engine_type = "class ScriptEngine * __ptr64";
const char* const session_type = "class DastSession * __ptr64";

// Every engine made here, kept reachable for the life of the process.
std::vector<ScriptEngine*>& engines() {
    static auto* all = new std::vector<ScriptEngine*>;
    return *all;
}

// A command of one engine: -help, obj, then what `declare` reads; `work`
// calls the engine and sets the result.
template <class Declare, class Work>
int engine_command(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help,
                   const KolOptionTable& table, Declare&& declare, Work&& work) {
    return kol_object_command<ScriptEngine>(payload, interp, objc, objv, name, timer, engine_type, help,
                                            table, declare, work);
}

#define OBJ_LINE "\n(obj) the script engine"

// Makes nothing: engines come from ScriptEngine::Tcl or ScriptEngine::Java.
int construct(KOL_ARGS) {
    static const HelpOption help("Private constructor for ScriptEngine cannot be called");
    static const KolOptionTable table = {{"-help", &help}};
    return kol_command(
        payload, interp, objc, objv, "ScriptEngine", KOL_TIMER("ScriptEngine_priv"), &table,
        [&](KolHandle& h) { h.option("-help", help); },
        [&](KolHandle& h) { return h.set_object_result(engine_type, nullptr); });
}

// Forgets the handle; the engine stays in place.
int destruct(KOL_ARGS) {
    return kol_checked_destructor<ScriptEngine>(payload, interp, objc, objv, "~ScriptEngine",
                                                KOL_TIMER("ScriptEngine_del"), engine_type,
                                                kol_never_refuse, [](ScriptEngine*) {});
}

KOL_IDENT_COMMAND(engine, ScriptEngine, engine_type)

int create_tcl(KOL_ARGS) {
    static const HelpOption help(
        "Create a Tcl Script Engine\n(reporter) receives the messages scripts log (qv_log); without it they "
        "reach the default reporter");
    static const KolOptionTable table = {{"-help", &help}};
    AceReporter* reporter = nullptr;
    return kol_command(
        payload, interp, objc, objv, "ScriptEngine::Tcl", KOL_TIMER("ScriptEngine_Tcl"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            reporter = static_cast<AceReporter*>(
                h.get_object("reporter", KOL_OPTIONAL, kol_option_type<AceReporter*>, nullptr));
        },
        [&](KolHandle& h) {
            set_scripting_reporter(reporter);
            ScriptEngine* e = new KolEngine(interp);
            engines().push_back(e);
            return h.set_object_result(engine_type, e);
        });
}

int create_java(KOL_ARGS) {
    static const HelpOption help(
        "Create a Java Script Engine\n(exe) the library path: its directory holds rin.jar and the "
        "natives\n(dirs) "
        "class path entries\n(reporter) receives the messages scripts log; without it they reach the default "
        "reporter\n(log_dir) the directory of the virtual machine's error file\n-user_options: further "
        "virtual "
        "machine options, separated by blanks\n-heap_size: maximum heap in megabytes");
    static const TypeOption<const char*> user(nullptr);
    static const TypeOption<int> heap(64);
    static const KolOptionTable table = {{"-help", &help}, {"-user_options", &user}, {"-heap_size", &heap}};
    const char *exe = nullptr, *dirs = nullptr, *log_dir = nullptr;
    AceReporter* reporter = nullptr;
    return kol_command(
        payload, interp, objc, objv, "ScriptEngine::Java", KOL_TIMER("ScriptEngine_Java"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            h.option("-user_options", user);
            h.option("-heap_size", heap);
            exe = h.get_string("exe", KOL_REQUIRED, nullptr);
            dirs = h.get_string("dirs", KOL_OPTIONAL, nullptr);
            reporter = static_cast<AceReporter*>(
                h.get_object("reporter", KOL_OPTIONAL, kol_option_type<AceReporter*>, nullptr));
            log_dir = h.get_string("log_dir", KOL_OPTIONAL, nullptr);
        },
        [&](KolHandle& h) {
            set_scripting_reporter(reporter);
            ScriptEngine* e = new RinEngine(exe, dirs, heap.get(h), user.get(h), log_dir);
            engines().push_back(e);
            return h.set_object_result(engine_type, e);
        });
}

int set_reporter(KOL_ARGS) {
    AceReporter* reporter = nullptr;
    return kol_command(
        payload, interp, objc, objv, "ScriptEngine::set_scripting_reporter",
        KOL_TIMER("ScriptEngine_set_scripting_reporter"), nullptr,
        [&](KolHandle& h) {
            reporter = static_cast<AceReporter*>(
                h.get_object("reporter", KOL_REQUIRED, kol_option_type<AceReporter*>, nullptr));
        },
        [&](KolHandle& h) { return h.set_int_result(set_scripting_reporter(reporter)); });
}

int source(KOL_ARGS) {
    static const HelpOption help("Loads a script file." OBJ_LINE
                                 "\n(filename) the script\n(dir) the directory the file name is "
                                 "joined to");
    static const KolOptionTable table = {{"-help", &help}};
    const char *file = nullptr, *dir = nullptr;
    return engine_command(
        payload, interp, objc, objv, "ScriptEngine::source", KOL_TIMER("ScriptEngine_source"), help, table,
        [&](KolHandle& h) {
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
            dir = h.get_string("dir", KOL_OPTIONAL, nullptr);
        },
        [&](KolHandle& h, ScriptEngine* e) { return h.set_int_result(e->source(file, dir)); });
}

// The commands of one text argument: the engine's operation on it.
template <class Op>
int text_command(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help, const char* arg,
                 Op&& op) {
    static const KolOptionTable table = {{"-help", &help}};
    const char* text = nullptr;
    return engine_command(
        payload, interp, objc, objv, name, timer, help, table,
        [&](KolHandle& h) { text = h.get_string(arg, KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, ScriptEngine* e) { return h.set_int_result(op(e, text)); });
}

int append_auto_path(KOL_ARGS) {
    static const HelpOption help("Appends a directory to the package search path (auto_path)." OBJ_LINE
                                 "\n(dir) the directory; backslashes become slashes");
    return text_command(payload, interp, objc, objv, "ScriptEngine::append_auto_path",
                        KOL_TIMER("ScriptEngine_append_auto_path"), help, "dir",
                        [](ScriptEngine* e, const char* t) { return e->append_auto_path(t); });
}

int set_data_dir(KOL_ARGS) {
    static const HelpOption help("Publishes the data directory (qv_data_dir)." OBJ_LINE
                                 "\n(dir) the directory");
    return text_command(payload, interp, objc, objv, "ScriptEngine::set_data_dir",
                        KOL_TIMER("ScriptEngine_set_data_dir"), help, "dir",
                        [](ScriptEngine* e, const char* t) { return e->set_data_dir(t); });
}

int set_resources_dir(KOL_ARGS) {
    static const HelpOption help("Publishes the resources directory (qv_resources_dir)." OBJ_LINE
                                 "\n(dir) the directory");
    return text_command(payload, interp, objc, objv, "ScriptEngine::set_resources_dir",
                        KOL_TIMER("ScriptEngine_set_resources_dir"), help, "dir",
                        [](ScriptEngine* e, const char* t) { return e->set_resources_dir(t); });
}

int set_encoding(KOL_ARGS) {
    static const HelpOption help("Legacy: Index encoding is always utf-8." OBJ_LINE
                                 "\n(encoding) only \"utf-8\" is accepted");
    return text_command(payload, interp, objc, objv, "ScriptEngine::set_encoding",
                        KOL_TIMER("ScriptEngine_set_encoding"), help, "encoding",
                        [](ScriptEngine*, const char* t) { return std::string(t) == "utf-8" ? 0 : -1; });
}

int unlog_class(KOL_ARGS) {
    static const HelpOption help("Stops logging the calls of a script class." OBJ_LINE "\n(clazz) the class");
    return text_command(payload, interp, objc, objv, "ScriptEngine::unlog_class",
                        KOL_TIMER("ScriptEngine_unlog_class"), help, "clazz",
                        [](ScriptEngine* e, const char* t) { return e->unlog_class(t); });
}

int set_precision(KOL_ARGS) {
    static const HelpOption help("Set the recall precision" OBJ_LINE
                                 "\n(prec) the precision; a Tcl engine refuses 1000 or more");
    static const KolOptionTable table = {{"-help", &help}};
    int prec = 0;
    return engine_command(
        payload, interp, objc, objv, "ScriptEngine::set_precision", KOL_TIMER("ScriptEngine_set_precision"),
        help, table, [&](KolHandle& h) { prec = h.get_int("prec", KOL_REQUIRED, 0); },
        [&](KolHandle& h, ScriptEngine* e) { return h.set_int_result(e->set_precision(prec)); });
}

int set_global_variable(KOL_ARGS) {
    static const HelpOption help("Sets a global variable of the script runtime." OBJ_LINE
                                 "\n(name) the variable\n(value) its value");
    static const KolOptionTable table = {{"-help", &help}};
    const char *name = nullptr, *value = nullptr;
    return engine_command(
        payload, interp, objc, objv, "ScriptEngine::set_global_variable",
        KOL_TIMER("ScriptEngine_set_global_variable"), help, table,
        [&](KolHandle& h) {
            name = h.get_string("name", KOL_REQUIRED, nullptr);
            value = h.get_string("value", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, ScriptEngine* e) { return h.set_int_result(e->set_global_variable(name, value)); });
}

int session_hook(KOL_ARGS) {
    static const HelpOption help(
        "Runs a session hook of the scripts and returns the result it makes, which belongs to the "
        "caller." OBJ_LINE
        "\n(session) the session\n(field_queries) a list of query strings, one per session "
        "field\n(field_modes) "
        "a list of call-mode names, one per session field\n(base_handler) the hook: a proc the scripts "
        "defined");
    static const KolOptionTable table = {{"-help", &help}};
    DastSession* session = nullptr;
    Tcl_Obj *queries = nullptr, *modes = nullptr;
    const char* hook = nullptr;
    return engine_command(
        payload, interp, objc, objv, "ScriptEngine::session_hook", KOL_TIMER("ScriptEngine_session_hook"),
        help, table,
        [&](KolHandle& h) {
            session = static_cast<DastSession*>(h.get_object("session", KOL_REQUIRED, session_type, nullptr));
            queries = h.get_obj("field_queries", KOL_REQUIRED, nullptr);
            modes = h.get_obj("field_modes", KOL_REQUIRED, nullptr);
            hook = h.get_string("base_handler", KOL_OPTIONAL, "session_search");
        },
        [&](KolHandle& h, ScriptEngine* e) {
            DareMultiQuery q(session->num_fields());
            DastResult* r = nullptr;
            if (kol_fill_multi_query(interp, &q, queries, modes) == 0) r = e->session_hook(session, &q, hook);
            return kol_set_result_object(h, r);
        });
}

int collect_garbage(KOL_ARGS) {
    static const HelpOption help(
        "Frees what the script runtime no longer needs; 1 when a collection ran." OBJ_LINE
        "\n-force: collect at once");
    static const FlagOption force(0);
    static const KolOptionTable table = {{"-help", &help}, {"-force", &force}};
    return engine_command(
        payload, interp, objc, objv, "ScriptEngine::collect_garbage",
        KOL_TIMER("ScriptEngine_collect_garbage"), help, table,
        [&](KolHandle& h) { h.option("-force", force); },
        [&](KolHandle& h, ScriptEngine* e) {
            return h.set_int_result(e->collect_garbage(force.get(h) != 0));
        });
}

int has_garbage_collection(KOL_ARGS) {
    static const HelpOption help("Returns true if the script engine supports garbage collection." OBJ_LINE);
    static const KolOptionTable table = {{"-help", &help}};
    return engine_command(
        payload, interp, objc, objv, "ScriptEngine::has_garbage_collection",
        KOL_TIMER("ScriptEngine_has_garbage_collection"), help, table, [](KolHandle&) {},
        [&](KolHandle& h, ScriptEngine* e) { return h.set_int_result(e->has_garbage_collection()); });
}

int log_class(KOL_ARGS) {
    static const HelpOption help("Logs the calls of a script class." OBJ_LINE
                                 "\n(clazz) the class\n(include_regex) functions to log\n(exclude_regex) "
                                 "functions not to log");
    static const KolOptionTable table = {{"-help", &help}};
    const char *clazz = nullptr, *include = nullptr, *exclude = nullptr;
    return engine_command(
        payload, interp, objc, objv, "ScriptEngine::log_class", KOL_TIMER("ScriptEngine_log_class"), help,
        table,
        [&](KolHandle& h) {
            clazz = h.get_string("clazz", KOL_REQUIRED, nullptr);
            include = h.get_string("include_regex", KOL_OPTIONAL, nullptr);
            exclude = h.get_string("exclude_regex", KOL_OPTIONAL, nullptr);
        },
        [&](KolHandle& h, ScriptEngine* e) {
            return h.set_int_result(e->log_class(clazz, include, exclude));
        });
}

}  // namespace

KOL_COMMAND(kol_scripting, construct, "ScriptEngine");
KOL_COMMAND(kol_scripting, destruct, "~ScriptEngine");
KOL_COMMAND(kol_scripting, engine_ident, "ScriptEngine::ident");
KOL_COMMAND(kol_scripting, create_java, "ScriptEngine::Java");
KOL_COMMAND(kol_scripting, create_tcl, "ScriptEngine::Tcl");
KOL_COMMAND(kol_scripting, set_reporter, "ScriptEngine::set_scripting_reporter");
KOL_COMMAND(kol_scripting, source, "ScriptEngine::source");
KOL_COMMAND(kol_scripting, append_auto_path, "ScriptEngine::append_auto_path");
KOL_COMMAND(kol_scripting, set_data_dir, "ScriptEngine::set_data_dir");
KOL_COMMAND(kol_scripting, set_resources_dir, "ScriptEngine::set_resources_dir");
KOL_COMMAND(kol_scripting, set_precision, "ScriptEngine::set_precision");
KOL_COMMAND(kol_scripting, set_global_variable, "ScriptEngine::set_global_variable");
KOL_COMMAND(kol_scripting, set_encoding, "ScriptEngine::set_encoding");
KOL_COMMAND(kol_scripting, session_hook, "ScriptEngine::session_hook");
KOL_COMMAND(kol_scripting, collect_garbage, "ScriptEngine::collect_garbage");
KOL_COMMAND(kol_scripting, has_garbage_collection, "ScriptEngine::has_garbage_collection");
KOL_COMMAND(kol_scripting, log_class, "ScriptEngine::log_class");
KOL_COMMAND(kol_scripting, unlog_class, "ScriptEngine::unlog_class");
KOL_GROUP_COMMANDS(kol_scripting, "kol_scripting");
