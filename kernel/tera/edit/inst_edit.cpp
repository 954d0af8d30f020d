// TeraInstEdit: insert, recall, scan and snapshots of the instant edit
// structure. The searches gather the visible strings of each token length
// from the shared length lists, load them 64 at a time into re-evaluation
// blocks and count them with the comparison kernels of the edit dictionary;
// each 64-entry group takes one counter column, so the counters are sized
// from the lists actually taken.
#include "tera/edit/inst_edit.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "tera/compare/phonetic_blend.h"
#include "tera/edit/edit_impl.h"
#include "tera/edit/kernels.h"
#include "tera/edit/proc.h"
#include "tera/edit/reeval.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/utf8.h"
#include "tera/transform/transform.h"

namespace {

using namespace tera_edit_impl;

// Gates the snapshot trace lines that verbose() prints; the trace setting is asked again on each
// call.
int verbose_on() {
    return ACE_TRACE("INSTANT_UPDATE_VERBOSE");
}

// The bytes are read as unsigned, so that token codes above 127 compare as large values even where
// plain char is signed. recall uses the answer to choose between an exact lookup and a wildcard
// scan.
bool has_special(const char* tokenstr) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(tokenstr); *p; ++p)
        if (*p >= TERA_MAP_FIRST_GLOB) return true;
    return false;
}

// The entries of a group of n (1 .. 64) loaded entries.
uint64_t loaded_mask(int n) {
    // A shift of a 64-bit value by 64 is undefined, so a full group is handled apart. For n = 3
    // the result is (1 << 3) - 1 = 7, the three lowest bits.
    return n >= 64 ? ~uint64_t(0) : (uint64_t(1) << n) - 1;
}

// Loads the size strings named by list (all of token length L) into the
// re-evaluation block 64 at a time and calls run(first, n) for each group
// once the block holds it.
template <class Fn>
int for_each_group(AceFileMapIndex& index, TeraReeval& reeval, const unsigned* list, int size, int L,
                   AceAttach* scratch, Fn&& run) {
    const char* strings[64];
    // 130 entries give the groups (0, 64), (64, 64) and (128, 2); an empty list never reaches run.
    // A negative return from run ends the walk.
    for (int base = 0; base < size; base += 64) {
        const int n = std::min(64, size - base);
        for (int i = 0; i < n; ++i) strings[i] = index.get(list[base + i], scratch);
        // The block is emptied before each group, as otherwise the strings of the last group would
        // still take up its slots.
        if (reeval.reset(L) < 0) return ACE_FAILED("reeval.reset(len)", L);
        if (reeval.add_strings(strings, n) < 0) return ACE_FAILED("reeval.add_strings(strings, n)", n);
        reeval.merge_alternatives();
        if (run(base, n) < 0) return -1;
        // The strings are fetched through scratch and stay there until run has returned, so run
        // must not keep pointers to them.
        scratch->free_all();
    }
    return 0;
}

}  // namespace

// ---- Life cycle ----

TeraInstEdit::TeraInstEdit(AceFileMapMem* mapMem, const TeraMap* map, int first, TeraTransform* trafo)
    : mapConfig(map),
      strIndex(mapMem),
      lenIndex(mapMem, 0),
      hitList(mapMem, static_cast<unsigned>(first)),
      firstId(static_cast<unsigned>(first)),
      numItems(ACE_NO_OFFSET),
      maxLength(ACE_NO_OFFSET),
      phonetic(trafo),
      phoneEdit(nullptr) {
    // The nested structure stores phonetic forms. It gets no transform itself, so the nesting ends
    // after one level, and its ids start at 0 whatever firstId is here.
    if (phonetic) {
        const TeraMap* phoneMap = phonetic->use_field_map() ? &mapConfig : TeraMap::get_identity_no_blank();
        phoneEdit = new TeraInstEdit(mapMem, phoneMap, 0, nullptr);
    }
}

TeraInstEdit::~TeraInstEdit() {
    // phoneEdit is owned by this object, while the transform in phonetic is left alone.
    delete phoneEdit;
}

// The indexes are created in turn and the first failure ends the call. phoneEdit runs the same
// method on its own three indexes and stops there, having no phoneEdit. ext_load follows the same
// order.
int TeraInstEdit::ext_create() {
    if (strIndex.create() < 0) return ACE_FAILED("strIndex.create()", -1);
    if (lenIndex.create() < 0) return ACE_FAILED("lenIndex.create()", -1);
    if (hitList.create() < 0) return ACE_FAILED("hitList.create()", -1);
    if (phoneEdit && phoneEdit->ext_create() < 0) return ACE_FAILED("phoneEdit->ext_create()", -1);
    return 0;
}

int TeraInstEdit::ext_load() {
    if (strIndex.load() < 0) return ACE_FAILED("strIndex.load()", -1);
    if (lenIndex.load() < 0) return ACE_FAILED("lenIndex.load()", -1);
    if (hitList.load() < 0) return ACE_FAILED("hitList.load()", -1);
    if (phoneEdit && phoneEdit->ext_load() < 0) return ACE_FAILED("phoneEdit->ext_load()", -1);
    return 0;
}

// ---- Insert ----

int TeraInstEdit::insert_entry(unsigned info, const char* text) {
    // Returns the entry's id, which is firstId plus its index in strIndex. Null text, or text that
    // maps to no tokens, is refused before any index is touched.
    if (!text) return ACE_FAILED("text", 0);
    AceAttach lat;
    const char* tokens = mapConfig.map_string(text, 1, &lat);
    if (!tokens || !*tokens) return ACE_FAILED("tokens = mapConfig.map_string(text, 1, &lat)", 0);
    // Entries are told apart by their mapped tokens, so two texts with the same mapping share one
    // entry. For a known string the whole block below is skipped and just one more info is added
    // to its hit list.
    unsigned index = strIndex.find(tokens);
    if (index == ACE_NO_OFFSET) {
        // The length is checked before the string is added, so a string without a usable length
        // does not get into strIndex.
        const int len = TeraToken::alt_len(tokens);
        if (len < 1) return ACE_FAILED("len = TeraToken::alt_len(tokens)", len);
        index = strIndex.add(tokens);
        if (index == ACE_NO_OFFSET) return ACE_FAILED("strIndex.add(tokens)", -1);
        // The string goes in before its length cell, so an index found in a length list already
        // has its string. The searches walk these lists, so without the cell the entry could be
        // found by exact_lookup alone.
        if (lenIndex.add_info(static_cast<unsigned>(len), index) < 0)
            return ACE_FAILED("lenIndex.add_info(len, index)", len);
        // Phonetic forms are made from the original text, not from the mapped tokens, and just
        // once, when the string is new. The info stored with each form is the id of the entry
        // here, which is how a phonetic hit leads back to its spelling.
        if (phoneEdit) {
            char** forms = nullptr;
            const int n = phonetic->code_list(text, &forms, &lat);
            for (int i = 0; i < n; ++i)
                if (forms[i] && *forms[i] && phoneEdit->insert_entry(firstId + index, forms[i]) < 0)
                    return ACE_FAILED("phoneEdit->insert_entry(id, form)", i);
        }
    }
    // Done for new and known strings alike; repeated calls with the same text collect their infos
    // under one id.
    if (hitList.add_info(firstId + index, info) < 0) return ACE_FAILED("hitList.add_info(id, info)", index);
    return static_cast<int>(firstId + index);
}

// ---- Accessors ----

unsigned TeraInstEdit::num_entries() const {
    // While a snapshot is active its count caps the live one: with 100 items in the snapshot and
    // 120 strings now, the answer is 100 and the 20 newer strings stay hidden. Without a snapshot
    // numItems is ACE_NO_OFFSET and the live count holds.
    const unsigned live = strIndex.count();
    return numItems < live ? numItems : live;
}

unsigned TeraInstEdit::num_lengths() {
    // This is a bound for the length as an index, so the greatest length in use is at most this
    // value minus one. It is capped by the snapshot in the same way as num_entries.
    const unsigned live = lenIndex.num_items(true);
    return maxLength < live ? maxLength : live;
}

const char* TeraInstEdit::get_string(int entry_id, AceAttach* arena) {
    if (!arena) return nullptr;
    // With firstId 1000, id 1005 gives index 5. An id below firstId would wrap round to a huge
    // unsigned value, hence the separate test for it on the next line. Ids outside the visible
    // range give null.
    const unsigned index = static_cast<unsigned>(entry_id) - firstId;
    if (static_cast<unsigned>(entry_id) < firstId || index >= num_entries()) return nullptr;
    const char* tokens = strIndex.get(index, arena);
    return tokens ? mapConfig.unmap(tokens, arena) : nullptr;
}

int TeraInstEdit::length_list(unsigned L, unsigned** out, AceAttach* arena) {
    *out = nullptr;
    // An empty list and a failed read both come back as 0, so the callers just see a length
    // without entries.
    int n = lenIndex.get_infos(L, out, arena, nullptr);
    if (n <= 0) return 0;
    // A cell appended after the snapshot's strings names a string the
    // snapshot does not count.
    const unsigned entries = num_entries();
    // The list is compacted in place and keeps its order. With 10 visible entries the list 3, 12,
    // 7 becomes 3, 7 and the method returns 2.
    int kept = 0;
    for (int i = 0; i < n; ++i)
        if ((*out)[i] < entries) (*out)[kept++] = (*out)[i];
    return kept;
}

// index counts from 0, while the candidate carries the id with firstId added. The text is placed
// in the result's own arena, so it does not depend on the temporary arenas of the search.
void TeraInstEdit::add_entry(TeraResult* result, int quality, unsigned index) {
    TeraCand* c = new TeraCand;
    TeraCand::init_list(c, static_cast<int>(firstId + index), nullptr,
                        get_string(static_cast<int>(firstId + index), &result->arena));
    result->add(quality, c);
}

// hitList is keyed by the same firstId-based ids that the candidates carry, so the result must
// hold candidates of this structure and not those of phoneEdit.
int TeraInstEdit::resolve(TeraResult* result) {
    if (!result) return ACE_FAILED("result", 0);
    return result->resolve_ext(nullptr, &hitList) < 0 ? -1 : 0;
}

int TeraInstEdit::resolve(TeraScanGraph* graph) {
    if (!graph) return ACE_FAILED("graph", 0);
    // Edges without a result, or with one that is already resolved, are passed over, so a result
    // is not resolved twice. The graph gets its own flag after the loop, when no edge has failed.
    for (int i = 0; i < graph->num_nodes; ++i)
        for (TeraScanGraph::Edge* e = graph->nodes[i].edges; e; e = e->next)
            if (e->result && !(e->result->flags & TeraResult::FLAG_RESOLVED) && resolve(e->result) < 0)
                return -1;
    graph->state |= TeraScanGraph::STATE_RESOLVED;
    return 0;
}

// ---- Recall ----

int TeraInstEdit::recall(TeraResult* result, int mode, int model, int options, int orig_weight,
                         AceReporter* rep) {
    if (!result) return ACE_FAILED("result", 0);
    AceTimeSection section("INST_EDIT_RECALL", 0);
    // A result without query text is treated like an empty query: the call succeeds and adds
    // nothing.
    const char* query = result->query_text ? result->query_text : "";
    const int noGlob = options & 0x1;
    const int query_len = mapConfig.alt_len(query, noGlob);
    if (query_len < 0) return ACE_FAILED("query_len", query_len);
    // This early return leaves FLAG_RESOLVED unset. add_phonetics and scan test that flag after a
    // phonetic recall to tell that no search took place.
    if (num_entries() == 0 || query_len == 0) return 0;
    AceAttach lat;
    const char* tokenstr = mapConfig.map_string(query, noGlob, &lat);
    if (!tokenstr || !*tokenstr) return 0;
    // For these two modes the query text decides, not the caller: a token in the glob range makes
    // it WILDCARD, otherwise it is EXACT. Other modes are kept as given.
    if (mode == TeraEval::EXACT || mode == TeraEval::WILDCARD)
        mode = has_special(tokenstr) ? TeraEval::WILDCARD : TeraEval::EXACT;
    // The query must be set before the searches start, because query_scan scores its entries with
    // result->query.
    result->set_query(new TeraStandardQuery(query, mode, model, &mapConfig, options & 0x1f), false);

    if (mode == TeraEval::EXACT) return exact_lookup(result, tokenstr, options);
    if (mode == TeraEval::WILDCARD) return query_scan(result, tokenstr, options);
    // A query of length one is scored entry by entry with query->eval and does not use the counter
    // kernels. For PREFIX and FRONT the minimum is first raised to 254, so a caller's 128 becomes
    // 254 while 255 stays. This has to precede query_scan, which copies the settings of the
    // result.
    if (query_len == 1) {
        if ((mode == TeraEval::PREFIX || mode == TeraEval::FRONT) && result->min_value < 254)
            result->raise_min(254);
        return query_scan(result, tokenstr, options);
    }
    if (full_eval(result, tokenstr, query_len, mode, model, options, orig_weight, rep) < 0)
        return ACE_FAILED("full_eval(result, mode, model, options, orig_weight, rep)", -1);
    return 0;
}

namespace {

// Finishes the candidates a search collected in own: resolved unless
// DONT_RESOLVE, then moved into the caller's result (whose own candidates,
// resolved or not, are left as they are). own is deleted.
int hand_over(TeraInstEdit* edit, TeraResult* result, TeraResult* own, int options) {
    std::unique_ptr<TeraResult> owned(own);
    const bool resolve = !(options & TeraEdit::DONT_RESOLVE);
    if (resolve && edit->resolve(own) < 0) return ACE_FAILED("resolve(result)", -1);
    if (own->num_cands() > 0) result->absorb(own);
    // The flag is set even when own held no candidates, so it tells a finished search without hits
    // from one that returned early.
    if (resolve) result->flags |= TeraResult::FLAG_RESOLVED;
    return 0;
}

}  // namespace

int TeraInstEdit::exact_lookup(TeraResult* result, const char* tokenstr, int options) {
    TeraResult* own = TeraResult::copy_settings(result->query_text, result);
    const unsigned index = strIndex.find(tokenstr);
    // strIndex.find also sees strings added after the active snapshot, so the index is checked
    // against the visible count as well.
    if (index != ACE_NO_OFFSET && index < num_entries()) add_entry(own, 255, index);
    return hand_over(this, result, own, options);
}

int TeraInstEdit::query_scan(TeraResult* result, const char* tokenstr, int options) {
    int t = 0, w = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(tokenstr); *p; ++p) {
        ++t;
        if (*p == TERA_MAP_WILDSEQ) ++w;
    }
    // t counts the tokens and w the sequence wildcards among them. A query made of such wildcards
    // alone returns nothing instead of listing every entry.
    if (t == w) return 0;
    TeraQuery* query = result->query;
    if (!query) return ACE_FAILED("tera_query", 0);
    TeraResult* own = TeraResult::copy_settings(result->query_text, result);
    const unsigned lengths = num_lengths();
    AceAttach lat, strings;
    // Each token that is not a sequence wildcard is taken to need one token of the entry, so
    // shorter lengths are skipped. With three tokens of which one is a wildcard, t = 3 and w = 1,
    // and the scan starts at length 2.
    for (unsigned L = static_cast<unsigned>(std::max(1, t - w)); L < lengths; ++L) {
        unsigned* list = nullptr;
        const int n = length_list(L, &list, &lat);
        for (int i = 0; i < n; ++i) {
            const char* text = get_string(static_cast<int>(firstId + list[i]), &strings);
            if (text) {
                const int q = query->eval(text);
                // add_entry fetches the text once more into own's arena, since the copy used for
                // scoring is dropped at the end of this step.
                if (own->accept_quality(q)) add_entry(own, q, list[i]);
            }
            strings.free_all();
        }
        lat.free_all();
    }
    return hand_over(this, result, own, options);
}

int TeraInstEdit::full_eval(TeraResult* result, const char* tokenstr, int query_len, int mode, int model,
                            int options, int orig_weight, AceReporter* rep) {
    TeraModelFunc model_func = TeraEval::get_model_func(model, 0);
    if (!model_func) return ACE_FAILED("(void *)model_func", model);
    EditTableau kernel = nullptr;
    // The mode and the options pick the kernel. A mode without one is reported to rep, or to the
    // default reporter when rep is null, and the call fails.
    if (get_edit_tableau(mode, options, &kernel) < 0 || !kernel) {
        AceReporter::printf(rep ? rep : AceReporter::follow_default(),
                            "This recall mode is not support by current edit structure!\n");
        return -1;
    }
    const int q = query_len;
    // A caller's minimum below 128 is lifted to 128 here, but just for cutting the length range;
    // own keeps the minimum copied from result.
    const int min = std::max(result->min_value, 128);
    const unsigned lengths = num_lengths();
    // Entry lengths that cannot reach the minimum are cut at both ends by scoring the best case,
    // in which the shorter side matches in full. For a query of 5 the test at length 20 is
    // model_func(5, 5, 20), and at length 1 it is model_func(5, 1, 1).
    int maxLen = lengths > 0 ? static_cast<int>(lengths) - 1 : 0;
    while (maxLen > 0 && model_func(q, std::min(q, maxLen), maxLen) < min) --maxLen;
    int minLen = 1;
    while (minLen < maxLen && model_func(q, minLen, minLen) < min) ++minLen;
    if (maxLen < 1) return 0;

    AceAttach lat;
    std::vector<unsigned*> lists(static_cast<size_t>(maxLen) + 1, nullptr);
    std::vector<int> sizes(static_cast<size_t>(maxLen) + 1, 0);
    std::vector<int> lenSum(static_cast<size_t>(maxLen) + 1, 0);
    int columns = 0;
    for (int L = minLen; L <= maxLen; ++L) {
        sizes[L] = length_list(static_cast<unsigned>(L), &lists[L], &lat);
        // Each length starts on a new column, so lenSum holds the end of its positions rounded up
        // to 64. If lengths 1 and 2 have 70 and 10 entries, they take 2 and 1 columns, and lenSum
        // is 128 and 192; positions 70 to 127 are padding.
        columns += (sizes[L] + 63) / 64;
        lenSum[L] = 64 * columns;
    }
    if (columns == 0) return 0;

    // The counters get just enough bits for the largest count this mode can produce with the
    // longer of query and entry.
    const int bits = counter_bits(largest_count(mode, std::max(std::max(maxLen, q), 2)));
    TeraProc proc(bits, columns * 64);
    if (proc.fill(-1) < 0) return ACE_FAILED("proc.fill(-1)", -1);
    TeraReeval reeval;
    if (reeval.from_query(kernel, maxLen, tokenstr, q, 0) < 0)
        return ACE_FAILED("reeval.from_query(edit_tableau, max_len, query, query_len, 0)", q);
    AceAttach scratch;
    // The column runs on across the lengths in the same order as in the sizing loop above. The two
    // loops must agree, or the positions would be mapped to the wrong entries through lenSum.
    int column = 0;
    for (int L = minLen; L <= maxLen; ++L) {
        if (for_each_group(strIndex, reeval, lists[L], sizes[L], L, &scratch, [&](int, int n) {
                reeval.eval_block(0, L, q, &proc, column);
                // The last group of a length can be partly filled, and the mask marks which slots
                // of the column hold an entry; for n = 10 these are the ten lowest bits.
                keep_column(proc, column, loaded_mask(n));
                ++column;
                return 0;
            }) < 0)
            return -1;
    }
    proc.set_num_entries(columns * 64);
    TeraResult* own = TeraResult::copy_settings(result->query_text, result);
    // guard frees own on the error returns below, until release() passes it to hand_over.
    std::unique_ptr<TeraResult> guard(own);
    if (proc.get_cands(0, maxLen, lenSum.data(), q, model_func, mode == TeraEval::BISEQ, own, 0) < 0)
        return ACE_FAILED(
            "proc.get_cands(0, max_len, len_sum, query_len, TeraEval::get_model_func(model), 0, result)", -1);
    // Counter positions to entries.
    for (TeraCandGroup* g = own->groups; g; g = g->next) {
        for (TeraCand* c = g->head; c; c = c->next) {
            if (!c->is_unresolved()) continue;
            // Up to here count holds a counter position; the loop replaces it by the entry id that
            // resolve needs. With the sizes 70 and 10 from above, position 130 lies past lenSum
            // 128, so L is 2 and at is 130 - 128 = 2, the third entry of that list.
            const int p = c->count;
            int L = minLen;
            while (L < maxLen && p >= lenSum[L]) ++L;
            const int at = p - (L > minLen ? lenSum[L - 1] : 0);
            // A position in the padding behind a list has no entry; reading lists[L][at] there
            // would run past the list.
            if (p >= lenSum[L] || at >= sizes[L]) return ACE_FAILED("position inside the length lists", p);
            const unsigned id = firstId + lists[L][at];
            c->count = static_cast<int>(id);
            c->string = get_string(static_cast<int>(id), &own->arena);
        }
    }
    // The phonetic pass must come before hand_over, while own still carries entry ids, since the
    // phonetic hits come back as entry ids too and are blended with them.
    if (phoneEdit && orig_weight < 100 &&
        add_phonetics(result, own, mode, model, options, orig_weight, rep) < 0)
        return -1;
    return hand_over(this, result, guard.release(), options);
}

int TeraInstEdit::add_phonetics(TeraResult* result, TeraResult* own, int mode, int model, int options,
                                int orig_weight, AceReporter* rep) {
    AceTimeSection section("ADD_INST_PHONETICS", 0);
    if (!own->query_text) return 0;
    AceAttach lat;
    char* code = phonetic->code(own->query_text, &lat);
    if (!code) return 0;
    // When the code holds several forms separated by a bar, just the first is searched: "A|B" is
    // cut to "A" in place.
    if (char* bar = std::strchr(code, '|')) *bar = '\0';
    std::unique_ptr<TeraResult> phone(TeraResult::copy_settings(code, own));
    // DONT_RESOLVE is removed even if the caller set it. Resolving inside phoneEdit turns the ids
    // of the forms into the infos stored with them, and those are the entry ids of this structure.
    if (phoneEdit->recall(phone.get(), mode, model, options & ~TeraEdit::DONT_RESOLVE, orig_weight, rep) < 0)
        return ACE_FAILED("phoneEdit->recall(phonetic, mode, model, options, orig_weight, rep)", -1);
    // The phonetic recall returned before searching, for instance because phoneEdit is empty, so
    // there is nothing to blend.
    if (!(phone->flags & TeraResult::FLAG_RESOLVED)) return 0;
    phone->expand();
    // A minimum the candidate limit raised (own began with the caller's) is
    // carried through the blend, as the edit dictionary's pass carries it.
    own->min_value = TeraPhoneticBlend(orig_weight).carried_minimum(own->min_value, result->min_value);
    // The callback supplies the spelling for an entry id, as the phonetic result itself holds just
    // the phonetic forms.
    own->add_phonetic(phone.get(), orig_weight, [this](unsigned id, AceAttach* arena) {
        return get_string(static_cast<int>(id), arena);
    });
    if (result->query && phone->query)
        result->set_query(new TeraPhoneticQuery(result->query, phone->query, orig_weight, phonetic), true);
    return 0;
}

// ---- Scan ----

int TeraInstEdit::scan(TeraScanGraph* graph, int model, int options, const TeraSplitter::Result* split,
                       int orig_weight, AceReporter* rep) {
    AceTimeSection section("INST_EDIT_SCAN", 0);
    if (!graph) return ACE_FAILED("graph", 0);
    // A split without tokens or without at least two boundaries counts as success and leaves the
    // graph as it was, before init.
    if (!split || split->num_tokens < 1 || split->num_splits < 2 || !split->splits || !split->tokens)
        return 0;
    if (graph->init(split, TeraScanGraph::DEFAULT_TAG, 0) < 0)
        return ACE_FAILED("graph->init(split, default_tag)", -1);
    const bool resolveAll = !(options & TeraEdit::DONT_RESOLVE);

    if (split->num_tokens == 1) {
        // Exact scan: the entry equal to the one token, on the edge 0 -> 1.
        graph->state |= 0x2;
        TeraResult* result = new TeraResult(graph->query, 255, graph->num_cands_wanted, 0, nullptr);
        result->flags |= edge_result_flags(graph);
        if (num_entries() > 0) {
            // The tokens of the split are looked up as they stand; they are not passed through
            // map_string again.
            const unsigned index = strIndex.find(split->tokens);
            if (index != ACE_NO_OFFSET && index < num_entries()) add_entry(result, 255, index);
        }
        if (resolveAll && resolve(result) < 0) {
            // The result belongs to this method until it is put on the edge, so it has to be
            // deleted here.
            delete result;
            return ACE_FAILED("resolve(result)", -1);
        }
        add_span_texts(result, graph, graph->query);
        if (put_on_edge(graph, 0, 1, result) < 0) return -1;
        // This path resolves its one result directly and does not go through resolve(graph), so it
        // sets the state of the graph itself.
        if (resolveAll) graph->state |= TeraScanGraph::STATE_RESOLVED;
        return 0;
    }

    TeraModelFunc model_func = TeraEval::get_model_func(model, 0);
    if (!model_func) return ACE_FAILED("(void*)model_func", model);
    if (split->num_splits >= 2 && num_entries() > 0 && full_scan(graph, split, model_func, options) < 0)
        return ACE_FAILED("full_scan(graph, split, model_func, options)", -1);

    // The phonetic pass adds no edges. It extends the results that edges already hold, so a span
    // whose spelling found nothing gets no phonetic search.
    if (phoneEdit && orig_weight < 100) {
        AceAttach lat;
        for (int i = 0; i < graph->num_nodes; ++i) {
            for (TeraScanGraph::Edge* e = graph->nodes[i].edges; e; e = e->next) {
                if (!e->result || !e->result->query_text || (e->result->flags & TeraResult::FLAG_RESOLVED))
                    continue;
                // Freed at the top of the step rather than at its end, so that the continue paths
                // below cannot let codes pile up.
                lat.free_all();
                char* code = phonetic->code(e->result->query_text, &lat);
                if (!code) continue;
                if (char* bar = std::strchr(code, '|')) *bar = '\0';
                std::unique_ptr<TeraResult> phone(new TeraResult(
                    code, graph->min_value, graph->num_cands_wanted, graph->max_dist, nullptr));
                // A scan has no recall mode of its own, so the spans are compared as whole strings
                // with LEVENSHTEIN. As in add_phonetics, DONT_RESOLVE is removed so that the hits
                // come back as entry ids.
                if (phoneEdit->recall(phone.get(), TeraEval::LEVENSHTEIN, model,
                                      options & ~TeraEdit::DONT_RESOLVE, orig_weight, rep) < 0)
                    return ACE_FAILED("phoneEdit->recall(phonetic, LEVENSHTEIN, model)", -1);
                if (!(phone->flags & TeraResult::FLAG_RESOLVED)) continue;
                phone->expand();
                e->result->add_phonetic(phone.get(), orig_weight, [this](unsigned id, AceAttach* arena) {
                    return get_string(static_cast<int>(id), arena);
                });
                if (e->result->query && phone->query)
                    e->result->set_query(
                        new TeraPhoneticQuery(e->result->query, phone->query, orig_weight, phonetic), true);
            }
        }
    }
    // Duplicates are removed after both passes have filled the edges and before the entry ids are
    // resolved.
    graph->dedup(false);
    if (resolveAll && resolve(graph) < 0) return ACE_FAILED("resolve(graph)", -1);
    return 0;
}

int TeraInstEdit::full_scan(TeraScanGraph* graph, const TeraSplitter::Result* split, TeraModelFunc model,
                            int options) {
    const int n = split->num_tokens;
    // Part k runs from splits[k].token up to, but not including, splits[k + 1].word_end_token, so
    // there is one part fewer than there are splits. The span from part k to part j lies between
    // the nodes k and j + 1.
    const int parts = split->num_splits - 1;
    if (n < 1 || parts < 1) return 0;
    if (graph->num_nodes < split->num_splits)
        return ACE_FAILED("graph->num_nodes >= split->num_splits", graph->num_nodes);
    int shortest = n;
    for (int k = 0; k < parts; ++k) {
        // These bounds serve below as indexes into arrays of n words, so a part outside the tokens
        // is refused here. Empty parts are allowed but do not count for shortest.
        const int start = split->splits[k].token, end = split->splits[k + 1].word_end_token;
        if (start < 0 || end > n || end < start) return ACE_FAILED("part inside the split", k);
        if (end > start) shortest = std::min(shortest, end - start);
    }
    const int min = std::max(graph->min_value, 128);
    const unsigned lengths = num_lengths();
    int maxLen = lengths > 0 ? static_cast<int>(lengths) - 1 : 0;
    // The longest span is the whole text, so the upper end is tested with all n tokens matching.
    // The lower end is tested with the shortest part, the span that favours short entries most:
    // with shortest = 2 and length 1 the call is model(2, 1, 1).
    if (n < maxLen)
        while (maxLen > 1 && model(n, n, maxLen) < min) --maxLen;
    int minLen = 1;
    if (maxLen >= 2)
        while (minLen < maxLen && model(shortest, std::min(shortest, minLen), minLen) < min) ++minLen;
    if (maxLen < 1) return 0;
    const int bits = counter_bits(std::max(std::max(n, maxLen), 2));

    // The visible lists; each group of 64 takes one column.
    AceAttach lat;
    std::vector<unsigned*> lists(static_cast<size_t>(maxLen) + 1, nullptr);
    std::vector<int> sizes(static_cast<size_t>(maxLen) + 1, 0);
    // One slot more than the lengths need, so that the columns of L are colStart[L] up to
    // colStart[L + 1] for the last length too. With 70 and 10 entries at lengths 1 and 2,
    // colStart[1..3] is 0, 2, 3.
    std::vector<int> colStart(static_cast<size_t>(maxLen) + 2, 0);
    int columns = 0;
    for (int L = minLen; L <= maxLen; ++L) {
        colStart[L] = columns;
        sizes[L] = length_list(static_cast<unsigned>(L), &lists[L], &lat);
        columns += (sizes[L] + 63) / 64;
    }
    colStart[maxLen + 1] = columns;
    if (columns == 0) return 0;
    uint64_t** marks = static_cast<uint64_t**>(lat.calloc(static_cast<int64_t>(parts) * sizeof(uint64_t*)));
    uint64_t* markWords =
        static_cast<uint64_t*>(lat.calloc(static_cast<int64_t>(columns) * parts * sizeof(uint64_t)));
    if (!marks || !markWords)
        return ACE_FAILED("lat.calloc(marks_arr[0], max_num_sects * num_parts)", columns);
    // The rows share one block, with one word per column for each part. With 4 columns, marks[2]
    // starts at word 8. Bit i of marks[k][c] stands for slot i of column c.
    for (int k = 0; k < parts; ++k) marks[k] = markWords + static_cast<size_t>(k) * columns;

    AceAttach scratch;
    {
        // Pre-scan: for every part, the entries that can still reach the
        // minimum over some span ending at that part.
        char title[64];
        std::snprintf(title, sizeof title, "%s:%d", "TeraInstEdit::pre_scan", __LINE__);
        AceTimeSection pre(title, 1);
        TeraReeval reeval;
        if (reeval.from_query((options & TeraEdit::TRANSPOSE) ? scan_tableau_transpose : scan_tableau, maxLen,
                              split->tokens, n, 0) < 0)
            return ACE_FAILED("reeval.from_query(scan_tableau, max_len, split, query_len, 0)", n);
        uint64_t* fcp = static_cast<uint64_t*>(reeval.calloc(sizeof(uint64_t) * static_cast<size_t>(n)));
        if (!fcp) return ACE_FAILED("reeval.calloc(fcp, query_len)", n);
        uint64_t* fcm = static_cast<uint64_t*>(reeval.calloc(sizeof(uint64_t) * static_cast<size_t>(n)));
        if (!fcm) return ACE_FAILED("reeval.calloc(fcm, query_len)", n);
        // Every query row starts at the distance to the nearest end of its
        // part, so that an entry may start at any part boundary.
        for (int k = 0; k < parts; ++k) {
            // The first half of a part gets steps up and the second half steps down. For tokens 0
            // to 4, fcp is set at 0 and 1, fcm at 4 and 3, and token 2 stays level, so the rows
            // start at 0, 1, 2, 2, 1, 0.
            int i = std::max(0, static_cast<int>(split->splits[k].token));
            int j = std::min(n - 1, split->splits[k + 1].word_end_token - 1);
            for (; i < j; ++i, --j) {
                fcp[i] = ~uint64_t(0);
                fcm[j] = ~uint64_t(0);
            }
        }
        TeraProc block;
        if (block.init_block(bits) < 0) return ACE_FAILED("block.init_block(bits)", bits);
        for (int L = minLen; L <= maxLen; ++L) {
            if (for_each_group(strIndex, reeval, lists[L], sizes[L], L, &scratch, [&](int base, int count) {
                    const int column = colStart[L] + base / 64;
                    reeval.eval_segments(split, model, min, 0, L, &block, column, marks, fcp, fcm);
                    // Slots behind the last loaded entry of the group are cleared, so that the
                    // second pass does not pick up marks without a string.
                    for (int k = 0; k < parts; ++k) marks[k][column] &= loaded_mask(count);
                    return 0;
                }) < 0)
                return ACE_FAILED(
                    "pre_scan(str_split->tokStr, log_len,eval, options, min_value, min_len, max_len, "
                    "str_split, "
                    "marks_arr, len_infos, length_sum, &lat)",
                    -1);
        }
    }

    AceTimeSection reevalSection("INST_EDIT_REEVAL", 0);
    TeraReeval reeval;
    EditTableau core = (options & TeraEdit::TRANSPOSE) ? levenshtein_rows_transpose : levenshtein_rows_plain;
    // The query is loaded reversed, because the second pass fixes the end of a span and varies its
    // start: one eval_split call for an end serves the counters of all the starts still in reach.
    if (reeval.from_query(core, maxLen, split->tokens, n, 1) < 0)
        return ACE_FAILED("reeval.from_query(core, max_len, split, query_len, reversed)", n);
    // One counter set for each start part. They are sized for the case that every entry is marked
    // and are used again for each end part; counterPtrs just lends them to eval_split.
    std::vector<std::unique_ptr<TeraProc>> counters;
    std::vector<TeraProc*> counterPtrs;
    for (int k = 0; k < parts; ++k) {
        counters.emplace_back(new TeraProc(bits, columns * 64));
        counterPtrs.push_back(counters.back().get());
    }
    // Marked entries are packed together, so a counter position no longer equals a place in the
    // length lists. ids records the entry index for each packed position.
    std::vector<unsigned> ids(static_cast<size_t>(columns) * 64, ACE_NO_OFFSET);
    std::vector<int> mappedSum(static_cast<size_t>(maxLen) + 1, 0);
    const char* strings[64];

    for (int j = 0; j < parts; ++j) {
        const int B = split->splits[j + 1].word_end_token;
        const int reach = span_reach(model, maxLen, B, min);
        int firstStart = j;
        // Walks back from the end until a span is long enough that longer ones need no search.
        // With parts starting at 0, 3 and 5, B = 8 and reach = 4, k = 2 gives span 3 and goes on,
        // k = 1 gives 5 and stops, so firstStart is 1 and counter 0 is left alone.
        for (int k = j; k >= 0; --k) {
            if (counters[k]->reset(0) < 0) return ACE_FAILED("counters[k]->reset(0)", k);
            firstStart = k;
            if (B - split->splits[k].token >= reach) break;
        }
        // Column numbers begin again at 0 for each end part, so ids left from the previous one
        // would name the wrong entries.
        std::fill(ids.begin(), ids.end(), ACE_NO_OFFSET);
        int column = 0;
        for (int L = minLen; L <= maxLen; ++L) {
            const int spanLimit = std::max(2, std::min(B, span_reach(model, L, B, min)));
            int loaded = 0;
            // Counts the strings gathered so far as one column, then moves to the next column and
            // drops the strings. The block must be reset before more strings are added, which the
            // loop does after each full group.
            auto evaluate = [&]() -> int {
                if (reeval.add_strings(strings, loaded) < 0) return ACE_FAILED("reeval.add_strings", loaded);
                reeval.merge_alternatives();
                if (reeval.eval_split(split, counterPtrs.data(), column, j + 1, L, spanLimit) < 0)
                    return ACE_FAILED("reeval.eval_split(split, counters, column, part, len, span)", column);
                for (int k = firstStart; k <= j; ++k) keep_column(*counters[k], column, loaded_mask(loaded));
                ++column;
                loaded = 0;
                scratch.free_all();
                return 0;
            };
            if (reeval.reset(L) < 0) return ACE_FAILED("reeval.reset(len)", L);
            for (int g = colStart[L]; g < colStart[L + 1]; ++g) {
                // Visits the set bits from the lowest up, clearing one each time: the word 20
                // gives bits 2 and 4. In the second column of a length, bit 2 is list place 64 + 2
                // = 66. The loop ends at 0, for which __builtin_ctzll is undefined.
                for (uint64_t word = marks[j][g]; word; word &= word - 1) {
                    const int at = (g - colStart[L]) * 64 + __builtin_ctzll(word);
                    if (at >= sizes[L]) continue;
                    ids[static_cast<size_t>(column) * 64 + loaded] = lists[L][at];
                    strings[loaded++] = strIndex.get(lists[L][at], &scratch);
                    if (loaded == 64) {
                        if (evaluate() < 0) return -1;
                        if (reeval.reset(L) < 0) return ACE_FAILED("reeval.reset(len)", L);
                    }
                }
            }
            // A partly filled group is counted before the length changes, because a column holds
            // entries of one length.
            if (loaded > 0 && evaluate() < 0) return -1;
            // The end position of this length in packed form. With 70, 0 and 5 marked entries the
            // sums are 128, 128 and 192, so a length without marks gets an empty range.
            mappedSum[L] = 64 * column;
        }
        if (column == 0) continue;

        for (int k = firstStart; k <= j; ++k) {
            const int span = B - split->splits[k].token;
            if (span < 1) continue;
            auto result = std::make_unique<TeraResult>(nullptr, graph->min_value, graph->num_cands_wanted,
                                                       graph->max_dist, nullptr);
            result->flags |= edge_result_flags(graph);
            // Limits the search to the columns filled for this end part; the counters have room
            // for more.
            counters[k]->set_num_entries(mappedSum[maxLen]);
            if (counters[k]->get_cands(0, maxLen, mappedSum.data(), span, model, 0, result.get(), 0) < 0)
                return ACE_FAILED("proc.get_cands(0, max_len, len_sum_mapped, span, model)", k);
            // A span without candidates gets no edge, and its result is freed here.
            if (result->num_cands() == 0) continue;
            for (TeraCandGroup* g = result->groups; g; g = g->next) {
                for (TeraCand* c = g->head; c; c = c->next) {
                    if (!c->is_unresolved()) continue;
                    const unsigned p = static_cast<unsigned>(c->count);
                    // Slots without an entry still hold ACE_NO_OFFSET, so a candidate at such a
                    // position is an error and not a hit.
                    if (p >= ids.size() || ids[p] == ACE_NO_OFFSET)
                        return ACE_FAILED("position of a loaded entry", p);
                    c->count = static_cast<int>(firstId + ids[p]);
                    c->string = get_string(c->count, &result->arena);
                }
            }
            // The text of the span is built in the result's own arena, so query_text stays valid
            // once the result has moved to the graph.
            char* text = split->get_lit_string(k, j + 1, &result->arena);
            result->query_text = text;
            add_span_texts(result.get(), graph, text);
            // release() hands the result to the edge, so everything that reads or changes it has
            // to come before this line.
            if (put_on_edge(graph, k, j + 1, result.release()) < 0) return -1;
        }
    }
    return 0;
}

// ---- Snapshots ----

void TeraInstEdit::verbose(const char* step, const char* member, unsigned value) {
    if (verbose_on())
        AceReporter::printf(AceReporter::follow_default(), "[IU_VERBOSE] %s TeraInstEdit::%s = %u", step,
                            member, value);
}

unsigned TeraInstEdit::snapshot_size() {
    // Counted in ints: two for the header, then the parts. It must cover what create_snapshot
    // writes, so a field added there needs room here.
    return 2 + lenIndex.snapshot_size() + hitList.snapshot_size() +
           (phoneEdit ? phoneEdit->snapshot_size() : 0);
}

int TeraInstEdit::create_snapshot(int** cursor) {
    if (!cursor || !*cursor) return -1;
    // The strings are counted before the length lists are recorded. An insert in between can leave
    // a list cell at or above this count, and length_list filters such cells out.
    const unsigned items = strIndex.count();
    const unsigned lengths = lenIndex.num_items(true);
    verbose("Create", "numItems", items);
    verbose("Create", "maxLength", lengths);
    // n adds up the ints written by each part. The order, items, lengths, lenIndex, hitList,
    // phoneEdit, is the layout that activate_snapshot and clean_snapshot rely on.
    int n = ace_put_int_advance(cursor, static_cast<int>(items));
    n += ace_put_int_advance(cursor, static_cast<int>(lengths));
    int rc = lenIndex.create_snapshot(cursor);
    if (rc < 0) return rc;
    n += rc;
    if ((rc = hitList.create_snapshot(cursor)) < 0) return rc;
    n += rc;
    if (phoneEdit) {
        if ((rc = phoneEdit->create_snapshot(cursor)) < 0) return rc;
        n += rc;
    }
    return n;
}

int TeraInstEdit::activate_snapshot(int** cursor) {
    if (!cursor || !*cursor) return 0;
    // From here on num_entries and num_lengths are capped by the recorded values, so the searches
    // pass over strings inserted later. The two reads must keep the order of the writes in
    // create_snapshot.
    numItems = static_cast<unsigned>(ace_get_int_advance(cursor));
    maxLength = static_cast<unsigned>(ace_get_int_advance(cursor));
    verbose("Activate", "numItems", numItems);
    verbose("Activate", "maxLength", maxLength);
    int n = 2 + lenIndex.activate_snapshot(cursor);
    n += hitList.activate_snapshot(cursor);
    if (phoneEdit) n += phoneEdit->activate_snapshot(cursor);
    return n;
}

int TeraInstEdit::release_snapshot() {
    // Removes both caps, so the accessors follow the live counts again.
    numItems = ACE_NO_OFFSET;
    maxLength = ACE_NO_OFFSET;
    verbose("Release", "numItems", numItems);
    verbose("Release", "maxLength", maxLength);
    if (lenIndex.release_snapshot() < 0 || hitList.release_snapshot() < 0) return -1;
    return phoneEdit ? phoneEdit->release_snapshot() : 0;
}

// Steps over the two header ints without reading them and leaves numItems and maxLength as they
// are; the trace shows the current caps, not those stored in the snapshot. The parts follow in the
// order in which they were written, so that the cursor stays in step.
int TeraInstEdit::clean_snapshot(int** cursor) {
    if (!cursor || !*cursor) return 0;
    *cursor += 2;
    verbose("Clean", "numItems", numItems);
    verbose("Clean", "maxLength", maxLength);
    int n = 2 + lenIndex.clean_snapshot(cursor);
    n += hitList.clean_snapshot(cursor);
    if (phoneEdit) n += phoneEdit->clean_snapshot(cursor);
    return n;
}
