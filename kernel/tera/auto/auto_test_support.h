// Inputs and readers shared by the tests of the automaton dictionary.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/io/file.h"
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

// The automaton of a large word list, shared by the test processes. CTest runs
// every test in a process of its own, and building the automaton of a large
// list under the sanitizers costs far more than mapping a stored one, so the
// first process to need it builds it (exactly as auto_build does) and stores
// it in the working directory (the build tree); the others wait for that
// build and map the file. The file is named by the list's size and time, the
// options and the size and time of the test binary and of the library, so a
// new build of either never reads an automaton made by an old one; the write
// goes to a temporary file renamed into place, and a file that does not read
// back, or whose entries are not the list's, is built again. Without a
// writable working directory the automaton is simply built.
class SharedAuto {
  public:
    // words: the list's distinct lines in byte order (entry i + 1 is words[i]).
    SharedAuto(const char* list, const std::vector<std::string>& words, int options) {
        const std::string name = cache_name(list, words.size(), options);
        int lock = name.empty() ? -1 : ::open((name + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (lock >= 0 && ::flock(lock, LOCK_EX) != 0) {
            ::close(lock);
            lock = -1;
        }
        if (lock >= 0 && load(name, words, options)) {
            ::close(lock);
            return;
        }
        dict_ = auto_build(words, nullptr, options);
        if (lock >= 0) {
            store(name, cache_prefix(list, words.size(), options));
            ::close(lock);
        }
    }
    ~SharedAuto() {
        dict_.reset();  // before the mapping it may point into
        file_.close();
    }
    SharedAuto(const SharedAuto&) = delete;
    SharedAuto& operator=(const SharedAuto&) = delete;

    const TeraAuto& operator*() const { return *dict_; }

  private:
    // "size.mtime" of a file; empty when it cannot be read.
    static std::string stamp(const char* path) {
        struct stat st;
        if (!path || ::stat(path, &st) != 0) return {};
        return std::to_string(st.st_size) + "." + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec);
    }
    // "shared_auto_<list>_<count>_<options>_": what every file of this automaton starts with.
    static std::string cache_prefix(const char* list, size_t count, int options) {
        const char* base = std::strrchr(list, '/');
        return std::string("shared_auto_") + (base ? base + 1 : list) + "_" + std::to_string(count) + "_" +
               std::to_string(options) + "_";
    }
    // The prefix and the stamps of the list, the test binary and the library;
    // empty when one cannot be read.
    static std::string cache_name(const char* list, size_t count, int options) {
        Dl_info library{};
        if (!::dladdr(reinterpret_cast<void*>(&TeraAuto::create_empty), &library)) return {};
        const std::string parts[] = {stamp(list), stamp("/proc/self/exe"), stamp(library.dli_fname)};
        std::string name = cache_prefix(list, count, options);
        for (const std::string& p : parts) {
            if (p.empty()) return {};
            name += p + "_";
        }
        name.back() = '.';
        return name + "auto";
    }
    // Maps and reads the stored automaton; true when it holds the list.
    bool load(const std::string& name, const std::vector<std::string>& words, int options) {
        if (::access(name.c_str(), R_OK) != 0) return false;
        NullReporter quiet;
        bool ok = false;
        auto dict = std::make_unique<TeraAuto>();
        if (file_.map(name.c_str(), nullptr, nullptr, 0, nullptr, &quiet) == 0 && dict->read(&file_) >= 0 &&
            dict->get_num_paths() == static_cast<int>(words.size()) + 1 &&
            ((dict->get_flags() & TeraAuto::HAS_BACK) != 0) == ((options & TeraAuto::BIDIRECT) != 0)) {
            ok = true;
            for (size_t i = 0; ok && i < words.size(); i += 1 + words.size() / 64)
                ok = dict->lookup(words[i].c_str()) == static_cast<int>(i) + 1;
            ok =
                ok && (words.empty() || dict->lookup(words.back().c_str()) == static_cast<int>(words.size()));
        }
        if (ok) {
            dict_ = std::move(dict);
        } else {
            dict.reset();
            file_.close();
            std::remove(name.c_str());
        }
        return ok;
    }
    // Stores the built automaton (a failure only costs later processes a build).
    void store(const std::string& name, const std::string& prefix) {
        NullReporter quiet;
        try {
            AceFile out;
            if (out.build(name.c_str(), &quiet) == 0) {
                if (dict_->save_with_magic(&out) >= 0) {
                    out.close();
                } else {
                    out.discard();
                }
            }
        } catch (const AceException&) {
        }
        // Files of the same automaton made by earlier builds are of no more use.
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(".", error)) {
            const std::string other = entry.path().filename().string();
            if (other.rfind(prefix, 0) == 0 && other.rfind(name, 0) != 0)
                std::filesystem::remove(entry.path(), error);
        }
    }

    AceFile file_;                    // the mapping a read automaton points into
    std::unique_ptr<TeraAuto> dict_;  // built or read
};
