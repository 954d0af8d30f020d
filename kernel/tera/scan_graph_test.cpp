/*
 * Exercises TeraScanGraph on small hand-built graphs. Nodes carry text positions, and each edge
 * runs forward from one node to a later one and holds a result with candidates. The helpers build
 * graphs from bare positions, add candidates and read back edge targets. The tests then drive
 * construction, splitting, compaction, merging, deduplication and the phonetic pass, and check
 * edge keys, node positions and surviving qualities. Tests that build from a splitter share the
 * fixture's token map, which has to be filled before any text is split.
 */
#include "tera/scan_graph.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "ace/test_support.h"
#include "tera/map.h"
#include "tera/result_test_support.h"

namespace {

// Returns the targets in list order, which is newest first because new edges go to the head of the
// list. The node is dereferenced unchecked, so i must be a valid index.
std::vector<int> targets_of(TeraScanGraph& g, int i) {
    std::vector<int> t;
    for (TeraScanGraph::Edge* e = g.get_node(i)->edges; e; e = e->next) t.push_back(e->target);
    return t;
}

// A graph with nodes at the given positions and no edges.
TeraScanGraph* graph_at(std::vector<int> positions, const char* query = "aaaa bbb ccccc dddd") {
    // The minimum of 0 is raised to 128 by the constructor, so candidates added to these graphs
    // need at least that quality unless a test lowers min_value. The caller gets the only handle
    // and must release the graph.
    TeraScanGraph* g = new TeraScanGraph(TeraScanGraph::CHAR_POSITIONS, query, 0, 100, 255, 0);
    g->alloc_nodes((int)positions.size());
    for (size_t i = 0; i < positions.size(); ++i) g->set_node_position((int)i, positions[i]);
    return g;
}

// Looks the edge up first, so repeated calls for the same pair of nodes collect their candidates
// on one edge. The query "edge" is used only when the edge is created.
void add(TeraScanGraph* g, int i, int t, int q, const char* s, int id) {
    TeraScanGraph::Edge* e = g->find_edge(i, t, TeraScanGraph::DEFAULT_TAG, 0, 0);
    if (!e) e = g->new_edge(i, t, "edge", TeraScanGraph::DEFAULT_TAG, 0, 0);
    // ASSERT in a void helper leaves only the helper; the calling test carries on after a failure
    // here.
    ASSERT_NE(e, nullptr);
    e->add_cand(q, make_id_cand(s, id));
}

class ScanGraphTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Letters and digits map to themselves, so 'a' becomes token 97, and every other byte
        // keeps its initial entry. In the C locale isalnum accepts only ASCII, so the ids stay
        // below the num_tokens of 128.
        for (int c = 0; c < 256; c++)
            if (isalnum(c)) {
                map_.token_map[c] = uint32_t(c);
                map_.token_list[c] = uint32_t(c);
            }
        map_.num_tokens = 128;
    }
    TeraMap map_;
};

// Covers the minimum, the index checks and the edge key. Values below 128, negative ones included,
// are lifted to 128, while 200 is kept.
TEST_F(ScanGraphTest, ConstructorRaisesMinimumAndFindsEdges) {
    for (auto [given, expected] :
         std::vector<std::pair<int, int>>{{0, 128}, {127, 128}, {-5, 128}, {200, 200}}) {
        TeraScanGraph g(0, "abc", given, 10, 255, 7);
        EXPECT_EQ(g.min_value, expected);
    }
    TeraScanGraph g(0, "abc", 0, 10, 255, 7);
    // Three nodes give the indexes 0 to 2, so 3 and -1 yield null and setting the position of node
    // 5 fails.
    EXPECT_EQ(g.alloc_nodes(3), 3);
    EXPECT_EQ(g.get_node(3), nullptr);
    EXPECT_EQ(g.get_node(-1), nullptr);
    EXPECT_EQ(g.set_node_position(5, 1), -1);
    // DEFAULT_TAG stands for the tag given last to the constructor, here 7, so the edge is found
    // under either value.
    TeraScanGraph::Edge* e = g.new_edge(0, 2, "abc", TeraScanGraph::DEFAULT_TAG, 0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->tag, 7);
    EXPECT_EQ(g.find_edge(0, 2, TeraScanGraph::DEFAULT_TAG, 0, 0), e);
    EXPECT_EQ(g.find_edge(0, 2, 7, 0, 0), e);
    // The last two arguments belong to the edge key as well: a difference in one of them is enough
    // for no match.
    EXPECT_EQ(g.find_edge(0, 2, 7, 1, 0), nullptr);
    EXPECT_EQ(g.find_edge(0, 2, 7, 0, 1), nullptr);
    EXPECT_EQ(g.new_edge(2, 1, "x", 0, 0, 0), nullptr);  // edges run forward
    // The raised minimum refuses low candidates.
    EXPECT_EQ(e->add_cand(100, make_id_cand("a", 1)), 0);
    // With the minimum at 128, quality 100 was refused with 0 and 130 is taken with 1.
    EXPECT_EQ(e->add_cand(130, make_id_cand("a", 1)), 1);
    EXPECT_STREQ(e->get_query(), "abc");
}

// A graph made from a result has one edge across the whole text, between node 0 and a node at
// position 11, the length of "main street". The edge holds the very result passed in, not a copy.
TEST_F(ScanGraphTest, FromResultAcceptsAnyQuality) {
    TeraResult* r = new TeraResult("main street", 0, 10, 255, nullptr);
    TeraScanGraph* g = TeraScanGraph::from_result(r, nullptr, 3);
    EXPECT_EQ(g->num_nodes, 2);
    EXPECT_EQ(g->get_node(1)->position, 11);
    EXPECT_STREQ(g->query, "main street");
    EXPECT_EQ(g->find_edge(0, 1, 3, 0, 0)->result, r);
    TeraScanGraph::Edge* e = g->new_edge(0, 1, "x", 5, 0, 0);
    // Quality 10 is accepted here, so this way of building a graph does not apply the raise to 128
    // that the constructor makes.
    EXPECT_EQ(e->add_cand(10, make_id_cand("low", 1)), 1);
    // The arguments are node indexes, not character offsets.
    char* sub = g->copy_substring(0, 1);
    EXPECT_STREQ(sub, "main street");
    TeraScanGraph::release(g);
}

// Checks that init makes one node per split entry, and makes edges only when ORIGINAL_EDGES is
// set.
TEST_F(ScanGraphTest, InitBuildsNodesAndOriginalEdges) {
    TeraSplitter::Result split;
    ASSERT_GE(split.from_string("main street 12", 0, &map_, nullptr, nullptr), 0);
    // Three words give four entries: the word starts 0, 5 and 12, and the end of the text at 14.
    ASSERT_EQ(split.num_splits, 4);
    {
        // No options are passed, so the CHAR_POSITIONS flag checked below was set by init itself.
        TeraScanGraph g(0, "main street 12", 0, 10, 255, 0);
        EXPECT_EQ(g.init(&split, TeraScanGraph::DEFAULT_TAG, 0), 4);
        EXPECT_TRUE(g.options & TeraScanGraph::CHAR_POSITIONS);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(g.get_node(i)->num_edges, 0);
        EXPECT_EQ(g.get_node(1)->position, 5);
    }
    // Each word gets an edge to the next node under the default tag 9. The 2 passed to init comes
    // back as the fourth part of the edge key, and the results start without candidates.
    TeraScanGraph g(TeraScanGraph::ORIGINAL_EDGES, "main street 12", 0, 10, 255, 9);
    EXPECT_EQ(g.init(&split, TeraScanGraph::DEFAULT_TAG, 2), 4);
    const char* names[] = {"main", "street", "12"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(g.get_node(i)->num_edges, 1);
        TeraScanGraph::Edge* e = g.find_edge(i, i + 1, 9, 2, 0);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->get_query(), names[i]);
        EXPECT_EQ(e->result->num_cands(), 0);
    }
    // The last node marks the end of the text, so no word starts there.
    EXPECT_EQ(g.get_node(3)->num_edges, 0);
    // Nodes 1 and 3 lie at 5 and 14, which cuts out the nine characters of "street 12".
    char* sub = g.copy_substring(1, 3);
    EXPECT_STREQ(sub, "street 12");
}

// An edge survives reinit only if both its end positions exist in the new split. The one left must
// then be all that collapse returns.
TEST_F(ScanGraphTest, ReinitKeepsEdgesAtMatchingPositionsAndCollapse) {
    TeraSplitter::Result split, shorter;
    ASSERT_GE(split.from_string("main street 12", 0, &map_, nullptr, nullptr), 0);
    ASSERT_GE(shorter.from_string("main street", 0, &map_, nullptr, nullptr), 0);
    TeraScanGraph g(0, "main street 12", 0, 10, 255, 0);
    EXPECT_EQ(g.reinit(&split), -1);  // no nodes yet
    g.init(&split, TeraScanGraph::DEFAULT_TAG, 0);
    g.new_edge(0, 1, "main", 0, 0, 0)->add_cand(200, make_id_cand("main", 1));
    g.new_edge(0, 2, "main street", 0, 0, 0)->add_cand(210, make_id_cand("main street", 2));
    g.new_edge(1, 3, "street 12", 0, 0, 0)->add_cand(190, make_id_cand("street 12", 3));
    EXPECT_EQ(g.reinit(&shorter), 0);
    ASSERT_EQ(g.num_nodes, 3);
    // Old positions 0, 5, 12, 14; new ones 0, 5, 11: only 0 -> 1 keeps both ends.
    EXPECT_EQ(targets_of(g, 0), std::vector<int>{1});
    EXPECT_EQ(targets_of(g, 1), std::vector<int>{});
    // collapse hands back a separate result, which the test deletes apart from the graph.
    TeraResult* all = g.collapse();
    ASSERT_NE(all, nullptr);
    EXPECT_EQ(contents(*all), (std::vector<CandView>{{200, "main", {}, 1}}));
    delete all;
}

// compact returns the new node count and renumbers the targets of the remaining edges.
TEST_F(ScanGraphTest, CompactDropsUnusedInnerNodes) {
    TeraScanGraph* g = graph_at({0, 5, 9, 14});
    add(g, 0, 2, 200, "a", 1);
    add(g, 2, 3, 200, "b", 2);
    // Node 1 has no edge in or out and goes. Old nodes 2 and 3 become 1 and 2 and keep their
    // positions 9 and 14.
    EXPECT_EQ(g->compact(1), 3);
    EXPECT_EQ(targets_of(*g, 0), std::vector<int>{1});
    EXPECT_EQ(targets_of(*g, 1), std::vector<int>{2});
    EXPECT_EQ(g->get_node(1)->position, 9);
    EXPECT_EQ(g->get_node(2)->position, 14);
    TeraScanGraph::release(g);

    // Nodes below the first index stay; a targeted node stays.
    g = graph_at({0, 5, 9, 14});
    add(g, 0, 1, 200, "a", 1);
    // With 3 as the first index, nodes 1 and 2 are out of reach although node 2 is unused. The
    // next call starts at 1 and drops it; the last node stays even though no edge leads to it.
    EXPECT_EQ(g->compact(3), 4);
    EXPECT_EQ(g->compact(1), 3);  // node 2 dropped, node 1 is a target
    EXPECT_EQ(targets_of(*g, 0), std::vector<int>{1});
    TeraScanGraph::release(g);
}

// The node positions are united and the edges renumbered to match: {0, 5, 14} and {0, 9, 14} give
// {0, 5, 9, 14}, so a's edge 0 -> 2 becomes 0 -> 3 and b's 1 -> 2 becomes 2 -> 3.
TEST_F(ScanGraphTest, AbsorbMergesPositionsAndEqualEdges) {
    TeraScanGraph* a = graph_at({0, 5, 14});
    TeraScanGraph* b = graph_at({0, 9, 14});
    add(a, 0, 1, 200, "aaaa", 1);
    add(a, 0, 2, 150, "whole", 3);
    add(b, 0, 1, 190, "aaaa bbb", 2);
    add(b, 0, 2, 180, "whole", 3);  // same target and tag: merged by string
    add(b, 1, 2, 170, "ccccc", 4);
    // absorb gives up one share of b. The extra share keeps b alive, so the test can look at it
    // afterwards and delete it itself.
    b->share_count = 1;
    a->absorb(b);
    EXPECT_EQ(b->share_count, 0);  // released once, still alive
    ASSERT_EQ(a->num_nodes, 4);
    std::vector<int> pos;
    for (int i = 0; i < 4; ++i) pos.push_back(a->get_node(i)->position);
    EXPECT_EQ(pos, (std::vector<int>{0, 5, 9, 14}));
    EXPECT_EQ(a->find_edge(0, 1, 0, 0, 0)->result->num_cands(), 1);
    EXPECT_EQ(a->find_edge(0, 2, 0, 0, 0)->result->num_cands(), 1);
    TeraResult* whole = a->find_edge(0, 3, 0, 0, 0)->result;
    // Both graphs held "whole" with id 3, at 150 and 180; one candidate remains, with the higher
    // quality.
    EXPECT_EQ(contents(*whole), (std::vector<CandView>{{180, "whole", {}, 3}}));
    EXPECT_EQ(a->find_edge(2, 3, 0, 0, 0)->result->num_cands(), 1);
    // b keeps its nodes but has lost its edges to a.
    EXPECT_EQ(b->num_nodes, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(b->get_node(i)->edges, nullptr);
    delete b;

    // merge_graphs with a null side returns the other unchanged.
    EXPECT_EQ(TeraScanGraph::merge_graphs(nullptr, a), a);
    EXPECT_EQ(TeraScanGraph::merge_graphs(a, nullptr), a);
    // Absorbing into an empty graph takes the other's nodes.
    TeraScanGraph* empty = new TeraScanGraph(0, "x", 0, 1, 255, 0);
    // a is used up by this call and not touched again; its four edges bring one candidate each.
    EXPECT_EQ(TeraScanGraph::merge_graphs(empty, a), empty);
    EXPECT_EQ(empty->num_nodes, 4);
    EXPECT_EQ(empty->num_cands(), 4);
    TeraScanGraph::release(empty);
}

// With equal positions, edges with the same key are joined: "x" keeps the better of 200 and 210,
// and "y" is added beside it. An edge whose key a lacks appears in a as a new one.
TEST_F(ScanGraphTest, MergeCombinesEqualEdges) {
    TeraScanGraph* a = graph_at({0, 5, 9});
    TeraScanGraph* b = graph_at({0, 5, 9});
    add(a, 0, 1, 200, "x", 1);
    add(b, 0, 1, 210, "x", 1);
    add(b, 0, 1, 150, "y", 2);
    b->new_edge(1, 2, "other kind", 0, 1, 0)->add_cand(140, make_id_cand("z", 3));
    EXPECT_EQ(a->merge(b), a);
    EXPECT_EQ(a->get_node(0)->num_edges, 1);
    EXPECT_EQ(contents(*a->find_edge(0, 1, 0, 0, 0)->result),
              (std::vector<CandView>{{150, "y", {}, 2}, {210, "x", {}, 1}}));
    EXPECT_NE(a->find_edge(1, 2, 0, 1, 0), nullptr);
    // The edges have left b, but unlike absorb, merge leaves b for the test to release.
    EXPECT_EQ(b->get_node(0)->edges, nullptr);
    TeraScanGraph::release(b);
    TeraScanGraph::release(a);
}

// The same entry lies on 0 -> 1 and 0 -> 2, which overlap in the text. Narrow removes the weaker
// 180, wide keeps both. The span 2 -> 3 begins where 0 -> 2 ends, so it is untouched either way.
TEST_F(ScanGraphTest, DedupNarrowAndWide) {
    for (bool wide : {false, true}) {
        TeraScanGraph* g = graph_at({0, 5, 9, 14});
        add(g, 0, 1, 200, "key", 42);
        add(g, 0, 2, 180, "key", 42);
        add(g, 2, 3, 170, "key", 42);  // no overlap: kept
        add(g, 0, 2, 160, "other", 7);
        EXPECT_EQ(g->dedup(wide), 0);
        EXPECT_EQ(g->find_edge(0, 1, 0, 0, 0)->result->num_cands(), 1) << wide;
        // contents lists the lower quality first, so 160 stands before 180.
        std::vector<CandView> expect02{{160, "other", {}, 7}};
        if (wide) expect02.push_back({180, "key", {}, 42});
        EXPECT_EQ(contents(*g->find_edge(0, 2, 0, 0, 0)->result), expect02) << wide;
        EXPECT_EQ(g->find_edge(2, 3, 0, 0, 0)->result->num_cands(), 1) << wide;
        TeraScanGraph::release(g);
    }
    // Equal qualities on overlapping spans: narrow keeps the shorter span.
    TeraScanGraph* g = graph_at({0, 5, 9});
    add(g, 0, 1, 200, "k", 1);
    add(g, 0, 2, 200, "k", 1);
    g->dedup(false);
    EXPECT_EQ(g->find_edge(0, 1, 0, 0, 0)->result->num_cands(), 1);
    // The edge itself is still there with no candidates; dedup removes candidates, not edges.
    EXPECT_EQ(g->find_edge(0, 2, 0, 0, 0)->result->num_cands(), 0);
    TeraScanGraph::release(g);
}

// New edges are put at the head, giving 3, 2, 1. Removing the empty one reverses the rest to 1, 3,
// so code that depends on edge order must allow for this call.
TEST_F(ScanGraphTest, RemoveEmptyEdgesKeepsReverseOrder) {
    TeraScanGraph* g = graph_at({0, 5, 9, 14});
    add(g, 0, 1, 200, "a", 1);
    g->new_edge(0, 2, "empty", 0, 0, 0);
    add(g, 0, 3, 200, "c", 3);
    EXPECT_EQ(targets_of(*g, 0), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(g->remove_empty_edges(), 1);
    EXPECT_EQ(targets_of(*g, 0), (std::vector<int>{1, 3}));
    EXPECT_EQ(g->num_cands(), 2);
    EXPECT_EQ(g->max_quality_for_tag(0), 200);
    // A tag that no edge carries gives 0.
    EXPECT_EQ(g->max_quality_for_tag(1), 0);
    TeraResult* r = new TeraResult("q", 0, 10, 255, nullptr);
    EXPECT_EQ(g->merge_into_result(r), 2);
    EXPECT_EQ(r->num_cands(), 2);
    delete r;
    TeraScanGraph::release(g);
}

TEST_F(ScanGraphTest, PrintAndMakeQuery) {
    TeraScanGraph* g = graph_at({0, 5, 9});
    // The query is made while the graph has no edges and is released on its own, before the first
    // edge is added.
    TeraQuery* q = g->make_query();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->eval("anything"), 0);  // no edge queries: matches nothing
    q->release();
    add(g, 0, 1, 200, "aaaa", 1);
    AceCollectReporter rep;
    EXPECT_EQ(g->print(&rep, "field"), 0);
    EXPECT_TRUE(rep.has("aaaa"));
    TeraScanGraph::release(g);
}

// Runs the phonetic pass at high node indexes. The text has 599 characters, so the nodes are 0 to
// 300 and the last one lies at 599.
TEST_F(ScanGraphTest, PhoneticPassOnLargeGraph) {
    // 300 one-letter words: node i at position 2i, the last node at the end.
    const int words = 300;
    std::string text;
    for (int i = 0; i < words; ++i) text += i ? " a" : "a";
    std::vector<int> pos;
    for (int i = 0; i < words; ++i) pos.push_back(2 * i);
    pos.push_back((int)text.size());
    TeraScanGraph* lit = graph_at(pos, text.c_str());
    TeraScanGraph* pho = graph_at(pos, text.c_str());
    // Undoes the raise to 128 made by the constructor, so that low qualities are not refused.
    lit->min_value = 0;
    // A literal candidate of entry 5 on 280 -> 281; its phonetic entry spans
    // 280 -> 295, so the candidate moves there.
    add(lit, 280, 281, 200, "a", 5);
    // Phonetic candidates carry a list of entry ids, here with a single id, instead of the one id
    // that make_id_cand sets.
    TeraCand* c = new TeraCand();
    unsigned five = 5, nine = 9;
    TeraCand::init_list(c, 1, &five, "a");
    pho->new_edge(280, 295, "p", 0, 0, 0)->add_cand(220, c);
    // A purely phonetic entry on 260 -> 300.
    c = new TeraCand();
    TeraCand::init_list(c, 1, &nine, "a");
    pho->new_edge(260, 300, "p", 0, 0, 0)->add_cand(230, c);
    std::vector<unsigned> asked;
    // Records which entries the pass asks for. The text is copied into the arena passed in, so it
    // outlives the callback.
    TeraStringSource strings = [&](unsigned id, AceAttach* arena) -> const char* {
        asked.push_back(id);
        return arena->strdup("a a");
    };
    EXPECT_EQ(lit->add_phonetic(pho, strings, 50, 0, TeraEval::get_model_func(0), &map_), 0);
    // The move leaves the old edge in place without candidates.
    EXPECT_EQ(lit->find_edge(280, 281, 0, 0, 0)->result->num_cands(), 0);
    TeraScanGraph::Edge* moved = lit->find_edge(280, 295, 0, 0, 0);
    ASSERT_NE(moved, nullptr);
    ASSERT_EQ(moved->result->num_cands(), 1);
    // The head group's count is compared with the entry id, so 5 shows that the literal entry
    // moved.
    EXPECT_EQ(moved->result->groups->head->count, 5);
    TeraScanGraph::Edge* added = lit->find_edge(260, 300, 0, 0, 0);
    ASSERT_NE(added, nullptr);
    ASSERT_EQ(added->result->num_cands(), 1);
    EXPECT_EQ(added->result->groups->head->count, 9);
    // Only entry 9 needed its text fetched; entry 5 already had a literal candidate.
    EXPECT_EQ(asked, std::vector<unsigned>{9});
    // Every edge still runs forward inside the node range.
    for (int i = 0; i < lit->num_nodes; ++i)
        for (TeraScanGraph::Edge* e = lit->get_node(i)->edges; e; e = e->next) {
            EXPECT_GT(e->target, i);
            EXPECT_LT(e->target, lit->num_nodes);
        }
    TeraScanGraph::release(pho);
    TeraScanGraph::release(lit);
}

}  // namespace
