// The blending of literal and phonetic candidates, shared by results
// (TeraResult::add_phonetic) and scan graphs (TeraScanGraph::add_phonetic).
//
// A phonetic recall rates the query's phonetic code against the phonetic
// codes of the entries. Blending indexes its candidates by entry id (the best
// phonetic quality of each, with what the caller keeps beside it), re-rates
// every literal candidate with the phonetic quality of its own id (using the
// id up), and adds the ids left over as purely phonetic candidates, rated by
// comparing their texts with the literal query. A candidate's quality is
// TeraEval::max_phonetic_diff of its literal and phonetic qualities under the
// weight of the literal part.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "ace/core/mem.h"
#include "tera/compare/eval.h"

// Of every run of items of one id (the items sorted by id, those of one id
// in the order they came) keeps one: the last of the best quality, the
// phonetic quality a blend reads for the id. Returns the end of the kept
// items, in id order.
template <class It, class IdOf, class QualityOf>
It tera_best_of_each_id(It first, It last, IdOf id, QualityOf quality) {
    It out = first;
    for (It i = first; i != last; ++i) {
        if (out != first && id(*(out - 1)) == id(*i)) {
            if (quality(*i) >= quality(*(out - 1))) *(out - 1) = *i;
        } else {
            *out++ = *i;
        }
    }
    return out;
}

// Brings items into id order (those of one id in the order they came) and
// keeps of every id the item tera_best_of_each_id keeps.
template <class T, class IdOf, class QualityOf>
void tera_keep_best_of_each_id(std::vector<T>* items, IdOf id, QualityOf quality) {
    std::stable_sort(items->begin(), items->end(), [&id](const T& a, const T& b) { return id(a) < id(b); });
    items->erase(tera_best_of_each_id(items->begin(), items->end(), id, quality), items->end());
}

// The phonetic candidates by id; Extra is what the caller keeps per id. The
// offers are collected in a flat array and brought into id order once, at
// the first lookup (a blend offers every phonetic candidate first and then
// looks them up): far cheaper than a node per id.
template <class Extra>
class TeraPhoneticIndex {
  public:
    struct Entry {
        int quality;  // the best phonetic quality of the id
        bool used;    // taken by a literal candidate
        Extra extra;
    };

    // Enters id with quality: kept when the id is new or quality is at least
    // the one kept (of equal qualities the later wins).
    void offer(int64_t id, int quality, const Extra& extra) {
        if (!offers_.empty() && offers_.back().id == id) {
            // The common case of a run of one id needs no second slot.
            if (quality >= offers_.back().entry.quality) offers_.back().entry = Entry{quality, false, extra};
            return;
        }
        offers_.push_back(Offer{id, Entry{quality, false, extra}});
        ordered_ = false;
    }
    // The entry of id unless absent or used up; null otherwise.
    Entry* find(int64_t id) {
        order();
        auto it = std::lower_bound(offers_.begin(), offers_.end(), id,
                                   [](const Offer& o, int64_t key) { return o.id < key; });
        return it == offers_.end() || it->id != id || it->entry.used ? nullptr : &it->entry;
    }
    // Calls f(id, entry) for every entry not used up, in ascending id order.
    template <class F>
    void for_each_unused(F f) {
        order();
        for (Offer& o : offers_)
            if (!o.entry.used) f(o.id, o.entry);
    }

  private:
    struct Offer {
        int64_t id;
        Entry entry;
    };
    // Sorts the offers by id and keeps of every id the offer the rule of
    // offer keeps: the last one of the best quality.
    void order() {
        if (ordered_) return;
        ordered_ = true;
        tera_keep_best_of_each_id(
            &offers_, [](const Offer& o) { return o.id; }, [](const Offer& o) { return o.entry.quality; });
    }

    std::vector<Offer> offers_;  // by id once ordered_
    bool ordered_ = true;
};

// The blended quality of TeraEval::max_phonetic_diff: the phonetic quality
// kept within bound of the literal one and the literal within bound of the
// phonetic one, weighed weight percent literal, held in 255 - INT_MAX ..
// INT_MAX. Inline, since the blends rate every candidate and every slot of
// a phonetic pass with it, where a call cost more than the arithmetic.
inline int tera_phonetic_blend_quality(int literal, int phonetic, int weight, int bound) {
    const int64_t d = bound, w = weight;
    int64_t l = literal, p = phonetic;
    if (p < l - d) p = l - d;
    if (l < p - d) l = p - d;
    const int64_t v = ((100 - w) * p + w * l) / 100;
    constexpr int64_t kLowest = 255 - static_cast<int64_t>(INT_MAX);
    return v < kLowest ? static_cast<int>(kLowest) : v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

// The weight of the literal part (clamped to 0 .. 100) and the blended
// quality; the bound of the two qualities' difference is read once, when the
// blend is made.
struct TeraPhoneticBlend {
    explicit TeraPhoneticBlend(int literalWeight)
        : weight(std::clamp(literalWeight, 0, 100)), bound(TeraEval::phonetic_diff_bound()) {}
    // The quality of a candidate of literal quality literal and phonetic
    // quality phonetic.
    int quality(int literal, int phonetic) const {
        return tera_phonetic_blend_quality(literal, phonetic, weight, bound);
    }
    // The minimum a result keeps through the blend. A candidate limit that
    // raised the minimum above start (the minimum its literal recall began
    // with) raised it to its worst kept group's literal quality, and the
    // blend rates a candidate without a phonetic match below that, so the
    // minimum would refuse the groups the limit kept as they come back
    // blended: it becomes the lowest blend of a candidate at it, never below
    // start. A minimum at start stays.
    int carried_minimum(int minimum, int start) const {
        return minimum > start ? std::max(start, std::min(minimum, quality(minimum, -1))) : minimum;
    }
    // The text of a purely phonetic candidate that also shows the literal
    // query: "entry|query" in arena.
    static const char* joined_text(const char* entry, const char* query, AceAttach* arena) {
        const char* a = entry ? entry : "";
        const char* b = query ? query : "";
        size_t la = std::strlen(a), lb = std::strlen(b);
        char* joined = static_cast<char*>(arena->malloc(static_cast<int64_t>(la + lb + 2)));
        std::memcpy(joined, a, la);
        joined[la] = '|';
        std::memcpy(joined + la + 1, b, lb + 1);
        return joined;
    }

    int weight;  // of the literal part, 0 .. 100
    int bound;   // MAX_PHONETIC_DIFF
};
