// Points and rectangles from texts, and the rectangles of quadtree cells.
#include "dime/value/coord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ace/core/test_support.h"

namespace {

// Runs the point, rectangle and quadtree cell functions over tables of inputs and compares both
// the value returned and the messages reported. The fixture's defaults_ collects those messages
// across calls, so a step that counts them clears the list first or relies on the previous check
// having found it empty. Results pass through v, which turns them into int vectors that gtest can
// compare and print.
const char* const kMalformed =
    "Can't construct co-ordinate - malformed co-ordinate string, expected two integers separated by ','";

// DimeCoord and DimeCoordRect declare no operator==, so the expectations compare these vectors
// instead.
std::vector<int> v(DimeCoord c) {
    return {c.x, c.y};
}
std::vector<int> v(DimeCoordRect r) {
    return {r.x0, r.y0, r.x1, r.y1};
}

using CoordTest = AceTempDirTest;

TEST_F(CoordTest, PointsFromText) {
    struct Case {
        const char* text;
        int x, y;
        bool warns;
    };
    // strtol skips blanks before a number but not after it: " +3, -4" is read, while "1 ,2" fails
    // because a blank stands where the ',' must be.
    const Case cases[] = {
        {"12,-7", 12, -7, false},
        {" +3, -4", 3, -4, false},
        {"2147483647,-2147483648", 2147483647, -2147483647 - 1, false},
        {"12", 0, 0, true},
        {"1,2x", 0, 0, true},
        {"1,2 ", 0, 0, true},
        {"1 ,2", 0, 0, true},
        {"1,2,3", 0, 0, true},
        {",5", 0, 0, true},            // x without a digit
        {"5,", 0, 0, true},            // y without a digit
        {"2147483648,0", 0, 0, true},  // outside the int range: not cut to 32 bits
        {"0,-9999999999", 0, 0, true},
        {"", 0, 0, false},
    };
    for (const Case& c : cases) {
        defaults_.messages.clear();
        EXPECT_EQ(v(coord_from_text(c.text)), (std::vector<int>{c.x, c.y})) << c.text;
        if (c.warns) {
            // ASSERT stops the test here, since the next lines index the first message and would
            // read past an empty list.
            ASSERT_EQ(defaults_.messages.size(), 1u) << c.text;
            EXPECT_EQ(defaults_.messages[0], kMalformed);
            EXPECT_EQ(defaults_.kinds[0], ACE_KIND_WARNING);
        } else {
            EXPECT_TRUE(defaults_.messages.empty()) << c.text;
        }
    }
    // The three calls share one check for silence: null and base 0 return before any parsing, and
    // "ff,-10" is valid in base 16, giving 255 and -16.
    defaults_.messages.clear();
    EXPECT_EQ(v(coord_from_text(nullptr)), (std::vector<int>{0, 0}));
    EXPECT_EQ(v(coord_from_text("ff,-10", 16)), (std::vector<int>{255, -16}));
    EXPECT_EQ(v(coord_from_text("1,2", 0)), (std::vector<int>{0, 0}));
    EXPECT_TRUE(defaults_.messages.empty());
}

TEST_F(CoordTest, RectanglesFromTextAndPoints) {
    struct Case {
        const char* text;
        std::vector<int> rect;
        size_t warnings;
    };
    // The first valid point seeds the box and later ones widen it: "3,4;1,9;5,2" goes from
    // (3,4,3,4) to (1,4,3,9) to (1,2,5,9).
    const Case cases[] = {
        {"3,4;1,9;5,2", {1, 2, 5, 9}, 0},
        {"10,10", {10, 10, 10, 10}, 0},
        {"-5,7;-1,-3", {-5, -3, -1, 7}, 0},
        {"", {0, 0, 0, 0}, 0},
        {";;", {0, 0, 0, 0}, 0},
        // Empty and malformed parts do not pull the box to (0, 0).
        {"5,6;;7,8;", {5, 6, 7, 8}, 0},
        {"5,6;bad;7,8", {5, 6, 7, 8}, 1},
        {"x;y", {0, 0, 0, 0}, 2},
    };
    for (const Case& c : cases) {
        defaults_.messages.clear();
        EXPECT_EQ(v(rect_from_text(c.text)), c.rect) << c.text;
        EXPECT_EQ(defaults_.messages.size(), c.warnings) << c.text;
    }
    EXPECT_EQ(v(rect_from_text(nullptr)), (std::vector<int>{0, 0, 0, 0}));

    // 32 points are read; what follows the 32nd is refused with one warning.
    std::string text;
    // The text ends in ";", so an empty 33rd part follows the 32 points; a rest made only of ";"
    // gives no warning.
    for (int i = 1; i <= 32; ++i) text += std::to_string(i) + "," + std::to_string(-i) + ";";
    defaults_.messages.clear();
    EXPECT_EQ(v(rect_from_text(text.c_str())), (std::vector<int>{1, -32, 32, -1}));
    EXPECT_TRUE(defaults_.messages.empty());
    text += "100,100;200,-200";
    EXPECT_EQ(v(rect_from_text(text.c_str())), (std::vector<int>{1, -32, 32, -1}));
    ASSERT_EQ(defaults_.messages.size(), 1u);
    EXPECT_EQ(defaults_.messages[0], kMalformed);

    EXPECT_EQ(v(rect_from_points({5, -2}, {1, 9})), (std::vector<int>{1, -2, 5, 9}));
    EXPECT_EQ(v(rect_from_points({1, 9}, {5, -2})), (std::vector<int>{1, -2, 5, 9}));
    EXPECT_EQ(v(rect_from_points({3, 3}, {3, 3})), (std::vector<int>{3, 3, 3, 3}));
}

TEST_F(CoordTest, CellRectangles) {
    // A tree of 2 levels over the 4 x 4 grid.
    const std::vector<std::pair<int64_t, std::vector<int>>> cells = {
        {0, {0, 0, 4, 4}}, {1, {0, 0, 2, 2}}, {2, {2, 0, 4, 2}},
        {3, {0, 2, 2, 4}}, {4, {2, 2, 4, 4}}, {6, {1, 0, 2, 1}},
    };
    // Code 6 in 2 levels: (6-1)&3 = 1 sets bit 0 of x, then (6-1)>>2 = 1 yields digit 0, so the
    // cell is (1,0) with side 1.
    for (const auto& [code, rect] : cells) EXPECT_EQ(v(quad_cell_of(code, 2)), rect) << code;
    // Every leaf of 2 levels is a distinct unit cell inside the grid.
    std::vector<int> seen(16, 0);
    // Codes 1 to 4 have one digit and 5 to 20 have two, which makes 16 leaves for 16 cells.
    for (int64_t code = 5; code <= 20; ++code) {
        DimeCoordRect r = quad_cell_of(code, 2);
        ASSERT_EQ(r.x1 - r.x0, 1);
        ASSERT_EQ(r.y1 - r.y0, 1);
        ++seen[r.y0 * 4 + r.x0];
    }
    EXPECT_EQ(seen, std::vector<int>(16, 1));
    // The limits: 30 levels, the deepest leaf at the far corner.
    EXPECT_EQ(v(quad_cell_of(0, 30)), (std::vector<int>{0, 0, 1 << 30, 1 << 30}));
    int64_t corner = 0;
    // Each step appends a digit that sets both the x and the y bit, so 30 of them give 2^30 - 1 on
    // both axes.
    for (int i = 0; i < 30; ++i) corner = corner * 4 + 4;
    EXPECT_EQ(v(quad_cell_of(corner, 30)),
              (std::vector<int>{(1 << 30) - 1, (1 << 30) - 1, 1 << 30, 1 << 30}));
    EXPECT_TRUE(defaults_.messages.empty());

    // Levels outside 0 to 30, negative codes and codes deeper than the tree.
    const std::vector<std::pair<int64_t, int>> refused = {{0, -1}, {0, 31}, {-1, 2}, {5, 1}, {1, 0}, {21, 2}};
    // Code 21 is the first with three digits, one past the last leaf of 2 levels, just as 5 is too
    // deep for 1 level.
    for (const auto& [code, levels] : refused) {
        defaults_.messages.clear();
        EXPECT_EQ(v(quad_cell_of(code, levels)), (std::vector<int>{0, 0, 0, 0})) << code << " " << levels;
        EXPECT_EQ(defaults_.messages.size(), 1u) << code << " " << levels;
    }
    EXPECT_EQ(v(quad_cell_of(0, 0)), (std::vector<int>{0, 0, 1, 1}));
}

}  // namespace
