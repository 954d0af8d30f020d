// Helpers shared by the kernel's tests: a reporter that keeps what it is
// given, and a fixture with a fresh temporary directory whose default
// reporter collects the messages written while a test runs.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ace/core/reporter.h"
#include "ace/core/tracer.h"

// Sets a trace switch for its scope and clears it again on the way out, also
// when an assertion leaves the test early.
class AceTraceScope {
  public:
    explicit AceTraceScope(const char* name, int value = 1) : name_(name) { AceTracer::set(name_, value); }
    ~AceTraceScope() { AceTracer::set(name_, 0); }
    AceTraceScope(const AceTraceScope&) = delete;
    AceTraceScope& operator=(const AceTraceScope&) = delete;

  private:
    const char* name_;
};

// The path of a file under the project's data/ folder.
inline std::string qv_data_path(const std::string& rel) {
#ifdef QV_DATA_DIR
    return std::string(QV_DATA_DIR) + "/" + rel;
#else
    return "data/" + rel;
#endif
}

// A lower-case word of 3 to 14 letters: the words the word-list tests take.
inline bool qv_plain_word(const std::string& w) {
    if (w.size() < 3 || w.size() > 14) return false;
    for (char c : w)
        if (c < 'a' || c > 'z') return false;
    return true;
}

// The plain words of the system word list (Debian package wamerican) in its
// order; empty when the list is missing.
inline std::vector<std::string> qv_plain_dictionary() {
    std::vector<std::string> words;
    std::ifstream in("/usr/share/dict/american-english");
    for (std::string w; std::getline(in, w);)
        if (qv_plain_word(w)) words.push_back(w);
    return words;
}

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

// The lines of a text (without their line ends).
inline std::vector<std::string> qv_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream s(text);
    std::string line;
    while (std::getline(s, line)) lines.push_back(line);
    return lines;
}

// Runs argv as qv_run_tool does (standard input /dev/null) and returns its
// output lines; *status gets the exit status (-1 when it could not run).
inline std::vector<std::string> qv_run_lines(const std::vector<std::string>& argv, int* status) {
    char path[] = "/tmp/qv_run_XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        *status = -1;
        return {};
    }
    close(fd);
    *status = qv_run_tool(argv, "", path);
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    unlink(path);
    return qv_lines(text.str());
}

// Whether the tool runs at all ("sqlite3 -version" and the like); tests
// assert it, naming the Debian package that brings the tool, so that missing
// data fails rather than skips.
inline bool qv_tool_runs(const std::vector<std::string>& argv) {
    int status = 0;
    qv_run_lines(argv, &status);
    return status == 0;
}

// For each message, runs probe on a thread of its own and waits up to five
// seconds for it to end: reached() tells whether every probe ended within
// that time. A probe that needs a lock the reporting thread holds cannot
// (it ends once that lock is let go, and the destructor waits for it), as a
// host's reporter waiting there for a lock of its own would wait forever.
class AceLockProbeReporter : public AceReporter {
  public:
    explicit AceLockProbeReporter(std::function<void()> probe) : probe_(std::move(probe)) {}
    ~AceLockProbeReporter() override {
        for (std::thread& t : threads_) t.join();
    }
    int write(const char* text) override { return write(text, ""); }
    int write(const char* text, const char* kind) override {
        auto done = std::make_shared<std::atomic<bool>>(false);
        threads_.emplace_back([this, done] {
            probe_();
            done->store(true);
        });
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done->load() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        reached_ = reached_ && done->load();
        ++messages_;
        return 1;
    }
    bool reached() const { return messages_ > 0 && reached_; }

  private:
    std::function<void()> probe_;
    std::vector<std::thread> threads_;
    bool reached_ = true;
    int messages_ = 0;
};

// Keeps every message and its kind ("" for none).
class AceCollectReporter : public AceReporter {
  public:
    explicit AceCollectReporter(int stamps = 0) : AceReporter(stamps) {}
    int write(const char* text) override { return write(text, ""); }
    int write(const char* text, const char* kind) override {
        messages.emplace_back(text);
        kinds.emplace_back(kind ? kind : "");
        return 1;
    }
    // True when some message contains part.
    bool has(const std::string& part) const {
        for (const std::string& m : messages)
            if (m.find(part) != std::string::npos) return true;
        return false;
    }
    // Every message, in order, as one text.
    std::string text() const {
        std::string all;
        for (const std::string& m : messages) all += m;
        return all;
    }
    // Occurrences of part in text().
    int count(const std::string& part) const {
        if (part.empty()) return 0;
        const std::string all = text();
        int n = 0;
        for (size_t at = all.find(part); at != std::string::npos; at = all.find(part, at + part.size())) n++;
        return n;
    }
    // Forgets every message.
    void clear() {
        messages.clear();
        kinds.clear();
    }
    std::vector<std::string> messages;
    std::vector<std::string> kinds;
};

// Counts the calls of write that overlap another call: a reporter must see
// one message at a time. Each call holds on a little, so that overlapping
// calls would show. Set as default for its lifetime when asked.
class AceOverlapReporter : public AceReporter {
  public:
    explicit AceOverlapReporter(bool asDefault = false)
        : previous_(asDefault ? AceReporter::use_default() : nullptr) {
        if (asDefault) AceReporter::set_as_default(this);
    }
    ~AceOverlapReporter() override {
        if (previous_) AceReporter::set_as_default(previous_ == AceReporter::null() ? nullptr : previous_);
    }
    AceOverlapReporter(const AceOverlapReporter&) = delete;
    AceOverlapReporter& operator=(const AceOverlapReporter&) = delete;
    int write(const char* text) override { return write(text, ""); }
    int write(const char* text, const char* kind) override {
        if (busy_.exchange(true)) overlaps++;
        std::this_thread::sleep_for(std::chrono::microseconds(20));
        calls++;
        busy_ = false;
        return 1;
    }
    std::atomic<int> calls{0};
    std::atomic<int> overlaps{0};

  private:
    std::atomic<bool> busy_{false};
    AceReporter* previous_;
};

// A collecting reporter that is the default reporter for its lifetime (the
// previous default is restored at the end).
class AceDefaultCollectReporter : public AceCollectReporter {
  public:
    AceDefaultCollectReporter() : previous_(AceReporter::use_default()) { AceReporter::set_as_default(this); }
    ~AceDefaultCollectReporter() override {
        AceReporter::set_as_default(previous_ == AceReporter::null() ? nullptr : previous_);
    }
    AceDefaultCollectReporter(const AceDefaultCollectReporter&) = delete;
    AceDefaultCollectReporter& operator=(const AceDefaultCollectReporter&) = delete;

  private:
    AceReporter* previous_;  // the default before this one
};

// A test with its own temporary directory, removed afterwards; messages sent
// to the default reporter land in defaults_.
class AceTempDirTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "ace_test_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        AceReporter::set_as_default(&defaults_);
    }
    void TearDown() override {
        AceReporter::set_as_default(AceReporter::standard_reporter());
        std::filesystem::remove_all(dir_);
    }
    std::string path(const char* name) const { return dir_ + "/" + name; }
    static void write_file(const std::string& p, const std::string& bytes) {
        std::ofstream out(p, std::ios::binary);
        out << bytes;
    }
    static std::string read_file(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    std::string dir_;
    AceCollectReporter defaults_;
};

// Sets this process's RLIMIT_DATA to what it holds of data mappings now plus
// room bytes (what it holds counts: the sanitizers' shadow alone is terabytes
// of data mappings). 0; 1 when the limit cannot be set. For a child process.
inline int limit_data_room(int64_t room) {
    std::ifstream in("/proc/self/status");
    long long heldKb = -1;
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, 7, "VmData:") == 0) heldKb = std::atoll(line.c_str() + 7);
    struct rlimit limit;
    if (heldKb < 0 || getrlimit(RLIMIT_DATA, &limit) != 0) return 1;
    limit.rlim_cur = rlim_t(heldKb * 1024 + room);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_cur > limit.rlim_max) return 1;
    return setrlimit(RLIMIT_DATA, &limit) != 0 ? 1 : 0;
}

// Runs check in a forked process and returns its exit status (0 = every
// answer as expected); -1 when the child could not be run, -2 when it did not
// exit normally. An exception in the child exits with 98.
inline int in_child(const std::function<int()>& check) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        int code = 99;
        try {
            code = check();
        } catch (...) {
            code = 98;
        }
        _exit(code);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}
