// TeraEdit: the scan of a query split into words. Every run of consecutive
// words j .. k that resembles dictionary entries becomes an edge from node j
// to node k + 1 of a scan graph, so that an entry may match a part of the
// query that crosses word boundaries (a name written as two words).
//
// A split of one token is answered by exact lookup. A longer split needs a
// filtered dictionary: its filter marks, per word, the groups of slots that
// may match a span ending at that word; the strings of those groups are then
// loaded into a reversed re-evaluation block, and one kernel call per block
// and word rates every span that ends at the word, each start word's counter
// being extended by the new word instead of being recomputed.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "tera/edit/edit.h"
#include "tera/edit/edit_impl.h"
#include "tera/edit/filter.h"
#include "tera/edit/kernels_impl.h"
#include "tera/edit/proc.h"
#include "tera/edit/reeval.h"
#include "tera/list/index.h"
#include "tera/result/alias_map.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/result/splitter.h"
#include "tera/text/map.h"
#include "tera/transform/transform.h"

namespace tera_edit_impl {

using tera_kernels::ONES;

// The Levenshtein table of the query rows (a of them) over all n entry
// columns, anchored at both starts, keeping for every row i the vertical
// difference vectors of the last column: h0[i] holds the entries for which
// D[i][n-1] - D[i-1][n-1] is -1, h1[i] those for which it is +1. h2 and h3 are
// the horizontal work rows (n words). Over a reversed table and reversed
// entries, row i then rates the query span of the last i + 1 positions against
// the whole entry: max(i + 1, n) - lev = max(i + 1 - n, 0) + #h0 - #h1 over the
// rows 0 .. i. Returns -a.
template <bool TR>
int levenshtein_rows(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                     uint64_t* h2, uint64_t* h3) {
    uint64_t* mh = h2;
    uint64_t* ph = h3;
    for (int k = 0; k < n; k++) {
        mh[k] = 0;
        ph[k] = ONES;
    }
    int i = 0;
    for (; i + 1 < a; i += 2) {
        const uint64_t* r0 = module[i] + col;
        const uint64_t* r1 = module[i + 1] + col;
        const uint64_t* prev = i > 0 ? module[i - 1] + col : r0;
        uint64_t mv0 = 0, pv0 = ONES, mv1 = 0, pv1 = ONES;
        tera_kernels::edit_pass_pair<TR>(r0, r1, prev, i > 0 ? ONES : 0, 0, n, mh, ph, mv0, pv0, mv1, pv1);
        h0[i] = mv0;
        h1[i] = pv0;
        h0[i + 1] = mv1;
        h1[i + 1] = pv1;
    }
    if (i < a) {
        const uint64_t* r0 = module[i] + col;
        const uint64_t* prev = i > 0 ? module[i - 1] + col : r0;
        uint64_t mv0 = 0, pv0 = ONES;
        tera_kernels::edit_pass_single<TR>(r0, prev, i > 0 ? ONES : 0, n, mh, ph, mv0, pv0);
        h0[i] = mv0;
        h1[i] = pv0;
    }
    return -a;
}

int levenshtein_rows_plain(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                           uint64_t* h2, uint64_t* h3) {
    return levenshtein_rows<false>(col, n, a, module, h0, h1, h2, h3);
}

int levenshtein_rows_transpose(int col, int n, int a, const uint64_t* const* module, uint64_t* h0,
                               uint64_t* h1, uint64_t* h2, uint64_t* h3) {
    return levenshtein_rows<true>(col, n, a, module, h0, h1, h2, h3);
}

// The least words of a text whose scan keeps the bits of the groups it
// loads for the later words (a short text's words mark few groups twice, and
// making the bits costs more than one load).
constexpr int kReuseGroupWords = 16;

// The longest query span, from entry_len up to limit, over which an entry of
// entry_len tokens matched in full still rates at least min_value.
int span_reach(TeraModelFunc model, int entry_len, int limit, int min_value) {
    int span = entry_len;
    while (span < limit && model(span + 1, entry_len, entry_len) >= min_value) span++;
    return span;
}

// The result settings an edge result takes from the graph's option bits.
uint32_t edge_result_flags(const TeraScanGraph* graph) {
    uint32_t flags = 0;
    if (graph->options & TeraScanGraph::ALLOW_COLLECTIONS) flags |= 0x10000;
    if (graph->options & TeraScanGraph::ARTIFICIAL_CANDS) flags |= 0x10;
    return flags;
}

// With the graph's literal-match bit every non-empty candidate text t
// becomes "t|span" and the result says that its texts carry a second part.
void add_span_texts(TeraResult* result, const TeraScanGraph* graph, const char* span) {
    if (!(graph->options & TeraScanGraph::ADD_LITERAL_MATCH)) return;
    const size_t spanLen = span ? std::strlen(span) : 0;
    for (TeraCandGroup* g = result->groups; g; g = g->next) {
        for (TeraCand* c = g->head; c; c = c->next) {
            if (!c->string || !*c->string) continue;
            const size_t len = std::strlen(c->string);
            char* text = static_cast<char*>(result->arena.malloc(static_cast<int64_t>(len + spanLen + 2)));
            if (!text) continue;
            std::memcpy(text, c->string, len);
            text[len] = '|';
            if (spanLen) std::memcpy(text + len + 1, span, spanLen);
            text[len + 1 + spanLen] = '\0';
            c->string = text;
        }
    }
    result->flags |= TeraResult::FLAG_PHONETIC_TEXT;
}

// Merges result into the edge from -> to of the default tag, or makes it that
// edge. The result is taken over in every case. 0; -1 when no edge can be made.
int put_on_edge(TeraScanGraph* graph, int from, int to, TeraResult* result) {
    TeraScanGraph::Edge* edge = graph->find_edge(from, to, TeraScanGraph::DEFAULT_TAG, 0, 0);
    if (edge && edge->result) {
        edge->merge_result(result);
        return 0;
    }
    if (!edge) edge = graph->new_edge(from, to, result->query_text, TeraScanGraph::DEFAULT_TAG, 0, 0);
    if (!edge) {
        delete result;
        return ace_check_failed(__FILE__, __LINE__, "graph->new_edge(from, to)", to, -1);
    }
    edge->replace_result(result);
    return 0;
}

}  // namespace tera_edit_impl

using namespace tera_edit_impl;

// ---------------------------------------------------------------------------

int TeraEdit::scan(TeraScanGraph* graph, int model, int options, const TeraSplitter::Result* split,
                   int orig_weight, AceReporter* rep) const {
    AceTimeSection section("EDIT_SCAN", 0);
    if (!graph) return ace_check_failed(__FILE__, __LINE__, "graph", 0, -1);
    if (!split || split->num_tokens < 1 || split->num_splits < 2 || !split->splits || !split->tokens) {
        if (!(options & DONT_RESOLVE)) graph->state |= TeraScanGraph::STATE_RESOLVED;
        return 0;
    }
    if (graph->init(split, TeraScanGraph::DEFAULT_TAG, 0) < 0)
        return ace_check_failed(__FILE__, __LINE__, "graph->init(split, default_tag)", -1, -1);
    if (numEntry == 0) return 0;

    TeraModelFunc eval = TeraEval::get_model_func(model, 0);
    if (!eval) return ace_check_failed(__FILE__, __LINE__, "(void*)function", model, -1);
    // The word spans of a longer split are found through the filter's
    // per-word marks; a dictionary without a filter has none.
    if (split->num_tokens > 1 && (!filterEdit || filterLog < 1)) {
        AceReporter::printf(rep ? rep : AceReporter::use_default(),
                            "A query of several tokens can only be scanned in a filtered edit structure\n");
        return ace_check_failed(__FILE__, __LINE__, "filterEdit", filterLog, -1);
    }
    if (full_scan(graph, split, eval, options) < 0)
        return ace_check_failed(__FILE__, __LINE__, "full_scan(graph, split, eval, options)", -1, -1);

    // The phonetic pass: every edge's text is recalled phonetically and its
    // candidates blended into the edge, re-rated against their literal texts.
    if (phoneEdit && phoneCoding && orig_weight < 100) {
        AceAttach lat;
        for (int i = 0; i < graph->num_nodes; i++) {
            for (TeraScanGraph::Edge* e = graph->nodes[i].edges; e; e = e->next) {
                if (!e->result || !e->result->query_text) continue;
                lat.free_all();
                char* code = tera_edit_impl::phonetic_code(phoneCoding, e->result->query_text, &lat);
                if (!code) continue;
                std::unique_ptr<TeraResult> phonetic(new TeraResult(
                    code, graph->min_value, graph->num_cands_wanted, graph->max_dist, nullptr));
                int rc = phoneEdit->recall(phonetic.get(), TeraEval::LEVENSHTEIN, model, 0, 0,
                                           options & ~DONT_RESOLVE, orig_weight, rep);
                if (rc < 0)
                    return ace_check_failed(__FILE__, __LINE__,
                                            "phoneEdit->recall(phonetic, LEVENSHTEIN, model)", rc, -1);
                // Unresolved, the candidates would be slots of the
                // sub-dictionary rather than of this one.
                if (!(phonetic->flags & TeraResult::FLAG_RESOLVED)) continue;
                phonetic->expand();
                e->result->add_phonetic(
                    phonetic.get(), orig_weight, [this](unsigned id, AceAttach* arena) -> const char* {
                        return id < numEntry ? get_entry(static_cast<int>(id), arena) : nullptr;
                    });
                if (e->result->query && phonetic->query) {
                    TeraQuery* both =
                        new TeraPhoneticQuery(e->result->query, phonetic->query, orig_weight, phoneCoding);
                    e->result->set_query(both, true);
                }
            }
        }
    }

    // Each candidate stays on the edge where its quality is best.
    graph->dedup(false);

    if (!(options & NO_ALIAS) && aliasMap) {
        TeraAliasMap aliases(aliasMap);
        if (tera_graph_add_alias(
                graph, aliases.get_alias_hook(),
                [this](unsigned id, AceAttach* arena) -> const char* {
                    return id < numEntry ? get_entry(static_cast<int>(id), arena) : nullptr;
                },
                0) < 0)
            return ace_check_failed(__FILE__, __LINE__, "graph->add_alias(aliasMap)", -1, -1);
    }

    if (!(options & DONT_RESOLVE) && infoHandle) {
        if (graph->resolve(infoHandle) < 0)
            return ace_check_failed(__FILE__, __LINE__, "graph->resolve(infoHandle)", -1, -1);
    }
    return 0;
}

int TeraEdit::scan_sep(TeraScanGraph* graph, int model, int options, const char* separators, int orig_weight,
                       AceReporter* rep) const {
    if (!graph) return ace_check_failed(__FILE__, __LINE__, "graph", 0, -1);
    TeraSplitter::Result split;
    if (split.from_string(graph->query ? graph->query : "", static_cast<unsigned>(options) & 0x1f, &mapConfig,
                          separators, nullptr) < 0)
        return ace_check_failed(__FILE__, __LINE__, "split.from_string(graph->query, options, mapConfig)", -1,
                                -1);
    if (split.num_splits < 2) return 0;
    // A word of wildcards alone ("?*?") has nothing the filter could sort
    // out: every group of the dictionary is re-rated for it. Such words are
    // bounded, so that one query cannot hold a scan for seconds.
    int bare = 0;
    for (int w = 0; w + 1 < split.num_splits; w++) {
        const int from = std::max<int>(split.splits[w].token, 0);
        const int to = std::min<int>(split.splits[w + 1].word_end_token, split.token_bytes);
        bool literal = false;
        for (int t = from; t < to && !literal; t++)
            literal = static_cast<unsigned char>(split.tokens[t]) < TERA_MAP_FIRST_GLOB;
        if (to > from && !literal) bare++;
    }
    if (bare > MAX_SCAN_WILDCARD_WORDS) {
        AceReporter::printf(rep ? rep : AceReporter::use_default(),
                            "A scanned query may hold at most %d words of wildcards alone, not %d\n",
                            MAX_SCAN_WILDCARD_WORDS, bare);
        return ace_check_failed(__FILE__, __LINE__, "wildcard words <= MAX_SCAN_WILDCARD_WORDS", bare, -1);
    }
    return scan(graph, model, options, &split, orig_weight, rep);
}

int TeraEdit::full_scan(TeraScanGraph* graph, const TeraSplitter::Result* split, TeraModelFunc model,
                        int options) const {
    if (!graph || !split || !model)
        return ace_check_failed(__FILE__, __LINE__, "graph && split && model", 0, -1);
    const int n = split->num_tokens;
    if (n < 1 || split->num_splits < 2 || !split->splits || !split->tokens || numEntry == 0) return 0;
    const int W = split->num_splits - 1;  // words
    if (graph->num_nodes < split->num_splits)
        return ace_check_failed(__FILE__, __LINE__, "graph->num_nodes >= split->num_splits", graph->num_nodes,
                                -1);

    // One token: the entries equal to it, at quality 255, on the edge 0 -> 1.
    // The scan's own alias pass runs over every edge later.
    if (n == 1) {
        TeraResult* result = new TeraResult(graph->query, 255, graph->num_cands_wanted, 0, nullptr);
        result->flags |= edge_result_flags(graph);
        int rc = exact(result, split->tokens, options | DONT_RESOLVE | NO_ALIAS);
        if (rc < 0) {
            delete result;
            return rc;
        }
        add_span_texts(result, graph, graph->query);
        return put_on_edge(graph, 0, 1, result);
    }

    if (!filterEdit || filterLog < 1 || filterLog > MAX_FILTER_LOG)
        return ace_check_failed(__FILE__, __LINE__, "filterEdit", filterLog, -1);
    if (!stringHandle) return ace_check_failed(__FILE__, __LINE__, "stringHandle", 0, -1);
    if (maxLength < 2 || !lengthSum) return 0;
    if (filterEdit->maxLength < maxLength)
        return ace_check_failed(__FILE__, __LINE__, "filterEdit->maxLength >= maxLength",
                                filterEdit->maxLength, -1);

    // The lengths whose entries can reach the minimum over some span.
    const int min_value = std::max(graph->min_value, 128);
    int len_max = maxLength - 1;
    if (n < maxLength - 1)
        while (len_max > 1 && model(n, std::min(n, len_max), len_max) < min_value) len_max--;
    int shortest = n;
    for (int w = 0; w < W; w++) {
        const int len = split->splits[w + 1].word_end_token - split->splits[w].token;
        if (len < 0 || split->splits[w].token < 0 || split->splits[w + 1].word_end_token > n)
            return ace_check_failed(__FILE__, __LINE__, "word inside the split", w, -1);
        if (len > 0) shortest = std::min(shortest, len);
    }
    int len_min = 1;
    while (len_min < len_max && model(shortest, std::min(shortest, len_min), len_min) < min_value) len_min++;
    int bits = 6;
    while ((1 << bits) <= std::max(maxLength, n)) bits++;

    // The filter's marks of the groups that may match a span ending at each word.
    AceAttach lat;
    uint64_t** wordMarks = static_cast<uint64_t**>(lat.calloc(static_cast<int64_t>(W) * sizeof(uint64_t*)));
    if (!wordMarks) return ace_check_failed(__FILE__, __LINE__, "lat.calloc(wordMarks, words)", W, -1);
    if (filterEdit->scan(bits, options, len_min, len_max, model, min_value, split, wordMarks, &lat) < 0)
        return ace_check_failed(
            __FILE__, __LINE__,
            "filterEdit->scan(bits, options, len_min, len_max, model, min_value, split, marks)", -1, -1);

    // One counter set per start word over the columns of the length range.
    const int firstBlock = lengthSum[len_min - 1] / 64;
    const int lastBlock = (lengthSum[len_max] + 63) / 64;
    const int columns = lastBlock - firstBlock;
    if (columns <= 0) return 0;
    // A counter is only read for spans of at most `touch` positions (the
    // longest span any length can rate at the minimum), so only the start
    // words within that reach of the current word hold one; a counter is
    // handed on to a later start word once the scan has passed its reach.
    int touch = 2;
    for (int L = len_min; L <= len_max; L++) touch = std::max(touch, span_reach(model, L, n, min_value));
    std::vector<std::unique_ptr<TeraProc>> owned;
    std::vector<TeraProc*> spare;
    std::vector<TeraProc*> counters(static_cast<size_t>(W), nullptr);
    int lowest = 0;  // the lowest start word that may hold a counter
    TeraReeval reeval;
    EditTableau core = (options & TRANSPOSE) ? levenshtein_rows_transpose : levenshtein_rows_plain;
    if (reeval.from_query(core, len_max, split->tokens, n, 1) < 0)
        return ace_check_failed(__FILE__, __LINE__, "reeval.from_query(core, len_max, split, n, reversed)", n,
                                -1);
    const int groupSize = 1 << filterLog;
    const int perColumn = 64 >> filterLog;
    int* len_sum_mapped = static_cast<int*>(lat.calloc(static_cast<int64_t>(len_max + 1) * sizeof(int)));
    if (!len_sum_mapped)
        return ace_check_failed(__FILE__, __LINE__, "lat.calloc(len_sum_mapped, len_max + 1)", 0, -1);
    int* marked_blocks =
        static_cast<int*>(lat.malloc(static_cast<int64_t>(columns) * perColumn * sizeof(int)));
    if (!marked_blocks)
        return ace_check_failed(__FILE__, __LINE__,
                                "lat.malloc(marked_blocks, lengthSum[len_max] >> filterLog)", 0, -1);

    const int filterFirst = filterEdit->first_block(len_min);
    // The bits of every group loaded so far, by its filter row: the words of
    // a long text mark many of the same groups, and reading a group walks its
    // stored block from the start. Made on first use; valid for the scan.
    // A short text loads few groups more than once: it reads them each time.
    const bool reuse = W >= kReuseGroupWords;
    AceAttach strings;
    const char* group[64];
    std::vector<TeraReeval::Bits> groupBits;
    std::vector<char> groupMade;
    TeraResult* pending = nullptr;  // an empty result, reused for the next span
    auto fail = [&](const char* what, int value) {
        delete pending;
        return ace_check_failed(__FILE__, __LINE__, what, value, -1);
    };

    AceTimeSection reevalSection("EDIT_REEVAL", 0);
    for (int k = 0; k < W; k++) {
        const int ek = split->splits[k + 1].word_end_token;
        // The columns word k can use: its marked groups, length by length,
        // packed perColumn to a column. A word without marks ends no span.
        int used = 0;
        for (int L = len_min; L <= len_max; L++) {
            const int fb = filterEdit->first_block(L), nb = filterEdit->num_blocks(L);
            int marked = 0;
            for (int b = fb; b < fb + nb; b++) marked += __builtin_popcountll(wordMarks[k][b - filterFirst]);
            used += (marked + perColumn - 1) / perColumn;
        }
        if (used == 0) continue;
        used = std::min(used, columns);

        // The start words whose counters the spans ending at word k may
        // touch get one; those before them give theirs back.
        int low = k;
        while (low > 0 && ek - split->splits[low - 1].token <= touch) low--;
        // Counters of the start words whose spans to word k can still reach
        // the minimum start from zero over the columns in use; the earlier
        // ones are not read for k.
        const int reach = span_reach(model, len_max, ek, min_value);
        int firstStart = k;
        for (int j = k; j >= 0; j--) {
            firstStart = j;
            if (ek - split->splits[j].token >= reach) break;
        }
        low = std::min(low, firstStart);
        for (int j = lowest; j < low; j++)
            if (counters[j]) {
                spare.push_back(counters[j]);
                counters[j] = nullptr;
            }
        lowest = low;
        for (int j = low; j <= k; j++) {
            if (counters[j]) continue;
            if (!spare.empty()) {
                counters[j] = spare.back();
                spare.pop_back();
            } else {
                owned.emplace_back(new TeraProc(bits, columns * 64));
                counters[j] = owned.back().get();
            }
            if (counters[j]->reset(-1) < 0) return fail("counters[j]->reset(-1)", j);
        }
        for (int j = firstStart; j <= k; j++) {
            if (counters[j]->reset(-1) < 0) return fail("counters[j]->reset(-1)", j);
            counters[j]->set_num_entries(used * 64);
            if (counters[j]->fill(0) < 0) return fail("counters[j]->fill(0)", j);
        }

        int c = 0;  // columns used for word k
        for (int L = len_min; L <= len_max; L++) {
            reeval.reset(L);
            const int spanLimit = std::max(2, std::min(ek, span_reach(model, L, ek, min_value)));
            int inColumn = 0;
            const int rc =
                for_each_marked_group(*this, wordMarks[k], filterFirst, L, [&](int s, int slotEnd) {
                    if (c >= used) return fail("c < used", c);
                    marked_blocks[c * perColumn + inColumn] = s;
                    auto read_group = [&]() {
                        const int count = std::min(groupSize, slotEnd - s);
                        std::memset(group, 0, sizeof(group));
                        int got = stringHandle->get_block(static_cast<unsigned>(s), group,
                                                          static_cast<unsigned>(count), &strings);
                        if (got < 0)
                            return fail("stringHandle->get_block(base, strings, block_size, &lat)", got);
                        for (int i = got; i < groupSize; i++) group[i] = nullptr;
                        return 0;
                    };
                    if (!reuse) {
                        if (read_group() < 0) return -1;
                        if (reeval.add_strings(group, groupSize) < 0)
                            return fail("reeval.add_strings(group)", s);
                        strings.free_all();
                    } else {
                        const size_t row = static_cast<size_t>(filterEdit->lengthSum[L - 1]) +
                                           static_cast<size_t>((s - lengthSum[L - 1]) >> filterLog);
                        if (row >= groupMade.size()) {
                            const size_t rows =
                                std::max(row + 1, static_cast<size_t>(filterEdit->lengthSum[len_max]));
                            groupBits.resize(rows);
                            groupMade.resize(rows, 0);
                        }
                        if (!groupMade[row]) {
                            if (read_group() < 0) return -1;
                            // make_bits refuses what add_strings refuses: the same error.
                            if (reeval.make_bits(group, groupSize, &groupBits[row]) < 0)
                                return fail("reeval.add_strings(group)", s);
                            strings.free_all();
                            groupMade[row] = 1;
                        }
                        if (reeval.add_bits(groupBits[row], groupSize) < 0)
                            return fail("reeval.add_bits(group)", s);
                    }
                    if (++inColumn == perColumn) {
                        reeval.merge_alternatives();
                        if (reeval.eval_split(split, counters.data(), c, k + 1, L, spanLimit) < 0)
                            return fail("reeval.eval_split(split, counters, c, k, L, span)", c);
                        reeval.reset(L);
                        c++;
                        inColumn = 0;
                    }
                    return 0;
                });
            if (rc < 0) return -1;
            if (inColumn > 0) {
                reeval.merge_alternatives();
                if (reeval.eval_split(split, counters.data(), c, k + 1, L, spanLimit) < 0)
                    return fail("reeval.eval_split(split, counters, c, k, L, span)", c);
                c++;
            }
            len_sum_mapped[L] = 64 * c;
        }
        if (c == 0) continue;

        // The candidates of every span j .. k.
        for (int j = firstStart; j <= k; j++) {
            const int span = ek - split->splits[j].token;
            if (span < 1) continue;
            if (!pending) {
                pending = new TeraResult(nullptr, graph->min_value, graph->num_cands_wanted, graph->max_dist,
                                         nullptr);
                pending->flags |= edge_result_flags(graph);
            }
            counters[j]->set_num_entries(len_sum_mapped[len_max]);
            if (counters[j]->get_cands(0, len_max, len_sum_mapped, span, model, 0, pending, 0) < 0)
                return fail("counters[j]->get_cands(0, len_max, mapped_sums, span, model)", j);
            if (pending->num_cands() == 0) continue;
            TeraResult* result = pending;
            pending = nullptr;
            char* text = split->get_lit_string(j, k + 1, &result->arena);
            result->query_text = text;
            if (remap_block_ids(result, marked_blocks, filterLog, c * perColumn) < 0) {
                delete result;
                return fail("remap_block_ids(result, marked_blocks, filterLog)", j);
            }
            for (TeraCandGroup* g = result->groups; g; g = g->next)
                for (TeraCand* cand = g->head; cand; cand = cand->next)
                    if (!cand->string && cand->is_unresolved() &&
                        static_cast<unsigned>(cand->count) < numEntry)
                        cand->string = get_entry(cand->count, &result->arena);
            add_span_texts(result, graph, text);
            if (put_on_edge(graph, j, k + 1, result) < 0) return fail("put_on_edge(graph, j, k + 1)", j);
        }
    }
    delete pending;
    return 0;
}
