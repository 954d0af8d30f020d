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
#include <map>

#include "ace/core/mem.h"
#include "tera/compare/eval.h"

// The phonetic candidates by id; Extra is what the caller keeps per id.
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
        auto it = entries_.find(id);
        if (it == entries_.end() || quality >= it->second.quality)
            entries_[id] = Entry{quality, false, extra};
    }
    // The entry of id unless absent or used up; null otherwise.
    Entry* find(int64_t id) {
        auto it = entries_.find(id);
        return it == entries_.end() || it->second.used ? nullptr : &it->second;
    }
    // Calls f(id, entry) for every entry not used up, in ascending id order.
    template <class F>
    void for_each_unused(F f) {
        for (auto& [id, entry] : entries_)
            if (!entry.used) f(id, entry);
    }

  private:
    std::map<int64_t, Entry> entries_;  // by id
};

// The weight of the literal part (clamped to 0 .. 100) and the blended quality.
struct TeraPhoneticBlend {
    explicit TeraPhoneticBlend(int literalWeight) : weight(std::clamp(literalWeight, 0, 100)) {}
    // The quality of a candidate of literal quality literal and phonetic
    // quality phonetic.
    int quality(int literal, int phonetic) const {
        return TeraEval::max_phonetic_diff(literal, phonetic, weight);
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
};
