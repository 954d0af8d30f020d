// The flag string parser in both roles.
#include "dime/flags/flag_string.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "tera/list/index.h"

namespace {

// Numeric labels "n" (index 0) and "m" (index 1).
struct NumericLabels {
    // The order of the names fixes the numeric indexes, and highest uses the same order. Parsers
    // borrow both members, so this object must outlive them.
    NumericLabels() {
        char* names[] = {const_cast<char*>("n"), const_cast<char*>("m")};
        EXPECT_EQ(index.list_make(2, names, false, 0, nullptr), 0);
    }
    TeraIndex index;
    int highest[2] = {0, 0};
};

// The build role: "label=value" texts of the chain, in chain order, with "~"
// for negated flags and "dom:" for a named domain.
std::vector<std::string> chain_texts(const FlagsDecomposeBuild& parser) {
    std::vector<std::string> out;
    for (const FlagRef& r : parser.chain) {
        const FlagLabel* l = r.value->label;
        std::string t = l->domain->name.empty() ? "" : l->domain->name + ":";
        // A flag-only label is named after its flag, so it is shown as "*" to tell "x" from a real
        // label x.
        t += (l->flag_only ? std::string("*") : l->name) + "=" + (r.negated ? "~" : "") + r.value->name;
        out.push_back(t);
    }
    return out;
}

// Runs each string through a new build parser and compares the total, the sorted chain and part of
// the message.
TEST(FlagStringBuildTest, SyntaxTable) {
    struct Case {
        const char* text;
        int result;
        std::vector<std::string> chain;  // descending (domain, label, value)
        const char* message;             // part of a message, or null
    };
    // In "n=5" the number is stored as 6, binary 110, hence the two flags B02 and B01 and a result
    // of 2. "n=0" is stored as 1 and gives B00 alone. In "a\\=b=x" the first '=' is escaped, so
    // the label is a\=b with the escape character kept.
    const Case cases[] = {
        {"a=1&b=2", 2, {"b=2", "a=1"}, nullptr},
        {"dom:a=x", 1, {"dom:a=x"}, nullptr},
        {"dom:x", 1, {"dom:*=x"}, nullptr},
        {"a=~x", 1, {"a=~x"}, nullptr},
        {"a=1&&b=2", 2, {"b=2", "a=1"}, nullptr},
        {"a\\=b=x", 1, {"a\\=b=x"}, nullptr},
        {"x&y", 2, {"*=y", "*=x"}, nullptr},
        {"a=x&a=x", 2, {"a=x", "a=x"}, nullptr},
        {"1,2", -1, {}, "Cannot have OR logic in \"1,2\" without Label: String \"1,2\" is invalid"},
        {"a:b:c=x", -1, {}, "Label \"a:b:c\" contains an invalid domain."},
        {"a:b:c", -1, {}, "Value \"a:b:c\" contains an invalid domain."},
        {"a=b=c", -1, {}, "Too many label separators in partial string \"a=b=c\""},
        {"a~=x", -1, {}, "Label \"a~\" is invalid"},
        {"a=x,", -1, {}, "Empty value found in string"},
        {"n=0", 1, {"n=B00"}, nullptr},
        {"n=5", 2, {"n=B02", "n=B01"}, nullptr},
        {"n=-1", -1, {}, "Found value -1 but flags Method does only support numeric values > 0."},
        {"n=abc", -1, {}, "Cannot parse value: 'abc' is not a valid string"},
        {"n=2147483647", -1, {}, "too large"},
        {"n=1,2", -1, {}, "Cannot have aliases in numeric labels. String 'n=1,2' is invalid"},
    };
    for (const Case& c : cases) {
        // Created anew for each case, since highest bits and statistics would otherwise carry over
        // from one string to the next.
        NumericLabels numeric;
        FlagStats stats(nullptr);
        FlagsParseSetup setup;
        setup.numeric_index = &numeric.index;
        setup.highest_bits = numeric.highest;
        FlagsDecomposeBuild parser(&stats, setup, nullptr);
        AceCollectReporter rep;
        AceDefaultCollectReporter checks;
        EXPECT_EQ(parser.decompose(c.text, &rep), c.result) << c.text << "\n" << rep.text();
        // After an error the chain may still hold flags from groups before the bad one, so it is
        // compared on success only.
        if (c.result >= 0) {
            EXPECT_EQ(chain_texts(parser), c.chain) << c.text;
        }
        if (c.message) {
            EXPECT_TRUE(rep.has(c.message)) << c.text << ": " << rep.text();
        }
    }
}

// Two parsers share the same statistics and highest bits, as consecutive records of a build would.
TEST(FlagStringBuildTest, NumericLabelsRecordTheirHighestBit) {
    NumericLabels numeric;
    FlagStats stats(nullptr);
    FlagsParseSetup setup;
    setup.numeric_index = &numeric.index;
    setup.highest_bits = numeric.highest;
    FlagsDecomposeBuild first(&stats, setup, nullptr);
    // 5 is stored as 6 and gives two flags, 0 is stored as 1 and gives one, so the sum is 3.
    ASSERT_EQ(first.decompose("n=5&m=0", nullptr), 3);
    EXPECT_EQ(numeric.highest[0], 2);
    EXPECT_EQ(numeric.highest[1], 0);  // only ever 0: an ordinary label with B00
    FlagDomain* d = stats.get_domain("");
    EXPECT_EQ(d->labels.at("n")->numeric_highest, 2);
    // The highest bit of 0 is bit 0, which does not exceed the starting entry of 0, so nothing is
    // written to the label and the value stays at -1.
    EXPECT_EQ(d->labels.at("m")->numeric_highest, -1);
    FlagsDecomposeBuild second(&stats, setup, nullptr);
    // 1 is stored as 2, binary 10. Its highest bit 1 is below the recorded 2, which must therefore
    // stay.
    ASSERT_EQ(second.decompose("n=1", nullptr), 1);  // bit 1 only
    EXPECT_EQ(numeric.highest[0], 2);
}

// Values without '=' take their labels by position, and the assignment then moves "size" into the
// domain "dims".
TEST(FlagStringBuildTest, PositionalLabelsAndDomainAssignment) {
    const char* labels[] = {"colour", "size", "shape"};
    FlagsParseSetup setup;
    setup.num_positional = 3;
    setup.positional_labels = labels;
    const std::map<std::string, std::string> assignment = {{"size", "dims"}};
    FlagStats stats(nullptr);
    FlagsDecomposeBuild parser(&stats, setup, &assignment);
    // The empty middle group still takes its position.
    ASSERT_EQ(parser.decompose("red&&round", nullptr), 2);
    // Descending order puts "shape" before "colour", the reverse of the input.
    EXPECT_EQ(chain_texts(parser), (std::vector<std::string>{"shape=round", "colour=red"}));
    FlagsDecomposeBuild sized(&stats, setup, &assignment);
    ASSERT_EQ(sized.decompose("red&L", nullptr), 2);
    // The domain is compared first, so "dims" comes before the default domain with its empty name.
    EXPECT_EQ(chain_texts(sized), (std::vector<std::string>{"dims:size=L", "colour=red"}));

    AceCollectReporter rep;
    AceDefaultCollectReporter checks;
    FlagsDecomposeBuild tooMany(&stats, setup, &assignment);
    // Positions count from 0, so the fourth group has position 3 while the last valid one is 2.
    EXPECT_EQ(tooMany.decompose("a&b&c&d", &rep), -1);
    EXPECT_TRUE(rep.has("Label position 3 is out of range")) << rep.text();
}

// The method's table for the recall role.
class TableLookup : public FlagsValueLookup {
  public:
    // Leaves *firstId unchanged for an unknown key, so callers must look at the count first.
    int lookup_flag_values(const char* key, int* firstId) const override {
        auto it = ids.find(key);
        if (it == ids.end()) return 0;
        *firstId = it->second;
        return 1;
    }
    int lookup_numeric_base(const char* label, int* id) const override {
        // "m" is a numeric label in the index but has no B00 id here, so a query for it would
        // count as invalid.
        if (std::string(label) != "n") return 0;
        *id = 40;
        return 1;
    }
    FlagsParseSetup parse_setup() const override {
        FlagsParseSetup s;
        s.numeric_index = &numeric.index;
        // The setup's pointer is not const because the build role raises the bits. The recall role
        // just reads them, so casting const away changes nothing here.
        s.highest_bits = const_cast<int*>(highest);
        return s;
    }
    // Keys are in the form the parser builds: label, '=', then the value with its blanks reduced.
    // Hence "a=big red" matches a query with extra blanks.
    std::map<std::string, int> ids = {{"a=1", 1}, {"a=2", 2}, {"b=2", 3}, {"x", 7}, {"a=big red", 9}};
    NumericLabels numeric;
    // Separate from numeric.highest, which stays at zero; the 5 is what the range test expects to
    // find in its groups.
    int highest[2] = {5, 0};
};

// Compares the ids per group, where alternatives share a group and '&' starts a new one.
TEST(FlagStringRecallTest, GroupsCarryIds) {
    TableLookup table;
    struct Case {
        const char* text;
        int result;
        std::vector<std::vector<int>> ids;  // per group
        int invalid;
    };
    // In "a=1&a=9" the second flag is unknown: it adds 1 to the invalid count, nothing to the
    // result, and its group is dropped. "zz=1" leaves no group at all, yet the result is 0 and not
    // an error.
    const Case cases[] = {
        {"a=1&b=2", 2, {{1}, {3}}, 0},  {"a=1,2", 2, {{1, 2}}, 0},
        {"a=~1", 1, {{~1}}, 0},         {"x", 1, {{7}}, 0},
        {"a=1&&b=2", 2, {{1}, {3}}, 0}, {"a=  big   red ", 1, {{9}}, 0},
        {"a=1&a=9", 1, {{1}}, 1},       {"zz=1", 0, {}, 1},
    };
    for (const Case& c : cases) {
        AceCollectReporter rep;
        FlagsDecomposeRecall parser(&table, 1, 1);
        EXPECT_EQ(parser.decompose(c.text, &rep), c.result) << c.text;
        EXPECT_EQ(parser.num_invalid, c.invalid) << c.text;
        std::vector<std::vector<int>> ids;
        for (const auto& g : parser.groups) {
            std::vector<int> row;
            for (const FlagsValue* v : g->items) row.push_back(v->id);
            ids.push_back(row);
        }
        EXPECT_EQ(ids, c.ids) << c.text;
        if (c.invalid) {
            EXPECT_TRUE(rep.has("Invalid flag: ")) << rep.text();
        }
    }
    // Without dropping, an unknown flag leaves an empty group.
    FlagsDecomposeRecall keep(&table, 0, 0);
    // The result counts the one known flag, although both groups are kept.
    EXPECT_EQ(keep.decompose("zz=1&a=1", nullptr), 1);
    ASSERT_EQ(keep.groups.size(), 2u);
    EXPECT_EQ(keep.groups[0]->count(), 0);
    EXPECT_EQ(keep.groups[0]->label, "zz");
}

// Checks how bounds, negation and open ends turn into comparison types and linked values.
TEST(FlagStringRecallTest, NumericRanges) {
    TableLookup table;
    struct Bound {
        int number, cmpType, active;
        // -2 cannot be a real number field, whose values start at -1.
        int range;  // number of the lower bound, or -2 for none
    };
    struct Case {
        const char* text;
        int result;
        std::vector<Bound> items;
    };
    // Expected numbers are one higher than in the text: "n=3,7" has 8 on the upper bound and 4 on
    // the linked lower one. In "n=,7" the empty lower bound is 0 and appears as 1. "n=-4" has no
    // stored counterpart and appears as 0.
    const Case cases[] = {
        {"n=3", 1, {{4, FlagsValue::EQUAL, 1, -2}}},
        {"n=~3", 1, {{4, FlagsValue::NUMERIC_NOT_EQUAL, 1, -2}}},
        {"n=3,7", 1, {{8, FlagsValue::SMALLER, 1, 4}}},
        {"n=,7", 1, {{8, FlagsValue::SMALLER, 1, 1}}},
        {"n=3,", 1, {{4, FlagsValue::GEQ, 1, -2}}},
        {"n=3,unlimited", 1, {{4, FlagsValue::GEQ, 1, -2}}},
        {"n=~3,7", 1, {{8, FlagsValue::GEQ, 0, 4}}},
        {"n=-4", 1, {{0, FlagsValue::EQUAL, 1, -2}}},
    };
    for (const Case& c : cases) {
        FlagsDecomposeRecall parser(&table, 1, 0);
        ASSERT_EQ(parser.decompose(c.text, nullptr), c.result) << c.text;
        ASSERT_EQ(parser.groups.size(), 1u) << c.text;
        const FlagsLabelGroup& g = *parser.groups[0];
        EXPECT_EQ(g.numeric_idx, 0);
        EXPECT_EQ(g.highest_bit, 5);
        ASSERT_EQ(g.items.size(), c.items.size()) << c.text;
        for (size_t i = 0; i < c.items.size(); i++) {
            const FlagsValue* v = g.items[i];
            EXPECT_EQ(v->number, c.items[i].number) << c.text;
            EXPECT_EQ(v->cmpType, c.items[i].cmpType) << c.text;
            EXPECT_EQ(v->active, c.items[i].active) << c.text;
            // Negated numeric values keep the plain id as well; their negation is in cmpType.
            EXPECT_EQ(v->id, 40);
            if (c.items[i].range == -2) {
                EXPECT_EQ(v->rangeValue, nullptr) << c.text;
            } else {
                ASSERT_NE(v->rangeValue, nullptr) << c.text;
                EXPECT_EQ(v->rangeValue->number, c.items[i].range) << c.text;
                // The two bounds must be opposites: GEQ below with SMALLER above for a plain
                // range, the other way round for a negated one.
                EXPECT_EQ(v->rangeValue->cmpType,
                          c.items[i].cmpType == FlagsValue::SMALLER ? FlagsValue::GEQ : FlagsValue::SMALLER);
            }
        }
    }
    AceCollectReporter rep;
    AceDefaultCollectReporter checks;
    // Three parts, no digits and a number beyond int fail the parse as a whole instead of counting
    // as invalid flags.
    for (const char* bad : {"n=1,2,3", "n=x", "n=99999999999"}) {
        FlagsDecomposeRecall parser(&table, 1, 0);
        EXPECT_EQ(parser.decompose(bad, &rep), -1) << bad;
    }
    EXPECT_TRUE(rep.has("String 'n=1,2,3' has 3 parts but a numeric query may only contain 1 oder 2"));
}

TEST(FlagStringRecallTest, EmptyGroupLooksUpItsOwnLabel) {
    // "n=3&a=" : the empty group of a must not take n's numeric index.
    TableLookup table;
    // Dropping is off, since the empty group would otherwise be skipped before its label is looked
    // up.
    FlagsDecomposeRecall parser(&table, 0, 0);
    ASSERT_EQ(parser.decompose("n=3&a=", nullptr), 1);
    ASSERT_EQ(parser.groups.size(), 2u);
    EXPECT_EQ(parser.groups[0]->numeric_idx, 0);
    // "a" is not a numeric label, so any other index here would have been left over from "n".
    EXPECT_EQ(parser.groups[1]->numeric_idx, -1);
    EXPECT_EQ(parser.groups[1]->count(), 0);
}

// Covers both ends of the int range and the two error codes. Failed calls leave v alone, so they
// are checked by their result only.
TEST(FlagStringTest, ReadNumericValue) {
    int v = 0;
    EXPECT_EQ(flags_read_numeric_value("  -12x", &v), 0);
    EXPECT_EQ(v, -12);
    EXPECT_EQ(flags_read_numeric_value("+7", &v), 0);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(flags_read_numeric_value("2147483647", &v), 0);
    EXPECT_EQ(v, INT_MAX);
    EXPECT_EQ(flags_read_numeric_value("-2147483648", &v), 0);
    EXPECT_EQ(v, INT_MIN);
    // One above INT_MAX gets past the digit loop and is refused by the final range check, because
    // it has no minus sign.
    EXPECT_EQ(flags_read_numeric_value("2147483648", &v), -2);
    EXPECT_EQ(flags_read_numeric_value(" x", &v), -1);
    // A sign without a digit after it counts as no number.
    EXPECT_EQ(flags_read_numeric_value("-", &v), -1);
}

}  // namespace
