// Instant update of the prune, support and vote strategies: calls before the
// extension exists are refused without a crash, original strings are kept by
// base id, and values added in one process are found by a second process
// that reads the stored strategy and attaches to the same shared arena.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "ace/instant/file_map_mem.h"
#include "ace/io/file.h"
#include "dast/method/dast_magic_constructor.h"
#include "dime/edit/edit_method.h"
#include "dime/strategy/prune_strategy.h"
#include "dime/strategy/strategy_test_fakes.h"
#include "dime/strategy/support_strategy.h"
#include "dime/strategy/vote_strategy.h"
#include "dime/value/method_test_support.h"
#include "tera/list/reader.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map_test_support.h"
#include "tera/transform/transform.h"

namespace {

constexpr unsigned kFirst = 100;

DimeEditMethod* edit() {
    auto* e = new DimeEditMethod;
    e->configure_build_options("", qv_ascii_glob_map());
    return e;
}

// True when the approx lookup of query holds info with the string text.
bool finds(DastBaseMethod* m, const char* query, unsigned info, const std::string& text) {
    TeraScanGraph* g = m->lookup(query, DastOptions::APPROX, nullptr);
    bool found = false;
    if (g && g->num_nodes > 0 && g->nodes[0].edges && g->nodes[0].edges->result) {
        auto got = by_info(g->nodes[0].edges->result);
        found = got.count(info) && got[info].first == text;
    }
    TeraScanGraph::release(g);
    return found;
}

class RatingInstantTest : public AceTempDirTest {
  protected:
    // Builds m over a few names, saves it, extends it over a new arena, adds
    // value under kFirst and checks that a child process finds it with query.
    void round(DastBaseMethod* m, const char* name, const char* value, const char* query) {
        const std::string list = path((std::string(name) + ".tera").c_str());
        write_file(list, "00000001\tMeyer\n00000002\tSchmidt\n00000003\tMueller\n");
        TeraListReader reader(
            std::vector<std::pair<std::string, unsigned>>{{"Meyer", 1}, {"Schmidt", 2}, {"Mueller", 3}});
        ASSERT_GE(m->make(&reader, 0, nullptr, list.c_str()), 0) << name;
        const std::string file = path((std::string(name) + ".bin").c_str());
        ASSERT_EQ(dime_test_store(*m, file), 0);
        const std::string arena = path((std::string(name) + ".qvs").c_str());
        mems_.push_back(std::make_unique<AceFileMapMem>(arena.c_str(), 1u << 18));
        ASSERT_EQ(m->instant_extend(mems_.back().get(), kFirst, 0), 0) << name;
        m->instant_ext_create();
        ASSERT_EQ(mems_.back()->close_item_chain(), 0);
        ASSERT_EQ(m->set_instant_enabled(true), 0) << name;
        EXPECT_EQ(m->add_instant_item(kFirst, value, nullptr), int(kFirst)) << name;
        EXPECT_TRUE(finds(m, query, kFirst, value)) << name;
        const std::string expected = value;
        const std::string q = query;
        const int rc = in_child([file, arena, expected, q]() -> int {
            AceFileMapMem shared(arena.c_str(), 1u << 18);
            AceFile input;
            if (input.map(file.c_str()) < 0) return 1;
            std::unique_ptr<DastBaseMethod> other(MagicConstructor<DastBaseMethod>::produce(input.get_int()));
            if (!other || other->read(&input) < 0) return 2;
            if (other->instant_extend(&shared, kFirst, 0) != 0 || other->instant_ext_load() != 0) return 3;
            if (other->set_instant_enabled(true) != 0) return 4;
            return finds(other.get(), q.c_str(), kFirst, expected) ? 0 : 5;
        });
        EXPECT_EQ(rc, 0) << name;
    }
    // The arenas outlive the strategies extended over them (declared first,
    // destroyed last).
    std::vector<std::unique_ptr<AceFileMapMem>> mems_;
};

}  // namespace

TEST_F(RatingInstantTest, RefusedBeforeTheExtension) {
    StrategyFake* f = new StrategyFake;
    DimePruneStrategy prune(f, new StrategyFake, true, nullptr);
    EXPECT_EQ(prune.snapshot_size(), 0u);
    std::vector<DastBaseMethod*> subs = {new StrategyFake};
    std::unique_ptr<DimeVoteStrategy> vote(
        DimeVoteStrategy::create(1, subs.data(), nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(vote->add_instant_item(1, "x", nullptr), -1);
    EXPECT_EQ(vote->instant_ext_load(), -1);
    EXPECT_EQ(vote->release_snapshot(), -1);
    EXPECT_EQ(vote->snapshot_size(), 0u);
    EXPECT_EQ(vote->set_instant_enabled(true), -1);
    EXPECT_TRUE(defaults_.has("Vote strategy has no instant extension.\n"));
}

TEST_F(RatingInstantTest, ValuesAddedInOneProcessAreFoundInAnother) {
    DimePruneStrategy prune(edit(), edit(), false, "SOUNDEX");
    ASSERT_EQ(prune.configure_recall_options("-min_value 100"), 0);
    round(&prune, "prune", "Robertson", "Robertsen");
    // Several values of one base id: the last is its original string, and a
    // later base id keeps its own.
    EXPECT_EQ(prune.add_instant_item(kFirst + 1, "Hansen", nullptr), int(kFirst + 1));
    EXPECT_EQ(prune.add_instant_item(kFirst + 1, "Hanson", nullptr), int(kFirst + 1));
    EXPECT_EQ(prune.add_instant_item(kFirst + 2, "Hensen", nullptr), int(kFirst + 2));
    AceAttach arena;
    EXPECT_STREQ(prune.show(kFirst + 1, &arena), "Hanson");
    EXPECT_STREQ(prune.show(kFirst + 2, &arena), "Hensen");
    EXPECT_STREQ(prune.show(kFirst, &arena), "Robertson");
    EXPECT_STREQ(prune.show(1, &arena), "Meyer");

    const char* names[] = {"SOUNDEX"};
    DimeSupportStrategy support(edit(), 1, names);
    ASSERT_EQ(support.configure_recall_options("-min_value 100"), 0);
    round(&support, "support", "Robertson", "Robertsen");
    // The blend limit reaches the primary method and the instant indexes.
    ASSERT_EQ(support.set_from_limit(kFirst + 1), 0);
    TeraScanGraph* hidden = support.lookup("Robertsen", DastOptions::APPROX, nullptr);
    ASSERT_TRUE(hidden && hidden->nodes[0].edges);
    EXPECT_EQ(by_info(hidden->nodes[0].edges->result).count(kFirst), 0u);
    TeraScanGraph::release(hidden);
    ASSERT_EQ(support.set_from_limit(0), 0);
    EXPECT_TRUE(finds(&support, "Robertsen", kFirst, "Robertson"));

    std::vector<DastBaseMethod*> subs = {edit(), edit()};
    TeraTransform* trans[2] = {nullptr, TeraTransform::factory("TRIM_ALL")};
    std::unique_ptr<DimeVoteStrategy> vote(
        DimeVoteStrategy::create(2, subs.data(), trans, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(vote);
    round(vote.get(), "vote", "Robertson", "Robertsen");
}
