// Combinations: the fixed-form and combination blocks, weights, copies and
// the COMBINATIONS section of a session configuration.
#include "dare/session/dare_combination.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ace/core/test_support.h"
#include "ace/io/input.h"

namespace {

// The null at the end matters: configure gets this array without a count, and lookups run until
// the null. Positions are the session field indexes the tests expect: city 0, zip 1, street 2.
const char* const kFields[] = {"city", "zip", "street", nullptr};

// Keeps two collectors apart. rep_ is handed to the calls and gathers their warnings; defaults_ is
// installed as the default reporter and gathers the "ERROR in ..." check reports. A test can so
// assert a warning, a check report, or the silence of both.
class CombinationTest : public ::testing::Test {
  protected:
    void SetUp() override { AceReporter::set_as_default(&defaults_); }
    // defaults_ goes away with the fixture, so the standard reporter has to be back in place
    // before a later test reports anything.
    void TearDown() override { AceReporter::set_as_default(AceReporter::standard_reporter()); }

    // Configures c (given the three session fields) from text.
    int configure(DastCombination* c, std::string text) {
        // The input works on the writable characters of text_, so the text is moved into the
        // member, which outlives the local input. Each call replaces the text of the call before.
        text_ = std::move(text);
        AceBufferInput input(text_.data(), 0);
        return c->configure(&input, nullptr, kFields, &rep_);
    }
    // A combination "test" over the session fields, configured from text.
    std::unique_ptr<DastCombination> make(const std::string& text, int* rc) {
        auto c = std::make_unique<DastCombination>();
        // The name comes before the configuration because messages quote it, as in "multi field
        // combination (test)".
        c->set_name("test");
        // Fields must exist before the text is read: a name in a FIELDS block is looked up among
        // them, and the CITY case below shows that an unknown one fails.
        c->init_fields(3, kFields);
        *rc = configure(c.get(), text);
        // The combination is handed back even when *rc is -1, which lets a test look at the state
        // a failed configuration leaves.
        return c;
    }

    std::string text_;
    AceCollectReporter rep_;       // warnings
    AceCollectReporter defaults_;  // check reports
};

TEST_F(CombinationTest, FixedFormBlock) {
    int rc;
    // The text starts behind the opening brace of the combination, so its last "}" closes the
    // combination block itself. The COMMENT value "{ a comment" does not end with "}", so lines
    // are dropped up to "ends here }", and MAX_DIST 7 does not take effect.
    auto c = make(
        "\tMIN_CONF\t180\n"
        "\tNUM_ALTS\t20\n"
        "\tCOMMENT\t{ a comment\n"
        "MAX_DIST\t7 inside the comment\n"
        "\tends here }\n"
        "\tFIXED_CONFIG\t{\n"
        "\t\tLOGIC\t(city&zip&street)\n"
        "\t\tFIELDS\t{\n"
        "\t\t\tcity\t{\n"
        "\t\t\t\tWEIGHT\t255\n"
        "\t\t\t\tDEF_MODE\t?\n"
        "\t\t\t\tDEF_STRING\t{Berlin}\n"
        "\t\t\t}\n"
        "\t\t\tzip\t{}\n"
        "\t\t\tstreet\t{\n"
        "\t\t\t\tdef_mode\t{<}\n"
        "\t\t\t}\n"
        "\t\t}\n"
        "\t\tCONTEXT\t{\n"
        "\t\t\tFIELD\tzip\n"
        "\t\t\tDEF_MODE\t!\n"
        "\t\t\tDEF_STRING\t{12345}\n"
        "\t\t}\n"
        "\t}\n"
        "}\n",
        &rc);
    ASSERT_EQ(rc, 0) << (rep_.messages.empty() ? "" : rep_.messages[0]);
    EXPECT_TRUE(rep_.messages.empty());
    EXPECT_STREQ(c->get_type_name(), "FixedForm");
    EXPECT_EQ(c->get_min_quality(), 180);
    EXPECT_EQ(c->get_max_distance(), 50);  // the comment's line was skipped
    EXPECT_EQ(c->get_num_suggs(), 20);
    // NUM_ALTS reaches the flex configuration too, although this combination is a fixed form.
    EXPECT_EQ(c->get_flex_config()->get_num_cands(), 20);
    const DareFixedConfig* f = c->get_fixed_config();
    EXPECT_STREQ(f->get_logic_text(), "(city&zip&street)");
    // The id follows the place in the formula, counted from 1: street is third here and gets 3,
    // and zip in "(city&zip)" gets 2 in the copy test.
    EXPECT_EQ(f->get_logic().find_id("street"), 3);
    EXPECT_EQ(c->get_field_weight("city"), 255);
    EXPECT_EQ(c->get_default_mode("city"), 4);
    // Braces stay in a field block and go in the context block.
    EXPECT_STREQ(c->get_default_string("city"), "{Berlin}");
    EXPECT_EQ(c->get_field_weight("zip"), 100);
    EXPECT_EQ(c->get_default_string("zip"), nullptr);
    // The keyword was written as def_mode, so this also covers upper-casing; from "{<}" the
    // character behind the brace counts and gives 5.
    EXPECT_EQ(c->get_default_mode("street"), 5);
    EXPECT_EQ(c->get_field_index("street"), 2);
    EXPECT_EQ(c->get_field_index("nowhere"), -1);
    EXPECT_EQ(c->get_field_weight("nowhere"), -1);
    EXPECT_EQ(c->get_default_mode("nowhere"), -1);
    EXPECT_EQ(f->get_context_field(), 1);
    EXPECT_EQ(f->get_context_default_mode(), 2);
    EXPECT_STREQ(f->get_context_default_string(), "12345");
}

// Runs broken texts one by one, each on a fresh combination. The first warning must match to the
// letter, while the check report may stand anywhere, since one failure can be reported at several
// levels on its way out.
TEST_F(CombinationTest, FailuresAndTheirMessages) {
    struct Case {
        const char* text;
        const char* warning;  // "" for none
        const char* check;    // a check report of the default reporter
    } cases[] = {
        {"FIXED_CONFIG\t{\nFIELDS\t{\ncity\t{\nWEIGHT\t256\n}\n}\n}\n}\n",
         "Cannot apply weight 256 for field city. Weight is too large", "set_field_weight(weight, rep)"},
        {"FIXED_CONFIG\t{\nFIELDS\t{\nzip\t{\nWEIGHT\t-1\n}\n}\n}\n}\n",
         "Cannot apply weight -1 for field zip. Weight is negative",
         "fixedConfig.configure(input, fieldnames, rep)"},
        {"FIXED_CONFIG\t{\nFIELDS\t{\nCITY\t{}\n}\n}\n}\n", "", "idx = get_field_index(fieldname)"},
        {"FIXED_CONFIG\t{\nFIELDS\t{\ncity\t{\nWEIGHTS\t1\n}\n}\n}\n}\n",
         "Unknown configuration keyword 'WEIGHTS' in default configuration for input field city\n",
         "configure_input(input, rep)"},
        {"FIXED_CONFIG\t{\nCONTEXT\t{\nFIELD\tcountry\n}\n}\n}\n", "",
         "contextField = get_session_field_index(value, fieldnames)"},
        {"FIXED_CONFIG\t{\nCONTEXT\t{\nMODE\tx y\n}\n}\n}\n",
         "Unknown configuration keyword 'MODE' in default configuration with value x y\n",
         "configure_context(input, fieldnames, rep)"},
        {"FIXED_CONFIG\t{\nLOGIX\t(a)\n}\n}\n", "Invalid keyword 'LOGIX' in config string for FixedForm",
         "configure_option(keyword, value, input, fieldnames, rep)"},
        {"FIXED_CONFIG\t{\nLOGIC\t(city&city)\n}\n}\n", "", "fixedConfig.configure(input, fieldnames, rep)"},
        {"min_quality\t3\n}\n",
         "Invalid keyword 'MIN_QUALITY' in config string for multi field combination (test)",
         "configure_option(keyword, value, input, base, fieldnames, rep)"},
        // Input that ends inside a block fails it.
        {"FIXED_CONFIG\t{\nLOGIC\t(city&zip)\n", "Configuration input ends inside the FIXED_CONFIG block",
         "fixedConfig.configure(input, fieldnames, rep)"},
        {"MIN_CONF\t100\n", "Configuration input ends inside the combination block", ""},
    };
    for (const Case& k : cases) {
        // Both collectors live as long as the test, so without clearing, messages[0] would still
        // be the warning of the first case.
        rep_.messages.clear();
        defaults_.messages.clear();
        int rc;
        make(k.text, &rc);
        EXPECT_EQ(rc, -1) << k.text;
        // An empty text in the table skips the comparison, so those cases assert just rc and the
        // check report.
        if (*k.warning) {
            ASSERT_FALSE(rep_.messages.empty()) << k.text;
            EXPECT_EQ(rep_.messages[0], k.warning) << k.text;
        }
        if (*k.check) {
            EXPECT_TRUE(defaults_.has(std::string("ERROR in ") + k.check)) << k.text;
        }
    }
}

// Both ends of the range are accepted: 0 and 255 are valid weights, while -1 and 256 are refused
// in the test above.
TEST_F(CombinationTest, WeightLimits) {
    int rc;
    auto c =
        make("FIXED_CONFIG\t{\nFIELDS\t{\ncity\t{\nWEIGHT\t255\n}\nzip\t{\nWEIGHT\t0\n}\n}\n}\n}\n", &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_EQ(c->get_field_weight("city"), 255);
    EXPECT_EQ(c->get_field_weight("zip"), 0);
    // Setting by index.
    EXPECT_EQ(c->set_field_weight(2, 17), 17);
    // With three fields the indexes run from 0 to 2, so 3 is the first one refused.
    EXPECT_EQ(c->set_field_weight(3, 17), -1);
    EXPECT_EQ(c->set_field_weight(0, 300, &rep_), -1);
    EXPECT_TRUE(rep_.has("Cannot apply weight 300 for field city. Weight is too large"));
    EXPECT_TRUE(defaults_.has("ERROR in inputFields[i].set_field_weight(value)"));
    EXPECT_EQ(c->get_field_weight("city"), 255);
}

TEST_F(CombinationTest, KindFollowsTheLastConfigBlock) {
    int rc;
    // FIXED_CONFIG comes first and FLEX_CONFIG last, so the result is a flex form; MIN_CONF 200
    // was read before either block and still holds for it.
    auto c = make("MIN_CONF\t200\nFIXED_CONFIG\t{}\nFLEX_CONFIG\t{\nCOMMENT\tx\n}\n}\n", &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(c->is_flex());
    EXPECT_STREQ(c->get_type_name(), "FlexForm");
    EXPECT_EQ(c->get_min_quality(), 200);
    EXPECT_EQ(c->get_max_distance(), 65);  // the flex configuration's own default
    EXPECT_EQ(c->get_num_suggs(), 2500);
    // Fixed-form operations refuse quietly on a flex form.
    rep_.messages.clear();
    defaults_.messages.clear();
    EXPECT_EQ(c->set_field_weight(0, 50, &rep_), -1);
    EXPECT_EQ(c->set_field_name(0, "x"), -1);
    EXPECT_EQ(c->set_logic("(city&zip)", &rep_), -1);
    int w[] = {1};
    EXPECT_EQ(c->set(0, 1, w, 1, 2, 3, 4, &rep_), -1);
    EXPECT_TRUE(rep_.messages.empty());
    EXPECT_TRUE(defaults_.messages.empty());

    // The reverse order: MIN_CONF 201 arrives after the flex block, and FIXED_CONFIG then makes
    // this a fixed form. The combination and its flex configuration must both show 201.
    auto d = make("FLEX_CONFIG\t{}\nMIN_CONF\t201\nFIXED_CONFIG\t{}\n}\n", &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_FALSE(d->is_flex());
    EXPECT_EQ(d->get_min_quality(), 201);
    EXPECT_EQ(d->get_flex_config()->get_min_value(), 201);
}

// A count given to init_fields is added to the fields already there, but the names are dealt out
// from index 0. Two fields plus three give five: x, y and z name the first three, and the
// remaining two are called by their positions, "3" and "4".
TEST_F(CombinationTest, InitFieldsAppendsAndRenames) {
    DastCombination c;
    const char* two[] = {"a", "b"};
    ASSERT_EQ(c.init_fields(2, two), 0);
    ASSERT_EQ(c.set_field_weight(1, 7), 7);
    const char* three[] = {"x", "y", "z"};
    ASSERT_EQ(c.init_fields(3, three), 0);
    const DareFixedConfig* f = c.get_fixed_config();
    ASSERT_EQ(f->num_fields(), 5);
    EXPECT_STREQ(f->field(0)->name, "x");
    EXPECT_STREQ(f->field(1)->name, "y");
    // Renaming b to y keeps the weight 7 set before.
    EXPECT_EQ(f->field(1)->weight, 7);
    EXPECT_STREQ(f->field(2)->name, "z");
    EXPECT_STREQ(f->field(3)->name, "3");
    EXPECT_STREQ(f->field(4)->name, "4");
    EXPECT_EQ(f->field(4)->weight, 100);
    EXPECT_EQ(f->field(5), nullptr);
    EXPECT_EQ(c.init_fields(-1, nullptr), -1);
}

TEST_F(CombinationTest, ConstructSetAndCopy) {
    int weights[] = {10, 20, 30};
    // The numbers behind the weights include the minimum quality 150, the maximum distance 40, the
    // collection threshold 99 and the context field -1, as the checks below confirm.
    DastCombination c(4, 3, weights, 150, 40, 12, 99, -1);
    EXPECT_EQ(c.get_id(), 4);
    EXPECT_EQ(c.collectionThreshold, 99);
    EXPECT_EQ(c.get_min_quality(), 150);
    EXPECT_EQ(c.get_flex_config()->get_max_dist(), 40);
    EXPECT_EQ(c.get_flex_config()->get_context_field(), -1);
    // Fields made without names are called by their position, so "2" is the third field, with
    // weight 30.
    EXPECT_EQ(c.get_field_weight("2"), 30);
    EXPECT_EQ(c.set_field_name(0, "city"), 0);
    EXPECT_EQ(c.set_field_name(3, "x"), -1);
    EXPECT_EQ(c.get_field_index("city"), 0);

    // A logic that does not parse is refused; text and tree keep the logic
    // before it.
    ASSERT_EQ(c.set_logic("(0&1)", &rep_), 0);
    EXPECT_EQ(c.set_logic("(0&1))", &rep_), -1);
    EXPECT_STREQ(c.get_fixed_config()->get_logic_text(), "(0&1)");
    EXPECT_GE(c.get_fixed_config()->get_logic().find_id("1"), 0);

    // The constructor takes weights unchecked.
    int wide[] = {10, 0, 300};
    DastCombination unchecked(7, 3, wide, 190, 50, 100, -1, -1);
    EXPECT_EQ(unchecked.get_field_weight("2"), 300);
    EXPECT_FALSE(defaults_.has("Weight is too large"));

    // A refused weight stops set: the fields so far keep theirs, the refused
    // one and the later ones weigh nothing.
    int bad[] = {5, 256, 7};
    EXPECT_EQ(c.set(1, 3, bad, 10, 20, 30, 40, &rep_), -1);
    EXPECT_TRUE(rep_.has("Cannot apply weight 256 for field 1. Weight is too large"));
    EXPECT_TRUE(defaults_.has("ERROR in set_field_weight(i, weights[i])"));
    EXPECT_EQ(c.get_field_weight("0"), 5);
    EXPECT_EQ(c.get_field_weight("1"), 0);
    EXPECT_EQ(c.get_field_weight("2"), 0);
    EXPECT_EQ(c.get_field_index("city"), -1);  // the fields were replaced
    // set returned -1, yet the third of its four closing numbers, 30, has been taken over.
    EXPECT_EQ(c.get_num_suggs(), 30);

    // A copy owns its texts and parses the logic again.
    DastCombination copy;
    {
        // The source lives in an inner block and is gone before the checks, so a copy that kept
        // pointers into it would be reading freed texts.
        DastCombination source;
        std::string name = "source";
        source.set_name(name.c_str());
        // Changing the caller's string after set_name shows that the name was copied and not just
        // pointed to; the logic gets the same treatment below.
        name[0] = 'X';
        source.init_fields(3, kFields);
        std::string logic = "(city&zip)";
        ASSERT_EQ(source.set_logic(logic.c_str()), 0);
        logic[1] = 'X';
        source.collectionThreshold = 77;
        source.set_id(9);
        copy.copy(source, nullptr);
    }
    EXPECT_STREQ(copy.get_name(), "source");
    // The id 9 of the source is not taken over; the copy keeps -1.
    EXPECT_EQ(copy.get_id(), -1);
    EXPECT_EQ(copy.collectionThreshold, 77);
    EXPECT_EQ(copy.get_field_index("street"), 2);
    EXPECT_STREQ(copy.get_fixed_config()->get_logic_text(), "(city&zip)");
    EXPECT_EQ(copy.get_fixed_config()->get_logic().find_id("zip"), 2);

    // A flex form copies the flex configuration.
    int rc;
    auto flex = make("MIN_CONF\t222\nFLEX_CONFIG\t{\nPESSIMISM\t9\n}\n}\n", &rc);
    ASSERT_EQ(rc, 0);
    DastCombination flexCopy;
    flexCopy.copy(*flex, nullptr);
    EXPECT_TRUE(flexCopy.is_flex());
    EXPECT_STREQ(flexCopy.get_name(), "test");
    EXPECT_EQ(flexCopy.get_min_quality(), 222);
    EXPECT_EQ(flexCopy.get_flex_config()->get_pessimism(), 9);
}

// Each row gives the state expected after the block, also for rows that fail: a refused EVAL_MODEL
// leaves model 4. For the flags, any value but "0" switches on, even the empty one, and a later
// line overrides an earlier one.
TEST_F(CombinationTest, FlexTopLevelKeywords) {
    struct Case {
        const char* block;
        int rc;
        int model;
        int flags;
    } cases[] = {
        {"COMMENT\tanything\n", 0, 4, 0},
        {"EVAL_MODEL\tmean\n", 0, 4, 0},
        {"EVAL_MODEL\tdice\n", 0, 4, 0},
        {"EVAL_MODEL\tLONG\n", 0, 6, 0},
        {"EVAL_MODEL\tlongest\n", -1, 4, 0},
        {"EVAL_MODEL\t\n", -1, 4, 0},
        {"USE_DUPLICATES\t\n", 0, 4, DareFlexConfig::FLAG_USE_DUPLICATES},
        {"USE_DUPLICATES\t1\nUSE_DUPLICATES\t0\n", 0, 4, 0},
        {"REGION_DETECT\tyes\nCOMPLETION\t1\n", 0, 4,
         DareFlexConfig::FLAG_REGION_DETECT | DareFlexConfig::FLAG_COMPLETION},
        {"BOGUS\t1\n", -1, 4, 0},
    };
    for (const Case& k : cases) {
        int rc;
        auto c = make(std::string("FLEX_CONFIG\t{\n") + k.block + "}\n}\n", &rc);
        EXPECT_EQ(rc, k.rc) << k.block;
        const DareFlexConfig* f = c->get_flex_config();
        EXPECT_EQ(f->get_eval_model(), k.model) << k.block;
        EXPECT_EQ(f->get_flags(), k.flags) << k.block;
    }
    // The collectors are not cleared in the loop, so these look through the messages of all rows.
    EXPECT_TRUE(rep_.has("Invalid keyword 'BOGUS' in config string for FlexForm Config"));
    EXPECT_TRUE(defaults_.has("ERROR in set_eval_model(value)"));
    EXPECT_TRUE(defaults_.has("ERROR in flexConfig.configure(input, base, fieldnames, rep)"));

    // The flag is the opposite of deduplication: it is clear at first, so do_dedup is true, and
    // set_dedup(false) sets it.
    DareFlexConfig f;
    EXPECT_TRUE(f.do_dedup());
    f.set_dedup(false);
    EXPECT_EQ(f.get_flags(), DareFlexConfig::FLAG_USE_DUPLICATES);
    EXPECT_STREQ(f.get_eval_model_name(), "MEAN");
    EXPECT_EQ(f.get_extra_char_weight(), 5);
}

// A name met twice configures the same combination again, and a "{}" line makes none, so the four
// entries leave two combinations with ids 0 and 1.
TEST_F(CombinationTest, CombinationsSection) {
    DareCombinationList list;
    std::string text =
        "\tskipped\t{}\n"
        "\tfirst\t{\n"
        "\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(city&zip)\n\t\t}\n"
        "\t}\n"
        "\tsecond\t{\n\t\tMIN_CONF\t120\n\t}\n"
        "\tfirst\t{\n\t\tNUM_ALTS\t5\n\t}\n"
        "}\n";
    AceBufferInput input(text.data(), 0);
    ASSERT_EQ(list.configure_section(&input, nullptr, 3, kFields, &rep_), 0);
    ASSERT_EQ(list.count(), 2);
    EXPECT_EQ(list.get_combi_id("skipped"), -1);
    DastCombination* first = list.get_default_combination();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->get_name(), "first");
    EXPECT_EQ(first->get_id(), 0);
    EXPECT_EQ(first->get_num_suggs(), 5);  // configured again by its second line
    // Running init_fields again for the second "first" line would have appended three more fields
    // and given 6.
    EXPECT_EQ(first->get_fixed_config()->num_fields(), 3);
    EXPECT_EQ(list.get_combination("second")->get_min_quality(), 120);
    EXPECT_EQ(list.get_combi_id("second"), 1);
    EXPECT_EQ(list.get_combination_by_id(2), nullptr);
    EXPECT_EQ(list.get_combination_by_id(-1), nullptr);

    // A new FIELDS section gives every combination the new fields.
    const char* more[] = {"a", nullptr};
    ASSERT_EQ(list.init_fields(1, more), 0);
    // init_fields appends, so 3 fields plus 1 give 4.
    EXPECT_EQ(list.get_combination("second")->get_fixed_config()->num_fields(), 4);

    // The default combination joins all session fields.
    DastCombination* def = list.create_default_combination(3, kFields, &rep_);
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->get_id(), 2);
    EXPECT_STREQ(def->get_name(), "default");
    EXPECT_STREQ(def->get_fixed_config()->get_logic_text(), "(city&zip&street)");

    // Only "{}" lines: no combination.
    DareCombinationList empty;
    std::string onlyEmpty = "default\t{}\n}\n";
    AceBufferInput in2(onlyEmpty.data(), 0);
    EXPECT_EQ(empty.configure_section(&in2, nullptr, 3, kFields, &rep_), 0);
    EXPECT_EQ(empty.count(), 0);
    EXPECT_EQ(empty.get_default_combination(), nullptr);
    // A failing combination fails the section.
    std::string failing = "bad\t{\n\tNOPE\t1\n}\n}\n";
    AceBufferInput in3(failing.data(), 0);
    EXPECT_EQ(empty.configure_section(&in3, nullptr, 3, kFields, &rep_), -1);
    EXPECT_TRUE(defaults_.has("ERROR in combination->configure(input, origBase, fieldnames, rep)"));
}

// With a flex form in first place create_default_combination returns null, yet the new combination
// is in the list and can be fetched by id 1.
TEST_F(CombinationTest, DefaultCombinationAfterAFlexFirst) {
    DareCombinationList list;
    std::string text = "flex\t{\nFLEX_CONFIG\t{}\n}\n}\n";
    AceBufferInput input(text.data(), 0);
    ASSERT_EQ(list.configure_section(&input, nullptr, 3, kFields, &rep_), 0);
    const char* abc[] = {"a", "b", "c", nullptr};
    EXPECT_EQ(list.create_default_combination(3, abc, &rep_), nullptr);
    ASSERT_EQ(list.count(), 2);
    EXPECT_STREQ(list.get_combination_by_id(1)->get_fixed_config()->get_logic_text(), "(a&b&c)");
}

}  // namespace
