/*
 * Presents a main and an incremental base with the same fields as one base over a joined record
 * numbering. With Em = mainEnd_, ids below Em are the main half's own, and incremental record r is
 * r + Em - 1. A request is split at Em, each half answers in its own numbering, and the
 * incremental answer is shifted before the two are merged. The boundaries come from
 * update_num_ids, which has to run again whenever a half may have changed its record count, as
 * activate_instant does. mutex_ guards the abstract bases and snapshot handles; lock_ is held
 * while an activation moves the boundaries.
 */
#include "dast/multi/dast_multi_base.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "ace/instant/file_map_mem.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_detector.h"
#include "dast/base/dast_graph_cands.h"
#include "dast/base/dast_recall_context_map.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

bool verbose() {
    return ACE_TRACE("INSTANT_UPDATE_VERBOSE") != 0;
}

// The value string of a count candidate as the merge compares it.
std::string value_key(const char* s) {
    // Null and empty get different keys, so an undefined value and a blank one stay two entries in
    // merge_counts.
    if (!s) return "%%%UNDEF%%%";
    if (!*s) return "-BLANK-";
    return s;
}

// [from, to) as a range list in arena.
DastInfoList range_list(uint32_t from, uint32_t to, AceAttach* arena) {
    // The pair lives in arena and the list points at it, so the list must not outlive the arena.
    // With from >= to, as for a half without records, no bounds are passed on and the list is
    // empty.
    auto* r = static_cast<uint32_t*>(arena->malloc(8));
    r[0] = from;
    r[1] = to;
    DastInfoList l;
    l.init_ranges(from < to ? 2 : 0, r);
    return l;
}

}  // namespace

// ---------------------------------------------------------------------------
// Life

DastMultiBase* DastMultiBase::create(DastBase* main, DastBase* incremental, AceReporter* rep) {
    // The halves are addressed by one field index everywhere, so count, names, types and their
    // order must agree. A null base fails the same test and ends in the warning and a null result.
    // On success the new base takes references of its own on both halves; the caller keeps its
    // own.
    bool same = main && incremental && main->get_num_fields() == incremental->get_num_fields() &&
                main->get_num_fields() <= DastBase::MAX_FIELDS;
    for (int i = 0; same && i < main->get_num_fields(); ++i) {
        const char* a = main->get_field_name(i);
        const char* b = incremental->get_field_name(i);
        same = a && b && std::strcmp(a, b) == 0 && main->get_field_type(i) == incremental->get_field_type(i);
    }
    if (!same) {
        AceReporter::warning(rep, "Incremental base differs from the main base in its fields");
        return nullptr;
    }
    return new DastMultiBase(main, incremental);
}

// The boundaries are computed before the fields are made, because each field gets Em as its
// starting offset; the loop over fields_ inside update_num_ids finds nothing yet at that point.
// The context map comes last and is made when at least one half has one.
DastMultiBase::DastMultiBase(DastBase* main, DastBase* incremental) : main_(main), incremental_(incremental) {
    main_->retain();
    incremental_->retain();
    update_num_ids();
    for (int i = 0; i < main_->get_num_fields(); ++i)
        fields_.push_back(std::make_unique<DastMultiBaseField>(
            this, main_->get_field(i), incremental_->get_field(i), uint32_t(mainEnd_)));
    if (main_->get_recall_context_map() || incremental_->get_recall_context_map())
        contextMap_ = std::make_unique<DastBaseRecallContextMap>(this);
}

// The field stays owned by this base; an index outside the fields gives null.
DastBaseFieldRecall* DastMultiBase::get_field_recall(int index) const {
    return index >= 0 && size_t(index) < fields_.size() ? fields_[size_t(index)].get() : nullptr;
}

// Snapshot handles that were never given back are released first, while both halves are still
// held. The abstract bases and the source halves follow, and the references taken by the
// constructor go last.
DastMultiBase::~DastMultiBase() {
    for (auto& [handle, halves] : snapshots_) {
        main_->decrement_snapshot_ref(halves.first);
        incremental_->decrement_snapshot_ref(halves.second);
        delete handle;
    }
    for (auto& [pattern, base] : abstract_) DastBaseRecall::release(base);
    if (sourceMain_) DastBaseRecall::release(sourceMain_);
    if (sourceIncremental_) DastBaseRecall::release(sourceIncremental_);
    DastBaseRecall::release(main_);
    DastBaseRecall::release(incremental_);
}

// Record 0 of the incremental half has no id of its own in the joined numbering, hence the - 1.
// With 5 main records (ids 0 to 4) and 3 incremental ones (0 to 2), mainEnd_ is 5, recordEnd_ is 3
// + 5 - 1 = 7, and incremental records 1 and 2 become 5 and 6. The stored ends follow the same
// rule from the stored counts. The fields are told the new Em as well, or their row offsets would
// no longer fit the record ids.
void DastMultiBase::update_num_ids() {
    AceTimeSection section("UPDATE_NUM_IDS");
    mainEnd_ = main_->get_num_records();
    mainStoredEnd_ = main_->get_stored_num_records();
    recordEnd_ = incremental_->get_num_records() + mainEnd_ - 1;
    storedEnd_ = incremental_->get_stored_num_records() + mainStoredEnd_ - 1;
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Update the number of IDs for %d fields",
                         int(fields_.size()));
    for (auto& f : fields_) f->update_numbers(uint32_t(mainEnd_));
    if (verbose())
        AceReporter::printf(nullptr,
                            "[IU_VERBOSE] Updated number of records (%u, %u, %u, %u) for multi base %p\n",
                            unsigned(mainEnd_), unsigned(mainStoredEnd_), unsigned(recordEnd_),
                            unsigned(storedEnd_), (void*)this);
}

// ---------------------------------------------------------------------------
// Layout

int DastMultiBase::split_record_range(int n, int* bounds) const {
    // bounds must have room for n + 1 values. Each part lies wholly inside one half, except when n
    // is 1 and the single part covers everything.
    if (n < 1 || !bounds) return -1;
    bounds[0] = 0;
    if (n == 1) {
        bounds[1] = recordEnd_;
        return n;
    }
    const int incrementalEnd = incremental_->get_num_records();
    // An incremental half with no record beyond id 0 adds nothing to split, so the main half takes
    // all n parts.
    if (incrementalEnd <= 1) return main_->split_record_range(n, bounds);
    // Parts in proportion to the records, in 64 bits.
    int c = int(int64_t(n) * int64_t(incrementalEnd) / std::max<int64_t>(recordEnd_, 1));
    // Both halves get at least one part, however small their share. With n = 4, incrementalEnd = 3
    // and recordEnd_ = 7, c is 12 / 7 = 1 and the main half is cut into the other 3.
    c = std::clamp(c, 1, n - 1);
    if (main_->split_record_range(n - c, bounds) < 0) return -1;
    // The incremental bounds go to a separate array, because its first bound would otherwise
    // overwrite the main half's last one, which is the shared boundary.
    std::vector<int> part(size_t(c) + 1);
    if (incremental_->split_record_range(c, part.data()) < 0) return -1;
    // Incremental record 1 is multi record Em: the shared boundary stays Em.
    for (int k = 1; k <= c; ++k) bounds[n - c + k] = part[size_t(k)] + mainEnd_ - 1;
    return n;
}

// Values found in both halves are not taken off, so the sum can exceed the number of distinct
// values of the joined base. A negative answer of either half makes the whole answer -1.
int DastMultiBase::get_field_num_unique(int index) const {
    const int a = main_->get_field_num_unique(index);
    const int b = incremental_->get_field_num_unique(index);
    return a < 0 || b < 0 ? -1 : a + b;
}

// Pairs the abstract bases of the two halves under a multi base of their own and keeps it by
// pattern, so later calls return the same object. It stays owned by this base, whose destructor
// releases it. The mutex is held throughout, so two threads cannot both make the base for one
// pattern. A failure is not kept, and the next call tries again.
DastBaseRecall* DastMultiBase::get_abstract_base(uint64_t pattern) {
    if (pattern == 0) return nullptr;
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = abstract_.find(pattern);
    if (it != abstract_.end()) return it->second;
    auto* a = dynamic_cast<DastBase*>(main_->get_abstract_base(pattern));
    auto* b = dynamic_cast<DastBase*>(incremental_->get_abstract_base(pattern));
    // Without an abstract base in either half there is none of both.
    DastMultiBase* made = a && b ? create(a, b, nullptr) : nullptr;
    if (made) {
        // The made base has an Em of its own, counted in abstract records. It also needs the Em of
        // the records it was folded from, to tell in map_up, map_down and folded_sort_value which
        // half a source id belongs to. The references keep the source halves alive as long as it
        // may read their values.
        made->sourceMainEnd_ = mainEnd_;
        made->sourceMain_ = main_;
        made->sourceIncremental_ = incremental_;
        main_->retain();
        incremental_->retain();
        abstract_[pattern] = made;
    }
    return made;
}

// Takes a source id to abstract ids, so the id is split at the source's Em and the result is
// shifted by this base's own Em. With sourceMainEnd_ = 101 and mainEnd_ = 11, id 103 is
// incremental source record 3; if that maps to abstract record 2, the answer is 2 + 10 = 12. A
// base that was not made by get_abstract_base has sourceMainEnd_ <= 0 and gives an empty-handed
// default list.
DastInfoList DastMultiBase::map_up(uint32_t id, int arg, AceAttach* arena) {
    if (sourceMainEnd_ <= 0 || id == 0 || !arena) return {};
    if (id < uint32_t(sourceMainEnd_)) return main_->map_up(id, arg, arena);
    DastInfoList l = incremental_->map_up(id - uint32_t(sourceMainEnd_) + 1, arg, arena);
    if (!l.is_absent()) l.offset(int64_t(mainEnd_) - 1, arena);
    return l;
}

// The reverse of map_up, with the two boundaries exchanged: the abstract id is split at mainEnd_
// and the source ids are shifted by sourceMainEnd_ - 1.
DastInfoList DastMultiBase::map_down(uint32_t id, int arg, AceAttach* arena) {
    if (sourceMainEnd_ <= 0 || id == 0 || !arena) return {};
    if (id < uint32_t(mainEnd_)) return main_->map_down(id, arg, arena);
    DastInfoList l = incremental_->map_down(id - uint32_t(mainEnd_) + 1, arg, arena);
    if (!l.is_absent()) l.offset(int64_t(sourceMainEnd_) - 1, arena);
    return l;
}

// Rewrites the record ids of every visited candidate from source to abstract records (up) or back.
// On a base that is not abstract the graph stays as it is and the call still succeeds.
int DastMultiBase::map_graph(TeraScanGraph* graph, bool up) {
    if (!graph) return -1;
    if (sourceMainEnd_ <= 0) return 0;
    dast_visit_graph_cands(graph, [&](TeraResult* r, TeraCand* c) {
        AceAttach scratch;
        DastInfoList l;
        l.init_from_cand(c);
        const uint32_t* ids = nullptr;
        const int n = l.is_absent() ? 0 : l.expand_ids(&ids, &scratch);
        std::vector<uint32_t> mapped;
        for (int k = 0; k < n; ++k) {
            // Ids are stored relative to the candidate's info_offset, while map_up and map_down
            // expect joined ids, so the offset is added first.
            const uint32_t id = ids[k] + uint32_t(c->info_offset);
            DastInfoList m = up ? map_up(id, 0, &scratch) : map_down(id, 0, &scratch);
            const uint32_t* to = nullptr;
            const int t = m.is_absent() ? 0 : m.expand_ids(&to, &scratch);
            if (t > 0) mapped.insert(mapped.end(), to, to + t);
        }
        // A candidate for which nothing maps keeps its old ids and offset.
        if (mapped.empty()) return;
        // Several source records can fold into one abstract record; sorting and unique leave each
        // target id once.
        std::sort(mapped.begin(), mapped.end());
        mapped.erase(std::unique(mapped.begin(), mapped.end()), mapped.end());
        // The new ids go to the result's arena because mapped ends with this call while the
        // candidate lives on.
        auto* infos =
            static_cast<unsigned*>(r->arena.malloc(int64_t(sizeof(unsigned)) * int64_t(mapped.size())));
        std::copy(mapped.begin(), mapped.end(), infos);
        c->set_infos(int(mapped.size()), infos);
        // The mapped ids are already joined ids; keeping the old offset would shift them a second
        // time.
        c->info_offset = 0;
    });
    return 0;
}

// The halves can stand at different blocks; the higher one is reported.
uint64_t DastMultiBase::get_to_block_id() const {
    return std::max(main_->get_to_block_id(), incremental_->get_to_block_id());
}

// ---------------------------------------------------------------------------
// Records and counting

int DastMultiBase::get_record_value(int field, uint32_t record, const char** out, AceAttach* arena) {
    if (record < uint32_t(mainEnd_)) return main_->get_record_value(field, record, out, arena);
    return incremental_->get_record_value(field, record - uint32_t(mainEnd_) + 1, out, arena);
}

// Cuts a context of joined ids into one list per half, each in that half's own numbering. With Em
// = 5 and recordEnd_ = 7, the context [3, 6) gives [3, 5) for the main half and [5, 6), shifted by
// -4 to [1, 2), for the incremental one. Record 0 falls out, since the main range starts at 1. An
// absent context is not intersected; both parts are just cleared.
void DastMultiBase::split_context(const DastInfoList& context, DastInfoList* mainPart,
                                  DastInfoList* incrementalPart, AceAttach* arena) const {
    if (context.is_absent()) {
        mainPart->clear();
        incrementalPart->clear();
        return;
    }
    // The parts are copies, since to_ranges, intersect and offset change the list they work on and
    // the caller's context must stay as given.
    mainPart->copy_from(context, arena);
    mainPart->to_ranges(arena);
    mainPart->intersect(range_list(1, uint32_t(mainEnd_), arena), arena);
    incrementalPart->copy_from(context, arena);
    incrementalPart->to_ranges(arena);
    // std::max keeps the range from running backwards when the incremental half reports no records
    // at all and recordEnd_ is Em - 1.
    incrementalPart->intersect(
        range_list(uint32_t(mainEnd_), uint32_t(std::max(recordEnd_, mainEnd_)), arena), arena);
    incrementalPart->offset(-(int64_t(mainEnd_) - 1), arena);
}

int DastMultiBase::count_field(int field, TeraResult* result, const DastInfoList& context, int mode,
                               int group, int disable_blank, int dedup_aliases, int group_equidistant,
                               int collapse_numeric, int enforce_groups, int remove_empty,
                               const char* range_query, int relation, int related_field, AceReporter* rep) {
    if (!result) return -1;
    AceAttach arena;
    DastInfoList mainPart, incrementalPart;
    split_context(context, &mainPart, &incrementalPart, &arena);
    auto count = [&](DastBase* base, TeraResult* into, const DastInfoList& part) {
        return base->count_field(field, into, part, mode, group, disable_blank, dedup_aliases,
                                 group_equidistant, collapse_numeric, enforce_groups, remove_empty,
                                 range_query, relation, related_field, rep);
    };
    // With records in one half only, that half fills result directly and its own order of values
    // stands. Merging is needed just when both halves have a part.
    if (mainPart.is_empty() && incrementalPart.is_empty()) return 0;
    if (mainPart.is_empty()) return count(incremental_, result, incrementalPart);
    if (incrementalPart.is_empty()) return count(main_, result, mainPart);
    // Each half counts into a private result with the caller's settings, so a failure in either
    // one leaves result untouched.
    std::unique_ptr<TeraResult> a(TeraResult::copy_settings(nullptr, result));
    std::unique_ptr<TeraResult> b(TeraResult::copy_settings(nullptr, result));
    const int n = count(main_, a.get(), mainPart);
    if (n < 0) return n;
    const int m = count(incremental_, b.get(), incrementalPart);
    if (m < 0) return m;
    AceTimeSection section("COMBINE_COUNT_RESULTS");
    merge_counts(result, a.get(), b.get());
    // The sum of the halves' answers. A value counted by both halves is included twice here,
    // although merge_counts makes it one candidate.
    return n + m;
}

// Works as count_field for n fields at once. A null entry in results is handed on as null to both
// halves and skipped in the merge, so the positions of fields, orders and results keep matching.
int DastMultiBase::cross_count_fields(int n, const int* fields, const char* const* queries,
                                      TeraResult** results, const DastInfoList& context, const int* orders,
                                      int skip_empty) {
    if (n <= 0 || !fields || !results) return -1;
    AceAttach arena;
    DastInfoList mainPart, incrementalPart;
    split_context(context, &mainPart, &incrementalPart, &arena);
    if (mainPart.is_empty() && incrementalPart.is_empty()) return 0;
    if (incrementalPart.is_empty())
        return main_->cross_count_fields(n, fields, queries, results, mainPart, orders, skip_empty);
    if (mainPart.is_empty())
        return incremental_->cross_count_fields(n, fields, queries, results, incrementalPart, orders,
                                                skip_empty);
    // a and b own the private results; ra and rb are plain pointer arrays over them, in the form
    // the halves take. The caller's results are filled after both halves have succeeded.
    std::vector<std::unique_ptr<TeraResult>> a, b;
    std::vector<TeraResult*> ra(static_cast<size_t>(n)), rb(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        const char* q = queries && queries[i] ? queries[i] : "";
        a.emplace_back(results[i] ? new TeraResult(q, 0, 2147483647, 255, nullptr) : nullptr);
        b.emplace_back(results[i] ? new TeraResult(q, 0, 2147483647, 255, nullptr) : nullptr);
        ra[size_t(i)] = a.back().get();
        rb[size_t(i)] = b.back().get();
    }
    const int x = main_->cross_count_fields(n, fields, queries, ra.data(), mainPart, orders, skip_empty);
    if (x < 0) return x;
    const int y =
        incremental_->cross_count_fields(n, fields, queries, rb.data(), incrementalPart, orders, skip_empty);
    if (y < 0) return y;
    AceTimeSection section("COMBINE_COUNT_RESULTS");
    // Each field's values in the order a single base gives them: its value
    // order, ascending where orders asks for it.
    for (int i = 0; i < n; ++i)
        if (results[i])
            merge_counts(results[i], ra[size_t(i)], rb[size_t(i)], get_field_recall(fields[i]),
                         orders && orders[i] != 0);
    return x + y;
}

// Each half removes duplicates among its own records, so a value can survive once in both. The
// main half's choice stands, and an incremental record is added only when its value is not among
// those kept.
int DastMultiBase::dedup_field(int field, TeraResult* result, const DastInfoList& context, AceReporter* rep) {
    if (!result || field < 0 || size_t(field) >= fields_.size()) return -1;
    AceAttach arena;
    DastInfoList mainPart, incrementalPart;
    split_context(context, &mainPart, &incrementalPart, &arena);
    int n = 0;
    if (!mainPart.is_empty()) {
        n = main_->dedup_field(field, result, mainPart, rep);
        if (n < 0) return n;
    }
    if (incrementalPart.is_empty()) return n;
    std::unique_ptr<TeraResult> more(TeraResult::copy_settings(result->query_text, result));
    const int m = incremental_->dedup_field(field, more.get(), incrementalPart, rep);
    if (m < 0) return m;
    // The values of the records the main half kept.
    std::set<std::string> kept;
    // The candidates carry record ids, not necessarily the field value, so the values are read
    // back from the main half. A null value counts as the empty one, here and in the test below.
    for (TeraCandGroup* g = result->groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next) {
            const unsigned* v = nullptr;
            const int k = c->get_infos(&v);
            for (int i = 0; i < k; ++i) {
                const char* s = nullptr;
                if (main_->get_record_value(field, v[i], &s, &arena) == 0) kept.insert(s ? s : "");
            }
        }
    // Incremental row 1 must become the field's first incremental row, so the offset is that row
    // less 1.
    const int32_t marker = int32_t(fields_[size_t(field)]->first_incremental_row() - 1);
    for (TeraCandGroup* g = more->groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next) {
            const unsigned* v = nullptr;
            const int k = c->get_infos(&v);
            std::vector<unsigned> ids;
            for (int i = 0; i < k; ++i) {
                const char* s = nullptr;
                if (incremental_->get_record_value(field, v[i], &s, &arena) == 0 && !kept.count(s ? s : ""))
                    ids.push_back(v[i]);
            }
            // A candidate can lose some of its records or all. If the main half kept \"a\" and
            // \"b\", an incremental candidate with records of values \"b\" and \"c\" stays with
            // the second record alone; one with just \"b\" is dropped.
            if (ids.empty()) continue;
            TeraCand* d = TeraCand::create(result->arena.strdup(c->string ? c->string : "DEDUP"),
                                           int(ids.size()), ids.data());
            // ids ends with this pass of the loop, so a list of several ids is copied into the
            // arena that lives as long as the result.
            if (ids.size() > 1) {
                auto* copy = static_cast<unsigned*>(result->arena.malloc(int64_t(ids.size()) * 4));
                std::copy(ids.begin(), ids.end(), copy);
                d->set_infos(int(ids.size()), copy);
            }
            // The ids were compared and copied in the incremental half's numbering; the offset
            // turns them into joined rows without rewriting them.
            d->info_offset = marker;
            result->add(g->quality, d);
        }
    return n + m;
}

int DastMultiBase::widen_field(int field, TeraResult* out, const DastInfoList& context, int save_field,
                               AceReporter* rep) {
    if (!out || field < 0 || size_t(field) >= fields_.size()) return -1;
    AceAttach arena;
    DastInfoList mainPart, incrementalPart;
    split_context(context, &mainPart, &incrementalPart, &arena);
    int n = 0;
    if (!mainPart.is_empty()) {
        n = main_->widen_field(field, out, mainPart, save_field, rep);
        if (n < 0) return n;
    }
    if (incrementalPart.is_empty()) return n;
    std::unique_ptr<TeraResult> more(TeraResult::copy_settings(out->query_text, out));
    const int m = incremental_->widen_field(field, more.get(), incrementalPart, save_field, rep);
    if (m < 0) return m;
    // The offset is set while more holds nothing but incremental candidates. After absorb it would
    // have to tell them from the main half's, whose rows need no shift.
    more->set_info_offset(int(fields_[size_t(field)]->first_incremental_row() - 1));
    out->absorb(more.get());
    return n + m;
}

// Picks one sort value for an abstract record out of the records folded into it: type 2 takes the
// first readable value, type 4 the smallest and any other type the largest. Values \"b\", \"a\",
// \"c\" in that order give \"b\", \"a\" and \"c\" for types 2, 4 and 8. Records that cannot be
// read are passed over, and a null value counts as empty. False means that no value was found and
// out was not set.
bool DastMultiBase::folded_sort_value(int field, uint32_t id, int type, std::string* out, AceAttach* arena) {
    if (!contextMap_ || !sourceMain_ || !sourceIncremental_) return false;
    const DastInfoList folded = contextMap_->map_down(id, arena);
    const uint32_t* ids = nullptr;
    const int n = folded.is_absent() ? 0 : folded.expand_ids(&ids, arena);
    const DastBaseField* f = main_->get_field(field);
    bool found = false;
    for (int k = 0; k < n; ++k) {
        // A folded id is a record of the multi base abstracted: below its Em
        // the main half's, else the incremental half's.
        const uint32_t r = ids[k];
        const char* s = nullptr;
        const int rc = r < uint32_t(sourceMainEnd_) ? sourceMain_->get_record_value(field, r, &s, arena)
                                                    : sourceIncremental_->get_record_value(
                                                          field, r - uint32_t(sourceMainEnd_) + 1, &s, arena);
        if (rc < 0) continue;
        const std::string v = s ? s : "";
        if (!found) {
            *out = v;
            found = true;
            if (type == 2) break;
            continue;
        }
        // The main half's field orders the values of both halves, so that they are compared by one
        // rule.
        const int c = f && f->stringStorage ? f->compare_strings(v.c_str(), out->c_str(), 0)
                                            : std::strcmp(v.c_str(), out->c_str());
        if (type == 4 ? c < 0 : c > 0) *out = v;
    }
    return found;
}

// Sorts record_ids in place by the keys in turn. All values are read before sorting, so the
// comparison works on fixed strings and never reads the bases. Equal records keep their incoming
// order, because the sort is stable.
int DastMultiBase::sort_records(int num_keys, const int* key_field, const int* key_mode, uint32_t* record_ids,
                                int num_recs, ContextSorter* const* sorters, AceReporter* rep) {
    if (num_keys <= 0 || !key_field) return -1;
    if (num_recs == 0) return 0;
    if (num_recs < 0 || !record_ids) return -1;
    struct Key {
        DastBaseField* field;
        bool descending;
        // A record without a value (an abstract record folding none) is
        // absent and sorts last.
        std::map<uint32_t, std::string> values;
    };
    std::vector<Key> keys;
    AceAttach arena;
    for (int i = 0; i < num_keys; ++i) {
        // A key of -2 is skipped; if every key is, the records stay in their given order and the
        // call succeeds.
        if (key_field[i] == -2) continue;
        if (key_field[i] < 0 || key_field[i] >= get_num_fields()) return -1;
        const int mode = key_mode ? key_mode[i] : 0;
        // Bit 0 of the mode asks for descending order, bits 1 to 3 for a folded value. Mode 5 is 4
        // + 1: smallest folded value, descending. A combination such as 6 is none of the three
        // types and falls back to the record's own value.
        int type = mode & 14;
        if (type != 2 && type != 4 && type != 8) type = 0;
        if (!contextMap_ || sourceMainEnd_ <= 0) type = 0;
        Key k{main_->get_field(key_field[i]), (mode & 1) != 0, {}};
        for (int r = 0; r < num_recs; ++r) {
            std::string v;
            if (type) {
                // No entry is stored when nothing was found; the comparison reads the missing
                // entry as absent, which differs from an empty value.
                if (folded_sort_value(key_field[i], record_ids[r], type, &v, &arena))
                    k.values[record_ids[r]] = v;
                continue;
            }
            const char* s = nullptr;
            // A record that cannot be read sorts as an empty value, not as an absent one.
            if (get_record_value(key_field[i], record_ids[r], &s, &arena) < 0) s = "";
            k.values[record_ids[r]] = s ? s : "";
        }
        keys.push_back(std::move(k));
    }
    std::stable_sort(record_ids, record_ids + num_recs, [&](uint32_t a, uint32_t b) {
        for (const Key& k : keys) {
            const auto x = k.values.find(a);
            const auto y = k.values.find(b);
            if (x == k.values.end() || y == k.values.end()) {
                // Without a value last, in either direction.
                if ((x == k.values.end()) != (y == k.values.end())) return y == k.values.end();
                continue;
            }
            int c = k.field && k.field->stringStorage
                        ? k.field->compare_strings(x->second.c_str(), y->second.c_str(), 0)
                        : std::strcmp(x->second.c_str(), y->second.c_str());
            if (k.descending) c = -c;
            if (c) return c < 0;
        }
        return false;
    });
    return 0;
}

// Joins the counts of two results by value: one candidate per value, with the counts added and the
// higher quality kept. If a has \"x\" with quality 10 and count 3, and b has it with quality 12
// and count 2, target gets \"x\" once with quality 12 and count 5. Returns the sum of what
// target->add answers.
int DastMultiBase::merge_counts(TeraResult* target, const TeraResult* a, const TeraResult* b,
                                const DastBaseFieldRecall* order_field, bool ascending) {
    struct Entry {
        int quality = 0;
        unsigned count = 0;
        const char* string = nullptr;
        const std::string* key = nullptr;
    };
    // Every group of both, not only the first: a query files values at
    // their own qualities.
    std::map<std::string, Entry> merged;
    for (const TeraResult* r : {a, b})
        for (TeraCandGroup* g = r ? r->groups : nullptr; g; g = g->next)
            for (TeraCand* c = g->head; c; c = c->next) {
                // A new key starts with an empty entry, a known one gives the entry to add to. The
                // pointers to key and entry kept from here stay valid, because a std::map does not
                // move its elements when it grows.
                auto& [key, e] = *merged.try_emplace(value_key(c->string)).first;
                e.key = &key;
                e.quality = std::max(e.quality, int(g->quality));
                e.count += c->first_info();
                if (!e.string) e.string = c->string;
            }
    std::vector<const Entry*> order;
    for (const auto& kv : merged) order.push_back(&kv.second);
    if (order_field) {
        // The field's own value order (its collation), as a single base
        // lists the values of its sorted entries; byte order breaks ties.
        std::stable_sort(order.begin(), order.end(), [&](const Entry* x, const Entry* y) {
            const int c = order_field->compare_strings(x->string, y->string, 0);
            return c != 0 ? (ascending ? c < 0 : c > 0) : (ascending ? *x->key < *y->key : *x->key > *y->key);
        });
    } else {
        // Pushed last first, so that each group reads in byte order.
        std::reverse(order.begin(), order.end());
    }
    int added = 0;
    for (const Entry* e : order) {
        unsigned count = e->count;
        // The strings still belong to a and b, which the callers may free right after the merge,
        // so target gets copies in its own arena.
        const char* s = e->string ? target->arena.strdup(e->string) : nullptr;
        added += target->add(e->quality, TeraCand::create(s, 1, &count));
    }
    return added;
}

// ---------------------------------------------------------------------------
// Detection

TeraScanGraph* DastMultiBase::join_detected(int field, TeraScanGraph* main,
                                            TeraScanGraph* incremental) const {
    if (incremental && field >= 0 && size_t(field) < fields_.size())
        incremental->set_origin_id(int(fields_[size_t(field)]->first_incremental_base_id()));
    return DastMultiBaseField::merge_graphs(main, incremental);
}

TeraScanGraph* DastMultiBase::field_detect(int field, const char* query, int mode, AceReporter* rep) {
    // Both detections are arguments of one call, so C++ leaves open which half runs first; neither
    // may rely on the other.
    return join_detected(field, main_->field_detect(field, query, mode, rep),
                         incremental_->field_detect(field, query, mode, rep));
}

TeraScanGraph* DastMultiBase::detect_single_words(int field, const char* query, int mode, AceReporter* rep) {
    return join_detected(field, main_->detect_single_words(field, query, mode, rep),
                         incremental_->detect_single_words(field, query, mode, rep));
}

// Runs each main detector whose field mask meets mask in both halves, pairing the detectors by
// index. The two graphs of one detector are merged first, then the detectors' graphs are laid
// together by position. Without a matching detector the result is null and initial is set to 0;
// after a failure initial is not written.
TeraScanGraph* DastMultiBase::resolve_detectors(const char* query, uint64_t mask, int mode, uint64_t* initial,
                                                AceReporter* rep) {
    std::vector<int> offsets(fields_.size());
    for (size_t f = 0; f < fields_.size(); ++f) offsets[f] = int(fields_[f]->first_incremental_base_id());
    TeraScanGraph* all = nullptr;
    uint64_t initials = 0;
    for (int i = 0; i < main_->numDetectors; ++i) {
        DastDetector* det = main_->get_detector(i);
        if (!det || !(det->get_field_mask() & mask)) continue;
        uint64_t one = 0, other = 0;
        TeraScanGraph* a = main_->detector_resolve(i, query, mask, mode, &one, rep);
        if (!a) {
            delete all;
            return static_cast<TeraScanGraph*>(ace_check_failed_ptr(
                __FILE__, __LINE__,
                "main_graph = mainBase->detector_resolve(i, query, search_fields, mode, initial_fields, rep)",
                -1, nullptr));
        }
        TeraScanGraph* b = incremental_->detector_resolve(i, query, mask, mode, &other, rep);
        if (!b) {
            delete a;
            delete all;
            return nullptr;
        }
        // A detector can cover several fields, so one origin id would not do: offsets holds the
        // first incremental id per field, and the tags choose among them.
        b->set_origin_ids_by_tag(offsets.data(), int(offsets.size()));
        a = DastMultiBaseField::merge_graphs(a, b);
        initials |= one | other;
        if (!all)
            all = a;
        else
            all->merge_positions(a);
    }
    if (initial) *initial = initials;
    return all;
}

// ---------------------------------------------------------------------------
// Instant update

int DastMultiBase::apply_instant_diff(const char* const* field_strs, int64_t to_block_id, AceReporter* rep) {
    // Both halves are given the same diff, the incremental one even when the main one has failed;
    // either failure gives -1. set_open_snapshot_environment and create_and_publish_snapshot work
    // the same way.
    if (verbose()) AceReporter::printf(nullptr, "[IU_VERBOSE] Applying diff on multi base %p\n", (void*)this);
    const int a = main_->apply_instant_diff(field_strs, to_block_id, rep);
    const int b = incremental_->apply_instant_diff(field_strs, to_block_id, rep);
    return a < 0 || b < 0 ? -1 : 0;
}

int DastMultiBase::set_open_snapshot_environment() {
    const int a = main_->set_open_snapshot_environment();
    const int b = incremental_->set_open_snapshot_environment();
    return a < 0 || b < 0 ? -1 : 0;
}

int DastMultiBase::create_and_publish_snapshot() {
    const int a = main_->create_and_publish_snapshot();
    const int b = incremental_->create_and_publish_snapshot();
    return a < 0 || b < 0 ? -1 : 0;
}

bool DastMultiBase::check_instant_validity() {
    return main_->check_instant_validity() && incremental_->check_instant_validity();
}

bool DastMultiBase::has_instant_extension() const {
    return main_->has_instant_extension() && incremental_->has_instant_extension();
}

int64_t DastMultiBase::get_instant_memory_used() const {
    return main_->get_instant_memory_used() + incremental_->get_instant_memory_used();
}

int DastMultiBase::take_writer_lock(AceReporter* rep) {
    // The main half's lock is asked for first, and if that fails the incremental one is not tried.
    return main_->take_writer_lock(rep) < 0 || incremental_->take_writer_lock(rep) < 0 ? -1 : 0;
}

DastInfoList DastMultiBase::get_instant_deletions(AceAttach* arena) {
    DastInfoList all = main_->get_instant_deletions(arena);
    DastInfoList more = incremental_->get_instant_deletions(arena);
    // Deletions of the main half are joined ids already. The incremental ones are shifted before
    // they are collated: with Em = 5, its record 2 is reported as 6.
    if (!more.is_absent() && !more.is_empty()) {
        more.to_ranges(arena);
        more.offset(int64_t(mainEnd_) - 1, arena);
        all.collate(more, arena);
    }
    return all;
}

// The handle returned is merely a key for the pair of snapshots held in the halves, one of which
// may be null. It has to come back through decrement_snapshot_ref of this base; a handle still
// open is released by the destructor.
AceSnapshot* DastMultiBase::retrieve_snapshot() {
    AceSnapshot* a = main_->retrieve_snapshot();
    AceSnapshot* b = incremental_->retrieve_snapshot();
    if (!a && !b) return nullptr;
    auto* handle = new AceSnapshot(0);
    std::lock_guard<std::mutex> guard(mutex_);
    snapshots_[handle] = {a, b};
    return handle;
}

// Gives a new handle instead of the one passed in, so each reference is returned separately with
// its own handle. The mutex is held while the halves count up, so the pair cannot be taken out of
// the map meanwhile. An unknown handle gives null.
AceSnapshot* DastMultiBase::increment_snapshot_ref(AceSnapshot* snapshot) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto it = snapshots_.find(snapshot);
    if (it == snapshots_.end()) return nullptr;
    auto* handle = new AceSnapshot(0);
    snapshots_[handle] = {main_->increment_snapshot_ref(it->second.first),
                          incremental_->increment_snapshot_ref(it->second.second)};
    return handle;
}

void DastMultiBase::decrement_snapshot_ref(AceSnapshot* snapshot) {
    std::pair<AceSnapshot*, AceSnapshot*> halves{nullptr, nullptr};
    {
        // The pair is taken out under the mutex and released after it, so the halves are not
        // called with the mutex held. An unknown handle is left alone and not deleted.
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = snapshots_.find(snapshot);
        if (it == snapshots_.end()) return;
        halves = it->second;
        snapshots_.erase(it);
    }
    main_->decrement_snapshot_ref(halves.first);
    incremental_->decrement_snapshot_ref(halves.second);
    delete snapshot;
}

// Switches both halves under the exclusive lock_, so that holders of that lock do not meet one
// half switched and the other not. mutex_ is taken inside it, and just for the look-up. An unknown
// snapshot is treated as none given.
int DastMultiBase::activate_instant(bool enabled, AceSnapshot* snapshot, uint64_t to_block_id) {
    AceTimeSection section("ACTIVATE_SNAPSHOT_MULTI_BASE");
    std::unique_lock<DastInstantLock> hold(lock_);
    std::pair<AceSnapshot*, AceSnapshot*> halves{nullptr, nullptr};
    if (snapshot) {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = snapshots_.find(snapshot);
        if (it != snapshots_.end()) halves = it->second;
    }
    const int a = main_->activate_instant(enabled, halves.first, to_block_id);
    // to_block_id goes to the main half alone; the incremental one is passed 0.
    const int b = incremental_->activate_instant(enabled, halves.second, 0);
    // Activation can change how many records the halves show, so Em and the fields' offsets are
    // computed anew before the lock is let go, even when a half has failed.
    update_num_ids();
    return a < 0 || b < 0 ? -1 : 0;
}
