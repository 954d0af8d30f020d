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

// Every candidate is replaced: earlier views go stale.
int expand(RinWrap* w, TeraResult* r) {
    r->expand();
    tera_home(w)->bump_generation();
    return 0;
}

int print_text(TeraResult* r) {
    const int n = r->print_text(nullptr);
    fflush(stdout);
    return n;
}

jintArray infos(JNIEnv* env, TeraCand* c) {
    const unsigned* values = nullptr;
    const int n = c->get_infos(&values);
    return rin_ints_to_int_array(env, n, reinterpret_cast<const int*>(values));
}

}  // namespace

// Not rows: add and mergeUnresolved may drop or replace groups, addStrings
// skips a table without kernel object; the walks hand out views.
extern "C" {

// ---- TeraResult ----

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

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_TeraResult_getFirstGroup(JNIEnv* env, jobject jobj) {
    RinCallFrame frame(env, kResult, "getFirstGroup", 0, 0);
    return rin_guard(frame, jobject(nullptr), [&] {
        RinWrap* w = tera_self(frame, jobj, kResultPath);
        TeraResult* r = rin_held_object<TeraResult>(w);
        return rin_return_view(frame, r->groups, kGroupPath, tera_home(w));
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

// ---- TeraCandGroup ----

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_TeraCandGroup_getFirstCand(JNIEnv* env, jobject jobj) {
    return tera_walk_native<TeraCandGroup>(env, jobj, kGroup, kGroupPath, "getFirstCand", kCandPath,
                                           [](TeraCandGroup* g) { return g->head; });
}

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_TeraCandGroup_getNext(JNIEnv* env, jobject jobj) {
    return tera_walk_native<TeraCandGroup>(env, jobj, kGroup, kGroupPath, "getNext", kGroupPath,
                                           [](TeraCandGroup* g) { return g->next; });
}

// ---- TeraCand ----

JNIEXPORT jobject JNICALL Java_com_tallimar_rin_TeraCand_getNext(JNIEnv* env, jobject jobj) {
    return tera_walk_native<TeraCand>(env, jobj, kCand, kCandPath, "getNext", kCandPath,
                                      [](TeraCand* c) { return c->next; });
}

}  // extern "C"

#include "rin_rows_TeraResult.inc"

#include "rin_rows_TeraCandGroup.inc"

#include "rin_rows_TeraCand.inc"
