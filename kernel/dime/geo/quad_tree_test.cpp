// The grid arithmetic, the quality rule and the static quad tree.
#include "dime/geo/quad_tree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "ace/io/test_damage.h"
#include "dime/geo/geo_grid.h"
#include "dime/special/geo_detect_settings.h"
#include "tera/result/result.h"

namespace {

// With origin 0 and unit 1, grid and real coordinates are the same, so a candidate's text is
// directly its cell's lower corner.
const DimeCoord kZero{0, 0};
const DimeCoord kUnit{1, 1};

// id comes from the candidate's count, which is where DimeQuadTree::find puts the entry id.
struct Hit {
    int id;
    int quality;
    std::string text;
};

// Every candidate of result, best quality first.
std::vector<Hit> hits_of(TeraResult* r) {
    std::vector<Hit> out;
    for (TeraCandGroup* g = r->groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next)
            out.push_back({c->count, g->quality, c->string ? c->string : ""});
    // The stable sort leaves candidates of equal quality in the order the result held them.
    std::stable_sort(out.begin(), out.end(),
                     [](const Hit& a, const Hit& b) { return a.quality > b.quality; });
    return out;
}

// half is the distance at which quality falls to half, 127 of 255. The default minValue of 0 lets
// far cells through as well.
std::vector<Hit> search(const DimeQuadTree& t, DimeCoordRect target, int half, int minValue = 0) {
    TeraResult r("q", minValue, TeraResult::MAX_NUM_CANDS, 255, nullptr);
    const double sigma = geo_sigma(DimeGeoHit{0, half});
    EXPECT_EQ(t.find(&r, target, sigma, 0, kZero, kUnit), 0);
    return hits_of(&r);
}

// Codes of points at the depth that covers them all.
std::vector<int64_t> codes_of(const std::vector<DimeCoord>& pts, int* depth) {
    // The largest x and y together set the depth. A set holding only the origin would need 0
    // digits, which make refuses, hence the minimum of 1.
    DimeCoord m{0, 0};
    for (const auto& p : pts) m = DimeCoord{std::max(m.x, p.x), std::max(m.y, p.y)};
    *depth = std::max(1, quad_levels(m));
    std::vector<int64_t> codes;
    for (const auto& p : pts) codes.push_back(quad_code(p, *depth));
    // After sorting, an entry id is a position in codes and no longer an index into pts.
    std::sort(codes.begin(), codes.end());
    return codes;
}

TEST(GeoGrid, QualityRule) {
    // Quality is 255 * 2^(-d2 / half^2), rounded down: at distance 100 that is 127.5, so 127.
    // Anything outside the hit circle gets at most 254. The circle's radius is taken off the
    // distance first, so with radius 10 a distance of 110 rates like 100. Sigma 0 accepts exact
    // hits only.
    const double s100 = geo_sigma(DimeGeoHit{0, 100});
    struct Case {
        double d2;
        double sigma;
        int hitCircle;
        int quality;
    } cases[] = {
        {0, s100, 0, 255},    {1, s100, 0, 254},  {10000, s100, 0, 127},
        {0, 0, 0, 255},       {1, 0, 0, 0},       {100, s100, 10, 255},
        {121, s100, 10, 254}, {1e18, s100, 0, 0}, {110 * 110, s100, 10, 127},
    };
    for (const auto& c : cases) EXPECT_EQ(geo_quality(c.d2, c.sigma, c.hitCircle), c.quality) << c.d2;
}

TEST(GeoGrid, CodesCellsAndDistances) {
    // Ten digits cover coordinates 0 to 1023, so the points include one on the upper edge of x.
    for (DimeCoord p : {DimeCoord{0, 0}, DimeCoord{5, 3}, DimeCoord{1023, 1}, DimeCoord{77, 1000}}) {
        int digits = 0;
        const DimeCoord back = quad_decode(quad_code(p, 10), &digits);
        EXPECT_EQ(back.x, p.x);
        EXPECT_EQ(back.y, p.y);
        EXPECT_EQ(digits, 10);
        // Codes of one depth fill the range from its base up to the next base, which is what lets
        // make tell the depth by comparison.
        EXPECT_GE(quad_code(p, 10), quad_level_base(10));
        EXPECT_LT(quad_code(p, 10), quad_level_base(11));
    }
    // x is the lower bit and y the higher one, on top of the level's base 1: {1, 0} gives 1 + 1
    // and {0, 1} gives 1 + 2.
    EXPECT_EQ(quad_code(DimeCoord{1, 0}, 1), 2);
    EXPECT_EQ(quad_code(DimeCoord{0, 1}, 1), 3);
    EXPECT_EQ(quad_levels(DimeCoord{0, 0}), 0);
    // The larger coordinate decides: 4 is binary 100 and needs three digits.
    EXPECT_EQ(quad_levels(DimeCoord{4, 1}), 3);
    // Touching rectangles are at distance 0; the extremes do not overflow.
    EXPECT_EQ(rect_distance2({0, 0, 1, 1}, {1, 1, 2, 2}), 0);
    // The gaps are 4 - 1 = 3 in x and 5 - 1 = 4 in y.
    EXPECT_EQ(rect_distance2({0, 0, 1, 1}, {4, 5, 6, 6}), 9 + 16);
    // The difference of the two extremes does not fit 32 bits, so the conversion has to clamp it
    // to the grid limit.
    const DimeCoordRect far =
        rect_to_grid({INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX}, kUnit);
    EXPECT_EQ(far.x0, -DIME_GRID_LIMIT);
    const DimeCoordRect near =
        rect_to_grid({INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX}, {INT32_MIN, INT32_MIN}, kUnit);
    // A squared distance that wrapped around could come out negative here.
    EXPECT_GT(rect_distance2(far, near), 0);
    // INT32_MAX * 100 + INT32_MAX has to stop at INT32_MAX on the way back to real coordinates.
    EXPECT_EQ(point_from_grid({INT32_MAX, 0}, {INT32_MAX, 0}, {100, 1}).x, INT32_MAX);
}

TEST(QuadTree, OneLeafAndEqualCodes) {
    DimeQuadTree one;
    const int64_t code = quad_code({3, 2}, 2);
    ASSERT_EQ(one.make(&code, 1), 1);
    // One leaf leaves only the root pair, whose rep is the leaf itself, so the search reaches it
    // in one step.
    ASSERT_EQ(one.numInner, 1);
    EXPECT_EQ(one.innerNodes[0].code, 0);
    EXPECT_EQ(one.innerNodes[0].rep, code);
    auto h = search(one, {0, 0, 0, 0}, 100);
    ASSERT_EQ(h.size(), 1u);
    EXPECT_EQ(h[0].text, "3,2");
    EXPECT_EQ(h[0].quality,
              geo_quality(static_cast<double>(rect_distance2(quad_cell_of(code, 2), {0, 0, 0, 0})),
                          geo_sigma({0, 100}), 0));

    // Two entries of one code, as the only values of a field: both found.
    DimeQuadTree twin;
    // Code 1 is the cell of point {0, 0} at depth 1. Two entries make the root its own rep, so
    // both are found as leaf children of the root.
    const int64_t same[] = {1, 1};
    ASSERT_EQ(twin.make(same, 2), 2);
    h = search(twin, {0, 0, 0, 0}, 100);
    ASSERT_EQ(h.size(), 2u);
    EXPECT_EQ(h[0].quality, 255);
    EXPECT_EQ(h[1].quality, 255);
    // Ids are positions in the array, so equal codes still count as two entries.
    EXPECT_NE(h[0].id, h[1].id);

    // A minimum above the root cell's quality adds nothing.
    EXPECT_TRUE(search(one, {1000, 1000, 1000, 1000}, 1, 200).empty());
    // An empty tree adds nothing.
    DimeQuadTree empty;
    EXPECT_TRUE(search(empty, {0, 0, 0, 0}, 100).empty());
}

// The brute force of numpy over the leaf cells: for each target, the index
// and quality of every cell at or above the minimum, best first. Reads a
// file of int32 rows: the cell rectangles, then the targets; argv gives the
// count of cells, the half distance and the minimum.
const char* const kNumpyBrute =
    "import sys\n"
    "import numpy as np\n"
    "a = np.fromfile(sys.argv[1], dtype=np.int32).astype(np.float64)\n"
    "n, half, low = int(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4])\n"
    "cells, targets = a[:4 * n].reshape(-1, 4), a[4 * n:].reshape(-1, 4)\n"
    "sigma = half * half / np.log(2.0)\n"
    "for t in targets:\n"
    "    dx = np.maximum(0, np.maximum(cells[:, 0] - t[2], t[0] - cells[:, 2]))\n"
    "    dy = np.maximum(0, np.maximum(cells[:, 1] - t[3], t[1] - cells[:, 3]))\n"
    "    d2 = dx * dx + dy * dy\n"
    "    q = np.minimum(254, np.floor(255.0 * np.exp(-d2 / sigma))).astype(int)\n"
    "    q[d2 <= 0] = 255\n"
    "    keep = np.nonzero(q >= low)[0]\n"
    "    keep = keep[np.argsort(-q[keep], kind='stable')]\n"
    "    print(' '.join('%d:%d' % (i, q[i]) for i in keep))\n";

TEST(QuadTree, OrderMatchesNumpyBruteForce) {
    // The fixed seed gives the same points and targets on each run.
    std::mt19937 rng(7);
    std::vector<DimeCoord> pts;
    for (int i = 0; i < 10000; i++) {
        // Every tenth point repeats an earlier one, so the tree holds equal codes. At i = 9 there
        // are already nine points to choose from.
        if (i % 10 == 9)
            pts.push_back(pts[rng() % pts.size()]);
        else
            pts.push_back({static_cast<int>(rng() % 1000), static_cast<int>(rng() % 1000)});
    }
    int depth = 0;
    const std::vector<int64_t> codes = codes_of(pts, &depth);
    DimeQuadTree t;
    ASSERT_EQ(t.make(codes.data(), static_cast<int>(codes.size())), static_cast<int>(codes.size()));
    // With these values a cell rates at least 60 up to a distance of about 28.9, so a search has
    // to stop long before it has seen the whole field.
    const int half = 20, low = 60;
    std::vector<DimeCoordRect> targets;
    for (int k = 0; k < 40; k++) {
        // Targets reach 1099 while points end at 999, so some can lie outside the field.
        const int x = static_cast<int>(rng() % 1100), y = static_cast<int>(rng() % 1100);
        targets.push_back({x, y, x, y});
    }
    targets.push_back({100, 100, 140, 120});  // a box: its inside rates 255

    // The cells and targets go to numpy through a temporary file.
    std::vector<int32_t> rows;
    // texts is indexed by leaf position, the same index numpy prints for a cell.
    std::vector<std::string> texts;
    for (int64_t c : codes) {
        const DimeCoordRect r = quad_cell_of(c, depth);
        rows.insert(rows.end(), {r.x0, r.y0, r.x1, r.y1});
        texts.push_back(std::to_string(r.x0) + "," + std::to_string(r.y0));
    }
    // Targets follow the cells because the script splits the rows after the first 4 * n numbers.
    for (const auto& r : targets) rows.insert(rows.end(), {r.x0, r.y0, r.x1, r.y1});
    // The process id keeps test runs in parallel from overwriting each other's files.
    const std::string base = ::testing::TempDir() + "quad_tree_numpy." + std::to_string(getpid());
    {
        // Both streams close at the end of this block, so their contents are on file before the
        // script starts.
        std::ofstream data(base + ".bin", std::ios::binary);
        data.write(reinterpret_cast<const char*>(rows.data()), static_cast<std::streamsize>(rows.size() * 4));
        std::ofstream script(base + ".py");
        script << kNumpyBrute;
    }
    const std::string cmd = "/usr/bin/python3 " + base + ".py " + base + ".bin " +
                            std::to_string(codes.size()) + " " + std::to_string(half) + " " +
                            std::to_string(low);
    FILE* pipe = popen(cmd.c_str(), "r");
    ASSERT_NE(pipe, nullptr) << "cannot run /usr/bin/python3";
    std::vector<std::string> lines;
    std::string line;
    // Reading by character puts no limit on a line's length. A target without hits still prints an
    // empty line, so the line count must equal the number of targets.
    for (int ch; (ch = std::fgetc(pipe)) != EOF;) {
        if (ch != '\n') {
            line += static_cast<char>(ch);
            continue;
        }
        lines.push_back(line);
        line.clear();
    }
    const int rc = pclose(pipe);
    // The files are removed before the exit status is asserted, so a failing script does not leave
    // them behind.
    std::remove((base + ".bin").c_str());
    std::remove((base + ".py").c_str());
    ASSERT_EQ(rc, 0) << "the numpy brute force failed: needs python3-numpy for /usr/bin/python3";
    ASSERT_EQ(lines.size(), targets.size());

    for (size_t k = 0; k < targets.size(); k++) {
        // numpy's answer as (quality, point text), best first.
        std::vector<std::pair<int, std::string>> want;
        // An item such as "12:200" means cell 12 with quality 200.
        std::istringstream in(lines[k]);
        for (std::string item; in >> item;) {
            const size_t colon = item.find(':');
            want.push_back({std::stoi(item.substr(colon + 1)), texts[std::stoul(item.substr(0, colon))]});
        }
        const auto h = search(t, targets[k], half, low);
        // Equal sizes are required first, since the loop below indexes want by positions of h.
        ASSERT_EQ(h.size(), want.size()) << k;
        std::vector<std::pair<int, std::string>> got;
        for (size_t i = 0; i < h.size(); i++) {
            ASSERT_EQ(h[i].quality, want[i].first) << k << " " << i;
            got.push_back({h[i].quality, h[i].text});
        }
        // Ties in any order: equal qualities hold the same points.
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(got, want) << k;
        // Points that occur twice share their text, so the comparison above would miss one entry
        // reported twice in place of its twin. Distinct ids rule that out.
        std::vector<int> ids;
        for (const auto& x : h) ids.push_back(x.id);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
    }
}

std::vector<int64_t> sample_codes() {
    // The largest coordinate 7 gives three digits, and the repeated {1, 1} brings equal codes into
    // the stored form.
    std::vector<DimeCoord> pts{{1, 1}, {1, 1}, {7, 3}, {6, 6}, {0, 5}, {2, 2}};
    int depth = 0;
    return codes_of(pts, &depth);
}

TEST(QuadTree, StoredFormRoundTripsAndRefusesDamage) {
    const std::vector<int64_t> codes = sample_codes();
    DimeQuadTree t;
    ASSERT_GT(t.make(codes.data(), static_cast<int>(codes.size())), 0);
    std::vector<unsigned char> bytes = ace_stored_bytes([&](AceFile* f) { t.save(f); });
    DimeQuadTree back;
    ASSERT_EQ(ace_read_bytes(&back, bytes), 0);
    // The arrays were taken in place, so clear must not release them.
    EXPECT_TRUE(back.isMapped);
    ASSERT_EQ(back.numLeaves, t.numLeaves);
    ASSERT_EQ(back.numInner, t.numInner);
    // Searching both trees compares their behaviour, not just their counts.
    const auto a = search(t, {3, 3, 3, 3}, 5);
    const auto b = search(back, {3, 3, 3, 3}, 5);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++) {
        EXPECT_EQ(a[i].quality, b[i].quality);
        EXPECT_EQ(a[i].text, b[i].text);
    }
    // Another magic leaves the position alone.
    std::vector<unsigned char> other = bytes;
    // One flipped bit in the first byte is enough to make the magic a different one.
    other[0] ^= 1;
    DimeQuadTree none;
    EXPECT_LT(ace_read_bytes(&none, other), 0);
    ace_expect_damage_refused("QTRE1", bytes, [](AceFile* f) {
        DimeQuadTree r;
        // If a damaged block is still accepted, the search runs on it too, so that a tree which
        // passes sound is also walked.
        const int rc = r.read(f);
        if (rc >= 0) search(r, {2, 2, 4, 4}, 5);
        return rc;
    });
}

}  // namespace
