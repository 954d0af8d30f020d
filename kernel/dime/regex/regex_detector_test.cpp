/*
 * Checks the detector end to end: patterns are given, make compiles them, lookup answers a scan
 * graph, and a helper flattens that graph into plain records to compare. Further tests cover the
 * static text matcher, the stored form read back through the type registry, and agreement with
 * pcregrep over generated address lines. The lifetime tests assert little themselves and lean on a
 * leak checker. In each case make or read has to succeed before lookup is called.
 */
#include "dime/regex/regex_detector.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "ace/core/magic.h"
#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "ace/io/test_stored_form.h"
#include "dast/method/dast_magic_constructor.h"
#include "dime/regex/premise_method.h"
#include "dime/value/method_test_support.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

// Graphs go back through TeraScanGraph::release, also when a failed ASSERT leaves the test early.
struct GraphDeleter {
    void operator()(TeraScanGraph* g) const { TeraScanGraph::release(g); }
};
using Graph = std::unique_ptr<TeraScanGraph, GraphDeleter>;

// One candidate of an edge: byte range, text, info and quality.
struct Found {
    // Byte offsets into the query with end exclusive, so end - start is the length of the hit.
    int start, end;
    std::string text;
    // Index of the pattern that made the hit; ~0u when the candidate carries no infos.
    unsigned info;
    // Read from the candidate's group, so candidates of one group share the value.
    int quality;
};

// Walks nodes, their edges, each edge's groups and each group's candidates. The output follows the
// order of those lists, so a test that needs a certain pattern picks it by info, not by position.
// An edge without a result adds nothing.
std::vector<Found> candidates(TeraScanGraph* g) {
    std::vector<Found> out;
    for (int i = 0; i < g->num_nodes; ++i)
        for (TeraScanGraph::Edge* e = g->nodes[i].edges; e; e = e->next)
            for (TeraCandGroup* grp = e->result ? e->result->groups : nullptr; grp; grp = grp->next)
                for (TeraCand* c = grp->head; c; c = c->next) {
                    const unsigned* infos = nullptr;
                    c->get_infos(&infos);
                    out.push_back({g->nodes[i].position, g->nodes[e->target].position, c->string,
                                   infos ? infos[0] : ~0u, grp->quality});
                }
    return out;
}

class RegexDetectorTest : public AceTempDirTest {};

TEST_F(RegexDetectorTest, GroupsAndEdges) {
    {
        const char* two[] = {"(a)(b)"};
        DimeRegexDetector d(1, two, nullptr, nullptr);
        EXPECT_EQ(d.make(nullptr, 0, &defaults_, nullptr), -1);
        EXPECT_TRUE(
            defaults_.has("Expected at most one capturing group in regular expression '(a)(b)' but found 2"));
    }
    // A group's range is the edge; two patterns on one range share it.
    const char* expressions[] = {"x(\\d+)y", "\\d+"};
    const int penalties[] = {0, 10};
    DimeRegexDetector d(2, expressions, penalties, nullptr);
    ASSERT_EQ(d.make(nullptr, 0, nullptr, nullptr), 0);
    Graph g(d.lookup("ax12yb", 0, nullptr));
    ASSERT_NE(g, nullptr);
    // Positions 0, 2, 4 and 6: the query's start, the two edges of "12" and the end of the
    // six-byte query. The first pattern matches "x12y" at 1 to 5, but only its group's range makes
    // nodes.
    EXPECT_EQ(g->num_nodes, 4);
    std::vector<Found> found = candidates(g.get());
    ASSERT_EQ(found.size(), 2u);
    std::map<unsigned, Found> byInfo;
    // Keyed by pattern index, since both hits lie on one edge and their order there is not part of
    // the check.
    for (const Found& f : found) byInfo[f.info] = f;
    ASSERT_EQ(byInfo.size(), 2u);
    for (unsigned info : {0u, 1u}) {
        EXPECT_EQ(byInfo[info].start, 2);
        EXPECT_EQ(byInfo[info].end, 4);
        EXPECT_EQ(byInfo[info].text, "12|12");
    }
    EXPECT_EQ(byInfo[0].quality, 255);
    // 255 less the second pattern's penalty of 10.
    EXPECT_EQ(byInfo[1].quality, 245);

    // An empty query: nodes at 0 and 0, no edges.
    Graph empty(d.lookup("", 0, nullptr));
    ASSERT_NE(empty, nullptr);
    // Start and end stay two nodes although both are at position 0.
    EXPECT_EQ(empty->num_nodes, 2);
    EXPECT_TRUE(candidates(empty.get()).empty());
}

TEST_F(RegexDetectorTest, EmptyMatchesEnd) {
    AceAttach lat;
    // "a*" matches the empty string at each "b"; empty matches add no text, so the result is null
    // and not "".
    EXPECT_EQ(DimeRegexDetector::detect_regexp("a*", "bbb", &lat), nullptr);
    EXPECT_STREQ(DimeRegexDetector::detect_regexp("a*", "baab", &lat), "aa");
    // With a group, the group's text is taken ("1"), not the whole match ("x1").
    EXPECT_STREQ(DimeRegexDetector::detect_regexp("x(\\d)", "x1 x2 y3", &lat), "1|2");
    EXPECT_EQ(DimeRegexDetector::detect_regexp("(", "x", &lat), nullptr);
    EXPECT_EQ(DimeRegexDetector::detect_regexp("(a)(b)", "ab", &lat), nullptr);
    EXPECT_TRUE(defaults_.has("Could not parse regular expression '('"));
    EXPECT_TRUE(
        defaults_.has("Expected at most one capturing group in regular expression '(a)(b)' but found 2"));

    // The whole match "b" is not empty but its group is, and the group's range decides: no
    // candidate.
    const char* group[] = {"b(a*)"};
    DimeRegexDetector d(1, group, nullptr, nullptr);
    ASSERT_EQ(d.make(nullptr, 0, nullptr, nullptr), 0);
    Graph g(d.lookup("bbb", 0, nullptr));
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(candidates(g.get()).empty());
}

TEST_F(RegexDetectorTest, StoredFormRoundTrip) {
    const char* expressions[] = {"\\d+", "[a-z]+"};
    const int penalties[] = {5, 7};
    // One pattern without and one with a transformation, so both forms of the stored flag are
    // written and read.
    const char* trafos[] = {nullptr, "SOUNDEX"};
    DimeRegexDetector d(2, expressions, penalties, trafos);
    ASSERT_EQ(d.make(nullptr, 0, nullptr, nullptr), 0);
    const std::string file = path("regxd.bin");
    ASSERT_EQ(dime_test_store(d, file), 0);
    Graph before(d.lookup("robert 12", 0, nullptr));
    // The same file is read once through prep and once through map, so both ways of opening it are
    // covered.
    for (bool mapped : {false, true}) {
        AceFile in;
        ASSERT_EQ(mapped ? in.map(file.c_str()) : in.prep(file.c_str()), 0);
        // The leading int is the type code; it selects the class to build and must be consumed
        // before read, which expects the payload only.
        std::unique_ptr<DastDetectorInterface> back(
            MagicConstructor<DastDetectorInterface>::produce(in.get_int()));
        ASSERT_NE(back, nullptr);
        EXPECT_STREQ(back->type_name(), "REGEXP");
        ASSERT_EQ(back->read(&in), 0);
        // There is no make call after read: read itself has to leave the patterns ready for
        // lookup.
        Graph after(back->lookup("robert 12", 0, nullptr));
        std::vector<Found> a = candidates(before.get()), b = candidates(after.get());
        ASSERT_EQ(a.size(), b.size());
        for (size_t i = 0; i < a.size(); ++i) {
            EXPECT_EQ(a[i].text, b[i].text);
            EXPECT_EQ(a[i].quality, b[i].quality);
        }
    }
    // The transformation ran on the word (its code, then the matched text).
    bool coded = false;
    for (const Found& f : candidates(before.get()))
        if (f.info == 1) coded = f.text == "r163|robert";
    EXPECT_TRUE(coded);

    // Every truncation of the stored block is refused cleanly.
    const std::string bytes = read_file(file);
    // Starts at 4 to keep the type code whole, so the first round offers an empty payload. Steps
    // of 3 also cut inside a field, not just between fields.
    for (size_t n = 4; n < bytes.size(); n += 3) {
        AceFile in;
        ASSERT_EQ(in.init_read(bytes.data(), (int64_t)n), 0);
        in.get_int();
        DimeRegexDetector r;
        EXPECT_EQ(r.read(&in), -1) << n;
    }
}

// The premise patterns over German address lines: each pattern's hits are
// the matches pcregrep -o -u finds, and every candidate is valid UTF-8.
TEST_F(RegexDetectorTest, PremisePatternsAgreeWithPcregrep) {
    const char* streets[] = {"Hauptstraße",         "Königsallee",
                             "Müllerweg",           "Am Ölberg",
                             "Straße des 17. Juni", "Äußere Bayreuther Str.",
                             "Schloßplatz",         "Gänseweg"};
    // The empty entry leaves a line with a blank after the street; "5ä" and "44 ß" put multi-byte
    // letters next to digits.
    const char* numbers[] = {"12",  "12a", "12 a", "7-9",  "7 - 9", "3b-d",
                             "101", "5ä",  "44 ß", "2-4a", "",      "9/1"};
    const char* cities[] = {"10115 Berlin", "80331 München", "50667 Köln", "01067 Dresden", ""};
    const std::string lines = path("addresses.txt");
    std::vector<std::string> text;
    {
        // The enclosing block closes the stream, and so flushes it, before pcregrep opens the
        // file.
        std::ofstream out(lines);
        // A fixed seed gives the same 400 lines on each run, so a failure can be repeated.
        unsigned seed = 7;
        for (int i = 0; i < 400; ++i) {
            // Unsigned overflow wraps by definition. From 7 the first value is 3429651764; its
            // shifted parts pick street 5, number 5 and city 2: "Äußere Bayreuther Str. 3b-d,
            // 50667 Köln".
            seed = seed * 1103515245u + 12345u;
            std::string line = std::string(streets[(seed >> 8) % 8]) + " " + numbers[(seed >> 12) % 12];
            const char* city = cities[(seed >> 16) % 5];
            if (*city) line += std::string(", ") + city;
            out << line << "\n";
            text.push_back(line);
        }
    }
    const std::string utf8 = path("candidates.txt");
    std::ofstream cands(utf8);
    for (int p = 0; p < 2; ++p) {
        int status = 0;
        const std::vector<std::string> out =
            qv_run_lines({"pcregrep", "-o", "-u", "-n", DimePremiseMethod::PATTERNS[p], lines}, &status);
        ASSERT_NE(status, -1) << "pcregrep did not run (package pcregrep; scripts/bootstrap installs it)";
        // pcregrep exits with 2 on an error; 1 only means that no line matched and is accepted.
        ASSERT_NE(status, 2);
        std::map<int, std::vector<std::string>> expected;
        for (const std::string& l : out) {
            const size_t colon = l.find(':');
            // Output lines read "number:match" with numbers from 1, so "3:12a" files "12a" under
            // index 2. Cutting at the first colon keeps later ones in the match.
            expected[std::stoi(l.substr(0, colon)) - 1].push_back(l.substr(colon + 1));
        }
        const char* one[] = {DimePremiseMethod::PATTERNS[p]};
        DimeRegexDetector d(1, one, nullptr, nullptr);
        ASSERT_EQ(d.make(nullptr, 0, nullptr, nullptr), 0);
        for (size_t i = 0; i < text.size(); ++i) {
            Graph g(d.lookup(text[i].c_str(), 0, nullptr));
            ASSERT_NE(g, nullptr);
            std::vector<Found> found = candidates(g.get());
            // Multisets ignore the order of hits but still count repeats. A line that pcregrep did
            // not list gets an empty entry here, so the detector must find nothing on it either.
            std::multiset<std::string> got, want(expected[(int)i].begin(), expected[(int)i].end());
            for (const Found& f : found) {
                // Compares the text under the edge, because the candidate's own text holds the
                // match twice, around a "|".
                got.insert(text[i].substr(f.start, f.end - f.start));
                cands << f.text << "\n";
            }
            EXPECT_EQ(got, want) << "pattern " << p << " on " << text[i];
        }
    }
    // Flushes the candidates to disk before iconv reads them.
    cands.close();
    int status = 0;
    // Converting UTF-8 to UTF-8 changes nothing, but iconv exits with an error on a malformed
    // sequence, such as a hit that ends inside a "ß".
    qv_run_lines({"iconv", "-f", "UTF-8", "-t", "UTF-8", utf8, "-o", path("iconv.out")}, &status);
    EXPECT_EQ(status, 0) << "a candidate is not valid UTF-8";
}

}  // namespace

namespace {

// An owner that makes a detector and then fails in its constructor.
struct FailingOwner {
    // A complete member by the time the constructor body runs, so its destructor is called when
    // the body throws, although FailingOwner's own is not.
    DimeRegexDetector detector;
    explicit FailingOwner(const char* const* expressions, const char* const* trafos)
        : detector(2, expressions, nullptr, trafos) {
        // Made before the throw, so that compiled patterns and transformations exist and have to
        // be freed.
        detector.make(nullptr, 0, nullptr, nullptr);
        throw std::runtime_error("owner fails after its detector is made");
    }
};

// A made detector frees its patterns, transformations and strings when it is
// destroyed, directly or as a member of an owner whose constructor throws;
// the leak checker of the sanitizer build sees any that stays.
TEST(RegexDetectorLifetime, DestructionFreesEverything) {
    const char* expressions[] = {"\\d+", "[a-z]+"};
    const char* trafos[] = {"SOUNDEX", "SOUNDEX"};
    {
        auto* d = new DimeRegexDetector(2, expressions, nullptr, trafos);
        ASSERT_EQ(d->make(nullptr, 0, nullptr, nullptr), 0);
        EXPECT_STREQ(d->type_name(), "REGEXP");
        // Deleting through the interface also checks that destruction reaches the derived class.
        DastDetectorInterface* base = d;
        delete base;
    }
    EXPECT_THROW(FailingOwner(expressions, trafos), std::runtime_error);
}

}  // namespace
