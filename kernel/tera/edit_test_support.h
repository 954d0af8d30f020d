// Readers over in-memory lists for the tests of the edit dictionary.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tera/map.h"
#include "tera/reader.h"

// Hands out a word list; the info of word i is i + 1, its location i + 1.
class WordListReader : public TeraReader {
  public:
    explicit WordListReader(std::vector<std::string> words) : words_(std::move(words)) {}
    int next(char** string, unsigned* info, int64_t* location) override {
        if (next_ >= words_.size()) return 0;
        *string = const_cast<char*>(words_[next_].c_str());
        *info = static_cast<unsigned>(next_ + 1);
        if (location) *location = static_cast<int64_t>(next_ + 1);
        ++next_;
        return 1;
    }
    int rewind() override {
        next_ = 0;
        return 0;
    }
    int64_t size() override { return static_cast<int64_t>(words_.size()); }

  private:
    std::vector<std::string> words_;
    size_t next_ = 0;
};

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
