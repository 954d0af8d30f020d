// The automaton method: registries, options, approximate recall over the
// system word list against reference distances, the call-mode bits, the
// stored block and instant update across processes.
#include "dime/words/auto_method.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ace/core/magic.h"
#include "ace/core/test_support.h"
#include "ace/instant/file_map_mem.h"
#include "dast/method/dast_options.h"
#include "dime/edit/reference_distance_test_support.h"
#include "dime/value/method_test_support.h"
#include "dime/words/words_test_support.h"
#include "tera/list/reader.h"
#include "tera/result/query.h"
#include "tera/text/map_test_support.h"

namespace {

// The list is read twice: SetUpTestSuite builds the automaton from it, and the approximate test
// computes its reference answers from the same path. Infos are line numbers, so both sides must
// see the same file.
const char* const kWords = "/usr/share/dict/american-english";

// One automaton built from the whole word list (infos: line numbers from 1),
// with reverse infos, shared by the tests, and its stored form.
class AutoMethodTest : public AceTempDirTest {
  protected:
    // The order matters. Build flags are set before the automaton is made, and recall options
    // before it is saved, because StoredBlockRoundTrips expects to read those options back from
    // the stored block.
    static void SetUpTestSuite() {
        // The process id keeps two runs at the same time out of each other's directory, which
        // TearDownTestSuite removes as a whole.
        dir_ = testing::TempDir() + "auto_method_" + std::to_string(getpid());
        std::filesystem::create_directories(dir_);
        ASSERT_TRUE(qv_write_word_list(kWords, dir_ + "/words.tera"))
            << "missing " << kWords << " (package wamerican)";
        // The tests share this object and only read it. A test that changes options or adds
        // instant items loads its own copy from stored() instead.
        method_ = new DimeAutoMethod;
        ASSERT_EQ(method_->configure_build_options("-fast", qv_ascii_glob_map()), 0);
        ASSERT_GT(method_->make_from_file((dir_ + "/words.tera").c_str(), 8, AceReporter::null()), 100000);
        // A floor of 0 and 100000 candidates keep score and rank from cutting the answers short.
        // max_edit 1 equals the distance of the reference that
        // ApproxHoldsEveryWordWithinDistanceOne compares with.
        ASSERT_EQ(method_->configure_recall_options("-min_value 0 -num_cands 100000 -max_edit 1"), 0);
        ASSERT_EQ(qv_save_method(*method_, stored()), 0);
    }
    static void TearDownTestSuite() {
        delete method_;
        method_ = nullptr;
        std::filesystem::remove_all(dir_);
    }
    static std::string stored() { return dir_ + "/auto.bin"; }
    static std::string dir_;
    static DimeAutoMethod* method_;
};
std::string AutoMethodTest::dir_;
DimeAutoMethod* AutoMethodTest::method_ = nullptr;

// Needs no word list, so it stands outside the fixture. The casts check the concrete class behind
// each base pointer: three spellings of the name in the method registry, then the code and the
// name in the detector registry.
TEST(AutoMethodRegistry, ByNameAndCodeInBothRegistries) {
    const int code = ace_str_to_magic("MAUTO");
    for (const char* name : {"auto", "Auto", "AUTO"}) {
        std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::produce_by_name(name));
        ASSERT_NE(dynamic_cast<DimeAutoMethod*>(m.get()), nullptr) << name;
        EXPECT_EQ(m->magic(), code);
    }
    std::unique_ptr<DastDetectorInterface> d(MagicConstructor<DastDetectorInterface>::produce(code));
    EXPECT_NE(dynamic_cast<DimeAutoMethod*>(d.get()), nullptr);
    std::unique_ptr<DastDetectorInterface> byName(
        MagicConstructor<DastDetectorInterface>::produce_by_name("auto"));
    EXPECT_NE(dynamic_cast<DimeAutoMethod*>(byName.get()), nullptr);
}

// Works on one object throughout, since the point is what survives from call to call: an empty
// string clears neither BIDIRECT nor the alias file, and -allow_wild adds its bit to the flags
// already there.
TEST_F(AutoMethodTest, BuildFlagsAccumulateAndOptionsFail) {
    DimeAutoMethod m;
    ASSERT_EQ(m.configure_build_options("-fast", qv_ascii_glob_map()), 0);
    ASSERT_EQ(m.configure_build_options("", qv_ascii_glob_map()), 0);
    EXPECT_EQ(m.get_build_flags(), TeraAuto::BIDIRECT);
    ASSERT_EQ(m.configure_build_options("-allow_wild -alias aliases.txt", qv_ascii_glob_map()), 0);
    EXPECT_EQ(m.get_build_flags(), TeraAuto::BIDIRECT | TeraAuto::ALLOW_WILD);
    EXPECT_STREQ(m.get_alias_file(), "aliases.txt");
    ASSERT_EQ(m.configure_build_options("", qv_ascii_glob_map()), 0);
    EXPECT_STREQ(m.get_alias_file(), "aliases.txt");
    EXPECT_EQ(m.configure_build_options("-no_such", qv_ascii_glob_map()), -1);
    EXPECT_TRUE(defaults_.has("parse_options(config_string)"));
    EXPECT_EQ(m.configure_recall_options("-eval_model NOSUCH"), -1);
    EXPECT_EQ(m.configure_recall_options("-unknown"), -1);
    // Looked up after both recall failures, so it does not tell which of the two calls left the
    // report.
    EXPECT_TRUE(defaults_.has("parser->parse(string, rep)"));
}

// The reference maps each query to the lines of the word list within one edit. The helper looks up
// each query in APPROX mode, and the number of lines found must equal the number expected.
TEST_F(AutoMethodTest, ApproxHoldsEveryWordWithinDistanceOne) {
    const std::vector<std::string> queries = qv_codespell_queries(200);
    ASSERT_EQ(queries.size(), 200u) << "missing data/misspellings/codespell-2000.tsv";
    std::string error;
    const std::map<std::string, std::set<unsigned>> expected =
        qv_words_within_one(kWords, queries, dir_, &error);
    ASSERT_TRUE(error.empty()) << error;
    // Guards against an empty pass: with hardly any reference entries, found and total could agree
    // at 0.
    ASSERT_GT(expected.size(), 100u);
    size_t total = 0;
    const size_t found =
        qv_expect_lines_found(expected, [&](const char* q) { return qv_lookup(*method_, q, DastOptions::APPROX); }, &total);
    EXPECT_EQ(found, total);
}

TEST_F(AutoMethodTest, ExactKeepsCandidatesAndModesAnswer) {
    AceFile in;
    std::unique_ptr<DastBaseMethod> m = qv_load_method(stored(), false, &in);
    ASSERT_NE(m, nullptr);
    // These narrow options go to a loaded copy, so the wide ones of method_ stay as the other
    // tests need them.
    ASSERT_EQ(m->configure_recall_options("-num_cands 3 -min_value 250 -max_dist 0"), 0);
    std::unique_ptr<TeraScanGraph> exact(m->lookup("hous*", DastOptions::EXACT, AceReporter::null()));
    ASSERT_NE(exact, nullptr);
    // Takes the result on the first edge of node 0. The glob matches several words, so the three
    // wanted candidates can be reached. EXACT keeps num_cands at 3 but raises the configured floor
    // of 250 to 255.
    const TeraResult* r = exact->nodes[0].edges->result;
    EXPECT_EQ(r->num_cands_wanted, 3);
    EXPECT_EQ(r->min_value, 255);
    EXPECT_EQ(r->best_rejected, 0);
    EXPECT_GE(r->num_cands(), 3);
    std::map<unsigned, int> house = qv_lookup(*m, "house", DastOptions::EXACT);
    ASSERT_EQ(house.size(), 1u);
    AceAttach lat;
    EXPECT_STREQ(m->show(house.begin()->first, &lat), "house");
    // The floor drops from 250 to 150 because the next lookups must answer for inexact text, such
    // as "houze".
    ASSERT_EQ(m->configure_recall_options("-min_value 150"), 0);
    EXPECT_FALSE(qv_lookup(*m, "hous", DastOptions::COMPLETE).empty());
    EXPECT_FALSE(qv_lookup(*m, "the houze is", DastOptions::DETECT).empty());
    EXPECT_FALSE(qv_lookup(*m, "the houze is", DastOptions::FS_DETECT).empty());
    // A null query gives a null graph, unlike the empty automaton below, which gives a graph
    // without infos.
    EXPECT_EQ(m->lookup(nullptr, DastOptions::APPROX, nullptr), nullptr);
    std::unique_ptr<TeraQuery> q(m->eval(DastOptions::APPROX, "house", nullptr));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->eval("house"), 255);
    // An empty automaton answers with an empty graph.
    DimeAutoMethod empty;
    ASSERT_EQ(empty.configure_build_options("", qv_ascii_glob_map()), 0);
    TeraListReader none(std::vector<std::string>{});
    empty.make(&none, 0, AceReporter::null(), nullptr);
    std::unique_ptr<TeraScanGraph> g(empty.lookup("house", DastOptions::APPROX, AceReporter::null()));
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(qv_graph_infos(g.get()).empty());
}

// Runs the same checks for each way the helper reads the block back, with method_ as the
// reference.
TEST_F(AutoMethodTest, StoredBlockRoundTrips) {
    dime_test_each_read<DimeAutoMethod>(stored(), [&](DimeAutoMethod* back, [[maybe_unused]] bool mapped) {
        EXPECT_EQ(back->get_build_flags(), method_->get_build_flags());
        // The values 1 and 100000 were set just before the save in SetUpTestSuite, so they must
        // come out of the stored block.
        EXPECT_EQ(back->get_recall_options().max_edit, 1);
        EXPECT_EQ(back->get_recall_options().primaryOptions.num_cands, 100000);
        // A listed word, a misspelling and a glob, each in three modes, make nine comparisons of
        // infos and scores.
        for (const char* q : {"house", "behaviro", "hous*"})
            for (int mode : {DastOptions::EXACT, DastOptions::APPROX, DastOptions::COMPLETE})
                EXPECT_EQ(qv_lookup(*back, q, mode), qv_lookup(*method_, q, mode)) << q << " " << mode;
    });
    qv_expect_recall_magic_refused(read_file(stored()), "AUROP", path("broken.bin"), defaults_);
}

// Goes through the life of an extension in order: refused without one, filled through one method,
// searched under a snapshot, read by a child process from the same arena and file, and at last
// switched off. Each stage relies on the items added before it.
TEST_F(AutoMethodTest, InstantUpdateAcrossProcesses) {
    DimeAutoMethod bare;
    EXPECT_EQ(bare.set_instant_enabled(true), -1);
    EXPECT_TRUE(defaults_.has("Auto method has no instant extension.\n"));
    EXPECT_EQ(bare.add_instant_item(5, "x", nullptr), -1);

    // Must lie above the line numbers of the word list, or a built info and an instant base id
    // could be the same number. Being static, it can be used in the child's lambda without a
    // capture.
    static constexpr unsigned kFirst = 300000;
    AceFile in;
    std::unique_ptr<DastBaseMethod> loaded = qv_load_method(stored(), false, &in);
    ASSERT_NE(loaded, nullptr);
    auto* m = dynamic_cast<DimeAutoMethod*>(loaded.get());
    // Taken from method_, but valid for the loaded copy too, since both hold the same automaton.
    const unsigned houseInfo = qv_lookup(*method_, "house", DastOptions::EXACT).begin()->first;
    const std::string arena = path("instant");
    AceFileMapMem mem(arena.c_str(), 1u << 16);
    ASSERT_EQ(dime_test_open_instant(*m, &mem, kFirst, 0), "");
    DimeAutoMethodExt* ext = m->get_extension();
    // A built string gets only a new info; a new one twice two entries.
    EXPECT_EQ(m->add_instant_item(kFirst, "house", nullptr), static_cast<int>(kFirst));
    // "house" is a built string, so kFirst was attached to its existing entry and no instant entry
    // was made.
    EXPECT_EQ(ext->num_instant_entries(), 0u);
    EXPECT_EQ(m->add_instant_item(kFirst + 1, "qwertzuiop", nullptr), static_cast<int>(kFirst + 1));
    EXPECT_EQ(m->add_instant_item(kFirst + 2, "qwertzuiop", nullptr), static_cast<int>(kFirst + 2));
    EXPECT_EQ(ext->num_instant_entries(), 2u);
    const int n = m->get_num_entries();
    EXPECT_EQ(n, static_cast<int>(m->built_entries() + 2));
    AceAttach lat;
    EXPECT_STREQ(m->show(kFirst, &lat), "house");
    EXPECT_STREQ(m->show(kFirst + 2, &lat), "qwertzuiop");
    // kFirst + 3 is the first id not added, so it tests the upper edge: show gives null, and
    // get_entry_infos below gives -1.
    EXPECT_EQ(m->show(kFirst + 3, &lat), nullptr);
    unsigned* entries = nullptr;
    ASSERT_EQ(m->get_entry_infos(kFirst + 1, &entries, &lat), 1);
    EXPECT_STREQ(m->get_entry_string(static_cast<int>(entries[0]), &lat), "qwertzuiop");
    EXPECT_EQ(m->get_entry_infos(kFirst + 3, &entries, &lat), -1);
    EXPECT_FALSE(m->has_entry_infos());
    {
        // The block ends the snapshot object's life before the child process opens its own.
        QvActiveSnapshot snap(m);
        ASSERT_TRUE(snap.ok());
        std::map<unsigned, int> house = qv_lookup(*m, "house", DastOptions::APPROX);
        // Indexing the map gives 0 for a missing id, so an absent info fails here as well as a
        // wrong score.
        EXPECT_EQ(house[kFirst], 255);
        EXPECT_EQ(house[houseInfo], 255);
        // Differs from "qwertzuiop" in the last letter only, one edit, which the stored max_edit
        // of 1 allows. Both entries of the doubled string must answer.
        std::map<unsigned, int> typo = qv_lookup(*m, "qwertzuiox", DastOptions::APPROX);
        EXPECT_TRUE(typo.count(kFirst + 1));
        EXPECT_TRUE(typo.count(kFirst + 2));
        EXPECT_TRUE(qv_lookup(*m, "qwertzuiop", DastOptions::EXACT).count(kFirst + 1));
        // Only fs_complete passes the completion bit, to both automata.
        for (int mode :
             {int(DastOptions::EXACT), int(DastOptions::APPROX), int(DastOptions::COMPLETE),
              int(DastOptions::DETECT), int(DastOptions::FS_DETECT), int(DastOptions::FS_COMPLETE)}) {
            std::unique_ptr<TeraScanGraph> g(m->lookup("qwertzuiop house", mode, AceReporter::null()));
            EXPECT_NE(g, nullptr) << mode;
            const bool complete = mode == DastOptions::FS_COMPLETE;
            EXPECT_EQ((m->lastOptions & DimeAutoMethod::SCAN_COMPLETE) != 0, complete) << mode;
            EXPECT_EQ((m->lastInstOptions & DimeAutoMethod::SCAN_COMPLETE) != 0, complete) << mode;
            // In each of the six modes the built automaton is asked not to resolve, while the
            // instant one is asked without that bit.
            EXPECT_NE(m->lastOptions & TeraAutoRecall::DONT_RESOLVE, 0) << mode;
            EXPECT_EQ(m->lastInstOptions & TeraAutoRecall::DONT_RESOLVE, 0) << mode;
        }
        std::unique_ptr<TeraScanGraph> detected(
            m->lookup("qwertzuiop house", DastOptions::FS_DETECT, AceReporter::null()));
        std::map<unsigned, int> both = qv_graph_infos(detected.get());
        // One graph must hold both words: the first comes from the instant automaton, the second
        // from the built one.
        EXPECT_TRUE(both.count(kFirst + 1));
        EXPECT_TRUE(both.count(houseInfo));
    }
    const std::string file = stored();
    // The exit code names the step that failed: the reader's own code, 4 for the snapshot, 5 for
    // "house", 6 for the misspelling, 7 for show, and 0 when all hold.
    const int rc = in_child([file, arena, houseInfo]() -> int {
        // Opens the arena and the block by path and does not use m, so the answers must come from
        // what was stored and shared.
        DimeTestReader joined(arena, file, kFirst, 0);
        if (joined.failed) return joined.failed;
        std::unique_ptr<DastBaseMethod>& reader = joined.method;
        QvActiveSnapshot snap(reader.get());
        if (!snap.ok()) return 4;
        std::map<unsigned, int> house = qv_lookup(*reader, "house", DastOptions::APPROX);
        if (!house.count(kFirst) || !house.count(houseInfo)) return 5;
        if (!qv_lookup(*reader, "qwertzuiox", DastOptions::APPROX).count(kFirst + 2)) return 6;
        AceAttach lat;
        const char* s = reader->show(kFirst + 1, &lat);
        return s && std::strcmp(s, "qwertzuiop") == 0 ? 0 : 7;
    });
    EXPECT_EQ(rc, 0);
    // With instant update off nothing of the extension is consulted.
    ASSERT_EQ(m->set_instant_enabled(false), 0);
    EXPECT_FALSE(qv_lookup(*m, "house", DastOptions::EXACT).count(kFirst));
    // Lookups with the instant part set this field to the options passed, so -1 shows that the
    // instant automaton was not asked.
    EXPECT_EQ(m->lastInstOptions, -1);
}

}  // namespace
