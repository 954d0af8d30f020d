// Long patterns (64 or more tokens, positions in pairs of words): compiling,
// every matcher against its plain definition, the cut at 127 positions.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tera/compare/word.h"
#include "tera/compare/word_test_reference.h"

namespace {

using O = WordOption;

// record_model hands its arguments to the tests through these globals. They keep their values
// until the next call overwrites them, so a check on them must directly follow the matcher call it
// belongs to.
int lastQuery, lastMatch, lastEntry;
int record_model(int q, int m, int e) {
    lastQuery = q;
    lastMatch = m;
    lastEntry = e;
    // The constant is unrelated to the arguments, so a matcher result of 200 shows that the
    // model's value was passed through.
    return 200;
}

// A random token string of n pieces over a, b, c; with specials also groups,
// any-tokens, separators and stars.
std::string random_tokens(std::mt19937& rng, int n, bool specials) {
    std::string s;
    for (int i = 0; i < n; i++) {
        // With specials the twelve values split into six for letters, one each for the separator
        // 0xFD, the star 0xFF and the any-token 0xFA, and three for groups. Without specials r
        // stays below 3 and the string holds letters alone.
        const int r = rng() % (specials ? 12 : 3);
        if (r < 3 || r > 8) {
            s.push_back(static_cast<char>('a' + rng() % 3));
        } else if (r == 3) {
            s.push_back('\xFD');
        } else if (r == 4) {
            s.push_back('\xFF');
        } else if (r == 5) {
            s.push_back('\xFA');
        } else {
            s.push_back('\xFB');
            // A group gets zero to two members, so empty groups occur too. As n counts pieces and
            // not bytes, one group can add up to four bytes.
            for (int k = 0, members = rng() % 3; k < members; k++)
                s.push_back(static_cast<char>('a' + rng() % 3));
            // About one group in ten is left without its closing 0xFC, so unterminated groups are
            // compared with the reference as well.
            if (rng() % 10) s.push_back('\xFC');
        }
    }
    return s;
}

// Every matcher of the word on text against the plain definitions.
void expect_definitions(const TeraWord& w, const std::string& p, const std::string& t) {
    // A failing ASSERT leaves this helper but not the calling test, which goes on with its next
    // round; the SCOPED_TRACE set by the caller tells which round failed.
    const int m = w.token_length();
    const int limit = word_ref::read_limit(w);
    for (int noGlob : {0, 1}) {
        // The text is read anew for both modes because NO_GLOB changes which codes count as
        // positions, and with them n and the expected results below.
        auto pos = word_ref::read_text(w, t, noGlob);
        const int n = static_cast<int>(pos.size());
        const int ng = noGlob ? O::NO_GLOB : 0;
        for (int base : kLevenOptions) {
            for (int tr : {0, O::TRANSPOSE}) {
                const int options = base | tr | ng;
                const word_ref::Leven want = word_ref::leven(pos, m, options);
                ASSERT_EQ(w.leven_tokens(t.c_str(), nullptr, options), want.distance)
                    << "options " << options;
                // The second call is made for the model's arguments, so its return value is
                // dropped. Pattern length, match count and text length must arrive in that order.
                w.leven_tokens(t.c_str(), record_model, options);
                ASSERT_EQ(lastMatch, want.match) << "options " << options;
                ASSERT_EQ(lastQuery, m);
                ASSERT_EQ(lastEntry, n);
            }
        }
        ASSERT_EQ(w.lcs_tokens(t.c_str(), nullptr, ng), word_ref::lcs(pos, m));
        for (int tr : {0, O::TRANSPOSE}) {
            ASSERT_EQ(w.count_tokens(t.c_str(), nullptr, tr | ng), word_ref::count(pos, m, tr, limit));
            w.count_tokens(t.c_str(), record_model, tr | ng);
            // Counting stops at the read limit, so the model sees the positions read and not the
            // text length. A text of 200 tokens against a limit of 128 reports 128, where
            // leven_tokens above reports the full n.
            ASSERT_EQ(lastEntry, std::min(n, limit));
        }
        ASSERT_EQ(w.bipos_tokens(t.c_str(), nullptr, ng), word_ref::bipos(pos, m, limit));
        ASSERT_EQ(w.biseq_tokens(t.c_str(), nullptr, ng), word_ref::biseq(pos, m));
        for (int o : {0, O::DELETE_PREFIX, O::DELETE_SUFFIX, O::DELETE_PREFIX | O::DELETE_SUFFIX})
            for (int tr : {0, O::TRANSPOSE})
                ASSERT_EQ(w.bigrams_tokens(t.c_str(), nullptr, o | tr | ng),
                          word_ref::bigrams(pos, m, o | tr))
                    << "options " << (o | tr);
        // The reference takes the pattern string itself besides the compiled length, and therefore
        // also needs the cut limit, so that both sides drop the same tail of an overlong pattern.
        ASSERT_EQ(w.wildcard_tokens(t.c_str(), noGlob),
                  word_ref::wildcard(p, pos, m, TeraWord::MAX_LONG_POSITIONS));
        for (int tr : {0, O::TRANSPOSE}) {
            int counted;
            const int subset = word_ref::subset(pos, m, tr, &counted);
            ASSERT_EQ(w.subset_tokens(t.c_str(), nullptr, tr | ng), subset);
            ASSERT_EQ(w.superset_tokens(t.c_str(), nullptr, tr | ng), word_ref::superset(pos, m, tr));
            // Block edit picks its direction by length: a pattern shorter than the text must give
            // the superset value, otherwise the subset value. With m = 64, a text of 65 positions
            // takes the superset and one of 64 the subset, so equal lengths fall on the subset
            // side.
            ASSERT_EQ(w.blockedit_tokens(t.c_str(), nullptr, tr | ng),
                      m < n ? word_ref::superset(pos, m, tr) : subset);
            ASSERT_EQ(w.subword_tokens(t.c_str(), nullptr, tr | ng),
                      word_ref::subword(pos, m, word_ref::word_mask(w, 0xFD), tr, &counted));
            const int scan = word_ref::scan(pos, m, tr);
            ASSERT_EQ(w.scan_tokens(t.c_str(), nullptr, tr | ng), scan);
            w.scan_tokens(t.c_str(), record_model, tr | ng);
            // Scan returns a distance while the model gets matches, so the two must add up to the
            // pattern length: m = 70 with a distance of 3 reports 67.
            ASSERT_EQ(lastMatch, m - scan);
        }
    }
}

}  // namespace

TEST(TeraWordLong, CompilingEqualsTheDefinition) {
    std::mt19937 rng(64);
    for (int round = 0; round < 300; round++) {
        // Lengths of 40 to 179 pieces cover patterns on both sides of the long limit and beyond
        // the cut; odd rounds add the special tokens.
        const std::string p = random_tokens(rng, 40 + rng() % 140, round % 2);
        TeraWord w(p.c_str());
        // Short and long words are cut at different lengths, so the reference has to be compiled
        // with the limit of the representation that the word chose.
        const int limit = w.is_long() ? TeraWord::MAX_LONG_POSITIONS : TeraWord::MAX_POSITIONS;
        const word_ref::Compiled c = word_ref::compile(p, limit);
        const int m = static_cast<int>(c.tokens.size());
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(w.token_length(), m);
        for (unsigned t = 0; t < 256; t++) {
            const word_ref::Mask mask = word_ref::word_mask(w, t);
            // The loop runs past the last token on purpose: bits behind the pattern must be clear
            // for ordinary tokens, yet set for the any-token 0xFA, and the start and star masks
            // may mark the end position m.
            for (int i = 0; i < 128; i++) {
                bool want;
                if (t == 0xFA)
                    want = true;
                else if (t == 0xFD)
                    want = std::count(c.starts.begin(), c.starts.end(), i) > 0;
                else if (t == 0xFF)
                    want = std::count(c.stars.begin(), c.stars.end(), i) > 0;
                else
                    want = i < m && c.tokens[i][t];
                // A short word has a single 64-bit mask per token, so this overrides the cases
                // above. Position 70 of token 0xFA is expected set in a long word and clear in a
                // short one.
                if (!w.is_long() && i >= 64) want = false;
                ASSERT_EQ(word_ref::bit(mask, i), want) << "token " << t << " position " << i;
            }
        }
    }
}

TEST(TeraWordLong, RandomPatternsEqualTheirDefinitions) {
    std::mt19937 rng(127);
    int checked = 0;
    for (int round = 0; round < 70; round++) {
        const bool specials = round % 3 == 0;
        // 64 to 127 ordinary tokens; with specials up to 150 tokens, so that
        // some patterns are cut.
        const std::string p = random_tokens(rng, specials ? 64 + rng() % 87 : 64 + rng() % 64, specials);
        // A quarter of the texts have 130 to 209 pieces and so can exceed the 128 positions that
        // counting reads; the others have 0 to 129, the empty text included.
        const int n = rng() % 4 == 0 ? 130 + rng() % 80 : rng() % 130;
        const std::string t = random_tokens(rng, n, specials);
        TeraWord w(p.c_str());
        // Patterns that compile to the short form or to no positions are passed over here; the
        // latter have their own test below.
        if (!w.is_long() || w.token_length() == 0) continue;
        SCOPED_TRACE("round " + std::to_string(round) + " pattern length " +
                     std::to_string(w.token_length()));
        expect_definitions(w, p, t);
        checked++;
    }
    // Guards against the skip above emptying the test. 46 of the 70 rounds use letters alone, so
    // at least 14 of the 24 rounds with specials must have been compared.
    EXPECT_GE(checked, 60);
}

TEST(TeraWordLong, SimilarPatternsAndTextsEqualTheirDefinitions) {
    // Texts made from the pattern by a few edits, so that the distances are
    // small and the carries between the two words matter.
    std::mt19937 rng(4096);
    for (int round = 0; round < 45; round++) {
        std::string p;
        const int m = 64 + rng() % 64;
        for (int i = 0; i < m; i++) p.push_back(static_cast<char>('a' + rng() % 8));
        std::string t = p;
        // Up to five edits are applied one after another, so a later edit can touch or undo an
        // earlier one. The emptiness check keeps the modulo below from dividing by zero.
        for (int e = 0, edits = rng() % 6; e < edits && !t.empty(); e++) {
            const size_t at = rng() % t.size();
            switch (rng() % 4) {
                case 0:
                    t.erase(at, 1);
                    break;
                case 1:
                    t.insert(at, 1, static_cast<char>('a' + rng() % 8));
                    break;
                case 2:
                    t[at] = static_cast<char>('a' + rng() % 8);
                    break;
                default:
                    // A swap drawn for the last character has no right neighbour and leaves the
                    // text as it is.
                    if (at + 1 < t.size()) std::swap(t[at], t[at + 1]);
            }
        }
        // Half of the texts get a foreign head and tail of up to 39 characters each. The pattern
        // uses a to h, so x and y cannot match, and the options that ignore a text prefix or
        // suffix give results different from the plain distance.
        if (rng() % 2) t = std::string(rng() % 40, 'x') + t + std::string(rng() % 40, 'y');
        TeraWord w(p.c_str());
        ASSERT_TRUE(w.is_long());
        SCOPED_TRACE("pattern " + p + " text " + t);
        expect_definitions(w, p, t);
    }
}

TEST(TeraWordLong, PatternsAreCutAt127Positions) {
    std::mt19937 rng(130);
    for (int round = 0; round < 20; round++) {
        std::string p127;
        for (int i = 0; i < 127; i++) p127.push_back(static_cast<char>('a' + rng() % 4));
        const std::string p130 = p127 + "xyz";
        // The two words must be interchangeable: the first 127 tokens are equal, and the three
        // extra ones of cut may have no effect on any result compared below.
        TeraWord cut(p130.c_str()), whole(p127.c_str());
        ASSERT_EQ(cut.token_length(), 127);
        const word_ref::Mask x = word_ref::word_mask(cut, 'x');
        EXPECT_EQ(x.lo | x.hi, 0u);  // the tokens behind the 127th position are left out
        // Tokens occupy positions 0 to 126, and the start mask also marks the end position behind
        // them. For a full pattern that is bit 127, the top bit of the high word.
        EXPECT_TRUE(word_ref::bit(word_ref::word_mask(cut, 0xFD), 127));
        // Odd rounds offer the text exactly the tokens that were cut off, which would raise the
        // match if they had been kept. Even rounds put them behind the first 100 tokens, giving a
        // text of 103.
        const std::string t = round % 2 ? p130 : p127.substr(0, 100) + "xyz";
        for (int o : kLevenOptions) {
            EXPECT_EQ(cut.leven(t.c_str(), nullptr, o), whole.leven(t.c_str(), nullptr, o));
            EXPECT_EQ(cut.leven(t.c_str(), nullptr, o | O::TRANSPOSE),
                      whole.leven(t.c_str(), nullptr, o | O::TRANSPOSE));
        }
        EXPECT_EQ(cut.lcs(t.c_str(), nullptr, 0), whole.lcs(t.c_str(), nullptr, 0));
        EXPECT_EQ(cut.subset(t.c_str(), nullptr, 0), whole.subset(t.c_str(), nullptr, 0));
        EXPECT_EQ(cut.scan(t.c_str(), nullptr, 0), whole.scan(t.c_str(), nullptr, 0));
        AceAttach arena;
        EXPECT_STREQ(cut.leven_mark(t.c_str(), 0, &arena), whole.leven_mark(t.c_str(), 0, &arena));
    }
    // A separator or star behind the 127th position is left out as well.
    TeraWord w((std::string(127, 'a') + "\xFD" + "b").c_str());
    EXPECT_EQ(w.token_length(), 127);
    // The high word must hold the end mark and nothing else: 127 - 64 = 63. An equality check also
    // excludes further starts at positions 64 to 126.
    EXPECT_EQ(word_ref::word_mask(w, 0xFD).hi, uint64_t(1) << 63);
}

TEST(TeraWordLong, AnyTokenMatchesEveryToken) {
    // "?" is spread over the ordinary tokens as in short patterns.
    std::string p(70, 'a');
    p[66] = '\xFA';
    TeraWord w(p.c_str());
    ASSERT_TRUE(w.is_long());
    std::string t(70, 'a');
    // The pattern has no q, so this position can match through the any-token alone. Position 66 is
    // bit 2 of the high word, which shows that the spreading reaches the second half of the mask.
    t[66] = 'q';
    EXPECT_EQ(w.leven(t.c_str(), nullptr, 0), 0);
    EXPECT_EQ(w.wildcard(t.c_str(), 0), 1);
    EXPECT_EQ(w.count(t.c_str(), nullptr, 0), 70);
}

TEST(TeraWordLong, CountAndBiposRead128Positions) {
    TeraWord w(std::string(127, 'a').c_str());
    const std::string t(200, 'a');
    // The 200 is the value of record_model, not the length of the text, which happens to be the
    // same; what was read shows in lastEntry.
    EXPECT_EQ(w.count(t.c_str(), record_model, 0), 200);
    EXPECT_EQ(lastMatch, 127);
    EXPECT_EQ(lastEntry, 128);
    EXPECT_EQ(w.bipos(t.c_str(), record_model, 0), 200);
    EXPECT_EQ(lastMatch, 127);
    EXPECT_EQ(lastEntry, 128);
    AceAttach arena;
    // count_mark writes one mark per position read and compares equal indexes. Indexes 0 to 126
    // match, index 127 has no pattern token and gets "o", and the walk ends there although 72 text
    // tokens remain.
    EXPECT_EQ(std::string(w.count_mark(t.c_str(), 0, &arena)), std::string(127, '=') + "o");
}

TEST(TeraWordLong, PatternWithoutPositions) {
    // Separators take no position, so this word is long by its form but has length 0, a state that
    // the operations must handle before touching the masks.
    TeraWord w(std::string(70, '\xFD').c_str());
    ASSERT_TRUE(w.is_long());
    ASSERT_EQ(w.token_length(), 0);
    EXPECT_EQ(w.leven("abc", nullptr, 0), -1);
    EXPECT_EQ(w.leven("abc", nullptr, O::DELETE_SUFFIX), 0);
    EXPECT_EQ(w.count("abc", nullptr, 0), -1);
    EXPECT_EQ(w.lcs("abc", nullptr, 0), -1);
    EXPECT_EQ(w.subset("abc", nullptr, 0), 0);
    LocalizeResult r;
    EXPECT_EQ(w.localize_result("abc", 0, &r), -1);
    AceAttach arena;
    // With an arena given, the mark functions answer this pattern with an empty string and not
    // with null, while the functions returning numbers give -1.
    EXPECT_STREQ(w.count_mark("abc", 0, &arena), "");
    EXPECT_STREQ(w.lcs_mark("abc", &arena), "");
    EXPECT_STREQ(w.leven_mark("abc", 0, &arena), "");
    int from, to;
    EXPECT_EQ(w.word_match("abc", &from, &to, 0, nullptr, &arena), -1);
}

TEST(TeraWordLong, MarksBehindAMatchedPrefix) {
    // Seventy matched tokens in front of a short example: the long pattern
    // gives seventy "=" followed by the short example's marks, so the marks
    // are read across the two words.
    const std::string z(70, 'z');
    AceAttach arena;
    // The pattern and text stand without the common prefix. In the marks "=" is a match, "o" a
    // replacement, "+" a pattern token without partner, "x" a text token without partner, and "><"
    // a swapped pair.
    struct Case {
        const char *pattern, *text;
        int options;
        const char* marks;
    } leven[] = {
        {"meier", "maier", 0, "=o==="},
        {"abcd", "abdc", O::TRANSPOSE, "==><"},
        {"abcde", "abc", 0, "===++"},
        {"abc", "abcde", 0, "===xx"},
    };
    for (const Case& c : leven) {
        TeraWord w((z + c.pattern).c_str());
        ASSERT_TRUE(w.is_long());
        const std::string t = z + c.text;
        EXPECT_EQ(std::string(w.leven_mark(t.c_str(), c.options, &arena)), std::string(70, '=') + c.marks);
        char* edit = nullptr;
        // Without TABLEAU or SHORTTAB, sequence displays its path as one line of marks. It finds
        // the path by its own walk back, so this checks two separate walks against the same
        // string.
        w.sequence(t.c_str(), nullptr, c.options, &edit, &arena);
        EXPECT_EQ(std::string(edit), std::string(70, '=') + c.marks);
    }
    TeraWord counted((z + "abcd").c_str());
    EXPECT_EQ(std::string(counted.count_mark((z + "abdc").c_str(), O::TRANSPOSE, &arena)),
              std::string(70, '=') + "==><");
    // LCS marks pair what lies between two matches: one row and one position passed over give "o",
    // a surplus gives "+" or "x". For abcd against ac the walk from the right writes "+" for d,
    // "=" for c, "+" for b and "=" for a.
    Case lcs[] = {{"abc", "axc", 0, "=o="}, {"abcd", "ac", 0, "=+=+"}, {"abc", "abxc", 0, "==x="}};
    for (const Case& c : lcs) {
        TeraWord w((z + c.pattern).c_str());
        EXPECT_EQ(std::string(w.lcs_mark((z + c.text).c_str(), &arena)), std::string(70, '=') + c.marks);
    }
    // Subset marks: the long pattern's marks are the short pattern's behind
    // seventy "=", the appended positions likewise.
    for (const char* text : {"abc", "ace", "abcdef", "abd"}) {
        for (int options : {0, O::APPEND_MATCH}) {
            TeraWord shortWord("abcdef"), longWord((z + "abcdef").c_str());
            std::string want = shortWord.subset_mark(text, options, &arena);
            if (options) {
                // Under APPEND_MATCH a list with one character per pattern position and a comma
                // precede the marks. The prefix belongs in front of both halves, so the six
                // characters before the comma become 76.
                const size_t comma = want.find(',');
                want = std::string(70, '=') + want.substr(0, comma + 1) + std::string(70, '=') +
                       want.substr(comma + 1);
            } else {
                want = std::string(70, '=') + want;
            }
            EXPECT_EQ(std::string(longWord.subset_mark((z + text).c_str(), options, &arena)), want) << text;
        }
    }
}

TEST(TeraWordLong, MarkWalksOnRandomGlobTexts) {
    // Every mark operation on random glob patterns and texts, short and long:
    // the strings use their alphabets only, values and offsets stay in range.
    std::mt19937 rng(777);
    AceAttach arena;
    // The empty string passes, since the loop stops at the terminator before strchr could find it
    // in the alphabet.
    auto only = [](const char* s, const char* alphabet) {
        for (; *s; s++)
            if (!std::strchr(alphabet, *s)) return false;
        return true;
    };
    for (int round = 0; round < 300; round++) {
        // Odd rounds build patterns of 64 to 143 pieces, even ones 0 to 29, so the empty pattern
        // can occur as well.
        const std::string p = random_tokens(rng, round % 2 ? 64 + rng() % 80 : rng() % 30, true);
        const std::string t = random_tokens(rng, rng() % 150, true);
        TeraWord w(p.c_str());
        SCOPED_TRACE("round " + std::to_string(round));
        for (int options : {0, O::TRANSPOSE, O::NO_GLOB, O::APPEND_MATCH, O::TRANSPOSE | O::APPEND_MATCH}) {
            ASSERT_TRUE(only(w.subset_mark(t.c_str(), options, &arena), "=ox+/\\<>,Y"));
            int from = -1, to = -1;
            char* marks = nullptr;
            const int value = w.word_match(t.c_str(), &from, &to, options, &marks, &arena);
            // -1 is a permitted result: the mark walk gives it after writing "Y" where it cannot
            // go on. Otherwise the value is matches * 255 / positions, so 3 of 4 give 191 and a
            // full match 255.
            ASSERT_GE(value, -1);
            ASSERT_LE(value, 255);
            // Word matching adds "|" and "*" for word breaks to the subset alphabet; subset_mark
            // walks with the breaks switched off and must not produce them.
            ASSERT_TRUE(only(marks, "=ox+/\\<>|*,Y"));
            ASSERT_GE(from, -1);
            ASSERT_LE(to, static_cast<int>(t.size()));
            ASSERT_TRUE(only(w.scan_mark(t.c_str(), options, &arena), "=ox+<>"));
            ASSERT_TRUE(only(w.count_mark(t.c_str(), options, &arena), "=o<>"));
            ASSERT_TRUE(only(w.lcs_mark(t.c_str(), &arena), "=ox+"));
            char* display = nullptr;
            ASSERT_GE(w.sequence(t.c_str(), nullptr, options | O::TABLEAU, &display, &arena), 0);
            ASSERT_GE(w.sequence(t.c_str(), nullptr, options | O::SHORTTAB, &display, &arena), 0);
            // This sees the SHORTTAB display, which replaced the tableau in the pointer. Lower
            // case marks matches off the path, upper case those on it. The tableau also contains
            // characters of the text, so for it the return value alone is checked.
            ASSERT_TRUE(only(display, ".xvXV\\\n"));
            LocalizeResult r;
            // A long pattern without positions is refused with -1, whereas an empty short pattern
            // is localised normally and gives 0.
            ASSERT_EQ(w.localize_result(t.c_str(), options | O::EDIT_SEQ | O::DECOMPOSE, &r),
                      w.token_length() == 0 && w.is_long() ? -1 : 0);
        }
    }
}
