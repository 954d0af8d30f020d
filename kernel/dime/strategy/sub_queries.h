// DimeSubQueries: the query of a strategy over up to 32 sub-methods. It owns
// one sub-query per sub-method and remembers which sub-methods produced each
// candidate string, so that evaluation and marking can ask only those.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>

#include "ace/core/mem.h"
#include "tera/result/query.h"

class DimeSubQueries : public TeraQuery {
  public:
    // count is clamped to 0..32.
    explicit DimeSubQueries(int count) : n(count < 0 ? 0 : count > 32 ? 32 : count) {}
    ~DimeSubQueries() override {
        for (int i = 0; i < n; i++)
            if (subs[i]) subs[i]->release();
    }
    DimeSubQueries(const DimeSubQueries&) = delete;
    DimeSubQueries& operator=(const DimeSubQueries&) = delete;

    // Sets sub-query i (a reference taken over), releasing an earlier one; a
    // query for an index out of range is released at once.
    void set_sub_query(int i, TeraQuery* q) {
        if (i < 0 || i >= n) {
            if (q) q->release();
            return;
        }
        if (subs[i]) subs[i]->release();
        subs[i] = q;
    }
    TeraQuery* get_sub_query(int i) const { return i >= 0 && i < n ? subs[i] : nullptr; }
    // Records that sub-method i produced s (beside the others that did).
    void add_string(const char* s, int i) { masks[s ? s : ""] |= uint64_t(1) << i; }
    // The mask of s becomes the single bit i.
    void set_string_mask(const char* s, int i) { masks[s ? s : ""] = uint64_t(1) << i; }
    // The mask of sub-methods that produced s (0 when unknown).
    uint64_t string_mask(const char* s) const {
        auto it = masks.find(s ? s : "");
        return it == masks.end() ? 0 : it->second;
    }
    // The first mark of a sub-query (of the sub-methods that produced s, else
    // of all) that differs from s, copied into arena; else s.
    const char* mark(const char* s, AceAttach* arena) override {
        if (!s || !*s) return s;
        uint64_t m = string_mask(s);
        if (m == 0) m = ~uint64_t(0);
        for (int i = 0; i < n; i++) {
            if (!(m & (uint64_t(1) << i)) || !subs[i]) continue;
            const char* marked = subs[i]->mark(s, arena);
            if (marked && std::strcmp(marked, s) != 0) return arena ? arena->strdup(marked, -1) : marked;
        }
        return s;
    }

  protected:
    const int n;
    TeraQuery* subs[32] = {};

  private:
    std::map<std::string, uint64_t> masks;
};
