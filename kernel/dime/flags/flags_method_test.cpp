// The flags field method: build, stored form (stream and mapped), display,
// recall by matched flags and numeric ranges, checked against sqlite3 on the
// same (record, label, value) rows.
#include "dime/flags/flags_method.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "ace/instant/file_map_mem.h"
#include "ace/io/file.h"
#include "ace/io/test_damage.h"
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_options.h"
#include "dime/flags/flags_count.h"
#include "dime/number/numeric_test_support.h"
#include "tera/compare/eval.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"

namespace {

// The process id keeps the files of test runs going on at the same time apart. A forked child has
// another id, so a path shared with a child has to be made before the fork.
std::string temp_path(const std::string& name) {
    return testing::TempDir() + "flags_method_" + std::to_string(getpid()) + "_" + name;
}

// The start of both scripts: the language list of argv[1], the seed of the
// random numbers and an empty database.
const char* const kLanguagesDb = R"(
import json, random, sqlite3, sys
langs = json.load(open(sys.argv[1]))['639-3']
random.seed(70)
db = sqlite3.connect(':memory:')
)";

// Records "scope=..&type=..[&two_letter]&n=<seeded 0..1000>" of the language
// list, ids from 0; then per query line "Q <query> <ids...>" what sqlite3
// selects for the numeric conditions.
const char* const kScript = R"(db.execute('create table r(id integer, n integer)')
for i, x in enumerate(langs):
    n = random.randint(0, 1000)
    s = 'scope=%s&type=%s' % (x['scope'], x['type'])
    if 'alpha_2' in x:
        s += '&two_letter'
    s += '&n=%d' % n
    db.execute('insert into r values(?, ?)', (i, n))
    print('R\t%d\t%s' % (i, s))
for q, cond in [('n=5', 'n = 5'), ('n=~5', 'n <> 5'), ('n=3,7', 'n >= 3 and n < 7'),
                ('n=,7', 'n < 7'), ('n=3,unlimited', 'n >= 3'), ('n=100000', 'n = 100000')]:
    ids = [str(r[0]) for r in db.execute('select id from r where ' + cond + ' order by id')]
    print('Q\t%s\t%s' % (q, ','.join(ids)))
)";

// Holds the records as (flag string, id) pairs and, by query text, the ids that sqlite3 selects
// for it.
struct Fixture {
    std::vector<std::pair<std::string, unsigned>> records;
    std::map<std::string, std::set<unsigned>> expected;
};

// One line a script printed over the language list: its first three
// tab-separated fields and the whole line.
struct ScriptLine {
    // A line with fewer than three fields leaves the rest empty. For "Q", "n=5", "12,40" the kind
    // is Q, a the query and b the id list.
    std::string kind, a, b, line;
};

// The lines of script (after kLanguagesDb) run by python3 over the language
// list, from a file name in the temporary folder.
std::vector<ScriptLine> language_script_lines(const char* script, const char* name) {
    // The script exists as a file just for the run; the output is collected in lines before the
    // file is removed.
    const std::string file = temp_path(name);
    std::ofstream(file) << kLanguagesDb << script;
    std::vector<std::string> lines;
    numeric_run("python3 " + file + " /usr/share/iso-codes/json/iso_639-3.json", &lines);
    std::remove(file.c_str());
    std::vector<ScriptLine> out;
    for (const std::string& l : lines) {
        std::istringstream in(l);
        ScriptLine row;
        std::getline(in, row.kind, '\t');
        std::getline(in, row.a, '\t');
        std::getline(in, row.b, '\t');
        // The whole line is kept so that a test can report a line it can't interpret, such as an
        // error message without tabs.
        row.line = l;
        out.push_back(row);
    }
    return out;
}

// The static local runs the script on the first call only, and later callers in this process share
// the result. The records have to stay the same for all of them, hence the const reference.
const Fixture& languages() {
    static Fixture f = [] {
        Fixture out;
        for (const auto& [kind, a, b, line] : language_script_lines(kScript, "fixture.py")) {
            if (kind == "R") out.records.emplace_back(b, static_cast<unsigned>(std::stoul(a)));
            if (kind == "Q") {
                // Taking the reference creates the entry even if the id list is empty. A query
                // that selects nothing, such as n=100000, is thus still compared, against an empty
                // set.
                std::set<unsigned>& ids = out.expected[a];
                std::istringstream s(b);
                for (std::string id; std::getline(s, id, ',');)
                    ids.insert(static_cast<unsigned>(std::stoul(id)));
            }
        }
        return out;
    }();
    return f;
}

// A method built from records with build options.
std::unique_ptr<DimeFlagsMethod> build(const std::vector<std::pair<std::string, unsigned>>& records,
                                       const std::string& options, const char* recall = "") {
    // The options are set before make, which builds with them. A function with a result can't use
    // the ASSERT_ macros, as they return without a value; a failed step is therefore recorded and
    // the method is returned all the same.
    auto m = std::make_unique<DimeFlagsMethod>();
    EXPECT_EQ(m->configure_build_options(options.c_str(), nullptr), 0);
    EXPECT_EQ(m->configure_recall_options(recall), 0);
    TeraListReader reader(records);
    EXPECT_EQ(m->make(&reader, 0, AceReporter::null(), nullptr), 0);
    return m;
}

// Writes a label list that makes n numeric and returns its path; the caller removes the file. It
// is needed while the method is built, not for later lookups, as some tests delete it right after
// build.
std::string numeric_file() {
    const std::string path = temp_path("numeric.txt");
    std::ofstream(path) << "# numeric labels\nn\n";
    return path;
}

// Collects the ids of all candidates rated above 0. One candidate can carry several ids, because
// entries with equal matches share it, so the result is a union and not one id per candidate.
std::set<unsigned> selected(DimeFlagsMethod& m, const char* query) {
    std::set<unsigned> out;
    NumericGraph g(m.lookup(query, DastOptions::APPROX, AceReporter::null()));
    for (const NumericCand& c : numeric_cands(g.get()))
        if (c.quality > 0) out.insert(c.infos.begin(), c.infos.end());
    return out;
}

TEST(FlagsMethodTest, LanguagesSurviveStreamAndMappedReads) {
    // Compares the built method with the same stored file read twice, once as a stream and once
    // mapped: detection, the display of the records and the texts of the value ids.
    const Fixture& f = languages();
    ASSERT_GT(f.records.size(), 7000u) << "python3 or the language list is missing";
    const std::string num = numeric_file();
    auto m = build(f.records, "-numeric_labels " + num);
    EXPECT_GT(m->num_domains(), 0);
    const std::string path = temp_path("languages.qv");
    ASSERT_EQ(numeric_store(*m, path), 0);
    // A misspelt flag (its last letter dropped) is detected alike after a read.
    const std::string flag = f.records[0].first.substr(0, f.records[0].first.find('&'));
    // For a record starting "scope=I&type=L", flag is "scope=I" and the misspelt query "scope=",
    // one deletion away.
    const std::string misspelt = flag.substr(0, flag.size() - 1);
    auto detected = [&](DastBaseMethod* method) {
        NumericGraph g(method->lookup(misspelt.c_str(), DastOptions::DETECT0, AceReporter::null()));
        std::vector<std::string> texts;
        for (const NumericCand& c : numeric_cands(g.get())) texts.push_back(c.text);
        return texts;
    };
    // The comparison with the reloaded methods is on vectors, so the order of the candidates has
    // to agree too, not just the set.
    const std::vector<std::string> built = detected(m.get());
    EXPECT_NE(std::find(built.begin(), built.end(), flag), built.end()) << misspelt;
    for (bool mapped : {false, true}) {
        // Declared before the method, so it is destroyed after it; a mapped method must not
        // outlive the file it was read from.
        AceFile in;
        std::unique_ptr<DastBaseMethod> r = numeric_load(path, mapped, &in);
        ASSERT_TRUE(r) << mapped;
        EXPECT_EQ(r->get_num_entries(), m->get_num_entries());
        EXPECT_EQ(detected(r.get()), built) << mapped;
        AceAttach a, b;
        for (const auto& [text, id] : f.records) {
            const char* want = m->show(id, &a);
            const char* got = r->show(id, &b);
            // Both pointers are checked first, since two null strings would compare as equal and
            // hide a record lost on both sides.
            ASSERT_TRUE(want && got);
            EXPECT_STREQ(want, got) << id;
        }
        // Starts at 0, the slot of the empty value, so the whole range up to get_num_entries is
        // covered. Here a null is allowed, provided both sides give it.
        for (int v = 0; v < m->get_num_entries(); v++) {
            const char* want = m->get_entry_string(v, &a);
            const char* got = r->get_entry_string(v, &b);
            EXPECT_EQ(want == nullptr, got == nullptr);
            if (want && got) {
                EXPECT_STREQ(want, got) << v;
            }
        }
    }
    // The numeric value is shown as given.
    AceAttach a;
    const std::string first = f.records[0].first;
    // The script writes n last, so the last "n=" starts the numeric flag: "scope=I&type=L&n=512"
    // gives "n=512".
    const std::string n = first.substr(first.rfind("n="));
    // Looks for the flag anywhere in the display, because the labels may be shown in another order
    // than they were given.
    EXPECT_NE(std::string(m->show(f.records[0].second, &a)).find(n), std::string::npos)
        << m->show(f.records[0].second, &a) << " " << first;
    std::remove(path.c_str());
    std::remove(num.c_str());
}

TEST(FlagsMethodTest, NumericRangesSelectWhatSqliteSelects) {
    const Fixture& f = languages();
    ASSERT_FALSE(f.expected.empty());
    const std::string num = numeric_file();
    // The minimum of 0 and the very large candidate limit keep the recall options from cutting the
    // result, so that it can equal the full selection of sqlite3.
    auto m = build(f.records, "-numeric_labels " + num, "-min_value 0 -num_cands 1000000");
    // The ranges are half open, as the script's conditions show: "n=3,7" selects 3 to 6, and an
    // empty lower bound or "unlimited" leaves that side open. "n=~5" selects the records whose n
    // differs from 5.
    for (const auto& [query, ids] : f.expected) EXPECT_EQ(selected(*m, query.c_str()), ids) << query;
    // A number beyond the label's bits: nothing equal, everything below.
    EXPECT_TRUE(selected(*m, "n=100000").empty());
    // The values go up to 1000 and are stored plus one, so 1001 at most, which fits ten bits,
    // while 100001 needs seventeen. Cutting the bound down to the label's bits would lose records
    // here.
    EXPECT_EQ(selected(*m, "n=,100000").size(), f.records.size());
    std::remove(num.c_str());
}

TEST(FlagsMethodTest, NumericValueIsStoredAsItsSuccessorsBits) {
    const std::string num = numeric_file();
    // The number is stored plus one, so 0 becomes 1 and still sets a bit; a record with n=0 thus
    // differs from one without n.
    auto m = build({{"n=5", 1}}, "-numeric_labels " + num);
    AceAttach a;
    EXPECT_STREQ(m->show(1, &a), "n=5");
    // 6 = bits 1 and 2: value ids of B01 and B02.
    std::vector<int> v = m->entry_values(1);
    // The size is asserted because the next checks index both elements. The ids come in ascending
    // order, so the lower bit is first.
    ASSERT_EQ(v.size(), 2u);
    EXPECT_STREQ(m->get_entry_string(v[0], &a), "n=B01");
    EXPECT_STREQ(m->get_entry_string(v[1], &a), "n=B02");
    std::remove(num.c_str());
}

TEST(FlagsMethodTest, EmptyReaderAndPositionalDisplay) {
    // A reader without records still gives a working method: value id 0 exists with an empty text,
    // no entry can be shown, and a lookup returns no candidates.
    auto empty = build({}, "");
    AceAttach a;
    EXPECT_EQ(empty->get_num_entries(), 1);  // numValues 0
    EXPECT_EQ(empty->show(0, &a), nullptr);
    NumericGraph g(empty->lookup("a=b", DastOptions::APPROX, AceReporter::null()));
    EXPECT_TRUE(numeric_cands(g.get()).empty());
    EXPECT_STREQ(empty->get_entry_string(0, &a), "");

    // With configured labels a value belongs to a label by its position. The empty middle slot of
    // "u&&w" has to stay in the display, or w would move from c to b when parsed again.
    auto pos = build({{"x&y&z", 1}, {"u&&w", 2}}, "-labels a&b&c");
    EXPECT_STREQ(pos->show(1, &a), "x&y&z");
    EXPECT_STREQ(pos->show(2, &a), "u&&w");
    // A record without values: one separator fewer than labels, so it parses back.
    EXPECT_STREQ(pos->show(3, &a), "&&");
    // The ids are those of entry 1, so the first one belongs to a value that surely has a text.
    const int id = pos->entry_values(1)[0];
    EXPECT_NE(pos->get_entry_string(id, &a), nullptr);
    // Configured labels that never get a value, and labels given by name
    // outside the configured ones, survive the stored form.
    auto sparse = build({{"x&y&&", 1}, {"u&&&", 2}, {"q=1&&&", 3}}, "-labels a&b&c&d -ignore_invalid");
    const std::string path = temp_path("positional.qv");
    ASSERT_EQ(numeric_store(*sparse, path), 0);
    AceFile in;
    std::unique_ptr<DastBaseMethod> r = numeric_load(path, true, &in);
    ASSERT_TRUE(r);
    // The ids 0 and 4 lie around the records 1 to 3, so places without a record are compared as
    // well.
    for (unsigned e = 0; e < 5; e++) {
        const char* want = sparse->show(e, &a);
        const char* got = r->show(e, &a);
        EXPECT_STREQ(want ? want : "(null)", got ? got : "(null)") << e;
    }
    std::remove(path.c_str());
}

TEST(FlagsMethodTest, PositionalWrongCountBreaksOrSkips) {
    // Built by hand instead of with build, because make is expected to throw here.
    auto m = std::make_unique<DimeFlagsMethod>();
    ASSERT_EQ(m->configure_build_options("-labels a&b", nullptr), 0);
    TeraListReader reader(std::vector<std::pair<std::string, unsigned>>{{"x", 1}});
    // "x" fills one position where the two labels need "x&y", and without -ignore_invalid one such
    // record stops the whole build.
    EXPECT_THROW(m->make(&reader, 0, AceReporter::null(), nullptr), AceException);
    // With the option the same record no longer stops the build, and the valid one behind it is
    // entered.
    auto skip = build({{"x", 1}, {"x&y", 2}}, "-ignore_invalid -labels a&b");
    AceAttach a;
    EXPECT_STREQ(skip->show(2, &a), "x&y");
}

TEST(FlagsMethodTest, UnknownFlagsCountInTheScanButNotInTheQuery) {
    auto m = build({{"colour=red&size=L", 1}, {"colour=red&size=L", 2}, {"colour=blue&size=M", 3}}, "",
                   "-approx_model QUERY -min_value 0");
    // In the checks below the model takes the number of query flags, the matched flags and the
    // flags of the entry, in this order. Swapping them would change what is being tested.
    const TeraModelFunc model = TeraEval::get_model_func(TeraEval::QUERY);
    NumericGraph g(m->lookup("colour=red&shape=round", DastOptions::APPROX, AceReporter::null()));
    const std::vector<NumericCand> c = numeric_cands(g.get());
    // Entry 3 holds neither queried flag and gives no candidate, although the minimum is 0.
    ASSERT_EQ(c.size(), 1u);
    // The scan counts both query flags although shape=round is unknown; one matches and the entry
    // has two flags, hence 2, 1, 2.
    EXPECT_EQ(c[0].quality, model(2, 1, 2));
    EXPECT_EQ(c[0].infos, (std::vector<unsigned>{1, 2}));  // equal matches share a candidate
    // The trailing separator stands for the second query flag, which has no match.
    EXPECT_EQ(c[0].text, "colour=red&");
    std::unique_ptr<TeraQuery> q(m->eval(DastOptions::APPROX, "colour=red&shape=round", AceReporter::null()));
    ASSERT_TRUE(q);
    // The query object drops the unknown flag, so its first number is 1 and not 2. The same entry
    // is therefore rated by other numbers than in the scan above.
    EXPECT_EQ(q->eval_id(1), model(1, 1, 2));
    EXPECT_EQ(q->eval_id(3), model(1, 0, 2));

    // With -full_cands the two entries with equal flags no longer share a candidate.
    auto full = build({{"colour=red&size=L", 1}, {"colour=red&size=L", 2}}, "",
                      "-approx_model QUERY -min_value 0 -full_cands");
    NumericGraph h(full->lookup("colour=red", DastOptions::APPROX, AceReporter::null()));
    EXPECT_EQ(numeric_cands(h.get()).size(), 2u);
}

TEST(FlagsMethodTest, DetectModesReturnCloseFlagStringsWithoutInfos) {
    auto m = build({{"colour=purple&size=L", 1}, {"colour=red&size=M", 2}}, "");
    // The query swaps the last two letters of purple, which still counts as close enough to be
    // recalled.
    NumericGraph g(m->lookup("colour=purpel", DastOptions::DETECT0, AceReporter::null()));
    const std::vector<NumericCand> c = numeric_cands(g.get());
    ASSERT_FALSE(c.empty());
    EXPECT_EQ(c[0].text, "colour=purple");
    // In the detect modes a candidate stands for a flag text and not for records, so it carries no
    // ids.
    for (const NumericCand& x : c) EXPECT_TRUE(x.infos.empty()) << x.text;
    std::unique_ptr<TeraQuery> q(m->eval(DastOptions::DETECT0, "colour=purpel", nullptr));
    ASSERT_TRUE(q);
    // The scan and the query object have to rate the same text alike, or a caller mixing both
    // would compare unequal scales.
    EXPECT_EQ(q->eval("colour=purple"), c[0].quality);
}

TEST(FlagsMethodTest, DetectRecallsFlagsWithinOneEdit) {
    auto m = build({{"colour=purple&size=L", 1}, {"colour=red&size=M", 2}}, "");
    auto detected = [&](const char* query) {
        NumericGraph g(m->lookup(query, DastOptions::DETECT0, AceReporter::null()));
        std::vector<std::string> texts;
        for (const NumericCand& c : numeric_cands(g.get())) texts.push_back(c.text);
        return texts;
    };
    struct Case {
        const char* query;
        bool found;
    };
    // Substitution, deletion, insertion, the exact flag; two edits are too far.
    for (const Case& k :
         {Case{"colour=pxrple", true}, Case{"colour=prple", true}, Case{"colour=purpple", true},
          Case{"colour=purple", true}, Case{"colour=pxrpxe", false}, Case{"weight=9", false}}) {
        const std::vector<std::string> t = detected(k.query);
        // Only the presence of colour=purple is tested; other flags among the candidates don't
        // matter.
        EXPECT_EQ(std::find(t.begin(), t.end(), "colour=purple") != t.end(), k.found) << k.query;
    }
    EXPECT_TRUE(detected("").empty());
}

TEST(FlagsMethodTest, DetectQueriesRateAStringByItsBestFlag) {
    auto m = build({{"colour=purple&size=L", 1}, {"colour=red&size=M", 2}}, "");
    // Tests both ends of the detect range, as eval has to choose the same class of query for them.
    for (int mode : {int(DastOptions::DETECT0), int(DastOptions::DETECT9)}) {
        std::unique_ptr<TeraQuery> q(m->eval(mode, "colour=prple", nullptr));
        ASSERT_NE(dynamic_cast<SingleFlagsQuery*>(q.get()), nullptr) << mode;
        const int best = q->eval("colour=purple");
        EXPECT_GT(best, q->eval("colour=red"));
        // The rating is the maximum over the flags, not a mean, so the poorly matching size=M
        // doesn't lower it.
        EXPECT_EQ(q->eval("size=M&colour=purple"), best);  // the best flag of the string counts
        // A string of separators holds no flags, so there is nothing to rate.
        EXPECT_EQ(q->eval("&&"), 0);
        EXPECT_EQ(q->eval_id(1), -2);  // entries are not rated in detect modes
    }
    std::unique_ptr<TeraQuery> other(m->eval(DastOptions::APPROX, "colour=prple", nullptr));
    EXPECT_EQ(dynamic_cast<SingleFlagsQuery*>(other.get()), nullptr);
}

// A custom set of a detect slot stands in for the method's own options in
// that slot only; the edit-detect record's values still come first.
TEST(FlagsMethodTest, CustomDetectOptionsServeTheirSlotOnly) {
    auto m = build({{"colour=purple&size=L", 1}, {"colour=red&size=M", 2}}, "");
    // Tells whether a lookup in the given mode returns colour=purple, whatever its rating.
    auto found = [&](const char* query, int mode) {
        NumericGraph g(m->lookup(query, mode, AceReporter::null()));
        for (const NumericCand& c : numeric_cands(g.get()))
            if (c.text == "colour=purple") return true;
        return false;
    };
    // Custom sets are reached through the class and not through a method object, so this also
    // checks that no earlier test left one in slot 3.
    EXPECT_EQ(DimeFlagsRecallOptions::custom((DastOptions::DETECT0 + 3)), nullptr);
    // On success the result is the number of the slot, here 3 for DETECT0 + 3; a refused call
    // gives -1.
    EXPECT_EQ(DimeFlagsRecallOptions::set_custom((DastOptions::DETECT0 + 3), "-min_value 255", AceReporter::null()), 3);
    ASSERT_NE(DimeFlagsRecallOptions::custom((DastOptions::DETECT0 + 3)), nullptr);
    // The method was built before the custom set existed, so its options have to look the slot up
    // when asked.
    EXPECT_EQ(m->recallOpts.min((DastOptions::DETECT0 + 3)), 255);
    // A minimum of 255 cuts the swapped spelling, while the exact flag on the next line still
    // passes. Slot 4 keeps the method's own minimum and finds both.
    EXPECT_FALSE(found("colour=purpel", (DastOptions::DETECT0 + 3)));
    EXPECT_TRUE(found("colour=purple", (DastOptions::DETECT0 + 3)));
    EXPECT_TRUE(found("colour=purpel", (DastOptions::DETECT0 + 4)));
    EXPECT_EQ(m->recallOpts.min(DastOptions::APPROX), 190);
    // Other modes and texts that do not parse change nothing.
    EXPECT_EQ(DimeFlagsRecallOptions::set_custom(DastOptions::APPROX, "", AceReporter::null()), -1);
    EXPECT_EQ(DimeFlagsRecallOptions::set_custom((DastOptions::DETECT0 + 3), "-approx_model nosuch", AceReporter::null()),
              -1);
    EXPECT_EQ(DimeFlagsRecallOptions::set_custom((DastOptions::DETECT0 + 3), "-nosuch 1", AceReporter::null()), -1);
    // Still 255 after the two refused texts: a failed call leaves the set in place instead of
    // clearing it or changing half of it.
    EXPECT_EQ(m->recallOpts.min((DastOptions::DETECT0 + 3)), 255);
    // An empty text is valid and lifts the custom minimum. Without this step the slot would stay
    // changed for tests that run later in the same process.
    EXPECT_EQ(DimeFlagsRecallOptions::set_custom((DastOptions::DETECT0 + 3), "", AceReporter::null()), 3);
    EXPECT_TRUE(found("colour=purpel", (DastOptions::DETECT0 + 3)));
}

// extract turns each field string into its flag string before it is parsed;
// the transformation is stored with the method.
TEST(FlagsMethodTest, ExtractTransformsEveryStringBeforeItIsParsed) {
    // The three records cover a tail that is cut off, flags given in another label order than they
    // are shown in, and a string that is empty after extraction.
    auto m = build({{"colour=red trailing words", 1}, {"size=L&colour=blue more", 2}, {"   ", 3}},
                   "-extract FIRST_WORD");
    AceAttach a;
    EXPECT_STREQ(m->show(1, &a), "colour=red");
    EXPECT_STREQ(m->show(2, &a), "colour=blue&size=L");
    EXPECT_STREQ(m->show(3, &a), "");  // nothing left after extraction: no flags
    const std::string path = temp_path("extract.qv");
    ASSERT_EQ(numeric_store(*m, path), 0);
    AceFile in;
    std::unique_ptr<DastBaseMethod> r = numeric_load(path, false, &in);
    ASSERT_TRUE(r);
    EXPECT_STREQ(r->show(2, &a), "colour=blue&size=L");
    // Stored again, the reloaded method writes the same bytes.
    const std::string again = temp_path("extract2.qv");
    // Writing the reloaded method again and comparing the bytes also finds losses that the display
    // doesn't show, such as a dropped transformation.
    ASSERT_EQ(numeric_store(*r, again), 0);
    std::ifstream f1(path, std::ios::binary), f2(again, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(f1), {}), std::string(std::istreambuf_iterator<char>(f2), {}));
    std::remove(path.c_str());
    std::remove(again.c_str());

    // An unknown transformation is refused when the options are set, before a build could start.
    DimeFlagsMethod bad;
    EXPECT_EQ(bad.configure_build_options("-extract NO_SUCH_TRANSFORM", nullptr), -1);
    // Without extract the strings are parsed as they are.
    auto plain = build({{"colour=red", 1}}, "");
    EXPECT_STREQ(plain->show(1, &a), "colour=red");
}

TEST(FlagsMethodTest, DomainMinimumFollowsTheGroupCount) {
    // The results equal 255 less the misses allowed: half of 10 groups is 5, giving 250. For 1 and
    // 0 groups the half rounds down to 0, yet one is still taken off, giving 254.
    EXPECT_EQ(flags_domain_min(10), 250);
    EXPECT_EQ(flags_domain_min(1), 254);
    EXPECT_EQ(flags_domain_min(0), 254);
}

TEST(FlagsMethodTest, DamagedStoredFormsAreRefused) {
    // The records mix several values per label, a flag without label name, a numeric label and ids
    // out of order, so that many parts of the stored form hold data that can be damaged.
    const std::string num = numeric_file();
    auto m = build({{"colour=red,blue&size=L&n=4", 1}, {"colour=green", 2}, {"x&n=9", 0}},
                   "-numeric_labels " + num, "-min_value 0");
    std::remove(num.c_str());
    const std::vector<unsigned char> bytes = ace_stored_bytes([&](AceFile* f) { m->save(f); });
    ace_expect_damage_refused("flags method", bytes, [](AceFile* file) {
        DimeFlagsMethod r;
        const int rc = r.read(file);
        // A negative result means the damage was noticed. Otherwise the method is put through
        // display, lookup and counting, so that a bad index let through by read shows up here.
        if (rc < 0) return rc;
        AceAttach a;
        // The built ids are 0 to 2; 3 asks for one past them.
        for (unsigned e = 0; e < 4; e++) r.show(e, &a);
        for (int v = 0; v < r.get_num_entries(); v++) r.get_entry_string(v, &a);
        for (const char* q : {"colour=red&n=4", "n=3,7", "size&colour=red"}) {
            TeraScanGraph::release(r.lookup(q, DastOptions::APPROX, nullptr));
            MethodCountWorker* w = r.create_count_worker(q, DastOptions::DETECT0, false);
            auto* sel = new DenseCountWorker(CountRule::ADD, nullptr);
            // A damaged form may be accepted with no combinations at all, so the size is kept at 1
            // or more for the count of entry 0 below.
            sel->init(std::max(r.num_combinations(), 1));
            sel->count(0, 0, 1);
            // The selection is handed to w here, and w is the one worker deleted at the end.
            w->attach(sel);
            w->finish();
            delete w;
        }
        return rc;
    });
}

// A stored form whose domains were cut out (their count set to 0) still
// names labels and value ids: the labels' domain index would point at no
// domain, so the read refuses it (a cross count indexed past the domains).
TEST(FlagsMethodTest, ValuesWithoutDomainsAreRefused) {
    auto m = build({{"colour=red,blue&size=L", 1}, {"colour=green", 2}}, "");
    // Without a domain there would be nothing to cut out and the test would pass for no reason.
    ASSERT_GT(m->num_domains(), 0);
    std::vector<unsigned char> bytes = ace_stored_bytes([&](AceFile* f) { m->save(f); });
    // The domains' blocks, written at each alignment the method's form may
    // have put them at, found in the method's form.
    size_t at = std::string::npos, length = 0;
    // A string made from iterators keeps zero bytes, so find can search the binary form.
    const std::string all(bytes.begin(), bytes.end());
    // Padding inside the blocks depends on the offset they are written at. Offsets 0 to 7 are
    // tried by writing that many zero bytes first, until the bytes match those in the full form.
    for (int pad = 0; pad < 8 && at == std::string::npos; pad++) {
        const std::vector<unsigned char> blocks = ace_stored_bytes([&](AceFile* f) {
            for (int i = 0; i < pad; i++) f->put_char(0);
            for (int d = 0; d < m->num_domains(); d++) m->domain(d).save(f);
        });
        // Drops the leading zero bytes again: with pad 3, the blocks start at byte 3.
        const std::string part(blocks.begin() + pad, blocks.end());
        at = all.find(part);
        length = part.size();
    }
    ASSERT_NE(at, std::string::npos);
    // The domain count: behind three ints and the label count (a short,
    // padded to the next int).
    int32_t count = 0;
    std::memcpy(&count, bytes.data() + 16, 4);
    // Confirms that byte 16 really holds the domain count; if the layout changes, the test stops
    // here instead of overwriting some other field.
    ASSERT_EQ(count, m->num_domains());
    // The blocks lie behind the count, so cutting them out doesn't move byte 16.
    bytes.erase(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + length));
    const int32_t none = 0;
    std::memcpy(bytes.data() + 16, &none, 4);
    DimeFlagsMethod r;
    EXPECT_LT(ace_read_bytes(&r, bytes), 0);
}

// Counts of the language records (n a plain label here) in the context of
// the records with id % 3 == 0, by sqlite3 over (record, label, value) rows:
// "M" all values, "S" the values of type=L,I, "X" the cross count
// scope&type=L (scope over records of type L, type over all).
const char* const kCountScript = R"(db.execute('create table f(id integer, label text, value text)')
for i, x in enumerate(langs):
    n = random.randint(0, 1000)
    rows = [('scope', x['scope']), ('type', x['type']), ('n', str(n))]
    if 'alpha_2' in x:
        rows.append(('', 'two_letter'))
    for l, v in rows:
        db.execute('insert into f values(?, ?, ?)', (i, l, v))
    print('R\t%d\t%s' % (i, '&'.join(l + '=' + v if l else v for l, v in rows)))
name = "case when label = '' then value else label || '=' || value end"
ctx = 'id % 3 = 0'
for kind, sql in [
    ('M', 'select %s, count(*) from f where %s group by label, value' % (name, ctx)),
    ('S', "select %s, count(*) from f where %s and label = 'type' and value in ('L', 'I') group by value" % (name, ctx)),
    ('X', "select %s, count(*) from f where %s and label = 'scope' and exists (select 1 from f g where g.id = f.id "
          "and g.label = 'type' and g.value = 'L') group by value" % (name, ctx)),
    ('X', "select %s, count(*) from f where %s and label = 'type' group by value" % (name, ctx))]:
    for text, c in db.execute(sql):
        print('%s\t%s\t%d' % (kind, text, c))
)";

TEST(FlagsMethodTest, CountsEqualSqliteGroupBy) {
    std::vector<std::pair<std::string, unsigned>> records;
    std::map<std::string, std::map<std::string, int>> expected;
    for (const auto& [kind, a, b, l] : language_script_lines(kCountScript, "count.py")) {
        // Catches lines whose fields stoul or stoi would throw on, for instance an error message
        // printed by python3, and reports the line instead.
        if (b.empty() || (kind == "R" && (a.empty() || !isdigit(static_cast<unsigned char>(a[0]))))) {
            ADD_FAILURE() << "line: " << l;
            continue;
        }
        if (kind == "R")
            records.emplace_back(b, static_cast<unsigned>(std::stoul(a)));
        else
            expected[kind][a] = std::stoi(b);
    }
    ASSERT_GT(records.size(), 7000u) << "python3 or the language list is missing";
    auto m = build(records, "");
    // Feeds the context to a worker, collects its counts by value text and deletes the worker, so
    // a caller passes a new one each time.
    auto counts = [&](MethodCountWorker* w) {
        auto* selection = new DenseCountWorker(CountRule::ADD, nullptr);
        EXPECT_GT(selection->init(m->num_combinations()), 0);
        // The same condition as ctx in the script; both sides have to change together.
        for (const auto& r : records)
            if (r.second % 3 == 0) selection->count(0, static_cast<int>(r.second), 1);
        EXPECT_EQ(w->attach(selection), 0);
        // The counts are read after finish, which comes once the filled selection is attached.
        EXPECT_EQ(w->finish(), 0);
        std::map<std::string, int> out;
        AceAttach a;
        // Skips id 0, the empty value. Values counted 0 are left out as well, because a group by
        // returns no rows for them.
        for (int v = 1; v < m->get_num_entries(); v++)
            if (w->get_count(v) > 0) out[w->value_string(v, &a)] = w->get_count(v);
        delete w;
        return out;
    };
    EXPECT_EQ(counts(m->create_count_worker("", DastOptions::EMPTY, false)), expected["M"]);
    EXPECT_EQ(counts(m->create_count_worker("type=L,I", DastOptions::APPROX, false)), expected["S"]);
    // No value of the query is known, so the worker falls back to counting all values.
    EXPECT_EQ(counts(m->create_count_worker("no=such", DastOptions::APPROX, false)), expected["M"]);
    // In the cross count a label is narrowed by the other labels and not by itself: scope is
    // counted over the records of type L, type over the whole context.
    EXPECT_EQ(counts(m->create_count_worker("scope&type=L", DastOptions::DETECT0, false)), expected["X"]);
    MethodCountWorker* w = m->create_count_worker("", DastOptions::EMPTY, false);
    // A worker that isn't decomposing works from an attached selection, so feeding it directly is
    // an error.
    EXPECT_THROW(w->count(0, 1, 1), AceException);
    delete w;
    // The decomposing worker passes every value of a fed entry on.
    MethodCountWorker* d = m->create_count_worker("", DastOptions::EMPTY, true);
    // The chained worker counts value ids and not entries, so it is sized by get_num_entries.
    auto* chain = new DenseCountWorker(CountRule::ADD, nullptr);
    ASSERT_GT(chain->init(m->get_num_entries()), 0);
    d->attach(chain);
    // The result is the number of values passed on, three or four for a record of the script.
    // Every one of them receives the full weight of 2.
    EXPECT_EQ(d->count(0, 0, 2), static_cast<int>(m->entry_values(0).size()));
    for (int v : m->entry_values(0)) EXPECT_EQ(d->get_count(v), 2);
    delete d;
}

// Instant entries written by this process and read by a child that loads
// the stored method and attaches the arena.
TEST(FlagsMethodTest, InstantEntriesSeenFromASecondProcess) {
    const std::string num = numeric_file();
    // Entries 4 to 7 are added later from these values. Blue and L both exist but in no common
    // record, which makes entry 4 a new combination.
    auto m = build({{"colour=red&size=L&n=3", 1}, {"colour=blue&size=M&n=9", 2}, {"colour=red&size=M", 3}},
                   "-numeric_labels " + num, "-approx_model QUERY -min_value 0");
    // The child loads the method after this, so it has to get the numeric labels from the stored
    // form.
    std::remove(num.c_str());
    const std::string path = temp_path("instant.qv");
    ASSERT_EQ(numeric_store(*m, path), 0);
    const std::string arena = temp_path("instant_arena");
    AceFileMapMem mem(arena.c_str(), 256);
    ASSERT_EQ(dime_test_open_instant(*m, &mem, 0, 0), "");
    m->release_snapshot();
    EXPECT_EQ(m->add_instant_item(4, "colour=blue&size=L", nullptr), 4);       // a new combination
    EXPECT_EQ(m->add_instant_item(5, "colour=red&size=L&n=3", nullptr), 5);    // built ones
    EXPECT_EQ(m->add_instant_item(6, "colour=red&shape=round", nullptr), -1);  // unknown: nothing entered
    // The extra int keeps the buffer non-empty even if the size were 0.
    std::vector<int> snapshot(m->snapshot_size() + 1, 0);
    int* cursor = snapshot.data();
    // Taken before entry 7 is added, so a reader on this snapshot must not see 7. The call gets
    // the address of cursor and may advance it, so the child starts again from snapshot.data().
    m->create_snapshot(&cursor);
    EXPECT_EQ(m->add_instant_item(7, "colour=blue&size=L&n=9", nullptr), 7);
    AceAttach a;
    EXPECT_STREQ(m->show(4, &a), "colour=blue&size=L");
    // The refused record left nothing behind, not even its known flag colour=red.
    EXPECT_STREQ(m->show(6, &a), "");

    // Runs the checks in a child and returns its exit code. Code 1 means loading failed, 2 to 6
    // name a failed check, 9 an exception, and -1 that the child couldn't be started or didn't
    // exit normally.
    const int code = [&] {
        // Pending output would otherwise be copied into the child's buffer by the fork.
        fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            int rc = 0;
            // An exception must not leave this block: the child would unwind into the test runner
            // and carry on there as a second copy of it.
            try {
                AceFile in;
                std::unique_ptr<DastBaseMethod> base = numeric_load(path, true, &in);
                auto* r = dynamic_cast<DimeFlagsMethod*>(base.get());
                AceFileMapMem other(arena.c_str(), 256);
                // The arena is attached before the extension is loaded from it; instant entries
                // are switched on only after both worked.
                if (!r || r->instant_extend(&other, 0, 0) < 0 || r->instant_ext_load() < 0) _exit(1);
                other.close_item_chain();
                r->set_instant_enabled(true);
                // Lets go of any snapshot, so the child sees entry 7 as well, which was added
                // after the one taken above.
                r->release_snapshot();
                const TeraModelFunc model = TeraEval::get_model_func(TeraEval::QUERY);
                std::map<unsigned, int> hits = numeric_lookup(*r, "colour=blue&size=L", DastOptions::APPROX);
                // Entry 4 holds both query flags and nothing else, hence 2, 2, 2. If it were
                // missing, hits[4] would read 0.
                if (hits[4] != model(2, 2, 2) || hits.count(7) != 1) rc = 2;
                std::unique_ptr<TeraQuery> q(r->eval(DastOptions::APPROX, "colour=blue&size=L", nullptr));
                // Entry 5 is red, L and n=3: one of two query flags matches and it has three
                // flags, hence 2, 1, 3.
                if (!q || q->eval_id(4) != model(2, 2, 2) || q->eval_id(5) != model(2, 1, 3)) rc = 3;
                // Entry 7 has n=9, below the open upper bound of 10, so ranges have to cover
                // instant entries too.
                if (numeric_lookup(*r, "n=,10", DastOptions::APPROX).count(7) != 1) rc = 4;
                // Counts include the instant entries.
                MethodCountWorker* w = r->create_count_worker("", DastOptions::EMPTY, false);
                auto* sel = new DenseCountWorker(CountRule::ADD, nullptr);
                // Ids 0 to 15 span the built entries 1 to 3 and the instant ones up to 7; the ids
                // without an entry must add nothing to the counts.
                sel->init(16);
                for (int e = 0; e < 16; e++) sel->count(0, e, 1);
                w->attach(sel);
                w->finish();
                AceAttach at;
                int blue = -1;
                for (int v = 1; v < r->get_num_entries(); v++)
                    if (std::string(r->get_entry_string(v, &at)) == "colour=blue") blue = w->get_count(v);
                if (blue != 3) rc = 5;  // records 2, 4 and 7
                delete w;
                // The fork copied the buffer, so the child can use the snapshot its parent took.
                int* c = snapshot.data();
                r->activate_snapshot(&c);
                if (numeric_lookup(*r, "colour=blue&size=L", DastOptions::APPROX).count(7) != 0) rc = 6;
            } catch (...) {
                rc = 9;
            }
            // Ends the child at once, without running the exit handlers and static destructors
            // inherited from the parent.
            _exit(rc);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
        return WEXITSTATUS(status);
    }();
    EXPECT_EQ(code, 0);
    std::remove(path.c_str());
    std::remove(arena.c_str());
    for (int k = 0; k < 4; k++) std::remove((arena + "#" + std::to_string(k) + ".qvs").c_str());
}

}  // namespace
