// The natives of TeraResult, TeraCandGroup and TeraCand: text results made
// from Java or handed out by the text structures, and their walk.
//
// Groups and candidates are views into the result: each records the
// generation of the wrapper that holds the result, which the natives that may
// free groups or candidates (an add that drops groups, expand,
// mergeUnresolved, a recall into the result) raise, so that an older view is
// refused as stale instead of read.
#include <cstdio>

#include "com_tallimar_rin_TeraCand.h"
#include "com_tallimar_rin_TeraCandGroup.h"
#include "com_tallimar_rin_TeraResult.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "tera/list/index.h"
#include "tera/result/result.h"
#include "tera_natives.h"

namespace {

constexpr const char* kResult = "TeraResult";
constexpr const char* kGroup = "TeraCandGroup";
constexpr const char* kCand = "TeraCand";
constexpr const char* kResultPath = RIN_PACKAGE "TeraResult";
constexpr const char* kGroupPath = RIN_PACKAGE "TeraCandGroup";
constexpr const char* kCandPath = RIN_PACKAGE "TeraCand";

// An int-valued native of one of the three classes.
template <class K, class F>
jint int_native(JNIEnv* env, jobject jobj, const char* cls, const char* path, const char* method, F&& body) {
    return rin_int_native(env, cls, method, 1, [&](RinCallFrame& f) {
        RinWrap* w = tera_self(f, jobj, path);
        return body(f, w, rin_held_object<K>(w));
    });
}

template <class F>
jint result_native(JNIEnv* env, jobject jobj, const char* method, F&& body) {
    return int_native<TeraResult>(env, jobj, kResult, kResultPath, method, body);
}

bool has_group(const TeraResult* r, int quality) {
    for (const TeraCandGroup* g = r->groups; g; g = g->next) {
        if (g->quality == quality) {
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" {

// ---- TeraResult ----

JNIEXPORT void JNICALL Java_com_tallimar_rin_TeraResult_createInstance(JNIEnv* env, jobject jobj,
                                                                       jint minValue, jint maxCands,
                                                                       jint maxDist, jstring query) {
    RinCallFrame frame(env, kResult, "createInstance");
    rin_guard_void(frame, [&] {
        const char* text = frame.utf8(query, "query", false);
        rin_attach_new<TeraResult>(env, jobj, new TeraResult(text, minValue, maxCands, maxDist, nullptr),
                                   kResultPath);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraResult_add(JNIEnv* env, jobject jobj, jint quality,
                                                            jint info, jstring string) {
    return result_native(env, jobj, "add", [&](RinCallFrame& frame, RinWrap* w, TeraResult* r) {
        const char* text = frame.utf8(string, "string", false);
        // Adding works on the ascending order; a best-first result gets its
        // order back afterwards.
        bool high = (r->flags & TeraResult::FLAG_HIGH_FIRST) != 0;
        int groups_before = r->num_groups();
        bool existed = has_group(r, quality > 255 ? 255 : quality);
        auto* c = new TeraCand();
        TeraCand::init_single(c, static_cast<unsigned>(info), text ? r->arena.strdup(text) : nullptr);
        int taken = r->add(quality, c);
        if (high) {
            r->high_first();
        }
        if (r->num_groups() < groups_before + (taken && !existed ? 1 : 0)) {
            tera_home(w)->bump_generation();  // groups were dropped
        }
        return taken;
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraResult_addStrings(JNIEnv* env, jobject jobj,
                                                                   jobject tindex) {
    return result_native(env, jobj, "addStrings", [&](RinCallFrame& frame, RinWrap*, TeraResult* r) {
        RinWrap* iw = frame.arg(tindex, RIN_PACKAGE "TeraIndex", "tindex", true);
        frame.lock_also(iw);
        const TeraIndex* index = rin_object<TeraIndex>(iw);
        if (index) {
            r->add_strings(index);  // the strings are copied into the result
        }
        return 0;
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraResult_expand(JNIEnv* env, jobject jobj) {
    return result_native(env, jobj, "expand", [&](RinCallFrame&, RinWrap* w, TeraResult* r) {
        r->expand();
        tera_home(w)->bump_generation();  // every candidate was replaced
        return 0;
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraResult_getBiggest(JNIEnv* env, jobject jobj) {
    return result_native(env, jobj, "getBiggest",
                         [](RinCallFrame&, RinWrap*, TeraResult* r) { return r->biggest_group; });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_TeraResult_getFirstGroup(JNIEnv* env, jobject jobj) {
    RinCallFrame frame(env, kResult, "getFirstGroup", 0, 0);
    return rin_guard(frame, jobject(nullptr), [&] {
        RinWrap* w = tera_self(frame, jobj, kResultPath);
        TeraResult* r = rin_held_object<TeraResult>(w);
        return rin_return_view(frame, r->groups, kGroupPath, tera_home(w));
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraResult_getMaxCands(JNIEnv* env, jobject jobj) {
    return result_native(env, jobj, "getMaxCands",
                         [](RinCallFrame&, RinWrap*, TeraResult* r) { return r->num_cands_wanted; });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraResult_getMaxDist(JNIEnv* env, jobject jobj) {
    return result_native(env, jobj, "getMaxDist",
                         [](RinCallFrame&, RinWrap*, TeraResult* r) { return r->max_dist; });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraResult_getMinValue(JNIEnv* env, jobject jobj) {
    return result_native(env, jobj, "getMinValue",
                         [](RinCallFrame&, RinWrap*, TeraResult* r) { return r->min_value; });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_TeraResult_getString(JNIEnv* env, jobject jobj) {
    RinCallFrame frame(env, kResult, "getString");
    return rin_guard(frame, jstring(nullptr), [&] {
        TeraResult* r = rin_held_object<TeraResult>(tera_self(frame, jobj, kResultPath));
        return frame.check_string(r->query_text);
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraResult_highFirst(JNIEnv* env, jobject jobj) {
    return result_native(env, jobj, "highFirst", [](RinCallFrame&, RinWrap*, TeraResult* r) {
        r->high_first();
        return 0;
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraResult_lowFirst(JNIEnv* env, jobject jobj) {
    return result_native(env, jobj, "lowFirst", [](RinCallFrame&, RinWrap*, TeraResult* r) {
        r->low_first();
        return 0;
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraResult_mergeUnresolved(JNIEnv* env, jobject jobj,
                                                                        jobject first, jobject second) {
    return result_native(env, jobj, "mergeUnresolved", [&](RinCallFrame& frame, RinWrap* w, TeraResult* r) {
        RinWrap* fw = tera_arg(frame, first, kResultPath, "first", true);
        RinWrap* sw = tera_arg(frame, second, kResultPath, "second", true);
        TeraResult* a = rin_held_object<TeraResult>(fw);
        TeraResult* b = rin_held_object<TeraResult>(sw);
        frame.lock_also(fw);
        frame.lock_also(sw);
        TeraResult::merge_unresolved(r, a, b);
        tera_home(w)->bump_generation();
        return 0;
    });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraResult_numCands(JNIEnv* env, jobject jobj) {
    return result_native(env, jobj, "numCands",
                         [](RinCallFrame&, RinWrap*, TeraResult* r) { return r->num_cands(); });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraResult_print(JNIEnv* env, jobject jobj) {
    return result_native(env, jobj, "print", [](RinCallFrame&, RinWrap*, TeraResult* r) {
        int n = r->print_text(nullptr);
        fflush(stdout);
        return n;
    });
}

// ---- TeraCandGroup ----

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_TeraCandGroup_getFirstCand(JNIEnv* env, jobject jobj) {
    return tera_walk_native<TeraCandGroup>(env, jobj, kGroup, kGroupPath, "getFirstCand", kCandPath,
                                           [](TeraCandGroup* g) { return g->head; });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_TeraCandGroup_getNext(JNIEnv* env, jobject jobj) {
    return tera_walk_native<TeraCandGroup>(env, jobj, kGroup, kGroupPath, "getNext", kGroupPath,
                                           [](TeraCandGroup* g) { return g->next; });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraCandGroup_getNumBetter(JNIEnv* env, jobject jobj) {
    return int_native<TeraCandGroup>(env, jobj, kGroup, kGroupPath, "getNumBetter",
                                     [](RinCallFrame&, RinWrap*, TeraCandGroup* g) { return g->above; });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraCandGroup_getNumCands(JNIEnv* env, jobject jobj) {
    return int_native<TeraCandGroup>(env, jobj, kGroup, kGroupPath, "getNumCands",
                                     [](RinCallFrame&, RinWrap*, TeraCandGroup* g) { return g->count; });
}

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraCandGroup_getValue(JNIEnv* env, jobject jobj) {
    return int_native<TeraCandGroup>(
        env, jobj, kGroup, kGroupPath, "getValue",
        [](RinCallFrame&, RinWrap*, TeraCandGroup* g) { return int(g->quality); });
}

// ---- TeraCand ----

JNIEXPORT jint JNICALL Java_com_tallimar_rin_TeraCand_getEntry(JNIEnv* env, jobject jobj) {
    return int_native<TeraCand>(env, jobj, kCand, kCandPath, "getEntry",
                                [](RinCallFrame&, RinWrap*, TeraCand* c) { return c->count; });
}

JNIEXPORT jintArray JNICALL Java_com_tallimar_rin_TeraCand_getInfos(JNIEnv* env, jobject jobj) {
    RinCallFrame frame(env, kCand, "getInfos", 1, 0);
    return rin_guard(frame, jintArray(nullptr), [&] {
        TeraCand* c = rin_held_object<TeraCand>(tera_self(frame, jobj, kCandPath));
        const unsigned* values = nullptr;
        int n = c->get_infos(&values);
        return rin_ints_to_int_array(env, n, reinterpret_cast<const int*>(values));
    });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_TeraCand_getNext(JNIEnv* env, jobject jobj) {
    return tera_walk_native<TeraCand>(env, jobj, kCand, kCandPath, "getNext", kCandPath,
                                      [](TeraCand* c) { return c->next; });
}

JNIEXPORT jstring JNICALL Java_com_tallimar_rin_TeraCand_represent(JNIEnv* env, jobject jobj) {
    RinCallFrame frame(env, kCand, "represent", 1, 0);
    return rin_guard(frame, jstring(nullptr), [&] {
        TeraCand* c = rin_held_object<TeraCand>(tera_self(frame, jobj, kCandPath));
        return frame.check_string(tera_cand_text(c->string));
    });
}

}  // extern "C"

#include "rin_rows_TeraResult.inc"

#include "rin_rows_TeraCandGroup.inc"

#include "rin_rows_TeraCand.inc"
