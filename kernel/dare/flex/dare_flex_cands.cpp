/*
 * Turns the record intervals of a flex evaluation into candidates of a result.
 * dare_create_flex_cands first writes the optional reports, which read the heap's buckets in
 * place, and then fetches the intervals group by group until enough candidates exist or a quality
 * is refused. In collection mode a group becomes one candidate named after its quality; otherwise
 * intervals with the same output text share one. That text comes from dare_flex_value_text, which
 * takes a field's values from dare_flex_value_groups and picks the best rated alternative of each.
 * Part numbers in an interval count from the region's first part, those of the inputs from the
 * start of the query, and partOffset converts between them.
 */
#include "dare/flex/dare_flex_cands.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "ace/container/id_map.h"
#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "dare/result/dare_field.h"
#include "dare/session/dare_flex_config.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_instant_field_extension.h"
#include "dast/method/dast_quality_cache.h"
#include "tera/compare/eval.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

// The base field of the first linked field that has one wins; the lookup by bfid in the base is
// the fallback. Null means that neither route leads to a field.
DastBaseFieldRecall* field_of(const DareFlexCandInput& in, const DareFlexOutput& out) {
    for (const DareField* f : out.linked)
        if (f && f->baseField) return f->baseField;
    if (in.base && out.bfid >= 0 && out.bfid < in.base->get_num_fields())
        return in.base->get_field_recall(out.bfid);
    return nullptr;
}

// Tries the outputs first, since their linked fields may know a base field without in.base being
// set. The result is never null: an unknown or unnamed field gives "".
const char* name_of(const DareFlexCandInput& in, int bfid) {
    if (in.outputs)
        for (const DareFlexOutput& o : *in.outputs)
            if (o.bfid == bfid)
                if (DastBaseFieldRecall* f = field_of(in, o)) return f->get_name() ? f->get_name() : "";
    if (in.base && bfid >= 0 && bfid < in.base->get_num_fields())
        if (DastBaseFieldRecall* f = in.base->get_field_recall(bfid))
            return f->get_name() ? f->get_name() : "";
    return "";
}

// The best confidence of base id among the linked DareFields' caches; -1
// when none holds it.
int best_confidence(const DareFlexCandInput& in, const DareFlexOutput& out, size_t outIndex, int64_t id) {
    int best = -1;
    for (size_t k = 0; k < out.linked.size(); ++k) {
        DareField* f = out.linked[k];
        if (!f || !f->flexCache) continue;
        DastDynFlexCache* dyn = nullptr;
        // dynCaches runs parallel to the outputs and, within one output, to its linked fields. It
        // may be absent or shorter, in which case the static cache alone counts.
        if (in.dynCaches && outIndex < in.dynCaches->size() && k < (*in.dynCaches)[outIndex].size())
            dyn = (*in.dynCaches)[outIndex][k];
        const int q = f->flexCache->get_quality(id, nullptr, 0);
        // Both caches hold raw qualities, which are rescaled by their own field before they are
        // compared across fields. A negative value means that the id is not held and must not be
        // rescaled.
        if (q >= 0) best = std::max(best, f->rescale_quality(q));
        if (dyn) {
            const int d = dyn->best_quality(id);
            if (d >= 0) best = std::max(best, f->rescale_quality(d));
        }
    }
    return best;
}

// The input field holding query part p; null when none.
const DareFlexInput* input_of(const DareFlexCandInput& in, int p) {
    if (!in.inputs) return nullptr;
    // The range is half open: an input with firstPart 3 and two parts holds parts 3 and 4.
    for (const DareFlexInput& input : *in.inputs)
        if (p >= input.firstPart && p < input.firstPart + input.num_parts()) return &input;
    return nullptr;
}

// The field-swap annotation of field bfid's text: from the first part
// assigned to the field, per run of consecutive assigned parts of one input
// field "|" + its session field index + "|" + the run's query text; a part
// not assigned to the field ends it.
std::string swap_annotation(const DareFlexCandInput& in, int bfid, const DareFlexInterval* iv,
                            AceAttach* arena) {
    const int np = std::min(in.state->numParts, DARE_FLEX_MAX_PARTS);
    auto on_field = [&](int p) {
        // An assignment of 0 stands for no field, so it is tested before the field number is
        // unpacked.
        const int a = iv->assign()[p];
        return (iv->partsMask & (uint64_t(1) << p)) && a && DareFlexIterator::packed_field(a) == bfid;
    };
    int p = 0;
    while (p < np && !on_field(p)) ++p;
    std::string out;
    const int off = in.partOffset;
    while (p < np && on_field(p)) {
        const DareFlexInput* input = input_of(in, p + off);
        if (!input) break;
        // A run ends where the field changes or the next part belongs to another input, as one
        // substring call can cover the graph of a single input.
        int e = p + 1;
        while (e < np && on_field(e) && input_of(in, e + off) == input) ++e;
        // The graph counts parts from its own start. With off 4, firstPart 3 and a run of p 1 to e
        // 3, the call asks for positions 2 to 4.
        const char* t =
            input->graph->get_substring(p + off - input->firstPart, e + off - input->firstPart, arena);
        out += '|';
        // The index is cut to three characters, so 1234 would show as "123".
        out += std::to_string(input->sessionField).substr(0, 3);
        out += '|';
        if (t) out += t;
        p = e;
    }
    return out;
}

}  // namespace

// Returns the texts indexed by part number within the whole query. Numbers that no input covers,
// and parts without text, stay as empty strings. The strings are copies and do not depend on the
// scratch arena.
std::vector<std::string> dare_flex_part_texts(const std::vector<DareFlexInput>* inputs) {
    std::vector<std::string> texts;
    if (!inputs) return texts;
    AceAttach scratch;
    for (const DareFlexInput& input : *inputs) {
        const int n = input.num_parts();
        for (int i = 0; i < n; ++i) {
            const size_t p = size_t(input.firstPart + i);
            if (texts.size() <= p) texts.resize(p + 1);
            const char* s = input.graph->get_substring(i, i + 1, &scratch);
            texts[p] = s ? s : "";
        }
    }
    return texts;
}

// Groups the value ids of a row so that each group is one value followed by its alternatives. No
// group is ever empty, which callers use when they read the first element. rc receives the raw
// count: an empty result with rc 0 is a row without values, a negative rc is a failure.
std::vector<std::vector<uint32_t>> dare_flex_value_groups(DastBaseFieldRecall* bf, uint32_t row,
                                                          AceAttach* arena, int* rc) {
    std::vector<std::vector<uint32_t>> groups;
    uint32_t buffer[256];
    const uint32_t* ids = nullptr;
    const int n = bf->get_record_infos(row, &ids, arena, buffer, 256, nullptr, nullptr, false);
    *rc = n;
    if (n <= 0) return groups;
    // The ids may lie in the local buffer, so they are copied before the second call for the same
    // row.
    const std::vector<uint32_t> all(ids, ids + n);
    // A row of a BASIC field is one value: its own string first, then the
    // alias strings it was entered with.
    if (bf->is_basic()) {
        groups.push_back(all);
        return groups;
    }
    // ADVANCED: the row's own values first, then the artificial aliases
    // generated from them.
    uint32_t plainBuffer[256];
    const uint32_t* plain = nullptr;
    int own = bf->get_record_infos(row, &plain, arena, plainBuffer, 256, nullptr, nullptr, true);
    auto* field = dynamic_cast<DastBaseField*>(bf);
    // Rows beyond the keys of entryToBase are not in the stored index, and the alias map is not
    // consulted for them.
    const bool stored = field && field->entryToBase && row < field->entryToBase->numKeys;
    // For a row outside the index the plain call may count all ids as own values. The instant
    // extension then supplies the number that excludes the aliases.
    if (field && !stored && own == n)
        if (DastInstantFieldExt* ext = field->get_instant_ext()) own = ext->count_base_ids(row, true);
    // A failed second call gives a negative count, which becomes 0 here and leads to the ungrouped
    // case below.
    own = std::clamp(own, 0, n);
    // With no boundary between own values and aliases, each id stands as a value of its own.
    if (own == 0 || own == n) {
        for (uint32_t id : all) groups.push_back({id});
        return groups;
    }
    // The own values open the groups in row order, so group i belongs to all[i]. For ids 10, 20,
    // 31 with own 2 and a map that lists 31 under 20, the result is {10} and {20, 31}.
    for (int i = 0; i < own; ++i) groups.push_back({all[size_t(i)]});
    for (int j = own; j < n; ++j) {
        const uint32_t alt = all[size_t(j)];
        // The value it was generated from (the first one when the map does
        // not tell).
        size_t from = 0;
        if (stored && field->artificialAlias)
            for (int i = 0; i < own; ++i) {
                // The own values are tried in order, and the first whose alias list contains alt
                // takes it.
                const AceIdValues a = field->artificialAlias->get_values(all[size_t(i)]);
                if (std::find(a.values, a.values + a.count, alt) != a.values + a.count) {
                    from = size_t(i);
                    break;
                }
            }
        groups[from].push_back(alt);
    }
    return groups;
}

// The text is built from the first record of the interval, which stands for all of them. Values
// are joined with "|", and the returned string lives in the arena. An output without linked fields
// or without a base field gives "".
const char* dare_flex_value_text(const DareFlexCandInput& in, const DareFlexOutput& out, size_t outIndex,
                                 const DareFlexInterval* iv, AceAttach* arena) {
    if (out.linked.empty()) return "";
    DastBaseFieldRecall* bf = field_of(in, out);
    if (!bf) return "";
    int n = 0;
    const std::vector<std::vector<uint32_t>> groups =
        dare_flex_value_groups(bf, bf->get_record_info(iv->from), arena, &n);
    if (n < 0)
        return static_cast<const char*>(ace_check_failed_ptr(__FILE__, __LINE__, "num_base_ids", n, nullptr));
    const bool primary = out.evaluation == DareFlexOutputField::PRIMARY;
    std::string text;
    bool first = true;
    for (const std::vector<uint32_t>& group : groups) {
        // The alternative of the value with the best confidence, the first
        // one on ties; a value nothing rated is left out unless the field is
        // primary.
        uint32_t shown = group[0];
        int best = -1;
        for (uint32_t id : group) {
            // The comparison is strict and starts from -1: confidences 180, 220, 220 show the
            // second id, and a group that nothing rated shows its first.
            const int c = best_confidence(in, out, outIndex, id);
            if (c > best) {
                best = c;
                shown = id;
            }
        }
        if (!primary && best < 0) continue;
        const char* s = bf->get_string(shown, arena);
        // The separator depends on whether a value was already written, not on the group number,
        // because unrated groups before it may have been left out. An empty value still counts as
        // written.
        if (!first) text += '|';
        text += s ? s : "";
        first = false;
    }
    // The annotation becomes part of the text, so with this trace on, intervals with equal values
    // but different swaps end up as different candidates.
    if (ACE_TRACE("FLEXFORM_FIELD_SWAP")) text += swap_annotation(in, out.bfid, iv, arena);
    return arena->strdup(text.c_str());
}

namespace {

// The explanation of an interval holding the verbose record.
void explain(const DareFlexCandInput& in, const DareFlexInterval* iv, const std::vector<std::string>& parts,
             AceReporter* rep) {
    const DareFlexState* st = in.state;
    AceReporter::printf(rep, "Found an interval from record %d to record %d with quality %d", int(iv->from),
                        int(iv->to), iv->quality);
    const int np = std::min(st->numParts, DARE_FLEX_MAX_PARTS);
    auto text = [&](int p) {
        // parts is indexed by the whole query, p by the region, hence the offset. A number past
        // the end prints as an empty text.
        const size_t at = size_t(p + in.partOffset);
        return at < parts.size() ? parts[at].c_str() : "";
    };
    // Pending parts belong to amortized hits. Their fields are collected first so that a hit
    // spanning several parts is summed up once, after its parts are listed.
    uint64_t amortizedFields = 0;
    for (int p = 0; p < np; ++p)
        if (iv->pendingMask & (uint64_t(1) << p))
            amortizedFields |= uint64_t(1) << DareFlexIterator::packed_field(iv->assign()[p]);
    for (int f = 0; f < DARE_FLEX_MAX_PARTS; ++f) {
        if (!(amortizedFields & (uint64_t(1) << f))) continue;
        int weight = 0;
        for (int p = 0; p < np; ++p) {
            const int a = iv->assign()[p];
            if (!(iv->pendingMask & (uint64_t(1) << p)) || DareFlexIterator::packed_field(a) != f) continue;
            AceReporter::printf(rep, "Part %d '%s' part of an amortized hit on field '%s'.", p, text(p),
                                name_of(in, f));
            const int c = DareFlexIterator::packed_confidence(a);
            // The packed match is weight times confidence, so the division gives the weight back:
            // 20000 at confidence 200 is weight 100. A confidence of 0 yields 0 instead of a
            // division by zero.
            weight = c ? DareFlexIterator::packed_match(a) / c : 0;
        }
        // With weight 100 and an amortized quality of 180 the report shows 18000 for the match and
        // 25500 for the lengths.
        const int aq = size_t(f) < st->amortizedQuality.size() ? st->amortizedQuality[size_t(f)] : 0;
        AceReporter::printf(
            rep,
            "Amortized hit has Amortized quality of %d. Contribution to match length: %d and to "
            "query and entry length %d",
            aq, weight * aq, weight * 255);
    }
    for (int p = 0; p < np; ++p) {
        const uint64_t bit = uint64_t(1) << p;
        const int a = iv->assign()[p];
        // Pending parts are excluded here, as the loop above has already reported them.
        if ((iv->partsMask & bit) && a && !(iv->pendingMask & bit)) {
            // The length is what the match would be at full confidence 255: match 20000 at
            // confidence 200 gives 25500.
            const int m = DareFlexIterator::packed_match(a), c = DareFlexIterator::packed_confidence(a);
            AceReporter::printf(
                rep, "Part %d '%s' assigned to field '%s', match length: %d, query and entry length: %d ", p,
                text(p), name_of(in, DareFlexIterator::packed_field(a)), m, c ? m * 255 / c : 0);
        } else if (!(iv->partsMask & bit)) {
            // The stored contribution is already multiplied, so dividing by extra weight * 255
            // recovers the characters. With weight 10, 12750 / 2550 is 5; a weight of 0 prints 0.
            const int u = size_t(p) < st->unassigned.size() ? st->unassigned[size_t(p)] : 0;
            const int per = st->extraWeight * 255;
            AceReporter::printf(
                rep,
                "Part %d '%s' not assigned to any field, contribution to query length: %d = num "
                "characters (%d) * extra weight (%d) * 255",
                p, text(p), u, per ? u / per : 0, st->extraWeight);
        }
    }
    for (int f = 0; f < DARE_FLEX_MAX_PARTS; ++f) {
        const uint64_t bit = uint64_t(1) << f;
        // A mandatory field that the interval did hit carries no penalty and is passed over.
        if (!(st->mandatoryMask & bit) || (iv->fieldsMask & bit)) continue;
        const int pen = st->mandatoryPenalty[size_t(f)];
        AceReporter::printf(rep,
                            "Mandatory field %s is not hit by any query part, its contribution to the entry "
                            "length: %d = weight (%d) * 255",
                            name_of(in, f), pen, pen / 255);
    }
    // The same amount is added to all three sums, so potential hits lengthen query, match and
    // entry alike. The amortized extra joins in when at least one part is pending: potential 1000
    // and extra 500 add 1500.
    const int x = iv->potential + (iv->pendingMask ? st->amortizedExtra : 0);
    AceReporter::printf(rep, "%s", "Interval properties sum of the above explained values:");
    AceReporter::printf(rep, "query length: %d, match length : %d and entry length %d", iv->queryLength + x,
                        iv->matchLength + x, iv->entryLength + x);
    // The model gets the same completed sums that were just printed, so its explanation agrees
    // with them.
    TeraEval::explain_model(st->evalModel, rep, iv->quality, iv->queryLength + x, iv->matchLength + x,
                            iv->entryLength + x);
}

// The session field of every query part, of every base field and the
// input of every part.
void swap_report(const DareFlexCandInput& in, DareFlexIntervalHeap* heap, AceReporter* rep) {
    // Per part of the intervals (counted from a region's first part).
    std::vector<int> partField(DARE_FLEX_MAX_PARTS, -1), baseField(DARE_FLEX_MAX_PARTS, -1);
    if (in.inputs)
        for (const DareFlexInput& input : *in.inputs)
            for (int i = 0; i < input.num_parts(); ++i) {
                // The parts of an input outside the region come out negative or too large and are
                // skipped. With firstPart 3, i 1 and partOffset 2 the index is 2.
                const int p = input.firstPart + i - in.partOffset;
                if (p >= 0 && p < DARE_FLEX_MAX_PARTS) partField[size_t(p)] = input.sessionField;
            }
    for (const DareFlexOutput& o : *in.outputs)
        if (o.bfid >= 0 && o.bfid < DARE_FLEX_MAX_PARTS) baseField[size_t(o.bfid)] = o.sessionField;
    int total = 0;
    const int np = std::min(in.state->numParts, DARE_FLEX_MAX_PARTS);
    // The buckets are walked from the best quality down to 1 and are left as they are, since the
    // candidates are still to be made from them.
    for (int q = heap->highest(); q >= 1; --q)
        for (const DareFlexInterval* iv = heap->bucket(q); iv; iv = iv->next) {
            std::string lines;
            int n = 0;
            for (int p = 0; p < np; ++p) {
                const int a = iv->assign()[p];
                if (!(iv->partsMask & (uint64_t(1) << p)) || !a) continue;
                const int to = baseField[size_t(DareFlexIterator::packed_field(a))];
                // Equal session fields are no swap, and that includes the case where both are
                // unknown, with -1 on either side.
                if (to == partField[size_t(p)]) continue;
                char buf[128];
                std::snprintf(buf, sizeof buf,
                              "\n Query part %d from session field %d is assigned to session field %d", p,
                              partField[size_t(p)], to);
                // The lines are gathered first because the heading must precede them and is
                // printed only when the interval has a swap.
                lines += buf;
                ++n;
            }
            if (n) {
                AceReporter::printf(
                    rep,
                    "Interval from record %d to record %d with quality %d has the following field swaps: %s",
                    int(iv->from), int(iv->to), iv->quality, lines.c_str());
                total += n;
            }
        }
    if (total > 0) AceReporter::printf(rep, "Found a total of %d field swaps", total);
}

// Makes one candidate per quality, holding the records of all its intervals, without looking at
// field values or filters.
int collection_cands(const DareFlexCandInput& in, DareFlexIntervalHeap* heap) {
    AceTimeSection section("CREATE_FLEX_COLLECTION_CANDS");
    TeraResult* r = in.result;
    int made = 0;
    int64_t infos = 0;
    int q = 0;
    while (made < r->num_cands_wanted) {
        DareFlexInterval* list = heap->fetch_group(&q);
        // The loop ends when the heap has no further group or at the first quality the result
        // refuses.
        if (!list || !r->accept_quality(q)) break;
        std::vector<unsigned> ids;
        // Intervals exclude their end: from 5 to 8 adds records 5, 6 and 7.
        for (const DareFlexInterval* iv = list; iv; iv = iv->next)
            for (uint32_t x = iv->from; x < iv->to; ++x) ids.push_back(x);
        std::sort(ids.begin(), ids.end());
        // The array comes from the result's own arena because the candidate refers to it after the
        // local vector is gone. The extra element keeps the size above zero.
        auto* arr =
            static_cast<unsigned*>(r->arena.malloc(int64_t(sizeof(unsigned)) * int64_t(ids.size() + 1)));
        std::copy(ids.begin(), ids.end(), arr);
        char text[16];
        // The candidate's text is its quality as a number, for example "212".
        std::snprintf(text, sizeof text, "%d", q);
        TeraCand* c = TeraCand::create_empty(r->arena.strdup(text));
        c->set_infos(int(ids.size()), arr);
        r->add(q, c);
        ++made;
        infos += int64_t(ids.size());
    }
    time_analysis_printf(0, ACE_TA_MESSAGE, "Generated %i candidates with %i infos", made, int(infos));
    return 0;
}

}  // namespace

// Returns -1 when the state, outputs, result or heap is missing and 0 otherwise, even if no
// candidate was made. in.inputs and rep may be null.
int dare_create_flex_cands(const DareFlexCandInput& in, DareFlexIntervalHeap* heap, AceReporter* rep) {
    AceTimeSection section("CREATE_FLEX_CANDS");
    if (!in.state || !in.outputs || !in.result || !heap) return -1;
    if (!rep) rep = AceReporter::follow_default();
    // A verboseRecord of 0 turns the explanation off. Both reports must run before the loops
    // below, which fetch the groups from the heap.
    if (in.state->verboseRecord) {
        const std::vector<std::string> parts = dare_flex_part_texts(in.inputs);
        AceReporter::printf(rep, "%s", "Suggestion Calculation Overview (control field result)\n");
        for (int q = heap->highest(); q >= 1; --q)
            for (const DareFlexInterval* iv = heap->bucket(q); iv; iv = iv->next)
                if (iv->from <= in.state->verboseRecord && in.state->verboseRecord < iv->to)
                    explain(in, iv, parts, rep);
    }
    if (ACE_TRACE("FLEXFORM_FIELD_SWAP_VERBOSE")) swap_report(in, heap, rep);
    if (in.collection) return collection_cands(in, heap);

    TeraResult* r = in.result;
    // d counts the texts still wanted and is checked between groups, so a quality once begun is
    // finished: with 2 wanted and a group of 5 new texts it falls to -3 and the loop stops.
    int d = r->num_cands_wanted;
    int made = 0;
    int64_t infos = 0;
    int q = 0;
    AceAttach scratch;
    while (d >= 1) {
        DareFlexInterval* list = heap->fetch_group(&q);
        if (!list || !r->accept_quality(q)) break;
        // index finds the entry of a text, while texts keeps the order in which they first
        // appeared, which is the order of adding them to the result.
        std::map<std::string, size_t> index;
        std::vector<std::pair<std::string, std::vector<unsigned>>> texts;
        for (const DareFlexInterval* iv = list; iv; iv = iv->next) {
            // An interval whose combination of hit fields fails the filters adds neither text nor
            // records.
            if (!in.state->passes_filters(iv->fieldsMask)) continue;
            std::string text;
            bool anyValue = false;
            for (size_t o = 0; o < in.outputs->size(); ++o) {
                const DareFlexOutput& out = (*in.outputs)[o];
                // The separator is written before the check whether the field was hit, so columns
                // keep their place: with the second of three fields not hit, two separators stand
                // between the first and third values.
                if (o) text += in.separator;
                // The range check comes first because a shift by a negative or too large bfid
                // would be undefined.
                if (out.bfid < 0 || out.bfid >= DARE_FLEX_MAX_PARTS ||
                    !(iv->fieldsMask & (uint64_t(1) << out.bfid)))
                    continue;
                const char* v = dare_flex_value_text(in, out, o, iv, &scratch);
                // An empty value shows as "-BLANK-" to tell it from a field that was not hit,
                // whose column stays empty. A null value also leaves the column empty and does not
                // count as a value.
                text += v && *v ? v : (v ? "-BLANK-" : "");
                anyValue = anyValue || v;
            }
            // Without any value the text would consist of separators alone. It is cleared so that
            // the loop below skips it.
            if (!anyValue) text.clear();
            auto [it, fresh] = index.emplace(text, texts.size());
            if (fresh) {
                texts.emplace_back(text, std::vector<unsigned>{});
                --d;
            }
            // Intervals with the same text in this group pool their records here. The same text at
            // another quality starts a new candidate, as the map is rebuilt per group.
            auto& ids = texts[it->second].second;
            for (uint32_t x = iv->from; x < iv->to; ++x) ids.push_back(x);
        }
        for (auto& [text, ids] : texts) {
            if (text.empty()) continue;
            // The intervals of a group need not come in record order, so the pooled records are
            // sorted before they are handed over.
            std::sort(ids.begin(), ids.end());
            auto* arr =
                static_cast<unsigned*>(r->arena.malloc(int64_t(sizeof(unsigned)) * int64_t(ids.size() + 1)));
            std::copy(ids.begin(), ids.end(), arr);
            TeraCand* c = TeraCand::create_empty(r->arena.strdup(text.c_str()));
            c->set_infos(int(ids.size()), arr);
            r->add(q, c);
            ++made;
            infos += int64_t(ids.size());
        }
        // The value texts of this group were copied into strings and then into the result's arena,
        // so the scratch memory can go before the next group.
        scratch.free_all();
    }
    time_analysis_printf(0, ACE_TA_MESSAGE, "Generated %i candidates with %i infos", made, int(infos));
    return 0;
}
