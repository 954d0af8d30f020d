// DareDataManager: turns an ldb list (DareLdbFile) into loaded data and
// session templates.
//
//   DareLdbFile ldb;
//   ldb.read_from_file("persons.ldb", buildDir, runDir);
//   DareDataManager data(rep);
//   DastSessionManager sessions(30);
//   int rc = data.load(&ldb, ACE_LOAD_MAP, runDir, 0, &sessions, nullptr);
//
// A load reads the main base ("main_qvd") with its late-link field and
// detector access files ("main_qvfs"), reconfigures it from a configuration
// base ("main_cfg"), registers the external data files ("ebd") and managed
// files ("managed"), sources the server-side scripts ("sss") through a script
// engine when one is given, and replaces the templates of the session manager:
// one per "ses" file (named after the file: "de.persons.ses" gives
// "persons"), or one "default" template from the session configuration that
// the main base stores. Every path of the list is joined to the run directory
// with '/'.
//
// Bases are kept in a map by resolved path with reference counts: the map
// holds one reference, the current base one more, every template and live
// session one on its base, and every lock one. A later load reuses a base
// still in the map (its files are not read again); loads, maintenance and an
// unlock that drops the last lock delete the bases only the map holds.
//
// An incremental base ("insert_qvd", of the main base's field layout) joins
// the main base as one multi base (DastMultiBase), which becomes the current
// base; a base of another layout fails the load.
//
// With the instant switch on, a load attaches the main base's instant-update
// extension named by "main_qvs" (created when missing) and, with an
// incremental base, that base's deletions-only extension named by
// "insert_qvs"; diff applies difference text (dare_instant_diff.h) and
// transfer carries the instant records of a previous list's base over to the
// new one. Every "ses" file gives the template of its name over the combined
// base and, with an incremental base or instant update, further templates:
//   "<name>.main"      the main base                      (either)
//   "<name>.ext"       the main base, instant records only (instant)
//   "<name>.ins"       the incremental base                (incremental)
//   "<name>.main.ext"  the main base, instant aware        (both)
//   "<name>.main.ins"  the combined base with the deletion set (both)
// Rule files (RULE_FILE) are read when they are managed names or lie below
// the run directory.
//
// The ldb list and everything it names is operator code and data (scripts are
// run, files registered): load lists only from operator-controlled
// directories, never from end-user input.
//
// No locks: loading, locking, unlocking and sweeping must not overlap with
// other uses of the same data manager or its session manager.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "dare/manager/dare_script_engine.h"

class AceException;
class AceReporter;
class DareLdbFile;
class DareSessionExternal;
struct DareDiffResult;
class DastBase;
class DastBaseRecall;
class DastSession;
class DastSessionManager;

class DareDataManager {
  public:
    // Result codes of the operations (0 or a count for success).
    enum Code {
        ERR_FAILED = -1,         // another failure (see the message)
        ERR_SES_FILE = -5,       // a "ses" file cannot be read or is empty
        ERR_FILE_NAME = -6,      // a "main_qvfs", "ebd" or "ses" name the naming rules refuse
        ERR_NO_MAIN = -11,       // no "main_qvd"
        ERR_MAJOR = -12,         // stored object: wrong major version
        ERR_MINOR = -13,         // wrong minor version
        ERR_FORMAT = -14,        // binary format mismatch
        ERR_DATA = -15,          // the object's reader failed (damaged or incompatible file)
        ERR_MAPPING = -16,       // memory mapping failed
        ERR_MAPPING_LOCK = -17,  // memory mapping failed in load mode 2
        ERR_OPEN = -18,          // the file cannot be opened
        ERR_BYTE_ORDER = -19,    // wrong byte order
        ERR_RECONFIGURE = -20,   // reconfiguring from the configuration base failed
        ERR_CONFIG = -21,        // a template's configuration failed
        ERR_ADD_TEMPLATE = -22,  // the session manager refused a template
        ERR_SCRIPT = -24,        // a script engine raised an exception
        ERR_EBD_MISSING = -26,   // an external data file is missing
        ERR_EBD_LOAD = -27,      // an external data file failed to load
        ERR_NO_INSTANT = -31,    // instant update asked for without "main_qvs"
        ERR_INSTANT_LOAD = -32,  // an instant-update extension failed to load
        ERR_TRANSFER = -33,      // transferring instant-update records failed
    };

    // A data manager reporting through reporter (the default reporter when
    // null).
    explicit DareDataManager(AceReporter* reporter);
    // Releases the current base, the references of locks still held, every
    // base of the map and the external-object collection. Templates and live sessions keep their own
    // references.
    ~DareDataManager();
    DareDataManager(const DareDataManager&) = delete;
    DareDataManager& operator=(const DareDataManager&) = delete;

    // Loads everything ldb names in load mode 0 to 3 (ACE_LOAD_*) with paths
    // joined to runPath (null or "" for none), and replaces the templates of
    // manager. engine: the script engine for "sss" files and new templates
    // (null: scripts are not sourced). instant: attach the instant-update
    // extension of "main_qvs" (-31 without one, -32 when it fails). 0 on success; the
    // codes above on failure (what was done before the failure stays: bases
    // in the map, the new current base, the templates made so far).
    int load(const DareLdbFile* ldb, int mode, const char* runPath, int instant, DastSessionManager* manager,
             ScriptEngine* engine);
    // Loads the list's main base with its late-link files unless it is in the
    // map, and adds a reference. 0; -11 without "main_qvd"; a load's code.
    int lock(const DareLdbFile* ldb, int mode, const char* runPath);
    // Drops the reference that a lock of the list added. 0 (also when the
    // main base is not in the map); -11 without "main_qvd"; -1 when the base
    // is in the map but not locked (the reference is not dropped).
    int unlock(const DareLdbFile* ldb, const char* runPath);
    // After a load with instant update: re-applies the instant records of the
    // previous list's main base (its "main_qvs" extension) from the new
    // base's block id on to the current base and publishes them. 0 (also
    // without instant update or previous list); -11 for an unreadable
    // previous list or one without "main_qvd", -31 without its "main_qvs",
    // -32 when its extension fails to load, -33 when the transfer fails.
    int transfer(const DareLdbFile* ldb, const char* previousLdb, const char* runPath, const char* buildPath,
                 int mode);
    // Deletes the unreferenced bases. 0.
    int maintenance();
    // 1 without base or extension; else 1 when the published snapshot is the
    // current state, 0 when not.
    int check_instant_consistency() const;
    // 1 after a load that attached the instant-update extension, else 0.
    int has_instant_loaded() const { return instantLoaded_; }
    // Applies instant difference text to the current base
    // (dare_apply_diff_text): -42 without base, -43 without extension, else
    // its code; *out filled past the pre-checks.
    int diff(const char* text, DareDiffResult* out);
    // The base name of an instant extension entry: its file name without the
    // last extension and its directories, cut at its first '#', joined to
    // runPath.
    static std::string instant_name(const char* runPath, const char* entry);
    // The sum over the bases of the map of their record count minus one.
    int64_t get_num_records() const;
    // For every base only the map holds: "Deleting unreferenced base '%s'",
    // its release, and its entry removed. The number deleted.
    int delete_unreferenced_bases();
    // Releases every base of the map ("Deleting base '%s'" for each one that
    // this deletes) and empties the map. The number released.
    int delete_bases();

    // ---- Read access ----

    // The current base; null before the first load.
    DastBaseRecall* get_base() const { return base_; }
    // The base in the map under a resolved path; null when absent.
    DastBase* find_base(const char* resolvedPath) const;
    int get_num_bases() const { return int(bases_.size()); }
    // The locks held on a resolved path.
    int get_lock_count(const char* resolvedPath) const;
    // The external-object collection of the last load that listed "ebd"
    // files; null when it listed none.
    DareSessionExternal* get_external_objects() const { return external_; }

    // ---- Naming and path rules ----

    // The entry joined to runPath with '/' (the entry alone without runPath).
    static std::string resolve(const char* runPath, const char* entry);
    // The name of an object file: the file name without directories and
    // without its last extension; when that holds a '.', the text after its
    // first '.'. "de.persons.ses" gives "persons", "persons.ses" "persons";
    // "" when nothing is left.
    static std::string object_name(const char* path);
    // Turns an object-load code (AceWrap::load) into the data manager's code,
    // with its message naming path.
    int load_error(int code, const char* path, int mode);

  private:
    // Loads (or takes from the map) the base file of entry; with lateLinks
    // also the list's "main_qvfs" files of a newly loaded base. 0 and *out
    // (held by the map) or a code.
    int load_base(const DareLdbFile* ldb, const char* entry, const char* runPath, int mode, bool mainBase,
                  DastBase** out);
    // Loads one late-link file into base. 0, or a code.
    int load_late_link(DastBase* base, const char* entry, const char* runPath, int mode);
    // The external data files into a new collection that replaces the old
    // one on success. 0, or a code.
    int load_external(const DareLdbFile* ldb, const char* runPath);
    // Registers the managed files.
    void load_managed(const DareLdbFile* ldb, const char* runPath);
    // Sources the scripts, each of which must lie beneath the run directory
    // (no absolute path, ".." or link out). 0, or -24.
    int source_scripts(const DareLdbFile* ldb, const char* runPath, ScriptEngine* engine);
    // The templates of the load. 0, or a code.
    // combined: the multi base with an incremental base, else main.
    int create_templates(const DareLdbFile* ldb, const char* runPath, DastBaseRecall* combined,
                         DastBase* main, DastBase* incremental, DastSessionManager* manager,
                         ScriptEngine* engine);
    // The real path of entry when it lies beneath the run directory; "" otherwise.
    static std::string beneath(const char* runPath, const char* entry);
    // A script entry: relative, without "..", and beneath the run directory
    // (the current one when none is given).
    static bool script_beneath(const char* entry, const char* runPath);
    // The rule file a configuration names, when it may be read: a name the
    // ldb list registered as managed file, or a file below runPath (real
    // paths compared); empty otherwise.
    static std::string allowed_rule_file(const char* rules, const char* runPath);
    // One template. 0, or a code.
    int create_template(const std::string& name, const std::string& source, const char* text,
                        DastBaseRecall* base, const char* delset, const char* delsetEntry,
                        DastSessionManager* manager, ScriptEngine* engine, const char* runPath,
                        int instantMode);
    // Loads base's instant extension for an entry ("Instant Update %s
    // Extension '%s#0.qvs' successfully loaded"). 0, or -32.
    int load_instant(DastBase* base, const char* entry, const char* runPath, bool deletionsOnly,
                     const char* what);
    // A message to the reporter.
    void say(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // An exception's "condition: detail" (or whichever is set) to the reporter.
    void say_exception(const AceException& e);

    AceReporter* reporter_;                    // every message goes here
    DastBaseRecall* base_ = nullptr;           // current base (one reference); null before a load
    std::map<std::string, DastBase*> bases_;   // resolved path to base (one reference each)
    std::map<std::string, int> locks_;         // resolved path to the locks held on it
    DareSessionExternal* external_ = nullptr;  // one reference; null when the last load had no "ebd"
    int instantLoaded_ = 0;                    // the last load attached the instant extension
};
