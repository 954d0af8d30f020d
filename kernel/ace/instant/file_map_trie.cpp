/*
 * Stores strings in the shared trie and finds them again by text, while get_string goes the other
 * way, from a node back to its text. insert descends the sibling lists as far as the text matches,
 * has make_branch build the unmatched rest, links it with one store into the cell that led there,
 * and lets count_path raise the counts of the nodes it passed. find makes the same descent for
 * readers. Nodes refer to one another by array index, with ACE_NO_OFFSET for none. Until create or
 * load has set sharedRoot, insert refuses and find matches nothing.
 */
#include "ace/instant/file_map_trie.h"

#include <cstring>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"

namespace {

constexpr AceFileMapTrieNode NO_NODE = {
    0, {0, 0, 0}, ACE_NO_OFFSET, ACE_NO_OFFSET, ACE_NO_OFFSET, ACE_NO_OFFSET};
// An id that was never stored reads as this pair, so gaps between the ids in use can be told from
// real entries.
constexpr AceFileMapTrieId NO_ID = {ACE_NO_OFFSET, ACE_NO_OFFSET};
constexpr AceFileMapTrieRecord NO_RECORD = {0, ACE_NO_OFFSET};

}  // namespace

AceFileMapTrie::AceFileMapTrie(AceFileMapMem* mem)
    : mem(mem),
      nodeArray(mem, "ARR1X", PAGE_SIZE, NO_NODE),
      sharedRoot(nullptr),
      idArray(mem, "ARRAY", PAGE_SIZE, NO_ID),
      suffixArray(mem, "ARRAZ", PAGE_SIZE, NO_RECORD) {}

int AceFileMapTrie::create() {
    if (!mem || sharedRoot) return -1;
    if (nodeArray.create() < 0) return -1;
    AceFileMapTrieRoot* root = mem->create_item<AceFileMapTrieRoot>();
    if (!root) return -1;
    root->rootNode = root->lastNode = root->lastRecord = root->lastId = ACE_NO_OFFSET;
    root->maxLength = root->numStrings = 0;
    sharedRoot = root;
    if (idArray.create() < 0 || suffixArray.create() < 0) return -1;
    // The empty string, id 0, at node 0.
    if (idArray.set(0, AceFileMapTrieId{0, ACE_NO_OFFSET}) < 0) return -1;
    if (suffixArray.set(0, AceFileMapTrieRecord{1, ACE_NO_OFFSET}) < 0) return -1;
    // In an end node child is an id, not a node index: the first 0 after the reserved bytes is
    // record 0, the second is id 0.
    if (nodeArray.set(0, AceFileMapTrieNode{0, {0, 0, 0}, 0, 0, ACE_NO_OFFSET, ACE_NO_OFFSET}) < 0) return -1;
    set_shared(&AceFileMapTrieRoot::lastNode, 0);
    set_shared(&AceFileMapTrieRoot::lastRecord, 0);
    set_shared(&AceFileMapTrieRoot::lastId, 0);
    set_shared(&AceFileMapTrieRoot::numStrings, 1);
    // Stored last: while rootNode is still ACE_NO_OFFSET, find has no list to search, so the empty
    // string shows up only with its id, record and node in place.
    set_shared(&AceFileMapTrieRoot::rootNode, 0);
    return 0;
}

int AceFileMapTrie::load() {
    if (!mem) return -1;
    ACE_CHECK_RC(nodeArray.load());
    // A failed attach leaves sharedRoot null, and the getters built on shared() then return
    // ACE_NO_OFFSET.
    if (!(sharedRoot = mem->attach_item<AceFileMapTrieRoot>()))
        return ace_check_failed(__FILE__, __LINE__, "sharedRoot = mapMem->attach_item<AceFileMapTrieRoot>()",
                                0, -1);
    ACE_CHECK_RC(idArray.load());
    ACE_CHECK_RC(suffixArray.load());
    return 0;
}

// ---- writing ------------------------------------------------------------------

unsigned AceFileMapTrie::new_record(unsigned count, unsigned prev) {
    unsigned r = suffixArray.append(AceFileMapTrieRecord{count, prev});
    if (r != ACE_NO_OFFSET) set_shared(&AceFileMapTrieRoot::lastRecord, r);
    return r;
}

unsigned AceFileMapTrie::new_node(uint8_t character, unsigned record, unsigned child, unsigned sibling,
                                  unsigned parent) {
    return nodeArray.append(AceFileMapTrieNode{character, {0, 0, 0}, record, child, sibling, parent});
}

uint32_t* AceFileMapTrie::child_cell(unsigned parent) {
    if (parent == ACE_NO_OFFSET) return &sharedRoot->rootNode;
    AceFileMapTrieNode* p = node(parent);
    return p ? &p->child : nullptr;
}

unsigned AceFileMapTrie::make_branch(const unsigned char* chars, unsigned n, unsigned id, unsigned sibling,
                                     unsigned parent, unsigned* end) {
    // The end node first: it holds the id.
    unsigned record = new_record(1, ACE_NO_OFFSET);
    if (record == ACE_NO_OFFSET) return ACE_NO_OFFSET;
    // With n == 0 the branch is this end node alone, so it takes the caller's sibling and parent
    // itself; otherwise its parent is filled in by the loop, once the node of the last character
    // exists.
    unsigned below =
        new_node(0, record, id, n == 0 ? sibling : ACE_NO_OFFSET, n == 0 ? parent : ACE_NO_OFFSET);
    if (below == ACE_NO_OFFSET) return ACE_NO_OFFSET;
    *end = below;
    if (idArray.set(id, AceFileMapTrieId{below, ACE_NO_OFFSET}) < 0) return ACE_NO_OFFSET;
    // Then one node per character, from the last one backwards; each becomes
    // the parent of the node made before it. None of them is reachable yet.
    for (unsigned j = n; j-- > 0;) {
        record = new_record(1, ACE_NO_OFFSET);
        if (record == ACE_NO_OFFSET) return ACE_NO_OFFSET;
        unsigned made = new_node(chars[j], record, below, j == 0 ? sibling : ACE_NO_OFFSET,
                                 j == 0 ? parent : ACE_NO_OFFSET);
        AceFileMapTrieNode* b = node(below);
        if (made == ACE_NO_OFFSET || !b) return ACE_NO_OFFSET;
        ace_shared_store(&b->parent, made);
        below = made;
    }
    // Reached only for a text that had no end node yet, so a further id for a stored text leaves
    // numStrings unchanged.
    ace_shared_raise(&sharedRoot->numStrings, ace_shared_load(&sharedRoot->numStrings) + 1);
    return below;
}

// path holds only nodes that existed before the insert; those of the new branch start with a count
// of 1. The old record stays and becomes prev of the new one, so get_count can still reach it: a
// node at record 3 {1, none} moves to record 6 {2, 3}.
int AceFileMapTrie::count_path(const unsigned* path, unsigned n) {
    for (unsigned k = 0; k < n; ++k) {
        AceFileMapTrieNode* p = node(path[k]);
        if (!p) return -1;
        unsigned current = ace_shared_load(&p->suffixRecord);
        unsigned r = new_record(suffixArray.get(current).count + 1, current);
        if (r == ACE_NO_OFFSET) return -1;
        ace_shared_store(&p->suffixRecord, r);
    }
    return 0;
}

unsigned AceFileMapTrie::insert(const char* text, unsigned id) {
    if (!text || !sharedRoot || id == ACE_NO_OFFSET) return ACE_NO_OFFSET;
    size_t length = std::strlen(text);
    // Id 0 already belongs to node 0; storing it there again would make entry 0 name itself as its
    // previous id.
    if (length == 0 && id == 0) return ACE_NO_OFFSET;
    if (length >= ACE_NO_OFFSET) return ACE_NO_OFFSET;
    set_shared(&AceFileMapTrieRoot::lastId, id);
    const unsigned char* chars = reinterpret_cast<const unsigned char*>(text);
    unsigned n = static_cast<unsigned>(length);

    // Raised before any new node is reachable, so that a reader's parent walk
    // bound always covers the strings it can meet.
    ace_shared_raise(&sharedRoot->maxLength, n);

    std::vector<unsigned> path;
    path.reserve(n);
    unsigned parent = ACE_NO_OFFSET;
    unsigned first = ace_shared_load(&sharedRoot->rootNode);
    // Runs one round more than there are characters: round n deals with the end node, and each
    // outcome of that round returns.
    for (unsigned i = 0; i <= n; ++i) {
        if (i == n) {
            // The whole text matched: the first node of this list is its end node when it is stored.
            AceFileMapTrieNode* f = first != ACE_NO_OFFSET ? node(first) : nullptr;
            if (f && f->character == 0) {
                unsigned held = ace_shared_load(&f->child);
                // The entry is written before child names the new id, so a reader that takes the
                // id from the node finds the link to the older one. A node holding 5 that receives
                // 9 gets entry 9 = {node, 5}.
                if (idArray.set(id, AceFileMapTrieId{first, held}) < 0) return ACE_NO_OFFSET;
                ace_shared_store(&f->child, id);
                return first;
            }
            if (first != ACE_NO_OFFSET && !f) return ACE_NO_OFFSET;  // damaged link
            uint32_t* cell = child_cell(parent);
            unsigned end = ACE_NO_OFFSET;
            // first becomes the sibling of the new end node, which keeps the end node ahead of the
            // characters. If only "abc" is stored, inserting "ab" puts an end node before c in the
            // child list of b.
            if (!cell || make_branch(chars, 0, id, first, parent, &end) == ACE_NO_OFFSET)
                return ACE_NO_OFFSET;
            ace_shared_store(cell, end);
            set_shared(&AceFileMapTrieRoot::lastNode, end);
            if (count_path(path.data(), static_cast<unsigned>(path.size())) < 0) return ACE_NO_OFFSET;
            return end;
        }
        unsigned char c = chars[i];
        unsigned prev = ACE_NO_OFFSET;
        unsigned cur = first;
        AceFileMapTrieNode* curNode = nullptr;
        for (unsigned steps = 0; cur != ACE_NO_OFFSET; ++steps) {
            curNode = node(cur);
            if (!curNode || steps >= MAX_SIBLINGS) return ACE_NO_OFFSET;  // damaged list
            // The list ascends, so the first character not below c is either the match or the node
            // the new branch has to precede. If the list holds b, a search for a stops there, and
            // prev is the node whose sibling link will change.
            if (curNode->character >= c) break;
            prev = cur;
            cur = ace_shared_load(&curNode->sibling);
        }
        if (cur != ACE_NO_OFFSET && curNode->character == c) {
            path.push_back(cur);
            parent = cur;
            first = ace_shared_load(&curNode->child);
            continue;
        }
        // A new branch for the rest of the text, before cur (or after the last sibling).
        uint32_t* cell = prev == ACE_NO_OFFSET ? child_cell(parent) : &node(prev)->sibling;
        unsigned end = ACE_NO_OFFSET;
        unsigned branch = cell ? make_branch(chars + i, n - i, id, cur, parent, &end) : ACE_NO_OFFSET;
        if (branch == ACE_NO_OFFSET) return ACE_NO_OFFSET;
        ace_shared_store(cell, branch);  // the branch is complete: link it in
        set_shared(&AceFileMapTrieRoot::lastNode, branch);
        if (count_path(path.data(), static_cast<unsigned>(path.size())) < 0) return ACE_NO_OFFSET;
        return end;
    }
    return ACE_NO_OFFSET;
}

// ---- reading ------------------------------------------------------------------

unsigned AceFileMapTrie::find(const char* text, const char** rest) {
    if (rest) *rest = nullptr;
    if (!text) return ACE_NO_OFFSET;
    const char* p = text;
    unsigned matched = ACE_NO_OFFSET;
    unsigned first = root_node();
    while (*p && first != ACE_NO_OFFSET) {
        unsigned char c = static_cast<unsigned char>(*p);
        unsigned cur = first;
        AceFileMapTrieNode* curNode = nullptr;
        for (unsigned steps = 0; cur != ACE_NO_OFFSET; ++steps) {
            curNode = node(cur);
            if (!curNode || steps >= MAX_SIBLINGS) {
                cur = ACE_NO_OFFSET;
                break;
            }
            // c is not 0 here, so an end node cannot match and its child, an id, is not followed
            // as a node index.
            if (curNode->character == c) break;
            cur = ace_shared_load(&curNode->sibling);
        }
        if (cur == ACE_NO_OFFSET) break;
        matched = cur;
        ++p;
        first = ace_shared_load(&curNode->child);
    }
    if (rest) *rest = p;
    // The whole text matched; its end node, if it has one, heads the list below the last
    // character. For the empty text that list starts at rootNode.
    if (*p == 0 && first != ACE_NO_OFFSET) {
        AceFileMapTrieNode* f = node(first);
        if (f && f->character == 0) return first;
    }
    return matched;
}

int AceFileMapTrie::get_id(unsigned index) {
    AceFileMapTrieNode* n = index == ACE_NO_OFFSET ? nullptr : node(index);
    if (!n || n->character != 0) return -1;
    return static_cast<int>(ace_shared_load(&n->child));
}

bool AceFileMapTrie::is_end(unsigned index) {
    AceFileMapTrieNode* n = index == ACE_NO_OFFSET ? nullptr : node(index);
    return n && n->character == 0;
}

// recordsTo is a record count taken earlier, and the walk goes back to the node's newest record
// below it. With records 10, 6 and 3 and recordsTo 4, it passes 10 and 6 and reads the count of 3.
// With the default the newest record is used at once.
unsigned AceFileMapTrie::get_count(unsigned index, unsigned recordsTo) {
    AceFileMapTrieNode* n = index == ACE_NO_OFFSET ? nullptr : node(index);
    if (!n) return 0;
    unsigned r = ace_shared_load(&n->suffixRecord);
    // Older records have smaller indexes; a link that does not go back ends the walk.
    while (r != ACE_NO_OFFSET && r >= recordsTo) {
        unsigned older = suffixArray.get(r).prev;
        r = older < r ? older : ACE_NO_OFFSET;
    }
    return r == ACE_NO_OFFSET || r >= suffixArray.count() ? 0 : suffixArray.get(r).count;
}

char* AceFileMapTrie::get_string(unsigned index, AceAttach* scratch) {
    if (!scratch || index == ACE_NO_OFFSET) return nullptr;
    AceFileMapTrieNode* n = node(index);
    if (!n) return nullptr;
    // An end node adds no character, so the climb starts at its parent. For node 0 that is
    // ACE_NO_OFFSET: both loops are skipped and the result is an empty string.
    unsigned start = n->character == 0 ? ace_shared_load(&n->parent) : index;
    // Walk up at most maxLength character nodes (maxLength + 1 parent steps
    // from an end node); a longer chain is damaged data. The stored maximum
    // may be damaged too, so a cycle is also caught by its returning to a
    // marked node (the mark moves to the current node after 1, 2, 4, ...
    // steps), which bounds the walk by the nodes the arena really holds.
    unsigned limit = max_length();
    unsigned length = 0;
    unsigned mark = start, sinceMark = 0, markStep = 1;
    for (unsigned cur = start; cur != ACE_NO_OFFSET;) {
        AceFileMapTrieNode* m = node(cur);
        if (!m || m->character == 0 || length >= limit) return nullptr;
        ++length;
        cur = ace_shared_load(&m->parent);
        if (cur == mark) return nullptr;
        if (++sinceMark == markStep) {
            mark = cur;
            sinceMark = 0;
            // Doubling 0x80000000 would wrap to 0, so the step stays there.
            markStep = markStep < 0x80000000u ? markStep * 2 : markStep;
        }
    }
    char* text = static_cast<char*>(scratch->malloc(static_cast<int64_t>(length) + 1));
    text[length] = 0;
    unsigned pos = length;
    // Fills the buffer from its end, since the climb yields the last character first. The pos > 0
    // test keeps the writes inside the buffer even if the links differ from those of the first
    // climb.
    for (unsigned cur = start; cur != ACE_NO_OFFSET && pos > 0;) {
        AceFileMapTrieNode* m = node(cur);
        if (!m) return nullptr;
        text[--pos] = static_cast<char>(m->character);
        cur = ace_shared_load(&m->parent);
    }
    return pos == 0 ? text : nullptr;
}
