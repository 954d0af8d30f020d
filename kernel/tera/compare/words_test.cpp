/*
 * Compiles word lists into blocks, compares texts and phrases with them, and checks the results
 * against hand-worked values or a second, slower computation. The block tests read the masks and
 * gap bits directly. The word-by-word tests run the same inputs through the single-word matcher
 * TeraWord and a cell-by-cell edit distance. The assignment tests compare tera_hungarian with an
 * exhaustive search and with scipy, and the phrase tests rebuild the pair costs and search them
 * exhaustively. Random inputs come from generators with fixed seeds, so a failing round can be
 * repeated.
 */
#include "tera/compare/words.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ace/core/tracer.h"
#include "tera/compare/eval.h"
#include "tera/compare/word.h"
#include "tera/compare/word_test_reference.h"
#include "tera/text/map.h"

namespace {

using O = WordOption;

// A model that packs its three arguments into the value, so that the lengths
// a kernel passes can be compared exactly.
int packing_model(int q, int m, int e) {
    // Three decimal fields that stay apart while m and e are below 1000: (4, 3, 12) gives 4003012.
    // Swapped or wrong lengths therefore change the value, which a rounded quality could hide.
    return q * 1000000 + m * 1000 + e;
}

// The pointers refer into the strings of words, so that vector must outlive the result and stay
// unchanged; a temporary list would leave them dangling.
std::vector<const char*> pointers(const std::vector<std::string>& words) {
    std::vector<const char*> p;
    for (const auto& w : words) p.push_back(w.c_str());
    return p;
}

// Plain edit distance, cell by cell.
int edit_distance(const std::string& a, const std::string& b) {
    // One row of the table is enough: after step i, row[j] is the distance between the first i
    // characters of a and the first j of b. Row 0 is j, the cost of inserting j characters.
    std::vector<int> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); j++) row[j] = static_cast<int>(j);
    for (size_t i = 1; i <= a.size(); i++) {
        // Keeps the value of the previous row at j - 1, which the loop overwrites before the next
        // cell needs it.
        int diagonal = row[0];
        row[0] = static_cast<int>(i);
        for (size_t j = 1; j <= b.size(); j++) {
            const int up = row[j];
            // At this point row[j] still belongs to the previous row (drop a character of a),
            // while row[j - 1] is already of this row (insert one of b).
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = up;
        }
    }
    return row[b.size()];
}

// Minimum total cost over every assignment of the rows to distinct columns.
int brute_force_assignment(const std::vector<std::vector<int>>& cost, size_t columns) {
    // Tries every choice of a free column for each row in turn. It needs at least as many columns
    // as rows; with fewer, no branch reaches the last row and the result stays INT_MAX.
    std::vector<bool> used(columns);
    int best = INT_MAX;
    std::function<void(size_t, int)> visit = [&](size_t row, int sum) {
        if (row == cost.size()) {
            best = std::min(best, sum);
            return;
        }
        for (size_t j = 0; j < columns; j++) {
            if (used[j]) continue;
            used[j] = true;
            visit(row + 1, sum + cost[row][j]);
            // Frees the column again, so that the next choice for this row starts from the same
            // state.
            used[j] = false;
        }
    };
    visit(0, 0);
    return best;
}

// Runs tera_hungarian on a matrix held as vectors.
int hungarian(const std::vector<std::vector<int>>& cost, int columns, int* assignment) {
    // tera_hungarian takes an array of row pointers. They point into cost, which lives through the
    // call; each row must hold at least columns entries.
    std::vector<const int*> rows;
    for (const auto& r : cost) rows.push_back(r.data());
    return tera_hungarian(static_cast<int>(cost.size()), columns, rows.data(), assignment);
}

}  // namespace

// ---------------------------------------------------------------------------
// Blocks

TEST(TeraWordsBlocks, WordsShareOneBlockWithGaps) {
    const char* names[] = {"anna", "maria", "jo"};
    TeraWords words(names, 3, TeraMap::get_identity(), 0);
    const TeraTokenWords* b = words.first_block();
    EXPECT_EQ(words.num_words(), 3);
    EXPECT_EQ(b->count, 3);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(b->ends, (1ull << 4) | (1ull << 10) | (1ull << 13));
    // Each length is added at its word's first position: 4 at 0, 5 at 5, 2 at 11. A length L is
    // less than 2^(L+1), so it fits into the word's positions plus its gap and never runs into the
    // next word's number.
    EXPECT_EQ(b->lengths, 4ull + (5ull << 5) + (2ull << 11));
    // One mask serves all words of the block: bits 0 and 3 come from anna, bits 6 and 9 from
    // maria, which starts at position 5.
    EXPECT_EQ(b->masks['a'], (1ull << 0) | (1ull << 3) | (1ull << 6) | (1ull << 9));
    EXPECT_EQ(b->masks['n'], (1ull << 1) | (1ull << 2));
    EXPECT_EQ(b->masks['j'], 1ull << 11);
    EXPECT_EQ(words.word_length(1), 5);
    EXPECT_EQ(words.word_length(3), -1);

    // Groups take one position, stars none, an unclosed group ends the word.
    // Letters after a hex escape are hex escapes too (\x62 b, \x63 c,
    // \x64 d, \x65 e), or the escape would take them.
    const char* globs[] = {"a\xFB\x62\x63\xFC\x64", "\xFF\x65", "f\xFBgh"};
    TeraWords special(globs, 3, nullptr, 0);
    b = special.first_block();
    // The first word takes a, the group and d at 0 to 2, with its gap at 3. In the second the star
    // takes no position, so e is at 4 and the gap at 5. The third keeps only f at 6, with its gap
    // at 7.
    EXPECT_EQ(b->ends, (1ull << 3) | (1ull << 5) | (1ull << 7));
    EXPECT_EQ(b->masks['b'], 1ull << 1);
    EXPECT_EQ(b->masks['c'], 1ull << 1);
    // The star's own code holds the position it marks, here that of the e following it.
    EXPECT_EQ(b->masks[0xFF], 1ull << 4);
    EXPECT_EQ(special.word_length(2), 1);
    // The same strings read without special codes.
    TeraWords plain(globs, 3, nullptr, 1);
    // Without special codes the group members become ordinary tokens with a position each, so a,
    // b, c, d count 4 and f, g, h count 3.
    EXPECT_EQ(plain.word_length(0), 4);
    EXPECT_EQ(plain.word_length(2), 3);
}

TEST(TeraWordsBlocks, LongWordsOpenBlocks) {
    const std::string seventy(70, 'x');
    std::vector<std::string> list = {seventy, "abc", std::string(59, 'y'), "de"};
    auto p = pointers(list);
    TeraWords words(p.data(), 4, nullptr, 0);
    const TeraTokenWords* b = words.first_block();
    ASSERT_EQ(words.num_words(), 4);
    // The first word keeps 64 positions, has no gap and a block of its own.
    EXPECT_EQ(b->count, 1);
    EXPECT_EQ(b->ends, 0u);
    // The number 64 itself, shifted by 0. No other word shares the block, so it has the whole
    // width to itself.
    EXPECT_EQ(b->lengths, 64u);
    EXPECT_EQ(b->masks['x'], ~0ull);
    // abc and the 59 y fit together (the gap at 63 is the last position), de
    // opens the third block.
    ASSERT_NE(b->next, nullptr);
    EXPECT_EQ(b->next->count, 2);
    // abc takes 0 to 2 with its gap at 3, the 59 y take 4 to 62 and their gap falls on 63. This is
    // the tightest fit: one more token would have pushed the gap to position 64.
    EXPECT_EQ(b->next->ends, (1ull << 3) | (1ull << 63));
    ASSERT_NE(b->next->next, nullptr);
    EXPECT_EQ(b->next->next->count, 1);
    EXPECT_EQ(words.word_length(0), 64);
    EXPECT_EQ(words.word_length(2), 59);

    // A 64-position word is compared over its 64 positions.
    int values[4];
    // The text is exactly 64 characters long and differs from 64 x only in its last two, so the
    // cut word has distance 2. The uncut 70 characters would give 8.
    const std::string text = std::string(62, 'x') + "ab";
    EXPECT_EQ(words.leven(text.c_str(), nullptr, 0, values, 1), 2);
    EXPECT_EQ(values[0], edit_distance(std::string(64, 'x'), text));
    EXPECT_EQ(values[1], edit_distance("abc", text));
    EXPECT_EQ(values[2], edit_distance(list[2], text));
    // The values run on across the block chain: index 3 is the only word of the third block.
    EXPECT_EQ(values[3], edit_distance("de", text));

    // No words, a null text.
    TeraWords none(nullptr, 0, nullptr, 0);
    EXPECT_EQ(none.num_words(), 0);
    EXPECT_EQ(none.leven("abc", nullptr, 0), -1);
    EXPECT_EQ(none.lcs("abc", nullptr), -1);
    EXPECT_EQ(none.count("abc", nullptr, 0), -1);
    EXPECT_EQ(words.leven(nullptr, nullptr, 0), -1);
}

TEST(TeraWordsBlocks, FromTextSplitsAtTheSeparatorToken) {
    const TeraMap* identity = TeraMap::get_identity();
    std::unique_ptr<TeraWords> words(TeraWords::from_text("anna|maria||jo", '|', identity, 0));
    ASSERT_NE(words, nullptr);
    ASSERT_EQ(words->num_words(), 4);
    EXPECT_EQ(words->word_length(0), 4);
    // Two separators in a row enclose an empty word, which keeps its number, so jo is word 3 and
    // not word 2.
    EXPECT_EQ(words->word_length(2), 0);
    EXPECT_EQ(words->word_length(3), 2);

    // Separator 0 splits at the word separator; a character that maps to no
    // token leaves one piece.
    words.reset(
        TeraWords::from_text("ab\xFD"
                             "cd",
                             0, nullptr, 0));
    EXPECT_EQ(words->num_words(), 2);
    // Without special codes the separator still splits.
    words.reset(
        TeraWords::from_text("a\xFB"
                             "b\xFD"
                             "c\xFA"
                             "d",
                             0, nullptr, 1));
    ASSERT_EQ(words->num_words(), 2);
    // The codes 0xFB and 0xFA are dropped from the pieces and leave two tokens in each, while 0xFD
    // between them has still done its work as separator.
    EXPECT_EQ(words->word_length(0), 2);
    EXPECT_EQ(words->word_length(1), 2);
    const TeraMap* noBlank = TeraMap::get_identity_no_blank();
    words.reset(TeraWords::from_text("ab cd", ' ', noBlank, 0));
    EXPECT_EQ(words->num_words(), 1);
    // The blank maps to no token under this map, so it neither splits nor takes a position: four
    // tokens remain, not five.
    EXPECT_EQ(words->word_length(0), 4);

    // At most 256 pieces; the text of a lone separator gives two empty words.
    std::string many;
    // 300 repetitions would make 301 pieces, the last one empty behind the final separator, well
    // over the limit.
    for (int i = 0; i < 300; i++) many += "a|";
    words.reset(TeraWords::from_text(many.c_str(), '|', identity, 0));
    EXPECT_EQ(words->num_words(), 256);
    words.reset(TeraWords::from_text("|", '|', identity, 0));
    EXPECT_EQ(words->num_words(), 2);
    // Two empty words are still two compiled words, so the block is not an empty one and the
    // result is not -1. Each has the text length 3 as its distance, and 0 with a model.
    EXPECT_EQ(words->leven("abc", nullptr, 0), 3);
    EXPECT_EQ(words->leven("abc", TeraEval::get_model_func(TeraEval::MAXIMUM), 0), 0);
    EXPECT_EQ(TeraWords::from_text(nullptr, '|', identity, 0), nullptr);
}

// ---------------------------------------------------------------------------
// Word-by-word comparisons

TEST(TeraWordsCompare, LevenOfTheTwoNames) {
    const char* names[] = {"anna", "maria"};
    TeraWords words(names, 2, TeraMap::get_identity(), 0);
    int values[2];
    EXPECT_EQ(words.leven("maria", TeraEval::get_model_func(TeraEval::MAXIMUM), 0, values, 1), 255);
    // The distance is 3 and the longer word has 5 characters, so the match value is 5 - 3 = 2 and
    // the quality 255 * 2 / 5 = 102.
    EXPECT_EQ(values[0], 102);
    EXPECT_EQ(values[1], 255);
    EXPECT_EQ(words.leven("maria", nullptr, 0, values, 1), 0);
    EXPECT_EQ(values[0], 3);
    // Values with a stride, refused options.
    int strided[4] = {-7, -7, -7, -7};
    words.leven("anja", nullptr, 0, strided, 2);
    EXPECT_EQ(strided[0], 1);
    EXPECT_EQ(strided[1], -7);
    EXPECT_EQ(strided[2], 3);
    EXPECT_EQ(words.leven("maria", nullptr, O::INSERT_PREFIX | O::DELETE_SUFFIX), -1);
    EXPECT_EQ(words.leven("maria", nullptr, O::INSERT_SUFFIX | O::DELETE_PREFIX), -1);
}

// Every word's value equals the single-word matcher's, for every option set,
// with and without transpositions, over words that fill several blocks.
TEST(TeraWordsCompare, EveryWordEqualsItsSingleWordComparison) {
    const TeraMap* identity = TeraMap::get_identity();
    std::mt19937 rng(1033);
    for (int round = 0; round < 150; round++) {
        const int n = 1 + rng() % 9;
        std::vector<std::string> list;
        for (int i = 0; i < n; i++) {
            // About one word in seven has 40 to 63 characters, the others 0 to 8. The long ones
            // force new blocks, yet 63 characters and a gap still fit into 64 positions, so no
            // word is cut and its string length is its compiled length.
            const int length = rng() % 7 == 0 ? 40 + rng() % 24 : rng() % 9;
            list.push_back(random_word(rng, length, 2 + rng() % 4));
        }
        auto p = pointers(list);
        TeraWords words(p.data(), n, identity, 0);
        ASSERT_EQ(words.num_words(), n);
        std::vector<std::unique_ptr<TeraWord>> single;
        for (const auto& w : list) single.emplace_back(new TeraWord(w.c_str(), identity));
        std::vector<int> values(n);
        for (int t = 0; t < 6; t++) {
            // Up to 79 characters in a quarter of the cases, so that some texts pass the 64
            // positions at which the positional count stops.
            const std::string text = random_word(rng, rng() % 4 == 0 ? rng() % 80 : rng() % 12, 4);
            for (int options : kLevenOptions) {
                for (int transpose : {0, O::TRANSPOSE}) {
                    // The cast gives both list entries the same type; a bare nullptr would leave
                    // the type of the braced list undeducible.
                    for (TeraModelFunc model : {(TeraModelFunc) nullptr, &packing_model}) {
                        const int o = options | transpose;
                        const int result = words.leven(text.c_str(), model, o, values.data(), 1);
                        int expected = INT_MIN;
                        for (int w = 0; w < n; w++) {
                            // Empty words are worked out here from the rule of the blocks, not by
                            // the single matcher. The others need NO_GLOB there, because blocks
                            // read every text without special codes.
                            const int want = list[w].empty()
                                                 ? (model ? 0 : static_cast<int>(text.size()))
                                                 : single[w]->leven(text.c_str(), model, o | O::NO_GLOB);
                            ASSERT_EQ(values[w], want) << list[w] << " / " << text << " options " << o;
                            // The best value is the largest with a model and the smallest distance
                            // without one. INT_MIN only marks that no word has been seen yet.
                            if (expected == INT_MIN || (model ? want > expected : want < expected))
                                expected = want;
                        }
                        ASSERT_EQ(result, expected);
                    }
                }
            }
            // LCS: the model takes (text length, LCS, word length), and only
            // for a common subsequence.
            words.lcs(text.c_str(), nullptr, values.data(), 1);
            for (int w = 0; w < n; w++) {
                const int common = list[w].empty() ? 0 : single[w]->lcs(text.c_str(), nullptr, O::NO_GLOB);
                ASSERT_EQ(values[w], common) << list[w] << " / " << text;
            }
            std::vector<int> modelled(n);
            words.lcs(text.c_str(), &packing_model, modelled.data(), 1);
            for (int w = 0; w < n; w++)
                ASSERT_EQ(modelled[w], values[w] ? packing_model(static_cast<int>(text.size()), values[w],
                                                                 static_cast<int>(list[w].size()))
                                                 : 0);
            // Positional count, over at most 64 text positions.
            for (int transpose : {0, O::TRANSPOSE}) {
                words.count(text.c_str(), nullptr, transpose, values.data(), 1);
                words.count(text.c_str(), &packing_model, transpose, modelled.data(), 1);
                for (int w = 0; w < n; w++) {
                    const int hits =
                        list[w].empty() ? 0 : single[w]->count(text.c_str(), nullptr, transpose | O::NO_GLOB);
                    ASSERT_EQ(values[w], hits) << list[w] << " / " << text;
                    // The model gets the number of text positions read, not the text length: a
                    // text of 79 characters is passed as 64.
                    const int entry = std::min<int>(static_cast<int>(text.size()), 64);
                    ASSERT_EQ(modelled[w],
                              hits ? packing_model(static_cast<int>(list[w].size()), hits, entry) : 0);
                }
            }
        }
    }
}

TEST(TeraWordsCompare, TextsAreReadWithoutSpecialCodes) {
    // A "?" of a compiled word matches no text token; special codes in the
    // text are dropped.
    const char* list[] = {
        "a\xFA"
        "c"};
    TeraWords words(list, 1, nullptr, 0);
    EXPECT_EQ(words.leven("abc", nullptr, 0), 1);
    // The text loses its 0xFA and is read as "ac", so the "?" position has no partner and costs 1.
    // Were the code kept and matched, the distance would be 0.
    EXPECT_EQ(words.leven("a\xFA"
                          "c",
                          nullptr, 0),
              1);
    EXPECT_EQ(words.leven("a\xFB"
                          "c",
                          nullptr, 0),
              1);
    // Long texts go through the scratch arena.
    const std::string text = std::string(400, 'z') + "a";
    // Both ends of the text are free, so the 400 z cost nothing. Only the a can match; the "?" and
    // the c remain, which gives 2.
    EXPECT_EQ(words.leven(text.c_str(), nullptr, O::DELETE_PREFIX | O::DELETE_SUFFIX), 2);
    const char* names[] = {"meier"};
    TeraWords mapped(names, 1, TeraMap::get_identity(), 0);
    const std::string longText = std::string(300, 'x') + "meier";
    EXPECT_EQ(mapped.leven(longText.c_str(), nullptr, O::DELETE_PREFIX), 0);
    // Without the free prefix each of the 300 x counts as one edit.
    EXPECT_EQ(mapped.leven(longText.c_str(), nullptr, 0), 300);
}

// ---------------------------------------------------------------------------
// Minimum-cost assignment

TEST(TeraWordsHungarian, SmallMatrices) {
    int assignment[3] = {9, 9, 9};
    // Taking the cheapest entry of row 0 first would give 1 + 4 = 5; the minimum crosses over with
    // 2 + 2 = 4.
    EXPECT_EQ(hungarian({{1, 2, 3}, {2, 4, 6}}, 3, assignment), 4);
    EXPECT_EQ(assignment[0], 1);
    EXPECT_EQ(assignment[1], 0);
    // More rows than columns, no rows, a null matrix.
    EXPECT_EQ(hungarian({{1, 2}, {3, 4}, {5, 6}}, 2, assignment), -1);
    // Having no rows is decided before the matrix is looked at: a null matrix gives 0 here, but -1
    // as soon as there are rows.
    EXPECT_EQ(tera_hungarian(0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(tera_hungarian(0, 4, nullptr, assignment), 0);
    EXPECT_EQ(tera_hungarian(2, 3, nullptr, assignment), -1);
    // Equal costs: the order of the steps decides.
    EXPECT_EQ(hungarian({{7, 7, 7}, {7, 7, 7}, {7, 7, 7}}, 3, assignment), 21);
    // Every matching costs 21, so the total cannot tell them apart. These columns pin the scan
    // order; a change to it would alter phrase mates in ties even with correct totals.
    EXPECT_EQ(assignment[0], 0);
    EXPECT_EQ(assignment[1], 2);
    EXPECT_EQ(assignment[2], 1);
    // Negative costs and one row.
    EXPECT_EQ(hungarian({{5, -3, 2}}, 3, assignment), -3);
    EXPECT_EQ(assignment[0], 1);
    EXPECT_EQ(hungarian({{-1, -5}, {-5, -1}}, 2, nullptr), -10);
}

TEST(TeraWordsHungarian, EqualsBruteForce) {
    std::mt19937 rng(77);
    for (int round = 0; round < 1500; round++) {
        const int rows = 1 + rng() % 6;
        // At most 6 rows and 8 columns, which keeps the exhaustive search to 8 * 7 * 6 * 5 * 4 * 3
        // = 20160 matchings a round.
        const int columns = rows + rng() % 3;
        // Costs below 5 produce many ties and zeros, costs below 300 mostly distinct entries.
        const int range = rng() % 2 ? 5 : 300;
        std::vector<std::vector<int>> cost(rows, std::vector<int>(columns));
        for (auto& r : cost)
            for (int& c : r) c = static_cast<int>(rng() % range);
        std::vector<int> assignment(rows);
        const int total = hungarian(cost, columns, assignment.data());
        ASSERT_EQ(total, brute_force_assignment(cost, columns)) << "round " << round;
        // The assignment is a matching of that cost.
        std::vector<bool> used(columns);
        int sum = 0;
        for (int i = 0; i < rows; i++) {
            ASSERT_GE(assignment[i], 0);
            ASSERT_LT(assignment[i], columns);
            // Only totals are compared with the search, since ties allow different matchings. The
            // returned columns are therefore checked by themselves: in range, not repeated, and
            // adding up to the total.
            ASSERT_FALSE(used[assignment[i]]);
            used[assignment[i]] = true;
            sum += cost[i][assignment[i]];
        }
        ASSERT_EQ(sum, total);
    }
}

TEST(TeraWordsHungarian, EqualsLinearSumAssignment) {
    if (access("/usr/bin/python3", X_OK) != 0)
        GTEST_FAIL() << "python3 is not installed (scripts/bootstrap installs what the tests need)";
    std::mt19937 rng(2024);
    std::vector<std::vector<std::vector<int>>> matrices;
    std::vector<int> widths;
    for (int i = 0; i < 400; i++) {
        const int rows = 1 + rng() % 12;
        // The divisor 13 - rows is at least 1 because rows is at most 12, and columns never
        // exceeds 12.
        const int columns = rows + rng() % (13 - rows);
        const int range = i % 3 == 0 ? 4 : i % 3 == 1 ? 256 : 100000;
        std::vector<std::vector<int>> cost(rows, std::vector<int>(columns));
        // Every fifth matrix is shifted down by half its range, so that it mixes negative and
        // positive costs.
        for (auto& r : cost)
            for (int& c : r) c = static_cast<int>(rng() % range) - (i % 5 == 0 ? range / 2 : 0);
        matrices.push_back(cost);
        widths.push_back(columns);
    }

    // A writable array, because mkdtemp replaces the X characters in place with the name it
    // creates.
    char dir[] = "/tmp/tera_words_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string input = std::string(dir) + "/matrices.txt";
    {
        // The stream lives in a scope of its own: its destructor writes out and closes the file
        // before python reads it.
        std::ofstream out(input);
        for (size_t k = 0; k < matrices.size(); k++) {
            out << matrices[k].size() << ' ' << widths[k] << '\n';
            for (const auto& r : matrices[k]) {
                for (int c : r) out << c << ' ';
                out << '\n';
            }
        }
    }
    // The script stands between single quotes for the shell, so it may contain double quotes only.
    // It prints "ready" once the import has worked and then one minimum total per matrix, in file
    // order.
    const std::string command =
        "/usr/bin/python3 -c 'import sys\n"
        "from scipy.optimize import linear_sum_assignment\n"
        "print(\"ready\")\n"
        "lines = open(sys.argv[1]).read().split(\"\\n\")\n"
        "i = 0\n"
        "while i < len(lines) and lines[i].strip():\n"
        "    r, c = map(int, lines[i].split()); i += 1\n"
        "    m = [list(map(int, lines[i + k].split())) for k in range(r)]; i += r\n"
        "    a, b = linear_sum_assignment(m)\n"
        "    print(sum(m[x][y] for x, y in zip(a, b)))' " +
        input + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char ready[16] = "";
    // A failed import prints nothing to the pipe, so the missing word tells a missing scipy from a
    // wrong total. GTEST_FAIL leaves the function, so the cleanup has to come first.
    if (std::fscanf(pipe, "%15s", ready) != 1 || std::string(ready) != "ready") {
        pclose(pipe);
        std::remove(input.c_str());
        rmdir(dir);
        GTEST_FAIL() << "python3-scipy is not installed (scripts/bootstrap installs what the tests need)";
    }
    size_t index = 0;
    long long expected;
    while (index < matrices.size() && std::fscanf(pipe, "%lld", &expected) == 1) {
        ASSERT_EQ(hungarian(matrices[index], widths[index], nullptr), expected) << "matrix " << index;
        index++;
    }
    pclose(pipe);
    std::remove(input.c_str());
    // rmdir removes only an empty directory, so the file goes first.
    rmdir(dir);
    // The loop also ends when the output stops early; without this check the matrices left over
    // would pass unseen.
    EXPECT_EQ(index, matrices.size());
}

TEST(TeraWordsHungarian, PrintsUnderTheTraceSwitch) {
    AceTracer::set("BIPARTITE_PRINT", 1);
    testing::internal::CaptureStdout();
    const int total = hungarian({{1, 2, 3}, {2, 4, 6}}, 3, nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    // The switch is reset before the first check, so a failed expectation cannot leave the
    // printing on for later tests.
    AceTracer::set("BIPARTITE_PRINT", 0);
    EXPECT_EQ(total, 4);
    // Costs are printed three wide with a blank behind each, and the matching as (row,column)
    // pairs in row order. It is printed even though no assignment array was given.
    EXPECT_EQ(out, "Cost Matrix:\n  1   2   3 \n  2   4   6 \nOptimal Matching:\n (0,1)\n (1,0)\n");
}

// ---------------------------------------------------------------------------
// Phrase comparison

TEST(TeraWordsPhrase, AssignsEveryCompiledWordAtMostOnce) {
    const TeraMap* identity = TeraMap::get_identity();
    const char* names[] = {"anna", "maria", "jo"};
    TeraWords words(names, 3, identity, 0);

    // A perfect phrase, in another order.
    const char* perfect[] = {"jo", "anna", "maria"};
    int mates[4], matches[4];
    EXPECT_EQ(words.phrase(3, perfect, TeraEval::MAXIMUM, 0, 0, mates, matches), 255);
    EXPECT_EQ(mates[0], 2);
    EXPECT_EQ(mates[1], 0);
    EXPECT_EQ(mates[2], 1);
    for (int i = 0; i < 3; i++) EXPECT_EQ(matches[i], 255);
    // Equal words have an LCS of their full length, so the LCS form gives a total cost of 0 and
    // 255 too.
    EXPECT_EQ(words.phrase(3, perfect, TeraEval::MAXIMUM, 1, 0, mates, matches), 255);

    // Two input words that both fit maria best: only one gets it.
    const char* twice[] = {"maria", "marie"};
    const int result = words.phrase(2, twice, TeraEval::MAXIMUM, 0, 0, mates, matches);
    EXPECT_TRUE(mates[0] == 1 || mates[1] == 1);
    EXPECT_NE(mates[0], mates[1]);
    // With three compiled words for two input words nobody stays without mate; the loser gets a
    // worse word instead of -1.
    EXPECT_GE(mates[0], 0);
    EXPECT_GE(mates[1], 0);
    EXPECT_GT(result, 0);
    EXPECT_LT(result, 255);

    // More input words than compiled words: one stays without mate.
    const char* four[] = {"maria", "xyz", "jo", "anne"};
    words.phrase(4, four, TeraEval::MAXIMUM, 0, 0, mates, matches);
    EXPECT_EQ(mates[0], 1);
    // xyz shares no letter with any compiled word, so leaving it out is the cheapest choice.
    EXPECT_EQ(mates[1], -1);
    EXPECT_EQ(matches[1], 0);
    EXPECT_EQ(mates[2], 2);
    EXPECT_EQ(mates[3], 0);
    // anne and anna differ in one of four characters: 255 * 3 / 4 gives 191 in whole numbers.
    EXPECT_EQ(matches[3], 255 * 3 / 4);

    // Refused input.
    EXPECT_EQ(words.phrase(0, four, TeraEval::MAXIMUM, 0, 0, mates, matches), -1);
    EXPECT_EQ(words.phrase(2, nullptr, TeraEval::MAXIMUM, 0, 0, mates, matches), -1);
    EXPECT_EQ(words.phrase(2, twice, -1, 0, 0, mates, matches), -1);
    EXPECT_EQ(
        words.phrase(2, twice, TeraEval::MAXIMUM, 0, O::INSERT_PREFIX | O::DELETE_SUFFIX, mates, matches),
        -1);
    TeraWords none(nullptr, 0, identity, 0);
    EXPECT_EQ(none.phrase(2, twice, TeraEval::MAXIMUM, 0, 0, mates, matches), -1);
}

TEST(TeraWordsPhrase, RandomPhrasesAreMinimumCostMatchings) {
    const TeraMap* identity = TeraMap::get_identity();
    // The second argument 1 selects the cost form, where 0 is a perfect pair; matches[i] is 255
    // minus this cost.
    const TeraModelFunc cost = TeraEval::get_model_func(TeraEval::MAXIMUM, 1);
    std::mt19937 rng(5);
    for (int round = 0; round < 200; round++) {
        std::vector<std::string> compiled, input;
        const int c = 1 + rng() % 5, r = 1 + rng() % 5;
        // Compiled words have at least one character here, so the fixed cost of 255 for an empty
        // one does not come up; input words may be empty.
        for (int i = 0; i < c; i++) compiled.push_back(random_word(rng, 1 + rng() % 6, 3));
        for (int i = 0; i < r; i++) input.push_back(random_word(rng, rng() % 6, 3));
        auto cp = pointers(compiled), ip = pointers(input);
        TeraWords words(cp.data(), c, identity, 0);
        int mates[5], matches[5];
        const int lcsFlag = static_cast<int>(rng() % 2);
        ASSERT_GE(words.phrase(r, ip.data(), TeraEval::MAXIMUM, lcsFlag, 0, mates, matches), 0);

        // The pair costs of the reference, the smaller side as rows.
        auto pair_cost = [&](int in, int w) {
            TeraWord word(compiled[w].c_str(), identity);
            const int ni = static_cast<int>(input[in].size()), nw = static_cast<int>(compiled[w].size());
            // The argument order differs between the two forms: LCS passes the input length first,
            // Levenshtein the compiled length.
            if (lcsFlag) return cost(ni, word.lcs(input[in].c_str(), nullptr, 0), nw);
            const int d = word.leven(input[in].c_str(), nullptr, 0);
            // The match value is the longer length minus the distance: lengths 4 and 5 at distance
            // 3 give 2.
            return cost(nw, std::max(ni, nw) - d, ni);
        };
        std::vector<std::vector<int>> matrix;
        // The search needs no more rows than columns, so the smaller side supplies the rows.
        // Turning the matrix round changes no matching's total.
        const bool inputRows = r < c;
        for (int a = 0; a < (inputRows ? r : c); a++) {
            matrix.emplace_back();
            for (int b = 0; b < (inputRows ? c : r); b++)
                matrix.back().push_back(inputRows ? pair_cost(a, b) : pair_cost(b, a));
        }
        const int best = brute_force_assignment(matrix, inputRows ? c : r);

        std::vector<bool> taken(c);
        int total = 0, mated = 0;
        for (int i = 0; i < r; i++) {
            if (mates[i] < 0) {
                ASSERT_EQ(matches[i], 0);
                continue;
            }
            ASSERT_LT(mates[i], c);
            ASSERT_FALSE(taken[mates[i]]) << "compiled word assigned twice";
            taken[mates[i]] = true;
            mated++;
            ASSERT_EQ(matches[i], 255 - pair_cost(i, mates[i]));
            total += pair_cost(i, mates[i]);
        }
        // Every word of the smaller side must have a mate. Otherwise a result with too few pairs
        // could show a low total without being a full matching.
        ASSERT_EQ(mated, std::min(r, c));
        ASSERT_EQ(total, best);
    }
}
