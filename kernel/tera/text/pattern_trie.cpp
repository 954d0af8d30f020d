/*
 * Builds a tree of characters from a pattern and walks a string down it. Each pattern character
 * becomes a child of the current node and "<" steps back up, so "ab<c" holds ab and ac. The four
 * public matches share one walk and differ in whether the string or the pattern may end first.
 */
#include "tera/text/pattern_trie.h"

#include <vector>

TeraPatternTrie::TeraPatternTrie(const char* pattern) {
    if (pattern) parse(pattern);
}

void TeraPatternTrie::parse(const char* pattern) {
    // The path from the root to the current node (empty: at the root).
    std::vector<Node*> path;
    for (const char* p = pattern; *p; ++p) {
        if (*p == '<') {
            if (!path.empty()) path.pop_back();
            continue;
        }
        Node* n = static_cast<Node*>(arena.alloc(sizeof(Node)));
        Node** children = path.empty() ? &root : &path.back()->child;
        n->c = static_cast<unsigned char>(*p);
        n->child = nullptr;
        // New siblings go to the front, so find tries the latest one first.
        n->next = *children;
        *children = n;
        path.push_back(n);
    }
}

// The first hit wins and match never backtracks, so a "?" placed before a literal sibling hides
// it.
const TeraPatternTrie::Node* TeraPatternTrie::find(const Node* list, int c) {
    for (const Node* n = list; n; n = n->next)
        if (n->c == c || n->c == '?') return n;
    return nullptr;
}

int TeraPatternTrie::match(const char* s, Kind kind) const {
    if (!s || !*s) return 0;
    const Node* node = find(root, static_cast<unsigned char>(s[0]));
    if (!node) return 0;
    int i = 1;
    for (; s[i]; ++i) {
        if (!node->child) {
            // The pattern ends while the string goes on.
            return kind == PATTERN_PREFIX || kind == COMMON ? i : 0;
        }
        node = find(node->child, static_cast<unsigned char>(s[i]));
        if (!node) return 0;
    }
    // The string ends.
    if ((kind == WHOLE || kind == PATTERN_PREFIX) && node->child) return 0;
    // The result is the matched length, so 0 means no match.
    return i;
}

int TeraPatternTrie::match_whole(const char* s) const {
    return match(s, WHOLE);
}
int TeraPatternTrie::match_pattern_prefix(const char* s) const {
    return match(s, PATTERN_PREFIX);
}
int TeraPatternTrie::match_common(const char* s) const {
    return match(s, COMMON);
}
int TeraPatternTrie::match_string_prefix(const char* s) const {
    return match(s, STRING_PREFIX);
}
