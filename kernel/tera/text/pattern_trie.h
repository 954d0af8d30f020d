// TeraPatternTrie: a small set of character patterns, written as one pattern
// string, and four ways to test whether a string follows one of them.
//
// The pattern string is read one byte at a time: every byte other than "<"
// becomes a new child of the current node (in front of its children) and the
// reading goes on below it; "<" goes back up one level. So "abc<de<<f" holds
// the paths abc, abde and abf. A "?" in a pattern matches any byte.
//
//   TeraPatternTrie trie("abc<de<<f");
//   trie.match_whole("abde");           // 4
//   trie.match_string_prefix("ab");     // 2
//   trie.match_pattern_prefix("abcx");  // 3
//
// Matching follows one path without going back: at every level the first
// child (the one defined last) that equals the byte or is "?" is taken. Every
// operation returns the number of string bytes matched, or 0 for no match; a
// null or empty string gives 0.
#pragma once

#include "ace/container/bulk.h"

class TeraPatternTrie {
  public:
    // Builds the trie of pattern (null: an empty trie that matches nothing).
    explicit TeraPatternTrie(const char* pattern);
    ~TeraPatternTrie() = default;
    TeraPatternTrie(const TeraPatternTrie&) = delete;
    TeraPatternTrie& operator=(const TeraPatternTrie&) = delete;

    // The whole string is a whole pattern: its length, else 0.
    int match_whole(const char* s) const;
    // A whole pattern is a prefix of the string (or the whole string): the
    // pattern's length, else 0.
    int match_pattern_prefix(const char* s) const;
    // The string and a pattern agree as far as both go: the bytes matched.
    int match_common(const char* s) const;
    // The string is a prefix of a pattern: its length, else 0.
    int match_string_prefix(const char* s) const;

  private:
    struct Node {
        Node* next;   // the next sibling
        Node* child;  // the first child
        int c;        // the byte, or '?' for any byte
    };
    enum Kind { WHOLE, PATTERN_PREFIX, COMMON, STRING_PREFIX };

    // Reads the pattern string below the root.
    void parse(const char* pattern);
    int match(const char* s, Kind kind) const;
    // The first node of list that fits c; null when none.
    static const Node* find(const Node* list, int c);

    AceBlockArena arena{1000};  // owns every node
    Node* root = nullptr;       // the root's first child
};
