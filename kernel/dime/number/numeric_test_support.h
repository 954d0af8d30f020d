// Test helpers of the numeric methods: the candidates of a lookup, stored
// forms written to a file and read back (stream or mapped), truncated copies
// and outside tools run through a pipe.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_method.h"
#include "dime/value/method_test_support.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

struct NumericGraphRelease {
    void operator()(TeraScanGraph* g) const { TeraScanGraph::release(g); }
};
using NumericGraph = std::unique_ptr<TeraScanGraph, NumericGraphRelease>;

// One candidate of a lookup: its string, quality and infos.
struct NumericCand {
    std::string text;
    int quality;
    std::vector<unsigned> infos;
};

// Every candidate of every edge of a graph.
inline std::vector<NumericCand> numeric_cands(const TeraScanGraph* g) {
    std::vector<NumericCand> out;
    dime_test_each_cand(g, [&](const TeraCandGroup& grp, const TeraCand& c, const unsigned* v, int n) {
        NumericCand nc{c.string ? c.string : "", static_cast<int>(grp.quality), {}};
        for (int k = 0; k < n; ++k) nc.infos.push_back(v[k]);
        out.push_back(nc);
    });
    return out;
}

// info -> best quality of a lookup.
inline std::map<unsigned, int> numeric_lookup(DastBaseMethod& m, const char* q, int mode) {
    NumericGraph g(m.lookup(q, mode, AceReporter::null()));
    std::map<unsigned, int> out;
    for (const NumericCand& c : numeric_cands(g.get()))
        for (unsigned i : c.infos) out[i] = std::max(out[i], c.quality);
    return out;
}

// Writes the method (its type code, then its payload) to path. 0, or -1.
inline int numeric_store(DastBaseMethod& m, const std::string& path) {
    return dime_test_store(m, path) < 0 ? -1 : 0;
}

// The method read back from path through the registry; null on failure.
inline std::unique_ptr<DastBaseMethod> numeric_load(const std::string& path, bool mapped, AceFile* in) {
    return dime_test_load(path, mapped, in);
}

// True when p lies inside the mapped view of file.
inline bool numeric_in_mapping(const AceFile& file, const void* p) {
    const auto* b = static_cast<const unsigned char*>(p);
    return b && file.data && b >= file.data && b < file.data + file.size;
}

// Reading every truncated copy of the stored payload at path fails cleanly
// (or succeeds): the number of cuts tried.
inline int numeric_read_truncations(const std::string& path, const std::function<DastBaseMethod*()>& make) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    const std::string bytes = s.str();
    int tried = 0;
    for (size_t cut = 4; cut < bytes.size(); cut += (bytes.size() > 400 ? 7 : 1)) {
        std::vector<uint64_t> words((cut + 7) / 8 + 1, 0);
        std::memcpy(words.data(), bytes.data() + 4, cut - 4);
        AceFile file;
        file.init_read(words.data(), static_cast<int64_t>(cut - 4));
        std::unique_ptr<DastBaseMethod> m(make());
        try {
            m->read(&file);
        } catch (const AceException&) {
        }
        tried++;
    }
    return tried;
}

// The output lines of a shell command; false when it fails.
inline bool numeric_run(const std::string& command, std::vector<std::string>* lines) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return false;
    char buffer[1 << 16];
    std::string text;
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
    if (pclose(p) != 0) return false;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines->push_back(line);
    return true;
}
