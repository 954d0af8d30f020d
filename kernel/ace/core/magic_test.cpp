/*
 * Checks packing and unpacking against each other and against bit patterns worked out by hand,
 * then the inputs that shorten a name and those that are refused. The last test switches
 * VERBOSE_ERRORS on, captures stdout around one refusal in each direction, and checks that a
 * refusal is silent again once the setting is back at 0.
 */
#include "ace/core/magic.h"

#include <gtest/gtest.h>

#include <string>

#include "ace/core/tracer.h"

namespace {

TEST(MagicTest, PacksAndUnpacks) {
    struct Case {
        const char* name;
        const char* unpacked;
    };
    // None of these names holds a "0", the one allowed character that is lost on unpacking. The
    // punctuation covers the codes between digits and upper-case letters and those between
    // upper-case and lower-case letters.
    const Case cases[] = {
        {"BASE6", "BASE6"}, {"TIDX", "TIDX"},   {"MEMAN", "MEMAN"}, {"", ""},       {"ooooo", "ooooo"},
        {"1", "1"},         {"a[^_`", "a[^_`"}, {":;<=>", ":;<=>"}, {"@AZ", "@AZ"},
    };
    for (const Case& c : cases) {
        int32_t m = ace_str_to_magic(c.name);
        EXPECT_GT(m, 0) << c.name;
        EXPECT_EQ(m & 1, 1) << c.name;
        char text[ACE_MAGIC_TEXT_SIZE];
        ASSERT_NE(ace_magic_to_str(m, text), nullptr) << c.name;
        EXPECT_STREQ(text, c.unpacked) << c.name;
    }
    EXPECT_EQ(ace_str_to_magic(""), 1);
    // Bit layout: character j holds code - 48 from bit 1 + 6 j.
    EXPECT_EQ(ace_str_to_magic("1"), (1 << 1) | 1);
    // The leading "0" adds no bits but keeps its place, so "1" lands at bit 7 and the value is
    // 129.
    EXPECT_EQ(ace_str_to_magic("01"), (1 << 7) | 1);
    // Five groups of 63 fill bits 1 to 30; with bit 0 that is the largest positive int32_t.
    EXPECT_EQ(ace_str_to_magic("ooooo"), 0x7FFFFFFF);
}

TEST(MagicTest, EndsAndCuts) {
    // Only five characters count; "." and a zero byte end the name; a trailing
    // "0" packs to nothing.
    EXPECT_EQ(ace_str_to_magic("BASE6X"), ace_str_to_magic("BASE6"));
    EXPECT_EQ(ace_str_to_magic("BASE6zz"), ace_str_to_magic("BASE6"));
    EXPECT_EQ(ace_str_to_magic("TIDX.anything"), ace_str_to_magic("TIDX"));
    EXPECT_EQ(ace_str_to_magic("TIDX0"), ace_str_to_magic("TIDX"));
    // A "0" inside cuts the unpacked text, but the packed values still differ.
    char text[ACE_MAGIC_TEXT_SIZE];
    EXPECT_STREQ(ace_magic_to_str(ace_str_to_magic("AB0CD"), text), "AB");
    EXPECT_NE(ace_str_to_magic("AB0CD"), ace_str_to_magic("AB"));
}

TEST(MagicTest, RefusesOutsideCharactersAndNonMagics) {
    // "p" is code 112, one past the allowed range, and "abcpq" fails only at its fourth character.
    for (const char* bad : {"p", "abcpq", "z", "A B", "A-B", "\x7f", "\xc3\xa4"}) {
        EXPECT_EQ(ace_str_to_magic(bad), -1) << bad;
    }
    EXPECT_EQ(ace_str_to_magic(nullptr), -1);
    char text[ACE_MAGIC_TEXT_SIZE];
    // 2 is refused for its clear bit 0; the next two values are odd, so only the sign check
    // refuses them.
    EXPECT_EQ(ace_magic_to_str(2, text), nullptr);
    EXPECT_EQ(ace_magic_to_str(-1, text), nullptr);
    EXPECT_EQ(ace_magic_to_str(INT32_MIN | 1, text), nullptr);
}

TEST(MagicTest, VerboseErrorsPrintTheRefusal) {
    AceTracer::set("VERBOSE_ERRORS", 1);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ace_str_to_magic("a-b"), -1);
    char text[ACE_MAGIC_TEXT_SIZE];
    EXPECT_EQ(ace_magic_to_str(0x1234, text), nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    AceTracer::set("VERBOSE_ERRORS", 0);
    EXPECT_EQ(out, "'a-b' is not magic\n1234 is not magic\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(ace_str_to_magic("a-b"), -1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace
