// The support strategy: the four combinations, the blend with the primary
// quality, records only a transformation found, the constructor's refusals,
// the fixed detect records and the stored block over a real build.
#include "dime/strategy/support_strategy.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "dast/method/dast_magic_constructor.h"
#include "dime/edit/edit_method.h"
#include "dime/strategy/strategy_test_fakes.h"
#include "dime/value/method_test_support.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map_test_support.h"

namespace {

// A result at min_value with (info, quality) candidates named "c<info>".
std::unique_ptr<TeraResult> result_of(int min_value, const std::vector<std::pair<unsigned, int>>& cands) {
    // The arguments are the query, the lowest accepted quality, the number of candidates and the
    // greatest distance from the best, so 255 as the distance cuts nothing.
    auto r = std::make_unique<TeraResult>("q", min_value, 100, 255, nullptr);
    for (auto [info, q] : cands) {
        // The copy has its own address to pass as a one-element info array. The name goes into the
        // result's own arena and so lives as long as the candidate that shows it.
        unsigned id = info;
        r->add(q, TeraCand::create(r->arena.strdup(("c" + std::to_string(info)).c_str(), -1), 1, &id));
    }
    return r;
}

// Runs f and hands back the text of the AceException it throws. The marker "no exception" makes a
// refusal that did not happen show up as a plain string mismatch.
std::string thrown(const std::function<void()>& f) {
    try {
        f();
    } catch (const AceException& e) {
        AceAttach tmp;
        const char* text = e.get_text(&tmp);
        // The text may lie in tmp, so it is turned into a std::string before tmp goes out of
        // scope.
        return text ? text : "";
    }
    return "no exception";
}

}  // namespace

// Calls combine_results directly on hand-made results, so no index is built and each expected
// quality can be worked out from the input.
TEST(SupportStrategy, CombinationsAndBlend) {
    const int pair[] = {200, 200};
    // The expected value agrees with 255 - 55 * 55 / 255 = 243.1, where 55 is the distance of each
    // rating from 255: two middling ratings support each other.
    EXPECT_EQ(SupportQuery::combine(pair, 2, DimeSupportRecallOptions::CASCADE), 243);
    const char* names[] = {"SOUNDEX", "SOUNDEX"};
    auto* primary = new StrategyFake;
    // Record 5 is the one that only a transformation finds in the second half; its text has to
    // come from the primary method. The strategy owns primary, so it is not deleted here.
    primary->shown = {{5, "only-trans"}};
    DimeSupportStrategy s(primary, 2, names);
    DimeSupportRecallOptions o;
    o.primaryOptions.min_value = 0;
    struct Case {
        int combination;
        int expected3;  // record 3, found by both transformations
        int expected4;  // record 4, found by transformation 0 only
    } cases[] = {
        {DimeSupportRecallOptions::MAXIMUM, 200, 220},
        {DimeSupportRecallOptions::CASCADE, 243, 220},
        // MEAN: a missing result counts its minimum (100): (220 + 100) / 2.
        {DimeSupportRecallOptions::MEAN, 200, 160},
    };
    // No primary result is passed in this loop, so the expected numbers are the bare combinations
    // without a blend. Under CASCADE record 4 stays at 220: the transformation that missed it
    // neither raises nor lowers it.
    for (const Case& c : cases) {
        o.combination = c.combination;
        auto t0 = result_of(100, {{3, 200}, {4, 220}});
        auto t1 = result_of(100, {{3, 200}});
        // The array lends raw pointers; t0 and t1 keep the ownership and free the results at the
        // end of each round.
        TeraResult* trans[2] = {t0.get(), t1.get()};
        TeraResult final("q", 0, 100, 255, nullptr);
        s.combine_results(&final, nullptr, trans, o);
        auto got = by_info(&final);
        EXPECT_EQ(got[3].second, c.expected3) << c.combination;
        EXPECT_EQ(got[4].second, c.expected4) << c.combination;
    }
    // A record only the primary finds at 200 ends at 185; one only a
    // transformation finds shows the primary's string.
    o.combination = DimeSupportRecallOptions::MAXIMUM;
    // Record 1 is in the primary result alone and record 5 in transformation 0 alone, so each side
    // of the blend is seen without the other. Record 5 keeps its 240, while record 1 loses quality
    // for the missing support.
    auto prim = result_of(0, {{1, 200}});
    auto t0 = result_of(100, {{5, 240}});
    auto t1 = result_of(100, {});
    TeraResult* trans[2] = {t0.get(), t1.get()};
    TeraResult final("q", 0, 100, 255, nullptr);
    s.combine_results(&final, prim.get(), trans, o);
    auto got = by_info(&final);
    EXPECT_EQ(got[1], std::make_pair(std::string("c1"), 185));
    EXPECT_EQ(got[5], std::make_pair(std::string("only-trans"), 240));
}

// Each refused constructor call hands over a new StrategyFake without deleting it, because the
// constructor frees the primary method when it throws.
TEST(SupportStrategy, ConstructorRefusalsAndOptions) {
    const char* soundex[] = {"SOUNDEX"};
    const char* empty[] = {""};
    const char* bad[] = {"NO_SUCH"};
    EXPECT_EQ(thrown([&] { DimeSupportStrategy s(nullptr, 1, soundex); }), "No primary method given!");
    EXPECT_EQ(thrown([&] { DimeSupportStrategy s(new StrategyFake, 0, soundex); }), "No transform given!");
    EXPECT_EQ(thrown([&] { DimeSupportStrategy s(new StrategyFake, 1, empty); }), "Empty transform given!");
    EXPECT_EQ(thrown([&] { DimeSupportStrategy s(new StrategyFake, 1, bad); }),
              "Invalid transform 'NO_SUCH' given!");
    DimeSupportStrategy s(new StrategyFake, 1, soundex);
    ASSERT_EQ(s.configure_recall_options("-combination cascade -orig_weight 70"), 0);
    EXPECT_EQ(s.get_recall_options().combination, DimeSupportRecallOptions::CASCADE);
    // An unknown combination is not refused: the call returns 0 and MAXIMUM replaces the CASCADE
    // set just before. An unknown option name, in contrast, gives -1.
    ASSERT_EQ(s.configure_recall_options("-combination nonsense"), 0);
    EXPECT_EQ(s.get_recall_options().combination, DimeSupportRecallOptions::MAXIMUM);
    EXPECT_EQ(s.configure_recall_options("-no_such_option"), -1);
    EXPECT_EQ(s.configure_build_options("", nullptr), -1);
    // detect3 takes its fixed record, not the strategy's options.
    ASSERT_EQ(s.configure_recall_options("-min_value 7"), 0);
    EXPECT_EQ(s.options_of(DastOptions::DETECT0 + 3).primaryOptions.min_value, 190);
    EXPECT_EQ(s.options_of(DastOptions::APPROX).primaryOptions.min_value, 7);
    // Without instant indexes enabling warns and fails; adding fails.
    EXPECT_EQ(s.set_instant_enabled(true), -1);
    EXPECT_EQ(s.add_instant_item(3, "x", nullptr), -1);
}

class SupportStoredTest : public AceTempDirTest {};

// Builds over real files, recalls, stores and loads again. SOUNDEX gives Mayer, Meyer and Maier
// the same code, M600, so records 1 and 2 must be found.
TEST_F(SupportStoredTest, BuildRecallAndRoundTrip) {
    auto* primary = new DimeEditMethod;
    ASSERT_EQ(primary->configure_build_options("", qv_ascii_glob_map()), 0);
    const char* names[] = {"SOUNDEX"};
    DimeSupportStrategy s(primary, 1, names);
    TeraListReader reader(std::vector<std::pair<std::string, unsigned>>{
        {"Meyer", 1}, {"Maier", 2}, {"Schmidt", 3}, {"Smith", 4}, {"Mueller", 5}});
    ASSERT_EQ(s.make(&reader, 0, nullptr, path("names.tera").c_str()), 0);
    ASSERT_EQ(s.configure_recall_options("-min_value 100"), 0);
    std::unique_ptr<TeraResult> before(s.scan("Mayer", DastOptions::APPROX, nullptr));
    // Text and quality of each record are kept, so the comparison after loading covers the ratings
    // as well as the set of records.
    auto want = by_info(before.get());
    ASSERT_TRUE(want.count(1) && want.count(2));
    EXPECT_EQ(want[2].first, "Maier");
    ASSERT_EQ(dime_test_store(s, path("support.bin")), 0);
    for (bool mapped : {false, true}) {
        // Declared before m and therefore destroyed after it: a method loaded from a mapped file
        // may still point into the file's bytes.
        AceFile in;
        std::unique_ptr<DastBaseMethod> m = dime_test_load(path("support.bin"), mapped, &in);
        ASSERT_TRUE(m);
        auto* t = dynamic_cast<DimeSupportStrategy*>(m.get());
        ASSERT_TRUE(t);
        // The loaded strategy is not configured again, so it recalls with the options that came
        // out of the stored block.
        std::unique_ptr<TeraResult> after(t->scan("Mayer", DastOptions::APPROX, nullptr));
        EXPECT_EQ(by_info(after.get()), want) << mapped;
    }
}
