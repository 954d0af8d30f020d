#include "dast/count/dast_sort_key.h"

#include <climits>

#include "dast/base/dast_base_field.h"
#include "dast/method/dast_info_map.h"
#include "dast/method/dast_method.h"

int64_t DastSortKey::key(uint32_t record) const {
    return field_->get_record_key(record);
}

int AceKeyWrapperCompare::compare(uint32_t a, uint32_t b) const {
    int64_t ka = key_->key(a), kb = key_->key(b);
    if (ka < 0) ka = INT_MAX;
    if (kb < 0) kb = INT_MAX;
    return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

bool dast_has_sort_keys(const DastBaseField* field) {
    if (!field || (field->fieldType & DastFieldFlags::NOT_AT_ALL)) return false;
    if (field->entryToBase) return true;
    return field->baseMethod && field->baseMethod->has_entry_infos();
}

std::unique_ptr<DastSortKey> dast_create_sort_key(DastBaseField* field, const uint32_t* records, int n,
                                                  int abstraction, DastKeySorter* sorter) {
    if (!dast_has_sort_keys(field) || n <= 0 || !records) return nullptr;
    const bool runMap = field->infoMap && field->infoMap->direction == 1;
    // Keys through an abstraction sorter come with the derived bases.
    if (sorter || (field->infoMap && !runMap && abstraction != 0)) return nullptr;
    return std::make_unique<DastSortKey>(field);
}

std::unique_ptr<AceRecordCompare> dast_create_key_compare(DastBaseField* field, const uint32_t* records,
                                                          int n, int abstraction, DastKeySorter* sorter) {
    auto key = dast_create_sort_key(field, records, n, abstraction, sorter);
    if (!key) return nullptr;
    return std::make_unique<AceKeyWrapperCompare>(std::move(key));
}
