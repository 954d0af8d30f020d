// The reevaluation of collected intervals: see dare_flex_reeval.h.
#include "dare/flex/dare_flex_reeval.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <future>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/thread.h"
#include "ace/core/time_analysis.h"
#include "dare/flex/dare_flex_creator.h"
#include "dare/result/dare_field.h"
#include "dare/session/dare_flex_config.h"
#include "dast/base/dast_base_field.h"
#include "dast/method/dast_quality_cache.h"
#include "tera/result/query.h"
#include "tera/result/scan_graph.h"

void DareFlexDynCaches::clear() {
    for (auto& v : byOutput)
        for (DastDynFlexCache* c : v) delete c;
    byOutput.clear();
}

bool dare_flex_needs_reeval(const DareFlexState& state, const DareFlexRegion* region) {
    return region || state.markedMask || state.amortizedMask;
}

namespace {

uint64_t bit_of(int f) {
    return f >= 0 && f < DARE_FLEX_MAX_PARTS ? uint64_t(1) << f : 0;
}

// The base field an output reads its records' values from: its first
// linked DareField's.
DastBaseFieldRecall* output_field(const DareFlexOutput& out) {
    for (const DareField* f : out.linked)
        if (f && f->baseField) return f->baseField;
    return nullptr;
}

// Quality levels of a DareField: its rescale of quality q at [q + 2], 0 for
// the unknown qualities -2 and -1.
using Levels = std::vector<int>;
Levels levels_of(const DareField* f) {
    Levels l(258, 0);
    for (int q = 0; q < 256; ++q) l[size_t(q + 2)] = f->rescale_quality(q);
    return l;
}

// What every reevaluation part reads.
struct Shared {
    const DareFlexReevalInput* in;
    uint64_t mask;                             // fields reevaluated
    std::vector<std::vector<Levels>> levels;   // per output and linked field
    std::vector<DastBaseFieldRecall*> fields;  // per output: where its records' values are read
    int numParts;                              // of the state (the region's parts in a region)
};

class Worker {
  public:
    Worker(const Shared& s, DareFlexIntervalHeap* out, std::vector<std::vector<DastDynFlexCache*>>* dyn)
        : s_(s),
          st_(*s.in->state),
          out_(out),
          dyn_(dyn),
          mem_(out->record_size(), 0),
          rec_(reinterpret_cast<DareFlexInterval*>(mem_.data())),
          offset_(s.in->region ? s.in->region->from : 0) {}

    int run(DareFlexIntervalHeap* collected) {
        int q = 0;
        while (DareFlexInterval* list = collected->fetch_group(&q)) {
            // A group's records lie anywhere in the base: the cells rating
            // them reads are fetched some intervals ahead, which leaves the
            // order of the work and its results as they are.
            group_.clear();
            for (DareFlexInterval* iv = list; iv; iv = iv->next) group_.push_back(iv);
            const size_t n = group_.size();
            for (size_t i = 0; i < n; ++i) {
                if (i + kAhead < n) prefetch(i + kAhead, 0);
                if (i + kAhead / 2 < n) prefetch(i + kAhead / 2, 1);
                DareFlexInterval* iv = group_[i];
                if (needs_rating(iv)) {
                    rate_records(iv);
                    ++reevaluated_;
                } else {
                    out_->push(out_->copy_record(iv));
                    ++passed_;
                }
            }
        }
        return 0;
    }
    int64_t reevaluated() const { return reevaluated_; }
    int64_t passed() const { return passed_; }

  private:
    bool needs_rating(const DareFlexInterval* iv) const {
        return s_.in->region || iv->potential > 0 || iv->pendingMask || (st_.mandatoryMask & ~iv->fieldsMask);
    }
    // Step 0 asks for the first cells rate_records reads of the first
    // record of the group's interval at (its values in the output fields,
    // the amortized queries' cells), step 1 for those that depend on them.
    void prefetch(size_t at, int step) {
        const DareFlexInterval* iv = group_[at];
        if (!needs_rating(iv) || iv->from >= iv->to) return;
        const uint32_t r = iv->from;
        if (step == 0 && (iv->potential > 0 || s_.in->region)) {
            // The outputs rating iv reads: the marked ones for its
            // potentials, in a region those it does not hit there.
            const uint64_t read =
                (iv->potential > 0 ? st_.markedMask : 0) | (s_.in->region ? s_.mask & ~iv->fieldsMask : 0);
            const std::vector<DareFlexOutput>& outs = *s_.in->outputs;
            for (size_t o = 0; o < outs.size(); ++o)
                if (DastBaseFieldRecall* bf = s_.fields[o]; bf && (read & bit_of(outs[o].bfid)))
                    bf->prefetch_record(r);
        }
        const std::vector<TeraAmortizedQuery*>* aq = s_.in->amortized;
        if (!iv->pendingMask || !aq) return;
        const std::vector<DareFlexInput>& inputs = *s_.in->inputs;
        for (size_t j = 0; j < inputs.size() && j < aq->size(); ++j) {
            const TeraAmortizedQuery* query = (*aq)[j];
            const DareFlexInput& input = inputs[j];
            if (!query || input.fields.empty() || !input.fields[0] || !input.fields[0]->baseField) continue;
            DastBaseFieldRecall* bf = input.fields[0]->baseField;
            // A BASIC field's first info of a record is its row. Step 1 of
            // an interval past the first kAhead follows its step 0, whose
            // row it takes (a field with an info map looks the row up).
            if (!bf->is_basic()) continue;
            const size_t place = (at % kAhead) * inputs.size() + j;
            if (aheadRows_.size() < kAhead * inputs.size()) aheadRows_.resize(kAhead * inputs.size());
            if (step == 0 || at < kAhead) aheadRows_[place] = bf->get_record_info(r);
            query->prefetch(aheadRows_[place], step);
        }
    }
    DastDynFlexCache* dyn(size_t o, size_t k) const {
        return o < dyn_->size() && k < (*dyn_)[o].size() ? (*dyn_)[o][k] : nullptr;
    }
    // The base ids of record r in output o's base field; their number.
    int base_ids(size_t o, uint32_t r, const uint32_t** ids) {
        DastBaseFieldRecall* bf = s_.fields[o];
        if (!bf) return 0;
        const int n = bf->get_record_infos(bf->get_record_info(r), ids, &scratch_, buffer_, kBuffer, nullptr,
                                           nullptr, false);
        return std::max(n, 0);
    }

    // Region: an output field the record does not hit inside the region
    // takes, as one hit of the field, the best cached match of the record's
    // values that reaches into the region (the collection uses only matches
    // wholly inside it). Matches elsewhere in a long text are left out:
    // they name other things as often as the record's.
    void rate_region_fields(DareFlexInterval* rec, uint32_t r, uint64_t spared) {
        const std::vector<DareFlexOutput>& outs = *s_.in->outputs;
        for (size_t o = 0; o < outs.size(); ++o) {
            const DareFlexOutput& out = outs[o];
            const uint64_t bit = bit_of(out.bfid);
            if (out.linked.empty() || !(s_.mask & bit) || (rec->fieldsMask & bit)) continue;
            const uint32_t* ids = nullptr;
            const int n = base_ids(o, r, &ids);
            int best = -1;
            for (size_t k = 0; k < out.linked.size(); ++k) {
                DareField* f = out.linked[k];
                if (!f || !f->flexCache) continue;
                // The region in the input's positions.
                const int first = k < out.linkedFirstPart.size() ? out.linkedFirstPart[k] : 0;
                const int from = s_.in->region->from - first, to = s_.in->region->to - first;
                for (int i = 0; i < n; ++i)
                    for (const CacheEntry* e = f->flexCache->get_entries(ids[i]); e; e = e->next)
                        if (e->start < to && e->start + e->length > from && e->quality > 0)
                            best = std::max(best, f->rescale_quality(e->quality));
            }
            if (best <= 0) continue;
            rec->queryLength += out.weight * 255;
            rec->entryLength += out.weight * 255;
            rec->matchLength += out.weight * best;
            rec->fieldsMask |= bit;
            // Its penalty leaves the figures that held it.
            if (!(spared & bit)) rec->entryLength -= st_.mandatoryPenalty[size_t(out.bfid)];
        }
    }

    // Mandatory penalties of a rated record: every mandatory field that it
    // does not hit pays its penalty when the record's figures do not hold it
    // yet (spared: a record rated afresh holds none, a collected one holds
    // those of the fields neither marked nor hit there); a MANDATORY field
    // whose value is empty counts as hit.
    void penalties(uint32_t r, uint64_t spared, DareFlexInterval* rec) {
        for (uint64_t left = st_.mandatoryMask & ~rec->fieldsMask; left; left &= left - 1) {
            const int f = std::countr_zero(left);
            const uint64_t bit = uint64_t(1) << f;
            const int pen = st_.mandatoryPenalty[size_t(f)];
            if (!pen) continue;
            if (!(st_.absoluteMask & bit)) {
                DastBaseFieldRecall* bf = field_of_bfid(f);
                if (dare_flex_record_is_empty(bf, r)) {
                    rec->fieldsMask |= bit;
                    continue;
                }
            }
            if (spared & bit) rec->entryLength += pen;
        }
    }
    DastBaseFieldRecall* field_of_bfid(int bfid) const {
        const std::vector<DareFlexOutput>& outs = *s_.in->outputs;
        for (size_t o = 0; o < outs.size(); ++o)
            if (outs[o].bfid == bfid) return s_.fields[o];
        return nullptr;
    }
    void keep(DareFlexInterval* rec) {
        rec->quality = st_.quality(rec->queryLength, rec->matchLength, rec->entryLength, 0);
        if (rec->quality < st_.minValue) return;
        out_->push(out_->copy_record(rec));
    }

    // The fields that hold assigned parts in rec.
    uint64_t assigned_fields(const DareFlexInterval* rec) const {
        uint64_t m = 0;
        for (int p = 0; p < s_.numParts; ++p)
            if (rec->partsMask & (uint64_t(1) << p))
                m |= bit_of(DareFlexIterator::packed_field(rec->assign()[p]));
        return m;
    }

    // The coverage of the query parts of the input from firstPart on, as
    // seen by a hit of field bfid: per part the match share of its
    // assignment, marked as this field's own (not to be taken) or another's.
    void coverage(const DareFlexInterval* rec, int firstPart, int bfid, uint32_t* cov) const {
        for (int i = 0; i < DastFlexCache::MAX_POSITIONS; ++i) {
            const int p = firstPart + i;
            cov[i] = 0;
            if (p < 0 || p >= s_.numParts || !(rec->partsMask & (uint64_t(1) << p))) continue;
            const int a = rec->assign()[p];
            const uint32_t value = uint32_t(std::max(DareFlexIterator::packed_match(a), 1));
            const uint32_t other = DareFlexIterator::packed_field(a) == bfid ? 0u : 1u;
            cov[i] = value | (other << 24);
        }
    }

    // Adds the hit of field bfid at confidence c and weight w over the
    // query parts of mask: a part takes it when unassigned or assigned to
    // another field with a smaller match share.
    void add_hit(DareFlexInterval* rec, int bfid, int w, int c, uint64_t mask) {
        const int n = std::popcount(mask);
        if (n <= 0 || c <= 0) return;
        const int share = std::min(c * w / n, 0xFFFF);
        const int query = share * 255 / c;
        for (int p = 0; p < s_.numParts; ++p) {
            const uint64_t bit = uint64_t(1) << p;
            if (!(mask & bit)) continue;
            int* a = &rec->assign()[p];
            if (rec->partsMask & bit) {
                if (DareFlexIterator::packed_field(*a) == bfid || DareFlexIterator::packed_match(*a) >= share)
                    continue;
                if (!(rec->pendingMask & bit)) {
                    const int m = DareFlexIterator::packed_match(*a),
                              pc = DareFlexIterator::packed_confidence(*a);
                    const int qc = pc ? m * 255 / pc : 0;
                    rec->queryLength -= qc;
                    rec->matchLength -= m;
                    rec->entryLength -= qc;
                }
            } else if (st_.potential[size_t(p)] <= 0) {
                rec->queryLength -= st_.unassigned[size_t(p)];
            }
            *a = DareFlexIterator::pack(bfid, c, share);
            rec->partsMask |= bit;
            rec->pendingMask &= ~bit;
            rec->queryLength += query;
            rec->matchLength += share;
            rec->entryLength += query;
        }
    }

    // The potentials of rec turned into the real hits of the marked fields.
    void rate_potentials(DareFlexInterval* rec, uint32_t r) {
        const std::vector<DareFlexOutput>& outs = *s_.in->outputs;
        uint32_t cov[DastFlexCache::MAX_POSITIONS];
        for (size_t o = 0; o < outs.size(); ++o) {
            const DareFlexOutput& out = outs[o];
            const uint64_t bit = bit_of(out.bfid);
            if (!(st_.markedMask & bit) || out.linked.empty()) continue;
            if (!out.additive && (assigned_fields(rec) & bit)) continue;
            const uint32_t* ids = nullptr;
            const int n = base_ids(o, r, &ids);
            int best = 0;
            uint64_t bestMask = 0;
            for (size_t k = 0; k < out.linked.size(); ++k) {
                DareField* f = out.linked[k];
                if (!f || !f->flexCache) continue;
                // The input's first part, counted from the region's first part.
                const int first = (k < out.linkedFirstPart.size() ? out.linkedFirstPart[k] : 0) - offset_;
                // The coverage changes only when an additive hit is added.
                coverage(rec, first, out.bfid, cov);
                for (int i = 0; i < n; ++i) {
                    uint64_t m = 0;
                    const int c = f->flexCache->get_best_region(ids[i], &m, cov, out.weight, dyn(o, k),
                                                                s_.levels[o][k].data(), 0);
                    if (c <= 0 || !m) continue;
                    const uint64_t parts =
                        first >= 0 ? (first < 64 ? m << first : 0) : (first > -64 ? m >> -first : 0);
                    if (out.additive) {
                        add_hit(rec, out.bfid, out.weight, c, parts);
                        coverage(rec, first, out.bfid, cov);
                    } else if (c > best) {
                        best = c;
                        bestMask = parts;
                    }
                }
            }
            if (best > 0) add_hit(rec, out.bfid, out.weight, best, bestMask);
        }
    }

    // The pending parts of every input with an amortized query rated by
    // that query over the record's values: one hit over its parts.
    void rate_amortized(DareFlexInterval* rec, uint32_t r) {
        const std::vector<DareFlexInput>& inputs = *s_.in->inputs;
        const std::vector<TeraAmortizedQuery*>* aq = s_.in->amortized;
        if (!aq) return;
        for (size_t j = 0; j < inputs.size() && j < aq->size(); ++j) {
            TeraAmortizedQuery* query = (*aq)[j];
            const DareFlexInput& input = inputs[j];
            if (!query || input.fields.empty() || !input.fields[0] || !input.fields[0]->baseField) continue;
            const int bfid = input.fields[0]->id;
            const int n = input.num_parts();
            // values_ holds zeros between the calls: only the input's
            // positions inside the state's parts are walked (a region's few
            // of a long text's many) and cleared again after the rating.
            if (values_.size() < size_t(std::max(n, 0))) values_.resize(size_t(n), 0);
            uint64_t parts = 0;
            int lo = n, hi = -1;
            const int first = std::max(0, offset_ - input.firstPart);
            const int end = std::min(n, s_.numParts + offset_ - input.firstPart);
            for (int i = first; i < end; ++i) {
                const int p = input.firstPart + i - offset_;
                const uint64_t bit = uint64_t(1) << p;
                const int a = rec->assign()[p];
                if (!(rec->pendingMask & bit) || DareFlexIterator::packed_field(a) != bfid) continue;
                values_[size_t(i)] = DareFlexIterator::packed_confidence(a);
                parts |= bit;
                lo = std::min(lo, i);
                hi = std::max(hi, i);
            }
            if (!parts) continue;
            struct Clear {
                std::vector<int>& v;
                int lo, hi;
                ~Clear() { std::fill(v.begin() + lo, v.begin() + hi + 1, 0); }
            } clear{values_, lo, hi};
            DastBaseFieldRecall* bf = input.fields[0]->baseField;
            const uint32_t* ids = nullptr;
            const int k = bf->get_record_infos(bf->get_record_info(r), &ids, &scratch_, buffer_, kBuffer,
                                               nullptr, nullptr, false);
            DastDynFlexCache* cache = amortized_cache(bfid, input.fields[0]);
            int best = 0;
            for (int i = 0; i < k; ++i) {
                const int q = std::clamp(query->evaluate(values_.data(), ids[i], 1), 0, 255);
                if (cache) cache->add_entry(ids[i], q, lo, hi - lo + 1);
                best = std::max(best, q);
            }
            if (st_.verboseRecord == r && size_t(bfid) < st_.amortizedQuality.size())
                st_.amortizedQuality[size_t(bfid)] = best;
            const int w = input.weights.empty() ? 0 : input.weights[0];
            rec->matchLength += w * best;
            rec->queryLength += w * 255;
            rec->entryLength += w * 255;
            rec->pendingMask &= ~parts;
        }
    }
    // The dynamic cache of DareField f on output bfid.
    DastDynFlexCache* amortized_cache(int bfid, const DareField* f) const {
        const std::vector<DareFlexOutput>& outs = *s_.in->outputs;
        for (size_t o = 0; o < outs.size(); ++o) {
            if (outs[o].bfid != bfid) continue;
            for (size_t k = 0; k < outs[o].linked.size(); ++k)
                if (outs[o].linked[k] == f) return dyn(o, k);
        }
        return nullptr;
    }

    // Every record of iv rated with the real hits of its potentials, its
    // amortized parts and its mandatory fields.
    void rate_records(const DareFlexInterval* iv) {
        const uint64_t before = assigned_fields(iv);
        // The fields whose penalty the collected figures spared: marked
        // ones and those hit there.
        const uint64_t spared = st_.markedMask | iv->fieldsMask;
        // Fields hit without a part (empty values of mandatory fields) keep
        // their bit when the mask is rebuilt from the assignments.
        const uint64_t withoutParts = iv->fieldsMask & ~st_.markedMask & ~before;
        for (uint32_t r = iv->from; r < iv->to; ++r) {
            scratch_.free_all();
            std::memcpy(static_cast<void*>(rec_), iv, sizeof(DareFlexInterval));
            std::memcpy(rec_->assign(), iv->assign(), sizeof(int) * size_t(s_.numParts));
            rec_->from = r;
            rec_->to = r + 1;
            if (iv->potential > 0) rate_potentials(rec_, r);
            if (iv->pendingMask) rate_amortized(rec_, r);
            rec_->fieldsMask = assigned_fields(rec_) | withoutParts;
            if (s_.in->region) rate_region_fields(rec_, r, spared);
            if (!st_.passes_filters(rec_->fieldsMask)) continue;
            for (int p = 0; p < s_.numParts; ++p)
                if (st_.potential[size_t(p)] > 0 && !(rec_->partsMask & (uint64_t(1) << p)))
                    rec_->queryLength += st_.unassigned[size_t(p)];
            rec_->potential = 0;
            penalties(r, spared, rec_);
            keep(rec_);
        }
    }

    static constexpr int kBuffer = 256;
    static constexpr size_t kAhead = 8;  // intervals between step 0 and the rating
    const Shared& s_;
    DareFlexState& st_;
    DareFlexIntervalHeap* out_;
    std::vector<std::vector<DastDynFlexCache*>>* dyn_;
    std::vector<char> mem_;
    DareFlexInterval* rec_;
    int offset_;  // a region's first part: the parts of rec_ count from it
    AceAttach scratch_;
    uint32_t buffer_[kBuffer];
    std::vector<int> values_;               // rate_amortized's part confidences, kept across records
    std::vector<DareFlexInterval*> group_;  // the intervals of the group being rated
    std::vector<uint32_t> aheadRows_;       // prefetch's rows by place in the group % kAhead and input
    int64_t reevaluated_ = 0;
    int64_t passed_ = 0;
};

}  // namespace

uint64_t dare_flex_reeval_mask(const DareFlexReevalInput& in) {
    uint64_t mask = in.state->amortizedMask | in.state->alwaysHitMask;
    if (in.region)
        for (const DareFlexOutput& out : *in.outputs)
            for (const DareField* f : out.linked)
                if (f && f->flexCache) mask |= bit_of(out.bfid);
    return mask;
}

int dare_flex_reevaluate(const DareFlexReevalInput& in, DareFlexIntervalHeap* collected, int parts,
                         std::unique_ptr<DareFlexIntervalHeap>* rated, DareFlexDynCaches* caches,
                         int64_t* reevaluated, AceReporter*) {
    if (!in.state || !in.outputs || !in.inputs || !collected || !rated || !caches) return -1;
    AceTimeSection section("EVALUATE_INTERVALS");
    parts = std::clamp(parts, 1, DARE_FLEX_MAX_PARTS);
    Shared s{&in, dare_flex_reeval_mask(in), {}, {}, std::min(in.state->numParts, DARE_FLEX_MAX_PARTS)};
    time_analysis_printf(0, ACE_TA_MESSAGE, "Creating caches for reeval mask %#016llx",
                         static_cast<unsigned long long>(s.mask));
    const std::vector<DareFlexOutput>& outs = *in.outputs;
    caches->clear();
    caches->byOutput.resize(outs.size());
    for (size_t o = 0; o < outs.size(); ++o) {
        const DareFlexOutput& out = outs[o];
        s.fields.push_back(output_field(out));
        s.levels.emplace_back();
        for (const DareField* f : out.linked) {
            s.levels.back().push_back(f ? levels_of(f) : Levels(258, 0));
            DastDynFlexCache* c = nullptr;
            if (f && (s.mask & bit_of(out.bfid))) c = new DastDynFlexCache(0, std::max(in.queryParts, 1));
            caches->byOutput[o].push_back(c);
        }
    }
    // Parts after the first work on empty clones of the first's caches.
    std::vector<DareFlexDynCaches> clones(size_t(parts - 1));
    for (auto& c : clones) {
        c.byOutput.resize(outs.size());
        for (size_t o = 0; o < outs.size(); ++o)
            for (DastDynFlexCache* d : caches->byOutput[o])
                c.byOutput[o].push_back(d ? d->clone_empty() : nullptr);
    }
    std::vector<std::unique_ptr<DareFlexIntervalHeap>> heaps;
    for (int t = 0; t < parts; ++t) heaps.push_back(std::make_unique<DareFlexIntervalHeap>(s.numParts));
    std::vector<std::unique_ptr<Worker>> workers;
    for (int t = 0; t < parts; ++t)
        workers.push_back(std::make_unique<Worker>(
            s, heaps[size_t(t)].get(), t == 0 ? &caches->byOutput : &clones[size_t(t - 1)].byOutput));
    time_analysis_printf(0, ACE_TA_MESSAGE, "%s", "Starting reevaluation parts");
    if (parts == 1) {
        workers[0]->run(collected);
    } else {
        std::vector<std::future<int>> rc;
        const AceLentHolds lent;  // the parts work under this thread's shared holds
        for (int t = 0; t < parts; ++t)
            rc.push_back(std::async(std::launch::async, [&, t] {
                AceLentWorkerScope scope(lent);
                return workers[size_t(t)]->run(collected);
            }));
        ace_wait_futures_serving(rc);  // calls handed to this thread are served meanwhile
        int failed = 0;
        for (int t = 0; t < parts; ++t)
            if (rc[size_t(t)].get() < 0) failed = 1;
        ace_alloc_reclaim();
        if (failed) return ace_check_failed(__FILE__, __LINE__, "eval_rc[t].get()", -1, -1);
        time_analysis_printf(0, ACE_TA_MESSAGE, "%s", "Merging parts");
        for (int t = 1; t < parts; ++t) {
            heaps[0]->merge(heaps[size_t(t)].get());
            for (size_t o = 0; o < outs.size(); ++o)
                for (size_t k = 0; k < caches->byOutput[o].size(); ++k)
                    if (DastDynFlexCache* d = caches->byOutput[o][k]) {
                        DastDynFlexCache* other = clones[size_t(t - 1)].byOutput[o][k];
                        d->merge(other);
                        // The matches of the part's graph too (the entries
                        // alone do not carry them).
                        if (other) d->get_graph()->merge(other->get_graph());
                    }
        }
    }
    int64_t done = 0, passed = 0;
    for (const auto& w : workers) {
        done += w->reevaluated();
        passed += w->passed();
    }
    time_analysis_printf(0, ACE_TA_MESSAGE, "Added %d intervals and reevaluated %d intervals",
                         int(done + passed), int(done));
    time_analysis_printf(0, ACE_TA_MESSAGE, "Reeval fields mask is %#016llx",
                         static_cast<unsigned long long>(in.state->markedMask));
    // The parts' records in one order whatever the number of parts.
    heaps[0]->sort_buckets();
    if (reevaluated) *reevaluated = done;
    *rated = std::move(heaps[0]);
    return 0;
}
