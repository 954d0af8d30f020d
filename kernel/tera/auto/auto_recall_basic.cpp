// The approximate walks of the automaton walker: the general breadth-first
// edit walk, the small-distance recalls with one node-list family per kind of
// error, the prefix recall and the position recall.
#include <algorithm>
#include <vector>

#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "tera/auto/auto_walk.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

using Lists = std::vector<TeraAutoList>;

// A node list holding one node.
TeraAutoList single(TeraAutoWalk& w, uint32_t first, uint32_t state, int depth) {
    TeraAutoList l;
    l.head = w.new_node(first, state, depth, nullptr);
    l.count = 1;
    return l;
}

// A null result counts as not full. The small-distance recalls ask this between distances, so that
// the lists of the next distance are not built once enough candidates are held.
bool result_full(const TeraResult* r) {
    return r && r->num_cands() >= r->num_cands_wanted;
}

}  // namespace

// ---------------------------------------------------------------------------
// The general edit walk

int TeraAutoRecallBasic::get_any_edit(TeraResult* result, const uint8_t* const* query_pos, int len,
                                      int options, int max_edit, TeraModelFunc func, uint32_t start_state,
                                      unsigned start_first, int restrict_len, TeraScanGraph* graph,
                                      const TeraSplitter::Result* split, int node, long long* work) const {
    // The walk runs level by level over the number of errors d and, inside a level, over the query
    // tokens. Level d grows out of the lists of level d - 1, so the levels must run in rising
    // order. A missing automaton or rating function gives 0 with nothing added, the same value as
    // a finished walk.
    if (!autoData || !func) return 0;
    const bool scan = graph != nullptr;
    // In a scan the walk gets no result, even if the caller passed one; the candidates then belong
    // to the graph at node.
    TeraAutoWalk w(autoData, scan ? nullptr : result, graph, split, node);
    // The walk's nodes are added to work however the walk ends.
    struct AddWork {
        // addWork is declared after w and is therefore destroyed before it, so this reference is
        // still valid when the destructor reads nodesMade on an early return.
        const TeraAutoWalk& walk;
        long long* work;
        ~AddWork() {
            if (work) *work += walk.nodesMade;
        }
    } addWork{w, work};
    // Backing store for query_pos in a scan, so it has to live as long as the walk.
    std::vector<const uint8_t*> tokens;
    int tp0 = 0;
    if (scan) {
        if (!split || node < 0 || node >= split->num_splits) return 0;
        tp0 = split->splits[node].token;
        if (tp0 < 0 || tp0 >= split->num_tokens || !(split->boundary_flags[tp0] & TeraSplitter::WORD_START))
            return 0;
        // A word may start near the end of the split: with 10 tokens and tp0 at 7, a len of 5 is
        // cut to 3, which keeps the reads of token_starts and boundary_flags inside the split.
        len = std::min(len, split->num_tokens - tp0);
        for (int i = 0; i < len; i++)
            tokens.push_back(reinterpret_cast<const uint8_t*>(split->token_starts[tp0 + i]));
        query_pos = tokens.data();
    }
    if (len <= 0 || !query_pos) return 0;
    const int longest = get_longest();
    // A negative max_edit means 3 errors, 4 is the ceiling, and at least one query token has to
    // remain: len 3 with max_edit 5 gives 4 and then 2, while a one-token query gets 0 and is
    // matched without edits.
    int D = max_edit < 0 ? 3 : max_edit;
    D = std::min(D, 4);
    D = std::min(D, len - 1);
    if (D < 0) D = 0;
    const bool wild = (options & 0x800) != 0;
    const bool trans = (options & 0x2) != 0;
    auto word_end = [&](int p) { return scan && (split->boundary_flags[tp0 + p] & TeraSplitter::WORD_END); };
    auto complete_at = [&](int p) {
        return ((options & 0x1000) && p == len) || (scan && (split->boundary_flags[tp0 + p] & 0x04));
    };
    const int endMode = (options & 0x200) ? 0 : (options & 0x1000) ? 2 : 1;
    const int minLen = ACE_TRACE("AUTO_SCAN_COMPLETE_LEN");
    const TeraModelFunc shortFunc = TeraEval::get_model_func(TeraEval::SHORT);
    // Without a graph and without a result nothing is accepted, which ends the walk before level
    // 1.
    auto accepts = [&](int q) { return scan ? q >= graph->min_value : result && result->accept_quality(q); };

    // L[d][k] holds the nodes reached with d errors after k query tokens, I[d][k] those whose last
    // step inserted a token the query lacks, and seen[k] the nodes already reached after k tokens,
    // so that a node keeps its lowest distance.
    std::vector<Lists> L(static_cast<size_t>(D) + 1, Lists(static_cast<size_t>(len) + 1));
    std::vector<Lists> I(static_cast<size_t>(D) + 2, Lists(static_cast<size_t>(len) + 1));
    Lists seen(static_cast<size_t>(len) + 1);
    TeraAutoList star;

    // Completion after k consumed tokens at level d.
    auto completion = [&](int p, int d) {
        // p is the index of the last consumed token, so k = p + 1 tokens are used up. Entries of
        // length m are rated with k - d matches: k = 5 and d = 1 start with shortFunc(5, 4, 6),
        // then shortFunc(5, 4, 7). The first rating under the minimum ends the loop, which relies
        // on ratings not rising again as m grows.
        int k = p + 1;
        if (p < minLen || k >= longest || !shortFunc) return;
        TeraAutoList cur;
        w.successors(L[d][k], &cur, true);
        int m = k + 1;
        for (;; m++) {
            int q = shortFunc(k, k - d, m);
            if (q < w.min_value()) break;
            if (w.add_final_nodes(cur, q, k) == 1) break;
            if (m + 1 > longest) break;
            TeraAutoList nxt;
            w.successors(cur, &nxt, true);
            if (!nxt.head) break;
            cur = nxt;
        }
        time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE,
                             "Added completion candidates up to length: %i of possible: %i", m, longest);
    };

    L[0][0] = single(w, start_first, start_state, 0);
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "edit distance: 0");
    // Passing each list on to the next carries the start node to every position, so with this
    // option a match may begin at any query token. It must happen before the matching loop, which
    // adds to the same lists.
    if (options & 0x200)
        for (int p = 0; p < len; p++) w.merge(L[0][p], &L[0][p + 1]);

    // The last token index at which the current level still made nodes. The next level uses it to
    // decide when nothing more can arrive from below.
    int frontier = len;
    for (int p = 0; p < len; p++) {
        int made = w.match(L[0][p], query_pos[p], &L[0][p + 1], false, wild);
        if (wild) w.star_step(&L[0][p + 1], &star);
        int ins = 0;
        // The exact nodes after p + 1 tokens seed the insertions of level 1 here, because the loop
        // over d starts by reading I[1].
        if (D >= 1 && !(options & 0x200)) ins = w.successors(L[0][p + 1], &I[1][p + 1], false);
        if (options & 0x100)
            w.add_end_candidates(L[0][p + 1], func, len, 0, false, 0, p + 1);
        else if (word_end(p + 1))
            w.add_end_candidates(L[0][p + 1], func, p + 1, 0, false, 0, p + 1);
        if (D >= 1) w.merge(L[0][p + 1], &seen[p + 1]);
        if (made == 0 && ins == 0 && !(options & 0x200) && !L[0][p + 1].head) {
            frontier = p - 1;
            break;
        }
        if (complete_at(p + 1)) completion(p, 0);
    }
    // With 0x100 the ends were already added position by position in the loop above, and with 0x80
    // the exact hits are left out, just as level 1 is further down.
    if (!scan && !(options & 0x100) && !(options & 0x80))
        w.add_end_candidates(L[0][len], func, len, 0, false, endMode, len);

    // Tokens inserted ahead of the first query token. Two of them are seeded only without
    // restrict_len, since a restriction keeps the second error out of the beginning.
    if (D >= 1 && !(options & 0x40)) {
        start_successors(w, start_state, start_first, 1, &I[1][0], false);
        if (restrict_len == 0 && D > 1) start_successors(w, start_state, start_first, 2, &I[2][0], false);
    }

    for (int d = 1; d <= D; d++) {
        time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Next edit distance, current distance: %i", d);
        // Tests the rating of d pure insertions, where all query tokens match: len 6 and d 2 give
        // func(6, 6, 8). If that is refused, this level and all higher ones are dropped.
        if (!accepts(func(len, len, len + d))) break;
        // Level 1 may err anywhere, higher levels begin at token restrict_len. With restrict_len
        // 3, the first list level 2 fills in its loop is L[2][4].
        int b = (d == 1 || restrict_len < 1) ? 0 : restrict_len;
        if (b > len) break;
        // The insertions before position b at the next level; at b = 0 too, so
        // that runs of leading insertions longer than two are explored.
        if ((b >= 1 || (d >= 2 && !(options & 0x40))) && d < D && (d < D - 1 || !(options & 0x80)))
            w.successors(I[d][b], &I[d + 1][b], false);
        int prevFrontier = frontier;
        int levelFrontier = -1;
        for (int p = b; p < len; p++) {
            const uint8_t* t = query_pos[p];
            TeraAutoList& out = L[d][p + 1];
            int made = 0;
            // Three ways to use up token p at level d: match it after an earlier error, match it
            // right after an insertion, or step from level d - 1 to any child, which is a
            // substitution.
            made += w.match(L[d][p], t, &out, false, wild);
            made += w.match(I[d][p], t, &out, false, wild);
            made += w.successors(L[d - 1][p], &out, false);
            if (wild) {
                int before = out.count;
                w.star_step(&out, &star);
                made += out.count - before;
            }
            w.filter_seen(&I[d][p + 1], &seen[p + 1], true);
            if ((options & 0x100) && p + 1 == len)
                w.add_end_candidates(I[d][len], func, len, d, false, 0, len);
            // The size limit bounds the growth of insertions: at a crowded position the next level
            // gets no insertion seeds, so some entries at higher distances are not found.
            if (d < D && p + 1 >= restrict_len && out.count + I[d][p + 1].count + seen[p + 1].count < 1000) {
                w.successors(I[d][p + 1], &I[d + 1][p + 1], false);
                // This has to precede the merge below. Once the deletions are in out, their
                // successors would be a deletion plus an insertion, two errors for a node that one
                // substitution already reaches.
                w.successors(out, &I[d + 1][p + 1], false);
            }
            // A deletion: token p is used up while the node stays where it was at level d - 1.
            made += w.merge(L[d - 1][p], &out);
            if (trans && p > 0) made += w.transpose(L[d - 1][p - 1], t, query_pos[p - 1], &out, false);
            // At the last level no later step reads seen[p + 1] again, hence the false argument
            // there.
            w.filter_seen(&out, &seen[p + 1], d < D);
            if (options & 0x100) {
                w.add_end_candidates(out, func, len, d, false, 0, p + 1);
            } else if (word_end(p + 1)) {
                int mode = (options & 0x200) ? 0 : 1;
                w.add_end_candidates(out, func, p + 1, d, false, mode, p + 1);
                w.add_end_candidates(I[d][p + 1], func, p + 1, d, false, mode, p + 1);
            }
            if (made > 0) {
                levelFrontier = p;
            } else if (p >= prevFrontier + 2) {
                // Level d - 1 filled its lists up to index prevFrontier + 1, and the furthest use
                // of that list is the transposition at p = prevFrontier + 2. If exact matching
                // last succeeded at token 2, level 1 can still gain nodes at p = 4, but an empty
                // step there or later means the level is dead.
                break;
            }
            if (complete_at(p + 1)) completion(p, d);
        }
        frontier = levelFrontier;
        if (!scan && !(options & 0x100) && !(d < 2 && (options & 0x80))) {
            bool skip = (options & 0x80) != 0;
            w.add_end_candidates(L[d][len], func, len, d, skip, endMode, len);
            w.add_end_candidates(I[d][len], func, len, d, skip, endMode, len);
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Small-distance recalls

int TeraAutoRecallBasic::recall_edit1(TeraResult* result, const uint8_t* const* q, int n, int options,
                                      TeraModelFunc func, uint32_t start_state, unsigned start_first) const {
    if (!autoData || !result || !q || n < 1 || !func) return 0;
    TeraAutoWalk w(autoData, result);
    const bool trans = (options & 0x2) != 0;
    Lists E(n + 1), D(n + 1), S(n + 1), I(n + 1);
    E[0] = single(w, start_first, start_state, 0);
    for (int p = 0; p < n; p++) w.match(E[p], q[p], &E[p + 1], true);
    w.add_final_nodes(E[n], 255, n);
    // Exact hits alone may satisfy the caller, and then the error lists are not built at all.
    if (result_full(result)) return 0;
    w.successors(E[0], &I[0], true);
    for (int p = 0; p < n; p++) {
        w.match(D[p], q[p], &D[p + 1], true);
        w.copy_first(E[p], &D[p + 1]);
        w.match(S[p], q[p], &S[p + 1], true);
        w.successors(E[p], &S[p + 1], true);
        if (trans && p >= 1) w.transpose(E[p - 1], q[p], q[p - 1], &S[p + 1], true);
        // The successors of E[p] include the child that matches q[p]. That is no error, so it is
        // taken out before it could be rated as a substitution.
        w.subtract(&S[p + 1], E[p + 1]);
        w.successors(E[p + 1], &I[p + 1], true);
        w.match(I[p], q[p], &I[p + 1], true);
    }
    // The rating arguments are query length, matches and entry length. For n = 5 an insertion
    // gives func(5, 5, 6), a substitution or swap func(5, 4, 5) and a deletion func(5, 4, 4). With
    // n = 1 a deletion would leave an empty entry, so it is not added.
    w.add_final_nodes(I[n], func(n, n, n + 1), n);
    w.add_final_nodes(S[n], func(n, n - 1, n), n);
    if (n >= 2) w.add_final_nodes(D[n], func(n, n - 1, n - 1), n);
    return 0;
}

// Builds all lists for distances 0 and 1 first and combines them into five distance 2 families,
// which may therefore read the one-error lists at p + 1. Here I[k] holds only insertions made
// right after token k, and X[k] those followed by at least one match. With 0x80 distances 0 and 1
// are still walked but not added.
int TeraAutoRecallBasic::recall_edit2(TeraResult* result, const uint8_t* const* q, int n, int options,
                                      TeraModelFunc func, uint32_t start_state, unsigned start_first,
                                      int restrict_len) const {
    if (!autoData || !result || !q || n < 1 || !func) return 0;
    TeraAutoWalk w(autoData, result);
    const bool trans = (options & 0x2) != 0;
    const bool second = (options & 0x80) != 0;
    Lists E(n + 1), D(n + 1), S(n + 1), I(n + 1), X(n + 1);
    E[0] = single(w, start_first, start_state, 0);
    for (int p = 0; p < n; p++) w.match(E[p], q[p], &E[p + 1], true);
    if (options & 0x100)
        for (int p = 1; p < n; p++) w.add_final_nodes(E[p], func(n, p, p), p);
    if (!second) {
        w.add_final_nodes(E[n], 255, n);
        if (result_full(result)) return 0;
    }
    // A one-token query ends here with exact matching only, so the code below can rely on n being
    // at least 2.
    if (n == 1) return 0;
    start_successors(w, start_state, start_first, 1, &I[0], true);
    // Any child of the start node used in place of the first token is a substitution, so the
    // leading insertions serve as S[1] once the exact child is removed.
    w.copy_first(I[0], &S[1]);
    w.subtract(&S[1], E[1]);
    w.match(I[0], q[0], &X[1], true);
    w.successors(E[1], &I[1], true);
    // For the query "a" the entry "aa" is reached by inserting before or after the token. Keeping
    // it only in I[1] avoids following the same node twice.
    w.subtract(&X[1], I[1]);
    for (int p = 1; p < n; p++) {
        w.match(D[p], q[p], &D[p + 1], true);
        // D receives a skipped token only together with the match after it, so a deletion of the
        // last token is not in D[n]; E[n - 1] is added separately for it. In "aab", skipping the
        // first token and matching the second lands on E[1], which the subtraction removes.
        w.match(E[p - 1], q[p], &D[p + 1], true);
        w.subtract(&D[p + 1], E[p]);
        w.match(S[p], q[p], &S[p + 1], true);
        w.copy_first(I[p], &S[p + 1]);
        if (trans) w.transpose(E[p - 1], q[p], q[p - 1], &S[p + 1], true);
        w.subtract(&S[p + 1], E[p + 1]);
        w.match(X[p], q[p], &X[p + 1], true);
        w.match(I[p], q[p], &X[p + 1], true);
        w.successors(E[p + 1], &I[p + 1], true);
        w.subtract(&X[p + 1], I[p + 1]);
    }
    if (!second && !(options & 0x100)) {
        int q1 = func(n, n - 1, n - 1);
        w.add_final_nodes(D[n], q1, n);
        w.add_final_nodes(E[n - 1], q1, n);
        w.add_final_nodes(S[n], func(n, n - 1, n), n);
        int q3 = func(n, n, n + 1);
        w.add_final_nodes(X[n], q3, n);
        w.add_final_nodes(I[n], q3, n);
        if (result_full(result)) return 0;
    }

    // Distance 2: a family is built only when its rating can enter the result.
    const int rDD = func(n, n - 2, n - 2), rDS = func(n, n - 2, n - 1), rSS = func(n, n - 2, n),
              rSI = func(n, n - 1, n + 1), rII = func(n, n, n + 2);
    const bool bDD = n >= 3 && result->accept_quality(rDD);
    const bool bDS = n >= 2 && result->accept_quality(rDS);
    const bool bSS = result->accept_quality(rSS);
    const bool bSI = result->accept_quality(rSI);
    const bool bII = result->accept_quality(rII);
    if (!bDD && !bDS && !bSS && !bSI && !bII) return 0;
    Lists DD(n + 1), DS(n + 1), SS(n + 1), SI(n + 1), II(n + 1);
    int start = 1;
    if (restrict_len >= 1) {
        // The families are empty below start, so a second error can only come after the first
        // restrict_len tokens.
        start = std::min(restrict_len, n);
        if (bII && !second) {
            w.successors(I[start], &II[start], true);
            w.successors(X[start], &II[start], true);
        }
    } else {
        TeraAutoList II0;
        if (bII) start_successors(w, start_state, start_first, 2, &II0, true);
        if (bSI) {
            w.successors(S[1], &SI[1], true);
            w.subtract(&SI[1], X[1]);
        }
        if (bII) {
            w.successors(I[1], &II[1], true);
            w.successors(X[1], &II[1], true);
            w.match(II0, q[0], &II[1], true);
        }
    }
    for (int p = start; p < n; p++) {
        const uint8_t* t = q[p];
        if (bDD) {
            w.match(DD[p], t, &DD[p + 1], true);
            w.copy_first(D[p], &DD[p + 1]);
            // Skips tokens p - 1 and p together. D[p] cannot supply this, because it lacks nodes
            // whose last token was just skipped.
            if (p >= 1) w.copy_first(E[p - 1], &DD[p + 1]);
        }
        if (bDS) {
            w.successors(D[p], &DS[p + 1], true);
            w.match(DS[p], t, &DS[p + 1], true);
            w.copy_first(S[p], &DS[p + 1]);
            if (trans && p >= 1) w.transpose(D[p - 1], t, q[p - 1], &DS[p + 1], true);
            w.subtract(&DS[p + 1], D[p + 1]);
            if (p >= 1) w.subtract(&DS[p + 1], E[p]);
        }
        if (bSS) {
            // A deletion plus an insertion also yields an entry of length n, so it shares this
            // list, and its rating, with two substitutions.
            w.successors(D[p + 1], &SS[p + 1], true);
            w.successors(S[p], &SS[p + 1], true);
            w.match(SS[p], t, &SS[p + 1], true);
            w.copy_first(X[p], &SS[p + 1]);
            if (trans && p >= 1) w.transpose(S[p - 1], t, q[p - 1], &SS[p + 1], true);
            w.subtract(&SS[p + 1], S[p + 1]);
            w.subtract(&SS[p + 1], E[p + 1]);
        }
        if (bSI) {
            w.successors(S[p + 1], &SI[p + 1], true);
            w.successors(X[p], &SI[p + 1], true);
            w.match(SI[p], t, &SI[p + 1], true);
            if (trans && p >= 1) w.transpose(X[p - 1], t, q[p - 1], &SI[p + 1], true);
            w.subtract(&SI[p + 1], X[p + 1]);
            w.subtract(&SI[p + 1], I[p + 1]);
        }
        if (bII) {
            w.successors(X[p + 1], &II[p + 1], true);
            w.successors(I[p + 1], &II[p + 1], true);
            w.match(II[p], t, &II[p + 1], true);
        }
    }
    struct Family {
        bool built;
        int rating;
        const TeraAutoList* list;
    } families[] = {
        {bII, rII, &II[n]}, {bSI, rSI, &SI[n]}, {bSS, rSS, &SS[n]}, {bDS, rDS, &DS[n]}, {bDD, rDD, &DD[n]}};
    for (const Family& f : families)
        if (f.built && result->accept_quality(f.rating)) w.add_final_nodes(*f.list, f.rating, n, second);
    return 0;
}

// ---------------------------------------------------------------------------
// Prefix recall

int TeraAutoRecallBasic::recall_prefix(TeraResult* result, const uint8_t* const* q, int n, int options,
                                       int max_edit, TeraModelFunc func, uint32_t start_state,
                                       unsigned start_first) const {
    if (!autoData || !result || !q || !func || n < 1) return 0;
    // With a single token and no quality floor, no rating would stop the completion, and it could
    // run through everything below that token.
    if (n < 2 && result->min_value <= 0) return 0;
    TeraAutoWalk w(autoData, result);
    const bool trans = (options & 0x2) != 0;
    const int Z = std::max(n, get_longest());
    const int minq = result->min_value;
    Lists E(static_cast<size_t>(Z) + 3);
    E[0] = single(w, start_first, start_state, 0);
    for (int p = 0; p < n; p++) w.match(E[p], q[p], &E[p + 1], true);
    if (E[n].head) {
        w.add_final_nodes(E[n], func(n, n, n), n);
        // From here on E[m] holds the entries of length m that begin with the exact query. These
        // lists are kept, because the error passes subtract them.
        int m = n + 1;
        for (; m <= Z; m++) {
            w.successors(E[m - 1], &E[m], true);
            int r = func(n, n, m);
            if (r < minq || w.add_final_nodes(E[m], r, n) == 1) break;
        }
        time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE,
                             "Added completion candidates up to length: %i of possible: %i", m, Z);
    }
    if (max_edit < 1) return 0;
    const uint8_t* t = q[n - 1];
    Lists D(n + 1), S(n + 1), I(n + 1);
    if (!(options & 0x40)) start_successors(w, start_state, start_first, 1, &I[0], true);
    for (int p = 0; p + 1 < n; p++) {
        w.match(D[p], q[p], &D[p + 1], true);
        w.copy_first(E[p], &D[p + 1]);
        w.match(S[p], q[p], &S[p + 1], true);
        w.successors(E[p], &S[p + 1], true);
        if (trans && p >= 1) w.transpose(E[p - 1], q[p], q[p - 1], &S[p + 1], true);
        w.subtract(&S[p + 1], E[p + 1]);
        w.successors(E[p + 1], &I[p + 1], true);
        w.match(I[p], q[p], &I[p + 1], true);
    }
    // P1 is indexed by entry length, not by consumed tokens: P1[m] holds nodes m deep with the
    // whole query used up and one error. Each length also takes the successors of the one before,
    // which is how completions arise.
    Lists P1(static_cast<size_t>(Z) + 3);
    w.match(D[n - 1], t, &P1[n - 1], true);
    w.copy_first(E[n - 1], &P1[n - 1]);
    if (n >= 2) w.add_final_nodes(P1[n - 1], func(n, n - 1, n - 1), n);
    w.match(S[n - 1], t, &P1[n], true);
    w.successors(E[n - 1], &P1[n], true);
    if (trans && n >= 2) w.transpose(E[n - 2], t, q[n - 2], &P1[n], true);
    w.successors(P1[n - 1], &P1[n], true);
    w.subtract(&P1[n], E[n]);
    {
        int r = func(n, n - 1, n);
        bool stopped = r < minq || w.add_final_nodes(P1[n], r, n) == 1;
        if (!stopped && n < Z) {
            w.successors(E[n], &P1[n + 1], true);
            w.match(I[n - 1], t, &P1[n + 1], true);
            w.successors(P1[n], &P1[n + 1], true);
            w.subtract(&P1[n + 1], E[n + 1]);
            int m = n + 1;
            r = func(n, n - 1, m);
            if (r < minq || w.add_final_nodes(P1[m], r, n) == 1) return 0;
            while (m + 1 < Z && P1[m].head) {
                w.successors(P1[m], &P1[m + 1], true);
                w.subtract(&P1[m + 1], E[m + 1]);
                m++;
                r = func(n, n - 1, m);
                if (r < minq || w.add_final_nodes(P1[m], r, n) == 1) return 0;
            }
            time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE,
                                 "Added completion candidates up to length: %i of possible: %i", m, Z);
        }
    }
    if (max_edit < 2) return 0;

    const bool bDD = n >= 3 && result->accept_quality(func(n, n - 2, n - 2));
    const bool bDS = n >= 2 && result->accept_quality(func(n, n - 2, n - 1));
    const bool bSS = result->accept_quality(func(n, n - 2, n));
    const bool bSI = result->accept_quality(func(n, n - 1, n + 1));
    const bool bII = result->accept_quality(func(n, n, n + 2));
    Lists DD(n + 1), DS(n + 1), SS(n + 1), SI(n + 1), II(n + 1);
    if (bII && !(options & 0x40)) w.successors(I[0], &II[0], true);
    for (int p = 0; p + 1 < n; p++) {
        const uint8_t* tp = q[p];
        if (bDD) {
            w.match(DD[p], tp, &DD[p + 1], true);
            // D already contains the nodes whose last token was skipped, so two neighbouring
            // deletions need no extra copy from E as they do in recall_edit2.
            w.copy_first(D[p], &DD[p + 1]);
        }
        if (bDS) {
            w.successors(D[p], &DS[p + 1], true);
            w.match(DS[p], tp, &DS[p + 1], true);
            w.copy_first(S[p], &DS[p + 1]);
            if (trans && p >= 1) w.transpose(D[p - 1], tp, q[p - 1], &DS[p + 1], true);
            w.subtract(&DS[p + 1], D[p + 1]);
        }
        if (bSS) {
            w.successors(D[p + 1], &SS[p + 1], true);
            w.successors(S[p], &SS[p + 1], true);
            w.match(SS[p], tp, &SS[p + 1], true);
            w.copy_first(I[p], &SS[p + 1]);
            if (trans && p >= 1) w.transpose(S[p - 1], tp, q[p - 1], &SS[p + 1], true);
            w.subtract(&SS[p + 1], S[p + 1]);
            w.subtract(&SS[p + 1], E[p + 1]);
        }
        if (bSI) {
            w.successors(S[p + 1], &SI[p + 1], true);
            w.successors(I[p], &SI[p + 1], true);
            w.match(SI[p], tp, &SI[p + 1], true);
            if (trans && p >= 1) w.transpose(I[p - 1], tp, q[p - 1], &SI[p + 1], true);
            w.subtract(&SI[p + 1], I[p + 1]);
        }
        if (bII) {
            w.successors(I[p + 1], &II[p + 1], true);
            w.match(II[p], tp, &II[p + 1], true);
        }
    }
    Lists P2(static_cast<size_t>(Z) + 4);
    // Ratings in P2 count n - 2 matches whichever errors were made: n = 6 rates lengths 4, 5 and 6
    // as func(6, 4, 4), func(6, 4, 5) and func(6, 4, 6).
    auto rate = [&](int m) { return func(n, n - 2, m); };
    auto add = [&](int m) {  // true when the adding stopped
        int r = rate(m);
        return r < minq || w.add_final_nodes(P2[m], r, n) == 1;
    };
    auto at = [&](int m) -> TeraAutoList& { return P2[static_cast<size_t>(std::max(m, 0))]; };
    // Entry length n - 2.
    if (n >= 2) {
        w.match(DD[n - 1], t, &at(n - 2), true);
        w.copy_first(D[n - 1], &at(n - 2));
        if (n >= 3 && add(n - 2)) return 0;
    }
    // Entry length n - 1.
    w.successors(D[n - 1], &P2[n - 1], true);
    w.match(DS[n - 1], t, &P2[n - 1], true);
    w.copy_first(S[n - 1], &P2[n - 1]);
    if (trans && n >= 2) w.transpose(D[n - 2], t, q[n - 2], &P2[n - 1], true);
    if (n >= 2) w.successors(at(n - 2), &P2[n - 1], true);
    // Nodes of the same length that one error reaches are taken out, so they keep the better
    // rating. P1 must be built before this.
    w.subtract(&P2[n - 1], P1[n - 1]);
    if (n >= 2 && add(n - 1)) return 0;
    // Entry length n.
    w.successors(S[n - 1], &P2[n], true);
    w.match(SS[n - 1], t, &P2[n], true);
    w.copy_first(I[n - 1], &P2[n]);
    if (trans && n >= 2) w.transpose(S[n - 2], t, q[n - 2], &P2[n], true);
    w.successors(P2[n - 1], &P2[n], true);
    w.subtract(&P2[n], P1[n]);
    w.subtract(&P2[n], E[n]);
    if (add(n) || n >= Z) return 0;
    // Entry length n + 1.
    w.successors(I[n - 1], &P2[n + 1], true);
    w.match(SI[n - 1], t, &P2[n + 1], true);
    if (trans && n >= 2) w.transpose(I[n - 2], t, q[n - 2], &P2[n + 1], true);
    w.successors(P2[n], &P2[n + 1], true);
    w.subtract(&P2[n + 1], P1[n + 1]);
    w.subtract(&P2[n + 1], E[n + 1]);
    if (add(n + 1) || n + 1 >= Z) return 0;
    // Entry length n + 2 and the completion.
    w.match(II[n - 1], t, &P2[n + 2], true);
    w.successors(P2[n + 1], &P2[n + 2], true);
    w.subtract(&P2[n + 2], P1[n + 2]);
    w.subtract(&P2[n + 2], E[n + 2]);
    if (add(n + 2)) return 0;
    int m = n + 2;
    while (m + 1 < Z && P2[m].head) {
        w.successors(P2[m], &P2[m + 1], true);
        if (static_cast<size_t>(m + 1) < P1.size()) w.subtract(&P2[m + 1], P1[m + 1]);
        w.subtract(&P2[m + 1], E[m + 1]);
        m++;
        if (add(m)) return 0;
    }
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE,
                         "Added completion candidates up to length: %i of possible: %i", m, Z);
    return 0;
}

// ---------------------------------------------------------------------------
// Position recall

int TeraAutoRecallBasic::recall_position(TeraResult* result, const uint8_t* const* q, int n, int options,
                                         int max_edit, TeraModelFunc func, uint32_t start_state,
                                         unsigned start_first, int restrict_len) const {
    if (!autoData || !result || !q || !func || n < 1) return 0;
    TeraAutoWalk w(autoData, result);
    const bool trans = (options & 0x2) != 0;
    const bool second = (options & 0x80) != 0;
    // At least three levels are set up even for a smaller max_edit, so L[2] exists for the seeds
    // below.
    const int K = std::clamp(max_edit, 3, 4);
    std::vector<Lists> L(static_cast<size_t>(K) + 1, Lists(static_cast<size_t>(n) + 1));
    Lists seen(static_cast<size_t>(n) + 1);
    L[0][0] = single(w, start_first, start_state, 0);
    // Errors here keep positions aligned: a list index counts query tokens and entry depth alike,
    // so only substitutions and swaps occur. Any first child therefore counts as one used token,
    // and any node two deep as two.
    if (n >= 1) start_successors(w, start_state, start_first, 1, &L[1][1], false);
    if (restrict_len == 0 && n >= 2) start_successors(w, start_state, start_first, 2, &L[2][2], false);
    for (int p = 0; p < n; p++) w.match(L[0][p], q[p], &L[0][p + 1], false);
    if (!second) w.add_final_nodes(L[0][n], 255, n);
    const int rating = func(n, n - 1, n);
    for (int i = 1; i <= K; i++) {
        if (!result->accept_quality(rating)) break;
        int b = (i == 1 || restrict_len == 0) ? i : restrict_len;
        for (int p = b; p < n; p++) {
            TeraAutoList& out = L[i][p + 1];
            w.match(L[i][p], q[p], &out, false);
            w.successors(L[i - 1][p], &out, false);
            if (trans && p >= 1) w.transpose(L[i - 1][p - 1], q[p], q[p - 1], &out, false);
            // The last argument is false where no later level comes back to the position: at the
            // last level, and before restrict_len, where levels from 2 on do not go.
            w.filter_seen(&out, &seen[p + 1], !(i == K || p < restrict_len));
        }
        // Level 1 is skipped only for output; its lists are still needed to build level 2.
        if (i == 1 && second) continue;
        w.add_end_candidates(L[i][n], func, n, i, second && i >= 2, 2, n);
    }
    return 0;
}
