// TeraReeval: query tables for gathered entries, and their evaluation.
#include "tera/edit/reeval.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "ace/core/exception.h"
#include "tera/edit/kernels.h"
#include "tera/edit/module.h"
#include "tera/edit/proc.h"
#include "tera/result/result.h"
#include "tera/text/utf8.h"

namespace {

inline bool ordinary_token(int t) {
    return t > 0 && t < TERA_TOKEN_ANY;
}

// The vectorised string load reads runs of 8 strings: up to 15 positions
// (8 strings in 128 bytes) as one window of two vectors, 16 to 31 positions
// as two such windows of 4 strings each.
constexpr int kLaneStrings = 8;
constexpr int kLaneNarrowPositions = 15;
constexpr int kLaneMaxPositions = 31;

// The vectorised load's byte gathers of every entry length it takes (they
// depend on the length alone), made once when the library is loaded rather
// than for every length of every evaluation. Byte k * 8 + i of chunk c:
// string i's byte 8 c + k in its window (of 128 bytes), read as the low or
// high byte of word byte / 2. Up to 15 positions the window holds all 8
// strings; beyond, strings 4 .. 7 are read from a second window that starts
// at string 4. Only the chunks the positions reach are made (and read).
struct LaneGathers {
    TeraReeval::LaneGather of[kLaneMaxPositions + 1][TeraReeval::kLaneChunks];
    LaneGathers() {
        for (int positions = 1; positions <= kLaneMaxPositions; ++positions) {
            TeraReeval::LaneGather* gather = of[positions];
            const int perWindow = positions > kLaneNarrowPositions ? kLaneStrings / 2 : kLaneStrings;
            for (int c = 0; c < (positions + 7) / 8; ++c)
                for (int k = 0; k < 8; ++k)
                    for (int i = 0; i < kLaneStrings; ++i) {
                        const int at = k * 8 + i;
                        const int byte = ((i % perWindow) * (positions + 1) + 8 * c + k) & 127;
                        const auto word = static_cast<uint16_t>(byte >> 1);
                        const auto high = static_cast<uint16_t>(byte & 1);
                        TeraReeval::LaneGather& g = gather[c];
                        if (at % 2 == 0) {
                            g.evenWords[at / 2] = word;
                            g.evenShifts[at / 2] = static_cast<uint16_t>(8 * high);
                        } else {
                            g.oddWords[at / 2] = word;
                            g.oddShifts[at / 2] = static_cast<uint16_t>(8 * (1 - high));
                        }
                    }
            for (int i = 0; i < perWindow; ++i) {
                const int at = i * (positions + 1) + positions;
                gather[0].ends[at / 64] |= uint64_t(1) << (at % 64);
            }
        }
    }
};
const LaneGathers kLaneGathers;

// True when add_packed may take the vectorised load: the AVX-512 kernel path
// (its byte and word permutes are AVX-512BW).
bool lanes_available() {
#if defined(__x86_64__) && defined(__GNUC__)
    static const bool bw = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512bw") != 0;
    }();
    return bw && tera_kernel_path() == TERA_PATH_AVX512;
#else
    return false;
#endif
}

#if defined(__x86_64__) && defined(__GNUC__)
// True when a window's bytes (v0, v1 under the masks m0, m1) have their 0
// bytes exactly at e0, e1, the strings' ends, and none opens a group.
__attribute__((target("avx512f,avx512bw,avx512vl,bmi2"), always_inline)) inline bool plain_window(
    __m512i v0, __m512i v1, __mmask64 m0, __mmask64 m1, __mmask64 e0, __mmask64 e1) {
    const __m512i high = _mm512_set1_epi8(static_cast<char>(TERA_TOKEN_ALT_OPEN));
    const __mmask64 z0 = _mm512_mask_cmpeq_epi8_mask(m0, v0, _mm512_setzero_si512());
    const __mmask64 z1 = _mm512_mask_cmpeq_epi8_mask(m1, v1, _mm512_setzero_si512());
    const __mmask64 h0 = _mm512_mask_cmpge_epu8_mask(m0, v0, high);
    const __mmask64 h1 = _mm512_mask_cmpge_epu8_mask(m1, v1, high);
    return z0 == e0 && z1 == e1 && (h0 | h1) == 0;
}

// Gathers runs of 8 strings of exactly L (1 .. 31) plain tokens each (no
// alternatives group), stored one after the other with their 0 bytes, from p
// on, into pending: run r (bit0 / 8 + the runs before it; bit0 a multiple of
// 8) gets in pending[c][r] byte k * 8 + i string i's token at position
// 8 c + k (positions of 8 c .. 8 c + 7 below L only; a string missing from a
// short run reads as 0), and its bit in *runs. gather holds, per 8 positions,
// where byte k * 8 + i, string i's byte k, lies: in words of the run's
// window, as word permutes and shifts make it (a byte permute needs VBMI,
// which not every AVX-512 processor has). A word permute reads 128 bytes:
// up to 15 positions the run's 8 strings are one window; from 16 on (Wide)
// strings 0 .. 3 and 4 .. 7 are two windows of 4 strings, permuted by the
// same table (its bytes of strings 4 .. 7 count from the second window's
// start) and blended by words. Stops before the first run that is not of
// that form (or does not lie before stop) and at n strings; returns the
// strings gathered. spread_lanes writes them into the rows.
template <bool Wide>
__attribute__((target("avx512f,avx512bw,avx512vl,bmi2"))) int load_lanes(
    const unsigned char* p, const unsigned char* stop, int n, int L, int bit0,
    const TeraReeval::LaneGather* gather, unsigned char (*pending)[8][64], unsigned* runs) {
    constexpr int perWindow = Wide ? kLaneStrings / 2 : kLaneStrings;
    const int stride = L + 1;
    const int chunks = (L + 7) >> 3;
    // The masks of a window of `bytes` bytes (0 .. 128) over its two vectors.
    auto masks = [](int bytes, __mmask64* m0, __mmask64* m1) {
        *m0 = bytes >= 64 ? ~__mmask64(0) : (__mmask64(1) << bytes) - 1;
        *m1 = bytes >= 128 ? ~__mmask64(0) : bytes <= 64 ? 0 : (__mmask64(1) << (bytes - 64)) - 1;
    };
    // The 0 bytes of a window of c strings (the full window's from gather).
    auto ends = [&](int c, __mmask64* e0, __mmask64* e1) {
        *e0 = gather[0].ends[0];
        *e1 = gather[0].ends[1];
        if (c == perWindow) return;
        *e0 = 0;
        *e1 = 0;
        for (int i = 0; i < c; i++) {
            const int at = i * stride + L;
            if (at < 64)
                *e0 |= __mmask64(1) << at;
            else
                *e1 |= __mmask64(1) << (at - 64);
        }
    };
    int loaded = 0;
    while (loaded < n) {
        const int c = n - loaded < kLaneStrings ? n - loaded : kLaneStrings;
        const int bytes = c * stride;
        if (stop - p < bytes) break;
        const int cA = c < perWindow ? c : perWindow;
        __mmask64 m0, m1, e0, e1;
        masks(cA * stride, &m0, &m1);
        ends(cA, &e0, &e1);
        const __m512i a0 = _mm512_maskz_loadu_epi8(m0, p);
        const __m512i a1 = _mm512_maskz_loadu_epi8(m1, p + 64);
        if (!plain_window(a0, a1, m0, m1, e0, e1)) break;
        __m512i b0 = _mm512_setzero_si512(), b1 = _mm512_setzero_si512();
        if (Wide) {
            // The second window: strings 4 .. 7 from string 4's first byte
            // (none for a run of 4 or fewer: its masks are empty).
            const int cB = c - cA;
            const unsigned char* q = p + perWindow * stride;
            masks(cB * stride, &m0, &m1);
            ends(cB, &e0, &e1);
            b0 = _mm512_maskz_loadu_epi8(m0, q);
            b1 = _mm512_maskz_loadu_epi8(m1, q + 64);
            if (!plain_window(b0, b1, m0, m1, e0, e1)) break;
        }
        const int r = (bit0 + loaded) >> 3;  // the run's byte of the rows' words
        for (int ch = 0; ch < chunks; ch++) {
            // Byte 2t the low byte of a word shifted down, byte 2t + 1 the
            // high byte of another shifted up: byte k * 8 + i of pos is
            // string i's byte 8 ch + k (0 for a string the run lacks: the
            // masked loads leave its bytes 0).
            const TeraReeval::LaneGather& gc = gather[ch];
            const __m512i evenWords = _mm512_load_si512(gc.evenWords);
            const __m512i oddWords = _mm512_load_si512(gc.oddWords);
            __m512i even = _mm512_permutex2var_epi16(a0, evenWords, a1);
            __m512i odd = _mm512_permutex2var_epi16(a0, oddWords, a1);
            if (Wide) {
                // Words t with t % 4 of 2 or 3 hold bytes of strings 4 .. 7.
                const __mmask32 second = 0xCCCCCCCCu;
                even = _mm512_mask_blend_epi16(second, even, _mm512_permutex2var_epi16(b0, evenWords, b1));
                odd = _mm512_mask_blend_epi16(second, odd, _mm512_permutex2var_epi16(b0, oddWords, b1));
            }
            even = _mm512_srlv_epi16(even, _mm512_load_si512(gc.evenShifts));
            odd = _mm512_sllv_epi16(odd, _mm512_load_si512(gc.oddShifts));
            _mm512_store_si512(pending[ch][r],
                               _mm512_mask_blend_epi8(__mmask64(0xAAAAAAAAAAAAAAAAull), even, odd));
        }
        *runs |= 1u << r;
        p += bytes;
        loaded += c;
    }
    return loaded;
}

// Writes the runs of pending (bit r of runs: run r gathered, as load_lanes
// leaves them) into the rows of the numUsed tokens used[] (rows[u] the
// block's first word of token used[u]'s row; positions 0 .. L - 1). The 8
// runs' vectors of a chunk are transposed as 8 x 8 words, so that vector k
// holds position 8 c + k of all 64 strings (byte 8 r + i string i of run r,
// the bit of the string in the rows' words): one compare per token and
// position gives the word, ORed in (runs not gathered read as 0, which no
// used token is, and keep the bits other loads set).
__attribute__((target("avx512f,avx512bw,avx512vl,bmi2"))) void spread_lanes(
    const unsigned char (*pending)[8][64], unsigned runs, int L, uint64_t* const* rows,
    const unsigned char* used, int numUsed) {
    const int chunks = (L + 7) >> 3;
    for (int ch = 0; ch < chunks; ch++) {
        __m512i r[8];
        for (int g = 0; g < 8; g++)
            r[g] = runs >> g & 1 ? _mm512_load_si512(pending[ch][g]) : _mm512_setzero_si512();
        // Words: t pairs runs within 128-bit lanes, s and the last step
        // gather the lanes (the masked forms: the plain ones read an
        // undefined vector the compiler warns of).
        const __m512i t0 = _mm512_maskz_unpacklo_epi64(0xFF, r[0], r[1]);
        const __m512i t1 = _mm512_maskz_unpackhi_epi64(0xFF, r[0], r[1]);
        const __m512i t2 = _mm512_maskz_unpacklo_epi64(0xFF, r[2], r[3]);
        const __m512i t3 = _mm512_maskz_unpackhi_epi64(0xFF, r[2], r[3]);
        const __m512i t4 = _mm512_maskz_unpacklo_epi64(0xFF, r[4], r[5]);
        const __m512i t5 = _mm512_maskz_unpackhi_epi64(0xFF, r[4], r[5]);
        const __m512i t6 = _mm512_maskz_unpacklo_epi64(0xFF, r[6], r[7]);
        const __m512i t7 = _mm512_maskz_unpackhi_epi64(0xFF, r[6], r[7]);
        const __m512i s0 = _mm512_maskz_shuffle_i64x2(0xFF, t0, t2, 0x88);
        const __m512i s1 = _mm512_maskz_shuffle_i64x2(0xFF, t0, t2, 0xDD);
        const __m512i s2 = _mm512_maskz_shuffle_i64x2(0xFF, t1, t3, 0x88);
        const __m512i s3 = _mm512_maskz_shuffle_i64x2(0xFF, t1, t3, 0xDD);
        const __m512i s4 = _mm512_maskz_shuffle_i64x2(0xFF, t4, t6, 0x88);
        const __m512i s5 = _mm512_maskz_shuffle_i64x2(0xFF, t4, t6, 0xDD);
        const __m512i s6 = _mm512_maskz_shuffle_i64x2(0xFF, t5, t7, 0x88);
        const __m512i s7 = _mm512_maskz_shuffle_i64x2(0xFF, t5, t7, 0xDD);
        // v[k]: position 8 ch + k of the 64 strings.
        const __m512i v[8] = {
            _mm512_maskz_shuffle_i64x2(0xFF, s0, s4, 0x88), _mm512_maskz_shuffle_i64x2(0xFF, s2, s6, 0x88),
            _mm512_maskz_shuffle_i64x2(0xFF, s1, s5, 0x88), _mm512_maskz_shuffle_i64x2(0xFF, s3, s7, 0x88),
            _mm512_maskz_shuffle_i64x2(0xFF, s0, s4, 0xDD), _mm512_maskz_shuffle_i64x2(0xFF, s2, s6, 0xDD),
            _mm512_maskz_shuffle_i64x2(0xFF, s1, s5, 0xDD), _mm512_maskz_shuffle_i64x2(0xFF, s3, s7, 0xDD)};
        const int inChunk = L - 8 * ch < 8 ? L - 8 * ch : 8;
        if (inChunk == 8) {
            // A whole chunk: the 8 positions stay in registers.
            for (int u = 0; u < numUsed; u++) {
                const __m512i token = _mm512_set1_epi8(static_cast<char>(used[u]));
                uint64_t* row = rows[u] + 8 * ch;
                for (int k = 0; k < 8; k++) row[k] |= _mm512_cmpeq_epi8_mask(v[k], token);
            }
            continue;
        }
        alignas(64) unsigned char at[8][64];
        for (int k = 0; k < inChunk; k++) _mm512_store_si512(at[k], v[k]);
        for (int u = 0; u < numUsed; u++) {
            const __m512i token = _mm512_set1_epi8(static_cast<char>(used[u]));
            uint64_t* row = rows[u] + 8 * ch;
            for (int k = 0; k < inChunk; k++)
                row[k] |= _mm512_cmpeq_epi8_mask(_mm512_load_si512(at[k]), token);
        }
    }
}
#endif

}  // namespace

TeraReeval::TeraReeval() = default;

TeraReeval::TeraReeval(EditTableau kernel, int maxEntryLen, const uint64_t* const* table, int n,
                       int reversed) {
    kernel_ = kernel;
    loaded_ = -1;
    reversed_ = reversed ? 1 : 0;
    maxLen_ = maxEntryLen > 0 ? maxEntryLen : 0;
    queryLen_ = n > 0 ? n : 0;
    table_ = static_cast<const uint64_t**>(calloc(sizeof(uint64_t*) * (size_t)(queryLen_ + 1)));
    if (table) {
        for (int i = 0; i < queryLen_; ++i) table_[i] = reversed_ ? table[queryLen_ - 1 - i] : table[i];
    }
    if (reversed_)
        table_[queryLen_] = static_cast<uint64_t*>(calloc(sizeof(uint64_t) * (size_t)(maxLen_ + 1)));
    alloc_help(maxLen_, queryLen_);
}

int TeraReeval::alloc_help(int maxEntryLen, int n) {
    helpLen_ = (maxEntryLen > n ? maxEntryLen : n) + 1;
    uint64_t* block = static_cast<uint64_t*>(calloc(sizeof(uint64_t) * 4 * (size_t)helpLen_));
    for (int i = 0; i < 4; ++i) help_[i] = block + (size_t)i * helpLen_;
    return 0;
}

uint64_t* TeraReeval::new_row() {
    return static_cast<uint64_t*>(calloc(sizeof(uint64_t) * (size_t)(maxLen_ + 1) * (size_t)numBlocks_));
}

int TeraReeval::from_query(EditTableau kernel, int maxEntryLen, const char* tokenstr, int n, int reversed,
                           int blocks) {
    if (!tokenstr || n < 0 || maxEntryLen < 0 || blocks < 1 || blocks > kMaxBlocks) return -1;
    if (TeraToken::alt_len(tokenstr) != n) return -1;
    mem_.free_all();
    numBlocks_ = blocks;
    blockOffset_ = 0;
    planes_ = nullptr;
    planeLevels_ = 0;
    scratch_ = nullptr;
    std::memset(rows_, 0, sizeof(rows_));
    kernel_ = kernel;
    loaded_ = 0;
    positions_ = 0;
    reversed_ = reversed ? 1 : 0;
    maxLen_ = maxEntryLen;
    queryLen_ = n;
    numAlt_ = 0;
    altCap_ = n > 4 ? n : 4;
    altMember_ = static_cast<uint64_t**>(malloc(sizeof(uint64_t*) * (size_t)altCap_));
    altTarget_ = static_cast<uint64_t**>(malloc(sizeof(uint64_t*) * (size_t)altCap_));
    // At most one clearable row per token value plus one per position.
    numClear_ = 0;
    clear_ = static_cast<uint64_t**>(malloc(sizeof(uint64_t*) * (size_t)(256 + n)));
    table_ = static_cast<const uint64_t**>(calloc(sizeof(uint64_t*) * (size_t)(n + 1)));
    uint64_t* zero = nullptr;
    uint64_t* ones = nullptr;
    auto zero_row = [&]() {
        if (!zero) zero = new_row();
        return zero;
    };
    auto ones_row = [&]() {
        if (!ones) {
            ones = new_row();
            std::memset(ones, 0xFF, sizeof(uint64_t) * (size_t)(maxLen_ + 1) * (size_t)numBlocks_);
        }
        return ones;
    };
    // The tokens given rows are listed as they get them (instead of a look
    // at all 256 afterwards).
    numUsed_ = 0;
    auto token_row = [&](int t) {
        if (!rows_[t]) {
            rows_[t] = new_row();
            clear_[numClear_++] = rows_[t];
            used_[numUsed_++] = static_cast<unsigned char>(t);
        }
        return rows_[t];
    };
    const unsigned char* p = reinterpret_cast<const unsigned char*>(tokenstr);
    int pos = 0;
    while (*p) {
        int slot = reversed_ ? n - 1 - pos : pos;
        int t = *p++;
        if (t == TERA_TOKEN_ALT_OPEN) {
            uint64_t* alt = nullptr;
            bool any = false;
            int first = numAlt_;
            while (*p && *p != TERA_TOKEN_ALT_CLOSE) {
                int m = *p++;
                if (m == TERA_TOKEN_ANY) {
                    any = true;
                } else if (ordinary_token(m)) {
                    if (numAlt_ == altCap_) {
                        int cap = altCap_ * 2;
                        auto** members = static_cast<uint64_t**>(malloc(sizeof(uint64_t*) * (size_t)cap));
                        auto** targets = static_cast<uint64_t**>(malloc(sizeof(uint64_t*) * (size_t)cap));
                        std::memcpy(members, altMember_, sizeof(uint64_t*) * (size_t)numAlt_);
                        std::memcpy(targets, altTarget_, sizeof(uint64_t*) * (size_t)numAlt_);
                        altMember_ = members;
                        altTarget_ = targets;
                        altCap_ = cap;
                    }
                    if (!alt) alt = new_row();
                    altMember_[numAlt_] = token_row(m);
                    altTarget_[numAlt_] = alt;
                    ++numAlt_;
                }
            }
            if (*p == TERA_TOKEN_ALT_CLOSE) ++p;
            if (any) {
                // A group that lists the any-token matches every entry token.
                numAlt_ = first;
                table_[slot] = ones_row();
            } else if (alt) {
                clear_[numClear_++] = alt;
                table_[slot] = alt;
            } else {
                table_[slot] = zero_row();
            }
        } else if (t == TERA_TOKEN_ANY) {
            table_[slot] = ones_row();
        } else if (ordinary_token(t)) {
            table_[slot] = token_row(t);
        } else {
            table_[slot] = zero_row();
        }
        ++pos;
    }
    if (reversed_) table_[n] = zero_row();
    alloc_help(maxLen_, n);
    sink_ = new_row();
    std::sort(used_, used_ + numUsed_);
    std::fill(load_, load_ + 256, sink_);
    for (int u = 0; u < numUsed_; ++u) load_[used_[u]] = rows_[used_[u]];
    lanes_ = !reversed_ && lanes_available();
    lanePositions_ = -1;
    laneRuns_ = 0;
    return 0;
}

void TeraReeval::flush_lanes() {
#if defined(__x86_64__) && defined(__GNUC__)
    if (laneRuns_ == 0) return;
    uint64_t* rows[256];
    for (int u = 0; u < numUsed_; ++u) rows[u] = rows_[used_[u]] + blockOffset_;
    spread_lanes(lanePending_, laneRuns_, positions_, rows, used_, numUsed_);
    laneRuns_ = 0;
#endif
}

int TeraReeval::reset_block(int block, int positions) {
    if (loaded_ < 0 || positions < 0 || positions > maxLen_ || block < 0 || block >= numBlocks_) return -1;
    flush_lanes();
    positions_ = positions;
    loaded_ = 0;
    blockOffset_ = block * block_stride();
    for (int i = 0; i < numClear_; ++i)
        std::memset(clear_[i] + blockOffset_, 0, sizeof(uint64_t) * (size_t)positions);
    if (lanes_ && positions >= 1 && positions <= kLaneMaxPositions) lanePositions_ = positions;
    return 0;
}

int TeraReeval::add_strings(const char* const* strings, int count) {
    if (loaded_ < 0 || count < 0 || (count > 0 && !strings)) return -1;
    // A row holds 64 entries; a 65th would share a bit with the first.
    if (loaded_ + count > 64) return -1;
    for (int i = 0; i < count; ++i) {
        const uint64_t bit = uint64_t(1) << ((loaded_ + i) & 63);
        const unsigned char* p = reinterpret_cast<const unsigned char*>(strings[i]);
        if (!p) continue;
        // Positions beyond the batch's entry length would lie outside the rows:
        // the string is read up to `positions` positions.
        for (int k = 0; *p && k < positions_; ++k) {
            int word = blockOffset_ + (reversed_ ? positions_ - 1 - k : k);
            int t = *p++;
            if (t == TERA_TOKEN_ALT_OPEN) {
                while (*p && *p != TERA_TOKEN_ALT_CLOSE) load_[*p++][word] |= bit;
                if (!*p) {
                    loaded_ += i + 1;
                    return -1;
                }
                ++p;
            } else {
                load_[t][word] |= bit;
            }
        }
    }
    loaded_ += count;
    return 0;
}

int TeraReeval::make_bits(const char* const* strings, int count, Bits* out) {
    if (!out || loaded_ < 0 || count < 0 || count > 64 || (count > 0 && !strings)) return -1;
    // Position by position over all strings: the masks of the tokens seen
    // there, then one word per token. Tokens the query does not use load
    // into the sink row, which is never read: they are left out.
    const unsigned char* at[64];
    for (int i = 0; i < count; ++i) at[i] = reinterpret_cast<const unsigned char*>(strings[i]);
    std::vector<uint64_t*> words;
    std::vector<uint64_t> masks;
    uint64_t mask[256] = {};
    unsigned char seen[256];
    for (int k = 0; k < positions_; ++k) {
        int numSeen = 0;
        auto note = [&](int t, uint64_t bit) {
            if (!rows_[t]) return;
            if (!mask[t]) seen[numSeen++] = static_cast<unsigned char>(t);
            mask[t] |= bit;
        };
        for (int i = 0; i < count; ++i) {
            const unsigned char*& p = at[i];
            if (!p || !*p) continue;
            const uint64_t bit = uint64_t(1) << i;
            const int t = *p++;
            if (t == TERA_TOKEN_ALT_OPEN) {
                for (; *p && *p != TERA_TOKEN_ALT_CLOSE; ++p) note(*p, bit);
                if (!*p) return -1;
                ++p;
            } else {
                note(t, bit);
            }
        }
        const int word = reversed_ ? positions_ - 1 - k : k;
        for (int j = 0; j < numSeen; ++j) {
            words.push_back(rows_[seen[j]] + word);
            masks.push_back(mask[seen[j]]);
            mask[seen[j]] = 0;
        }
    }
    Bits bits;
    bits.n = static_cast<int>(words.size());
    bits.positions = positions_;
    if (bits.n > 0) {
        bits.words = static_cast<uint64_t**>(malloc(sizeof(uint64_t*) * words.size()));
        bits.masks = static_cast<uint64_t*>(malloc(sizeof(uint64_t) * masks.size()));
        std::memcpy(bits.words, words.data(), sizeof(uint64_t*) * words.size());
        std::memcpy(bits.masks, masks.data(), sizeof(uint64_t) * masks.size());
    }
    *out = bits;
    return 0;
}

int TeraReeval::add_bits(const Bits& bits, int count) {
    if (loaded_ < 0 || count < 0 || bits.positions != positions_) return -1;
    if (loaded_ + count > 64) return -1;
    if (count == 0) return 0;
    const int shift = loaded_;
    for (int j = 0; j < bits.n; ++j) bits.words[j][blockOffset_] |= bits.masks[j] << shift;
    loaded_ += count;
    return 0;
}

int TeraReeval::add_packed(const char* begin, const char* end, int n, int count) {
    if (loaded_ < 0 || count < 0 || n < 0 || n > count || (n > 0 && (!begin || !end || end < begin)))
        return -1;
    if (loaded_ + count > 64) return -1;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(begin);
    const unsigned char* const stop = reinterpret_cast<const unsigned char*>(end);
    const int positions = positions_;
    // Word of position k: first + step * k.
    const int first = blockOffset_ + (reversed_ ? positions - 1 : 0);
    const int step = reversed_ ? -1 : 1;
    int i = 0;
#if defined(__x86_64__) && defined(__GNUC__)
    // Runs of plain strings of the batch's length: 8 at a time in vectors.
    if (lanes_ && (loaded_ & 7) == 0 && positions == lanePositions_ && numUsed_ > 0) {
        i = positions > kLaneNarrowPositions
                ? load_lanes<true>(p, stop, n, positions, loaded_, kLaneGathers.of[positions], lanePending_,
                                   &laneRuns_)
                : load_lanes<false>(p, stop, n, positions, loaded_, kLaneGathers.of[positions], lanePending_,
                                    &laneRuns_);
        p += (size_t)i * (positions + 1);
    }
#endif
    for (; i < n && p < stop; ++i) {
        const uint64_t bit = uint64_t(1) << ((loaded_ + i) & 63);
        int k = 0;
        // The positions up to the batch's entry length, then the rest of the
        // string skipped up to its 0 byte.
        for (; k < positions && p < stop && *p; ++k) {
            const int word = first + step * k;
            const int t = *p++;
            if (t == TERA_TOKEN_ALT_OPEN) {
                while (p < stop && *p && *p != TERA_TOKEN_ALT_CLOSE) load_[*p++][word] |= bit;
                if (p == stop || !*p) {
                    loaded_ += i + 1;
                    return -1;
                }
                ++p;
            } else {
                load_[t][word] |= bit;
            }
        }
        while (p < stop && *p) ++p;
        ++p;
    }
    loaded_ += count;
    return 0;
}

int TeraReeval::add_columns(const TeraModule* modules, int numModules, int wordOffset, int firstBit,
                            int count) {
    if (loaded_ < 0 || !modules || count < 0 || firstBit < 0 || firstBit + count > 64 || wordOffset < 0)
        return -1;
    if (loaded_ + count > 64) return -1;
    if (count == 0) return 0;
    const uint64_t mask = count == 64 ? ~uint64_t(0) : ((uint64_t(1) << count) - 1) << firstBit;
    const int shift = loaded_ - firstBit;
    int limit = numModules < 256 ? numModules : 256;
    for (int t = 1; t < limit && t < TERA_TOKEN_ANY; ++t) {
        if (!rows_[t]) continue;
        const uint64_t* words = modules[t].get_words(positions_, wordOffset, &mem_);
        if (!words) continue;
        uint64_t* row = rows_[t] + blockOffset_;
        for (int j = 0; j < positions_; ++j) {
            uint64_t w = words[j] & mask;
            if (!w) continue;
            w = shift >= 0 ? w << shift : w >> -shift;
            row[reversed_ ? positions_ - 1 - j : j] |= w;
        }
    }
    loaded_ += count;
    return 0;
}

int TeraReeval::merge_alternatives() {
    if (loaded_ <= 0) return loaded_;
    flush_lanes();
    for (int i = 0; i < numAlt_; ++i) {
        const uint64_t* from = altMember_[i] + blockOffset_;
        uint64_t* to = altTarget_[i] + blockOffset_;
        for (int k = 0; k < positions_; ++k) to[k] |= from[k];
    }
    return 1;
}

int TeraReeval::eval_block(int column, int entryLen, int queryLen, TeraProc* counter, int counterColumn) {
    if (!kernel_ || !counter) return -1;
    flush_lanes();
    int r = kernel_(column, entryLen, queryLen, table_, help_[0], help_[1], help_[2], help_[3]);
    if (r >= 0)
        counter->count_column(counterColumn, r, help_[0]);
    else
        counter->count_column_diff(counterColumn, -r, help_[0], help_[1], 0);
    return 0;
}

int TeraReeval::eval_blocks(int count, int entryLen, int queryLen, TeraProc* counter, int counterColumn) {
    if (!kernel_ || !counter || count < 1 || count > numBlocks_ || entryLen < 1 || entryLen > maxLen_ ||
        queryLen != queryLen_)
        return -1;
    flush_lanes();
    if (count == 1) return eval_block(0, entryLen, queryLen, counter, counterColumn);
    int options = 0;
    const int mode = edit_tableau_mode(kernel_, &options);
    // A kernel without a multi-block form, or a scratch past its bound (a
    // huge query against long entries): block by block, which needs none.
    const size_t scratchBytes = mode < 0 ? 0 : edit_tableau_blocks_scratch(maxLen_, queryLen_);
    if (mode < 0 || scratchBytes > TERA_MAX_BLOCKS_SCRATCH) {
        for (int j = 0; j < count; ++j)
            eval_block(j * block_stride(), entryLen, queryLen, counter, counterColumn + j);
        return 0;
    }
    const int levels = counter->num_levels();
    if (!planes_ || planeLevels_ < levels) {
        planes_ = static_cast<uint64_t*>(malloc(sizeof(uint64_t) * (size_t)levels * kMaxBlocks));
        planeLevels_ = levels;
    }
    if (!scratch_) scratch_ = malloc(scratchBytes);
    const int width = edit_tableau_blocks_count(-1, mode, options, 0, block_stride(), count, entryLen,
                                                queryLen, table_, planes_, levels, scratch_);
    if (width == TERA_BLOCKS_FAILED) return -1;
    counter->set_columns(counterColumn, count, planes_, width < levels ? width : levels);
    return 0;
}

namespace {

// The least match count with which a span of q positions and an entry of e
// still reach min_value (0 when any does).
int needed_matches(TeraModelFunc model, int q, int e, int min_value) {
    int n = q < e ? q : e;
    while (model && n > 0 && model(q, n - 1, e) >= min_value) --n;
    return n;
}

}  // namespace

void TeraReeval::segment_thresholds(const TeraSplitter::Result* split, TeraModelFunc model, int min_value,
                                    int entryLen, int* thresholds) {
    if (!split || !thresholds) return;
    const int q = split->num_tokens;
    const int c = entryLen;
    // The longest query span that an entry of this length matched in full can
    // still rate at min_value.
    const int s = TeraEval::max_query_length(model, c, min_value, q);
    const int words = split->num_splits - 1;
    for (int i = 0; i < words; ++i) {
        int end = split->splits[i + 1].word_end_token;
        if (end > q) end = q;
        // The least count with which some span ending at word i still
        // reaches the minimum.
        int threshold = -1;
        for (int j = i; j >= 0; --j) {
            int span = end - split->splits[j].token;
            if (span > s) break;
            if (span <= 0) continue;
            if (!TeraEval::can_reach(model, span, c, min_value)) continue;
            // The count is the entry's length less its distance (at least
            // 0), the match count less the span's excess over the entry's
            // length: an entry matching well inside a span that much longer
            // than itself may be left with a count of 0, and every entry is
            // taken. Without an excess the count asked is at least 1, as
            // TeraEval::min_match_length gives it.
            const int n = needed_matches(model, span, c, min_value);
            const int t = span > c ? std::max(n - (span - c), 0) : std::max(n, 1);
            if (threshold < 0 || t < threshold) threshold = t;
        }
        thresholds[i] = threshold;
    }
}

int TeraReeval::eval_segments(const TeraSplitter::Result* split, TeraModelFunc model, int min_value,
                              int column, int entryLen, TeraProc* counter, int wordIndex, uint64_t** masks,
                              const uint64_t* fcp, const uint64_t* fcm, const int* thresholds) {
    if (!split || !kernel_ || !counter || !masks || !fcp || !fcm) return -1;
    flush_lanes();
    const int q = split->num_tokens;
    if (q > queryLen_ || q + 1 > helpLen_) return -1;
    const int c = entryLen;
    std::memcpy(help_[0], fcp, sizeof(uint64_t) * (size_t)q);
    std::memcpy(help_[1], fcm, sizeof(uint64_t) * (size_t)q);
    // The kernel continues the table from the start column in help 1 (minus
    // differences) and help 0 (plus differences) and leaves the last column
    // there: help 1 counts up, help 0 counts down.
    kernel_(column, c, q, table_, help_[1], help_[0], help_[3], help_[2]);
    const int words = split->num_splits - 1;
    std::vector<int> own;
    if (!thresholds) {
        own.resize(size_t(words > 0 ? words : 1));
        segment_thresholds(split, model, min_value, c, own.data());
        thresholds = own.data();
    }
    counter->reset(-1);
    for (int i = 0; i < words; ++i) {
        int start = split->splits[i].token;
        int end = split->splits[i + 1].word_end_token;
        if (start < 0) start = 0;
        if (end > q) end = q;
        if (end > start)
            counter->count_column_diff(0, end - start, help_[1] + start, help_[0] + start, i == 0 ? 0 : -1);
        const int threshold = thresholds[i];
        if (threshold >= 0 && masks[i]) {
            uint64_t w = 0;
            if (counter->select_at_least_block(&w, threshold) >= 0) masks[i][wordIndex] |= w;
        }
    }
    return 0;
}

int TeraReeval::eval_split(const TeraSplitter::Result* split, TeraProc** counters, int counterColumn, int k,
                           int entryLen, int maxSpan) {
    if (!split || !kernel_ || !counters || k < 1 || k >= split->num_splits) return -1;
    const int q = queryLen_;
    const int a = entryLen;
    const int ek = split->splits[k].word_end_token;
    if (ek < 0 || ek > q) return -1;
    // The reversed table holds one zero row behind the query's first position:
    // a span may reach at most one position past the start.
    int b = maxSpan;
    if (b > ek + 1) b = ek + 1;
    if (b < 1 || b + 1 > helpLen_ || a + 1 > helpLen_) return -1;
    kernel_(0, a, b, table_ + (q - ek), help_[0], help_[1], help_[2], help_[3]);
    return count_split(split, counters, counterColumn, k, a, b, help_[0], help_[1]);
}

int TeraReeval::count_split(const TeraSplitter::Result* split, TeraProc** counters, int counterColumn, int k,
                            int entryLen, int b, const uint64_t* h0, const uint64_t* h1) {
    if (!split || !counters || !h0 || !h1 || k < 1 || k >= split->num_splits) return -1;
    const int a = entryLen;
    const int ek = split->splits[k].word_end_token;
    int d = split->splits[k - 1].token;
    int L = ek - d;
    if (L < 0 || L > b) return 0;
    int x = L - a;
    counters[k - 1]->count_column_diff(counterColumn, L, h0, h1, x > 0 ? x : 0);
    for (int n = k - 2; n >= 0; --n) {
        int f = split->splits[n].token;
        int w = d - f;
        if (L + w > b) break;
        x = w + (x < 0 ? x : 0);
        counters[n]->add_column(counterColumn, *counters[n + 1], x > 0 ? x : 0);
        if (w > 0) counters[n]->count_column_diff(counterColumn, w, h0 + L, h1 + L, -1);
        L += w;
        d = f;
    }
    return 0;
}

int remap_block_ids(TeraResult* result, const int* table, int shift, int numRuns) {
    if (!result || !table || shift < 0 || shift > 30) return -1;
    const unsigned low = (1u << shift) - 1;
    TeraInfoMapper mapper = [=](unsigned x) -> unsigned {
        unsigned run = x >> shift;
        if (numRuns >= 0 && run >= (unsigned)numRuns) return x;
        return (x & low) + (unsigned)table[run];
    };
    for (TeraCandGroup* g = result->groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next) TeraCand::map_infos(c, mapper, &result->arena);
    return 0;
}
