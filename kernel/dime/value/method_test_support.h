// Test helpers every method room shares: the candidates of a lookup graph, a
// method stored with its type code and read back through the registry, an
// instant extension opened over an arena, and a stored block's magic damaged.
#pragma once

#include <algorithm>
#include <map>
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ace/core/magic.h"
#include "ace/instant/file_map_mem.h"
#include "ace/io/file.h"
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_method.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

// Calls fn(group, candidate, infos, count) for every candidate on every edge
// of g (none for a null graph).
template <class Fn>
void dime_test_each_cand(const TeraScanGraph* g, Fn fn) {
    if (!g) return;
    for (int i = 0; i < g->num_nodes; ++i)
        for (const TeraScanGraph::Edge* e = g->nodes[i].edges; e; e = e->next)
            if (e->result)
                for (const TeraCandGroup* grp = e->result->groups; grp; grp = grp->next)
                    for (const TeraCand* c = grp->head; c; c = c->next) {
                        const unsigned* v = nullptr;
                        const int n = c->get_infos(&v);
                        fn(*grp, *c, v, n);
                    }
}

// info -> best quality over every edge of a graph.
inline std::map<unsigned, int> qv_graph_infos(const TeraScanGraph* g) {
    std::map<unsigned, int> out;
    dime_test_each_cand(g, [&](const TeraCandGroup& grp, const TeraCand&, const unsigned* v, int n) {
        for (int k = 0; k < n; ++k) out[v[k]] = std::max(out[v[k]], int(grp.quality));
    });
    return out;
}

// info -> best quality of the lookup of q in mode.
inline std::map<unsigned, int> qv_lookup(DastBaseMethod& m, const char* q, int mode) {
    std::unique_ptr<TeraScanGraph> g(m.lookup(q, mode, AceReporter::null()));
    return qv_graph_infos(g.get());
}

// Saves m (a method or a detector) with its type code in front to file:
// m.save's result, or -1 when the file cannot be made.
template <class M>
int dime_test_store(M& m, const std::string& file) {
    AceFile out;
    if (out.build(file.c_str()) < 0) return -1;
    out.put_int(m.magic());
    const int rc = m.save(&out);
    out.close();
    return rc;
}

// The method stored in file (read through in, mapped or streamed), made by
// the registry from its type code; null on failure.
inline std::unique_ptr<DastBaseMethod> dime_test_load(const std::string& file, bool mapped, AceFile* in) {
    if ((mapped ? in->map(file.c_str()) : in->prep(file.c_str())) < 0) return nullptr;
    std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::produce(in->get_int()));
    if (!m || m->read(in) < 0) return nullptr;
    return m;
}

// Reads the method stored in file twice, streamed and then mapped, and hands
// each copy, as class M, to check(copy, mapped); a copy that does not read
// back as M fails the test.
template <class M, class Check>
void dime_test_each_read(const std::string& file, Check check) {
    for (bool mapped : {false, true}) {
        AceFile in;
        std::unique_ptr<DastBaseMethod> back = dime_test_load(file, mapped, &in);
        ASSERT_NE(back, nullptr) << (mapped ? "mapped" : "stream");
        M* m = dynamic_cast<M*>(back.get());
        ASSERT_NE(m, nullptr);
        check(m, mapped);
    }
}

// Extends m over mem from first on, creates the extension, closes the
// arena's item chain and enables the instant update: "" when every step
// succeeds, else the step that failed.
inline std::string dime_test_open_instant(DastBaseMethod& m, AceFileMapMem* mem, unsigned first, int fieldType) {
    if (m.instant_extend(mem, first, fieldType) != 0) return "instant_extend";
    m.instant_ext_create();
    if (mem->close_item_chain() != 0) return "close_item_chain";
    if (m.set_instant_enabled(true) != 0) return "set_instant_enabled";
    return "";
}

// In a process that joins the arena mem another one made: extends m over
// it from first on, loads the extension, closes the item chain and enables
// the instant update. 0; 2 when the arena is not the existing one or the
// extension fails, 3 when the load or the chain fails, 4 when enabling fails.
inline int dime_test_join_instant(DastBaseMethod& m, AceFileMapMem* mem, unsigned first, int fieldType) {
    if (mem->existing != 1 || m.instant_extend(mem, first, fieldType) != 0) return 2;
    if (m.instant_ext_load() != 0 || mem->close_item_chain() != 0) return 3;
    if (m.set_instant_enabled(true) != 0) return 4;
    return 0;
}

// A reader process's method: read from file through a mapping and joined to
// the instant arena another process made, from first on. failed: 0; 1 when
// the method does not load or the arena is not the existing one, 2 when the
// extension or its load fails, 3 when the item chain or enabling fails.
struct DimeTestReader {
    DimeTestReader(const std::string& arena, const std::string& file, unsigned first, int fieldType)
        : shared(arena.c_str(), 1u << 16), method(dime_test_load(file, true, &input)) {
        if (!method || shared.existing != 1)
            failed = 1;
        else if (method->instant_extend(&shared, first, fieldType) != 0 || method->instant_ext_load() != 0)
            failed = 2;
        else if (shared.close_item_chain() != 0 || method->set_instant_enabled(true) != 0)
            failed = 3;
    }

    AceFileMapMem shared;
    AceFile input;
    std::unique_ptr<DastBaseMethod> method;
    int failed = 0;
};

// XORs mask into the first byte of the last copy of the stored block magic
// (five letters) in bytes; false when bytes holds none.
inline bool dime_test_damage_magic(std::string* bytes, const char* magic, int mask = 1) {
    const int32_t code = ace_str_to_magic(magic);
    const size_t at = bytes->rfind(std::string(reinterpret_cast<const char*>(&code), 4));
    if (at == std::string::npos) return false;
    (*bytes)[at] ^= static_cast<char>(mask);
    return true;
}
