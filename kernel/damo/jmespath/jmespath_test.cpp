// JMESPath: a table of expressions with their values written from the
// language's rules, error kinds, bounds, and a comparison with the Python
// jmespath module over fixture documents for that table and for the
// expression corpus of the Go jmespath package (where installed).
#include "damo/jmespath/jmespath.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ace/core/test_support.h"

namespace {

using Json = DamoJson_t;

// Compiles expr anew for each call and evaluates it at once, so no compiled expression is shared
// between tests. Nothing is caught here: a failure in either step reaches the caller, which
// error_kind relies on.
Json run(const std::string& expr, const Json& doc) {
    return DamoJmesPath(expr).search(doc);
}

// The error kind of evaluating expr on doc; "" when it succeeds.
std::string error_kind(const std::string& expr, const Json& doc) {
    // Only DamoJmesPathError becomes a kind. An exception of another type passes through and fails
    // the test that called this.
    try {
        run(expr, doc);
    } catch (const DamoJmesPathError& e) {
        return e.kind;
    }
    return "";
}

const char* kDoc = R"({
  "foo": {"bar": {"baz": "correct"}, "qux": [0, 1, 2, 3, 4, 5], "empty": []},
  "people": [{"name": "b", "age": 30, "tags": ["x"]}, {"name": "a", "age": 50},
             {"name": "c", "age": 40, "tags": ["y", "z"]}],
  "nested": [[1, 2], [3, [4, 5]], 6],
  "obj": {"k1": {"v": 1}, "k2": {"v": 2}, "k3": {"w": 3}},
  "mixed": [1, "a", null, true, {"v": 1}],
  "s": "h\u00e9llo", "t": true, "f": false, "z": null, "n": -2.5, "i": 7,
  "a-b": 1, "": "empty key"
})";

// One row of the table. Some rows turn on how tightly an operator binds: !foo.empty is
// (!foo).empty, a field of false and so null, while !(foo.empty) is true because an empty array
// counts as false. Likewise people[*].name[0] indexes each name, gets null for each string and
// drops it, leaving an empty list, while the pipe form takes the first name.
struct Case {
    const char* expr;
    // Empty text stands for the whole document, as in the row for @. An expected empty string is
    // therefore written as JSON, with its two quote marks.
    const char* expected;  // JSON text
    // False where the Python module raises its own TypeError instead of the
    // null that the language gives for values that do not order.
    bool python = true;
};

// Every rule of the grammar and every function with the values its
// definition gives.
const Case kCases[] = {
    // identifiers, quoted identifiers, sub-expressions
    {"foo.bar.baz", R"("correct")"},
    {"foo.bar.missing", "null"},
    {"foo.qux.bar", "null"},
    {R"("a-b")", "1"},
    {R"("")", R"("empty key")"},
    {R"(foo."bar".baz)", R"("correct")"},
    {R"("f\u006fo".bar.baz)", R"("correct")"},
    // index and slices
    {"foo.qux[0]", "0"},
    {"foo.qux[-1]", "5"},
    {"foo.qux[6]", "null"},
    {"foo.qux[-7]", "null"},
    {"foo.qux[1:3]", "[1,2]"},
    {"foo.qux[::2]", "[0,2,4]"},
    {"foo.qux[::-1]", "[5,4,3,2,1,0]"},
    {"foo.qux[-2:]", "[4,5]"},
    {"foo.qux[:-4]", "[0,1]"},
    {"foo.qux[10:]", "[]"},
    {"foo.qux[5:0:-2]", "[5,3,1]"},
    {"foo.bar[0:1]", "null"},
    {"foo.qux[1:3].bar", "[]"},
    // projections
    {"people[*].name", R"(["b","a","c"])"},
    {"people[].tags[]", R"(["x","y","z"])"},
    {"people[*].tags", R"([["x"],["y","z"]])"},
    {"people[*].tags[0]", R"(["x","y"])"},
    {"obj.*.v", "[1,2]"},
    {"obj.*", R"([{"v":1},{"v":2},{"w":3}])"},
    {"*.bar.baz", R"(["correct"])"},
    {"nested[]", "[1,2,3,[4,5],6]"},
    {"nested[][]", "[1,2,3,4,5,6]"},
    {"foo.bar[*]", "null"},
    {"foo.bar.*.x", "[]"},
    {"people[?age > `35`].name", R"(["a","c"])"},
    {"people[?name == 'a'].age", "[50]"},
    {"people[?tags].name", R"(["b","c"])"},
    {"people[?!tags].name", R"(["a"])"},
    {"people[?age >= `40` && age < `50`].name", R"(["c"])"},
    {"people[?age < `35` || name == 'c'].name", R"(["b","c"])"},
    {"mixed[?@ == `1`]", "[1]"},
    {"mixed[?@ != `null`] | length(@)", "4"},
    {"people[?tags][]", R"([{"name":"b","age":30,"tags":["x"]},{"name":"c","age":40,"tags":["y","z"]}])"},
    // pipes stop projections
    {"people[*].name | [0]", R"("b")"},
    {"people[*].name[0]", "[]"},
    {"foo | bar | baz", R"("correct")"},
    // multi-select lists and hashes
    {"foo.bar.[baz, missing]", R"(["correct",null])"},
    {"people[0].{n: name, a: age}", R"({"n":"b","a":30})"},
    {"people[*].[name, age][]", R"(["b",30,"a",50,"c",40])"},
    {"z.[a]", "null"},
    {"z.{a: a}", "null"},
    {"[i, t]", "[7,true]"},
    {"{\"x y\": i}", R"({"x y":7})"},
    // literals, raw strings
    {"`[1, {\"a\": 2}]`", R"([1,{"a":2}])"},
    {"`\"back\\`quote\"`", R"("back`quote")"},
    {"'raw\\'s \\n'", R"("raw's \\n")"},
    {"`foo`", R"("foo")"},
    // comparisons, and/or/not, truth
    {"i == `7.0`", "true"},
    {"t == `1`", "false"},
    {"obj.k1 == `{\"v\": 1}`", "true"},
    {"`[1,2]` == `[2,1]`", "false"},
    {"`{\"a\":1,\"b\":2}` == `{\"b\":2,\"a\":1}`", "true"},
    {"i < `10`", "true"},
    {"'a' < 'b'", "true"},
    {"i < 'b'", "null", false},
    {"t < f", "null"},
    {"f || z || 'x'", R"("x")"},
    {"foo.empty || 'dflt'", R"("dflt")"},
    {"t && i", "7"},
    {"'' && i", R"("")"},
    {"!foo.empty", "null"},
    {"!(foo.empty)", "true"},
    {"!i", "false"},
    {"@", ""},  // the document itself, checked below
    // functions
    {"abs(n)", "2.5"},
    {"abs(`-3`)", "3"},
    {"avg(foo.qux)", "2.5"},
    {"avg(foo.empty)", "null"},
    {"ceil(`1.2`)", "2"},
    {"floor(n)", "-3"},
    {"contains(people[*].name, 'a')", "true"},
    {"contains(s, 'll')", "true"},
    {"contains(foo.qux, `9`)", "false"},
    {"ends_with(s, 'llo')", "true"},
    {"starts_with(s, 'x')", "false"},
    {"join(', ', people[*].name)", R"("b, a, c")"},
    {"join('', `[]`)", R"("")"},
    {"keys(obj)", R"(["k1","k2","k3"])"},
    {"values(obj)[*].v", "[1,2]"},
    {"length(s)", "5"},
    {"length(people)", "3"},
    {"length(obj)", "3"},
    {"map(&age, people)", "[30,50,40]"},
    {"map(&tags, people)", R"([["x"],null,["y","z"]])"},
    {"max(people[*].age)", "50"},
    {"min(people[*].name)", R"("a")"},
    {"max(foo.empty)", "null"},
    {"max_by(people, &age).name", R"("a")"},
    {"min_by(people, &name).name", R"("a")"},
    {"merge(obj.k1, obj.k3, `{\"v\": 9}`)", R"({"v":9,"w":3})"},
    {"not_null(z, foo.missing, i)", "7"},
    {"not_null(z)", "null"},
    {"reverse(s)", R"("oll\u00e9h")"},
    {"reverse(foo.qux)", "[5,4,3,2,1,0]"},
    {"sort(`[3, 1.5, -2]`)", "[-2,1.5,3]"},
    {"sort(people[*].name)", R"(["a","b","c"])"},
    {"sort_by(people, &age)[*].name", R"(["b","c","a"])"},
    {"sort_by(people, &name)[0].age", "50"},
    {"sum(foo.qux)", "15"},
    {"sum(`[0.5, 1]`)", "1.5"},
    {"sum(foo.empty)", "0"},
    {"to_array(i)", "[7]"},
    {"to_array(foo.qux)", "[0,1,2,3,4,5]"},
    {"to_number('12')", "12"},
    {"to_number('-1.5e1')", "-15.0"},
    {"to_number('x')", "null"},
    {"to_number(t)", "null"},
    {"to_string(obj.k1)", R"("{\"v\":1}")"},
    {"to_string(s)", R"("h\u00e9llo")"},
    {"type(n)", R"("number")"},
    {"type(z)", R"("null")"},
    {"type(people)", R"("array")"},
    {"people[?contains(keys(@), 'tags')] | length(@)", "2"},
    {"length(people[?age > `100`])", "0"},
};

// Runs each row of kCases against kDoc, parsing the expected text so that values are compared and
// not their spelling in JSON.
TEST(JmesPath, TableOfRulesAndFunctions) {
    const Json doc = Json::parse(kDoc);
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.expr);
        Json got;
        // An exception ends the whole test at this row, since got would hold no result to compare.
        // A wrong value below only records a failure and lets the later rows run.
        ASSERT_NO_THROW(got = run(c.expr, doc));
        const Json want = *c.expected ? Json::parse(c.expected) : doc;
        EXPECT_TRUE(damo_json_equal(got, want)) << got.dump() << " != " << want.dump();
    }
}

// Checks the kind and not the message. The rows go from text that does not parse, through unknown
// names and wrong argument counts, to arguments of the wrong type and a slice step of zero.
TEST(JmesPath, ErrorKinds) {
    const Json doc = Json::parse(kDoc);
    struct Err {
        const char* expr;
        const char* kind;
    } const errors[] = {
        {"", "syntax"},
        {"foo.", "syntax"},
        {"foo[", "syntax"},
        {"foo]", "syntax"},
        {"foo bar", "syntax"},
        {"foo = bar", "syntax"},
        {"foo[1:2:3:4]", "syntax"},
        {"\"foo", "syntax"},
        {"`[1,", "syntax"},
        {"{a: b", "syntax"},
        {"{\"a\" b}", "syntax"},
        {"\"abs\"(i)", "syntax"},
        {"foo.[", "syntax"},
        {"-", "syntax"},
        {"#", "syntax"},
        {"[0]]", "syntax"},
        {"99999999999999999999", "syntax"},
        {"'\x8b\x9e='", "syntax"},     // invalid UTF-8
        {"\"\xC0\xAF\"", "syntax"},    // an overlong form
        {"'\xED\xA0\x80'", "syntax"},  // a surrogate
        {"nope(i)", "unknown-function"},
        {"abs(i, i)", "invalid-arity"},
        {"abs()", "invalid-arity"},
        {"merge()", "invalid-arity"},
        {"abs(s)", "invalid-type"},
        {"length(i)", "invalid-type"},
        {"sort(mixed)", "invalid-type"},
        {"sum(people)", "invalid-type"},
        {"join(',', foo.qux)", "invalid-type"},
        {"map(age, people)", "invalid-type"},
        {"sort_by(people, age)", "invalid-type"},
        {"abs(&i)", "invalid-type"},
        {"sort_by(mixed, &@)", "invalid-type"},
        {"max_by(people, &tags)", "invalid-type"},
        {"foo.qux[::0]", "invalid-value"},
    };
    for (const Err& e : errors) {
        SCOPED_TRACE(e.expr);
        // An expression that succeeds by mistake gives an empty kind, which matches no row, so it
        // is reported as well.
        EXPECT_EQ(error_kind(e.expr, doc), e.kind);
    }
    // A call in a branch that is not evaluated does not fail.
    EXPECT_EQ(run("t || nope()", doc), Json(true));
}

// The tree holds its children by unique_ptr, so even freeing it recurses once per level. Input
// that nests without limit must therefore be refused with an ordinary error before it can use up
// the stack.
TEST(JmesPath, DeepNestingFailsCleanly) {
    const Json doc = Json::parse(kDoc);
    // Parentheses, negations, the chain of .a and the JSON literal are well formed, so only a
    // bound on depth can refuse them. The run of bare dots is bad syntax in any case and checks
    // that a long one ends in the same error.
    for (const std::string& e : {std::string(5000, '(') + "i" + std::string(5000, ')'),
                                 std::string(5000, '!') + "i", "i" + std::string(20000, '.') + "x",
                                 [] {
                                     std::string s = "i";
                                     // Appends 5000 field steps, which nest the tree without any
                                     // bracket in the text.
                                     for (int k = 0; k < 5000; k++) s += ".a";
                                     return s;
                                 }(),
                                 "`" + std::string(5000, '[') + std::string(5000, ']') + "`"}) {
        // Shows just the first 20 characters on failure, as the inputs run to thousands.
        EXPECT_EQ(error_kind(e, doc), "syntax") << e.substr(0, 20);
    }
    // Copies of copies stop before they exhaust the memory.
    std::string grow = "@";
    // Each step wraps two copies of the value so far, so the size doubles: 2 copies after one
    // step, 4 after two, and 2 to the power 40, about a million million, after all of them. The
    // text itself is short and shallow, so the limit has to act during evaluation, hence
    // invalid-value and not syntax.
    for (int k = 0; k < 40; k++) grow += " | [@, @]";
    EXPECT_EQ(error_kind(grow, doc), "invalid-value");
    // Chains up to the bound work.
    std::string chain = "foo";
    // foo.bar is an object without a member bar, so the second .bar gives null and the other 98
    // keep it null. The result shows that a chain of this length is accepted and evaluated.
    for (int k = 0; k < 100; k++) chain += ".bar";
    EXPECT_TRUE(run(chain, doc).is_null());
    // The brackets are left unclosed, so the check works on the text alone and does not need valid
    // JSON: 500 levels exceed the limit of 400.
    EXPECT_TRUE(damo_json_too_deep(std::string(500, '['), 400));
    // Brackets inside a JSON string are not nesting. This text is one array holding one string, a
    // depth of 1.
    EXPECT_FALSE(damo_json_too_deep("[\"" + std::string(500, '[') + "\"]", 400));
}

// The Python interpreter that has the jmespath module (Debian's first).
std::string python_with_jmespath() {
    // Importing the module is the test, since an interpreter may be present without it. The first
    // candidate that exits with 0 is used.
    for (const char* p : {"/usr/bin/python3", "python3"}) {
        int status = 0;
        qv_run_lines({p, "-c", "import jmespath"}, &status);
        if (status == 0) return p;
    }
    // The empty name tells compare_with_python to skip.
    return "";
}

std::vector<std::string> corpus_expressions() {
    std::vector<std::string> out;
    const std::filesystem::path dir = "/usr/share/gocode/src/github.com/jmespath/go-jmespath/fuzz/testdata";
    std::error_code ec;
    // With the error code overload a missing directory gives an empty range instead of an
    // exception. The result is then an empty list, on which the corpus test skips.
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
        // One file is one expression, taken byte for byte, including any line break at its end.
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        out.push_back(text.str());
    }
    // Directory order is unspecified. Sorting keeps the order of the expressions, and so of the
    // failures, the same from run to run.
    std::sort(out.begin(), out.end());
    return out;
}

// Our values against the Python module's: the same value, or both fail.
void compare_with_python(const std::vector<std::string>& exprs, size_t* compared) {
    const std::string python = python_with_jmespath();
    // The skip returns from this function only, so a caller must not count on results after it.
    // Both it and the ASSERT checks below need a function that returns void.
    if (python.empty()) GTEST_SKIP() << "no python3 with the jmespath module";
    std::ifstream docsIn(qv_data_path("damo/jmespath_documents.json"));
    Json docs = Json::parse(docsIn);
    // The table's own document goes last, so it has the highest document number in the traces.
    docs.push_back(Json::parse(kDoc));
    Json cases = {{"documents", docs}, {"expressions", exprs}};
    // A file of this run's own: the tests of this binary may run at once.
    std::string casesFile = testing::TempDir() + "qv_jmespath_XXXXXX";
    // mkstemp writes the chosen name over the X characters, so it needs the string's own buffer.
    // It also creates the file, and the descriptor is closed at once because only the name is used
    // from here on.
    const int fd = mkstemp(casesFile.data());
    ASSERT_GE(fd, 0);
    close(fd);
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before Python opens it.
    std::ofstream(casesFile) << cases.dump();
    int status = 0;
    const std::vector<std::string> lines =
        qv_run_lines({python, qv_data_path("damo/jmespath_oracle.py"), casesFile}, &status);
    // Removed before the checks, since a failed ASSERT returns at once and would leave the file
    // behind.
    std::filesystem::remove(casesFile);
    ASSERT_EQ(status, 0);
    // One line is expected for each pair of document and expression. Checking the count first
    // keeps the indexing in the loop below within the list.
    ASSERT_EQ(lines.size(), docs.size() * exprs.size());
    size_t line = 0;
    // Documents outside, expressions inside: the nesting must match the order in which the Python
    // script prints its lines, or values of different pairs would be compared.
    for (const Json& doc : docs) {
        for (const std::string& e : exprs) {
            const Json want = Json::parse(lines[line++]);
            // line has already moved on, hence the minus one. With 3 expressions the fifth result
            // leaves line at 5, and (5 - 1) / 3 = 1 names the second document, counted from 0.
            SCOPED_TRACE(e + " on document " + std::to_string((line - 1) / exprs.size()));
            try {
                const Json got = DamoJmesPath(e).search(doc);
                if (want.contains("error")) {
                    ADD_FAILURE() << "Python fails (" << want["error"] << "), ours gives " << got.dump();
                } else {
                    EXPECT_TRUE(damo_json_equal(got, want["value"]))
                        << "ours " << got.dump() << ", Python " << want["value"].dump();
                }
            } catch (const DamoJmesPathError& err) {
                // Only the fact of failing is compared, not the kind of error. Failing where
                // Python gives a value is reported, as is the reverse case above.
                EXPECT_TRUE(want.contains("error"))
                    << "ours fails (" << err.what() << "), Python gives " << want["value"].dump();
            }
            ++*compared;
        }
    }
}

TEST(JmesPath, TableAgreesWithPython) {
    std::vector<std::string> exprs;
    // Leaves out the row i < 'b', the one marked as differing in Python.
    for (const Case& c : kCases)
        if (c.python) exprs.push_back(c.expr);
    size_t n = 0;
    compare_with_python(exprs, &n);
}

TEST(JmesPath, CorpusAgreesWithPython) {
    const std::vector<std::string> exprs = corpus_expressions();
    if (exprs.empty()) GTEST_SKIP() << "the Go jmespath package's corpus is not installed";
    // Notices a corpus of another size than the one expected. It is an EXPECT, so the comparison
    // still runs on whatever was found.
    EXPECT_EQ(exprs.size(), 642u);
    size_t n = 0;
    compare_with_python(exprs, &n);
}

}  // namespace
