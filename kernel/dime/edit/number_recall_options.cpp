// The number method's recall options and their option table.
#include "dime/edit/number_recall_options.h"

#include "ace/core/exception.h"
#include "ace/core/options.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "dast/method/dast_detect_settings.h"
#include "dime/value/options_table.h"
#include "tera/compare/eval.h"

namespace {

// Bytes of the block behind its magic: three ints, three flag bytes padded
// to four, two ints.
constexpr int64_t kBlockBytes = 3 * 4 + 4 + 2 * 4;

using NumberRow = DimeOptionRow<DimeNumberRecallOptions>;
// Parsing and both configure methods work from these rows, but read and save list the fields by
// hand. A new stored option therefore needs a row, a line in read and in save, and room in
// kBlockBytes.
const NumberRow kNumberRows[] = {
    NumberRow::flag("do_transpose", "Allow transpositions", &DimeNumberRecallOptions::do_transpose),
    NumberRow::flag("no_normalization", "Do not fill string with leading zeros",
                    &DimeNumberRecallOptions::no_normalization),
    NumberRow::flag("allow_wildcards", "Allows wildcards in query string",
                    &DimeNumberRecallOptions::allow_wildcards),
    NumberRow::eval_mode("eval_type", "SEQ", "Evaluation algorithm to be used",
                         &DimeNumberRecallOptions::eval_type),
    NumberRow::eval_model("eval_model", "MAXIMUM", "Evaluation model to be used",
                          &DimeNumberRecallOptions::eval_model,
                          "eval_model = TeraEval::get_enum_model(name)"),
};

// The null stands for the build table: this method registers recall options only.
[[maybe_unused]] const bool kNumberRecallRegistered =
    dime_register_options("NUMBER", nullptr, DimeNumberRecallOptions::recall_parser());

}  // namespace

AceOptionsParser* DimeNumberRecallOptions::recall_parser() {
    return dime_options_parser<kNumberRows>(DIME_WITH_PRIMARY);
}

DimeNumberRecallOptions::DimeNumberRecallOptions(int call, const DimeNumberRecallOptions& source) {
    // The copy must come first, since the cases below change only some fields and leave the rest
    // as source had them.
    configure(&source);
    switch (call) {
        case DastOptions::EXACT:
            eval_type = TeraEval::EXACT;
            eval_model = TeraEval::MAXIMUM;
            allow_wildcards = true;
            do_transpose = false;
            break;
        case DastOptions::COMPLETE:
            // Transpositions, wildcards and the primary limits stay as configured.
            eval_type = TeraEval::FACTOR;
            eval_model = TeraEval::QUERY;
            no_normalization = true;
            break;
        case DastOptions::DETECT:
            eval_model = TeraEval::ENTRY;
            break;
        default:
            // The range test relies on DETECT0 to DETECT9 being consecutive values. Any other mode
            // falls through to the break with the plain copy.
            if (call >= DastOptions::DETECT0 && call <= DastOptions::DETECT9) {
                // The limits start at -1, meaning not set, so a limit the table leaves out can be
                // told from a real 0.
                int min = -1, dist = -1, cands = -1, transpose = 0;
                DastDetectSettings::get(call, &eval_type, &eval_model, &min, &dist, &cands, &transpose,
                                        nullptr);
                // For example, with a configured min_value of 100 and max_dist of 20, a table
                // entry that sets just the distance to 5 gives 100 and 5.
                if (min >= 0) primaryOptions.min_value = min;
                if (dist >= 0) primaryOptions.max_dist = dist;
                if (cands >= 0) primaryOptions.num_cands = cands;
                // Unlike the limits, this is assigned unconditionally, so a configured
                // do_transpose does not survive when the table says 0.
                do_transpose = transpose != 0;
            }
            break;
    }
}

int DimeNumberRecallOptions::configure(const char* options, AceReporter* rep) {
    return DIME_RECALL_OPTIONS_CONFIGURE(recall_parser(), kNumberRows, &primaryOptions, options, rep);
}

// other is dereferenced at once and must not be null. The primary block is outside kNumberRows and
// is copied by hand.
void DimeNumberRecallOptions::configure(const DimeNumberRecallOptions* other) {
    primaryOptions = other->primaryOptions;
    dime_options_copy(kNumberRows, this, *other);
}

int DimeNumberRecallOptions::read(AceFile* file) {
    if (file->get_magic(MAGIC) != 0)
        return ace_check_failed(__FILE__, __LINE__, "version = file->get_magic(\"NUROP\")", -1, -1);
    // Checked after the magic and before any field is read: the block needs 12 + 4 + 8 = 24 bytes,
    // so 23 remaining bytes are refused.
    if (!AceBoundedReader(file).fits(1, kBlockBytes))
        return ace_check_failed(__FILE__, __LINE__, "reader.fits(1, kBlockBytes)",
                                AceBoundedReader(file).remaining(), -1);
    // Everything is read into locals first, so that a failure further down leaves the current
    // options intact.
    DimePrimaryRecallOptions primary;
    if (primary.read(file) < 0)
        return ace_check_failed(__FILE__, __LINE__, "primaryOptions.read(file)", -1, -1);
    // Any nonzero byte counts as true. The three flags must be read in the order save writes them;
    // the second holds no_normalization, so true means no filling.
    const bool transpose = file->get_char() != 0;
    const bool normalization = file->get_char() != 0;
    const bool wildcards = file->get_char() != 0;
    // The mode is stored before the model, the reverse of the member order in the class.
    const int type = file->get_int();
    const int model = file->get_int();
    if (!dime_eval_mode_known(type) || !dime_eval_model_known(model))
        return ace_check_failed(__FILE__, __LINE__, "valid eval_type and eval_model", type, -1);
    // Nothing can fail from here on, so the members change all together or not at all.
    primaryOptions = primary;
    do_transpose = transpose;
    no_normalization = normalization;
    allow_wildcards = wildcards;
    eval_type = type;
    eval_model = model;
    return 0;
}

int DimeNumberRecallOptions::save(AceFile* file) const {
    file->put_magic(MAGIC);
    // The magic is already written at this point, so a failure here leaves an incomplete block in
    // the file.
    if (primaryOptions.save(file) < 0)
        return ace_check_failed(__FILE__, __LINE__, "primaryOptions.save(file)", -1, -1);
    file->put_char(do_transpose);
    file->put_char(no_normalization);
    file->put_char(allow_wildcards);
    file->put_int(eval_type);
    file->put_int(eval_model);
    return 0;
}
