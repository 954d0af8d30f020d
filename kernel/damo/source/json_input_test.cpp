// The JSON and JSON Lines inputs: field texts by the value rule, the error
// correction of missing values and broken lines, headers, construction
// errors, and a generated file read against Python's json module; the JSON
// structure summary of documents and JSON Lines files.
#include "damo/source/json_input.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/test_support.h"
#include "damo/source/json_structure.h"
#include "damo/source/source_test_support.h"

namespace {

using Input = SourceInput;
using Fields = SourceFields;

// The detail of the AceException that f throws ("" when it throws none).
template <class F>
std::string detail_of(F f) {
    try {
        f();
    } catch (const AceException& e) {
        // An exception whose detail is null also gives "", so a result of "" alone does not tell a
        // success from an exception without detail. An exception of another type passes through
        // and fails the test.
        return e.detail ? e.detail : "";
    }
    return "";
}

// The fixture writes each JSON text to a file and opens it through the factories, with the
// fixture's own reporter rep_, whose messages the tests look up afterwards.
class JsonTest : public SourceTest {
  protected:
    // The path string that file() returns is a temporary that lives until the end of the full
    // expression, so its c_str() is valid only while the factory runs. The same holds for lines().
    Input json(const std::string& text, const char* record, std::vector<const char*> paths) {
        return Input(create_damo_json_input(file(text).c_str(), record, paths.data(),
                                            static_cast<int>(paths.size()), &rep_));
    }
    Input lines(const std::string& text, std::vector<const char*> paths) {
        return Input(create_damo_json_lines_input(file(text).c_str(), paths.data(),
                                                  static_cast<int>(paths.size()), &rep_));
    }
};

TEST_F(JsonTest, RecordsAndValueTexts) {
    const Input in = json(R"({"people": [{"name": "a", "tags": ["x", "y"]}]})", "people", {"name", "tags"});
    int64_t n = 0;
    // The result is the length of the texts: "a" has 1 character and "x|y" has 3, which makes 4.
    EXPECT_EQ(in->read_record(&n, 0), 4);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(source_fields(*in), (Fields{"a", "x|y"}));
    EXPECT_TRUE(in->eof());
    EXPECT_EQ(in->read_record(&n, 0), -1);
    // A JSON document has no header line, so read_header answers -1 even though the only record
    // has been read.
    EXPECT_EQ(in->read_header(&n), -1);
    EXPECT_EQ(in->get_source_name(), nullptr);

    // Numbers as their JSON text, booleans as 1 and 0, paths of any kind.
    const Input v =
        json(R"({"r": [{"n": 5, "f": -2.5, "big": 12345678901234, "t": true, "o": {"k": [false, 7]}}]})",
             "r[*]", {"n", "f", "big", "t", "o.k", "keys(o)", "to_string(n)"});
    // The path o.k selects the array [false, 7], whose elements become "0" and "7" and are joined
    // to "0|7". The function keys(o) also gives an array, here with the one element "k", and
    // to_string(n) gives the string "5".
    EXPECT_EQ(records(v.get()), (std::vector<Fields>{{"5", "-2.5", "12345678901234", "1", "0|7", "k", "5"}}));
}

TEST_F(JsonTest, MissingValuesGoToTheCorrection) {
    // Field b is tried in six ways, one per record: null, an object, absent, an array with a null
    // element, a nested array and a plain string. Only the last one converts without marking the
    // field missing.
    const std::string doc =
        R"({"r": [{"a": "1", "b": null}, {"a": "2", "b": {"x": 1}}, {"a": "3"}, {"a": "4", "b": ["p", null]},
                  {"a": "5", "b": [["n"]]}, {"a": "6", "b": "ok"}]})";
    std::vector<int64_t> results;
    const Input strict = json(doc, "r", {"a", "b"});
    const std::vector<Fields> got = records(strict.get(), &results);
    // Without a correction set, each record with a missing field reports -2 and reading goes on
    // with the next one. The last result is 3, the length of "6" plus that of "ok".
    EXPECT_EQ(results, (std::vector<int64_t>{-2, -2, -2, -2, -2, 3}));
    EXPECT_EQ(got[0], (Fields{"1", "<null>"}));
    EXPECT_EQ(got[3], (Fields{"4", "p|"}));  // a null element: empty, but the record is marked

    const Input fill = json(doc, "r", {"a", "b"});
    fill->set_error_correction(DAMO_FILL_FIELDS, "?", nullptr);
    // Filling replaces only fields that have no text. Record 4 is marked because of its null
    // element but already has the text "p|", so it keeps that text and gets no "?".
    EXPECT_EQ(
        records(fill.get()),
        (std::vector<Fields>{{"1", "?"}, {"2", "?"}, {"3", "?"}, {"4", "p|"}, {"5", "?"}, {"6", "ok"}}));
    EXPECT_TRUE(rep_.has("Error correction: Filling missing field(s) in record 1"));

    const Input drop = json(doc, "r", {"a", "b"});
    drop->set_error_correction(DAMO_IGNORE_LINE, nullptr, nullptr);
    // Dropping goes by the mark and not by the text, so record 4 disappears too, although its
    // field b held "p|".
    EXPECT_EQ(records(drop.get()), (std::vector<Fields>{{"6", "ok"}}));
}

TEST_F(JsonTest, ConstructionErrors) {
    const std::string good = file(R"({"r": [], "o": {"a": 1}})");
    const char* paths[] = {"a", "b"};
    // Builds an input and destroys it at once, returning only the error detail. The checks with
    // rfind(text, 0) test for a prefix, because what follows the prefix comes from the parser or
    // the path compiler.
    auto make = [&](const char* f, const char* record, const char* const* p, int n) {
        return detail_of([&] { Input(create_damo_json_input(f, record, p, n, &rep_)); });
    };
    EXPECT_EQ(make("/no/such.json", "r", paths, 2), "Filename /no/such.json does not exist.");
    // A null file name is printed as an empty one, which leaves two blanks between "Filename" and
    // "does".
    EXPECT_EQ(make(nullptr, "r", paths, 2), "Filename  does not exist.");
    EXPECT_EQ(make(good.c_str(), "r", paths, 0), "No source fields are defined.");
    EXPECT_EQ(make(good.c_str(), "", paths, 2), "No record JMESPath defined.");
    const char* emptyFirst[] = {"", "b"};
    EXPECT_EQ(make(good.c_str(), "r", emptyFirst, 2), "No field JMESPaths are defined.");
    // The path "o" is valid and finds a value, but that value is an object and not an array, so it
    // cannot supply records.
    EXPECT_EQ(make(good.c_str(), "o", paths, 2).rfind("Internal Exception: ", 0), 0u);
    EXPECT_EQ(make(good.c_str(), "r[", paths, 2).rfind("Internal Exception: ", 0), 0u);
    const char* badField[] = {"a", "b."};
    // The number in the message counts from 0: "b." is the second path and is reported as field 1.
    EXPECT_EQ(make(good.c_str(), "r", badField, 2).rfind("Internal Exception: field JMESPath 1", 0), 0u);
    const std::string broken = file(R"({"r": [1, )");
    EXPECT_EQ(make(broken.c_str(), "r", paths, 2).rfind("Internal Exception: ", 0), 0u);
    // The brackets are balanced, so only the depth bound can refuse this text. It must act before
    // the nesting of 100000 arrays exhausts the stack.
    const std::string deep = file("{\"r\": " + std::string(100000, '[') + std::string(100000, ']') + "}");
    EXPECT_EQ(make(deep.c_str(), "r", paths, 2).rfind("Internal Exception: ", 0), 0u);
    // An empty record array is an input without records.
    const Input none(create_damo_json_input(good.c_str(), "r", paths, 2, &rep_));
    EXPECT_EQ(records(none.get()).size(), 0u);
}

TEST_F(JsonTest, JsonLines) {
    // The text holds a header array, a record, an empty line, a line of blanks and a second
    // record. Both blank lines must be passed over without giving a record or an error.
    const Input in =
        lines("[\"id\", \"name\"]\n{\"id\": 1, \"name\": \"a\"}\n\n   \n{\"id\": 2, \"name\": true}\n",
              {"id", "name"});
    int64_t n = 0;
    // The header returns its number of fields, 2, and not the length of its texts, which would be
    // 2 + 4 = 6.
    EXPECT_EQ(in->read_header(&n), 2);
    EXPECT_EQ(source_fields(*in), (Fields{"id", "name"}));
    std::vector<int64_t> results;
    EXPECT_EQ(records(in.get(), &results), (std::vector<Fields>{{"1", "a"}, {"2", "1"}}));
    // A JSON Lines record returns the length of its line without the newline. The texts "1" and
    // "a" alone would give 2.
    EXPECT_EQ(results[0], 22);  // the line's length
    EXPECT_TRUE(in->eof());

    // A header of another width than the paths is refused with a report.
    const Input wide = lines("[\"a\", \"b\", \"c\"]\n", {"a", "b"});
    // The header has three names but only two paths were given, so it is refused with -1, and the
    // report names the width that was found.
    EXPECT_EQ(wide->read_header(&n), -1);
    EXPECT_TRUE(rep_.has("3 fields"));
    // A first line that is no array is no header.
    const Input plain = lines("{\"a\": \"x\"}\n", {"a"});
    // The result 0 means that there is no header, as distinct from -1 for a header that does not
    // fit.
    EXPECT_EQ(plain->read_header(&n), 0);

    // A line that is no JSON cannot be filled, only dropped.
    const std::string bad = "{\"a\": \"1\"}\nnot json\n{\"a\": \"3\"}\n";
    const Input fill = lines(bad, {"a"});
    fill->set_error_correction(DAMO_FILL_FIELDS, "?", nullptr);
    results.clear();
    records(fill.get(), &results);
    // The broken line has no fields that could be filled, so it still reports -2 while filling is
    // on. The lines around it are read as usual.
    EXPECT_EQ(results[1], -2);
    const Input drop = lines(bad, {"a"});
    drop->set_error_correction(DAMO_IGNORE_LINE, nullptr, nullptr);
    EXPECT_EQ(records(drop.get()), (std::vector<Fields>{{"1"}, {"3"}}));

    // Construction failures.
    const char* p[] = {"a"};
    EXPECT_THROW(Input(create_damo_json_lines_input("", p, 1, &rep_)), AceException);
    EXPECT_TRUE(rep_.has("No input file defined"));
    EXPECT_THROW(Input(create_damo_json_lines_input(path("missing").c_str(), p, 1, &rep_)), AceException);
    EXPECT_TRUE(rep_.has("Error while trying to open input file."));
    // The filter expression is left open, so compiling the path fails at construction, before a
    // line is read.
    const char* badPath[] = {"a[?"};
    EXPECT_THROW(Input(create_damo_json_lines_input(file("{}\n").c_str(), badPath, 1, &rep_)), AceException);
}

// A record whose only field is null is a record of filled fields, not an
// empty one (a read result of 0 makes the extraction skip it).
TEST_F(JsonTest, FilledRecordsAreNeverEmpty) {
    struct Case {
        const char* fill;
        std::vector<int64_t> results;
    };
    // The records hold null, "a" and "". Only the null is filled: "-fill-" gives length 6. The
    // string "" is a text and not a missing value, so it stays empty, and its record returns the
    // number of fields, 1, in place of 0. The fill text "" gives 1 for the same reason.
    const Case cases[] = {{"", {1, 1, 1}}, {"?", {1, 1, 1}}, {"-fill-", {6, 1, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fill);
        const Input in = json(R"({"r": [{"n": null}, {"n": "a"}, {"n": ""}]})", "r", {"n"});
        in->set_error_correction(DAMO_FILL_FIELDS, c.fill, nullptr);
        std::vector<int64_t> results;
        EXPECT_EQ(records(in.get(), &results), (std::vector<Fields>{{c.fill}, {"a"}, {""}}));
        EXPECT_EQ(results, c.results);
    }
}

// A NUL byte after a complete document (or anywhere) is refused by both
// inputs; the parser alone stops there and takes "123" NUL as 123.
TEST_F(JsonTest, NulBytesAreRefused) {
    // The NUL needs a std::string with an explicit length, because a string literal used as a C
    // string would end there. The three cases put it after the document, before further text, and
    // inside a string value.
    const std::string nul(1, '\0');
    const std::string cases[] = {"[{\"n\": \"a\"}]" + nul, "[{\"n\": \"a\"}]" + nul + "junk",
                                 "[{\"n\": \"a" + nul + "\"}]"};
    const char* p[] = {"n"};
    for (const std::string& text : cases) {
        SCOPED_TRACE(text.size());
        // The path "@" selects the document itself, so the top-level array supplies the records.
        const std::string d = detail_of([&] { json(text, "@", {"n"}); });
        EXPECT_EQ(d.rfind("Internal Exception: ", 0), 0u) << d;
        EXPECT_NE(d.find("NUL byte"), std::string::npos) << d;
        const Input in(create_damo_json_lines_input(file(text + "\n{\"n\": \"b\"}\n").c_str(), p, 1, &rep_));
        std::vector<int64_t> results;
        records(in.get(), &results);
        EXPECT_EQ(results.front(), -2);  // the line is no JSON
        // The good line after the refused one is still read. Its length, {"n": "b"}, is 10.
        EXPECT_EQ(results.back(), 10);
    }
    // The number 123 is no array of records either, so finding "NUL byte" in the message shows
    // that the text is refused before the record path is applied.
    EXPECT_NE(detail_of([&] { json("123" + nul, "@", {"n"}); }).find("NUL byte"),
              std::string::npos);
}

// A generated file read by both inputs against Python's json module.
TEST_F(JsonTest, GeneratedRecordsAgreeWithPython) {
    // The fixed seed makes mt19937 give the same numbers in each run, so a mismatch with Python
    // can be reproduced.
    std::mt19937 rng(73);
    const char* words[] = {"a", "\\u00e4\\u00f6", "tab\\there",     "q\\\"uote",
                           "",  "slash\\\\",      "\\ud83d\\ude00", "x y"};
    auto word = [&] { return std::string("\"") + words[rng() % 8] + "\""; };
    auto value = [&]() -> std::string {
        switch (rng() % 7) {
            case 0:
                return std::to_string(static_cast<int>(rng() % 2001) - 1000);
            case 1:
                // A fraction of .25 is exact in binary, so both sides can print the same digits
                // and the comparison does not depend on rounding.
                return std::to_string(static_cast<int>(rng() % 100)) + ".25";
            case 2:
                return rng() % 2 ? "true" : "false";
            case 3:
                return "null";
            case 4:
                // The trailing null makes the joined text end in "|", for example "a|3|", and
                // marks the field missing while it still has a text.
                return "[" + word() + ", " + std::to_string(rng() % 9) + ", null]";
            case 5:
                return "{\"k\": 1}";
            default:
                return word();
        }
    };
    std::string jsonl, doc = "{\"records\": [";
    for (int i = 0; i < 300; i++) {
        std::string rec = "{\"id\": " + std::to_string(i);
        // Each of these members is left out when the draw is 0, about one time in eight, while id
        // is present in each record. This covers absent members as well as null ones.
        for (const char* k : {"name", "tags", "score", "flag"})
            if (rng() % 8) rec += std::string(", \"") + k + "\": " + value();
        rec += "}";
        jsonl += rec + "\n";
        doc += (i ? ", " : "") + rec;
    }
    doc += "]}";
    const std::vector<const char*> paths = {"id", "name", "tags", "score", "flag"};
    // Kind 0 reads the JSON Lines file and kind 1 the single document. Both hold the same records,
    // so each input is checked on the same values.
    for (int kind = 0; kind < 2; kind++) {
        SCOPED_TRACE(kind);
        const Input in = kind ? json(doc, "records", paths) : lines(jsonl, paths);
        // The name is taken after the input was made, so that it is the file just written and
        // Python reads the same data.
        const std::string fileName = last_file();
        // The fill text is the two characters \N, which none of the generated words contain, so a
        // filled field cannot be confused with an empty string.
        in->set_error_correction(DAMO_FILL_FIELDS, "\\N", nullptr);
        std::string mine;
        for (const Fields& f : records(in.get())) {
            for (size_t i = 0; i < f.size(); i++) mine += (i ? "\t" : "") + f[i];
            mine += "\n";
        }
        int status = 0;
        const std::vector<std::string> theirs =
            qv_run_lines({"python3", qv_data_path("damo/json_fields.py"), fileName,
                          kind ? "document" : "lines", "id", "name", "tags", "score", "flag"},
                         &status);
        // ASSERT stops the test here, since comparing with the output of a failed Python run would
        // only add misleading differences.
        ASSERT_EQ(status, 0) << "python3 failed or is missing";
        EXPECT_EQ(qv_lines(mine), theirs);
    }
}

// ---- Structure ----

std::vector<std::string> entries(DamoJsonBase& s) {
    DamoJsonEntry* list;
    const int n = s.get_node_list(&list);
    std::vector<std::string> out;
    for (int i = 0; i < n; i++)
        out.push_back(std::to_string(list[i].depth) + " " + (list[i].name ? list[i].name : "<none>") + " " +
                      (list[i].value ? list[i].value : "<none>"));
    return out;
}

TEST_F(JsonTest, StructureOfDocuments) {
    // Each document comes with its entries as "depth name value". Quoted names sort before plain
    // ones because '"' is a lower byte than the letters, and the empty key comes first of all. In
    // {"m": [["x"], ["y"]]} the outer array merges into m[*] while the inner one stays as its own
    // "[*]" entry.
    struct Case {
        const char* doc;
        std::vector<std::string> want;
    } const cases[] = {
        {R"({"tags": ["x", "y"]})", {"0 docRoot <none>", "1 tags x|y"}},
        {R"({"people": [{"name": "a"}, {"name": "b"}]})",
         {"0 docRoot <none>", "1 people[*] <none>", "2 name a"}},
        {R"({"b": 1, "a": true, "2nd name": "v", "q\"k": null, "": "e"})",
         {"0 docRoot <none>", "1 <none> e", "1 \"2nd name\" v", "1 \"q\\\"k\" null", "1 a true", "1 b 1"}},
        {R"(["s", "t"])", {"0 docRoot <none>", "1 [*] s|t"}},
        {R"({"m": [["x"], ["y"]], "e": {"f": ""}})",
         {"0 docRoot <none>", "1 e <none>", "2 f <none>", "1 m[*] <none>", "2 [*] x"}},
        {R"({"a": [{"v": ["p", "q"]}, {"v": ["r"]}]})", {"0 docRoot <none>", "1 a[*] <none>", "2 v p|q"}},
        {R"({})", {"0 docRoot <none>"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.doc);
        DamoJson s;
        ASSERT_EQ(s.init(file(c.doc).c_str()), 0);
        ASSERT_EQ(s.get_structure(), 0);
        EXPECT_EQ(entries(s), c.want);
        ASSERT_EQ(s.get_structure(), 0);  // built again, not added to
        EXPECT_EQ(entries(s), c.want);
    }
    DamoJson bad;
    // DamoJson answers 0 here, whereas DamoJsonLines returns -1 from get_structure before a
    // successful init.
    EXPECT_EQ(bad.get_structure(), 0);  // not initialised: the root alone
    EXPECT_EQ(entries(bad).size(), 1u);
    EXPECT_EQ(bad.init(file("{\"a\": ").c_str()), -1);
    EXPECT_EQ(bad.init(path("none").c_str()), -1);
    EXPECT_EQ(bad.init(""), -1);
}

TEST_F(JsonTest, StructureOfJsonLines) {
    const std::string f = file(
        "{\"k\": \"first\", \"n\": [\"a\"]}\n  \n{\"k\": \"second\", \"n\": [\"b\"], \"z\": 1}\n"
        "{\"w\": \"third\"}\n");
    DamoJsonLines all;
    ASSERT_EQ(all.init(f.c_str(), 100), 0);
    ASSERT_EQ(all.get_structure(), 0);
    // Later lines add only new names: k keeps "first" and n keeps "a" from the first line, while z
    // and w join from the second and third documents. The entries come in name order and not in
    // the order of the lines.
    EXPECT_EQ(entries(all),
              (std::vector<std::string>{"0 docRoot <none>", "1 k first", "1 n a", "1 w third", "1 z 1"}));
    ASSERT_EQ(all.get_structure(), 0);  // at the end only the root remains
    EXPECT_EQ(entries(all), (std::vector<std::string>{"0 docRoot <none>"}));
    // A limit of 0 behaves like 1, because the limit is tested only after a document has been
    // taken in.
    for (int max : {0, 1}) {
        DamoJsonLines one;
        ASSERT_EQ(one.init(f.c_str(), max), 0);
        ASSERT_EQ(one.get_structure(), 0);
        EXPECT_EQ(entries(one), (std::vector<std::string>{"0 docRoot <none>", "1 k first", "1 n a"}));
        ASSERT_EQ(one.get_structure(), 0);  // the next line
        // Entry 0 is the root, so entry 1 is the first member. The line of blanks between the two
        // documents is skipped and does not use up the call.
        EXPECT_EQ(entries(one)[1], "1 k second");
    }
    // The first line is valid and the second is not. Opening succeeds because init parses nothing,
    // and the error appears only in get_structure, as an exception and not as -1.
    DamoJsonLines broken;
    ASSERT_EQ(broken.init(file("{\"a\": \"x\"}\n{oops\n").c_str(), 10), 0);
    EXPECT_THROW(broken.get_structure(), AceException);
    EXPECT_EQ(broken.init(path("none").c_str(), 1), -1);
}

}  // namespace
