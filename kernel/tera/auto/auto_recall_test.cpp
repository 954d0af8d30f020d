// Approximate recall of the automaton dictionary: edit-distance recall
// against reference distances over the large system word list, forward-only
// against bidirectional automata, the rating tables of the small-distance,
// prefix and position walks, the modes that need a backward automaton, and
// scans of split queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ace/core/parallel_test_support.h"
#include "ace/core/test_support.h"
#include "ace/core/tracer.h"
#include "tera/auto/auto.h"
#include "tera/auto/auto_test_support.h"
#include "tera/compare/eval.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

// ---- References ----

// Levenshtein distance of a and b when at most k, else k + 1.
int bounded_distance(const std::string& a, const std::string& b, int k) {
    int n = static_cast<int>(a.size()), m = static_cast<int>(b.size());
    if (std::abs(n - m) > k) return k + 1;
    std::vector<int> prev(m + 1), cur(m + 1);
    for (int j = 0; j <= m; j++) prev[j] = j;
    for (int i = 1; i <= n; i++) {
        cur[0] = i;
        int best = cur[0];
        for (int j = 1; j <= m; j++) {
            int c = prev[j - 1] + (a[i - 1] != b[j - 1]);
            c = std::min(c, prev[j] + 1);
            c = std::min(c, cur[j - 1] + 1);
            cur[j] = c;
            best = std::min(best, c);
        }
        if (best > k) return k + 1;
        std::swap(prev, cur);
    }
    return prev[m];
}

// The Levenshtein distance of one pattern (at most 64 bytes) to any text, by
// the bit-parallel method: one pass over the text, one machine word of state.
class PatternDistance {
  public:
    explicit PatternDistance(const std::string& pattern) : length_(pattern.size()) {
        for (size_t i = 0; i < length_ && i < 64; i++)
            equal_[static_cast<unsigned char>(pattern[i])] |= 1ull << i;
    }
    static bool fits(const std::string& pattern) { return pattern.size() <= 64; }
    int distance(const std::string& text) const {
        if (length_ == 0) return static_cast<int>(text.size());
        const uint64_t last = 1ull << (length_ - 1);
        uint64_t plus = ~0ull, minus = 0;  // vertical deltas of +1 and -1
        int score = static_cast<int>(length_);
        for (unsigned char c : text) {
            const uint64_t eq = equal_[c], xv = eq | minus;
            const uint64_t xh = (((eq & plus) + plus) ^ plus) | eq;
            uint64_t hplus = minus | ~(xh | plus), hminus = plus & xh;
            if (hplus & last) {
                score++;
            } else if (hminus & last) {
                score--;
            }
            hplus = (hplus << 1) | 1;  // the first row grows by one per text byte
            hminus <<= 1;
            plus = hminus | ~(xv | hplus);
            minus = hplus & xv;
        }
        return score;
    }

  private:
    size_t length_;
    uint64_t equal_[256] = {};
};

struct Misspelling {
    std::string wrong, right;
};

std::vector<Misspelling> read_misspellings() {
    std::vector<Misspelling> out;
    std::ifstream in(qv_data_path("misspellings/codespell-2000.tsv"));
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        Misspelling m;
        if (std::getline(fields, m.wrong, '\t') && std::getline(fields, m.right, '\t')) out.push_back(m);
    }
    return out;
}

std::vector<std::string> distinct(std::vector<std::string> words) {
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    if (!words.empty() && words[0].empty()) words.erase(words.begin());
    return words;
}

// The distances python3-levenshtein gives for the pairs.
std::vector<int> python_distances(const std::vector<std::pair<std::string, std::string>>& pairs,
                                  const std::string& dir) {
    std::string in = dir + "/pairs.txt", out = dir + "/dist.txt";
    {
        std::ofstream f(in);
        for (auto& p : pairs) f << p.first << '\t' << p.second << '\n';
    }
    std::string cmd =
        "/usr/bin/python3 -c \"import sys, Levenshtein\n"
        "for l in open(sys.argv[1], encoding='utf-8', errors='surrogateescape'):\n"
        "  a, b = l.rstrip('\\n').split('\\t')\n"
        "  print(Levenshtein.distance(a, b))\" " +
        in + " > " + out;
    EXPECT_EQ(std::system(cmd.c_str()), 0)
        << "python3-levenshtein is missing (Debian package python3-levenshtein)";
    std::vector<int> d;
    std::ifstream f(out);
    for (int v; f >> v;) d.push_back(v);
    return d;
}

std::set<std::string> recall_texts(const TeraAuto& dict, const std::string& q, int mode, int max_edit,
                                   int options = 0, int model = TeraEval::QUERY) {
    TeraResult r(q.c_str(), 0, TeraResult::MAX_NUM_CANDS, 255, nullptr);
    r.biggest_group = TeraResult::MAX_NUM_CANDS;
    EXPECT_EQ(
        dict.recall(&r, mode, model, options | TeraAutoRecall::DONT_RESOLVE, max_edit, -1, nullptr, 100), 0);
    return auto_texts(r);
}

// ---- Recall against reference distances ----

constexpr const char* kInsaneList = "/usr/share/dict/american-english-insane";

class TeraAutoInsaneTest : public AceTempDirTest {
  protected:
    static void SetUpTestSuite() {
        words_ = new std::vector<std::string>(distinct(auto_read_words(kInsaneList)));
        if (!words_->empty()) dict_ = new SharedAuto(kInsaneList, *words_, 0);
        byLength_ = new std::map<size_t, std::vector<const std::string*>>();
        for (const std::string& w : *words_) (*byLength_)[w.size()].push_back(&w);
    }
    static void TearDownTestSuite() {
        delete dict_;
        delete words_;
        delete byLength_;
        dict_ = nullptr;
    }
    // The words within k of q.
    static std::set<std::string> reference(const std::string& q, int k) {
        std::set<std::string> out;
        const bool fast = PatternDistance::fits(q);
        const PatternDistance pattern(fast ? q : std::string());
        for (size_t L = q.size() > static_cast<size_t>(k) ? q.size() - k : 0; L <= q.size() + k; L++) {
            auto it = byLength_->find(L);
            if (it == byLength_->end()) continue;
            for (const std::string* w : it->second)
                if ((fast ? pattern.distance(*w) : bounded_distance(q, *w, k)) <= k) out.insert(*w);
        }
        return out;
    }
    static std::vector<std::string>* words_;
    static std::map<size_t, std::vector<const std::string*>>* byLength_;
    static SharedAuto* dict_;
};
std::vector<std::string>* TeraAutoInsaneTest::words_ = nullptr;
std::map<size_t, std::vector<const std::string*>>* TeraAutoInsaneTest::byLength_ = nullptr;
SharedAuto* TeraAutoInsaneTest::dict_ = nullptr;

TEST_F(TeraAutoInsaneTest, LevenshteinRecallEqualsReferenceDistances) {
    ASSERT_FALSE(words_->empty())
        << "missing /usr/share/dict/american-english-insane (Debian package wamerican-insane)";
    std::vector<Misspelling> misspellings = read_misspellings();
    ASSERT_EQ(misspellings.size(), 2000u) << "missing data/misspellings/codespell-2000.tsv";
    std::vector<std::pair<std::string, std::string>> pairs;
    struct Case {
        int k;
        size_t step;
    };
    int checked = 0;
    for (Case c : {Case{1, 80}, Case{2, 80}, Case{3, 400}}) {
        for (size_t i = 0; i < misspellings.size(); i += c.step) {
            const std::string& q = misspellings[i].wrong;
            // A query of n tokens allows at most n - 1 errors.
            int k = std::min(c.k, static_cast<int>(q.size()) - 1);
            std::set<std::string> expected = reference(q, k);
            std::set<std::string> got = recall_texts(**dict_, q, TeraEval::LEVENSHTEIN, c.k);
            if (c.k < 3) {
                EXPECT_EQ(got, expected) << q << " max_edit " << c.k;
            } else {
                // Three errors: the walk prepares at most 1000 nodes per query
                // position for the insertions of the next level, so entries
                // that need an insertion behind a crowded position may be
                // missing; every candidate is within the distance, and every
                // entry within two errors is there.
                for (const std::string& w : got) EXPECT_TRUE(expected.count(w)) << q << " / " << w;
                for (const std::string& w : reference(q, std::min(2, k)))
                    EXPECT_TRUE(got.count(w)) << q << " / " << w;
            }
            if (bounded_distance(q, misspellings[i].right, k) <= k) {
                EXPECT_TRUE(got.count(misspellings[i].right)) << q;
            }
            for (const std::string& w : got)
                if (pairs.size() < 20000) pairs.push_back({q, w});
            checked++;
        }
    }
    // Every candidate lies within the distance by the python reference.
    std::vector<int> d = python_distances(pairs, dir_);
    ASSERT_EQ(d.size(), pairs.size());
    for (size_t i = 0; i < pairs.size(); i++)
        EXPECT_LE(d[i], std::min<int>(3, bounded_distance(pairs[i].first, pairs[i].second, 3)))
            << pairs[i].first << " / " << pairs[i].second;
    EXPECT_GE(checked, 50);
}

// ---- The walks against figures recorded from the one-by-one list insertion ----

// FNV-1a over the candidates of results in their order: quality, entry
// number and text of each, so that any change of a candidate, its quality or
// its place shows.
struct CandDigest {
    uint64_t hash = 14695981039346656037ull;
    size_t cands = 0;
    void add(const void* p, size_t n) {
        for (size_t i = 0; i < n; i++) hash = (hash ^ static_cast<const uint8_t*>(p)[i]) * 1099511628211ull;
    }
    void add(const TeraResult& r) {
        for (const TeraCandGroup* g = r.groups; g; g = g->next)
            for (const TeraCand* c = g->head; c; c = c->next) {
                int32_t v[2] = {g->quality, c->count};
                add(v, sizeof v);
                add(c->string ? c->string : "", c->string ? std::strlen(c->string) + 1 : 1);
                cands++;
            }
        add("|", 1);
    }
};

// The candidates and qualities of the misspellings of the sample at one to
// three errors, over the forward automaton (LEVENSHTEIN: the small-distance
// walks at one and two errors, the general walk at three; SEQ: the general
// walk at one and two) and over a bidirectional one (both halves of the
// general walk, restricted), against the figures the walk gave when its
// node lists were kept by inserting one node at a time from the list head.
TEST_F(TeraAutoInsaneTest, WalksGiveTheRecordedCandidates) {
    ASSERT_FALSE(words_->empty())
        << "missing /usr/share/dict/american-english-insane (Debian package wamerican-insane)";
    std::vector<Misspelling> misspellings = read_misspellings();
    ASSERT_EQ(misspellings.size(), 2000u) << "missing data/misspellings/codespell-2000.tsv";
    struct Case {
        const char* name;
        bool bidirect;
        int mode, max_edit, options;
        size_t step;
        uint64_t hash;
        size_t cands;
    };
    const int T = TeraAutoRecall::TRANSPOSE;
    // Every query at one error, every second to tenth one elsewhere, so that
    // the test stays short under the sanitizers (the whole sample gave the
    // same figures from both forms of the insertion in every case).
    const Case cases[] = {
        {"edit1", false, TeraEval::LEVENSHTEIN, 1, T, 1, 0xabe6ab9b66710d59ull, 3590},
        {"edit2", false, TeraEval::LEVENSHTEIN, 2, T, 4, 0x6e4d5d86c1c6b0a9ull, 16981},
        {"walk3", false, TeraEval::LEVENSHTEIN, 3, T, 10, 0xc85b039ddfe9c735ull, 64235},
        {"seq1", false, TeraEval::SEQ, 1, 0, 1, 0x599e909d6349a76aull, 3277},
        {"seq2", false, TeraEval::SEQ, 2, 0, 5, 0x63d3cad784269791ull, 11196},
        {"bidirect2", true, TeraEval::LEVENSHTEIN, 2, T, 2, 0x9f2b82bd26452a53ull, 29139},
        {"bidirect3", true, TeraEval::LEVENSHTEIN, 3, T, 10, 0x2913f06627f6dea8ull, 66383},
    };
    auto check = [&misspellings](const Case& c, const TeraAuto& dict) {
        CandDigest digest;
        for (size_t i = 0; i < misspellings.size(); i += c.step) {
            const std::string& q = misspellings[i].wrong;
            TeraResult r(q.c_str(), 0, TeraResult::MAX_NUM_CANDS, 255, nullptr);
            r.biggest_group = TeraResult::MAX_NUM_CANDS;
            ASSERT_EQ(dict.recall(&r, c.mode, TeraEval::QUERY, c.options | TeraAutoRecall::DONT_RESOLVE,
                                  c.max_edit, -1, nullptr, 100),
                      0);
            digest.add(r);
        }
        char got[64];
        std::snprintf(got, sizeof got, "0x%016llxull, %zu", static_cast<unsigned long long>(digest.hash),
                      digest.cands);
        EXPECT_EQ(digest.cands, c.cands) << c.name << ": " << got;
        EXPECT_EQ(digest.hash, c.hash) << c.name << ": " << got;
    };
    // Two threads share the work (searches never change an automaton): the
    // build and the walks of the bidirectional automaton, and each forward case.
    std::vector<const Case*> forward;
    for (const Case& c : cases)
        if (!c.bidirect) forward.push_back(&c);
    tera_test_parallel(1 + forward.size(), [&](size_t task) {
        if (task > 0) return check(*forward[task - 1], **dict_);
        SharedAuto bi(kInsaneList, *words_, TeraAuto::BIDIRECT);
        for (const Case& c : cases)
            if (c.bidirect) check(c, *bi);
    });
}

// ---- Forward-only against bidirectional ----

TEST(TeraAutoRecall, BidirectionalEqualsForwardOnly) {
    std::vector<std::string> words = distinct(auto_read_words("/usr/share/dict/american-english"));
    ASSERT_FALSE(words.empty()) << "missing /usr/share/dict/american-english (Debian package wamerican)";
    auto fwd = auto_build(words, nullptr, 0);
    auto bi = auto_build(words, nullptr, TeraAuto::BIDIRECT);
    std::vector<Misspelling> misspellings = read_misspellings();
    ASSERT_FALSE(misspellings.empty());
    for (size_t i = 0; i < misspellings.size(); i += 25) {
        const std::string& q = misspellings[i].wrong;
        EXPECT_EQ(recall_texts(*bi, q, TeraEval::LEVENSHTEIN, 2),
                  recall_texts(*fwd, q, TeraEval::LEVENSHTEIN, 2))
            << q;
    }
    // Three errors: the bidirectional recall finds at least what the forward walk finds.
    for (size_t i = 0; i < misspellings.size(); i += 100) {
        const std::string& q = misspellings[i].wrong;
        std::set<std::string> both = recall_texts(*bi, q, TeraEval::LEVENSHTEIN, 3);
        for (const std::string& w : recall_texts(*fwd, q, TeraEval::LEVENSHTEIN, 3))
            EXPECT_TRUE(both.count(w)) << q << " / " << w;
        for (const std::string& w : both) EXPECT_LE(bounded_distance(q, w, 3), 3) << q << " / " << w;
    }
}

// ---- Rating tables of the walks ----

// A rating that encodes its arguments.
int code_func(int q, int m, int e) {
    return 10 + 30 * m + 5 * e + q;
}
// A rating that falls with the entry length.
int falling_func(int q, int m, int e) {
    return 200 - 10 * e + m;
}

std::map<std::string, std::set<int>> by_text(const TeraResult& r) {
    std::map<std::string, std::set<int>> out;
    for (const TeraCandGroup* g = r.groups; g; g = g->next)
        for (const TeraCand* c = g->head; c; c = c->next) out[c->string ? c->string : ""].insert(g->quality);
    return out;
}

struct Walk {
    std::unique_ptr<TeraAuto> dict;
    const TeraAutoRecallBasic* w() const { return dict->mainAuto.forward; }
    std::vector<const uint8_t*> pos(const std::string& q) {
        keep.push_back(q);
        std::vector<const uint8_t*> p;
        for (const char& c : keep.back()) p.push_back(reinterpret_cast<const uint8_t*>(&c));
        return p;
    }
    std::vector<std::string> keep = {};
};

TEST(TeraAutoWalks, SmallDistanceRatings) {
    Walk k{auto_build({"ab", "acb", "abcd", "xyz"}, nullptr, 0), {}};
    k.keep.reserve(16);
    auto run1 = [&](const std::string& q, int options) {
        TeraResult r(q.c_str(), 0, 1000, 255, nullptr);
        auto p = k.pos(q);
        k.w()->recall_edit1(&r, p.data(), static_cast<int>(p.size()), options, code_func, 0, 0);
        return by_text(r);
    };
    auto run2 = [&](const std::string& q, int options) {
        TeraResult r(q.c_str(), 0, 1000, 255, nullptr);
        auto p = k.pos(q);
        k.w()->recall_edit2(&r, p.data(), static_cast<int>(p.size()), options, code_func, 0, 0, 0);
        return by_text(r);
    };
    // The deletion family.
    EXPECT_EQ(run1("abb", 0)["ab"], std::set<int>{code_func(3, 2, 2)});
    EXPECT_EQ(run2("abb", 0)["ab"], std::set<int>{code_func(3, 2, 2)});
    // A transposition is one substitution in recall_edit1 only with TRANSPOSE;
    // recall_edit2 finds it as two substitutions.
    EXPECT_EQ(run1("abc", 0).count("acb"), 0u);
    EXPECT_EQ(run1("abc", TeraAutoRecall::TRANSPOSE)["acb"], std::set<int>{code_func(3, 2, 3)});
    EXPECT_EQ(run2("abc", 0)["acb"], std::set<int>{code_func(3, 1, 3)});
    // A one-token query: exact only in recall_edit2; substitutions and insertions in recall_edit1.
    EXPECT_TRUE(run2("x", 0).empty());
    auto one = run1("a", 0);
    EXPECT_EQ(one["ab"], std::set<int>{code_func(1, 1, 2)});
}

TEST(TeraAutoWalks, PrefixAndPositionRatings) {
    Walk k{auto_build({"ab", "abc", "abcd", "axc", "axcd", "ba"}, nullptr, 0), {}};
    k.keep.reserve(16);
    TeraResult r("ab", 0, 1000, 255, nullptr);
    auto p = k.pos("ab");
    k.w()->recall_prefix(&r, p.data(), 2, 0, 0, code_func, 0, 0);
    auto t = by_text(r);
    EXPECT_EQ(t["ab"], std::set<int>{code_func(2, 2, 2)});
    EXPECT_EQ(t["abc"], std::set<int>{code_func(2, 2, 3)});
    EXPECT_EQ(t["abcd"], std::set<int>{code_func(2, 2, 4)});
    // A minimum above func(2, 2, 4) stops before the longest entry.
    TeraResult high("ab", falling_func(2, 2, 3), 1000, 255, nullptr);
    k.w()->recall_prefix(&high, p.data(), 2, 0, 0, falling_func, 0, 0);
    EXPECT_EQ(by_text(high).count("abc"), 1u);
    EXPECT_EQ(by_text(high).count("abcd"), 0u);

    TeraResult one("abc", 0, 1000, 255, nullptr);
    auto p3 = k.pos("abc");
    k.w()->recall_prefix(&one, p3.data(), 3, 0, 1, code_func, 0, 0);
    auto t1 = by_text(one);
    EXPECT_EQ(t1["axc"], std::set<int>{code_func(3, 2, 3)});
    EXPECT_EQ(t1["axcd"], std::set<int>{code_func(3, 2, 4)});

    TeraResult pos("abc", 0, 1000, 255, nullptr);
    k.w()->recall_position(&pos, p3.data(), 3, 0, 0, code_func, 0, 0, 0);
    auto tp = by_text(pos);
    for (auto& e : tp) EXPECT_EQ(e.first.size(), 3u) << e.first;
    EXPECT_TRUE(tp["abc"].count(255));
    EXPECT_TRUE(tp["abc"].count(code_func(3, 2, 3)));  // found again at level 1
    EXPECT_EQ(tp["axc"], std::set<int>{code_func(3, 2, 3)});
    // The second half of a bidirectional position recall leaves exact and one-substitution entries out.
    TeraResult second("abc", 0, 1000, 255, nullptr);
    k.w()->recall_position(&second, p3.data(), 3, 0x80, 0, code_func, 0, 0, 0);
    EXPECT_EQ(by_text(second).count("axc"), 0u);
}

TEST(TeraAutoWalks, GeneralWalkEndRule) {
    Walk k{auto_build({"abd", "abcd", "ab", "abc"}, nullptr, 0), {}};
    k.keep.reserve(8);
    TeraResult r("abc", 0, 1000, 255, nullptr);
    auto p = k.pos("abc");
    k.w()->get_any_edit(&r, p.data(), 3, 0, 1, code_func, 0, 0, 0);
    auto t = by_text(r);
    EXPECT_EQ(t["abc"], std::set<int>{code_func(3, 3, 3)});
    EXPECT_EQ(t["abd"], std::set<int>{code_func(3, 2, 3)});
    EXPECT_EQ(t["abcd"], std::set<int>{code_func(3, 3, 4)});
    EXPECT_EQ(t["ab"], std::set<int>{code_func(3, 2, 2)});
    // A minimum above func(3, 3, 4) ends the walk after level 0.
    TeraResult high("abc", falling_func(3, 3, 4) + 1, 1000, 255, nullptr);
    k.w()->get_any_edit(&high, p.data(), 3, 0, 2, falling_func, 0, 0, 0);
    EXPECT_EQ(by_text(high).size(), 1u);
    EXPECT_EQ(by_text(high).count("abc"), 1u);
}

// ---- Modes ----

TEST(TeraAutoRecall, ModesWithAndWithoutBackwardAutomaton) {
    std::vector<std::string> words = {"station", "nation", "rational", "ratio", "stationary", "nationwide"};
    auto fwd = auto_build(words, auto_glob_map(), 0);
    auto bi = auto_build(words, auto_glob_map(), TeraAuto::BIDIRECT);
    auto inword = auto_build(words, auto_glob_map(), TeraAuto::INWORD);
    for (int mode : {int(TeraEval::SUFFIX), int(TeraEval::BACK), int(TeraEval::FACTOR)})
        EXPECT_TRUE(recall_texts(*fwd, "ation", mode, 1).empty()) << mode;
    EXPECT_TRUE(recall_texts(*bi, "ation", TeraEval::SUFFIX, 0).count("station"));
    EXPECT_TRUE(recall_texts(*bi, "ation", TeraEval::SUFFIX, 0).count("nation"));
    // Without a reverse mapping the turning modes run as forward-only.
    EXPECT_TRUE(recall_texts(*inword, "ation", TeraEval::SUFFIX, 1).empty());
    recall_texts(*inword, "ation", TeraEval::CLOSE, 1);
    recall_texts(*inword, "ation", TeraEval::POSITION, 2);
    recall_texts(*inword, "nashun", TeraEval::LEVENSHTEIN, 2);
    // The infix automaton finds entries through a part of them.
    EXPECT_TRUE(recall_texts(*inword, "tion", TeraEval::FACTOR, 0).count("rational"));
    EXPECT_TRUE(recall_texts(*fwd, "statoin", TeraEval::LEVENSHTEIN, 2).count("station"));

    AceCollectReporter rep;
    TeraResult r("station", 0, 10, 255, nullptr);
    EXPECT_EQ(fwd->recall(&r, TeraEval::BIGRAMS, TeraEval::QUERY, 0, 1, 0, &rep, 100), -1);
    EXPECT_TRUE(rep.has("Using unsupported mode for automaton.\n"));
    TeraResult g("sta[tion", 0, 10, 255, nullptr);
    EXPECT_EQ(fwd->recall(&g, TeraEval::LEVENSHTEIN, TeraEval::QUERY, TeraAutoRecall::DONT_RESOLVE, 1, 0,
                          &rep, 100),
              0);
    EXPECT_TRUE(rep.has("Incorrect globstyle tokens : 'sta[tion', ignoring globstyle"));
    EXPECT_TRUE(auto_texts(g).count("station"));
    // LEVENSHTEIN with max_edit 0 is an exact lookup; resolving gives the infos.
    TeraResult e("ratio", 0, 10, 255, nullptr);
    EXPECT_EQ(fwd->recall(&e, TeraEval::LEVENSHTEIN, TeraEval::QUERY, 0, 0, 0, nullptr, 100), 0);
    ASSERT_EQ(e.num_cands(), 1);
    EXPECT_EQ(e.groups->head->first_info(), 4u);
}

TEST(TeraAutoRecall, LongQueriesOverLongEntriesAreRefused) {
    // The covering walk's lists take in every node before them, so a query
    // of n positions over an entry of n positions made n * n / 2 nodes.
    const std::string longText(12000, 'x');
    auto dict = auto_build({longText, "station"}, nullptr, 0);
    AceCollectReporter rep;
    for (int mode : {int(TeraEval::COVER), int(TeraEval::EXTEND), int(TeraEval::LEVENSHTEIN)}) {
        TeraResult r(longText.c_str(), 0, 10, 255, nullptr);
        EXPECT_EQ(dict->recall(&r, mode, TeraEval::QUERY, -1, 2, 0, &rep, 100), -1) << mode;
    }
    EXPECT_TRUE(rep.has("Query too long for a recall: 12000 positions against entries of up to 12000"));
    TeraResult restricted(longText.c_str(), 0, 10, 255, nullptr);
    EXPECT_EQ(dict->recall_r(&restricted, 0, 2, 0, 0, -1), -1);
    // An exact lookup walks one path and stays; so does an ordinary query.
    TeraResult exact(longText.c_str(), 0, 10, 255, nullptr);
    EXPECT_EQ(dict->recall(&exact, TeraEval::EXACT, TeraEval::QUERY, 0, 0, 0, &rep, 100), 0);
    EXPECT_EQ(exact.num_cands(), 1);
    EXPECT_TRUE(recall_texts(*dict, "statoin", TeraEval::LEVENSHTEIN, 2).count("station"));
}

// ---- Scans ----

std::set<std::string> edge_texts(TeraScanGraph& g, int from, int to) {
    std::set<std::string> out;
    for (TeraScanGraph::Edge* e = g.nodes[from].edges; e; e = e->next)
        if (e->target == to && e->result) {
            std::set<std::string> t = auto_texts(*e->result);
            out.insert(t.begin(), t.end());
        }
    return out;
}

TEST(TeraAutoRecall, ScanFindsWordsAndJoinedEntries) {
    std::vector<std::string> words = {"main", "street", "mainstreet", "strand"};
    for (int options : {0, int(TeraAuto::BIDIRECT)}) {
        // The blank only separates words here.
        auto dict = auto_build(words, TeraMap::get_identity_no_blank(), options);
        for (int max_edit : {0, 1, 2}) {
            TeraScanGraph g(0, "main street", 0, 100, 255, 0);
            ASSERT_EQ(dict->scan(&g, TeraEval::QUERY, TeraAutoRecall::DONT_RESOLVE, max_edit, 100), 0);
            ASSERT_EQ(g.num_nodes, 3);
            EXPECT_TRUE(edge_texts(g, 0, 1).count("main")) << max_edit;
            EXPECT_TRUE(edge_texts(g, 1, 2).count("street")) << max_edit;
            EXPECT_TRUE(edge_texts(g, 0, 2).count("mainstreet")) << max_edit << " " << options;
        }
        // More edits than the text has letters: INT_MAX scans as 100 does.
        std::vector<std::set<std::string>> edges[2];
        for (int k = 0; k < 2; k++) {
            TeraScanGraph g(0, "main street", 0, 100, 255, 0);
            ASSERT_EQ(dict->scan(&g, TeraEval::QUERY, TeraAutoRecall::DONT_RESOLVE, k ? INT_MAX : 100, 100),
                      0);
            for (int a = 0; a < g.num_nodes; a++)
                for (int b = a + 1; b < g.num_nodes; b++) edges[k].push_back(edge_texts(g, a, b));
        }
        EXPECT_EQ(edges[0], edges[1]);
        EXPECT_TRUE(edges[1].at(0).count("main"));
        // A misspelt word is found on its edge.
        TeraScanGraph g(0, "mian street", 0, 100, 255, 0);
        ASSERT_EQ(
            dict->scan(&g, TeraEval::QUERY, TeraAutoRecall::DONT_RESOLVE | TeraAutoRecall::TRANSPOSE, 1, 100),
            0);
        EXPECT_TRUE(edge_texts(g, 0, 1).count("main"));
    }
    auto dict = auto_build(words, auto_glob_map(), 0);
    TeraScanGraph empty(0, "", 0, 100, 255, 0);
    EXPECT_EQ(dict->scan(&empty, TeraEval::QUERY, 0, 1, 100), 0);
    TeraResult none("", 0, 10, 255, nullptr);
    EXPECT_EQ(dict->recall_s(&none, TeraEval::QUERY, 0, 1, 100, nullptr, nullptr), 0);
    EXPECT_EQ(none.num_cands(), 0);
}

// A scan of g's text (model QUERY, two edits, unresolved) with rep as the
// default reporter while it runs; its return, -2 when rep could not be set.
template <class Dict>
int scan_reporting(const Dict& dict, TeraScanGraph* g, int options, AceCollectReporter* rep) {
    AceReporter* before = AceReporter::use_default();
    if (AceReporter::set_as_default(rep) != 0) return -2;
    const int rc = dict->scan(g, TeraEval::QUERY, TeraAutoRecall::DONT_RESOLVE | options, 2, 100);
    AceReporter::set_as_default(before);
    return rc;
}

TEST(TeraAutoRecall, CoveringScansOfLongTextsOverLongEntriesAreRefused) {
    // A covering walk (0x200, forward; 0x100 turns into it backward) keeps the
    // start node at every position, so a text of n tokens over an entry of n
    // made n * n / 2 nodes in one walk.
    const std::string longText(9000, 'x');
    struct Case {
        int build, options;
    } cases[] = {{0, 0x200}, {TeraAuto::BIDIRECT, 0x100}, {TeraAuto::BIDIRECT, 0x100 | 0x10000}};
    for (const Case& c : cases) {
        auto dict = auto_build({longText, "station"}, nullptr, c.build);
        AceCollectReporter rep;
        TeraScanGraph g(0, longText.c_str(), 0, 100, 255, 0);
        EXPECT_EQ(scan_reporting(dict, &g, c.options, &rep), -1) << c.options;
        EXPECT_TRUE(rep.has("Query too long for a recall: 9000 positions against entries of up to 9000"))
            << c.options;
        // The same text scans without the covering walk, and a short text with it.
        TeraScanGraph plain(0, longText.c_str(), 0, 100, 255, 0);
        EXPECT_EQ(dict->scan(&plain, TeraEval::QUERY, TeraAutoRecall::DONT_RESOLVE, 2, 100), 0);
        EXPECT_TRUE(edge_texts(plain, 0, 1).count(longText)) << c.options;
        TeraScanGraph shortText(0, "a station", 0, 100, 255, 0);
        EXPECT_EQ(dict->scan(&shortText, TeraEval::QUERY, TeraAutoRecall::DONT_RESOLVE | c.options, 2, 100),
                  0);
        EXPECT_TRUE(edge_texts(shortText, 1, 2).count("station")) << c.options;
    }
}

TEST(TeraAutoRecall, CoveringScansStopOnceTheirWalksHaveMadeTooManyNodes) {
    // Every covering walk from a word start takes in a node per entry depth
    // at each position: 341 words of six tokens over an entry as long as the
    // text walked 341 times over up to 2046 positions with lists of up to
    // twice the position (half a minute a scan in a release build), though
    // each walk alone fits the recall's bound. The scan counts its walks'
    // nodes and stops at the limit, here lowered so that the sanitized test
    // reaches it in a moment.
    AceTracer::set("AUTO_SCAN_MAX_NODES", 1000000);
    struct Restore {
        ~Restore() { AceTracer::set("AUTO_SCAN_MAX_NODES", 0); }
    } restore;
    std::string text;
    for (int i = 0; i < 341; i++) text += (i ? " " : "") + std::string(6, 'x');
    const std::string entry(2046, 'x');
    struct Case {
        int build, options;
    } cases[] = {{0, 0x200}, {TeraAuto::BIDIRECT, 0x200}, {TeraAuto::BIDIRECT, 0x100 | 0x10000}};
    for (const Case& c : cases) {
        auto dict = auto_build({entry, "xxxxxx"}, TeraMap::get_identity_no_blank(), c.build);
        AceCollectReporter rep;
        TeraScanGraph g(0, text.c_str(), 0, 100, 255, 0);
        EXPECT_EQ(scan_reporting(dict, &g, c.options, &rep), -1) << c.options;
        EXPECT_TRUE(rep.has("Text too long for a covering scan:")) << c.options;
        EXPECT_TRUE(rep.has("list nodes (at most 1000000 a scan)")) << c.options;
        // The walks that ran leave no edges behind.
        for (int i = 0; i < g.num_nodes; i++) EXPECT_EQ(g.nodes[i].edges, nullptr) << c.options << " " << i;
        // Twenty of those words still scan, and find the short entry on every word.
        const std::string fewer = text.substr(0, 20 * 7 - 1);
        TeraScanGraph few(0, fewer.c_str(), 0, 100, 255, 0);
        ASSERT_EQ(dict->scan(&few, TeraEval::QUERY, TeraAutoRecall::DONT_RESOLVE | c.options, 2, 100), 0)
            << c.options;
        ASSERT_EQ(few.num_nodes, 21);
        for (int i = 0; i < 20; i++)
            EXPECT_TRUE(edge_texts(few, i, i + 1).count("xxxxxx")) << c.options << " " << i;
    }
    // A text the entry does not match makes short lists: all its 341 walks
    // scan within the scan's own limit, however long the entry.
    AceTracer::set("AUTO_SCAN_MAX_NODES", 0);
    std::string other = text;
    std::replace(other.begin(), other.end(), 'x', 'y');
    auto dict = auto_build({entry, "xxxxxx"}, TeraMap::get_identity_no_blank(), 0);
    TeraScanGraph all(0, other.c_str(), 0, 100, 255, 0);
    EXPECT_EQ(dict->scan(&all, TeraEval::QUERY, TeraAutoRecall::DONT_RESOLVE | 0x200, 2, 100), 0);
}

}  // namespace
