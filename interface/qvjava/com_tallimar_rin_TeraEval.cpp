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

namespace {

constexpr const char* QUERY_PATH = RIN_PACKAGE "TeraStandardQuery";
constexpr const char* MAP_PATH = RIN_PACKAGE "TeraMap";

// The letters checkReason compares with, position 8 being the terminating 0.
constexpr char REASON_LETTERS[] = "pPsSvtwa";

// A query is reference-counted: its Java wrapper is one holder and lets go
// of it through release, so a query someone else also holds stays alive.
void release_query(TeraStandardQuery* query) {
    query->release();
}

// The default model of a comparison mode named by text (MAXIMUM for a name
// that names none).
int default_model(const char* text) {
    int model = TeraEval::MAXIMUM;
    TeraEval::get_enum_mode(text, &model);
    return model;
}

// Whether c is the letter at position pos of the reasons.
bool check_reason(int pos, jchar c) {
    const unsigned p = static_cast<unsigned>(pos);
    const char expected = p < sizeof REASON_LETTERS ? REASON_LETTERS[p] : 0;
    return static_cast<unsigned char>(c & 0xff) == static_cast<unsigned char>(expected);
}

}  // namespace

// Not a row: the query keeps the map's wrapper alive and is released, not deleted.
extern "C" JNIEXPORT void JNICALL Java_com_tallimar_rin_TeraStandardQuery_createInstance(
    JNIEnv* env, jobject jobj, jstring query, jobject mode, jobject model, jobject map, jint options) {
    RinCallFrame frame(env, "TeraStandardQuery", "createInstance");
    rin_guard_void(frame, [&] {
        const char* text = frame.utf8(query, "query");
        const int mode_code = rin_required_enum(frame, rin_enum_algo, mode, "mode");
        const int model_code = rin_required_enum(frame, rin_enum_model, model, "model");
        RinWrap* map_wrap = frame.arg(map, MAP_PATH, "map", false);
        const TeraMap* kernel_map = rin_object<TeraMap>(map_wrap);
        if (!kernel_map) {
            throw AceException("no map specified!");
        }
        // Codes outside the tables have no comparison routine or model.
        if (!TeraEval::get_mode_name(mode_code) || !TeraEval::get_model_name(model_code)) {
            frame.throw_result_error("mode or model outside the tables");
            return;
        }
        // The query reads the map on every comparison: the map's wrapper is
        // kept alive as its parent.
        rin_attach_new(env, jobj, new TeraStandardQuery(text, mode_code, model_code, kernel_map, options),
                       QUERY_PATH, &release_query, map_wrap);
    });
}

#include "rin_rows_TeraEval.inc"
#include "rin_rows_TeraStandardQuery.inc"
