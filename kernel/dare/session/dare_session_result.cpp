// Building a session's result from an evaluation: the field statuses, the
// suggestions (paged and sequenced per quality group), the alternatives of
// the queried fields, and the field qualities and strings of a record.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_sequencing.h"
#include "dare/session/dare_session.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/method/dast_field_flags.h"
#include "dast/method/dast_options.h"
#include "dast/method/dast_quality_cache.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/transform/transform.h"

namespace {

// Size of the stack buffer in field_quality. The value count is clamped to it as well, so values
// of a record beyond the 256th are not rated.
constexpr int MAX_RECORD_VALUES = 256;
// The most flex caches consulted per base field.
constexpr size_t MAX_FLEX_CACHES = 128;

// Decides in build_result which way a field gets its alternatives: from its own graph when this is
// true and the field has a query, otherwise from the graphs of the free-search fields.
bool shows_alternatives(int mode) {
    return mode != DastOptions::EMPTY && mode != DastOptions::FS_DETECT && mode != DastOptions::FS_COMPLETE &&
           mode != DastOptions::NOOP;
}

// The display text of a candidate string.
const char* cand_text(const TeraCand* c) {
    // A missing string and an empty one get different placeholders, so both remain visible and
    // distinguishable in a list of alternatives.
    if (!c->string) return "%%%UNDEF%%%";
    if (!*c->string) return "-BLANK-";
    return c->string;
}

}  // namespace

// Creates the result with new and returns it to the caller. The statuses come first because they
// record currentField_, which build_alternatives moves to each field it handles.
DastResult* DastSession::build_result(TeraResult* evaluation, bool delayTransform, int start, int end) {
    AceTimeSection section("BUILDING_RESULT", 0);
    auto* result = new DastResult(num_fields(), get_min_conf(), get_max_dist(), get_num_suggs());
    if (result_build_status(result) < 0)
        ace_check_failed(__FILE__, __LINE__, "result_build_status(result)", -1, -1);
    build_suggestions(result, evaluation, get_num_suggs(), delayTransform, start, end);
    if (resultType_ & RESULT_ALTERNATIVES) {
        for (int i = 0; i < num_fields(); ++i) {
            DareSessionFieldQuery* f = fields_[size_t(i)];
            // A field without a query text has nothing of its own to list, even in a mode that
            // shows alternatives, and falls to the free-search branch.
            if (f->get_query() && shows_alternatives(f->get_mode()))
                build_alternatives(result, i, 0);
            else
                add_fs_alternatives(result, i);
        }
    }
    // The session caches a copy, so the returned object stays separate from it. The copy is taken
    // before the candidate orders below are set.
    cache_result(DastResult::copy(*result, 0, -1));
    for (int i = 0; i < num_fields(); ++i) result->set_cand_order(i, 4);
    return result;
}

// Fills one status per field in a local vector and hands it to the result together with context
// size, undo state and current field. Names and queries go through copy_text of the result.
int DastSession::result_build_status(DastResult* result) {
    AceTimeSection section("RESULT_BUILD_STATUS", 0);
    std::vector<DastStatus> statuses(static_cast<size_t>(num_fields()));
    for (int i = 0; i < num_fields(); ++i) {
        DareSessionFieldQuery* f = fields_[size_t(i)];
        DareField* d = f->get_dare_field();
        DastStatus& s = statuses[size_t(i)];
        s.name = result->copy_text(f->get_name());
        s.status = f->get_status();
        s.string = result->copy_text(f->get_query());
        // The count may exceed an int and is cut to its limits: 3,000,000,000 becomes
        // 2,147,483,647 instead of wrapping to a negative number.
        s.numRecords = int(std::clamp<int64_t>(d->numRecords, INT32_MIN, INT32_MAX));
        s.mode = int8_t(f->get_mode());
        s.weight = weight_of(i);
        // Base field index 0 is a base field like any other (negative means none).
        int best = 0;
        // The best quality comes from the quality cache if that holds a positive one, else from
        // the graph for this field's tag. A field without a base field stays at 0.
        if (f->get_base_id() >= 0) {
            if (d->qualCache && d->qualCache->get_highest() > 0)
                best = d->qualCache->get_highest();
            else if (TeraScanGraph* g = f->get_global_graph())
                best = g->max_quality_for_tag(d->id);
        }
        // Clamped before the narrowing cast, since 256 would otherwise wrap to 0 and look like no
        // match.
        s.best = uint8_t(std::clamp(best, 0, 255));
    }
    result->set_statuses(num_fields(), statuses.data());
    const int64_t size = context_.get_size();
    // Only a negative context size falls back to the record count less one, so 1001 records give
    // 1000. A context with zero records is reported as 0.
    result->set_size_context(int(size >= 0 ? size : get_num_records() - 1));
    result->set_undo_redo(history_.can_undo() ? 1 : 0, history_.can_redo() ? 1 : 0);
    result->set_curr_field(currentField_);
    return 0;
}

// First of two passes over a record: computes just the qualities and strings that the holder marks
// as needed for sequencing. It runs for every prepared record, while fill completes only the
// delivered ones.
void DastSession::prefill(DastRecord* record, uint32_t id, const DareSortHolder& holder) {
    AceAttach arena;
    for (int i = 0; i < num_fields(); ++i) {
        const bool q = holder.qualityFields.test(i);
        const bool s = holder.stringFields.test(i);
        if (!q && !s) continue;
        const int display = fields_[size_t(i)]->get_effective_alias_display();
        int best = 0;
        // BEST and HIT need the index of the best value to pick the string, so the quality is
        // computed for them too, but stored only if the holder asked for it.
        if (q || display == DareSessionField::BEST || display == DareSessionField::HIT) {
            const int quality = field_quality(i, id, &best, &arena);
            if (q && quality >= 0) record->set_field_quality(i, quality);
        }
        // The transform is not delayed here, whatever the caller wants, so that sequencing works
        // on the display string.
        if (s) record->set_rep(i, field_string(i, id, false, best, &arena));
    }
}

// Second pass, for delivered records only: adds what resultType_ requests. Strings that prefill
// set for sequencing are set again, this time with the caller's delayTransform.
void DastSession::fill(DastRecord* record, uint32_t id, const DareSortHolder& holder, bool delayTransform) {
    AceAttach arena;
    for (int i = 0; i < num_fields(); ++i) {
        const int display = fields_[size_t(i)]->get_effective_alias_display();
        int best = 0;
        if ((resultType_ & RESULT_QUALITIES) || holder.qualityFields.test(i) ||
            display == DareSessionField::HIT || display == DareSessionField::BEST) {
            // Computed before the string because field_string needs best for the BEST and HIT
            // displays. If neither display nor a request calls for it, best stays 0 and is not
            // used.
            const int quality = field_quality(i, id, &best, &arena);
            if (quality >= 0) record->set_field_quality(i, quality);
        }
        if ((resultType_ & RESULT_STRINGS) || holder.stringFields.test(i))
            record->set_rep(i, field_string(i, id, delayTransform, best, &arena));
    }
}

// Delivers one page of suggestions: walks the groups, prefills a record per id, sequences each
// group by itself, drops the start, cuts to the wanted number and fills the rest. Returns the
// number delivered, or 0 without setting any suggestions when there is nothing to do.
int DastSession::build_suggestions(DastResult* result, TeraResult* evaluation, int wanted,
                                   bool delayTransform, int start, int end) {
    AceTimeSection section("RESULT_BUILD_SUGGS", 0);
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Number of candidates: %i", wanted);
    // Kept because start is counted down while groups are skipped, and the tests on end need the
    // original value.
    const int firstStart = start;
    if (start > 0) {
        time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Start candidate: %i", start);
        // The wanted number counts from the first candidate, not from start: 50 wanted with start
        // 20 leaves 30.
        wanted = std::max(wanted - start, 0);
    }
    // The end is exclusive and an end below the start means no end. With start 20 and end 30, the
    // 30 still wanted become 10; an end equal to the start gives none.
    if (end >= firstStart) {
        time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "End candidate: %i", end);
        // In 64 bits: a start of INT_MIN and any end would overflow int.
        wanted = int(std::min<int64_t>(wanted, int64_t(end) - firstStart));
    }
    if (wanted <= 0 || !evaluation || !evaluation->groups) return 0;
    result->set_transformation_pending(delayTransform ? 1 : 0);
    // The flex caches by base field, for the field qualities.
    flexTable_.clear();
    // Caches are pooled by base field id over all query fields and their entries, so fields that
    // search the same base field share their ratings in field_quality.
    for (DareSessionFieldQuery* f : fields_)
        for (int k = 0; k < f->num_entries(); ++k) {
            DareField* d = f->get_entry(k);
            if (!d || !d->flexCache || d->id < 0) continue;
            // Ids index the table directly, so it grows to the highest id met. Ids in between keep
            // empty lists, which field_quality treats as no cache.
            if (size_t(d->id) >= flexTable_.size()) flexTable_.resize(size_t(d->id) + 1);
            auto& list = flexTable_[size_t(d->id)];
            if (list.size() < MAX_FLEX_CACHES) list.push_back(d->flexCache);
        }
    // Empties the table on every way out, exceptions included, so the borrowed cache pointers do
    // not outlive this call. A field_quality call outside it finds no flex caches.
    struct ClearTable {
        std::vector<std::vector<DastFlexCache*>>& table;
        ~ClearTable() { table.clear(); }
    } clearTable{flexTable_};
    DareSortHolder holder;
    config_.prepare_sequencing(&holder);
    // Has to run before the groups are read, since the skipping, the stop and the final cut all go
    // by the group order.
    evaluation->high_first();
    const int sortLimit = ACE_TRACE("RESULT_BUILD_SUGGS_SORT_LIMIT");
    TeraCandGroup* g = evaluation->groups;
    // Whole groups within the start are skipped.
    for (; g && start > 0; g = g->next) {
        // A group is skipped only if it lies wholly within the start. With groups of 10, 5 and 20
        // ids and start 12, the first is skipped, the second is kept, and start is left at 2.
        const int64_t n = g->count_infos();
        if (n > start) break;
        start -= int(n);
    }
    std::vector<DastSuggestion> prepared;
    const bool keepOrder = holder.mode == DareSessionConfig::KEEP_ORDER;
    // One record more than the page and the remaining start need, so the cut below can tell that
    // more exist. With wanted 10 and start 2 this is 13. Computed in 64 bits to avoid overflow.
    const int64_t need = int64_t(wanted) + 1 + start;  // prepared records that decide the delivery
    std::vector<TeraCand*> cands;                      // one group's candidates, reused
    // The size is tested only between groups: a group must be prepared completely before
    // sequencing can tell which of its records belong on the page.
    for (; g && int64_t(prepared.size()) < int64_t(wanted) + start; g = g->next) {
        const size_t first = prepared.size();
        bool stop = false;
        // The group keeps its newest candidate first: take them as added.
        cands.clear();
        for (TeraCand* c = g->head; c; c = c->next) cands.push_back(c);
        for (auto it = cands.rbegin(); it != cands.rend() && !stop; ++it) {
            TeraCand* c = *it;
            const unsigned* ids = nullptr;
            const int n = c->get_infos(&ids);
            for (int k = 0; k < n && !stop; ++k) {
                // Id 0 gives no suggestion and does not count towards the limits below.
                if (ids[k] == 0) continue;
                // Until set_suggs the records are held by raw pointer in prepared, so each one
                // left out has to be deleted explicitly.
                auto* record = new DastRecord(num_fields());
                prefill(record, ids[k], holder);
                record->set_quality(g->quality);
                DastSuggestion s;
                s.record = record;
                s.recordId = ids[k];
                prepared.push_back(s);
                const int inGroup = int(prepared.size() - first);
                // Stopping inside a group is possible only when the order is kept, as no later
                // record can then move onto the page.
                if (keepOrder && int64_t(prepared.size()) >= need) stop = true;
                // A positive trace value caps each group. Records past the cap are not seen by the
                // sequencing, even if they would have sorted first.
                if (sortLimit > 0 && inGroup >= sortLimit) {
                    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE,
                                         "Reached %i suggestions, ignoring further suggestions in this group",
                                         inGroup);
                    stop = true;
                }
            }
        }
        time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Prepared %i suggestions for reordering",
                             int(prepared.size() - first));
        // Only this group's part of the vector is reordered, so records do not move across group
        // borders and the group order holds.
        if (!keepOrder && prepared.size() > first)
            DareSessionConfig::sequence_suggestions(&holder, prepared.data() + first,
                                                    int(prepared.size() - first));
    }
    // The rest of the start is left out once.
    const size_t skip = std::min(prepared.size(), size_t(std::max(start, 0)));
    // Done after sequencing, because only then is it known which records come first. Erasing drops
    // just the pointers, hence the delete.
    for (size_t k = 0; k < skip; ++k) delete prepared[k].record;
    prepared.erase(prepared.begin(), prepared.begin() + long(skip));
    const int total = int(prepared.size());
    int delivered = total;
    // Without an end, one record beyond the wanted number is delivered if there is one. With 14
    // prepared and 10 wanted this gives 11, or 10 if an end was set.
    if (total > wanted) delivered = end < firstStart ? wanted + 1 : wanted;
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Starting generation of %d suggestions", delivered);
    for (int k = 0; k < delivered; ++k) {
        // Filling waits until after the cut, so no qualities or strings are computed for records
        // that are about to be deleted.
        fill(prepared[size_t(k)].record, prepared[size_t(k)].recordId, holder, delayTransform);
        prepared[size_t(k)].pending = delayTransform ? 1 : 0;
    }
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Prepared %i suggestions included in final result",
                         delivered);
    for (int k = delivered; k < total; ++k) delete prepared[size_t(k)].record;
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Deleted %i suggestions excluded from final result",
                         total - delivered);
    result->set_suggs(delivered, prepared.data());
    return delivered;
}

// Rates a record's values for one field and returns the highest quality, with the index of that
// value in best. It returns -1 when the field is absent or shows no quality, and 0 when it does
// but nothing matches.
int DastSession::field_quality(int i, uint32_t record, int* best, AceAttach* arena) {
    if (best) *best = 0;
    DareSessionFieldQuery* f = get_field(i);
    if (!f) return -1;
    DareField* d = f->get_dare_field();
    TeraScanGraph* graph = f->get_global_graph();
    if (f->get_effective_alias_display() == DareSessionField::NONE && !f->is_control()) return -1;
    if (f->is_control()) {
        if (!graph) return -1;
        // A control field has no base field values to go through, so the record id itself is
        // looked up.
        const int q = d->get_quality(record, false, false);
        return q < 0 ? 0 : q;
    }
    DastBaseFieldRecall* bf = f->get_base_field();
    int quality = -1;
    bool readable = false;
    const std::vector<DastFlexCache*>* flex = nullptr;
    if (d->id >= 0 && size_t(d->id) < flexTable_.size() && !flexTable_[size_t(d->id)].empty() &&
        !ACE_TRACE("RESULT_DISABLE_FLEX_CACHE_QUALITY"))
        flex = &flexTable_[size_t(d->id)];
    // Reading the values is pointless without something to rate them by. In that case readable
    // stays false.
    if (bf && (d->query || graph || flex)) {
        const uint32_t* values = nullptr;
        uint32_t buffer[MAX_RECORD_VALUES];
        int n = bf->get_record_infos(bf->get_record_info(record), &values, arena, buffer, MAX_RECORD_VALUES,
                                     nullptr, nullptr, false);
        // A negative count becomes 0 and leaves the record unreadable, which allows the graph
        // lookup further down.
        n = std::clamp(n, 0, MAX_RECORD_VALUES);
        readable = n > 0;
        const bool forceExact = f->field()->has_option(DareSessionField::FORCE_EXACT);
        for (int k = 0; k < n; ++k) {
            int q = d->get_quality(values[k], false, false);
            // A value without a stored quality is evaluated against the query by its text. Value 0
            // stands for the empty text and needs no lookup.
            if (q < 0 && d->query) {
                const char* s = values[k] == 0 ? "" : bf->get_string(values[k], arena);
                q = d->query->eval(s);
            }
            // With FORCE_EXACT, 255 from the lookup or the query is kept only if the text equals
            // the query byte for byte. The value "Smith" for the query "smith" gets 254.
            if (q == 255 && forceExact) {
                const char* s = values[k] == 0 ? "" : bf->get_string(values[k], arena);
                const char* query = f->get_query();
                if (!s || !query || std::strcmp(s, query) != 0) q = 254;
            }
            if (flex)
                for (DastFlexCache* cache : *flex) q = std::max(q, cache->get_quality(values[k], nullptr, 0));
            // Strictly greater, so the first of equally good values wins: qualities 200, 230, 230
            // give best 1.
            if (q > quality) {
                quality = q;
                if (best) *best = k;
            }
        }
    }
    // Last resort: search the graph's candidates for the record. It is skipped when the values
    // were readable and the quality cache has a positive highest quality, because then a missing
    // rating already means no match.
    if (quality < 0 && !flex && graph && !ACE_TRACE("RESULT_DISABLE_FLEX_GRAPH_FIELD_QUALITY") &&
        (!d->qualCache || d->qualCache->get_highest() <= 0 || !readable)) {
        dare_visit_graph_cands(graph, [&](const TeraScanGraph::Edge& e, const TeraCandGroup& g, TeraCand* c) {
            // Tag -1 fits any field. The quality is compared before the info list is fetched, so
            // groups that cannot improve the result cost nothing more.
            if ((e.tag != d->id && e.tag != -1) || g.quality <= quality) return false;
            DastInfoList l = f->get_info_list(c, e.tag, arena);
            if (!l.is_absent() && l.contains(record)) quality = g.quality;
            return false;
        });
    }
    // Only a real rating is rescaled; the -1 for no match must reach the next line unchanged.
    if (ACE_TRACE("SINGLE_FIELD_CONFIDENCES") && quality >= 0) quality = d->rescale_quality(quality);
    return quality < 0 ? 0 : quality;
}

// Returns the display text of a record's field, or null if there is none. The best argument must
// come from field_quality for the same field and record, as it selects the value for BEST and HIT.
const char* DastSession::field_string(int i, uint32_t record, bool delayTransform, int best,
                                      AceAttach* arena) {
    DareSessionFieldQuery* f = get_field(i);
    if (!f) return nullptr;
    if (f->is_control()) {
        // Control fields show an empty string unless the trace is on. Then the text of the first
        // graph candidate whose info list contains the record is used.
        if (!ACE_TRACE("CONTROL_FIELD_SUGG")) return "";
        const TeraCand* hit = nullptr;
        dare_visit_graph_cands(f->get_global_graph(),
                               [&](const TeraScanGraph::Edge&, const TeraCandGroup&, TeraCand* c) {
                                   DastInfoList l;
                                   l.init_from_cand(c);
                                   if (l.contains(record)) hit = c;
                                   return hit != nullptr;
                               });
        return hit ? cand_text(hit) : nullptr;
    }
    DastBaseFieldRecall* bf = f->get_base_field();
    if (!bf) return nullptr;
    const int display = f->get_effective_alias_display();
    // A half-open range holding just this record: record 7 gives 7 to 8.
    uint32_t from = record, to = record + 1;
    const char* s = bf->get_record_string(bf->get_record_info(record), &from, &to, arena, display);
    if (!s) return nullptr;
    // The raw text can be returned only for displays that show the value as a whole. BEST, HIT and
    // FIRST must still pick one value, so they are processed at once.
    if (delayTransform && (display == DareSessionField::ALL || display == DareSessionField::NONE ||
                           display == DareSessionField::EVERYTHING))
        return s;
    const bool multi = (bf->get_field_type() & DastFieldFlags::MULTI_VALUED) != 0;
    // An index of -1 shows all values. Otherwise it is a position in the '|' separated text and
    // has no effect on fields that are not multi-valued.
    int index = -1;
    if (display == DareSessionField::BEST || display == DareSessionField::HIT) index = best;
    if (display == DareSessionField::FIRST) index = 0;
    return display_string(i, s, arena, multi, index);
}

// Applies match marking and the suggestion transform to a text, value by value if multi-valued.
// The result is either the given pointer or text made with the arena, so it must not be used
// longer than both last.
const char* DastSession::display_string(int i, const char* text, AceAttach* arena, bool multiValued,
                                        int index) {
    DareSessionFieldQuery* f = get_field(i);
    if (!f || !text) return text;
    TeraQuery* marking = nullptr;
    bool ownMarking = false;
    if (f->field()->has_option(DareSessionField::USE_DISPLAY)) {
        marking = f->get_dare_field()->query;
        // The field's own query is borrowed, while one made from the graph belongs to this call.
        // ownMarking keeps the two apart for the release at the end.
        if (!marking && f->get_global_graph()) {
            marking = f->get_global_graph()->make_query();
            ownMarking = true;
        }
    }
    TeraTransform* t = f->field()->get_sugg_transform();
    // Marking comes first, so the transform sees the marked text. If the transform returns null,
    // the marked text is kept.
    auto show = [&](const char* v) -> const char* {
        const char* m = marking ? marking->mark(v, arena) : v;
        if (t && m) {
            const char* r = t->code(m, arena);
            if (r) m = r;
        }
        return m;
    };
    const char* out = text;
    // A multi-valued field holding a single value has no bar and takes the simple branch, where
    // index is ignored.
    if (multiValued && std::strchr(text, '|')) {
        std::vector<std::string> values;
        for (const char* p = text;;) {
            const char* bar = std::strchr(p, '|');
            values.emplace_back(p, bar ? size_t(bar - p) : std::strlen(p));
            if (!bar) break;
            p = bar + 1;
        }
        std::string joined;
        for (size_t k = 0; k < values.size(); ++k) {
            // The index counts the values as split, including empty ones, which are dropped only
            // afterwards. For "a||b", index 2 shows "b", index 1 gives an empty string, and -1
            // gives "a|b".
            if (index >= 0 && int(k) != index) continue;
            const char* v = show(values[k].c_str());
            if (!v || !*v) continue;
            if (!joined.empty()) joined += '|';
            joined += v;
        }
        // The joined string is local, so the arena has to hold the returned copy.
        out = arena->strdup(joined.c_str());
    } else if (marking || t) {
        const char* v = show(text);
        if (v && std::strcmp(v, text) != 0) out = v;
    }
    if (ownMarking) marking->release();
    return out;
}

// Lists a field's graph candidates with hits and status. The flags come from get_field_cands by
// way of build_sample: 1 adds a blank entry unless 2 is set, 2 adds a closing "..." entry, and 4
// together with 2 leaves the status undetermined. build_result passes 0.
int DastSession::build_alternatives(DastResult* result, int i, int flags) {
    AceTimeSection section("RESULT_BUILD_ALTS", 0);
    DareSessionFieldQuery* f = get_field(i);
    if (!result || !f) return 0;
    const bool useContext = !ACE_TRACE("NO_CONTEXT_STATUS");
    std::vector<DastCandidate> alts;
    if ((flags & 1) && !(flags & 2)) alts.push_back({result->copy_text("-BLANK-"), 4, 1, 255});
    AceAttach arena;
    const bool multi =
        f->get_base_field() && (f->get_base_field()->get_field_type() & DastFieldFlags::MULTI_VALUED);
    const int ownId = f->get_base_id();
    TeraScanGraph* graph = f->get_global_graph();
    const bool undetermined = (flags & 4) && (flags & 2);
    dare_visit_graph_cands(graph, [&](const TeraScanGraph::Edge& e, const TeraCandGroup& g, TeraCand* c) {
        DastCandidate a;
        a.rep = result->copy_text(display_string(i, cand_text(c), &arena, multi, -1));
        a.quality = g.quality;
        const bool own = e.tag == ownId || e.tag == -1;
        // With context masks, groups of quality 255 are left out. Under flag 2 the hits are set to
        // -1 and not counted; otherwise status 4 means hits in the context and 3 means none.
        if (f->has_context_masks()) {
            if (g.quality == 255) return false;
            if (undetermined) {
                a.status = 2;
                a.hits = -1;
            } else if (flags & 2) {
                a.status = 4;
                a.hits = -1;
            } else {
                DastInfoList l = f->get_info_list(c, e.tag, &arena);
                a.hits = int(std::clamp<int64_t>(l.is_absent() ? 0 : l.get_num_records(), 0, INT32_MAX));
                a.status = !useContext || context_.has_hits_in_context(l) ? 4 : 3;
            }
        } else if (!own) {
            // Candidates tagged for another base field are still listed, but with 0 hits, and
            // their info list is not consulted.
            a.status = 2;
            a.hits = 0;
        } else {
            DastInfoList l = f->get_info_list(c, e.tag, &arena);
            const bool unresolved = c->has_no_usable_info();
            // An unresolved candidate of a field with a base field counts 0 hits and so gets
            // status 2 below. Without a base field it keeps its count, and the status depends on
            // whether the context is used.
            a.hits = unresolved && f->get_base_field()
                         ? 0
                         : int(std::clamp<int64_t>(l.is_absent() ? 0 : l.get_num_records(), 0, INT32_MAX));
            // The order matters: no hits or an undetermined list decides first, and the context is
            // asked only for a resolved candidate.
            if (a.hits == 0 || undetermined)
                a.status = 2;
            else if (!useContext)
                a.status = 4;
            else if (unresolved)
                a.status = 2;
            else
                a.status = context_.has_hits_in_context(l) ? 4 : 3;
        }
        alts.push_back(a);
        return false;
    });
    if (flags & 2) alts.push_back({result->copy_text("..."), 2, -2, -1});
    result->set_cands(i, int(alts.size()), alts.data(), false);
    result->set_curr_field(i);
    set_current_field(i);
    return 0;
}

// Offers a field the values that free-search fields found for its base field. Returns their
// number, 0 if there are none, and -1 for a missing result or field.
int DastSession::add_fs_alternatives(DastResult* result, int i) {
    DareSessionFieldQuery* f = get_field(i);
    if (!result || !f) return -1;
    const int bfid = f->get_base_id();
    if (bfid < 0) return 0;
    std::vector<DastCandidate> alts;
    for (DareSessionFieldQuery* g : fields_) {
        const int mode = g->get_mode();
        if (mode != DastOptions::FS_DETECT && mode != DastOptions::FS_COMPLETE) continue;
        dare_visit_graph_cands(
            g->get_global_graph(), [&](const TeraScanGraph::Edge& e, const TeraCandGroup& grp, TeraCand* c) {
                // Only an exact tag counts here; candidates with tag -1 are not assigned to this
                // field.
                if (e.tag != bfid) return false;
                // Unresolved candidates and range lists stand for one value.
                const unsigned* v = nullptr;
                const int n = c->get_infos(&v);
                const bool ranges = n >= 3 && v[0] == 0;
                // A negative count is taken by its size, so -12 gives 12 hits.
                const int hits = c->has_no_usable_info() || c->is_unresolved() || ranges
                                     ? 1
                                     : (c->count < 0 ? -c->count : c->count);
                // A free-search candidate reads "value|text": the value is shown.
                const char* s = cand_text(c);
                const char* bar = c->string ? std::strchr(s, '|') : nullptr;
                const std::string value = bar ? std::string(s, size_t(bar - s)) : std::string(s);
                alts.push_back(
                    {result->copy_text(value.c_str()), DastCandidate::UNDETERMINED, hits, grp.quality});
                return false;
            });
    }
    // Leaves the candidates of the result untouched when no free-search field contributed any.
    if (alts.empty()) return 0;
    result->set_cands(i, int(alts.size()), alts.data(), false);
    return int(alts.size());
}

// Collects candidate values straight from the base field, within the first context slot if there
// is a context. A return value of 0 or more is used by build_sample as the flags for
// build_alternatives; a negative one means failure.
int DastSession::get_field_cands(int limit, TeraResult* result, bool hasDefault, int i) {
    AceTimeSection section("GET_FIELD_CANDS", 0);
    DareSessionFieldQuery* f = get_field(i);
    if (!f || !result || !f->get_base_field()) return -1;
    DastBaseFieldRecall* bf = f->get_base_field();
    const uint32_t type = bf->get_field_type();
    DastInfoList ctx;
    if (context_.get_size() >= 0) ctx = context_.slot(0);
    // A context that exists but is empty cannot yield values, whereas an absent context does not
    // restrict them.
    if (!(ctx.is_absent() || ctx.count != 0) || (type & DastFieldFlags::NOT_AT_ALL)) return 0;
    const int rc =
        bf->get_cands(ctx, limit, result, hasDefault, (type & DastFieldFlags::MULTI_VALUED) ? '|' : ';');
    if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "rc", rc, -1);
    return rc;
}

// Shows sample values of a field instead of matches for its query. The field's graph is exchanged
// for one built from the sample, because build_alternatives reads whatever graph the field holds.
int DastSession::build_sample(DastResult* result, int i) {
    DareSessionFieldQuery* f = get_field(i);
    if (!result || !f) return 0;
    int flags = 0;
    if (!f->is_control()) {
        auto* sample = new TeraResult("", 255, 1, 0, nullptr);
        sample->biggest_group = sampleSize_;
        flags = get_field_cands(100, sample, f->get_dare_field()->defaultValue > 0, i);
        // On failure the sample has not yet been passed to a graph, so it is deleted here, and the
        // field still has its own graph.
        if (flags < 0) {
            delete sample;
            return 0;
        }
        // Taken out before the sample graph is set, so that it can be put back after the
        // alternatives are built. The sample graph has to be dropped first.
        TeraScanGraph* held = f->take_global_graph();
        DareMask masks;
        f->set_graph_with_masks(TeraScanGraph::from_result(sample, "", f->get_dare_field()->id), masks);
        build_alternatives(result, i, flags);
        f->drop_global_graph();
        if (held) f->set_graph_with_masks(held, masks);
        return 0;
    }
    // A control field has no base field to sample, so its current graph is listed as it is.
    build_alternatives(result, i, 0);
    return 0;
}
