// Bit-sliced counters and the bit-vector functions.
//
// Every operation works on whole 64-bit words, so that one word operation
// updates 64 counters. Streaming input is batched by 8: one pass of a 9-input
// carry-save network (the 8 buffered vectors plus plane 0, with planes 1 and
// 2 as inputs of weight 2 and 4) replaces eight ripple additions, and its
// weight-8 carry is propagated lazily (one parked vector per level above 2).
// The column operations count a handful of words per column with the same
// network and keep the count in a local set of words.
#include "tera/edit/proc.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "tera/edit/kernels.h"
#include "tera/edit/kernels_impl.h"
#include "tera/result/result.h"
#include "tera/text/utf8.h"

namespace {

// The source name of the failed-check reports of this file.
constexpr const char* kSource = "tera_proc";

// Local planes of a column count: enough for any int count.
constexpr int kLocalPlanes = 33;

// n words from the kernel allocator, zeroed; null when memory fails.
uint64_t* new_words(int64_t n) {
    if (n < 1) n = 1;
    try {
        void* p = AceMem::operator new(static_cast<size_t>(n) * sizeof(uint64_t));
        std::memset(p, 0, static_cast<size_t>(n) * sizeof(uint64_t));
        return static_cast<uint64_t*>(p);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Two words in one register (the baseline vector unit of every 64-bit target);
// the networks below are written once for both widths.
typedef uint64_t Pair __attribute__((vector_size(16)));

template <class T>
inline void full_add(T a, T b, T c, T& sum, T& carry) {
    const T u = a ^ b;
    sum = u ^ c;
    carry = (a & b) | (u & c);
}

inline Pair load_pair(const uint64_t* p) {
    Pair v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store_pair(uint64_t* p, Pair v) {
    std::memcpy(p, &v, sizeof v);
}

// The carry-save network over K inputs of weight 1 (a[0..K-1]) plus the
// running sum (o weight 1, t weight 2, f weight 4; taken as zero without ADD).
// Writes the new sum into o, t, f and returns the carry of weight 8. Inputs
// beyond K are the constant 0, so the compiler drops their gates. The sum is
// exact: 8 + 1 + 2 + 4 = 15 < 16.
template <int K, bool ADD, class T = uint64_t>
inline T net9(const T* a, T& o, T& t, T& f) {
    const T z = T{} & 0;
    const T a0 = K > 0 ? a[0] : z, a1 = K > 1 ? a[1] : z, a2 = K > 2 ? a[2] : z;
    const T a3 = K > 3 ? a[3] : z, a4 = K > 4 ? a[4] : z, a5 = K > 5 ? a[5] : z;
    const T a6 = K > 6 ? a[6] : z, a7 = K > 7 ? a[7] : z;
    const T q0 = ADD ? o : z, q1 = ADD ? t : z, q2 = ADD ? f : z;
    T s1, c1, s2, c2, s3, c3, s4, c4;
    full_add(a0, a1, a2, s1, c1);
    full_add(a3, a4, a5, s2, c2);
    full_add(a6, a7, q0, s3, c3);
    full_add(s1, s2, s3, s4, c4);
    T t1, d1, t2, d2;
    full_add(c1, c2, c3, t1, d1);
    full_add(c4, q1, t1, t2, d2);
    T f1, e8;
    full_add(d1, d2, q2, f1, e8);
    o = s4;
    t = t2;
    f = f1;
    return e8;
}

// Adds K streamed vectors x[0..K-1] into planes p0..p2 over n words (onto
// their contents with ADD, else overwriting them); the weight-8 carry goes
// to c8 with CARRY and is dropped otherwise.
template <int K, bool ADD, bool CARRY>
void batch_words(uint64_t* p0, uint64_t* p1, uint64_t* p2, uint64_t* c8, const uint64_t* const* x, int n) {
    const uint64_t* in[8];
    for (int j = 0; j < 8; ++j) in[j] = j < K ? x[j] : nullptr;
    int i = 0;
    for (; i + 2 <= n; i += 2) {
        Pair a[8];
        for (int j = 0; j < K; ++j) a[j] = load_pair(in[j] + i);
        const Pair z = Pair{} & 0;
        Pair o = ADD ? load_pair(p0 + i) : z, t = ADD ? load_pair(p1 + i) : z,
             f = ADD ? load_pair(p2 + i) : z;
        const Pair e = net9<K, ADD, Pair>(a, o, t, f);
        store_pair(p0 + i, o);
        store_pair(p1 + i, t);
        store_pair(p2 + i, f);
        if (CARRY) store_pair(c8 + i, e);
    }
    for (; i < n; ++i) {
        uint64_t a[8];
        for (int j = 0; j < K; ++j) a[j] = in[j][i];
        uint64_t o = ADD ? p0[i] : 0, t = ADD ? p1[i] : 0, f = ADD ? p2[i] : 0;
        const uint64_t e = net9<K, ADD>(a, o, t, f);
        p0[i] = o;
        p1[i] = t;
        p2[i] = f;
        if (CARRY) c8[i] = e;
    }
}

// Adds k (1 to 8) buffered vectors onto existing planes; the carry goes to c8.
void add_batch(int k, uint64_t* p0, uint64_t* p1, uint64_t* p2, uint64_t* c8, const uint64_t* const* x,
               int n) {
    switch (k) {
        case 1:
            batch_words<1, true, true>(p0, p1, p2, c8, x, n);
            break;
        case 2:
            batch_words<2, true, true>(p0, p1, p2, c8, x, n);
            break;
        case 3:
            batch_words<3, true, true>(p0, p1, p2, c8, x, n);
            break;
        case 4:
            batch_words<4, true, true>(p0, p1, p2, c8, x, n);
            break;
        case 5:
            batch_words<5, true, true>(p0, p1, p2, c8, x, n);
            break;
        case 6:
            batch_words<6, true, true>(p0, p1, p2, c8, x, n);
            break;
        case 7:
            batch_words<7, true, true>(p0, p1, p2, c8, x, n);
            break;
        case 8:
            batch_words<8, true, true>(p0, p1, p2, c8, x, n);
            break;
        default:
            break;
    }
}

// Writes the counts of k (0 to 8) vectors into fresh planes; with k = 8 the
// weight-8 bit goes to c8 (dropped when c8 is null).
void first_batch(int k, uint64_t* p0, uint64_t* p1, uint64_t* p2, uint64_t* c8, const uint64_t* const* x,
                 int n) {
    switch (k) {
        case 0:
            batch_words<0, false, false>(p0, p1, p2, c8, x, n);
            break;
        case 1:
            batch_words<1, false, false>(p0, p1, p2, c8, x, n);
            break;
        case 2:
            batch_words<2, false, false>(p0, p1, p2, c8, x, n);
            break;
        case 3:
            batch_words<3, false, false>(p0, p1, p2, c8, x, n);
            break;
        case 4:
            batch_words<4, false, false>(p0, p1, p2, c8, x, n);
            break;
        case 5:
            batch_words<5, false, false>(p0, p1, p2, c8, x, n);
            break;
        case 6:
            batch_words<6, false, false>(p0, p1, p2, c8, x, n);
            break;
        case 7:
            batch_words<7, false, false>(p0, p1, p2, c8, x, n);
            break;
        case 8:
            if (c8)
                batch_words<8, false, true>(p0, p1, p2, c8, x, n);
            else
                batch_words<8, false, false>(p0, p1, p2, c8, x, n);
            break;
        default:
            break;
    }
}

// The remainder of a column count: K (0 to 7) more words onto the running sum.
inline uint64_t net_tail(int k, const uint64_t* a, uint64_t& o, uint64_t& t, uint64_t& f) {
    switch (k) {
        case 1:
            return net9<1, true>(a, o, t, f);
        case 2:
            return net9<2, true>(a, o, t, f);
        case 3:
            return net9<3, true>(a, o, t, f);
        case 4:
            return net9<4, true>(a, o, t, f);
        case 5:
            return net9<5, true>(a, o, t, f);
        case 6:
            return net9<6, true>(a, o, t, f);
        case 7:
            return net9<7, true>(a, o, t, f);
        default:
            return 0;
    }
}

// The number of binary digits of n (0 for n <= 0).
inline int bit_length(int64_t n) {
    return n <= 0 ? 0 : 64 - __builtin_clzll(static_cast<uint64_t>(n));
}

// Per bit, the number of the n words in which it is set, as local planes
// acc[0..width-1]; returns width (the digits of n).
int count_words(const uint64_t* w, int n, uint64_t* acc) {
    if (n <= 0 || !w) return 0;
    const int width = std::min(bit_length(n), kLocalPlanes);
    // A fixed block of stores for the usual widths (a loop of variable length
    // becomes a string store whose start-up costs more than the count).
    for (int k = 3; k < 11; ++k) acc[k] = 0;
    for (int k = 11; k < width; ++k) acc[k] = 0;
    uint64_t o = 0, t = 0, f = 0;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t e = net9<8, true>(w + i, o, t, f);
        for (int k = 3; k < width; ++k) {  // fixed length: no data-dependent branch
            const uint64_t c = acc[k] & e;
            acc[k] ^= e;
            e = c;
        }
    }
    if (i < n) {
        uint64_t e = net_tail(n - i, w + i, o, t, f);
        for (int k = 3; k < width; ++k) {
            const uint64_t c = acc[k] & e;
            acc[k] ^= e;
            e = c;
        }
    }
    acc[0] = o;
    if (width > 1) acc[1] = t;
    if (width > 2) acc[2] = f;
    return width;
}

inline bool intersects(const uint64_t* a, const uint64_t* b, int n) {
    for (int i = 0; i < n; ++i)
        if (a[i] & b[i]) return true;
    return false;
}

// Applies op word by word in groups of 6 (loads before stores, so that out
// may be one of the inputs).
template <class Op>
inline void binary_words(uint64_t* out, const uint64_t* a, const uint64_t* b, int n, Op op) {
    int i = 0;
    for (; i + 6 <= n; i += 6) {
        const uint64_t r0 = op(a[i], b[i]), r1 = op(a[i + 1], b[i + 1]), r2 = op(a[i + 2], b[i + 2]);
        const uint64_t r3 = op(a[i + 3], b[i + 3]), r4 = op(a[i + 4], b[i + 4]), r5 = op(a[i + 5], b[i + 5]);
        out[i] = r0;
        out[i + 1] = r1;
        out[i + 2] = r2;
        out[i + 3] = r3;
        out[i + 4] = r4;
        out[i + 5] = r5;
    }
    for (; i < n; ++i) out[i] = op(a[i], b[i]);
}

// Scratch allocation of get_cands that names its failure.
struct ScratchFailure {
    const char* what;
};

// The working arrays of get_cands, kept per thread and reused from call to
// call: a long scan asks for candidates after every word, and allocating the
// tables and split vectors anew each time was a visible share of its time.
// The vectors only grow; a call takes the word vectors in order.
struct CandScratch {
    std::vector<int> numWords;
    std::vector<uint64_t*> bits;
    std::vector<int> nbits;
    std::vector<int> ind;
    std::vector<std::vector<uint64_t>> vectors;
    size_t nextVector = 0;
    bool busy = false;

    // The bytes held: a thread keeps no more than kKeep of them between
    // calls, so that one call over a large table leaves no lasting memory.
    static constexpr size_t kKeep = size_t(4) << 20;
    size_t held() const {
        size_t b = numWords.capacity() * sizeof(int) + bits.capacity() * sizeof(uint64_t*) +
                   nbits.capacity() * sizeof(int) + ind.capacity() * sizeof(int);
        for (const std::vector<uint64_t>& v : vectors) b += v.capacity() * sizeof(uint64_t);
        return b;
    }
    void release_if_large() {
        if (held() <= kKeep) return;
        numWords = {};
        bits = {};
        nbits = {};
        ind = {};
        vectors = {};
    }

    // A table of count entries, all zero.
    template <class T>
    T* zeroed(std::vector<T>& v, int64_t count, const char* what) {
        try {
            v.assign(static_cast<size_t>(std::max<int64_t>(count, 1)), T{});
        } catch (const std::bad_alloc&) {
            throw ScratchFailure{what};
        }
        return v.data();
    }
    int* indices(int64_t count, const char* what) {
        try {
            if (ind.size() < static_cast<size_t>(std::max<int64_t>(count, 1)))
                ind.resize(static_cast<size_t>(std::max<int64_t>(count, 1)));
        } catch (const std::bad_alloc&) {
            throw ScratchFailure{what};
        }
        return ind.data();
    }
    // The next word vector of at least words words (contents undefined).
    uint64_t* vector(int words, const char* what) {
        const size_t want = static_cast<size_t>(std::max(words, 1));
        try {
            if (nextVector == vectors.size()) vectors.emplace_back();
            std::vector<uint64_t>& v = vectors[nextVector];
            if (v.size() < want) v.resize(want);
            ++nextVector;
            return v.data();
        } catch (const std::bad_alloc&) {
            throw ScratchFailure{what};
        }
    }
};

// Marks the thread's scratch in use for one call; a nested call (none is
// expected) gets scratch of its own.
class CandScratchLease {
  public:
    CandScratchLease() {
        thread_local CandScratch shared;
        if (shared.busy) {
            own_ = std::make_unique<CandScratch>();
            s_ = own_.get();
        } else {
            s_ = &shared;
        }
        s_->busy = true;
        s_->nextVector = 0;
    }
    ~CandScratchLease() {
        s_->busy = false;
        s_->release_if_large();
    }
    CandScratchLease(const CandScratchLease&) = delete;
    CandScratchLease& operator=(const CandScratchLease&) = delete;
    CandScratch& operator*() const { return *s_; }

  private:
    std::unique_ptr<CandScratch> own_;
    CandScratch* s_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Bit vectors

void bits_and(uint64_t* out, const uint64_t* a, const uint64_t* b, int n) {
    binary_words(out, a, b, n, [](uint64_t x, uint64_t y) { return x & y; });
}

void bits_andnot(uint64_t* out, const uint64_t* a, const uint64_t* b, int n) {
    binary_words(out, a, b, n, [](uint64_t x, uint64_t y) { return x & ~y; });
}

void bits_or(uint64_t* out, const uint64_t* a, const uint64_t* b, int n) {
    binary_words(out, a, b, n, [](uint64_t x, uint64_t y) { return x | y; });
}

void bits_ornot(uint64_t* out, const uint64_t* a, const uint64_t* b, int n) {
    binary_words(out, a, b, n, [](uint64_t x, uint64_t y) { return x | ~y; });
}

void bits_not(uint64_t* out, const uint64_t* a, int n) {
    binary_words(out, a, a, n, [](uint64_t x, uint64_t) { return ~x; });
}

namespace {

// The bodies of the counting operations, compiled once per path: with the
// processor's popcount instruction where it has one, else portable code.
TERA_KERNEL_INLINE int count_impl(const uint64_t* a, int n) {
    int64_t c0 = 0, c1 = 0, c2 = 0, c3 = 0, c4 = 0, c5 = 0;
    int i = 0;
    for (; i + 6 <= n; i += 6) {
        c0 += __builtin_popcountll(a[i]);
        c1 += __builtin_popcountll(a[i + 1]);
        c2 += __builtin_popcountll(a[i + 2]);
        c3 += __builtin_popcountll(a[i + 3]);
        c4 += __builtin_popcountll(a[i + 4]);
        c5 += __builtin_popcountll(a[i + 5]);
    }
    for (; i < n; ++i) c0 += __builtin_popcountll(a[i]);
    return static_cast<int>(c0 + c1 + c2 + c3 + c4 + c5);
}

TERA_KERNEL_INLINE int split_impl(uint64_t* dst, uint64_t* src, const uint64_t* plane, int n) {
    int64_t c = 0;
    for (int i = 0; i < n; ++i) {
        const uint64_t s = src[i], p = plane[i];
        const uint64_t moved = s & p;
        dst[i] = moved;
        src[i] = s & ~p;
        c += __builtin_popcountll(moved);
    }
    return static_cast<int>(c);
}

TERA_KERNEL_INLINE int copy_complement_impl(uint64_t* copy, uint64_t* complement, const uint64_t* plane,
                                            int n) {
    int64_t c = 0;
    for (int i = 0; i < n; ++i) {
        const uint64_t p = plane[i];
        copy[i] = p;
        complement[i] = ~p;
        c += __builtin_popcountll(p);
    }
    return static_cast<int>(c);
}

#if defined(__x86_64__) && defined(__GNUC__)
__attribute__((target("popcnt"))) int count_popcnt(const uint64_t* a, int n) {
    return count_impl(a, n);
}
__attribute__((target("popcnt"))) int split_popcnt(uint64_t* dst, uint64_t* src, const uint64_t* plane,
                                                   int n) {
    return split_impl(dst, src, plane, n);
}
__attribute__((target("popcnt"))) int copy_complement_popcnt(uint64_t* copy, uint64_t* complement,
                                                             const uint64_t* plane, int n) {
    return copy_complement_impl(copy, complement, plane, n);
}
#define TERA_HAVE_POPCNT_PATH 1
#endif

// True when the popcount instruction is used (the processor has it and the
// portable path is not forced).
inline bool use_popcnt() {
#ifdef TERA_HAVE_POPCNT_PATH
    return tera_kernel_path() != TERA_PATH_PORTABLE;
#else
    return false;
#endif
}

}  // namespace

int bits_count(const uint64_t* a, int n) {
#ifdef TERA_HAVE_POPCNT_PATH
    if (use_popcnt()) return count_popcnt(a, n);
#endif
    return count_impl(a, n);
}

int bits_split(uint64_t* dst, uint64_t* src, const uint64_t* plane, int n) {
#ifdef TERA_HAVE_POPCNT_PATH
    if (use_popcnt()) return split_popcnt(dst, src, plane, n);
#endif
    return split_impl(dst, src, plane, n);
}

int bits_copy_complement(uint64_t* copy, uint64_t* complement, const uint64_t* plane, int n) {
#ifdef TERA_HAVE_POPCNT_PATH
    if (use_popcnt()) return copy_complement_popcnt(copy, complement, plane, n);
#endif
    return copy_complement_impl(copy, complement, plane, n);
}

namespace {
// The lowest set bit of words from to to - 1; -1 when none.
inline int first_in(const uint64_t* a, int from, int to) {
    int i = from;
    for (; i + 6 <= to; i += 6)
        if (a[i] | a[i + 1] | a[i + 2] | a[i + 3] | a[i + 4] | a[i + 5]) break;
    for (; i < to; ++i)
        if (a[i]) return i * 64 + __builtin_ctzll(a[i]);
    return -1;
}
}  // namespace

int bits_first(const uint64_t* a, int n) {
    return first_in(a, 0, n);
}

int bits_first_from(const uint64_t* a, int n) {
    if (n <= 0) return -1;
    const int start = static_cast<int>(tera_random(static_cast<unsigned>(n)));
    int e = first_in(a, start, n);
    if (e < 0) e = first_in(a, 0, start);
    return e;
}

namespace {

inline uint64_t load_one(const uint64_t* p) {
    return *p;
}
inline Pair load_one_pair(const uint64_t* p) {
    return load_pair(p);
}

// The count of words i (one word, or two as a Pair) over n rows: planes 0 to
// 2 from the carry-save network, 8 rows at a time, and H planes above them
// that take its weight-8 carry by ripple.
template <int H, class T, T (*Load)(const uint64_t*)>
inline void count_rows(const uint64_t* const* rows, int n, int i, T (&planes)[H + 3]) {
    const T z = T{} & 0;
    T o = z, t = z, f = z;
    T hi[H > 0 ? H : 1];
    for (int k = 0; k < H; ++k) hi[k] = z;
    int p = 0;
    auto carry = [&](T e) {
        for (int k = 0; k < H; ++k) {
            const T c = hi[k] & e;
            hi[k] ^= e;
            e = c;
        }
    };
    for (; p + 8 <= n; p += 8) {
        T a[8];
        for (int j = 0; j < 8; ++j) a[j] = Load(rows[p + j] + i);
        carry(net9<8, true, T>(a, o, t, f));
    }
    if (p < n) {
        T a[8];
        for (int j = 0; j < 8; ++j) a[j] = p + j < n ? Load(rows[p + j] + i) : z;
        carry(net9<8, true, T>(a, o, t, f));
    }
    planes[0] = o;
    planes[1] = t;
    planes[2] = f;
    for (int k = 0; k < H; ++k) planes[3 + k] = hi[k];
}

// The greatest count among the entries m of a word from its planes (plane k
// word = plane_word(k)); those entries into *cand when cand is given.
template <int H, class F>
inline int word_max(uint64_t m, F plane_word, uint64_t* cand) {
    int v = 0;
    for (int k = H + 2; k >= 0; --k) {  // without branches: the digits are data
        const uint64_t x = m & plane_word(k);
        const int set = x != 0;
        m = set ? x : m;
        v |= set << k;
    }
    if (cand) *cand = m;
    return v;
}

template <int H>
int rows_max(const uint64_t* const* rows, int n, const uint64_t* mask, int words, uint64_t* cand,
             unsigned char* top) {
    int most = 0;
    int i = 0;
    for (; i + 2 <= words; i += 2) {
        Pair planes[H + 3];
        count_rows<H, Pair, load_one_pair>(rows, n, i, planes);
        for (int lane = 0; lane < 2; ++lane) {
            const int v = word_max<H>(
                mask[i + lane], [&](int k) { return planes[k][lane]; }, cand ? &cand[i + lane] : nullptr);
            top[i + lane] = static_cast<unsigned char>(v);
            most = std::max(most, v);
        }
    }
    if (i < words) {
        uint64_t planes[H + 3];
        count_rows<H, uint64_t, load_one>(rows, n, i, planes);
        const int v = word_max<H>(
            mask[i], [&](int k) { return planes[k]; }, cand ? &cand[i] : nullptr);
        top[i] = static_cast<unsigned char>(v);
        most = std::max(most, v);
    }
    return most;
}

}  // namespace

int bits_rows_max(const uint64_t* const* rows, int n, const uint64_t* mask, int words, uint64_t* cand,
                  unsigned char* top) {
    if (n < 0 || n > kRowsMaxRows) return -1;
    // Planes above the network's three: the digits of n beyond 3.
    switch (std::max(0, bit_length(n) - 3)) {
        case 0:
            return rows_max<0>(rows, n, mask, words, cand, top);
        case 1:
            return rows_max<1>(rows, n, mask, words, cand, top);
        case 2:
            return rows_max<2>(rows, n, mask, words, cand, top);
        case 3:
            return rows_max<3>(rows, n, mask, words, cand, top);
        case 4:
            return rows_max<4>(rows, n, mask, words, cand, top);
        default:
            return rows_max<5>(rows, n, mask, words, cand, top);
    }
}

int bits_list(const uint64_t* a, int n, int* out, int max) {
    int k = 0;
    for (int i = 0; i < n && k < max; ++i) {
        const int base = i * 64;
        for (uint64_t w = a[i]; w && k < max; w &= w - 1) out[k++] = base + __builtin_ctzll(w);
    }
    return k;
}

int bits_is_zero(const uint64_t* a, int n) {
    int i = 0;
    for (; i + 6 <= n; i += 6)
        if (a[i] | a[i + 1] | a[i + 2] | a[i + 3] | a[i + 4] | a[i + 5]) return 0;
    for (; i < n; ++i)
        if (a[i]) return 0;
    return 1;
}

// ---------------------------------------------------------------------------
// TeraProc: construction

TeraProc::TeraProc()
    : numVectors(0),
      numEntries(0),
      numWords(0),
      allocLen(0),
      levels(0),
      buffered(0),
      poolCount(0),
      countArray(nullptr),
      pending(nullptr),
      pool(nullptr),
      buffer(),
      blockWords() {}

TeraProc::TeraProc(int numLevels, int entries) : TeraProc() {
    if (numLevels < 3) numLevels = 3;
    if (entries < 0) entries = 0;
    countArray = new (std::nothrow) uint64_t*[numLevels]();
    pending = new (std::nothrow) uint64_t*[numLevels]();
    pool = new (std::nothrow) uint64_t*[numLevels]();
    if (!countArray || !pending || !pool) {
        ace_check_failed(kSource, __LINE__, "new uint64_t*[levels]", numLevels, -1);
        release();
        return;
    }
    levels = numLevels;
    numEntries = entries;
    numWords = allocLen = static_cast<int>((static_cast<int64_t>(entries) + 63) / 64);
}

TeraProc::~TeraProc() {
    release();
}

int TeraProc::init_block(int numLevels) {
    release();
    if (numLevels < 3) numLevels = 3;
    countArray = new (std::nothrow) uint64_t*[numLevels]();
    if (!countArray) return ace_check_failed(kSource, __LINE__, "new uint64_t*[levels]", numLevels, -1);
    levels = numLevels;
    numEntries = 64;
    numWords = allocLen = 1;
    for (int k = 0; k < levels; ++k) {
        if (k < 16) {
            blockWords[k] = 0;
            countArray[k] = &blockWords[k];
        } else {
            countArray[k] = new_words(1);
            if (!countArray[k]) {
                release();
                return ace_check_failed(kSource, __LINE__, "ace_new(countArray[i], allocLen)", k, -1);
            }
        }
    }
    return 0;
}

void TeraProc::free_vector(uint64_t* v) {
    if (!v) return;
    if (v >= blockWords && v < blockWords + 16) return;
    AceMem::operator delete(v);
}

void TeraProc::release() {
    for (int k = 0; k < levels; ++k) {
        if (countArray) free_vector(countArray[k]);
        if (pending) free_vector(pending[k]);
    }
    if (pool)
        for (int k = 0; k < poolCount; ++k) free_vector(pool[k]);
    delete[] countArray;
    delete[] pending;
    delete[] pool;
    countArray = pending = pool = nullptr;
    numVectors = numEntries = numWords = allocLen = levels = buffered = poolCount = 0;
    for (const uint64_t*& b : buffer) b = nullptr;
}

uint64_t* TeraProc::next_counter() {
    if (pool && poolCount > 0) return pool[--poolCount];
    return new_words(allocLen);
}

void TeraProc::give_back(uint64_t* v) {
    if (!v) return;
    if (pool && poolCount < levels)
        pool[poolCount++] = v;
    else
        free_vector(v);
}

int TeraProc::fill(int value) {
    if (!countArray) return -1;
    for (int k = 0; k < levels; ++k) {
        if (countArray[k]) continue;
        countArray[k] = next_counter();
        if (!countArray[k]) return ace_check_failed(kSource, __LINE__, "countArray[i]=next_counter()", k, -1);
    }
    if (value < 0) return 0;
    // The counters become value exactly: waiting input and parked carries go.
    buffered = 0;
    numVectors = 0;
    if (pending)
        for (int k = 0; k < levels; ++k) {
            give_back(pending[k]);
            pending[k] = nullptr;
        }
    for (int k = 0; k < levels; ++k) {
        const uint64_t word = (k < 31 && ((value >> k) & 1)) ? ~uint64_t(0) : 0;
        uint64_t* p = countArray[k];
        for (int i = 0; i < numWords; ++i) p[i] = word;
    }
    return 0;
}

int TeraProc::reset(int value) {
    numWords = allocLen;
    return fill(value);
}

int TeraProc::set_num_entries(int n) {
    if (n < 0) n = 0;
    const int words = static_cast<int>((static_cast<int64_t>(n) + 63) / 64);
    if (words < numWords) numWords = words;
    return numWords;
}

// ---------------------------------------------------------------------------
// TeraProc: streaming

int TeraProc::ensure_low_planes() {
    if (countArray[0] && countArray[1] && countArray[2]) return 0;
    for (int k = 0; k < 3; ++k) {
        if (countArray[k]) continue;
        countArray[k] = new_words(allocLen);
        if (!countArray[k]) {
            for (int j = 0; j < 3; ++j) {
                free_vector(countArray[j]);
                countArray[j] = nullptr;
            }
            return ace_check_failed(kSource, __LINE__, "ace_new(countArray[i], allocLen)", k, -1);
        }
    }
    return 0;
}

void TeraProc::carry_lazy(uint64_t* c) {
    const int n = numWords;
    for (int k = 3; k < levels; ++k) {
        if (!countArray[k]) {
            countArray[k] = c;
            return;
        }
        if (!pending[k]) {
            pending[k] = c;
            return;
        }
        uint64_t* p = countArray[k];
        const uint64_t* q = pending[k];
        for (int i = 0; i < n; ++i) full_add(p[i], q[i], c[i], p[i], c[i]);
        give_back(pending[k]);
        pending[k] = nullptr;
    }
    give_back(c);  // above the top plane: holds no bits while the capacity is respected
}

void TeraProc::carry_resolve(uint64_t* c) {
    const int n = numWords;
    for (int k = 3; k < levels; ++k) {
        uint64_t* q = pending[k];
        pending[k] = nullptr;
        if (!countArray[k]) {
            // Planes are created from the bottom up, and a level without a plane
            // has no parked carry; the carry becomes the plane and stops.
            countArray[k] = c ? c : q;
            if (c && q) give_back(q);
            c = nullptr;
            break;
        }
        uint64_t* p = countArray[k];
        if (c && q) {
            for (int i = 0; i < n; ++i) full_add(p[i], q[i], c[i], p[i], c[i]);
            give_back(q);
        } else if (c || q) {
            uint64_t* v = c ? c : q;
            for (int i = 0; i < n; ++i) {
                const uint64_t x = p[i], y = v[i];
                p[i] = x ^ y;
                v[i] = x & y;
            }
            c = v;
        }
    }
    give_back(c);
}

int TeraProc::add_vector(const uint64_t* v) {
    ++numVectors;
    if (!v) return 0;
    if (!countArray) return -1;
    if (buffered < 8) {
        buffer[buffered++] = v;
        return 0;
    }
    if (!countArray[0]) {
        // First batch: the counts of 7 vectors fit planes 0 to 2 directly.
        if (ensure_low_planes() < 0) return -1;
        first_batch(7, countArray[0], countArray[1], countArray[2], nullptr, buffer, numWords);
        buffer[0] = buffer[7];
        buffer[1] = v;
        buffered = 2;
        return 0;
    }
    uint64_t* c = next_counter();
    if (!c) return ace_check_failed(kSource, __LINE__, "procc=next_counter()", 0, -1);
    add_batch(8, countArray[0], countArray[1], countArray[2], c, buffer, numWords);
    carry_lazy(c);
    buffer[0] = v;
    buffered = 1;
    return 0;
}

int TeraProc::flush() {
    if (!countArray) return -1;
    if (!countArray[0]) {
        if (ensure_low_planes() < 0) return -1;
        uint64_t* c8 = nullptr;
        if (buffered == 8 && levels > 3) {
            if (!countArray[3]) {
                countArray[3] = next_counter();
                if (!countArray[3]) return ace_check_failed(kSource, __LINE__, "procc=next_counter()", 0, -1);
            }
            c8 = countArray[3];
        }
        first_batch(buffered, countArray[0], countArray[1], countArray[2], c8, buffer, numWords);
        buffered = 0;
        return 0;
    }
    uint64_t* c = nullptr;
    if (buffered > 0) {
        c = next_counter();
        if (!c) return ace_check_failed(kSource, __LINE__, "procc=next_counter()", 0, -1);
        add_batch(buffered, countArray[0], countArray[1], countArray[2], c, buffer, numWords);
    }
    carry_resolve(c);
    buffered = 0;
    return 0;
}

// ---------------------------------------------------------------------------
// TeraProc: columns

void TeraProc::write_column(int col, uint64_t d0, uint64_t d1, uint64_t d2) {
    const uint64_t low[3] = {d0, d1, d2};
    for (int k = 0; k < levels; ++k)
        if (countArray[k]) countArray[k][col] = k < 3 ? low[k] : 0;
}

void TeraProc::count_column(int col, int n, const uint64_t* words) {
    if (!countArray || col < 0 || col >= numWords) return;
    if (n > 0 && n < 8 && words) {  // the common short count: one fixed network, three planes
        uint64_t o = 0, t = 0, f = 0;
        net_tail(n, words, o, t, f);
        write_column(col, o, t, f);
        return;
    }
    uint64_t acc[kLocalPlanes];
    const int width = count_words(words, n, acc);
    for (int k = 0; k < levels; ++k)
        if (countArray[k]) countArray[k][col] = k < width ? acc[k] : 0;
}

void TeraProc::count_column_diff(int col, int n, const uint64_t* plus, const uint64_t* minus, int start) {
    if (!countArray || col < 0 || col >= numWords) return;
    if (start == 0 && n > 0 && n < 8 && plus && minus) {
        // Fewer than 8 pairs from 0: both counts fit three digits, and so does
        // their difference where it is not negative.
        uint64_t p0 = 0, p1 = 0, p2 = 0, m0 = 0, m1 = 0, m2 = 0;
        net_tail(n, plus, p0, p1, p2);
        net_tail(n, minus, m0, m1, m2);
        const uint64_t u0 = p0 ^ m0, b0 = ~p0 & m0;
        const uint64_t u1 = p1 ^ m1, b1 = (~p1 & m1) | (~u1 & b0);
        const uint64_t u2 = p2 ^ m2, b2 = (~p2 & m2) | (~u2 & b1);
        const uint64_t keep = ~b2;
        write_column(col, u0 & keep, (u1 ^ b0) & keep, (u2 ^ b1) & keep);
        return;
    }
    uint64_t s[kLocalPlanes + 1], p[kLocalPlanes], m[kLocalPlanes];
    int ws = 0;
    if (start > 0) {
        ws = bit_length(start);
        for (int k = 0; k < ws; ++k) s[k] = ((start >> k) & 1) ? ~uint64_t(0) : 0;
    } else if (start < 0) {
        ws = std::min(levels, kLocalPlanes - 1);
        for (int k = 0; k < ws; ++k) s[k] = countArray[k] ? countArray[k][col] : 0;
        while (ws > 0 && s[ws - 1] == 0) --ws;
    }
    const int wp = count_words(plus, n, p);
    const int wm = count_words(minus, n, m);
    // t = s + p, over one more digit than the wider operand.
    const int wt = std::min(std::max(ws, wp) + 1, kLocalPlanes + 1);
    uint64_t carry = 0;
    for (int k = 0; k < wt; ++k) {
        const uint64_t a = k < ws ? s[k] : 0, b = k < wp ? p[k] : 0;
        const uint64_t u = a ^ b;
        s[k] = u ^ carry;
        carry = (a & b) | (u & carry);
    }
    // d = t - m; a borrow out of the top digit marks a negative difference.
    const int wd = std::max(wt, wm);
    uint64_t borrow = 0;
    for (int k = 0; k < wd; ++k) {
        const uint64_t a = k < wt ? s[k] : 0, b = k < wm ? m[k] : 0;
        const uint64_t u = a ^ b;
        s[k] = u ^ borrow;
        borrow = (~a & b) | (~u & borrow);
    }
    const uint64_t keep = ~borrow;
    for (int k = 0; k < levels; ++k)
        if (countArray[k]) countArray[k][col] = k < wd ? (s[k] & keep) : 0;
}

void TeraProc::set_columns(int col, int count, const uint64_t* planes, int width) {
    if (!countArray || !planes || count <= 0) return;
    for (int j = 0; j < count; ++j) {
        const int c = col + j;
        if (c < 0 || c >= numWords) continue;
        for (int k = 0; k < levels; ++k)
            if (countArray[k]) countArray[k][c] = k < width ? planes[(size_t)k * count + j] : 0;
    }
}

int TeraProc::add_column(int col, const TeraProc& other, int c) {
    if (!countArray || col < 0 || col >= numWords || col >= other.allocLen) return 0;
    if (c < 0) c = 0;
    uint64_t carry = 0;
    for (int k = 0; k < levels; ++k) {
        const uint64_t p =
            (k < other.levels && other.countArray && other.countArray[k]) ? other.countArray[k][col] : 0;
        uint64_t sum;
        if (k < 31 && ((c >> k) & 1)) {
            sum = p ^ ~carry;
            carry = p | carry;
        } else {
            sum = p ^ carry;
            carry = p & carry;
        }
        if (countArray[k]) countArray[k][col] = sum;
    }
    uint64_t overflow = carry;
    if (levels < 31 && (c >> levels) != 0) overflow = ~uint64_t(0);
    for (int k = levels; k < other.levels; ++k)
        if (other.countArray && other.countArray[k]) overflow |= other.countArray[k][col];
    return overflow != 0;
}

// ---------------------------------------------------------------------------
// TeraProc: reading

int TeraProc::select_at_least(uint64_t* mask, int value, int firstWord, int count) const {
    if (!mask || count <= 0) return mask ? 0 : -1;
    if (levels < 31 && value > (1 << levels) - 1) return -1;
    if (firstWord < 0) return -1;
    // Words beyond those in use hold no entry.
    const int inUse = std::max(0, std::min(count, numWords - firstWord));
    for (int i = inUse; i < count; ++i) mask[i] = 0;
    if (value <= 0) {
        for (int i = 0; i < inUse; ++i) mask[i] = ~uint64_t(0);
        return 0;
    }
    for (int i = 0; i < inUse; ++i) mask[i] = ~uint64_t(0);
    for (int k = 0; k < levels; ++k) {
        const uint64_t* p = countArray ? countArray[k] : nullptr;
        const bool set = k < 31 && ((value >> k) & 1);
        if (!p) {
            if (set) {
                for (int i = 0; i < inUse; ++i) mask[i] = 0;
                return 0;
            }
            continue;
        }
        if (set)
            bits_and(mask, mask, p + firstWord, inUse);
        else
            bits_or(mask, mask, p + firstWord, inUse);
    }
    return 0;
}

int TeraProc::select_at_least_block(uint64_t* out, int value) const {
    if (!out) return -1;
    return select_at_least(out, value, 0, 1);
}

int TeraProc::top_level() const {
    if (!countArray) return 0;
    for (int k = levels - 1; k >= 1; --k)
        if (countArray[k] && !bits_is_zero(countArray[k], numWords)) return k;
    return 0;
}

int TeraProc::find_max(int* value, const uint64_t* mask, int random) const {
    if (!countArray || numWords <= 0) return -1;
    int h = top_level();
    uint64_t local[64];
    AceAttach at;
    uint64_t* cand = local;
    if (numWords > 64) {
        try {
            cand = static_cast<uint64_t*>(at.malloc(static_cast<int64_t>(numWords) * 8));
        } catch (const std::bad_alloc&) {
            return ace_check_failed(kSource, __LINE__, "at.malloc(cand, wordLen)", numWords, -1);
        }
    }
    if (mask) {
        int k = h;
        for (; k >= 0; --k)
            if (countArray[k] && intersects(countArray[k], mask, numWords)) break;
        if (k < 0) return -1;
        bits_and(cand, mask, countArray[k], numWords);
        h = k;
    } else {
        if (!countArray[h]) return -1;
        std::memcpy(cand, countArray[h], static_cast<size_t>(numWords) * 8);
    }
    int v = 1 << h;
    for (int k = h - 1; k >= 0; --k) {
        const uint64_t* p = countArray[k];
        if (p && intersects(cand, p, numWords)) {
            bits_and(cand, cand, p, numWords);
            v += 1 << k;
        }
    }
    const int e = random ? bits_first_from(cand, numWords) : bits_first(cand, numWords);
    if (e < 0) return -1;
    if (value) *value = v;
    return e;
}

int TeraProc::value(int entry) const {
    if (!countArray || entry < 0 || entry / 64 >= allocLen) return 0;
    int v = 0;
    for (int k = 0; k < levels && k < 31; ++k)
        if (countArray[k] && ((countArray[k][entry / 64] >> (entry % 64)) & 1)) v += 1 << k;
    return v;
}

// ---------------------------------------------------------------------------
// get_cands

int TeraProc::get_cands(int offset, int max_len, const int* len_sum, int query_len, TeraModelFunc f,
                        int biseq, TeraResult* result, int group) {
    if (!f) return ace_check_failed(kSource, __LINE__, "modelFunc", 0, -1);
    if (!result) return ace_check_failed(kSource, __LINE__, "result", 0, -1);
    if (!countArray || numWords <= 0) return 0;
    const bool lengthFree = !TeraEval::not_query_model(f);
    if (!lengthFree && !len_sum) return ace_check_failed(kSource, __LINE__, "len_sum", 0, -1);

    const int q = biseq ? 2 * query_len : query_len;
    const int W = numWords;
    const int high = top_level();
    if (high > 24) return ace_check_failed(kSource, __LINE__, "at.calloc(num_words, opt)", high, -1);
    const int numValues = 1 << (high + 1);
    const int top = numValues - 1;
    const int topBit = 1 << high;

    CandScratchLease lease;
    CandScratch& sc = *lease;
    try {
        int* num_words = sc.zeroed(sc.numWords, numValues, "at.calloc(num_words, opt)");
        uint64_t** bits = sc.zeroed(sc.bits, numValues, "at.calloc(bits, opt)");
        int* nbits = sc.zeroed(sc.nbits, numValues, "at.calloc(nbits, opt)");
        bits[0] = sc.vector(W, "at.malloc(bits[0], wordLen)");
        bits[topBit] = sc.vector(W, "at.malloc(bits[VBIT_I(high)], wordLen)");
        if (countArray[high]) {
            nbits[topBit] = bits_copy_complement(bits[topBit], bits[0], countArray[high], W);
        } else {
            std::memset(bits[topBit], 0, static_cast<size_t>(W) * 8);
            std::memset(bits[0], 0xff, static_cast<size_t>(W) * 8);
            nbits[topBit] = 0;
        }
        nbits[0] = static_cast<int>(std::min<int64_t>(static_cast<int64_t>(W) * 64, INT_MAX));
        num_words[0] = num_words[topBit] = W;

        // The entries whose counter is exactly v, over the first `words` words:
        // split from the vector of v without its lowest set bit.
        auto extract = [&](auto&& self, int v, int words) -> void {
            if (bits[v]) return;
            const int b = v & (v - 1);
            self(self, b, words);
            if (nbits[b] != 0) {
                const int t = __builtin_ctz(static_cast<unsigned>(v));
                uint64_t* dst = sc.vector(words, "at->malloc(bits[level], len)");
                int moved = 0;
                if (countArray[t])
                    moved = bits_split(dst, bits[b], countArray[t], words);
                else
                    std::memset(dst, 0, static_cast<size_t>(std::max(words, 1)) * 8);
                bits[v] = dst;
                nbits[v] = moved;
                nbits[b] -= moved;
            } else {
                bits[v] = bits[b];
                nbits[v] = 0;
            }
        };

        // Offers one value's entries (ind[0..count-1], ascending) in the given
        // direction; returns after the first refusal.
        auto offer_list = [&](const int* ind, int count, bool descending, int fixedQuality, int v) {
            int accepted = 0;
            int lastQuality = 0;
            int l = 0;
            int quality = fixedQuality;
            if (!lengthFree) {
                l = std::min(biseq ? (v + 1) / 2 : v, max_len);
                if (l < 0) l = 0;
                quality = f(q, v, biseq ? 2 * l : l);
            }
            for (int j = 0; j < count; ++j) {
                const int e = offset + ind[descending ? count - 1 - j : j];
                if (!lengthFree) {
                    bool moved = false;
                    while (l < max_len && len_sum[l] <= e) {
                        ++l;
                        moved = true;
                    }
                    if (len_sum[l] <= e) break;  // beyond the longest length: cannot be rated
                    if (moved) quality = f(q, v, biseq ? 2 * l : l);
                }
                if (quality < 0 || !result->accept_quality(quality)) break;
                if (!group) result->add_id(quality, e);
                ++accepted;
                lastQuality = quality;
            }
            if (group && accepted > 0) {
                unsigned* ids = static_cast<unsigned*>(
                    result->arena.malloc(static_cast<int64_t>(accepted) * sizeof(unsigned)));
                for (int j = 0; j < accepted; ++j)
                    ids[j] = static_cast<unsigned>(offset + ind[descending ? count - 1 - j : j]);
                TeraCand* c = new TeraCand();
                TeraCand::init_list(c, accepted, ids, nullptr);
                result->add(lastQuality, c);
            }
        };

        if (lengthFree) {
            int64_t sum = 0;
            int stop = 0;
            for (int v = top; v >= 0; --v) {
                extract(extract, v, W);
                stop = v;
                if (v == 0) break;
                sum += nbits[v];
                if (sum >= result->num_cands_wanted) break;
                if (f(q, v, 0) < result->min_value) break;
            }
            int longest = 0;
            for (int v = top; v >= std::max(stop, 1); --v) longest = std::max(longest, nbits[v]);
            int* ind = sc.indices(longest, "at.malloc(ind,max_level)");
            for (int v = top; v >= std::max(stop, 1); --v) {
                if (nbits[v] <= 0) continue;
                const int count = bits_list(bits[v], W, ind, longest);
                offer_list(ind, count, true, f(q, v, 0), v);
            }
        } else {
            int n = max_len;
            int last = top + 1;
            for (int v = top; v >= 1; --v) {
                while (n >= 1 && f(q, v, biseq ? 2 * n : n) < result->min_value) --n;
                if (n < 1 || len_sum[n] < offset) break;
                const int64_t span = (static_cast<int64_t>(len_sum[n]) - offset + 63) / 64;
                num_words[v] = static_cast<int>(std::min<int64_t>(W, span));
                extract(extract, v, num_words[v]);
                last = v;
            }
            int longest = 0;
            for (int v = top; v >= last; --v) longest = std::max(longest, nbits[v]);
            int* ind = sc.indices(longest, "at.malloc(ind, max_level)");
            for (int v = top; v >= last; --v) {
                if (nbits[v] <= 0 || num_words[v] <= 0) continue;
                const int count = bits_list(bits[v], num_words[v], ind, longest);
                offer_list(ind, count, false, 0, v);
            }
        }
    } catch (const ScratchFailure& failure) {
        return ace_check_failed(kSource, __LINE__, failure.what, 0, -1);
    }
    return 0;
}
