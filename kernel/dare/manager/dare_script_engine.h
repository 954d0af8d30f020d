// The common interface of the server-side script engines (Tcl and Java) and
// the process-wide reporter through which scripts write their log lines.
//
// The data manager's load sources the "sss" scripts of an ldb list through
// an engine and tells it about every new session template; the bindings
// create engines, configure them and run session hooks through them. None
// of these callers knows which engine it holds.
#pragma once

class AceReporter;
class DareMultiQuery;
class DastResult;
class DastSession;

class ScriptEngine {
  public:
    ScriptEngine() = default;
    // Releases the engine's hold on its runtime.
    virtual ~ScriptEngine() = default;
    ScriptEngine(const ScriptEngine&) = delete;
    ScriptEngine& operator=(const ScriptEngine&) = delete;

    // Loads a script file; directory (may be null) is the engine's to use.
    // 0; a script that fails to load throws AceException.
    virtual int source(const char* file, const char* directory) = 0;
    // Publishes the recall precision; negative when refused.
    virtual int set_precision(int precision) = 0;
    // Publish the data and resources directories; -1 for null.
    virtual int set_data_dir(const char* directory) = 0;
    virtual int set_resources_dir(const char* directory) = 0;
    // Sets a named global of the runtime; -1 when either text is null.
    virtual int set_global_variable(const char* name, const char* value) = 0;
    // Adds a directory to the runtime's package search path; -1 for null,
    // empty or refused.
    virtual int append_auto_path(const char* directory) = 0;
    // Told about every new session template; the answer is not looked at.
    virtual int session_init(DastSession* session) = 0;
    // Runs the script routine named hook on the session with the multi
    // query's per-field queries and modes; the result (null for none)
    // belongs to the caller. A failing hook throws AceException.
    virtual DastResult* session_hook(DastSession* session, const DareMultiQuery* query, const char* hook) = 0;
    // Frees what the runtime no longer needs (at once with force); 1 when
    // a collection ran.
    virtual int collect_garbage(int force) = 0;
    // 1 when collect_garbage does anything.
    virtual int has_garbage_collection() = 0;
    // Switches call logging of a script class on (functions matching
    // include and not exclude) and off.
    virtual int log_class(const char* name, const char* include, const char* exclude) = 0;
    virtual int unlog_class(const char* name) = 0;
};

// The reporter that was set, or while none is, AceReporter::use_default();
// never null.
AceReporter* get_scripting_reporter();
// Stores reporter (null returns to the default) without deleting the one it
// replaces; the caller keeps it alive while it is set. 0.
int set_scripting_reporter(AceReporter* reporter);
