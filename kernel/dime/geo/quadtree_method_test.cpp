// The quadtree field method: grid choice, recall by distance, entries and the
// stored payload.
#include "dime/geo/quadtree_method.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ace/core/magic.h"
#include "ace/core/mem.h"
#include "ace/core/test_support.h"
#include "ace/io/test_damage.h"
#include "dast/method/dast_field_flags.h"
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_options.h"
#include "dime/geo/geo_grid.h"
#include "dime/geo/geo_test_support.h"
#include "dime/special/geo_detect_settings.h"
#include "dime/value/method_test_support.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

// info -> best quality of a lookup.
std::map<unsigned, int> lookup(DimeQuadTreeMethod& m, const char* q, int mode) {
    // An info can occur in several candidates, so the best quality is kept. out[i] starts at 0 for
    // a new info.
    GeoGraph g(m.lookup(q, mode, AceReporter::null()));
    std::map<unsigned, int> out;
    for (const GeoCand& c : geo_graph_cands(g.get()))
        for (unsigned i : c.infos) out[i] = std::max(out[i], c.quality);
    return out;
}

// Records are numbered from 1 in list order, which is why the tests look at hits[1] for the first
// value. The default field type asks for the reverse map that show and get_entry_infos rely on. A
// failed ASSERT leaves only this helper, not the calling test.
void build(DimeQuadTreeMethod& m, const std::vector<std::string>& values, const char* buildOptions,
           AceReporter* rep = AceReporter::null(), int fieldType = DastFieldFlags::IN_INDEX_STORAGE) {
    ASSERT_EQ(m.configure_build_options(buildOptions, nullptr), 0);
    TeraListReader reader(values);
    ASSERT_GE(m.make(&reader, fieldType, rep, nullptr), 0);
}

// Nothing here names the constructor directly, so this passes only if the static registration node
// of the method has run.
TEST(QuadTreeMethod, RegisteredUnderItsNames) {
    std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::produce(ace_str_to_magic("QUADM")));
    ASSERT_TRUE(m);
    EXPECT_STREQ(m->type_name(), "QUADTREE");
}

TEST(QuadTreeMethod, UnitsOfHundredRateOneCellAway) {
    DimeQuadTreeMethod m;
    build(m, {"150,150", "250,150"}, "");
    // With no bounds given, the origin is the smallest value on each axis. Unit 100 then puts
    // "150,150" in cell (0,0) and "250,150" in cell (1,0), one unit apart.
    EXPECT_EQ(m.get_zero().x, 150);
    EXPECT_EQ(m.get_zero().y, 150);
    // The default minimum of 190, checked at the end of this test, is lowered so that quality
    // alone decides nothing here.
    ASSERT_EQ(m.configure_recall_options("-min_value 0"), 0);
    auto hits = lookup(m, "150,150", DastOptions::APPROX);
    EXPECT_EQ(hits[1], 255);
    EXPECT_EQ(hits[2], 254);
    // The comparison query agrees with the search.
    std::unique_ptr<TeraQuery> q(m.eval(DastOptions::APPROX, "150,150", nullptr));
    EXPECT_EQ(q->eval("250,150"), 254);
    EXPECT_EQ(q->eval(""), 0);
    AceAttach lat;
    // (350 - 150) / 100 is 2 cells, printed with two decimals.
    EXPECT_STREQ(q->mark("350,150", &lat), "2.00");
    EXPECT_STREQ(q->mark("-BLANK-", &lat), "");
    EXPECT_EQ(q->mark(nullptr, &lat), nullptr);
    // Entries and their texts.
    EXPECT_EQ(m.get_num_entries(), 2);
    EXPECT_STREQ(m.show(2, &lat), "250,150");
    EXPECT_STREQ(m.get_entry_string(0, &lat), "150,150");
    EXPECT_STREQ(m.get_entry_string(-1, &lat), "");
    EXPECT_STREQ(m.get_entry_string(7, &lat), "");
    unsigned* entries = nullptr;
    EXPECT_EQ(m.get_entry_infos(1, &entries, &lat), 1);
    // Info 1 lies in cell (0,0), whose code sorts first, so its entry is 0 although records count
    // from 1.
    EXPECT_EQ(entries[0], 0u);
    EXPECT_EQ(m.get_entry_infos(99, &entries, &lat), -1);
    // fs modes answer nothing; the extreme query is a plain miss.
    EXPECT_EQ(GeoGraph(m.lookup("150,150", DastOptions::FS_DETECT, nullptr)).get(), nullptr);
    ASSERT_EQ(m.configure_recall_options(""), 0);
    // Both ends of the int range must pass through the grid conversion and end as an ordinary
    // miss.
    EXPECT_TRUE(lookup(m, "2147483647,-2147483648", DastOptions::APPROX).empty());
    EXPECT_EQ(m.get_recall_options().primaryOptions.min_value, 190);
}

TEST(QuadTreeMethod, OneCellFieldReturnsEveryValue) {
    DimeQuadTreeMethod m;
    // Both texts parse to the same point but differ as strings, so they are two entries in a
    // single cell. This needs the build's minimum depth of one digit.
    build(m, {"100,200", "+100,200"}, "");
    auto hits = lookup(m, "100,200", DastOptions::APPROX);
    ASSERT_EQ(hits.size(), 2u);
    EXPECT_EQ(hits[1], 255);
    EXPECT_EQ(hits[2], 255);
}

TEST(QuadTreeMethod, ChosenGridWarnsAboutOddKeys) {
    AceCollectReporter rep;
    DimeQuadTreeMethod m;
    // The x gaps are 20 and 40, so the unit becomes 20, and 10, 30 and 70 each leave remainder 10,
    // hence three odd keys. The y unit is given as 1, so only the x axis is chosen.
    build(m, {"10,0", "30,0", "70,0"}, "-xunit 0 -yunit 1", &rep);
    EXPECT_EQ(m.get_unit().x, 20);
    EXPECT_NE(rep.text().find("Chose 20 as grid size, but 3 keys are not multiples of it"),
              std::string::npos);
    EXPECT_NE(rep.text().find("Choosing 20,1 as grid size"), std::string::npos);
    // A negative unit is refused and the old values stay.
    EXPECT_EQ(m.configure_build_options("-xunit -5", nullptr), -1);
    DimeQuadTreeMethod fresh;
    EXPECT_EQ(fresh.configure_build_options("-xunit -5", nullptr), -1);
    // The refused call must not store anything, so the default unit of 100 is still there.
    EXPECT_EQ(fresh.get_unit().x, 100);
}

TEST(QuadTreeMethod, DetectModesUseTheProcessTable) {
    DimeQuadTreeMethod m;
    // Unit 1 and origin 0 make grid units equal to real coordinates, so "10,0" is exactly 10 units
    // away.
    build(m, {"0,0", "1000,0"}, "-xunit 1 -yunit 1");
    ASSERT_EQ(m.configure_recall_options("-min_value 0"), 0);
    // detect3: half 10 unless changed, so 10 units away rates 127.
    std::unique_ptr<TeraQuery> q(m.eval(DastOptions::DETECT0 + 3, "0,0", nullptr));
    // At the half distance the quality is half of 255, cut to 127.
    EXPECT_EQ(q->eval("10,0"), 127);
    ASSERT_EQ(set_geo_detect_half_dist(3, 1000), 0);
    // A query fixes its sigma when it is created, so the changed table shows up only in a new one.
    std::unique_ptr<TeraQuery> wide(m.eval(DastOptions::DETECT0 + 3, "0,0", nullptr));
    EXPECT_GT(wide->eval("10,0"), 250);
    // The table is shared by the whole process, so the change would otherwise leak into tests run
    // later.
    reset_geo_detect_settings();
}

TEST(QuadTreeMethod, OrderMatchesBruteForce) {
    // The fixed seed makes every run use the same points.
    std::mt19937 rng(11);
    std::vector<std::string> values;
    std::vector<DimeCoord> pts;
    for (int i = 0; i < 3000; i++) {
        DimeCoord p{static_cast<int>(rng() % 5000), static_cast<int>(rng() % 5000)};
        // Every tenth point repeats an earlier one, which gives entries with several infos. The
        // first repeat comes at i = 9, when pts already has nine points.
        if (i % 10 == 9) p = pts[rng() % pts.size()];
        pts.push_back(p);
        values.push_back(std::to_string(p.x) + "," + std::to_string(p.y));
    }
    DimeQuadTreeMethod m;
    build(m, values, "-xunit 10 -yunit 10");
    // The candidate limit is far above the 3000 values, so only the minimum quality of 100 cuts
    // the result and the comparison below can repeat that cut.
    ASSERT_EQ(m.configure_recall_options("-min_value 100 -half_approx 20 -num_cands 100000"), 0);
    for (int k = 0; k < 10; k++) {
        const std::string q = std::to_string(rng() % 5000) + "," + std::to_string(rng() % 5000);
        const auto hits = lookup(m, q.c_str(), DastOptions::APPROX);
        std::unique_ptr<TeraQuery> rate(m.eval(DastOptions::APPROX, q.c_str(), nullptr));
        std::map<unsigned, int> want;
        for (size_t i = 0; i < values.size(); i++) {
            // Rate the cell's lower corner: the value's own cell.
            const DimeCoord g = point_to_grid(pts[i], m.get_zero(), m.get_unit());
            const DimeCoord corner = point_from_grid(g, m.get_zero(), m.get_unit());
            const int quality =
                rate->eval((std::to_string(corner.x) + "," + std::to_string(corner.y)).c_str());
            // Records count from 1 while i counts from 0.
            if (quality >= 100) want[static_cast<unsigned>(i + 1)] = quality;
        }
        EXPECT_EQ(hits, want) << q;
    }
}

std::vector<unsigned char> stored(DimeQuadTreeMethod& m) {
    return ace_stored_bytes([&](AceFile* f) { m.save(f); });
}

using QuadTreeMethodFiles = AceTempDirTest;

TEST_F(QuadTreeMethodFiles, StoredPayloadRoundTripsAndRefusesDamage) {
    DimeQuadTreeMethod m;
    // The repeated "250,150" gives one entry with two records, so five values make four entries.
    // "-20,7" holds the minimum of both axes and so moves the origin below zero on x.
    build(m, {"150,150", "250,150", "250,150", "900,40", "-20,7"}, "");
    ASSERT_EQ(m.configure_recall_options("-half_approx 300 -min_value 50"), 0);
    std::vector<unsigned char> bytes = stored(m);
    DimeQuadTreeMethod back;
    ASSERT_EQ(ace_read_bytes(&back, bytes), 0);
    EXPECT_EQ(lookup(back, "200,150", DastOptions::APPROX), lookup(m, "200,150", DastOptions::APPROX));
    // The recall options are part of the payload, so they come back without being configured
    // again.
    EXPECT_EQ(back.get_recall_options().approxHit.half, 300);
    // A stream read gives the same lookups.
    const std::string path = this->path("q.bin");
    {
        AceFile out;
        ASSERT_EQ(out.build(path.c_str()), 0);
        ASSERT_EQ(m.save(&out), 0);
        // The file is closed before the same path is opened for reading.
        out.close();
    }
    AceFile in;
    ASSERT_EQ(in.prep(path.c_str()), 0);
    DimeQuadTreeMethod streamed;
    ASSERT_EQ(streamed.read(&in), 0);
    EXPECT_EQ(lookup(streamed, "200,150", DastOptions::APPROX), lookup(m, "200,150", DastOptions::APPROX));
    // A zero unit in the file is refused.
    std::vector<unsigned char> zero = bytes;
    // Five 4-byte integers come first: kept, origin x and y, maximum x and y. Byte 20 is therefore
    // the start of the x unit.
    std::memset(zero.data() + 20, 0, 4);
    DimeQuadTreeMethod none;
    EXPECT_LT(ace_read_bytes(&none, zero), 0);
    // Damage may also leave a payload that still reads successfully. Such a method must then stand
    // being used, so it is searched and asked for ids before, inside and past its four entries.
    ace_expect_damage_refused("QUADM", bytes, [](AceFile* f) {
        DimeQuadTreeMethod r;
        const int rc = r.read(f);
        if (rc >= 0) {
            lookup(r, "150,150", DastOptions::APPROX);
            AceAttach lat;
            for (int e = -1; e < 8; e++) r.get_entry_string(e, &lat);
            for (unsigned i = 0; i < 8; i++) r.show(i, &lat);
        }
        return rc;
    });
}

}  // namespace

namespace {

TEST_F(QuadTreeMethodFiles, InstantPointsAcrossProcesses) {
    DimeQuadTreeMethod bare;
    // Without an extension there is nothing to switch on, so the call is refused.
    EXPECT_EQ(bare.set_instant_enabled(true), -1);
    DimeQuadTreeMethod m;
    // PRIMARY_ACCESS makes the extension continue the static entry ids; IN_INDEX_STORAGE gives
    // both parts their reverse lookup.
    const int type = DastFieldFlags::PRIMARY_ACCESS | DastFieldFlags::IN_INDEX_STORAGE;
    // The grid runs from 0 to cell 100 on both axes. The two static corners lie 50 cells away on
    // each axis from "500,500", too far for the minimum of 230 set next.
    build(m, {"0,0", "1000,1000"}, "-xunit 10 -yunit 10", AceReporter::null(), type);
    ASSERT_EQ(m.configure_recall_options("-min_value 230"), 0);
    // Taken before any point is added, so the other process gets the static part from these bytes
    // and the added points only through the shared arena.
    std::vector<unsigned char> bytes = stored(m);
    const std::string arena = path("instant");
    // Above the static infos 1 and 2, so an info alone tells which part it belongs to.
    static constexpr unsigned kFirst = 100;
    AceFileMapMem mem(arena.c_str(), 1u << 18);
    ASSERT_EQ(dime_test_open_instant(m, &mem, kFirst, type), "");
    // A fresh extension adds nothing to a search.
    EXPECT_EQ(lookup(m, "500,500", DastOptions::APPROX).size(), 0u);
    // Two infos at one point: one entry with both.
    EXPECT_EQ(m.add_instant_item(kFirst, "500,500", nullptr), static_cast<int>(kFirst));
    // 505 / 10 and 501 / 10 both give cell 50, the cell of "500,500", so the point joins that
    // entry and the count rises only from 2 to 3.
    EXPECT_EQ(m.add_instant_item(kFirst + 1, "505,501", nullptr), static_cast<int>(kFirst + 1));
    EXPECT_EQ(m.get_num_entries(), 3);
    GeoGraph g(m.lookup("500,500", DastOptions::APPROX, nullptr));
    const auto cands = geo_graph_cands(g.get());
    ASSERT_EQ(cands.size(), 1u);
    EXPECT_EQ(cands[0].infos, (std::vector<unsigned>{kFirst, kFirst + 1}));
    EXPECT_EQ(cands[0].text, "500,500");
    AceAttach lat;
    EXPECT_STREQ(m.show(kFirst + 1, &lat), "500,500");
    // Entries 0 and 1 are the static leaves, so the first added one is 2.
    EXPECT_STREQ(m.get_entry_string(2, &lat), "500,500");
    // Left of the origin and beyond the maximum: refused.
    AceCollectReporter rep;
    // -5 / 10 is cut to cell 0, so only the comparison of the real coordinates refuses this point.
    // The next one, x = 2000, fails as cell 200 beyond the maximum of 100.
    EXPECT_EQ(m.add_instant_item(kFirst + 2, "-5,10", &rep), -1);
    EXPECT_TRUE(rep.has("lies outside of grid"));
    EXPECT_EQ(m.add_instant_item(kFirst + 2, "2000,10", &rep), -1);
    EXPECT_EQ(m.get_num_entries(), 3);

    // A snapshot hides what comes after it.
    std::vector<int> cells(m.snapshot_size());
    int* cursor = cells.data();
    m.create_snapshot(&cursor);
    EXPECT_EQ(cursor - cells.data(), static_cast<long>(cells.size()));
    EXPECT_EQ(m.add_instant_item(kFirst + 3, "700,100", nullptr), static_cast<int>(kFirst + 3));
    // The cursor has been moved to the end, so it is set back to the start before the snapshot is
    // read.
    cursor = cells.data();
    m.activate_snapshot(&cursor);
    EXPECT_FALSE(lookup(m, "700,100", DastOptions::APPROX).count(kFirst + 3));
    m.release_snapshot();
    // The point was stored all along and only hidden; after the release it is found in its own
    // cell with full quality.
    EXPECT_EQ(lookup(m, "700,100", DastOptions::APPROX)[kFirst + 3], 255);

    // Each failing check returns its own number, so the value compared at the end shows which step
    // went wrong. Info kFirst + 3 was added after the snapshot, so finding it here also shows that
    // the snapshot did not limit other readers.
    const int rc = in_child([&bytes, arena]() -> int {
        AceFileMapMem shared(arena.c_str(), 1u << 18);
        DimeQuadTreeMethod reader;
        if (ace_read_bytes(&reader, bytes) != 0) return 1;
        if (const int step = dime_test_join_instant(reader, &shared, kFirst, type)) return step;
        auto found = lookup(reader, "500,500", DastOptions::APPROX);
        if (found[kFirst] != 255 || found[kFirst + 1] != 255) return 5;
        if (lookup(reader, "700,100", DastOptions::APPROX)[kFirst + 3] != 255) return 6;
        AceAttach lat;
        const char* shown = reader.show(kFirst + 3, &lat);
        return shown && std::string(shown) == "700,100" ? 0 : 7;
    });
    EXPECT_EQ(rc, 0);
}

}  // namespace
