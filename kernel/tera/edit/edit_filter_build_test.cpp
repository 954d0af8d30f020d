// Filtered builds of the edit dictionary: the clustered slots keep every
// entry, the build is the same on one thread and on several, and recall
// through the length filter finds exactly what the unfiltered dictionary finds
// at qualities of 128 and more.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ace/core/build_threads.h"
#include "ace/core/test_support.h"
#include "ace/core/tracer.h"
#include "ace/io/test_stored_form.h"
#include "tera/compare/eval.h"
#include "tera/compare/word.h"
#include "tera/edit/edit.h"
#include "tera/edit/edit_impl.h"
#include "tera/edit/edit_test_support.h"
#include "tera/edit/filter.h"
#include "tera/edit/kernels.h"
#include "tera/list/index.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"

namespace {

bool plain_word(const std::string& w) {
    if (w.size() < 2 || w.size() > 14) return false;
    for (char c : w)
        if (c < 'a' || c > 'z') return false;
    return true;
}

// The test corpus: every 25th plain word of the system word list plus the
// corrections of the first misspellings, and those misspellings as queries.
struct Corpus {
    std::vector<std::string> words;
    std::vector<std::string> queries;
    bool ok = false;
};

const Corpus& corpus() {
    static Corpus c = [] {
        Corpus c;
        std::ifstream dict("/usr/share/dict/american-english");
        std::ifstream typos(qv_data_path("misspellings/codespell-2000.tsv"));
        if (!dict || !typos) return c;
        std::set<std::string> seen;
        std::string line;
        int n = 0;
        while (std::getline(dict, line))
            if (plain_word(line) && n++ % 25 == 0 && seen.insert(line).second) c.words.push_back(line);
        while (c.queries.size() < 100 && std::getline(typos, line)) {
            std::istringstream fields(line);
            std::string typo, correct;
            if (!std::getline(fields, typo, '\t') || !std::getline(fields, correct, '\t')) continue;
            if (!plain_word(typo) || !plain_word(correct)) continue;
            c.queries.push_back(typo);
            if (seen.insert(correct).second) c.words.push_back(correct);
        }
        c.ok = c.words.size() > 1000 && c.queries.size() >= 50;
        return c;
    }();
    return c;
}

// What a test says when the corpus's files are not there.
constexpr const char* kCorpusMissing =
    "word list or misspellings not present (scripts/bootstrap installs what the tests need)";

// The corpus's words made into edit at the filter level given (0: none).
int make_words(TeraEdit& edit, const Corpus& c, int filter) {
    WordListReader reader(c.words);
    return edit.make(&reader, nullptr, filter, 0, 0, 0, nullptr, nullptr);
}

// The candidates of a recall as (text, quality), resolved texts from the
// dictionary's own slots.
std::set<std::pair<std::string, int>> recall_set(const TeraEdit& e, const std::string& query, int min_value,
                                                 int options = TeraEdit::DONT_RESOLVE) {
    TeraResult r(query.c_str(), min_value, 100000, 255, nullptr);
    EXPECT_EQ(e.recall(&r, TeraEval::LEVENSHTEIN, TeraEval::QUERY, 0, 0, options, 100, nullptr), 0) << query;
    std::set<std::pair<std::string, int>> out;
    for (TeraCandGroup* g = r.groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next) out.insert({c->string ? c->string : "?", g->quality});
    return out;
}

std::multiset<std::string> lines_of(const std::string& text) {
    std::multiset<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) out.insert(line);
    return out;
}

class TeraEditFilterBuildTest : public AceTempDirTest {
  protected:
    void TearDown() override {
        AceTracer::set("NUM_THREADS_EDIT_MAKE", 0);
        AceTempDirTest::TearDown();
    }
};

// Every input entry comes back from a filtered build, as a set of (info,
// text) lines, whatever the group size; the string table is kept despite
// NO_STRINGS, and COMPACT is ignored.
TEST_F(TeraEditFilterBuildTest, FilteredBuildKeepsEveryEntry) {
    std::vector<std::string> words = {"anna", "anne", "annie", "bob",  "bobby", "carl",  "carla",
                                      "karl", "x",    "xy",    "anna", "zebra", "zebras"};
    for (int i = 0; i < 200; i++) words.push_back("w" + std::to_string(i * 7919 % 1000));
    std::multiset<std::string> expected;
    for (size_t i = 0; i < words.size(); i++) {
        char line[64];
        std::snprintf(line, sizeof line, "%08x\t%s", static_cast<unsigned>(i + 1), words[i].c_str());
        expected.insert(line);
    }
    for (int filter = 1; filter <= TeraEdit::MAX_FILTER_LOG; filter++) {
        WordListReader reader(words);
        TeraEdit e;
        ASSERT_GT(e.make(&reader, nullptr, filter, 0, TeraEdit::NO_STRINGS | TeraEdit::COMPACT, 0, nullptr,
                         nullptr),
                  0)
            << filter;
        EXPECT_EQ(e.filterLog, filter);
        ASSERT_NE(e.filterEdit, nullptr);
        EXPECT_EQ(e.numSections, 0);
        EXPECT_EQ(e.bitModule, nullptr);
        EXPECT_EQ(e.aligned, 1);
        ASSERT_NE(e.stringHandle, nullptr);
        ASSERT_NE(e.sortedEntries, nullptr);
        // Each length's rows: its groups rounded up to 64.
        for (int L = 1; L < e.maxLength; L++) {
            int slots = e.lengthSum[L] - e.lengthSum[L - 1];
            int rows = e.filterEdit->lengthSum[L] - e.filterEdit->lengthSum[L - 1];
            EXPECT_EQ(rows, (((slots + (1 << filter) - 1) >> filter) + 63) / 64 * 64) << L;
        }
        std::string p = path("filtered.tera");
        EXPECT_EQ(e.write(p.c_str(), 0), static_cast<int>(words.size()));
        EXPECT_EQ(lines_of(read_file(p)), expected) << filter;
        // Exact lookup still finds a slot whose group was reordered.
        TeraResult r("carla", 0, 10, 255, nullptr);
        EXPECT_EQ(e.recall(&r, TeraEval::EXACT, TeraEval::QUERY, 0, 0, 0, 100, nullptr), 0);
        ASSERT_EQ(r.num_cands(), 1);
        EXPECT_STREQ(r.groups->head->string, "carla");
    }
}

// A negative filter builds groups of 8; a filtered build survives its stored
// form and recalls the same afterwards.
TEST_F(TeraEditFilterBuildTest, DefaultFilterAndStoredForm) {
    std::vector<std::string> words = {"house", "mouse", "horse", "hose", "houses", "spouse", "louse", "muse"};
    WordListReader reader(words);
    TeraEdit e;
    ASSERT_GT(e.make(&reader, nullptr, -1, 0, 0, 0, nullptr, nullptr), 0);
    EXPECT_EQ(e.filterLog, 3);
    StoredForm form([&](AceFile* f) { e.save_with_magic(f); });
    TeraEdit back;
    ASSERT_EQ(back.read(form.file()), e.get_num_entries());
    EXPECT_EQ(back.filterLog, 3);
    ASSERT_NE(back.filterEdit, nullptr);
    auto before = recall_set(e, "housr", 128);
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(recall_set(back, "housr", 128), before);
}

// An entry longer than the build's string blocks (1 MB at first) is entered
// like any other, first or after others, filtered or not; the short entries
// are found as before.
TEST_F(TeraEditFilterBuildTest, EntriesLongerThanTheStringBlocksAreEntered) {
    std::mt19937 rng(5);
    std::string longWord;
    for (int i = 0; i < (3 << 19); i++) longWord.push_back((char)('a' + rng() % 10));
    const std::vector<std::string> shortWords = {"house", "mouse", "horse"};
    WordListReader shortReader(shortWords);
    TeraEdit shortOnly;
    ASSERT_GT(shortOnly.make(&shortReader, nullptr, 0, 0, 0, 0, nullptr, nullptr), 0);
    const auto want = recall_set(shortOnly, "housr", 128);
    ASSERT_FALSE(want.empty());
    for (int filter : {0, 3})
        for (bool first : {true, false}) {
            SCOPED_TRACE("filter " + std::to_string(filter) + (first ? ", long word first" : ""));
            std::vector<std::string> words = shortWords;
            words.insert(first ? words.begin() : words.end(), longWord);
            WordListReader reader(words);
            TeraEdit e;
            ASSERT_GT(e.make(&reader, nullptr, filter, 0, 0, 0, nullptr, nullptr), 0);
            EXPECT_EQ(e.get_max_length(), (int)longWord.size() + 1);
            EXPECT_EQ(recall_set(e, "housr", 128), want);
        }
}

// A refused filter is refused before the reader is touched.
TEST_F(TeraEditFilterBuildTest, FilterAboveFiveIsRefusedBeforeReading) {
    std::vector<std::string> words = {"abc"};
    WordListReader reader(words);
    AceCollectReporter rep;
    TeraEdit e;
    EXPECT_EQ(e.make(&reader, nullptr, 6, 0, 0, 0, &rep, nullptr), -1);
    EXPECT_TRUE(rep.has("out of range"));
    char* s = nullptr;
    unsigned info = 0;
    int64_t loc = 0;
    EXPECT_EQ(reader.next(&s, &info, &loc), 1);  // still at the first entry
    EXPECT_STREQ(s, "abc");
}

// The clustering spread over four threads lays the slots out exactly as one
// thread does, so recall gives the same answers.
TEST_F(TeraEditFilterBuildTest, FourThreadsBuildWhatOneBuilds) {
    const Corpus& c = corpus();
    ASSERT_TRUE(c.ok) << kCorpusMissing;
    std::string layout[2];
    std::vector<std::set<std::pair<std::string, int>>> answers[2];
    const int threads[2] = {1, 4};
    for (int t = 0; t < 2; t++) {
        AceTracer::set("NUM_THREADS_EDIT_MAKE", threads[t]);
        WordListReader reader(c.words);
        TeraEdit e;
        ASSERT_GT(e.make(&reader, nullptr, 2, 0, 0, 0, nullptr, nullptr), 0);
        std::string p = path(t ? "slots4.tera" : "slots1.tera");
        ASSERT_GT(e.write(p.c_str(), 2), 0);
        layout[t] = read_file(p);
        for (size_t q = 0; q < c.queries.size(); q += 5)
            answers[t].push_back(recall_set(e, c.queries[q], 150));
    }
    EXPECT_EQ(layout[0], layout[1]);
    EXPECT_EQ(answers[0], answers[1]);
}

// With several build threads the keys are sorted on workers instead of
// inserted into the key tree one by one, the slot array for exact lookup is
// sorted in runs on workers, and the lengths of a filtered build clustered on
// workers, the keys' token strings and texts are made on workers and the
// filter's bits set on workers (parts split within a length): the stored
// dictionary is the same, byte for byte, as the one-thread build's.
// Spellings that share a token string (case, a dropped hyphen) are one key;
// several sorted runs are merged, an odd and an even number of them.
TEST_F(TeraEditFilterBuildTest, SeveralBuildThreadsStoreWhatOneStores) {
    TeraMapConfig config(nullptr);
    config.set_tokens("A-Z0-9");
    config.map_upper();
    std::unique_ptr<TeraMap> map(config.compile());
    ASSERT_NE(map, nullptr);
    static const char* const parts[] = {"ka", "Lo", "mi", "NE", "ru", "sa",
                                        "to", "vi", "be", "do", "x",  "q7"};
    std::vector<std::string> words;
    unsigned x = 12345;
    auto draw = [&x](unsigned n) {
        x = x * 1103515245u + 12345u;
        return (x >> 16) % n;
    };
    for (int i = 0; i < 30000; i++) {
        if (i % 5 == 2) {
            // One key of 6,000 entries, more than a part of the threaded
            // passes holds: its run of sorted entries crosses their bounds.
            words.push_back(i % 2 ? "kamilo" : "KAMI-LO");
            continue;
        }
        if (i > 100 && draw(6) == 0) {
            // An earlier word again, in other case or with a hyphen.
            std::string w = words[draw(static_cast<unsigned>(words.size()))];
            if (draw(2)) {
                for (char& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            } else {
                w.insert(w.size() / 2, "-");
            }
            words.push_back(w);
            continue;
        }
        std::string w;
        const unsigned n = 1 + draw(6);
        for (unsigned k = 0; k < n; k++) w += parts[draw(12)];
        words.push_back(w);
    }
    // A maximum length (measured on the workers with several threads) drops
    // the longer words.
    for (int max : {0, 9}) {
        for (int filter : {0, 3}) {
            auto stored = [&](int threads) {
                AceBuildThreads scope(threads);
                WordListReader reader(words);
                TeraEdit e;
                EXPECT_GT(e.make(&reader, map.get(), filter, 0, TeraEdit::REVERSE, max, nullptr, nullptr), 0);
                StoredForm form([&](AceFile* f) { e.save_with_magic(f); });
                return form.bytes_;
            };
            const std::vector<unsigned char> one = stored(1);
            ASSERT_GT(one.size(), max ? 10000u : 30000u);
            for (int threads : {2, 3, 4, 7})
                EXPECT_TRUE(stored(threads) == one)
                    << "max " << max << ", filter " << filter << ", threads " << threads;
        }
    }
}

// On one thread the entries that come in the key tree's order are kept
// apart from the tree until one comes out of order, when they move to it: a
// list in that order throughout (each key's other spellings next to it,
// entries without a token first), the same list with one entry out of order
// in its middle, and the list the other way round each store what the
// threaded build (its sorted keys) stores.
TEST_F(TeraEditFilterBuildTest, OneThreadEntriesInTreeOrderStoreWhatThreadsStore) {
    TeraMapConfig config(nullptr);
    config.set_tokens("A-Z0-9");
    config.map_upper();
    std::unique_ptr<TeraMap> map(config.compile());
    ASSERT_NE(map, nullptr);
    static const char* const parts[] = {"ka", "Lo", "mi", "NE", "ru", "sa", "to", "vi", "x", "q7"};
    std::vector<std::string> words = {"-", "--"};
    unsigned x = 777;
    auto draw = [&x](unsigned n) {
        x = x * 1103515245u + 12345u;
        return (x >> 16) % n;
    };
    for (int i = 0; i < 12000; i++) {
        std::string w;
        const unsigned n = 1 + draw(5);
        for (unsigned k = 0; k < n; k++) w += parts[draw(10)];
        words.push_back(w);
        if (draw(4) == 0) words.push_back("-" + w);  // the same tokens
        if (draw(4) == 0) {
            for (char& c : w) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            words.push_back(w);
        }
    }
    std::stable_sort(words.begin(), words.end(), [&map](const std::string& a, const std::string& b) {
        return map->compare(a.c_str(), b.c_str(), 1) < 0;
    });
    std::vector<std::string> broken = words;
    broken.insert(broken.begin() + static_cast<std::ptrdiff_t>(broken.size() / 2),
                  broken[broken.size() * 3 / 4]);
    const std::vector<std::string> reversed(words.rbegin(), words.rend());
    const std::pair<const char*, const std::vector<std::string>*> lists[] = {
        {"in order", &words}, {"broken in the middle", &broken}, {"reversed", &reversed}};
    for (const auto& [name, words_of] : lists) {
        const std::vector<std::string>* list = words_of;  // a lambda may not capture a binding in clang 14
        for (int filter : {0, 3}) {
            auto stored = [&](int threads) {
                AceBuildThreads scope(threads);
                WordListReader reader(*list);
                TeraEdit e;
                EXPECT_GT(e.make(&reader, map.get(), filter, 0, TeraEdit::REVERSE, 0, nullptr, nullptr), 0);
                StoredForm form([&](AceFile* f) { e.save_with_magic(f); });
                return form.bytes_;
            };
            const std::vector<unsigned char> one = stored(1);
            ASSERT_GT(one.size(), 10000u);
            EXPECT_TRUE(stored(3) == one) << name << ", filter " << filter;
        }
    }
}

// A list long enough that the entries read on one thread outgrow their
// first array and their first text block while the build threads touch the
// room ahead of them (the array grown and copied on the threads): stored as
// the one-thread build stores it.
TEST_F(TeraEditFilterBuildTest, ALongListIsStoredAsOneThreadStoresIt) {
    std::vector<std::string> words;
    const std::string tail(112, 'q');
    for (int i = 0; i < 150000; i++) {
        // Every fifth word repeats an earlier one: keys with several entries.
        const int n = i % 5 == 4 ? i / 2 : i;
        words.push_back(std::to_string(n * 7919 % 150000) + tail.substr(0, static_cast<size_t>(n % 113)));
    }
    auto stored = [&](int threads) {
        AceBuildThreads scope(threads);
        WordListReader reader(words);
        TeraEdit e;
        EXPECT_GT(e.make(&reader, nullptr, 0, 0, 0, 0, nullptr, nullptr), 0);
        StoredForm form([&](AceFile* f) { e.save_with_magic(f); });
        return form.bytes_;
    };
    const std::vector<unsigned char> one = stored(1);
    ASSERT_GT(one.size(), 1000000u);
    EXPECT_TRUE(stored(2) == one);
}

// At qualities of 128 and more the filter only skips groups that cannot
// reach the minimum: every level gives the unfiltered candidates and qualities.
TEST_F(TeraEditFilterBuildTest, FilterLevelsRecallAsUnfiltered) {
    const Corpus& c = corpus();
    ASSERT_TRUE(c.ok) << kCorpusMissing;
    TeraEdit plain;
    ASSERT_GT(make_words(plain, c, 0), 0);
    std::vector<std::set<std::pair<std::string, int>>> expected;
    size_t found = 0;
    for (const std::string& q : c.queries) {
        expected.push_back(recall_set(plain, q, 128));
        found += expected.back().size();
    }
    EXPECT_GT(found, c.queries.size());  // the comparison is not vacuous
    for (int filter = 1; filter <= TeraEdit::MAX_FILTER_LOG; filter++) {
        WordListReader reader(c.words);
        TeraEdit e;
        ASSERT_GT(e.make(&reader, nullptr, filter, 0, 0, 0, nullptr, nullptr), 0) << filter;
        for (size_t i = 0; i < c.queries.size(); i++) {
            // Every other query at a higher minimum: the expected candidates
            // are the unfiltered ones from that quality up.
            const int min_value = i % 2 ? 128 : 170;
            std::set<std::pair<std::string, int>> want;
            for (const auto& x : expected[i])
                if (x.second >= min_value) want.insert(x);
            EXPECT_EQ(recall_set(e, c.queries[i], min_value), want)
                << "filter " << filter << " query " << c.queries[i];
        }
    }
}

// A recall that wants few candidates drops groups as better ones arrive: the
// candidates, their qualities and the minimum the result ends with are
// those of the unfiltered dictionary, which rates every entry (a filter that
// skipped a group still needed, or an early end that misjudged the groups
// kept, would show here).
TEST_F(TeraEditFilterBuildTest, FewCandidatesWantedKeepTheUnfilteredAnswer) {
    const Corpus& c = corpus();
    ASSERT_TRUE(c.ok) << kCorpusMissing;
    TeraEdit plain, filtered;
    ASSERT_GT(make_words(plain, c, 0), 0);
    ASSERT_GT(make_words(filtered, c, 3), 0);
    struct Answer {
        std::set<std::pair<std::string, int>> cands;
        int min_value = 0;
        int best = 0;
    };
    auto answer = [](const TeraEdit& e, const std::string& q, int min_value, int wanted) {
        TeraResult r(q.c_str(), min_value, wanted, 255, nullptr);
        EXPECT_EQ(e.recall(&r, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 0,
                           TeraEdit::DONT_RESOLVE | TeraEdit::TRANSPOSE, 100, nullptr),
                  0)
            << q;
        Answer a;
        for (TeraCandGroup* g = r.groups; g; g = g->next)
            for (TeraCand* cand = g->head; cand; cand = cand->next)
                a.cands.insert({cand->string ? cand->string : "?", g->quality});
        a.min_value = r.min_value;
        a.best = r.best_quality();
        return a;
    };
    int cut = 0;  // answers whose minimum rose: groups were dropped for the ones wanted
    for (int wanted : {1, 3, 20})
        for (int min_value : {128, 170})
            for (const std::string& q : c.queries) {
                const Answer want = answer(plain, q, min_value, wanted);
                const Answer got = answer(filtered, q, min_value, wanted);
                EXPECT_EQ(got.cands, want.cands) << q << " wanted " << wanted << " min " << min_value;
                EXPECT_EQ(got.min_value, want.min_value) << q << " wanted " << wanted << " min " << min_value;
                if (want.min_value > min_value && want.best > min_value) cut++;
            }
    EXPECT_GT(cut, 50);  // the comparison covers results that dropped groups
}

// The token counts of every info, made from the filter's stored counts and
// the info map, are those of the info's string as the comparison reads it
// (its tokens in the table's classes, its token count): for strings of 1 to
// 40 tokens over 60 tokens, so that the classes past the 27th share the
// last. An info two strings of other counts hold, one no string holds and
// those past the table have none; a dictionary without stored counts gives
// no table.
TEST_F(TeraEditFilterBuildTest, ValueCountsAreThoseOfEachInfosString) {
    std::mt19937 rng(41);
    std::vector<std::pair<std::string, unsigned>> entries;
    constexpr unsigned kInfos = 3000;
    for (unsigned info = 1; info < kInfos; ++info) {
        if (info == 17) continue;  // no string
        std::string s(size_t(1 + rng() % 40), 'a');
        for (char& ch : s) ch = char('0' + rng() % (rng() % 3 ? 8 : 60));
        entries.emplace_back(s, info);
    }
    entries.emplace_back("xyz", 5);             // info 5 on a second string of other counts
    entries.emplace_back(entries[8].first, 9);  // info 9's string again: the same counts
    WordListReader reader(entries);
    TeraEdit edit;
    ASSERT_GT(edit.make(&reader, nullptr, 3, 0, 0, 0, nullptr, nullptr), 0);
    ASSERT_TRUE(edit.filterEdit && edit.filterEdit->has_counts());
    std::unique_ptr<TeraValueCounts> table(TeraValueCounts::make(
        *edit.filterEdit, edit.lengthSum, edit.maxLength, *edit.infoHandle, kInfos + 1));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->size(), int64_t(kInfos + 1));
    std::map<unsigned, std::set<uint64_t>> want;
    for (const auto& [s, info] : entries)
        want[info].insert(
            TeraWord::pack_counts(reinterpret_cast<const unsigned char*>(s.c_str()), table->classes()));
    int classes = 0;
    for (int t = '0'; t < '0' + 60; ++t) classes = std::max(classes, int(table->classes()[t]) + 1);
    EXPECT_EQ(classes, TeraWord::COUNT_CLASSES);
    int checked = 0;
    for (unsigned info = 0; info <= kInfos; ++info) {
        const auto w = want.find(info);
        const uint64_t expected = w == want.end() || w->second.size() != 1 ? 0 : *w->second.begin();
        EXPECT_EQ(table->get(info), expected) << "info " << info;
        checked += expected != 0;
    }
    EXPECT_EQ(checked, int(kInfos) - 3);  // not 0, 5 (two strings) or 17 (none)
    EXPECT_EQ(table->get(kInfos + 1), 0u);
    EXPECT_EQ(table->get(-1), 0u);
    // Without stored counts, or without infos to count, no table.
    edit.filterEdit->free_counts();
    EXPECT_EQ(
        TeraValueCounts::make(*edit.filterEdit, edit.lengthSum, edit.maxLength, *edit.infoHandle, kInfos),
        nullptr);
}

// The slots' token counts hold, for every class, each slot's count of its
// tokens (3 standing for three or more), in the built dictionary and, the
// same words, in the written and read one (in place from a mapped form, a
// copy from a stream); a file written without them holds the same bytes but
// for its flags and opens with none. The evaluation that leaves out the
// groups whose counts cannot reach the matches a length needs answers as
// the one that loads every marked group: the same candidates in the same
// order, the same minimum and best refused quality, for length-bound and
// length-free models, with and without swaps, with limits that cut.
TEST_F(TeraEditFilterBuildTest, SlotTokenCountsLeaveEveryAnswerAsItWas) {
    const Corpus& c = corpus();
    ASSERT_TRUE(c.ok) << kCorpusMissing;
    TeraEdit built;
    ASSERT_GT(make_words(built, c, 3), 0);
    StoredForm form([&](AceFile* f) { built.save_with_magic(f); });
    TeraEdit back, streamed, bare;
    ASSERT_EQ(back.read(form.file()), built.get_num_entries());
    ASSERT_NE(back.filterEdit->slotCounts, nullptr);
    EXPECT_EQ(back.filterEdit->countBuffer, nullptr);  // the counts lie in the stored bytes
    EXPECT_GE(reinterpret_cast<const unsigned char*>(back.filterEdit->slotCounts), form.bytes_.data());
    EXPECT_LT(reinterpret_cast<const unsigned char*>(back.filterEdit->slotCounts),
              form.bytes_.data() + form.bytes_.size());
    ASSERT_GE(built.dump(path("counts.bin").c_str()), 0);
    ASSERT_EQ(streamed.load(path("counts.bin").c_str(), 0), built.get_num_entries());
    // A file written before the counts were stored: the same dictionary
    // without them.
    StoredForm again([&](AceFile* f) { built.save_with_magic(f); });
    TeraEdit stripped;
    ASSERT_EQ(stripped.read(again.file()), built.get_num_entries());
    stripped.filterEdit->free_counts();
    StoredForm before([&](AceFile* f) { stripped.save_with_magic(f); });
    ASSERT_LT(before.bytes_.size(), form.bytes_.size());
    int differing = 0;
    for (size_t i = 0; i < before.bytes_.size(); ++i)
        if (before.bytes_[i] != form.bytes_[i]) {
            ++differing;
            EXPECT_EQ(before.bytes_[i] ^ form.bytes_[i], TeraEdit::HAS_COUNTS >> 8) << i;  // the flag
        }
    EXPECT_EQ(differing, 1);
    ASSERT_EQ(bare.read(before.file()), built.get_num_entries());
    EXPECT_EQ(bare.filterEdit->slotCounts, nullptr);
    for (const TeraEdit* e : {&back, &streamed}) {
        const TeraFilter& f = *e->filterEdit;
        ASSERT_EQ(f.countSlots, built.filterEdit->countSlots);
        EXPECT_EQ(std::memcmp(f.countClass, built.filterEdit->countClass, sizeof f.countClass), 0);
        EXPECT_EQ(std::memcmp(f.slotCounts, built.filterEdit->slotCounts, 8 * (size_t)f.countSlots), 0);
    }
    for (const TeraEdit* e : {&built, &back, &streamed}) {
        const TeraFilter& f = *e->filterEdit;
        ASSERT_NE(f.slotCounts, nullptr);
        ASSERT_EQ(f.countSlots, static_cast<int>(e->numEntry));
        AceAttach arena;
        for (unsigned slot = 0; slot < e->numEntry; ++slot) {
            const char* tokens = e->stringHandle->get_line(slot, &arena);
            int n[TeraFilter::kCountClasses] = {};
            for (const unsigned char* p = reinterpret_cast<const unsigned char*>(tokens); p && *p; ++p)
                ++n[f.countClass[*p]];
            const uint64_t counts = f.slotCounts[slot];
            for (int k = 0; k < TeraFilter::kCountClasses; ++k) {
                const int held = static_cast<int>((counts >> k & 1) | (counts >> (32 + k) & 1) << 1);
                ASSERT_EQ(held, std::min(n[k], 3)) << "slot " << slot << " class " << k;
            }
            arena.free_all();
        }
    }
    struct Answer {
        std::vector<std::pair<int, int>> cands;  // (quality, slot) in the result's order
        int min_value = 0;
        int refused = 0;
        bool operator==(const Answer&) const = default;
    };
    auto answer = [](const TeraEdit& e, const std::string& q, int model, int options, int min_value,
                     int wanted) {
        TeraResult r(q.c_str(), min_value, wanted, 255, nullptr);
        EXPECT_EQ(
            e.recall(&r, TeraEval::LEVENSHTEIN, model, 0, 0, options | TeraEdit::DONT_RESOLVE, 100, nullptr),
            0)
            << q;
        Answer a;
        for (TeraCandGroup* g = r.groups; g; g = g->next)
            for (TeraCand* cand = g->head; cand; cand = cand->next)
                a.cands.push_back({g->quality, cand->count});
        a.min_value = r.min_value;
        a.refused = r.best_rejected;
        return a;
    };
    size_t found = 0;
    for (int model : {TeraEval::MAXIMUM, TeraEval::UNION, TeraEval::QUERY})
        for (int options : {0, static_cast<int>(TeraEdit::TRANSPOSE)})
            for (auto [min_value, wanted] : {std::pair{128, 100000}, {150, 3}, {170, 20}, {200, 1}})
                for (const std::string& q : c.queries) {
                    const Answer want = answer(bare, q, model, options, min_value, wanted);
                    found += want.cands.size();
                    EXPECT_EQ(answer(built, q, model, options, min_value, wanted), want)
                        << q << " model " << model << " options " << options << " min " << min_value;
                    EXPECT_EQ(answer(back, q, model, options, min_value, wanted), want) << q;
                    // The groups of 8 tested one slot at a time, as a processor
                    // without AVX-512 does.
                    AceTraceScope portable("KERNELS_PORTABLE", 1);
                    EXPECT_EQ(answer(built, q, model, options, min_value, wanted), want) << q << " portable";
                }
    EXPECT_GT(found, c.queries.size());  // the comparison is not vacuous
}

// The filter's arrays read at scattered places (the slots' counts, the
// lanes' words) lie on huge-page blocks of their own from a size on (here
// every size): the same words as in ordinary memory, the same answers,
// and each block given back with its dictionary.
TEST_F(TeraEditFilterBuildTest, ArraysOnHugePagesHoldTheSameWords) {
    const Corpus& c = corpus();
    ASSERT_TRUE(c.ok) << kCorpusMissing;
    TeraEdit plain;
    ASSERT_GT(make_words(plain, c, 3), 0);
    ASSERT_TRUE(plain.filterEdit && plain.filterEdit->has_counts() && plain.filterEdit->laneBuffer);
    EXPECT_EQ(plain.filterEdit->countHugeBytes, 0);
    EXPECT_EQ(plain.filterEdit->laneHugeBytes, 0);
    std::unique_ptr<TeraEdit> huge;
    {
        AceTraceScope everySize("FILTER_HUGE_FROM", 1);
        huge = std::make_unique<TeraEdit>();
        ASSERT_GT(make_words(*huge, c, 3), 0);
    }
    const TeraFilter& a = *plain.filterEdit;
    const TeraFilter& b = *huge->filterEdit;
    // On a huge page's start.
    ASSERT_GT(b.countHugeBytes, 0);
    ASSERT_GT(b.laneHugeBytes, 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.countBuffer) % (uintptr_t(1) << 21), 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.laneBuffer) % (uintptr_t(1) << 21), 0u);
    ASSERT_EQ(b.countSlots, a.countSlots);
    EXPECT_EQ(std::memcmp(b.slotCounts, a.slotCounts, 8 * (size_t)a.countSlots), 0);
    ASSERT_EQ(b.numModules, a.numModules);
    for (int t = 0; t < a.numModules; ++t) {
        const uint64_t* wa = a.laneModule[t].plain_words();
        const uint64_t* wb = b.laneModule[t].plain_words();
        ASSERT_EQ(wa == nullptr, wb == nullptr) << t;
        ASSERT_EQ(a.laneModule[t].numValues, b.laneModule[t].numValues) << t;
        if (wa) {
            EXPECT_EQ(std::memcmp(wa, wb, 4 * (size_t)a.laneModule[t].numValues), 0) << t;
        }
    }
    for (int model : {TeraEval::MAXIMUM, TeraEval::QUERY})
        for (const std::string& q : c.queries) {
            TeraResult ra(q.c_str(), 150, 20, 255, nullptr), rb(q.c_str(), 150, 20, 255, nullptr);
            ASSERT_EQ(
                plain.recall(&ra, TeraEval::LEVENSHTEIN, model, 0, 0, TeraEdit::DONT_RESOLVE, 100, nullptr),
                0);
            ASSERT_EQ(
                huge->recall(&rb, TeraEval::LEVENSHTEIN, model, 0, 0, TeraEdit::DONT_RESOLVE, 100, nullptr),
                0);
            std::vector<std::pair<int, int>> ca, cb;
            for (TeraCandGroup* g = ra.groups; g; g = g->next)
                for (TeraCand* cand = g->head; cand; cand = cand->next)
                    ca.push_back({g->quality, cand->count});
            for (TeraCandGroup* g = rb.groups; g; g = g->next)
                for (TeraCand* cand = g->head; cand; cand = cand->next)
                    cb.push_back({g->quality, cand->count});
            EXPECT_EQ(ca, cb) << q << " model " << model;
            EXPECT_EQ(ra.best_rejected, rb.best_rejected) << q;
        }
    huge.reset();  // the blocks go back (a wrong size or start would fail here or under the sanitizers)
}

}  // namespace

// The marked groups listed length by length (the filtered evaluation's list,
// in both forms) are those the walk over the marks visits, in its order:
// rows past a length's last group left out, mark words of any count (a tail
// under 16), and a list longer than its room refused.
TEST_F(TeraEditFilterBuildTest, MarkedGroupsListedAsWalked) {
    std::vector<std::string> words;
    for (int i = 0; i < 700; i++) {
        std::string w = "q" + std::to_string(i * 7919 % 100000);
        words.push_back(w + std::string((size_t)(i % 11), static_cast<char>('a' + i % 26)));
    }
    std::vector<bool> forms = {false};
    if (tera_kernel_path() == TERA_PATH_AVX512) forms.push_back(true);
    std::mt19937 rng(7);
    for (int filter = 1; filter <= TeraEdit::MAX_FILTER_LOG; filter++) {
        WordListReader reader(words);
        TeraEdit e;
        ASSERT_GT(e.make(&reader, nullptr, filter, 0, 0, 0, nullptr, nullptr), 0) << filter;
        ASSERT_NE(e.filterEdit, nullptr);
        const TeraFilter& f = *e.filterEdit;
        const int len_max = e.maxLength - 1, first = f.first_block(1);
        const int numWords = f.lengthSum[len_max] / 64 - first;
        ASSERT_GT(numWords, 0);
        for (int pattern = 0; pattern < 4; pattern++) {
            // Every row marked (the rows past the groups too), none, sparse
            // and dense random marks.
            std::vector<uint64_t> marks((size_t)numWords);
            for (uint64_t& m : marks) {
                const uint64_t a = (uint64_t)rng() << 32 | rng(), b = (uint64_t)rng() << 32 | rng();
                m = pattern == 0   ? ~uint64_t(0)
                    : pattern == 1 ? 0
                    : pattern == 2 ? a & b & ((uint64_t)rng() << 32)
                                   : a | b;
            }
            std::vector<int> expectWords;
            for (int w = 0; w < numWords; w++)
                if (marks[(size_t)w]) expectWords.push_back(w);
            for (bool wide : forms) {
                std::vector<int> set((size_t)numWords + 1, -1);
                ASSERT_EQ(tera_edit_impl::list_set_words(marks.data(), numWords, set.data(), wide),
                          (int)expectWords.size());
                EXPECT_EQ(std::vector<int>(set.begin(), set.begin() + (long)expectWords.size()), expectWords);
                EXPECT_EQ(set[expectWords.size()], INT_MAX);
                int atWalk = 0, atList = 0;
                for (int L = 1; L <= len_max; L++) {
                    std::vector<int> walked;
                    ASSERT_EQ(tera_edit_impl::for_each_marked_group(
                                  e, marks.data(), first, L,
                                  [&](int s, int) {
                                      walked.push_back(s);
                                      return 0;
                                  },
                                  set.data(), &atWalk),
                              0);
                    std::vector<int> listed(walked.size() + 16, -1);
                    int at = atList;
                    ASSERT_EQ(tera_edit_impl::list_marked_groups(e, marks.data(), first, L, set.data(), &at,
                                                                 listed.data(), walked.size(), wide),
                              (int)walked.size())
                        << filter << " " << pattern << " " << L << " " << wide;
                    listed.resize(walked.size());
                    EXPECT_EQ(listed, walked) << filter << " " << pattern << " " << L << " " << wide;
                    EXPECT_EQ(at, atWalk);
                    if (!walked.empty()) {
                        std::vector<int> shorter(walked.size() + 15);
                        int again = atList;
                        EXPECT_EQ(
                            tera_edit_impl::list_marked_groups(e, marks.data(), first, L, set.data(), &again,
                                                               shorter.data(), walked.size() - 1, wide),
                            -1);
                    }
                    atList = at;
                }
            }
        }
    }
}
