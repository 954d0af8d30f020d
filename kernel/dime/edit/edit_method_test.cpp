// The edit method: registries, options, call-mode settings, build from a
// ".tera" list of the system word list, recall against reference distances,
// the stored block and instant update across processes.
#include "dime/edit/edit_method.h"

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ace/core/magic.h"
#include "ace/core/options.h"
#include "ace/core/test_support.h"
#include "ace/instant/file_map_mem.h"
#include "ace/io/file.h"
#include "dast/method/dast_detect_settings.h"
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_options.h"
#include "dime/edit/reference_distance_test_support.h"
#include "dime/value/method_test_support.h"
#include "tera/compare/eval.h"
#include "tera/edit/edit_test_support.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map_config.h"
#include "tera/text/map_test_support.h"

namespace {

// The infos expected by the tests are line numbers of this list, so both the dictionary and the
// reference search are made from it.
const char* const kWords = "/usr/share/dict/american-english";

// A method of another class.
class OtherMethod : public DastBaseMethod {
  public:
    int magic() const override { return ace_str_to_magic("OTHER"); }
    const char* type_name() const override { return "OTHER"; }
    int read(AceFile*) override { return 0; }
    int save(AceFile*) override { return 0; }
};

// One method built from the whole word list (infos: line numbers from 1),
// shared by the tests, and its stored form in a file.
class EditMethodTest : public AceTempDirTest {
  protected:
    // Building over the whole list is done once for the suite. The order matters: the build
    // options set the map before the dictionary is made, and the recall options are set before
    // storing, because the stored block includes them.
    static void SetUpTestSuite() {
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
        dir_ = testing::TempDir() + "edit_method_" + std::to_string(getpid());
        std::filesystem::create_directories(dir_);
        ASSERT_TRUE(qv_write_word_list(kWords, dir_ + "/words.tera"))
            << "missing " << kWords << " (package wamerican)";
        method_ = new DimeEditMethod;
        ASSERT_EQ(method_->configure_build_options("", qv_ascii_glob_map()), 0);
        ASSERT_EQ(method_->make_from_file((dir_ + "/words.tera").c_str(), 0, AceReporter::null()), 0);
        ASSERT_GT(method_->get_edit().get_num_entries(), 100000);
        // The wide limits keep the recall from being cut: up to 100000 candidates from quality 180
        // on, with no tighter distance bound than 255. The tests can then expect whole sets of
        // matches.
        ASSERT_EQ(method_->configure_recall_options(
                      "-min_value 180 -max_dist 255 -num_cands 100000 -eval_model QUERY"),
                  0);
        ASSERT_EQ(dime_test_store(*method_, stored()), 0);
    }
    // The method is static, so it is deleted here and not by a fixture object.
    static void TearDownTestSuite() {
        delete method_;
        method_ = nullptr;
        std::filesystem::remove_all(dir_);
    }
    static std::string stored() { return dir_ + "/edit.bin"; }
    // The stored method read back through a stream or a mapping (null on failure).
    static std::unique_ptr<DastBaseMethod> load(const std::string& file, bool mapped, AceFile* in) {
        return dime_test_load(file, mapped, in);
    }
    static std::string dir_;
    static DimeEditMethod* method_;
};
std::string EditMethodTest::dir_;
DimeEditMethod* EditMethodTest::method_ = nullptr;

// One class is registered for two interfaces, and both must be reachable by the same code. Names
// are matched in any case but as a whole, which the name with a trailing space shows.
TEST(EditMethodRegistry, ByNameAndCode) {
    const int code = ace_str_to_magic("MEDIT");
    for (const char* name : {"edit", "Edit", "EDIT"}) {
        std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::produce_by_name(name));
        ASSERT_NE(m, nullptr) << name;
        EXPECT_EQ(m->magic(), code);
        EXPECT_STREQ(m->type_name(), "EDIT");
        EXPECT_NE(dynamic_cast<DimeEditMethod*>(m.get()), nullptr);
    }
    // A name that is not registered yields null instead of a nearest match.
    EXPECT_EQ(MagicConstructor<DastBaseMethod>::produce_by_name("EDIT "), nullptr);
    std::unique_ptr<DastBaseMethod> byCode(MagicConstructor<DastBaseMethod>::produce(code));
    EXPECT_NE(dynamic_cast<DimeEditMethod*>(byCode.get()), nullptr);
    // The detector registry has its own node and produces a separate object, so the cast proves
    // that the same class stands behind both.
    std::unique_ptr<DastDetectorInterface> detector(MagicConstructor<DastDetectorInterface>::produce(code));
    EXPECT_NE(dynamic_cast<DimeEditMethod*>(detector.get()), nullptr);
    std::unique_ptr<DimeEditMethod> plain(new DimeEditMethod);
    EXPECT_TRUE(plain->has_instant_ext());
}

TEST_F(EditMethodTest, RecallOptionsParseResetAndTables) {
    DimeEditMethod m;
    ASSERT_EQ(m.configure_recall_options(
                  "-no_glob -no_transpose -subset_cont -allow_wildcards -orig_weight 70 "
                  "-eval_type PREFIX -eval_model LONG -min_value 1 -max_dist 2 -num_cands 3"),
              0);
    // A reference, not a copy: the checks further down see what each later call does to the
    // options of m.
    const DimeEditRecallOptions& o = m.get_recall_options();
    EXPECT_TRUE(o.no_glob && o.no_transpose && o.subset_cont && o.allow_wildcards);
    EXPECT_EQ(o.orig_weight, 70);
    EXPECT_EQ(o.eval_type, TeraEval::PREFIX);
    EXPECT_EQ(o.eval_model, TeraEval::LONG);
    EXPECT_EQ(o.primaryOptions.min_value, 1);
    // A failed parse changes nothing.
    EXPECT_EQ(m.configure_recall_options("-bogus 1"), -1);
    EXPECT_TRUE(defaults_.has("Unrecognized option 'bogus'"));
    EXPECT_TRUE(defaults_.has("parser->parse(config_string, rep)"));
    // Values from the first call, still in place after the refused one.
    EXPECT_EQ(o.orig_weight, 70);
    EXPECT_EQ(o.primaryOptions.num_cands, 3);
    // Another class is refused, the options unchanged.
    OtherMethod other;
    EXPECT_EQ(m.reconfigure(static_cast<const DastBaseMethod*>(&other)), -1);
    EXPECT_TRUE(defaults_.has("config_method = dynamic_cast<const DimeEditMethod*> (method)"));
    EXPECT_EQ(o.orig_weight, 70);
    // Another edit method's options are copied.
    DimeEditMethod copy;
    // The cast to the base class selects the overload that takes another method, which finds the
    // edit options through a dynamic_cast.
    ASSERT_EQ(copy.reconfigure(static_cast<const DastBaseMethod*>(&m)), 0);
    EXPECT_EQ(copy.get_recall_options().eval_type, TeraEval::PREFIX);
    EXPECT_EQ(copy.get_recall_options().primaryOptions.max_dist, 2);
    // The empty string restores every default, the primary block included.
    ASSERT_EQ(m.configure_recall_options(""), 0);
    // No option was named in the last call, so flags set earlier must be cleared as well; an empty
    // string is a reset and not a call without effect.
    EXPECT_FALSE(o.no_glob || o.no_transpose || o.subset_cont || o.allow_wildcards);
    EXPECT_EQ(o.orig_weight, 50);
    EXPECT_EQ(o.eval_type, TeraEval::LEVENSHTEIN);
    EXPECT_EQ(o.eval_model, TeraEval::REDUNDANT);
    EXPECT_EQ(o.primaryOptions.min_value, 190);
    EXPECT_EQ(o.primaryOptions.max_dist, 255);
    EXPECT_EQ(o.primaryOptions.num_cands, 2500);

    // The registered tables, found by any case, with their help texts in order.
    AceOptionsParser* recall = register_recall_options("edit", nullptr);
    // The lookup by name hands back the very parser the method uses, so the help texts checked
    // below describe the options it really parses.
    ASSERT_EQ(recall, DimeEditRecallOptions::recall_parser());
    AceAttach lat;
    char** lines = nullptr;
    // The lines are allocated in lat, which therefore has to live as long as they are read.
    ASSERT_EQ(recall->get_help(&lines, &lat), 10);
    const char* helps[] = {"Do not interpret wildcards or local alternatives",
                           "Do not use transpose operations",
                           "Use subset with completion",
                           "Flag to allow wildcard queries",
                           "The weight of the literal string recall",
                           "Evaluation algorithm to be used",
                           "Evaluation model to be used",
                           "Minimum quality for candidate in result set",
                           "Maximum distance from best candidate",
                           "Target number of candidates"};
    for (int i = 0; i < 10; ++i)
        EXPECT_NE(std::string(lines[i]).find(helps[i]), std::string::npos) << lines[i];
    AceOptionsParser* build = register_build_options("Edit", nullptr);
    ASSERT_EQ(build, DimeEditRecallOptions::build_parser());
    // The seven are the options read by configure_build_options: alias, phonetics, filter, refine,
    // secondary, allow_glob and compact.
    EXPECT_EQ(build->get_count(), 7);
    EXPECT_NE(std::string(get_build_options_defaults("EDIT")).find("-filter 3 -refine 1000"),
              std::string::npos);
}

// Three calls on one object show which settings add up and which are replaced: flag bits gather
// from call to call, while the filter, alias and phonetics take the value of the latest successful
// call.
TEST_F(EditMethodTest, BuildOptionsSetBitsAndRefuseWithoutChange) {
    DimeEditMethod m;
    ASSERT_EQ(m.configure_build_options("-secondary -filter 0 -compact", qv_ascii_glob_map()), 0);
    // Naming secondary leaves bit 0 clear; leaving it out, as the next call does, sets the bit.
    EXPECT_EQ(m.get_index_flags() & 1, 0);
    EXPECT_EQ(m.get_build_flags(), 2);
    EXPECT_EQ(m.get_filter(), 0);
    ASSERT_EQ(m.configure_build_options("-allow_glob -alias {} -phonetics SOUNDEX", qv_ascii_glob_map()), 0);
    EXPECT_EQ(m.get_index_flags() & 1, 1);
    // Compact gave 2 in the first call and allow_glob adds 4, hence 6 although compact is not
    // named again.
    EXPECT_EQ(m.get_build_flags(), 6);  // bits are never cleared
    EXPECT_EQ(m.get_alias_file(), nullptr);
    EXPECT_STREQ(m.get_phonetics(), "SOUNDEX");
    // The transformation made from the name is handed to the dictionary at init, which is where it
    // is looked for.
    EXPECT_NE(m.get_edit().get_phone_coding(), nullptr);
    EXPECT_EQ(m.configure_build_options("-filter x1 -nonsense", qv_ascii_glob_map()), -1);
    EXPECT_TRUE(defaults_.has("parse_options(config_string)"));
    // The 3 is the default taken by the second call, which named no filter and so replaced the 0
    // of the first. The refused call returns before it assigns anything.
    EXPECT_EQ(m.get_filter(), 3);
}

// The call mode decides how much of the configured options counts: exact lookup overrides the
// quality and distance limits, completion and detection only the mode and model, and approximate
// recall uses the options as they are.
TEST_F(EditMethodTest, SettingsOfTheCallModes) {
    DimeEditMethod m;
    ASSERT_EQ(m.configure_recall_options("-min_value 10 -max_dist 20 -num_cands 30 -no_transpose"), 0);
    const DimeEditRecallOptions& o = m.get_recall_options();
    DimeEditCallSettings s = o.settings(DastOptions::EXACT);
    EXPECT_EQ(s.mode, TeraEval::WILDCARD);
    EXPECT_EQ(s.model, TeraEval::MAXIMUM);
    EXPECT_EQ(s.min_value, 255);
    // The configured 10 and 20 are replaced by 255 and 1, so only full matches pass; the candidate
    // count of 30 is still the configured one.
    EXPECT_EQ(s.max_dist, 1);
    EXPECT_EQ(s.num_cands, 30);
    EXPECT_FALSE(s.transpose);
    s = o.settings(DastOptions::COMPLETE);
    EXPECT_EQ(s.mode, TeraEval::PREFIX);
    EXPECT_EQ(s.model, TeraEval::SHORT);
    EXPECT_EQ(s.min_value, 10);
    s = o.settings(DastOptions::DETECT);
    EXPECT_EQ(s.mode, TeraEval::COVER);
    EXPECT_EQ(s.model, TeraEval::LONG);
    s = o.settings(DastOptions::APPROX);
    // Neither eval_type nor eval_model was configured, so these are the defaults of the options.
    EXPECT_EQ(s.mode, TeraEval::LEVENSHTEIN);
    EXPECT_EQ(s.model, TeraEval::REDUNDANT);
    EXPECT_EQ(o.settings(DastOptions::FS_DETECT).model, TeraEval::REDUNDANT);
    // detect3: the record's mode and model, the method's limits, the record's
    // transposition.
    DastDetectSettings::reset();
    s = o.settings(DastOptions::DETECT0 + 3);
    EXPECT_EQ(s.mode, TeraEval::EXTEND);
    EXPECT_EQ(s.model, TeraEval::LONG);
    EXPECT_EQ(s.min_value, 10);
    EXPECT_EQ(s.max_dist, 20);
    EXPECT_EQ(s.num_cands, 30);
    // True in spite of no_transpose above, since a numbered detect mode takes this from its
    // record.
    EXPECT_TRUE(s.transpose);
    // detect4 takes a minimum once it is set.
    EXPECT_EQ(o.settings(DastOptions::DETECT0 + 4).min_value, 10);
    ASSERT_EQ(DastDetectSettings::set_min(4, 200), 0);
    EXPECT_EQ(o.settings(DastOptions::DETECT0 + 4).min_value, 200);
    // The records are shared by the whole process; without this reset a later test would meet the
    // minimum of 200.
    DastDetectSettings::reset();
}

// Approximate recall holds every word within distance 1 (by the reference
// implementation) of 200 misspellings, with the list's infos.
TEST_F(EditMethodTest, ApproxHoldsEveryWordWithinDistanceOne) {
    const std::vector<std::string> queries = qv_codespell_queries(200);
    // With fewer queries the test could pass while checking little, so a missing data file has to
    // fail here.
    ASSERT_EQ(queries.size(), 200u) << "missing data/misspellings/codespell-2000.tsv";
    std::string error;
    // Maps each query to the line numbers of the words within distance one, found without the edit
    // dictionary, so an error in the recall cannot hide in the expectation.
    const std::map<std::string, std::set<unsigned>> expected =
        qv_words_within_one(kWords, queries, dir_, &error);
    ASSERT_TRUE(error.empty()) << error;
    ASSERT_GT(expected.size(), 100u);  // some misspellings are further from every word
    size_t total = 0;
    const size_t found =
        qv_expect_lines_found(expected, [&](const char* q) { return qv_lookup(*method_, q, DastOptions::APPROX); }, &total);
    // The check goes one way: each expected line must be recalled, while further candidates at a
    // greater distance are allowed.
    EXPECT_EQ(found, total);
}

TEST_F(EditMethodTest, ExactDetectionAndEmptyDictionary) {
    // Exact: wildcard lookup at 255 whatever the options say.
    std::map<unsigned, int> exact = qv_lookup(*method_, "house", DastOptions::EXACT);
    // Without this guard the loops over exact would pass on an empty result.
    ASSERT_FALSE(exact.empty());
    for (auto& [i, q] : exact) EXPECT_EQ(q, 255);
    std::map<unsigned, int> wild = qv_lookup(*method_, "hous*", DastOptions::EXACT);
    // The pattern also covers longer words that begin the same way, so it must give more infos and
    // still hold those of the plain word.
    EXPECT_GT(wild.size(), exact.size());
    for (auto& [i, q] : exact) EXPECT_TRUE(wild.count(i));
    // Modes empty and detect3 (EXTEND / LONG).
    std::unique_ptr<TeraScanGraph> emptyMode(
        method_->lookup("house", DastOptions::EMPTY, AceReporter::null()));
    // The scan returns null for this mode before it looks at the dictionary.
    EXPECT_EQ(emptyMode, nullptr);
    std::unique_ptr<TeraScanGraph> d3(method_->lookup("hous", DastOptions::DETECT0 + 3, AceReporter::null()));
    EXPECT_NE(d3, nullptr);
    // A one-word detection graph has no nodes; two words give edges.
    std::unique_ptr<TeraScanGraph> one(method_->lookup("house", DastOptions::FS_DETECT, AceReporter::null()));
    ASSERT_NE(one, nullptr);
    // With a single word, detect returns its new graph before the dictionary is scanned: a valid
    // graph without nodes, as opposed to the null of a failure.
    EXPECT_EQ(one->num_nodes, 0);
    std::unique_ptr<TeraScanGraph> two(
        method_->lookup("house boat", DastOptions::FS_DETECT, AceReporter::null()));
    ASSERT_NE(two, nullptr);
    // Two words have three boundaries, before, between and after them, and each is a node.
    EXPECT_EQ(two->num_nodes, 3);
    EXPECT_FALSE(qv_graph_infos(two.get()).empty());
    // The compare query of a wildcard query with allow_wildcards.
    std::unique_ptr<DimeEditMethod> wildcards(new DimeEditMethod);
    // No dictionary is built here: a compare query needs the map set by this call but no entries.
    ASSERT_EQ(wildcards->configure_build_options("", qv_ascii_glob_map()), 0);
    ASSERT_EQ(wildcards->configure_recall_options("-allow_wildcards"), 0);
    // The star, allow_wildcards and an unset no_glob together make eval choose the wildcard
    // comparison; without the option the query would be compared under the approximate mode.
    TeraQuery* q = wildcards->eval(DastOptions::APPROX, "ho*e", nullptr);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->eval("house"), 255);
    // The query is reference counted, so it is given back with release and not deleted.
    q->release();

    // An empty dictionary gives null with the check report.
    DimeEditMethod empty;
    ASSERT_EQ(empty.configure_build_options("", qv_ascii_glob_map()), 0);
    WordListReader none(std::vector<std::string>{});
    // Building from no strings succeeds; it is the later lookup that yields null, because scan
    // finds nothing to search and no instant entries to search instead.
    ASSERT_EQ(empty.make(&none, 0, AceReporter::null(), "none.tera"), 0);
    std::unique_ptr<TeraScanGraph> nothing(empty.lookup("house", DastOptions::APPROX, AceReporter::null()));
    EXPECT_EQ(nothing, nullptr);
    EXPECT_TRUE(defaults_.has("result = scan(mode, query, rep)"));
}

TEST_F(EditMethodTest, StoredBlockRoundTripsAndRefusesAWrongRecallMagic) {
    // A word of the list, two misspellings and a pattern, so that exact, approximate and wildcard
    // recall are all compared.
    const char* queries[] = {"house", "inalid", "behaviro", "hous*"};
    dime_test_each_read<DimeEditMethod>(stored(), [&](DimeEditMethod* back, [[maybe_unused]] bool mapped) {
        EXPECT_EQ(back->get_index_flags(), method_->get_index_flags());
        EXPECT_EQ(back->get_build_flags(), method_->get_build_flags());
        EXPECT_EQ(back->get_filter(), method_->get_filter());
        EXPECT_EQ(back->get_refine(), method_->get_refine());
        // Settings are derived from the stored recall options, so comparing them for each call
        // mode shows an option that was lost or changed on the way through the file.
        for (int call = 0; call < DastOptions::NUM_CALLS; ++call) {
            DimeEditCallSettings a = back->get_recall_options().settings(call);
            DimeEditCallSettings b = method_->get_recall_options().settings(call);
            EXPECT_EQ(std::vector<int>({a.mode, a.model, a.min_value, a.max_dist, a.num_cands, a.transpose}),
                      std::vector<int>({b.mode, b.model, b.min_value, b.max_dist, b.num_cands, b.transpose}));
        }
        // Twelve lookups for each way of reading; infos and qualities must both agree with those
        // of the method that was stored.
        for (const char* q : queries)
            for (int mode : {DastOptions::EXACT, DastOptions::APPROX, DastOptions::COMPLETE})
                EXPECT_EQ(qv_lookup(*back, q, mode), qv_lookup(*method_, q, mode)) << q << " " << mode;
    });
    // The same bytes with another recall magic.
    std::string bytes = read_file(stored());
    const int32_t magic = ace_str_to_magic("EDROP");
    size_t at = std::string::npos;
    // Steps of four bytes follow the integers of the block. The loop does not stop at a match, so
    // the last one counts, which fits a recall block that save writes at the end.
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
        if (std::memcmp(bytes.data() + i, &magic, 4) == 0) at = i;
    ASSERT_NE(at, std::string::npos);
    const int32_t other = ace_str_to_magic("EDRXP");
    // Four bytes replace four, so everything else keeps its place and only the check of this magic
    // can fail.
    std::memcpy(&bytes[at], &other, 4);
    const std::string broken = path("broken.bin");
    write_file(broken, bytes);
    AceFile in;
    EXPECT_EQ(load(broken, false, &in), nullptr);
    EXPECT_TRUE(defaults_.has("version = file->get_magic(\"EDROP\")"));
    // The failure is reported twice, first by the recall options and then by the method that was
    // reading them.
    EXPECT_TRUE(defaults_.has("recallOpts.read(file)"));
}

TEST_F(EditMethodTest, InstantUpdateAcrossProcesses) {
    // Enabling needs an extension, whereas disabling succeeds without one.
    DimeEditMethod bare;
    EXPECT_EQ(bare.set_instant_enabled(true), -1);
    EXPECT_TRUE(defaults_.has("Edit method has no instant extension.\n"));
    EXPECT_EQ(bare.set_instant_enabled(false), 0);

    AceFile in;
    std::unique_ptr<DastBaseMethod> m = load(stored(), false, &in);
    ASSERT_NE(m, nullptr);
    const std::string arena = path("instant");
    // It has to lie above the line numbers of the list, because show takes any base id from here
    // on for an instant one while instant updates are enabled.
    static constexpr unsigned kFirst = 300000;
    // The lowest info of the word; 0 can stand for not found because line numbers start at 1.
    const unsigned houseInfo = [] {
        std::map<unsigned, int> e = qv_lookup(*method_, "house", DastOptions::EXACT);
        return e.empty() ? 0u : e.begin()->first;
    }();
    ASSERT_NE(houseInfo, 0u);
    {
        AceFileMapMem mem(arena.c_str(), 1u << 16);
        // Nothing is stored in the arena yet, so the shared items are created here, while the
        // child process below attaches to them.
        ASSERT_EQ(mem.existing, 0u);
        ASSERT_EQ(dime_test_open_instant(*m, &mem, kFirst, 0), "");
        DimeEditMethodExt* ext = dynamic_cast<DimeEditMethod*>(m.get())->get_extension();
        // A stored string takes the base id without an instant entry.
        EXPECT_EQ(m->add_instant_item(kFirst, "house", nullptr), static_cast<int>(kFirst));
        // The dictionary already has the string, so only the extension's lists of base ids grew.
        EXPECT_EQ(ext->instEdit.num_entries(), 0u);
        // A new string becomes an instant entry.
        EXPECT_EQ(m->add_instant_item(kFirst + 1, "qwertzuiop", nullptr), static_cast<int>(kFirst + 1));
        EXPECT_EQ(ext->instEdit.num_entries(), 1u);
        std::map<unsigned, int> house = qv_lookup(*m, "house", DastOptions::APPROX);
        // The instant base id and the original info hang on the same entry, so both come with its
        // quality.
        EXPECT_EQ(house[kFirst], 255);
        EXPECT_EQ(house[houseInfo], 255);
        // One letter too many: this query reaches the instant entry by approximate recall, not by
        // an exact match.
        EXPECT_TRUE(qv_lookup(*m, "qwertzuiopx", DastOptions::APPROX).count(kFirst + 1));
        AceAttach lat;
        EXPECT_STREQ(m->show(kFirst, &lat), "house");
        EXPECT_STREQ(m->show(kFirst + 1, &lat), "qwertzuiop");
        // This base id was never added, so the reverse list has no entry for it.
        EXPECT_EQ(m->show(kFirst + 2, &lat), nullptr);
        // Detection merges the instant graph's edges, resolved to base ids.
        std::unique_ptr<TeraScanGraph> detected(
            m->lookup("qwertzuiop house", DastOptions::FS_DETECT, nullptr));
        ASSERT_NE(detected, nullptr);
        // Merging brings in entries that are not yet resolved; detect clears the state and
        // resolves the whole graph again, against both the dictionary's infos and the instant
        // ones.
        EXPECT_TRUE(detected->state & TeraScanGraph::STATE_RESOLVED);
        std::map<unsigned, int> both = qv_graph_infos(detected.get());
        EXPECT_TRUE(both.count(kFirst));
        EXPECT_TRUE(both.count(kFirst + 1));
        EXPECT_TRUE(both.count(houseInfo));

        const std::string file = stored();
        // Failed expectations in a child process would not reach this one, so each step returns
        // its own code, and the value of rc tells which step went wrong.
        int rc = in_child([file, arena]() -> int {
            AceFileMapMem shared(arena.c_str(), 1u << 16);
            AceFile input;
            // The child maps the stored file while the parent read it as a stream; the entry
            // numbers in the arena must fit both.
            std::unique_ptr<DastBaseMethod> reader = load(file, true, &input);
            if (!reader) return 1;
            if (const int step = dime_test_join_instant(*reader, &shared, kFirst, 0)) return step;
            if (!qv_lookup(*reader, "house", DastOptions::APPROX).count(kFirst)) return 5;
            if (!qv_lookup(*reader, "qwertzuiopx", DastOptions::APPROX).count(kFirst + 1)) return 6;
            AceAttach lat;
            const char* a = reader->show(kFirst, &lat);
            const char* b = reader->show(kFirst + 1, &lat);
            // The null checks come first, since strcmp may not be given a null pointer.
            if (!a || std::strcmp(a, "house") || !b || std::strcmp(b, "qwertzuiop")) return 7;
            return 0;
        });
        EXPECT_EQ(rc, 0);

        // Lower base ids are hidden by the limit.
        ASSERT_EQ(m->set_from_limit(kFirst + 1), 0);
        house = qv_lookup(*m, "house", DastOptions::APPROX);
        // The limit is the second base id: the first one falls below it and disappears, the second
        // is still visible, and the info from the dictionary itself is not affected.
        EXPECT_FALSE(house.count(kFirst));
        EXPECT_TRUE(house.count(houseInfo));
        EXPECT_TRUE(qv_lookup(*m, "qwertzuiopx", DastOptions::APPROX).count(kFirst + 1));
        // Snapshot cells: the instant dictionary's six, then infoHandle's two.
        EXPECT_EQ(m->snapshot_size(), 8u);
        // The method was declared outside this block and mem inside it, so without the reset the
        // extension would outlive the arena it works on.
        m.reset();
    }
}

}  // namespace
