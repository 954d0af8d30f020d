// A scripted alias generator for tests: its prototype answers generate
// commands "test:<anything>" and its aliases come from a table the test
// fills. configure refuses any option string but "" and "ok" the way an
// option parser does.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ace/core/reporter.h"
#include "dast/alias/dast_alias_generator.h"

struct TestAliasTable {
    // string to its aliases (text, penalty), added in this order
    std::map<std::string, std::vector<std::pair<std::string, int>>> aliases;
    int calls = 0;  // generate_aliases calls since the last reset
    bool parallelSafe = false;

    static TestAliasTable& get() {
        static TestAliasTable table;
        return table;
    }
    void reset() {
        aliases.clear();
        calls = 0;
        parallelSafe = false;
    }
};

class TestAliasGenerator : public DastAliasScriptingGenerator {
  public:
    DastAliasGenerator* clone() const override { return new TestAliasGenerator; }
    int generate_aliases(const char* string, DastAliasResult* result, AceReporter*) override {
        TestAliasTable& t = TestAliasTable::get();
        ++t.calls;
        auto it = t.aliases.find(string);
        if (it == t.aliases.end()) return 0;
        for (const auto& a : it->second) result->add_alias(attach.strdup(a.first.c_str()), a.second);
        return 0;
    }
    int configure(const char* options, AceReporter* reporter) override {
        if (!options || !*options || std::string(options) == "ok") return 0;
        AceReporter::printf(reporter, "Unknown option '%s'\n", options);
        return -1;
    }
    bool is_parallel_safe() const override { return TestAliasTable::get().parallelSafe; }
    int init() override { return 0; }
    DastAliasScriptingGenerator* create(const char*, const char* generateCmd) override {
        return generateCmd && std::string(generateCmd).rfind("test:", 0) == 0 ? new TestAliasGenerator
                                                                              : nullptr;
    }
};

// Links the test prototype into the registry once.
inline void link_test_alias_prototype() {
    static TestAliasGenerator prototype;
    static DastAliasPrototypeNode node{nullptr, &prototype, 0};
    dast_link_alias_prototype(&node);
}
