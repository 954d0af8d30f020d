// The colour field method: queries by call mode, lookup, the dictionary,
// entries and the stored payload.
#include "dime/geo/color_method.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ace/core/magic.h"
#include "ace/core/test_support.h"
#include "ace/io/test_damage.h"
#include "dast/method/dast_magic_constructor.h"
#include "dime/geo/color.h"
#include "dime/geo/geo_test_support.h"
#include "dime/value/method_test_support.h"
#include "tera/auto/auto.h"
#include "tera/list/reader.h"

namespace {

using Entries = std::vector<std::pair<std::string, unsigned>>;

// info -> best quality of a lookup.
std::map<unsigned, int> infos_of(DimeColorMethod& m, const char* q, int mode) {
    // GeoGraph takes the graph and frees it at the end of the function.
    GeoGraph g(m.lookup(q, mode, AceReporter::null()));
    std::map<unsigned, int> out;
    for (const GeoCand& c : geo_graph_cands(g.get()))
        for (unsigned i : c.infos) out[i] = std::max(out[i], c.quality);
    return out;
}

int rate(DimeColorMethod& m, int mode, const char* query, const char* value) {
    // Goes straight to the query object without the tree, so the minimum quality of 190 does not
    // filter what is returned.
    std::unique_ptr<TeraQuery> q(m.eval(mode, query, nullptr));
    return q->eval(value);
}

// Plain RGB is the default here because distances can then be read off the hex digits. The ASSERT
// macros leave only this helper, not the calling test.
void build(DimeColorMethod& m, const Entries& entries, const char* options = "-internal_cs 1") {
    ASSERT_EQ(m.configure_build_options(options, nullptr), 0);
    TeraListReader reader(entries);
    ASSERT_GE(m.make(&reader, 0, AceReporter::null(), nullptr), 0);
}

using ColorMethodTest = AceTempDirTest;

TEST_F(ColorMethodTest, QualitiesByModeAndLookup) {
    DimeColorMethod m;
    build(m, {{"#102030", 1}, {"#102031", 2}, {"#10205a", 3}, {"#ffffff", 4}});
    EXPECT_EQ(rate(m, DastOptions::EXACT, "#102030", "#102030"), 255);
    // One unit apart with sigma truncated to 1 gives 255 / e = 93.8, cut to 93. An untruncated
    // sigma would give about 127.
    EXPECT_EQ(rate(m, DastOptions::EXACT, "#102030", "#102031"), 93);
    // Approx: hit circle 10 plus half 32 rates 127, below the minimum 190.
    EXPECT_EQ(rate(m, DastOptions::APPROX, "#102030", "#10205a"), 127);
    // Blue 0x31 is one unit from 0x30, inside the hit circle of 10, so records 1 and 2 both rate
    // 255.
    auto hits = infos_of(m, "#102030", DastOptions::APPROX);
    EXPECT_EQ(hits[1], 255);
    EXPECT_EQ(hits[2], 255);
    // Absence is tested with count, because indexing the map would insert a 0 for the missing
    // record.
    EXPECT_EQ(hits.count(3), 0u);
    EXPECT_EQ(hits.count(4), 0u);
    // A text that is no colour rates nothing and finds nothing.
    EXPECT_EQ(rate(m, DastOptions::APPROX, "plaid", "#102030"), 0);
    EXPECT_TRUE(infos_of(m, "plaid", DastOptions::APPROX).empty());
    EXPECT_EQ(rate(m, DastOptions::APPROX, "#102030", "plaid"), 0);
    std::unique_ptr<DastBaseMethod> made(
        MagicConstructor<DastBaseMethod>::produce(ace_str_to_magic("COLOR")));
    ASSERT_TRUE(made);
    EXPECT_STREQ(made->type_name(), "COLOR");

    // In the cone the value counts with lum_weight percent.
    DimeColorMethod cone;
    build(cone, {{"^0,0,50", 1}}, "");
    // Both steps cover about a quarter of the range: value 50 to 75, and blue 0x80 to 0xc0, which
    // is 64 of 255. Only the cone applies the weight of 60, so its distance is smaller and its
    // quality higher.
    EXPECT_GT(rate(cone, DastOptions::APPROX, "^0,0,50", "^0,0,75"),
              rate(m, DastOptions::APPROX, "#808080", "#8080c0"));

    DimeColorMethod secondary;
    ASSERT_EQ(secondary.configure_build_options("-secondary", nullptr), 0);
    TeraListReader none(Entries{{"#000000", 1}});
    EXPECT_EQ(secondary.make(&none, 0, nullptr, nullptr), -2);
}

TEST_F(ColorMethodTest, EntriesAndShow) {
    Entries entries;
    // Seventy distinct reds, #000000 to #450000, on one record: six more than show lists.
    for (int i = 0; i < 70; i++) {
        char text[16];
        std::snprintf(text, sizeof text, "#%02x0000", i);
        entries.push_back({text, 7});
    }
    entries.push_back({"#00ff00", 8});
    DimeColorMethod m;
    build(m, entries);
    AceAttach lat;
    const std::string shown = m.show(7, &lat);
    // One more than the number of separators, since none follows the last colour.
    int parts = 1;
    for (char c : shown) parts += c == ';';
    EXPECT_EQ(parts, 64);
    EXPECT_STREQ(m.show(8, &lat), "#00ff00");
    EXPECT_EQ(m.show(3, &lat), nullptr);
    // Entries are distinct colours, not records: 70 reds and one green.
    EXPECT_EQ(m.get_num_entries(), 71);
    unsigned* ids = nullptr;
    ASSERT_EQ(m.get_entry_infos(8, &ids, &lat), 1);
    // The numbers from get_entry_infos are the ones get_entry_string accepts.
    EXPECT_STREQ(m.get_entry_string(static_cast<int>(ids[0]), &lat), "#00ff00");
    EXPECT_EQ(m.get_entry_string(-1, &lat), nullptr);
}

TEST_F(ColorMethodTest, DictionaryOfX11Names) {
    std::ifstream x11("/etc/X11/rgb.txt");
    if (!x11) GTEST_SKIP() << "no rgb.txt";
    const std::string dict = path("colours.txt");
    std::ofstream out(dict);
    std::string line;
    int names = 0;
    while (std::getline(x11, line)) {
        std::istringstream in(line);
        int r, g, b;
        // Lines starting with an exclamation mark are comments in rgb.txt, and lines without three
        // numbers are passed over too.
        if (line.empty() || line[0] == '!' || !(in >> r >> g >> b)) continue;
        std::string name;
        // Skipping only the leading blanks and taking the rest of the line keeps names of several
        // words whole.
        std::getline(in >> std::ws, name);
        // The dictionary format separates names with this character, so such a name would be split
        // in two.
        if (name.empty() || name.find('|') != std::string::npos) continue;
        char hex[8];
        std::snprintf(hex, sizeof hex, "#%02x%02x%02x", r, g, b);
        out << hex << "\t" << name << "\n";
        names++;
    }
    // Closing flushes the file, which build opens by name below.
    out.close();
    ASSERT_GT(names, 500);
    for (int space : {1, 2}) {
        DimeColorMethod m;
        const std::string options = "-internal_cs " + std::to_string(space) + " -filename " + dict;
        build(m, {{"#ff0000", 1}, {"#ffa500", 2}, {"navy", 3}}, options.c_str());
        ASSERT_TRUE(m.get_dictionary());
        // The upper 24 bits are the RGB value and the low 8 a tag, hence the shift.
        EXPECT_EQ(dime_color_lookup("red", m.get_dictionary(), 1) >> 8, 0xFF0000u);
        // The dictionary stores RGB, so this holds in space 2 only if the lookup converts the
        // stored colour.
        EXPECT_EQ(dime_color_lookup("orange", m.get_dictionary(), space),
                  dime_color_lookup("#ffa500", nullptr, space));
        EXPECT_EQ(infos_of(m, "red", DastOptions::APPROX)[1], 255) << space;
        EXPECT_EQ(infos_of(m, "#000080", DastOptions::APPROX)[3], 255) << space;
        // Saved and read back with its dictionary.
        std::vector<unsigned char> bytes = ace_stored_bytes([&](AceFile* f) { m.save(f); });
        // Not configured with a file name, so the names it resolves can come only from the stored
        // bytes.
        DimeColorMethod back;
        ASSERT_GE(ace_read_bytes(&back, bytes), 0);
        EXPECT_EQ(infos_of(back, "orange", DastOptions::APPROX), infos_of(m, "orange", DastOptions::APPROX));
    }
}

TEST_F(ColorMethodTest, StoredPayloadRoundTripsAndRefusesDamage) {
    DimeColorMethod m;
    build(m, {{"#102030", 1}, {"#102031", 2}, {"^120,50,50", 3}}, "");
    // Both values differ from their defaults of 32 and 190; otherwise a read that ignored the
    // stored options would pass unnoticed.
    ASSERT_EQ(m.configure_recall_options("-half_approx 40 -min_value 100"), 0);
    std::vector<unsigned char> bytes = ace_stored_bytes([&](AceFile* f) { m.save(f); });
    DimeColorMethod back;
    ASSERT_GE(ace_read_bytes(&back, bytes), 0);
    EXPECT_EQ(back.get_recall_options().half_approx, 40);
    EXPECT_EQ(infos_of(back, "#102030", DastOptions::APPROX), infos_of(m, "#102030", DastOptions::APPROX));
    {
        // The same payload again, this time written to and read from a file on disk.
        AceFile out;
        ASSERT_EQ(out.build(path("c.bin").c_str()), 0);
        ASSERT_GE(m.save(&out), 0);
        out.close();
    }
    AceFile in;
    ASSERT_EQ(in.prep(path("c.bin").c_str()), 0);
    DimeColorMethod streamed;
    ASSERT_GE(streamed.read(&in), 0);
    EXPECT_EQ(infos_of(streamed, "#102030", DastOptions::APPROX),
              infos_of(m, "#102030", DastOptions::APPROX));
    ace_expect_damage_refused("COLOR", bytes, [](AceFile* f) {
        DimeColorMethod r;
        const int rc = r.read(f);
        // Damaged bytes may still be accepted by read. The object must then withstand queries,
        // unknown record ids, entry -1 and entries beyond the three stored.
        if (rc >= 0) {
            infos_of(r, "#102030", DastOptions::APPROX);
            AceAttach lat;
            for (unsigned i = 0; i < 5; i++) r.show(i, &lat);
            for (int e = -1; e < 5; e++) r.get_entry_string(e, &lat);
        }
        return rc;
    });
}

}  // namespace

namespace {

TEST_F(ColorMethodTest, InstantColoursAcrossProcesses) {
    DimeColorMethod bare;
    // Without an extension there is nothing to switch on, and the call reports that with -1.
    EXPECT_EQ(bare.set_instant_enabled(true), -1);
    DimeColorMethod m;
    build(m, {{"#000000", 1}});
    std::vector<unsigned char> bytes = ace_stored_bytes([&](AceFile* f) { m.save(f); });
    const std::string arena = path("instant");
    // Record 1 of the tree lies below this boundary and the instant records from it upwards. Being
    // static, it needs no capture in the child's lambda.
    static constexpr unsigned kFirst = 50;
    AceFileMapMem mem(arena.c_str(), 1u << 18);
    ASSERT_EQ(dime_test_open_instant(m, &mem, kFirst, 0), "");
    EXPECT_EQ(m.add_instant_item(kFirst, "#804020", nullptr), static_cast<int>(kFirst));
    // The same colour as the record before, so it joins the existing item instead of starting a
    // new one.
    EXPECT_EQ(m.add_instant_item(kFirst + 1, "#804020", nullptr), static_cast<int>(kFirst + 1));
    AceCollectReporter rep;
    EXPECT_EQ(m.add_instant_item(kFirst + 2, "plaid", &rep), -1);
    EXPECT_TRUE(rep.has("plaid is not a known color name, skipping."));
    EXPECT_EQ(m.add_instant_item(kFirst - 1, "#804020", nullptr), -1);
    GeoGraph g(m.lookup("#804020", DastOptions::APPROX, nullptr));
    const auto cands = geo_graph_cands(g.get());
    // One candidate carries both records because they share an item.
    ASSERT_EQ(cands.size(), 1u);
    EXPECT_EQ(cands[0].infos, (std::vector<unsigned>{kFirst, kFirst + 1}));
    // A record given a new colour is found under that one only.
    EXPECT_EQ(m.add_instant_item(kFirst + 1, "#20ff20", nullptr), static_cast<int>(kFirst + 1));
    auto hits = infos_of(m, "#804020", DastOptions::APPROX);
    EXPECT_EQ(hits.count(kFirst + 1), 0u);
    EXPECT_EQ(infos_of(m, "#20ff20", DastOptions::APPROX)[kFirst + 1], 255);
    AceAttach lat;
    // Answered by the extension, whereas record 1 is below kFirst and comes from the tree.
    EXPECT_STREQ(m.show(kFirst + 1, &lat), "#20ff20");
    EXPECT_STREQ(m.show(1, &lat), "#000000");

    // A snapshot hides what comes after it.
    std::vector<int> cells(m.snapshot_size());
    int* cursor = cells.data();
    m.create_snapshot(&cursor);
    EXPECT_EQ(m.add_instant_item(kFirst + 3, "#0000ff", nullptr), static_cast<int>(kFirst + 3));
    // The cursor is moved along while cells are written, so it goes back to the start before they
    // are read.
    cursor = cells.data();
    m.activate_snapshot(&cursor);
    EXPECT_FALSE(infos_of(m, "#0000ff", DastOptions::APPROX).count(kFirst + 3));
    // Record kFirst + 3 was in the arena all along; releasing the snapshot makes it visible.
    m.release_snapshot();
    EXPECT_TRUE(infos_of(m, "#0000ff", DastOptions::APPROX).count(kFirst + 3));

    // The child maps the arena file itself and reads the method from the bytes, so the instant
    // colours reach it only through the shared arena.
    const int rc = in_child([&bytes, arena]() -> int {
        AceFileMapMem shared(arena.c_str(), 1u << 18);
        DimeColorMethod reader;
        if (ace_read_bytes(&reader, bytes) < 0) return 1;
        if (const int step = dime_test_join_instant(reader, &shared, kFirst, 0)) return step;
        auto found = infos_of(reader, "#804020", DastOptions::APPROX);
        // Each failing step returns its own code, so the exit status tells which one failed. The
        // replaced colour of kFirst + 1 must stay hidden here too.
        if (found[kFirst] != 255 || found.count(kFirst + 1)) return 5;
        AceAttach lat;
        const char* shown = reader.show(kFirst + 3, &lat);
        return shown && std::string(shown) == "#0000ff" ? 0 : 6;
    });
    EXPECT_EQ(rc, 0);
}

}  // namespace
