// Inputs and readers shared by the tests of the automaton dictionary.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ace/core/reporter.h"
#include "tera/auto/auto.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"

// Hands out (string, info) pairs in the given order (only pairs, so that a
// braced list of them is never read as a list of strings).
class WordInfoReader : public TeraListReader {
  public:
    explicit WordInfoReader(std::vector<std::pair<std::string, unsigned>> entries)
        : TeraListReader(std::move(entries)) {}
};

// Hands out (to, alias, penalty) records.
using ListAliasReader = TeraAliasListReader;

inline std::vector<std::string> auto_read_words(const char* path) {
    std::vector<std::string> words;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) words.push_back(line);
    return words;
}

// Lower-case letters and the blank as tokens; "!", "*", "?", "[" and "]" as glob tokens.
inline const TeraMap* auto_glob_map() {
    static TeraMap* map = [] {
        TeraMapConfig config(nullptr);
        config.set_tokens("a-z ");
        config.map_globs("!*?[]");
        return config.compile();
    }();
    return map;
}

// An automaton of the words (word i carries info i + 1).
inline std::unique_ptr<TeraAuto> auto_build(const std::vector<std::string>& words, const TeraMap* map,
                                            int options, int capacity = 0,
                                            const TeraTransform* trafo = nullptr) {
    std::vector<std::pair<std::string, unsigned>> entries;
    for (size_t i = 0; i < words.size(); i++) entries.push_back({words[i], static_cast<unsigned>(i + 1)});
    WordInfoReader reader(entries);
    auto dict = std::make_unique<TeraAuto>(map, trafo);
    NullReporter quiet;
    EXPECT_GE(dict->make(&reader, nullptr, capacity, options, &quiet, nullptr, nullptr), 1);
    return dict;
}

inline std::set<std::string> auto_texts(const TeraResult& r) {
    std::set<std::string> out;
    for (const TeraCandGroup* g = r.groups; g; g = g->next)
        for (const TeraCand* c = g->head; c; c = c->next) out.insert(c->string ? c->string : "");
    return out;
}
