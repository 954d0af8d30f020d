/*
 * Appends strings to a shared-memory index, keeps their local ids in a sorted tree and answers
 * lookups, sort keys and ranks under a snapshot limit. An added string goes down through
 * DastFileMapIndex::add, which stores the text first and then hangs a node of the same id in the
 * tree, comparing through the index itself. Reads take firstId off again, check the local id
 * against the visible count and ask the tree. Snapshots travel as ints through one cursor, so
 * creating, activating and cleaning must pass the cells in the same order.
 */
#include "dast/instant/dast_instant_index.h"

#include <algorithm>
#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/tracer.h"
#include "tera/text/collation.h"

namespace {

bool verbose() {
    return ACE_TRACE("INSTANT_UPDATE_VERBOSE");
}

}  // namespace

// ---- DastInstantSortTree ---------------------------------------------------

unsigned DastInstantSortTree::limit() const {
    // An open nodeLimit is 0xFFFFFFFF, so the live count wins. With a snapshot limit of 2 and
    // three nodes stored, ids 0 and 1 are visible.
    unsigned count = nodeArray_.count();
    return nodeLimit < count ? nodeLimit : count;
}

// A refused child takes its whole subtree with it. Under a snapshot this loses nothing visible:
// descendants have still higher ids, so they lie beyond the limit too.
unsigned DastInstantSortTree::child(unsigned node, unsigned c) const {
    // Nodes are appended, so a sound child is always younger than its parent.
    return c != ACE_NO_OFFSET && c > node && c < limit() ? c : ACE_NO_OFFSET;
}

// Tries the end of a running sequence with one comparison and otherwise descends from the root to
// an empty link. Equal texts go to the right, so they keep their order of insertion.
int DastInstantSortTree::insert(unsigned id, uint32_t sort_key, AceFileMapTreeCompare* order) {
    if (!rootItem_ || id == ACE_NO_OFFSET || id < nodeArray_.count()) return -1;
    // The node is stored with both links empty before a link names it, so the link has something
    // to lead to.
    if (nodeArray_.set(id, AceInstantSortTreeNode{id, sort_key, ACE_NO_OFFSET, ACE_NO_OFFSET}) < 0) return -1;
    unsigned root = ace_shared_load(&rootItem_->root);
    unsigned minNode = ace_shared_load(&rootItem_->minNode);
    unsigned maxNode = ace_shared_load(&rootItem_->maxNode);
    unsigned state = ace_shared_load(&rootItem_->state);
    if (root == ACE_NO_OFFSET) {
        // The root goes last because first() starts from it; both ends are set by then.
        ace_shared_store(&rootItem_->minNode, id);
        ace_shared_store(&rootItem_->maxNode, id);
        ace_shared_store(&rootItem_->root, id);
        return 0;
    }
    // The new node is the youngest, so a sound root item names only lower ids. The test also stops
    // an unset end, 0xFFFFFFFF, from being used as an index.
    if (root >= id || minNode >= id || maxNode >= id) return -1;  // damaged root item
    if (state == ASCENDING) {
        // The maximum has no right child, so the new node can hang there directly. After "a", "b",
        // "c" the string "d" costs one comparison, while "bb" falls through to the descent.
        if (order->compare(id, maxNode) >= 0) {
            ace_shared_store(&nodeArray_.address(maxNode)->right, id);
            ace_shared_store(&rootItem_->maxNode, id);
            return 0;
        }
        state = GENERAL;
    } else if (state == DESCENDING) {
        // The test is strict: a text equal to the minimum has to follow it and so cannot become
        // its left child.
        if (order->compare(id, minNode) < 0) {
            ace_shared_store(&nodeArray_.address(minNode)->left, id);
            ace_shared_store(&rootItem_->minNode, id);
            return 0;
        }
        state = GENERAL;
    }
    unsigned n = root;
    // Followed links must rise and stay below id, so the descent ends within this bound even on a
    // damaged tree.
    for (unsigned steps = 0; steps <= id; ++steps) {
        AceInstantSortTreeNode* p = nodeArray_.address(n);
        if (!p) return -1;
        bool lower = order->compare(id, n) < 0;
        uint32_t* link = lower ? &p->left : &p->right;
        unsigned c = ace_shared_load(link);
        if (c == ACE_NO_OFFSET) {
            ace_shared_store(link, id);
            // A new minimum or maximum starts a run, and the next insertion tries that end first.
            // Adding "b" and then "a" gives DESCENDING with minNode 1.
            if (lower && n == minNode) {
                state = DESCENDING;
                ace_shared_store(&rootItem_->minNode, id);
            } else if (!lower && n == maxNode) {
                state = ASCENDING;
                ace_shared_store(&rootItem_->maxNode, id);
            } else {
                state = GENERAL;
            }
            ace_shared_store(&rootItem_->state, state);
            return 0;
        }
        if (c <= n || c >= id) return -1;  // damaged link
        n = c;
    }
    return -1;
}

uint32_t DastInstantSortTree::sort_key(unsigned id) {
    if (id >= limit()) return ACE_NO_OFFSET;
    return nodeArray_.get(id).sortKey;
}

// Stacks the node and its chain of left children, which leaves the smallest on top for next() to
// pop.
void DastInstantSortTree::push_lower(unsigned node) {
    while (node != ACE_NO_OFFSET) {
        stack_.push_back(node);
        AceInstantSortTreeNode* p = nodeArray_.address(node);
        node = p ? child(node, ace_shared_load(&p->left)) : ACE_NO_OFFSET;
    }
}

// A snapshot supplies its own root, which is 0xFFFFFFFF if the tree was empty then; the comparison
// with limit() turns that into an empty walk.
unsigned DastInstantSortTree::first(uint32_t* key) {
    stack_.clear();
    unsigned root = rootIndex;
    if (nodeLimit == ACE_NO_OFFSET) root = rootItem_ ? ace_shared_load(&rootItem_->root) : ACE_NO_OFFSET;
    if (root < limit()) push_lower(root);
    return next(key);
}

unsigned DastInstantSortTree::next(uint32_t* key) {
    if (stack_.empty()) return ACE_NO_OFFSET;
    unsigned node = stack_.back();
    stack_.pop_back();
    AceInstantSortTreeNode* p = nodeArray_.address(node);
    if (!p) return ACE_NO_OFFSET;
    if (key) *key = p->sortKey;
    // The right subtree follows its parent in order, so its left chain is stacked before the node
    // is handed out.
    push_lower(child(node, ace_shared_load(&p->right)));
    return node;
}

// Uses the same stack as first() and next(), so it ends a step-by-step walk in progress.
std::vector<unsigned> DastInstantSortTree::walk() {
    std::vector<unsigned> ids;
    for (unsigned id = first(nullptr); id != ACE_NO_OFFSET; id = next(nullptr)) ids.push_back(id);
    return ids;
}

// The first call walks the visible tree and files every rank it meets; later calls only look up,
// until activating or releasing a snapshot drops the table. Building it restarts the shared walk,
// so it must not happen between first() and next().
uint64_t DastInstantSortTree::rank(unsigned id) {
    if (id >= limit()) return NO_RANK;
    if (!ranked_) {
        // Only the nodes the walk reaches are ranked: a damaged count costs
        // nothing beyond the nodes that exist.
        rankCache_.clear();
        uint64_t k = 0;
        uint32_t last = 0, key = 0;
        for (unsigned n = first(&key); n != ACE_NO_OFFSET; n = next(&key)) {
            // The position restarts at 1 when the key changes, which relies on equal keys being
            // neighbours in walk order. Two strings of key 1 get 2^32 + 1 and 2^32 + 2.
            k = (k == 0 || key != last) ? 1 : k + 1;
            last = key;
            rankCache_[n] = (uint64_t(key) << 32) + k;
        }
        ranked_ = true;
    }
    auto it = rankCache_.find(id);
    return it == rankCache_.end() ? NO_RANK : it->second;
}

void DastInstantSortTree::report(const char* step) {
    if (!verbose()) return;
    AceReporter* rep = AceReporter::follow_default();
    AceReporter::printf(rep, "[IU_VERBOSE] %s AceInstantSortTree::rootIndex = %u", step, rootIndex);
    AceReporter::printf(rep, "[IU_VERBOSE] %s AceInstantSortTree::nodeLimit = %u", step, nodeLimit);
    AceReporter::printf(rep, "[IU_VERBOSE] %s AceInstantSortTree::sortKeyCache = %p", step,
                        static_cast<void*>(ranked_ ? &rankCache_ : nullptr));
}

// The casts to int keep the bits, so an empty tree's root of 0xFFFFFFFF comes back unchanged in
// activate_snapshot.
int DastInstantSortTree::create_snapshot(int** cursor) {
    if (!cursor || !*cursor) return -1;
    ace_put_int_advance(cursor,
                        static_cast<int>(rootItem_ ? ace_shared_load(&rootItem_->root) : ACE_NO_OFFSET));
    ace_put_int_advance(cursor, static_cast<int>(nodeArray_.count()));
    report("Create");
    return 2;
}

int DastInstantSortTree::activate_snapshot(int** cursor) {
    if (!cursor || !*cursor) return 0;
    rootIndex = static_cast<unsigned>(ace_get_int_advance(cursor));
    nodeLimit = static_cast<unsigned>(ace_get_int_advance(cursor));
    // Ranks count only nodes visible under the former limits, so they cannot outlive a change of
    // limit.
    ranked_ = false;
    rankCache_.clear();
    report("Activate");
    return 2;
}

int DastInstantSortTree::release_snapshot() {
    rootIndex = ACE_NO_OFFSET;
    nodeLimit = ACE_NO_OFFSET;
    ranked_ = false;
    rankCache_.clear();
    report("Release");
    return 0;
}

// Steps over the two cells unread, so that the cursor stands at the next owner's cells; the active
// limits stay.
int DastInstantSortTree::clean_snapshot(int** cursor) {
    if (cursor && *cursor) *cursor += 2;
    report("Clean");
    return 2;
}

// ---- DastFileMapIndex ------------------------------------------------------

DastFileMapIndex::DastFileMapIndex(AceFileMapMem* mem, const TeraCollation* collation)
    : AceFileMapIndex(mem, 16384, 1024), collation(collation), sortedTree(mem) {}

int DastFileMapIndex::compare_texts(const char* a, const char* b) const {
    return collation ? collation->compare(a, b, 0) : std::strcmp(a, b);
}

// The tree calls this with local ids during an insertion, so both texts must already be stored.
int DastFileMapIndex::compare(unsigned a, unsigned b) {
    AceAttach scratch;
    return compare_texts(entry_text(a, &scratch), entry_text(b, &scratch));
}

int DastFileMapIndex::compare_text(const char* text, unsigned entry) {
    AceAttach scratch;
    return compare_texts(text, entry_text(entry, &scratch));
}

// The base index's items come before the tree's in the arena, and load() has to attach them in the
// same order.
int DastFileMapIndex::create() {
    if (AceFileMapIndex::create() < 0)
        return ace_check_failed(__FILE__, __LINE__, "AceFileMapIndex::create()", -1, -1);
    if (sortedTree.create() < 0) return ace_check_failed(__FILE__, __LINE__, "sortedTree.create()", -1, -1);
    return 0;
}

int DastFileMapIndex::load() {
    if (AceFileMapIndex::load() < 0)
        return ace_check_failed(__FILE__, __LINE__, "AceFileMapIndex::load()", -1, -1);
    if (sortedTree.load() < 0) return ace_check_failed(__FILE__, __LINE__, "sortedTree.load()", -1, -1);
    return 0;
}

// The text goes in first because the tree compares it by id. A failed tree insertion is reported,
// and the id is still returned.
unsigned DastFileMapIndex::add(const char* text, uint32_t sort_key) {
    unsigned id = AceFileMapIndex::add(text);
    if (id == ACE_NO_OFFSET) return ACE_NO_OFFSET;
    if (sortedTree.insert(id, sort_key, this) < 0)
        ace_check_failed(__FILE__, __LINE__, "sortedTree.insert(id, sort_key, this)", id, -1);
    return id;
}

// ---- DastInstantIndex ------------------------------------------------------

DastInstantIndex::DastInstantIndex(AceFileMapMem* mem, unsigned firstId, const TeraCollation* collation)
    : strIndex(mem, collation), firstId(firstId) {}

int DastInstantIndex::load() {
    return strIndex.load();
}

unsigned DastInstantIndex::add(const char* text, uint32_t sort_key) {
    unsigned id = strIndex.add(text, sort_key);
    return id == ACE_NO_OFFSET ? ACE_NO_OFFSET : firstId + id;
}

int DastInstantIndex::find(const char* text) {
    if (!text) return -1;
    unsigned id = strIndex.find(text);
    // An id at or past toBaseId was added after the snapshot: local id 2 is hidden under a limit
    // of 2. The open limit hides nothing.
    if (id == ACE_NO_OFFSET || id >= toBaseId) return -1;
    return static_cast<int>(firstId + id);
}

const char* DastInstantIndex::get(unsigned id, AceAttach* arena) {
    // The test against firstId comes first because the unsigned subtraction would wrap for a
    // smaller id. With firstId 50 and two visible strings, 50 and 51 pass.
    if (id < firstId || id - firstId >= num_strings()) return nullptr;
    return strIndex.get(id - firstId, arena);
}

// String i ends at offset i + 1, so three offsets bound two strings, and no offsets mean no
// strings.
unsigned DastInstantIndex::live_strings() {
    // A string needs its end offset: the offsets' count bounds a damaged one.
    unsigned offsets = strIndex.offs_array().count();
    return std::min(strIndex.count(), offsets ? offsets - 1 : 0u);
}

unsigned DastInstantIndex::num_strings() {
    unsigned live = live_strings();
    return toBaseId < live ? toBaseId : live;
}

uint32_t DastInstantIndex::sort_key(unsigned id) {
    if (id < firstId || id - firstId >= num_strings()) return ACE_NO_OFFSET;
    return strIndex.sortedTree.sort_key(id - firstId);
}

uint64_t DastInstantIndex::rank(unsigned id) {
    if (id < firstId || id - firstId >= num_strings()) return DastInstantSortTree::NO_RANK;
    return strIndex.sortedTree.rank(id - firstId);
}

namespace {
void report_base(const char* step, unsigned value) {
    if (verbose())
        AceReporter::printf(AceReporter::follow_default(), "[IU_VERBOSE] %s DastInstantIndex::toBaseId = %u",
                            step, value);
}
}  // namespace

int DastInstantIndex::create_snapshot(int** cursor) {
    // The tree's check of the cursor covers the third cell as well, since a failure returns before
    // it is written.
    if (strIndex.sortedTree.create_snapshot(cursor) < 0) return -1;
    unsigned count = strIndex.count();
    ace_put_int_advance(cursor, static_cast<int>(count));
    report_base("Create", count);
    return 3;
}

int DastInstantIndex::activate_snapshot(int** cursor) {
    if (!cursor || !*cursor) return 0;
    strIndex.sortedTree.activate_snapshot(cursor);
    toBaseId = static_cast<unsigned>(ace_get_int_advance(cursor));
    report_base("Activate", toBaseId);
    return 3;
}

// Opens both limits, the tree's and toBaseId, so that walks and lookups agree again on what is
// visible.
int DastInstantIndex::release_snapshot() {
    if (strIndex.sortedTree.release_snapshot() < 0)
        return ace_check_failed(__FILE__, __LINE__, "strIndex.release_snapshot()", -1, -1);
    toBaseId = ACE_NO_OFFSET;
    report_base("Release", toBaseId);
    return 0;
}

// Moves the cursor three cells in all, two of them inside the tree, and leaves toBaseId as it is.
int DastInstantIndex::clean_snapshot(int** cursor) {
    strIndex.sortedTree.clean_snapshot(cursor);
    if (cursor && *cursor) *cursor += 1;
    report_base("Clean", toBaseId);
    return 3;
}
