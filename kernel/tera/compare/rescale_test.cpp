/*
 * Builds rescale tables from hand-filled descriptions and checks chosen entries, shape numbers and
 * names, and the warnings and refusals that go with them. The fixture swaps a collecting reporter
 * in for the default one, so a test can compare messages as well as table values. Messages pile up
 * within a test: each exact count or empty check relies on the messages so far having been cleared
 * or never sent.
 */
#include "tera/compare/rescale.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/reporter.h"
#include "ace/core/test_support.h"

namespace {

// Counts the messages that reach the default reporter during a test.
class TeraRescaleTest : public ::testing::Test {
  protected:
    // The default in force has to be read before the replacement is installed; otherwise TearDown
    // would put back reporter_, which dies with the fixture.
    void SetUp() override {
        previous_ = AceReporter::use_default();
        AceReporter::set_as_default(&reporter_);
    }
    void TearDown() override { AceReporter::set_as_default(previous_); }

    // Builds the description on the stack and hands the new table to a unique_ptr, since the
    // caller of create owns it. The description has no custom values, so CUSTOM would give null
    // here.
    std::unique_ptr<TeraRescale> make(int shape, int offset, int threshold, int keepPerfect = 0,
                                      int noCheck = 0) {
        TeraRescaleDescription d;
        d.shape = shape;
        d.offset = offset;
        d.threshold = threshold;
        d.keepPerfect = keepPerfect;
        return std::unique_ptr<TeraRescale>(TeraRescale::create(&d, noCheck));
    }

    static std::string custom_text(int count, int value) {
        std::string text;
        // Entry i holds i, except entry 7, which holds value. With value 7 the text is therefore
        // the plain sequence 0;1;2 and so on.
        for (int i = 0; i < count; i++) text += (i ? ";" : "") + std::to_string(i == 7 ? value : i);
        return text;
    }

    AceCollectReporter reporter_;
    AceReporter* previous_ = nullptr;
};

TEST_F(TeraRescaleTest, ShapeValues) {
    struct Case {
        int shape, offset, threshold, keepPerfect, q, expected;
    };
    // A ruled-out entry is expected exactly as this constant, not clamped to 0 like an ordinary
    // negative result.
    const int out = TERA_RESCALE_RULED_OUT;
    // Ordinary results are clamped to 0..255: with offset 10, quality 5 gives -5 and so 0; with
    // offset -10, quality 250 gives 260 and so 255. RESCALE stretches threshold..255 over 0..255,
    // rounding down: with threshold 55, quality 155 gives 100 * 255 / 200 = 127.5, so 127.
    // Threshold 255 leaves a stretch of width 0, for which both 254 and 255 are expected to give
    // 0.
    const Case cases[] = {
        {TeraRescale::IDENTITY, 0, 0, 0, 0, 0},
        {TeraRescale::IDENTITY, 0, 0, 0, 137, 137},
        {TeraRescale::IDENTITY, 10, 0, 0, 5, 0},
        {TeraRescale::IDENTITY, 10, 0, 0, 255, 245},
        {TeraRescale::IDENTITY, 10, 0, 1, 255, 255},
        {TeraRescale::IDENTITY, -10, 0, 0, 250, 255},
        {TeraRescale::MANDATORY, 0, 128, 0, 127, 0},
        {TeraRescale::MANDATORY, 0, 128, 0, 128, 128},
        {TeraRescale::MANDATORY, 20, 128, 0, 130, 110},
        {TeraRescale::OPTIONAL, 0, 100, 0, 0, 100},
        {TeraRescale::OPTIONAL, 0, 100, 0, 99, 100},
        {TeraRescale::OPTIONAL, 0, 100, 0, 101, 101},
        {TeraRescale::OPTIONAL, 30, 100, 0, 50, 70},
        {TeraRescale::FILTER, 0, 200, 0, 199, out},
        {TeraRescale::FILTER, 0, 200, 0, 200, 200},
        {TeraRescale::NOT, 0, 50, 0, 49, 255},
        {TeraRescale::NOT, 0, 50, 0, 50, out},
        {TeraRescale::NOT, 5, 50, 0, 0, 250},
        {TeraRescale::NOT, 0, 50, 1, 255, 255},  // keep-perfect holds for every shape
        {TeraRescale::RESCALE, 0, 55, 0, 54, 0},
        {TeraRescale::RESCALE, 0, 55, 0, 55, 0},
        {TeraRescale::RESCALE, 0, 55, 0, 155, 127},
        {TeraRescale::RESCALE, 0, 55, 0, 255, 255},
        {TeraRescale::RESCALE, -7, 55, 0, 55, 7},
        {TeraRescale::RESCALE, 0, -5, 0, 51, 51},  // a negative threshold counts as 0
        {TeraRescale::RESCALE, 0, 255, 0, 254, 0},
        {TeraRescale::RESCALE, 0, 255, 0, 255, 0},
        {TeraRescale::MANDATORY, INT_MIN, 0, 0, 3, 255},  // no overflow
        {TeraRescale::IDENTITY, INT_MAX, 0, 0, 255, 0},
    };
    for (const Case& c : cases) {
        // The check is switched off because the NOT tables fall and would each draw a warning,
        // which the empty-messages test after the loop would then report.
        std::unique_ptr<TeraRescale> r = make(c.shape, c.offset, c.threshold, c.keepPerfect, 1);
        ASSERT_NE(r, nullptr) << c.shape;
        EXPECT_EQ(r->get_type(), c.shape);
        EXPECT_EQ(r->table[c.q], c.expected)
            << TeraRescale::shape_name(c.shape) << " a=" << c.offset << " t=" << c.threshold << " q=" << c.q;
    }
    std::unique_ptr<TeraRescale> identity = make(TeraRescale::IDENTITY, 0, 0);
    for (int q = 0; q < 256; q++) EXPECT_EQ(identity->table[q], q);
    EXPECT_TRUE(reporter_.messages.empty());
}

TEST_F(TeraRescaleTest, MonotonicityWarning) {
    // This table holds 255 up to quality 49 and the ruled-out value from 50 on, so it falls once
    // and draws the warning, yet it is still returned.
    std::unique_ptr<TeraRescale> r = make(TeraRescale::NOT, 0, 50);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(TeraRescale::check_monotonicity(r.get()), 0);
    ASSERT_EQ(reporter_.messages.size(), 1u);
    EXPECT_EQ(reporter_.messages[0],
              "Rescale 'NOT' is not monotonically increasing. This may lead to unexpected behaviour during "
              "recall");
    reporter_.clear();
    r = make(TeraRescale::NOT, 0, 50, 0, 1);  // unchecked: no warning, same table
    ASSERT_NE(r, nullptr);
    EXPECT_TRUE(reporter_.messages.empty());
    // Built with the check on: 0 up to 127, then 128 and upwards, never falls, so the message list
    // must still be empty below.
    r = make(TeraRescale::MANDATORY, 0, 128);
    EXPECT_EQ(TeraRescale::check_monotonicity(r.get()), 1);
    EXPECT_EQ(TeraRescale::check_monotonicity(nullptr), 0);
    EXPECT_TRUE(reporter_.messages.empty());
    // The base class can be built directly; its table stays zero-filled and it has no shape number
    // of its own.
    TeraRescale base;
    EXPECT_EQ(base.get_type(), -1);
    EXPECT_EQ(base.table[200], 0);
}

TEST_F(TeraRescaleTest, ShapeNames) {
    EXPECT_EQ(TeraRescale::get_shape_type("identity"), 0);
    EXPECT_EQ(TeraRescale::get_shape_type("Filter"), 3);
    EXPECT_EQ(TeraRescale::get_shape_type("rescale"), 6);
    EXPECT_EQ(TeraRescale::get_shape_type(""), 0);
    EXPECT_EQ(TeraRescale::get_shape_type(nullptr), 0);
    EXPECT_EQ(TeraRescale::get_shape_type("SQUARE"), -1);
    // A known name with a letter added must not pass as a prefix match.
    EXPECT_EQ(TeraRescale::get_shape_type("NOTX"), -1);
    // Goes from number to name and back, so the two lookups cannot drift apart when a shape is
    // added.
    for (int s = 0; s < TeraRescale::NUM_SHAPES; s++)
        EXPECT_EQ(TeraRescale::get_shape_type(TeraRescale::shape_name(s)), s);
    TeraRescaleDescription d;
    d.shape = TeraRescale::CUSTOM;
    EXPECT_STREQ(TeraRescale::get_shape_name(&d), "CUSTOM");
    d.shape = 9;
    EXPECT_STREQ(TeraRescale::get_shape_name(&d), "UNKNOWN");
    EXPECT_STREQ(TeraRescale::get_shape_name(nullptr), "UNKNOWN");
}

// One description is carried through all the steps, so their order matters: custom must still be
// null after the refused texts, and the later parses reuse what the first successful one
// allocated.
TEST_F(TeraRescaleTest, CustomTables) {
    TeraRescaleDescription d;
    d.shape = TeraRescale::CUSTOM;
    EXPECT_EQ(TeraRescale::create(&d), nullptr);  // no values yet
    ASSERT_EQ(reporter_.messages.size(), 1u);
    EXPECT_EQ(reporter_.messages[0], "Cannot instantiate custom rescale without rescale values");

    // Wrong lengths and bad fields are refused and leave the description unchanged.
    const std::string refused[] = {custom_text(255, 7),
                                   custom_text(257, 7),
                                   custom_text(256, 7) + ";",
                                   "",
                                   "1;2",
                                   custom_text(255, 7) + ";x",
                                   custom_text(255, 7) + ";12abc",
                                   custom_text(255, 7) + ";"};
    // The last text has the right number of separators, but its 256th field is empty. The one made
    // of 256 values and a trailing separator fails because of an empty 257th field.
    for (const std::string& text : refused)
        EXPECT_EQ(TeraRescale::create_shape(&d, text.c_str()), -1) << text;
    EXPECT_EQ(d.custom, nullptr);
    EXPECT_EQ(TeraRescale::create_shape(&d, nullptr), -1);

    // Only entry 7 is out of range here: 300 is cut to 255, while its neighbours keep their own
    // numbers.
    ASSERT_EQ(TeraRescale::create_shape(&d, custom_text(256, 300).c_str()), 0);
    ASSERT_NE(d.custom, nullptr);
    EXPECT_EQ(d.custom[7], 255);  // above 255 stored as 255
    EXPECT_EQ(d.custom[200], 200);
    int32_t* values = d.custom;
    // The extra field in front moves the sequence up by one, so entry 8 holds 7 and entry 100
    // holds 99.
    ASSERT_EQ(TeraRescale::create_shape(&d, (" -40 ;" + custom_text(255, 7)).c_str()), 0);
    EXPECT_EQ(d.custom, values);  // allocated once
    EXPECT_EQ(d.custom[0], -40);  // negative values stay
    EXPECT_EQ(d.custom[8], 7);

    // The offset is applied when the table is built, not to the stored values: 99 - 5 gives the 94
    // expected below.
    d.offset = 5;
    std::unique_ptr<TeraRescale> r(TeraRescale::create(&d, 1));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->get_type(), TeraRescale::CUSTOM);
    EXPECT_EQ(r->table[0], 0);     // clamp(-40 - 5)
    EXPECT_EQ(r->table[100], 94);  // entry 100 holds 99
}

TEST_F(TeraRescaleTest, RefusedDescriptions) {
    TeraRescaleDescription d;
    // -1 is what get_shape_type gives for an unknown name, and this number is reported; 7, the
    // first number past the shapes, is refused without a message.
    d.shape = -1;
    EXPECT_EQ(TeraRescale::create(&d), nullptr);
    ASSERT_EQ(reporter_.messages.size(), 1u);
    EXPECT_EQ(reporter_.messages[0], "Cannot instantiate rescale: Shape 'UNKNOWN' is unknown");
    reporter_.clear();
    d.shape = 7;
    EXPECT_EQ(TeraRescale::create(&d), nullptr);
    EXPECT_TRUE(reporter_.messages.empty());
    EXPECT_EQ(TeraRescale::create(nullptr), nullptr);
    d.shape = TeraRescale::MANDATORY;
    // 256 is the first threshold refused. No message is left over at this point, so the single one
    // counted belongs to this call.
    d.threshold = 256;
    EXPECT_EQ(TeraRescale::create(&d), nullptr);
    EXPECT_EQ(reporter_.messages.size(), 1u);
}

}  // namespace
