// A quicksort of signed 64-bit keys that reports every exchange to a hook,
// so that arrays running in parallel with the keys (an info array beside
// sorted cell codes, for example) can be kept in step without a permutation
// array.
#pragma once

#include <cstdint>

// Called for every exchange of the keys at positions a and b (both offset by
// the first position given to the sort), with the sort's context.
using TeraKeySwapHook = void (*)(int64_t a, int64_t b, void* context);

// Sorts count keys ascending in place. The pivot of a range is the median of
// its first, middle and last key; keys equal to the pivot are gathered in the
// middle and left out of the recursion, so repeated keys cost no extra depth.
// direction picks which of the two outer parts is sorted first (0: the lower
// one) and alternates from one level to the next. Every exchange of the keys
// at positions i and j (0-based within keys) calls hook(first + i,
// first + j, context); a null hook is allowed. Counts of 0 and 1 (and
// negative counts) do nothing. Ranges that recurse too deeply are finished by
// a heap sort that reports its exchanges the same way, so the stack stays
// bounded on any input.
void sort_keys_with_hook(int64_t* keys, int64_t count, int64_t first, TeraKeySwapHook hook, void* context,
                         int direction = 0);

// The same with at most depth levels of quicksort before a range is finished
// by the heap sort (depth 0: by the heap sort alone); for tests of that path.
void sort_keys_with_hook_depth(int64_t* keys, int64_t count, int64_t first, TeraKeySwapHook hook,
                               void* context, int direction, int depth);
