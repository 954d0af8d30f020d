// The recall-options rows that name codes, the whole configure of a table,
// and the stored layout of an options block.
#include "dime/value/options_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ace/core/mem.h"
#include "ace/core/options.h"
#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "ace/io/test_stored_form.h"
#include "dast/method/dast_options.h"
#include "tera/compare/eval.h"

namespace {

// A record with one row of every code kind, two of them checked models.
struct CodedRecord {
    int configure(const char* options, AceReporter* rep);

    // Filled from the same option string as the rows below, but it stands outside kCodedRows, so
    // the row copy does not carry it.
    DimePrimaryRecallOptions primaryOptions;
    int weight = 0;
    // The code members start at -5, which is neither a value the tests expect nor the -1 of a
    // failed lookup, so a row that was never applied shows up.
    int mode = -5;
    int model = -5;
    int second = -5;
    int loose = -5;
    int call = -5;
};

using CodedRow = DimeOptionRow<CodedRecord>;
// The last text of a checked model row is what its failure report names. "loose" has none, so an
// unknown name there is accepted and stored as -1.
const CodedRow kCodedRows[] = {
    CodedRow::integer("weight", 50, "A plain number", &CodedRecord::weight),
    CodedRow::eval_mode("mode", "PREFIX", "A mode", &CodedRecord::mode),
    CodedRow::eval_model("model", "QUERY", "A checked model", &CodedRecord::model, "model known"),
    CodedRow::eval_model("second", "ENTRY", "Another checked model", &CodedRecord::second, "second known"),
    CodedRow::eval_model("loose", "SHORT", "An unchecked model", &CodedRecord::loose),
    CodedRow::call_mode("call", "exact", "A call mode", &CodedRecord::call),
};

// Returns 0, or -1 with the members left as they were. The reports carry this file's name, which
// the refusal test looks for.
int CodedRecord::configure(const char* options, AceReporter* rep) {
    return DIME_RECALL_OPTIONS_CONFIGURE(dime_options_parser<kCodedRows>(DIME_WITH_PRIMARY), kCodedRows,
                                         &primaryOptions, options, rep);
}

// Flattens the record so that one comparison covers every row. min_value must stay last, because
// the copy test drops it with pop_back().
std::vector<int> values(const CodedRecord& r) {
    return {r.weight, r.mode, r.model, r.second, r.loose, r.call, r.primaryOptions.min_value};
}

class OptionsTableTest : public AceTempDirTest {};

TEST_F(OptionsTableTest, CodedRowsTakeTheCodeOfTheirName) {
    CodedRecord r;
    // An empty option string still writes the defaults: weight goes from 0 to 50 and the codes
    // replace their -5.
    ASSERT_EQ(r.configure("", AceReporter::null()), 0);
    const int shortModel = TeraEval::get_enum_model("SHORT");
    EXPECT_EQ(values(r), (std::vector<int>{50, TeraEval::PREFIX, TeraEval::QUERY, TeraEval::ENTRY, shortModel,
                                           DastOptions::EXACT, 190}));
    // "-second" is left out on purpose: it must come back as its default ENTRY. "-min_value"
    // reaches the primary block through the same string.
    ASSERT_EQ(
        r.configure("-weight 7 -mode LEVENSHTEIN -model MAXIMUM -loose NOSUCH -call approx -min_value 3",
                    AceReporter::null()),
        0);
    // An unchecked model takes the lookup's -1.
    EXPECT_EQ(values(r), (std::vector<int>{7, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, TeraEval::ENTRY, -1,
                                           DastOptions::APPROX, 3}));

    // The copy takes the codes with the plain members (the primary block is
    // the class's own).
    CodedRecord copy;
    dime_options_copy(kCodedRows, &copy, r);
    std::vector<int> copied = values(copy), taken = values(r);
    // min_value is 3 in r but was not copied, so it is taken off both lists before they are
    // compared.
    copied.pop_back();
    taken.pop_back();
    EXPECT_EQ(copied, taken);
}

TEST_F(OptionsTableTest, UnknownCheckedModelsRefuseAndChangeNothing) {
    CodedRecord r;
    // A weight of 9 differs from the default 50 and from the 1 in the cases below, so both a reset
    // and a partial write would be seen.
    ASSERT_EQ(r.configure("-weight 9", AceReporter::null()), 0);
    const std::vector<int> before = values(r);
    struct Case {
        const char* options;
        bool modelReport, secondReport, parseReport;
    };
    // Each case puts a valid "-weight 1" before the bad option. The third expects both reports, so
    // checking must go on after the first unknown model.
    const std::vector<Case> cases = {
        {"-weight 1 -model NOSUCH", true, false, false},
        {"-weight 1 -second NOSUCH", false, true, false},
        {"-weight 1 -model NOSUCH -second NOSUCH", true, true, false},
        {"-weight 1 -no_such_option", false, false, true},
    };
    for (const Case& c : cases) {
        // Messages pile up in the fixture, so a report left from the previous case would satisfy
        // has().
        defaults_.messages.clear();
        EXPECT_EQ(r.configure(c.options, AceReporter::null()), -1) << c.options;
        // r is shared by the cases; before stays the right answer only because each refusal leaves
        // r untouched.
        EXPECT_EQ(values(r), before) << c.options;
        EXPECT_EQ(defaults_.has("ERROR in model known"), c.modelReport) << c.options;
        EXPECT_EQ(defaults_.has("ERROR in second known"), c.secondReport) << c.options;
        EXPECT_EQ(defaults_.has("ERROR in parser->parse(config_string, rep)"), c.parseReport) << c.options;
        // The check report names the caller's file.
        EXPECT_TRUE(defaults_.has("options_table_test.cpp:")) << c.options;
    }
}

// A block of every stored kind.
struct StoredRecord {
    // Holds the strings of the record and is not part of the stored layout.
    AceAttach lat;
    bool flag = false;
    int number = 0;
    char* text = nullptr;
    const char* name = "unset";
};

// The order of the members here is the order of the stored values, so moving one changes the
// stored form.
constexpr auto kStored =
    dime_stored_layout(&StoredRecord::flag, &StoredRecord::number, &StoredRecord::text, &StoredRecord::name);

TEST_F(OptionsTableTest, StoredLayoutIsTheHandWrittenOrder) {
    StoredRecord r;
    r.flag = true;
    r.number = -42;
    r.text = r.lat.strdup("markers", -1);
    r.name = "<b>";
    StoredForm byList([&](AceFile* f) { dime_stored_save(f, kStored, r); });
    StoredForm byHand([&](AceFile* f) {
        f->put_char(1);
        f->put_int(-42);
        f->put_string("markers");
        f->put_string("<b>");
    });
    EXPECT_EQ(byList.bytes_, byHand.bytes_);

    StoredRecord back;
    dime_stored_read(byList.file(), kStored, &back, &back.lat);
    EXPECT_TRUE(back.flag);
    EXPECT_EQ(back.number, -42);
    EXPECT_STREQ(back.text, "markers");
    EXPECT_STREQ(back.name, "<b>");
    // Reading must consume exactly what saving wrote, with nothing left over.
    EXPECT_TRUE(byList.file()->at_end());
}

TEST_F(OptionsTableTest, StoredLayoutReadsAnyByteAsAFlagAndNullStrings) {
    StoredForm stored([&](AceFile* f) {
        // 2 is neither 0 nor 1, yet must read as true.
        f->put_char(2);
        f->put_int(0);
        f->put_string(nullptr);
        f->put_string(nullptr);
    });
    StoredRecord back;
    // A non-null start shows that reading a null string overwrites the pointer.
    back.text = back.lat.strdup("old", -1);
    dime_stored_read(stored.file(), kStored, &back, &back.lat);
    EXPECT_TRUE(back.flag);
    EXPECT_EQ(back.text, nullptr);
    // The two string kinds differ on a stored null: char* becomes null, const char* becomes "".
    EXPECT_STREQ(back.name, "");
}

}  // namespace
