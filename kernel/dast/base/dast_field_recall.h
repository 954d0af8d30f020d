// Field recall: the types that a base field's recall operations
// (DastBaseField, "Recall" section; dast_field_recall.cpp) take and give.
//
//   DastInstantFieldExt  what recall asks of a field's instant-update
//                        extension. No field carries one yet
//                        (DastBaseField::get_instant_ext answers null), so the
//                        branches that use it are written but not reached.
//   DastFieldLimit       one limit of an "arrayop" query: its text, its
//                        from and to strings and its base-id interval.
//   DastFieldLimits      the array of limits that get_limits fills.
//
// Conventions of the candidates that recall makes (TeraCand):
//   - the partial mark is count -1 with the inline info -1: the candidate
//     stands for more records than recall listed;
//   - a list of more than two infos whose first info is 0 is a range list
//     (0 followed by [from, to) pairs);
//   - flag 1 (TeraCand::FLAG_LIST): the string is final and is not replaced
//     by the stored original; flag 2 (TeraCand::FLAG_COLLECTION): the infos
//     stay together in one candidate;
//   - a candidate string may carry the matched query text behind a "|".
// The result's partial quality (the best quality of a partial candidate) is
// TeraResult::unresolved_best, its part-string flag (its query text is one
// part of a larger query) TeraResult::FLAG_PHONETIC_TEXT, and a result made by
// the field carries TeraResult::FLAG_RESOLVED.
#pragma once

#include <cstdint>

class AceAttach;
class AceReporter;
class TeraScanGraph;

// The partial mark's inline info.
constexpr uint32_t DAST_PARTIAL_INFO = 0xFFFFFFFFu;
// The scan-graph state bit of a parts graph (one edge per "|"-part of the
// query).
constexpr uint32_t DAST_STATE_PARTS_GRAPH = 0x10;

class DastInstantFieldExt {
  public:
    virtual ~DastInstantFieldExt() = default;

    // Adds the extension's matches of query in call mode mode to graph. 0 or
    // -1.
    virtual int add_matches(TeraScanGraph* graph, const char* query, int mode, AceReporter* rep) = 0;
    // The first info (BASIC) or base id (ADVANCED) the extension holds.
    virtual uint32_t first_info() const = 0;
    // The number of infos or base ids it holds.
    virtual int num_infos() const = 0;
    // The rows of an info or base id into *out (in arena); their number.
    virtual int info_rows(uint32_t info, const uint32_t** out, AceAttach* arena) = 0;
    // The base ids of an instant row into *out (in arena); their number.
    virtual int row_infos(uint32_t row, const uint32_t** out, AceAttach* arena) = 0;
    // The alias pairs (base id, signed 16-bit number) of a base id; their
    // number of values.
    virtual int alias_pairs(uint32_t base_id, const uint32_t** out, AceAttach* arena) = 0;
    // The string of an instant info or base id; null when unknown.
    virtual const char* get_string(uint32_t info, AceAttach* arena) = 0;
    // The record range [*from, *to) of an instant interval info. 0 or -1.
    virtual int info_range(uint32_t info, uint32_t* from, uint32_t* to) = 0;
    // Number of intervals and end offset of the extension's interval part.
    virtual int num_intervals() const = 0;
    virtual uint32_t end_offset() const = 0;
    // One past the last instant record.
    virtual uint32_t num_records() const = 0;
    // Whether a value was entered by instant update (the HAS_VALUES switch).
    virtual bool has_values() const = 0;
};

struct DastFieldLimit {
    const char* text = nullptr;  // the limit as given
    const char* from = nullptr;  // its lower string ("-BLANK-" for the empty value)
    const char* to = nullptr;    // its upper string
    uint32_t lo = 0;             // base-id interval [lo, hi) (ADVANCED fields)
    uint32_t hi = 0;
};

struct DastFieldLimits {
    DastFieldLimit* limits = nullptr;  // in the arena of the first get_limits
    int count = 0;                     // limits filled
    int capacity = 0;                  // room
};
