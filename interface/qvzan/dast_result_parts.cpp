// The parts of a result as Python types: dast.DastSuggestion (one record of
// the result, read and edited in place, a sequence of its field strings),
// dast.DastCandidate (one alternative of a field) and dast.DastStatus (the
// status of one field). All three are views into their result, which they keep
// alive; suggestions and candidates go stale with the edits that move the
// result's slots, statuses only when the result lets go of its kernel object.
#include "dare/result/dast_result.h"
#include "qvzan/dast_kinds.h"
#include "qvzan/zan_rows.h"

namespace dast_result_parts_py {
namespace {

DastSuggestion* sug(ZanIn& in) {
    return in.me<DastSuggestion>();
}

int num_fields(const DastSuggestion* s) {
    return s->record ? s->record->get_num_fields() : 0;
}

// A field string, "" for an unset one, an index outside and a slot without record.
PyObject* field_rep(const DastSuggestion* s, int field) {
    const char* text = s->get_field_rep(field);
    return zan_text(text ? text : "");
}

PyObject* sugg_item(ZanArgs&, ZanIn& in) {
    int i = zan_sequence_index("DastSuggestion", int(in[0].i), num_fields(sug(in)));
    return i < 0 ? nullptr : field_rep(sug(in), i);
}

// The character of a call mode; the detect modes with a digit show as "-".
const char* mode_char(int mode) {
    switch (mode) {
        case -1:
            return " ";
        case 1:
            return "#";
        case 2:
            return "!";
        case 3:
            return ">";
        case 4:
            return "?";
        case 5:
            return "<";
        case 16:
            return "+";
        case 17:
            return "*";
        default:
            return "-";
    }
}

// A status outlives its result's edits.
void* status_self(ZanArgs& a, PyObject* self, const char*) {
    return zan_lasting_self<DastStatus>(a, self);
}

#include "dast_result_parts_rows.inc"

}  // namespace
}  // namespace dast_result_parts_py
