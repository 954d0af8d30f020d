// The declared recall options of every field method and strategy, as a host
// shows them: the defaults text and the help lines, byte for byte. The option
// tables are data; this pins what they declare (names, kinds, defaults,
// help texts and order), so that a change of a table shows here.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "ace/core/mem.h"
#include "ace/core/options.h"
#include "dast/method/dast_options.h"
#include "dime/options_text_golden.h"

namespace {

// "defaults\n" then one help line each, "\n"-terminated.
std::string shown_text(const char* name) {
    std::string text = get_recall_options_defaults(name);
    text += "\n";
    AceOptionsParser* parser = register_recall_options(name, nullptr);
    if (!parser) return text + "(not registered)\n";
    AceAttach arena;
    char** lines = nullptr;
    const int n = parser->get_help(&lines, &arena);
    for (int i = 0; i < n; i++) text += std::string(lines[i]) + "\n";
    return text;
}

// The text as a C++ literal, for a changed table.
std::string as_literal(const std::string& s) {
    std::string out = "R\"~(";
    out += s;
    out += ")~\"";
    return out;
}

TEST(DimeOptionsText, EveryRecallTableShowsAsBefore) {
    for (const DimeOptionsGolden& g : kDimeOptionsGolden) {
        const std::string shown = shown_text(g.name);
        EXPECT_EQ(shown, g.text) << g.name << " now shows:\n" << as_literal(shown);
    }
}

}  // namespace
