/*
 * Checks which messages a thread keeps, how many of them, and for how long. Most are sent to a
 * null reporter or to none, since keeping must not depend on anyone writing them. What is kept
 * belongs to the thread, so lines may remain from an earlier test; each test therefore opens an
 * outermost scope, which clears them, before it looks at the text.
 */
#include "ace/core/reason.h"
#include "ace/core/reason_apart.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"

// Test files are compiled in batches: this file's names stay in its own namespace.
namespace reason_test {

TEST(AceReason, KeepsWhatTheThreadReportsOnlyInsideAScope) {
    AceReporter::printf(AceReporter::null(), "before the call\n");
    AceReasonScope outer;
    EXPECT_STREQ(ace_reason_text(), "");
    AceReporter::printf(AceReporter::null(), "Unable to open file %s\n", "missing.ldb");
    // The expected line shows the file name without its directory, and the failed code -21.
    ace_check_failed("dir/file.cpp", 12, "rc = load()", -21, -1);
    {
        AceReasonScope nested;  // shares the outer scope's lines
        // One print gives two lines; the carriage return is trimmed from the end of the first.
        AceReporter::print(nullptr, "one\r\ntwo");
        AceReporter::printf(AceReporter::null(), "PROGRESS\t~\t10\tbuild\n");
        AceReporter::confopt(AceReporter::null(), "-mode %d", 1);
    }
    EXPECT_STREQ(
        ace_reason_text(),
        "Unable to open file missing.ldb\nfile.cpp:12: ERROR in rc = load(), error code -21\none\ntwo");
    std::string other;
    // The new thread has its own store and no scope, so it neither keeps its message nor sees the
    // lines kept here.
    std::thread([&] {
        AceReporter::printf(AceReporter::null(), "elsewhere\n");
        other = ace_reason_text();
    }).join();
    EXPECT_EQ(other, "");
}

TEST(AceReason, BoundedToTheLastLinesAndBytes) {
    AceReasonScope scope;
    for (int i = 0; i < 3 * ACE_REASON_LINES; i++) AceReporter::printf(nullptr, "line %d\n", i);
    std::string text = ace_reason_text();
    EXPECT_EQ(text.rfind("line " + std::to_string(3 * ACE_REASON_LINES - 1)), text.size() - 7);
    EXPECT_EQ(text.find("line 0\n"), std::string::npos);
    std::string big(3 * ACE_REASON_BYTES, 'x');
    // print hands the whole text to the store, while printf would first format it into a fixed
    // buffer. Only the last bytes of the long line fit, which pushes out the eight short ones.
    AceReporter::print(nullptr, (big + "END").c_str());
    text = ace_reason_text();
    EXPECT_LE(text.size(), size_t(ACE_REASON_BYTES));
    EXPECT_EQ(text.substr(text.size() - 3), "END");
}

TEST(AceReason, AFreshOutermostScopeStartsEmpty) {
    {
        AceReasonScope first;
        AceReporter::printf(nullptr, "old\n");
    }
    AceReasonScope second;
    EXPECT_STREQ(ace_reason_text(), "");
}

TEST(AceReason, ApartKeepsItsOwnLinesAndGivesTheOuterOnesBack) {
    AceReasonScope outer;
    AceReporter::printf(nullptr, "outer one\n");
    std::string apart;
    {
        AceReasonApart own;
        EXPECT_EQ(ace_reason_active(), 1);
        EXPECT_STREQ(ace_reason_text(), "");
        AceReporter::printf(nullptr, "inner\n");
        {
            // Raises the depth from 1 to 2, so "inner" is not cleared.
            AceReasonScope nested;  // shares the apart lines
            AceReporter::printf(nullptr, "nested\n");
        }
        // Copied while own lives, as its lines go when it ends.
        apart = ace_reason_text();
    }
    EXPECT_EQ(apart, "inner\nnested");
    AceReporter::printf(nullptr, "outer two\n");
    EXPECT_STREQ(ace_reason_text(), "outer one\nouter two");
    // Without a scope around it, it keeps its lines all the same and leaves
    // the thread without a scope.
    std::thread([&] {
        {
            // Saves depth 0, keeps at depth 1 and brings 0 back at its end.
            AceReasonApart own;
            AceReporter::printf(nullptr, "worker\n");
            apart = ace_reason_text();
        }
        EXPECT_EQ(ace_reason_active(), 0);
    }).join();
    EXPECT_EQ(apart, "worker");
}

}  // namespace reason_test
