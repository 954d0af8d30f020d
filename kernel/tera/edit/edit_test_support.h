// Readers over in-memory lists for the tests of the edit dictionary.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tera/list/reader.h"
#include "tera/text/map.h"

// A word list; the info of word i is i + 1, its location i + 1.
using WordListReader = TeraListReader;

// The token sets of a token string's positions (a group of alternatives is
// one position).
inline std::vector<std::vector<int>> positions_of(const std::string& s) {
    std::vector<std::vector<int>> out;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(s.c_str());
    while (*p) {
        if (*p == TERA_MAP_ALT_START) {
            std::vector<int> g;
            ++p;
            while (*p && *p != TERA_MAP_ALT_STOP) g.push_back(*p++);
            if (*p) ++p;
            out.push_back(g);
        } else {
            out.push_back({*p++});
        }
    }
    return out;
}
