// TeraInstantTrie: lookups, ranks, transition lists and snapshot limits over
// a shared trie.
#include "tera/auto/inst_trie.h"

#include <cstring>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/tracer.h"
#include "tera/text/map.h"

// Serves a shared trie both as an automaton and as a ranked dictionary, under limits that can hide
// what was appended after a snapshot. Callers go from text to node with find, from id to node with
// get_node_of_id, and from there to ids, rank or text; sibling lists are read through visible_from
// and next_visible, so hidden nodes drop out of walks, ranks and transition tables alike.
// activate_snapshot fills the limit members, which replace the live values of the shared root
// until release_snapshot. ext_create or ext_load has to come first, since find and append fail
// without a shared root.
TeraInstantTrie::TeraInstantTrie(AceFileMapMem* mapMem)
    : trie(mapMem),
      nodeLimitTo(ACE_NO_OFFSET),
      suffixLimitTo(ACE_NO_OFFSET),
      idLimitFrom(0),
      idLimitTo(ACE_NO_OFFSET),
      maxBranchLengthTo(ACE_NO_OFFSET),
      numAcceptingNodes(ACE_NO_OFFSET) {}

int TeraInstantTrie::ext_create() {
    return trie.create() < 0 ? -1 : 0;
}

int TeraInstantTrie::ext_load() {
    return trie.load() < 0 ? -1 : 0;
}

// ---- Writing ----

int TeraInstantTrie::append(const char* tokens, unsigned id) {
    // ACE_NO_OFFSET marks the end of an id chain, so it can't serve as an id.
    if (!tokens || id == ACE_NO_OFFSET || !trie.sharedRoot) return -1;
    // find sees visible nodes only, so this check for a repeated id relies on no snapshot being
    // active.
    const int held = find(tokens);
    if (held >= 0 && trie.get_id(static_cast<unsigned>(held)) == static_cast<int>(id)) return held;
    // Needed once the empty string has taken a newer id, because the test above compares with the
    // newest id only.
    if (!*tokens && id == 0) return 0;  // the empty string holds id 0 from the start
    const unsigned node = trie.insert(tokens, id);
    return node == ACE_NO_OFFSET ? -1 : static_cast<int>(node);
}

// ---- Visibility ----

unsigned TeraInstantTrie::node_limit() const {
    return nodeLimitTo != ACE_NO_OFFSET ? nodeLimitTo : trie.last_node();
}

AceFileMapTrieNode* TeraInstantTrie::visible(unsigned node) {
    if (node == ACE_NO_OFFSET || node > node_limit()) return nullptr;
    return trie.node(node);
}

// A hidden node is stepped over, not taken as the end, because a newer node may stand in front of
// older ones. With a node limit of 3 and the list 4, 2, node 4 is skipped and 2 returned. Running
// out of steps gives -1, just like the end of the list.
int TeraInstantTrie::visible_from(unsigned node, unsigned steps) {
    for (; node != ACE_NO_OFFSET && steps < AceFileMapTrie::MAX_SIBLINGS; ++steps) {
        if (visible(node)) return static_cast<int>(node);
        AceFileMapTrieNode* n = trie.node(node);
        if (!n) return -1;
        // Writers may append while readers walk, hence the shared load for the link.
        node = ace_shared_load(&n->sibling);
    }
    return -1;
}

int TeraInstantTrie::next_visible(int node) {
    AceFileMapTrieNode* n = node >= 0 ? trie.node(static_cast<unsigned>(node)) : nullptr;
    if (!n) return -1;
    const int next = visible_from(ace_shared_load(&n->sibling), 0);
    if (next < 0) return -1;
    // Siblings ascend strictly; anything else is damaged data and ends the list.
    AceFileMapTrieNode* m = trie.node(static_cast<unsigned>(next));
    // The strict rise also bounds the callers' loops: tokens can't climb for ever, so a list
    // linked back to itself ends here.
    return m && m->character > n->character ? next : -1;
}

int TeraInstantTrie::first_visible_child(uint32_t state, int* token) {
    unsigned head;
    // Index 0 is free to mean the top level because node 0 is itself an accepting node and has no
    // transitions of its own.
    if (state == 0) {
        head = trie.root_node();
    } else {
        AceFileMapTrieNode* n = visible(state);
        if (!n || n->character == 0) return -1;  // an accepting node has no children
        head = ace_shared_load(&n->child);
    }
    const int first = visible_from(head, 0);
    // The token is written only on success; on -1 the caller's value stays as it was.
    if (first >= 0 && token) *token = trie.node(static_cast<unsigned>(first))->character;
    return first;
}

unsigned TeraInstantTrie::get_count(unsigned node) {
    if (!visible(node)) return 0;
    // The trie takes an exclusive version bound while suffixLimitTo is inclusive, so a limit of 7
    // is passed as 8. The live mark goes through unchanged, as adding 1 to it would wrap to 0.
    return trie.get_count(node, suffixLimitTo == ACE_NO_OFFSET ? ACE_NO_OFFSET : suffixLimitTo + 1);
}

unsigned TeraInstantTrie::num_nodes() const {
    const unsigned last = node_limit();
    return last == ACE_NO_OFFSET ? 0 : last + 1;
}

unsigned TeraInstantTrie::num_entries() const {
    return numAcceptingNodes != ACE_NO_OFFSET ? numAcceptingNodes : trie.num_strings();
}

unsigned TeraInstantTrie::longest() const {
    if (maxBranchLengthTo != ACE_NO_OFFSET) return maxBranchLengthTo;
    const unsigned live = trie.max_length();
    return live == ACE_NO_OFFSET ? 0 : live;
}

// ---- Lookups ----

int TeraInstantTrie::find(const char* tokens) {
    if (!tokens || !trie.sharedRoot) return -1;
    // The visibility test matters even when all letters of the text are visible: "a" may be added
    // after "ab", and then only its accepting node is new.
    const unsigned node = trie.find(tokens, nullptr);
    // find gives the deepest node matched when the text is no entry.
    if (node == ACE_NO_OFFSET || !trie.is_end(node) || !visible(node)) return -1;
    // The end node must stand for the whole text (the empty text: node 0).
    if (!*tokens) return node == 0 ? 0 : -1;
    return static_cast<int>(node);
}

// count must not be null. Ids above idLimitTo are skipped and the walk goes on, but the first id
// below idLimitFrom ends it, which relies on ids falling along the chain. For the chain 9, 5 an
// upper limit of 5 leaves 5, and a lower limit of 6 leaves 9.
unsigned* TeraInstantTrie::get_ids(int node, int* count, AceAttach* arena) {
    AceFileMapTrieNode* n = node >= 0 ? visible(static_cast<unsigned>(node)) : nullptr;
    if (!n || n->character != 0 || !arena) return nullptr;
    // Newest first; a link into another entry, or more steps than there are
    // ids, ends the chain.
    const unsigned bound = trie.idArray.count();
    std::vector<unsigned> ids;
    // In an accepting node the child field holds the newest id, not a node index.
    unsigned id = ace_shared_load(&n->child);
    for (unsigned steps = 0; id != ACE_NO_OFFSET && steps <= bound; ++steps) {
        const AceFileMapTrieId entry = trie.get_id_entry(id);
        if (entry.node != static_cast<unsigned>(node) || id < idLimitFrom) break;
        if (id_visible(id)) ids.push_back(id);
        id = entry.prevId;
    }
    const size_t k = ids.size();
    // The extra element keeps the request above zero bytes when no id is visible.
    unsigned* out = static_cast<unsigned*>(arena->malloc(static_cast<int64_t>(k + 1) * sizeof(unsigned)));
    // Reversing the newest-first chain gives the ascending order callers get.
    for (size_t i = 0; i < k; ++i) out[i] = ids[k - 1 - i];
    *count = static_cast<int>(k);
    return out;
}

int TeraInstantTrie::get_node_of_id(unsigned id) {
    // The range check has to precede the read of the id entry, since id_visible accepts large ids
    // when the limit is live.
    if (!id_visible(id) || id >= trie.idArray.count()) return -1;
    const unsigned node = trie.get_id_entry(id).node;
    AceFileMapTrieNode* n = visible(node);
    return n && n->character == 0 ? static_cast<int>(node) : -1;
}

// Climbs from the accepting node to the top level and adds up the entries of the siblings passed
// on the way. With "", "a" and "ab" stored, "ab" gets 1 for the end of "a" beside 'b' and 1 for
// the empty string beside 'a', so its rank is 2.
int TeraInstantTrie::get_rank(unsigned id) {
    const int end = get_node_of_id(id);
    if (end < 0) return -1;
    unsigned sum = 0;
    // The accepting node adds one step to the tokens of the string; a longer climb means the
    // parent links are damaged.
    const unsigned bound = longest() + 1;
    unsigned cur = static_cast<unsigned>(end);
    for (unsigned depth = 0; cur != ACE_NO_OFFSET; ++depth) {
        AceFileMapTrieNode* n = visible(cur);
        if (!n || depth > bound) return -1;
        const unsigned parent = ace_shared_load(&n->parent);
        // The accepting node is skipped because token 0 is the smallest and nothing can come
        // before it in its list.
        if (n->character != 0 || cur != static_cast<unsigned>(end)) {
            // The entries of the visible siblings before this node.
            int s;
            // Top level nodes have no parent, so their list is found from the root node.
            if (parent == ACE_NO_OFFSET) {
                s = visible_from(trie.root_node(), 0);
            } else {
                AceFileMapTrieNode* p = visible(parent);
                if (!p) return -1;
                s = visible_from(ace_shared_load(&p->child), 0);
            }
            while (s >= 0 && static_cast<unsigned>(s) != cur) {
                sum += get_count(static_cast<unsigned>(s));
                s = next_visible(s);
            }
            if (s < 0) return -1;  // the node is not in its parent's list
        }
        cur = parent;
    }
    return static_cast<int>(sum);
}

const char* TeraInstantTrie::get_string(int node, const TeraMap* map, AceAttach* arena) {
    if (node < 0 || !arena || !visible(static_cast<unsigned>(node))) return nullptr;
    char* tokens = trie.get_string(static_cast<unsigned>(node), arena);
    // Without a map the raw token bytes are the result.
    if (!tokens || !map) return tokens;
    return map->unmap(tokens, arena);
}

// ---- Transition lists ----

TeraAutoTransition* TeraInstantTrie::fill_transitions(int first, TeraAutoTransition* table,
                                                      unsigned* overflowCount, uint32_t* overflow,
                                                      unsigned capacity) {
    // The table is indexed by token and needs a slot for every token that can occur. Slots of
    // absent tokens are not touched, and a fill that fails midway leaves the earlier slots
    // written.
    AceFileMapTrieNode* n = first >= 0 ? visible(static_cast<unsigned>(first)) : nullptr;
    if (!n || !table || !overflowCount || !overflow) return nullptr;
    TeraAutoTransition* last = nullptr;
    unsigned running = 0;
    for (int q = first; q >= 0;) {
        AceFileMapTrieNode* node = trie.node(static_cast<unsigned>(q));
        const int next = next_visible(q);
        TeraAutoTransition t;
        t.token = node->character;
        // 0 can mark the end of the list because token 0, being the smallest, never follows
        // another token.
        t.next = next >= 0 ? trie.node(static_cast<unsigned>(next))->character : 0;
        if (running < OVERFLOW_BASE) {
            t.hash = static_cast<uint16_t>(running);
        } else {
            // overflowCount is advanced and never reset here, so successive lists can share one
            // overflow table. The second test keeps OVERFLOW_BASE plus position within 16 bits,
            // whatever capacity is passed: the highest is 60000 + 5535 = 65535.
            if (*overflowCount >= capacity || *overflowCount >= OVERFLOW_CAPACITY) return nullptr;
            overflow[*overflowCount] = running;
            t.hash = static_cast<uint16_t>(OVERFLOW_BASE + *overflowCount);
            ++*overflowCount;
        }
        t.nextState = static_cast<uint32_t>(q);
        last = table + t.token;
        *last = t;
        // Added after the slot is written, so each transition counts the entries before it and not
        // its own.
        running += get_count(static_cast<unsigned>(q));
        q = next;
    }
    return last;
}

// ---- Snapshots ----

void TeraInstantTrie::verbose(const char* step) {
    if (!ACE_TRACE("INSTANT_UPDATE_VERBOSE")) return;
    AceReporter* rep = AceReporter::follow_default();
    AceReporter::printf(rep, "[IU_VERBOSE] %s TeraInstantTrie::nodeLimitTo = %u", step, nodeLimitTo);
    AceReporter::printf(rep, "[IU_VERBOSE] %s TeraInstantTrie::suffixLimitTo = %u", step, suffixLimitTo);
    AceReporter::printf(rep, "[IU_VERBOSE] %s TeraInstantTrie::idLimitTo = %u", step, idLimitTo);
    AceReporter::printf(rep, "[IU_VERBOSE] %s TeraInstantTrie::maxBranchLengthTo = %u", step,
                        maxBranchLengthTo);
    AceReporter::printf(rep, "[IU_VERBOSE] %s TeraInstantTrie::numAcceptingNodes = %u", step,
                        numAcceptingNodes);
}

int TeraInstantTrie::create_snapshot(int** cursor) {
    // activate_snapshot reads the cells back by position, so both must keep this order. The names
    // below follow it too.
    const unsigned values[5] = {trie.last_node(), trie.last_record(), trie.last_id(), trie.max_length(),
                                trie.num_strings()};
    for (unsigned v : values) ace_put_int_advance(cursor, static_cast<int>(v));
    if (ACE_TRACE("INSTANT_UPDATE_VERBOSE")) {
        AceReporter* rep = AceReporter::follow_default();
        const char* names[5] = {"nodeLimitTo", "suffixLimitTo", "idLimitTo", "maxBranchLengthTo",
                                "numAcceptingNodes"};
        for (int i = 0; i < 5; ++i)
            AceReporter::printf(rep, "[IU_VERBOSE] Create TeraInstantTrie::%s = %u", names[i], values[i]);
    }
    return 5;
}

int TeraInstantTrie::activate_snapshot(int** cursor) {
    // Without cells the limits stay as they are, and 0 tells the caller that nothing was consumed.
    if (!cursor || !*cursor) return 0;
    nodeLimitTo = static_cast<unsigned>(ace_get_int_advance(cursor));
    suffixLimitTo = static_cast<unsigned>(ace_get_int_advance(cursor));
    idLimitTo = static_cast<unsigned>(ace_get_int_advance(cursor));
    maxBranchLengthTo = static_cast<unsigned>(ace_get_int_advance(cursor));
    numAcceptingNodes = static_cast<unsigned>(ace_get_int_advance(cursor));
    verbose("Activate");
    return 5;
}

int TeraInstantTrie::release_snapshot() {
    // idLimitFrom is left alone, as it belongs to blend and is not part of the cells; blend(0)
    // lifts it.
    nodeLimitTo = suffixLimitTo = idLimitTo = maxBranchLengthTo = numAcceptingNodes = ACE_NO_OFFSET;
    verbose("Release");
    return 0;
}

// Only moves the cursor past this trie's five cells; the limits do not change.
int TeraInstantTrie::clean_snapshot(int** cursor) {
    if (!cursor || !*cursor) return 0;
    *cursor += 5;
    verbose("Clean");
    return 5;
}

int TeraInstantTrie::blend(unsigned from) {
    // Affects ids alone: an entry whose ids are all hidden is still found and still counted in
    // ranks.
    idLimitFrom = from;
    if (ACE_TRACE("INSTANT_UPDATE_VERBOSE"))
        AceReporter::printf(AceReporter::follow_default(),
                            "[IU_VERBOSE] Blend TeraInstantTrie::idLimitFrom = %u", idLimitFrom);
    return 0;
}
