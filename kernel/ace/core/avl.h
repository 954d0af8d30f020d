// Height-balanced binary search trees: the kernel's ordered in-memory containers.
//
//   AVLTree<K, V>            keys K to values V under a caller-supplied comparison
//   AVLTree<const char*, V>  string keys (byte-wise order by default) with a key store
//                            that owns copies of the keys
//   AVLMap<V>                signed 64-bit keys
//   AVLSet<T>                keys only
//
// Nodes come from AceMem. Balance factors are stored as 1 (left subtree one level
// higher), 2 (equal heights), 3 (right subtree one level higher); 0 marks a fresh
// node that has not been balanced yet.
//
// The comparison is called as compare(nodeKey, key) on insertion (positive: go
// left) and as compare(key, nodeKey) on lookups (negative: go left); both give the
// same descent for an antisymmetric comparison.
//
// Trees are not synchronised. Even a lookup writes `current`, so concurrent
// lookups on one tree need a lock as well.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>

#include "ace/core/exception.h"
#include "ace/core/mem.h"

// The shared algorithms of every tree kind. Use AVLTree, AVLMap or AVLSet.
template <class K, class V>
class AVLTreeCore {
  public:
    using Compare = int (*)(K nodeKey, K key);

    struct Node {
        K key;
        V value;
        Node* left;    // subtree of smaller keys
        Node* right;   // subtree of larger keys
        Node* parent;  // null at the root
        int balance;   // 0 fresh, 1 left higher, 2 equal, 3 right higher

        static void* operator new(size_t size) { return AceMem::operator new(size); }
        static void operator delete(void* p) { AceMem::operator delete(p); }
    };

    AVLTreeCore(Compare compare, V defaultValue)
        : count(0),
          root(nullptr),
          current(nullptr),
          defaultValue(defaultValue),
          compare(compare),
          absentValue() {}
    AVLTreeCore(const AVLTreeCore&) = delete;
    AVLTreeCore& operator=(const AVLTreeCore&) = delete;

    // Finds the node of an equal key or inserts a new one (value = defaultValue,
    // count + 1) and rebalances. The node becomes current. A fresh node holds the
    // caller's key and the default value. Throws std::bad_alloc.
    Node* insert_or_find(K key) { return insert_at(key, defaultValue); }

    // Insertion of the key-only trees: as insert_or_find, but a new node gets a
    // zero value. The node becomes current; nothing is returned.
    void insert_node(K key) { insert_at(key, V()); }

    // The value of an equal key, else absentValue. Makes the found node current
    // or sets current to null.
    V find(K key) {
        Node* n = find_string(key);
        return n ? n->value : absentValue;
    }

    // The node of an equal key, or null; the result becomes current.
    Node* find_string(K key) {
        Node* n = root;
        while (n) {
            int c = compare(key, n->key);
            if (c == 0) break;
            n = c < 0 ? n->left : n->right;
        }
        current = n;
        return n;
    }

    // Calls function(key, value) on every node in ascending key order and returns
    // the sum of the results (0 for an empty tree). A negative result stops the
    // visit; it is reported once as a failed check and -1 is returned.
    int for_each(const std::function<int(K, V&)>& function) {
        long long sum = 0;
        for (Node* n = first(); n; n = next(n)) {
            int rc = function(n->key, n->value);
            if (rc < 0)
                return ace_check_failed(__FILE__, __LINE__, "rc = rootNode->action(&int_func)", rc, -1);
            sum += rc;
        }
        return (int)sum;
    }

    // Visits the nodes in ascending order like for_each and frees each node once
    // its callback and both its subtrees are done; the tree is then empty. A
    // negative callback result stops the callbacks and is returned (no report);
    // the nodes not visited are freed all the same. Else the sum of the results.
    int remove(const std::function<int(K, V&)>& function) {
        long long sum = 0;
        int stop = 0;
        remove_subtree(root, function, sum, stop);
        reset();
        return stop < 0 ? stop : (int)sum;
    }

    // Frees all nodes without callbacks and leaves the tree empty. Returns 0.
    int clear() {
        free_subtree(root);
        reset();
        return 0;
    }

    // Unlinks node from the tree whose root pointer is rootp, frees it and restores
    // the balance. Returns 0, or -1 for a null node (nothing changes). Leaves
    // count, current, the key store and the node's value alone.
    int remove_node(Node* node, Node** rootp);

    // Erases the node of an equal key: 0 when it was removed (count - 1, current
    // null), -1 when the key is not there.
    int erase(K key) {
        Node* n = find_string(key);
        if (!n) return -1;
        return erase_found(n);
    }

    // Smallest node, or null; the in-order successor of n, or null.
    Node* first() const {
        Node* n = root;
        while (n && n->left) n = n->left;
        return n;
    }
    static Node* next(Node* n) {
        if (n->right) {
            n = n->right;
            while (n->left) n = n->left;
            return n;
        }
        while (n->parent && n->parent->right == n) n = n->parent;
        return n->parent;
    }

    int count;        // number of nodes
    Node* root;       // null when empty
    Node* current;    // node found or inserted last; null after a failed find
    V defaultValue;   // value given to new nodes
    Compare compare;  // compare(nodeKey, key) -> negative, 0 or positive
    V absentValue;    // what find returns for a missing key (V() unless set)

  protected:
    ~AVLTreeCore() = default;

    int erase_found(Node* n) {
        if (remove_node(n, &root) != 0) return -1;
        --count;
        current = nullptr;
        return 0;
    }

    void reset() {
        root = nullptr;
        current = nullptr;
        count = 0;
    }

  private:
    Node* insert_at(K key, const V& value);
    int rebalance_insert(Node* c);
    void rebalance_remove(Node* r, bool leftShorter, Node** rootp);
    static void rotate_left(Node* x, Node** rootp);
    static void rotate_right(Node* x, Node** rootp);
    static void replace_child(Node* parent, Node* old, Node* now, Node** rootp) {
        if (!parent)
            *rootp = now;
        else if (parent->left == old)
            parent->left = now;
        else
            parent->right = now;
    }
    static void free_subtree(Node* n) {
        while (n) {
            free_subtree(n->left);
            Node* r = n->right;
            delete n;
            n = r;
        }
    }
    static void remove_subtree(Node* n, const std::function<int(K, V&)>& function, long long& sum,
                               int& stop) {
        if (!n) return;
        remove_subtree(n->left, function, sum, stop);
        if (stop >= 0) {
            int rc = function(n->key, n->value);
            if (rc < 0)
                stop = rc;
            else
                sum += rc;
        }
        remove_subtree(n->right, function, sum, stop);
        delete n;
    }
};

// Descends from the root (compare(nodeKey, key) > 0 goes left, < 0 right) and
// hangs a fresh node in the empty place, then rebalances upward from it.
template <class K, class V>
typename AVLTreeCore<K, V>::Node* AVLTreeCore<K, V>::insert_at(K key, const V& value) {
    if (!root) {
        root = new Node{key, value, nullptr, nullptr, nullptr, 2};
        count = 1;
        current = root;
        return root;
    }
    Node* p = root;
    for (;;) {
        int c = compare(p->key, key);
        if (c == 0) {
            current = p;
            return p;
        }
        Node*& link = c > 0 ? p->left : p->right;
        if (!link) {
            Node* n = new Node{key, value, nullptr, nullptr, p, 0};
            link = n;
            n->balance = 2;
            ++count;
            rebalance_insert(n);
            current = n;
            return n;
        }
        p = link;
    }
}

// Walks up from the new leaf c while its subtree grew by one level; one single or
// double rotation ends the walk. Returns 0, or -1 on meeting an unbalanced
// (fresh) node, which only a damaged tree holds.
template <class K, class V>
int AVLTreeCore<K, V>::rebalance_insert(Node* c) {
    while (Node* p = c->parent) {
        if (c->balance == 0 || p->balance == 0) return -1;
        if (c == p->left) {
            if (p->balance == 3) {
                p->balance = 2;
                return 0;
            }
            if (p->balance == 2) {
                p->balance = 1;
                c = p;
                continue;
            }
            // p was already left-heavy: rotate.
            if (c->balance == 1) {
                rotate_right(p, &root);
                p->balance = c->balance = 2;
            } else {
                Node* g = c->right;
                rotate_left(c, &root);
                rotate_right(p, &root);
                c->balance = g->balance == 3 ? 1 : 2;
                p->balance = g->balance == 1 ? 3 : 2;
                g->balance = 2;
            }
            return 0;
        }
        if (p->balance == 1) {
            p->balance = 2;
            return 0;
        }
        if (p->balance == 2) {
            p->balance = 3;
            c = p;
            continue;
        }
        // p was already right-heavy: rotate.
        if (c->balance == 3) {
            rotate_left(p, &root);
            p->balance = c->balance = 2;
        } else {
            Node* g = c->left;
            rotate_right(c, &root);
            rotate_left(p, &root);
            c->balance = g->balance == 1 ? 3 : 2;
            p->balance = g->balance == 3 ? 1 : 2;
            g->balance = 2;
        }
        return 0;
    }
    return 0;
}

// x's right child takes x's place; x takes the child's left subtree as its right.
template <class K, class V>
void AVLTreeCore<K, V>::rotate_left(Node* x, Node** rootp) {
    Node* y = x->right;
    x->right = y->left;
    if (y->left) y->left->parent = x;
    y->parent = x->parent;
    replace_child(x->parent, x, y, rootp);
    y->left = x;
    x->parent = y;
}

// x's left child takes x's place; x takes the child's right subtree as its left.
template <class K, class V>
void AVLTreeCore<K, V>::rotate_right(Node* x, Node** rootp) {
    Node* y = x->left;
    x->left = y->right;
    if (y->right) y->right->parent = x;
    y->parent = x->parent;
    replace_child(x->parent, x, y, rootp);
    y->right = x;
    x->parent = y;
}

// A node with a left subtree is replaced by its in-order predecessor m; else its
// right subtree moves up. Then the balance is restored upward from the node whose
// subtree lost a level.
template <class K, class V>
int AVLTreeCore<K, V>::remove_node(Node* x, Node** rootp) {
    if (!x) return -1;
    Node* parent = x->parent;
    Node* r;           // lowest node whose subtree lost one level on one side
    bool leftShorter;  // which side of r lost it
    if (x->left) {
        Node* m = x->left;
        while (m->right) m = m->right;
        if (m == x->left) {
            r = m;
            leftShorter = true;
        } else {
            r = m->parent;
            r->right = m->left;
            if (m->left) m->left->parent = r;
            m->left = x->left;
            m->left->parent = m;
            leftShorter = false;
        }
        m->right = x->right;
        if (m->right) m->right->parent = m;
        m->parent = parent;
        m->balance = x->balance;
        replace_child(parent, x, m, rootp);
    } else {
        Node* s = x->right;
        if (s) s->parent = parent;
        if (!parent) {
            *rootp = s;
            delete x;
            return 0;
        }
        leftShorter = parent->left == x;
        replace_child(parent, x, s, rootp);
        r = parent;
    }
    delete x;
    rebalance_remove(r, leftShorter, rootp);
    return 0;
}

// Walks up while a subtree is one level lower than before, rotating where a node
// would be two levels out of balance.
template <class K, class V>
void AVLTreeCore<K, V>::rebalance_remove(Node* r, bool leftShorter, Node** rootp) {
    for (;;) {
        Node* up = r->parent;  // where r's subtree hangs, before any rotation
        bool upLeft = up && up->left == r;
        if (leftShorter) {
            if (r->balance == 1) {
                r->balance = 2;
            } else if (r->balance == 2) {
                r->balance = 3;
                return;
            } else {
                Node* s = r->right;
                if (s->balance == 3) {
                    rotate_left(r, rootp);
                    r->balance = s->balance = 2;
                } else if (s->balance == 2) {
                    rotate_left(r, rootp);
                    r->balance = 3;
                    s->balance = 1;
                    return;
                } else {
                    Node* c = s->left;
                    rotate_right(s, rootp);
                    rotate_left(r, rootp);
                    r->balance = c->balance == 3 ? 1 : 2;
                    s->balance = c->balance == 1 ? 3 : 2;
                    c->balance = 2;
                }
            }
        } else {
            if (r->balance == 3) {
                r->balance = 2;
            } else if (r->balance == 2) {
                r->balance = 1;
                return;
            } else {
                Node* s = r->left;
                if (s->balance == 1) {
                    rotate_right(r, rootp);
                    r->balance = s->balance = 2;
                } else if (s->balance == 2) {
                    rotate_right(r, rootp);
                    r->balance = 1;
                    s->balance = 3;
                    return;
                } else {
                    Node* c = s->right;
                    rotate_left(s, rootp);
                    rotate_right(r, rootp);
                    r->balance = c->balance == 1 ? 3 : 2;
                    s->balance = c->balance == 3 ? 1 : 2;
                    c->balance = 2;
                }
            }
        }
        if (!up) return;
        leftShorter = upLeft;
        r = up;
    }
}

// Default three-way comparison of ordered values (integers, pointers).
template <class K>
int ace_avl_compare(K nodeKey, K key) {
    return nodeKey < key ? -1 : (key < nodeKey ? 1 : 0);
}

// Byte-wise comparison of zero-terminated strings.
inline int ace_avl_strcmp(const char* nodeKey, const char* key) {
    return strcmp(nodeKey, key);
}

// The comparison a tree uses when its owner names none.
template <class K>
constexpr int (*ace_avl_default_compare())(K, K) {
    return ace_avl_compare<K>;
}
template <>
constexpr int (*ace_avl_default_compare<const char*>())(const char*, const char*) {
    return ace_avl_strcmp;
}

// A tree from keys K to values V. The destructor frees the nodes (not the values).
template <class K, class V>
class AVLTree : public AVLTreeCore<K, V> {
  public:
    explicit AVLTree(typename AVLTreeCore<K, V>::Compare compare = ace_avl_default_compare<K>(),
                     V defaultValue = V())
        : AVLTreeCore<K, V>(compare, defaultValue) {}
    ~AVLTree() { this->clear(); }
};

// A string-keyed tree. insert_copy_key copies keys into the tree's key store:
// blocks of 65,520 bytes (doubled until a longer key fits) from the C heap, each
// filled from its end towards its start. The bytes of erased keys come back only
// when the whole store is freed. The destructor is clear_with_keys.
template <class V>
class AVLTree<const char*, V> : public AVLTreeCore<const char*, V> {
  public:
    using Core = AVLTreeCore<const char*, V>;
    using typename Core::Node;

    static constexpr int KEY_BLOCK_SIZE = 65520;

    struct KeyBlockLink {
        KeyBlockLink* next;  // older block
        char* block;
    };

    explicit AVLTree(typename Core::Compare compare = ace_avl_strcmp, V defaultValue = V())
        : Core(compare, defaultValue), keyBlocks(nullptr), keyBlock(nullptr), keyRoom(0), keyTotal(0) {}
    ~AVLTree() { clear_with_keys(); }

    // insert_or_find(key); a new node gets its key copied into the key store, an
    // old one keeps its copy. Returns the node's value slot; the caller's string
    // need not outlive the call. Throws std::bad_alloc.
    V* insert_copy_key(const char* key) {
        int before = this->count;
        Node* n = this->insert_or_find(key);
        if (this->count != before) {
            try {
                n->key = copy_key(key);
            } catch (...) {
                this->erase_found(n);  // no node may keep the caller's pointer
                throw;
            }
        }
        return &n->value;
    }

    // Erases the node of an equal key (its length + 1 leaves keyTotal; the copy's
    // bytes stay in their block). 0 when removed, -1 when absent.
    int erase(const char* key) {
        Node* n = this->find_string(key);
        if (!n) return -1;
        keyTotal -= (int)strlen(n->key) + 1;
        return this->erase_found(n);
    }

    // As AVLTreeCore::remove; the key store is freed afterwards in every case.
    int remove(const std::function<int(const char*, V&)>& function) {
        int rc = Core::remove(function);
        free_keys();
        return rc;
    }

    // Frees the key store and every node; values are not touched. Returns 0.
    int clear_with_keys() {
        free_keys();
        return this->clear();
    }

    KeyBlockLink* keyBlocks;  // blocks of the key store, newest first
    char* keyBlock;           // block being filled; null when the store is empty
    int keyRoom;              // bytes still free at the start of keyBlock
    int keyTotal;             // bytes of the keys copied in, less those erased

  private:
    char* copy_key(const char* key) {
        size_t len = strlen(key) + 1;
        // Blocks are sized in int; a key of a gigabyte or more cannot be stored.
        if (len > (size_t)1 << 30) throw std::bad_alloc();
        int n = (int)len;
        if (keyRoom < n) {
            int size = KEY_BLOCK_SIZE;
            while (size < n) size *= 2;
            char* block = static_cast<char*>(malloc(size));
            if (!block) throw std::bad_alloc();
            KeyBlockLink* link = static_cast<KeyBlockLink*>(malloc(sizeof(KeyBlockLink)));
            if (!link) {
                ::free(block);
                throw std::bad_alloc();
            }
            link->next = keyBlocks;
            link->block = block;
            keyBlocks = link;
            keyBlock = block;
            keyRoom = size;
        }
        keyTotal += n;
        keyRoom -= n;
        char* copy = keyBlock + keyRoom;
        memcpy(copy, key, len);
        return copy;
    }

    void free_keys() {
        while (keyBlocks) {
            KeyBlockLink* next = keyBlocks->next;
            ::free(keyBlocks->block);
            ::free(keyBlocks);
            keyBlocks = next;
        }
        keyBlock = nullptr;
        keyRoom = 0;
        keyTotal = 0;
    }
};

// A tree with signed 64-bit keys, smaller keys to the left.
template <class V>
class AVLMap : public AVLTree<int64_t, V> {
  public:
    explicit AVLMap(V defaultValue = V()) : AVLTree<int64_t, V>(ace_avl_compare<int64_t>, defaultValue) {}

    // The node of key, created with the default value when missing (count + 1
    // only then); it becomes current.
    typename AVLTree<int64_t, V>::Node* find_or_insert(int64_t key) { return this->insert_or_find(key); }
};

// Keys only: insert_node adds a key, find_string finds its node.
template <class T>
class AVLSet : public AVLTree<T, char> {
  public:
    explicit AVLSet(typename AVLTreeCore<T, char>::Compare compare = ace_avl_default_compare<T>())
        : AVLTree<T, char>(compare, 0) {}

    // 1 when key is present (it becomes current), else 0.
    int contains(T key) { return this->find_string(key) ? 1 : 0; }
};
