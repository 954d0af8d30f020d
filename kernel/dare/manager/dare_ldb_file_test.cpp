// Reading ldb lists.
#include "dare/manager/dare_ldb_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ace/core/test_support.h"

namespace {

// Each test writes its lists below the temporary directory dir_ and reads them back through a new
// DareLdbFile. Messages sent to the default reporter are looked up in defaults_.
class DareLdbFileTest : public AceTempDirTest {
  protected:
    // Writes text as dir_/sub/name (sub created) and returns the directory.
    std::string put(const std::string& sub, const std::string& name, const std::string& text) {
        // An empty sub puts the file straight into dir_, and the returned directory is what the
        // tests pass as run or build path.
        const std::string directory = sub.empty() ? dir_ : dir_ + "/" + sub;
        std::filesystem::create_directories(directory);
        write_file(directory + "/" + name, text);
        return directory;
    }
    // Copies the flat list into strings so that it can be compared by content. The call also
    // builds the cache of ldb, so entries assigned afterwards do not show up in a second call.
    static std::vector<std::string> file_list(DareLdbFile* ldb) {
        const char** files = nullptr;
        const int n = ldb->get_file_list(&files);
        std::vector<std::string> out;
        for (int i = 0; i < n; ++i) out.emplace_back(files[i]);
        return out;
    }
};

TEST_F(DareLdbFileTest, ReadsEntriesSkipsCommentsAndKeepsTheFlatOrder) {
    // Every keyword, given out of the flat list's order; CR LF, lone CR and
    // blank lines all end lines.
    const std::string text =
        "# a data set\r\n"
        "managed\tm.rules.xml\n"
        "sss_dependencies\tlib.tcl\tutil.tcl\n"
        "ebd\tx.names.ebd\n"
        "sss\tinit.tcl\r"
        "ses\tde.persons.ses\ten.persons.ses\n"
        "\n\n"
        "delete_bin\tmain.del.bin\n"
        "insert_qvs\tinsert#0.qvs\n"
        "insert_qvd\tinsert.qvd\n"
        "main_qvs\tmain#0.qvs\n"
        "main_qvfs\tmain.name.tera.qvf\tmain.city.det.qvf\n"
        "main_cfg\tconfig.qvd\n"
        "just a line without a tab\n"
        "#main_qvd\tcommented.qvd\n"
        "main_qvd\tmain.qvd\n";
    const std::string run = put("run", "set.ldb", text);
    DareLdbFile ldb;
    EXPECT_EQ(ldb.get_ldb(), nullptr);
    // Twelve lines carry a keyword and a TAB. The two '#' lines, the blank lines and the line
    // without a TAB are not counted, and a list line counts once however many paths it has.
    ASSERT_EQ(ldb.read_from_file("set.ldb", nullptr, run.c_str()), 12);
    EXPECT_TRUE(defaults_.messages.empty());
    EXPECT_STREQ(ldb.get_ldb(), "set.ldb");
    EXPECT_STREQ(ldb.get_main_qvd(), "main.qvd");
    EXPECT_STREQ(ldb.get_delete_bin(), "main.del.bin");
    ASSERT_EQ(ldb.get_num(DareLdbFile::SES), 2);
    EXPECT_STREQ(ldb.get_path(DareLdbFile::SES, 1), "en.persons.ses");
    // The list holds two paths, so index 2 is the first one past the end; it and -1 must give null
    // and not read outside the array.
    EXPECT_EQ(ldb.get_path(DareLdbFile::SES, 2), nullptr);
    EXPECT_EQ(ldb.get_path(DareLdbFile::SES, -1), nullptr);
    EXPECT_EQ(ldb.get_num_sss_files(), 1);
    EXPECT_STREQ(ldb.get_sss_file(0), "init.tcl");
    EXPECT_EQ(ldb.get_sss_file(1), nullptr);
    ASSERT_EQ(ldb.get_num_sss_dependencies(), 2);
    EXPECT_STREQ(ldb.get_sss_dependencies()[1], "util.tcl");

    const std::vector<std::string> expected = {
        "set.ldb",           "main.qvd",       "config.qvd",     "main.name.tera.qvf",
        "main.city.det.qvf", "main#0.qvs",     "insert.qvd",     "insert#0.qvs",
        "main.del.bin",      "de.persons.ses", "en.persons.ses", "init.tcl",
        "x.names.ebd",       "m.rules.xml",    "lib.tcl",        "util.tcl"};
    // Sixteen entries come from twelve lines: the list's own path, eight main, insert and delete
    // paths, then seven from the remaining lists. "ses" comes before "sss" and "ebd" although the
    // text names them the other way round.
    EXPECT_EQ(file_list(&ldb), expected);
}

TEST_F(DareLdbFileTest, RepeatedAndMultiPathEntries) {
    // A single-path keyword keeps its first path; a list keyword given again
    // keeps only the later line's paths; an empty single path is not listed.
    const std::string run = put("", "set.ldb",
                                "main_qvd\tfirst.qvd\tsecond.qvd\n"
                                "ses\ta.ses\tb.ses\tc.ses\n"
                                "ses\td.ses\n"
                                "main_cfg\t\n");
    DareLdbFile ldb;
    // Every line with a known keyword counts, also the repeated "ses" and the "main_cfg" with an
    // empty path, so the result is 4 although fewer entries remain.
    ASSERT_EQ(ldb.read_from_file("set.ldb", nullptr, run.c_str()), 4);
    EXPECT_STREQ(ldb.get_main_qvd(), "first.qvd");
    ASSERT_EQ(ldb.get_num(DareLdbFile::SES), 1);
    EXPECT_STREQ(ldb.get_path(DareLdbFile::SES, 0), "d.ses");
    // The TAB after "main_cfg" makes a second, empty part. The line is therefore accepted, but its
    // value is stored as null.
    EXPECT_EQ(ldb.get_main_cfg(), nullptr);
    EXPECT_EQ(file_list(&ldb), (std::vector<std::string>{"set.ldb", "first.qvd", "d.ses"}));
}

TEST_F(DareLdbFileTest, AssignVarCodes) {
    DareLdbFile ldb;
    const char* single[] = {"main_qvd", "a.qvd", "b.qvd"};
    const char* list[] = {"ebd", "x.a.ebd", "", "y.b.ebd"};
    const char* unknown[] = {"Main_qvd", "a.qvd"};
    // With a count of 1 only the keyword is looked at, so nothing is stored even though the array
    // holds more.
    EXPECT_EQ(ldb.assign_var(single, 1), 0);
    EXPECT_EQ(ldb.assign_var(single, 3), 1);
    // The count covers the empty path in the middle, which keeps the index of "y.b.ebd" at 2.
    EXPECT_EQ(ldb.assign_var(list, 4), 3);
    // Keywords are compared with case, so the capital M makes this one unknown.
    EXPECT_EQ(ldb.assign_var(unknown, 2), -1);
    EXPECT_EQ(ldb.assign_var(nullptr, 2), 0);
    // Paths stay exactly as listed; the flat list leaves the empty one out.
    EXPECT_STREQ(ldb.get_path(DareLdbFile::EBD, 1), "");
    // No list was read, so there is no path of its own and the flat list starts with the first
    // assigned entry.
    EXPECT_EQ(file_list(&ldb), (std::vector<std::string>{"a.qvd", "x.a.ebd", "y.b.ebd"}));
}

TEST_F(DareLdbFileTest, UnknownKeywordFailsAndKeepsEarlierEntries) {
    const std::string run = put("", "set.ldb", "main_qvd\tmain.qvd\nMain_qvd\tother.qvd\nses\ta.ses\n");
    DareLdbFile ldb;
    // The first line is stored, the second stops the reading, and the third is never reached. That
    // is why main_qvd is set below while the "ses" list stays empty.
    EXPECT_EQ(ldb.read_from_file("set.ldb", nullptr, run.c_str()), -1);
    EXPECT_TRUE(defaults_.has("ERROR in assign_var(parts, num_parts), error code -1"));
    EXPECT_STREQ(ldb.get_main_qvd(), "main.qvd");
    EXPECT_EQ(ldb.get_num(DareLdbFile::SES), 0);
}

TEST_F(DareLdbFileTest, RunDirectoryWinsThenBuildDirectoryThenThePath) {
    const std::string run = put("run", "set.ldb", "main_qvd\trun.qvd\n");
    const std::string build = put("build", "set.ldb", "main_qvd\tbuild.qvd\n");
    put("build", "only_build.ldb", "main_qvd\tonly_build.qvd\n");
    // plain.ldb is put in neither run nor build, so only the file in the plain directory can
    // supply "plain.qvd".
    const std::string plain = put("plain", "plain.ldb", "main_qvd\tplain.qvd\n") + "/plain.ldb";
    // One call of read_from_file and the main_qvd it must yield. Each candidate file holds a
    // different value, so the value shows which file was opened.
    struct Case {
        const char* path;
        const char* build;
        const char* run;
        const char* expected;
    } cases[] = {
        {"set.ldb", build.c_str(), run.c_str(), "run.qvd"},
        {"set.ldb", build.c_str(), nullptr, "build.qvd"},
        {"set.ldb", build.c_str(), "", "build.qvd"},
        {"only_build.ldb", build.c_str(), run.c_str(), "only_build.qvd"},
        {plain.c_str(), build.c_str(), run.c_str(), "plain.qvd"},
    };
    for (const Case& c : cases) {
        // A new object for each case, because one that has read a list refuses the next.
        DareLdbFile ldb;
        EXPECT_EQ(ldb.read_from_file(c.path, c.build, c.run), 1) << c.path;
        EXPECT_STREQ(ldb.get_main_qvd(), c.expected) << c.path;
        EXPECT_STREQ(ldb.get_ldb(), c.path);
    }
    EXPECT_TRUE(defaults_.messages.empty());
}

TEST_F(DareLdbFileTest, MissingListIsReported) {
    const std::string run = put("run", "other.ldb", "main_qvd\tm.qvd\n");
    // Three ways to find no list: a name that does not exist, an empty name, for which no
    // candidate is tried, and ".", which names a directory under every candidate.
    for (const char* name : {"absent.ldb", "", "."}) {
        DareLdbFile ldb;
        // The messages outlast a round of the loop; without clearing them, the check could be met
        // by an earlier round's report.
        defaults_.messages.clear();
        EXPECT_EQ(ldb.read_from_file(name, run.c_str(), run.c_str()), -1) << name;
        EXPECT_TRUE(defaults_.has(std::string("Cannot open ldb file '") + name + "'. File does not exist"))
            << name;
        EXPECT_EQ(ldb.get_ldb(), nullptr);
        // Nothing was read, so the object may still read a list.
        EXPECT_EQ(ldb.read_from_file("other.ldb", nullptr, run.c_str()), 1);
    }
}

TEST_F(DareLdbFileTest, OneListPerObjectAndTheFileListIsCached) {
    const std::string run = put("", "a.ldb", "main_qvd\ta.qvd\n");
    put("", "b.ldb", "main_qvd\tb.qvd\n");
    DareLdbFile ldb;
    // An empty object has no list, and that is not kept.
    const char* sentinel = "x";
    // A value other than null, so that the check below proves the call itself sets the pointer to
    // null when there are no files.
    const char** files = &sentinel;
    EXPECT_EQ(ldb.get_file_list(&files), 0);
    EXPECT_EQ(files, nullptr);
    ASSERT_EQ(ldb.read_from_file("a.ldb", nullptr, run.c_str()), 1);
    const char** first = nullptr;
    // Two entries, the list's own path and a.qvd. This call also fixes the cache that the rest of
    // the test relies on.
    ASSERT_EQ(ldb.get_file_list(&first), 2);
    // A second read is refused without a message and changes nothing.
    EXPECT_EQ(ldb.read_from_file("b.ldb", nullptr, run.c_str()), -1);
    EXPECT_TRUE(defaults_.messages.empty());
    EXPECT_STREQ(ldb.get_ldb(), "a.ldb");
    // Later changes are not seen by the cached list.
    const char* more[] = {"ses", "late.ses"};
    // The assignment itself succeeds and is stored in the "ses" list; only the flat list built
    // earlier does not take it up.
    EXPECT_EQ(ldb.assign_var(more, 2), 1);
    const char** second = nullptr;
    ASSERT_EQ(ldb.get_file_list(&second), 2);
    // Compares the addresses, not the texts: the second call must hand out the very same array, so
    // pointers a caller kept stay good.
    EXPECT_EQ(second, first);
    EXPECT_STREQ(second[1], "a.qvd");
}

TEST_F(DareLdbFileTest, Utf8PathsOpenAsTheirBytes) {
    // A hex escape takes in every hex digit that follows it, so the character after each one here
    // must not be a digit or a letter from a to f.
    const std::string run = put("d\xc3\xa4ten", "l\xc3\xbcste.ldb", "main_qvd\t\xc3\xa9t\xc3\xa9.qvd\n");
    DareLdbFile ldb;
    ASSERT_EQ(ldb.read_from_file("l\xc3\xbcste.ldb", nullptr, run.c_str()), 1);
    // The listed path must come back byte for byte, with no conversion on the way through the
    // reader.
    EXPECT_STREQ(ldb.get_main_qvd(), "\xc3\xa9t\xc3\xa9.qvd");
}

}  // namespace
