// The Java engine commands: create a RinEngine with its virtual machine,
// make a class its scripting class, set what scripts read, call static Java
// methods and session hooks, log calls and collect garbage. Engines are
// recorded under the RinEngine type, which a ScriptEngine handle is not.
// One virtual machine per process: a second engine fails.
#include <cstdlib>

#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "kol/command.h"
#include "kol/kol.h"
#include "kol_result.h"
#include "rin/rin_engine.h"

KolModule kol_java = {0, nullptr, __FILE__, nullptr};

namespace {

const char* const rin_type = "class RinEngine * __ptr64";
const char* const rin_session_type = "class DastSession * __ptr64";

template <class Declare, class Work>
int rin_command(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help,
                const KolOptionTable& table, Declare&& declare, Work&& work) {
    return kol_object_command<RinEngine>(payload, interp, objc, objv, name, timer, rin_type, help, table,
                                         declare, work);
}

#define RIN_OBJ "\n(obj) the Java engine"

int create(KOL_ARGS) {
    static const HelpOption help(
        "Create a Java Script Engine and its Java virtual machine (one per process)\n(executable) the "
        "library "
        "path: its directory holds rin.jar and the natives\n(dirs) class path entries\n(log_dir) the "
        "directory "
        "of the virtual machine's error file\n-heap_size: maximum heap in megabytes\n-user_options: further "
        "virtual machine options, separated by blanks");
    static const TypeOption<int> heap(64);
    static const TypeOption<const char*> user(nullptr);
    static const KolOptionTable table = {{"-help", &help}, {"-heap_size", &heap}, {"-user_options", &user}};
    const char *exe = nullptr, *dirs = nullptr, *log_dir = nullptr;
    return kol_command(
        payload, interp, objc, objv, "RinEngine", KOL_TIMER("RinEngine_new"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            h.option("-heap_size", heap);
            h.option("-user_options", user);
            exe = h.get_string("executable", KOL_REQUIRED, nullptr);
            dirs = h.get_string("dirs", KOL_OPTIONAL, nullptr);
            log_dir = h.get_string("log_dir", KOL_OPTIONAL, nullptr);
        },
        [&](KolHandle& h) {
            auto* e = new RinEngine(exe, dirs, heap.get(h), user.get(h), log_dir);
            return h.set_object_result(rin_type, e);
        });
}

KOL_DELETE_COMMANDS(rin, RinEngine, rin_type)

// The commands of one text argument.
template <class Op>
int text_command(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption& help, const char* arg,
                 Op&& op) {
    static const KolOptionTable table = {{"-help", &help}};
    const char* text = nullptr;
    return rin_command(
        payload, interp, objc, objv, name, timer, help, table,
        [&](KolHandle& h) { text = h.get_string(arg, KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, RinEngine* e) { return h.set_int_result(op(e, text)); });
}

int source(KOL_ARGS) {
    static const HelpOption help("Loads a .jar file into the Java virtual machine." RIN_OBJ
                                 "\n(filename) the class file or class name\n(dir) not used");
    static const KolOptionTable table = {{"-help", &help}};
    const char *file = nullptr, *dir = nullptr;
    return rin_command(
        payload, interp, objc, objv, "RinEngine::source", KOL_TIMER("RinEngine_source"), help, table,
        [&](KolHandle& h) {
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
            dir = h.get_string("dir", KOL_OPTIONAL, nullptr);
        },
        [&](KolHandle& h, RinEngine* e) { return h.set_int_result(e->source(file, dir)); });
}

int set_default_class(KOL_ARGS) {
    static const HelpOption help("Sets the default class of Java methods and transformations." RIN_OBJ
                                 "\n(classname) the class (JNI name)");
    return text_command(payload, interp, objc, objv, "RinEngine::set_default_class",
                        KOL_TIMER("RinEngine_set_default_class"), help, "classname",
                        [](RinEngine* e, const char* t) { return e->set_default_class(t); });
}

int clear_default_class(KOL_ARGS) {
    static const HelpOption help("Clears the default classname for calling transformation methods." RIN_OBJ);
    static const KolOptionTable table = {{"-help", &help}};
    return rin_command(
        payload, interp, objc, objv, "RinEngine::clear_default_class",
        KOL_TIMER("RinEngine_clear_default_class"), help, table, [](KolHandle&) {},
        [&](KolHandle& h, RinEngine* e) { return h.set_int_result(e->clear_default_class()); });
}

int exec(KOL_ARGS) {
    static const HelpOption help(
        "Calls a static method of the scripting class (or Class.method) with string arguments and returns "
        "its "
        "int; a boolean gives 1 or 0, nothing gives 0." RIN_OBJ
        "\n(method) the method\n(arguments) a list "
        "of strings");
    static const KolOptionTable table = {{"-help", &help}};
    const char* method = nullptr;
    Tcl_Obj* list = nullptr;
    return rin_command(
        payload, interp, objc, objv, "RinEngine::exec", KOL_TIMER("RinEngine_exec"), help, table,
        [&](KolHandle& h) {
            method = h.get_string("method", KOL_REQUIRED, nullptr);
            list = h.get_obj("arguments", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, RinEngine* e) {
            const char** args = nullptr;
            const int n = list ? h.get_string_list(list, &args) : 0;
            return h.set_int_result(e->exec(method, n, args));
        });
}

int session_init(KOL_ARGS) {
    static const HelpOption help("Calls the scripting class's sessionInit with the session." RIN_OBJ
                                 "\n(session) the session");
    static const KolOptionTable table = {{"-help", &help}};
    DastSession* session = nullptr;
    return rin_command(
        payload, interp, objc, objv, "RinEngine::session_init", KOL_TIMER("RinEngine_session_init"), help,
        table,
        [&](KolHandle& h) {
            session =
                static_cast<DastSession*>(h.get_object("session", KOL_REQUIRED, rin_session_type, nullptr));
        },
        [&](KolHandle& h, RinEngine* e) { return h.set_int_result(e->session_init(session)); });
}

int session_hook(KOL_ARGS) {
    static const HelpOption help(
        "Runs a session hook of the scripting object and returns the result it makes, which belongs to the "
        "caller." RIN_OBJ
        "\n(session) the session\n(field_queries) a list of query strings, one per session "
        "field\n(field_modes) "
        "a list of call-mode names, one per session field\n(base_handler) the hook method");
    static const KolOptionTable table = {{"-help", &help}};
    DastSession* session = nullptr;
    Tcl_Obj *queries = nullptr, *modes = nullptr;
    const char* hook = nullptr;
    return rin_command(
        payload, interp, objc, objv, "RinEngine::session_hook", KOL_TIMER("RinEngine_session_hook"), help,
        table,
        [&](KolHandle& h) {
            session =
                static_cast<DastSession*>(h.get_object("session", KOL_REQUIRED, rin_session_type, nullptr));
            queries = h.get_obj("field_queries", KOL_REQUIRED, nullptr);
            modes = h.get_obj("field_modes", KOL_REQUIRED, nullptr);
            hook = h.get_string("base_handler", KOL_OPTIONAL, "session_search");
        },
        [&](KolHandle& h, RinEngine* e) {
            DareMultiQuery q(session->num_fields());
            DastResult* r = nullptr;
            if (kol_fill_multi_query(interp, &q, queries, modes) == 0) r = e->session_hook(session, &q, hook);
            return kol_set_result_object(h, r);
        });
}

int set_data_dir(KOL_ARGS) {
    static const HelpOption help("Hands the data directory to the Java side." RIN_OBJ
                                 "\n(dir) the directory");
    return text_command(payload, interp, objc, objv, "RinEngine::set_data_dir",
                        KOL_TIMER("RinEngine_set_data_dir"), help, "dir",
                        [](RinEngine* e, const char* t) { return e->set_data_dir(t); });
}

int set_resources_dir(KOL_ARGS) {
    static const HelpOption help("Hands the resources directory to the Java side." RIN_OBJ
                                 "\n(dir) the directory");
    return text_command(payload, interp, objc, objv, "RinEngine::set_resources_dir",
                        KOL_TIMER("RinEngine_set_resources_dir"), help, "dir",
                        [](RinEngine* e, const char* t) { return e->set_resources_dir(t); });
}

int set_encoding(KOL_ARGS) {
    static const HelpOption help("Legacy: the encoding is read and ignored." RIN_OBJ "\n(encoding) any name");
    return text_command(payload, interp, objc, objv, "RinEngine::set_encoding",
                        KOL_TIMER("RinEngine_set_encoding"), help, "encoding",
                        [](RinEngine*, const char*) { return 1; });
}

int unlog_class(KOL_ARGS) {
    static const HelpOption help("Stop logging calls to a class." RIN_OBJ "\n(clazz) the class");
    return text_command(payload, interp, objc, objv, "RinEngine::unlog_class",
                        KOL_TIMER("RinEngine_unlog_class"), help, "clazz",
                        [](RinEngine* e, const char* t) { return e->unlog_class(t); });
}

int set_precision(KOL_ARGS) {
    static const HelpOption help("Set the recall precision" RIN_OBJ "\n(prec) the precision");
    static const KolOptionTable table = {{"-help", &help}};
    int prec = 0;
    return rin_command(
        payload, interp, objc, objv, "RinEngine::set_precision", KOL_TIMER("RinEngine_set_precision"), help,
        table, [&](KolHandle& h) { prec = h.get_int("prec", KOL_REQUIRED, 0); },
        [&](KolHandle& h, RinEngine* e) { return h.set_int_result(e->set_precision(prec)); });
}

int set_global_variable(KOL_ARGS) {
    static const HelpOption help("No effect on a Java engine." RIN_OBJ
                                 "\n(name) the variable\n(value) its value");
    static const KolOptionTable table = {{"-help", &help}};
    const char *name = nullptr, *value = nullptr;
    return rin_command(
        payload, interp, objc, objv, "RinEngine::set_global_variable",
        KOL_TIMER("RinEngine_set_global_variable"), help, table,
        [&](KolHandle& h) {
            name = h.get_string("name", KOL_REQUIRED, nullptr);
            value = h.get_string("value", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, RinEngine* e) { return h.set_int_result(e->set_global_variable(name, value)); });
}

int add_extract_mapping(KOL_ARGS) {
    static const HelpOption help(
        "Hands a character map to the Java side under a name; Java code fetches it with "
        "QVUtils.getExtractMapping, by the name the data-extraction tool gives the mapping." RIN_OBJ
        "\n(name) the mapping's name\n(map) the map");
    static const KolOptionTable table = {{"-help", &help}};
    const char* name = nullptr;
    TeraMap* map = nullptr;
    return rin_command(
        payload, interp, objc, objv, "RinEngine::add_extract_mapping",
        KOL_TIMER("RinEngine_add_extract_mapping"), help, table,
        [&](KolHandle& h) {
            name = h.get_string("name", KOL_REQUIRED, nullptr);
            map =
                static_cast<TeraMap*>(h.get_object("map", KOL_REQUIRED, kol_option_type<TeraMap*>, nullptr));
        },
        [&](KolHandle& h, RinEngine* e) { return h.set_int_result(e->add_extract_mapping(name, map)); });
}

int collect_garbage(KOL_ARGS) {
    static const HelpOption help("Run the Java garbage collector" RIN_OBJ
                                 "\n1 when the collector ran, 0 when the request was only counted");
    static const KolOptionTable table = {{"-help", &help}};
    return rin_command(
        payload, interp, objc, objv, "RinEngine::collect_garbage", KOL_TIMER("RinEngine_collect_garbage"),
        help, table, [](KolHandle&) {},
        [&](KolHandle& h, RinEngine* e) { return h.set_int_result(e->collect_garbage(0)); });
}

int log_class(KOL_ARGS) {
    static const HelpOption help(
        "Start logging calls to a class." RIN_OBJ
        "\n(clazz) the class\n-include_regex: methods to log\n-exclude_regex: methods "
        "not to log");
    static const TypeOption<const char*> include(nullptr);
    static const TypeOption<const char*> exclude(nullptr);
    static const KolOptionTable table = {
        {"-help", &help}, {"-include_regex", &include}, {"-exclude_regex", &exclude}};
    const char* clazz = nullptr;
    return rin_command(
        payload, interp, objc, objv, "RinEngine::log_class", KOL_TIMER("RinEngine_log_class"), help, table,
        [&](KolHandle& h) {
            h.option("-include_regex", include);
            h.option("-exclude_regex", exclude);
            clazz = h.get_string("clazz", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h, RinEngine* e) {
            return h.set_int_result(e->log_class(clazz, include.get(h), exclude.get(h)));
        });
}

int rvjava_path(KOL_ARGS) {
    static const HelpOption help("Return the path to the correct Java installation.");
    static const KolOptionTable table = {{"-help", &help}};
    return kol_command(
        payload, interp, objc, objv, "rvjava_path", KOL_TIMER("rvjava_path"), &table,
        [&](KolHandle& h) { h.option("-help", help); },
        [&](KolHandle& h) { return h.set_string_result(getenv("JAVA_HOME")); });
}

}  // namespace

KOL_COMMAND(kol_java, create, "RinEngine");
KOL_COMMAND(kol_java, rin_del, "~RinEngine");
KOL_COMMAND(kol_java, rin_ident, "RinEngine::ident");
KOL_COMMAND(kol_java, source, "RinEngine::source");
KOL_COMMAND(kol_java, set_default_class, "RinEngine::set_default_class");
KOL_COMMAND(kol_java, clear_default_class, "RinEngine::clear_default_class");
KOL_COMMAND(kol_java, exec, "RinEngine::exec");
KOL_COMMAND(kol_java, session_init, "RinEngine::session_init");
KOL_COMMAND(kol_java, session_hook, "RinEngine::session_hook");
KOL_COMMAND(kol_java, set_data_dir, "RinEngine::set_data_dir");
KOL_COMMAND(kol_java, set_resources_dir, "RinEngine::set_resources_dir");
KOL_COMMAND(kol_java, set_precision, "RinEngine::set_precision");
KOL_COMMAND(kol_java, set_global_variable, "RinEngine::set_global_variable");
KOL_COMMAND(kol_java, set_encoding, "RinEngine::set_encoding");
KOL_COMMAND(kol_java, add_extract_mapping, "RinEngine::add_extract_mapping");
KOL_COMMAND(kol_java, collect_garbage, "RinEngine::collect_garbage");
KOL_COMMAND(kol_java, log_class, "RinEngine::log_class");
KOL_COMMAND(kol_java, unlog_class, "RinEngine::unlog_class");
KOL_COMMAND(kol_java, rvjava_path, "rvjava_path");
KOL_GROUP_COMMANDS(kol_java, "kol_java");
