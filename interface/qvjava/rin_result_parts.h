// What the natives of DastResult and of its parts (DastSuggestion,
// DastCandidate, DastStatus, DastRecord) share: the class paths, the reading
// of a live kernel object from a held wrapper, and the free-standing
// candidate that DastCandidate.createInstance makes and the field count
// check of the made objects.
#pragma once

#include <cstdio>

#include "dare/result/dast_result.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_natives.h"

#define RIN_RESULT_PATH RIN_PACKAGE "DastResult"
#define RIN_SUGGESTION_PATH RIN_PACKAGE "DastSuggestion"
#define RIN_CANDIDATE_PATH RIN_PACKAGE "DastCandidate"

// A candidate made by DastCandidate.createInstance: it belongs to no result,
// so the texts DastResult.setRep gives it live in its own arena and go with
// it, not with the result it was handed to.
struct RinFreeCandidate : DastCandidate {
    RinFreeCandidate() { rep = nullptr; }
    AceAttach arena;
};

// The deleter of a free-standing candidate's wrapper.
inline void rin_free_candidate_delete(DastCandidate* cand) {
    delete static_cast<RinFreeCandidate*>(cand);
}

// The free-standing candidate a wrapper holds, or null for a candidate of a
// result (a view).
inline RinFreeCandidate* rin_free_candidate(RinWrap* wrap) {
    auto* w = static_cast<RinTypeWrap<DastCandidate>*>(wrap);
    if (!w->object || !w->owned || w->deleter != &rin_free_candidate_delete) {
        return nullptr;
    }
    return static_cast<RinFreeCandidate*>(w->object);
}

// The kernel object of a held wrapper. A wrapper that lost its object (a
// result taken over by concat or merge) is refused as closed; a part whose
// result left its wrapper is refused as stale, as it points into freed storage.
template <class K>
K* rin_live_object(RinWrap* wrap) {
    if (wrap->parent && !wrap->owned && !wrap->parent->raw_object()) {
        throw RinStaleView{};
    }
    K* object = rin_object<K>(wrap);
    if (!object) {
        throw RinInvalidObject{};
    }
    return object;
}

// A result and a record have 0 to 255 fields; other counts are refused
// ("Class.method: Number of fields out of range: n (0 to 255)"), not cut to
// 8 bits. False after the refusal.
constexpr int kRinMaxFields = 255;
inline bool rin_fields_in_range(RinCallFrame& frame, jint num_fields) {
    if (num_fields < 0 || num_fields > kRinMaxFields) {
        char text[64];
        snprintf(text, sizeof text, "Number of fields out of range: %d (0 to %d)", int(num_fields),
                 kRinMaxFields);
        frame.throw_result_error(text);
        return false;
    }
    return true;
}
