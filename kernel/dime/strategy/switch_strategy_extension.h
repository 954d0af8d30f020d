// DimeSwitchStrategyExtension: what the switch strategy keeps for records
// added by instant update: the patterns that its built pattern index does not
// route to the value's sub-method (an instant edit dictionary whose infos are
// sub-method masks) and one bias byte per base id.
//
// Shared items, in order: those of the pattern dictionary (with a pattern
// index), the bias array's root "ARRAR" of type "ARRAT" (with bias on).
// Snapshot cells: the pattern dictionary's.
#pragma once

#include <cstdint>
#include <memory>

#include "ace/instant/file_map_array.h"
#include "ace/instant/file_map_mem.h"
#include "dime/value/stored_parts.h"
#include "tera/edit/inst_edit.h"

class AceReporter;
class TeraMap;
class TeraResult;

class DimeSwitchStrategyExtension : public AceSnapshotInterface {
  public:
    // Over mem: the pattern map (copied by the pattern dictionary), whether
    // the strategy has a pattern index, the first instant base id and whether
    // bias bytes are kept. Nothing is created or attached yet.
    DimeSwitchStrategyExtension(AceFileMapMem* mem, const TeraMap* patternMap, bool hasPatternIndex,
                                unsigned firstBaseId, bool useBias);
    ~DimeSwitchStrategyExtension() override = default;
    DimeSwitchStrategyExtension(const DimeSwitchStrategyExtension&) = delete;
    DimeSwitchStrategyExtension& operator=(const DimeSwitchStrategyExtension&) = delete;

    // Creates the shared items in a new arena. 0, or -1.
    int create() { return open_parts(DimeOpen::CREATE); }
    // Attaches them in an existing arena. 0; -1 after the check report
    // "patternEdit->ext_load()" or "biasByBaseId->load()".
    int load() { return open_parts(DimeOpen::LOAD); }

    // Stores the bias byte of base_id. 0; -1 below the first base id or when
    // the arena is full.
    int set_bias(unsigned base_id, uint8_t byte);
    // The bias byte of base_id: 0 below the first base id, past the highest
    // one stored or where nothing was stored.
    uint8_t get_bias(unsigned base_id);
    // Adds pattern with the mask bit of sub-method index. 0, or -1.
    int insert_pattern(const char* pattern, int index);
    // Recalls the instant patterns into result (infos: masks). 0; 0 without a
    // pattern dictionary; -1 on failure.
    int recall(TeraResult* result, int mode, int model, int options, int weight, AceReporter* rep);

    unsigned snapshot_size() override;
    int create_snapshot(int** cursor) override;
    int activate_snapshot(int** cursor) override;
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override;

    unsigned get_first_base_id() const { return firstBaseId; }
    TeraInstEdit* get_pattern_edit() const { return patternEdit.get(); }

  private:
    // Makes (CREATE) or attaches (LOAD) the stored parts, in order.
    int open_parts(DimeOpen how);

    unsigned firstBaseId;                       // the first instant base id
    std::unique_ptr<TeraInstEdit> patternEdit;  // patterns added by instant update; null without index
    std::unique_ptr<AceFileMapArray<uint8_t>>
        biasByBaseId;  // bias byte per base id - firstBaseId; null without bias
};
