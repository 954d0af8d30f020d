// Recall, exact, wildcard and segment lookup of the edit dictionary, against
// plain per-entry references: dictionaries are built from word lists, and
// every candidate a recall returns (and every one it leaves out) is checked
// against the quality the definition of the mode gives each word.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ace/container/id_map.h"
#include "ace/core/parallel_test_support.h"
#include "ace/core/test_support.h"
#include "ace/core/tracer.h"
#include "tera/compare/eval.h"
#include "tera/edit/edit.h"
#include "tera/edit/edit_impl.h"
#include "tera/edit/edit_test_support.h"
#include "tera/edit/near_codes.h"
#include "tera/list/reader.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"
#include "tera/transform/transform.h"

namespace {

// ---- Inputs ----

// Hands out (to, alias, penalty) records.
using ListAliasReader = TeraAliasListReader;

// Lower-case letters as tokens; "!", "*", "?", "[" and "]" as glob tokens.
const TeraMap* glob_map() {
    static TeraMap* map = [] {
        TeraMapConfig config(nullptr);
        config.set_tokens("a-z");
        config.map_globs("!*?[]");
        return config.compile();
    }();
    return map;
}

std::vector<std::string> read_words(const char* path) {
    std::vector<std::string> words;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) words.push_back(line);
    return words;
}

bool lower_word(const std::string& w, size_t min_len, size_t max_len) {
    if (w.size() < min_len || w.size() > max_len) return false;
    for (char c : w)
        if (c < 'a' || c > 'z') return false;
    return true;
}

// About count distinct lower-case words of 2 to max_len letters, spread over
// the system word list (empty when it is absent).
std::vector<std::string> sample_words(size_t count, size_t max_len = 12) {
    std::vector<std::string> all;
    for (const std::string& w : read_words("/usr/share/dict/american-english"))
        if (lower_word(w, 2, max_len)) all.push_back(w);
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    std::vector<std::string> out;
    if (all.empty()) return out;
    size_t step = std::max<size_t>(1, all.size() / count);
    for (size_t i = 0; i < all.size() && out.size() < count; i += step) out.push_back(all[i]);
    return out;
}

std::unique_ptr<TeraEdit> build(const std::vector<std::string>& words, const TeraMap* map, int options = 0,
                                TeraAliasReader* aliases = nullptr, int filter = 0) {
    auto edit = std::make_unique<TeraEdit>();
    WordListReader reader(words);
    NullReporter quiet;
    EXPECT_GE(edit->make(&reader, map, filter, 0, options, 0, &quiet, aliases), 0);
    return edit;
}

// A dictionary over map with the phonetic sub-dictionary of transform.
std::unique_ptr<TeraEdit> build_phonetic(const std::vector<std::string>& words, const TeraMap* map,
                                         const TeraTransform* transform, int filter) {
    auto edit = std::make_unique<TeraEdit>();
    EXPECT_EQ(edit->init(map, transform), 0);
    WordListReader reader(words);
    NullReporter quiet;
    EXPECT_GE(edit->make(&reader, nullptr, filter, 0, 0, 0, &quiet, nullptr), 0);
    return edit;
}

// ---- Reading results ----

// The candidates by the word they stand for (info - 1), with their quality.
std::map<int, int> by_word(const TeraResult& r) {
    std::map<int, int> out;
    for (const TeraCandGroup* g = r.groups; g; g = g->next)
        for (const TeraCand* c = g->head; c; c = c->next) {
            const unsigned* v;
            int n = c->get_infos(&v);
            for (int i = 0; i < n; ++i) {
                int& q = out[static_cast<int>(v[i]) - 1];
                q = std::max(q, static_cast<int>(g->quality));
            }
        }
    return out;
}

// The candidates of an unresolved result by slot.
std::map<int, int> by_slot(const TeraResult& r) {
    std::map<int, int> out;
    for (const TeraCandGroup* g = r.groups; g; g = g->next)
        for (const TeraCand* c = g->head; c; c = c->next)
            if (c->is_unresolved()) out[c->count] = g->quality;
    return out;
}

std::set<std::string> texts(const TeraResult& r) {
    std::set<std::string> out;
    for (const TeraCandGroup* g = r.groups; g; g = g->next)
        for (const TeraCand* c = g->head; c; c = c->next) out.insert(c->string ? c->string : "");
    return out;
}

std::unique_ptr<TeraResult> recall(const TeraEdit& edit, const std::string& query, int mode, int model,
                                   int min_value, int options = 0, int orig_weight = 100, int* rc = nullptr,
                                   AceReporter* rep = nullptr) {
    auto result =
        std::make_unique<TeraResult>(query.c_str(), min_value, TeraResult::MAX_NUM_CANDS, 255, nullptr);
    NullReporter quiet;
    int code = edit.recall(result.get(), mode, model, 0, 0, options, orig_weight, rep ? rep : &quiet);
    if (rc)
        *rc = code;
    else
        EXPECT_EQ(code, 0) << query;
    return result;
}

// ---- References: every mode's count for one entry ----

using Str = std::string;

// The Levenshtein table of q (rows) against e (columns), (a + 1) x (n + 1)
// cells. A free start lets an alignment begin anywhere in e (the row above
// the first row all zero) or anywhere in q (the column left of the first all
// zero). With transpose a swap of two neighbours costs 1.
struct Table {
    size_t a, n;
    std::vector<int> d;
    int at(size_t i, size_t k) const { return d[i * (n + 1) + k]; }
};
Table table(const Str& q, const Str& e, bool free_entry, bool free_query, bool transpose) {
    Table t{q.size(), e.size(), std::vector<int>((q.size() + 1) * (e.size() + 1))};
    auto cell = [&t](size_t i, size_t k) -> int& { return t.d[i * (t.n + 1) + k]; };
    for (size_t k = 0; k <= t.n; ++k) cell(0, k) = free_entry ? 0 : static_cast<int>(k);
    for (size_t i = 0; i <= t.a; ++i) cell(i, 0) = free_query ? 0 : static_cast<int>(i);
    for (size_t i = 1; i <= t.a; ++i)
        for (size_t k = 1; k <= t.n; ++k) {
            int v = std::min({cell(i - 1, k) + 1, cell(i, k - 1) + 1,
                              cell(i - 1, k - 1) + (q[i - 1] == e[k - 1] ? 0 : 1)});
            if (transpose && i > 1 && k > 1 && q[i - 1] == e[k - 2] && q[i - 2] == e[k - 1])
                v = std::min(v, cell(i - 2, k - 2) + 1);
            cell(i, k) = v;
        }
    return t;
}

int lev(const Str& q, const Str& e, bool transpose) {
    Table t = table(q, e, false, false, transpose);
    return t.at(t.a, t.n);
}

Str reversed(const Str& s) {
    return Str(s.rbegin(), s.rend());
}

// The least value of the last row over the first `most` + 1 columns, and of
// the last column over the first `most` + 1 rows.
int row_min(const Table& t, size_t most) {
    int best = 1 << 20;
    for (size_t k = 0; k <= std::min(most, t.n); ++k) best = std::min(best, t.at(t.a, k));
    return best;
}
int column_min(const Table& t, size_t most) {
    int best = 1 << 20;
    for (size_t i = 0; i <= std::min(most, t.a); ++i) best = std::min(best, t.at(i, t.n));
    return best;
}

int lcs(const Str& q, const Str& e) {
    std::vector<std::vector<int>> l(q.size() + 1, std::vector<int>(e.size() + 1, 0));
    for (size_t i = 1; i <= q.size(); ++i)
        for (size_t k = 1; k <= e.size(); ++k)
            l[i][k] = std::max({l[i - 1][k], l[i][k - 1], l[i - 1][k - 1] + (q[i - 1] == e[k - 1] ? 1 : 0)});
    return l[q.size()][e.size()];
}

int biseq(const Str& q, const Str& e) {
    std::vector<std::vector<int>> w(q.size() + 1, std::vector<int>(e.size() + 1, 0));
    for (size_t i = 1; i <= q.size(); ++i)
        for (size_t k = 1; k <= e.size(); ++k) {
            int v = std::max(w[i - 1][k], w[i][k - 1]);
            if (q[i - 1] == e[k - 1]) {
                int weight = i >= 2 && k >= 2 && q[i - 2] == e[k - 2] ? 2 : 1;
                v = std::max(v, w[i - 1][k - 1] + weight);
            }
            w[i][k] = v;
        }
    return 1 + w[q.size()][e.size()];
}

int bigrams(const Str& q, const Str& e) {
    int a = static_cast<int>(q.size()), n = static_cast<int>(e.size());
    std::vector<bool> taken(n, false);
    int m = 0;
    for (int i = 0; i < a; ++i)
        for (int k = 0; k < n; ++k) {
            if (taken[k] || q[i] != e[k]) continue;
            bool eligible = false;
            for (int di = 1; di <= 2 && !eligible; ++di)
                for (int dk = 1; dk <= 2 && !eligible; ++dk) {
                    if (i - di < 0 && k - dk < 0) eligible = true;
                    if (i - di >= 0 && k - dk >= 0 && q[i - di] == e[k - dk]) eligible = true;
                }
            if (eligible) {
                taken[k] = true;
                ++m;
                break;
            }
        }
    return m;
}

// Blocks of pattern tokens found consecutively in the text, one token
// charged per break.
int block_edit(const Str& pattern, const Str& text) {
    int rows = static_cast<int>(pattern.size()), width = static_cast<int>(text.size());
    std::vector<bool> c(width);
    bool credited = false;
    for (int k = 0; k < width; ++k) credited = credited || pattern[0] == text[k];
    for (int k = 0; k < width; ++k) c[k] = pattern[0] == text[k] || !credited;
    int m = credited ? 1 : 0;
    for (int i = 1; i < rows; ++i) {
        std::vector<bool> x(width), nx(width);
        for (int k = 0; k < width; ++k) x[k] = pattern[i] == text[k];
        bool g = false;
        for (int k = 0; k < width; ++k) {
            nx[k] = k == 0 ? x[0] && !credited : x[k] && c[k - 1];
            g = g || nx[k];
        }
        if (g) {
            c = nx;
        } else {
            std::vector<bool> old = c;
            for (int k = 0; k < width; ++k)
                c[k] = k == 0 ? old[0] || x[0] || !credited : old[k] || old[k - 1] || x[k];
        }
        if (g) ++m;
        credited = credited || g;
    }
    return m;
}

// The count m of a mode for query q and entry e.
int reference_count(int mode, const Str& q, const Str& e, bool transpose) {
    size_t a = q.size(), n = e.size();
    size_t lq = std::min(n, (3 * a + 1) / 2), le = std::min(a, (3 * n + 1) / 2);
    int aa = static_cast<int>(a), nn = static_cast<int>(n);
    switch (mode) {
        case TeraEval::LEVENSHTEIN:
            return std::max(aa, nn) - lev(q, e, transpose);
        case TeraEval::PREFIX:
            return aa - row_min(table(q, e, false, false, false), lq);
        case TeraEval::SUFFIX:
            return aa - row_min(table(reversed(q), reversed(e), false, false, false), lq);
        case TeraEval::FACTOR:
            return aa - row_min(table(q, e, true, false, false), n);
        case TeraEval::COVER:
            return nn - column_min(table(q, e, false, true, false), a);
        case TeraEval::CLOSE:
            return nn - column_min(table(reversed(q), reversed(e), false, false, false), le);
        case TeraEval::EXTEND:
            return nn - column_min(table(q, e, false, false, false), le);
        case TeraEval::FRONT:
            return reference_count(a < n ? TeraEval::PREFIX : TeraEval::EXTEND, q, e, false);
        case TeraEval::BACK:
            return reference_count(a < n ? TeraEval::SUFFIX : TeraEval::CLOSE, q, e, false);
        case TeraEval::MID:
            return reference_count(a < n ? TeraEval::FACTOR : TeraEval::COVER, q, e, false);
        case TeraEval::POSITION: {
            int m = 0;
            for (size_t i = 0; i < std::min(a, n); ++i) m += q[i] == e[i];
            return m;
        }
        case TeraEval::BIPOS: {
            int m = 0;
            for (size_t i = 0; i < std::min(a, n + 1); ++i) {
                bool hit = (i >= 1 && i - 1 < n && q[i] == e[i - 1]) || (i < n && q[i] == e[i]) ||
                           (i + 1 < n && q[i] == e[i + 1]);
                m += hit;
            }
            return m;
        }
        case TeraEval::SEQ:
            return lcs(q, e);
        case TeraEval::BISEQ:
            return biseq(q, e);
        case TeraEval::BIGRAMS:
            return bigrams(q, e);
        case TeraEval::SUBSET:
            return block_edit(q, e);
        case TeraEval::SUPERSET:
            return block_edit(e, q);
        case TeraEval::BLOCK:
            return a < n ? block_edit(q, e) : block_edit(e, q);
        default:
            return 0;
    }
}

// The count of every word under a mode.
std::vector<int> reference_counts(const std::vector<Str>& words, const Str& q, int mode,
                                  bool transpose = false) {
    std::vector<int> out;
    for (const Str& w : words) out.push_back(reference_count(mode, q, w, transpose));
    return out;
}

// What a recall should return: every word of the lengths that can reach the
// minimum, with a positive count rated at or above it.
std::map<int, int> reference_recall(const std::vector<Str>& words, const std::vector<int>& counts,
                                    int maxLength, const Str& q, int mode, int model, int min_value) {
    TeraModelFunc f = TeraEval::get_model_func(model, 0);
    int a = static_cast<int>(q.size());
    int len_max = maxLength - 1, len_min = 1;
    while (len_max > 0 && f(a, std::min(a, len_max), len_max) < min_value) --len_max;
    while (len_min < len_max && f(a, std::min(a, len_min), len_min) < min_value) ++len_min;
    std::map<int, int> out;
    for (size_t w = 0; w < words.size(); ++w) {
        int n = static_cast<int>(words[w].size());
        if (n < len_min || n > len_max) continue;
        int m = counts[w];
        if (m <= 0) continue;
        int quality = mode == TeraEval::BISEQ ? f(2 * a, m, 2 * n) : f(a, m, n);
        quality = std::min(quality, 255);
        if (quality >= min_value) out[static_cast<int>(w)] = quality;
    }
    return out;
}

// Misspelt variants of a word: one substitution, one deletion, one insertion
// and a swap of two neighbours.
std::vector<Str> variants(const Str& w, std::mt19937& rng) {
    std::vector<Str> out{w};
    std::uniform_int_distribution<int> letter('a', 'z');
    size_t i = rng() % w.size();
    Str s = w;
    s[i] = static_cast<char>(letter(rng));
    out.push_back(s);
    if (w.size() > 2) out.push_back(w.substr(0, i) + w.substr(i + 1));
    out.push_back(w.substr(0, i) + static_cast<char>(letter(rng)) + w.substr(i));
    if (w.size() > 2 && i + 1 < w.size()) {
        Str t = w;
        std::swap(t[i], t[i + 1]);
        out.push_back(t);
    }
    return out;
}

class TeraEditRecall : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        words_ = new std::vector<Str>(sample_words(400));
        if (!words_->empty()) edit_ = build(*words_, glob_map()).release();
    }
    static void TearDownTestSuite() {
        delete edit_;
        delete words_;
        edit_ = nullptr;
        words_ = nullptr;
    }
    void SetUp() override {
        if (!edit_) GTEST_FAIL() << "no system word list (scripts/bootstrap installs what the tests need)";
    }
    static std::vector<Str> queries() {
        std::mt19937 rng(7);
        std::vector<Str> out;
        for (size_t k = 3; k < words_->size(); k += 67)
            for (const Str& v : variants((*words_)[k], rng)) out.push_back(v);
        out.push_back("xq");
        out.push_back("abcdefghijklmn");
        return out;
    }
    // A dictionary of the word list with a METAPHONE sub-dictionary, and the
    // coding it uses.
    struct Phonetic {
        std::unique_ptr<TeraTransform> coding;
        std::unique_ptr<TeraEdit> edit;
    };
    static void make_phonetic(Phonetic* out) {
        NullReporter quiet;
        out->coding.reset(TeraTransform::factory("METAPHONE"));
        ASSERT_NE(out->coding, nullptr);
        out->edit = std::make_unique<TeraEdit>();
        ASSERT_EQ(out->edit->init(glob_map(), out->coding.get()), 0);
        WordListReader reader(*words_);
        ASSERT_GE(out->edit->make(&reader, nullptr, 3, 0, 0, 0, &quiet, nullptr), 0);
        ASSERT_NE(out->edit->phoneEdit, nullptr);
    }
    static std::vector<Str>* words_;
    static TeraEdit* edit_;
};
std::vector<Str>* TeraEditRecall::words_ = nullptr;
TeraEdit* TeraEditRecall::edit_ = nullptr;

// ---- Recall ----

TEST_F(TeraEditRecall, LevenshteinFindsEveryEntryWithinDistanceTwo) {
    for (bool transpose : {false, true}) {
        for (const Str& q : queries()) {
            int a = static_cast<int>(q.size());
            // Under QUERY the quality is 255 (max(a, n) - d) / a: this minimum
            // admits every entry within distance 2.
            int min_value = 255 * std::max(a - 2, 0) / a;
            auto r = recall(*edit_, q, TeraEval::LEVENSHTEIN, TeraEval::QUERY, std::max(min_value, 1),
                            transpose ? TeraEdit::TRANSPOSE : 0);
            auto want = reference_recall(
                *words_, reference_counts(*words_, q, TeraEval::LEVENSHTEIN, transpose), edit_->maxLength, q,
                TeraEval::LEVENSHTEIN, TeraEval::QUERY, std::max(min_value, 1));
            std::map<int, int> got = by_word(*r);
            EXPECT_EQ(got, want) << q << (transpose ? " with transpositions" : "");
            for (size_t w = 0; w < words_->size(); ++w) {
                if (lev(q, (*words_)[w], transpose) <= 2) {
                    EXPECT_TRUE(got.count(static_cast<int>(w))) << q;
                }
            }
        }
    }
}

TEST_F(TeraEditRecall, EveryModeMatchesItsDefinition) {
    const int modes[] = {TeraEval::LEVENSHTEIN, TeraEval::PREFIX, TeraEval::SUFFIX,   TeraEval::FACTOR,
                         TeraEval::COVER,       TeraEval::CLOSE,  TeraEval::EXTEND,   TeraEval::FRONT,
                         TeraEval::BACK,        TeraEval::MID,    TeraEval::POSITION, TeraEval::BIPOS,
                         TeraEval::SEQ,         TeraEval::BISEQ,  TeraEval::BIGRAMS,  TeraEval::SUBSET,
                         TeraEval::SUPERSET,    TeraEval::BLOCK};
    std::vector<Str> qs = queries();
    qs.resize(std::min<size_t>(qs.size(), 12));
    int cases = 0, found = 0;
    for (int mode : modes) {
        for (const Str& q : qs) {
            std::vector<int> counts = reference_counts(*words_, q, mode);
            for (int model : {TeraEval::UNION, TeraEval::QUERY, TeraEval::RAW}) {
                int min_value = model == TeraEval::RAW ? 251 : 150;
                auto r = recall(*edit_, q, mode, model, min_value);
                auto want = reference_recall(*words_, counts, edit_->maxLength, q, mode, model, min_value);
                EXPECT_EQ(by_word(*r), want) << TeraEval::get_mode_name(mode) << " "
                                             << TeraEval::get_model_name(model) << " '" << q << "'";
                ++cases;
                found += !want.empty();
            }
        }
    }
    // Most cases have candidates to compare.
    EXPECT_GT(found, cases * 3 / 4);
}

TEST_F(TeraEditRecall, LengthBoundsAndUnresolvedSlots) {
    // A three-letter word lengthened by one: that word at least is near.
    Str q;
    for (const Str& w : *words_)
        if (w.size() == 3) q = w + "e";
    ASSERT_FALSE(q.empty());
    auto all = recall(*edit_, q, TeraEval::LEVENSHTEIN, TeraEval::UNION, 60);
    // len_min 3, len_max 3: only the three-token entries.
    TeraResult r3(q.c_str(), 60, TeraResult::MAX_NUM_CANDS, 255, nullptr);
    ASSERT_EQ(edit_->recall(&r3, TeraEval::LEVENSHTEIN, TeraEval::UNION, 3, 3, 0, 100, nullptr), 0);
    std::map<int, int> want;
    for (auto [w, quality] : by_word(*all))
        if ((*words_)[w].size() == 3) want[w] = quality;
    EXPECT_EQ(by_word(r3), want);
    EXPECT_FALSE(want.empty());

    // DONT_RESOLVE leaves slot numbers, whose entries are the words found.
    auto slots = recall(*edit_, q, TeraEval::LEVENSHTEIN, TeraEval::UNION, 60, TeraEdit::DONT_RESOLVE);
    EXPECT_FALSE(slots->flags & TeraResult::FLAG_RESOLVED);
    std::map<int, int> found;
    AceAttach arena;
    for (auto [slot, quality] : by_slot(*slots)) {
        const char* text = edit_->get_entry(slot, &arena);
        ASSERT_NE(text, nullptr);
        auto it = std::find(words_->begin(), words_->end(), Str(text));
        ASSERT_NE(it, words_->end());
        found[static_cast<int>(it - words_->begin())] = quality;
    }
    EXPECT_EQ(found, by_word(*all));
    EXPECT_TRUE(all->flags & TeraResult::FLAG_RESOLVED);
}

TEST_F(TeraEditRecall, CodesAndMessages) {
    AceCollectReporter rep;
    EXPECT_EQ(edit_->recall(nullptr, TeraEval::LEVENSHTEIN, TeraEval::QUERY, 0, 0, 0, 100, &rep), -2);
    int rc = 0;
    // Empty, and mapping to nothing.
    EXPECT_EQ(recall(*edit_, "", TeraEval::LEVENSHTEIN, TeraEval::QUERY, 50, 0, 100, &rc)->num_cands(), 0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(recall(*edit_, "1234", TeraEval::LEVENSHTEIN, TeraEval::QUERY, 50, 0, 100, &rc)->num_cands(),
              0);
    EXPECT_EQ(rc, 0);
    // Modes without kernel.
    for (int mode : {TeraEval::SUBWORD, TeraEval::SCAN}) {
        recall(*edit_, "abcd", mode, TeraEval::QUERY, 50, 0, 100, &rc, &rep);
        EXPECT_EQ(rc, -1);
        EXPECT_TRUE(rep.has("This recall mode is not support by current edit structure!\n"));
    }
    // An unaligned dictionary refuses the modes that need aligned blocks.
    auto compact = build(*words_, glob_map(), TeraEdit::COMPACT);
    for (int mode : {TeraEval::COVER, TeraEval::CLOSE, TeraEval::BACK, TeraEval::MID}) {
        rep.messages.clear();
        recall(*compact, "abcd", mode, TeraEval::QUERY, 50, 0, 100, &rc, &rep);
        EXPECT_EQ(rc, -4);
        EXPECT_TRUE(rep.has("Unaligned edit structure doesn't work properly with some modes\n"));
    }
    // A model outside the table.
    recall(*edit_, "abcd", TeraEval::LEVENSHTEIN, 99, 50, 0, 100, &rc);
    EXPECT_EQ(rc, -1);
}

TEST_F(TeraEditRecall, OneTokenQueries) {
    // Only the one-token entries equal to it, at 255.
    std::vector<Str> words = {"a", "b", "ab", "ba", "c"};
    auto edit = build(words, glob_map());
    EXPECT_EQ(by_word(*recall(*edit, "a", TeraEval::LEVENSHTEIN, TeraEval::QUERY, 50)),
              (std::map<int, int>{{0, 255}}));
    EXPECT_EQ(by_word(*recall(*edit, "a", TeraEval::PREFIX, TeraEval::QUERY, 50)),
              (std::map<int, int>{{0, 255}}));
    // FACTOR: every entry holding the token.
    EXPECT_EQ(by_word(*recall(*edit, "a", TeraEval::FACTOR, TeraEval::QUERY, 50)),
              (std::map<int, int>{{0, 255}, {2, 255}, {3, 255}}));
    // A one-token query on a dictionary built from nothing.
    std::vector<Str> none;
    auto empty = build(none, glob_map());
    int rc = 1;
    for (const char* q : {"a", "?", "a*", "ab"}) {
        for (int mode : {TeraEval::LEVENSHTEIN, TeraEval::EXACT, TeraEval::FACTOR}) {
            EXPECT_EQ(recall(*empty, q, mode, TeraEval::QUERY, 50, 0, 100, &rc)->num_cands(), 0) << q;
            EXPECT_EQ(rc, 0) << q;
        }
    }
    // A dictionary that was never given a map.
    TeraEdit blank;
    EXPECT_EQ(recall(blank, "abc", TeraEval::LEVENSHTEIN, TeraEval::QUERY, 50, 0, 100, &rc)->num_cands(), 0);
    EXPECT_EQ(rc, 0);
}

TEST_F(TeraEditRecall, AnyTokenNeverMatchesSpareSlots) {
    // Each length holds 64 slots, most of them spare: "?" must find the
    // entries only.
    std::vector<Str> words = {"ab", "cd", "ef", "g"};
    auto edit = build(words, glob_map());
    struct Case {
        const char* query;
        int mode, min_value;
        std::set<Str> want;
    };
    const Case cases[] = {
        {"??", TeraEval::LEVENSHTEIN, 255, {"ab", "cd", "ef"}},
        {"??", TeraEval::EXACT, 1, {"ab", "cd", "ef"}},
        {"?b", TeraEval::SEQ, 200, {"ab"}},
        {"?", TeraEval::LEVENSHTEIN, 1, {"g"}},
        {"?", TeraEval::SEQ, 1, {"g"}},
    };
    for (const Case& c : cases) {
        for (int options : {0, static_cast<int>(TeraEdit::DONT_RESOLVE)}) {
            auto r = recall(*edit, c.query, c.mode, TeraEval::QUERY, c.min_value, options);
            EXPECT_EQ(texts(*r), c.want) << c.query << " " << options;
            EXPECT_EQ(r->num_cands(), static_cast<int>(c.want.size())) << c.query << " " << options;
        }
    }
}

TEST_F(TeraEditRecall, LongEntriesKeepTheirCounts) {
    // BISEQ counts up to twice the length: 40-token entries need 7 planes.
    std::mt19937 rng(3);
    std::vector<Str> words;
    for (int i = 0; i < 20; ++i) {
        Str w;
        for (int k = 0; k < 40; ++k) w.push_back(static_cast<char>('a' + rng() % 26));
        words.push_back(w);
    }
    auto edit = build(words, glob_map());
    for (int mode : {TeraEval::BISEQ, TeraEval::LEVENSHTEIN, TeraEval::SEQ}) {
        auto r = recall(*edit, words[5], mode, TeraEval::QUERY, 250);
        EXPECT_EQ(by_word(*r), (std::map<int, int>{{5, 255}})) << TeraEval::get_mode_name(mode);
    }
}

TEST_F(TeraEditRecall, HugeQueriesAgainstLongEntriesAreBounded) {
    // Query positions times the longest entry past the recall bound: refused
    // with a message (the kernels would run for hours and ask for terabytes
    // of scratch). Below it, long queries against long entries still recall.
    std::mt19937 rng(5);
    auto text = [&](int n) {
        Str w;
        for (int k = 0; k < n; ++k) w.push_back(static_cast<char>('a' + rng() % 26));
        return w;
    };
    std::vector<Str> words = {text(9000), text(30), text(2000)};
    auto edit = build(words, glob_map());
    AceCollectReporter rep;
    int rc = 0;
    recall(*edit, text(9000), TeraEval::LEVENSHTEIN, TeraEval::QUERY, 0, 0, 100, &rc, &rep);
    EXPECT_EQ(rc, -1);
    EXPECT_TRUE(rep.has("Query too long for a recall: 9000 positions against entries of up to 9000"));
    auto r = recall(*edit, words[2], TeraEval::LEVENSHTEIN, TeraEval::QUERY, 250, 0, 100, &rc, &rep);
    EXPECT_GE(rc, 0);
    EXPECT_EQ(by_word(*r).count(2), 1u);
}

TEST_F(TeraEditRecall, FilteredDictionaryAgreesWithThePlainOne) {
    auto filtered = build(*words_, glob_map(), 0, nullptr, 2);
    ASSERT_EQ(filtered->filterLog, 2);
    for (const Str& q : queries()) {
        for (int min_value : {128, 180}) {
            auto plain = recall(*edit_, q, TeraEval::LEVENSHTEIN, TeraEval::UNION, min_value);
            auto slim = recall(*filtered, q, TeraEval::LEVENSHTEIN, TeraEval::UNION, min_value);
            EXPECT_EQ(by_word(*slim), by_word(*plain)) << q << " " << min_value;
        }
        // A minimum below 128 behaves as 128.
        auto low = recall(*filtered, q, TeraEval::LEVENSHTEIN, TeraEval::UNION, 60);
        for (auto [w, quality] : by_word(*low)) EXPECT_GE(quality, 128) << q;
    }
    // Wildcard lookup rates the strings of the marked groups.
    for (const char* glob : {"a*", "*ing", "?a?e", "c*t"}) {
        auto plain = recall(*edit_, glob, TeraEval::EXACT, TeraEval::QUERY, 1);
        auto slim = recall(*filtered, glob, TeraEval::EXACT, TeraEval::QUERY, 1);
        EXPECT_EQ(texts(*slim), texts(*plain)) << glob;
    }
    // Segment recall needs the bit modules.
    int rc = 1;
    EXPECT_EQ(
        recall(*filtered, "ab*cd", TeraEval::LEVENSHTEIN, TeraEval::QUERY, 1, TeraEdit::USE_SEGMENT, 100, &rc)
            ->num_cands(),
        0);
    EXPECT_EQ(rc, 0);
}

// A result kept within a distance of its best quality: the filtered
// dictionary evaluates from near the best on (after a first look from 255
// minus the distance; both looks take their marks from one pass of distance
// levels, which reach every start at 5 and not every one from 20 on) and
// must keep what the plain dictionary, which rates every entry, keeps: the
// candidates of the full recall from the best quality down to the distance.
TEST_F(TeraEditRecall, FilteredDictionaryWithinDistanceOfTheBest) {
    auto filtered = build(*words_, glob_map(), 0, nullptr, 2);
    auto within = [](const TeraEdit& edit, const Str& q, int min_value, int max_dist) {
        auto r =
            std::make_unique<TeraResult>(q.c_str(), min_value, TeraResult::MAX_NUM_CANDS, max_dist, nullptr);
        NullReporter quiet;
        EXPECT_EQ(edit.recall(r.get(), TeraEval::LEVENSHTEIN, TeraEval::UNION, 0, 0, 0, 100, &quiet), 0) << q;
        return r;
    };
    int narrowed = 0;
    for (const Str& q : queries())
        for (int min_value : {128, 180}) {
            // Everything at min_value, once for every distance below.
            auto all = recall(*filtered, q, TeraEval::LEVENSHTEIN, TeraEval::UNION, min_value);
            const int best = all->best_quality();
            const std::map<int, int> every = by_word(*all);
            for (int max_dist : {0, 5, 20, 40, 60}) {
                std::map<int, int> want;
                for (auto [w, quality] : every)
                    if (quality >= best - max_dist) want[w] = quality;
                auto slim = within(*filtered, q, min_value, max_dist);
                auto plain = within(*edit_, q, min_value, max_dist);
                EXPECT_EQ(by_word(*slim), want) << q << " " << min_value << " " << max_dist;
                EXPECT_EQ(by_word(*plain), want) << q << " " << min_value << " " << max_dist;
                if (best >= 255 - max_dist && best - max_dist > min_value) {
                    ++narrowed;
                    EXPECT_GE(slim->best_rejected, best - max_dist - 1) << q;
                }
            }
        }
    EXPECT_GT(narrowed, 0);
}

// A caller that does not read the order within a quality lets the filtered
// evaluation of a result whose limit may cut its candidates run in steps
// from the highest qualities down, stopping once the limit settles what is
// kept: the candidates kept (slots and qualities) are the one evaluation's.
TEST_F(TeraEditRecall, FilteredEvaluationInStepsKeepsTheSameCandidates) {
    auto filtered = build(*words_, glob_map(), 0, nullptr, 2);
    NullReporter quiet;
    auto eval = [&](const Str& q, int model, int min_value, int wanted, bool whole) {
        AceTraceScope once("EDIT_WHOLE_EVALUATION", whole ? 1 : 0);
        auto r = std::make_unique<TeraResult>(q.c_str(), min_value, wanted, 255, nullptr);
        bool evaluated = false;
        EXPECT_EQ(filtered->recall_eval(r.get(), TeraEval::LEVENSHTEIN, model, 0, 0, TeraEdit::TRANSPOSE,
                                        &quiet, &evaluated, true),
                  0)
            << q;
        return r;
    };
    int cut = 0;
    for (const Str& q : queries())
        for (int model : {TeraEval::UNION, TeraEval::MAXIMUM})
            for (auto [min_value, wanted] : {std::pair{128, 1}, {128, 3}, {150, 10}, {180, 2}, {128, 1000}}) {
                auto whole = eval(q, model, min_value, wanted, true);
                auto steps = eval(q, model, min_value, wanted, false);
                EXPECT_EQ(by_slot(*steps), by_slot(*whole))
                    << q << " model " << model << " minimum " << min_value << " wanted " << wanted;
                cut += whole->best_rejected >= min_value;
            }
    // The limits cut candidates above the minimum.
    EXPECT_GT(cut, 0);
}

// The literal evaluation of r by e under model with swaps, its marks kept in
// marks; marked: whether it evaluated and kept marks.
int eval_keeping_marks(const TeraEdit& e, TeraResult* r, int model, TeraEdit::LiteralMarks* marks,
                       bool* marked) {
    NullReporter quiet;
    bool evaluated = false;
    const int rc = e.recall_eval(r, TeraEval::LEVENSHTEIN, model, 0, 0, TeraEdit::TRANSPOSE, &quiet,
                                 &evaluated, false, marks);
    *marked = evaluated && marks->marks;
    return rc;
}

// The marks a filtered evaluation in one pass keeps bound the literal
// rating of every slot (the phonetic pass refuses purely phonetic entries by
// that bound without rating them): never below the query's rating of the
// slot's text, at minima whose least match counts change at different
// lengths, for queries shorter and longer than the entries; and the bound
// cuts, some slots of the lengths in reach stay below the minimum by it.
// The groups outside the marks one edit further out too are bounded lower
// still: some slots get a bound below the one of an unmarked group (the
// deeper marks cut), and some slots of unmarked groups rate exactly the best
// quality below the minimum (one edit more than it admits), which a deeper
// bound taken one level too shallow would refuse.
TEST_F(TeraEditRecall, KeptMarksBoundTheLiteralRatingOfEverySlot) {
    auto filtered = build(*words_, glob_map(), 0, nullptr, 2);
    int cut = 0, kept = 0, deeper = 0, edge = 0;
    AceAttach lat;
    for (const Str& q : queries())
        for (int model : {TeraEval::UNION, TeraEval::MAXIMUM})
            for (int min_value : {128, 150, 170, 181, 200}) {
                auto r = std::make_unique<TeraResult>(q.c_str(), min_value, 20, 255, nullptr);
                TeraEdit::LiteralMarks marks;
                bool marked = false;
                ASSERT_EQ(eval_keeping_marks(*filtered, r.get(), model, &marks, &marked), 0) << q;
                if (!marked) continue;
                ++kept;
                EXPECT_EQ(marks.min_value, min_value) << q;
                tera_edit_impl::LiteralBound bound(*filtered, marks);
                ASSERT_TRUE(bound.usable()) << q;
                ASSERT_NE(marks.deeper, nullptr) << q;
                // The best quality below the minimum of a slot's length: the
                // bound of an unmarked group's slot without the deeper marks.
                auto below = [&](unsigned slot) {
                    const int* sums = filtered->lengthSum;
                    const int L = static_cast<int>(
                        std::upper_bound(sums, sums + filtered->maxLength, static_cast<int>(slot)) - sums);
                    int best = 0;
                    for (int k = 0; k <= std::min(marks.query_len, L); ++k) {
                        const int v = std::clamp(marks.model(marks.query_len, k, L), 0, 255);
                        if (v < min_value) best = std::max(best, v);
                    }
                    return best;
                };
                for (unsigned slot = 0; slot < filtered->numEntry; ++slot) {
                    const char* text = filtered->get_entry(static_cast<int>(slot), &lat);
                    if (!text || !*text) continue;
                    const int exact = r->query->eval(text);
                    const int most = bound(slot);
                    EXPECT_GE(most, exact)
                        << q << " " << text << " model " << model << " minimum " << min_value;
                    cut += most < min_value;
                    deeper += most < below(slot);
                    edge += most < min_value && most == exact && most == below(slot);
                    lat.free_all();
                }
                // The bounds of slots handed over in ascending order are
                // operator()'s: every slot and those past the last, every
                // seventh (lengths skipped), and a few after a step down.
                const unsigned n = filtered->numEntry;
                std::vector<unsigned> every, seventh, back = {n - 1, 0, 1, n / 2, n + 1, 2};
                for (unsigned slot = 0; slot < n + 3; ++slot) every.push_back(slot);
                for (unsigned slot = 3; slot < n; slot += 7) seventh.push_back(slot);
                for (const std::vector<unsigned>* order : {&every, &seventh, &back}) {
                    tera_edit_impl::LiteralBound one(*filtered, marks), all(*filtered, marks);
                    std::vector<int> want, got(order->size(), -1);
                    for (unsigned slot : *order) want.push_back(one(slot));
                    all.each_ascending(
                        order->size(), [&](size_t k) { return (*order)[k]; },
                        [&](size_t k, int b) { got[k] = b; });
                    EXPECT_EQ(got, want) << q << " model " << model << " minimum " << min_value;
                }
            }
    EXPECT_GT(kept, 0);
    EXPECT_GT(cut, 0);
    EXPECT_GT(deeper, 0);
    EXPECT_GT(edge, 0);
}

// The phonetic pass rates only slots the literal result does not hold, and
// bounds a marked slot of those below that result's final minimum: the bound
// is never below the rating of a slot the result does not hold, at limits
// that raise the minimum during the evaluation and at one that does not; it
// cuts below the length's best, and some slots the limit freed (rated at or
// above the minimum the evaluation began with) and some refused ones rate
// exactly it, which a bound taken below the starting minimum, or one quality
// lower, would refuse.
TEST_F(TeraEditRecall, KeptMarksBoundTheSlotsTheLiteralResultDoesNotHold) {
    auto filtered = build(*words_, glob_map(), 0, nullptr, 2);
    int raised = 0, cut = 0, freed = 0, edge = 0;
    AceAttach lat;
    for (const Str& q : queries())
        for (int model : {TeraEval::UNION, TeraEval::MAXIMUM})
            for (auto [min_value, wanted] : {std::pair{128, 1}, {150, 3}, {170, 20}, {128, 1000}}) {
                auto r = std::make_unique<TeraResult>(q.c_str(), min_value, wanted, 255, nullptr);
                TeraEdit::LiteralMarks marks;
                bool marked = false;
                ASSERT_EQ(eval_keeping_marks(*filtered, r.get(), model, &marks, &marked), 0) << q;
                if (!marked) continue;
                ASSERT_TRUE(marks.holds_every_offer) << q;
                raised += r->min_value > min_value;
                std::vector<bool> held(filtered->numEntry, false);
                for (const TeraCandGroup* g = r->groups; g; g = g->next)
                    for (const TeraCand* c = g->head; c; c = c->next)
                        if (c->is_unresolved() && static_cast<unsigned>(c->count) < filtered->numEntry)
                            held[static_cast<size_t>(c->count)] = true;
                tera_edit_impl::LiteralBound plain(*filtered, marks), unkept(*filtered, marks);
                ASSERT_TRUE(unkept.usable()) << q;
                unkept.bound_unkept(r->min_value);
                for (unsigned slot = 0; slot < filtered->numEntry; ++slot) {
                    if (held[slot]) continue;
                    const char* text = filtered->get_entry(static_cast<int>(slot), &lat);
                    if (!text || !*text) continue;
                    const int exact = r->query->eval(text);
                    const int most = unkept(slot);
                    EXPECT_GE(most, exact) << q << " " << text << " model " << model << " minimum "
                                           << min_value << " wanted " << wanted;
                    EXPECT_LE(most, plain(slot)) << q << " " << text;
                    cut += most < plain(slot);
                    freed += exact >= min_value && exact == most;
                    edge += exact < min_value && exact == most && most < plain(slot);
                    lat.free_all();
                }
            }
    EXPECT_GT(raised, 0);
    EXPECT_GT(cut, 0);
    EXPECT_GT(freed, 0);
    EXPECT_GT(edge, 0);
}

// The phonetic pass's keys (an entry above a quality byte) come out in entry
// order holding the keys that went in, up to and past the count that takes
// the counting passes, for entries of a few bits (one digit), of a
// dictionary's size and up to the largest, and for entries in a few narrow
// clusters far apart (as the slots of one phonetic code lie), whose middle
// digits all keys share, with many keys of one entry and a key of entry 0.
TEST(TeraEditPhoneticKeys, SortedByEntryKeepingEveryKey) {
    std::mt19937_64 random(29);
    std::vector<uint64_t> keys, spare;
    constexpr uint64_t kClustered = 0;  // entries (0 .. 3) << 18 | (0 .. 15)
    for (size_t n :
         {size_t(0), size_t(1), size_t(2), size_t(3), size_t(170), size_t(1024), size_t(1025), size_t(4000)})
        for (uint64_t entries : {uint64_t(5), uint64_t(1) << 20, uint64_t(INT_MAX) + 1, kClustered}) {
            keys.clear();
            for (size_t i = 0; i < n; ++i) {
                const uint64_t entry =
                    entries == kClustered ? (random() % 4) << 18 | (random() % 16) : random() % entries;
                keys.push_back(entry << 8 | (random() & 0xff));
            }
            if (n > 0) keys[n / 2] = random() & 0xff;
            std::vector<uint64_t> want = keys;
            std::sort(want.begin(), want.end());
            const uint64_t* at = tera_edit_impl::sort_phonetic_keys(keys.data(), n, &spare);
            std::vector<uint64_t> got(at, at + n);
            for (size_t i = 1; i < n; ++i)
                ASSERT_LE(got[i - 1] >> 8, got[i] >> 8) << n << " keys below " << entries << " at " << i;
            std::sort(got.begin(), got.end());
            EXPECT_EQ(got, want) << n << " keys below " << entries;
        }
}

// The least match count that reaches a threshold, searched by halves for
// the models that rise with the match, is the one the count-by-count scan
// finds: every model's quality and weighted forms (and, scanned, the cost
// forms) over query and entry lengths, both ends of the count range, and
// thresholds below, inside and above the qualities.
TEST(TeraEditLeastReaching, EqualsTheScanOverModelsAndLengths) {
    int searched = 0;
    for (int model = 0; model < TeraEval::NUM_MODELS; ++model) {
        const TeraModelFunc quality = TeraEval::get_model_func(model, 0);
        for (TeraModelFunc f :
             {quality, TeraEval::map_model_func(quality), TeraEval::get_model_func(model, 1)}) {
            ASSERT_NE(f, nullptr) << model;
            const bool rises = TeraEval::rises_with_match(f);
            searched += rises;
            for (int n = 0; n <= 24; ++n)
                for (int L = 0; L <= 40; ++L) {
                    const int top = std::min(n, L);
                    for (int lo : {0, 1, top / 2, top})
                        for (int threshold : {-1, 0, 1, 64, 127, 128, 170, 181, 200, 230, 254, 255, 256}) {
                            int k = lo;
                            while (k <= top && f(n, k, L) < threshold) ++k;
                            ASSERT_EQ(tera_edit_impl::least_reaching(f, rises, n, L, lo, top, threshold), k)
                                << "model " << model << " n " << n << " L " << L << " from " << lo
                                << " threshold " << threshold << (rises ? " (halves)" : " (scan)");
                        }
                }
        }
    }
    EXPECT_GT(searched, TeraEval::NUM_MODELS);
}

// A filtered evaluation into a result that holds candidates already rates
// into a result of its own and merges it: what either of them refused
// counts in the best refused quality (at least every quality of the full
// recall's candidates the limit left out).
TEST_F(TeraEditRecall, FilteredEvaluationIntoAFilledResultKeepsWhatItRefused) {
    auto filtered = build(*words_, glob_map(), 0, nullptr, 2);
    NullReporter quiet;
    auto eval = [&](const Str& q, TeraResult* r) {
        bool evaluated = false;
        EXPECT_EQ(
            filtered->recall_eval(r, TeraEval::LEVENSHTEIN, TeraEval::UNION, 0, 0, 0, &quiet, &evaluated), 0)
            << q;
        return evaluated;
    };
    int checked = 0;
    for (const Str& q : queries())
        for (int wanted : {1, 2, 4}) {
            auto all = std::make_unique<TeraResult>(q.c_str(), 128, TeraResult::MAX_NUM_CANDS, 255, nullptr);
            if (!eval(q, all.get())) continue;
            // A candidate (of no slot) below every one the evaluation finds,
            // held before it.
            auto r = std::make_unique<TeraResult>(q.c_str(), 128, wanted, 255, nullptr);
            r->add_id(128, static_cast<int>(filtered->numEntry) + 5);
            if (!eval(q, r.get())) continue;
            const std::map<int, int> kept = by_slot(*r);
            int refused = 0;
            for (auto [slot, quality] : by_slot(*all))
                if (!kept.count(slot)) refused = std::max(refused, quality);
            if (refused <= 128) continue;
            ++checked;
            EXPECT_GE(r->best_rejected, refused) << q << " wanted " << wanted;
            EXPECT_LT(r->best_rejected, r->min_value) << q << " wanted " << wanted;
        }
    EXPECT_GT(checked, 0);
}

// ---- Exact lookup ----

TEST_F(TeraEditRecall, ExactLookup) {
    AceAttach arena;
    // The smallest and the greatest entry of the sorted array.
    std::vector<Str> sorted;
    for (unsigned k = 0; k < edit_->numEntry; ++k) {
        const char* text = edit_->get_entry(edit_->sortedEntries[k], &arena);
        if (text && *text) sorted.push_back(text);
    }
    ASSERT_EQ(sorted.size(), words_->size());
    for (const Str& w : {sorted.front(), sorted.back(), (*words_)[17]}) {
        auto r = recall(*edit_, w, TeraEval::EXACT, TeraEval::QUERY, 1);
        int index = static_cast<int>(std::find(words_->begin(), words_->end(), w) - words_->begin());
        EXPECT_EQ(by_word(*r), (std::map<int, int>{{index, 255}})) << w;
        EXPECT_EQ(texts(*r), std::set<Str>{w});
    }
    // Greater than every entry, smaller than every entry, a prefix of one.
    for (const Str& w : {Str("zzzzzzzz"), Str("a"), sorted[10].substr(0, sorted[10].size() - 1)}) {
        if (std::find(words_->begin(), words_->end(), w) == words_->end()) {
            EXPECT_EQ(recall(*edit_, w, TeraEval::EXACT, TeraEval::QUERY, 1)->num_cands(), 0) << w;
        }
    }
    // An empty token string fails.
    TeraResult r("x", 1, 10, 255, nullptr);
    EXPECT_EQ(edit_->exact(&r, "", 0), -1);
    // Without a string table exact lookup is wildcard lookup.
    auto bare = build(*words_, glob_map(), TeraEdit::NO_STRINGS);
    auto found = recall(*bare, (*words_)[17], TeraEval::EXACT, TeraEval::QUERY, 1);
    EXPECT_EQ(by_word(*found), (std::map<int, int>{{17, 255}}));
}

// ---- Wildcard lookup ----

// The words of a file that grep -xE finds for the pattern ("?" any letter,
// "*" any run, "[..]" a class).
std::set<Str> grep_words(const std::string& file, const std::string& glob) {
    std::string regex;
    for (char c : glob)
        regex += c == '?' ? std::string(".") : c == '*' ? std::string(".*") : std::string(1, c);
    std::string command = "grep -xE '" + regex + "' '" + file + "'";
    std::set<Str> out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char line[256];
    while (std::fgets(line, sizeof line, p)) {
        Str s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        out.insert(s);
    }
    pclose(p);
    return out;
}

class TeraEditWildcard : public AceTempDirTest {};

TEST_F(TeraEditWildcard, EqualsGrep) {
    std::vector<Str> words = sample_words(3000);
    if (words.empty()) GTEST_FAIL() << "no system word list (scripts/bootstrap installs what the tests need)";
    for (const char* letter : {"e", "x"})
        if (std::find(words.begin(), words.end(), letter) == words.end()) words.push_back(letter);
    std::string file = path("words");
    {
        std::ofstream out(file);
        for (const Str& w : words) out << w << "\n";
    }
    const char* patterns[] = {"a*",    "*ing", "?a?e",     "c*t",   "*x*",     "??",      "a?*e", "s*s*s",
                              "*q*u*", "b??",  "[abc]*ed", "*[xz]", "?*?*?*?", "un*able", "e",    "*o?o*"};
    for (int options : {0, static_cast<int>(TeraEdit::COMPACT)}) {
        auto edit = build(words, glob_map(), options);
        for (const char* glob : patterns) {
            for (int mode : {TeraEval::EXACT, TeraEval::WILDCARD}) {
                auto r = recall(*edit, glob, mode, TeraEval::QUERY, 1);
                EXPECT_EQ(texts(*r), grep_words(file, glob)) << glob << (options ? " compact" : "");
                for (const TeraCandGroup* g = r->groups; g; g = g->next) EXPECT_EQ(g->quality, 255);
            }
        }
        // One-token queries take the same road, in every mode.
        EXPECT_EQ(texts(*recall(*edit, "e", TeraEval::LEVENSHTEIN, TeraEval::QUERY, 1)),
                  grep_words(file, "e"));
        // Only any-runs, and a fixed part longer than every entry.
        int rc = 1;
        EXPECT_EQ(recall(*edit, "*", TeraEval::EXACT, TeraEval::QUERY, 1, 0, 100, &rc)->num_cands(), 0);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(recall(*edit, "**", TeraEval::EXACT, TeraEval::QUERY, 1, 0, 100, &rc)->num_cands(), 0);
        EXPECT_EQ(
            recall(*edit, "abcdefghijklmnopqrstuvwxyz?", TeraEval::EXACT, TeraEval::QUERY, 1, 0, 100, &rc)
                ->num_cands(),
            0);
        EXPECT_EQ(rc, 0);
        // NO_GLOB reads the glob characters literally (they map to nothing here).
        auto literal = recall(*edit, "a*", TeraEval::EXACT, TeraEval::QUERY, 1, TeraEdit::NO_GLOB);
        EXPECT_EQ(texts(*literal), grep_words(file, "a"));
    }
}

// ---- Segment recall ----

TEST_F(TeraEditRecall, SegmentQueries) {
    std::vector<Str> words = {"xm", "xin", "xrn", "abxxxcd", "abcd", "abxcx", "abcxx", "inab", "zzzz"};
    auto edit = build(words, glob_map());
    int seg = TeraEdit::USE_SEGMENT;
    // 'xm!in': x then m or in; RAW rates 255 - d.
    auto r = recall(*edit, "xm!in", TeraEval::LEVENSHTEIN, TeraEval::RAW, 250, seg);
    std::map<int, int> got = by_word(*r);
    EXPECT_EQ(got[0], 255);
    EXPECT_EQ(got[1], 255);
    EXPECT_EQ(got[2], 254);
    // A free gap: 'abxxxcd' and 'abcd' without a cost, 'abxcx' with one.
    r = recall(*edit, "ab*cd", TeraEval::LEVENSHTEIN, TeraEval::QUERY, 150, seg);
    got = by_word(*r);
    EXPECT_EQ(got[3], 255);
    EXPECT_EQ(got[4], 255);
    EXPECT_EQ(got[5], 255 * 3 / 4);
    EXPECT_FALSE(got.count(8));
    // 'm!inab' against 'inab'; the prefix kernel against 'abcxx'.
    EXPECT_EQ(by_word(*recall(*edit, "m!inab", TeraEval::LEVENSHTEIN, TeraEval::QUERY, 255, seg)),
              (std::map<int, int>{{7, 255}}));
    got = by_word(*recall(*edit, "abc", TeraEval::PREFIX, TeraEval::QUERY, 255, seg));
    EXPECT_EQ(got[6], 255);
    EXPECT_EQ(got[4], 255);
    // Other modes: nothing, and no failure.
    int rc = 1;
    for (int mode : {TeraEval::SEQ, TeraEval::COVER, TeraEval::EXACT}) {
        EXPECT_EQ(recall(*edit, "ab*cd", mode, TeraEval::QUERY, 1, seg, 100, &rc)->num_cands(), 0);
        EXPECT_EQ(rc, 0);
    }
    // A leading segment separator is refused.
    recall(*edit, "!ab", TeraEval::LEVENSHTEIN, TeraEval::QUERY, 1, seg, 100, &rc);
    EXPECT_EQ(rc, -1);
    // Too short to be a segment query.
    EXPECT_EQ(recall(*edit, "a", TeraEval::LEVENSHTEIN, TeraEval::QUERY, 1, seg, 100, &rc)->num_cands(), 0);
    EXPECT_EQ(rc, 0);
}

// ---- Phonetic blending ----

TEST_F(TeraEditRecall, PhoneticCandidatesAreBlendedIn) {
    std::unique_ptr<TeraTransform> soundex(TeraTransform::factory("SOUNDEX"));
    ASSERT_NE(soundex, nullptr);
    auto edit = std::make_unique<TeraEdit>();
    ASSERT_EQ(edit->init(glob_map(), soundex.get()), 0);
    WordListReader reader(*words_);
    NullReporter quiet;
    ASSERT_GE(edit->make(&reader, nullptr, 0, 0, 0, 0, &quiet, nullptr), 0);
    ASSERT_NE(edit->phoneEdit, nullptr);

    AceAttach arena;
    int checked = 0, added = 0;
    for (const Str& q : queries()) {
        const int min_value = 200;
        auto plain = recall(*edit_, q, TeraEval::LEVENSHTEIN, TeraEval::UNION, min_value);
        // orig_weight 100: no phonetic pass.
        auto off = recall(*edit, q, TeraEval::LEVENSHTEIN, TeraEval::UNION, min_value, 0, 100);
        EXPECT_EQ(by_word(*off), by_word(*plain)) << q;
        // orig_weight 50: the literal candidates and the words of the same
        // code (whose phonetic rating is 255: equal codes), each mixed from
        // its literal and its phonetic rating.
        auto on = recall(*edit, q, TeraEval::LEVENSHTEIN, TeraEval::UNION, min_value, 0, 50);
        Str code = soundex->code(q.c_str(), &arena);
        TeraStandardQuery literal(q.c_str(), TeraEval::LEVENSHTEIN, TeraEval::UNION, glob_map(), 0);
        std::map<int, int> lit = by_word(*plain), want;
        for (size_t w = 0; w < words_->size(); ++w) {
            int index = static_cast<int>(w);
            bool same = Str(soundex->code((*words_)[w].c_str(), &arena)) == code;
            int quality = -1;
            if (lit.count(index))
                quality = TeraEval::max_phonetic_diff(lit[index], same ? 255 : -1, 50);
            else if (same)
                quality =
                    TeraEval::max_phonetic_diff(std::max(0, literal.eval((*words_)[w].c_str())), 255, 50);
            if (quality >= min_value) want[index] = quality;
            if (same) ++checked;
        }
        EXPECT_EQ(by_word(*on), want) << q;
        for (auto [w, quality] : want) added += !lit.count(w);
    }
    EXPECT_GT(checked, 0);
    // Some candidates come from the phonetic side alone.
    EXPECT_GT(added, 0);

    // The query objects for the caller's own results: the literal rating, and
    // with a phonetic part the mix of both.
    const Str q = (*words_)[40];
    TeraStandardQuery literal(q.c_str(), TeraEval::LEVENSHTEIN, TeraEval::UNION, glob_map(), 0);
    TeraQuery* plain = edit_->create_query(q.c_str(), TeraEval::LEVENSHTEIN, TeraEval::UNION, 0, 50);
    TeraQuery* mixed = edit->create_query(q.c_str(), TeraEval::LEVENSHTEIN, TeraEval::UNION, 0, 50);
    for (size_t w = 0; w < words_->size(); w += 7) {
        const char* s = (*words_)[w].c_str();
        EXPECT_EQ(plain->eval(s), literal.eval(s)) << s;
    }
    EXPECT_EQ(mixed->eval(q.c_str()), 255);
    EXPECT_NE(dynamic_cast<TeraPhoneticQuery*>(mixed), nullptr);
    plain->release();
    mixed->release();
}

TEST_F(TeraEditRecall, BlendedCandidatesCarryTheirEntriesTexts) {
    // The texts are made once the blend has re-rated the literal candidates
    // and dropped those past the limit: every candidate left, literal or
    // purely phonetic, holds the text of its own entry, resolved or not.
    std::unique_ptr<TeraTransform> soundex(TeraTransform::factory("SOUNDEX"));
    ASSERT_NE(soundex, nullptr);
    NullReporter quiet;
    const TeraMap* map = glob_map();
    AceAttach arena;
    auto text_of = [&](int word) -> Str {
        const char* tokens = map->map_string((*words_)[static_cast<size_t>(word)].c_str(), 1, &arena);
        const char* text = tokens ? map->unmap(tokens, &arena) : nullptr;
        return text ? text : "";
    };
    int checked = 0;
    for (int filter : {0, 2}) {
        auto edit = build_phonetic(*words_, map, soundex.get(), filter);
        for (const Str& q : queries())
            for (int limit : {2, TeraResult::MAX_NUM_CANDS})
                for (int options : {0, static_cast<int>(TeraEdit::DONT_RESOLVE)}) {
                    TeraResult r(q.c_str(), 150, limit, 255, nullptr);
                    ASSERT_EQ(
                        edit->recall(&r, TeraEval::LEVENSHTEIN, TeraEval::UNION, 0, 0, options, 50, &quiet),
                        0);
                    for (const TeraCandGroup* g = r.groups; g; g = g->next)
                        for (const TeraCand* c = g->head; c; c = c->next) {
                            // Unresolved a candidate holds its slot, resolved its word's info.
                            Str want;
                            if (options) {
                                const char* entry = edit->get_entry(c->count, &arena);
                                want = entry ? entry : "";
                            } else {
                                const unsigned* v = nullptr;
                                ASSERT_GT(c->get_infos(&v), 0) << q;
                                want = text_of(static_cast<int>(v[0]) - 1);
                            }
                            EXPECT_STREQ(c->string ? c->string : "(none)", want.c_str())
                                << q << " filter " << filter << " limit " << limit;
                            ++checked;
                        }
                }
    }
    EXPECT_GT(checked, 0);
}

// Rates every string as the query it holds, and is no query of a kind the
// recall knows, so that the blending rates the texts of purely phonetic
// entries through it.
class ForwardingQuery : public TeraQuery {
  public:
    explicit ForwardingQuery(TeraQuery* inner) : inner_(inner) {}
    ~ForwardingQuery() override { inner_->release(); }
    int eval(const char* s) override { return inner_->eval(s); }

  private:
    TeraQuery* inner_;
};

// Every candidate in list order: quality, text and infos.
std::vector<std::tuple<int, Str, std::vector<unsigned>>> listing(const TeraResult& r) {
    std::vector<std::tuple<int, Str, std::vector<unsigned>>> out;
    for (const TeraCandGroup* g = r.groups; g; g = g->next)
        for (const TeraCand* c = g->head; c; c = c->next) {
            const unsigned* v = nullptr;
            const int n = c->get_infos(&v);
            out.emplace_back(g->quality, c->string ? c->string : "",
                             std::vector<unsigned>(v, v + std::max(n, 0)));
        }
    return out;
}

TEST_F(TeraEditRecall, PurelyPhoneticEntriesRateAsTheirTexts) {
    std::unique_ptr<TeraTransform> soundex(TeraTransform::factory("SOUNDEX"));
    ASSERT_NE(soundex, nullptr);
    NullReporter quiet;
    // A wide bound and a literal weight of 70, so that the literal rating of
    // a purely phonetic entry decides its quality.
    AceTraceScope phoneticDiff("MAX_PHONETIC_DIFF", 150);
    int compared = 0;
    const TeraMap* map = glob_map();
    for (int filter : {0, 2}) {
        auto edit = build_phonetic(*words_, map, soundex.get(), filter);
        for (const Str& q : queries())
            for (int options : {0, static_cast<int>(TeraEdit::TRANSPOSE)}) {
                auto plain = recall(*edit, q, TeraEval::LEVENSHTEIN, TeraEval::UNION, 130, options, 70);
                // The same recall with the texts rated one by one.
                TeraResult texts(q.c_str(), 130, TeraResult::MAX_NUM_CANDS, 255,
                                 new ForwardingQuery(new TeraStandardQuery(q.c_str(), TeraEval::LEVENSHTEIN,
                                                                           TeraEval::UNION, map, options)));
                ASSERT_EQ(
                    edit->recall(&texts, TeraEval::LEVENSHTEIN, TeraEval::UNION, 0, 0, options, 70, &quiet),
                    0);
                EXPECT_EQ(listing(*plain), listing(texts)) << q << " filter " << filter;
                compared += plain->num_cands();
            }
    }
    EXPECT_GT(compared, 0);
}

// The phonetic pass maps the slots the sub-dictionary's evaluation finds to
// entries directly; that is the blend of the sub-dictionary's resolved
// result expanded into one candidate per entry, limits and all (the literal
// limit's minimum carried through the blend).
TEST_F(TeraEditRecall, PhoneticPassBlendsTheExpandedSubResult) {
    NullReporter quiet;
    AceTraceScope phoneticDiff("MAX_PHONETIC_DIFF", 150);
    const int mode = TeraEval::LEVENSHTEIN, model = TeraEval::UNION, options = TeraEdit::TRANSPOSE;
    int compared = 0, limited = 0;
    for (auto [coder, filter] : {std::pair{"SOUNDEX", 0}, {"SOUNDEX", 2}, {"METAPHONE", 2}}) {
        std::unique_ptr<TeraTransform> coding(TeraTransform::factory(coder));
        ASSERT_NE(coding, nullptr) << coder;
        auto edit = std::make_unique<TeraEdit>();
        ASSERT_EQ(edit->init(glob_map(), coding.get()), 0);
        WordListReader reader(*words_);
        ASSERT_GE(edit->make(&reader, nullptr, filter, 0, 0, 0, &quiet, nullptr), 0);
        ASSERT_NE(edit->phoneEdit, nullptr);
        for (const Str& q : queries())
            for (auto [min_value, wanted] :
                 {std::pair{130, 1000}, {130, 2}, {60, 1000}, {60, 2}, {170, 20}}) {
                TeraResult got(q.c_str(), min_value, wanted, 255, nullptr);
                ASSERT_EQ(edit->recall(&got, mode, model, 0, 0, options, 70, &quiet), 0);
                // The same step by step: the literal recall, the sub-dictionary's
                // recall of the code (resolved) expanded, the blend, the resolution.
                TeraResult want(q.c_str(), min_value, wanted, 255, nullptr);
                ASSERT_EQ(
                    edit->recall(&want, mode, model, 0, 0, options | TeraEdit::DONT_RESOLVE, 100, &quiet), 0);
                AceAttach arena;
                const char* code = tera_edit_impl::phonetic_code(edit->phoneCoding, q.c_str(), &arena);
                ASSERT_NE(code, nullptr);
                TeraResult sub(code, want.min_value, want.num_cands_wanted, want.max_dist, nullptr);
                ASSERT_EQ(edit->phoneEdit->recall(&sub, mode, model, 0, 0, options, 70, &quiet), 0);
                ASSERT_TRUE(sub.flags & TeraResult::FLAG_RESOLVED);
                sub.expand();
                // A minimum the literal limit raised is carried through the
                // blend: the lowest blend of a candidate at it, not below the
                // minimum the evaluation began with (a filtered dictionary's
                // at least 128).
                const int start = edit->numSections == 0 ? std::max(min_value, 128) : min_value;
                if (want.min_value > start)
                    want.min_value = std::max(
                        start, std::min(want.min_value, TeraEval::max_phonetic_diff(want.min_value, -1, 70)));
                want.add_phonetic(&sub, 70, [&](unsigned id, AceAttach* a) -> const char* {
                    return id < edit->numEntry ? edit->get_entry(static_cast<int>(id), a) : nullptr;
                });
                ASSERT_EQ(edit->resolve(&want), 0);
                EXPECT_EQ(listing(got), listing(want)) << q << " " << coder << " filter " << filter
                                                       << " minimum " << min_value << " wanted " << wanted;
                EXPECT_EQ(got.min_value, want.min_value) << q;
                EXPECT_EQ(got.best_rejected, want.best_rejected) << q;
                EXPECT_EQ(got.unresolved_best, want.unresolved_best) << q;
                compared += got.num_cands();
                limited += got.best_rejected >= min_value;
            }
    }
    EXPECT_GT(compared, 0);
    // The smaller result refuses candidates above its minimum at its limit.
    EXPECT_GT(limited, 0);
}

// The literal evaluation's limit raises the minimum to its worst group's
// literal quality; the blend rates a candidate without a phonetic match lower
// than that, and the group is kept all the same: "sart" at a limit of 3 keeps
// "start" and "smart" (one added letter) and the group of one changed letter
// ("saat", "saht", "sait": S300, two changes from the query's S630), and
// frees the one of two edits ("spurt").
TEST(TeraEditPhoneticLimit, TheWorstGroupTheLimitKeepsSurvivesTheBlend) {
    NullReporter quiet;
    std::unique_ptr<TeraTransform> soundex(TeraTransform::factory("SOUNDEX"));
    ASSERT_NE(soundex, nullptr);
    const std::vector<std::string> words = {"start", "smart", "saat", "saht", "sait", "spurt", "bones"};
    const int mode = TeraEval::LEVENSHTEIN, model = TeraEval::MAXIMUM;
    for (int filter : {0, 2}) {
        auto edit = build_phonetic(words, glob_map(), soundex.get(), filter);
        ASSERT_NE(edit->phoneEdit, nullptr);
        for (int weight : {70, 95}) {
            TeraResult r("sart", 100, 3, 255, nullptr);
            ASSERT_EQ(edit->recall(&r, mode, model, 0, 0, 0, weight, &quiet), 0);
            const std::set<std::string> want = {"start", "smart", "saat", "saht", "sait"};
            EXPECT_EQ(texts(r), want) << "filter " << filter << " weight " << weight;
            // The kept group holds its blended quality, the minimum admits it.
            const TeraCandGroup* worst = r.worst_group();
            ASSERT_NE(worst, nullptr);
            EXPECT_LT(static_cast<int>(worst->quality), 191);
            EXPECT_LE(r.min_value, static_cast<int>(worst->quality));
        }
    }
}

// The phonetic pass finds the codes near the query's code through their
// deletion neighbourhood where it holds every code the minimum admits, and
// evaluates the sub-dictionary otherwise: the results are those of the
// evaluation alone, under both falling models, minima from the deletions'
// reach to past it, and limits that end the search after its first step.
TEST_F(TeraEditRecall, PhoneticPassThroughNearCodesKeepsTheEvaluationsResults) {
    NullReporter quiet;
    AceTraceScope phoneticDiff("MAX_PHONETIC_DIFF", 150);
    Phonetic made;
    ASSERT_NO_FATAL_FAILURE(make_phonetic(&made));
    TeraEdit* edit = made.edit.get();
    ASSERT_NE(edit->phoneEdit->near_codes(), nullptr);
    int compared = 0;
    for (const Str& q : queries())
        for (int model : {TeraEval::MAXIMUM, TeraEval::UNION})
            for (auto [min_value, wanted] :
                 {std::pair{171, 20}, {171, 2}, {150, 20}, {190, 5}, {200, 1000}}) {
                std::vector<std::tuple<int, Str, std::vector<unsigned>>> lists[2];
                for (int off : {0, 1}) {
                    AceTraceScope near("EDIT_NO_NEAR_CODES", off);
                    TeraResult got(q.c_str(), min_value, wanted, 255, nullptr);
                    ASSERT_EQ(edit->recall(&got, TeraEval::LEVENSHTEIN, model, 0, 0, TeraEdit::TRANSPOSE, 95,
                                           &quiet),
                              0);
                    lists[off] = listing(got);
                }
                EXPECT_EQ(lists[0], lists[1])
                    << q << " model " << model << " minimum " << min_value << " wanted " << wanted;
                compared += static_cast<int>(lists[0].size());
            }
    EXPECT_GT(compared, 0);
    // The check switch runs both ways on each evaluation and says so through
    // the default reporter (every power of two of comparisons, and each one
    // that differs).
    AceCollectReporter said;
    AceReporter* before = AceReporter::use_default();
    ASSERT_EQ(AceReporter::set_as_default(&said), 0);
    {
        AceTraceScope check("EDIT_NEAR_CODES_CHECK", 1);
        for (const Str& q : queries()) {
            TeraResult got(q.c_str(), 171, 20, 255, nullptr);
            EXPECT_EQ(edit->recall(&got, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 0, TeraEdit::TRANSPOSE,
                                   95, &quiet),
                      0);
        }
    }
    AceReporter::set_as_default(before);
    EXPECT_TRUE(said.has(" compared, 0 differed")) << said.text();
    EXPECT_FALSE(said.has("differ for") || said.has("the query rates it")) << said.text();
}

// The near codes' evaluation hands the phonetic pass the slots its result
// would keep instead of making candidates of them: the same slots at the
// same qualities, at limits that cut within a quality's slots or keep them
// all, and an empty result.
TEST_F(TeraEditRecall, NearCodesHandOverTheSlotsTheResultKeeps) {
    NullReporter quiet;
    Phonetic made;
    ASSERT_NO_FATAL_FAILURE(make_phonetic(&made));
    TeraEdit* edit = made.edit.get();
    const TeraEdit& sub = *edit->phoneEdit;
    int taken = 0, cut = 0;
    AceAttach arena;
    for (const Str& q : queries()) {
        const char* code = tera_edit_impl::phonetic_code(edit->phoneCoding, q.c_str(), &arena);
        if (!code || !*code) continue;
        for (auto [min_value, wanted] : {std::pair{171, 20}, {171, 1}, {171, 2}, {150, 3}, {200, 1000}}) {
            TeraResult made(code, min_value, wanted, 255, nullptr);
            bool evaluated = false;
            ASSERT_EQ(sub.recall_eval(&made, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 0,
                                      TeraEdit::TRANSPOSE, &quiet, &evaluated, true),
                      0);
            std::vector<uint64_t> want;
            for (const TeraCandGroup* g = made.groups; g; g = g->next)
                for (const TeraCand* c = g->head; c; c = c->next) {
                    ASSERT_TRUE(c->is_unresolved());
                    want.push_back(static_cast<uint64_t>(c->count) << 8 | static_cast<unsigned>(g->quality));
                }
            TeraResult handed(code, min_value, wanted, 255, nullptr);
            TeraEdit::HandedSlots slots;
            slots.slots = {7};  // replaced
            ASSERT_EQ(sub.recall_eval(&handed, TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 0, 0,
                                      TeraEdit::TRANSPOSE, &quiet, &evaluated, true, nullptr, &slots),
                      0);
            if (!slots.taken) continue;
            ++taken;
            cut += made.best_rejected >= min_value;
            EXPECT_EQ(handed.num_cands(), 0) << code;
            std::sort(want.begin(), want.end());
            std::sort(slots.slots.begin(), slots.slots.end());
            EXPECT_EQ(slots.slots, want) << code << " minimum " << min_value << " wanted " << wanted;
        }
        arena.free_all();
    }
    EXPECT_GT(taken, 0);
    EXPECT_GT(cut, 0);  // the limit cut some results
}

// An entry the query's code reaches through two codes of the phonetic
// dictionary, one equal to the query's and one a substitution away, is
// blended at the better of the two qualities, whether the pass maps the
// sub-dictionary's slots directly or blends its expanded result.
TEST_F(TeraEditRecall, PhoneticPassKeepsTheBestCodeOfAnEntry) {
    NullReporter quiet;
    AceTraceScope phoneticDiff("MAX_PHONETIC_DIFF", 150);
    std::unique_ptr<TeraTransform> soundex(TeraTransform::factory("SOUNDEX"));
    ASSERT_NE(soundex, nullptr);
    const std::vector<Str> words = {"robert", "zebra", "anna", "maria", "peter", "paula", "otto", "wanda"};
    const Str q = "robert";
    const int mode = TeraEval::LEVENSHTEIN, model = TeraEval::UNION;
    AceAttach arena;
    const Str code = soundex->code(q.c_str(), &arena);
    ASSERT_GE(code.size(), 2u);
    Str near = code;
    near.back() = near.back() == '1' ? '2' : '1';
    for (int filter : {0, 2}) {
        SCOPED_TRACE(filter);
        auto edit = std::make_unique<TeraEdit>();
        ASSERT_EQ(edit->init(glob_map(), soundex.get()), 0);
        WordListReader reader(words);
        ASSERT_GE(edit->make(&reader, nullptr, filter, 0, 0, 0, &quiet, nullptr), 0);
        // The phonetic dictionary of every entry's own code, and "zebra"
        // also under the query's code and under near.
        std::vector<std::pair<Str, unsigned>> codes;
        unsigned zebra = 0;
        Str zebraCode;
        for (unsigned slot = 0; slot < edit->numEntry; ++slot) {
            const char* text = edit->get_entry(static_cast<int>(slot), &arena);
            if (!text || !*text) continue;
            codes.emplace_back(soundex->code(text, &arena), slot);
            if (Str(text) == "zebra") zebra = slot, zebraCode = codes.back().first;
        }
        ASSERT_NE(zebraCode, code);
        ASSERT_NE(zebraCode, near);
        codes.emplace_back(near, zebra);
        codes.emplace_back(code, zebra);
        auto sub = std::make_unique<TeraEdit>();
        TeraListReader subReader(codes);
        const TeraMap* subMap = soundex->use_field_map() ? &edit->mapConfig : nullptr;
        ASSERT_GE(sub->make(&subReader, subMap, filter, 0, TeraEdit::NO_STRINGS, 0, &quiet, nullptr), 0);
        delete edit->phoneEdit;
        edit->phoneEdit = sub.release();

        // The sub-dictionary's result, expanded into one candidate per slot,
        // reaches zebra's slot at two qualities.
        TeraResult subResult(code.c_str(), 60, 1000, 255, nullptr);
        ASSERT_EQ(edit->phoneEdit->recall(&subResult, mode, model, 0, 0, 0, 70, &quiet), 0);
        subResult.expand();
        std::vector<int> reached;
        for (const TeraCandGroup* g = subResult.groups; g; g = g->next)
            for (const TeraCand* c = g->head; c; c = c->next) {
                const int64_t slot = c->is_unresolved() ? c->count : c->count < 0 ? c->single : -1;
                if (slot == zebra) reached.push_back(g->quality);
            }
        std::sort(reached.begin(), reached.end());
        ASSERT_GE(reached.size(), 2u);  // its own code may be reached too
        ASSERT_LT(reached.front(), 255);
        ASSERT_EQ(reached.back(), 255);

        TeraResult got(q.c_str(), 60, 1000, 255, nullptr);
        ASSERT_EQ(edit->recall(&got, mode, model, 0, 0, 0, 70, &quiet), 0);
        TeraStandardQuery literal(q.c_str(), mode, model, glob_map(), 0);
        const int rating = std::max(0, literal.eval("zebra"));
        const int best = TeraEval::max_phonetic_diff(rating, 255, 70);
        ASSERT_NE(best, TeraEval::max_phonetic_diff(rating, reached.front(), 70));
        const std::map<int, int> qualities = by_word(got);
        ASSERT_TRUE(qualities.count(1));  // zebra is the second word
        EXPECT_EQ(qualities.at(1), best);

        // The same through the blend of the expanded sub-result.
        TeraResult want(q.c_str(), 60, 1000, 255, nullptr);
        ASSERT_EQ(edit->recall(&want, mode, model, 0, 0, TeraEdit::DONT_RESOLVE, 100, &quiet), 0);
        want.add_phonetic(&subResult, 70, [&](unsigned id, AceAttach* a) -> const char* {
            return id < edit->numEntry ? edit->get_entry(static_cast<int>(id), a) : nullptr;
        });
        ASSERT_EQ(edit->resolve(&want), 0);
        EXPECT_EQ(by_word(want), qualities);
    }
}

// ---- Aliases ----

TEST_F(TeraEditRecall, AliasPass) {
    std::vector<Str> words = {"color", "colour", "gray", "grey", "center"};
    ListAliasReader aliases({{"color", "colour", 5}, {"gray", "grey", 0}, {"center", "centre", 10}});
    auto edit = build(words, glob_map(), 0, &aliases);
    ASSERT_NE(edit->aliasMap, nullptr);
    // The alias brings its target along, lowered by the penalty.
    auto r = recall(*edit, "colour", TeraEval::EXACT, TeraEval::QUERY, 1);
    EXPECT_EQ(by_word(*r), (std::map<int, int>{{0, 250}, {1, 255}}));
    EXPECT_TRUE(texts(*r).count("color|colour"));
    // NO_ALIAS leaves it out.
    r = recall(*edit, "colour", TeraEval::EXACT, TeraEval::QUERY, 1, TeraEdit::NO_ALIAS);
    EXPECT_EQ(by_word(*r), (std::map<int, int>{{1, 255}}));
    // The same through the kernels, and for a string only the alias list has.
    r = recall(*edit, "grey", TeraEval::LEVENSHTEIN, TeraEval::UNION, 250);
    EXPECT_EQ(by_word(*r), (std::map<int, int>{{2, 255}, {3, 255}}));
    r = recall(*edit, "centre", TeraEval::EXACT, TeraEval::QUERY, 1);
    EXPECT_EQ(by_word(*r), (std::map<int, int>{{4, 245}}));
}

// A recall for a caller that puts texts of its own in place of the
// dictionary's (TEXTS_REPLACED) gives the candidates and qualities of the
// plain recall. Resolved, it leaves the texts out only when no slot's text
// can hold a "|" (the caller reads what follows one): a map without a token
// for it, or one whose "|" token no slot holds, in a plain and a filtered
// dictionary; with a slot holding one or an alias pass every text is made as
// before. Unresolved, no text is read: none is made.
TEST_F(TeraEditRecall, TextsLeftOutOnlyWhereNoTextCanHoldABar) {
    static TeraMap* barMap = [] {
        TeraMapConfig config(nullptr);
        config.set_tokens("a-z|");
        config.map_globs("!*?[]");
        return config.compile();
    }();
    std::vector<Str> barred = *words_;
    barred.push_back("ab|cd");
    ListAliasReader aliases({{(*words_)[3], "zzq", 5}}), moreAliases({{(*words_)[3], "zzq", 5}});
    struct Case {
        const char* name;
        std::unique_ptr<TeraEdit> edit;
        int options;
        bool textless;
    };
    Case cases[] = {
        {"no bar token", build(*words_, glob_map()), 0, true},
        {"no bar token, filtered", build(*words_, glob_map(), 0, nullptr, 2), 0, true},
        {"bar token held by no slot", build(*words_, barMap), 0, true},
        {"bar token held by no slot, filtered", build(*words_, barMap, 0, nullptr, 2), 0, true},
        {"a slot holds a bar", build(barred, barMap), 0, false},
        {"a slot holds a bar, filtered", build(barred, barMap, 0, nullptr, 2), 0, false},
        {"alias pass", build(*words_, glob_map(), 0, &aliases), 0, false},
        {"unresolved", build(*words_, glob_map()), TeraEdit::DONT_RESOLVE, true},
        {"unresolved, a slot holds a bar", build(barred, barMap), TeraEdit::DONT_RESOLVE, true},
        {"unresolved, alias pass", build(*words_, glob_map(), 0, &moreAliases), TeraEdit::DONT_RESOLVE,
         false},
    };
    for (Case& c : cases) {
        ASSERT_EQ(c.edit->aliasMap != nullptr, std::string(c.name).find("alias") != std::string::npos)
            << c.name;
        ASSERT_EQ(c.edit->texts_may_hold_bar(), std::string(c.name).find("a slot holds") != std::string::npos)
            << c.name;
        for (const Str& q : {(*words_)[3], Str("ab|cd"), Str("abcd"), (*words_)[200] + "e"}) {
            auto plain = recall(*c.edit, q, TeraEval::LEVENSHTEIN, TeraEval::UNION, 150, c.options);
            auto replaced = recall(*c.edit, q, TeraEval::LEVENSHTEIN, TeraEval::UNION, 150,
                                   c.options | TeraEdit::TEXTS_REPLACED);
            const std::string at = std::string(c.name) + " " + q;
            EXPECT_EQ(by_word(*replaced), by_word(*plain)) << at;
            EXPECT_EQ(by_slot(*replaced), by_slot(*plain)) << at;
            EXPECT_EQ(texts(*replaced),
                      c.textless && plain->groups ? std::set<std::string>{""} : texts(*plain))
                << at;
        }
    }
}

// ---- Misspellings against a large word list ----

class TeraEditMisspellings : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        words_ = new std::vector<Str>(read_words("/usr/share/dict/american-english-insane"));
        if (words_->empty()) return;
        std::sort(words_->begin(), words_->end());
        words_->erase(std::unique(words_->begin(), words_->end()), words_->end());
        edit_ = build(*words_, nullptr).release();
    }
    static void TearDownTestSuite() {
        delete edit_;
        delete words_;
        edit_ = nullptr;
        words_ = nullptr;
    }
    static std::vector<Str>* words_;
    static TeraEdit* edit_;
};
std::vector<Str>* TeraEditMisspellings::words_ = nullptr;
TeraEdit* TeraEditMisspellings::edit_ = nullptr;

TEST_F(TeraEditMisspellings, CorrectionsWithinDistanceTwoAreFound) {
    if (!edit_)
        GTEST_FAIL() << "american-english-insane (wamerican-insane) is not installed (scripts/bootstrap "
                        "installs what the tests need)";
    std::ifstream in(qv_data_path("misspellings/codespell-2000.tsv"));
    if (!in) GTEST_FAIL() << "no misspelling list (scripts/bootstrap installs what the tests need)";
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::atomic<int> pairs{0}, near{0};
    auto check = [&](const std::string& line) {
        std::istringstream fields(line);
        Str wrong, right;
        int distance = 0;
        if (!std::getline(fields, wrong, '\t') || !std::getline(fields, right, '\t') || !(fields >> distance))
            return;
        ++pairs;
        // The list's distance is that of the reference implementation.
        ASSERT_EQ(lev(wrong, right, false), distance) << wrong << " " << right;
        if (distance > 2) return;
        ++near;
        // RAW rates 255 - d: a minimum of 253 admits distance 2.
        auto r = recall(*edit_, wrong, TeraEval::LEVENSHTEIN, TeraEval::RAW, 253);
        auto it = std::lower_bound(words_->begin(), words_->end(), right);
        if (it == words_->end() || *it != right) return;  // not in this edition of the list
        auto got = by_word(*r);
        auto hit = got.find(static_cast<int>(it - words_->begin()));
        ASSERT_NE(hit, got.end()) << wrong << " -> " << right;
        EXPECT_EQ(hit->second, 255 - distance) << wrong << " -> " << right;
        // Every candidate's count is max(a, n) - d.
        for (auto [w, quality] : got) EXPECT_EQ(255 - quality, lev(wrong, (*words_)[w], false)) << wrong;
    };
    // Two threads share the lines (searches never change a dictionary).
    tera_test_parallel(lines.size(), [&](size_t i) { check(lines[i]); });
    EXPECT_EQ(pairs.load(), 2000);
    EXPECT_GT(near.load(), 1800);
}

}  // namespace

// ---- Threads the kernel never registered ----

// A host's threads or a pool of the caller's reach the kernel without
// registering. Eight of them build dictionaries and search them at once; each
// gets a heap of its own, and every thread's answers equal one thread's.
TEST(TeraEditThreads, UnregisteredThreadsBuildAndSearchAtOnce) {
    const std::vector<Str> words = sample_words(1500);
    ASSERT_FALSE(words.empty()) << "no system word list (scripts/bootstrap installs what the tests need)";
    const TeraMap* map = glob_map();
    std::mt19937 rng(11);
    std::vector<Str> queries;
    for (size_t k = 5; k < words.size(); k += 97)
        for (const Str& v : variants(words[k], rng)) queries.push_back(v);

    auto answers = [&]() {
        std::vector<std::map<int, int>> out;
        std::unique_ptr<TeraEdit> edit = build(words, map);
        for (const Str& q : queries)
            out.push_back(by_word(*recall(*edit, q, TeraEval::LEVENSHTEIN, TeraEval::QUERY, 150)));
        return out;
    };
    const std::vector<std::map<int, int>> expected = answers();
    std::vector<std::vector<std::map<int, int>>> got(8);
    std::vector<std::thread> threads;
    for (auto& g : got) threads.emplace_back([&g, &answers] { g = answers(); });
    for (std::thread& t : threads) t.join();
    for (size_t t = 0; t < got.size(); ++t) EXPECT_TRUE(got[t] == expected) << "thread " << t;
}
