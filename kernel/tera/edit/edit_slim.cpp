// TeraEdit: evaluation of filtered dictionaries. The length filter marks the
// groups of slots that may reach the minimum quality; the strings of the
// marked groups are then loaded into re-evaluation blocks and compared with
// the query exactly as stored blocks would be.
#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/prefetch.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "tera/compare/eval.h"
#include "tera/compare/word.h"
#include "tera/edit/edit.h"
#include "tera/edit/edit_impl.h"
#include "tera/edit/filter.h"
#include "tera/edit/kernels.h"
#include "tera/edit/near_codes.h"
#include "tera/edit/proc.h"
#include "tera/edit/reeval.h"
#include "tera/list/index.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/text/utf8.h"

#include "tera/edit/intrinsics.h"

namespace {

using tera_edit_impl::for_each_marked_group;

// The bytes of one block of a plain string table: get_block_bytes's answer
// (the number of strings; negative when the block cannot be read in one pass)
// and its range.
struct BlockBytes {
    int inBlock = -1;
    const char* begin = nullptr;
    const char* stop = nullptr;
};

// Loads the count slots from base on (all of length L) into the next bits of
// the block: from the bit modules when the dictionary has them, else from its
// string table. Slots at or beyond end keep their bits empty. packed: the
// string table is plain with blocks of count strings, so that a group is one
// block, read in one pass (bytes: that block's range when the caller has
// looked it up already, else null). 0; -1 on failure.
int load_block(const TeraEdit* edit, TeraReeval* reeval, int base, int count, int end, bool packed,
               const BlockBytes* bytes, AceAttach* arena) {
    if (edit->numSections > 0 && edit->bitModule && base / 64 < edit->numSections &&
        base % 64 + count <= 64) {
        int n = end - base < count ? end - base : count;
        if (reeval->add_columns(edit->bitModule, edit->numModules, edit->sectionStart[base / 64], base % 64,
                                n) < 0)
            return -1;
        // The slots past the length's end stay empty, but their bits are used.
        const char* none[64] = {};
        return n < count ? reeval->add_strings(none, count - n) : 0;
    }
    if (!edit->stringHandle) return ace_check_failed(__FILE__, __LINE__, "stringHandle", 0, -1);
    if (packed && base >= 0 && (base & (count - 1)) == 0) {
        BlockBytes own;
        if (!bytes) {
            own.inBlock =
                edit->stringHandle->get_block_bytes((unsigned)base >> edit->filterLog, &own.begin, &own.stop);
            bytes = &own;
        }
        const int inBlock = bytes->inBlock;
        const char* begin = bytes->begin;
        const char* stop = bytes->stop;
        if (inBlock >= 0) {
            int n = end - base < count ? end - base : count;
            if (n > inBlock) n = inBlock;
            if (n < 0) n = 0;
            return reeval->add_packed(begin, stop, n, count);
        }
    }
    const char* strings[64];
    std::memset(strings, 0, sizeof(strings));
    int n = end - base < count ? end - base : count;
    if (n > 0) {
        int got = edit->stringHandle->get_block((unsigned)base, strings, (unsigned)n, arena);
        if (got < 0)
            return ace_check_failed(__FILE__, __LINE__,
                                    "stringHandle->get_block(base, strings, block_size, &lat)", got, -1);
        for (int i = got; i < n; ++i) strings[i] = nullptr;
    }
    return reeval->add_strings(strings, count);
}

// The query's side of the bound on the tokens a slot shares with it (see
// TeraFilter::slotCounts): first, the classes the query holds once or more
// (low half) and twice or more (high half); more[i], the classes it holds
// 2i + 3 or more times (low half) and 2i + 4 or more times (high half). A
// slot's class at 1 or more adds one against the first low half, at 2 or
// more one against the first high half, at 3 one for every half of more
// that holds it: together min(query's count, slot's count), the slot's 3
// read as the query's count.
struct SharedMasks {
    static constexpr int kMostMore = 8;
    uint64_t first = 0;
    uint64_t more[kMostMore] = {};
    int numMore = 0;
};

// The bound for one slot's counts.
inline int shared_tokens(const SharedMasks& q, uint64_t counts) {
    const uint64_t low = counts & 0xffffffffull, high = counts >> 32;
    int k = std::popcount(((low | high) | high << 32) & q.first);
    if (q.numMore > 0) {
        const uint64_t three = low & high;
        const uint64_t both = three | three << 32;
        for (int i = 0; i < q.numMore; ++i) k += std::popcount(both & q.more[i]);
    }
    return k;
}

// True when one of the n slots from counts on may share least tokens.
bool group_may_share(const SharedMasks& q, const uint64_t* counts, int n, int least) {
    for (int i = 0; i < n; ++i)
        if (shared_tokens(q, counts[i]) >= least) return true;
    return false;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The set bits of every byte of x, counted by nibbles through a table.
__attribute__((target("avx512f,avx512bw"))) inline __m512i byte_bits(__m512i x) {
    const __m512i nibble = _mm512_set1_epi8(0x0f);
    const __m512i table =
        _mm512_broadcast_i32x4(_mm_setr_epi8(0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4));
    return _mm512_add_epi8(_mm512_shuffle_epi8(table, _mm512_and_si512(x, nibble)),
                           _mm512_shuffle_epi8(table, _mm512_and_si512(_mm512_srli_epi64(x, 4), nibble)));
}

// group_may_share for a group of 8 slots, all at once: the bits counted per
// byte, summed per slot.
__attribute__((target("avx512f,avx512bw"))) inline bool group_may_share8(const SharedMasks& q,
                                                                         const uint64_t* counts, int least) {
    const __m512i c = _mm512_loadu_si512(counts);
    const __m512i lowMask = _mm512_set1_epi64(0xffffffffll);
    const __m512i low = _mm512_and_si512(c, lowMask);
    const __m512i high = _mm512_srli_epi64(c, 32);
    const __m512i one = _mm512_or_si512(_mm512_or_si512(low, high), _mm512_slli_epi64(high, 32));
    __m512i sum = byte_bits(_mm512_and_si512(one, _mm512_set1_epi64(static_cast<long long>(q.first))));
    if (q.numMore > 0) {
        const __m512i three = _mm512_and_si512(low, high);
        const __m512i both = _mm512_or_si512(three, _mm512_slli_epi64(three, 32));
        for (int i = 0; i < q.numMore; ++i)
            sum = _mm512_add_epi8(
                sum, byte_bits(_mm512_and_si512(both, _mm512_set1_epi64(static_cast<long long>(q.more[i])))));
    }
    const __m512i perSlot = _mm512_sad_epu8(sum, _mm512_setzero_si512());
    return _mm512_cmpge_epu64_mask(perSlot, _mm512_set1_epi64(least)) != 0;
}

// The AVX-512 kernel path is only taken on a processor with AVX-512BW.
bool shared_avx512() {
    return tera_kernel_path() == TERA_PATH_AVX512;
}
#endif

// The marked groups of one length, as for_each_marked_group walks them: the
// mark words of its blocks fb .. fb + nb - 1 (word b - filterFirst of the
// marks), row 64 b - rowFirst of a block standing for the group whose first
// slot is slotFirst + (row << filterLog); rows from validRows on stand for no
// slot.
struct MarkedRows {
    const uint64_t* marks;
    int filterFirst, fb, nb, rowFirst, validRows, slotFirst, filterLog;
};

MarkedRows marked_rows(const TeraEdit& edit, const uint64_t* marks, int filterFirst, int L) {
    const TeraFilter& filter = *edit.filterEdit;
    const int slotFirst = edit.lengthSum[L - 1], slotEnd = edit.lengthSum[L];
    const int groupSize = 1 << edit.filterLog;
    return MarkedRows{marks,
                      filterFirst,
                      filter.first_block(L),
                      filter.num_blocks(L),
                      filter.lengthSum[L - 1],
                      (slotEnd - slotFirst + groupSize - 1) >> edit.filterLog,
                      slotFirst,
                      edit.filterLog};
}

// The bits of a block's mark word whose rows stand for a slot.
inline uint64_t valid_bits(const MarkedRows& r, int b, uint64_t word) {
    const int64_t left = int64_t(r.validRows) - (int64_t(64) * b - r.rowFirst);
    return left >= 64 ? word : left <= 0 ? 0 : word & (~uint64_t(0) >> (64 - left));
}

// Writes the first slots of the marked groups of r to out, in row order, the
// mark words taken from setWords (the indices of the non-zero ones, closed by
// a stop, see for_each_marked_group) from *at on; *at is left at the next
// length's first word. Returns their number, or -1 when they would pass room.
int list_marked(const MarkedRows& r, const int* setWords, int* at, int* out, size_t room) {
    while (setWords[*at] < r.fb - r.filterFirst) ++*at;
    size_t n = 0;
    for (; setWords[*at] < r.fb + r.nb - r.filterFirst; ++*at) {
        const int b = setWords[*at] + r.filterFirst;
        const int first = r.slotFirst + ((64 * b - r.rowFirst) << r.filterLog);
        for (uint64_t word = valid_bits(r, b, r.marks[b - r.filterFirst]); word; word &= word - 1) {
            if (n >= room) return -1;
            out[n++] = first + (__builtin_ctzll(word) << r.filterLog);
        }
    }
    return static_cast<int>(n);
}

// The indices of the non-zero words of marks[0 .. words - 1], ascending, and
// the stop INT_MAX after them, into out (words + 1 ints); returns their
// number.
int list_set_words(const uint64_t* marks, int words, int* out) {
    int n = 0;
    for (int w = 0; w < words; ++w) {
        out[n] = w;
        n += marks[w] != 0;
    }
    out[n] = INT_MAX;
    return n;
}

#if defined(__x86_64__) && defined(__GNUC__)
// list_marked 16 rows at a time: each quarter of a mark word picks its
// groups' first slots out of a vector of them, with no branch per mark.
// out holds room + 16 ints (every quarter stores a whole vector).
__attribute__((target("avx512f,popcnt"))) int list_marked_avx512(const MarkedRows& r, const int* setWords,
                                                                 int* at, int* out, size_t room) {
    while (setWords[*at] < r.fb - r.filterFirst) ++*at;
    const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    const __m128i shift = _mm_cvtsi32_si128(r.filterLog);
    __m512i step[4];
    for (int j = 0; j < 4; ++j)
        step[j] = _mm512_sll_epi32(_mm512_add_epi32(iota, _mm512_set1_epi32(16 * j)), shift);
    size_t n = 0;
    for (; setWords[*at] < r.fb + r.nb - r.filterFirst; ++*at) {
        const int b = setWords[*at] + r.filterFirst;
        const uint64_t word = valid_bits(r, b, r.marks[b - r.filterFirst]);
        if (n + (size_t)_mm_popcnt_u64(word) > room) return -1;
        const __m512i first = _mm512_set1_epi32(r.slotFirst + ((64 * b - r.rowFirst) << r.filterLog));
        for (int j = 0; j < 4; ++j) {
            const unsigned m = static_cast<unsigned>(word >> (16 * j)) & 0xffffu;
            _mm512_storeu_si512(out + n, _mm512_maskz_compress_epi32(static_cast<__mmask16>(m),
                                                                     _mm512_add_epi32(first, step[j])));
            n += (size_t)_mm_popcnt_u32(m);
        }
    }
    return static_cast<int>(n);
}

// list_set_words 16 words at a time.
__attribute__((target("avx512f,popcnt"))) int list_set_words_avx512(const uint64_t* marks, int words,
                                                                    int* out) {
    const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    int n = 0, w = 0;
    for (; w + 16 <= words; w += 16) {
        const __m512i lo = _mm512_loadu_si512(marks + w), hi = _mm512_loadu_si512(marks + w + 8);
        const unsigned m = static_cast<unsigned>(_mm512_test_epi64_mask(lo, lo)) |
                           static_cast<unsigned>(_mm512_test_epi64_mask(hi, hi)) << 8;
        // n <= w: the 16 ints stored lie within the words' first w + 16.
        _mm512_storeu_si512(out + n,
                            _mm512_maskz_compress_epi32(static_cast<__mmask16>(m),
                                                        _mm512_add_epi32(iota, _mm512_set1_epi32(w))));
        n += _mm_popcnt_u32(m);
    }
    for (; w < words; ++w) {
        out[n] = w;
        n += marks[w] != 0;
    }
    out[n] = INT_MAX;
    return n;
}
#endif

}  // namespace

namespace tera_edit_impl {

int list_set_words(const uint64_t* marks, int words, int* out, bool wide) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (wide) return list_set_words_avx512(marks, words, out);
#endif
    (void)wide;
    return ::list_set_words(marks, words, out);
}

int list_marked_groups(const TeraEdit& edit, const uint64_t* marks, int filterFirst, int L,
                       const int* setWords, int* at, int* out, size_t room, bool wide) {
    const MarkedRows rows = marked_rows(edit, marks, filterFirst, L);
#if defined(__x86_64__) && defined(__GNUC__)
    if (wide) return list_marked_avx512(rows, setWords, at, out, room);
#endif
    (void)wide;
    return list_marked(rows, setWords, at, out, room);
}

}  // namespace tera_edit_impl

namespace {

// The bound for the groups of a filtered dictionary: usable when the filter
// holds the slots' counts and the query only ordinary tokens (no
// alternatives or wildcards), repeating no class more than 2 kMostMore + 2
// times.
class SharedBound {
  public:
    SharedBound(const TeraFilter& filter, const char* tokenstr) {
        if (!filter.slotCounts || !tokenstr) return;
        int n[TeraFilter::kCountClasses] = {};
        for (const unsigned char* p = reinterpret_cast<const unsigned char*>(tokenstr); *p; ++p) {
            if (*p >= TERA_TOKEN_FIRST_SPECIAL) return;
            ++n[filter.countClass[*p]];
        }
        auto at_least = [&](int j) {
            uint64_t m = 0;
            for (int c = 0; c < TeraFilter::kCountClasses; ++c)
                if (n[c] >= j) m |= uint64_t(1) << c;
            return m;
        };
        masks_.first = at_least(1) | at_least(2) << 32;
        for (int j = 3; at_least(j) != 0; j += 2) {
            if (masks_.numMore == SharedMasks::kMostMore) return;
            masks_.more[masks_.numMore++] = at_least(j) | at_least(j + 1) << 32;
        }
        counts_ = filter.slotCounts;
        slots_ = filter.countSlots;
#if defined(__x86_64__) && defined(__GNUC__)
        wide_ = shared_avx512();
#endif
    }
    bool usable() const {
        return counts_ != nullptr;
    }
    // Where the count test stands in one evaluation: the groups tested and
    // dropped so far, and whether it still tests.
    struct Walk {
        int tested = 0, dropped = 0;
        bool testing = true;
    };
    // The groups listed[i] .. listed[end - 1] of one length (slotEnd its end),
    // tested while walk->testing holds: each kept one goes to marked[*pos]
    // (then *pos rises) and its place to stream[(*numMarked)++]; both arrays
    // hold places + 1 ints. The counts of listed[i + 16] are asked for while
    // group i is tested, from earlyEnd on (those before it were asked for
    // already). Returns the next i: end, or the one after the test that
    // stopped the testing; -1 when a kept group's place passes places.
    int keep(const int* listed, int i, int end, int numListed, int earlyEnd, int slotEnd, int groupSize,
             int least, int* marked, int* stream, int* pos, int* numMarked, size_t places, Walk* walk) const;
    // Asks for the line of slot s's counts.
    void prefetch(int s) const {
        if (s >= 0 && s < slots_) ace_prefetch(counts_ + s);
    }
    // True when one of the slots s .. s + n - 1 may share least tokens with
    // the query (also for slots it holds no counts of).
    bool may_share(int s, int n, int least) const {
        if (s < 0 || n <= 0 || s + n > slots_) return true;
#if defined(__x86_64__) && defined(__GNUC__)
        if (wide_ && n == 8) return group_may_share8(masks_, counts_ + s, least);
#endif
        return group_may_share(masks_, counts_ + s, n, least);
    }

  private:
    friend struct WideShare;
    SharedMasks masks_;
    const uint64_t* counts_ = nullptr;
    int slots_ = 0;
    [[maybe_unused]] bool wide_ = false;  // the groups of 8 tested with AVX-512
};

// Tests listed groups once each a few places after asking for their counts
// (see SharedBound::keep); test(s, n, least) is the bound's answer for the n
// slots from s. A group dropped still writes its slot and place, which the
// next kept group overwrites: the outcome takes no branch.
template <class Test>
[[gnu::always_inline]] inline int keep_groups(const Test& test, const SharedBound& bound, const int* listed,
                                              int i, int end, int numListed, int earlyEnd, int slotEnd,
                                              int groupSize, int least, int* marked, int* stream, int* pos,
                                              int* numMarked, size_t places, SharedBound::Walk* walk) {
    constexpr int kCountsAhead = 16, kCountsProbe = 64, kCountsShare = 3;
    int p = *pos, m = *numMarked, tested = walk->tested, dropped = walk->dropped;
    for (; i < end; ++i) {
        const int s = listed[i];
        const int ahead = i + kCountsAhead;
        if (ahead >= earlyEnd && ahead < numListed) bound.prefetch(listed[ahead]);
        const bool kept = test(s, std::min(groupSize, slotEnd - s), least);
        // A dropped group may stand at places itself (both arrays hold one
        // more), a kept one may not.
        if ((size_t)p >= places && kept) return -1;
        marked[p] = s;
        stream[m] = p;
        p += kept;
        m += kept;
        dropped += !kept;
        if (++tested % kCountsProbe == 0 && dropped * kCountsShare < tested) {
            walk->testing = false;
            ++i;
            break;
        }
    }
    *pos = p;
    *numMarked = m;
    walk->tested = tested;
    walk->dropped = dropped;
    return i;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The groups of 8 tested with AVX-512 inside the walk.
struct WideShare {
    const SharedBound& bound;
    __attribute__((target("avx512f,avx512bw"))) bool operator()(int s, int n, int least) const {
        if (s < 0 || n <= 0 || s + n > bound.slots_) return true;
        if (n == 8) return group_may_share8(bound.masks_, bound.counts_ + s, least);
        return group_may_share(bound.masks_, bound.counts_ + s, n, least);
    }
};

__attribute__((target("avx512f,avx512bw"))) int keep_groups_avx512(const SharedBound& bound,
                                                                   const int* listed, int i, int end,
                                                                   int numListed, int earlyEnd, int slotEnd,
                                                                   int groupSize, int least, int* marked,
                                                                   int* stream, int* pos, int* numMarked,
                                                                   size_t places, SharedBound::Walk* walk) {
    return keep_groups(WideShare{bound}, bound, listed, i, end, numListed, earlyEnd, slotEnd, groupSize,
                       least, marked, stream, pos, numMarked, places, walk);
}
#endif

int SharedBound::keep(const int* listed, int i, int end, int numListed, int earlyEnd, int slotEnd,
                      int groupSize, int least, int* marked, int* stream, int* pos, int* numMarked,
                      size_t places, Walk* walk) const {
#if defined(__x86_64__) && defined(__GNUC__)
    if (wide_)
        return keep_groups_avx512(*this, listed, i, end, numListed, earlyEnd, slotEnd, groupSize, least,
                                  marked, stream, pos, numMarked, places, walk);
#endif
    return keep_groups([this](int s, int n, int least) { return may_share(s, n, least); }, *this, listed, i,
                       end, numListed, earlyEnd, slotEnd, groupSize, least, marked, stream, pos, numMarked,
                       places, walk);
}

// True when every candidate of quality below x would be cut from result:
// at least num_cands candidates from x on were cut or are kept.
bool holds_best(const TeraResult& result, int x) {
    if (result.best_rejected >= x) return true;
    int64_t above = 0;
    for (const TeraCandGroup* g = result.groups; g; g = g->next)
        if (g->quality >= x) above += g->count;
    return above >= result.num_cands_wanted;
}

// An empty result for one evaluation of several into result: its settings,
// flags and best refused quality.
std::unique_ptr<TeraResult> step_result(const TeraResult& result) {
    std::unique_ptr<TeraResult> r(TeraResult::copy_settings(result.query_text, &result));
    r->flags = result.flags;
    r->best_rejected = result.best_rejected;
    return r;
}

// Appends a printf-formatted piece (up to 160 bytes) to a diagnostic line.
ACE_PRINTF(2, 3) void append_format(std::string* text, const char* format, ...) {
    char piece[160];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(piece, sizeof piece, format, ap);
    va_end(ap);
    *text += piece;
}

// Compares the candidates of the two ways of slim_eval_top (as sets of slot
// and quality) and reports through the default reporter where they differ,
// and every power of two of comparisons.
void compare_near_codes(const TeraResult& filtered, const TeraResult& near, int query_len, int min_value,
                        int len_min, int len_max) {
    auto list = [](const TeraResult& r) {
        std::vector<uint64_t> out;
        for (const TeraCandGroup* g = r.groups; g; g = g->next)
            for (const TeraCand* c = g->head; c; c = c->next)
                out.push_back(static_cast<uint64_t>(static_cast<uint32_t>(c->count)) << 8 |
                              static_cast<unsigned>(g->quality & 0xff));
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<uint64_t> a = list(filtered), b = list(near);
    static std::atomic<long> compared{0}, differed{0};
    const long k = ++compared;
    if (a == b) {
        if ((k & (k - 1)) == 0)
            AceReporter::printf(AceReporter::follow_default(), "near codes: %ld compared, %ld differed\n", k,
                                differed.load());
        return;
    }
    ++differed;
    std::string text;
    append_format(&text, "near codes differ for query of %d tokens (min %d, lengths %d..%d):", query_len,
                  min_value, len_min, len_max);
    auto add = [&text](const std::vector<uint64_t>& v) {
        for (uint64_t x : v)
            append_format(&text, " %u/%u", static_cast<unsigned>(x >> 8), static_cast<unsigned>(x & 0xff));
    };
    add(a);
    text += " | near:";
    add(b);
    AceReporter::printf(AceReporter::follow_default(), "%s\n", text.c_str());
}

// The steps of near_codes_eval: the first looks for the slots that may reach
// the kNearStep-th lowest quality above the minimum.
constexpr int kNearStep = 3;

// The near codes' working arrays, one set per thread.
[[gnu::noinline]] std::vector<TeraNearCodes::Near>& near_scratch() {
    static thread_local std::vector<TeraNearCodes::Near> found;
    return found;
}
[[gnu::noinline]] std::vector<uint64_t>& near_rated() {
    static thread_local std::vector<uint64_t> rated;
    return rated;
}

}  // namespace

int TeraEdit::slim_eval(const EvalPlan& plan, TeraResult* result, AceReporter* rep) const {
    AceTimeSection section(AceTimeSection::At{"TeraEdit::slim_eval", 228});
    const char* tokenstr = plan.tokenstr;
    const int query_len = plan.query_len, mode = plan.mode, model = plan.model;
    const int min_value = plan.min_value, options = plan.options, bits = plan.bits;
    int len_min = plan.len_min, len_max = plan.len_max;
    EditTableau edit_tableau = nullptr;
    int num_help = get_edit_tableau(mode, options, &edit_tableau);
    if (num_help < 0 || !edit_tableau) {
        AceReporter::printf(rep, "This recall mode is not support by current edit structure!\n");
        return -1;
    }
    TeraModelFunc model_func = TeraEval::get_model_func(model);
    if (!model_func) return ace_check_failed(__FILE__, __LINE__, "(void*)function", model, -1);
    if (!result || !tokenstr) return ace_check_failed(__FILE__, __LINE__, "result", 0, -1);
    if (!filterEdit) return ace_check_failed(__FILE__, __LINE__, "filterEdit", 0, -1);
    if (numSections == 0 && !stringHandle) return ace_check_failed(__FILE__, __LINE__, "stringHandle", 0, -1);
    if (filterLog < 1 || filterLog > 6)
        return ace_check_failed(__FILE__, __LINE__, "filterLog", filterLog, -1);
    if (maxLength < 2 || !lengthSum) return 0;
    if (len_max < 1 || len_max > maxLength - 1) len_max = maxLength - 1;
    if (len_min < 1 || len_min > maxLength - 1) len_min = 1;
    if (len_min > len_max || query_len <= 0) return 0;
    // The filter's rows must describe the dictionary's lengths.
    if (filterEdit->maxLength < len_max + 1)
        return ace_check_failed(__FILE__, __LINE__, "filterEdit->maxLength >= maxLength",
                                filterEdit->maxLength, -1);

    // The columns of one length are loaded side by side, up to kMaxBlocks,
    // and go through the kernel at once.
    TeraReeval reeval;
    constexpr int kBlocks = TeraReeval::kMaxBlocks;
    if (reeval.from_query(edit_tableau, len_max, tokenstr, query_len, 0, kBlocks) < 0)
        return ace_check_failed(__FILE__, __LINE__,
                                "reeval.from_query(edit_tableau, len_max, query, query_len, 0)", query_len,
                                -1);
    // The marks are kept as the filter gives them, for the passes after this
    // one, with the groups one edit further out; a query with wildcard
    // tokens is rated otherwise there, so its marks are not kept.
    bool keepMarks = plan.keep && plan.skip_min <= min_value;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(tokenstr); keepMarks && *p; ++p)
        keepMarks = *p < TERA_MAP_FIRST_GLOB;
    int* deeper = keepMarks ? static_cast<int*>(plan.keep->arena.malloc(sizeof(int) * (int64_t)(len_max + 1)))
                            : nullptr;
    const uint64_t* marks = filterEdit->recall(tokenstr, bits, model_func, min_value, len_min, len_max,
                                               num_help, edit_tableau, reeval.arena(), plan.levels, deeper);
    if (!marks)
        return ace_check_failed(
            __FILE__, __LINE__,
            "marks = filterEdit->recall (query, bits, model_func, min_value, len_min, len_max, "
            "num_help, edit_tableau, &reeval)",
            0, -1);
    if (keepMarks) {
        const int n = filterEdit->lengthSum[len_max] / 64 - filterEdit->first_block(len_min);
        AceAttach& arena = plan.keep->arena;
        const size_t chars = std::strlen(tokenstr) + 1;
        uint64_t* copy = n > 0 ? static_cast<uint64_t*>(arena.malloc(8 * (int64_t)n)) : nullptr;
        char* tokens = n > 0 ? static_cast<char*>(arena.malloc(static_cast<int64_t>(chars))) : nullptr;
        if (copy && tokens && deeper) {
            std::memcpy(copy, marks, sizeof(uint64_t) * (size_t)n);
            std::memcpy(tokens, tokenstr, chars);
            plan.keep->marks = copy;
            plan.keep->deeper = deeper;
            plan.keep->tokenstr = tokens;
            plan.keep->kernel_mode = edit_tableau_mode(edit_tableau, &plan.keep->kernel_options);
            plan.keep->len_min = len_min;
            plan.keep->len_max = len_max;
            plan.keep->query_len = query_len;
            plan.keep->min_value = min_value;
            plan.keep->model = model_func;
        }
    }
    if (plan.skip_min > min_value) {
        // The groups a higher minimum marks were evaluated before.
        const uint64_t* done = filterEdit->recall(tokenstr, bits, model_func, plan.skip_min, len_min, len_max,
                                                  num_help, edit_tableau, reeval.arena(), plan.levels);
        if (!done) return ace_check_failed(__FILE__, __LINE__, "filterEdit->recall(skip_min)", 0, -1);
        const int n = filterEdit->lengthSum[len_max] / 64 - filterEdit->first_block(len_min);
        uint64_t* own = const_cast<uint64_t*>(marks);
        for (int w = 0; w < n; ++w) own[w] &= ~done[w];
    }
    const int firstBlock = lengthSum[len_min - 1] / 64;
    const int lastBlock = (lengthSum[len_max] + 63) / 64;
    int columns = lastBlock > firstBlock ? lastBlock - firstBlock : 0;
    if (columns == 0) return 0;
    const int groupSize = 1 << filterLog;
    const int perColumn = 64 / groupSize;
    const int filterFirst = filterEdit->first_block(len_min);
    // marked: the first slot of the group in each place of the columns (a
    // length's groups from a fresh column on, the places after its last
    // group 0); stream: the places taken, in the order they load. The
    // strings of the groups a few places ahead in the stream are fetched
    // while one loads, across the lengths' ends. Both are sized by the
    // marks set, and the counters get only the columns the marked groups
    // fill (usually a small part of the lengths' blocks, which they would
    // all have to clear).
    size_t places = (size_t)columns * (size_t)perColumn;
    // Most mark words are 0 and the rest hold few marks, at places no branch
    // predicts: the words that hold any are listed once, without a branch,
    // and the walk over the lengths reads only them (the count below takes
    // every word in one vector pass, cheaper than a call per listed word).
    const int words = filterEdit->lengthSum[len_max] / 64 - filterFirst;
    if (words <= 0) return 0;  // no group of these lengths
    int* setWords = static_cast<int*>(reeval.malloc(sizeof(int) * (size_t)(words + 1)));
    if (!setWords) return ace_check_failed(__FILE__, __LINE__, "reeval.malloc(setWords)", words, -1);
#if defined(__x86_64__) && defined(__GNUC__)
    const bool wide = shared_avx512();
#else
    const bool wide = false;
#endif
    tera_edit_impl::list_set_words(marks, words, setWords, wide);
    {
        const size_t set = (size_t)bits_count(marks, words);
        const size_t bound = set + (size_t)(len_max - len_min + 1) * (size_t)(perColumn - 1);
        if (bound < places) places = bound;
    }
    if (places == 0) return 0;
    int* marked = static_cast<int*>(reeval.malloc(sizeof(int) * (places + 1)));
    int* stream = static_cast<int*>(reeval.malloc(sizeof(int) * (places + 1)));
    int* groupsOf = static_cast<int*>(reeval.calloc(sizeof(int) * (size_t)(len_max + 1)));
    if (!marked || !stream || !groupsOf)
        return ace_check_failed(__FILE__, __LINE__, "reeval.malloc(marked, stream)", columns, -1);
    // The marked groups of which no member can share with the query the
    // tokens its length needs to be offered to the result are left out:
    // their members' counts could only lie below the least one get_cands
    // offers at their length, so the candidates, their order and what the
    // result refuses stay the same. need[L]: that least count, the fewest
    // matches with which an entry of length L, or of any longer length in
    // the range, rates the result's minimum (get_cands lists the entries of
    // a count up to the longest length that count still rates at the
    // minimum). A length-free model rates every count alike; get_cands
    // offers the entries of the first count under the minimum too, so it
    // keeps every group.
    const SharedBound shared(*filterEdit, tokenstr);
    int* need = nullptr;
    if (shared.usable() && mode == TeraEval::LEVENSHTEIN && TeraEval::not_query_model(model_func)) {
        need = static_cast<int*>(reeval.malloc(sizeof(int) * (size_t)(len_max + 2)));
        if (!need) return ace_check_failed(__FILE__, __LINE__, "reeval.malloc(need)", len_max, -1);
        const int floor = std::min(min_value, result->min_value);
        // Only a count below need[L + 1] can lower need[L]: up to
        // min(query_len, L) a model that rises with the match is searched
        // down from there (the next shorter length's count is mostly the
        // same or one less); the counts above min(query_len, L) are tried in
        // turn, as every count of any other model.
        const bool rises = TeraEval::rises_with_match(model_func);
        need[len_max + 1] = INT_MAX;
        for (int L = len_max; L >= len_min; --L) {
            const int most = std::max(query_len, L), top = std::min(query_len, L);
            const int below = need[L + 1] == INT_MAX ? INT_MAX : need[L + 1] - 1;
            const int hi = std::min(top, below);
            int k = tera_edit_impl::least_reaching(model_func, rises, query_len, L, 0, hi, floor);
            if (k > hi && hi == top)
                while (k <= most && model_func(query_len, k, L) < floor) ++k;
            need[L] = std::min(need[L + 1], k <= most ? k : INT_MAX);
        }
    }
    // The marked groups' first slots, length by length, and then those the
    // counts keep, in their places. The counts of the first groups are asked
    // for as the groups are listed, those of the later ones a few places
    // ahead while one is tested (they lie far apart: at ten million slots
    // nearly every group's line is a miss of its own). Only the first probe's
    // lines are asked for early: the test may stop after it, and a burst of
    // more lines, asked for one after the other, waits for its own misses.
    // The vector listing stores 16 slots at a time past the last it keeps.
    int* listed = static_cast<int*>(reeval.malloc(sizeof(int) * (places + 17)));
    if (!listed) return ace_check_failed(__FILE__, __LINE__, "reeval.malloc(listed)", columns, -1);
    int numListed = 0;
    constexpr int kCountsEarly = 64;  // the lines asked for while listing (4 KB): the test's first probe
    {
        int at = 0;  // the next of setWords
        for (int L = len_min; L <= len_max; ++L) {
            // Every column must fit the counters (a damaged block could mark
            // more groups than the lengths hold).
            const int got =
                tera_edit_impl::list_marked_groups(*this, marks, filterFirst, L, setWords, &at,
                                                   listed + numListed, places - (size_t)numListed, wide);
            if (got < 0) return ace_check_failed(__FILE__, __LINE__, "l < columns", columns, -1);
            if (need && need[L] > 0)
                for (int k = numListed; k < numListed + got && k < kCountsEarly; ++k)
                    shared.prefetch(listed[k]);
            numListed += got;
            groupsOf[L] = numListed;  // for now: the end of the length's groups in listed
        }
    }
    // A test costs a line of counts, a group dropped saves its strings and
    // its place in the kernel; where the counts drop few groups (the long
    // lists of a large dictionary, whose groups of 8 seldom lack a string
    // near the query) the test does not pay. Every kCountsProbe tests, the
    // walk stops testing when fewer than one in kCountsShare dropped.
    // Which groups are tested changes only the work: a group the test
    // drops offers no candidate, so keeping it untested changes no answer.
    int numMarked = 0;
    {
        SharedBound::Walk walk;
        walk.testing = need != nullptr;
        int base = 0;
        int i = 0;  // the next of listed
        for (int L = len_min; L <= len_max; ++L) {
            int pos = base;
            const int least = walk.testing ? need[L] : 0;
            const int slotEnd = lengthSum[L];
            const int end = groupsOf[L];
            if (least > 0 && walk.testing) {
                i = shared.keep(listed, i, end, numListed, kCountsEarly, slotEnd, groupSize, least, marked,
                                stream, &pos, &numMarked, places, &walk);
                if (i < 0) return ace_check_failed(__FILE__, __LINE__, "l < columns", columns, -1);
            }
            for (; i < end; ++i) {
                if ((size_t)pos >= places)
                    return ace_check_failed(__FILE__, __LINE__, "l < columns", columns, -1);
                marked[pos] = listed[i];
                stream[numMarked++] = pos++;
            }
            int g = pos - base;
            groupsOf[L] = g;
            for (; g % perColumn; ++g) marked[base + g] = 0;
            base += g;
        }
        if (base == 0) return 0;
        columns = base / perColumn;
    }
    TeraProc counter(bits, columns * 64);
    if (counter.fill(-1) < 0) return ace_check_failed(__FILE__, __LINE__, "counter.fill(-1)", 0, -1);

    const bool packed =
        stringHandle && !stringHandle->is_compressed() && stringHandle->blockSize == groupSize;
    int* mapped_sums = static_cast<int*>(reeval.calloc(sizeof(int) * (size_t)(len_max + 1)));
    AceAttach lat;
    int l = 0;
    {
        AceTimeSection reevalSection("EDIT_REEVAL");
        // The string table's offsets of a group are fetched kOffsetsAhead
        // groups ahead, its strings kAhead groups ahead; the ranges looked
        // up for the strings are kept in a ring until the group loads.
        constexpr int kAhead = 8, kOffsetsAhead = 32;
        BlockBytes ring[kAhead + 1];
        auto look_up = [&](int q) -> const BlockBytes& {
            BlockBytes& b = ring[q % (kAhead + 1)];
            const unsigned block = (unsigned)marked[stream[q]] >> filterLog;
            b.inBlock = stringHandle->get_block_bytes(block, &b.begin, &b.stop);
            return b;
        };
        if (packed)
            for (int q = 0; q < kAhead && q < numMarked; ++q) look_up(q);
        int q = 0;  // the stream's next group
        for (int L = len_min; L <= len_max; ++L) {
            // pending: the columns loaded into the blocks of the rows that wait
            // for the kernel, which runs when all blocks are full and at the
            // length's end.
            int pending = 0;
            auto run_blocks = [&]() {
                if (pending > 0 && reeval.eval_blocks(pending, L, query_len, &counter, l - pending) < 0)
                    return ace_check_failed(__FILE__, __LINE__, "reeval.eval_blocks(...)", pending, -1);
                pending = 0;
                return 0;
            };
            const int slotEnd = lengthSum[L];
            int inColumn = 0;
            for (int g = 0; g < groupsOf[L]; ++g, ++q) {
                if (packed) {
                    if (q + kOffsetsAhead < numMarked)
                        tera_edit_impl::prefetch_block_offset(
                            *stringHandle, (unsigned)marked[stream[q + kOffsetsAhead]] >> filterLog);
                    if (q + kAhead < numMarked) {
                        const BlockBytes& b = look_up(q + kAhead);
                        if (b.inBlock >= 0) tera_edit_impl::prefetch_lines(b.begin, b.stop);
                    }
                }
                const int s = marked[stream[q]];
                if (inColumn == 0) reeval.reset_block(pending, L);
                if (load_block(this, &reeval, s, groupSize, slotEnd, packed,
                               packed ? &ring[q % (kAhead + 1)] : nullptr, &lat) < 0)
                    return ace_check_failed(__FILE__, __LINE__, "load_block(base, block_size)", s, -1);
                lat.free_all();
                if (++inColumn == perColumn) {
                    reeval.merge_alternatives();
                    ++l;
                    inColumn = 0;
                    if (++pending == kBlocks && run_blocks() < 0) return -1;
                }
            }
            if (inColumn > 0) {
                reeval.merge_alternatives();
                ++l;
                ++pending;
            }
            if (run_blocks() < 0) return -1;
            mapped_sums[L] = 64 * l;
        }
    }
    if (l == 0) return 0;
    counter.set_num_entries(mapped_sums[len_max]);
    // The candidates of the re-evaluated entries are numbered by position;
    // they are mapped back to slots before they meet the caller's candidates.
    // A result that holds candidates gets them through a result of its own
    // limits, which records what it refuses from where the result's record
    // stands: absorbing its candidates does not carry that record over, so
    // the best refused of both is taken afterwards (an entry the own result
    // refused would be refused by the fuller one too).
    TeraResult* target = result;
    TeraResult* own = nullptr;
    if (result->num_cands() > 0) {
        own = TeraResult::copy_settings(result->query_text, result);
        own->best_rejected = result->best_rejected;
        target = own;
    }
    int rc =
        counter.get_cands(0, len_max, mapped_sums, query_len, model_func, mode == TeraEval::BISEQ, target, 0);
    if (rc >= 0) rc = remap_block_ids(target, marked, filterLog, l * perColumn);
    if (own) {
        if (rc >= 0) {
            const int refused = own->best_rejected;
            result->absorb(own);
            if (refused > result->best_rejected) result->best_rejected = refused;
        }
        delete own;
    }
    if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "get_cands(...)", rc, -1);
    return 0;
}

int TeraEdit::slim_eval_near_best(const EvalPlan& plan, TeraResult* result, AceReporter* rep) const {
    if (!result) return ace_check_failed(__FILE__, __LINE__, "result", 0, -1);
    const int high = 255 - result->max_dist;
    if (result->max_dist < 0 || high <= plan.min_value) return slim_eval_top(plan, result, rep);
    if (result->num_cands() > 0) return slim_eval(plan, result, rep);
    TeraModelFunc model_func = TeraEval::get_model_func(plan.model);
    if (!model_func) return ace_check_failed(__FILE__, __LINE__, "(void*)function", plan.model, -1);
    // The plan from a higher minimum: the lengths whose best case cannot
    // reach it are left out as the recall leaves them out for its minimum.
    auto from = [&](int min_value, EvalPlan* out) {
        *out = plan;
        out->keep = nullptr;  // one of several evaluations
        out->min_value = min_value;
        const int n = plan.query_len;
        while (out->len_max > 0 && model_func(n, std::min(n, out->len_max), out->len_max) < min_value)
            --out->len_max;
        while (out->len_min < out->len_max &&
               model_func(n, std::min(n, out->len_min), out->len_min) < min_value)
            ++out->len_min;
        return out->len_max >= 1 && out->len_min <= out->len_max;
    };
    // The first look goes into a twin of result (the same limits, flags and
    // refusals): when the best is 255, the evaluation from the best on is
    // this same evaluation, so the twin's candidates are the answer and the
    // filter does not run again.
    EvalPlan probe;
    int best = 0;
    std::unique_ptr<TeraResult> top;
    // Both looks take their marks from one pass of the distance bound: its
    // levels, made from kLevelsBelow under the first look's minimum (or from
    // the lowest start a second look can have, when that is nearer), give
    // the marks of the first look and of a second one that starts at or
    // above that floor; a second look from lower down computes only the
    // lengths they do not reach. The second look starts max_dist under the
    // best, which for the street values of 15 to 25 tokens is most often one
    // edit (7 to 9 points) off, so it mostly starts 8 to 12 under the first
    // look. One pass at the wider band costs less than the two it replaces,
    // and every mark is the one a pass at the look's own bound sets.
    constexpr int kLevelsBelow = 12;
    AceAttach levelArena;
    TeraFilterLevels levels;
    EvalPlan wide;
    EditTableau edit_tableau = nullptr;
    const int levelFloor = std::max(plan.min_value, high - std::min(kLevelsBelow, result->max_dist));
    if (filterEdit && plan.tokenstr && get_edit_tableau(plan.mode, plan.options, &edit_tableau) >= 0 &&
        edit_tableau && from(levelFloor, &wide) &&
        filterEdit->recall_levels(plan.tokenstr, plan.bits, model_func, levelFloor, wide.len_min,
                                  wide.len_max, edit_tableau, &levelArena, &levels) < 0)
        return -1;
    if (from(high, &probe)) {
        probe.levels = &levels;
        top = step_result(*result);
        if (slim_eval(probe, top.get(), rep) < 0) return -1;
        best = top->best_quality();
    }
    // No candidate that high: every quality from the minimum may be the best.
    if (best < high) {
        EvalPlan all = plan;
        all.levels = &levels;
        all.keep = nullptr;
        return slim_eval(all, result, rep);
    }
    const int start = std::max(plan.min_value, best - result->max_dist);
    EvalPlan near;
    if (start > plan.min_value) {
        if (start == high && !result->groups)
            result->absorb(top.get());
        else if (from(start, &near)) {
            near.levels = &levels;
            if (slim_eval(near, result, rep) < 0) return -1;
        }
        // What lies below the start was not rated: it counts as refused.
        if (result->best_rejected < start - 1) result->best_rejected = start - 1;
        return 0;
    }
    return slim_eval(plan, result, rep);
}

int TeraEdit::slim_eval_top(const EvalPlan& plan, TeraResult* result, AceReporter* rep) const {
    if (!result) return ace_check_failed(__FILE__, __LINE__, "result", 0, -1);
    // The groups are evaluated in steps, from the groups that may reach the
    // highest qualities down, each step the groups the filter marks for its
    // minimum X and no higher one, all into one result that rates from the
    // result's own minimum. After a step that result holds every candidate from X on. Once at
    // least num_cands candidates from X on are kept or cut, every entry
    // under X would be cut: the candidates kept are those kept already
    // (which entries a result keeps does not hang on the order they arrive
    // in, only their order within a quality does, and the best quality cut
    // may lie lower: only a caller that reads neither takes the steps).
    //
    // That holds when, of the entries of one match count, get_cands offers
    // every one until the first it must refuse and a refused entry is
    // followed by none of a higher quality: the models whose quality falls
    // with the entry's length.
    // The trace switch EDIT_WHOLE_EVALUATION keeps to one evaluation (for
    // comparisons).
    const bool falling = plan.model == TeraEval::MAXIMUM || plan.model == TeraEval::UNION;
    if (!plan.any_order || !falling || ACE_TRACE("EDIT_WHOLE_EVALUATION") ||
        plan.mode != TeraEval::LEVENSHTEIN || result->num_cands() > 0 || !filterEdit || !plan.tokenstr ||
        result->num_cands_wanted > result->biggest_group || !lengthSum)
        return slim_eval(plan, result, rep);
    TeraModelFunc model_func = TeraEval::get_model_func(plan.model);
    if (!model_func) return ace_check_failed(__FILE__, __LINE__, "(void*)function", plan.model, -1);
    // The qualities the entries of the lengths in reach can have above the
    // minimum: the steps' minima are the lowest of them, the first step
    // takes every higher one.
    const int n = plan.query_len;
    uint64_t seen[4] = {0, 0, 0, 0};
    for (int L = plan.len_min; L <= plan.len_max; ++L)
        for (int m = std::min(n, L); m >= 1; --m) {
            const int q = model_func(n, m, L);
            if (q <= plan.min_value) break;
            if (q <= 255) seen[q >> 6] |= uint64_t(1) << (q & 63);
        }
    // Three steps above the last: each step's own setup costs about as much
    // as a further step saves.
    constexpr int kMaxSteps = 3;
    int steps[kMaxSteps];
    int numSteps = 0;
    for (int q = plan.min_value + 1; q <= 255 && numSteps < kMaxSteps; ++q)
        if (seen[q >> 6] >> (q & 63) & 1) steps[numSteps++] = q;
    if (numSteps == 0 || result->best_rejected >= steps[0]) return slim_eval(plan, result, rep);
    if (!ACE_TRACE("EDIT_NO_NEAR_CODES")) {
        if (ACE_TRACE("EDIT_NEAR_CODES_CHECK")) {
            // Both ways, compared: the caller gets the filter's candidates.
            std::unique_ptr<TeraResult> near = step_result(*result);
            if (result->query) near->set_query(result->query->retain(), false);
            EvalPlan added = plan;
            added.handed = nullptr;  // the candidates are compared
            const int done = near_codes_eval(added, near.get());
            if (done < 0) return -1;
            std::unique_ptr<TeraResult> filtered = step_result(*result);
            if (slim_eval_top_steps(plan, filtered.get(), rep, model_func, numSteps, steps) < 0) return -1;
            if (done > 0)
                compare_near_codes(*filtered, *near, plan.query_len, plan.min_value, plan.len_min,
                                   plan.len_max);
            result->absorb(filtered.get());
            return 0;
        }
        const int done = near_codes_eval(plan, result);
        if (done != 0) return done < 0 ? -1 : 0;
    }
    return slim_eval_top_steps(plan, result, rep, model_func, numSteps, steps);
}

int TeraEdit::slim_eval_top_steps(const EvalPlan& plan, TeraResult* result, AceReporter* rep,
                                  TeraModelFunc model_func, int numSteps, const int* steps) const {
    const int n = plan.query_len;
    EditTableau edit_tableau = nullptr;
    if (get_edit_tableau(plan.mode, plan.options, &edit_tableau) < 0 || !edit_tableau)
        return slim_eval(plan, result, rep);
    // Every step takes its marks from one pass of the distance bound.
    AceAttach levelArena;
    TeraFilterLevels levels;
    if (filterEdit->recall_levels(plan.tokenstr, plan.bits, model_func, plan.min_value, plan.len_min,
                                  plan.len_max, edit_tableau, &levelArena, &levels) < 0)
        return -1;
    EvalPlan all = plan;
    all.levels = &levels;
    if (!levels.bound) return slim_eval(all, result, rep);
    std::unique_ptr<TeraResult> top = step_result(*result);
    int done = 0;  // the minimum of the groups evaluated so far (0: none)
    for (int i = numSteps; i >= 0; --i) {
        EvalPlan step = all;
        step.keep = nullptr;  // one of several evaluations
        step.skip_min = done;
        if (i > 0) {
            const int x = steps[i - 1];
            step.min_value = x;
            while (step.len_max > 0 && model_func(n, std::min(n, step.len_max), step.len_max) < x)
                --step.len_max;
            while (step.len_min < step.len_max && model_func(n, std::min(n, step.len_min), step.len_min) < x)
                ++step.len_min;
            if (step.len_max < 1 || step.len_min > step.len_max) continue;
        }
        if (slim_eval(step, top.get(), rep) < 0) return -1;
        done = step.min_value;
        if (i > 0 && holds_best(*top, done)) break;
    }
    result->absorb(top.get());
    return 0;
}

const TeraNearCodes* TeraEdit::near_codes() const {
    // Searches never overlap clean, so once made the structure stays.
    if (nearCodesTried.load(std::memory_order_acquire)) return nearCodes.get();
    std::lock_guard<std::mutex> lock(nearCodesLock);
    if (!nearCodesTried.load(std::memory_order_relaxed)) {
        auto made = std::make_shared<TeraNearCodes>();
        const auto t0 = std::chrono::steady_clock::now();
        if (made->build(*this)) nearCodes = std::move(made);
        if (ACE_TRACE("EDIT_NEAR_CODES_STATS") && nearCodes) {
            std::string text;
            append_format(&text,
                          "near codes: %u slots, %zu pairs, %.1f MB, %.3f s; strings by length:", numEntry,
                          nearCodes->num_pairs(), static_cast<double>(nearCodes->bytes()) / 1048576.0,
                          std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
            AceAttach lat;
            for (int L = 1; L < maxLength && lengthSum; ++L) {
                int held = 0;
                for (int k = lengthSum[L - 1]; k < lengthSum[L]; ++k) {
                    const char* t = stringHandle->get_line(static_cast<unsigned>(k), &lat);
                    held += t && *t;
                }
                lat.free_all();
                if (held) append_format(&text, " %d:%d", L, held);
            }
            AceReporter::printf(AceReporter::follow_default(), "%s\n", text.c_str());
        }
        nearCodesTried.store(true, std::memory_order_release);
    }
    return nearCodes.get();
}

namespace {

// Calls f(q) for each quality q whose bit is set in bits (bit q & 63 of
// word q >> 6), the highest first, until f returns false.
template <class F>
void each_quality_down(const uint64_t (&bits)[4], F f) {
    for (int w = 3; w >= 0; --w)
        for (uint64_t left = bits[w]; left;) {
            const int top = 63 - std::countl_zero(left);
            left &= ~(uint64_t(1) << top);
            if (!f(64 * w + top)) return;
        }
}

}  // namespace

int TeraEdit::near_codes_eval(const EvalPlan& plan, TeraResult* result) const {
    const int n = plan.query_len;
    if (!result || !plan.tokenstr || n < 1 || n > TeraNearCodes::kMaxLength || !lengthSum || !stringHandle ||
        static_cast<int>(std::strlen(plan.tokenstr)) != n)
        return 0;
    for (int i = 0; i < n; ++i)
        if (static_cast<unsigned char>(plan.tokenstr[i]) >= TERA_MAP_FIRST_GLOB) return 0;
    const auto* standard = dynamic_cast<const TeraStandardQuery*>(result->query);
    TeraModelFunc model_func = TeraEval::get_model_func(plan.model);
    if (!standard || standard->get_mode() != TeraEval::LEVENSHTEIN || standard->get_alternatives() ||
        standard->get_map() != &mapConfig || !standard->get_word() || !model_func ||
        standard->get_model_func() != model_func)
        return 0;
    const TeraNearCodes* codes = near_codes();
    if (!codes) return 0;
    // Per length L: the distances d whose quality reaches the minimum
    // (admit, bit d) and the fewest tokens a string shared with such a slot
    // holds (least). Every length that holds slots must be stored deeply
    // enough: an alignment of d edits with a slot of length L deletes at
    // most d - max(0, n - L) of the slot's tokens and d - max(0, L - n) of
    // the query's.
    int least[TeraNearCodes::kMaxLength + 1] = {};
    uint32_t admit[TeraNearCodes::kMaxLength + 1] = {};
    // The quality of each admitted distance d at length L (rating[L][d]; only
    // the admitted ones are written and read).
    int rating[TeraNearCodes::kMaxLength + 1][32];
    // The qualities above the minimum the lengths can have.
    uint64_t seen[4] = {0, 0, 0, 0};
    int lo = 0, hi = -1;
    for (int L = plan.len_min; L <= plan.len_max; ++L) {
        if (lengthSum[L] == lengthSum[L - 1]) continue;
        const int longer = std::max(n, L), apart = std::abs(n - L);
        int most = -1;
        uint32_t bits = 0;
        for (int d = apart; d <= longer; ++d) {
            const int q = model_func(n, longer - d, L);
            if (q >= plan.min_value) {
                if (d >= 32) return 0;
                most = d;
                bits |= uint32_t(1) << d;
                if (L <= TeraNearCodes::kMaxLength) rating[L][d] = q;
                if (q > plan.min_value && q <= 255) seen[q >> 6] |= uint64_t(1) << (q & 63);
            }
        }
        if (most < 0) continue;
        if (L > TeraNearCodes::kMaxLength || !codes->covers(L) ||
            most - std::max(0, n - L) > TeraNearCodes::depth_of(L) ||
            most - std::max(0, L - n) > TeraNearCodes::kMaxDepth)
            return 0;
        admit[L] = bits;
        least[L] = longer - most;
        if (hi < 0) lo = L;
        hi = L;
    }
    if (hi < 0) return 1;
    const unsigned char* query = reinterpret_cast<const unsigned char*>(plan.tokenstr);
    // The search's first lines are on their way while its steps are worked out.
    codes->ask(query, n, lo, hi, least, admit);
    // Every slot found is admitted: its length and distance have a rating.
    auto quality = [&](const TeraNearCodes::Near& f) { return rating[f.length][f.distance]; };
    std::vector<TeraNearCodes::Near>& found = near_scratch();
    found.clear();
    const bool transpose = (plan.options & TRANSPOSE) != 0;
    // First the slots that may reach a higher minimum x (the kNearStep-th
    // lowest quality above the minimum): they need fewer and longer strings.
    // When num_cands of them reach x, every slot under x would be cut.
    int x = 256;
    for (int q = plan.min_value + 1, k = 0; q <= 255 && k < kNearStep; ++q)
        if (seen[q >> 6] >> (q & 63) & 1) {
            x = q;
            ++k;
        }
    if (x <= 255) {
        int high[TeraNearCodes::kMaxLength + 1];
        for (int L = 0; L <= TeraNearCodes::kMaxLength; ++L) {
            high[L] = INT_MAX;
            if (!admit[L]) continue;
            const int longer = std::max(n, L);
            for (int d = 0; d < 32; ++d)
                if ((admit[L] >> d & 1) && rating[L][d] >= x) high[L] = longer - d;
        }
        codes->find_first(query, n, lo, hi, high, least, admit, transpose, &found);
        int64_t above = 0;
        for (const TeraNearCodes::Near& f : found) above += quality(f) >= x;
        if (above < result->num_cands_wanted) codes->find_rest(&found);
    } else {
        codes->find(query, n, lo, hi, least, admit, transpose, true, &found);
    }
    // A result stops taking a quality whose group grows past biggest_group,
    // by the order the candidates arrive in: the filter's order is left to
    // the filter then.
    if (found.size() > static_cast<size_t>(std::max(result->biggest_group, 0))) return 0;
    // Added best first, quality by quality (the order within a quality is
    // not read): a pass over the slots per quality found, a few of them.
    std::vector<uint64_t>& rated = near_rated();
    rated.clear();
    uint64_t qualities[4] = {0, 0, 0, 0};
    int distinct = 0;
    bool plain = true;  // every quality from 0 to 255
    const bool check = ACE_TRACE("EDIT_NEAR_CODES_CHECK") != 0;
    AceAttach lat;
    for (const TeraNearCodes::Near& f : found) {
        const int q = quality(f);
        if (check) {
            // The re-evaluation's rating of the slot's stored tokens.
            const char* tokens = stringHandle->get_line(f.slot, &lat);
            const int want = tokens
                                 ? standard->get_word()->leven_tokens(
                                       tokens, model_func, WordOption::NO_GLOB | (plan.options & TRANSPOSE))
                                 : -1;
            if (want != q) {
                std::string text;
                append_format(&text, "near codes: slot %u rated %d, the query rates it %d:", f.slot, q, want);
                for (int i = 0; i < n; ++i) append_format(&text, " %u", unsigned(plan.tokenstr[i] & 0xff));
                text += " |";
                for (const char* p = tokens; p && *p; ++p) append_format(&text, " %u", unsigned(*p & 0xff));
                AceReporter::printf(AceReporter::follow_default(), "%s\n", text.c_str());
            }
        }
        if (q < 0 || q > 255) {
            plain = false;
        } else if (!(qualities[q >> 6] >> (q & 63) & 1)) {
            qualities[q >> 6] |= uint64_t(1) << (q & 63);
            ++distinct;
        }
        rated.push_back(static_cast<uint64_t>(static_cast<uint32_t>(q)) << 32 | f.slot);
    }
    if (plain && distinct <= 8) {
        // The slots quality by quality from the best (the order within a
        // quality is not read): a pass over them per quality found, a few of
        // them; keep(q) false ends the walk before quality q.
        auto each_slot_down = [&](auto keep, auto take) {
            each_quality_down(qualities, [&](int q) {
                if (!keep(q)) return false;
                for (uint64_t r : rated)
                    if (static_cast<int>(r >> 32) == q) take(q, static_cast<uint32_t>(r));
                return true;
            });
        };
        if (!plan.handed || result->num_cands_wanted < 1 || result->max_dist < 0) {
            each_slot_down([](int) { return true; },
                           [&](int q, uint32_t slot) { result->add_id(q, static_cast<int>(slot)); });
            return 1;
        }
        // Handed over: what the result keeps of the slots added best first.
        // It keeps a whole quality while fewer than num_cands_wanted slots
        // are kept above it, none under max_dist below the best, and never
        // a quality grown past biggest_group (no quality has more slots
        // than found, which lies within it).
        std::vector<uint64_t>& handed = plan.handed->slots;
        handed.clear();
        int minimum = result->min_value;
        int64_t above = 0;
        bool best = true;
        each_slot_down(
            [&](int q) {
                if (q < minimum || above >= result->num_cands_wanted) return false;
                if (best) {
                    best = false;
                    minimum = std::max(minimum, q - result->max_dist);
                }
                return true;
            },
            [&](int q, uint32_t slot) {
                handed.push_back(static_cast<uint64_t>(slot) << 8 | static_cast<uint64_t>(q));
                ++above;
            });
        plan.handed->taken = true;
        return 1;
    }
    for (uint64_t& r : rated)
        r = static_cast<uint64_t>(255 - static_cast<int>(r >> 32)) << 32 | (r & 0xffffffffu);
    std::sort(rated.begin(), rated.end());
    for (uint64_t r : rated)
        result->add_id(255 - static_cast<int>(r >> 32), static_cast<int>(r & 0xffffffffu));
    return 1;
}

int TeraEdit::filter_wildcard(const uint64_t* marks, int fixed_len, int last_len, TeraResult* result) const {
    if (!result) return ace_check_failed(__FILE__, __LINE__, "result", 0, -1);
    // No marks: nothing can match.
    if (!marks || fixed_len < 1 || last_len < fixed_len) return 0;
    if (!filterEdit) return ace_check_failed(__FILE__, __LINE__, "filterEdit", 0, -1);
    if (!stringHandle) return ace_check_failed(__FILE__, __LINE__, "stringHandle", 0, -1);
    if (!result->query) return ace_check_failed(__FILE__, __LINE__, "result->query", 0, -1);
    if (filterLog < 1 || filterLog > 6)
        return ace_check_failed(__FILE__, __LINE__, "filterLog", filterLog, -1);
    if (last_len > maxLength - 1) last_len = maxLength - 1;
    if (last_len > filterEdit->maxLength - 1) last_len = filterEdit->maxLength - 1;
    const int groupSize = 1 << filterLog;
    const int filterFirst = filterEdit->first_block(fixed_len);
    AceAttach lat;
    const char* strings[64];
    for (int L = last_len; L >= fixed_len; --L) {
        const int rc = for_each_marked_group(*this, marks, filterFirst, L, [&](int s, int slotEnd) {
            int n = std::min(slotEnd - s, groupSize);
            int got = stringHandle->get_block((unsigned)s, strings, (unsigned)n, &lat);
            if (got < 0)
                return ace_check_failed(__FILE__, __LINE__,
                                        "stringHandle->get_block(base, strings, block_size, &lat)", got, -1);
            for (int i = 0; i < got; ++i) {
                if (!strings[i] || !*strings[i]) continue;
                char* text = mapConfig.unmap(strings[i], &lat);
                if (!text) continue;
                int q = result->query->eval(text);
                if (result->accept_quality(q)) result->add_id(q, s + i);
            }
            lat.free_all();
            return 0;
        });
        if (rc < 0) return -1;
    }
    return 0;
}
