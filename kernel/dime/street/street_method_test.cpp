// The street method: options, build, stored form and recall over seeded
// streets of the system word list.
#include "dime/street/street_method.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ace/core/options.h"
#include "ace/core/reporter.h"
#include "ace/core/test_support.h"
#include "ace/instant/file_map_mem.h"
#include "ace/io/test_damage.h"
#include "dast/method/dast_options.h"
#include "dime/street/street_detector.h"
#include "dime/words/words_test_support.h"
#include "tera/list/reader.h"
#include "tera/result/query.h"
#include "tera/result/scan_graph.h"

namespace {

// The temporary stream closes at the end of the statement, so the text is on disk when the call
// returns. An existing file is truncated, which lets a test replace the grammar that StreetFiles
// wrote.
void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

// A temporary directory with an affix file, a grammar (stem with or without
// a suffix) and an affix alias file (St/Street, Rd/Road).
class StreetFiles {
  public:
    // The process id in the name keeps test processes that run side by side apart. Within one
    // process the name is the same each time, so only one StreetFiles may be alive at once: the
    // destructor removes the whole directory.
    StreetFiles() {
        dir = testing::TempDir() + "street_method_" + std::to_string(getpid());
        std::filesystem::create_directories(dir);
        write_file(dir + "/affixes", "# suffixes\nStreet\nSt\nRoad\nRd\nAvenue\nLane\n");
        write_file(dir + "/grammar", "STEM AFFIX\nSTEM STEM AFFIX\nSTEM\nSTEM STEM\n");
        write_file(dir + "/affix_alias", "Street\tSt\nRoad\tRd\n");
    }
    ~StreetFiles() { std::filesystem::remove_all(dir); }
    // The paths go unquoted into a blank-separated option string. extra comes last and carries the
    // options a single test adds.
    std::string options(const std::string& extra = "") const {
        return "-affix_file " + dir + "/affixes -grammar_file " + dir + "/grammar -affix_alias_file " + dir +
               "/affix_alias " + extra;
    }
    std::string dir;
};

// Runs the steps in their required order: build options, make over the entries, then recall
// options. Any failing step gives null, so callers assert the pointer first. entries is a copy
// that is moved into the reader, so a caller's own list stays usable for later checks.
std::unique_ptr<DimeStreetMethod> build(const StreetFiles& files,
                                        std::vector<std::pair<std::string, unsigned>> entries,
                                        const std::string& extra = "") {
    auto m = std::make_unique<DimeStreetMethod>();
    if (m->configure_build_options(files.options(extra).c_str(), nullptr) < 0) return nullptr;
    TeraListReader reader(std::move(entries));
    if (m->make(&reader, 0, AceReporter::null(), nullptr) < 0) return nullptr;
    // Lowers the minimum from the default 190 to 100, so that weaker candidates show up in the
    // results too. A test that depends on the default has to set it again.
    if (m->configure_recall_options("-min_value 100") < 0) return nullptr;
    return m;
}

// The entry ids of a lookup, best first (ties by id).
std::vector<unsigned> ranked(DimeStreetMethod& m, const char* query, int mode = DastOptions::APPROX) {
    std::map<unsigned, int> infos = qv_lookup(m, query, mode);
    std::vector<std::pair<int, unsigned>> order;
    // Qualities are negated so that the ascending sort puts the best first while equal ones stay
    // in id order: entry 1 with 255 and entry 0 with 210 become (-255, 1) and (-210, 0), which
    // gives {1, 0}.
    for (auto [id, q] : infos) order.emplace_back(-q, id);
    std::sort(order.begin(), order.end());
    std::vector<unsigned> out;
    for (auto [q, id] : order) out.push_back(id);
    return out;
}

TEST(StreetMethodOptions, BuildOptionsAndLegacyPenalties) {
    DimeStreetMethod m;
    ASSERT_EQ(m.configure_build_options("", nullptr), 0);
    EXPECT_EQ(m.skipPenalty, 20);
    EXPECT_EQ(m.abbrevPenalty, 10);
    EXPECT_EQ(m.skipStepPenalty, 20);
    EXPECT_EQ(m.abbrevStepPenalty, 10);
    EXPECT_EQ(m.affixAliasFile, nullptr);
    // Each of these two options sets a pair: the penalty itself and its step penalty. Both members
    // of a pair are checked because they can also differ.
    ASSERT_EQ(m.configure_build_options("-alias_skip_penalty 5 -alias_abbrev_penalty 7", nullptr), 0);
    EXPECT_EQ(m.skipPenalty, 5);
    EXPECT_EQ(m.skipStepPenalty, 5);
    EXPECT_EQ(m.abbrevPenalty, 7);
    EXPECT_EQ(m.abbrevStepPenalty, 7);
    EXPECT_LT(m.configure_build_options("-no_such_option 1", nullptr), 0);

    // Recall options are accepted before anything is built. Each call starts from the defaults, so
    // min_value, not named here, reads 190.
    ASSERT_EQ(m.configure_recall_options("-affix_weight 30 -max_edits 2"), 0);
    EXPECT_EQ(m.get_recall_options().affix_weight, 30);
    EXPECT_EQ(m.get_recall_options().max_edits, 2);
    EXPECT_EQ(m.get_recall_options().primaryOptions.min_value, 190);
    // No extension has been opened on this method, so switching instant on must fail.
    EXPECT_LT(m.set_instant_enabled(true), 0);
    EXPECT_EQ(m.lookup(nullptr, DastOptions::APPROX, nullptr), nullptr);
    for (int mode : {DastOptions::NOOP, DastOptions::EMPTY, DastOptions::ARRAYOP})
        EXPECT_EQ(m.lookup("Oak", mode, nullptr), nullptr) << mode;
}

// The minimum is what the stem must reach when the affix is as good as max_qual. With 190, weight
// 20 and quality 255: (190 * 100 - 20 * 255) / 80 = 13900 / 80 = 173.75, cut to 173.
TEST(StreetMethodRecall, StemMinimum) {
    EXPECT_EQ(DimeStreetMethod::stem_minimum(190, 20, 255), 173);
    // At weight 100 the stem's share is 0 and would be the divisor, so the plain minimum comes
    // back instead.
    EXPECT_EQ(DimeStreetMethod::stem_minimum(190, 100, 255), 190);
    // Without any affix quality the weights are left out. The formula would give 19000 / 80 = 237
    // and drop streets that have no affix to make up the difference.
    EXPECT_EQ(DimeStreetMethod::stem_minimum(190, 20, 0), 190);
    // Here the affix alone exceeds the minimum: 10000 - 90 * 255 = -12950, and the negative result
    // is held at 0.
    EXPECT_EQ(DimeStreetMethod::stem_minimum(100, 90, 255), 0);
}

TEST(StreetMethodBuild, IdsNamesAndAliasMaps) {
    StreetFiles files;
    // Ids 0, 1, 5: the gap reads "".
    auto m = build(files, {{"Oak Street", 0}, {"Elm Rd", 1}, {"Abbey Lane", 5}});
    ASSERT_TRUE(m);
    // The count is the highest id plus one, not the number of entries read: three entries with top
    // id 5 give 6.
    EXPECT_EQ(m->get_num_base_ids(), 6u);
    AceAttach lat;
    for (unsigned id : {2u, 3u, 4u}) EXPECT_STREQ(m->show(id, &lat), "") << id;
    EXPECT_STREQ(m->show(5, &lat), "Abbey Lane");
    // A gap inside the range reads as an empty name, while an id at or past numBaseIds gives null.
    // Callers can tell the two apart.
    EXPECT_EQ(m->show(6, &lat), nullptr);
    // 15 is 1 + 2 + 4 + 8, so the affix and stem maps and both reverse maps are present, even
    // though no stem here has two words.
    EXPECT_EQ(m->alias_bits(), 15);
    // The first stem and affix in sorted order keep ids of their own.
    EXPECT_STREQ(m->get_stem_string(m->get_stem_id(5), &lat), "Abbey");
    // Abbey sorts before Elm and Oak, so it is the stem that would collide with the reserved id 0
    // if the empty string had no line of its own.
    EXPECT_GT(m->get_stem_id(5), 0);
    EXPECT_STREQ(m->get_affix_string(m->get_affix_id(5), &lat), "Lane");
    EXPECT_GT(m->get_affix_id(1), 0);
    // The affix is stored as the entry spells it. Rd is not turned into Road; the two meet only
    // through the alias maps at recall.
    EXPECT_STREQ(m->get_affix_string(m->get_affix_id(1), &lat), "Rd");
    // A gap has no affix and reports -1, not the reserved id 0, since has_no_affix tests for a
    // negative id.
    EXPECT_EQ(m->get_affix_id(2), -1);

    // Ids read out of order keep every name.
    auto o = build(files, {{"Cedar Road", 3}, {"Pine St", 1}, {"Birch Avenue", 5}});
    ASSERT_TRUE(o);
    EXPECT_STREQ(o->show(3, &lat), "Cedar Road");
    EXPECT_STREQ(o->show(1, &lat), "Pine St");
    EXPECT_STREQ(o->show(5, &lat), "Birch Avenue");
}

TEST(StreetMethodBuild, SkipPenaltyOffMakesNoSkipAliases) {
    StreetFiles files;
    auto with = build(files, {{"Saint Mary Street", 0}});
    // 255 is the whole quality range, and a penalty that high makes the build leave out the alias
    // altogether rather than store one.
    auto without = build(files, {{"Saint Mary Street", 0}}, "-skip_penalty 255 -abbrev_penalty 255");
    ASSERT_TRUE(with && without);
    // Stem ids are line numbers in each method's own stemStrings, so the id has to be asked of
    // each build separately.
    const int sw = with->get_stem_id(0), so = without->get_stem_id(0);
    EXPECT_GT(with->get_stem_aliases(sw).count, 0u);
    EXPECT_EQ(without->get_stem_aliases(so).count, 0u);
    EXPECT_EQ(without->stemStrings.count, 2u);  // "" and the stem itself
}

TEST(StreetMethodStored, StreamAndMappedReadGiveEqualLookups) {
    StreetFiles files;
    // Id 3 is left out on purpose: the gap has to survive saving and loading, which the count of 5
    // below confirms.
    auto m = build(files, {{"Oak Street", 0}, {"Elm Rd", 1}, {"Abbey Lane", 2}, {"Mill Road", 4}});
    ASSERT_TRUE(m);
    const std::string path = files.dir + "/street.bin";
    ASSERT_EQ(qv_save_method(*m, path), 0);
    for (bool mapped : {false, true}) {
        // Declared before the method so that it is destroyed after it. In the mapped case the
        // method may still point into the file's bytes.
        AceFile in;
        std::unique_ptr<DastBaseMethod> r = qv_load_method(path, mapped, &in);
        ASSERT_TRUE(r) << mapped;
        auto* s = dynamic_cast<DimeStreetMethod*>(r.get());
        ASSERT_TRUE(s);
        EXPECT_EQ(s->get_num_base_ids(), 5u);
        EXPECT_EQ(s->alias_bits(), 15);
        // The queries cover an exact name, two affix aliases, a misspelt stem and a street asked
        // for without its suffix. Whole id-to-quality maps are compared, so a changed score fails
        // as much as a missing entry.
        for (const char* q : {"Oak Street", "Oak St", "Mill Rd", "Abey Lane", "Elm"})
            EXPECT_EQ(qv_lookup(*s, q, DastOptions::APPROX), qv_lookup(*m, q, DastOptions::APPROX))
                << q << " mapped " << mapped;
    }
}

TEST(StreetMethodRecall, SmallCases) {
    StreetFiles files;
    auto m = build(files, {{"Oak Street", 0}, {"Elm", 1}, {"Mill Road", 2}, {"Saint Mary Street", 3}});
    ASSERT_TRUE(m);
    // A street without affix, queried by its name.
    EXPECT_EQ(qv_lookup(*m, "Elm", DastOptions::APPROX)[1], 255);
    std::vector<unsigned> r = ranked(*m, "Oak St");
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0], 0u);
    // Streets sharing a stem are told apart by their affix.
    auto shared = build(files, {{"Oak Street", 0}, {"Oak Road", 1}});
    ASSERT_TRUE(shared);
    // Both ids are expected, not just the winner. The stem alone brings 80 percent of 255, that is
    // 204, so the street with the other affix ranks lower but stays above the minimum of 100.
    EXPECT_EQ(ranked(*shared, "Oak Road"), (std::vector<unsigned>{1, 0}));
    EXPECT_EQ(ranked(*shared, "Oak St"), (std::vector<unsigned>{0, 1}));
    r = ranked(*m, "Mill Rd");
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0], 2u);
    // Without its first stem, through a skip alias.
    r = ranked(*m, "Mary Street");
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0], 3u);
}

// 20,000 streets of one or two dictionary words and a suffix.
TEST(StreetMethodRecall, SeededStreetsOfTheWordList) {
    std::ifstream words("/usr/share/dict/american-english");
    ASSERT_TRUE(words) << "missing word list (package wamerican)";
    std::vector<std::string> pool;
    for (std::string w; std::getline(words, w);) {
        // Keeps plain lower-case words of 3 to 10 letters. This drops capitalised names and
        // possessives with an apostrophe, and the capitalising step below relies on the first
        // letter being a to z.
        bool plain = w.size() >= 3 && w.size() <= 10;
        for (char c : w) plain = plain && c >= 'a' && c <= 'z';
        if (plain) pool.push_back(w);
    }
    ASSERT_GT(pool.size(), 20000u);
    // The seed is fixed and the numbers are reduced with % instead of a library distribution, so
    // the same word list gives the same streets with any standard library.
    std::mt19937 rng(68);
    const char* suffixes[] = {"Street", "St", "Road", "Rd", "Avenue", "Lane"};
    std::vector<std::pair<std::string, unsigned>> entries;
    std::set<std::string> seen;
    std::vector<std::string> stemOf;
    while (entries.size() < 20000) {
        std::string a = pool[rng() % pool.size()];
        a[0] = static_cast<char>(a[0] - 'a' + 'A');
        std::string stem = a;
        if (rng() % 3 == 0) {
            std::string b = pool[rng() % pool.size()];
            b[0] = static_cast<char>(b[0] - 'a' + 'A');
            stem += " " + b;
        }
        const std::string name = stem + " " + suffixes[rng() % 6];
        // Duplicates are judged by stem, not by full name, so two streets never differ in their
        // suffix alone and each sampled stem belongs to exactly one entry.
        if (!seen.insert(stem).second) continue;
        stemOf.push_back(stem);
        // The id is the list's size before the insertion. Together with the push to stemOf this
        // keeps stemOf[i], entries[i] and id i the same street, which the search below relies on
        // when it looks for i.
        entries.emplace_back(name, static_cast<unsigned>(entries.size()));
    }
    StreetFiles files;
    auto m = build(files, entries);
    ASSERT_TRUE(m);
    // One edit in a stem of six letters or more: found in the first five.
    int tried = 0, found = 0;
    // A step of 97 spreads the samples over the list: at most 207 entries are visited, and
    // two-word or short stems are passed over without counting as tried.
    for (size_t i = 0; i < entries.size() && tried < 100; i += 97) {
        const std::string& stem = stemOf[i];
        if (stem.find(' ') != std::string::npos || stem.size() < 6) continue;
        std::string typo = stem;
        // Replaces the fourth letter, so Wariest becomes Warxest. A letter that is already x
        // becomes y, which makes it exactly one edit in every case.
        typo[3] = typo[3] == 'x' ? 'y' : 'x';
        // Skips the stem and the blank after it: for "Wariest Street" the cut is at 7 + 1 = 8,
        // leaving "Street".
        const std::string suffix = entries[i].first.substr(stem.size() + 1);
        const std::vector<unsigned> r = ranked(*m, (typo + " " + suffix).c_str());
        ++tried;
        // The end of the search is capped at the list's length, since a lookup may return fewer
        // than five entries.
        if (std::find(r.begin(), r.begin() + std::min<size_t>(5, r.size()), i) !=
            r.begin() + std::min<size_t>(5, r.size()))
            ++found;
    }
    // Guards the percentage below against resting on a handful of samples.
    ASSERT_GT(tried, 20);
    std::printf("one-edit stems found in the first five: %d of %d\n", found, tried);
    // Compares by cross-multiplying, which avoids rounding: of 100 tried, 95 must be found.
    EXPECT_GE(found * 100, tried * 95) << found << " of " << tried;
}

}  // namespace

namespace {

// The rating the method's compare query gives entry id for q (-2: no query).
int query_rate(DimeStreetMethod& m, int mode, const char* q, unsigned id) {
    TeraQuery* query = m.eval(mode, q, nullptr);
    EXPECT_TRUE(query) << q;
    // EXPECT_TRUE records the failure but does not stop, so the null case has to leave here. -2
    // stays distinct from the -1 that eval_id gives for an entry without stem.
    if (!query) return -2;
    const int v = query->eval_id(static_cast<int>(id));
    // The rating is read first because the query must not be used after its release.
    query->release();
    return v;
}

// The compare query's cases: a name without affix, W 100, a one-character
// query, an entry without stem, and the exact query.
TEST(StreetQuery, RatesEntriesByStemAndAffix) {
    StreetFiles files;
    auto m = build(files, {{"Elm", 0}, {"Oak Street", 1}, {"Mill Rd", 2}});
    ASSERT_TRUE(m);
    auto rate = [&](int mode, const char* q, unsigned id) { return query_rate(*m, mode, q, id); };
    EXPECT_EQ(rate(DastOptions::APPROX, "Elm", 0), 255);
    EXPECT_EQ(rate(DastOptions::APPROX, "Oak Street", 1), 255);
    EXPECT_GE(rate(DastOptions::APPROX, "Oak St", 1), 200);
    EXPECT_LT(rate(DastOptions::APPROX, "Mill Rd", 1), rate(DastOptions::APPROX, "Mill Rd", 2));
    // Id 7 lies past the three entries and rates -1, whereas an entry that exists but does not
    // match rates 0, as the misspelt exact query below shows.
    EXPECT_EQ(rate(DastOptions::APPROX, "Oak Street", 7), -1);  // no stem
    EXPECT_GE(rate(DastOptions::APPROX, "O", 1), 0);            // one character: no tail
    EXPECT_EQ(rate(DastOptions::EXACT, "Elm", 0), 255);
    EXPECT_EQ(rate(DastOptions::EXACT, "Oak Stret", 1), 0);
    // With W 100 the stem part gives nothing: only the affix counts.
    ASSERT_EQ(m->configure_recall_options("-affix_weight 100"), 0);
    EXPECT_EQ(rate(DastOptions::APPROX, "Mill Rd", 2), 255);
    EXPECT_EQ(rate(DastOptions::APPROX, "Oak Street", 1), 255);
}

// Text that a stem covers costs nothing: an exact name rates at the top
// whatever the length of its stem, and one edit in a long stem stays above
// the default minimum.
TEST(StreetQuery, ExactNamesRateAtTheTopForEveryStemLength) {
    StreetFiles files;
    // The stems run from 3 to 22 letters and include one of two words and one street without
    // affix.
    const std::vector<std::pair<std::string, unsigned>> names = {{"Elm", 0},
                                                                 {"Oak Street", 1},
                                                                 {"Intact Avenue", 2},
                                                                 {"Wariest Street", 3},
                                                                 {"Semiconductors Lane", 4},
                                                                 {"Counterrevolutionaries Road", 5},
                                                                 {"Saint Mary Street", 6}};
    auto m = build(files, names);
    ASSERT_TRUE(m);
    // Undoes the lower minimum of build(), so that the results below have to pass at the default.
    ASSERT_EQ(m->configure_recall_options("-min_value 190"), 0);
    auto rate = [&](int mode, const char* q, unsigned id) { return query_rate(*m, mode, q, id); };
    for (const auto& [name, id] : names) {
        for (int mode : {DastOptions::APPROX, DastOptions::EXACT}) {
            // Lookup and compare query are separate ways to a score, and both have to reach 255 in
            // both modes.
            EXPECT_EQ(qv_lookup(*m, name.c_str(), mode)[id], 255) << name << " mode " << mode;
            EXPECT_EQ(rate(mode, name.c_str(), id), 255) << name << " mode " << mode;
        }
    }
    const int typo = qv_lookup(*m, "Semiconductxrs Lane", DastOptions::APPROX)[4];
    // The bounds are strict on both sides: 255 would mean the edit cost nothing, and an entry that
    // was dropped would read 0.
    EXPECT_GT(typo, 190);
    EXPECT_LT(typo, 255);
    const int query_typo = rate(DastOptions::APPROX, "Semiconductxrs Lane", 4);
    EXPECT_GT(query_typo, 190);
    EXPECT_LT(query_typo, 255);
}

// Exact mode with a grammar of prefixes only keeps affix edges at node 0.
TEST(StreetRecall, ExactPrefixEdgesStartAtTheFirstNode) {
    StreetFiles files;
    // The grammar must be replaced before build() runs, since the method takes its affix position
    // from it.
    write_file(files.dir + "/grammar", "AFFIX STEM\nSTEM\n");
    auto m = build(files, {{"Street Oak", 0}});
    ASSERT_TRUE(m);
    EXPECT_EQ(m->affix_pos(), 1);
    // Street stands at both ends of the query. Only the first may give an edge, because this
    // grammar allows an affix in front of the stem and not behind it.
    TeraScanGraph graph(TeraScanGraph::NO_ALIAS_STRINGS, "Street Oak Street", 170, 250, 255,
                        DimeStreetMethod::AFFIX);
    // Position 1 asks for prefixes, and 0 edits without completion is the exact case.
    ASSERT_EQ(m->scan_affixes(&graph, 1, 0, false), 0);
    int edges = 0;
    for (int i = 0; i < graph.num_nodes; ++i)
        for (const TeraScanGraph::Edge* e = graph.nodes[i].edges; e; e = e->next) {
            EXPECT_EQ(i, 0);
            ++edges;
        }
    // The count shows that an edge was really made; without it the loop would also pass on an
    // empty graph.
    EXPECT_EQ(edges, 1);
}

// Completion with a suffix grammar: the tail of the query still being typed
// gets an affix edge to the last node from the suffixes it begins, and the
// street is found through it.
TEST(StreetRecall, CompletionAddsCompletingSuffixEdges) {
    StreetFiles files;
    auto m = build(files, {{"Oak Street", 0}, {"Elm Road", 1}, {"Mill Lane", 2}});
    ASSERT_TRUE(m);
    // The scan below is called with position 2, so the grammar has to be one with suffixes only.
    ASSERT_EQ(m->affix_pos(), 2);
    struct Case {
        const char* query;
        int start;  // the byte position of the edge to the last node; -1: no edge
    };
    // In "Oak Stre" the tail starts at byte 4, after three letters and a blank, and Street begins
    // with it. Qx begins no suffix, even with the one edit allowed.
    for (const Case& c : {Case{"Oak Stre", 4}, Case{"Elm Ro", 4}, Case{"Oak Qx", -1}}) {
        TeraScanGraph graph(TeraScanGraph::NO_ALIAS_STRINGS, c.query, 170, 250, 255, DimeStreetMethod::AFFIX);
        ASSERT_EQ(m->scan_affixes(&graph, 2, 1, true), 0) << c.query;
        int start = -1;
        for (int i = 0; i < graph.num_nodes; ++i)
            for (const TeraScanGraph::Edge* e = graph.nodes[i].edges; e; e = e->next)
                if (e->tag == DimeStreetMethod::AFFIX && e->target == graph.num_nodes - 1 && e->result &&
                    e->result->num_cands() > 0)
                    start = graph.nodes[i].position;
        EXPECT_EQ(start, c.start) << c.query;
    }
    // The same query through the whole recall: the completing edge must lead to the entry, not
    // just exist in the graph.
    std::vector<unsigned> r = ranked(*m, "Oak Stre", DastOptions::COMPLETE);
    ASSERT_FALSE(r.empty());
    EXPECT_EQ(r[0], 0u);
}

}  // namespace

namespace {

// A damaged "MSTR2" payload is refused (numBaseIds and every count checked
// against the bytes left), and whatever is accepted can be searched.
TEST(StreetMethodStored, DamageIsRefused) {
    StreetFiles files;
    auto m = build(files, {{"Oak Street", 0}, {"Mill Rd", 1}, {"Saint Mary Street", 3}});
    ASSERT_TRUE(m);
    int accepted = 0;
    ace_expect_damage_refused("street method", ace_stored_bytes([&](AceFile* f) { m->save(f); }),
                              [&](AceFile* file) {
                                  // A fresh method for each damaged copy, so nothing left by a
                                  // refused read can affect the next one.
                                  DimeStreetMethod back;
                                  const int rc = back.read(file);
                                  if (rc < 0) return rc;
                                  AceAttach lat;
                                  // Only the first of every eight accepted copies is searched,
                                  // which keeps the run short. The accessors below are called for
                                  // each accepted copy.
                                  if ((accepted++ & 7) == 0)
                                      for (const char* q : {"Oak St", "Mary Street"})
                                          qv_lookup(back, q, DastOptions::APPROX);
                                  // The undamaged data holds ids 0 to 3, so id 4 asks past the
                                  // end. The id getters may then return -1, which goes straight on
                                  // to the string getters.
                                  for (unsigned id = 0; id < 5; ++id) {
                                      back.show(id, &lat);
                                      back.get_stem_string(back.get_stem_id(id), &lat);
                                      back.get_affix_string(back.get_affix_id(id), &lat);
                                  }
                                  return rc;
                              });
}

}  // namespace

namespace {

TEST(StreetDetector, WindowsAndCompletion) {
    // A window covers 60 positions and the next starts 59 further on, so neighbours share one. Two
    // windows reach 59 + 60 = 119; at 120 a third is needed, starting at 118.
    EXPECT_EQ(StreetDetector::window_starts(60), (std::vector<int>{0}));
    EXPECT_EQ(StreetDetector::window_starts(61), (std::vector<int>{0, 59}));
    EXPECT_EQ(StreetDetector::window_starts(119), (std::vector<int>{0, 59}));
    EXPECT_EQ(StreetDetector::window_starts(120), (std::vector<int>{0, 59, 118}));
    EXPECT_EQ(StreetDetector::split_options(false), 0x20u);
    // Completion adds the bit 0x80 to the 0x20 used in both cases.
    EXPECT_EQ(StreetDetector::split_options(true), 0xA0u);
}

// A street among 200 words of free text: one edge over its words.
TEST(StreetDetector, StreetInsideFreeText) {
    StreetFiles files;
    auto m = build(files, {{"Oak Street", 0}, {"Mill Road", 1}, {"Elm", 2}});
    ASSERT_TRUE(m);
    std::string query;
    const char* filler[] = {"quick", "brown", "foxes", "jumped", "over", "lazy", "dogs", "today"};
    for (int i = 0; i < 100; ++i) query += std::string(filler[i % 8]) + " ";
    // Each filler word before the street ends in a blank, so the size at this point is the byte
    // where Mill starts.
    const size_t start = query.size();
    query += "Mill Road";
    const size_t end = query.size();
    for (int i = 0; i < 100; ++i) query += std::string(" ") + filler[(i + 3) % 8];
    for (int mode : {DastOptions::FS_DETECT, DastOptions::FS_COMPLETE}) {
        // The graph returned by lookup belongs to the caller, hence the unique_ptr.
        std::unique_ptr<TeraScanGraph> g(m->lookup(query.c_str(), mode, nullptr));
        ASSERT_TRUE(g) << mode;
        int edges = 0;
        for (int i = 0; i < g->num_nodes; ++i)
            for (const TeraScanGraph::Edge* e = g->nodes[i].edges; e; e = e->next) {
                if (!e->result) continue;
                // Collects the entries of a single edge, so that an edge counts once however many
                // of its candidates name the street.
                std::map<unsigned, int> one;
                for (const TeraCandGroup* grp = e->result->groups; grp; grp = grp->next)
                    for (const TeraCand* c = grp->head; c; c = c->next) {
                        const unsigned* v;
                        for (int k = 0, n = c->get_infos(&v); k < n; ++k) one[v[k]] = grp->quality;
                    }
                if (!one.count(1)) continue;
                ++edges;
                EXPECT_EQ(g->nodes[i].position, static_cast<int>(start));
                // The edge ends where the next word starts.
                EXPECT_EQ(g->nodes[e->target].position, static_cast<int>(end) + 1);
            }
        // Exactly one edge is expected: the street must not be reported twice when the text is
        // processed in overlapping windows.
        EXPECT_EQ(edges, 1) << mode;
    }
}

}  // namespace

namespace {

// Instant additions: names, stems and affixes recorded in shared memory and
// found by a second process through its snapshot.
TEST(StreetInstant, AddedStreetsAreFoundUnderSnapshots) {
    StreetFiles files;
    auto m = build(files, {{"Oak Street", 0}, {"Mill Road", 1}, {"Elm", 2}});
    ASSERT_TRUE(m);
    const std::string stored = files.dir + "/street.bin";
    // Saved before any addition, so the readers below load the same base and can learn of the new
    // streets only through the shared memory.
    ASSERT_EQ(qv_save_method(*m, stored), 0);
    // Instant cannot be switched on until an extension has been opened, which happens a few lines
    // below.
    EXPECT_EQ(m->set_instant_enabled(true), -1);
    constexpr unsigned kFirst = 1000;
    const std::string arena = files.dir + "/instant";
    AceFileMapMem mem(arena.c_str(), 1u << 16);
    ASSERT_EQ(dime_test_open_instant(*m, &mem, kFirst, 0), "");
    DimeStreetMethodExt* ext = m->get_extension();
    const unsigned stemsBefore = ext->stemStrings.num_entries();
    // A known stem adds no stem and no alias.
    EXPECT_EQ(m->add_instant_item(kFirst + 3, "Oak Road", nullptr), static_cast<int>(kFirst + 3));
    EXPECT_EQ(ext->stemStrings.num_entries(), stemsBefore);
    AceAttach lat;
    // The ids skipped by starting at kFirst + 3 read as empty names, just like gaps in the built
    // range.
    for (unsigned id = kFirst; id < kFirst + 3; ++id) EXPECT_STREQ(m->show(id, &lat), "") << id;
    EXPECT_STREQ(m->show(kFirst + 3, &lat), "Oak Road");
    // The addition reuses the stem id of the built entry "Oak Street" instead of recording Oak a
    // second time.
    EXPECT_EQ(m->get_stem_id(kFirst + 3), m->get_stem_id(0));
    EXPECT_STREQ(m->get_affix_string(m->get_affix_id(kFirst + 3), &lat), "Road");
    // Ids before the instant range or far beyond it are refused.
    EXPECT_EQ(m->add_instant_item(kFirst - 1, "Low Street", nullptr), -1);
    EXPECT_EQ(m->add_instant_item(kFirst + 3 + (2u << 20), "Far Street", nullptr), -1);
    // A new stem; an unknown affix gives -1.
    EXPECT_EQ(m->add_instant_item(kFirst + 4, "Quillon Lane", nullptr), static_cast<int>(kFirst + 4));
    // Greater, not exactly one more: the aliases made for a new stem may need strings as well.
    EXPECT_GT(ext->stemStrings.num_entries(), stemsBefore);
    // Plaza is not in the affix file. The street is still added, only without an affix.
    EXPECT_EQ(m->add_instant_item(kFirst + 5, "Zephyr Plaza", nullptr), static_cast<int>(kFirst + 5));
    EXPECT_EQ(m->get_affix_id(kFirst + 5), -1);
    {
        // Additions are looked up under an active snapshot. The block ends it before the method is
        // written to again.
        QvActiveSnapshot snap(m.get());
        ASSERT_TRUE(snap.ok());
        std::map<unsigned, int> found = qv_lookup(*m, "Quillon Lane", DastOptions::APPROX);
        EXPECT_TRUE(found.count(kFirst + 4));
        found = qv_lookup(*m, "Oak Road", DastOptions::APPROX);
        EXPECT_TRUE(found.count(kFirst + 3));
        EXPECT_GT(found[kFirst + 3], found[0]);  // its affix decides
    }
    // A reader process: what its snapshot covers, not a later street.
    const int rc = in_child([stored, arena]() -> int {
        DimeTestReader joined(arena, stored, kFirst, 0);
        if (joined.failed) return joined.failed;
        std::unique_ptr<DastBaseMethod>& reader = joined.method;
        auto* s = dynamic_cast<DimeStreetMethod*>(reader.get());
        QvActiveSnapshot snap(reader.get());
        if (!snap.ok()) return 4;
        if (!qv_lookup(*reader, "Quillon Lane", DastOptions::APPROX).count(kFirst + 4)) return 5;
        AceAttach lat;
        const char* name = reader->show(kFirst + 3, &lat);
        if (!name || std::string(name) != "Oak Road") return 6;
        if (!s || s->get_affix_id(kFirst + 5) != -1) return 7;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    // A snapshot hides streets added after it: a second reader of the same
    // shared memory keeps its view while the writer adds.
    {
        AceFileMapMem shared(arena.c_str(), 1u << 16);
        AceFile input;
        std::unique_ptr<DastBaseMethod> reader = qv_load_method(stored, true, &input);
        ASSERT_TRUE(reader);
        // The order matters: the extension is attached, then loaded, then the item chain is
        // closed, and only after that can instant be enabled.
        ASSERT_EQ(reader->instant_extend(&shared, kFirst, 0), 0);
        ASSERT_EQ(reader->instant_ext_load(), 0);
        ASSERT_EQ(shared.close_item_chain(), 0);
        ASSERT_EQ(reader->set_instant_enabled(true), 0);
        // Taken before the writer adds Xanadu Lane, which is what keeps that street out of the
        // reader's results.
        QvActiveSnapshot snap(reader.get());
        ASSERT_TRUE(snap.ok());
        EXPECT_EQ(m->add_instant_item(kFirst + 6, "Xanadu Lane", nullptr), static_cast<int>(kFirst + 6));
        EXPECT_FALSE(qv_lookup(*reader, "Xanadu Lane", DastOptions::APPROX).count(kFirst + 6));
        EXPECT_TRUE(qv_lookup(*reader, "Quillon Lane", DastOptions::APPROX).count(kFirst + 4));
    }
    {
        // The writer needs a new snapshot too: one taken after the addition covers it.
        QvActiveSnapshot snap(m.get());
        EXPECT_TRUE(qv_lookup(*m, "Xanadu Lane", DastOptions::APPROX).count(kFirst + 6));
    }
    // A new stem of two words gets its skip alias in the extension, which the
    // stem's alias list joins.
    EXPECT_EQ(m->add_instant_item(kFirst + 7, "Upper Quarry Road", nullptr), static_cast<int>(kFirst + 7));
    {
        QvActiveSnapshot snap(m.get());
        ASSERT_TRUE(snap.ok());
        const int stem = m->get_stem_id(kFirst + 7);
        ASSERT_GE(stem, 0);
        // Without an arena only the built alias map is consulted, and it knows nothing of a stem
        // added later. With one, the extension's aliases are joined in, so the second call finds
        // the skip alias.
        EXPECT_EQ(m->get_stem_aliases(stem).count, 0u);
        EXPECT_GT(m->get_stem_aliases(stem, &lat).count, 0u);
    }
    ASSERT_EQ(m->set_instant_enabled(false), 0);
    // With instant off, an id in the added range is past numBaseIds again and gives null.
    EXPECT_EQ(m->show(kFirst + 3, &lat), nullptr);
}

}  // namespace
