/*
 * Checks string helpers and a chunked string builder by turning each result into text and
 * comparing it with an expected literal. Most helper checks sit in one table, whose entries call a
 * function directly or through a small formatter that folds count, text and error state into one
 * string, so a single mismatch shows all of them. The builder tests instead keep one list alive
 * over several calls, where each step relies on the length and chunks left by the step before.
 * They cover joining, copying against adopting the caller's buffer, cut printf output, and the
 * reserve-then-commit order.
 */
#include "ace/core/string_list.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// A null result becomes "<null>", so the table can tell "no result" from an empty text. The test
// is also needed because building a std::string from a null pointer is undefined.
std::string S(const char* text) {
    return text ? std::string(text) : std::string("<null>");
}

// "count:part|part|..." of a split.
std::string parts_of(int count, char** parts) {
    // The count goes in front because the joined parts alone are ambiguous: one empty part gives
    // "1:", while no part at all would give "0:". Empty parts in the middle show as adjacent bars,
    // as in "4:a|b||c".
    std::string out = std::to_string(count) + ":";
    for (int i = 0; i < count; ++i) out += (i ? "|" : "") + std::string(parts[i]);
    return out;
}

// Works on a copy, because the splitter takes a writable buffer and a literal must not be written
// to. The parts are read inside parts_of, after the split has returned and while the copy is still
// alive. n must not exceed the 16 slots of parts. Text beyond the last slot does not show up:
// "a,b,,c" with n = 2 gives "2:a|b".
std::string split_text(const char* text, char c, int n) {
    std::string copy(text);
    char* parts[16];
    return parts_of(ace_split(copy.data(), c, parts, n), parts);
}

std::string char_set(const char* set, int capacity = 256) {
    char out[512];
    int n = ace_parse_char_set(set, out, capacity);
    return n < 0 ? std::string("-1") : std::to_string(n) + ":" + out;
}

// Gives "byte value@characters consumed", so a wrong advance of the pointer fails as well as a
// wrong value. For \x141 all three digits are consumed, 5 characters in total, but only the low
// byte is kept: 0x141 is 321, and 321 - 256 = 65, hence "65@5". At the end of the text nothing is
// consumed, giving "0@0".
std::string unescape_one(const char* text) {
    const char* p = text;
    unsigned char ch = ace_unescape_one(&p);
    return std::to_string(ch) + "@" + std::to_string(p - text);
}

// The three switches act independently. The 9 characters of "  a   b  " become 7 with lead or
// trail alone, as two blanks go at one end, and 5 with collapse alone, as each run shrinks to one
// blank but the ends keep theirs. Inputs must fit the 64-byte buffer with their closing zero.
std::string trim(const char* text, int lead, int collapse, int trail, int anySpace, char c) {
    char buf[64];
    int n = ace_trim(buf, text, lead, collapse, trail, anySpace, c);
    return std::to_string(n) + ":" + buf;
}

// Gives "value/error". The error starts at -7, a value no case expects, so a call that failed to
// set it would show up instead of passing as 0. Overflow is expected to give the largest value
// together with error 1, while "-5" gives 0 with error 0.
std::string atoll_checked(const char* text) {
    int error = -7;
    int64_t v = ace_atoll_checked(text, &error);
    return std::to_string(v) + "/" + std::to_string(error);
}

// One row of the table: a label for the failure message, the call to make, and the text it must
// give.
struct Case {
    const char* what;
    // Returns a std::string rather than the raw pointer, so the result no longer depends on the
    // arena once the call is over.
    std::function<std::string(AceAttach&)> run;
    std::string expected;
};

TEST(AceStringFunctions, TableOfCases) {
    // The null in the middle separates the join functions: the joins with a separator treat it as
    // an empty part ("a,,c", "a----c"), while concat_all just skips it ("ac"). The join cases
    // capture this array by reference, so they must run before the test returns.
    const char* three[] = {"a", nullptr, "c"};
    const std::vector<Case> cases = {
        // conversions
        {"itoa -255 base 16", [](AceAttach& a) { return S(ace_itoa(-255, 16, &a)); }, "-FF"},
        {"itoa 0", [](AceAttach& a) { return S(ace_itoa(0, 10, &a)); }, "0"},
        {"itoa INT64_MIN", [](AceAttach& a) { return S(ace_itoa(INT64_MIN, 10, &a)); },
         "-9223372036854775808"},
        {"itoa INT64_MIN base 2", [](AceAttach& a) { return S(ace_itoa(INT64_MIN, 2, &a)); },
         "-1" + std::string(63, '0')},
        {"itoa INT64_MAX base 36", [](AceAttach& a) { return S(ace_itoa(INT64_MAX, 36, &a)); },
         "1Y2P0IJ32E8E7"},
        {"itoa bad base", [](AceAttach& a) { return S(ace_itoa(5, 37, &a)); }, "<null>"},
        {"utoa small letters width 4", [](AceAttach& a) { return S(ace_utoa(10, 16, 0, 4, &a)); }, "000a"},
        {"utoa 0", [](AceAttach& a) { return S(ace_utoa(0, 8, 1, 0, &a)); }, "0"},
        {"utoa width capped at 6", [](AceAttach& a) { return S(ace_utoa(255, 16, 1, 9, &a)); }, "0000FF"},
        {"utoa max", [](AceAttach& a) { return S(ace_utoa(UINT64_MAX, 16, 1, 0, &a)); }, "FFFFFFFFFFFFFFFF"},
        {"atoi sign and rest", [](AceAttach&) { return std::to_string(ace_atoi_default("  -42x", 7)); },
         "-42"},
        {"atoi no digit", [](AceAttach&) { return std::to_string(ace_atoi_default("x1", 7)); }, "7"},
        {"atoi empty", [](AceAttach&) { return std::to_string(ace_atoi_default("", 3)); }, "3"},
        {"atoi saturates high", [](AceAttach&) { return std::to_string(ace_atoi_default("99999999999", 0)); },
         std::to_string(INT_MAX)},
        {"atoi saturates low", [](AceAttach&) { return std::to_string(ace_atoi_default("-99999999999", 0)); },
         std::to_string(INT_MIN)},
        {"atoi INT_MIN exact", [](AceAttach&) { return std::to_string(ace_atoi_default("-2147483648", 0)); },
         std::to_string(INT_MIN)},
        {"atou saturates", [](AceAttach&) { return std::to_string(ace_atou_default("4294967296", 1)); },
         std::to_string(UINT_MAX)},
        {"atou minus is no number", [](AceAttach&) { return std::to_string(ace_atou_default("-5", 9)); },
         "9"},
        {"atoll value", [](AceAttach&) { return atoll_checked("123"); }, "123/0"},
        {"atoll no digits", [](AceAttach&) { return atoll_checked(""); }, "0/1"},
        {"atoll negative", [](AceAttach&) { return atoll_checked("-5"); }, "0/0"},
        {"atoll max", [](AceAttach&) { return atoll_checked("9223372036854775807"); },
         "9223372036854775807/0"},
        {"atoll overflow", [](AceAttach&) { return atoll_checked("99999999999999999999"); },
         "9223372036854775807/1"},
        // splits
        {"split four parts", [](AceAttach&) { return split_text("a,b,,c", ',', 8); }, "4:a|b||c"},
        {"split room for 2", [](AceAttach&) { return split_text("a,b,,c", ',', 2); }, "2:a|b"},
        {"split empty text", [](AceAttach&) { return split_text("", ',', 4); }, "1:"},
        {"split trailing separator", [](AceAttach&) { return split_text("a,", ',', 4); }, "2:a|"},
        {"split_set line ends",
         [](AceAttach&) {
             // Carriage return and line feed are separate separators here, so "\r\n" leaves an
             // empty part between them: four parts rather than three.
             std::string t = "x\ny\r\nz";
             char* parts[8];
             return parts_of(ace_split_set(t.data(), ace_line_end_table(), parts, 8), parts);
         },
         "4:x|y||z"},
        {"split_bounded stops at length",
         [](AceAttach&) {
             // The length 5 covers "a,b,c" and ends inside "cdef". The last part must therefore be
             // closed at that length and read as "c", with "def,g" left out.
             std::string t = "a,b,cdef,g";
             char* parts[8];
             return parts_of(ace_split_bounded(t.data(), ',', parts, 8, 5), parts);
         },
         "3:a|b|c"},
        {"split_escaped keeps escapes and offsets",
         [](AceAttach&) {
             std::string t = "a\\,b,c\\\\,d\\";
             char* parts[8];
             int offsets[8];
             int n = ace_split_escaped(t.data(), ',', parts, 8, offsets, '\\');
             std::string r = parts_of(n, parts);
             for (int i = 0; i < n; ++i) r += " " + std::to_string(offsets[i]);
             return r;
         },
         "3:a\\,b|c\\\\|d\\ 0 5 9"},
        {"split_at pieces",
         [](AceAttach& a) {
             // The ends are positions in the text, not lengths: 2, 3 and 6 cut "ab", "c" and
             // "def". The text is used up at 6, so the end at 9 yields no fourth part.
             int ends[] = {2, 3, 6, 9};
             char* parts[8];
             return parts_of(ace_split_at("abcdef", ends, parts, 4, &a, 0), parts);
         },
         "3:ab|c|def"},
        {"next_token",
         [](AceAttach&) {
             // The table must be zeroed first, since marking sets entries just for the blank and
             // the comma.
             unsigned char table[256] = {};
             ace_mark_chars(" ,", table);
             std::string r;
             const char* p = "  ab, cd";
             const char* start = nullptr;
             const char* rest = nullptr;
             int n;
             // Stops on a null rest, which the last token leaves behind, or on a token length of
             // zero. The "+" after "ab" records that text remained, and the "." after "cd" that
             // none did.
             while (p && (n = ace_next_token(p, table, &start, &rest)) > 0) {
                 r += std::string(start, size_t(n)) + (rest ? "+" : ".");
                 p = rest;
             }
             return r;
         },
         "ab+cd."},
        {"span_to",
         [](AceAttach&) {
             // The first call finds the line feed at index 3. The second finds no line end, so it
             // returns the full length, also 3, and a null rest is what tells the two outcomes
             // apart.
             const char* rest = nullptr;
             int i = ace_span_to("abc\ndef", 7, ace_line_end_table(), &rest);
             int j = ace_span_to("abc", 3, ace_line_end_table(), &rest);
             return std::to_string(i) + "," + std::to_string(j) + (rest ? "" : " null");
         },
         "3,3 null"},
        // paths and fields
        {"set_extension replaces", [](AceAttach& a) { return S(ace_set_extension("dir/x.tera", "bin", &a)); },
         "dir/x.bin"},
        {"set_extension long part", [](AceAttach& a) { return S(ace_set_extension("x.longext", "bin", &a)); },
         "x.longext.bin"},
        {"set_extension no dot", [](AceAttach& a) { return S(ace_set_extension("x", "bin", &a)); }, "x.bin"},
        {"set_extension unchanged", [](AceAttach& a) { return S(ace_set_extension("x.bin", "bin", &a)); },
         "<null>"},
        {"set_extension dot in directory",
         [](AceAttach& a) { return S(ace_set_extension("d.x/f", "bin", &a)); }, "d.x/f.bin"},
        {"field last", [](AceAttach& a) { return S(ace_field("a;b;;c", ';', 3, &a)); }, "c"},
        {"field empty", [](AceAttach& a) { return S(ace_field("a;b;;c", ';', 2, &a)); }, ""},
        {"field missing", [](AceAttach& a) { return S(ace_field("a;b;;c", ';', 4, &a)); }, "<null>"},
        {"field of empty text", [](AceAttach& a) { return S(ace_field("", ';', 0, &a)); }, ""},
        // escapes
        {"unescape_one hex", [](AceAttach&) { return unescape_one("\\x41"); }, "65@4"},
        {"unescape_one octal", [](AceAttach&) { return unescape_one("\\101z"); }, "65@4"},
        {"unescape_one newline", [](AceAttach&) { return unescape_one("\\n"); }, "10@2"},
        {"unescape_one trailing backslash", [](AceAttach&) { return unescape_one("\\"); }, "92@1"},
        {"unescape_one other char", [](AceAttach&) { return unescape_one("\\q"); }, "113@2"},
        {"unescape_one x without digits", [](AceAttach&) { return unescape_one("\\xg"); }, "120@2"},
        {"unescape_one long hex kept in a byte", [](AceAttach&) { return unescape_one("\\x141"); }, "65@5"},
        {"unescape_one at end", [](AceAttach&) { return unescape_one(""); }, "0@0"},
        {"unescape trailing escape",
         [](AceAttach&) {
             // Each escape is dropped and the character after it kept, so \b becomes b and a
             // doubled backslash becomes one. The final backslash has nothing to escape and stays.
             std::string t = "a\\bc\\\\d\\";
             return S(ace_unescape(t.data(), '\\'));
         },
         "abc\\d\\"},
        {"unescape_before",
         [](AceAttach&) {
             // Only a backslash that directly escapes the comma is removed. The doubled backslash
             // stays as it is, and so does the one at the end.
             std::string t = "a\\,b\\\\,c\\";
             return S(ace_unescape_before(t.data(), '\\', ','));
         },
         "a,b\\\\,c\\"},
        {"count_char_unescaped",
         [](AceAttach&) { return std::to_string(ace_count_char_unescaped("a\\,b,c\\", ',', '\\')); }, "1"},
        // character sets
        {"char set range", [](AceAttach&) { return char_set("a-d"); }, "4:abcd"},
        {"char set descending", [](AceAttach&) { return char_set("d-a"); }, "-1"},
        {"char set leading minus", [](AceAttach&) { return char_set("-ab"); }, "3:-ab"},
        {"char set trailing minus", [](AceAttach&) { return char_set("ab-"); }, "3:ab-"},
        {"char set minus after range", [](AceAttach&) { return char_set("a-c-e"); }, "5:abc-e"},
        {"char set escaped bounds", [](AceAttach&) { return char_set("A-Z0-9\\ -."); },
         "51:ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 !\"#$%&'()*+,-."},
        {"char set ends at high byte", [](AceAttach&) { return char_set("ab\x80z"); }, "2:ab"},
        {"char set too many", [](AceAttach&) { return char_set("\\x01-\\x7f\\x01-\\x7f\\x01-\\x7f"); }, "-1"},
        {"char set small capacity", [](AceAttach&) { return char_set("abc", 3); }, "-1"},
        {"char set empty", [](AceAttach&) { return char_set(""); }, "0:"},
        // trims
        {"trim all", [](AceAttach&) { return trim("  a   b  ", 1, 1, 1, 0, ' '); }, "3:a b"},
        {"trim lead", [](AceAttach&) { return trim("  a   b  ", 1, 0, 0, 0, ' '); }, "7:a   b  "},
        {"trim trail", [](AceAttach&) { return trim("  a   b  ", 0, 0, 1, 0, ' '); }, "7:  a   b"},
        {"trim collapse", [](AceAttach&) { return trim("  a   b  ", 0, 1, 0, 0, ' '); }, "5: a b "},
        {"trim any space", [](AceAttach&) { return trim("\t a\t\tb_\n", 1, 1, 1, 1, '_'); }, "3:a_b"},
        {"trim only separators", [](AceAttach&) { return trim("   ", 1, 1, 1, 0, ' '); }, "0:"},
        {"trim empty", [](AceAttach&) { return trim("", 1, 1, 1, 1, ' '); }, "0:"},
        {"trim in place",
         [](AceAttach&) {
             // Source and target are the same buffer, so the function must not overwrite
             // characters it has yet to read. It has to be an array, as a literal could not be
             // written to.
             char t[] = " x  y ";
             int n = ace_trim(t, t, 1, 1, 1, 0, ' ');
             return std::to_string(n) + ":" + t;
         },
         "3:x y"},
        {"trim_line_ends", [](AceAttach& a) { return S(ace_trim_line_ends("\r\nab\ncd\r\n", &a, 0)); },
         "ab\ncd"},
        {"trim_line_ends blank inner",
         [](AceAttach& a) { return S(ace_trim_line_ends("\nab\r\ncd\n", &a, 1)); }, "ab  cd"},
        {"trim_line_ends nothing left", [](AceAttach& a) { return S(ace_trim_line_ends("\n\r", &a, 0)); },
         ""},
        // joins and copies
        {"join null middle", [&](AceAttach& a) { return S(ace_join(3, three, ',', &a)); }, "a,,c"},
        {"join none", [&](AceAttach& a) { return S(ace_join(0, three, ',', &a)); }, ""},
        {"join_str", [&](AceAttach& a) { return S(ace_join_str(3, three, "--", &a)); }, "a----c"},
        {"concat_all", [&](AceAttach& a) { return S(ace_concat_all(3, three, &a)); }, "ac"},
        {"concat null first", [](AceAttach& a) { return S(ace_concat(nullptr, "b", &a)); }, "<null>"},
        {"concat null second", [](AceAttach& a) { return S(ace_concat("a", nullptr, &a)); }, "a"},
        {"concat_sep", [](AceAttach& a) { return S(ace_concat_sep("a", "b", '/', &a)); }, "a/b"},
        {"wrap_char", [](AceAttach& a) { return S(ace_wrap_char("abc", 2, '"', 1, 1, &a)); }, "\"ab\""},
        {"reverse",
         [](AceAttach&) {
             // The result belongs to the caller and is released through AceMem, not through the
             // arena. The text is copied into s first, because r is gone after the delete.
             char* r = ace_reverse("abc");
             std::string s = S(r);
             AceMem::operator delete(r);
             return s;
         },
         "cba"},
        {"strcpy with capacity",
         [](AceAttach&) {
             // The third argument is the buffer's capacity including the closing zero, so 4 leaves
             // room for 3 characters. In the strncpy case below it is the number of characters,
             // and 2 copies both of them.
             char buf[8];
             int n = ace_strcpy(buf, "hello", 4);
             return std::to_string(n) + ":" + buf;
         },
         "3:hel"},
        {"strncpy",
         [](AceAttach&) {
             char buf[8];
             int n = ace_strncpy(buf, "hello", 2);
             return std::to_string(n) + ":" + buf;
         },
         "2:he"},
        {"strcpy null source",
         [](AceAttach&) {
             // The buffer starts with known text to show that a null source leaves it untouched
             // instead of emptying it.
             char buf[4] = "xy";
             return std::to_string(ace_strcpy(buf, nullptr)) + ":" + buf;
         },
         "0:xy"},
        {"remove_char",
         [](AceAttach&) {
             // Both results share one buffer: the first takes bytes 0 to 3 with its zero, the
             // second starts at byte 4. The limit of 3 counts source characters, so "a-b" is read
             // and "ab" remains.
             char buf[8];
             int n = ace_remove_char(buf, "a-b-c", '-');
             int m = ace_remove_char(buf + 4, "a-b-c", '-', 3);
             return std::to_string(n) + ":" + buf + "," + std::to_string(m) + ":" + (buf + 4);
         },
         "3:abc,2:ab"},
        // comparisons and small tests
        {"strcmp_nocase equal",
         [](AceAttach&) { return std::to_string(ace_strcmp_nocase("HeLLo", "hello")); }, "0"},
        {"strcmp_nocase order",
         [](AceAttach&) {
             // Only the signs are tested, since the size of a nonzero result is not part of what
             // is expected. Each true comparison adds a "1".
             return std::to_string(ace_strcmp_nocase("a", "B") < 0) +
                    std::to_string(ace_strcmp_nocase("Zeta", "alpha") > 0) +
                    std::to_string(ace_strcmp_nocase("ab", "AB c") < 0);
         },
         "111"},
        {"to_lower keeps UTF-8",
         [](AceAttach&) {
             // The literal is split because a hex escape takes as many hex digits as follow:
             // written in one piece, the B and C would be read as part of \x84. The two high bytes
             // form one UTF-8 letter and must pass through unchanged.
             std::string t =
                 "\xC3\x84"
                 "BC-Z";
             return S(ace_to_lower(t.data()));
         },
         "\xC3\x84"
         "bc-z"},
        {"to_upper",
         [](AceAttach&) {
             std::string t = "abz9";
             return S(ace_to_upper(t.data()));
         },
         "ABZ9"},
        {"word_in_list",
         [](AceAttach&) {
             // A match has to be a whole word, so "bet" is not found in "beta". Double blanks
             // between words do no harm, and an empty list contains nothing.
             return std::to_string(ace_word_in_list("alpha  beta gamma", "beta")) +
                    std::to_string(ace_word_in_list("alpha beta", "bet")) +
                    std::to_string(ace_word_in_list("", "a"));
         },
         "100"},
        {"differ_by_one",
         [](AceAttach&) {
             std::string r;
             // The nine digits of the expected text follow this order. 0 means equal, 1 one
             // changed, added or missing character, and 2 more than that; two swapped neighbours
             // count as 2. A null text behaves like an empty one, so null against "a" gives 1.
             const char* pairs[][2] = {{"abc", "abc"}, {"abc", "abd"}, {"abc", "ab"},
                                       {"ab", "xab"},  {"abc", "acb"}, {"", "a"},
                                       {"", ""},       {"abcd", "ab"}, {nullptr, "a"}};
             for (auto& p : pairs) r += std::to_string(ace_differ_by_one(p[0], p[1]));
             return r;
         },
         "011121021"},
        {"char_pos and char_index",
         [](AceAttach&) {
             // The two functions report a miss differently: char_pos gives the text's length, 3,
             // and char_index gives -1. With a limit of 2 only "a" and "b" are looked at, so "c"
             // at index 2 is missed.
             return std::to_string(ace_char_pos("abc", 'z')) + "," +
                    std::to_string(ace_char_index("abc", 'c', 2)) + "," +
                    std::to_string(ace_char_index("abc", 'c', 9));
         },
         "3,-1,2"},
        {"cut, replace, count, blank",
         [](AceAttach&) {
             // The cut shortens the text in place, but t keeps its old size, so it is read through
             // c_str() to stop at the new end. Blanking turns each control character into one
             // blank, so "\r\n" becomes two. The byte count is given a length and goes past the
             // embedded zero, finding both letters.
             std::string t = "a\tb:c\nd";
             int cut = ace_cut_at_char(t.data(), ':');
             std::string u = "x\ty\r\n";
             ace_blank_controls(u.data());
             std::string v = "a.b.c";
             ace_replace_char(v.data(), '.', '/');
             return std::to_string(cut) + std::string(t.c_str()) + "|" + u + "|" + v + "|" +
                    std::to_string(ace_count_char("a.b.c", '.')) +
                    std::to_string(ace_count_byte("a\0a", 'a', 3)) + std::to_string(ace_is_nonempty("")) +
                    std::to_string(ace_is_nonempty(nullptr));
         },
         "1a\tb|x y  |a/b/c|2200"},
        {"crc32 check value",
         [](AceAttach&) {
             // The update function does neither inversion itself: the caller starts with all bits
             // set and inverts the final value.
             uint32_t crc = 0xFFFFFFFFu;
             for (const char* p = "123456789"; *p; ++p) crc = ace_crc32_update((unsigned char)*p, crc);
             char buf[16];
             std::snprintf(buf, sizeof buf, "%08X", crc ^ 0xFFFFFFFFu);
             return std::string(buf);
         },
         "CBF43926"},
    };
    // Each case gets an arena of its own, so no case sees memory from another. EXPECT rather than
    // ASSERT lets the remaining rows run after a failure, and the label names the row.
    for (const Case& c : cases) {
        AceAttach arena;
        EXPECT_EQ(c.run(arena), c.expected) << c.what;
    }
}

// Appends one letter at a time to build up many small pieces, checking that append returns the
// total length so far. ASSERT stops at the first wrong length rather than reporting thousands.
TEST(AceStringList, ManySmallAppendsReadBackOnce) {
    AceStringList list;
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        char ch[2] = {char('a' + i % 26), 0};
        ASSERT_EQ(list.append(ch), i + 1);
        expected += ch[0];
    }
    char* first = list.get();
    EXPECT_EQ(std::string(first), expected);
    EXPECT_EQ(list.get(), first);  // already joined: no second copy
    // Appending after a join must still work and show in the next get(). The pointer in first is
    // not used from here on, as the append may make it stale.
    EXPECT_EQ(list.append("!"), 3001);
    EXPECT_EQ(std::string(list.get()), expected + "!");
}

// Changes the source buffer after each append to find out whether the list holds a copy or the
// buffer itself. The buffer is declared outside both blocks and so outlives the lists, which
// adoption requires.
TEST(AceStringList, LongTextCopiedOrAdopted) {
    std::string big(5000, 'x');
    {
        AceStringList list;
        EXPECT_EQ(list.append(big.c_str()), 5000);
        big[0] = 'y';
        AceAttach other;
        EXPECT_EQ(std::string(list.copy_to(&other)), std::string(5000, 'x'));  // a copy
    }
    {
        AceStringList list;
        // The last argument asks for adoption, and 5000 is the exact length of the text, so its
        // closing zero sits where the chunk ends.
        EXPECT_EQ(list.append(big.c_str(), 5000, 1), 5000);
        big[1] = 'z';
        AceAttach other;
        char* text = list.copy_to(&other);
        EXPECT_EQ(text[1], 'z');  // the chunk is the caller's text itself
        EXPECT_EQ(std::strlen(text), 5000u);
        // A text not ending at its length is copied even when adoption is asked.
        EXPECT_EQ(list.append(big.c_str(), 2500, 1), 7500);
        big[2] = 'q';
        // The second piece was taken while the buffer began with "yz", so it must read "yz" and
        // 2498 times "x". A "q" at its third place would mean the buffer had been adopted.
        // Skipping 5000 characters leaves out the adopted piece, which does share that change.
        EXPECT_EQ(std::string(list.get()).substr(5000), big.substr(0, 2).append(2498, 'x'));
    }
}

// The return value is the list's total length, not that of the piece just added. One call adds at
// most 9999 characters: of the 12000 given, 9996 are kept and "..." takes the last three places.
TEST(AceStringList, PrintfCutsLongResults) {
    AceStringList list;
    EXPECT_EQ(list.printf("%s", ""), 0);
    EXPECT_EQ(list.printf("%d-%s", 7, "ab"), 4);
    std::string big(12000, 'b');
    EXPECT_EQ(list.printf("%s", big.c_str()), 4 + 9999);
    std::string text = list.get();
    EXPECT_EQ(text.substr(0, 4), "7-ab");
    EXPECT_EQ(text.substr(4, 9996), std::string(9996, 'b'));
    EXPECT_EQ(text.substr(4 + 9996), "...");
    // A wide character the C locale cannot encode is a format error.
    EXPECT_EQ(list.printf("%ls", L"\x1234"), -1);
    // A failed format must leave the list as it was, so the length is still 10003.
    EXPECT_EQ(list.length(), 4 + 9999);
}

TEST(AceStringList, ReserveAndCommit) {
    AceStringList list;
    EXPECT_EQ(list.commit(1), -1);  // no tail yet
    EXPECT_EQ(list.reserve(0), nullptr);
    // Reserved bytes are not part of the text until they are committed, so the caller writes first
    // and then commits the number of bytes used.
    char* p = list.reserve(10);
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "abcde", 5);
    EXPECT_EQ(list.commit(5), 5);
    // A commit that is too large is refused as a whole, not cut to the 5 bytes that remain. The
    // append below proves it, reaching 7 from an unchanged length of 5.
    EXPECT_EQ(list.commit(6), -1);  // only 5 bytes left in a 10-byte chunk
    EXPECT_EQ(list.append("fg"), 7);
    EXPECT_STREQ(list.get(), "abcdefg");
    // A list that never received text must still give an empty string rather than null.
    AceStringList empty(16);
    EXPECT_STREQ(empty.get(), "");
}

}  // namespace

// A text with n separators gives n + 1 parts, empty ones included: ",a," has two commas and gives
// three parts, and the empty text gives one empty part.
TEST(AceStrings, SplitTextKeepsEveryPart) {
    using Parts = std::vector<std::string>;
    const struct {
        const char* text;
        Parts parts;
    } cases[] = {
        {"", {""}}, {"a", {"a"}}, {"a,b", {"a", "b"}}, {"a,,b", {"a", "", "b"}}, {",a,", {"", "a", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(ace_split_text(c.text, ','), c.parts) << c.text;
}
