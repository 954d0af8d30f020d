// The colour tree: build from colour texts, recall near a query colour and
// the stored form.
#include "dime/geo/color_tree.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ace/container/id_map.h"
#include "ace/core/test_support.h"
#include "ace/io/test_damage.h"
#include "dime/geo/color.h"
#include "dime/geo/geo_grid.h"
#include "dime/special/geo_detect_settings.h"
#include "tera/result/result.h"

namespace {

using Entries = std::vector<std::pair<std::string, unsigned>>;

// The space is set by hand because make() does not store it. Without a dictionary only the colour
// notations are understood, so a name like "nocolour" is skipped.
int build(DimeColorTree& t, const Entries& entries, int space, AceReporter* rep = AceReporter::null()) {
    TeraListReader list(entries);
    DimeColorReader reader(&list, nullptr, space, rep);
    t.space = space;
    return t.make(&reader, rep);
}

// (base id, text) -> quality of a recall.
std::map<std::pair<unsigned, std::string>, int> recall(const DimeColorTree& t, const char* query, int half,
                                                       int lum = 100) {
    TeraResult r("q", 1, 10000, 255, nullptr);
    // The query is converted to the space of the tree, as its components are compared directly
    // with the stored ones.
    EXPECT_EQ(t.recall(&r, dime_color_lookup(query, nullptr, t.space), geo_sigma({0, half}), 0, lum), 0);
    std::map<std::pair<unsigned, std::string>, int> out;
    for (const TeraCandGroup* g = r.groups; g; g = g->next)
        for (const TeraCand* c = g->head; c; c = c->next) out[{c->first_info(), c->string}] = g->quality;
    return out;
}

TEST(ColorTree, SharedColoursPointsAndMissingRecords) {
    DimeColorTree t;
    AceCollectReporter rep;
    // Records 1 and 2 share a colour; 3 differs from it in blue only; 5 is
    // no colour; 4 has none at all.
    ASSERT_EQ(
        build(t, {{"#102030", 1}, {"#102030", 2}, {"#102040", 3}, {"nocolour", 5}, {"#f0f0f0", 6}}, 1, &rep),
        2);
    // Two points come from three colours: #102030 and #102040 share 16,32, and #f0f0f0 has its
    // own.
    EXPECT_TRUE(rep.has("nocolour is not a known color name, skipping."));
    auto hits = recall(t, "#102030", 20);
    EXPECT_EQ((hits[{1, "#102030"}]), 255);
    EXPECT_EQ((hits[{2, "#102030"}]), 255);
    // Only blue differs, by 0x40 - 0x30 = 16, so the squared distance is 256.
    EXPECT_EQ((hits[{3, "#102040"}]), geo_quality(256, static_cast<int>(geo_sigma({0, 20})), 0));
    EXPECT_EQ(hits.count({6, "#f0f0f0"}), 0u);
    // Base ids 0, 4 and 5 have no colour: empty lists, not colour number 0.
    const AceIdMap* hist = t.get_hist_index();
    ASSERT_TRUE(hist);
    // The largest base id is 6, so the keys run from 0 to 6.
    EXPECT_EQ(hist->numKeys, 7u);
    for (unsigned id : {0u, 4u, 5u}) EXPECT_EQ(hist->get_values(id).count, 0u) << id;
    EXPECT_EQ(hist->get_values(3).count, 1u);
    // #102040 is second in ascending order and so has colour number 1.
    EXPECT_EQ(hist->get_values(3).values[0], (1u << 8) | 0xFFu);

    // In the cone the third component (value) is weighted.
    DimeColorTree cone;
    ASSERT_GT(build(cone, {{"^0,0,50", 1}, {"^0,0,60", 2}}, 2), 0);
    const auto full = recall(cone, "^0,0,50", 100, 100);
    const auto half = recall(cone, "^0,0,50", 100, 50);
    // Values 50 and 60 are stored as 128 and 153. The gap of 25 counts as 12.5 at half weight, so
    // the quality must be higher.
    EXPECT_GT((half.at({2, "(0,0,60)"})), (full.at({2, "(0,0,60)"})));

    DimeColorTree empty;
    // An empty field builds to 0 points, and the recall after it must return quietly with no hits.
    EXPECT_EQ(build(empty, {}, 2), 0);
    EXPECT_TRUE(recall(empty, "#000000", 100).empty());
}

TEST(ColorTree, StoredFormRoundTripsAndRefusesDamage) {
    DimeColorTree t;
    // Both notations go into one cone tree, so the stored colours include converted ones.
    ASSERT_GT(build(t, {{"#102030", 1}, {"#102030", 2}, {"#ff0000", 3}, {"^120,50,50", 4}}, 2), 0);
    std::vector<unsigned char> bytes = ace_stored_bytes([&](AceFile* f) { t.save(f); });
    DimeColorTree back;
    ASSERT_EQ(ace_read_bytes(&back, bytes), 0);
    // This also checks that the space was stored, since the helper uses it to convert the query.
    EXPECT_EQ(recall(back, "#102131", 50), recall(t, "#102131", 50));
    ace_expect_damage_refused("CTRE1", bytes, [](AceFile* f) {
        DimeColorTree r;
        const int rc = r.read(f);
        // If damaged bytes are still accepted, the tree must at least stand a recall.
        if (rc >= 0) recall(r, "#102030", 50);
        return rc;
    });
}

}  // namespace
