// QuorvaneSession: the exported face of a kernel session.
#include <algorithm>
#include <climits>
#include <utility>

#include "ace/core/reporter.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_combination.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "dast/method/call_mode_text.h"
#include "dast/method/dast_options.h"
#include "qvcpp/manager_impl.h"
#include "qvcpp/quorvane.h"

namespace {

// The mode characters of the call modes 0 to 17.
constexpr char kModeChars[] = "-#!>?<0123456789+*";

// Saturates instead of wrapping: 3000000000 becomes 2147483647, where a plain cast could turn a
// long time negative.
int clamp_int(int64_t v) {
    return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX));
}

// Refuses field queries that cannot be meant, with the reason reported: a
// count other than the session's fields, a mode word that names no call mode
// (a null word stays noop). 0, or -1.
// Reads one mode word (field index, or -1 for a single query) into *mode when
// mode is not null; a word that names no call mode is reported. 0, or -1.
int read_mode(const char* word, int index, int* mode) {
    // The message goes through "%s" because it can quote the caller's word, and a percent sign in
    // it must not be read as a format.
    std::string message;
    if (dast_read_call_mode(word, index, true, mode, &message) < 0)
        return AceReporter::printf(AceReporter::use_default(), "%s\n", message.c_str()), -1;
    return 0;
}

int check_queries(DastSession* s, int count, const char* const* modes) {
    // The count is checked first, since the loop reads modes up to count and the query is later
    // built with that same count. Checking stops at the first bad word, so one call reports at
    // most one error.
    if (count != s->num_fields())
        return AceReporter::printf(AceReporter::use_default(), "%s\n",
                                   dast_query_count_message("queries", count, s->num_fields()).c_str()),
               -1;
    for (int i = 0; modes && i < count; ++i)
        if (modes[i] && read_mode(modes[i], i, nullptr) < 0) return -1;
    return 0;
}

// Runs use on the field queries once check_queries has let them through; -1
// when it refused them.
template <class Use>
int with_queries(DastSession* s, int count, const char* const* queries, const char* const* modes, Use&& use) {
    if (check_queries(s, count, modes) < 0) return -1;
    // The query lives on this stack frame, so use must be done with it before it returns. The
    // value of use is passed on, which lets each operation choose its own success code.
    DareMultiQuery query(count, queries, modes, true);
    return use(&query);
}

}  // namespace

int QuorvaneSession::get_mode_code(int mode) {
    // The no-op mode is answered with a blank before the range check. Other modes index
    // kModeChars: 4 gives '?', 6 gives '0' and 17 gives '*'. A mode out of range gives -1, which
    // is no character of the table.
    if (mode == DastOptions::NOOP) return ' ';
    if (mode < 0 || mode >= DastOptions::NUM_CALLS) return -1;
    return kModeChars[mode];
}

// ---- Construction and ownership ----

QuorvaneSession::QuorvaneSession(const QuorvaneSession& other) {
    // The copy gets a clone and no borrow_, so it owns its session and outlives the manager of the
    // original. Copying a session that is no longer live leaves the copy empty.
    DastSession* s = other.get_internal();
    if (s) session_ = s->clone(false, AceReporter::use_default());
}

QuorvaneSession::~QuorvaneSession() {
    clean();
}

QuorvaneSession::QuorvaneSession(QuorvaneSession&& other) noexcept
    : session_(std::exchange(other.session_, nullptr)), borrow_(std::exchange(other.borrow_, nullptr)) {}

QuorvaneSession& QuorvaneSession::operator=(QuorvaneSession&& other) noexcept {
    // clean must run before the takeover, or the session held so far would leak; on
    // self-assignment it would destroy the one to keep.
    if (this != &other) {
        clean();
        session_ = std::exchange(other.session_, nullptr);
        borrow_ = std::exchange(other.borrow_, nullptr);
    }
    return *this;
}

int QuorvaneSession::clean() {
    // borrow_ marks a session that belongs to a manager: then only the borrow record is deleted
    // here, because the manager deletes the session itself. Both pointers end null, so cleaning
    // twice is harmless.
    if (!borrow_) delete session_;
    delete borrow_;
    session_ = nullptr;
    borrow_ = nullptr;
    return 0;
}

DastSession* QuorvaneSession::get_internal() const {
    // An owned session is returned as it is. A borrowed one may already have been deleted by its
    // manager, so session_ is handed out only while the manager exists and confirms this id and
    // serial. Methods must therefore go through here and test for null instead of using session_
    // directly.
    if (!borrow_) return session_;
    std::shared_ptr<QuorvaneManager::Impl> m = borrow_->manager.lock();
    return m && m->is_live(borrow_->id, borrow_->serial) ? session_ : nullptr;
}

// ---- Result-producing operations ----

int QuorvaneSession::search(QuorvaneSessionResult* result, int count, const char* const* queries,
                            const char* const* modes, int delay_transform) {
    return qv_tracked(error_, [&]() -> int {
        DastSession* s = get_internal();
        if (!s || !result) return -1;
        // The old result is dropped before the queries are checked, so refused queries leave the
        // object empty. Without a session the old result stays.
        result->store(nullptr);
        return with_queries(s, count, queries, modes, [&](DareMultiQuery* query) {
            DastResult* r = s->search(query, delay_transform != 0);
            result->store(r);
            // 1 means a result was stored, 0 that the search gave none, and -1 that it was not
            // run.
            return r ? 1 : 0;
        });
    });
}

int QuorvaneSession::assess(QuorvaneSessionResult* result, int count, const char* const* queries,
                            const char* const* modes) {
    return qv_tracked(error_, [&]() -> int {
        DastSession* s = get_internal();
        if (!s || !result) return -1;
        result->store(nullptr);
        return with_queries(s, count, queries, modes, [&](DareMultiQuery* query) {
            result->store(s->assess(query));
            // Unlike search, this returns 1 even when the session gave no result, so callers must
            // look at the result object.
            return 1;
        });
    });
}

int QuorvaneSession::suggest(QuorvaneSessionResult* result, int delay_transform, const char* field) {
    return qv_tracked(error_, [&]() -> int {
        DastSession* s = get_internal();
        if (!s || !result) return -1;
        result->store(nullptr);
        DastResult* r = s->suggest(nullptr, delay_transform != 0);
        // The field's own suggestions are added to the result before it is stored; with no result
        // or no field named, this step is skipped.
        if (r && field) s->suggest_field(r, field);
        result->store(r);
        return 1;
    });
}

int QuorvaneSession::update(QuorvaneSessionResult* result, const char* field, const char* query,
                            const char* mode) {
    return qv_tracked(error_, [&]() -> int {
        DastSession* s = get_internal();
        if (!s) return -1;
        // A null mode word means no-op. The index -1 tells read_mode that this is a single query
        // and not one of a list.
        int m = DastOptions::NOOP;
        // A bad mode word is refused before anything changes, so both the session and the caller's
        // old result stay as they were.
        if (mode && read_mode(mode, -1, &m) < 0) return -1;
        // Without a result object the field is only updated and no result is asked for.
        if (!result) {
            s->update(field, query, m, true);
            return 1;
        }
        result->store(nullptr);
        result->store(s->update_result(field, query, m));
        return 1;
    });
}

int QuorvaneSession::clear(QuorvaneSessionResult* result, const char* field, int sample, int reevaluate) {
    return qv_tracked(error_, [&]() -> int {
        DastSession* s = get_internal();
        if (!s) return -1;
        // The result is optional here: without it the session is cleared and nothing is stored.
        if (result) result->store(nullptr);
        s->clear(field, reevaluate != 0);
        // This must follow the clear, so that the sample or the session's result is taken from the
        // cleared state. A nonzero sample chooses the sample.
        if (result) result->store(sample ? s->generate_sample(field) : s->result());
        return 1;
    });
}

int QuorvaneSession::undo(QuorvaneSessionResult* result, int suggest) {
    return qv_tracked(error_, [&]() -> int {
        DastSession* s = get_internal();
        if (!s || !result) return -1;
        result->store(nullptr);
        // The return value is 1 whether or not there was a step to undo; an empty result object is
        // the only sign that the session gave nothing. redo works the same way.
        result->store(s->undo(suggest != 0));
        return 1;
    });
}

int QuorvaneSession::redo(QuorvaneSessionResult* result, int suggest) {
    return qv_tracked(error_, [&]() -> int {
        DastSession* s = get_internal();
        if (!s || !result) return -1;
        result->store(nullptr);
        result->store(s->redo(suggest != 0));
        return 1;
    });
}

int QuorvaneSession::view(QuorvaneSessionResult* result, int from, int to) {
    return qv_tracked(error_, [&]() -> int {
        DastSession* s = get_internal();
        if (!s || !result) return -1;
        result->store(nullptr);
        // The bounds go to the session unchecked; what it makes of them shows only in the stored
        // result, as the return value is 1 either way.
        result->store(s->view(from, to));
        return 1;
    });
}

int QuorvaneSession::get_row(QuorvaneSessionResult* result, const char* records, const char* sort_fields,
                             unsigned from, unsigned to, int reverse) {
    return qv_tracked(error_, [&]() -> int {
        DastSession* s = get_internal();
        if (!s || !result) return -1;
        result->store(nullptr);
        // An unsigned -1 stands for "from the first" / "to the last".
        const int start = from > unsigned(INT_MAX) ? -1 : int(from);
        // Each value above INT_MAX becomes -1, not just the largest one: 4294967295 and 2147483648
        // both mean an open end, while 0 stays 0.
        const int end = to > unsigned(INT_MAX) ? -1 : int(to);
        // The sort aggregation: MAX with reverse, else MIN.
        result->store(s->get_row(records, sort_fields, start, end, reverse != 0, reverse ? 8 : 4));
        // Success is 0 here, not 1 as in search or view.
        return 0;
    });
}

int QuorvaneSession::count_field(QuorvaneSessionResult* result, const char* field, const char* query,
                                 const char* mode, int freq_sort, int reverse, int group,
                                 const char* relation, const char* related, int disable_blank,
                                 int dedup_aliases, int group_equidistant, int collapse_numeric,
                                 int min_value, int num_cands, int max_dist) {
    return qv_tracked(error_, [&]() -> int {
        DastSession* s = get_internal();
        if (!s || !result) return -1;
        result->store(nullptr);
        DastSession::CountArgs a;
        a.query = query;
        a.mode = DastOptions::NOOP;
        // By now the old result is gone, so a bad mode word leaves the object empty, unlike in
        // update.
        if (mode && read_mode(mode, -1, &a.mode) < 0) return -1;
        // Only these two flags are reduced to true or false. The numbers for group, disable_blank
        // and the others below reach the session unchanged.
        a.freqSort = freq_sort != 0;
        a.reverse = reverse != 0;
        a.group = group;
        a.relation = relation;
        a.relField = related;
        a.disableBlank = disable_blank;
        a.dedupAliases = dedup_aliases;
        a.groupEquidistant = group_equidistant;
        a.collapse = collapse_numeric;
        // These two settings are fixed for callers of this interface, which has no parameter for
        // them.
        a.enforceGroups = -1;
        a.removeEmpty = 1;
        a.minValue = min_value;
        a.maxAlt = num_cands;
        a.maxDist = max_dist;
        result->store(s->count(field, a));
        return 1;
    });
}

// ---- Other operations ----

int QuorvaneSession::cache(QuorvaneSessionResult* result) {
    return qv_tracked(error_, [&]() -> int {
        DastSession* s = get_internal();
        if (!s || !result || !result->result_) return -1;
        // release hands the result to the session and leaves the caller's object empty, so the
        // result is not deleted twice.
        s->cache_result(result->result_.release());
        return 0;
    });
}

int QuorvaneSession::transform_res(QuorvaneSessionResult* result) {
    return qv_tracked(error_, [&]() -> int {
        DastSession* s = get_internal();
        if (!s || !result || !result->result_) return -1;
        // The result is worked on in place and stays with the caller's object, in contrast to
        // cache. The session's own return code is passed on.
        return s->transform_res(result->result_.get());
    });
}

int QuorvaneSession::select(const char* field) {
    return qv_tracked(error_, [&]() -> int {
        DastSession* s = get_internal();
        if (!s) return -1;
        s->select(field);
        return 1;
    });
}

int QuorvaneSession::multi_select(int count, const char* const* queries, const char* const* modes) {
    return qv_tracked(error_, [&]() -> int {
        DastSession* s = get_internal();
        if (!s) return -1;
        // The session's return code comes back unchanged, and -1 also stands for refused queries.
        return with_queries(s, count, queries, modes,
                            [&](DareMultiQuery* query) { return s->multi_select(query); });
    });
}

void QuorvaneSession::sync_session(int count, const char* const* queries, const char* const* modes) {
    DastSession* s = get_internal();
    // Nothing is reported or returned: with a wrong count the session is simply left alone. The
    // test also guarantees that each i below is a valid field index.
    if (!s || count != s->num_fields()) return;
    DareMultiQuery q(count, queries, modes, true);
    // The queries are set one by one and no search is started. Mode words are not checked with
    // check_queries first, so none is reported from here.
    for (int i = 0; i < count; ++i) s->set_field_query(i, q.get_query(i), q.get_mode(i), false);
}

int QuorvaneSession::activate_instant_snapshot() {
    return qv_tracked(error_, [&]() -> int {
        DastSession* s = get_internal();
        // Without a live session this gives 0, where most operations here give -1.
        return s ? s->activate_instant_snapshot() : 0;
    });
}

int QuorvaneSession::reset_timer(int level) {
    DastSession* s = get_internal();
    if (!s) return -1;
    s->reset_timer(level);
    return 0;
}

int QuorvaneSession::get_remaining_time() {
    DastSession* s = get_internal();
    // The session counts in 64 bits, so the value is clamped before it goes out as an int.
    return s ? clamp_int(s->get_remaining_time()) : -1;
}

int QuorvaneSession::set_globals(const char* combination, const int* weights, int min_value, int max_dist,
                                 int num_suggs) {
    return qv_tracked(error_, [&]() -> int {
        DastSession* s = get_internal();
        if (!s) return -1;
        // weights must hold one entry for each field of the session. A null pointer is allowed and
        // passed with length 0, so that no weight is read.
        return s->set_globals(combination, weights, weights ? s->num_fields() : 0, min_value, max_dist,
                              num_suggs);
    });
}

int QuorvaneSession::set_field_rescales(const int* rescales) {
    return qv_tracked(error_, [&]() -> int {
        DastSession* s = get_internal();
        // Here the array is required, unlike the weights of set_globals, and must also hold one
        // entry per field.
        if (!s || !rescales) return -1;
        return s->config().set_field_rescales(rescales, s->num_fields());
    });
}

void QuorvaneSession::set_result_type(int bits) {
    if (DastSession* s = get_internal()) s->set_result_type(bits);
}

int QuorvaneSession::set_abstraction_level(const char* name) {
    return qv_tracked(error_, [&]() -> int {
        DastSession* s = get_internal();
        return s ? s->set_abstraction_level(name) : -1;
    });
}

int QuorvaneSession::clear_abstraction() {
    return qv_tracked(error_, [&]() -> int {
        DastSession* s = get_internal();
        return s ? s->clear_abstraction() : -1;
    });
}

int QuorvaneSession::set_auto(int auto_flag) {
    return qv_tracked(error_, [&]() -> int {
        DastSession* s = get_internal();
        return s ? auto_flag : 0;
    });
}

// ---- The session's configuration ----

const char* QuorvaneSession::get_name() const {
    // The template name is known to the manager that made the session.
    DastSession* s = get_internal();
    // Only a borrowed session has a name. One that is owned, such as a copy, gives null even when
    // its original had a name.
    if (!s || !borrow_) return nullptr;
    std::shared_ptr<QuorvaneManager::Impl> m = borrow_->manager.lock();
    // get_internal gave up its hold on the manager when it returned, so the manager is locked and
    // tested again.
    return m ? m->template_of(borrow_->id) : nullptr;
}

const char* QuorvaneSession::get_script_function() const {
    DastSession* s = get_internal();
    return s ? s->config().get_script_function() : nullptr;
}

int QuorvaneSession::get_num_fields() const {
    DastSession* s = get_internal();
    // 0 and not -1, so that a loop over the fields of a dead session does nothing.
    return s ? s->num_fields() : 0;
}

int QuorvaneSession::get_num_combi() const {
    DastSession* s = get_internal();
    return s ? s->config().combinations().count() : 0;
}

int QuorvaneSession::get_field_index(const char* name) const {
    DastSession* s = get_internal();
    // A null name is caught here and gives -1 without asking the configuration.
    return s && name ? s->config().get_field_index(name) : -1;
}

const char* QuorvaneSession::get_field_name(int index) const {
    DastSession* s = get_internal();
    return s ? s->config().get_field_name(index) : nullptr;
}

const char* QuorvaneSession::get_field_method(int index) const {
    DastSession* s = get_internal();
    const char* m = s ? s->config().get_field_method(index) : nullptr;
    // Callers can use the text without a null test: a dead session and a field without a method
    // both give "".
    return m ? m : "";
}

int QuorvaneSession::get_field_properties(int index) const {
    DastSession* s = get_internal();
    return s ? s->config().get_field_properties(index) : -1;
}

int QuorvaneSession::get_field_weight(int index) const {
    DastSession* s = get_internal();
    // The weight comes from the session itself, while name, method and properties come from its
    // configuration.
    return s ? s->get_field_weight_by_index(index) : -1;
}

int QuorvaneSession::get_field_rescale(int index) const {
    DastSession* s = get_internal();
    return s ? s->get_field_rescale(index) : -1;
}

int QuorvaneSession::get_max_dist() const {
    DastSession* s = get_internal();
    return s ? s->get_max_dist() : -1;
}

int QuorvaneSession::get_min_value() const {
    DastSession* s = get_internal();
    return s ? s->get_min_conf() : -1;
}

int QuorvaneSession::get_num_suggs() const {
    DastSession* s = get_internal();
    return s ? s->get_num_suggs() : -1;
}

namespace {

const DastCombination* combination_of(const DastSession* s, int combination) {
    // A dead session and an unknown id both give null, so the getters below need a single test.
    // combination is an id, not a position in the list.
    return s ? s->config().get_combination_by_id(combination) : nullptr;
}

}  // namespace

const char* QuorvaneSession::get_combination_name(int combination) const {
    const DastCombination* c = combination_of(get_internal(), combination);
    return c ? c->get_name() : nullptr;
}

const char* QuorvaneSession::get_combination_type(int combination) const {
    const DastCombination* c = combination_of(get_internal(), combination);
    return c ? c->get_type_name() : nullptr;
}

int QuorvaneSession::get_combi_max_dist(int combination) const {
    const DastCombination* c = combination_of(get_internal(), combination);
    return c ? c->get_max_distance() : -1;
}

int QuorvaneSession::get_combi_min_conf(int combination) const {
    const DastCombination* c = combination_of(get_internal(), combination);
    return c ? c->get_min_quality() : -1;
}

int QuorvaneSession::get_combi_num_suggs(int combination) const {
    const DastCombination* c = combination_of(get_internal(), combination);
    return c ? c->get_num_suggs() : -1;
}

int QuorvaneSession::get_combi_field_weight(int field, int combination) const {
    DastSession* s = get_internal();
    const DastCombination* c = combination_of(s, combination);
    // c can only be non-null when s is, so s needs no test of its own below. A flex combination is
    // answered with -1 for every field.
    if (!c || c->is_flex()) return -1;
    // The combination keeps its weights by field name, so the index is first turned into a name;
    // an index without a name gives -1.
    const char* name = s->config().get_field_name(field);
    return name ? c->get_field_weight(name) : -1;
}
