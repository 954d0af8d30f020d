/*
 * Orders and finds keys by their token strings while the base tree does the paging. Each insert,
 * find or remove first makes its key the probe, mapped once into scratch, then runs the page
 * operation, whose comparisons come back through compare_keys, and finally clears the probe.
 */
#include "tera/list/string_tree.h"

#include <cstring>

#include "ace/core/exception.h"
#include "tera/text/map.h"

TeraBigTree<long long>::TeraBigTree(const TeraMap* m, int f)
    : AceBigTree<long long>(
          [this](const char* stored, const char* probeKey) { return compare_keys(stored, probeKey); },
          new TeraBigSet<long long>(this, m, f)),
      map(m),
      flag(f) {}

TeraBigTree<long long>::~TeraBigTree() {
    root->free_children();
    root->reset();
    memory = ACE_BIG_PAGE_SIZE;
}

int TeraBigTree<long long>::compare_keys(const char* stored, const char* probeKey) const {
    if (!map) return strcmp(stored, probeKey);
    // The probe is recognised by its pointer, not its text. Its tokens are the first argument
    // here, so the sign is flipped to give stored against probe.
    if (probeKey == probe && probeTokens) return -map->compare_tokens(probeTokens, stored, flag);
    return map->compare(stored, probeKey, flag);
}

bool TeraBigTree<long long>::set_probe(const char* key) {
    if (!key) return false;
    scratch.free_all();
    probe = key;
    probeTokens = map ? map->map_string(key, 1, &scratch) : nullptr;
    return true;
}

void TeraBigTree<long long>::clear_probe() {
    probe = nullptr;
    probeTokens = nullptr;
    scratch.free_all();
}

long long* TeraBigTree<long long>::insert(const char* key) {
    if (!set_probe(key)) return nullptr;
    long long* slot = AceBigTree<long long>::insert(key);
    clear_probe();
    return slot;
}

long long* TeraBigTree<long long>::find(const char* key) {
    if (!set_probe(key)) return nullptr;
    long long* slot = root->find(key);
    clear_probe();
    return slot;
}

int TeraBigTree<long long>::remove(const char* key) {
    if (!key || !*key) return 0;
    if (!set_probe(key)) return 0;
    // A key of unmapped characters only has the same tokens as the empty key, and must not remove
    // that entry.
    if (map && (!probeTokens || !*probeTokens)) {
        clear_probe();
        return 0;
    }
    int rc = root->remove(key);
    clear_probe();
    return rc;
}

void* report_assert_passthrough(const char* file, int line, const char* expression, long long code,
                                void* pointer) {
    ace_check_failed(file, line, expression, code, -1);
    return pointer;
}
