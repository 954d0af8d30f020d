// The search pipeline of a session: one query per field in, a ranked result
// out; field invalidation through the logic's dependency closure, the fixed
// form, control queries and record-list recall, the status update and the
// replay of history steps.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <shared_mutex>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "dare/result/dare_evaluate.h"
#include "dare/result/dare_field.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "dare/session/dare_session_query.h"
#include "dast/base/dast_base.h"
#include "dast/method/dast_options.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

// The most alternatives of a flex-form input taken apart.
constexpr size_t MAX_ALTERNATIVES = 256;

// Depends on the numeric order of the mode constants: ARRAYOP and DETECT9 and whatever lies
// between them count as inside, everything below or above as outside. A mode added at either end
// changes which evaluation fields apply_history marks as inactive.
bool is_mode_outside_recall(int mode) {
    return mode < DastOptions::ARRAYOP || mode > DastOptions::DETECT9;
}

}  // namespace

// ---------------------------------------------------------------------------
// Search

DastResult* DastSession::search(const DareMultiQuery* query, bool delayTransform) {
    AceTimeSection section("SEARCH_COMMAND", 0);
    // The base's limits stay as they are while the search runs.
    DastInstantLock* lock = dataBase_ ? dataBase_->get_instant_lock() : nullptr;
    // Declared outside the if so that a shared lock, once taken, lasts until the method returns.
    // Without a base, or when the base gives no lock, it stays empty and nothing is held.
    std::shared_lock<DastInstantLock> hold;
    if (lock) hold = std::shared_lock<DastInstantLock>(*lock);
    // The step is opened before any field changes, because set_field_query below hands this
    // history to the fields, and their changes belong to this search.
    history_.open_step(DareSessionHistory::UNDO);
    drop_cached_result();
    // prepare_eval_fields resets just the fields that the logic names, so this is where the others
    // lose what an earlier search left in them.
    for (DareSessionFieldQuery* f : fields_) f->get_dare_field()->reset();
    // The queries are matched to the fields by position, so a different count is refused with
    // null. By then the cached result and the evaluation state of the previous search are already
    // gone.
    if (!query || query->count() != num_fields()) return nullptr;
    // A field whose text and mode are the same as before keeps its recall, since set_field_query
    // invalidates just on a change. The query object carries no free search flag, so each field
    // passes its own back in.
    for (int i = 0; i < num_fields(); ++i)
        set_field_query(i, query->get_query(i), query->get_mode(i), fields_[size_t(i)]->is_fs_mode());
    // A null query selects the logic of the active combination's configuration. The evaluation may
    // come back null after a reported failure and is still handed to build_result; it remains
    // owned here and is deleted once the result is built.
    TeraResult* evaluation = top_level_evaluation(nullptr, nullptr);
    update_status(CHANGE_SEARCH);
    DastResult* result = build_result(evaluation, delayTransform, 0, -1);
    delete evaluation;
    return result;
}

// Returns -1 for an index without a field, 0 when nothing changed or the field had no selected
// records, and 2 when a selection was dropped and the dependent recalls with it.
int DastSession::set_field_query(int i, const char* query, int mode, bool fsMode) {
    DareSessionFieldQuery* f = get_field(i);
    if (!f) return -1;
    if (!f->set_query(query, mode, fsMode, &history_)) return 0;
    return invalidate_field(i, nullptr);
}

// The logic ids affected by a change of logicId. A negative id gives the empty mask. With no
// default combination, or a flex one, it is the id alone; otherwise the logic of the default
// combination, not of the active one, extends it.
DareMask DastSession::closure_of(int logicId) const {
    DareMask m;
    if (logicId < 0) return m;
    m.set(logicId);
    DastCombination* first = config_.get_default_combination();
    if (!first || first->is_flex()) return m;
    return first->get_fixed_config()->get_logic().pull_mask(m, nullptr);
}

// Drops the selection of field i and, through recursion, the recalls that depended on it. A field
// without selected records returns 0 at once, so its recall stays as it is.
int DastSession::invalidate_field(int i, DareMask* mask) {
    DareSessionFieldQuery* f = get_field(i);
    if (!f || f->get_num_hits() == 0) return 0;
    // Must come before the loop: the zero count is what ends the recursion. If A leads to B and B
    // back to A, the second visit to A finds no hits and returns 0.
    f->set_num_hits(0, &history_);
    const int id = f->field()->get_logic_id();
    if (id >= 0) {
        DastInfoList none;
        context_.select_field(id, none);  // releases the field's records
    }
    f->set_status(0);
    // For a field without a logic id the closure is empty, so the loop below drops nothing.
    const DareMask closure = closure_of(id);
    for (int k = 0; k < num_fields(); ++k) {
        DareSessionFieldQuery* g = fields_[size_t(k)];
        const int gid = g->field()->get_logic_id();
        if (gid < 0) continue;
        const DareMask m = g->get_context_masks();
        // A field is affected if it lies in the closure itself or if its recall was made under a
        // context that shares a bit with the closure. With closure bits 0 and 2, a recall made
        // under bits 2 and 3 is hit through bit 2. The mask is kept in two halves, hence the two
        // intersections.
        const bool hit = closure.test(gid) || !DareMask{m.lo & closure.lo, m.hi & closure.hi}.empty();
        if (!hit || (!g->get_global_graph() && !g->has_context_masks())) continue;
        g->drop_global_graph();
        g->set_changed(true);
        // Collects the logic ids of the fields whose recall was dropped; the recursive calls add
        // to the same mask, so the caller gets the whole chain.
        if (mask) mask->set(gid);
        invalidate_field(k, mask);
    }
    return 2;
}

// Evaluates the active combination in its flex or fixed form. The caller owns the result and
// deletes it; null means that a failure has been reported through ace_check_failed.
TeraResult* DastSession::top_level_evaluation(const char* query, AceReporter* rep) {
    AceTimeSection section("TOP_LEVEL_EVALUATION", 0);
    DastCombination* c = config_.get_active_combination();
    if (!c) {
        ace_check_failed(__FILE__, __LINE__, "combination = sesConfig.get_active_combination()", 0, -1);
        return nullptr;
    }
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Using combination '%s'",
                         c->get_name() ? c->get_name() : "");
    TeraResult* r = nullptr;
    if (c->is_flex()) {
        r = flexform(c->get_flex_config(), query, false, rep);
        if (!r)
            ace_check_failed(__FILE__, __LINE__, "result = flexform(flex_config, query, false, rep)", 0, -1);
    } else {
        r = fixedform(c->get_fixed_config(), query, false, rep);
        if (!r)
            ace_check_failed(__FILE__, __LINE__, "result = fixedform(fixed_config, query, false, rep)", 0,
                             -1);
    }
    return r;
}

// Evaluates a fixed logic in this order: weights, record restriction, choice of the logic, recall
// of its fields, evaluation. The query is the text of a logic that replaces the configured one,
// which is how a control field in mode APPROX uses it. Null is returned for a null config or when
// the preparation or evaluation fails.
TeraResult* DastSession::fixedform(DareFixedConfig* config, const char* query, bool createStrings,
                                   AceReporter* rep) {
    AceTimeSection section("FIXEDFORM", 0);
    if (!config) return nullptr;
    // Owned here until it is returned: a reporter that throws on the way
    // (a host's, handing its script's error to the call) leaves no result.
    std::unique_ptr<TeraResult> result(new TeraResult(query ? query : "", config->minQuality,
                                                      config->numSuggestions, config->maxDistance, nullptr));
    // Weights, and the fields whose rescale shape filters (by session index).
    DareMask filter;
    for (int i = 0; i < num_fields(); ++i) {
        DareSessionFieldQuery* f = fields_[size_t(i)];
        // The session's own weight wins if it is not negative, then the configuration's; if both
        // are negative the field keeps the weight it has. With session weights -1 and 40 and a
        // configured 70 for both fields, the first field gets 70 and the second 40.
        int w = i < int(weights_.size()) ? weights_[size_t(i)] : -1;
        if (w < 0) w = config->get_field_weight(f->get_name());
        if (w >= 0) f->get_dare_field()->weight = w;
        if (f->is_filter()) filter.set(i);
    }
    // The ids of the restriction may lie in this arena and the evaluator gets a pointer to the
    // restriction, so both have to last until the evaluation is over.
    AceAttach arena;
    DastInfoList restriction;
    // A configured context field takes precedence, but the session's context is not lost:
    // context_from_field intersects with it. If neither exists the list stays absent and the
    // evaluator gets null, which stands for no restriction.
    if (config->get_context_field() >= 0) {
        restriction =
            context_from_field(config->get_context_field(), &arena, config->get_context_default_mode(),
                               config->get_context_default_string(), rep);
    } else if (context_.get_size() >= 0) {
        restriction = context_.slot(0);
    }
    // Declared at this level because logic may point to it until the evaluation ends. A text that
    // does not parse leaves the pointer on the configured logic.
    DareLogic parsed;
    const DareLogic* logic = &config->get_logic();
    if (query && *query) {
        time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Build Logic from control field string");
        if (parsed.set_logic(query, true, rep) >= 0) logic = &parsed;
    }
    std::vector<DareField*> fields;
    const int n = prepare_eval_fields(*logic, &fields, config, rep);
    if (n < 0) {
        ace_check_failed(__FILE__, __LINE__,
                         "num_fields = prepare_eval_fields(logic, fields, fixed_config, rep)", n, -1);
        return nullptr;
    }
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Cross Correlation");
    // The usable time is divided by 1000 and truncated to whole seconds: 2500 gives a limit of 2,
    // and 900 gives 0. Without a running timer the default applies.
    int limit = DEFAULT_EVAL_SECONDS;
    if (is_timer_running()) limit = int(timer_.get_usable_time() / 1000);
    const bool abstraction = dataBase_ && dataBase_->get_abstraction_mask() != 0;
    DareEvaluate evaluator(result.get(), int(fields.size()), fields.data(), logic, abstraction,
                           restriction.is_absent() ? nullptr : &restriction, filter, createStrings);
    if (evaluator.init_parts(dataBase_) < 0 || evaluator.do_evaluation(limit) < 0) {
        ace_check_failed(__FILE__, __LINE__, "evaluator.do_evaluation(left_time)", -1, -1);
        return nullptr;
    }
    return result.release();
}

// Works in two passes over the names in the logic. The first fills in default queries and runs
// control queries, the second recalls the remaining fields and fills their evaluation entries.
// They cannot be merged: a default query can invalidate a field handled earlier, and a control
// query can evaluate a logic that resets the same evaluation entries.
int DastSession::prepare_eval_fields(const DareLogic& logic, std::vector<DareField*>* out,
                                     DareFixedConfig* config, AceReporter* rep) {
    AceTimeSection section("PREPARE_SINGLE_FIELDS", 0);
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Preparing");
    // The first call, without a buffer, asks for the number of names; the second fills a buffer of
    // that size.
    const int total = logic.get_field_names(nullptr, 0);
    std::vector<const char*> names(size_t(std::max(total, 0)));
    if (total > 0) logic.get_field_names(names.data(), total);
    std::vector<int> index(names.size(), -1);
    for (size_t k = 0; k < names.size(); ++k) {
        const int i = config_.get_field_index(names[k]);
        if (i < 0) {
            ace_check_failed(__FILE__, __LINE__, "field = sesConfig.get_session_field(fieldnames[i])", 0, -1);
            return -1;
        }
        index[k] = i;
        DareSessionFieldQuery* f = fields_[size_t(i)];
        // Zero stands for no default. A default is looked up just for a field in mode EMPTY, so a
        // query that was really given is not replaced.
        const int defaultMode =
            f->get_mode() == DastOptions::EMPTY && config ? config->get_default_mode(names[k]) : 0;
        if (defaultMode > 0 &&
            f->set_query(config->get_default_string(names[k]), defaultMode, false, &history_)) {
            invalidate_field(i, nullptr);
        }
        // control_query clears the changed mark before it starts, so a control field that was
        // already run, for instance as the context field, is not run again here.
        if (f->is_control() && f->is_changed() && control_query(i, rep) < 0) {
            ace_check_failed(__FILE__, __LINE__, "control_query(field, rep)", -1, -1);
            return -1;
        }
    }
    out->clear();
    for (size_t k = 0; k < names.size(); ++k) {
        DareSessionFieldQuery* f = fields_[size_t(index[k])];
        // A field that a flex form searched freely is recalled in fixed form
        // again unless it is in free search itself.
        const bool freeRecall = !f->is_fs_mode() && f->has_free_search_graph();
        if ((f->is_changed() || freeRecall) && !f->is_control()) {
            if (f->is_fs_mode())
                f->process_fs_query(&history_, dataBase_, rep);
            else
                f->process_fixed_query(&context_, &history_, rep);
        }
        // The position in the logic becomes the evaluation entry's slot. A name without a position
        // has been recalled above but gets no evaluation entry.
        const int pos = logic.find_id(names[k]);
        if (pos < 0) continue;
        DareField* d = f->get_dare_field();
        d->reset();
        d->logicSlot = pos;
        d->set_graph(f->get_global_graph());
        if (!f->is_fs_mode()) {
            // A field outside free search is evaluated either from its recall graph or, without
            // one, from a query object built from its transformed text. With a graph the query is
            // cleared; with neither a graph nor a usable text the entry keeps what reset left.
            if (f->get_global_graph()) {
                d->set_query(nullptr);
            } else {
                const char* tq = f->get_transformed_query(rep);
                if (tq && *tq && f->get_mode() != DastOptions::NOOP) {
                    if (TeraQuery* q = f->make_query(rep)) {
                        d->set_query(q);
                        // Gives back the reference that make_query handed out, now that the
                        // evaluation entry has the query.
                        q->release();
                    }
                }
            }
        }
        d->update_min_value(config ? config->minQuality : 0);
        // The bound of the records the field's own recall left out: only for
        // a plain recall of the field's query (not free search, a control
        // field's records or a recall regraded to exact; limits come from
        // another mode, which update_ceiling leaves alone).
        const TeraScanGraph* g = f->get_global_graph();
        if (g && !f->is_fs_mode() && !f->is_control() &&
            !(g->state & (DareSessionFieldQuery::GRAPH_CONTROL | DareSessionFieldQuery::GRAPH_FREE_SEARCH)) &&
            f->field() && !f->field()->has_option(DareSessionField::FORCE_EXACT))
            d->prepare_ceiling(f->get_transformed_query(rep), f->get_mode());
        out->push_back(d);
    }
    // Counts the names in the logic, including those skipped for want of a position. The number of
    // entries to evaluate is the size of out, which is what fixedform passes on.
    return int(names.size());
}

// Recalls one field by its kind. Control is tested first, so a control field goes to control_query
// even in free search mode. Success is 0 whether or not there were hits; the 1 that control_query
// may return is not passed on.
int DastSession::process_query(int i, AceReporter* rep) {
    DareSessionFieldQuery* f = get_field(i);
    if (!f) return -1;
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", f->get_name());
    if (f->is_control()) {
        if (control_query(i, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__, "control_query(field, rep)", -1, -1);
    } else if (f->is_fs_mode()) {
        if (f->process_fs_query(&history_, dataBase_, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__, "field->process_fs_query(&tHistory, dataBase, rep)",
                                    -1, -1);
    } else if (f->process_fixed_query(&context_, &history_, rep) < 0) {
        return ace_check_failed(__FILE__, __LINE__, "field->process_fixed_query(&tContext, &tHistory, rep)",
                                -1, -1);
    }
    return 0;
}

// Called after the recalls of a search or a history step, so that each field derives its status
// from the graphs it now holds and from the session's context.
int DastSession::update_status(int contextChange) {
    AceTimeSection section("UPDATE_STATUS", 0);
    for (DareSessionFieldQuery* f : fields_) {
        time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", f->get_name());
        f->update_context_status(dataBase_, &context_, contextChange);
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Control queries and record lists

int DastSession::control_query(int i, AceReporter* rep) {
    // Turns a control field's text into a recall graph. The mode picks the source: a record list
    // for ARRAYOP and EXACT, the default fixed combination with the text as its logic for APPROX,
    // the field's own flex form otherwise. Returns 1 with hits, 0 without hits or with nothing to
    // do, and -1 on failure.
    AceTimeSection section("CONTROL_QUERY", 0);
    DareSessionFieldQuery* f = get_field(i);
    if (!f) return -1;
    // The logic evaluated for this field may lead back to the field itself. The nested call warns
    // and returns 0 instead of an error, so the outer evaluation goes on, and it leaves the mark
    // alone because the outer call clears it.
    if (f->in_progress()) {
        AceReporter::warning(
            rep, "Field '%s' is already being processed. Check your logic for an endless recursion",
            f->get_name());
        return 0;
    }
    const int mode = f->get_mode();
    if (mode == DastOptions::NOOP || mode == DastOptions::EMPTY || mode == DastOptions::FS_DETECT ||
        mode == DastOptions::FS_COMPLETE) {
        f->set_changed(false);
        f->set_in_progress(false);
        return 0;
    }
    // Cleared before the evaluation, not after it: a nested prepare_eval_fields that meets this
    // field in its logic starts a control query just for fields marked as changed.
    f->set_changed(false);
    f->set_in_progress(true);
    const char* tq = f->get_transformed_query(rep);
    // A copy of its own, which stays valid whatever the nested evaluation does to the field's
    // buffers and is compared with the result's text at the end.
    const std::string query = tq ? tq : "";
    const bool createStrings = !f->field()->has_option(DareSessionField::CONTROL_CANDS);
    TeraResult* r = nullptr;
    if (mode == DastOptions::ARRAYOP || mode == DastOptions::EXACT) {
        r = special_recall(mode, query.c_str());
        if (!r) ace_check_failed(__FILE__, __LINE__, "tresult = special_recall(mode, query)", 0, -1);
    } else if (mode == DastOptions::APPROX) {
        DastCombination* c = config_.get_default_combination();
        if (c && !c->is_flex()) r = fixedform(c->get_fixed_config(), query.c_str(), createStrings, rep);
        if (!r)
            ace_check_failed(
                __FILE__, __LINE__,
                "tresult = fixedform(combination->get_fixed_config(), query, create_strings, rep)", 0, -1);
    } else {
        r = flexform(&f->field()->flex_config(), query.c_str(), createStrings, rep);
        if (!r)
            ace_check_failed(__FILE__, __LINE__,
                             "tresult = flexform(field->get_flex_config(), query, create_strings, rep)", 0,
                             -1);
    }
    if (!r) {
        f->set_in_progress(false);
        return -1;
    }
    if (!r->query) {
        auto* t = new TrueQuery;
        r->set_query(t, true);
    }
    // Read out now, because the result belongs to the graph after from_result and must not be used
    // here any more.
    const std::string name = r->query_text ? r->query_text : "";
    // The graph takes the result; the field keeps its own copy for display.
    if (!ACE_TRACE("RESULT_DISABLE_CACHE_CONTROL")) {
        f->set_control_result(TeraResult::copy_settings(r->query_text, r));
    }
    TeraScanGraph* g = TeraScanGraph::from_result(r, query.c_str(), -1);
    g->state |= DareSessionFieldQuery::GRAPH_CONTROL;
    // A recall made under a context is stored with the context's masks. invalidate_field compares
    // them with its closure and so finds this graph again when one of those fields changes. An
    // EXACT recall is stored without masks in any case.
    if (!context_.get_masks().empty() && mode != DastOptions::EXACT)
        f->set_graph_with_masks(g, context_.get_masks());
    else
        f->set_global_graph(g, &history_);
    // When the evaluation gave its result another text than the one asked for, the field takes
    // over that text.
    if (name != query) f->set_query_text(name.c_str(), &history_);
    f->set_in_progress(false);
    return f->get_num_hits() > 0 ? 1 : 0;
}

TeraResult* DastSession::special_recall(int mode, const char* query) {
    // Builds a result with a single candidate of quality 255 that holds a list of record ids.
    // ARRAYOP takes the list as written; EXACT cuts it with the context or, for an empty text,
    // takes the context itself. The ids have to be in the result's arena because the candidate and
    // the query both point to them.
    auto* r = new TeraResult(query ? query : "", 255, 1, 1, nullptr);
    const int64_t numRecords = get_num_records();
    // A third of the records, but at least a million: a base of 9,000,000 records allows 3,000,000
    // ids, one of 600,000 still allows 1,000,000.
    const int limit = int(std::max<int64_t>(numRecords / 3, 1000000));
    uint32_t* parsed = nullptr;
    const int n = parse_record_list(query, &parsed, &r->arena, limit, numRecords, nullptr);
    // The hit list's ids, in the result's arena.
    uint32_t* ids = parsed;
    // A refused list, reported as -1, is treated like an empty one.
    int count = std::max(n, 0);
    const char* name = "RECORD_LIST";
    if (mode == DastOptions::EXACT) {
        const uint32_t* ctx = nullptr;
        const int m = context_.get_ids(&ctx, int(std::max<int64_t>(numRecords - 1, 0)), &r->arena, limit);
        if (query && *query) {
            // The listed ids within the context.
            auto* both = static_cast<uint32_t*>(r->arena.malloc(int64_t(std::max(count, 1)) * 4));
            // A merge that needs both lists in ascending order, which parse_record_list provides
            // for its side. Each match consumes one entry of either list, so repeats are limited
            // by the context: 3, 3, 7 against 3, 7 gives 3, 7. At most count ids come out, which
            // is the size of the buffer.
            int k = 0;
            for (int a = 0, b = 0; a < count && b < m;) {
                if (parsed[a] < ctx[b])
                    ++a;
                else if (parsed[a] > ctx[b])
                    ++b;
                else {
                    both[k++] = parsed[a++];
                    ++b;
                }
            }
            ids = both;
            count = k;
            name = query;
        } else {
            // An unrestricted context lists its ids in the result's arena; a
            // restricted one may hand out its own list, which is copied.
            if (context_.get_size() < 0) {
                ids = const_cast<uint32_t*>(ctx);
            } else {
                ids = static_cast<uint32_t*>(r->arena.malloc(int64_t(std::max(m, 1)) * 4));
                if (m > 0) std::memcpy(ids, ctx, size_t(m) * 4);
            }
            count = m;
            name = "CONTEXT_LIST";
        }
    }
    // An empty or refused list leaves no array, so a small one is allocated to give the candidate
    // and the query a real pointer along with their count of 0.
    if (!ids) ids = static_cast<uint32_t*>(r->arena.malloc(4));
    r->add(255, TeraCand::create(r->arena.strdup(name), count, ids));
    auto* q = new DareHitQuery(ids, count);
    r->set_query(q, true);
    return r;
}

// Parses numbers and ranges separated by "|" into ascending ids between 1 and numRecords - 1, with
// repeats kept. For 10 records "5-3|4" gives 3, 4, 4, 5 and returns 4. An empty text, or one
// without an id in that range, returns 0; a null text or a list over the limit returns -1. In
// these cases out stays null.
int DastSession::parse_record_list(const char* text, uint32_t** out, AceAttach* arena, int limit,
                                   int64_t numRecords, AceReporter* rep) {
    if (out) *out = nullptr;
    if (!text) return -1;
    if (!*text) return 0;
    struct Range {
        int64_t from, to;
    };
    std::vector<Range> ranges;
    int64_t total = 0;
    for (const char* p = text;;) {
        const char* bar = std::strchr(p, '|');
        const std::string part(p, bar ? size_t(bar - p) : std::strlen(p));
        // One number, or two joined by "-" (further numbers ignored).
        const char* s = part.c_str();
        char* end = nullptr;
        // strtoll skips leading blanks, and a part without a number is passed over silently. A
        // number too large for the type saturates, so as a single id it falls outside the base and
        // as the end of a range it is clipped below.
        const long long a = std::strtoll(s, &end, 10);
        if (end != s) {
            long long b = a;
            if (*end == '-') {
                const char* t = end + 1;
                char* end2 = nullptr;
                const long long v = std::strtoll(t, &end2, 10);
                if (end2 != t) b = v;
            }
            // The two ends may come in either order. With numRecords 100, "150-0" becomes 1 to 99
            // and "100" is dropped, since the highest id is 99. Clipping before the length is
            // added keeps each range's share of total below numRecords.
            int64_t from = std::min(a, b), to = std::max(a, b);
            if (from < numRecords && to > 0) {
                if (from < 1) from = 1;
                if (to >= numRecords) to = numRecords - 1;
                // Clipping can leave nothing: with numRecords 1, the range 0 to 5 becomes 1 to 0.
                if (from <= to) {
                    ranges.push_back({from, to});
                    total += to - from + 1;
                }
            }
        }
        if (!bar) break;
        p = bar + 1;
    }
    // Without a limit of the caller the list is still bounded: repeated
    // ranges of a short text would otherwise expand without end.
    const int most = limit > 0 ? limit : MAX_RECORD_LIST_IDS;
    if (most < total) {
        // Silently matching nothing would hide the refusal.
        AceReporter::warning(rep, "Record list of %lld ids exceeds the limit of %d ids", (long long)total,
                             most);
        return -1;
    }
    if (total == 0) return 0;
    // The total counts overlapping ranges in full, just as the sweep writes them, so it is the
    // exact number of ids written below. The limit checked above also makes it fit the int
    // returned.
    auto* ids = static_cast<uint32_t*>(arena->malloc(total * int64_t(sizeof(uint32_t))));
    // The ids in order, each as often as the ranges that hold it: a sweep
    // over the ranges' ends, so that ranges given out of order cost their
    // number's logarithm, not a sort of every id (millions for one range).
    std::vector<std::pair<int64_t, int>> ends;
    ends.reserve(ranges.size() * 2);
    for (const Range& r : ranges) {
        ends.push_back({r.from, 1});
        // The closing mark sits one past the last id, so a range covers its own end: 3 to 5 opens
        // at 3 and closes at 6.
        ends.push_back({r.to + 1, -1});
    }
    std::sort(ends.begin(), ends.end());
    int64_t n = 0;
    int active = 0;
    for (size_t i = 0; i < ends.size();) {
        const int64_t at = ends[i].first;
        // Sums up all the marks at one position before anything is written, so their order within
        // the position does not matter. For 3 to 5 and 4 to 4 the count is 1 from 3, 2 from 4, 1
        // from 5 and 0 from 6, which writes 3, 4, 4, 5.
        for (; i < ends.size() && ends[i].first == at; ++i) active += ends[i].second;
        if (active > 0 && i < ends.size())
            for (int64_t v = at; v < ends[i].first; ++v)
                for (int k = 0; k < active; ++k) ids[n++] = uint32_t(v);
    }
    if (out) *out = ids;
    return int(n);
}

// ---------------------------------------------------------------------------
// Context field

DastInfoList DastSession::context_from_field(int i, AceAttach* arena, int defaultMode,
                                             const char* defaultQuery, AceReporter* rep) {
    // The absent list and the session's context mean different things here. An unknown field, or
    // one whose recall gives no ids, leaves the session's context in force. A failed recall
    // returns the absent list, which fixedform passes on as no restriction.
    DastInfoList none;
    DastInfoList ctx;
    if (context_.get_size() >= 0) ctx = context_.slot(0);
    DareSessionFieldQuery* f = get_field(i);
    if (!f) return ctx;
    // Comes before the test for a change, because taking over the configured default may itself
    // change the field.
    if (f->get_mode() == DastOptions::EMPTY) set_field_query(i, defaultQuery, defaultMode, false);
    if (f->is_changed()) {
        // Cleared ahead of the recall, so that neither a nested evaluation nor the
        // prepare_eval_fields that follows in fixedform starts the same recall again.
        f->set_changed(false);
        int rc = 0;
        if (f->is_control()) {
            rc = control_query(i, rep);
            if (rc < 0) ace_check_failed(__FILE__, __LINE__, "control_query(field, rep)", rc, -1);
        } else {
            rc = f->process_fixed_query(&context_, &history_, rep);
            if (rc < 0)
                ace_check_failed(__FILE__, __LINE__, "field->process_fixed_query(&tContext, &tHistory, rep)",
                                 rc, -1);
        }
        if (rc < 0) return none;
    }
    bool computed = false;
    DastInfoList hits = f->get_context_ids(&computed, arena);
    if (hits.is_absent() || hits.is_empty()) return ctx;
    if (!ctx.is_absent()) hits.intersect(ctx, arena);
    return hits;
}

// ---------------------------------------------------------------------------
// History replay

DastResult* DastSession::apply_history(int direction, bool withSuggestions, AceReporter* rep) {
    // Any direction other than REDO counts as UNDO. The step is replayed entry by entry with plain
    // setters, then selections, recalls and status are brought into line with the restored values,
    // and the result is built last.
    const auto dir =
        direction == DareSessionHistory::REDO ? DareSessionHistory::REDO : DareSessionHistory::UNDO;
    history_.skip_empty_steps(dir);
    // Recording stays off until the result is complete. The setters in the loop get no history,
    // but the recalls and evaluations after it still pass the session's history along and would
    // otherwise record their own changes as new ones.
    history_.set_recording(false);
    history_.open_step(dir == DareSessionHistory::UNDO ? DareSessionHistory::REDO : DareSessionHistory::UNDO);
    bool reselect = false;
    for (DareHistoryEntry* e; (e = history_.pop(dir)) != nullptr;) {
        const bool undo = dir == DareSessionHistory::UNDO;
        // Undo restores the old value and redo the new one: a MODE entry from 3 to 5 sets 3 on
        // undo and 5 on redo.
        const int64_t v = undo ? e->oldValue : e->newValue;
        DareSessionFieldQuery* f = get_field(e->field);
        switch (e->kind) {
            case DareHistoryEntry::QUERY:
                if (f) {
                    // No text at all is kept apart from an empty text: the former is restored as
                    // null.
                    const bool has = undo ? e->hasOld : e->hasNew;
                    f->set_query_text(has ? (undo ? e->oldText : e->newText).c_str() : nullptr, nullptr);
                }
                break;
            case DareHistoryEntry::MODE:
                if (f) f->set_mode(int(v), nullptr);
                break;
            case DareHistoryEntry::FS_FLAG:
                if (f) f->set_fs_mode(v != 0, nullptr);
                break;
            case DareHistoryEntry::SELECTION:
                // The entry holds just the number of hits, not the records. They are computed
                // again by reselect_fields, after the loop, when the texts and modes of the whole
                // step are back in place.
                if (f) f->set_num_hits(int(v), nullptr);
                reselect = true;
                break;
            case DareHistoryEntry::GRAPH:
                if (f) {
                    // A value of 1 drops the graph and marks the field as changed, so that it is
                    // recalled after the loop; any other value just removes the mark.
                    if (v == 1) {
                        f->drop_global_graph();
                        f->set_changed(true);
                    } else {
                        f->set_changed(false);
                    }
                }
                break;
            case DareHistoryEntry::COMBINATION:
                config_.switch_active_combination(int(v));
                break;
            case DareHistoryEntry::CURRENT_FIELD:
                currentField_ = int(v);
                break;
            case DareHistoryEntry::RESULT_TYPE:
                resultType_ = int(v);
                break;
            case DareHistoryEntry::ABSTRACTION:
                apply_abstraction(uint64_t(v));
                break;
            default:
                break;
        }
    }
    if (reselect) reselect_fields(rep);
    // The loop above set modes and free search flags directly, so the inactive mark of each
    // evaluation entry is derived again from them.
    for (DareSessionFieldQuery* f : fields_)
        f->get_dare_field()->queryInactive = is_mode_outside_recall(f->get_mode()) || f->is_fs_mode() ? 1 : 0;
    for (int i = 0; i < num_fields(); ++i)
        if (fields_[size_t(i)]->is_changed()) process_query(i, rep);
    // A second look at the control fields: evaluating one in the first pass can invalidate others,
    // including some that pass had already gone by, and mark them as changed.
    for (int i = 0; i < num_fields(); ++i)
        if (fields_[size_t(i)]->is_control() && fields_[size_t(i)]->is_changed()) control_query(i, rep);
    update_status(CHANGE_HISTORY);
    DastResult* result = nullptr;
    if (withSuggestions) {
        TeraResult* evaluation = top_level_evaluation(nullptr, rep);
        result = build_result(evaluation, false, 0, -1);
        delete evaluation;
    } else {
        // Without suggestions a result is still built, from no evaluation, so that the current
        // field's candidates or samples have a place to go.
        result = build_result(nullptr, false, 0, -1);
    }
    if (currentField_ >= 0 && get_field(currentField_)) {
        // The current field's candidates, or what it holds without a query.
        if (get_field(currentField_)->get_query())
            build_alternatives(result, currentField_, 0);
        else
            build_sample(result, currentField_);
    }
    history_.set_recording(true);
    return result;
}

// Rebuilds the context from the fields that have selected records, the smallest selection first.
// With 500 hits in one field and 3 in another, the field with 3 is selected first, and a recall of
// the other then runs within that context. The order is fixed before any recall can change the
// counts.
int DastSession::reselect_fields(AceReporter* rep) {
    // The context goes before the arena, because the lists it holds live there.
    context_.reset();
    selectArena_.free_all();
    std::vector<int> order;
    for (int i = 0; i < num_fields(); ++i)
        if (fields_[size_t(i)]->get_num_hits() > 0) order.push_back(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return fields_[size_t(a)]->get_num_hits() < fields_[size_t(b)]->get_num_hits();
    });
    for (int i : order) {
        DareSessionFieldQuery* f = fields_[size_t(i)];
        // A field that still has its graph is not recalled; its ids are read from that graph.
        if (!f->get_global_graph()) {
            time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", f->get_name());
            f->invalidate(&history_);
            const int rc = f->is_fs_mode() ? f->process_fs_query(&history_, dataBase_, rep)
                                           : f->process_fixed_query(&context_, &history_, rep);
            if (rc < 0)
                return ace_check_failed(__FILE__, __LINE__,
                                        f->is_fs_mode()
                                            ? "field->process_fs_query(&tHistory, dataBase, rep)"
                                            : "field->process_fixed_query(&tContext, &tHistory, rep)",
                                        rc, -1);
        }
        bool computed = false;
        // The context keeps the list itself: it lives in the session's arena.
        DastInfoList hits = f->get_context_ids(&computed, &selectArena_);
        const int id = f->field()->get_logic_id();
        if (id >= 0 && !hits.is_absent()) context_.select_field(id, hits);
    }
    return 0;
}

// Runs the control field's flex form over the input field, once for each alternative in the
// input's text, and unites the outcome: one recall graph and merged caches for the input field,
// one merged result for the control field. Returns the number of alternatives evaluated, 1 for a
// text without "|".
int DastSession::evaluate_flexform_alternatives(const char* cfield, const char* ifield, const char* mode,
                                                AceReporter* rep) {
    const int ci = cfield ? config_.get_field_index(cfield) : -1;
    if (ci < 0)
        return ace_check_failed(__FILE__, __LINE__, "ctrl_field = sesConfig.get_session_field(cfield)", 0,
                                -1);
    const int ii = ifield ? config_.get_field_index(ifield) : -1;
    if (ii < 0)
        return ace_check_failed(__FILE__, __LINE__, "input_field = sesConfig.get_session_field(ifield)", 0,
                                -1);
    DareSessionFieldQuery* ctrl = fields_[size_t(ci)];
    DareSessionFieldQuery* input = fields_[size_t(ii)];
    if (!input->get_query())
        return ace_check_failed(__FILE__, __LINE__, "query = input_field->get_query()", 0, -1);
    // A copy is needed, since each alternative replaces the input field's query and the whole text
    // is put back at the end.
    const std::string text = input->get_query();
    const int callMode = mode ? DastOptions::get_call_mode(mode) : -1;
    // Every mode but COMPLETE, including a missing one, leads to FS_DETECT.
    const int inputMode =
        callMode == DastOptions::COMPLETE ? DastOptions::FS_COMPLETE : DastOptions::FS_DETECT;
    ctrl->set_mode(callMode, &history_);
    // The control field's text is the name of the input field, not the text searched for; the flex
    // form below is called with the same name.
    ctrl->set_query_text(input->get_name(), &history_);
    const bool createStrings = !ctrl->field()->has_option(DareSessionField::CONTROL_CANDS);
    const std::string inputName = input->get_name();
    // The control field's flex form over the input field; its result
    // becomes the control field's recall (a copy kept for display).
    auto keep = [&](TeraResult* r) {
        // The display copy has to be made first, because from_result takes the result.
        ctrl->set_control_result(TeraResult::copy_settings(r->query_text, r));
        TeraScanGraph* g = TeraScanGraph::from_result(r, text.c_str(), -1);
        g->state |= DareSessionFieldQuery::GRAPH_CONTROL;
        ctrl->set_global_graph(g, &history_);
    };
    if (text.find('|') == std::string::npos) {
        set_field_query(ii, text.c_str(), inputMode, true);
        TeraResult* r = flexform(&ctrl->field()->flex_config(), inputName.c_str(), createStrings, rep);
        if (!r)
            return ace_check_failed(
                __FILE__, __LINE__,
                "tresult = flexform(field->get_flex_config(), query, create_strings, rep)", 0, -1);
        keep(r);
        return 1;
    }
    std::vector<std::string> alternatives;
    // Empty parts count as alternatives: "a||b" gives "a", an empty text and "b". Anything after
    // the first 256 parts is left out.
    for (size_t from = 0; alternatives.size() < MAX_ALTERNATIVES;) {
        const size_t bar = text.find('|', from);
        alternatives.push_back(text.substr(from, bar == std::string::npos ? std::string::npos : bar - from));
        if (bar == std::string::npos) break;
        from = bar + 1;
    }
    // Per alternative: its result, a hold on the input field's recall and
    // copies of the input field's evaluation entries (which hold their flex
    // caches).
    struct Alternative {
        std::unique_ptr<TeraResult> result;
        TeraScanGraph* graph = nullptr;
        std::vector<std::unique_ptr<DareField>> entries;
    };
    std::vector<Alternative> done;
    // Gives back the graph holds on every early return. It is declared after the list so that it
    // is destroyed first, while the entries still exist.
    struct Release {
        std::vector<Alternative>& list;
        ~Release() {
            for (Alternative& a : list) TeraScanGraph::release(a.graph);
        }
    } release{done};
    for (const std::string& alternative : alternatives) {
        set_field_query(ii, alternative.c_str(), inputMode, true);
        if (input->is_changed() && input->process_fs_query(&history_, dataBase_, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__,
                                    "input_field->process_fs_query(&tHistory, dataBase, rep)", -1, -1);
        Alternative a;
        a.result.reset(flexform(&ctrl->field()->flex_config(), inputName.c_str(), createStrings, rep));
        if (!a.result)
            return ace_check_failed(
                __FILE__, __LINE__,
                "tresult = flexform(field->get_flex_config(), query, create_strings, rep)", 0, -1);
        // The next alternative replaces the field's graph and reuses its evaluation entries, so
        // the graph gets an extra hold and the entries are cloned before the loop goes on.
        if ((a.graph = input->get_global_graph())) ++a.graph->share_count;
        for (int k = 0; k < input->num_entries(); ++k) a.entries.emplace_back(input->get_entry(k)->clone());
        done.push_back(std::move(a));
    }
    // The whole text again, with the recalls and caches of every
    // alternative and the results of all of them.
    input->set_query_text(text.c_str(), &history_);
    auto* united = new TeraScanGraph(14, text.c_str(), 128, TeraResult::MAX_NUM_CANDS, 255, -1);
    // The field gives up the last alternative's recall; the holds taken above
    // pass to the united graph.
    TeraScanGraph::release(input->take_global_graph());
    for (Alternative& a : done) {
        united->absorb(a.graph);
        // Cleared because the united graph has the hold now; otherwise it would be released a
        // second time when the method returns.
        a.graph = nullptr;
    }
    input->set_global_graph(united, &history_);
    // The order counts: the united graph is set, the caches are prepared for it, and then the
    // clones are merged in by position, entry k of each alternative into entry k of the field.
    input->prepare_fs_cache();
    for (Alternative& a : done)
        for (int k = 0; k < input->num_entries() && k < int(a.entries.size()); ++k)
            if (a.entries[size_t(k)] && input->get_entry(k)->merge_eval(a.entries[size_t(k)].get()) < 0)
                return ace_check_failed(__FILE__, __LINE__, "fs_dfield->merge_eval(fs_caches[j][k])", -1, -1);
    // The settings come from the first alternative and the text is the whole input. The list is
    // not empty here, since a text with a "|" splits into at least two parts.
    TeraResult* merged = TeraResult::copy_settings(text.c_str(), done.front().result.get());
    for (Alternative& a : done) merged->absorb(a.result.get());
    keep(merged);
    return int(done.size());
}

// Turns field names separated by "|" into session field indices, in the order given and with
// repeats kept. Without a text the inputs of the configuration are used, and without a
// configuration as well the list is empty.
int DastSession::parse_input_fields(std::vector<int>* out, const char* text, const DareFlexConfig* config,
                                    AceReporter* rep) {
    out->clear();
    if (!text || !*text) {
        if (config) {
            // Sized for the declared number of inputs first, then cut to the number actually
            // filled in.
            out->resize(size_t(std::max(config->get_num_inputs(), 0)));
            out->resize(size_t(std::max(config->get_input_array_ids(out->data(), int(out->size())), 0)));
        }
        return int(out->size());
    }
    int names = 0;
    // Unknown names count towards the limit too, although they add no index: for "a|x|b" with x
    // unknown the loop takes three names and returns two indices.
    for (const char* p = text; names < DareSessionField::MAX_FIELDS; ++names) {
        const char* bar = std::strchr(p, '|');
        const std::string name(p, bar ? size_t(bar - p) : std::strlen(p));
        const int i = config_.get_field_index(name.c_str());
        if (i < 0)
            AceReporter::warning(
                rep,
                "Invalid input field name '%s'! No such field exists in this session.\nIgnore "
                "this input and continue with the other input fields.",
                name.c_str());
        else
            out->push_back(i);
        if (!bar) break;
        p = bar + 1;
    }
    return int(out->size());
}
