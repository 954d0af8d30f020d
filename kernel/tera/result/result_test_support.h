// Helpers of the result tests: making candidates, reading a result back as
// plain values, and checking the counters a result keeps.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tera/result/query.h"
#include "tera/result/result.h"

// A candidate with a copy of infos in arena (one info is stored inline).
inline TeraCand* make_cand(AceAttach& arena, const char* s, std::vector<unsigned> infos) {
    TeraCand* c = new TeraCand();
    if (infos.size() == 1) {
        TeraCand::init_single(c, infos[0], s);
    } else {
        unsigned* a = nullptr;
        if (!infos.empty()) {
            a = static_cast<unsigned*>(arena.malloc((int64_t)(infos.size() * sizeof(unsigned))));
            for (size_t i = 0; i < infos.size(); ++i) a[i] = infos[i];
        }
        TeraCand::init_list(c, (int)infos.size(), a, s);
    }
    return c;
}

// An unresolved candidate (entry id only).
inline TeraCand* make_id_cand(const char* s, int id) {
    TeraCand* c = new TeraCand();
    TeraCand::init_list(c, id, nullptr, s);
    return c;
}

inline std::vector<unsigned> infos_of(const TeraCand* c) {
    const unsigned* v;
    int n = c->get_infos(&v);
    return std::vector<unsigned>(v, v + n);
}

// One candidate as seen from outside.
struct CandView {
    int quality;
    std::string string;  // as the text level reads it
    std::vector<unsigned> infos;
    int count;
    bool operator==(const CandView& o) const {
        return quality == o.quality && string == o.string && infos == o.infos && count == o.count;
    }
};

inline std::ostream& operator<<(std::ostream& os, const CandView& v) {
    os << "{" << v.quality << ", " << v.string << ", [";
    for (size_t i = 0; i < v.infos.size(); ++i) os << (i ? "," : "") << v.infos[i];
    return os << "], count " << v.count << "}";
}

// Every candidate in list order (groups in list order, candidates from the head).
inline std::vector<CandView> contents(const TeraResult& r) {
    std::vector<CandView> out;
    for (const TeraCandGroup* g = r.groups; g; g = g->next)
        for (const TeraCand* c = g->head; c; c = c->next)
            out.push_back({g->quality, tera_cand_text(c->string), infos_of(c), c->count});
    return out;
}

// The group qualities in list order.
inline std::vector<int> qualities(const TeraResult& r) {
    std::vector<int> q;
    for (const TeraCandGroup* g = r.groups; g; g = g->next) q.push_back(g->quality);
    return q;
}

// Group counts match their lists, above counts the better groups, and the
// qualities follow the list order the flags claim.
inline ::testing::AssertionResult consistent(const TeraResult& r) {
    bool best_first = (r.flags & TeraResult::FLAG_HIGH_FIRST) != 0;
    std::vector<const TeraCandGroup*> gs;
    for (const TeraCandGroup* g = r.groups; g; g = g->next) gs.push_back(g);
    for (size_t i = 0; i < gs.size(); ++i) {
        int n = 0;
        for (const TeraCand* c = gs[i]->head; c; c = c->next) ++n;
        if (n != gs[i]->count)
            return ::testing::AssertionFailure() << "group " << (int)gs[i]->quality << " count "
                                                 << gs[i]->count << " but " << n << " candidates";
        if (i > 0 &&
            (best_first ? gs[i]->quality >= gs[i - 1]->quality : gs[i]->quality <= gs[i - 1]->quality))
            return ::testing::AssertionFailure() << "groups out of order at " << i;
        int above = 0;
        for (size_t j = 0; j < gs.size(); ++j)
            if (gs[j]->quality > gs[i]->quality) above += gs[j]->count;
        if (above != gs[i]->above)
            return ::testing::AssertionFailure()
                   << "group " << (int)gs[i]->quality << " above " << gs[i]->above << ", expected " << above;
    }
    return ::testing::AssertionSuccess();
}

// A query that rates by a fixed table of strings (0 for others) and tells
// when it is deleted.
class TableQuery : public TeraQuery {
  public:
    TableQuery(std::vector<std::pair<std::string, int>> table, bool* deleted = nullptr)
        : table_(std::move(table)), deleted_(deleted) {}
    ~TableQuery() override {
        if (deleted_) *deleted_ = true;
    }
    int eval(const char* s) override {
        for (auto& e : table_)
            if (e.first == s) return e.second;
        return 0;
    }

  private:
    std::vector<std::pair<std::string, int>> table_;
    bool* deleted_;
};
