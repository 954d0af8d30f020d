// DastBaseIdTable: field recall's per-query map from base id to its cache
// element (the emitted and the seen quality, new entries 0), kept as an open
// addressed hash table of entry numbers over a flat array of (key, value)
// entries. A lookup reads one slot and one entry in the common case, where a
// tree walks some ten nodes scattered over the heap (a street recall over ten
// million records touches about 150 ids per resolution) and allocates one per
// new id. The entries are visited in ascending key order (as the tree gave
// them) by for_each_sorted.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "dast/method/dast_quality_cache.h"

class DastBaseIdTable {
  public:
    struct Entry {
        uint32_t key;
        DastCacheElement value;
    };

    // The element of key, inserted as 0 when absent. The reference holds
    // until the next insertion.
    DastCacheElement& at(uint32_t key) {
        if ((entries_.size() + 1) * 2 > slots_.size()) grow();
        size_t s = slot_of(key);
        for (;;) {
            const int32_t e = slots_[s];
            if (e < 0) break;
            if (entries_[size_t(e)].key == key) return entries_[size_t(e)].value;
            s = (s + 1) & mask_;
        }
        slots_[s] = int32_t(entries_.size());
        entries_.push_back({key, 0});
        return entries_.back().value;
    }
    // The element of key, or null when absent.
    const DastCacheElement* find(uint32_t key) const {
        if (slots_.empty()) return nullptr;
        for (size_t s = slot_of(key);; s = (s + 1) & mask_) {
            const int32_t e = slots_[s];
            if (e < 0) return nullptr;
            if (entries_[size_t(e)].key == key) return &entries_[size_t(e)].value;
        }
    }
    size_t size() const { return entries_.size(); }
    // Calls f(key, value) for every entry in ascending key order.
    template <class F>
    void for_each_sorted(F&& f) const {
        std::vector<Entry> sorted(entries_);
        std::sort(sorted.begin(), sorted.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
        for (const Entry& e : sorted) f(e.key, e.value);
    }

  private:
    size_t slot_of(uint32_t key) const { return size_t((uint64_t(key) * 0x9E3779B97F4A7C15ull) >> shift_); }
    void grow() {
        const size_t n = slots_.empty() ? 64 : slots_.size() * 2;
        int bits = 0;
        while ((size_t(1) << bits) < n) ++bits;
        slots_.assign(n, -1);
        mask_ = n - 1;
        shift_ = 64 - bits;
        for (size_t i = 0; i < entries_.size(); ++i) {
            size_t s = slot_of(entries_[i].key);
            while (slots_[s] >= 0) s = (s + 1) & mask_;
            slots_[s] = int32_t(i);
        }
    }

    std::vector<int32_t> slots_;  // entry numbers, -1 free
    std::vector<Entry> entries_;  // in insertion order
    size_t mask_ = 0;
    int shift_ = 64;
};
