/*
 * Rates pairs of left and right candidates, glued together, against the query and hands the
 * accepted ones to a combiner. The query is first checked as a token string, then the rating
 * function is sampled to bound the total length. Both recalls run into results of their own, whose
 * candidates move into buckets by key length, and the pair loop visits only buckets inside those
 * bounds. The buckets own the candidates until decompose returns, so a combiner must copy what it
 * wants to keep.
 */
#include "tera/auto/decompose.h"

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/time_analysis.h"
#include "tera/compare/eval.h"
#include "tera/compare/word.h"
#include "tera/result/result.h"
#include "tera/text/map.h"
#include "tera/text/utf8.h"

namespace {

// A candidate of one inline info.
TeraCand* single_cand(const char* text, unsigned info) {
    TeraCand* c = new TeraCand();
    TeraCand::init_single(c, info, text);
    return c;
}

// Candidates of one side by key length (index k: keys of k bytes).
struct Buckets {
    explicit Buckets(int n) : of(n) {}
    ~Buckets() {
        for (auto& b : of)
            for (TeraCand* c : b) delete c;
    }
    Buckets(const Buckets&) = delete;
    Buckets& operator=(const Buckets&) = delete;

    // Moves every candidate of side into the buckets; those shorter than
    // min_length or not shorter than the query are freed.
    void fill(TeraResult* side, int min_length) {
        TeraCandGroup* groups = side->detach_groups();
        // Candidates leave their groups before the emptied groups are destroyed, so each has one
        // owner: a bucket, or none once it is deleted.
        for (TeraCandGroup* g = groups; g; g = g->next) {
            TeraCand* c = g->detach_cands();
            while (c) {
                TeraCand* next = c->next;
                c->next = nullptr;
                int len;
                tera_cand_key(c->string, &len);
                // The buckets run from 0 to n - 1, so for a 12-byte query a key of 12 bytes is
                // freed: one side can't be the whole query.
                if (len >= min_length && len < int(of.size()))
                    of[len].push_back(c);
                else
                    delete c;
                c = next;
            }
        }
        TeraCandGroup::destroy_list(groups);
    }

    std::vector<std::vector<TeraCand*>> of;
};

}  // namespace

TeraResult* TeraDecompose::decompose(TeraResult* result, int min_left, int min_right, int model,
                                     const TeraMap* map, const Recall& recall, const Combine& combine) {
    AceTimeSection section("DECOMPOSE", 0);
    if (!result || !result->query_text || !*result->query_text) return result;
    TeraModelFunc fn = TeraEval::get_model_func(model);
    if (!fn || !map || !recall || !combine) return nullptr;
    if (min_left < 1) min_left = 1;
    if (min_right < 1) min_right = 1;
    const char* query = result->query_text;
    int qlen = int(strlen(query));

    AceAttach scratch;
    const char* token_str = map->map_string(query, 0, &scratch);
    int tlen = token_str ? TeraToken::alt_len(token_str) : -1;
    if (tlen < 0) {
        ace_check_failed(__FILE__, __LINE__, "tlen = TeraToken::alt_len(token_str)", tlen, -1);
        return nullptr;
    }
    TeraWord word(query, map);

    // The window of total lengths whose best possible rating the result accepts.
    int lowest = INT_MAX, highest = INT_MAX;
    // Each L is rated at its best case, with every byte of the shorter string matched: for a
    // 12-byte query L runs from 6 to 24, with 10 matches at L = 10 and 12 at L = 15. The first
    // unbroken run of accepted lengths is the window. If none is accepted, lowest stays INT_MAX
    // and every pair is skipped; if the run lasts to the end, highest stays INT_MAX and sets no
    // limit.
    for (int L = qlen / 2; L <= 2 * qlen; ++L) {
        bool ok = result->accept_quality(fn(qlen, L < qlen ? L : qlen, L));
        if (ok && lowest == INT_MAX) {
            lowest = L;
        } else if (!ok && lowest != INT_MAX) {
            highest = L - 1;
            break;
        }
    }

    TeraResult left(query, result->min_value, result->num_cands_wanted, result->max_dist, nullptr);
    TeraResult right(query, result->min_value, result->num_cands_wanted, result->max_dist, nullptr);
    {
        AceTimeSection s("LEFT_RECALL", 0);
        recall(&left, LEFT, TeraEval::ENTRY);
    }
    {
        AceTimeSection s("RIGHT_RECALL", 0);
        recall(&right, RIGHT, TeraEval::ENTRY);
    }

    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Prepare left candidates");
    Buckets lefts(qlen);
    lefts.fill(&left, min_left);
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Prepare right candidates");
    Buckets rights(qlen);
    rights.fill(&right, min_right);

    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Combine candidates");
    int merges = 0;
    {
        AceTimeSection s("MERGE_DECOMPOSE", 0);
        std::string buffer;
        buffer.reserve(size_t(4) * tlen + 1);
        for (int l = min_left; l < qlen; ++l) {
            if (lefts.of[l].empty()) continue;
            for (int r = min_right; r < qlen; ++r) {
                // As r only grows, a total below the window may still reach it and is passed over,
                // while one above it ends the loop. With a window of 10 to 15 and l = 5, r from 5
                // to 10 is tried.
                if (rights.of[r].empty() || l + r < lowest) continue;
                if (l + r > highest) break;
                for (TeraCand* a : lefts.of[l]) {
                    // A bucket's length is that of its candidates' keys: the
                    // bytes are the key's too, which for a string with an empty
                    // key part ("|...") is not the string itself.
                    int unused;
                    const char* key_a = tera_cand_key(a->string, &unused);
                    for (TeraCand* b : rights.of[r]) {
                        buffer.assign(key_a, size_t(l));
                        buffer.append(tera_cand_key(b->string, &unused), size_t(r));
                        int q = word.leven(buffer.c_str(), fn, 0);
                        // The window judged lengths only; the real rating of the bytes decides
                        // here, asked afresh for each pair since combine may have added to the
                        // result in between.
                        if (q < 0 || !result->accept_quality(q)) continue;
                        combine(a, b, q, result);
                        ++merges;
                    }
                }
            }
        }
    }
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Number of merges: %i", merges);
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Cleanup");
    return result;
}

TeraDecompose::Combine TeraDecompose::join_with(char separator) {
    // The separator is captured by value because the returned function outlives this call. It goes
    // only into the stored text, never into the rated one.
    return [separator](const TeraCand* left, const TeraCand* right, int quality, TeraResult* result) {
        std::string s = tera_cand_text(left->string);
        s += separator;
        s += tera_cand_text(right->string);
        // s ends with this call, so its text is copied into the arena of the result that takes the
        // candidate.
        return result->add(quality, single_cand(result->arena.strdup(s.c_str()), 0));
    };
}
