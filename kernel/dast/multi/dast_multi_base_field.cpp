/*
 * Turns two fields into one by arithmetic on numbers: a joint number below its boundary goes to
 * the main field unchanged, while one at or above it is lowered, answered by the incremental
 * field, and the answer raised again. Recall asks both fields and merges their candidates, which
 * keep local infos and are told apart afterwards only by a nonzero info_offset, so that mark has
 * to be set before a merge. Unresolved candidates are marked with the base-id boundary, and
 * resolve_result exchanges it for the row mark that get_info_list and make_hit_list later meet.
 * The boundaries are cached by update_numbers, so joint numbers obtained before a call to it may
 * name something else afterwards.
 */
#include "dast/multi/dast_multi_base_field.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "ace/container/id_map.h"
#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/timer.h"
#include "ace/core/tracer.h"
#include "dast/base/dast_instant_field_extension.h"
#include "dast/method/dast_info_iterator.h"
#include "dast/method/dast_options.h"
#include "dast/multi/dast_multi_base.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

// The row end of a field: its stored rows and the rows of its extension.
uint32_t row_end(DastBaseField* f) {
    // An end is one past the last number, and it is at least 1 even for a field without rows, so
    // that 0 stays below it.
    uint32_t end = uint32_t(std::max(f->numRows, 1));
    if (DastInstantFieldExt* ext = f->get_instant_ext()) end = std::max(end, ext->entry_end());
    return end;
}

// The base-id end of a field: its entries and its extension's base ids.
// Rows are infos of a BASIC field, so its row end counts too.
uint32_t base_id_end(DastBaseField* f, uint32_t rows) {
    uint32_t end = uint32_t(std::max({f->numEntries, f->numValues, 1}));
    if (DastInstantFieldExt* ext = f->get_instant_ext()) end = std::max(end, ext->get_num_base_ids());
    // Example: numEntries 40, numValues 55 and an extension end of 60 give 60; a BASIC field with
    // 70 rows gives 70, since its rows would otherwise overlap the other part's base ids.
    if (f->is_basic()) end = std::max(end, rows);
    return end;
}

// A count of -1 means that single is in use instead of a list of infos, so count has to be tested
// before single is given a meaning.
bool is_partial(const TeraCand* c) {
    return c->count == -1 && c->single == DAST_PARTIAL_INFO;
}

// The leading 0 is what tells a range list from a plain list of infos. The count and pointer tests
// come first because they guard the read of infos[0].
bool is_range_list(const TeraCand* c) {
    return c->count > 2 && c->infos && c->infos[0] == 0;
}

// The main field's query for keys below split; keys of the incremental part
// are rated by their strings (-2 asks the caller for the string).
class SplitKeyQuery : public TeraQuery {
  public:
    // Takes over the caller's reference to main, which the destructor releases; the caller must
    // not release it as well.
    SplitKeyQuery(TeraQuery* main, uint32_t split) : main_(main), split_(split) {}
    ~SplitKeyQuery() override { main_->release(); }
    bool check() override { return main_->check(); }
    // A key at or above split would hit an unrelated entry if the main query looked it up by
    // number. With split 1000, key 999 is rated by the main query, while key 1000 and negative
    // keys give -2.
    int eval_id(int key) override { return key >= 0 && uint32_t(key) < split_ ? main_->eval_id(key) : -2; }
    int eval(const char* s) override { return main_->eval(s); }
    const char* mark(const char* s, AceAttach* arena) override { return main_->mark(s, arena); }

  private:
    TeraQuery* main_;  // owned
    uint32_t split_;
};

}  // namespace

DastMultiBaseField::DastMultiBaseField(const DastMultiBase* owner, DastBaseField* main,
                                       DastBaseField* incremental, uint32_t mainRecordEnd)
    : owner_(owner), main_(main), incremental_(incremental) {
    // Reads main_, so it relies on the initializers having run; main must not be null.
    update_numbers(mainRecordEnd);
}

void DastMultiBaseField::update_numbers(uint32_t mainRecordEnd) {
    // The three ends are computed in this order because each feeds the next: rows are at least
    // records, and for a BASIC field base ids are at least rows. With a main record end of 101,
    // incremental record 1 becomes 100 + 1 = 101, so the joint records continue without a gap.
    recordEnd_ = std::max(mainRecordEnd, 1u);
    // The lower limit of 2 keeps rowEnd_ - 1 at 1 or more. That value marks resolved incremental
    // candidates, and a mark of 0 would make them look like main ones.
    rowEnd_ = std::max({recordEnd_, row_end(main_), 2u});
    baseIdEnd_ = base_id_end(main_, rowEnd_);
    if (ACE_TRACE("INSTANT_UPDATE_VERBOSE"))
        AceReporter::printf(nullptr,
                            "[IU_VERBOSE] Updated number of records (%u, %u, %u) for multi base field '%s'\n",
                            recordEnd_, rowEnd_, baseIdEnd_, main_->get_name() ? main_->get_name() : "");
}

AceIdValues DastMultiBaseField::get_alias_values(uint32_t value, AceAttach* arena) const {
    // Incremental values are looked up by their local number. Without an arena they yield no
    // aliases, because the raised copy has nowhere to live.
    if (value < baseIdEnd_) return main_->get_alias_values(value, arena);
    const AceIdValues v = incremental_->get_alias_values(value - baseIdEnd_, arena);
    if (v.count == 0 || !v.values || !arena) return {0, nullptr};
    auto* raised = static_cast<unsigned*>(arena->malloc(int64_t(v.count) * int64_t(sizeof(unsigned))));
    // Only the even positions hold base ids; the odd ones belong to the pair and stay as they are.
    // With a boundary of 1000, {5, 80, 7, 60} becomes {1005, 80, 1007, 60}. The copy leaves the
    // incremental field's own array untouched.
    for (unsigned i = 0; i < v.count; ++i) raised[i] = i % 2 == 0 ? v.values[i] + baseIdEnd_ : v.values[i];
    return {v.count, raised};
}

bool DastMultiBaseField::is_incremental(const TeraCand* c) {
    // Two different marks pass this test: the base-id boundary on unresolved candidates and
    // rowEnd_ - 1 on resolved ones. Both are at least 1, so comparing with 0 is enough, but the
    // value itself must not be taken for one fixed offset.
    return c && c->info_offset != 0;
}

void DastMultiBaseField::split(const DastInfoList& context, DastInfoList* mainPart,
                               DastInfoList* incrementalPart, AceAttach* arena) const {
    owner_->split_context(context, mainPart, incrementalPart, arena);
}

// ---------------------------------------------------------------------------
// Layout

int DastMultiBaseField::get_num_rows() const {
    // Both row counts act as ends, and local row 0 adds no joint row of its own. With rowEnd_ 51
    // and 11 incremental rows the result is 61, and the last joint row is 50 + 10 = 60.
    return int(rowEnd_ - 1) + incremental_->get_num_rows();
}

int DastMultiBaseField::get_num_values() const {
    // The incremental end is read anew on each call, so growth of that part shows here without
    // update_numbers; only the main part's end is cached.
    return int(baseIdEnd_ + base_id_end(incremental_, row_end(incremental_)));
}

int DastMultiBaseField::get_num_entries() const {
    return get_num_values();
}

bool DastMultiBaseField::is_interval_mapped() const {
    return main_->is_interval_mapped() || incremental_->is_interval_mapped();
}

bool DastMultiBaseField::is_orderable() {
    // Ordering needs both parts, whereas the neighbouring capability tests are already true when
    // one part has the property.
    return main_->is_orderable() && incremental_->is_orderable();
}

bool DastMultiBaseField::has_record_values() const {
    return main_->has_record_values() || incremental_->has_record_values();
}

// ---------------------------------------------------------------------------
// Values, rows and records

int DastMultiBaseField::get_entry_of_string(const char* text, int* out, AceReporter* rep) {
    int rc = main_->get_entry_of_string(text, out, rep);
    // The main part wins when it succeeds with an entry that is not negative, so a string present
    // in both parts is reported under its main id only. In all other cases the incremental part's
    // return code replaces the main one, and only a positive local entry is raised; 0 and negative
    // values pass through.
    if (rc >= 0 && *out >= 0) return rc;
    int local = -1;
    rc = incremental_->get_entry_of_string(text, &local, rep);
    *out = local > 0 ? int(baseIdEnd_) + local : local;
    return rc;
}

DastInfoList DastMultiBaseField::get_record_infos(const char* text, AceAttach* arena, AceReporter* rep) {
    DastInfoList all = main_->get_record_infos(text, arena, rep);
    DastInfoList more = incremental_->get_record_infos(text, arena, rep);
    if (more.is_absent() || more.is_empty()) return all;
    // The shift has to come before the lists are joined. Afterwards the incremental records start
    // at recordEnd_ or later and cannot be confused with main records.
    more.offset(int64_t(recordEnd_) - 1, arena);
    if (all.is_absent()) return more;
    all.collate(more, arena);
    return all;
}

const char* DastMultiBaseField::get_string(uint32_t info, AceAttach* arena) {
    if (info == 0) return "";
    // 0 has already been answered, so it stands for the empty string in the joint numbering; the
    // boundary itself reaches the incremental field as local id 0.
    if (info < baseIdEnd_) return main_->get_string(info, arena);
    return incremental_->get_string(info - baseIdEnd_, arena);
}

int DastMultiBaseField::get_record_infos(uint32_t row, const uint32_t** out, AceAttach* arena,
                                         uint32_t* buffer, int size, uint32_t* from, uint32_t* to,
                                         bool plain) {
    // Three numberings meet in this method: the row is lowered by rowEnd_ - 1, the record range is
    // raised by recordEnd_ - 1, and the infos are raised by baseIdEnd_. Mixing up the offsets
    // gives plausible but wrong numbers.
    if (row < rowEnd_) return main_->get_record_infos(row, out, arena, buffer, size, from, to, plain);
    const uint32_t* local = nullptr;
    const int n =
        incremental_->get_record_infos(row - (rowEnd_ - 1), &local, arena, buffer, size, from, to, plain);
    // The range is shifted only when it is not empty. With recordEnd_ 101, a local range of 3 to 6
    // becomes 103 to 106.
    if (from && to && *to > *from) {
        *from += recordEnd_ - 1;
        *to += recordEnd_ - 1;
    }
    if (n <= 0) {
        *out = local;
        return n;
    }
    // The incremental part's infos (0 and -1 stay) behind B0, in buffer when
    // it holds them (it may already hold the local infos), else in arena.
    uint32_t* dst = buffer && n <= size ? buffer : static_cast<uint32_t*>(arena->malloc(int64_t(n) * 4));
    // dst and local may be the same memory. That works because each element is read before its own
    // slot is written. With a boundary of 1000, {0, 7, 0xFFFFFFFF} becomes {0, 1007, 0xFFFFFFFF}.
    for (int i = 0; i < n; ++i) {
        const uint32_t v = local[i];
        dst[i] = v == 0 || v == 0xFFFFFFFFu ? v : v + baseIdEnd_;
    }
    *out = dst;
    return n;
}

const char* DastMultiBaseField::get_record_string(uint32_t row, uint32_t* from, uint32_t* to,
                                                  AceAttach* arena, int kind) {
    if (row < rowEnd_) return main_->get_record_string(row, from, to, arena, kind);
    const char* s = incremental_->get_record_string(row - (rowEnd_ - 1), from, to, arena, kind);
    // Besides empty ranges, an end of 0xFFFFFFFF is left alone, since adding to it would wrap
    // around to a small record number.
    if (from && to && *to > *from && *to != 0xFFFFFFFFu) {
        *from += recordEnd_ - 1;
        *to += recordEnd_ - 1;
    }
    return s;
}

uint32_t DastMultiBaseField::get_record_info(uint32_t record) const {
    if (record < recordEnd_) return main_->get_record_info(record);
    const uint32_t row = incremental_->get_record_info(record - (recordEnd_ - 1));
    // Goes in by record offset and comes out by row offset. With recordEnd_ 101 and rowEnd_ 51,
    // record 103 is local record 3; if its local row is 8, the joint row is 58. 0xFFFFFFFF is
    // returned unshifted so that callers still recognise it.
    return row == 0xFFFFFFFFu ? row : row + (rowEnd_ - 1);
}

void DastMultiBaseField::prefetch_record(uint32_t record) const {
    if (record < recordEnd_)
        main_->prefetch_record(record);
    else
        incremental_->prefetch_record(record - (recordEnd_ - 1));
}

void DastMultiBaseField::hint_record(uint32_t record) const {
    if (record < recordEnd_)
        main_->hint_record(record);
    else
        incremental_->hint_record(record - (recordEnd_ - 1));
}

void DastMultiBaseField::hint_record_string(uint32_t record) const {
    if (record < recordEnd_)
        main_->hint_record_string(record);
    else
        incremental_->hint_record_string(record - (recordEnd_ - 1));
}

bool DastMultiBaseField::is_empty_value(uint32_t record) {
    if (record < recordEnd_) return main_->is_empty_value(record);
    return incremental_->is_empty_value(record - (recordEnd_ - 1));
}

int64_t DastMultiBaseField::get_num_entries(const DastInfoList& context) const {
    // An absent context is handed to both parts as it is; only a real list of records needs
    // splitting.
    if (context.is_absent()) return main_->get_num_entries(context) + incremental_->get_num_entries(context);
    AceAttach arena;
    DastInfoList a, b;
    split(context, &a, &b, &arena);
    // An empty part counts as 0 without being asked. A negative count is an error and is returned
    // at once, so that it is never added to the other part's count.
    int64_t n = a.is_empty() ? 0 : main_->get_num_entries(a);
    if (n < 0) return n;
    const int64_t m = b.is_empty() ? 0 : incremental_->get_num_entries(b);
    return m < 0 ? m : n + m;
}

int64_t DastMultiBaseField::get_total_count(const char* value, AceReporter* rep) {
    const int64_t a = main_->get_total_count(value, rep);
    if (a < 0) return a;
    const int64_t b = incremental_->get_total_count(value, rep);
    return b < 0 ? b : a + b;
}

int DastMultiBaseField::initials_lookup(const char* text, TeraResult* out, int quality) {
    const int a = main_->initials_lookup(text, out, quality);
    if (a < 0) return a;
    TeraResult more(text, 0, out->num_cands_wanted, out->max_dist, nullptr);
    const int b = incremental_->initials_lookup(text, &more, quality);
    // A negative answer from the incremental part is treated like no match: the main part's result
    // stands.
    if (b <= 0) return a;
    // The incremental part's candidates keep their own base ids, marked
    // like those of its unresolved scans.
    more.set_info_offset(int(baseIdEnd_));
    // The candidates move into out, and out takes over the arena of more, so they survive when the
    // local result goes out of scope.
    merge_recall_results(out, &more);
    return a + b;
}

// ---------------------------------------------------------------------------
// Recall

TeraQuery* DastMultiBaseField::eval(const char* query, int mode, bool force_exact, AceReporter* rep) {
    TeraQuery* q = main_->eval(query, mode, force_exact, rep);
    // The boundary is copied into the query, so a query is tied to the numbering in force when it
    // was made.
    return q ? new SplitKeyQuery(q, baseIdEnd_) : nullptr;
}

TeraScanGraph* DastMultiBaseField::full_scan_resolve(int mode, const char* query, DastQualityCache* cache,
                                                     bool force_exact, int empty_qual, AceReporter* rep) {
    time_analysis_open("FULL_SCAN", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    AceTimerScope timer(AceTimer::get(main_->get_name() ? main_->get_name() : "", 0));
    TeraScanGraph* mainGraph = main_->full_scan(query, mode, empty_qual, rep);
    if (!mainGraph)
        return static_cast<TeraScanGraph*>(ace_check_failed_ptr(
            __FILE__, __LINE__, "main_graph = mainBaseField->full_scan(query, mode, empty_qual, rep)", -1,
            nullptr));
    TeraScanGraph* incrGraph = incremental_->full_scan(query, mode, empty_qual, rep);
    if (!incrGraph) {
        delete mainGraph;
        return static_cast<TeraScanGraph*>(ace_check_failed_ptr(
            __FILE__, __LINE__, "incr_graph = incrBaseField->full_scan(query, mode, empty_qual, rep)", -1,
            nullptr));
    }
    // Both parts share one quality cache, so each writes at its own base. With a boundary of 1000,
    // local id 5 is cached at 5 for the main part and at 1005 for the incremental part; with equal
    // bases one part would read the other's qualities.
    const int a = main_->resolve(mainGraph, cache, 0);
    const int b = a < 0 ? a : incremental_->resolve(incrGraph, cache, baseIdEnd_);
    // When the main part fails, b takes over its code and the incremental graph is not resolved.
    // Both graphs are still owned here and have to be deleted on this path.
    if (a < 0 || b < 0) {
        delete mainGraph;
        delete incrGraph;
        return static_cast<TeraScanGraph*>(
            ace_check_failed_ptr(__FILE__, __LINE__, "resolve(graph, qcache)", std::min(a, b), nullptr));
    }
    for (TeraScanGraph* g : {mainGraph, incrGraph}) {
        if (mode == DastOptions::EXACT) g->set_best_rejected(0);
        if (force_exact) g->regrade_perfect();
    }
    // Resolved candidates refer to rows, hence the row mark here rather than the base-id one used
    // by full_scan. After the merge there would be no way to tell which candidates to mark.
    incrGraph->set_origin_id(int(rowEnd_ - 1));
    return merge_graphs(mainGraph, incrGraph);
}

TeraScanGraph* DastMultiBaseField::full_scan(const char* query, int mode, int empty_qual, AceReporter* rep) {
    TeraScanGraph* a = main_->full_scan(query, mode, empty_qual, rep);
    TeraScanGraph* b = incremental_->full_scan(query, mode, empty_qual, rep);
    // One failed part fails the whole scan. Deleting a null pointer is harmless, so both can be
    // deleted without finding out which one is missing.
    if (!a || !b) {
        delete a;
        delete b;
        return nullptr;
    }
    // The mark lets resolve_result send these candidates back to the part whose base ids they
    // hold.
    b->set_origin_id(int(baseIdEnd_));
    return merge_graphs(a, b);
}

int DastMultiBaseField::resolve_result(TeraResult** result, DastFlexCache* flex, int first, int last,
                                       int sw) {
    if (!result || !*result) return -1;
    // The candidates of the incremental part (marked) resolve there.
    TeraResult* incr = TeraResult::copy_settings((*result)->query_text, *result);
    // Sorts the candidates of each group by owner, because each field can resolve only its own
    // base ids. Those kept are linked again in their old order through tail, and the others go to
    // incr at the same quality.
    for (TeraCandGroup* g = (*result)->groups; g; g = g->next) {
        TeraCand* keep = nullptr;
        TeraCand** tail = &keep;
        int kept = 0;
        for (TeraCand* c = g->detach_cands(); c;) {
            TeraCand* next = c->next;
            c->next = nullptr;
            if (is_incremental(c)) {
                // An incremental range list is dropped here and does not reach the resolve step.
                if (is_range_list(c))
                    delete c;
                else
                    incr->add(g->quality, c);
            } else {
                *tail = c;
                tail = &c->next;
                ++kept;
            }
            c = next;
        }
        g->head = keep;
        // The list was rebuilt by hand, so the group's count must be set before the totals are
        // recounted and groups left empty are removed.
        g->count = kept;
    }
    (*result)->recount_all();
    (*result)->remove_empty();
    const int a = main_->resolve_result(result, flex, first, last, sw);
    const int b = incremental_->resolve_result_at(&incr, flex, first, last, sw, baseIdEnd_);
    // resolve_result_at receives the address of incr and can change the pointer, hence the test
    // for null.
    if (incr) {
        // The candidates now refer to rows, so the base-id mark they came with is replaced before
        // the two results join.
        incr->set_info_offset(int(rowEnd_ - 1));
        merge_recall_results(*result, incr);
        delete incr;
    }
    // Combining the codes bit by bit keeps the sign: a negative code from either part makes the
    // result negative, and 0 comes out only when both are 0.
    return a | b;
}

int DastMultiBaseField::get_limits(DastFieldLimits* limits, const char* query, AceAttach* arena) {
    const int n = main_->get_limits(limits, query, arena);
    if (n < 0) return -1;
    // The incremental field adds its limits to the same list, so the count at this point separates
    // the main limits from those still to be raised. With a boundary of 1000, a local limit of 3
    // to 9 becomes 1003 to 1009, the form that limit_cand expects back.
    const int first = limits->count;
    const int m = incremental_->get_limits(limits, query, arena);
    if (m < 0) return -1;
    for (int i = first; i < limits->count; ++i) {
        limits->limits[i].lo += baseIdEnd_;
        limits->limits[i].hi += baseIdEnd_;
    }
    return n + m;
}

TeraCand* DastMultiBaseField::limit_cand(const DastInfoList& context, const DastFieldLimit& limit,
                                         AceAttach* arena) {
    if (!context.is_absent() && context.get_num_records() <= 0) return nullptr;
    AceAttach scratch;
    DastInfoList a, b;
    split(context, &a, &b, &scratch);
    // Reverses the shift made by get_limits. With a boundary of 1000, a limit ending at exactly
    // 1000 still belongs to the main part, while 1003 to 1009 goes to the incremental part as 3 to
    // 9.
    const bool incremental = limit.hi > baseIdEnd_;
    const DastInfoList& part = incremental ? b : a;
    TeraCand* c = nullptr;
    if (part.is_empty()) {
        // Nothing of that part in the context: an empty candidate.
        c = new TeraCand();
        // The text is copied into the caller's arena because the candidate outlives this call,
        // unlike the scratch arena that holds the split lists.
        TeraCand::init_list(c, 0, nullptr, arena->strdup(limit.text ? limit.text : ""));
    } else if (!incremental) {
        c = main_->limit_cand(part, limit, arena);
    } else {
        DastFieldLimit local = limit;
        local.lo = limit.lo > baseIdEnd_ ? limit.lo - baseIdEnd_ : 0;
        local.hi = limit.hi - baseIdEnd_;
        c = incremental_->limit_cand(part, local, arena);
    }
    if (!c)
        return static_cast<TeraCand*>(ace_check_failed_ptr(
            __FILE__, __LINE__,
            incremental ? "cand = incrBaseField->limit_cand(incr_context, &incr_limit, at)"
                        : "cand = mainBaseField->limit_cand(main_context, limit, at)",
            -1, nullptr));
    // An empty candidate gets the mark too, so that later calls send it to the right part.
    if (incremental) c->info_offset = int32_t(rowEnd_ - 1);
    return c;
}

int DastMultiBaseField::get_cands(const DastInfoList& context, int max, TeraResult* result,
                                  bool include_empty, char separator) {
    AceAttach scratch;
    DastInfoList a, b;
    split(context, &a, &b, &scratch);
    int flags = 0;
    if (!a.is_empty()) flags = main_->get_cands(a, max, result, include_empty, separator);
    // Bit 2 in the main part's flags ends the collection before the incremental part is asked. A
    // null result also stops here, as there would be nothing to copy the settings from or to add
    // to.
    if ((flags & 2) || b.is_empty() || !result) return flags;
    TeraResult* more = TeraResult::copy_settings(result->query_text, result);
    flags |= incremental_->get_cands(b, max, more, include_empty, separator);
    more->set_info_offset(int(rowEnd_ - 1));
    result->absorb(more);
    delete more;
    return flags;
}

DastInfoList DastMultiBaseField::get_info_list(const TeraCand* cand, AceAttach* arena) {
    if (!is_incremental(cand)) return main_->get_info_list(cand, arena);
    DastInfoList list = incremental_->get_info_list(cand, arena);
    if (list.is_absent()) {
        // The partial mark of the incremental part: every record of it.
        const uint32_t end = uint32_t(std::max(owner_->get_num_records(), int(recordEnd_)));
        // An absent list has no numbers to shift, and left absent it would cover the main part's
        // records too. It is therefore written out as one range, starting at recordEnd_; if the
        // multi base ends there as well, the count of 0 makes it empty.
        auto* r = static_cast<uint32_t*>(arena->malloc(8));
        r[0] = recordEnd_;
        r[1] = end;
        list.init_ranges(recordEnd_ < end ? 2 : 0, r);
        return list;
    }
    list.offset(int64_t(recordEnd_) - 1, arena);
    return list;
}

DastInfoIterator* DastMultiBaseField::create_info_iterator(const TeraCand* cand, AceAttach* arena) {
    if (!is_incremental(cand)) return main_->create_info_iterator(cand, arena);
    // The iterator runs over the list already shifted to joint records, so its caller needs no
    // offset. An empty incremental list gives null instead of an iterator.
    const DastInfoList list = get_info_list(cand, arena);
    if (list.is_empty()) return nullptr;
    return list.create_iterator();
}

HitList* DastMultiBaseField::make_hit_list(const TeraCand* cand, uint32_t base, int quality, int weight,
                                           uint64_t maskBit, int nodeId, int tag, int priority,
                                           bool singlePass, bool keepLeave) {
    if (!is_incremental(cand))
        return main_->make_hit_list(cand, base, quality, weight, maskBit, nodeId, tag, priority, singlePass,
                                    keepLeave);
    // Moving the base does the whole translation: local record r lands at base + recordEnd_ - 1 +
    // r, so the hits themselves need no second pass. recordEnd_ is at least 1, so the subtraction
    // cannot take the base below its given value.
    return incremental_->make_hit_list(cand, base + recordEnd_ - 1, quality, weight, maskBit, nodeId, tag,
                                       priority, singlePass, keepLeave);
}

// ---------------------------------------------------------------------------
// Joining the two parts' recall

void DastMultiBaseField::merge_recall_results(TeraResult* main, TeraResult* incremental) {
    if (!main || !incremental) return;
    // Per quality, the strings of main's candidates that stand for all
    // records or for a range list.
    std::set<std::pair<int, std::string>> covering;
    for (TeraCandGroup* g = main->groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next)
            if (is_partial(c) || is_range_list(c)) covering.emplace(g->quality, c->string ? c->string : "");
    for (TeraCandGroup* g = incremental->groups; g; g = g->next)
        for (TeraCand* c = g->detach_cands(); c;) {
            TeraCand* next = c->next;
            c->next = nullptr;
            // Quality is part of the key. If main covers "smith" at quality 900, an incremental
            // "smith" at 900 is deleted, but one at 850 moves over.
            if (covering.count({g->quality, c->string ? c->string : ""}))
                delete c;
            else
                main->add(g->quality, c);
            c = next;
        }
    incremental->remove_empty();
    main->best_rejected = std::max(main->best_rejected, incremental->best_rejected);
    // An extra reference is taken because incremental keeps its own and gives it up separately; a
    // query that main already has is not replaced.
    if (!main->query && incremental->query) main->set_query(incremental->query->retain(), false);
    // Moved candidates may point into incremental's arena, and callers destroy incremental soon
    // afterwards, so main has to take that memory over.
    main->arena.adopt(incremental->arena);
}

TeraScanGraph* DastMultiBaseField::merge_graphs(TeraScanGraph* main, TeraScanGraph* incremental) {
    if (!main) return incremental;
    if (!incremental) return main;
    // The same query gives both parts the same nodes; where it does not,
    // the graphs are joined by position.
    bool same = main->num_nodes == incremental->num_nodes;
    // Equal node counts are not enough: edges move by node index and keep their target index,
    // which is right only if each index stands for the same position in both graphs.
    for (int i = 0; same && i < main->num_nodes; ++i)
        same = main->nodes[i].position == incremental->nodes[i].position;
    if (!same) {
        main->merge_positions(incremental);
        return main;
    }
    for (int i = 0; i < incremental->num_nodes; ++i) {
        TeraScanGraph::Edge* e = incremental->nodes[i].detach_edges();
        while (e) {
            TeraScanGraph::Edge* next = e->next;
            e->next = nullptr;
            // An edge counts as the same only if start, target, tag, kind and variant all agree;
            // anything less would mix candidates of different readings of the query.
            TeraScanGraph::Edge* x = main->find_edge(i, e->target, e->tag, e->kind, e->variant);
            if (!x) {
                main->nodes[i].add_edge(e);
            } else {
                if (!x->result) {
                    // Detaching hands the result to x, so that deleting e below does not destroy
                    // it.
                    x->result = e->detach_result();
                } else if (e->result) {
                    merge_recall_results(x->result, e->result);
                }
                delete e;
            }
            e = next;
        }
    }
    // Moved edges may live in the incremental graph's memory, so it has to change owner before
    // that graph is deleted.
    main->mem.adopt(incremental->mem);
    delete incremental;
    return main;
}
