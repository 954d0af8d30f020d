// The free-search scan over a street, house number and city base: each word
// of a free-form address lands on an edge of its own base field.
#include "dare/session/dare_fs_scan.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "ace/core/test_support.h"
#include "dare/session/dare_session_test_support.h"
#include "dast/base/dast_base_field.h"
#include "dast/method/dast_options.h"
#include "tera/result/scan_graph.h"

namespace {

using namespace dare_session_test;

// Builds a small base with a street, a number and a city field, scans one free-form text over all
// three and checks which field each word lands on. The test walks the edges of the returned graph,
// keeps the best candidate per edge tag and compares it with the records, so it rests on the tags
// being the base field indices. It also covers input that yields no graph.
class FsScanTest : public AceTempDirTest {};

TEST_F(FsScanTest, WordsOfAFreeFormAddressLandOnTheirFields) {
    AceCollectReporter rep;
    Base b = build_base(dir_,
                        {{"street", "basic|changing|full|original"},
                         {"number", "basic|changing|full|original"},
                         {"city", "basic|changing|full|original"}},
                        {{"hauptstrasse", "12", "berlin"}, {"gartenweg", "3", "bonn"}, {"ringstrasse", "7", "ulm"}},
                        &rep);
    ASSERT_NE(b, nullptr) << rep.text();
    const int bfids[] = {0, 1, 2};
    // Starts non-zero so that the check for 0 below proves the scan resets it.
    uint64_t initials = 7;
    // The words come in another order than the fields, and the street lacks an "s", so neither
    // position nor exact spelling can decide the field.
    TeraScanGraph* g = dare_fs_scan(b.get(), "berlin hauptstrase 12", bfids, 3, -1, DastOptions::FS_DETECT,
                                    &initials, &rep);
    ASSERT_NE(g, nullptr) << rep.text();
    EXPECT_EQ(initials, 0u);  // no detector
    // field -> the best candidate of its edges
    std::map<int, std::pair<std::string, int>> best;
    for (int i = 0; i < g->num_nodes; ++i)
        for (TeraScanGraph::Edge* e = g->nodes[i].edges; e; e = e->next) {
            if (!e->result || !e->result->groups) continue;
            const int q = e->result->best_quality();
            // Only a strictly better quality replaces an entry, so the first of equal candidates
            // stays; a field not seen yet counts as quality 0.
            for (TeraCandGroup* grp = e->result->groups; grp; grp = grp->next)
                if (grp->quality == q && grp->head && q > best[e->tag].second)
                    best[e->tag] = {std::string(grp->head->string ? grp->head->string : "").substr(
                                        0, std::string(grp->head->string ? grp->head->string : "").find('|')),
                                    q};
        }
    // The graph belongs to the caller; best holds its own string copies and stays usable after the
    // release.
    TeraScanGraph::release(g);
    EXPECT_EQ(best[0].first, "hauptstrasse");
    EXPECT_EQ(best[1].first, "12");
    EXPECT_EQ(best[2].first, "berlin");
    EXPECT_EQ(best[2].second, 255);
    EXPECT_LT(best[0].second, 255);  // the misspelt street
    // Nothing to scan: none.
    EXPECT_EQ(dare_fs_scan(b.get(), "", bfids, 3, -1, DastOptions::APPROX, nullptr, nullptr), nullptr);
    EXPECT_EQ(dare_fs_scan(b.get(), "berlin", bfids, 0, -1, DastOptions::APPROX, nullptr, nullptr), nullptr);
}

}  // namespace
