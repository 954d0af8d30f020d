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

#include "dast/dast_base_stats.h"

// Runs a program of fixed arguments (found on PATH) with LC_ALL=C, standard
// input from inPath (none: /dev/null) and standard output into outPath. No
// shell is involved. Returns the exit status; -1 when it could not be run.
inline int qv_run_tool(const std::vector<std::string>& argv, const std::string& inPath,
                       const std::string& outPath) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int in = open(inPath.empty() ? "/dev/null" : inPath.c_str(), O_RDONLY);
        int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0) _exit(126);
        setenv("LC_ALL", "C", 1);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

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

// The lines of a text (without their line ends).
inline std::vector<std::string> qv_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream s(text);
    std::string line;
    while (std::getline(s, line)) lines.push_back(line);
    return lines;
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
