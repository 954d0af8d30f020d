/*
 * Turns a list of files into a current base with its session templates, and keeps the loaded bases
 * in a map from resolved path to base. The map holds one reference per base; the current base and
 * each lock hold further ones, and the sweep for unreferenced bases removes those that only the
 * map still holds. load() brings in bases, instant extensions, external objects, managed files and
 * scripts before it replaces the templates, because creating a session draws on all of these.
 * Failures come back as error codes, and exceptions from loading and scripts are reported and
 * turned into codes too.
 */
#include "dare/manager/dare_datamanager.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/util.h"
#include "dare/manager/dare_instant_diff.h"
#include "dare/manager/dare_ldb_file.h"
#include "dare/manager/dare_manager.h"
#include "dare/session/dare_session.h"
#include "dare/session/dare_session_external.h"
#include "dast/base/dast_base.h"
#include "dast/multi/dast_multi_base.h"

namespace {

// The most '.'-separated parts a late-link entry is split into.
constexpr int MAX_LATE_LINK_PARTS = 32;

bool listed(const char* entry) {
    return entry && *entry;
}

// The whole file at path into *text; false when it cannot be read.
bool read_whole(const std::string& path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    // An empty file is no failure: it gives an empty text and true, so a caller that needs content
    // has to test for it.
    if (in.bad()) return false;
    *text = s.str();
    return true;
}

bool readable(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

}  // namespace

DareDataManager::DareDataManager(AceReporter* reporter)
    : reporter_(reporter ? reporter : AceReporter::follow_default()) {}

DareDataManager::~DareDataManager() {
    // The messages of the way out go to a reporter that may throw (a host's
    // reporter hands its script's error to the call it serves); here that
    // call is this destructor, which must not throw, so the rest of the
    // cleanup goes on without the message.
    try {
        // The current base and the locks go before the map's references, because the loop finds
        // each locked base through the map.
        DastBaseRecall::release(base_);
        base_ = nullptr;
        // Locks still held are the manager's own references: give them back.
        for (const auto& [path, count] : locks_) {
            auto it = bases_.find(path);
            for (int i = 0; it != bases_.end() && i < count; ++i) DastBaseRecall::release(it->second);
        }
        locks_.clear();
    } catch (...) {
    }
    // A block of its own, so that an exception in the first one does not keep the map's references
    // from being released.
    try {
        delete_bases();
    } catch (...) {
    }
    if (external_) external_->release();
}

void DareDataManager::say(const char* format, ...) {
    va_list args;
    va_start(args, format);
    AceReporter::vreport(reporter_, format, args, nullptr, 0);
    va_end(args);
}

void DareDataManager::say_exception(const AceException& e) {
    AceAttach arena;
    const char* text = e.get_text(&arena);
    // The text is passed as an argument, as a percent sign in it would otherwise be read as a
    // format. It may live in the arena, which therefore stays in scope until the message is out.
    say("%s", text ? text : "");
}

// ---- Naming and paths ----

std::string DareDataManager::resolve(const char* runPath, const char* entry) {
    if (!entry) return std::string();
    if (!runPath || !*runPath) return entry;
    // An absolute entry replaces the run directory: "/run" with "a/kb.qvd" gives "/run/a/kb.qvd",
    // but with "/data/kb.qvd" it gives "/data/kb.qvd". Nothing is normalized.
    return (std::filesystem::path(runPath) / entry).string();
}

// Drops the directory, the last extension and whatever stands before the first remaining dot:
// "in/kb.person.ses" gives "person", "person.ses" gives "person" too, and "kb.a.b.ses" gives
// "a.b". A name such as ".ses" comes out empty, which the callers refuse.
std::string DareDataManager::object_name(const char* path) {
    if (!path) return std::string();
    std::string name = std::filesystem::path(path).filename().string();
    const size_t ext = name.rfind('.');
    if (ext != std::string::npos) name.erase(ext);
    const size_t dot = name.find('.');
    return dot == std::string::npos ? name : name.substr(dot + 1);
}

// Reports a loader's code and translates it into the manager's own. The mode matters only for -3,
// where mode 2 has a separate error. Codes without a case give ERR_FAILED with no message here.
int DareDataManager::load_error(int code, const char* path, int mode) {
    switch (code) {
        case -1:
            say("Can't load data %s file (maybe due to binary incompatibility)", path);
            return ERR_DATA;
        case -2:
            say("File %s could not be opened.", path);
            return ERR_OPEN;
        case -3:
            say("Cannot load data file %s due to memory mapping problem", path);
            return mode == 2 ? ERR_MAPPING_LOCK : ERR_MAPPING;
        case -5:
            say("Cannot load data file %s because of wrong major version", path);
            return ERR_MAJOR;
        case -6:
            say("Cannot load data file %s because of wrong minor version", path);
            return ERR_MINOR;
        case -7:
            say("Cannot load data file %s because of binary format mismatch", path);
            return ERR_FORMAT;
        case -8:
            say("Cannot load data file %s because of wrong byte order", path);
            return ERR_BYTE_ORDER;
        default:
            return ERR_FAILED;
    }
}

// ---- Bases ----

DastBase* DareDataManager::find_base(const char* resolvedPath) const {
    // Keys are compared as plain strings, so callers must pass what resolve() returns; two
    // spellings of one file count as two bases.
    auto it = resolvedPath ? bases_.find(resolvedPath) : bases_.end();
    return it == bases_.end() ? nullptr : it->second;
}

int DareDataManager::get_lock_count(const char* resolvedPath) const {
    auto it = resolvedPath ? locks_.find(resolvedPath) : locks_.end();
    return it == locks_.end() ? 0 : it->second;
}

int DareDataManager::load_late_link(DastBase* base, const char* entry, const char* runPath, int mode) {
    const std::string path = resolve(runPath, entry);
    // The entry as listed: "<...>.<name>.<kind>.<extension>".
    std::vector<std::string> parts;
    // The entry is split as listed, not the resolved path, so dots in the run directory play no
    // part. "kb.LAST.tera.bin" gives four parts, and counting from the end finds the name "LAST"
    // and the kind "tera", however many parts come before them.
    std::string rest(entry);
    while (int(parts.size()) < MAX_LATE_LINK_PARTS - 1) {
        const size_t dot = rest.find('.');
        if (dot == std::string::npos) break;
        parts.push_back(rest.substr(0, dot));
        rest.erase(0, dot + 1);
    }
    parts.push_back(rest);
    const int n = int(parts.size());
    // The loop stops at 31 parts and the rest is added as one more, so an entry with 31 or more
    // dots arrives here as 32 parts and is refused rather than misread.
    if (n < 3 || n > MAX_LATE_LINK_PARTS - 1) {
        say("Could not load field %s due to invalid filename", path.c_str());
        return ERR_FILE_NAME;
    }
    const std::string& name = parts[size_t(n - 3)];
    const std::string& kind = parts[size_t(n - 2)];
    int rc;
    if (kind == "det") {
        rc = base->load_detector_access(name.c_str(), path.c_str(), mode, reporter_);
    } else if (kind == "tera") {
        rc = base->load_field_access(name.c_str(), path.c_str(), mode, reporter_);
    } else {
        say("Late-Link file '%s' is not recognized, is neither a detector nor a field.", path.c_str());
        // An unknown kind is reported but does not fail the load of the base.
        return 0;
    }
    // Only negative codes are errors here, while load_base() takes any code but 0 from the base's
    // own load as one.
    if (rc < 0) return load_error(rc, path.c_str(), mode);
    say("Field %s successfully loaded", path.c_str());
    return 0;
}

// Gives the base at the resolved path, loading it if the map does not have it yet. The pointer in
// *out carries no reference for the caller: it stays valid through the map's, so whoever keeps it
// must retain it before the next sweep. The ldb list is read only for a main base, for its late
// links.
int DareDataManager::load_base(const DareLdbFile* ldb, const char* entry, const char* runPath, int mode,
                               bool mainBase, DastBase** out) {
    const std::string path = resolve(runPath, entry);
    say("Loading base file %s", path.c_str());
    // A base already in the map is handed out as it is: the mode is not applied again and the late
    // links are not loaded again.
    if (DastBase* known = find_base(path.c_str())) {
        if (mainBase) say("Base file %s successfully loaded.", path.c_str());
        *out = known;
        return 0;
    }
    // The new base is released on every way out until the map holds it: a
    // reporter (a host's procedure) may throw from any message of the load.
    struct Held {
        DastBase* base;
        ~Held() {
            if (base) DastBaseRecall::release(base);
        }
    } held{new DastBase};
    DastBase* base = held.base;
    const int rc = base->load(path.c_str(), mode, reporter_);
    if (rc != 0) return load_error(rc, path.c_str(), mode);
    if (mainBase) {
        // Late links are loaded before the base enters the map, so when one fails the base is
        // released and a later attempt starts afresh.
        for (int i = 0; i < ldb->get_num(DareLdbFile::MAIN_QVFS); ++i) {
            const int late = load_late_link(base, ldb->get_path(DareLdbFile::MAIN_QVFS, i), runPath, mode);
            if (late < 0) return late;
        }
    }
    bases_[path] = base;  // the map's reference
    // Cleared only after the map has the pointer: if the insertion throws, the guard still owns
    // the base and releases it.
    held.base = nullptr;
    if (mainBase) say("Base file %s successfully loaded.", path.c_str());
    *out = base;
    return 0;
}

int DareDataManager::delete_unreferenced_bases() {
    int deleted = 0;
    for (auto it = bases_.begin(); it != bases_.end();) {
        // A count of 1 is the map's own reference, so no session, lock or current base holds this
        // one.
        if (it->second->refCount.load() <= 1) {
            // Told before anything is released, so a reporter that throws here leaves the entry
            // whole.
            say("Deleting unreferenced base '%s'", it->first.c_str());
            DastBaseRecall::release(it->second);
            // The lock entry goes first, because the key it is looked up by belongs to the map
            // entry erased next.
            locks_.erase(it->first);
            it = bases_.erase(it);
            ++deleted;
        } else {
            ++it;
        }
    }
    return deleted;
}

// Gives back the map's reference to each base and empties the map. The result counts the
// references released, not the bases destroyed: a base that something else still holds lives on
// outside the map, and only those whose count reached 0 are reported as deleted.
int DareDataManager::delete_bases() {
    int released = 0;
    std::vector<std::string> deleted;
    for (auto& entry : bases_) {
        if (DastBaseRecall::release(entry.second) <= 0) deleted.push_back(entry.first);
        ++released;
    }
    bases_.clear();
    locks_.clear();
    // Told once the map is empty: a reporter that throws leaves no base
    // behind that was released already.
    for (const std::string& path : deleted) say("Deleting base '%s'", path.c_str());
    return released;
}

int DareDataManager::maintenance() {
    delete_unreferenced_bases();
    return 0;
}

int DareDataManager::check_instant_consistency() const {
    // Without a base or an instant extension there is nothing that could be inconsistent, which
    // counts as consistent.
    if (!base_ || !base_->has_instant_extension()) return 1;
    return base_->check_instant_validity() ? 1 : 0;
}

// Builds the name an instant extension is loaded by. With the run directory "/run", "sub/kb#0.qvs"
// loses its directory, then its extension, then what follows the '#', and gives "/run/kb". The
// listed directory is dropped, so the extension is sought directly in the run directory.
std::string DareDataManager::instant_name(const char* runPath, const char* entry) {
    std::string name = entry ? entry : "";
    const size_t slash = name.find_last_of('/');
    if (slash != std::string::npos) name.erase(0, slash + 1);
    const size_t dot = name.find_last_of('.');
    if (dot != std::string::npos) name.erase(dot);
    const size_t hash = name.find('#');
    if (hash != std::string::npos) name.erase(hash);
    return resolve(runPath, name.c_str());
}

int DareDataManager::load_instant(DastBase* base, const char* entry, const char* runPath, bool deletionsOnly,
                                  const char* what) {
    const std::string name = instant_name(runPath, entry);
    int rc = -1;
    try {
        rc = base->load_instant_extension(name.c_str(), deletionsOnly);
    } catch (const AceException& e) {
        say_exception(e);
        rc = -1;
    }
    // A negative code and an exception end alike, so callers need only test for a result other
    // than 0.
    if (rc < 0) return ERR_INSTANT_LOAD;
    say("Instant Update %s Extension '%s#0.qvs' successfully loaded", what, name.c_str());
    return 0;
}

int DareDataManager::diff(const char* text, DareDiffResult* out) {
    // The codes tell the two missing steps apart: -42 when no base is loaded, -43 when the last
    // load did not bring in its instant extensions.
    if (!base_) return -42;
    if (!instantLoaded_) return -43;
    return dare_apply_diff_text(base_, text, text ? std::strlen(text) : 0, out, reporter_);
}

int64_t DareDataManager::get_num_records() const {
    int64_t sum = 0;
    // Each base counts one less than its record number, and the sum runs over every base in the
    // map, not just the current one: bases of 101 and 51 give 150.
    for (const auto& entry : bases_) sum += int64_t(entry.second->get_num_records()) - 1;
    return sum;
}

// ---- Loading ----

int DareDataManager::load_external(const DareLdbFile* ldb, const char* runPath) {
    const int n = ldb->get_num(DareLdbFile::EBD);
    if (n <= 0) {
        // The objects belong to the load that listed them.
        if (external_) external_->release();
        external_ = nullptr;
        return 0;
    }
    // A fresh collection per load: loading the same list again must not
    // clash with the names of the previous load, whose sessions keep theirs.
    auto* fresh = new DareSessionExternal;
    for (int i = 0; i < n; ++i) {
        const char* entry = ldb->get_path(DareLdbFile::EBD, i);
        const std::string path = resolve(runPath, entry);
        int code = 0;
        const std::string name = object_name(entry);
        // Tested ahead of add(), so that a missing file gets its own error code instead of the
        // general load failure.
        if (!readable(path)) {
            say("External data file %s not found", path.c_str());
            code = ERR_EBD_MISSING;
        } else if (name.empty()) {
            say("Skipping external base file %s because of invalid filename", path.c_str());
            code = ERR_FILE_NAME;
        } else if (fresh->add(name.c_str(), path.c_str()) != 0) {
            say("Failed to load external data file %s", path.c_str());
            code = ERR_EBD_LOAD;
        }
        if (code != 0) {
            // The half-filled collection is dropped and external_ stays as it was, so a failed
            // load keeps the previous objects.
            fresh->release();
            return code;
        }
        say("Registered external data file %s", path.c_str());
    }
    if (external_) external_->release();
    external_ = fresh;
    return 0;
}

void DareDataManager::load_managed(const DareLdbFile* ldb, const char* runPath) {
    for (int i = 0; i < ldb->get_num(DareLdbFile::MANAGED); ++i) {
        const char* entry = ldb->get_path(DareLdbFile::MANAGED, i);
        const std::string path = resolve(runPath, entry);
        // The name is what follows the first '.' of the file name.
        const std::string file = std::filesystem::path(entry).filename().string();
        const size_t dot = file.find('.');
        // "kb.rules.txt" is registered as "rules.txt", with its extension, unlike the names of
        // object_name(). A file such as "rules" or "kb." is skipped and the load goes on.
        if (dot == std::string::npos || dot + 1 == file.size()) {
            say("Managed file '%s' has no name after a '.', not registered", path.c_str());
            continue;
        }
        const std::string name = file.substr(dot + 1);
        ace_add_managed_file(path.c_str(), name.c_str());
        say("Managing file '%s' as '%s'", path.c_str(), name.c_str());
    }
}

int DareDataManager::source_scripts(const DareLdbFile* ldb, const char* runPath, ScriptEngine* engine) {
    const int n = ldb->get_num(DareLdbFile::SSS);
    if (n <= 0) return 0;
    // A host without scripting can still load a list that names scripts; the message is the only
    // trace.
    if (!engine) {
        say("No script engine: %d script file(s) not sourced", n);
        return 0;
    }
    for (int i = 0; i < n; ++i) {
        const char* entry = ldb->get_path(DareLdbFile::SSS, i);
        // Checked right before each script, so scripts listed earlier have already run when a
        // later one is refused.
        if (!script_beneath(entry, runPath)) {
            say("Script file '%s' does not lie beneath the run directory: not sourced", entry);
            return ERR_SCRIPT;
        }
        try {
            if (engine->source(entry, runPath ? runPath : "") < 0) return ERR_SCRIPT;
        } catch (const AceException& e) {
            say_exception(e);
            return ERR_SCRIPT;
        }
        say("Script file %s successfully sourced.", entry);
        const char* ext = ace_file_extension(entry);
        if (ext && std::string(ext) == "jar") break;  // a jar brings the rest itself
    }
    return 0;
}

// The path a session's rule file may be read from, or an empty string when it is refused. Without
// a run directory only managed names are accepted.
std::string DareDataManager::allowed_rule_file(const char* rules, const char* runPath) {
    // A managed name maps to the path the ldb list registered for it (a
    // readable file's own name, answered before any registration, is no
    // managed name).
    const char* managed = ace_get_managed_file(rules);
    if (managed && std::strcmp(managed, rules) != 0) return managed;
    if (!runPath || !*runPath) return "";
    return beneath(runPath, rules);
}

// Gives the real path of entry if it lies below runPath, else an empty string. A path that cannot
// be resolved, such as that of a missing file, is refused as well. Comparing resolved paths keeps
// ".." parts from leading out of the directory unnoticed.
std::string DareDataManager::beneath(const char* runPath, const char* entry) {
    AceAttach arena;
    const char* base = ace_real_path(runPath, &arena);
    if (!base) return "";
    const char* file = ace_real_path(resolve(runPath, entry).c_str(), &arena);
    if (!file) return "";
    // Below the run directory: the real path begins with its real path and a
    // separator.
    const std::string b = base, f = file;
    // The separator keeps "/run" from matching "/runner/x", and is not doubled when the directory
    // is the root.
    const std::string prefix = b.back() == '/' ? b : b + "/";
    // The length test also refuses the directory itself.
    if (f.size() <= prefix.size() || f.compare(0, prefix.size(), prefix) != 0) return "";
    return f;
}

bool DareDataManager::script_beneath(const char* entry, const char* runPath) {
    if (!entry || !*entry) return false;
    // Either separator counts, as an engine may turn one into the other.
    std::string path = entry;
    std::replace(path.begin(), path.end(), '\\', '/');
    // An absolute entry is refused even if it points into the run directory.
    if (path[0] == '/') return false;
    // Any ".." part is refused, even in "a/../b", which would stay inside.
    for (const auto& part : std::filesystem::path(path))
        if (part == "..") return false;
    // Without a run directory the current one is taken, whereas allowed_rule_file() then refuses a
    // plain path.
    return !beneath(runPath && *runPath ? runPath : ".", entry).empty();
}

// Builds one session over base, configures it and hands it to the manager as a template.
// instantMode is 0 for a session made without the instant flag, 1 for one with it, and 2 for one
// confined to the instant records. Until add_template() takes the session over, each way out
// through an error code has to delete it.
int DareDataManager::create_template(const std::string& name, const std::string& source, const char* text,
                                     DastBaseRecall* base, const char* delset, const char* delsetEntry,
                                     DastSessionManager* manager, ScriptEngine* engine, const char* runPath,
                                     int instantMode) {
    auto* session = new DastSession(base, instantMode != 0);
    int rc = -1;
    try {
        // A null or empty text leaves rc at -1, so a session without configuration is refused like
        // a faulty one.
        if (text && *text) rc = session->config_session(text, reporter_);
    } catch (const AceException& e) {
        say_exception(e);
        rc = -1;
    }
    if (rc != 0) {
        say("Couldn't create session from %s", source.c_str());
        delete session;
        return ERR_CONFIG;
    }
    session->config().set_external_objects(external_);
    if (instantMode == 2) {
        // The instant records only: from the stored base's end to the
        // current one.
        AceAttach arena;
        auto* range = static_cast<uint32_t*>(arena.malloc(8));
        // With 1001 stored and 1051 current records the pair is 1001, 1051. The start is at least
        // 1 and the end no lower than the start, so without instant records both numbers are equal
        // and the pair cannot run backwards.
        range[0] = uint32_t(std::max(base->get_stored_num_records(), 1));
        range[1] = uint32_t(std::max(base->get_num_records(), int(range[0])));
        DastInfoList instantOnly;
        instantOnly.init_ranges(2, range);
        session->set_context(&instantOnly);
    } else if (delset) {
        // Deleted records must never show up: an unreadable set fails.
        if (session->load_delset(delset, reporter_) != 0) {
            say("Could not read deletion set %s, no session created.", delset);
            delete session;
            return ERR_FAILED;
        }
        say("Loaded deletion set %s", delsetEntry);
    }
    // The file's name comes from the configuration read above. A rule file that is refused or
    // unreadable is only reported, and the template is still created without rules, whereas an
    // unreadable deletion set ends the creation.
    if (const char* rules = session->config().get_rule_file(); rules && *rules) {
        const std::string path = allowed_rule_file(rules, runPath);
        if (path.empty())
            say("Rule file '%s' of session '%s' is neither a managed file nor below the run directory: "
                "the session has no rules",
                rules, name.c_str());
        else if (session->config().load_assess_logic(path.c_str(), reporter_) < 0)
            say("Rule file '%s' of session '%s' could not be read: the session has no rules", rules,
                name.c_str());
    }
    if (engine) {
        // The script hook comes last before registration, so it sees the session with its
        // configuration, deletions and rules in place; an exception from it drops the session.
        try {
            engine->session_init(session);
        } catch (const AceException& e) {
            say_exception(e);
            delete session;
            return ERR_SCRIPT;
        }
    }
    if (manager->add_template(name.c_str(), session, 1) < 0) {  // the manager deletes a refused one
        say("Error adding session %s from %s", name.c_str(), source.c_str());
        return ERR_ADD_TEMPLATE;
    }
    say("Session template '%s' from '%s' successfully loaded", name.c_str(), source.c_str());
    return 0;
}

// Creates the templates of every session file, or a single one named "default" from the main
// base's own configuration when the list has none. The first failure ends the work, and templates
// added before it stay with the manager.
int DareDataManager::create_templates(const DareLdbFile* ldb, const char* runPath, DastBaseRecall* combined,
                                      DastBase* main, DastBase* incremental, DastSessionManager* manager,
                                      ScriptEngine* engine) {
    const int n = ldb->get_num(DareLdbFile::SES);
    const char* delsetEntry = ldb->get_delete_bin();
    const std::string delset = listed(delsetEntry) ? resolve(runPath, delsetEntry) : std::string();
    const int instantMode = instantLoaded_ ? 1 : 0;
    if (n <= 0) {
        const std::string source = resolve(runPath, ldb->get_main_qvd());
        const int rc = create_template("default", source, main->get_session_config(), combined, nullptr,
                                       nullptr, manager, engine, runPath, instantMode);
        if (rc != 0) return rc;
        say("Created %d session(s)", 1);
        return 0;
    }
    // The further templates of every "ses" file.
    struct Further {
        const char* suffix;
        DastBaseRecall* base;
        bool delset;
        int mode;
    };
    // With an incremental base and instant extensions, "kb.person.ses" gives six templates:
    // person, person.main, person.ext, person.ins, person.main.ext and person.main.ins. With just
    // one of the two it gives three, and with neither only person.
    std::vector<Further> further;
    if (incremental || instantLoaded_) further.push_back({"main", main, false, 0});
    if (instantLoaded_) further.push_back({"ext", main, false, 2});
    if (incremental) further.push_back({"ins", incremental, false, 0});
    if (incremental && instantLoaded_) {
        further.push_back({"main.ext", main, false, 1});
        // The only further template over the combined base, and so the only one that gets the
        // deletion set.
        further.push_back({"main.ins", combined, true, 0});
    }
    const char* set = delset.empty() ? nullptr : delset.c_str();
    int made = 0;
    for (int i = 0; i < n; ++i) {
        const char* entry = ldb->get_path(DareLdbFile::SES, i);
        const std::string path = resolve(runPath, entry);
        std::string text;
        // An empty file is treated like a missing one, as no session can be configured from it.
        if (!read_whole(path, &text) || text.empty()) {
            say("File %s not found, no session created.", path.c_str());
            return ERR_SES_FILE;
        }
        const std::string name = object_name(entry);
        if (name.empty()) {
            say("Skipping session file %s because of invalid filename", path.c_str());
            return ERR_FILE_NAME;
        }
        int rc = create_template(name, path, text.c_str(), combined, set, delsetEntry, manager, engine,
                                 runPath, instantMode);
        if (rc != 0) return rc;
        ++made;
        for (const Further& f : further) {
            rc = create_template(name + "." + f.suffix, path, text.c_str(), f.base, f.delset ? set : nullptr,
                                 f.delset ? delsetEntry : nullptr, manager, engine, runPath, f.mode);
            if (rc != 0) return rc;
            ++made;
        }
    }
    say("Created %d session(s)", made);
    return 0;
}

// Loads everything the list names and makes it current. Up to the exchange of base_ an error
// leaves the previous base current; after it an error returns with the new base in place. The old
// templates stay until all the other parts have loaded.
int DareDataManager::load(const DareLdbFile* ldb, int mode, const char* runPath, int instant,
                          DastSessionManager* manager, ScriptEngine* engine) {
    if (!ldb || !manager) return ERR_FAILED;
    const char* listPath = ldb->get_ldb() ? ldb->get_ldb() : "";
    say("Loading ldb file %s", listPath);
    if (!listed(ldb->get_main_qvd())) return ERR_NO_MAIN;
    // Must run before the bases are loaded: a fresh base has only the map's reference and would be
    // swept away while still in use here.
    delete_unreferenced_bases();

    DastBase* main = nullptr;
    int rc = load_base(ldb, ldb->get_main_qvd(), runPath, mode, true, &main);
    if (rc != 0) return rc;
    if (listed(ldb->get_main_cfg())) {
        // The configuration base gets no reference from this method beyond the map's, so the sweep
        // at the end drops it unless something else holds it.
        DastBase* config = nullptr;
        rc = load_base(ldb, ldb->get_main_cfg(), runPath, mode, false, &config);
        if (rc != 0) return rc;
        if (main->reconfigure(config) != 0) {
            say("Could not reconfigure main base from %s", resolve(runPath, ldb->get_main_cfg()).c_str());
            return ERR_RECONFIGURE;
        }
        say("Main base successfully reconfigured");
    }

    DastBase* incremental = nullptr;
    DastBaseRecall* combined = main;
    if (listed(ldb->get_insert_qvd())) {
        rc = load_base(ldb, ldb->get_insert_qvd(), runPath, mode, false, &incremental);
        if (rc != 0) return rc;
        combined = DastMultiBase::create(main, incremental, reporter_);
        if (!combined) {
            say("Cannot load %s: the incremental base %s has not the fields of the main base", listPath,
                ldb->get_insert_qvd());
            return ERR_FAILED;
        }
    } else {
        // base_ needs a reference of its own whether it is the main base or the combined one, so
        // that the release below fits both cases.
        main->retain();
    }
    DastBaseRecall::release(base_);
    base_ = combined;

    // Reset first and set only once all extensions are in, so that after a failure diff() answers
    // -43 and transfer() does nothing.
    instantLoaded_ = 0;
    if (instant) {
        if (!listed(ldb->get_main_qvs())) return ERR_NO_INSTANT;
        if (incremental && !listed(ldb->get_insert_qvs())) return ERR_NO_INSTANT;
        say("Loading instant extension %s", ldb->get_main_qvs());
        if ((rc = load_instant(main, ldb->get_main_qvs(), runPath, false, "Base")) != 0) return rc;
        if (incremental) {
            say("Loading instant extension %s", ldb->get_insert_qvs());
            // The incremental base takes only the deletions from its extension, the main base all
            // of it.
            if ((rc = load_instant(incremental, ldb->get_insert_qvs(), runPath, true, "DelSet")) != 0)
                return rc;
        }
        instantLoaded_ = 1;
    }

    // These three steps come before the templates because create_template() hands external_ to
    // each session, looks up rule files among the managed names and calls the engine's
    // session_init().
    if ((rc = load_external(ldb, runPath)) != 0) return rc;
    load_managed(ldb, runPath);
    if ((rc = source_scripts(ldb, runPath, engine)) != 0) return rc;

    manager->clean_all_templates();
    rc = create_templates(ldb, runPath, combined, main, incremental, manager, engine);
    // Sessions cloned from the templates share the load's external objects.
    manager->set_external_objects(external_);
    // Tested only after the manager has the external objects, so it does not keep those of the
    // previous load when a template fails.
    if (rc != 0) return rc;
    // By now the previous base and the old templates have been given up, so bases that only they
    // held can go.
    delete_unreferenced_bases();
    say("Successfully loaded %s", listPath);
    return 0;
}

// ---- Locks ----

int DareDataManager::lock(const DareLdbFile* ldb, int mode, const char* runPath) {
    if (!ldb || !listed(ldb->get_main_qvd())) return ERR_NO_MAIN;
    const char* entry = ldb->get_main_qvd();
    const std::string path = resolve(runPath, entry);
    DastBase* base = find_base(path.c_str());
    if (!base) {
        const int rc = load_base(ldb, entry, runPath, mode, true, &base);
        if (rc != 0) {
            say("File %s could not be locked. Couldn't load files", entry);
            return rc;
        }
    }
    // The lock's reference comes on top of the map's, so the count stays above 1 and the sweep
    // passes the base over. Locks add up: two calls need two unlocks.
    const int count = base->retain();
    ++locks_[path];
    say("Successfully locked file %s, reference count: %d", entry, count);
    return 0;
}

int DareDataManager::unlock(const DareLdbFile* ldb, const char* runPath) {
    if (!ldb || !listed(ldb->get_main_qvd())) return ERR_NO_MAIN;
    const char* entry = ldb->get_main_qvd();
    const std::string path = resolve(runPath, entry);
    auto it = bases_.find(path);
    if (it == bases_.end()) {
        // A base no longer in the map has nothing to unlock, which counts as success.
        say("Successfully unlocked file '%s', no reference found", entry);
        return 0;
    }
    // Only a lock's own reference may be dropped here: the map's, the current
    // base's and the sessions' references stay.
    auto held = locks_.find(path);
    if (held == locks_.end() || held->second <= 0) {
        say("Cannot unlock file '%s': it is not locked", entry);
        return ERR_FAILED;
    }
    if (--held->second == 0) locks_.erase(held);
    // The map's reference remains, so the base normally stays loaded after its last unlock until a
    // sweep finds it unreferenced.
    const int count = DastBaseRecall::release(it->second);
    say("Successfully unlocked file '%s', reference count: %d", entry, count);
    if (count <= 0) {
        bases_.erase(it);
        delete_unreferenced_bases();
    }
    return 0;
}

// Carries the instant records of the previous list's main base over into the current base. It is
// meant to follow a load() with instant extensions; without one, or when the current main base has
// no extension, it returns 0 and changes nothing.
int DareDataManager::transfer(const DareLdbFile* ldb, const char* previousLdb, const char* runPath,
                              const char* buildPath, int mode) {
    if (!instantLoaded_ || !previousLdb || !ldb) return 0;
    DastBase* main =
        listed(ldb->get_main_qvd()) ? find_base(resolve(runPath, ldb->get_main_qvd()).c_str()) : nullptr;
    if (!main || !main->has_instant_extension()) return 0;
    const int64_t top = int64_t(main->get_to_block_id());
    DareLdbFile previous;
    const int read = previous.read_from_file(previousLdb, buildPath, runPath);
    // A result of 0 counts as a failure too, not just a negative one.
    if (read <= 0) {
        say("Could not read previous ldb file '%s': %d", previousLdb, read);
        return ERR_NO_MAIN;
    }
    if (!listed(previous.get_main_qvd())) return ERR_NO_MAIN;
    DastBase* old = nullptr;
    // The previous base enters the map without a further reference, so a later sweep removes it
    // once the transfer is over.
    int rc = load_base(&previous, previous.get_main_qvd(), runPath, mode, true, &old);
    if (rc != 0) return rc;
    if (!listed(previous.get_main_qvs())) return ERR_NO_INSTANT;
    const std::string name = instant_name(runPath, previous.get_main_qvs());
    // Both lists can name one file, and load_base() then gives the very base in use; going on
    // would load its extension again and move records onto themselves.
    if (old == main) return 0;  // the same base: nothing to carry over
    try {
        rc = old->load_instant_extension(name.c_str(), false);
    } catch (const AceException& e) {
        say_exception(e);
        rc = -1;
    }
    if (rc < 0) {
        say("Unable to load previous Instant Update Base Extension '%s#0.qvs'", name.c_str());
        return ERR_INSTANT_LOAD;
    }
    say("Instant Update Base Extension '%s#0.qvs' successfully loaded", name.c_str());
    // The records go to base_, which is the combined base when an incremental one is loaded, while
    // top was read from the main base before the previous one was loaded.
    const int moved = old->transfer_instant_records(base_, top, reporter_);
    if (moved < 0) {
        say("Error while transferring Instant Update records from previous main base: %d", moved);
        return ERR_TRANSFER;
    }
    say("Total number of Instant Update records transferred from previous main base: %d", moved);
    return 0;
}
