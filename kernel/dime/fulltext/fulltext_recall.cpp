// Full-text recall: the query words, the posting iterators on one heap, the
// ranking of every entry, the per-quality result lists, and the single-word
// and ID-string recalls.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "dast/method/dast_options.h"
#include "dime/fulltext/fulltext.h"
#include "dime/fulltext/fulltext_method.h"
#include "tera/auto/decompose.h"
#include "tera/compare/eval.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/result/teaser.h"
#include "tera/text/map.h"

namespace {

// Each query word owns one bit of a 32-bit mask and one slot of State::last, so this cannot grow
// without wider masks.
constexpr int kMaxQueryWords = 32;
// Far above the quality range of 0 to 255. Each required word lowers the starting sum by this
// amount and its hit adds it back: with two required words and one found, the sum stays at -65536
// and the entry falls out. Excluded words add the negative value.
constexpr int32_t kRequired = 65536;

// The number of the highest set bit: 1 gives 0, 8 gives 3, 100 gives 6, and 0 gives -1.
int floor_log2(uint64_t x) {
    return x ? 63 - __builtin_clzll(x) : -1;
}

// Walks one posting list (up to its first 0 value).
struct FtIterator {
    FtIterator(const DimeFulltextSubindex* sub, const unsigned* postings, unsigned n, uint32_t quality,
               uint32_t word_mask, int32_t phrase_mask, uint32_t span, int32_t weight, int32_t idf)
        : sub(sub),
          postings(postings),
          num(listed(postings, n)),
          quality(quality),
          word_mask(word_mask),
          phrase_mask(phrase_mask),
          span(span),
          weight(weight),
          idf(idf) {
        // An empty list leaves entry at 0xFFFFFFFF, by which Heap::push() recognises the iterator
        // and deletes it.
        if (num == 0) return;
        entry = sub->entry_of(postings[0]);
        // index stands one past the current posting, so the current one is postings[index - 1].
        index = 1;
        count_run();
    }
    // A decomposed word: the left part's postings that the right part's list
    // continues at the same or the next position (raw values p or p + 1).
    FtIterator(const DimeFulltextSubindex* sub, const unsigned* left, unsigned ln, const unsigned* right_list,
               unsigned rn, uint32_t quality, uint32_t word_mask, int32_t weight, int32_t idf)
        : sub(sub),
          postings(left),
          num(listed(left, ln)),
          quality(quality),
          word_mask(word_mask),
          phrase_mask(0),
          span(1),
          weight(weight),
          idf(idf),
          right(right_list) {
        while (rnum < rn && right[rnum]) rnum++;
        // Moves to the first left posting that has a partner; if there is none, entry stays
        // 0xFFFFFFFF.
        next_decomposed();
    }
    // The postings of a list before its first 0 value (n at most).
    static unsigned listed(const unsigned* postings, unsigned n) {
        unsigned k = 0;
        while (k < n && postings[k]) k++;
        return k;
    }
    // The cursor moves forward only, so both lists must ascend and k must not go back between
    // calls with the same cursor. Left posting 2 << 24 | 5 has a partner when the right list holds
    // that value or 2 << 24 | 6.
    bool partner(unsigned k, unsigned* cursor) const {
        const unsigned p = postings[k];
        while (*cursor < rnum && right[*cursor] < p) ++*cursor;
        return *cursor < rnum && (right[*cursor] == p || right[*cursor] == p + 1);
    }
    // Moves to the entry of the posting at index; false (no entry) past the
    // last posting.
    bool step() {
        if (index >= num) {
            entry = 0xFFFFFFFFu;
            return false;
        }
        prev_entry = entry;
        entry = sub->entry_of(postings[index]);
        index++;
        return true;
    }
    // The next left posting with a partner becomes the current one. On arrival at a new entry the
    // partnered postings of that entry are counted into run.
    int next_decomposed() {
        while (index < num && !partner(index, &ri)) index++;
        if (!step()) return 0;
        if (entry != prev_entry) {
            // Counting looks ahead, so it works on a copy of the right cursor; moving ri itself
            // would make later postings miss their partners.
            unsigned cursor = ri;
            run = 0;
            for (unsigned k = index - 1; k < num && sub->entry_of(postings[k]) == entry; k++)
                if (partner(k, &cursor)) run++;
            if (run < 1) run = 1;
        }
        return 1;
    }
    // Looks ahead without moving index. It is called on arrival at a new entry, when
    // postings[index - 1] is the first posting of that entry.
    void count_run() {
        run = 1;
        for (unsigned k = index - 1; k < num && sub->entry_of(postings[k]) == entry; k++) run++;
    }
    uint32_t position() const { return index ? sub->position_of(postings[index - 1]) : 0; }
    int next() {
        if (right) return next_decomposed();
        if (!step()) return 0;
        if (entry != prev_entry) count_run();
        return 1;
    }

    const DimeFulltextSubindex* sub;
    const unsigned* postings;
    unsigned num;
    uint32_t entry = 0xFFFFFFFFu;
    uint32_t quality;
    // The bits of the query words this list stands for; several when a phrase iterator's index
    // word covers more than one of them.
    uint32_t word_mask;
    // Chooses the branch in evaluate(): 0 scores a word, -1 caps the quality of the entry, another
    // negative value is an excluded phrase and a positive one a phrase to be found.
    int32_t phrase_mask;
    uint32_t span;
    unsigned index = 0;
    uint32_t prev_entry = 0xFFFFFFFFu;
    int32_t weight;
    int32_t idf;
    int run = -1;
    const unsigned* right = nullptr;  // the right part's postings of a decomposed word
    unsigned rnum = 0;
    unsigned ri = 0;  // the right cursor
};

// Heap order: the iterator that should come first is "less".
bool before(const FtIterator* a, const FtIterator* b) {
    // The entry comes first so that evaluate() sees everything about one document in a single
    // stretch.
    if (a->entry != b->entry) return a->entry < b->entry;
    // The better quality comes first because evaluate() scores just the first hit of a query word.
    // Phrase iterators carry 256 and so precede the ordinary word hits of their entry.
    if (a->quality != b->quality) return a->quality > b->quality;
    if (a->span != b->span) return a->span > b->span;
    const uint32_t pa = a->position(), pb = b->position();
    if (pa != pb) return pa < pb;
    return a->word_mask < b->word_mask;
}

class Heap {
  public:
    // The heap owns its iterators: push() takes them over, advance() deletes exhausted ones, and
    // the rest go here.
    ~Heap() {
        for (FtIterator* it : items) delete it;
    }
    void push(FtIterator* it) {
        if (it->entry == 0xFFFFFFFFu) {
            delete it;
            return;
        }
        items.push_back(it);
        std::push_heap(items.begin(), items.end(), cmp);
    }
    FtIterator* top() const { return items.empty() ? nullptr : items.front(); }
    // Advances the top iterator and restores the order.
    void advance() {
        // The top is moved to the back before it advances. Changing its entry while it is still in
        // place would break the heap order.
        std::pop_heap(items.begin(), items.end(), cmp);
        FtIterator* it = items.back();
        if (!it->next()) {
            // The pointer that top() returned is dead from here on, so callers copy what they need
            // before advance().
            delete it;
            items.pop_back();
            return;
        }
        std::push_heap(items.begin(), items.end(), cmp);
    }
    size_t size() const { return items.size(); }

  private:
    // The standard heap keeps the largest element in front; the swapped arguments turn that into
    // the one that comes first.
    static bool cmp(const FtIterator* a, const FtIterator* b) { return before(b, a); }
    std::vector<FtIterator*> items;
};

struct Hit {
    uint32_t entry;
    int quality;
    // The sum G of the entry, used by fill_result() to order hits of equal quality.
    double weight;
};

struct QueryWord {
    std::string text;
    int sign = 0;
    // The bits of all query words from the same token, or 0 when the token gave a single word.
    uint32_t phrase = 0;
    int kind = 1;
    int idf = 0;
    int teaser = -1;
};

// The tokens of a query: sign, text, quoted.
struct Token {
    std::string text;
    int sign = 0;
};

// Splits at blanks and quotes: +"new york" -paris gives 'new york' with sign 1 and 'paris' with
// sign -1. Of several signs the last one counts, and a quote that is not closed runs to the end of
// the query.
std::vector<Token> tokenize(const char* q) {
    std::vector<Token> out;
    const size_t n = std::strlen(q);
    size_t i = 0;
    while (i < n && out.size() < static_cast<size_t>(kMaxQueryWords)) {
        while (i < n && q[i] == ' ') i++;
        if (i >= n) break;
        Token t;
        while (i < n && (q[i] == '+' || q[i] == '-')) t.sign = q[i++] == '+' ? 1 : -1;
        if (i < n && q[i] == '"') {
            i++;
            while (i < n && q[i] != '"') t.text += q[i++];
            if (i < n) i++;
        } else {
            while (i < n && q[i] != ' ' && q[i] != '"') t.text += q[i++];
        }
        // A lone sign or quote at the end makes no token. An empty token further ahead is kept and
        // yields no words later.
        if (t.text.empty() && i >= n) break;
        out.push_back(std::move(t));
    }
    return out;
}

std::vector<std::string> split_words(const std::string& s) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ') i++;
        size_t j = i;
        while (j < s.size() && s[j] != ' ') j++;
        if (j > i) out.push_back(s.substr(i, j - i));
        i = j;
    }
    return out;
}

// The entry ids of a candidate made by a recall that left them unresolved.
int cand_entry(const TeraCand* c) {
    // An unresolved candidate holds its entry number in count; -1 tells the callers to pass over a
    // resolved one.
    return c->is_unresolved() ? c->count : -1;
}

}  // namespace

// The scoring of one recall (see evaluate).
class DimeFulltextEvaluator {
  public:
    DimeFulltextEvaluator(const DimeFulltext* ft, const DimeFulltextRecallOptions* o, TeraResult* r)
        : ft(ft), opts(o), result(r) {}

    void evaluate(Heap* heap, int n, int64_t v, double a, double p, uint32_t zero_mask, const int* idf);
    void fill_result();

  private:
    // The state of one entry. K, Ph and C hold the bits already used for words, phrases and caps,
    // and last the position at which each query word was scored. M collects quality times weight,
    // G the weights and S the bonuses and penalties, so that close() can form M / G + S.
    struct State {
        uint32_t K = 0, Ph = 0, C = 0;
        int64_t last[kMaxQueryWords];
        int64_t prev = -1;
        int64_t S = 0;
        int cap = -1;
        double G = 0, M = 0, o = 1;
    };
    void reset(State* st, uint32_t e, int64_t v, double a);
    void score(State* st, double s, int u, int64_t d, int32_t weight, int t, bool word_hit);
    void close(State* st, uint32_t e, int n, const int* idf);

    const DimeFulltext* ft;
    const DimeFulltextRecallOptions* opts;
    TeraResult* result;
    std::vector<Hit> hits;
    // The largest and smallest G per quality, valid where seen is set; fill_result() spreads equal
    // qualities between them.
    double gmax[256] = {0}, gmin[256] = {0};
    bool seen[256] = {false};
    int H = 0;
    double h = 0;
};

void DimeFulltextEvaluator::reset(State* st, uint32_t e, int64_t v, double a) {
    *st = State();
    for (int64_t& x : st->last) x = -1;
    // S starts with what required words and missing sequences cost, G with the weight of the
    // query's phrases. A phrase that is not found therefore lowers M / G, while a found one adds
    // to M alone.
    st->S = v;
    st->G = a;
    st->o = 1;
    const int32_t* lengths = ft->get_length_map();
    // o is the length relative to the average. At twice the average a single occurrence weighs 3 /
    // (2 * 2 + 1) = 0.6 of its idf instead of 1. A length of 0 falls back to 1.
    if (opts->norm_tf && ft->get_avg_length() > 0 && lengths && e < ft->get_num_entries()) {
        const double o = static_cast<double>(lengths[e]) / ft->get_avg_length();
        st->o = o > 0 ? o : 1;
    }
}

// Adds one hit with weight s and quality u at position d. A word hit changes M, G and S and notes
// its position; for a phrase, word_hit is false and G and S stay as they are, because reset() has
// already counted its weight.
void DimeFulltextEvaluator::score(State* st, double s, int u, int64_t d, int32_t weight, int t,
                                  bool word_hit) {
    if (word_hit && u > 0) {
        // The factors are any int an option text or a stored method holds:
        // their products are taken in double, where they cannot overflow.
        if (opts->position_factor) s -= static_cast<double>(t) * opts->position_factor / 100.0 * s;
        if (opts->first_word_factor)
            s -= static_cast<double>(floor_log2(static_cast<uint64_t>(d))) * opts->first_word_factor / 100.0 *
                 s;
    }
    if (u == 0) return;
    // Set when another query word was scored at the same position. The second word still adds its
    // weight to G below, so two query words that share one text word rate lower than two separate
    // hits.
    bool taken = false;
    for (int i = 0; i < kMaxQueryWords; i++)
        if (st->last[i] == d && ((st->K >> i) & 1)) taken = true;
    if (word_hit && taken) {
        // A text word matched by two query words counts once.
    } else {
        st->M += s * u;
    }
    // A threshold H of 0 turns the bonus off. For a word of quality H or better it acts like a
    // further full match of weight s * h: M gains about 255 * h * s here and G gains s * h below.
    if (H != 0) {
        if (u < H)
            st->M -= (2.0 * H - 255) * s;
        else
            st->M += std::trunc(h * 255) * s;
    }
    if (word_hit) {
        st->S += weight;
        st->G += s;
        if (H != 0) st->G += s * h;
        if (t >= 0 && t < kMaxQueryWords) st->last[t] = d;
    }
}

// Finishes an entry: charges the query words that were not found, forms the quality and keeps the
// hit if the result accepts it.
void DimeFulltextEvaluator::close(State* st, uint32_t e, int n, const int* idf) {
    // A missing word adds the weight of a single occurrence to G and nothing to M. With two words
    // of idf 4 at average length, one hit at quality 240 gives 960 / 8 = 120.
    for (int i = 0; i < n; i++) {
        if ((st->K >> i) & 1) continue;
        double w = 3.0 * idf[i] / (2 * st->o + 1);
        if (opts->position_factor)
            w *= (1 - std::trunc(static_cast<double>(i) * opts->position_factor / 100.0));
        st->G += w;
        if (H != 0) st->G += w * h;
    }
    // With no weight at all there is nothing to rate, and the division below would have no
    // meaning.
    if (st->G <= 0) return;
    const double value = st->M / st->G + static_cast<double>(st->S);
    // Extreme factors can take the value far past any int, or to no number
    // at all (an infinity less an infinity): none is a quality. Below 0 it
    // is accepted only by a negative lowest value, as quality 0.
    if (std::isnan(value)) return;
    if (value < result->min_value) {
        result->accept_quality(static_cast<int>(std::max(value, -1.0)));
        return;
    }
    // Rounds to the nearest whole number. The comparisons are made in double, so a huge value is
    // limited to 255 before the conversion to int.
    const double rounded = std::floor(value + 0.5);
    int q = rounded >= 255 ? 255 : rounded <= 0 ? 0 : static_cast<int>(rounded);
    q = st->cap >= 0 ? std::min(q, st->cap) : q;
    if (!result->accept_quality(q)) return;
    hits.push_back({e, q, st->G});
    // The first hit of a quality sets both bounds; the zeros they start with must not take part in
    // the comparison.
    if (!seen[q] || st->G > gmax[q]) gmax[q] = seen[q] ? std::max(gmax[q], st->G) : st->G;
    if (!seen[q] || st->G < gmin[q]) gmin[q] = seen[q] ? std::min(gmin[q], st->G) : st->G;
    seen[q] = true;
}

// Takes the iterators from the heap in order and scores one entry after the other. A change of
// entry closes the old one and resets the state for the new one; an empty heap closes the last.
void DimeFulltextEvaluator::evaluate(Heap* heap, int n, int64_t v, double a, double p, uint32_t zero_mask,
                                     const int* idf) {
    AceTimeSection section("FULLTEXT_EVALUATE", 0);
    // H and h are members because score() and close() read them, so they must be set before the
    // loop.
    H = get_trace_flag("FULLTEXT_BONUS_THRESHOLD");
    h = get_trace_flag("FULLTEXT_BONUS_PERCENT") / 100.0;
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Collecting intervals. Size of heap: %i",
                         static_cast<int>(heap->size()));
    State st;
    uint32_t cur = 0xFFFFFFFFu;
    for (;;) {
        FtIterator* it = heap->top();
        if (!it) {
            if (cur != 0xFFFFFFFFu) close(&st, cur, n, idf);
            time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s",
                                 "Iterator has reached EOF. Cleaning heap");
            break;
        }
        if (it->entry != cur) {
            if (cur != 0xFFFFFFFFu) close(&st, cur, n, idf);
            cur = it->entry;
            reset(&st, cur, v, a);
        }
        const uint32_t bits = it->word_mask;
        const int t = bits ? __builtin_ctz(bits) : 0;
        if (it->phrase_mask == 0) {
            // This query word has already been scored for the entry, by a hit that ranks at least
            // as high in heap order.
            if (bits & st.K) {
                heap->advance();
                continue;
            }
            // The frequency enters as a logarithm of at least 1: runs of 2, 4 and 8 give 1, 2 and
            // 3. At average length and idf 4 that makes the weights 4, 6 and 7.2.
            int L = floor_log2(static_cast<uint64_t>(std::max(it->run, 1)));
            if (L <= 0) L = 1;
            // The candidate's own idf is preferred. The test of t keeps bits beyond the query
            // words, as excluded words have, from reading a level that is not theirs.
            const int widf = it->idf ? it->idf : (t < n ? idf[t] : 0);
            const double s = 3.0 * L / (2 * st.o + L) * widf;
            // Quality, position and weight are copied now because advance() may delete the
            // iterator before score() runs.
            const int u = static_cast<int>(it->quality);
            const int64_t D = it->position();
            const int32_t weight = it->weight;
            // Closeness to the word scored before earns a share of the bonus. With max_prox 5 and
            // a bonus of 10, the next position gets 10 and a distance of 5 gets 2; more than 5, or
            // a step back, gets nothing. Excluded words, with their negative weight, neither earn
            // it nor move prev.
            if (opts->sequence_bonus && st.prev != -1 && weight >= 0) {
                int64_t x = D - st.prev;
                if (x == 0) x = 1;
                if (x > 0 && x <= opts->max_prox)
                    st.S += (opts->max_prox - x + 1) * opts->sequence_bonus / opts->max_prox;
            }
            if (weight >= 0) st.prev = D;
            st.K |= bits;
            heap->advance();
            score(&st, s, u, D, weight, t, true);
            continue;
        }
        if (it->phrase_mask == -1) {
            // Each bit sets the cap once, with the best quality because that iterator comes first.
            // close() then holds the entry to it.
            if (!(st.C & bits)) {
                st.C |= bits;
                st.cap = static_cast<int>(std::min<uint32_t>(it->quality, 255));
            }
            heap->advance();
            continue;
        }
        // A phrase: its words at consecutive positions.
        const bool excluded = it->phrase_mask < 0;
        // Once a phrase has been found, its further occurrences in the entry are passed over.
        if (!excluded && (bits & st.Ph)) {
            heap->advance();
            continue;
        }
        const int32_t pm = it->phrase_mask;
        const int64_t D = it->position();
        const int32_t weight = it->weight;
        heap->advance();
        // Query words without documents count as already found. In 'bank of america', with 'of'
        // such a word that takes no position, 'america' directly after 'bank' is accepted because
        // the bit of 'of' stands in F.
        uint32_t F = (excluded ? 0u : zero_mask) | bits;
        for (FtIterator* nx = heap->top(); nx && nx->entry == cur && nx->phrase_mask == pm;
             nx = heap->top()) {
            const uint32_t g = nx->word_mask;
            int64_t x = static_cast<int64_t>(nx->position()) - D;
            // Another word at the starting position: if its bits are already in F it adds nothing,
            // otherwise it is treated as following by one.
            if (x == 0) {
                if (g & F) {
                    heap->advance();
                    continue;
                }
                x = 1;
            }
            // The distance is used as a shift below, so it has to lie between 0 and 31.
            if (x < 0 || x > 31) break;
            // The bit x places below the word's own must be in F. For 'new york city' starting at
            // position 7, 'york' (bit 1) at 8 and 'city' (bit 2) at 9 both lead back to bit 0.
            // 'city' at 8 would lead to bit 1, which is absent, so the attempt ends and 'city'
            // becomes the next start.
            if (((g >> x) & F) == 0) break;
            F |= g;
            heap->advance();
        }
        if (excluded) {
            // An excluded phrase counts when all its words were found; its weight then pushes the
            // sum far below any quality.
            if (F == static_cast<uint32_t>(pm)) st.S += weight;
            continue;
        }
        // zero_mask also holds words from outside this phrase, so it has to stand on both sides of
        // the comparison.
        if (F == (zero_mask | static_cast<uint32_t>(pm))) {
            st.Ph |= F;
            score(&st, p, 255, D, weight, t, false);
        }
    }
}

// Groups the hits by final quality and adds one candidate per quality, whose list holds the
// entries and whose text is the quality itself.
void DimeFulltextEvaluator::fill_result() {
    AceTimeSection finalizing("FINALIZING_RESULT", 0);
    std::vector<std::vector<unsigned>> lists(256);
    for (const Hit& hit : hits) {
        int q = hit.quality;
        // Hits of equal quality are spread over up to 5 points by weight. At quality 200 with
        // weights between 6 and 10, a weight of 7 loses floor(5 * 3 / 4) = 3 and ends at 197. The
        // test of the bounds avoids a division by zero.
        if (hit.weight < gmax[q] && gmax[q] > gmin[q])
            q -= static_cast<int>(std::floor(5.0 * (gmax[q] - hit.weight) / (gmax[q] - gmin[q])));
        q = std::clamp(q, 0, 255);
        lists[static_cast<size_t>(q)].push_back(hit.entry);
    }
    result->flags |= TeraResult::FLAG_ARTIFICIAL;
    AceTimeSection filling("FILLING_RESULT", 0);
    // Runs from the best quality down and stops at the first one the result no longer accepts.
    for (int q = 255; q >= 0 && result->accept_quality(q); q--) {
        const std::vector<unsigned>& l = lists[static_cast<size_t>(q)];
        if (l.empty()) continue;
        char number[12];
        std::snprintf(number, sizeof number, "%d", q);
        // The list is allocated from the result's arena because it must outlast the local vectors.
        unsigned* infos =
            static_cast<unsigned*>(result->arena.malloc(static_cast<int64_t>(l.size() * sizeof(unsigned))));
        std::copy(l.begin(), l.end(), infos);
        TeraCand* c = new TeraCand();
        TeraCand::init_list(c, static_cast<int>(l.size()), infos, result->arena.strdup(number, -1));
        result->add(q, c);
    }
    ft->resolve_result_infos(result);
}

// Re-rates the literal single-word result r (entries unresolved) with the
// phonetic recall of text (scan: the phonetic scan instead) and adds the
// words found only phonetically.
static void merge_phonetic(const DimeFulltext* ft, TeraResult* r, const char* text, bool scan, int mode,
                           int model, int options, int max_edit, int orig_weight) {
    if (!ft->has_phonetic()) return;
    AceAttach lat;
    const char* code = ft->phonetic_of(text, &lat);
    if (!code || !*code) return;
    std::unique_ptr<TeraResult> ph(TeraResult::copy_settings(code, r));
    if (scan) {
        std::unique_ptr<TeraScanGraph> pgraph(
            new TeraScanGraph(0, code, r->min_value, r->num_cands_wanted, r->max_dist, -1));
        ft->get_phon_index().scan(pgraph.get(), model, options, max_edit, 100, nullptr, nullptr);
        // A graph with fewer than two nodes has no stretch of text between nodes to merge.
        if (pgraph->num_nodes >= 2) pgraph->merge_into_result(ph.get());
    } else {
        ft->get_phon_index().recall(ph.get(), mode, model, options, max_edit, 0, nullptr, 100);
    }
    ph->expand();
    const TeraAuto& single = ft->get_single_index();
    r->add_phonetic(ph.get(), orig_weight, [&single](unsigned id, AceAttach* a) -> const char* {
        return single.get_entry(static_cast<int>(id), a);
    });
}

// Turns the query into posting iterators on one heap, rates every entry they meet and fills the
// result. The order matters: the tokens fix the query word bits and phrase masks, the idf levels
// follow, then the recalls push their iterators, and evaluate() comes last.
int DimeFulltext::recall(TeraResult* result, int mode, const DimeFulltextRecallOptions* options) const {
    AceTimeSection section("FULLTEXT_RECALL", 0);
    if (!result || !options) return 0;
    const char* query = result->query_text ? result->query_text : "";
    const int trans = options->no_transpose ? 0 : TeraAutoRecall::TRANSPOSE;
    const bool completion =
        mode == DastOptions::COMPLETE || (mode == DastOptions::APPROX && options->complete);
    const uint32_t E = num_entries;
    const uint32_t N = E > 0 ? E - 1 : 0;
    // The weight of a phrase grows slowly with the number of entries: 1000000 entries give
    // floor(19 / 3) = 6, and it is at least 1.
    double P = E ? std::floor(floor_log2(E) / 3.0) : 0;
    if (P <= 0) P = 1;
    const TeraMap* map = singleIndex.get_map();
    const bool texts = has_texts();
    FulltextQuery* fq =
        texts ? new FulltextQuery(3, this, map, options->prefix, options->postfix, options->teaser_length)
              : new FulltextQuery(2, this);
    TeraTeaser* teaser = texts ? fq->get_teaser() : nullptr;
    Heap heap;
    std::vector<QueryWord> words;
    uint32_t exact_mask = 0;
    double A = 0;
    const bool suffix = suffix_enabled();
    const uint8_t* seps = separators;
    std::vector<Token> tokens = tokenize(query);
    const int comp_opts = (completion ? 0x1000 : 0) | trans;

    // A compound: a left and a right index word that follow each other in
    // a document stand for the word.
    auto decompose_word = [&](const std::string& word, int bit, int32_t weight) {
        std::unique_ptr<TeraResult> dres(TeraResult::copy_settings(word.c_str(), result));
        auto side = [&](TeraResult* r, TeraDecompose::Direction direction, int model) {
            // The left part is looked up as the beginning of the word, the right part as its
            // ending; the matches stay unresolved because combine needs their entry numbers.
            const int m = direction == TeraDecompose::LEFT ? TeraEval::EXTEND : TeraEval::CLOSE;
            const int rc = singleIndex.recall(r, m, model,
                                              trans | TeraAutoRecall::NO_ALIAS | TeraAutoRecall::DONT_RESOLVE,
                                              1, 0, nullptr, 100);
            if (rc < 0) return rc;
            r->dedup_unresolved();
            return 0;
        };
        auto combine = [&](const TeraCand* left, const TeraCand* right, int q, TeraResult*) {
            const int le = cand_entry(left), re = cand_entry(right);
            if (le < 0 || re < 0) return 0;
            for_each_posting_list(
                static_cast<unsigned>(le), [&](unsigned ls, const unsigned* lp, unsigned ln) {
                    for_each_posting_list(
                        static_cast<unsigned>(re), [&](unsigned rs, const unsigned* rp, unsigned rn) {
                            // Postings can be compared only within one sub-index, and a list that
                            // starts with 0 has none.
                            if (ls != rs || !ln || !rn || !lp[0] || !rp[0]) return;
                            unsigned lz = 0, rz = 0;
                            while (lz < ln && lp[lz]) lz++;
                            while (rz < rn && rp[rz]) rz++;
                            // Skips pairs whose ranges cannot meet, before an iterator is made.
                            // The sum is taken in 64 bits so that adding 1 to the largest posting
                            // does not wrap to 0.
                            if (lp[0] > uint64_t{rp[rz - 1]} + 1 || rp[0] > uint64_t{lp[lz - 1]} + 1) return;
                            // A compound rates 5 below its decomposition quality, but not below 0,
                            // and uses the phrase weight P as its idf.
                            heap.push(new FtIterator(&subindexes[ls], lp, lz, rp, rz,
                                                     static_cast<uint32_t>(std::max(q - 5, 0)), 1u << bit,
                                                     weight, static_cast<int32_t>(P)));
                        });
                });
            return 0;
        };
        TeraDecompose::decompose(dres.get(), 3, 3, TeraEval::REDUNDANT, map, side, combine);
    };

    // Pushes one index word for each of its sub-indexes. A word within a phrase gets two
    // iterators, one at 256 to find the phrase and one at its own quality to score the word. An
    // excluded phrase passes 256 and so gets the first kind alone.
    auto push_postings = [&](unsigned word_entry, uint32_t quality, uint32_t mask, int32_t phrase,
                             uint32_t span, int32_t weight, int32_t idf) {
        for_each_posting_list(word_entry, [&](unsigned s, const unsigned* postings, unsigned count) {
            if (!count) return;
            if (phrase)
                heap.push(
                    new FtIterator(&subindexes[s], postings, count, 256, mask, phrase, span, weight, idf));
            if (quality != 256 || !phrase)
                heap.push(
                    new FtIterator(&subindexes[s], postings, count, quality, mask, 0, span, weight, idf));
        });
    };
    const bool has_aliases = (singleIndex.get_flags() & TeraAuto::HAS_ALIASES) != 0;
    const TeraStringSource string_hook = [this](unsigned id, AceAttach* a) -> const char* {
        return singleIndex.get_entry(static_cast<int>(id), a);
    };
    // With 1000 documents, a word in 10 of them gets floor_log2(101) = 6 and a word in all of them
    // 1. d must not be 0, which is why callers pass over words without documents first.
    auto idf_of = [&](uint32_t d) { return floor_log2(static_cast<uint64_t>(N / d + 1)); };
    auto docs_of = [&](int entry) -> int32_t {
        return entry >= 0 && static_cast<uint32_t>(entry) < num_word_docs ? word_docs[entry] : 0;
    };

    for (size_t ti = 0; ti < tokens.size() && words.size() < static_cast<size_t>(kMaxQueryWords); ti++) {
        std::string text = tokens[ti].text;
        // Separators become blanks; additional separators split parts that
        // are long enough.
        int64_t last_split = 0;
        for (size_t j = 0; j < text.size(); j++) {
            const uint8_t b = static_cast<uint8_t>(text[j]);
            if (seps && seps[b]) {
                text[j] = ' ';
                last_split = static_cast<int64_t>(j);
            } else if (add_sep && b && std::strchr(add_sep, b)) {
                if (static_cast<int64_t>(j) - last_split - 1 >= add_len) text[j] = ' ';
                last_split = static_cast<int64_t>(j);
            }
        }
        if (tokens[ti].sign < 0) {
            // Excluded: every word looked up exactly; word j gets bit 32 - n + j.
            std::vector<std::string> parts = split_words(text);
            const int n = static_cast<int>(std::min<size_t>(parts.size(), kMaxQueryWords));
            if (n == 0) continue;
            uint32_t all = 0;
            // Excluded words take bits from the top while query words count up from 0. Two words
            // get bits 30 and 31, and bit 31 makes the phrase mask negative, which marks it as
            // excluded in evaluate().
            for (int j = 0; j < n; j++) all |= 1u << (32 - n + j);
            for (int j = 0; j < n; j++) {
                const int e = singleIndex.lookup(parts[static_cast<size_t>(j)].c_str());
                // A word missing from the index gets no iterator, so an excluded phrase containing
                // it can never be complete and excludes nothing.
                if (e <= 0) continue;
                push_postings(static_cast<unsigned>(e), 256, 1u << (32 - n + j),
                              n > 1 ? static_cast<int32_t>(all) : 0, static_cast<uint32_t>(n), -kRequired, 0);
            }
            continue;
        }
        // A piece the map finds no token in, such as bare punctuation, is dropped. One that begins
        // with a marker is kept for now and tested again below, after the marker has been removed.
        std::vector<std::string> parts;
        for (std::string& w : split_words(text))
            if (map->tok_len(w.c_str(), 1) > 0 || w == "*" || w[0] == '=' || w[0] == '*') parts.push_back(w);
        const size_t first = words.size();
        for (std::string& w : parts) {
            if (words.size() >= static_cast<size_t>(kMaxQueryWords)) break;
            QueryWord qw;
            qw.sign = tokens[ti].sign;
            // A leading '*' asks for a suffix match where the index supports it, '=' for an exact
            // one and a trailing '*' for a prefix. Everything else is left to the approximate scan
            // further down.
            if (w[0] == '*' && suffix) {
                w.erase(0, 1);
                qw.kind = TeraEval::SUFFIX;
            } else if (w[0] == '=') {
                w.erase(0, 1);
                qw.kind = TeraEval::EXACT;
            } else if (w.size() > 1 && w.back() == '*') {
                w.pop_back();
                qw.kind = TeraEval::PREFIX;
            } else {
                qw.kind = TeraEval::LEVENSHTEIN;
            }
            if (map->tok_len(w.c_str(), 1) <= 0) continue;
            qw.text = w;
            words.push_back(qw);
        }
        // In completion the user may still be typing the last word: for 'new yo' the word 'yo'
        // becomes a prefix. Words with an explicit marker keep their kind.
        if (completion && ti + 1 == tokens.size())
            for (size_t k = words.size(); k > first; k--)
                if (words[k - 1].kind == TeraEval::LEVENSHTEIN) {
                    words[k - 1].kind = TeraEval::PREFIX;
                    break;
                }
        // Splitting into two index words is tried for a token of one word with more than 4 bytes.
        // Its iterators share the bit of the word, so a better direct hit takes precedence.
        if (words.size() - first == 1 && options->do_decompose && words[first].text.size() > 4)
            decompose_word(words[first].text, static_cast<int>(first), tokens[ti].sign > 0 ? kRequired : 0);
        // Several words from one token form a phrase, whether they were quoted or cut apart at a
        // separator. Each phrase adds P to A, the weight that reset() puts into G beforehand.
        if (words.size() - first >= 2) {
            A += P;
            uint32_t mask = 0;
            for (size_t k = first; k < words.size(); k++) mask |= 1u << k;
            for (size_t k = first; k < words.size(); k++) words[k].phrase = mask;
            if (teaser) {
                const int tw = teaser->add_query_word(text.c_str());
                teaser->add_match(text.c_str(), tw, 255, 0);
            }
        }
    }
    const int n = static_cast<int>(words.size());

    // Inverse document frequency levels.
    int idf[kMaxQueryWords] = {0};
    uint32_t zero_mask = 0;
    int Z = 0;
    for (int i = 0; i < n; i++) {
        const int e = singleIndex.lookup(words[static_cast<size_t>(i)].text.c_str());
        if (e > 0) {
            const int32_t d = docs_of(e);
            if (d > 0) {
                idf[i] = idf_of(static_cast<uint32_t>(d));
            } else {
                // The word is in the index but has no documents: it gets no weight, and evaluate()
                // treats its place in a phrase as filled.
                idf[i] = 0;
                zero_mask |= 1u << i;
                Z++;
            }
        } else {
            // An unknown word is as rare as can be and gets the level of a word in a single
            // document, so missing it costs the most.
            idf[i] = floor_log2(static_cast<uint64_t>(N) + 1);
        }
        words[static_cast<size_t>(i)].idf = idf[i];
    }
    // The sequence bonus is charged in advance for each pair of neighbouring words that have
    // documents. With three words and a bonus of 10, V is -20, and two adjacent steps of 10 bring
    // it back to 0.
    int64_t V = 0;
    if (options->sequence_bonus && n - Z - 1 > 0)
        V = -static_cast<int64_t>(options->sequence_bonus) * (n - Z - 1);
    for (const QueryWord& w : words)
        if (w.sign > 0) V -= kRequired;

    // Exact, prefix and suffix words.
    for (int i = 0; i < n; i++) {
        QueryWord& w = words[static_cast<size_t>(i)];
        if (teaser) w.teaser = teaser->add_query_word(w.text.c_str());
        // Approximate words wait for the joint scan below, which can also match several of them
        // with one index word.
        if (w.kind == TeraEval::LEVENSHTEIN) continue;
        // The scan below passes over candidates that touch these words, so '=' admits no
        // approximate spelling.
        if (w.kind == TeraEval::EXACT) exact_mask |= 1u << i;
        std::unique_ptr<TeraResult> r(TeraResult::copy_settings(w.text.c_str(), result));
        const int model = w.kind == TeraEval::EXACT ? TeraEval::MAXIMUM : TeraEval::SHORT;
        // The candidates stay unresolved because cand_entry() and the posting lists work with
        // entry numbers. Aliases are left out here and added in the next step.
        singleIndex.recall(r.get(), w.kind, model,
                           comp_opts | TeraAutoRecall::NO_ALIAS | TeraAutoRecall::DONT_RESOLVE, 3, 0, nullptr,
                           100);
        if (has_aliases) singleIndex.add_aliases(r.get(), 0);
        merge_phonetic(this, r.get(), w.text.c_str(), false, w.kind, model, comp_opts, 0,
                       options->orig_weight);
        for (TeraCandGroup* g = r->groups; g; g = g->next)
            for (TeraCand* c = g->head; c; c = c->next) {
                const int e = cand_entry(c);
                const int32_t d = docs_of(e);
                // Words without documents have no postings to offer, and idf_of() would divide by
                // zero.
                if (d <= 0) continue;
                if (teaser && w.teaser >= 0) {
                    AceAttach lat;
                    if (char* s = singleIndex.get_entry(e, &lat)) fq->add_match(s, w.teaser, g->quality);
                }
                push_postings(static_cast<unsigned>(e), g->quality, 1u << i, static_cast<int32_t>(w.phrase),
                              1, w.sign > 0 ? kRequired : 0, idf_of(static_cast<uint32_t>(d)));
            }
    }

    // The approximate scan over all query words.
    if (n > 0) {
        std::string joined;
        std::vector<size_t> starts;
        for (const QueryWord& w : words) {
            if (!joined.empty()) joined += ' ';
            starts.push_back(joined.size());
            joined += w.text;
        }
        // Turns a character position of the joined query into a word number: the first word that
        // starts at or after it. For 'new york city' the words start at 0, 4 and 8, so position 4
        // gives 1 and the end gives 3, which is n.
        auto word_at = [&](int p) -> int {
            if (p < 0) return -1;
            int k = 0;
            for (size_t s : starts) {
                if (static_cast<int>(s) == p) return k;
                if (static_cast<int>(s) > p) return k;
                k++;
            }
            return n;
        };
        std::unique_ptr<TeraScanGraph> graph(new TeraScanGraph(
            0, joined.c_str(), result->min_value, result->num_cands_wanted, result->max_dist, -1));
        singleIndex.scan(graph.get(), TeraEval::REDUNDANT,
                         comp_opts | TeraAutoRecall::NO_ALIAS | TeraAutoRecall::DONT_RESOLVE, suffix ? 3 : 2,
                         100, nullptr, nullptr);
        if (has_aliases) singleIndex.add_aliases(graph.get(), 0);
        if (has_phonetic()) {
            // The phonetic forms scanned the same way, one per query word.
            AceAttach lat;
            std::string pjoined;
            // The nodes of both graphs must correspond, so each word needs exactly one phonetic
            // form without a blank. One word that fails this turns the phonetic scan off for the
            // whole query.
            bool aligned = true;
            for (const QueryWord& w : words) {
                const char* code = phonetic_of(w.text.c_str(), &lat);
                if (!code || !*code || std::strchr(code, ' ')) aligned = false;
                if (!aligned) break;
                pjoined += (pjoined.empty() ? "" : " ") + std::string(code);
            }
            if (aligned) {
                std::unique_ptr<TeraScanGraph> pgraph(new TeraScanGraph(
                    0, pjoined.c_str(), result->min_value, result->num_cands_wanted, result->max_dist, -1));
                phonIndex.scan(pgraph.get(), TeraEval::REDUNDANT, comp_opts, suffix ? 3 : 2, 100, nullptr,
                               nullptr);
                // A differing number of nodes means the two scans cut the query differently, and
                // their edges could not be matched.
                if (pgraph->num_nodes == graph->num_nodes)
                    graph->add_phonetic(pgraph.get(), string_hook, options->orig_weight, result->min_value,
                                        TeraEval::get_model_func(TeraEval::REDUNDANT), map);
            }
        }
        for (int ni = 0; ni < graph->num_nodes; ni++) {
            const int wi = word_at(graph->nodes[ni].position);
            if (wi < 0 || wi >= n) continue;
            for (TeraScanGraph::Edge* edge = graph->nodes[ni].edges; edge; edge = edge->next) {
                // Only edges that have candidates and lead forward to an existing node stand for a
                // stretch of the query.
                if (!edge->result || edge->target <= ni || edge->target >= graph->num_nodes) continue;
                int we = word_at(graph->nodes[edge->target].position);
                if (we <= wi || we > n) continue;
                // The bits of all query words the edge covers, from wi up to but not including we.
                uint32_t mask = 0;
                for (int k = wi; k < we; k++) mask |= 1u << k;
                if (mask & exact_mask) continue;
                // The number of word boundaries inside the edge: 0 for a single word, 1 when one
                // index word stands for two query words.
                const int B = we - wi - 1;
                const QueryWord& first_word = words[static_cast<size_t>(wi)];
                const int32_t weight = first_word.sign > 0                      ? kRequired
                                       : (options->sequence_bonus > 0 && B > 0) ? options->sequence_bonus * B
                                                                                : 0;
                // Marks a stretch of several words that all have level 0; its matches are not
                // passed to the teaser.
                bool all_zero = B > 0;
                for (int k = wi; k < we; k++)
                    if (idf[k] != 0) all_zero = false;
                for (TeraCandGroup* g = edge->result->groups; g; g = g->next)
                    for (TeraCand* c = g->head; c; c = c->next) {
                        const int e = cand_entry(c);
                        const int32_t d = docs_of(e);
                        if (d <= 0) continue;
                        const int32_t ic =
                            idf_of(static_cast<uint32_t>(blended_docs(e, d, options->orig_weight)));
                        for_each_posting_list(static_cast<unsigned>(e), [&](unsigned s,
                                                                            const unsigned* postings,
                                                                            unsigned count) {
                            if (!count) return;
                            // For a phrase the candidate goes in once with the bits of all covered
                            // words, so one index word can fill several places of it.
                            if (first_word.phrase)
                                heap.push(new FtIterator(&subindexes[s], postings, count, 256, mask,
                                                         static_cast<int32_t>(first_word.phrase),
                                                         static_cast<uint32_t>(B + 1), weight, ic));
                            for (int k = wi; k < we; k++)
                                heap.push(new FtIterator(&subindexes[s], postings, count, g->quality, 1u << k,
                                                         0, static_cast<uint32_t>(B + 1), weight, ic));
                        });
                        if (teaser && !all_zero && first_word.teaser >= 0) {
                            AceAttach lat;
                            if (char* s = singleIndex.get_entry(e, &lat))
                                fq->add_match(s, first_word.teaser, g->quality);
                        }
                    }
            }
        }
    }

    // The result is filled after the whole heap has been worked off, because the spread within a
    // quality needs the weights of all hits.
    DimeFulltextEvaluator ev(this, options, result);
    ev.evaluate(&heap, n, V, A, P, zero_mask, idf);
    ev.fill_result();
    result->set_query(fq, false);
    return 0;
}

namespace {

// The entries of the non-zero postings of a word, each once per run.
std::vector<unsigned> word_entries(const DimeFulltext* ft, unsigned word_entry) {
    std::vector<unsigned> out;
    const auto& subs = ft->get_subindexes();
    const AceIdMap* words = ft->get_single_index().get_info_handle();
    if (!words) return out;
    const unsigned* infos = nullptr;
    const unsigned n = words->get(word_entry, &infos);
    // The high bits of each value select the sub-index and the rest is the word's number in it.
    // With 2 bits, 0x40000005 is word 5 of sub-index 1. Without sub-index bits the value is used
    // whole, as a shift by 32 would be undefined.
    const uint32_t bits = ft->get_subindex_bits();
    for (unsigned i = 0; i < n; i++) {
        const unsigned s = bits ? infos[i] >> (32 - bits) : 0;
        const unsigned local = bits ? infos[i] & ((1u << (32 - bits)) - 1) : infos[i];
        if (s >= subs.size()) continue;
        const unsigned* p = nullptr;
        const unsigned count = ft->posting_map(static_cast<int>(s)).get(local, &p);
        for (unsigned k = 0; k < count; k++) {
            if (!p[k]) continue;
            const unsigned e = subs[s].entry_of(p[k]);
            // Comparing with the last entry is enough while the postings of a document lie next to
            // each other, so several positions give one entry.
            if (out.empty() || out.back() != e) out.push_back(e);
        }
    }
    return out;
}

}  // namespace

// Adds a candidate per index word of source (unresolved entries) to result.
static void add_word_candidates(const DimeFulltext* ft, TeraResult* source, TeraResult* result,
                                FulltextQuery* teaser_query, int teaser_word) {
    source->high_first();
    for (TeraCandGroup* g = source->groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next) {
            const int e = cand_entry(c);
            if (e < 0) continue;
            AceAttach lat;
            const char* word = ft->get_single_index().get_entry(e, &lat);
            // The text is copied to the result's arena because source and lat may go away before
            // the result does.
            const char* s = result->arena.strdup(tera_cand_text(word), -1);
            const std::vector<unsigned> entries = word_entries(ft, static_cast<unsigned>(e));
            TeraCand* nc = new TeraCand();
            unsigned* infos = nullptr;
            // A word without documents is still added, with an empty list.
            if (!entries.empty()) {
                infos = static_cast<unsigned*>(
                    result->arena.malloc(static_cast<int64_t>(entries.size() * sizeof(unsigned))));
                std::copy(entries.begin(), entries.end(), infos);
            }
            TeraCand::init_list(nc, static_cast<int>(entries.size()), infos, s);
            if (result->add(g->quality, nc) && teaser_query)
                teaser_query->add_match(s, teaser_word, g->quality);
        }
}

// Looks the whole query text up as one word and returns matching index words, each with the
// entries it occurs in, rather than rated documents. The recall goes into a temporary result
// first, since its candidates hold word entries and not document entries.
int DimeFulltext::recall_single(TeraResult* result, int mode,
                                const DimeFulltextRecallOptions* options) const {
    AceTimeSection section("FULLTEXT_RECALL_DETECT", 0);
    if (!result || !options || !result->query_text) return 0;
    const DimeFulltextCallSettings s = options->settings(mode);
    std::unique_ptr<TeraResult> tmp(TeraResult::copy_settings(result->query_text, result));
    singleIndex.recall(tmp.get(), s.mode, s.model,
                       (s.transpose ? TeraAutoRecall::TRANSPOSE : 0) | TeraAutoRecall::DONT_RESOLVE,
                       suffix_enabled() ? 3 : 2, 0, nullptr, 100);
    merge_phonetic(this, tmp.get(), result->query_text, false, s.mode, s.model,
                   s.transpose ? TeraAutoRecall::TRANSPOSE : 0, suffix_enabled() ? 3 : 2,
                   options->orig_weight);
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "Build Results");
    add_word_candidates(this, tmp.get(), result, nullptr, -1);
    if (has_texts()) result->set_query(new FulltextQuery(1, nullptr), true);
    resolve_result_infos(result);
    result->flags |= TeraResult::FLAG_ARTIFICIAL;
    return 0;
}

// Like recall_single(), but the index is scanned over the query text and the graph is merged into
// the temporary result. Its query object is also given the matches for the teaser when texts are
// stored.
int DimeFulltext::scan_single(TeraResult* result, int mode, const DimeFulltextRecallOptions* options) const {
    AceTimeSection section("FULLTEXT_SCAN_DETECT", 0);
    if (!result || !options || !result->query_text) return 0;
    const int trans = options->no_transpose ? 0 : TeraAutoRecall::TRANSPOSE;
    std::unique_ptr<TeraScanGraph> graph(new TeraScanGraph(0, result->query_text, result->min_value,
                                                           result->num_cands_wanted, result->max_dist, -1));
    singleIndex.scan(graph.get(), options->eval_model, trans | TeraAutoRecall::DONT_RESOLVE,
                     suffix_enabled() ? 3 : 2, 100, nullptr, nullptr);
    std::unique_ptr<TeraResult> tmp(TeraResult::copy_settings(result->query_text, result));
    if (graph->num_nodes >= 2) graph->merge_into_result(tmp.get());
    merge_phonetic(this, tmp.get(), result->query_text, true, 0, options->eval_model, trans,
                   suffix_enabled() ? 3 : 2, options->orig_weight);
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "Build Results");
    FulltextQuery* fq = has_texts() ? new FulltextQuery(3, this, get_map(), options->prefix, options->postfix,
                                                        options->teaser_length)
                                    : new FulltextQuery(2, this);
    // The query has to be known to the teaser before add_word_candidates() reports matches under
    // its number.
    const int tw = has_texts() ? fq->get_teaser()->append_query_word(result->query_text, nullptr) : -1;
    add_word_candidates(this, tmp.get(), result, has_texts() ? fq : nullptr, tw);
    resolve_result_infos(result);
    result->set_query(fq, true);
    result->flags |= TeraResult::FLAG_ARTIFICIAL;
    return 0;
}

int DimeFulltext::recall_id_string(TeraResult* result) const {
    if (!result || !result->query_text) return 0;
    // The query '<SOURCE>' skips the lookup and leaves the candidates alone, but still gets its
    // query object below.
    if (std::strcmp(result->query_text, "<SOURCE>") != 0) idIndex.exact(result, 0);
    if (exact_result != 2 && has_texts()) result->set_query(new FulltextQuery(exact_result, this), true);
    return 0;
}
