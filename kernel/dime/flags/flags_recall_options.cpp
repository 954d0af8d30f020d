// The flags method's recall options.
#include "dime/flags/flags_recall_options.h"

#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/options.h"
#include "ace/core/reporter.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "dast/method/dast_detect_settings.h"
#include "dime/value/options_table.h"
#include "tera/compare/eval.h"

namespace {

using FlagsRow = DimeOptionRow<DimeFlagsRecallOptions>;
// The strings are converted and checked by configure.
const FlagsRow kFlagsRows[] = {
    FlagsRow::flag("no_transpose", "Do not use transpose operations", &DimeFlagsRecallOptions::no_transpose),
    FlagsRow::flag("full_cands", "Produce candidates with all flags displayed",
                   &DimeFlagsRecallOptions::full_cands),
    FlagsRow::string("recall_type", "deprecated", "Recall type to be used"),
    FlagsRow::string("eval_type", "LEVENSHTEIN", "Evaluation algorithm to be used"),
    FlagsRow::string("approx_model", "UNION",
                     "Evaluation model to be applied on the number of queried and matched flags, not "
                     "values in approx mode"),
};

}  // namespace

// The static table is shared by every parse in the process. The count test fills it on the first
// call alone; a second fill would declare each option twice. The rows of kFlagsRows go in ahead of
// the shared ones.
AceOptionsParser* DimeFlagsRecallOptions::parser() {
    static AceOptionsParser table;
    if (table.get_count() == 0) {
        dime_options_declare(&table, kFlagsRows);
        DimePrimaryRecallOptions::add_options(&table);
    }
    return &table;
}

namespace {

// The bool exists for the side effect of its initialiser, which registers the table at start-up.
// It has to stay below kFlagsRows: objects of one source file are initialised in order of
// definition, and parser() reads those rows here.
[[maybe_unused]] const bool kFlagsRecallRegistered =
    dime_register_options("FLAGS", nullptr, DimeFlagsRecallOptions::parser());

// Both ends belong to the range. Callers then use call - DETECT0 as a slot number from 0 to 9.
bool is_detect_record(int call) {
    return call >= DastOptions::DETECT0 && call <= DastOptions::DETECT9;
}

// The detect record of call with the caller's values where it is unset.
struct DetectValues {
    // Only the three limits have an unset value, -1. Mode, model and transpose have none, so the
    // accessors use them as they come.
    int mode = 0, model = 0, min = -1, dist = -1, cands = -1, transpose = 0;
};

// Fetches the record anew on each call, so a change made through DastDetectSettings shows in the
// very next setting asked for.
DetectValues detect_values(int call) {
    DetectValues v;
    DastDetectSettings::get(call, &v.mode, &v.model, &v.min, &v.dist, &v.cands, &v.transpose, nullptr);
    return v;
}

}  // namespace

int DimeFlagsRecallOptions::parse(const char* options, AceReporter* rep) {
    AceOptionsParser* table = parser();
    // Text the table rejects ends the parse here with -1, before any member is written.
    DIME_RECALL_OPTIONS_PARSE(table, options, rep);
    // An unknown model would leave the recall without a model function, so
    // the whole text is refused before anything is taken over.
    const char* modelName = table->get_string_value("approx_model");
    const int newModel = TeraEval::get_enum_model(modelName);
    if (newModel < 0) {
        // The name may be null, and null must not reach %s.
        AceReporter::printf(rep, "Unknown approx_model '%s'", modelName ? modelName : "");
        return ace_check_failed(__FILE__, __LINE__, "approx_model = TeraEval::get_enum_model(name)", newModel,
                                -1);
    }
    // The recall type is looked at but not stored. Only the default word passes silently; a null
    // value warns as well.
    const char* recallType = table->get_string_value("recall_type");
    if (!recallType || std::strcmp(recallType, "deprecated") != 0)
        AceReporter::warning(rep, "recall type was replaced by single_flag option");
    // The flag rows carry a member pointer and are fetched here. The string rows carry none, so
    // approx_model and eval_type are set by hand below.
    dime_options_fetch(table, kFlagsRows, this);
    approx_model = newModel;
    eval_type = TeraEval::get_enum_mode(table->get_string_value("eval_type"));
    primaryOptions.copy_from(table);
    return 0;
}

// The rows again cover just the two flags, so a further converted member needs its own line here,
// and also in equals, save and read_block. The arena lat is not copied.
int DimeFlagsRecallOptions::copy(const DimeFlagsRecallOptions& other) {
    primaryOptions = other.primaryOptions;
    dime_options_copy(kFlagsRows, this, other);
    approx_model = other.approx_model;
    eval_type = other.eval_type;
    return 0;
}

namespace {

// The ten custom sets of the detect modes; a set counts once it was given.
struct CustomSet {
    DimeFlagsRecallOptions options;
    // Tells a set never given from one given with default values.
    bool set = false;
};

// The ten slots are made together on the first call and are not deleted, so a pointer from custom
// stays valid.
CustomSet* custom_sets() {
    static CustomSet* sets = new CustomSet[DastOptions::DETECT9 - DastOptions::DETECT0 + 1];
    return sets;
}

}  // namespace

// The pointer leads to the live slot: a later set_custom for the same mode changes what its holder
// sees.
const DimeFlagsRecallOptions* DimeFlagsRecallOptions::custom(int call) {
    if (!is_detect_record(call)) return nullptr;
    const CustomSet& c = custom_sets()[call - DastOptions::DETECT0];
    return c.set ? &c.options : nullptr;
}

int DimeFlagsRecallOptions::set_custom(int call, const char* options, AceReporter* rep) {
    if (!is_detect_record(call)) return -1;
    // Parsing goes into a local object first, so text that fails leaves the slot and its set mark
    // as they were.
    DimeFlagsRecallOptions parsed;
    if (parsed.parse(options, rep) < 0) return -1;
    CustomSet& c = custom_sets()[call - DastOptions::DETECT0];
    c.options.copy(parsed);
    c.set = true;
    return call - DastOptions::DETECT0;
}

// The result may be this object itself, so the reference must not outlive it.
const DimeFlagsRecallOptions& DimeFlagsRecallOptions::for_mode(int call) const {
    const DimeFlagsRecallOptions* c = custom(call);
    return c ? *c : *this;
}

// In detect0 to detect9 the record alone decides; the eval_type of a custom set is not consulted.
int DimeFlagsRecallOptions::mode(int call) const {
    return is_detect_record(call) ? detect_values(call).mode : eval_type;
}

int DimeFlagsRecallOptions::model(int call) const {
    switch (call) {
        case DastOptions::EXACT:
            return TeraEval::MAXIMUM;
        case DastOptions::COMPLETE:
            return TeraEval::SHORT;
        case DastOptions::DETECT:
            return TeraEval::ENTRY;
        default:
            return is_detect_record(call) ? detect_values(call).model : for_mode(call).approx_model;
    }
}

// For a detect mode the value is sought in the record, then in the custom set, then here. With the
// record at -1, no custom set and min_value 100, the answer is 100.
int DimeFlagsRecallOptions::min(int call) const {
    if (call == DastOptions::EXACT) return 255;
    if (is_detect_record(call)) {
        const int v = detect_values(call).min;
        // Only -1 means unset, so a recorded 0 is a real limit and wins.
        if (v != -1) return v;
    }
    return for_mode(call).primaryOptions.min_value;
}

int DimeFlagsRecallOptions::max_distance(int call) const {
    if (call == DastOptions::EXACT) return 1;
    if (is_detect_record(call)) {
        const int v = detect_values(call).dist;
        if (v != -1) return v;
    }
    return for_mode(call).primaryOptions.max_dist;
}

int DimeFlagsRecallOptions::candidates(int call) const {
    if (is_detect_record(call)) {
        const int v = detect_values(call).cands;
        if (v != -1) return v;
    }
    return for_mode(call).primaryOptions.num_cands;
}

// The two sources have opposite senses: the record says whether transpositions are on, the option
// says they are off, hence the negation.
bool DimeFlagsRecallOptions::transpose(int call) const {
    if (is_detect_record(call)) return detect_values(call).transpose != 0;
    return !for_mode(call).no_transpose;
}

int DimeFlagsRecallOptions::read(AceFile* file) {
    // A stream of unknown length fails its reads with an exception instead.
    try {
        return read_block(file);
    } catch (const AceException&) {
        return ace_check_failed(__FILE__, __LINE__, "FLROP block complete", -1, -1);
    }
}

// Everything is read into locals and checked before the first member changes, so a refused block
// leaves the options whole.
int DimeFlagsRecallOptions::read_block(AceFile* file) {
    AceBoundedReader in(file);
    if (!in.fits_at(1, 4, 4) || file->get_magic("FLROP") != 0)
        return ace_check_failed(__FILE__, __LINE__, "version = file->get_magic(\"FLROP\")", -1, -1);
    // Five ints and two bytes behind the magic.
    if (!in.fits_at(1, 5 * 4 + 2, 4))
        return ace_check_failed(__FILE__, __LINE__, "primaryOptions.read(file)", -1, -1);
    // Takes three of the five ints checked above; the two ints and two bytes that follow are read
    // here.
    DimePrimaryRecallOptions primary;
    if (primary.read(file) < 0)
        return ace_check_failed(__FILE__, __LINE__, "primaryOptions.read(file)", -1, -1);
    const int model = file->get_int();
    const int type = file->get_int();
    const int noTranspose = file->get_char();
    const int fullCands = file->get_char();
    if (!dime_eval_model_known(model) || !dime_eval_mode_known(type))
        return ace_check_failed(__FILE__, __LINE__, "valid approx_model and eval_type", model, -1);
    primaryOptions = primary;
    approx_model = model;
    eval_type = type;
    no_transpose = noTranspose != 0;
    full_cands = fullCands != 0;
    return 0;
}

// The order is the stored format and must match read_block: magic, shared limits, model, mode,
// then the two flags as bytes.
int DimeFlagsRecallOptions::save(AceFile* file) const {
    DIME_OPTIONS_SAVE_HEAD(file, "FLROP", primaryOptions);
    file->put_int(approx_model);
    file->put_int(eval_type);
    file->put_char(no_transpose);
    file->put_char(full_cands);
    return 0;
}

bool DimeFlagsRecallOptions::equals(const DimeFlagsRecallOptions& other) const {
    return primaryOptions.min_value == other.primaryOptions.min_value &&
           primaryOptions.max_dist == other.primaryOptions.max_dist &&
           primaryOptions.num_cands == other.primaryOptions.num_cands && no_transpose == other.no_transpose &&
           full_cands == other.full_cands && approx_model == other.approx_model &&
           eval_type == other.eval_type;
}
