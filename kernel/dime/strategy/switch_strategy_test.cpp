// The switch strategy: classification and thresholds, the build over the
// system word list with its side files, bias bytes, the pattern recall, the
// parallel recall, the stored block and instant update across processes.
#include "dime/strategy/switch_strategy.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ace/core/magic.h"
#include "ace/core/test_support.h"
#include "ace/core/tracer.h"
#include "ace/instant/file_map_mem.h"
#include "ace/io/file.h"
#include "dast/method/dast_magic_constructor.h"
#include "dime/edit/edit_method.h"
#include "dime/value/method_test_support.h"
#include "tera/compare/eval.h"
#include "tera/edit/edit.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map_config.h"
#include "tera/text/map_test_support.h"
#include "tera/transform/transform.h"

namespace {

const char* const kWords = "/usr/share/dict/american-english";
// Used as an index into the process-wide detect options, where this mode selects record 3. Tests
// in the same process share the record, so a change must be undone.
constexpr int kDetect3 = DastOptions::DETECT0 + 3;

// Class value of a text: its number when it starts with a digit or "-",
// else 0.
class NumberClass : public TeraTransform {
  public:
    explicit NumberClass(bool safe = true) : safe_(safe) {}
    // The copy lives in the caller's arena and ends with it; null text gives null back.
    char* code(const char* text, AceAttach* arena) override {
        return text ? arena->strdup(text, -1) : nullptr;
    }
    // Traced: "300" gives 300, "-4" gives -4, "x" and null give 0. The cast to unsigned char
    // matters for bytes above 127, because std::isdigit is undefined for negative values other
    // than EOF.
    int eval(const char* text) override {
        return text && (std::isdigit((unsigned char)*text) || *text == '-') ? std::atoi(text) : 0;
    }
    int magic() const override { return ace_str_to_magic("NUMCL"); }
    TeraTransform* create(const char*, const char*) const override { return nullptr; }
    TeraTransform* clone() const override { return new NumberClass(safe_); }
    bool is_thread_safe() const override { return safe_; }

  private:
    bool safe_;
};

// A compare query answering a fixed quality; it marks a string with its tag
// when it has one.
class TagQuery : public TeraQuery {
  public:
    TagQuery(int quality, std::string tag) : quality_(quality), tag_(std::move(tag)) {}
    int eval(const char*) override { return quality_; }
    // With tag "3:" the text "x" becomes "3:x". The joined string is a temporary, so it has to be
    // copied into the arena; without a tag the argument itself comes back, not a copy.
    const char* mark(const char* s, AceAttach* arena) override {
        return tag_.empty() ? s : arena->strdup((tag_ + s).c_str(), -1);
    }

  private:
    int quality_;
    std::string tag_;
};

// A sub-method that answers fixed candidates and records what it was asked.
class FakeSub : public DastBaseMethod {
  public:
    struct Hit {
        std::string text;
        unsigned info;
        int quality;
    };
    int magic() const override { return ace_str_to_magic("FAKES"); }
    const char* type_name() const override { return "FAKES"; }
    int read(AceFile*) override { return 0; }
    int save(AceFile*) override { return 0; }
    // Returns the preset without reading the list, so the side file can be checked on its own. A
    // preset of -2 makes the fake a secondary sub-method.
    int make(TeraReader*, int, AceReporter*, const char*) override { return makeResult; }
    bool thread_safe() const override { return safe; }
    // The text is recorded before the result is chosen, so a refused insert still shows up in
    // added. Just the sign of instantResult counts: a negative one is returned, otherwise base_id.
    int add_instant_item(unsigned base_id, const char* text, AceReporter*) override {
        added.emplace_back(text ? text : "");
        return instantResult < 0 ? instantResult : int(base_id);
    }
    TeraScanGraph* lookup(const char* q, int mode, AceReporter*) override {
        {
            // Lookups can come from several recall threads. One lock covers the three records, so
            // queries[i] and modes[i] describe the same call.
            std::lock_guard<std::mutex> lock(mu);
            queries.emplace_back(q);
            modes.push_back(mode);
            threads.insert(std::this_thread::get_id());
        }
        // queryQuality and tag are copied into the query here, so a test must set them before the
        // scan whose marks it wants to see.
        TeraResult* r = new TeraResult(q, 0, 100, 255, new TagQuery(queryQuality, tag));
        for (Hit& h : hits) r->add(h.quality, TeraCand::create(h.text.c_str(), 1, &h.info));
        return TeraScanGraph::from_result(r, q, -1);
    }
    std::vector<Hit> hits;
    TeraQuery* eval(int, const char*, AceReporter*) override { return new TagQuery(queryQuality, tag); }
    int makeResult = 0;
    int queryQuality = 0;
    std::string tag;
    int instantResult = 0;
    std::vector<std::string> added;
    bool safe = true;
    std::mutex mu;
    std::vector<std::string> queries;
    std::vector<int> modes;
    std::set<std::thread::id> threads;
};

// Letters as "a", digits as "0".
const TeraMap* pattern_map() {
    // Compiled on the first call and kept for the rest of the process, so the strategies of
    // several tests can share the pointer. Traced: "ulm" turns into "aaa" and "4711" into "0000".
    static TeraMap* map = [] {
        TeraMapConfig config(nullptr);
        config.set_tokens("a0");
        config.set_map("a", "a-zA-Z");
        config.set_map("0", "0-9");
        return config.compile();
    }();
    return map;
}

// Hands out each fake twice: as a base pointer in subs for the strategy, and as a FakeSub pointer
// for presets and checks. The typed pointers are meant for use while the strategy is alive.
std::vector<FakeSub*> fakes(int n, std::vector<DastBaseMethod*>* subs) {
    std::vector<FakeSub*> out;
    for (int i = 0; i < n; i++) {
        out.push_back(new FakeSub);
        subs->push_back(out.back());
    }
    return out;
}

// (string, quality) of every candidate of a result, best first.
std::multiset<std::pair<std::string, int>> cands(const TeraResult* r) {
    // The set orders by text and then by quality, so results compare equal whatever order their
    // candidates had. Repeats are kept: the same text found twice makes two entries.
    std::multiset<std::pair<std::string, int>> out;
    for (const TeraCandGroup* g = r->groups; g; g = g->next)
        for (const TeraCand* c = g->head; c; c = c->next) out.emplace(c->string ? c->string : "", g->quality);
    return out;
}

class SwitchStrategyTest : public AceTempDirTest {
  protected:
    // Builds s from entries (string, info) through a list file in the test
    // directory.
    int build(DimeSwitchStrategy* s, const std::vector<std::pair<std::string, unsigned>>& entries) {
        TeraListReader reader(entries);
        // The file name sets the names of the side files: "city.tera" leads to "city.sub0.tera"
        // and "city.pattern.tera". With no reporter passed, messages go to the default one, where
        // defaults_ finds them.
        return s->make(&reader, 0, nullptr, path("city.tera").c_str());
    }
};

TEST(SwitchStrategyRegistry, ByNameAndCodeAndLimit) {
    const int code = ace_str_to_magic("SWTCH");
    std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::produce_by_name("switch"));
    ASSERT_NE(dynamic_cast<DimeSwitchStrategy*>(m.get()), nullptr);
    EXPECT_EQ(m->magic(), code);
    EXPECT_STREQ(m->type_name(), "SWITCH");
    std::unique_ptr<DastDetectorInterface> d(MagicConstructor<DastDetectorInterface>::produce(code));
    EXPECT_NE(dynamic_cast<DimeSwitchStrategy*>(d.get()), nullptr);
    EXPECT_NE(register_recall_options("SWITCH", nullptr), nullptr);
    // The masks hold 32 sub-methods.
    std::vector<DastBaseMethod*> subs;
    // 33 is the smallest count that no longer fits: index 32 would need a 33rd bit.
    for (int i = 0; i < 33; i++) subs.push_back(new FakeSub);
    EXPECT_EQ(DimeSwitchStrategy::create(33, subs.data(), nullptr, nullptr, nullptr, nullptr, false, nullptr,
                                         nullptr),
              nullptr);
    // The resource command takes detect0 to detect9 only.
    EXPECT_EQ(set_switch_custom(DastOptions::APPROX, "-best_pattern_only"), -1);
    EXPECT_EQ(set_switch_custom(DastOptions::DETECT9, "-bogus"), -1);
    // Success is 0 here for detect9, where set_vote_custom would answer 9.
    ASSERT_EQ(set_switch_custom(DastOptions::DETECT9, "-best_pattern_only -sub_mode exact"), 0);
    EXPECT_TRUE(dime_switch_detect_options(DastOptions::DETECT9)->best_pattern_only);
    EXPECT_EQ(dime_switch_detect_options(DastOptions::DETECT9)->sub_mode, DastOptions::EXACT);
    // The record lasts as long as the process, so the options set above must not stay in it for
    // the tests that follow.
    ASSERT_EQ(set_switch_custom(DastOptions::DETECT9, ""), 0);
}

TEST_F(SwitchStrategyTest, ThresholdsAndClassification) {
    std::vector<DastBaseMethod*> subs;
    fakes(3, &subs);
    // A sub-method takes the values from its own threshold up to the next one. 15 is at least 10
    // and below 20, so it goes to index 1, and 10 itself does too.
    const int th[] = {0, 10, 20};
    std::unique_ptr<DimeSwitchStrategy> s(
        DimeSwitchStrategy::create(3, subs.data(), th, nullptr, nullptr, nullptr, false, nullptr, nullptr));
    // -3 lies below the first threshold and still goes to index 0.
    const std::pair<int64_t, int> cases[] = {{5, 0}, {10, 1}, {15, 1}, {20, 2}, {1000, 2}, {-3, 0}, {0, 0}};
    for (auto [v, i] : cases) EXPECT_EQ(s->sub_index(v), i) << v;
    // One sub-method takes everything.
    std::vector<DastBaseMethod*> one;
    fakes(1, &one);
    std::unique_ptr<DimeSwitchStrategy> single(DimeSwitchStrategy::create(
        1, one.data(), th + 2, nullptr, nullptr, nullptr, false, nullptr, nullptr));
    EXPECT_EQ(single->sub_index(5), 0);
    EXPECT_EQ(single->sub_index(500), 0);
    // No file and no function: a warning, everything in sub-method 0.
    ASSERT_EQ(build(s.get(), {{"a", 1}, {"b", 2}}), 0);
    EXPECT_TRUE(defaults_.has(
        "No classification file or function given. All entries will be places in the first sub-method.\n"));
    // An entry is written as eight hexadecimal digits of the info, a tab and the text.
    EXPECT_EQ(read_file(path("city.sub0.tera")), "00000001\ta\n00000002\tb\n");
    EXPECT_EQ(read_file(path("city.sub1.tera")), "");
    // A side file is never written through a link.
    write_file(path("target"), "keep");
    std::filesystem::remove(path("city.sub1.tera"));
    // The link stands where the strategy wants to write its list. The build must fail with that
    // name in the message, and the target must keep its text.
    std::filesystem::create_symlink(path("target"), path("city.sub1.tera"));
    EXPECT_EQ(build(s.get(), {{"a", 1}}), -1);
    EXPECT_TRUE(defaults_.has("Can't open " + path("city.sub1.tera")));
    EXPECT_EQ(read_file(path("target")), "keep");
    std::filesystem::remove(path("city.sub1.tera"));
    // A classification file: a line of only a string, or of value 0, takes its
    // line number (counted from 0, as in every text list); a repeated string
    // warns.
    write_file(path("classes.txt"), "25\tfar\nnear\n0\tmid\n12\tfar\n");
    std::vector<DastBaseMethod*> subs2;
    fakes(3, &subs2);
    std::unique_ptr<DimeSwitchStrategy> t(DimeSwitchStrategy::create(
        3, subs2.data(), th, nullptr, path("classes.txt").c_str(), nullptr, false, nullptr, nullptr));
    // Drops the messages of the builds above, so the warning checked below must come from this
    // one.
    defaults_.clear();
    ASSERT_EQ(build(t.get(), {{"far", 1}, {"near", 2}, {"mid", 3}, {"none", 4}}), 0);
    EXPECT_TRUE(defaults_.has("Classification for far specified multiple times\n"));
    EXPECT_EQ(t->table_value("near"), 1);
    EXPECT_EQ(t->table_value("mid"), 2);
    EXPECT_EQ(t->table_value("far"), 12);
    EXPECT_EQ(read_file(path("city.sub0.tera")), "00000002\tnear\n00000003\tmid\n00000004\tnone\n");
    EXPECT_EQ(read_file(path("city.sub1.tera")), "00000001\tfar\n");
    // A secondary sub-method (-2) fails the build.
    std::vector<DastBaseMethod*> subs3;
    // A vote strategy carries on with a secondary sub-method, because others hold the same
    // entries. A switch divides the entries, so no other sub-method could supply the ones given to
    // this part.
    fakes(2, &subs3)[1]->makeResult = -2;
    std::unique_ptr<DimeSwitchStrategy> u(DimeSwitchStrategy::create(
        2, subs3.data(), nullptr, nullptr, nullptr, nullptr, false, nullptr, nullptr));
    EXPECT_EQ(build(u.get(), {{"a", 1}}), -1);
}

TEST_F(SwitchStrategyTest, WordListByLengthWithPatterns) {
    std::ifstream words(kWords);
    ASSERT_TRUE(words.good()) << "missing " << kWords << " (package wamerican)";
    std::ofstream list(path("words.tera")), classes(path("classes.txt"));
    std::vector<std::pair<std::string, unsigned>> entries;
    // Counts the non-empty words, skipped ones included, so the kept infos are 4, 8, 12 and so on.
    unsigned info = 0;
    for (std::string w; std::getline(words, w);) {
        if (w.empty()) continue;
        ++info;
        if (info % 4) continue;  // a quarter of the list keeps the test quick
        char line[32];
        std::snprintf(line, sizeof line, "%08x\t", info);
        list << line << w << "\n";
        classes << w.size() << "\t" << w << "\n";
        entries.emplace_back(w, info);
    }
    // Both files must be complete before the build reads the classes and awk reads the words;
    // lines still in a buffer would be lacking.
    list.close();
    classes.close();
    std::vector<DastBaseMethod*> subs;
    for (int i = 0; i < 3; i++) {
        DimeEditMethod* e = new DimeEditMethod;
        ASSERT_EQ(e->configure_build_options("", qv_ascii_glob_map()), 0);
        subs.push_back(e);
    }
    const int th[] = {0, 6, 9};
    std::unique_ptr<DimeSwitchStrategy> s(DimeSwitchStrategy::create(
        3, subs.data(), th, nullptr, path("classes.txt").c_str(), nullptr, true, pattern_map(), nullptr));
    ASSERT_EQ(build(s.get(), entries), 0);
    // The same limits as in th. The match relies on awk's length counting bytes as w.size() does;
    // counting characters would move some words with accents to another list.
    const char* ranges[] = {"length($2) < 6", "length($2) >= 6 && length($2) < 9", "length($2) >= 9"};
    for (int i = 0; i < 3; i++) {
        std::string cmd = "awk -F'\\t' '" + std::string(ranges[i]) + "' " + path("words.tera");
        FILE* p = popen(cmd.c_str(), "r");
        ASSERT_NE(p, nullptr);
        std::string expected;
        char buf[4096];
        for (size_t k; (k = fread(buf, 1, sizeof buf, p)) > 0;) expected.append(buf, k);
        pclose(p);
        // Without this check, an awk that prints nothing would agree with an empty side file and
        // the test would prove nothing.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(read_file(path(("city.sub" + std::to_string(i) + ".tera").c_str())), expected) << i;
    }
    // The patterns of the values with their masks.
    const std::string patterns = read_file(path("city.pattern.tera"));
    // Class is the byte length; letters outside ASCII map to nothing, so a
    // pattern can come from several classes.
    EXPECT_EQ(patterns.rfind("00000001\ta\n00000001\taa\n00000003\taaa\n", 0), 0u);
    // Bit i of the mask stands for sub-method i. Mask 7 says that five-letter patterns came from
    // all three lists, as unmapped bytes lengthen a word but not its pattern. Twelve letters need
    // at least 12 bytes, so mask 4 names sub-method 2 alone.
    EXPECT_NE(patterns.find("00000007\taaaaa\n"), std::string::npos);
    EXPECT_NE(patterns.find("00000004\taaaaaaaaaaaa\n"), std::string::npos);
    ASSERT_NE(s->get_pattern_index(), nullptr);
    EXPECT_TRUE(s->get_flags() & DimeSwitchStrategy::FLAG_PATTERN_INDEX);
    // The array runs from index 0 to the largest kept info. With 10 words the last kept info would
    // be 8, and 10 / 4 * 4 + 1 makes 9 bytes.
    EXPECT_EQ(s->get_bias_size(), info / 4 * 4 + 1);
    // A word is found through its sub-method, with the bias of its length.
    std::unique_ptr<TeraResult> r(s->scan(DastOptions::APPROX, entries[100].first.c_str(), nullptr));
    ASSERT_NE(r->best_group(), nullptr);
    const unsigned* infos = nullptr;
    ASSERT_GT(r->best_group()->head->get_infos(&infos), 0);
    EXPECT_EQ(r->best_quality(), 255);
}

TEST_F(SwitchStrategyTest, BiasBytesAndRaisedQualities) {
    std::vector<DastBaseMethod*> subs;
    std::vector<FakeSub*> f = fakes(1, &subs);
    // The bias is looked up by info, not by text: a and b share info 1 and so share its bias.
    f[0]->hits = {{"a", 1, 200}, {"b", 1, 0}, {"c", 5, 190}, {"d", 3, 150}, {"e", 9, 100}};
    std::unique_ptr<DimeSwitchStrategy> s(DimeSwitchStrategy::create(
        1, subs.data(), nullptr, nullptr, nullptr, new NumberClass, true, nullptr, nullptr));
    ASSERT_EQ(build(s.get(), {{"300", 1}, {"-4", 2}, {"0", 3}, {"17", 4}, {"10", 5}, {"x", 9}}), 0);
    ASSERT_EQ(s->get_bias_size(), 10u);  // the largest info sets it, byte 0 or not
    // Classes are clipped to a byte: 300 becomes 255 and -4 becomes 0. The text x has class 0, and
    // the infos 6 to 8, which have no entry, read 0 as well.
    const uint8_t expected[10] = {0, 255, 0, 0, 17, 10, 0, 0, 0, 0};
    EXPECT_EQ(std::vector<uint8_t>(s->get_bias_array(), s->get_bias_array() + 10),
              std::vector<uint8_t>(expected, expected + 10));
    std::unique_ptr<TeraResult> r(s->scan(DastOptions::APPROX, "q", nullptr));
    // The expected values fit 255 * (q + b) / (255 + b), rounded down. For a that is 255 * 455 /
    // 510 = 227, for b 255 * 255 / 510 = 127 and for c 255 * 200 / 265 = 192. With bias 0, as for
    // d and e, the quality stays as it is.
    std::multiset<std::pair<std::string, int>> want = {
        {"a", 227}, {"b", 127}, {"c", 192}, {"d", 150}, {"e", 100}};
    EXPECT_EQ(cands(r.get()), want);
    // An info of 2^31 cannot size a bias array.
    std::vector<DastBaseMethod*> subs2;
    fakes(1, &subs2);
    std::unique_ptr<DimeSwitchStrategy> big(DimeSwitchStrategy::create(
        1, subs2.data(), nullptr, nullptr, nullptr, new NumberClass, true, nullptr, nullptr));
    EXPECT_EQ(build(big.get(), {{"3", 0x80000000u}}), -1);
    // The largest 32-bit info is a case of its own, because a size of info + 1 would wrap to 0.
    EXPECT_EQ(build(big.get(), {{"3", 0xFFFFFFFFu}}), -1);
}

// Puts words into sub-method 0 and numbers into sub-method 1, with a pattern index over both.
// Which fake was asked then shows what the patterns decided.
class SwitchPatternTest : public SwitchStrategyTest {
  protected:
    void SetUp() override {
        SwitchStrategyTest::SetUp();
        std::vector<DastBaseMethod*> subs;
        f = fakes(2, &subs);
        f[0]->hits = {{"ulm", 1, 255}};
        f[1]->hits = {{"4711", 4, 255}};
        // Words have class 0 and stay below threshold 1, while 12345 and 4711 go to index 1.
        const int th[] = {0, 1};
        s.reset(DimeSwitchStrategy::create(2, subs.data(), th, nullptr, nullptr, new NumberClass, false,
                                           pattern_map(), nullptr));
        ASSERT_EQ(build(s.get(), {{"ulm", 1}, {"berlin", 2}, {"12345", 3}, {"4711", 4}}), 0);
    }
    void forget() {
        for (FakeSub* x : f) {
            x->queries.clear();
            x->modes.clear();
        }
    }
    std::vector<FakeSub*> f;
    std::unique_ptr<DimeSwitchStrategy> s;
};

TEST_F(SwitchPatternTest, PatternsChooseTheSubMethods) {
    std::unique_ptr<TeraResult> r(s->scan(DastOptions::APPROX, "ulm", nullptr));
    EXPECT_EQ(f[0]->queries, std::vector<std::string>{"ulm"});
    EXPECT_TRUE(f[1]->queries.empty());
    EXPECT_EQ(cands(r.get()).count({"ulm", 255}), 1u);
    forget();
    // 0815 is not an entry, but it shares the pattern 0000 with 4711: the pattern decides who is
    // asked, not the text.
    r.reset(s->scan(DastOptions::APPROX, "0815", nullptr));
    EXPECT_TRUE(f[0]->queries.empty());
    EXPECT_EQ(f[1]->queries, std::vector<std::string>{"0815"});
    // No pattern matches: nobody is asked, an empty result.
    forget();
    r.reset(s->scan(DastOptions::APPROX, "%%%", nullptr));
    EXPECT_TRUE(f[0]->queries.empty() && f[1]->queries.empty());
    EXPECT_EQ(r->groups, nullptr);
    // The limits of a result to which no sub-method contributed. DimeVoteStrategy::scan starts
    // from the same threshold 255 and count 1.
    EXPECT_EQ(r->min_value, 255);
    EXPECT_EQ(r->num_cands_wanted, 1);
    EXPECT_EQ(r->max_dist, 255);
    // The mode empty asks nobody; detect asks in the sub mode.
    forget();
    r.reset(s->scan(DastOptions::EMPTY, "ulm", nullptr));
    EXPECT_TRUE(f[0]->queries.empty());
    r.reset(s->scan(DastOptions::DETECT, "ulm", nullptr));
    EXPECT_EQ(f[0]->modes, std::vector<int>{DastOptions::APPROX});
    // detect3 takes the fourth process-wide record.
    forget();
    ASSERT_EQ(set_switch_custom(kDetect3, "-pattern_mode EXACT"), 0);
    // ulmx gives aaaa, which is close to aaa but was not built, so an exact pattern search asks
    // nobody.
    r.reset(s->scan(kDetect3, "ulmx", nullptr));
    EXPECT_TRUE(f[0]->queries.empty());
    r.reset(s->scan(kDetect3, "ulm", nullptr));
    // Here the mode arrives as detect3 itself, whereas the plain detect above arrived as approx.
    EXPECT_EQ(f[0]->modes, std::vector<int>{kDetect3});
    ASSERT_EQ(set_switch_custom(kDetect3, ""), 0);
    // localize_pattern hands over only the part the best pattern matched.
    forget();
    ASSERT_EQ(s->configure_recall_options("-localize_pattern"), 0);
    // The brackets are not in the pattern map, so the matched part is 4711 and sub-method 1 is
    // asked without them.
    r.reset(s->scan(DastOptions::APPROX, "(4711)", nullptr));
    EXPECT_EQ(f[1]->queries, std::vector<std::string>{"4711"});
    EXPECT_TRUE(f[0]->queries.empty());
    // Without a pattern index every sub-method is asked.
    std::vector<DastBaseMethod*> subs;
    std::vector<FakeSub*> g = fakes(2, &subs);
    std::unique_ptr<DimeSwitchStrategy> plain(DimeSwitchStrategy::create(
        2, subs.data(), nullptr, nullptr, nullptr, nullptr, false, nullptr, nullptr));
    r.reset(plain->scan(DastOptions::APPROX, "%%%", nullptr));
    EXPECT_EQ(g[0]->queries.size() + g[1]->queries.size(), 2u);
}

TEST(SwitchRecall, MasksOfStringsAndMarking) {
    std::vector<DastBaseMethod*> subs;
    std::vector<FakeSub*> f = fakes(4, &subs);
    f[0]->hits = {{"y", 8, 200}};
    f[1]->hits = {{"x", 7, 220}};
    f[3]->hits = {{"x", 7, 230}};
    std::unique_ptr<DimeSwitchStrategy> s(DimeSwitchStrategy::create(
        4, subs.data(), nullptr, nullptr, nullptr, nullptr, false, nullptr, nullptr));
    std::unique_ptr<TeraResult> r(s->scan(DastOptions::APPROX, "q", nullptr));
    SwitchQuery* q = dynamic_cast<SwitchQuery*>(r->query);
    ASSERT_NE(q, nullptr);
    // Bits 1 and 3 stand for the two finders of x. The text y, found by sub-method 0 alone, has no
    // mask of its own and answers 0, which makes mark try the sub-queries from index 0 on.
    EXPECT_EQ(q->string_mask("x"), 0b1010u);
    EXPECT_EQ(q->string_mask("y"), 0u);
    EXPECT_EQ(q->get_mask(), 0b1111u);
    std::multiset<std::pair<std::string, int>> want = {{"x", 220}, {"x", 230}, {"y", 200}};
    EXPECT_EQ(cands(r.get()), want);
    // Marking asks the sub-queries of the string's mask in index order, and
    // every sub-query for a string not in the tree.
    f[0]->tag = "0:";
    // Set before the scan, because lookup copies the tags into the queries. For x, sub-query 1
    // comes first but has no tag and leaves the text unmarked, so the mark of 3 counts.
    f[3]->tag = "3:";
    r.reset(s->scan(DastOptions::APPROX, "q", nullptr));
    // Fetched anew, because the earlier pointer belonged to the result that reset has deleted.
    q = dynamic_cast<SwitchQuery*>(r->query);
    AceAttach arena;
    EXPECT_STREQ(q->mark("x", &arena), "3:x");
    EXPECT_STREQ(q->mark("y", &arena), "0:y");
    // Comparing takes the best sub-query.
    for (int i = 0; i < 4; i++) f[i]->queryQuality = 100 + i;
    std::unique_ptr<TeraQuery, bool (*)(TeraQuery*)> e(s->eval(DastOptions::APPROX, "q", nullptr),
                                                       [](TeraQuery* x) { return x->release(); });
    EXPECT_EQ(e->eval("anything"), 103);
}

TEST(SwitchRecall, ThreadsSplitPartsAndKeepResults) {
    auto run = [](int threads, bool safe, int* distinct) {
        std::vector<DastBaseMethod*> subs;
        std::vector<FakeSub*> f = fakes(3, &subs);
        for (int i = 0; i < 3; i++) f[i]->hits = {{"s" + std::to_string(i), unsigned(i + 1), 200 + i}};
        f[2]->safe = safe;
        std::unique_ptr<DimeSwitchStrategy> s(DimeSwitchStrategy::create(
            3, subs.data(), nullptr, nullptr, nullptr, nullptr, false, nullptr, nullptr));
        // The setting is process-wide, hence the return to 0 right after the scan.
        AceTracer::set("NUM_THREADS_SWITCH_RECALL", threads);
        std::unique_ptr<TeraResult> r(s->scan(DastOptions::APPROX, "q", nullptr));
        AceTracer::set("NUM_THREADS_SWITCH_RECALL", 0);
        // The union of the thread ids: 1 means that one thread did the three lookups, 3 that each
        // fake was asked on a thread of its own.
        std::set<std::thread::id> all;
        for (FakeSub* x : f) all.insert(x->threads.begin(), x->threads.end());
        *distinct = int(all.size());
        return cands(r.get());
    };
    int serial = 0, four = 0, procs = 0, unsafe = 0;
    const auto base = run(0, true, &serial);
    EXPECT_EQ(serial, 1);
    EXPECT_EQ(base.size(), 3u);
    EXPECT_EQ(run(4, true, &four), base);
    EXPECT_EQ(four, 3);
    EXPECT_EQ(run(-1, true, &procs), base);
    EXPECT_EQ(procs, 3);  // processors + 1, limited to the three sub-methods
    EXPECT_EQ(run(4, false, &unsafe), base);
    EXPECT_EQ(unsafe, 1);
}

// A strategy over two edit methods with everything the stored block holds.
DimeSwitchStrategy* full_strategy(const std::string& classes) {
    std::vector<DastBaseMethod*> subs;
    for (int i = 0; i < 2; i++) {
        DimeEditMethod* e = new DimeEditMethod;
        e->configure_build_options("", qv_ascii_glob_map());
        subs.push_back(e);
    }
    TeraTransform* trans[2] = {nullptr, TeraTransform::factory("TRIM_ALL")};
    const int th[] = {0, 5};
    // The arrays are local and end with this function while the strategy lives on, so create must
    // not keep pointers to them.
    return DimeSwitchStrategy::create(2, subs.data(), th, trans, classes.c_str(), nullptr, true,
                                      pattern_map(), nullptr);
}

// Saves twice: the first run counts the bytes, the second writes into a buffer of exactly that
// size. This works as long as save puts out the same number of bytes both times.
std::string stored(DimeSwitchStrategy* s) {
    AceFile counter;
    counter.scan();
    s->save(&counter);
    std::string bytes(size_t(counter.get_position()), '\0');
    AceFile out;
    out.init_write(bytes.data(), int64_t(bytes.size()));
    EXPECT_EQ(s->save(&out), 0);
    out.close();
    return bytes;
}

TEST_F(SwitchStrategyTest, StoredBlockRoundTripsAndRefusesDamage) {
    // Class 3 for ulm, and 0 for bonn, which has no line, stay below threshold 5 and go to
    // sub-method 0; classes 7, 9 and 300 go to sub-method 1.
    write_file(path("classes.txt"), "3\tulm\n7\tberlin\n9\thamburg\n300\tmunich\n");
    std::unique_ptr<DimeSwitchStrategy> s(full_strategy(path("classes.txt")));
    ASSERT_TRUE(s->get_flags() & DimeSwitchStrategy::FLAG_TRANSFORMS);
    ASSERT_EQ(build(s.get(), {{"ulm", 1}, {"berlin", 2}, {"hamburg", 3}, {"munich", 4}, {"bonn", 5}}), 0);
    ASSERT_EQ(s->configure_recall_options("-best_pattern_only -pattern_num_cands 77"), 0);
    const std::string bytes = stored(s.get());
    const std::string file = path("switch.bin");
    {
        AceFile out;
        ASSERT_EQ(out.build(file.c_str()), 0);
        ASSERT_EQ(s->save(&out), 0);
        out.close();
    }
    for (bool mapped : {false, true}) {
        AceFile in;
        ASSERT_EQ(mapped ? in.map(file.c_str()) : in.prep(file.c_str()), 0);
        DimeSwitchStrategy t;
        ASSERT_EQ(t.read(&in), 0) << mapped;
        EXPECT_EQ(t.get_flags(), s->get_flags());
        EXPECT_EQ(t.get_num_methods(), 2);
        EXPECT_EQ(t.get_thresholds()[1], 5);
        ASSERT_EQ(t.get_bias_size(), 6u);
        EXPECT_EQ(t.get_bias_array()[4], 255);
        EXPECT_EQ(t.get_bias_array()[3], 9);
        EXPECT_EQ(in.is_mapped(), mapped);
        EXPECT_EQ(t.table_value("berlin"), 7);
        EXPECT_EQ(t.get_recall_options().primaryOptions.num_cands, 77);
        EXPECT_TRUE(t.get_recall_options().best_pattern_only);
        ASSERT_NE(t.get_pattern_index(), nullptr);
        for (const char* q : {"ulm", "hamburk", "bonn", "4711"}) {
            std::unique_ptr<TeraResult> a(s->scan(DastOptions::APPROX, q, nullptr));
            std::unique_ptr<TeraResult> b(t.scan(DastOptions::APPROX, q, nullptr));
            EXPECT_EQ(cands(a.get()), cands(b.get())) << q;
        }
        // Storing the copy again must give the same bytes, which catches a field that read drops.
        EXPECT_EQ(stored(&t), bytes);
    }
    {
        // Bytes read from memory (as from a mapping) are used in place.
        std::vector<uint64_t> words(bytes.size() / 8 + 1, 0);
        // The buffer consists of 64-bit words so that it starts at an aligned address. It is
        // declared before t, which points into it, and is therefore destroyed after t.
        std::memcpy(words.data(), bytes.data(), bytes.size());
        AceFile in;
        in.init_read(words.data(), int64_t(bytes.size()));
        DimeSwitchStrategy t;
        ASSERT_EQ(t.read(&in), 0);
        const char* begin = reinterpret_cast<const char*>(words.data());
        const char* bias = reinterpret_cast<const char*>(t.get_bias_array());
        EXPECT_TRUE(bias >= begin && bias + 6 <= begin + bytes.size());
    }
    // Every cut of the block fails cleanly.
    for (size_t len = 0; len < bytes.size(); len += (len < 400 ? 1 : 97)) {
        // Rounded up to at least one word, so length 0 still has a buffer. Lengths below 400 are
        // tried one by one, later ones in steps of 97.
        std::vector<uint64_t> words(len / 8 + 1, 0);
        std::memcpy(words.data(), bytes.data(), len);
        AceFile in;
        in.init_read(words.data(), int64_t(len));
        DimeSwitchStrategy t;
        EXPECT_EQ(t.read(&in), -1) << len;
    }
    // A sub-method count above 32 is refused.
    std::string bad = bytes;
    const size_t at = 4 + 4 + 2 + 2 + 12 + 12;  // flags, then "SWROP", two bytes, padding, six ints
    int32_t count = 0;
    std::memcpy(&count, bad.data() + at, 4);
    // Makes sure that offset 36 really hits the count. If the layout changes, the test stops here
    // instead of altering another field.
    ASSERT_EQ(count, 2);
    count = 33;
    std::memcpy(bad.data() + at, &count, 4);
    std::vector<uint64_t> words(bad.size() / 8 + 1, 0);
    std::memcpy(words.data(), bad.data(), bad.size());
    AceFile in;
    in.init_read(words.data(), int64_t(bad.size()));
    DimeSwitchStrategy t;
    EXPECT_EQ(t.read(&in), -1);
}

TEST_F(SwitchStrategyTest, InstantUpdateSeenByAnotherProcess) {
    write_file(path("classes.txt"), "3\tulm\n300\tberlin\n");
    std::unique_ptr<DimeSwitchStrategy> s(full_strategy(path("classes.txt")));
    ASSERT_EQ(build(s.get(), {{"ulm", 1}, {"berlin", 2}}), 0);
    // Before instant_extend there is nothing to switch on, so true fails with a message, while
    // false is already the state and succeeds.
    EXPECT_EQ(s->set_instant_enabled(true), -1);
    EXPECT_TRUE(defaults_.has("Switch strategy has no instant extension.\n"));
    EXPECT_EQ(s->set_instant_enabled(false), 0);
    const std::string file = path("switch.bin");
    {
        AceFile out;
        ASSERT_EQ(out.build(file.c_str()), 0);
        // Stored before the instant items are added, so the child below can get them from the
        // shared memory file alone.
        ASSERT_EQ(s->save(&out), 0);
        out.close();
    }
    const std::string arena = path("instant");
    static constexpr unsigned kFirst = 100;
    AceFileMapMem mem(arena.c_str(), 1u << 16);
    ASSERT_EQ(dime_test_open_instant(*s, &mem, kFirst, 0), "");
    DimeSwitchStrategyExtension* ext = s->get_extension();
    ASSERT_NE(ext->get_pattern_edit(), nullptr);
    // A known pattern of its own sub-method adds nothing; an unknown one goes
    // in each time it is added.
    EXPECT_EQ(s->add_instant_item(kFirst, "rom", nullptr), int(kFirst));
    // rom has the pattern aaa, known from ulm, and no class, so it belongs to sub-method 0, which
    // that pattern already names.
    EXPECT_EQ(ext->get_pattern_edit()->num_entries(), 0u);
    EXPECT_EQ(s->add_instant_item(kFirst + 1, "berlinerstrasse", nullptr), int(kFirst + 1));
    EXPECT_EQ(s->add_instant_item(kFirst + 2, "berlinerstrasse", nullptr), int(kFirst + 2));
    EXPECT_EQ(ext->get_pattern_edit()->num_entries(), 1u);  // one entry holding both insertions
    TeraResult inserted("berlinerstrasse", 255, 10, 255, nullptr);
    ASSERT_EQ(ext->recall(&inserted, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, 2, 100, nullptr), 0);
    EXPECT_EQ(inserted.count_infos(), 2);
    EXPECT_EQ(s->add_instant_item(kFirst + 3, "berlin", nullptr), int(kFirst + 3));  // class 300
    EXPECT_EQ(ext->get_bias(kFirst + 3), 255);
    // rom has no class and so bias 0. An id below the first instant one and an id not added yet
    // answer 0 too.
    EXPECT_EQ(ext->get_bias(kFirst), 0);
    EXPECT_EQ(ext->get_bias(kFirst - 1), 0);
    EXPECT_EQ(ext->get_bias(kFirst + 50), 0);
    std::unique_ptr<TeraResult> r(s->scan(DastOptions::APPROX, "berlinerstrasse", nullptr));
    EXPECT_GT(cands(r.get()).count({"berlinerstrasse", 255}), 0u);
    // The child opens the stored block and the memory file for itself. Its return code names the
    // step that failed, from 1 for mapping the file to 6 for the missing candidate.
    int rc = in_child([file, arena]() -> int {
        AceFileMapMem shared(arena.c_str(), 1u << 16);
        AceFile input;
        if (input.map(file.c_str()) < 0) return 1;
        DimeSwitchStrategy reader;
        if (reader.read(&input) < 0) return 2;
        if (reader.instant_extend(&shared, kFirst, 0) != 0 || reader.instant_ext_load() != 0) return 3;
        if (reader.set_instant_enabled(true) != 0) return 4;
        if (reader.get_extension()->get_bias(kFirst + 3) != 255) return 5;
        std::unique_ptr<TeraResult> found(reader.scan(DastOptions::APPROX, "berlinerstrasse", nullptr));
        if (!cands(found.get()).count({"berlinerstrasse", 255})) return 6;
        return 0;
    });
    EXPECT_EQ(rc, 0);
    // The strategy has to go first: mem was declared after s and would otherwise be destroyed
    // before it, while the extension still refers to that memory.
    s.reset();
}

TEST_F(SwitchStrategyTest, InstantOrderAndFailingInsert) {
    std::vector<DastBaseMethod*> subs;
    std::vector<FakeSub*> f = fakes(2, &subs);
    std::unique_ptr<DimeSwitchStrategy> s(DimeSwitchStrategy::create(
        2, subs.data(), nullptr, nullptr, nullptr, new NumberClass, false, nullptr, nullptr));
    ASSERT_EQ(build(s.get(), {{"1", 1}, {"300", 2}}), 0);
    // Before instant_extend: refusals and empty answers, never a crash.
    EXPECT_EQ(s->add_instant_item(5, "1", nullptr), -1);
    EXPECT_EQ(s->instant_ext_load(), -1);
    // Asking for the size or releasing a snapshot is answered with 0 before the extension exists,
    // unlike inserting and loading, which fail.
    EXPECT_EQ(s->snapshot_size(), 0u);
    EXPECT_EQ(s->release_snapshot(), 0);
    AceFileMapMem mem(path("instant").c_str(), 1u << 16);
    ASSERT_EQ(s->instant_extend(&mem, 10, 0), 0);
    s->instant_ext_create();
    // Without pattern index and bias the extension holds nothing.
    EXPECT_EQ(s->snapshot_size(), 0u);
    EXPECT_EQ(s->add_instant_item(10, "300", nullptr), 10);
    EXPECT_EQ(f[1]->added, std::vector<std::string>{"300"});
    // A sub-method that cannot take the value makes the insert fail.
    f[0]->instantResult = -1;
    EXPECT_EQ(s->add_instant_item(11, "7", nullptr), -1);
    // The fake records before it refuses, so this shows that the value reached sub-method 0 and
    // that the failure came from there.
    EXPECT_EQ(f[0]->added, std::vector<std::string>{"7"});
    // Another class of method changes nothing.
    FakeSub other;
    // A foreign method is accepted with 0 here, whereas DimeVoteStrategy::reconfigure answers -1
    // in that case.
    EXPECT_EQ(s->reconfigure(static_cast<const DastBaseMethod*>(&other)), 0);
}

}  // namespace
