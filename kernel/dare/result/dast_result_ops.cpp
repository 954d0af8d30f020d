// Result operations: copy, concat, merge, cut, dedup, group, filter, resort,
// set and add candidates and suggestions, remove, move and shuffle.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "dare/result/dast_result.h"
#include "tera/text/utf8.h"

namespace {

// Marks the start of a named phase inside a longer operation in the time analysis. It has no
// effect on the result itself.
void step(const char* message) {
    time_analysis_add(message, 0, ACE_TA_WALL, ACE_TA_MESSAGE, 1, 0);
}

// Adds in 64 bits first, because the int sum could overflow before it was clamped: 2147483000 +
// 1000 gives 2147483647, not a negative count.
int saturated_sum(int a, int b) {
    int64_t s = int64_t(a) + b;
    return s > INT32_MAX ? INT32_MAX : s < INT32_MIN ? INT32_MIN : int(s);
}

// Top-down merge sort with a scratch buffer as large as the range: a range of
// two is swapped when first(b, a); halves are merged taking the left element
// unless first(right, left). Stable for any comparison that is a strict order.
template <class T, class First>
void merge_sort(T* a, T* scratch, size_t n, const First& first) {
    // Ranges of zero or one entry are already sorted, and this ends the recursion: three entries
    // split into one and two.
    if (n < 2) return;
    if (n == 2) {
        if (first(a[1], a[0])) std::swap(a[0], a[1]);
        return;
    }
    size_t half = n / 2;
    // Both halves can use the same scratch area because each has been copied back into a before
    // the merge below writes to scratch.
    merge_sort(a, scratch, half, first);
    merge_sort(a + half, scratch, n - half, first);
    size_t i = 0, j = half, k = 0;
    while (i < half && j < n) scratch[k++] = first(a[j], a[i]) ? a[j++] : a[i++];
    while (i < half) scratch[k++] = a[i++];
    while (j < n) scratch[k++] = a[j++];
    // The caller expects the sorted range in a, and the level above merges from a, so the merged
    // run has to be copied back at every level.
    std::copy(scratch, scratch + n, a);
}

// T must be default constructible and copyable, since the scratch buffer is filled with blank
// entries first. For suggestions only the entry with its record pointer is copied, so no record is
// duplicated or freed while sorting.
template <class T, class First>
void stable_sort(std::vector<T>& v, const First& first) {
    if (v.size() < 2) return;
    std::vector<T> scratch(v.size());
    merge_sort(v.data(), scratch.data(), v.size(), first);
}

// Treats a null rep as "", so blank and missing texts compare equal. The order is by bytes, not by
// any language's alphabet.
int rep_compare(const DastCandidate& a, const DastCandidate& b) {
    return std::strcmp(a.rep ? a.rep : "", b.rep ? b.rep : "");
}

// Whether a comes before b in the candidate order code.
bool cand_first(int order, const DastCandidate& a, const DastCandidate& b) {
    // Each negative code shown mirrors a positive order: -1 reverses 1, -2 reverses 2 and -4
    // reverses the default. Every branch must stay a strict order (false for equal candidates), or
    // the merge sort loses its stability.
    switch (order) {
        case 1:
            // Status outranks quality: a candidate with status 4 and quality 100 comes before one
            // with status 3 and quality 250. Hits decide only when both are equal, and the rep is
            // not looked at, so full ties keep their former order.
            if (a.status != b.status) return a.status > b.status;
            if (a.quality != b.quality) return a.quality > b.quality;
            return a.hits > b.hits;
        case 2: {
            // The text is the main key here, so candidates with equal reps end up next to each
            // other, the one with the larger status first.
            int r = rep_compare(a, b);
            if (r != 0) return r < 0;
            if (a.status != b.status) return a.status > b.status;
            return a.quality > b.quality;
        }
        case -1:
            if (a.status != b.status) return a.status < b.status;
            if (a.quality != b.quality) return a.quality < b.quality;
            return a.hits < b.hits;
        case -2: {
            int r = rep_compare(a, b);
            if (r != 0) return r > 0;
            if (a.status != b.status) return a.status < b.status;
            return a.quality < b.quality;
        }
        case -4:
            if (a.status != b.status) return a.status < b.status;
            if (a.quality != b.quality) return a.quality < b.quality;
            return rep_compare(a, b) > 0;
        default:
            // Code 0 and every code without a case of its own land here: larger status, then
            // higher quality, then the smaller rep. dedup_cands and set_cands pass 0 and depend on
            // this order to find the strongest candidate first.
            if (a.status != b.status) return a.status > b.status;
            if (a.quality != b.quality) return a.quality > b.quality;
            return rep_compare(a, b) < 0;
    }
}

void sort_cands(std::vector<DastCandidate>& list, int order) {
    stable_sort(list,
                [order](const DastCandidate& a, const DastCandidate& b) { return cand_first(order, a, b); });
}

// Keeps the first candidate of every rep; the hit counts of the removed ones
// are summed and a positive sum is added to the one kept.
void merge_equal_reps(std::vector<DastCandidate>& list) {
    // The keys view the rep texts themselves, not the list entries, so moving entries during the
    // compaction below leaves them valid.
    std::unordered_map<std::string_view, size_t> first;
    std::vector<int64_t> removedHits(list.size(), 0);
    std::vector<char> keep(list.size(), 1);
    for (size_t i = 0; i < list.size(); i++) {
        auto [it, fresh] = first.emplace(std::string_view(list[i].rep ? list[i].rep : ""), i);
        if (fresh) continue;
        keep[i] = 0;
        // Hits are collected at the index of the kept candidate and in 64 bits, so many large
        // counts cannot overflow before the final clamp. With hits 5, 3 and 4 for one rep, index
        // of the first collects 7 and that candidate ends with 12.
        removedHits[it->second] += list[i].hits;
    }
    size_t out = 0;
    for (size_t i = 0; i < list.size(); i++) {
        if (!keep[i]) continue;
        if (removedHits[i] > 0)
            list[i].hits = int(std::min<int64_t>(int64_t(list[i].hits) + removedHits[i], INT32_MAX));
        // Compacts in place: out never passes i, so no entry is overwritten before it has been
        // read. The order of the kept candidates does not change.
        list[out++] = list[i];
    }
    list.resize(out);
}

// A suggestion's string on a field; "" when it has none.
std::string_view field_string(const DastSuggestion& s, int field) {
    // Folding null into "" makes suggestions without a string on the field one group of their own
    // in dedup_suggs, group_suggs and filter.
    const char* t = s.get_field_rep(field);
    return t ? t : "";
}

// The "|"-separated values of a text.
std::vector<std::string_view> split_values(std::string_view text) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        size_t bar = text.find('|', start);
        // Empty values are kept: "a||b" gives "a", "" and "b", and an empty text gives one empty
        // value. The parts are views into text and must not outlive it.
        parts.push_back(text.substr(start, bar == std::string_view::npos ? bar : bar - start));
        if (bar == std::string_view::npos) return parts;
        start = bar + 1;
    }
}

// Field by field, keeper's string becomes its own values followed by other's
// values it does not have yet; an empty string takes other's unchanged.
void join_field_values(DastRecord* keeper, const DastRecord* other) {
    if (!keeper || !other) return;
    // Only fields that both records have can be joined; further fields of the keeper stay as they
    // are.
    int n = std::min(keeper->get_num_fields(), other->get_num_fields());
    for (int f = 0; f < n; f++) {
        const char* theirs = other->get_field_rep(f);
        if (!theirs || !*theirs) continue;
        const char* mine = keeper->get_field_rep(f);
        if (!mine || !*mine) {
            // set_rep copies the text into the keeper's own arena, which matters because
            // group_suggs deletes the other record right after the join.
            keeper->set_rep(f, theirs);
            continue;
        }
        std::vector<std::string_view> have = split_values(mine);
        std::string joined(mine);
        // With "a|b" in the keeper and "b|c" in the other, only "c" is new and the result is
        // "a|b|c". Each added value also goes into have, so a value repeated in the other's string
        // is appended once. The keeper's own repetitions are left alone.
        for (std::string_view v : split_values(theirs)) {
            if (std::find(have.begin(), have.end(), v) != have.end()) continue;
            have.push_back(v);
            joined.push_back('|');
            joined.append(v);
        }
        // Each appended value adds at least its "|", so an equal length means nothing was added
        // and no new text has to be put into the arena.
        if (joined.size() != std::strlen(mine)) keeper->set_rep(f, joined.c_str());
    }
}

}  // namespace

// ---- Copies ----

DastResult* DastResult::copy(const DastResult& other, int from, int to) {
    AceTimeSection section("COPY_RESULT", 0);
    // Owned until returned: the range's warning goes to a reporter that may throw.
    std::unique_ptr<DastResult> r(new DastResult());
    r->minQuality = other.minQuality;
    r->maxDistance = other.maxDistance;
    r->numWanted = other.numWanted;
    r->sizeContext = other.sizeContext;
    r->canUndo = other.canUndo;
    r->canRedo = other.canRedo;
    // The copy takes over the creation time of its source instead of reading the clock again.
    r->created = other.created;
    r->numFields = other.numFields;
    r->currField = other.currField;
    r->totalSuggs = other.totalSuggs;
    r->category = other.category;
    r->reason = r->arena.strdup(other.reason);
    r->rule = r->arena.strdup(other.rule);
    r->orders = other.orders;
    r->pending = other.pending;
    step("Copy Candidates");
    // This copies the rep pointers, which still point at texts held by other. The loop below gives
    // every candidate a text in the new arena; without it the copy would dangle once other is
    // destroyed.
    r->cands = other.cands;
    for (std::vector<DastCandidate>& list : r->cands)
        for (DastCandidate& c : list) c.rep = r->arena.strdup(c.rep ? c.rep : "");
    step("Copy Status");
    r->statuses = other.statuses;
    // Same as for the candidates: the copied entries still share name and query text with other
    // until they are duplicated here.
    for (DastStatus& s : r->statuses) {
        s.name = r->arena.strdup(s.name);
        s.string = r->arena.strdup(s.string);
    }
    step("Copy Suggestions");
    // The field counts match by now because numFields was copied above, so the call cannot be
    // refused. It must come after the plain figures, since it sets the pending flag anew from the
    // copied range: a pending entry outside from..to no longer counts.
    r->copy_suggestions(other, from, to);
    return r.release();
}

int DastResult::copy_suggestions(const DastResult& other, int from, int to) {
    if (other.numFields != numFields) {
        AceReporter::printf(AceReporter::follow_default(),
                            "Incompatible number of fields while trying to copy suggestions\n");
        return -1;
    }
    int count = int(other.suggs.size());
    // With 10 entries, from 4 and to -1 become 4..9 and six are copied; from 12 is reported and
    // ends as an empty range; from 5 with to 3 is also empty, but without a message.
    if (to == -1 || to > count) to = count;
    if (from < 0) from = 0;
    if (from > count) {
        AceReporter::printf(AceReporter::follow_default(),
                            "Invalid range while copying suggestions. From value %i is greater "
                            "than the number of records %i\n",
                            from, count);
        from = to;
    }
    if (to < from) to = from;
    std::vector<DastSuggestion> copied(size_t(to - from));
    int anyPending = 0;
    for (int i = from; i < to; i++) {
        const DastSuggestion& s = other.suggs[size_t(i)];
        DastSuggestion& d = copied[size_t(i - from)];
        d.record = s.record ? s.record->clone() : nullptr;
        d.recordId = s.recordId;
        d.pending = s.pending;
        if (s.pending) anyPending = 1;
    }
    // The old entries go only after every clone exists, so other may be this very result, for
    // instance to reduce it to a range of itself.
    free_suggs(0);
    suggs = std::move(copied);
    // The total is that of the source, not the number copied, so a page of 10 rows out of 200
    // still reports 200 through get_max_suggs.
    totalSuggs = other.totalSuggs;
    pending = anyPending;
    return to - from;
}

// ---- Combining ----

bool DastResult::merge_fields(DastResult* other, bool byQuality) {
    step("Merge Status");
    // Name, query string, mode and weight stay those of this result; only status, best quality and
    // the record estimate are combined. The caller has checked that both have the same number of
    // fields, which the indexing here needs.
    for (int f = 0; f < numFields; f++) {
        DastStatus& s = statuses[size_t(f)];
        const DastStatus& o = other->statuses[size_t(f)];
        s.status = std::max(s.status, o.status);
        s.best = std::max(s.best, o.best);
        s.numRecords = saturated_sum(s.numRecords, o.numRecords);
    }
    step("Merge Candidates");
    bool bothHad = false;
    for (int f = 0; f < numFields; f++) {
        std::vector<DastCandidate>& mine = cands[size_t(f)];
        std::vector<DastCandidate>& theirs = other->cands[size_t(f)];
        if (!mine.empty() && !theirs.empty()) bothHad = true;
        if (!byQuality) {
            mine.insert(mine.end(), theirs.begin(), theirs.end());
        } else {
            std::vector<DastCandidate> merged;
            merged.reserve(mine.size() + theirs.size());
            size_t i = 0, j = 0;
            // Takes the higher quality at each step and this result's candidate on a tie. The
            // outcome is in descending quality only if both lists were; status plays no part,
            // which is why merge resorts when both sides had candidates.
            while (i < mine.size() && j < theirs.size())
                merged.push_back(mine[i].quality >= theirs[j].quality ? mine[i++] : theirs[j++]);
            merged.insert(merged.end(), mine.begin() + long(i), mine.end());
            merged.insert(merged.end(), theirs.begin() + long(j), theirs.end());
            mine.swap(merged);
        }
        // Runs after the lists are joined, so the surviving candidate of a rep is the one placed
        // first: this result's own after a concat, the one of higher quality after a merge of
        // sorted lists.
        merge_equal_reps(mine);
        theirs.clear();
    }
    // The other's current field is taken only when this result has none.
    if (currField == -1) currField = other->currField;
    return bothHad;
}

// On success other is deleted and the caller must not touch it again; after -1 the caller still
// owns it. The refusal comes before any change to either result.
int DastResult::concat(DastResult* other) {
    AceTimeSection section("CONCAT_RESULT", 0);
    if (!other || other == this || other->numFields != numFields) return -1;
    merge_fields(other, false);
    step("Merge Suggestions");
    suggs.insert(suggs.end(), other->suggs.begin(), other->suggs.end());
    // The records now belong to this result. Without the clear, deleting other would free them a
    // second time.
    other->suggs.clear();
    totalSuggs = int(suggs.size());
    if (other->pending) pending = 1;
    step("Merge Memory");
    // Must come before the delete: the candidates taken over still point at texts in other's
    // arena. Suggestion texts need no such step, as they live in their records.
    arena.adopt(other->arena);
    delete other;
    return 0;
}

int DastResult::merge(DastResult* other) {
    AceTimeSection section("MERGE_RESULT", 0);
    if (!other || other == this || other->numFields != numFields) return -1;
    bool sortAgain = merge_fields(other, true);
    step("Merge Suggestions");
    if (other->pending) pending = 1;
    std::vector<DastSuggestion> merged;
    merged.reserve(suggs.size() + other->suggs.size());
    std::unordered_set<uint32_t> taken;
    auto take = [&](DastSuggestion& s) {
        // The first entry with an id wins, also among entries of the same side. Blank suggestions
        // have id 0 and are all kept.
        if (s.recordId != 0 && !taken.insert(s.recordId).second) {
            delete s.record;
            return;
        }
        merged.push_back(s);
    };
    size_t i = 0, j = 0;
    std::vector<DastSuggestion>& theirs = other->suggs;
    // With qualities 90 (id 7) and 60 here and 80 (id 7) and 70 in other, the result is 90, 70,
    // 60, and the 80 is dropped as a repeated id. As both lists are walked from the front, the
    // better duplicate is met first only when they are sorted by descending quality.
    while (i < suggs.size() && j < theirs.size()) {
        if (suggs[i].get_quality() >= theirs[j].get_quality())
            take(suggs[i++]);
        else
            take(theirs[j++]);
    }
    while (i < suggs.size()) take(suggs[i++]);
    while (j < theirs.size()) take(theirs[j++]);
    suggs.swap(merged);
    // Both kept and dropped records are dealt with by now, so other must not free any of them when
    // it is deleted.
    theirs.clear();
    totalSuggs = int(suggs.size());
    step("Merge Memory");
    arena.adopt(other->arena);
    delete other;
    // Comes last because sorting may compare reps taken from other, whose memory has to be adopted
    // by then.
    if (sortAgain) resort();
    return 0;
}

// ---- Pruning ----

int DastResult::cut(int n) {
    AceTimeSection section("CUT_RESULT", 0);
    if (n < 0) {
        AceReporter::printf(AceReporter::follow_default(),
                            "DastResult::cut was called with invalid length '%i'. Size must be a "
                            "positive number.\n",
                            n);
        return 0;
    }
    int count = int(suggs.size());
    // Leaves early so that the total of a partial copy survives a generous limit. Otherwise the
    // total becomes n: cut(3) on 10 suggestions returns 7 and sets it to 3.
    if (n > count) return 0;
    free_suggs(size_t(n));
    totalSuggs = n;
    return count - n;
}

int DastResult::cut_cands(int field, int n) {
    if (!valid_field(field)) return 0;
    std::vector<DastCandidate>& list = cands[size_t(field)];
    if (n >= 0 && size_t(n) < list.size()) list.resize(size_t(n));
    return 0;
}

int DastResult::dedup_cands(int field) {
    AceTimeSection section("DEDUP_CANDS", 0);
    field = field_or_current(field);
    if (field < 0) return -1;
    std::vector<DastCandidate>& list = cands[size_t(field)];
    // Sorting first decides which duplicate survives: the one with the larger status, then the
    // higher quality. The list stays in the default order even if the field has another order
    // code, and the hits of removed candidates are not added up.
    sort_cands(list, 0);
    std::unordered_set<std::string_view> seen;
    size_t out = 0;
    for (size_t i = 0; i < list.size(); i++)
        if (seen.insert(std::string_view(list[i].rep ? list[i].rep : "")).second) list[out++] = list[i];
    list.resize(out);
    return int(out);
}

int DastResult::dedup_suggs(int field) {
    AceTimeSection section("DEDUP_SUGGS", 0);
    field = field_or_current(field);
    if (field < 0) return -1;
    // The texts stay valid: nothing is freed before the second pass ends.
    std::unordered_map<std::string_view, int> best;
    // The first pass finds the highest quality per string, so that the second can pick the first
    // suggestion reaching it without reordering anything.
    for (const DastSuggestion& s : suggs) {
        auto [it, fresh] = best.emplace(field_string(s, field), s.get_quality());
        if (!fresh) it->second = std::max(it->second, s.get_quality());
    }
    std::unordered_set<std::string_view> placed;
    std::vector<DastSuggestion> kept;
    std::vector<DastRecord*> dropped;
    for (DastSuggestion& s : suggs) {
        std::string_view key = field_string(s, field);
        // For one string with qualities 70, 90, 90 the first fails the quality test, the second is
        // kept and the third is refused by placed. The quality test has to come first, or the 70
        // would occupy the string and nothing would be kept for it.
        if (s.get_quality() < best[key] || !placed.insert(key).second)
            dropped.push_back(s.record);
        else
            kept.push_back(s);
    }
    for (DastRecord* r : dropped) delete r;
    suggs.swap(kept);
    totalSuggs = int(suggs.size());
    return totalSuggs;
}

int DastResult::group_suggs(int field) {
    AceTimeSection section("GROUP_SUGGS", 0);
    field = field_or_current(field);
    if (field < 0) return -1;
    // Keys are copies: merging rewrites the field strings.
    std::unordered_map<std::string, size_t> place;
    std::vector<DastSuggestion> out;
    for (DastSuggestion& s : suggs) {
        std::string key(field_string(s, field));
        auto it = place.find(key);
        if (it == place.end()) {
            place.emplace(std::move(key), out.size());
            out.push_back(s);
            continue;
        }
        DastSuggestion& holder = out[it->second];
        // Exchanges the whole entries, record id and pending flag included, so the better
        // suggestion takes over the earlier place. After that s holds the weaker one, whose values
        // are joined in before its record is freed.
        if (s.get_quality() > holder.get_quality()) std::swap(holder, s);
        join_field_values(holder.record, s.record);
        delete s.record;
        s.record = nullptr;
    }
    // The old list still holds pointers to records that moved to out, but entries do not free
    // their records, so dropping that list is harmless.
    suggs.swap(out);
    totalSuggs = int(suggs.size());
    return totalSuggs;
}

int DastResult::filter(int field, const char* text) {
    AceTimeSection section("FILTER_RESULT", 0);
    // A negative field is refused here; it does not stand for the current field as in dedup_suggs
    // and group_suggs.
    if (!valid_field(field) || !text) return -1;
    size_t out = 0;
    for (size_t i = 0; i < suggs.size(); i++) {
        // Compares the whole text byte by byte, so "a" does not remove "a|b". An empty text
        // removes every suggestion that has no string on the field.
        if (field_string(suggs[i], field) == text)
            delete suggs[i].record;
        else
            suggs[out++] = suggs[i];
    }
    suggs.resize(out);
    totalSuggs = int(out);
    return 0;
}

// ---- Sorting ----

int DastResult::resort() {
    AceTimeSection section("RESORT_RESULT", 0);
    step("Sort Suggestions");
    // Suggestions of equal quality keep their relative order, so repeating a resort changes
    // nothing.
    stable_sort(suggs, [](const DastSuggestion& a, const DastSuggestion& b) {
        return a.get_quality() > b.get_quality();
    });
    step("Sort Candidates");
    for (int f = 0; f < numFields; f++) sort_cands(cands[size_t(f)], orders[size_t(f)]);
    return 0;
}

// ---- Candidates ----

int DastResult::set_cands(int field, int count, const DastCandidate* array, bool asIs) {
    if (!valid_field(field) || count < 0 || (count > 0 && !array)) return -1;
    // Copies the input before anything changes, so array may even be the field's present list. The
    // reps are not copied, only their pointers.
    std::vector<DastCandidate> list(array, array + count);
    DastStatus& status = statuses[size_t(field)];
    auto raise = [&status](const DastCandidate& c) {
        status.status = std::max(status.status, c.status);
        // The present best goes into the maximum, so a trailing entry with quality -1 cannot lower
        // it. Values above 255 are capped to fit the byte.
        status.best = uint8_t(std::clamp(std::max(int(status.best), c.quality), 0, 255));
    };
    if (asIs) {
        for (const DastCandidate& c : list) raise(c);
    } else if (!list.empty()) {
        sort_cands(list, 0);
        size_t out = 0;
        // out is the last kept candidate and each further one is either folded into it or placed
        // behind it. Two neighbours "x" of quality 200 with hits 3 and 4 become one with 7; if
        // either count is negative, the sum is unknown and becomes -1.
        for (size_t i = 1; i < list.size(); i++) {
            DastCandidate& kept = list[out];
            const DastCandidate& c = list[i];
            if (c.quality == kept.quality && rep_compare(c, kept) == 0) {
                kept.status = std::max(kept.status, c.status);
                kept.hits = kept.hits < 0 || c.hits < 0 ? -1 : saturated_sum(kept.hits, c.hits);
            } else {
                list[++out] = c;
            }
        }
        list.resize(out + 1);
        // Only the first candidate counts, and it is first by status: with status 4, quality 100
        // ahead of status 3, quality 250, best is raised to 100 and not to 250.
        raise(list[0]);
    }
    cands[size_t(field)].swap(list);
    return int(cands[size_t(field)].size());
}

int DastResult::add_cands(int field, int n) {
    AceTimeSection section("ADD_CANDS", 0);
    if (!valid_field(field) || n < 0) return -1;
    std::vector<DastCandidate>& list = cands[size_t(field)];
    int former = int(list.size());
    // Two billion blank candidates (a host's count can be any int) are 50 GB.
    ace_check_fits_memory("blank candidates", int64_t(list.size()) + n, int64_t(sizeof(DastCandidate)));
    // May move the list in memory, so candidate cursors fetched earlier for this field must be
    // fetched again.
    list.resize(list.size() + size_t(n));
    return former;
}

int DastResult::remove_cand_idx(int field, int n) {
    field = field_or_current(field);
    if (field < 0) return -1;
    std::vector<DastCandidate>& list = cands[size_t(field)];
    if (n < 0 || size_t(n) >= list.size()) return -1;
    list.erase(list.begin() + n);
    return int(list.size());
}

// ---- Suggestions ----

int DastResult::add_suggs(int n, int position) {
    AceTimeSection section("ADD_SUGGS", 0);
    int count = int(suggs.size());
    if (n < 0) return count;
    // Every blank entry gets a record of its own with this result's field count, so the setters of
    // DastSuggestion work on it at once.
    auto blank = [this]() {
        DastSuggestion s;
        s.record = new DastRecord(numFields);
        return s;
    };
    if (position < 0 || position >= count) {
        // With 3 suggestions, n 2 and position 5 the target is 7: entries 3 and 4 fill the gap and
        // 5 and 6 are the ones asked for. With position -1 the target is 5.
        int target = n + std::max(position, count);
        suggs.reserve(size_t(target));
        while (int(suggs.size()) < target) suggs.push_back(blank());
    } else {
        std::vector<DastSuggestion> fresh(static_cast<size_t>(n));
        for (DastSuggestion& s : fresh) s = blank();
        // The entries from position on move back by n, so their indexes change and earlier cursors
        // are no longer valid.
        suggs.insert(suggs.begin() + position, fresh.begin(), fresh.end());
    }
    totalSuggs = int(suggs.size());
    return totalSuggs;
}

int DastResult::remove_sugg(int n) {
    if (n < 0 || size_t(n) >= suggs.size()) return -1;
    // An entry does not free its record, so this has to happen before the erase loses the pointer.
    delete suggs[size_t(n)].record;
    suggs.erase(suggs.begin() + n);
    totalSuggs = int(suggs.size());
    return totalSuggs;
}

int DastResult::move_sugg(int from, int to) {
    int count = int(suggs.size());
    if (from < 0 || from >= count || to < 0 || to >= count) return 0;
    // Rotating shifts the entries in between by one place and keeps their order: in A B C D,
    // moving 0 to 2 gives B C A D, and moving 3 to 1 gives A D B C.
    if (from < to)
        std::rotate(suggs.begin() + from, suggs.begin() + from + 1, suggs.begin() + to + 1);
    else
        std::rotate(suggs.begin() + to, suggs.begin() + from, suggs.begin() + from + 1);
    return 0;
}

int DastResult::swap_suggs(int a, int b) {
    int count = int(suggs.size());
    if (a < 0 || a >= count || b < 0 || b >= count) return 0;
    // Only the entries change places; their records stay where they are in memory.
    std::swap(suggs[size_t(a)], suggs[size_t(b)]);
    return 0;
}

int DastResult::shuffle_suggs(int from, int to) {
    if (from < 0 || from > to || to > int(suggs.size())) return -1;
    // i is the number of entries not yet settled. For the range 2..6 the first round has i = 4 and
    // exchanges entry 2 + j with entry 5, which is then final. This needs tera_random(i) to stay
    // below i; ranges of zero or one entry draw no number at all.
    for (int i = to - from; i >= 2; i--) {
        unsigned j = tera_random(unsigned(i));
        std::swap(suggs[size_t(from) + j], suggs[size_t(from + i - 1)]);
    }
    return to - from;
}
