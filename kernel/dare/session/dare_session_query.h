// The query side of a session field: DareSessionFieldQuery keeps what a
// session field holds between searches (query, call mode, free-search flag,
// recall graph, selection, context status and the evaluation entry of its
// base field) and recalls it; beside it the query objects that rate records
// of a field during evaluation and display (BlankQuery, CompleteQuery,
// DareLimitQuery, DareMultiLimitQuery, DareOrQuery).
//
// A field's life within a session: set_query marks it changed (and drops
// its recall); the search pipeline processes changed fields
// (process_fixed_query, or the session's control query for a field without
// base field), which clears the mark; clear returns it to empty. Every
// change is recorded in the session's history when one is given.
//
// Context statuses (colours): 0 empty, 1 red (no candidate), 2 grey
// (undetermined), 3 orange (candidates only outside the context), 4 green
// (candidates in the context), 5 black (the field defines the context).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ace/core/mem.h"
#include "dare/result/dare_field.h"
#include "dare/result/dare_logic.h"
#include "dast/method/dast_info_list.h"
#include "tera/result/query.h"
#include "tera/result/scan_graph.h"

class AceReporter;
struct DareFieldConfig;
class DareSessionContext;
class DareSessionField;
class DareSessionHistory;
class DastBaseFieldRecall;
class DastBaseRecall;
class TeraTransform;
struct DastFieldLimit;
struct TeraCand;

// Calls visit(edge, group, cand) on every candidate of every edge of every
// node of graph (none without graph), in graph order, until visit returns
// true. Whether it did.
template <class Visit>
bool dare_visit_graph_cands(const TeraScanGraph* graph, Visit&& visit) {
    if (!graph) return false;
    for (int i = 0; i < graph->num_nodes; ++i)
        for (TeraScanGraph::Edge* e = graph->nodes[i].edges; e; e = e->next)
            for (TeraCandGroup* g = e->result ? e->result->groups : nullptr; g; g = g->next)
                for (TeraCand* c = g->head; c; c = c->next)
                    if (visit(*e, *g, c)) return true;
    return false;
}

// Rates the empty value 255 and every other value 0 (mode exact, empty query).
class BlankQuery : public TeraQuery {
  public:
    int eval(const char* s) override { return !s || !*s ? 255 : 0; }
};

// Rates the empty value 255 and shorter values higher: 255 minus the byte
// length, at least 0 (mode complete, empty query).
class CompleteQuery : public TeraQuery {
  public:
    int eval(const char* s) override;
};

// A base-id interval [from, to) of a field, optionally followed by a query
// that answers outside it.
class DareLimitQuery : public TeraQuery {
  public:
    // next is retained (may be null); field is not owned.
    DareLimitQuery(DastBaseFieldRecall* field, uint32_t from, uint32_t to, TeraQuery* next);
    ~DareLimitQuery() override;
    // 1 exactly for the interval [0, 1) (the empty value only).
    bool check() override { return from_ == 0 && to_ == 1; }
    // 255 inside the interval, else the next query's answer or 0.
    int eval_id(int key) override;
    // The string's base id through the field, then as eval_id.
    int eval(const char* s) override;

  private:
    DastBaseFieldRecall* field_;
    uint32_t from_, to_;
    TeraQuery* next_;  // retained; may be null
};

// Several base-id intervals of a field (copied), optionally followed by a
// query that answers outside them.
class DareMultiLimitQuery : public TeraQuery {
  public:
    DareMultiLimitQuery(DastBaseFieldRecall* field, int n, const DastFieldLimit* limits, TeraQuery* next);
    ~DareMultiLimitQuery() override;
    int eval_id(int key) override;
    int eval(const char* s) override;
    int num_limits() const { return int(limits_.size()); }

  private:
    struct Limit {
        uint32_t from, to;
    };
    DastBaseFieldRecall* field_;
    std::vector<Limit> limits_;
    TeraQuery* next_;  // retained; may be null
};

// The best of the field's queries of every "|"-part of a text.
class DareOrQuery : public TeraQuery {
  public:
    // The most parts kept in their given order; longer lists are ordered by
    // byte length.
    static constexpr int ORDERED_PARTS = 16;

    // Splits text at every "|" (escapes not honoured) and makes the field's
    // query of each non-empty part for mode (no forced exactness).
    DareOrQuery(DastBaseFieldRecall* field, const char* text, int mode, AceReporter* rep);
    ~DareOrQuery() override;
    // -2 when some part cannot rate by key; else the best part's answer.
    int eval_id(int key) override;
    // 0 for no or the empty string; -1 without parts; else the best part's
    // rating (stopping at 255; with more than 16 parts starting from the
    // parts of the string's length).
    int eval(const char* s) override;
    // The differing, non-empty marks of the parts joined by "|"; s when none.
    const char* mark(const char* s, AceAttach* arena) override;
    int num_parts() const { return int(parts_.size()); }
    // Number of part ratings made by eval since construction (a measure of
    // the length ordering's effect).
    int64_t ratings() const { return ratings_; }

  private:
    std::vector<TeraQuery*> parts_;  // retained; null for an empty part
    std::vector<int> lengths_;       // with more than 16 parts: byte length of each part, ascending
    bool keysSupported_ = true;
    int64_t ratings_ = 0;
};

// The query state of one session field.
class DareSessionFieldQuery : public DareFieldOwner {
  public:
    // State flags.
    static constexpr int CHANGED = 0x100;
    static constexpr int ABSTRACTION_SWITCHED = 0x400;
    static constexpr int FREE_SEARCH = 0x800;
    // set_query change bits.
    static constexpr int MODE_CHANGED = 0x1;
    static constexpr int QUERY_CHANGED = 0x2;
    static constexpr int FS_CHANGED = 0x4;
    // The state bit of a recall graph made by free search (process_fs_query).
    static constexpr uint32_t GRAPH_FREE_SEARCH = 0x800;
    // The state bit of a control field's graph (its candidates are records).
    static constexpr uint32_t GRAPH_CONTROL = 0x400;
    // The longest query kept, in bytes.
    static constexpr size_t MAX_QUERY_BYTES = 8192;

    // The state of field (not owned) over base (not owned; its field of the
    // session field's base index becomes entry 0's field). Entry 0 takes the
    // configuration of the field's first evaluation entry.
    DareSessionFieldQuery(DareSessionField* field, DastBaseRecall* base, int64_t numRecords);
    ~DareSessionFieldQuery() override;
    DareSessionFieldQuery(const DareSessionFieldQuery&) = delete;
    DareSessionFieldQuery& operator=(const DareSessionFieldQuery&) = delete;

    // ---- DareFieldOwner ----
    int get_index() const override;
    const char* get_name() const override;
    int get_eval_type() const override;
    // 1 (ALL) for a control field, else the configured display.
    int get_effective_alias_display() const override;
    TeraScanGraph* get_global_graph() const override { return graph_; }

    // ---- Queries ----

    // Takes a new query: a mode of 0 (empty) makes it none; over 8192 bytes
    // it is cut before a split UTF-8 sequence; "..." keeps the current
    // query; "-BLANK-" clears it unless the base field takes blank queries
    // (flag 0x400), which take it as text. Change bits (MODE_CHANGED,
    // QUERY_CHANGED, FS_CHANGED); any change marks the field CHANGED and
    // drops its recall.
    int set_query(const char* query, int mode, bool fsMode, DareSessionHistory* history);
    // No query, mode empty, recall dropped, entry 0 reset, status 0.
    void clear(DareSessionHistory* history);
    // The query after the query transform (cached until the query changes);
    // null without query.
    const char* get_transformed_query(AceReporter* rep = nullptr);
    // A query through transform in arena: part by part for a query holding
    // "|" (every part of one of 256 or more parts too); a copy without
    // transform. Null for a null query.
    static const char* query_transform(TeraTransform* transform, const char* query, AceAttach* arena);
    // The byte length to which a query of len bytes is cut (at most 8192, no
    // UTF-8 sequence split).
    static size_t cut_length(const char* query, size_t len);

    // Recalls the field in fixed form. 1 when the field restricts the
    // context afterwards, 0 when not, -1 on failure (check reports; a field
    // whose recall failed keeps its previous graph).
    int process_fixed_query(DareSessionContext* context, DareSessionHistory* history, AceReporter* rep);
    // Recalls the field in free search: the free-search form of the query
    // (every "|" a blank) is scanned over the field's base fields (its own
    // and its free-search fields; fs_scan), the graph becomes the field's
    // recall and every edge is resolved into the flex cache of its base
    // field's entry (fs_resolve). The scan runs in mode fs_complete for that
    // mode, else fs_detect. 1 when the field restricts the context
    // afterwards, 0 when not (also for mode noop or no query), -1 on failure
    // (check reports: a control field, a failed scan). A plain base and a
    // multi base are searched alike.
    int process_fs_query(DareSessionHistory* history, DastBaseRecall* base, AceReporter* rep);
    // Makes the evaluation entries of the configured free-search entries
    // whose base field the base has, for a field that holds none yet. Their
    // number (0 when it holds some already).
    int add_free_search_entries();
    // Whether the field holds a recall graph of free search.
    bool has_free_search_graph() const { return graph_ && (graph_->state & GRAPH_FREE_SEARCH); }
    // Gives every evaluation entry a new, empty flex cache. 0.
    int prepare_fs_cache();
    // The free-search scan graph of query over the field's base fields in
    // mode (null when nothing is found or query is empty); the caller owns
    // it. Base fields the detectors name as taking initials get the
    // initials candidates of one-letter words, and edges holding pattern
    // hits give the entry of their base field a secondary query.
    TeraScanGraph* fs_scan(DastBaseRecall* base, const char* query, int mode, AceReporter* rep);
    // Resolves every edge of the field's graph through the entry of the
    // edge's base field. 0; -1 without graph.
    int fs_resolve();
    // Adds the initials candidates of the query word from position to
    // position + 1 of graph for every base field in mask (see the .cpp). 0.
    int initials_candidates(TeraScanGraph* graph, int position, uint64_t mask);
    // The range-mode graph of query within context; null on failure.
    TeraScanGraph* limit_context(DareSessionContext* context, const char* query, AceReporter* rep);
    // The query object that rates this field's values during evaluation;
    // null for none (a control field, no usable query). Caller owns it.
    TeraQuery* make_query(AceReporter* rep);

    // ---- The recall graph ----

    // Stores graph (history kind 5), context masks cleared.
    void set_global_graph(TeraScanGraph* graph, DareSessionHistory* history);
    // Stores graph with masks, no history.
    void set_graph_with_masks(TeraScanGraph* graph, DareMask masks);
    // Searches base from now on (an abstract base of the session's base, or
    // the base itself): the base field of the same index becomes the
    // evaluation entry's field; the recall graph is kept.
    void rebind_base(DastBaseRecall* base);
    // Whether the recall graph's candidates name records of the base
    // searched rather than rows of the field: a control field's graph or a
    // control graph. An abstraction switch maps such graphs (a graph computed
    // within the context holds the field's rows, which every abstraction of
    // the base reads through its own info map).
    bool holds_record_graph() const;
    // Hands the graph to the caller; the field holds none afterwards.
    TeraScanGraph* take_global_graph();
    // Releases the graph (no history).
    void drop_global_graph();
    // Drops the graph (history kind 5) and the caches of entry 0.
    void invalidate(DareSessionHistory* history);

    // ---- Settings with history ----

    void set_mode(int mode, DareSessionHistory* history);
    void set_fs_mode(bool on, DareSessionHistory* history);
    // The selection number (hit count): > 0 while the field restricts the
    // context.
    void set_num_hits(int n, DareSessionHistory* history);
    // A query text set directly (history kind 1; no cut, no marks).
    void set_query_text(const char* text, DareSessionHistory* history);

    // ---- Status ----

    // Works out the context status (see the header comment) against
    // context; type: 0 query update without recall, 1 search or selection,
    // 2 released selection, 3 undo or redo, -1 context replaced. The status.
    int update_context_status(DastBaseRecall* base, DareSessionContext* context, int type);
    // The records of every candidate of the graph, united (arena); absent
    // without graph. computed: the graph's limits flag.
    DastInfoList get_context_ids(bool* computed, AceAttach* arena);
    // The records of a candidate of an edge tagged id (-1: the candidate's
    // own infos).
    DastInfoList get_info_list(const TeraCand* cand, int id, AceAttach* arena);

    // ---- Accessors ----

    DareSessionField* field() const { return field_; }
    DareField* get_dare_field() const { return entry_; }
    // Evaluation entries: 0 the field's own base field, then one per
    // free-search field (FS_FIELDS), in configuration order.
    int num_entries() const { return 1 + int(fsEntries_.size()); }
    DareField* get_entry(int k) const {
        if (k == 0) return entry_;
        return k > 0 && k < num_entries() ? fsEntries_[size_t(k - 1)] : nullptr;
    }
    // The first entry searching base field bfid; null when none.
    DareField* entry_of(int bfid) const;
    DastBaseFieldRecall* get_base_field() const { return baseField_; }
    int get_base_id() const;
    bool is_control() const { return get_base_id() < 0; }
    const char* get_query() const { return hasQuery_ ? query_.c_str() : nullptr; }
    int get_mode() const { return mode_; }
    // The mode's character of "-#!>?<0123456789+*"; a blank for noop.
    char get_mode_char() const;
    bool is_fs_mode() const { return (stateFlags_ & FREE_SEARCH) != 0; }
    bool is_changed() const { return (stateFlags_ & CHANGED) != 0; }
    void set_changed(bool on) { stateFlags_ = on ? stateFlags_ | CHANGED : stateFlags_ & ~CHANGED; }
    int get_state_flags() const { return stateFlags_; }
    void set_state_flag(int bits) { stateFlags_ |= bits; }
    bool in_progress() const { return inProgress_; }
    void set_in_progress(bool on) { inProgress_ = on; }
    int get_num_hits() const { return numHits_; }
    int get_status() const { return status_; }
    void set_status(int s) { status_ = s; }
    DareMask get_context_masks() const { return masks_; }
    bool has_context_masks() const { return !masks_.empty(); }
    // Entry 0's rescale threshold; -1 without entry.
    int get_rescale() const;
    // Whether entry 0's shape is FILTER.
    bool is_filter() const;
    // 1 when both field and query transform may be used from several
    // threads at once.
    int can_run_parallel() const;
    // Whether two fields have the same base field and query.
    int same_query(const DareSessionFieldQuery& other) const;
    // Forwarded to the base field (a control field reports and gives -2).
    int64_t get_total_count(const char* entry, AceReporter* rep);
    // The last query object handed out (entry 0 holds one reference).
    TeraQuery* get_query_object() const { return entry_ ? entry_->query : nullptr; }
    // A control field's last result (kept for the result builder); owned.
    void set_control_result(TeraResult* r);
    TeraResult* get_control_result() const { return controlResult_; }

  private:
    // A new evaluation entry for base field bfid, set up as the configured
    // entry c (null: the defaults).
    DareField* make_entry(int bfid, DastBaseFieldRecall* bf, const DareFieldConfig* c);
    // The cached transformed query dropped.
    void drop_transformed();
    // Takes text (null: none) as the query when it differs from the current
    // one (history kind 1) and drops the transformed query. Whether it did.
    bool store_text(const char* text, DareSessionHistory* history);

    DareSessionField* field_;                   // configuration; not owned
    DastBaseRecall* base_;                      // not owned
    int64_t numRecords_;                        // records an entry expects
    DastBaseFieldRecall* baseField_ = nullptr;  // the base's field; null for a control field
    DareField* entry_ = nullptr;                // entry 0, owned
    std::vector<DareField*> fsEntries_;         // the free-search entries, owned
    std::string query_;                         // current query (untransformed)
    bool hasQuery_ = false;
    std::string transformed_;  // cache of the transformed query
    bool hasTransformed_ = false;
    int mode_ = 0;                         // DastOptions::Call
    int stateFlags_ = 0;                   // CHANGED, ABSTRACTION_SWITCHED, FREE_SEARCH
    int numHits_ = 0;                      // selection number
    int status_ = 0;                       // context status
    bool inProgress_ = false;              // control query running
    TeraScanGraph* graph_ = nullptr;       // recall graph (shared by share count)
    DareMask masks_;                       // the context's masks when the graph was made in range mode
    TeraResult* controlResult_ = nullptr;  // owned
};
