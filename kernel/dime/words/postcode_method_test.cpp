// The postcode method: registry, options and weights, the positional rating,
// leading-zero aliases, prefix lookups, the stored block and instant update
// across processes.
#include "dime/words/postcode_method.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ace/core/magic.h"
#include "ace/core/test_support.h"
#include "ace/instant/file_map_mem.h"
#include "dast/method/dast_options.h"
#include "dime/words/words_test_support.h"
#include "tera/list/reader.h"
#include "tera/text/map_test_support.h"

namespace {

// The codes are chosen as neighbours: 12345 and 12346 differ in the last place, 12345 and 22345 in
// the first, four begin with 12, and 01234 and 00123 carry one and two leading zeros. The place in
// the table decides the info, so a code inserted in the middle renumbers those behind it.
const char* const kCodes[] = {"01234", "00123", "12345", "12346", "22345",
                              "12000", "12999", "13000", "54321"};

// The info of code i is i + 1.
unsigned info_of(const std::string& code) {
    for (unsigned i = 0; i < sizeof kCodes / sizeof *kCodes; i++)
        if (code == kCodes[i]) return i + 1;
    // 0 belongs to no code, since the infos run from 1 to 9; a mistyped code in a test thus asks
    // for an info that no built record has.
    return 0;
}

std::unique_ptr<DimePostCodeMethod> built(const char* recall = "-min_value 100") {
    auto m = std::make_unique<DimePostCodeMethod>();
    EXPECT_EQ(m->configure_build_options("", qv_ascii_glob_map()), 0);
    EXPECT_EQ(m->configure_recall_options(recall), 0);
    std::vector<std::pair<std::string, unsigned>> entries;
    for (const char* c : kCodes) entries.emplace_back(c, info_of(c));
    TeraListReader reader(entries);
    EXPECT_GT(m->make(&reader, 8, AceReporter::null(), nullptr), 0);
    return m;
}

class PostCodeMethodTest : public AceTempDirTest {};

TEST_F(PostCodeMethodTest, RegistryAndBuildOptions) {
    std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::produce_by_name("postcode"));
    ASSERT_NE(dynamic_cast<DimePostCodeMethod*>(m.get()), nullptr);
    EXPECT_EQ(m->magic(), ace_str_to_magic("PCODE"));
    std::unique_ptr<DastBaseMethod> byCode(
        MagicConstructor<DastBaseMethod>::produce(ace_str_to_magic("PCODE")));
    EXPECT_NE(dynamic_cast<DimePostCodeMethod*>(byCode.get()), nullptr);
    EXPECT_EQ(m->configure_build_options("-fast", qv_ascii_glob_map()), -1);
    EXPECT_TRUE(defaults_.has("Unknown build option(s) '-fast' for postcode method"));
    EXPECT_EQ(m->configure_build_options("", qv_ascii_glob_map()), 0);
    // Weights that are both zero give no scale to rate on, so the recall string is refused.
    EXPECT_EQ(m->configure_recall_options("-weight_str 0-0"), -1);
    EXPECT_TRUE(defaults_.has("set_weights(weight_str)"));
    EXPECT_EQ(m->configure_recall_options("-no_such_option"), -1);
}

// The returned number counts the parts of the string, and the last part is repeated to the end of
// the array: "3-2" gives 2 and the weights 3, 2, 2 and so on. An empty part counts as 0, so "5--1"
// has three parts. A refused string leaves 5, 4, 3, 2, 1 with the 1 repeated.
TEST_F(PostCodeMethodTest, WeightStrings) {
    struct Case {
        const char* text;
        int result;
        std::vector<int> first;
    };
    const Case cases[] = {
        {"3-2", 2, {3, 2, 2, 2, 2}}, {"5--1", 3, {5, 0, 1, 1}}, {"5-4-3-2-1", 5, {5, 4, 3, 2, 1, 1}},
        {"0-5", 2, {0, 5, 5}},       {"", -1, {5, 4, 3, 2, 1}}, {"0-0", -1, {5, 4, 3, 2, 1}},
        {"x-y", -1, {5, 4, 3, 2, 1}}};
    for (const Case& c : cases) {
        // A new object for each case, so that a refused string is seen against the default weights
        // and not against those of the case before.
        DimePostCodeRecallOptions o;
        EXPECT_EQ(o.set_weights(c.text), c.result) << c.text;
        for (size_t i = 0; i < c.first.size(); i++) EXPECT_EQ(o.weights[i], c.first[i]) << c.text << " " << i;
        EXPECT_EQ(o.weights[31], c.first.back()) << c.text;
    }
    DimePostCodeRecallOptions o;
    EXPECT_EQ(o.set_weights(nullptr), -1);
    // 40 parts keep the first 32.
    std::string many;
    for (int i = 0; i < 40; i++) many += (i ? "-" : "") + std::to_string(i + 1);
    EXPECT_EQ(o.set_weights(many.c_str()), 32);
    EXPECT_EQ(o.weights[31], 32);
}

TEST_F(PostCodeMethodTest, PositionalRatingAndLeadingZeros) {
    std::unique_ptr<DimePostCodeMethod> m = built();
    std::map<unsigned, int> q = qv_lookup(*m, "12345", DastOptions::APPROX);
    // The weights 5, 4, 3, 2, 1 add up to 15. 12346 misses the last place: 14 * 255 / 15 = 238.
    // 22345 misses the first: 10 * 255 / 15 = 170. An error in front thus costs more than one at
    // the end.
    EXPECT_EQ(q[info_of("12345")], 255);
    EXPECT_EQ(q[info_of("12346")], 238);
    EXPECT_EQ(q[info_of("22345")], 170);
    // The alias of 01234 without its zero equals the query, yet it rates 235 and not 255: the
    // missing zero costs 20 here.
    EXPECT_EQ(qv_lookup(*m, "1234", DastOptions::APPROX)[info_of("01234")], 235);
    EXPECT_TRUE(qv_lookup(*m, "0123", DastOptions::APPROX).count(info_of("00123")));
    EXPECT_TRUE(qv_lookup(*m, "123", DastOptions::APPROX).count(info_of("00123")));
    // The compare query directly: the zero put back wins unless its penalty
    // makes it worse than the plain comparison.
    std::unique_ptr<TeraQuery> pq(m->eval(DastOptions::APPROX, "1234", nullptr));
    ASSERT_NE(pq, nullptr);
    EXPECT_EQ(pq->eval("01234"), 235);
    EXPECT_EQ(pq->eval(""), 0);
    EXPECT_EQ(pq->eval(nullptr), 0);
    ASSERT_EQ(m->configure_recall_options("-min_value 100 -lead_zero_pen 200"), 0);
    // A second query is made after the change of options, so the check does not depend on whether
    // an existing query follows them. A penalty of 200 taken from 255 would leave 55, less than
    // the 170 of the plain comparison.
    std::unique_ptr<TeraQuery> plain(m->eval(DastOptions::APPROX, "1234", nullptr));
    EXPECT_EQ(plain->eval("01234"), 170);
    // A leading weight of 0 and a one-character query: no division by zero.
    ASSERT_EQ(m->configure_recall_options("-min_value 0 -weight_str 0-5"), 0);
    // One character is compared at the first place, whose weight is 0, so the sum of the weights
    // to divide by is 0.
    std::unique_ptr<TeraQuery> zero(m->eval(DastOptions::APPROX, "7", nullptr));
    EXPECT_EQ(zero->eval("1"), 0);
    std::unique_ptr<TeraScanGraph> g(m->lookup("1", DastOptions::APPROX, AceReporter::null()));
    EXPECT_NE(g, nullptr);
}

TEST_F(PostCodeMethodTest, ExactPrefixesAndModes) {
    std::unique_ptr<DimePostCodeMethod> m = built();
    std::map<unsigned, int> prefix = qv_lookup(*m, "12*", DastOptions::EXACT);
    // A prefix hit counts as exact: the four codes that begin with 12 rate 255 whatever their
    // other digits, and comparing whole maps also shows that 13000 stays out.
    std::map<unsigned, int> want;
    for (const char* c : {"12345", "12346", "12000", "12999"}) want[info_of(c)] = 255;
    EXPECT_EQ(prefix, want);
    // One digit before the star is too little: the lookup returns null and reports the failed
    // scan.
    std::unique_ptr<TeraScanGraph> shortPrefix(m->lookup("1*", DastOptions::EXACT, AceReporter::null()));
    EXPECT_EQ(shortPrefix, nullptr);
    EXPECT_TRUE(defaults_.has("result = scan(mode, query, rep)"));
    EXPECT_EQ(qv_lookup(*m, "12346", DastOptions::EXACT), (std::map<unsigned, int>{{info_of("12346"), 255}}));
    std::unique_ptr<TeraScanGraph> exact(m->lookup("12346", DastOptions::EXACT, AceReporter::null()));
    ASSERT_NE(exact, nullptr);
    EXPECT_EQ(exact->nodes[0].edges->result->best_rejected, 0);
    // With no_glob the star is a character: no code holds it.
    ASSERT_EQ(m->configure_recall_options("-no_glob"), 0);
    EXPECT_TRUE(qv_lookup(*m, "12*", DastOptions::EXACT).empty());
    ASSERT_EQ(m->configure_recall_options("-min_value 100"), 0);
    // Completion, detection and the scan modes answer.
    EXPECT_TRUE(qv_lookup(*m, "129", DastOptions::COMPLETE).count(info_of("12999")));
    // The casts give the braced list a single type, int, without which the loop could not deduce
    // it.
    for (int mode : {int(DastOptions::DETECT), DastOptions::DETECT0 + 1, int(DastOptions::FS_DETECT),
                     int(DastOptions::FS_COMPLETE)}) {
        std::unique_ptr<TeraScanGraph> g(m->lookup("12345 x", mode, AceReporter::null()));
        EXPECT_NE(g, nullptr) << mode;
    }
    std::unique_ptr<TeraScanGraph> detected(
        m->lookup("ulm 12346", DastOptions::FS_DETECT, AceReporter::null()));
    EXPECT_TRUE(qv_graph_infos(detected.get()).count(info_of("12346")));
    EXPECT_EQ(m->lookup(nullptr, DastOptions::APPROX, AceReporter::null()), nullptr);
    AceAttach lat;
    EXPECT_STREQ(m->show(info_of("54321"), &lat), "54321");
}

TEST_F(PostCodeMethodTest, StoredBlockRoundTrips) {
    std::unique_ptr<DimePostCodeMethod> m =
        built("-min_value 120 -weight_str 4-4-2-1 -lead_zero_pen 30 -leven_comp -length_pen 7");
    const std::string file = path("pcode.bin");
    ASSERT_EQ(qv_save_method(*m, file), 0);
    AceFile in;
    std::unique_ptr<DastBaseMethod> back = qv_load_method(file, false, &in);
    ASSERT_NE(back, nullptr);
    const DimePostCodeRecallOptions& o = dynamic_cast<DimePostCodeMethod&>(*back).get_recall_options();
    EXPECT_EQ(o.num_weights, 4);
    EXPECT_EQ(o.weights[3], 1);
    EXPECT_EQ(o.lead_zero_pen, 30);
    EXPECT_TRUE(o.leven_comp);
    EXPECT_EQ(o.length_pen, 7);
    for (const char* q : {"12345", "1234", "12*", "123"})
        for (int mode : {DastOptions::EXACT, DastOptions::APPROX, DastOptions::COMPLETE})
            EXPECT_EQ(qv_lookup(*back, q, mode), qv_lookup(*m, q, mode)) << q << " " << mode;
    // A damaged recall magic fails the read.
    qv_expect_recall_magic_refused(read_file(file), "PCROP", path("broken.bin"), defaults_);
}

TEST_F(PostCodeMethodTest, InstantUpdateAcrossProcesses) {
    DimePostCodeMethod bare;
    EXPECT_EQ(bare.set_instant_enabled(true), -1);
    EXPECT_TRUE(defaults_.has("PostCode method has no instant extension.\n"));

    // Instant ids start at 1000, above the built ids 1 to 9; an item with the id 999 is refused
    // further down.
    static constexpr unsigned kFirst = 1000;
    std::unique_ptr<DimePostCodeMethod> m = built();
    const std::string file = path("pcode.bin");
    // The method is saved before the extension is opened: the child loads the built codes from
    // this file and gets the added ones from the arena.
    ASSERT_EQ(qv_save_method(*m, file), 0);
    const std::string arena = path("instant");
    AceFileMapMem mem(arena.c_str(), 1u << 16);
    ASSERT_EQ(dime_test_open_instant(*m, &mem, kFirst, 8), "");
    DimePostCodeExt* ext = m->get_extension();
    // The same code for two records: one id holding both, and its alias.
    EXPECT_EQ(m->add_instant_item(kFirst, "07777", nullptr), static_cast<int>(kFirst));
    EXPECT_EQ(m->add_instant_item(kFirst + 1, "07777", nullptr), static_cast<int>(kFirst + 1));
    // 07777 takes id 1 and its alias 7777 takes id 2; the second record joins both instead of
    // taking new ids.
    EXPECT_EQ(ext->num_ids(), 2u);
    EXPECT_EQ(ext->marker(1), DimePostCodeExt::CODE);
    EXPECT_EQ(ext->marker(2), DimePostCodeExt::ALIAS);
    EXPECT_EQ(m->add_instant_item(kFirst + 2, "01234", nullptr), static_cast<int>(kFirst + 2));
    // "7777" as a code of its own takes an id of the other kind; a third
    // kind of the same string takes a third id, a fourth is refused.
    EXPECT_EQ(m->add_instant_item(kFirst + 3, "7777", nullptr), static_cast<int>(kFirst + 3));
    // Two ids from 07777, two from 01234 with its alias 1234, and one for 7777 as a code make 5.
    // The built 01234 does not spare the instant one its ids.
    EXPECT_EQ(ext->num_ids(), 5u);
    EXPECT_EQ(ext->insert_postcode(kFirst + 4, "7777", 5), 0);
    EXPECT_EQ(ext->insert_postcode(kFirst + 4, "7777", 7), -1);
    EXPECT_TRUE(defaults_.has("ambiguous auto ids in postcode extension"));
    {
        QvActiveSnapshot snap(m.get());
        ASSERT_TRUE(snap.ok());
        std::unique_ptr<TeraScanGraph> g(m->lookup("7777", DastOptions::APPROX, AceReporter::null()));
        std::map<unsigned, int> got = qv_graph_infos(g.get());
        // Records 1000 and 1001 are reached through the alias and lose 20; record 1003 holds 7777
        // itself and rates 255.
        EXPECT_EQ(got[kFirst], 235);
        EXPECT_EQ(got[kFirst + 1], 235);
        EXPECT_EQ(got[kFirst + 3], 255);
        EXPECT_TRUE(qv_graph_strings(g.get())[kFirst].count("07777|7777"));
        // The built 01234 and the instant record holding it.
        std::map<unsigned, int> both = qv_lookup(*m, "1234", DastOptions::APPROX);
        EXPECT_EQ(both[info_of("01234")], 235);
        EXPECT_EQ(both[kFirst + 2], 235);
        EXPECT_TRUE(qv_lookup(*m, "07777", DastOptions::EXACT).count(kFirst));
    }
    AceAttach lat;
    EXPECT_STREQ(m->show(kFirst, &lat), "07777");
    EXPECT_STREQ(m->show(info_of("12345"), &lat), "12345");
    EXPECT_EQ(m->show(kFirst + 50, &lat), nullptr);
    EXPECT_EQ(m->add_instant_item(kFirst - 1, "12345", nullptr), -1);

    // The child answers through its return value, since an expectation failing there would not be
    // counted in this process: first the codes of the reader helper, then 4 for the snapshot, 5
    // for the ratings and 6 for the strings. kFirst needs no capture because it is a static
    // constant.
    const int rc = in_child([file, arena]() -> int {
        DimeTestReader joined(arena, file, kFirst, 8);
        if (joined.failed) return joined.failed;
        std::unique_ptr<DastBaseMethod>& reader = joined.method;
        QvActiveSnapshot snap(reader.get());
        if (!snap.ok()) return 4;
        std::unique_ptr<TeraScanGraph> g(reader->lookup("7777", DastOptions::APPROX, AceReporter::null()));
        std::map<unsigned, int> got = qv_graph_infos(g.get());
        if (got[kFirst] != 235 || got[kFirst + 1] != 235 || got[kFirst + 3] != 255) return 5;
        if (!qv_graph_strings(g.get())[kFirst].count("07777|7777")) return 6;
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

// Makes an arena by hand in which four parts of the extension exist but the shared id counter does
// not, then checks that loading it fails with -1 and names the item that could not be attached.
TEST_F(PostCodeMethodTest, ArenaWithoutIdCounterFailsToLoad) {
    std::unique_ptr<DimePostCodeMethod> m = built();
    const std::string arena = path("nocounter");
    {
        AceFileMapMem mem(arena.c_str(), 1u << 16);
        DimePostCodeExt partial(&mem, m->main_entries(), 100, m->get_tera_map(), false);
        ASSERT_EQ(partial.instAuto.ext_create(), 0);
        ASSERT_EQ(partial.autoToBase.create(), 0);
        ASSERT_EQ(partial.baseToAuto.create(), 0);
        ASSERT_EQ(partial.aliasIndicator.create(), 0);
        ASSERT_EQ(mem.close_item_chain(), 0);
    }
    // The first mapping ended with the block above, so this one opens the file left behind;
    // existing tells that it was found and not made new.
    AceFileMapMem shared(arena.c_str(), 1u << 16);
    ASSERT_EQ(shared.existing, 1u);
    // Extending succeeds even on the incomplete arena; the gap is noticed by the load.
    ASSERT_EQ(m->instant_extend(&shared, 100, 8), 0);
    EXPECT_EQ(m->instant_ext_load(), -1);
    EXPECT_TRUE(defaults_.has("sharedAutoId = mapMem->attach_item<AutoIdCountShare>()"));
}

}  // namespace
