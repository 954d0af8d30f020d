// The compiled instances of the paged string trees.
#include "ace/container/big_tree.h"

// Compiles the paged trees once per value type, matching the header's extern declarations; the
// assertions tie the real page size to the constant used for memory accounting.
static_assert(sizeof(AceBigSet<long long>) == ACE_BIG_PAGE_SIZE, "a page is a block of 16,040 bytes");
static_assert(sizeof(AceBigSet<void*>) == ACE_BIG_PAGE_SIZE, "a page is a block of 16,040 bytes");

template class AceBigSet<long long>;
template class AceBigTree<long long>;
template class AceBigSet<unsigned long long>;
template class AceBigTree<unsigned long long>;
template class AceBigSet<void*>;
template class AceBigTree<void*>;
