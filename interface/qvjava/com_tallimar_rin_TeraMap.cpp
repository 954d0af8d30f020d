// The natives of TeraMap: a character and token mapping made empty, read from
// a byte[] or compiled elsewhere, through which strings are measured,
// compared, normalised, localised and made into teasers.
#include "com_tallimar_rin_TeraMap.h"

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_natives.h"
#include "tera/compare/eval.h"
#include "tera/text/map.h"

namespace {

// A name that names no model has nothing to rate with: refused.
int rate(const TeraMap* m, const char* input, const char* compare, int options, const char* model) {
    const int number = TeraEval::get_enum_model(model);
    return number < 0 ? -1 : TeraMap::mcmp(input, compare, m, number, options);
}

// The text before, inside and after the tokens of string in text.
jobjectArray localize(RinCallFrame& frame, const TeraMap* m, const char* string, const char* text) {
    int from = -1, to = -1;
    m->find_token_range(text, string, &from, &to);
    char *before = nullptr, *inside = nullptr, *after = nullptr;
    m->localize(text, from, to, &frame.scratch, 0, &before, &inside, &after);
    const char* parts[3] = {before ? before : "", inside ? inside : "", after ? after : ""};
    return rin_utf8_to_string_array(frame.env, 3, parts);
}

}  // namespace

#include "rin_rows_TeraMap.inc"
