// Distribution and the write-file cache: merged sources in order, the width
// check naming its source, deletion marks, blanked controls, the statistic;
// text ids as offsets with zero bytes, files kept open, failed opens.
#include "damo/extract/distribute.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/test_support.h"
#include "damo/extract/write_file_cache.h"
#include "damo/input/input.h"
#include "damo/input/statistic.h"

namespace {

class DistributeTest : public AceTempDirTest {
  protected:
    DamoInput* csv(const std::string& text) {
        const std::string p = path(("src" + std::to_string(inputs_.size())).c_str());
        write_file(p, text);
        inputs_.emplace_back(create_damo_csv_input(p.c_str(), ',', '"', 0, &rep_));
        return inputs_.back().get();
    }
    std::vector<DamoInput*> all() const {
        std::vector<DamoInput*> out;
        for (const auto& in : inputs_) out.push_back(in.get());
        return out;
    }
    std::vector<std::unique_ptr<DamoInput>> inputs_;
    AceCollectReporter rep_;
};

TEST_F(DistributeTest, MergesSourcesInOrder) {
    csv("a,1\nb,2\nc,3\n");
    csv("d,4\n\"e\nline\",5\n<del>,f,6\n\"g\th\",7\ni,8\n");
    const std::vector<DamoInput*> in = all();
    const std::string out = path("out.txt");
    const char* names[] = {"x", "y"};
    DamoStatistic stat(2, 0, '\t', names, 2);
    DamoDistribute d(in.data(), 2, out.c_str(), 2);
    d.set_statistic(&stat);
    EXPECT_EQ(d.process(&rep_), 8);
    EXPECT_EQ(read_file(out), "a\t1\nb\t2\nc\t3\nd\t4\ne line\t5\n<del>\tf\t6\ng h\t7\ni\t8\n");
    EXPECT_EQ(stat.get_num_lines(), 8);
    EXPECT_EQ(stat.get_num_bad_lines(), 0);
    EXPECT_TRUE(rep_.has("Distributed 8 records to output file '" + out + "'"));
    EXPECT_THROW(d.process(&rep_), AceException);  // used up; the output stays
    EXPECT_EQ(stat.get_num_lines(), 8);
}

TEST_F(DistributeTest, WrongWidthNamesItsSource) {
    csv("a,1\nb,2\n");
    csv("c,3,x\n");
    const std::vector<DamoInput*> in = all();
    const std::string out = path("out.txt");
    DamoDistribute d(in.data(), 2, out.c_str(), 2);
    try {
        d.process(&rep_);
        ADD_FAILURE() << "no exception";
    } catch (const AceException& e) {
        ASSERT_NE(e.detail, nullptr);
        EXPECT_EQ(std::string(e.detail), "Input: 1, Line: 1, Number of fields: 3");
    }
    EXPECT_EQ(read_file(out), "a\t1\nb\t2\n");  // the earlier lines stay

    // A record of a wrong width within a source fails too (not silently).
    std::vector<std::unique_ptr<DamoInput>> more;
    write_file(path("w.txt"), "a,1\nb\nc,3\n");
    more.emplace_back(create_damo_csv_input(path("w.txt").c_str(), ',', '"', 0, &rep_));
    DamoInput* one = more.back().get();
    DamoDistribute w(&one, 1, out.c_str(), 2);
    EXPECT_THROW(w.process(&rep_), AceException);
    EXPECT_EQ(read_file(out), "a\t1\n");
}

TEST_F(DistributeTest, SourceEndsAtItsFirstReadWithoutRecord) {
    // A line input has no records to read (they are handed in): it gives
    // nothing, where it kept the merge waiting for ever, and the next source
    // still follows.
    inputs_.emplace_back(create_damo_line_input('\t', 2, &rep_));
    ASSERT_EQ(inputs_.back()->put_line("x\ty"), 2);
    csv("a,1\nb,2\n");
    const std::vector<DamoInput*> in = all();
    const std::string out = path("out.txt");
    DamoDistribute d(in.data(), 2, out.c_str(), 2);
    EXPECT_EQ(d.process(&rep_), 2);
    EXPECT_EQ(read_file(out), "a\t1\nb\t2\n");
}

TEST_F(DistributeTest, NoSourcesAndUnwritableOutput) {
    DamoDistribute none(nullptr, 0, path("empty.txt").c_str(), 2);
    EXPECT_EQ(none.process(&rep_), 0);
    EXPECT_EQ(read_file(path("empty.txt")), "");
    DamoDistribute bad(nullptr, 0, path("no/such/dir.txt").c_str(), 2);
    EXPECT_THROW(bad.process(&rep_), AceException);
    EXPECT_TRUE(rep_.has("Cannot open output file for writing. Filename: "));
}

using WriteFileCacheTest = AceTempDirTest;

TEST_F(WriteFileCacheTest, IdsAreOffsetsOfZeroEndedTexts) {
    const std::string a = path("a.txt"), b = path("b.txt");
    {
        WriteFileCache cache(a.c_str());
        EXPECT_STREQ(cache.put_string("ab"), "0000000000000");
        EXPECT_STREQ(cache.put_string("c"), "0000000000003");
        EXPECT_STREQ(cache.put_string("xyz", b.c_str()), "0000000000000");
        EXPECT_STREQ(cache.put_string("d", a.c_str()), "0000000000005");  // A goes on at its end
        // A failed open changes nothing: the current file stays A.
        EXPECT_THROW(cache.put_string("lost", path("no/dir/c.txt").c_str()), AceException);
        EXPECT_STREQ(cache.put_string("e"), "0000000000007");
        EXPECT_EQ(cache.close(), 2);
        EXPECT_EQ(cache.close(), 0);
        EXPECT_EQ(read_file(a), std::string("ab\0c\0d\0e\0", 9));
        // Named again after the close, A is a new file: its ids start at 0.
        EXPECT_STREQ(cache.put_string("g", a.c_str()), "0000000000000");
        EXPECT_EQ(cache.close(), 1);
        EXPECT_THROW(cache.put_string("no current file"), AceException);
    }
    EXPECT_EQ(read_file(a), std::string("g\0", 2));
    int status = 0;
    const std::vector<std::string> od = qv_run_lines({"od", "-An", "-c", a}, &status);
    ASSERT_EQ(status, 0);
    ASSERT_FALSE(od.empty());
    EXPECT_EQ(od[0], "   g  \\0");

    WriteFileCache again;
    EXPECT_THROW(again.put_string("no file"), AceException);
    EXPECT_STREQ(again.put_string("new", a.c_str()), "0000000000000");  // opened anew: truncated
    again.put_string("x", b.c_str());
    again.put_string("y", path("c.txt").c_str());
    EXPECT_EQ(again.close(), 3);
    EXPECT_EQ(read_file(a), std::string("new\0", 4));
    EXPECT_THROW(WriteFileCache(path("no/dir/x").c_str()), AceException);
}

TEST_F(WriteFileCacheTest, FlushAndCloseReportWhatCouldNotBeWritten) {
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "/dev/full not present";
    WriteFileCache cache;
    EXPECT_EQ(cache.flush(), -1);  // no current file
    cache.put_string("kept", path("a.txt").c_str());
    EXPECT_EQ(cache.flush(), 0);
    // A short text waits in the stream's buffer: only the flush meets the full disk.
    EXPECT_STREQ(cache.put_string("lost", "/dev/full"), "0000000000000");
    EXPECT_EQ(cache.flush(), -1);
    EXPECT_EQ(cache.close(), 2);
    // Unflushed, the text is lost in the close, which names the file.
    WriteFileCache other;
    other.put_string("kept", path("b.txt").c_str());
    other.put_string("lost", "/dev/full");
    std::string failed;
    EXPECT_EQ(other.close(&failed), 2);
    EXPECT_EQ(failed, "/dev/full");
    EXPECT_EQ(read_file(path("b.txt")), std::string("kept\0", 5));
    EXPECT_EQ(read_file(path("a.txt")), std::string("kept\0", 5));
}

}  // namespace
