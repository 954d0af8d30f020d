// Record sets and builders for the tests of the multi-word index.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ace/container/id_map.h"
#include "tera/list/reader.h"
#include "tera/multi/multi.h"
#include "tera/text/map_config.h"

// Lower-case words of 3 to 10 letters from the system word list, every
// step-th one; empty when the list is missing.
inline std::vector<std::string> multi_dict_words(int step) {
    std::vector<std::string> words;
    std::ifstream dict("/usr/share/dict/american-english");
    std::string line;
    int n = 0;
    while (std::getline(dict, line)) {
        bool plain = line.size() >= 3 && line.size() <= 10;
        for (char c : line) plain = plain && c >= 'a' && c <= 'z';
        if (plain && n++ % step == 0) words.push_back(line);
    }
    return words;
}

// count records of 2 to 5 distinct words: about a third of the words from
// the 20 first words of vocabulary (frequent), the rest from all of it.
// Deterministic for a seed.
inline std::vector<std::string> multi_records(const std::vector<std::string>& vocabulary, int count,
                                              unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::string> out;
    for (int i = 0; i < count; i++) {
        int n = 2 + static_cast<int>(rng() % 4);
        std::vector<std::string> words;
        while (static_cast<int>(words.size()) < n) {
            const std::string& w =
                (rng() % 3 == 0) ? vocabulary[rng() % 20] : vocabulary[rng() % vocabulary.size()];
            bool seen = false;
            for (const std::string& x : words) seen = seen || x == w;
            if (!seen) words.push_back(w);
        }
        std::string line;
        for (const std::string& w : words) line += (line.empty() ? "" : " ") + w;
        out.push_back(line);
    }
    return out;
}

// "%08x\t%s" lines: info of record i is i + 1.
class MultiLinesReader : public ArrayWordsReader {
  public:
    explicit MultiLinesReader(const std::vector<std::string>& lines)
        : ArrayWordsReader(nullptr, static_cast<int>(lines.size())), lines_(lines) {
        for (const std::string& l : lines_) ptrs_.push_back(const_cast<char*>(l.c_str()));
        strings = ptrs_.data();
    }
    int get(char** string, int* index, AceAttach* arena, int64_t i) override {
        int rc = ArrayWordsReader::get(string, index, arena, i);
        if (rc > 0) *index = static_cast<int>(i) + 1;
        return rc;
    }
    int next(char** string, int* index) override {
        int rc = ArrayWordsReader::next(string, index);
        if (rc >= 0) *index = current;
        return rc;
    }

  private:
    std::vector<std::string> lines_;
    std::vector<char*> ptrs_;
};

// The line with leading and trailing blanks removed and inner runs of blanks
// collapsed.
inline std::string multi_normalised(const std::string& s) {
    return TeraMulti::normalise_blanks(s.c_str());
}

// Builds m over lines (blank separator, filter 2) with the given options,
// over an automaton dictionary with use_auto, else over an edit dictionary.
inline int multi_build(TeraMulti& m, const std::vector<std::string>& lines, int options, int freq_limit = 0,
                       AceReporter* rep = nullptr, const char* export_file = nullptr, int intervals = 50,
                       bool use_auto = false) {
    if (m.init(nullptr, ' ', nullptr, use_auto) < 0) return -1;
    MultiLinesReader reader(lines);
    return m.make(&reader, nullptr, ' ', 2, 0, options, nullptr, 0, intervals, freq_limit, nullptr, nullptr,
                  export_file, rep ? rep : AceReporter::null());
}

// Lower-case letters and digits as tokens; "!", "*", "?", "[" and "]" as glob
// tokens.
inline const TeraMap* multi_glob_map() {
    static TeraMap* map = [] {
        TeraMapConfig config(nullptr);
        config.set_tokens("a-z0-9");
        config.map_globs("!*?[]");
        return config.compile();
    }();
    return map;
}

// Runs a shell command and returns its standard output.
inline std::string multi_shell(const std::string& command) {
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

inline bool multi_have_tool(const char* tool) {
    return multi_shell(std::string("command -v ") + tool + " 2>/dev/null").size() > 0;
}

// The single-word dictionary kinds the multi-word tests run over.
inline std::string multi_kind_name(const ::testing::TestParamInfo<bool>& info) {
    return info.param ? "Auto" : "Edit";
}
