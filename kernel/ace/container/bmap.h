// BMap<T>: a B-tree map from 64-bit keys to 8-byte values.
//
// Pages hold up to 1000 sorted entries of 16 bytes: the key and a value slot,
// which is a T in a leaf and the child page in an inner page. An inner page's
// entry i carries the smallest key below child i. A full page is split into two
// halves on the next insertion into it; all leaves are at the same depth.
//
// Keys are compared by a caller-supplied function (negative, 0 or positive as the
// first key is smaller, equal or larger); without one, in ascending numeric
// order. BMapOf<T, K> takes any 8-byte plain key type K (a double, or a pointer
// with a comparison that reads through it); BMap<T> has signed 64-bit keys.
//
// A value slot returned by find or find_or_insert stays valid until the next
// insertion (entries move when pages fill or split). Not synchronised.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>

#include "ace/core/mem.h"

constexpr int BMAP_PAGE_ENTRIES = 1000;

// One page of a BMap. Its fields are read directly by counting walks.
template <class T, class K>
struct BMapPage {
    static_assert(sizeof(K) == 8 && std::is_trivially_copyable_v<K>, "keys are 8-byte plain data");
    static_assert(sizeof(T) <= 8 && std::is_trivially_copyable_v<T>, "values are 8-byte plain data");

    struct Entry {
        K key;
        union {
            T value;          // in a leaf
            BMapPage* child;  // in an inner page
            uint64_t raw;     // all 8 bytes, for copying and zeroing
        };
    };

    int leaf;        // 1 for a leaf, 0 for an inner page
    int numEntries;  // entries in use
    Entry entries[BMAP_PAGE_ENTRIES];

    explicit BMapPage(int leaf) : leaf(leaf), numEntries(0) {}
    BMapPage(const BMapPage&) = delete;
    BMapPage& operator=(const BMapPage&) = delete;

    static void* operator new(size_t size) { return AceMem::operator new(size); }
    static void operator delete(void* p) { AceMem::operator delete(p); }

    // Entries of a leaf, else the sum over the children.
    long long count() const {
        if (leaf) return numEntries;
        long long sum = 0;
        for (int i = 0; i < numEntries; ++i) sum += entries[i].child->count();
        return sum;
    }

    // Frees every page below this one, depth first (a leaf does nothing). This
    // page keeps its entries, whose child slots become null.
    void free_children() {
        if (leaf) return;
        for (int i = 0; i < numEntries; ++i) {
            if (!entries[i].child) continue;
            entries[i].child->free_children();
            delete entries[i].child;
            entries[i].child = nullptr;
        }
    }

    // Moves the upper half of the entries into a new page of the same kind and
    // returns it; this page keeps the lower half.
    BMapPage* split() {
        BMapPage* right = new BMapPage(leaf);
        int keep = numEntries / 2;
        right->numEntries = numEntries - keep;
        memcpy(right->entries, entries + keep, sizeof(Entry) * right->numEntries);
        numEntries = keep;
        return right;
    }

    // Opens slot i (entries from i move up by one) with a zero value.
    Entry* open(int i) {
        memmove(entries + i + 1, entries + i, sizeof(Entry) * (numEntries - i));
        ++numEntries;
        entries[i].raw = 0;
        return entries + i;
    }
};

// The map over any 8-byte key type; BMap<T> is the one with 64-bit integer keys.
template <class T, class K>
class BMapOf {
  public:
    using Page = BMapPage<T, K>;
    using Compare = std::function<int(K, K)>;

    // An empty map ordered by compare (ascending numeric order when empty).
    explicit BMapOf(Compare compare = Compare()) : compare(std::move(compare)), root(new Page(1)) {}
    BMapOf(const BMapOf&) = delete;
    BMapOf& operator=(const BMapOf&) = delete;
    // Frees all pages (not what the values point to) and the comparison.
    ~BMapOf() {
        root->free_children();
        delete root;
    }

    // The value slot of key; an absent key is inserted with a zero value. Throws
    // std::bad_alloc.
    T* find_or_insert(K key);
    // The same as find_or_insert.
    T* insert(K key) { return find_or_insert(key); }

    // The value slot of key, or null when it is absent.
    T* find(K key) const {
        const Page* page = root;
        for (;;) {
            int i = search(page, key);
            if (page->leaf) {
                if (i < 0 || cmp(page->entries[i].key, key) != 0) return nullptr;
                return const_cast<T*>(&page->entries[i].value);
            }
            page = page->entries[i < 0 ? 0 : i].child;
        }
    }

    // Calls function(key, value slot) on every entry in ascending key order and
    // returns the sum of the results.
    long long for_each(const std::function<long long(K, T*)>& function) const {
        return walk(root, function, 0);
    }

    // As for_each, freeing every page below the root once it was visited; the
    // map is empty afterwards.
    long long for_each_and_free(const std::function<long long(K, T*)>& function) {
        long long sum = walk(root, function, 1);
        make_empty();
        return sum;
    }

    // The number of entries (a walk over the pages).
    long long count() const { return root->count(); }

    // Frees every page below the root and empties the root: the map is empty and
    // can be filled again. Values are not touched.
    void free_children() {
        root->free_children();
        make_empty();
    }

    Compare compare;  // key order; empty: ascending numeric order
    Page* root;       // never null; a leaf while the map fits one page

  private:
    int cmp(K a, K b) const {
        if (compare) return compare(a, b);
        return a < b ? -1 : (b < a ? 1 : 0);
    }
    // Index of an equal key, else of the last entry below it; -1 when all are above.
    int search(const Page* page, K key) const {
        int lo = 0, hi = page->numEntries - 1, found = -1;
        while (lo <= hi) {
            int mid = lo + (hi - lo) / 2;
            int c = cmp(page->entries[mid].key, key);
            if (c == 0) return mid;
            if (c < 0) {
                found = mid;
                lo = mid + 1;
            } else {
                hi = mid - 1;
            }
        }
        return found;
    }
    T* insert_into(Page* page, K key, Page** split);
    static long long walk(Page* page, const std::function<long long(K, T*)>& function, int release) {
        long long sum = 0;
        for (int i = 0; i < page->numEntries; ++i) {
            auto& e = page->entries[i];
            if (page->leaf) {
                sum += function(e.key, &e.value);
            } else if (e.child) {
                sum += walk(e.child, function, release);
                if (release) {
                    delete e.child;
                    e.child = nullptr;
                }
            }
        }
        return sum;
    }
    void make_empty() {
        root->leaf = 1;
        root->numEntries = 0;
    }
};

// Inserts below page. When page had to split, *split receives its new right half.
template <class T, class K>
T* BMapOf<T, K>::insert_into(Page* page, K key, Page** split) {
    int i = search(page, key);
    if (page->leaf) {
        if (i >= 0 && cmp(page->entries[i].key, key) == 0) return &page->entries[i].value;
        Page* to = page;
        int at = i + 1;
        if (page->numEntries == BMAP_PAGE_ENTRIES) {
            *split = page->split();
            if (at > page->numEntries) {
                to = *split;
                at -= page->numEntries;
            }
        }
        typename Page::Entry* e = to->open(at);
        e->key = key;
        return &e->value;
    }

    if (i < 0) i = 0;  // below every key: the first child takes it
    Page* childSplit = nullptr;
    T* slot = insert_into(page->entries[i].child, key, &childSplit);
    if (cmp(key, page->entries[i].key) < 0) page->entries[i].key = key;
    if (!childSplit) return slot;

    // The child's right half gets an entry behind the child's.
    Page* to = page;
    int at = i + 1;
    if (page->numEntries == BMAP_PAGE_ENTRIES) {
        *split = page->split();
        if (at > page->numEntries) {
            to = *split;
            at -= page->numEntries;
        }
    }
    typename Page::Entry* e = to->open(at);
    e->key = childSplit->entries[0].key;
    e->child = childSplit;
    return slot;
}

template <class T, class K>
T* BMapOf<T, K>::find_or_insert(K key) {
    Page* split = nullptr;
    T* slot = insert_into(root, key, &split);
    if (split) {
        // The root split: a new root over the two halves.
        Page* top = new Page(0);
        top->numEntries = 2;
        top->entries[0].key = root->entries[0].key;
        top->entries[0].child = root;
        top->entries[1].key = split->entries[0].key;
        top->entries[1].child = split;
        root = top;
    }
    return slot;
}

// A map from signed 64-bit keys (ascending numeric order unless a comparison is
// given).
template <class T>
class BMap : public BMapOf<T, long long> {
  public:
    using BMapOf<T, long long>::BMapOf;
};
