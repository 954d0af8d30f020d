/*
 * Checks TeraMap against small maps from make_map, a hand-filled fixture and the shared identity
 * maps. A text goes through map_string to a string of one-byte tokens, and unmap, normalize, the
 * comparisons and the counting calls are held against that result. Results are allocated in an
 * AceAttach arena, so they are copied by bytes before they are compared. An
 * AceDefaultCollectReporter in scope gathers messages for the expectations to count. The
 * stored-form tests write a map to a file or a buffer and take equal printed text as proof of an
 * equal map.
 */
#include "tera/text/map.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/test_support.h"
#include "ace/core/time_analysis.h"
#include "ace/io/file.h"
#include "tera/text/map_config.h"

// Test files are compiled in batches: this file's names stay in its own namespace.
namespace map_test {

namespace {

// Collects every message; installed as the default reporter while alive.
std::string bytes(const char* s) {
    // Null gets a visible marker, so that a refused call differs from an empty token string and
    // both can be printed.
    return s ? std::string(s) : std::string("<null>");
}

// Token string of t1, t2, ... (0 ends).
std::string tokens(std::initializer_list<int> list) {
    std::string s;
    // Each token takes one byte, so 0xFB is narrowed to the char with the same bits. A 0 in the
    // list would never compare equal, because bytes stops at the first NUL.
    for (int t : list) s += char(t);
    return s;
}

// A null code page gives a UTF-8 map. The steps run after the token set is in place and are a
// plain function pointer, so a lambda passed here can't capture anything. The configuration ends
// with the call; the compiled map belongs to the caller.
std::unique_ptr<TeraMap> make_map(const char* tokenSet, void (*steps)(TeraMapConfig&) = nullptr,
                                  const char* codePage = nullptr) {
    TeraMapConfig config(codePage);
    config.set_tokens(tokenSet);
    if (steps) steps(config);
    return std::unique_ptr<TeraMap>(config.compile());
}

// UTF-8 map: tokens A-Z0-9, upper-casing and accent removal, glob characters.
std::unique_ptr<TeraMap> upper_map() {
    return make_map("A-Z0-9", [](TeraMapConfig& c) {
        c.map_upper();
        c.deaccentuate();
        c.map_glob_chars(1);
    });
}

// Equal text from this function is how the tests decide that two maps are equal, so a difference
// that print doesn't show goes unnoticed here.
std::string dump(const TeraMap& map) {
    AceDefaultCollectReporter rep;
    map.print(&rep);
    return rep.text();
}

std::string temp_dir() {
    std::string pattern = testing::TempDir() + "tera_map_XXXXXX";
    std::vector<char> buf(pattern.begin(), pattern.end());
    // mkdtemp overwrites the trailing X characters in place and needs a NUL-terminated, writable
    // buffer, hence the copy into a vector. A failure comes back as an empty string, which the
    // fixture checks.
    buf.push_back(0);
    const char* made = mkdtemp(buf.data());
    return made ? std::string(made) : std::string();
}

}  // namespace

// ---------------------------------------------------------------------------
// Identity maps and construction

TEST(TeraMapIdentity, EveryByteMapsToItself) {
    const TeraMap* id = TeraMap::get_identity();
    ASSERT_EQ(id, TeraMap::get_identity());
    EXPECT_EQ(id->num_tokens, 256);
    EXPECT_FALSE(id->is_utf8());
    std::string all;
    // Starts at 1 because a 0 byte would end the C string; the other 255 values all take part.
    for (int b = 1; b < 256; b++) all += char(b);
    AceAttach arena;
    EXPECT_EQ(bytes(id->map_string(all.c_str(), 0, &arena)), all);
    EXPECT_EQ(bytes(id->unmap(all.c_str(), &arena)), all);
    EXPECT_EQ(bytes(id->normalize(all.c_str(), 1, &arena)), all);

    const TeraMap* nb = TeraMap::get_identity_no_blank();
    EXPECT_EQ(bytes(nb->map_string(" a b\xE9 ", 0, &arena)), "ab\xE9");
    // Dropping the blank frees its token, so free_token_char can offer it. In the full identity
    // map no token is free and the answer is 255.
    EXPECT_EQ(nb->token_list[' '], 0u);
    EXPECT_EQ(nb->free_token_char(), ' ');
    EXPECT_EQ(id->free_token_char(), 255);
}

TEST(TeraMapIdentity, ConstructionCopyAndClear) {
    // A default-constructed map has no tokens, while one constructed from a null map is the
    // identity.
    TeraMap empty;
    EXPECT_EQ(empty.num_tokens, 0);
    EXPECT_EQ(empty.token_map['a'], 0u);

    TeraMap identity(nullptr);
    EXPECT_EQ(identity.num_tokens, 256);
    EXPECT_EQ(identity.token_map[200], 200u);

    auto original = upper_map();
    TeraMap copy(original.get());
    EXPECT_EQ(dump(copy), dump(*original));
    // Different addresses show that the copy has its own code point array, which the reset of the
    // original below relies on.
    EXPECT_NE(copy.unicode_tokens, original->unicode_tokens);
    // Copying a map onto itself must succeed and leave it unchanged; freeing the old arrays first
    // would destroy the source.
    EXPECT_EQ(copy.copy(&copy), 0);
    EXPECT_EQ(dump(copy), dump(*original));

    TeraMap assigned;
    assigned.copy(original.get());
    original.reset();  // the copies own their arrays
    AceAttach arena;
    EXPECT_EQ(bytes(assigned.normalize("Müller", 1, &arena)), "MULLER");
    EXPECT_EQ(bytes(copy.normalize("Müller", 1, &arena)), "MULLER");

    // Copying from null strips the map down to one token and drops the code point array, unlike
    // construction from null, which gives the identity.
    assigned.copy(nullptr);
    EXPECT_EQ(assigned.num_tokens, 1);
    EXPECT_FALSE(assigned.is_utf8());
    EXPECT_EQ(assigned.unicode_tokens, nullptr);
    // The lead entries remain but find nothing: the character is skipped.
    EXPECT_EQ(bytes(assigned.unmap(assigned.map_string("Mü", 1, &arena), &arena)), "M");
}

// ---------------------------------------------------------------------------
// Scanner

TEST(TeraMapScanner, NullMapThrows) {
    TeraMapScanner scanner;
    try {
        // A missing map is reported by an exception, not by a return code, and the condition text
        // is part of what is checked.
        scanner.init(nullptr, "abc", 0);
        FAIL() << "no exception";
    } catch (const AceException& e) {
        EXPECT_STREQ(e.condition, "no map specified!");
    }
}

TEST(TeraMapScanner, EmptyAndNullTexts) {
    auto map = upper_map();
    AceAttach arena;
    EXPECT_EQ(bytes(map->map_string("", 0, &arena)), "");
    // A null text or a null arena gives null, whereas an empty text gives an empty token string.
    // The counting call answers 0 for null.
    EXPECT_EQ(map->map_string(nullptr, 0, &arena), nullptr);
    EXPECT_EQ(map->map_string("a", 0, nullptr), nullptr);
    EXPECT_EQ(map->normalize(nullptr, 0, &arena), nullptr);
    EXPECT_EQ(map->unmap(nullptr, &arena), nullptr);
    EXPECT_EQ(map->tok_len(nullptr, 0), 0);
    TeraMapScanner scanner(map.get(), nullptr, 0);
    EXPECT_EQ(scanner.next_token(), 0);
    // The end is sticky: asking again after a 0 gives 0 again.
    EXPECT_EQ(scanner.next_token(), 0);
}

// A hand-made byte map: "x" expands to four tokens, brackets are glob
// characters, other letters map to themselves.
class TeraMapHandMade : public testing::Test {
  protected:
    void SetUp() override {
        for (int c = 'a'; c <= 'z'; c++) {
            map.token_map[c] = uint32_t(c);
            map.token_list[c] = uint32_t(c);
        }
        // An entry packs up to four tokens, lowest byte first. Here it is 0x64636261, which is
        // read out as a, b, c, d.
        map.token_map['x'] = 'a' | ('b' << 8) | ('c' << 16) | (uint32_t('d') << 24);
        // Glob tokens sit in the second byte with a zero low byte. That sets them apart from
        // ordinary tokens, which start in the low byte, and lets a scan without glob tokens drop
        // them.
        map.token_map['['] = 0xFB00;
        map.token_map[']'] = 0xFC00;
        map.token_map['?'] = 0xFA00;
        map.token_map['*'] = 0xFF00;
        // The reverse table lets unmap write the glob tokens back as their characters.
        map.token_list[0xFB] = '[';
        map.token_list[0xFC] = ']';
        map.token_list[0xFA] = '?';
        map.token_list[0xFF] = '*';
        map.num_tokens = 128;
    }
    TeraMap map;
    AceAttach arena;
};

TEST_F(TeraMapHandMade, MultiTokenCharacterAndGroupWarnings) {
    EXPECT_EQ(bytes(map.map_string("x", 0, &arena)), "abcd");
    AceDefaultCollectReporter rep;
    EXPECT_EQ(bytes(map.map_string("[x]", 0, &arena)), tokens({0xFB, 'a', 'b', 'c', 'd', 0xFC}));
    // The four tokens of "x" inside a group give three messages, one fewer than the tokens.
    EXPECT_EQ(rep.count("Character from local alternative expands to multiple tokens\n"), 3);
    // Counting reads without warn.
    rep.clear();
    // alt_len takes the whole group as one position, while tok_len counts both brackets as well: 1
    // + 4 + 1 = 6.
    EXPECT_EQ(map.alt_len("[x]", 0), 1);
    EXPECT_EQ(map.tok_len("[x]", 0), 6);
    EXPECT_EQ(rep.text(), "");
}

TEST_F(TeraMapHandMade, BracketsAndGlobCharacters) {
    // A second "[" inside an open group is dropped, and so is a "]" without an open group on the
    // next line.
    EXPECT_EQ(bytes(map.map_string("[[a]", 0, &arena)), tokens({0xFB, 'a', 0xFC}));
    EXPECT_EQ(bytes(map.map_string("a]", 0, &arena)), "a");
    EXPECT_EQ(bytes(map.map_string("a?b*", 0, &arena)), tokens({'a', 0xFA, 'b', 0xFF}));
    // Without glob tokens the glob characters vanish.
    EXPECT_EQ(bytes(map.map_string("[a?]b*", 1, &arena)), "ab");
    EXPECT_EQ(bytes(map.unmap(map.map_string("a?b*[c]", 0, &arena), &arena)), "a?b*[c]");
}

// With glob tokens the counter grows by the tokens, brackets included: "a[bc]d" has 6, so 10
// becomes 16, though it has only 3 positions. An empty or unclosed group gives -1 and leaves the
// counter alone. Without glob tokens the counter is set to the count, not added to, so 10 becomes
// 4.
TEST_F(TeraMapHandMade, CountsAndPositions) {
    struct Case {
        const char* text;
        int noGlob;
        int positions;
        int counter;  // after alt_count_add starting from 10
    } cases[] = {
        {"a[bc]d", 0, 3, 16}, {"a[]", 0, -1, 10}, {"a[b", 0, -1, 10}, {"abc", 0, 3, 13},
        {"a[bc]d", 1, 4, 4},  {"a[]", 1, 1, 1},   {"", 0, 0, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(map.alt_len(c.text, c.noGlob), c.positions);
        TeraMapScanner scanner(&map, c.text, c.noGlob);
        int counter = 10;
        EXPECT_EQ(scanner.alt_count_add(&counter), c.positions);
        EXPECT_EQ(counter, c.counter);
        // Rewound: the same again.
        EXPECT_EQ(scanner.alt_count(), c.positions);
    }
}

TEST_F(TeraMapHandMade, SkipUnmapped) {
    const char* text = "a..[?b";
    TeraMapScanner glob(&map, text, 0);
    EXPECT_EQ(glob.next_token(), 'a');
    EXPECT_EQ(glob.skip_unmapped() - text, 3);  // stops at the glob byte
    TeraMapScanner noGlob(&map, text, 1);
    EXPECT_EQ(noGlob.next_token(), 'a');
    EXPECT_EQ(noGlob.skip_unmapped() - text, 5);  // over dots and glob bytes to "b"
    // "x" has delivered only its first token, so b, c and d are still waiting. While tokens are
    // pending, skip_unmapped must not move on.
    TeraMapScanner pending(&map, "x.", 0);
    EXPECT_EQ(pending.next_token(), 'a');
    EXPECT_EQ(pending.skip_unmapped(), pending.position());
    EXPECT_TRUE(pending.has_pending());
}

TEST_F(TeraMapHandMade, TokenOffsetAndLocalize) {
    // The result is the byte offset just behind the character that gives the last token asked for.
    // The third token of "ab, cd" is c, at bytes 4 to 5, so the answer is 5. Asking for more
    // tokens than there are gives the end of the text.
    EXPECT_EQ(map.token_offset("ab, cd", 2), 2);
    EXPECT_EQ(map.token_offset("ab, cd", 3), 5);
    EXPECT_EQ(map.token_offset("ab", 10), 2);
    EXPECT_EQ(map.token_offset(nullptr, 1), -1);
    // Tokens of "x" are four: the offset lies behind the whole character.
    EXPECT_EQ(map.token_offset("xa", 1), 1);

    char *before = nullptr, *inside = nullptr, *after = nullptr;
    // Tokens 2 up to but not including 4 are c and d. With flag 0 the characters without tokens
    // stay in the outer parts; with flag 1 those on both sides go to the middle part.
    ASSERT_EQ(map.localize("ab, cd, ef", 2, 4, &arena, 0, &before, &inside, &after), 0);
    EXPECT_EQ(bytes(before), "ab, ");
    EXPECT_EQ(bytes(inside), "cd");
    EXPECT_EQ(bytes(after), ", ef");
    ASSERT_EQ(map.localize("ab, cd, ef", 2, 4, &arena, 1, &before, &inside, &after), 0);
    EXPECT_EQ(bytes(before), "ab");
    EXPECT_EQ(bytes(inside), ", cd, ");
    EXPECT_EQ(bytes(after), "ef");
    // A range past the last token is cut to the text, and a null pointer is accepted for a part
    // that isn't wanted.
    ASSERT_EQ(map.localize("ab", 0, 9, &arena, 0, nullptr, &inside, nullptr), 0);
    EXPECT_EQ(bytes(inside), "ab");
    EXPECT_EQ(map.localize(nullptr, 0, 1, &arena, 0, &before, nullptr, nullptr), -1);
}

// ---------------------------------------------------------------------------
// Comparisons

TEST(TeraMapCompare, Table) {
    // A "?" on either side equals one token of the other, "." has no token and so doesn't count,
    // and a null text compares like an empty one.
    auto map = make_map("a-z ", [](TeraMapConfig& c) { c.map_glob_chars(1); });
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } cases[] = {
        {"ab?", "abc", 0},         {"ab", "abc", -1},  {"abc", "ab", 1},  {"", "", 0},
        {"abc", "abd", 'c' - 'd'}, {"ab.c", "abc", 0}, {"abc", "a?c", 0}, {nullptr, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.a ? c.a : "null") + " / " + c.b);
        int expected = c.expected;
        // Tokens are numbered in set order; letters keep their relative order.
        EXPECT_EQ(map->compare(c.a, c.b, 0) < 0, expected < 0);
        EXPECT_EQ(map->compare(c.a, c.b, 0) > 0, expected > 0);
        AceAttach arena;
        const char* ta = c.a ? map->map_string(c.a, 0, &arena) : nullptr;
        // compare_tokens takes its first argument already mapped and must agree with the
        // comparison of the raw texts.
        EXPECT_EQ(map->compare_tokens(ta, c.b, 0), map->compare(c.a, c.b, 0));
    }
    // The difference is that of the tokens.
    EXPECT_EQ(map->compare("c", "a", 0), 2);
    EXPECT_EQ(TeraMap::compare_or_strcmp(map.get(), "a.b", "ab", 0), 0);
    EXPECT_LT(TeraMap::compare_or_strcmp(nullptr, "a.b", "ab", 0), 0);  // "." < "b"
    EXPECT_EQ(TeraMap::compare_or_strcmp(nullptr, "ab", "ab", 0), 0);
}

TEST(TeraMapCompare, ContainsAndPattern) {
    auto map = upper_map();
    EXPECT_EQ(map->contains("Müller-Lüdenscheid", "lud", 1), 1);
    EXPECT_EQ(map->contains("Müller", "", 1), 0);
    EXPECT_EQ(map->contains("Müller", "--", 1), 0);  // no tokens: empty part
    EXPECT_EQ(map->contains("Müller", "llex", 1), 0);
    // The first attempt matches MM and fails at the third M. The search has to go back to the
    // second M, since skipping what was already matched would miss the occurrence.
    EXPECT_EQ(map->contains("MMMX", "MMX", 1), 1);  // a mismatch resumes after the occurrence
    EXPECT_EQ(map->contains("abc", "abcd", 1), 0);

    struct Case {
        const char* text;
        const char* pattern;
        int expected;
    } cases[] = {
        {"abc", "abc", 1},   {"abc", "a?c", 1}, {"abc", "a[xb]c", 1},    {"abc", "a[xy]c", 0},
        {"abc", "a[bc", -1}, {"ab", "abc", 0},  {"abc", "ab", 0},        {"abc", "a[]c", 0},
        {"a?c", "abc", 0},   {"", "", 1},       {"Müller", "MU?LER", 1},
    };
    // Glob characters work only in the pattern: "a?c" as the text doesn't match "abc". An unclosed
    // group gives -1, while an empty group is legal but matches nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " ~ " + c.pattern);
        EXPECT_EQ(map->matches_pattern(c.text, c.pattern), c.expected);
    }
}

TEST(TeraMapCompare, FindTokenRangeAndKey) {
    auto letters = make_map("a-z ");
    int from = 0, to = 0;
    // Returns the number of matched tokens and sets a half-open range: 3 tokens from 6 up to 9.
    // Without a match it returns 0 and sets both ends to -1.
    EXPECT_EQ(letters->find_token_range("hello world", "wor", &from, &to), 3);
    EXPECT_EQ(from, 6);
    EXPECT_EQ(to, 9);
    EXPECT_EQ(letters->find_token_range("hello world", "xyz", &from, &to), 0);
    EXPECT_EQ(from, -1);
    EXPECT_EQ(to, -1);
    EXPECT_EQ(letters->find_token_range("", "a", &from, &to), 0);
    EXPECT_EQ(from, -1);
    EXPECT_EQ(letters->find_token_range("abc", nullptr, &from, &to), 0);
    EXPECT_EQ(to, -1);

    // 40 tokens (num_tokens 41): 6 bits each, at most 10 tokens.
    auto forty = make_map("A-Z0-9abcd", [](TeraMapConfig& c) { c.map_glob_chars(1); });
    ASSERT_EQ(forty->num_tokens, 41);
    uint64_t expected = 0;
    // Tokens are packed from the top bit down: A, token 1, is shifted by 58 and J, token 10, by 4.
    // The lowest 4 bits stay zero, and K and L no longer fit.
    for (int i = 0; i < 10; i++) expected |= uint64_t(i + 1) << (58 - 6 * i);
    EXPECT_EQ(forty->token_key("ABCDEFGHIJKL", 0), expected);
    // A group contributes its first member; other glob tokens take no room.
    uint64_t group = (uint64_t(2) << 58) | (uint64_t(4) << 52) | (uint64_t(1) << 46);
    // B is token 2, D is 4 and A is 1, so they fill the first three slots, at shifts 58, 52 and
    // 46.
    EXPECT_EQ(forty->token_key("[BC]?D*A", 0), group);
    EXPECT_EQ(forty->token_key("", 0), 0u);
    EXPECT_EQ(forty->token_key(nullptr, 0), 0u);
    // The identity map needs 9 bits: 7 tokens.
    const TeraMap* id = TeraMap::get_identity();
    // Seven tokens of 9 bits take 63 bits, so token 1 sets bits 55, 46, 37, 28, 19, 10 and 1. The
    // eighth is cut off.
    EXPECT_EQ(id->token_key("\x01\x01\x01\x01\x01\x01\x01\x01", 0), 0x0080402010080402ull);
}

TEST(TeraMapCompare, IsNormal) {
    auto map = upper_map();
    EXPECT_EQ(map->is_normal("MULLER"), 1);
    EXPECT_EQ(map->is_normal(""), 1);
    EXPECT_EQ(map->is_normal("Muller"), 0);
    EXPECT_EQ(map->is_normal("MÜLLER"), 0);
    EXPECT_EQ(map->is_normal("MU LLER"), 0);  // the blank has no token
    EXPECT_EQ(map->is_normal("A?B"), 1);      // glob characters stand for themselves
    EXPECT_EQ(map->is_normal(nullptr), 0);
    // An accented letter is normal where it is a token itself. This map folds no case, so the
    // capital has no token and the text isn't normal.
    auto lower = make_map("a-zäöü");
    EXPECT_EQ(lower->is_normal("äpfel"), 1);
    EXPECT_EQ(lower->is_normal("Äpfel"), 0);
}

// ---------------------------------------------------------------------------
// UTF-8 mode

TEST(TeraMapUtf8, MapUnmapAndNormalize) {
    auto map = make_map("a-zäöüß", [](TeraMapConfig& c) { c.map_lower(); });
    ASSERT_TRUE(map->is_utf8());
    AceAttach arena;
    const char* t = map->map_string("ÄPFEL Öl", 0, &arena);
    // Counts tokens, not bytes: the text has 10 bytes, but each accented letter is one token and
    // the blank has none.
    EXPECT_EQ(std::strlen(t), 7u);
    EXPECT_EQ(bytes(map->unmap(t, &arena)), "äpfelöl");
    EXPECT_EQ(bytes(map->normalize("ÄPFEL Öl", 0, &arena)), "äpfelöl");
    EXPECT_EQ(map->tok_len("ÄPFEL Öl", 0), 7);

    char buffer[TERA_MAP_TOKEN_TEXT];
    // The low byte of the packed value is the character's first token.
    int tokenOfUe = map->map_code_point(0xFC) & 0xFF;
    EXPECT_EQ(map->encode_token(tokenOfUe, buffer), 2);
    EXPECT_STREQ(buffer, "ü");
    EXPECT_EQ(map->map_code_point(0xDC), map->map_code_point(0xFC));  // Ü -> ü
    EXPECT_EQ(map->map_code_point('A'), map->map_code_point('a'));
    // Code points without a mapping, and negative ones, give 0 instead of an error.
    EXPECT_EQ(map->map_code_point(0x4E00), 0u);
    EXPECT_EQ(map->map_code_point(-5), 0u);
    EXPECT_EQ(map->encode_token(0, buffer), 0);
    EXPECT_STREQ(buffer, "");
}

TEST(TeraMapUtf8, InvalidUtf8EndsTheTokenString) {
    auto map = upper_map();
    AceAttach arena;
    AceDefaultCollectReporter rep;
    // 0xC3 leads ü; the next byte is no continuation byte.
    EXPECT_EQ(bytes(map->normalize("MU\xC3xLLER", 1, &arena)), "MU");
    EXPECT_EQ(rep.count("ERROR: non UTF-8 char in stream"), 1);  // once, though read twice
    EXPECT_EQ(std::strlen(map->map_string("MU\xC3xLLER", 1, &arena)), 2u);
    EXPECT_EQ(rep.count("ERROR: non UTF-8 char in stream"), 2);
    EXPECT_NE(rep.text().find("first byte = C3"), std::string::npos);
    rep.clear();
    // Truncated at the end of the text: nothing is read past the NUL.
    char truncated[4] = {'A', 'B', char(0xC3), 0};
    EXPECT_EQ(std::strlen(map->map_string(truncated, 1, &arena)), 2u);
    EXPECT_EQ(bytes(map->normalize(truncated, 1, &arena)), "AB");
    EXPECT_EQ(map->tok_len(truncated, 1), 2);
    // The broken sequence acts as the end of the text, so the comparison sees only AB. is_normal
    // still refuses it, although the tokens are the same.
    EXPECT_EQ(map->compare(truncated, "AB", 1), 0);
    EXPECT_EQ(map->is_normal(truncated), 0);
    // The offset stops before the broken lead byte, at 2, and not at the end of the text, which is
    // 3.
    EXPECT_EQ(map->token_offset(truncated, 5), 2);
    EXPECT_GE(rep.count("ERROR: non UTF-8 char in stream"), 1);
}

TEST(TeraMapUtf8, RandomBytesNeverReadPastTheEnd) {
    auto map = upper_map();
    AceDefaultCollectReporter quiet;
    uint32_t state = 12345;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        // Takes the high bits, because the low bits of such a generator repeat after short
        // periods. The fixed start value makes each run use the same texts.
        return state >> 16;
    };
    const unsigned char pool[] = {'A',  'u',  ' ',  '[',  ']',  '?',  '*', 0xC3,
                                  0xBC, 0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x80};
    for (int round = 0; round < 2000; round++) {
        size_t n = 1 + next() % 12;
        // Exactly n bytes on the heap, the last one the NUL: any read past it
        // is caught by the address sanitizer.
        std::unique_ptr<char[]> text(new char[n]);
        // About two of three bytes come from the pool, which makes partial multi-byte sequences
        // and glob characters frequent. The others may be any value, so a 0 can end the text
        // early. With n equal to 1 the text is just the NUL.
        for (size_t i = 0; i + 1 < n; i++)
            text[i] = char(next() % 3 ? pool[next() % sizeof pool] : next() % 256);
        text[n - 1] = 0;
        AceAttach arena;
        for (int noGlob = 0; noGlob < 2; noGlob++) {
            const char* tokens = map->map_string(text.get(), noGlob, &arena);
            ASSERT_NE(tokens, nullptr);
            // Mapping and counting are separate calls and must agree on damaged input too.
            EXPECT_EQ(int(std::strlen(tokens)), map->tok_len(text.get(), noGlob));
            map->normalize(text.get(), noGlob, &arena);
            map->alt_len(text.get(), noGlob);
            map->token_key(text.get(), noGlob);
            map->contains(text.get(), "U", noGlob);
        }
        map->is_normal(text.get());
        map->matches_pattern(text.get(), text.get());
        char* inside = nullptr;
        map->localize(text.get(), 1, 3, &arena, round & 1, nullptr, &inside, nullptr);
        // The offset may reach the final NUL at n - 1 but not pass it.
        EXPECT_LE(map->token_offset(text.get(), 5), int(n - 1));
    }
}

TEST(TeraMapUtf8, DumpLines) {
    auto map = make_map("A-Z", [](TeraMapConfig& c) {
        c.map_upper();
        c.deaccentuate();
    });
    std::string text = dump(*map);
    // Searching backwards from position 0 tests for a prefix. The count is 27 because token 0 is
    // included with the 26 letters.
    EXPECT_EQ(text.rfind("NUM_TOKEN\t27\nTOKENS\t{ABCDEFGHIJKLMNOPQRSTUVWXYZ}\n", 0), 0u) << text;
    EXPECT_NE(text.find("MAPPING\t'a' to 'A'\n"), std::string::npos);
    EXPECT_NE(text.find("MAPPING\t'ü' to 'U'\n"), std::string::npos);
    EXPECT_NE(text.find("MAPPING\t'Ü' to 'U'\n"), std::string::npos);
    EXPECT_EQ(text.find("MAPPING\t'A'"), std::string::npos);  // identities are not listed

    std::string id = dump(*TeraMap::get_identity());
    EXPECT_EQ(id.find("MAPPING"), std::string::npos);
    EXPECT_EQ(id.rfind("NUM_TOKEN\t256\nTOKENS\t{", 0), 0u);
}

// ---------------------------------------------------------------------------
// Stored form

class TeraMapStore : public testing::Test {
  protected:
    // A fatal failure here makes the framework skip the test body, so no test builds a path from
    // an empty directory name, which would lie directly under the root.
    void SetUp() override {
        dir = temp_dir();
        ASSERT_FALSE(dir.empty());
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
    std::string path(const char* name) const { return dir + "/" + name; }

    // A UTF-8 map with non-ASCII tokens and mappings, spread over several
    // runs of code points.
    static std::unique_ptr<TeraMap> rich_map() {
        // The romanisations have expansions longer than four tokens; their
        // messages go to standard output.
        testing::internal::CaptureStdout();
        auto map = make_map("A-Z0-9äöüßЖ", [](TeraMapConfig& c) {
            c.map_upper();
            c.deaccentuate();
            c.any_to_latin();
            c.expand_compat();
            c.map_glob_chars(1);
            c.set_map("SS", "ẞ");
            c.set_map("€", "€");  // no tokens: nothing
        });
        // Ends the capture and drops the text. Without this call standard output would stay
        // redirected after the map is built.
        testing::internal::GetCapturedStdout();
        return map;
    }

    std::string dir;
};

TEST_F(TeraMapStore, SavedAndLoadedReadAndMapped) {
    auto original = rich_map();
    ASSERT_TRUE(original->is_utf8());
    const std::string expected = dump(*original);
    const std::string p = path("map.obj");
    // The member dump writes the stored form to a file; the helper dump used above returns printed
    // text.
    ASSERT_EQ(original->dump(p.c_str()), 0);
    const char* samples[] = {"Müller straße", "Жуков", "Москва ½", "ΑΘΗΝΑ", "a[bc]?*"};

    for (int mode : {ACE_LOAD_READ, ACE_LOAD_MAP}) {
        SCOPED_TRACE(mode);
        TeraMap loaded;
        ASSERT_EQ(loaded.load(p.c_str(), mode), 0);
        // Only a mapped load borrows its code point arrays from the mapping; a load by reading
        // owns them.
        EXPECT_EQ(loaded.unicode_borrowed != 0, mode == ACE_LOAD_MAP);
        EXPECT_EQ(dump(loaded), expected);
        AceAttach arena;
        for (const char* s : samples)
            EXPECT_EQ(bytes(loaded.map_string(s, 0, &arena)), bytes(original->map_string(s, 0, &arena))) << s;
        // A copy of a mapped map owns its arrays.
        TeraMap copy(&loaded);
        EXPECT_EQ(copy.unicode_borrowed, 0);
        EXPECT_EQ(dump(copy), expected);
    }

    // Through a memory buffer (read as if mapped).
    int64_t size = original->dump_size();
    // dump_size has to cover exactly what save_with_marker writes, since the buffer gets that size
    // and no more.
    ASSERT_GT(size, 0);
    std::vector<unsigned char> buffer(static_cast<size_t>(size));
    AceFile out;
    ASSERT_EQ(out.init_write(buffer.data(), size), 0);
    ASSERT_EQ(original->save_with_marker(&out), 0);
    out.close();
    TeraMap fromBuffer;
    ASSERT_EQ(fromBuffer.load_buffer(buffer.data(), size), 0);
    EXPECT_EQ(dump(fromBuffer), expected);
}

TEST_F(TeraMapStore, MemoryPointsNameTheParts) {
    auto map = rich_map();
    AceTimeNode* list = map->memory("Map");
    ASSERT_NE(list, nullptr);
    std::vector<std::string> titles;
    for (AceTimeNode* e = list; e; e = e->next()) titles.push_back(e->message ? e->message : "");
    // The titles were copied into strings above, so the list can be freed before they are
    // compared.
    time_analysis_free(list);
    std::vector<std::string> wanted = {"Character Mapping", "Token Map", "List of Tokens", "Unicode mappings",
                                       "Block Index"};
    size_t at = 0;
    for (const std::string& title : titles)
        if (at < wanted.size() && title == wanted[at]) at++;
    // The loop advances only when the next wanted title turns up, so all five must appear in this
    // order, with other titles allowed in between.
    EXPECT_EQ(at, wanted.size());
}

TEST_F(TeraMapStore, DamagedFormsAreRefused) {
    auto original = rich_map();
    int64_t size = original->dump_size();
    std::vector<unsigned char> good(static_cast<size_t>(size));
    AceFile out;
    ASSERT_EQ(out.init_write(good.data(), size), 0);
    ASSERT_EQ(original->save_with_marker(&out), 0);
    out.close();

    // Stores the value lowest byte first, as the stored form holds it: 100000 becomes A0 86 01 00.
    auto put_int = [](std::vector<unsigned char>& b, size_t at, uint32_t v) {
        for (int i = 0; i < 4; i++) b[at + i] = static_cast<unsigned char>(v >> (8 * i));
    };
    // marker 0, num_tokens 4, token_map 8..1031, token_list 1032..2055,
    // index counts from 2056.
    struct Case {
        const char* what;
        size_t at;
        uint32_t value;
    } cases[] = {
        {"num_tokens", 4, 100000},
        {"token list entry", 1032 + 4 * 7, 0x7FFFFFFF},
        {"index positions", 2056 + 8, 0x40000000},
        {"index keys", 2056, 0x7FFFFFF0},
    };
    AceDefaultCollectReporter quiet;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Starts from the good bytes each time, so that each case has exactly one damaged field.
        std::vector<unsigned char> bad = good;
        put_int(bad, c.at, c.value);
        TeraMap loaded;
        EXPECT_LT(loaded.load_buffer(bad.data(), int64_t(bad.size())), 0);
        // A refused load must not leave a partly read code point array behind.
        EXPECT_EQ(loaded.unicode_tokens, nullptr);
    }
    // Truncated anywhere: refused, never read past the end.
    for (int64_t cut : {int64_t(6), int64_t(1500), int64_t(2060), size - 4}) {
        TeraMap loaded;
        EXPECT_LT(loaded.load_buffer(good.data(), cut), 0) << cut;
    }
    // A truncated file read through a stream.
    const std::string p = path("short.obj");
    FILE* f = std::fopen(p.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(good.data(), 1, static_cast<size_t>(size - 8), f);
    std::fclose(f);
    TeraMap streamed;
    EXPECT_LT(streamed.load(p.c_str(), ACE_LOAD_READ), 0);
}

}  // namespace map_test
