// Field recall: the types that a base field's recall operations
// (DastBaseField, "Recall" section; dast_field_recall.cpp) take and give.
//
//   DastInstantFieldExt  the field's instant-update extension
//                        (dast_instant_field_extension.h), present once the
//                        field was extended (DastBaseField::instant_extend).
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

// The field's instant-update extension (dast_instant_field_extension.h);
// recall reaches it through its recall face.
class DastInstantFieldExt;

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
