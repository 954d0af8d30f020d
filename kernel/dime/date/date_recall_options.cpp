// The date recall options, the distance formulas and the compare queries.
#include "dime/date/date_recall_options.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ace/core/exception.h"
#include "ace/core/options.h"
#include "ace/core/reporter.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "dime/date/date_method.h"
#include "dime/value/options_table.h"

namespace {

// The position of a name is the number kept in smth and written by save, so these entries must
// stay in the order of the Search enum, and the ones below in the order of Distance.
const char* const kSearches[] = {"TIME", "STRING", "STRING_TIME"};
const char* const kDistances[] = {"LINEAR", "LOG", "SQUARED"};

// Returns the position of name in names. A null or unlisted name gives 0, the same result as the
// first entry, so a misspelt choice ends up as TIME or LINEAR without an error.
int choice(const char* name, const char* const* names, int n) {
    for (int i = 0; i < n; i++)
        if (name && std::strcmp(name, names[i]) == 0) return i;
    return 0;
}

// One slot per detect mode. set stays false until set_custom succeeds, which is how custom tells a
// slot that was given from one still at its defaults.
struct CustomSet {
    DimeDateRecallOptions options;
    bool set = false;
};
// Indexed by mode - DETECT0, so the mode has to be checked against DETECT0..DETECT9 before any
// access.
CustomSet gCustom[10];

using DateRow = DimeOptionRow<DimeDateRecallOptions>;
// The strings are converted by apply, after it has checked the numbers.
const DateRow kDateRows[] = {
    DateRow::flag("switched", "Flag that allows additional search with switched day/month",
                  &DimeDateRecallOptions::switched),
    DateRow::integer("switch_penalty", 20, "Penalty for the search with switched day/month",
                     &DimeDateRecallOptions::switch_penalty),
    DateRow::integer("edit_distance", 3, "Maximum edit distance for the automaton",
                     &DimeDateRecallOptions::edit_distance),
    DateRow::single("scale_factor", 1, "Factor that scales the difference in days",
                    &DimeDateRecallOptions::scale_factor),
    DateRow::string("dist", "LINEAR",
                    "Distance model (how to penalize distances) Choices are: LINEAR, LOG and SQUARED"),
    DateRow::string("smth", "TIME",
                    "Default search mode for the dates. Choices are: TIME, STRING and STRING_TIME"),
};

}  // namespace

AceOptionsParser* DimeDateRecallOptions::recall_parser() {
    return dime_options_parser<kDateRows>(DIME_WITH_PRIMARY);
}

int DimeDateRecallOptions::apply(const char* options, AceReporter* rep) {
    AceOptionsParser* parser = recall_parser();
    // Null options are parsed like an empty string, which leaves every option at its default.
    if (parser->parse(options ? options : "", rep) < 0)
        return ACE_FAILED_IN("dime_date", "parser->parse(string, rep)", -1);
    // The numbers go into locals first, so that a rejected value returns before any member has
    // changed.
    const float scale = parser->get_float_value("scale_factor");
    const int penalty = parser->get_int_value("switch_penalty");
    const int edits = parser->get_int_value("edit_distance");
    // A penalty outside 0..255 would lift qualities above 255 or wrap them;
    // an edit distance beyond MAX_EDIT only makes the automaton walk explode.
    if (!std::isfinite(scale) || penalty < 0 || penalty > 255 || edits < 0 || edits > MAX_EDIT) {
        AceReporter::printf(rep ? rep : AceReporter::follow_default(),
                            "switch_penalty must lie in 0..255 and edit_distance in 0..%d\n", MAX_EDIT);
        return ACE_FAILED_IN("dime_date", "parser->parse(string, rep)", -1);
    }
    // Fills the members bound in kDateRows. The rows of smth and dist have no member pointer, so
    // the next two lines turn their names into enum values.
    dime_options_fetch(parser, kDateRows, this);
    smth = choice(parser->get_string_value("smth"), kSearches, 3);
    dist = choice(parser->get_string_value("dist"), kDistances, 3);
    primaryOptions.copy_from(parser);
    return 0;
}

int DimeDateRecallOptions::configure(const DimeDateRecallOptions* other) {
    primaryOptions = other->primaryOptions;
    // Copies only the members bound in the table. smth and dist are not bound there and need their
    // own assignments, as would any further option given as a string.
    dime_options_copy(kDateRows, this, *other);
    smth = other->smth;
    dist = other->dist;
    return 0;
}

// The order and width of these writes are the stored format; read takes the fields in the same
// sequence, so the two must change together.
int DimeDateRecallOptions::save(AceFile* file) const {
    file->put_magic(MAGIC);
    if (primaryOptions.save(file) < 0) return ACE_FAILED_IN("dime_date", "primaryOptions.save(file)", -1);
    file->put_char(switched ? 1 : 0);
    file->put_int(switch_penalty);
    file->put_int(smth);
    file->put_int(dist);
    file->put_float(scale_factor);
    file->put_int(edit_distance);
    return 0;
}

// Reads the whole block into locals, checks it and only then assigns the members. A short, foreign
// or out-of-range block therefore leaves this object as it was.
int DimeDateRecallOptions::read(AceFile* file) {
    try {
        AceBoundedReader in(file);
        if (!in.fits_at(1, 40, 4) || file->get_magic(MAGIC) != 0)
            return ACE_FAILED_IN("dime_date", "version = file->get_magic(\"DAROP\")", -1);
        DimePrimaryRecallOptions primary;
        if (primary.read(file) < 0) return ACE_FAILED_IN("dime_date", "primaryOptions.read(file)", -1);
        const int sw = file->get_char();
        const int32_t penalty = file->get_int();
        const int32_t search = file->get_int();
        const int32_t model = file->get_int();
        const float scale = file->get_float();
        const int32_t edits = file->get_int();
        // The limits match those of apply, and search and model must also be valid enum values,
        // since the formulas treat every model other than LOG and SQUARED as LINEAR.
        if (!std::isfinite(scale) || search < 0 || search > 2 || model < 0 || model > 2 || penalty < 0 ||
            penalty > 255 || edits < 0 || edits > MAX_EDIT)
            return ACE_FAILED_IN("dime_date", "recallOpts.read(file)", search);
        primaryOptions = primary;
        switched = sw != 0;
        switch_penalty = penalty;
        smth = search;
        dist = model;
        scale_factor = scale;
        edit_distance = edits;
    } catch (const AceException& e) {
        e.print(AceReporter::follow_default());
        return ACE_FAILED_IN("dime_date", "recallOpts.read(file)", -1);
    }
    return 0;
}

// The pointer leads into the static table, so a later set_custom for the same mode shows through
// it.
const DimeDateRecallOptions* DimeDateRecallOptions::custom(int mode) {
    if (mode < DastOptions::DETECT0 || mode > DastOptions::DETECT9) return nullptr;
    const CustomSet& c = gCustom[mode - DastOptions::DETECT0];
    return c.set ? &c.options : nullptr;
}

int DimeDateRecallOptions::set_custom(int mode, const char* options, AceReporter* rep) {
    if (mode < DastOptions::DETECT0 || mode > DastOptions::DETECT9) return -1;
    // Parsing into a fresh object keeps the earlier set of this mode intact when the new options
    // are refused.
    DimeDateRecallOptions parsed;
    if (parsed.apply(options, rep) < 0) return -1;
    CustomSet& c = gCustom[mode - DastOptions::DETECT0];
    c.options.configure(&parsed);
    c.set = true;
    return mode - DastOptions::DETECT0;
}

// A custom set replaces these options as a whole; nothing is merged from this object.
const DimeDateRecallOptions& DimeDateRecallOptions::for_mode(int mode) const {
    const DimeDateRecallOptions* c = custom(mode);
    return c ? *c : *this;
}

// ---- Formulas ----

int dime_date_distance_quality(int64_t d, int floor, int model, float s) {
    // With a scale this small, or a negative one, only an exact match counts. For other scales the
    // distance becomes a loss x that is taken from 255: LINEAR with s = 1 and d = 3 gives 252.
    if (s < 0.001f) return d == 0 ? 255 : 0;
    float x = static_cast<float>(d) * s;
    if (model == DimeDateRecallOptions::LOG) {
        // The test keeps distance 0 away from the logarithm, so it stays at loss 0. With s = 1, d
        // = 8 gives log2(16) + 0.5 = 4.5, truncated to 4, hence quality 251.
        if (x > 0.0009f) x = std::log2(2 * x) + 0.5f;
    } else if (model == DimeDateRecallOptions::SQUARED) {
        // The added half makes the later truncation round to nearest: with s = 1, d = 3 gives 9.5,
        // then 9, hence 246.
        x = x * x + 0.5f;
    }
    // Compares the loss before truncation. With floor 190 a LINEAR loss of 65 still gives 190,
    // while 65.5 already gives 0.
    if (x > 255 - floor) return 0;
    const double q = 255.0 - std::trunc(static_cast<double>(x));
    // The upper clamp is needed for LOG, where a small scaled distance has a negative logarithm
    // and would lift q above 255.
    return q < 0 ? 0 : q > 255 ? 255 : static_cast<int>(q);
}

// Inverts the distance formula: b is the largest loss that min_value allows, and each model is
// solved for d. The added 1 rounds the bound outwards. With min_value 190 and scale 1, b is 65, so
// LINEAR gives 66 and SQUARED gives sqrt(65) = 8.06, hence 9.
int64_t dime_date_max_distance(const DimeDateRecallOptions& o) {
    const double b = 255 - o.primaryOptions.min_value;
    // The lower limit keeps the divisions below away from zero and from negative scales.
    const double s = o.scale_factor < 0.001f ? 0.001 : o.scale_factor;
    if (o.dist == DimeDateRecallOptions::LOG) {
        const double c = std::pow(2.0, b) / (2 * s);
        // The power grows quickly: b = 65 gives 2^64 at scale 1, far beyond the 32-bit date
        // values, so the result is capped before the cast.
        return c > 2147483646.0 ? 2147483647 : static_cast<int64_t>(c) + 1;
    }
    if (o.dist == DimeDateRecallOptions::SQUARED) return static_cast<int64_t>(std::sqrt(b / (s * s))) + 1;
    const double c = b / s;
    return c > 2147483646.0 ? 2147483647 : static_cast<int64_t>(c) + 1;
}

int dime_date_compare_values(int32_t q, int32_t v, int direction, const DimeDateRecallOptions& o) {
    // A value of 0 stands for no date and must not be rated by its distance.
    if (v == 0) return 0;
    // Widened to 64 bits so that the difference of two 32-bit values cannot overflow.
    const int64_t d = static_cast<int64_t>(v) - q;
    if (d < 0 && direction == -1) return 255;
    if (d > 0 && direction == 1) return 255;
    const int64_t a = d < 0 ? -d : d;
    // The limit of 255 applies to the unscaled distance, so an entry further away rates 0 under
    // every model and scale.
    return a <= 255 ? dime_date_distance_quality(a, 0, o.dist, o.scale_factor) : 0;
}

// ---- Queries ----

DateQuery::DateQuery(int32_t value, int mode, const DimeDateMethod* m, const DimeDateRecallOptions* o)
    : displayMode(m->get_mode()),
      queryValue(value & DimeDate::FLAG_MASK),
      direction(mode == DastOptions::COMPLETE ? 1
                : mode == DastOptions::DETECT ? -1
                                              : 0),
      active(mode == DastOptions::COMPLETE || mode == DastOptions::APPROX || mode == DastOptions::DETECT),
      method(m),
      options(o) {}

int DateQuery::eval_id(int key) {
    if (!active) return 0;
    const int64_t v = method->value_of(static_cast<unsigned>(key));
    // A negative value is handed on unchanged instead of being rated; MaxQuery takes a negative
    // result as a sign that this part cannot rate by key.
    if (v < 0) return static_cast<int>(v);
    return dime_date_compare_values(queryValue, static_cast<int32_t>(v) & DimeDate::FLAG_MASK, direction,
                                    *options);
}

int DateQuery::eval(const char* s) {
    if (!active || queryValue <= 0 || !s || !*s) return 0;
    // Flags are cleared as in queryValue, so that only the date parts are compared. Text without a
    // positive date value rates 0.
    const int32_t v = method->read_value(s, nullptr) & DimeDate::FLAG_MASK;
    return v > 0 ? dime_date_compare_values(queryValue, v, direction, *options) : 0;
}

MultiDateQuery::MultiDateQuery(int32_t a, int32_t b, const DimeDateMethod* m, const DimeDateRecallOptions* o)
    : method(m), options(o) {
    // The flags are cleared before the bounds are ordered; otherwise a flag bit could decide which
    // one counts as the smaller.
    a &= DimeDate::FLAG_MASK;
    b &= DimeDate::FLAG_MASK;
    startValue = a < b ? a : b;
    endValue = a < b ? b : a;
}

// Outside the range the distance to the nearer bound counts. For 100..110 and v = 113 it is 3,
// which is 252 under LINEAR with scale 1.
int MultiDateQuery::rate(int32_t v) const {
    if (v == 0) return 0;
    if (v >= startValue && v <= endValue) return 255;
    const int64_t d =
        v < startValue ? static_cast<int64_t>(startValue) - v : static_cast<int64_t>(v) - endValue;
    return d <= 255 ? dime_date_distance_quality(d, 0, options->dist, options->scale_factor) : 0;
}

int MultiDateQuery::eval_id(int key) {
    if (startValue <= 0 || endValue <= 0) return 0;
    const int64_t v = method->value_of(static_cast<unsigned>(key));
    if (v < 0) return static_cast<int>(v);
    const int32_t c = static_cast<int32_t>(v) & DimeDate::FLAG_MASK;
    // A key whose entry holds no date gives -1 here, while eval gives 0 for such a text.
    return c <= 0 ? -1 : rate(c);
}

int MultiDateQuery::eval(const char* s) {
    if (startValue <= 0 || endValue <= 0 || !s || !*s) return 0;
    const int32_t v = method->read_value(s, nullptr) & DimeDate::FLAG_MASK;
    return v > 0 ? rate(v) : 0;
}

DateExact::DateExact(const char* text, const DimeDateMethod* m) : method(m) {
    // The normalised text is copied into lat, which keeps normal valid as long as this query
    // lives.
    normal =
        lat.strdup(DimeDate::normalize_time(text, m->get_mode(), m->get_month_finder(), nullptr).c_str(), -1);
}

// The entry is normalised with the same mode and month finder as the query, so different spellings
// of one date can still match. There is no partial rating.
int DateExact::eval(const char* s) {
    return DimeDate::normalize_time(s, method->get_mode(), method->get_month_finder(), nullptr) == normal
               ? 255
               : 0;
}

PenQuery::PenQuery(TeraQuery* main, TeraQuery* alternative, int p)
    : mainQuery(main), altQuery(alternative), penalty(p) {}

PenQuery::~PenQuery() {
    if (mainQuery) mainQuery->release();
    if (altQuery) altQuery->release();
}

int PenQuery::eval(const char* s) {
    if (!mainQuery || !altQuery) return 0;
    const int r = mainQuery->eval(s);
    // The alternative can reach at most 255 - penalty, so a main rating this high cannot be beaten
    // and the second evaluation is saved. With penalty 20, 240 returns at once, while 200 against
    // an alternative of 250 becomes 230.
    if (r >= 255 - penalty) return r;
    const int a = altQuery->eval(s) - penalty;
    return a > r ? a : r;
}

MaxQuery::MaxQuery(TeraQuery* time, TeraQuery* string) : timeQuery(time), stringQuery(string) {}

MaxQuery::~MaxQuery() {
    if (timeQuery) timeQuery->release();
    if (stringQuery) stringQuery->release();
}

// A missing part counts as 0, so the other part alone decides.
int MaxQuery::eval(const char* s) {
    const int a = timeQuery ? timeQuery->eval(s) : 0;
    const int b = stringQuery ? stringQuery->eval(s) : 0;
    return a > b ? a : b;
}

// Rates by key only while every part can. With two parts, the first negative answer from either
// turns keyCompare off for the life of the query, and this and all later calls return -2. A single
// part has its answer passed on unchanged and leaves keyCompare alone.
int MaxQuery::eval_id(int key) {
    if (!keyCompare) return -2;
    if (timeQuery && stringQuery) {
        const int a = timeQuery->eval_id(key);
        const int b = stringQuery->eval_id(key);
        if (a >= 0 && b >= 0) return a > b ? a : b;
        keyCompare = false;
        return -2;
    }
    if (timeQuery) return timeQuery->eval_id(key);
    if (stringQuery) return stringQuery->eval_id(key);
    return 0;
}

const char* MaxQuery::mark(const char* s, AceAttach* arena) {
    // The time query has precedence; the string query marks only when there is no time query,
    // whichever of them gave the better rating.
    if (timeQuery) return timeQuery->mark(s, arena);
    if (stringQuery) return stringQuery->mark(s, arena);
    return s;
}
