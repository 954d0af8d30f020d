/*
 * Collects what one flex-form evaluation needs to score records and reads it back: field masks,
 * filter groups, penalties and contributions scaled by 255, and potentials per query part. The
 * filling order matters. set_num_parts comes before set_part_text, which drops parts outside the
 * array and whose values a later resize would clear. add_output comes before add_base_potential,
 * which looks up the primary mask to decide whether a field raises potentials.
 */
#include "dare/flex/dare_flex_state.h"

#include <algorithm>

#include "ace/core/tracer.h"
#include "dare/result/dare_field.h"
#include "dare/session/dare_flex_config.h"
#include "tera/result/scan_graph.h"

int DareFlexInput::field_index(int bfid) const {
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i] && fields[i]->id == bfid) return int(i);
    return -1;
}

int DareFlexInput::num_parts() const {
    // A graph of 4 nodes has 3 parts; a missing graph, or one of 0 or 1 nodes, has none.
    return graph && graph->num_nodes > 1 ? graph->num_nodes - 1 : 0;
}

DareFlexState::DareFlexState(const DareFlexConfig& config, int numBaseFields, int numRecords)
    : DareFlexState(config.get_extra_char_weight(), config.get_min_value(), config.get_pessimism(),
                    config.get_eval_model(), numBaseFields, numRecords) {}

DareFlexState::DareFlexState(int extraWeight_, int minValue_, int pessimism_, int model_, int numBaseFields_,
                             int numRecords_)
    : extraWeight(extraWeight_),
      minValue(minValue_),
      pessimism(pessimism_),
      evalModel(model_),
      model(TeraEval::get_model_func(model_)),
      numRecords(numRecords_),
      numBaseFields(std::clamp(numBaseFields_, 0, DARE_FLEX_MAX_PARTS)),
      mandatoryPenalty(DARE_FLEX_MAX_PARTS, 0),
      potential(DARE_FLEX_MAX_PARTS, 0) {
    // quality() calls the model without a test, so a number that yields no function falls back to
    // the mean.
    if (!model) model = TeraEval::get_model_func(TeraEval::MEAN);
}

int DareFlexState::release() {
    const int n = --refs;
    if (n <= 0) delete this;
    return n;
}

DareFlexState* DareFlexState::clone() const {
    auto* s = new DareFlexState(*this);
    // The copy constructor takes over the count too, but the clone has a single holder.
    s->refs = 1;
    return s;
}

void DareFlexState::set_num_parts(int n) {
    numParts = std::max(n, 0);
    unassigned.assign(size_t(std::max(numParts, DARE_FLEX_MAX_PARTS)), 0);
}

void DareFlexState::set_part_text(int part, const char* text, int len) {
    if (part < 0 || part >= int(unassigned.size())) return;
    int64_t chars = 0;
    for (int i = 0; text && i < len; ++i)
        if (!is_white(static_cast<unsigned char>(text[i]))) ++chars;
    // Weight 2 and the text "ab c" give 2 x 3 x 255 = 1530; the product is formed in 64 bits and
    // capped.
    unassigned[size_t(part)] = int(std::min<int64_t>(int64_t(extraWeight) * chars * 255, INT32_MAX));
}

void DareFlexState::add_output(const DareFlexOutput& out) {
    if (out.bfid < 0 || out.bfid >= DARE_FLEX_MAX_PARTS) return;
    const uint64_t bit = uint64_t(1) << out.bfid;
    if (out.relevance == DareFlexOutputField::MANDATORY || out.relevance == DareFlexOutputField::ABSOLUTE) {
        mandatoryMask |= bit;
        mandatoryPenalty[size_t(out.bfid)] = out.weight * 255;
    }
    if (out.relevance == DareFlexOutputField::ABSOLUTE) absoluteMask |= bit;
    if (out.additive) additiveMask |= bit;
    if (out.evaluation == DareFlexOutputField::SECONDARY) secondaryMask |= bit;
    if (out.evaluation == DareFlexOutputField::PRIMARY) primaryMask |= bit;
}

void DareFlexState::add_or_group(uint64_t mask) {
    if (!mask) return;
    // The union takes the bits of a group dropped below as well, since passes_filters() may demand
    // the whole union.
    filterUnion |= mask;
    for (size_t i = 0; i < orGroups.size(); ++i) {
        const uint64_t g = orGroups[i];
        // Hits that meet 0b011 also meet 0b111, so the larger mask adds no condition.
        if ((mask & g) == g) return;  // holds an existing group
        if ((mask & g) == mask) {     // held by this group: replaces it
            // With groups 0b0111 and 0b1011, the mask 0b0011 takes the first place and the second
            // group goes.
            orGroups[i] = mask;
            size_t w = i + 1;
            for (size_t j = i + 1; j < orGroups.size(); ++j)
                if ((orGroups[j] & mask) != mask) orGroups[w++] = orGroups[j];
            orGroups.resize(w);
            return;
        }
    }
    orGroups.push_back(mask);
}

bool DareFlexState::passes_filters(uint64_t hits) const {
    if (ACE_TRACE("FF_OR_FILTERS")) {
        for (uint64_t g : orGroups)
            if (!(hits & g)) return false;
        return true;
    }
    // Hits 0b01 fail here against a single group 0b11, though they pass the test by groups above.
    return (hits & filterUnion) == filterUnion;
}

void DareFlexState::add_potential(int from, int n, int value, int field) {
    // The end counts from the unclamped start: from -2 with n 5 covers parts 0 to 2.
    for (int p = std::max(from, 0); p < from + n && p < DARE_FLEX_MAX_PARTS; ++p)
        potential[size_t(p)] = std::max(potential[size_t(p)], value);
    if (field >= 0 && field < DARE_FLEX_MAX_PARTS) markedMask |= uint64_t(1) << field;
}

void DareFlexState::add_base_potential(int from, int n, int weight, int field) {
    if (field < 0 || field >= DARE_FLEX_MAX_PARTS) return;
    const uint64_t bit = uint64_t(1) << field;
    alwaysHitMask |= bit;
    if (primaryMask & bit) return;
    add_potential(from, n, weight * minValue, field);
}

int DareFlexState::quality(int64_t query, int64_t match, int64_t entry, int64_t x) const {
    // The clamp follows the addition in 64 bits, so a large x saturates instead of wrapping when
    // narrowed to int.
    auto clamp32 = [](int64_t v) { return int(std::clamp<int64_t>(v, 0, INT32_MAX)); };
    const int q = model(clamp32(query + x), clamp32(match + x), clamp32(entry + x));
    return std::clamp(q, 0, 255);
}

int DareFlexState::unassigned_sum() const {
    int64_t s = 0;
    for (int p = 0; p < numParts && p < int(unassigned.size()); ++p) s += unassigned[size_t(p)];
    return int(std::min<int64_t>(s, INT32_MAX));
}

int DareFlexState::penalty_sum() const {
    int64_t s = 0;
    for (int v : mandatoryPenalty) s += v;
    return int(std::min<int64_t>(s, INT32_MAX));
}
