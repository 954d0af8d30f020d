// The edit method's recall options and option tables.
#include "dime/edit/edit_recall_options.h"

#include "ace/core/exception.h"
#include "ace/core/options.h"
#include "ace/io/file.h"
#include "dast/method/dast_detect_settings.h"
#include "dast/method/dast_options.h"
#include "dime/value/options_table.h"
#include "tera/compare/eval.h"

namespace {

// The build defaults are the edit method's member defaults.
constexpr int kDefaultFilter = 3;
constexpr int kDefaultRefine = 1000;

using EditRow = DimeOptionRow<DimeEditRecallOptions>;
// Each row ties an option name and its default to a member, and this one table serves parsing,
// configure and copy. The defaults repeat the member initialisers (50, LEVENSHTEIN as 1, REDUNDANT
// as 16), so change both together. The stored block follows kEditStored instead, so a new option
// that must be saved needs an entry there too.
const EditRow kEditRows[] = {
    EditRow::flag("no_glob", "Do not interpret wildcards or local alternatives",
                  &DimeEditRecallOptions::no_glob),
    EditRow::flag("no_transpose", "Do not use transpose operations", &DimeEditRecallOptions::no_transpose),
    EditRow::flag("subset_cont", "Use subset with completion (only available for SUBSET, SUPERSET or BLOCK)",
                  &DimeEditRecallOptions::subset_cont),
    EditRow::flag("allow_wildcards", "Flag to allow wildcard queries",
                  &DimeEditRecallOptions::allow_wildcards),
    EditRow::integer("orig_weight", 50, "The weight of the literal string recall when using phonetics",
                     &DimeEditRecallOptions::orig_weight),
    EditRow::eval_mode("eval_type", "LEVENSHTEIN", "Evaluation algorithm to be used",
                       &DimeEditRecallOptions::eval_type),
    EditRow::eval_model("eval_model", "REDUNDANT", "Evaluation model to be used",
                        &DimeEditRecallOptions::eval_model, "eval_model = TeraEval::get_enum_model(name)"),
};

// The stored block behind its head, in file order.
constexpr auto kEditStored =
    dime_stored_layout(&DimeEditRecallOptions::no_glob, &DimeEditRecallOptions::no_transpose,
                       &DimeEditRecallOptions::subset_cont, &DimeEditRecallOptions::allow_wildcards,
                       &DimeEditRecallOptions::orig_weight, &DimeEditRecallOptions::eval_type,
                       &DimeEditRecallOptions::eval_model);

// These rows name no member, so configure and copy never touch the build options.
const DimeHandRow kEditBuildRows[] = {
    DimeHandRow::flag("allow_glob", "Allow character alternatives in data, only if filter=0"),
    DimeHandRow::flag("compact", "Don't align entries with equal length, only if filter=0"),
    DimeHandRow::flag("secondary", "Do not build an index and use the edit purely secondary"),
    DimeHandRow::integer("filter", kDefaultFilter, "Set logarithm of filter size, 0 is no filter"),
    DimeHandRow::integer("refine", kDefaultRefine, "Controls the filter optimization effort to improve recall times."),
    DimeHandRow::string("alias", nullptr, "File that has global aliases with weights"),
    DimeHandRow::string("phonetics", nullptr, "Type of phonetics used for extra comparison structure"),
};

// Both tables under "EDIT", at load.
[[maybe_unused]] const bool kRegistered = dime_register_options("EDIT", DimeEditRecallOptions::build_parser(),
                                                                DimeEditRecallOptions::recall_parser());

}  // namespace

AceOptionsParser* DimeEditRecallOptions::recall_parser() {
    return dime_options_parser<kEditRows>(DIME_WITH_PRIMARY);
}

AceOptionsParser* DimeEditRecallOptions::build_parser() {
    return dime_options_parser<kEditBuildRows>(DIME_NO_PRIMARY);
}

// The primary block is handed over separately because kEditRows covers just the record's own
// members.
int DimeEditRecallOptions::configure(const char* options, AceReporter* rep) {
    return DIME_RECALL_OPTIONS_CONFIGURE(recall_parser(), kEditRows, &primaryOptions, options, rep);
}

// The rows know nothing of primaryOptions, so it is assigned by itself. lat is left alone, as it
// belongs to each record.
void DimeEditRecallOptions::copy(const DimeEditRecallOptions& other) {
    primaryOptions = other.primaryOptions;
    dime_options_copy(kEditRows, this, other);
}

DimeEditCallSettings DimeEditRecallOptions::settings(int call) const {
    // The initialiser is positional and starts from the configured options: eval_type becomes
    // mode, then model, min_value, max_dist and num_cands. Most of these are plain ints, so a
    // swapped pair would still compile.
    DimeEditCallSettings s{
        eval_type,    eval_model, primaryOptions.min_value, primaryOptions.max_dist, primaryOptions.num_cands,
        !no_transpose};
    switch (call) {
        // Exact ignores the configured limits but not the candidate count: with min_value 100,
        // max_dist 20 and num_cands 500, the result has 255, 1 and 500. The transpose switch also
        // stays as configured.
        case DastOptions::EXACT:
            s.mode = TeraEval::WILDCARD;
            s.model = TeraEval::MAXIMUM;
            s.min_value = 255;
            s.max_dist = 1;
            break;
        case DastOptions::COMPLETE:
            s.mode = TeraEval::PREFIX;
            s.model = TeraEval::SHORT;
            break;
        case DastOptions::DETECT:
            s.mode = TeraEval::COVER;
            s.model = TeraEval::LONG;
            break;
        // Just the model is replaced here; the mode stays the configured eval_type.
        case DastOptions::FS_DETECT:
        case DastOptions::FS_COMPLETE:
            s.model = TeraEval::REDUNDANT;
            break;
        // This takes detect0 to detect9 and also every mode without a case above. The latter keep
        // the configured values, so apply has to leave s as it is for them.
        default:
            DastDetectSettings::apply(call, s);
            break;
    }
    return s;
}

int DimeEditRecallOptions::read(AceFile* file) {
    // The head comes first, magic and then primary block, and a wrong magic ends the method here
    // with -1.
    DIME_OPTIONS_READ_HEAD(file, "EDROP", primaryOptions);
    // The values go straight into the members and are checked afterwards, so after a -1 from the
    // check below the record no longer holds its former settings.
    dime_stored_read(file, kEditStored, this, &lat);
    // Both numbers are later used as TeraEval values, so unknown ones are refused here. The report
    // carries eval_type even when the model is the unknown one.
    if (!dime_eval_mode_known(eval_type) || !dime_eval_model_known(eval_model))
        return ace_check_failed(__FILE__, __LINE__, "valid eval_type and eval_model", eval_type, -1);
    return 0;
}

// Mirrors read: the same head, then the fields in the order of kEditStored. Reordering that layout
// changes the file format.
int DimeEditRecallOptions::save(AceFile* file) const {
    DIME_OPTIONS_SAVE_HEAD(file, "EDROP", primaryOptions);
    dime_stored_save(file, kEditStored, *this);
    return 0;
}
