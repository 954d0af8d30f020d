// Fixtures of the full-text tests: a temporary document directory and a
// method built over it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ace/core/reporter.h"
#include "ace/core/test_support.h"
#include "dast/method/dast_options.h"
#include "dime/fulltext/fulltext_method.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"

// A seeded sequence of 24-bit numbers.
inline uint32_t ft_lcg(uint32_t* state) {
    *state = *state * 1664525u + 1013904223u;
    return *state >> 8;
}

// A directory of documents removed at the end of the test.
class FtDocDir {
  public:
    FtDocDir() {
        char tmpl[] = "/tmp/qv_fulltext_XXXXXX";
        const char* d = mkdtemp(tmpl);
        path = d ? d : "/tmp";
    }
    ~FtDocDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    FtDocDir(const FtDocDir&) = delete;
    FtDocDir& operator=(const FtDocDir&) = delete;

    // Writes bytes to name (under the directory); returns the full path.
    std::string write(const std::string& name, const std::string& bytes) const {
        const std::string full = path + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(full).parent_path());
        FILE* f = std::fopen(full.c_str(), "wb");
        if (f) {
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        return full;
    }

    std::string path;
};

// A method configured with build and recall options and built from ids with
// infos 1, 2, ... (or given infos); null when a step fails.
inline std::unique_ptr<DimeFulltextMethod> ft_build(const std::vector<std::string>& ids,
                                                    const std::string& build, const std::string& recall = "",
                                                    AceReporter* rep = nullptr) {
    auto m = std::make_unique<DimeFulltextMethod>();
    if (m->configure_build_options(build.c_str(), nullptr) < 0) return nullptr;
    if (m->configure_recall_options(recall.c_str()) < 0) return nullptr;
    TeraListReader reader(ids);
    AceCollectReporter quiet;
    if (m->make(&reader, 0, rep ? rep : &quiet, nullptr) < 0) return nullptr;
    return m;
}

// The record infos of a result by quality, best first: (quality, info).
inline std::vector<std::pair<int, unsigned>> ft_hits(TeraResult* r) {
    std::vector<std::pair<int, unsigned>> out;
    if (!r) return out;
    r->high_first();
    for (TeraCandGroup* g = r->groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next) {
            const unsigned* v = nullptr;
            const int n = c->get_infos(&v);
            for (int i = 0; i < n; i++) out.emplace_back(g->quality, v[i]);
        }
    return out;
}

// The record infos of a recall, as a sorted set.
inline std::vector<unsigned> ft_records(DimeFulltextMethod* m, const char* query,
                                        int mode = DastOptions::APPROX) {
    std::unique_ptr<TeraResult> r(m->scan(mode, query, nullptr));
    std::vector<unsigned> out;
    for (auto& h : ft_hits(r.get())) out.push_back(h.second);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}
