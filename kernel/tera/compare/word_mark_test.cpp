/*
 * Checks how a TeraWord pattern is aligned with a text and how that alignment is reported: as cut
 * positions, as a value, as a string of marks or as a drawn tableau. Small tables pin exact
 * results, including which of several equally cheap alignments is chosen. Random rounds then
 * compare with the word_ref functions; since ties allow different strings, they check only what an
 * edit sequence consumes and costs. The helpers at the top turn readable literals into separator
 * and star bytes, and edit sequences back into such counts. Tests share nothing but the three
 * last* variables, which one test writes and reads.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tera/compare/word.h"
#include "tera/compare/word_test_reference.h"
#include "tera/text/map.h"

// Test files are compiled in batches: this file's names stay in its own namespace.
namespace word_mark_test {

namespace {

using O = WordOption;

// Arguments of the latest record_model call. They keep their values until the next call, so they
// must be read before another sequence that may use the model.
int lastQuery, lastMatch, lastEntry;
// Stands in for a scoring model and returns a constant that no match count in these tests reaches,
// so a result of 200 proves that the value came from the model and not from the alignment.
int record_model(int q, int m, int e) {
    lastQuery = q;
    lastMatch = m;
    lastEntry = e;
    return 200;
}

// "|" stands for the word separator, "*" for the star.
std::string glob(const char* text) {
    // Text is built byte by byte because the separator and star are single bytes above 0x7F.
    // Literals that need a real "|" or "*" cannot go through here.
    std::string s;
    for (const char* p = text; *p; p++) s.push_back(*p == '|' ? '\xFD' : *p == '*' ? '\xFF' : *p);
    return s;
}

// Counts the characters of s that occur in kinds. The string must hold no zero byte, because
// strchr also finds the terminator of kinds.
int count_of(const std::string& s, const char* kinds) {
    int c = 0;
    for (char ch : s)
        if (std::strchr(kinds, ch)) c++;
    return c;
}

// What an edit sequence consumes: pattern rows, text positions and cost (a
// swapped pair costing one).
struct Consumed {
    int rows, positions, cost;
};
// In an edit sequence "=" pairs equal tokens, "o" replaces one, "+" leaves out a pattern token,
// "x" passes over a text token and "><" is a swapped pair. Only ">" is in the cost set, so that a
// pair costs one: "==><" gives 4 rows, 4 positions and cost 1, while "==+=x" gives 4 rows, 4
// positions and cost 2.
Consumed consumed(const std::string& edit) {
    return {count_of(edit, "=o<>+"), count_of(edit, "=o<>x"), count_of(edit, "o>+x")};
}

}  // namespace

// ---------------------------------------------------------------------------
// Localisation

TEST(TeraWordLocalize, ExamplesOfTheDefinition) {
    // Names the two option pairs after what they leave free: with factor the text may be cut at
    // both ends, with cover the pattern may.
    const int factor = O::DELETE_PREFIX | O::DELETE_SUFFIX;
    const int cover = O::INSERT_PREFIX | O::INSERT_SUFFIX;
    struct Case {
        const char* pattern;
        const char* text;
        int options;
        const char* edit;
        // In these rows quality is 255 * raw divided by the longer of the two aligned stretches,
        // rounded down. For meier / maier that is 255 * 4 / 5 = 204; for abc / abcde the text is
        // longer, so 255 * 3 / 5 = 153. Free ends do not count: abc in xxabcxx aligns 3 with 3 and
        // reaches 255.
        int raw, quality;
        int deletePrefix, deleteSuffix, insertPrefix, insertSuffix;  // -1: do not check
    } cases[] = {
        {"meier", "maier", 0, "=o===", 4, 204, 0, 5, 0, 5},
        {"abcd", "abdc", O::TRANSPOSE, "==><", 3, 191, 0, 4, 0, 4},
        {"abcd", "abdc", 0, "==+=x", 2, 127, 0, 4, 0, 4},  // the text token is tried first
        {"abc", "xxabcxx", factor, "===", 3, 255, 2, 5, 0, 3},
        // With DELETE_SUFFIX the text is read until the pattern matched once.
        {"abc", "xxabcabcxx", factor | O::MATCH_LAST, "===", 3, 255, 2, 5, 0, 3},
        {"abc", "xxabdxx", factor, "==+", 2, 170, 2, 4, 0, 3},
        {"abcdef", "cde", cover, "===", 3, 255, 0, 3, 1, 4},
        {"abcdef", "def", O::INSERT_PREFIX, "===", 3, 255, 0, 3, 2, 6},
        {"abcdef", "abc", O::INSERT_SUFFIX, "===", 3, 255, 0, 3, 0, 2},
        {"abc", "abcde", 0, "===xx", 3, 153, 0, 5, 0, 3},
        {"abcde", "abc", 0, "===++", 3, 153, 0, 3, 0, 5},
        {"abc", "abcdef", O::DELETE_SUFFIX, "===", 3, 255, 0, 3, 0, 3},
        {"def", "abcdef", O::DELETE_PREFIX, "===", 3, 255, 3, 6, 0, 3},
        {"abc", "", 0, "+++", 0, 0, 0, 0, 0, 3},
        {"", "abc", 0, "xxx", 0, 0, 0, 3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.text + " options " + std::to_string(c.options));
        TeraWord w(c.pattern);
        LocalizeResult r;
        ASSERT_EQ(w.localize_result(c.text, c.options | O::EDIT_SEQ, &r), 0);
        ASSERT_NE(r.edit_seq, nullptr);
        EXPECT_STREQ(r.edit_seq, c.edit);
        EXPECT_EQ(r.raw_value, c.raw);
        EXPECT_EQ(r.norm_quality, c.quality);
        // The two delete bounds enclose the aligned text as a half-open range: for xxabcxx they
        // are 2 and 5, so 5 - 2 = 3 text positions are aligned.
        EXPECT_EQ(r.delete_prefix, c.deletePrefix);
        EXPECT_EQ(r.delete_suffix, c.deleteSuffix);
        EXPECT_EQ(r.insert_prefix, c.insertPrefix);
        EXPECT_EQ(r.insert_suffix, c.insertSuffix);
        EXPECT_EQ(r.reason_flags, 0);
        // The input strings are filled only on request, and DECOMPOSE is not among the options
        // here.
        EXPECT_EQ(r.input_prefix, nullptr);
        AceAttach arena;
        // leven_mark must give the same sequence as localize_result, here without EDIT_SEQ being
        // passed.
        EXPECT_STREQ(w.leven_mark(c.text, c.options, &arena), c.edit);
    }
}

TEST(TeraWordLocalize, MatchLastAndLongest) {
    TeraWord w("abc");
    const int factor = O::DELETE_PREFIX | O::DELETE_SUFFIX;
    // Two equally good partial matches: the first, or with MATCH_LAST the last.
    LocalizeResult first, last;
    // Both "ab" at 0 to 2 and "ab" at 3 to 5 lack only the c, so each has distance 1 and value 3 -
    // 1 = 2. Only the tie rule decides between them.
    ASSERT_EQ(w.localize_result("abxab", factor, &first), 0);
    EXPECT_EQ(first.raw_value, 2);
    EXPECT_EQ(first.delete_prefix, 0);
    EXPECT_EQ(first.delete_suffix, 2);
    ASSERT_EQ(w.localize_result("abxab", factor | O::MATCH_LAST, &last), 0);
    EXPECT_EQ(last.delete_prefix, 3);
    EXPECT_EQ(last.delete_suffix, 5);
    // LONGEST takes an equally good longer end: abd replaces c instead of
    // leaving it out.
    LocalizeResult longest;
    // Ending at 4 gives "==+" and ending at 5 gives "==o", both at cost 1. The value therefore
    // stays 2 and only the end moves.
    ASSERT_EQ(w.localize_result("xxabdxx", factor | O::LONGEST | O::EDIT_SEQ, &longest), 0);
    EXPECT_EQ(longest.raw_value, 2);
    EXPECT_EQ(longest.delete_suffix, 5);
    EXPECT_STREQ(longest.edit_seq, "==o");
}

TEST(TeraWordLocalize, RefusedNullAndDecompose) {
    TeraWord w("abc");
    LocalizeResult r;
    // Freeing the start of one side together with the end of the other is refused, in both
    // directions. Freeing the same end of both sides is accepted and is covered by the random
    // test.
    EXPECT_EQ(w.localize_result("abc", O::INSERT_PREFIX | O::DELETE_SUFFIX, &r), -1);
    EXPECT_EQ(w.localize_result("abc", O::INSERT_SUFFIX | O::DELETE_PREFIX, &r), -1);
    EXPECT_EQ(w.localize_result(nullptr, 0, &r), -1);
    EXPECT_EQ(w.localize_result("abc", 0, nullptr), -1);
    TeraWord none;
    EXPECT_EQ(none.localize_result("abc", 0, &r), -1);
    AceAttach arena;
    // leven_mark has no error code: a refused combination or a null text yields an empty string,
    // and only a missing arena yields a null pointer.
    EXPECT_STREQ(w.leven_mark("abc", O::INSERT_PREFIX | O::DELETE_SUFFIX, &arena), "");
    EXPECT_STREQ(w.leven_mark(nullptr, 0, &arena), "");
    EXPECT_EQ(w.leven_mark("abc", 0, nullptr), nullptr);

    // Through a map: the text before mapping is cut at the alignment, the
    // unmapped characters at the cuts going to prefix and suffix, or with
    // INCL_UNMAP to the match.
    const TeraMap* noBlank = TeraMap::get_identity_no_blank();
    TeraWord mapped("abc", noBlank);
    const int factor = O::DELETE_PREFIX | O::DELETE_SUFFIX | O::DECOMPOSE;
    LocalizeResult cut;
    // The map drops the blanks, so the cuts count in xxabcyy and are 2 and 5. The input strings
    // still show the text as it was before mapping, blanks included.
    ASSERT_EQ(mapped.localize_result("xx  abc  yy", factor, &cut), 0);
    EXPECT_EQ(cut.delete_prefix, 2);
    EXPECT_EQ(cut.delete_suffix, 5);
    EXPECT_STREQ(cut.input_prefix, "xx  ");
    EXPECT_STREQ(cut.input_match, "abc");
    EXPECT_STREQ(cut.input_suffix, "  yy");
    LocalizeResult wide;
    ASSERT_EQ(mapped.localize_result("xx  abc  yy", factor | O::INCL_UNMAP, &wide), 0);
    EXPECT_STREQ(wide.input_prefix, "xx");
    EXPECT_STREQ(wide.input_match, "  abc  ");
    EXPECT_STREQ(wide.input_suffix, "yy");

    // Without a map the token string is cut by its positions; a group is one.
    TeraWord plain("abc");
    LocalizeResult tokens;
    // The literals are split after each \x escape because a, b and c are hex digits and would
    // otherwise be read as part of it. The group "ab" takes one position, so the text has five: x,
    // the group, b, c and y. The match covers positions 1 to 4, with the group standing for the
    // pattern's a.
    const std::string text = std::string(
                                 "x\xFB"
                                 "ab\xFC") +
                             "bc" + "y";
    ASSERT_EQ(plain.localize_result(text.c_str(), factor, &tokens), 0);
    EXPECT_EQ(tokens.delete_prefix, 1);
    EXPECT_EQ(tokens.delete_suffix, 4);
    EXPECT_STREQ(tokens.input_prefix, "x");
    EXPECT_STREQ(tokens.input_match,
                 "\xFB"
                 "ab\xFC"
                 "bc");
    EXPECT_STREQ(tokens.input_suffix, "y");
    char *before, *inside, *after;
    // Separators take no position: c is position 2 although it is byte 4. Cutting at 2 and 3
    // therefore isolates "c", and the separators ahead of the cut stay with the first part.
    ASSERT_EQ(plain.localize_text("ab\xFD\xFD"
                                  "cd",
                                  2, 3, O::NO_GLOB, &arena, &before, &inside, &after),
              0);
    EXPECT_STREQ(before, "ab\xFD\xFD");
    EXPECT_STREQ(inside, "c");
    EXPECT_STREQ(after, "d");
    EXPECT_EQ(plain.localize_text(nullptr, 0, 0, 0, &arena, &before, &inside, &after), -1);
}

namespace {

// Checks that an edit sequence is an optimal alignment for the options used
// (every row and position consumed, cost equal to the distance).
void expect_optimal(const TeraWord& w, const std::string& t, int options, const LocalizeResult& r,
                    const std::vector<word_ref::Position>& pos) {
    // The function returns void because the ASSERT macros leave it with a plain return. A failure
    // ends this check only, and the calling loop goes on.
    const int m = w.token_length(), n = static_cast<int>(pos.size());
    const word_ref::Leven want = word_ref::leven(pos, m, options);
    const Consumed c = consumed(r.edit_seq);
    const bool dp = options & O::DELETE_PREFIX, ds = options & O::DELETE_SUFFIX;
    const bool ip = options & O::INSERT_PREFIX, is = options & O::INSERT_SUFFIX;
    // Cut-off text must not show up in the edit sequence, so its positions equal the width between
    // the cuts and not the text length.
    ASSERT_EQ(c.positions, r.delete_suffix - r.delete_prefix) << r.edit_seq;
    if (!ds) {
        ASSERT_EQ(r.delete_suffix, n);
    }
    // Only without free pattern ends must each row appear. With an INSERT option the sequence
    // omits the rows cut off, as in "===" for cde in abcdef.
    if (!ip && !is) {
        ASSERT_EQ(c.rows, m) << r.edit_seq;
        if (!dp || !ds) {
            ASSERT_EQ(c.cost, want.distance) << r.edit_seq;
        }
    }
    // With a fixed text end the value is the match count of the reference. With DELETE_SUFFIX it
    // is the pattern length minus the distance: abc in xxabdxx gives 3 - 1 = 2. When INSERT_SUFFIX
    // is set as well, neither rule is applied and only the consumed positions are checked.
    if (!ds) {
        ASSERT_EQ(r.raw_value, want.match);
    } else if (!is) {
        ASSERT_EQ(r.raw_value, m - want.distance);
        ASSERT_EQ(c.cost, want.distance) << r.edit_seq;
    }
}

}  // namespace

TEST(TeraWordLocalize, RandomAlignmentsAreOptimal) {
    // The fixed seed makes each run draw the same numbers, so a failing round can be repeated.
    std::mt19937 rng(31337);
    const int options[] = {0,
                           O::INSERT_PREFIX,
                           O::INSERT_SUFFIX,
                           O::INSERT_PREFIX | O::INSERT_SUFFIX,
                           O::DELETE_PREFIX,
                           O::INSERT_PREFIX | O::DELETE_PREFIX,
                           O::DELETE_SUFFIX,
                           O::DELETE_PREFIX | O::DELETE_SUFFIX,
                           O::INSERT_SUFFIX | O::DELETE_SUFFIX};
    for (int round = 0; round < 600; round++) {
        // Short patterns, and long ones of 64 to 127 positions.
        const bool isLong = round % 4 == 0;
        const int m = isLong ? 64 + rng() % 64 : rng() % 20;
        // Two to four different letters make repeats frequent, and with them ties between
        // alignments, which is where the tie options matter.
        const int alphabet = 2 + rng() % 3;
        std::string p = random_word(rng, m, alphabet);
        std::string t = random_word(rng, isLong ? rng() % 160 : rng() % 30, alphabet);
        TeraWord w(p.c_str());
        // Guards the test itself: if the limit between short and long patterns moved, the rounds
        // would no longer exercise both kinds.
        ASSERT_EQ(w.is_long(), isLong);
        auto pos = word_ref::read_text(w, t, false);
        for (int base : options) {
            for (int extra : {0, O::LONGEST, O::MATCH_LAST}) {
                const int o = base | extra | O::EDIT_SEQ;
                SCOPED_TRACE("pattern " + p + " text " + t + " options " + std::to_string(o));
                LocalizeResult r;
                ASSERT_EQ(w.localize_result(t.c_str(), o, &r), 0);
                expect_optimal(w, t, o, r, pos);
            }
        }
        // Under TRANSPOSE the plain alignment still costs the distance.
        LocalizeResult r;
        ASSERT_EQ(w.localize_result(t.c_str(), O::TRANSPOSE | O::EDIT_SEQ, &r), 0);
        const Consumed c = consumed(r.edit_seq);
        ASSERT_EQ(c.rows, m);
        ASSERT_EQ(c.positions, static_cast<int>(pos.size()));
        ASSERT_EQ(c.cost, word_ref::leven(pos, m, O::TRANSPOSE).distance)
            << p << " " << t << " " << r.edit_seq;
    }
}

// ---------------------------------------------------------------------------
// Count, LCS and scan marks

TEST(TeraWordMarks, CountMarks) {
    AceAttach arena;
    TeraWord w("abcd");
    // Count marks compare position by position and never shift, one mark for each text character.
    // So abdc without TRANSPOSE ends in "oo", where an edit sequence would use a gap, and text
    // beyond the pattern's end is marked "o", as for e and f in xbcdef.
    EXPECT_STREQ(w.count_mark("abdc", O::TRANSPOSE, &arena), "==><");
    EXPECT_STREQ(w.count_mark("abdc", 0, &arena), "==oo");
    EXPECT_STREQ(w.count_mark("xbcdef", 0, &arena), "o===oo");
    EXPECT_STREQ(w.count_mark("", 0, &arena), "");
    EXPECT_STREQ(w.count_mark(nullptr, 0, &arena), "");
    // At most 64 characters.
    EXPECT_EQ(std::string(w.count_mark(std::string(100, 'a').c_str(), 0, &arena)).size(), 64u);
}

TEST(TeraWordMarks, LcsMarks) {
    AceAttach arena;
    // Unmatched tokens facing each other share one "o" instead of a "+" and an "x", hence "ooo"
    // for abc / xyz. Only the surplus of one side gets its own mark.
    struct Case {
        const char *pattern, *text, *marks;
    } cases[] = {
        {"abc", "abc", "==="},     {"abc", "axc", "=o="},     {"abc", "abxc", "==x="}, {"abcd", "ac", "=+=+"},
        {"abc", "abcde", "===xx"}, {"abcde", "abc", "===++"}, {"abc", "", "+++"},      {"abc", "xyz", "ooo"},
        {"ab", "xyzab", "xxx=="},  {"", "ab", "xx"},
    };
    for (const Case& c : cases) {
        TeraWord w(c.pattern);
        EXPECT_STREQ(w.lcs_mark(c.text, &arena), c.marks) << c.pattern << " / " << c.text;
    }
    // The marks are an LCS alignment: its matches count the LCS.
    std::mt19937 rng(5);
    for (int round = 0; round < 400; round++) {
        const bool isLong = round % 4 == 0;
        std::string p = random_word(rng, isLong ? 64 + rng() % 64 : rng() % 20, 3);
        std::string t = random_word(rng, rng() % (isLong ? 150 : 30), 3);
        TeraWord w(p.c_str());
        std::string marks = w.lcs_mark(t.c_str(), &arena);
        auto pos = word_ref::read_text(w, t, false);
        // Different LCS alignments may be equally long, so only counts are compared: the matches
        // with the reference, then the pattern tokens and the text characters used up.
        ASSERT_EQ(count_of(marks, "="), word_ref::lcs(pos, w.token_length())) << p << " " << t;
        ASSERT_EQ(count_of(marks, "=o+"), w.token_length()) << marks;
        ASSERT_EQ(count_of(marks, "=ox"), static_cast<int>(t.size())) << marks;
    }
}

TEST(TeraWordMarks, ScanMarks) {
    AceAttach arena;
    TeraWord w("anna");
    // Only the word of the text that was picked is marked, so peter and maria leave no trace. In
    // xxanna the letters ahead of the match belong to the same word and appear as "x".
    EXPECT_STREQ(w.scan_mark(glob("peter|anna|maria").c_str(), 0, &arena), "====");
    EXPECT_STREQ(w.scan_mark(glob("peter|annx|maria").c_str(), 0, &arena), "===o");
    EXPECT_STREQ(w.scan_mark("xxanna", 0, &arena), "xx====");
    EXPECT_STREQ(w.scan_mark(nullptr, 0, &arena), "");
}

// ---------------------------------------------------------------------------
// Subset marks, word matching

TEST(TeraWordMarks, SubsetMarks) {
    AceAttach arena;
    TeraWord w("abcdef");
    // Marks follow the text while a position moves through the pattern. A "+" is a skipped pattern
    // token, a backslash a jump back, and a final "/" says that pattern is left after the last
    // match. For efab: "==" for e and f, a backslash for the return to a, "==" for a and b, then
    // "/" since c follows. Skipping ahead of the first match leaves no mark, as def shows.
    // APPEND_MATCH puts the view from the pattern in front, separated by a comma.
    struct Case {
        const char* text;
        int options;
        const char* marks;
    } cases[] = {
        {"abc", 0, "===/"},
        {"def", 0, "==="},
        {"ace", 0, "=+=+=/"},
        {"efab", 0, "==\\==/"},
        {"def", O::APPEND_MATCH, "ooo===,==="},
        {"abcdef", O::APPEND_MATCH, "======,======"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(w.subset_mark(c.text, c.options, &arena), c.marks) << c.text << " " << c.options;
    EXPECT_STREQ(w.subset_mark(nullptr, 0, &arena), "");
    TeraWord none;
    EXPECT_STREQ(none.subset_mark("abc", 0, &arena), "");
    EXPECT_EQ(w.subset_mark("abc", 0, nullptr), nullptr);
}

TEST(TeraWordMarks, WordMatch) {
    AceAttach arena;
    TeraWord w(glob("anna|maria").c_str());
    int from = -1, to = -1;
    char* marks = nullptr;
    // Both words match: from the start to the last byte.
    EXPECT_EQ(w.word_match(glob("anna|maria").c_str(), &from, &to, 0, &marks, &arena), 255);
    // The range is given in bytes with the end included: ten bytes run from 0 to 9. In the next
    // case 4 is the separator's own index.
    EXPECT_EQ(from, 0);
    EXPECT_EQ(to, 9);
    ASSERT_NE(marks, nullptr);
    // A first word that matches badly moves from behind it (to its separator).
    EXPECT_EQ(w.word_match(glob("xyzq|maria").c_str(), &from, &to, 0, nullptr, &arena), 255);
    EXPECT_EQ(from, 4);
    EXPECT_EQ(to, 9);
    // No good word: the matches over all positions.
    EXPECT_EQ(w.word_match("xyz", &from, &to, 0, nullptr, &arena), 0);
    // Empty text: zeros and empty marks.
    marks = nullptr;
    EXPECT_EQ(w.word_match("", &from, &to, 0, &marks, &arena), 0);
    EXPECT_EQ(from, 0);
    EXPECT_EQ(to, 0);
    EXPECT_STREQ(marks, "");
    // A text of separators only has no position to divide by.
    EXPECT_EQ(w.word_match(glob("||").c_str(), &from, &to, 0, &marks, &arena), 0);
    EXPECT_EQ(w.word_match(nullptr, &from, &to, 0, nullptr, &arena), -1);
    EXPECT_EQ(w.word_match("anna", nullptr, &to, 0, nullptr, &arena), -1);
    EXPECT_EQ(w.word_match("anna", &from, nullptr, 0, nullptr, &arena), -1);
    TeraWord empty("");
    EXPECT_EQ(empty.word_match("anna", &from, &to, 0, &marks, &arena), 0);
    EXPECT_STREQ(marks, "");
    EXPECT_STREQ(w.subword_mark(nullptr, 0, &arena), "");
}

TEST(TeraWordMarks, SubwordMarks) {
    AceAttach arena;
    TeraWord w(glob("anna|maria").c_str());
    // Here "|" in the marks means whole pattern words passed over, or a jump to another word. For
    // maria|anna the first stands for skipping anna, the second for going back to it and the last
    // for maria remaining behind it. In ann*|ma the five "=" are ann and ma, and "/" says that the
    // word maria is not finished.
    struct Case {
        const char* text;
        int options;
        const char* marks;
    } cases[] = {
        {"anna|maria", 0, "========="},
        {"maria", 0, "|====="},
        {"anna", 0, "====|"},
        {"ann*|ma", 0, "=====/"},  // stars and separators take no mark
        {"maria|anna", 0, "|=====|====|"},
        {"annx|maria", 0, "===o====="},
        {"anna|maria", O::APPEND_MATCH, "=========,========="},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(w.subword_mark(glob(c.text).c_str(), c.options, &arena), c.marks) << c.text;
}

// ---------------------------------------------------------------------------
// Sequence displays

TEST(TeraWordSequence, EditSequences) {
    AceAttach arena;
    // Unlike localize_result, sequence displays the whole pattern: cde in abcdef reads "++===+"
    // here and "===" there, with the value 3 in both.
    struct Case {
        const char *pattern, *text;
        int options;
        int value;
        const char* edit;
    } cases[] = {
        {"meier", "maier", 0, 4, "=o==="},
        {"abcd", "abdc", O::TRANSPOSE, 3, "==><"},
        {"abcdef", "cde", O::INSERT_PREFIX | O::INSERT_SUFFIX, 3, "++===+"},
        {"abc", "abcde", 0, 3, "===xx"},
        {"abcde", "abc", 0, 3, "===++"},
        {"abc", "xyz", O::DELETE_PREFIX | O::DELETE_SUFFIX, 0, "ooo"},  // delete options ignored
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.text);
        TeraWord w(c.pattern);
        char* display = nullptr;
        EXPECT_EQ(w.sequence(c.text, nullptr, c.options, &display, &arena), c.value);
        EXPECT_STREQ(display, c.edit);
        // The value does not depend on a display being requested, and without one no arena is
        // needed.
        EXPECT_EQ(w.sequence(c.text, nullptr, c.options, nullptr, nullptr), c.value);
    }
    TeraWord w("meier");
    EXPECT_EQ(w.sequence("maier", record_model, 0, nullptr, nullptr), 200);
    EXPECT_EQ(lastQuery, 5);
    EXPECT_EQ(lastMatch, 4);
    EXPECT_EQ(lastEntry, 5);
    char* display = nullptr;
    // An empty text gives 0 and not 200, so the model does not decide this case.
    EXPECT_EQ(w.sequence("", record_model, 0, &display, &arena), 0);
    EXPECT_STREQ(display, "");
    EXPECT_EQ(w.sequence(nullptr, nullptr, 0, &display, &arena), -1);
    TeraWord none;
    EXPECT_EQ(none.sequence("abc", nullptr, 0, &display, &arena), -1);
}

TEST(TeraWordSequence, ShortTableau) {
    AceAttach arena;
    TeraWord w("meier");
    char* display = nullptr;
    ASSERT_EQ(w.sequence("maier", nullptr, O::SHORTTAB, &display, &arena), 4);
    // One line for each text token and one column for each pattern token. Capitals and the
    // backslash lie on the path, while a small x is an equal pair off it: the e of maier also
    // equals the first e of meier, hence ".x.X.". In the swapped pair below, the backslash is its
    // first half and V its second.
    EXPECT_STREQ(display, "X....\n.\\...\n..X..\n.x.X.\n....X\n");
    TeraWord t("abcd");
    ASSERT_EQ(t.sequence("abdc", nullptr, O::SHORTTAB | O::TRANSPOSE, &display, &arena), 3);
    EXPECT_STREQ(display, "X...\n.X..\n..\\x\n..xV\n");
}

TEST(TeraWordSequence, Tableau) {
    AceAttach arena;
    TeraWord w("abc", TeraMap::get_identity());
    char* display = nullptr;
    // Pattern tokens stand in every second column, so the "|" of the extra x falls between those
    // of b and c. With n = 4 and m = 3 this makes 9 lines of 11 characters.
    ASSERT_EQ(w.sequence("abxc", nullptr, O::TABLEAU, &display, &arena), 3);
    // 2n + 1 lines of 2m + 5 characters; the path passes x between b and c.
    EXPECT_STREQ(display,
                 "    ' ' ' '\n"
                 "a___ X     \n"
                 "    ' ' ' '\n"
                 "b___   X   \n"
                 "    ' ' ' '\n"
                 "x___    |  \n"
                 "    ' ' ' '\n"
                 "c___     X \n"
                 "    ' ' ' '\n");
    // A pattern token without partner is drawn on the separator line.
    TeraWord v("abc");
    ASSERT_EQ(v.sequence("ac", nullptr, O::TABLEAU, &display, &arena), 2);
    EXPECT_STREQ(display,
                 "    ' ' ' '\n"
                 "a___ X     \n"
                 "    ' '-' '\n"
                 "c___     X \n"
                 "    ' ' ' '\n");
}

TEST(TeraWordSequence, RandomValuesEqualLeven) {
    std::mt19937 rng(2718);
    AceAttach arena;
    for (int round = 0; round < 500; round++) {
        const bool isLong = round % 4 == 0;
        // Both lengths start at 1, because for an empty text sequence returns an empty display,
        // which would not account for the m pattern rows asserted below.
        std::string p = random_word(rng, isLong ? 64 + rng() % 64 : 1 + rng() % 20, 3);
        std::string t = random_word(rng, 1 + rng() % (isLong ? 150 : 30), 3);
        TeraWord w(p.c_str());
        auto pos = word_ref::read_text(w, t, false);
        const int m = w.token_length(), n = static_cast<int>(pos.size());
        for (int o :
             {0, O::INSERT_PREFIX, O::INSERT_SUFFIX, O::INSERT_PREFIX | O::INSERT_SUFFIX, O::TRANSPOSE}) {
            SCOPED_TRACE("pattern " + p + " text " + t + " options " + std::to_string(o));
            char* edit = nullptr;
            const int value = w.sequence(t.c_str(), nullptr, o, &edit, &arena);
            ASSERT_EQ(value, word_ref::leven(pos, m, o).match);
            const Consumed c = consumed(edit);
            ASSERT_EQ(c.rows, m);
            ASSERT_EQ(c.positions, n);
            // With free pattern ends the display still shows the omitted rows as "+", but the
            // distance does not charge them, so the costs are comparable only without INSERT
            // options.
            if (!(o & (O::INSERT_PREFIX | O::INSERT_SUFFIX))) {
                ASSERT_EQ(c.cost, word_ref::leven(pos, m, o).distance) << edit;
            }
            char* lines = nullptr;
            w.sequence(t.c_str(), nullptr, o | O::SHORTTAB, &lines, &arena);
            // Each of the n lines has m cells and a line break. On the path, X stands for "=", V
            // for "<" and the backslash for "o" or ">", so both displays must count the same
            // pairs.
            ASSERT_EQ(std::string(lines).size(), size_t(n) * (m + 1));
            ASSERT_EQ(count_of(lines, "XV\\"), count_of(edit, "=<o>"));
        }
    }
}

}  // namespace word_mark_test
