// The switch strategy's recall options and its detect-mode records.
#include "dime/strategy/switch_recall_options.h"

#include "ace/core/exception.h"
#include "ace/core/options.h"
#include "ace/core/reporter.h"
#include "ace/io/file.h"
#include "dime/value/options_table.h"
#include "tera/compare/eval.h"

namespace {

using SwitchRow = DimeOptionRow<DimeSwitchRecallOptions>;
// The pattern recall's block is read by configure.
const SwitchRow kSwitchRows[] = {
    SwitchRow::flag("best_pattern_only", "Just use the best matched pattern in DETECT-mode",
                    &DimeSwitchRecallOptions::best_pattern_only),
    SwitchRow::flag("localize_pattern",
                    "Localize the pattern and just use the matched part as query in DETECT-mode",
                    &DimeSwitchRecallOptions::localize_pattern),
    SwitchRow::eval_mode("pattern_mode", "LEVENSHTEIN", "Mode to use for the pattern recall in DETECT-mode",
                         &DimeSwitchRecallOptions::pattern_mode),
    SwitchRow::eval_model("pattern_model", "REDUNDANT", "Model to use for the pattern recall in DETECT-mode",
                          &DimeSwitchRecallOptions::pattern_model),
    SwitchRow::call_mode("sub_mode", "approx", "Recall mode for use on the sub-method in DETECT-mode",
                         &DimeSwitchRecallOptions::sub_mode),
    SwitchRow::integer("pattern_min_value", 190,
                       "Minimum quality for candidate in result set of the pattern recall"),
    SwitchRow::integer(
        "pattern_max_dist", 255,
        "Maximum distance from best candidate for candidate in result set of the pattern recall"),
    SwitchRow::integer("pattern_num_cands", 2500, "Target number of candidates of the pattern recall"),
};

// The variable exists for its initializer, which registers the table during static initialization;
// nothing reads it. It stands below kSwitchRows because initializers of one source file run from
// top to bottom.
[[maybe_unused]] const bool kSwitchRecallRegistered =
    dime_register_options("SWITCH", nullptr, DimeSwitchRecallOptions::recall_parser());

// One record per mode from detect0 to detect9. Until set_switch_custom fills a record it holds the
// members' initial values; a table default such as 190 for pattern_min_value enters through
// configure.
DimeSwitchRecallOptions detectRecords[10];

}  // namespace

AceOptionsParser* DimeSwitchRecallOptions::recall_parser() {
    // The table is built without the primary block, since the limits of the pattern recall have
    // their own rows with the prefix "pattern_".
    return dime_options_parser<kSwitchRows>(DIME_NO_PRIMARY);
}

int DimeSwitchRecallOptions::configure(const char* options, AceReporter* rep) {
    AceOptionsParser* parser = recall_parser();
    // Must come first: a refused string returns here, before the limits below are touched.
    if (DIME_RECALL_OPTIONS_CONFIGURE(parser, kSwitchRows, nullptr, options, rep) < 0) return -1;
    // The three limit rows name no member, so parsing does not store them and they are fetched by
    // name. The names must match the rows in kSwitchRows.
    primaryOptions.min_value = parser->get_int_value("pattern_min_value");
    primaryOptions.max_dist = parser->get_int_value("pattern_max_dist");
    primaryOptions.num_cands = parser->get_int_value("pattern_num_cands");
    return 0;
}

int DimeSwitchRecallOptions::read(AceFile* file) {
    // The fields follow in exactly the order in which save writes them. Version 0 is the one
    // accepted; any other return of get_magic ends the read.
    if (file->get_magic("SWROP") != 0)
        return ace_check_failed(__FILE__, __LINE__, "version = file->get_magic(\"SWROP\")", -1, -1);
    best_pattern_only = file->get_char() != 0;
    localize_pattern = file->get_char() != 0;
    sub_mode = file->get_int();
    pattern_mode = file->get_int();
    pattern_model = file->get_int();
    // The codes come from the file: an unknown one is refused, as the other
    // options blocks refuse theirs.
    if (!dime_eval_mode_known(pattern_mode) || !dime_eval_model_known(pattern_model))
        return ace_check_failed(__FILE__, __LINE__, "valid pattern_mode and pattern_model", pattern_mode, -1);
    return primaryOptions.read(file);
}

// The flags go out as single bytes and the codes as ints, the widths that read expects. The return
// value is that of the primary block, which comes last.
int DimeSwitchRecallOptions::save(AceFile* file) const {
    file->put_magic("SWROP");
    file->put_char(best_pattern_only ? 1 : 0);
    file->put_char(localize_pattern ? 1 : 0);
    file->put_int(sub_mode);
    file->put_int(pattern_mode);
    file->put_int(pattern_model);
    return primaryOptions.save(file);
}

DimeSwitchRecallOptions* dime_switch_detect_options(int mode) {
    // The codes detect0 to detect9 are taken as consecutive, so DETECT0 + 3 gives index 3. Null
    // tells options_of in the strategy to use its own options instead.
    if (mode < DastOptions::DETECT0 || mode > DastOptions::DETECT9) return nullptr;
    return &detectRecords[mode - DastOptions::DETECT0];
}

int set_switch_custom(int mode, const char* options) {
    DimeSwitchRecallOptions* record = dime_switch_detect_options(mode);
    // A mode without a record is refused before the options are parsed.
    if (!record) return -1;
    return record->configure(options, AceReporter::follow_default());
}
