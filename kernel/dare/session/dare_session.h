// DastSession: one search session on one base. It owns the session
// configuration (session fields and combinations), the context of records
// in scope, the undo/redo history, the cached result of the last search, the
// session timer and the per-session overrides of weights and limits.
//
//   DastSession s(base, true);                  // base: one reference taken
//   s.config_session(configText, rep);          // fields and combinations
//   DareMultiQuery q(2, texts, modes);          // one query and mode per field
//   DastResult* r = s.search(&q, false);        // caller owns r; null on failure
//
// A search recalls only the fields whose query, mode or free-search flag
// changed (or whose recall a released selection dropped), evaluates the
// active combination's fixed form and builds a DastResult with one status
// per field, the suggestions (records, paged and sequenced per quality
// group) and, with result type bit 4, every queried field's alternatives.
//
// Every change to a field's query, mode, free-search flag, selection number
// and recall graph is recorded in the history as one step per command;
// apply_history replays a step back (undo) or forward (redo).
//
// Instant update: a session on a base with an instant extension holds one
// reference to a published snapshot, taken when it is cloned without its
// template's snapshot (init_instant_update) and activated on the base when
// it is constructed, cloned and on activate_instant_snapshot. Searches hold
// the base's instant lock shared, so activation waits for running searches.
//
// A session takes no locks: one thread at a time.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/mem.h"
#include "dare/result/dare_logic.h"
#include "dare/session/dare_session_config.h"
#include "dare/session/dare_session_context.h"
#include "dare/session/dare_session_query.h"
#include "dast/method/dast_info_list.h"

class AceReporter;
class ContextSorter;
class AceSnapshot;
class DareFixedConfig;
class DareFlexConfig;
class DareFlexEval;
struct DareFlexFieldStore;
class DastFlexCache;
struct DareRescaleChange;
class DareMultiQuery;
class DareSortHolder;
class DastBaseRecall;
class DastResult;
class DastRecord;
class TeraResult;
class TeraTeaser;

// One change recorded in a session's history.
struct DareHistoryEntry {
    // Kinds.
    enum Kind {
        MARKER = 0,
        QUERY = 1,
        MODE = 2,
        FS_FLAG = 3,
        SELECTION = 4,
        GRAPH = 5,
        COMBINATION = 8,
        CURRENT_FIELD = 13,
        RESULT_TYPE = 14,
        ABSTRACTION = 15,
    };

    DareHistoryEntry* next = nullptr;
    int field = 0;  // session index; 0 for session-wide kinds
    int kind = MARKER;
    int64_t oldValue = 0, newValue = 0;   // the int kinds
    std::string oldText, newText;         // QUERY
    bool hasOld = false, hasNew = false;  // QUERY: whether a text was given

    // A text change (null for none).
    static DareHistoryEntry* text(int field, const char* oldText, const char* newText);
    // An int change of kind.
    static DareHistoryEntry* value(int kind, int field, int64_t oldValue, int64_t newValue);
    // Whether old and new values are equal (texts: the same text or both absent).
    bool unchanged() const;
};

// The undo and redo lists of a session.
class DareSessionHistory {
  public:
    // The count above which the undo list is cut, and the entries it keeps.
    static constexpr int MAX_ENTRIES = 400;
    static constexpr int KEEP_ENTRIES = 200;
    enum Direction { UNDO = 0, REDO = 1 };

    DareSessionHistory() = default;
    ~DareSessionHistory() { clear(); }
    DareSessionHistory(const DareSessionHistory&) = delete;
    DareSessionHistory& operator=(const DareSessionHistory&) = delete;

    // Frees both lists; count 0; recording on.
    void clear();
    // Takes entry (owned from now on): discarded while recording is off and
    // for an unchanged non-marker; otherwise the redo list is freed and the
    // entry pushed on the undo list, which is cut when the count exceeds 400
    // (the newest 200 entries and the rest up to the next marker stay).
    void record(DareHistoryEntry* entry);
    // Pushes a marker on the list unless it is empty or begins with one.
    void open_step(Direction list);
    // The first entry of the list: a non-marker moves to the other list and
    // is returned (still owned by the history); a marker is freed and null
    // returned; null for an empty list.
    DareHistoryEntry* pop(Direction direction);
    // Frees the markers at the top of the list: steps that recorded nothing
    // (a command that changed nothing) are no step to undo or redo.
    void skip_empty_steps(Direction direction);
    // Attaches other's entries in front of the newest undo entry (they
    // belong to the open step) and frees other; while recording is off, or
    // for an empty other, other is only freed.
    void append(DareSessionHistory* other);

    // Whether a step can be undone / redone (some non-marker entry waits).
    bool can_undo() const { return has_entry(undo_); }
    bool can_redo() const { return has_entry(redo_); }
    int get_count() const { return count_; }
    void set_recording(bool on) { recordingOff_ = !on; }
    bool is_recording() const { return !recordingOff_; }
    // Entries of the undo / redo list (markers included).
    int undo_length() const { return length(undo_); }
    int redo_length() const { return length(redo_); }
    // The undo list, newest first.
    const DareHistoryEntry* undo_list() const { return undo_; }

  private:
    static void free_list(DareHistoryEntry* e);
    static bool has_entry(const DareHistoryEntry* list);
    static int length(const DareHistoryEntry* list);
    // Cuts the undo list once the count exceeds MAX_ENTRIES (see record).
    void cut();

    int count_ = 0;
    DareHistoryEntry* undo_ = nullptr;
    DareHistoryEntry* redo_ = nullptr;
    bool recordingOff_ = false;
};

// The context-sorter type of an abstraction sort word, as get_row and
// add_context_sort_key take it: "MIN" 4 (smallest value of the group), "MAX"
// 8 (largest), any other word and null 2 (first record).
int sort_abstr_type(const char* word);

class DastSession {
  public:
    // Result type bits.
    static constexpr int RESULT_STRINGS = 1;
    static constexpr int RESULT_QUALITIES = 2;
    static constexpr int RESULT_ALTERNATIVES = 4;
    // Kinds of update_status.
    enum ContextChange {
        CHANGE_REPLACED = -1,
        CHANGE_NONE = 0,
        CHANGE_SEARCH = 1,
        CHANGE_RELEASED = 2,
        CHANGE_HISTORY = 3
    };
    // The evaluation time limit without a running timer, in seconds.
    static constexpr int DEFAULT_EVAL_SECONDS = 10;

    // ---- Construction and lifetime ----

    // A session on base (one reference taken; the base must live until the
    // session is destroyed): no fields until config_session runs.
    DastSession(DastBaseRecall* base, bool instantEnabled);
    // Deletes the cached result, releases the snapshot (none here), the
    // history, the context, the fields' state and the configuration (which
    // releases the base).
    ~DastSession();
    DastSession(const DastSession&) = delete;
    DastSession& operator=(const DastSession&) = delete;

    // Parses a configuration string into the session configuration, binds
    // every session field to the base and initialises the context with the
    // default combination. 0; -1 after a report.
    int config_session(const char* text, AceReporter* rep);
    // A new session with a copy of this session's configuration (the texts
    // given to config_session, applied again), a copy of its context's base
    // record list, an empty history and no cached result. Null when the
    // configuration cannot be made again.
    DastSession* clone(bool keepSnapshot, AceReporter* rep) const;
    // Asks the base to activate the session's snapshot (limits and blend;
    // searches of other sessions wait meanwhile). The base's answer: 0, or
    // -1 when activation failed. A session without instant update on a base
    // with an extension does not switch the base's (shared) instant update
    // off: it keeps to the stored records by its context instead.
    int activate_instant_snapshot();
    // Starts the session on the base's newest snapshot: the snapshot held
    // before is given back, the newest one retrieved (when instant update is
    // enabled) and activated; given (null for none) united with the instant
    // records and the deleted records taken out becomes the context's base
    // record list; without instant update (on a base with an extension) the
    // stored records of given (or all of them) become it. 0, or the
    // activation's failure.
    int init_instant_update(const DastInfoList* given);
    // The snapshot held; null for none.
    AceSnapshot* get_snapshot() const { return snapshot_; }
    // Deletes the cached result. 0.
    int drop_cached_result();
    // Drops the cached result and keeps r (owned from now on).
    void cache_result(DastResult* r);
    // Hands the cached result to the caller; the slot is empty afterwards.
    DastResult* take_cached_result();
    const DastResult* get_cached_result() const { return cached_; }

    // ---- Search ----

    // One search: one query and call mode per session field. A new result
    // owned by the caller; null when the query's number of entries differs
    // from the number of fields (nothing changed then) or the evaluation
    // failed. delay_transform leaves the display transformations for later.
    DastResult* search(const DareMultiQuery* query, bool delayTransform);
    // Sets field i's query, mode and free-search flag; a change invalidates
    // the field. What invalidate_field returned (0 when nothing changed); -1
    // for an unknown field.
    int set_field_query(int i, const char* query, int mode, bool fsMode);
    // Releases field i's selection and drops the recall of its dependency
    // closure. 2 when a selection was released, else 0; the logic ids whose
    // recall was dropped are added to *mask (may be null).
    int invalidate_field(int i, DareMask* mask);
    // The active combination's evaluation (query null for a search). Caller
    // owns the result; null on failure.
    TeraResult* top_level_evaluation(const char* query, AceReporter* rep);
    // The fixed form; query: a control field's text or null.
    TeraResult* fixedform(DareFixedConfig* config, const char* query, bool createStrings, AceReporter* rep);
    // The flex form: query names the input fields ("|"-separated; null or
    // empty: the configuration's). Caller owns the result; null when there
    // is nothing to evaluate or on failure (check report). Defined with the
    // flex evaluation (dare/flex), which sits above the session.
    TeraResult* flexform(DareFlexConfig* config, const char* query, bool createStrings, AceReporter* rep);
    // The input and output fields of a flex evaluation: every input field
    // whose query is pending is searched freely (process_fs_query); its
    // recall graph (held in store, which outlives the evaluation) and its
    // evaluation entries become the input, the configuration's output fields
    // link the entries of their base fields. An output field without input
    // is warned about unless DISABLE_MISSING_OUTPUT_FIELD_WARNINGS is set.
    // The number of input fields, 0 when there is nothing to evaluate, -1 on
    // failure (also for the conflict of check_single_detection).
    int make_fields(DareFlexEval* eval, DareFlexConfig* config, TeraResult* result, const char* query,
                    DareFlexFieldStore* store, AceReporter* rep);
    // A "DETECT_SINGLE" input field's own base field must not be a
    // free-search field of another of the input fields ids: otherwise both
    // messages are reported and -1 returned. 0.
    int check_single_detection(const std::vector<int>& ids, AceReporter* rep);
    // A control field's query (modes arrayop, exact, approx). 1 when the
    // field is selected, 0 when not or skipped, -1 on failure.
    int control_query(int i, AceReporter* rep);
    // Record-list recall (arrayop: the listed ids; exact: the listed ids
    // within the context). Caller owns the result.
    TeraResult* special_recall(int mode, const char* query);
    // The evaluation entries of the logic's fields into fields (room for the
    // logic's field count). Their count; -1 on failure.
    int prepare_eval_fields(const DareLogic& logic, std::vector<DareField*>* fields, DareFixedConfig* config,
                            AceReporter* rep);
    // Recalls field i. 0 or -1.
    int process_query(int i, AceReporter* rep);
    // Every field's status against the context. 0.
    int update_status(int contextChange);
    // The record set that restricts an evaluation through field i (negative:
    // none): the field's hits within the context, the context's records, or
    // absent for no restriction. Lists live in arena.
    DastInfoList context_from_field(int i, AceAttach* arena, int defaultMode, const char* defaultQuery,
                                    AceReporter* rep);
    // Replays one history step (UNDO or REDO). A new result (caller owns it):
    // with suggestions the evaluation of the queries replayed, else an empty
    // result with the statuses.
    DastResult* apply_history(int direction, bool withSuggestions, AceReporter* rep);
    // Applies the selections again in selection order. 0, or -1.
    int reselect_fields(AceReporter* rep);
    // The flex form of control field cfield over input field ifield, whose
    // query holds alternatives separated by "|" (at most 256): each
    // alternative is searched freely (mode fs_complete when mode names
    // complete, else fs_detect) and evaluated by the control field's flex
    // form; the input field then holds the whole text, the recalls of all
    // alternatives united and their flex caches merged, and the control
    // field the results of all of them. The number of alternatives (1
    // without "|"), -1 on failure (check reports).
    int evaluate_flexform_alternatives(const char* cfield, const char* ifield, const char* mode,
                                       AceReporter* rep);
    // The session indexes of the fields named in text ("|"-separated, at
    // most 128) into out; unknown names are warned about and skipped; their
    // number. Without text the flex configuration's input fields.
    int parse_input_fields(std::vector<int>* out, const char* text, const DareFlexConfig* config,
                           AceReporter* rep);
    // The most ids a record list gives without a positive limit (64 MB).
    static constexpr int MAX_RECORD_LIST_IDS = 1 << 24;
    // The record ids of a list "a-b|c|..." below numRecords into *ids
    // (arena). Their number; 0 for an empty text (or no valid part); -1 for
    // a null text and, with a message, when the total count exceeds a
    // positive limit or, without one, MAX_RECORD_LIST_IDS.
    static int parse_record_list(const char* text, uint32_t** ids, AceAttach* arena, int limit,
                                 int64_t numRecords, AceReporter* rep);

    // ---- Session commands (dare_session_command.cpp) ----
    //
    // Every command that changes the session opens a history step first, so
    // that one undo takes back one command. select, count, dedup_context,
    // widen_context and assess keep the cached result (a later suggest still
    // hands out the copy of the last search); the others drop it.

    // Narrows the context by the field's selection, with a selection number
    // when numbered. 0 ("Unrecognized session field: %s") -1.
    int select(const char* field);
    // Releases every selection, sets every field's query and mode from
    // query, recalls the changed fields (in parallel when the process-wide
    // single-field setting and the field allow it) and selects the fields
    // given a query, all under one selection number. 0; -1 with "Wrong
    // number of fields specified to select record." for a query of another
    // size, or a failed recall.
    int multi_select(const DareMultiQuery* query);
    // Releases the named fields (n names). 0; -1 at the first unknown name
    // (names before it stay released; statuses not updated).
    int deselect(const char* const* fields, int n);
    // Clears the field's query (releasing its selection first); with
    // reevalVolatile the fields whose recall was dropped are recalled and
    // selected again. 0; -1 for an unknown field.
    int clear(const char* field, bool reevalVolatile);
    // Clears every field and resets the context. 0.
    int clear_all();
    // Releases every selection (the base record list stays): the fields
    // recalled within the context drop their recall and the selected fields
    // their selection numbers. 2; 0 when no field restricted the context.
    int clear_context();
    // Sets the field's query and mode and recalls it when needed (or with
    // force). 0; -1 for an unknown field or a failed recall.
    int update(const char* field, const char* query, int mode, bool force);
    // update without force, then a result with the field's candidates (a
    // sample for the mode empty). Null on failure.
    DastResult* update_result(const char* field, const char* query, int mode);
    // Gives fieldTo fieldFrom's query and mode and shares fieldFrom's recall
    // when both are configured alike. 0; -1 for unknown or equal fields, or
    // fields configured differently.
    int copy_result(const char* fieldFrom, const char* fieldTo);
    // Sets every field's query and mode from query without evaluating. 0.
    int synchronize_fields(const DareMultiQuery* query);

    // The settings of count.
    struct CountArgs {
        const char* query = nullptr;
        int mode = 0;
        bool freqSort = false, reverse = false;
        int group = 0;
        const char* relation = nullptr;  // "SUM", "MIN", "MAX" or "DEDUP"
        const char* relField = nullptr;  // session field of the relation
        int disableBlank = 0, dedupAliases = 0, groupEquidistant = 0, collapse = 0, enforceGroups = 0,
            removeEmpty = 0;
        int minValue = -1, maxAlt = -1, maxDist = -1;
    };
    // The field's values within the context, counted, as candidates of the
    // field. Null for an unknown field, a bad relation or a failed count; an
    // empty result with the statuses for a field that cannot be counted.
    DastResult* count(const char* field, const CountArgs& args);
    // Counts every field given a mode in query over the context, each
    // against the queries of the others (base cross count): per counted
    // field the values of its first group as candidates (quality 255, their
    // numbers of records), frequency-sorted where freqSort[i] is set
    // (ascending with reverse[i]); without a counted field a result with
    // no candidates. Null when the count fails.
    DastResult* cross_count(const DareMultiQuery* query, const int* freqSort, const int* reverse, int maxAlt,
                            bool noBlank);
    // The field's recall made within the context becomes its recall graph.
    // 0; -1 for an unknown field.
    int persist_result(const char* field);
    // The number of occurrences of entry in the field's base field,
    // regardless of the context; -1 with "Session field '%s' could not be
    // found." (by index: "Session field with index %i could not be found.").
    int64_t get_total_count(const char* field, const char* entry);
    int64_t get_total_count_by_idx(int index, const char* entry);
    // Keeps the first record per value of the field in the context (into
    // saveField's recall when given). 0; -1 for an unknown or uncountable
    // field, or the count's failure code.
    int dedup_context(const char* field, bool global, const char* saveField);
    // Widens the context to every record sharing a value of the field with
    // it. 0, or -1 as dedup_context.
    int widen_context(const char* field, const char* saveField);

    // Searches the abstract base of the fields named in fieldnames (n
    // names; none: the base's overall abstraction) from now on. 0; -1 when
    // there is no such abstraction.
    int set_abstraction(const char* const* fieldnames, int n);
    // The same with the names joined by "&" ("": the overall abstraction).
    int set_abstraction_level(const char* name);
    // Back to the session's own base. 0.
    int clear_abstraction();
    // Sorting the rows of get_row by a field's abstraction: sortAbstr 2
    // FIRST, 4 MIN, 8 MAX (others: no sorter); a leading "-" or "+" of the
    // name is skipped. The number of keys.
    int add_context_sort_key(const char* sortField, int sortAbstr);
    int clear_context_sort_key();
    // The context's records start..end (-1: all; reverse counts from the
    // end), or those of recordList ("a-b|c|..."), sorted by sortField
    // ("[+-][<>]name ..."), as suggestions. Null on failure.
    DastResult* get_row(const char* recordList, const char* sortField, int start, int end, bool reverse,
                        int sortAbstr);
    // A copy of the cached result's suggestions from..end (-1: all), or a
    // new evaluation (logic: a logic text for this evaluation only).
    DastResult* suggest(const char* logic, bool delayTransform, int from = 0, int end = -1);
    // The cached result itself (from <= 0 and to -1; the session gives it
    // up), else a copy of its suggestions from..to. Null without one.
    DastResult* view(int from, int to);
    // An empty result over every field with the statuses.
    DastResult* result();
    // result() with the field's values within the context as its
    // alternatives; null for an unknown field.
    DastResult* generate_sample(const char* field);
    // Adds the field's candidates to r and fills the statuses. 0; -1 for an
    // unknown field or a null result.
    int suggest_field(DastResult* r, const char* field);
    // Replaces the raw values of the suggestions of r by their display forms
    // where the fields ask for it. 0; -1 for a null result.
    int transform_res(DastResult* r);
    // The quality qual (0..255) through the field's rescale table; with
    // empty, the field's default value for empty entries through it when
    // that value is positive. -1 for an unknown field or a quality outside
    // 0..255.
    int reshape_quality(const char* field, int qual, bool empty) const;
    // Adds the candidates of the field's recall graph in the groups at or above
    // minValue to teaser as matches of their queries (aliases too with
    // withAlias). 0 for an unknown field or a field without graph, else the
    // teaser's code.
    int fill_teaser(TeraTeaser* teaser, const char* field, bool withAlias, int minValue) const;
    // Replays the newest step back (undo) or forward (redo).
    DastResult* undo(bool withSuggestions);
    DastResult* redo(bool withSuggestions);

    // Every field's evaluation entry drops its cached recall state (quality
    // and flex caches) and its query. The number of fields that held a query.
    int drop_cached_queries();
    // Assesses query by the configuration's rules (an empty result with the
    // statuses without rules): the rules search under their combinations and
    // decide the category of the result they hand back. Null when no rule
    // decides or a step fails.
    DastResult* assess(const DareMultiQuery* query);

    // ---- Result building ----

    // The result of an evaluation (null allowed: statuses only); start and
    // end page through the suggestions (end below start: no end). The
    // session keeps a copy as its cached result.
    DastResult* build_result(TeraResult* evaluation, bool delayTransform, int start, int end);
    // One status per field into result. 0.
    int result_build_status(DastResult* result);
    // The suggestions of evaluation into result. Their number.
    int build_suggestions(DastResult* result, TeraResult* evaluation, int wanted, bool delayTransform,
                          int start, int end);
    // Field i's recall as its alternatives; flags: 1 leading "-BLANK-", 2
    // trailing "..." (the value list was cut), 4 with 2 every candidate
    // undetermined. 0.
    int build_alternatives(DastResult* result, int i, int flags);
    // The values of field i within the context as its alternatives (a field
    // without query shows what it holds). 0.
    int build_sample(DastResult* result, int i);
    // Up to limit values of field i within the context into result. The
    // listing's flags for build_alternatives; -1 for a field without base
    // field, a null result or a failed listing ("rc").
    int get_field_cands(int limit, TeraResult* result, bool hasDefault, int i);
    // The best quality field i gives record (0..255; -1 none); *best the
    // position of the best value. While suggestions are built, the flex
    // caches of every session field's entries for the field's base field
    // raise the qualities of its values (unless the trace switch
    // "RESULT_DISABLE_FLEX_CACHE_QUALITY" is set).
    int field_quality(int i, uint32_t record, int* best, AceAttach* arena);
    // Field i's string of record in arena.
    const char* field_string(int i, uint32_t record, bool delayTransform, int best, AceAttach* arena);
    // A text as field i shows it (marked, suggestion transform, multi values).
    const char* display_string(int i, const char* text, AceAttach* arena, bool multiValued, int index);

    // ---- History and timer ----

    DareSessionHistory& history() { return history_; }
    int get_history_count() const { return history_.get_count(); }
    // The timer's operations (session timer "session" with the run time).
    // The timer starts with the first reset_timer; until then it is not
    // running and an evaluation has the default limit.
    void reset_timer(int level) {
        timer_.reset(level);
        timerStarted_ = true;
    }
    int64_t get_remaining_time() const { return timer_.get_remaining_time(); }
    int64_t get_usable_time() const { return timer_.get_usable_time(); }
    bool is_timer_running() const { return timerStarted_ && timer_.is_running(); }
    void limit_time(int percent) { timer_.limit_time(percent); }
    DareSessionTimer& timer() { return timer_; }

    // ---- Accessors ----

    int get_num_records() const;
    int get_num_build_fields() const;
    const char* get_encoding() const;
    int get_build_index(const char* name) const;
    // Records of the context when restricted, else number of records - 1.
    int64_t get_context_size();
    int get_field_num_unique(const char* name) const;
    const char* get_field_display(const char* name) const;
    int set_field_display(const char* name, const char* mode);
    int get_field_rescale(int index) const;
    int get_field_weight(const char* name) const;
    int get_field_weight_by_index(int index) const;
    // 0; -1 for an index outside the fields or a weight outside 0..255.
    int set_field_weight(int index, int weight);
    const DareFlexConfig* get_flex_config(int index) const;
    int get_min_conf() const;
    int get_max_dist() const;
    int get_num_suggs() const;
    // Whether a limit comes from somewhere: an override set or an active
    // combination (without either the getters give the defaults 190, 50, 100).
    bool has_min_conf() const { return minConf_ >= 0 || config_.get_active_combination(); }
    bool has_max_dist() const { return maxDist_ >= 0 || config_.get_active_combination(); }
    bool has_num_suggs() const { return numSuggs_ >= 0 || config_.get_active_combination(); }
    void set_min_conf(int v) { minConf_ = v; }
    void set_max_dist(int v) { maxDist_ = v; }
    void set_num_suggs(int v) { numSuggs_ = v; }
    // Switches the combination when named, copies the weights (n entries or
    // null: overrides removed) and sets the three overrides. 0; -1 for an
    // unknown combination.
    int set_globals(const char* combination, const int* weights, int n, int minConf, int maxDist,
                    int numSuggs);
    // The field's default value (0..255) and penalty: 1; its shape: 0. -1
    // for an unknown field, a value outside 0..255 or a shape whose table
    // cannot be made (the field keeps its table and settings then).
    int set_field_def_value(const char* name, int quality);
    int set_field_penalty(const char* name, int value);
    int set_field_shape(const char* name, const char* shape);
    int set_field_force_exact(const char* name);
    // The session field searches the n named base fields after its own from
    // now on (free search, flex forms); clones keep them. n; -1 for an
    // unknown field (check report), n of 0 or less, a field that searches
    // more than its own base field already, or a name that no base field
    // has (check report; none of the names kept).
    int set_flexform_fields(const char* field, int n, const char* const* names);
    int set_query_transform(const char* name, TeraTransform* t);
    int set_result_transform(const char* name, TeraTransform* t);
    int set_run_time(int ms);
    int get_result_type() const { return resultType_; }
    int set_result_type(int bits);
    int get_current_field() const { return currentField_; }
    int set_current_field(int index);
    int set_logic(const char* text, AceReporter* rep);
    // 1 when switched, 0 when active already, -1 when unknown.
    int switch_active_combination(const char* name);
    int switch_combination(int index);
    // The switch as an entry of the step that is open (assess).
    int switch_combination_within_step(int index);
    // Appends a session field for the base field indexField. -1 with a
    // check report for an unknown base field, a 129th field or a name that
    // holds a character of the logic grammar ("()&|:,!" or a blank), which
    // would change the default combination's logic.
    int add_session_field(const char* name, const char* indexField);
    int create_default_combination(AceReporter* rep);
    // The name of the template the session was made from (null: none) and
    // the auto flag its host stored; a clone copies the flag, not the name.
    const char* get_name() const { return name_.empty() ? nullptr : name_.c_str(); }
    void set_name(const char* name) { name_ = name ? name : ""; }
    int get_auto() const { return auto_; }
    void set_auto(int value) { auto_ = value; }
    // Records not in the deletion set become the context's base list (null
    // path: base list dropped). 0; -1 when the file cannot be read.
    int load_delset(const char* path, AceReporter* rep);
    // The set becomes the context's base record list (null drops it).
    int set_context(const DastInfoList* records);
    // The sort criteria of the suggestions (see DareSessionConfig).
    int set_sort_order(const char* text) { return config_.set_sort_order(text); }
    // Sample size of a field without query.
    int get_sample_size() const { return sampleSize_; }
    // Each field's mode character and its query (masked unless
    // TIME_ANALYSIS_QUERY_STRINGS is set), joined by '.'.
    const char* get_summary(AceAttach* arena) const { return config_.get_summary(arena); }

    int num_fields() const { return int(fields_.size()); }
    DareSessionFieldQuery* get_field(int index) const {
        return index >= 0 && index < num_fields() ? fields_[size_t(index)] : nullptr;
    }
    DareSessionFieldQuery* get_field(const char* name) const;
    int get_field_index(const char* name) const { return config_.get_field_index(name); }
    DareSessionConfig& config() { return config_; }
    const DareSessionConfig& config() const { return config_; }
    DareSessionContext& context() { return context_; }
    DastBaseRecall* get_base() const { return dataBase_; }
    bool is_instant_enabled() const { return instantEnabled_; }
    // The selection counter, raised before a new selection number is given.
    int next_selection() { return ++selectionCounter_; }

  private:
    // (Re)creates the per-field state after the configuration changed and
    // initialises the context with the first combination.
    int bind_fields();
    void clear_fields();
    // Initialises the context with the first combination's logic (an empty
    // logic for none or a flex form) over the base's records.
    void init_context();
    // The effective weight of field i (override, else the combination's).
    int weight_of(int i) const;
    // A rescale change of the field's search entry and its configuration
    // entry; nothing changes when the new table cannot be made. 0; -1.
    int change_field_rescale(DareSessionFieldQuery* f, DareRescaleChange next);
    // The dependency closure of a logic id in the first combination's logic.
    DareMask closure_of(int logicId) const;
    // Suggestion building steps.
    void prefill(DastRecord* record, uint32_t id, const DareSortHolder& holder);
    void fill(DastRecord* record, uint32_t id, const DareSortHolder& holder, bool delayTransform);
    // The candidates that the fields in mode fs_detect or fs_complete
    // recalled for field i's base field, as field i's alternatives (status
    // 2; the current field unchanged). Their number; -1 without result or
    // field.
    int add_fs_alternatives(DastResult* result, int i);
    // Narrows the context by field i's dependency closure (numbered: each
    // applied field takes the next selection number). 4 when the context is
    // then restricted to no record, else 1; 0 when nothing changed.
    int narrow_context(int i, bool numbered);
    // Releases every selection. 2, or 0 when nothing was selected.
    int release_selections();
    // The field of a name, warning "Unrecognized session field: %s" when
    // unknown.
    int known_field(const char* name);
    // The abstract base of mask (0: the own base) becomes the base searched.
    int switch_abstraction(uint64_t mask);
    // Makes the abstract base of mask (0 or none: the own base) the base
    // searched, without history. The mask now searched.
    uint64_t apply_abstraction(uint64_t mask);
    // A history entry when the history records.
    void record(DareHistoryEntry* e) { history_.record(e); }

    DareSessionConfig config_;  // fields and combinations; holds the base reference
    // The configuration steps, for clones: a text given to config_session
    // (second empty), a field added (name, index field), the default
    // combination made (both empty), or a field's free-search fields set
    // (name, the base field names each ended by a null character).
    std::vector<std::pair<std::string, std::string>> configTexts_;
    enum ConfigStep { STEP_TEXT = 0, STEP_FIELD = 1, STEP_DEFAULT = 2, STEP_FS_FIELDS = 3 };
    std::vector<int> configSteps_;
    std::string name_;
    int auto_ = 0;
    std::vector<DareSessionFieldQuery*> fields_;  // owned; index = session index
    std::vector<int> weights_;                    // per-session weight overrides; empty: none
    int minConf_ = -1, maxDist_ = -1, numSuggs_ = -1;
    int selectionCounter_ = 1;
    DastBaseRecall* dataBase_;  // the base searched (not an extra reference)
    AceAttach selectArena_;     // record lists the context holds for selections
    DareSessionContext context_;
    DareSessionHistory history_;
    DastResult* cached_ = nullptr;  // owned
    int currentField_ = -1;
    int resultType_ = RESULT_STRINGS;
    int sampleSize_ = 100;
    DareSessionTimer timer_;
    bool timerStarted_ = false;        // reset_timer was called
    AceSnapshot* snapshot_ = nullptr;  // the snapshot held (one reference); null for none
    bool instantEnabled_;
    std::map<std::string, std::unique_ptr<ContextSorter>> sortKeys_;  // context sort keys by base field name
    bool hasSortKeys_ = false;
    // While suggestions are built: per base field index the flex caches of
    // the session fields' entries (not owned; at most 128 each).
    std::vector<std::vector<DastFlexCache*>> flexTable_;
};
