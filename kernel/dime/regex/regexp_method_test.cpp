/*
 * Checks the two methods through the queries their eval returns: a mode and a pattern go in, and
 * the quality or marked text that comes out is compared with fixed expectations, captured reports
 * or the lines an external pcregrep run prints. The method object carries options from its
 * configure calls into later eval calls, so a query reflects what was configured before it was
 * made. Stored forms are written below the fixture's temporary directory and read back. Reports
 * made without a reporter are looked up in the fixture's defaults_.
 */
#include "dime/regex/regexp_method.h"

#include <gtest/gtest.h>
#include <pcre.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>

#include "ace/core/magic.h"
#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "ace/io/test_stored_form.h"
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_options.h"
#include "dime/value/method_test_support.h"

namespace {

using Query = std::unique_ptr<TeraQuery, void (*)(TeraQuery*)>;
// The caller of eval owns the raw query it returns. The lambda captures nothing, so it converts to
// the plain function pointer that Query names as its deleter.
Query make_query(TeraQuery* q) {
    return Query(q, [](TeraQuery* p) { delete p; });
}

class RegexpMethodTest : public AceTempDirTest {};

TEST_F(RegexpMethodTest, AnchoringByMode) {
    DimeRegexpMethod m;
    struct Case {
        int mode;
        const char* query;
        const char* pattern;
        const char* text;
        int quality;
    } cases[] = {
        {DastOptions::EXACT, "^ab$", "^ab$", "ab", 255},  {DastOptions::EXACT, "ab", "^ab$", "xab", 0},
        {DastOptions::COMPLETE, "ab", "^ab", "abc", 255}, {DastOptions::COMPLETE, "ab", "^ab", "xab", 0},
        {DastOptions::DETECT, "ab", "ab$", "xab", 255},   {DastOptions::DETECT, "ab", "ab$", "abc", 0},
        {DastOptions::APPROX, "^ab$", "ab", "xaby", 255}, {DastOptions::EXACT, "", "^$", "", 255},
    };
    // The first row shows that anchors already in the query are not doubled: "^ab$" is cut to the
    // core "ab", then anchored again to "^ab$". In approx mode the same query stays "ab" and so is
    // found inside "xaby".
    for (const Case& c : cases) {
        Query q = make_query(m.eval(c.mode, c.query, nullptr));
        // get_pattern exists only on RegexpQuery, so the cast both reaches it and proves which
        // query class eval chose.
        auto* rq = dynamic_cast<RegexpQuery*>(q.get());
        ASSERT_NE(rq, nullptr);
        EXPECT_STREQ(rq->get_pattern(), c.pattern) << c.query;
        EXPECT_EQ(q->eval(c.text), c.quality) << c.pattern << " on " << c.text;
    }
}

TEST_F(RegexpMethodTest, IgnoreCaseAndBuildOptions) {
    DimeRegexpMethod m;
    Query plain = make_query(m.eval(DastOptions::EXACT, "AB", nullptr));
    EXPECT_EQ(plain->eval("ab"), 0);
    // The option takes effect in the next eval. The query in plain was compiled before it and
    // stays case-sensitive.
    ASSERT_EQ(m.configure_recall_options("-ignore_case"), 0);
    Query caseless = make_query(m.eval(DastOptions::EXACT, "AB", nullptr));
    EXPECT_EQ(caseless->eval("ab"), 255);
    EXPECT_EQ(m.configure_build_options("", nullptr), 0);
    // compileOptions starts at 0, so this bit must come from the configure calls, even though the
    // build option string is empty.
    EXPECT_NE(m.compileOptions & 0x800, 0);
    EXPECT_EQ(m.configure_recall_options("-no_such_option"), -1);
}

TEST_F(RegexpMethodTest, MarkJoinsMatchAndGroups) {
    DimeRegexpMethod m;
    Query q = make_query(m.eval(DastOptions::APPROX, "(a)(b)", nullptr));
    AceAttach lat;
    // The whole match comes first, then the groups in order: "ab", "a" and "b" joined by "&".
    EXPECT_STREQ(q->mark("ab", &lat), "ab&a&b");
    // No match gives null here, whereas the category query below answers "".
    EXPECT_EQ(q->mark("xy", &lat), nullptr);
}

TEST_F(RegexpMethodTest, BadPatternsAndTextsAreNoMatch) {
    DimeRegexpMethod m;
    AceAttach lat;
    // The unclosed group fails to compile inside the constructor, so the report must be there
    // before any string is rated. The query object still exists and can be called.
    Query bad = make_query(m.eval(DastOptions::APPROX, "(ab", nullptr));
    EXPECT_TRUE(defaults_.has("Could not parse regular expression '(ab'"));
    EXPECT_EQ(bad->eval("ab"), 0);
    EXPECT_EQ(bad->mark("ab", &lat), nullptr);

    // A nested quantifier on a long subject stops at the match limit.
    Query nested = make_query(m.eval(DastOptions::DETECT, "(a+)+", nullptr));
    // Detect mode turns the pattern into "(a+)+$". The "!" keeps "$" from matching, so the engine
    // backtracks through the ways to split a run of 40 letters into groups, 2^39 for the full run.
    const std::string subject = std::string(40, 'a') + "!";
    EXPECT_EQ(nested->eval(subject.c_str()), 0);
    EXPECT_EQ(nested->mark(subject.c_str(), &lat), nullptr);
    EXPECT_TRUE(defaults_.has("match limit"));

    // Text that is not UTF-8 matches nothing and throws nothing.
    Query any = make_query(m.eval(DastOptions::APPROX, ".", nullptr));
    // The byte 0xff cannot occur in UTF-8. If the text were taken byte by byte, "." would match
    // it, so 0 shows that the encoding is checked.
    EXPECT_EQ(any->eval("\xff\xfe"), 0);
    EXPECT_NO_THROW(EXPECT_EQ(any->mark("\xff", &lat), nullptr));
    // These two bytes are one valid character, so the same query still works after the bad texts.
    EXPECT_EQ(any->eval("\xc3\xa4"), 255);
}

TEST_F(RegexpMethodTest, StoredFormRoundTrip) {
    DimeRegexpMethod m;
    m.configure_build_options("", nullptr);
    m.configure_recall_options("-ignore_case");
    // A value other than the default 0, so a read that drops the field is noticed.
    m.reserved = 7;
    const std::string file = path("rexm.bin");
    ASSERT_EQ(dime_test_store(m, file), 0);
    dime_test_each_read<DimeRegexpMethod>(file, [&](DimeRegexpMethod* r, [[maybe_unused]] bool mapped) {
        EXPECT_EQ(r->compileOptions, m.compileOptions);
        EXPECT_EQ(r->reserved, 7);
        EXPECT_TRUE(r->ignoreCase);
        EXPECT_EQ(std::string(r->type_name()), "REGEXP");
    });
    // Another magic where "RXROP" belongs is refused.
    {
        // The fields follow the stored order (int, int, magic, byte), so the magic is the sole
        // reason for read to fail.
        AceFile out;
        ASSERT_EQ(out.build(file.c_str()), 0);
        out.put_int(0);
        out.put_int(0);
        out.put_magic("XXXXX");
        out.put_char(0);
        out.close();
        AceFile in;
        ASSERT_EQ(in.prep(file.c_str()), 0);
        DimeRegexpMethod r;
        EXPECT_EQ(r.read(&in), -1);
    }
    DimeCategoryMethod other;
    // Options are taken over only from a method of the same class: the category method is refused
    // with -1, another regular-expression method is copied.
    EXPECT_EQ(m.reconfigure(&other), -1);
    DimeRegexpMethod copy;
    EXPECT_EQ(copy.reconfigure(&m), 0);
    EXPECT_EQ(copy.compileOptions, m.compileOptions);
    EXPECT_EQ(m.make(nullptr, 0, nullptr, nullptr), -2);
    EXPECT_EQ(m.make_from_file("/nonexistent", 0, nullptr), -2);
    EXPECT_EQ(m.lookup("ab", DastOptions::EXACT, nullptr), nullptr);
}

// The words that a pattern rates 255 in exact, complete and detect mode are
// the lines pcregrep finds with -x, a leading "^" and a trailing "$".
TEST_F(RegexpMethodTest, AgreesWithPcregrepOverWordList) {
    const std::string words = "/usr/share/dict/american-english";
    std::ifstream in(words);
    ASSERT_TRUE(in.good()) << "missing " << words << " (package wamerican; scripts/bootstrap installs it)";
    std::vector<std::string> list;
    for (std::string w; std::getline(in, w);) list.push_back(w);
    // A short or damaged list would let the comparisons below pass with little tested.
    ASSERT_GT(list.size(), 50000u);

    DimeRegexpMethod m;
    m.configure_build_options("", nullptr);
    for (const char* pattern : {"un.*able", "[aeiou]{3}", "(re|de)[a-z]+ing", "é"}) {
        struct ModeArgs {
            int mode;
            std::vector<std::string> args;
        } modes[] = {
            {DastOptions::EXACT, {"pcregrep", "-u", "-x", pattern, words}},
            {DastOptions::COMPLETE, {"pcregrep", "-u", std::string("^") + pattern, words}},
            {DastOptions::DETECT, {"pcregrep", "-u", std::string(pattern) + "$", words}},
        };
        for (const ModeArgs& ma : modes) {
            int status = 0;
            const std::vector<std::string> lines = qv_run_lines(ma.args, &status);
            // Exit status 1 is allowed, because pcregrep uses it for "no line matched", which an
            // exact pattern may well produce. Only a failed start (-1) and an error (2) end the
            // test.
            ASSERT_NE(status, -1) << "pcregrep did not run (package pcregrep; scripts/bootstrap installs it)";
            ASSERT_NE(status, 2) << "pcregrep failed on " << pattern;
            // A multiset ignores order but keeps duplicates, so a line found twice must also be
            // rated twice.
            const std::multiset<std::string> expected(lines.begin(), lines.end());
            Query q = make_query(m.eval(ma.mode, pattern, nullptr));
            std::multiset<std::string> found;
            for (const std::string& w : list)
                if (q->eval(w.c_str()) == 255) found.insert(w);
            EXPECT_EQ(found, expected) << pattern << " in mode " << ma.mode;
            // Equal but empty sets would prove nothing, so every pattern has to find something in
            // complete and detect mode.
            EXPECT_FALSE(found.empty() && ma.mode != DastOptions::EXACT) << pattern;
        }
    }
}

TEST_F(RegexpMethodTest, CategoryPatterns) {
    DimeCategoryMethod m;
    struct Case {
        int mode;
        const char* text;
        int quality;
    } cases[] = {
        {DastOptions::EXACT, "abc", 255},     {DastOptions::EXACT, "abd", 255},
        {DastOptions::EXACT, "ab", 0},        {DastOptions::EXACT, "abcd", 0},
        {DastOptions::COMPLETE, "abcd", 255}, {DastOptions::COMPLETE, "ab", 0},
        {DastOptions::APPROX, "ab", 255},     {DastOptions::APPROX, "abcd", 255},
        {DastOptions::APPROX, "x", 0},        {DastOptions::DETECT, "ab", 255},
        {DastOptions::DETECT, "abcd", 0},     {DastOptions::EMPTY, "abc", 0},
    };
    AceAttach lat;
    // The pattern is "ab?" throughout. In approx mode "ab" passes as a prefix of the pattern and
    // "abcd" because the pattern covers its first three bytes; in detect mode "abcd" fails because
    // it runs past the pattern's end.
    for (const Case& c : cases) {
        Query q = make_query(m.eval(c.mode, "ab?", nullptr));
        EXPECT_EQ(q->eval(c.text), c.quality) << c.mode << " " << c.text;
    }
    Query complete = make_query(m.eval(DastOptions::COMPLETE, "ab?", nullptr));
    // Only the three bytes the pattern covers are returned, not the whole value.
    EXPECT_STREQ(complete->mark("abcd", &lat), "abc");
    EXPECT_STREQ(complete->mark("x", &lat), "");
    Query other = make_query(m.eval(DastOptions::EMPTY, "ab?", nullptr));
    const char* s = "abc";
    // Compares pointers, not text: a mode that never matches hands back the caller's own string
    // without a copy.
    EXPECT_EQ(other->mark(s, &lat), s);

    // detect0 loses the anchors and matches anywhere, ignoring case.
    Query detect0 = make_query(m.eval(DastOptions::DETECT0, "^B$", nullptr));
    EXPECT_EQ(detect0->eval("abc"), 255);
    EXPECT_EQ(detect0->eval("xyz"), 0);
    // The two letters differ in their second UTF-8 byte, so they match only when case is folded by
    // character rather than by byte.
    Query detect1 = make_query(m.eval(DastOptions::DETECT0 + 1, "Ä", nullptr));
    EXPECT_EQ(detect1->eval("bär"), 255);

    EXPECT_EQ(m.make(nullptr, 0, nullptr, nullptr), -2);
    EXPECT_EQ(std::string(m.type_name()), "CATEGORY");
    // The name is registered as "CATEGORY" and asked for in lower case, so the lookup by name must
    // ignore case. The caller owns the produced method.
    std::unique_ptr<DastBaseMethod> byName(MagicConstructor<DastBaseMethod>::produce_by_name("category"));
    ASSERT_NE(byName, nullptr);
    EXPECT_EQ(byName->magic(), ace_str_to_magic("CATM"));
}

}  // namespace
