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

constexpr const char* kClass = "DastResult";

// One frame around a change of the object's result; body gets the frame,
// the wrapper and the result and returns the kernel's code.
template <class F>
jint edit_native(JNIEnv* env, jobject jobj, const char* method, F&& body) {
    return rin_part_native<DastResult>(
        env, jobj, kClass, RIN_RESULT_PATH, method, 1, 1, jint(-1),
        [&](RinCallFrame& f, RinWrap* w, DastResult* r) { return jint(f.check_int(body(f, w, r))); });
}

// The same for an edit of the arrays: a success makes earlier views stale.
template <class F>
jint array_edit(JNIEnv* env, jobject jobj, const char* method, F&& body) {
    return edit_native(env, jobj, method, [&](RinCallFrame& f, RinWrap* w, DastResult* r) {
        int code = body(f, r);
        if (code >= 0) {
            w->bump_generation();
        }
        return code;
    });
}

// concat and merge take the other result over. The other object is refused
// when it is this object or holds this result (the kernel would delete the
// result it works on), and when it does not own its result (a result
// borrowed from a session would be deleted under its owner). Its wrapper
// gives the result up only after the kernel took it, so a refusal
// (different numbers of fields) leaves the other object whole.
jint combine(JNIEnv* env, jobject jobj, jobject jother, const char* method, bool merge) {
    return edit_native(env, jobj, method, [&](RinCallFrame& f, RinWrap* w, DastResult* r) {
        RinWrap* ow = f.arg(jother, RIN_RESULT_PATH, "other", true);
        f.lock_also(ow);
        DastResult* other = rin_live_object<DastResult>(ow);
        if (ow == w || other == r || !ow->owned) {
            return -1;
        }
        int code = merge ? r->merge(other) : r->concat(other);
        if (code < 0) {
            return code;
        }
        ow->disown();
        ow->bump_generation();  // the other's views point into a deleted result
        w->bump_generation();
        return code;
    });
}

// The most suggestions, or candidates of one field, a result is given by
// the add natives: more can only be a mistake, and would take the memory of
// the machine (a count near 2^31 makes gigabytes of blank records).
constexpr int64_t kMaxParts = 1000000;

// True when adding num candidates to field would pass kMaxParts.
bool too_many_cands(DastResult* r, int field, int num) {
    return int64_t(r->get_num_alts_field(field)) + int64_t(num) > kMaxParts;
}

// The kernel candidate of a required DastCandidate argument, its wrapper locked.
RinWrap* candidate_arg(RinCallFrame& f, jobject cand) {
    RinWrap* cw = f.arg(cand, RIN_CANDIDATE_PATH, "cand", true);
    f.lock_also(cw);
    rin_live_object<DastCandidate>(cw);
    return cw;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_addCands(JNIEnv* env, jobject jobj, jint field,
                                                                 jint num) {
    return array_edit(env, jobj, "addCands", [&](RinCallFrame&, DastResult* r) {
        return too_many_cands(r, field, num) ? -1 : r->add_cands(field, num);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_addFocusCands(JNIEnv* env, jobject jobj, jint num) {
    return array_edit(env, jobj, "addFocusCands", [&](RinCallFrame&, DastResult* r) {
        return too_many_cands(r, r->get_curr_field(), num) ? -1 : r->add_focus_cands(num);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_addSuggs(JNIEnv* env, jobject jobj, jint num,
                                                                 jint position) {
    return array_edit(env, jobj, "addSuggs", [&](RinCallFrame&, DastResult* r) {
        // A negative count, or a result of more than kMaxParts suggestions
        // (a position far behind the end fills the gap with blank ones), is
        // refused before anything is made.
        if (num < 0 || int64_t(std::max(int(position), r->get_num_suggs())) + num > kMaxParts) {
            return -1;
        }
        return r->add_suggs(num, position);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_concat(JNIEnv* env, jobject jobj, jobject other) {
    return combine(env, jobj, other, "concat", false);
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_cut(JNIEnv* env, jobject jobj, jint num) {
    // A negative num is reported by the kernel and gives 0.
    return array_edit(env, jobj, "cut", [&](RinCallFrame&, DastResult* r) { return r->cut(num); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_cutCands(JNIEnv* env, jobject jobj, jint field,
                                                                 jint num) {
    return array_edit(env, jobj, "cutCands",
                      [&](RinCallFrame&, DastResult* r) { return r->cut_cands(field, num); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_dedupCands(JNIEnv* env, jobject jobj, jint field) {
    return array_edit(env, jobj, "dedupCands",
                      [&](RinCallFrame&, DastResult* r) { return r->dedup_cands(field); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_dedupSuggs(JNIEnv* env, jobject jobj, jint field) {
    return array_edit(env, jobj, "dedupSuggs",
                      [&](RinCallFrame&, DastResult* r) { return r->dedup_suggs(field); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_filter(JNIEnv* env, jobject jobj, jint field,
                                                               jstring string) {
    return array_edit(env, jobj, "filter", [&](RinCallFrame& f, DastResult* r) {
        const char* text = f.utf8(string, "string");
        return r->filter(field, text);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_groupSuggs(JNIEnv* env, jobject jobj, jint field) {
    return array_edit(env, jobj, "groupSuggs",
                      [&](RinCallFrame&, DastResult* r) { return r->group_suggs(field); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_merge(JNIEnv* env, jobject jobj, jobject other) {
    return combine(env, jobj, other, "merge", true);
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_moveSugg(JNIEnv* env, jobject jobj, jint oldpos,
                                                                 jint newpos) {
    return array_edit(env, jobj, "moveSugg",
                      [&](RinCallFrame&, DastResult* r) { return r->move_sugg(oldpos, newpos); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_removeCand(JNIEnv* env, jobject jobj, jint rank) {
    // -1 also while the focused field lies outside the result.
    return array_edit(env, jobj, "removeCand",
                      [&](RinCallFrame&, DastResult* r) { return r->remove_cand(rank); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_removeCandIdx(JNIEnv* env, jobject jobj, jint field,
                                                                      jint rank) {
    return array_edit(env, jobj, "removeCandIdx",
                      [&](RinCallFrame&, DastResult* r) { return r->remove_cand_idx(field, rank); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_removeSugg(JNIEnv* env, jobject jobj, jint rank) {
    return array_edit(env, jobj, "removeSugg",
                      [&](RinCallFrame&, DastResult* r) { return r->remove_sugg(rank); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_resort(JNIEnv* env, jobject jobj) {
    return array_edit(env, jobj, "resort", [&](RinCallFrame&, DastResult* r) { return r->resort(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_setCategory(JNIEnv* env, jobject jobj,
                                                                    jint category) {
    return edit_native(env, jobj, "setCategory", [&](RinCallFrame&, RinWrap*, DastResult* r) {
        r->set_category(category);
        return 0;
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_setQuality(JNIEnv* env, jobject jobj, jobject cand,
                                                                   jint new_qual) {
    return edit_native(env, jobj, "setQuality", [&](RinCallFrame& f, RinWrap*, DastResult* r) {
        RinWrap* cw = candidate_arg(f, cand);
        // A quality outside 0..255 is refused, not cut to its low 8 bits.
        if (new_qual < 0 || new_qual > 255) {
            return -1;
        }
        if (RinFreeCandidate* free = rin_free_candidate(cw)) {
            free->quality = new_qual;
            return 0;
        }
        // The kernel takes only a candidate of this result.
        return r->set_quality(rin_object<DastCandidate>(cw), new_qual);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_setQualityIdx(JNIEnv* env, jobject jobj, jint field,
                                                                      jint rank, jint qual) {
    return edit_native(env, jobj, "setQualityIdx", [&](RinCallFrame&, RinWrap*, DastResult* r) {
        if (qual < 0 || qual > 255) {
            return -1;
        }
        return r->set_quality_idx(field, rank, qual);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_setReason(JNIEnv* env, jobject jobj, jstring reason) {
    return edit_native(env, jobj, "setReason", [&](RinCallFrame& f, RinWrap*, DastResult* r) {
        r->set_reason(f.utf8(reason, "jreason"));
        return 0;
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_setRep(JNIEnv* env, jobject jobj, jobject cand,
                                                               jstring newRep) {
    return edit_native(env, jobj, "setRep", [&](RinCallFrame& f, RinWrap*, DastResult* r) {
        RinWrap* cw = candidate_arg(f, cand);
        const char* text = f.utf8(newRep, "newRep");
        if (RinFreeCandidate* free = rin_free_candidate(cw)) {
            // A free-standing candidate keeps the text in its own arena, so
            // it outlives the result it was given to.
            free->rep = free->arena.strdup(text);
            return 0;
        }
        return r->set_rep(rin_object<DastCandidate>(cw), text);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_setRepIdx(JNIEnv* env, jobject jobj, jint field,
                                                                  jint rank, jstring newRep) {
    return edit_native(env, jobj, "setRepIdx", [&](RinCallFrame& f, RinWrap*, DastResult* r) {
        const char* text = f.utf8(newRep, "newRep");
        return r->set_rep_idx(field, rank, text);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_setRule(JNIEnv* env, jobject jobj, jstring rule) {
    return edit_native(env, jobj, "setRule", [&](RinCallFrame& f, RinWrap*, DastResult* r) {
        r->set_rule(f.utf8(rule, "jrule"));
        return 0;
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_setSizeContext(JNIEnv* env, jobject jobj, jint size) {
    RinCallFrame frame(env, kClass, "setSizeContext", 1, 0);  // -1 (no context) is a legal size
    return rin_guard(frame, jint(-1), [&] {
        RinWrap* w = frame.self(jobj, RIN_RESULT_PATH);
        rin_live_object<DastResult>(w)->set_size_context(size);
        return jint(0);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_shuffleSuggs(JNIEnv* env, jobject jobj, jint from_,
                                                                     jint to_) {
    // -1 unless 0 <= from <= to <= the number of suggestions.
    return array_edit(env, jobj, "shuffleSuggs",
                      [&](RinCallFrame&, DastResult* r) { return r->shuffle_suggs(from_, to_); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_DastResult_swapSuggs(JNIEnv* env, jobject jobj, jint first,
                                                                  jint second) {
    return array_edit(env, jobj, "swapSuggs",
                      [&](RinCallFrame&, DastResult* r) { return r->swap_suggs(first, second); });
}

}  // extern "C"
