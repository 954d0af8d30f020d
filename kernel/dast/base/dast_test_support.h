// Helpers shared by the tests of the base level: the values and the record
// ids of an info list as vectors, a base owned until the test ends, a base
// built from a TAB file and the output lines of a shell command (the outside
// tools the tests compare with).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ace/container/bulk.h"
#include "ace/container/id_map.h"
#include "ace/core/mem.h"
#include "ace/core/test_support.h"
#include "dast/base/dast_base.h"
#include "dast/method/dast_info_list.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

using DastVals = std::vector<uint32_t>;

// The list's own values (ids, pairs or table indexes).
inline DastVals dast_values(const DastInfoList& l) {
    return l.count > 0 ? DastVals(l.data, l.data + l.count) : DastVals{};
}

// Every record id the list covers.
inline DastVals dast_records(const DastInfoList& l) {
    AceAttach arena;
    const uint32_t* ids = nullptr;
    int n = l.expand_ids(&ids, &arena);
    return n > 0 ? DastVals(ids, ids + n) : DastVals{};
}

// An id map of one list of values per key.
inline AceIdMap* dast_id_map(const std::vector<DastVals>& lists) {
    AceBulk bulk;
    std::vector<AceBulk::List*> ls(lists.size(), nullptr);
    for (size_t k = 0; k < lists.size(); ++k)
        for (uint32_t v : lists[k]) bulk.append(&ls[k], v);
    auto* m = new AceIdMap;
    m->build(unsigned(ls.size()), ls.data());
    return m;
}

// Releases the base it holds (bases are reference counted).
struct DastBaseDeleter {
    void operator()(DastBase* b) const { DastBaseRecall::release(b); }
};
using DastBasePtr = std::unique_ptr<DastBase, DastBaseDeleter>;

// Every candidate of a scan graph as (its string up to the first "|", its
// infos sorted), the list sorted.
inline std::vector<std::pair<std::string, DastVals>> dast_graph_candidates(TeraScanGraph* g) {
    std::vector<std::pair<std::string, DastVals>> out;
    for (int i = 0; i < g->num_nodes; ++i)
        for (TeraScanGraph::Edge* e = g->nodes[i].edges; e; e = e->next)
            for (TeraCandGroup* grp = e->result ? e->result->groups : nullptr; grp; grp = grp->next)
                for (TeraCand* c = grp->head; c; c = c->next) {
                    const unsigned* v = nullptr;
                    const int n = c->get_infos(&v);
                    const std::string s = c->string ? c->string : "";
                    out.emplace_back(s.substr(0, s.find('|')), DastVals(v, v + std::max(n, 0)));
                    std::sort(out.back().second.begin(), out.back().second.end());
                }
    std::sort(out.begin(), out.end());
    return out;
}

// Output lines of a shell command; the command must succeed.
inline std::vector<std::string> dast_run_lines(const std::string& cmd) {
    std::vector<std::string> lines;
    FILE* p = popen(cmd.c_str(), "r");
    EXPECT_NE(p, nullptr) << cmd;
    if (!p) return lines;
    char buf[4096];
    std::string acc;
    while (size_t n = fread(buf, 1, sizeof buf, p)) acc.append(buf, n);
    EXPECT_EQ(pclose(p), 0) << cmd;
    std::istringstream in(acc);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Builds *base over the TAB file at file (unsorted, no abstraction levels):
// the n fields named and typed as given, access files in dir; the base must
// then hold records records.
inline void dast_build_tsv_base(DastBasePtr* base, const char* const* names, const char* const* types, int n,
                                const std::string& dir, const std::string& file, int records) {
    base->reset(new DastBase(names, n, nullptr, nullptr, dir.c_str(), "utf-8", 0, 0, "1.0", 0, 0));
    AceCollectReporter rep;
    for (int i = 0; i < n; ++i)
        ASSERT_EQ((*base)->assign(names[i], types[i], 10, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, -1, &rep, 0),
                  i)
            << rep.text();
    ASSERT_EQ((*base)->make(file.c_str(), "NONE", nullptr, nullptr, nullptr, &rep), 0) << rep.text();
    ASSERT_EQ((*base)->get_num_records(), records + 1);
}
