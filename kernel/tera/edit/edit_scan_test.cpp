// The scan of split queries into scan graphs: one-token splits through exact
// lookup, longer splits through the filter's word marks and the word-span
// re-evaluation, which must find for every span what a recall of the span's
// text finds.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ace/core/test_support.h"
#include "ace/core/tracer.h"
#include "tera/compare/eval.h"
#include "tera/edit/edit.h"
#include "tera/edit/edit_test_support.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/result/splitter.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"
#include "tera/transform/transform.h"

namespace {

// Hands out one alias record: finding alias also finds to.
class OneAliasReader : public TeraAliasReader {
  public:
    OneAliasReader(std::string to, std::string alias, int penalty)
        : to_(std::move(to)), alias_(std::move(alias)), penalty_(penalty) {}
    int next_alias(char** to, char** alias, int* penalty, int64_t* location) override {
        if (done_) return 0;
        done_ = true;
        *to = to_.data();
        *alias = alias_.data();
        if (penalty) *penalty = penalty_;
        if (location) *location = 1;
        return 1;
    }
    int rewind() override {
        done_ = false;
        return 0;
    }

  private:
    std::string to_, alias_;
    int penalty_;
    bool done_ = false;
};

using CandSet = std::set<std::pair<std::string, int>>;

CandSet cands_of(const TeraResult* r) {
    CandSet out;
    if (!r) return out;
    for (TeraCandGroup* g = r->groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next) out.insert({c->string ? c->string : "?", g->quality});
    return out;
}

// The candidates of every edge, by (from, to).
std::map<std::pair<int, int>, CandSet> edges_of(TeraScanGraph& g) {
    std::map<std::pair<int, int>, CandSet> out;
    for (int i = 0; i < g.num_nodes; i++)
        for (TeraScanGraph::Edge* e = g.nodes[i].edges; e; e = e->next) {
            CandSet c = cands_of(e->result);
            if (!c.empty()) out[{i, e->target}] = c;
        }
    return out;
}

std::vector<std::string> corpus_words() {
    std::vector<std::string> words;
    std::ifstream dict("/usr/share/dict/american-english");
    std::string line;
    int n = 0;
    while (std::getline(dict, line)) {
        bool plain = line.size() >= 2 && line.size() <= 12;
        for (char c : line) plain = plain && c >= 'a' && c <= 'z';
        if (plain && n++ % 30 == 0) words.push_back(line);
    }
    return words;
}

// How a text is scanned and its spans compared with recall.
struct SpanCheck {
    int model;          // the scan's and the recall's model
    int options;        // TeraEdit options besides DONT_RESOLVE
    int min_value;      // the graph's and the recall's minimum
    size_t maxLetters;  // spans of more letters are not compared, and no edge may span them (0: all)
    int minSplits;      // the text must split into at least this many positions
    bool skipOneToken;  // a one-token split is exact lookup, checked elsewhere
};

// What recall finds for span texts over one dictionary, by the check's
// model, options and minimum and the span's text: long texts repeat their
// filler, and a text scanned several ways asks for the same spans again.
using RecallCache = std::map<std::string, CandSet>;

// Scans text into a graph and expects every span to hold exactly what a
// recall of its text (its words without their separators) finds; adds the
// spans where recall finds something to *compared. context names the case
// in a failure. recalled, when given, keeps the recalls of e for later calls.
void expect_spans_match_recall(TeraEdit& e, const std::string& text, const SpanCheck& c, int* compared,
                               const std::string& context, RecallCache* recalled = nullptr) {
    TeraSplitter::Result split;
    ASSERT_GE(split.from_string(text.c_str(), 0, &e.mapConfig, nullptr, nullptr), 0);
    ASSERT_GE(split.num_splits, c.minSplits) << context;
    TeraScanGraph g(0, text.c_str(), c.min_value, 100000, 255, 0);
    ASSERT_EQ(g.init(&split, TeraScanGraph::DEFAULT_TAG, 0), split.num_splits);
    ASSERT_EQ(e.full_scan(&g, &split, TeraEval::get_model_func(c.model), c.options | TeraEdit::DONT_RESOLVE),
              0)
        << context;
    if (c.skipOneToken && split.num_tokens == 1) return;
    auto edges = edges_of(g);
    char** parts = nullptr;
    AceAttach arena;
    split.get_words(&parts, &arena);
    const int W = split.num_splits - 1;
    std::set<std::pair<int, int>> spans;
    for (int j = 0; j < W; j++) {
        std::string span;
        for (int k = j; k < W; k++) {
            span += parts[k];
            if (c.maxLetters && span.size() > c.maxLetters) break;
            spans.insert({j, k + 1});
            const std::string key = std::to_string(c.model) + " " + std::to_string(c.options) + " " +
                                    std::to_string(c.min_value) + " " + span;
            auto known = recalled ? recalled->find(key) : RecallCache::iterator();
            CandSet found;
            if (recalled && known != recalled->end()) {
                found = known->second;
            } else {
                TeraResult r(span.c_str(), c.min_value, 100000, 255, nullptr);
                ASSERT_EQ(e.recall(&r, TeraEval::LEVENSHTEIN, c.model, 0, 0,
                                   c.options | TeraEdit::DONT_RESOLVE, 100, nullptr),
                          0);
                found = cands_of(&r);
                if (recalled) (*recalled)[key] = found;
            }
            *compared += !found.empty();
            EXPECT_EQ(edges[std::make_pair(j, k + 1)], found)
                << "span " << j << ".." << k << " '" << span << "' " << context;
        }
    }
    if (!c.maxLetters) return;
    for (const auto& edge : edges)
        EXPECT_TRUE(edge.second.empty() || spans.count(edge.first))
            << "edge " << edge.first.first << ".." << edge.first.second << " beyond " << c.maxLetters
            << " letters " << context;
}

class TeraEditScanTest : public AceTempDirTest {
  protected:
    // A dictionary of words, filtered with groups of 2^filter (0: unfiltered).
    static void build(TeraEdit& e, std::vector<std::string> words, int filter) {
        WordListReader reader(std::move(words));
        ASSERT_GT(e.make(&reader, nullptr, filter, 0, TeraEdit::REVERSE, 0, nullptr, nullptr), 0);
    }
};

// A query of one word of one token: a single edge 0 -> 1 with the entries
// equal to it at 255, on a filtered dictionary and on an unfiltered one.
TEST_F(TeraEditScanTest, OneTokenQueryGivesOneExactEdge) {
    for (int filter : {0, 2}) {
        TeraEdit e;
        build(e, {"a", "ab", "b", "ba", "abc"}, filter);
        TeraScanGraph g(0, "a", 128, 10, 255, 0);
        ASSERT_EQ(e.scan_sep(&g, TeraEval::QUERY, TeraEdit::DONT_RESOLVE, nullptr, 100, nullptr), 0)
            << filter;
        ASSERT_EQ(g.num_nodes, 2);
        auto edges = edges_of(g);
        ASSERT_EQ(edges.size(), 1u) << filter;
        EXPECT_EQ(edges.begin()->first, std::make_pair(0, 1));
        EXPECT_EQ(edges.begin()->second, (CandSet{{"a", 255}}));
        // Resolved, the edge's candidate carries the entry's info.
        TeraScanGraph r(0, "a", 128, 10, 255, 0);
        ASSERT_EQ(e.scan_sep(&r, TeraEval::QUERY, 0, nullptr, 100, nullptr), 0);
        EXPECT_TRUE(r.state & TeraScanGraph::STATE_RESOLVED);
        TeraScanGraph::Edge* edge = r.find_edge(0, 1, TeraScanGraph::DEFAULT_TAG, 0, 0);
        ASSERT_NE(edge, nullptr);
        ASSERT_NE(edge->result->groups, nullptr);
        EXPECT_EQ(edge->result->groups->head->first_info(), 1u);
    }
}

// A two-word query whose concatenation is an entry finds that entry on the
// edge spanning both words; with the literal-match bit its text carries the
// span after a "|".
TEST_F(TeraEditScanTest, JoinedWordsAndLiteralTexts) {
    std::vector<std::string> words = {"newyork", "new", "york", "yorker", "newark", "neworleans", "ark"};
    for (int i = 0; i < 150; i++) words.push_back("w" + std::to_string(i * 7919 % 5000));
    for (int filter = 1; filter <= TeraEdit::MAX_FILTER_LOG; filter++) {
        TeraEdit e;
        build(e, words, filter);
        TeraScanGraph g(0, "new york", 200, 20, 255, 0);
        ASSERT_EQ(e.scan_sep(&g, TeraEval::UNION, TeraEdit::DONT_RESOLVE, nullptr, 100, nullptr), 0)
            << filter;
        ASSERT_EQ(g.num_nodes, 3);
        auto edges = edges_of(g);
        EXPECT_EQ(edges[std::make_pair(0, 2)], (CandSet{{"newyork", 255}})) << filter;
        EXPECT_EQ(edges[std::make_pair(0, 1)].count({"new", 255}), 1u) << filter;
        EXPECT_EQ(edges[std::make_pair(1, 2)].count({"york", 255}), 1u) << filter;

        TeraScanGraph lit(TeraScanGraph::ADD_LITERAL_MATCH, "new york", 200, 20, 255, 0);
        ASSERT_EQ(e.scan_sep(&lit, TeraEval::UNION, TeraEdit::DONT_RESOLVE, nullptr, 100, nullptr), 0);
        auto texts = edges_of(lit);
        EXPECT_EQ(texts[std::make_pair(0, 2)], (CandSet{{"newyork|new york", 255}})) << filter;
        EXPECT_EQ(texts[std::make_pair(1, 2)].count({"york|york", 255}), 1u) << filter;
        TeraScanGraph::Edge* span = lit.find_edge(0, 2, TeraScanGraph::DEFAULT_TAG, 0, 0);
        ASSERT_NE(span, nullptr);
        EXPECT_TRUE(span->result->flags & TeraResult::FLAG_PHONETIC_TEXT);
        EXPECT_STREQ(span->result->query_text, "new york");
    }
}

// A split of less than two points adds nothing; the graph counts as resolved
// unless DONT_RESOLVE is given.
TEST_F(TeraEditScanTest, TooShortSplitLeavesNoEdges) {
    TeraEdit e;
    build(e, {"abc", "abd"}, 2);
    for (const char* query : {"", "   "}) {
        TeraScanGraph g(0, query, 128, 10, 255, 0);
        EXPECT_EQ(e.scan_sep(&g, TeraEval::QUERY, 0, nullptr, 100, nullptr), 0);
        EXPECT_TRUE(edges_of(g).empty());
        TeraSplitter::Result split;
        split.from_string(query, 0, &e.mapConfig, nullptr, nullptr);
        TeraScanGraph h(0, query, 128, 10, 255, 0);
        EXPECT_EQ(e.scan(&h, TeraEval::QUERY, 0, &split, 100, nullptr), 0);
        EXPECT_TRUE(h.state & TeraScanGraph::STATE_RESOLVED);
        EXPECT_TRUE(edges_of(h).empty());
        TeraScanGraph u(0, query, 128, 10, 255, 0);
        EXPECT_EQ(e.scan(&u, TeraEval::QUERY, TeraEdit::DONT_RESOLVE, &split, 100, nullptr), 0);
        EXPECT_FALSE(u.state & TeraScanGraph::STATE_RESOLVED);
    }
}

// Without a filter a split of several tokens cannot be scanned: a clear -1.
TEST_F(TeraEditScanTest, SeveralTokensNeedAFilter) {
    TeraEdit e;
    build(e, {"abc", "abd"}, 0);
    AceCollectReporter rep;
    TeraScanGraph g(0, "ab cd", 128, 10, 255, 0);
    EXPECT_EQ(e.scan_sep(&g, TeraEval::QUERY, 0, nullptr, 100, &rep), -1);
    EXPECT_TRUE(rep.has("filtered edit structure"));
    EXPECT_TRUE(edges_of(g).empty());
}

// Before deduplication every span j .. k holds exactly what a recall of the
// span's tokens finds: the word marks and the re-evaluation lose nothing and
// rate every entry as the kernels do, with and without transpositions. (The
// models rate against the query span; a model that rates a short entry high
// inside a much longer span falls below what the word marks can count.)
TEST_F(TeraEditScanTest, EverySpanMatchesRecallOfItsText) {
    std::vector<std::string> words = corpus_words();
    if (words.size() < 1000)
        GTEST_FAIL() << "word list not present (scripts/bootstrap installs what the tests need)";
    for (const char* w : {"newyork", "sanfrancisco", "hotdog", "icecream", "cream", "dog"})
        words.push_back(w);
    const char* queries[] = {"new yrok city", "san francsico", "hot dgo ice creem", "ab cde fgh", "x"};
    struct Mode {
        int filter, model, options, min_value;
    } modes[] = {
        {2, TeraEval::QUERY, 0, 128},
        {3, TeraEval::UNION, 0, 160},
        {1, TeraEval::QUERY, TeraEdit::TRANSPOSE, 150},
        {5, TeraEval::UNION, TeraEdit::TRANSPOSE, 140},
    };
    int compared = 0;
    for (const Mode& m : modes) {
        TeraEdit e;
        build(e, words, m.filter);
        for (const char* query : queries)
            expect_spans_match_recall(
                e, query, {m.model, m.options, m.min_value, 0, 0, true}, &compared,
                "query '" + std::string(query) + "' filter " + std::to_string(m.filter));
    }
    EXPECT_GT(compared, 20);  // the comparison is not vacuous
}

// Wildcard tokens ("?") match every entry token, also the empty bits of a
// column whose groups do not fill it: a short text whose words are mostly
// wildcards must still find for every span exactly what recall finds, with
// no entry reported under another entry's id. Groups of 2 to 32 leave
// columns partly filled, and the words before a wildcard word use the
// columns for other groups first. (An empty bit can only reach the minimum
// where every entry of its length does: then the filter marks all of the
// length's groups, and its columns are full.) A lone "?" is a pattern of one
// token as a span of its own: the entries of one token, no longer every entry.
TEST_F(TeraEditScanTest, WildcardSpansMatchRecallOfTheirText) {
    std::vector<std::string> words = corpus_words();
    if (words.size() < 1000)
        GTEST_FAIL() << "word list not present (scripts/bootstrap installs what the tests need)";
    for (const char* w : {"ab", "abc", "abd", "xyz", "cat", "dog", "maple", "apple", "a", "z"})
        words.push_back(w);
    TeraMapConfig config(nullptr);
    config.set_tokens("a-z");
    config.map_globs("!*?[]");
    std::unique_ptr<TeraMap> glob(config.compile());
    const char* queries[] = {"ap?le ??? ma?le", "dog ?? ca? d?", "maple apple ??? ?b? d?g",
                             "?? ab",           "a?c ?a? ??z",   "dog ? cat",
                             "? ab ?"};
    struct Mode {
        int filter, options, min_value;
    } modes[] = {{1, 0, 128}, {2, TeraEdit::TRANSPOSE, 128}, {2, 0, 200}, {5, 0, 128}};
    int compared = 0;
    for (const Mode& m : modes) {
        TeraEdit e;
        WordListReader reader(words);
        ASSERT_GT(e.make(&reader, glob.get(), m.filter, 0, TeraEdit::REVERSE, 0, nullptr, nullptr), 0);
        for (const char* query : queries)
            expect_spans_match_recall(e, query, {TeraEval::QUERY, m.options, m.min_value, 0, 0, false},
                                      &compared,
                                      "query '" + std::string(query) + "' filter " +
                                          std::to_string(m.filter) + " min " + std::to_string(m.min_value));
    }
    EXPECT_GT(compared, 20);  // the comparison is not vacuous
}

// Texts of the free form and long texts under the free-form scan's model
// (redundant) and minimum: typos, reordered words, values standing among
// filler words, runs of short words that several spans share. Every span of
// at most 30 letters must hold what a recall of its text finds, and no edge
// may span more (no value is that long). The scan skips the words the filter
// leaves without marks and keeps counters only for the start words in
// reach, so a value next to filler, at the text's start or end, and spans
// crossing many short words are where that would lose a candidate; it loads
// a group's entries once and reuses them for every later word, so words
// repeated (also in other cases or with accents) must find what they find
// alone. A long text's densely marked lengths are rated from the rows of
// all their blocks, the unmarked groups cleared: each text is scanned that
// way for every length, with the packed groups only, and as the scan
// chooses. A value written twice, the second time in capitals (an
// entry matched in full inside a span about twice its length, whose
// distance leaves the filter's count at 0), is found on the span of both
// words as recall finds it, in a short text and a long one.
TEST_F(TeraEditScanTest, LongTextsMatchRecallOfEverySpan) {
    std::vector<std::string> words = corpus_words();
    if (words.size() < 1000)
        GTEST_FAIL() << "word list not present (scripts/bootstrap installs what the tests need)";
    std::vector<std::string> dict;
    for (size_t i = 0; i < words.size(); i += 3) dict.push_back(words[i]);
    for (const char* w : {"hauptstrasse", "meier", "hans", "berlin", "newyork", "ab", "abc", "lindenweg"})
        dict.push_back(w);
    // Filler: corpus words left out of the dictionary, so that most of them
    // find nothing.
    std::string filler;
    for (size_t i = 1; i < words.size() && filler.size() < 900; i += 37) filler += words[i] + " ";
    const std::vector<std::string> texts = {
        "meier hans hauptstrase 12 berlni",
        "berlin hauptstrasse hnas meir",
        "new york hauptstr asse lindenweg",
        filler + "hans maier hauptstrasse berlin " + filler,
        "meier " + filler + "berlni",
        "a b ab c abc d e f g h ab a b c",
        filler,
        // The same words again and again, also in other cases and with
        // accents: the scan loads their groups once and reuses them.
        filler + "Meier hans MEIER Hans meïer HÄNS meier hauptstrasse hans Hauptstrasse meier HAUPTSTRÀSSE " +
            filler + "meier hans Berlin BERLIN berlín " + filler,
        "hauptstrasse HAUPTSTRÀSSE",
        // About 20 words: whole lengths judged by the marks of every word.
        filler.substr(0, 140) + " hans maier hauptstrasse berlni",
        filler + "meier Hauptstrasse HAUPTSTRÀSSE hans " + filler,
    };
    struct Mode {
        int filter, options, min_value;
    } modes[] = {{5, TeraEdit::TRANSPOSE, 190}, {3, 0, 190}, {5, TeraEdit::TRANSPOSE, 150}};
    int compared = 0;
    for (const Mode& m : modes) {
        TeraEdit e;
        build(e, dict, m.filter);
        RecallCache recalled;
        for (int rows = 0; rows <= 2; rows++)
            for (const std::string& text : texts) {
                AceTraceScope whole("EDIT_SCAN_WHOLE_ROWS", rows);
                expect_spans_match_recall(
                    e, text, {TeraEval::REDUNDANT, m.options, m.min_value, 30, 0, false}, &compared,
                    "filter " + std::to_string(m.filter) + " min " + std::to_string(m.min_value) + " rows " +
                        std::to_string(rows) + " text '" + text.substr(0, 60) + "'",
                    &recalled);
            }
    }
    EXPECT_GT(compared, 100);  // the comparison is not vacuous
}

// A long text's whole rows reject a block of entries before rating it when
// no entry can come within its span's distance limit: an entry whose columns
// find their tokens too rarely in the rows an alignment within the limit
// may match them to. The entries written exactly at the limit, and just
// beyond it, must still find what recall finds: the edits piled at one end
// (where they shift every later column furthest) or spread over both, the
// span longer or shorter than the entry, transpositions at either end, and
// wildcards in place of letters, each on every length from whole rows and
// as the scan chooses.
TEST_F(TeraEditScanTest, LongTextsFindEntriesAtTheDistanceLimit) {
    std::vector<std::string> words = corpus_words();
    if (words.size() < 1000)
        GTEST_FAIL() << "word list not present (scripts/bootstrap installs what the tests need)";
    const std::vector<std::string> targets = {"hauptstrasse", "lindenweg", "marktplatz",
                                              "abcdefgh",     "platz",     "haus"};
    std::vector<std::string> dict;
    for (size_t i = 0; i < words.size(); i += 3) dict.push_back(words[i]);
    dict.insert(dict.end(), targets.begin(), targets.end());
    std::string filler;
    for (size_t i = 1; i < words.size() && filler.size() < 400; i += 37) filler += words[i] + " ";
    // Each edit of e letters (1 to 4) at the word's start, end or both.
    struct Edit {
        const char* name;
        std::string (*apply)(const std::string& w, int e);
    };
    const Edit edits[] = {
        {"inserted at the end", [](const std::string& w, int e) { return w + std::string(e, 'q'); }},
        {"inserted at the start", [](const std::string& w, int e) { return std::string(e, 'q') + w; }},
        {"deleted at the end", [](const std::string& w, int e) { return w.substr(0, w.size() - e); }},
        {"deleted at the start", [](const std::string& w, int e) { return w.substr(e); }},
        {"replaced at both ends",
         [](const std::string& w, int e) {
             std::string v = w;
             for (int i = 0; i < e; i++) v[i % 2 ? v.size() - 1 - i / 2 : i / 2] = 'q';
             return v;
         }},
        {"inserted at the start, deleted at the end",
         [](const std::string& w, int e) { return std::string(e, 'q') + w.substr(0, w.size() - e); }},
        {"transposed at the end, inserted after",
         [](const std::string& w, int e) {
             std::string v = w;
             std::swap(v[v.size() - 1], v[v.size() - 2]);
             return v + std::string(e - 1, 'q');
         }},
        {"inserted at the start, transposed after",
         [](const std::string& w, int e) {
             std::string v = w;
             std::swap(v[0], v[1]);
             return std::string(e - 1, 'q') + v;
         }},
        {"wildcards at the end",
         [](const std::string& w, int e) { return w.substr(0, w.size() - e) + "??"; }},
    };
    TeraMapConfig config(nullptr);
    config.set_tokens("a-z");
    config.map_globs("!*?[]");
    std::unique_ptr<TeraMap> glob(config.compile());
    struct Mode {
        int filter, options, min_value;
    } modes[] = {{5, TeraEdit::TRANSPOSE, 190}, {3, 0, 190}, {3, TeraEdit::TRANSPOSE, 150}, {2, 0, 170}};
    int compared = 0;
    for (const Mode& m : modes) {
        TeraEdit e;
        WordListReader reader(dict);
        ASSERT_GT(e.make(&reader, glob.get(), m.filter, 0, TeraEdit::REVERSE, 0, nullptr, nullptr), 0);
        RecallCache recalled;
        for (const Edit& edit : edits) {
            std::string text = filler;
            for (int n = 1; n <= 4; n++)
                for (const std::string& t : targets) text += edit.apply(t, n) + " " + words[n * 50] + " ";
            for (int rows : {0, 2}) {
                AceTraceScope whole("EDIT_SCAN_WHOLE_ROWS", rows);
                expect_spans_match_recall(
                    e, text + filler, {TeraEval::REDUNDANT, m.options, m.min_value, 30, 33, false}, &compared,
                    std::string(edit.name) + " filter " + std::to_string(m.filter) + " min " +
                        std::to_string(m.min_value) + " rows " + std::to_string(rows),
                    &recalled);
            }
        }
    }
    EXPECT_GT(compared, 200);  // the comparison is not vacuous
}

// A dictionary of numbers (postcodes) scanned in long texts of words: the
// filter runs only near the words holding a digit, so numbers at the text's
// start and end, next to each other, split over two words, mistyped or
// with letters in them must find on every span what recall finds. A long
// text of numbers rates every length from whole rows instead.
TEST_F(TeraEditScanTest, NumbersInLongTextsMatchRecallOfEverySpan) {
    std::vector<std::string> words = corpus_words();
    if (words.size() < 1000)
        GTEST_FAIL() << "word list not present (scripts/bootstrap installs what the tests need)";
    std::vector<std::string> dict;
    for (int i = 0; i < 3000; i++) dict.push_back(std::to_string(10000 + (i * 7919) % 90000));
    for (const char* w : {"10115", "80331", "1a2b3", "d12"}) dict.push_back(w);
    // Filler words hold none of the letters of the entries: the entries'
    // tokens stay rare in the texts below.
    std::string filler;
    for (size_t i = 1; i < words.size() && filler.size() < 400; i += 7)
        if (words[i].find_first_of("abdABD") == std::string::npos) filler += words[i] + " ";
    // Every text below is long (32 words and more), so that it is filtered
    // only near its digits.
    ASSERT_GE(filler.size(), 400u);
    std::vector<std::string> texts = {
        "10115 " + filler + "berlin 1O115 " + filler + "80331 8033l 803 31",
        filler + "12 a2b3 " + filler + "d 12 " + filler + "10115",
        filler + filler + "80331",
    };
    // Mostly numbers, a few mistyped, split or with a letter.
    std::string numbers;
    for (int i = 0; i < 40; i++) numbers += std::to_string(10000 + (i * 104729) % 90000) + " ";
    texts.push_back(numbers + "1O115 101 15 8033 80331 d12 d 12 hans " + numbers);
    int compared = 0;
    for (int filter : {2, 5}) {
        TeraEdit e;
        build(e, dict, filter);
        // Long texts, judged by their first words.
        for (const std::string& text : texts)
            expect_spans_match_recall(e, text, {TeraEval::REDUNDANT, TeraEdit::TRANSPOSE, 150, 30, 33, false},
                                      &compared, "filter " + std::to_string(filter));
    }
    EXPECT_GT(compared, 20);  // the comparison is not vacuous
}

// The dictionary keeps the whole rows of its lengths for later texts, made
// by whichever scan first needs a length: long texts scanned at once on
// several threads over a new dictionary (every length rated from whole
// rows) find what each finds alone over another one (its kept rows dropped
// before each text, as a new dictionary has none), and so do they scanned
// again after it.
TEST_F(TeraEditScanTest, KeptRowsServeTextsOnSeveralThreads) {
    std::vector<std::string> words = corpus_words();
    if (words.size() < 1000)
        GTEST_FAIL() << "word list not present (scripts/bootstrap installs what the tests need)";
    std::vector<std::string> dict;
    for (size_t i = 0; i < words.size(); i += 2) dict.push_back(words[i]);
    std::vector<std::string> texts;
    for (int t = 0; t < 4; t++) {
        std::string text;
        for (size_t i = 1 + t; i < words.size() && text.size() < static_cast<size_t>(300 + 100 * t);
             i += 23 + 4 * t)
            text += words[i] + " ";
        texts.push_back(text + "hauptstrasse " + words[static_cast<size_t>(100 * t)]);
    }
    AceTraceScope whole("EDIT_SCAN_WHOLE_ROWS", 2);  // every length from whole rows
    auto scan = [&](const TeraEdit& e, const std::string& text) {
        TeraSplitter::Result split;
        EXPECT_GE(split.from_string(text.c_str(), 0, &e.mapConfig, nullptr, nullptr), 0);
        TeraScanGraph g(0, text.c_str(), 170, 100000, 255, 0);
        EXPECT_EQ(g.init(&split, TeraScanGraph::DEFAULT_TAG, 0), split.num_splits);
        EXPECT_EQ(e.full_scan(&g, &split, TeraEval::get_model_func(TeraEval::REDUNDANT),
                              TeraEdit::TRANSPOSE | TeraEdit::DONT_RESOLVE),
                  0);
        return edges_of(g);
    };
    std::vector<std::map<std::pair<int, int>, CandSet>> alone;
    TeraEdit other;
    build(other, dict, 3);
    for (const std::string& text : texts) {
        other.scanRows.reset();
        alone.push_back(scan(other, text));
        EXPECT_NE(other.scanRows, nullptr);  // the text made the rows it rated from
    }
    TeraEdit shared;
    build(shared, dict, 3);
    std::vector<std::map<std::pair<int, int>, CandSet>> together(texts.size());
    std::vector<std::thread> threads;
    for (size_t t = 0; t < texts.size(); t++)
        threads.emplace_back([&, t] { together[t] = scan(shared, texts[t]); });
    for (std::thread& th : threads) th.join();
    for (size_t t = 0; t < texts.size(); t++) {
        EXPECT_FALSE(alone[t].empty()) << t;
        EXPECT_EQ(together[t], alone[t]) << t;
        EXPECT_EQ(scan(shared, texts[t]), alone[t]) << t;
    }
}

// The phonetic pass adds, on every edge, the entries whose phonetic code
// resembles the edge's text, and only below orig_weight 100.
TEST_F(TeraEditScanTest, PhoneticPassBlendsIntoEdges) {
    std::unique_ptr<TeraTransform> soundex(TeraTransform::factory("SOUNDEX"));
    ASSERT_NE(soundex, nullptr);
    TeraEdit e;
    ASSERT_EQ(e.init(nullptr, soundex.get()), 0);
    std::vector<std::string> words = {"smith", "johnson", "jones", "smoke", "jensen", "miller", "schmidt"};
    for (int i = 0; i < 100; i++) words.push_back("w" + std::to_string(i * 7919 % 5000));
    build(e, words, 2);
    ASSERT_NE(e.phoneEdit, nullptr);
    CandSet cands[2];
    const int weights[2] = {100, 50};
    for (int w = 0; w < 2; w++) {
        TeraScanGraph g(TeraScanGraph::ORIGINAL_EDGES, "smyth jonsen", 200, 50, 255, 0);
        ASSERT_EQ(e.scan_sep(&g, TeraEval::UNION, TeraEdit::DONT_RESOLVE, nullptr, weights[w], nullptr), 0);
        TeraScanGraph::Edge* edge = g.find_edge(0, 1, TeraScanGraph::DEFAULT_TAG, 0, 0);
        ASSERT_NE(edge, nullptr);
        cands[w] = cands_of(edge->result);
    }
    auto has = [](const CandSet& c, const char* text) {
        for (const auto& x : c)
            if (x.first == text) return true;
        return false;
    };
    EXPECT_FALSE(has(cands[0], "smith"));  // literally below 200
    EXPECT_TRUE(has(cands[1], "smith"));   // the same code as the query word
}

// The alias pass runs over every edge: the span that finds an alias also
// holds the entry it leads to, unless NO_ALIAS.
TEST_F(TeraEditScanTest, AliasesJoinTheirEdges) {
    std::vector<std::string> words = {"hotdog", "frankfurter", "mustard", "ketchup"};
    for (int i = 0; i < 100; i++) words.push_back("w" + std::to_string(i * 7919 % 5000));
    WordListReader reader(words);
    OneAliasReader alias("hotdog", "frankfurter", 5);
    TeraEdit e;
    ASSERT_GT(e.make(&reader, nullptr, 2, 0, 0, 0, nullptr, &alias), 0);
    ASSERT_NE(e.aliasMap, nullptr);
    for (int options : {0, static_cast<int>(TeraEdit::NO_ALIAS)}) {
        TeraScanGraph g(0, "franks furter mustard", 200, 50, 255, 0);
        ASSERT_EQ(e.scan_sep(&g, TeraEval::UNION, options | TeraEdit::DONT_RESOLVE, nullptr, 100, nullptr),
                  0);
        auto edges = edges_of(g);
        bool found = false, aliased = false;
        for (const auto& c : edges[std::make_pair(0, 2)]) {
            found |= c.first == "frankfurter";
            aliased |= c.first == "hotdog|frankfurter";  // an alias names its source
        }
        EXPECT_TRUE(found) << options;
        EXPECT_EQ(aliased, options == 0);
        EXPECT_EQ(edges[std::make_pair(2, 3)].count({"mustard", 255}), 1u);
    }
}

// The full scan keeps the best occurrence of an entry after deduplication,
// and resolves the edges into infos.
TEST_F(TeraEditScanTest, ScanDeduplicatesAndResolves) {
    TeraEdit e;
    build(e, {"hotdog", "hot", "dog", "hotdogs"}, 1);
    TeraScanGraph g(0, "hot dog", 128, 50, 255, 0);
    ASSERT_EQ(e.scan_sep(&g, TeraEval::UNION, TeraEdit::DONT_RESOLVE, nullptr, 100, nullptr), 0);
    auto edges = edges_of(g);
    int seen = 0;
    for (const auto& [span, cands] : edges)
        for (const auto& c : cands) seen += c.first == "hotdog";
    EXPECT_EQ(seen, 1);  // only on the edge where it is best
    EXPECT_EQ(edges[std::make_pair(0, 2)].count({"hotdog", 255}), 1u);

    TeraScanGraph r(0, "hot dog", 128, 50, 255, 0);
    ASSERT_EQ(e.scan_sep(&r, TeraEval::UNION, 0, nullptr, 100, nullptr), 0);
    EXPECT_TRUE(r.state & TeraScanGraph::STATE_RESOLVED);
    TeraScanGraph::Edge* span = r.find_edge(0, 2, TeraScanGraph::DEFAULT_TAG, 0, 0);
    ASSERT_NE(span, nullptr);
    ASSERT_NE(span->result->groups, nullptr);
    TeraResult* res = span->result;
    res->high_first();
    EXPECT_EQ(res->groups->quality, 255);
    EXPECT_EQ(res->groups->head->first_info(), 1u);  // "hotdog" is word 1
}

}  // namespace

// A word of wildcards alone re-rates the whole dictionary (750 "?*?" words
// took seconds): a query of more than MAX_SCAN_WILDCARD_WORDS of them is
// refused with a message before anything is scanned; words with a letter
// stay cheap and are not counted.
TEST_F(TeraEditScanTest, TooManyWildcardWordsAreRefused) {
    TeraMapConfig config(nullptr);
    config.set_tokens("a-z");
    config.map_specials('[', ']', '?', '*', '|', '!');
    std::unique_ptr<TeraMap> glob(config.compile());
    TeraEdit e;
    WordListReader reader({"apple", "apply", "maple", "paper", "banana", "new", "york", "a", "ab"});
    ASSERT_GT(e.make(&reader, glob.get(), 2, 0, TeraEdit::REVERSE, 0, nullptr, nullptr), 0);
    for (int words : {2, TeraEdit::MAX_SCAN_WILDCARD_WORDS + 1, 750}) {
        std::string query = "a?b a*p ";
        for (int i = 0; i < words; i++) query += "?*? ";
        TeraScanGraph g(0, query.c_str(), 128, 10, 255, 0);
        AceCollectReporter rep;
        const bool refused = words > TeraEdit::MAX_SCAN_WILDCARD_WORDS;
        EXPECT_EQ(e.scan_sep(&g, TeraEval::QUERY, 0, nullptr, 100, &rep), refused ? -1 : 0) << words;
        EXPECT_EQ(rep.has("may hold at most 32 words of wildcards alone"), refused) << words;
        if (refused) {
            EXPECT_TRUE(edges_of(g).empty()) << words;
        }
    }
}
