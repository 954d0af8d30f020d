/*
 * Exercises the scan graph from construction and splitting through merging, deduplication,
 * phonetic scoring and resolving, mostly by reading back node positions, edge targets and
 * candidates. Small graphs are laid out by hand: positions are given first, then candidates are
 * added, which creates the edges they need. Node indices shift whenever nodes are added or
 * dropped, so tests look edges up under their new indices or compare them by byte position.
 * Ownership is part of what is checked: merge leaves the other graph to the caller, while absorb,
 * merge_graphs and merge_positions release it, so it may be used afterwards only with an extra
 * share_count.
 */
#include "tera/result/scan_graph.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <string>
#include <tuple>
#include <vector>

#include "ace/container/bulk.h"
#include "ace/container/id_map.h"
#include "ace/core/test_support.h"
#include "ace/instant/file_map_mem.h"
#include "ace/instant/inst_multi_info.h"
#include "tera/result/result_test_support.h"
#include "tera/text/map.h"

namespace {

// Follows the list from its head, and since add_edge pushes at the front, the newest edge comes
// first. Node i must exist, as the null that get_node gives for a bad index is not checked.
std::vector<int> targets_of(TeraScanGraph& g, int i) {
    std::vector<int> t;
    for (TeraScanGraph::Edge* e = g.get_node(i)->edges; e; e = e->next) t.push_back(e->target);
    return t;
}

// A graph with nodes at the given positions and no edges.
TeraScanGraph* graph_at(std::vector<int> positions, const char* query = "aaaa bbb ccccc dddd") {
    // The minimum of 0 is raised to 128 by the constructor, so candidates added through this
    // helper need a quality of at least 128. The default tag is 0, which makes tag 0 and
    // DEFAULT_TAG name the same edges in the tests.
    TeraScanGraph* g = new TeraScanGraph(TeraScanGraph::CHAR_POSITIONS, query, 0, 100, 255, 0);
    // Nodes must exist before positions are set: set_node_position refuses an index out of range,
    // and alloc_nodes replaces the array by default nodes whose position is -1.
    g->alloc_nodes((int)positions.size());
    for (size_t i = 0; i < positions.size(); ++i) g->set_node_position((int)i, positions[i]);
    return g;
}

// Adds a candidate on i -> t, reusing the edge with default tag, kind 0 and variant 0 if there is
// one. Two calls with the same ends therefore fill one result, which the dedup test uses to put
// "key" and "other" on the same edge.
void add(TeraScanGraph* g, int i, int t, int q, const char* s, int id) {
    TeraScanGraph::Edge* e = g->find_edge(i, t, TeraScanGraph::DEFAULT_TAG, 0, 0);
    if (!e) e = g->new_edge(i, t, "edge", TeraScanGraph::DEFAULT_TAG, 0, 0);
    // new_edge gives null when t is not after i or i is out of range. The assertion leaves only
    // this helper, so the calling test goes on after the failure is recorded.
    ASSERT_NE(e, nullptr);
    e->add_cand(q, make_id_cand(s, id));
}

class ScanGraphTest : public ::testing::Test {
  protected:
    // Makes every ASCII letter and digit its own token, so the splitter sees words separated by
    // spaces. These codes all lie below 128, which is why num_tokens is 128.
    void SetUp() override {
        for (int c = 0; c < 256; c++)
            if (isalnum(c)) {
                map_.token_map[c] = uint32_t(c);
                map_.token_list[c] = uint32_t(c);
            }
        map_.num_tokens = 128;
    }
    TeraMap map_;
};

TEST_F(ScanGraphTest, ConstructorRaisesMinimumAndFindsEdges) {
    for (auto [given, expected] :
         std::vector<std::pair<int, int>>{{0, 128}, {127, 128}, {-5, 128}, {200, 200}}) {
        // Only values below 128 are changed: 127 and -5 both become 128, while 200 stays.
        TeraScanGraph g(0, "abc", given, 10, 255, 7);
        EXPECT_EQ(g.min_value, expected);
    }
    TeraScanGraph g(0, "abc", 0, 10, 255, 7);
    EXPECT_EQ(g.alloc_nodes(3), 3);
    EXPECT_EQ(g.get_node(3), nullptr);
    EXPECT_EQ(g.get_node(-1), nullptr);
    EXPECT_EQ(g.set_node_position(5, 1), -1);
    TeraScanGraph::Edge* e = g.new_edge(0, 2, "abc", TeraScanGraph::DEFAULT_TAG, 0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->tag, 7);
    EXPECT_EQ(g.find_edge(0, 2, TeraScanGraph::DEFAULT_TAG, 0, 0), e);
    EXPECT_EQ(g.find_edge(0, 2, 7, 0, 0), e);
    // Kind and variant take part in the lookup, so a difference in either one hides an edge whose
    // target and tag match.
    EXPECT_EQ(g.find_edge(0, 2, 7, 1, 0), nullptr);
    EXPECT_EQ(g.find_edge(0, 2, 7, 0, 1), nullptr);
    EXPECT_EQ(g.new_edge(2, 1, "x", 0, 0, 0), nullptr);  // edges run forward
    // The raised minimum refuses low candidates.
    EXPECT_EQ(e->add_cand(100, make_id_cand("a", 1)), 0);
    // add_cand returns 1 for a candidate that was taken and 0 for one refused by the minimum; 130
    // passes where 100 did not.
    EXPECT_EQ(e->add_cand(130, make_id_cand("a", 1)), 1);
    EXPECT_STREQ(e->get_query(), "abc");
}

TEST_F(ScanGraphTest, FromResultAcceptsAnyQuality) {
    TeraResult* r = new TeraResult("main street", 0, 10, 255, nullptr);
    // The graph takes over r itself rather than a copy, as the lookup below shows, so releasing
    // the graph also destroys r. With a null query the text comes from the result, and the second
    // node lies at its length: 4 + 1 + 6 = 11.
    TeraScanGraph* g = TeraScanGraph::from_result(r, nullptr, 3);
    EXPECT_EQ(g->num_nodes, 2);
    EXPECT_EQ(g->get_node(1)->position, 11);
    EXPECT_STREQ(g->query, "main street");
    EXPECT_EQ(g->find_edge(0, 1, 3, 0, 0)->result, r);
    // Tag 5 sets this edge apart from the wrapped one, which has tag 3 and the same ends. Quality
    // 10 is accepted, so a graph made by from_result does not have the usual floor of 128.
    TeraScanGraph::Edge* e = g->new_edge(0, 1, "x", 5, 0, 0);
    EXPECT_EQ(e->add_cand(10, make_id_cand("low", 1)), 1);
    // The substring is allocated in the graph's own arena, so it is not freed here and must not be
    // used after the release.
    char* sub = g->copy_substring(0, 1);
    EXPECT_STREQ(sub, "main street");
    TeraScanGraph::release(g);
}

TEST_F(ScanGraphTest, InitBuildsNodesAndOriginalEdges) {
    TeraSplitter::Result split;
    ASSERT_GE(split.from_string("main street 12", 0, &map_, nullptr, nullptr), 0);
    // Three words give four split points, because the end of the text counts as one: positions 0,
    // 5, 12 and 14.
    ASSERT_EQ(split.num_splits, 4);
    {
        TeraScanGraph g(0, "main street 12", 0, 10, 255, 0);
        EXPECT_EQ(g.init(&split, TeraScanGraph::DEFAULT_TAG, 0), 4);
        EXPECT_TRUE(g.options & TeraScanGraph::CHAR_POSITIONS);
        // Without ORIGINAL_EDGES init makes the nodes only.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(g.get_node(i)->num_edges, 0);
        EXPECT_EQ(g.get_node(1)->position, 5);
    }
    TeraScanGraph g(TeraScanGraph::ORIGINAL_EDGES, "main street 12", 0, 10, 255, 9);
    // The edges get tag 9 because DEFAULT_TAG is replaced by the graph's default, and the kind 2
    // passed here is stored on each of them.
    EXPECT_EQ(g.init(&split, TeraScanGraph::DEFAULT_TAG, 2), 4);
    const char* names[] = {"main", "street", "12"};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(g.get_node(i)->num_edges, 1);
        TeraScanGraph::Edge* e = g.find_edge(i, i + 1, 9, 2, 0);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->get_query(), names[i]);
        EXPECT_EQ(e->result->num_cands(), 0);
    }
    // The node for the end of the text has no word after it and so starts no edge.
    EXPECT_EQ(g.get_node(3)->num_edges, 0);
    // Nodes 1 and 3 lie at 5 and 14, so the text between them covers two words and the space that
    // separates them.
    char* sub = g.copy_substring(1, 3);
    EXPECT_STREQ(sub, "street 12");
}

TEST_F(ScanGraphTest, ReinitKeepsEdgesAtMatchingPositionsAndCollapse) {
    TeraSplitter::Result split, shorter;
    ASSERT_GE(split.from_string("main street 12", 0, &map_, nullptr, nullptr), 0);
    ASSERT_GE(shorter.from_string("main street", 0, &map_, nullptr, nullptr), 0);
    TeraScanGraph g(0, "main street 12", 0, 10, 255, 0);
    // reinit matches old nodes to new ones by position, so it fails on a graph that has none.
    EXPECT_EQ(g.reinit(&split), -1);  // no nodes yet
    g.init(&split, TeraScanGraph::DEFAULT_TAG, 0);
    // The three edges cover positions 0 to 5, 0 to 12 and 5 to 14, so that reinit meets one edge
    // with both ends kept and two whose target has no node in the shorter split.
    g.new_edge(0, 1, "main", 0, 0, 0)->add_cand(200, make_id_cand("main", 1));
    g.new_edge(0, 2, "main street", 0, 0, 0)->add_cand(210, make_id_cand("main street", 2));
    g.new_edge(1, 3, "street 12", 0, 0, 0)->add_cand(190, make_id_cand("street 12", 3));
    EXPECT_EQ(g.reinit(&shorter), 0);
    ASSERT_EQ(g.num_nodes, 3);
    // Old positions 0, 5, 12, 14; new ones 0, 5, 11: only 0 -> 1 keeps both ends.
    EXPECT_EQ(targets_of(g, 0), std::vector<int>{1});
    EXPECT_EQ(targets_of(g, 1), std::vector<int>{});
    // collapse detaches the result from its edge, so the graph no longer destroys it and the test
    // has to.
    TeraResult* all = g.collapse();
    ASSERT_NE(all, nullptr);
    // A candidate with a single entry id reads back with an empty list and the id in the last
    // field. A candidate that has a list shows the list and its length there instead.
    EXPECT_EQ(contents(*all), (std::vector<CandView>{{200, "main", {}, 1}}));
    delete all;
}

TEST_F(ScanGraphTest, CompactDropsUnusedInnerNodes) {
    TeraScanGraph* g = graph_at({0, 5, 9, 14});
    // Node 1 at position 5 neither starts an edge nor is a target, so compact(1) drops it. The
    // nodes behind it move down by one and the targets follow: 0 -> 2 becomes 0 -> 1, and 2 -> 3
    // becomes 1 -> 2.
    add(g, 0, 2, 200, "a", 1);
    add(g, 2, 3, 200, "b", 2);
    EXPECT_EQ(g->compact(1), 3);
    EXPECT_EQ(targets_of(*g, 0), std::vector<int>{1});
    EXPECT_EQ(targets_of(*g, 1), std::vector<int>{2});
    EXPECT_EQ(g->get_node(1)->position, 9);
    EXPECT_EQ(g->get_node(2)->position, 14);
    TeraScanGraph::release(g);

    // Nodes below the first index stay; a targeted node stays.
    g = graph_at({0, 5, 9, 14});
    add(g, 0, 1, 200, "a", 1);
    // Index 3 is the last node, which is not an inner one, so nothing is removed although node 2
    // is unused. The last node also survives the next call, without edges and without being a
    // target.
    EXPECT_EQ(g->compact(3), 4);
    EXPECT_EQ(g->compact(1), 3);  // node 2 dropped, node 1 is a target
    EXPECT_EQ(targets_of(*g, 0), std::vector<int>{1});
    TeraScanGraph::release(g);
}

TEST_F(ScanGraphTest, AbsorbMergesPositionsAndEqualEdges) {
    TeraScanGraph* a = graph_at({0, 5, 14});
    TeraScanGraph* b = graph_at({0, 9, 14});
    add(a, 0, 1, 200, "aaaa", 1);
    add(a, 0, 2, 150, "whole", 3);
    add(b, 0, 1, 190, "aaaa bbb", 2);
    add(b, 0, 2, 180, "whole", 3);  // same target and tag: merged by string
    add(b, 1, 2, 170, "ccccc", 4);
    // One extra holder makes the release inside absorb only count down, so b can still be
    // inspected afterwards and has to be deleted by the test.
    b->share_count = 1;
    // The positions unite to 0, 5, 9, 14 and both graphs' edges are renumbered: a's 0 -> 2 becomes
    // 0 -> 3, b's 0 -> 1 becomes 0 -> 2, and b's 1 -> 2 becomes 2 -> 3.
    a->absorb(b);
    EXPECT_EQ(b->share_count, 0);  // released once, still alive
    ASSERT_EQ(a->num_nodes, 4);
    std::vector<int> pos;
    for (int i = 0; i < 4; ++i) pos.push_back(a->get_node(i)->position);
    EXPECT_EQ(pos, (std::vector<int>{0, 5, 9, 14}));
    EXPECT_EQ(a->find_edge(0, 1, 0, 0, 0)->result->num_cands(), 1);
    EXPECT_EQ(a->find_edge(0, 2, 0, 0, 0)->result->num_cands(), 1);
    TeraResult* whole = a->find_edge(0, 3, 0, 0, 0)->result;
    // Both graphs had "whole" on the span 0 to 14, with 150 and 180; one candidate is left, with
    // the better quality.
    EXPECT_EQ(contents(*whole), (std::vector<CandView>{{180, "whole", {}, 3}}));
    EXPECT_EQ(a->find_edge(2, 3, 0, 0, 0)->result->num_cands(), 1);
    EXPECT_EQ(b->num_nodes, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(b->get_node(i)->edges, nullptr);
    delete b;

    // merge_graphs with a null side returns the other unchanged.
    EXPECT_EQ(TeraScanGraph::merge_graphs(nullptr, a), a);
    EXPECT_EQ(TeraScanGraph::merge_graphs(a, nullptr), a);
    // Absorbing into an empty graph takes the other's nodes.
    TeraScanGraph* empty = new TeraScanGraph(0, "x", 0, 1, 255, 0);
    // This time a has no extra holder, so the call destroys it and only the receiving graph is
    // released below. The four candidates are "aaaa", "aaaa bbb", "whole" and "ccccc".
    EXPECT_EQ(TeraScanGraph::merge_graphs(empty, a), empty);
    EXPECT_EQ(empty->num_nodes, 4);
    EXPECT_EQ(empty->num_cands(), 4);
    TeraScanGraph::release(empty);
}

TEST_F(ScanGraphTest, MergeCombinesEqualEdges) {
    TeraScanGraph* a = graph_at({0, 5, 9});
    TeraScanGraph* b = graph_at({0, 5, 9});
    add(a, 0, 1, 200, "x", 1);
    add(b, 0, 1, 210, "x", 1);
    add(b, 0, 1, 150, "y", 2);
    b->new_edge(1, 2, "other kind", 0, 1, 0)->add_cand(140, make_id_cand("z", 3));
    // Both graphs must have the same nodes, as merge does not align positions. On 0 -> 1 the
    // string "x" keeps the better 210 and "y" joins it; the edge on 1 -> 2 has no partner and
    // moves over as it is.
    EXPECT_EQ(a->merge(b), a);
    EXPECT_EQ(a->get_node(0)->num_edges, 1);
    EXPECT_EQ(contents(*a->find_edge(0, 1, 0, 0, 0)->result),
              (std::vector<CandView>{{150, "y", {}, 2}, {210, "x", {}, 1}}));
    EXPECT_NE(a->find_edge(1, 2, 0, 1, 0), nullptr);
    EXPECT_EQ(b->get_node(0)->edges, nullptr);
    // merge empties b's nodes but does not release it, so both graphs are released here.
    TeraScanGraph::release(b);
    TeraScanGraph::release(a);
}

TEST_F(ScanGraphTest, DedupNarrowAndWide) {
    for (bool wide : {false, true}) {
        TeraScanGraph* g = graph_at({0, 5, 9, 14});
        // Entry 42 occurs on the spans 0 to 5, 0 to 9 and 9 to 14. The first two overlap, so
        // narrow mode keeps only the better one, 200 over 180, while wide mode keeps both. The
        // third only touches position 9, which is no overlap.
        add(g, 0, 1, 200, "key", 42);
        add(g, 0, 2, 180, "key", 42);
        add(g, 2, 3, 170, "key", 42);  // no overlap: kept
        add(g, 0, 2, 160, "other", 7);
        EXPECT_EQ(g->dedup(wide), 0);
        EXPECT_EQ(g->find_edge(0, 1, 0, 0, 0)->result->num_cands(), 1) << wide;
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
    // dedup removes candidates, not edges: the edge is still found, with an empty result.
    // remove_empty_edges is the call that drops such edges.
    EXPECT_EQ(g->find_edge(0, 2, 0, 0, 0)->result->num_cands(), 0);
    TeraScanGraph::release(g);
}

TEST_F(ScanGraphTest, RemoveEmptyEdgesKeepsReverseOrder) {
    TeraScanGraph* g = graph_at({0, 5, 9, 14});
    add(g, 0, 1, 200, "a", 1);
    g->new_edge(0, 2, "empty", 0, 0, 0);
    add(g, 0, 3, 200, "c", 3);
    // The list runs from the newest edge to the oldest.
    EXPECT_EQ(targets_of(*g, 0), (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(g->remove_empty_edges(), 1);
    // Removal turns the order of the surviving edges round, from 3, 1 to 1, 3, so code that
    // depends on edge order must not assume it stays the same.
    EXPECT_EQ(targets_of(*g, 0), (std::vector<int>{1, 3}));
    EXPECT_EQ(g->num_cands(), 2);
    EXPECT_EQ(g->max_quality_for_tag(0), 200);
    EXPECT_EQ(g->max_quality_for_tag(1), 0);
    TeraResult* r = new TeraResult("q", 0, 10, 255, nullptr);
    // The return value counts the merged edge results, not the candidates. The result belongs to
    // the test and is deleted apart from the graph.
    EXPECT_EQ(g->merge_into_result(r), 2);
    EXPECT_EQ(r->num_cands(), 2);
    delete r;
    TeraScanGraph::release(g);
}

TEST_F(ScanGraphTest, PrintAndMakeQuery) {
    TeraScanGraph* g = graph_at({0, 5, 9});
    // A graph without edges still yields a query object, not null, so callers can evaluate and
    // release it without a special case.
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

TEST_F(ScanGraphTest, PhoneticPassOnLargeGraph) {
    // 300 one-letter words: node i at position 2i, the last node at the end.
    const int words = 300;
    std::string text;
    for (int i = 0; i < words; ++i) text += i ? " a" : "a";
    std::vector<int> pos;
    for (int i = 0; i < words; ++i) pos.push_back(2 * i);
    // The text has 300 letters and 299 spaces, so its end is at 599, one byte after the last word
    // at 598. Node indices run up to 300 and thus no longer fit into one byte.
    pos.push_back((int)text.size());
    TeraScanGraph* lit = graph_at(pos, text.c_str());
    TeraScanGraph* pho = graph_at(pos, text.c_str());
    // Set directly because the constructor would raise it to 128. Edges that add_phonetic creates
    // can then also hold candidates whose new rating is low.
    lit->min_value = 0;
    // A literal candidate of entry 5 on 280 -> 281; its phonetic entry spans
    // 280 -> 295, so the candidate moves there.
    add(lit, 280, 281, 200, "a", 5);
    TeraCand* c = new TeraCand();
    unsigned five = 5, nine = 9;
    // A list of one id is stored in count itself, which is why the checks below compare count with
    // 5 and 9.
    TeraCand::init_list(c, 1, &five, "a");
    pho->new_edge(280, 295, "p", 0, 0, 0)->add_cand(220, c);
    // A purely phonetic entry on 260 -> 300.
    c = new TeraCand();
    TeraCand::init_list(c, 1, &nine, "a");
    pho->new_edge(260, 300, "p", 0, 0, 0)->add_cand(230, c);
    std::vector<unsigned> asked;
    TeraStringSource strings = [&](unsigned id, AceAttach* arena) -> const char* {
        asked.push_back(id);
        // The text is allocated in the arena handed in, so it lives as long as the caller's arena
        // and needs no cleanup here.
        return arena->strdup("a a");
    };
    EXPECT_EQ(lit->add_phonetic(pho, strings, 50, 0, TeraEval::get_model_func(0), &map_), 0);
    // The literal edge stays behind empty, since its only candidate has moved to the longer
    // phonetic span.
    EXPECT_EQ(lit->find_edge(280, 281, 0, 0, 0)->result->num_cands(), 0);
    TeraScanGraph::Edge* moved = lit->find_edge(280, 295, 0, 0, 0);
    ASSERT_NE(moved, nullptr);
    ASSERT_EQ(moved->result->num_cands(), 1);
    EXPECT_EQ(moved->result->groups->head->count, 5);
    TeraScanGraph::Edge* added = lit->find_edge(260, 300, 0, 0, 0);
    ASSERT_NE(added, nullptr);
    ASSERT_EQ(added->result->num_cands(), 1);
    EXPECT_EQ(added->result->groups->head->count, 9);
    // Strings are looked up only for purely phonetic entries. Entry 5 already has a literal
    // candidate, so the source is asked once, for 9.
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

// ---- Merging by positions ----

// Every edge as (start position, target position, tag, candidate strings),
// sorted; also checks that edges run forward inside the node range and that
// positions ascend.
using EdgeAt = std::tuple<int, int, int, std::vector<std::string>>;
std::vector<EdgeAt> edges_at(TeraScanGraph& g) {
    std::vector<EdgeAt> out;
    for (int i = 0; i < g.num_nodes; ++i) {
        if (i > 0) {
            EXPECT_LT(g.get_node(i - 1)->position, g.get_node(i)->position) << i;
        }
        int n = 0;
        for (TeraScanGraph::Edge* e = g.get_node(i)->edges; e; e = e->next, ++n) {
            EXPECT_GT(e->target, i);
            EXPECT_LT(e->target, g.num_nodes);
            // The expectations above do not stop the loop, and get_node would give null for a
            // target past the end, so a bad edge is left out instead of being followed.
            if (e->target <= i || e->target >= g.num_nodes) continue;
            std::vector<std::string> cands;
            if (e->result)
                for (const CandView& v : contents(*e->result)) cands.push_back(v.string);
            // Sorting here and at the end makes the outcome independent of list order, which
            // merging may change.
            std::sort(cands.begin(), cands.end());
            out.emplace_back(g.get_node(i)->position, g.get_node(e->target)->position, e->tag, cands);
        }
        EXPECT_EQ(n, g.get_node(i)->num_edges) << i;
    }
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<int> positions_of(TeraScanGraph& g) {
    std::vector<int> p;
    for (int i = 0; i < g.num_nodes; ++i) p.push_back(g.get_node(i)->position);
    return p;
}

TEST_F(ScanGraphTest, MergePositionsKeepsTheNodesEdgesNeed) {
    // Query "aaaa bbb ccccc dddd": words at 0, 5, 9, 15; the text ends at 19.
    using Edges = std::vector<std::pair<int, int>>;  // node indices
    // Edges are given as indices into the position list beside them, but expected spans as
    // positions, because indices shift: {3, 4} in the first case is the span 15 to 19. The second
    // and third cases differ in the edge 0 -> 5 alone: without it nodes 9 and 15 under the span 5
    // to 19 stay, with it they go.
    struct Case {
        const char* what;
        std::vector<int> a_pos;
        Edges a_edges;
        std::vector<int> b_pos;
        Edges b_edges;
        std::vector<int> want_pos;
        std::vector<std::pair<int, int>> want_spans;  // positions
    } cases[] = {
        {"inner node without use dropped",
         {0, 5, 9, 15, 19},
         {{0, 1}, {3, 4}},
         {0, 19},
         {{0, 1}},
         {0, 5, 15, 19},
         {{0, 5}, {0, 19}, {15, 19}}},
        {"after a dropped node the next node's edges keep what they span",
         {0, 5, 9, 15, 19},
         {{1, 4}},
         {0, 19},
         {},
         {0, 5, 9, 15, 19},
         {{5, 19}}},
        {"a spanned node is dropped when no dropped node comes before it",
         {0, 5, 9, 15, 19},
         {{0, 1}, {1, 4}},
         {0, 19},
         {},
         {0, 5, 19},
         {{0, 5}, {5, 19}}},
        {"the end of the text is appended",
         {0, 5, 19},
         {{0, 1}},
         {0, 9, 15, 19},
         {{1, 2}},
         {0, 5, 9, 15, 19},
         {{0, 5}, {9, 15}}},
        {"no edges at all", {0, 5, 19}, {}, {0, 19}, {}, {0, 19}, {}},
    };
    for (const Case& k : cases) {
        TeraScanGraph* a = graph_at(k.a_pos);
        TeraScanGraph* b = graph_at(k.b_pos);
        for (auto [i, t] : k.a_edges) add(a, i, t, 200, "a", 1);
        for (auto [i, t] : k.b_edges) add(b, i, t, 200, "b", 2);
        // b has no extra holder, so the call destroys it and only a is released at the end of the
        // loop.
        EXPECT_EQ(a->merge_positions(b), (int)k.want_pos.size()) << k.what;
        EXPECT_EQ(positions_of(*a), k.want_pos) << k.what;
        std::vector<std::pair<int, int>> spans;
        for (const EdgeAt& e : edges_at(*a)) spans.emplace_back(std::get<0>(e), std::get<1>(e));
        std::sort(spans.begin(), spans.end());
        EXPECT_EQ(spans, k.want_spans) << k.what;
        TeraScanGraph::release(a);
    }
}

TEST_F(ScanGraphTest, MergePositionsMergesEqualEdgesAndReleasesOther) {
    TeraScanGraph* a = graph_at({0, 5, 19});
    // Set to show that the options do not survive: after the merge exactly CHAR_POSITIONS is left.
    a->options |= TeraScanGraph::ALLOW_COLLECTIONS;
    TeraScanGraph* b = graph_at({0, 9, 19});
    add(a, 0, 1, 200, "aaaa", 1);
    add(a, 0, 2, 150, "whole", 3);
    add(b, 0, 2, 180, "whole", 3);  // same target and tag: merged by string
    // The same string on the same span but with tag 5 stays on an edge of its own, so "whole" ends
    // up once with 180 and once with 170.
    b->new_edge(0, 2, "tagged", 5, 0, 0)->add_cand(170, make_id_cand("whole", 3));
    add(b, 1, 2, 160, "ccccc dddd", 4);
    b->share_count = 1;
    EXPECT_EQ(a->merge_positions(b), 4);
    EXPECT_EQ(b->share_count, 0);  // released once, still alive
    for (int i = 0; i < b->num_nodes; ++i) EXPECT_EQ(b->get_node(i)->edges, nullptr);
    delete b;
    EXPECT_EQ(positions_of(*a), (std::vector<int>{0, 5, 9, 19}));
    EXPECT_EQ(a->options, (uint32_t)TeraScanGraph::CHAR_POSITIONS);
    EXPECT_EQ(contents(*a->find_edge(0, 3, 0, 0, 0)->result), (std::vector<CandView>{{180, "whole", {}, 3}}));
    EXPECT_EQ(contents(*a->find_edge(0, 3, 5, 0, 0)->result), (std::vector<CandView>{{170, "whole", {}, 3}}));
    EXPECT_EQ(a->find_edge(0, 1, 0, 0, 0)->result->num_cands(), 1);
    EXPECT_EQ(a->find_edge(2, 3, 0, 0, 0)->result->num_cands(), 1);
    // One edge leads to position 5 and two lead to 19, with tags 0 and 5.
    EXPECT_EQ(a->get_node(0)->num_edges, 3);

    // A null other changes nothing; an other without nodes is only released.
    EXPECT_EQ(a->merge_positions(nullptr), 4);
    TeraScanGraph* none = new TeraScanGraph(0, "x", 0, 1, 255, 0);
    EXPECT_EQ(a->merge_positions(none), 4);  // none is destroyed (ASan tells)
    EXPECT_EQ(a->num_cands(), 4);
    // A graph without nodes takes over the other's nodes, options and state.
    TeraScanGraph* empty = new TeraScanGraph(TeraScanGraph::ARTIFICIAL_CANDS, "x", 0, 1, 255, 0);
    // The receiver's ARTIFICIAL_CANDS bit is replaced by a's options. The call also releases a,
    // which must not be used from here on.
    EXPECT_EQ(empty->merge_positions(a), 4);
    EXPECT_EQ(empty->options, (uint32_t)TeraScanGraph::CHAR_POSITIONS);
    EXPECT_EQ(empty->num_cands(), 4);
    TeraScanGraph::release(empty);
}

TEST_F(ScanGraphTest, MergePositionsOnLargeGraphsKeepsEveryEdge) {
    // 600 one-letter words; a has a node at every word, b at every second.
    const int words = 600;
    std::string text;
    for (int i = 0; i < words; ++i) text += i ? " a" : "a";
    std::vector<int> pa, pb;
    for (int i = 0; i < words; ++i) pa.push_back(2 * i);
    for (int i = 0; i < words; i += 2) pb.push_back(2 * i);
    pa.push_back((int)text.size());
    pb.push_back((int)text.size());
    TeraScanGraph* a = graph_at(pa, text.c_str());
    TeraScanGraph* b = graph_at(pb, text.c_str());
    for (int i = 0; i + 1 < (int)pa.size(); ++i) {
        // The name is built in a temporary string that dies with the statement, so a copy is put
        // into the graph's arena. Ids i, 1000 + i and 5000 + j come from separate ranges, as i
        // stays below 600.
        if (i % 3 == 0) add(a, i, i + 1, 200, a->mem.strdup(("a" + std::to_string(i)).c_str()), i);
        if (i % 7 == 0 && i + 5 < (int)pa.size()) add(a, i, i + 5, 190, "long", 1000 + i);
    }
    for (int j = 0; j + 1 < (int)pb.size(); ++j) {
        if (j % 2 == 1) {
            // b has a node at every second word, so each of its edges spans two words. Tag 1 keeps
            // them from merging with a's edges, which have tag 0, so the expected outcome is
            // simply the union of both edge sets.
            TeraScanGraph::Edge* e = b->new_edge(j, j + 1, "b", 1, 0, 0);
            e->add_cand(180, make_id_cand(b->mem.strdup(("b" + std::to_string(j)).c_str()), 5000 + j));
        }
    }
    // Taken before the merge, because b is destroyed by it. The entries hold positions and copied
    // strings instead of indices and pointers, so they stay comparable after renumbering.
    std::vector<EdgeAt> want = edges_at(*a), from_b = edges_at(*b);
    want.insert(want.end(), from_b.begin(), from_b.end());
    std::sort(want.begin(), want.end());
    int n = a->merge_positions(b);
    EXPECT_GT(n, 256);
    EXPECT_EQ(n, a->num_nodes);
    EXPECT_EQ(edges_at(*a), want);
    EXPECT_EQ(a->get_node(n - 1)->position, (int)text.size());
    TeraScanGraph::release(a);
}

// ---- Origin ids ----

TEST_F(ScanGraphTest, OriginIdsForAllEdgesAndByTag) {
    TeraScanGraph* g = graph_at({0, 5, 9, 19});
    int tags[] = {0, 1, 2, 7, -3};
    // All edges leave node 0, so the lambda below needs to walk only one list. Targets repeat as
    // 1, 2, 3, 1, 2, but the tags differ, so five separate edges arise with two candidates each.
    for (int k = 0; k < 5; ++k) {
        TeraScanGraph::Edge* e = g->new_edge(0, k % 3 + 1, "e", tags[k], 0, 0);
        e->add_cand(200, make_id_cand("x", k));
        e->add_cand(190, make_id_cand("y", k));
    }
    auto offsets = [&]() {
        std::vector<std::pair<int, int>> out;  // (tag, info_offset) of every candidate
        for (TeraScanGraph::Edge* e = g->get_node(0)->edges; e; e = e->next)
            for (TeraCandGroup* gr = e->result->groups; gr; gr = gr->next)
                for (TeraCand* c = gr->head; c; c = c->next) out.emplace_back(e->tag, c->info_offset);
        std::sort(out.begin(), out.end());
        return out;
    };
    EXPECT_EQ(g->set_origin_id(0), 0);
    for (auto [tag, offset] : offsets()) EXPECT_EQ(offset, 0) << tag;
    // Tag 1 maps to 11 and tag 2 to 22. Entry 0 means no change, and tags 7 and -3 lie outside
    // 0..2.
    int table[] = {0, 11, 22};
    EXPECT_EQ(g->set_origin_ids_by_tag(table, 3), 0);
    // Entry 0 and tags outside the table leave the candidates alone.
    EXPECT_EQ(offsets(),
              (std::vector<std::pair<int, int>>{
                  {-3, 0}, {-3, 0}, {0, 0}, {0, 0}, {1, 11}, {1, 11}, {2, 22}, {2, 22}, {7, 0}, {7, 0}}));
    EXPECT_EQ(g->set_origin_ids_by_tag(nullptr, 3), 0);
    // A nonzero id overwrites what the table set before, so 11 and 22 are replaced as well.
    EXPECT_EQ(g->set_origin_id(5), 0);
    for (auto [tag, offset] : offsets()) EXPECT_EQ(offset, 5) << tag;
    TeraScanGraph::release(g);
}

// ---- Resolving ----

// An id map from one value list per key.
class GraphIdMap {
  public:
    explicit GraphIdMap(const std::vector<std::vector<unsigned>>& table) {
        std::vector<AceBulk::List*> lists;
        for (const auto& values : table) {
            // A key without values is passed to build as a null list, not as a list of length 0.
            AceBulk::List* list = nullptr;
            if (!values.empty()) {
                list = bulk_.alloc((int)values.size());
                std::copy(values.begin(), values.end(), list->values);
            }
            lists.push_back(list);
        }
        EXPECT_EQ(map.build((unsigned)lists.size(), lists.data()), 0);
    }
    AceIdMap map;

  private:
    AceBulk bulk_;
};

std::vector<std::vector<unsigned>> record_table() {
    std::vector<std::vector<unsigned>> t(12);
    t[2] = {5};
    // Keys 4 and 9 share record 12. Resolving works on each edge result by itself, so both
    // candidates keep it in the test below.
    t[4] = {10, 12};
    t[9] = {12, 30};
    t[11] = {0, 3};  // a record list that cannot be merged with others
    return t;
}

TEST_F(ScanGraphTest, ResolveTurnsEntryIdsIntoRecords) {
    GraphIdMap ids(record_table());
    TeraScanGraph* g = graph_at({0, 5, 9});
    add(g, 0, 1, 200, "four", 4);
    add(g, 1, 2, 190, "nine", 9);
    add(g, 0, 2, 180, "two", 2);
    // Each entry id is replaced by its record list: entry 4 becomes {10, 12} with count 2, and
    // entry 2 becomes a list holding just record 5.
    EXPECT_EQ(g->resolve(&ids.map), 0);
    EXPECT_TRUE(g->state & TeraScanGraph::STATE_RESOLVED);
    EXPECT_EQ(contents(*g->find_edge(0, 1, 0, 0, 0)->result),
              (std::vector<CandView>{{200, "four", {10, 12}, 2}}));
    EXPECT_EQ(contents(*g->find_edge(1, 2, 0, 0, 0)->result),
              (std::vector<CandView>{{190, "nine", {12, 30}, 2}}));
    EXPECT_EQ(contents(*g->find_edge(0, 2, 0, 0, 0)->result), (std::vector<CandView>{{180, "two", {5}, 1}}));
    // New edges of a resolved graph are resolved; clear_resolved undoes both.
    TeraResult* fresh = g->new_edge(1, 2, "new", 3, 0, 0)->result;
    EXPECT_TRUE(fresh->flags & TeraResult::FLAG_RESOLVED);
    EXPECT_EQ(g->clear_resolved(), 0u);
    EXPECT_FALSE(fresh->flags & TeraResult::FLAG_RESOLVED);
    EXPECT_FALSE(g->find_edge(0, 1, 0, 0, 0)->result->flags & TeraResult::FLAG_RESOLVED);
    TeraScanGraph::release(g);

    // An edge that cannot be resolved leaves the graph unresolved.
    g = graph_at({0, 5, 9});
    add(g, 0, 1, 200, "four", 4);
    // Two ids force a merge of their record lists, and key 11's list cannot be merged. The call
    // then returns -1 and this candidate keeps its entry ids {4, 11}.
    g->new_edge(1, 2, "bad", 0, 0, 0)->add_cand(190, make_cand(g->mem, "bad", {4, 11}));
    EXPECT_EQ(g->resolve(&ids.map), -1);
    EXPECT_FALSE(g->state & TeraScanGraph::STATE_RESOLVED);
    EXPECT_EQ(contents(*g->find_edge(1, 2, 0, 0, 0)->result),
              (std::vector<CandView>{{190, "bad", {4, 11}, 2}}));
    TeraScanGraph::release(g);
}

class ScanGraphResolveExt : public AceTempDirTest {};

TEST_F(ScanGraphResolveExt, InstantInfosJoinTheRecords) {
    GraphIdMap ids(record_table());
    std::string name = path("ext");
    AceFileMapMem mem(name.c_str(), 16384);
    // info works on the mapped memory through a pointer, so mem is declared first and is destroyed
    // after it.
    AceInstMultiInfo info(&mem, 0);
    ASSERT_EQ(info.create(), 0);
    // Entry 4 has records in both places, which join to {10, 12, 40}. Entry 7 has none in the id
    // map and resolves to {70} from the instant infos alone.
    ASSERT_EQ(info.add_info(4, 40), 0);
    ASSERT_EQ(info.add_info(7, 70), 0);
    TeraScanGraph* g = graph_at({0, 5, 9});
    add(g, 0, 1, 200, "four", 4);
    add(g, 1, 2, 190, "seven", 7);
    EXPECT_EQ(g->resolve_ext(&ids.map, &info), 0);
    EXPECT_TRUE(g->state & TeraScanGraph::STATE_RESOLVED);
    EXPECT_EQ(contents(*g->find_edge(0, 1, 0, 0, 0)->result),
              (std::vector<CandView>{{200, "four", {10, 12, 40}, 3}}));
    EXPECT_EQ(contents(*g->find_edge(1, 2, 0, 0, 0)->result),
              (std::vector<CandView>{{190, "seven", {70}, 1}}));
    TeraScanGraph::release(g);
}

}  // namespace
