// DareFlexState: what one flex-form evaluation shares between its
// evaluator, its iterators, its field stacks and its iterator creator: the
// settings taken from the configuration, the quality model, the per-part
// contributions of unmatched query text, the per-field penalties of
// mandatory output fields, the field masks, the filter groups, the
// potentials and the bound.
//
// DareFlexInput and DareFlexOutput are the records of one input field (a
// session field whose query's scan graph is read) and of one output field (a
// base field that query parts may be assigned to).
//
// Masks have one bit per base field index (0..63) or per query part (0..63).
// The state is reference counted: region evaluations hold copies.
#pragma once

#include <cstdint>
#include <vector>

#include "tera/compare/eval.h"

class DareField;
class DareFlexConfig;
class TeraAmortizedQuery;
class TeraScanGraph;

// The most query parts and base fields one evaluation handles (the width of
// its masks).
constexpr int DARE_FLEX_MAX_PARTS = 64;

// One input field.
struct DareFlexInput {
    TeraScanGraph* graph = nullptr;           // the recall of the field's query; null without query
    std::vector<DareField*> fields;           // one per base field it searches (not owned)
    std::vector<int> weights;                 // per DareField: the weight of its output field, 0 when none
    int firstPart = 0;                        // its first query part in the whole query
    int sessionField = -1;                    // session field index
    int mode = 0;                             // call mode
    TeraAmortizedQuery* amortized = nullptr;  // built only for single-detection fields; not owned here
    bool single = false;                      // its own base field is searched word by word (amortized hits)
    // The DareField searching base field bfid, and its index in fields
    // (-1 when none).
    int field_index(int bfid) const;
    // The number of query parts: the scan graph's positions minus one.
    int num_parts() const;
};

// One output field.
struct DareFlexOutput {
    int bfid = -1;
    int weight = 0;
    int relevance = 0;   // DareFlexOutputField::OutputRelevance
    int evaluation = 0;  // DareFlexOutputField::OutputEvaluation
    bool additive = false;
    std::vector<DareField*> linked;    // the DareFields of the inputs searching bfid (not owned)
    std::vector<int> linkedFirstPart;  // per linked DareField: its input's first query part
    int sessionField = -1;             // for field-swap reports; -1 when none
};

class DareFlexState {
  public:
    // Settings from config (extra weight, min value, pessimism, model).
    DareFlexState(const DareFlexConfig& config, int numBaseFields, int numRecords);
    // The same from plain values (model: a TeraEval model number).
    DareFlexState(int extraWeight, int minValue, int pessimism, int model, int numBaseFields, int numRecords);
    DareFlexState(const DareFlexState& other) = default;
    DareFlexState& operator=(const DareFlexState&) = delete;

    // ---- Reference count (1 at construction) ----
    DareFlexState* retain() {
        ++refs;
        return this;
    }
    // One holder less; deletes the state at 0. The new count.
    int release();
    // A new state with every value of this one and a count of 1.
    DareFlexState* clone() const;

    // ---- Filling ----

    // Sets the number of query parts (at most DARE_FLEX_MAX_PARTS are kept
    // with contributions); the per-part arrays are sized for it.
    void set_num_parts(int n);
    // The unassigned contribution of part: extra weight x the number of
    // bytes of text[0..len) that are not white space (blank, TAB to CR) x 255.
    void set_part_text(int part, const char* text, int len);
    // Registers output field bfid: its masks, and for MANDATORY or ABSOLUTE
    // the penalty weight x 255.
    void add_output(const DareFlexOutput& out);
    // A filter group (the base fields one input field searches): an empty
    // mask is ignored; the group list is kept minimal (a group holding an
    // existing one is dropped, one held by existing groups replaces the
    // first and removes the later holders).
    void add_or_group(uint64_t mask);
    // Hits of a fields mask pass: with the trace switch FF_OR_FILTERS when
    // they meet every group (true without groups), else when they hold the
    // whole union.
    bool passes_filters(uint64_t hits) const;
    // A frequent candidate of field over parts [from, from + n): each part's
    // potential becomes at least value; the field is marked.
    void add_potential(int from, int n, int value, int field);
    // A pattern hit or a secondary field: the field is always-hit; unless it
    // is a primary field, the potential of the parts becomes at least
    // weight x min value and the field is marked.
    void add_base_potential(int from, int n, int weight, int field);

    // ---- Reading ----

    // The quality of lengths raised by x (the potential and the amortized
    // extra), clamped to 0..255.
    int quality(int64_t query, int64_t match, int64_t entry, int64_t x) const;
    int unassigned_sum() const;
    int penalty_sum() const;
    static bool is_white(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

    int extraWeight;
    int minValue;
    int pessimism;
    int evalModel;
    TeraModelFunc model;
    int numRecords;
    int numBaseFields;
    int numParts = 0;
    std::vector<int> unassigned;        // per query part
    std::vector<int> mandatoryPenalty;  // per base field (64)
    uint64_t mandatoryMask = 0;
    uint64_t absoluteMask = 0;
    uint64_t filterUnion = 0;
    std::vector<uint64_t> orGroups;  // minimal groups
    uint64_t secondaryMask = 0;
    uint64_t alwaysHitMask = 0;
    uint64_t primaryMask = 0;
    uint64_t additiveMask = 0;
    uint64_t amortizedMask = 0;
    int amortizedExtra = 0;
    uint64_t markedMask = 0;
    int bound = 0;
    std::vector<int> potential;         // per query part (64)
    uint32_t verboseRecord = 0;         // 0: none
    std::vector<int> amortizedQuality;  // per base field, only for the verbose record
    int refs = 1;
};
