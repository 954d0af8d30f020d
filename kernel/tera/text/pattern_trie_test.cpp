#include "tera/text/pattern_trie.h"

#include <gtest/gtest.h>

namespace {

struct Case {
    const char* pattern;
    const char* s;
    int whole, pattern_prefix, common, string_prefix;
};

TEST(TeraPatternTrieTest, FourMatchOperations) {
    const Case cases[] = {
        // Paths abc, abde, abf.
        {"abc<de<<f", "abde", 4, 4, 4, 4},
        {"abc<de<<f", "ab", 0, 0, 2, 2},
        {"abc<de<<f", "abcx", 0, 3, 3, 0},
        {"abc<de<<f", "abf", 3, 3, 3, 3},
        {"abc<de<<f", "abx", 0, 0, 0, 0},
        {"abc<de<<f", "x", 0, 0, 0, 0},
        {"abc<de<<f", "", 0, 0, 0, 0},
        // "?" takes any byte.
        {"a?c", "abc", 3, 3, 3, 3},
        {"a?c", "axc", 3, 3, 3, 3},
        {"a?c", "ab", 0, 0, 2, 2},
        // No going back: the later a (leading to c) is tried first.
        {"ab<<ac", "ab", 0, 0, 0, 0},
        {"ab<<ac", "ac", 2, 2, 2, 2},
        // A "<" at the root stays at the root; an empty pattern matches nothing.
        {"<<x", "x", 1, 1, 1, 1},
        {"", "x", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        TeraPatternTrie trie(c.pattern);
        SCOPED_TRACE(std::string(c.pattern) + " / " + c.s);
        EXPECT_EQ(trie.match_whole(c.s), c.whole);
        EXPECT_EQ(trie.match_pattern_prefix(c.s), c.pattern_prefix);
        EXPECT_EQ(trie.match_common(c.s), c.common);
        EXPECT_EQ(trie.match_string_prefix(c.s), c.string_prefix);
    }
}

TEST(TeraPatternTrieTest, NullStringsAndPattern) {
    TeraPatternTrie trie("abc");
    EXPECT_EQ(trie.match_whole(nullptr), 0);
    EXPECT_EQ(trie.match_common(nullptr), 0);
    TeraPatternTrie none(nullptr);
    EXPECT_EQ(none.match_string_prefix("a"), 0);
}

TEST(TeraPatternTrieTest, ManyPatternsOutgrowOneChunk) {
    // 300 two-byte patterns need more than one 1000-byte chunk of nodes.
    std::string pattern;
    for (int i = 0; i < 300; ++i) {
        pattern += static_cast<char>('A' + i % 26);
        pattern += static_cast<char>('a' + i / 26);
        pattern += "<<";
    }
    TeraPatternTrie trie(pattern.c_str());
    // The newest A-path is Al (i = 286); older ones are shadowed.
    EXPECT_EQ(trie.match_whole("Al"), 2);
    EXPECT_EQ(trie.match_whole("Ak"), 0);
    EXPECT_EQ(trie.match_common("Aa"), 0);
    EXPECT_EQ(trie.match_whole("Zk"), 2);  // i = 285
}

}  // namespace
