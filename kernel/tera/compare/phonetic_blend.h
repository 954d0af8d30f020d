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
#include <cstdint>
#include <cstring>
#include <vector>

#include "ace/core/mem.h"
#include "tera/compare/eval.h"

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
    // Sorts the offers by id (keeping the order of offers of one id) and
    // keeps of every id the offer the rule of offer keeps: the last one of
    // the best quality.
    void order() {
        if (ordered_) return;
        ordered_ = true;
        std::stable_sort(offers_.begin(), offers_.end(),
                         [](const Offer& a, const Offer& b) { return a.id < b.id; });
        size_t out = 0;
        for (size_t i = 0; i < offers_.size(); ++i) {
            if (out > 0 && offers_[out - 1].id == offers_[i].id) {
                if (offers_[i].entry.quality >= offers_[out - 1].entry.quality) offers_[out - 1] = offers_[i];
            } else {
                offers_[out++] = offers_[i];
            }
        }
        offers_.resize(out);
    }

    std::vector<Offer> offers_;  // by id once ordered_
    bool ordered_ = true;
};

// The weight of the literal part (clamped to 0 .. 100) and the blended
// quality; the bound of the two qualities' difference is read once, when the
// blend is made.
struct TeraPhoneticBlend {
    explicit TeraPhoneticBlend(int literalWeight)
        : weight(std::clamp(literalWeight, 0, 100)), bound(TeraEval::phonetic_diff_bound()) {}
    // The quality of a candidate of literal quality literal and phonetic
    // quality phonetic.
    int quality(int literal, int phonetic) const {
        return TeraEval::max_phonetic_diff(literal, phonetic, weight, bound);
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
