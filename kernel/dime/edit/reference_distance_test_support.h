// The reference of the recall tests of the methods over the system word
// list: the list as a ".tera" list, misspellings of the codespell list and, for each, the words that the
// Levenshtein distance of the Debian package python3-levenshtein puts within
// distance 1.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ace/core/test_support.h"

// Writes the word list words as the ".tera" list path, each line's info its
// line number from 1 ("%08x\t" in front). False when words cannot be read.
inline bool qv_write_word_list(const std::string& words, const std::string& path) {
    std::ifstream in(words);
    if (!in.good()) return false;
    std::ofstream list(path);
    char line[64];
    unsigned info = 0;
    for (std::string w; std::getline(in, w);) {
        std::snprintf(line, sizeof line, "%08x\t", ++info);
        list << line << w << "\n";
    }
    return true;
}

// The first count words of data/misspellings/codespell-2000.tsv of four
// lower-case ASCII letters or more (fewer when the file has fewer).
inline std::vector<std::string> qv_codespell_queries(size_t count) {
    std::vector<std::string> queries;
    std::ifstream in(qv_data_path("misspellings/codespell-2000.tsv"));
    for (std::string line; queries.size() < count && std::getline(in, line);) {
        std::string w = line.substr(0, line.find('\t'));
        if (w.size() >= 4 && std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
            queries.push_back(w);
    }
    return queries;
}

// query -> the line numbers (from 1) of the ASCII words of the list file
// words within distance 1 of it. The script and the queries are written into
// dir. On failure *error says why (the map is then empty).
inline std::map<std::string, std::set<unsigned>> qv_words_within_one(const std::string& words,
                                                                     const std::vector<std::string>& queries,
                                                                     const std::string& dir,
                                                                     std::string* error) {
    std::map<std::string, std::set<unsigned>> expected;
    {
        std::ofstream q(dir + "/queries.txt");
        for (const std::string& w : queries) q << w << "\n";
    }
    const std::string script = dir + "/reference.py";
    std::ofstream(script) << "import sys\n"
                             "try:\n"
                             "    import Levenshtein\n"
                             "except ImportError:\n"
                             "    print('MISSING python3-levenshtein'); sys.exit(0)\n"
                             "by_len = {}\n"
                             "for i, w in enumerate(open(sys.argv[1], encoding='utf-8', "
                             "errors='replace').read().split('\\n')):\n"
                             "    if w and w.isascii(): by_len.setdefault(len(w), []).append((w, i + 1))\n"
                             "for q in open(sys.argv[2]).read().split():\n"
                             "    for n in (len(q) - 1, len(q), len(q) + 1):\n"
                             "        for w, info in by_len.get(n, []):\n"
                             "            if Levenshtein.distance(q, w) <= 1: print(q, info)\n";
    const std::string command = "/usr/bin/python3 " + script + " " + words + " " + dir + "/queries.txt";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        *error = "cannot run /usr/bin/python3 (package python3-levenshtein)";
        return expected;
    }
    char query[256], buffer[512];
    unsigned info = 0;
    bool missing = false;
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        if (std::strncmp(buffer, "MISSING", 7) == 0) missing = true;
        if (std::sscanf(buffer, "%255s %u", query, &info) == 2) expected[query].insert(info);
    }
    if (pclose(pipe) != 0) *error = "the reference script failed: /usr/bin/python3 with python3-levenshtein";
    if (missing) *error = "missing Debian package python3-levenshtein (module Levenshtein)";
    if (!error->empty()) expected.clear();
    return expected;
}

// Looks up every query of expected (lookup(query) gives info -> quality) and
// expects each of its lines among the infos, one failure per missed line.
// The number of lines found; *total receives the number expected.
template <class Lookup>
size_t qv_expect_lines_found(const std::map<std::string, std::set<unsigned>>& expected, Lookup lookup,
                             size_t* total) {
    size_t found = 0;
    *total = 0;
    for (const auto& [q, infos] : expected) {
        *total += infos.size();
        std::map<unsigned, int> got = lookup(q.c_str());
        for (unsigned i : infos) {
            EXPECT_TRUE(got.count(i)) << q << " misses line " << i;
            found += got.count(i) != 0;
        }
    }
    return found;
}
