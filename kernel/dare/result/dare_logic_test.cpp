/*
 * Tests the parsing of logic strings into trees, the evaluation of those trees and the combination
 * of id sets over them. A DareLogic parses the text and numbers its nodes; a DareLogicEval
 * compiles it, takes a base value and weight for each leaf, and then keeps one values array up to
 * date as leaves change. Expected values come from hand-worked numbers, from recomputing the nodes
 * afresh, from 128-bit arithmetic and, for the sets, from a generated Python script. The order
 * that matters is parse, compile, set_leaf, compute_maxima, base_values, and after that set_value.
 * The plus weight and the tracer switch are shared by the whole process, so tests that change them
 * put them back.
 */
#include "dare/result/dare_logic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "ace/core/tracer.h"
#include "ace/io/file.h"

namespace {

// or(and(a,b),c) and the like; plus-and and plus-or as pand and por.
std::string show(const DareLogicNode* n) {
    // Indexed by the node kind, so the order of the words has to follow the values of the kind
    // constants. The slot for a field stays empty because fields return their own name before the
    // table is used.
    static const char* kinds[] = {"none", "", "and", "or", "por", "pand", "not"};
    if (!n) return "null";
    if (n->kind == DARE_LOGIC_FIELD) return n->name ? n->name : "?";
    std::string s = std::string(kinds[n->kind]) + "(";
    // Children form a linked list through next. The comma is left out before the first child only,
    // so an inner node without children prints as a bare word with empty brackets.
    for (const DareLogicNode* c = n->child; c; c = c->next) s += (c == n->child ? "" : ",") + show(c);
    return s + ")";
}

// Each row parses one text with the strict or permissive setting and compares the return code, the
// tree as printed by show, and whether the reporter heard of a changed node type. The same text
// may stand twice: "(a&b)|c" parses to or(and(a,b),c) when permissive and is refused when strict.
TEST(DareLogic, ParseTable) {
    struct Case {
        const char* text;
        bool permissive;
        int rc;
        const char* tree;
        bool typeChange;
    };
    const Case cases[] = {
        {"(a&b)|c", true, 0, "or(and(a,b),c)", true}, {"(a&b)", false, 0, "and(a,b)", false},
        {"a&b|c", true, 0, "or(a,b,c)", true},        {"(a&b|c)", false, -1, "and()", true},
        {"a&b|c", false, -1, "and()", false},  // text left after the name a
        {"(a&b)|c", false, -1, "and()", false},       {"((x))", true, 0, "x", false},
        {"(a|!b)", true, 0, "or(a,not(b))", false},   {"(a:b)", true, 0, "pand(por(a,b))", false},
        {"a:b", true, 0, "por(a,b)", true},   // a root plus-or, evaluated as an or
        {"(a&a)", true, -1, "and()", false},  // a name used twice
        {"(a,b)", true, -1, "and()", false},  // a comma outside a name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // A new reporter and logic for each row, so that a message or a tree from an earlier row
        // cannot satisfy this one.
        AceCollectReporter rep;
        DareLogic logic;
        EXPECT_EQ(logic.set_logic(c.text, c.permissive, &rep), c.rc);
        std::string tree = show(logic.root());
        if (c.rc < 0) {
            // A text refused during parsing leaves a single node without children, unlike the text
            // that is too short below, which leaves the former tree in place.
            EXPECT_EQ(logic.num_nodes(), 1);
            EXPECT_EQ(logic.root()->child, nullptr);
        } else {
            EXPECT_EQ(tree, c.tree);
        }
        EXPECT_EQ(rep.has("Type of node changed while parsing logic string"), c.typeChange);
    }

    // Too short: refused, the tree kept.
    DareLogic logic;
    ASSERT_EQ(logic.set_logic("(a|b)", true, nullptr), 0);
    EXPECT_EQ(logic.set_logic("ab", true, nullptr), -1);
    EXPECT_EQ(show(logic.root()), "or(a,b)");
    // Ids: the root 0, its children in a row, then their subtrees.
    ASSERT_EQ(logic.set_logic("((a&b)|c)", true, nullptr), 0);
    // The five nodes are the or with id 0, the and with 1, c with 2, a with 3 and b with 4.
    EXPECT_EQ(logic.num_nodes(), 5);
    EXPECT_EQ(logic.find_id("c"), 2);
    EXPECT_EQ(logic.find_id("a"), 3);
    EXPECT_EQ(logic.find_id("b"), 4);
    EXPECT_EQ(logic.find_id("z"), -1);
    const char* names[4];
    // The names come out as a, b, c although c has the lowest id of the three, so a position in
    // this array must not be taken for a node id.
    EXPECT_EQ(logic.get_field_names(names, 4), 3);
    EXPECT_STREQ(names[0], "a");
    EXPECT_STREQ(names[2], "c");
    // add_child refuses a name already in the tree.
    DareLogicNode* root = const_cast<DareLogicNode*>(logic.root());
    EXPECT_EQ(logic.add_child(root, "a"), nullptr);
    EXPECT_NE(logic.add_child(root, "d"), nullptr);
    // A copy is a deep copy.
    DareLogic copy(logic);
    EXPECT_EQ(show(copy.root()), show(logic.root()));
    EXPECT_NE(copy.root(), logic.root());
    // Clearing the copy takes away even its root: no nodes and a null root, where a failed parse
    // still keeps one node.
    copy.clear();
    EXPECT_EQ(copy.num_nodes(), 0);
    EXPECT_EQ(copy.root(), nullptr);
}

// Covers the node limit, the masks of field ids taken from a tree, and the range of the plus
// weight.
TEST(DareLogic, TooManyNodesAndMasks) {
    std::string text = "(f0";
    // Makes 130 different fields under one or, which is 131 nodes with the root. The names have to
    // differ because a name used twice is refused for another reason.
    for (int i = 1; i < 130; i++) text += "|f" + std::to_string(i);
    text += ")";
    AceCollectReporter rep;
    DareLogic big;
    EXPECT_EQ(big.set_logic(text.c_str(), true, &rep), -1);
    EXPECT_TRUE(rep.has("Too many logic nodes found. Some fields might not work properly"));

    // root or(and(a,b), c): ids or 0, and 1, c 2, a 3, b 4.
    DareLogic logic;
    ASSERT_EQ(logic.set_logic("((a&b)|c)", true, nullptr), 0);
    // With true the mask holds the fields below the node at any depth. The ids 0 and 1 belong to
    // the or and the and, so their bits stay clear.
    DareMask all = logic.get_mask(logic.root(), true);
    EXPECT_TRUE(all == (DareMask::bit(2) | DareMask::bit(3) | DareMask::bit(4)));
    // all unset passes on to field and and children only: the root's field
    // c and the and-node's fields give nothing.
    EXPECT_TRUE(logic.get_mask(logic.root(), false).empty());
    DareLogic andLogic;
    ASSERT_EQ(andLogic.set_logic("(a&(b|!c))", true, nullptr), 0);
    // and(a, or(b, not(c))): a 1, or 2, b 3, not 4, c 5.
    EXPECT_TRUE(andLogic.get_mask(andLogic.root(), false) == (DareMask::bit(3) | DareMask::bit(5)));
    int group = -1;
    // The mask is widened to the fields of the group it falls in. b lies in the or with id 2,
    // whose fields are b and c, so bit 3 grows to bits 3 and 5 and group becomes 2.
    DareMask pulled = andLogic.pull_mask(DareMask::bit(3), &group);
    EXPECT_TRUE(pulled == (DareMask::bit(3) | DareMask::bit(5)));
    EXPECT_EQ(group, 2);
    // a with id 1 and b with id 3 have only the root in common, so the group is 0.
    pulled = andLogic.pull_mask(DareMask::bit(1) | DareMask::bit(3), &group);
    EXPECT_EQ(group, 0);

    // 101 and -1 lie outside the percentage range and give back the 80 in force, while 60 is
    // accepted and returned. The last call restores 80, because the weight is static and the
    // worked numbers in other tests depend on it.
    EXPECT_EQ(DareLogic::set_plus_weight(101), 80);
    EXPECT_EQ(DareLogic::set_plus_weight(-1), 80);
    EXPECT_EQ(DareLogic::set_plus_weight(60), 60);
    EXPECT_EQ(DareLogic::set_plus_weight(80), 80);
}

// Compiles a logic with every field counting at weight w[name].
struct Compiled {
    DareLogic logic;
    DareLogicEval eval;
    std::vector<int64_t> values;
    int64_t total = 0;
    // Each leaf is given as name, weight and base value in that order, but set_leaf takes the base
    // value before the weight, so second is passed ahead of first. The checks are EXPECT and not
    // ASSERT because a fatal assertion returns from its function, which GoogleTest does not allow
    // in a constructor. The empty mask compiles all fields.
    Compiled(const char* text, const std::vector<std::pair<const char*, std::pair<int, int64_t>>>& leaves) {
        EXPECT_EQ(logic.set_logic(text, true, nullptr), 0);
        EXPECT_EQ(eval.compile(logic, DareMask()), 0);
        for (auto& [name, wb] : leaves)
            EXPECT_EQ(eval.set_leaf(logic.find_id(name), wb.second, wb.first, DareLogicEval::FLAG_COUNTS), 0);
        // The maxima need the leaf weights, and the base values need the weights of the inner
        // nodes, so the leaves come first and base_values last. total receives the weight of the
        // root.
        eval.compute_maxima(&total);
        eval.order_leaves();
        values.assign(size_t(eval.num_values()), 0);
        eval.base_values(values.data());
    }
    // The values array is indexed by compiled position, not by node id, so an id always goes
    // through position first.
    int64_t at(const char* name) { return values[size_t(eval.position(logic.find_id(name)))]; }
    int64_t weight_at(int pos) { return eval.node_at(pos).weight; }
};

// Works through each kind of node with small numbers: the plus pair, or, not, and, a sum of vetoes
// and a plus-or left at the root.
TEST(DareLogicEval, Values) {
    // Plus logic: a weight 10 at 200, b weight 30 at 100, plus weight 80.
    Compiled plus("(a:b)", {{"a", {10, 10 * 200}}, {"b", {30, 30 * 100}}});
    ASSERT_EQ(plus.eval.num_nodes(), 4);  // root and its single child collapse into the plus-and
    EXPECT_EQ(plus.eval.node_at(0).kind, DARE_LOGIC_PLUS_AND);
    EXPECT_EQ(plus.eval.node_at(1).kind, DARE_LOGIC_PLUS_OR);
    EXPECT_EQ(plus.weight_at(1), 30);
    // The plus-and weight mixes the largest weight and the mean weight at 80 to 20: (30 * 80 + 40
    // / 2 * 20) / 100 = 28.
    EXPECT_EQ(plus.weight_at(0), 28);
    EXPECT_EQ(plus.total, 28);
    // The plus-or takes the better child after scaling both to weight 30: a gives 2000 * 30 / 10 =
    // 6000 and b stays at 3000.
    EXPECT_EQ(plus.values[1], 6000);
    // The best child has quality 6000 / 30 = 200 and the weighted mean is 5000 / 40 = 125. At 80
    // to 20 that is 160 + 25 = 185, and times the weight 28 it is 5180.
    EXPECT_EQ(plus.values[0], 5180);
    EXPECT_EQ(plus.values[0] / plus.total, 185);

    // Or of weights 10 and 20 at 10 x 100 and 20 x 50: 2000 at weight 20.
    Compiled orLogic("(a|b)", {{"a", {10, 1000}}, {"b", {20, 1000}}});
    EXPECT_EQ(orLogic.total, 20);
    EXPECT_EQ(orLogic.eval.root_value(orLogic.values.data()), 2000);

    // Not over a field of weight 5: base 0 under the not, 1275; 976 after 300.
    Compiled notLogic("(!a)", {{"a", {5, 777}}});
    // The 777 passed to set_leaf is replaced by 0 for a leaf under a not, so the unknown field
    // leaves the not at its highest value, 255 * 5 = 1275.
    EXPECT_EQ(notLogic.eval.node_at(notLogic.eval.position(notLogic.logic.find_id("a"))).baseValue, 0);
    EXPECT_EQ(notLogic.values[0], 1275);
    ASSERT_EQ(notLogic.eval.set_value(notLogic.values.data(), notLogic.logic.find_id("a"), 300), 0);
    EXPECT_EQ(notLogic.values[0], 976);

    // A leaf set to its base value stores base + 1 and so is known.
    Compiled andLogic("(a&b)", {{"a", {10, 500}}, {"b", {10, 700}}});
    int a = andLogic.logic.find_id("a");
    // A leaf counts as unknown as long as its entry equals its base value. This is why set_value
    // stores 501 when 500 is given for a leaf whose base is 500, and why the and then sums 501 +
    // 700 = 1201.
    EXPECT_EQ(andLogic.eval.first_unknown_early(andLogic.values.data()), andLogic.logic.find_id("b"));
    andLogic.eval.set_value(andLogic.values.data(), a, 500);
    EXPECT_EQ(andLogic.at("a"), 501);
    EXPECT_EQ(andLogic.values[0], 1201);
    EXPECT_EQ(andLogic.eval.set_leaf(0, 1, 1, 1), -1);  // not a leaf
    EXPECT_EQ(andLogic.eval.set_value(andLogic.values.data(), 99, 1), -1);
    // Late leaves: reset once, then -2.
    EXPECT_EQ(andLogic.eval.first_unknown_late(andLogic.values.data()), -1);
    EXPECT_EQ(andLogic.eval.reset_late_leaves(andLogic.values.data()), 1);
    EXPECT_EQ(andLogic.eval.reset_late_leaves(andLogic.values.data()), 0);
    EXPECT_EQ(andLogic.eval.first_unknown_late(andLogic.values.data()), -2);

    // Ten vetoed fields at weight 255 keep the record sunk.
    std::string text = "(f0";
    for (int i = 1; i < 10; i++) text += "&f" + std::to_string(i);
    text += ")";
    std::vector<std::string> names;
    for (int i = 0; i < 10; i++) names.push_back("f" + std::to_string(i));
    std::vector<std::pair<const char*, std::pair<int, int64_t>>> leaves;
    // Pointers are taken only after names is complete. Growing the vector moves its strings, and a
    // short string keeps its characters inside the object, so an earlier c_str() would dangle.
    for (auto& n : names) leaves.push_back({n.c_str(), {255, 0}});
    Compiled vetoes(text.c_str(), leaves);
    for (auto& n : names)
        vetoes.eval.set_value(vetoes.values.data(), vetoes.logic.find_id(n.c_str()), -1000000LL * 255);
    // The sum is -2550000000, below the smallest 32-bit integer, so it holds only if the values
    // are added in 64 bits.
    EXPECT_EQ(vetoes.values[0], -10LL * 1000000 * 255);

    // A root plus-or (no plus-and) evaluates as an or.
    Compiled rootPlus("a:b", {{"a", {10, 1000}}, {"b", {20, 1000}}});
    EXPECT_EQ(rootPlus.values[0], 2000);
    // a becomes 1500 * 20 / 10 = 3000 at the weight of the node and overtakes b with 1000.
    rootPlus.eval.set_value(rootPlus.values.data(), rootPlus.logic.find_id("a"), 1500);
    EXPECT_EQ(rootPlus.values[0], 3000);
}

// Checks the order in which leaves are offered for evaluation, given their weights and flags.
TEST(DareLogicEval, LeafOrder) {
    DareLogic logic;
    ASSERT_EQ(logic.set_logic("(a&b&c&d&e)", false, nullptr), 0);
    DareLogicEval eval;
    ASSERT_EQ(eval.compile(logic, DareMask()), 0);
    int f = DareLogicEval::FLAG_COUNTS;
    eval.set_leaf(logic.find_id("a"), 10, 50, f);
    eval.set_leaf(logic.find_id("b"), 10, 100, f | DareLogicEval::FLAG_INTERVAL);
    eval.set_leaf(logic.find_id("c"), 10, 50, f | DareLogicEval::FLAG_LATE);
    eval.set_leaf(logic.find_id("d"), 20, 55, f);
    eval.set_leaf(logic.find_id("e"), 10, 90, f | DareLogicEval::FLAG_MINIMUM);
    ASSERT_EQ(eval.order_leaves(), 0);
    // b with weight 100 leads, then d with 55 and a with 50. e comes last in spite of its weight
    // of 90 because it carries FLAG_MINIMUM, and c is missing because FLAG_LATE moves it to the
    // other list. Both lists end with -1.
    std::vector<int> want{logic.find_id("b"), logic.find_id("d"), logic.find_id("a"), logic.find_id("e"), -1};
    EXPECT_EQ(eval.early_leaves(), want);
    EXPECT_EQ(eval.late_leaves(), (std::vector<int>{logic.find_id("c"), -1}));
}

// A fresh computation from the current leaf values: children sit at higher
// positions than their parents.
std::vector<int64_t> fresh(const DareLogicEval& eval, const std::vector<int64_t>& values) {
    // Copying the whole array keeps the leaves and any entry the loop does not compute, so a
    // caller can compare complete arrays.
    std::vector<int64_t> v = values;
    // Running from the highest position down has each child ready before its parent reads it.
    for (int p = eval.num_nodes() - 1; p >= 0; p--)
        if (eval.node_at(p).kind != DARE_LOGIC_FIELD) v[size_t(p)] = eval.node_value(p, v.data());
    return v;
}

// A logic parsed and compiled over all its fields, with its field names.
struct Parsed {
    DareLogic logic;
    DareLogicEval eval;
    const char* names[16] = {};
    int nf = 0;
    bool ok = false;  // parsed and compiled
    explicit Parsed(const char* text) {
        // compile runs only after a successful parse. A failure leaves ok false and nf at 0, and
        // the tests assert ok before they go on.
        ok = logic.set_logic(text, true, nullptr) == 0 && eval.compile(logic, DareMask()) == 0;
        if (ok) nf = logic.get_field_names(names, 16);
    }
};

// After each random change the array that set_value and reset_leaves updated in place must equal a
// full recomputation by fresh. The seed is fixed, so a failing step can be repeated.
TEST(DareLogicEval, PropagationEqualsFreshValues) {
    const char* logics[] = {"((a&b)|(c:d:e)|!f)", "(a|b|c)", "((a:b)&(c|!(d&e)))", "(a&(b|(c:d)))"};
    std::mt19937 rng(36);
    for (const char* text : logics) {
        SCOPED_TRACE(text);
        Parsed parsed(text);
        ASSERT_TRUE(parsed.ok);
        // The binding goes by the order of the members in Parsed, so moving a member there changes
        // what these names refer to.
        auto& [logic, eval, names, nf, ok] = parsed;
        std::vector<int> ids;
        for (int i = 0; i < nf; i++) {
            ids.push_back(logic.find_id(names[i]));
            int w = 1 + int(rng() % 255);
            ASSERT_EQ(eval.set_leaf(ids.back(), int64_t(rng() % 256) * w, w, DareLogicEval::FLAG_COUNTS), 0);
        }
        int64_t total;
        eval.compute_maxima(&total);
        std::vector<int64_t> values(size_t(eval.num_values()));
        eval.base_values(values.data());
        ASSERT_EQ(values, fresh(eval, values));
        for (int step = 0; step < 400; step++) {
            int k = int(rng() % ids.size());
            if (rng() % 5 == 0) {
                // About one step in five resets a random subset. The mask has one bit for each
                // entry of ids, so with six fields it is cut to the lowest six bits.
                eval.reset_leaves(values.data(), rng() & ((uint64_t(1) << ids.size()) - 1), ids.data(),
                                  int(ids.size()));
            } else {
                int64_t w = eval.node_at(eval.position(ids[size_t(k)])).weight;
                // A leaf value is a quality from 0 to 255 times the weight. About one in seven is
                // a veto instead, far enough below zero to outweigh the other leaves.
                int64_t v = rng() % 7 == 0 ? -1000000 * w : int64_t(rng() % 256) * w;
                eval.set_value(values.data(), ids[size_t(k)], v);
            }
            ASSERT_EQ(values, fresh(eval, values)) << "step " << step;
        }
        // Every leaf back at its base value gives the base values again.
        eval.reset_leaves(values.data(), ~uint64_t(0), ids.data(), int(ids.size()));
        std::vector<int64_t> base(values.size());
        eval.base_values(base.data());
        EXPECT_EQ(values, base);
    }
}

// Checks that root_rises_with names the leaves not under a not, and that for those the root never
// falls as the leaf goes up. In "((a:b)&(c|!(d&e)))" these are a, b and c.
TEST(DareLogicEval, RootRisesWithTheLeavesOutsideNotNodes) {
    struct Case {
        const char* logic;
        const char* rising;  // the leaves the root rises with
    } cases[] = {{"((a&b)|(c:d:e)|!f)", "abcde"},
                 {"((a:b)&(c|!(d&e)))", "abc"},
                 {"(a&(b|(c:d)))", "abcd"},
                 {"((a:b:c))", "abc"}};
    std::mt19937 rng(7);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.logic);
        Parsed parsed(k.logic);
        ASSERT_TRUE(parsed.ok);
        auto& [logic, eval, names, nf, ok] = parsed;
        for (int i = 0; i < nf; i++) {
            const int w = i == 1 ? 0 : 1 + int(rng() % 100);  // a leaf of weight 0 counts for nothing
            ASSERT_EQ(eval.set_leaf(logic.find_id(names[i]), 128 * w, w, DareLogicEval::FLAG_COUNTS), 0);
        }
        int64_t total;
        eval.compute_maxima(&total);
        std::vector<int64_t> values(size_t(eval.num_values()));
        for (int i = 0; i < nf; i++) {
            const int id = logic.find_id(names[i]);
            const bool rising = std::strchr(k.rising, names[i][0]) != nullptr;
            EXPECT_EQ(eval.root_rises_with(id), rising) << names[i];
            // Leaves under a not are only checked for the answer; sweeping them upwards would push
            // the root down.
            if (!rising) continue;
            // The other leaves at random values, vetoes among them; the leaf
            // swept upwards: the root never falls.
            for (int round = 0; round < 50; round++) {
                // Starts every round from the base values so that nothing set in the round before
                // remains.
                eval.base_values(values.data());
                for (int j = 0; j < nf; j++) {
                    if (j == i) continue;
                    const int other = logic.find_id(names[j]);
                    const int64_t w = eval.node_at(eval.position(other)).weight;
                    eval.set_value(values.data(), other,
                                   rng() % 9 == 0 ? -1000000 * w : int64_t(rng() % 256) * w);
                }
                const int64_t w = eval.node_at(eval.position(id)).weight;
                // The lowest 64-bit value lets the first step of the sweep pass whatever the root
                // holds.
                int64_t before = INT64_MIN;
                // The sweep passes closely around 128 * w because that is the base value, which is
                // stored one higher. At weight 1 both 128 and 129 are then stored as 129, so the
                // root may stand still there but not drop.
                for (int64_t v :
                     {-1000000 * w, int64_t(0), 40 * w, 127 * w, 128 * w, 129 * w, 200 * w, 255 * w}) {
                    eval.set_value(values.data(), id, v);
                    ASSERT_GE(eval.root_value(values.data()), before) << names[i] << " at " << v;
                    before = eval.root_value(values.data());
                }
            }
        }
        EXPECT_FALSE(eval.root_rises_with(0));  // the root is no leaf
    }
    // A negative weight, and the two-step update of the plus logic, refuse.
    Compiled negative("(a&b)", {{"a", {-5, 0}}, {"b", {10, 0}}});
    EXPECT_FALSE(negative.eval.root_rises_with(negative.logic.find_id("a")));
    EXPECT_TRUE(negative.eval.root_rises_with(negative.logic.find_id("b")));
    // The switch is on only while the constructor runs and off again before the question is asked,
    // so it takes effect when the logic is set up, not when it is queried.
    AceTracer::set("TWO_STEP_PLUS_LOGIC", 1);
    Compiled plus("(a:b)", {{"a", {10, 0}}, {"b", {30, 0}}});
    AceTracer::set("TWO_STEP_PLUS_LOGIC", 0);
    EXPECT_FALSE(plus.eval.root_rises_with(plus.logic.find_id("a")));
}

// The flat plus form (a plus-and over the plus-or of its leaves) gives its
// root from the leaves alone: equal to the nodes' rules for random leaf
// values (vetoes, leaves of weight 0 or not counting among them), weights
// alike, apart and past 32 bits, and several plus weights; every other form,
// and the two-step update, is not flat.
TEST(DareLogicEval, FlatPlusRootEqualsThePropagatedRoot) {
    struct Shape {
        const char* logic;
        bool flat;
    };
    const Shape shapes[] = {{"(a:b:c:d)", true},      {"((a:b))", true},  {"(a:b:c:d:e:f:g)", true},
                            {"((a&b):c:d)", false},   {"(a&b&c)", false}, {"a:b", false},
                            {"((a:b)&(c:d))", false}, {"(a|b|c)", false}};
    std::mt19937 rng(41);
    const int previous = DareLogic::get_plus_weight();
    for (const int plusWeight : {0, 30, 80, 100}) {
        // Set before the logic is compiled and its maxima computed, since the plus weight enters
        // the weight of the plus-and.
        DareLogic::set_plus_weight(plusWeight);
        for (const Shape& k : shapes) {
            SCOPED_TRACE(std::string(k.logic) + " at plus weight " + std::to_string(plusWeight));
            Parsed parsed(k.logic);
            ASSERT_TRUE(parsed.ok);
            auto& [logic, eval, names, nf, ok] = parsed;
            for (int i = 0; i < nf; i++) {
                // The second leaf has weight 0, about a quarter of the others get a power of two
                // from 2^20 to 2^33, and the rest lie between 1 and 100. Small and huge weights
                // thus meet under one node.
                const int64_t w = i == 1           ? 0
                                  : rng() % 4 == 0 ? int64_t(1) << (20 + rng() % 14)
                                                   : 1 + rng() % 100;
                const int flags =
                    i == 2 ? 0 : DareLogicEval::FLAG_COUNTS;  // the third leaf counts for nothing
                ASSERT_EQ(eval.set_leaf(logic.find_id(names[i]), int64_t(rng() % 256) * w, w, flags), 0);
            }
            int64_t total;
            eval.compute_maxima(&total);
            // For a flat form this is the position of the first leaf, and the leaves follow each
            // other from there, which is why flat_plus_root can work from a single pointer. Other
            // forms give -1 and have nothing more to compare.
            const int first = eval.flat_plus_first();
            EXPECT_EQ(first >= 0, k.flat);
            if (first < 0) continue;
            ASSERT_EQ(eval.flat_plus_leaves(), nf);
            std::vector<int64_t> values(size_t(eval.num_values()));
            for (int round = 0; round < 300; round++) {
                eval.base_values(values.data());
                // Some leaves set, the others left at their base values.
                for (int i = 0; i < nf; i++) {
                    // About a third of the leaves stay unknown in each round, so base values take
                    // part in the comparison too.
                    if (rng() % 3 == 0) continue;
                    const int id = logic.find_id(names[i]);
                    const int64_t w = eval.node_at(eval.position(id)).weight;
                    eval.set_value(values.data(), id,
                                   rng() % 9 == 0 ? -1000000 * w : int64_t(rng() % 256) * w);
                }
                // The propagation (which takes the flat form too) and the
                // flat root both equal the nodes' rules applied afresh.
                const std::vector<int64_t> rule = fresh(eval, values);
                ASSERT_EQ(values, rule) << "round " << round;
                EXPECT_EQ(eval.flat_plus_root(values.data() + first), rule[0]) << "round " << round;
            }
        }
    }
    // Puts back the weight read at the start, because it applies to logics in other tests as well.
    DareLogic::set_plus_weight(previous);
    AceTracer::set("TWO_STEP_PLUS_LOGIC", 1);
    Compiled twoStep("(a:b)", {{"a", {10, 0}}, {"b", {30, 0}}});
    AceTracer::set("TWO_STEP_PLUS_LOGIC", 0);
    EXPECT_EQ(twoStep.eval.flat_plus_first(), -1);
}

TEST(DareLogicEval, CompileSubset) {
    DareLogic logic;
    // or(and(a,b), c): with only a and c active, the and collapses into a.
    ASSERT_EQ(logic.set_logic("((a&b)|c)", true, nullptr), 0);
    DareLogicEval eval;
    // The mask is made of node ids, here 3 for a and 2 for c.
    ASSERT_EQ(eval.compile(logic, DareMask::bit(logic.find_id("a")) | DareMask::bit(logic.find_id("c"))), 0);
    // The or, a and c remain. a moves up into the place of the and, so its parent is the root at
    // position 0.
    EXPECT_EQ(eval.num_nodes(), 3);
    EXPECT_EQ(eval.position(logic.find_id("b")), -1);
    EXPECT_EQ(eval.position(1), -1);  // the and-node's id is gone
    int pa = eval.position(logic.find_id("a"));
    ASSERT_GE(pa, 0);
    EXPECT_EQ(eval.node_at(pa).kind, DARE_LOGIC_FIELD);
    EXPECT_EQ(eval.node_at(pa).parent, 0);
    EXPECT_EQ(eval.node_at(0).numChildren, 2);
}

// Checks the update that adjusts the plus-and by differences instead of computing it anew.
TEST(DareLogicEval, TwoStepPlusLogic) {
    AceTracer::set("TWO_STEP_PLUS_LOGIC", 1);
    Compiled plus("(a:b)", {{"a", {10, 10 * 200}}, {"b", {30, 30 * 100}}});
    AceTracer::set("TWO_STEP_PLUS_LOGIC", 0);
    // b rises from 100 to 200: the sum grows by 3000, the maximum by 0.
    ASSERT_EQ(plus.eval.set_value(plus.values.data(), plus.logic.find_id("b"), 30 * 200), 0);
    EXPECT_EQ(plus.values[1], 6000);
    // The share of the sum is 20 percent: 3000 * 20 / 40 = 1500, and 1500 * 28 / 100 = 420. The
    // result 5600 is 28 * 200, as it should be with both fields at quality 200.
    EXPECT_EQ(plus.values[0], 5180 + 3000 * 20 / 40 * 28 / 100);
}

// The or and plus values in 128-bit arithmetic, the reference for the
// propagation's shortcuts (children at the node's own weight, products that
// fit in 64 bits): weights alike, apart, and so large that the products need
// more than 64 bits; vetoed children among them.
TEST(DareLogicEval, OrAndPlusValuesAsInWideArithmetic) {
    // __extension__ keeps the compiler from warning about the non-standard 128-bit type in
    // pedantic mode.
    __extension__ typedef __int128 Wide;
    const int plusWeight = 80;
    const int previous = DareLogic::set_plus_weight(plusWeight);
    struct Case {
        int64_t wa, wb;
    };
    const Case cases[] = {{100, 100}, {10, 30}, {int64_t(1) << 24, 3}, {7, int64_t(1) << 30}};
    std::mt19937 rng(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.wa) + " " + std::to_string(c.wb));
        const int64_t w = std::max(c.wa, c.wb), sum = c.wa + c.wb;
        Compiled orLogic("(a|b)", {{"a", {0, 0}}, {"b", {0, 0}}});
        Compiled plus("(a:b)", {{"a", {0, 0}}, {"b", {0, 0}}});
        for (Compiled* l : {&orLogic, &plus}) {
            // Weights above int range: set the leaves directly.
            ASSERT_EQ(l->eval.set_leaf(l->logic.find_id("a"), 0, c.wa, DareLogicEval::FLAG_COUNTS), 0);
            ASSERT_EQ(l->eval.set_leaf(l->logic.find_id("b"), 0, c.wb, DareLogicEval::FLAG_COUNTS), 0);
            // The constructor worked with weights of 0, so the inner weights and the base values
            // have to be computed again after the leaves change.
            l->eval.compute_maxima(&l->total);
            l->eval.base_values(l->values.data());
        }
        // The same mix of largest and mean weight as in the Values test; weights 10 and 30 give 28
        // again.
        const int64_t plusAndWeight = (w * plusWeight + sum / 2 * (100 - plusWeight)) / 100;
        ASSERT_EQ(plus.total, plusAndWeight);
        for (int step = 0; step < 50; step++) {
            // The quality starts at 1 because 0 is the base value here: it would be stored as 1,
            // and the reference below, which uses va itself, would differ.
            const int64_t va = rng() % 9 == 0 ? -1000000 * c.wa : int64_t(1 + rng() % 255) * c.wa;
            const int64_t vb = rng() % 9 == 0 ? -1000000 * c.wb : int64_t(1 + rng() % 255) * c.wb;
            for (Compiled* l : {&orLogic, &plus}) {
                l->eval.set_value(l->values.data(), l->logic.find_id("a"), va);
                l->eval.set_value(l->values.data(), l->logic.find_id("b"), vb);
            }
            // Brings each child to the weight of the node. The product is formed in 128 bits since
            // a veto times a weight of 2^30 twice over does not fit in 64.
            const int64_t ha = int64_t(Wide(va) * w / c.wa), hb = int64_t(Wide(vb) * w / c.wb);
            const int64_t best = std::max(ha, hb);
            EXPECT_EQ(orLogic.values[0], best) << "step " << step;
            // Best child and weighted mean are put over the common denominator sum * w * 100, so
            // rounding happens once, at the end. With weights 10 and 30 and values 2000 and 3000
            // this is 28 * (3000000 + 19200000) / 120000 = 5180.
            const Wide num = Wide(plusAndWeight) *
                             (Wide(w) * (100 - plusWeight) * (va + vb) + Wide(best) * plusWeight * sum);
            EXPECT_EQ(plus.values[0], int64_t(num / (Wide(sum) * w * 100))) << "step " << step;
        }
    }
    DareLogic::set_plus_weight(previous);
}

// ---- Record sets against python sets ----

std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t k;
    while ((k = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, k);
    pclose(p);
    return out;
}

// Writes a list the way Python prints a sorted list, so the two can be compared as text. An absent
// list gives "None" and an empty one "[]"; the two mean different things to the logic.
std::string show_set(const DastInfoList& l) {
    if (l.is_absent()) return "None";
    AceAttach arena;
    const uint32_t* ids = nullptr;
    int n = l.expand_ids(&ids, &arena);
    std::string s = "[";
    for (int i = 0; i < n; i++) s += (i ? ", " : "") + std::to_string(ids[i]);
    return s + "]";
}

// Runs 120 random selections on one tree and compares the root set after each with the same
// expression on Python sets. lists and known carry the state from step to step, so an error in an
// incremental update also shows in later steps.
TEST(DareLogic, SelectAgainstPythonSets) {
    const char* python = "/usr/bin/python3";
    ASSERT_TRUE(AceFile::exists(python)) << "python3 (Debian package python3) is missing: " << python;
    DareLogic logic;
    // or(and(a, not(b)), c)
    ASSERT_EQ(logic.set_logic("((a&!b)|c)", true, nullptr), 0);
    const char* fields[] = {"a", "b", "c"};
    const uint32_t limit = 40;
    std::mt19937 rng(3636);
    AceAttach arena;
    std::vector<std::vector<uint32_t>> store;
    // The arrays stay in store until the test ends, so the pointers given to init_kind remain
    // valid while later steps use the lists.
    store.reserve(1000);
    std::vector<DastInfoList> lists(size_t(logic.num_nodes()));
    DareMask known;
    std::ostringstream script;
    // None stands for a field without a selection and is skipped by AND and OR instead of emptying
    // the result. NOT is the complement within 1 to 39, as the limit of 40 is itself excluded.
    script
        << "L=" << limit << "\n"
        << "def AND(*x):\n x=[s for s in x if s is not None]\n return set.intersection(*x) if x else None\n"
        << "def OR(*x):\n x=[s for s in x if s is not None]\n return set.union(*x) if x else None\n"
        << "def NOT(x):\n return None if x is None else set(range(1,L))-x\n"
        << "def show(s):\n print('None' if s is None else sorted(s))\n";
    std::string current[3] = {"None", "None", "None"};
    std::vector<std::string> ours;
    for (int step = 0; step < 120; step++) {
        int f = int(rng() % 3);
        int id = logic.find_id(fields[f]);
        DastInfoList root;
        // 0 to 2 select single ids, 3 selects ranges, 4 removes the field's selection and 5
        // computes the root again from what is known.
        int op = int(rng() % 6);
        if (op < 4) {
            std::vector<uint32_t> v;
            bool asRanges = op == 3;
            for (uint32_t x = 1 + rng() % 4; x < limit; x += 1 + rng() % 6) {
                v.push_back(x);
                // A range is stored as a start and an end that is not included: 2, 5, 7, 9 means
                // 2, 3, 4, 7 and 8. The next start is at least one above the last end, so ranges
                // stay ascending and apart.
                if (asRanges) v.push_back(x += 1 + rng() % 4);
            }
            if (asRanges && v.size() % 2) v.pop_back();
            store.push_back(v);
            DastInfoList l;
            l.init_kind(int(store.back().size()), store.back().data(), asRanges);
            known = logic.select(&root, lists.data(), known, id, l, limit, &arena);
            std::string py = "set()";
            if (!v.empty()) {
                // Builds one Python expression. The doubled brackets let the comprehension bind
                // the whole array to v, so that it can index the pairs.
                py = "set().union(*(";
                py += asRanges ? "range(v[i],v[i+1]) for v in [[" : "[x] for x in [";
                for (size_t i = 0; i < v.size(); i++) py += (i ? "," : "") + std::to_string(v[i]);
                py += asRanges ? "]] for i in range(0,len(v),2)))" : "]))";
            }
            current[f] = py;
        } else if (op == 4) {
            known = logic.unselect(&root, lists.data(), known, id, limit, &arena);
            current[f] = "None";
        } else {
            // No selection changes here, so current stays as it is and the root must match the
            // same expression again.
            known = logic.select_all(&root, lists.data(), known, limit, &arena);
        }
        ours.push_back(show_set(root));
        // One line is printed for each step, so line i of the output belongs to ours[i].
        script << "show(OR(AND(" << current[0] << ",NOT(" << current[1] << "))," << current[2] << "))\n";
    }
    std::string path = ::testing::TempDir() + "dare_logic_select.py";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Python opens it.
    std::ofstream(path) << script.str();
    std::istringstream lines(run(std::string(python) + " " + path));
    size_t i = 0;
    for (std::string line; std::getline(lines, line); i++) {
        // Stops on surplus output before ours is read past its end; the check after the loop
        // catches missing lines.
        ASSERT_LT(i, ours.size());
        EXPECT_EQ(ours[i], line) << "step " << i;
    }
    EXPECT_EQ(i, ours.size()) << "python3 printed fewer lines";
}

TEST(AcePtrArray, Resize) {
    AcePtrArray a;
    ASSERT_EQ(ace_ptr_array_resize(&a, 3), 0);
    EXPECT_EQ(a.count, 3);
    EXPECT_EQ(a.capacity, 3);
    int x = 0;
    a.items[1] = &x;
    ASSERT_EQ(ace_ptr_array_resize(&a, 4), 0);
    // Growing to 4 reserves room for 6. The old pointers are kept and the new slot is null.
    EXPECT_EQ(a.capacity, 6);
    EXPECT_EQ(a.items[1], &x);
    EXPECT_EQ(a.items[3], nullptr);
    ASSERT_EQ(ace_ptr_array_resize(&a, 2), 0);
    // A smaller size succeeds but changes nothing: the count stays at 4. A negative size is
    // refused.
    EXPECT_EQ(a.count, 4);
    EXPECT_EQ(ace_ptr_array_resize(&a, -1), -1);
    ace_ptr_array_free(&a);
    EXPECT_EQ(a.items, nullptr);
}

}  // namespace
