// Field queries of a search, alias display modes and the line reading of
// configuration blocks.
#include "dare/session/dare_multi_query.h"

#include <gtest/gtest.h>

#include <string>

#include "ace/io/input.h"
#include "dare/session/dare_config_text.h"

namespace {

// Checks how field queries are stored, how alias display names map to modes, and how configuration
// text is read. The configuration test reads one buffer from front to back, so each of its reading
// steps depends on where the previous one stopped. The helpers for braces, default modes and field
// names are then tried on single strings.
TEST(DareMultiQuery, ModesDecideWhichQueriesAreKept) {
    const char* queries[] = {"abc", "def", "ghi", nullptr, "jkl"};
    const char* modes[] = {"empty", "approx", "#", "exact", "-"};
    DareMultiQuery q(5, queries, modes);
    ASSERT_EQ(q.count(), 5);
    // An empty mode drops its text; any other mode keeps a copy (also noop).
    EXPECT_EQ(q.get_mode(0), 0);
    EXPECT_EQ(q.get_query(0), nullptr);
    EXPECT_EQ(q.get_mode(1), 4);
    EXPECT_STREQ(q.get_query(1), "def");
    // A different address shows that the text was copied, not just referenced.
    EXPECT_NE(q.get_query(1), queries[1]);
    // Without bindingModes "#" is not accepted and gives -1, the same value as an index out of
    // range. It still differs from the empty mode, so "ghi" is kept.
    EXPECT_EQ(q.get_mode(2), -1);
    EXPECT_STREQ(q.get_query(2), "ghi");
    EXPECT_EQ(q.get_mode(3), 2);
    // A non-empty mode does not guarantee a text: a null query stays null.
    EXPECT_EQ(q.get_query(3), nullptr);
    // "-" counts as an empty mode, so "jkl" is dropped.
    EXPECT_EQ(q.get_query(4), nullptr);
    // Out of range.
    EXPECT_EQ(q.get_mode(5), -1);
    EXPECT_EQ(q.get_mode(-1), -1);
    EXPECT_EQ(q.get_query(5), nullptr);
    EXPECT_EQ(q.set_mode(5, 2), -1);
    EXPECT_EQ(q.set_query(-1, "x"), -1);
    // Setting.
    EXPECT_EQ(q.set_mode(0, 3), 3);
    EXPECT_EQ(q.get_mode(0), 3);
    std::string text = "mno";
    EXPECT_EQ(q.set_query(0, text.c_str()), 0);
    // Changing the caller's buffer after the call must not reach the stored query.
    text[0] = 'x';
    EXPECT_STREQ(q.get_query(0), "mno");
    EXPECT_EQ(q.set_query(0, nullptr), 0);
    EXPECT_EQ(q.get_query(0), nullptr);
}

TEST(DareMultiQuery, SizedQueryStartsEmpty) {
    DareMultiQuery q(3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(q.get_mode(i), 0);
        EXPECT_EQ(q.get_query(i), nullptr);
    }
    // A negative size is clamped to 0 fields, which puts even index 0 out of range.
    DareMultiQuery none(-2);
    EXPECT_EQ(none.count(), 0);
    EXPECT_EQ(none.get_mode(0), -1);
    const char* queries[] = {"1-9", "abc"};
    const char* modes[] = {"#", "-"};
    // With bindingModes "#" becomes mode 1 instead of the -1 seen with the default parsing.
    DareMultiQuery binding(2, queries, modes, true);
    EXPECT_EQ(binding.get_mode(0), 1);
    EXPECT_STREQ(binding.get_query(0), "1-9");
    EXPECT_EQ(binding.get_query(1), nullptr);
    // Both arrays may be null: the modes are then empty and no text is read.
    DareMultiQuery noModes(2, nullptr, nullptr);
    EXPECT_EQ(noModes.get_mode(1), 0);
}

TEST(AliasDisplay, NamesInAnyCase) {
    EXPECT_EQ(get_alias_display_mode("bEsT"), 3);
    EXPECT_EQ(get_alias_display_mode("all"), 1);
    EXPECT_EQ(get_alias_display_mode("First"), 2);
    EXPECT_EQ(get_alias_display_mode("NONE"), 4);
    EXPECT_EQ(get_alias_display_mode("everything"), 5);
    EXPECT_EQ(get_alias_display_mode("hit"), 6);
    EXPECT_EQ(get_alias_display_mode("BEST "), 0);
    EXPECT_EQ(get_alias_display_mode(""), 0);
    EXPECT_EQ(get_alias_display_mode(nullptr), 0);
    EXPECT_STREQ(get_alias_display_name(3), "BEST");
    EXPECT_STREQ(get_alias_display_name(6), "HIT");
    EXPECT_EQ(get_alias_display_name(0), nullptr);
    EXPECT_EQ(get_alias_display_name(7), nullptr);
}

TEST(ConfigText, LinesBlocksAndBraces) {
    std::string text = "\t\tmin_conf\t200\nLOGIC\t(a&b)\tx\nnovalue\n\t}rest\n{ comment\nstill\nend }\nafter";
    AceBufferInput input(text.data(), 0);
    AceAttach lat;
    DareConfigLine line;
    // The leading tabs are skipped and the keyword comes back in upper case.
    ASSERT_EQ(dare_read_config_line(&input, &lat, &line), 1);
    EXPECT_STREQ(line.keyword, "MIN_CONF");
    EXPECT_STREQ(line.value, "200");
    // The last argument true keeps the keyword's case, as "novalue" and "after" show further down.
    ASSERT_EQ(dare_read_config_line(&input, &lat, &line, true), 1);
    EXPECT_STREQ(line.keyword, "LOGIC");
    EXPECT_STREQ(line.value, "(a&b)\tx");  // the value is the whole rest
    ASSERT_EQ(dare_read_config_line(&input, &lat, &line, true), 1);
    EXPECT_STREQ(line.keyword, "novalue");
    EXPECT_STREQ(line.value, "");
    // A line starting with "}" after its tab ends the block with 0. It is consumed with its rest,
    // so the next line in the input is "{ comment".
    EXPECT_EQ(dare_read_config_line(&input, &lat, &line), 0);
    // A braced comment runs to the line that ends with "}".
    EXPECT_EQ(dare_skip_braced_block("{ comment", &input), 0);
    ASSERT_EQ(dare_read_config_line(&input, &lat, &line, true), 1);
    EXPECT_STREQ(line.keyword, "after");
    // The end of the input gives -1, which a caller can tell from the 0 of a closing brace.
    EXPECT_EQ(dare_read_config_line(&input, &lat, &line), -1);
    // A comment closed on its own line reads nothing; an open one at the end fails.
    EXPECT_EQ(dare_skip_braced_block("{one line}", &input), 0);
    // The input is used up by now, so no line can close this brace.
    EXPECT_EQ(dare_skip_braced_block("{", &input), -1);

    struct Case {
        const char* in;
        // The leading brace decides: with it the first and the last character go, so "{abc" gives
        // "ab", while "abc}" without it stays whole.
        const char* out;
    } cases[] = {{"{abc}", "abc"}, {"{abc", "ab"}, {"{", ""}, {"{}", ""}, {"abc}", "abc}"}, {"", ""}};
    for (const Case& c : cases) EXPECT_STREQ(dare_strip_braces(c.in, &lat), c.out) << c.in;
    EXPECT_EQ(dare_strip_braces(nullptr, &lat), nullptr);

    EXPECT_EQ(dare_config_default_mode("?"), 4);
    // A mode is also accepted inside braces.
    EXPECT_EQ(dare_config_default_mode("{<}"), 5);
    EXPECT_EQ(dare_config_default_mode("#"), 1);
    EXPECT_EQ(dare_config_default_mode("x"), -1);
    EXPECT_EQ(dare_config_default_mode(""), -1);

    // The list of names ends with a null entry; the lookup gives the position in it and is
    // case-sensitive.
    const char* names[] = {"city", "zip", nullptr};
    EXPECT_EQ(dare_session_field_index("zip", names), 1);
    EXPECT_EQ(dare_session_field_index("ZIP", names), -1);
    EXPECT_EQ(dare_session_field_index("zip", nullptr), -1);
}

}  // namespace
