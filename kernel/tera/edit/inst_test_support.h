// Word lists, a writer/reader process pair and segment surgery shared by the
// tests of the instant-update structures.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "ace/instant/file_map_mem.h"

// Distinct lower-case words of 2 to 12 letters from the system word list,
// every step-th one from offset; fails the test when the list is missing.
inline std::vector<std::string> inst_dictionary_words(size_t step, size_t offset = 0) {
    std::vector<std::string> all;
    std::ifstream in("/usr/share/dict/american-english");
    EXPECT_TRUE(in.good()) << "missing /usr/share/dict/american-english (package wamerican)";
    for (std::string w; std::getline(in, w);) {
        if (w.size() < 2 || w.size() > 12) continue;
        if (std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; })) all.push_back(w);
    }
    std::sort(all.begin(), all.end());
    all.erase(std::unique(all.begin(), all.end()), all.end());
    std::vector<std::string> out;
    for (size_t i = offset; i < all.size(); i += step) out.push_back(all[i]);
    return out;
}

// The misspelt words of the codespell sample (first column).
inline std::vector<std::string> inst_misspellings(size_t count) {
    std::vector<std::string> out;
    std::ifstream in(qv_data_path("misspellings/codespell-2000.tsv"));
    EXPECT_TRUE(in.good()) << "missing data/misspellings/codespell-2000.tsv";
    for (std::string line; out.size() < count && std::getline(in, line);) {
        std::string w = line.substr(0, line.find('\t'));
        if (std::all_of(w.begin(), w.end(), [](char c) { return c >= 'a' && c <= 'z'; })) out.push_back(w);
    }
    return out;
}

// Runs reader in a forked process and writer in this one: the reader calls
// its hand-over function once (after taking its snapshot), which lets the
// writer run and returns when the writer is done (false when the other side
// is gone). The reader's exit code (0: every answer as expected); -1 when
// the child could not be run or did not exit normally.
inline int inst_reader_and_writer(const std::function<int(const std::function<bool()>& hand_over)>& reader,
                                  const std::function<void()>& writer) {
    int toWriter[2], toReader[2];
    if (pipe(toWriter) != 0) return -1;
    if (pipe(toReader) != 0) return -1;
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        const int code = reader([&]() {
            char go = 'g';
            return write(toWriter[1], &go, 1) == 1 && read(toReader[0], &go, 1) == 1;
        });
        _exit(code);
    }
    char go = 0;
    const bool handed = pid > 0 && read(toWriter[0], &go, 1) == 1;
    if (handed) writer();
    if (handed && write(toReader[1], &go, 1) != 1) go = 0;
    int status = 0;
    const bool waited = pid > 0 && waitpid(pid, &status, 0) == pid;
    for (int fd : {toWriter[0], toWriter[1], toReader[0], toReader[1]}) close(fd);
    return waited && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Writes bytes into a segment file at a byte offset.
inline void inst_overwrite(const std::string& file, std::streamoff at, const std::string& bytes) {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(at);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The unit offset of item n (0: the first after the header) of an arena's chain.
inline unsigned inst_item_offset(AceFileMapMem* mem, int n) {
    const uint32_t* units = static_cast<const uint32_t*>(mem->get_ptr(0));
    unsigned item = units[0];
    for (int i = 0; i < n; ++i) item = units[item];
    return item;
}

// Overwrites every unit of segment file from unit first up to used with pattern (4 bytes).
inline void inst_scramble(const std::string& file, unsigned first, unsigned used, const char* pattern) {
    std::string junk;
    for (unsigned u = first; u < used; ++u) junk += std::string(pattern, 4);
    inst_overwrite(file, static_cast<std::streamoff>(first) * 4, junk);
}
