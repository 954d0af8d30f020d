// The geo detector: coordinates and table names in free queries, the
// coordinate normalisation and the stored payload.
#include "dime/geo/geo_detector.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "ace/io/test_damage.h"
#include "dast/method/dast_options.h"
#include "dime/geo/geo_test_support.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

// Every candidate text of the graph.
std::set<std::string> texts(DimeGeoDetector& d, const char* query) {
    // The texts are copied into strings because g holds the graph only until this function
    // returns; the set drops duplicates and order, so callers test for presence alone.
    GeoGraph g(d.lookup(query, DastOptions::DETECT, AceReporter::null()));
    std::set<std::string> out;
    for (const GeoCand& c : geo_graph_cands(g.get())) out.insert(c.text);
    return out;
}

using GeoDetectorTest = AceTempDirTest;

TEST_F(GeoDetectorTest, NormalizesCoordinates) {
    GeoNormalize n;
    AceAttach lat;
    // A leading "+" goes but "-" stays, a third part is cut off, and a missing comma is supplied,
    // so even the empty text becomes ",".
    const char* cases[][2] = {{"+5,+7", "5,7"}, {"5,7,9", "5,7"}, {"5", "5,"}, {"-3,+4", "-3,4"}, {"", ","}};
    for (const auto& c : cases) EXPECT_STREQ(n.code(c[0], &lat), c[1]) << c[0];
    std::unique_ptr<TeraTransform> made(n.create(nullptr, nullptr));
    EXPECT_TRUE(made);
    // Asked for without a name, create gives a transform; given the type code as a name, it gives
    // null.
    EXPECT_EQ(n.create("GDNRM", nullptr), nullptr);
}

TEST_F(GeoDetectorTest, FindsCoordinatesWithoutTable) {
    // The table file does not exist, and make must still succeed, leaving the coordinate pattern
    // to work alone.
    DimeGeoDetector d(nullptr, path("missing.txt").c_str());
    ASSERT_EQ(d.make(nullptr, 0, AceReporter::null(), nullptr), 0);
    const auto found = texts(d, "near 1200,3400");
    // The regular-expression detector's text: the value, "|", the match.
    EXPECT_TRUE(found.count("1200,3400|1200,3400")) << ::testing::PrintToString(found);
}

TEST_F(GeoDetectorTest, TableNamesCarryTheirCoordinates) {
    const std::string table = path("places.txt");
    {
        // The inner block closes the stream, so the table is completely on disk before make reads
        // it.
        std::ofstream out(table);
        // Pairs multiply within a line: two names by one coordinate, two by two, and one name with
        // an empty coordinate give 2 + 4 + 1 = 7 entries.
        out << "Nordheim|Nordhm\t+1200,+3400\nSuedstadt|Suedst\t10,20|30,40\nLonely\n";
    }
    DimeGeoDetector d(nullptr, table.c_str());
    ASSERT_EQ(d.make(nullptr, 0, AceReporter::null(), nullptr), 0);
    // The table says "+1200,+3400"; the expected text shows the coordinate after normalisation.
    EXPECT_TRUE(texts(d, "Nordheim").count("1200,3400|Nordheim|Nordheim"));
    // A name of two coordinates answers with its first entry.
    EXPECT_TRUE(texts(d, "Suedstadt").count("10,20|Suedstadt|Suedstadt"));
    EXPECT_TRUE(texts(d, "Suedst").count("10,20|Suedst|Suedst"));

    // Saved and read back, by buffer and by stream, it answers the same.
    std::vector<unsigned char> bytes = ace_stored_bytes([&](AceFile* f) { d.save(f); });
    // This detector gets no table name, so the names it finds can only come from the payload.
    DimeGeoDetector back;
    ASSERT_EQ(ace_read_bytes(&back, bytes), 0);
    // The query holds a name and a coordinate pair, so the comparison covers both the stored
    // automaton and the stored pattern.
    EXPECT_EQ(texts(back, "near Nordheim 5,6"), texts(d, "near Nordheim 5,6"));
    {
        AceFile out;
        ASSERT_EQ(out.build(path("d.bin").c_str()), 0);
        ASSERT_EQ(d.save(&out), 0);
        out.close();
    }
    AceFile in;
    ASSERT_EQ(in.prep(path("d.bin").c_str()), 0);
    DimeGeoDetector streamed;
    ASSERT_EQ(streamed.read(&in), 0);
    EXPECT_EQ(texts(streamed, "Nordhm"), texts(d, "Nordhm"));
    AceDamageOptions few;
    few.flips = 60;
    few.lengthEdits = 60;
    ace_expect_damage_refused(
        "GEODE", bytes,
        [](AceFile* f) {
            DimeGeoDetector r;
            const int rc = r.read(f);
            // A damaged payload may still be accepted; a lookup then has to get through whatever
            // was read.
            if (rc >= 0) texts(r, "Nordheim 1,2");
            return rc;
        },
        few);
}

TEST_F(GeoDetectorTest, ZoneTableCityWithSpellingError) {
    std::ifstream zones("/usr/share/zoneinfo/zone1970.tab");
    if (!zones) GTEST_SKIP() << "no zone1970.tab";
    const std::string table = path("zones.txt");
    std::ofstream out(table);
    std::string line;
    int cities = 0;
    while (std::getline(zones, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f;
        size_t start = 0;
        for (size_t at; (at = line.find('\t', start)) != std::string::npos; start = at + 1)
            f.push_back(line.substr(start, at - start));
        // The last field has no TAB behind it, so the loop leaves it for this line.
        f.push_back(line.substr(start));
        if (f.size() < 3) continue;
        // "+5230+01322": latitude and longitude, each with its sign.
        const std::string& c = f[1];
        // The search starts at 1 to pass over the latitude's own sign: in "+5230+01322" it finds
        // index 5, which splits the text into "+5230" and "+01322".
        const size_t second = c.find_first_of("+-", 1);
        // Without a "/" rfind gives npos, and adding 1 wraps to 0, so the whole name is kept.
        std::string city = f[2].substr(f[2].rfind('/') + 1);
        for (char& ch : city)
            if (ch == '_') ch = ' ';
        out << city << "\t" << c.substr(0, second) << "," << c.substr(second) << "\n";
        cities++;
    }
    // Closing flushes the buffered lines, which make would otherwise miss.
    out.close();
    ASSERT_GT(cities, 100);
    DimeGeoDetector d(nullptr, table.c_str());
    ASSERT_EQ(d.make(nullptr, 0, AceReporter::null(), nullptr), 0);
    // One wrong letter is tolerated: the answer carries the table's spelling, then the query's.
    // Normalising drops the "+" signs but keeps the leading zero of 01322.
    EXPECT_TRUE(texts(d, "Berlim").count("5230,01322|Berlin|Berlim"));
}

}  // namespace
