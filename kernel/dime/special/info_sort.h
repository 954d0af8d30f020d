// Sorting cell codes with their info array in step: the quadtree method's
// make holds one 64-bit cell code and one 8-byte info entry (a pointer to the
// value's list of infos) per distinct value, and sorts the codes while the
// info array follows every exchange.
#pragma once

#include <cstdint>

// The swap hook of sort_keys_with_hook: exchanges entries i and j of array,
// an array of 8-byte entries. Equal positions leave it unchanged.
void swap_info_entries(int64_t i, int64_t j, void* array);

// Sorts count codes ascending with sort_keys_with_hook (first position 0),
// exchanging the entries of infos with them, so that afterwards infos[k]
// is the entry that was paired with the code now at position k.
void sort_cell_codes(int64_t* codes, void** infos, int64_t count);
