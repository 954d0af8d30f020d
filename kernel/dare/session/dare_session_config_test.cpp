// The session configuration language over a small base: session field
// blocks, free-search fields, combinations, sort criteria, global settings,
// field properties, the default combination, the summary and the
// sequencing of suggestions.
#include "dare/session/dare_session_config.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/test_support.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_sequencing.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_test_support.h"
#include "dast/method/dast_options.h"

namespace {

using Base = DastBasePtr;

// A base of the given fields, each typed (no build: the type words suffice).
Base make_base(const std::vector<std::pair<const char*, const char*>>& fields) {
    // The vector gathers bare pointers for the array the constructor takes; the index a name gets
    // here is the base field index the tests check later, so the order of the pairs matters.
    std::vector<const char*> names;
    for (const auto& f : fields) names.push_back(f.first);
    Base b(new DastBase(names.data(), int(names.size()), nullptr, "input.txt", nullptr, "utf-8", 0, 0, "1.0",
                        0, 0));
    // The expectations in this helper are EXPECT and not ASSERT, because a gtest ASSERT returns
    // without a value and would not compile in a function that returns one. The streamed name
    // tells which field was refused.
    for (const auto& f : fields)
        EXPECT_GE(b->assign(f.first, f.second, 10, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, -1, nullptr, 0),
                  0)
            << f.first;
    return b;
}

// The four words joined by '|' type a field. This type is neither basic nor indexed, which the
// single-word detection test relies on.
const char* const kType = "advanced|changing|full|original";

// A fixed-form combination over the fields of the configuration.
const char* const kCombination =
    "COMBINATIONS\t{\n"
    "\tall\t{\n"
    "\t\tFIXED_CONFIG\t{\n"
    "\t\t\tLOGIC\t(city&zip)\n"
    "\t\t}\n"
    "\t}\n"
    "}\n";

// Gives each test a base with CITY = 0, CITY_ALT = 1 and ZIP = 2 and a fresh configuration over
// it. Warnings go to rep_, which configure() passes in, while check reports go to defaults_, so a
// test has to look in the reporter its message reaches. Tests also call SetUp() in their middle to
// start over; that replaces the base and the configuration but leaves the messages of both
// reporters standing.
class SessionConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        AceReporter::set_as_default(&defaults_);
        // On a repeated call the old configuration still exists here; it holds its own reference
        // to the old base, so the base may be replaced first.
        base_ = make_base({{"CITY", kType}, {"CITY_ALT", kType}, {"ZIP", kType}});
        config_ = std::make_unique<DareSessionConfig>(base_.get());
    }
    // The default reporter is global and defaults_ dies with the fixture, so the standard one has
    // to be put back here. The configuration goes first, while defaults_ can still take its
    // reports.
    void TearDown() override {
        config_.reset();
        AceReporter::set_as_default(AceReporter::standard_reporter());
    }
    int configure(const std::string& text) { return config_->config_session(text.c_str(), &rep_); }
    // Two fields city (over CITY, with the given extra lines) and zip, and
    // the fixed combination.
    int configure_city(const std::string& lines) {
        // The extra lines land inside the city block after its BUILD_FIELD line, so each needs two
        // leading TABs and its own line end. An empty string gives a plain field over CITY.
        return configure("FIELDS\t{\n\tcity\t{\n\t\tBUILD_FIELD\tCITY\n" + lines +
                         "\t}\n\tzip\t{\n\t\tBUILD_FIELD\tZIP\n\t}\n}\n" + kCombination);
    }

    Base base_;
    std::unique_ptr<DareSessionConfig> config_;
    AceCollectReporter rep_;       // warnings
    AceCollectReporter defaults_;  // check reports
};

// Configures one field with a free-search entry and one control field, then reads every setting
// back, copies a field and changes settings through the query methods.
TEST_F(SessionConfigTest, FieldBlockExample) {
    // The lower-case build_field shows that keywords are matched without regard to case inside a
    // field block too; the lower-case value primary_only further down is not accepted.
    ASSERT_EQ(configure("FIELDS\t{\n"
                        "\tcity\t{\n"
                        "\t\tbuild_field\tCITY\n"
                        "\t\tSHAPE\tMANDATORY\n"
                        "\t\tREEVAL\tSECONDARY_ONLY\n"
                        "\t\tSHOW_ALIAS\tBEST\n"
                        "\t\tDEF_VALUE\t300\n"
                        "\t\tFS_FIELDS\t{\n"
                        "\t\t\tCITY_ALT\t{\n"
                        "\t\t\t\tPENALTY\t10\n"
                        "\t\t\t\tTHRESHOLD\t180\n"
                        "\t\t\t}\n"
                        "\t\t}\n"
                        "\t}\n"
                        "\tzip\t{\n"
                        "\t\tBUILD_FIELD\t{}\n"
                        "\t\tREEVAL\tprimary_only\n"
                        "\t\tDEF_VALUE\t120\n"
                        "\t\tNO_SELECT\t1\n"
                        "\t}\n"
                        "}\n" +
                        std::string(kCombination)),
              0);
    ASSERT_EQ(config_->num_fields(), 2);
    DareSessionField* city = config_->get_session_field("city");
    ASSERT_NE(city, nullptr);
    // CITY is the first field of the base, so the session field refers to base index 0, and entry
    // 0 of its evaluation entries carries that same id.
    EXPECT_EQ(city->get_base_id(), 0);
    EXPECT_EQ(city->get_base_field(), base_->get_field_recall(0));
    EXPECT_EQ(city->get_dare_field(0)->id, 0);
    EXPECT_EQ(city->get_dare_field(0)->rescaleConfig.shape, TeraRescale::MANDATORY);
    EXPECT_EQ(config_->get_field_shape("city"), std::string("MANDATORY"));
    EXPECT_EQ(city->get_eval_type(), DareSessionField::SECONDARY_ONLY);
    EXPECT_EQ(city->get_alias_display(), DareSessionField::BEST);
    EXPECT_EQ(city->get_dare_field(0)->defaultValue, 0);  // 300 is ignored
    // Entry 0 is the field's own; the free-search fields follow from index 1 in the order of the
    // FS_FIELDS block.
    ASSERT_EQ(city->num_dare_fields(), 2);
    const DareFieldConfig* fs = city->get_dare_field(1);
    EXPECT_EQ(fs->id, 1);
    // PENALTY is stored as the offset of the rescale settings, THRESHOLD under its own name.
    EXPECT_EQ(fs->rescaleConfig.offset, 10);
    EXPECT_EQ(fs->rescaleConfig.threshold, 180);
    EXPECT_EQ(fs->numRecords, base_->get_num_records());
    // A shape that is not null shows that the rescale table was built while the block was read,
    // without a call to a setter.
    EXPECT_NE(fs->rescaleShape, nullptr);

    // "{}" is an empty build field: a control field; the lower-case REEVAL
    // value only reports.
    DareSessionField* zip = config_->get_session_field(1);
    EXPECT_EQ(zip->get_base_id(), -1);
    EXPECT_EQ(zip->get_logic_state(), 1);
    // An unknown evaluation type is a warning and no failure: the whole text still gave 0 above,
    // and the field ends up as ON_DEMAND.
    EXPECT_EQ(zip->get_eval_type(), DareSessionField::ON_DEMAND);
    EXPECT_TRUE(rep_.has("Cannot set evaluation type 'primary_only' for field 'zip': eval type is unknown"));
    // The 120 is stored, while the 300 given for city left its value at 0.
    EXPECT_EQ(zip->get_dare_field(0)->defaultValue, 120);
    // The comparison covers the whole word, not one bit: without a base field no index or numeric
    // property may show up beside NO_SELECT.
    EXPECT_EQ(config_->get_field_properties("zip"), DareSessionConfig::PROP_NO_SELECT);

    // Logic positions of the first combination.
    EXPECT_EQ(config_->get_active_combination(), config_->get_default_combination());
    EXPECT_EQ(config_->get_logic(), std::string("(city&zip)"));
    // A position is a number in the parsed logic of the active combination. Both fields occur in
    // "(city&zip)", so both have one and the two differ.
    EXPECT_GT(city->get_logic_id(), 0);
    EXPECT_GT(zip->get_logic_id(), 0);
    EXPECT_NE(city->get_logic_id(), zip->get_logic_id());

    // A copy owns copies of the entries.
    DareSessionField copy(*city);
    EXPECT_EQ(copy.num_dare_fields(), 2);
    EXPECT_NE(copy.get_dare_field(1), fs);
    EXPECT_EQ(copy.get_dare_field(1)->rescaleConfig.threshold, 180);
    // The back pointer of a copied entry must lead to the copy; left alone it would still point to
    // the original field.
    EXPECT_EQ(copy.get_dare_field(1)->owner, &copy);

    EXPECT_EQ(config_->get_free_search_rescale("city", "CITY_ALT"), 180);
    EXPECT_EQ(config_->set_free_search_rescale("city", "CITY_ALT", 170), 0);
    // The setter changes the entry in place, so the pointer fetched earlier sees 170 without a new
    // lookup.
    EXPECT_EQ(fs->rescaleConfig.threshold, 170);
    EXPECT_EQ(config_->set_free_search_shape("city", "CITY_ALT", "optional"), 0);
    EXPECT_STREQ(config_->get_free_search_shape("city", "CITY_ALT"), "OPTIONAL");
    // ZIP exists in the base but is no free-search field of city, so the lookup fails. The method
    // takes no reporter, which is why the message appears in defaults_.
    EXPECT_EQ(config_->get_free_search_rescale("city", "ZIP"), -1);
    EXPECT_TRUE(
        defaults_.has("Index field 'ZIP' cannot be found as free search field on session field 'city'"));
    // The base fields city searches: its own, then its free-search field.
    std::vector<int> searched{7};
    // The 7 put in beforehand must be gone: the vector is cleared and then holds 0 for CITY and 1
    // for CITY_ALT, and the result is their number.
    EXPECT_EQ(config_->get_flexform_fields("city", &searched), 2);
    EXPECT_EQ(searched, (std::vector<int>{0, 1}));
    // No record list was set, and an absent list contains no id.
    EXPECT_FALSE(config_->contains_record(1));

    // The caller owns the result, hence the unique_ptr. It is made for the two session fields and
    // takes its limits from the first combination.
    std::unique_ptr<DastResult> result(config_->create_result());
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->get_num_fields(), 2);
    EXPECT_EQ(result->get_min_quality(), config_->get_default_combination()->get_min_quality());

    EXPECT_EQ(config_->set_field_rescale("city", 150), 0);
    EXPECT_EQ(config_->get_field_rescale("city"), 150);
    EXPECT_EQ(config_->set_field_rescale("nope", 150), -1);
    // The check report quotes the failing expression itself, so this text is tied to the wording
    // in the implementation and changes with it.
    EXPECT_TRUE(defaults_.has("field = get_session_field(field_name)"));
}

// Feeds one faulty city block at a time and expects the call to fail with the message of the step
// that stopped it.
TEST_F(SessionConfigTest, FieldBlockFailures) {
    struct Case {
        std::string lines;
        const char* message;
    };
    // The cases are a second FS_FIELDS block, a free-search field the base lacks, an unknown
    // keyword within a free-search block, an unknown keyword within the field block, and a build
    // field the base lacks. The first is recognised by the check report of the call that failed,
    // the others by a message of their own.
    const Case cases[] = {
        {"\t\tFS_FIELDS\t{\n\t\t\tCITY_ALT\t{\n\t\t\t}\n\t\t}\n\t\tFS_FIELDS\t{\n\t\t}\n",
         "config_field(keyword, value, input, base, rep)"},
        {"\t\tFS_FIELDS\t{\n\t\t\tNOWHERE\t{\n\t\t\t}\n\t\t}\n",
         "Cannot configure free search field: Index Field 'NOWHERE' not found in the base."},
        {"\t\tFS_FIELDS\t{\n\t\t\tCITY_ALT\t{\n\t\t\t\tWEIGHT\t3\n\t\t\t}\n\t\t}\n",
         "Unknown free search keyword 'WEIGHT' in session template for free search field 'CITY_ALT' on "
         "session "
         "field city"},
        {"\t\tCOLOUR\tred\n", "Illegal keyword 'COLOUR' in session field (city) configuration string"},
        {"\t\tBUILD_FIELD\tSTREET\n",
         "Cannot set build field 'STREET' for session field 'city': Build field does not exist in data base"},
    };
    for (const Case& c : cases) {
        // A failed parse keeps what it had read, so a configuration used again would already hold
        // a city field from the case before.
        SetUp();
        EXPECT_EQ(configure_city(c.lines), -1) << c.lines;
        // The table does not say which reporter gets a message, so both are searched.
        EXPECT_TRUE(rep_.has(c.message) || defaults_.has(c.message)) << c.message;
        EXPECT_TRUE(defaults_.has("fieldArr[numSesFields]->config_session_field(input, origBase, rep)"));
        // SetUp() leaves the reporters alone; without clearing, a message from an earlier case
        // could satisfy a later one.
        rep_.messages.clear();
        defaults_.messages.clear();
    }
    // A failed FS_FIELDS block keeps no free-search entries.
    ASSERT_NE(config_->get_session_field("city"), nullptr);
    // config_ is what the last case left behind, the one with the unknown build field STREET. The
    // field stays in the list after the failure, with just its own entry.
    EXPECT_EQ(config_->get_session_field("city")->num_dare_fields(), 1);

    // Array ids run from 0 to 127, which matches the limit of 128 session fields; the constructor
    // itself refuses the next id.
    EXPECT_THROW(DareSessionField("x", 128), AceException);
    EXPECT_NO_THROW(DareSessionField("x", 127));
}

// Single words are looked up only in a BASIC field of INDEXED storage: a
// session field with DETECT_SINGLE on any other base field is refused when
// it is configured, with its name and the reason, wherever the option line
// stands in the block; the option cleared, or on a field that can look up
// single words, is accepted.
TEST(SessionConfigBase, SingleDetectionNeedsABasicIndexedField) {
    // NAME meets both conditions and CODE fails on storage alone. CITY fails on both, and its case
    // below expects the feature set as the reason.
    Base base = make_base(
        {{"NAME", "basic|changing|full|indexed"}, {"CODE", "basic|changing|full|original"}, {"CITY", kType}});
    struct Case {
        const char* field;
        const char* lines;
        const char* why;  // null: accepted
    };
    const Case cases[] = {
        {"NAME", "\t\tDETECT_SINGLE\t1\n", nullptr},
        {"CITY", "\t\tDETECT_SINGLE\t0\n", nullptr},
        {"CITY", "\t\tDETECT_SINGLE\t1\n", "it is not of the BASIC feature set"},
        {"CODE", "\t\tDETECT_SINGLE\t1\n", "its strings are not kept in INDEXED storage"},
    };
    for (const Case& c : cases) {
        // With the option line first, the build field is not yet known when the option is read, so
        // the rule can be judged only once both lines are in. Both orders must give the same
        // result.
        for (bool optionFirst : {false, true}) {
            AceCollectReporter rep;
            DareSessionConfig config(base.get());
            const std::string build = std::string("\t\tBUILD_FIELD\t") + c.field + "\n";
            const std::string lines = optionFirst ? c.lines + build : build + c.lines;
            // The rest of the text is a complete configuration with the logic "(any)", so a -1 can
            // be put down to the option.
            const std::string text = "FIELDS\t{\n\tany\t{\n" + lines + "\t}\n}\n" +
                                     "COMBINATIONS\t{\n\tall\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(any)\n"
                                     "\t\t}\n\t}\n}\n";
            const std::string what = std::string(c.field) + " " + c.lines;
            if (!c.why) {
                EXPECT_EQ(config.config_session(text.c_str(), &rep), 0) << what << rep.text();
                continue;
            }
            EXPECT_EQ(config.config_session(text.c_str(), &rep), -1) << what;
            const std::string message = std::string(
                                            "Session field 'any' cannot detect single words "
                                            "(DETECT_SINGLE) on build field '") +
                                        c.field + "': " + c.why;
            EXPECT_TRUE(rep.has(message.c_str())) << what << rep.text();
        }
    }
}

TEST_F(SessionConfigTest, WeightLimitOfFixedFormFields) {
    // Builds a text where WEIGHT belongs to the field entry of the combination, not to the session
    // field. city has no BUILD_FIELD, so the limit is seen to hold for a control field as well.
    auto text = [](int weight) {
        return "FIELDS\t{\n\tcity\t{\n\t}\n}\nCOMBINATIONS\t{\n\tall\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t("
               "city)\n"
               "\t\t\tFIELDS\t{\n\t\t\t\tcity\t{\n\t\t\t\t\tWEIGHT\t" +
               std::to_string(weight) + "\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n";
    };
    // 256 is the first refused weight and 255 the last accepted one. A new SetUp() between the two
    // keeps the failed attempt out of the second.
    EXPECT_EQ(configure(text(256)), -1);
    EXPECT_TRUE(rep_.has("Cannot apply weight 256 for field city. Weight is too large"));
    SetUp();
    EXPECT_EQ(configure(text(255)), 0);
    EXPECT_EQ(config_->get_default_combination()->get_field_weight("city"), 255);
}

// Checks what makes a whole configuration string fail: wrong keywords, blocks left open, sort
// criteria and the demand for a first combination of fixed form.
TEST_F(SessionConfigTest, ConfigurationFailures) {
    struct Case {
        std::string text;
        const char* message;
    };
    const std::string fields = "FIELDS\t{\n\tcity\t{\n\t}\n}\n";
    // A flex form may not come first, even when a fixed form follows. A second SORT_ORDER fails
    // although it is empty. The text starting with a line end is not read at all, so it ends like
    // one without combinations. "lexical" and "City" fail because criterion values and field names
    // are matched with their case, unlike keywords.
    const Case cases[] = {
        {fields +
             "COMBINATIONS\t{\n\tfree\t{\n\t\tFLEX_CONFIG\t{\n\t\t}\n\t}\n\tfixed\t{\n\t\tFIXED_CONFIG\t{\n"
             "\t\t\tLOGIC\t(city)\n\t\t}\n\t}\n}\n",
         "No logic string in session configuration given"},
        {"FOO\tbar\n", "Invalid keyword 'FOO' in session config string"},
        {fields + "SORT_ORDER\t{\n\t{\n\t\tFIELD_NAME\tcity\n\t}\n}\nSORT_ORDER\t{\n}\n",
         "Cannot configure sort order: There are already sort fields configured"},
        {fields + "COMBINATIONS\t{\n\tnone\t{}\n}\n", "activeCombination = get_default_combination()"},
        {"\nFIELDS\t{\n}\n" + std::string(kCombination), "activeCombination = get_default_combination()"},
        {fields + "COMBINATIONS\t{\n\tall\t{\n", "Configuration input ends inside"},
        {"FIELDS\t{\n\tcity\t{\n", "Configuration input ends inside the city block"},
        {fields + "SORT_ORDER\t{\n\t{\n\t\tCRITERION\tlexical\n\t}\n}\n",
         "Unknown sort criterion: 'lexical'"},
        {fields + "SORT_ORDER\t{\n\t{\n\t\tFIELD_NAME\tCity\n\t}\n}\n",
         "ses_field = get_session_field(value)"},
        {fields + "SORT_ORDER\t{\n\t{\n\t\tORDER\t1\n\t}\n}\n",
         "Unrecognized keyword in session configuration of sort order: ORDER"},
    };
    for (const Case& c : cases) {
        SetUp();
        EXPECT_EQ(configure(c.text), -1) << c.text;
        EXPECT_TRUE(rep_.has(c.message) || defaults_.has(c.message)) << c.message;
        rep_.messages.clear();
        defaults_.messages.clear();
    }
    EXPECT_EQ(config_->config_session("", &rep_), -1);
    EXPECT_EQ(config_->config_session(nullptr, &rep_), -1);

    // More than 256 sort criteria.
    SetUp();
    std::string many = fields + "SORT_ORDER\t{\n";
    // The same field is named 257 times, so duplicates are accepted and what stops the parse is
    // the count.
    for (int i = 0; i < 257; ++i) many += "\t{\n\t\tFIELD_NAME\tcity\n\t}\n";
    EXPECT_EQ(configure(many + "}\n" + kCombination), -1);
    // The criteria read before the limit stay stored: 256 are kept and the 257th is refused.
    EXPECT_EQ(config_->num_sort_criteria(), 256);
}

// Reads the single-line settings and then tries the forms a RUNTIME value can take.
TEST_F(SessionConfigTest, GlobalSettings) {
    const std::string fields = "FIELDS\t{\n\tcity\t{\n\t\tBUILD_FIELD\tCITY\n\t}\n\tzip\t{\n\t}\n}\n";
    // The text mixes CR LF, an empty line and LF; a run of line ends counts as one, so none of
    // them yields an empty keyword. The comment line is skipped and the lower-case runtime is
    // recognised.
    ASSERT_EQ(configure("# a comment line\r\nruntime\t250\r\n\r\nRANDOM\tshuffle\nRULE_FILE\trules.xml\n"
                        "SCRIPT\tscore\nASSESS_ID_FIELD\tcity\n" +
                        fields + "SORT_ORDER\t{\n\t{\n\t\tFIELD_NAME\tzip\n\t\tCRITERION\tREVERSE\n\t}\n}\n" +
                        kCombination),
              0);
    EXPECT_EQ(config_->get_run_time(), 250);
    // The value shuffle is not matched in lower case. The mode stays KEEP_ORDER and the
    // configuration succeeds all the same.
    EXPECT_EQ(config_->get_sequencing(), DareSessionConfig::KEEP_ORDER);
    EXPECT_EQ(config_->get_rule_file(), std::string("rules.xml"));
    EXPECT_EQ(config_->get_script_function(), std::string("score"));
    EXPECT_EQ(config_->get_assess_id_field(), std::string("city"));
    ASSERT_EQ(config_->num_sort_criteria(), 1);
    // zip is a control field, which a SORT_ORDER section accepts; set_sort_order drops such
    // fields.
    EXPECT_EQ(config_->get_sort_field(0), 1);
    EXPECT_EQ(config_->get_sort_mode(0), DareSessionConfig::REVERSE);
    // A value of 0 is not stored, and the return value is the one still in force, here 250. The
    // next call stores 40 and returns it.
    EXPECT_EQ(config_->set_run_time(0), 250);
    EXPECT_EQ(config_->set_run_time(40), 40);
    EXPECT_EQ(config_->get_external_ref("x"), nullptr);

    SetUp();
    // The -1 comes from the absence of a combination, not from the two settings, which are both
    // kept.
    EXPECT_EQ(configure("RANDOM\tROUND_ROBIN\nRUNTIME\t\n"), -1);
    EXPECT_EQ(config_->get_sequencing(), DareSessionConfig::ROUND_ROBIN);
    // A TAB with nothing after it reads as 0 and replaces the default of 10000. This differs from
    // set_run_time(0), which changes nothing, and from RUNTIME without a TAB, which throws.
    EXPECT_EQ(config_->get_run_time(), 0);

    // Digits followed directly by a letter are no integer, while "12 ms" further down gives 12,
    // because the number there ends at a blank.
    for (const char* value : {"RUNTIME\t12x\n", "RUNTIME\tx\n"}) {
        SetUp();
        try {
            configure(value);
            ADD_FAILURE() << "no exception for " << value;
        } catch (const AceException& e) {
            // The arena receives the exception text and must live until the comparison is done.
            AceAttach arena;
            EXPECT_STREQ(e.get_text(&arena), "wrong value type for global value RUNTIME\n");
        }
    }
    SetUp();
    EXPECT_EQ(configure("RUNTIME\t12 ms\n" + fields + kCombination), 0);
    EXPECT_EQ(config_->get_run_time(), 12);
    SetUp();
    EXPECT_THROW(configure("RUNTIME\n"), AceException);
}

TEST_F(SessionConfigTest, CombinationsAndSwitching) {
    ASSERT_EQ(configure_city(""), 0);
    // A combination can also be built by hand: room for two fields, their names, then the logic.
    // The operands stand in the opposite order to the first combination, so that the fields have
    // to take new positions on a switch.
    DastCombination* second = config_->add_combination("second");
    EXPECT_EQ(second->get_id(), 1);
    second->init_fields(2, nullptr);
    second->set_field_name(0, "city");
    second->set_field_name(1, "zip");
    ASSERT_EQ(second->set_logic("(zip&city)"), 0);
    // Remembered while the first combination is active, to be compared after the switches below.
    int cityFirst = config_->get_session_field(0)->get_logic_id();

    EXPECT_EQ(config_->switch_active_combination(0), 0);
    EXPECT_EQ(config_->switch_active_combination(1), 1);
    EXPECT_EQ(config_->get_logic(), std::string("(zip&city)"));
    // The active combination stays active; the first one is switched back to.
    EXPECT_EQ(config_->switch_active_combination(1), 0);
    // A result of 1 means that a switch took place, which proves that combination 1 was still
    // active after the repeated request for it.
    EXPECT_EQ(config_->switch_active_combination(0), 1);
    EXPECT_EQ(config_->switch_active_combination(1), 1);
    EXPECT_EQ(config_->get_session_field(0)->get_logic_id(),
              second->get_fixed_config()->get_logic().find_id("city"));
    // An id out of range returns to the first combination and fails.
    EXPECT_EQ(config_->switch_active_combination(2), -1);
    EXPECT_EQ(config_->get_active_combination(), config_->get_default_combination());
    EXPECT_EQ(config_->get_session_field(0)->get_logic_id(), cityFirst);
    EXPECT_EQ(config_->get_combination_by_id(2), nullptr);
    EXPECT_EQ(config_->get_combi_id("second"), 1);

    // The default combination takes the next id.
    DastCombination* def = config_->create_default_combination(&rep_);
    ASSERT_NE(def, nullptr);
    // The new combination is appended, so its id is the former number of combinations. Its logic
    // joins the session fields in array order, city before zip.
    EXPECT_EQ(def->get_id(), 2);
    EXPECT_EQ(def->get_fixed_config()->get_logic_text(), std::string("(city&zip)"));
}

TEST(SessionConfigBase, PropertiesDefaultCombinationAndSummary) {
    AceCollectReporter rep;
    Base base = make_base({{"a", "basic|optimized|full|numeric"},
                           {"b", "advanced|changing|none|original"},
                           {"c", "advanced|changing|partial|original"}});
    DareSessionConfig config(base.get());
    // One reference belongs to the local pointer, the other to the configuration.
    EXPECT_EQ(base->refCount.load(), 2);
    ASSERT_EQ(config.add_session_field("a", "a"), 0);
    ASSERT_EQ(config.add_session_field("b", "b"), 0);
    ASSERT_EQ(config.add_session_field("c", "c"), 0);
    // The refused field takes no place in the array: index 3 is still out of range further down.
    EXPECT_EQ(config.add_session_field("d", "nope"), -1);

    // The mask limits the comparisons to the bits that follow from the base type, so that other
    // properties may change without breaking them.
    const int kIndexBits = DareSessionConfig::PROP_IS_NUMERIC | DareSessionConfig::PROP_IS_INTERVAL |
                           DareSessionConfig::PROP_HAS_PRIMARY_INDEX;
    EXPECT_EQ(config.get_field_properties("a") & kIndexBits, kIndexBits);
    EXPECT_EQ(config.get_field_properties("b") & kIndexBits, 0);
    // c has a partial index, which comes with the primary bit as well; the mask also shows that it
    // is neither numeric nor an interval.
    EXPECT_EQ(config.get_field_properties(2) & (kIndexBits | DareSessionConfig::PROP_HAS_PARTIAL_INDEX),
              DareSessionConfig::PROP_HAS_PRIMARY_INDEX | DareSessionConfig::PROP_HAS_PARTIAL_INDEX);
    EXPECT_EQ(config.get_field_properties(3), -1);
    config.get_session_field(1)->set_alias_display(DareSessionField::NONE);
    EXPECT_TRUE(config.get_field_properties("b") & DareSessionConfig::PROP_NO_SUGGEST);
    // The mask counts base field ids: 2 is bit 1, which is the id of b.
    config.defaultAbstractionMask = 2;
    EXPECT_TRUE(config.get_field_properties("b") & DareSessionConfig::PROP_IS_DEFAULT_ABSTRACTION);
    EXPECT_EQ(config.get_related_index("c"), 2);

    DastCombination* def = config.create_default_combination(&rep);
    ASSERT_NE(def, nullptr);
    // No combination existed before, so this one gets id 0 and becomes the active one, and
    // get_logic() returns its text.
    EXPECT_EQ(def->get_id(), 0);
    EXPECT_EQ(config.get_logic(), std::string("(a&b&c)"));
    EXPECT_GE(config.get_session_field(2)->get_logic_id(), 0);

    config.get_session_field(0)->set_query("Q", DastOptions::EXACT);
    config.get_session_field(1)->set_query(nullptr, DastOptions::NOOP);
    config.get_session_field(2)->set_query("Rome", DastOptions::APPROX);
    AceAttach arena;
    // The parts are "!Q" for exact with Q, a lone blank for noop with no query, and "?R***" for
    // approx with Rome. Masking keeps the first character and puts a '*' for each further one, so
    // the length still shows.
    EXPECT_STREQ(config.get_summary(&arena), "!Q. .?R***");
    EXPECT_STREQ(config.get_field_mode(0), "exact");
    EXPECT_STREQ(config.get_field_query(1), "");
    // Out of range gives null, while a field without a query gives "", so callers can tell the two
    // apart.
    EXPECT_EQ(config.get_field_query(3), nullptr);

    EXPECT_EQ(config.set_field_force_exact("a"), 0);
    EXPECT_EQ(config.get_field_force_exact("a"), 1);
    EXPECT_EQ(config.clear_field_force_exact("a"), 0);
    EXPECT_EQ(config.get_field_force_exact("a"), 0);
    // inhibit_select returns 1 on success, unlike the force-exact setters, which return 0.
    EXPECT_EQ(config.inhibit_select("a", 1), 1);
    EXPECT_TRUE(config.get_field_properties("a") & DareSessionConfig::PROP_NO_SELECT);
}

// Suggestions with one string and one quality per field.
struct Suggestions {
    // Field 0 gets the string and, unless the number is negative, a quality. -1 thus leaves the
    // quality unset, which is not the same as a quality of 0.
    explicit Suggestions(const std::vector<std::pair<const char*, int>>& rows) {
        for (const auto& r : rows) {
            auto* record = new DastRecord(2);
            record->set_rep(0, r.first);
            if (r.second >= 0) record->set_field_quality(0, r.second);
            DastSuggestion s;
            s.record = record;
            // Taken before the push, so ids run from 1 in the order of the rows, and ids() after
            // sequencing reads as the permutation.
            s.recordId = uint32_t(list.size() + 1);
            list.push_back(s);
        }
    }
    ~Suggestions() {
        // Sequencing moves the entries about within the list, and each record pointer stays in it
        // exactly once, so each record is deleted once.
        for (DastSuggestion& s : list) delete s.record;
    }
    std::vector<uint32_t> ids() const {
        std::vector<uint32_t> out;
        for (const DastSuggestion& s : list) out.push_back(s.recordId);
        return out;
    }
    std::vector<DastSuggestion> list;
};

TEST_F(SessionConfigTest, SortOrderAndSequencing) {
    ASSERT_EQ(
        configure("FIELDS\t{\n\tcity\t{\n\t\tBUILD_FIELD\tCITY\n\t}\n\tzip\t{\n\t\tBUILD_FIELD\tZIP\n\t}\n"
                  "\talt\t{\n\t\tBUILD_FIELD\tCITY_ALT\n\t}\n\tfour\t{\n\t\tBUILD_FIELD\tCITY\n\t}\n"
                  "\tctl\t{\n\t}\n}\n" +
                  std::string(kCombination)),
        0);
    // city, zip, alt and four have the array ids 0 to 3, so criterion i names field i. alt has no
    // suffix and the lower-case one of four is not recognised; both end as LEXICAL.
    EXPECT_EQ(config_->set_sort_order("city:QUALITY|zip:REVERSE|alt|four:quality"), 0);
    ASSERT_EQ(config_->num_sort_criteria(), 4);
    const int expected[] = {DareSessionConfig::QUALITY, DareSessionConfig::REVERSE,
                            DareSessionConfig::LEXICAL, DareSessionConfig::LEXICAL};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(config_->get_sort_field(i), i);
        EXPECT_EQ(config_->get_sort_mode(i), expected[i]);
    }
    // Unknown fields and control fields are dropped; empty text changes nothing.
    EXPECT_EQ(config_->set_sort_order(""), 0);
    EXPECT_EQ(config_->num_sort_criteria(), 4);
    // The text is not empty, so it does replace the list, but nothing is left of it: nope is
    // unknown, the middle entry is empty and ctl has no base field.
    EXPECT_EQ(config_->set_sort_order("nope:QUALITY||ctl"), 0);
    EXPECT_EQ(config_->num_sort_criteria(), 0);

    // Two suggestions keep their order under SHUFFLE and ROUND_ROBIN.
    for (int mode : {DareSessionConfig::SHUFFLE, DareSessionConfig::ROUND_ROBIN}) {
        config_->set_sequencing(mode);
        DareSortHolder holder;
        EXPECT_EQ(config_->prepare_sequencing(&holder), 0);
        Suggestions two({{"b", 1}, {"a", 2}});
        for (int k = 0; k < 20; ++k)
            EXPECT_EQ(DareSessionConfig::sequence_suggestions(&holder, two.list.data(), 2), 0);
        EXPECT_EQ(two.ids(), (std::vector<uint32_t>{1, 2}));
        // Larger arrays are permuted, never changed otherwise.
        Suggestions five({{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}});
        DareSessionConfig::sequence_suggestions(&holder, five.list.data(), 5);
        std::vector<uint32_t> ids = five.ids();
        // The new order cannot be predicted, so the ids are sorted first and the test asks merely
        // that none was lost or doubled.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<uint32_t>{1, 2, 3, 4, 5}));
    }

    // SORT: quality first (a suggestion without qualities last), then the
    // string in reverse.
    config_->set_sequencing(DareSessionConfig::SORT);
    ASSERT_EQ(config_->set_sort_order("city:QUALITY"), 0);
    DareSortHolder holder;
    // The holder is filled from the criteria as they are now. After another set_sort_order it has
    // to be prepared again, as happens below.
    config_->prepare_sequencing(&holder);
    EXPECT_TRUE(holder.qualityFields.test(0));
    Suggestions rows({{"x", -1}, {"a", 10}, {"b", 200}, {"c", 0}, {"d", 90}, {"e", 91}, {"f", 3}, {"g", 7}});
    EXPECT_EQ(DareSessionConfig::sequence_suggestions(&holder, rows.list.data(), 8), 0);
    // The qualities fall from 200, 91, 90, 10, 7 and 3 to 0, which are the ids 3, 6, 5, 2, 8, 7
    // and 4. Id 1 has no quality and comes even after the 0.
    EXPECT_EQ(rows.ids(), (std::vector<uint32_t>{3, 6, 5, 2, 8, 7, 4, 1}));

    ASSERT_EQ(config_->set_sort_order("city:REVERSE"), 0);
    config_->prepare_sequencing(&holder);
    EXPECT_TRUE(holder.stringFields.test(0));
    // Preparing the same holder again replaces its functions: one criterion gives one function,
    // and that of the quality sort is gone.
    EXPECT_EQ(holder.functions.size(), 1u);
    Suggestions names({{"b", 1}, {"c", 1}, {"a", 1}});
    DareSessionConfig::sequence_suggestions(&holder, names.list.data(), 3);
    // In reverse the strings run c, b, a, which are the ids 2, 1 and 3.
    EXPECT_EQ(names.ids(), (std::vector<uint32_t>{2, 1, 3}));

    DareSortHolder unknown;
    // 7 is none of the four sequencing modes, so the call must fail and not fall back to keeping
    // the order.
    unknown.mode = 7;
    EXPECT_EQ(DareSessionConfig::sequence_suggestions(&unknown, names.list.data(), 3), -1);
}

}  // namespace

namespace {

// Checks that flex forms find their output fields in the base, both in a session field's own flex
// form and in a flex combination. A second COMBINATIONS section adds to the first, so "free" gets
// id 1 and the fixed form stays first, as it must.
TEST_F(SessionConfigTest, FlexFormsResolveOutputsThroughTheBase) {
    // A control field's own flex form and a later flex combination.
    ASSERT_EQ(
        configure("FIELDS\t{\n\tcity\t{\n\t\tBUILD_FIELD\tCITY\n\t}\n\tzip\t{\n\t\tBUILD_FIELD\tZIP\n\t}\n"
                  "\tall\t{\n\t\tMIN_CONF\t170\n\t\tFLEX_CONFIG\t{\n\t\t\tFF_FIELDS\t{\n"
                  "\t\t\t\tZIP\t{}\n\t\t\t\tCITY_ALT\t{}\n\t\t\t}\n\t\t}\n\t}\n}\n" +
                  std::string(kCombination) +
                  "COMBINATIONS\t{\n\tfree\t{\n\t\tFLEX_CONFIG\t{\n\t\t\tFF_FIELDS\t{\n"
                  "\t\t\t\tCITY\t{}\n\t\t\t}\n\t\t}\n\t}\n}\n"),
        0);
    // A control field searches no base field of its own.
    std::vector<int> searched;
    EXPECT_EQ(config_->get_flexform_fields("all", &searched), 1);
    // The outputs of the flex form do not count here; the list has the field's own place alone,
    // which is -1 without a base field.
    EXPECT_EQ(searched, (std::vector<int>{-1}));
    EXPECT_EQ(config_->get_flexform_fields("nosuch", &searched), -1);
    const DareFlexConfig& own = config_->get_session_field("all")->flex_config();
    ASSERT_EQ(own.get_num_outputs(), 2);
    // Outputs keep the order of the FF_FIELDS block and not that of the base: ZIP is base field 2
    // and CITY_ALT is 1.
    EXPECT_EQ(own.get_output(0)->bfid, 2);
    EXPECT_EQ(own.get_output(1)->bfid, 1);
    // MIN_CONF stands in the field block before FLEX_CONFIG, and its value is found as the minimum
    // of the flex form.
    EXPECT_EQ(config_->get_session_field("all")->flex_config().get_min_value(), 170);
    const DastCombination* free = config_->get_combination("free");
    ASSERT_NE(free, nullptr);
    ASSERT_TRUE(free->is_flex());
    EXPECT_EQ(free->get_flex_config()->get_output(0)->bfid, 0);
    // Switching to the flex form leaves the fields without logic position.
    EXPECT_EQ(config_->switch_active_combination(1), 1);
    EXPECT_EQ(config_->get_logic(), nullptr);
    // A flex form has no logic, so the switch must reset the positions; the old ones would belong
    // to the logic of the first combination.
    EXPECT_EQ(config_->get_session_field(0)->get_logic_id(), -1);
}

}  // namespace
