// MultiQuery and TeraMultiEval: rating records against the query words by a
// sweep over their hit lists, for recall and for detection in long texts.
#include "tera/multi/multi_eval.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "tera/compare/word.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/result/teaser.h"
#include "tera/text/map.h"

namespace {

// The length curve of the special words model.
int special_curve(int a) {
    // Slope halves at each joint while the pieces still meet, so no length causes a jump: at 8
    // both sides give 32, at 16 both give 48. From 8 up, doubling the length adds 16, until 512
    // reaches the ceiling of 128.
    if (a < 0) return 0;
    if (a <= 8) return 4 * a;
    if (a <= 16) return 2 * a + 16;
    if (a <= 32) return a + 32;
    if (a <= 64) return a / 2 + 48;
    if (a <= 128) return a / 4 + 64;
    if (a <= 256) return a / 8 + 80;
    if (a <= 512) return a / 16 + 96;
    return 128;
}

// Q and E come in scaled by 255, so both are divided back to token lengths before the curve is
// read. With Q = 8 * 255, E = 32 * 255 and a full hit m = Q, the ratio is 32 / 64, its root about
// 0.707, and the result 180. The 255LL keeps the product with m from overflowing an int.
int special_words_model(int Q, int m, int E) {
    if (Q <= 0 || E <= 0) return 0;
    int ce = special_curve(E / 255);
    if (ce == 0) return 0;
    double ratio = static_cast<double>(special_curve(Q / 255)) / ce;
    return static_cast<int>(std::sqrt(ratio) * (255LL * m / Q));
}

// The sorted weights of the iterators of one word that are inside.
struct ValueList {
    // Kept ascending with duplicates, so the maximum is at the back and an equal weight survives
    // when its twin leaves.
    std::vector<int> v;
    // How much the maximum grew.
    int insert(int x) {
        // Into an empty list the whole x counts as growth. With {3, 7}, inserting 9 returns 2 and
        // inserting 5 returns 0, so a caller can add the return value to a running sum of maxima.
        int growth = v.empty() ? x : (x > v.back() ? x - v.back() : 0);
        v.insert(std::upper_bound(v.begin(), v.end(), x), x);
        return growth;
    }
    // How much the maximum changed (the first equal value goes).
    int remove(int x) {
        // A weight that is not in the list changes nothing and returns 0.
        auto it = std::lower_bound(v.begin(), v.end(), x);
        if (it == v.end() || *it != x) return 0;
        int change = 0;
        // Only the loss of the last element can lower the maximum. For {5, 5} the first 5 goes, it
        // is not the last element, and the change stays 0.
        if (v.size() == 1)
            change = -x;
        else if (it + 1 == v.end())
            change = *(it - 1) - x;
        // The erase comes last because the change is read from the neighbour through the same
        // iterator.
        v.erase(it);
        return change;
    }
    int max() const { return v.empty() ? 0 : v.back(); }
};

}  // namespace

// ---------------------------------------------------------------------------
// MultiQuery

MultiQuery::MultiQuery(int opts, int mdl, char sep, const TeraMap* m)
    : teaser(new TeraTeaser(m, nullptr, nullptr, 0)), options(opts), separator(sep), model(mdl), map(m) {
    // Single words are rated with the plain QUERY function whatever model was asked for; the
    // chosen model applies only to the record as a whole through evalFunc.
    queryFunc = TeraEval::get_model_func(TeraEval::QUERY, 0);
    evalFunc = TeraEval::map_model_func(TeraEval::get_model_func(mdl, 0));
    // An unknown model number falls back to the mapped QUERY function. The model field keeps the
    // number that was passed in.
    if (!evalFunc) evalFunc = TeraEval::map_model_func(TeraEval::get_model_func(TeraEval::QUERY, 0));
    // The trace switch overrides the requested model. 22 lies outside the 9 to 16 range that
    // evaluate_intervals tests, so its exact-length condition for 255 does not apply here.
    if (ACE_TRACE("SPECIAL_WORDS_EVAL")) {
        evalFunc = special_words_model;
        model = 22;
    }
}

// The words are owned raw pointers; set_words and this destructor are where they are deleted.
MultiQuery::~MultiQuery() {
    for (TeraWord* w : words) delete w;
}

int MultiQuery::set_words(int nwords, const char* const* list) {
    // Tested before anything is dropped, so a negative count leaves the previous words and weights
    // in place.
    if (nwords < 0)
        return ace_check_failed(__FILE__, __LINE__, "numQWords = set_query_words(nwords, words)", nwords, -1);
    for (TeraWord* w : words) delete w;
    words.clear();
    wordWeight.clear();
    totalWeight = 0;
    // The teaser collects words and matches and is not emptied in place, so a used one is replaced
    // by a fresh one.
    if (teaser->num_query_words() > 0) teaser.reset(new TeraTeaser(map, nullptr, nullptr, 0));
    for (int i = 0; i < nwords; i++) {
        // A null entry is treated as an empty word instead of being skipped, so that words and
        // wordWeight stay indexed like the caller's list.
        teaser->add_query_word(list[i] ? list[i] : "");
        TeraWord* w = new TeraWord(list[i] ? list[i] : "", map, options & 1);
        words.push_back(w);
        // A negative token length becomes weight 0. Such a word stays in the list but adds nothing
        // to totalWeight, and word_score returns 0 for it.
        int len = std::max(0, w->token_length());
        wordWeight.push_back(len);
        totalWeight += len;
    }
    return nwords;
}

void MultiQuery::add_teaser_words(const TeraScanGraph* graph, const WordString& word_string) {
    // Feeds the candidates of every edge to the teaser, so that mark() can later highlight the
    // variants that were found and not just the query words themselves.
    if (!graph) return;
    AceAttach scratch;
    for (int i = 0; i < graph->num_nodes; i++)
        for (const TeraScanGraph::Edge* e = graph->nodes[i].edges; e; e = e->next) {
            if (!e->result || !e->result->query_text || e->result->num_cands() == 0) continue;
            // The edge's query text is one teaser word for all its candidates.
            int k = teaser->add_query_word(e->result->query_text);
            if (k < 0) continue;
            for (TeraCandGroup* g = e->result->groups; g; g = g->next)
                for (TeraCand* c = g->head; c; c = c->next) {
                    if (!c->string) continue;
                    // A candidate string may have the form "head|matched text". The part behind
                    // the bar is added first with a last argument of 0; what follows for the same
                    // candidate is then added with 1.
                    const char* bar = std::strchr(c->string, '|');
                    int alias = 0;
                    if (bar && bar[1]) {
                        teaser->add_match(bar + 1, k, g->quality, 0);
                        alias = 1;
                    }
                    const unsigned* ids;
                    int n = c->get_infos(&ids);
                    // Without usable ids the head of the string is all there is to add. Otherwise
                    // each id is turned into its word through word_string.
                    if (n == 0 || c->has_no_usable_info()) {
                        std::string head = bar ? std::string(c->string, bar) : std::string(c->string);
                        teaser->add_match(head.c_str(), k, g->quality, alias);
                    } else {
                        for (int j = 0; j < n; j++)
                            teaser->add_match(word_string(ids[j], &scratch), k, g->quality, alias);
                    }
                    // The strings made by word_string live in scratch only until the end of their
                    // candidate, which bounds the memory for long id lists.
                    scratch.free_all();
                }
        }
}

const char* MultiQuery::mark(const char* s, AceAttach* arena) {
    AceTimeSection section("MultiQuery::display:1482", 0);
    const char* out = s;
    // With nothing to mark, or when the teaser yields null, the caller gets its own pointer back.
    // The result must therefore not be taken for a fresh copy.
    if (s && *s && arena && teaser->num_query_words() > 0) {
        char* t = teaser->generate_teaser(s, arena, 0, 0, -1);
        if (t) out = t;
    }
    return out;
}

int MultiQuery::word_score(int i, const char* text, int subtract, int text_length) const {
    // Words without weight are skipped before the costly search in the text.
    if (i < 0 || i >= num_words() || wordWeight[i] <= 0) return 0;
    LocalizeResult loc;
    // A word that is not found takes back what the caller had already credited for it, which is
    // subtract per unit of weight.
    if (words[i]->localize_result(text, (options & 0x1F) | 0xC000, &loc) < 0)
        return -subtract * wordWeight[i];
    // The result is relative to the credit. With weight 5, subtract 100 and a rating of 180 it is
    // 400; added to the 500 already credited this makes 900, which is 180 * 5.
    int s = queryFunc(wordWeight[i], loc.raw_value, text_length);
    return (s - subtract) * wordWeight[i];
}

int MultiQuery::eval(const char* record) {
    // An empty record matches an empty query fully and any other query not at all.
    if (!record || !*record) return words.empty() ? 255 : 0;
    // The separator, then the record trimmed at the separator.
    std::string text(1, separator);
    // A separator is only remembered here and written when another character follows. Runs shrink
    // to one and trailing ones vanish: with '_' as separator, "__a__b_" becomes "_a_b".
    bool pending = false;
    for (const char* p = record; *p; p++) {
        if (*p == separator) {
            pending = text.size() > 1;
            continue;
        }
        if (pending) text.push_back(separator);
        pending = false;
        text.push_back(*p);
    }
    // Without a map the length is counted in bytes, including the leading separator.
    int L = map ? map->tok_len(text.c_str(), 1) : static_cast<int>(text.size());
    if (L < 0) return -1;
    if (L == 0) return 0;
    // Sums the ratings of the words, each multiplied by its weight, and rates the sum against the
    // greatest possible one, totalWeight * 255.
    if (totalWeight > 0) {
        int sum = 0;
        for (int i = 0; i < num_words(); i++)
            if (words[i]->token_length() > 0) sum += word_score(i, text.c_str(), 0, L);
        int q = evalFunc(totalWeight * 255, sum, L * 255);
        // A value above 255 becomes 254 rather than 255, so overshooting cannot pass for a full
        // match.
        return q > 255 ? 254 : std::max(q, 0);
    }
    TeraModelFunc qf = queryFunc;
    for (TeraWord* w : words)
        if (w->token_length() > 0 && w->leven(text.c_str(), qf, 0xC001) < 255) return 0;
    return 1;
}

// ---------------------------------------------------------------------------
// TeraMultiEval

struct TeraMultiEval::Iterator {
    uint32_t next;         // record of the next event; 0xFFFFFFFF when exhausted
    // A list whose first value is 0 is in range form: the values after it are pairs of start and
    // exclusive end. {0, 5, 9} stands for the records 5 to 8.
    int ranged;            // range-form list walked range by range
    int index;             // position in the list
    int size;              // values in the list
    const uint32_t* list;  // the hit list
    int word;              // query word position (in the window)
    // Normally the bit of word alone. Iterators of a candidate with matched text and a slot carry
    // the bits of all words of their edge, which lets them share the slot.
    uint64_t mask;         // the query words the iterator stands for
    // In the evaluators this is fixed point with 12 fraction bits, the length correction being
    // added in the low bits. sweep_exact merely sets it to 1.
    int weight;            // value while inside
    int quality;           // candidate quality
    int inside;            // 0: the next event enters
    int claimed;           // holds its slot
    // Shared by all candidates with the same text before the bar. It holds the mask of the
    // iterator that claimed it and 0 while it is free.
    uint64_t* slot;        // dedup slot, or null
};

struct TeraMultiEval::Interval {
    uint32_t start, end;  // records start .. end - 1
    int value;            // matched value x 4096 with the length correction
    // Words with an iterator inside. Words that count only through their threshold are not marked
    // here.
    uint64_t mask;        // present words
    // Words 2 to 4 are packed as 5 | 2 << 16 = 131077. The end is stored exclusive, so unpacking
    // subtracts 1.
    int words;            // detection: (end word + 1) | start word << 16
    int weight;           // detection: range weight x 255
};

namespace {

using It = TeraMultiEval::Iterator;
using Iv = TeraMultiEval::Interval;

// a comes out of the heap before b.
bool pops_before(const It* a, const It* b) {
    // The tie rules matter as much as the record order, because slots are claimed in the order in
    // which iterators leave the heap.
    if (a->next != b->next) return a->next < b->next;
    // At the same record, leaving comes before entering. A slot given up at record r is thus free
    // for a candidate that starts at r.
    if (a->inside != b->inside) return a->inside > b->inside;
    // The better candidate enters first and so gets the first chance at a shared slot.
    if (a->quality != b->quality) return a->quality > b->quality;
    if (a->weight != b->weight) return a->weight > b->weight;
    return a->word < b->word;
}
bool heap_less(const It* a, const It* b) {
    // The standard heap keeps its greatest element in front, so the arguments are swapped to bring
    // the earliest event there.
    return pops_before(b, a);
}
bool interval_less(const Iv* a, const Iv* b) {
    return a->value < b->value;
}

// One event of the iterator.
void advance(It* it) {
    // Changes next and inside, which are heap keys, so the iterator must have been taken out with
    // pop_heap before this is called.
    if (it->inside == 0) {
        it->inside = 1;
        // A listed id covers one record, so the leaving event is at the next one. A range with a
        // slot is also walked record by record, which lets the slot be contested anew at each
        // record.
        if (!it->ranged || it->slot) {
            it->next += 1;
        } else {
            // Without a slot a range needs just two events. {0, 5, 9} enters at 5 and leaves at 9;
            // a range without an end value stays open up to 0xFFFFFFFF.
            it->index++;
            it->next = it->index < it->size ? it->list[it->index] : 0xFFFFFFFFu;
        }
        return;
    }
    it->inside = 0;
    if (it->ranged && it->slot) {
        // For a slotted range, index stays on the start of the pair while next walks through it.
        // As long as next is below the end, the following event enters the same range again.
        uint32_t end = it->index + 1 < it->size ? it->list[it->index + 1] : 0xFFFFFFFFu;
        if (it->next < end) return;
        // Steps over both the start and the end of the finished pair.
        it->index += 2;
    } else {
        it->index++;
    }
    it->next = it->index < it->size ? it->list[it->index] : 0xFFFFFFFFu;
}

}  // namespace

// Nothing is computed here: the slots and the table of limits are made on first use. A null dups
// turns the slots off.
TeraMultiEval::TeraMultiEval(TeraScanGraph* g, MultiQuery* q, const uint16_t* lengths, unsigned records_count,
                             int longest, RecordSource source, bool reeval, const TeraMultiDupRemove* dups)
    : graph(g),
      query(q),
      reevaluate(reeval),
      tokenLengths(lengths),
      dupRemove(dups),
      records(std::move(source)),
      numRecords(records_count),
      maxLine(longest) {}

TeraMultiEval::~TeraMultiEval() = default;

uint64_t* TeraMultiEval::slot_of(int number) {
    // Must only be called with dupRemove set, as the caller checks. Numbers of 0 or below mean
    // that the candidate takes no part in deduplication.
    if (number <= 0) return nullptr;
    if (slots.empty()) {
        // All slots are made at once on the first call, sized by the numbers given out so far. A
        // number beyond that gets no slot.
        slots.assign(static_cast<size_t>(dupRemove->next) + 1, nullptr);
        for (auto& s : slots) s = static_cast<uint64_t*>(mem.calloc(sizeof(uint64_t)));
    }
    return static_cast<size_t>(number) < slots.size() ? slots[number] : nullptr;
}

int TeraMultiEval::min_hit_weight(TeraModelFunc f, int Q, int L, int c) {
    int E = 255 * std::max(L, 0);
    // Finds the smallest m with f(Q, m, E) >= c by bisection, which needs f not to fall as m
    // grows. INT_MAX means that no hit weight is enough.
    if (!f || Q <= 0) return INT_MAX;
    // These two tests establish the invariant of the loop: the full weight Q reaches c and a
    // weight of 1 does not.
    if (f(Q, Q, E) < c) return INT_MAX;
    if (f(Q, 1, E) >= c) return 1;
    int lo = 1, hi = Q;  // f(lo) < c <= f(hi)
    // If 300 is the first sufficient weight for Q = 1000, the midpoints begin 500, 250, 375, and
    // the loop ends with lo = 299 and hi = 300.
    while (hi - lo > 1) {
        int mid = lo + (hi - lo) / 2;
        if (f(Q, mid, E) >= c)
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

// The least value a record of that length needs, kept per length for the
// current minimum. The table covers the lengths a record can have (they are
// 16-bit, and below maxLine) and is made once; a new minimum only moves the
// generation that its entries must carry to count, so the minimum may change
// as often as it likes. Lengths beyond the table are rated on demand.
int TeraMultiEval::limit(int length, int minimum) {
    if (limits.empty())
        limits.assign(static_cast<size_t>(std::clamp(maxLine, 1, 65535)) + 1, Limit{0, 0});
    if (limitMinimum != minimum) {
        limitMinimum = minimum;
        ++limitGeneration;
    }
    if (length < 0) length = 0;
    if (static_cast<size_t>(length) >= limits.size())
        return min_hit_weight(query->get_eval_func(), coveredWeight * 255, length, minimum);
    Limit& l = limits[static_cast<size_t>(length)];
    if (l.generation != limitGeneration)
        l = {limitGeneration, min_hit_weight(query->get_eval_func(), coveredWeight * 255, length, minimum)};
    return l.value;
}

int TeraMultiEval::initialize(int offset) {
    // Sets up the state that the other steps rely on, thresholds and coveredWeight, for the window
    // of up to 64 words starting at offset. It has to run before the iterators are made.
    std::memset(thresholds, 0, sizeof thresholds);
    coveredWeight = 0;
    // A graph of n nodes has n - 1 words between them; 64 is the number of bits in a word mask.
    int b = std::min(graph->num_nodes - 1 - offset, 64);
    bool covered[64] = {};
    int cands = 0;
    for (int c = 0; c < b; c++) {
        for (TeraScanGraph::Edge* e = graph->nodes[offset + c].edges; e; e = e->next) {
            if (!e->result || !e->result->groups) continue;
            int n = e->target - offset;
            // Edges that reach beyond the window are left out here and in create_iterators alike.
            if (n > b) continue;
            for (int p = c; p < n; p++) {
                // A word may match a record without being in a hit list, if its rating was
                // rejected. The threshold is set 20 below the best rejected quality, so 170 gives
                // 150.
                if (reevaluate) thresholds[p] = std::max(thresholds[p], e->result->best_rejected - 20);
                // Several edges can span the same word, but its weight may count only once.
                if (!covered[p]) {
                    covered[p] = true;
                    coveredWeight += query->weight(offset + p);
                }
            }
            for (TeraCandGroup* g = e->result->groups; g; g = g->next)
                for (TeraCand* cand = g->head; cand; cand = cand->next) {
                    // Without usable ids it is unknown which records contain this candidate. Its
                    // quality becomes the threshold of its words instead, and in the sweep only
                    // better candidates get iterators.
                    if (cand->has_no_usable_info())
                        for (int p = c; p < n; p++) thresholds[p] = std::max<int>(thresholds[p], g->quality);
                    // Candidates without ids are counted too. A return of 0 tells the callers that
                    // there is nothing to rate in this window.
                    cands++;
                }
        }
    }
    return cands;
}

int TeraMultiEval::create_edge_iterators(std::vector<Iterator*>* heap, void* edge_ptr, int start, int end,
                                         int offset) {
    // Makes one iterator for each candidate and each word of the edge. The iterators point into
    // the candidates' own id lists, so the graph's results must stay alive during the sweep.
    TeraScanGraph::Edge* e = static_cast<TeraScanGraph::Edge*>(edge_ptr);
    static const int correct_length = 0;
    int made = 0;
    for (TeraCandGroup* g = e->result->groups; g; g = g->next) {
        int a = g->quality;
        for (TeraCand* cand = g->head; cand; cand = cand->next) {
            const unsigned* list;
            int count = cand->get_infos(&list);
            if (count < 1 || cand->has_no_usable_info()) continue;
            const char* s = cand->string ? cand->string : "";
            const char* bar = std::strchr(s, '|');
            std::string key(s, bar ? static_cast<size_t>(bar - s) : std::strlen(s));
            // The same word found under several query words yields the same key and so the same
            // slot. That keeps one word of a record from being counted for two query words.
            uint64_t* slot = dupRemove ? slot_of(dupRemove->number(key)) : nullptr;
            // Length correction of a candidate that carries its matched text.
            std::vector<int> corr(static_cast<size_t>(end - start), 0);
            uint64_t shared = 0;
            if (bar || correct_length) {
                int we = 0;
                for (int k = start; k < end; k++) we += query->weight(offset + k);
                // Length difference between the matched text and the head, in bytes: "abc|abcde"
                // gives 2.
                int b = static_cast<int>(std::strlen(bar + 1)) - static_cast<int>(bar - s);
                // Spreads the difference over the words by weight. For b = 5 and weights 3 and 4
                // the shares are 2 and 2; the remainder 1 goes to the heavier word, giving 2 and
                // 3, so the sum is exactly b.
                if (end - start > 1 && b != 0 && we > 0) {
                    int rest = b, heaviest = start;
                    for (int k = start; k < end; k++) {
                        corr[k - start] = b * query->weight(offset + k) / we;
                        rest -= corr[k - start];
                        if (query->weight(offset + k) > query->weight(offset + heaviest)) heaviest = k;
                    }
                    corr[heaviest - start] += rest;
                } else {
                    corr[0] = b;
                }
                // All words of the edge get the same mask, so the iterator of the second word
                // finds the slot held by its own candidate and may enter as well.
                if (slot)
                    for (int k = start; k < end; k++) shared |= 1ULL << k;
            }
            for (int k = start; k < end; k++) {
                // A candidate that is no better than the threshold would add nothing to what the
                // word is credited anyway.
                if (thresholds[k] >= a) continue;
                It* it = static_cast<It*>(mem.calloc(sizeof(It)));
                it->list = list;
                it->size = count;
                it->next = list[0];
                // Record 0 in front marks the range form, and the walk starts at the first pair
                // behind it. A list holding nothing but the marker starts exhausted.
                if (list[0] == 0) {
                    if (count > 1) {
                        it->ranged = 1;
                        it->index = 1;
                        it->next = list[1];
                    } else {
                        it->next = 0xFFFFFFFFu;
                    }
                }
                it->word = k;
                it->mask = shared | (1ULL << k);
                // Holds only the part above the threshold. Quality 200, threshold 150, weight 6
                // and a correction of 2 give 300 * 4096 + 2 = 1228802; the sum and the correction
                // can later be separated again.
                it->weight = (a - thresholds[k]) * query->weight(offset + k) * 4096 + corr[k - start];
                it->quality = a;
                it->slot = slot;
                heap->push_back(it);
                std::push_heap(heap->begin(), heap->end(), heap_less);
                made++;
            }
        }
    }
    return made;
}

int TeraMultiEval::create_iterators(std::vector<Iterator*>* heap, int num_parts, int offset) {
    int total = 0;
    for (int i = 0; i < num_parts; i++)
        for (TeraScanGraph::Edge* e = graph->nodes[offset + i].edges; e; e = e->next) {
            if (!e->result) continue;
            int d = e->target - offset;
            // A word position has to fit into the 64 bits of the masks and into the window's own
            // lists.
            if (d > 64 || d > num_parts) continue;
            total += create_edge_iterators(heap, e, i, d, offset);
        }
    return total;
}

int TeraMultiEval::collect_intervals(std::vector<Interval*>* out, std::vector<Iterator*>* heap, int minimum,
                                     int n) {
    // Sweeps the records in ascending order and cuts them into stretches in which the same
    // iterators are inside, so that one value holds for each stretch. Weights are read without an
    // offset, so this works only for a window that starts at word 0.
    std::vector<ValueList> lists(static_cast<size_t>(n));
    int64_t baseline = 0;
    // Every word is credited with its threshold from the start, since the iterators carry just the
    // excess over it.
    for (int k = 0; k < n; k++) baseline += static_cast<int64_t>(thresholds[k]) * query->weight(k) * 4096;
    uint32_t accStart = heap->empty() ? 0 : heap->front()->next;
    int64_t value = baseline;
    uint64_t mask = 0;
    const uint32_t N = numRecords;
    auto close = [&](uint32_t start, uint32_t end) {
        if (mask == 0 || start >= end) return;
        // Rounds to the nearest whole value, which drops the small length correction.
        int v = static_cast<int>((value + 2048) >> 12);
        // Trims the stretch at both ends to records whose length lets them reach the minimum.
        // Records in between may still be too long; evaluate_intervals rates each one.
        uint32_t s = start;
        while (s < end && limit(record_length(s), minimum) > v) s++;
        if (s == end) return;
        uint32_t last = s;
        for (uint32_t r = end - 1; r > s; r--)
            if (limit(record_length(r), minimum) <= v) {
                last = r;
                break;
            }
        Iv* iv = static_cast<Iv*>(mem.calloc(sizeof(Iv)));
        *iv = {s, last + 1, static_cast<int>(std::min<int64_t>(value, INT_MAX)), mask, 0, 0};
        out->push_back(iv);
        std::push_heap(out->begin(), out->end(), interval_less);
    };
    while (!heap->empty()) {
        It* it = heap->front();
        uint32_t pos = it->next;
        bool entering = it->inside == 0;
        // Entries at or after the record count end the sweep, while leaving events beyond it are
        // pulled back to N. As leaving sorts first, a range open to 0xFFFFFFFF is still closed at
        // N before an exhausted iterator stops the loop.
        if (pos >= N && (entering || pos == 0xFFFFFFFFu || pos > N)) {
            if (entering) break;
            pos = N;
        }
        // The stretch up to pos has to be closed before the event is applied, because it was
        // covered by the old state.
        if (pos != accStart) {
            close(accStart, pos);
            accStart = pos;
        }
        ValueList& vl = lists[static_cast<size_t>(it->word)];
        uint64_t bit = 1ULL << it->word;
        if (entering) {
            bool take = true;
            // With a slot, an iterator counts only if the slot is free or held under the same
            // mask, and if it beats the word's current best. Otherwise it passes through without
            // effect.
            if (it->slot) {
                take =
                    (*it->slot == 0 || *it->slot == it->mask) && (vl.v.empty() || it->weight > vl.v.back());
                if (take) {
                    *it->slot = it->mask;
                    it->claimed = 1;
                }
            }
            if (take) {
                // Adding the growth instead of the weight makes each word count once, with its
                // best candidate.
                value += vl.insert(it->weight);
                mask |= bit;
            }
        } else if (!it->slot || it->claimed) {
            // Reached only for iterators that were really inserted. One that was refused its slot
            // must not take out an equal weight that belongs to another.
            value += vl.remove(it->weight);
            if (it->slot) {
                *it->slot = 0;
                it->claimed = 0;
            }
            // Other candidates for the same word may still be inside, so the bit goes with the
            // last of them.
            if (vl.v.empty()) mask &= ~bit;
        }
        // The order pop, advance, push is required: changing the keys while the iterator is in the
        // heap would break the heap order.
        std::pop_heap(heap->begin(), heap->end(), heap_less);
        advance(it);
        std::push_heap(heap->begin(), heap->end(), heap_less);
    }
    heap->clear();
    return static_cast<int>(out->size());
}

int TeraMultiEval::evaluate_intervals(TeraResult* result, std::vector<Interval*>* out, int n) {
    // Empties the heap of intervals from the highest value down and rates each record on its own,
    // since the record length enters the rating.
    const int Q = 255 * query->get_total_weight();
    const TeraModelFunc f = query->get_eval_func();
    const int model = query->get_model();
    int added = 0;
    AceAttach scratch;
    while (!out->empty()) {
        std::pop_heap(out->begin(), out->end(), interval_less);
        Iv* iv = out->back();
        out->pop_back();
        // Splits the fixed-point value into hit sum and length correction. 300 * 4096 + 2 gives v
        // = 300 and d = 2; 300 * 4096 - 3 still gives v = 300, with d = -3.
        int v = (iv->value + 2047) >> 12;
        int d = ((iv->value + 2047) & 0xFFF) - 2047;
        for (uint32_t r = iv->start; r < iv->end; r++) {
            const char* s = records(r, &scratch);
            if (!s) continue;
            int e = d + record_length(r);
            // A large negative correction can use up the whole length. Length 3 with d = -10 gives
            // -7, which is replaced by 5.
            if (e < 1) e = -(d / 2);
            int m = v;
            // Words without a hit in the interval are looked for in the text itself. The threshold
            // is subtracted because the baseline already contains it.
            if (reevaluate)
                for (int j = 0; j < n; j++)
                    if (!(iv->mask & (1ULL << j)) && query->weight(j) >= 1)
                        m += query->word_score(j, s, thresholds[j], record_length(r));
            int g = f(Q, m, 255 * e);
            if (g > 255) g = 254;
            // For the models 9 to 16 a full 255 is kept only if the corrected length equals the
            // total weight of the query.
            if (g == 255 && model >= 9 && model <= 16 && e != query->get_total_weight()) g = 254;
            if (result->accept_quality(g)) {
                TeraCand* c = new TeraCand();
                // The text is copied into the result's arena, without its leading separator,
                // because scratch is emptied after this interval.
                TeraCand::init_single(c, r, result->arena.strdup(*s ? s + 1 : s));
                if (result->add(g, c)) added++;
            }
        }
        scratch.free_all();
    }
    return added;
}

int TeraMultiEval::evaluate(TeraResult* result, AceReporter* rep) {
    int n = graph->num_nodes - 1;
    // Words are tracked as bits of a 64-bit mask, so the excess is cut off here with a warning.
    if (n > 64) {
        AceReporter::warning(
            rep ? rep : AceReporter::follow_default(),
            "Query is too long for words method. Cutting off at %d words. Use detectors to handle "
            "longer queries.",
            64);
        n = 64;
    }
    // Besides testing for candidates, this call sets the thresholds that create_iterators reads.
    if (n <= 0 || initialize(0) == 0) return 0;
    std::vector<It*> heap;
    create_iterators(&heap, n, 0);
    if (heap.empty()) return 0;
    std::vector<Iv*> out;
    collect_intervals(&out, &heap, result->min_value, n);
    evaluate_intervals(result, &out, n);
    return 0;
}

// ---------------------------------------------------------------------------
// Detection

int TeraMultiEval::evaluate_detect(TeraScanGraph* detect_graph) {
    int c = graph->num_nodes - 1;
    int overlap = ACE_TRACE("WORDS_DETECTOR_OVERLAP");
    if (overlap <= 0) overlap = 3;
    // Keeps the step of 64 - overlap at 1 or more, so that the loop moves forward.
    if (overlap > 63) overlap = 63;
    int offset = 0;
    // Covers a long query with windows of 64 words. For 150 words and an overlap of 3 they start
    // at 0, 61 and 122, the last one with 28 words.
    while (offset < c) {
        int num_parts = std::min(c - offset, 64);
        // Later windows pass overlap + 1 as the least end, because spans lying wholly in the
        // shared words were already rated by the window before.
        int rc = evaluate_region(detect_graph, num_parts, offset, offset ? overlap + 1 : 0);
        if (rc < 0)
            return ace_check_failed(
                __FILE__, __LINE__,
                "rc = evaluate_region(detect_graph, num_parts, offset, offset?(overlap+1):0)", rc, -1);
        if (offset + 64 >= c) break;
        offset += 64 - overlap;
    }
    return 0;
}

int TeraMultiEval::evaluate_region(TeraScanGraph* detect_graph, int num_parts, int offset, int minimum_end) {
    if (initialize(offset) == 0) return 0;
    std::vector<It*> heap;
    create_iterators(&heap, num_parts, offset);
    if (heap.empty()) return 0;
    const int minimum = detect_graph->min_value;
    int min_words = ACE_TRACE("WORDS_DETECTOR_MIN_WORDS");
    if (min_words <= 0) min_words = 1;
    int max_gap = ACE_TRACE("WORDS_DETECTOR_MAX_GAP");
    if (max_gap <= 0) max_gap = 3;
    const bool collection_only = ACE_TRACE("WORDS_DETECTOR_COLLECTION_ONLY") != 0;
    const TeraModelFunc f = query->get_eval_func();

    std::vector<ValueList> lists(static_cast<size_t>(num_parts));
    std::vector<int64_t> baseValue(static_cast<size_t>(num_parts), 0);
    uint64_t baseMask = 0;
    // Without re-evaluation a threshold counts as a hit of that quality in every record. With it,
    // absent words are rated from the text further down.
    if (!reevaluate)
        for (int k = 0; k < num_parts; k++)
            if (thresholds[k] > 0) {
                baseMask |= 1ULL << k;
                baseValue[k] = static_cast<int64_t>(thresholds[k]) * query->weight(offset + k) * 4096;
            }
    std::vector<Iv*> out;
    uint32_t accStart = heap.front()->next;
    uint64_t mask = 0;
    const uint32_t N = numRecords;

    auto close = [&](uint32_t start, uint32_t end) {
        // For one stretch of records, tries the spans of query words s to e and keeps those that
        // can reach the minimum. A stretch can therefore yield several intervals.
        if ((mask | baseMask) == 0 || start >= end) return;
        std::vector<int64_t> val(static_cast<size_t>(num_parts), 0);
        uint64_t present = mask | baseMask;
        int b = -1;
        for (int k = 0; k < num_parts; k++) {
            if (!(present & (1ULL << k))) continue;
            // The lists hold only the excess over the threshold, so the base value is added. An
            // empty list contributes 0.
            val[k] = lists[k].max() + ((baseMask >> k) & 1 ? baseValue[k] : 0);
            b = k;
        }
        for (int s = 0; b >= 0 && s <= b - min_words + 1; s++) {
            // Spans begin and end at present words; an absent word at either edge would only add
            // query weight.
            if (!(present & (1ULL << s))) continue;
            int count = 0, absent = 0;
            int64_t sum = 0;
            int h = 0;
            for (int e = s; e <= b; e++) {
                bool here = (present >> e) & 1;
                // Counts all absent words of the span, not just adjacent ones. With a gap limit of
                // 3 the fourth absent word ends the growth of the span.
                if (!here && ++absent > max_gap) break;
                // Stops as soon as the words left up to b cannot fill the required number.
                if (count + (b - e + 1) < min_words) break;
                // Absent words add to the query weight too, so gaps lower the rating.
                h += query->weight(offset + e) * 255;
                if (!here) continue;
                count++;
                sum += val[e];
                if (count < min_words) continue;
                int o = static_cast<int>((sum + 2048) >> 12);
                int d = static_cast<int>(((sum + 2047) & 0xFFF) - 2047);
                // Tests one record by its corrected length. It is used to trim both ends of the
                // stretch, like the limits in collect_intervals, but against the weight of this
                // span.
                auto reaches = [&](uint32_t r) {
                    return f(h, o, 255 * std::max(1, d + record_length(r))) >= minimum;
                };
                uint32_t k = start;
                while (k < end && !reaches(k)) k++;
                if (k == end) continue;
                uint32_t last = k;
                for (uint32_t r = end - 1; r > k; r--)
                    if (reaches(r)) {
                        last = r;
                        break;
                    }
                Iv* iv = static_cast<Iv*>(mem.calloc(sizeof(Iv)));
                *iv = {
                    k, last + 1, static_cast<int>(std::min<int64_t>(sum, INT_MAX)), mask, (e + 1) | (s << 16),
                    h};
                out.push_back(iv);
                std::push_heap(out.begin(), out.end(), interval_less);
            }
        }
    };

    while (!heap.empty()) {
        It* it = heap.front();
        uint32_t pos = it->next;
        bool entering = it->inside == 0;
        // As in collect_intervals, the end of the records closes open stretches and stops the
        // sweep.
        if (pos >= N && (entering || pos > N)) {
            if (entering) break;
            pos = N;
        }
        if (pos != accStart) {
            close(accStart, pos);
            accStart = pos;
        }
        ValueList& vl = lists[static_cast<size_t>(it->word)];
        if (entering) {
            vl.insert(it->weight);
            mask |= 1ULL << it->word;
        } else {
            // No running sum is kept here, so the returned change is ignored; close reads the
            // maxima of the lists instead.
            vl.remove(it->weight);
            if (vl.v.empty()) mask &= ~(1ULL << it->word);
        }
        std::pop_heap(heap.begin(), heap.end(), heap_less);
        advance(it);
        std::push_heap(heap.begin(), heap.end(), heap_less);
    }

    // Rating the detection items, best first.
    std::map<std::tuple<int, int, int>, std::vector<unsigned>> collections;
    AceAttach scratch;
    // Rebuilds the query text of the span, stripping trailing blanks from each word and joining
    // them with one.
    auto joined_words = [&](int s, int e) {
        std::string B;
        for (int k = s; k <= e; k++) {
            char* w = graph->get_substring(offset + k, offset + k + 1, &scratch);
            std::string word = w ? w : "";
            while (!word.empty() && word.back() == ' ') word.pop_back();
            B += (k > s ? " " : "") + word;
        }
        return B;
    };
    // All records found for the same span share one edge, which is created on first need. The
    // result may be null, so the callers test it.
    auto edge_for = [&](int s, int e, const char* name) {
        TeraScanGraph::Edge* edge =
            detect_graph->find_edge(offset + s, offset + e + 1, TeraScanGraph::DEFAULT_TAG, 1, 0);
        if (!edge)
            edge = detect_graph->new_edge(offset + s, offset + e + 1, name, TeraScanGraph::DEFAULT_TAG, 1, 0);
        return edge;
    };
    while (!out.empty()) {
        std::pop_heap(out.begin(), out.end(), interval_less);
        Iv* iv = out.back();
        out.pop_back();
        int s = iv->words >> 16, e = (iv->words & 0xFFFF) - 1;
        if (e + 1 < minimum_end) continue;
        int o = (iv->value + 2047) >> 12;
        int d = ((iv->value + 2047) & 0xFFF) - 2047;
        int h = iv->weight;
        // Greatest length still worth rating in this interval. Once a length fails, longer records
        // are skipped, which relies on ratings not rising with length.
        int cap = INT_MAX;
        std::string B;
        for (uint32_t r = iv->start; r < iv->end; r++) {
            int l = d + record_length(r);
            if (l < 1) l = -(d / 2);
            if (l > cap) continue;
            const char* str = nullptr;
            int oo = o;
            if (reevaluate) {
                // An inner record that misses the minimum on its list hits alone is dropped
                // without loading its text. The first and last record always get the full rating.
                bool inner = r != iv->start && r + 1 != iv->end;
                if (inner && f(h, o, 255 * l) < minimum) {
                    cap = l - 1;
                    continue;
                }
                str = records(r, &scratch);
                for (int i = s; i <= e; i++)
                    if (!(iv->mask & (1ULL << i)) && query->weight(offset + i) > 0 && str)
                        oo += query->word_score(offset + i, str, 0, record_length(r));
            }
            int u = f(h, oo, 255 * l);
            if (u > 255) u = 254;
            if (u < minimum) {
                // Lowered only without re-evaluation, where the hit sum is the same for all
                // records. Otherwise a longer record could still gain from words found in its
                // text.
                if (!reevaluate && l < cap) cap = l - 1;
                continue;
            }
            // In this mode just the ids are gathered, grouped by rating and span; the loop at the
            // end makes one candidate of each group.
            if (collection_only) {
                collections[{u, s, e}].push_back(r);
                continue;
            }
            if (!str) str = records(r, &scratch);
            if (!str) continue;
            // Built at most once per interval, and only when a record passes.
            if (B.empty()) B = joined_words(s, e);
            // Has the same "text|matched text" form that create_edge_iterators and
            // add_teaser_words split at the bar.
            std::string text = std::string(*str ? str + 1 : str) + "|" + B;
            TeraScanGraph::Edge* edge = edge_for(s, e, B.c_str());
            if (!edge || !edge->result) continue;
            TeraCand* c = new TeraCand();
            TeraCand::init_single(c, r, edge->result->arena.strdup(text.c_str()));
            edge->add_cand(u, c);
        }
        scratch.free_all();
    }
    for (auto& [key, recs] : collections) {
        auto [u, s, e] = key;
        std::string B = joined_words(s, e);
        std::string text = "<COLLECTION num=" + std::to_string(recs.size()) + " />|" + B;
        TeraScanGraph::Edge* edge = edge_for(s, e, text.c_str());
        if (!edge || !edge->result) continue;
        // The ids are copied into the arena of the edge's result, since the vectors end with this
        // function while the candidate keeps the array.
        unsigned* infos = static_cast<unsigned*>(edge->result->arena.malloc(sizeof(unsigned) * recs.size()));
        std::copy(recs.begin(), recs.end(), infos);
        TeraCand* c = new TeraCand();
        TeraCand::init_list(c, static_cast<int>(recs.size()), infos,
                            edge->result->arena.strdup(text.c_str()));
        c->flags |= TeraCand::FLAG_COLLECTION;
        edge->add_cand(u, c);
        scratch.free_all();
    }
    return 0;
}

int TeraMultiEval::sweep_exact(const std::vector<std::vector<std::pair<const unsigned*, int>>>& lists,
                               uint64_t required, uint64_t wildWords,
                               const std::function<bool(uint32_t, uint32_t, bool)>& run) {
    // Reports the stretches of records in which all required words are present. Every event cuts a
    // stretch, so neighbouring calls to run may have the same coverage. With required == 0,
    // stretches without any word are reported too.
    std::vector<It> its;
    for (size_t j = 0; j < lists.size() && j < 64; j++)
        for (auto [list, count] : lists[j]) {
            if (count < 1) continue;
            It it{};
            it.list = list;
            it.size = count;
            it.next = list[0];
            if (list[0] == 0) {
                // A range-form list with nothing behind the marker holds no records.
                if (count < 2) continue;
                it.ranged = 1;
                it.index = 1;
                it.next = list[1];
            }
            it.word = static_cast<int>(j);
            it.mask = 1ULL << j;
            it.weight = 1;
            it.quality = 1;
            its.push_back(it);
        }
    std::vector<It*> heap;
    // Pointers are taken only after the vector is complete, because push_back could move its
    // elements.
    for (It& it : its) heap.push_back(&it);
    std::make_heap(heap.begin(), heap.end(), heap_less);
    // Number of lists inside per word. If two lists of a word both contain record 10, the count
    // goes to 2, and the word stays covered until both have left.
    std::vector<int> counter(lists.size(), 0);
    uint64_t covered = 0, wild = 0;
    int runs = 0;
    uint32_t f = heap.empty() ? 0 : heap.front()->next;
    while (!heap.empty() && heap.front()->next != 0xFFFFFFFFu) {
        It* it = heap.front();
        uint32_t p = it->next;
        // Events at the same record give an empty stretch, which is not reported. The test comes
        // before the event is applied, so covered describes the records from f to p - 1.
        if (f < p && (covered & required) == required) {
            runs++;
            // A false from run ends the sweep; the stretch that caused it is included in the
            // returned count.
            if (!run(f, p, wild != 0)) break;
        }
        uint64_t bit = 1ULL << it->word;
        if (it->inside == 0) {
            if (counter[it->word]++ == 0) covered |= bit;
        } else if (--counter[it->word] == 0) {
            covered &= ~bit;
        }
        if (wildWords & bit) wild ^= bit;
        std::pop_heap(heap.begin(), heap.end(), heap_less);
        advance(it);
        std::push_heap(heap.begin(), heap.end(), heap_less);
        f = p;
    }
    return runs;
}
