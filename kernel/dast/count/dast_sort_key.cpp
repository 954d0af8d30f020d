/*
 * Gives records 64-bit sort keys and a comparison built on them. Keys come straight from the
 * field, or, where a sorter has to compute them, are worked out once for the given records and
 * cached in pages. The factory functions choose between the two and return null when the field or
 * the arguments allow no keys; the comparison then owns the key object.
 */
#include "dast/count/dast_sort_key.h"

#include <algorithm>
#include <climits>

#include "ace/container/id_map.h"
#include "dast/base/dast_base_field.h"
#include "dast/count/dast_abstraction_sorter.h"
#include "dast/method/dast_info_map.h"
#include "dast/method/dast_method.h"

// With a cache, a record outside the filled range gives -1, while one inside it that was not among
// the filled records gives 0.
int64_t DastSortKey::key(uint32_t record) const {
    if (!cached_) return field_->get_record_key(record);
    if (record < first_ || record > last_) return -1;
    const uint32_t off = record - first_;
    const auto& page = pages_[off / kPage];
    return page ? page[off % kPage] : 0;
}

// The record must lie within first_ to last_, which fill sets beforehand; nothing is checked here.
// Pages appear on first write, so gaps in a wide range cost little.
int64_t* DastSortKey::slot(uint32_t record) {
    const uint32_t off = record - first_;
    auto& page = pages_[off / kPage];
    if (!page) page = std::make_unique<int64_t[]>(kPage);  // zero-filled
    return &page[off % kPage];
}

void DastSortKey::fill(const uint32_t* records, int n, ContextSorter* sorter) {
    cached_ = true;
    if (n <= 0) return;
    first_ = *std::min_element(records, records + n);
    last_ = *std::max_element(records, records + n);
    pages_.clear();
    pages_.resize(size_t(last_ - first_) / kPage + 1);
    for (int i = 0; i < n; ++i)
        *slot(records[i]) = sorter ? sorter->key(records[i]) : field_->get_record_key(records[i]);
}

int AceKeyWrapperCompare::compare(uint32_t a, uint32_t b) const {
    int64_t ka = key_->key(a), kb = key_->key(b);
    // Negative keys sort last: -1, 7, 3 are ordered 3, 7, -1, and two negative ones compare equal.
    if (ka < 0) ka = INT64_MAX;
    if (kb < 0) kb = INT64_MAX;
    return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

bool dast_has_sort_keys(const DastBaseField* field) {
    if (!field || (field->fieldType & DastFieldFlags::NOT_AT_ALL)) return false;
    if (field->entryToBase) return true;
    return field->baseMethod && field->baseMethod->has_entry_infos();
}

std::unique_ptr<DastSortKey> dast_create_sort_key(DastBaseField* field, const uint32_t* records, int n,
                                                  int abstraction, ContextSorter* sorter,
                                                  const DastBaseRecallContextMap* context) {
    if (!dast_has_sort_keys(field) || n <= 0 || !records) return nullptr;
    const bool runMap = field->infoMap && field->infoMap->direction == 1;
    if (!sorter && (!field->infoMap || runMap || abstraction == 0))
        return std::make_unique<DastSortKey>(field);
    std::unique_ptr<ContextSorter> made;
    if (!sorter) {
        made = dast_make_abstraction_sorter(abstraction);
        if (!made) return nullptr;  // other abstraction types need a given sorter
        sorter = made.get();
    }
    // These are set on a given sorter too, and must be in place before fill asks it for keys.
    sorter->infoMap = field->infoMap;
    sorter->entryMap = field->entryToBase;
    sorter->method = field->baseMethod;
    sorter->set_abstraction(context);
    auto key = std::make_unique<DastSortKey>(field);
    // The keys are copied into the cache, so a sorter made here may end with this function.
    key->fill(records, n, sorter);
    return key;
}

std::unique_ptr<AceRecordCompare> dast_create_key_compare(DastBaseField* field, const uint32_t* records,
                                                          int n, int abstraction, ContextSorter* sorter,
                                                          const DastBaseRecallContextMap* context) {
    auto key = dast_create_sort_key(field, records, n, abstraction, sorter, context);
    if (!key) return nullptr;
    return std::make_unique<AceKeyWrapperCompare>(std::move(key));
}
