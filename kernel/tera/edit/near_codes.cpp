// TeraNearCodes: the deletion neighbourhood of a dictionary's slot strings.
#include "tera/edit/near_codes.h"

#include <algorithm>
#include <cstring>

#include "ace/core/mem.h"
#include "tera/compare/word_impl.h"
#include "tera/edit/edit.h"
#include "tera/list/index.h"
#include "tera/text/map.h"

namespace {

// The hash of a string of n tokens.
uint64_t hash_tokens(const unsigned char* s, int n) {
    uint64_t h = 0x9e3779b97f4a7c15ull ^ static_cast<uint64_t>(n);
    for (int i = 0; i < n; ++i) h = (h ^ s[i]) * 0x100000001b3ull;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

// Hands sink(hash, deleted) the hash of every string that deleting up to k of
// the n tokens of s leaves (s itself with deleted 0), by number of deletions.
// Deleting either of two equal neighbours leaves the same string, so a set
// of deleted positions is taken only when each of them starts its run of
// equal tokens or follows a deleted one; distinct sets may still leave one
// string.
template <class Sink>
void for_each_deletion(const unsigned char* s, int n, int k, Sink&& sink) {
    unsigned char kept[TeraNearCodes::kMaxLength + 1];
    int gone[TeraNearCodes::kMaxDepth];
    auto emit = [&](int depth) {
        int m = 0, g = 0;
        for (int i = 0; i < n; ++i) {
            if (g < depth && gone[g] == i) {
                ++g;
                continue;
            }
            kept[m++] = s[i];
        }
        sink(hash_tokens(kept, m), depth);
    };
    emit(0);
    for (int depth = 1; depth <= k && depth <= n && depth <= TeraNearCodes::kMaxDepth; ++depth) {
        for (int i = 0; i < depth; ++i) gone[i] = i;
        for (;;) {
            bool first = true;
            for (int i = 0; i < depth && first; ++i) {
                const int p = gone[i];
                if (p > 0 && s[p - 1] == s[p] && !(i > 0 && gone[i - 1] == p - 1)) first = false;
            }
            if (first) emit(depth);
            int i = depth - 1;
            while (i >= 0 && gone[i] == n - depth + i) --i;
            if (i < 0) break;
            ++gone[i];
            for (int j = i + 1; j < depth; ++j) gone[j] = gone[j - 1] + 1;
        }
    }
}

// The edit distance of the query (n tokens, its positions per token in peq)
// and t (L tokens): the word comparison's bit-vector recurrence over one
// word, the query's positions in its bits (with transpose, a query position
// also matches a text token when the two positions before it matched
// crosswise).
int distance(const uint64_t* peq, int n, const unsigned char* t, int L, bool transpose) {
    const int last = n - 1;
    uint64_t vp = ~uint64_t(0), vn = 0, previous = 0;
    int score = n;  // the last row, D[n][0] = n
    for (int j = 0; j < L; ++j) {
        uint64_t eq = peq[t[j]];
        if (transpose) {
            const uint64_t crossed = tera_word::transposed(eq, previous);
            previous = eq;
            eq = crossed;
        }
        uint64_t h, l;
        tera_word::leven_step<uint64_t>(eq, vp, vn, ~uint64_t(0), 1, &h, &l);
        score += static_cast<int>(h >> last & 1) - static_cast<int>(l >> last & 1);
    }
    return score;
}

// The pairs a bucket holds on average.
constexpr size_t kPairsPerBucket = 4;

// The working arrays of find, one set per thread (not inlined: a
// thread-local costs a lookup call in a shared library).
struct FindScratch {
    std::vector<uint64_t> hashes;
    std::vector<uint8_t> kept;   // per hash: the tokens its string holds
    std::vector<uint32_t> seen;  // the slots of the pairs that pass
    std::vector<uint32_t> stamps;
    uint32_t stamp = 0;
    uint64_t peq[256] = {};
};

[[gnu::noinline]] FindScratch& find_scratch() {
    static thread_local FindScratch scratch;
    return scratch;
}

}  // namespace

bool TeraNearCodes::build(const TeraEdit& edit) {
    pairs_.clear();
    bucketStart_.clear();
    codes_.clear();
    covered_.clear();
    bucketBits_ = 0;
    if (!edit.stringHandle || !edit.lengthSum || edit.maxLength < 1) return false;
    const unsigned slots = edit.numEntry;
    // At most the sum over the stored lengths of the slots times the
    // deletions of up to depth_of(L) of L tokens (equal strings counted
    // once make it fewer).
    double most = 0;
    for (int L = 1; L < edit.maxLength && L <= kMaxLength; ++L) {
        const double count = double(edit.lengthSum[L]) - double(edit.lengthSum[L - 1]);
        double ways = 1, all = 1;
        for (int k = 1; k <= depth_of(L); ++k) {
            ways = ways * (L - k + 1) / k;
            all += ways;
        }
        most += count * all;
    }
    if (most > double(kMaxPairs)) return false;
    codes_.assign(static_cast<size_t>(slots) * kMaxLength, 0);
    covered_.assign(static_cast<size_t>(edit.maxLength), 1);
    // Three walks over the stored strings: the pairs counted, then per
    // bucket, then placed (within a bucket in no particular order).
    std::vector<uint64_t> own;
    auto walk = [&](auto&& take) {
        AceAttach arena;
        // Slots of length L are lengthSum[L - 1] .. lengthSum[L] - 1.
        for (int L = 1; L < edit.maxLength; ++L) {
            const unsigned first = static_cast<unsigned>(edit.lengthSum[L - 1]);
            const unsigned end = std::min(static_cast<unsigned>(edit.lengthSum[L]), slots);
            for (unsigned s = first; s < end; ++s) {
                if ((s & 4095) == 0) arena.free_all();
                const char* text = edit.stringHandle->get_line(s, &arena);
                if (!text || !*text) continue;  // a spare slot
                const unsigned char* t = reinterpret_cast<const unsigned char*>(text);
                bool plain = L <= kMaxLength && std::strlen(text) == static_cast<size_t>(L);
                for (int i = 0; i < L && plain; ++i) plain = t[i] < TERA_MAP_FIRST_GLOB;
                if (!plain) {
                    covered_[static_cast<size_t>(L)] = 0;
                    continue;
                }
                std::memcpy(&codes_[static_cast<size_t>(s) * kMaxLength], t, static_cast<size_t>(L));
                own.clear();
                for_each_deletion(t, L, depth_of(L), [&](uint64_t h, int) { own.push_back(h); });
                std::sort(own.begin(), own.end());
                own.erase(std::unique(own.begin(), own.end()), own.end());
                for (uint64_t h : own) take(h, s, L);
            }
        }
    };
    size_t total = 0;
    walk([&](uint64_t, unsigned, int) { ++total; });
    if (total >= UINT32_MAX) return false;
    // About kPairsPerBucket pairs a bucket.
    while (bucketBits_ < 31 && (size_t(kPairsPerBucket) << (bucketBits_ + 1)) < total) ++bucketBits_;
    const size_t buckets = size_t(1) << bucketBits_;
    const int shift = 64 - bucketBits_;
    auto bucket = [&](uint64_t h) { return bucketBits_ ? static_cast<size_t>(h >> shift) : size_t(0); };
    // Each bucket's end, then the pairs placed from the ends down, which
    // leaves every bucket's start.
    bucketStart_.assign(buckets + 1, 0);
    walk([&](uint64_t h, unsigned, int) { ++bucketStart_[bucket(h) + 1]; });
    for (size_t b = 0; b < buckets; ++b) bucketStart_[b + 1] += bucketStart_[b];
    pairs_.resize(total);
    walk([&](uint64_t h, unsigned s, int L) {
        pairs_[--bucketStart_[bucket(h) + 1]] =
            Pair{static_cast<uint32_t>(h) << 8 | static_cast<uint32_t>(L), s};
    });
    // bucketStart_[b + 1] is b's start now: shifted down by one.
    for (size_t b = 0; b < buckets; ++b) bucketStart_[b] = bucketStart_[b + 1];
    bucketStart_[buckets] = static_cast<uint32_t>(total);
    return true;
}

void TeraNearCodes::find(const unsigned char* query, int n, int lo, int hi, const int* least,
                         const uint32_t* admit, bool transpose, bool fresh, std::vector<Near>* out) const {
    if (n < 1 || n > kMaxLength || pairs_.empty()) return;
    lo = std::max(lo, 1);
    hi = std::min(hi, kMaxLength);
    int fewest = n;
    for (int L = lo; L <= hi; ++L)
        if (admit[L] && least[L] <= L) fewest = std::min(fewest, least[L]);
    const int k = std::min(n - fewest, kMaxDepth);
    FindScratch& scratch = find_scratch();
    scratch.hashes.clear();
    scratch.kept.clear();
    for_each_deletion(query, n, k, [&](uint64_t h, int deleted) {
        scratch.hashes.push_back(h);
        scratch.kept.push_back(static_cast<uint8_t>(n - deleted));
    });
    const size_t slots = codes_.size() / kMaxLength;
    if (scratch.stamps.size() != slots) {
        scratch.stamps.assign(slots, 0);
        scratch.stamp = 0;
    }
    if (fresh && ++scratch.stamp == 0) {
        std::fill(scratch.stamps.begin(), scratch.stamps.end(), 0);
        scratch.stamp = 1;
    }
    const uint32_t stamp = scratch.stamp;
    uint64_t* peq = scratch.peq;
    for (int i = 0; i < n; ++i) peq[query[i]] |= uint64_t(1) << i;
    const int shift = 64 - bucketBits_;
    auto bucket = [&](uint64_t h) { return bucketBits_ ? static_cast<size_t>(h >> shift) : size_t(0); };
    // The buckets' bounds, then their pairs, fetched for every string before
    // the first is read.
    for (uint64_t h : scratch.hashes) __builtin_prefetch(&bucketStart_[bucket(h)]);
    for (uint64_t h : scratch.hashes) __builtin_prefetch(&pairs_[bucketStart_[bucket(h)]]);
    // The slots whose pairs pass, their stamps and tokens fetched while the
    // buckets are read; then measured.
    std::vector<uint32_t>& seen = scratch.seen;
    seen.clear();
    for (size_t x = 0; x < scratch.hashes.size(); ++x) {
        const uint64_t h = scratch.hashes[x];
        const int kept = scratch.kept[x];
        const size_t b = bucket(h);
        const uint32_t check = static_cast<uint32_t>(h) << 8;
        for (uint32_t i = bucketStart_[b], end = bucketStart_[b + 1]; i < end; ++i) {
            const Pair p = pairs_[i];
            if ((p.check & ~0xffu) != check) continue;
            const int L = static_cast<int>(p.check & 0xff);
            if (L < lo || L > hi || kept < least[L]) continue;
            __builtin_prefetch(&scratch.stamps[p.slot]);
            __builtin_prefetch(&codes_[static_cast<size_t>(p.slot) * kMaxLength]);
            seen.push_back(p.slot);
        }
    }
    for (uint32_t slot : seen) {
        if (scratch.stamps[slot] == stamp) continue;
        scratch.stamps[slot] = stamp;
        const unsigned char* code = &codes_[static_cast<size_t>(slot) * kMaxLength];
        int L = 0;
        while (L < kMaxLength && code[L]) ++L;
        const int d = distance(peq, n, code, L, transpose);
        if (d < 32 && (admit[L] >> d & 1))
            out->push_back(Near{slot, static_cast<uint8_t>(L), static_cast<uint8_t>(d)});
    }
    for (int i = 0; i < n; ++i) peq[query[i]] = 0;
}

size_t TeraNearCodes::bytes() const {
    return pairs_.capacity() * sizeof(Pair) + bucketStart_.capacity() * sizeof(uint32_t) + codes_.capacity() +
           covered_.capacity();
}
