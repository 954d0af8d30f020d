// The session commands besides the search: selections and their release,
// clearing and updating fields, counting, deduplicating and widening the
// context, abstractions and context sort keys, rows, views, suggestions and
// undo/redo.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reason.h"
#include "ace/core/reporter.h"
#include "ace/core/thread.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "dare/result/dast_result.h"
#include "dare/rules/dare_ovri_config.h"
#include "dare/rules/dare_ovri_rule.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_field_recall.h"
#include "dast/count/dast_abstraction_sorter.h"
#include "dast/method/dast_field_flags.h"
#include "dast/method/dast_options.h"
#include "dast/method/dast_parallel_resource.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/result/teaser.h"

namespace {

// narrow_context() uses this to take such fields out of the closure, so that a field without a
// query of its own places no restriction on the context.
bool is_empty_or_noop(int mode) {
    return mode == DastOptions::EMPTY || mode == DastOptions::NOOP;
}

// The display text of a counted value.
const char* value_text(const char* s) {
    // Null and the empty string get different texts, so a missing value and a blank one stay two
    // distinguishable candidates in count() and cross_count().
    if (!s) return "%%%UNDEF%%%";
    if (!*s) return "-BLANK-";
    return s;
}

// The evaluation settings of the detect levels: a standard query's two
// settings per level detect0 .. detect9.
constexpr int kDetectSettings[10][2] = {{10, 10}, {19, 17}, {15, 17}, {7, 6},  {6, 6},
                                        {4, 2},   {3, 2},   {8, 10},  {17, 0}, {18, 7}};

// The relation code of a count; -1 for an unknown word.
int relation_code(const char* word) {
    // The position in this array is the code that count() hands to count_field(): "MIN" gives 1,
    // "DEDUP" gives 3. Inserting a word anywhere but at the end would shift the codes after it.
    // The comparison is exact, so "sum" is unknown.
    static const char* const kWords[] = {"SUM", "MIN", "MAX", "DEDUP"};
    for (int i = 0; i < 4; ++i)
        if (std::strcmp(word, kWords[i]) == 0) return i;
    return -1;
}

// Whether any candidate of the graph outside its last group has records.
bool has_records_before_last_group(const TeraScanGraph* graph) {
    return dare_visit_graph_cands(graph, [](const TeraScanGraph::Edge&, const TeraCandGroup& g, TeraCand* c) {
        // A group without a successor is the last one, and its candidates are passed over however
        // many records they hold.
        if (!g.next) return false;
        const unsigned* v = nullptr;
        return c->get_infos(&v) > 0;
    });
}

// The record ids of a get_row list "a|b-c|..." in the order of its parts
// (nothing sorted or merged): a single id is kept when 0 < id < numRecords;
// a range runs from its start (1 for 0) to its end clipped to the last
// record; a negative start or an end below the start drops the part.
std::vector<uint32_t> row_records(const char* text, int64_t numRecords) {
    // With numRecords 6, the text "5|0-2|4-9" gives 5, 1, 2, 4, 5: the range from 0 starts at 1,
    // the one up to 9 is clipped to 5, and the repeated 5 stays because duplicates are not
    // removed.
    std::vector<uint32_t> ids;
    for (const char* p = text; p && *p;) {
        const char* bar = std::strchr(p, '|');
        const std::string part(p, bar ? size_t(bar - p) : std::strlen(p));
        // The search for the dash starts at the second character, so that a leading minus is read
        // as the sign of the number: "-3" is a single negative id and is dropped, while "3-7" is a
        // range.
        const size_t dash = part.size() > 1 ? part.find('-', 1) : std::string::npos;
        char* end = nullptr;
        const long long a = std::strtoll(part.c_str(), &end, 10);
        // When strtoll consumes nothing, the part holds no number. It is skipped without ending
        // the list, as is an empty part between two bars.
        if (end != part.c_str()) {
            if (dash == std::string::npos) {
                if (a > 0 && a < numRecords) ids.push_back(uint32_t(a));
            } else {
                // An open range such as "5-" has nothing after the dash, which reads as 0. The end
                // then lies below the start and the part yields no ids.
                long long to = std::strtoll(part.c_str() + dash + 1, nullptr, 10);
                const long long from = a == 0 ? 1 : a;
                if (to >= numRecords) to = numRecords - 1;
                // A list of more ids than an int counts is not taken.
                if (a >= 0 && to >= from && int64_t(ids.size()) + (to - from + 1) < INT32_MAX)
                    for (long long v = from; v <= to; ++v) ids.push_back(uint32_t(v));
            }
        }
        if (!bar) break;
        p = bar + 1;
    }
    return ids;
}

}  // namespace

// ---------------------------------------------------------------------------
// Selections

int DastSession::known_field(const char* name) {
    // A null name takes the same path as an unknown one: a warning, a kept reason that lists the
    // valid names, and -1. Commands that look the index up in config_ directly, such as clear()
    // and copy_result(), fail without this warning.
    const int i = name ? config_.get_field_index(name) : -1;
    if (i < 0) {
        AceReporter::warning(AceReporter::follow_default(), "Unrecognized session field: %s", name ? name : "");
        // The failed call's reason also names the fields there are; the
        // reporter hears the warning alone.
        std::string known = "The session's fields are ";
        for (int k = 0; k < config_.num_fields(); ++k) {
            const char* n = config_.get_field_name(k);
            known += std::string(k ? ", " : "") + (n ? n : "");
        }
        if (!config_.num_fields()) known += "none";
        ace_reason_keep(known.c_str());
    }
    return i;
}

// Turns the results of field i and of the fields in its closure into restrictions of the context.
// It returns a kind for update_status(): 0 when nothing may be applied, 4 when the context is
// restricted and no record is left, and 1 otherwise. Callers in this file turn the 4 into 1 before
// they pass it on. With numbered set, the applied fields also get selection numbers, which is what
// marks them as selected for the other commands.
int DastSession::narrow_context(int i, bool numbered) {
    DareSessionFieldQuery* f = get_field(i);
    const int id = f ? f->field()->get_logic_id() : -1;
    if (id < 0) return 0;
    DareMask closure = closure_of(id);
    for (DareSessionFieldQuery* g : fields_) {
        const int gid = g->field()->get_logic_id();
        if (!closure.test(gid)) continue;
        // One field with NO_SELECT in the closure blocks the whole selection. This test comes
        // before the one on the mode, so such a field blocks even while its query is empty.
        // Nothing has been applied yet at this point, so returning here leaves the context as it
        // was.
        if (g->field()->has_option(DareSessionField::NO_SELECT)) return 0;
        if (is_empty_or_noop(g->get_mode())) closure.reset(gid);
    }
    // The masks and the restriction state are read before the loop changes the context. Fields
    // that already restrict it are skipped through known, and restricted decides once for the
    // whole loop between applying directly and staging.
    const DareMask known = context_.get_masks();
    const bool restricted = context_.restriction_count() != 0;
    std::vector<int> applied;
    bool staged = false;
    for (int k = 0; k < num_fields(); ++k) {
        DareSessionFieldQuery* g = fields_[size_t(k)];
        const int gid = g->field()->get_logic_id();
        if (!closure.test(gid) || known.test(gid)) continue;
        bool computed = false;
        // The ids may be allocated in selectArena_, which has to outlive the restrictions built
        // from them. That is why release_selections() and clear_all() reset the context before
        // they free the arena.
        const DastInfoList hits = g->get_context_ids(&computed, &selectArena_);
        if (hits.is_absent()) continue;
        // On a context that is already restricted, the lists are applied one after the other. On
        // an open context they are staged first and then taken together by the single
        // select_staged() below.
        if (restricted) {
            context_.select_field(gid, hits);
        } else {
            context_.stage_field_list(gid, hits);
            staged = true;
        }
        applied.push_back(k);
    }
    if (!restricted && staged) context_.select_staged();
    // Status and number are set once the context has taken the lists. Fields whose hits were
    // absent are not in applied and keep their old state.
    for (int k : applied) {
        DareSessionFieldQuery* g = fields_[size_t(k)];
        g->set_status(5);
        if (numbered) g->set_num_hits(next_selection(), &history_);
    }
    return context_.restriction_count() != 0 && context_.get_size() == 0 ? 4 : 1;
}

// Undoes what narrow_context() and multi_select() set up: the context restrictions, the arena
// behind them, the graphs that were evaluated under them, and the selection numbers. It returns 0
// if nothing was selected and 2 otherwise, a kind for update_status(). It opens no history step
// itself, so the caller has to do that first.
int DastSession::release_selections() {
    // The masks are copied before the reset, since both loops below still need to know which
    // fields were selected.
    const DareMask selected = context_.get_masks();
    if (selected.empty()) return 0;
    context_.reset();
    selectArena_.free_all();
    for (DareSessionFieldQuery* g : fields_) {
        const DareMask m = g->get_context_masks();
        // A graph stored with context masks was computed under those selections. If one of them is
        // being released, the graph no longer fits the context, so it is dropped and the field is
        // marked as changed to have it evaluated again. Graphs without masks, or with masks that
        // share no bit with the released ones, are kept.
        if (g->has_context_masks() && !DareMask{m.lo & selected.lo, m.hi & selected.hi}.empty()) {
            g->drop_global_graph();
            g->set_changed(true);
        }
    }
    for (DareSessionFieldQuery* g : fields_) {
        // A field is touched if its id was in the context or if it still carries a selection
        // number; the others keep their status. The number goes back to 0 through history_, so
        // that undo can bring it back.
        if (!selected.test(g->field()->get_logic_id()) && g->get_num_hits() == 0) continue;
        if (g->get_mode() == DastOptions::EMPTY)
            g->set_status(0);
        else
            g->set_status(has_records_before_last_group(g->get_global_graph()) ? 4 : 1);
        g->set_num_hits(0, &history_);
    }
    return 2;
}

// Selects one field by its current result, without changing its query. An unknown name returns -1
// before a history step is opened.
int DastSession::select(const char* field) {
    AceTimeSection section("SELECT_COMMAND", 0);
    const int i = known_field(field);
    if (i < 0) return -1;
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", field);
    history_.open_step(DareSessionHistory::UNDO);
    int kind = 0;
    // A number above 0 means that the field is selected already. The context is then left alone
    // and update_status() gets kind 0.
    if (fields_[size_t(i)]->get_num_hits() == 0) kind = narrow_context(i, true);
    if (update_status(kind == 4 ? 1 : kind) < 0)
        return ace_check_failed(__FILE__, __LINE__, "update_status(context_change)", -1, -1);
    return 0;
}

// Replaces the queries of the session in one go and selects by those that are filled. The old
// selections are released first, then the changed fields are evaluated, some of them in parallel,
// and at the end their hits are staged and intersected in one step. The query must have exactly as
// many entries as the session has fields, because both are walked by the same index.
int DastSession::multi_select(const DareMultiQuery* query) {
    AceTimeSection section("MULTI_SELECT_COMMAND", 0);
    drop_cached_result();
    history_.open_step(DareSessionHistory::UNDO);
    release_selections();
    if (!query || query->count() != num_fields()) {
        AceReporter::warning(AceReporter::follow_default(),
                             "Wrong number of fields specified to select record.");
        return -1;
    }
    const bool parallelSetting = DastParallelResource::get_single_field_parallel() != 0;
    const size_t count = size_t(num_fields());
    std::vector<std::future<int>> tasks(count);
    // Each changed field writes to a history of its own, because workers running at the same time
    // must not share history_. The pieces are appended afterwards in field order, which keeps the
    // step independent of which worker finished first.
    std::vector<std::unique_ptr<DareSessionHistory>> histories(count);
    const AceLentHolds lent;  // the fields work under this thread's shared holds
    DareMask selection;
    for (int i = 0; i < num_fields(); ++i) {
        DareSessionFieldQuery* f = fields_[size_t(i)];
        set_field_query(i, query->get_query(i), query->get_mode(i), false);
        // Only a changed field gets a task. For the others the future stays invalid, and the
        // collecting loop recognizes them by that.
        if (f->is_changed()) {
            histories[size_t(i)] = std::make_unique<DareSessionHistory>();
            DareSessionHistory* h = histories[size_t(i)].get();
            if (f->is_control()) {
                // A control field evaluates a combination of the session: on
                // the caller's thread when its result is asked for.
                tasks[size_t(i)] = std::async(std::launch::deferred, [this, i] {
                    return control_query(i, AceReporter::follow_default()) < 0 ? -1 : 0;
                });
            } else if (parallelSetting && f->can_run_parallel()) {
                // A worker thread reports to the null reporter, whereas the deferred variants run
                // with the caller's reporter. The lambda holds lent by reference and h as a raw
                // pointer, so both have to stay alive until the wait below has finished.
                tasks[size_t(i)] = std::async(std::launch::async, [this, f, h, &lent] {
                    AceLentWorkerScope worker(lent);
                    return f->process_fixed_query(&context_, h, AceReporter::null());
                });
            } else {
                tasks[size_t(i)] = std::async(std::launch::deferred, [this, f, h] {
                    return f->process_fixed_query(&context_, h, AceReporter::follow_default());
                });
            }
        }
        // Only a field with a non-empty query and a mode other than EMPTY takes part in the
        // selection. The others may have been evaluated above but do not restrict the context.
        const char* q = query->get_query(i);
        if (query->get_mode(i) != DastOptions::EMPTY && q && *q) selection.set(f->field()->get_logic_id());
    }
    ace_wait_futures_serving(tasks);  // calls handed to this thread are served meanwhile
    int failed = 0;
    // The loop goes on after a failure: the remaining futures are still collected and the
    // histories still appended, so the open step covers the changes of the other fields. The first
    // error is the one that is kept.
    for (int i = 0; i < num_fields(); ++i) {
        if (!tasks[size_t(i)].valid()) continue;
        const int rc = tasks[size_t(i)].get();
        if (rc < 0 && !failed) failed = ace_check_failed(__FILE__, __LINE__, "sub_results[i].get()", rc, -1);
        history_.append(histories[size_t(i)].release());
    }
    ace_alloc_reclaim();
    if (failed) return -1;
    if (!selection.empty()) {
        time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "MULTI_SELECT_INTERSECTION");
        // A DareMask is walked here over the ids 0 to 127. The closures of the selected fields are
        // united, because a NO_SELECT field that one of them depends on blocks the selection as a
        // whole. Unlike in narrow_context(), a field in EMPTY mode does not block.
        DareMask closure;
        for (int id = 0; id < 128; ++id)
            if (selection.test(id)) closure |= closure_of(id);
        bool blocked = false;
        for (DareSessionFieldQuery* g : fields_)
            if (closure.test(g->field()->get_logic_id()) && g->get_mode() != DastOptions::EMPTY &&
                g->field()->has_option(DareSessionField::NO_SELECT))
                blocked = true;
        if (!blocked) {
            std::vector<DareSessionFieldQuery*> applied;
            for (DareSessionFieldQuery* g : fields_) {
                const int gid = g->field()->get_logic_id();
                // Only the fields with a query are staged here, not the rest of the closure, which
                // served for the blocking test alone.
                if (!selection.test(gid)) continue;
                bool computed = false;
                const DastInfoList hits = g->get_context_ids(&computed, &selectArena_);
                if (hits.is_absent()) continue;
                context_.stage_field_list(gid, hits);
                applied.push_back(g);
            }
            context_.select_staged();
            // The fields chosen together share one selection number, whereas narrow_context()
            // draws a new one for each field it applies.
            const int number = next_selection();
            for (DareSessionFieldQuery* g : applied) {
                g->set_num_hits(number, &history_);
                g->set_status(5);
            }
        }
    } else if (num_fields() == 0) {
        context_.select_staged();
        next_selection();
    }
    update_status(CHANGE_SEARCH);
    return 0;
}

// The names are worked through in order, and the first unknown one ends the call with -1. A null
// array counts as an unknown name as soon as n is above 0.
int DastSession::deselect(const char* const* names, int n) {
    AceTimeSection section("DESELECT_COMMAND", 0);
    drop_cached_result();
    history_.open_step(DareSessionHistory::UNDO);
    for (int k = 0; k < n; ++k) {
        const int i = known_field(names ? names[k] : nullptr);
        if (i < 0) return -1;
        invalidate_field(i, nullptr);
    }
    update_status(CHANGE_SEARCH);
    return 0;
}

// Empties one field and takes back its selection. With reevalVolatile, the fields that lost their
// selection along with it are evaluated and selected again, so that clearing one field does not
// cost the user the others.
int DastSession::clear(const char* field, bool reevalVolatile) {
    AceTimeSection section("CLEAR_COMMAND", 0);
    drop_cached_result();
    const int i = field ? config_.get_field_index(field) : -1;
    if (i < 0) return -1;
    history_.open_step(DareSessionHistory::UNDO);
    DareSessionFieldQuery* f = fields_[size_t(i)];
    DareMask dropped;
    // Invalidating has to come before the clear, since the selection number decides whether there
    // is a selection to take back. It also fills dropped with the fields affected; for an
    // unselected field dropped stays empty and the loop below does nothing.
    if (f->get_num_hits() > 0) update_status(invalidate_field(i, &dropped));
    {
        AceTimeSection inner("clear", 0);
        f->clear(&history_);
    }
    if (reevalVolatile) {
        for (int k = 0; k < num_fields(); ++k) {
            DareSessionFieldQuery* g = fields_[size_t(k)];
            // Skipped are the cleared field itself, the fields that lost nothing, and those whose
            // mode is not above EMPTY, as they have no query to evaluate.
            if (k == i || !dropped.test(g->field()->get_logic_id()) || g->get_mode() <= DastOptions::EMPTY)
                continue;
            // A field that fails to evaluate is passed over, and the remaining ones are still
            // restored.
            if (process_query(k, nullptr) < 0) continue;
            if (g->get_num_hits() == 0) update_status(narrow_context(k, true) == 4 ? 1 : 1);
        }
    }
    return 0;
}

int DastSession::clear_all() {
    AceTimeSection section("CLEAR_ALL_COMMAND", 0);
    history_.open_step(DareSessionHistory::UNDO);
    for (DareSessionFieldQuery* f : fields_) {
        // The number is reset through history_ before the field is cleared, so that the step holds
        // the selection as well as the query and undo can restore both.
        if (f->get_num_hits() > 0) f->set_num_hits(0, &history_);
        f->clear(&history_);
    }
    drop_cached_result();
    // The context goes first, because its restrictions may rest on ids allocated in selectArena_.
    context_.reset();
    selectArena_.free_all();
    return 0;
}

int DastSession::clear_context() {
    AceTimeSection section("CLEAR_CONTEXT_COMMAND", 0);
    // Without a selection the command ends before a history step is opened, so it leaves no empty
    // step for undo.
    if (context_.get_masks().empty()) return 0;
    drop_cached_result();
    history_.open_step(DareSessionHistory::UNDO);
    const int kind = release_selections();
    update_status(kind);
    return kind;
}

// Gives one field a new query and evaluates it. EMPTY mode clears the field and returns early,
// without an evaluation and without making it the current field. An unchanged query is evaluated
// again only with force; otherwise just the status is refreshed.
int DastSession::update(const char* field, const char* query, int mode, bool force) {
    AceTimeSection section("UPDATE_COMMAND", 0);
    const int i = known_field(field);
    if (i < 0) return -1;
    history_.open_step(DareSessionHistory::UNDO);
    DareSessionFieldQuery* f = fields_[size_t(i)];
    // Two modes ask for the fs variant of the query. The flag is passed on with the query and can
    // be read back later through is_fs_mode(), as synchronize_fields() does.
    const bool fs = mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE;
    f->set_query(query, mode, fs, &history_);
    if (mode == DastOptions::EMPTY) {
        AceTimeSection inner("CLEAR_COMMAND", 0);
        if (f->get_num_hits() > 0) update_status(invalidate_field(i, nullptr));
        f->clear(&history_);
        return 0;
    }
    if (f->is_changed() || force) {
        // The field's old selection is taken back before the new query runs; otherwise the
        // evaluation would still work under a context narrowed by the old query. The kind is kept
        // and reported after the evaluation, when the new result is there.
        const int kind = invalidate_field(i, nullptr);
        drop_cached_result();
        if (process_query(i, AceReporter::follow_default()) < 0)
            return ace_check_failed(__FILE__, __LINE__, "process_query(field, rep)", -1, -1);
        update_status(kind);
    } else {
        update_status(CHANGE_NONE);
    }
    set_current_field(i);
    return 0;
}

DastResult* DastSession::update_result(const char* field, const char* query, int mode) {
    if (update(field, query, mode, false) < 0) {
        ace_check_failed(__FILE__, __LINE__, "update(field_name, query, recall_mode)", -1, -1);
        return nullptr;
    }
    // update() has accepted the name by now, so the index needs no check of its own.
    const int i = config_.get_field_index(field);
    DastResult* r = result();
    if (!r) return nullptr;
    if (mode != DastOptions::EMPTY) {
        time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Building Result");
        build_alternatives(r, i, 0);
        r->set_cand_order(i, 4);
    } else {
        build_sample(r, i);
        r->set_curr_field(i);
    }
    return r;
}

// Copies the query of one field to another and lets both share the evaluated graph instead of
// evaluating it twice. It returns 0 at once if the target had the same query already, and -1 if
// the names are unknown or equal, if the fields rest on different base fields, or if the source
// has no graph yet.
int DastSession::copy_result(const char* fieldFrom, const char* fieldTo) {
    AceTimeSection section("COPY_RESULT_COMMAND", 0);
    const int from = fieldFrom ? config_.get_field_index(fieldFrom) : -1;
    const int to = fieldTo ? config_.get_field_index(fieldTo) : -1;
    if (from < 0 || to < 0 || from == to) return -1;
    history_.open_step(DareSessionHistory::UNDO);
    DareSessionFieldQuery* src = fields_[size_t(from)];
    DareSessionFieldQuery* dst = fields_[size_t(to)];
    set_field_query(to, src->get_query(), src->get_mode(), false);
    if (!dst->is_changed()) return 0;
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Releasing Context");
    invalidate_field(to, nullptr);
    // A graph describes values of one base field. Two session fields can share it only if both the
    // base id and the base field object agree.
    const bool alike =
        src->get_base_id() == dst->get_base_id() && src->get_base_field() == dst->get_base_field();
    if (!alike || !src->get_global_graph()) return -1;
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Copying Result");
    TeraScanGraph* g = src->get_global_graph();
    // The graph now has two holders, so the count goes up before the target receives it. Without
    // this, the first field to drop the graph would take it away from the other.
    ++g->share_count;
    // A graph computed under selections keeps its masks in the target, so that
    // release_selections() drops it there too when those selections go.
    if (src->has_context_masks())
        dst->set_graph_with_masks(g, src->get_context_masks());
    else
        dst->set_global_graph(g, &history_);
    // The shared graph already answers the copied query, so the mark is removed; otherwise the
    // next command would evaluate the field again.
    dst->set_changed(false);
    return 0;
}

// Takes over the queries without evaluating them. Fields past the end of the query, or all of them
// when it is null, get NOOP without a text. The fs setting of each field is carried over
// unchanged.
int DastSession::synchronize_fields(const DareMultiQuery* query) {
    drop_cached_result();
    history_.open_step(DareSessionHistory::UNDO);
    for (int i = 0; i < num_fields(); ++i) {
        const bool fs = fields_[size_t(i)]->is_fs_mode();
        if (query && i < query->count())
            set_field_query(i, query->get_query(i), query->get_mode(i), fs);
        else
            set_field_query(i, nullptr, DastOptions::NOOP, fs);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Counting and the context

DastResult* DastSession::count(const char* field, const CountArgs& a) {
    AceTimeSection section("COUNT_COMMAND", 0);
    const int i = known_field(field);
    if (i < 0) return nullptr;
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", field);
    DareSessionFieldQuery* f = fields_[size_t(i)];
    DastBaseFieldRecall* bf = f->get_base_field();
    // A field that cannot be counted yields the plain result with a message to the reporter, not
    // null. Null is left for unknown names and failed calls.
    if (f->is_control() || !bf || !bf->has_record_values()) {
        AceReporter::confopt(
            AceReporter::follow_default(),
            "Trying to count on non-countable field '%s'. Counting requires advanced featureset "
            "or countable index method.",
            field);
        return result();
    }
    int mode = a.mode;
    const char* query = a.query;
    // A missing text and EMPTY mode mean the same thing here, so both are brought to one form. A
    // text given together with EMPTY mode is dropped.
    if (mode == DastOptions::EMPTY || !query || !*query) {
        query = nullptr;
        mode = DastOptions::EMPTY;
    }
    const bool changed = f->set_query(query, mode, false, &history_) != 0;
    if (changed) invalidate_field(i, nullptr);
    // If the query is unchanged and the field is selected, the context already carries its
    // restriction. The query is then left out of the count, since applying it again would add
    // nothing.
    const bool withoutQuery = !changed && f->get_num_hits() > 0;
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Counting Field");
    // Negative arguments mean "not given" and fall back to the default combination if it is a
    // fixed one, else to constants. With enforceGroups 0, maxAlt -1 and no fixed configuration,
    // groups becomes 10; with enforceGroups 3 and maxAlt 20 it is 3, as an enforced number wins.
    DastCombination* first = config_.get_default_combination();
    const DareFixedConfig* fc = first && !first->is_flex() ? first->get_fixed_config() : nullptr;
    const int minValue = a.minValue >= 0 ? a.minValue : fc ? fc->minQuality : 0;
    int groups = a.enforceGroups >= 1 ? a.enforceGroups : a.maxAlt;
    if (groups < 0) groups = fc ? fc->numSuggestions : 10;
    const int maxDist = a.maxDist >= 0 ? a.maxDist : fc ? fc->maxDistance : 255;
    const char* tq = withoutQuery ? nullptr : f->get_transformed_query(nullptr);
    TeraResult counted(tq ? tq : "", minValue, groups, maxDist, nullptr);
    if (!withoutQuery && mode > DastOptions::EMPTY) {
        TeraQuery* q = f->make_query(nullptr);
        // If the field builds no query object for a detect mode, a standard query is made from the
        // table. The mode's distance from DETECT0 is the row: three above it takes row 3, with the
        // settings 7 and 6.
        if (!q && tq && *tq && mode >= DastOptions::DETECT0 && mode <= DastOptions::DETECT9) {
            const int level = mode - DastOptions::DETECT0;
            q = new TeraStandardQuery(tq, kDetectSettings[level][0], kDetectSettings[level][1],
                                      bf->get_tera_map(), 0);
        }
        // The result takes the query over.
        if (q) counted.set_query(q, true);
    }
    int relation = -1, related = -1;
    // A relation needs both a field and a word; if one is missing, the count runs without it. A
    // name or word that is given but unknown fails the call instead of being ignored.
    if (a.relField && *a.relField && a.relation && *a.relation) {
        const int r = config_.get_field_index(a.relField);
        if (r < 0) {
            ace_check_failed(__FILE__, __LINE__,
                             "rel_ses_field = sesConfig.get_session_field(rel_field_name)", 0, -1);
            return nullptr;
        }
        relation = relation_code(a.relation);
        if (relation < 0) return nullptr;
        related = fields_[size_t(r)]->get_base_id();
    }
    DastInfoList ctx;
    // The list stays default-constructed when the context reports a negative size. Reading slot 0
    // is guarded by that test here and in the other commands that pass the context on.
    if (context_.get_size() >= 0) ctx = context_.slot(0);
    // Without a relation, the code 0 goes along with the related field -1. As 0 is also the code
    // of SUM, it is the field that tells the two cases apart.
    const int rc = dataBase_->count_field(
        f->get_base_id(), &counted, ctx, withoutQuery ? DastOptions::EMPTY : mode, a.group, a.disableBlank,
        a.dedupAliases, a.groupEquidistant, a.collapse, a.enforceGroups, a.removeEmpty,
        mode == DastOptions::ARRAYOP ? query : nullptr, relation < 0 ? 0 : relation, related, nullptr);
    if (rc < 0) {
        ace_check_failed(__FILE__, __LINE__, "rc", rc, -1);
        return nullptr;
    }
    // The pointers refer to groups owned by counted, which therefore has to live until the
    // candidates are built. Reversing works on this list alone: the order of the groups turns
    // round, but the candidates inside a group keep theirs.
    std::vector<const TeraCandGroup*> order;
    for (const TeraCandGroup* g = counted.groups; g; g = g->next) order.push_back(g);
    if (a.reverse) {
        time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Reverting");
        std::reverse(order.begin(), order.end());
    }
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Building Result");
    DastResult* r = result();
    if (!r) return nullptr;
    AceAttach arena;
    const bool multi = (bf->get_field_type() & DastFieldFlags::MULTI_VALUED) != 0;
    std::vector<DastCandidate> cands;
    for (const TeraCandGroup* g : order) {
        for (const TeraCand* c = g->head; c; c = c->next) {
            DastCandidate d;
            // The text may lie in the local arena, which ends with this call, so the result takes
            // a copy of its own.
            d.rep = r->copy_text(display_string(i, value_text(c->string), &arena, multi, -1));
            d.quality = g->quality;
            d.status = DastCandidate::IN_CONTEXT;
            d.hits = int(c->first_info());
            cands.push_back(d);
        }
    }
    r->set_cands(i, int(cands.size()), cands.data(), true);
    r->set_curr_field(i);
    set_current_field(i);
    if (!cands.empty()) {
        // The sign of the order code carries the direction and its value the criterion: 1 by
        // frequency, 2 for the order as counted. With freqSort and reverse the code is -1, and
        // resort() then puts the candidates in that order.
        if (a.freqSort) {
            r->set_cand_order(i, a.reverse ? -1 : 1);
            r->resort();
        } else {
            r->set_cand_order(i, a.reverse ? -2 : 2);
        }
    } else if (a.freqSort) {
        r->resort();
    }
    return r;
}

// Counts several fields together in one call on the base. The local vectors run in parallel by
// position k, and counted[k] leads back to the session field. The arrays freqSort and reverse are
// indexed by session field instead, so they need an entry for each field and not just for the
// counted ones.
DastResult* DastSession::cross_count(const DareMultiQuery* query, const int* freqSort, const int* reverse,
                                     int maxAlt, bool noBlank) {
    AceTimeSection section("CROSS_COUNT_COMMAND", 0);
    if (!query) return nullptr;
    std::vector<int> counted, baseFields, orders;
    std::vector<std::string> texts;
    for (int i = 0; i < num_fields() && i < query->count(); ++i) {
        DareSessionFieldQuery* f = fields_[size_t(i)];
        if (!f->get_base_field() || query->get_mode(i) == DastOptions::EMPTY) continue;
        const char* q = query->get_query(i);
        set_field_query(i, q ? q : "", query->get_mode(i), false);
        counted.push_back(i);
        baseFields.push_back(f->get_base_id());
        orders.push_back(reverse && reverse[i] ? 1 : 0);
        texts.push_back(q ? q : "");
    }
    std::vector<std::unique_ptr<TeraResult>> results;
    std::vector<TeraResult*> raw;
    std::vector<const char*> queries;
    // This is a second loop because queries keeps pointers into texts. They are taken once texts
    // has its final size, since a growing vector would move its strings and leave the pointers
    // dangling.
    for (size_t k = 0; k < counted.size(); ++k) {
        DareSessionFieldQuery* f = fields_[size_t(counted[k])];
        results.push_back(std::make_unique<TeraResult>(texts[k].c_str(), 190, maxAlt, 255, nullptr));
        if (f->get_mode() > DastOptions::ARRAYOP)
            if (TeraQuery* q = f->make_query(nullptr)) results.back()->set_query(q, true);  // taken over
        // The raw pointers are what the base call expects; the ownership stays in results, which
        // has to outlive the loop that builds the candidates.
        raw.push_back(results.back().get());
        queries.push_back(texts[k].empty() ? nullptr : texts[k].c_str());
    }
    DastInfoList ctx;
    if (context_.get_size() >= 0) ctx = context_.slot(0);
    // Without a counted field nothing is counted: the result has no candidates.
    if (!counted.empty() &&
        dataBase_->cross_count_fields(int(counted.size()), baseFields.data(), queries.data(), raw.data(), ctx,
                                      orders.data(), noBlank ? 1 : 0) < 0)
        return nullptr;
    DastResult* r = result();
    // Without a combination the limits are neutral where no override is set.
    if (!r) r = new DastResult(num_fields(), minConf_ >= 0 ? minConf_ : 0, maxDist_ >= 0 ? maxDist_ : 255, 0);
    AceAttach arena;
    for (size_t k = 0; k < counted.size(); ++k) {
        const int i = counted[k];
        std::vector<DastCandidate> cands;
        // Just the first group is read here, whereas count() walks through the whole chain of
        // groups.
        if (const TeraCandGroup* g = raw[k]->groups)
            for (const TeraCand* c = g->head; c; c = c->next) {
                DastCandidate d;
                d.rep = r->copy_text(display_string(i, value_text(c->string), &arena, false, -1));
                d.quality = 255;
                d.status = DastCandidate::IN_CONTEXT;
                d.hits = int(c->first_info());
                cands.push_back(d);
            }
        // Status and quality were set to the same values for these candidates above, so the hits
        // decide. Counts of 3, 7, 3 become 7, 3, 3, or 3, 3, 7 with reverse, and the stable sort
        // keeps equal counts in the order the base delivered.
        if (freqSort && freqSort[i]) {
            const bool up = reverse && reverse[i];
            std::stable_sort(cands.begin(), cands.end(),
                             [up](const DastCandidate& a, const DastCandidate& b) {
                                 if (a.status != b.status)
                                     return up ? a.status < b.status : a.status > b.status;
                                 if (a.quality != b.quality)
                                     return up ? a.quality < b.quality : a.quality > b.quality;
                                 return up ? a.hits < b.hits : a.hits > b.hits;
                             });
        }
        r->set_cands(i, int(cands.size()), cands.data(), true);
        r->set_cand_order(i, 1);
        r->set_curr_field(i);
        set_current_field(i);
    }
    result_build_status(r);
    return r;
}

// Detaches a field's graph from the selections it was computed under. Stored again without masks,
// it is no longer among the graphs that release_selections() drops. A graph that has no masks is
// left as it is.
int DastSession::persist_result(const char* field) {
    const int i = field ? config_.get_field_index(field) : -1;
    if (i < 0) return -1;
    DareSessionFieldQuery* f = fields_[size_t(i)];
    if (f->has_context_masks()) {
        // The graph is taken out before it is set again, so that storing it does not replace, and
        // thereby release, the very graph being stored.
        TeraScanGraph* g = f->take_global_graph();
        f->set_global_graph(g, &history_);
    }
    return 0;
}

int64_t DastSession::get_total_count(const char* field, const char* entry) {
    DareSessionFieldQuery* f = field ? get_field(field) : nullptr;
    if (!f) {
        AceReporter::warning(AceReporter::follow_default(), "Session field '%s' could not be found.",
                             field ? field : "");
        return -1;
    }
    return f->get_total_count(entry, AceReporter::follow_default());
}

int64_t DastSession::get_total_count_by_idx(int index, const char* entry) {
    DareSessionFieldQuery* f = get_field(index);
    if (!f) {
        AceReporter::warning(AceReporter::follow_default(), "Session field with index %i could not be found.",
                             index);
        return -1;
    }
    return f->get_total_count(entry, AceReporter::follow_default());
}

namespace {

// The field of a dedup or widen: it must have a base field with record
// values.
DareSessionFieldQuery* countable(DastSession* s, const char* name, int* index) {
    *index = name ? s->get_field_index(name) : -1;
    // An unknown name leaves the index at -1, which get_field() answers with null, so the one test
    // below covers both the missing and the uncountable field.
    DareSessionFieldQuery* f = s->get_field(*index);
    if (!f || !f->get_base_field() || !f->get_base_field()->has_record_values()) return nullptr;
    return f;
}

}  // namespace

// Reduces the context by the values of a field: the base computes the remaining records, and these
// become a graph that is then selected like a search result. With saveField, the graph goes to
// that field instead of the counted one.
int DastSession::dedup_context(const char* field, bool global, const char* saveField) {
    AceTimeSection section("DEDUPLICATE_COMMAND", 0);
    int i = -1;
    DareSessionFieldQuery* f = countable(this, field, &i);
    if (!f) return -1;
    history_.open_step(DareSessionHistory::UNDO);
    // The context as it stands: giving the field its new query releases the
    // field's own selection.
    AceAttach arena;
    DastInfoList ctx;
    if (context_.get_size() >= 0) ctx.copy_from(context_.slot(0), &arena);
    set_field_query(i, "COUNT_DEDUP", DastOptions::ARRAYOP, false);
    // The field already holds this dedup query and its result, so the repeated call changes
    // nothing and reports success.
    if (!f->is_changed()) return 0;
    auto* r = new TeraResult("DEDUP", 190, 100, 255, nullptr);
    const int rc = dataBase_->dedup_field(f->get_base_id(), r, ctx, nullptr);
    // Until from_result() takes it below, r belongs to this method, and each early exit in between
    // has to delete it.
    if (rc < 0) {
        delete r;
        return rc;
    }
    int target = i;
    if (saveField) {
        target = config_.get_field_index(saveField);
        if (target < 0) {
            delete r;
            return -1;
        }
        invalidate_field(target, nullptr);
        fields_[size_t(target)]->drop_global_graph();
    }
    DareSessionFieldQuery* t = fields_[size_t(target)];
    TeraScanGraph* g = TeraScanGraph::from_result(r, "DEDUP", -1);
    // A graph kept for another field, asked for as global, or computed without a selection is
    // stored without masks and so survives a release. Otherwise it gets the current masks and goes
    // away with the selections it depends on.
    if (saveField || global || context_.get_masks().empty())
        t->set_global_graph(g, &history_);
    else
        t->set_graph_with_masks(g, context_.get_masks());
    t->set_changed(false);
    const int kind = narrow_context(target, true);
    update_status(kind == 4 ? 1 : kind);
    return 0;
}

// Replaces the context by a larger one that the base derives from a field. A restriction can only
// take records away, so the old selections have to be released before the new graph is selected;
// otherwise the widened records would be cut back to the old context.
int DastSession::widen_context(const char* field, const char* saveField) {
    AceTimeSection section("WIDEN_COMMAND", 0);
    int i = -1;
    DareSessionFieldQuery* f = countable(this, field, &i);
    if (!f) return -1;
    history_.open_step(DareSessionHistory::UNDO);
    int target = i;
    if (saveField) {
        target = config_.get_field_index(saveField);
        if (target < 0) return -1;
        fields_[size_t(target)]->drop_global_graph();
    }
    // The context as it stands, before the queries change.
    AceAttach arena;
    DastInfoList ctx;
    if (context_.get_size() >= 0) ctx.copy_from(context_.slot(0), &arena);
    // The order matters when no saveField is given. Then target equals i, and the second call has
    // to overwrite the empty query set by the first.
    set_field_query(i, nullptr, DastOptions::EMPTY, false);
    set_field_query(target, "COUNT_WIDEN", DastOptions::ARRAYOP, false);
    f->drop_global_graph();
    auto* r = new TeraResult("WIDEN", 190, 100, 255, nullptr);
    const int rc = dataBase_->widen_field(f->get_base_id(), r, ctx, saveField ? 1 : 0, nullptr);
    if (rc < 0) {
        delete r;
        return rc;
    }
    // The release comes after widen_field() has succeeded, so that a failing base call leaves the
    // selections in place. It comes before the new graph is set, so the graph is not touched by
    // the loop over the old results.
    release_selections();
    DareSessionFieldQuery* t = fields_[size_t(target)];
    t->set_global_graph(TeraScanGraph::from_result(r, "WIDEN", -1), &history_);
    t->set_changed(false);
    const int kind = narrow_context(target, true);
    update_status(kind == 4 ? 1 : kind);
    return 0;
}

// ---------------------------------------------------------------------------
// Abstractions and context sort keys

namespace {

// The sorter that maps a base's context ids to and from the records of the
// base it abstracts; null for a base that abstracts none.
std::unique_ptr<ContextSorter> abstraction_sorter_of(DastBaseRecall* base) {
    DastBaseRecallContextMap* map =
        base && base->get_abstraction_mask() ? base->get_recall_context_map() : nullptr;
    if (!map) return nullptr;
    auto sorter = std::make_unique<FirstAbstractionSorter>();
    sorter->set_abstraction(map);
    return sorter;
}

}  // namespace

// Switches only if the mask differs from the one in force; asking for the current one leaves an
// empty step and returns 0.
int DastSession::switch_abstraction(uint64_t mask) {
    AceTimeSection section("SET_ABSTRACTION", 0);
    history_.open_step(DareSessionHistory::UNDO);
    drop_cached_result();
    const uint64_t current = dataBase_ ? dataBase_->get_abstraction_mask() : 0;
    if (mask == current) return 0;
    // The entry records the mask that apply_abstraction() reports, not the one asked for, because
    // the two differ when no abstract base exists for the request.
    const uint64_t now = apply_abstraction(mask);
    record(DareHistoryEntry::value(DareHistoryEntry::ABSTRACTION, 0, int64_t(current), int64_t(now)));
    return 0;
}

// Moves the session to another base and translates everything that holds record ids: the graphs,
// the context and the fields' bindings. It returns the mask that is really in force, and it
// records no history, which is left to switch_abstraction().
uint64_t DastSession::apply_abstraction(uint64_t mask) {
    DastBaseRecall* own = config_.get_base();
    DastBaseRecall* old = dataBase_;
    DastBaseRecall* next = mask && own ? own->get_abstract_base(mask) : own;
    // If there is no abstract base for the mask, the session falls back to its own base instead of
    // failing.
    if (!next) next = own;
    // The graphs whose candidates are record ids (control graphs) go back
    // to the records of the session's own base, then up to the new
    // abstraction; a graph shared by two fields is mapped once.
    std::vector<TeraScanGraph*> recordGraphs;
    for (DareSessionFieldQuery* f : fields_) {
        TeraScanGraph* g = f->get_global_graph();
        if (g && f->holds_record_graph() &&
            std::find(recordGraphs.begin(), recordGraphs.end(), g) == recordGraphs.end())
            recordGraphs.push_back(g);
    }
    // Record ids are meaningful for one base only. The old base therefore maps them down before
    // dataBase_ is replaced, and the new one maps them up afterwards. A base without an
    // abstraction mask needs no mapping, so switching from the own base runs just the second half.
    if (old && old->get_abstraction_mask())
        for (TeraScanGraph* g : recordGraphs) old->map_graph_down(g, 0);
    dataBase_ = next;
    if (next && next->get_abstraction_mask())
        for (TeraScanGraph* g : recordGraphs) next->map_graph_up(g, 0);
    // The selections stay: the context's records are folded down to the own
    // base's records and taken up to the new abstraction's records.
    context_.set_record_limit(uint32_t(std::max(get_num_records(), 1)));
    // Either sorter may be null, which stands for a base that abstracts nothing, and both have to
    // live until apply_sorters() returns.
    std::unique_ptr<ContextSorter> from = abstraction_sorter_of(old);
    std::unique_ptr<ContextSorter> to = abstraction_sorter_of(next);
    context_.apply_sorters(from.get(), to.get());
    selectArena_.free_all();
    for (DareSessionFieldQuery* f : fields_) {
        f->rebind_base(dataBase_);
        f->set_state_flag(DareSessionFieldQuery::ABSTRACTION_SWITCHED);
    }
    update_status(CHANGE_REPLACED);
    return dataBase_ ? dataBase_->get_abstraction_mask() : 0;
}

int DastSession::set_abstraction(const char* const* fieldnames, int n) {
    DastBaseRecall* own = config_.get_base();
    uint64_t mask = 0;
    // The count is 8 bits wide; none (or no names): the overall abstraction,
    // every interval field of the session's own base.
    n &= 0xff;
    if (n == 0 || !fieldnames) {
        mask = own ? own->get_interval_fields() : 0;
    } else {
        // Names that are unknown or not bound to a base field are skipped, as are fields without
        // the INTERVAL flag. The rest set one bit each by base id: interval fields with the ids 2
        // and 5 give 4 + 32 = 36. If no bit is set, the call fails with -1.
        for (int k = 0; k < n; ++k) {
            const DareSessionFieldQuery* f = get_field(fieldnames[k]);
            const int b = f ? f->get_base_id() : -1;
            if (b < 0) continue;
            if (own->get_field_type(b) & DastFieldFlags::INTERVAL) mask |= uint64_t(1) << (b % 64);
        }
    }
    if (!mask) return -1;
    return switch_abstraction(mask);
}

// Takes the field names joined by '&'. Empty parts are left out, so "A&&B" names A and B. An empty
// or null text yields no names, which set_abstraction() reads as the overall abstraction.
int DastSession::set_abstraction_level(const char* name) {
    std::vector<std::string> names;
    for (const char* p = name ? name : ""; *p;) {
        const char* amp = std::strchr(p, '&');
        const std::string part(p, amp ? size_t(amp - p) : std::strlen(p));
        if (!part.empty()) names.push_back(part);
        if (!amp) break;
        p = amp + 1;
    }
    // The pointers are collected after names is complete, because a vector that still grows could
    // move the strings they point to.
    std::vector<const char*> ptrs;
    for (const std::string& s : names) ptrs.push_back(s.c_str());
    return set_abstraction(ptrs.data(), int(ptrs.size()));
}

int DastSession::clear_abstraction() {
    return switch_abstraction(0);
}

// These values are the same type bits that get_row() sets for the key prefixes '<' (4) and '>'
// (8). An unknown or missing word counts as 2. Bit 0 stays free, because get_row() uses it for the
// descending order.
int sort_abstr_type(const char* word) {
    if (word && std::strcmp(word, "MIN") == 0) return 4;
    if (word && std::strcmp(word, "MAX") == 0) return 8;
    return 2;
}

// Registers a sorter under the bare field name; a leading sign is cut off because the direction is
// given with the sort key in get_row(). A second call with the same name replaces the sorter, so
// the returned number of keys does not grow then.
int DastSession::add_context_sort_key(const char* sortField, int sortAbstr) {
    hasSortKeys_ = true;
    const char* name = sortField ? sortField : "";
    if (*name == '-' || *name == '+') ++name;
    sortKeys_[name] = dast_make_abstraction_sorter(sortAbstr);
    return int(sortKeys_.size());
}

int DastSession::clear_context_sort_key() {
    sortKeys_.clear();
    hasSortKeys_ = false;
    return 0;
}

// ---------------------------------------------------------------------------
// Rows, views and suggestions

DastResult* DastSession::get_row(const char* recordList, const char* sortField, int start, int end,
                                 bool reverse, int sortAbstr) {
    char sectionName[64];
    std::snprintf(sectionName, sizeof sectionName, "%s:%d", "DastSession::get_row", 810);
    // A copy: the name lives on this stack, the time analysis outlives the call.
    AceTimeSection section(sectionName, 1);
    history_.open_step(DareSessionHistory::UNDO);
    drop_cached_result();
    AceAttach arena;
    std::vector<uint32_t> ids;
    if (recordList) {
        AceTimeSection read("READ_STRINGS", 0);
        ids = row_records(recordList, get_num_records());
    } else {
        AceTimeSection read("GET_CONTEXT_LIST", 0);
        const uint32_t* list = nullptr;
        const int n = context_.get_ids(&list, std::max(get_num_records() - 1, 0), &arena, 0);
        if (n > 0 && list) ids.assign(list, list + n);
    }
    const int n = int(ids.size());
    // In 64 bits: a bound of INT_MIN counted back from n does not overflow.
    int64_t from64, to64;
    // A bound of -1 means open. With n = 10, start 2 and end 5, the forward case takes the
    // positions 2 to 4. In reverse, from is 5 and to is 8, and the row loop reads 7, 6, 5, which
    // are the same positions counted from the end.
    if (!reverse) {
        from64 = start == -1 ? 0 : start;
        to64 = end == -1 ? n : end;
    } else {
        from64 = end == -1 ? 0 : int64_t(n) - end;
        to64 = start == -1 ? n : int64_t(n) - start;
    }
    // Bounds outside the list are clipped to it, so an oversized range gives fewer rows; if start
    // lies past end, rows comes out as 0.
    const int from = int(std::clamp<int64_t>(from64, 0, n));
    const int to = int(std::clamp<int64_t>(to64, 0, n));
    if (sortField && *sortField) {
        std::vector<int> keyField, keyMode;
        std::vector<ContextSorter*> sorters;
        // The sorters in made are owned here, while sorters holds plain pointers by key position.
        // The objects stay where they are when made grows, since it moves just the unique_ptrs.
        std::vector<std::unique_ptr<ContextSorter>> made;
        bool needSorter = dataBase_->get_abstraction_mask() != 0;
        const std::string text = sortField;
        for (size_t p = 0; p < text.size();) {
            while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
            size_t q = p;
            while (q < text.size() && !std::isspace(static_cast<unsigned char>(text[q]))) ++q;
            if (q == p) break;
            std::string key = text.substr(p, q - p);
            p = q;
            // Each key starts from sortAbstr; bit 0 means descending and the other bits hold the
            // type. With sortAbstr 2, the key "-<A" becomes 3 by the minus and then (3 & 1) | 4 =
            // 5, so the direction survives the change of type. The sign has to stand before '<' or
            // '>'.
            int mode = sortAbstr;
            if (key[0] == '+') {
                key.erase(0, 1);
            } else if (key[0] == '-') {
                key.erase(0, 1);
                mode |= 1;
            }
            if (!key.empty() && key[0] == '<') {
                key.erase(0, 1);
                mode = (mode & 1) | 4;
            } else if (!key.empty() && key[0] == '>') {
                key.erase(0, 1);
                mode = (mode & 1) | 8;
            }
            DareSessionFieldQuery* f = get_field(key.c_str());
            DastBaseFieldRecall* bf = f ? f->get_base_field() : nullptr;
            // One key that cannot be sorted by fails the whole call, because leaving it out would
            // return rows in a different order than requested.
            if (!bf || !bf->is_orderable()) {
                AceReporter::warning(AceReporter::follow_default(),
                                     "Cannot sort using multiple sort fields\n'%s' is not sortable",
                                     key.c_str());
                return nullptr;
            }
            ContextSorter* sorter = nullptr;
            if (hasSortKeys_) {
                auto it = sortKeys_.find(bf->get_name() ? bf->get_name() : key);
                if (it != sortKeys_.end()) sorter = it->second.get();
            }
            // The sort key's type rides in the mode too, for a base that
            // sorts by types, not by sorters (a multi base).
            if (sorter && sorter->abstraction_type()) mode = (mode & 1) | sorter->abstraction_type();
            // A field with an ARRAYOP query sorts by the ranges of that query. This sorter takes
            // the place of a registered one, while a type already merged into the mode stays.
            // needSorter is set, as the sorters are otherwise passed on only for an abstracted
            // base.
            if (f->get_mode() == DastOptions::ARRAYOP && f->get_query() && *f->get_query()) {
                // Records inside the field's limits for its query first.
                DastFieldLimits limits;
                AceAttach limitArena;
                bf->get_limits(&limits, f->get_query(), &limitArena);
                std::vector<std::pair<uint32_t, uint32_t>> ranges;
                for (int l = 0; l < limits.count; ++l)
                    ranges.emplace_back(limits.limits[l].lo, limits.limits[l].hi);
                made.push_back(std::make_unique<LimitSorter>());
                made.back()->set_ranges(std::move(ranges));
                sorter = made.back().get();
                needSorter = true;
            }
            keyField.push_back(f->get_base_id());
            keyMode.push_back(mode);
            sorters.push_back(sorter);
        }
        AceTimeSection sort("SORT_RECORDS", 0);
        // The ids are sorted in place. A sort text made of blanks alone yields no key, and the ids
        // then keep their order.
        if (!keyField.empty() &&
            dataBase_->sort_records(int(keyField.size()), keyField.data(), keyMode.data(), ids.data(), n,
                                    needSorter ? sorters.data() : nullptr, nullptr) < 0) {
            ace_check_failed(__FILE__, __LINE__,
                             "dataBase->sort_records(num_keys, key_field, key_mode, record_ids, num_recs, "
                             "need_sorter ? key_sorter : nullptr, rep)",
                             -1, -1);
            return nullptr;
        }
    } else if (config_.get_sequencing() == 2) {
        // The generator is seeded from a trace flag, so the same flag value and the same ids lead
        // to the same order, and successive pages of a shuffled list fit together.
        std::mt19937 rng(unsigned(get_trace_flag("SEQUENCING_RANDOM_SEED")));
        std::shuffle(ids.begin(), ids.end(), rng);
    }
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Build Records");
    const int rows = std::max(to - from, 0);
    auto* r = new DastResult(num_fields(), 0, 255, rows);
    std::vector<DastSuggestion> suggs;
    for (int k = 0; k < rows; ++k) {
        const uint32_t id = ids[size_t(reverse ? to - 1 - k : from + k)];
        // Records the configuration excludes never show as rows.
        if (config_.contains_record(id)) continue;
        auto* rec = new DastRecord(num_fields());
        rec->set_quality(255);
        for (int f = 0; f < num_fields(); ++f) {
            AceAttach local;
            // best is filled by field_quality() and tells field_string() which alternative to
            // show. Without RESULT_QUALITIES it stays -1.
            int best = -1;
            if (resultType_ & RESULT_QUALITIES)
                rec->set_field_quality(f, std::max(field_quality(f, id, &best, &local), 0));
            rec->set_rep(f, field_string(f, id, false, best, &local));
        }
        DastSuggestion s;
        s.record = rec;
        s.recordId = id;
        suggs.push_back(s);
    }
    r->set_suggs(int(suggs.size()), suggs.data());
    // The maximum is the length of the whole list and not of the page, so that a caller can tell
    // how many rows there are to fetch.
    r->set_max_suggs(n);
    if (result_build_status(r) < 0) {
        ace_check_failed(__FILE__, __LINE__, "result_build_status(result)", -1, -1);
        delete r;
        return nullptr;
    }
    return r;
}

// Serves a range of suggestions from the cached result if there is one; a negative end then means
// up to the last. Otherwise the session is evaluated anew, within a history step of its own.
DastResult* DastSession::suggest(const char* logic, bool delayTransform, int from, int end) {
    if (cached_) return DastResult::copy(*cached_, from, end < 0 ? cached_->get_num_suggs() : end);
    history_.open_step(DareSessionHistory::UNDO);
    // As for a search, the evaluation starts from fresh evaluation states.
    for (DareSessionFieldQuery* f : fields_) f->get_dare_field()->reset();
    TeraResult* evaluation = top_level_evaluation(logic && *logic ? logic : nullptr, nullptr);
    DastResult* r = build_result(evaluation, delayTransform, from, end);
    delete evaluation;
    if (r)
        for (int i = 0; i < num_fields(); ++i) r->set_cand_order(i, 4);
    return r;
}

DastResult* DastSession::view(int from, int to) {
    char sectionName[64];
    std::snprintf(sectionName, sizeof sectionName, "%s:%d", "DastSession::view", 1145);
    // A copy: the name lives on this stack, the time analysis outlives the call.
    AceTimeSection section(sectionName, 1);
    if (!cached_) return nullptr;
    // A request for the full range is answered with the cached result itself instead of a copy. A
    // partial range is copied and leaves the cache in place for further pages.
    if (from <= 0 && to == -1) return take_cached_result();
    return DastResult::copy(*cached_, from, to);
}

// The starting point for the commands that return a result: an empty one from the configuration
// with the session's status filled in. It may be null, so callers have to test it.
DastResult* DastSession::result() {
    DastResult* r = config_.create_result();
    if (r) result_build_status(r);
    return r;
}

DastResult* DastSession::generate_sample(const char* field) {
    const int i = field ? config_.get_field_index(field) : -1;
    if (i < 0) return nullptr;
    DastResult* r = result();
    if (r) {
        build_sample(r, i);
        r->set_curr_field(i);
    }
    return r;
}

int DastSession::suggest_field(DastResult* r, const char* field) {
    const int i = field ? config_.get_field_index(field) : -1;
    if (i < 0 || !r) return -1;
    build_alternatives(r, i, 0);
    return result_build_status(r);
}

// Carries out the display transformation that was put off when the result was built. The pending
// marks, one per suggestion and one for the result, make sure that a second call does not
// transform text that is already transformed.
int DastSession::transform_res(DastResult* r) {
    AceTimeSection section("TRANSFORM_RESULT", 0);
    if (!r) return -1;
    if (!(resultType_ & RESULT_STRINGS) || !r->get_transformation_pending() || r->get_num_suggs() == 0)
        return 0;
    // The fields that need work are found once, ahead of the loop over the suggestions: those with
    // a suggestion transformation, and those with USE_DISPLAY that also have a query object.
    std::vector<int> concerned;
    for (int i = 0; i < num_fields(); ++i) {
        DareSessionFieldQuery* f = fields_[size_t(i)];
        if (f->field()->get_sugg_transform() ||
            (f->field()->has_option(DareSessionField::USE_DISPLAY) && f->get_query_object()))
            concerned.push_back(i);
    }
    AceAttach arena;
    for (int k = 0; k < r->get_num_suggs(); ++k) {
        DastSuggestion* s = r->get_sugg(k);
        if (!s || !s->pending) continue;
        for (int i : concerned) {
            const char* raw = s->get_field_rep(i);
            if (!raw) continue;
            DareSessionFieldQuery* f = fields_[size_t(i)];
            const bool multi =
                f->get_base_field() && (f->get_base_field()->get_field_type() & DastFieldFlags::MULTI_VALUED);
            // The source text is copied, so that it stays valid while set_rep() replaces the
            // suggestion's text for this field.
            const std::string text = raw;
            s->set_rep(i, display_string(i, text.c_str(), &arena, multi, -1));
        }
        s->pending = 0;
    }
    r->set_transformation_pending(0);
    return 0;
}

// Maps a quality from 0 to 255 onto the field's own scale. For an empty value, a positive default
// takes the place of qual: with a default of 200, the call rescales 200 whatever was passed. The
// range is checked first, so qual has to be valid even then.
int DastSession::reshape_quality(const char* field, int qual, bool empty) const {
    const DareSessionFieldQuery* f = field ? get_field(field) : nullptr;
    if (!f || qual < 0 || qual > 255) return -1;
    const DareField* d = f->get_dare_field();
    if (empty && d->defaultValue > 0) qual = d->defaultValue;
    return d->rescale_quality(qual);
}

int DastSession::fill_teaser(TeraTeaser* teaser, const char* field, bool withAlias, int minValue) const {
    const DareSessionFieldQuery* f = field ? get_field(field) : nullptr;
    if (!teaser || !f || !f->get_global_graph()) return 0;
    return teaser->add_result_matches(f->get_global_graph(), withAlias ? 1 : 0, minValue);
}

DastResult* DastSession::undo(bool withSuggestions) {
    // Cached suggestions belong to the state before the step, so they are dropped before the
    // history changes the session. redo() does the same.
    drop_cached_result();
    return apply_history(DareSessionHistory::UNDO, withSuggestions, nullptr);
}

DastResult* DastSession::redo(bool withSuggestions) {
    drop_cached_result();
    return apply_history(DareSessionHistory::REDO, withSuggestions, nullptr);
}

int DastSession::drop_cached_queries() {
    int n = 0;
    for (DareSessionFieldQuery* f : fields_) {
        DareField* d = f->get_dare_field();
        // The query is counted before drop_caches() runs, so the return value is the number of
        // fields that had one at the time of the call.
        if (d->query) ++n;
        d->drop_caches();
        d->reset();
    }
    return n;
}

// ---------------------------------------------------------------------------
// Assessment

DastResult* DastSession::assess(const DareMultiQuery* query) {
    DastResult* start = result();
    DareOvriConfig* rules = config_.get_assess_rules();
    if (!rules || !start) return start;
    DareFunctionOperations ops(
        [this] { return result(); }, [this](const DastResult*, const char*) { return result(); },
        [this](const DareMultiQuery* q, const char* name) -> DastResult* {
            // A rule's search runs with the combination's own settings.
            weights_.clear();
            minConf_ = maxDist_ = numSuggs_ = -1;
            if (switch_combination_within_step(config_.get_combi_id(name)) < 0) {
                ace_check_failed(__FILE__, __LINE__, "switch_active_combination(combination)", -1, -1);
                return nullptr;
            }
            return search(q, false);
        });
    history_.open_step(DareSessionHistory::UNDO);
    const int saved = resultType_;
    const int all = RESULT_STRINGS | RESULT_QUALITIES | RESULT_ALTERNATIVES;
    // The rules need strings, qualities and alternatives, so the result type is raised for the run
    // and put back afterwards. Both changes are recorded, so that undo and redo pass through the
    // same values.
    record(DareHistoryEntry::value(DareHistoryEntry::RESULT_TYPE, 0, saved, all));
    resultType_ = all;
    DareOvriEngine engine(&ops, rules);
    const int rc = engine.run(start, query);
    record(DareHistoryEntry::value(DareHistoryEntry::RESULT_TYPE, 0, all, saved));
    resultType_ = saved;
    DastResult* final = engine.final_result();
    // The engine may hand back the starting result itself. It is deleted only if another one took
    // its place, and the error path below then deletes final alone, so neither is released twice.
    if (final != start) delete start;
    if (rc < 0) {
        ace_check_failed(__FILE__, __LINE__, "engine.run(&final_res, mquery)", rc, -1);
        delete final;
        return nullptr;
    }
    return final;
}
