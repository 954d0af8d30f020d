/*
 * Maps detector ids from firstId upwards to base ids through two parallel arrays indexed by id -
 * firstId. The constructor sets up the array objects; instant_ext_create or load must then succeed
 * before append and collect_base_ids use them. Lookups expect ascending ids, skip those below
 * firstId by binary search and filter the rest by field position.
 */
#include "dast/instant/dast_detector_extension.h"

#include <algorithm>

#include "ace/core/exception.h"
#include "ace/core/mem.h"

DastInstantDetectExt::DastInstantDetectExt(AceFileMapMem* mem, int firstId) : firstId(firstId) {
    if (firstId < 0) return;
    detectToBase = std::make_unique<AceFileMapArray<uint32_t>>(mem, "ARRAL", 1024, 0xFFFFFFFFu);
    detectToField = std::make_unique<AceFileMapArray<uint8_t>>(mem, "ARRAT", 1024, uint8_t(255));
}

DastInstantDetectExt::~DastInstantDetectExt() = default;

int DastInstantDetectExt::instant_ext_create() {
    if (!has_arrays()) return 0;
    if (detectToBase->create() < 0)
        return ace_check_failed(__FILE__, __LINE__, "detectToBase->create()", -1, -1);
    if (detectToField->create() < 0)
        return ace_check_failed(__FILE__, __LINE__, "detectToField->create()", -1, -1);
    return 0;
}

int DastInstantDetectExt::load() {
    if (!has_arrays()) return 0;
    if (detectToBase->load() < 0) return ace_check_failed(__FILE__, __LINE__, "detectToBase->load()", -1, -1);
    if (detectToField->load() < 0)
        return ace_check_failed(__FILE__, __LINE__, "detectToField->load()", -1, -1);
    return 0;
}

int DastInstantDetectExt::append(uint32_t base_id, unsigned field_position) {
    // 255 is the value the constructor gives detectToField as its default, so positions end at
    // 254; the cast below would also turn 256 into 0.
    if (!has_arrays() || field_position > 254) return -1;
    unsigned k = detectToBase->count();
    // The sum is taken in 64 bits so that the returned int cannot overflow: with firstId 10, the
    // last k accepted is 0x7FFFFFF5.
    if (uint64_t(firstId) + k > 0x7FFFFFFFu) return -1;
    // The field byte first: an id is counted only once both are written.
    if (detectToField->set(k, static_cast<uint8_t>(field_position)) < 0) return -1;
    if (detectToBase->set(k, base_id) < 0) return -1;
    return firstId + static_cast<int>(k);
}

int DastInstantDetectExt::first_instant_position(const uint32_t* ids, int n) const {
    if (n <= 0 || !ids) return 0;
    if (firstId < 0) return -1;
    const uint32_t* p = std::lower_bound(ids, ids + n, static_cast<uint32_t>(firstId));
    return p == ids + n ? -1 : static_cast<int>(p - ids);
}

int DastInstantDetectExt::collect_base_ids(uint32_t** out, const uint32_t* ids, int n,
                                           unsigned field_position, AceAttach* arena) {
    *out = nullptr;
    if (!has_arrays() || !ids || n <= 0) return 0;
    int i = first_instant_position(ids, n);
    if (i < 0) return 0;
    // Both counts bound the ids read: an id past either is not (yet) one.
    unsigned count = std::min(detectToBase->count(), detectToField->count());
    auto field_of = [&](uint32_t id) -> int {
        // With firstId 10 and three entries, id 13 gives k = 3, which is not below count and
        // yields -1.
        uint32_t k = id - static_cast<uint32_t>(firstId);
        return k < count ? detectToField->get(k) : -1;
    };
    while (i < n && field_of(ids[i]) != static_cast<int>(field_position)) ++i;
    if (i >= n) return 0;
    // Allocated after the first match is found, so a search without one leaves *out null; n - i
    // bounds the matches still possible.
    auto* buffer = static_cast<uint32_t*>(arena->malloc(int64_t(n - i) * int64_t(sizeof(uint32_t))));
    int written = 0;
    for (; i < n; ++i) {
        if (field_of(ids[i]) != static_cast<int>(field_position)) continue;
        buffer[written++] = detectToBase->get(ids[i] - static_cast<uint32_t>(firstId));
    }
    *out = buffer;
    return written;
}
