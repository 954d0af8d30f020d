// TeraMulti: recall, detection, exact record lookup and the query objects of
// record strings.
#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ace/container/huffman.h"
#include "ace/container/id_map.h"
#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "tera/auto/auto.h"
#include "tera/auto/decompose.h"
#include "tera/auto/inst_auto.h"
#include "tera/edit/edit.h"
#include "tera/edit/inst_edit.h"
#include "tera/multi/multi.h"
#include "tera/multi/multi_eval.h"
#include "tera/multi/multi_instant.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/result/splitter.h"
#include "tera/text/map.h"
#include "tera/text/utf8.h"

namespace {

// The option bits a multi-word call passes on to the single-word searches. COMPLETE is not among
// them: it is translated into the prefix mode or into bit 0x1000 where it applies.
constexpr int SUB_OPTIONS = TeraMulti::NO_GLOB | TeraMulti::TRANSPOSE | TeraMulti::SPLIT_AT_UNMAPPED;

}  // namespace

// ---------------------------------------------------------------------------
// Word candidates to record hit lists

int TeraMulti::resolve_word_hits(TeraResult* result, bool fast, void* best_ptr, bool last,
                                 TeraMultiDupRemove* dup_remove) const {
    // Replaces each word candidate by one candidate per word id that carries the word's record
    // list, or its info list when fast is set. The old groups are detached first, so the new
    // candidates can be added to the same result while the old ones are walked, and they are
    // destroyed at the end. Without the needed map the result ends up empty.
    auto* best = static_cast<std::map<std::string, int, std::less<>>*>(best_ptr);
    const AceIdMap* lists = fast ? fastSingle : singleInfo;
    result->low_first();
    TeraCandGroup* groups = result->detach_groups();
    for (TeraCandGroup* g = groups; g; g = g->next) {
        int q = g->quality;
        for (TeraCand* c = g->head; c; c = c->next) {
            if (!c->string || !*c->string) continue;
            if (best) {
                // A text seen before is looked up in place, not copied.
                const std::string_view s(c->string);
                auto it = best->lower_bound(s);
                if (it == best->end() || it->first != s) it = best->emplace_hint(it, std::string(s), q);
                // The map is shared by the edges of one scan and holds the best quality seen for
                // each text. On an edge of the last word a weaker repeat is dropped: a text seen
                // at 200 and met again at 180 is skipped. On other edges the repeat is kept.
                if (q >= it->second)
                    it->second = q;
                else if (last)
                    continue;
            }
            const unsigned* ids;
            int n = c->get_infos(&ids);
            const char* bar = std::strchr(c->string, '|');
            for (int k = 0; k < n && lists; k++) {
                // The result's own arena is passed, so a merged list allocated there lives as long
                // as the candidate that refers to it.
                AceIdValues hits = word_hits(ids[k], fast, &result->arena);
                if (hits.count == 0) continue;
                const char* word = word_string(ids[k], &result->arena);
                if (dup_remove) dup_remove->see(word);
                // The word's text, with the candidate's alternatives after a bar.
                const char* str = nullptr;
                if (bar) {
                    // Everything from the first bar on is kept: a candidate "a|b|c" whose id
                    // stands for the word "x" becomes "x|b|c".
                    std::string text(word);
                    text += bar;
                    str = result->arena.strdup(text.c_str());
                } else {
                    str = result->arena.strdup(word);
                }
                TeraCand* w = new TeraCand();
                // The list {0} means every record and names none. It becomes the single value
                // 0xFFFFFFFF, so that later steps do not read the 0 as a record number.
                if (hits.count == 1 && hits.values[0] == 0)
                    TeraCand::init_single(w, 0xFFFFFFFFu, str);
                else
                    TeraCand::init_list(w, static_cast<int>(hits.count), const_cast<unsigned*>(hits.values),
                                        str);
                result->add(q, w);
            }
        }
    }
    TeraCandGroup::destroy_list(groups);
    return 0;
}

AceIdValues TeraMulti::word_hits(unsigned word, bool fast, AceAttach* arena) const {
    const AceIdMap* lists = fast ? fastSingle : singleInfo;
    // Infos added since the build count for single words; record lists stay
    // the base's (the recall rates the extension's records itself).
    if (fast && extension_active()) {
        // The extension returns the base list and its own additions as one list, using the arena
        // where it needs memory. A negative count or a null pointer is turned into an empty list.
        const unsigned* v = nullptr;
        const int n = instExt->get_fast_single_infos(&v, word, lists, arena);
        return n > 0 && v ? AceIdValues{static_cast<unsigned>(n), v} : AceIdValues{0, nullptr};
    }
    return lists ? lists->get_values(word) : AceIdValues{0, nullptr};
}

int TeraMulti::ext_single_words(TeraResult* result, int mode, int model, int options, int max_edit,
                                int orig_weight, AceReporter* rep) const {
    // Searches the words added since the build and merges them into a result that already holds
    // the base dictionary's candidates. The search runs on a separate result with the same
    // settings, so a failure leaves the caller's candidates as they were. With no active extension
    // or no added words nothing happens and 0 is returned.
    if (!extension_active() || instExt->num_words() == 0) return 0;
    std::unique_ptr<TeraResult> words(TeraResult::copy_settings(result->query_text, result));
    if (TeraAutoInstant* a = instExt->get_auto()) {
        // The instant automaton searches only under an active snapshot.
        if (!a->can_walk()) return 0;
        // Penalty 5 is the one single_recall uses for aliases in the base automaton, so both
        // sources rate alike.
        if (a->recall(words.get(), mode, model, options, max_edit, 5, nullptr, orig_weight) < 0) return -1;
    } else if (TeraInstEdit* e = instExt->get_edit()) {
        if (e->recall(words.get(), mode, model, options & (NO_GLOB | TRANSPOSE), orig_weight, rep) < 0)
            return -1;
    }
    // Word ids of base and extension do not overlap, because extension numbers start after the
    // base's; the merged candidates can therefore be expanded together.
    return TeraMultiExt::merge_result(result, words.get());
}

int TeraMulti::ext_single_scan(TeraScanGraph* graph, const TeraSplitter::Result* split, int options,
                               int max_edit, int orig_weight, AceReporter* rep) const {
    // The counterpart of ext_single_words for a scan graph: it adds the extension's words to the
    // edges of a graph scan_single has already filled. It has to run before multi_resolve, which
    // turns word ids into hit lists.
    if (!extension_active() || instExt->num_words() == 0) return 0;
    const int sub = options & SUB_OPTIONS;
    if (TeraAutoInstant* a = instExt->get_auto()) {
        // An automaton without an active snapshot cannot be searched; this is no error, the graph
        // just keeps the base words.
        if (!a->can_walk()) return 0;
        return a->scan(graph, TeraEval::REDUNDANT, sub | ((options & COMPLETE) ? 0x1000 : 0), max_edit,
                       orig_weight, split) < 0
                   ? -1
                   : 0;
    }
    TeraInstEdit* e = instExt->get_edit();
    return e && e->scan(graph, TeraEval::REDUNDANT, sub, split, orig_weight, rep) < 0 ? -1 : 0;
}

void TeraMulti::collect_word_ids(const TeraScanGraph* graph, std::vector<unsigned>* out) const {
    // Appends the ids as they come, duplicates included; instant_candidates sorts the list and
    // removes them.
    for (int i = 0; i < graph->num_nodes; i++)
        for (const TeraScanGraph::Edge* e = graph->nodes[i].edges; e; e = e->next)
            for (const TeraCandGroup* g = e->result ? e->result->groups : nullptr; g; g = g->next)
                for (const TeraCand* c = g->head; c; c = c->next) {
                    const unsigned* ids;
                    const int n = c->get_infos(&ids);
                    for (int k = 0; k < n; k++) out->push_back(ids[k]);
                }
}

int TeraMulti::instant_candidates(char** words, int num_words, int options, int min_value, int max_edit,
                                  int orig_weight, AceReporter* rep, std::vector<unsigned>* word_ids,
                                  std::vector<unsigned>* records, bool* all) const {
    *all = false;
    // Narrows the appended records to those that hold at least one word similar to a query word.
    // On entry word_ids holds the base words the scan found; similar extension words are added
    // here. The lists of these words then give the record numbers, sorted and without duplicates.
    // If all is set on return, records is empty and does not mean that nothing matched.
    records->clear();
    if (!extension_active() || instExt->num_records() == 0) return 0;
    // The instant automaton searches only under a snapshot: then every
    // appended record is rated.
    if (instExt->get_auto() && instExt->num_words() > 0 && !instExt->get_auto()->can_walk()) {
        *all = true;
        return 0;
    }
    const int sub = options & SUB_OPTIONS;
    for (int w = 0; w < num_words; w++) {
        if (!words[w] || !*words[w]) continue;
        // When completing, just the last query word may be the beginning of a longer word; the
        // others are compared as whole words.
        const bool prefix = (options & COMPLETE) && w == num_words - 1;
        TeraResult found(words[w], min_value, 1000, 255, nullptr);
        if (ext_single_words(&found, prefix ? TeraEval::PREFIX : TeraEval::LEVENSHTEIN, TeraEval::QUERY, sub,
                             max_edit, orig_weight, rep) < 0)
            return -1;
        std::vector<unsigned> ids;
        TeraResult* f = &found;
        for (const TeraCandGroup* g = f->groups; g; g = g->next)
            for (const TeraCand* c = g->head; c; c = c->next) {
                const unsigned* v;
                const int n = c->get_infos(&v);
                for (int k = 0; k < n; k++) word_ids->push_back(v[k]);
            }
    }
    std::sort(word_ids->begin(), word_ids->end());
    word_ids->erase(std::unique(word_ids->begin(), word_ids->end()), word_ids->end());
    AceAttach scratch;
    const unsigned first = instExt->first_record(), last = first + instExt->num_records();
    for (unsigned id : *word_ids) {
        const unsigned* v = nullptr;
        // The list mixes base and appended values, and the range test keeps the appended ones.
        // With first 20, two appended records and the list {0, 4, 9, 20, 21}, the values 20 and 21
        // are kept; 21 is merely the end of a range, and rating decides about it.
        const int n = instExt->get_single_infos(&v, id, singleInfo, &scratch);
        // Base values lie below the first appended record (a range end may
        // equal it: rating one record too many is harmless).
        for (int k = 0; k < n; k++)
            if (v[k] >= first && v[k] < last) records->push_back(v[k]);
        // v may point into scratch, so the memory is given back after the numbers have been
        // copied, once for each word.
        scratch.free_all();
    }
    std::sort(records->begin(), records->end());
    records->erase(std::unique(records->begin(), records->end()), records->end());
    return 0;
}

int TeraMulti::multi_resolve(TeraScanGraph* graph, int opts, bool fast, TeraMultiDupRemove* dup_remove,
                             AceReporter* rep) const {
    // One map for the whole graph, so a text on the last word's edges is compared with its quality
    // on earlier edges too.
    std::map<std::string, int, std::less<>> best;
    for (int i = 0; i < graph->num_nodes; i++)
        for (TeraScanGraph::Edge* e = graph->nodes[i].edges; e; e = e->next) {
            if (!e->result) continue;
            e->kind |= 2;
            // Edges that leave the next-to-last node belong to the last word, the one being
            // completed.
            bool last = (opts & COMPLETE) && i == graph->num_nodes - 2;
            resolve_word_hits(e->result, fast, &best, last, dup_remove);
        }
    // A second pass, after all edges are expanded: compound candidates already carry hit lists,
    // and resolve_word_hits would read those as word ids. Just edges that span a single word are
    // tried as compounds.
    if (opts & DECOMPOSE)
        for (int i = 0; i < graph->num_nodes; i++)
            for (TeraScanGraph::Edge* e = graph->nodes[i].edges; e; e = e->next)
                if (e->result && e->target == i + 1 && decompose(e->result, fast, rep) < 0)
                    return ace_check_failed(__FILE__, __LINE__, "decompose(edge->result, fast, rep)", i, -1);
    return 0;
}

// ---------------------------------------------------------------------------
// Compound decomposition

namespace {

// The records (or infos) of a hit list as half-open ranges; a range list's
// end -1 stands for no end.
void hit_ranges(const AceIdValues& v, std::vector<std::pair<uint64_t, uint64_t>>* out) {
    // Brings both forms of a list to one shape. {0, 4, 9} becomes the range [4, 9), while {3, 7}
    // becomes [3, 4) and [7, 8). Sixty-four bits are used so that an open end lies above every
    // 32-bit number and value + 1 cannot overflow.
    out->clear();
    if (v.count == 0) return;
    if (v.values[0] == 0) {
        for (unsigned k = 1; k + 1 < v.count; k += 2) {
            uint64_t e = v.values[k + 1] == 0xFFFFFFFFu ? UINT64_MAX : v.values[k + 1];
            if (e > v.values[k]) out->push_back({v.values[k], e});
        }
        return;
    }
    for (unsigned k = 0; k < v.count; k++) out->push_back({v.values[k], uint64_t(v.values[k]) + 1});
}

}  // namespace

int TeraMulti::intersect_hits(const AceIdValues& a, const AceIdValues& b, std::vector<unsigned>* out) {
    // Walks both sorted range lists side by side and collects the overlaps. {0, 4, 9} with {3, 5,
    // 8, 12} gives {5, 8}; two range lists such as {0, 4, 9} and {0, 6, 20} give {0, 6, 9}. The
    // return value is the length of the list, not the number of records: 2 and 3 here.
    out->clear();
    std::vector<std::pair<uint64_t, uint64_t>> ra, rb;
    hit_ranges(a, &ra);
    hit_ranges(b, &rb);
    const bool ranged = a.count && b.count && a.values[0] == 0 && b.values[0] == 0;
    size_t i = 0, j = 0;
    while (i < ra.size() && j < rb.size()) {
        uint64_t s = std::max(ra[i].first, rb[j].first), e = std::min(ra[i].second, rb[j].second);
        if (s < e) {
            if (ranged) {
                // The leading 0 marks the output as a range list. It is written with the first
                // overlap, so an empty intersection stays an empty list.
                if (out->empty()) out->push_back(0);
                out->push_back(static_cast<unsigned>(s));
                out->push_back(e == UINT64_MAX ? 0xFFFFFFFFu : static_cast<unsigned>(e));
            } else {
                // At least one side names single records here, so an overlap is one number wide;
                // an open end on the other side cannot make this loop run on.
                for (uint64_t r = s; r < e; r++) out->push_back(static_cast<unsigned>(r));
            }
        }
        // The range that ends first cannot overlap anything further on the other side, so that
        // side moves on.
        if (ra[i].second < rb[j].second)
            i++;
        else
            j++;
    }
    return static_cast<int>(out->size());
}

int TeraMulti::combine_pair(const TeraCand* left, const TeraCand* right, int quality, TeraResult* result,
                            bool fast) const {
    // Joins two parts of a compound: for each pair of word ids the hit lists are intersected, and
    // a non-empty intersection becomes one candidate named "left#right". Returns how many were
    // added.
    const AceIdMap* lists = fast ? fastSingle : singleInfo;
    if (!lists) return 0;
    const unsigned *lv, *rv;
    int ln = left->get_infos(&lv), rn = right->get_infos(&rv);
    if (left->has_no_usable_info() || right->has_no_usable_info()) return 0;
    const bool same = ln > 0 && rn > 0 && lv[0] == rv[0];
    const char* ls = left->string ? (*left->string ? left->string : "-BLANK-") : "%%%UNDEF%%%";
    const char* rs = right->string ? (*right->string ? right->string : "-BLANK-") : "%%%UNDEF%%%";
    std::string name = std::string(ls) + "#" + rs;
    std::vector<unsigned> hits;
    int added = 0;
    for (int i = 0; i < ln; i++)
        for (int j = 0; j < rn; j++) {
            // When both sides start with the same word id, a pair and its mirror image would give
            // the same hits. Keeping j below i leaves one of the two and drops a word paired with
            // itself: for {5, 8, 9} on both sides the pairs are 8 with 5, 9 with 5 and 9 with 8.
            if (same && j >= i) continue;
            int n = intersect_hits(lists->get_values(lv[i]), lists->get_values(rv[j]), &hits);
            if (n == 0) continue;
            // The pairs share one quality, so once it is refused the remaining ones need not be
            // tried.
            if (!result->accept_quality(quality)) return added;
            // hits is reused for the next pair, so the candidate gets its own copy in the result's
            // arena.
            unsigned* copy = static_cast<unsigned*>(result->arena.malloc(sizeof(unsigned) * hits.size()));
            std::memcpy(copy, hits.data(), sizeof(unsigned) * hits.size());
            TeraCand* c = new TeraCand();
            TeraCand::init_list(c, n, copy, result->arena.strdup(name.c_str()));
            result->add(quality, c);
            added++;
        }
    return added;
}

int TeraMulti::decompose(TeraResult* result, bool fast, AceReporter* rep) const {
    if (!result || !result->query_text || !*result->query_text || !mapConfig) return 0;
    if (!(fast ? fastSingle : singleInfo)) return 0;
    // The same minimum length holds for both parts, and it is at least 1 so that neither part can
    // be empty.
    const int part = std::max(1, minAdd);
    // The side candidates carry word ids as infos.
    TeraDecompose::Recall recall = [&](TeraResult* r, TeraDecompose::Direction d, int model) -> int {
        // The left part is searched with EXTEND and the right part with CLOSE, each in the base's
        // single-word dictionary.
        int mode = d == TeraDecompose::LEFT ? TeraEval::EXTEND : TeraEval::CLOSE;
        if (autoStruct) {
            // The automaton is first run without resolving; the separate resolve call then puts in
            // the word ids that combine_pair looks up.
            if (autoStruct->recall(r, mode, model, DONT_RESOLVE, 3, 0, nullptr, 100) < 0) return -1;
            return autoStruct->resolve(r) < 0 ? -1 : 0;
        }
        return editStruct ? editStruct->recall(r, mode, model, 0, 0, 0, 100, rep) : -1;
    };
    TeraDecompose::Combine combine = [&](const TeraCand* l, const TeraCand* r, int q, TeraResult* out) {
        return combine_pair(l, r, q, out, fast);
    };
    TeraDecompose::decompose(result, part, part, TeraEval::MAXIMUM, mapConfig, recall, combine);
    return 0;
}

int TeraMulti::scan_single(TeraScanGraph* graph, const TeraSplitter::Result* split, int opts,
                           AceReporter* rep, int s_minval, int s_maxedit, int orig_weight) const {
    AceTimeSection section("SCAN_SINGLE", 0);
    // Fills the edges of the graph with word candidates from the base dictionary, automaton or
    // edit form. Words of the extension are not searched here; single_detect adds them with
    // ext_single_scan, and the record searches handle them through instant_candidates or
    // detect_records.
    int s_model = (opts & EXACT) ? TeraEval::MAXIMUM : TeraEval::REDUNDANT;
    int sub = opts & SUB_OPTIONS;
    if (autoStruct) {
        // The automaton completes the last word itself; its scan adds the
        // aliases (penalty 0) and resolves the candidates to word ids.
        if (opts & COMPLETE) sub |= 0x1000;
        if (autoStruct->scan(graph, s_model, sub, s_maxedit, orig_weight, split) < 0)
            return ace_check_failed(
                __FILE__, __LINE__,
                "autoStruct->scan(graph, s_model, sub_options, s_maxedit, orig_weight, split)", -1, -1);
        return 0;
    }
    if (!editStruct) return ace_check_failed(__FILE__, __LINE__, "editStruct", 0, -1);
    // The scan adds the aliases and resolves the candidates to word ids.
    if (editStruct->scan(graph, s_model, sub, split, orig_weight, rep) < 0)
        return ace_check_failed(__FILE__, __LINE__,
                                "editStruct->scan(graph, s_model, sub_options, split, orig_weight,rep)", -1,
                                -1);
    // The edit dictionary's scan does not complete words, so the last word is searched a second
    // time as a prefix and the finds are merged into its edge. At least two nodes are needed for
    // that edge to exist.
    if ((opts & COMPLETE) && graph->num_nodes >= 2) {
        int from = graph->num_nodes - 2, to = graph->num_nodes - 1;
        AceAttach a;
        char* last_word = split->get_lit_string(split->num_splits - 2, split->num_splits - 1, &a);
        std::string lw = TeraMulti::normalise_blanks(last_word);
        TeraScanGraph::Edge* e = graph->find_edge(from, to, TeraScanGraph::DEFAULT_TAG, 0, 0);
        // The scan may have left no edge for the last word; one is made so that prefix finds have
        // a place to go.
        if (!e) e = graph->new_edge(from, to, lw.c_str(), TeraScanGraph::DEFAULT_TAG, 0, 0);
        if (e && e->result) {
            TeraResult* s_result = TeraResult::copy_settings(lw.c_str(), e->result);
            if (editStruct->recall(s_result, TeraEval::PREFIX, TeraEval::SHORT, 0, 0, sub, orig_weight, rep) <
                0) {
                // On failure the temporary result is deleted here. Otherwise it is handed to
                // merge_result and not touched again.
                delete s_result;
                return ace_check_failed(
                    __FILE__, __LINE__,
                    "editStruct->recall(&s_result, TeraEval::PREFIX, TeraEval::SHORT, 0, 0, "
                    "options, orig_weight, rep)",
                    -1, -1);
            }
            e->merge_result(s_result);
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Final steps

int TeraMulti::resolve_final(TeraResult* result) const {
    AceTimeSection section("MULTI_RESOLVE", 0);
    // Turns record numbers into the infos of the info map. An index built without that map keeps
    // the record numbers as its answer.
    if (!infoHandle) return 0;
    // With the extension on, base records may carry infos added since the
    // build and extension records carry only such infos.
    if (extension_active()) return instExt->resolve_records(result, infoHandle) < 0 ? -1 : 0;
    return result->resolve(infoHandle, nullptr) < 0 ? -1 : 0;
}

int TeraMulti::dedup_final(TeraResult* result) const {
    // Joins candidates with equal text within a quality group; equal texts of different quality
    // stay apart. The counters are renewed afterwards because the merging removes candidates, and
    // compressing follows that. The callers skip this step for an index built with UNIQUIFY.
    result->high_first();
    for (TeraCandGroup* g = result->groups; g; g = g->next) g->merge_equal_strings(result);
    result->recount_all();
    if (result->flags & TeraResult::FLAG_COMPRESS_MODE) result->compress();
    return 0;
}

// ---------------------------------------------------------------------------
// Recall

int TeraMulti::recall(TeraResult* result, int opts, int eval_model, AceReporter* rep, int single_min_qual,
                      int single_max_edit, int orig_weight, const char* comp_markers) const {
    if (!result) return -1;
    if (opts & SINGLE) {
        int mode = (opts & COMPLETE) ? TeraEval::PREFIX
                   : (opts & EXACT)  ? TeraEval::EXACT
                                     : TeraEval::LEVENSHTEIN;
        return single_recall(result, opts, mode, eval_model, 3, orig_weight, rep);
    }
    std::string q = TeraMulti::normalise_blanks(result->query_text);
    // The caller's text is replaced by a normalised copy in the result's arena, so the query text
    // remains valid for as long as the result does.
    result->query_text = result->arena.strdup(q.c_str());
    AceTimeSection section("MULTI_RECALL", 0);
    result->flags |= TeraResult::FLAG_COMPRESS_MODE;
    // In 64 bits: a minimum near INT_MIN does not overflow.
    int s_minval = single_min_qual < 0
                       ? int(std::max<int64_t>(int64_t(result->min_value) - 15, INT32_MIN))
                       : single_min_qual;
    if (q.empty()) return 0;
    if (!editStruct && !autoStruct)
        return ace_check_failed(__FILE__, __LINE__, "single-word dictionary", 0, -1);
    TeraScanGraph graph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, q.c_str(), s_minval,
                        result->num_cands_wanted, 255, 0);
    TeraSplitter::Result split;
    if (split.from_string(q.c_str(), static_cast<unsigned>(opts & 0x1F), mapConfig, addSeps, comp_markers) <
        0)
        return ace_check_failed(__FILE__, __LINE__, "split.from_string(query)", -1, -1);
    // Fewer than two split points enclose no word, so there is nothing to search and the result
    // stays empty.
    if (split.num_splits < 2) return 0;
    char** words_arr = nullptr;
    int nw = split.get_words(&words_arr, &result->arena);
    if (nw < 0) return ace_check_failed(__FILE__, __LINE__, "split.get_words(&words, final_result)", nw, -1);
    MultiQuery* mquery = new MultiQuery(opts, eval_model, ' ', mapConfig);
    if (mquery->set_words(nw, words_arr) < 0) {
        // The result does not hold the query yet, so this path has to release it. After set_query
        // the later error paths leave it to the result.
        mquery->release();
        return -1;
    }
    result->set_query(mquery, true);
    if (scan_single(&graph, &split, opts, rep, s_minval, single_max_edit, orig_weight) < 0)
        return ace_check_failed(
            __FILE__, __LINE__,
            "scan_single(&scan_graph, &split, options, rep, s_minval, s_maxedit, orig_weight)", -1, -1);
    // Runs before multi_resolve, while the edges still carry word ids and not record lists.
    if (!(opts & NO_TEASER)) mquery->add_teaser_words(&graph, word_string_hook());
    // The words the dictionary found, before they become record lists: the
    // records appended since the build that hold one of them are rated below.
    std::vector<unsigned> found_words;
    if (extension_active()) collect_word_ids(&graph, &found_words);
    TeraMultiDupRemove dup_remove;
    multi_resolve(&graph, opts, false, &dup_remove, rep);
    TeraMultiEval eval_obj(&graph, mquery, tokenLengths, static_cast<unsigned>(numRecords), get_max_line(),
                           get_string_hook(), (opts & REEVALUATE) != 0, &dup_remove);
    // Rates the base records first. The appended ones are added to the same result afterwards, so
    // both compete under the same query and limits.
    if (eval_obj.evaluate(result, rep) < 0)
        return ace_check_failed(__FILE__, __LINE__, "eval_obj.evaluate(final_result, rep)", -1, -1);
    if (extension_active()) {
        std::vector<unsigned> records;
        bool all = false;
        if (instant_candidates(words_arr, nw, opts, s_minval, single_max_edit, orig_weight, rep, &found_words,
                               &records, &all) < 0 ||
            instExt->rate_records(result, mquery, all ? nullptr : &records) < 0)
            return ace_check_failed(__FILE__, __LINE__, "instExt->rate_records(final_result, mquery)", -1,
                                    -1);
    }
    // With DONT_RESOLVE the candidates keep their record numbers. Joining equal texts is skipped
    // as well, as it belongs to the resolved form.
    if (!(opts & DONT_RESOLVE)) {
        if (resolve_final(result) < 0) return -1;
        if (!(options & UNIQUIFY)) dedup_final(result);
    }
    return 0;
}

int TeraMulti::single_recall(TeraResult* result, int opts, int eval_mode, int eval_model, int single_max_edit,
                             int orig_weight, AceReporter* rep) const {
    AceTimeSection section("TERA_MULTI_RECALL_SINGLE", 0);
    if (!result) return -1;
    result->flags |= TeraResult::FLAG_COMPRESS_MODE;
    if (!result->query_text || !mapConfig || mapConfig->tok_len(result->query_text, opts & NO_GLOB) <= 0)
        return 0;
    int sub = opts & SUB_OPTIONS;
    if (autoStruct) {
        // Aliases at penalty 5, then the word ids.
        if (eval_mode == TeraEval::PREFIX) sub |= 0x1000;
        if (autoStruct->recall(result, eval_mode, eval_model, sub, single_max_edit, 5, nullptr, orig_weight) <
            0)
            return ace_check_failed(__FILE__, __LINE__,
                                    "autoStruct->recall(final_result, mode, model, sub_options, s_maxedit, "
                                    "0, nullptr, orig_weight)",
                                    -1, -1);
    } else if (!editStruct) {
        return ace_check_failed(__FILE__, __LINE__, "editStruct", 0, -1);
    } else if (editStruct->recall(result, eval_mode, eval_model, 0, 0, sub, orig_weight, rep) < 0) {
        return ace_check_failed(
            __FILE__, __LINE__,
            "editStruct->recall(final_result, mode, model, 0, 0, sub_options, orig_weight, rep)", -1, -1);
    }
    // The extension's words join while the candidates still carry word ids, so the steps below
    // treat base and added words alike.
    if (ext_single_words(result, eval_mode, eval_model, sub, single_max_edit, orig_weight, rep) < 0)
        return ace_check_failed(__FILE__, __LINE__, "ext_single_words(final_result, mode, model)", -1, -1);
    if (result->query) {
        result->query->release();
        result->query = nullptr;
    }
    if (opts & SINGLE_COUNT_INFO) {
        for (TeraCandGroup* g = result->groups; g; g = g->next) {
            std::vector<TeraCand*> counts;
            for (TeraCand* c = g->head; c; c = c->next) {
                const unsigned* ids;
                int n = c->get_infos(&ids);
                // Counts the records of each word. A range list adds the width of its ranges, with
                // an open end cut to the number of base records: {0, 4, 9} counts 5. Other lists
                // add their length.
                int64_t records = 0;
                for (int k = 0; k < n && singleInfo; k++) {
                    AceIdValues h = singleInfo->get_values(ids[k]);
                    if (h.count && h.values[0] == 0) {
                        for (unsigned i = 1; i + 1 < h.count; i += 2)
                            records +=
                                std::min<uint64_t>(h.values[i + 1], static_cast<uint64_t>(numRecords)) -
                                h.values[i];
                    } else {
                        records += h.count;
                    }
                }
                TeraCand* cc = new TeraCand();
                TeraCand::init_single(cc, static_cast<unsigned>(records), c->string);
                cc->flags |= TeraCand::FLAG_LIST;
                // Collected first and pushed after the walk, because pushing here would change the
                // list being walked.
                counts.push_back(cc);
            }
            for (TeraCand* cc : counts) g->push(cc);
        }
        result->recount_all();
    } else if (!fastSingle) {
        // Without fast lists there are no infos for single words. The word ids are cleared so that
        // a caller does not take them for infos.
        for (TeraCandGroup* g = result->groups; g; g = g->next)
            for (TeraCand* c = g->head; c; c = c->next) c->set_infos(0, nullptr);
    } else {
        resolve_word_hits(result, true, nullptr, false, nullptr);
        // Compound pairs carry infos already: they join after the expansion.
        if ((opts & DECOMPOSE) && decompose(result, true, rep) < 0)
            return ace_check_failed(__FILE__, __LINE__, "decompose(final_result, true, rep)", -1, -1);
        // The candidates already carry infos from the fast lists, so the result is marked as
        // resolved and no record lookup may follow.
        result->flags |= TeraResult::FLAG_ARTIFICIAL | TeraResult::FLAG_RESOLVED;
    }
    if ((result->flags & TeraResult::FLAG_COMPRESS_MODE) && !(result->flags & TeraResult::FLAG_COLLECTIONS))
        result->compress();
    return 0;
}

// ---------------------------------------------------------------------------
// Detection

int TeraMulti::multi_detect(TeraScanGraph* graph, int opts, int det_model, AceReporter* rep,
                            int single_min_qual, int single_max_edit, int orig_weight,
                            const char* comp_markers) const {
    AceTimeSection section("MULTI_DETECT", 0);
    if (!graph) return -1;
    int s_minval = single_min_qual < 0 ? graph->min_value - 15 : single_min_qual;
    if (!graph->query || !*graph->query) return 0;
    if (!editStruct && !autoStruct)
        return ace_check_failed(__FILE__, __LINE__, "single-word dictionary", 0, -1);
    // Words are searched in a graph of their own with the lower word minimum; the caller's graph
    // receives just the rated records.
    TeraScanGraph scan(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, graph->query, s_minval,
                       graph->num_cands_wanted, 255, 0);
    TeraSplitter::Result split;
    if (split.from_string(graph->query, static_cast<unsigned>(opts & 0x1F), mapConfig, addSeps,
                          comp_markers) < 0)
        return ace_check_failed(__FILE__, __LINE__, "split.from_string(text)", -1, -1);
    if (split.num_splits < 2) return 0;
    char** words_arr = nullptr;
    int num_words = split.get_words(&words_arr, &graph->mem);
    if (num_words < 0)
        return ace_check_failed(__FILE__, __LINE__, "num_words = split.get_words(&words, graph)", -1, -1);
    MultiQuery* mquery = new MultiQuery(opts, det_model, ' ', mapConfig);
    // Gives up this method's reference on each way out. It is declared before eval_obj, which uses
    // the query, so that object is destroyed before the release.
    struct Release {
        MultiQuery* q;
        ~Release() { q->release(); }
    } release{mquery};
    if (mquery->set_words(num_words, words_arr) < 0)
        return ace_check_failed(__FILE__, __LINE__, "mquery->set_words(num_words,words)", -1, -1);
    if (scan_single(&scan, &split, opts, rep, s_minval, single_max_edit, orig_weight) < 0)
        return ace_check_failed(
            __FILE__, __LINE__,
            "scan_single(&scan_graph, &split, options, rep, s_minval, s_maxedit, orig_weight)", -1, -1);
    if (!(opts & NO_TEASER)) mquery->add_teaser_words(&scan, word_string_hook());
    TeraMultiDupRemove dup_remove;
    multi_resolve(&scan, opts, false, &dup_remove, rep);
    // Prepares the caller's graph with the nodes of the split. This has to come before
    // evaluate_detect and detect_records, which both write their finds into it.
    if (graph->init(&split, TeraScanGraph::DEFAULT_TAG, 1) < 0)
        return ace_check_failed(__FILE__, __LINE__, "graph->init(&split, default_tag, 1)", -1, -1);
    TeraMultiEval eval_obj(&scan, mquery, tokenLengths, static_cast<unsigned>(numRecords), get_max_line(),
                           get_string_hook(), (opts & REEVALUATE) != 0, &dup_remove);
    if (eval_obj.evaluate_detect(graph) < 0)
        return ace_check_failed(__FILE__, __LINE__, "eval_obj.evaluate_detect(graph)", -1, -1);
    if (extension_active()) {
        // Runs up to the longest record (in keys) rate the records appended
        // since the build.
        const int span = std::max(1, std::min(num_words, std::max(maxWords, instExt->get_max_words())));
        // Builds a query for one run of words. If the words cannot be set the query is released
        // and null is returned, so no half-made query gets out.
        auto make_query = [&](int n, char** w) -> TeraQuery* {
            MultiQuery* q = new MultiQuery(opts, det_model, ' ', mapConfig);
            if (q->set_words(n, w) < 0) {
                q->release();
                return nullptr;
            }
            return q;
        };
        if (instExt->detect_records(graph, words_arr, num_words, span, make_query) < 0)
            return ace_check_failed(__FILE__, __LINE__, "instExt->detect_records(graph, words, num_words)",
                                    -1, -1);
        // One call covers base and appended records in the graph, so the plain resolve below is
        // not reached with the extension on.
        if (infoHandle && instExt->resolve_records(graph, infoHandle) < 0)
            return ace_check_failed(__FILE__, __LINE__, "resolve_graph(graph)", -1, -1);
        return 0;
    }
    if (infoHandle && graph->resolve(infoHandle) < 0)
        return ace_check_failed(__FILE__, __LINE__, "resolve_graph(graph)", -1, -1);
    return 0;
}

int TeraMulti::single_detect(TeraScanGraph* graph, int opts, int single_max_edit, int orig_weight,
                             const char* comp_markers, AceReporter* rep) const {
    AceTimeSection section("TERA_SINGLE_DETECT", 0);
    if (!graph || !graph->query || !mapConfig || mapConfig->tok_len(graph->query, opts & NO_GLOB) <= 0)
        return 0;
    TeraSplitter::Result split;
    if (split.from_string(graph->query, static_cast<unsigned>(opts & 0x1F), mapConfig, addSeps,
                          comp_markers) < 0)
        return ace_check_failed(__FILE__, __LINE__, "split.from_string(text)", -1, -1);
    // The order matters: base words, then extension words, then the expansion. multi_resolve runs
    // with fast set, so words get their infos directly and no record is looked up or rated.
    if (scan_single(graph, &split, opts, rep, -1, single_max_edit, orig_weight) < 0)
        return ace_check_failed(__FILE__, __LINE__,
                                "scan_single(graph, &split, options, rep, -1, s_maxedit, orig_weight)", -1,
                                -1);
    if (ext_single_scan(graph, &split, opts, single_max_edit, orig_weight, rep) < 0)
        return ace_check_failed(__FILE__, __LINE__, "ext_single_scan(graph, &split, options)", -1, -1);
    if (multi_resolve(graph, opts, true, nullptr, rep) < 0)
        return ace_check_failed(__FILE__, __LINE__, "multi_resolve(graph, options, true,nullptr, rep)", -1,
                                -1);
    return 0;
}

// ---------------------------------------------------------------------------
// Exact record lookup

TeraResult* TeraMulti::exact_recall(const char* query, int opts, AceReporter* rep) const {
    std::string q = TeraMulti::normalise_blanks(query);
    // Minimum 254, distance 1: records found through a wildcard word are rated
    // 254 and must be accepted as well.
    TeraResult* result = new TeraResult(q.c_str(), 254, 1, 1, new MultiEqualQuery(q.c_str(), mapConfig));
    if ((!editStruct && !autoStruct) || !mapConfig) return result;
    // False means that a word lookup failed; the result is then returned as it is. A base without
    // a match gives true, so the appended records are still rated.
    if (!exact_base(result, q, opts, rep)) return result;
    if (extension_active()) instExt->rate_records(result, result->query);
    if (!(opts & DONT_RESOLVE)) {
        resolve_final(result);
        if (!(options & UNIQUIFY)) dedup_final(result);
    }
    return result;
}

bool TeraMulti::exact_base(TeraResult* result, const std::string& q, int opts, AceReporter* rep) const {
    // Looks up each word exactly, combines the record lists to find the few records worth reading,
    // and compares those as a whole with the query. The lists just narrow the choice; the final
    // comparison decides, including the order of the words.
    std::vector<std::string> words_v;
    split_words(q, sepChar, &words_v, MAX_RECORD_WORDS);
    const int noGlob = opts & NO_GLOB;
    std::vector<std::unique_ptr<TeraResult>> wordResults(words_v.size());
    for (size_t w = 0; w < words_v.size(); w++) {
        // A word without any token is not looked up; its entry stays null and does not narrow the
        // search.
        if (mapConfig->tok_len(words_v[w].c_str(), 1) <= 0) continue;
        wordResults[w].reset(new TeraResult(words_v[w].c_str(), 255, 1, 0, nullptr));
        int rc = autoStruct ? autoStruct->exact(wordResults[w].get(), 0)
                            : editStruct->recall(wordResults[w].get(), TeraEval::WILDCARD, TeraEval::QUERY, 0,
                                                 0, noGlob, 100, rep);
        if (rc < 0) return false;
        resolve_word_hits(wordResults[w].get(), false, nullptr, false, nullptr);
    }
    std::string joined;
    for (size_t w = 0; w < words_v.size(); w++) joined += (w ? std::string(1, sepChar) : "") + words_v[w];

    // Only the lowest quality group of every word result; 254 marks a word
    // found by wildcard.
    std::vector<std::vector<std::pair<const unsigned*, int>>> lists(words_v.size());
    uint64_t required = 0, wildWords = 0;
    // The words are tracked as bits of a 64-bit mask. Words beyond the 64th do not narrow the
    // search, but the comparison of the full text still checks them.
    for (size_t w = 0; w < words_v.size() && w < 64; w++) {
        TeraResult* wr = wordResults[w].get();
        if (!wr) continue;
        wr->low_first();
        TeraCandGroup* g = wr->groups;
        while (g && g->count == 0) g = g->next;
        // A word the base does not know rules out every base record. The answer is still true,
        // because an appended record may hold that word.
        if (!g) return true;
        // The edit dictionary rates wildcard matches 255: a word holding glob
        // tokens counts as a wildcard word too.
        bool glob = false;
        if (!noGlob) {
            AceAttach a;
            const unsigned char* t =
                reinterpret_cast<const unsigned char*>(mapConfig->map_string(words_v[w].c_str(), 0, &a));
            for (; t && *t; t++) glob = glob || *t >= TERA_MAP_FIRST_GLOB;
        }
        if (g->quality == 254 || glob) wildWords |= 1ULL << w;
        bool unrestricted = false;
        for (TeraCand* c = g->head; c; c = c->next) {
            const unsigned* v;
            int n = c->get_infos(&v);
            // A missing list or one that stands for every record cannot narrow the search. One
            // such candidate is enough to take the word out of the required ones, even if other
            // candidates name records.
            if (n == 0 || c->has_no_usable_info() || (n == 1 && v[0] == 0)) {
                unrestricted = true;
                continue;
            }
            lists[w].push_back({v, n});
        }
        if (!lists[w].empty() && !unrestricted) required |= 1ULL << w;
    }
    if (required == 0) return true;
    // The length of the words joined by single separators. It is compared with the stored length
    // of a record, which sorts out most candidates before the costlier decoding.
    const int d = mapConfig->tok_len(joined.c_str(), noGlob);
    const int nwords = static_cast<int>(words_v.size());
    AceAttach scratch;
    // The text is read from the second character on, so there is room for the longest line, the
    // character before it and the closing zero.
    std::vector<char> buffer(static_cast<size_t>(maxLine) + 2);
    TeraMultiEval::sweep_exact(lists, required, wildWords, [&](uint32_t from, uint32_t to, bool wild) {
        for (uint32_t r = from; r < to && r < static_cast<uint32_t>(numRecords); r++) {
            // Number 0 is no record: in the lists it marks ranges or stands for every record.
            if (r == 0 || tokenLengths[r] != d) continue;
            AceBitReader reader;
            if (record_data(r, &reader) < 0) continue;
            if (decode_record(&reader, buffer.data(), static_cast<int>(buffer.size()), nwords) <= 0) continue;
            const char* s = buffer.data() + 1;
            // Lists and length say nothing about the order of the words, so the decoded text must
            // compare as fully equal.
            if (result->query->eval(s) != 255) continue;
            int g = wild ? 254 : 255;
            // Returning false ends the whole sweep and not just this range.
            if (!result->accept_quality(g)) return false;
            TeraCand* c = new TeraCand();
            TeraCand::init_single(c, r, result->arena.strdup(s));
            result->add(g, c);
        }
        return true;
    });
    return true;
}

// ---------------------------------------------------------------------------
// Query objects

TeraQuery* TeraMulti::eval(const char* query, const TeraMap* map, char sep, int opts, int eval_model) const {
    // An empty or null query still gives a usable object, so callers need no null test.
    if (!query || !*query) return new TeraStandardQuery("", TeraEval::EXACT, TeraEval::MAXIMUM, nullptr, 0);
    if (opts & EXACT) return new MultiEqualQuery(query, map);
    if (opts & PHRASE_DETECT)
        return new TeraStandardQuery(query, TeraEval::COVER, eval_model, map, NO_GLOB | TRANSPOSE);
    AceAttach a;
    char* pieces[MAX_RECORD_WORDS];
    // A failed split gives a negative count, which is treated as no words below; the caller then
    // gets a query without words and not a null pointer.
    int n = split_on_separator(query, pieces, MAX_RECORD_WORDS, sep, 0, 0, 1, &a);
    MultiQuery* q = new MultiQuery(opts, eval_model, sep, map);
    q->set_words(n < 0 ? 0 : n, pieces);
    return q;
}

TeraQuery* TeraMulti::seval(const char* query, int opts, int eval_mode, int eval_model) const {
    // The inner query rates a single word, and the outer one applies it with access to this index.
    TeraQuery* inner = new TeraStandardQuery(query, eval_mode, eval_model, mapConfig, opts & TRANSPOSE);
    TeraQuery* q = new MultiWordQuery(inner, this);
    // Gives up this method's own reference. It has to stay after the construction of the outer
    // query, which works with the inner one.
    inner->release();
    return q;
}
