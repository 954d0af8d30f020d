// The XML input: records and fields by XPath against xmllint and Python's
// xml.etree, missing fields, blanks for control characters, construction and
// reading errors, external entities; the XML examiner.
#include "damo/source/xml_input.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/test_support.h"
#include "damo/source/source_test_support.h"

namespace {

using Input = SourceInput;
using Fields = SourceFields;

class XmlTest : public SourceTest {
  protected:
    Input xml(const std::string& f, const char* record, std::vector<const char*> paths,
              std::vector<const char*> ns = {}) {
        return Input(create_damo_xml_input(f.c_str(), record, paths.data(), static_cast<int>(paths.size()),
                                           ns.data(), static_cast<int>(ns.size()), &rep_));
    }
};

const char* kDoc =
    "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
    "<a><r id=\"1\"><name>x</name><v>p</v><v>q</v><v>r</v></r>\n"
    "<other><r id=\"9\"><name>not a record</name></r></other>\n"
    "<r id=\"2\"><v>line\none</v></r></a>\n";

TEST_F(XmlTest, RecordsFieldsAndMissingValues) {
    const std::string f = file(kDoc);
    std::vector<int64_t> results;
    const Input in = xml(f, "/a/r", {"name", "@id", "v", ""});
    EXPECT_EQ(in->get_source_name(), f);
    EXPECT_FALSE(in->eof());
    const std::vector<Fields> got = records(in.get(), &results);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], (Fields{"x", "1", "p|q|r", ""}));
    EXPECT_EQ(results[0], 7);
    // The second record has no name: it goes to the correction; the line
    // feed became a blank.
    EXPECT_EQ(results[1], -2);
    EXPECT_EQ(got[1], (Fields{"<null>", "2", "line one", ""}));
    EXPECT_TRUE(in->eof());

    const Input fill = xml(f, "/a/r", {"name", "@id"});
    fill->set_error_correction(DAMO_FILL_FIELDS, "-", nullptr);
    EXPECT_EQ(records(fill.get()), (std::vector<Fields>{{"x", "1"}, {"-", "2"}}));
    const Input drop = xml(f, "/a/r", {"name", "@id"});
    drop->set_error_correction(DAMO_IGNORE_LINE, nullptr, nullptr);
    results.clear();
    EXPECT_EQ(records(drop.get(), &results), (std::vector<Fields>{{"x", "1"}}));
    EXPECT_EQ(results, (std::vector<int64_t>{2}));

    // Every r at any depth, and XPath values that are no node sets.
    const Input any = xml(f, "//r", {"@id", "count(v)", "name = 'x'"});
    EXPECT_EQ(records(any.get()),
              (std::vector<Fields>{{"1", "3", "true"}, {"9", "0", "false"}, {"2", "1", "false"}}));

    EXPECT_THROW(in->set_part(0, 2), AceException);
    int64_t n;
    EXPECT_EQ(in->read_header(&n), -1);
}

TEST_F(XmlTest, JoinedTextsAgreeWithXmllint) {
    const std::string f = file(kDoc);
    const Input in = xml(f, "/a/r", {"v"});
    in->set_error_correction(DAMO_FILL_FIELDS, "", nullptr);
    const std::vector<Fields> got = records(in.get());
    for (size_t k = 0; k < got.size(); k++) {
        int status = 0;
        std::vector<std::string> lines =
            qv_run_lines({"xmllint", "--xpath", "/a/r[" + std::to_string(k + 1) + "]/v/text()", f}, &status);
        ASSERT_EQ(status, 0) << "xmllint failed or is missing";
        std::string joined;
        for (size_t i = 0; i < lines.size(); i++) joined += (i ? "|" : "") + lines[i];
        if (k == 1) joined = "line one";  // xmllint keeps the line feed that the input blanks
        EXPECT_EQ(got[k][0], joined);
    }
}

TEST_F(XmlTest, GeneratedFileAgreesWithPython) {
    std::mt19937 rng(103);
    const char* texts[] = {"plain",
                           "a &amp; b",
                           "&lt;tag&gt;",
                           "caf\xC3\xA9",
                           "&#233;t&#xE9;",
                           "two\nlines",
                           "<![CDATA[cd <x>]]>",
                           "tab\there",
                           ""};
    std::string doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a>\n";
    for (int i = 0; i < 200; i++) {
        doc += "<r";
        if (rng() % 6) doc += " id=\"" + std::to_string(i) + (rng() % 5 ? "" : " &amp; more") + "\"";
        doc += ">";
        if (rng() % 5) doc += std::string("<name>") + texts[rng() % 9] + "</name>";
        for (unsigned v = rng() % 4; v > 0; v--) doc += std::string("<v>") + texts[rng() % 9] + "</v>";
        doc += rng() % 3 ? "</r>\n" : "</r>";
    }
    doc += "</a>\n";
    const std::string f = file(doc);
    const Input in = xml(f, "/a/r", {"name", "@id", "v"});
    in->set_error_correction(DAMO_FILL_FIELDS, "\\N", nullptr);
    std::vector<std::string> mine;
    for (const Fields& r : records(in.get())) mine.push_back(r[0] + "\t" + r[1] + "\t" + r[2]);
    int status = 0;
    const std::vector<std::string> theirs =
        qv_run_lines({"python3", qv_data_path("damo/xml_fields.py"), f}, &status);
    ASSERT_EQ(status, 0) << "python3 failed or is missing";
    EXPECT_EQ(mine, theirs);
}

TEST_F(XmlTest, ConstructionAndReadingErrors) {
    const std::string f = file(kDoc);
    auto detail = [&](auto make) -> std::string {
        try {
            make();
        } catch (const AceException& e) {
            EXPECT_STREQ(e.condition, "Cannot instantiate XML input reader");
            return e.detail ? e.detail : "";
        }
        return "<no exception>";
    };
    EXPECT_EQ(detail([&] { xml(f, "", {"name"}); }), "Record XPath must not be empty.");
    EXPECT_EQ(detail([&] {
                  xml(f, "/a/r", {"name"}, {"p", "urn:a", "q"});
              }),
              "XPath namespace list has 3 elements but an even number is required.");
    EXPECT_EQ(detail([&] { xml(path("none.xml"), "/a/r", {"name"}); }),
              "XML input file '" + path("none.xml") + "' does not exist");
    EXPECT_NE(detail([&] { xml(f, "/a/r[", {"name"}); }), "<no exception>");
    EXPECT_NE(detail([&] { xml(f, "/a/r", {"name", "@@"}); }), "<no exception>");
    // An undeclared prefix: the library's own text.
    EXPECT_EQ(detail([&] { xml(f, "/a/q:r", {"name"}); }), "Undefined namespace prefix");
    try {
        records(xml(f, "/a/r", {"q:name"}).get());
        ADD_FAILURE() << "no exception";
    } catch (const AceException& e) {
        EXPECT_STREQ(e.detail, "Undefined namespace prefix");
    }

    // Namespaces registered from the list select prefixed records.
    const std::string nsDoc = file("<a xmlns=\"urn:d\" xmlns:k=\"urn:k\"><r k:id=\"7\"><k:n>v</k:n></r></a>");
    const Input ns = xml(nsDoc, "/d:a/d:r", {"@k:id", "k:n"}, {"d", "urn:d", "k", "urn:k"});
    EXPECT_EQ(records(ns.get()), (std::vector<Fields>{{"7", "v"}}));

    // Malformed XML fails the read that meets it with the library's text
    // (the reader parses ahead, so the fault stands well behind the first
    // records).
    std::string text = "<a>";
    for (int i = 0; i < 2000; i++) text += "<r><name>x</name></r>\n";
    const std::string broken = file(text + "<r><name>y</r></a>");
    const Input in = xml(broken, "/a/r", {"name"});
    int64_t n;
    EXPECT_EQ(in->read_record(&n, 0), 1);
    try {
        while (in->read_record(&n, 0) == 1) {
        }
        ADD_FAILURE() << "no exception";
    } catch (const AceException& e) {
        ASSERT_NE(e.detail, nullptr);
        EXPECT_EQ(std::string(e.detail).find('\n'), std::string::npos);
    }
    const std::string garbage = file("not xml at all");
    EXPECT_THROW(xml(garbage, "/a/r", {"name"}), AceException);
}

// The value of field 0 of every record a record XPath selects.
std::vector<std::string> first_fields(DamoInput* in) {
    std::vector<std::string> out;
    int64_t n = 0;
    while (in->read_record(&n, 0) != -1) out.push_back(in->field(0) ? in->field(0) : "<null>");
    return out;
}

// Record XPaths that look at the records before the current one see them
// still there, and never the records the parser has read ahead.
TEST_F(XmlTest, RecordXPathsSeeTheDocumentAsFarAsRead) {
    const std::string small = file(
        "<l><h first=\"2\"/><r id=\"1\"/>\n<r id=\"2\"/>\n<x/><r id=\"3\"/>\n<r id=\"4\"><r id=\"5\"/></r></l>");
    struct Case {
        const char* record;
        std::vector<std::string> ids;
    };
    const Case cases[] = {
        {"/l/r", {"1", "2", "3", "4"}},
        {"//r", {"1", "2", "3", "4"}},  // a record's subtree is passed with it
        {"/l/r[1]", {"1"}},
        {"/l/r[2]", {"2"}},
        {"/l/r[3]", {"3"}},
        {"/l/r[position() > 1]", {"2", "3", "4"}},
        {"/l/r[preceding-sibling::r]", {"2", "3", "4"}},
        {"/l/r[preceding-sibling::*[1][self::x]]", {"3"}},
        {"/l/r[count(../r) = 2]", {"2"}},
        {"/l/r[@id = /l/h/@first]", {"2"}},
        // Each record is the last one read when the reader meets it.
        {"/l/r[last()]", {"1", "2", "3", "4"}},
        {"/l/r[not(following-sibling::r)]", {"1", "2", "3", "4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        const Input in = xml(small, c.record, {"@id"});
        EXPECT_EQ(first_fields(in.get()), c.ids);
    }

    // Field XPaths that leave the record see the records before it.
    const Input before = xml(small, "/l/r", {"preceding-sibling::r[1]/@id", "count(/l/r)"});
    before->set_error_correction(DAMO_FILL_FIELDS, "-", nullptr);
    EXPECT_EQ(records(before.get()),
              (std::vector<Fields>{{"-", "1"}, {"1", "2"}, {"2", "3"}, {"3", "4"}}));

    // Far more records than the parser reads ahead of the reader.
    std::string text = "<l>";
    const int n = 1000;
    for (int i = 1; i <= n; i++) text += "<r id=\"" + std::to_string(i) + "\"><v>" + std::to_string(i) + "</v></r>\n";
    const std::string big = file(text + "</l>");
    EXPECT_EQ(first_fields(xml(big, "/l/r[last()]", {"v"}).get()).size(), size_t(n));
    EXPECT_EQ(first_fields(xml(big, "/l/r[1]", {"v"}).get()), std::vector<std::string>{"1"});
    EXPECT_EQ(first_fields(xml(big, "/l/r[900]", {"v"}).get()), std::vector<std::string>{"900"});
    EXPECT_EQ(first_fields(xml(big, "/l/r", {"v"}).get()).size(), size_t(n));
}

// Field XPaths selecting nodes of every kind: namespace nodes and the
// document node are not elements in the library's memory.
TEST_F(XmlTest, NodesOfEveryKindGiveTheirText) {
    const std::string f = file(
        "<!DOCTYPE l [<!ENTITY x \"text\">]><l xmlns:p=\"urn:p\"><r><!--note--><?pi data?>t</r></l>");
    const Input in = xml(f, "/l/r", {"namespace::p", "/", "comment()", "processing-instruction()", "text()"});
    EXPECT_EQ(records(in.get()), (std::vector<Fields>{{"urn:p", "", "note", "data", "t"}}));
}

// A record whose fields are all missing is a record of filled fields.
TEST_F(XmlTest, RecordsOfMissingFieldsAreFilled) {
    const std::string f = file("<l><r/><r><n>a</n></r><r><m>b</m></r></l>");
    const Input in = xml(f, "/l/r", {"n", "m"});
    in->set_error_correction(DAMO_FILL_FIELDS, "", nullptr);
    std::vector<int64_t> results;
    EXPECT_EQ(records(in.get(), &results), (std::vector<Fields>{{"", ""}, {"a", ""}, {"", "b"}}));
    EXPECT_EQ(results, (std::vector<int64_t>{2, 2, 2}));  // the corrected number of fields
}

// An internal entity reads as its text in node texts as in string values;
// the text entity references stand for is bounded.
TEST_F(XmlTest, EntityTextsAgreeAndAreBounded) {
    const std::string f = file(
        "<!DOCTYPE l [<!ENTITY x \"text\"><!ENTITY y \"[&x;&x;]\"><!ENTITY e \"<b>in</b>\">]>\n"
        "<l><r a=\"1&x;2\"><n>&x;</n><m>a&y;b<i/>c</m><c><![CDATA[cd]]>&x;</c><e>&e;</e></r></l>");
    const Input in = xml(f, "/l/r", {"n", "string(n)", "m", "string(m)", "@a", "c", "e", "string(e)"});
    EXPECT_EQ(records(in.get()),
              (std::vector<Fields>{{"text", "text", "a[texttext]b", "a[texttext]bc", "1text2", "cd", "", "in"}}));
    DamoXml examiner(f.c_str());
    EXPECT_EQ(examiner.get_schema({}).at("__content @a"), std::set<std::string>{"1text2"});

    // One entity of 50,000 bytes referenced 50,000 times: 2.5 GB of text from
    // a 2.5 MB file is refused before any XPath expands it.
    const std::string name = "e" + std::string(47, 'n');
    std::string bomb = "<!DOCTYPE l [<!ENTITY " + name + " \"" + std::string(50000, 'x') + "\">]>\n<l><r>";
    for (int i = 0; i < 50000; i++) bomb += "&" + name + ";";
    const std::string big = file(bomb + "</r></l>");
    for (const char* field : {"string(.)", "."}) {
        SCOPED_TRACE(field);
        try {
            records(xml(big, "/l/r", {field}).get());
            ADD_FAILURE() << "not refused";
        } catch (const AceException& e) {
            ASSERT_NE(e.detail, nullptr);
            // Ten times the file's size of about 2.5 MB.
            EXPECT_EQ(std::string(e.detail).rfind("The XML document's entity references stand for more than 25", 0),
                      0u)
                << e.detail;
        }
    }
    // The same in an attribute, for the examiner too.
    std::string attr = "<!DOCTYPE l [<!ENTITY e \"" + std::string(50000, 'x') + "\">]>\n<l><r a=\"";
    for (int i = 0; i < 50000; i++) attr += "&e;";
    const std::string big2 = file(attr + "\"/></l>");
    EXPECT_THROW(records(xml(big2, "/l/r", {"@a"}).get()), AceException);
    EXPECT_THROW(DamoXml(big2.c_str()).get_schema({}), AceException);
    // Small documents may expand to 1 MiB.
    std::string fine = "<!DOCTYPE l [<!ENTITY e \"" + std::string(1000, 'y') + "\">]>\n<l><r>";
    for (int i = 0; i < 900; i++) fine += "&e;";
    const Input ok = xml(file(fine + "</r></l>"), "/l/r", {"string-length(.)"});
    EXPECT_EQ(records(ok.get()), (std::vector<Fields>{{"900000"}}));
}

TEST_F(XmlTest, ExternalEntitiesAreNeverRead) {
    const std::string secret = path("secret.txt");
    write_file(secret, "TOP-SECRET-TEXT");
    write_file(path("ext.dtd"), "<!ENTITY dtdent SYSTEM \"file://" + secret + "\">");
    const std::string f =
        file("<?xml version=\"1.0\"?>\n<!DOCTYPE a SYSTEM \"ext.dtd\" [\n<!ENTITY x SYSTEM \"file://" +
             secret + "\">\n]>\n<a><r><n>&x;</n><m>k&x;</m></r></a>\n");
    std::string all;
    try {
        const Input in = xml(f, "/a/r", {"n", "m", "string(.)"});
        in->set_error_correction(DAMO_FILL_FIELDS, "", nullptr);
        for (const Fields& r : records(in.get()))
            for (const std::string& s : r) all += s + "\n";
    } catch (const AceException& e) {
        all += e.detail ? e.detail : "";
    }
    EXPECT_EQ(all.find("TOP-SECRET"), std::string::npos) << all;
    DamoXml x(f.c_str());
    for (const auto& [key, set] : x.get_schema({}))
        for (const std::string& s : set) EXPECT_EQ(s.find("TOP-SECRET"), std::string::npos);
}

TEST_F(XmlTest, Examiner) {
    const std::string f = file(
        "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
        "<r xmlns=\"urn:d\" xmlns:k=\"urn:k\"><k:item code=\"c1\">first</k:item><k:item "
        "code=\"c2\">second</k:item>"
        "<plain xmlns:z=\"urn:z\"/></r>");
    DamoXml x(f.c_str());
    std::string enc;
    ASSERT_TRUE(x.get_encoding(&enc));
    EXPECT_EQ(enc, "ISO-8859-1");
    EXPECT_EQ(x.get_namespaces(), (std::vector<std::string>{"", "urn:d", "k", "urn:k", "z", "urn:z"}));
    const auto schema = x.get_schema({"k", "urn:k"});
    using Set = std::set<std::string>;
    EXPECT_EQ(schema.at(":docRoot"), Set{"r"});
    EXPECT_EQ(schema.at("r"), (Set{"k:item", "plain"}));
    EXPECT_EQ(schema.at("k:item"), Set{"@code"});
    EXPECT_EQ(schema.at("__content @code"), Set{"c1"});
    EXPECT_EQ(schema.at("__content k:item"), Set{"first"});
    EXPECT_EQ(schema.at("plain"), Set{});

    DamoXml none(file("<a/>").c_str());
    EXPECT_FALSE(none.get_encoding(&enc));
    DamoXml bad(file("<a><b></a>").c_str());
    EXPECT_THROW(bad.get_schema({}), AceException);
}

}  // namespace
