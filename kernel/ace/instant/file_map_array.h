// Mapped arrays in the shared arena (AceFileMapArray), and the structures
// built directly on them: the string table AceFileMapIndex, its search tree
// AceFileMapTree and the loading face of AceInstantSortTree.
//
// An array is found by other processes through its root item "ARRAR" (40
// bytes: count, element type, the link to the first offset block and the
// offsets of pages 0 to 3). Further page offsets live in "OFBLK" offset blocks
// outside the item chain: block k >= 1 holds 4 * 2^k page offsets, page p is
// in block k = floor(log2(p + 4)) - 2 at entry p - 4 * 2^k + 4 (the root is
// block 0). A page holds 2^pageShift elements and is made, when first
// written, as a copy of the default page; whatever was never written reads as
// the default element.
//
// One process writes (the one that applies instant updates); any number of
// threads in any process read at the same time. Elements are stored before
// the count that covers them is raised (compare-and-swap, release), page and
// block offsets are published with release stores after the page or block is
// filled, and readers load them with acquire. The handle's block and page
// tables are fixed tables of atomic pointers that are filled once and never
// moved, so that several search threads may read through one handle while
// another thread of the process attaches or creates pages.
//
// Every offset read from the arena is checked (AceFileMapMem::get_range): a
// page whose offset is damaged reads as missing (default elements), a damaged
// block chain (also a link back to the root or an earlier block) ends the
// chain with a warning, and nothing is read outside the mapped segments.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <type_traits>

#include "ace/core/mem.h"
#include "ace/instant/file_map_mem.h"

// Most offset blocks an array can use (pages up to 2^32).
constexpr int ACE_FILE_MAP_MAX_BLOCKS = 31;

// ---- stored layouts --------------------------------------------------------

// "ARRAR": the root item of a mapped array (40 bytes). Its fields from
// nextBlock on form block 0 (nextBlock, a zero word, four page offsets).
struct AceFileMapArrayRoot {
    static constexpr const char* SIGNATURE = "ARRAR";
    uint32_t next;
    int32_t signature;
    uint32_t count;      // number of elements (highest index written + 1); raised only
    int32_t type;        // packed magic of the element type
    uint32_t nextBlock;  // offset of block 1 ("OFBLK"); 0 while there is none
    uint32_t reserved;   // zero
    uint32_t pages[4];   // offsets of pages 0 to 3; 0 = not created
};
static_assert(sizeof(AceFileMapArrayRoot) == 40, "an array root is 40 bytes");

// "OFBLK": offset block k >= 1 (8 + 16 * 2^k bytes), not an item of the chain.
struct AceFileMapOffsetBlock {
    uint32_t nextBlock;  // offset of block k + 1; 0 while there is none
    int32_t signature;   // packed "OFBLK"
    // followed by 4 * 2^k page offsets
    uint32_t* pages() { return reinterpret_cast<uint32_t*>(this + 1); }
};

// ---- the array -------------------------------------------------------------

// The element-independent part of a mapped array (elements of any fixed
// width). Use AceFileMapArray<T>.
class AceFileMapArrayBase {
  public:
    AceFileMapArrayBase(const AceFileMapArrayBase&) = delete;
    AceFileMapArrayBase& operator=(const AceFileMapArrayBase&) = delete;

    // Makes the root item (zeroed, "ARRAR", the type signature) as the next
    // item of the arena's chain; 0, or -1 when the arena refuses it.
    int create();
    // Attaches the next item of the chain as the root. -1 with the warning
    // "Not able to attach shared memory array root.\n" when there is none,
    // "Unexpected shared memory array type signature.\n" for another type;
    // else 0 (the pages named in the root are cached).
    int load();
    // Follows the block chain from the last attached block, attaching every
    // linked block; returns the number of addressable pages (4 * 2^blocks - 4).
    unsigned attach_pages();
    // The address of a page. Reads its offset from its (attached) block; a
    // missing page is created from the default page when create is set (null
    // when the arena is full), else null.
    char* get_slot(unsigned page, bool create);
    // Creates the blocks up to the one that holds page (when create is set;
    // attaches linked ones first), then get_slot.
    char* grow(unsigned page, bool create);

    // Number of elements, as stored in the root (0 before create/load).
    unsigned count() const { return root_ ? ace_shared_load(&root_->count) : 0; }
    unsigned page_size() const { return 1u << pageShift_; }
    unsigned page_shift() const { return pageShift_; }
    unsigned element_size() const { return elemSize_; }
    AceFileMapArrayRoot* root() const { return root_; }
    AceFileMapMem* mem() const { return mem_; }
    // The type signature given at construction.
    const char* type() const { return type_; }
    // Raises the shared count to at least n (compare-and-swap loop); returns
    // the count it held before.
    unsigned raise_count(unsigned n) { return ace_shared_raise(&root_->count, n); }

  protected:
    AceFileMapArrayBase(AceFileMapMem* mem, const char* type, unsigned pageSize, unsigned elemSize,
                        unsigned elemAlign, const void* defaultElement);
    ~AceFileMapArrayBase();

    // Address of element i for reading: null when i >= count or its page does
    // not exist.
    char* read_address(unsigned i) {
        if (i >= count()) return nullptr;
        char* page = cached_page(i >> pageShift_);
        if (!page) page = get_slot(i >> pageShift_, false);
        return page ? page + static_cast<size_t>(i & pageMask_) * elemSize_ : nullptr;
    }
    // Address of element i for writing (its page created when missing); null
    // when the arena is full or the array is damaged or not created.
    char* write_address(unsigned i) {
        char* page = cached_page(i >> pageShift_);
        if (!page) page = grow(i >> pageShift_, true);
        return page ? page + static_cast<size_t>(i & pageMask_) * elemSize_ : nullptr;
    }
    // n elements at the current count, then the count raised past them; the
    // old count, or ACE_NO_OFFSET on failure (also, with the warning "Damaged
    // shared memory array count %u.\n", for a count past the linked blocks).
    unsigned append_raw(const void* elements, unsigned n);
    // Up to n elements from start, never past count; the number copied.
    unsigned read_range_raw(unsigned start, unsigned n, void* buffer);
    const char* default_page() const { return defaultPage_; }

  private:
    static unsigned block_of(unsigned page) { return 29u - static_cast<unsigned>(__builtin_clz(page + 4u)); }
    static unsigned entry_of(unsigned page, unsigned k) { return page + 4u - (4u << k); }
    char* cached_page(unsigned page) const {
        if (page > 0xFFFFFFFBu) return nullptr;
        unsigned k = block_of(page);
        std::atomic<char*>* cache = pageCache_[k].load(std::memory_order_acquire);
        return cache ? cache[entry_of(page, k)].load(std::memory_order_acquire) : nullptr;
    }
    char* slot_unlocked(unsigned page, bool create);
    unsigned attach_blocks_unlocked();
    std::atomic<char*>* cache_of(unsigned k);

    AceFileMapMem* mem_;                // the arena
    char type_[8];                      // the element type signature
    int32_t typeMagic_;                 // its packed magic
    unsigned pageShift_;                // log2 of the page size
    unsigned pageMask_;                 // page size - 1
    unsigned elemSize_;                 // bytes of an element
    unsigned elemAlign_;                // alignment of a page in bytes
    unsigned pageBytes_;                // bytes of a page
    AceAttach arena_;                   // holds the default page
    char* defaultPage_;                 // one page of default elements
    AceFileMapArrayRoot* root_;         // the root item; null before create/load
    bool damaged_;                      // the block chain holds a damaged link: no blocks are created
    bool warned_;                       // a damaged page offset was reported
    uint64_t chainEnd_;                 // units: end of the last attached block (of the root at first)
    std::mutex lock_;                   // serialises attaching and creating blocks and pages
    std::atomic<unsigned> blockCount_;  // blocks attached
    std::atomic<uint32_t*> blocks_[ACE_FILE_MAP_MAX_BLOCKS];  // block k: {nextBlock, word, pages...}
    std::atomic<std::atomic<char*>*> pageCache_[ACE_FILE_MAP_MAX_BLOCKS];  // per block: page addresses
};

// A mapped array of elements of type T (trivially copyable: 1, 4, 8, 16 or
// 20 bytes in use). Pages are aligned to alignof(T).
template <typename T>
class AceFileMapArray : public AceFileMapArrayBase {
    static_assert(std::is_trivially_copyable_v<T>, "mapped array elements are plain data");

  public:
    // pageSize elements a page (rounded down to a power of two); type is the
    // five-character element type signature ("ARRAL", ...).
    AceFileMapArray(AceFileMapMem* mem, const char* type, unsigned pageSize, const T& defaultElement = T())
        : AceFileMapArrayBase(mem, type, pageSize, sizeof(T), alignof(T), &defaultElement),
          defaultElement_(defaultElement) {}

    // Element i; the default element when i >= count or its page was never made.
    T get(unsigned i) {
        const char* p = read_address(i);
        return p ? load_element(p) : defaultElement_;
    }
    // Stores element i (creating its page and blocks when needed), then raises
    // count to i + 1 unless it is higher. 0, or -1 when the arena is full or
    // i is 0xFFFFFFFF.
    int set(unsigned i, const T& value) {
        if (i == 0xFFFFFFFFu) return -1;
        char* p = write_address(i);
        if (!p) return -1;
        store_element(p, value);
        raise_count(i + 1);
        return 0;
    }
    // Stores the element at index count and raises count; the index, or
    // ACE_NO_OFFSET on failure.
    unsigned append(const T& value) { return append_raw(&value, 1); }
    // Stores n elements at count (pages created as needed), then raises count
    // past them; the old count (where they start), or ACE_NO_OFFSET.
    unsigned append(const T* values, unsigned n) { return append_raw(values, n); }
    // Copies up to n elements from start into buffer, never past count; missing
    // pages read as default elements. The number copied (0 when start >= count).
    unsigned read_range(unsigned start, unsigned n, T* buffer) { return read_range_raw(start, n, buffer); }
    // The address of element i, or null when i >= count or its page does not
    // exist. Elements that may change under readers must be accessed through
    // atomic operations (ace_shared_load, ...).
    T* address(unsigned i) { return reinterpret_cast<T*>(read_address(i)); }
    const T& default_element() const { return defaultElement_; }

  private:
    static constexpr bool kAtomic =
        (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8) && alignof(T) == sizeof(T);
    static T load_element(const char* p) {
        if constexpr (kAtomic) {
            return std::atomic_ref<T>(*reinterpret_cast<T*>(const_cast<char*>(p)))
                .load(std::memory_order_relaxed);
        } else {
            T value;
            std::memcpy(&value, p, sizeof(T));
            return value;
        }
    }
    static void store_element(char* p, const T& value) {
        if constexpr (kAtomic)
            std::atomic_ref<T>(*reinterpret_cast<T*>(p)).store(value, std::memory_order_relaxed);
        else
            std::memcpy(p, &value, sizeof(T));
    }

    T defaultElement_;  // read wherever nothing was written
};

// ---- search tree -----------------------------------------------------------

// "ARRAE": a node of AceFileMapTree.
struct AceFileMapTreeNode {
    uint32_t entry;   // the entry number the node stands for
    uint32_t height;  // 1 for a leaf; a missing child counts 0
    uint32_t left;    // node number; ACE_NO_OFFSET for none
    uint32_t right;   // node number; ACE_NO_OFFSET for none
};

// "TREER": the root of an AceFileMapTree.
struct AceFileMapTreeRoot {
    static constexpr const char* SIGNATURE = "TREER";
    uint32_t next;
    int32_t signature;
    uint32_t root;  // root node number; ACE_NO_OFFSET for an empty tree
};

// The order of a tree's entries.
class AceFileMapTreeCompare {
  public:
    virtual ~AceFileMapTreeCompare() = default;
    // Negative, 0 or positive as entry a sorts before, with or after entry b.
    virtual int compare(unsigned a, unsigned b) = 0;
};

// Compares a caller's key with an entry: negative when the key sorts before it.
using AceFileMapProbe = int (*)(const void* key, unsigned entry, void* context);

// A balanced (AVL) search tree of entry numbers in the arena. Insertion never
// changes the links of a node that readers may be walking through, except
// for one release store that hangs in a new leaf or a rebuilt subtree:
// rotations build fresh copies of the nodes they move, so a reader walking at
// the same time always finds every entry inserted before its walk began.
class AceFileMapTree {
  public:
    // Longest walk a reader follows (an AVL tree of 2^32 nodes is shallower).
    static constexpr int MAX_DEPTH = 64;

    AceFileMapTree(AceFileMapMem* mem, AceFileMapTreeCompare* comparator, unsigned pageSize = 1024);
    AceFileMapTree(const AceFileMapTree&) = delete;
    AceFileMapTree& operator=(const AceFileMapTree&) = delete;

    // Creates the node array ("ARRAR" typed "ARRAE") and the "TREER" item
    // (empty tree); 0 or -1.
    int create();
    // Attaches the node array and the "TREER" item; -1 with the check report
    // "treeArr.load()" or "sharedRoot = mapMem->attach_item<AceFileMapTreeRoot>()".
    int load();
    // Inserts entry (an equal entry leaves the tree unchanged) and publishes
    // the new root. 0, or -1 when the arena is full or the tree is damaged.
    int insert(unsigned entry);
    // The entry whose key compares equal, walking left on a negative probe
    // and right otherwise; ACE_NO_OFFSET when there is none.
    unsigned find(const void* key, AceFileMapProbe probe, void* context);
    // The published root node number (ACE_NO_OFFSET for an empty tree).
    unsigned root() const { return sharedRoot_ ? ace_shared_load(&sharedRoot_->root) : ACE_NO_OFFSET; }
    unsigned num_nodes() const { return treeArr_.count(); }
    // Node n's fields (n must be below num_nodes); false for a missing node.
    bool node(unsigned n, AceFileMapTreeNode* out);
    AceFileMapArray<AceFileMapTreeNode>& tree_array() { return treeArr_; }

  private:
    unsigned insert_below(unsigned n, unsigned entry, int depth, int* rc);
    unsigned height(unsigned n);
    unsigned new_node(unsigned entry, unsigned left, unsigned right);
    unsigned rotate(unsigned n, bool leftHeavy, bool inner);

    AceFileMapMem* mem_;                           // the arena
    AceFileMapArray<AceFileMapTreeNode> treeArr_;  // the nodes
    AceFileMapTreeCompare* comparator_;            // the order (not owned)
    AceFileMapTreeRoot* sharedRoot_;               // the "TREER" item; null before create/load
};

// ---- string table ----------------------------------------------------------

// "IDXSH": the number of strings of an AceFileMapIndex.
struct AceFileMapIndexShare {
    static constexpr const char* SIGNATURE = "IDXSH";
    uint32_t next;
    int32_t signature;
    uint32_t count;  // number of strings
};

// A growing table of strings with a search tree. String i spans the bytes
// offsArray[i] to offsArray[i + 1] of strBuffer (with its terminating zero).
// The comparisons are byte-wise (strcmp); a derived index may order otherwise.
class AceFileMapIndex : public AceFileMapTreeCompare {
  public:
    // strPageSize bytes a page of the string buffer, pageSize elements a page
    // of the offset and node arrays.
    explicit AceFileMapIndex(AceFileMapMem* mem, unsigned strPageSize = 16384, unsigned pageSize = 1024);
    ~AceFileMapIndex() override;
    AceFileMapIndex(const AceFileMapIndex&) = delete;
    AceFileMapIndex& operator=(const AceFileMapIndex&) = delete;

    // Compares the strings of entries a and b.
    int compare(unsigned a, unsigned b) override;
    // Compares text with the string of entry.
    virtual int compare_text(const char* text, unsigned entry);

    // Creates, in this order, the string buffer ("ARRAC"), the end offsets
    // ("ARRAL"), the tree's nodes ("ARRAE"), "TREER" (empty) and "IDXSH"
    // (count 0), then sets end offset 0 to 0. 0 or -1.
    int create();
    // Attaches the same in the same order; -1 with the check report
    // "strBuffer.load()", "offsArray.load()", "searchTree.load()" or
    // "sharedItem = mapMem->attach_item<AceFileMapIndexShare>()".
    int load();
    // Appends text (bytes, end offset, tree node, then the count); the new
    // string's number, or ACE_NO_OFFSET for a null text, a full arena or a
    // table that would pass 2^32 bytes.
    unsigned add(const char* text);
    // String i: in place when it lies inside one page, else a copy in
    // scratch; "" for i >= count or a damaged entry.
    const char* get(unsigned i, AceAttach* scratch);
    // String i, always a copy in scratch ("" for i >= count).
    char* get_copy(unsigned i, AceAttach* scratch);
    // After a writer stopped inside add: a string whose bytes and end offset
    // were stored whole is counted (its tree node may be missing, so find may
    // miss it); true when one was. Anything less is overwritten by the next
    // add.
    bool settle();
    // The number of an equal string; ACE_NO_OFFSET for none or a null text.
    unsigned find(const char* text);
    // Number of strings.
    unsigned count() const { return sharedItem_ ? ace_shared_load(&sharedItem_->count) : 0; }

    AceFileMapArray<char>& str_buffer() { return strBuffer_; }
    AceFileMapArray<uint32_t>& offs_array() { return offsArray_; }
    AceFileMapTree& search_tree() { return searchTree_; }

  protected:
    // Start and end (exclusive) byte of entry i when they are sound (the end
    // offset written, the last byte a zero); false else.
    bool span(unsigned i, unsigned* start, unsigned* end);
    // The string of entry i (counted or not yet), as get; "" when unsound.
    const char* entry_text(unsigned i, AceAttach* scratch);

    AceFileMapMem* mem_;                   // the arena
    AceFileMapArray<char> strBuffer_;      // the strings, each with its zero
    AceFileMapArray<uint32_t> offsArray_;  // end offsets: entry i + 1 ends string i
    AceFileMapTree searchTree_;            // the entries in string order
    AceFileMapIndexShare* sharedItem_;     // the "IDXSH" item; null before create/load
};

// ---- sorted tree (loading face) ---------------------------------------------

// "ARRAQ": a node of AceInstantSortTree.
struct AceInstantSortTreeNode {
    uint32_t entry;
    uint32_t sortKey;
    uint32_t left;
    uint32_t right;
};

// "STRER": the root of an AceInstantSortTree (24 bytes).
struct AceInstantSortTreeRoot {
    static constexpr const char* SIGNATURE = "STRER";
    uint32_t next;
    int32_t signature;
    uint32_t root;     // root node; ACE_NO_OFFSET when empty
    uint32_t minNode;  // ACE_NO_OFFSET when empty
    uint32_t maxNode;  // ACE_NO_OFFSET when empty
    uint32_t state;    // insertion state, 0 at creation
};

// The shared part of a sorted tree; ordering and search belong to its users.
class AceInstantSortTree {
  public:
    explicit AceInstantSortTree(AceFileMapMem* mem, unsigned pageSize = 1024);
    virtual ~AceInstantSortTree();
    AceInstantSortTree(const AceInstantSortTree&) = delete;
    AceInstantSortTree& operator=(const AceInstantSortTree&) = delete;

    // Creates the node array ("ARRAQ") and "STRER" (root, min and max none,
    // state 0); 0 or -1.
    int create();
    // Attaches the node array ("nodeArray.load()") and then "STRER"
    // ("rootItem = mapMem->attach_item<AceInstantSortTreeRoot>()"); 0 or -1.
    int load();

    AceFileMapArray<AceInstantSortTreeNode>& node_array() { return nodeArray_; }
    AceInstantSortTreeRoot* root_item() const { return rootItem_; }

  protected:
    AceFileMapMem* mem_;                                 // the arena
    AceFileMapArray<AceInstantSortTreeNode> nodeArray_;  // the nodes
    AceInstantSortTreeRoot* rootItem_;                   // the "STRER" item; null before create/load
};
