// The street compare query: every alternative of stem, affix and aliases is
// rated and the best one kept.
#include "dime/street/street_query.h"

#include <algorithm>
#include <cstring>

#include "ace/core/exception.h"
#include "dime/street/street_method.h"
#include "tera/compare/eval.h"
#include "tera/compare/word.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

constexpr int kRedundant = TeraEval::REDUNDANT;
constexpr int kShort = TeraEval::SHORT;
constexpr int kCompleteOptions = WordOption::NO_GLOB | WordOption::DELETE_SUFFIX;

// The comparison of one entry: the running best and the current stem,
// affix and penalties of the alternative being rated.
struct Rating {
    // Set once per entry by compare() and then left alone, as are the fields down to astr; stem,
    // affix, sp and ap change with each alternative.
    const DimeStreetMethod* method;
    const std::string& q;  // the query
    // Percent, clamped to 0..100 by compare(), so the stem's share 100 - w can't turn negative.
    int w;                 // affix weight
    // 1 rates the affix before the stem, 2 after it, 4 both ways; with other values affix_part()
    // adds nothing.
    int pos;               // affix position of the grammar
    bool c;                // completion
    bool e = false;        // the entry's name ends with its affix
    const char* astr = nullptr;
    std::string stem{}, affix{};
    // Penalties taken off the stem and affix qualities: 0 for the entry's own strings, the stored
    // value for an alias, 255 - av for a graph candidate.
    int sp = 0, ap = 0;
    // Starting at 0 means that a negative rating never shows in the result.
    int best = 0;

    // The quality a word of pattern gives text under model and options.
    int quality(const std::string& pattern, const std::string& txt, int model, int options) const {
        // A word is built on each call, so prefix() and best_tail() build one for every split of
        // the query.
        TeraWord word(pattern.c_str(), method->get_tera_map(), 1);
        return word.leven(txt.c_str(), TeraEval::get_model_func(model), options);
    }
    void raise(int v) { best = std::max(best, v); }

    void stem_only() {
        raise(quality(q, stem, kRedundant, 0) - sp);
        if (c) raise(quality(q, stem, kShort, kCompleteOptions) - sp);
    }
    // Here the stem is the pattern and the query the text, the reverse of stem_only(). Only the
    // stem's share counts: with w = 30 a quality of 255 gives 255 * 70 / 100 = 178.
    void stem_part() { raise((quality(stem, q, kRedundant, 0) - sp) * (100 - w) / 100); }
    void affix_part() {
        if (pos == 1 || pos == 4) prefix();
        if (pos == 2 || pos == 4) {
            if (!c) {
                suffix();
            } else if (e) {
                joined();
                completing();
            }
        }
    }
    // Splits the query where its head fits the affix best and rates the rest against the stem.
    // With w = 30, no penalties, affix 255 and stem 200 the rating is (200 * 70 + 255 * 30) / 100
    // = 216. A query of one byte has no split: a and k stay 0 and the whole query goes to the
    // stem.
    void prefix() {
        const int n = static_cast<int>(q.size());
        int a = 0, k = 0;
        for (int len = n - 1; len >= 1; --len) {
            // Descending lengths: the first that reaches the highest is the longest.
            const int d = quality(q.substr(0, len), affix, kRedundant, 0);
            // k == 0 accepts the first split whatever its quality, so a later one must beat it
            // strictly.
            if (k == 0 || d > a) {
                a = d;
                k = len;
            }
        }
        const std::string rest = q.substr(k);
        raise(((quality(rest, stem, kRedundant, 0) - sp) * (100 - w) + (a - ap) * w) / 100);
        if (c)
            raise(
                (std::max(quality(rest, stem, kShort, kCompleteOptions) - sp, 0) * (100 - w) + (a - ap) * w) /
                100);
    }
    // The highest quality of a tail of the query against the affix and the
    // smallest start that reaches it (-1 and 0 when there is no tail).
    void best_tail(int model, int options, int* b, int* k) const {
        *b = -1;
        *k = 0;
        for (int i = 1; i < static_cast<int>(q.size()); ++i) {
            const int d = quality(q.substr(i), affix, model, options);
            if (d > *b) {
                *b = d;
                *k = i;
            }
        }
    }
    void suffix() {
        int b, k;
        best_tail(kRedundant, 0, &b, &k);
        const std::string head = q.substr(0, k);
        // Both shares are floored at 0, which also absorbs the -1 best_tail() gives when there is
        // no tail.
        raise((std::max(quality(head, stem, kRedundant, 0) - sp, 0) * (100 - w) + std::max(b - ap, 0) * w) /
              100);
    }
    // Rates the whole query against the stem, as if the affix were still untyped. The affix share
    // shrinks by the byte length of the entry's own affix, even while an alias is rated: 7 bytes,
    // w = 30, ap = 0 and f = 255 give (248 * 30 + 70 * 255) / 100 = 252.
    void joined() {
        const int f = std::max(
            0, std::max(quality(q, stem, kShort, kCompleteOptions), quality(q, stem, kRedundant, 0)) - sp);
        const int g = std::max(0, 255 - ap - (astr ? static_cast<int>(strlen(astr)) : 0));
        raise((g * w + (100 - w) * f) / 100);
    }
    void completing() {
        int cq, k;
        best_tail(kShort, kCompleteOptions, &cq, &k);
        const int ev = quality(q.substr(0, k), stem, kRedundant, 0);
        // A stem quality below its penalty drops the split, so a good affix tail can't make up for
        // it.
        if (ev - sp >= 0) raise(((cq - ap) * w + (100 - w) * (ev - sp)) / 100);
    }
};

}  // namespace

DimeStreetQuery::DimeStreetQuery(const DimeStreetMethod* method, const char* query, bool completion)
    : method(method), text(query ? query : ""), completion(completion) {}

DimeStreetQuery::~DimeStreetQuery() {
    TeraScanGraph::release(graph);
}

int DimeStreetQuery::scan_affixes(DimeStreetMethod* m) {
    // A repeated scan replaces the earlier graph. Until a scan has run, graph is null and
    // compare() skips the affix candidates.
    TeraScanGraph::release(graph);
    graph = new TeraScanGraph(TeraScanGraph::NO_ALIAS_STRINGS, text.c_str(), 170, 250, 255,
                              DimeStreetMethod::AFFIX);
    return m->scan_affixes(graph, m->affix_pos(), m->get_recall_options().max_edits, completion);
}

int DimeStreetQuery::compare(unsigned entry) const {
    AceAttach lat;
    const int a = method->get_affix_id(entry);
    const int s = method->get_stem_id(entry);
    const char* stem = s < 0 ? nullptr : method->get_stem_string(s, &lat);
    if (!stem) return -1;
    Rating r{method, text, std::clamp(method->get_recall_options().affix_weight, 0, 100), method->affix_pos(),
             completion};
    r.astr = method->get_affix_string(a, &lat);
    // Stays false for a null or empty affix, so joined() and completing() run only for an entry
    // that has one.
    r.e = completion && r.astr && *r.astr && method->ends_with(r.astr, entry);
    // The affix candidates of the query.
    for (int i = 0; graph && i < graph->num_nodes; ++i)
        for (const TeraScanGraph::Edge* edge = graph->nodes[i].edges; edge; edge = edge->next) {
            if (!edge->result || edge->result->num_cands() == 0) continue;
            const char* t = edge->get_query();
            r.affix = t ? t : "";
            r.stem = stem;
            r.sp = 0;
            const int av = t && r.astr ? (completion && r.e ? r.quality(t, r.astr, kShort, kCompleteOptions)
                                                            : r.quality(t, r.astr, kRedundant, 0))
                                       : 0;
            // The candidate's spelling stands in for the entry's affix and pays for its distance
            // from it: av = 240 gives ap = 15, so a query head matching the candidate at 255 still
            // contributes 240. Without an entry affix av is 0 and ap is 255.
            r.ap = 255 - av;
            r.affix_part();
            if (r.best >= 255) return 255;
        }
    auto stem_of = [&](unsigned id) {
        const char* x = method->get_stem_string(static_cast<int>(id), &lat);
        return std::string(x ? x : "");
    };
    auto affix_of = [&](unsigned id) {
        const char* x = method->get_affix_string(static_cast<int>(id), &lat);
        return std::string(x ? x : "");
    };
    const AceIdValues stemAliases = method->get_stem_aliases(s, &lat);
    const AceIdValues affixAliases = a > 0 ? method->get_affix_aliases(a) : AceIdValues{0, nullptr};
    auto each_affix_alias = [&]() {
        // Aliases come as pairs of id and penalty; k + 1 < count keeps an odd last value from
        // being read as an id. The loop leaves affix and ap at the last alias rated.
        for (unsigned k = 0; k + 1 < affixAliases.count && r.best < 255; k += 2) {
            r.affix = affix_of(affixAliases.values[k]);
            r.ap = static_cast<int>(affixAliases.values[k + 1]);
            r.affix_part();
        }
    };
    r.stem = stem;
    // No affix to weigh, so the stem counts in full and can reach 255 whatever w is.
    if (a <= 0) {
        r.sp = 0;
        r.stem_only();
        for (unsigned k = 0; k + 1 < stemAliases.count && r.best < 255; k += 2) {
            r.stem = stem_of(stemAliases.values[k]);
            r.sp = static_cast<int>(stemAliases.values[k + 1]);
            r.stem_only();
        }
        return std::min(r.best, 255);
    }
    r.affix = r.astr ? r.astr : "";
    // The graph loop may have left the penalty of its last candidate in ap.
    r.sp = r.ap = 0;
    r.stem_part();
    r.affix_part();
    each_affix_alias();
    for (unsigned k = 0; k + 1 < stemAliases.count && r.best < 255; k += 2) {
        r.stem = stem_of(stemAliases.values[k]);
        r.sp = static_cast<int>(stemAliases.values[k + 1]);
        r.stem_part();
        // Back to the entry's own affix, which each_affix_alias() overwrote; thus each stem alias
        // meets the own affix and then the affix aliases, until 255 is reached.
        r.affix = r.astr ? r.astr : "";
        r.ap = 0;
        r.affix_part();
        each_affix_alias();
    }
    return std::min(r.best, 255);
}
