// The natives of DastResult that change a result: blank parts added,
// suggestions and candidates cut, removed, deduplicated, grouped, filtered,
// moved, swapped, shuffled and re-sorted, candidates relabelled, the labels
// of the result set, and a second result joined in.
//
// Every edit that adds, removes or reorders suggestions or candidates moves
// the result's generation on, so suggestion and candidate views taken before
// it raise "stale view" instead of reading another slot or freed memory.
#include <algorithm>
#include <climits>
#include <cstdint>

#include "com_tallimar_rin_DastResult.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_result_parts.h"

namespace {

// The other result of concat and merge: held and locked for the call.
RinWrap* other_result(RinCallFrame& frame, jobject other, const char* name) {
    RinWrap* w = frame.arg(other, RIN_RESULT_PATH, name, true);
    frame.lock_also(w);
    return w;
}

// concat and merge take the other result over. The other object is refused
// when it is this object or holds this result (the kernel would delete the
// result it works on), and when it does not own its result (a result
// borrowed from a session would be deleted under its owner). Its wrapper
// gives the result up only after the kernel took it, so a refusal
// (different numbers of fields) leaves the other object whole. Both run
// alone (rows marked alone): from a callback of a call that uses this
// result, or the other one (as its object or an argument), they are refused
// as busy, for that call goes on with it once the callback returns.
int combine(RinCallFrame& frame, DastResult* r, RinWrap* ow, bool merge) {
    RinWrap* w = frame.wrap;
    DastResult* other = rin_live_object<DastResult>(ow);
    if (ow == w || other == r || !ow->owned) {
        return -1;
    }
    if (rin_outer_frame_uses(ow)) {
        throw RinBusyObject{};
    }
    int code = merge ? r->merge(other) : r->concat(other);
    if (code < 0) {
        return code;
    }
    ow->disown();
    ow->bump_generation();  // the other's views point into a deleted result
    w->bump_generation();
    return code;
}

// The most suggestions, or candidates of one field, a result is given by
// the add natives: more can only be a mistake, and would take the memory of
// the machine (a count near 2^31 makes gigabytes of blank records). A request
// beyond it is refused with its reason.
constexpr int64_t kMaxParts = 1000000;

// 0 when num more candidates fit field; else the refusal (-1).
int cands_fit(DastResult* r, int field, int num) {
    if (int64_t(r->get_num_alts_field(field)) + int64_t(num) > kMaxParts) {
        return rin_refuse("Cannot add %d candidates to field %d: a field holds at most %lld", num, field,
                          static_cast<long long>(kMaxParts));
    }
    return 0;
}

int add_cands(DastResult* r, int field, int num) {
    return cands_fit(r, field, num) < 0 ? -1 : r->add_cands(field, num);
}

int add_focus_cands(DastResult* r, int num) {
    return cands_fit(r, r->get_curr_field(), num) < 0 ? -1 : r->add_focus_cands(num);
}

// A negative count, or a result of more than kMaxParts suggestions (a
// position far behind the end fills the gap with blank ones), is refused
// before anything is made.
int add_suggs(DastResult* r, int num, int position) {
    if (num < 0) {
        return rin_refuse("Cannot add a negative number of suggestions (%d)", num);
    }
    if (int64_t(std::max(position, r->get_num_suggs())) + num > kMaxParts) {
        return rin_refuse("Cannot add %d suggestions at %d: a result holds at most %lld", num, position,
                          static_cast<long long>(kMaxParts));
    }
    return r->add_suggs(num, position);
}

// The wrapper of a required DastCandidate argument, locked, holding a live candidate.
RinWrap* candidate_arg(RinCallFrame& f, jobject cand, const char* name) {
    RinWrap* cw = f.arg(cand, RIN_CANDIDATE_PATH, name, true);
    f.lock_also(cw);
    rin_live_object<DastCandidate>(cw);
    return cw;
}

// A quality outside 0..255 is refused, not cut to its low 8 bits. The
// kernel takes only a candidate of this result.
int set_quality(DastResult* r, RinWrap* cw, int quality) {
    if (quality < 0 || quality > 255) {
        return -1;
    }
    if (RinFreeCandidate* free = rin_free_candidate(cw)) {
        free->quality = quality;
        return 0;
    }
    return r->set_quality(rin_object<DastCandidate>(cw), quality);
}

// A free-standing candidate keeps the text in its own arena, so it outlives
// the result it was given to.
int set_rep(DastResult* r, RinWrap* cw, const char* text) {
    if (RinFreeCandidate* free = rin_free_candidate(cw)) {
        free->rep = free->arena.strdup(text);
        return 0;
    }
    return r->set_rep(rin_object<DastCandidate>(cw), text);
}

}  // namespace

// cut reports a negative num through the kernel and gives 0; removeCand
// answers -1 also while the focused field lies outside the result;
// shuffleSuggs -1 unless 0 <= from <= to <= the number of suggestions;
// setSizeContext takes -1 (no context) as a legal size.
#include "rin_rows_DastResult_edit.inc"
