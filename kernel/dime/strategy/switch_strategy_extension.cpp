// The switch strategy's instant-update extension.
#include "dime/strategy/switch_strategy_extension.h"

#include "ace/core/exception.h"

// Holds two optional stores for records added by instant update: a dictionary of patterns with
// sub-method masks, and an array of bias bytes. The constructor only builds the objects;
// open_parts must create or attach their shared items before the other methods use them. A null
// pointer marks a store that is off, which makes writes to it fail and lookups give 0. Snapshot
// calls reach the dictionary alone, so bias bytes take no part in them.
DimeSwitchStrategyExtension::DimeSwitchStrategyExtension(AceFileMapMem* mem, const TeraMap* patternMap,
                                                         bool hasPatternIndex, unsigned first, bool useBias)
    : firstBaseId(first) {
    if (hasPatternIndex) patternEdit = std::make_unique<TeraInstEdit>(mem, patternMap, 0, nullptr);
    if (useBias) biasByBaseId = std::make_unique<AceFileMapArray<uint8_t>>(mem, "ARRAT", 1024, 0);
}

// Both parts are optional. The array's load attaches the root through the
// arena's checked item accessors and refuses a root of another element type.
int DimeSwitchStrategyExtension::open_parts(DimeOpen how) {
    // Creating and loading share this one list, so the order of the stored parts cannot differ
    // between them.
    return DIME_OPEN_PARTS(how, {patternEdit.get(), "patternEdit->ext_create()", "patternEdit->ext_load()"},
                           {biasByBaseId.get(), "biasByBaseId->create()", "biasByBaseId->load()"});
}

int DimeSwitchStrategyExtension::set_bias(unsigned base_id, uint8_t byte) {
    // The check must precede the unsigned subtraction: with first id 1000, id 1003 uses slot 3,
    // but 999 would wrap to a huge slot.
    if (!biasByBaseId || base_id < firstBaseId) return -1;
    return biasByBaseId->set(base_id - firstBaseId, byte);
}

uint8_t DimeSwitchStrategyExtension::get_bias(unsigned base_id) {
    if (!biasByBaseId || base_id < firstBaseId) return 0;
    return biasByBaseId->get(base_id - firstBaseId);
}

int DimeSwitchStrategyExtension::insert_pattern(const char* pattern, int index) {
    // The mask has 32 bits, so a larger shift would be undefined; index 3 stores mask 8.
    if (!patternEdit || index < 0 || index >= 32) return -1;
    return patternEdit->insert_entry(1u << index, pattern) < 0 ? -1 : 0;
}

int DimeSwitchStrategyExtension::recall(TeraResult* result, int mode, int model, int options, int weight,
                                        AceReporter* rep) {
    return patternEdit ? patternEdit->recall(result, mode, model, options, weight, rep) : 0;
}

unsigned DimeSwitchStrategyExtension::snapshot_size() {
    return patternEdit ? patternEdit->snapshot_size() : 0;
}

int DimeSwitchStrategyExtension::create_snapshot(int** cursor) {
    return patternEdit ? patternEdit->create_snapshot(cursor) : 0;
}

int DimeSwitchStrategyExtension::activate_snapshot(int** cursor) {
    return patternEdit ? patternEdit->activate_snapshot(cursor) : 0;
}

int DimeSwitchStrategyExtension::release_snapshot() {
    if (patternEdit && patternEdit->release_snapshot() < 0)
        return ace_check_failed(__FILE__, __LINE__, "patternEdit->release_snapshot()", -1, -1);
    return 0;
}

int DimeSwitchStrategyExtension::clean_snapshot(int** cursor) {
    return patternEdit ? patternEdit->clean_snapshot(cursor) : 0;
}
