// DimeUuidMethod: the UUID method, registered as "UUID" with the type code
// "MUUID". It indexes universally unique identifiers for exact lookup: every
// value is parsed into a 128-bit DimeUuid whatever its separators and case,
// kept in an array by the record's dense position (AceBlockIndex over the
// base ids), optionally with a sorted permutation for binary search. A
// lookup rates every record with an equal value 255. Values are shown in the
// canonical form (capital, no_sep). Its instant-update extension
// DimeUuidMethodExt keeps further values in the shared arena.
//
// Stored payload behind "MUUID": the reserved word, "UUROP", capital and
// no_sep (bytes), the entry count, the build flags (1 sorted, 2
// skip_invalid), the dense index, the values (count x 16 bytes, high word
// then low, 8-aligned) and, when sorted, the permutation (count x 4 bytes).
#pragma once

#include <cstdint>

#include "ace/container/block_index.h"
#include "ace/core/mem.h"
#include "dast/method/dast_method.h"
#include "dime/number/instant_values.h"
#include "dime/value/field_method.h"
#include "dime/value/uuid.h"
#include "tera/result/query.h"

class AceReporter;

// Rates a string 255 when it parses to the query's value, else 0.
class UuidQuery : public TeraQuery {
  public:
    explicit UuidQuery(const DimeUuid& value) : value(value) {}
    int eval(const char* s) override { return value.matches(s) ? 255 : 0; }

    DimeUuid value;  // the queried value
};

// The instant extension: values ("ARRUU", the nil value as empty element),
// hitList from item 0 (item to base ids), revList from the first base id
// (base id to items).
class DimeUuidMethodExt : public DimeInstantValues<DimeUuid> {
  public:
    DimeUuidMethodExt(AceFileMapMem* mem, unsigned firstBaseId);

    // Only base ids from base_id on are shown; -1 switches instant results off.
    int set_from_limit(unsigned base_id);
    // A new item for value with base_id; base_id, or -1 when the arena is full.
    int insert(unsigned base_id, const DimeUuid& value);
    // Adds every visible item equal to value at 255 with its visible base ids
    // and the text display.
    int add_equal(const DimeUuid& value, const char* display, TeraResult* result);
    // The display form of an instant base id's first item; null when none.
    const char* show(unsigned base_id, bool capital, bool no_sep, AceAttach* lat);

    unsigned firstBaseId;  // the first instant base id
    unsigned fromLimit;    // first base id shown; -1: none
};

class DimeUuidMethod : public DimeInstantMethod<DimeUuidMethod, DimeUuidMethodExt> {
  public:
    static constexpr const char* MAGIC = "MUUID";
    static constexpr const char* NAME = "UUID";
    static constexpr int BUILD_SORTED = 1;
    static constexpr int BUILD_SKIP_INVALID = 2;

    DimeUuidMethod();
    ~DimeUuidMethod() override;

    // The nil value (all zero), made once from
    // "00000000-0000-0000-0000-000000000000".
    static const DimeUuid& nil();

    DIME_INSTANT_OVERRIDES;
    DIME_METHOD_OVERRIDES;

    // The exact search: a new result; null for a null or empty query.
    TeraResult* scan(const char* query, int mode);

    unsigned get_num_values() const { return numEntries; }
    const DimeUuid* get_values() const { return valueArray; }
    const uint32_t* get_sort_array() const { return sortArray; }
    int get_build_flags() const { return buildFlags; }

  private:
    void free_arrays();
    // Adds the record at dense position pos at 255.
    void add_position(TeraResult* r, unsigned pos, const char* display);

    int32_t reserved = 0;            // stored and copied; read by nothing
    AceBlockIndex denseArray;        // base id <-> dense position
    DimeUuid* valueArray = nullptr;  // value of each position
    uint32_t* sortArray = nullptr;   // positions in ascending value order; null unless sorted
    unsigned numEntries = 0;         // positions
    int buildFlags = 0;              // BUILD_SORTED, BUILD_SKIP_INVALID
    bool mapped = false;             // the arrays point into a mapped file
    bool capital = false;            // show in upper case
    bool no_sep = false;             // show without hyphens
};
