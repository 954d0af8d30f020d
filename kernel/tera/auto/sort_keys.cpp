// The hooked quicksort of 64-bit keys.
#include "tera/auto/sort_keys.h"

namespace {

// Ranges of at most this many keys are finished by insertion.
constexpr int64_t kSmallRange = 12;

class HookedSort {
  public:
    HookedSort(int64_t* keys, int64_t first, TeraKeySwapHook hook, void* context)
        : keys_(keys), first_(first), hook_(hook), context_(context) {}

    // Sorts keys [lo, hi) with depth levels of quicksort left.
    void sort(int64_t lo, int64_t hi, int depth, int direction) {
        if (hi - lo <= 1) return;
        if (depth <= 0) return heap(lo, hi);
        if (hi - lo <= kSmallRange) return insertion(lo, hi);
        const int64_t pivot = median(keys_[lo], keys_[lo + (hi - lo) / 2], keys_[hi - 1]);
        // Three-way partition that leaves keys already on their side in
        // place: keys equal to the pivot are parked at both ends ([lo, a) and
        // (d, hi)) while b and c close in, then moved into the middle.
        int64_t a = lo, b = lo, c = hi - 1, d = hi - 1;
        for (;;) {
            for (; b <= c && keys_[b] <= pivot; b++)
                if (keys_[b] == pivot) exchange(a++, b);
            for (; c >= b && keys_[c] >= pivot; c--)
                if (keys_[c] == pivot) exchange(c, d--);
            if (b > c) break;
            exchange(b++, c--);
        }
        const int64_t below = b - a, above = d - c;
        for (int64_t n = a - lo < below ? a - lo : below, i = 0; i < n; i++) exchange(lo + i, b - n + i);
        for (int64_t n = d - c < hi - 1 - d ? d - c : hi - 1 - d, i = 0; i < n; i++)
            exchange(b + i, hi - n + i);
        const int64_t lt = lo + below, gt = hi - 1 - above;
        if (direction == 0) {
            sort(lo, lt, depth - 1, 1);
            sort(gt + 1, hi, depth - 1, 1);
        } else {
            sort(gt + 1, hi, depth - 1, 0);
            sort(lo, lt, depth - 1, 0);
        }
    }

  private:
    static int64_t median(int64_t a, int64_t b, int64_t c) {
        if (a < b) return b < c ? b : (a < c ? c : a);
        return a < c ? a : (b < c ? c : b);
    }

    void exchange(int64_t a, int64_t b) {
        if (a == b) return;
        const int64_t t = keys_[a];
        keys_[a] = keys_[b];
        keys_[b] = t;
        if (hook_) hook_(first_ + a, first_ + b, context_);
    }

    void insertion(int64_t lo, int64_t hi) {
        for (int64_t i = lo + 1; i < hi; i++)
            for (int64_t j = i; j > lo && keys_[j] < keys_[j - 1]; j--) exchange(j, j - 1);
    }

    // Heap sort of [lo, hi): a max-heap, then the largest key moved behind.
    void heap(int64_t lo, int64_t hi) {
        const int64_t n = hi - lo;
        for (int64_t k = n / 2; k-- > 0;) sift(lo, k, n);
        for (int64_t end = n - 1; end > 0; end--) {
            exchange(lo, lo + end);
            sift(lo, 0, end);
        }
    }

    void sift(int64_t lo, int64_t k, int64_t n) {
        for (;;) {
            int64_t child = 2 * k + 1;
            if (child >= n) return;
            if (child + 1 < n && keys_[lo + child + 1] > keys_[lo + child]) child++;
            if (keys_[lo + child] <= keys_[lo + k]) return;
            exchange(lo + k, lo + child);
            k = child;
        }
    }

    int64_t* keys_;
    int64_t first_;
    TeraKeySwapHook hook_;
    void* context_;
};

}  // namespace

void sort_keys_with_hook(int64_t* keys, int64_t count, int64_t first, TeraKeySwapHook hook, void* context,
                         int direction) {
    int depth = 0;
    for (int64_t n = count; n > 1; n >>= 1) depth += 2;
    sort_keys_with_hook_depth(keys, count, first, hook, context, direction, depth);
}

void sort_keys_with_hook_depth(int64_t* keys, int64_t count, int64_t first, TeraKeySwapHook hook,
                               void* context, int direction, int depth) {
    if (!keys || count <= 1) return;
    HookedSort(keys, first, hook, context).sort(0, count, depth, direction ? 1 : 0);
}
