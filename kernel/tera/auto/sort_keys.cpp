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
        // Three-way partition: [lo, lt) below, [lt, i) equal, (gt, hi) above.
        int64_t lt = lo, i = lo, gt = hi - 1;
        while (i <= gt) {
            if (keys_[i] < pivot) {
                exchange(lt++, i++);
            } else if (keys_[i] > pivot) {
                exchange(i, gt--);
            } else {
                i++;
            }
        }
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
