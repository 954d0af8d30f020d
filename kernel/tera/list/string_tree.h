// TeraBigTree<long long>: the paged string tree whose keys are compared
// through a character map, so that spellings with the same token string are
// one key.
//
// With a map, a key is mapped into its token string (glob tokens dropped)
// and compared with the stored keys by TeraMap::compare_tokens, the flag given
// at construction passed as its no_glob argument; without a map keys are in
// byte order, as in the plain tree. The stored key is the spelling of its first
// insertion. Pages are TeraBigSet<long long>, which carry the map and the flag
// so that a page made by a split compares alike. Not synchronised.
#pragma once

#include "ace/container/big_tree.h"
#include "ace/core/mem.h"

class TeraMap;

template <class T>
class TeraBigSet;
template <class T>
class TeraBigTree;

template <>
class TeraBigSet<long long> : public AceBigSet<long long> {
  public:
    TeraBigSet(AceBigTree<long long>* tree, const TeraMap* map, int flag)
        : AceBigSet<long long>(tree), map(map), flag(flag) {}
    AceBigSet<long long>* new_page() override { return new TeraBigSet(tree, map, flag); }

    const TeraMap* map;  // not owned; may be null
    int flag;            // no_glob argument of the stored keys' reading
};

template <>
class TeraBigTree<long long> : public AceBigTree<long long> {
  public:
    // An empty tree (memory one page, 16040 bytes); map may be null.
    TeraBigTree(const TeraMap* map, int flag);
    ~TeraBigTree() override;

    // The value slot of key (a new key starts at 0); null for a null key.
    long long* insert(const char* key) override;
    // The value slot of key, or null for a null or absent key.
    long long* find(const char* key) override;
    // The page removal's result; 0 for a null or empty key, or a key whose
    // token string is empty.
    int remove(const char* key) override;

    const TeraMap* map;  // not owned; may be null
    int flag;            // passed to TeraMap::compare_tokens

  private:
    int compare_keys(const char* stored, const char* probe) const;
    // Maps key into scratch and remembers it as the probe; false for null.
    bool set_probe(const char* key);
    void clear_probe();

    AceAttach scratch;                  // token string of the probe
    const char* probe = nullptr;        // the key being looked up
    const char* probeTokens = nullptr;  // its token string
};

// Makes the check report (file, line, expression, code) and returns pointer.
void* report_assert_passthrough(const char* file, int line, const char* expression, long long code,
                                void* pointer);
