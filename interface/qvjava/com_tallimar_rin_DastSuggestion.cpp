// The natives of the parts of a result: DastSuggestion (a view on one
// suggestion, read and changed in place; its texts go to the record's own
// arena), DastCandidate (a view on one candidate, or a free-standing one),
// DastStatus (a field's status, a view or free-standing) and DastRecord
// (life cycle only).
#include <climits>
#include <cstdio>

#include "com_tallimar_rin_DastCandidate.h"
#include "com_tallimar_rin_DastRecord.h"
#include "com_tallimar_rin_DastStatus.h"
#include "com_tallimar_rin_DastSuggestion.h"
#include "dast/method/dast_options.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_result_parts.h"

namespace {

int record_id(const DastSuggestion* s) {
    const uint32_t id = s->get_record_id();
    return id > uint32_t(INT32_MAX) ? -1 : int(id);
}

// The representation of every field ("" unset, null without strings); null
// (no array) without a record.
jobjectArray reps(RinCallFrame& f, const DastSuggestion* s) {
    if (!s->record) {
        return nullptr;
    }
    const int n = s->record->get_num_fields();
    auto* texts = static_cast<const char**>(f.scratch.malloc(int64_t(n > 0 ? n : 1) * sizeof(char*)));
    for (int i = 0; i < n; i++) {
        texts[i] = s->record->get_field_rep(i);
    }
    return rin_utf8_to_string_array(f.env, n, texts);
}

// The quality of every field; null without field qualities.
jintArray qualities(RinCallFrame& f, DastSuggestion* s) {
    const uint8_t* q = s->get_qualities();
    if (!q) {
        return nullptr;
    }
    const int n = s->record->get_num_fields();
    auto* values = static_cast<int*>(f.scratch.malloc(int64_t(n > 0 ? n : 1) * sizeof(int)));
    for (int i = 0; i < n; i++) {
        values[i] = q[i];
    }
    return rin_ints_to_int_array(f.env, n, values);
}

// The wrapper of a required DastSuggestion argument, locked for the call.
RinWrap* locked_suggestion(RinCallFrame& f, jobject source, const char* name) {
    RinWrap* from = f.arg(source, RIN_SUGGESTION_PATH, name, true);
    f.lock_also(from);
    return from;
}

// A source without suggestion, or this suggestion itself, is refused.
int copy_from(DastSuggestion* s, RinWrap* from) {
    if (!rin_object<DastSuggestion>(from)) {
        return -1;
    }
    DastSuggestion* other = rin_live_object<DastSuggestion>(from);
    return other == s ? -1 : s->copy(*other);
}

// A mode without a name (none of -1..17) gives null without an exception.
jobject mode_constant(JNIEnv* env, int mode) {
    const char* name = DastOptions::get_call_mode_name(mode);
    return name ? rin_enum_value_of(env, RIN_PACKAGE "DastSession$Mode", name) : nullptr;
}

// A record of num_fields fields; null after the refusal of a count outside 0..255.
DastRecord* new_record(RinCallFrame& frame, int num_fields) {
    return rin_fields_in_range(frame, num_fields) ? new DastRecord(num_fields) : nullptr;
}

}  // namespace

// setQuality answers -1 (nothing stored) outside 0..255 and without a
// record; getFieldQuality -1 without a record, without field qualities, or
// outside the fields; setNumHits and setStatus refuse a negative value before
// anything is stored.
#include "rin_rows_DastCandidate.inc"
#include "rin_rows_DastRecord.inc"
#include "rin_rows_DastStatus.inc"
#include "rin_rows_DastSuggestion.inc"
