/*
 * Tests and counts one field's values record by record. Accepting a record loads its values into
 * current_, and marking then adds one to the counters of exactly those values, so a mark belongs
 * after the accept of the same record. The factory at the end turns a query into enabled and
 * disabled counters, and picks the interval or the single variant. When the result carries a query
 * of its own, it wraps that in a quality test instead.
 */
#include "dast/count/dast_count_iterator.h"

#include <algorithm>

#include "dast/base/dast_base_field.h"
#include "dast/count/dast_count.h"
#include "dast/method/dast_info_map.h"
#include "tera/result/query.h"
#include "tera/result/result.h"

SingleCountIterator::SingleCountIterator(DastBaseField* field, std::vector<int> counters, bool restricted)
    : field_(field), counters_(std::move(counters)), restricted_(restricted) {
    // Marking can turn a counter of -1 into 1, so the restriction is tested on this untouched
    // copy. It is taken from the member because the parameter has already been moved from.
    enabled_ = counters_;
}

bool SingleCountIterator::read_row(uint32_t row) {
    if (++calls_ % 4096 == 0) scratch_.free_all();
    uint32_t buffer[COUNT_MAX_RECORD_VALUES];
    const uint32_t* vals = nullptr;
    const int n = std::min(field_->get_record_infos(row, &vals, &scratch_, buffer, COUNT_MAX_RECORD_VALUES,
                                                    nullptr, nullptr, true),
                           COUNT_MAX_RECORD_VALUES);
    // The values are copied, so freeing scratch_ on a later call cannot invalidate current_. A
    // negative n gives an empty list.
    current_.assign(vals, vals + std::max(n, 0));
    if (!restricted_) return true;
    // One enabled value is enough; values beyond the table count as disabled.
    for (uint32_t v : current_)
        if (v < enabled_.size() && enabled_[v] == 0) return true;
    return false;
}

bool SingleCountIterator::accept(uint32_t record) {
    const bool ok = read_row(field_->get_record_info(record));
    return ok && (!restricted_ || !current_.empty());
}

void SingleCountIterator::mark() {
    for (uint32_t v : current_) {
        if (v >= counters_.size()) continue;
        int& c = counters_[v];
        // Every current value is counted, disabled ones too: -1 becomes 1, then 2.
        c = c < 0 ? 1 : c + 1;
    }
}

int SingleCountIterator::get_counts(const int** out) {
    *out = counters_.data();
    return int(counters_.size());
}

IntervalCountIterator::IntervalCountIterator(DastBaseField* field, std::vector<int> counters, bool restricted)
    : SingleCountIterator(field, std::move(counters), restricted) {}

bool IntervalCountIterator::accept(uint32_t record) {
    // The half-open range starts as 0 to 0, so the first record is always read. Later records of
    // the same interval reuse the answer, and current_ still holds their values for marking.
    if (record >= from_ && record < to_) return cached_;
    uint32_t row = record;
    from_ = record;
    to_ = record + 1;
    if (field_->infoMap) DastInfoMap::record_to_row_range(field_->infoMap, record, &row, &from_, &to_);
    if (to_ <= record) to_ = record + 1;
    // Unlike the single iterator, this refuses a record without values even when nothing is
    // restricted.
    cached_ = read_row(row) && !current_.empty();
    return cached_;
}

QueryCountIterator::QueryCountIterator(std::unique_ptr<SingleCountIterator> inner, TeraResult* result,
                                       DastBaseField* field)
    : inner_(std::move(inner)), result_(result), field_(field) {}

bool QueryCountIterator::accept(uint32_t record) {
    if (!inner_->accept(record)) return false;
    TeraQuery* q = result_->query;
    for (uint32_t v : inner_->current()) {
        int quality = q->eval_id(int(v));
        // A negative quality from the number means the value's string has to be evaluated.
        if (quality < 0) {
            const char* s = field_->get_string(v, &scratch_);
            quality = q->eval(s ? s : "");
        }
        if (result_->accept_quality(quality)) return true;
    }
    return false;
}

std::unique_ptr<CountIterator> dast_create_count_iterator(DastBaseField* field, const char* query,
                                                          TeraResult* result) {
    const int n = CountRequest::value_count(field);
    if (query && !*query) query = nullptr;
    DastFieldLimits parts;
    AceAttach arena;
    if (query && !(result && result->query)) field->get_limits(&parts, query, &arena);
    // With limits, all values start disabled and the half-open ranges switch theirs on: five
    // values with limits 1 to 3 give -1, 0, 0, -1, -1.
    std::vector<int> counters(size_t(std::max(n, 0)), parts.count > 0 ? -1 : 0);
    for (int i = 0; i < parts.count; ++i)
        for (uint32_t v = parts.limits[i].lo; v < parts.limits[i].hi && v < counters.size(); ++v)
            counters[v] = 0;
    const bool restricted = parts.count > 0;
    std::unique_ptr<SingleCountIterator> it;
    if (field->is_interval_mapped())
        it = std::make_unique<IntervalCountIterator>(field, std::move(counters), restricted);
    else
        it = std::make_unique<SingleCountIterator>(field, std::move(counters), restricted);
    if (result && result->query) return std::make_unique<QueryCountIterator>(std::move(it), result, field);
    return it;
}
