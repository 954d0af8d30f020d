/*
 * These tests drive the premise method through its public calls: options are configured, eval
 * makes a query, and the query rates or marks entries. Parsing is checked directly on the static
 * parse, without a method. Detection needs make before lookup, since make compiles the detector's
 * patterns. The detect-mode records are shared by the whole process, so the test that changes one
 * also puts it back. The last test stores a method, reads it back and then feeds read shortened
 * copies of the same bytes.
 */
#include "dime/regex/premise_method.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "ace/io/test_stored_form.h"
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_options.h"
#include "dime/value/method_test_support.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

class PremiseMethodTest : public AceTempDirTest {};

// The caller owns the query that eval returns. It refers to options held outside itself, so m has
// to outlive it, as it does here.
int rate(DimePremiseMethod& m, int mode, const char* query, const char* entry) {
    std::unique_ptr<TeraQuery> q(m.eval(mode, query, nullptr));
    return q->eval(entry);
}

TEST_F(PremiseMethodTest, RatesHouseNumbers) {
    DimePremiseMethod m;
    ASSERT_EQ(m.configure_build_options("", nullptr), 0);
    // Quality is 255 minus the default penalties. 13 against 10-20 has the wrong parity: 255 - 30
    // = 225. 12a against 12 lacks the extension: 255 - 20 = 235. 12-24 against 10-20 runs past the
    // range's end: 255 - 60 = 195. In exact mode each option penalty is 255, so one such fault
    // gives 0, while a different remainder still leaves 128.
    struct Case {
        int mode;
        const char* query;
        const char* entry;
        int quality;
    } cases[] = {
        {DastOptions::APPROX, "12", "12", 255},       {DastOptions::APPROX, "12", "14", 0},
        {DastOptions::APPROX, "12", "10-20", 255},    {DastOptions::APPROX, "13", "10-20", 225},
        {DastOptions::APPROX, "12a", "12", 235},      {DastOptions::APPROX, "12a", "12a-c", 255},
        {DastOptions::APPROX, "12a-c", "12b", 195},   {DastOptions::APPROX, "12 a", "12", 235},
        {DastOptions::APPROX, "12.a", "12", 235},     {DastOptions::APPROX, "12 a", "12a", 255},
        {DastOptions::APPROX, "12-16", "10-20", 255}, {DastOptions::APPROX, "12-24", "10-20", 195},
        {DastOptions::APPROX, "12-16", "14", 195},    {DastOptions::APPROX, "12-16", "30", 0},
        {DastOptions::APPROX, "", "", 255},           {DastOptions::EXACT, "12", "13", 0},
        {DastOptions::EXACT, "12a", "12b", 0},        {DastOptions::EXACT, "13", "10-20", 0},
        {DastOptions::EXACT, "12abc", "12abd", 128},  {DastOptions::EXACT, "12abc", "12abc", 255},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rate(m, c.mode, c.query, c.entry), c.quality) << c.query << " / " << c.entry;
    std::unique_ptr<TeraQuery> q(m.eval(DastOptions::APPROX, "12", nullptr));
    EXPECT_EQ(q->eval(nullptr), 0);
}

TEST_F(PremiseMethodTest, DetectModesRateWithTheirSlot) {
    DimePremiseMethod m;
    ASSERT_EQ(m.configure_build_options("", nullptr), 0);
    const int detect4 = DastOptions::DETECT0 + 4;
    // At the defaults a detect slot rates as the method's own options.
    EXPECT_EQ(rate(m, detect4, "12a", "12"), rate(m, DastOptions::APPROX, "12a", "12"));
    // Only this slot moves: the missing extension now costs 60, so 255 - 60 = 195, while slot 5
    // and the method's own options stay at 255 - 20 = 235.
    ASSERT_EQ(set_premise_custom(detect4, "-missing_extension 60"), 0);
    EXPECT_EQ(rate(m, detect4, "12a", "12"), 195);
    EXPECT_EQ(rate(m, DastOptions::DETECT0 + 5, "12a", "12"), 235);
    EXPECT_EQ(rate(m, DastOptions::APPROX, "12a", "12"), 235);
    // A refused string leaves the slot; an empty one resets it.
    EXPECT_EQ(set_premise_custom(detect4, "-nosuch 1"), -1);
    EXPECT_EQ(dime_premise_detect_options(detect4)->missing_extension, 60);
    // The record outlives the method and the test, so this reset also keeps the changed penalty
    // out of later tests in the same process.
    EXPECT_EQ(set_premise_custom(detect4, ""), 0);
    EXPECT_EQ(dime_premise_detect_options(detect4)->missing_extension, 20);
    // Plain DETECT has no record of its own, and DETECT0 + 10 is one past the last slot.
    EXPECT_EQ(set_premise_custom(DastOptions::DETECT, ""), -1);
    EXPECT_EQ(dime_premise_detect_options(DastOptions::DETECT0 + 10), nullptr);
}

TEST_F(PremiseMethodTest, ParsesRangesParitiesAndExtensions) {
    using P = DimePremiseQuery;
    // A parity sign between two numbers also acts as the range sign, so 12!18 means the even
    // numbers from 12 to 18.
    P::Parse a = P::parse("12!18");
    EXPECT_EQ(a.number, 12);
    EXPECT_EQ(a.rangeEnd, 18);
    EXPECT_EQ(a.parity, 2);
    EXPECT_TRUE(a.rangeFlag);
    // Blanks around the letters and the dash are skipped, and letters come back in upper case.
    P::Parse b = P::parse("12 b - d");
    EXPECT_EQ(b.extension, 'B');
    EXPECT_EQ(b.extensionEnd, 'D');
    EXPECT_FALSE(b.hasRemainder());
    // An extension is a single letter. Two in a row make neither of them one, and the whole tail
    // becomes the remainder.
    P::Parse c = P::parse("12ab");
    EXPECT_EQ(c.extension, 0);
    EXPECT_EQ(c.remainder, "AB");
    // Without a second number the sign sets the parity but no range end, and it stays in the
    // remainder too.
    P::Parse d = P::parse("7%");
    EXPECT_EQ(d.parity, 1);
    EXPECT_EQ(d.rangeEnd, 0);
    EXPECT_EQ(d.remainder, "%");
    // The digits exceed what an int holds; the parsed number must still come out positive.
    P::Parse e = P::parse("99999999999999");
    EXPECT_GT(e.number, 0);
}

TEST_F(PremiseMethodTest, LcsMarkAndLookup) {
    DimePremiseMethod m;
    ASSERT_EQ(m.configure_build_options("", nullptr), 0);
    // The penalties reject 12 against 21; the LCS quality ("1" and "2" in
    // either order share one byte: 1 * 510 / 4) takes over.
    EXPECT_EQ(rate(m, DastOptions::APPROX, "12", "21"), 0);
    ASSERT_EQ(m.configure_recall_options("-use_lcs"), 0);
    EXPECT_EQ(rate(m, DastOptions::APPROX, "12", "21"), 127);

    ASSERT_EQ(m.configure_recall_options("-display_minqual 200"), 0);
    AceAttach lat;
    std::unique_ptr<TeraQuery> q(m.eval(DastOptions::APPROX, "12", nullptr));
    // 10-20 holds a range sign and rates 255, at or above the minimum of 200, so the query's own
    // number is shown. 30-40 rates below 200 and stays as it is.
    EXPECT_STREQ(q->mark("10-20", &lat), "12");
    EXPECT_STREQ(q->mark("12", &lat), "12");
    EXPECT_STREQ(q->mark("30-40", &lat), "30-40");
    std::unique_ptr<TeraQuery> range(m.eval(DastOptions::APPROX, "12-14", nullptr));
    EXPECT_STREQ(range->mark("10-20", &lat), "10-20");

    EXPECT_EQ(m.configure_build_options("-filter 3", nullptr), -1);
    EXPECT_TRUE(defaults_.has("Unknown build option(s) for premise method: '-filter 3'"));
    // For this secondary method -2 means success. The lookup below depends on this call, because
    // the detector skips patterns that are not compiled.
    EXPECT_EQ(m.make(nullptr, 0, nullptr, nullptr), -2);
    EXPECT_EQ(m.lookup("Hauptstr. 12a", DastOptions::EXACT, nullptr), nullptr);
    TeraScanGraph* g = m.lookup("Hauptstr. 12a", DastOptions::FS_DETECT, nullptr);
    ASSERT_NE(g, nullptr);
    int flagged = 0, total = 0;
    // Candidates hang off the graph in four levels: node, outgoing edge, result group, candidate.
    // An edge may have no result.
    for (int i = 0; i < g->num_nodes; ++i)
        for (TeraScanGraph::Edge* e = g->nodes[i].edges; e; e = e->next)
            for (TeraCandGroup* grp = e->result ? e->result->groups : nullptr; grp; grp = grp->next)
                for (TeraCand* c = grp->head; c; c = c->next) {
                    ++total;
                    flagged += (c->flags & 4) != 0;
                }
    // Without this check the comparison below would also hold for a graph with no candidates at
    // all.
    EXPECT_GT(total, 0);
    EXPECT_EQ(flagged, total);
    TeraScanGraph::release(g);
    EXPECT_EQ(m.add_instant_item(77, "12", nullptr), 77);
}

TEST_F(PremiseMethodTest, StoredFormRoundTrip) {
    DimePremiseMethod m;
    ASSERT_EQ(m.configure_build_options("", nullptr), 0);
    ASSERT_EQ(m.configure_recall_options("-missing_extension 11 -parity_fault 22 -use_lcs"), 0);
    ASSERT_EQ(m.make(nullptr, 0, nullptr, nullptr), -2);
    const std::string file = path("prem.bin");
    ASSERT_EQ(dime_test_store(m, file), 0);
    dime_test_each_read<DimePremiseMethod>(file, [&](DimePremiseMethod* p, [[maybe_unused]] bool mapped) {
        EXPECT_EQ(p->recallOpts.missing_extension, 11);
        EXPECT_EQ(p->recallOpts.parity_fault, 22);
        EXPECT_TRUE(p->recallOpts.use_lcs);
        EXPECT_EQ(p->patternDetector.get_count(), 2);
        TeraScanGraph* g = p->lookup("Weg 7-9", DastOptions::FS_DETECT, nullptr);
        ASSERT_NE(g, nullptr);
        // A graph has a start and an end node even without a hit. A third node shows that the
        // patterns read from the file matched inside the text.
        EXPECT_GT(g->num_nodes, 2);
        TeraScanGraph::release(g);
    });
    DimePremiseMethod copy;
    EXPECT_EQ(copy.reconfigure(&m), 0);
    EXPECT_EQ(copy.recallOpts.missing_extension, 11);
    const std::string bytes = read_file(file);
    // Every length tried is shorter than the full block, so read must fail at whatever field the
    // data breaks off.
    for (size_t n = 4; n < bytes.size(); n += 5) {
        AceFile in;
        ASSERT_EQ(in.init_read(bytes.data(), (int64_t)n), 0);
        // Takes the leading type code, which read expects to be consumed already; hence the
        // lengths start at 4 bytes.
        in.get_int();
        DimePremiseMethod r;
        EXPECT_EQ(r.read(&in), -1) << n;
    }
}

}  // namespace
