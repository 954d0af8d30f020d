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

// add: a new candidate of string (may be null) and info. Adding works on the
// ascending order; a best-first result gets its order back afterwards.
int add_cand(RinWrap* w, TeraResult* r, int quality, int info, const char* text) {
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
}

// addStrings: the strings of the table (locked) are copied into the result;
// a table without kernel object adds nothing.
const TeraIndex* locked_index(RinCallFrame& frame, jobject tindex, const char* name) {
    RinWrap* iw = frame.arg(tindex, RIN_PACKAGE "TeraIndex", name, true);
    frame.lock_also(iw);
    return rin_object<TeraIndex>(iw);
}

// mergeUnresolved: the two results (locked) merged into r; its views go stale.
int merge_unresolved(RinCallFrame& frame, TeraResult* r, RinWrap* fw, RinWrap* sw) {
    TeraResult* a = rin_held_object<TeraResult>(fw);
    TeraResult* b = rin_held_object<TeraResult>(sw);
    frame.lock_also(fw);
    frame.lock_also(sw);
    TeraResult::merge_unresolved(r, a, b);
    tera_home(frame.wrap)->bump_generation();
    return 0;
}

jintArray infos(JNIEnv* env, TeraCand* c) {
    const unsigned* values = nullptr;
    const int n = c->get_infos(&values);
    return rin_ints_to_int_array(env, n, reinterpret_cast<const int*>(values));
}

}  // namespace

#include "rin_rows_TeraResult.inc"

#include "rin_rows_TeraCandGroup.inc"

#include "rin_rows_TeraCand.inc"
