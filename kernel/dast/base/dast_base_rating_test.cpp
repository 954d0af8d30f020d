// Bases whose fields hold the rating strategies (prune, support and vote,
// each with sub-methods made through the registry on reading) round-trip
// through the base file, streamed and mapped, with the same lookups.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "dast/base/dast_base.h"
#include "dime/edit/edit_method.h"
#include "dime/strategy/prune_strategy.h"
#include "dime/strategy/support_strategy.h"
#include "dime/strategy/vote_strategy.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map_test_support.h"
#include "tera/transform/transform.h"

namespace {

// Each call makes a new method with the same options, so the prune, support and vote strategies
// below never share a sub-method object.
DimeEditMethod* rating_edit() {
    auto* e = new DimeEditMethod;
    e->configure_build_options("", qv_ascii_glob_map());
    return e;
}

// info -> quality of the approx lookup of query.
std::map<unsigned, int> rating_lookup(DastBaseMethod* m, const char* query) {
    std::map<unsigned, int> out;
    // A null method gives a null graph, and the result is then an empty map, the same as for a
    // lookup without hits.
    TeraScanGraph* g = m ? m->lookup(query, DastOptions::APPROX, nullptr) : nullptr;
    // Only the first edge of node 0 is read, which is enough for the one-word queries used here.
    if (g && g->num_nodes > 0 && g->nodes[0].edges && g->nodes[0].edges->result)
        for (const TeraCandGroup* grp = g->nodes[0].edges->result->groups; grp; grp = grp->next)
            for (const TeraCand* c = grp->head; c; c = c->next) {
                const unsigned* infos = nullptr;
                const int k = c->get_infos(&infos);
                // An info that turns up in several groups keeps the quality of the last group
                // walked.
                for (int i = 0; i < k; i++) out[infos[i]] = grp->quality;
            }
    // The map holds plain numbers copied out of the graph, so it stays valid after the release.
    TeraScanGraph::release(g);
    return out;
}

}  // namespace

class BaseRatingTest : public AceTempDirTest {};

TEST_F(BaseRatingTest, StrategyFieldsRoundTrip) {
    const char* names[] = {"name", "city", "zip"};
    DastBasePtr b(new DastBase(names, 3, nullptr, "input.txt", nullptr, "utf-8", 0, 0, "1.0", 0, 0));
    for (const char* f : names)
        ASSERT_GE(b->assign(f, "basic|changing|full|original", 10, nullptr, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, -1, AceReporter::null(), 0),
                  0);
    const std::vector<std::pair<std::string, unsigned>> values = {
        {"Meyer", 1}, {"Maier", 2}, {"Schmidt", 3}, {"Mueller", 4}};
    const std::string list = path("values.tera");
    // The file must list the same values and infos as the vector above, because make gets both:
    // Maier is 2 there and 00000002 here.
    write_file(list, "00000001\tMeyer\n00000002\tMaier\n00000003\tSchmidt\n00000004\tMueller\n");
    auto* prune = new DimePruneStrategy(rating_edit(), rating_edit(), false, "SOUNDEX");
    const char* soundex[] = {"SOUNDEX"};
    auto* support = new DimeSupportStrategy(rating_edit(), 1, soundex);
    DastBaseMethod* subs[2] = {rating_edit(), rating_edit()};
    TeraTransform* trans[2] = {nullptr, TeraTransform::factory("TRIM_ALL")};
    DastBaseMethod* vote = DimeVoteStrategy::create(2, subs, trans, nullptr, "2 1", "10 0", nullptr);
    ASSERT_NE(vote, nullptr);
    DastBaseMethod* methods[3] = {prune, support, vote};
    std::vector<std::map<unsigned, int>> want;
    for (int i = 0; i < 3; i++) {
        // Prune and support (i = 0 and 1) take the minimum value, vote (i = 2) takes the weights
        // option.
        ASSERT_EQ(methods[i]->configure_recall_options(i < 2 ? "-min_value 100" : "-use_weights"), 0);
        // A new reader per method lets each make start at the first value.
        TeraListReader reader(values);
        ASSERT_GE(methods[i]->make(&reader, 0, nullptr, list.c_str()), 0) << i;
        want.push_back(rating_lookup(methods[i], "Mayer"));
        // Mayer must find Maier, info 2. Without this check two empty maps would compare equal
        // below and the round trip would prove nothing.
        EXPECT_TRUE(want.back().count(2)) << i;
        // The returned field number must equal i, since get_method(i) is later compared with
        // methods[i] and want[i].
        ASSERT_EQ(b->configure_field(names[i], methods[i]), i);
    }
    const std::string file = path("base.bin");
    ASSERT_EQ(b->dump(file.c_str()), 0);
    for (int mode : {0, 1}) {
        // A fresh base for each mode gets its fields from the file alone, with nothing left from
        // the other pass.
        DastBasePtr loaded(new DastBase);
        ASSERT_EQ(loaded->load(file.c_str(), mode), 0) << mode;
        for (int i = 0; i < 3; i++) {
            DastBaseMethod* m = loaded->get_method(i);
            ASSERT_NE(m, nullptr) << i;
            EXPECT_EQ(m->magic(), methods[i]->magic());
            // Map equality covers both the infos found and their qualities, so a changed rating
            // fails even when the hits are the same.
            EXPECT_EQ(rating_lookup(m, "Mayer"), want[i]) << "field " << i << " mode " << mode;
        }
    }
}
