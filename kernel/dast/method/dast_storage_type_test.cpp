// Storage-type strings, sort-mode strings and encoding names.
#include "dast/method/dast_storage_type.h"

#include <gtest/gtest.h>

#include <string>

#include "ace/core/test_support.h"

namespace {

// Checks the storage-type parser against a table of strings with their expected type words or
// refusal reasons, then the reporting wrapper, the sort levels and the encoding names. One loop
// runs all table rows and checks the return value and the message together. The wrapper's test
// collects the reporter's messages and compares the text exactly, newlines included.
TEST(StorageTypeTest, Table) {
    struct Case {
        const char* text;
        int type;         // -1: refused
        const char* why;  // the reason of a refusal
    };
    // Expected words are sums of the section values: 66389 is 64 + 513 + 65556 + 256, and 65676 is
    // 128 + 65540 + 8. The last row shows that blanks are not trimmed.
    const Case cases[] = {
        {"basic|changing|full|original", 65924, nullptr},
        {"ADVANCED|OPTIMIZED|PARTIAL|INDEXED", 66389, nullptr},  // INDEXED falls back to ORIGINAL
        {"BASIC|CHANGING|PARTIAL|INDEXED", 65676, nullptr},      // PARTIAL on BASIC is FULL
        {"BASIC|CHANGING|NONE|INDEXED", 384, nullptr},           // no index, so ORIGINAL
        {"Advanced|Changing|Full|Indexed", 64 + 65540 + 8, nullptr},
        {"advanced|optimized|none|numeric", 64 + 513 + 2, nullptr},
        {"basic|changing|none|not_at_all", 128 + 32, nullptr},
        {"basic|changing|full", -1, "incomplete storage type, must have 4 values"},
        {"", -1, "incomplete storage type, must have 4 values"},
        {nullptr, -1, "incomplete storage type, must have 4 values"},
        {"basic|changing|full|original|more", -1, "unknown option for string storage setting!"},
        {"basic|changing|full|", -1, "unknown option for string storage setting!"},
        {"plain|changing|full|original", -1, "unknown option for feature set setting!"},
        {"basic|sorted|full|original", -1, "unknown option for interval setting!"},
        {"basic|changing|some|original", -1, "unknown option for index setting!"},
        {" basic|changing|full|original", -1, "unknown option for feature set setting!"},
    };
    for (const Case& c : cases) {
        // Starts non-null, so that the null check below proves the parser cleared it on success.
        const char* why = "unset";
        EXPECT_EQ(dast_parse_field_type(c.text, &why), c.type) << (c.text ? c.text : "(null)");
        if (c.why)
            EXPECT_STREQ(why, c.why) << (c.text ? c.text : "(null)");
        else
            EXPECT_EQ(why, nullptr);
    }
    // The message pointer is optional: a refusal without one must still give -1.
    EXPECT_EQ(dast_parse_field_type("basic|changing|full", nullptr), -1);
}

TEST(StorageTypeTest, AssignReportsTheReason) {
    AceCollectReporter rep;
    EXPECT_EQ(dast_assign_field_type(&rep, 2, "city", "basic|changing|full|original"), 65924);
    EXPECT_TRUE(rep.messages.empty());
    EXPECT_EQ(dast_assign_field_type(&rep, 2, "city", "basic|changing|full"), -1);
    // ASSERT ends the test here on a wrong count, as messages[0] might not exist.
    ASSERT_EQ(rep.messages.size(), 1u);
    EXPECT_EQ(rep.messages[0],
              "Field 2, city with basic|changing|full cannot be assigned!\n"
              "incomplete storage type, must have 4 values\n");
}

TEST(StorageTypeTest, SortLevelsAndEncodings) {
    EXPECT_EQ(dast_sort_level("FULL"), 100);
    EXPECT_EQ(dast_sort_level("full"), 100);
    EXPECT_EQ(dast_sort_level("Partial"), 60);
    EXPECT_EQ(dast_sort_level("NONE"), 0);
    // The whole word must match; beginning with a known one is not enough.
    EXPECT_EQ(dast_sort_level("fullest"), 0);
    EXPECT_EQ(dast_sort_level(nullptr), 0);

    for (const char* yes : {"utf-8", "UTF-8", "Utf-8", "utf8", "UTF8"})
        EXPECT_TRUE(dast_is_utf8_encoding(yes)) << yes;
    for (const char* no : {"latin1", "utf-16", "utf 8", "", "utf-8 "})
        EXPECT_FALSE(dast_is_utf8_encoding(no)) << no;
    // Null is read as an empty string, which matches neither spelling.
    EXPECT_FALSE(dast_is_utf8_encoding(nullptr));
}

}  // namespace
