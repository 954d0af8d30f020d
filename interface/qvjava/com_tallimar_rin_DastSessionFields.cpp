// The natives of DastSession that list, add, read and tune session fields:
// names, indexes, methods, modes and queries, weights, rescale thresholds and
// shapes, penalties, default values and the alias display of each field.
// Fields are named in most natives and indexed (0-based) in getFieldName,
// getFieldMode and getFieldQuery; an unknown field changes nothing.
#include <cstdio>
#include <vector>

#include "com_tallimar_rin_DastSession.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_natives.h"

namespace {

// Every field's name; null (no array) for a session of no fields.
jobjectArray field_names(JNIEnv* env, DastSession* s) {
    const int n = s->num_fields();
    std::vector<const char*> names(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        names[static_cast<size_t>(i)] = s->config().get_field_name(i);
    }
    return n > 0 ? rin_utf8_to_string_array(env, n, names.data()) : nullptr;
}

// The constant of the nested enum class (of DastSession) by name; null for a
// null name.
jobject enum_constant(JNIEnv* env, const char* enum_class, const char* name) {
    char path[64];
    snprintf(path, sizeof path, RIN_PACKAGE "%s", enum_class);
    return name ? rin_enum_value_of(env, path, name) : nullptr;
}

// The display word of a required DastSession.AliasDisplay constant; null for
// a code that names none.
const char* alias_display_name(RinCallFrame& frame, jobject display, const char* name) {
    return get_alias_display_name(rin_required_enum(frame, rin_enum_alias_display, display, name));
}

// The weight (0..255) of the named field; -1 for an unknown field or a
// weight outside the range.
int set_field_weight(DastSession* s, const char* field, int weight) {
    const int index = s->config().get_field_index(field);
    if (index < 0 || static_cast<unsigned>(weight) > 255u || s->set_field_weight(index, weight) < 0) {
        return -1;
    }
    return weight;
}

}  // namespace

// A 129th field is refused by addSessionField (-1); a shape that has no table
// is refused by setFieldShape (-1) and the field keeps its own.
#include "rin_rows_DastSession_fields.inc"
