// A session searching a free-form address through a flex-form combination:
// the address field scans its text over the street, number and city fields,
// and the search ranks the record the words name first, in any word order.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "ace/core/tracer.h"
#include "dare/flex/dare_flex_cands.h"
#include "dare/flex/dare_flex_creator.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_fs_scan.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "dare/session/dare_session_query.h"
#include "dare/session/dare_session_test_support.h"
#include "dast/base/dast_base_field.h"
#include "dast/method/dast_options.h"
#include "dast/method/dast_parallel_resource.h"
#include "dast/method/dast_quality_cache.h"
#include "dast/multi/dast_multi_base.h"
#include "dast/multi/dast_multi_base_field.h"
#include "dime/edit/edit_method.h"
#include "dime/words/words_method.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

using namespace dare_session_test;

const std::vector<FieldSpec> kAddressFields = {{"STREET", "basic|changing|full|original"},
                                               {"NUMBER", "basic|changing|full|original"},
                                               {"CITY", "basic|changing|full|original"}};

// Session fields street, number and city on their base fields, and address
// on the street with number and city as free-search fields; the active
// combination "free" is a flex form over address (the first, "all", a
// fixed form over the other three).
// The output block of street, number and city with the given evaluations.
std::string address_outputs(const char* street = "PRIMARY", const char* number = "PRIMARY",
                            const char* city = "PRIMARY") {
    return std::string("\t\t\tFF_FIELDS\t{\n") + "\t\t\t\tSTREET\t{\n\t\t\t\t\tEVALUATION\t" + street +
           "\n\t\t\t\t}\n" + "\t\t\t\tNUMBER\t{\n\t\t\t\t\tEVALUATION\t" + number + "\n\t\t\t\t}\n" +
           "\t\t\t\tCITY\t{\n\t\t\t\t\tEVALUATION\t" + city + "\n\t\t\t\t}\n" + "\t\t\t}\n";
}

std::string address_config(const std::string& flexInputs, const std::string& flexLines,
                           const std::string& cityLines = "",
                           const std::string& freeOutputs = address_outputs()) {
    const std::string outputs =
        "\t\t\tFF_FIELDS\t{\n"
        "\t\t\t\tSTREET\t{\n\t\t\t\t\tEVALUATION\tPRIMARY\n\t\t\t\t}\n"
        "\t\t\t\tNUMBER\t{\n\t\t\t\t\tEVALUATION\tPRIMARY\n\t\t\t\t}\n"
        "\t\t\t\tCITY\t{\n\t\t\t\t\tEVALUATION\tPRIMARY\n\t\t\t\t}\n"
        "\t\t\t}\n";
    return "FIELDS\t{\n"
           "\tstreet\t{\n\t\tBUILD_FIELD\tSTREET\n\t}\n"
           "\tnumber\t{\n\t\tBUILD_FIELD\tNUMBER\n\t}\n"
           "\tcity\t{\n\t\tBUILD_FIELD\tCITY\n" +
           cityLines +
           "\t}\n"
           "\taddress\t{\n\t\tBUILD_FIELD\tSTREET\n"
           "\t\tFS_FIELDS\t{\n\t\t\tNUMBER\t{\n\t\t\t}\n\t\t\tCITY\t{\n\t\t\t}\n\t\t}\n\t}\n"
           "\tpick\t{\n\t\tFLEX_CONFIG\t{\n\t\t\tFIELDS\t{\n\t\t\t\taddress\t{}\n\t\t\t}\n" +
           outputs +
           "\t\t}\n\t}\n"
           "}\n"
           "COMBINATIONS\t{\n"
           "\tall\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(street&number&city)\n\t\t}\n\t}\n"
           "\tfree\t{\n\t\tMIN_CONF\t120\n\t\tMAX_DIST\t255\n\t\tFLEX_CONFIG\t{\n" +
           flexLines + "\t\t\tFIELDS\t{\n" + flexInputs + "\t\t\t}\n" + freeOutputs +
           "\t\t}\n\t}\n"
           "}\n";
}

class FlexSessionTest : public SessionFixture {
  protected:
    void open(const std::string& flexInputs = "\t\t\t\taddress\t{}\n", const std::string& flexLines = "",
              const std::string& cityLines = "",
              std::vector<std::vector<std::string>> rows = {{"gartenweg", "12", "bonn"},
                                                            {"hauptstrasse", "3", "ulm"},
                                                            {"hauptstrasse", "12", "berlin"},
                                                            {"ringstrasse", "12", "berlin"},
                                                            {"hauptstrasse", "7", "berlin"}}) {
        base = build_base(dir_, fields_, rows, &rep);
        ASSERT_TRUE(base) << rep.text();
        session = std::make_unique<DastSession>(base.get(), false);
        ASSERT_EQ(session->config_session(
                      address_config(flexInputs, flexLines, cityLines, freeOutputs_).c_str(), &rep),
                  0)
            << rep.text();
        ASSERT_EQ(session->switch_active_combination("free"), 1);
    }
    // A main base of mainRows and an incremental base of incrRows joined as
    // one (kept by the fixture); null when a base cannot be built.
    DastMultiBase* join(const std::vector<std::vector<std::string>>& mainRows,
                        const std::vector<std::vector<std::string>>& incrRows) {
        std::filesystem::create_directories(path("m"));
        std::filesystem::create_directories(path("i"));
        mainBase_ = build_base(path("m"), kAddressFields, mainRows, &rep);
        incrBase_ = build_base(path("i"), kAddressFields, incrRows, &rep);
        if (!mainBase_ || !incrBase_) return nullptr;
        multi_.reset(DastMultiBase::create(mainBase_.get(), incrBase_.get(), &rep));
        return multi_.get();
    }
    // The output block of the combination "free" that open() configures.
    std::string freeOutputs_ = address_outputs();
    std::vector<FieldSpec> fields_ = kAddressFields;  // the base fields open() builds
    // A search with text in the address field; the other fields empty.
    DastResult* search_address(const std::string& text) {
        const char* texts[] = {"", "", "", text.c_str(), ""};
        const char* modes[] = {"empty", "empty", "empty", text.empty() ? "empty" : "approx", "empty"};
        DareMultiQuery q(5, texts, modes);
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

  private:
    struct Release {
        void operator()(DastMultiBase* b) const { DastBaseRecall::release(b); }
    };
    Base mainBase_, incrBase_;
    std::unique_ptr<DastMultiBase, Release> multi_;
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
    DastMultiBase* multi = join({rows[0], rows[1], rows[2]}, {rows[3], rows[4]});
    ASSERT_NE(multi, nullptr) << rep.text();
    DastSession joined(multi, false);
    ASSERT_EQ(joined.config_session(address_config("\t\t\t\taddress\t{}\n", "").c_str(), &rep), 0);
    ASSERT_EQ(joined.switch_active_combination("free"), 1);
    for (const char* text : {"Hauptstrasse 12 Berlin", "ringstrase 12 berlin", "berlin hauptstrasse 7"}) {
        std::unique_ptr<DastResult> want(search_address(text));
        const char* texts[] = {"", "", "", text, ""};
        const char* modes[] = {"empty", "empty", "empty", "approx", "empty"};
        DareMultiQuery q(5, texts, modes);
        std::unique_ptr<DastResult> got(joined.search(&q, false));
        ASSERT_TRUE(want) << text << rep.text();
        ASSERT_TRUE(got) << text << rep.text();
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
    AceReporter::set_as_default(AceReporter::standard_reporter());
    // An evaluation that finds nothing has not failed.
    EXPECT_TRUE(checks.messages.empty()) << checks.text();
}

TEST_F(FlexSessionTest, UnknownInputNamesAreSkipped) {
    open();
    const char* texts[] = {"", "", "", "ringstrasse 12 berlin", ""};
    const char* modes[] = {"empty", "empty", "empty", "approx", "empty"};
    DareMultiQuery q(5, texts, modes);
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

// The texts of the candidates of a flex-form result, best group first.
std::vector<std::string> cand_texts(TeraResult* r) {
    std::vector<std::string> out;
    if (!r) return out;
    r->high_first();
    for (TeraCandGroup* g = r->groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next) out.push_back(c->string ? c->string : "");
    return out;
}

TEST_F(FlexSessionTest, EveryWordGoesToItsOwnFieldAndTheFieldsRateTheRecord) {
    open();
    session->set_result_type(1 | 2);
    DastResult* r = search_address("Berlin Hauptstrase 12");
    ASSERT_NE(r, nullptr);
    ASSERT_GT(r->get_num_suggs(), 0);
    EXPECT_EQ(first(r), "hauptstrasse 12 berlin");
    // The flex caches of the address field's entries rate the street,
    // number and city of the suggestion; the misspelt street below 255.
    const DastSuggestion* s = r->get_sugg(0);
    EXPECT_GT(s->get_field_quality(0), 150);
    EXPECT_LT(s->get_field_quality(0), 255);
    EXPECT_EQ(s->get_field_quality(1), 255);
    EXPECT_GT(s->get_field_quality(2), 150);
    delete r;
    // Each value names the session field and the words that were assigned
    // to it; the address field (3) gave all three.
    AceTracer::set("FLEXFORM_FIELD_SWAP", 1);
    AceTracer::set("FLEXFORM_FIELD_SWAP_VERBOSE", 1);
    AceCollectReporter swaps;
    DastCombination* c = session->config().get_active_combination();
    TeraResult* t = session->flexform(c->get_flex_config(), nullptr, true, &swaps);
    AceTracer::set("FLEXFORM_FIELD_SWAP", 0);
    AceTracer::set("FLEXFORM_FIELD_SWAP_VERBOSE", 0);
    ASSERT_NE(t, nullptr);
    const std::vector<std::string> texts = cand_texts(t);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "hauptstrasse|3|Hauptstrase ;12|3|12;berlin|3|Berlin ") << texts[0];
    delete t;
    // Every part came from the address field; the city and number words went
    // to the fields of those base fields (2 and 1), the street word to the
    // street, whose base field is the address field's own (the later
    // session field names it): no swap.
    EXPECT_TRUE(swaps.has("Query part 0 from session field 3 is assigned to session field 2"))
        << swaps.text();
    EXPECT_TRUE(swaps.has("Query part 2 from session field 3 is assigned to session field 1"))
        << swaps.text();
    EXPECT_FALSE(swaps.has("Query part 1 from")) << swaps.text();
    EXPECT_TRUE(swaps.has("Found a total of 2 field swaps")) << swaps.text();
}

// A secondary output field makes no hits while records are collected: the
// words its values match only hold a potential for it, so every collected
// record counts the city as hit. The reevaluation rates each record's own
// city from the flex cache: the record of the named city keeps its quality,
// the one of another city (first in record order) pays for the unmatched
// word and ranks below.
TEST_F(FlexSessionTest, ASecondaryFieldIsRatedRecordByRecordAfterTheCollection) {
    freeOutputs_ = address_outputs("PRIMARY", "PRIMARY", "SECONDARY");
    open("\t\t\t\taddress\t{}\n", "", "",
         {{"hauptstrasse", "12", "bonn"}, {"gartenweg", "3", "ulm"}, {"hauptstrasse", "12", "berlin"}});
    // A record passes when it hits any field (so the other city stays).
    AceTracer::set("FF_OR_FILTERS", 1);
    std::unique_ptr<DastResult> r(search_address("Hauptstrasse 12 Berlin"));
    AceTracer::set("FF_OR_FILTERS", 0);
    ASSERT_NE(r, nullptr);
    ASSERT_GE(r->get_num_suggs(), 2) << rep.text();
    EXPECT_EQ(first(r.get()), "hauptstrasse 12 berlin");
    int berlin = -1, bonn = -1;
    for (int n = 0; n < r->get_num_suggs(); ++n) {
        const char* city = r->get_sugg(n)->get_field_rep(2);
        if (city && std::string(city) == "berlin") berlin = r->get_sugg(n)->get_quality();
        if (city && std::string(city) == "bonn") bonn = r->get_sugg(n)->get_quality();
    }
    EXPECT_GT(bonn, 0);
    EXPECT_GT(berlin, bonn);
}

// What the reevaluation finds on demand joins the input's recall: a query
// the city entry runs only when a record's city is not cached (here "Bonn"
// at the place of the third word) matches the other record's city; the
// match goes into the flex cache of the entry and into the address field's
// graph, where the city field shows it as a grey alternative. The same with
// the reevaluation in four parts, whose matches are merged first.
class FlexOnDemand : public FlexSessionTest, public ::testing::WithParamInterface<int> {
  protected:
    void TearDown() override {
        DastParallelResource::set_flexform_eval_parts(1);
        FlexSessionTest::TearDown();
    }
};

TEST_P(FlexOnDemand, MatchesFoundOnDemandJoinTheInputsRecall) {
    DastParallelResource::set_flexform_eval_parts(GetParam());
    freeOutputs_ = address_outputs("PRIMARY", "PRIMARY", "SECONDARY");
    open("\t\t\t\taddress\t{}\n", "", "",
         {{"hauptstrasse", "12", "bonn"}, {"gartenweg", "3", "ulm"}, {"hauptstrasse", "12", "berlin"}});
    session->set_result_type(1 | 4);
    ASSERT_EQ(session->update("address", "Hauptstrasse 12 Berlin", DastOptions::FS_DETECT, false), 0);
    DareSessionFieldQuery* address = session->get_field(3);
    DareField* city = address->entry_of(2);
    ASSERT_NE(city, nullptr);
    const int64_t bonn = base->get_field(2)->find_string("bonn", 0, false);
    ASSERT_GT(bonn, 0);
    ASSERT_LT(city->flexCache->get_quality(bonn, nullptr, 0), 0);
    ASSERT_EQ(city->add_flex_query(2, 1, "Bonn", 0, DastOptions::APPROX), 0);
    auto bonn_cands = [&] {
        int n = 0;
        dare_visit_graph_cands(address->get_global_graph(), [&](const TeraScanGraph::Edge& e,
                                                                const TeraCandGroup&, TeraCand* c) {
            if (e.tag == 2 && c->string && std::string(c->string).rfind("bonn", 0) == 0) ++n;
            return false;
        });
        return n;
    };
    ASSERT_EQ(bonn_cands(), 0);
    AceTracer::set("FF_OR_FILTERS", 1);
    std::unique_ptr<TeraResult> t(session->flexform(
        session->config().get_active_combination()->get_flex_config(), nullptr, true, &rep));
    AceTracer::set("FF_OR_FILTERS", 0);
    ASSERT_NE(t, nullptr) << rep.text();
    EXPECT_GT(city->flexCache->get_quality(bonn, nullptr, 0), 150);
    ASSERT_EQ(bonn_cands(), 1);
    // Resolved like the scan's own candidates: the record of bonn.
    std::set<unsigned> records;
    dare_visit_graph_cands(address->get_global_graph(),
                           [&](const TeraScanGraph::Edge& e, const TeraCandGroup&, TeraCand* c) {
                               const unsigned* v = nullptr;
                               if (e.tag == 2 && c->string && std::string(c->string).rfind("bonn", 0) == 0)
                                   for (int k = 0, n = c->get_infos(&v); k < n; ++k) records.insert(v[k]);
                               return false;
                           });
    EXPECT_EQ(records, (std::set<unsigned>{1}));
    std::unique_ptr<DastResult> r(session->build_result(nullptr, false, 0, -1));
    ASSERT_NE(r, nullptr);
    bool shown = false;
    for (int n = 0; n < r->get_num_alts_field(2); ++n)
        shown = shown || std::string(r->get_alt_field(2, n)->get_rep()).rfind("bonn", 0) == 0;
    EXPECT_TRUE(shown);
    // A second evaluation finds it cached: the graph keeps one candidate.
    std::unique_ptr<TeraResult> again(session->flexform(
        session->config().get_active_combination()->get_flex_config(), nullptr, true, &rep));
    EXPECT_EQ(bonn_cands(), 1);
}

INSTANTIATE_TEST_SUITE_P(EvalParts, FlexOnDemand, ::testing::Values(1, 4));

// A street entered with an alias string ("hauptstrasse|hauptstr") is one
// value of two alternatives: the candidate text shows the alternative the
// flex caches rate best (the value's own string on ties), not both.
TEST_F(FlexSessionTest, AValueShowsItsBestRatedAlternative) {
    open("\t\t\t\taddress\t{}\n", "", "",
         {{"gartenweg", "12", "bonn"}, {"hauptstrasse|hauptstr", "12", "berlin"}, {"ringweg", "3", "ulm"}});
    DastBaseField* field = base->get_field(0);
    AceAttach arena;
    int n = 0;
    const auto groups = dare_flex_value_groups(field, field->get_record_info(2), &arena, &n);
    ASSERT_EQ(groups.size(), 1u);
    ASSERT_EQ(groups[0].size(), 2u);
    EXPECT_STREQ(field->get_string(groups[0][0], &arena), "hauptstrasse");
    EXPECT_STREQ(field->get_string(groups[0][1], &arena), "hauptstr");
    DareField* entry = session->get_field(3)->get_entry(0);
    DareFlexIntervalHeap heap(1);
    DareFlexInterval* iv = heap.new_single(2);
    DareFlexOutput out;
    out.bfid = 0;
    out.linked = {entry};
    DareFlexCandInput in;
    in.outputs = nullptr;
    struct Case {
        int own, alias;  // cached qualities, -1 for none
        int evaluation;
        const char* text;
    };
    const Case cases[] = {
        {200, 250, DareFlexOutputField::SECONDARY, "hauptstr"},
        {250, 200, DareFlexOutputField::SECONDARY, "hauptstrasse"},
        {220, 220, DareFlexOutputField::SECONDARY, "hauptstrasse"},
        {-1, 230, DareFlexOutputField::SECONDARY, "hauptstr"},
        {-1, -1, DareFlexOutputField::SECONDARY, ""},
        {-1, -1, DareFlexOutputField::PRIMARY, "hauptstrasse"},
        {-1, 240, DareFlexOutputField::PRIMARY, "hauptstr"},
    };
    for (const Case& c : cases) {
        // A cache that also holds the alias string's base id (one of a
        // BASIC row lies beyond the field's values).
        if (entry->flexCache) entry->flexCache->release();
        entry->flexCache = new DastFlexCache(int(groups[0][1]) + 1);
        if (c.own >= 0) entry->add_flex_value(groups[0][0], c.own, 0, 1);
        if (c.alias >= 0) entry->add_flex_value(groups[0][1], c.alias, 0, 1);
        out.evaluation = c.evaluation;
        const char* text = dare_flex_value_text(in, out, 0, iv, &arena);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.text) << c.own << " " << c.alias << " " << c.evaluation;
    }
}

// The instant records of an ADVANCED field whose value is empty are listed
// for the field's empty value (the mandatory iterator of the field covers
// them with the stored blank rows), and a record's value is empty exactly
// there (the reevaluation spares a mandatory field's penalty on them).
TEST_F(SessionFixture, InstantRecordsWithAnEmptyValueAreBlank) {
    const std::vector<FieldSpec> fields = {{"NAME", "advanced|changing|full|original"},
                                           {"CITY", "advanced|changing|full|original"}};
    base = build_base(dir_, fields, {{"anna", "berlin"}, {"bert", ""}, {"carl", "bonn"}}, &rep);
    ASSERT_TRUE(base) << rep.text();
    const int primary[] = {0};
    ASSERT_EQ(base->set_index_fields(primary, 1, nullptr, 0), 0);
    ASSERT_EQ(base->load_instant_extension(path("ext").c_str(), false), 0);
    AceAttach arena;
    DastBaseField* city = base->get_field(1);
    EXPECT_EQ(dare_flex_instant_blank_records(city, &arena).get_num_records(), 0);
    ASSERT_EQ(base->take_writer_lock(&rep), 0);
    ASSERT_EQ(base->set_open_snapshot_environment(), 0);
    const uint32_t first = uint32_t(base->get_stored_num_records());
    const char* dora[] = {"dora", ""};
    const char* emil[] = {"emil", "ulm"};
    const char* fred[] = {"fred", ""};
    for (const char** line : {dora, emil, fred}) ASSERT_EQ(base->apply_instant_diff(line, 1, nullptr), 0);
    ASSERT_EQ(base->create_and_publish_snapshot(), 0);
    const DastInfoList blank = dare_flex_instant_blank_records(city, &arena);
    const uint32_t* ids = nullptr;
    const int n = blank.get_ids(&ids, &arena);
    ASSERT_EQ(n, 2) << first;
    EXPECT_EQ(ids[0], first);
    EXPECT_EQ(ids[1], first + 2);
    // Record by record, as the mandatory penalties ask: stored and instant.
    EXPECT_FALSE(dare_flex_record_is_empty(city, 1));
    EXPECT_TRUE(dare_flex_record_is_empty(city, 2));
    EXPECT_TRUE(dare_flex_record_is_empty(city, first));
    EXPECT_FALSE(dare_flex_record_is_empty(city, first + 1));
    EXPECT_TRUE(dare_flex_record_is_empty(city, first + 2));
    // A field without instant extension has none.
    EXPECT_TRUE(dare_flex_instant_blank_records(nullptr, &arena).is_absent());
}

// Over a main and an incremental base joined as one, the records with an
// empty value are those of one base holding both halves' records: the blank
// candidate (the main half's rows) and the incremental half's blank rows,
// raised into the joint records.
TEST_F(SessionFixture, BlankRecordsOfAMultiBaseComeFromBothHalves) {
    const std::vector<FieldSpec> fields = {{"NAME", "advanced|changing|full|original"},
                                           {"CITY", "advanced|changing|full|original", 1}};
    const std::vector<std::vector<std::string>> rows = {{"anna", "berlin"}, {"bert", ""},    {"carl", "bonn"},
                                                        {"dora", ""},       {"emil", "ulm"}, {"fred", ""}};
    for (const char* d : {"m", "i", "a"}) std::filesystem::create_directories(path(d));
    Base mainBase = build_base(path("m"), fields, {rows[0], rows[1], rows[2]}, &rep);
    Base incrBase = build_base(path("i"), fields, {rows[3], rows[4], rows[5]}, &rep);
    Base one = build_base(path("a"), fields, rows, &rep);
    ASSERT_TRUE(mainBase && incrBase && one) << rep.text();
    DastMultiBase* multi = DastMultiBase::create(mainBase.get(), incrBase.get(), &rep);
    ASSERT_NE(multi, nullptr);
    AceAttach arena;
    // The blank records of a field: its blank candidate's and the others.
    auto blank_records = [&](DastBaseFieldRecall* f) {
        DastInfoList all;
        TeraCand* c = f->get_blank_cand(&arena);
        const unsigned* v = nullptr;
        if (c && c->get_infos(&v) > 0) all = f->get_info_list(c, &arena);
        delete c;
        all.collate(dare_flex_extra_blank_records(f, &arena), &arena);
        return dast_records(all);
    };
    const DastVals want = blank_records(one->get_field(1));
    EXPECT_EQ(want, (DastVals{2, 4, 6}));
    EXPECT_EQ(blank_records(multi->get_field_recall(1)), want);
    EXPECT_TRUE(dast_records(dare_flex_extra_blank_records(multi->get_field_recall(0), &arena)).empty());
    // Record by record, through the multi field.
    for (uint32_t r = 1; r <= 6; ++r)
        EXPECT_EQ(dare_flex_record_is_empty(multi->get_field_recall(1), r), r % 2 == 0) << r;
    DastBaseRecall::release(multi);
}

// A text of more than 64 words is evaluated over its most promising region;
// the region counts its parts from its first, and the field-swap annotation
// of a suggestion names the words by their place in the whole text.
TEST_F(FlexSessionTest, ARegionNamesItsWordsByTheirPlaceInTheText) {
    open("\t\t\t\taddress\t{}\n", "\t\t\tREGION_DETECT\t1\n");
    std::string text;
    for (int i = 0; i < 70; ++i)
        text += i == 30 ? "Hauptstrasse 12 Berlin " : "qqq" + std::to_string(i) + " ";
    delete search_address(text);
    AceTracer::set("FLEXFORM_FIELD_SWAP", 1);
    std::unique_ptr<TeraResult> t(session->flexform(
        session->config().get_active_combination()->get_flex_config(), nullptr, true, &rep));
    AceTracer::set("FLEXFORM_FIELD_SWAP", 0);
    ASSERT_NE(t, nullptr) << rep.text();
    const std::vector<std::string> texts = cand_texts(t.get());
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts[0], "hauptstrasse|3|Hauptstrasse ;12|3|12 ;berlin|3|Berlin ");
}

// Without region detection a text of more than 64 words is refused: the
// evaluation reports that it is too long and the flex form gives nothing,
// also in a search. A text of 64 words is evaluated.
TEST_F(FlexSessionTest, WithoutRegionDetectionALongerTextIsRefused) {
    open();
    DastCombination* c = session->config().get_active_combination();
    for (int words : {64, 65, 70}) {
        std::string text = "Hauptstrasse 12 Berlin";
        for (int i = 3; i < words; ++i) text += " qqq" + std::to_string(i);
        AceCollectReporter checks;
        AceReporter::set_as_default(&checks);
        std::unique_ptr<DastResult> r(search_address(text));
        AceCollectReporter messages;
        std::unique_ptr<TeraResult> t(session->flexform(c->get_flex_config(), nullptr, true, &messages));
        AceReporter::set_as_default(AceReporter::standard_reporter());
        const bool refused = words > 64;
        EXPECT_EQ(t == nullptr, refused) << words;
        EXPECT_EQ(messages.has("ERROR! Query is too long. Can only handle 64 query words. To search for hits "
                               "in longer queries use FlexForm with FED"),
                  refused)
            << words << messages.text();
        EXPECT_EQ(checks.has("flex_eval.evaluate(&flex_data, rep)"), refused) << words << checks.text();
        EXPECT_TRUE(!refused || !r || r->get_num_suggs() == 0) << words;
    }
}

TEST_F(FlexSessionTest, AFreeSearchUpdateGivesTheOtherFieldsGreyAlternatives) {
    open();
    session->set_result_type(1 | 4);
    ASSERT_EQ(session->update("address", "hauptstrasse 12 berlin", DastOptions::FS_DETECT, false), 0);
    DareSessionFieldQuery* address = session->get_field(3);
    ASSERT_NE(address->get_global_graph(), nullptr);
    EXPECT_FALSE(address->is_changed());
    EXPECT_TRUE(address->is_fs_mode());
    // Every entry's flex cache knows the values its words name.
    for (int k = 0; k < address->num_entries(); ++k)
        ASSERT_NE(address->get_entry(k)->flexCache, nullptr) << k;
    DastResult* r = session->build_result(nullptr, false, 0, -1);
    ASSERT_NE(r, nullptr);
    auto alts = [&](int field) {
        std::set<std::string> out;
        for (int n = 0; n < r->get_num_alts_field(field); ++n) {
            const DastCandidate* a = r->get_alt_field(field, n);
            EXPECT_EQ(a->get_status(), DastCandidate::UNDETERMINED);
            EXPECT_GE(a->get_num_hits(), 1);
            out.insert(a->get_rep());
        }
        return out;
    };
    EXPECT_TRUE(alts(0).count("hauptstrasse")) << r->get_num_alts_field(0);
    EXPECT_TRUE(alts(1).count("12"));
    EXPECT_TRUE(alts(2).count("berlin"));
    EXPECT_EQ(r->get_field_status(0)->best_cand(), 255);
    EXPECT_EQ(r->get_field_status(3)->get_status(), DastStatus::GREY);
    delete r;
    // The records of the free search count through the fixed pipeline too:
    // a search that keeps the query keeps the recall.
    TeraScanGraph* g = address->get_global_graph();
    const char* texts[] = {"", "", "", "...", ""};
    const char* modes[] = {"empty", "empty", "empty", "fs_detect", "empty"};
    DareMultiQuery q(5, texts, modes);
    delete session->search(&q, false);
    EXPECT_EQ(address->get_global_graph(), g);
}

TEST_F(FlexSessionTest, SingleDetectionOnAFieldAnotherInputSearchesFreelyFails) {
    // The option is configured only on a field that can look up single words.
    fields_[2].type = "basic|changing|full|indexed";
    open("\t\t\t\taddress\t{}\n\t\t\t\tcity\t{}\n", "", "\t\tDETECT_SINGLE\t1\n");
    const char* texts[] = {"", "", "berlin", "hauptstrasse 12", ""};
    const char* modes[] = {"empty", "empty", "approx", "approx", "empty"};
    DareMultiQuery q(5, texts, modes);
    delete session->search(&q, false);
    DastCombination* c = session->config().get_active_combination();
    AceCollectReporter rep2;
    EXPECT_EQ(session->flexform(c->get_flex_config(), nullptr, false, &rep2), nullptr);
    EXPECT_TRUE(rep2.has(
        "Amortized Hits Fields must not be a free search field on another input field in the same FlexForm!"))
        << rep2.text();
    EXPECT_TRUE(
        rep2.has("Index field 'CITY' is configured as amortized hits field on input field 'city' and as free "
                 "search field on input field 'address'"))
        << rep2.text();
}

TEST_F(FlexSessionTest, OutputFieldsWithoutInputAreWarnedAbout) {
    open("\t\t\t\tstreet\t{}\n");
    const char* texts[] = {"hauptstrasse 12", "", "", "", ""};
    const char* modes[] = {"approx", "empty", "empty", "empty", "empty"};
    DareMultiQuery q(5, texts, modes);
    delete session->search(&q, false);
    DastCombination* c = session->config().get_active_combination();
    for (int disable : {0, 1}) {
        AceTracer::set("DISABLE_MISSING_OUTPUT_FIELD_WARNINGS", disable);
        AceCollectReporter warn;
        TeraResult* t = session->flexform(c->get_flex_config(), nullptr, false, &warn);
        AceTracer::set("DISABLE_MISSING_OUTPUT_FIELD_WARNINGS", 0);
        EXPECT_NE(t, nullptr);
        delete t;
        EXPECT_EQ(
            warn.has("Output Field 'CITY' is participating in FlexForm without having any input linked"),
            !disable)
            << warn.text();
        EXPECT_EQ(warn.has("Output Field 'STREET'"), false);
    }
}

TEST_F(FlexSessionTest, TheVerboseRecordIsExplained) {
    open();
    AceTracer::set("FLEXFORM_VERBOSE", 3);
    AceCollectReporter verbose;
    AceReporter::set_as_default(&verbose);
    DastResult* r = search_address("hauptstrasse 12 berlin");
    AceReporter::set_as_default(AceReporter::standard_reporter());
    AceTracer::set("FLEXFORM_VERBOSE", 0);
    delete r;
    EXPECT_TRUE(verbose.has("Suggestion Calculation Overview")) << verbose.text();
    // The candidates holding record 3 as they are taken, and the interval
    // of record 3 part by part.
    EXPECT_TRUE(verbose.has("Detected a candidate (hauptstrasse) on field 'STREET', weight for this field: "))
        << verbose.text();
    EXPECT_TRUE(verbose.has("Its contribution to the match length: (confidence(")) << verbose.text();
    EXPECT_TRUE(verbose.has("Found an interval from record 3 to record 4 with quality ")) << verbose.text();
    EXPECT_TRUE(verbose.has("Part 0 'hauptstrasse")) << verbose.text();
    EXPECT_TRUE(verbose.has("' assigned to field 'CITY', match length: ")) << verbose.text();
    EXPECT_TRUE(verbose.has("Interval properties sum of the above explained values:")) << verbose.text();
    EXPECT_FALSE(verbose.has("Found an interval from record 1 to record 2")) << verbose.text();
}

TEST_F(FlexSessionTest, AOneRecordBaseGivesNoResult) {
    open("\t\t\t\taddress\t{}\n", "", "", {{"hauptstrasse", "12", "berlin"}});
    const char* texts[] = {"", "", "", "hauptstrasse 12 berlin", ""};
    const char* modes[] = {"empty", "empty", "empty", "approx", "empty"};
    DareMultiQuery q(5, texts, modes);
    delete session->search(&q, false);
    DastCombination* c = session->config().get_active_combination();
    EXPECT_EQ(session->flexform(c->get_flex_config(), nullptr, false, &rep), nullptr);
}

// The initials candidates of an edge: (string, quality).
std::set<std::pair<std::string, int>> initials_of(const TeraScanGraph::Edge* e) {
    std::set<std::pair<std::string, int>> found;
    for (TeraCandGroup* grp = e->result ? e->result->groups : nullptr; grp; grp = grp->next)
        for (TeraCand* c = grp->head; c; c = c->next)
            if (c->flags & DARE_FS_CAND_INITIAL) found.insert({c->string, grp->quality});
    return found;
}

TEST_F(FlexSessionTest, AOneLetterWordFindsTheValuesItBegins) {
    open("\t\t\t\taddress\t{}\n", "", "",
         {{"gartenweg", "12", "bonn"},
          {"hauptstrasse", "3", "ulm"},
          {"h. weg", "5", "bonn"},
          {"ringweg", "1", "ulm"}});
    DareSessionFieldQuery* address = session->get_field(3);
    address->prepare_fs_cache();
    const int bfids[] = {0};
    TeraScanGraph* g =
        dare_fs_scan(base.get(), "h 12 bonn", bfids, 1, -1, DastOptions::FS_DETECT, nullptr, &rep);
    if (!g) g = new TeraScanGraph(14, "h 12 bonn", 128, 0, 255, 0);
    if (g->num_nodes < 2) {
        TeraScanGraph::release(g);
        FAIL() << "the scan gives no word positions";
    }
    AceTracer::set("INITIALS_QUALITY", 0);
    ASSERT_EQ(address->initials_candidates(g, 0, 1), 0);
    TeraScanGraph::Edge* e = g->find_edge(0, 1, 0, 0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(initials_of(e),
              (std::set<std::pair<std::string, int>>{{"h. weg", 250}, {"hauptstrasse", 250}}));
    // The flex cache of the street entry knows them at 250 from part 0.
    DastBaseField* street = base->get_field(0);
    const int64_t id = street->find_string("hauptstrasse", 0, false);
    ASSERT_GT(id, 0);
    EXPECT_EQ(address->get_entry(0)->flexCache->get_quality(id, nullptr, 0), 250);
    // A word of two characters is no initial.
    ASSERT_EQ(address->initials_candidates(g, 1, 1), 0);
    bool initial = false;
    if (TeraScanGraph::Edge* e2 = g->find_edge(1, 2, 0, 0, 0); e2 && e2->result)
        for (TeraCandGroup* grp = e2->result->groups; grp; grp = grp->next)
            for (TeraCand* c = grp->head; c; c = c->next)
                initial = initial || (c->flags & DARE_FS_CAND_INITIAL);
    EXPECT_FALSE(initial);
    TeraScanGraph::release(g);
}

// Over a main and an incremental base joined as one, a one-letter word
// finds the values of both halves, and the flex cache knows the incremental
// value by its joint base id.
TEST_F(FlexSessionTest, InitialsOverAMultiBaseFindTheValuesOfBothHalves) {
    DastMultiBase* multi = join({{"gartenweg", "12", "bonn"}, {"hauptstrasse", "3", "ulm"}},
                                {{"h. weg", "5", "bonn"}, {"ringweg", "1", "ulm"}});
    ASSERT_NE(multi, nullptr) << rep.text();
    DastSession joined(multi, false);
    ASSERT_EQ(joined.config_session(address_config("\t\t\t\taddress\t{}\n", "").c_str(), &rep), 0);
    DareSessionFieldQuery* address = joined.get_field(3);
    address->prepare_fs_cache();
    auto* g = new TeraScanGraph(14, "h 12 bonn", 128, 0, 255, 0);
    g->alloc_nodes(4);
    for (int i = 0; i < 4; ++i) g->set_node_position(i, std::vector<int>{0, 2, 5, 9}[size_t(i)]);
    AceTracer::set("INITIALS_QUALITY", 0);
    ASSERT_EQ(address->initials_candidates(g, 0, 1), 0);
    TeraScanGraph::Edge* e = g->find_edge(0, 1, 0, 0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(initials_of(e),
              (std::set<std::pair<std::string, int>>{{"h. weg", 250}, {"hauptstrasse", 250}}));
    auto* field = dynamic_cast<DastMultiBaseField*>(multi->get_field_recall(0));
    ASSERT_NE(field, nullptr);
    const int64_t own = field->get_incremental()->find_string("h. weg", 0, false);
    ASSERT_GT(own, 0);
    const int64_t joint = field->first_incremental_base_id() + own;
    EXPECT_EQ(address->get_entry(0)->flexCache->get_quality(joint, nullptr, 0), 250);
    // The edge resolves through the multi field into records of both halves.
    ASSERT_EQ(address->get_entry(0)->resolve_edge(e, 0), 0);
    TeraScanGraph::release(g);
}

TEST_F(FlexSessionTest, AlternativesOfAFlexInputAreEvaluatedOneByOne) {
    open();
    ASSERT_EQ(
        session->update("address", "gartenweg 12 bonn|ringstrasse 12 berlin", DastOptions::APPROX, false), 0);
    AceCollectReporter checks;
    EXPECT_EQ(session->evaluate_flexform_alternatives("pick", "address", "approx", &checks), 2)
        << checks.text();
    // The input keeps the whole text; its recall and the control field's
    // result hold both alternatives.
    DareSessionFieldQuery* address = session->get_field(3);
    EXPECT_STREQ(address->get_query(), "gartenweg 12 bonn|ringstrasse 12 berlin");
    std::set<std::string> streets;
    dare_visit_graph_cands(
        address->get_global_graph(), [&](const TeraScanGraph::Edge& e, const TeraCandGroup&, TeraCand* c) {
            if (e.tag == 0 && c->string)
                streets.insert(std::string(c->string).substr(0, std::string(c->string).find('|')));
            return false;
        });
    EXPECT_TRUE(streets.count("gartenweg") && streets.count("ringstrasse"));
    DareSessionFieldQuery* pick = session->get_field(4);
    std::set<unsigned> records;
    dare_visit_graph_cands(pick->get_global_graph(),
                           [&](const TeraScanGraph::Edge&, const TeraCandGroup& g, TeraCand* c) {
                               const unsigned* v = nullptr;
                               if (g.quality > 200)
                                   for (int k = 0, n = c->get_infos(&v); k < n; ++k) records.insert(v[k]);
                               return false;
                           });
    EXPECT_TRUE(records.count(1) && records.count(4)) << records.size();
    // The flex caches of both alternatives are merged into the entries.
    const int64_t garten = base->get_field(0)->find_string("gartenweg", 0, false);
    const int64_t ring = base->get_field(0)->find_string("ringstrasse", 0, false);
    EXPECT_GT(address->get_entry(0)->flexCache->get_quality(garten, nullptr, 0), 200);
    EXPECT_GT(address->get_entry(0)->flexCache->get_quality(ring, nullptr, 0), 200);
    // One text: one alternative; unknown fields or no query fail.
    ASSERT_EQ(session->update("address", "hauptstrasse 7 berlin", DastOptions::APPROX, false), 0);
    EXPECT_EQ(session->evaluate_flexform_alternatives("pick", "address", "complete", &checks), 1);
    EXPECT_EQ(session->evaluate_flexform_alternatives("nosuch", "address", "approx", &checks), -1);
    EXPECT_EQ(session->evaluate_flexform_alternatives("pick", "street", "approx", &checks), -1);
}

TEST_F(FlexSessionTest, OutputWeightsOutsideTheScaleAreClampedByTheEvaluation) {
    open();
    session->set_result_type(1 | 2);
    DareFlexConfig* flex = session->config().get_active_combination()->get_flex_config();
    // The overall quality of the first suggestion with every output weight at w.
    auto quality = [&](int w) {
        for (int o = 0; o < flex->get_num_outputs(); ++o) EXPECT_EQ(flex->set_output_weight_index(o, w), w);
        std::unique_ptr<DastResult> r(search_address("Berlin Hauptstrase 12"));
        EXPECT_TRUE(r && r->get_num_suggs() > 0);
        return r && r->get_num_suggs() > 0
                   ? first(r.get()) + " " + std::to_string(r->get_sugg(0)->get_quality())
                   : std::string();
    };
    const std::string top = quality(255);
    EXPECT_EQ(top.rfind("hauptstrasse 12 berlin", 0), 0u) << top;
    // Stored as given, evaluated as 255.
    EXPECT_EQ(quality(100000), top);
    EXPECT_EQ(flex->get_output_weight(0), 100000);
}

}  // namespace

namespace {

using namespace dare_session_test;

// A base of names (the words method, which finds records word by word) and
// cities (the edit method), in dir.
Base build_names_base(const std::string& dir, const std::vector<std::vector<std::string>>& rows,
                      AceReporter* rep) {
    const std::string data = dir + "/records.tsv";
    {
        std::ofstream out(data);
        for (const auto& r : rows) out << r[0] << '\t' << r[1] << '\n';
    }
    const char* names[] = {"NAME", "CITY"};
    Base b(new DastBase(names, 2, nullptr, data.c_str(), dir.c_str(), "utf-8", 0, 0, "1.0", 0, 0));
    // Single words are found in the words method's own string storage.
    for (const char* f : names)
        if (b->assign(f, f == names[0] ? "basic|changing|full|indexed" : "basic|changing|full|original", 10,
                      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1, rep, 0) < 0)
            return nullptr;
    auto* words = new DimeWordsMethod;
    EXPECT_EQ(words->configure_build_options("-single_hits", qv_ascii_glob_map()), 0);
    EXPECT_GE(b->configure_field("NAME", words), 0);
    auto* edit = new DimeEditMethod;
    EXPECT_EQ(edit->configure_build_options("", qv_ascii_glob_map()), 0);
    EXPECT_GE(b->configure_field("CITY", edit), 0);
    if (b->make(data.c_str(), "NONE", nullptr, nullptr, nullptr, rep) < 0 || b->make_all_access(rep) < 0)
        return nullptr;
    return b;
}

// A field searched word by word (the option DETECT_SINGLE) holds amortized
// hits: while records are collected its words only count as pending, at
// their best. The reevaluation rates each record's name as a whole with the
// field's amortized query, so a name of exactly the words given ranks above
// a longer name holding them.
TEST_F(SessionFixture, SingleDetectedWordsAreRatedByTheWholeName) {
    std::vector<std::vector<std::string>> rows = {
        {"anna maria schmidt", "berlin"}, {"anna schmidt", "berlin"}, {"peter schmidt", "bonn"}};
    // Names of words of their own, so that no word of the query is frequent
    // enough to count as a skip word.
    for (int i = 0; i < 200; ++i) {
        const std::string w = std::string(1, char('a' + i % 26)) + char('a' + i / 26) + "xq";
        rows.push_back({w + "lo " + w + "ne", "city" + std::to_string(i)});
    }
    base = build_names_base(dir_, rows, &rep);
    ASSERT_TRUE(base) << rep.text();
    const std::string outputs =
        "\t\t\tFF_FIELDS\t{\n\t\t\t\tNAME\t{\n\t\t\t\t\tEVALUATION\tPRIMARY\n\t\t\t\t}\n"
        "\t\t\t\tCITY\t{\n\t\t\t\t\tEVALUATION\tPRIMARY\n\t\t\t\t}\n\t\t\t}\n";
    const std::string config =
        "FIELDS\t{\n"
        "\tname\t{\n\t\tBUILD_FIELD\tNAME\n\t}\n"
        "\tcity\t{\n\t\tBUILD_FIELD\tCITY\n\t}\n"
        "\twho\t{\n\t\tBUILD_FIELD\tNAME\n\t\tDETECT_SINGLE\t1\n"
        "\t\tFS_FIELDS\t{\n\t\t\tCITY\t{\n\t\t\t}\n\t\t}\n\t}\n"
        "}\n"
        "COMBINATIONS\t{\n"
        "\tall\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(name&city)\n\t\t}\n\t}\n"
        "\tfree\t{\n\t\tMIN_CONF\t100\n\t\tMAX_DIST\t255\n\t\tFLEX_CONFIG\t{\n"
        "\t\t\tFIELDS\t{\n\t\t\t\twho\t{}\n\t\t\t}\n" +
        outputs + "\t\t}\n\t}\n}\n";
    session = std::make_unique<DastSession>(base.get(), false);
    ASSERT_EQ(session->config_session(config.c_str(), &rep), 0) << rep.text();
    ASSERT_EQ(session->switch_active_combination("free"), 1);
    const char* texts[] = {"", "", "Schmidt Anna Berlin"};
    const char* modes[] = {"empty", "empty", "approx"};
    DareMultiQuery q(3, texts, modes);
    std::unique_ptr<DastResult> r(session->search(&q, false));
    ASSERT_NE(r, nullptr) << rep.text();
    ASSERT_GE(r->get_num_suggs(), 2) << rep.text();
    auto name = [&](int n) {
        const char* s = r->get_sugg(n)->get_field_rep(0);
        return std::string(s ? s : "");
    };
    EXPECT_EQ(name(0), "anna schmidt");
    int shorter = -1, longer = -1;
    for (int n = 0; n < r->get_num_suggs(); ++n) {
        if (name(n) == "anna schmidt") shorter = r->get_sugg(n)->get_quality();
        if (name(n) == "anna maria schmidt") longer = r->get_sugg(n)->get_quality();
    }
    EXPECT_GT(longer, 0);
    EXPECT_GT(shorter, longer);
}

}  // namespace
