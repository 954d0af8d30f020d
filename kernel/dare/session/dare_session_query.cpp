// The query side of session fields: taking a query, normalising it,
// recalling the field in fixed form and in range mode, the query objects of
// evaluation, the recall graph and the context status.
#include "dare/session/dare_session_query.h"

#include <algorithm>
#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "dare/session/dare_fs_scan.h"
#include "dare/session/dare_session.h"
#include "dare/session/dare_session_context.h"
#include "dare/session/dare_session_field.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_field_recall.h"
#include "dast/method/dast_field_flags.h"
#include "dast/method/dast_options.h"
#include "dast/method/dast_quality_cache.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/utf8.h"
#include "tera/transform/transform.h"

namespace {

// Session-defined state bits of a field's graph: made by range mode (limits)
// and marked computed.
constexpr uint32_t GRAPH_LIMITS = 0x100;
constexpr uint32_t GRAPH_COMPUTED = 0x200;

// A query as time analysis shows it: the first character kept, every further
// character but blanks replaced by "*", unless TIME_ANALYSIS_QUERY_STRINGS.
std::string shown_query(const char* q) {
    if (!q) return "";
    if (ACE_TRACE("TIME_ANALYSIS_QUERY_STRINGS")) return q;
    std::string s = q;
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i] != ' ') s[i] = '*';
    return s;
}

bool has_unescaped_bar(const char* q) {
    for (const char* p = q; *p; ++p)
        if (*p == '|' && (p == q || p[-1] != '\\')) return true;
    return false;
}

// The base id of a string in a field; -1 when it is not stored.
int64_t base_id_of(DastBaseFieldRecall* field, const char* s) {
    if (!field || !s) return -1;
    if (!*s) return 0;
    return field->find_string(s, 0, false);
}

// A limit query's rating of a string: its base id rated by the query's
// eval_id; a string the field does not store goes to next (0 without).
int eval_by_base_id(TeraQuery* limits, DastBaseFieldRecall* field, TeraQuery* next, const char* s) {
    const int64_t id = base_id_of(field, s);
    if (id < 0) return next ? next->eval(s) : 0;
    return limits->eval_id(int(id));
}

// The query object of a field's limits: a DareLimitQuery for one limit, a
// DareMultiLimitQuery for several, null for none.
TeraQuery* limits_query(DastBaseFieldRecall* field, const DastFieldLimits& limits) {
    if (limits.count == 1)
        return new DareLimitQuery(field, limits.limits[0].lo, limits.limits[0].hi, nullptr);
    if (limits.count > 1) return new DareMultiLimitQuery(field, limits.count, limits.limits, nullptr);
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Query objects

int CompleteQuery::eval(const char* s) {
    if (!s || !*s) return 255;
    const size_t n = std::strlen(s);
    return n >= 255 ? 0 : int(255 - n);
}

DareLimitQuery::DareLimitQuery(DastBaseFieldRecall* field, uint32_t from, uint32_t to, TeraQuery* next)
    : field_(field), from_(from), to_(to), next_(next ? next->retain() : nullptr) {}

DareLimitQuery::~DareLimitQuery() {
    if (next_) next_->release();
}

int DareLimitQuery::eval_id(int key) {
    if (key >= 0 && uint32_t(key) >= from_ && uint32_t(key) < to_) return 255;
    return next_ ? next_->eval_id(key) : 0;
}

int DareLimitQuery::eval(const char* s) {
    return eval_by_base_id(this, field_, next_, s);
}

DareMultiLimitQuery::DareMultiLimitQuery(DastBaseFieldRecall* field, int n, const DastFieldLimit* limits,
                                         TeraQuery* next)
    : field_(field), next_(next ? next->retain() : nullptr) {
    for (int i = 0; i < n; ++i) limits_.push_back({limits[i].lo, limits[i].hi});
}

DareMultiLimitQuery::~DareMultiLimitQuery() {
    if (next_) next_->release();
}

int DareMultiLimitQuery::eval_id(int key) {
    for (const Limit& l : limits_)
        if (key >= 0 && uint32_t(key) >= l.from && uint32_t(key) < l.to) return 255;
    return next_ ? next_->eval_id(key) : 0;
}

int DareMultiLimitQuery::eval(const char* s) {
    return eval_by_base_id(this, field_, next_, s);
}

DareOrQuery::DareOrQuery(DastBaseFieldRecall* field, const char* text, int mode, AceReporter* rep) {
    std::vector<std::string> parts;
    for (const char* p = text ? text : "";;) {
        const char* bar = std::strchr(p, '|');
        parts.emplace_back(p, bar ? size_t(bar - p) : std::strlen(p));
        if (!bar) break;
        p = bar + 1;
    }
    if (int(parts.size()) > ORDERED_PARTS) {
        std::stable_sort(parts.begin(), parts.end(),
                         [](const std::string& a, const std::string& b) { return a.size() < b.size(); });
        for (const std::string& s : parts) lengths_.push_back(int(s.size()));
    }
    for (const std::string& s : parts) {
        TeraQuery* q = nullptr;
        if (!s.empty() && field) q = field->eval(s.c_str(), mode, false, rep);
        parts_.push_back(q);
        if (q && q->eval_id(0) < 0) keysSupported_ = false;
    }
}

DareOrQuery::~DareOrQuery() {
    for (TeraQuery* q : parts_)
        if (q) q->release();
}

int DareOrQuery::eval_id(int key) {
    if (!keysSupported_) return -2;
    int best = 0;
    for (TeraQuery* q : parts_) {
        if (!q) return -2;
        const int r = q->eval_id(key);
        if (r < 0) return -2;
        best = std::max(best, r);
    }
    return best;
}

int DareOrQuery::eval(const char* s) {
    if (!s || !*s) return 0;
    if (parts_.empty()) return -1;
    int best = 0;
    auto rate = [&](size_t i) {
        TeraQuery* q = parts_[i];
        if (!q) return;
        ++ratings_;
        best = std::max(best, q->eval(s));
    };
    if (lengths_.empty()) {
        for (size_t i = 0; i < parts_.size() && best < 255; ++i) rate(i);
        return best;
    }
    // Start at the parts of the string's length (or the nearest shorter one)
    // and widen one position each way per step.
    const int len = int(std::strlen(s));
    auto it = std::upper_bound(lengths_.begin(), lengths_.end(), len);
    int lo = int(it - lengths_.begin()) - 1;
    if (lo < 0) lo = 0;
    int hi = lo + 1;
    const int n = int(parts_.size());
    while ((lo >= 0 || hi < n) && best <= 254) {
        if (lo >= 0) rate(size_t(lo--));
        if (best > 254) break;
        if (hi < n) rate(size_t(hi++));
    }
    return best;
}

const char* DareOrQuery::mark(const char* s, AceAttach* arena) {
    std::vector<const char*> marks;
    for (TeraQuery* q : parts_) {
        if (!q) continue;
        const char* m = q->mark(s, arena);
        if (m && *m && (!s || std::strcmp(m, s) != 0)) marks.push_back(m);
    }
    if (marks.empty()) return s;
    if (marks.size() == 1) return marks[0];
    std::string joined;
    for (size_t i = 0; i < marks.size(); ++i) {
        if (i) joined += '|';
        joined += marks[i];
    }
    return arena ? arena->strdup(joined.c_str()) : s;
}

// ---------------------------------------------------------------------------
// The field's state

DareSessionFieldQuery::DareSessionFieldQuery(DareSessionField* field, DastBaseRecall* base,
                                             int64_t numRecords)
    : field_(field), base_(base), numRecords_(numRecords) {
    const int id = field ? field->get_base_id() : -1;
    if (base && id >= 0) baseField_ = base->get_field_recall(id);
    entry_ = make_entry(id, baseField_, field ? field->get_dare_field(0) : nullptr);
    add_free_search_entries();
}

DareField* DareSessionFieldQuery::make_entry(int bfid, DastBaseFieldRecall* bf, const DareFieldConfig* c) {
    // An entry takes the rescale, default value and weight of its configured
    // entry (when there is one) and makes its table.
    auto* d = new DareField(bfid, bf, this, numRecords_);
    if (c) {
        d->rescaleConfig.copy_from(c->rescaleConfig);
        d->defaultValue = c->defaultValue;
        d->weight = c->weight;
    }
    d->rebuild_shape();
    return d;
}

int DareSessionFieldQuery::add_free_search_entries() {
    if (!fsEntries_.empty()) return 0;
    // One per configured entry whose base field the base has.
    int made = 0;
    for (int k = 1; field_ && base_ && k < field_->num_dare_fields(); ++k) {
        const DareFieldConfig* c = field_->get_dare_field(k);
        if (!c || c->id < 0) continue;
        if (DastBaseFieldRecall* bf = base_->get_field_recall(c->id)) {
            fsEntries_.push_back(make_entry(c->id, bf, c));
            ++made;
        }
    }
    return made;
}

void DareSessionFieldQuery::rebind_base(DastBaseRecall* base) {
    base_ = base;
    const int id = field_ ? field_->get_base_id() : -1;
    baseField_ = base && id >= 0 ? base->get_field_recall(id) : nullptr;
    if (entry_) entry_->rebind(baseField_);
    for (DareField* d : fsEntries_) d->rebind(base ? base->get_field_recall(d->id) : nullptr);
}

bool DareSessionFieldQuery::holds_record_graph() const {
    return graph_ && (is_control() || (graph_->state & GRAPH_CONTROL) != 0);
}

DareSessionFieldQuery::~DareSessionFieldQuery() {
    drop_global_graph();
    delete controlResult_;
    delete entry_;
    for (DareField* d : fsEntries_) delete d;
}

DareField* DareSessionFieldQuery::entry_of(int bfid) const {
    for (int k = 0; k < num_entries(); ++k)
        if (DareField* d = get_entry(k); d && d->id == bfid && bfid >= 0) return d;
    return nullptr;
}

int DareSessionFieldQuery::get_index() const {
    return field_ ? field_->get_array_id() : -1;
}

const char* DareSessionFieldQuery::get_name() const {
    return field_ ? field_->get_name() : "";
}

int DareSessionFieldQuery::get_eval_type() const {
    return field_ ? field_->get_eval_type() : 0;
}

int DareSessionFieldQuery::get_effective_alias_display() const {
    if (is_control() || !field_) return DareSessionField::ALL;
    return field_->get_alias_display();
}

int DareSessionFieldQuery::get_base_id() const {
    return field_ ? field_->get_base_id() : -1;
}

char DareSessionFieldQuery::get_mode_char() const {
    static const char kChars[] = "-#!>?<0123456789+*";
    if (mode_ < 0) return ' ';
    return mode_ < int(sizeof kChars) - 1 ? kChars[mode_] : ' ';
}

int DareSessionFieldQuery::get_rescale() const {
    return entry_ ? entry_->rescaleConfig.threshold : -1;
}

bool DareSessionFieldQuery::is_filter() const {
    return entry_ && entry_->rescaleConfig.shape == TeraRescale::FILTER;
}

int DareSessionFieldQuery::can_run_parallel() const {
    TeraTransform* t = field_ ? field_->get_query_transform() : nullptr;
    if (t && !t->is_thread_safe()) return 0;
    // Field recall only reads the field and allocates per call.
    return 1;
}

int DareSessionFieldQuery::same_query(const DareSessionFieldQuery& other) const {
    if (get_base_id() != other.get_base_id()) return 0;
    if (hasQuery_ != other.hasQuery_) return 0;
    return !hasQuery_ || query_ == other.query_ ? 1 : 0;
}

int64_t DareSessionFieldQuery::get_total_count(const char* entry, AceReporter* rep) {
    if (!baseField_) {
        AceReporter::warning(
            rep,
            "Session field '%s' is a control field but get_total_count requires an underlying "
            "base field",
            get_name());
        return -2;
    }
    return baseField_->get_total_count(entry, rep);
}

void DareSessionFieldQuery::set_control_result(TeraResult* r) {
    if (r != controlResult_) delete controlResult_;
    controlResult_ = r;
}

size_t DareSessionFieldQuery::cut_length(const char* q, size_t len) {
    if (len <= MAX_QUERY_BYTES) return len;
    // A sequence starting in the last three kept bytes that runs past them
    // is left out whole.
    const auto* u = reinterpret_cast<const unsigned char*>(q);
    for (size_t back = 3; back >= 1; --back) {
        const size_t at = MAX_QUERY_BYTES - back;
        if (utf8_char_len(u[at]) > int(back)) return at;
    }
    return MAX_QUERY_BYTES;
}

void DareSessionFieldQuery::drop_transformed() {
    transformed_.clear();
    hasTransformed_ = false;
}

int DareSessionFieldQuery::set_query(const char* query, int mode, bool fsMode, DareSessionHistory* history) {
    const int idx = get_index();
    if (mode == DastOptions::EMPTY) query = nullptr;
    std::string cut;
    if (query) {
        const size_t len = std::strlen(query);
        if (len > MAX_QUERY_BYTES) {
            cut.assign(query, cut_length(query, len));
            query = cut.c_str();
        }
    }
    bool keep = false;
    if (query && std::strcmp(query, "...") == 0) keep = true;
    const bool blankAllowed = baseField_ && (baseField_->get_field_type() & DastFieldFlags::INDEX_EMPTY);
    if (query && std::strcmp(query, "-BLANK-") == 0 && !blankAllowed) query = nullptr;
    int bits = 0;
    if (!keep && store_text(query, history)) bits |= QUERY_CHANGED;
    if (mode != mode_) {
        if (history) history->record(DareHistoryEntry::value(DareHistoryEntry::MODE, idx, mode_, mode));
        mode_ = mode;
        bits |= MODE_CHANGED;
    }
    if (fsMode != is_fs_mode()) {
        set_fs_mode(fsMode, history);
        bits |= FS_CHANGED;
    }
    if (field_) field_->set_query(get_query(), mode_);
    entry_->queryInactive = mode_ == DastOptions::NOOP || mode_ == DastOptions::EMPTY || is_fs_mode() ? 1 : 0;
    if (bits) {
        // The transformed query and the recall (with entry 0's caches) of
        // the old query, mode or form are no longer valid.
        drop_transformed();
        stateFlags_ |= CHANGED;
        invalidate(history);
    }
    return bits;
}

bool DareSessionFieldQuery::store_text(const char* text, DareSessionHistory* history) {
    const bool same = text ? hasQuery_ && query_ == text : !hasQuery_;
    if (same) return false;
    if (history) history->record(DareHistoryEntry::text(get_index(), get_query(), text));
    hasQuery_ = text != nullptr;
    query_ = text ? text : "";
    drop_transformed();
    return true;
}

void DareSessionFieldQuery::set_query_text(const char* text, DareSessionHistory* history) {
    if (store_text(text, history) && field_) field_->set_query(get_query(), mode_);
}

void DareSessionFieldQuery::clear(DareSessionHistory* history) {
    AceTimeSection section("clear");
    if (hasQuery_ && history) history->record(DareHistoryEntry::text(get_index(), get_query(), nullptr));
    hasQuery_ = false;
    query_.clear();
    drop_transformed();
    if (history) history->record(DareHistoryEntry::value(DareHistoryEntry::MODE, get_index(), mode_, 0));
    mode_ = DastOptions::EMPTY;
    if (field_) field_->set_query(nullptr, mode_);
    invalidate(history);
    entry_->reset();
    // An empty field takes no part in the evaluation, as set_query marks it.
    entry_->queryInactive = 1;
    status_ = 0;
}

void DareSessionFieldQuery::set_mode(int mode, DareSessionHistory* history) {
    if (history) history->record(DareHistoryEntry::value(DareHistoryEntry::MODE, get_index(), mode_, mode));
    mode_ = mode;
    if (field_) field_->set_query(get_query(), mode_);
}

void DareSessionFieldQuery::set_fs_mode(bool on, DareSessionHistory* history) {
    if (history)
        history->record(DareHistoryEntry::value(DareHistoryEntry::FS_FLAG, get_index(), is_fs_mode(), on));
    stateFlags_ = on ? stateFlags_ | FREE_SEARCH : stateFlags_ & ~FREE_SEARCH;
}

void DareSessionFieldQuery::set_num_hits(int n, DareSessionHistory* history) {
    if (history)
        history->record(DareHistoryEntry::value(DareHistoryEntry::SELECTION, get_index(), numHits_, n));
    numHits_ = n;
}

const char* DareSessionFieldQuery::query_transform(TeraTransform* t, const char* query, AceAttach* arena) {
    AceTimeSection section("QUERY_TRANSFORM");
    if (!query) return nullptr;
    if (!t) return arena->strdup(query);
    if (!std::strchr(query, '|')) {
        const char* r = t->code(query, arena);
        return r ? r : arena->strdup("");
    }
    // Every part transformed separately, whatever the number of parts.
    std::string out;
    for (const char* p = query;;) {
        const char* bar = std::strchr(p, '|');
        std::string part(p, bar ? size_t(bar - p) : std::strlen(p));
        const char* r = t->code(part.c_str(), arena);
        if (r) out += r;
        if (!bar) break;
        out += '|';
        p = bar + 1;
    }
    return arena->strdup(out.c_str());
}

const char* DareSessionFieldQuery::get_transformed_query(AceReporter*) {
    if (!hasQuery_) return nullptr;
    if (!hasTransformed_) {
        AceAttach arena;
        const char* r =
            query_transform(field_ ? field_->get_query_transform() : nullptr, query_.c_str(), &arena);
        transformed_ = r ? r : "";
        hasTransformed_ = true;
    }
    return transformed_.c_str();
}

// ---------------------------------------------------------------------------
// The recall graph

void DareSessionFieldQuery::drop_global_graph() {
    if (graph_) TeraScanGraph::release(graph_);
    graph_ = nullptr;
    masks_ = DareMask();
    if (entry_) entry_->set_graph(nullptr);
}

void DareSessionFieldQuery::set_global_graph(TeraScanGraph* graph, DareSessionHistory* history) {
    if (history)
        history->record(DareHistoryEntry::value(DareHistoryEntry::GRAPH, get_index(), graph_ != nullptr, 1));
    if (graph_ && graph_ != graph) TeraScanGraph::release(graph_);
    graph_ = graph;
    masks_ = DareMask();
    entry_->set_graph(graph);
}

void DareSessionFieldQuery::set_graph_with_masks(TeraScanGraph* graph, DareMask masks) {
    if (graph_ && graph_ != graph) TeraScanGraph::release(graph_);
    graph_ = graph;
    masks_ = masks;
    entry_->set_graph(graph);
}

TeraScanGraph* DareSessionFieldQuery::take_global_graph() {
    TeraScanGraph* g = graph_;
    graph_ = nullptr;
    masks_ = DareMask();
    entry_->set_graph(nullptr);
    return g;
}

void DareSessionFieldQuery::invalidate(DareSessionHistory* history) {
    if (history)
        history->record(DareHistoryEntry::value(DareHistoryEntry::GRAPH, get_index(), graph_ != nullptr, 0));
    drop_global_graph();
    entry_->drop_caches();
    for (DareField* d : fsEntries_) d->drop_caches();
}

// ---------------------------------------------------------------------------
// Recall

TeraScanGraph* DareSessionFieldQuery::limit_context(DareSessionContext* context, const char* query,
                                                    AceReporter* rep) {
    AceTimeSection section("LIMIT_CONTEXT");
    if (!baseField_) return nullptr;
    AceAttach arena;
    DastFieldLimits limits;
    if (baseField_->get_limits(&limits, query, &arena) < 0) {
        ace_check_failed(__FILE__, __LINE__, "bfield->get_limits(&limits, query, &lat)", -1, -1);
        return nullptr;
    }
    auto* r = new TeraResult(query, 0, 100, 255, nullptr);
    if (TeraQuery* q = limits_query(baseField_, limits))
        r->set_query(q, true);  // the result takes the reference
    if (limits.count > 1)
        for (int i = 0; i < limits.count; ++i)
            time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s",
                                 shown_query(limits.limits[i].text).c_str());
    DastInfoList ctx;
    if (context && context->get_size() >= 0) ctx = context->slot(0);
    for (int i = 0; i < limits.count; ++i) {
        TeraCand* c = baseField_->limit_cand(ctx, limits.limits[i], &r->arena);
        if (!c) continue;
        const unsigned* v = nullptr;
        const int n = c->get_infos(&v);
        if (std::abs(c->count) >= 1 && n > 0)
            r->add(255, c);
        else
            delete c;
    }
    (void)rep;
    TeraScanGraph* g = TeraScanGraph::from_result(r, query, get_base_id());
    g->state |= GRAPH_LIMITS;
    return g;
}

int DareSessionFieldQuery::process_fixed_query(DareSessionContext* context, DareSessionHistory* history,
                                               AceReporter* rep) {
    time_analysis_open("FIELD_FIXED_QUERY", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    const int baseId = get_base_id();
    if (baseId < 0 || !baseField_)
        return ace_check_failed(__FILE__, __LINE__, "fieldConf.baseId", baseId, -1);
    const char* query = get_transformed_query(rep);
    if (mode_ == DastOptions::NOOP || !query) {
        set_changed(false);
        return 0;
    }
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Querying field %s with query: '%s' (Mode: %s)",
                         get_name(), shown_query(query).c_str(), DastOptions::get_call_mode_name(mode_));
    entry_->new_qual_cache();
    const bool blankAllowed = (baseField_->get_field_type() & DastFieldFlags::INDEX_EMPTY) != 0;
    if (mode_ == DastOptions::ARRAYOP && (*query || blankAllowed)) {
        TeraScanGraph* g = limit_context(context, query, rep);
        if (g) {
            g->state |= GRAPH_COMPUTED;
            set_graph_with_masks(g, context ? context->get_masks() : DareMask());
            if (history) history->record(DareHistoryEntry::value(DareHistoryEntry::GRAPH, get_index(), 0, 1));
        }
        set_changed(false);
        return numHits_ > 0 ? 1 : 0;
    }
    entry_->store_default_quality();
    // Fields evaluated only through their query object: secondary only, an
    // empty query the field does not take, or no primary index.
    if (get_eval_type() == DareSessionField::SECONDARY_ONLY || (!*query && !blankAllowed) ||
        !(baseField_->get_field_type() & DastFieldFlags::PRIMARY_ACCESS)) {
        set_changed(false);
        return numHits_ > 0 ? 1 : 0;
    }
    const bool forceExact = field_ && field_->has_option(DareSessionField::FORCE_EXACT);
    TeraScanGraph* g =
        baseField_->full_scan_resolve(mode_, query, entry_->qualCache, forceExact, entry_->defaultValue, rep);
    if (!g) {
        ace_check_failed(
            __FILE__, __LINE__,
            "global_graph = base_field->full_scan_resolve(recallMode, query, qcache, force_exact, "
            "empty_qual, rep)",
            0, -1);
        return ace_check_failed(__FILE__, __LINE__,
                                "global_graph = process_fixed_primary_access(query, need_cache, rep)", -1,
                                -1);
    }
    g->set_edge_tags(entry_->id);
    set_global_graph(g, history);
    set_changed(false);
    return numHits_ > 0 ? 1 : 0;
}

int DareSessionFieldQuery::process_fs_query(DareSessionHistory* history, DastBaseRecall* base,
                                            AceReporter* rep) {
    time_analysis_open("FIELD_FS_QUERY", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    if (get_base_id() < 0 || !baseField_)
        return ace_check_failed(__FILE__, __LINE__, "fieldConf.baseId", get_base_id(), -1);
    if (prepare_fs_cache() < 0) return ace_check_failed(__FILE__, __LINE__, "prepare_fs_cache()", -1, -1);
    const char* transformed = get_transformed_query(rep);
    if (mode_ == DastOptions::NOOP || !transformed) {
        set_changed(false);
        return 0;
    }
    // Free search reads the query as one text: the "|" of a transformed
    // query of parts become blanks.
    std::string query = transformed;
    std::replace(query.begin(), query.end(), '|', ' ');
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Querying field %s with query: '%s' (Mode: %s)",
                         get_name(), shown_query(query.c_str()).c_str(),
                         DastOptions::get_call_mode_name(mode_));
    // A plain base and a multi base alike: the scan and the edge resolution
    // go through the recall interface of the base and its fields.
    DastBaseRecall* searched = base ? base : base_;
    const int recallMode =
        mode_ == DastOptions::FS_COMPLETE ? DastOptions::FS_COMPLETE : DastOptions::FS_DETECT;
    TeraScanGraph* g = searched ? fs_scan(searched, query.c_str(), recallMode, rep) : nullptr;
    if (!g && searched && !query.empty()) {
        // Nothing found anywhere: an empty recall over the text, so that the
        // field counts as searched (red) and the graph is not made again.
        g = new TeraScanGraph(14, query.c_str(), 128, 0, 255, get_base_id());
    }
    if (!g)
        return ace_check_failed(__FILE__, __LINE__, "flex_graph = fs_scan(base, query, recallMode, rep)", -1,
                                -1);
    g->state |= GRAPH_FREE_SEARCH;
    set_global_graph(g, history);
    if (fs_resolve() < 0) return ace_check_failed(__FILE__, __LINE__, "fs_resolve()", -1, -1);
    set_changed(false);
    return numHits_ > 0 ? 1 : 0;
}

int DareSessionFieldQuery::prepare_fs_cache() {
    for (int k = 0; k < num_entries(); ++k) get_entry(k)->make_flex_cache();
    return 0;
}

TeraScanGraph* DareSessionFieldQuery::fs_scan(DastBaseRecall* base, const char* query, int mode,
                                              AceReporter* rep) {
    if (!base || !query || !*query) return nullptr;
    // The base fields searched: the field's own first, then its free-search
    // fields, each once.
    std::vector<int> bfids;
    for (int k = 0; k < num_entries(); ++k) {
        const DareField* d = get_entry(k);
        if (d && d->baseField && d->id >= 0 && std::find(bfids.begin(), bfids.end(), d->id) == bfids.end())
            bfids.push_back(d->id);
    }
    if (bfids.empty()) return nullptr;
    const int single = field_ && field_->has_option(DareSessionField::DETECT_SINGLE) ? bfids.front() : -1;
    uint64_t initials = 0;
    TeraScanGraph* g =
        dare_fs_scan(base, query, bfids.data(), int(bfids.size()), single, mode, &initials, rep);
    if (!g) return nullptr;
    if (initials)
        for (int i = 0; i + 1 < g->num_nodes; ++i) initials_candidates(g, i, initials);
    // Secondary queries: an edge holding a pattern hit gives the entry of
    // its base field a query that rates the field's values for the edge's
    // parts on demand, lowered by what the hit's group falls short of 255.
    int secondary = 0;
    const int last = g->num_nodes - 1;
    for (int i = 0; i < g->num_nodes; ++i)
        for (TeraScanGraph::Edge* e = g->nodes[i].edges; e; e = e->next) {
            DareField* d = entry_of(e->tag);
            if (!d || !d->flexCache || !e->result) continue;
            int best = -1;
            for (TeraCandGroup* grp = e->result->groups; grp; grp = grp->next)
                for (TeraCand* c = grp->head; c; c = c->next)
                    if (c->flags & DARE_FS_CAND_PATTERN_HIT) best = std::max(best, int(grp->quality));
            if (best < 0) continue;
            int m = mode;
            if (mode == DastOptions::FS_COMPLETE)
                m = e->target == last ? DastOptions::COMPLETE : DastOptions::APPROX;
            else if (mode == DastOptions::FS_DETECT)
                m = DastOptions::APPROX;
            AceAttach arena;
            const char* text = g->get_substring(i, e->target, &arena);
            if (text && d->add_flex_query(i, e->target - i, text, 255 - best, m) >= 0) ++secondary;
        }
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE,
                         "Created Query objects for %d secondary fields, that need to be reevaluated",
                         secondary);
    return g;
}

int DareSessionFieldQuery::fs_resolve() {
    if (!graph_) return -1;
    for (int i = 0; i < graph_->num_nodes; ++i)
        for (TeraScanGraph::Edge* e = graph_->nodes[i].edges; e; e = e->next)
            if (DareField* d = entry_of(e->tag); d && e->result) d->resolve_edge(e, i);
    return 0;
}

int DareSessionFieldQuery::initials_candidates(TeraScanGraph* graph, int position, uint64_t mask) {
    if (!graph || position < 0 || position + 1 >= graph->num_nodes) return 0;
    AceAttach arena;
    const char* raw = graph->get_substring(position, position + 1, &arena);
    // The word trimmed: leading and trailing blanks removed, inner runs of
    // blanks made one.
    std::string word;
    for (const char* p = raw ? raw : ""; *p; ++p) {
        if (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
            if (!word.empty() && word.back() != ' ') word += ' ';
        } else {
            word += *p;
        }
    }
    while (!word.empty() && word.back() == ' ') word.pop_back();
    // Only a word that is one letter, or one letter and ".", is an initial.
    const size_t len = word.empty() ? 0 : size_t(utf8_char_len(static_cast<unsigned char>(word[0])));
    if (len == 0 || len > word.size() ||
        !(word.size() == len || (word.size() == len + 1 && word[len] == '.')))
        return 0;
    const std::string initial = word.substr(0, len);
    int quality = ACE_TRACE("INITIALS_QUALITY");
    if (quality <= 0 || quality > 255) quality = 250;
    for (int bfid = 0; bfid < 64; ++bfid) {
        if (!(mask & (uint64_t(1) << bfid))) continue;
        DareField* d = entry_of(bfid);
        if (!d || !d->baseField) continue;
        TeraScanGraph::Edge* e = graph->find_edge(position, position + 1, bfid, 0, 0);
        if (!e)
            e = graph->new_edge(position, position + 1, graph->copy_substring(position, position + 1), bfid,
                                0, 0);
        if (!e) continue;
        if (!e->result) e->result = new TeraResult(word.c_str(), 190, 5000, 255, nullptr);
        // The values beginning with the letter: those beginning with the
        // letter and "." are among them.
        TeraResult found(initial.c_str(), 0, 5000, 255, nullptr);
        if (d->baseField->initials_lookup(initial.c_str(), &found, quality) <= 0) continue;
        for (TeraCandGroup* grp = found.groups; grp; grp = grp->next)
            for (TeraCand* c = grp->head; c; c = c->next) {
                // The flex cache takes the joint base id; the edge keeps the
                // part's own id and its mark (a multi base's second part).
                const unsigned info = c->first_id();
                unsigned own = c->first_info();
                TeraCand* copy =
                    TeraCand::create(e->result->arena.strdup(c->string ? c->string : ""), 1, &own);
                copy->info_offset = c->info_offset;
                copy->flags |= DARE_FS_CAND_INITIAL;
                e->result->add(quality, copy);
                d->add_flex_value(info, quality, position, 1);
            }
    }
    return 0;
}

TeraQuery* DareSessionFieldQuery::make_query(AceReporter* rep) {
    if (is_control()) return nullptr;
    const char* q = get_transformed_query(rep);
    if (!q || !*q) {
        if (mode_ == DastOptions::EXACT || mode_ == DastOptions::APPROX) return new BlankQuery;
        if (mode_ == DastOptions::COMPLETE) return new CompleteQuery;
        return nullptr;
    }
    try {
        if (mode_ == DastOptions::ARRAYOP) {
            AceAttach arena;
            DastFieldLimits limits;
            if (baseField_->get_limits(&limits, q, &arena) < 0) return nullptr;
            return limits_query(baseField_, limits);
        }
        if (has_unescaped_bar(q)) return new DareOrQuery(baseField_, q, mode_, rep);
        const bool forceExact = field_ && field_->has_option(DareSessionField::FORCE_EXACT);
        return baseField_->eval(q, mode_, forceExact, rep);
    } catch (const AceException& e) {
        e.print(AceReporter::follow_default());
        return nullptr;
    }
}

// ---------------------------------------------------------------------------
// Status

DastInfoList DareSessionFieldQuery::get_info_list(const TeraCand* cand, int id, AceAttach* arena) {
    DastInfoList l;
    if (!cand) return l;
    if (id == -1 || !baseField_ || id != get_base_id()) {
        l.init_from_cand(cand);
        return l;
    }
    return baseField_->get_info_list(cand, arena);
}

DastInfoList DareSessionFieldQuery::get_context_ids(bool* computed, AceAttach* arena) {
    DastInfoList out;
    if (computed) *computed = graph_ && (graph_->state & GRAPH_COMPUTED);
    if (!graph_) return out;
    bool first = true;
    dare_visit_graph_cands(graph_, [&](const TeraScanGraph::Edge& e, const TeraCandGroup&, TeraCand* c) {
        DastInfoList l = get_info_list(c, baseField_ ? e.tag : -1, arena);
        if (l.is_absent()) return false;
        if (first) {
            out.copy_from(l, arena);
            first = false;
        } else {
            out.collate(l, arena);
        }
        return false;
    });
    if (first) out.init_kind(0, nullptr, false);
    return out;
}

int DareSessionFieldQuery::update_context_status(DastBaseRecall*, DareSessionContext* context, int type) {
    if ((mode_ == DastOptions::FS_DETECT || mode_ == DastOptions::FS_COMPLETE) &&
        !ACE_TRACE("DISPLAY_FLEX_CONTEXT_STATUS"))
        return status_ = 2;
    if (ACE_TRACE("NO_CONTEXT_STATUS_COUNT")) {
        entry_->numRecords = 1;
    } else if (type != 0 && context) {
        DastInfoList ctx;
        if (context->get_size() >= 0) ctx = context->slot(0);
        entry_->count_records(ctx);
    }
    if (numHits_ > 0) return status_ = 5;
    if (!hasQuery_ || !graph_) return status_ = 0;
    if (graph_->num_cands() == 0) return status_ = 1;
    if (stateFlags_ & ABSTRACTION_SWITCHED) {
        stateFlags_ &= ~ABSTRACTION_SWITCHED;
        if (type == 0) return status_;
        if (type == 1 && status_ != 4) return status_;
        if (type == 2 && status_ != 3) return status_;
    }
    if (!context || context->get_size() < 0) return status_ = 4;
    if (!masks_.empty() && status_ == 4) return status_;
    int fallback = 3;
    AceAttach arena;
    const bool inContext =
        dare_visit_graph_cands(graph_, [&](const TeraScanGraph::Edge& e, const TeraCandGroup&, TeraCand* c) {
            const unsigned* v = nullptr;
            if (c->get_infos(&v) == 0 || c->has_no_usable_info()) {
                fallback = 2;
                return false;
            }
            DastInfoList l = get_info_list(c, baseField_ ? e.tag : -1, &arena);
            if (l.is_absent()) {
                fallback = 2;
                return false;
            }
            return !l.is_empty() && context->has_hits_in_context(l) != 0;
        });
    return status_ = inContext ? 4 : fallback;
}
