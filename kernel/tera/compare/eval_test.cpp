/*
 * Checks the quality models, mode and model names, length helpers and process-wide settings of
 * TeraEval against fixed numbers and against rules that must hold over whole grids of lengths.
 * Expected values are written out as literals or as integer formulas, so a change of rounding
 * shows up as well as a change of formula. The tests share a fixture because the bias base model,
 * the var model and the length bias table outlive a single test; its TearDown puts them back. Two
 * small helpers evaluate a model in its plain or weighted form. Tests of warnings and explanations
 * collect the messages in a reporter and compare their text and number.
 */
#include "tera/compare/eval.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <string>
#include <vector>

#include "ace/core/reporter.h"
#include "ace/core/test_support.h"
#include "ace/core/tracer.h"
#include "tera/compare/phonetic_blend.h"

namespace {

// Restores the process-wide settings that the tests change.
class TeraEvalTest : public ::testing::Test {
  protected:
    // Runs after each test of the fixture, so a test may change these settings freely. The values
    // must equal the ones the library starts with: LengthBiasSettings and BiasAndVarSettings open
    // by reading them, whether or not another test ran before. A new test that changes some other
    // global state has to undo that itself.
    void TearDown() override {
        // MAXIMUM is accepted as the base whatever the var model is. With it in place no cycle
        // between the two settings can exist, so the next call is accepted too.
        ASSERT_EQ(TeraEval::set_bias_base_model("maximum"), 0);
        ASSERT_EQ(TeraEval::set_var_model("union"), 0);
        // Clears the whole table, since the end is exclusive and 256 is the largest end. This also
        // removes entries set far from the start, such as 7 or 250 to 255.
        TeraEval::set_length_bias(0, 256, 0);
        // Entries 1 and 2 get 100, the end 3 being exclusive. In the next three calls the end -1
        // stands for from + 1, so they set just the entries 3, 4 and 5.
        TeraEval::set_length_bias(1, 3, 100);
        TeraEval::set_length_bias(3, -1, 80);
        TeraEval::set_length_bias(4, -1, 40);
        TeraEval::set_length_bias(5, -1, 20);
    }
};

// The model must lie in 0..20: outside it the lookup gives null, and the result is called
// unchecked.
int quality(int model, int q, int m, int e) {
    return TeraEval::get_model_func(model, 0)(q, m, e);
}
// Takes lengths that already count 255 per character, so 4 characters are passed as 1020. For the
// ratio models the mapping returns the plain function, and the two helpers then agree.
int weighted(int model, int q, int m, int e) {
    return TeraEval::map_model_func(TeraEval::get_model_func(model, 0))(q, m, e);
}

// One row of the value table: a model, the form to call, the three lengths and the exact quality
// expected.
struct ModelCase {
    int model;
    bool weightedForm;
    int q, m, e;
    int expected;
};

// Pins single values, including the roundings. The rows for BIAS, SWAP_BIAS and VAR depend on the
// settings the fixture restores: BIAS of (255, 100, 1) has base 255 * 100 / 255 = 100 and bias
// 100, which gives (100 + 100) * 255 / (255 + 100) = 143.
TEST_F(TeraEvalTest, ModelValues) {
    using E = TeraEval;
    // Divisions truncate. For the lengths (4, 3, 6), MEAN is 510 * 3 / (4 + 6) = 153, UNION is 255
    // * 3 / (4 + 6 - 3) = 109, MAXIMUM is 255 * 3 / 6 = 127 and PRODUCT is 255 * 9 / 24 = 95. The
    // raw models subtract instead of dividing: RAW of (10, 7, 12) is 255 - (12 - 7) = 250, and RAW
    // of (300, 0, 2) is 255 - 300 = -45. SHORT of (5, 5, 9) loses the length reduction of the 4
    // extra characters, 255 - 4 = 251.
    const ModelCase cases[] = {
        // The documented values.
        {E::QUERY, false, 5, 5, 9, 255},
        {E::SHORT, false, 5, 5, 9, 251},
        {E::LONG, false, 9, 5, 5, 251},
        {E::MEAN, false, 4, 3, 6, 153},
        {E::UNION, false, 4, 3, 6, 109},
        {E::PARTIAL, false, 4, 4, 4, 255},
        {E::PARTIAL, false, 2, 2, 8, 231},
        {E::BIAS, false, 255, 100, 1, 143},  // base MAXIMUM gives 100, bias of length 1 is 100
        {E::BIAS, false, 10, 5, 7, 127},     // length 7 has no bias: the base quality stays
        {E::SWAP_BIAS, false, 1, 100, 255, 143},
        {E::REDUNDANT, false, 256, 5, 5, 0},
        {E::VAR, false, 5, 5, 256, 0},
        // The formulas at a few points.
        {E::QUERY_RAW, false, 10, 7, 12, 252},
        {E::ENTRY_RAW, false, 10, 7, 12, 250},
        {E::RAW, false, 10, 7, 12, 250},
        {E::RAW, false, 300, 0, 2, -45},  // raw models are not clamped
        {E::EM_QUERY, false, 4, 3, 6, 180},
        {E::EM_ENTRY, false, 4, 3, 6, 133},
        {E::ENTRY, false, 4, 3, 6, 127},
        {E::MAXIMUM, false, 4, 3, 6, 127},
        {E::MINIMUM, false, 4, 3, 6, 191},
        {E::PRODUCT, false, 4, 3, 6, 95},
        {E::GEO, false, 4, 3, 6, 156},
        {E::ERROR, false, 4, 3, 6, 191},
        {E::ERROR, false, 6, 3, 4, 212},
        {E::ERROR, false, 9, 0, 9, 0},
        {E::REDUNDANT, false, 4, 3, 6, 135},
        {E::VAR, false, 4, 3, 6, 116},
        {E::SHORT, false, 5, 0, 9, 0},             // clamped at 0
        {E::PARTIAL, false, 600, 600, 1000, 255},  // both reductions 128, m equals the shorter length
        // Weighted forms (255 per character).
        {E::QUERY_RAW, true, 1020, 765, 0, 254},
        {E::ENTRY_RAW, true, 0, 765, 1275, 253},
        {E::RAW, true, 1275, 765, 1020, 253},
        {E::SHORT, true, 1275, 1275, 2295, 251},
        {E::LONG, true, 2295, 1275, 1275, 251},
        {E::PARTIAL, true, 1020, 1020, 1020, 255},
        {E::PARTIAL, true, 1020, 1021, 1020, 254},  // sum of exactly 255, match differs from both
        {E::PARTIAL, true, 510, 510, 2040, 231},
        {E::REDUNDANT, true, 1020, 765, 1530, 133},
        {E::REDUNDANT, true, 70000, 35000, 1000, 127},  // beyond 65535: plain ratio of the maximum
        {E::VAR, true, 1020, 765, 1530, 114},
        {E::BIAS, true, 65280, 25600, 256, 143},  // length bias of 256 / 256 = 1
        {E::MEAN, true, 1020, 765, 1530, 153},    // ratio models are unchanged
        // Zero lengths: no division, a zero denominator gives 0.
        {E::QUERY, false, 0, 0, 0, 0},
        {E::ENTRY, false, 5, 0, 0, 0},
        {E::MAXIMUM, false, 0, 0, 0, 0},
        {E::UNION, false, 0, 0, 0, 0},
        {E::PRODUCT, false, 3, 0, 0, 0},
        {E::GEO, false, 0, 0, 3, 0},
        {E::ERROR, false, 0, 0, 0, 0},
        {E::REDUNDANT, false, 0, 0, 0, 0},
        {E::REDUNDANT, true, 10, 10, 10, 0},
        {E::VAR, false, 0, 0, 0, 0},
        {E::QUERY_RAW, false, 0, 0, 0, 255},
        {E::RAW, false, 0, 0, 0, 255},
        // Lengths near the int limit: 64-bit (and 128-bit) intermediates.
        {E::PRODUCT, false, INT_MAX, INT_MAX, INT_MAX, 255},
        {E::PRODUCT, true, INT_MAX, INT_MAX / 2, INT_MAX, 63},
        {E::EM_QUERY, false, INT_MAX, INT_MAX, INT_MAX, 255},
        {E::MEAN, false, INT_MAX, INT_MAX, INT_MAX, 255},
        {E::UNION, false, INT_MAX, INT_MAX, INT_MAX, 255},
        {E::GEO, false, INT_MAX, INT_MAX, INT_MAX, 255},
        {E::ERROR, false, INT_MAX, 1, 1, 255},
        {E::RAW, false, INT_MAX, 0, 0, 255 - INT_MAX},
    };
    for (const ModelCase& c : cases) {
        int got = c.weightedForm ? weighted(c.model, c.q, c.m, c.e) : quality(c.model, c.q, c.m, c.e);
        // EXPECT rather than ASSERT, so one wrong row does not hide the rows after it; the message
        // names the model, form and lengths of the row.
        EXPECT_EQ(got, c.expected) << TeraEval::get_model_name(c.model) << (c.weightedForm ? " weighted" : "")
                                   << " (" << c.q << ", " << c.m << ", " << c.e << ")";
    }
}

// Every model and form, over lengths from negative through zero to the int
// limit: cost + quality = 255, and for proper lengths (0 <= m <= min(q, e)) the
// quality stays at or below 255, and at or above 0 except for the raw models.
TEST_F(TeraEvalTest, CostPlusQualityAndRangeOverLengthGrid) {
    // The values sit around the points where the arithmetic changes: the sign, the curve table's
    // end at 255 and 256, the 16-bit limit, and the int limit with its 255th part, where a product
    // with 255 leaves 32 bits. The 20 values give 8000 triples for each model.
    const int lengths[] = {INT_MIN,
                           -1,
                           0,
                           1,
                           2,
                           3,
                           5,
                           8,
                           16,
                           255,
                           256,
                           300,
                           4096,
                           65535,
                           65536,
                           1000000,
                           INT_MAX / 255,
                           INT_MAX / 2,
                           INT_MAX - 1,
                           INT_MAX};
    for (int model = 0; model < TeraEval::NUM_MODELS; ++model) {
        TeraModelFunc qf = TeraEval::get_model_func(model, 0);
        TeraModelFunc cf = TeraEval::get_model_func(model, 1);
        TeraModelFunc wf = TeraEval::map_model_func(qf);
        // These three subtract unmatched characters from 255 without clamping, so only the lower
        // bound of 0 is waived for them; the upper bound still holds.
        bool raw = model == TeraEval::QUERY_RAW || model == TeraEval::ENTRY_RAW || model == TeraEval::RAW;
        ASSERT_TRUE(qf && cf && wf);
        for (int q : lengths)
            for (int m : lengths)
                for (int e : lengths) {
                    int value = qf(q, m, e);
                    // Checked for improper lengths too, before the filter below. The sum cannot
                    // overflow: the lowest quality, 255 - INT_MAX, pairs with the cost INT_MAX.
                    ASSERT_EQ(cf(q, m, e) + value, 255)
                        << TeraEval::get_model_name(model) << " (" << q << ", " << m << ", " << e << ")";
                    // Called ahead of the filter so that the weighted form also meets negative and
                    // oversized lengths, where it only has to return.
                    int w = wf(q, m, e);
                    // A match longer than the query or the entry cannot come from a real
                    // comparison, and a ratio then passes 255: QUERY of (1, 2, 2) would be 510.
                    // The range is therefore promised for proper lengths only.
                    if (q < 0 || m < 0 || e < 0 || m > q || m > e) continue;
                    ASSERT_LE(value, 255)
                        << TeraEval::get_model_name(model) << " " << q << " " << m << " " << e;
                    ASSERT_LE(w, 255) << TeraEval::get_model_name(model) << " " << q << " " << m << " " << e;
                    if (!raw) {
                        ASSERT_GE(value, 0)
                            << TeraEval::get_model_name(model) << " " << q << " " << m << " " << e;
                        ASSERT_GE(w, 0)
                            << TeraEval::get_model_name(model) << " " << q << " " << m << " " << e;
                    }
                }
    }
}

// The bound of a comparison rates at most the match value it can reach: for
// every model form accepted, the quality never falls as the match rises up to
// the shorter length, under both readings of the bias and var settings.
TEST_F(TeraEvalTest, AcceptedFormsRiseWithTheMatch) {
    // Dense at the short end, where both reduction curves bend at 8, with neighbours such as 16
    // and 17 or 255 and 256 at later steps. 70000 lies beyond 65535, where the weighted REDUNDANT
    // changes to a plain ratio.
    const int lengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 12, 16, 17, 31, 40, 64, 200, 255, 256, 300, 70000};
    struct Settings {
        const char* bias;
        const char* var;
    };
    // BIAS, SWAP_BIAS and VAR compute through these settings, so their rise has to be shown for
    // more than one choice. The second pair puts the reduction-based models PARTIAL and SHORT
    // underneath in place of plain ratios.
    for (Settings set : {Settings{"MAXIMUM", "UNION"}, Settings{"PARTIAL", "SHORT"}}) {
        ASSERT_EQ(TeraEval::set_var_model(set.var), 0);
        ASSERT_EQ(TeraEval::set_bias_base_model(set.bias), 0);
        for (int model = 0; model < TeraEval::NUM_MODELS; ++model) {
            TeraModelFunc qf = TeraEval::get_model_func(model, 0);
            // For the ratio models both entries are the same function, which is then simply
            // checked twice.
            TeraModelFunc forms[] = {qf, TeraEval::map_model_func(qf)};
            for (TeraModelFunc f : forms) {
                ASSERT_TRUE(TeraEval::rises_with_match(f)) << TeraEval::get_model_name(model);
                for (int q : lengths)
                    for (int e : lengths) {
                        // The rise is promised only up to the shorter length, so larger matches
                        // are not tried.
                        const int top = std::min(q, e);
                        // Every match for short lengths, a sample of them for long ones.
                        const int step = top > 64 ? top / 61 + 1 : 1;
                        // Starts at match 0, so the step from no match to the first one is covered
                        // as well.
                        int before = f(q, 0, e);
                        for (int m = step; m <= top; m += step) {
                            const int now = f(q, m, e);
                            // Equal neighbours are allowed: truncation and clamping at 0 make flat
                            // stretches, and a bound needs only that the quality does not fall.
                            ASSERT_LE(before, now) << TeraEval::get_model_name(model) << " (" << q << ", "
                                                   << m << ", " << e << ") " << set.bias << " " << set.var;
                            before = now;
                        }
                        // The stride can jump over the last value. For top = 70000 the step is
                        // 70000 / 61 + 1 = 1148, the last sample is 60 * 1148 = 68880, and the
                        // full match is compared here. For top = 0 the loop above does not run and
                        // this compares the value with itself.
                        ASSERT_LE(before, f(q, top, e)) << TeraEval::get_model_name(model);
                    }
            }
            // A cost is 255 minus the quality, so it falls as the match rises; taken for a bound
            // it would cut off good candidates.
            EXPECT_FALSE(TeraEval::rises_with_match(TeraEval::get_model_func(model, 1)))
                << TeraEval::get_model_name(model);
        }
    }
    EXPECT_FALSE(TeraEval::rises_with_match(nullptr));
}

// One record per mode, in mode order, agreeing with the name table.
TEST_F(TeraEvalTest, ModeRecords) {
    EXPECT_EQ(TeraEval::mode_record(-1), nullptr);
    EXPECT_EQ(TeraEval::mode_record(TeraEval::NUM_MODES), nullptr);
    for (int mode = 0; mode < TeraEval::NUM_MODES; ++mode) {
        const TeraEval::ModeRecord* r = TeraEval::mode_record(mode);
        ASSERT_NE(r, nullptr);
        // The table is read by index, so a record inserted out of order would hand each later mode
        // its neighbour's settings.
        EXPECT_EQ(r->mode, mode);
        int model = -1;
        // Goes from number to name and back, which ties the record table, the name table and the
        // parser together in one step.
        EXPECT_EQ(TeraEval::get_enum_mode(TeraEval::get_mode_name(mode), &model), mode);
        EXPECT_EQ(model, r->defaultModel) << TeraEval::get_mode_name(mode);
        // The count limit of an entry is this factor times the longer length; with 0 the limit
        // would be 0 for any pair.
        EXPECT_GE(r->countScale, 1);
        // Alignment, alternatives and segment lookups concern dictionary kernels.
        if (r->numHelp == 0) {
            EXPECT_FALSE(r->needsAligned);
            EXPECT_FALSE(r->alternatives);
            EXPECT_LT(r->segment, 0);
        }
    }
    EXPECT_EQ(TeraEval::mode_record(TeraEval::BISEQ)->countScale, 2);
}

// The checked evaluation refuses unknown models and lengths a model divides by 0.
TEST_F(TeraEvalTest, EvaluateRefusesUnknownModelsAndZeroDivisors) {
    EXPECT_EQ(TeraEval::evaluate(TeraEval::QUERY, 4, 2, 8), 127);
    EXPECT_EQ(TeraEval::evaluate(TeraEval::MAXIMUM, 4, 2, 8), 63);
    // 510 * 2 / (4 + 8) = 85, written as a formula to show that the doubling comes before the
    // truncating division.
    EXPECT_EQ(TeraEval::evaluate(TeraEval::MEAN, 4, 2, 8), 510 * 2 / 12);
    EXPECT_EQ(TeraEval::evaluate(TeraEval::QUERY_RAW, 0, 0, 0), 255);  // divides by nothing
    EXPECT_EQ(TeraEval::evaluate(TeraEval::ENTRY, 4, 2, 8), 255 * 2 / 8);
    struct Case {
        int model, q, m, e;
    };
    // The first two rows are the numbers just outside the model range. The others leave a model
    // without a usable divisor; for UNION of (2, 2, 0) it is 2 + 0 - 2 = 0 although the query is
    // not empty.
    const Case refused[] = {{-1, 4, 2, 8},
                            {TeraEval::NUM_MODELS, 4, 2, 8},
                            {TeraEval::QUERY, 0, 0, 0},
                            {TeraEval::ENTRY, 4, 2, 0},
                            {TeraEval::MAXIMUM, 0, 0, 0},
                            {TeraEval::PRODUCT, 4, 0, 0},
                            {TeraEval::UNION, 2, 2, 0},
                            {TeraEval::QUERY, -3, 2, 8},  // a negative length counts as 0
                            {TeraEval::VAR, 4, 2, 0}};
    for (const Case& c : refused) {
        EXPECT_EQ(TeraEval::evaluate(c.model, c.q, c.m, c.e), -1) << c.model;
    }
    // The bare function answers the same lengths with a quality of 0.
    EXPECT_EQ(TeraEval::get_model_func(TeraEval::QUERY, 0)(0, 0, 0), 0);
}

TEST_F(TeraEvalTest, ModelFunctionLookup) {
    EXPECT_EQ(TeraEval::get_model_func(-1, 0), nullptr);
    EXPECT_EQ(TeraEval::get_model_func(21, 0), nullptr);
    EXPECT_EQ(TeraEval::get_model_func(21, 1), nullptr);
    EXPECT_NE(TeraEval::get_model_func(TeraEval::QUERY, 0), TeraEval::get_model_func(TeraEval::QUERY, 1));
    // Only 0 selects the quality form, so 7 gives the same function as 1.
    EXPECT_EQ(TeraEval::get_model_func(TeraEval::QUERY, 7), TeraEval::get_model_func(TeraEval::QUERY, 1));

    // The models whose weighted form is a function of its own. They subtract characters or look up
    // curves and tables by length, so the factor 255 matters to them; in a pure ratio it cancels
    // out. A new model of that kind belongs in this list.
    const int changed[] = {TeraEval::QUERY_RAW, TeraEval::ENTRY_RAW, TeraEval::RAW,       TeraEval::SHORT,
                           TeraEval::LONG,      TeraEval::PARTIAL,   TeraEval::REDUNDANT, TeraEval::BIAS,
                           TeraEval::SWAP_BIAS, TeraEval::VAR};
    for (int model = 0; model < TeraEval::NUM_MODELS; ++model) {
        TeraModelFunc f = TeraEval::get_model_func(model, 0);
        bool listed = std::find(std::begin(changed), std::end(changed), model) != std::end(changed);
        // Compares two truth values, so it fails both for a listed model that maps to itself and
        // for an unlisted one that does not.
        EXPECT_EQ(TeraEval::map_model_func(f) != f, listed) << TeraEval::get_model_name(model);
        // A cost form is no quality form and maps to itself.
        TeraModelFunc c = TeraEval::get_model_func(model, 1);
        EXPECT_EQ(TeraEval::map_model_func(c), c);
    }
    // A lambda without captures converts to a plain function pointer, which makes a function that
    // belongs to no model.
    TeraModelFunc foreign = [](int, int, int) { return 7; };
    EXPECT_EQ(TeraEval::map_model_func(foreign), foreign);
    EXPECT_EQ(TeraEval::map_model_func(nullptr), nullptr);

    EXPECT_FALSE(TeraEval::not_query_model(TeraEval::get_model_func(TeraEval::QUERY, 0)));
    EXPECT_TRUE(TeraEval::not_query_model(TeraEval::get_model_func(TeraEval::MAXIMUM, 0)));
    // The test is for the quality form alone, so even the cost form of QUERY counts as a different
    // function.
    EXPECT_TRUE(TeraEval::not_query_model(TeraEval::get_model_func(TeraEval::QUERY, 1)));
}

TEST_F(TeraEvalTest, SwapModel) {
    const int pairs[][2] = {{TeraEval::QUERY, TeraEval::ENTRY},
                            {TeraEval::QUERY_RAW, TeraEval::ENTRY_RAW},
                            {TeraEval::SHORT, TeraEval::LONG},
                            {TeraEval::EM_QUERY, TeraEval::EM_ENTRY},
                            {TeraEval::BIAS, TeraEval::SWAP_BIAS}};
    // Each pair is checked in both directions, since swapping twice must lead back to the start.
    for (const auto& p : pairs) {
        EXPECT_EQ(TeraEval::swap_model(p[0]), p[1]);
        EXPECT_EQ(TeraEval::swap_model(p[1]), p[0]);
    }
    for (int model : {TeraEval::MEAN, TeraEval::UNION, TeraEval::MAXIMUM, TeraEval::GEO, TeraEval::PARTIAL,
                      TeraEval::VAR})
        EXPECT_EQ(TeraEval::swap_model(model), model);
    EXPECT_EQ(TeraEval::swap_model(-1), -1);
    EXPECT_EQ(TeraEval::swap_model(21), -1);
    // A swapped model with swapped lengths gives the same quality (ERROR is its
    // own swap without being symmetric).
    for (int model = 0; model < TeraEval::NUM_MODELS; ++model)
        if (model != TeraEval::ERROR) {
            // Lengths (5, 4, 9) are asymmetric enough to tell query from entry. ERROR has to be
            // left out: the value table expects 191 for (4, 3, 6) but 212 for (6, 3, 4).
            EXPECT_EQ(quality(TeraEval::swap_model(model), 9, 4, 5), quality(model, 5, 4, 9))
                << TeraEval::get_model_name(model);
        }
}

TEST_F(TeraEvalTest, ReductionCurves) {
    // Up to 8 the curve is x itself, then each doubling adds 4: 16 gives 12, 32 gives 16, and
    // after ten doublings 8192 gives 8 + 40 = 48, the cap. Negative input counts as no unmatched
    // characters.
    const int lr[][2] = {{-5, 0},    {0, 0},     {8, 8},     {9, 8},     {16, 12},     {17, 12},
                         {32, 16},   {64, 20},   {128, 24},  {256, 28},  {512, 32},    {1024, 36},
                         {2048, 40}, {4096, 44}, {8192, 48}, {8193, 48}, {INT_MAX, 48}};
    for (const auto& c : lr) EXPECT_EQ(TeraEval::length_reduction(c[0]), c[1]) << c[0];
    // Starts at 4 * 8 = 32 and adds 16 per doubling, so the cap of 128 is reached after six
    // doublings, at 512.
    const int sr[][2] = {{-3, 0},  {0, 0},    {8, 32},    {9, 34},    {16, 48},   {32, 64},
                         {64, 80}, {128, 96}, {256, 112}, {512, 128}, {513, 128}, {INT_MAX, 128}};
    for (const auto& c : sr) EXPECT_EQ(TeraEval::strong_reduction(c[0]), c[1]) << c[0];
    // The range runs past 8192 and 512, where the curves become flat, so the whole rising part is
    // covered. The models rely on this: more unmatched characters must not lower the penalty.
    for (int x = 1; x < 10000; ++x) {
        ASSERT_GE(TeraEval::length_reduction(x), TeraEval::length_reduction(x - 1)) << x;
        ASSERT_GE(TeraEval::strong_reduction(x), TeraEval::strong_reduction(x - 1)) << x;
    }
}

TEST_F(TeraEvalTest, RedundancyCurve) {
    EXPECT_EQ(tera_redundant(-1), 0);
    EXPECT_EQ(tera_redundant(0), 0);
    EXPECT_EQ(tera_redundant(1), 253);
    // The second character adds 248 after the first added 253: the curve flattens, so further
    // characters count for less.
    EXPECT_EQ(tera_redundant(2), 501);
    EXPECT_EQ(tera_redundant(255), 23096);
    // The curve has no entries past 255, so longer lengths share the last one.
    EXPECT_EQ(tera_redundant(300), tera_redundant(255));
    EXPECT_EQ(tera_redundant(INT_MAX), tera_redundant(255));
}

TEST_F(TeraEvalTest, ModeNames) {
    // Model numbers indexed by mode, kept as literals so that they do not come from the table
    // under test. For example PREFIX (2) has SHORT (2), WILDCARD (12) has QUERY (0) and BLOCK (19)
    // has PARTIAL (17).
    const int defaults[TeraEval::NUM_MODES] = {10, 10, 2,  2,  2,  6,  6, 6, 10, 10, 10,
                                               10, 0,  17, 17, 17, 10, 0, 7, 17, 7,  10};
    for (int mode = 0; mode < TeraEval::NUM_MODES; ++mode) {
        const char* name = TeraEval::get_mode_name(mode);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, TeraEval::modeNames[mode]);
        // -5 is no model value, not even UNKNOWN_MODEL, so a parser that left the out value
        // unwritten would be noticed.
        int model = -5;
        EXPECT_EQ(TeraEval::get_enum_mode(name, &model), mode) << name;
        EXPECT_EQ(model, defaults[mode]) << name;
    }
    // Code that walks the names without knowing their count stops at this null.
    EXPECT_EQ(TeraEval::modeNames[TeraEval::NUM_MODES], nullptr);
    EXPECT_EQ(TeraEval::get_mode_name(-1), nullptr);
    EXPECT_EQ(TeraEval::get_mode_name(22), nullptr);
    EXPECT_STREQ(TeraEval::get_mode_name(TeraEval::BLOCK), "BLOCK");

    struct Alias {
        const char* name;
        int mode;
        int model;
    };
    const Alias aliases[] = {
        {"Prefix", TeraEval::PREFIX, TeraEval::SHORT},     {"abbrev", TeraEval::PREFIX, TeraEval::SHORT},
        {"INFIX", TeraEval::FACTOR, TeraEval::SHORT},      {"lcs", TeraEval::SEQ, TeraEval::MAXIMUM},
        {"blockedit", TeraEval::BLOCK, TeraEval::PARTIAL}, {"SuperSet", TeraEval::SUPERSET, TeraEval::ENTRY}};
    for (const Alias& a : aliases) {
        int model = -5;
        EXPECT_EQ(TeraEval::get_enum_mode(a.name, &model), a.mode) << a.name;
        EXPECT_EQ(model, a.model) << a.name;
    }
    EXPECT_EQ(TeraEval::get_enum_mode("suffix"), TeraEval::SUFFIX);  // no out pointer
}

TEST_F(TeraEvalTest, UnknownModeWarnsOnceAndFallsBack) {
    // The parser warns through the default reporter, so a collecting one takes its place here and
    // the messages can be counted.
    AceReporter* saved = AceReporter::use_default();
    AceCollectReporter rep;
    AceReporter::set_as_default(&rep);
    int model = -5;
    EXPECT_EQ(TeraEval::get_enum_mode(nullptr, &model), TeraEval::LEVENSHTEIN);
    EXPECT_EQ(model, TeraEval::MAXIMUM);
    // A null name means that none was given and takes the defaults silently; only a name that was
    // given and not recognised earns a warning.
    EXPECT_TRUE(rep.messages.empty());

    model = -5;
    EXPECT_EQ(TeraEval::get_enum_mode("nosuch", &model), TeraEval::LEVENSHTEIN);
    EXPECT_EQ(model, TeraEval::MAXIMUM);
    ASSERT_EQ(rep.messages.size(), 1u);
    EXPECT_EQ(rep.messages[0], "No such mode: 'nosuch' taking default levenshtein\n");
    EXPECT_EQ(rep.kinds[0], ACE_KIND_WARNING);

    // Only the first 255 characters are looked at; a longer name is unknown.
    std::string longName = "prefix" + std::string(300, 'x');
    EXPECT_EQ(TeraEval::get_enum_mode(longName.c_str()), TeraEval::LEVENSHTEIN);
    EXPECT_EQ(TeraEval::get_enum_mode(""), TeraEval::LEVENSHTEIN);
    // One message each for "nosuch", the long name and the empty string. The empty string is thus
    // an unknown name, unlike null.
    EXPECT_EQ(rep.messages.size(), 3u);
    AceReporter::set_as_default(saved);
}

TEST_F(TeraEvalTest, ModelNames) {
    for (int model = 0; model < TeraEval::NUM_MODELS; ++model) {
        const char* name = TeraEval::get_model_name(model);
        ASSERT_NE(name, nullptr);
        EXPECT_STREQ(name, TeraEval::modelNames[model]);
        EXPECT_EQ(TeraEval::get_enum_model(name), model) << name;
        std::string lower(name);
        // The cast is needed because tolower is undefined for negative values, which a plain char
        // can hold.
        for (char& c : lower) c = (char)tolower((unsigned char)c);
        EXPECT_EQ(TeraEval::get_enum_model(lower.c_str()), model) << lower;
    }
    EXPECT_EQ(TeraEval::modelNames[TeraEval::NUM_MODELS], nullptr);
    EXPECT_EQ(TeraEval::get_model_name(-1), nullptr);
    EXPECT_EQ(TeraEval::get_model_name(21), nullptr);

    // Unlike the mode parser, this one reports an unknown name by returning -1; only null falls
    // back to a default.
    EXPECT_EQ(TeraEval::get_enum_model(nullptr), TeraEval::MAXIMUM);
    EXPECT_EQ(TeraEval::get_enum_model(""), -1);
    EXPECT_EQ(TeraEval::get_enum_model("nosuch"), -1);
    EXPECT_EQ(TeraEval::get_enum_model("tanimoto"), TeraEval::UNION);
    EXPECT_EQ(TeraEval::get_enum_model("TaNiMoTo"), TeraEval::UNION);
    EXPECT_EQ(TeraEval::get_enum_model("errors"), TeraEval::ERROR);
    const std::pair<const char*, int> aliases[] = {{"match", 0},     {"raw_query", 1}, {"query_em", 3},
                                                   {"DICE", 4},      {"entry_em", 5},  {"candidate", 7},
                                                   {"raw_entry", 8}, {"jaccard", 9},   {"Swap_Bias", 19}};
    for (const auto& a : aliases) EXPECT_EQ(TeraEval::get_enum_model(a.first), a.second) << a.first;
    TeraEval::check_names();  // a second call does nothing and does not throw
}

TEST_F(TeraEvalTest, LengthRangeHelpers) {
    TeraModelFunc maximum = TeraEval::get_model_func(TeraEval::MAXIMUM, 0);
    // The best match for these lengths is the shorter one: 255 * 5 / 10 = 127, so 127 is reachable
    // and 128 is not. A null function sets no limit.
    EXPECT_FALSE(TeraEval::can_reach(maximum, 5, 10, 128));
    EXPECT_TRUE(TeraEval::can_reach(maximum, 5, 10, 127));
    EXPECT_TRUE(TeraEval::can_reach(nullptr, 5, 10, 255));

    int low = 0, high = 100;
    // With a query of 10, an entry of 8 gives 255 * 8 / 10 = 204 and one of 7 only 178; at the
    // upper end 12 gives 212 and 13 only 196. That leaves 8 to 12.
    TeraEval::narrow_length_range(maximum, 10, 200, &low, &high);
    EXPECT_EQ(low, 8);
    EXPECT_EQ(high, 12);
    low = 0, high = 100;
    TeraEval::narrow_length_range(maximum, 10, 256, &low, &high);  // nothing reaches 256
    // When no length qualifies the range shrinks to a single value, not to an empty one, so the
    // caller still has to test that length.
    EXPECT_EQ(high, 0);
    EXPECT_EQ(low, 0);
    low = 3, high = 9;
    TeraEval::narrow_length_range(nullptr, 10, 200, &low, &high);
    // One missing pointer is enough to leave the other bound untouched.
    TeraEval::narrow_length_range(maximum, 10, 200, nullptr, &high);
    EXPECT_EQ(low, 3);
    EXPECT_EQ(high, 9);

    // An entry of 10 against a query of 12 still reaches 255 * 10 / 12 = 212, against 13 only 196.
    // The next call stops at its limit of 11, and the one after it returns the start because not
    // even that reaches 256.
    EXPECT_EQ(TeraEval::max_query_length(maximum, 10, 200, 100), 12);
    EXPECT_EQ(TeraEval::max_query_length(maximum, 10, 200, 11), 11);
    EXPECT_EQ(TeraEval::max_query_length(maximum, 10, 256, 100), 10);
    EXPECT_EQ(TeraEval::max_query_length(nullptr, 10, 200, 50), 50);

    // A match of 8 gives 255 * 8 / 10 = 204, a match of 7 only 178.
    EXPECT_EQ(TeraEval::min_match_length(maximum, 10, 10, 200), 8);
    EXPECT_EQ(TeraEval::min_match_length(maximum, 12, 10, 200), 8);  // 10, less q - e
    EXPECT_EQ(TeraEval::min_match_length(maximum, 10, 10, 0), 1);    // every match reaches 0
    EXPECT_EQ(TeraEval::min_match_length(maximum, 10, 10, -5), 1);
    EXPECT_EQ(TeraEval::min_match_length(nullptr, 10, 10, 200), 10);
}

TEST_F(TeraEvalTest, PhoneticCombination) {
    // The lower quality is first lifted to within 30 of the higher: 100 becomes 170, and (200 * 50
    // + 170 * 50) / 100 = 185. With the bound of 10 set below it becomes 190, and the mix is 195.
    EXPECT_EQ(TeraEval::max_phonetic_diff(200, 100, 50), 185);
    EXPECT_EQ(TeraEval::max_phonetic_diff(100, 200, 0), 200);  // all weight on the phonetic quality
    EXPECT_EQ(TeraEval::max_phonetic_diff(100, 200, 100), 170);
    AceTracer::set("MAX_PHONETIC_DIFF", 10);
    EXPECT_EQ(TeraEval::max_phonetic_diff(200, 100, 50), 195);
    // 0 brings back the bound of 30. It also leaves the switch as later tests expect it, since
    // TearDown does not touch it.
    AceTracer::set("MAX_PHONETIC_DIFF", 0);
    EXPECT_EQ(TeraEval::max_phonetic_diff(200, 100, 50), 185);
    // The result is not compared; the call is there for its extreme arguments.
    TeraEval::max_phonetic_diff(INT_MAX, INT_MIN, INT_MAX);  // no overflow
    // Held at the lowest quality a rating can have.
    EXPECT_EQ(TeraEval::max_phonetic_diff(INT_MIN, INT_MIN, 100), 255 - INT_MAX);
    // The blends' inline rating is the same, its weight held in 0 .. 100.
    const int cases[][4] = {{200, 100, 50, 185},  {100, 200, 0, 200},  {100, 200, 100, 170},
                            {100, 200, 150, 170}, {100, 200, -5, 200}, {240, -1, 95, 238},
                            {0, 255, 95, 226}};
    // Columns are literal, phonetic, weight, result. For (240, -1, 95) the phonetic quality is
    // lifted to 210 and 240 * 95 + 210 * 5 = 23850 gives 238 after the division by 100. Weights of
    // 150 and -5 act as 100 and 0.
    for (const auto& c : cases)
        EXPECT_EQ(TeraPhoneticBlend(c[2]).quality(c[0], c[1]), c[3]) << c[0] << " " << c[1];
}

TEST_F(TeraEvalTest, LengthBiasSettings) {
    EXPECT_EQ(TeraEval::get_length_bias(0), 0);
    EXPECT_EQ(TeraEval::get_length_bias(1), 100);
    EXPECT_EQ(TeraEval::get_length_bias(3), 80);
    EXPECT_EQ(TeraEval::get_length_bias(5), 20);
    EXPECT_EQ(TeraEval::get_length_bias(6), 0);
    EXPECT_EQ(TeraEval::get_length_bias(-1), -1);

    EXPECT_EQ(TeraEval::set_length_bias(3, -1, 50), 50);  // only entry 3
    EXPECT_EQ(TeraEval::get_length_bias(2), 100);
    EXPECT_EQ(TeraEval::get_length_bias(3), 50);
    EXPECT_EQ(TeraEval::get_length_bias(4), 40);

    EXPECT_EQ(TeraEval::set_length_bias(0, 10, 300), -1);
    EXPECT_EQ(TeraEval::set_length_bias(0, 10, -101), -1);
    // Both refused calls covered entry 1, so its old value shows that nothing was written.
    EXPECT_EQ(TeraEval::get_length_bias(1), 100);

    EXPECT_EQ(TeraEval::set_length_bias(-5, 2, 7), 7);  // from counts as 0
    EXPECT_EQ(TeraEval::get_length_bias(0), 7);
    EXPECT_EQ(TeraEval::get_length_bias(1), 7);
    EXPECT_EQ(TeraEval::get_length_bias(2), 100);

    // Writes entries 250 to 255; any greater length reads entry 255, as the query for 100000
    // shows.
    EXPECT_EQ(TeraEval::set_length_bias(250, 1000, 9), 9);  // to counts as 256
    EXPECT_EQ(TeraEval::get_length_bias(255), 9);
    EXPECT_EQ(TeraEval::get_length_bias(100000), 9);
    // Here from + 1 does not fit in an int, so the end has to be worked out without overflow. The
    // value is still returned, as the argument itself is valid.
    EXPECT_EQ(TeraEval::set_length_bias(INT_MAX, -1, 1), 1);  // beyond the table: nothing to set
    EXPECT_EQ(TeraEval::get_length_bias(255), 9);

    // A negative bias lowers qualities and sends those at or below its size to 0.
    TeraEval::set_length_bias(7, -1, -50);
    // Base 255 * 5 / 10 = 127, less 50 is 77, scaled by 255 / (255 - 50) so that a base of 255
    // still gives 255: the result is 95.
    EXPECT_EQ(quality(TeraEval::BIAS, 10, 5, 7), (127 - 50) * 255 / 205);
    EXPECT_EQ(quality(TeraEval::BIAS, 10, 2, 7), 1);  // base 51
    EXPECT_EQ(quality(TeraEval::BIAS, 10, 1, 7), 0);  // base 25
    EXPECT_EQ(quality(TeraEval::BIAS, 10, 0, 7), 0);
}

TEST_F(TeraEvalTest, BiasAndVarSettings) {
    EXPECT_EQ(TeraEval::get_bias_base_model(), TeraEval::MAXIMUM);
    EXPECT_STREQ(TeraEval::get_var_model(), "UNION");

    EXPECT_EQ(TeraEval::set_bias_base_model("query"), 0);
    EXPECT_EQ(TeraEval::get_bias_base_model(), TeraEval::QUERY);
    // QUERY of (255, 100, 1) is also 100, so with the bias of 100 the result is the same 143 as
    // under MAXIMUM.
    EXPECT_EQ(quality(TeraEval::BIAS, 255, 100, 1), 143);
    EXPECT_EQ(quality(TeraEval::BIAS, 20, 10, 7), 127);  // QUERY(20, 10, 7)
    for (const char* refused : {"bias", "BIAS", "swap_bias", "", "nosuch"}) {
        EXPECT_EQ(TeraEval::set_bias_base_model(refused), -1) << refused;
        // Read back after each refusal: a rejected name must leave the earlier choice in force.
        EXPECT_EQ(TeraEval::get_bias_base_model(), TeraEval::QUERY) << refused;
    }
    for (const char* refused : {"var", "Var", "", "nosuch"}) {
        EXPECT_EQ(TeraEval::set_var_model(refused), -1) << refused;
        EXPECT_STREQ(TeraEval::get_var_model(), "UNION") << refused;
    }
    EXPECT_EQ(TeraEval::set_var_model(nullptr), -1);

    EXPECT_EQ(TeraEval::set_var_model("maximum"), 0);
    // 742 and 1392 are the curve's entries for 3 and 6, so the result is 135, the value REDUNDANT
    // has for the same lengths.
    EXPECT_EQ(quality(TeraEval::VAR, 4, 3, 6), 255 * 742 / 1392);  // MAXIMUM(R(4), R(3), R(6))

    // Every pair of settings: accepted exactly when evaluating BIAS, SWAP_BIAS and
    // VAR ends; the accepted ones evaluate.
    for (int bias = 0; bias < TeraEval::NUM_MODELS; ++bias)
        for (int var = 0; var < TeraEval::NUM_MODELS; ++var) {
            // Each pair starts from settings without a cycle. Otherwise the choice left by the
            // previous pair could cause a refusal that has nothing to do with this one.
            ASSERT_EQ(TeraEval::set_bias_base_model("maximum"), 0);
            ASSERT_EQ(TeraEval::set_var_model("union"), 0);
            bool var_ok = var != TeraEval::VAR;
            EXPECT_EQ(TeraEval::set_var_model(TeraEval::get_model_name(var)), var_ok ? 0 : -1);
            // The var model really in force: a refused VAR leaves UNION in place, and the rule for
            // the bias model below has to be judged against that.
            int v = var_ok ? var : (int)TeraEval::UNION;
            // BIAS as its own base would call itself, and BIAS over VAR over BIAS would go round
            // in the same way. VAR as the base is fine as long as the var model leads elsewhere.
            bool bias_ok = bias != TeraEval::BIAS && bias != TeraEval::SWAP_BIAS &&
                           !(bias == TeraEval::VAR && (v == TeraEval::BIAS || v == TeraEval::SWAP_BIAS));
            EXPECT_EQ(TeraEval::set_bias_base_model(TeraEval::get_model_name(bias)), bias_ok ? 0 : -1)
                << bias << " " << v;
            for (int model : {TeraEval::BIAS, TeraEval::SWAP_BIAS, TeraEval::VAR}) {
                // An accepted cycle would recurse without end here, so returning at all is the
                // main thing shown.
                int value = quality(model, 6, 4, 9);
                EXPECT_EQ(TeraEval::get_model_func(model, 1)(6, 4, 9) + value, 255);
                // The same lengths times 255 (6, 4 and 9 characters). The value is not compared;
                // the call must only come back.
                weighted(model, 1530, 1020, 2295);
            }
        }
    // The reverse order of the cycle is refused too.
    ASSERT_EQ(TeraEval::set_bias_base_model("maximum"), 0);
    ASSERT_EQ(TeraEval::set_var_model("union"), 0);
    // VAR is allowed as the base while the var model is UNION. From then on the other setter has
    // to refuse the models that would close the circle.
    EXPECT_EQ(TeraEval::set_bias_base_model("var"), 0);
    EXPECT_EQ(TeraEval::set_var_model("swap_bias"), -1);
    EXPECT_EQ(TeraEval::set_var_model("bias"), -1);
    EXPECT_STREQ(TeraEval::get_var_model(), "UNION");
    EXPECT_EQ(quality(TeraEval::BIAS, 4, 3, 6), 116);  // VAR(4, 3, 6), no bias at length 6
}

TEST_F(TeraEvalTest, Explanations) {
    AceCollectReporter rep;
    // The quality passed in is only printed, and the 0 returned means that no score was
    // recomputed.
    EXPECT_EQ(TeraEval::explain_model(TeraEval::QUERY, &rep, 255, 1275, 1275, 2295), 0);
    ASSERT_EQ(rep.messages.size(), 1u);
    EXPECT_EQ(
        rep.messages[0],
        "QUERY model to calculate final score: quality (255) = (255 * match length (1275))  / query length "
        "(1275)");
    EXPECT_EQ(rep.kinds[0], ACE_KIND_INFO);

    rep.messages.clear();
    // The x = 4 in the second message is (2295 - 1275) / 255, the unmatched entry length in
    // characters.
    TeraEval::explain_model(TeraEval::SHORT, &rep, 251, 1275, 1275, 2295);
    ASSERT_EQ(rep.messages.size(), 2u);
    EXPECT_EQ(rep.messages[1],
              "Length reduction (x = 4) = 4 => x for x <= 8 decreasing cost for x > 8 to a maximum of 48.");

    rep.messages.clear();
    // Recomputes the score from the lengths, ignoring the 0 passed in. Entry length 256 / 256 = 1
    // selects the bias 100, the base is 255 * 200 / 512 = 99, and (99 + 100) * 255 / (255 + 100) =
    // 142.
    EXPECT_EQ(TeraEval::explain_model(TeraEval::BIAS, &rep, 0, 512, 200, 256), 199 * 255 / 355);
    ASSERT_EQ(rep.messages.size(), 4u);
    EXPECT_EQ(rep.messages[1], "reduced length (1) = entry length (256) / 256");
    EXPECT_EQ(
        rep.messages[2],
        "original length (99) = 255 * match_weight (200) / (MAXIMUM(query length (512), entry length (256)) "
        "(MAX = 512) )");
    EXPECT_EQ(rep.messages[3], "Bias length (100) for reduced entry length (1)");
    rep.messages.clear();
    // Query and entry lengths are exchanged against the BIAS call, so the result has to be the
    // same.
    EXPECT_EQ(TeraEval::explain_model(TeraEval::SWAP_BIAS, &rep, 0, 256, 200, 512), 199 * 255 / 355);
    EXPECT_EQ(rep.messages[0], "SWAP BIAS model to calculate final score");

    rep.messages.clear();
    // The match of 1021 differs from both lengths of 1020, which turns a computed 255 into 254 and
    // adds a fifth message. With 1020 throughout, the later call has four.
    TeraEval::explain_model(TeraEval::PARTIAL, &rep, 254, 1020, 1021, 1020);
    ASSERT_EQ(rep.messages.size(), 5u);
    EXPECT_EQ(rep.messages[4], "Reduced final quality to 254 to indicate it is not a perfect hit");
    rep.messages.clear();
    TeraEval::explain_model(TeraEval::PARTIAL, &rep, 255, 1020, 1020, 1020);
    EXPECT_EQ(rep.messages.size(), 4u);

    rep.messages.clear();
    TeraEval::explain_model(TeraEval::VAR, &rep, 114, 1020, 765, 1530);
    ASSERT_EQ(rep.messages.size(), 6u);
    EXPECT_EQ(rep.messages[4], "Final score calculated by the internal model of the redundant lengths:");
    // rfind with position 0 looks only at the start, so this tests the prefix and leaves the rest
    // of the wording free.
    EXPECT_EQ(rep.messages[5].rfind("UNION model to calculate final score: quality (114)", 0), 0u);

    rep.messages.clear();
    TeraEval::explain_model(-1, &rep, 0, 1, 1, 1);
    ASSERT_EQ(rep.messages.size(), 1u);
    EXPECT_EQ(rep.messages[0], "Unknown or user specified model used to calculate final score.");

    // Every model explains zero and extreme lengths without a fault.
    for (int model = -1; model <= TeraEval::NUM_MODELS; ++model) {
        // The loop includes -1 and NUM_MODELS, one number outside each end of the range. Zero
        // lengths test the divisions, INT_MAX the arithmetic, and the last call runs without a
        // reporter.
        TeraEval::explain_model(model, &rep, 0, 0, 0, 0);
        TeraEval::explain_model(model, &rep, 0, INT_MAX, INT_MAX, INT_MAX);
        TeraEval::explain_model(model, nullptr, 0, 3, 2, 5);
    }
}

}  // namespace
