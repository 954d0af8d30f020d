// Helpers shared by the kernel's tests: a reporter that keeps what it is
// given, and a fixture with a fresh temporary directory whose default
// reporter collects the messages written while a test runs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ace/reporter.h"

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
    std::vector<std::string> messages;
    std::vector<std::string> kinds;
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
        AceReporter::set_as_default(AceReporter::stdout_reporter());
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
