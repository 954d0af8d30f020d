// TeraNearCodes: the deletion neighbourhood of a dictionary's slot strings.
#include "tera/edit/near_codes.h"

#include <algorithm>
#include <cstring>

#include "tera/edit/intrinsics.h"

#include "ace/core/mem.h"
#include "tera/compare/word_impl.h"
#include "tera/edit/edit.h"
#include "tera/edit/kernels.h"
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

// The most lines of one bucket's pairs asked for ahead.
constexpr int kBucketLinesAhead = 8;

// The slots measured in one batch of the vector path.
constexpr int kBatch = 32;

#if defined(__x86_64__) && defined(__GNUC__)
// distance for up to kBatch slots at once (their tokens at codes + 16 slot,
// their lengths in lengths), one slot a 16-bit lane (a query holds at most
// 16 tokens): each step broadcasts every slot's next token over its own
// 16 bytes and compares it with the query's tokens, which gives the slot's
// positions of that token in the query as a 16-bit mask; lanes past their
// slot's length keep their state. The same recurrence as distance, so the
// same distances.
__attribute__((target("avx512f,avx512bw"))) void distances_avx512(const unsigned char* codes,
                                                                  const uint32_t* slots,
                                                                  const uint8_t* lengths, int count,
                                                                  const unsigned char* query, int n,
                                                                  bool transpose, uint8_t* out) {
    static_assert(TeraNearCodes::kMaxLength == 16, "a slot's tokens fill one 16-byte lane");
    alignas(16) unsigned char own[16] = {};
    std::memcpy(own, query, static_cast<size_t>(n));
    const __m512i q = _mm512_broadcast_i32x4(_mm_load_si128(reinterpret_cast<const __m128i*>(own)));
    // Four slots' tokens a register, slot 4 r + i in lane i of rows[r].
    const int numRows = (count + 3) / 4;
    __m512i rows[kBatch / 4];
    auto line = [&](int x) {
        return x < count ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(codes + size_t(slots[x]) * 16))
                         : _mm_setzero_si128();
    };
    for (int r = 0; r < numRows; ++r) {
        __m512i v = _mm512_castsi128_si512(line(4 * r));
        v = _mm512_inserti32x4(v, line(4 * r + 1), 1);
        v = _mm512_inserti32x4(v, line(4 * r + 2), 2);
        v = _mm512_inserti32x4(v, line(4 * r + 3), 3);
        rows[r] = v;
    }
    alignas(32) uint8_t own_lengths[kBatch] = {};
    std::memcpy(own_lengths, lengths, static_cast<size_t>(count));
    const __m512i len =
        _mm512_cvtepu8_epi16(_mm256_load_si256(reinterpret_cast<const __m256i*>(own_lengths)));
    int longest = 0;
    for (int x = 0; x < count; ++x) longest = std::max(longest, int(lengths[x]));
    const __m512i one = _mm512_set1_epi16(1);
    const __m128i last = _mm_cvtsi32_si128(n - 1);
    __m512i vp = _mm512_set1_epi16(-1), vn = _mm512_setzero_si512(), previous = _mm512_setzero_si512();
    __m512i score = _mm512_set1_epi16(static_cast<short>(n));
    for (int j = 0; j < longest; ++j) {
        const __m512i at = _mm512_set1_epi8(static_cast<char>(j));
        __m512i eq = _mm512_setzero_si512();
        for (int r = 0; r < numRows; ++r) {
            const __mmask64 m = _mm512_cmpeq_epi8_mask(_mm512_shuffle_epi8(rows[r], at), q);
            eq = _mm512_mask_set1_epi64(eq, static_cast<__mmask8>(1u << r), static_cast<long long>(m));
        }
        if (transpose) {
            // eq | (eq << 1 & previous)
            const __m512i crossed = _mm512_ternarylogic_epi64(eq, _mm512_slli_epi16(eq, 1), previous, 0xf8);
            previous = eq;
            eq = crossed;
        }
        const __mmask32 active = _mm512_cmpgt_epu16_mask(len, _mm512_set1_epi16(static_cast<short>(j)));
        const __m512i x = _mm512_or_si512(eq, vn);
        const __m512i d0 =
            _mm512_or_si512(_mm512_xor_si512(_mm512_add_epi16(_mm512_and_si512(eq, vp), vp), vp), x);
        // h = vn | ~(d0 | vp), l = vp & d0
        const __m512i h = _mm512_ternarylogic_epi64(vn, d0, vp, 0xf1);
        const __m512i l = _mm512_and_si512(vp, d0);
        const __m512i hps = _mm512_or_si512(_mm512_slli_epi16(h, 1), one);
        const __m512i hns = _mm512_slli_epi16(l, 1);
        // vp = hns | ~(x | hps), vn = hps & x
        vp = _mm512_mask_mov_epi16(vp, active, _mm512_ternarylogic_epi64(hns, x, hps, 0xf1));
        vn = _mm512_mask_mov_epi16(vn, active, _mm512_and_si512(hps, x));
        const __m512i up = _mm512_and_si512(_mm512_srl_epi16(h, last), one);
        const __m512i down = _mm512_and_si512(_mm512_srl_epi16(l, last), one);
        score = _mm512_mask_sub_epi16(score, active, _mm512_add_epi16(score, up), down);
    }
    alignas(32) uint8_t all[kBatch];
    _mm256_store_si256(reinterpret_cast<__m256i*>(all), _mm512_cvtepi16_epi8(score));
    std::memcpy(out, all, static_cast<size_t>(count));
}
#endif

// The working arrays of find, one set per thread (not inlined: a
// thread-local costs a lookup call in a shared library).
struct FindScratch {
    std::vector<uint64_t> hashes;
    std::vector<uint8_t> kept;  // per hash: the tokens its string holds
    // The slots of the pairs that pass, with their lengths: those to measure
    // now (seen) and those kept for find_rest (rest).
    std::vector<uint32_t> seen, rest;
    std::vector<uint8_t> seenLengths, restLengths;
    // The slots found since the last fresh search: an open-addressed set
    // (slot + 1, 0 for none), small enough to stay in the first-level cache
    // where an array over every slot would cost a line fetched per slot.
    std::vector<uint32_t> found;
    size_t numFound = 0;
    int foundBits = 0;
    // The structure whose search these are.
    const TeraNearCodes* owner = nullptr;
    // The structure, query and depth of the last ask, whose hashes these are
    // (null when a search took them).
    const TeraNearCodes* asked = nullptr;
    unsigned char askedQuery[TeraNearCodes::kMaxLength] = {};
    int askedN = 0, askedDepth = 0;
    // The query of the last search, for find_rest.
    unsigned char query[TeraNearCodes::kMaxLength] = {};
    int n = 0;
    bool transpose = false;
    uint32_t admit[TeraNearCodes::kMaxLength + 1] = {};
    uint64_t peq[256] = {};
};

// Empties the set of slots found.
void clear_found(FindScratch* scratch) {
    constexpr int kFirstBits = 10;
    if (scratch->foundBits != kFirstBits) {
        scratch->found.assign(size_t(1) << kFirstBits, 0);
        scratch->foundBits = kFirstBits;
    } else if (scratch->numFound > 0) {
        std::fill(scratch->found.begin(), scratch->found.end(), 0);
    }
    scratch->numFound = 0;
}

void grow_found(FindScratch* scratch);

// Adds slot to the set of slots found: true when it was not in it.
inline bool add_found(FindScratch* scratch, uint32_t slot) {
    if (2 * (scratch->numFound + 1) > scratch->found.size()) grow_found(scratch);
    const size_t mask = scratch->found.size() - 1;
    const uint32_t key = slot + 1;
    for (size_t i = (uint32_t(key * 0x9e3779b1u) >> (32 - scratch->foundBits)) & mask;; i = (i + 1) & mask) {
        const uint32_t at = scratch->found[i];
        if (at == key) return false;
        if (at == 0) {
            scratch->found[i] = key;
            ++scratch->numFound;
            return true;
        }
    }
}

// The set of slots found at twice its size.
[[gnu::noinline]] void grow_found(FindScratch* scratch) {
    std::vector<uint32_t> old;
    old.swap(scratch->found);
    scratch->found.assign(old.size() * 2, 0);
    ++scratch->foundBits;
    scratch->numFound = 0;
    for (uint32_t key : old)
        if (key) add_found(scratch, key - 1);
}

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
    // Each bucket's end, then the pairs placed from the ends down, which
    // leaves every bucket's start.
    bucketStart_.assign(buckets + 1, 0);
    walk([&](uint64_t h, unsigned, int) { ++bucketStart_[bucket_of(h) + 1]; });
    for (size_t b = 0; b < buckets; ++b) bucketStart_[b + 1] += bucketStart_[b];
    pairs_.resize(total);
    walk([&](uint64_t h, unsigned s, int L) {
        pairs_[--bucketStart_[bucket_of(h) + 1]] =
            Pair{static_cast<uint32_t>(h) << 8 | static_cast<uint32_t>(L), s};
    });
    // bucketStart_[b + 1] is b's start now: shifted down by one.
    for (size_t b = 0; b < buckets; ++b) bucketStart_[b] = bucketStart_[b + 1];
    bucketStart_[buckets] = static_cast<uint32_t>(total);
    return true;
}

void TeraNearCodes::find(const unsigned char* query, int n, int lo, int hi, const int* least,
                         const uint32_t* admit, bool transpose, bool fresh, std::vector<Near>* out) const {
    search(query, n, lo, hi, least, nullptr, admit, transpose, fresh, out);
}

void TeraNearCodes::find_first(const unsigned char* query, int n, int lo, int hi, const int* first,
                               const int* least, const uint32_t* admit, bool transpose,
                               std::vector<Near>* out) const {
    search(query, n, lo, hi, least, first, admit, transpose, true, out);
}

void TeraNearCodes::find_rest(std::vector<Near>* out) const {
    FindScratch& scratch = find_scratch();
    if (scratch.n < 1 || scratch.owner != this) return;
    measure(scratch.rest.data(), scratch.restLengths.data(), scratch.rest.size(), out);
    scratch.rest.clear();
    scratch.restLengths.clear();
}

namespace {

// The deletions of the query a search looks up: down to the fewest tokens a
// length in lo .. hi needs, at most kMaxDepth.
int query_depth(int n, int lo, int hi, const int* least, const uint32_t* admit) {
    int fewest = n;
    for (int L = std::max(lo, 1); L <= std::min(hi, TeraNearCodes::kMaxLength); ++L)
        if (admit[L] && least[L] <= L) fewest = std::min(fewest, least[L]);
    return std::min(n - fewest, TeraNearCodes::kMaxDepth);
}

// The hashes of the query's strings of up to k deletions, with the tokens
// each holds, into scratch.
void hash_query(FindScratch* scratch, const unsigned char* query, int n, int k) {
    scratch->hashes.clear();
    scratch->kept.clear();
    for_each_deletion(query, n, k, [&](uint64_t h, int deleted) {
        scratch->hashes.push_back(h);
        scratch->kept.push_back(static_cast<uint8_t>(n - deleted));
    });
}

}  // namespace

void TeraNearCodes::ask(const unsigned char* query, int n, int lo, int hi, const int* least,
                        const uint32_t* admit) const {
    FindScratch& scratch = find_scratch();
    scratch.asked = nullptr;
    if (n < 1 || n > kMaxLength || pairs_.empty()) return;
    const int k = query_depth(n, lo, hi, least, admit);
    hash_query(&scratch, query, n, k);
    for (uint64_t h : scratch.hashes) __builtin_prefetch(&bucketStart_[bucket_of(h)]);
    scratch.asked = this;
    scratch.askedN = n;
    scratch.askedDepth = k;
    std::memcpy(scratch.askedQuery, query, static_cast<size_t>(n));
}

void TeraNearCodes::search(const unsigned char* query, int n, int lo, int hi, const int* least,
                           const int* first, const uint32_t* admit, bool transpose, bool fresh,
                           std::vector<Near>* out) const {
    FindScratch& scratch = find_scratch();
    scratch.rest.clear();
    scratch.restLengths.clear();
    scratch.n = 0;
    const bool asked = scratch.asked == this;
    scratch.asked = nullptr;
    if (n < 1 || n > kMaxLength || pairs_.empty()) return;
    const int k = query_depth(n, lo, hi, least, admit);
    lo = std::max(lo, 1);
    hi = std::min(hi, kMaxLength);
    // The strings' hashes of an ask for this search are taken as they are,
    // their index lines on their way.
    const bool ready = asked && scratch.askedN == n && scratch.askedDepth == k &&
                       std::memcmp(scratch.askedQuery, query, static_cast<size_t>(n)) == 0;
    if (!ready) {
        hash_query(&scratch, query, n, k);
        for (uint64_t h : scratch.hashes) __builtin_prefetch(&bucketStart_[bucket_of(h)]);
    }
    if (fresh || scratch.owner != this) clear_found(&scratch);
    scratch.owner = this;
    std::memcpy(scratch.query, query, static_cast<size_t>(n));
    scratch.n = n;
    scratch.transpose = transpose;
    for (int L = 0; L <= kMaxLength; ++L) scratch.admit[L] = L >= lo && L <= hi ? admit[L] : 0;
    // The buckets' bounds (asked for above), then their pairs, fetched for
    // every string before the first is read: a string that many slots leave
    // (a short one) fills several lines, up to kBucketLinesAhead of which are
    // asked for at once.
    for (uint64_t h : scratch.hashes) {
        const size_t b = bucket_of(h);
        const char* from = reinterpret_cast<const char*>(pairs_.data() + bucketStart_[b]);
        const char* to = reinterpret_cast<const char*>(pairs_.data() + bucketStart_[b + 1]);
        for (uintptr_t at = reinterpret_cast<uintptr_t>(from) & ~uintptr_t(63), k = 0;
             at < reinterpret_cast<uintptr_t>(to) && k < kBucketLinesAhead; at += 64, ++k)
            __builtin_prefetch(reinterpret_cast<const char*>(at));
    }
    // The slots whose pairs pass, their tokens fetched while the buckets are
    // read; then measured.
    std::vector<uint32_t>& seen = scratch.seen;
    std::vector<uint8_t>& seenLengths = scratch.seenLengths;
    seen.clear();
    seenLengths.clear();
    for (size_t x = 0; x < scratch.hashes.size(); ++x) {
        const uint64_t h = scratch.hashes[x];
        const int kept = scratch.kept[x];
        const size_t b = bucket_of(h);
        const uint32_t check = static_cast<uint32_t>(h) << 8;
        for (uint32_t i = bucketStart_[b], end = bucketStart_[b + 1]; i < end; ++i) {
            const Pair p = pairs_[i];
            if ((p.check & ~0xffu) != check) continue;
            const int L = static_cast<int>(p.check & 0xff);
            if (L < lo || L > hi || kept < least[L]) continue;
            __builtin_prefetch(&codes_[static_cast<size_t>(p.slot) * kMaxLength]);
            if (!first || kept >= first[L]) {
                seen.push_back(p.slot);
                seenLengths.push_back(static_cast<uint8_t>(L));
            } else {
                scratch.rest.push_back(p.slot);
                scratch.restLengths.push_back(static_cast<uint8_t>(L));
            }
        }
    }
    measure(seen.data(), seenLengths.data(), seen.size(), out);
}

void TeraNearCodes::measure(const uint32_t* listed, const uint8_t* lengths, size_t count,
                            std::vector<Near>* out) const {
    FindScratch& scratch = find_scratch();
    const int n = scratch.n;
    const unsigned char* query = scratch.query;
    const uint32_t* admit = scratch.admit;
    // Every listed slot is measured, also one listed twice (about one in
    // six: it shares several strings with the query), which costs less in
    // the vector path than a look-up per slot; each slot admitted is
    // appended once, none found since the last fresh search again.
    auto take = [&](uint32_t slot, int L, int d) {
        if (d < 32 && (admit[L] >> d & 1) && add_found(&scratch, slot))
            out->push_back(Near{slot, static_cast<uint8_t>(L), static_cast<uint8_t>(d)});
    };
#if defined(__x86_64__) && defined(__GNUC__)
    if (tera_kernel_path() == TERA_PATH_AVX512) {
        uint8_t distances[kBatch];
        for (size_t x = 0; x < count; x += kBatch) {
            const int inBatch = static_cast<int>(std::min(count - x, size_t(kBatch)));
            distances_avx512(codes_.data(), listed + x, lengths + x, inBatch, query, n, scratch.transpose,
                             distances);
            for (int i = 0; i < inBatch; ++i) take(listed[x + i], lengths[x + i], distances[i]);
        }
        return;
    }
#endif
    uint64_t* peq = scratch.peq;
    for (int i = 0; i < n; ++i) peq[query[i]] |= uint64_t(1) << i;
    for (size_t x = 0; x < count; ++x) {
        const int L = lengths[x];
        take(listed[x], L,
             distance(peq, n, &codes_[static_cast<size_t>(listed[x]) * kMaxLength], L, scratch.transpose));
    }
    for (int i = 0; i < n; ++i) peq[query[i]] = 0;
}

size_t TeraNearCodes::bytes() const {
    return pairs_.capacity() * sizeof(Pair) + bucketStart_.capacity() * sizeof(uint32_t) + codes_.capacity() +
           covered_.capacity();
}
