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
#include "kol/row.h"
#include "kol_result.h"
#include "kol_session_hook.h"
#include "rin/rin_engine.h"

// Offers a Java engine to Tcl scripts through a table of rows. A script first creates an engine
// with RinEngine and receives a handle it owns; the RinEngine:: commands take that handle, fetch
// the engine through rin and mostly forward their arguments to the method of the same name,
// returning its int. The session hook instead returns a new result, recorded under the result type
// so that the DastResult commands can read it. Two rows do not touch the engine's methods:
// set_encoding returns 1 at once, and rvjava_path reads an environment variable.
KolModule kol_java = {0, nullptr, __FILE__, nullptr};

namespace kol_rin_engine_cmds {
namespace {

// The type an engine's handle is recorded under. The constructor row and the delete rows use this
// same constant as the rows that ask for an engine, so a handle made here is accepted by all of
// them.
const char* const rin_type = "class RinEngine * __ptr64";
// Sessions are not created by the commands in this table, so this text has to agree with the type
// name under which their handles are recorded elsewhere.
const char* const rin_session_type = "class DastSession * __ptr64";

// A macro so that it joins the neighbouring string literals of a help text; a constant pointer
// could not be pasted in this way.
#define RIN_OBJ "\n(obj) the Java engine"

// Gets the engine a command was called on from its KolCall. It suits the rows typed rin_type, not
// the constructor or rvjava_path, which have no engine.
constexpr auto rin = kol_self<RinEngine>;

constexpr unsigned hf = KOL_HELP_FIRST;
// Arguments used by more than one row. The source row spells out its own dir because it is
// optional there, while the two directory commands require it. Values are fetched by name, so the
// order of the words in a row sets what the script types and need not match the order of the C++
// parameters, as the constructor row shows with its options first.
const KolWord session = kol::obj("session", rin_session_type), dir = kol::str("dir"),
              clazz = kol::str("clazz");

// clang-format off
const KolRow rows[] = {
    {"RinEngine", nullptr,
     "Create a Java Script Engine and its Java virtual machine (one per process)\n(executable) the "
     "library "
     "path: its directory holds rin.jar and the natives\n(dirs) class path entries\n(log_dir) the "
     "directory "
     "of the virtual machine's error file\n-heap_size: maximum heap in megabytes\n-user_options: further "
     "virtual machine options, separated by blanks",
     {kol::num("-heap_size", 64), kol::str("-user_options"), kol::str("executable"),
      kol::str("dirs").optional(), kol::str("log_dir").optional()},
     KOL_DO(new RinEngine(c.str("executable"), c.str("dirs"), c.num("-heap_size"), c.str("-user_options"),
                          c.str("log_dir"))),
     KOL_OWNED, rin_type},
    {"RinEngine::source", rin_type,
     "Loads a .jar file into the Java virtual machine." RIN_OBJ
     "\n(filename) the class file or class name\n(dir) not used",
     {kol::str("filename"), kol::str("dir").optional()},
     KOL_DO(rin(c)->source(c.str("filename"), c.str("dir"))), KOL_INT, nullptr, hf},
    {"RinEngine::set_default_class", rin_type,
     "Sets the default class of Java methods and transformations." RIN_OBJ
     "\n(classname) the class (JNI name)", {kol::str("classname")},
     KOL_DO(rin(c)->set_default_class(c.str("classname"))), KOL_INT, nullptr, hf},
    {"RinEngine::clear_default_class", rin_type,
     "Clears the default classname for calling transformation methods." RIN_OBJ, {},
     KOL_DO(rin(c)->clear_default_class()), KOL_INT, nullptr, hf},
    {"RinEngine::exec", rin_type,
     "Calls a static method of the scripting class (or Class.method) with string arguments and returns "
     "its "
     "int; a boolean gives 1 or 0, nothing gives 0." RIN_OBJ "\n(method) the method\n(arguments) a list "
     "of strings", {kol::str("method"), kol::tcl("arguments")},
     [](KolCall& c) -> KolOut {
         // Stays null when there is no argument list, in which case the count below is 0 and exec
         // has no element to read.
         const char** args = nullptr;
         Tcl_Obj* list = c.tcl("arguments");
         // Converts the Tcl list into an array of C strings and gives its length: the list {a b c}
         // gives n = 3 with args[0] to args[2]. The two belong together and are passed on as a
         // pair.
         const int n = list ? c.h.get_string_list(list, &args) : 0;
         return rin(c)->exec(c.str("method"), n, args);
     }, KOL_INT, nullptr, hf},
    {"RinEngine::session_init", rin_type,
     "Calls the scripting class's sessionInit with the session." RIN_OBJ "\n(session) the session", {session},
     KOL_DO(rin(c)->session_init(c.obj<DastSession>("session"))), KOL_INT, nullptr, hf},
    {"RinEngine::session_hook", rin_type,
     "Runs a session hook of the scripting object and returns the result it makes, which belongs to the "
     "caller." RIN_OBJ "\n(session) the session\n(field_queries) a list of query strings, one per session "
     "field\n(field_modes) "
     "a list of call-mode names, one per session field\n(base_handler) the hook method",
     {session, kol::tcl("field_queries"), kol::tcl("field_modes"),
      kol::str("base_handler", "session_search").optional()},
     [](KolCall& c) -> KolOut {
         // The helper does the work around the hook, turning the call's arguments into a session,
         // a query object and a handler name; the lambda adds just the step that is particular to
         // this engine. It captures c by reference, so it must run before this row returns. The
         // result it yields goes out as KOL_OWNED, which makes the script responsible for deleting
         // it.
         return kol_call_session_hook(c, [&](DastSession* s, DareMultiQuery* q, const char* handler) {
             return rin(c)->session_hook(s, q, handler);
         });
     }, KOL_OWNED, kol_result_type, hf},
    {"RinEngine::set_data_dir", rin_type,
     "Hands the data directory to the Java side." RIN_OBJ "\n(dir) the directory", {dir},
     KOL_DO(rin(c)->set_data_dir(c.str("dir"))), KOL_INT, nullptr, hf},
    {"RinEngine::set_resources_dir", rin_type,
     "Hands the resources directory to the Java side." RIN_OBJ "\n(dir) the directory", {dir},
     KOL_DO(rin(c)->set_resources_dir(c.str("dir"))), KOL_INT, nullptr, hf},
    {"RinEngine::set_precision", rin_type,
     "Set the recall precision" RIN_OBJ "\n(prec) the precision", {kol::num("prec")},
     KOL_DO(rin(c)->set_precision(c.num("prec"))), KOL_INT, nullptr, hf},
    {"RinEngine::set_global_variable", rin_type,
     "No effect on a Java engine." RIN_OBJ "\n(name) the variable\n(value) its value",
     {kol::str("name"), kol::str("value")},
     KOL_DO(rin(c)->set_global_variable(c.str("name"), c.str("value"))), KOL_INT, nullptr, hf},
    {"RinEngine::set_encoding", rin_type,
     "Legacy: the encoding is read and ignored." RIN_OBJ "\n(encoding) any name", {kol::str("encoding")},
     KOL_DO(1), KOL_INT, nullptr, hf},
    {"RinEngine::add_extract_mapping", rin_type,
     "Hands a character map to the Java side under a name; Java code fetches it with "
     "QVUtils.getExtractMapping, by the name the data-extraction tool gives the mapping." RIN_OBJ
     "\n(name) the mapping's name\n(map) the map",
     {kol::str("name"), kol::obj("map", kol_option_type<TeraMap*>)},
     KOL_DO(rin(c)->add_extract_mapping(c.str("name"), c.obj<TeraMap>("map"))), KOL_INT, nullptr, hf},
    {"RinEngine::collect_garbage", rin_type,
     "Run the Java garbage collector" RIN_OBJ
     "\n1 when the collector ran, 0 when the request was only counted", {},
     KOL_DO(rin(c)->collect_garbage(0)), KOL_INT, nullptr, hf},
    {"RinEngine::log_class", rin_type,
     "Start logging calls to a class." RIN_OBJ
     "\n(clazz) the class\n-include_regex: methods to log\n-exclude_regex: methods "
     "not to log", {kol::str("-include_regex"), kol::str("-exclude_regex"), clazz},
     KOL_DO(rin(c)->log_class(c.str("clazz"), c.str("-include_regex"), c.str("-exclude_regex"))), KOL_INT,
     nullptr, hf},
    {"RinEngine::unlog_class", rin_type,
     "Stop logging calls to a class." RIN_OBJ "\n(clazz) the class", {clazz},
     KOL_DO(rin(c)->unlog_class(c.str("clazz"))), KOL_INT, nullptr, hf},
    {"rvjava_path", nullptr,
     "Return the path to the correct Java installation.", {}, KOL_DO(getenv("JAVA_HOME")), KOL_STRING,
     nullptr, KOL_NAME_TIMER},
};
// clang-format on

KOL_DELETE_ROWS(kol_java, rin, RinEngine, rin_type);

}  // namespace

// The table sits in the unnamed namespace, so this line, in the same source file, is what connects
// it to the module kol_java.
KOL_ROWS(kol_java, rows);
KOL_GROUP_COMMANDS(kol_java, "kol_java");

}  // namespace kol_rin_engine_cmds
