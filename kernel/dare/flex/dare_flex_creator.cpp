/*
 * Turns the candidates found on the scan graphs of a query's inputs into weighted record iterators
 * and pushes them onto heaps that split the record range into parts. create_iterators drives the
 * work: blank records of mandatory fields first, then duplicate ids, then the record filter, and
 * last the candidates of the inputs one after another. Duplicate slots and filters must be in the
 * heaps before the candidates come, because add_iterator asks a heap for its slot, its blocked
 * state and its filter position. Candidates that match all records become potentials in the shared
 * state, and multiword hits are collected over an input's edges before they become iterators. When
 * a digest is given, it keeps the duplicate ids and filters, so that later evaluations over the
 * same graphs can reuse them.
 */
#include "dare/flex/dare_flex_creator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "dare/result/dare_field.h"
#include "dare/session/dare_flex_config.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_instant_field_extension.h"
#include "dast/method/dast_info_iterator.h"
#include "dast/method/dast_info_list.h"
#include "dast/multi/dast_multi_base_field.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

constexpr const char* kMandatoryLabel = "MANDATORY_ITERATOR";

// Candidate kinds by their infos.
bool is_always_hit(const TeraCand* c) {
    // This pair of values marks a candidate that matches all records. The filter code turns it
    // into the all-records iterator, and the field code normally into a potential.
    return c->count == -1 && c->single == 0xFFFFFFFFu;
}
bool is_range_coded(const TeraCand* c) {
    // A leading 0 in a list of three or more infos marks coded ranges, so the numbers must not be
    // read as plain record ids: {0, 5, 9} is coded, {5, 9, 12} is not. Such candidates stay out of
    // id merging and duplicate detection.
    return c->count >= 3 && c->infos && c->infos[0] == 0;
}
bool has_infos(const TeraCand* c) {
    const unsigned* v = nullptr;
    return c->get_infos(&v) > 0;
}

// The candidate's text up to its first "|" ("-BLANK-" for an empty one,
// "%%%UNDEF%%%" for a missing one), in place.
std::string_view head_view(const TeraCand* c) {
    if (!c->string) return "%%%UNDEF%%%";
    // "Bonn|Berlin" gives "Bonn", and "|Berlin" gives "-BLANK-" since nothing stands before the
    // bar. The view points into the candidate's own string and must not outlive it.
    const char* bar = std::strchr(c->string, '|');
    const std::string_view s(c->string, bar ? size_t(bar - c->string) : std::strlen(c->string));
    return s.empty() ? std::string_view("-BLANK-") : s;
}

// An owned, terminated copy of the head. The trace calls need it because the view may end at a bar
// in the middle of the string.
std::string head_text(const TeraCand* c) {
    return std::string(head_view(c));
}

// Falls back to an empty text, so that the result can go straight into a "%s" of the trace calls.
const char* field_name(const DastBaseFieldRecall* f) {
    return f && f->get_name() ? f->get_name() : "";
}

// Visits every candidate group of every edge of an input field with a
// positive confidence: fn(position, edge, DareField index, confidence, group).
template <class Fn>
void for_each_group(const DareFlexInput& input, Fn fn) {
    TeraScanGraph* g = input.graph;
    if (!g) return;
    // The last node is left out because edges run from a node to a later one.
    for (int i = 0; i + 1 < g->num_nodes; ++i)
        for (TeraScanGraph::Edge* e = g->nodes[i].edges; e; e = e->next) {
            if (!e->result) continue;
            // The edge's tag is a base field id. field_index turns it into the position in
            // input.fields, and a negative answer means that this input has no such field.
            const int idx = input.field_index(e->tag);
            if (idx < 0) continue;
            const DareField* f = input.fields[size_t(idx)];
            for (TeraCandGroup* grp = e->result->groups; grp; grp = grp->next) {
                // create_field_iterators rescales and cuts in the same way but skips more edges,
                // so the groups visited here include all those that become iterators.
                const int c = f->rescale_quality(grp->quality);
                if (c <= 0) continue;
                fn(i, e, idx, c, grp);
            }
        }
}

}  // namespace

DareFlexGraphDigest::DareFlexGraphDigest() = default;

DareFlexGraphDigest::~DareFlexGraphDigest() {
    // Going through clear() fixes the order of release, whatever the order in which the members
    // are declared.
    clear();
}

void DareFlexGraphDigest::clear() {
    // The filters go before the arena, because their cached iterators were created over memory of
    // that arena.
    filters.clear();
    arena.reset();
    dupsReady = filtersReady = false;
    dupIds.clear();
    numDupIds = 0;
    filterUnion = 0;
    contextLength = 0;
    total = Total{};
    amortized.clear();
    amortizedMade.clear();
}

// Heaps, offsets and arena are kept as plain pointers and must outlive the creator. offsets needs
// numParts + 1 entries, since part k runs from offsets[k] to offsets[k + 1]. bounds_ starts at 0
// for each query part and is only ever raised.
DareFlexIteratorCreator::DareFlexIteratorCreator(const DareFlexCreateInput& in, DareFlexHeap** heaps,
                                                 int numParts, const uint32_t* offsets, AceAttach* arena,
                                                 AceReporter* rep)
    : in_(in),
      state_(in.state),
      heaps_(heaps),
      numParts_(numParts),
      offsets_(offsets),
      arena_(arena),
      rep_(rep ? rep : AceReporter::follow_default()),
      bounds_(DARE_FLEX_MAX_PARTS, 0) {}

DareFlexIteratorCreator::~DareFlexIteratorCreator() = default;

// Tries the linked field's own base field first, then the base by id, then the fields linked to an
// output of that id. The last step serves calls without a base. Null means that no records can be
// read for the field.
DastBaseFieldRecall* DareFlexIteratorCreator::base_field(int bfid, const DareField* f) const {
    if (f && f->baseField) return f->baseField;
    if (in_.base && bfid >= 0 && bfid < in_.base->get_num_fields()) return in_.base->get_field_recall(bfid);
    if (in_.outputs)
        for (const DareFlexOutput& o : *in_.outputs)
            if (o.bfid == bfid)
                for (const DareField* l : o.linked)
                    if (l && l->baseField) return l->baseField;
    return nullptr;
}

// The first output with the id wins. Null tells create_field_iterators to skip the edge.
const DareFlexOutput* DareFlexIteratorCreator::output_of(int bfid) const {
    if (!in_.outputs) return nullptr;
    for (const DareFlexOutput& o : *in_.outputs)
        if (o.bfid == bfid) return &o;
    return nullptr;
}

// The result is null when no base field is found. Otherwise the caller owns the iterator and hands
// it on to a flex iterator, while the arena serves the memory behind it.
DastInfoIterator* DareFlexIteratorCreator::records_of(const TeraCand* c, int bfid, const DareField* f) {
    DastBaseFieldRecall* bf = base_field(bfid, f);
    if (!bf) return nullptr;
    return bf->create_info_iterator(c, arena_);
}

bool DareFlexIteratorCreator::holds_verbose(const TeraCand* c) const {
    if (!state_->verboseRecord) return false;
    const unsigned* v = nullptr;
    const int n = c->get_infos(&v);
    // The offset raises an incremental candidate's ids into the joint numbering before the
    // comparison: id 7 with an offset of 1000 matches the verbose record 1007.
    for (int i = 0; i < n; ++i)
        if (v[i] + unsigned(c->info_offset) == state_->verboseRecord) return true;
    return false;
}

// Takes ownership of the iterator. The first heap that is not blocked gets the iterator itself,
// later ones get clones that start at their own filter position. With three heaps and the middle
// one blocked, heap 0 gets the original, heap 2 a clone, and the result is 2.
int DareFlexIteratorCreator::add_iterator(DareFlexIterator* it, int dupId) {
    if (!it) return 0;
    it->seq = ++numRegistered_;
    DareFlexIterator* first = nullptr;
    int taken = 0;
    for (int k = 0; k < numParts_; ++k) {
        DareFlexHeap* h = heaps_[k];
        // A blocked heap lets no record through, so a copy for it would be wasted.
        if (h->blocked()) continue;
        DareFlexIterator* copy = first ? first->clone(h->filter_position(), arena_) : it;
        if (!copy) continue;
        if (!first) first = copy;
        // Duplicate ids start at 1, so 0 means that the iterator shares no slot. The slot comes
        // from the heap itself, which keeps the parts independent of one another.
        copy->dupSlot = dupId > 0 ? h->dup_slot(dupId) : nullptr;
        h->push(copy);
        ++taken;
    }
    // Nobody took the iterator, so it is still owned here.
    if (!first) delete it;
    numIterators_ += taken;
    return taken;
}

// ---------------------------------------------------------------------------

int DareFlexIteratorCreator::add_mandatory_iterators() {
    // Gives the records with an empty value in a mandatory, non-basic output field an iterator of
    // their own, so that they can turn up in the heaps although no query part hit that field.
    time_analysis_printf(0, ACE_TA_MESSAGE, "%s", "Initialize field iterators");
    if (!in_.outputs) return 0;
    for (const DareFlexOutput& o : *in_.outputs) {
        // The id becomes a shift into a 64-bit mask below, so ids outside the range are dropped
        // first.
        if (o.relevance != DareFlexOutputField::MANDATORY || o.bfid < 0 || o.bfid >= DARE_FLEX_MAX_PARTS)
            continue;
        DastBaseFieldRecall* bf = base_field(o.bfid, nullptr);
        if (!bf || bf->is_basic()) continue;
        TeraCand* blank = bf->get_blank_cand(arena_);
        if (!blank) continue;
        const uint64_t bit = uint64_t(1) << o.bfid;
        // The stored rows of the candidate, and the instant records whose
        // value is empty (over a multi base, the blank records of both
        // halves).
        const DastInfoList instant = dare_flex_extra_blank_records(bf, arena_);
        DastInfoIterator* info = nullptr;
        if (is_always_hit(blank)) {
            // When all records count as blank no iterator is made. The field's bit in markedMask
            // stands for them, unless primaryMask holds the field already.
            if (!(state_->primaryMask & bit)) state_->markedMask |= bit;
        } else if (instant.get_num_records() > 0) {
            DastInfoList records = has_infos(blank) ? bf->get_info_list(blank, arena_) : DastInfoList();
            if (has_infos(blank) && records.is_absent()) {
                info = bf->create_info_iterator(blank, arena_);  // the partial mark: every record
            } else {
                // Without stored blank rows the list starts out empty and ends up as just the
                // instant records.
                records.collate(instant, arena_);
                info = records.create_iterator();
            }
        } else if (has_infos(blank)) {
            info = bf->create_info_iterator(blank, arena_);
        }
        if (info) {
            // Match 0, length 0 and part -1: the iterator brings the blank records into the heap
            // without adding to their score or covering a query part. The duplicate id 0 below
            // keeps it out of the duplicate slots.
            auto* it = new DareFlexSingleIterator(info, 0, 0, o.bfid, -1, 0);
            it->label = kMandatoryLabel;
            add_iterator(it, 0);
        }
        // The candidate belongs to this loop, while the iterator made from it lives on in the
        // heaps. The iterator must therefore not refer back to the candidate object.
        delete blank;
    }
    return 0;
}

// A missing field counts as not empty.
bool dare_flex_record_is_empty(DastBaseFieldRecall* bf, uint32_t record) {
    return bf && bf->is_empty_value(record);
}

// The main half's stored blank rows are not part of the result. add_mandatory_iterators brings in
// the stored rows through the field's own blank candidate and collates them with this list.
DastInfoList dare_flex_extra_blank_records(DastBaseFieldRecall* bf, AceAttach* arena) {
    auto* multi = dynamic_cast<DastMultiBaseField*>(bf);
    if (!multi || !arena) return dare_flex_instant_blank_records(bf, arena);
    // The main half's instant records keep their ids; the incremental
    // half's blank rows (its blank candidate, marked as that half's) and
    // instant records are raised into the joint records.
    DastInfoList list = dare_flex_instant_blank_records(multi->get_main(), arena);
    DastInfoList more = dare_flex_instant_blank_records(multi->get_incremental(), arena);
    if (more.get_num_records() > 0) {
        // Ids count from 1 within the half, hence the -1: if the first incremental record is 1001,
        // the shift is 1000 and record 1 becomes 1001.
        more.offset(int64_t(multi->first_incremental_record()) - 1, arena);
        list.collate(more, arena);
    }
    TeraCand* blank = multi->get_incremental()->get_blank_cand(arena);
    if (blank && has_infos(blank) && !is_always_hit(blank)) {
        // The offset must be set before the list is read, since a non-zero value is what marks a
        // candidate as incremental. With a first incremental row of 501 it is 500, so row 1 is
        // read as 501.
        blank->info_offset = int32_t(multi->first_incremental_row() - 1);
        const DastInfoList stored = multi->get_info_list(blank, arena);
        if (stored.get_num_records() > 0) list.collate(stored, arena);
    }
    delete blank;
    return list;
}

// Only an advanced field with an instant extension can give records; otherwise the list stays
// empty. The value of each visible instant record is tested one by one, so the cost grows with
// their number.
DastInfoList dare_flex_instant_blank_records(DastBaseFieldRecall* bf, AceAttach* arena) {
    DastInfoList list;
    auto* field = dynamic_cast<DastBaseField*>(bf);
    DastInstantFieldExt* ext = field && field->is_advanced() ? field->get_instant_ext() : nullptr;
    if (!ext || !arena) return list;
    std::vector<uint32_t> ids;
    // The visible instant records: from the blend's first record up to the
    // applied snapshot's end.
    const uint32_t end = ext->record_end();
    for (uint32_t r = std::max(ext->firstRecordId, ext->fromRecordId); r < end; ++r)
        if (dare_flex_record_is_empty(bf, r)) ids.push_back(r);
    // The spare element keeps the request above zero bytes when no record is blank. The ids are
    // ascending because the loop above runs upwards.
    auto* v = static_cast<uint32_t*>(arena->malloc(int64_t(sizeof(uint32_t)) * int64_t(ids.size() + 1)));
    std::copy(ids.begin(), ids.end(), v);
    list.init_kind(int(ids.size()), v, false);
    return list;
}

// A bit mask of the interval-mapped fields: if fields 0 and 2 are mapped, the result is 5. The
// field count is capped so that the shift stays within the mask, and a null base gives 0.
uint64_t DareFlexIteratorCreator::interval_mode(const DastBaseRecall* base) {
    uint64_t mode = 0;
    const int n = base ? std::min(base->get_num_fields(), DARE_FLEX_MAX_PARTS) : 0;
    for (int f = 0; f < n; ++f)
        if (const DastBaseFieldRecall* bf = base->get_field_recall(f); bf && bf->is_interval_mapped())
            mode |= uint64_t(1) << f;
    return mode;
}

// Field 7 with the text "Bonn|x" and no offset gives "07 Bonn0". The last digit keeps equal texts
// of the two halves apart, because they stand for different records.
std::string DareFlexIteratorCreator::dup_key(const TeraCand* c, int bfid) {
    // bfid's two digits, a blank, the head text, '1' or '0' for an
    // incremental candidate, built in one string.
    const std::string_view head = head_view(c);
    std::string k;
    // Four characters come on top of the head: two digits, the blank and the flag.
    k.reserve(head.size() + 4);
    k += char('0' + bfid / 10);
    k += char('0' + bfid % 10);
    k += ' ';
    k.append(head);
    k += c->info_offset != 0 ? '1' : '0';
    return k;
}

// Gives 0 both for an unknown key and for one seen only once. add_iterator reads either as having
// no duplicate slot.
int DareFlexIteratorCreator::dup_id(const std::string& key) const {
    auto it = dups_->find(key);
    return it == dups_->end() ? 0 : it->second;
}

int DareFlexIteratorCreator::calculate_dup_ids() {
    AceTimeSection section("CALCULATE_DUP_IDS");
    DareFlexGraphDigest* digest = in_.digest;
    // The count covers the whole graphs of all inputs, not just the current region, which is why a
    // digest can hand the same ids to later evaluations.
    if (!digest || !digest->dupsReady) {
        std::unordered_map<std::string, int>& ids = digest ? digest->dupIds : dupIds_;
        int num = 0;
        for (const DareFlexInput& input : *in_.inputs)
            for_each_group(input, [&](int, TeraScanGraph::Edge* e, int, int, TeraCandGroup* grp) {
                for (const TeraCand* c = grp->head; c; c = c->next) {
                    // The first sight stores 0, the second gives the next number, later ones
                    // change nothing. The keys A, B, A, B, A end with A = 1 and B = 2, so the ids
                    // run from 1 without gaps.
                    auto [it, fresh] = ids.try_emplace(dup_key(c, e->tag), 0);
                    if (!fresh && it->second == 0) it->second = ++num;
                }
            });
        if (digest) {
            digest->numDupIds = num;
            digest->dupsReady = true;
        }
        numDupIds_ = num;
    }
    if (digest) {
        // From here on dup_id looks into the digest's map, whether it was filled just now or by an
        // earlier evaluation.
        dups_ = &digest->dupIds;
        numDupIds_ = digest->numDupIds;
    }
    time_analysis_printf(0, ACE_TA_MESSAGE, "Identified %d duplicates and assigned dup IDs to them",
                         numDupIds_);
    // The heaps need their slots before add_iterator asks for one.
    if (numDupIds_ > 0)
        for (int k = 0; k < numParts_; ++k) heaps_[k]->set_num_dup_slots(numDupIds_);
    return numDupIds_;
}

// ---------------------------------------------------------------------------
// Context and filters

namespace {

// The filter of one base field: the merged id lists of its candidates, the
// record iterators of its range-coded candidates, or every record.
struct FieldFilter {
    // When set, all records pass and the ids and ranges no longer matter.
    bool all = false;
    // Set once a group of the field has been met. A field that stays unused gets no filter
    // iterator, and in the plain intersection of fields that leaves no record at all.
    bool used = false;
    TeraInfoMerger ids;
    // The candidates stay in the scan graphs and are only pointed to. A digest that keeps such a
    // list must not be used after those graphs are gone.
    std::vector<const TeraCand*> ranges;
};

// Null for no member, the member itself for one, otherwise a union that takes the members over.
// Callers must not delete them afterwards.
DastInfoIterator* union_of(std::vector<DastInfoIterator*>& its) {
    if (its.empty()) return nullptr;
    if (its.size() == 1) return its[0];
    return new DastInfoOrIterator(int(its.size()), its.data());
}

// A negative hint counts as 0, so an iterator of unknown size sorts to the front.
int size_of(const DastInfoIterator* it) {
    return std::max(DastInfoIterator::size_hint(it), 0);
}

// With FLEX_FILTER_EXECUTE_OR and several members: the smallest single-id
// member takes the later ones' ids; the members before it (and those that
// cannot be merged) stay beside it in a union.
DastInfoIterator* executed_union(std::vector<DastInfoIterator*>& its, AceAttach* arena) {
    if (its.size() < 2 || !ACE_TRACE("FLEX_FILTER_EXECUTE_OR")) return union_of(its);
    AceTimeSection section("EXECUTING_OR_FILTER");
    // Ascending order makes the smallest single-id member the one that collects the ids. It also
    // means that the members before it cannot be single.
    std::stable_sort(its.begin(), its.end(), [](const DastInfoIterator* a, const DastInfoIterator* b) {
        return size_of(a) < size_of(b);
    });
    size_t b = 0;
    while (b < its.size() && !its[b]->is_single()) ++b;
    if (b == its.size()) return union_of(its);
    time_analysis_printf(0, ACE_TA_MESSAGE, "Starting with filter iterator of size %d", its[b]->size());
    // Only the later members are tried for merging. With sizes 2 (not single), 5 and 9 (both
    // single), the 5 takes the ids of the 9 and the result is a union of two members.
    std::vector<DastInfoIterator*> rest(its.begin(), its.begin() + long(b));
    for (size_t i = b + 1; i < its.size(); ++i) {
        // Both sizes are read before the merge, which changes the collecting member and makes the
        // other one obsolete.
        const int before = its[b]->size(), other = size_of(its[i]);
        if (DastInfoIterator::merge_with(its[b], its[i], arena) < 0) {
            rest.push_back(its[i]);
            continue;
        }
        time_analysis_printf(0, ACE_TA_MESSAGE, "Merged filter iterator of size %d into iterator of size %d",
                             other, before);
        // Its ids now live in the collecting member, so the iterator itself is no longer needed.
        delete its[i];
    }
    // Merging may leave the member away from its start, so it goes back there before the union
    // reads it.
    its[b]->reset();
    rest.push_back(its[b]);
    its = rest;
    return union_of(its);
}

// With FLEX_FILTER_EXECUTE_AND and several iterators: the smallest single-id
// iterator takes every other by intersection; those it cannot take stay
// apart in an intersection.
DastInfoIterator* executed_intersection(std::vector<DastInfoIterator*>& its, AceAttach* arena) {
    // Needs at least one iterator. add_context_filter sees to that by putting in the all-records
    // iterator when nothing else limits the records.
    if (its.size() > 1 && ACE_TRACE("FLEX_FILTER_EXECUTE_AND")) {
        AceTimeSection section("EXECUTING_AND_FILTER");
        std::stable_sort(its.begin(), its.end(), [](const DastInfoIterator* a, const DastInfoIterator* b) {
            return size_of(a) < size_of(b);
        });
        size_t b = 0;
        while (b < its.size() && !its[b]->is_single()) ++b;
        if (b < its.size()) {
            std::vector<DastInfoIterator*> kept{its[b]};
            // Unlike in the union, the iterators before the chosen one are tried too, because a
            // non-single iterator can still narrow the list.
            for (size_t i = 0; i < its.size(); ++i) {
                if (i == b) continue;
                if (DastInfoIterator::intersect_with(its[b], its[i], arena) < 0) {
                    kept.push_back(its[i]);
                    continue;
                }
                time_analysis_printf(0, ACE_TA_MESSAGE, "Intersect with next iterator => size=%d",
                                     its[b]->size());
                delete its[i];
            }
            // The narrowed list is read from its start again when the heaps walk the filter.
            its[b]->reset();
            its = kept;
        }
    }
    if (its.size() == 1) return its[0];
    return new DastInfoAndIterator(int(its.size()), its.data());
}

void destroy_all(std::vector<DastInfoIterator*>& its) {
    for (DastInfoIterator* i : its) delete i;
    its.clear();
}

}  // namespace

DastInfoIterator* DareFlexIteratorCreator::filter_ids_iterator(DareFlexGraphDigest::Filter& df,
                                                               DastBaseFieldRecall* bf) {
    const size_t n = df.count;
    if (in_.digest) {
        // The field's records as the base field reads them (sorted and
        // mapped, which takes the time) are made once per digest; each
        // evaluation walks a copy over the same ids.
        if (!df.idsReady) {
            // Set before the attempt, so that a field that gives no iterator is not tried again in
            // each evaluation.
            df.idsReady = true;
            if (!in_.digest->arena) in_.digest->arena = std::make_unique<AceAttach>();
            // The candidate is only a wrapper that lets the base field read the id list, and it
            // ends with this block. The list itself is the digest's and stays.
            TeraCand tmp;
            TeraCand::init_list(&tmp, int(n), df.list, nullptr);
            df.idsIterator.reset(bf->create_info_iterator(&tmp, in_.digest->arena.get()));
        }
        // The copy leaves the cached iterator's position untouched for the next evaluation. If the
        // cached one is not a single list, or no copy can be made, the code below builds a new
        // iterator from the ids.
        if (df.idsIterator && df.idsIterator->is_single())
            if (DastInfoIterator* it = df.idsIterator->restrict(0, arena_, 0)) return it;
    }
    // The iterator reads the list in place: a digest's ids are copied to the
    // arena, which outlives the evaluation's iterators whatever the digest's
    // lifetime; without a digest the list is in the arena already.
    unsigned* list = df.list;
    if (in_.digest) {
        list = static_cast<unsigned*>(arena_->malloc(int64_t(n * sizeof(unsigned))));
        std::memcpy(list, df.list, n * sizeof(unsigned));
    }
    TeraCand tmp;
    TeraCand::init_list(&tmp, int(n), list, nullptr);
    return bf->create_info_iterator(&tmp, arena_);
}

// Takes the filter over; null means that the part lets no record through. Without a digest the
// filter goes to the heap as it is. With one it is drained into stored positions and replayed, so
// the first evaluation and later ones walk the same data.
void DareFlexIteratorCreator::set_part_filter(int k, DastInfoIterator* filter) {
    DareFlexGraphDigest::Total* t = in_.digest ? &in_.digest->total : nullptr;
    if (!t) {
        if (filter)
            heaps_[k]->add_filter(filter);
        else
            heaps_[k]->block();
        return;
    }
    t->blocked[size_t(k)] = filter ? 0 : 1;
    std::vector<uint32_t>& b = t->bounds[size_t(k)];
    b.clear();
    if (filter) {
        // The positions as the part's filter iterator reads them: the
        // current one, then the one after every step, up to the end.
        for (uint32_t p = filter->position(); p != DastInfoIterator::kEnd; p = filter->position()) {
            b.push_back(p);
            filter->next();
        }
        delete filter;
    }
    // The parts must be set in ascending order, since the last one declares the whole filter
    // complete.
    if (k + 1 == numParts_) t->ready = true;
    replay_part_filter(k);
}

void DareFlexIteratorCreator::replay_part_filter(int k) {
    const DareFlexGraphDigest::Total& t = in_.digest->total;
    if (t.blocked[size_t(k)]) {
        // The stored flag tells a part that was given no filter from one whose filter merely had
        // no positions. Only the former is blocked here.
        heaps_[k]->block();
        return;
    }
    // The replay reads a copy in the evaluation's arena, which outlives the
    // part's iterators whatever the digest's lifetime.
    const std::vector<uint32_t>& b = t.bounds[size_t(k)];
    uint32_t* copy = nullptr;
    if (!b.empty()) {
        copy = static_cast<uint32_t*>(arena_->malloc(int64_t(b.size() * sizeof(uint32_t))));
        std::memcpy(copy, b.data(), b.size() * sizeof(uint32_t));
    }
    // With no stored positions the iterator gets a null array and the count 0.
    heaps_[k]->add_filter(new DastInfoFromToIterator(copy, int(b.size())));
}

bool DareFlexIteratorCreator::replay_total_filter(uint64_t uni, int64_t contextLength) {
    DareFlexGraphDigest::Total* t = in_.digest ? &in_.digest->total : nullptr;
    if (!t) return false;
    // The context is compared by address and length, not record by record. The part count is
    // checked before the offsets, so that the comparison does not run past the end of offsets_.
    const bool same = t->ready && t->filterUnion == uni && t->context == in_.context &&
                      t->contextLength == contextLength && int(t->blocked.size()) == numParts_ &&
                      std::equal(t->offsets.begin(), t->offsets.end(), offsets_, offsets_ + numParts_ + 1);
    if (!same) {
        // Kept afresh by the parts' set_part_filter.
        *t = DareFlexGraphDigest::Total{};
        t->filterUnion = uni;
        t->context = in_.context;
        t->contextLength = contextLength;
        t->offsets.assign(offsets_, offsets_ + numParts_ + 1);
        t->blocked.assign(size_t(numParts_), 0);
        t->bounds.resize(size_t(numParts_));
        return false;
    }
    time_analysis_printf(0, ACE_TA_MESSAGE, "Replaying the total filter of %d parts", numParts_);
    for (int k = 0; k < numParts_; ++k) replay_part_filter(k);
    return true;
}

// Builds one iterator per filter field, joins them into groups, intersects the groups with one
// another and with the context, and cuts the result at the part offsets. A heap receives its own
// piece or is blocked.
int DareFlexIteratorCreator::add_context_filter() {
    AceTimeSection section("ADD_FLEX_CONTEXT_FILTER");
    const uint64_t uni = state_->filterUnion;
    time_analysis_printf(0, ACE_TA_MESSAGE, "Filter fields mask is: %#016llx",
                         static_cast<unsigned long long>(uni));
    const bool hasContext = in_.context && !in_.context->is_absent();
    // With nothing to limit and a single part there is no filter to set. With several parts one is
    // still needed, because it is what confines a heap to its own records.
    if (!uni && !hasContext && numParts_ == 1) return 0;
    int64_t contextLength = 0;
    if (hasContext) {
        contextLength = std::max<int64_t>(in_.context->get_num_records(), 0);
        time_analysis_printf(0, ACE_TA_MESSAGE, "Context has length %d", int(contextLength));
    }
    // The regions of one query walk the same total filter: kept once.
    if (replay_total_filter(uni, contextLength)) return 0;
    // Per base field: its filter iterator (the all-records iterator for
    // every record, null for none).
    std::vector<DastInfoIterator*> fieldIt(DARE_FLEX_MAX_PARTS, nullptr);
    std::vector<bool> fieldHas(DARE_FLEX_MAX_PARTS, false);
    if (uni) {
        time_analysis_printf(0, ACE_TA_MESSAGE, "Collecting filters for %d input fields",
                             int(in_.inputs->size()));
        // The merged records of each filter field, read from the graphs once
        // per digest (the same union and context give the same filters).
        DareFlexGraphDigest local;
        // Without a digest a local one serves for this call, so both cases share the code below.
        // Its id lists lie in the evaluation's arena and outlive it.
        DareFlexGraphDigest* digest = in_.digest ? in_.digest : &local;
        // The context length matters too, because it decides which field filters are ignored as
        // too large.
        if (digest->filtersReady && (digest->filterUnion != uni || digest->contextLength != contextLength))
            digest->filtersReady = false;
        if (!digest->filtersReady) {
            digest->filters.clear();
            digest->filters.resize(DARE_FLEX_MAX_PARTS);
            digest->filterUnion = uni;
            digest->contextLength = contextLength;
            std::vector<FieldFilter> filters(DARE_FLEX_MAX_PARTS);
            for (const DareFlexInput& input : *in_.inputs)
                for_each_group(input, [&](int, TeraScanGraph::Edge* e, int, int, TeraCandGroup* grp) {
                    // The range is checked before the tag is used as a shift.
                    if (e->tag < 0 || e->tag >= DARE_FLEX_MAX_PARTS || !(uni & (uint64_t(1) << e->tag)))
                        return;
                    FieldFilter& ff = filters[size_t(e->tag)];
                    ff.used = true;
                    for (const TeraCand* c = grp->head; c; c = c->next) {
                        if (is_always_hit(c)) {
                            ff.all = true;
                        } else if (is_range_coded(c)) {
                            ff.ranges.push_back(c);
                        } else {
                            const unsigned* v = nullptr;
                            const int n = c->get_infos(&v);
                            // The offset goes along with the ids, so that the hits of both halves
                            // merge in the joint numbering.
                            if (n > 0) ff.ids.add_list(v, n, c->info_offset);
                        }
                    }
                });
            // A switch value of 0 means that it is unset, and the factor is then 10.
            const int factor =
                ACE_TRACE("FLEX_FILTER_CONTEXT_FACTOR") ? ACE_TRACE("FLEX_FILTER_CONTEXT_FACTOR") : 10;
            for (int f = 0; f < DARE_FLEX_MAX_PARTS; ++f) {
                FieldFilter& ff = filters[size_t(f)];
                DareFlexGraphDigest::Filter& df = digest->filters[size_t(f)];
                if (!ff.used) continue;
                df.used = true;
                // A range-coded candidate counts as one, however many records it covers.
                df.size = ff.ids.total + int64_t(ff.ranges.size());
                // With a context of 1000 records and a factor of 10, a field with 10000 infos is
                // still used and one with 10001 is ignored. Ignoring lets all records pass for the
                // field, so the context still limits the result. Without a context no field is
                // ignored.
                df.ignored = contextLength > 0 && df.size > contextLength * factor;
                if (df.ignored) ff.all = true;
                if (!ff.all) {
                    unsigned* list = nullptr;
                    const int n = ff.ids.max_filter_list(&list, arena_);
                    // A list holding only the id 0 stands for all records.
                    if (n == 1 && list[0] == 0)
                        ff.all = true;
                    else if (n > 0) {
                        if (in_.digest) {
                            // The merged list lies in the evaluation's arena, so a digest needs
                            // its own copy. df.list must then point at that copy.
                            df.ids.assign(list, list + n);
                            list = df.ids.data();
                        }
                        df.list = list;
                        df.count = size_t(n);
                    }
                }
                df.all = ff.all;
                // If all records pass, the ranges are dropped, since they could add nothing.
                if (!df.all) df.ranges = std::move(ff.ranges);
            }
            digest->filtersReady = true;
        }
        for (int f = 0; f < DARE_FLEX_MAX_PARTS; ++f) {
            DareFlexGraphDigest::Filter& df = digest->filters[size_t(f)];
            if (!df.used) continue;
            if (df.ignored)
                time_analysis_printf(0, ACE_TA_MESSAGE,
                                     "Filter heap for field %d has size %lld, which is much larger than the "
                                     "context length %d, ignoring",
                                     f, static_cast<long long>(df.size), int(contextLength));
            else
                time_analysis_printf(0, ACE_TA_MESSAGE,
                                     "Creating base field filter iterator for field %d with %lld infos", f,
                                     static_cast<long long>(df.size));
            fieldHas[size_t(f)] = true;
            if (df.all) {
                fieldIt[size_t(f)] = DastInfoIterator::all_ids_iterator();
                continue;
            }
            std::vector<DastInfoIterator*> parts;
            DastBaseFieldRecall* bf = base_field(f, nullptr);
            if (df.count && bf) {
                if (DastInfoIterator* it = filter_ids_iterator(df, bf)) parts.push_back(it);
            }
            for (const TeraCand* c : df.ranges)
                if (DastInfoIterator* it = bf ? bf->create_info_iterator(c, arena_) : nullptr)
                    parts.push_back(it);
            // Null when neither ids nor ranges gave an iterator. Further down, that counts as a
            // field without any record.
            fieldIt[size_t(f)] = union_of(parts);
        }
    }
    // The groups of the total filter.
    time_analysis_printf(0, ACE_TA_MESSAGE, "Creating filter iterator for %d parts", numParts_);
    std::vector<DastInfoIterator*> groups;
    bool none = false;
    auto take_field = [&](int f) -> DastInfoIterator* {
        DastInfoIterator* it = fieldIt[size_t(f)];
        // Clearing the entry hands over ownership and keeps the clean-up loop below from deleting
        // an iterator that a group now holds.
        fieldIt[size_t(f)] = nullptr;
        return it;
    };
    if (uni && ACE_TRACE("FF_OR_FILTERS")) {
        time_analysis_printf(0, ACE_TA_MESSAGE, "Creating or filter for %d groups",
                             int(state_->orGroups.size()));
        // A group is a mask of fields whose records are united, and the groups are intersected
        // later. The groups {1, 2} and {3} let a record pass if field 1 or 2 holds it and field 3
        // does too.
        for (uint64_t g : state_->orGroups) {
            // A field may stand in several groups: each group takes copies.
            std::vector<DastInfoIterator*> members;
            bool all = false;
            for (int f = 0; f < DARE_FLEX_MAX_PARTS && !all; ++f) {
                DastInfoIterator* fi = fieldIt[size_t(f)];
                // A field without an iterator just adds nothing to its group. Only a group left
                // without any member makes the whole filter empty.
                if (!(g & (uint64_t(1) << f)) || !fi) continue;
                if (DastInfoIterator::is_all_ids(fi))
                    all = true;
                else if (DastInfoIterator* copy = fi->restrict(0, arena_, 0))
                    members.push_back(copy);
            }
            if (all) {
                // One all-records member decides the union, so the copies made for the fields
                // before it are released.
                destroy_all(members);
                groups.push_back(DastInfoIterator::all_ids_iterator());
            } else if (DastInfoIterator* u = executed_union(members, arena_)) {
                groups.push_back(u);
            } else {
                none = true;
            }
        }
    } else if (uni) {
        for (int f = 0; f < DARE_FLEX_MAX_PARTS; ++f) {
            if (!(uni & (uint64_t(1) << f))) continue;
            DastInfoIterator* it = take_field(f);
            // Here the fields are intersected, so a single field without records leaves nothing.
            if (!it)
                none = true;
            else
                groups.push_back(it);
        }
    }
    // After the group branch these are the originals of the copies. After the plain branch the
    // fields that were taken are null already.
    for (DastInfoIterator*& it : fieldIt) {
        delete it;
        it = nullptr;
    }
    if (hasContext) {
        time_analysis_printf(0, ACE_TA_MESSAGE, "%s", "adding one context iterator");
        if (in_.context->is_empty())
            none = true;
        else
            groups.push_back(in_.context->create_iterator());
    }
    if (none) {
        destroy_all(groups);
        // Goes through set_part_filter and does not block the heaps directly, so that a digest
        // stores the empty outcome for later evaluations as well.
        for (int k = 0; k < numParts_; ++k) set_part_filter(k, nullptr);
        return 0;
    }
    // Reached with several parts and no other limit: the all-records iterator gives the cut below
    // something to divide.
    if (groups.empty()) groups.push_back(DastInfoIterator::all_ids_iterator());
    time_analysis_printf(0, ACE_TA_MESSAGE, "%s", "Finalizing total filter iterator");
    DastInfoIterator* total = executed_intersection(groups, arena_);
    if (numParts_ == 1) {
        set_part_filter(0, total);
        return 0;
    }
    time_analysis_printf(0, ACE_TA_MESSAGE, "Decomposing filter into %d parts", numParts_);
    for (int k = 0; k < numParts_; ++k) {
        // An offset of 0 as the upper end means open. The offsets {0, 500, 0} give one part from 0
        // up to 500 and one from 500 to the end.
        const uint32_t to = offsets_[k + 1] ? offsets_[k + 1] : DareFlexIterator::kEnd;
        set_part_filter(k, total->restrict(offsets_[k], arena_, to));
    }
    // The parts hold restricted copies, so the whole filter is no longer needed.
    delete total;
    return 0;
}

// ---------------------------------------------------------------------------
// Field iterators

void DareFlexIteratorCreator::always_hit(const TeraCand* c, int p, int n, int bfid, int weight,
                                         int confidence) {
    const bool verbose = state_->verboseRecord != 0;
    const char* name = field_name(base_field(bfid, nullptr));
    // A pattern hit counts with the base potential only, whatever its confidence, and ends here.
    if (c->flags & DARE_FLEX_CAND_PATTERN_HIT) {
        if (verbose) {
            AceReporter::printf(rep_,
                                "Detected a secondary candidate for a pattern hit (%s) on field '%s', weight "
                                "for this field: %d",
                                head_text(c).c_str(), name, weight);
            AceReporter::printf(rep_, "Add a potential with the minimum quality (%d): %d", state_->minValue,
                                weight * state_->minValue);
        }
        state_->add_base_potential(p, n, weight, bfid);
        return;
    }
    if (verbose) {
        AceReporter::printf(rep_,
                            "Detected a frequent candidate (%s) on field '%s', weight for this field: %d",
                            head_text(c).c_str(), name, weight);
        AceReporter::printf(rep_, "with a quality of %d and a confidence of %d.", groupQuality_, confidence);
        AceReporter::printf(rep_, "Add a potential of (normalized weight (%d) * confidence(%d) = %d.", weight,
                            confidence, weight * confidence);
    }
    // The potential lies on the n query parts from p on, without an iterator over all records.
    // With weight 10, confidence 200 and pessimism 20 it is 10 * 180 = 1800.
    state_->add_potential(p, n, weight * (confidence - state_->pessimism), bfid);
}

void DareFlexIteratorCreator::candidate_step(const TeraCand* c, int p, int n, int bfid, int weight,
                                             int confidence, bool amortized, const DareField* f) {
    // The mask is set before the test for infos, so a field counts as amortized even if this
    // candidate brings no records.
    if (amortized && bfid >= 0 && bfid < DARE_FLEX_MAX_PARTS) state_->amortizedMask |= uint64_t(1) << bfid;
    if (!has_infos(c)) return;
    // An amortized candidate that matches all records skips the potential and goes on to become an
    // iterator.
    if (!amortized && is_always_hit(c)) {
        always_hit(c, p, n, bfid, weight, confidence);
        return;
    }
    const bool ranges = is_range_coded(c);
    int dup = 0;
    if (ranges) {
        // Raises the bound of the covered query parts to the best value so far and does not add
        // up. Weight 10 with confidence 200 followed by weight 8 with confidence 255 leaves 2040.
        // create_iterators sums these bounds over the parts.
        for (int j = p; j < p + n && j < DARE_FLEX_MAX_PARTS; ++j)
            if (j >= 0) bounds_[size_t(j)] = std::max(bounds_[size_t(j)], weight * confidence);
    } else {
        // Range-coded candidates keep the id 0, so only plain candidates can share a duplicate
        // slot.
        dup = dup_id(dup_key(c, bfid));
    }
    // Ranges are reported without looking for the record, because their coded infos cannot be
    // searched like a list of ids.
    if (state_->verboseRecord && (ranges || holds_verbose(c))) {
        const char* name = field_name(base_field(bfid, f));
        AceReporter::printf(rep_, "Detected a candidate (%s) on field '%s', weight for this field: %d",
                            head_text(c).c_str(), name, weight);
        if (ranges) {
            AceReporter::printf(
                rep_,
                "with quality = %d and confidence = %d, on the edge from query part %d to query "
                "part %d.",
                groupQuality_, confidence, p, p + n);
            AceReporter::printf(rep_, "%s",
                                "Candidadate is an always hit (skipword), apply a base value for it.");
        } else {
            AceReporter::printf(
                rep_,
                "with quality = %d and confidence = %d , on the edge from query part %d to query "
                "part %d.",
                groupQuality_, confidence, p, p + n);
            AceReporter::printf(rep_, "Its contribution to the query length: (255 * weight(%d)) = %d", weight,
                                255 * weight);
            AceReporter::printf(rep_,
                                "Its contribution to the match length: (confidence(%d) * weight(%d)) = %d",
                                confidence, weight, confidence * weight);
            AceReporter::printf(rep_, "Its contribution to the entry length: (255 * weight(%d)) = %d", weight,
                                255 * weight);
        }
    }
    DastInfoIterator* info = records_of(c, bfid, f);
    if (!info) return;
    // The match is weight times confidence and the length is weight times 255, the full
    // confidence: weight 10 and confidence 200 give 2000 out of 2550.
    add_iterator(
        dare_flex_make_iterator(info, weight * confidence, weight * 255, confidence, p, n, bfid, amortized),
        dup);
}

void DareFlexIteratorCreator::multiword_step(const TeraCand* c, int p, int n, int bfid, int weight,
                                             int confidence, DareField* f) {
    if (!has_infos(c)) return;
    // Such a candidate becomes a potential for its own edge at once and takes no part in the
    // unification.
    if (is_always_hit(c)) {
        always_hit(c, p, n, bfid, weight, confidence);
        return;
    }
    const bool ranges = is_range_coded(c);
    if (ranges)
        for (int j = std::max(p, 0); j < p + n && j < DARE_FLEX_MAX_PARTS; ++j)
            bounds_[size_t(j)] = std::max(bounds_[size_t(j)], weight * confidence);
    if (state_->verboseRecord && (ranges || holds_verbose(c))) {
        const char* name = field_name(base_field(bfid, f));
        AceReporter::printf(
            rep_,
            ranges ? "Detected a candidate (%s) on field '%s', weight for this field: %d"
                   : "Detected a multiword candidate (%s) on field '%s', weight for this field: %d",
            head_text(c).c_str(), name, weight);
        AceReporter::printf(
            rep_, "with quality = %d and confidence = %d, on the edge from query part %d to query part %d.",
            groupQuality_, confidence, p, p + n);
        AceReporter::printf(
            rep_, "%s",
            ranges ? "Candidate is an always hit (skipword), apply a base value for it."
                   : "Candidate will be unified with other mutliword candidates for this record.");
    }
    char tail[64];
    // Text, field, half and first info together identify a hit across edges: "Bonn" in field 7,
    // main half, first info 42 gives "Bonn_7_0_42". Equal texts with different records thus stay
    // apart.
    std::snprintf(tail, sizeof tail, "_%d_%d_%u", bfid, c->info_offset != 0 ? 1 : 0, c->first_info());
    std::string key = head_text(c);
    // A wholly empty text is keyed as empty, so it cannot meet a candidate whose text really reads
    // "-BLANK-".
    if (c->string && !*c->string) key.clear();
    key += tail;
    auto [it, fresh] = multi_.emplace(key, MultiWordHit{});
    MultiWordHit& h = it->second;
    // The first sight fixes weight, field, candidate and duplicate id. Later edges with the same
    // key add only their span and confidence.
    if (fresh) {
        h.weight = weight;
        h.field = f;
        h.cand = c;
        h.bfid = bfid;
        h.dupId = ranges ? 0 : dup_id(dup_key(c, bfid));
    }
    // The order of the edges does not matter, since unify takes only sums, minima and maxima over
    // them.
    h.edges.insert(h.edges.begin(), Edge{p, p + n, confidence});
}

int DareFlexIteratorCreator::create_field_iterators(DareFlexInput& input) {
    AceTimeSection section("CREATE_FIELD_ITERATORS");
    TeraScanGraph* g = input.graph;
    if (!g) return 0;
    // A negative regionFrom means that the whole query is evaluated.
    const bool region = in_.regionFrom >= 0;
    // In a region only the edges from its nodes can lie inside it.
    const int first = region ? std::max(0, in_.regionFrom - input.firstPart) : 0;
    // Nodes count from the input's first part. With the region 5 to 8 and firstPart 4, the loop
    // visits the nodes 1, 2 and 3, which are the parts 5, 6 and 7.
    const int end = region ? std::min(g->num_nodes - 1, in_.regionTo - input.firstPart) : g->num_nodes - 1;
    for (int i = first; i < end; ++i)
        for (TeraScanGraph::Edge* e = g->nodes[i].edges; e; e = e->next) {
            const int bfid = e->tag;
            const DareFlexOutput* out = output_of(bfid);
            if (!out || !e->result) continue;
            int p = input.firstPart + i;
            const int n = e->target - i;
            if (n <= 0) continue;
            if (region) {
                // An edge may start inside the region and still end beyond it, so both ends are
                // checked. The part is then counted from the region's start: part 6 in a region
                // from 5 becomes 1.
                if (p < in_.regionFrom || p + n > in_.regionTo) continue;
                p -= in_.regionFrom;
            }
            const int idx = input.field_index(bfid);
            if (idx < 0) {
                // The field is an output of the call but not linked to this input, so there is
                // neither a rescaling nor a weight for its hits.
                AceReporter::printf(rep_, "ERROR! Cannot assign output field for base field ID %d", bfid);
                continue;
            }
            // The input's own weight for the field goes first, and the output's weight serves when
            // the list is too short.
            const int weight = idx < int(input.weights.size()) ? input.weights[size_t(idx)] : out->weight;
            // A secondary field adds only the base potential for the edge; its candidates get no
            // iterators here.
            if (out->evaluation == DareFlexOutputField::SECONDARY) {
                state_->add_base_potential(p, n, weight, bfid);
                continue;
            }
            DareField* f = input.fields[size_t(idx)];
            const bool multi = (e->kind & DARE_FLEX_EDGE_MULTIWORD) != 0;
            // A single-detection input's own base field holds amortized hits.
            const bool amortized = (e->kind & DARE_FLEX_EDGE_AMORTIZED) != 0 ||
                                   (input.single && !input.fields.empty() && input.fields[0] == f);
            for (TeraCandGroup* grp = e->result->groups; grp; grp = grp->next) {
                const int c = f->rescale_quality(grp->quality);
                if (c <= 0) continue;
                // Kept for the trace texts of the steps below, which otherwise see only the
                // rescaled confidence.
                groupQuality_ = grp->quality;
                for (const TeraCand* cand = grp->head; cand; cand = cand->next) {
                    if (multi)
                        multiword_step(cand, p, n, bfid, weight, c, f);
                    else
                        candidate_step(cand, p, n, bfid, weight, c, amortized, f);
                }
            }
        }
    return 0;
}

// Combines the edges of one multiword hit. Each run of adjoining covered parts becomes one
// iterator, so the edges 0-2 and 3-4 give two, with part 2 as the gap. The result is 0 if there is
// no edge.
int DareFlexIteratorCreator::unify(const MultiWordHit& h) {
    int lo = DARE_FLEX_MAX_PARTS, hi = 0;
    for (const Edge& e : h.edges) {
        lo = std::min(lo, e.from);
        hi = std::max(hi, e.end);
    }
    if (lo >= hi) return 0;
    // Per query part, s sums the confidences of the edges over it and m keeps the largest. s
    // serves as the weight of a part, m as its confidence. Confidences are positive, so a sum of 0
    // means that the part is not covered.
    std::vector<int64_t> s(size_t(hi - lo), 0), m(size_t(hi - lo), 0);
    for (const Edge& e : h.edges)
        for (int j = e.from; j < e.end; ++j) {
            s[size_t(j - lo)] += e.confidence;
            m[size_t(j - lo)] = std::max<int64_t>(m[size_t(j - lo)], e.confidence);
        }
    const int64_t w = h.weight;
    const bool verbose = state_->verboseRecord && holds_verbose(h.cand);
    int added = 0;
    for (int a = lo; a < hi;) {
        if (s[size_t(a - lo)] <= 0) {
            ++a;
            continue;
        }
        int b = a;
        while (b < hi && s[size_t(b - lo)] > 0) ++b;
        // Runs need separate record iterators, since each flex iterator owns and advances its own.
        DastInfoIterator* info = records_of(h.cand, h.bfid, h.field);
        if (!info) break;
        DareFlexIterator* it = nullptr;
        if (b - a == 1) {
            const int64_t sj = s[size_t(a - lo)], mj = m[size_t(a - lo)];
            // The sum of the confidences counts here, so two edges over the same part with 200 and
            // 100 and weight 10 give 3000. The value is capped at 0xFFFF before it is packed.
            const int match = int(std::min<int64_t>(w * sj, 0xFFFF));
            if (verbose) {
                AceReporter::printf(
                    rep_,
                    "The unified multiword phrase '%s' only covers a single query word (query part %d).",
                    head_text(h.cand).c_str(), a);
                AceReporter::printf(rep_,
                                    "Its contribution to the query length: field weight (%d) * 255 = %d",
                                    int(w), int(w * 255));
                AceReporter::printf(
                    rep_, "Its contribution to the match length: field weight (%d) * confidence (%d)  = %d",
                    int(w), int(sj), match);
                AceReporter::printf(rep_,
                                    "Its contribution to the entry length: field weight (%d) * 255 = %d",
                                    int(w), int(w * 255));
            }
            it = new DareFlexSingleIterator(info, match, int(w * 255), h.bfid, a,
                                            DareFlexIterator::pack(h.bfid, int(mj), match));
        } else {
            const int len = b - a;
            int64_t S = 0, total = 0;
            int largest = 0;
            for (int j = 0; j < len; ++j) {
                const int64_t sj = s[size_t(a - lo + j)];
                S += sj;
                // Averages the largest confidences, weighted by the sums, times the field weight.
                // The edges 0-2 with 200 and 1-2 with 100 at weight 10 give s = {200, 300} and m =
                // {200, 200}, hence total = 1000000 / 500 = 2000.
                total += sj * m[size_t(a - lo + j)] * w;
                // The strict comparison keeps the first of several equal parts.
                if (sj > s[size_t(a - lo + largest)]) largest = j;
            }
            S = std::max<int64_t>(S, 1);
            total /= S;
            std::vector<int> ms(size_t(len), 0), qs(size_t(len), 0), ps(size_t(len), 0);
            int64_t sumM = 0, sumQ = 0;
            for (int j = 0; j < len; ++j) {
                const int64_t sj = s[size_t(a - lo + j)];
                // Shares out match and length in proportion to the sums. In the example above the
                // matches are 800 and 1200, the lengths 1020 and 1530.
                ms[size_t(j)] = int(sj * m[size_t(a - lo + j)] * w / S);
                qs[size_t(j)] = int(w * sj * 255 / S);
                sumM += ms[size_t(j)];
                sumQ += qs[size_t(j)];
            }
            // Integer division can lose a few units. The part with the largest sum takes them, so
            // the shares add up exactly to total and to weight times 255. With weight 1 and sums
            // {100, 100} the lengths 127 and 127 become 128 and 127.
            ms[size_t(largest)] += int(total - sumM);
            qs[size_t(largest)] += int(w * 255 - sumQ);
            for (int j = 0; j < len; ++j)
                ps[size_t(j)] = DareFlexIterator::pack(h.bfid, int(m[size_t(a - lo + j)]), ms[size_t(j)]);
            if (verbose) {
                AceReporter::printf(rep_,
                                    "Unified multiword phrase for this record: %s. Covers %d query words",
                                    head_text(h.cand).c_str(), len);
                std::string l1 = "Largest confidence per query part: ",
                            l2 = "Weights per query part, calculated as sum of confidences per query part: ";
                char buf[64];
                for (int j = 0; j < len; ++j) {
                    std::snprintf(buf, sizeof buf, "part %d: %d ", a + j, int(m[size_t(a - lo + j)]));
                    l1 += buf;
                    std::snprintf(buf, sizeof buf, "part %d: %d ", a + j, int(s[size_t(a - lo + j)]));
                    l2 += buf;
                }
                AceReporter::printf(rep_, "%s", l1.c_str());
                AceReporter::printf(rep_, "%s", l2.c_str());
                auto dist = [&](const std::vector<int>& v) {
                    std::string t = " Distributed over the covered parts: ";
                    for (int j = 0; j < len; ++j) {
                        std::snprintf(buf, sizeof buf, "part %d : %d ", a + j, v[size_t(j)]);
                        t += buf;
                    }
                    return t;
                };
                AceReporter::printf(rep_,
                                    "Its contribution to the query length: field weight (%d) * 255 = %d%s",
                                    int(w), int(w * 255), dist(qs).c_str());
                AceReporter::printf(
                    rep_,
                    "Its contribution to the match length: field weight (%d) * average confidence "
                    "(%lld) = %lld%s",
                    int(w), static_cast<long long>(total / std::max<int64_t>(w, 1)),
                    static_cast<long long>(total), dist(ms).c_str());
                AceReporter::printf(rep_,
                                    "Its contribution to the entry length: field weight (%d) * 255 = %d%s",
                                    int(w), int(w * 255), dist(qs).c_str());
            }
            // The iterator covers the parts from a up to but not including b, and the three lists
            // hold one entry for each of them.
            it = new DareFlexMultiIterator(info, int(total), int(w * 255), h.bfid, a, b, std::move(ms),
                                           std::move(qs), std::move(ps));
        }
        added += add_iterator(it, h.dupId) + 1;
        // The next run is looked for behind this one.
        a = b;
    }
    return added;
}

int DareFlexIteratorCreator::unify_multiword_hits() {
    AceTimeSection section("UNIFY_MULTIWORD_HITS");
    int added = 0;
    for (auto& kv : multi_) added += unify(kv.second);
    // The keys do not name the input, so the hits must be gone before the next input is read;
    // otherwise hits of different inputs would be unified.
    multi_.clear();
    time_analysis_printf(0, ACE_TA_MESSAGE, "Added %d multiword iterators", added);
    return added;
}

int DareFlexIteratorCreator::create_iterators() {
    AceTimeSection section("CREATE_ITERATORS");
    // -1 is the only failure result; otherwise the number of iterators is returned.
    if (!state_ || !in_.inputs) return -1;
    // The mandatory iterators are pushed before the filter is known, so at this point the filter
    // step has not yet blocked any heap.
    add_mandatory_iterators();
    if (in_.dedup) calculate_dup_ids();
    add_context_filter();
    for (DareFlexInput& input : *in_.inputs) {
        create_field_iterators(input);
        // Runs after each input, once all of its edges have been collected.
        unify_multiword_hits();
    }
    int64_t bound = 0;
    // Sums the best range value of each query part: bounds of 2000, 0 and 1530 give 3530. The sum
    // is built in 64 bits and cut to the largest int.
    for (int p = 0; p < std::min(state_->numParts, DARE_FLEX_MAX_PARTS); ++p) bound += bounds_[size_t(p)];
    state_->bound = int(std::min<int64_t>(bound, INT32_MAX));
    int total = 0;
    // Counts what the heaps hold, so an iterator cloned for three parts counts three times.
    for (int k = 0; k < numParts_; ++k) total += heaps_[k]->num_iterators();
    time_analysis_printf(0, ACE_TA_MESSAGE, "Created %d iterators", total);
    dupIds_.clear();
    multi_.clear();
    return total;
}
