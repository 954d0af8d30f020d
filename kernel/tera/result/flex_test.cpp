/*
 * Checks the flex evaluator on small graphs built from blank-separated words, first with scores
 * worked out by hand, then on 300 random graphs against a slow direct evaluation of each record. A
 * graph gets its candidates first, then a part cache is filled from it, because cache_graph reads
 * the edges as they are at that moment. The evaluator takes the window and the caches and writes
 * ranked candidates to a TeraResult, which is read back as a map from record to score. Config,
 * graph and caches are held by pointer, so each test keeps them alive beside the evaluator.
 */
#include "tera/result/flex.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tera/compare/eval.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

// A graph over blank-separated words: one node per word start and one at the end.
std::unique_ptr<TeraScanGraph> words_graph(const std::string& text) {
    auto g = std::make_unique<TeraScanGraph>(TeraScanGraph::CHAR_POSITIONS, text.c_str(), 128, 1000, 255, 0);
    std::vector<int> starts;
    // A word start is a non-blank after a blank or at the beginning, so double blanks add no node:
    // "aa bb" gives positions 0, 3 and the end 5, hence two words and three nodes.
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] != ' ' && (i == 0 || text[i - 1] == ' ')) starts.push_back(int(i));
    starts.push_back(int(text.size()));
    g->alloc_nodes(int(starts.size()));
    for (size_t i = 0; i < starts.size(); ++i) g->set_node_position(int(i), starts[i]);
    return g;
}

// Adds a candidate with a copy of infos (one info inline) on edge from -> to.
void add(TeraScanGraph* g, int from, int to, int tag, int quality, const std::string& s,
         std::vector<unsigned> infos) {
    // An edge with the same ends and tag is reused, so repeated calls put several candidates on
    // one edge. The string and the info list come from the arena of the edge's result and so last
    // as long as the candidate is reachable there.
    TeraScanGraph::Edge* e = g->find_edge(from, to, tag, 0, 0);
    if (!e) e = g->new_edge(from, to, s.c_str(), tag, 0, 0);
    ASSERT_NE(e, nullptr);
    TeraCand* c = new TeraCand();
    const char* str = e->result->arena.strdup(s.c_str());
    if (infos.size() == 1) {
        TeraCand::init_single(c, infos[0], str);
    } else {
        // The extra 4 bytes keep the request above zero for an empty list, which is then passed on
        // as null with count 0.
        unsigned* a = static_cast<unsigned*>(e->result->arena.malloc(int64_t(infos.size()) * 4 + 4));
        std::copy(infos.begin(), infos.end(), a);
        TeraCand::init_list(c, int(infos.size()), infos.empty() ? nullptr : a, str);
    }
    // ASSERT returns from this helper only; the calling test goes on after a failure here.
    ASSERT_EQ(e->add_cand(quality, c), 1);
}

// The temporary string dies at the end of the statement, so the name is copied into the arena
// before its pointer is returned.
const char* record_name(unsigned id, AceAttach* arena) {
    return arena->strdup(("rec" + std::to_string(id)).c_str());
}

// (record, score) of every candidate.
std::map<unsigned, int> scores(TeraResult& r) {
    // The score is the quality of the group a candidate sits in. A record found in two groups
    // would keep the score of the later one.
    std::map<unsigned, int> out;
    for (TeraCandGroup* g = r.groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next) out[c->first_info()] = g->quality;
    return out;
}

TEST(TeraFlexTest, ConfigSettersRefuseBadParts) {
    TeraFlexConfig c;
    // The number of parts is still 0 here, so even part 0 is refused; weights can be set only
    // after set_num_parts.
    EXPECT_EQ(c.set_weight(0, 1), -1);
    EXPECT_EQ(c.set_num_parts(65), -1);
    EXPECT_EQ(c.set_num_parts(2), 0);
    EXPECT_EQ(c.set_num_parts(3), -1);  // only once
    EXPECT_EQ(c.set_weight(1, 1000), 0);
    EXPECT_EQ(c.set_weight(1, 1001), -1);
    EXPECT_EQ(c.set_weight(2, 1), -1);
    EXPECT_EQ(c.set_active(-1, true), -1);
    EXPECT_EQ(c.set_query_side(2, true), -1);
    EXPECT_EQ(c.set_bounds(1, true), 0);
    EXPECT_EQ(c.parts[1].bounds, 1);
    TeraFlexEval flex(&c);
    TeraFlexCache cache(nullptr);
    EXPECT_EQ(flex.set_part_cache(&cache, 2), -1);
    EXPECT_EQ(flex.set_part_cache(&cache, 1), 0);
}

TEST(TeraFlexTest, WindowNodeCount) {
    TeraFlexConfig c;
    c.set_num_parts(1);
    TeraFlexEval flex(&c);
    auto small = words_graph("a b c");
    // "a b c" has 4 nodes, so offset 5 gives 4 - 1 - 5 = -2, which is raised to 0. The 100 nodes
    // below give 99, cut to 64, and from offset 40 they give 59.
    flex.set_window(small.get(), 5);
    EXPECT_EQ(flex.node_count(), 0);
    std::string text;
    for (int i = 0; i < 99; ++i) text += "w ";
    auto big = words_graph(text);
    ASSERT_EQ(big->num_nodes, 100);
    flex.set_window(big.get(), 0);
    EXPECT_EQ(flex.node_count(), 64);
    flex.set_window(big.get(), 40);
    EXPECT_EQ(flex.node_count(), 59);
}

TEST(TeraFlexTest, CacheEntriesAndGraph) {
    TeraFlexCache cache(nullptr);
    // The empty index function makes the record id itself the list index, so ids 0 to 9 fit and 10
    // is the first one refused.
    cache.init(10, {});
    EXPECT_EQ(cache.add_entry(10, 0, 1, 200), -1);
    EXPECT_EQ(cache.add_entry(3, 0, 1, 200), 0);
    EXPECT_EQ(cache.add_entry(3, 1, 2, 220), 0);
    const TeraFlexCache::Entry* e = cache.entries_of(3);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->start, 1);  // newest first
    EXPECT_EQ(e->length, 2);
    EXPECT_EQ(e->next->quality, 200);
    EXPECT_EQ(cache.max_quality, 220);
    EXPECT_EQ(cache.entries_of(11), nullptr);

    auto g = words_graph("a b c");
    add(g.get(), 0, 2, 1, 240, "ab", {4, 7});
    add(g.get(), 1, 2, 1, 200, "b", {0, 2, 5});  // a range list: not cached
    add(g.get(), 2, 3, 0, 250, "c", {4});        // another tag
    // With this index function record 4 uses list 3 and record 7 uses list 6, both below 8.
    // Lookups go through the same function, so callers keep asking by record id.
    cache.init(8, [](unsigned r) { return r - 1; });
    EXPECT_EQ(cache.cache_graph(g.get(), 1), 0);
    ASSERT_NE(cache.entries_of(4), nullptr);
    EXPECT_EQ(cache.entries_of(4)->start, 0);
    EXPECT_EQ(cache.entries_of(4)->length, 2);
    EXPECT_EQ(cache.entries_of(4)->quality, 240);
    EXPECT_EQ(cache.entries_of(4)->next, nullptr);
    EXPECT_NE(cache.entries_of(7), nullptr);
    EXPECT_EQ(cache.entries_of(5), nullptr);
    cache.init(5, {});
    EXPECT_EQ(cache.cache_graph(g.get(), 1), -1);  // info 7 lies outside
}

// Two parts of weight 10 and 5; part 1 bounds the nodes and is cached.
struct TwoParts {
    // The evaluator keeps a pointer to this config, so the object must outlive it, and the tests
    // change weights before they build the evaluator.
    TwoParts() {
        config.set_num_parts(2);
        config.set_weight(0, 10);
        config.set_weight(1, 5);
        config.set_active(0, true);
        config.set_active(1, true);
        config.set_bounds(1, true);
        config.char_weight = 1;
        config.model = TeraEval::MEAN;
        config.min_value = 1;
    }
    TeraFlexConfig config;
};

TEST(TeraFlexTest, FullCoverageAtBestValuesKeepsTheCollectionScore) {
    TwoParts t;
    t.config.char_weight = 0;
    auto g = words_graph("aa bb");
    add(g.get(), 0, 1, 0, 255, "aa", {3});        // worth 2550 at node 0
    add(g.get(), 1, 2, 1, 255, "bb", {0, 3, 4});  // part 1 as a range list
    TeraFlexCache cache(nullptr);
    cache.init(10, {});
    // Part 1 occurs only as a range list, which the cache leaves out, so record 3 has no cached
    // entry. It counts as present all the same, because the range span holds node 1 at 255 * 5 =
    // 1275, exactly the node's best value; nothing is lacking.
    ASSERT_EQ(cache.cache_graph(g.get(), 1), 0);
    TeraFlexEval flex(&t.config);
    flex.set_window(g.get(), 0);
    flex.set_part_cache(&cache, 1);
    TeraResult r("aa bb", 1, 100, 255, nullptr);
    EXPECT_EQ(flex.eval(&r, record_name), 1);
    EXPECT_EQ(flex.num_exact(), 0);  // nothing lacking: no second look
    // MEAN with q = m = e = 10 * 255 + 5 * 255.
    EXPECT_EQ(scores(r), (std::map<unsigned, int>{{3, 255}}));
    EXPECT_STREQ(r.best_group()->head->string, "rec3");
}

TEST(TeraFlexTest, MeanOfFullCoverageAtQuality255) {
    // Part 0 covers node 0, the cache of part 1 node 1, both at 255; every
    // node is bounded, so the query weighs what the spans weigh.
    TwoParts t;
    t.config.set_weight(1, 10);
    auto g = words_graph("aa bb");
    add(g.get(), 0, 1, 0, 255, "aa", {8});
    // Record 9 has a single hit in the bounds part only, which does not bring a record into the
    // result. For record 8 this candidate ties with part 0 on node 0 (both worth 2550) and must
    // not replace it: part 0 would then be missing, e would grow to 7650, and the score would drop
    // to 510 * 5100 / (5100 + 7650) = 204.
    add(g.get(), 0, 1, 1, 255, "aa", {8, 9});
    add(g.get(), 1, 2, 1, 255, "bb", {8});
    TeraFlexCache cache(nullptr);
    cache.init(10, {});
    ASSERT_EQ(cache.cache_graph(g.get(), 1), 0);
    TeraFlexEval flex(&t.config);
    flex.set_window(g.get(), 0);
    flex.set_part_cache(&cache, 1);
    TeraResult r("aa bb", 1, 100, 255, nullptr);
    EXPECT_EQ(flex.eval(&r, record_name), 1);
    EXPECT_EQ(flex.num_exact(), 0);  // the cache filled node 1 before the bound
    EXPECT_EQ(scores(r), (std::map<unsigned, int>{{8, 255}}));
}

TEST(TeraFlexTest, CharactersCostOnlyWhereNoSpanCoversThem) {
    // Node 0 is not bounded by any part: its characters weigh on the query
    // side only for a record whose spans leave it uncovered.
    TwoParts t;
    t.config.set_weight(1, 10);
    t.config.set_active(0, false);
    auto g = words_graph("aa bb");
    add(g.get(), 0, 1, 0, 255, "aa", {8});
    add(g.get(), 1, 2, 1, 255, "bb", {8});
    // Worth 2550, the best value of node 1, so the node itself leaves no deficit for record 9.
    // What it lacks is the cached part 1: its weight goes to e alone because query_side is off,
    // which gives 510 * 10 / 32 = 159.
    add(g.get(), 1, 2, 0, 255, "bb", {9});
    TeraFlexCache cache(nullptr);
    cache.init(10, {});
    ASSERT_EQ(cache.cache_graph(g.get(), 1), 0);
    TeraFlexEval flex(&t.config);
    flex.set_window(g.get(), 0);
    flex.set_part_cache(&cache, 1);
    TeraResult r("aa bb", 1, 100, 255, nullptr);
    EXPECT_EQ(flex.eval(&r, record_name), 2);
    // Record 9 leaves "aa" uncovered and lacks part 1: q = (10 + 2) * 255,
    // m = 10 * 255, e = (10 + 10) * 255.
    EXPECT_EQ(scores(r), (std::map<unsigned, int>{{8, 255}, {9, 510 * 10 / 32}}));
}

TEST(TeraFlexTest, SamePartCountsOncePerRecordInEvaluation) {
    TeraFlexConfig c;
    c.set_num_parts(1);
    c.set_weight(0, 10);
    c.char_weight = 0;
    c.model = TeraEval::MEAN;
    auto g = words_graph("aa bb");
    // Both candidates have the identity of part 0, and the better one (250) takes it. Node 0 then
    // stays uncovered, at no cost with char_weight 0: q = e = 2550, m = 2500, and 510 * 2500 /
    // 5100 = 250.
    add(g.get(), 0, 1, 0, 200, "aa", {5});
    add(g.get(), 1, 2, 0, 250, "bb", {5});
    TeraFlexEval flex(&c);
    flex.set_window(g.get(), 0);
    TeraResult r("aa bb", 1, 100, 255, nullptr);
    EXPECT_EQ(flex.eval(&r, record_name), 1);
    // Only the better candidate counts: q = e = m * 255 / 250.
    EXPECT_EQ(scores(r)[5], 250);
    // Told apart by string, both count.
    TeraFlexConfig c2;
    c2.set_num_parts(1);
    c2.set_weight(0, 10);
    c2.set_by_string(0, true);
    c2.char_weight = 0;
    c2.model = TeraEval::MEAN;
    TeraFlexEval flex2(&c2);
    flex2.set_window(g.get(), 0);
    TeraResult r2("aa bb", 1, 100, 255, nullptr);
    EXPECT_EQ(flex2.eval(&r2, record_name), 1);
    EXPECT_EQ(scores(r2)[5], 225);  // (200 + 250) / 2
}

TEST(TeraFlexTest, RangeListsCountOnlyForRecordsWithSingleHits) {
    TeraFlexConfig c;
    c.set_num_parts(2);
    c.set_weight(0, 10);
    c.set_weight(1, 10);
    c.char_weight = 0;
    c.model = TeraEval::MEAN;
    auto g = words_graph("aa bb");
    // The leading 0 marks a list of half-open ranges, here [10, 20), so record 20 is just outside.
    // Record 12 gets m = 2550 + 2000 and q = e = 5100, which is 227 after truncation. Record 20
    // scores 200 because part 0 is not active and its absence costs nothing.
    add(g.get(), 0, 1, 0, 255, "aa", {0, 10, 20});  // records 10..19
    add(g.get(), 1, 2, 1, 200, "bb", {12, 20});
    TeraFlexEval flex(&c);
    flex.set_window(g.get(), 0);
    TeraResult r("aa bb", 1, 100, 255, nullptr);
    flex.eval(&r, record_name);
    // 12 has both spans; 20 only the single one; 10 and 19 (range only) none.
    EXPECT_EQ(scores(r), (std::map<unsigned, int>{{12, 227}, {20, 200}}));
}

TEST(TeraFlexTest, DetectFillsRangesOfCoveredNodes) {
    TeraFlexConfig c;
    c.set_num_parts(1);
    c.set_weight(0, 1);
    c.set_by_string(0, true);
    c.char_weight = 1;
    c.model = TeraEval::MEAN;
    c.min_value = 1;
    auto g = words_graph("a b c");
    add(g.get(), 0, 1, 0, 255, "a", {7});
    add(g.get(), 2, 3, 0, 255, "c", {7});
    TeraFlexEval flex(&c);
    flex.set_window(g.get(), 0);
    // Detection writes to a second graph over the same text, so node numbers mean the same in
    // both. The ranges expected below begin and end on covered nodes; [0,2) would end on the
    // uncovered b and is not among the three.
    auto d = words_graph("a b c");
    int n = flex.detect(d.get(), record_name);
    // Starts 0 and 2: [0,1), [0,3) (over the uncovered b), [2,3).
    EXPECT_EQ(n, 3);
    TeraScanGraph::Edge* e = d->find_edge(0, 3, TeraScanGraph::DEFAULT_TAG, 0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->get_query(), "a b c");
    // Both spans (two strings) count; the uncovered b weighs 255.
    EXPECT_EQ(e->result->best_quality(), 510 * 510 / (510 + 510 + 255));
    ASSERT_NE(d->find_edge(0, 1, TeraScanGraph::DEFAULT_TAG, 0, 0), nullptr);
    EXPECT_EQ(d->find_edge(0, 1, TeraScanGraph::DEFAULT_TAG, 0, 0)->result->best_quality(), 255);
    EXPECT_STREQ(d->find_edge(2, 3, TeraScanGraph::DEFAULT_TAG, 0, 0)->result->best_group()->head->string,
                 "rec7");
}

// ---- Random graphs against a direct evaluation of every record ----

struct RefCand {
    int start, end, part, quality;
    std::string key;
    std::vector<unsigned> infos;
    bool range;
    int seq;
};

// Computes the expected score of one record straight from the list of candidates, without an event
// heap or an early bound. The test must fill cands, best, node_weight, caches, idents and n before
// eval; caches needs one entry per part, null where the part has none.
struct Ref {
    explicit Ref(const TeraFlexConfig& config) : c(config) {}
    const TeraFlexConfig& c;
    std::vector<int64_t> node_weight, best;
    std::vector<RefCand> cands;
    std::vector<TeraFlexCache*> caches;
    std::map<std::string, int> idents;  // by_string keys, numbered
    int n = 0;
    mutable int collection_scores = 0;  // records scored without a second look

    int64_t pw(int p) const { return int64_t(std::max(c.parts[p].weight, 0)) * 255; }
    // Higher value first, then the longer span, the earlier start, the lower part and at last the
    // walking order. The final step matters: equal candidates may carry different strings or cover
    // different nodes, so an undecided tie could change which spans are kept.
    static bool before(const RefCand& a, const RefCand& b, int64_t va, int64_t vb) {
        if (va != vb) return va > vb;
        if (a.end - a.start != b.end - b.start) return a.end - a.start > b.end - b.start;
        if (a.start != b.start) return a.start < b.start;
        if (a.part != b.part) return a.part < b.part;
        return a.seq < b.seq;
    }
    int64_t value(const RefCand& x) const { return int64_t(x.quality) * c.parts[x.part].weight; }
    bool covers(const RefCand& x, unsigned r) const {
        // Values after the marker are read in pairs [from, to): {0, 10, 20} covers 10 to 19.
        if (!x.range) return std::find(x.infos.begin(), x.infos.end(), r) != x.infos.end();
        for (size_t i = 1; i + 1 < x.infos.size(); i += 2)
            if (x.infos[i] <= r && r < x.infos[i + 1]) return true;
        return false;
    }
    int score(int64_t q, int64_t m, int64_t e) const {
        TeraModelFunc f = TeraEval::map_model_func(TeraEval::get_model_func(c.model));
        return std::clamp(f(int(q), int(m), int(e)), 0, 255);
    }

    // The score of record r, -1 for none.
    int eval(unsigned r) const {
        // What holds a node: w and v are the node's shares of the span's weight and value, while
        // value is the worth of the whole span. Spans compete by the whole value, so a long span
        // is not at a disadvantage because its shares are small.
        struct Slot {
            int64_t w, v;
            int part;
            int64_t value;
            bool set;
        };
        std::vector<Slot> slot(n, Slot{0, 0, -1, 0, false});
        // Of the range candidates that cover the record, only the best one per part is kept,
        // whatever nodes the others would cover.
        std::vector<const RefCand*> singles, tops(c.num_parts, nullptr);
        for (const RefCand& x : cands) {
            if (!covers(x, r)) continue;
            if (x.range) {
                const RefCand*& t = tops[x.part];
                if (!t || before(x, *t, value(x), value(*t))) t = &x;
            } else if (!c.parts[x.part].bounds) {
                singles.push_back(&x);
            }
        }
        // Range lists and cached bounds parts only add to a record that has a single hit in
        // another part; without one it has no score.
        if (singles.empty()) return -1;
        std::vector<const RefCand*> ts;
        for (auto* t : tops)
            if (t) ts.push_back(t);
        auto order = [&](const RefCand* a, const RefCand* b) { return before(*a, *b, value(*a), value(*b)); };
        std::sort(ts.begin(), ts.end(), order);
        // Best first, and a weaker range span gets just the nodes still free, with shares computed
        // over its full length. Weight 7 over two nodes is 1785, split into 893 and 892; if the
        // first node is taken, only 892 counts.
        for (auto* t : ts) {
            int64_t len = t->end - t->start, wt = pw(t->part), val = value(*t);
            for (int k = t->start; k < t->end; ++k)
                if (!slot[k].set)
                    slot[k] = Slot{wt / len + (k == t->start ? wt % len : 0),
                                   val / len + (k == t->start ? val % len : 0), t->part, val, true};
        }
        std::sort(singles.begin(), singles.end(), order);
        // Nodes claimed by single hits are tracked apart from the slots, because a single hit may
        // still replace a range span of strictly lower value. On a tie the range span stays.
        std::vector<bool> seen(n, false);
        std::set<int> taken;
        for (auto* x : singles) {
            // Identity 0 switches the check off. Otherwise the first span in order takes the
            // identity, even if it then wins no node, and later spans with the same identity are
            // dropped.
            int ident = c.no_string_ids ? 0 : c.parts[x->part].by_string ? idents.at(x->key) : x->part + 1;
            if (ident && !taken.insert(ident).second) continue;
            int64_t len = x->end - x->start, wt = pw(x->part), val = value(*x);
            for (int k = x->start; k < x->end; ++k) {
                if (seen[k]) continue;
                seen[k] = true;
                if (!slot[k].set || slot[k].value < val)
                    slot[k] = Slot{wt / len + (k == x->start ? wt % len : 0),
                                   val / len + (k == x->start ? val % len : 0), x->part, val, true};
            }
        }
        auto totals = [&](int64_t* q, int64_t* m, int64_t* e, uint64_t* present) {
            *q = *m = *e = 0;
            *present = 0;
            // An uncovered node adds its characters to q only if no bounds part gives it a best
            // value. The bounded ones are left out at this stage and are added only when the
            // record turns out to lack something. Presence is read from the slots, so a part whose
            // spans were all displaced counts as missing.
            for (int k = 0; k < n; ++k) {
                if (!slot[k].set) {
                    if (best[k] <= 0) *q += node_weight[k];
                    continue;
                }
                *q += slot[k].w;
                *e += slot[k].w;
                *m += slot[k].v;
                *present |= uint64_t(1) << slot[k].part;
            }
            for (int p = 0; p < c.num_parts; ++p)
                if (c.parts[p].active && !caches[p] && !(*present >> p & 1)) *e += pw(p);
        };
        // The part caches' spans, where they beat what is there.
        uint64_t satisfied = 0;
        // Cached spans are placed whole or not at all: each node must be free or hold a strictly
        // lower value. This differs from the spans above, which may take some of their nodes.
        // Parts go in ascending order and entries newest first, so an equal later entry does not
        // replace an earlier one.
        for (int p = 0; p < c.num_parts; ++p) {
            if (!caches[p]) continue;
            int64_t wt = pw(p);
            for (auto* en = caches[p]->entries_of(r); en; en = en->next) {
                int s = en->start, t = s + en->length;
                // An entry may reach past the last window node; it is skipped, as its nodes have
                // no slots.
                if (t > n) continue;
                int64_t val = int64_t(en->quality) * c.parts[p].weight;
                bool fits = true;
                for (int k = s; k < t; ++k) fits = fits && (!slot[k].set || slot[k].value < val);
                if (!fits) continue;
                for (int k = s; k < t; ++k)
                    slot[k] = Slot{wt / (t - s) + (k == s ? wt % (t - s) : 0),
                                   val / (t - s) + (k == s ? val % (t - s) : 0), p, val, true};
            }
            if (caches[p]->satisfied(r)) satisfied |= uint64_t(1) << p;
        }
        int64_t q, m, e;
        uint64_t present;
        totals(&q, &m, &e, &present);
        // With weight 0 a span covers nodes but is worth nothing, so a record can get here with m
        // = 0 and has no score.
        if (m <= 0) return -1;
        present |= satisfied;
        // Measures how far the record stays below the optimistic view: the gap to the best value
        // on each bounded node, plus the weight of each missing cached part. A node with best 2550
        // held by a span worth 2000 adds 550. A missing part of weight 0 adds nothing, so it does
        // not force the exact path.
        int64_t deficit = 0;
        for (int k = 0; k < n; ++k) {
            if (best[k] <= 0) continue;
            if (slot[k].set && slot[k].value < best[k]) deficit += best[k] - slot[k].value;
            if (!slot[k].set) deficit += best[k];
        }
        for (int p = 0; p < c.num_parts; ++p)
            if (caches[p] && !(present >> p & 1)) deficit += pw(p);
        // Nothing is lacking, so the totals so far are final and the steps below would add nothing
        // to them.
        if (deficit == 0) {
            ++collection_scores;
            return score(q, m, e);
        }
        // An always-hit replaces a missing cached part only if the last node of the window is
        // covered. Marking the part present keeps the last loop from charging its weight again.
        // Record 9 has quality 180, so at weight 10 q and e grow by 2550 and m by 1800.
        if (c.use_always_hits && slot[n - 1].set)
            for (int p = 0; p < c.num_parts; ++p) {
                if (!caches[p] || (present >> p & 1) || !caches[p]->always_fn) continue;
                int f = (*caches[p]->always_fn)(r);
                if (f < 0) continue;
                present |= uint64_t(1) << p;
                q += pw(p);
                e += pw(p);
                m += int64_t(f) * c.parts[p].weight;
            }
        for (int k = 0; k < n; ++k)
            if (best[k] > 0 && !slot[k].set) q += node_weight[k];
        // A cached part is charged to e whether it is active or not; the active flag matters only
        // for parts without a cache, which the totals have already handled.
        for (int p = 0; p < c.num_parts; ++p)
            if (caches[p] && !(present >> p & 1)) {
                e += pw(p);
                if (c.parts[p].query_side) q += pw(p);
            }
        return score(q, m, e);
    }
};

TEST(TeraFlexTest, RandomGraphsMatchADirectEvaluation) {
    std::mt19937 rng(28);
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    const int models[] = {TeraEval::MEAN, TeraEval::MAXIMUM, TeraEval::QUERY, TeraEval::UNION};
    int found = 0, exact = 0, kept = 0;
    for (int round = 0; round < 300; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int n = pick(2, 7);
        std::string text;
        for (int i = 0; i < n; ++i)
            text += std::string(pick(1, 3), char('a' + i)) + (pick(0, 3) ? " " : "  ");
        auto g = words_graph(text);
        ASSERT_EQ(g->num_nodes, n + 1);
        TeraFlexConfig c;
        c.set_num_parts(3);
        for (int p = 0; p < 3; ++p) {
            c.set_weight(p, pick(0, 12));
            c.set_active(p, pick(0, 1));
            c.set_query_side(p, pick(0, 1));
        }
        c.set_by_string(0, true);
        c.set_bounds(2, true);
        c.no_string_ids = pick(0, 4) == 0;
        c.use_always_hits = pick(0, 1);
        c.char_weight = pick(0, 3);
        c.model = models[pick(0, 3)];
        c.min_value = round % 2 ? 0 : pick(0, 200);
        // Ref keeps a reference to the config, so it sees the values set above and must not
        // outlive this round.
        Ref ref(c);
        ref.n = n;
        int ncands = pick(1, 14), seq = 0;
        for (int i = 0; i < ncands; ++i) {
            RefCand x;
            x.start = pick(0, n - 1);
            x.end = std::min(n, x.start + pick(1, 3));
            x.part = pick(0, 2);
            x.quality = pick(128, 255);
            std::string s = "s" + std::to_string(pick(0, 3));
            x.range = pick(0, 4) == 0;
            if (x.range) {
                // Starts at 1 to 6 and lengths of 1 to 5 keep range records within 1 to 10, inside
                // the 12 records compared below.
                unsigned a = pick(1, 6);
                x.infos = {0, a, a + pick(1, 5)};
            } else {
                int k = pick(0, 3);
                for (int j = 0; j < k; ++j) x.infos.push_back(pick(1, 12));
                if (k == 1 && pick(0, 5) == 0) x.infos = {0xFFFFFFFFu};
            }
            add(g.get(), x.start, x.end, x.part, x.quality, s, x.infos);
            x.key = std::string("0") + std::to_string(x.part) + " " + s;
        }
        // Read the candidates back in the order the evaluator walks them.
        for (int i = 0; i < n; ++i)
            for (auto* e = g->nodes[i].edges; e; e = e->next)
                for (auto* gr = e->result->groups; gr; gr = gr->next)
                    for (auto* cand = gr->head; cand; cand = cand->next) {
                        // Reading the candidates back from the graph gives the walking order by
                        // node, edge and group, which seq records to settle ties; the order in
                        // which they were added need not be the same.
                        RefCand x;
                        x.start = i;
                        x.end = e->target;
                        x.part = e->tag;
                        x.quality = gr->quality;
                        x.key = "0" + std::to_string(e->tag) + " " + cand->string;
                        const unsigned* v;
                        int k = cand->get_infos(&v);
                        x.infos.assign(v, v + k);
                        // Record ids are drawn from 1 upwards, so a leading 0 can only be the
                        // marker of a range list.
                        x.range = k >= 2 && v[0] == 0;
                        if (!x.range && (k == 0 || (cand->count < 0 && v[0] == 0xFFFFFFFFu))) continue;
                        // Single hits of a bounds part are not sorted in Ref::eval, as they reach
                        // a record through the cache alone. They therefore use up no sequence
                        // number.
                        if (c.parts[x.part].bounds && !x.range) {
                            x.seq = -1;
                        } else {
                            x.seq = seq++;
                        }
                        ref.cands.push_back(x);
                    }
        // Best values of the bounds part; identities in order of appearance.
        ref.best.assign(n, 0);
        ref.node_weight.assign(n, 0);
        for (int i = 0; i < n; ++i) {
            int nb = 0;
            for (int p = g->nodes[i].position; p < g->nodes[i + 1].position; ++p) nb += text[p] != ' ';
            ref.node_weight[i] = int64_t(nb) * c.char_weight * 255;
        }
        for (int i = 0; i < n; ++i)
            for (auto* e = g->nodes[i].edges; e; e = e->next)
                for (auto* gr = e->result->groups; gr; gr = gr->next)
                    for (auto* cand = gr->head; cand; cand = cand->next) {
                        // Numbers start at 4, above the identities 1 to 3 that parts without
                        // by_string use, so a string cannot collide with a part. A repeated string
                        // keeps its first number, since emplace does not overwrite.
                        if (e->tag == 0)
                            ref.idents.emplace("00 " + std::string(cand->string),
                                               3 + int(ref.idents.size()) + 1);
                        // Candidates without usable infos raise the best value too, so a node can
                        // have a best value that no record reaches; a record that misses it then
                        // takes the exact path.
                        if (e->tag == 2)
                            for (int k = i; k < e->target; ++k)
                                ref.best[k] =
                                    std::max<int64_t>(ref.best[k], int64_t(gr->quality) * c.parts[2].weight);
                    }
        // Part 2 is cached; part 1 too in half the rounds.
        TeraFlexCache::SatisfiedFn satisfied = [](unsigned r) { return r % 5 == 0; };
        // Gives 60 for record 3 up to 240 for record 12, within the quality range, and none for
        // ids not divisible by 3.
        TeraFlexCache::AlwaysFn always = [](unsigned r) { return r % 3 == 0 ? int(r * 20) : -1; };
        TeraFlexCache cache2(pick(0, 1) ? &satisfied : nullptr), cache1(nullptr);
        cache2.always_fn = &always;
        // 13 lists with the identity index hold records 1 to 12; list 0 stays empty.
        cache2.init(13, {});
        ASSERT_EQ(cache2.cache_graph(g.get(), 2), 0);
        bool cache_one = pick(0, 1);
        cache1.init(13, {});
        ASSERT_EQ(cache1.cache_graph(g.get(), 1), 0);
        ref.caches = {nullptr, cache_one ? &cache1 : nullptr, &cache2};

        TeraFlexEval flex(&c);
        flex.set_window(g.get(), 0);
        flex.set_part_cache(&cache2, 2);
        if (cache_one) flex.set_part_cache(&cache1, 1);
        // The result takes scores from 1 upwards even when min_value is 0, which is why the
        // expected map below leaves out records that score 0.
        TeraResult r(text.c_str(), std::max(1, c.min_value), 1000, 255, nullptr);
        ASSERT_GE(flex.eval(&r, record_name), 0);
        std::map<unsigned, int> expected;
        for (unsigned rec = 1; rec <= 12; ++rec) {
            int s = ref.eval(rec);
            if (s > 0 && s >= c.min_value) expected[rec] = s;
        }
        ASSERT_EQ(scores(r), expected)
            << text << " model " << c.model << " min " << c.min_value << " cw " << c.char_weight << " always "
            << int(c.use_always_hits) << " w " << c.parts[0].weight << "," << c.parts[1].weight << ","
            << c.parts[2].weight << " act " << int(c.parts[0].active) << int(c.parts[1].active)
            << int(c.parts[2].active) << " qs " << int(c.parts[0].query_side) << int(c.parts[1].query_side)
            << int(c.parts[2].query_side) << " cache1 " << cache_one;
        found += int(expected.size());
        exact += flex.num_exact();
        kept += ref.collection_scores;
    }
    // The rounds exercise both the collection scores and the exact evaluation.
    EXPECT_GT(found, 500);
    EXPECT_GT(exact, 200);
    EXPECT_GT(kept, 50);
}

}  // namespace
