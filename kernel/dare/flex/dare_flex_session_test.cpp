// A session searching a free-form address through a flex-form combination:
// the address field scans its text over the street, number and city fields,
// and the search ranks the record the words name first, in any word order.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "dare/session/dare_session_test_support.h"
#include "dast/base/dast_multi_base.h"

namespace {

using namespace dare_session_test;

const std::vector<FieldSpec> kAddressFields = {{"STREET", "basic|changing|full|original"},
                                               {"NUMBER", "basic|changing|full|original"},
                                               {"CITY", "basic|changing|full|original"}};

// Session fields street, number and city on their base fields, and address
// on the street with number and city as free-search fields; the active
// combination "free" is a flex form over address (the first, "all", a
// fixed form over the other three).
std::string address_config(const std::string& flexInputs, const std::string& flexLines) {
    return "FIELDS\t{\n"
           "\tstreet\t{\n\t\tBUILD_FIELD\tSTREET\n\t}\n"
           "\tnumber\t{\n\t\tBUILD_FIELD\tNUMBER\n\t}\n"
           "\tcity\t{\n\t\tBUILD_FIELD\tCITY\n\t}\n"
           "\taddress\t{\n\t\tBUILD_FIELD\tSTREET\n"
           "\t\tFS_FIELDS\t{\n\t\t\tNUMBER\t{\n\t\t\t}\n\t\t\tCITY\t{\n\t\t\t}\n\t\t}\n\t}\n"
           "}\n"
           "COMBINATIONS\t{\n"
           "\tall\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(street&number&city)\n\t\t}\n\t}\n"
           "\tfree\t{\n\t\tMIN_CONF\t120\n\t\tMAX_DIST\t255\n\t\tFLEX_CONFIG\t{\n" +
           flexLines + "\t\t\tFIELDS\t{\n" + flexInputs +
           "\t\t\t}\n"
           "\t\t\tFF_FIELDS\t{\n"
           "\t\t\t\tSTREET\t{\n\t\t\t\t\tEVALUATION\tPRIMARY\n\t\t\t\t}\n"
           "\t\t\t\tNUMBER\t{\n\t\t\t\t\tEVALUATION\tPRIMARY\n\t\t\t\t}\n"
           "\t\t\t\tCITY\t{\n\t\t\t\t\tEVALUATION\tPRIMARY\n\t\t\t\t}\n"
           "\t\t\t}\n"
           "\t\t}\n\t}\n"
           "}\n";
}

class FlexSessionTest : public SessionFixture {
  protected:
    void open(const std::string& flexInputs = "\t\t\t\taddress\t{}\n", const std::string& flexLines = "") {
        base = build_base(dir_, kAddressFields,
                          {{"gartenweg", "12", "bonn"},
                           {"hauptstrasse", "3", "ulm"},
                           {"hauptstrasse", "12", "berlin"},
                           {"ringstrasse", "12", "berlin"},
                           {"hauptstrasse", "7", "berlin"}},
                          &rep);
        ASSERT_TRUE(base) << rep.text();
        session = std::make_unique<DastSession>(base.get(), false);
        ASSERT_EQ(session->config_session(address_config(flexInputs, flexLines).c_str(), &rep), 0)
            << rep.text();
        ASSERT_EQ(session->switch_active_combination("free"), 1);
    }
    // A search with text in the address field; the other fields empty.
    DastResult* search_address(const std::string& text) {
        const char* texts[] = {"", "", "", text.c_str()};
        const char* modes[] = {"empty", "empty", "empty", text.empty() ? "empty" : "approx"};
        DareMultiQuery q(4, texts, modes);
        return session->search(&q, false);
    }
    // The street, number and city of the first suggestion ("" without one).
    static std::string first(const DastResult* r) {
        if (!r || r->get_num_suggs() == 0) return "";
        std::string out;
        for (int f = 0; f < 3; ++f) {
            const char* s = r->get_sugg(0)->get_field_rep(f);
            out += std::string(f ? " " : "") + (s ? s : "?");
        }
        return out;
    }
};

// The same with the evaluation run through region detection.
class FlexSessionRanking : public FlexSessionTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FlexSessionRanking, TheNamedAddressComesFirstInAnyWordOrder) {
    open("\t\t\t\taddress\t{}\n", GetParam() ? "\t\t\tREGION_DETECT\t1\n" : "");
    for (const char* text : {"Hauptstrasse 12 Berlin", "berlin hauptstrasse 12", "12 Berlin Hauptstrase"}) {
        DastResult* r = search_address(text);
        ASSERT_NE(r, nullptr) << text;
        EXPECT_EQ(first(r), "hauptstrasse 12 berlin") << text << "\n" << rep.text();
        delete r;
    }
}

INSTANTIATE_TEST_SUITE_P(Regions, FlexSessionRanking, ::testing::Bool());

// The same addresses in a main base (the first three) and an incremental
// base (the last two) joined as one: every free-form search ranks as over
// the one base holding all five.
TEST_F(FlexSessionTest, AMultiBaseRanksAsOneBaseHoldingBothHalves) {
    open();
    const std::vector<std::vector<std::string>> rows = {{"gartenweg", "12", "bonn"},
                                                        {"hauptstrasse", "3", "ulm"},
                                                        {"hauptstrasse", "12", "berlin"},
                                                        {"ringstrasse", "12", "berlin"},
                                                        {"hauptstrasse", "7", "berlin"}};
    std::filesystem::create_directories(path("m"));
    std::filesystem::create_directories(path("i"));
    Base main = build_base(path("m"), kAddressFields, {rows[0], rows[1], rows[2]}, &rep);
    Base incr = build_base(path("i"), kAddressFields, {rows[3], rows[4]}, &rep);
    ASSERT_TRUE(main && incr);
    struct Release {
        void operator()(DastMultiBase* b) const { DastBaseRecall::release(b); }
    };
    std::unique_ptr<DastMultiBase, Release> multi(DastMultiBase::create(main.get(), incr.get(), &rep));
    ASSERT_NE(multi, nullptr);
    DastSession joined(multi.get(), false);
    ASSERT_EQ(joined.config_session(address_config("\t\t\t\taddress\t{}\n", "").c_str(), &rep), 0);
    ASSERT_EQ(joined.switch_active_combination("free"), 1);
    for (const char* text : {"Hauptstrasse 12 Berlin", "ringstrase 12 berlin", "berlin hauptstrasse 7"}) {
        std::unique_ptr<DastResult> want(search_address(text));
        const char* texts[] = {"", "", "", text};
        const char* modes[] = {"empty", "empty", "empty", "approx"};
        DareMultiQuery q(4, texts, modes);
        std::unique_ptr<DastResult> got(joined.search(&q, false));
        ASSERT_TRUE(want && got) << text;
        ASSERT_EQ(got->get_num_suggs(), want->get_num_suggs()) << text << rep.text();
        for (int i = 0; i < want->get_num_suggs(); ++i) {
            EXPECT_EQ(got->get_sugg(i)->get_record_id(), want->get_sugg(i)->get_record_id())
                << text << " " << i;
            EXPECT_EQ(got->get_sugg(i)->get_quality(), want->get_sugg(i)->get_quality()) << text << " " << i;
        }
    }
}

TEST_F(FlexSessionTest, AQueryMatchingNothingGivesNoSuggestion) {
    open();
    AceCollectReporter checks;
    AceReporter::set_as_default(&checks);
    for (const char* text : {"zzqx wvvk", "-"}) {
        DastResult* r = search_address(text);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->get_num_suggs(), 0) << first(r);
        delete r;
    }
    AceReporter::set_as_default(AceReporter::stdout_reporter());
    // An evaluation that finds nothing has not failed.
    EXPECT_TRUE(checks.messages.empty()) << checks.text();
}

TEST_F(FlexSessionTest, UnknownInputNamesAreSkipped) {
    open();
    const char* texts[] = {"", "", "", "ringstrasse 12 berlin"};
    const char* modes[] = {"empty", "empty", "empty", "approx"};
    DareMultiQuery q(4, texts, modes);
    DastResult* r = session->search(&q, false);
    delete r;
    DastCombination* c = session->config().get_active_combination();
    ASSERT_NE(c, nullptr);
    AceCollectReporter warn;
    TeraResult* t = session->flexform(c->get_flex_config(), "nosuch|address", false, &warn);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(warn.has("Invalid input field name 'nosuch'")) << warn.text();
    delete t;
    // Only unknown names: nothing to evaluate.
    EXPECT_EQ(session->flexform(c->get_flex_config(), "nosuch", false, &warn), nullptr);
}

TEST_F(FlexSessionTest, AnEmptyInputTakesTheConfiguredDefault) {
    open(
        "\t\t\t\taddress\t{\n\t\t\t\t\tDEF_MODE\t?\n\t\t\t\t\tDEF_STRING\t{ringstrasse 12 "
        "berlin}\n\t\t\t\t}\n");
    DastResult* r = search_address("");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(first(r), "ringstrasse 12 berlin");
    delete r;
    EXPECT_STREQ(session->get_field(3)->get_query(), "ringstrasse 12 berlin");
}

}  // namespace
