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
#include "kol/row.h"
#include "kol_result.h"
#include "kol_session_hook.h"
#include "rin/rin_engine.h"
#include "seam/kol_engine.h"

KolModule kol_scripting = {0, nullptr, __FILE__, nullptr};

namespace kol_scripting_cmds {
namespace {

const char* const engine_type = "class ScriptEngine * __ptr64";
const char* const session_type = "class DastSession * __ptr64";

// Every engine made here, kept reachable for the life of the process.
std::vector<ScriptEngine*>& engines() {
    static auto* all = new std::vector<ScriptEngine*>;
    return *all;
}

#define OBJ_LINE "\n(obj) the script engine"

constexpr auto engine = kol_self<ScriptEngine>;
// Keeps the new engine reachable for the life of the process.
ScriptEngine* kept(ScriptEngine* e) {
    engines().push_back(e);
    return e;
}

constexpr unsigned hf = KOL_HELP_FIRST;
constexpr KolWord dir = kol::str("dir"), clazz = kol::str("clazz"),
                  reporter = kol::obj("reporter", kol_option_type<AceReporter*>);

// clang-format off
const KolRow rows[] = {
    // Makes nothing: engines come from ScriptEngine::Tcl or ScriptEngine::Java.
    {"ScriptEngine", nullptr,
     "Private constructor for ScriptEngine cannot be called", {}, KOL_DO(nullptr), KOL_OWNED, engine_type, 0,
     "ScriptEngine_priv"},
    {"ScriptEngine::Tcl", nullptr,
     "Create a Tcl Script Engine\n(reporter) receives the messages scripts log (qv_log); without it they "
     "reach the default reporter", {reporter.optional()},
     [](KolCall& c) -> KolOut {
         set_scripting_reporter(c.obj<AceReporter>("reporter"));
         return kept(new KolEngine(c.h.interp));
     }, KOL_OWNED, engine_type},
    {"ScriptEngine::Java", nullptr,
     "Create a Java Script Engine\n(exe) the library path: its directory holds rin.jar and the "
     "natives\n(dirs) "
     "class path entries\n(reporter) receives the messages scripts log; without it they reach the default "
     "reporter\n(log_dir) the directory of the virtual machine's error file\n-user_options: further "
     "virtual "
     "machine options, separated by blanks\n-heap_size: maximum heap in megabytes",
     {kol::str("-user_options"), kol::num("-heap_size", 64), kol::str("exe"), kol::str("dirs").optional(),
      reporter.optional(), kol::str("log_dir").optional()},
     [](KolCall& c) -> KolOut {
         set_scripting_reporter(c.obj<AceReporter>("reporter"));
         return kept(new RinEngine(c.str("exe"), c.str("dirs"), c.num("-heap_size"), c.str("-user_options"),
                                   c.str("log_dir")));
     }, KOL_OWNED, engine_type},
    {"ScriptEngine::set_scripting_reporter", nullptr, nullptr, {reporter},
     KOL_DO(set_scripting_reporter(c.obj<AceReporter>("reporter"))), KOL_INT},
    {"ScriptEngine::source", engine_type,
     "Loads a script file." OBJ_LINE "\n(filename) the script\n(dir) the directory the file name is "
     "joined to", {kol::str("filename"), dir.optional()},
     KOL_DO(engine(c)->source(c.str("filename"), c.str("dir"))), KOL_INT, nullptr, hf},
    {"ScriptEngine::append_auto_path", engine_type,
     "Appends a directory to the package search path (auto_path)." OBJ_LINE
     "\n(dir) the directory; backslashes become slashes", {dir},
     KOL_DO(engine(c)->append_auto_path(c.str("dir"))), KOL_INT, nullptr, hf},
    {"ScriptEngine::set_data_dir", engine_type,
     "Publishes the data directory (qv_data_dir)." OBJ_LINE "\n(dir) the directory", {dir},
     KOL_DO(engine(c)->set_data_dir(c.str("dir"))), KOL_INT, nullptr, hf},
    {"ScriptEngine::set_resources_dir", engine_type,
     "Publishes the resources directory (qv_resources_dir)." OBJ_LINE "\n(dir) the directory", {dir},
     KOL_DO(engine(c)->set_resources_dir(c.str("dir"))), KOL_INT, nullptr, hf},
    {"ScriptEngine::set_encoding", engine_type,
     "Legacy: Index encoding is always utf-8." OBJ_LINE "\n(encoding) only \"utf-8\" is accepted",
     {kol::str("encoding")}, KOL_DO(std::string(c.str("encoding")) == "utf-8" ? 0 : -1), KOL_INT, nullptr,
     hf},
    {"ScriptEngine::unlog_class", engine_type,
     "Stops logging the calls of a script class." OBJ_LINE "\n(clazz) the class", {clazz},
     KOL_DO(engine(c)->unlog_class(c.str("clazz"))), KOL_INT, nullptr, hf},
    {"ScriptEngine::set_precision", engine_type,
     "Set the recall precision" OBJ_LINE "\n(prec) the precision; a Tcl engine refuses 1000 or more",
     {kol::num("prec")}, KOL_DO(engine(c)->set_precision(c.num("prec"))), KOL_INT, nullptr, hf},
    {"ScriptEngine::set_global_variable", engine_type,
     "Sets a global variable of the script runtime." OBJ_LINE "\n(name) the variable\n(value) its value",
     {kol::str("name"), kol::str("value")},
     KOL_DO(engine(c)->set_global_variable(c.str("name"), c.str("value"))), KOL_INT, nullptr, hf},
    {"ScriptEngine::session_hook", engine_type,
     "Runs a session hook of the scripts and returns the result it makes, which belongs to the "
     "caller." OBJ_LINE "\n(session) the session\n(field_queries) a list of query strings, one per session "
     "field\n(field_modes) "
     "a list of call-mode names, one per session field\n(base_handler) the hook: a proc the scripts "
     "defined", {kol::obj("session", session_type), kol::tcl("field_queries"), kol::tcl("field_modes"),
      kol::str("base_handler", "session_search").optional()},
     [](KolCall& c) -> KolOut {
         return kol_call_session_hook(c, [&](DastSession* s, DareMultiQuery* q, const char* handler) {
             return engine(c)->session_hook(s, q, handler);
         });
     }, KOL_OWNED, kol_result_type, hf},
    {"ScriptEngine::collect_garbage", engine_type,
     "Frees what the script runtime no longer needs; 1 when a collection ran." OBJ_LINE
     "\n-force: collect at once", {kol::flag("-force", 0)},
     KOL_DO(engine(c)->collect_garbage(c.flags() != 0)), KOL_INT, nullptr, hf},
    {"ScriptEngine::has_garbage_collection", engine_type,
     "Returns true if the script engine supports garbage collection." OBJ_LINE, {},
     KOL_DO(engine(c)->has_garbage_collection()), KOL_INT, nullptr, hf},
    {"ScriptEngine::log_class", engine_type,
     "Logs the calls of a script class." OBJ_LINE
     "\n(clazz) the class\n(include_regex) functions to log\n(exclude_regex) "
     "functions not to log",
     {clazz, kol::str("include_regex").optional(), kol::str("exclude_regex").optional()},
     KOL_DO(engine(c)->log_class(c.str("clazz"), c.str("include_regex"), c.str("exclude_regex"))), KOL_INT,
     nullptr, hf},
};
// clang-format on

// Not a row: a destructor that forgets the handle; the engine stays in place.
KOL_FREE_ROWS(kol_scripting, engine, ScriptEngine, ScriptEngine, engine_type, [](ScriptEngine*) {});

}  // namespace

KOL_ROWS(kol_scripting, rows);
KOL_GROUP_COMMANDS(kol_scripting, "kol_scripting");

}  // namespace kol_scripting_cmds

// The macros above are this file's own: the files compiled with it in one
// batch define some of the same names.
#undef OBJ_LINE
