// Cell codes sorted with their info entries.
#include "dime/special/info_sort.h"

#include "tera/auto/sort_keys.h"

// Sorts cell codes through the shared key sort, whose hook swaps the untyped info pointers at the
// same two positions as the codes.
void swap_info_entries(int64_t i, int64_t j, void* array) {
    void** entries = static_cast<void**>(array);
    void* t = entries[i];
    entries[i] = entries[j];
    entries[j] = t;
}

void sort_cell_codes(int64_t* codes, void** infos, int64_t count) {
    sort_keys_with_hook(codes, count, 0, swap_info_entries, infos, 0);
}
