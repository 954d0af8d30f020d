// Flex-form configuration: the field blocks, their limits and failures, the
// field accessors and the copy.
#include "dare/session/dare_flex_config.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "ace/io/input.h"
#include "dare/session/dare_combination.h"

namespace {

// A field's place in this array is its session index: name 0, city 1, zip 2, all 3. The arrayId
// and context field values expected below depend on this order, and the closing null ends the
// lookup.
const char* const kSession[] = {"name", "city", "zip", "all", nullptr};

// A base of a few named fields.
class FakeBase : public DastFieldLookup {
  public:
    // The index is the place in the table: FIRST 0, LAST 1, CITY 2, ZIP 3. The comparison is exact
    // in case, and -1 for any other name is what makes a configured output field fail to resolve.
    int get_field_index(const char* name) const override {
        static const char* const fields[] = {"FIRST", "LAST", "CITY", "ZIP"};
        // The bound repeats the length of the table above, so a field added there needs it raised
        // as well.
        for (int i = 0; i < 4; ++i)
            if (std::string(fields[i]) == name) return i;
        return -1;
    }
};

// Two collectors keep the two report paths apart: rep_ is handed to configure(), while defaults_
// stands in as the process-wide default reporter. A test can therefore tell a warning given to the
// caller's reporter from a check report. GoogleTest builds a new fixture for each test, so
// messages pile up within one test but not across tests.
class FlexConfigTest : public ::testing::Test {
  protected:
    void SetUp() override { AceReporter::set_as_default(&defaults_); }
    // The default reporter is a global setting and defaults_ dies with the fixture, so it has to
    // be put back here or later reports would go through a dangling pointer.
    void TearDown() override { AceReporter::set_as_default(AceReporter::standard_reporter()); }

    // Configures f from the lines of a FLEX_CONFIG block (its "}" added).
    int configure(DareFlexConfig* f, const std::string& block, const char* const* fieldnames = kSession,
                  bool withBase = true) {
        // The text is held in a member, so the buffer stays alive after the call. The added "}"
        // closes the FLEX_CONFIG block itself; callers pass only the lines inside it, with nested
        // blocks already closed.
        text_ = block + "}\n";
        AceBufferInput input(text_.data(), 0);
        // The conditional has type FakeBase* even when it yields null, which selects the
        // DastFieldLookup overload of configure(). A bare nullptr would fit the DastBase overload
        // equally well and be ambiguous.
        return f->configure(&input, withBase ? &base_ : nullptr, fieldnames, &rep_);
    }
    // Joins the messages of both collectors, rep_ first, for failure output and for searches that
    // need not know which reporter got the text.
    std::string messages() const {
        std::string all;
        for (const std::string& m : rep_.messages) all += m + "\n";
        for (const std::string& m : defaults_.messages) all += m + "\n";
        return all;
    }

    FakeBase base_;
    std::string text_;
    AceCollectReporter rep_;       // warnings
    AceCollectReporter defaults_;  // check reports and accessor warnings
};

// One block that uses each nested reader. Words come in mixed case to show that case is ignored,
// braces group values with spaces, and "{}" stands for a field without settings. RELEVANCE inside
// the input field all is accepted without a warning, whereas WEIGHT there is an error in the
// failing cases below.
const char kFullBlock[] =
    "\tEVAL_MODEL\tdice\n"
    "\tFIELDS\t{\n"
    "\t\tall\t{\n"
    "\t\t\tDEF_MODE\t?\n"
    "\t\t\tDEF_STRING\t{Anna Berlin}\n"
    "\t\t\tRELEVANCE\tMANDATORY\n"
    "\t\t}\n"
    "\t\tzip\t{}\n"
    "\t}\n"
    "\tFF_FIELDS\t{\n"
    "\t\tLAST\t{\n"
    "\t\t\tRELEVANCE\tmandatory\n"
    "\t\t\tADDITIVE\t1\n"
    "\t\t\tWEIGHT\t150\n"
    "\t\t\tEVALUATION\tsecondary\n"
    "\t\t}\n"
    "\t\tCITY\t{}\n"
    "\t\tZIP\t{\n"
    "\t\t\tRELEVANCE\tAbsolute\n"
    "\t\t\tEVALUATION\tPRIMARY\n"
    "\t\t}\n"
    "\t}\n"
    "\tCONTEXT\t{\n"
    "\t\tFIELD\tcity\n"
    "\t\tDEF_MODE\t{!}\n"
    "\t\tDEF_STRING\t{Hamburg}\n"
    "\t}\n"
    "\tPESSIMISM\t7\n";

TEST_F(FlexConfigTest, FieldBlocks) {
    DareFlexConfig f;
    ASSERT_EQ(configure(&f, kFullBlock), 0) << messages();
    EXPECT_TRUE(rep_.messages.empty()) << messages();
    EXPECT_EQ(f.get_eval_model(), 4);
    EXPECT_EQ(f.get_pessimism(), 7);  // lines after the nested blocks are read as top-level keywords

    ASSERT_EQ(f.get_num_inputs(), 2);
    EXPECT_STREQ(f.get_input_name(0), "all");
    EXPECT_EQ(f.get_input(0)->arrayId, 3);
    // "?" in the block becomes call mode 4, whose name is "approx"; the same mode comes back as a
    // number from get_input_default() further down.
    EXPECT_STREQ(f.get_input_mode(0), "approx");
    EXPECT_STREQ(f.get_input_string(0), "Anna Berlin");
    EXPECT_STREQ(f.get_input_name(1), "zip");
    EXPECT_EQ(f.get_input(1)->arrayId, 2);
    EXPECT_STREQ(f.get_input_mode(1), "empty");
    // A field without DEF_STRING has a null string, not an empty one, so callers must test for
    // null.
    EXPECT_EQ(f.get_input_string(1), nullptr);

    ASSERT_EQ(f.get_num_outputs(), 3);
    const DareFlexOutputField* last = f.get_output(0);
    EXPECT_STREQ(last->name, "LAST");
    EXPECT_EQ(last->bfid, 1);
    EXPECT_STREQ(f.get_relevance_level(0), "MANDATORY");
    EXPECT_EQ(f.get_output_additive(0), 1);
    EXPECT_EQ(f.get_output_weight(0), 150);
    EXPECT_EQ(last->evaluation, DareFlexOutputField::SECONDARY);
    // "{}" keeps the defaults.
    const DareFlexOutputField* city = f.get_output(1);
    EXPECT_EQ(city->bfid, 2);
    EXPECT_EQ(city->weight, 100);
    EXPECT_EQ(city->relevance, DareFlexOutputField::OPTIONAL);
    EXPECT_EQ(city->evaluation, DareFlexOutputField::ON_DEMAND);
    EXPECT_EQ(city->additive, 0);
    EXPECT_STREQ(f.get_relevance_level(2), "ABSOLUTE");
    EXPECT_EQ(f.get_output(2)->evaluation, DareFlexOutputField::PRIMARY);

    EXPECT_STREQ(f.get_context_field_name(), "city");
    EXPECT_EQ(f.get_context_field(), 1);
    // "{!}" is the value "!" with its braces taken off, and it maps to mode 2, the one named
    // "exact".
    EXPECT_EQ(f.get_context_default_mode(), 2);
    EXPECT_STREQ(f.get_context_default_string(), "Hamburg");

    // The session's lookups.
    int ids[4] = {9, 9, 9, 9};
    // The result is the number of configured input fields, not the number written. Ids follow the
    // order of the block, all (3) and then zip (2), and the 9s mark slots that must stay
    // untouched.
    EXPECT_EQ(f.get_input_array_ids(ids, 4), 2);
    EXPECT_EQ(ids[0], 3);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], 9);
    EXPECT_EQ(f.get_input_array_ids(ids, 1), 2);  // writes no more than asked
    const char* text = nullptr;
    int mode = -5;
    EXPECT_EQ(f.get_input_default(3, &text, &mode), 0);
    EXPECT_STREQ(text, "Anna Berlin");
    EXPECT_EQ(mode, 4);
    // Index 0 is a real session field, name, but it is not among the configured inputs, so the
    // lookup fails.
    EXPECT_EQ(f.get_input_default(0, &text, &mode), -1);
}

// A failure inside a nested block travels up through the nested reader and configure_option() to
// configure(), and each failing call adds its own check report. Every row checks the cause and
// both of these levels.
TEST_F(FlexConfigTest, FailingBlocks) {
    // These three hold the call text that appears in the check reports, so they must match it
    // character for character, argument names included.
    const char* const kInput = "configure_input(input, fieldnames, rep)";
    const char* const kOutput = "configure_output(input, base, rep)";
    const char* const kContext = "configure_context(input, fieldnames, rep)";
    struct Case {
        const char* block;
        const char* message;  // a warning, or the check report of the failing step
        const char* reader;   // the nested reader's own check report
    } cases[] = {
        {"FF_FIELDS\t{\nNOSUCH\t{}\n}\n", "ERROR in bfid = base->get_field_index(fieldname)", kOutput},
        {"FIELDS\t{\nstreet\t{}\n}\n",
         "ERROR in input_fields[numInputs].arrayId = get_session_field_index(fieldname, fieldnames)", kInput},
        {"FIELDS\t{\nall\t{\nWEIGHT\t100\n}\ncity\t{}\n}\n",
         "Unknown configuration keyword 'WEIGHT' in default configuration for input field all", kInput},
        {"FIELDS\t{\nall\t{\nbogus\t1\n}\n}\n",
         "Unknown configuration keyword 'BOGUS' in default configuration for input field all", kInput},
        {"FF_FIELDS\t{\nLAST\t{\nRELEVANCE\tmandatory \n}\n}\n",
         "Unkown relevance level 'MANDATORY ' for FlexForm output field 'LAST'", kOutput},
        {"FF_FIELDS\t{\nLAST\t{\nEVALUATION\tlater\n}\n}\n",
         "Unknown evaluation type 'later' for FlexForm output field 'LAST'", kOutput},
        {"FF_FIELDS\t{\nLAST\t{\nDEF_MODE\t?\n}\n}\n",
         "Invalid keyword 'DEF_MODE' in config string for FlexForm output field configuration on field LAST",
         kOutput},
        {"CONTEXT\t{\nFIELD\tstreet\n}\n",
         "ERROR in contextField = get_session_field_index(value, fieldnames)", kContext},
        {"CONTEXT\t{\nWEIGHT\t3\n}\n",
         "Unknown configuration keyword 'WEIGHT' in default configuration with value 3", kContext},
        {"FIELDS\t{\nall\t{\n", "Configuration input ends inside the input field block", kInput},
    };
    for (const Case& k : cases) {
        // Both collectors are emptied for each row; otherwise a report left by an earlier row
        // could satisfy the searches below.
        rep_.messages.clear();
        defaults_.messages.clear();
        DareFlexConfig f;
        // The top-level block may end with the input.
        text_ = k.block;
        // Nothing is appended here, unlike in the fixture's configure(). End of input is a valid
        // end for the outer block only: the last row stops inside a nested block and must fail.
        AceBufferInput input(text_.data(), 0);
        EXPECT_EQ(f.configure(&input, &base_, kSession, &rep_), -1) << k.block;
        EXPECT_NE(messages().find(k.message), std::string::npos) << k.block << "\n" << messages();
        EXPECT_TRUE(defaults_.has(std::string("ERROR in ") + k.reader)) << k.block;
        EXPECT_TRUE(defaults_.has("ERROR in configure_option(keyword, value, input, base, fieldnames, rep)"))
            << k.block;
    }

    // The flags as the block sets them.
    DareFlexConfig f;
    // The keyword with an empty value switches the flag on. The same configuration is then read
    // again with the value 0, which shows that an explicit 0 clears a flag that was already set.
    ASSERT_EQ(configure(&f, "USE_DUPLICATES\t\n"), 0);
    EXPECT_EQ(f.get_flags(), DareFlexConfig::FLAG_USE_DUPLICATES);
    EXPECT_FALSE(f.do_dedup());
    ASSERT_EQ(configure(&f, "USE_DUPLICATES\t0\n"), 0);
    EXPECT_EQ(f.get_flags(), 0);
}

TEST_F(FlexConfigTest, UnresolvedNamesWithoutBaseOrSessionFields) {
    // The context field starts at 5, an index that kSession does not have. Without fieldnames the
    // name city is stored but not looked up, so 5 must survive; a lookup in kSession would have
    // given 1.
    DareFlexConfig f(190, 65, 2500, 5);
    ASSERT_EQ(
        configure(&f, "FIELDS\t{\nstreet\t{}\n}\nFF_FIELDS\t{\nNOSUCH\t{}\n}\nCONTEXT\t{\nFIELD\tcity\n}\n",
                  nullptr, false),
        0)
        << messages();
    EXPECT_EQ(f.get_input(0)->arrayId, -1);
    EXPECT_STREQ(f.get_input_name(0), "street");
    EXPECT_EQ(f.get_output(0)->bfid, -1);
    EXPECT_STREQ(f.get_context_field_name(), "city");
    EXPECT_EQ(f.get_context_field(), 5);

    // A combination hands its fieldnames on; input names resolve.
    DastCombination c;
    // The three closing braces end FIELDS, FLEX_CONFIG and the combination's own block, in that
    // order.
    std::string text = "FLEX_CONFIG\t{\nFIELDS\t{\ncity\t{}\n}\n}\n}\n";
    AceBufferInput input(text.data(), 0);
    ASSERT_EQ(c.configure(&input, nullptr, kSession, &rep_), 0) << messages();
    ASSERT_TRUE(c.is_flex());
    EXPECT_EQ(c.get_flex_config()->get_input(0)->arrayId, 1);
}

// The lines of a block of n fields named prefix0, prefix1, ...
std::string field_lines(const char* block, const char* prefix, int n) {
    // For example, ("FIELDS", "f", 2) gives a FIELDS block with the lines f0 and f1, each with an
    // empty "{}" body.
    std::string text = std::string(block) + "\t{\n";
    for (int i = 0; i < n; ++i) text += prefix + std::to_string(i) + "\t{}\n";
    return text + "}\n";
}

TEST_F(FlexConfigTest, FieldLimitsAndRepeatedBlocks) {
    DareFlexConfig f;
    // The generated names exist in neither the fake base nor kSession, so these calls pass no base
    // and no fieldnames; otherwise the first name would fail before any limit was reached.
    EXPECT_EQ(configure(&f, field_lines("FF_FIELDS", "F", 64), nullptr, false), 0) << messages();
    EXPECT_EQ(f.get_num_outputs(), 64);
    EXPECT_EQ(configure(&f, field_lines("FIELDS", "f", 128), nullptr, false), 0) << messages();
    EXPECT_EQ(f.get_num_inputs(), 128);

    DareFlexConfig g;
    EXPECT_EQ(configure(&g, field_lines("FF_FIELDS", "F", 65), nullptr, false), -1);
    EXPECT_TRUE(rep_.has("Too many FlexForm output fields: at most 64 can be configured"));
    // The field over the limit fails the call, but the 64 read before it remain, since a failing
    // configure() does not roll back.
    EXPECT_EQ(g.get_num_outputs(), 64);
    DareFlexConfig h;
    EXPECT_EQ(configure(&h, field_lines("FIELDS", "f", 129), nullptr, false), -1);
    EXPECT_TRUE(rep_.has("Too many FlexForm input fields: at most 128 can be configured"));
    EXPECT_EQ(h.get_num_inputs(), 128);

    // A second block replaces the fields of the first; "{}" empties them.
    DareFlexConfig r;
    ASSERT_EQ(configure(&r,
                        "FIELDS\t{\nname\t{}\ncity\t{}\n}\nFIELDS\t{\nzip\t{}\n}\n"
                        "FF_FIELDS\t{\nLAST\t{}\nCITY\t{}\n}\nFF_FIELDS\t{\nZIP\t{}\n}\n"),
              0)
        << messages();
    ASSERT_EQ(r.get_num_inputs(), 1);
    EXPECT_STREQ(r.get_input_name(0), "zip");
    ASSERT_EQ(r.get_num_outputs(), 1);
    EXPECT_STREQ(r.get_output_name(0), "ZIP");
    // This is a separate configure() call on the same object, so replacement also works across
    // calls, not just within one block.
    ASSERT_EQ(configure(&r, "FIELDS\t{}\n"), 0);
    EXPECT_EQ(r.get_num_inputs(), 0);
}

// An out-of-range weight is a warning and not a failure: configure() still returns 0. 300 is
// stored as 255 and -5 as 0, while the limits 0 and 255 themselves pass silently.
TEST_F(FlexConfigTest, OutputWeightIsClamped) {
    struct Case {
        const char* value;
        int weight;
        bool warned;
    } cases[] = {{"255", 255, false}, {"0", 0, false}, {"300", 255, true}, {"-5", 0, true}};
    for (const Case& k : cases) {
        rep_.messages.clear();
        DareFlexConfig f;
        ASSERT_EQ(configure(&f, std::string("FF_FIELDS\t{\nLAST\t{\nWEIGHT\t") + k.value + "\n}\n}\n"), 0);
        EXPECT_EQ(f.get_output_weight(0), k.weight) << k.value;
        EXPECT_EQ(rep_.has("of FlexForm output field 'LAST' is outside 0 .. 255"), k.warned) << k.value;
    }
}

TEST_F(FlexConfigTest, Accessors) {
    DareFlexConfig f;
    ASSERT_EQ(configure(&f, kFullBlock), 0) << messages();

    // Out of range: -1 or null, nothing changed.
    for (int i : {-1, 3, 1000}) {
        // The full block has three output fields, so 3 is the first index past the end.
        EXPECT_EQ(f.get_output_weight(i), -1);
        EXPECT_EQ(f.get_output_additive(i), -1);
        EXPECT_EQ(f.get_output_name(i), nullptr);
        EXPECT_EQ(f.get_relevance_level(i), nullptr);
        EXPECT_EQ(f.set_output_weight_index(i, 5), -1);
        EXPECT_EQ(f.set_output_additive_index(i, 1), -1);
        EXPECT_EQ(f.set_output_relevance_index(i, "ABSOLUTE"), -1);
    }
    for (int i : {-1, 2}) {
        EXPECT_EQ(f.get_input_name(i), nullptr);
        EXPECT_EQ(f.get_input_mode(i), nullptr);
        EXPECT_EQ(f.get_input_string(i), nullptr);
        EXPECT_EQ(f.set_input_mode_index(i, 2), -1);
        EXPECT_EQ(f.set_input_string_index(i, "x"), -1);
    }

    // Here -1 is a valid mode, named "noop", and the 0 returned means success; it is not the -1
    // that setters return for a bad index.
    EXPECT_EQ(f.set_input_mode_index(1, -1), 0);
    EXPECT_STREQ(f.get_input_mode(1), "noop");
    EXPECT_EQ(f.set_input_mode("zip", 2), 0);
    EXPECT_STREQ(f.get_input_mode(1), "exact");
    EXPECT_EQ(f.set_input_string("zip", "12345"), 0);
    EXPECT_STREQ(f.get_input_string(1), "12345");
    EXPECT_EQ(f.set_input_string_index(1, "54321"), 0);
    EXPECT_STREQ(f.get_input_string(1), "54321");

    // The weight setters return the weight itself rather than 0, so only -1 signals failure.
    EXPECT_EQ(f.set_output_weight("CITY", 80), 80);
    EXPECT_EQ(f.get_output_weight(1), 80);
    EXPECT_EQ(f.set_output_weight_index(1, 90), 90);
    // By name the setter returns 0 for success, although the flag becomes 1. The index form below
    // returns the stored flag instead, with 7 reduced to 1.
    EXPECT_EQ(f.set_output_additive("CITY", 7), 0);
    EXPECT_EQ(f.get_output_additive(1), 1);
    EXPECT_EQ(f.set_output_additive_index(1, 7), 1);
    EXPECT_EQ(f.set_output_additive_index(1, 0), 0);
    EXPECT_EQ(f.set_output_relevance("CITY", "mandatory"), 0);
    EXPECT_STREQ(f.get_relevance_level(1), "MANDATORY");
    // A word that is no level: reported, the level kept; by name 0, by index -1.
    EXPECT_EQ(f.set_output_relevance("CITY", "filter"), 0);
    EXPECT_EQ(f.set_output_relevance_index(1, "filter"), -1);
    EXPECT_STREQ(f.get_relevance_level(1), "MANDATORY");
    // The word is upper-cased before it is looked up, so the report quotes FILTER and not filter.
    // No reporter was passed, which is why it arrives in defaults_.
    EXPECT_TRUE(defaults_.has("Unkown relevance level 'FILTER' for FlexForm output field 'CITY'"));

    // Unknown names: reported through the default reporter, -1.
    EXPECT_EQ(f.set_input_mode("nope", 2), -1);
    EXPECT_EQ(f.set_input_string("nope", "x"), -1);
    EXPECT_EQ(f.set_output_weight("nope", 1), -1);
    EXPECT_EQ(f.set_output_additive("nope", 1), -1);
    EXPECT_EQ(f.set_output_relevance("nope", "ABSOLUTE"), -1);
    for (const char* m :
         {"Fieldname 'nope' is not configured as default FlexForm input field. Cannot set a default mode for "
          "it.",
          "Fieldname 'nope' is not configured as default FlexForm input field. Cannot set a default string "
          "for it.",
          "Fieldname 'nope' is not configured as FlexForm output field. Cannot set a weight for it.",
          "Fieldname 'nope' is not configured as FlexForm output field. Cannot set additive hits for it.",
          "Fieldname 'nope' is not configured as FlexForm output field. Cannot set mandatory level for it."})
        EXPECT_TRUE(defaults_.has(m)) << m;
}

TEST_F(FlexConfigTest, CopyOwnsItsTexts) {
    // The source is on the heap so that it can be destroyed, arena included, before the copy is
    // read.
    auto source = std::make_unique<DareFlexConfig>();
    ASSERT_EQ(configure(source.get(), kFullBlock), 0) << messages();
    DareFlexConfig copy;
    copy.copy(*source);
    source.reset();  // the copy's texts must not live in the source's arena
    ASSERT_EQ(copy.get_num_inputs(), 2);
    EXPECT_STREQ(copy.get_input_name(0), "all");
    EXPECT_STREQ(copy.get_input_string(0), "Anna Berlin");
    ASSERT_EQ(copy.get_num_outputs(), 3);
    EXPECT_STREQ(copy.get_output_name(0), "LAST");
    // 150 and the pessimism of 7 below differ from the initial 100 and 5, so they can only have
    // come from the source.
    EXPECT_EQ(copy.get_output_weight(0), 150);
    EXPECT_STREQ(copy.get_relevance_level(2), "ABSOLUTE");
    EXPECT_STREQ(copy.get_context_field_name(), "city");
    EXPECT_STREQ(copy.get_context_default_string(), "Hamburg");
    EXPECT_EQ(copy.get_context_field(), 1);
    EXPECT_EQ(copy.get_eval_model(), 4);
    EXPECT_EQ(copy.get_pessimism(), 7);
}

}  // namespace
