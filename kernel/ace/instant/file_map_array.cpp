/*
 * Keeps growable arrays inside shared mapped memory, and builds on them a balanced search tree and
 * an index of strings. An element number splits into a page and a slot; page offsets stand in a
 * chain of doubling blocks that starts in the array root, and resolved addresses are cached per
 * object. Writers put data down first and last store the offset, link or count that makes it
 * reachable. The index packs its strings into one array, their bounds into another, and searches
 * through a tree that calls back into it to compare. Use needs a successful create or load first,
 * and load attaches items in the order create made them.
 */
#include "ace/instant/file_map_array.h"

#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/reporter.h"

namespace {

// Tag kept in the second word of a chained offset block. grow writes it and attach_blocks_unlocked
// demands it before following the block any further.
int32_t ofblk_magic() {
    static const int32_t magic = ace_str_to_magic("OFBLK");
    return magic;
}

// v must not be zero, since __builtin_clzll is undefined there; the constructor passes at least 1.
// For 1000 there are 54 leading zeros, which gives 9.
unsigned floor_log2(uint64_t v) {
    return 63u - static_cast<unsigned>(__builtin_clzll(v));
}

// Stands in for text that cannot be read, so compare and compare_text can hand the result to
// strcmp without a null test.
const char kEmpty[1] = {0};

}  // namespace

// ---- AceFileMapArrayBase ------------------------------------------------------

AceFileMapArrayBase::AceFileMapArrayBase(AceFileMapMem* mem, const char* type, unsigned pageSize,
                                         unsigned elemSize, unsigned elemAlign, const void* defaultElement)
    : mem_(mem),
      typeMagic_(ace_str_to_magic(type)),
      pageShift_(0),
      pageMask_(0),
      elemSize_(elemSize ? elemSize : 1),
      elemAlign_(elemAlign ? elemAlign : 1),
      pageBytes_(0),
      defaultPage_(nullptr),
      root_(nullptr),
      damaged_(false),
      warned_(false),
      chainEnd_(0),
      blockCount_(0) {
    std::memset(type_, 0, sizeof type_);
    // At most five characters of the signature; type_ was zeroed, so it ends.
    if (type) std::memcpy(type_, type, strnlen(type, 5));
    // The alignment travels to alloc as an unsigned char, and 128 is the largest power of two that
    // fits in one.
    if (elemAlign_ > 128) elemAlign_ = 128;
    // The page size is rounded down to a power of two so that a shift and a mask can replace
    // division: a request for 1000 elements gives shift 9 and pages of 512.
    unsigned shift = floor_log2(pageSize ? pageSize : 1);
    // A page must be one allocation of the arena.
    while (shift > 0 && (static_cast<uint64_t>(elemSize_) << shift) > 0x40000000ull) shift--;
    pageShift_ = shift;
    // With shift 9 the mask is 511, so element 1300 lies in page 2 (1300 >> 9) at slot 276 (1300 &
    // 511).
    pageMask_ = (1u << shift) - 1;
    pageBytes_ = elemSize_ << shift;
    // The default page, by doubling copies of the default element.
    defaultPage_ = static_cast<char*>(arena_.malloc(pageBytes_));
    if (defaultElement)
        std::memcpy(defaultPage_, defaultElement, elemSize_);
    else
        std::memset(defaultPage_, 0, elemSize_);
    for (unsigned filled = elemSize_; filled < pageBytes_;) {
        unsigned n = filled < pageBytes_ - filled ? filled : pageBytes_ - filled;
        std::memcpy(defaultPage_ + filled, defaultPage_, n);
        filled += n;
    }
    for (int k = 0; k < ACE_FILE_MAP_MAX_BLOCKS; k++) {
        blocks_[k].store(nullptr, std::memory_order_relaxed);
        pageCache_[k].store(nullptr, std::memory_order_relaxed);
    }
}

// Only the address tables made by cache_of are deleted here. The pages and blocks they refer to
// lie in mem_ and stay there for other users of the mapping; tables never made are null, which
// delete[] accepts.
AceFileMapArrayBase::~AceFileMapArrayBase() {
    for (int k = 0; k < ACE_FILE_MAP_MAX_BLOCKS; k++) delete[] pageCache_[k].load(std::memory_order_acquire);
}

// Makes the root item and treats its tail, from nextBlock on, as block 0, so the first four pages
// need no chained block. Refuses a second call, a missing mem_ and a signature whose magic is
// negative.
int AceFileMapArrayBase::create() {
    if (!mem_ || root_ || typeMagic_ < 0) return -1;
    AceFileMapArrayRoot* root = mem_->create_item<AceFileMapArrayRoot>();
    if (!root) return -1;
    root->type = typeMagic_;
    root_ = root;
    chainEnd_ = static_cast<uint64_t>(mem_->last_item()) + sizeof(AceFileMapArrayRoot) / 4;
    blocks_[0].store(&root->nextBlock, std::memory_order_release);
    blockCount_.store(1, std::memory_order_release);
    return 0;
}

// Counterpart of create for a mapping that already holds the array. The stored signature has to
// equal this object's before root_ is set, so after a failure the array still acts as unattached.
int AceFileMapArrayBase::load() {
    AceReporter* reporter = AceReporter::follow_default();
    AceFileMapArrayRoot* root = mem_ ? mem_->attach_item<AceFileMapArrayRoot>() : nullptr;
    if (!root) {
        AceReporter::warning(reporter, "%s", "Not able to attach shared memory array root.\n");
        return -1;
    }
    if (root->type != typeMagic_) {
        AceReporter::warning(reporter, "%s", "Unexpected shared memory array type signature.\n");
        return -1;
    }
    std::lock_guard<std::mutex> guard(lock_);
    root_ = root;
    chainEnd_ = static_cast<uint64_t>(mem_->last_item()) + sizeof(AceFileMapArrayRoot) / 4;
    blocks_[0].store(&root->nextBlock, std::memory_order_release);
    blockCount_.store(1, std::memory_order_release);
    // Pages 0 to 3 are the ones named by the root itself. Resolving them now fills the cache; with
    // create false, a page not made yet is simply passed over.
    for (unsigned page = 0; page < 4; page++) slot_unlocked(page, false);
    return 0;
}

// Table for block k, made on first use with 4 << k null entries: 4 for block 0, 8 for block 1, 16
// for block 2. Call it with lock_ held, or two threads could each make a table and one would be
// lost.
std::atomic<char*>* AceFileMapArrayBase::cache_of(unsigned k) {
    std::atomic<char*>* cache = pageCache_[k].load(std::memory_order_acquire);
    if (!cache) {
        cache = new std::atomic<char*>[static_cast<size_t>(4) << k]();
        pageCache_[k].store(cache, std::memory_order_release);
    }
    return cache;
}

// Follows the chain from the last block known here and picks up blocks linked since, including
// those added through another mapping. Needs lock_ held. Returns the number of blocks now
// attached, which is 0 before create or load.
unsigned AceFileMapArrayBase::attach_blocks_unlocked() {
    unsigned n = blockCount_.load(std::memory_order_acquire);
    if (n == 0) return 0;
    while (n < ACE_FILE_MAP_MAX_BLOCKS && !damaged_) {
        uint32_t offset = ace_shared_load(blocks_[n - 1].load(std::memory_order_acquire));
        if (offset == 0) break;
        // Two header words plus 4 << n page offsets of four bytes each. Block 1 thus takes 8 + 32
        // = 40 bytes and block 2 takes 72.
        uint64_t bytes = 8 + (static_cast<uint64_t>(16) << n);
        // Each block was handed out after the root and the blocks before it:
        // a link back into them (a block overlapping its predecessors, or
        // the chain looping on itself) is damage that would let a few bytes
        // pose as blocks of gigabytes, and page tables as large.
        uint32_t* block =
            offset >= chainEnd_ ? static_cast<uint32_t*>(mem_->get_range(offset, bytes)) : nullptr;
        if (!block || static_cast<int32_t>(block[1]) != ofblk_magic()) {
            damaged_ = true;  // reported once: the chain is not followed again
            AceReporter::warning(AceReporter::follow_default(), "Damaged shared memory offset block %u.\n",
                                 offset);
            break;
        }
        // Offsets count four-byte units, hence the division: a 40-byte block at offset 1000 ends
        // at 1010, and the next link has to point there or beyond.
        chainEnd_ = offset + bytes / 4;
        blocks_[n].store(block, std::memory_order_release);
        n++;
        blockCount_.store(n, std::memory_order_release);
    }
    return n;
}

// Counts how many pages the attached blocks can name, not how many exist. The sum 4 + 8 + 16 and
// so on is (4 << n) - 4, so three blocks give 28 and none gives 0; a sum beyond 32 bits is capped.
unsigned AceFileMapArrayBase::attach_pages() {
    std::lock_guard<std::mutex> guard(lock_);
    uint64_t pages = (static_cast<uint64_t>(4) << attach_blocks_unlocked()) - 4;
    return pages > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<unsigned>(pages);
}

// Turns a page number into an address: cache first, then the shared cell, and with create set a
// new page when the cell is still 0. Needs lock_ held, which keeps two threads of this object from
// both filling the same cell. Null means the block is not attached, the page is absent, the arena
// is full or the offset is damaged.
char* AceFileMapArrayBase::slot_unlocked(unsigned page, bool create) {
    unsigned k = block_of(page);
    if (k >= blockCount_.load(std::memory_order_acquire)) return nullptr;
    unsigned e = entry_of(page, k);
    std::atomic<char*>* cache = cache_of(k);
    char* address = cache[e].load(std::memory_order_acquire);
    if (address) return address;
    // The two words skipped are the link and the word after it. Block 0 is addressed from
    // nextBlock in the root, so the root has to keep this same layout.
    uint32_t* cell = blocks_[k].load(std::memory_order_acquire) + 2 + e;
    uint32_t offset = ace_shared_load(cell);
    if (offset == 0) {
        if (!create) return nullptr;
        offset = mem_->alloc(pageBytes_, static_cast<unsigned char>(elemAlign_));
        if (offset == ACE_NO_OFFSET) return nullptr;
        address = static_cast<char*>(mem_->get_ptr(offset));
        if (!address) return nullptr;
        // Slots of a new page that nobody has written yet read as the default element, just as
        // slots of a page that does not exist do in read_range_raw.
        std::memcpy(address, defaultPage_, pageBytes_);
        ace_shared_store(cell, offset);  // the page is complete before anyone can find it
    } else {
        address = static_cast<char*>(mem_->get_range(offset, pageBytes_));
        if (!address || reinterpret_cast<uintptr_t>(address) % elemAlign_ != 0) {
            if (!warned_)
                AceReporter::warning(AceReporter::follow_default(), "Damaged shared memory page offset %u.\n",
                                     offset);
            warned_ = true;
            return nullptr;
        }
    }
    cache[e].store(address, std::memory_order_release);
    return address;
}

// Finds a page within blocks that already exist, attaching newly linked ones if needed. Even with
// create set it makes only the page, not a block; that is left to grow. Page numbers above
// 0xFFFFFFFB are refused because thirty blocks end exactly there: (4 << 30) - 4 pages.
char* AceFileMapArrayBase::get_slot(unsigned page, bool create) {
    if (!root_ || page > 0xFFFFFFFBu) return nullptr;
    unsigned k = block_of(page);
    // Fast refusal without the lock: the block is attached and names no page.
    if (k < blockCount_.load(std::memory_order_acquire) && !create) {
        uint32_t* cell = blocks_[k].load(std::memory_order_acquire) + 2 + entry_of(page, k);
        if (ace_shared_load(cell) == 0) return nullptr;
    }
    std::lock_guard<std::mutex> guard(lock_);
    if (k >= blockCount_.load(std::memory_order_acquire)) attach_blocks_unlocked();
    return slot_unlocked(page, create);
}

// Like get_slot, but with create set it also adds the missing blocks up to the one that names the
// page. Blocks linked before a later failure stay in the chain and are used by the next call.
char* AceFileMapArrayBase::grow(unsigned page, bool create) {
    if (!root_ || page > 0xFFFFFFFBu) return nullptr;
    unsigned k = block_of(page);
    std::lock_guard<std::mutex> guard(lock_);
    unsigned n = attach_blocks_unlocked();
    while (n <= k) {
        // Never relink a chain whose next link is damaged.
        if (!create || damaged_) return nullptr;
        uint64_t bytes = 8 + (static_cast<uint64_t>(16) << n);
        if (bytes > 0xFFFFFFFFull) return nullptr;
        unsigned offset = mem_->alloc(static_cast<unsigned>(bytes), 4);
        if (offset == ACE_NO_OFFSET) return nullptr;
        uint32_t* block = static_cast<uint32_t*>(mem_->get_ptr(offset));
        if (!block) return nullptr;
        std::memset(block, 0, static_cast<size_t>(bytes));
        block[1] = static_cast<uint32_t>(ofblk_magic());
        // The link goes in only after the block is zeroed and tagged. Stored earlier, it would let
        // another reader find a block without its tag and mark the chain as damaged, or take
        // leftover bytes for page offsets.
        ace_shared_store(blocks_[n - 1].load(std::memory_order_acquire), offset);
        chainEnd_ = offset + bytes / 4;
        blocks_[n].store(block, std::memory_order_release);
        n++;
        blockCount_.store(n, std::memory_order_release);
    }
    return slot_unlocked(page, create);
}

// Copies the elements page by page behind the current count and raises the count at the end.
// Returns the index of the first new element. No lock is held from reading the count to raising
// it, so callers must let only one append run at a time, or two would write the same slots.
unsigned AceFileMapArrayBase::append_raw(const void* elements, unsigned n) {
    if (!root_) return ACE_NO_OFFSET;
    unsigned start = count();
    if (n == 0) return start;
    if (!elements) return ACE_NO_OFFSET;
    if (static_cast<uint64_t>(start) + n > 0xFFFFFFFFull) return ACE_NO_OFFSET;
    // The page of the last element counted was made and its block linked
    // before the count was raised; a count past the linked blocks is damaged
    // and would have the append create every block up to its page
    // (gigabytes of arena).
    const unsigned last = start > 0 ? (start - 1) >> pageShift_ : 0;
    if (start > 0 && !cached_page(last)) {
        std::lock_guard<std::mutex> guard(lock_);
        if (last > 0xFFFFFFFBu || block_of(last) >= attach_blocks_unlocked()) {
            AceReporter::warning(AceReporter::follow_default(), "Damaged shared memory array count %u.\n",
                                 start);
            return ACE_NO_OFFSET;
        }
    }
    const char* source = static_cast<const char*>(elements);
    unsigned i = start, left = n;
    while (left > 0) {
        unsigned page = i >> pageShift_, slot = i & pageMask_;
        // The piece stops at the page end. With pages of 4, appending 5 elements at index 6 writes
        // 2 into page 1 from slot 2, then 3 into page 2 from slot 0.
        unsigned m = pageMask_ + 1 - slot;
        if (m > left) m = left;
        char* address = cached_page(page);
        if (!address) address = grow(page, true);
        if (!address) return ACE_NO_OFFSET;  // nothing counted: the bytes written stay invisible
        std::memcpy(address + static_cast<size_t>(slot) * elemSize_, source,
                    static_cast<size_t>(m) * elemSize_);
        source += static_cast<size_t>(m) * elemSize_;
        i += m;
        left -= m;
    }
    raise_count(start + n);
    return start;
}

// Returns how many elements were copied, which is fewer than n when the range runs past the count
// and 0 when it starts there. A page that cannot be found is read from defaultPage_, so the buffer
// is filled for the whole returned length.
unsigned AceFileMapArrayBase::read_range_raw(unsigned start, unsigned n, void* buffer) {
    unsigned c = count();
    if (start >= c || n == 0 || !buffer) return 0;
    if (n > c - start) n = c - start;
    char* target = static_cast<char*>(buffer);
    unsigned i = start, left = n;
    while (left > 0) {
        unsigned page = i >> pageShift_, slot = i & pageMask_;
        unsigned m = pageMask_ + 1 - slot;
        if (m > left) m = left;
        const char* address = cached_page(page);
        if (!address) address = get_slot(page, false);
        if (!address) address = defaultPage_;
        std::memcpy(target, address + static_cast<size_t>(slot) * elemSize_,
                    static_cast<size_t>(m) * elemSize_);
        target += static_cast<size_t>(m) * elemSize_;
        i += m;
        left -= m;
    }
    return n;
}

// ---- AceFileMapTree -------------------------------------------------------------

namespace {

// Fills slots not yet written: no entry, no children and height 0, the height that also counts for
// a missing child.
constexpr AceFileMapTreeNode kNoNode = {ACE_NO_OFFSET, 0, ACE_NO_OFFSET, ACE_NO_OFFSET};

}  // namespace

AceFileMapTree::AceFileMapTree(AceFileMapMem* mem, AceFileMapTreeCompare* comparator, unsigned pageSize)
    : mem_(mem), treeArr_(mem, "ARRAE", pageSize, kNoNode), comparator_(comparator), sharedRoot_(nullptr) {}

int AceFileMapTree::create() {
    if (treeArr_.create() < 0) return -1;
    sharedRoot_ = mem_->create_item<AceFileMapTreeRoot>();
    if (!sharedRoot_) return -1;
    // Empty has to be stored explicitly, because 0 is the number of the first node.
    ace_shared_store(&sharedRoot_->root, ACE_NO_OFFSET);
    return 0;
}

int AceFileMapTree::load() {
    if (treeArr_.load() < 0) return ace_check_failed(__FILE__, __LINE__, "treeArr.load()", -1, -1);
    sharedRoot_ = mem_->attach_item<AceFileMapTreeRoot>();
    if (!sharedRoot_)
        return ace_check_failed(__FILE__, __LINE__, "sharedRoot = mapMem->attach_item<AceFileMapTreeRoot>()",
                                0, -1);
    return 0;
}

// Loads the four fields one by one, so the copy is not a single snapshot if a writer changes the
// node meanwhile.
bool AceFileMapTree::node(unsigned n, AceFileMapTreeNode* out) {
    AceFileMapTreeNode* p = treeArr_.address(n);
    if (!p || !out) return false;
    out->entry = ace_shared_load(&p->entry);
    out->height = ace_shared_load(&p->height);
    out->left = ace_shared_load(&p->left);
    out->right = ace_shared_load(&p->right);
    return true;
}

unsigned AceFileMapTree::height(unsigned n) {
    if (n == ACE_NO_OFFSET) return 0;
    AceFileMapTreeNode* p = treeArr_.address(n);
    return p ? ace_shared_load(&p->height) : 0;
}

// Children must exist before their parent, since the height is worked out from theirs; a leaf gets
// 1. The node is appended but unreachable until somebody stores its number in a link.
unsigned AceFileMapTree::new_node(unsigned entry, unsigned left, unsigned right) {
    unsigned hl = height(left), hr = height(right);
    AceFileMapTreeNode fresh = {entry, 1 + (hl > hr ? hl : hr), left, right};
    return treeArr_.append(fresh);
}

// Rebuilds the unbalanced subtree at n from fresh copies of the nodes that
// move (the old nodes stay as they are, so a reader inside them still sees a
// complete search tree). leftHeavy: the left side is too tall; inner: the
// taller child leans towards the middle (double rotation). Returns the new
// subtree root, or ACE_NO_OFFSET when the arena has no room for the copies.
unsigned AceFileMapTree::rotate(unsigned n, bool leftHeavy, bool inner) {
    AceFileMapTreeNode x, c;
    if (!node(n, &x)) return ACE_NO_OFFSET;
    unsigned childNo = leftHeavy ? x.left : x.right;
    if (!node(childNo, &c)) return ACE_NO_OFFSET;
    if (!inner) {
        if (leftHeavy) {  // right rotation
            // Say x is 30, its left child c is 20 and c's left child is 10. The new 30 takes over
            // c's right subtree, whose entries lie between 20 and 30, and the new 20 gets 10 on
            // its left and the new 30 on its right.
            unsigned nx = new_node(x.entry, c.right, x.right);
            if (nx == ACE_NO_OFFSET) return ACE_NO_OFFSET;
            return new_node(c.entry, c.left, nx);
        }
        unsigned nx = new_node(x.entry, x.left, c.left);  // left rotation
        if (nx == ACE_NO_OFFSET) return ACE_NO_OFFSET;
        return new_node(c.entry, nx, c.right);
    }
    AceFileMapTreeNode g;
    if (!node(leftHeavy ? c.right : c.left, &g)) return ACE_NO_OFFSET;
    unsigned nc, nx;
    if (leftHeavy) {  // left-right
        // Say x is 30, c is 10 and c's right child g is 20. The new 10 takes g's left subtree, the
        // new 30 takes g's right one, and the new 20 becomes the parent of both.
        nc = new_node(c.entry, c.left, g.left);
        nx = nc == ACE_NO_OFFSET ? ACE_NO_OFFSET : new_node(x.entry, g.right, x.right);
    } else {  // right-left
        nx = new_node(x.entry, x.left, g.left);
        nc = nx == ACE_NO_OFFSET ? ACE_NO_OFFSET : new_node(c.entry, g.right, c.right);
    }
    if (nc == ACE_NO_OFFSET || nx == ACE_NO_OFFSET) return ACE_NO_OFFSET;
    return leftHeavy ? new_node(g.entry, nc, nx) : new_node(g.entry, nx, nc);
}

// Inserts under n and returns the number the caller must now link in place of n: n itself, a new
// leaf or a rebuilt subtree. An entry that compares equal to one present is dropped without an
// error. A failure can only arise on the way down, before any link is stored, so the reachable
// tree is then unchanged.
unsigned AceFileMapTree::insert_below(unsigned n, unsigned entry, int depth, int* rc) {
    if (n == ACE_NO_OFFSET) {
        unsigned leaf = new_node(entry, ACE_NO_OFFSET, ACE_NO_OFFSET);
        if (leaf == ACE_NO_OFFSET) *rc = -1;
        return leaf == ACE_NO_OFFSET ? n : leaf;
    }
    AceFileMapTreeNode* p = depth < MAX_DEPTH ? treeArr_.address(n) : nullptr;
    if (!p) {  // a link to no node, or a cycle: the tree is damaged
        *rc = -1;
        return n;
    }
    int c = comparator_->compare(entry, ace_shared_load(&p->entry));
    if (c == 0) return n;
    uint32_t* link = c < 0 ? &p->left : &p->right;
    unsigned child = ace_shared_load(link);
    unsigned below = insert_below(child, entry, depth + 1, rc);
    if (*rc < 0) return n;
    if (below != child) ace_shared_store(link, below);  // hangs in the new leaf or rebuilt subtree
    unsigned left = ace_shared_load(&p->left), right = ace_shared_load(&p->right);
    unsigned hl = height(left), hr = height(right);
    // Heights are unsigned, so the test adds 1 rather than subtracting. Heights 3 and 1 call for a
    // rotation, 2 and 1 do not.
    if (hl > hr + 1 || hr > hl + 1) {
        bool leftHeavy = hl > hr;
        unsigned taller = leftHeavy ? left : right;
        AceFileMapTreeNode t;
        if (node(taller, &t)) {
            unsigned outer = height(leftHeavy ? t.left : t.right),
                     innerH = height(leftHeavy ? t.right : t.left);
            // Only a strictly taller inner grandchild asks for the double rotation; on a tie the
            // single one is used.
            unsigned rebuilt = rotate(n, leftHeavy, innerH > outer);
            if (rebuilt != ACE_NO_OFFSET) return rebuilt;
        }
        // No room for the copies: the tree stays a sound search tree, only less balanced.
    }
    ace_shared_store(&p->height, 1 + (hl > hr ? hl : hr));
    return n;
}

int AceFileMapTree::insert(unsigned entry) {
    if (!sharedRoot_ || !comparator_) return -1;
    unsigned root = ace_shared_load(&sharedRoot_->root);
    int rc = 0;
    unsigned fresh = insert_below(root, entry, 0, &rc);
    if (rc < 0) return -1;
    // The root changes when the first node goes in or a rotation reaches the top. This one store
    // switches new searches to the rebuilt tree.
    if (fresh != root) ace_shared_store(&sharedRoot_->root, fresh);
    return 0;
}

// Walks down by the sign of the probe: negative goes left, positive right, zero is a hit. The
// probe must order entries as comparator_ does, or the walk misses them. The depth limit ends the
// loop if damaged links form a cycle.
unsigned AceFileMapTree::find(const void* key, AceFileMapProbe probe, void* context) {
    if (!probe) return ACE_NO_OFFSET;
    unsigned n = root();
    for (int depth = 0; n != ACE_NO_OFFSET && depth < MAX_DEPTH; depth++) {
        AceFileMapTreeNode* p = treeArr_.address(n);
        if (!p) return ACE_NO_OFFSET;
        unsigned entry = ace_shared_load(&p->entry);
        int c = probe(key, entry, context);
        if (c == 0) return entry;
        n = ace_shared_load(c < 0 ? &p->left : &p->right);
    }
    return ACE_NO_OFFSET;
}

// ---- AceFileMapIndex -----------------------------------------------------------

AceFileMapIndex::AceFileMapIndex(AceFileMapMem* mem, unsigned strPageSize, unsigned pageSize)
    : mem_(mem),
      strBuffer_(mem, "ARRAC", strPageSize, 0),
      offsArray_(mem, "ARRAL", pageSize, 0),
      searchTree_(mem, this, pageSize),
      sharedItem_(nullptr) {}

AceFileMapIndex::~AceFileMapIndex() = default;

int AceFileMapIndex::create() {
    if (strBuffer_.create() < 0 || offsArray_.create() < 0 || searchTree_.create() < 0) return -1;
    sharedItem_ = mem_->create_item<AceFileMapIndexShare>();
    if (!sharedItem_) return -1;
    // Entry i starts at offset i and ends at offset i + 1, so there is one offset more than
    // strings. After "ab" and an empty string the offsets are 0, 3 and 4.
    return offsArray_.set(0, 0);
}

int AceFileMapIndex::load() {
    if (strBuffer_.load() < 0) return ace_check_failed(__FILE__, __LINE__, "strBuffer.load()", -1, -1);
    if (offsArray_.load() < 0) return ace_check_failed(__FILE__, __LINE__, "offsArray.load()", -1, -1);
    if (searchTree_.load() < 0) return ace_check_failed(__FILE__, __LINE__, "searchTree.load()", -1, -1);
    sharedItem_ = mem_->attach_item<AceFileMapIndexShare>();
    if (!sharedItem_)
        return ace_check_failed(__FILE__, __LINE__,
                                "sharedItem = mapMem->attach_item<AceFileMapIndexShare>()", 0, -1);
    return 0;
}

// Gives the byte range of string i, including its NUL. Even an empty string takes one byte, so an
// end not above its start is refused, as is a range past the buffer or one whose last byte is not
// zero. It does not look at the string count, which settle and add rely on.
bool AceFileMapIndex::span(unsigned i, unsigned* start, unsigned* end) {
    if (i >= 0xFFFFFFFEu || i + 1 >= offsArray_.count()) return false;
    unsigned s = offsArray_.get(i), e = offsArray_.get(i + 1);
    if (e <= s || e > strBuffer_.count()) return false;
    if (strBuffer_.get(e - 1) != 0) return false;
    *start = s;
    *end = e;
    return true;
}

// Returns a pointer straight into the page when the whole string lies in one, otherwise a copy
// allocated from scratch, so the result must not be used after scratch is gone. Since the string
// count is not checked here, the tree can compare a string that add has not counted yet.
const char* AceFileMapIndex::entry_text(unsigned i, AceAttach* scratch) {
    unsigned s, e;
    if (!span(i, &s, &e)) return kEmpty;
    unsigned shift = strBuffer_.page_shift();
    if ((s >> shift) == ((e - 1) >> shift)) {
        const char* inPlace = strBuffer_.address(s);
        if (inPlace) return inPlace;
    }
    if (!scratch) return kEmpty;
    // The copy takes the entry's real length: up to its first NUL, a missing
    // page reading as zeros, and never more than the arena has handed out,
    // so that a damaged count or offset cannot size the work.
    uint64_t arenaBytes = static_cast<uint64_t>(mem_->used()) << mem_->unit_shift();
    unsigned limit = static_cast<uint64_t>(e - s) < arenaBytes ? e - s : static_cast<unsigned>(arenaBytes);
    unsigned length = 0;
    while (length < limit) {
        const char* at = strBuffer_.address(s + length);
        if (!at) break;
        // Example with 4096-byte pages and a span from 4090 to 4100: the first round scans 6 bytes
        // up to the page end, the second scans 4 and finds the NUL at 4099, so length is 9 and the
        // copy takes 10 bytes.
        unsigned inPage = (1u << shift) - ((s + length) & ((1u << shift) - 1));
        unsigned n = inPage < limit - length ? inPage : limit - length;
        const void* nul = std::memchr(at, 0, n);
        if (nul) {
            length += static_cast<unsigned>(static_cast<const char*>(nul) - at);
            break;
        }
        length += n;
    }
    char* copy = static_cast<char*>(scratch->malloc(static_cast<int64_t>(length) + 1));
    unsigned got = strBuffer_.read_range(s, length, copy);
    copy[got] = 0;
    return copy;
}

const char* AceFileMapIndex::get(unsigned i, AceAttach* scratch) {
    if (i >= count()) return kEmpty;
    return entry_text(i, scratch);
}

char* AceFileMapIndex::get_copy(unsigned i, AceAttach* scratch) {
    if (!scratch) return nullptr;
    // A copy joined from several pages goes into local, so the caller's scratch receives just the
    // final duplicate.
    AceAttach local;
    return scratch->strdup(get(i, &local));
}

int AceFileMapIndex::compare(unsigned a, unsigned b) {
    AceAttach scratch;
    return std::strcmp(entry_text(a, &scratch), entry_text(b, &scratch));
}

int AceFileMapIndex::compare_text(const char* text, unsigned entry) {
    AceAttach scratch;
    return std::strcmp(text, entry_text(entry, &scratch));
}

// Stores the bytes, then the end offset, then the tree node, and raises the count last. The insert
// compares the new string by reading it back, so bytes and offset must be in place before it. A
// text already present is stored again under a new number, but the tree keeps the earlier entry
// and find returns that one.
unsigned AceFileMapIndex::add(const char* text) {
    if (!text || !sharedItem_) return ACE_NO_OFFSET;
    size_t length = std::strlen(text);
    // c: the new string's end-offset entry. Taken from the string count, so
    // that an add that failed half-way is overwritten rather than counted.
    unsigned c = count() + 1;
    // Offsets 0 to c - 1 must already exist, as the last of them is where the new string starts.
    // The test for 0 catches a count that wrapped.
    if (c == 0 || c == 0xFFFFFFFFu || offsArray_.count() < c || length >= 0xFFFFFFFFu) return ACE_NO_OFFSET;
    // The bytes of such an add stand behind the last counted string: they go,
    // so that the new string starts where its entry's span starts.
    const unsigned counted = offsArray_.get(c - 1);
    if (strBuffer_.root() && counted < strBuffer_.count()) ace_shared_store(&strBuffer_.root()->count, counted);
    unsigned start = strBuffer_.append(text, static_cast<unsigned>(length + 1));
    if (start == ACE_NO_OFFSET) return ACE_NO_OFFSET;
    if (offsArray_.set(c, static_cast<uint32_t>(start + length + 1)) < 0) return ACE_NO_OFFSET;
    if (searchTree_.insert(c - 1) < 0) return ACE_NO_OFFSET;
    ace_shared_store(&sharedItem_->count, c);
    return c - 1;
}

namespace {

int probe_text(const void* key, unsigned entry, void* context) {
    return static_cast<AceFileMapIndex*>(context)->compare_text(static_cast<const char*>(key), entry);
}

}  // namespace

// Counts one string whose bytes and end offset are complete though the count was not raised, and
// returns true if it did. In an empty index only offset 0 exists, so span(0) fails and nothing
// changes.
bool AceFileMapIndex::settle() {
    if (!sharedItem_) return false;
    const unsigned n = count();
    unsigned start = 0, end = 0;
    if (n >= 0xFFFFFFFEu || !span(n, &start, &end) || start != offsArray_.get(n)) return false;
    ace_shared_store(&sharedItem_->count, n + 1);
    return true;
}

unsigned AceFileMapIndex::find(const char* text) {
    if (!text) return ACE_NO_OFFSET;
    unsigned entry = searchTree_.find(text, probe_text, this);
    // A string whose node is in but whose count is not yet raised is not there yet.
    return entry < count() ? entry : ACE_NO_OFFSET;
}

// ---- AceInstantSortTree ------------------------------------------------------------

namespace {

constexpr AceInstantSortTreeNode kNoSortNode = {ACE_NO_OFFSET, 0, ACE_NO_OFFSET, ACE_NO_OFFSET};

}  // namespace

AceInstantSortTree::AceInstantSortTree(AceFileMapMem* mem, unsigned pageSize)
    : mem_(mem), nodeArray_(mem, "ARRAQ", pageSize, kNoSortNode), rootItem_(nullptr) {}

AceInstantSortTree::~AceInstantSortTree() = default;

// Makes the node array first and the root item second, the order in which load attaches them.
int AceInstantSortTree::create() {
    if (nodeArray_.create() < 0) return -1;
    rootItem_ = mem_->create_item<AceInstantSortTreeRoot>();
    if (!rootItem_) return -1;
    // As in the other tree, 0 would name the first node, so an empty tree is marked with
    // ACE_NO_OFFSET in all three links.
    rootItem_->root = ACE_NO_OFFSET;
    rootItem_->minNode = ACE_NO_OFFSET;
    rootItem_->maxNode = ACE_NO_OFFSET;
    rootItem_->state = 0;
    return 0;
}

int AceInstantSortTree::load() {
    if (nodeArray_.load() < 0) return ace_check_failed(__FILE__, __LINE__, "nodeArray.load()", -1, -1);
    rootItem_ = mem_->attach_item<AceInstantSortTreeRoot>();
    if (!rootItem_)
        return ace_check_failed(__FILE__, __LINE__,
                                "rootItem = mapMem->attach_item<AceInstantSortTreeRoot>()", 0, -1);
    return 0;
}
