/*
 * Checks how queries rate, mark and bound candidates, and who deletes them. The expected values
 * are worked out by hand, or taken from a TeraWord called directly with the option bits a mode
 * should use. Tests of text queries share one map, built once for their suite and borrowed by the
 * queries; the tests of counting and combining use stub queries with fixed ratings instead. Heap
 * queries start with the test as holder and are released by it, while queries on the stack end
 * with their scope.
 */
#include "tera/result/query.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "tera/compare/word.h"
#include "tera/compare/words.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"
#include "tera/transform/transform.h"

namespace {

using O = WordOption;
using E = TeraEval;

// Lower-case letters and the blank as tokens; "?", "*", "[", "]" and "|" as
// glob characters.
std::unique_ptr<TeraMap> make_map() {
    TeraMapConfig config(nullptr);
    config.set_tokens("a-z ");
    config.map_glob_chars(1);
    config.map_globs("|");
    // The configuration is a local that ends here, while the compiled map lives on; the caller
    // owns it.
    return std::unique_ptr<TeraMap>(config.compile());
}

// The queries borrow the map without owning it, so it has to outlive every query of the suite.
// Building it once also lets tests compare bound keys with the map's address.
class TeraQueryMapped : public testing::Test {
  protected:
    // The static member is a plain pointer, so ownership leaves the unique_ptr here and ends with
    // the delete in TearDownTestSuite.
    static void SetUpTestSuite() { map = make_map().release(); }
    static void TearDownTestSuite() {
        delete map;
        map = nullptr;
    }
    static TeraMap* map;
};
TeraMap* TeraQueryMapped::map = nullptr;

// A query of fixed ratings that records its destruction.
class FixedQuery : public TeraQuery {
  public:
    FixedQuery(int value, int keyValue, const char* marks, bool* destroyed = nullptr)
        : value(value), keyValue(keyValue), marks(marks), destroyed(destroyed) {}
    // The flag lies outside the object, so a test can still read it after release has deleted the
    // query.
    ~FixedQuery() override {
        if (destroyed) *destroyed = true;
    }
    int eval(const char*) override { return value; }
    // A keyValue of -2 plays a query that cannot rate by key. Any other value is added to the key,
    // so keyValue 10 rates key 1 as 11, and a test can tell that the key was passed on.
    int eval_id(int key) override { return keyValue == -2 ? -2 : keyValue + key; }
    // Unlike the base, which returns s, this returns null when no marks are set. The best-of tests
    // need that to see how a sub-query without marks is joined.
    const char* mark(const char* s, AceAttach* arena) override {
        return marks ? arena->strdup(marks) : nullptr;
    }

    int value, keyValue;
    // Only the pointers are kept, so the text and the flag must outlive the query.
    const char* marks;
    bool* destroyed;
};

// Reverses its text.
class ReverseTransform : public TeraTransform {
  public:
    // "abc" becomes "cba", copied into the arena because the local strings end with the call. A
    // null text stays null, so a null candidate reaches the phonetic query as null.
    char* code(const char* text, AceAttach* arena) override {
        if (!text) return nullptr;
        std::string s(text);
        return arena->strdup(std::string(s.rbegin(), s.rend()).c_str());
    }
    int magic() const override { return 1; }
    // Nothing in these tests copies a transformation, so the two factory methods only satisfy the
    // interface.
    TeraTransform* create(const char*, const char*) const override { return nullptr; }
    TeraTransform* clone() const override { return nullptr; }
};

// The marks may lie in the local arena, so they are copied into the returned string before the
// arena ends. A null result becomes "(null)", which keeps it apart from an empty text.
std::string marked(TeraQuery& q, const char* s) {
    AceAttach arena;
    const char* m = q.mark(s, &arena);
    return m ? m : "(null)";
}

}  // namespace

// ---------------------------------------------------------------------------
// Reference counting and the constant queries

TEST(TeraQueryCount, RetainAndRelease) {
    bool destroyed = false;
    // A new query has count 0 for its one holder. Two retains bring it to 2, so three releases are
    // due: 2 to 1, 1 to 0, and the third finds 0 and deletes.
    TeraQuery* q = new FixedQuery(1, 0, nullptr, &destroyed);
    EXPECT_EQ(q->count, 0);
    EXPECT_EQ(q->retain(), q);
    q->retain();
    EXPECT_EQ(q->count, 2);
    EXPECT_FALSE(q->release());
    EXPECT_FALSE(q->release());
    EXPECT_FALSE(destroyed);
    EXPECT_TRUE(q->release());
    EXPECT_TRUE(destroyed);

    // A negative count is never deleted and never changes.
    FixedQuery pinned(1, 0, nullptr);
    // The object is on the stack, so a release that deleted it would free memory the allocator did
    // not hand out. The negative count rules that out, however often release is called.
    pinned.count = -1;
    pinned.retain();
    EXPECT_FALSE(pinned.release());
    EXPECT_FALSE(pinned.release());
    EXPECT_EQ(pinned.count, -1);
}

TEST(TeraQueryCount, BaseFalseAndTrue) {
    TeraQuery base;
    AceAttach arena;
    const char* s = "abc";
    EXPECT_FALSE(base.check());
    EXPECT_EQ(base.eval_id(3), -2);
    EXPECT_EQ(base.eval(s), -2);
    // This compares addresses: the base hands back the candidate itself and puts no copy into the
    // arena.
    EXPECT_EQ(base.mark(s, &arena), s);
    FalseQuery no;
    TrueQuery yes;
    EXPECT_FALSE(no.check());
    EXPECT_FALSE(yes.check());
    EXPECT_EQ(no.eval(s), 0);
    EXPECT_EQ(no.eval_id(1), 0);
    EXPECT_EQ(yes.eval(s), 255);
    EXPECT_EQ(yes.eval_id(1), 255);
    EXPECT_EQ(yes.mark(s, &arena), s);
}

// ---------------------------------------------------------------------------
// Standard query

TEST_F(TeraQueryMapped, RatingsOfTheModes) {
    // With a model, expected is a quality: "maier" differs from "meier" in 1 of 5 tokens, so 255 x
    // 4 / 5 = 204, and "abc" finds 2 of its 3 tokens in "xxabdxx", so 255 x 2 / 3 = 170. With
    // model -1 it is the raw matcher value, which is a distance for the Levenshtein modes (0 is
    // best) but a number of matching tokens for POSITION and SEQ (more is better). EXACT and
    // WILDCARD answer 0 or 255 even then.
    struct Case {
        const char* query;
        int mode;
        int model;
        int options;
        const char* candidate;
        int expected;
    } cases[] = {
        {"meier", E::LEVENSHTEIN, E::MAXIMUM, 0, "maier", 204},
        {"meier", E::LEVENSHTEIN, -1, 0, "maier", 1},  // no model: the distance
        {"abcd", E::LEVENSHTEIN, -1, 0, "abdc", 2},
        {"abcd", E::LEVENSHTEIN, -1, O::TRANSPOSE, "abdc", 1},
        {"abc", E::PREFIX, E::QUERY, 0, "abcdef", 255},
        {"def", E::SUFFIX, E::QUERY, 0, "abcdef", 255},
        {"abc", E::SUFFIX, E::QUERY, 0, "abcdef", 0},
        {"abc", E::FACTOR, E::QUERY, 0, "xxabdxx", 170},
        {"abcdef", E::COVER, -1, 0, "cde", 0},
        {"abc", E::CLOSE, -1, 0, "bc", 0},
        {"abc", E::EXTEND, -1, 0, "ab", 0},
        {"abc", E::FRONT, -1, 0, "abcxyz", 0},
        {"abc", E::FRONT, -1, 0, "abxyz", 1},
        {"xyz", E::BACK, -1, 0, "yz", 0},
        // MID: rated with the cover bits for shorter candidates, else with the
        // factor bits.
        {"abcdef", E::MID, -1, 0, "cde", 0},
        {"abc", E::MID, -1, 0, "xxabcxx", 0},
        {"abc", E::MID, E::QUERY, 0, "xxabdxx", 170},
        {"abcd", E::POSITION, -1, 0, "abxd", 3},
        {"abc", E::SEQ, -1, 0, "axbxc", 3},
        {"a*c", E::WILDCARD, -1, 0, "abbbc", 255},
        {"a*c", E::WILDCARD, -1, 0, "ab", 0},
        {"a?c", E::WILDCARD, -1, 0, "abc", 255},
        // Exact comparison of the tokens.
        {"ab*", E::EXACT, -1, 0, "abxyz", 255},
        {"ab*", E::EXACT, -1, 0, "ab", 255},
        {"ab*", E::EXACT, -1, 0, "a", 0},
        {"a?c", E::EXACT, -1, 0, "abc", 255},
        {"a?c", E::EXACT, -1, 0, "abbc", 0},
        {"a?c", E::EXACT, -1, 0, "ac", 0},
        {"ab*", E::EXACT, -1, O::NO_GLOB, "abxyz", 0},
        {"ab*", E::EXACT, -1, O::NO_GLOB, "ab", 255},
        {"abc", E::EXACT, -1, 0, "a.b-c", 255},  // unmapped characters vanish
        {"abc", E::EXACT, -1, 0, "abcd", 0},
        // An empty query rates everything 0 (EXACT: only the empty candidate
        // matches).
        {"", E::LEVENSHTEIN, E::MAXIMUM, 0, "abc", 0},
        {"", E::SCAN, E::MAXIMUM, 0, "abc", 0},
        {"", E::EXACT, -1, 0, "abc", 0},
        {"", E::EXACT, -1, 0, "", 255},
        // Alternatives: the best word.
        {"anna|maria", E::LEVENSHTEIN, E::MAXIMUM, 0, "maria", 255},
        {"anna|maria", E::LEVENSHTEIN, E::MAXIMUM, 0, "anna", 255},
        {"anna|maria", E::LEVENSHTEIN, E::MAXIMUM, 0, "marie", 204},
        {"anna|maria", E::LEVENSHTEIN, -1, 0, "anja", 1},
        {"anna|maria", E::LEVENSHTEIN, E::MAXIMUM, O::NO_GLOB, "maria", 255},
        {"an?a|mar*", E::LEVENSHTEIN, -1, O::NO_GLOB, "ana", 0},
        {"abc|xyz", E::PREFIX, E::QUERY, 0, "xyzabc", 255},
        {"abc|mid", E::MID, -1, 0, "xxmidxx", 0},
        {"abcdef|qq", E::MID, -1, 0, "cde", 0},
        // Without an alternatives form "|" is the word separator token of one
        // pattern.
        {"ab|cd", E::SEQ, -1, 0, "abcd", 4},
        {"ab|cd", E::EXACT, -1, 0, "abcd", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " / " + c.candidate + " mode " + E::get_mode_name(c.mode));
        TeraStandardQuery q(c.query, c.mode, c.model, map, c.options);
        EXPECT_EQ(q.eval(c.candidate), c.expected);
        // The key is arbitrary; standard queries refuse every key, and the caller has to fetch the
        // string.
        EXPECT_EQ(q.eval_id(7), -2);
        EXPECT_EQ(q.eval(nullptr), 0);
        EXPECT_FALSE(q.check());
    }
}

// Every mode calls its matcher with the documented option bits.
TEST_F(TeraQueryMapped, ModesCallTheirMatchers) {
    using Call = std::function<int(const TeraWord&, const char*, TeraModelFunc, int)>;
    // Most matchers get this bit whatever the query's own options are, so special characters in a
    // candidate are read as plain text while those in the query keep their meaning.
    const int kNo = O::NO_GLOB;
    // Each call receives the compiled word, the candidate, the model function and the
    // transposition bit t. Routes that leave t unnamed must ignore a TRANSPOSE set on the query.
    // SUBSET goes to superset and SUPERSET to subset, so do not straighten the names. EXACT has no
    // entry because it compares mapped tokens without a word, and MID has none because its bits
    // depend on the candidate's length.
    struct Route {
        int mode;
        Call call;
    } routes[] = {
        {E::LEVENSHTEIN, [&](auto& w, auto s, auto f, int t) { return w.leven(s, f, kNo | t); }},
        {E::PREFIX,
         [&](auto& w, auto s, auto f, int t) { return w.leven(s, f, kNo | t | O::DELETE_SUFFIX); }},
        {E::SUFFIX,
         [&](auto& w, auto s, auto f, int t) { return w.leven(s, f, kNo | t | O::DELETE_PREFIX); }},
        {E::FACTOR, [&](auto& w, auto s, auto f,
                        int t) { return w.leven(s, f, kNo | t | O::DELETE_PREFIX | O::DELETE_SUFFIX); }},
        {E::COVER, [&](auto& w, auto s, auto f,
                       int t) { return w.leven(s, f, kNo | t | O::INSERT_PREFIX | O::INSERT_SUFFIX); }},
        {E::CLOSE, [&](auto& w, auto s, auto f, int t) { return w.leven(s, f, kNo | t | O::INSERT_PREFIX); }},
        {E::EXTEND,
         [&](auto& w, auto s, auto f, int t) { return w.leven(s, f, kNo | t | O::INSERT_SUFFIX); }},
        {E::FRONT, [&](auto& w, auto s, auto f,
                       int t) { return w.leven(s, f, kNo | t | O::INSERT_SUFFIX | O::DELETE_SUFFIX); }},
        {E::BACK, [&](auto& w, auto s, auto f,
                      int t) { return w.leven(s, f, kNo | t | O::INSERT_PREFIX | O::DELETE_PREFIX); }},
        {E::POSITION, [&](auto& w, auto s, auto f, int t) { return w.count(s, f, kNo | t); }},
        {E::BIPOS, [&](auto& w, auto s, auto f, int) { return w.bipos(s, f, kNo); }},
        {E::SEQ, [&](auto& w, auto s, auto f, int) { return w.lcs(s, f, 0); }},
        {E::BISEQ, [&](auto& w, auto s, auto f, int) { return w.biseq(s, f, 0); }},
        {E::WILDCARD, [&](auto& w, auto s, auto, int) { return w.wildcard(s, kNo) * 255; }},
        {E::BIGRAMS,
         [&](auto& w, auto s, auto f, int t) { return w.bigrams(s, f, kNo | t | O::INSERT_PREFIX); }},
        {E::SUBSET, [&](auto& w, auto s, auto f, int t) { return w.superset(s, f, kNo | t); }},
        {E::SUPERSET, [&](auto& w, auto s, auto f, int t) { return w.subset(s, f, kNo | t); }},
        {E::BLOCK, [&](auto& w, auto s, auto f, int t) { return w.blockedit(s, f, kNo | t); }},
        {E::SUBWORD, [&](auto& w, auto s, auto f, int t) { return w.subword(s, f, kNo | t); }},
        {E::SCAN, [&](auto& w, auto s, auto f, int t) { return w.scan(s, f, kNo | t); }},
    };
    // None of these holds "|", since such a query would be compiled into several words in the
    // Levenshtein modes and could not be compared with the single word built below.
    const char* queries[] = {"meier", "hans peter", "ab*c", "x"};
    const char* candidates[] = {"maier", "peter hans", "abxc", "", "hans", "meyer muller"};
    for (const Route& r : routes) {
        for (const char* query : queries) {
            for (int options : {0, O::TRANSPOSE, O::NO_GLOB | O::TRANSPOSE}) {
                for (int model : {-1, int(E::MAXIMUM), int(E::QUERY)}) {
                    TeraStandardQuery q(query, r.mode, model, map, options);
                    // Only NO_GLOB matters when the word is compiled; TRANSPOSE is handed to the
                    // matcher with each call. Passing a different bit here would compile another
                    // pattern than the query does.
                    TeraWord w(query, map, options & O::NO_GLOB);
                    for (const char* s : candidates) {
                        SCOPED_TRACE(std::string(query) + " / " + s + " mode " + E::get_mode_name(r.mode));
                        // An empty query rates 0 before its routine is called, whatever the
                        // matcher itself would return, so the expectation has to follow the same
                        // rule.
                        const int expected = w.token_length() == 0 ? 0
                                                                   : r.call(w, s, E::get_model_func(model),
                                                                            options & O::TRANSPOSE);
                        EXPECT_EQ(q.eval(s), expected);
                    }
                }
            }
        }
    }
}

// A query of separators only must rate and mark in every mode without a
// fault: it compiles as empty alternatives or as a pattern of separators.
TEST_F(TeraQueryMapped, SeparatorQueriesInEveryMode) {
    // In the C++ literal the second entry is a backslash followed by "|". The last three put an
    // empty word after or before a real one, or have none empty, for comparison.
    const char* queries[] = {"|", "\\|", "||", "a|", "|b", "a|b"};
    const char* candidates[] = {"", "a", "ab", "|", "a|b", "xyz|"};
    // Running up to NUM_MODES means that a mode added later is covered here without a change to
    // the test.
    for (int mode = 0; mode < E::NUM_MODES; mode++) {
        for (const char* query : queries) {
            for (int options : {0, O::NO_GLOB | O::TRANSPOSE}) {
                TeraStandardQuery q(query, mode, E::MAXIMUM, map, options);
                for (const char* s : candidates) {
                    SCOPED_TRACE(std::string(query) + " / " + s + " mode " + E::get_mode_name(mode));
                    const int r = q.eval(s);
                    // Only the range is checked, as the point is that no mode breaks down on such
                    // a query. It holds because a model is set; raw matcher values are not limited
                    // to it.
                    EXPECT_GE(r, -1);
                    EXPECT_LE(r, 255);
                    const std::string m = marked(q, s);
                    // Marks are appended after the candidate, so the result must begin with it
                    // whether or not the mode adds anything.
                    EXPECT_EQ(m.compare(0, std::strlen(s), s), 0);
                    // Alternatives have no single word to mark with.
                    if (q.get_alternatives()) {
                        EXPECT_EQ(m, s);
                    }
                }
            }
        }
    }
    // "|" in a Levenshtein mode: two empty words.
    TeraStandardQuery bar("|", E::LEVENSHTEIN, E::MAXIMUM, map, 0);
    // The check has to stop the test, since the pointer is used two lines further on.
    ASSERT_NE(bar.get_alternatives(), nullptr);
    EXPECT_EQ(bar.get_word(), nullptr);
    EXPECT_EQ(bar.get_alternatives()->num_words(), 2);
    EXPECT_EQ(bar.eval("abc"), 0);
    TeraStandardQuery raw("|", E::LEVENSHTEIN, -1, map, 0);
    // With alternatives, the shortcut for empty queries does not apply: the routine runs, and the
    // distance from an empty word to "abc" is 3 insertions. As a quality, the same comparison
    // gives the 0 above.
    EXPECT_EQ(raw.eval("abc"), 3);
}

TEST_F(TeraQueryMapped, QueriesWithoutPattern) {
    // A null text is not the same as an empty one: it leaves no pattern and rates -1, while ""
    // rates "abc" 0.
    TeraStandardQuery none(nullptr, E::LEVENSHTEIN, E::MAXIMUM, map, 0);
    EXPECT_EQ(none.eval("abc"), -1);
    EXPECT_EQ(marked(none, "abc"), "abc");
    TeraStandardQuery exact(nullptr, E::EXACT, E::MAXIMUM, map, 0);
    EXPECT_EQ(exact.eval("abc"), -1);
    TeraStandardQuery unknown("abc", 99, E::MAXIMUM, map, 0);
    EXPECT_EQ(unknown.eval("abc"), -1);
    EXPECT_EQ(marked(unknown, "abc"), "abc");
    // Options beyond 0x1f are dropped.
    TeraStandardQuery masked("abc", E::LEVENSHTEIN, -1, map, 0xFFFF);
    // 0xFFFF masked with 0x1f leaves the five known bits. NO_GLOB and TRANSPOSE are then both on,
    // and "abc" must still match itself at distance 0.
    EXPECT_EQ(masked.get_options(), 0x1f);
    EXPECT_EQ(masked.eval("abc"), 0);
    // Token strings without a map.
    TeraStandardQuery tokens("ab\xFF", E::EXACT, -1, nullptr, 0);
    EXPECT_EQ(tokens.eval("abzz"), 255);
    EXPECT_EQ(tokens.eval("a"), 0);
    TeraStandardQuery plain("abc", E::LEVENSHTEIN, -1, nullptr, 0);
    EXPECT_EQ(plain.eval("abd"), 1);
}

TEST_F(TeraQueryMapped, MarksOfTheModes) {
    // The marks follow the alignment. "=" is a match, "o" a replacement, "><" a swapped pair, "x"
    // a token only the candidate has and "+" a query token the candidate lacks. Thus "cde" against
    // "abcdef" gives "++===+": a and b missing, c, d, e matched, f missing. In the SUPERSET and
    // SUBSET cases "/" appears when the longer text goes on after the last match, so "abc" in
    // "abcdef" ends with it and "def" does not.
    struct Case {
        const char* query;
        int mode;
        int options;
        const char* candidate;
        const char* expected;
    } cases[] = {
        {"meier", E::LEVENSHTEIN, 0, "maier", "maier!=o==="},
        {"abcd", E::LEVENSHTEIN, O::TRANSPOSE, "abdc", "abdc!==><"},
        {"abc", E::LEVENSHTEIN, 0, "abcde", "abcde!===xx"},
        {"abc", E::PREFIX, 0, "abcdef", "abcdef!==="},
        {"abc", E::FACTOR, 0, "xxabcxx", "xxabcxx!==="},
        {"abc", E::FACTOR, 0, "xxabdxx", "xxabdxx!==+"},
        {"abcdef", E::COVER, 0, "cde", "cde!++===+"},
        {"abc", E::SEQ, 0, "axc", "axc!=o="},
        {"abc", E::SEQ, 0, "abxc", "abxc!==x="},
        {"abcd", E::SEQ, 0, "ac", "ac!=+=+"},
        {"abcdef", E::SUPERSET, 0, "abc", "abc!===/"},
        {"abcdef", E::SUPERSET, 0, "ace", "ace!=+=+=/"},
        {"abcdef", E::SUPERSET, 0, "def", "def!==="},
        // SUBSET marks the query text inside the candidate.
        {"abc", E::SUBSET, 0, "abcdef", "abcdef!===/"},
        {"def", E::SUBSET, 0, "abcdef", "abcdef!==="},
        // BLOCK: as SUPERSET for shorter candidates, else as SUBSET.
        {"abcdef", E::BLOCK, 0, "abc", "abc!===/"},
        {"abc", E::BLOCK, 0, "abcdef", "abcdef!===/"},
        // FRONT, BACK, MID: the sequence for shorter candidates, else the
        // localisation.
        {"abcdef", E::MID, 0, "cde", "cde!++===+"},
        {"abc", E::MID, 0, "xxabcxx", "xxabcxx!==="},
        // No marking.
        {"abc", E::EXACT, 0, "abc", "abc"},
        {"abc", E::POSITION, 0, "abc", "abc"},
        {"abc", E::BIPOS, 0, "abc", "abc"},
        {"abc", E::BISEQ, 0, "abc", "abc"},
        {"abc", E::WILDCARD, 0, "abc", "abc"},
        {"abc", E::BIGRAMS, 0, "abc", "abc"},
        {"anna|maria", E::LEVENSHTEIN, 0, "maria", "maria"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.query) + " / " + c.candidate + " mode " + E::get_mode_name(c.mode));
        TeraStandardQuery q(c.query, c.mode, E::MAXIMUM, map, c.options);
        EXPECT_EQ(marked(q, c.candidate), c.expected);
    }

    // The remaining modes join the candidate with their marking's text.
    TeraWord w("hans peter", map, 0);
    // The arena holds the expected marks of the table below, so it has to live until the loop over
    // the joins is done.
    AceAttach arena;
    const char* s = "peter hans";
    char* display = nullptr;
    // The sequence marks come back through the pointer argument and the rating is ignored, so the
    // call must be made before the table can use the text.
    w.sequence(s, nullptr, O::INSERT_SUFFIX, &display, &arena);
    struct Join {
        int mode;
        const char* marks;
    } joins[] = {
        {E::SUFFIX, w.leven_mark(s, O::DELETE_PREFIX, &arena)},
        {E::CLOSE, nullptr},
        {E::EXTEND, display},
        {E::FRONT, w.leven_mark(s, O::DELETE_SUFFIX, &arena)},
        {E::BACK, w.leven_mark(s, O::DELETE_PREFIX, &arena)},
        {E::SUBWORD, w.subword_mark(s, 0, &arena)},
        {E::SCAN, w.scan_mark(s, 0, &arena)},
    };
    char* close = nullptr;
    w.sequence(s, nullptr, O::INSERT_PREFIX, &close, &arena);
    // CLOSE also needs a sequence call, so its entry starts as null and is filled here, before the
    // loop reads it.
    joins[1].marks = close;
    for (const Join& j : joins) {
        SCOPED_TRACE(E::get_mode_name(j.mode));
        TeraStandardQuery q("hans peter", j.mode, E::MAXIMUM, map, 0);
        EXPECT_EQ(marked(q, s), std::string(s) + "!" + (j.marks ? j.marks : ""));
    }

    // A null candidate or arena gives the candidate back.
    TeraStandardQuery q("abc", E::LEVENSHTEIN, E::MAXIMUM, map, 0);
    EXPECT_EQ(q.mark(nullptr, &arena), nullptr);
    // Without an arena there is nowhere to build the joined text, so the same pointer must come
    // back.
    EXPECT_EQ(q.mark(s, nullptr), s);
}

// ---------------------------------------------------------------------------
// Phonetic, word-list and best-of queries

TEST_F(TeraQueryMapped, PhoneticQueryKeepsBothRatingsClose) {
    // The lower rating is first raised to the higher one minus 10, then weight gives the literal
    // rating's share in percent. For 100 and 200 the literal rating becomes 190, so weight 100
    // yields 190 and weight 0 yields 200.
    struct Case {
        int literal, phonetic, weight, expected;
    } cases[] = {
        {200, 150, 100, 200},  // the literal rating
        {100, 200, 100, 190},  // raised to the phonetic rating minus 10
        {200, 100, 0, 190},    // the phonetic rating, raised to the literal minus 10
        {100, 200, 0, 200},   {200, 200, 50, 200},
    };
    for (const Case& c : cases) {
        // The trace shows both ratings in one number, for example 200150 for literal 200 and
        // phonetic 150.
        SCOPED_TRACE(c.literal * 1000 + c.phonetic);
        TeraQuery* l = new FixedQuery(c.literal, 0, nullptr);
        TeraQuery* p = new FixedQuery(c.phonetic, 0, nullptr);
        TeraPhoneticQuery q(l, p, c.weight, nullptr);
        // The phonetic query has added itself as a second holder. The releases at the end of the
        // loop body give up the test's share only, and the destructor of q then deletes both
        // stubs.
        EXPECT_EQ(l->count, 1);
        EXPECT_EQ(q.eval("x"), c.expected);
        EXPECT_EQ(q.eval_id(3), -2);
        EXPECT_STREQ(q.mark("x", nullptr), "x");
        l->release();
        p->release();
    }
    // The phonetic query rates the transformed candidate.
    ReverseTransform reverse;
    TeraQuery* literal = new TeraStandardQuery("abc", E::LEVENSHTEIN, E::MAXIMUM, map, 0);
    TeraQuery* phonetic = new TeraStandardQuery("cba", E::LEVENSHTEIN, E::MAXIMUM, map, 0);
    // With weight 0 only the phonetic side counts. Untransformed, "abc" would match 1 of 3 tokens
    // of "cba", which is 85, raised to 245 by the literal 255. A result of 255 therefore shows
    // that the candidate was reversed first.
    TeraPhoneticQuery q(literal, phonetic, 0, &reverse);
    literal->release();
    phonetic->release();
    EXPECT_EQ(q.eval("abc"), 255);
    EXPECT_EQ(q.eval(nullptr), 0);
}

TEST_F(TeraQueryMapped, WordListQueryRatesJoinsOfNearLength) {
    // The stored model is exchanged: ENTRY is stored as QUERY.
    TeraWordListQuery q(map, E::ENTRY, "new york city", 0);
    ASSERT_EQ(q.get_num_words(), 3);
    EXPECT_EQ(q.get_model(), E::QUERY);
    EXPECT_EQ(q.eval_id(1), -2);

    // newyork (7 tokens) is compared with new, new york, york, york city and
    // city.
    auto best_of = [&](const char* s, std::initializer_list<const char*> joins) {
        TeraStandardQuery pattern(s, E::LEVENSHTEIN, E::QUERY, map, 0);
        int best = 0;
        for (const char* j : joins) best = std::max(best, pattern.eval(j));
        return best;
    };
    EXPECT_EQ(q.eval("newyork"), best_of("newyork", {"new", "new york", "york", "york city", "city"}));
    // newyorkc would rate 255 against new york city (13 tokens), which lies
    // beyond 8 + 4.
    EXPECT_EQ(best_of("newyorkc", {"new york city"}), 255);
    EXPECT_EQ(q.eval("newyorkc"), best_of("newyorkc", {"new york", "york", "york city", "city"}));
    EXPECT_LT(q.eval("newyorkc"), 255);
    // The candidate has 11 tokens, so joins of up to 15 qualify. That lets in the full "new york
    // city" with 13, which holds every token of the candidate.
    EXPECT_EQ(q.eval("newyorkcity"), 255);
    EXPECT_EQ(q.eval(nullptr), 0);

    // No join within 4 tokens of the candidate.
    const char* list[] = {"abcdefghij", "klmnopqrst"};
    TeraWordListQuery far(map, E::MAXIMUM, 2, list, 0);
    EXPECT_EQ(far.eval("abc"), 0);
    EXPECT_GT(far.eval("abcdefghi"), 0);
    // Double blanks make empty words.
    TeraWordListQuery blanks(map, E::MAXIMUM, "a  b", 0);
    EXPECT_EQ(blanks.get_num_words(), 3);
    // The two blanks give the words "a", "" and "b". Joined with one blank between neighbours they
    // give the original text back, so it matches in full.
    EXPECT_EQ(blanks.eval("a  b"), 255);
    TeraWordListQuery empty(map, E::MAXIMUM, 0, nullptr, 0);
    EXPECT_EQ(empty.eval("abc"), 0);
}

TEST_F(TeraQueryMapped, BoundsOfTheLevenshteinComparisonOnly) {
    // Only LEVENSHTEIN over one word with a rising model bounds; the bound
    // is never below the rating and reads the lengths alone.
    struct Case {
        const char* query;
        int mode;
        int model;
        int options;
        bool bounds;
    } cases[] = {
        {"meier", E::LEVENSHTEIN, E::MAXIMUM, 0, true},
        {"meier", E::LEVENSHTEIN, E::SHORT, O::TRANSPOSE, true},
        {"meier", E::LEVENSHTEIN, -1, 0, false},  // a distance, no quality
        {"meier|maier", E::LEVENSHTEIN, E::MAXIMUM, 0, false},
        {"meier", E::PREFIX, E::MAXIMUM, 0, false},
        {"meier", E::COVER, E::MAXIMUM, 0, false},
        {"meier", E::MID, E::MAXIMUM, 0, false},
        {"meier", E::SEQ, E::MAXIMUM, 0, false},
        {"meier", E::EXACT, E::MAXIMUM, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.query << " mode " << c.mode << " model " << c.model);
        TeraStandardQuery q(c.query, c.mode, c.model, map, c.options);
        // A negative count marks a stack query as one that release must not delete.
        q.count = -1;
        EXPECT_EQ(q.bound_key() != nullptr, c.bounds);
        for (const char* s : {"maier", "meyr", "meierhofer", "x", ""}) {
            const int b = q.bound(q.signature(s));
            // For queries without bounds -2 means that nothing is known. It must not be compared
            // with a rating, so the check below is skipped.
            if (!c.bounds) {
                EXPECT_EQ(b, -2);
                continue;
            }
            EXPECT_GE(b, q.eval(s)) << s;
        }
    }
    // The results round down: 127.5 becomes 127 and 212.5 becomes 212. A bound may be higher than
    // the rating: "riemer" has the tokens in another order and rates below its 212.
    TeraStandardQuery q("meier", E::LEVENSHTEIN, E::MAXIMUM, map, 0);
    q.count = -1;
    EXPECT_EQ(q.bound_key(), map);                       // the queries of one map share the signatures
    EXPECT_EQ(q.bound(q.signature("meierhofer")), 127);  // 255 x 5 / 10
    EXPECT_EQ(q.bound(q.signature("riemer")), 212);      // r, i, e, m, e of 6
    EXPECT_EQ(q.signature(nullptr), 0u);
    // Signature 0 stands for no signature, as a null string gives, so the answer is "no bound" and
    // not a bound of 0.
    EXPECT_EQ(q.bound(0), -2);
    TeraStandardQuery empty("", E::LEVENSHTEIN, E::MAXIMUM, map, 0);
    empty.count = -1;
    EXPECT_EQ(empty.bound(empty.signature("abc")), 0);
    EXPECT_EQ(empty.eval("abc"), 0);

    // The best of several bounds by its best bound, and not at all once one
    // sub-query gives none; the exact-text wrapper by its inner bound.
    TeraQuery* near = new TeraStandardQuery("meier", E::LEVENSHTEIN, E::MAXIMUM, map, 0);
    TeraQuery* longer = new TeraStandardQuery("meierhofer", E::LEVENSHTEIN, E::MAXIMUM, map, 0);
    TeraQuery* prefix = new TeraStandardQuery("mei", E::PREFIX, E::MAXIMUM, map, 0);
    TeraQuery* two[] = {near, longer};
    TeraQuery* best = TeraBestOfQuery::create(two, 2);
    EXPECT_EQ(best->bound_key(), map);
    // The second query allows the full 255 here, while the first stops at 127. For "meie" it is
    // the other way round: 4 of 5 tokens give 204 and 4 of 10 only 102, so the larger bound comes
    // from a different sub-query each time.
    EXPECT_EQ(best->bound(best->signature("meierhofer")), 255);
    EXPECT_EQ(best->bound(best->signature("meie")), 204);
    TeraQuery* three[] = {near, prefix};
    TeraQuery* mixed = TeraBestOfQuery::create(three, 2);
    EXPECT_EQ(mixed->bound_key(), nullptr);
    EXPECT_EQ(mixed->bound(near->signature("meier")), -2);
    // The fetch function stays empty, since it is needed only when a key is rated 255 and this
    // test rates strings.
    TeraForceExactQuery exact(near, "meier", nullptr);
    exact.count = -1;
    EXPECT_EQ(exact.bound_key(), map);
    EXPECT_EQ(exact.bound(exact.signature("meier")), 255);
    // The wrapper changes only a 255, so a lower inner rating passes through as it is.
    EXPECT_EQ(exact.eval("meyer"), 204);
    TeraForceExactQuery hollow(nullptr, "meier", nullptr);
    hollow.count = -1;
    EXPECT_EQ(hollow.bound_key(), nullptr);
    EXPECT_EQ(hollow.bound(1), -2);
    // The order of these releases does not matter, as each gives up one holder. One count of near
    // is still held by the wrapper above, whose destructor deletes it at the end of the test.
    mixed->release();
    best->release();
    near->release();
    longer->release();
    prefix->release();
}

TEST(TeraQueryBestOf, CreateAndRate) {
    TeraQuery* none = TeraBestOfQuery::create(nullptr, 0);
    EXPECT_NE(dynamic_cast<FalseQuery*>(none), nullptr);
    none->release();

    TeraQuery* a = new FixedQuery(100, 10, "aa");
    TeraQuery* b = new FixedQuery(200, 5, nullptr);
    TeraQuery* one = TeraBestOfQuery::create(&a, 1);
    // A single query is handed back itself and not wrapped, with one more holder. The release
    // below gives up that share, and the test keeps its own.
    EXPECT_EQ(one, a);
    EXPECT_EQ(a->count, 1);
    a->release();

    TeraQuery* list[] = {a, nullptr, b};
    TeraQuery* best = TeraBestOfQuery::create(list, 3);
    ASSERT_NE(dynamic_cast<TeraBestOfQuery*>(best), nullptr);
    EXPECT_EQ(a->count, 1);
    EXPECT_EQ(b->count, 1);
    EXPECT_EQ(best->eval("x"), 200);
    // The stubs rate key 1 as 10 + 1 = 11 and 5 + 1 = 6, so the larger one is 11.
    EXPECT_EQ(best->eval_id(1), 11);
    AceAttach arena;
    // There are three entries and so two separators: "aa", then nothing for the null entry and
    // nothing for b, which gives no marks.
    EXPECT_STREQ(best->mark("x", &arena), "aa||");
    // A sub-query that cannot rate by key turns key rating off for good.
    TeraQuery* c = new FixedQuery(50, -2, nullptr);
    TeraQuery* list2[] = {a, c};
    TeraQuery* keyless = TeraBestOfQuery::create(list2, 2);
    EXPECT_EQ(keyless->eval_id(1), -2);
    // From here on c could rate key 1 as 0 + 1 = 1. The -2 that follows shows that the first
    // refusal was remembered and c is not asked again.
    static_cast<FixedQuery*>(c)->keyValue = 0;
    EXPECT_EQ(keyless->eval_id(1), -2);
    EXPECT_STREQ(keyless->mark("x", &arena), "aa|");
    keyless->release();
    best->release();
    c->release();

    // No sub-query gives marks: the empty text.
    TeraQuery* quiet[] = {b, nullptr};
    best = TeraBestOfQuery::create(quiet, 2);
    EXPECT_STREQ(best->mark("x", &arena), "");
    best->release();
    TeraQuery* nulls[] = {nullptr, nullptr};
    // create counts null entries, so two of them still make a best-of query, which has nothing to
    // ask and rates -1. from_queries drops them first and ends with a FalseQuery, as checked
    // further down.
    best = TeraBestOfQuery::create(nulls, 2);
    EXPECT_EQ(best->eval("x"), -1);
    EXPECT_EQ(best->eval_id(1), -1);
    best->release();

    // Collecting: the first query and the non-null ones, each retained once.
    TeraQuery* collected = TeraBestOfQuery::from_queries(nullptr, 3, list);
    EXPECT_EQ(static_cast<TeraBestOfQuery*>(collected)->get_num_queries(), 2);
    // The earlier combinations have been released, so a was back at 0, and the one holder added is
    // the new query.
    EXPECT_EQ(a->count, 1);
    collected->release();
    TeraQuery* single = TeraBestOfQuery::from_queries(b, 0, nullptr);
    EXPECT_EQ(single, b);
    single->release();
    TeraQuery* nothing = TeraBestOfQuery::from_queries(nullptr, 2, nulls);
    EXPECT_NE(dynamic_cast<FalseQuery*>(nothing), nullptr);
    nothing->release();
    // Both counts are back at 0, so every retain above was matched by a release, and the last two
    // releases delete the stubs.
    EXPECT_EQ(a->count, 0);
    EXPECT_EQ(b->count, 0);
    a->release();
    b->release();
}
