// The exported C++ interface of libqvcpp: the qv_ entry functions and the
// Quorvane classes through which a C++ program initialises the library,
// reads an ldb list, loads its data, opens sessions, searches and reads the
// results through cursors.
//
//   qv_init();
//   QuorvaneLdbFile ldb;            ldb.read_from_file("data.ldb", dir, dir);
//   QuorvaneReporter rep(on_message, on_error);
//   QuorvaneDataManager data(rep);  QuorvaneManager manager;
//   data.load(&ldb, 1, dir, 0, &manager, nullptr);
//   QuorvaneSession session;        manager.get_session(manager.create_session("", 0), &session);
//   QuorvaneSessionResult result;   session.search(&result, n, queries, modes, 0);
//   for (QuorvaneSuggestion s(&result); s.get_quality() >= 0; s.go_next()) ... s[field] ...
//
// The header names the kernel's classes only as opaque pointers; the one
// kernel header it includes is the scratch arena's (standard headers only),
// because QuorvaneContain is that arena.
//
// Ownership: a class that owns a kernel object (ldb list, data manager,
// session manager, session, result, reporter, container) can be moved but not
// copied. Cursors and timers own nothing and copy freely. Texts and arrays
// returned belong to the object that returned them and stay valid until it
// changes or is destroyed.
//
// Null rules: a member of an object without its kernel object answers -1 when
// it returns int and null when it returns a text, unless its comment says
// otherwise. Nothing here catches kernel exceptions (AceException); they reach
// the caller.
//
// Threads: qv_init once on the first thread that uses the library; every
// other thread calls qv_make_threadsafe before its first call into the kernel
// and qv_terminate_thread after its last. One object is used by one thread at
// a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ace/core/mem.h"

class AceReporter;
class AceTimer;
class DareDataManager;
class DareLdbFile;
class DastResult;
class DastSession;
class DastSessionManager;
struct DastCandidate;
struct DastStatus;
struct DastSuggestion;
class GenReporter;
class QuorvaneManager;
class QuorvaneScripting;  // server-side scripting (may be null)
class QuorvaneSessionResult;

// ---- Entry functions ----

// Calibrates the timers (10000 rounds) and switches the calling thread's
// allocator to pooled blocks of up to 2000 bytes. 0; throws std::bad_alloc
// when the pools cannot be set up.
int qv_init();
// Registers the calling thread with the kernel (its own allocator, its own
// time-analysis record). 0.
int qv_make_threadsafe();
// Undoes qv_make_threadsafe for the calling thread. 0.
int qv_terminate_thread();
// Sets every trace switch named in text (blank, ';' or '|' separated) to
// value; a text the trace parser refuses changes nothing. 0, also for null.
int qv_trace_on(const char* text, int value);
// Keeps a copy of path as the resources path (null clears it). 0.
int qv_set_resources_path(const char* path);
// The resources path last set; null when none is set. The text stays valid
// until the next qv_set_resources_path.
const char* qv_get_resources_path();
// The platform's signal hook; nothing to do on this platform. 0.
int qv_signal_handler();

// ---- Support classes ----

// A scratch arena that receives memory the library hands out (the texts of
// QuorvaneDataManager::diff). Every block stays valid until the container is
// destroyed; moving a container moves its blocks.
class QuorvaneContain : public AceAttach {
  public:
    QuorvaneContain() = default;
    ~QuorvaneContain() = default;
    QuorvaneContain(QuorvaneContain&& other) noexcept { take_all(other); }
    // Frees this container's blocks and takes other's.
    QuorvaneContain& operator=(QuorvaneContain&& other) noexcept;
    QuorvaneContain(const QuorvaneContain&) = delete;
    QuorvaneContain& operator=(const QuorvaneContain&) = delete;

    // A new block of size bytes; null for a negative size or when memory is
    // exhausted.
    void* alloc(int size);

  private:
    friend class QuorvaneDataManager;
    AceAttach* at() { return this; }
};

// Message callback: gets every message without a kind (and every message
// when there is no error callback); its answer is the reporter's answer.
using QuorvaneMessageFunc = int (*)(const char* text);
// Error callback: gets the messages that carry a kind, with the kind
// ("iQVRN_0000" information, "wQVRN_0000" warnings and errors).
using QuorvaneErrorFunc = int (*)(const char* text, const char* kind);

// The kernel's message sink made of two plain callbacks.
class QuorvaneReporter {
  public:
    // No reporter.
    QuorvaneReporter() = default;
    // A reporter over the callbacks (the error callback may be null; a null
    // message callback drops the messages it would get).
    QuorvaneReporter(QuorvaneMessageFunc message, QuorvaneErrorFunc error);
    // Deletes the reporter; when it is the process default, the default is
    // cleared first.
    ~QuorvaneReporter();
    QuorvaneReporter(QuorvaneReporter&& other) noexcept;
    QuorvaneReporter& operator=(QuorvaneReporter&& other) noexcept;
    QuorvaneReporter(const QuorvaneReporter&) = delete;
    QuorvaneReporter& operator=(const QuorvaneReporter&) = delete;

    // Replaces the reporter by a new one over the callbacks (the old one is
    // deleted; a default it was is cleared). 0.
    int init(QuorvaneMessageFunc message, QuorvaneErrorFunc error);
    // Makes the reporter the process default. 0; -1 without a reporter.
    int set_as_default();
    // Clears the process default, whichever reporter it is. 0; -1 without a
    // reporter.
    int clear_default();
    // The kernel reporter, or null.
    AceReporter* get_internal_reporter() const;

  private:
    GenReporter* reporter_ = nullptr;  // owned; null when none was made
};

// A handle on one of the kernel's named timers (shared by every handle of the
// same name; the timer outlives the handles). It measures whenever it is
// started and stopped, whatever the timer trace switches say.
class QuorvaneTimer {
  public:
    // The registry's timer of that name (cpu: process CPU time instead of the
    // wall clock); none for a null name or one longer than 480 characters.
    QuorvaneTimer(const char* name, int cpu);

    // Each 0; -1 without a timer. Starting a running timer or stopping a
    // stopped one changes nothing.
    int start();
    int stop();
    // Back to stopped with zero totals.
    int reset();
    // The number of measurements started so far; the elapsed seconds go to
    // *seconds when it is given. -1 without a timer.
    int get_seconds(double* seconds) const;

  private:
    AceTimer* timer_ = nullptr;  // in the process-wide registry; not owned
};

// ---- Data loading and the session manager ----

// An ldb list: the files and scripts of one loadable data set.
class QuorvaneLdbFile {
  public:
    QuorvaneLdbFile();
    ~QuorvaneLdbFile();
    QuorvaneLdbFile(QuorvaneLdbFile&& other) noexcept;
    QuorvaneLdbFile& operator=(QuorvaneLdbFile&& other) noexcept;
    QuorvaneLdbFile(const QuorvaneLdbFile&) = delete;
    QuorvaneLdbFile& operator=(const QuorvaneLdbFile&) = delete;

    // Reads the list name, tried joined to second_dir, then to first_dir,
    // then as given. The number of entry lines; -1 when this list was read
    // before (the first list stays), for a null name, when no file opens or
    // at an entry that is refused.
    int read_from_file(const char* name, const char* first_dir, const char* second_dir);
    // The name as given to read_from_file; null before.
    const char* get_ldb() const;
    // The "main_qvd" path; null when absent.
    const char* get_main_qvd() const;
    int get_num_sss_files() const;
    // Script file i; null outside 0 to get_num_sss_files() - 1.
    const char* get_sss_file(int i) const;
    int get_num_sss_dependencies() const;
    // The "sss_dependencies" entries; null when there are none.
    const char* const* get_sss_dependencies() const;
    // Every file of the list in one array (built once, kept): *files is set
    // to it; their number.
    int get_file_list(const char* const** files);

    DareLdbFile* get_internal() const { return ldb_.get(); }

  private:
    std::unique_ptr<DareLdbFile> ldb_;  // null when it could not be made
};

// What the last call of a data manager, manager or session said of itself:
// code 0 and an empty text after a call that did not fail; after a failed call
// (a negative code) the code and the kernel's reason: the last lines the kernel
// reported on the calling thread while the call ran ("" when it said nothing,
// as for a call on an empty object).
struct QuorvaneError {
    int code = 0;
    std::string text;
};

// Loads, locks, unlocks and updates the data an ldb list names.
class QuorvaneDataManager {
  public:
    // A data manager writing its messages to reporter's kernel reporter (the
    // reporter must outlive the data manager).
    explicit QuorvaneDataManager(const QuorvaneReporter& reporter);
    // Deletes the data manager, which releases the data it loaded.
    ~QuorvaneDataManager();
    QuorvaneDataManager(QuorvaneDataManager&& other) noexcept;
    QuorvaneDataManager& operator=(QuorvaneDataManager&& other) noexcept;
    QuorvaneDataManager(const QuorvaneDataManager&) = delete;
    QuorvaneDataManager& operator=(const QuorvaneDataManager&) = delete;

    // Loads the bases of ldb in a load mode (0 read, 1 map, 2 map and lock,
    // 3 map and touch), with or without instant update, and puts the session
    // templates into manager. The "sss" scripts are sourced by the engine of
    // scripting (none without one). The kernel's code (0 success); -1
    // without ldb or manager.
    int load(QuorvaneLdbFile* ldb, int mode, const char* dir, int instant, QuorvaneManager* manager,
             QuorvaneScripting* scripting);
    // Loads the main base when needed and counts one more reference to it.
    int lock(QuorvaneLdbFile* ldb, int mode, const char* dir);
    // Counts one reference less; the base is released at zero.
    int unlock(QuorvaneLdbFile* ldb, const char* dir);
    // Moves instant-update data from the list previous to ldb's bases.
    int transfer(QuorvaneLdbFile* ldb, const char* previous, const char* dir, const char* second_dir,
                 int mode);
    // Drops the bases nobody uses any more. 0.
    int maintenance();
    // Applies instant-update lines; the two report texts are allocated in
    // contain. -1 without contain.
    int diff(const char* text, int* microseconds, unsigned long long* figure, int* applied, int* warnings,
             const char** warning_text, const char** report_text, QuorvaneContain* contain);
    // 1 when the instant-update data is consistent (or there is none), 0 when
    // not.
    int check_instant_consistency();
    // 1 after a load with instant update that succeeded, else 0.
    int has_instant_loaded();
    // 1 when a base is loaded, else 0.
    int has_recall_base();
    // The loaded base's encoding; null without a base.
    const char* get_base_encoding();
    // The records of the loaded data; 0 without a data manager.
    unsigned int get_num_records();

    // The code and reason of the last tracked call (see QuorvaneError).
    const QuorvaneError& last_error() const { return error_; }

  private:
    QuorvaneError error_;  // the last tracked call
    std::unique_ptr<DareDataManager> manager_;  // null when it could not be made
};

class QuorvaneSession;

// The session templates and live sessions of the loaded data.
class QuorvaneManager {
  public:
    // A session manager with a time-out of 30 seconds.
    QuorvaneManager();
    // Deletes every template and live session; sessions borrowed by
    // QuorvaneSession objects then answer as empty sessions.
    ~QuorvaneManager();
    QuorvaneManager(QuorvaneManager&& other) noexcept;
    QuorvaneManager& operator=(QuorvaneManager&& other) noexcept;
    QuorvaneManager(const QuorvaneManager&) = delete;
    QuorvaneManager& operator=(const QuorvaneManager&) = delete;

    // A new session cloned from the template name ("", "new" or "default":
    // the default template). Its id; -1 for a null name or without
    // templates, -2 for an unknown template (reported to the default
    // reporter), -3 when the template cannot be cloned.
    int create_session(const char* name, int auto_flag);
    // Lends the live session id to session (which never deletes it and finds
    // it again on each call). 0; -1 for a null session object or an unknown
    // id (session is then empty).
    int get_session(int id, QuorvaneSession* session);
    // Destroys the session id. 0.
    int destroy_session(int id);
    // Destroys every session idle for longer than ms milliseconds (nothing
    // for 0 or less). 0.
    int destroy_timedout_sessions(int ms);
    // Deletes every template (live sessions stay). 0.
    int clean_all_templates();
    int get_num_sessions();
    // *names is set to the manager's array of template names (valid until
    // the templates change); their number.
    int get_template_names(const char* const** names);

    DastSessionManager* get_internal() const;

    struct Impl;

    // The code and reason of the last tracked call (see QuorvaneError).
    const QuorvaneError& last_error() const { return error_; }

  private:
    QuorvaneError error_;  // the last tracked call
    std::shared_ptr<Impl> impl_;  // shared with the sessions that borrow from it
};

// ---- Sessions ----

// A search session: owned by the object (a clone) or borrowed from a
// QuorvaneManager. The members that produce a result store it in a
// QuorvaneSessionResult (deleting the result it held) and answer -1 without
// a session or a result object, 0 when the kernel gave no result, else 1.
// Query lists are a count and two arrays, the query texts and the mode names
// (DastOptions names such as "approx", or one character of
// "-#!>?<0123456789+*"), one entry per session field.
class QuorvaneSession {
  public:
    QuorvaneSession() = default;
    // A clone of other's session, owned by this object; empty when other is
    // empty or the session cannot be cloned.
    QuorvaneSession(const QuorvaneSession& other);
    ~QuorvaneSession();
    QuorvaneSession(QuorvaneSession&& other) noexcept;
    QuorvaneSession& operator=(QuorvaneSession&& other) noexcept;
    QuorvaneSession& operator=(const QuorvaneSession&) = delete;

    // Deletes an owned session, forgets a borrowed one. 0.
    int clean();
    // The session, or null (also once the manager has destroyed a borrowed
    // one).
    DastSession* get_internal() const;

    // ---- Result-producing operations ----

    int search(QuorvaneSessionResult* result, int count, const char* const* queries, const char* const* modes,
               int delay_transform);
    int assess(QuorvaneSessionResult* result, int count, const char* const* queries,
               const char* const* modes);
    // The cross correlation of the current field values; with field, then
    // that field's candidates and statuses.
    int suggest(QuorvaneSessionResult* result, int delay_transform, const char* field);
    // Sets the field's query and mode and processes it; with a result
    // object the new result goes there. Without one: 1 when the kernel took
    // the update, 0 when not.
    int update(QuorvaneSessionResult* result, const char* field, const char* query, const char* mode);
    // Clears the field's query; with a result object, then a result with the
    // statuses, and with sample set the field's values within the context as
    // its alternatives (the result's current field).
    int clear(QuorvaneSessionResult* result, const char* field, int sample, int reevaluate);
    int undo(QuorvaneSessionResult* result, int suggest);
    int redo(QuorvaneSessionResult* result, int suggest);
    // Entries from (inclusive) to (exclusive) of the cached result; -1 and -1
    // give the whole result, no longer cached.
    int view(QuorvaneSessionResult* result, int from, int to);
    // The listed records ("a-b|c|...") sorted by the sort fields, entries
    // from to to. 0 with a result, -1 without a session or result object or
    // when the kernel gave none.
    int get_row(QuorvaneSessionResult* result, const char* records, const char* sort_fields, unsigned from,
                unsigned to, int reverse);
    // The counted values of a field.
    int count_field(QuorvaneSessionResult* result, const char* field, const char* query, const char* mode,
                    int freq_sort, int reverse, int group, const char* relation, const char* related,
                    int disable_blank, int dedup_aliases, int group_equidistant, int collapse_numeric,
                    int min_value, int num_cands, int max_dist);

    // ---- Other operations ----

    // Hands result's result to the session as its cached result (result is
    // empty afterwards). The kernel's code; -1 without a session or result.
    int cache(QuorvaneSessionResult* result);
    // Applies the pending result transformations to result's result.
    int transform_res(QuorvaneSessionResult* result);
    // Narrows the context by the field. 1; -1 without a session.
    int select(const char* field);
    int multi_select(int count, const char* const* queries, const char* const* modes);
    // Sets every field's query and mode without evaluating.
    void sync_session(int count, const char* const* queries, const char* const* modes);
    // 0 without a session.
    int activate_instant_snapshot();
    int reset_timer(int level);
    // Remaining time in milliseconds.
    int get_remaining_time();
    // Switches to a combination (null: keep) and sets the overrides; weights
    // has one entry per field (null: none).
    int set_globals(const char* combination, const int* weights, int min_value, int max_dist, int num_suggs);
    int set_field_rescales(const int* rescales);
    // Bits 1 strings, 2 qualities, 4 alternatives.
    void set_result_type(int bits);
    // 0 without a session.
    int set_abstraction_level(const char* name);
    int clear_abstraction();
    // Stores the auto flag and returns it; 0 without a session.
    int set_auto(int auto_flag);

    // ---- The session's configuration ----

    const char* get_name() const;
    const char* get_script_function() const;
    // 0 without a session.
    int get_num_fields() const;
    int get_num_combi() const;
    int get_field_index(const char* name) const;
    const char* get_field_name(int index) const;
    // The empty text without a session or for an unknown index.
    const char* get_field_method(int index) const;
    int get_field_properties(int index) const;
    int get_field_weight(int index) const;
    int get_field_rescale(int index) const;
    int get_max_dist() const;
    int get_min_value() const;
    int get_num_suggs() const;
    // Null or -1 for an unknown combination index.
    const char* get_combination_name(int combination) const;
    // "FlexForm" or "FixedForm".
    const char* get_combination_type(int combination) const;
    int get_combi_max_dist(int combination) const;
    int get_combi_min_conf(int combination) const;
    int get_combi_num_suggs(int combination) const;
    // -1 for a flex form, an unknown combination or a field outside it.
    int get_combi_field_weight(int field, int combination) const;

    // The character of a call mode: modes 0 to 17 give the characters of
    // "-#!>?<0123456789+*", -1 (noop) a blank, anything else -1.
    static int get_mode_code(int mode);

    // The code and reason of the last tracked call (see QuorvaneError).
    const QuorvaneError& last_error() const { return error_; }

  private:
    QuorvaneError error_;  // the last tracked call
    friend class QuorvaneManager;
    struct Borrow;

    DastSession* session_ = nullptr;  // the session; for a borrowed one the last seen pointer
    Borrow* borrow_ = nullptr;        // owned: the manager and id of a borrowed session; null when owned
};

// ---- Results and cursors ----

class QuorvaneSuggestion;
class QuorvaneStatus;
class QuorvaneAlternative;

// The relation of one candidate to the context.
enum QVAlternativeStatus { ALT_NOT_IN_CONTEXT = 1, ALT_UNDETERMINED = 2, ALT_IN_CONTEXT = 3 };

// The result of a session operation (owned).
class QuorvaneSessionResult {
  public:
    QuorvaneSessionResult();
    ~QuorvaneSessionResult();
    QuorvaneSessionResult(QuorvaneSessionResult&& other) noexcept;
    QuorvaneSessionResult& operator=(QuorvaneSessionResult&& other) noexcept;
    QuorvaneSessionResult(const QuorvaneSessionResult&) = delete;
    QuorvaneSessionResult& operator=(const QuorvaneSessionResult&) = delete;

    // Deletes the current result and takes result (a DastResult, may be
    // null). 0.
    int init(void* result);
    DastResult* get_internal() const { return result_.get(); }

    // The figures; -1 without a result unless said otherwise.
    int get_num_suggs() const;
    int get_max_suggs() const;
    int get_num_fields() const;
    // The candidates of a field; 0 for a field outside.
    int get_num_alts(int field) const;
    // The current field, whose candidates get_alternative(cursor, n) reads;
    // -1 for none.
    int get_alt_field() const;
    int get_size_context() const;
    // 0 without a result.
    int get_category() const;
    // Never null: the empty text when there is none.
    const char* get_reason() const;
    const char* get_rule() const;
    // 0 without a result.
    int can_undo() const;
    int can_redo() const;

    // Point a cursor at entry n and set its rank to n (the cursor keeps the
    // result object it was made for). 0 when there is such an entry, -1 when
    // not.
    int get_suggestion(QuorvaneSuggestion* cursor, int n) const;
    int get_field_status(QuorvaneStatus* cursor, int n) const;
    // Candidate n of the current field / of a field.
    int get_alternative(QuorvaneAlternative* cursor, int n) const;
    int get_alternative(QuorvaneAlternative* cursor, int field, int n) const;
    int get_first_sugg(QuorvaneSuggestion* cursor) const { return get_suggestion(cursor, 0); }
    int get_first_field(QuorvaneStatus* cursor) const { return get_field_status(cursor, 0); }
    int get_first_alt(QuorvaneAlternative* cursor) const { return get_alternative(cursor, 0); }

  private:
    friend class QuorvaneSession;
    friend class QuorvaneSuggestion;
    friend class QuorvaneStatus;
    friend class QuorvaneAlternative;
    // Deletes the result and takes r.
    void store(DastResult* r);

    std::unique_ptr<DastResult> result_;  // null when empty
};

// Cursors read entries of a result object by index each time they are used:
// after the object received another result they read that one (or nothing),
// never freed memory. The result object must outlive its cursors.

// Walks the suggestions (records matching the whole query).
class QuorvaneSuggestion {
  public:
    // Points at suggestion 0 of result's result; at nothing without one.
    explicit QuorvaneSuggestion(const QuorvaneSessionResult* result = nullptr);

    // Moves to the next suggestion of the cursor's result object. 0 when
    // there is one, -1 when not.
    int go_next();
    // The suggestion's index in the result; -1 when pointing at nothing.
    int get_idx() const;
    // Overall quality 0 to 255.
    int get_quality() const;
    int get_num_strings() const;
    // The record's string of a field: the empty text when unset, null
    // outside the fields or without strings.
    const char* operator[](int field) const;
    // -1 without field qualities or outside the fields.
    int get_field_quality(int field) const;
    // Null outside the fields, the empty text when none.
    const char* get_field_info(int field) const;
    // The empty text when none.
    const char* get_record_info() const;
    // 1 or 0.
    int has_strings() const;
    int has_qualities() const;
    int has_field_infos() const;
    int has_record_info() const;

  private:
    friend class QuorvaneSessionResult;
    const DastSuggestion* current() const;

    const QuorvaneSessionResult* result_;  // the object go_next reads from
    const QuorvaneSessionResult* source_;  // the object the current entry comes from; null: none
    int rank_ = 0;                         // index of the current entry
};

// Walks the per-field statuses.
class QuorvaneStatus {
  public:
    // The relation of a field to the context.
    enum State {
        EMPTY = 0,
        NO_MATCH = 1,
        UNDETERMINED = 2,
        OUTSIDE_CONTEXT = 3,
        IN_CONTEXT = 4,
        DEFINES_CONTEXT = 5
    };

    // Points at the status of field 0; at nothing without a result.
    explicit QuorvaneStatus(const QuorvaneSessionResult* result = nullptr);

    // -1 when pointing at nothing (the rank stays); otherwise the status of
    // the next field: 0, or -1 past the last.
    int go_next();
    int get_rank() const { return rank_; }
    const char* get_field_name() const;
    // The field's current query.
    const char* get_string() const;
    // EMPTY when pointing at nothing.
    State get_status() const;
    // The character of the call mode the field was last queried in.
    int get_mode() const;
    int get_best_qual() const;
    int get_weight() const;
    // Upper estimate of the field's values within the context.
    int num_records() const;

  private:
    friend class QuorvaneSessionResult;
    const DastStatus* current() const;

    const QuorvaneSessionResult* result_;
    const QuorvaneSessionResult* source_;
    int rank_ = 0;
};

// One candidate of one field (moved with QuorvaneSessionResult::get_alternative).
class QuorvaneAlternative {
  public:
    // Points at candidate 0 of the result's current field; at nothing
    // without a result.
    explicit QuorvaneAlternative(const QuorvaneSessionResult* result = nullptr);

    int get_rank() const { return rank_; }
    const char* get_rep() const;
    int get_num_hits() const;
    int get_quality() const;
    // ALT_NOT_IN_CONTEXT when pointing at nothing.
    QVAlternativeStatus get_context_status() const;

  private:
    friend class QuorvaneSessionResult;
    const DastCandidate* current() const;

    const QuorvaneSessionResult* source_;  // the object the current entry comes from; null: none
    int field_ = -1;                       // the field of the current candidate
    int rank_ = 0;
};

// ---- Server-side scripting ----

class ScriptEngine;
struct Tcl_Interp;

// Server-side scripting for a C++ program: a Tcl interpreter for the
// library, and one script engine (Tcl or Java, chosen by the kinds of the
// script files) that QuorvaneDataManager::load sources the "sss" scripts
// with and that runs session hooks.
//
//   QuorvaneScripting s;  s.init(on_message, on_error);
//   s.init_engine(scripts, n, library_path, data_dir, nullptr, 0, 64, nullptr, nullptr, nullptr);
//   data.load(&ldb, 1, dir, 0, &manager, &s);  s.session_hook(&session, ...);
//   s.close_engine();  s.terminate();
//
// The object owns its engine, interpreter and reporter: it can be moved, not
// copied, and its destructor closes the engine and frees the interpreter and
// the reporter. Only terminate shuts Tcl down for the process (after which
// Tcl cannot be used again), so a program calls it once, at its end.
class QuorvaneScripting {
  public:
    QuorvaneScripting() = default;
    ~QuorvaneScripting();
    QuorvaneScripting(QuorvaneScripting&& other) noexcept;
    QuorvaneScripting& operator=(QuorvaneScripting&& other) noexcept;
    QuorvaneScripting(const QuorvaneScripting&) = delete;
    QuorvaneScripting& operator=(const QuorvaneScripting&) = delete;

    // Makes the interpreter (once; throws AceException when Tcl or the
    // package "qvkol" 90.0 cannot be loaded) and a new reporter over the
    // callbacks (a reporter that drops everything for a null message
    // callback), which replaces and frees an earlier one and becomes the
    // scripting reporter. 0.
    int init(QuorvaneMessageFunc message, QuorvaneErrorFunc error);
    // Closes an earlier engine, then makes a Java engine when the scripts
    // are ".class" or ".jar" files, else a Tcl engine (which needs init
    // first: -1 without an interpreter), and tells it the data directory,
    // the resources directory ("resources" under the library path's third
    // parent) and the Tcl package directory ("interface/tqi" there). The
    // Java class path: each script under data_dir, class_path_entry, each
    // class_path_files entry under data_dir, the jars of "lib" under the
    // library path's second parent and "interface/jqi/jqi.jar" under its
    // third, when present. 0; -1 when the scripts mix Java and Tcl.
    int init_engine(const char* const* scripts, int num_scripts, const char* library_path,
                    const char* data_dir, const char* const* class_path_files, int num_class_path_files,
                    int heap_size, const char* vm_options, const char* class_path_entry,
                    const char* error_dir);
    // 0 no engine, 1 Tcl, 2 Java.
    int get_type() const { return type_; }
    // The engine's answer; -1 without an engine.
    int set_precision(int precision);
    // Runs the hook of the engine on the session with one query and mode
    // name per field; the result goes to result (deleting the one it held):
    // 0. -1 without an engine, a session or a result object, or when the
    // hook gives no result (result then keeps its old one).
    int session_hook(QuorvaneSession* session, int count, const char* const* queries,
                     const char* const* modes, QuorvaneSessionResult* result, const char* hook);
    // Deletes the engine. 0.
    int close_engine();
    // Deletes the interpreter and shuts Tcl down for the process; frees the
    // reporter (the scripting reporter is reset first when it is this one).
    void terminate();

    ScriptEngine* get_internal() const { return engine_; }
    // The resources directory the last init_engine derived.
    const char* get_resources_dir() const;

  private:
    // 0 no known kind, 1 Tcl, 2 Java, -1 both.
    static int check_script_type(const char* const* scripts, int num_scripts);
    void free_interp(bool finalize);
    void free_reporter();

    Tcl_Interp* interp_ = nullptr;
    ScriptEngine* engine_ = nullptr;
    int type_ = 0;
    AceReporter* reporter_ = nullptr;
    std::unique_ptr<char[]> resources_;
};
