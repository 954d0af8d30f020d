// The natives of DastCombination: a fixed form (weighted session fields joined
// by a logic) or a flex form (a DareFlexConfig), made free-standing by
// createInstance or lent by a session (a borrowed object keeps the session's
// wrapper alive).
//
// Weights and limits are checked before anything is stored: set refuses the
// whole table when one weight lies outside 0..255, and the three limits are
// never stored negative. A session reads one field entry per session field,
// so set and copy never give a session's combination another field count.
#include "com_tallimar_rin_DastCombination.h"

#include <cstdio>
#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "dare/session/dare_combination.h"
#include "dare/session/dare_session.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_natives.h"

namespace {

constexpr const char* kSessionPath = RIN_PACKAGE "DastSession";

// Whether the combination of wrapper w may hold n field entries: any number
// for a free-standing one, the session's field count for one a session lent.
bool fits(RinWrap* w, int n) {
    for (RinWrap* p = w->owned ? nullptr : w->parent; p; p = p->owned ? nullptr : p->parent) {
        if (std::strcmp(p->class_path, kSessionPath) == 0) {
            const DastSession* s = rin_object<DastSession>(p);
            return s && s->num_fields() == n;
        }
    }
    return true;
}

int sum_weights(const DastCombination* c) {
    if (c->is_flex()) {
        return -1;
    }
    const DareFixedConfig* f = c->get_fixed_config();
    int sum = 0;
    for (int i = 0; i < f->num_fields(); i++) {
        sum += f->field(i)->weight;
    }
    return sum;
}

const DareFixedInputField* field_of(const DastCombination* c, int i) {
    return c->is_flex() ? nullptr : c->get_fixed_config()->field(i);
}

const char* field_name(const DastCombination* c, int i) {
    const DareFixedInputField* f = field_of(c, i);
    return f ? f->name : nullptr;
}

int field_weight(const DastCombination* c, int i) {
    const DareFixedInputField* f = field_of(c, i);
    return f ? f->weight : -1;
}

// Takes kind, name, collection threshold and the settings of that kind from
// other, with copies of every text (the copy outlives the source).
int copy_from(RinWrap* w, DastCombination* c, const DastCombination* other) {
    if (!other->is_flex() && !fits(w, other->get_fixed_config()->num_fields())) {
        return -1;
    }
    c->copy(*other, AceReporter::use_default());
    return 0;
}

// The fixed form's field weights (n values) and limits; the flex form keeps
// its own limits.
int set_fixed(RinWrap* w, DastCombination* c, int id, int n, const int* values, int minQuality,
              int maxDistance, int numSuggs, int collectThresh) {
    if (c->is_flex() || !fits(w, n) || minQuality < 0 || maxDistance < 0 || numSuggs < 0) {
        return -1;
    }
    // Every weight is checked before the table is touched; the first one
    // refused is reported as the kernel reports it.
    for (int i = 0; i < n; i++) {
        if (values[i] < 0 || values[i] > 255) {
            char name[16];
            snprintf(name, sizeof name, "%d", i);
            DareFixedInputField probe;
            probe.name = name;
            probe.set_field_weight(values[i], AceReporter::use_default());
            return -1;
        }
    }
    DareFlexConfig* flex = c->get_flex_config();
    const int flexMin = flex->get_min_value(), flexDist = flex->get_max_dist(),
              flexCands = flex->get_num_cands();
    const int r =
        c->set(id, n, values, minQuality, maxDistance, numSuggs, collectThresh, AceReporter::use_default());
    flex->set_min_value(flexMin);
    flex->set_max_dist(flexDist);
    flex->set_num_cands(flexCands);
    return r;
}

}  // namespace

#include "rin_rows_DastCombination.inc"
