// Word pairs and their Levenshtein distances from the reference module
// (python3-levenshtein), for the tests of the string comparisons.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

#include "ace/core/test_support.h"

namespace tera_test {

inline bool ascii(const std::string& s) {
    for (unsigned char c : s)
        if (c < 32 || c > 126) return false;
    return !s.empty();
}

// Word pairs: the misspelling list (typo, correction) and words of the word
// list paired with a random other word or with a copy edited at random.
inline std::vector<std::pair<std::string, std::string>> word_pairs(size_t wanted) {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::ifstream spell(qv_data_path("misspellings/codespell-2000.tsv"));
    std::string line;
    while (std::getline(spell, line) && pairs.size() < wanted) {
        std::istringstream in(line);
        std::string typo, right;
        if (std::getline(in, typo, '\t') && std::getline(in, right, '\t') && ascii(typo) && ascii(right))
            pairs.emplace_back(typo, right);
    }
    std::vector<std::string> words;
    std::ifstream dict("/usr/share/dict/american-english");
    while (std::getline(dict, line))
        if (ascii(line)) words.push_back(line);
    if (words.empty()) return {};
    std::mt19937 random(29);
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    while (pairs.size() < wanted) {
        const std::string& a = words[pick(words.size())];
        std::string b = pairs.size() % 2 ? words[pick(words.size())] : a;
        if (pairs.size() % 2 == 0) {
            const int edits = 1 + static_cast<int>(pick(3));
            for (int e = 0; e < edits && !b.empty(); e++) {
                const size_t at = pick(b.size());
                const char c = static_cast<char>('a' + pick(26));
                switch (pick(3)) {
                    case 0:
                        b[at] = c;
                        break;
                    case 1:
                        b.insert(b.begin() + static_cast<long>(at), c);
                        break;
                    default:
                        b.erase(at, 1);
                }
            }
            if (b.empty()) b = "x";
        }
        pairs.emplace_back(a, b);
    }
    return pairs;
}

// The distances the reference module gives for the pairs; empty (after a
// failure naming what is missing) when it cannot be run.
inline std::vector<int> reference_distances(const std::vector<std::pair<std::string, std::string>>& pairs) {
    // A file of this process's own: the tests that compare with the
    // reference run side by side under ctest -j.
    const std::string path = testing::TempDir() + "levenshtein_pairs." + std::to_string(getpid()) + ".tsv";
    {
        std::ofstream out(path);
        for (const auto& p : pairs) out << p.first << '\t' << p.second << '\n';
    }
    const std::string command =
        "/usr/bin/python3 -c 'import sys, Levenshtein\n"
        "for l in open(sys.argv[1]):\n"
        "    a, b = l.rstrip(\"\\n\").split(\"\\t\")\n"
        "    print(Levenshtein.distance(a, b))' " +
        path;
    std::vector<int> expected;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot run /usr/bin/python3";
        return expected;
    }
    int d;
    while (fscanf(pipe, "%d", &d) == 1) expected.push_back(d);
    const int status = pclose(pipe);
    std::remove(path.c_str());
    if (status != 0) {
        ADD_FAILURE() << "needs python3-levenshtein (/usr/bin/python3 with the Levenshtein module)";
        expected.clear();
    }
    return expected;
}

}  // namespace tera_test
