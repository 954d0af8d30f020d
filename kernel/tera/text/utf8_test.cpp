/*
 * Checks the text functions against literal byte sequences, by a round trip over the scalar values
 * and with generated broken input. Helpers put the bytes under test into heap blocks without slack
 * and turn a decoding exception into one comparable string. Results made in an AceAttach belong to
 * it, so they are compared while the arena still holds them. Two tests touch state outside
 * themselves: one swaps the default reporter and puts it back, the other seeds the random
 * generator before each sequence it compares.
 */
#include "tera/text/utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "ace/core/exception.h"

namespace {

// A heap copy of exactly bytes.size() bytes plus the NUL, so that AddressSanitizer
// sees any read behind the terminator.
struct ExactText {
    // A std::string may own spare room behind its NUL, in which a read too far would go unnoticed;
    // this block ends right after it.
    explicit ExactText(const std::string& bytes) {
        data = static_cast<char*>(malloc(bytes.size() + 1));
        memcpy(data, bytes.data(), bytes.size());
        data[bytes.size()] = 0;
    }
    ~ExactText() { free(data); }
    // The destructor frees data, so a copied object would free the same block twice.
    ExactText(const ExactText&) = delete;
    ExactText& operator=(const ExactText&) = delete;
    char* data;
};

std::string encode(int code) {
    char buffer[TERA_UTF8_MAX];
    int n = utf8_encode(code, buffer);
    // utf8_encode writes no NUL, so the string is built from the returned length.
    return std::string(buffer, (size_t)n);
}

// The condition and detail of the exception that decoding text throws.
std::string decode_error(const std::string& bytes) {
    ExactText text(bytes);
    int code = 0;
    try {
        utf8_decode(&code, text.data);
    } catch (const AceException& e) {
        // Condition and detail are joined by "|", which lets a test compare both or cut at the
        // bar. A null detail becomes an empty string.
        return std::string(e.condition) + "|" + (e.detail ? e.detail : "");
    }
    // Holds no "|", so a caller that cuts at the bar compares the whole word and fails, as it
    // should when nothing was thrown.
    return "decoded";
}

}  // namespace

// Takes values on both sides of the length thresholds, where a wrong comparison would give one
// byte too many or too few.
TEST(TeraUtf8, EncodeLengthsAndBounds) {
    EXPECT_EQ(encode(127), std::string("\x7F"));
    EXPECT_EQ(encode(128), std::string("\xC2\x80"));
    EXPECT_EQ(encode(0x7FF), std::string("\xDF\xBF"));
    // The first three-byte value: 0x800 >> 12 is 0, giving E0, and the middle six bits are 0x20,
    // giving A0.
    EXPECT_EQ(encode(0x800), std::string("\xE0\xA0\x80"));
    EXPECT_EQ(encode(0xFFFF), std::string("\xEF\xBF\xBF"));
    EXPECT_EQ(encode(0x1FFFF), std::string("\xF0\x9F\xBF\xBF"));
    // Code points up to U+10FFFF (CJK extensions B and later) encode too.
    EXPECT_EQ(encode(0x20000), std::string("\xF0\xA0\x80\x80"));
    // 0x10FFFF >> 18 is 4, giving F4; the next six bits are 0x0F, giving 8F.
    EXPECT_EQ(encode(0x10FFFF), std::string("\xF4\x8F\xBF\xBF"));
    char buffer[TERA_UTF8_MAX];
    // The first value above the limit, the largest 21-bit value, which utf8_code_len still
    // accepts, and a negative one.
    for (int bad : {0x110000, 0x1FFFFF, -1}) {
        try {
            utf8_encode(bad, buffer);
            // Without this line a call that does not throw would pass unnoticed.
            ADD_FAILURE() << bad;
        } catch (const AceException& e) {
            EXPECT_STREQ(e.condition, "unicode is too large: ");
            EXPECT_EQ(std::string(e.detail), std::to_string(bad));
        }
    }
}

TEST(TeraUtf8, LeadByteAndCodeLength) {
    EXPECT_EQ(utf8_lead_byte('a'), 'a');
    // 0xE9 >> 6 is 3, hence 0xC0 | 3; in the same way 0x20AC >> 12 is 2 and gives 0xE2.
    EXPECT_EQ(utf8_lead_byte(0xE9), 0xC3);
    EXPECT_EQ(utf8_lead_byte(0x20AC), 0xE2);
    EXPECT_EQ(utf8_lead_byte(0x1F600), 0xF0);
    EXPECT_EQ(utf8_code_len(0x7F), 1);
    EXPECT_EQ(utf8_code_len(0x80), 2);
    EXPECT_EQ(utf8_code_len(0xFFFF), 3);
    EXPECT_EQ(utf8_code_len(0x1FFFFF), 4);
    // The refusals below warn through the default reporter before they throw. The old reporter
    // must be put back before quiet goes out of scope; EXPECT_THROW, unlike ASSERT_THROW, carries
    // on after a failure and so reaches that line.
    NullReporter quiet;
    AceReporter* old = AceReporter::use_default();
    AceReporter::set_as_default(&quiet);
    EXPECT_THROW(utf8_lead_byte(0x200000), AceException);
    EXPECT_THROW(utf8_code_len(0x200000), AceException);
    AceReporter::set_as_default(old);
    EXPECT_EQ(utf8_char_len(0x41), 1);
    EXPECT_EQ(utf8_char_len(0xC3), 2);
    EXPECT_EQ(utf8_char_len(0xE2), 3);
    EXPECT_EQ(utf8_char_len(0xF0), 4);
    // Bytes that cannot start a character announce length 1, so a scan steps over them one at a
    // time.
    EXPECT_EQ(utf8_char_len(0x80), 1);
    EXPECT_EQ(utf8_char_len(0xF8), 1);
    EXPECT_TRUE(is_utf8_continuation(0xBF));
    EXPECT_FALSE(is_utf8_continuation(0xC0));
}

TEST(TeraUtf8, DecodeRoundTripOfEveryScalarValue) {
    for (int code = 0; code <= TERA_UNICODE_MAX; code++) {
        // utf8_decode refuses surrogates, so they have no round trip.
        if (code >= 0xD800 && code <= 0xDFFF) continue;
        char buffer[TERA_UTF8_MAX + 1];
        int n = utf8_encode(code, buffer);
        // Decoding and stepping both rely on a NUL behind the bytes, which utf8_encode leaves to
        // its caller.
        buffer[n] = 0;
        // Length, first byte and encoding are computed by three functions with thresholds of their
        // own; these two assertions hold them together.
        ASSERT_EQ(n, utf8_code_len(code)) << code;
        ASSERT_EQ((unsigned char)buffer[0], (unsigned)utf8_lead_byte(code)) << code;
        int back = -1;
        if (code == 0) continue;  // the NUL ends the text
        ASSERT_EQ(utf8_decode(&back, buffer), n) << code;
        ASSERT_EQ(back, code);
        // Would fail for code point 0, as utf8_next does not move from a NUL.
        ASSERT_EQ(utf8_next(buffer), buffer + n);
    }
}

// Covers each way to refuse: a bad first byte, a missing continuation byte, and a value that is
// overlong, a surrogate or too large. E0 80 AF, for example, yields 0x2F, below the 0x800 that
// three bytes require.
TEST(TeraUtf8, DecodeRefusesMalformedInput) {
    struct Case {
        const char* bytes;
        const char* why;
    };
    // The literal with "A" is split because a hex escape takes every hex digit that follows:
    // "\xC3A" would be read as one escape.
    const Case cases[] = {
        {"\x80", "lone continuation byte"},
        {"\xC3", "two-byte lead at the end"},
        {"\xE2\x82", "three-byte lead cut"},
        {"\xF0\x9F\x98", "four-byte lead cut"},
        {"\xC3"
         "A",
         "lead followed by an ASCII byte"},
        {"\xC0\x80", "overlong NUL"},
        {"\xC1\xBF", "overlong two-byte"},
        {"\xE0\x80\xAF", "overlong three-byte slash"},
        {"\xF0\x80\x80\x80", "overlong four-byte"},
        {"\xED\xA0\x80", "high surrogate"},
        {"\xED\xBF\xBF", "low surrogate"},
        {"\xF4\x90\x80\x80", "above U+10FFFF"},
        {"\xF8\x88\x80\x80\x80", "five-byte form"},
        {"\xFF", "byte 0xFF"},
    };
    for (const Case& c : cases) {
        std::string error = decode_error(c.bytes);
        // Only the condition is compared here; the detail holds the bytes themselves and is
        // checked below.
        EXPECT_EQ(error.substr(0, error.find('|')), "ERROR: non UTF-8 char in stream") << c.why;
    }
    char first[16];
    snprintf(first, sizeof first, "%X", 0xC3u);
    EXPECT_EQ(decode_error("\xC3"),
              std::string("ERROR: non UTF-8 char in stream|first byte = ") + first + "  stream ='\xC3'\n");
    // A longer rest is cut to its first 32 bytes.
    std::string longText = "\x80" + std::string(40, 'x');
    // 41 bytes exceed the limit, so the detail shows 0x80 with 31 of the 40 letters, then the
    // dots.
    EXPECT_EQ(decode_error(longText), "ERROR: non UTF-8 char in stream|first byte = 80  stream ='" +
                                          longText.substr(0, 32) + "...'\n");
    // Exactly 32 bytes, the longest text that is shown whole and without dots.
    std::string exact = "\x80" + std::string(31, 'x');
    EXPECT_EQ(decode_error(exact),
              "ERROR: non UTF-8 char in stream|first byte = 80  stream ='" + exact + "'\n");
}

TEST(TeraUtf8, CountNextAndReverse) {
    AceAttach arena;
    // Six characters in the name, two blanks, the euro sign and the emoji make 10, from 16 bytes.
    EXPECT_EQ(utf8_count("M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x98\x80"), 10);
    EXPECT_EQ(utf8_count(""), 0);
    EXPECT_EQ(utf8_count(nullptr), 0);
    EXPECT_STREQ(utf8_reverse("ab\xC3\xA9"
                              "c\xE2\x82\xAC",
                              &arena),
                 "\xE2\x82\xAC"
                 "c\xC3\xA9"
                 "ba");
    EXPECT_STREQ(utf8_reverse("", &arena), "");
    EXPECT_EQ(utf8_reverse(nullptr, &arena), nullptr);
    // Broken sequences: each stray byte is a character, a cut sequence ends at
    // the byte that is not a continuation byte.
    EXPECT_EQ(utf8_count("\x80\x80"), 2);
    // E2 announces three bytes but only 82 continues it, so the cut sequence is one character and
    // "a" the second.
    EXPECT_EQ(utf8_count("\xE2\x82"
                         "a"),
              2);
    EXPECT_EQ(utf8_count("\xF0"), 1);
    EXPECT_STREQ(utf8_reverse("\xE2\x82"
                              "a",
                              &arena),
                 "a\xE2\x82");
    // One pointer serves both sides, since two equal literals need not have the same address.
    const char* nul = "";
    EXPECT_EQ(utf8_next(nul), nul);
}

// Random bytes, cut sequences, overlong forms and surrogates, each in a buffer
// of exactly its length: the decoder either decodes a valid character or throws,
// and the counting and scanning functions stay inside the text.
TEST(TeraUtf8, FuzzNeverReadsPastTheTerminator) {
    // The seed is fixed and the standard defines the output of mt19937, so a failing round comes
    // back on the next run.
    std::mt19937 rng(20240611u);
    const std::vector<std::string> pieces = {
        "\xC3",
        "\xE2\x82",
        "\xF0\x9F\x98",
        "\xC0\x80",
        "\xE0\x80\xAF",
        "\xED\xA0\x80",
        "\xF4\x90\x80\x80",
        "\xF8\x88",
        "\xFF",
        "\x80",
        "\xBF\xBF",
        "a",
        "\xC3\xA9",
        "\xE2\x82\xAC",
        "\xF0\x9F\x98\x80",
        "[",
        "]",
        " ",
        "\xFB",
        "\xFC",
        "-",
        "\"",
    };
    unsigned char separators[256] = {};
    separators[(unsigned char)' '] = 1;
    separators[(unsigned char)'-'] = 1;
    // A continuation byte as separator cuts through multi-byte characters, so words can end in the
    // middle of one.
    separators[0x80] = 1;
    AceAttach arena;
    for (int round = 0; round < 4000; round++) {
        std::string bytes;
        int parts = (int)(rng() % 7);
        for (int i = 0; i < parts; i++) {
            if (rng() % 3 == 0) {
                // Yields 1 to 255 and no NUL, so the text's strlen equals bytes.size(), which the
                // checks below rely on.
                bytes += (char)(1 + rng() % 255);
            } else {
                bytes += pieces[rng() % pieces.size()];
            }
        }
        ExactText text(bytes);
        const char* end = text.data + bytes.size();
        int count = 0;
        for (const char* p = text.data; *p; p = utf8_next(p)) {
            ASSERT_LE(utf8_next(p), end);
            count++;
            int code = -1;
            try {
                // Decoding may succeed or throw at each step; what is tested is that a success
                // stays inside the text.
                int n = utf8_decode(&code, p);
                ASSERT_GE(n, 1);
                ASSERT_LE(p + n, end);
                ASSERT_TRUE(code >= 0 && code <= TERA_UNICODE_MAX && (code < 0xD800 || code > 0xDFFF));
                char again[TERA_UTF8_MAX];
                // A second encoding must give the same bytes. An overlong form taken by mistake
                // would come back shorter and fail here.
                ASSERT_EQ(utf8_encode(code, again), n);
                ASSERT_EQ(memcmp(again, p, (size_t)n), 0);
            } catch (const AceException& e) {
                ASSERT_STREQ(e.condition, "ERROR: non UTF-8 char in stream");
            }
        }
        ASSERT_EQ(utf8_count(text.data), count);
        char* reversed = utf8_reverse(text.data, &arena);
        // Reversing moves characters but keeps every byte, whereas masking may shorten the text.
        ASSERT_EQ(strlen(reversed), bytes.size());
        char* masked = mask_query_string(text.data, &arena);
        ASSERT_LE(strlen(masked), bytes.size());
        int n = 0;
        char** grams = collect_word_ngrams(text.data, &n, separators, 1, 1, &arena);
        // A null result comes with n = 0, so grams is not read then.
        for (int i = 0; i < n; i++) ASSERT_NE(grams[i], nullptr);
        char* split[8];
        // Only null arguments give -1, so arbitrary bytes must give a count of at least 0.
        ASSERT_GE(split_on_separator(text.data, split, 8, ' ', 1, 1, 1, &arena), 0);
        // At most 6 parts of up to 4 bytes make 24 positions, plus the closing entry, well within
        // 64.
        int offsets[64];
        // The result may be -1 for a bad group and is not compared; this call and the next run for
        // their reads alone.
        tera_real_len(text.data, offsets);
        TeraToken::alt_len(text.data);
        // next returns null for an unclosed group, so the pointer is tested before its byte.
        for (const char* p = text.data; p && *p; p = TeraToken::next(p)) ASSERT_LE(p, end);
        // Empties the arena each round so that 4000 rounds do not pile up. Pointers from this
        // round end here.
        arena.free_all();
    }
}

TEST(TeraUtf8, TokenPositions) {
    // The literals are split after \xFB because b and c are hex digits and would join the escape.
    EXPECT_EQ(TeraToken::alt_len("a\xFB"
                                 "bc\xFC"
                                 "d"),
              3);
    EXPECT_EQ(TeraToken::alt_len("a\xFB\xFC"), -1);
    EXPECT_EQ(TeraToken::alt_len("a\xFB"
                                 "bc"),
              -1);
    EXPECT_EQ(TeraToken::alt_len(""), 0);
    const char* text =
        "a\xFB"
        "bc\xFC"
        "d";
    EXPECT_EQ(TeraToken::next(text), text + 1);
    // The group holds four bytes, FB b c FC, so the step leads from offset 1 to 5.
    EXPECT_EQ(TeraToken::next(text + 1), text + 5);
    EXPECT_EQ(TeraToken::next(text + 6), text + 6);
    EXPECT_EQ(TeraToken::next("\xFB"
                              "ab"),
              nullptr);

    // An array and not a pointer to a literal, because the members are sorted in place.
    char sortable[] =
        "\xFB"
        "cab\xFC"
        "z\xFB"
        "ba\xFC";
    EXPECT_EQ(TeraToken::sort_alternatives(sortable), 3);
    EXPECT_STREQ(sortable,
                 "\xFB"
                 "abc\xFC"
                 "z\xFB"
                 "ab\xFC");
    char unclosed[] =
        "\xFB"
        "ca";
    EXPECT_EQ(TeraToken::sort_alternatives(unclosed), -1);
    char empty[] = "x\xFB\xFC";
    EXPECT_EQ(TeraToken::sort_alternatives(empty), -1);

    int starts[4];
    // Without a capacity the array must be large enough by itself; 3 positions fit into 4 entries.
    EXPECT_EQ(TeraToken::positions(text, starts), 3);
    EXPECT_EQ(starts[0], 0);
    EXPECT_EQ(starts[1], 1);
    EXPECT_EQ(starts[2], 5);
    EXPECT_EQ(TeraToken::positions(text, nullptr), -1);
    EXPECT_EQ(TeraToken::positions("a\xFB", starts), -1);
    // The fifth position is refused before it is stored, so the array of four is not overrun.
    EXPECT_EQ(TeraToken::positions("abcde", starts, 4), -1);
    EXPECT_EQ(TeraToken::positions("abcd", starts, 4), 4);
}

TEST(TeraUtf8, GlobRealLength) {
    EXPECT_EQ(tera_real_len("ab[cd]e", nullptr), 4);
    EXPECT_EQ(tera_real_len("a[]", nullptr), -1);
    EXPECT_EQ(tera_real_len("a[b", nullptr), -1);
    // A "]" without an open group is an ordinary byte, and a second "[" within a group is one of
    // its members.
    EXPECT_EQ(tera_real_len("]", nullptr), 1);
    EXPECT_EQ(tera_real_len("[[a]", nullptr), 1);
    // Bytes, not characters, are positions outside groups.
    EXPECT_EQ(tera_real_len("\xC3\xA9", nullptr), 2);
    // Three positions need four entries, since the text's length follows the last offset.
    int offsets[5];
    EXPECT_EQ(tera_real_len("a[bc]d", offsets), 3);
    EXPECT_EQ(offsets[0], 0);
    EXPECT_EQ(offsets[1], 1);
    EXPECT_EQ(offsets[2], 5);
    EXPECT_EQ(offsets[3], 6);
}

TEST(TeraUtf8, MaskAndAccept) {
    AceAttach arena;
    EXPECT_STREQ(mask_query_string("Anna Lena", &arena), "A*** ****");
    // The first character keeps both of its bytes, while each later two-byte character turns into
    // a single star.
    EXPECT_STREQ(mask_query_string("\xC3\x89mile \xC3\xA9t\xC3\xA9", &arena), "\xC3\x89**** ***");
    EXPECT_STREQ(mask_query_string("", &arena), "");
    EXPECT_EQ(mask_query_string(nullptr, &arena), nullptr);

    // "aaaa" has 3 repeats against a limit of 2, "aaa" 2 against 1; "aab" and "aaab" only reach
    // their limits of 1 and 2, which is allowed.
    EXPECT_EQ(tera_accept("aaaa", TERA_ACCEPT_REPEATS), 0);
    EXPECT_EQ(tera_accept("aaa", TERA_ACCEPT_REPEATS), 0);
    EXPECT_EQ(tera_accept("aab", TERA_ACCEPT_REPEATS), 1);
    EXPECT_EQ(tera_accept("aaab", TERA_ACCEPT_REPEATS), 1);
    // The value 2 selects neither test, so the repeats do not matter.
    EXPECT_EQ(tera_accept("aaaa", 2), 1);
    std::string w32(32, 'x'), w33(33, 'y');
    EXPECT_EQ(tera_accept(w32.c_str(), TERA_ACCEPT_LENGTH), 1);
    EXPECT_EQ(tera_accept(w33.c_str(), TERA_ACCEPT_LENGTH), 0);
    EXPECT_EQ(tera_accept(w33.c_str(), 0), 1);
    EXPECT_EQ(tera_accept(nullptr, 0), 0);
}

TEST(TeraUtf8, SplitOnSeparator) {
    AceAttach arena;
    char* pieces[4];
    // The leading separator is added to the first piece and to the quoted one too, whose inner
    // blank does not split it.
    ASSERT_EQ(split_on_separator("  new  york \"san jose\" x", pieces, 4, ' ', 1, 0, 1, &arena), 4);
    EXPECT_STREQ(pieces[0], " new");
    EXPECT_STREQ(pieces[1], " york");
    EXPECT_STREQ(pieces[2], " san jose");
    EXPECT_STREQ(pieces[3], " x");
    // Without quotes the quote is an ordinary byte; the count stops at n.
    ASSERT_EQ(split_on_separator("a \"b c\" d", pieces, 2, ' ', 0, 1, 0, &arena), 2);
    EXPECT_STREQ(pieces[0], "a ");
    EXPECT_STREQ(pieces[1], "\"b ");
    // The empty quoted piece is skipped without being counted, and the unclosed one runs to the
    // end of the text.
    ASSERT_EQ(split_on_separator("\"\" \"open", pieces, 4, ' ', 0, 0, 1, &arena), 1);
    EXPECT_STREQ(pieces[0], "open");
    EXPECT_EQ(split_on_separator("   ", pieces, 4, ' ', 0, 0, 0, &arena), 0);
    EXPECT_EQ(split_on_separator(nullptr, pieces, 4, ' ', 0, 0, 0, &arena), -1);
    // A NUL separator never walks past the end of the text.
    ExactText text("ab");
    ASSERT_EQ(split_on_separator(text.data, pieces, 4, '\0', 0, 0, 0, &arena), 1);
    EXPECT_STREQ(pieces[0], "ab");
}

TEST(TeraUtf8, WordNgrams) {
    AceAttach arena;
    unsigned char separators[256] = {};
    separators[(unsigned char)'-'] = 1;
    int count = -1;
    // "c" is shorter than 2 bytes and "ab-c-def" is the whole text, so four of the six runs
    // remain, ordered by first and then by last word.
    char** grams = collect_word_ngrams("ab-c-def", &count, separators, 2, 0, &arena);
    std::vector<std::string> got(grams, grams + count);
    EXPECT_EQ(got, (std::vector<std::string>{"ab", "ab-c", "c-def", "def"}));
    // Characters instead of bytes: "é" is one character.
    grams = collect_word_ngrams("\xC3\xA9-xy", &count, separators, 2, 1, &arena);
    got.assign(grams, grams + count);
    EXPECT_EQ(got, (std::vector<std::string>{"xy"}));
    // Counted in bytes, the two-byte character reaches the minimum of 2 that it missed as one
    // character.
    grams = collect_word_ngrams("\xC3\xA9-xy", &count, separators, 2, 0, &arena);
    got.assign(grams, grams + count);
    EXPECT_EQ(got, (std::vector<std::string>{"\xC3\xA9", "xy"}));
    // Empty words neither start nor end a run, and a run covering every
    // non-empty word is the whole text.
    grams = collect_word_ngrams("-ab--c-", &count, separators, 1, 0, &arena);
    got.assign(grams, grams + count);
    EXPECT_EQ(got, (std::vector<std::string>{"ab", "c"}));
    // A text without a separator has no shorter run; the count left from the call above must be
    // reset to 0.
    EXPECT_EQ(collect_word_ngrams("abc", &count, separators, 1, 0, &arena), nullptr);
    EXPECT_EQ(count, 0);
}

// A word of 40,000 parts has 800 million runs and some 20 TB of their texts:
// refused at once with a text that says why, not collected until the
// machine's memory is gone.
TEST(TeraUtf8, WordNgramsBeyondMemoryAreRefused) {
    AceAttach arena;
    unsigned char separators[256] = {};
    separators[(unsigned char)'-'] = 1;
    std::string word = "a";
    // Builds 40,000 words of one byte. Their roughly 800 million runs still fit an int, so the
    // refusal has to come from the memory check.
    for (int i = 1; i < 40000; i++) word += "-a";
    int count = -1;
    try {
        collect_word_ngrams(word.c_str(), &count, separators, 1, 0, &arena);
        FAIL() << "no refusal";
    } catch (const std::bad_alloc& e) {
        // The message carries the description that collect_word_ngrams hands to the memory check,
        // which tells this refusal from any other failed allocation.
        EXPECT_NE(std::string(e.what()).find("runs of a word's parts"), std::string::npos) << e.what();
    }
    // The count was -1 before the call: it is cleared on entry and set again only after both
    // passes.
    EXPECT_EQ(count, 0);
}

TEST(TeraUtf8, RandomAndShuffle) {
    // The generator of the state * 214013 + 2531011 recurrence from seed 1.
    tera_srand(1);
    EXPECT_EQ(tera_rand(), 41);
    EXPECT_EQ(tera_rand(), 18467);
    EXPECT_EQ(tera_rand(), 6334);
    tera_srand(1);
    // The same three draws put together by hand: 2, 0x241000 and 0x62C00000 combine to 0x62E41002.
    unsigned expected = ((41u >> 4) & 0x7FF) | ((18467u & 0x7FF0) << 7) | ((6334u >> 4) << 22);
    // The value is below this modulus and so comes back unchanged, which shows all of its bits.
    EXPECT_EQ(tera_random(0xFFFFFFFFu), expected % 0xFFFFFFFFu);
    EXPECT_EQ(tera_random(0), 0u);
    for (int i = 0; i < 1000; i++) ASSERT_LT(tera_random(7), 7u);

    unsigned values[50];
    for (unsigned i = 0; i < 50; i++) values[i] = i;
    tera_srand(99);
    EXPECT_EQ(tera_shuffle(values, 50), 50);
    // Sorting must give back 0 to 49, which proves that the swaps neither lost nor doubled a
    // value.
    std::vector<unsigned> sorted(values, values + 50);
    std::sort(sorted.begin(), sorted.end());
    for (unsigned i = 0; i < 50; i++) EXPECT_EQ(sorted[i], i);
    unsigned again[50];
    for (unsigned i = 0; i < 50; i++) again[i] = i;
    // The same seed must lead to the same order; without it the second shuffle would go on from
    // the state the first one left.
    tera_srand(99);
    tera_shuffle(again, 50);
    EXPECT_EQ(memcmp(values, again, sizeof values), 0);
    EXPECT_EQ(tera_shuffle(nullptr, 3), 0);
}
