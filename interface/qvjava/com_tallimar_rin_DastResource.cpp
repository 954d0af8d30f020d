// The static natives of DastResource and DastParallelResource: the
// process-wide settings of evaluation, detection, custom recall options and
// parallelism that no single base or session owns. They act at once on every
// base and session of the process that reads them afterwards.
#include <cstdio>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/tracer.h"
#include "com_tallimar_rin_DastParallelResource.h"
#include "com_tallimar_rin_DastResource.h"
#include "dare/result/dare_field.h"
#include "dare/result/dare_logic.h"
#include "dast/method/dast_detect_settings.h"
#include "dast/method/dast_options.h"
#include "dast/method/dast_parallel_resource.h"
#include "dime/date/date_recall_options.h"
#include "dime/date/date_value.h"
#include "dime/flags/flags_recall_options.h"
#include "dime/number/double_method.h"
#include "dime/regex/premise_method.h"
#include "dime/special/geo_detect_settings.h"
#include "dime/strategy/prune_strategy.h"
#include "dime/strategy/switch_recall_options.h"
#include "dime/strategy/vote_strategy.h"
#include "rin/convert.h"
#include "rin/rin.h"
#include "rin_classes.h"
#include "rin_natives.h"
#include "tera/compare/eval.h"
#include "tera/result/result.h"

namespace {

// The custom recall options of one method kind in detect slot mode - 6: the
// parser takes the options only when all of them parse (the slot keeps its
// record otherwise, after the parser's report). The slot, or -1.
using CustomSetter = int (*)(int mode, const char* options);
int custom_slot(int mode, const char* options, CustomSetter set) {
    if (mode < DastOptions::DETECT0 || mode > DastOptions::DETECT9) {
        return -1;
    }
    return set(mode, options) < 0 ? -1 : mode - DastOptions::DETECT0;
}

// The setter of the options that report through the default reporter.
template <class Options>
int reported_custom(int mode, const char* options) {
    return Options::set_custom(mode, options, AceReporter::use_default());
}

int set_ref_date(const char* text) {
    AceReporter* rep = AceReporter::use_default();
    DimeDate::set_ref_date(text, rep);
    // A text that gives no date leaves none: queries use the current time.
    if (*text && DimeDate::ref_time() <= 0) {
        AceReporter::warning(rep, "Cannot read reference date '%s': queries use the current time", text);
    }
    return 0;
}

const char* switch_text(int on) {
    return on ? "TRUE" : "FALSE";
}

// Detect slot n's settings after the given ones (-1 and null constants leave
// a setting as it is; a refused value, 256 or more, leaves its place as it
// was), as seven texts; null (no array) for a slot outside 0..9.
jobjectArray edit_detect(JNIEnv* env, int n, const char* mode_name, const char* model_name, int minValue,
                         int maxDist, int numCands, int phonetics, int transpose) {
    if (n < 0 || n > 9) {
        return nullptr;
    }
    if (mode_name && *mode_name) {
        DastDetectSettings::set_algorithm(n, mode_name, nullptr);
    }
    if (model_name && *model_name) {
        DastDetectSettings::set_algorithm(n, nullptr, model_name);
    }
    if (minValue != -1) DastDetectSettings::set_min(n, minValue);
    if (maxDist != -1) DastDetectSettings::set_dist(n, maxDist);
    if (numCands != -1) DastDetectSettings::set_cands(n, numCands);
    if (phonetics != -1) DastDetectSettings::set_phonetics(n, phonetics);
    if (transpose != -1) DastDetectSettings::set_transpose(n, transpose);
    const auto slot = DastDetectSettings::record(n);
    char numbers[3][16];
    snprintf(numbers[0], sizeof numbers[0], "%d", slot->min_value);
    snprintf(numbers[1], sizeof numbers[1], "%d", slot->max_dist);
    snprintf(numbers[2], sizeof numbers[2], "%d", slot->num_cands);
    // The two switches come out in the reverse order of their parameters.
    const char* texts[7] = {TeraEval::get_mode_name(slot->mode),
                            TeraEval::get_model_name(slot->model),
                            numbers[0],
                            numbers[1],
                            numbers[2],
                            switch_text(slot->transpose),
                            switch_text(slot->phonetics)};
    return rin_utf8_to_string_array(env, 7, texts);
}

// Geo detect slot n's half distance and hit circle after the given ones (-1
// leaves one as it is); null for a slot outside 0..9.
jintArray geo_detect(JNIEnv* env, int n, int halfDist, int hitCircle) {
    if (n < 0 || n > 9) {
        return nullptr;
    }
    if (halfDist != -1) set_geo_detect_half_dist(n, halfDist);
    if (hitCircle != -1) set_geo_detect_hit_circle(n, hitCircle);
    const int values[2] = {get_geo_detect_half_dist(n), get_geo_detect_hit_circle(n)};
    return rin_ints_to_int_array(env, 2, values);
}

}  // namespace

// Length biases run from -100 to 255: a stored negative bias is a value, not
// a failure, so only a negative length (or a bias out of range) raises. A
// logic plus weight outside 0 to 100 leaves the weight in force, which is the
// answer. The part counts are clamped to 1 to 64 by the kernel: the stored
// value is the answer. The two parallel switches take any value of 0 or
// more; a negative one is refused before it is stored, so their getters
// never answer a failure.
#include "rin_rows_DastParallelResource.inc"
#include "rin_rows_DastResource.inc"
