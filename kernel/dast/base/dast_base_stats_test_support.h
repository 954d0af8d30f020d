// Helpers of the statistics and sort-head tests: running coreutils on files
// the test made, and a small description of a base's fields.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "dast/base/dast_base_stats.h"

// Runs the tools one after the other, each reading what the one before wrote
// (the first reads inPath), in files under dir. Returns the last output; a
// tool that fails is reported as a test failure naming it.
inline std::string qv_run_pipeline(const std::vector<std::vector<std::string>>& tools,
                                   const std::string& inPath, const std::string& dir) {
    std::string in = inPath;
    for (size_t i = 0; i < tools.size(); ++i) {
        std::string out = dir + "/pipe." + std::to_string(i) + ".out";
        int rc = qv_run_tool(tools[i], in, out);
        EXPECT_EQ(rc, 0) << tools[i][0] << " failed or is missing (coreutils is needed)";
        if (rc != 0) return "";
        in = out;
    }
    std::ifstream file(in, std::ios::binary);
    std::stringstream s;
    s << file.rdbuf();
    return s.str();
}

// Owns the names and type words a DastBaseStatsLayout points at.
struct StatsFields {
    StatsFields(std::initializer_list<std::pair<const char*, int>> fields) {
        for (const auto& f : fields) {
            names.push_back(f.first);
            types.push_back(f.second);
        }
    }
    DastBaseStatsLayout layout() const { return DastBaseStatsLayout{names, types}; }
    std::vector<const char*> names;
    std::vector<int> types;
};
