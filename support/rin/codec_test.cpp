#include "rin/codec.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <random>
#include <string>
#include <vector>

namespace {

std::string to_utf8(const std::u16string& s, int64_t capacity = -1) {
    const auto* src = reinterpret_cast<const uint16_t*>(s.data());
    int64_t need = rin_utf16_utf8_length(src, static_cast<int64_t>(s.size()));
    if (capacity < 0) {
        capacity = need;
    }
    std::string out(capacity + 1, '\x7f');
    int64_t n = rin_utf16_to_utf8(src, static_cast<int64_t>(s.size()), out.data(), capacity);
    EXPECT_EQ(out[n], 0);
    out.resize(n);
    return out;
}

std::u16string to_utf16(const std::string& s) {
    int64_t need = rin_utf8_to_utf16(s.data(), static_cast<int64_t>(s.size()), nullptr, 0);
    std::u16string out(need + 1, u'\x7f');
    int64_t got =
        rin_utf8_to_utf16(s.data(), static_cast<int64_t>(s.size()), reinterpret_cast<uint16_t*>(out.data()), need);
    EXPECT_EQ(got, need);
    EXPECT_EQ(out[need], 0);
    out.resize(need);
    return out;
}

// An independent reference: the C library's converter.
std::string iconv_convert(const char* from, const char* to, const char* data, size_t size) {
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string out(size * 4 + 4, 0);
    char* in = const_cast<char*>(data);
    char* o = out.data();
    size_t left = size, room = out.size();
    EXPECT_NE(iconv(cd, &in, &left, &o, &room), static_cast<size_t>(-1));
    iconv_close(cd);
    out.resize(out.size() - room);
    return out;
}

std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int c : b) {
        s.push_back(static_cast<char>(c));
    }
    return s;
}

TEST(RinCodec, SurrogatesBothWays) {
    std::u16string grin = u"\U0001F600";
    EXPECT_EQ(to_utf8(grin), bytes({0xF0, 0x9F, 0x98, 0x80}));
    EXPECT_EQ(to_utf16(bytes({0xF0, 0x9F, 0x98, 0x80})), grin);
    // A lone high surrogate is U+FFFD; a lone low one keeps its own form.
    EXPECT_EQ(to_utf8(std::u16string(u"a") + char16_t(0xD83D)), bytes({'a', 0xEF, 0xBF, 0xBD}));
    EXPECT_EQ(to_utf8(std::u16string(1, char16_t(0xDC00))), bytes({0xED, 0xB0, 0x80}));
    EXPECT_EQ(to_utf8(std::u16string(1, char16_t(0xDFFF))), bytes({0xED, 0xBF, 0xBF}));
    // A high surrogate followed by a non-surrogate: U+FFFD, the next unit kept.
    EXPECT_EQ(to_utf8(std::u16string{char16_t(0xD800), u'B'}), bytes({0xEF, 0xBF, 0xBD, 'B'}));
    // The six-byte form of a pair decodes to the same pair.
    EXPECT_EQ(to_utf16(bytes({0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80})), (std::u16string{char16_t(0xD83D), char16_t(0xDE00)}));
    EXPECT_EQ(to_utf8(u""), "");
}

TEST(RinCodec, IllFormedUtf8) {
    struct Case {
        std::string in;
        std::u16string out;
    } cases[] = {
        {bytes({0x41, 0x80, 0x42}), u"AB"},                      // stray continuation byte skipped
        {bytes({0xC3, 0x41}), u"\uFFFDA"},                      // cut sequence: the A is reread
        {bytes({0xC0, 0x80}), std::u16string(1, 0)},            // the kept overlong zero
        {bytes({0xC0, 0xAF}), u"\uFFFD"},                       // other overlong forms refused
        {bytes({0xC1, 0xBF, 0x41}), u"\uFFFDA"},                // C1 never leads
        {bytes({0xE0, 0x80, 0xAF, 0x41}), u"\uFFFDA"},          // overlong three-byte
        {bytes({0xF0, 0x8F, 0xBF, 0xBF}), u"\uFFFD"},           // overlong four-byte
        {bytes({0xF4, 0x90, 0x80, 0x80, 0x5A}), u"\uFFFDZ"},    // above U+10FFFF
        {bytes({0xF5, 0x80, 0x41}), u"\uFFFDA"},                // lead above U+10FFFF
        {bytes({0xF8, 0x41, 0xFF}), u"A"},                      // no lead at all: skipped
        {bytes({0x41, 0xE2, 0x82}), u"A"},                      // cut short by the end
        {bytes({0xC3, 0xA9, 0xE4, 0xBA, 0xAC}), u"\u00E9\u4EAC"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(to_utf16(c.in), c.out) << testing::PrintToString(c.in);
    }
}

TEST(RinCodec, CapacityCutsAtCharacterBoundary) {
    std::u16string s = u"\u4EAC\u4EAC\u4EAC";  // 9 bytes
    EXPECT_EQ(to_utf8(s, 8), bytes({0xE4, 0xBA, 0xAC, 0xE4, 0xBA, 0xAC}));
    EXPECT_EQ(to_utf8(s, 9).size(), 9u);
    EXPECT_EQ(to_utf8(s, 0), "");
    // Decoding: the count is the whole source's, only what fits is written.
    std::string grins = to_utf8(u"\U0001F600\U0001F600");
    uint16_t buf[4] = {1, 1, 1, 1};
    EXPECT_EQ(rin_utf8_to_utf16(grins.data(), static_cast<int64_t>(grins.size()), buf, 3), 4);
    EXPECT_EQ(buf[0], 0xD83D);
    EXPECT_EQ(buf[1], 0xDE00);
    EXPECT_EQ(buf[2], 0);  // the second pair does not fit whole
    EXPECT_EQ(rin_utf16_to_utf8(nullptr, 3, reinterpret_cast<char*>(buf), 3), 0);
}

// Seeded strings of emoji, CJK, Cyrillic and other astral text against the C
// library's converter, both ways.
TEST(RinCodec, MatchesReferenceOnSeededText) {
    std::mt19937 rng(108);
    const std::pair<uint32_t, uint32_t> ranges[] = {
        {0x20, 0x7E}, {0xA0, 0x7FF}, {0x400, 0x4FF}, {0x4E00, 0x9FFF}, {0xE000, 0xFFFD}, {0x1F300, 0x1FAFF}, {0x10000, 0x10FFFF}};
    for (int n = 0; n < 10000; n++) {
        std::u32string text;
        int len = static_cast<int>(rng() % 24);
        for (int k = 0; k < len; k++) {
            auto [lo, hi] = ranges[rng() % 7];
            text.push_back(static_cast<char32_t>(lo + rng() % (hi - lo + 1)));
        }
        std::string ref8 = iconv_convert("UTF-32LE", "UTF-8", reinterpret_cast<const char*>(text.data()), text.size() * 4);
        std::string ref16 = iconv_convert("UTF-32LE", "UTF-16LE", reinterpret_cast<const char*>(text.data()), text.size() * 4);
        std::u16string u16(ref16.size() / 2, 0);
        memcpy(u16.data(), ref16.data(), ref16.size());
        ASSERT_EQ(to_utf8(u16), ref8) << n;
        ASSERT_EQ(to_utf16(ref8), u16) << n;
    }
}

}  // namespace
