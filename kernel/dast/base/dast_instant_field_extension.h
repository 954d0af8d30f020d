// DastInstantFieldExt: the field-level part of a base's instant-update
// extension, in the base's shared arena.
//
// Every difference line gives each field the value of a new record. The
// extension turns the value into rows ("entries": the record itself, or an
// interval of consecutive records with the same value in a field with
// optimized intervals) and base ids (the text-level info values; instant
// base ids continue after the stored field's), keeps the mappings between
// records, rows and base ids, keeps new strings in its own string index when
// the field's method cannot give them back, hands new strings to the
// method's extension and to the detectors that read the field, and records
// generated aliases. Readers ask it, through the accessors, for what the
// applied snapshot and the blend leave visible.
//
// Shared items, in order (absent parts skipped): the string index (7 items),
// baseToEntry and entryToBase (ADVANCED, 2 each), entryToAlias and
// aliasToEntry (BASIC), recordToEntry and entryToRecord (optimized
// intervals), "BIDCN" (base id counter), "HDLSS" (values-entered flag), the
// alias set (7 + 2), aliasArray (2) and artificialAlias (2) (with an alias
// generator description).
//
// The recall, hit-list and counting code of the field (dast_field_recall.cpp)
// reaches the extension through the "recall face" below.
//
// The arena is an untrusted peer: every id and index read from it is checked
// against the element counts before use.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ace/instant/file_map_array.h"
#include "ace/instant/file_map_mem.h"
#include "ace/instant/inst_multi_info.h"
#include "dast/instant/dast_instant_index.h"
#include "dast/method/dast_hit_list.h"

class AceAttach;
class AceReporter;
class DastAliasGenerator;
class DastAliasGeneratorConfig;
class DastBaseField;
class DastDetector;
struct DastFieldLimit;
struct DastFieldLimits;
class TeraCollation;
class TeraScanGraph;

class DastInstantFieldExt : public AceSnapshotInterface, public DastInstantIntervalSource {
  public:
    // "BIDCN": the last base id handed out.
    struct BaseIdCountShare {
        static constexpr const char* SIGNATURE = "BIDCN";
        uint32_t next;
        int32_t signature;
        uint32_t counter;
    };
    // "HDLSS": set once a non-empty value was inserted.
    struct HasDataLoadedShare {
        static constexpr const char* SIGNATURE = "HDLSS";
        uint32_t next;
        int32_t signature;
        uint32_t flag;
    };
    // The alias strings of the field with, per string, its (kind, alias base
    // id) pairs, and a process-local map (string, kind) -> alias base id.
    struct AliasSet {
        AliasSet(AceFileMapMem* mem);
        int create();
        int load();
        // The alias base id of (alias, kind); -1 when the pair is new.
        int64_t find(const char* alias, int kind);
        // Records a new pair. 0 or -1.
        int add(const char* alias, int kind, uint32_t alias_base_id);

        DastFileMapIndex stringIndex;  // alias strings, local ids from 0
        AceInstMultiInfo penaltyIDs;   // local id -> kind, alias base id, ...
        std::map<std::pair<std::string, int>, uint32_t> pairs;
    };

    // Builds the parts the field's flags ask for; nothing is written to the
    // arena. collation null: byte-wise.
    DastInstantFieldExt(AceFileMapMem* mem, DastBaseField* field, uint32_t firstRecordId,
                        uint32_t firstEntryId, uint32_t firstBaseId, const TeraCollation* collation,
                        const DastAliasGeneratorConfig* aliasConfig);
    ~DastInstantFieldExt() override;
    DastInstantFieldExt(const DastInstantFieldExt&) = delete;
    DastInstantFieldExt& operator=(const DastInstantFieldExt&) = delete;

    int instant_ext_create();
    // 0, or -1 with the item messages and a check report naming the part.
    int load();
    // Shows only instant rows from the record from_record_id on. 0.
    int instant_ext_blend(uint32_t from_record_id);
    // The new number of detectors.
    int add_detector(DastDetector* detector);
    // The value of a new record: 1 when a new row was made, 0 when the record
    // joined the previous interval, -1 for a null value.
    int insert(uint32_t record_id, const char* value, AceReporter* rep);
    // Records a generated alias of a row. 0 or -1.
    int add_alias(uint32_t entry, const char* alias, int kind, AceReporter* rep);
    // The next base id (with the string in the string index when there is
    // one, under the sort key the field gives it); 0xFFFFFFFF when exhausted.
    uint32_t new_base_id(const char* string);
    // After a writer stopped between applying records and publishing them:
    // the records it took, from published_records to taken_end, become rows
    // of their own that hold every base id made after published_base_ids, so
    // that those ids never widen the last published row (the records are
    // deleted by the base's roll back). Only rows of consecutive base ids
    // need it; 0, or -1 when a cell cannot be written.
    int roll_back(uint32_t published_records, uint32_t published_base_ids, uint32_t taken_end);

    // ---- Accessors ----

    // The base ids of a row into buffer (up to capacity) when given, else a
    // new arena array *out; their number.
    int get_base_ids(uint32_t entry, const uint32_t** out, AceAttach* arena, uint32_t* buffer, int capacity,
                     bool without_artificial);
    int count_base_ids(uint32_t entry, bool without_artificial);
    uint32_t first_base_id(uint32_t entry);
    uint32_t entry_of_base_id(uint32_t base_id);
    // The visible rows of a base id in a new arena array *out; their number,
    // -1 without baseToEntry.
    int get_entries(uint32_t base_id, const uint32_t** out, AceAttach* arena);
    // The visible rows of a base id into buffer, at most capacity of them
    // (*out set to buffer when out is given); the number written, -1 without
    // baseToEntry. count_entries tells whether the buffer held them all.
    int get_entries_into(uint32_t base_id, uint32_t* buffer, int capacity, const uint32_t** out = nullptr);
    int count_entries(uint32_t base_id);
    uint32_t entry_of_record(uint32_t record_id);
    uint32_t interval_start(uint32_t entry);
    uint32_t interval_end(uint32_t entry);
    uint32_t record_end();
    uint32_t entry_end();
    uint32_t get_num_base_ids();
    int find_string(const char* string);
    const char* get_string_of(uint32_t base_id, AceAttach* arena);
    // The strings of the row's base ids joined with "|".
    std::string get_entry_string(uint32_t entry, AceAttach* arena);
    // (alias base id, kind) pairs of the base id of an alias string.
    int get_alias_infos(uint32_t base_id, std::vector<std::pair<uint32_t, int>>* out);
    // In-order walk of the visible instant strings: base id, -1 at the end.
    int64_t first_sorted(uint32_t* key);
    int64_t next_sorted(uint32_t* key);
    uint32_t sort_key(uint32_t base_id);
    // Ranks of the merged order: a stored base id at id * 2^32, an instant
    // string at its sort key * 2^32 + its position among its key's strings.
    uint64_t sort_rank(uint32_t base_id);
    static uint64_t stored_sort_rank(uint32_t base_id) { return uint64_t(base_id) << 32; }
    // Arrayop limits: one limit record {limit's text, from, to, b, b + 1}
    // appended to limits for every visible instant base id b whose string s
    // has from <= s and s before to or beginning with it; strings from the
    // string index (its order) or from the method (byte-wise lower bound).
    // Nothing for from = to = "", "<RV_EMPTY>" or "-BLANK-". The number
    // appended; -1 for a method string that is missing.
    int collect_index_range(DastFieldLimits* limits, const DastFieldLimit& limit, AceAttach* arena);
    int collect_method_range(DastFieldLimits* limits, const DastFieldLimit& limit, AceAttach* arena);
    // The field's limits ask this: from the string index when the extension
    // keeps one, else from the method.
    int collect_range(DastFieldLimits* limits, const DastFieldLimit& limit, AceAttach* arena) {
        return stringIndex ? collect_index_range(limits, limit, arena) : collect_method_range(limits, limit, arena);
    }
    // Every visible instant string compared with each edge result's query;
    // matches become candidates. 0, or -1 without string index.
    int scan_instant(TeraScanGraph* graph);

    // ---- Recall face (what the field's recall asks) ----

    int add_matches(TeraScanGraph* graph, const char* query, int mode, AceReporter* rep);
    uint32_t first_info() const { return firstBaseId; }
    int num_infos() const;
    int info_rows(uint32_t info, const uint32_t** out, AceAttach* arena);
    int row_infos(uint32_t row, const uint32_t** out, AceAttach* arena);
    // Alias pairs (alias base id, kind) of a base id as values; their number
    // of values.
    int alias_pairs(uint32_t base_id, const uint32_t** out, AceAttach* arena);
    const char* get_string(uint32_t info, AceAttach* arena) { return get_string_of(info, arena); }
    int info_range(uint32_t info, uint32_t* from, uint32_t* to);
    int num_intervals() const;
    uint32_t end_offset() const;
    uint32_t num_records() const;
    bool has_values() const;
    // The record range of an instant interval row (hit lists); -1 / the
    // start when the row has none.
    uint32_t first_record(uint32_t value) const override;
    uint32_t end_record(uint32_t value) const override;

    // ---- Snapshots ----

    unsigned snapshot_size() override;
    int create_snapshot(int** cursor) override;
    int activate_snapshot(int** cursor) override;
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override;

    // ---- Members ----

    AceFileMapMem* mem;
    DastBaseField* field;
    uint32_t fieldType;
    uint32_t firstRecordId, firstEntryId, firstBaseId;
    uint32_t fromRecordId = 0, fromEntryId, fromBaseId;
    uint32_t toRecordId = ACE_NO_OFFSET, numBaseIds = ACE_NO_OFFSET;
    bool hasDataLoaded = false;

    std::unique_ptr<DastInstantIndex> stringIndex;
    std::unique_ptr<AceInstMultiInfo> baseToEntry, entryToBase;
    std::unique_ptr<AceFileMapArray<uint32_t>> entryToAlias, aliasToEntry;
    std::unique_ptr<AceFileMapArray<uint32_t>> recordToEntry, entryToRecord;
    BaseIdCountShare* sharedItem = nullptr;
    HasDataLoadedShare* sharedDataLoad = nullptr;
    std::vector<DastDetector*> detectors;
    DastAliasGenerator* aliasGenerator = nullptr;  // owned
    std::unique_ptr<AliasSet> aliasSet;
    std::unique_ptr<AceInstMultiInfo> aliasArray, artificialAlias;

  private:
    // Creates (create) or attaches the items in their order. 0 or -1.
    int open_items(bool create);
    uint32_t live_entries() const;
    // The base id of an exact value: stored strings, then the string index.
    int64_t lookup(const char* text, AceReporter* rep);
    void add_to_method_and_detectors(uint32_t base_id, const char* item, AceReporter* rep);
};
