// The natives of TeraEval (names and numbers of the comparison modes and the
// quality models) and TeraStandardQuery (a query string compiled under a mode,
// a model and a character map, rating strings one at a time).
#include "com_tallimar_rin_TeraEval.h"
#include "ace/core/exception.h"
#include "com_tallimar_rin_TeraStandardQuery.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_natives.h"
#include "tera/compare/eval.h"
#include "tera/result/query.h"
#include "tera/text/map.h"
#include "tera_natives.h"

namespace {

constexpr const char* MAP_PATH = RIN_PACKAGE "TeraMap";

// The letters checkReason compares with, position 8 being the terminating 0.
constexpr char REASON_LETTERS[] = "pPsSvtwa";

// A query is reference-counted: its Java wrapper is one holder and lets go
// of it through release, so a query someone else also holds stays alive.
void release_query(TeraStandardQuery* query) {
    query->release();
}

// Whether c is the letter at position pos of the reasons.
bool check_reason(int pos, jchar c) {
    const unsigned p = static_cast<unsigned>(pos);
    const char expected = p < sizeof REASON_LETTERS ? REASON_LETTERS[p] : 0;
    return static_cast<unsigned char>(c & 0xff) == static_cast<unsigned char>(expected);
}

// The map of a new query: "no map specified!" for none or one without its
// map. The query reads the map on every comparison: the map's wrapper is
// kept alive as its parent.
RinWrap* query_map(RinCallFrame& frame, jobject map, const char* name) {
    RinWrap* w = frame.arg(map, MAP_PATH, name, false);
    if (!rin_object<TeraMap>(w)) {
        throw AceException("no map specified!");
    }
    return w;
}

// A new query; null, with the error raised, for codes outside the tables,
// which have no comparison routine or model.
TeraStandardQuery* new_query(RinCallFrame& frame, const char* text, int mode, int model, RinWrap* map,
                             int options) {
    if (!TeraEval::get_mode_name(mode) || !TeraEval::get_model_name(model)) {
        frame.throw_result_error("mode or model outside the tables");
        return nullptr;
    }
    return new TeraStandardQuery(text, mode, model, rin_object<TeraMap>(map), options);
}

}  // namespace

#include "rin_rows_TeraEval.inc"
#include "rin_rows_TeraStandardQuery.inc"
