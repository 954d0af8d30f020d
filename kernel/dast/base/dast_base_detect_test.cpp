// Detector resolution over a small built base: a first-name field that takes
// initials and a last-name field that does not, both read by one INDEX
// detector (with an extra file naming a penalised city spelling), and the
// quality rule of values recalled from a detector hit.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "ace/core/test_support.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_detector.h"
#include "dast/base/dast_test_support.h"
#include "dast/method/dast_options.h"
#include "dime/edit/edit_method.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map_test_support.h"

namespace {

DimeEditMethod* edit_method() {
    auto* m = new DimeEditMethod;
    EXPECT_EQ(m->configure_build_options("", qv_ascii_glob_map()), 0);
    return m;
}

struct GraphDeleter {
    void operator()(TeraScanGraph* g) const { TeraScanGraph::release(g); }
};
using Graph = std::unique_ptr<TeraScanGraph, GraphDeleter>;

// field -> best candidate string (up to its "|") and quality
using Edges = std::map<int, std::pair<std::string, int>>;

Edges field_edges(TeraScanGraph* g) {
    Edges out;
    for (int i = 0; i < g->num_nodes; ++i)
        for (TeraScanGraph::Edge* e = g->nodes[i].edges; e; e = e->next) {
            if (!e->result || !e->result->groups) continue;
            const int best = e->result->best_quality();
            for (TeraCandGroup* grp = e->result->groups; grp; grp = grp->next)
                if (grp->quality == best && grp->head) {
                    const std::string str = grp->head->string ? grp->head->string : "";
                    out[e->tag] = {str.substr(0, str.find('|')), best};
                }
        }
    return out;
}

class DetectResolveTest : public AceTempDirTest {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        std::ofstream(dir_ + "/people.tsv") << "anna\tschmidt\tbonn\n"
                                               "bert\tmeyer\tulm\n"
                                               "carl\tschmidt\tulm\n"
                                               "andreas\tmeyer\tbonn\n";
        std::ofstream(dir_ + "/extra.txt") << "city\t20\tbonnn\n";
        const char* names[] = {"first", "last", "city"};
        base_.reset(new DastBase(names, 3, nullptr, nullptr, dir_.c_str(), "utf-8", 0, 0, "1.0", 0, 0));
        AceCollectReporter rep;
        for (int i = 0; i < 3; ++i)
            ASSERT_EQ(base_->assign(names[i], "basic|changing|full|original", 10, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr, nullptr, nullptr, -1, &rep, 0),
                      i)
                << rep.text();
        for (int i = 0; i < 3; ++i) ASSERT_EQ(base_->configure_field(names[i], edit_method()), i);
        const int initials[] = {1, 0, 0};
        const std::string extra = dir_ + "/extra.txt";
        ASSERT_EQ(base_->assign_detector("who", DastBase::INDEX, extra.c_str(), names, 3, reeval_, nullptr, nullptr,
                                         0, initials),
                  0);
        ASSERT_EQ(base_->configure_detector(0, edit_method()), 0);
        ASSERT_EQ(base_->make((dir_ + "/people.tsv").c_str(), "NONE", nullptr, nullptr, nullptr, &rep), 0)
            << rep.text();
        ASSERT_EQ(base_->make_all_access(&rep), 0) << rep.text();
    }

    void TearDown() override {
        base_.reset();
        AceTempDirTest::TearDown();
    }

    uint64_t reeval_ = 0;  // fields whose detected infos are rated again
    DastBasePtr base_;
};

// The same base with the last-name field rated again by its own query.
class DetectEvaluateTest : public DetectResolveTest {
  protected:
    void SetUp() override {
        reeval_ = 2;
        DetectResolveTest::SetUp();
    }
};

TEST_F(DetectResolveTest, WordsGoToTheirFieldsAndOnlyInitialFieldsAreMarked) {
    uint64_t initials = 99;
    Graph g(base_->resolve_detectors("anna schmidt", 7, DastOptions::DETECT, &initials, AceReporter::null()));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(initials, 1u);  // the first-name field only
    const Edges e = field_edges(g.get());
    ASSERT_TRUE(e.count(0));
    EXPECT_EQ(e.at(0).first, "anna");
    ASSERT_TRUE(e.count(1));
    EXPECT_EQ(e.at(1).first, "schmidt");
    EXPECT_FALSE(e.count(2));
    // The first name's edge holds its value's info in the field (1 = the
    // first string of its list), not the detector's.

    // Searching the last name alone: no initial fields, no first-name edge.
    Graph last(base_->resolve_detectors("anna schmidt", 2, DastOptions::DETECT, &initials, nullptr));
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(initials, 0u);
    const Edges l = field_edges(last.get());
    EXPECT_FALSE(l.count(0));
    EXPECT_TRUE(l.count(1));
    // No detector over the mask: none.
    EXPECT_EQ(base_->resolve_detectors("anna", uint64_t(1) << 5, DastOptions::DETECT, &initials, nullptr),
              nullptr);
}

TEST_F(DetectResolveTest, ExtraEntryNamesItsFieldWithItsPenalty) {
    uint64_t initials = 0;
    Graph g(base_->resolve_detectors("bonnn", 7, DastOptions::DETECT, &initials, nullptr));
    ASSERT_NE(g, nullptr);
    const Edges e = field_edges(g.get());
    // The extra entry names the city field: its hit at 255 lowered by its
    // penalty of 20; the city value "bonn" comes through its slot at 254.
    std::set<std::pair<std::string, int>> city;
    for (int i = 0; i < g->num_nodes; ++i)
        for (TeraScanGraph::Edge* x = g->nodes[i].edges; x; x = x->next)
            for (TeraCandGroup* grp = x->result ? x->result->groups : nullptr; grp; grp = grp->next)
                for (TeraCand* c = grp->head; c; c = c->next)
                    if (x->tag == 2) city.insert({c->string ? c->string : "", grp->quality});
    EXPECT_EQ(city, (std::set<std::pair<std::string, int>>{{"bonnn", 235}, {"bonn", 254}}));
    EXPECT_FALSE(e.count(0));
}

TEST_F(DetectResolveTest, InitialsLookupGivesTheValuesBeginningWithTheText) {
    DastBaseField* first = base_->get_field(0);
    auto values = [&](const char* text, int* n) {
        TeraResult r("q", 0, 100, 255, nullptr);
        *n = first->initials_lookup(text, &r, 250);
        std::set<std::pair<std::string, int>> out;
        for (TeraCandGroup* g = r.groups; g; g = g->next)
            for (TeraCand* c = g->head; c; c = c->next) {
                EXPECT_STREQ(first->get_string(c->first_info(), &r.arena), c->string);
                out.insert({c->string, g->quality});
            }
        return out;
    };
    int n = 0;
    EXPECT_EQ(values("a", &n), (std::set<std::pair<std::string, int>>{{"andreas", 250}, {"anna", 250}}));
    EXPECT_EQ(n, 2);
    EXPECT_EQ(values("b", &n), (std::set<std::pair<std::string, int>>{{"bert", 250}}));
    EXPECT_TRUE(values("z", &n).empty());
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(values("", &n).empty());
    EXPECT_EQ(n, -1);
}

TEST_F(DetectEvaluateTest, DetectedInfosAreRatedByTheFieldsQuery) {
    uint64_t initials = 0;
    Graph g(base_->resolve_detectors("schmitt", 7, DastOptions::DETECT, &initials, nullptr));
    ASSERT_NE(g, nullptr);
    // The last name's detected value is rated by the field's query of the
    // edge text and carries that text behind a "|".
    bool found = false;
    for (int i = 0; i < g->num_nodes; ++i)
        for (TeraScanGraph::Edge* e = g->nodes[i].edges; e; e = e->next) {
            if (e->tag != 1 || !e->result) continue;
            for (TeraCandGroup* grp = e->result->groups; grp; grp = grp->next)
                for (TeraCand* c = grp->head; c; c = c->next) {
                    EXPECT_EQ(std::string(c->string), "schmidt|schmitt");
                    EXPECT_GT(grp->quality, 0);
                    EXPECT_LT(grp->quality, 255);  // a misspelling is not perfect
                    found = true;
                }
        }
    EXPECT_TRUE(found);
}

TEST(DetectRecallQuality, GroupsAreLoweredInIntAndDroppedAtZero) {
    struct Case {
        int recalled, detected;
        int expected;  // -1: the group is dropped
    };
    for (const Case c : {Case{240, 250, 235}, Case{100, 100, -1}, Case{255, 1, 1}, Case{130, 125, -1}}) {
        TeraResult r("q", 0, 10, 255, nullptr);
        r.add(c.recalled, TeraCand::create_unresolved("x"));
        const int left = dast_lower_detected_groups(&r, c.detected, false);
        if (c.expected < 0) {
            EXPECT_EQ(left, 0) << c.recalled << " from " << c.detected;
        } else {
            ASSERT_EQ(left, 1);
            EXPECT_EQ(r.best_quality(), c.expected);
            EXPECT_LE(r.min_value, c.expected);
        }
    }
    // best_only keeps the best group alone.
    TeraResult r("q", 0, 10, 255, nullptr);
    r.add(250, TeraCand::create_unresolved("a"));
    r.add(200, TeraCand::create_unresolved("b"));
    EXPECT_EQ(dast_lower_detected_groups(&r, 255, true), 1);
    EXPECT_EQ(r.best_quality(), 250);
}

}  // namespace
