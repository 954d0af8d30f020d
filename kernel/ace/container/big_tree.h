// Paged string-keyed trees: AceBigTree<T> and its page AceBigSet<T>.
//
// A tree maps zero-terminated keys to one 8-byte value each. Its pages are blocks
// of 16,040 bytes holding up to a thousand sorted entries (key pointer and value)
// that grow upward in the page's data area, and the key strings, which grow
// downward from its end. A key of up to 999 characters is kept inside its page
// when it fits; longer keys (and keys moved out to make room) go to the page's
// arena. So millions of short keys cost one allocation per page.
//
// Every tree holds the empty key "" (value 0) in entry 0 of its leftmost leaf
// from its creation; every key finds an entry at or below it, and it is never
// removed. An inner page's entry i holds the first key of child i (a lower bound
// of the keys below it) and the child page. All leaves are at the same depth.
//
// The tree keeps `memory`: 16,040 bytes per page plus length + 1 for every key of
// more than 1,000 characters, so that a caller can bound its memory cheaply.
//
// A value slot returned by insert or find stays valid until the next insert or
// remove on the tree (entries move when pages fill or split). Not synchronised.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>
#include <vector>

#include "ace/core/mem.h"

template <class T>
class AceBigTree;

// Size of a page and of its data area.
constexpr int ACE_BIG_PAGE_SIZE = 16040;
constexpr int ACE_BIG_DATA_SIZE = 16000;
// A key whose length + 1 exceeds this is kept in the page's arena.
constexpr int ACE_BIG_MAX_INPAGE = 1000;

// One page of an AceBigTree.
template <class T>
class AceBigSet {
    static_assert(sizeof(T) <= 8 && std::is_trivially_copyable_v<T>, "values are 8-byte plain data");

  public:
    struct Entry {
        const char* key;
        union {
            T value;           // in a leaf
            AceBigSet* child;  // in an inner page
            uint64_t raw;      // all 8 bytes, for zeroing
        };
    };
    static constexpr int MAX_ENTRIES = ACE_BIG_DATA_SIZE / (int)sizeof(Entry);

    // An empty leaf of the given tree (one entry "" with value 0).
    explicit AceBigSet(AceBigTree<T>* tree) : leaf(1), numEntries(0), stringTop(data_end()), tree(tree) {
        reset();
    }
    AceBigSet(const AceBigSet&) = delete;
    AceBigSet& operator=(const AceBigSet&) = delete;

    // A new empty page of the same kind (derived pages override it).
    virtual AceBigSet* new_page() { return new AceBigSet(tree); }
    // Frees the page's arena, not its children.
    virtual ~AceBigSet() = default;

    static void* operator new(size_t size) { return AceMem::operator new(size); }
    static void operator delete(void* p) { AceMem::operator delete(p); }

    // Binary search with the tree's comparison: the index of an equal key, else
    // the index of the last entry below the key (-1 when every entry is above).
    int search(const char* key) const;

    // From this page down to the leaf: the value slot of an equal key, or null.
    T* find(const char* key);

    // The value slot of key, inserted with value 0 when absent. When this page
    // had to split, *left and *right receive the two new pages (this page is then
    // stale: the caller deletes it or, at the root, rebuilds it); else they are
    // left alone. Throws std::bad_alloc.
    T* insert(const char* key, AceBigSet** left, AceBigSet** right);

    // Removes key below this page. A leaf answers -1 when the key is absent, else
    // its remaining number of entries; an inner page answers its remaining number
    // of entries when it lost one (a child became empty and was freed), else 0.
    int remove(const char* key);

    // Opens slot index (entries from index move up by one) with value 0 and a
    // null key. Strings are moved to the arena first when the entries would reach
    // the string area. Returns index.
    int make_room(int index);

    // Stores key for entry index: inside the page when its length + 1 is at most
    // 1,000 bytes and fits into the free space, else as a copy in the arena.
    // Returns the length + 1.
    int store_key(int index, const char* key);

    // Makes two new pages with this page's leaf flag and divides the entries
    // between them so that both hold about half of the bytes in use. Adds 32,080
    // to memory. Needs at least two entries.
    void split(AceBigSet** left, AceBigSet** right, int64_t* memory);

    // Turns the page into an empty leaf: one entry "" with value 0, arena
    // released, string area empty. Children are not freed (see free_children).
    void reset();

    // Frees all pages below an inner page, depth first; a leaf does nothing.
    void free_children();

    // The entries of a leaf, else the sum over the children.
    int count_entries() const;

    // Visits the entries below this page in ascending / descending key order and
    // returns the sum of the function's results.
    long long for_each(const std::function<long long(const char*, T*)>& function);
    long long for_each_back(const std::function<long long(const char*, T*)>& function);

    // As for_each, freeing every child page right after it was visited (its slot
    // is cleared); the caller resets this page afterwards.
    long long for_each_and_free(const std::function<long long(const char*, T*)>& function);

    Entry* entries() { return reinterpret_cast<Entry*>(data); }
    const Entry* entries() const { return reinterpret_cast<const Entry*>(data); }
    // Bytes between the end of the entries and the lowest key string.
    int free_space() const { return (int)(stringTop - data) - numEntries * (int)sizeof(Entry); }
    // Whether p points into this page's string area.
    bool in_page(const char* p) const { return p >= data && p < data + ACE_BIG_DATA_SIZE; }

    AceAttach pool;                           // keys that do not fit into the page
    int leaf;                                 // 1 for a leaf, 0 for an inner page
    int numEntries;                           // count of entries
    char* stringTop;                          // lowest address used by key strings inside the page
    alignas(8) char data[ACE_BIG_DATA_SIZE];  // entries upward, key strings downward
    AceBigTree<T>* tree;                      // owning tree (its comparison and memory figure)

  private:
    char* data_end() { return data + ACE_BIG_DATA_SIZE; }
    int compare(const char* a, const char* b) const;
    // Room for a new entry whose key needs need bytes; packs the string area
    // (dropping the bytes of removed keys) when that makes the difference.
    bool has_room(int need);
    void compact();
    void erase_entry(int index);
    // Takes the long keys of a leaf that is about to be emptied off memory.
    void drop_long_keys();
    // Frees a child page and takes it off memory.
    void free_page(AceBigSet* page);
    T* insert_new(int index, const char* key);
};

// The tree. Virtual operations: destructor, insert, find, remove.
template <class T>
class AceBigTree {
  public:
    using Page = AceBigSet<T>;
    using Compare = std::function<int(const char*, const char*)>;

    // An empty tree in byte order; memory = 16,040.
    AceBigTree() : AceBigTree(Compare(strcmp_bytes), nullptr) {}
    AceBigTree(const AceBigTree&) = delete;
    AceBigTree& operator=(const AceBigTree&) = delete;

    // Frees all pages below the root, resets the root and deletes it. Values are
    // not touched.
    virtual ~AceBigTree() {
        root->free_children();
        root->reset();
        delete root;
    }

    // The value slot of key; a new key gets a zero value. Throws std::bad_alloc.
    virtual T* insert(const char* key);
    // The value slot of key, or null when it is absent (or key is null).
    virtual T* find(const char* key) { return key ? root->find(key) : nullptr; }
    // Removes key (never the empty key: 0). The result is the root page's (see
    // AceBigSet::remove); a page left without entries is freed.
    virtual int remove(const char* key) {
        if (!key || !*key) return 0;
        return root->remove(key);
    }

    // Calls function(key, value slot) on every entry in key order ("" included)
    // and returns the sum of the results; busy is raised meanwhile.
    long long for_each(const std::function<long long(const char*, T*)>& function) {
        ++busy;
        long long sum = root->for_each(function);
        --busy;
        return sum;
    }

    // The number of entries ("" included).
    int count_entries() const { return root->count_entries(); }

    // A position in the leaves, made before the first entry or after the last.
    // next() / prev() step to the following / preceding entry and answer 1, or 0
    // when there is none (the cursor then stays past that end). The path from the
    // root to the leaf grows with the tree's depth. Any insert or remove on the
    // tree invalidates the cursor.
    class Cursor {
      public:
        Cursor(AceBigTree* tree, int atEnd);
        int next();
        int prev();
        const char* key() const { return leafPage->entries()[pos].key; }
        T* value() const { return &leafPage->entries()[pos].value; }

      private:
        struct Level {
            Page* page;
            int pos;  // index of the child on the way down
        };
        void descend(Page* page, int atEnd);
        std::vector<Level> path;  // inner pages from the root down to the leaf's parent
        Page* leafPage;           // current leaf
        int pos;                  // position in the leaf; -1 before, numEntries after
    };

    Compare compare;  // key order
    Page* root;       // the root page, never null
    int busy;         // raised while a visit runs
    int64_t memory;   // bytes held (see above)

  protected:
    // For derived trees: their comparison and their kind of root page (null
    // makes a plain page).
    AceBigTree(Compare compare, Page* rootPage)
        : compare(std::move(compare)), root(nullptr), busy(0), memory(ACE_BIG_PAGE_SIZE) {
        root = rootPage ? rootPage : new Page(this);
    }

  private:
    static int strcmp_bytes(const char* a, const char* b) { return strcmp(a, b); }
};

// ---- page operations ----

template <class T>
int AceBigSet<T>::compare(const char* a, const char* b) const {
    return tree->compare(a, b);
}

template <class T>
int AceBigSet<T>::search(const char* key) const {
    const Entry* e = entries();
    int lo = 0, hi = numEntries - 1, found = -1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = compare(e[mid].key, key);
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

template <class T>
T* AceBigSet<T>::find(const char* key) {
    AceBigSet* page = this;
    while (!page->leaf) {
        int i = page->search(key);
        page = page->entries()[i < 0 ? 0 : i].child;
    }
    int i = page->search(key);
    if (i < 0 || compare(page->entries()[i].key, key) != 0) return nullptr;
    return &page->entries()[i].value;
}

template <class T>
bool AceBigSet<T>::has_room(int need) {
    if (free_space() >= need) return true;
    // The string area may hold the bytes of removed keys; pack it when the live
    // strings leave enough room.
    int live = 0;
    for (int i = 0; i < numEntries; ++i)
        if (in_page(entries()[i].key)) live += (int)strlen(entries()[i].key) + 1;
    if ((int)(data_end() - stringTop) == live) return false;
    if (ACE_BIG_DATA_SIZE - live - numEntries * (int)sizeof(Entry) < need) return false;
    compact();
    return true;
}

template <class T>
void AceBigSet<T>::compact() {
    char copy[ACE_BIG_DATA_SIZE];
    int used = (int)(data_end() - stringTop);
    memcpy(copy + (ACE_BIG_DATA_SIZE - used), stringTop, used);
    char* top = data_end();
    for (int i = 0; i < numEntries; ++i) {
        const char* k = entries()[i].key;
        if (!in_page(k)) continue;
        const char* old = copy + (k - data);
        int n = (int)strlen(old) + 1;
        top -= n;
        memcpy(top, old, n);
        entries()[i].key = top;
    }
    stringTop = top;
}

template <class T>
int AceBigSet<T>::make_room(int index) {
    // Normally the caller checked the room; if not, move the lowest-placed
    // strings into the arena until the new entry fits.
    while (free_space() < (int)sizeof(Entry) && stringTop < data_end()) {
        int n = (int)strlen(stringTop) + 1;
        for (int i = 0; i < numEntries; ++i) {
            if (entries()[i].key == stringTop) {
                entries()[i].key = pool.strdup(stringTop, n - 1);
                break;
            }
        }
        stringTop += n;
    }
    Entry* e = entries();
    memmove(e + index + 1, e + index, (size_t)(numEntries - index) * sizeof(Entry));
    ++numEntries;
    e[index].key = nullptr;
    e[index].raw = 0;
    return index;
}

template <class T>
int AceBigSet<T>::store_key(int index, const char* key) {
    int n = (int)strlen(key) + 1;
    if (n <= ACE_BIG_MAX_INPAGE && free_space() >= n) {
        stringTop -= n;
        memcpy(stringTop, key, n);
        entries()[index].key = stringTop;
    } else {
        entries()[index].key = pool.strdup(key, n - 1);
    }
    return n;
}

template <class T>
void AceBigSet<T>::split(AceBigSet** left, AceBigSet** right, int64_t* memory) {
    AceBigSet* l = new_page();
    AceBigSet* r = new_page();
    l->leaf = r->leaf = leaf;
    l->numEntries = r->numEntries = 0;
    *memory += 2 * ACE_BIG_PAGE_SIZE;

    // Bytes in use per entry: the entry and its in-page key. Removed keys' bytes
    // in the string area are not counted, so that each half gets entries.
    const Entry* e = entries();
    int used = 0;
    for (int i = 0; i < numEntries; ++i)
        used += (int)sizeof(Entry) + (in_page(e[i].key) ? (int)strlen(e[i].key) + 1 : 0);
    int half = used / 2, sum = 0, k = 0;
    while (k < numEntries && sum < half) {
        sum += (int)sizeof(Entry) + (in_page(e[k].key) ? (int)strlen(e[k].key) + 1 : 0);
        ++k;
    }
    if (k < 1) k = 1;
    if (k > numEntries - 1) k = numEntries - 1;

    for (int i = 0; i < numEntries; ++i) {
        AceBigSet* to = i < k ? l : r;
        int j = to->numEntries++;
        to->entries()[j].raw = e[i].raw;
        to->store_key(j, e[i].key);
    }
    *left = l;
    *right = r;
}

template <class T>
void AceBigSet<T>::drop_long_keys() {
    if (!leaf) return;
    for (int i = 0; i < numEntries; ++i) {
        if (in_page(entries()[i].key)) continue;
        size_t n = strlen(entries()[i].key);
        if (n > (size_t)ACE_BIG_MAX_INPAGE) tree->memory -= (int64_t)n + 1;
    }
}

template <class T>
void AceBigSet<T>::reset() {
    drop_long_keys();
    pool.free_all();
    leaf = 1;
    numEntries = 1;
    entries()[0].key = "";
    entries()[0].raw = 0;
    stringTop = data_end();
}

template <class T>
void AceBigSet<T>::free_page(AceBigSet* page) {
    page->drop_long_keys();
    delete page;
    tree->memory -= ACE_BIG_PAGE_SIZE;
}

template <class T>
void AceBigSet<T>::free_children() {
    if (leaf) return;
    for (int i = 0; i < numEntries; ++i) {
        AceBigSet* child = entries()[i].child;
        if (!child) continue;
        child->free_children();
        free_page(child);
        entries()[i].child = nullptr;
    }
}

template <class T>
int AceBigSet<T>::count_entries() const {
    if (leaf) return numEntries;
    int sum = 0;
    for (int i = 0; i < numEntries; ++i)
        if (entries()[i].child) sum += entries()[i].child->count_entries();
    return sum;
}

template <class T>
long long AceBigSet<T>::for_each(const std::function<long long(const char*, T*)>& function) {
    long long sum = 0;
    for (int i = 0; i < numEntries; ++i) {
        Entry& e = entries()[i];
        if (leaf)
            sum += function(e.key, &e.value);
        else if (e.child)
            sum += e.child->for_each(function);
    }
    return sum;
}

template <class T>
long long AceBigSet<T>::for_each_back(const std::function<long long(const char*, T*)>& function) {
    long long sum = 0;
    for (int i = numEntries - 1; i >= 0; --i) {
        Entry& e = entries()[i];
        if (leaf)
            sum += function(e.key, &e.value);
        else if (e.child)
            sum += e.child->for_each_back(function);
    }
    return sum;
}

template <class T>
long long AceBigSet<T>::for_each_and_free(const std::function<long long(const char*, T*)>& function) {
    long long sum = 0;
    for (int i = 0; i < numEntries; ++i) {
        Entry& e = entries()[i];
        if (leaf) {
            sum += function(e.key, &e.value);
        } else if (e.child) {
            sum += e.child->for_each_and_free(function);
            free_page(e.child);
            e.child = nullptr;
        }
    }
    return sum;
}

template <class T>
void AceBigSet<T>::erase_entry(int index) {
    Entry* e = entries();
    memmove(e + index, e + index + 1, (size_t)(numEntries - index - 1) * sizeof(Entry));
    --numEntries;
}

template <class T>
int AceBigSet<T>::remove(const char* key) {
    int i = search(key);
    if (leaf) {
        if (i < 0 || compare(entries()[i].key, key) != 0) return -1;
        size_t n = strlen(entries()[i].key);
        if (n > (size_t)ACE_BIG_MAX_INPAGE) tree->memory -= (int64_t)n + 1;
        erase_entry(i);
        return numEntries;
    }
    if (i < 0) i = 0;
    AceBigSet* child = entries()[i].child;
    child->remove(key);
    if (child->numEntries > 0) return 0;
    free_page(child);
    erase_entry(i);
    return numEntries;
}

// Inserts a key known to be absent after entry index - 1 of a leaf with room.
template <class T>
T* AceBigSet<T>::insert_new(int index, const char* key) {
    make_room(index);
    int n = store_key(index, key);
    if (n - 1 > ACE_BIG_MAX_INPAGE) tree->memory += n;
    return &entries()[index].value;
}

template <class T>
T* AceBigSet<T>::insert(const char* key, AceBigSet** left, AceBigSet** right) {
    int i = search(key);
    if (leaf) {
        if (i >= 0 && compare(entries()[i].key, key) == 0) return &entries()[i].value;
        size_t len = strlen(key);
        int need = len > (size_t)ACE_BIG_MAX_INPAGE ? 17 : (int)len + 17;
        if (has_room(need)) return insert_new(i + 1, key);
        split(left, right, &tree->memory);
        AceBigSet* to = compare(key, (*right)->entries()[0].key) <= 0 ? *left : *right;
        return to->insert_new(to->search(key) + 1, key);
    }

    if (i < 0) i = 0;
    AceBigSet* child = entries()[i].child;
    AceBigSet *cl = nullptr, *cr = nullptr;
    T* slot = child->insert(key, &cl, &cr);
    if (!cl) return slot;

    // The child split: the left half takes its place, the right half gets an
    // entry behind it carrying its first key.
    delete child;
    tree->memory -= ACE_BIG_PAGE_SIZE;
    entries()[i].child = cl;
    const char* first = cr->entries()[0].key;
    size_t len = strlen(first);
    int need = len + 1 > (size_t)ACE_BIG_MAX_INPAGE ? 17 : (int)len + 17;
    AceBigSet* to = this;
    int at = i + 1;
    if (!has_room(need)) {
        split(left, right, &tree->memory);
        int k = (*left)->numEntries;
        to = i < k ? *left : *right;
        at = i < k ? i + 1 : i - k + 1;
    }
    to->make_room(at);
    to->entries()[at].child = cr;
    to->store_key(at, first);
    return slot;
}

// ---- tree operations ----

template <class T>
T* AceBigTree<T>::insert(const char* key) {
    Page *left = nullptr, *right = nullptr;
    T* slot = root->insert(key, &left, &right);
    if (left) {
        // The root split: it stays the root, as an inner page over the halves.
        root->pool.free_all();
        root->leaf = 0;
        root->numEntries = 0;
        root->stringTop = root->data + ACE_BIG_DATA_SIZE;
        Page* halves[2] = {left, right};
        for (int i = 0; i < 2; ++i) {
            root->make_room(i);
            root->entries()[i].child = halves[i];
            root->store_key(i, halves[i]->entries()[0].key);
        }
    }
    return slot;
}

template <class T>
AceBigTree<T>::Cursor::Cursor(AceBigTree* tree, int atEnd) {
    descend(tree->root, atEnd);
}

// Goes down from page to a leaf through the first (or last) child at every level.
template <class T>
void AceBigTree<T>::Cursor::descend(Page* page, int atEnd) {
    while (!page->leaf) {
        int i = atEnd ? page->numEntries - 1 : 0;
        path.push_back({page, i});
        page = page->entries()[i].child;
    }
    leafPage = page;
    pos = atEnd ? page->numEntries : -1;
}

template <class T>
int AceBigTree<T>::Cursor::next() {
    if (pos + 1 < leafPage->numEntries) {
        ++pos;
        return 1;
    }
    // Climb to the lowest level that has a next child, then go down its left edge.
    size_t level = path.size();
    while (level > 0 && path[level - 1].pos + 1 >= path[level - 1].page->numEntries) --level;
    if (level == 0) {
        pos = leafPage->numEntries;
        return 0;
    }
    Level& l = path[level - 1];
    ++l.pos;
    Page* child = l.page->entries()[l.pos].child;
    path.resize(level);
    descend(child, 0);
    return next();
}

template <class T>
int AceBigTree<T>::Cursor::prev() {
    if (pos - 1 >= 0 && pos - 1 < leafPage->numEntries) {
        --pos;
        return 1;
    }
    size_t level = path.size();
    while (level > 0 && path[level - 1].pos == 0) --level;
    if (level == 0) {
        pos = -1;
        return 0;
    }
    Level& l = path[level - 1];
    --l.pos;
    Page* child = l.page->entries()[l.pos].child;
    path.resize(level);
    descend(child, 1);
    return prev();
}

// The instances the library compiles once.
extern template class AceBigSet<long long>;
extern template class AceBigTree<long long>;
extern template class AceBigSet<unsigned long long>;
extern template class AceBigTree<unsigned long long>;
extern template class AceBigSet<void*>;
extern template class AceBigTree<void*>;
