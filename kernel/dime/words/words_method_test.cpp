// The words method: registries, options, recall of reordered misspelt
// phrases over the subdivision names of the iso-codes package, single-word
// detection, the stored block and instant update.
#include "dime/words/words_method.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ace/core/magic.h"
#include "ace/core/test_support.h"
#include "ace/instant/file_map_mem.h"
#include "dast/method/dast_options.h"
#include "dime/words/words_test_support.h"
#include "tera/list/reader.h"
#include "tera/multi/multi_instant.h"
#include "tera/result/query.h"
#include "tera/text/map_config.h"

namespace {

// Read at run time, so the suite depends on the installed package: a path that cannot be opened
// gives an empty text and no names, and the size check in SetUpTestSuite then fails with this path
// in its message.
const char* const kNames = "/usr/share/iso-codes/json/iso_3166-2.json";

// The ASCII names of two or more words (letters and blanks only).
std::vector<std::string> read_names() {
    std::ifstream in(kNames);
    std::stringstream all;
    all << in.rdbuf();
    const std::string text = all.str();
    std::vector<std::string> names;
    const std::string key = "\"name\": \"";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        const size_t start = at + key.size(), end = text.find('"', start);
        if (end == std::string::npos) break;
        const std::string name = text.substr(start, end - start);
        const bool plain = std::all_of(name.begin(), name.end(),
                                       [](char c) { return std::isalpha((unsigned char)c) || c == ' '; });
        // An empty name passes the plain test but has no blank, so front() and back() are never
        // reached for it. Edge and double blanks are refused because the tests split names into
        // words and join them again with single blanks.
        if (plain && name.find(' ') != std::string::npos && name.front() != ' ' && name.back() != ' ' &&
            name.find("  ") == std::string::npos)
            names.push_back(name);
    }
    return names;
}

// Letters and digits as tokens (the blank separates words), globs.
const TeraMap* words_map() {
    // Compiled on the first call and kept for the life of the process, so every method configured
    // in these tests shares one map.
    static TeraMap* map = [] {
        TeraMapConfig config(nullptr);
        config.set_tokens("a-zA-Z0-9");
        config.map_globs("*?[]");
        return config.compile();
    }();
    return map;
}

// Splits at runs of white space and yields no empty words, so texts that differ only in their
// spacing compare equal.
std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> words;
    std::istringstream in(s);
    for (std::string w; in >> w;) words.push_back(w);
    return words;
}

// The large index is built once and shared by the tests through method_. Tests that add records or
// change recall options load their own copy from stored(), so the shared method keeps the answers
// that other tests compare against.
class WordsMethodTest : public AceTempDirTest {
  protected:
    static void SetUpTestSuite() {
        names_ = read_names();
        ASSERT_GT(names_.size(), 500u) << "missing " << kNames << " (package iso-codes)";
        // The process id in the name keeps test processes that run at the same time out of each
        // other's files.
        dir_ = testing::TempDir() + "words_method_" + std::to_string(getpid());
        std::filesystem::create_directories(dir_);
        method_ = new DimeWordsMethod;
        // The build options must be set before make. Without single_hits the index has no direct
        // hit lists, and the detect_single_words calls of later tests would return null.
        ASSERT_EQ(method_->configure_build_options("-single_hits", words_map()), 0);
        ASSERT_EQ(method_->configure_recall_options("-min_value 100 -num_cands 50"), 0);
        std::vector<std::pair<std::string, unsigned>> entries;
        // The info of a name is its index plus one, so names_[0] has info 1 and names_[10] has
        // info 11. The tests rely on this mapping throughout.
        for (size_t i = 0; i < names_.size(); i++)
            entries.emplace_back(names_[i], static_cast<unsigned>(i + 1));
        TeraListReader reader(entries);
        ASSERT_EQ(method_->make(&reader, 8, AceReporter::null(), (dir_ + "/names.tera").c_str()), 0);
        ASSERT_EQ(qv_save_method(*method_, stored()), 0);
    }
    static void TearDownTestSuite() {
        delete method_;
        method_ = nullptr;
        std::filesystem::remove_all(dir_);
    }
    static std::string stored() { return dir_ + "/words.bin"; }
    // The rank of info in a lookup (records rated strictly better); -1 when absent.
    static int rank_of(DastBaseMethod& m, const std::string& q, unsigned info) {
        std::map<unsigned, int> got = qv_lookup(m, q.c_str(), DastOptions::APPROX);
        if (!got.count(info)) return -1;
        const int quality = got[info];
        // Ties share the better rank: with qualities 240, 230 and 230 both records of 230 get rank
        // 1, because only one record is strictly better.
        return static_cast<int>(
            std::count_if(got.begin(), got.end(), [&](auto& p) { return p.second > quality; }));
    }
    static std::vector<std::string> names_;
    static std::string dir_;
    static DimeWordsMethod* method_;
};
std::vector<std::string> WordsMethodTest::names_;
std::string WordsMethodTest::dir_;
DimeWordsMethod* WordsMethodTest::method_ = nullptr;

TEST(WordsMethodRegistry, ByNameAndCodeInBothRegistries) {
    const int code = ace_str_to_magic("WORDS");
    // The lower-case name must find the class registered as "WORDS". The detector registry is
    // asked by code instead, and its product must be the same concrete class behind a different
    // interface.
    std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::produce_by_name("words"));
    ASSERT_NE(dynamic_cast<DimeWordsMethod*>(m.get()), nullptr);
    EXPECT_EQ(m->magic(), code);
    std::unique_ptr<DastDetectorInterface> d(MagicConstructor<DastDetectorInterface>::produce(code));
    EXPECT_NE(dynamic_cast<DimeWordsMethod*>(d.get()), nullptr);
}

// Each name is reversed word by word and given one wrong letter: "South Dakota" becomes "Dakxta
// South", since position 6 / 2 = 3 of "Dakota" is the o. The original record must come back with
// fewer than five records rated strictly better.
TEST_F(WordsMethodTest, ReorderedMisspeltNamesRankInTheFirstFive) {
    int tried = 0, hits = 0;
    for (size_t i = 0; i < names_.size(); i++) {
        std::vector<std::string> words = split(names_[i]);
        std::reverse(words.begin(), words.end());
        auto longWord =
            std::find_if(words.begin(), words.end(), [](const std::string& w) { return w.size() >= 5; });
        // Names made only of words below five letters are skipped and do not count in tried, so
        // they affect neither side of the percentage.
        if (longWord == words.end()) continue;
        // One substitution in the middle of the first long word.
        char& c = (*longWord)[longWord->size() / 2];
        // A letter that is already x or X becomes q, so the query always holds a real
        // substitution.
        c = std::tolower((unsigned char)c) == 'x' ? 'q' : 'x';
        std::string query;
        for (const std::string& w : words) query += (query.empty() ? "" : " ") + w;
        ++tried;
        const int rank = rank_of(*method_, query, static_cast<unsigned>(i + 1));
        // An absent record has rank -1, which is also below 5, so the lower bound is needed to
        // keep it from counting as a hit.
        hits += rank >= 0 && rank < 5;
    }
    // With nothing tried the percentage check below would pass as 0 >= 0, so a minimum sample is
    // required first.
    ASSERT_GT(tried, 300);
    RecordProperty("first_five", std::to_string(hits) + " of " + std::to_string(tried));
    // Both sides are multiplied instead of dividing, so no rounding enters: of 1000 tried names at
    // least 950 must hit.
    EXPECT_GE(hits * 100, tried * 95) << hits << " of " << tried;
}

TEST_F(WordsMethodTest, ModesDetectionAndShow) {
    const unsigned info = 1;
    const std::string name = names_[0];
    EXPECT_TRUE(qv_lookup(*method_, name.c_str(), DastOptions::EXACT).count(info));
    AceAttach lat;
    const char* shown = method_->show(info, &lat);
    ASSERT_NE(shown, nullptr);
    // Compared word by word, so the spacing of the shown text does not matter.
    EXPECT_EQ(split(shown), split(name));
    for (int mode : {int(DastOptions::COMPLETE), int(DastOptions::DETECT), DastOptions::DETECT0 + 2,
                     int(DastOptions::FS_DETECT), int(DastOptions::FS_COMPLETE)}) {
        std::unique_ptr<TeraScanGraph> g(method_->lookup(name.c_str(), mode, AceReporter::null()));
        EXPECT_NE(g, nullptr) << mode;
    }
    // A mode the words method does not handle gives null, and the reason is reported on the
    // default channel even though the call itself was given the null reporter.
    std::unique_ptr<TeraScanGraph> none(
        method_->lookup(name.c_str(), DastOptions::ARRAYOP, AceReporter::null()));
    EXPECT_EQ(none, nullptr);
    EXPECT_TRUE(defaults_.has("result = scan(mode, query, rep)"));
    std::unique_ptr<TeraScanGraph> single(
        method_->detect_single_words(split(name)[0].c_str(), DastOptions::FS_DETECT, AceReporter::null()));
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->options, 30u);
    for (int mode : {int(DastOptions::EXACT), int(DastOptions::APPROX), DastOptions::DETECT0 + 1}) {
        TeraQuery* q = method_->eval(mode, name.c_str(), nullptr);
        ASSERT_NE(q, nullptr) << mode;
        q->release();
    }
    // Without single_hits single words cannot be detected.
    DimeWordsMethod plain;
    // This method is configured but never built, so the refusal must come from the missing
    // single_hits flag before any index is needed.
    ASSERT_EQ(plain.configure_build_options("", words_map()), 0);
    AceCollectReporter rep;
    EXPECT_EQ(plain.detect_single_words("word", DastOptions::FS_DETECT, &rep), nullptr);
    EXPECT_TRUE(rep.has("ERROR! Cannot detect single words without direct hit lists"));
}

TEST_F(WordsMethodTest, BuildOptionsMakeAndStoredBlock) {
    DimeWordsMethod m;
    ASSERT_EQ(m.configure_build_options("-sep ; -add - -unique -merge_entries -skip 99", words_map()), 0);
    EXPECT_EQ(m.get_sep(), ';');
    EXPECT_STREQ(m.get_add(), "-");
    // The first value is 4419. Field type 8 adds the bit 32 to it, which gives 4451 in the next
    // check.
    EXPECT_EQ(m.build_options(0), 322 | 1 | 4096);
    EXPECT_EQ(m.build_options(8), 354 | 1 | 4096);
    // The strings carry no infos of their own. The lookups below show that they are numbered from
    // 1, with "south;east" as record 2.
    TeraListReader reader(std::vector<std::string>{"north;west-side", "south;east", "upper;east-end"});
    // An index file name is required: both an empty and a null one are refused. The same reader
    // must still serve the successful call that follows.
    EXPECT_EQ(m.make(&reader, 0, AceReporter::null(), ""), -1);
    EXPECT_EQ(m.make(&reader, 0, AceReporter::null(), nullptr), -1);
    ASSERT_EQ(m.make(&reader, 8, AceReporter::null(), path("list.tera").c_str()), 0);
    ASSERT_EQ(qv_save_method(m, path("semi.bin")), 0);
    // Declared before the loaded method, so the file object is destroyed after it.
    AceFile in;
    std::unique_ptr<DastBaseMethod> back = qv_load_method(path("semi.bin"), false, &in);
    ASSERT_NE(back, nullptr);
    auto* words = dynamic_cast<DimeWordsMethod*>(back.get());
    EXPECT_EQ(words->get_sep(), ';');
    EXPECT_STREQ(words->get_add(), "-");
    EXPECT_TRUE(words->get_unique());
    // Only bit 1 (merge_entries) is set, as single_hits was not asked for. The unique setting is
    // stored as a byte of its own and does not show in the flags.
    EXPECT_EQ(words->get_flags(), 2);
    // Records are split at the separator; recall queries at blanks.
    EXPECT_EQ(qv_lookup(*back, "south;east", DastOptions::EXACT), (std::map<unsigned, int>{{2, 255}}));
    EXPECT_TRUE(qv_lookup(*back, "east south", DastOptions::APPROX).count(2));
    EXPECT_EQ(m.configure_build_options("-nonsense", words_map()), -1);
    EXPECT_TRUE(defaults_.has("parse_options(config_string)"));

    // The big method read back answers as before.
    AceFile big;
    std::unique_ptr<DastBaseMethod> loaded = qv_load_method(stored(), true, &big);
    ASSERT_NE(loaded, nullptr);
    // Every 97th name is a sample that keeps the run short. Whole maps are compared, so both the
    // infos found and their qualities must survive saving and loading.
    for (size_t i = 0; i < names_.size(); i += 97)
        EXPECT_EQ(qv_lookup(*loaded, names_[i].c_str(), DastOptions::APPROX),
                  qv_lookup(*method_, names_[i].c_str(), DastOptions::APPROX))
            << names_[i];
    // Another recall magic fails the read.
    qv_expect_recall_magic_refused(read_file(stored()), "WOROP", path("broken.bin"), defaults_);
}

TEST_F(WordsMethodTest, InstantRecords) {
    AceFile in;
    std::unique_ptr<DastBaseMethod> m = qv_load_method(stored(), false, &in);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->has_instant_ext());
    // Instant ids start far above the built infos, which run from 1 to the number of names, so the
    // two ranges do not meet.
    static constexpr unsigned kFirst = 100000;
    const std::string arena = path("instant");
    AceFileMapMem mem(arena.c_str(), 1u << 16);
    ASSERT_EQ(dime_test_open_instant(*m, &mem, kFirst, 8), "");
    EXPECT_EQ(m->add_instant_item(kFirst, "Zyxwvut Qponmlk", nullptr), static_cast<int>(kFirst));
    // A text of blanks holds no word and is refused with -1. The record count of 1 checked below
    // shows that it left nothing behind.
    EXPECT_EQ(m->add_instant_item(kFirst + 1, "   ", nullptr), -1);
    TeraMultiExt* ext = dynamic_cast<DimeWordsMethod&>(*m).get_multi().get_extension();
    ASSERT_NE(ext, nullptr);
    {
        QvActiveSnapshot snap(m.get());
        ASSERT_TRUE(snap.ok());
        EXPECT_EQ(ext->num_records(), 1u);
        EXPECT_GE(ext->find_word("Qponmlk"), 0);
    }
    // Switching on without an extension fails.
    AceFile again;
    std::unique_ptr<DastBaseMethod> bare = qv_load_method(stored(), false, &again);
    ASSERT_NE(bare, nullptr);
    // This copy was loaded from the same file but no instant arena was opened for it, so there is
    // nothing to switch on.
    EXPECT_EQ(bare->set_instant_enabled(true), -1);
    EXPECT_TRUE(defaults_.has("Multi words structure has no instant extension.\n"));
}

// Records added in one process are found, misspelt and reordered, in a second
// process that loads the same shared arena; a snapshot taken before an insert
// hides it until released.
TEST_F(WordsMethodTest, InstantRecordsAcrossProcesses) {
    AceFile in;
    std::unique_ptr<DastBaseMethod> m = qv_load_method(stored(), false, &in);
    ASSERT_NE(m, nullptr);
    static constexpr unsigned kFirst = 200000;
    const std::string arena = path("shared");
    // The arena is backed by a named file, which the child process opens by the same path and with
    // the same first id and size argument.
    AceFileMapMem mem(arena.c_str(), 1u << 16);
    ASSERT_EQ(dime_test_open_instant(*m, &mem, kFirst, 8), "");
    ASSERT_EQ(m->add_instant_item(kFirst, "Zyxwvut Qponmlk", nullptr), static_cast<int>(kFirst));
    // A built name gains a second info.
    const std::string& built = names_[10];
    ASSERT_EQ(m->add_instant_item(kFirst + 1, built.c_str(), nullptr), static_cast<int>(kFirst + 1));
    // The snapshot is written as plain ints into a buffer of the caller. These cells are later
    // handed to the child, which activates them there.
    std::vector<int> before(m->snapshot_size() + 1);
    int* cursor = before.data();
    ASSERT_GE(m->create_snapshot(&cursor), 0);
    // Added after the snapshot was taken, so the child must miss this record while the snapshot is
    // active and find it after the release.
    ASSERT_EQ(m->add_instant_item(kFirst + 2, "Wvutsrqp Nmlkjihg", nullptr), static_cast<int>(kFirst + 2));

    EXPECT_TRUE(qv_lookup(*m, "Qponmlk Zyxwvat", DastOptions::APPROX).count(kFirst));
    EXPECT_TRUE(qv_lookup(*m, "Zyxwvut Qponmlk", DastOptions::EXACT).count(kFirst));
    // Detected inside a longer text, misspelt, next to a built name.
    const std::string text = "near Zyxwvat Qponmlk and " + built;
    const std::map<unsigned, int> detected = qv_lookup(*m, text.c_str(), DastOptions::FS_DETECT);
    EXPECT_TRUE(detected.count(kFirst));
    // The built name has info 11 from the stored index and kFirst + 1 from the extension. Both
    // must be found, so neither source may hide the other.
    EXPECT_TRUE(detected.count(11) && detected.count(kFirst + 1));
    const std::map<unsigned, int> both = qv_lookup(*m, built.c_str(), DastOptions::APPROX);
    EXPECT_TRUE(both.count(11) && both.count(kFirst + 1));
    // Single words of an instant record, misspelt.
    std::unique_ptr<TeraScanGraph> single(
        m->detect_single_words("by Qponmlx", DastOptions::FS_DETECT, AceReporter::null()));
    EXPECT_TRUE(qv_graph_infos(single.get()).count(kFirst));
    EXPECT_TRUE(qv_lookup(*m, "Qponmlx", DastOptions::DETECT0 + 2).count(kFirst));
    AceAttach lat;
    EXPECT_STREQ(m->show(kFirst, &lat), "Zyxwvut Qponmlk");
    const char* shown = m->show(kFirst + 1, &lat);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(split(shown), split(built));
    EXPECT_EQ(m->show(kFirst + 3, &lat), nullptr);

    const std::string file = stored();
    // The child reports by return code, and each failed step has its own number. For example, 7
    // means the later record was visible under the snapshot, and 10 that it stayed hidden after
    // the release.
    const int rc = in_child([&]() -> int {
        DimeTestReader joined(arena, file, kFirst, 8);
        if (joined.failed) return joined.failed;
        std::unique_ptr<DastBaseMethod>& reader = joined.method;
        std::vector<int> cells = before;
        int* at = cells.data();
        if (reader->activate_snapshot(&at) < 0) return 4;
        if (!qv_lookup(*reader, "Qponmlk Zyxwvat", DastOptions::APPROX).count(kFirst)) return 5;
        if (!qv_lookup(*reader, built.c_str(), DastOptions::APPROX).count(kFirst + 1)) return 6;
        if (qv_lookup(*reader, "Nmlkjihg Wvutsrqx", DastOptions::APPROX).count(kFirst + 2)) return 7;
        if (qv_lookup(*reader, "at Nmlkjihg Wvutsrqp", DastOptions::FS_DETECT).count(kFirst + 2)) return 12;
        AceAttach arena_lat;
        if (reader->show(kFirst + 2, &arena_lat)) return 8;
        // From here the queries that had to miss kFirst + 2 are repeated and must find it, so the
        // earlier misses came from the snapshot and not from the queries.
        if (reader->release_snapshot() != 0) return 9;
        if (!qv_lookup(*reader, "Nmlkjihg Wvutsrqx", DastOptions::APPROX).count(kFirst + 2)) return 10;
        if (!qv_lookup(*reader, "at Nmlkjihg Wvutsrqp", DastOptions::FS_DETECT).count(kFirst + 2)) return 13;
        const char* s = reader->show(kFirst + 2, &arena_lat);
        return s && std::string(s) == "Wvutsrqp Nmlkjihg" ? 0 : 11;
    });
    EXPECT_EQ(rc, 0);
    // create_snapshot received the cursor by address and may have moved it, so it is set back to
    // the first cell. The cleaning waits until the child has finished with the snapshot.
    cursor = before.data();
    m->clean_snapshot(&cursor);
    // With instant update off the extension is not consulted.
    ASSERT_EQ(m->set_instant_enabled(false), 0);
    EXPECT_FALSE(qv_lookup(*m, "Zyxwvut Qponmlk", DastOptions::APPROX).count(kFirst));
    EXPECT_EQ(m->show(kFirst, &lat), nullptr);
}

// Free-form rating over the parts of a query, under the MAXIMUM model
// (255 x hit / max(parts, record)), against values worked out by hand.
TEST_F(WordsMethodTest, AmortizedQueryRatesParts) {
    AceFile in;
    std::unique_ptr<DastBaseMethod> m = qv_load_method(stored(), false, &in);
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->configure_recall_options("-det_model MAXIMUM"), 0);
    // A record of twelve letters: 255 x 12 = 3060.
    unsigned info = 0;
    // Stops at the first name with twelve letters. Blanks only separate words in this map, so the
    // token length of the record is its letter count.
    for (size_t i = 0; i < names_.size() && !info; ++i)
        if (std::count_if(names_[i].begin(), names_[i].end(),
                          [](char c) { return std::isalpha((unsigned char)c); }) == 12)
            info = static_cast<unsigned>(i + 1);
    ASSERT_NE(info, 0u);
    std::unique_ptr<TeraScanGraph> graph(
        m->lookup("ab cde fghi", DastOptions::FS_DETECT, AceReporter::null()));
    ASSERT_NE(graph, nullptr);
    std::unique_ptr<TeraAmortizedQuery> q(m->create_amortized_query(0, graph.get()));
    ASSERT_NE(q, nullptr);
    // The counts are the tokens of the parts "ab", "cde" and "fghi" in query order. They add up to
    // 9, so the parts weigh at most 255 x 9 = 2295.
    EXPECT_EQ(dynamic_cast<WordsAmortizedQuery&>(*q).get_word_counts(), (std::vector<int>{2, 3, 4}));
    struct Row {
        std::vector<int> values;
        int divisor, quality;
    };
    // As 2295 is below the record's 3060, the record side is the greater in every row and 3060 is
    // what the model divides by. The first row gives 255 x 2295 / 3060 = 191.25, cut to 191. The
    // row of hundreds gives 255 x 299 / 3060 = 24.9, cut to 24.
    const Row rows[] = {
        {{255, 255, 255}, 1, 191},                           // 255 x 2295 / 3060
        {{255, 0, 255}, 1, 127},                             // 255 x 1530 / 3060
        {{510, 510, 510}, 2, 191},                           // the divisor halves every value
        {{100, 100, 100}, 3, 24},                            // 66 + 100 + 133 = 299, divided part by part
        {{0, 0, 765}, 1, 255},                               // 3060 / 3060: 255 stays
        {{600, 600, 600}, 1, 254},                           // 450 is capped at 254
        {{0, 0, 0}, 1, 0},         {{255, 255, 255}, 0, 0},  // no division by zero
    };
    // evaluate receives a bare pointer without a length, so every row must hold one value for each
    // of the three parts, in the order of the token counts.
    for (const Row& r : rows)
        EXPECT_EQ(q->evaluate(r.values.data(), info, r.divisor), r.quality)
            << r.values[0] << " " << r.values[1] << " " << r.values[2] << " / " << r.divisor;
    const int all[] = {255, 255, 255};
    EXPECT_EQ(q->evaluate(all, 999999, 1), 0);  // an unknown record
    EXPECT_EQ(m->create_amortized_query(0, nullptr), nullptr);
}

}  // namespace
