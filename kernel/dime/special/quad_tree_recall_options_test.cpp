// The quadtree recall options (option table, copying, hit setting per call
// mode, stored block) and the geo-detect table they read.
#include "dime/special/quad_tree_recall_options.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ace/core/magic.h"
#include "ace/core/options.h"
#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "ace/io/test_stored_form.h"
#include "dast/method/dast_options.h"
#include "dime/special/geo_detect_settings.h"

namespace {

// min_value, max_dist, num_cands, then (hitCircle, half) of approx,
// complete, detect and exact.
std::vector<int> values(const DimeQuadTreeRecallOptions& o) {
    // Flattens a record so that one comparison covers every setting. Hit circle comes before half
    // here, the reverse of the stored block, so lists taken from the two can't be compared
    // directly.
    return {o.primaryOptions.min_value,
            o.primaryOptions.max_dist,
            o.primaryOptions.num_cands,
            o.approxHit.hitCircle,
            o.approxHit.half,
            o.completeHit.hitCircle,
            o.completeHit.half,
            o.detectHit.hitCircle,
            o.detectHit.half,
            o.exactHit.hitCircle,
            o.exactHit.half};
}

// In the order of values(): the primary options, then a (0, half) pair each for approx, complete
// and detect, then the fixed (0, 0).
const std::vector<int> kDefaults = {190, 255, 2500, 0, 100, 0, 500, 0, 1000, 0, 0};

// DimeGeoHit has no comparison of its own; a pair can be compared and printed by the test macros.
std::pair<int, int> pair_of(const DimeGeoHit& h) {
    return {h.hitCircle, h.half};
}

// Every test starts and ends with the initial geo-detect table.
class QuadTreeRecallOptionsTest : public AceTempDirTest {
  protected:
    void SetUp() override {
        // The base fixture is set up first and torn down last, so the table is reset while the
        // fixture is in place.
        AceTempDirTest::SetUp();
        reset_geo_detect_settings();
    }
    void TearDown() override {
        // The table outlives the test, so a changed record would otherwise reach whatever runs
        // next in the same process.
        reset_geo_detect_settings();
        AceTempDirTest::TearDown();
    }
};

TEST_F(QuadTreeRecallOptionsTest, ConfigureFromText) {
    DimeQuadTreeRecallOptions o;
    EXPECT_EQ(values(o), kDefaults);
    // Sets one half and one hit circle in different modes, so that a mix-up of mode or field would
    // show.
    ASSERT_EQ(o.configure("-half_complete 7 -hitcircle_detect 9 -min_value 100 -max_dist 20 -num_cands 30",
                          nullptr),
              0);
    // half_complete 7 lands at index 6 and hitcircle_detect 9 at index 7; the detect half behind
    // it keeps its default 1000.
    EXPECT_EQ(values(o), (std::vector<int>{100, 20, 30, 0, 100, 0, 7, 9, 1000, 0, 0}));
    // Options not named go back to their defaults.
    ASSERT_EQ(o.configure("-half_approx 250 -hitcircle_approx 3", nullptr), 0);
    EXPECT_EQ(values(o), (std::vector<int>{190, 255, 2500, 3, 250, 0, 500, 0, 1000, 0, 0}));
    // Moves the record away from the defaults first, otherwise the empty text would have nothing
    // to restore.
    ASSERT_EQ(o.configure("-half_detect 5", nullptr), 0);
    ASSERT_EQ(o.configure("", nullptr), 0);
    EXPECT_EQ(values(o), kDefaults);

    // Refused texts: -1, the check report, the record unchanged; the unknown
    // name is told only to a reporter that is given.
    ASSERT_EQ(o.configure("-half_approx 11 -num_cands 12", nullptr), 0);
    // Differs from the defaults (approx half 11, num_cands 12), so a refused text that reset the
    // record would be noticed too.
    const std::vector<int> configured = values(o);
    // An unknown name, a value that isn't a number, and a valid option followed by an unknown one;
    // the last shows that half_detect 1 isn't applied before the text is refused.
    for (const char* bad : {"-no_such_option 1", "-half_approx many", "-half_detect 1 -bogus"}) {
        // Cleared for each text, so that a report left by the previous one can't satisfy the
        // check.
        defaults_.clear();
        EXPECT_EQ(o.configure(bad, nullptr), -1) << bad;
        EXPECT_TRUE(defaults_.has("parser->parse(config_string, rep)")) << bad;
        EXPECT_EQ(values(o), configured) << bad;
    }
    AceCollectReporter rep;
    EXPECT_EQ(o.configure("-no_such_option 1", &rep), -1);
    EXPECT_TRUE(rep.has("no_such_option")) << rep.text();
    EXPECT_EQ(values(o), configured);
}

TEST_F(QuadTreeRecallOptionsTest, OptionTableIsRegisteredInOrder) {
    // The lower-case name has to lead to the table registered as "QUADTREE", and to the very same
    // parser object.
    AceOptionsParser* recall = register_recall_options("quadtree", nullptr);
    ASSERT_EQ(recall, DimeQuadTreeRecallOptions::recall_parser());
    AceAttach lat;
    char** lines = nullptr;
    // Six hit options and three primary ones.
    ASSERT_EQ(recall->get_help(&lines, &lat), 9);
    const std::pair<const char*, const char*> table[] = {
        {"half_approx", "Half distance in units to use in approx mode"},
        {"half_complete", "Half distance in units to use in complete mode"},
        {"half_detect", "Half distance in units to use in detect mode"},
        {"hitcircle_approx", "Distance in units that is still a perfect hit in approx mode"},
        {"hitcircle_complete", "Distance in units that is still a perfect hit in complete mode"},
        {"hitcircle_detect", "Distance in units that is still a perfect hit in detect mode"},
        {"min_value", "Minimum quality for candidate in result set"},
        {"max_dist", "Maximum distance from best candidate for candidate in result set"},
        {"num_cands", "Target number of candidates"},
    };
    for (int i = 0; i < 9; ++i) {
        // Looks options up by position, so a changed order fails even when all names are still
        // there.
        EXPECT_STREQ(recall->get_option(i)->name, table[i].first);
        EXPECT_NE(std::string(lines[i]).find(table[i].second), std::string::npos) << lines[i];
    }
    // The defaults text follows the table order and shows the values of a new record, such as 100
    // for half_approx.
    EXPECT_STREQ(get_recall_options_defaults("QUADTREE"),
                 "-half_approx 100 -half_complete 500 -half_detect 1000 -hitcircle_approx 0 "
                 "-hitcircle_complete 0 -hitcircle_detect 0 -min_value 190 -max_dist 255 -num_cands 2500");
}

TEST_F(QuadTreeRecallOptionsTest, CopyLeavesTheExactSettingFixed) {
    DimeQuadTreeRecallOptions source;
    // Nine different values, so that any two fields exchanged in the copy would show.
    ASSERT_EQ(source.configure("-half_approx 1 -hitcircle_approx 2 -half_complete 3 -hitcircle_complete 4 "
                               "-half_detect 5 -hitcircle_detect 6 -min_value 7 -max_dist 8 -num_cands 9",
                               nullptr),
              0);
    source.exactHit = {42, 43};  // whatever it holds, it is not copied
    DimeQuadTreeRecallOptions copy;
    EXPECT_EQ(copy.configure(&source), 0);
    // In the order of values() each hit circle precedes its half, so approx reads 2, 1. The last
    // pair is the copy's own (0, 0), not 42 and 43.
    EXPECT_EQ(values(copy), (std::vector<int>{7, 8, 9, 2, 1, 4, 3, 6, 5, 0, 0}));
}

TEST_F(QuadTreeRecallOptionsTest, HitSettingOfEveryCallMode) {
    DimeQuadTreeRecallOptions o;
    // Each mode gets its own pair, so a result tells which setting it came from.
    ASSERT_EQ(o.configure("-half_approx 11 -hitcircle_approx 1 -half_complete 22 -hitcircle_complete 2 "
                          "-half_detect 33 -hitcircle_detect 3",
                          nullptr),
              0);
    const std::pair<int, int> approx = {1, 11};
    const int halves[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};
    // Runs past both ends of the modes on purpose: values outside them must fall back to the
    // approx setting.
    for (int call = -3; call <= 20; ++call) {
        std::pair<int, int> expected = approx;
        if (call == DastOptions::EXACT) expected = {0, 0};
        if (call == DastOptions::COMPLETE) expected = {2, 22};
        if (call == DastOptions::DETECT) expected = {3, 33};
        // The 6 is the value of DETECT0, so call 9 expects halves[3], which is 10.
        if (call >= DastOptions::DETECT0 && call <= DastOptions::DETECT9) expected = {0, halves[call - 6]};
        EXPECT_EQ(pair_of(o.hit_for_mode(call)), expected) << "call mode " << call;
    }
    // detect3 follows later changes of record 3 of the table.
    EXPECT_EQ(pair_of(o.hit_for_mode(DastOptions::DETECT0 + 3)), std::make_pair(0, 10));
    // Changes the table after the record was configured; the next lookup must show (4, 77) without
    // another configure.
    ASSERT_EQ(set_geo_detect_half_dist(3, 77), 0);
    ASSERT_EQ(set_geo_detect_hit_circle(3, 4), 0);
    EXPECT_EQ(pair_of(o.hit_for_mode(DastOptions::DETECT0 + 3)), std::make_pair(4, 77));
    // Equal addresses prove that the table's record itself is returned and not a copy.
    EXPECT_EQ(&o.hit_for_mode(DastOptions::DETECT0 + 3), get_geo_detect_hit(3));
}

TEST_F(QuadTreeRecallOptionsTest, GeoDetectTable) {
    const int halves[] = {1, 2, 5, 10, 20, 50, 100, 200, 500, 1000};
    for (int i = 0; i < DIME_GEO_DETECT_RECORDS; ++i) {
        ASSERT_NE(get_geo_detect_hit(i), nullptr);
        EXPECT_EQ(pair_of(*get_geo_detect_hit(i)), std::make_pair(0, halves[i]));
        EXPECT_EQ(get_geo_detect_half_dist(i), halves[i]);
        EXPECT_EQ(get_geo_detect_hit_circle(i), 0);
    }
    // The neighbours of the valid range and both ends of int. The smallest int is written as a
    // subtraction because 2147483648 alone doesn't fit an int.
    for (int bad : {-1, 10, -2147483647 - 1, 2147483647}) {
        EXPECT_EQ(get_geo_detect_hit(bad), nullptr) << bad;
        EXPECT_EQ(get_geo_detect_half_dist(bad), -1) << bad;
        EXPECT_EQ(get_geo_detect_hit_circle(bad), -1) << bad;
        EXPECT_EQ(set_geo_detect_half_dist(bad, 5), -1) << bad;
        EXPECT_EQ(set_geo_detect_hit_circle(bad, 5), -1) << bad;
    }
    // Goes over all records again after the refused setters, since none of them may have stored
    // its 5.
    for (int i = 0; i < DIME_GEO_DETECT_RECORDS; ++i)
        EXPECT_EQ(pair_of(*get_geo_detect_hit(i)), std::make_pair(0, halves[i]));
    // Uses the last and the first record, the two edges of the valid range.
    ASSERT_EQ(set_geo_detect_hit_circle(9, 12), 0);
    ASSERT_EQ(set_geo_detect_half_dist(0, 300), 0);
    EXPECT_EQ(get_geo_detect_hit_circle(9), 12);
    EXPECT_EQ(get_geo_detect_half_dist(0), 300);
    // The spread of the quality rule: a half of 100 gives 10000 / 0.69314718.
    EXPECT_DOUBLE_EQ(geo_sigma(DimeGeoHit{0, 100}), 10000.0 / 0.69314718);
    // The hit circle of 5 has no part in the spread, and 0 * 0 / ln 2 is exactly 0, so an exact
    // comparison will do.
    EXPECT_EQ(geo_sigma(DimeGeoHit{5, 0}), 0.0);
}

TEST_F(QuadTreeRecallOptionsTest, StoredBlock) {
    const DimeQuadTreeRecallOptions defaults;
    StoredForm stored([&](AceFile* f) { ASSERT_EQ(defaults.save(f), 0); });
    // The magic and nine ints of 4 bytes each.
    ASSERT_EQ(stored.bytes_.size(), 40u);
    EXPECT_EQ(stored.int_at(0), ace_str_to_magic("QTROP"));
    std::vector<int> items;
    // Starts at 1 to skip the magic, which was checked above.
    for (size_t i = 1; i < 10; ++i) items.push_back(stored.int_at(i));
    EXPECT_EQ(items, (std::vector<int>{190, 255, 2500, 100, 0, 500, 0, 1000, 0}));

    // Read into a record configured otherwise: the defaults come back.
    DimeQuadTreeRecallOptions back;
    // Changes a value in the approx, detect and primary parts, so each has something to restore.
    ASSERT_EQ(back.configure("-half_approx 1 -hitcircle_detect 2 -num_cands 3", nullptr), 0);
    ASSERT_EQ(back.read(stored.file()), 0);
    EXPECT_EQ(values(back), kDefaults);
    // The read must consume the whole block, or data stored behind it would be read from the wrong
    // position.
    EXPECT_TRUE(stored.file()->at_end());

    // Half distance before hit circle, in the order approx, complete, detect.
    DimeQuadTreeRecallOptions set;
    ASSERT_EQ(set.configure("-half_approx 1 -hitcircle_approx 2 -half_complete 3 -hitcircle_complete 4 "
                            "-half_detect 5 -hitcircle_detect 6 -min_value 7 -max_dist 8 -num_cands 9",
                            nullptr),
              0);
    StoredForm other([&](AceFile* f) { ASSERT_EQ(set.save(f), 0); });
    items.clear();
    for (size_t i = 1; i < 10; ++i) items.push_back(other.int_at(i));
    // The primary values 7, 8, 9 come first, then each half before its hit circle: 1, 2 for
    // approx, 3, 4 for complete, 5, 6 for detect.
    EXPECT_EQ(items, (std::vector<int>{7, 8, 9, 1, 2, 3, 4, 5, 6}));
    DimeQuadTreeRecallOptions again;
    ASSERT_EQ(again.read(other.file()), 0);
    EXPECT_EQ(values(again), values(set));

    // Another magic, a block cut short and a file too short for a magic are
    // refused: -1, the record unchanged, the position where it was.
    auto refused = [&](std::vector<unsigned char> bytes, const char* report) -> int64_t {
        defaults_.clear();
        AceFile in;
        // The file reads from this call's own copy of the bytes, so a caller's buffer can be
        // reused for the next case.
        EXPECT_EQ(in.init_read(bytes.data(), static_cast<int64_t>(bytes.size())), 0);
        DimeQuadTreeRecallOptions r;
        // The stored bytes hold 500 for the complete half, so a partly applied block would replace
        // the 44 and be noticed.
        EXPECT_EQ(r.configure("-half_complete 44", nullptr), 0);
        const std::vector<int> before = values(r);
        EXPECT_EQ(r.read(&in), -1) << report;
        EXPECT_EQ(values(r), before) << report;
        EXPECT_TRUE(defaults_.has(report)) << report;
        // Handed back for the caller to check, because the position differs between the kinds of
        // refusal. The lambda returns a value, so it can use only the EXPECT forms; the ASSERT
        // forms need a void function.
        return in.get_position();
    };
    std::vector<unsigned char> bytes = stored.bytes_;
    const int32_t nurop = ace_str_to_magic("NUROP");
    // Overwrites the first four bytes only. The nine ints behind them stay intact, so nothing but
    // the magic can cause the refusal.
    std::memcpy(bytes.data(), &nurop, 4);
    EXPECT_EQ(refused(bytes, "version = file->get_magic(\"QTROP\")"), 0);
    // One byte less leaves 39: the magic is read and matches, but only 35 of the 36 bytes behind
    // it are there. The position therefore stays at 4, behind the magic.
    EXPECT_EQ(
        refused(std::vector<unsigned char>(stored.bytes_.begin(), stored.bytes_.end() - 1), "BLOCK_BYTES"),
        4);
    // Three bytes can't hold a magic, so the size test refuses them before anything is read and
    // the position stays 0.
    EXPECT_EQ(refused(std::vector<unsigned char>(stored.bytes_.begin(), stored.bytes_.begin() + 3),
                      "version = file->get_magic(\"QTROP\")"),
              0);
}

}  // namespace
