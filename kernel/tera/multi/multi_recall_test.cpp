// Recall, detection and exact lookup of the multi-word index.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "ace/core/tracer.h"
#include "tera/multi/multi.h"
#include "tera/multi/multi_eval.h"
#include "tera/multi/multi_test_support.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

std::vector<std::string> split_blank(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> out;
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::string join(const std::vector<std::string>& w) {
    std::string out;
    for (const std::string& x : w) out += (out.empty() ? "" : " ") + x;
    return out;
}

// info -> quality over the candidates of a resolved result.
std::map<unsigned, int> infos_of(const TeraResult& r) {
    std::map<unsigned, int> out;
    for (TeraCandGroup* g = r.groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next) {
            const unsigned* v;
            int n = c->get_infos(&v);
            for (int k = 0; k < n; k++) out[v[k]] = std::max(out[v[k]], static_cast<int>(g->quality));
        }
    return out;
}

// Every test runs over both single-word dictionary kinds (the parameter:
// true for the automaton); the shared index of each kind is built once.
class TeraMultiRecallTest : public AceTempDirTest, public ::testing::WithParamInterface<bool> {
  protected:
    static void SetUpTestSuite() {
        vocab_ = new std::vector<std::string>(multi_dict_words(40));
        if (vocab_->size() < 500) return;
        lines_ = new std::vector<std::string>(multi_records(*vocab_, 3000, 11));
    }
    static void TearDownTestSuite() {
        for (TeraMulti*& m : built_) {
            delete m;
            m = nullptr;
        }
        delete lines_;
        delete vocab_;
        lines_ = nullptr;
        vocab_ = nullptr;
    }
    void SetUp() override {
        AceTempDirTest::SetUp();
        ASSERT_NE(lines_, nullptr) << "word list /usr/share/dict/american-english (wamerican) missing";
        TeraMulti*& m = built_[GetParam() ? 1 : 0];
        if (!m) {
            m = new TeraMulti();
            if (multi_build(*m, *lines_,
                            TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO | TeraMulti::FAST_SINGLE, 0,
                            nullptr, nullptr, 50, GetParam()) < 0) {
                delete m;
                m = nullptr;
            }
        }
        multi_ = m;
        ASSERT_NE(multi_, nullptr) << "multi-word build failed";
    }
    int build(TeraMulti& m, const std::vector<std::string>& lines, int options) {
        return multi_build(m, lines, options, 0, nullptr, nullptr, 50, GetParam());
    }
    std::map<unsigned, int> recall(const std::string& query, int model, int min_value, int options = 0,
                                   int num_cands = 1000, AceReporter* rep = nullptr) {
        TeraResult r(query.c_str(), min_value, num_cands, 255, nullptr);
        EXPECT_EQ(multi_->recall(&r, options, model, rep, -1, 3, 100, nullptr), 0) << query;
        return infos_of(r);
    }

    static std::vector<std::string>* vocab_;
    static std::vector<std::string>* lines_;
    static TeraMulti* built_[2];
    TeraMulti* multi_ = nullptr;
};

std::vector<std::string>* TeraMultiRecallTest::vocab_ = nullptr;
std::vector<std::string>* TeraMultiRecallTest::lines_ = nullptr;
TeraMulti* TeraMultiRecallTest::built_[2] = {nullptr, nullptr};

// Exact-word queries of 2 to 4 words in shuffled order: the records rated 255
// are exactly the sqlite3 FTS5 AND matches; one misspelt word still finds the
// record, at a lower quality.
TEST_P(TeraMultiRecallTest, ExactWordsMatchFts5AndMisspeltWordsStillFind) {
    ASSERT_TRUE(multi_have_tool("sqlite3")) << "sqlite3 command missing";
    std::mt19937 rng(5);
    std::vector<std::string> queries;
    std::vector<unsigned> sources;
    while (queries.size() < 40) {
        unsigned i = rng() % lines_->size();
        std::vector<std::string> w = split_blank((*lines_)[i]);
        if (w.size() < 2) continue;
        std::shuffle(w.begin(), w.end(), rng);
        w.resize(std::min<size_t>(w.size(), 2 + rng() % 3));
        queries.push_back(join(w));
        sources.push_back(i + 1);
    }
    std::ostringstream sql;
    sql << "CREATE VIRTUAL TABLE f USING fts5(line);\nBEGIN;\n";
    for (size_t i = 0; i < lines_->size(); i++)
        sql << "INSERT INTO f(rowid, line) VALUES(" << i + 1 << ",'" << (*lines_)[i] << "');\n";
    sql << "COMMIT;\n";
    for (const std::string& q : queries) {
        std::string match;
        for (const std::string& w : split_blank(q))
            match += (match.empty() ? "" : " AND ") + ("\"" + w + "\"");
        sql << "SELECT 'Q';\nSELECT rowid FROM f WHERE f MATCH '" << match << "';\n";
    }
    write_file(path("fts.sql"), sql.str());
    std::istringstream answer(multi_shell("sqlite3 :memory: < " + path("fts.sql")));
    std::vector<std::set<unsigned>> expected;
    for (std::string row; std::getline(answer, row);) {
        if (row == "Q")
            expected.emplace_back();
        else if (!expected.empty())
            expected.back().insert(static_cast<unsigned>(std::stoul(row)));
    }
    ASSERT_EQ(expected.size(), queries.size()) << "sqlite3 with FTS5 did not answer";
    for (size_t k = 0; k < queries.size(); k++) {
        std::map<unsigned, int> got = recall(queries[k], TeraEval::QUERY, 200);
        std::set<unsigned> perfect;
        for (auto [info, q] : got)
            if (q == 255) perfect.insert(info);
        EXPECT_EQ(perfect, expected[k]) << queries[k];
        EXPECT_TRUE(expected[k].count(sources[k])) << queries[k];
    }
    // One word misspelt (a letter dropped, one doubled) still finds the record.
    int found = 0, tried = 0;
    for (size_t k = 0; k < queries.size(); k++) {
        std::vector<std::string> w = split_blank(queries[k]);
        std::string& victim = w[k % w.size()];
        if (victim.size() < 5) continue;
        victim.erase(2, 1);
        victim.insert(victim.size() - 1, 1, victim.back());
        tried++;
        std::map<unsigned, int> got = recall(join(w), TeraEval::QUERY, 100);
        auto it = got.find(sources[k]);
        if (it != got.end()) {
            found++;
            EXPECT_LT(it->second, 255) << join(w);
        }
    }
    EXPECT_GE(tried, 10);
    EXPECT_GE(found, tried * 9 / 10);
}

// Blank queries give nothing; doubled blanks are searched as one; a query of
// more than 64 words is cut with a warning; REEVALUATE still finds records.
TEST_P(TeraMultiRecallTest, QueryShapes) {
    EXPECT_TRUE(recall("   ", TeraEval::QUERY, 100).empty());
    EXPECT_TRUE(recall("", TeraEval::QUERY, 100).empty());
    std::vector<std::string> w = split_blank((*lines_)[0]);
    std::string spaced = "  " + w[0] + "   " + w[1] + "  ";
    EXPECT_EQ(recall(spaced, TeraEval::QUERY, 200), recall(w[0] + " " + w[1], TeraEval::QUERY, 200));
    EXPECT_TRUE(recall(spaced, TeraEval::QUERY, 200).count(1));
    EXPECT_TRUE(recall(join(w), TeraEval::QUERY, 200, TeraMulti::REEVALUATE).count(1));

    std::string longQuery;
    for (int i = 0; i < 65; i++) longQuery += (*vocab_)[i % 50] + " ";
    AceCollectReporter rep;
    recall(longQuery, TeraEval::QUERY, 200, 0, 10, &rep);
    EXPECT_TRUE(
        rep.has("Query is too long for words method. Cutting off at 64 words. Use detectors to handle "
                "longer queries."));
}

// Single-word modes: the word's records' infos through the fast single hit
// lists; count candidates with SINGLE_COUNT_INFO.
TEST_P(TeraMultiRecallTest, SingleWordModes) {
    std::string word = split_blank((*lines_)[7])[0];
    std::set<unsigned> holding;
    for (size_t i = 0; i < lines_->size(); i++) {
        std::vector<std::string> w = split_blank((*lines_)[i]);
        if (std::find(w.begin(), w.end(), word) != w.end()) holding.insert(static_cast<unsigned>(i + 1));
    }
    TeraResult r(word.c_str(), 255, 10, 0, nullptr);
    ASSERT_EQ(multi_->recall(&r, TeraMulti::SINGLE | TeraMulti::EXACT, TeraEval::QUERY, nullptr, -1, 0, 100,
                             nullptr),
              0);
    std::set<unsigned> got;
    for (auto [info, q] : infos_of(r)) got.insert(info);
    EXPECT_EQ(got, holding);

    TeraResult counts(word.c_str(), 255, 10, 0, nullptr);
    ASSERT_EQ(multi_->single_recall(&counts, TeraMulti::SINGLE_COUNT_INFO, TeraEval::EXACT, TeraEval::QUERY,
                                    0, 100, nullptr),
              0);
    bool sawCount = false;
    for (TeraCandGroup* g = counts.groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next)
            if (c->flags & TeraCand::FLAG_LIST) {
                sawCount = true;
                EXPECT_EQ(c->first_info(), holding.size());
            }
    EXPECT_TRUE(sawCount);
}

// Detection over a 150-word text: planted records are found on the edges
// spanning them, once each, also around the window overlaps (windows at 0,
// 61 and 122); with WORDS_DETECTOR_COLLECTION_ONLY one collection candidate
// per quality and range carries the record numbers.
TEST_P(TeraMultiRecallTest, DetectionWindowsAndCollections) {
    // Records whose words are rare, placed at word positions.
    std::vector<std::pair<int, unsigned>> planted;  // (first word position, line index)
    std::vector<std::string> text(150);
    for (int i = 0; i < 150; i++) text[i] = "zq" + std::to_string(i) + "x";
    std::set<int> starts = {10, 59, 63, 118, 122, 146};
    std::set<std::string> used;
    size_t line = 0;
    for (int s : starts) {
        std::vector<std::string> w;
        for (;; line++) {
            w = split_blank((*lines_)[line]);
            bool rare = w.size() == 2 || w.size() == 3;
            for (const std::string& x : w) {
                int idx = static_cast<int>(std::find(vocab_->begin(), vocab_->end(), x) - vocab_->begin());
                rare = rare && idx >= 20 && !used.count(x);
            }
            if (rare && s + static_cast<int>(w.size()) <= 150) break;
        }
        bool clash = false;
        for (size_t k = 0; k < w.size(); k++) clash = clash || text[s + k].rfind("zq", 0) != 0;
        ASSERT_FALSE(clash);
        for (size_t k = 0; k < w.size(); k++) {
            text[s + k] = w[k];
            used.insert(w[k]);
        }
        planted.push_back({s, static_cast<unsigned>(line)});
        line++;
    }
    std::string body = join(text);
    TeraScanGraph graph(0, body.c_str(), 220, 100, 255, 0);
    ASSERT_EQ(multi_->multi_detect(&graph, 0, TeraEval::QUERY, nullptr, -1, 3, 100, nullptr), 0);
    ASSERT_EQ(graph.num_nodes, 151);
    for (auto [s, l] : planted) {
        int n = static_cast<int>(split_blank((*lines_)[l]).size());
        TeraScanGraph::Edge* e = graph.find_edge(s, s + n, TeraScanGraph::DEFAULT_TAG, 1, 0);
        ASSERT_NE(e, nullptr) << "record at " << s;
        ASSERT_NE(e->result, nullptr);
        int hits = 0;
        for (TeraCandGroup* g = e->result->groups; g; g = g->next)
            for (TeraCand* c = g->head; c; c = c->next) {
                const unsigned* v;
                int k = c->get_infos(&v);
                for (int i = 0; i < k; i++) hits += v[i] == l + 1;
                if (v && k && v[0] == l + 1) {
                    EXPECT_EQ(std::string(c->string), (*lines_)[l] + "|" + (*lines_)[l]);
                }
            }
        EXPECT_EQ(hits, 1) << "record at " << s;
    }

    // Collections.
    AceTracer::set("WORDS_DETECTOR_COLLECTION_ONLY", 1);
    TeraScanGraph coll(0, body.c_str(), 220, 100, 255, 0);
    int rc = multi_->multi_detect(&coll, 0, TeraEval::QUERY, nullptr, -1, 3, 100, nullptr);
    AceTracer::set("WORDS_DETECTOR_COLLECTION_ONLY", 0);
    ASSERT_EQ(rc, 0);
    int collections = 0;
    for (int i = 0; i < coll.num_nodes; i++)
        for (TeraScanGraph::Edge* e = coll.nodes[i].edges; e; e = e->next)
            for (TeraCandGroup* g = e->result ? e->result->groups : nullptr; g; g = g->next)
                for (TeraCand* c = g->head; c; c = c->next) {
                    ASSERT_EQ(std::string(c->string).rfind("<COLLECTION num=", 0), 0u) << c->string;
                    collections++;
                }
    EXPECT_GE(collections, static_cast<int>(planted.size()));

    // A text without known words adds nothing.
    TeraScanGraph none(0, "zz1 zz2 zz3", 200, 10, 255, 0);
    ASSERT_EQ(multi_->multi_detect(&none, 0, TeraEval::QUERY, nullptr, -1, 3, 100, nullptr), 0);
    EXPECT_EQ(none.num_cands(), 0);
}

// Exact record lookup: the records made of exactly the query's words; a
// record with one more word, a word without exact match, or only a skip word
// give nothing; a wildcard word gives 254. get_info_string of a known and an
// unknown info.
TEST_P(TeraMultiRecallTest, ExactRecallAndInfoStrings) {
    std::vector<std::string> lines = {"main street", "main street north", "old mill road", "the mill",
                                      "the road",    "the lane",          "the park",      "the way"};
    TeraMulti m;
    ASSERT_EQ(m.init(multi_glob_map(), ' ', nullptr, GetParam()), 0);
    MultiLinesReader reader(lines);
    ASSERT_EQ(m.make(&reader, nullptr, ' ', 2, 0, TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO, nullptr, 0,
                     50, 50, nullptr, nullptr, nullptr, AceReporter::null()),
              0);
    auto exact = [&](const char* q) {
        TeraResult* r = m.exact_recall(q, 0, nullptr);
        std::map<unsigned, int> out = infos_of(*r);
        delete r;
        return out;
    };
    // The record must equal the query: the words in their order.
    EXPECT_EQ(exact("main street"), (std::map<unsigned, int>{{1, 255}}));
    EXPECT_TRUE(exact("street main").empty());
    EXPECT_EQ(exact("  main   street "), (std::map<unsigned, int>{{1, 255}}));
    EXPECT_EQ(exact("main street north"), (std::map<unsigned, int>{{2, 255}}));
    EXPECT_EQ(exact("old mill road"), (std::map<unsigned, int>{{3, 255}}));
    EXPECT_TRUE(exact("main").empty());
    EXPECT_TRUE(exact("main streets").empty());
    EXPECT_EQ(exact("main str?et"), (std::map<unsigned, int>{{1, 254}}));
    // "the" is in 5 of 8 records: a skip word with freq_limit 50.
    EXPECT_TRUE(exact("the").empty());

    EXPECT_STREQ(m.get_info_string(3, &m.arena), "old mill road");
    EXPECT_EQ(m.get_info_string(99, &m.arena), nullptr);

    // Query objects of record strings.
    TeraQuery* q = m.eval("main street", m.get_tera_map(), ' ', TeraMulti::EXACT, TeraEval::QUERY);
    EXPECT_EQ(q->eval("main street"), 255);
    EXPECT_EQ(q->eval("main street north"), 0);
    q->release();
    q = m.eval("street main", m.get_tera_map(), ' ', 0, TeraEval::QUERY);
    EXPECT_EQ(q->eval("main street"), 255);
    EXPECT_GT(q->eval("main streets"), 150);
    EXPECT_EQ(q->eval(""), 0);
    q->release();
    q = m.eval("", m.get_tera_map(), ' ', 0, TeraEval::QUERY);
    EXPECT_NE(dynamic_cast<TeraStandardQuery*>(q), nullptr);
    q->release();
    q = m.eval("main street", m.get_tera_map(), ' ', TeraMulti::PHRASE_DETECT, TeraEval::QUERY);
    ASSERT_NE(dynamic_cast<TeraStandardQuery*>(q), nullptr);
    EXPECT_EQ(static_cast<TeraStandardQuery*>(q)->get_mode(), TeraEval::COVER);
    q->release();
}

// min_hit_weight never asks for more than the model needs, and lengths
// beyond any table are rated on demand.
TEST(TeraMultiEvalTest, MinHitWeightIsTheLeastSufficientValue) {
    for (int model : {TeraEval::QUERY, TeraEval::SHORT, TeraEval::LONG, TeraEval::ENTRY, TeraEval::UNION,
                      TeraEval::MAXIMUM}) {
        TeraModelFunc f = TeraEval::map_model_func(TeraEval::get_model_func(model, 0));
        for (int Q : {255, 255 * 7}) {
            for (int L : {0, 1, 5, 9, 300, 70000}) {
                for (int c : {100, 200, 255}) {
                    int m = TeraMultiEval::min_hit_weight(f, Q, L, c);
                    if (m == INT_MAX) {
                        EXPECT_LT(f(Q, Q, 255 * L), c);
                        continue;
                    }
                    EXPECT_GE(f(Q, m, 255 * L), c) << model << " " << Q << " " << L << " " << c;
                    if (m > 1) {
                        EXPECT_LT(f(Q, m - 1, 255 * L), c) << model;
                    }
                }
            }
        }
    }
}

// Completion of the last word, single-word detection, the detector's gap and
// minimum-word settings, and one record word serving only one of two equal
// query words.
TEST_P(TeraMultiRecallTest, CompletionGapsAndRepeatedQueryWords) {
    std::vector<std::string> lines = {"main street", "mainz cathedral", "york york",
                                      "new york",    "old mill road",   "market square"};
    TeraMulti m;
    ASSERT_EQ(build(m, lines, TeraMulti::MAKE_INFO | TeraMulti::FAST_SINGLE), 0);
    auto best = [&](const char* q, int options, int model) {
        TeraResult r(q, 100, 10, 255, nullptr);
        EXPECT_EQ(m.recall(&r, options, model, nullptr, -1, 3, 100, nullptr), 0);
        return infos_of(r);
    };
    std::map<unsigned, int> completed = best("main stre", TeraMulti::COMPLETE, TeraEval::QUERY);
    ASSERT_TRUE(completed.count(1));
    EXPECT_GT(completed[1], best("main stre", 0, TeraEval::QUERY)[1]);
    std::map<unsigned, int> prefix = best("cathed", TeraMulti::SINGLE | TeraMulti::COMPLETE, TeraEval::QUERY);
    EXPECT_TRUE(prefix.count(2));
    // "york" twice: the record holding it twice is perfect, the one holding it
    // once is not.
    std::map<unsigned, int> twice = best("york york", 0, TeraEval::QUERY);
    EXPECT_EQ(twice[3], 255);
    EXPECT_LT(twice[4], 255);

    // Single-word detection: the words of a text with their records' infos.
    TeraScanGraph single(0, "the market of mainz", 200, 10, 255, 0);
    ASSERT_EQ(m.single_detect(&single, 0, 0, 100, nullptr, nullptr), 0);
    std::set<unsigned> infos;
    for (int i = 0; i < single.num_nodes; i++)
        for (TeraScanGraph::Edge* e = single.nodes[i].edges; e; e = e->next)
            for (auto [info, q] : infos_of(*e->result)) infos.insert(info);
    EXPECT_TRUE(infos.count(2) && infos.count(6));
    EXPECT_FALSE(infos.count(3) || infos.count(4) || infos.count(5));

    // A record whose words stand with one foreign word between them.
    auto detect = [&](const char* text) {
        TeraScanGraph g(0, text, 200, 10, 255, 0);
        EXPECT_EQ(m.multi_detect(&g, 0, TeraEval::QUERY, nullptr, -1, 3, 100, nullptr), 0);
        std::set<unsigned> found;
        for (int i = 0; i < g.num_nodes; i++)
            for (TeraScanGraph::Edge* e = g.nodes[i].edges; e; e = e->next)
                for (auto [info, q] : infos_of(*e->result)) found.insert(info);
        return found;
    };
    EXPECT_TRUE(detect("we saw old xx road yesterday").count(5));
    AceTracer::set("WORDS_DETECTOR_MIN_WORDS", 3);
    std::set<unsigned> strict = detect("we saw old xx road yesterday");
    std::set<unsigned> full = detect("we saw old mill road yesterday");
    AceTracer::set("WORDS_DETECTOR_MIN_WORDS", 0);
    EXPECT_FALSE(strict.count(5));
    EXPECT_TRUE(full.count(5));
}

// The recall's query object marks the words of a record that matched the
// query words, a misspelt one included; under NO_TEASER only the query words
// themselves are known to it.
TEST_P(TeraMultiRecallTest, TeasersMarkMatchedWords) {
    std::vector<std::string> lines = {"old mill road", "main street", "mill lane"};
    TeraMulti m;
    ASSERT_EQ(build(m, lines, TeraMulti::MAKE_INFO), 0);
    struct Case {
        int options;
        const char* shown;
    } cases[] = {
        {0, "old <b>mill</b> <b>road</b>"},
        {TeraMulti::NO_TEASER, "old <b>mil</b>l <b>road</b>"},
    };
    for (const Case& c : cases) {
        TeraResult r("road mil", 100, 10, 255, nullptr);
        ASSERT_EQ(m.recall(&r, c.options, TeraEval::QUERY, nullptr, -1, 3, 100, nullptr), 0);
        ASSERT_NE(r.query, nullptr);
        AceAttach a;
        EXPECT_STREQ(r.query->mark("old mill road", &a), c.shown) << c.options;
        EXPECT_STREQ(r.query->mark("", &a), "");
    }
}

// DECOMPOSE: a query word written as one piece finds the records that hold
// its two parts as words, in recall, detection and the single-word mode; the
// hit lists of the parts are intersected in either form.
TEST_P(TeraMultiRecallTest, CompoundWordsAreDecomposed) {
    std::vector<std::string> lines = {"haupt strasse", "haupt platz", "neben strasse", "kirch weg"};
    TeraMulti m;
    ASSERT_EQ(build(m, lines, TeraMulti::MAKE_INFO | TeraMulti::FAST_SINGLE), 0);
    auto best = [&](const char* q, int options) {
        TeraResult r(q, 200, 10, 255, nullptr);
        EXPECT_EQ(m.recall(&r, options, TeraEval::QUERY, nullptr, -1, 3, 100, nullptr), 0);
        return infos_of(r);
    };
    EXPECT_FALSE(best("hauptstrasse", 0).count(1));
    std::map<unsigned, int> split = best("hauptstrasse", TeraMulti::DECOMPOSE);
    EXPECT_TRUE(split.count(1));
    EXPECT_FALSE(split.count(2) || split.count(3));
    EXPECT_TRUE(best("nebenstrasse", TeraMulti::DECOMPOSE).count(3));

    TeraResult single("kirchweg", 200, 10, 255, nullptr);
    ASSERT_EQ(m.single_recall(&single, TeraMulti::DECOMPOSE, TeraEval::LEVENSHTEIN, TeraEval::QUERY, 3, 100,
                              nullptr),
              0);
    EXPECT_TRUE(infos_of(single).count(4));

    TeraScanGraph g(0, "we walked the hauptstrasse today", 200, 10, 255, 0);
    ASSERT_EQ(m.multi_detect(&g, TeraMulti::DECOMPOSE, TeraEval::QUERY, nullptr, -1, 3, 100, nullptr), 0);
    TeraScanGraph::Edge* e = g.find_edge(3, 4, TeraScanGraph::DEFAULT_TAG, 1, 0);
    ASSERT_NE(e, nullptr);
    ASSERT_NE(e->result, nullptr);
    EXPECT_TRUE(infos_of(*e->result).count(1));
    // Every word has its edge, a word without candidates too.
    TeraScanGraph words(TeraScanGraph::ORIGINAL_EDGES, "the kirchweg", 200, 10, 255, 0);
    ASSERT_EQ(m.single_detect(&words, TeraMulti::DECOMPOSE, 3, 100, nullptr, nullptr), 0);
    std::set<unsigned> singles;
    for (TeraScanGraph::Edge* w = words.nodes[1].edges; w; w = w->next)
        if (w->result)
            for (auto [info, q] : infos_of(*w->result)) singles.insert(info);
    EXPECT_EQ(singles, std::set<unsigned>{4});

    // Intersections: plain with plain, plain inside ranges, range by range.
    unsigned plainA[] = {2, 5, 7, 9}, plainB[] = {5, 9, 11}, rangesA[] = {0, 1, 4, 6, 0xFFFFFFFFu},
             rangesB[] = {0, 3, 8};
    std::vector<unsigned> out;
    TeraMulti::intersect_hits({4, plainA}, {3, plainB}, &out);
    EXPECT_EQ(out, (std::vector<unsigned>{5, 9}));
    TeraMulti::intersect_hits({4, plainA}, {5, rangesA}, &out);
    EXPECT_EQ(out, (std::vector<unsigned>{2, 7, 9}));
    TeraMulti::intersect_hits({5, rangesA}, {3, rangesB}, &out);
    EXPECT_EQ(out, (std::vector<unsigned>{0, 3, 4, 6, 8}));
}

INSTANTIATE_TEST_SUITE_P(Kinds, TeraMultiRecallTest, ::testing::Values(false, true), multi_kind_name);

}  // namespace
