// The extraction run: the qvdata file of a TSV fixture byte for byte,
// corrections and the run that an uncorrected record ends, refusals, parts,
// timing, and a CSV file extracted and built into a base whose values equal
// what python3's csv module reads.
#include "damo/extract/extract.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/test_support.h"
#include "damo/extract/extract_test_support.h"
#include "damo/extract/field.h"
#include "damo/input/input.h"
#include "damo/input/statistic.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_test_support.h"

namespace {

// Returns a bare pointer that the caller has to hand on, to add_field or add_subfield in these
// tests.
DamoField* source_field(const char* name, int source) {
    auto* f = new DamoField(name);
    f->set_source(source);
    return f;
}

// Builds a field that yields k values for one source value. In the expected outputs they appear as
// the value followed by #0 up to #k-1, which gives the tests records of several rows.
DamoField* control_field(const char* name, int source, int k) {
    DamoField* f = source_field(name, source);
    f->set_transform(new DamoListTransform(k));
    f->set_use_control();
    return f;
}

class ExtractTest : public AceTempDirTest {
  protected:
    // An extraction of n plain columns 0 .. n-1 over a CSV of n fields.
    std::unique_ptr<DamoExtract> plain(int n, const std::string& source, const std::string& out) {
        // n serves both as the number of output columns and as the number of source fields, so a
        // row with fewer than n values has the wrong width.
        auto e = std::make_unique<DamoExtract>(n, 0, out.c_str(), n, 0);
        // EXPECT is used because the ASSERT macros return without a value, which does not compile
        // in a function that returns a pointer.
        for (int i = 0; i < n; i++)
            EXPECT_EQ(e->add_field(source_field(("f" + std::to_string(i)).c_str(), i)), 0);
        e->csv_file(source.c_str(), ',', 0, 0, '"', 0);
        return e;
    }
    AceCollectReporter rep_;
};

// Covers a header, a joined column, fields with several values, a deletion and an empty value in
// one run. Each of the three records gives three rows, because both control fields yield 3 values
// and the single id is repeated.
TEST_F(ExtractTest, TsvFixtureByteForByte) {
    const std::string source = path("source.tsv"), out = path("out.qvdata");
    write_file(source,
               "id\tfirst\tlast\tcity\n"
               "1\tAnna\tBerg\tUlm\n"
               "<del>\t2\tBen\tKarl\tBonn\n"
               "3\tCarl\t\tKiel\n");
    // Three output columns are made from four source fields, since first and last are joined into
    // name.
    DamoExtract e(3, 1, out.c_str(), 4, 0);
    ASSERT_EQ(e.add_field(source_field("id", 0)), 0);
    auto* name = new DamoField("name");
    name->add_subfield(source_field("first", 1));
    name->add_subfield(control_field("last", 2, 3));
    name->set_concat(" ");
    ASSERT_EQ(e.add_field(name), 0);
    ASSERT_EQ(e.add_field(control_field("city", 3, 3)), 0);
    e.simple_file('\t', 1, source.c_str());
    const char* inNames[] = {"id", "first", "last", "city"};
    const char* outNames[] = {"id", "name", "city"};
    DamoStatistic in(4, 1, '\t', inNames, 4), written(3, 1, '\t', outNames, 3);
    ASSERT_EQ(e.extract(0, nullptr, 0, &rep_, &in, &written, 0, 1), 0);
    // The marker stands only on the first of Ben's three rows. Carl's empty last name still yields
    // #0 to #2, and the joining space remains in front of them.
    EXPECT_EQ(read_file(out),
              "id\tname\tcity\n"
              "1\tAnna Berg#0\tUlm#0\n"
              "1\tAnna Berg#1\tUlm#1\n"
              "1\tAnna Berg#2\tUlm#2\n"
              "<del>\t2\tBen Karl#0\tBonn#0\n"
              "2\tBen Karl#1\tBonn#1\n"
              "2\tBen Karl#2\tBonn#2\n"
              "3\tCarl #0\tKiel#0\n"
              "3\tCarl #1\tKiel#1\n"
              "3\tCarl #2\tKiel#2\n");
    // The header line is not counted as a source record. The output statistic counts rows, so one
    // add_line call with a text of three rows raises it by 3.
    EXPECT_EQ(in.get_num_lines(), 3);
    EXPECT_EQ(written.get_num_lines(), 9);
    EXPECT_EQ(written.get_num_bad_lines(), 0);
    EXPECT_TRUE(rep_.has("Source file: " + source + "\n"));
    EXPECT_TRUE(rep_.has("Qvdata file: " + out + "\n"));
    EXPECT_TRUE(rep_.has("Skipping header line in data source\n"));
    EXPECT_TRUE(rep_.has("Header: 'id\tfirst\tlast\tcity'\n"));

    // No output: nothing written, the statistics still fed.
    std::filesystem::remove(out);
    // The same object runs a second time. The input statistic is not reset between runs, so its
    // count goes from 3 to 6.
    ASSERT_EQ(e.extract(0, nullptr, 1, &rep_, &in, nullptr, 0, 1), 0);
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(in.get_num_lines(), 6);
    // One record's text directly.
    AceAttach arena;
    const char* values[] = {"7", "Dora", "void", "Jena"};
    // With "void" as the last name, a column yields no value and the whole record becomes an empty
    // text. Replacing only that value below brings back all three rows.
    EXPECT_STREQ(e.extract_line(const_cast<char* const*>(values), 4, &arena), "");
    values[2] = "Ohm";
    EXPECT_STREQ(e.extract_line(const_cast<char* const*>(values), 4, &arena),
                 "7\tDora Ohm#0\tJena#0\n7\tDora Ohm#1\tJena#1\n7\tDora Ohm#2\tJena#2");
}

TEST_F(ExtractTest, CorrectionsAndTheUncorrectedRecord) {
    // 10 and 11 lie on either side of the limit for the closing message: the total is printed only
    // when the corrections exceed DAMO_CORRECTION_MESSAGES, so 11 prints it and 10 does not.
    for (int bad : {10, 11}) {
        SCOPED_TRACE(bad);
        // The first row has the full width, and header skipping is off in plain(), so it is
        // extracted as record 1. That explains the bad + 1 lines and why the first short row is
        // record 2.
        std::string text = "a,b,c\n";
        for (int i = 0; i < bad; i++) text += "x,y\n";
        const std::string source = path("c.csv"), out = path("c.qvdata");
        write_file(source, text);
        auto e = plain(3, source, out);
        rep_.clear();
        ASSERT_EQ(e->extract(DAMO_FILL_FIELDS, "?", 0, &rep_, nullptr, nullptr, 0, 1), 0);
        EXPECT_EQ(qv_lines(read_file(out)).size(), size_t(bad + 1));
        // The missing third value is filled with the text given to extract.
        EXPECT_EQ(qv_lines(read_file(out)).back(), "x\ty\t?");
        EXPECT_EQ(rep_.has("Total number of errors corrected: 11"), bad == 11);
        EXPECT_EQ(rep_.has("Total number of errors corrected"), bad == 11);

        // Without correction the run ends at the first short record.
        rep_.clear();
        try {
            // Opening the output again empties it, so the lines of the corrected run are gone and
            // only the row ahead of the failure can be found below.
            e->extract(0, nullptr, 0, &rep_, nullptr, nullptr, 0, 1);
            ADD_FAILURE();
        } catch (const AceException& ex) {
            EXPECT_STREQ(ex.condition,
                         "Record has incorrect format for extraction (incorrect number of fields)");
            EXPECT_STREQ(ex.detail, ". Error record: 2. Expected 3 fields but read 2");
        }
        EXPECT_TRUE(rep_.has("][pid:"));
        EXPECT_TRUE(rep_.has("] Record 2 has incorrect format for extraction (incorrect number of fields)"));
        EXPECT_TRUE(rep_.has("] Expected 3 fields but read 2"));
        EXPECT_EQ(read_file(out), "a\tb\tc\n");  // the lines before stay
    }
}

// Goes through the checks in the order in which a run meets them: no fields, too few fields, no
// source, then the output file and the records. One object is completed step by step, which also
// shows that a refused run leaves it usable.
TEST_F(ExtractTest, RefusedConfigurations) {
    const std::string source = path("r.csv"), out = path("r.qvdata");
    write_file(source, "a,b\n");
    // The source field count of 0 means that no width is imposed on the input, so the rows of two
    // values are accepted.
    DamoExtract e(8, 0, out.c_str(), 0, 0);
    try {
        e.extract(0, nullptr, 0, &rep_, nullptr, nullptr, 0, 1);
        ADD_FAILURE();
    } catch (const AceException& ex) {
        EXPECT_STREQ(ex.condition, "There are no source fields configured, unable to perform extract");
    }
    for (int i = 0; i < 7; i++) ASSERT_EQ(e.add_field(source_field("f", 0)), 0);
    EXPECT_THROW(e.extract(0, nullptr, 0, &rep_, nullptr, nullptr, 0, 1), AceException);  // 7 of 8
    ASSERT_EQ(e.add_field(source_field("f", 1)), 0);
    // This field lives on the stack, so the extraction must not take it over: its destructor would
    // delete it. The full column list is noticed before ownership is touched.
    DamoField ninth("ninth");
    EXPECT_EQ(e.add_field(&ninth), -1);
    EXPECT_FALSE(ninth.is_owned());
    EXPECT_EQ(e.get_num_fields(), 8);
    try {
        e.extract(0, nullptr, 0, &rep_, nullptr, nullptr, 0, 1);
        ADD_FAILURE();
    } catch (const AceException& ex) {
        EXPECT_STREQ(
            ex.condition,
            "Source type not defined (Simple Separator, Fixed Width, CSV File, ODBC Connection, XML File, "
            "JSON File, JSON lines File), unable to perform extract");
    }
    e.csv_file(source.c_str(), ',', 0, 0, 0, 0);
    ASSERT_EQ(e.extract(0, nullptr, 0, &rep_, nullptr, nullptr, 0, 1), 0);
    // Seven columns read source field 0 and the eighth reads field 1, so a is repeated seven times
    // before b.
    EXPECT_EQ(read_file(out), "a\ta\ta\ta\ta\ta\ta\tb\n");
    DamoExtract lost(1, 0, path("no/dir/x.qvdata").c_str(), 0, 0);
    lost.add_field(source_field("f", 0));
    lost.csv_file(source.c_str(), ',', 0, 0, 0, 0);
    // An output that cannot be opened is reported by the return value, unlike the refused
    // configurations, which throw.
    EXPECT_EQ(lost.extract(0, nullptr, 0, &rep_, nullptr, nullptr, 0, 1), -1);
    // Writing over the source is refused before anything is written.
    DamoExtract self(1, 0, source.c_str(), 0, 0);
    self.add_field(source_field("f", 0));
    self.csv_file(source.c_str(), ',', 0, 0, 0, 0);
    EXPECT_THROW(self.extract(0, nullptr, 0, &rep_, nullptr, nullptr, 0, 1), AceException);
    // The unchanged content shows that the comparison of the paths happens before the output is
    // opened for writing.
    EXPECT_EQ(read_file(source), "a,b\n");
    // A source field beyond the record fails the run.
    DamoExtract wide(1, 0, out.c_str(), 0, 0);
    // Source index 5 does not exist in a row of two values. No width is configured, so the failure
    // has to come from reading the field and not from a width check.
    wide.add_field(source_field("f", 5));
    wide.csv_file(source.c_str(), ',', 0, 0, 0, 0);
    EXPECT_THROW(wide.extract(0, nullptr, 0, &rep_, nullptr, nullptr, 0, 1), AceException);
    EXPECT_THROW(DamoExtract(0, 0, out.c_str(), 0, 0), AceException);
}

// One object is pointed at a JSON, a JSON Lines, an XML and an ODBC source in turn. The fields
// stay as added, and the three files hold the same two records, so their outputs must be equal.
TEST_F(ExtractTest, StructuredSources) {
    const std::string json = path("s.json"), lines = path("s.jsonl"), xml = path("s.xml"),
                      out = path("s.qvdata");
    write_file(json, R"({"r":[{"a":"x","b":1},{"a":"y","b":2}]})");
    // The first line is an array of names, not a record. The header flag 1 passed below keeps it
    // out of the output.
    write_file(lines, "[\"A\",\"B\"]\n{\"a\":\"x\",\"b\":1}\n{\"a\":\"y\",\"b\":2}\n");
    write_file(xml,
               "<?xml version=\"1.0\"?><d xmlns:p=\"urn:p\"><p:r a=\"x\"><b>1</b></p:r><p:r "
               "a=\"y\"><b>2</b></p:r></d>");
    DamoExtract e(2, 0, out.c_str(), 2, 0);
    ASSERT_EQ(e.add_field(source_field("a", 0)), 0);
    ASSERT_EQ(e.add_field(source_field("b", 1)), 0);
    const char* paths[] = {"a", "b", nullptr};
    // The path lists must match the source fields.
    EXPECT_THROW(e.json_file(json.c_str(), "r", paths, 1), AceException);
    ASSERT_EQ(e.json_file(json.c_str(), "r", paths, 2), 0);
    ASSERT_EQ(e.extract(0, nullptr, 0, &rep_, nullptr, nullptr, 0, 1), 0);
    EXPECT_EQ(read_file(out), "x\t1\ny\t2\n");
    // The header line of a JSON Lines file is skipped with the header flag.
    ASSERT_EQ(e.json_lines(lines.c_str(), 1, paths, 2), 0);
    ASSERT_EQ(e.extract(0, nullptr, 0, &rep_, nullptr, nullptr, 0, 1), 0);
    EXPECT_EQ(read_file(out), "x\t1\ny\t2\n");
    const char* xpaths[] = {"@a", "b", nullptr};
    const char* spaces[] = {"p", "urn:p", nullptr};
    // Three paths do not match the two source fields. The refusal comes before any path is read,
    // so the null entry at the end of the list plays no part.
    EXPECT_THROW(e.xml_file("//p:r", xpaths, 3, spaces, 2, xml.c_str()), AceException);
    // The 2 after spaces counts strings, here a single prefix with its URI.
    ASSERT_EQ(e.xml_file("//p:r", xpaths, 2, spaces, 2, xml.c_str()), 0);
    ASSERT_EQ(e.extract(0, nullptr, 0, &rep_, nullptr, nullptr, 0, 1), 0);
    EXPECT_EQ(read_file(out), "x\t1\ny\t2\n");
    // An ODBC source without a data source fails the run with the connection error.
    ASSERT_EQ(e.odbc_conn("no_such_dsn_here", "u", "secret-word", "", "", "select 1"), 0);
    try {
        e.extract(0, nullptr, 0, &rep_, nullptr, nullptr, 0, 1);
        ADD_FAILURE();
    } catch (const AceException& ex) {
        // The connection settings include a password, so neither text of the exception may contain
        // it.
        EXPECT_EQ(std::string(ex.condition ? ex.condition : "").find("secret-word"), std::string::npos);
        EXPECT_EQ(std::string(ex.detail ? ex.detail : "").find("secret-word"), std::string::npos);
    }
}

// Runs the same source whole and then in four parts. Joining the parts in order must give the same
// bytes, which shows that no record is lost, doubled or moved at a boundary.
TEST_F(ExtractTest, PartsTogetherGiveTheWholeFileAndFieldsAreTimed) {
    std::string text = "k,v\n";
    // The value lengths cycle from 0 to 22, so the rows differ in size and some values are empty.
    for (int i = 0; i < 1000; i++) text += std::to_string(i) + "," + std::string(size_t(i % 23), 'w') + "\n";
    const std::string source = path("p.csv"), out = path("p.qvdata");
    write_file(source, text);
    // The last argument turns on timing, which the two checks on the report below depend on.
    DamoExtract e(2, 0, out.c_str(), 2, 1);
    e.add_field(source_field("key", 0));
    e.add_field(source_field("value", 1));
    e.csv_file(source.c_str(), ',', 1, 0, '"', 0);
    ASSERT_EQ(e.extract(0, nullptr, 0, &rep_, nullptr, nullptr, 0, 1), 0);
    const std::string whole = read_file(out);
    // The source has 1001 lines, but its header is skipped and no output header is asked for.
    EXPECT_EQ(qv_lines(whole).size(), 1000u);
    EXPECT_TRUE(rep_.has("Total time used for extraction: "));
    EXPECT_TRUE(rep_.has("Timing for single fields:"));
    std::string joined;
    for (int part = 0; part < 4; part++) {
        ASSERT_EQ(e.extract(0, nullptr, 0, &rep_, nullptr, nullptr, part, 4), 0);
        // Each run overwrites the same output file, so it is read before the next part starts.
        joined += read_file(out);
    }
    EXPECT_EQ(joined, whole);
    EXPECT_TRUE(rep_.has("Partitioning into 4 parts and jumping to part 2\n"));
}

// 300 CSV rows with a byte order mark, CRLF line ends, doubled quotes,
// commas, TABs and line breaks inside quotes, empty and non-ASCII values:
// extracted (header skipped, one column joined from two subfields) and built
// into a base; every value read back equals python3's csv reading.
TEST_F(ExtractTest, CsvEndToEndIntoABase) {
    // A fixed seed gives the same file on every run, so a failure can be repeated.
    std::mt19937 random(72);
    const char* pieces[] = {"M\xC3\xBCller",
                            "\xE6\x9D\xB1\xE4\xBA\xAC",
                            "a,b",
                            "say \"\"hi\"\"",
                            "tab\there",
                            "two\r\nlines",
                            "one\nbreak",
                            "",
                            " spaced ",
                            "\xC3\xA9t\xC3\xA9",
                            "x"};
    std::string csv = "\xEF\xBB\xBFid,name,note,street,house\r\n";
    for (int r = 0; r < 300; r++) {
        csv += std::to_string(r);
        for (int c = 0; c < 4; c++) {
            const std::string v = pieces[random() % 11];
            // The piece with doubled quotes is already escaped and is valid only inside outer
            // quotes. A TAB does not force quoting, so it can turn up in quoted and in plain
            // values.
            const bool mustQuote = v.find_first_of(",\"\r\n") != std::string::npos;
            csv += ",";
            // About a third of the values that need no quotes get them anyway, so both spellings
            // of the same value are read.
            if (mustQuote || random() % 3 == 0)
                csv += "\"" + v + "\"";
            else
                csv += v;
        }
        csv += "\r\n";
    }
    const std::string source = path("people.csv"), qvdata = path("people.qvdata");
    write_file(source, csv);

    // Five source fields give four columns, since street and house are joined with " / ". The
    // expected rows below are joined in the same way.
    DamoExtract e(4, 0, qvdata.c_str(), 5, 0);
    e.add_field(source_field("ID", 0));
    e.add_field(source_field("NAME", 1));
    e.add_field(source_field("NOTE", 2));
    auto* address = new DamoField("ADDRESS");
    address->add_subfield(source_field("street", 3));
    address->add_subfield(source_field("house", 4));
    address->set_concat(" / ");
    e.add_field(address);
    e.csv_file(source.c_str(), ',', 1, 0, '"', 0);
    ASSERT_EQ(e.extract(0, nullptr, 0, &rep_, nullptr, nullptr, 0, 1), 0) << rep_.text();

    const std::string expected = path("python.tsv");
    ASSERT_EQ(
        qv_run_tool({"python3", qv_data_path("damo/csv_values.py"), source, expected}, "", path("py.out")), 0)
        << "python3 failed or is missing";
    std::vector<std::vector<std::string>> rows;
    for (const std::string& line : qv_lines(read_file(expected))) {
        std::vector<std::string> row;
        // Splits at each TAB and keeps empty values, including one at the end of the line: "a",
        // TAB, TAB, "b" gives three entries with an empty one in the middle.
        for (size_t at = 0;;) {
            const size_t tab = line.find('\t', at);
            row.push_back(line.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
            if (tab == std::string::npos) break;
            at = tab + 1;
        }
        // A TAB or line break that came unescaped out of a value would change the number of
        // columns and be caught here.
        ASSERT_EQ(row.size(), 5u) << line;
        rows.push_back({row[0], row[1], row[2], row[3] + " / " + row[4]});
    }
    // 300 data rows and the header, which the Python output still contains.
    ASSERT_EQ(rows.size(), 301u);
    rows.erase(rows.begin());  // the header

    const char* names[] = {"ID", "NAME", "NOTE", "ADDRESS"};
    DastBasePtr b(new DastBase(names, 4, nullptr, nullptr, dir_.c_str(), "utf-8", 0, 0, "1.0", 0, 0));
    for (const char* n : names)
        ASSERT_GE(b->assign(n, "basic|changing|none|original", 10, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, -1, &rep_, 0),
                  0);
    ASSERT_EQ(b->make(qvdata.c_str(), "NONE", nullptr, nullptr, nullptr, &rep_), 0) << rep_.text();
    // One more than the 300 rows. Data row r is looked up below as record r + 1, so the comparison
    // starts at record 1 and leaves out record 0.
    ASSERT_EQ(b->get_num_records(), 301);
    AceAttach arena;
    for (int r = 0; r < 300; r++)
        for (int f = 0; f < 4; f++) {
            DastBaseField* field = b->get_field(f);
            const uint32_t record = static_cast<uint32_t>(r + 1);
            const char* v =
                field->get_record_string(field->get_record_info(record), nullptr, nullptr, &arena, 1);
            ASSERT_NE(v, nullptr);
            ASSERT_EQ(std::string(v), rows[size_t(r)][size_t(f)]) << "record " << r << " field " << f;
        }
}

}  // namespace
