#include "dare/flex/dare_flex_creator.h"
#include "dare/flex/dare_flex_eval.h"
#include "dast/method/dast_parallel_resource.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <tuple>

#include "ace/core/test_support.h"
#include "ace/core/tracer.h"
#include "dare/flex/dare_flex_cands.h"
#include "dare/result/dare_field.h"
#include "dare/session/dare_flex_config.h"
#include "dare/session/dare_session_test_support.h"
#include "dast/base/dast_base_field.h"
#include "dast/method/dast_info_list.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

using dare_session_test::FieldSpec;

constexpr int NAME = 0, CITY = 1, ZIP = 2, NONE = 3, PLAIN = 4;
constexpr int kRecords = 300;

std::string name_of(int r) {
    return "n" + std::to_string(r % 20);
}
std::string city_of(int r) {
    return r % 7 == 0 ? "" : "c" + std::to_string(r % 5);
}
std::string zip_of(int r) {
    return "z" + std::to_string(r % 3);
}

// A base of 300 records (rows 1..300) with a name, a city (empty for every
// seventh record, the empty value indexed), a zip and a field without any
// value, built once for the suite.
class FlexFixture : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        std::string pattern = testing::TempDir() + "flex_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = new std::string(pattern);
        const std::vector<FieldSpec> fields = {{"NAME", "advanced|changing|full|original"},
                                               {"CITY", "advanced|changing|full|original", 1},
                                               {"ZIP", "advanced|changing|full|original"},
                                               {"NONE", "advanced|changing|full|original"},
                                               {"PLAIN", "advanced|changing|full|original"}};
        std::vector<std::vector<std::string>> rows;
        for (int r = 1; r <= kRecords; ++r)
            rows.push_back({name_of(r), city_of(r), zip_of(r), "", city_of(r)});
        AceCollectReporter rep;
        base_ = dare_session_test::build_base(*dir_, fields, rows, &rep).release();
        ASSERT_NE(base_, nullptr);
    }
    static void TearDownTestSuite() {
        if (base_) DastBaseRecall::release(base_);
        std::filesystem::remove_all(*dir_);
        delete dir_;
    }

    void SetUp() override {
        ASSERT_NE(base_, nullptr);
        for (int f = 0; f < 5; ++f)
            fields_.push_back(
                std::make_unique<DareField>(f, base_->get_field(f), nullptr, base_->get_num_records()));
    }
    void TearDown() override {
        for (TeraScanGraph* g : graphs_) TeraScanGraph::release(g);
        AceTracer::set("FF_OR_FILTERS", 0);
    }

    // The records whose value of field f is text.
    std::vector<unsigned> records(int f, const std::string& text) {
        const uint32_t* rows = nullptr;
        const int n = base_->get_field(f)->get_rows_of_string(text.c_str(), &rows, &arena_, nullptr);
        return n > 0 ? std::vector<unsigned>(rows, rows + n) : std::vector<unsigned>{};
    }
    // A candidate over ids (kept in the test's arena).
    TeraCand* cand(const std::string& text, const std::vector<unsigned>& ids) {
        auto* v = static_cast<unsigned*>(arena_.malloc(int64_t(sizeof(unsigned)) * int64_t(ids.size() + 1)));
        std::copy(ids.begin(), ids.end(), v);
        TeraCand* c = TeraCand::create_empty(arena_.strdup(text.c_str()));
        c->set_infos(int(ids.size()), v);
        return c;
    }
    // A graph of words (one node per word, the last at the text's end).
    TeraScanGraph* graph(const std::vector<std::string>& words) {
        std::string q;
        for (const std::string& w : words) q += (q.empty() ? "" : " ") + w;
        auto* g = new TeraScanGraph(TeraScanGraph::CHAR_POSITIONS, q.c_str(), 128, 1000, 255, 0);
        g->alloc_nodes(int(words.size()) + 1);
        int pos = 0;
        for (size_t i = 0; i < words.size(); ++i) {
            g->set_node_position(int(i), pos);
            pos += int(words[i].size()) + 1;
        }
        g->set_node_position(int(words.size()), int(q.size()));
        graphs_.push_back(g);
        return g;
    }
    static void edge(TeraScanGraph* g, int from, int to, int bfid, int quality, TeraCand* c,
                     uint32_t kind = 0) {
        TeraScanGraph::Edge* e = g->find_edge(from, to, bfid, kind, 0);
        if (!e) e = g->new_edge(from, to, "", bfid, kind, 0);
        ASSERT_NE(e, nullptr);
        e->result->min_value = 1;  // hand-made qualities below the graph's minimum stay
        ASSERT_GE(e->add_cand(quality, c), 0);
    }

    // One input over graph g searching every field; outputs (bfid,
    // relevance, evaluation).
    void setup(TeraScanGraph* g, const std::vector<std::tuple<int, int, int>>& outs, int minValue = 0) {
        inputs_.clear();
        outputs_.clear();
        DareFlexInput in;
        in.graph = g;
        for (auto& f : fields_) {
            in.fields.push_back(f.get());
            in.weights.push_back(100);
        }
        in.sessionField = 0;
        inputs_.push_back(in);
        state_.reset(new DareFlexState(1, minValue, 0, TeraEval::MEAN, base_->get_num_fields(),
                                       base_->get_num_records()));
        state_->set_num_parts(in.num_parts());
        for (int i = 0; i < in.num_parts(); ++i) {
            AceAttach a;
            const char* s = g->get_substring(i, i + 1, &a);
            state_->set_part_text(i, s, s ? int(std::strlen(s)) : 0);
        }
        for (auto [bfid, rel, ev] : outs) {
            DareFlexOutput o;
            o.bfid = bfid;
            o.weight = 100;
            o.relevance = rel;
            o.evaluation = ev;
            o.linked.push_back(fields_[size_t(bfid)].get());
            o.linkedFirstPart.push_back(0);
            o.sessionField = 0;
            outputs_.push_back(o);
            state_->add_output(o);
        }
    }

    struct Run {
        std::unique_ptr<DareFlexIntervalHeap> intervals;
        int iterators = 0;
    };
    // Creates the iterators for numParts collection parts and collects every
    // part into one interval heap.
    // With regionFrom 0 or above only the edges inside [regionFrom, regionTo)
    // count (the state holds the region's parts).
    Run collect(int numParts, const DastInfoList* context = nullptr, bool dedup = true,
                AceReporter* rep = nullptr, DareFlexGraphDigest* digest = nullptr, int regionFrom = -1,
                int regionTo = -1) {
        std::vector<uint32_t> offsets;
        const int64_t n = base_->get_num_records();
        for (int k = 0; k <= numParts; ++k) offsets.push_back(uint32_t(int64_t(k) * n / numParts));
        std::vector<std::unique_ptr<DareFlexHeap>> heaps;
        std::vector<DareFlexHeap*> raw;
        for (int k = 0; k < numParts; ++k) {
            heaps.push_back(std::make_unique<DareFlexHeap>(state_.get(), offsets[size_t(k)],
                                                           DareFlexIteratorCreator::interval_mode(base_)));
            raw.push_back(heaps.back().get());
        }
        DareFlexCreateInput in;
        in.state = state_.get();
        in.inputs = &inputs_;
        in.outputs = &outputs_;
        in.base = base_;
        in.context = context;
        in.dedup = dedup;
        in.digest = digest;
        in.regionFrom = regionFrom;
        in.regionTo = regionTo;
        DareFlexIteratorCreator creator(in, raw.data(), numParts, offsets.data(), &arena_, rep);
        Run run;
        run.iterators = creator.create_iterators();
        run.intervals = std::make_unique<DareFlexIntervalHeap>(64);
        for (int k = 0; k < numParts; ++k) {
            DareFlexIntervalHeap part(64);
            EXPECT_EQ(raw[size_t(k)]->collect_intervals(&part), 0);
            run.intervals->merge(&part);
        }
        return run;
    }
    // Every record of every interval with its interval.
    static std::map<uint32_t, const DareFlexInterval*> by_record(const DareFlexIntervalHeap& h) {
        std::map<uint32_t, const DareFlexInterval*> m;
        for (int q = 0; q < 256; ++q)
            for (const DareFlexInterval* iv = h.bucket(q); iv; iv = iv->next)
                for (uint32_t r = iv->from; r < iv->to; ++r) m[r] = iv;
        return m;
    }
    using Cands = std::set<std::tuple<int, std::string, std::vector<unsigned>>>;
    Cands candidates(DareFlexIntervalHeap* h, bool collection = false, AceReporter* rep = nullptr) {
        TeraResult result("q", 0, 1000, 255, nullptr);
        DareFlexCandInput in;
        in.state = state_.get();
        in.outputs = &outputs_;
        in.inputs = &inputs_;
        in.base = base_;
        in.result = &result;
        in.collection = collection;
        EXPECT_EQ(dare_create_flex_cands(in, h, rep), 0);
        return result_candidates(result);
    }
    // Every candidate of a result: its group's quality, its text and records.
    static Cands result_candidates(TeraResult& result) {
        Cands out;
        for (TeraCandGroup* g = result.groups; g; g = g->next)
            for (TeraCand* c = g->head; c; c = c->next) {
                const unsigned* v = nullptr;
                const int n = c->get_infos(&v);
                out.emplace(g->quality, c->string ? c->string : "", std::vector<unsigned>(v, v + n));
            }
        return out;
    }
    // A flex evaluation of the state, with the fixture's inputs and outputs.
    std::unique_ptr<DareFlexEval> evaluation() {
        auto eval = std::make_unique<DareFlexEval>(state_.get(), base_, nullptr, true);
        eval->inputs() = inputs_;
        eval->outputs() = outputs_;
        return eval;
    }
    // The candidates of one evaluation driven end to end, which succeeds.
    static Cands evaluated(DareFlexEval& eval, const DareFlexRegion* region = nullptr) {
        TeraResult result("q", 0, 1000, 255, nullptr);
        EXPECT_EQ(eval.evaluate(&result, region, nullptr), 0);
        return result_candidates(result);
    }

    static DastBase* base_;
    static std::string* dir_;
    AceAttach arena_;
    std::vector<std::unique_ptr<DareField>> fields_;
    std::vector<TeraScanGraph*> graphs_;
    std::vector<DareFlexInput> inputs_;
    std::vector<DareFlexOutput> outputs_;
    struct StateRelease {
        void operator()(DareFlexState* s) const { s->release(); }
    };
    std::unique_ptr<DareFlexState, StateRelease> state_;
};

DastBase* FlexFixture::base_ = nullptr;
std::string* FlexFixture::dir_ = nullptr;

constexpr int OPT = DareFlexOutputField::OPTIONAL, MAND = DareFlexOutputField::MANDATORY;
constexpr int DEMAND = DareFlexOutputField::ON_DEMAND, PRIM = DareFlexOutputField::PRIMARY;

TEST_F(FlexFixture, MultiwordEdgesUnifyIntoOneRunOrSplitIntoSingles) {
    // [0,1) at 200 and [1,2) at 100, weight 100: one run over parts 0 and 1.
    TeraScanGraph* g = graph({"n3", "x", "y"});
    const auto ids = records(NAME, "n3");
    edge(g, 0, 1, NAME, 200, cand("n3", ids), DARE_FLEX_EDGE_MULTIWORD);
    edge(g, 1, 2, NAME, 100, cand("n3", ids), DARE_FLEX_EDGE_MULTIWORD);
    setup(g, {{NAME, OPT, DEMAND}});
    Run run = collect(1);
    EXPECT_EQ(run.iterators, 1);
    auto m = by_record(*run.intervals);
    ASSERT_TRUE(m.count(ids[0]));
    const DareFlexInterval* iv = m[ids[0]];
    EXPECT_EQ(DareFlexIterator::packed_match(iv->assign()[0]), 13333);
    EXPECT_EQ(DareFlexIterator::packed_match(iv->assign()[1]), 3333);
    EXPECT_EQ(DareFlexIterator::packed_confidence(iv->assign()[0]), 200);
    EXPECT_EQ(iv->matchLength, 16666);
    // Query shares 17000 and 8500 replace the parts' unassigned shares; part
    // 2 ("y") keeps its own.
    EXPECT_EQ(iv->queryLength, 17000 + 8500 + 255);

    // Parts 0 and 2 without 1: two single-part iterators.
    TeraScanGraph* h = graph({"n3", "x", "n3"});
    edge(h, 0, 1, NAME, 200, cand("n3", ids), DARE_FLEX_EDGE_MULTIWORD);
    edge(h, 2, 3, NAME, 100, cand("n3", ids), DARE_FLEX_EDGE_MULTIWORD);
    setup(h, {{NAME, OPT, DEMAND}});
    // An additive field, without duplicate detection (a duplicate id would
    // let the field count the phrase once).
    state_->additiveMask = uint64_t(1) << NAME;
    Run two = collect(1, nullptr, false);
    EXPECT_EQ(two.iterators, 2);
    auto m2 = by_record(*two.intervals);
    ASSERT_TRUE(m2.count(ids[0]));
    EXPECT_EQ(DareFlexIterator::packed_match(m2[ids[0]]->assign()[0]), 20000);
    EXPECT_EQ(DareFlexIterator::packed_match(m2[ids[0]]->assign()[2]), 10000);
    EXPECT_EQ(m2[ids[0]]->assign()[1], 0);
}

TEST_F(FlexFixture, DuplicateIdsByTextFieldAndPart) {
    TeraScanGraph* g = graph({"n3", "n3", "n4"});
    const auto ids = records(NAME, "n3");
    TeraCand* n3 = cand("n3", ids);
    edge(g, 0, 1, NAME, 255, n3);
    edge(g, 1, 2, NAME, 255, cand("n3", ids));
    edge(g, 2, 3, NAME, 255, cand("n4", records(NAME, "n4")));
    TeraCand* incremental = cand("n4", records(NAME, "n4"));
    incremental->info_offset = 1;
    edge(g, 0, 1, NAME, 255, incremental);
    setup(g, {{NAME, OPT, DEMAND}});
    DareFlexHeap heap(state_.get(), 0, 0);
    DareFlexHeap* raw = &heap;
    const uint32_t offsets[2] = {0, uint32_t(base_->get_num_records())};
    DareFlexCreateInput in;
    in.state = state_.get();
    in.inputs = &inputs_;
    in.outputs = &outputs_;
    in.base = base_;
    DareFlexIteratorCreator creator(in, &raw, 1, offsets, &arena_, nullptr);
    EXPECT_EQ(creator.calculate_dup_ids(), 1);
    EXPECT_EQ(creator.dup_id(DareFlexIteratorCreator::dup_key(n3, NAME)), 1);
    EXPECT_EQ(DareFlexIteratorCreator::dup_key(incremental, NAME), "00 n41");
    EXPECT_EQ(creator.dup_id("00 n40"), 0);
    EXPECT_EQ(creator.dup_id("00 n41"), 0);
    TeraCand blank{};
    TeraCand::init_list(&blank, 0, nullptr, "");
    EXPECT_EQ(DareFlexIteratorCreator::dup_key(&blank, 12), "12 -BLANK-0");
}

TEST_F(FlexFixture, ContextFactorDecidesWhetherAFilterHeapIsBuilt) {
    // A name hit on every record; a city filter whose 1001 (1000) infos name
    // only records 1..50; a context of records 1..100.
    std::vector<unsigned> all;
    for (unsigned r = 1; r <= kRecords; ++r) all.push_back(r);
    std::vector<unsigned> context(all.begin(), all.begin() + 100);
    DastInfoList ctx;
    ctx.init_kind(int(context.size()), context.data(), false);
    for (int infos : {1001, 1000}) {
        std::vector<unsigned> filt;
        for (int i = 0; i < infos; ++i) filt.push_back(1 + unsigned(i * 50 / infos));
        TeraScanGraph* g = graph({"q"});
        edge(g, 0, 1, NAME, 255, cand("every", all));
        edge(g, 0, 1, CITY, 255, cand("some", filt));
        setup(g, {{NAME, OPT, DEMAND}});
        state_->add_or_group(uint64_t(1) << CITY);
        for (int execute : {0, 1}) {
            AceTracer::set("FLEX_FILTER_EXECUTE_AND", execute);
            Run run = collect(1, &ctx);
            auto m = by_record(*run.intervals);
            ASSERT_FALSE(m.empty());
            EXPECT_EQ(m.begin()->first, 1u);
            EXPECT_EQ(m.rbegin()->first, infos > 1000 ? 100u : 50u) << infos << " " << execute;
        }
        AceTracer::set("FLEX_FILTER_EXECUTE_AND", 0);
    }
}

TEST_F(FlexFixture, FilterFieldsAndOrGroups) {
    std::vector<unsigned> all, a, b;
    for (unsigned r = 1; r <= kRecords; ++r) all.push_back(r);
    for (unsigned r = 1; r <= 10; ++r) a.push_back(r);
    for (unsigned r = 20; r <= 30; ++r) b.push_back(r);
    auto run_with = [&](bool orFilters, bool withCity) {
        AceTracer::set("FF_OR_FILTERS", orFilters ? 1 : 0);
        TeraScanGraph* g = graph({"x", "y", "z"});
        edge(g, 0, 1, NAME, 255, cand("a", a));
        if (withCity) edge(g, 1, 2, CITY, 255, cand("b", b));
        edge(g, 2, 3, ZIP, 255, cand("all", all));
        setup(g, {{NAME, OPT, DEMAND}, {CITY, OPT, DEMAND}, {ZIP, OPT, DEMAND}});
        state_->add_or_group((uint64_t(1) << NAME) | (uint64_t(1) << CITY));
        Run run = collect(2);
        std::set<uint32_t> got;
        for (const auto& kv : by_record(*run.intervals)) got.insert(kv.first);
        return got;
    };
    std::set<uint32_t> either(a.begin(), a.end());
    either.insert(b.begin(), b.end());
    // The same with the filters executed into id lists.
    for (int execute : {0, 1}) {
        AceTracer::set("FLEX_FILTER_EXECUTE_AND|FLEX_FILTER_EXECUTE_OR", execute);
        EXPECT_EQ(run_with(true, true), either) << execute;
        EXPECT_TRUE(run_with(false, true).empty()) << execute;   // the whole union: no record holds both
        EXPECT_TRUE(run_with(false, false).empty()) << execute;  // a filter field without candidates
        EXPECT_EQ(run_with(true, false), std::set<uint32_t>(a.begin(), a.end())) << execute;
    }
    AceTracer::set("FLEX_FILTER_EXECUTE_AND|FLEX_FILTER_EXECUTE_OR", 0);
}

TEST_F(FlexFixture, MandatoryFieldCountsAsHitWhereItsValueIsEmpty) {
    TeraScanGraph* g = graph({"n3"});
    const auto ids = records(NAME, "n3");
    edge(g, 0, 1, NAME, 255, cand("n3", ids));
    setup(g, {{NAME, OPT, DEMAND}, {CITY, MAND, DEMAND}});
    Run run = collect(1);
    auto m = by_record(*run.intervals);
    int empty = 0, filled = 0;
    for (unsigned r : ids) {
        ASSERT_TRUE(m.count(r)) << r;
        const DareFlexInterval* iv = m[r];
        const bool isEmpty = city_of(int(r)).empty();
        EXPECT_EQ((iv->fieldsMask >> CITY) & 1, isEmpty ? 1u : 0u) << r;
        EXPECT_EQ(iv->entryLength, 25500 + (isEmpty ? 0 : 25500)) << r;
        (isEmpty ? empty : filled)++;
    }
    EXPECT_GT(empty, 0);
    EXPECT_GT(filled, 0);
    // A field without any value: its blank candidate stands for every
    // record, which marks the field instead of making iterators.
    setup(g, {{NAME, OPT, DEMAND}, {NONE, MAND, DEMAND}});
    Run none = collect(1);
    EXPECT_EQ(none.iterators, 1);
    EXPECT_TRUE(state_->markedMask & (uint64_t(1) << NONE));
    for (const auto& kv : by_record(*none.intervals)) EXPECT_EQ(kv.second->entryLength, 25500);
    // Empty values not indexed: a blank candidate without records makes no
    // iterator, and the penalty stays during collection.
    setup(g, {{NAME, OPT, DEMAND}, {PLAIN, MAND, DEMAND}});
    Run plain = collect(1);
    EXPECT_EQ(plain.iterators, 1);
    EXPECT_FALSE(state_->markedMask & (uint64_t(1) << PLAIN));
    for (const auto& kv : by_record(*plain.intervals)) EXPECT_EQ(kv.second->entryLength, 51000);
}

TEST_F(FlexFixture, SameCandidatesWithOneAndFourPartsAndAnExplainedQuality) {
    // Three query parts over name, city and zip, with weaker alternatives.
    TeraScanGraph* g = graph({"n3", "c2", "z1"});
    edge(g, 0, 1, NAME, 255, cand("n3", records(NAME, "n3")));
    edge(g, 0, 1, NAME, 200, cand("n13", records(NAME, "n13")));
    edge(g, 1, 2, CITY, 240, cand("c2", records(CITY, "c2")));
    edge(g, 1, 2, CITY, 180, cand("c3", records(CITY, "c3")));
    edge(g, 2, 3, ZIP, 255, cand("z1", records(ZIP, "z1")));
    edge(g, 0, 2, NAME, 150, cand("n7", records(NAME, "n7")));
    std::vector<std::tuple<int, int, int>> outs = {{NAME, OPT, PRIM}, {CITY, MAND, PRIM}, {ZIP, OPT, PRIM}};
    setup(g, outs, 100);
    Run one = collect(1);
    Cands c1 = candidates(one.intervals.get());
    setup(g, outs, 100);
    Run four = collect(4);
    EXPECT_GE(four.iterators, one.iterators);
    Cands c4 = candidates(four.intervals.get());
    ASSERT_FALSE(c1.empty());
    EXPECT_EQ(c1, c4);
    // The best candidate holds the records of n3, c2 and z1.
    std::vector<unsigned> best;
    for (unsigned r = 1; r <= kRecords; ++r)
        if (name_of(int(r)) == "n3" && city_of(int(r)) == "c2" && zip_of(int(r)) == "z1") best.push_back(r);
    const auto& top = *std::max_element(c1.begin(), c1.end());
    if (!best.empty()) {
        EXPECT_EQ(std::get<2>(top), best);
    }

    // The explanation of a record: its lengths give its quality.
    setup(g, outs, 100);
    Run again = collect(1);
    state_->verboseRecord = 3;  // n3, c3, z0
    AceCollectReporter rep;
    candidates(again.intervals.get(), false, &rep);
    int quality = -1, q = -1, m = -1, e = -1;
    for (const std::string& line : rep.messages) {
        std::sscanf(line.c_str(), "Found an interval from record %*d to record %*d with quality %d",
                    &quality);
        std::sscanf(line.c_str(), "query length: %d, match length : %d and entry length %d", &q, &m, &e);
    }
    ASSERT_GE(quality, 0) << rep.text();
    ASSERT_GE(q, 0);
    EXPECT_EQ(state_->quality(q, m, e, 0), quality);
    EXPECT_TRUE(rep.has("assigned to field 'NAME'"));
}

// Random candidates of the three searched fields over three query parts
// (repeated texts, phrases, a mandatory field, an additive field), with and
// without a context, give the same candidates in one, two and four
// collection parts.
TEST_F(FlexFixture, RandomCandidatesDoNotDependOnTheNumberOfParts) {
    std::mt19937 rng(590);
    for (int round = 0; round < 25; ++round) {
        TeraScanGraph* g = graph({"a", "b", "c"});
        for (int p = 0; p < 3; ++p)
            for (int k = 0; k < 1 + int(rng() % 3); ++k) {
                const int f = int(rng() % 3), len = 1 + int(rng() % uint32_t(3 - p));
                std::vector<unsigned> ids;
                for (unsigned r = 1; r <= kRecords; ++r)
                    if (rng() % 6 == 0) ids.push_back(r);
                // Texts from a small pool repeat (duplicate ids); some edges
                // carry phrases.
                const uint32_t kind = rng() % 4 == 0 ? DARE_FLEX_EDGE_MULTIWORD : 0;
                edge(g, p, p + len, f, 130 + int(rng() % 126), cand("c" + std::to_string(rng() % 4), ids),
                     kind);
            }
        std::vector<unsigned> context;
        for (unsigned r = 1; r <= kRecords; ++r)
            if (rng() % 2) context.push_back(r);
        DastInfoList ctx;
        ctx.init_kind(int(context.size()), context.data(), false);
        const bool withContext = rng() % 2 == 0;
        const uint64_t additive = rng() % 2 ? uint64_t(1) << (rng() % 3) : 0;
        const int cityRelevance = rng() % 2 ? MAND : OPT;
        std::vector<std::tuple<int, int, int>> outs = {
            {NAME, OPT, PRIM}, {CITY, cityRelevance, PRIM}, {ZIP, OPT, PRIM}};
        Cands first;
        for (int parts : {1, 2, 4}) {
            setup(g, outs, 120);
            state_->additiveMask = additive;
            Run run = collect(parts, withContext ? &ctx : nullptr);
            Cands c = candidates(run.intervals.get());
            if (parts == 1)
                first = c;
            else if (c != first) {
                std::string diff;
                for (const auto& x : c)
                    if (!first.count(x))
                        diff += " +" + std::to_string(std::get<0>(x)) + " " + std::get<1>(x) + " " +
                                std::to_string(std::get<2>(x).size()) + ":" +
                                std::to_string(std::get<2>(x)[0]);
                for (const auto& x : first)
                    if (!c.count(x))
                        diff += " -" + std::to_string(std::get<0>(x)) + " " + std::get<1>(x) + " " +
                                std::to_string(std::get<2>(x).size()) + ":" +
                                std::to_string(std::get<2>(x)[0]);
                ADD_FAILURE() << "round " << round << " parts " << parts << diff;
            }
        }
        EXPECT_FALSE(first.empty()) << round;
    }
}

// The duplicate ids and the filters kept in a digest (as the regions of a
// long query share them) give the candidates of a fresh reading, on the
// evaluation that fills the digest, on those that read it, and after a
// changed graph cleared it; with and without a context, one or two parts.
TEST_F(FlexFixture, DigestOfTheGraphsGivesTheCandidatesOfAFreshReading) {
    std::mt19937 rng(331);
    auto random_ids = [&](unsigned every) {
        std::vector<unsigned> ids;
        for (unsigned r = 1; r <= kRecords; ++r)
            if (rng() % every == 0) ids.push_back(r);
        return ids;
    };
    for (int round = 0; round < 12; ++round) {
        TeraScanGraph* g = graph({"a", "b", "c"});
        auto add_edges = [&] {
            for (int p = 0; p < 3; ++p) {
                const int f = int(rng() % 3);
                edge(g, p, p + 1, f, 130 + int(rng() % 126),
                     cand("c" + std::to_string(rng() % 3), random_ids(5)));
            }
        };
        add_edges();
        edge(g, 0, 1, CITY, 200, cand("city", random_ids(3)));
        std::vector<unsigned> context = random_ids(2);
        DastInfoList ctx;
        ctx.init_kind(int(context.size()), context.data(), false);
        const DastInfoList* withContext = rng() % 2 ? &ctx : nullptr;
        const int parts = 1 + int(rng() % 2);
        auto run = [&](DareFlexGraphDigest* digest) {
            setup(g, {{NAME, OPT, PRIM}, {CITY, OPT, PRIM}, {ZIP, OPT, PRIM}}, 120);
            state_->add_or_group(uint64_t(1) << CITY);
            Run r = collect(parts, withContext, true, nullptr, digest);
            return candidates(r.intervals.get());
        };
        DareFlexGraphDigest digest;
        const Cands fresh = run(nullptr);
        EXPECT_FALSE(fresh.empty()) << round;
        EXPECT_EQ(run(&digest), fresh) << round;  // fills the digest
        EXPECT_TRUE(digest.dupsReady && digest.filtersReady) << round;
        EXPECT_EQ(run(&digest), fresh) << round;  // reads it
        // More candidates (more duplicates, more city records): the cleared
        // digest reads the changed graph.
        add_edges();
        edge(g, 1, 2, CITY, 180, cand("town", random_ids(4)));
        digest.clear();
        const Cands changed = run(nullptr);
        EXPECT_EQ(run(&digest), changed) << round;
        EXPECT_EQ(run(&digest), changed) << round;
    }
}

// The regions of one long text walk the total filter the digest kept from
// the first one: every region (at the text's ends, overlapping its
// neighbours, the whole text) collects the intervals of a walk of the
// filter's own iterator, the filter fields holding ids and record ranges,
// with and without a context, one or two collection parts.
TEST_F(FlexFixture, RegionsReplayingTheKeptTotalFilterCollectTheIntervalsOfAFreshWalk) {
    std::mt19937 rng(977);
    auto random_ids = [&](unsigned every) {
        std::vector<unsigned> ids;
        for (unsigned r = 1; r <= kRecords; ++r)
            if (rng() % every == 0) ids.push_back(r);
        return ids;
    };
    // Bounds 0, f0, t0, f1, t1 ...: a range-coded candidate.
    auto random_ranges = [&] {
        std::vector<unsigned> b{0};
        for (unsigned r = 1 + rng() % 20; r + 1 < kRecords; r += 1 + rng() % 40) {
            const unsigned to = std::min<unsigned>(r + 1 + rng() % 15, kRecords);
            b.insert(b.end(), {r, to});
            r = to;
        }
        return b;
    };
    // Every interval with its figures and assignments, in bucket order.
    using Interval = std::vector<int64_t>;
    auto intervals = [](const DareFlexIntervalHeap& h, int parts) {
        std::vector<Interval> out;
        for (int q = 0; q < 256; ++q)
            for (const DareFlexInterval* iv = h.bucket(q); iv; iv = iv->next) {
                Interval v{q,
                           iv->from,
                           iv->to,
                           iv->queryLength,
                           iv->matchLength,
                           iv->entryLength,
                           iv->potential,
                           int64_t(iv->partsMask),
                           int64_t(iv->fieldsMask)};
                for (int p = 0; p < parts; ++p) v.push_back(iv->assign()[p]);
                out.push_back(v);
            }
        return out;
    };
    const int kWords = 12;
    const std::vector<std::pair<int, int>> regions{{0, 4}, {3, 8}, {7, 12}, {5, 7}, {0, 12}};
    for (int round = 0; round < 8; ++round) {
        std::vector<std::string> words;
        for (int w = 0; w < kWords; ++w) words.push_back("w" + std::to_string(w));
        TeraScanGraph* g = graph(words);
        for (int p = 0; p < kWords; ++p) {
            edge(g, p, p + 1, rng() % 2 ? NAME : PLAIN, 130 + int(rng() % 126),
                 cand("n" + std::to_string(rng() % 4), random_ids(6)));
            if (rng() % 3 == 0)
                edge(g, p, p + 1, CITY, 150 + int(rng() % 100), cand("c" + std::to_string(p), random_ids(3)));
            if (rng() % 3 == 0)
                edge(g, p, p + 1, ZIP, 150 + int(rng() % 100), cand("z" + std::to_string(p), random_ids(4)));
        }
        // Record ranges in both filter fields (the filter's union then walks
        // ids and ranges side by side).
        for (int f : {CITY, ZIP}) {
            const int p = int(rng() % kWords);
            edge(g, p, p + 1, f, 200, cand("r" + std::to_string(f), random_ranges()));
        }
        std::vector<unsigned> context = random_ids(2);
        DastInfoList ctx;
        ctx.init_kind(int(context.size()), context.data(), false);
        const DastInfoList* withContext = rng() % 2 ? &ctx : nullptr;
        const int parts = 1 + int(rng() % 2);
        auto run = [&](int from, int to, DareFlexGraphDigest* digest) {
            setup(g, {{NAME, OPT, PRIM}, {CITY, OPT, PRIM}, {ZIP, OPT, PRIM}, {PLAIN, OPT, PRIM}}, 100);
            state_->add_or_group(uint64_t(1) << CITY);
            state_->add_or_group(uint64_t(1) << ZIP);
            // As a region's state: its parts only, counted from its first.
            state_->set_num_parts(to - from);
            for (int i = from; i < to; ++i) {
                AceAttach a;
                const char* t = g->get_substring(i, i + 1, &a);
                state_->set_part_text(i - from, t, t ? int(std::strlen(t)) : 0);
            }
            Run r = collect(parts, withContext, true, nullptr, digest, from, to);
            return intervals(*r.intervals, to - from);
        };
        DareFlexGraphDigest digest;
        for (auto [from, to] : regions) {
            const std::vector<Interval> fresh = run(from, to, nullptr);
            EXPECT_FALSE(fresh.empty()) << round << " " << from << " " << to;
            EXPECT_EQ(run(from, to, &digest), fresh) << round << " " << from << " " << to;
            EXPECT_TRUE(digest.total.ready) << round;
        }
    }
}

TEST_F(FlexFixture, VerboseCandidateDiagnosticsAndRangeBounds) {
    // A range-coded candidate raises the bound of its parts to weight x
    // confidence; a multiword candidate holding the verbose record is
    // announced for unification.
    TeraScanGraph* g = graph({"n3", "x"});
    edge(g, 0, 1, NAME, 200, cand("range", {0, 10, 20}));
    edge(g, 0, 2, NAME, 255, cand("n3", records(NAME, "n3")), DARE_FLEX_EDGE_MULTIWORD);
    setup(g, {{NAME, OPT, DEMAND}});
    state_->verboseRecord = 3;
    AceCollectReporter rep;
    Run run = collect(1, nullptr, true, &rep);
    EXPECT_TRUE(rep.has("Candidadate is an always hit (skipword), apply a base value for it.")) << rep.text();
    EXPECT_TRUE(rep.has("Candidate will be unified with other mutliword candidates for this record."));
    EXPECT_TRUE(rep.has("Unified multiword phrase for this record: n3. Covers 2 query words"));
    EXPECT_EQ(state_->bound, 100 * 200);
    // Records 10..19 hold the range hit (match 20000, not above the bound)
    // and are stored only where the phrase adds to it.
    for (const auto& [r, iv] : by_record(*run.intervals)) EXPECT_GT(iv->matchLength, 20000) << r;
    uint64_t mask = 0;
    const auto m = by_record(*run.intervals);
    ASSERT_TRUE(m.count(3));
    EXPECT_EQ(m.at(3)->count_parts(NAME, 2, &mask), 2);
    EXPECT_EQ(mask, 3u);
    EXPECT_EQ(m.at(3)->collect_match(NAME, 0, 2), m.at(3)->matchLength);
}

TEST_F(FlexFixture, CandidatesByTextQualityAndCollection) {
    // Hand-made intervals: equal texts at one quality make one candidate.
    TeraScanGraph* g = graph({"x"});
    setup(g, {{NAME, OPT, PRIM}});
    auto fill = [&](DareFlexIntervalHeap* h) {
        for (auto [from, to, q] : std::vector<std::tuple<uint32_t, uint32_t, int>>{
                 {3, 4, 200}, {23, 24, 200}, {43, 44, 150}, {10, 12, 200}}) {
            DareFlexInterval* iv = h->new_single(from);
            iv->to = to;
            iv->quality = q;
            iv->fieldsMask = uint64_t(1) << NAME;
            h->push(iv);
        }
    };
    DareFlexIntervalHeap h(64);
    fill(&h);
    // Records 3, 23 and 43 hold "n3", 10 and 11 "n10" and "n11".
    Cands c = candidates(&h);
    EXPECT_TRUE(c.count({200, "n3", {3, 23}}));
    EXPECT_TRUE(c.count({150, "n3", {43}}));
    EXPECT_TRUE(c.count({200, "n10", {10, 11}}));
    // Collection mode: one candidate per quality.
    DareFlexIntervalHeap k(64);
    for (auto [from, to] : std::vector<std::pair<uint32_t, uint32_t>>{{10, 12}, {3, 4}}) {
        DareFlexInterval* iv = k.new_single(from);
        iv->to = to;
        iv->quality = 200;
        k.push(iv);
    }
    EXPECT_EQ(candidates(&k, true), (Cands{{200, "200", {3, 10, 11}}}));
    // Under FLEXFORM_FIELD_SWAP a value names the session field and the query
    // text of the parts assigned to its field.
    AceTracer::set("FLEXFORM_FIELD_SWAP", 1);
    DareFlexIntervalHeap w(64);
    DareFlexInterval* iv = w.new_single(3);
    iv->quality = 220;
    iv->fieldsMask = uint64_t(1) << NAME;
    iv->partsMask = 1;
    iv->assign()[0] = DareFlexIterator::pack(NAME, 200, 20000);
    w.push(iv);
    EXPECT_EQ(candidates(&w), (Cands{{220, "n3|0|x", {3}}}));
    AceTracer::set("FLEXFORM_FIELD_SWAP", 0);
    // Intervals failing the OR filters make none.
    AceTracer::set("FF_OR_FILTERS", 1);
    state_->add_or_group(uint64_t(1) << CITY);
    DareFlexIntervalHeap f(64);
    fill(&f);
    EXPECT_TRUE(candidates(&f).empty());
}

}  // namespace

TEST_F(FlexFixture, EvaluationGivesTheSameCandidatesInOneAndFourCollectionParts) {
    TeraScanGraph* g = graph({"n3", "c2", "z1"});
    edge(g, 0, 1, NAME, 255, cand("n3", records(NAME, "n3")));
    edge(g, 1, 2, CITY, 240, cand("c2", records(CITY, "c2")));
    edge(g, 1, 2, CITY, 180, cand("c3", records(CITY, "c3")));
    edge(g, 2, 3, ZIP, 255, cand("z1", records(ZIP, "z1")));
    const std::vector<std::tuple<int, int, int>> outs = {
        {NAME, OPT, PRIM}, {CITY, OPT, PRIM}, {ZIP, OPT, PRIM}};
    setup(g, outs, 100);
    const Cands reference = candidates(collect(1).intervals.get());
    ASSERT_FALSE(reference.empty());
    const int before = DastParallelResource::get_flexform_collect_parts();
    for (int parts : {1, 4}) {
        SCOPED_TRACE(parts);
        DastParallelResource::set_flexform_collect_parts(parts);
        setup(g, outs, 100);
        auto eval = evaluation();
        EXPECT_EQ(eval->collect_parts(), parts);
        EXPECT_EQ(evaluated(*eval), reference);
    }
    // The trace switch forces one collection part.
    AceTracer::set("NO_FLEX_COLLECT_PARALLELISATION", 1);
    {
        DareFlexEval eval(state_.get(), base_, nullptr, true);
        EXPECT_EQ(eval.collect_parts(), 1);
    }
    AceTracer::set("NO_FLEX_COLLECT_PARALLELISATION", 0);
    DastParallelResource::set_flexform_collect_parts(before);
}

TEST_F(FlexFixture, SixtyFourPartsEvaluateAndSixtyFiveNeedARegion) {
    for (int n : {64, 65}) {
        std::vector<std::string> words;
        for (int i = 0; i < n; ++i) words.push_back("w" + std::to_string(i));
        TeraScanGraph* g = graph(words);
        edge(g, 0, 1, NAME, 255, cand("n3", records(NAME, "n3")));
        setup(g, {{NAME, OPT, PRIM}}, 1);
        auto eval = evaluation();
        AceCollectReporter rep;
        TeraResult result("q", 0, 1000, 255, nullptr);
        EXPECT_EQ(eval->evaluate(&result, nullptr, &rep), n == 64 ? 0 : -1) << n;
        EXPECT_EQ(rep.has("ERROR! Query is too long. Can only handle 64 query words. To search for hits in "
                          "longer queries use FlexForm with FED"),
                  n == 65)
            << rep.text();
        // Within a region the long query evaluates; region detection finds
        // the stretch around the hit of part 0.
        TeraResult regional("q", 0, 1000, 255, nullptr);
        EXPECT_EQ(eval->evaluate_region(&regional, 1, nullptr), 0) << n;
        EXPECT_GT(regional.num_cands(), 0) << n;
        std::vector<int64_t> quals;
        ASSERT_EQ(eval->quals_matrix(&quals, nullptr), 0);
        EXPECT_EQ(quals[size_t(NAME)], int64_t(255) * 255 * 100);
    }
}

TEST_F(FlexFixture, RegionCountsItsPartsFromItsFirstPart) {
    // The stretch "n3 c2 z1" at parts 30..32 of a 70-part text, evaluated as
    // its region, gives the candidates of the three words alone.
    const std::vector<std::tuple<int, int, int>> outs = {
        {NAME, OPT, PRIM}, {CITY, OPT, PRIM}, {ZIP, OPT, PRIM}};
    auto fill = [&](TeraScanGraph* g, int at) {
        edge(g, at, at + 1, NAME, 255, cand("n3", records(NAME, "n3")));
        edge(g, at + 1, at + 2, CITY, 240, cand("c2", records(CITY, "c2")));
        edge(g, at + 2, at + 3, ZIP, 255, cand("z1", records(ZIP, "z1")));
    };
    auto run = [&](TeraScanGraph* g, const DareFlexRegion* region) {
        setup(g, outs, 100);
        return evaluated(*evaluation(), region);
    };
    TeraScanGraph* alone = graph({"n3", "c2", "z1"});
    fill(alone, 0);
    const auto expected = run(alone, nullptr);
    ASSERT_FALSE(expected.empty());
    std::vector<std::string> words;
    for (int i = 0; i < 70; ++i)
        words.push_back(i >= 30 && i < 33 ? std::vector<std::string>{"n3", "c2", "z1"}[size_t(i - 30)]
                                          : "w" + std::to_string(i));
    TeraScanGraph* longText = graph(words);
    fill(longText, 30);
    DareFlexRegion region;
    region.from = 30;
    region.to = 33;
    EXPECT_EQ(run(longText, &region), expected);
}

namespace {

// A region of a long text evaluates the matches that lie wholly inside it.
// The reevaluation credits a record's field that the region misses with a
// cached match of the record's value that reaches into the region (here the
// city edge over parts 31 and 32 of the region 30..31), not with one
// elsewhere in the text.
TEST_F(FlexFixture, ARegionIsCompletedByACachedMatchReachingIntoIt) {
    const std::vector<std::tuple<int, int, int>> outs = {{NAME, OPT, PRIM}, {CITY, OPT, PRIM}};
    std::vector<std::string> words;
    for (int i = 0; i < 70; ++i) words.push_back("w" + std::to_string(i));
    TeraScanGraph* g = graph(words);
    edge(g, 30, 31, NAME, 255, cand("n3", records(NAME, "n3")));
    edge(g, 31, 33, CITY, 240, cand("c3", records(CITY, "c3")));
    const int c3 = base_->get_field(CITY)->get_entry_of_string("c3", nullptr, nullptr);
    ASSERT_GT(c3, 0);
    auto run = [&](int start) {
        setup(g, outs, 100);
        fields_[CITY]->make_flex_cache();
        EXPECT_EQ(fields_[CITY]->add_flex_value(c3, 240, start, 2), 0);
        DareFlexRegion region;
        region.from = 30;
        region.to = 32;
        std::set<std::string> texts;
        for (const auto& c : evaluated(*evaluation(), &region)) texts.insert(std::get<1>(c));
        return texts;
    };
    // The records of n3 have the city c3 or none.
    EXPECT_EQ(run(31), (std::set<std::string>{"n3;", "n3;c3"}));
    EXPECT_EQ(run(50), (std::set<std::string>{"n3;"}));
}

}  // namespace
