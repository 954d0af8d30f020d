// The person records of the session benchmarks (first name, last name,
// street, postcode) from fixed seeds, and the typos of their queries
// (person_typo).
//
// First names from the proper names of miscfiles (/usr/share/dict/propernames,
// or its .gz), last names the capitalised words of wamerican, streets a
// wamerican word with a street suffix and (optionally) a house number,
// postcodes five digits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dare/session/typo_test_support.h"

constexpr int kPersonFields = 4;
inline const char* const kPersonSuffixes[] = {"Street", "Avenue", "Road",  "Lane",
                                              "Drive",  "Way",    "Court", "Place"};

inline bool person_letters_only(const std::string& w) {
    return !w.empty() && std::all_of(w.begin(), w.end(),
                                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// The lines of a word list (a .gz through gzip); empty when unreadable.
inline std::vector<std::string> person_read_list(const std::string& path) {
    std::vector<std::string> out;
    std::ifstream in(path);
    if (in) {
        for (std::string w; std::getline(in, w);) out.push_back(w);
        return out;
    }
    const std::string gz = path + ".gz";
    if (!std::filesystem::exists(gz)) return out;
    const std::string command = "gzip -dc '" + gz + "'";
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string w = line;
        while (!w.empty() && (w.back() == '\n' || w.back() == '\r')) w.pop_back();
        out.push_back(w);
    }
    pclose(p);
    return out;
}

// n records of kPersonFields values each (record r's field f at r *
// kPersonFields + f) drawn from rng. False (with a message) when the word
// lists are missing.
inline bool person_records(long n, std::mt19937_64& rng, bool houseNumbers,
                           std::vector<std::string>* values) {
    std::vector<std::string> firsts, lasts, words;
    for (const std::string& w : person_read_list("/usr/share/dict/propernames"))
        if (person_letters_only(w)) firsts.push_back(w);
    for (const std::string& w : person_read_list("/usr/share/dict/american-english")) {
        if (!person_letters_only(w) || w.size() < 3) continue;
        if (w[0] >= 'A' && w[0] <= 'Z')
            lasts.push_back(w);
        else
            words.push_back(w);
    }
    if (firsts.empty() || lasts.empty() || words.empty()) {
        std::fprintf(stderr, "missing word lists (Debian packages miscfiles and wamerican)\n");
        return false;
    }
    values->assign(size_t(n) * kPersonFields, std::string());
    for (long r = 0; r < n; ++r) {
        std::string* v = &(*values)[size_t(r) * kPersonFields];
        v[0] = firsts[rng() % firsts.size()];
        v[1] = lasts[rng() % lasts.size()];
        std::string w = words[rng() % words.size()];
        w[0] = char(w[0] - 'a' + 'A');
        v[2] = w + " " + kPersonSuffixes[rng() % 8];
        const std::string number = std::to_string(1 + rng() % 300);  // drawn either way: same records
        if (houseNumbers) v[2] += " " + number;
        char pc[8];
        std::snprintf(pc, sizeof pc, "%05u", unsigned(rng() % 100000));
        v[3] = pc;
    }
    return true;
}
