// The prune strategy: the mixed rating by weight and the filter-only trace
// switch, the call modes the filter gets, the transformed text list, the
// refused transformation, side file and weight, detection strings, the
// stored block over registry-made methods and instant strings by base id.
#include "dime/strategy/prune_strategy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/test_support.h"
#include "ace/core/tracer.h"
#include "ace/instant/file_map_mem.h"
#include "ace/io/file.h"
#include "dast/method/dast_magic_constructor.h"
#include "dime/edit/edit_method.h"
#include "dime/strategy/strategy_test_fakes.h"
#include "dime/value/method_test_support.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map_test_support.h"
#include "tera/transform/phonetic.h"
#include "tera/transform/transform.h"

namespace {

// A prune strategy over two fakes (owned by it).
std::unique_ptr<DimePruneStrategy> prune_of(StrategyFake** filter, StrategyFake** evaluation,
                                            bool store = false, const char* transform = nullptr) {
    *filter = new StrategyFake;
    *evaluation = new StrategyFake;
    return std::make_unique<DimePruneStrategy>(*filter, *evaluation, store, transform);
}

// The first edge result of a graph.
const TeraResult* first_result(const TeraScanGraph* g) {
    return g && g->num_nodes > 0 && g->nodes[0].edges ? g->nodes[0].edges->result : nullptr;
}

}  // namespace

TEST(PruneStrategy, WeightMixesFilterAndEvaluation) {
    StrategyFake *f, *e;
    auto s = prune_of(&f, &e);
    f->hits = {{"robert", 1, 210}};
    f->ratings = {{"robert", 200}};
    e->ratings = {{"robert", 150}};
    const int cases[][2] = {{100, 150}, {0, 200}, {30, (70 * 200 + 30 * 150) / 100}};
    for (auto [weight, expected] : cases) {
        ASSERT_EQ(s->configure_recall_options(("-min_value 0 -weight " + std::to_string(weight)).c_str()), 0);
        TeraScanGraph* g = s->lookup("robert", DastOptions::APPROX, nullptr);
        auto got = by_info(first_result(g));
        EXPECT_EQ(got[1].second, expected) << weight;
        EXPECT_EQ(got[1].first, "robert");  // recall strings carry no suffix
        TeraScanGraph::release(g);
    }
    AceTracer::set("PRUNE_USE_FILTER_ONLY", 1);
    TeraScanGraph* g = s->lookup("robert", DastOptions::APPROX, nullptr);
    EXPECT_EQ(by_info(first_result(g))[1].second, 200);
    TeraScanGraph::release(g);
    AceTracer::set("PRUNE_USE_FILTER_ONLY", 0);
    // Weights outside 0..100 are refused, the record unchanged.
    EXPECT_EQ(s->configure_recall_options("-weight 101"), -1);
    EXPECT_EQ(s->configure_recall_options("-weight -1"), -1);
    EXPECT_EQ(s->get_recall_options().weight, 30);
    EXPECT_EQ(s->configure_build_options("", nullptr), -1);
    StrategyFake other;
    EXPECT_EQ(s->reconfigure(&other), 0);
}

// A text a UTF-8 transformation refuses (a stored string of a damaged
// file) gets nothing from the filter and is rated by the evaluation; it
// threw out of the recall that rated it, through its owners unreleased.
TEST(PruneStrategy, ATextTheTransformationRefusesIsRatedByTheEvaluation) {
    TeraPhoneticTransform utf8(TeraPhoneticTransform::SOUNDEX_UTF8);
    AceAttach tmp;
    const std::string code = utf8.code("Robert", &tmp);
    const std::string broken = "Rob\xc3(rt";
    PruneQuery q(new TableQuery({{code, 200}}), new TableQuery({{"Robert", 150}, {broken, 120}}), &utf8, 30);
    EXPECT_EQ(q.eval("Robert"), (70 * 200 + 30 * 150) / 100);
    EXPECT_EQ(q.eval(broken.c_str()), 30 * 120 / 100);
}

TEST(PruneStrategy, CallModesOfTheFilter) {
    StrategyFake *f, *e;
    auto s = prune_of(&f, &e);
    const int sub[] = {DastOptions::APPROX, DastOptions::DETECT0 + 3, DastOptions::EMPTY,
                       DastOptions::ARRAYOP};
    for (int mode : sub) {
        TeraScanGraph::release(s->lookup("x", mode, nullptr));
        EXPECT_EQ(f->modes.back(), DastOptions::APPROX) << mode;
    }
    for (int mode : {DastOptions::EXACT, DastOptions::COMPLETE, DastOptions::DETECT}) {
        TeraScanGraph::release(s->lookup("x", mode, nullptr));
        EXPECT_EQ(f->modes.back(), mode);
    }
    // The detect-level record of the call mode decides its sub mode.
    EXPECT_EQ(set_prune_custom(DastOptions::APPROX, "-sub_mode exact"), -1);
    ASSERT_EQ(set_prune_custom(DastOptions::DETECT0 + 3, "-sub_mode exact"), 3);
    TeraScanGraph::release(s->lookup("x", DastOptions::DETECT0 + 3, nullptr));
    EXPECT_EQ(f->modes.back(), DastOptions::EXACT);
    ASSERT_EQ(set_prune_custom(DastOptions::DETECT0 + 3, ""), 3);
    // Detection strings end in "|" and the edge's query.
    f->hits = {{"ulm", 4, 250}};
    e->ratings = {{"ulm", 240}};
    TeraScanGraph* g = s->lookup("ulm", DastOptions::FS_DETECT, nullptr);
    ASSERT_TRUE(first_result(g));
    EXPECT_EQ(by_info(first_result(g))[4], std::make_pair(std::string("ulm|ulm"), 240));
    TeraScanGraph::release(g);
}

class PruneBuildTest : public AceTempDirTest {};

TEST_F(PruneBuildTest, TransformedListOverWordsAndRefusals) {
    try {
        StrategyFake *f, *e;
        prune_of(&f, &e, false, "NO_SUCH_TRANSFORM");
        FAIL() << "no exception";
    } catch (const AceException& x) {
        AceAttach tmp;
        EXPECT_STREQ(x.get_text(&tmp), "Invalid transform 'NO_SUCH_TRANSFORM' given!");
    }
    std::ifstream words("/usr/share/dict/american-english");
    ASSERT_TRUE(words.good()) << "package wamerican";
    std::vector<std::pair<std::string, unsigned>> entries;
    unsigned info = 0;
    for (std::string w; std::getline(words, w) && entries.size() < 20000;)
        if (!w.empty() && (++info % 3) == 0) entries.emplace_back(w, info);
    entries.emplace_back("Robert", ++info);
    const unsigned robert = info;
    auto* filter = new DimeEditMethod;
    ASSERT_EQ(filter->configure_build_options("", qv_ascii_glob_map()), 0);
    auto* evaluation = new DimeEditMethod;
    ASSERT_EQ(evaluation->configure_build_options("", qv_ascii_glob_map()), 0);
    DimePruneStrategy s(filter, evaluation, false, "SOUNDEX");
    EXPECT_EQ(s.get_flags(), DimePruneStrategy::FLAG_TRANSFORM | DimePruneStrategy::FLAG_ORIGINALS);
    TeraListReader reader(entries);
    ASSERT_GE(s.make(&reader, 0, nullptr, path("data.txt").c_str()), 0);
    const std::string list = read_file(path("data.trans.tera"));
    TeraTransform* soundex = TeraTransform::factory("SOUNDEX");
    AceAttach tmp;
    char line[64];
    std::snprintf(line, sizeof line, "%08x\t%s\n", robert, soundex->code("Robert", &tmp));
    EXPECT_NE(list.find(line), std::string::npos);
    delete soundex;
    EXPECT_EQ(
        std::filesystem::status(path("data.trans.tera")).permissions() & std::filesystem::perms::others_read,
        std::filesystem::perms::none);
    // A misspelling found through its code, rated on the original string.
    ASSERT_EQ(s.configure_recall_options("-weight 30 -min_value 0"), 0);
    TeraScanGraph* g = s.lookup("Robbert", DastOptions::APPROX, nullptr);
    auto got = by_info(first_result(g));
    ASSERT_TRUE(got.count(robert));
    EXPECT_EQ(got[robert].first, "Robert");
    TeraQuery* q = s.eval(DastOptions::APPROX, "Robbert", nullptr);
    EXPECT_EQ(got[robert].second, q->eval("Robert"));
    q->release();
    TeraScanGraph::release(g);
    AceAttach arena;
    EXPECT_STREQ(s.show(robert, &arena), "Robert");
    // Stored and read back through the registry, streamed and mapped.
    ASSERT_EQ(dime_test_store(s, path("prune.bin")), 0);
    for (bool mapped : {false, true}) {
        AceFile in;
        std::unique_ptr<DastBaseMethod> m = dime_test_load(path("prune.bin"), mapped, &in);
        ASSERT_TRUE(m);
        TeraScanGraph* h = m->lookup("Robbert", DastOptions::APPROX, nullptr);
        EXPECT_EQ(by_info(first_result(h))[robert].second, got[robert].second) << mapped;
        TeraScanGraph::release(h);
    }
    // The transformed list is never written through a link, and the build
    // then fails instead of using a stale file.
    std::filesystem::remove(path("data.trans.tera"));
    write_file(path("target"), "keep");
    std::filesystem::create_symlink(path("target"), path("data.trans.tera"));
    reader.rewind();
    EXPECT_EQ(s.make(&reader, 0, nullptr, path("data.txt").c_str()), -1);
    EXPECT_TRUE(defaults_.has("Can't open " + path("data.trans.tera")));
    EXPECT_EQ(read_file(path("target")), "keep");
}

TEST_F(PruneBuildTest, DetectionThroughATransformationKeepsTheLiteralWords) {
    StrategyFake *f, *e;
    auto s = prune_of(&f, &e, false, "SOUNDEX");
    TeraListReader reader(std::vector<std::pair<std::string, unsigned>>{{"new york", 5}, {"bonn", 6}});
    ASSERT_GE(s->make(&reader, 0, nullptr, path("city.txt").c_str()), 0);
    EXPECT_EQ(f->builtFrom, path("city.trans.tera"));
    AceAttach tmp;
    const std::string code = s->filter_text("new york", &tmp);
    EXPECT_EQ(read_file(path("city.trans.tera")).substr(0, 9 + code.size()), "00000005\t" + code);
    f->hits = {{code, 5, 230}};
    e->ratings = {{"new york", 240}};
    TeraScanGraph* g = s->lookup("new york", DastOptions::FS_DETECT, nullptr);
    ASSERT_TRUE(g);
    EXPECT_EQ(f->queries.back(), code);
    ASSERT_EQ(g->num_nodes, 3);
    ASSERT_TRUE(g->nodes[0].edges);
    EXPECT_EQ(g->nodes[0].edges->target, 2);
    // The candidate is the original string with the edge's literal words.
    EXPECT_EQ(by_info(g->nodes[0].edges->result)[5], std::make_pair(std::string("new york|new york"), 240));
    TeraScanGraph::release(g);
}
