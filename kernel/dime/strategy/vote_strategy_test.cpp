// The vote strategy: votes under bias, penalty and weight, the stop
// threshold, the call modes that ask nobody, the option lists, secondary
// re-rating, the display string, detection across a transformation, the
// build with side files and the stored block over registry-made sub-methods.
#include "dime/strategy/vote_strategy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "dast/method/dast_magic_constructor.h"
#include "dime/number/direct_method.h"
#include "dime/strategy/strategy_test_fakes.h"
#include "dime/value/method_test_support.h"
#include "dime/words/auto_method.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map_test_support.h"
#include "tera/transform/transform.h"

namespace {

// Drives the vote strategy over StrategyFake sub-methods, whose hits, ratings and build results
// are set by hand, so the expected qualities can be worked out from the vote formula. The helper
// here hands the fakes to the strategy, which owns them from then on, and appends raw pointers to
// out for the test to steer and inspect. Those pointers die with the strategy, and also when
// create refuses its arguments. The last test uses real sub-methods instead, which it builds,
// stores and reads back.
std::unique_ptr<DimeVoteStrategy> vote_of(std::vector<StrategyFake*>* out, int n,
                                          TeraTransform** trans = nullptr, const char* submodes = nullptr,
                                          const char* weights = nullptr, const char* biases = nullptr,
                                          const char* penalties = nullptr) {
    std::vector<DastBaseMethod*> subs;
    for (int i = 0; i < n; i++) {
        out->push_back(new StrategyFake);
        subs.push_back(out->back());
    }
    return std::unique_ptr<DimeVoteStrategy>(
        DimeVoteStrategy::create(n, subs.data(), trans, submodes, weights, biases, penalties));
}

}  // namespace

TEST(VoteStrategy, VotesUnderBiasPenaltyAndWeight) {
    // With bias -50 the scale is 205: 100 gives 50 * 255 / 205 = 62, 40 falls below zero and gives
    // 0, and 255 stays 255.
    const int biasCases[][2] = {{100, 62}, {40, 0}, {255, 255}};
    for (auto [g, v] : biasCases) EXPECT_EQ(DimeVoteRecallOptions::vote(g, -50, 0), v) << g;
    // Biases and penalties of a stored form at the ends of the int range.
    EXPECT_EQ(DimeVoteRecallOptions::vote(255, 50331903, 0), 255);
    // Subtracting INT32_MIN adds 2147483648 to the 100, which no longer fits an int and is
    // clamped.
    EXPECT_EQ(DimeVoteRecallOptions::vote(100, 0, INT32_MIN), INT32_MAX);
    // The shifted quality 2147483647 stands over a scale of 2147483902, so the integer division
    // gives 254, not 255, before the penalty comes off.
    EXPECT_EQ(DimeVoteRecallOptions::vote(0, INT32_MAX, INT32_MAX), 254 - INT32_MAX);
    std::vector<StrategyFake*> f;
    // Each list has a single value, so only sub-method 0 is shifted and lowered; sub-method 1
    // takes the defaults of 0.
    auto s = vote_of(&f, 2, nullptr, nullptr, nullptr, "20", "10");
    ASSERT_TRUE(s);
    f[0]->hits = {{"anna", 7, 200}};
    f[1]->hits = {{"anne", 7, 180}, {"other", 9, 200}};
    std::unique_ptr<TeraResult> r(s->scan(DastOptions::APPROX, "anna", nullptr));
    auto got = by_info(r.get());
    // Sub-method 0 votes (200 + 20) * 255 / 275 - 10 = 194, which beats the plain 180 of
    // sub-method 1.
    EXPECT_EQ(got[7].second, 194);
    EXPECT_EQ(got[7].first, "anna");  // the earlier string at equal rank
    EXPECT_EQ(got[9].second, 200);
    ASSERT_EQ(s->configure_recall_options("-combination MEAN -weight_list {2 1}"), 0);
    r.reset(s->scan(DastOptions::APPROX, "anna", nullptr));
    got = by_info(r.get());
    // Bias and penalty were not given again and still hold, so the mean is (2 * 194 + 1 * 180) / 3
    // = 568 / 3, cut to 189.
    EXPECT_EQ(got[7].second, 189);
    // Only one of the voters (weight 1 each) found it: half its vote.
    ASSERT_EQ(s->configure_recall_options("-combination MEAN -weight_list {} -bias_list {} -penalty_list {}"),
              0);
    // The query of the combined result rates by the same rules.
    f[0]->ratings = {{"x", 200}};
    f[1]->ratings = {{"x", 100}};
    r.reset(s->scan(DastOptions::APPROX, "anna", nullptr));
    EXPECT_EQ(by_info(r.get())[9].second, 100);
    ASSERT_TRUE(r->query);
    // With bias and penalty emptied above, the mean is (200 + 100) / 2.
    EXPECT_EQ(r->query->eval("x"), 150);
}

TEST(VoteStrategy, StopThresholdAndModesThatAskNobody) {
    std::vector<StrategyFake*> f;
    auto s = vote_of(&f, 2);
    f[0]->hits = {{"a", 1, 255}};
    f[1]->hits = {{"b", 2, 200}};
    // Sub-method 0 reaches 255, which is over 250, so the scan ends before sub-method 1 is asked
    // and its info 2 is missing from the result.
    ASSERT_EQ(s->configure_recall_options("-stop_threshold 250"), 0);
    std::unique_ptr<TeraResult> r(s->scan(DastOptions::APPROX, "a", nullptr));
    EXPECT_EQ(f[1]->queries.size(), 0u);
    EXPECT_EQ(by_info(r.get()).size(), 1u);
    // The same hit no longer ends the scan: a mean needs the votes of both sub-methods, so the
    // threshold has no effect here.
    ASSERT_EQ(s->configure_recall_options("-stop_threshold 250 -use_weights"), 0);
    r.reset(s->scan(DastOptions::APPROX, "a", nullptr));
    EXPECT_EQ(f[1]->queries.size(), 1u);
    r.reset(s->scan(DastOptions::NOOP, "a", nullptr));
    EXPECT_EQ(r->num_cands(), 0);
    // These are still the two queries of the scans above, as noop gives an empty result without
    // reaching the sub-methods.
    EXPECT_EQ(f[0]->queries.size(), 2u);
    for (int mode : {DastOptions::EMPTY, DastOptions::ARRAYOP}) {
        r.reset(s->scan(mode, "a", nullptr));
        // In these two modes the sub-methods are still called, but with noop in place of the
        // caller's mode.
        EXPECT_EQ(f[0]->modes.back(), DastOptions::NOOP);
        // A query is given back through release() and not by delete, hence the deleter.
        std::unique_ptr<TeraQuery, void (*)(TeraQuery*)> q(s->eval(mode, "a", nullptr),
                                                           [](TeraQuery* x) { x->release(); });
        EXPECT_EQ(q->eval("a"), 0);
    }
    // exact passes through; other modes take the sub mode.
    r.reset(s->scan(DastOptions::EXACT, "a", nullptr));
    EXPECT_EQ(f[0]->modes.back(), DastOptions::EXACT);
    // The mode detect3 has a record of its own. It holds no sub-mode list here, so the default
    // approx reaches the sub-method.
    r.reset(s->scan(DastOptions::DETECT0 + 3, "a", nullptr));
    EXPECT_EQ(f[0]->modes.back(), DastOptions::APPROX);
}

TEST(VoteStrategy, OptionListsAndRefusals) {
    DimeVoteRecallOptions o;
    const std::pair<const char*, bool> combos[] = {
        {"-combination MEAN", true}, {"-use_weights", true}, {"-combination mean", false}, {"", false}};
    // All cases run on one record, so the last two also show that mean falls back to false when
    // the string does not turn it on. The value is matched with its case: "mean" does not count.
    for (auto [text, mean] : combos) {
        ASSERT_EQ(o.configure(text, nullptr), 0) << text;
        EXPECT_EQ(o.mean, mean) << text;
    }
    // Extra blanks between the names are skipped and the unknown name foo becomes noop. Index 2
    // lies past the end of the list and gets the default approx.
    ASSERT_EQ(o.configure("-submode_list {  exact   foo } -weight_list {2 1}", nullptr), 0);
    EXPECT_EQ(o.sub_mode(0), DastOptions::EXACT);
    EXPECT_EQ(o.sub_mode(1), DastOptions::NOOP);
    EXPECT_EQ(o.sub_mode(2), DastOptions::APPROX);
    ASSERT_EQ(o.configure("-stop_threshold 7", nullptr), 0);
    EXPECT_EQ(o.weight(0), 2);  // a list not given stays
    // A bias that would divide by zero refuses the whole string.
    EXPECT_EQ(o.configure("-stop_threshold 9 -bias_list {0 -255}", nullptr), -1);
    // The threshold stands before the bad list in the string, yet it is still 7 and not 9: nothing
    // of a refused string is kept.
    EXPECT_EQ(o.stop_threshold, 7);
    EXPECT_TRUE(o.biases.empty());
    EXPECT_EQ(set_vote_custom(DastOptions::APPROX, ""), -1);
    // Accepted options give 4 for detect4, so a caller has to test for a negative value and not
    // for 0.
    EXPECT_EQ(set_vote_custom(DastOptions::DETECT0 + 4, "-combination MEAN"), 4);
    EXPECT_TRUE(dime_vote_detect_options(DastOptions::DETECT0 + 4)->mean);
    // The record belongs to the mode and not to a strategy, so it would keep the mean for later
    // tests in the same process. Empty options turn it off again.
    EXPECT_EQ(set_vote_custom(DastOptions::DETECT0 + 4, ""), 4);
    // A sub-method of mode -1 gets no sub-query.
    std::vector<StrategyFake*> f;
    auto s = vote_of(&f, 2, nullptr, "exact foo");
    TeraQuery* q = s->eval(DastOptions::APPROX, "a", nullptr);
    EXPECT_EQ(f[0]->evalModes, std::vector<int>{DastOptions::EXACT});
    EXPECT_TRUE(f[1]->evalModes.empty());
    q->release();
    // More than 32 sub-methods, none, or a refused bias list.
    std::vector<DastBaseMethod*> many;
    // One more than MAX_SUB_METHODS. A refusing create deletes the parts it was given, so the test
    // must not free the fakes itself.
    for (int i = 0; i < 33; i++) many.push_back(new StrategyFake);
    EXPECT_EQ(DimeVoteStrategy::create(33, many.data(), nullptr, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    std::vector<StrategyFake*> g;
    // The lowest bias accepted is -254, as the scale of bias + 255 has to stay above zero.
    EXPECT_FALSE(vote_of(&g, 1, nullptr, nullptr, nullptr, "-300"));
    // Another type: -1.
    StrategyFake other;
    EXPECT_EQ(s->reconfigure(&other), -1);
}

class VoteBuildTest : public AceTempDirTest {};

TEST_F(VoteBuildTest, SecondaryReratesAndShowPrefersPlainStrings) {
    std::vector<StrategyFake*> f;
    TeraTransform* trans[3] = {nullptr, TeraTransform::factory("TRIM_ALL"), nullptr};
    ASSERT_TRUE(trans[1]);
    auto s = vote_of(&f, 3, trans);
    // A build result of -2 makes this sub-method secondary, which sets bit 2 of the mask: 1 << 2 =
    // 4.
    f[2]->makeResult = -2;
    TeraListReader reader(std::vector<std::pair<std::string, unsigned>>{{" ab ", 1}, {"c", 2}});
    ASSERT_EQ(s->make(&reader, 0, nullptr, path("f.tera").c_str()), 1);
    EXPECT_EQ(s->get_secondary_mask(), 4u);
    // Sub-method 1 has a transformation and so builds from a side file of rewritten strings, named
    // after its index. Sub-method 0 gets the file name passed to make.
    EXPECT_EQ(f[1]->builtFrom, path("f.sub1.tera"));
    EXPECT_EQ(f[0]->builtFrom, path("f.tera"));
    // TRIM_ALL has turned " ab " into "ab", while the ids stay as they were.
    EXPECT_EQ(read_file(f[1]->builtFrom), "00000001\tab\n00000002\tc\n");
    // The secondary method re-rates every voted string.
    f[0]->hits = {{"ab", 1, 200}};
    f[2]->ratings = {{"ab", 230}};
    std::unique_ptr<TeraResult> r(s->scan(DastOptions::APPROX, "ab", nullptr));
    // The primary found the string with 200, the secondary rates it 230, and the maximum of the
    // two counts although the secondary was not scanned.
    EXPECT_EQ(by_info(r.get())[1].second, 230);
    EXPECT_TRUE(f[2]->queries.empty());
    // show: a plain sub-method's string over a transformed one's.
    f[1]->shown = {{1, "TRANSFORMED"}};
    f[2]->shown = {{1, "plain"}};
    AceAttach arena;
    EXPECT_STREQ(s->show(1, &arena), "plain");
    f[2]->shown.clear();
    EXPECT_STREQ(s->show(1, &arena), "TRANSFORMED");
    EXPECT_EQ(s->show(5, &arena), nullptr);
    // An automaton sub-method's string comes last of all.
    f[0]->code = ace_str_to_magic("MAUTO");
    f[0]->shown = {{1, "automaton"}};
    // Sub-method 2 shows nothing any more, so the transformed string stands against the
    // automaton's and wins.
    EXPECT_STREQ(s->show(1, &arena), "TRANSFORMED");
    f[1]->shown.clear();
    EXPECT_STREQ(s->show(1, &arena), "automaton");
    EXPECT_EQ(s->is_auto_type(0), 1);
    EXPECT_EQ(s->is_auto_type(3), -1);
    // Source ranks follow another order than show: the automaton has the lower and so preferred
    // rank 2 against 4 for the transformed sub-method, while show took the transformed string
    // first.
    EXPECT_EQ(s->source_rank(0), 2);
    EXPECT_EQ(s->source_rank(1), 4);
    // Every sub-method secondary: the build throws.
    std::vector<StrategyFake*> g;
    auto t = vote_of(&g, 1);
    // This can be set only after vote_of, which creates the fakes. With its one sub-method
    // secondary, the strategy has nobody left to recall.
    g[0]->makeResult = -2;
    try {
        t->make(&reader, 0, nullptr, path("g.tera").c_str());
        FAIL() << "no exception";
    } catch (const AceException& e) {
        AceAttach tmp;
        EXPECT_STREQ(e.get_text(&tmp), "Vote strategy must have at least one primary method.");
    }
}

TEST(VoteStrategy, DetectionAlignsTransformedSpans) {
    std::vector<StrategyFake*> f;
    TeraTransform* trans[2] = {nullptr, TeraTransform::factory("TRIM_ALL")};
    auto s = vote_of(&f, 2, trans);
    f[0]->hits = {{"new york", 3, 200}};
    // This sub-method sees the query as "newyork", so its hits are spelled without the blank.
    f[1]->hits = {{"newyork", 3, 220}, {"newark", 4, 200}};
    TeraScanGraph* g = s->lookup("new york", DastOptions::FS_DETECT, nullptr);
    ASSERT_TRUE(g);
    // Two words give three nodes: before "new", between the words and at the end. The hit on
    // "newyork" has to be mapped back to the span from node 0 to node 2.
    ASSERT_EQ(g->num_nodes, 3);
    int edges = 0;
    for (TeraScanGraph::Edge* e = g->nodes[0].edges; e; e = e->next) {
        edges++;
        EXPECT_EQ(e->target, 2);
        auto got = by_info(e->result);
        // Quality and string come from different sub-methods: 220 is the maximum, found by the
        // transformed one, while the string is that of the plain one.
        EXPECT_EQ(got[3].second, 220);
        EXPECT_EQ(got[3].first, "new york");
        EXPECT_EQ(got[4].second, 200);
    }
    // The count keeps the checks in the loop from passing on a graph without edges, and shows that
    // both sub-methods' hits share one edge.
    EXPECT_EQ(edges, 1);
    EXPECT_EQ(g->nodes[1].edges, nullptr);
    TeraScanGraph::release(g);
}

TEST(VoteStrategy, DetectionGroupsTheSubMethodsEdges) {
    std::vector<StrategyFake*> f;
    auto s = vote_of(&f, 2, nullptr, nullptr, nullptr, "20", "10");
    f[0]->hits = {{"ulm", 3, 200}};
    f[1]->hits = {{"ulm", 3, 180}, {"olm", 4, 150}};
    TeraScanGraph* g = s->lookup("ulm", DastOptions::FS_COMPLETE, nullptr);
    ASSERT_TRUE(g);
    ASSERT_EQ(g->num_nodes, 2);
    ASSERT_TRUE(g->nodes[0].edges);
    EXPECT_EQ(g->nodes[0].edges->next, nullptr);  // one combined edge
    EXPECT_EQ(g->nodes[0].edges->tag, -1);
    auto got = by_info(g->nodes[0].edges->result);
    // The arithmetic is that of a scan: 220 * 255 / 275 - 10 = 194 against 180. Info 4 has one
    // voter without a bias and keeps its 150 under the maximum.
    EXPECT_EQ(got[3].second, 194);
    EXPECT_EQ(got[4].second, 150);
    EXPECT_EQ(f[0]->modes.back(), DastOptions::FS_COMPLETE);
    TeraScanGraph::release(g);
}

class VoteStoredTest : public AceTempDirTest {};

TEST_F(VoteStoredTest, RoundTripOverRegistryMethods) {
    auto* autoMethod = new DimeAutoMethod;
    ASSERT_EQ(autoMethod->configure_build_options("", qv_ascii_glob_map()), 0);
    auto* direct = new DimeDirectMethod;
    ASSERT_EQ(direct->configure_build_options("", nullptr), 0);
    // The strategy takes over both arrays' objects, so nothing is freed here.
    DastBaseMethod* subs[2] = {autoMethod, direct};
    TeraTransform* trans[2] = {TeraTransform::factory("TRIM_ALL"), nullptr};
    std::unique_ptr<DimeVoteStrategy> s(
        DimeVoteStrategy::create(2, subs, trans, "approx approx", "2 1", "10 0", "0 5"));
    ASSERT_TRUE(s);
    // The lists repeat those given to create. What this call adds is the mean, for which create
    // has no argument.
    ASSERT_EQ(
        s->configure_recall_options("-use_weights -weight_list {2 1} -bias_list {10 0} -penalty_list {0 5}"),
        0);
    // File and reader hold the same three rows, since make is given both.
    write_file(path("n.tera"), "00000001\t120\n00000002\t125\n00000003\t9000\n");
    TeraListReader reader(std::vector<std::pair<std::string, unsigned>>{{"120", 1}, {"125", 2}, {"9000", 3}});
    ASSERT_GE(s->make(&reader, 0, nullptr, path("n.tera").c_str()), 0);
    const std::string file = path("vote.bin");
    ASSERT_EQ(dime_test_store(*s, file), 0);
    std::unique_ptr<TeraResult> before(s->scan(DastOptions::APPROX, "120", nullptr));
    ASSERT_TRUE(by_info(before.get()).count(1));
    for (bool mapped : {false, true}) {
        AceFile in;
        ASSERT_EQ(mapped ? in.map(file.c_str()) : in.prep(file.c_str()), 0);
        // The stored form begins with the type code, which picks the class from the registry; read
        // starts behind it. The file is declared before the method and so outlives it, as a method
        // pointing into a mapped file would need.
        std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::produce(in.get_int()));
        ASSERT_EQ(m->read(&in), 0);
        auto* t = dynamic_cast<DimeVoteStrategy*>(m.get());
        ASSERT_TRUE(t);
        EXPECT_EQ(t->get_num_methods(), 2);
        EXPECT_TRUE(t->get_recall_options().mean);
        EXPECT_EQ(t->get_recall_options().weight(0), 2);
        EXPECT_EQ(t->get_recall_options().penalty(1), 5);
        EXPECT_EQ(t->get_sub_method(0)->magic(), ace_str_to_magic("MAUTO"));
        std::unique_ptr<TeraResult> after(t->scan(DastOptions::APPROX, "120", nullptr));
        EXPECT_EQ(by_info(after.get()), by_info(before.get())) << mapped;
    }
    // A count above 32 is refused.
    {
        AceFile out;
        ASSERT_EQ(out.build(path("bad.bin").c_str()), 0);
        // Here read is called directly, so no type code is written. One int stands before the
        // count of sub-methods.
        out.put_int(0);
        out.put_int(33);
        out.close();
        AceFile in;
        ASSERT_EQ(in.prep(path("bad.bin").c_str()), 0);
        DimeVoteStrategy bad;
        EXPECT_EQ(bad.read(&in), -1);
    }
}
