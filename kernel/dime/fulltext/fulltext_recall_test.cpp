// Full-text recall: query word kinds, required and excluded words, phrases,
// the ranking rules, single-word recall and the display of stored texts.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ace/core/magic.h"
#include "ace/io/test_stored_form.h"
#include "dast/method/dast_magic_constructor.h"
#include "dime/fulltext/fulltext_test_support.h"
#include "tera/result/query.h"
#include "tera/result/scan_graph.h"

namespace {

// Documents t1 .. tn (records 1 .. n) in a fresh directory.
struct Corpus {
    explicit Corpus(const std::vector<std::string>& texts) {
        for (size_t i = 0; i < texts.size(); i++)
            ids.push_back(dir.write("t" + std::to_string(i + 1), texts[i]).substr(dir.path.size() + 1));
    }
    std::unique_ptr<DimeFulltextMethod> build(const std::string& options = "",
                                              const std::string& recall = "") {
        return ft_build(ids, "-skip 0 -file_loc " + dir.path + " " + options, recall);
    }
    FtDocDir dir;
    std::vector<std::string> ids;
};

// record -> quality of a recall.
std::map<unsigned, int> qualities(DimeFulltextMethod* m, const char* query, int mode = DastOptions::APPROX) {
    std::unique_ptr<TeraResult> r(m->scan(mode, query, nullptr));
    std::map<unsigned, int> out;
    for (auto& h : ft_hits(r.get())) out.emplace(h.second, h.first);
    return out;
}

TEST(FulltextRecall, QueryWordKinds) {
    std::vector<std::string> texts = {"alpha beta gamma", "alphabet soup", "beta alpha", "the gamma ray",
                                      "abc abcde xabc"};
    // Filler documents make the words rare enough to rank.
    for (int i = 0; i < 15; i++) texts.push_back("filler" + std::to_string(i));
    Corpus c(texts);
    auto m = c.build();
    auto s = c.build("-enable_suffix");
    ASSERT_TRUE(m && s);
    using V = std::vector<unsigned>;
    struct Case {
        const char* query;
        V plain, suffix;
    } cases[] = {
        {"=abc", {5}, {5}},
        {"=alpha", {1, 3}, {1, 3}},
        {"alph*", {1, 2, 3}, {1, 2, 3}},
        {"abcd*", {5}, {5}},
        {"+=alpha =gamma", {1}, {1}},
        {"+=alpha +=gamma", {1}, {1}},
        {"+=alpha -gamma", {3}, {3}},
        {"=gamma -alpha", {4}, {4}},
        {"=gamma -\"alpha beta\"", {4}, {4}},
        {"=gamma -\"beta alpha\"", {1, 4}, {1, 4}},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(ft_records(s.get(), k.query), k.suffix) << k.query;
        if (k.query[0] != '*') {
            EXPECT_EQ(ft_records(m.get(), k.query), k.plain) << k.query;
        }
    }
    // "*bet" is a suffix only with the suffix index; without it the star
    // stays part of the word (approximate matches of "bet" remain).
    const V with = ft_records(s.get(), "*bet"), without = ft_records(m.get(), "*bet");
    EXPECT_TRUE(std::count(with.begin(), with.end(), 2u)) << "alphabet";
    EXPECT_FALSE(std::count(without.begin(), without.end(), 2u));
    // A misspelt word is found approximately.
    EXPECT_EQ(ft_records(m.get(), "soupp alphabet"), V{2});
    // In complete mode the last word is a prefix.
    EXPECT_EQ(ft_records(m.get(), "=the gam", DastOptions::COMPLETE), V{4});
    // A quoted phrase ranks the document holding it first.
    auto q = qualities(m.get(), "\"beta alpha\"");
    ASSERT_TRUE(q.count(1) && q.count(3));
    EXPECT_GT(q[3], q[1]);
}

// A compound query word is found as two index words that follow each other.
TEST(FulltextRecall, DecomposedWords) {
    std::vector<std::string> texts = {"a foot ball game", "ball foot", "football", "footnote and ballroom"};
    for (int i = 0; i < 12; i++) texts.push_back("filler" + std::to_string(i));
    Corpus c(texts);
    auto plain = c.build();
    auto dec = c.build("", "-do_decompose");
    ASSERT_TRUE(plain && dec);
    EXPECT_EQ(ft_records(plain.get(), "=football"), (std::vector<unsigned>{3}));
    EXPECT_EQ(ft_records(dec.get(), "=football"), (std::vector<unsigned>{1, 3}));
    const auto q = qualities(dec.get(), "=football");
    EXPECT_EQ(q.at(3), 255);
    EXPECT_LT(q.at(1), 255);
}

// With a phonetic index a word that sounds alike is found beyond the edit
// distance of the literal recall.
TEST(FulltextRecall, PhoneticIndex) {
    std::vector<std::string> texts = {"robert smith", "rupert smythe", "alice jones"};
    for (int i = 0; i < 12; i++) texts.push_back("filler" + std::to_string(i));
    Corpus c(texts);
    auto plain = c.build();
    // The literal rating of a far misspelling weighs nothing beside the code.
    auto phon = c.build("-phonetics SOUNDEX", "-orig_weight 0");
    ASSERT_TRUE(plain && phon);
    EXPECT_TRUE(phon->get_structure().has_phonetic());
    const std::vector<unsigned> literal = ft_records(plain.get(), "rhobbyrt");
    EXPECT_TRUE(std::find(literal.begin(), literal.end(), 1u) == literal.end());
    const std::vector<unsigned> sounds = ft_records(phon.get(), "rhobbyrt");
    EXPECT_EQ(sounds, (std::vector<unsigned>{1, 2}));  // robert and rupert sound alike
    // The phonetic index survives the stored form.
    StoredForm form([&](AceFile* f) { phon->save(f); });
    DimeFulltextMethod back;
    ASSERT_GT(back.read(form.file()), 0);
    EXPECT_EQ(ft_records(&back, "rhobbyrt"), sounds);
    EXPECT_EQ(ft_records(&back, "rhobbyrt", DastOptions::DETECT0),
              ft_records(phon.get(), "rhobbyrt", DastOptions::DETECT0));
}

// Multi-word alias phrases found in a text are indexed as one word; their
// aliases lead to them.
TEST(FulltextRecall, MultiWordAliases) {
    std::vector<std::string> texts = {"we love new york city", "york is not new", "old town"};
    for (int i = 0; i < 12; i++) texts.push_back("filler" + std::to_string(i));
    Corpus c(texts);
    c.dir.write("aliases", "new york\tbig apple\nsolo\tno phrase here\nyork\tyorkie\n");
    for (const char* store : {"", "-store_text ", "-phonetics SOUNDEX "}) {
        auto m = c.build(std::string(store) + "-alias_file " + c.dir.path + "/aliases");
        ASSERT_TRUE(m) << store;
        EXPECT_EQ(ft_records(m.get(), "new york", DastOptions::DETECT0), (std::vector<unsigned>{1})) << store;
        EXPECT_EQ(ft_records(m.get(), "big apple", DastOptions::DETECT0), (std::vector<unsigned>{1}))
            << store;
        // A single-word alias leads the ranked recall to its word.
        EXPECT_EQ(ft_records(m.get(), "=yorkie"), (std::vector<unsigned>{1, 2})) << store;
        // A pair whose first string has no blank adds no phrase.
        EXPECT_TRUE(ft_records(m.get(), "no phrase here", DastOptions::DETECT0).empty()) << store;
    }
}

TEST(FulltextRecall, The33rdQueryWordIsIgnored) {
    std::string all, q32;
    for (int i = 0; i < 32; i++) {
        all += " w" + std::to_string(i);
        q32 += "=w" + std::to_string(i) + " ";
    }
    Corpus c({all, all + " gamma", "gamma", "other words here"});
    auto m = c.build();
    ASSERT_TRUE(m);
    // Were "=gamma" counted, the first document would lose against the second.
    const auto q = qualities(m.get(), q32.c_str());
    EXPECT_EQ(q, qualities(m.get(), (q32 + "=gamma").c_str()));
    EXPECT_EQ(q, (std::map<unsigned, int>{{1, 255}, {2, 255}}));
}

TEST(FulltextRecall, SequenceBonusAndStartValue) {
    std::string far = "w1";
    for (int i = 0; i < 15; i++) far += " f" + std::to_string(i);
    far += " w2";  // w2 sixteen positions after w1
    Corpus c({"w1 w2", "w1 gap w2", far, "nothing", "more nothing"});
    auto m = c.build();
    ASSERT_TRUE(m);
    // Two words with documents start at -5; adjacent words get 5 back,
    // distance 2 trunc(15 * 5 / 16) = 4, distance 16 trunc(5 / 16) = 0.
    const auto q = qualities(m.get(), "=w1 =w2");
    EXPECT_EQ(q, (std::map<unsigned, int>{{1, 255}, {2, 254}, {3, 250}}));
    auto no_bonus = ft_build(c.ids, "-skip 0 -file_loc " + c.dir.path, "-sequence_bonus 0");
    ASSERT_TRUE(no_bonus);
    // Without it all three share level 255, where the weight of w2 found at
    // position 17 (lowered by the first-word factor) is the smallest.
    EXPECT_EQ(qualities(no_bonus.get(), "=w1 =w2"), (std::map<unsigned, int>{{1, 255}, {2, 255}, {3, 250}}));
}

// The position and first-word factors take any int: at the ends of the
// range their products with a query word's place (and a text word's
// position) overflowed an int, and the rating left the qualities (an int
// made from a double past its range).
TEST(FulltextRecall, FactorsAtTheEndsOfTheIntRangeGiveQualities) {
    std::string late = "x";
    for (int i = 0; i < 40; i++) late += " f" + std::to_string(i);
    Corpus c({late + " w1 w2 w3", "w3 w2 w1", "w1 " + late + " w3", "nothing"});
    for (const char* factors : {"-position_factor 2147483647 -first_word_factor 2147483647",
                                "-position_factor -2147483648 -first_word_factor -2147483648",
                                "-position_factor 2147483647 -first_word_factor -2147483648"}) {
        SCOPED_TRACE(factors);
        auto m = c.build("", factors);
        ASSERT_TRUE(m);
        for (const char* query : {"=w1 =w2 =w3", "w1 w2 w3 w4", "=w3 =x"}) {
            for (const auto& [record, quality] : qualities(m.get(), query)) {
                EXPECT_GE(quality, 0) << query << " record " << record;
                EXPECT_LE(quality, 255) << query << " record " << record;
            }
        }
    }
}

TEST(FulltextRecall, SpreadWithinAQualityLevelAndNormTf) {
    Corpus c({"w", "w w w", "w w w w w w w", "x", "y"});
    auto m = c.build();
    ASSERT_TRUE(m);
    // One found once (tf level 1), three times (2), seven times (3): the
    // largest weight keeps 255, the smallest loses 5, the middle
    // floor(5 * (1.8 - 1.5) / (1.8 - 1)) = 1.
    EXPECT_EQ(qualities(m.get(), "=w"), (std::map<unsigned, int>{{1, 250}, {2, 254}, {3, 255}}));
    Corpus d({"w a", "w a b c d e f g h i j k", "x", "y"});
    auto plain = d.build();
    auto norm = d.build("", "-norm_tf");
    ASSERT_TRUE(plain && norm);
    EXPECT_EQ(qualities(plain.get(), "=w"), (std::map<unsigned, int>{{1, 255}, {2, 255}}));
    const auto q = qualities(norm.get(), "=w");
    ASSERT_EQ(q.size(), 2u);
    EXPECT_GT(q.at(1), q.at(2));
}

TEST(FulltextRecall, SingleWordsAndIdStrings) {
    Corpus c({"apple pie apple", "apple juice", "banana split"});
    auto m = c.build("-store_text -exact_result 0");
    ASSERT_TRUE(m);
    // A word found twice in a document lists the document once.
    std::unique_ptr<TeraResult> r(m->scan(DastOptions::DETECT0, "apple", nullptr));
    ASSERT_TRUE(r && r->best_group());
    const unsigned* v = nullptr;
    ASSERT_EQ(r->best_group()->head->get_infos(&v), 2);
    EXPECT_EQ(std::vector<unsigned>(v, v + 2), (std::vector<unsigned>{1, 2}));
    EXPECT_EQ(ft_records(m.get(), "banan", DastOptions::DETECT), (std::vector<unsigned>{3}));
    // The exact mode looks the ID string up.
    EXPECT_EQ(ft_records(m.get(), "t2", DastOptions::EXACT), (std::vector<unsigned>{2}));
    // Unsupported modes and empty queries give nothing.
    for (int mode : {DastOptions::NOOP, DastOptions::EMPTY, DastOptions::ARRAYOP, DastOptions::FS_DETECT,
                     DastOptions::FS_COMPLETE})
        EXPECT_EQ(m->lookup("apple", mode, nullptr), nullptr) << mode;
    EXPECT_EQ(m->lookup("", DastOptions::APPROX, nullptr), nullptr);
}

std::string shell_base64(const std::string& text) {
    char path[] = "/tmp/qv_ft_b64_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return "";
    FILE* f = fdopen(fd, "wb");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    std::string out;
    if (FILE* p = popen(("base64 -w0 " + std::string(path)).c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    std::remove(path);
    return out;
}

TEST(FulltextRecall, DisplayOfStoredTexts) {
    Corpus c({"Hello\t\tworld  of\r\ntexts ", "second text"});
    auto m = c.build("-store_text -exact_result 0");
    ASSERT_TRUE(m);
    AceAttach lat;
    // Mode 0: the stored (normalised) text in base64.
    std::unique_ptr<TeraResult> r(m->scan(DastOptions::EXACT, "t1", nullptr));
    ASSERT_TRUE(r && r->query);
    EXPECT_STREQ(r->query->mark("t1", &lat), shell_base64("Hello world of texts").c_str());
    EXPECT_STREQ(r->query->mark("not an id", &lat), "not an id");
    // "<SOURCE>": no candidate, but a query that displays texts.
    std::unique_ptr<TeraResult> src(m->scan(DastOptions::EXACT, "<SOURCE>", nullptr));
    ASSERT_TRUE(src);
    EXPECT_EQ(src->num_cands(), 0);
    ASSERT_TRUE(src->query);
    EXPECT_STREQ(src->query->mark("t2", &lat), shell_base64("second text").c_str());
    // The ranked recall attaches a teaser with the matches marked.
    std::unique_ptr<TeraResult> t(m->scan(DastOptions::APPROX, "world", nullptr));
    ASSERT_TRUE(t && t->query);
    EXPECT_STREQ(t->query->mark("t1", &lat), "Hello <b>world</b> of texts");
    // exact_result 2: records without a display query.
    auto plain = c.build("-store_text -exact_result 2");
    std::unique_ptr<TeraResult> e(plain->scan(DastOptions::EXACT, "t1", nullptr));
    ASSERT_TRUE(e);
    EXPECT_EQ(dynamic_cast<FulltextQuery*>(e->query), nullptr);
    EXPECT_EQ(ft_records(plain.get(), "t1", DastOptions::EXACT), (std::vector<unsigned>{1}));
}

// The words of a document, once per occurrence, built once for threads that
// ask at the same time.
TEST(FulltextMethod, CountItemsAcrossThreads) {
    Corpus c({"apple pie apple", "juice"});
    auto m = c.build("-store_text");
    ASSERT_TRUE(m);
    const unsigned entry = static_cast<unsigned>(m->get_structure().entry_of_id("t1"));
    std::vector<std::multiset<std::string>> seen(4);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            AceAttach lat;
            unsigned* items = nullptr;
            const int n = m->get_entry_infos(entry, &items, &lat);
            for (int i = 0; i < n; i++) seen[t].insert(m->get_entry_string(static_cast<int>(items[i]), &lat));
        });
    for (std::thread& t : threads) t.join();
    for (const auto& s : seen) EXPECT_EQ(s, (std::multiset<std::string>{"apple", "apple", "pie"}));
    EXPECT_EQ(m->get_num_entries(), 4);  // apple, pie, juice and entry 0
}

TEST(FulltextMethod, OptionsAndStoredCounts) {
    DimeFulltextMethod m;
    EXPECT_EQ(m.configure_recall_options("-eval_model NOSUCH"), -1);
    EXPECT_EQ(m.configure_recall_options("-eval_mode NOSUCH"), -1);
    EXPECT_EQ(m.configure_recall_options("-eval_mode prefix -eval_model short -norm_tf"), 0);
    EXPECT_EQ(m.get_recall_options().eval_mode, 2);
    EXPECT_TRUE(m.get_recall_options().norm_tf);
    EXPECT_STREQ(m.type_name(), "FULLTEXT");
    // Registered by name and type code.
    std::unique_ptr<DastBaseMethod> byName(MagicConstructor<DastBaseMethod>::produce_by_name("FULLTEXT"));
    std::unique_ptr<DastBaseMethod> byCode(
        MagicConstructor<DastBaseMethod>::produce(ace_str_to_magic("FULL2")));
    EXPECT_TRUE(dynamic_cast<DimeFulltextMethod*>(byName.get()));
    EXPECT_TRUE(dynamic_cast<DimeFulltextMethod*>(byCode.get()));
    Corpus c({"one two", "three"});
    auto built = c.build();
    ASSERT_TRUE(built);
    StoredForm form([&](AceFile* f) { built->save(f); });
    DimeFulltextMethod back;
    // A built method reports its documents, a read one its entries (one more).
    EXPECT_EQ(back.read(form.file()), 3);
    EXPECT_EQ(ft_records(&back, "=three"), (std::vector<unsigned>{2}));
    EXPECT_EQ(back.get_num_entries(), -1);  // no stored texts
    AceAttach lat;
    EXPECT_STREQ(back.show(2, &lat), "t2");
    EXPECT_EQ(back.show(9, &lat), nullptr);
}

}  // namespace
