/*
 * Counts values through a chain of workers. The storage workers hold one counter per value, in an
 * array or a map, and leave the arithmetic to the rule functions, which also report how much the
 * running total changes. Wrappers sit in front and drop repeated record and value pairs, or filter
 * by quality and collect record numbers, before passing a count to the inner worker. The
 * array-based workers need init first, because values outside their size are refused.
 */
#include "dast/count/dast_count_worker.h"

#include <algorithm>
#include <cstring>

#include "ace/core/time_analysis.h"
#include "dast/base/dast_base_field.h"
#include "dast/count/dast_count.h"
#include "dast/count/dast_count_cands.h"
#include "tera/result/query.h"
#include "tera/result/result.h"

// ---------------------------------------------------------------------------
// Rules

int CountRuleOps::apply(int* counter, bool first, int amount, int* counted) const {
    // The return value is the change to the caller's total. Under MAX, amounts 5 and then 8 return
    // 5 and 3, so the total stays equal to the sum of the counters; under MIN, 8 and then 5 return
    // 8 and -3.
    switch (rule) {
        case CountRule::INCREMENT:
            amount = 1;
            [[fallthrough]];
        case CountRule::ADD:
            if (first) ++*counted;
            *counter += amount;
            return amount;
        case CountRule::MAX:
        case CountRule::MIN: {
            // Counter and counted stay untouched, so the next real amount is still treated as the
            // first.
            if (amount < 0) return 0;  // a missing related value
            if (first) {
                ++*counted;
                *counter = amount;
                return amount;
            }
            const int old = *counter;
            *counter = rule == CountRule::MAX ? std::max(old, amount) : std::min(old, amount);
            return *counter - old;
        }
        case CountRule::SUM:
            if (amount < 0) return 0;
            // The first amount replaces the empty marker instead of being added to it.
            if (first) {
                ++*counted;
                *counter = amount;
            } else {
                *counter += amount;
            }
            return amount;
    }
    return 0;
}

// Folds the count a of one more value into acc, where a negative number means missing. Under SUM,
// folding -1, 4 and 3 into an acc of -1 gives -1, 4 and 7.
int CountRuleOps::combine(int acc, int a) const {
    switch (rule) {
        case CountRule::INCREMENT:
        case CountRule::ADD:
            return acc >= 0 && a > 0 ? acc + a : acc;
        case CountRule::MAX:
            return a < 0 || a < acc ? acc : a;
        case CountRule::MIN:
            // A missing value (negative) never replaces a real one, and a
            // real minimum of 0 stays.
            if (a < 0) return acc;
            return acc < 0 ? a : std::min(acc, a);
        case CountRule::SUM:
            if (a < 0) return acc;
            return acc < 0 ? a : acc + a;
    }
    return acc;
}

// ---------------------------------------------------------------------------
// Plain workers and the dense storage

int PlainCountWorker::get_records(int, uint32_t** out, AceAttach*) {
    *out = nullptr;
    return 0;
}

const char* PlainCountWorker::value_string(int value, AceAttach* arena) {
    return field_ && value >= 0 ? field_->get_string(uint32_t(value), arena) : nullptr;
}

int DenseCountWorker::init(int n) {
    if (n <= 0) return -1;
    AceTimeSection section("COUNT_WORKER_INIT");
    n_ = n;
    // The empty marker has to differ from -1, which means disabled and would block all counting.
    counters_.assign(size_t(n), ops_.empty());
    return n;
}

// Returns 1 when the value is in range and enabled, even if the rule ignored a negative amount.
int DenseCountWorker::count(int record, int value, int amount) {
    if (value < 0 || value >= n_) return 0;
    int& c = counters_[size_t(value)];
    if (c == -1) return 0;  // disabled values are never counted
    const bool first = c == ops_.empty();
    total_ += ops_.apply(&c, first, amount, &counted_);
    return 1;
}

int DenseCountWorker::quality(int value) {
    if (value < 0 || value >= n_) return 0;
    const int c = counters_[size_t(value)];
    return c < 0 || (ops_.relation() && c == -2) ? 0 : 255;
}

int DenseCountWorker::get_count(int value) {
    if (value < 0 || value >= n_) return -1;
    const int c = counters_[size_t(value)];
    if (ops_.relation()) return c;
    // Relation rules hand out negative counters unchanged; otherwise they all become -1, while 0
    // stays 0.
    return c < 0 ? -1 : c;
}

bool DenseCountWorker::is_disabled(int value) {
    return value < 0 || value >= n_ || counters_[size_t(value)] == -1;
}

void DenseCountWorker::enable_range(int from, int to) {
    from = std::max(from, 0);
    to = std::min(to, n_);
    // Only disabled counters are reset, so values already counted keep their counts.
    for (int i = from; i < to; ++i)
        if (counters_[size_t(i)] == -1) counters_[size_t(i)] = ops_.empty();
}

// Overwrites the counts in the clipped half-open range; enabling it again starts from empty.
// total_ and counted_ are not adjusted.
void DenseCountWorker::disable_range(int from, int to) {
    from = std::max(from, 0);
    to = std::min(to, n_);
    for (int i = from; i < to; ++i) counters_[size_t(i)] = -1;
}

// ---------------------------------------------------------------------------
// Sparse storage

int SparseCountWorker::init(int n) {
    if (n <= 0) return -1;
    AceTimeSection section("COUNT_WORKER_INIT");
    n_ = n;
    return n;
}

int SparseCountWorker::count(int record, int value, int amount) {
    if (value < 0 || (n_ > 0 && value >= n_)) return 0;
    auto [it, inserted] = counters_.try_emplace(value, ops_.empty());
    // An entry can exist and still be empty: under MAX an amount of -1 creates it without filling
    // it, and a following 7 must still count as the first.
    total_ += ops_.apply(&it->second, inserted || it->second == ops_.empty(), amount, &counted_);
    return 1;
}

int SparseCountWorker::quality(int value) {
    auto it = counters_.find(value);
    if (it == counters_.end() || it->second < 0) return 0;
    return 255;
}

int SparseCountWorker::get_count(int value) {
    auto it = counters_.find(value);
    const int c = it == counters_.end() ? -2 : it->second;
    if (ops_.relation()) return c;
    // Here 0 also becomes -1, unlike in the dense storage.
    return c < 1 ? -1 : c;
}

// ---------------------------------------------------------------------------
// Wrappers

int WrapCountWorker::create_cands(CountCandCreator* creator) {
    return inner_ ? inner_->create_cands(creator) : 0;
}

int DedupCountWorker::init(int n) {
    return inner()->init(n);
}

bool DedupCountWorker::seen_distinct(int record, int value) {
    // The key holds the value in the upper and the record in the lower 32 bits, so value 2 with
    // record 5 is 0x200000005. All pairs are remembered, so repeats are found in any record order.
    return !pairs_.insert((uint64_t(uint32_t(value)) << 32) | uint32_t(record)).second;
}

int DedupCountWorker::count(int record, int value, int amount) {
    // Both tests also remember the pair, so it counts as seen even if the inner worker then
    // refuses it.
    if (distinct_ ? seen_distinct(record, value) : seen(record, value)) return 0;
    return inner()->count(record, value, amount);
}

int DenseDedupCountWorker::init(int n) {
    AceTimeSection section("INIT_DEDUP_WORKER");
    if (n > 0) last_.assign(size_t(n), -1);
    return DedupCountWorker::init(n);
}

bool DenseDedupCountWorker::seen(int record, int value) {
    // Reported as unseen, which leaves the decision to the inner worker.
    if (value < 0 || size_t(value) >= last_.size()) return false;
    // Only the last record per value is kept, so a value's repeats must arrive together: records
    // 7, 7, 9, 7 are passed on three times.
    int& last = last_[size_t(value)];
    if (last == record) return true;
    last = record;
    return false;
}

bool SparseDedupCountWorker::seen(int record, int value) {
    auto [it, inserted] = last_.try_emplace(value, record);
    if (inserted) return false;
    if (it->second == record) return true;
    it->second = record;
    return false;
}

int MarkingCountWorker::init(int n) {
    if (n <= 0) return -1;
    n_ = n;
    seen_.assign(size_t(n), 0);
    kept_.clear();
    kept_.reserve(size_t(std::max(capacity_, 0)));
    return n;
}

int MarkingCountWorker::count(int record, int value, int) {
    if (value < 0 || value >= n_ || seen_[size_t(value)]) return 0;
    seen_[size_t(value)] = 1;
    // The value is used up even when its record is already the last one kept. Pairs of record and
    // value 1/1, 1/2, 2/2, 3/3 keep records 1 and 3.
    if (!kept_.empty() && kept_.back() == uint32_t(record)) return 0;
    kept_.push_back(uint32_t(record));
    return 1;
}

// ---------------------------------------------------------------------------
// Complex counters

ComplexCounter::ComplexCounter(FullCountWorker* inner, TeraResult* primary, const CountOptions* options,
                               TeraResult* result, bool keep_qualities, DenseCountWorker* target)
    : WrapCountWorker(inner),
      result_(result),
      qualities_(keep_qualities && result && result->query),
      lists_(options && (options->flags & COUNT_RECORD_IDS)),
      firstOnly_(options && (options->flags & COUNT_FIRST_RECORD_ONLY)) {
    if (!primary) return;
    AceTimeSection section("CACHE_PRIMARY_RESULT");
    for (TeraCandGroup* g = primary->groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next) {
            const unsigned* infos = nullptr;
            const int n = c->get_infos(&infos);
            for (int i = 0; i < n; ++i) {
                const int value = int(infos[i]);
                if (target) target->enable(value);
                // Values of the primary result take their group's quality, so they need no
                // evaluation later; a later group overrides an earlier one.
                if (qualities_) hits_[value].quality = g->quality;
            }
        }
}

int ComplexCounter::rate(int value) {
    Hit& hit = hits_[value];
    if (hit.quality >= 0) return hit.quality;
    int q = result_->query->eval_id(value);
    if (q < 0) {
        const char* s = inner()->value_string(value, &scratch_);
        q = result_->query->eval(s ? s : "");
    }
    // A failed evaluation is stored as 0, so it is not repeated for the next record.
    hit.quality = std::max(q, 0);
    return hit.quality;
}

int ComplexCounter::count(int record, int value, int amount) {
    // Rating comes before the disabled test, so quality can answer for disabled values too.
    if (qualities_) rate(value);
    if (inner()->is_disabled(value)) return 0;
    if (qualities_ && !result_->accept_quality(hits_[value].quality)) return 0;
    const int rc = inner()->count(record, value, amount);
    // A record is listed only when the inner worker took the count, so pairs dropped by a
    // deduplicating inner worker do not appear twice.
    if (rc > 0 && lists_) {
        Hit& hit = hits_[value];
        if (!firstOnly_ || hit.records.empty()) hit.records.push_back(uint32_t(record));
    }
    return rc;
}

int ComplexCounter::quality(int value) {
    if (!qualities_) return inner()->quality(value);
    auto it = hits_.find(value);
    // -1 marks a value that was never rated, as opposed to a rating of 0.
    return it == hits_.end() ? -1 : it->second.quality;
}

int ComplexCounter::get_records(int value, uint32_t** out, AceAttach* arena) {
    *out = nullptr;
    if (!lists_) return 0;
    auto it = hits_.find(value);
    if (it == hits_.end() || it->second.records.empty()) return 0;
    const size_t n = it->second.records.size();
    *out = static_cast<uint32_t*>(arena->malloc(int64_t(n) * 4));
    std::memcpy(*out, it->second.records.data(), n * 4);
    return int(n);
}

int MethodCountWorker::attach(FullCountWorker* chain) {
    // The former chain is deleted here, so pointers into it become invalid.
    delete inner();
    set_inner(chain);
    return 0;
}
