// Helpers of the words-room tests: the record ids of a graph with their best
// quality and string, a snapshot activated on a method, and a stored method
// read back.
#pragma once

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ace/io/file.h"
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_method.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

// info -> best quality over every edge of a graph.
inline std::map<unsigned, int> qv_graph_infos(const TeraScanGraph* g) {
    std::map<unsigned, int> out;
    if (!g) return out;
    for (int i = 0; i < g->num_nodes; ++i)
        for (const TeraScanGraph::Edge* e = g->nodes[i].edges; e; e = e->next)
            if (e->result)
                for (const TeraCandGroup* grp = e->result->groups; grp; grp = grp->next)
                    for (const TeraCand* c = grp->head; c; c = c->next) {
                        const unsigned* v;
                        const int n = c->get_infos(&v);
                        for (int k = 0; k < n; ++k) out[v[k]] = std::max(out[v[k]], int(grp->quality));
                    }
    return out;
}

// info -> the strings of the candidates holding it.
inline std::map<unsigned, std::set<std::string>> qv_graph_strings(const TeraScanGraph* g) {
    std::map<unsigned, std::set<std::string>> out;
    if (!g) return out;
    for (int i = 0; i < g->num_nodes; ++i)
        for (const TeraScanGraph::Edge* e = g->nodes[i].edges; e; e = e->next)
            if (e->result)
                for (const TeraCandGroup* grp = e->result->groups; grp; grp = grp->next)
                    for (const TeraCand* c = grp->head; c; c = c->next) {
                        const unsigned* v;
                        const int n = c->get_infos(&v);
                        for (int k = 0; k < n; ++k) out[v[k]].insert(c->string ? c->string : "");
                    }
    return out;
}

inline std::map<unsigned, int> qv_lookup(DastBaseMethod& m, const char* q, int mode) {
    std::unique_ptr<TeraScanGraph> g(m.lookup(q, mode, AceReporter::null()));
    return qv_graph_infos(g.get());
}

// A snapshot of the method's instant state, active while the object lives.
class QvActiveSnapshot {
  public:
    explicit QvActiveSnapshot(AceSnapshotInterface* m) : m_(m), cells_(m->snapshot_size() + 1) {
        int* cursor = cells_.data();
        created_ = m_->create_snapshot(&cursor);
        cursor = cells_.data();
        activated_ = m_->activate_snapshot(&cursor);
    }
    ~QvActiveSnapshot() {
        m_->release_snapshot();
        int* cursor = cells_.data();
        m_->clean_snapshot(&cursor);
    }
    QvActiveSnapshot(const QvActiveSnapshot&) = delete;
    QvActiveSnapshot& operator=(const QvActiveSnapshot&) = delete;
    bool ok() const { return created_ >= 0 && activated_ >= 0; }

  private:
    AceSnapshotInterface* m_;
    std::vector<int> cells_;
    int created_ = -1, activated_ = -1;
};

// Saves a method with its type code in front.
inline int qv_save_method(DastBaseMethod& m, const std::string& file) {
    AceFile out;
    if (out.build(file.c_str()) < 0) return -1;
    out.put_int(m.magic());
    const int rc = m.save(&out);
    out.close();
    return rc;
}

// The method stored in file, made by the registry from its type code (null
// on failure).
inline std::unique_ptr<DastBaseMethod> qv_load_method(const std::string& file, bool mapped, AceFile* in) {
    if ((mapped ? in->map(file.c_str()) : in->prep(file.c_str())) < 0) return nullptr;
    std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::produce(in->get_int()));
    if (!m || m->read(in) < 0) return nullptr;
    return m;
}
