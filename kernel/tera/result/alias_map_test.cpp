/*
 * Checks the expansion of results and graph edges by aliases, the joining and storing of alias
 * lists, and the reader that hands an alias map back pair by pair. The expansion tests fill a
 * table, wrap it as a hook and compare the candidates left over with worked-out qualities. The map
 * tests first write pairs, into an instant store or a bulk-built map, and then read them back.
 * Lists are flat ints, so a count of pairs is half the number of ints.
 */
#include "tera/result/alias_map.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "ace/container/big_tree.h"
#include "ace/container/bulk.h"
#include "ace/container/id_map.h"
#include "tera/result/result_test_support.h"
#include "tera/result/scan_graph.h"

namespace {

// Aliases from a table: entry -> pairs (target, penalty); strings "e<id>".
class AliasTest : public ::testing::Test {
  protected:
    // The lists returned point into table_, so an entry must be set before the expansion call and
    // left alone while the hook is in use.
    TeraAliasHook hook() {
        return [this](unsigned id) {
            TeraAliasList l;
            auto it = table_.find(id);
            if (it != table_.end()) {
                l.pairs = it->second.data();
                // Integer division drops an odd last value: {7, 30, 2} would count as one pair.
                l.count = (int)it->second.size() / 2;
            }
            return l;
        };
    }
    TeraStringSource names() {
        return
            [](unsigned id, AceAttach* arena) { return arena->strdup(("e" + std::to_string(id)).c_str()); };
    }
    TeraResult* result() { return new TeraResult("q", 0, 100, 255, nullptr); }
    std::map<unsigned, std::vector<int32_t>> table_;
};

// The alias quality is the source's quality less the alias's own penalty and the call's penalty:
// 200 - 30 - 10 = 160. With 250 the difference is -80, so the target stays out while the source is
// kept. Expected lists run from the lowest quality up.
TEST_F(AliasTest, AliasQualityAndString) {
    table_[1] = {7, 30};
    struct Case {
        int penalty;
        std::vector<CandView> expect;
    } cases[] = {
        {10, {{160, "e7|src", {}, 7}, {200, "src", {}, 1}}},
        {250, {{200, "src", {}, 1}}},  // clamps to 0: not added
    };
    for (const Case& k : cases) {
        TeraResult* r = result();
        r->add(200, make_id_cand("src", 1));
        EXPECT_EQ(tera_result_add_alias(r, hook(), names(), k.penalty), 0);
        EXPECT_EQ(contents(*r), k.expect) << k.penalty;
        EXPECT_TRUE(consistent(*r));
        delete r;
    }
}

// A source without text still leaves a mark after the bar, and null and empty give different
// marks. The penalties are 0, so each target takes over its source's quality. find_cand is given
// just the part before the bar.
TEST_F(AliasTest, MissingAndEmptySourceStrings) {
    table_[1] = {7, 0};
    table_[2] = {8, 0};
    TeraResult* r = result();
    r->add(200, make_id_cand(nullptr, 1));
    r->add(150, make_id_cand("", 2));
    tera_result_add_alias(r, hook(), names(), 0);
    ASSERT_NE(r->find_cand("e7", 200), nullptr);
    EXPECT_STREQ(r->find_cand("e7", 200)->string, "e7|%%%UNDEF%%%");
    ASSERT_NE(r->find_cand("e8", 150), nullptr);
    EXPECT_STREQ(r->find_cand("e8", 150)->string, "e8|-BLANK-");
    delete r;
}

// The table is empty here: the pruning to one candidate per entry happens even without aliases.
// Entry 5 appears under two strings, and the one at 150 goes.
TEST_F(AliasTest, EachEntryKeepsItsBestQuality) {
    TeraResult* r = result();
    r->add(180, make_id_cand("a", 5));
    r->add(150, make_id_cand("b", 5));
    tera_result_add_alias(r, hook(), names(), 0);
    EXPECT_EQ(contents(*r), (std::vector<CandView>{{180, "a", {}, 5}}));
    delete r;
}

// The cap is penalty + 510 - source quality. Here -255 + 510 - 255 = 0, which removes entry 2,
// while entry 3 is no target and keeps its 190.
TEST_F(AliasTest, AntiAliasCapsTarget) {
    table_[1] = {2, -255};
    TeraResult* r = result();
    r->add(255, make_id_cand("top", 1));
    r->add(200, make_id_cand("capped", 2));
    r->add(190, make_id_cand("free", 3));
    tera_result_add_alias(r, hook(), names(), 0);
    EXPECT_EQ(contents(*r), (std::vector<CandView>{{190, "free", {}, 3}, {255, "top", {}, 1}}));
    delete r;

    // A milder anti-alias lowers the target: cap -100 + 510 - 255 = 155.
    table_[1] = {2, -100};
    r = result();
    r->add(255, make_id_cand("top", 1));
    r->add(200, make_id_cand("capped", 2));
    tera_result_add_alias(r, hook(), names(), 0);
    EXPECT_EQ(contents(*r), (std::vector<CandView>{{155, "capped", {}, 2}, {255, "top", {}, 1}}));
    delete r;
}

// Joining with an empty list hands back the other list's own pointer, not a copy. Lists of 3 and 1
// pairs give 4 pairs, that is 8 ints, with the first list's pairs in front.
TEST(AliasListTest, Join) {
    int32_t three[] = {1, 0, 2, 5, 3, -1};
    int32_t one[] = {9, 4};
    AceAttach arena;
    TeraAliasList empty, a{three, 3}, b{one, 1};
    TeraAliasList j = tera_alias_list_join(empty, a, &arena);
    EXPECT_EQ(j.pairs, three);
    EXPECT_EQ(j.count, 3);
    EXPECT_EQ(tera_alias_list_join(a, empty, &arena).pairs, three);
    EXPECT_EQ(tera_alias_list_join(empty, empty, &arena).count, 0);
    j = tera_alias_list_join(a, b, &arena);
    ASSERT_EQ(j.count, 4);
    EXPECT_EQ(std::vector<int32_t>(j.pairs, j.pairs + 8), (std::vector<int32_t>{1, 0, 2, 5, 3, -1, 9, 4}));
}

}  // namespace

namespace {

TEST_F(AliasTest, GraphAliasesAndSpanCaps) {
    // Entry 1 on 0->1 (quality 220) brings 7 at 220 - 20 - 5 and caps 2 on
    // [0, 1) to -200 + 510 - 220 = 90. Entry 2 on 0->2 overlaps: capped to
    // 90; entry 2 on 1->2 does not overlap and stays at 200.
    table_[1] = {7, 20, 2, -200};
    TeraScanGraph g(TeraScanGraph::CHAR_POSITIONS, "aa bb", 0, 100, 255, 0);
    g.min_value = 0;  // let the capped quality through
    g.alloc_nodes(3);
    // Creates the edge on first use and finds the same one afterwards, so the checks below can
    // name an edge by its two nodes.
    auto edge = [&g](int i, int t) {
        TeraScanGraph::Edge* e = g.find_edge(i, t, 0, 0, 0);
        return e ? e : g.new_edge(i, t, "x", 0, 0, 0);
    };
    edge(0, 1)->add_cand(220, make_id_cand("one", 1));
    edge(0, 2)->add_cand(200, make_id_cand("two", 2));
    edge(1, 2)->add_cand(200, make_id_cand("two", 2));
    // The call's penalty of 5 lowers the alias to 195 but does not enter the cap, which stays at
    // 90.
    EXPECT_EQ(tera_graph_add_alias(&g, hook(), names(), 5), 0);
    EXPECT_EQ(contents(*edge(0, 1)->result),
              (std::vector<CandView>{{195, "e7|one", {}, 7}, {220, "one", {}, 1}}));
    EXPECT_EQ(contents(*edge(0, 2)->result), (std::vector<CandView>{{90, "two", {}, 2}}));
    EXPECT_EQ(contents(*edge(1, 2)->result), (std::vector<CandView>{{200, "two", {}, 2}}));
}

}  // namespace

#include "ace/core/test_support.h"
#include "ace/instant/file_map_mem.h"
#include "ace/instant/inst_multi_info.h"

namespace {

class InstantAliasTest : public AceTempDirTest {};

// Two adds to one entry append, so the pairs come back in the order they were added. Entry 4 was
// never added to and gives a count of 0.
TEST_F(InstantAliasTest, AddsAndReadsPairs) {
    AceFileMapMem mem(path("aliases").c_str(), 4096);
    AceInstMultiInfo infos(&mem, 0);
    ASSERT_EQ(infos.create(), 0);
    ASSERT_EQ(mem.close_item_chain(), 0);
    TeraInstantAliasMap map(&infos);
    EXPECT_EQ(map.add_alias(3, 7, 20), 1);
    EXPECT_EQ(map.add_alias(3, 9, -40), 1);
    AceAttach arena;
    TeraAliasList l = map.get(3, &arena);
    ASSERT_EQ(l.count, 2);
    EXPECT_EQ(std::vector<int32_t>(l.pairs, l.pairs + 4), (std::vector<int32_t>{7, 20, 9, -40}));
    EXPECT_EQ(map.get(4, &arena).count, 0);
}

}  // namespace

namespace {

// An alias map built from (key, flat pair list) entries over keys 0..n-1.
class AliasIdMap {
  public:
    // Keys in the table must be below n, as lists is indexed by them without a check. Keys that
    // are not in the table keep a null list.
    AliasIdMap(unsigned n, const std::map<unsigned, std::vector<int32_t>>& table) {
        std::vector<AceBulk::List*> lists(n, nullptr);
        for (const auto& [key, pairs] : table) {
            lists[key] = bulk_.alloc((int)pairs.size());
            // Values are stored unsigned: -5 becomes 4294967291 and is -5 again when the list is
            // read as int32_t.
            for (size_t j = 0; j < pairs.size(); ++j) lists[key]->values[j] = (unsigned)pairs[j];
        }
        EXPECT_EQ(map.build(n, lists.data()), 0);
    }
    AceIdMap map;

  private:
    AceBulk bulk_;
};

// Holds its own copies of the strings, since the reader's strings are freed by rewind.
struct AliasRead {
    std::string to, alias;
    int penalty;
    int64_t location;
    bool operator==(const AliasRead& o) const {
        return to == o.to && alias == o.alias && penalty == o.penalty && location == o.location;
    }
};

// Lets a failed comparison print the aliases as readable text.
std::ostream& operator<<(std::ostream& os, const AliasRead& a) {
    return os << "{" << a.to << ", " << a.alias << ", " << a.penalty << ", " << a.location << "}";
}

// Every alias of reader until its end; the end's location goes to *end.
std::vector<AliasRead> read_all(TeraAliasReader& reader, int64_t* end) {
    std::vector<AliasRead> out;
    char *to = nullptr, *alias = nullptr;
    int penalty = 0;
    int64_t location = 0;
    int rc;
    while ((rc = reader.next_alias(&to, &alias, &penalty, &location)) == 1)
        out.push_back({to ? to : "(null)", alias ? alias : "(null)", penalty, location});
    // At the end the reader must also clear what the last alias left in the outputs. The location
    // is not cleared but gives the total.
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(to, nullptr);
    EXPECT_EQ(alias, nullptr);
    EXPECT_EQ(penalty, 0);
    *end = location;
    return out;
}

TeraStringSource entry_names() {
    return [](unsigned id, AceAttach* arena) { return arena->strdup(("e" + std::to_string(id)).c_str()); };
}

TEST(AliasMapReaderTest, HandsOutEveryPairInKeyOrder) {
    // Key 3 has no list; key 5's odd last value is no pair.
    AliasIdMap ids(8, {{1, {7, 30, 8, -5}}, {4, {9, 0}}, {5, {2, 1, 6}}});
    AliasMapReader reader(&ids.map, entry_names());
    std::vector<AliasRead> want = {
        {"e7", "e1", 30, 0}, {"e8", "e1", -5, 1}, {"e9", "e4", 0, 2}, {"e2", "e5", 1, 3}};
    int64_t end = -1;
    EXPECT_EQ(read_all(reader, &end), want);
    // Two pairs from key 1 and one each from keys 4 and 5 make 4, one more than the last location.
    EXPECT_EQ(end, 4);
    int64_t again = -1;
    EXPECT_EQ(read_all(reader, &again), std::vector<AliasRead>{});  // stays at the end
    EXPECT_EQ(again, 4);
    EXPECT_EQ(reader.rewind(), 0);
    // The arena is emptied by rewind, so string pointers handed out before it must not be used any
    // more.
    EXPECT_TRUE(reader.arena.empty());
    // Penalty and location are optional.
    char *to = nullptr, *alias = nullptr;
    ASSERT_EQ(reader.next_alias(&to, &alias, nullptr, nullptr), 1);
    EXPECT_STREQ(to, "e7");
    EXPECT_STREQ(alias, "e1");
    EXPECT_EQ(reader.rewind(), 0);
    EXPECT_EQ(read_all(reader, &end), want);
}

TEST(AliasMapReaderTest, SparseMapsAndMissingParts) {
    // Two keys far apart: the map's key order skips the keys without lists.
    AliasIdMap ids(200000, {{5, {1, 10}}, {150000, {2, -20}}});
    // Without this check the test could pass on a dense map and leave the sparse key order
    // untried.
    ASSERT_NE(ids.map.sparseKeys, nullptr);  // the layout under test
    AliasMapReader reader(&ids.map, entry_names());
    int64_t end = -1;
    EXPECT_EQ(read_all(reader, &end),
              (std::vector<AliasRead>{{"e1", "e5", 10, 0}, {"e2", "e150000", -20, 1}}));
    EXPECT_EQ(end, 2);
    // The strings collected into a string tree.
    AceBigTree<long long> tree;
    // The reader stands at its end, where it hands out nothing more, so it goes back to the first
    // key before collecting.
    EXPECT_EQ(reader.rewind(), 0);
    EXPECT_EQ(reader.collect_strings(&tree, nullptr), 0);
    EXPECT_NE(tree.find("e150000"), nullptr);
    EXPECT_NE(tree.find("e1"), nullptr);

    // Without a map there are no aliases; without a resolver no strings.
    AliasMapReader none(nullptr, entry_names());
    EXPECT_EQ(read_all(none, &end), std::vector<AliasRead>{});
    EXPECT_EQ(end, 0);
    // Penalties and locations come from the map alone, so they are right even when both strings
    // are null.
    AliasMapReader bare(&ids.map, nullptr);
    EXPECT_EQ(read_all(bare, &end),
              (std::vector<AliasRead>{{"(null)", "(null)", 10, 0}, {"(null)", "(null)", -20, 1}}));
}

}  // namespace
