// The candidates of a flex-form evaluation: the collected (or reevaluated)
// intervals of records become the candidates of the call's TeraResult,
// fetched best quality first. Each candidate is either a distinct text of
// the hit output fields' values (joined by the separator, a hit field with
// an empty value shown as "-BLANK-") holding the records of every interval
// of its quality with that text, or, in collection mode, one candidate per
// quality whose text is the quality.
//
// Under the trace switch FLEXFORM_VERBOSE (a record id) every interval
// holding that record is explained line by line; under
// FLEXFORM_FIELD_SWAP_VERBOSE the query parts assigned to a base field of
// another session field are reported. Both skip quality bucket 0.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dare/flex/dare_flex_heap.h"
#include "dare/flex/dare_flex_state.h"

class AceReporter;
class DastBaseRecall;
class DastBaseField;
class DastBaseFieldRecall;
class DastDynFlexCache;
class TeraResult;

struct DareFlexCandInput {
    DareFlexState* state = nullptr;
    const std::vector<DareFlexOutput>* outputs = nullptr;
    const std::vector<DareFlexInput>* inputs = nullptr;  // query texts and session fields of the parts
    DastBaseRecall* base = nullptr;                      // may be null: the linked DareFields give the fields
    TeraResult* result = nullptr;
    bool collection = false;  // one candidate per quality
    char separator = ';';
    int partOffset = 0;  // in a region its first part: the intervals' parts count from it
    // Per output field and linked DareField, the evaluation's dynamic cache
    // (may be null or shorter).
    const std::vector<std::vector<DastDynFlexCache*>>* dynCaches = nullptr;
};

// Fills in.result from heap (time section "CREATE_FLEX_CANDS"). 0; -1
// without state, outputs or result.
int dare_create_flex_cands(const DareFlexCandInput& in, DareFlexIntervalHeap* heap, AceReporter* rep);

// The values of row in field bf, each as its base id followed by the base
// ids of its alternatives: the alias strings of a BASIC row, the artificial
// aliases generated from an ADVANCED value (for an instant row all of them
// follow its first value). *rc: the number of base ids read (negative when
// the field cannot read them).
std::vector<std::vector<uint32_t>> dare_flex_value_groups(DastBaseFieldRecall* bf, uint32_t row,
                                                          AceAttach* arena, int* rc);

// The text of output field out for iv's first record: per value its
// alternative of the best confidence ("|" between values); null when the
// record's base ids cannot be read.
const char* dare_flex_value_text(const DareFlexCandInput& in, const DareFlexOutput& out, size_t outIndex,
                                 const DareFlexInterval* iv, AceAttach* arena);

// The query text of every query part of the inputs, by whole-query part.
std::vector<std::string> dare_flex_part_texts(const std::vector<DareFlexInput>* inputs);
