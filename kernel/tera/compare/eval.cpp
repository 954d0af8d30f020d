/*
 * Rates a comparison from three numbers, the query, match and entry lengths, as a quality in which
 * 255 stands for a full match, and translates mode and model names to and from their numbers. A
 * model number indexes parallel tables of functions: quality forms, forms for weighted lengths,
 * and costs. Plain models are pure arithmetic, while BIAS, SWAP_BIAS and VAR pass through one
 * evaluator that reads shared atomic settings and then delegates to another model. The threshold
 * helpers call such a function repeatedly to find which lengths are still worth comparing. At load
 * the name tables are checked against the numbering and the redundancy curves are filled, though a
 * curve needed earlier is built on demand.
 */
#include "tera/compare/eval.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <mutex>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/string_list.h"
#include "ace/core/tracer.h"
#include "tera/compare/phonetic_blend.h"

// The position is the mode number. A new mode needs its entry here, in kModes and in kModeNames
// under the same number, otherwise check_names throws; the closing nullptr is part of that check.
const char* const TeraEval::modeNames[NUM_MODES + 1] = {
    "EXACT",    "LEVENSHTEIN", "PREFIX",   "SUFFIX", "FACTOR",   "COVER", "CLOSE", "EXTEND",
    "POSITION", "BIPOS",       "SEQ",      "BISEQ",  "WILDCARD", "FRONT", "BACK",  "MID",
    "BIGRAMS",  "SUBSET",      "SUPERSET", "BLOCK",  "SUBWORD",  "SCAN",  nullptr};

// The position is the model number, which also indexes kQuality, kWeighted and kCost, so a
// reordering here has to be repeated in those tables.
const char* const TeraEval::modelNames[NUM_MODELS + 1] = {
    "QUERY",     "QUERY_RAW", "SHORT",   "EM_QUERY",  "MEAN",    "EM_ENTRY", "LONG",  "ENTRY",
    "ENTRY_RAW", "UNION",     "MAXIMUM", "MINIMUM",   "PRODUCT", "GEO",      "ERROR", "RAW",
    "REDUNDANT", "PARTIAL",   "BIAS",    "SWAP_BIAS", "VAR",     nullptr};

namespace {

using i64 = long long;

// One accepted spelling of a mode or model; several entries may share a value, which is how
// aliases work.
struct NameEntry {
    const char* name;  // lower case
    int value;
};

// Accepted spellings, aliases included. The lookup lowers the caller's name and then compares
// exactly, so an upper case letter here could not be matched. Aliases are lost on the way back:
// "lcs" gives 10, and get_mode_name(10) gives "SEQ".
const NameEntry kModeNames[] = {
    {"exact", 0},    {"levenshtein", 1}, {"abbrev", 2},  {"prefix", 2},    {"suffix", 3},   {"factor", 4},
    {"infix", 4},    {"cover", 5},       {"close", 6},   {"extend", 7},    {"position", 8}, {"bipos", 9},
    {"seq", 10},     {"lcs", 10},        {"biseq", 11},  {"wildcard", 12}, {"front", 13},   {"back", 14},
    {"mid", 15},     {"bigrams", 16},    {"subset", 17}, {"superset", 18}, {"block", 19},   {"blockedit", 19},
    {"subword", 20}, {"scan", 21}};

// One record per mode, indexed by mode.
using R = TeraEval::ModeRecord;
// Shorthands for the segment column, whose two flags can be combined: PREFIX sets the end, SUFFIX
// the start, and FACTOR joins both.
constexpr int kStart = TeraEval::SEGMENT_FREE_START, kEnd = TeraEval::SEGMENT_FREE_END;
// get_enum_mode and mode_record pick a row by position without looking at its mode field, so the
// rows must follow the numbering. check_names compares field and position from LEVENSHTEIN on.
const R kModes[TeraEval::NUM_MODES] = {
    // mode, default model, help arrays, count scale, aligned, alternatives, segment
    {TeraEval::EXACT, TeraEval::MAXIMUM, 0, 1, false, false, -1},
    {TeraEval::LEVENSHTEIN, TeraEval::MAXIMUM, 4, 1, false, true, 0},
    {TeraEval::PREFIX, TeraEval::SHORT, 2, 1, false, true, kEnd},
    {TeraEval::SUFFIX, TeraEval::SHORT, 2, 1, false, true, kStart},
    {TeraEval::FACTOR, TeraEval::SHORT, 2, 1, false, true, kStart | kEnd},
    {TeraEval::COVER, TeraEval::LONG, 4, 1, true, true, -1},
    {TeraEval::CLOSE, TeraEval::LONG, 4, 1, true, true, -1},
    {TeraEval::EXTEND, TeraEval::LONG, 4, 1, false, true, -1},
    {TeraEval::POSITION, TeraEval::MAXIMUM, 1, 1, false, false, -1},
    {TeraEval::BIPOS, TeraEval::MAXIMUM, 1, 1, false, false, -1},
    {TeraEval::SEQ, TeraEval::MAXIMUM, 1, 1, false, false, -1},
    {TeraEval::BISEQ, TeraEval::MAXIMUM, 2, 2, false, false, -1},
    {TeraEval::WILDCARD, TeraEval::QUERY, 1, 1, false, false, -1},
    {TeraEval::FRONT, TeraEval::PARTIAL, 4, 1, false, true, -1},
    {TeraEval::BACK, TeraEval::PARTIAL, 4, 1, true, true, -1},
    {TeraEval::MID, TeraEval::PARTIAL, 4, 1, true, true, -1},
    {TeraEval::BIGRAMS, TeraEval::MAXIMUM, 2, 1, false, false, -1},
    {TeraEval::SUBSET, TeraEval::QUERY, 4, 1, false, false, -1},
    {TeraEval::SUPERSET, TeraEval::ENTRY, 4, 1, false, false, -1},
    {TeraEval::BLOCK, TeraEval::PARTIAL, 4, 1, false, false, -1},
    {TeraEval::SUBWORD, TeraEval::ENTRY, 0, 1, false, false, -1},
    {TeraEval::SCAN, TeraEval::MAXIMUM, 0, 1, false, false, -1},
};

// Spellings for models, compared without regard to case. "jaccard" and "tanimoto" both give 9,
// which get_model_name returns as "UNION".
const NameEntry kModelNames[] = {{"query", 0},    {"match", 0},      {"query_raw", 1},  {"raw_query", 1},
                                 {"short", 2},    {"em_query", 3},   {"query_em", 3},   {"mean", 4},
                                 {"dice", 4},     {"em_entry", 5},   {"entry_em", 5},   {"long", 6},
                                 {"entry", 7},    {"candidate", 7},  {"entry_raw", 8},  {"raw_entry", 8},
                                 {"union", 9},    {"jaccard", 9},    {"tanimoto", 9},   {"maximum", 10},
                                 {"minimum", 11}, {"product", 12},   {"geo", 13},       {"error", 14},
                                 {"errors", 14},  {"raw", 15},       {"redundant", 16}, {"partial", 17},
                                 {"bias", 18},    {"swap_bias", 19}, {"var", 20}};

// ---------------------------------------------------------------------------
// Redundancy curves: filled once, on first need or at load, whichever is first.

constexpr int kRedundantSize = 256;
// With one entry per 16 units of weighted length, 4096 entries cover 0 to 65535; the weighted
// forms use that limit to decide when the table no longer applies.
constexpr int kFineSize = 4096;

// Both tables are written inside the call_once in build_curves and are constant afterwards, so
// readers need no lock once g_curves_ready is seen.
int g_redundant[kRedundantSize];
int g_fine[kFineSize];
std::once_flag g_curves_once;
// Lets readers skip call_once after the first fill. It must be set last, after both tables are
// complete.
std::atomic<bool> g_curves_ready{false};

// Each step adds 85 plus a share of 170 that decays with k, so early positions count nearly 255
// and late ones close to 85. With scale 100 the first step adds 85 + 168.3 and stores 253; the
// second adds 85 + 163.3 and stores 501. Long matches therefore gain less per character than short
// ones.
void fill_curve(int* table, int size, double scale) {
    // The sum is kept in double and truncated at every entry; adding 85 first
    // and the exponential term second keeps the stated values exactly.
    double sum = 0;
    // Length 0 maps to 0, so two empty sequences produce a zero denominator, which ratio turns
    // into quality 0.
    table[0] = 0;
    for (int k = 1; k < size; ++k) {
        sum += 85;
        sum += 170 * std::exp(-(double)k * k / scale);
        // Only the stored value is truncated; the running sum keeps its fraction, so rounding
        // losses do not add up along the table.
        table[k] = (int)sum;
    }
}

void build_curves() {
    std::call_once(g_curves_once, [] {
        fill_curve(g_redundant, kRedundantSize, 100.0);
        // The scale is 100 * 16 * 16 because k counts sixteenths here: entry 16 * n of the fine
        // table decays as entry n of the coarse one does.
        fill_curve(g_fine, kFineSize, 25600.0);
        // The release store pairs with the acquire loads in the two accessors, so a thread that
        // reads true also sees the finished tables.
        g_curves_ready.store(true, std::memory_order_release);
    });
}

inline const int* redundant_curve() {
    if (!g_curves_ready.load(std::memory_order_acquire)) build_curves();
    return g_redundant;
}

inline const int* fine_curve() {
    if (!g_curves_ready.load(std::memory_order_acquire)) build_curves();
    return g_fine;
}

// Fine curve at a weighted length (a sixteenth of a character per entry); the
// index is kept inside the table.
inline i64 fine_at(i64 length) {
    // Length 1600 reads entry 100, and 65535 reads entry 4095, the last one. Lengths below 16 read
    // entry 0 and so count as 0.
    i64 i = length / 16;
    if (i < 0) i = 0;
    if (i >= kFineSize) i = kFineSize - 1;
    return fine_curve()[i];
}

// ---------------------------------------------------------------------------
// Settings. Both model numbers live in one word, so that a model reads a
// consistent pair; the setters refuse every pair in which the models would
// call each other without end.

inline int bias_of(uint32_t pair) {
    // The base model of BIAS and SWAP_BIAS sits in the low byte, the inner model of VAR in the
    // byte above.
    return (int)(pair & 0xff);
}
inline int var_of(uint32_t pair) {
    return (int)(pair >> 8 & 0xff);
}
// Each number must fit in 8 bits, otherwise it would spill into its neighbour. The default pair of
// MAXIMUM (10) and UNION (9) packs to 0x090a.
constexpr uint32_t make_pair(int bias, int var) {
    return (uint32_t)bias | (uint32_t)var << 8;
}

// Read without the mutex by the model functions; a single atomic word means a reader gets either
// the old pair or the new one and no mixture.
std::atomic<uint32_t> g_models{make_pair(TeraEval::MAXIMUM, TeraEval::UNION)};
std::mutex g_models_mutex;  // orders the setters' check and store

// True when evaluating BIAS, SWAP_BIAS and VAR under these settings ends.
bool pair_terminates(int bias, int var) {
    // SWAP_BIAS needs no start of its own because it continues with the same base model as BIAS.
    for (int start : {(int)TeraEval::BIAS, (int)TeraEval::VAR}) {
        int model = start;
        for (int step = 0;; ++step) {
            // An acyclic chain is at most BIAS, VAR and a plain model, or VAR, BIAS and a plain
            // model, and leaves the loop before this limit. With bias = VAR and var = BIAS the
            // walk alternates until step 4 and the pair is refused.
            if (step > 3) return false;
            if (model == TeraEval::BIAS || model == TeraEval::SWAP_BIAS)
                model = bias;
            else if (model == TeraEval::VAR)
                model = var;
            else
                break;
        }
    }
    return true;
}

// Indexed by length, with the unlisted entries at 0. By default lengths 1 to 5 get a positive
// bias, and a bias of 0 leaves a quality from 0 to 255 unchanged.
std::atomic<int> g_length_bias[256] = {0, 100, 100, 80, 40, 20};

// Lengths outside the table use its nearest end, so entry 255 also speaks for longer lengths.
// Relaxed loads are enough because each entry is read on its own.
inline int length_bias_at(i64 length) {
    return g_length_bias[length < 0 ? 0 : length > 255 ? 255 : length].load(std::memory_order_relaxed);
}

// ---------------------------------------------------------------------------
// Arithmetic helpers. Results are kept inside [255 - INT_MAX, INT_MAX], where
// both a quality and its cost 255 - quality fit an int.

constexpr i64 kLowest = 255 - (i64)INT_MAX;

// The lower bound is 255 - INT_MAX, since the cost of that quality is exactly INT_MAX; one less
// would overflow in cost_form.
inline int fit(i64 v) {
    return v < kLowest ? (int)kLowest : v > INT_MAX ? INT_MAX : (int)v;
}
inline int fit128(__int128 v) {
    return v < kLowest ? (int)kLowest : v > INT_MAX ? INT_MAX : (int)v;
}
inline int clamp255(i64 v) {
    return v < 0 ? 0 : v > 255 ? 255 : (int)v;
}
// Lengths below 0 count as 0.
inline i64 len(int x) {
    return x < 0 ? 0 : x;
}
// num / den truncated toward zero; 0 for a zero denominator.
inline int ratio(i64 num, i64 den) {
    // The division is done in 64 bits before fit narrows it, so 255 times a length near INT_MAX
    // does not overflow.
    return den == 0 ? 0 : fit(num / den);
}

// Penalty for unmatched length, growing more slowly as the length grows. For 20 the bound moves
// from 16 to 32 and the shift to 2, giving 5 + 8 = 13. Neighbouring pieces meet: 16 / 2 + 4 and 16
// / 4 + 8 are both 12.
i64 length_reduction64(i64 x) {
    if (x < 0) return 0;
    if (x <= 8) return x;
    // 8192 itself gives (8192 >> 10) + 40 = 48, so the cap continues the curve without a jump and
    // also bounds the loop.
    if (x > 8192) return 48;
    // x / 2 + 4 up to 16, x / 4 + 8 up to 32, ...: the slope halves at every doubling.
    int shift = 1;
    i64 bound = 16;
    while (x > bound) {
        bound <<= 1;
        ++shift;
    }
    return (x >> shift) + 4 * shift;
}

// A steeper curve used by the PARTIAL model, capped at 128. The pieces meet at their limits: 8
// gives 32, 16 gives 48, 32 gives 64. A length of 100 falls in the x / 4 piece and gives 25 + 64 =
// 89.
i64 strong_reduction64(i64 x) {
    if (x < 0) return 0;
    if (x <= 8) return 4 * x;
    if (x <= 16) return 2 * x + 16;
    if (x <= 32) return x + 32;
    if (x <= 64) return x / 2 + 48;
    if (x <= 128) return x / 4 + 64;
    if (x <= 256) return x / 8 + 80;
    if (x <= 512) return x / 16 + 96;
    return 128;
}

// ---------------------------------------------------------------------------
// Quality forms.

int query_q(int q, int m, int e) {
    return ratio(255 * len(m), len(q));
}
// Loses one point per unmatched query character: 7 of 10 gives 252. The result can fall below 0
// for long queries.
int query_raw_q(int q, int m, int e) {
    return fit(255 - (len(q) - len(m)));
}
// Weighted lengths are divided by 255 first, so the loss is again about one point per character:
// 2550 against 1785 leaves 765 / 255 = 3, and the quality is 252.
int query_raw_w(int q, int m, int e) {
    return fit(255 - (len(q) - len(m)) / 255);
}

// Matched share of the query minus a penalty for entry length left over. The caller passes the
// leftover already scaled, which lets the plain and weighted forms share this code. With q = 10, m
// = 8 and 22 unmatched, 204 - 13 gives 191. The result is clamped to 0..255, and an empty query
// gives 0.
int short_shape(i64 q, i64 m, i64 e, i64 unmatched) {
    if (q == 0) return 0;
    return clamp255(255 * m / q - length_reduction64(unmatched));
}
int short_q(int q, int m, int e) {
    return short_shape(len(q), len(m), len(e), len(e) - len(m));
}
int short_w(int q, int m, int e) {
    return short_shape(len(q), len(m), len(e), (len(e) - len(m)) / 255);
}

// The query weighs seven times as much as the entry, and 2040 is 255 * 8 to match the eight
// shares. A query of 10 fully matched in an entry of 20 gives 20400 / 90 = 226.
int em_query_q(int q, int m, int e) {
    return ratio(2040 * len(m), 7 * len(q) + len(e));
}
int mean_q(int q, int m, int e) {
    return ratio(510 * len(m), len(q) + len(e));
}
int em_entry_q(int q, int m, int e) {
    return ratio(2040 * len(m), len(q) + 7 * len(e));
}

// The mirror of short_shape: the share is taken of the entry, and the unmatched query length is
// penalised. An empty entry gives 0.
int long_shape(i64 q, i64 m, i64 e, i64 unmatched) {
    if (e == 0) return 0;
    return clamp255(255 * m / e - length_reduction64(unmatched));
}
int long_q(int q, int m, int e) {
    return long_shape(len(q), len(m), len(e), len(q) - len(m));
}
int long_w(int q, int m, int e) {
    return long_shape(len(q), len(m), len(e), (len(q) - len(m)) / 255);
}

int entry_q(int q, int m, int e) {
    return ratio(255 * len(m), len(e));
}
int entry_raw_q(int q, int m, int e) {
    return fit(255 - (len(e) - len(m)));
}
int entry_raw_w(int q, int m, int e) {
    return fit(255 - (len(e) - len(m)) / 255);
}
// The matched part is counted once in the denominator. With lengths 10 and 8 and a match of 6, the
// quality is 1530 / 12 = 127.
int union_q(int q, int m, int e) {
    return ratio(255 * len(m), len(q) + len(e) - len(m));
}
int maximum_q(int q, int m, int e) {
    i64 mx = len(q) > len(e) ? len(q) : len(e);
    return ratio(255 * len(m), mx);
}
// Full coverage of the shorter side is enough for 255, however long the other side is. If either
// length is 0, ratio returns 0.
int minimum_q(int q, int m, int e) {
    i64 mn = len(q) < len(e) ? len(q) : len(e);
    return ratio(255 * len(m), mn);
}
// Matched share of the query times matched share of the entry: a match of 5 in lengths 10 and 10
// gives 6375 / 100 = 63.
int product_q(int q, int m, int e) {
    // 255 * m * m needs more than 64 bits for matches near INT_MAX.
    i64 den = len(q) * len(e);
    if (den == 0) return 0;
    // The cast must come before the first multiplication, otherwise the product would already have
    // been formed in a narrower type.
    __int128 num = (__int128)255 * len(m) * len(m);
    return fit128(num / den);
}
int geo_q(int q, int m, int e) {
    double p = (double)len(q) * (double)len(e);
    if (p <= 0) return 0;
    double v = 255.0 * (double)len(m) / std::sqrt(p);
    // Checked before the cast because converting a double beyond the int range is undefined in
    // C++.
    if (v > (double)INT_MAX) return INT_MAX;
    return (int)v;
}
// For a query at least as long as the entry, the quality reflects the unmatched entry characters:
// with q = 10, e = 8 and m = 7, f is 9 and the quality is 2295 / 10 = 229. A shorter query falls
// back to its matched share.
int error_q(int q, int m, int e) {
    i64 lq = len(q), lm = len(m), le = len(e);
    if (lq < le) return ratio(255 * lm, lq);
    i64 f = lq - le + lm;
    if (f <= 0) return 0;
    return ratio(255 * f, lq);
}
int raw_q(int q, int m, int e) {
    i64 mx = len(q) > len(e) ? len(q) : len(e);
    return fit(255 - (mx - len(m)));
}
int raw_w(int q, int m, int e) {
    i64 mx = len(q) > len(e) ? len(q) : len(e);
    return fit(255 - (mx - len(m)) / 255);
}
// Compares curve values in place of lengths, so 1 of 2 gives 255 * 253 / 501 = 128.
int redundant_q(int q, int m, int e) {
    i64 lq = len(q), lm = len(m), le = len(e);
    // The coarse table ends at 255, so longer lengths give 0 here instead of reading past it. Long
    // sequences need the weighted form.
    if (lq > 255 || lm > 255 || le > 255) return 0;
    const int* r = redundant_curve();
    return ratio(255 * (i64)r[lm], r[lq > le ? lq : le]);
}
int redundant_w(int q, int m, int e) {
    i64 lq = len(q), lm = len(m), le = len(e);
    i64 mx = lq > le ? lq : le;
    // Beyond the reach of the fine table the model becomes the plain ratio to the longer length,
    // as in MAXIMUM.
    if (lq > 65535 || lm > 65535 || le > 65535) return ratio(255 * lm, mx);
    return ratio(255 * fine_at(lm), fine_at(mx));
}

// Splits the 255 points: the shorter length grants a fixed share, and the match earns up to 255
// minus the reduction of the longer length. With q = 10, e = 20 and m = 8, big is 52 and small is
// 36, so the quality is 203 * 8 / 10 + 36 = 198. Equal lengths fully matched give exactly 255.
int partial_shape(int q, int m, int e, bool weighted) {
    i64 lq = len(q), lm = len(m), le = len(e);
    i64 mx = lq > le ? lq : le, mn = lq < le ? lq : le;
    // The shorter length is the divisor below, so an empty side has to leave here.
    if (mn == 0) return 0;
    i64 big = strong_reduction64(weighted ? mx / 255 : mx);
    i64 small = strong_reduction64(weighted ? mn / 255 : mn);
    i64 s = (255 - big) * lm / mn + small;
    if (s > 255) return 254;
    // 255 is kept for a match that equals one of the two lengths; another match that reaches it
    // gets 254.
    if (s == 255 && lm != mx && lm != mn) return 254;
    return fit(s);
}
int partial_q(int q, int m, int e) {
    return partial_shape(q, m, e, false);
}
int partial_w(int q, int m, int e) {
    return partial_shape(q, m, e, true);
}

// Models that read the settings; defined below.
int bias_q(int q, int m, int e);
int bias_w(int q, int m, int e);
int swap_bias_q(int q, int m, int e);
int swap_bias_w(int q, int m, int e);
int var_q(int q, int m, int e);
int var_w(int q, int m, int e);

// Indexed by model number. map_model_func and rises_with_match also search it by function address,
// so each model needs a function of its own here.
const TeraModelFunc kQuality[TeraEval::NUM_MODELS] = {
    query_q, query_raw_q, short_q,     em_query_q, mean_q,    em_entry_q,  long_q,
    entry_q, entry_raw_q, union_q,     maximum_q,  minimum_q, product_q,   geo_q,
    error_q, raw_q,       redundant_q, partial_q,  bias_q,    swap_bias_q, var_q};

// The ratio models keep their quality form.
const TeraModelFunc kWeighted[TeraEval::NUM_MODELS] = {
    query_q, query_raw_w, short_w,     em_query_q, mean_q,    em_entry_q,  long_w,
    entry_q, entry_raw_w, union_q,     maximum_q,  minimum_q, product_q,   geo_q,
    error_q, raw_w,       redundant_w, partial_w,  bias_w,    swap_bias_w, var_w};

// The bias step: a positive bias lifts d toward 255, a negative one lowers it
// and sends qualities at or below its magnitude to 0.
inline int lift(int d, int b) {
    if ((i64)d <= -(i64)b) return 0;
    return fit(((i64)d + b) * 255 / (255 + b));
}

// Evaluates a model under one reading of the settings. The pair is acyclic, so
// the chain ends within three steps; the depth limit only backs that up.
int evaluate(int model, int q, int m, int e, bool weighted, uint32_t pair, int depth) {
    if (depth > 3) return 0;
    switch (model) {
        case TeraEval::BIAS:
        case TeraEval::SWAP_BIAS: {
            bool swap = model == TeraEval::SWAP_BIAS;
            // SWAP_BIAS exchanges query and entry before delegating, so the base model sees them
            // reversed and the bias is chosen by the original query length.
            int ql = swap ? e : q, el = swap ? q : e;
            int d = evaluate(bias_of(pair), ql, m, el, weighted, pair, depth + 1);
            i64 le = len(el);
            // Weighted lengths are brought back to about characters by dividing by 256; from 65536
            // on, the last entry of the table applies.
            int b = weighted ? (le >= 65536 ? length_bias_at(255) : length_bias_at(le / 256))
                             : length_bias_at(le);
            return lift(d, b);
        }
        case TeraEval::VAR: {
            i64 lq = len(q), lm = len(m), le = len(e);
            int var = var_of(pair);
            if (!weighted) {
                // Same limit as in redundant_q: the coarse curve cannot be indexed beyond 255.
                if (lq > 255 || lm > 255 || le > 255) return 0;
                const int* r = redundant_curve();
                return evaluate(var, r[lq], r[lm], r[le], false, pair, depth + 1);
            }
            // The three lengths are shifted together so that their proportions survive: 100000,
            // 80000 and 90000 become 390, 312 and 351.
            while (lq > 65535 || lm > 65535 || le > 65535) {
                lq >>= 8;
                lm >>= 8;
                le >>= 8;
            }
            // The inner model receives curve values as its lengths and is evaluated in its quality
            // form, hence false for weighted.
            return evaluate(var, (int)fine_at(lq), (int)fine_at(lm), (int)fine_at(le), false, pair,
                            depth + 1);
        }
        default:
            if (model < 0 || model >= TeraEval::NUM_MODELS) return 0;
            // Models of the settings have been handled above, so the function called here is plain
            // arithmetic and does not come back into evaluate.
            return (weighted ? kWeighted : kQuality)[model](q, m, e);
    }
}

// Relaxed order is sufficient because the word carries its whole meaning itself and announces no
// other data.
inline uint32_t current_pair() {
    return g_models.load(std::memory_order_relaxed);
}

int bias_q(int q, int m, int e) {
    return evaluate(TeraEval::BIAS, q, m, e, false, current_pair(), 0);
}
int bias_w(int q, int m, int e) {
    return evaluate(TeraEval::BIAS, q, m, e, true, current_pair(), 0);
}
int swap_bias_q(int q, int m, int e) {
    return evaluate(TeraEval::SWAP_BIAS, q, m, e, false, current_pair(), 0);
}
int swap_bias_w(int q, int m, int e) {
    return evaluate(TeraEval::SWAP_BIAS, q, m, e, true, current_pair(), 0);
}
int var_q(int q, int m, int e) {
    return evaluate(TeraEval::VAR, q, m, e, false, current_pair(), 0);
}
int var_w(int q, int m, int e) {
    return evaluate(TeraEval::VAR, q, m, e, true, current_pair(), 0);
}

// Cost forms: 255 minus the quality form.
template <TeraModelFunc F>
int cost_form(int q, int m, int e) {
    return 255 - F(q, m, e);
}

// Costs exist for the quality forms; map_model_func does not recognise them and returns them
// unchanged.
const TeraModelFunc kCost[TeraEval::NUM_MODELS] = {
    cost_form<query_q>,     cost_form<query_raw_q>, cost_form<short_q>,   cost_form<em_query_q>,
    cost_form<mean_q>,      cost_form<em_entry_q>,  cost_form<long_q>,    cost_form<entry_q>,
    cost_form<entry_raw_q>, cost_form<union_q>,     cost_form<maximum_q>, cost_form<minimum_q>,
    cost_form<product_q>,   cost_form<geo_q>,       cost_form<error_q>,   cost_form<raw_q>,
    cost_form<redundant_q>, cost_form<partial_q>,   cost_form<bias_q>,    cost_form<swap_bias_q>,
    cost_form<var_q>};

// The first matching entry wins, and -1 tells the caller that no spelling fits.
int find_name(const NameEntry* table, int count, const char* lowered) {
    for (int i = 0; i < count; ++i)
        if (std::strcmp(table[i].name, lowered) == 0) return table[i].value;
    return -1;
}

// Tables and name checks at library load.
[[maybe_unused]] const int g_loaded = (TeraEval::check_names(), 0);

}  // namespace

// ---------------------------------------------------------------------------
// Names

TeraEval::Mode TeraEval::get_enum_mode(const char* name, int* default_model) {
    int mode = LEVENSHTEIN;
    if (name) {
        char lowered[256];
        // strncpy writes no terminator when the name fills the buffer, so the next line adds it.
        // Names beyond 255 characters are cut for the lookup, while the warning prints the full
        // name.
        std::strncpy(lowered, name, sizeof lowered - 1);
        lowered[sizeof lowered - 1] = 0;
        ace_to_lower(lowered);
        int found = find_name(kModeNames, (int)(sizeof kModeNames / sizeof *kModeNames), lowered);
        if (found < 0)
            AceReporter::warning(AceReporter::follow_default(),
                                 "No such mode: '%s' taking default levenshtein\n", name);
        else
            mode = found;
    }
    // Also set after a fallback, so the mode and its default model belong together. Callers
    // without interest pass null.
    if (default_model) *default_model = kModes[mode].defaultModel;
    return (Mode)mode;
}

const TeraEval::ModeRecord* TeraEval::mode_record(int mode) {
    return mode >= 0 && mode < NUM_MODES ? &kModes[mode] : nullptr;
}

const char* TeraEval::get_mode_name(int mode) {
    return mode >= 0 && mode < NUM_MODES ? modeNames[mode] : nullptr;
}

// A null name means MAXIMUM, but an unknown one gives UNKNOWN_MODEL without a warning, so
// reporting is left to the caller.
int TeraEval::get_enum_model(const char* name) {
    if (!name) return MAXIMUM;
    for (const NameEntry& entry : kModelNames)
        if (ace_strcmp_nocase(entry.name, name) == 0) return entry.value;
    return UNKNOWN_MODEL;
}

const char* TeraEval::get_model_name(int model) {
    return model >= 0 && model < NUM_MODELS ? modelNames[model] : nullptr;
}

// ---------------------------------------------------------------------------
// Model functions

TeraModelFunc TeraEval::get_model_func(int model, int variant) {
    if (model < 0 || model >= NUM_MODELS) return nullptr;
    return variant == 0 ? kQuality[model] : kCost[model];
}

namespace {

// The length a model divides by (its denominator before clamping); 1 for the
// models that divide by nothing. The models of the settings delegate to
// others, so both lengths must be present for them.
i64 model_divisor(int model, i64 q, i64 m, i64 e) {
    switch (model) {
        case TeraEval::QUERY_RAW:
        case TeraEval::ENTRY_RAW:
        case TeraEval::RAW:
            return 1;
        case TeraEval::QUERY:
        case TeraEval::SHORT:
        case TeraEval::ERROR:
            return q;
        case TeraEval::EM_QUERY:
            return 7 * q + e;
        case TeraEval::MEAN:
            return q + e;
        case TeraEval::EM_ENTRY:
            return q + 7 * e;
        case TeraEval::LONG:
        case TeraEval::ENTRY:
            return e;
        case TeraEval::UNION:
            // Can be 0 or negative when the match is as long as both sequences together, which
            // evaluate then rejects.
            return q + e - m;
        case TeraEval::MAXIMUM:
        case TeraEval::REDUNDANT:
            return std::max(q, e);
        default:  // MINIMUM, PRODUCT, GEO, PARTIAL and the models of the settings
            return std::min(q, e);
    }
}

}  // namespace

// Returns -1 for an unknown model or when there is nothing to divide by: MEAN with two empty
// sequences gives -1, but with lengths 10 and 10 and no match it gives 0.
int TeraEval::evaluate(int model, int query, int match, int entry) {
    TeraModelFunc f = get_model_func(model, 0);
    if (!f || model_divisor(model, len(query), len(match), len(entry)) <= 0) return -1;
    return f(query, match, entry);
}

// Finds the model by comparing function addresses, since the pointer is what callers hold. User
// functions, cost forms and null come back unchanged.
TeraModelFunc TeraEval::map_model_func(TeraModelFunc function) {
    for (int i = 0; i < NUM_MODELS; ++i)
        if (kQuality[i] == function) return kWeighted[i];
    return function;
}

// Gives the model to use when query and entry change places. Swapping twice returns the starting
// model; models without a partner here map to themselves.
int TeraEval::swap_model(int model) {
    switch (model) {
        case QUERY:
            return ENTRY;
        case ENTRY:
            return QUERY;
        case QUERY_RAW:
            return ENTRY_RAW;
        case ENTRY_RAW:
            return QUERY_RAW;
        case SHORT:
            return LONG;
        case LONG:
            return SHORT;
        case EM_QUERY:
            return EM_ENTRY;
        case EM_ENTRY:
            return EM_QUERY;
        case BIAS:
            return SWAP_BIAS;
        case SWAP_BIAS:
            return BIAS;
        default:
            return model >= 0 && model < NUM_MODELS ? model : UNKNOWN_MODEL;
    }
}

int TeraEval::length_reduction(int x) {
    return (int)length_reduction64(x);
}

int TeraEval::strong_reduction(int x) {
    return (int)strong_reduction64(x);
}

// Tests the best case, in which the whole shorter sequence matches. The answer is a valid bound
// for functions that rise with the match length, which is what rises_with_match reports. Without a
// function nothing is ruled out.
bool TeraEval::can_reach(TeraModelFunc function, int q, int e, int threshold) {
    if (!function) return true;
    return function(q, q < e ? q : e, e) >= threshold;
}

// Shrinks the range of entry lengths from both ends, assuming the best possible match at each
// length. For MAXIMUM with q = 10, threshold 204 and a range of 0 to 20, high stops at 12 (2550 /
// 12 = 212) and low at 8. If no length qualifies, high can drop below low, which leaves an empty
// range.
void TeraEval::narrow_length_range(TeraModelFunc function, int q, int threshold, int* low, int* high) {
    if (!function || !low || !high) return;
    while (*high > 0 && function(q, q < *high ? q : *high, *high) < threshold) --*high;
    while (*low < *high && function(q, q < *low ? q : *low, *low) < threshold) ++*low;
}

// Grows the query while an entry of length start, fully matched, still reaches the threshold. For
// MAXIMUM with start 10 and threshold 204 the result is 12, because 13 gives 196. The search stops
// at the first failure, and without a function the larger of limit and start is returned.
int TeraEval::max_query_length(TeraModelFunc function, int start, int threshold, int limit) {
    if (!function) return limit > start ? limit : start;
    int length = start;
    while (length < limit && function(length + 1, start, start) >= threshold) ++length;
    return length;
}

// Lowers the match one step at a time while the next smaller one still reaches the threshold. The
// result is at least 1, also for empty sequences.
int TeraEval::min_match_length(TeraModelFunc function, int q, int e, int threshold) {
    i64 n = q < e ? q : e;
    // Lowering stops at 0: below it the answer is 1 whatever the model says, and
    // a threshold of 0 or less would otherwise never stop the loop.
    if (function)
        while (n > 0 && function(q, (int)(n - 1), e) >= threshold) --n;
    // Takes off the amount by which the query exceeds the entry. For the QUERY model with q = 12,
    // e = 10 and threshold 153 the loop ends at 8, and this step lowers it to 6. The 64-bit
    // arithmetic keeps the difference from overflowing.
    if (q > e) n -= (i64)q - e;
    return n < 1 ? 1 : (int)n;
}

// Both forms of QUERY are recognised because kWeighted holds the same function at that place. A
// null or user function counts as another model.
bool TeraEval::not_query_model(TeraModelFunc function) {
    return function != kQuality[QUERY];
}

// Only built-in quality and weighted forms qualify. Cost forms fall as the match grows, and
// nothing is known about user functions, so both give false.
bool TeraEval::rises_with_match(TeraModelFunc function) {
    if (!function) return false;
    for (int i = 0; i < NUM_MODELS; ++i)
        if (kQuality[i] == function || kWeighted[i] == function) return true;
    return false;
}

// A traced value of 0 selects the default of 30, so a bound of 0 has to be passed to the
// four-argument overload of max_phonetic_diff instead.
int TeraEval::phonetic_diff_bound() {
    i64 d = ACE_TRACE("MAX_PHONETIC_DIFF");
    return d == 0 ? 30 : static_cast<int>(d);
}

int TeraEval::max_phonetic_diff(int literal, int phonetic, int weight) {
    return max_phonetic_diff(literal, phonetic, weight, phonetic_diff_bound());
}

int TeraEval::max_phonetic_diff(int literal, int phonetic, int weight, int bound) {
    return tera_phonetic_blend_quality(literal, phonetic, weight, bound);
}

// ---------------------------------------------------------------------------
// Settings

int TeraEval::set_bias_base_model(const char* name) {
    int model = get_enum_model(name);
    if (model < 0 || model == BIAS || model == SWAP_BIAS) return -1;
    // Check and store must be one step. Otherwise one thread could set the base model to VAR while
    // another sets the inner model to BIAS; both would pass against the old pair, and one update
    // could be lost.
    std::lock_guard<std::mutex> lock(g_models_mutex);
    uint32_t pair = g_models.load(std::memory_order_relaxed);
    if (!pair_terminates(model, var_of(pair))) return -1;
    g_models.store(make_pair(model, var_of(pair)), std::memory_order_relaxed);
    return 0;
}

int TeraEval::get_bias_base_model() {
    return bias_of(current_pair());
}

int TeraEval::set_var_model(const char* name) {
    // Without this test a null name would select MAXIMUM, as it does for the base model of BIAS.
    if (!name) return -1;
    int model = get_enum_model(name);
    if (model < 0 || model == VAR) return -1;
    std::lock_guard<std::mutex> lock(g_models_mutex);
    uint32_t pair = g_models.load(std::memory_order_relaxed);
    // Refuses for example BIAS as the inner model while the base model is VAR.
    if (!pair_terminates(bias_of(pair), model)) return -1;
    g_models.store(make_pair(bias_of(pair), model), std::memory_order_relaxed);
    return 0;
}

const char* TeraEval::get_var_model() {
    return get_model_name(var_of(current_pair()));
}

// Sets the half-open range from..to, and a negative to means the single entry at from: (3, -1, 50)
// changes entry 3. A start beyond the table writes nothing. Entries are stored one by one, so a
// concurrent reader may meet a partly updated range.
int TeraEval::set_length_bias(int from, int to, int value) {
    // The lower limit keeps the divisor 255 + b in lift at 155 or more.
    if (value < -100 || value > 255) return -1;
    if (from < 0) from = 0;
    if (to < 0) to = from < 256 ? from + 1 : 256;
    if (to > 256) to = 256;
    for (int i = from; i < to; ++i) g_length_bias[i].store(value, std::memory_order_relaxed);
    return value;
}

// Lengths above 255 report the last entry, the same value the models would use.
int TeraEval::get_length_bias(int length) {
    if (length < 0) return -1;
    return length_bias_at(length);
}

int tera_redundant(int length) {
    if (length < 0) return 0;
    return redundant_curve()[length > 255 ? 255 : length];
}

// ---------------------------------------------------------------------------
// Initialisation

void TeraEval::check_names() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Done before the first lookup below, as both lookups ignore case through the ace string
        // functions.
        ace_init_case_tables();
        bool consistent = modeNames[NUM_MODES] == nullptr && modelNames[NUM_MODELS] == nullptr;
        // Starts at LEVENSHTEIN, so the EXACT row is not part of the comparison. The loop stops at
        // the first mismatch.
        for (int mode = LEVENSHTEIN; consistent && mode < NUM_MODES; ++mode)
            consistent = get_enum_mode(modeNames[mode]) == mode && kModes[mode].mode == mode;
        for (int model = 0; consistent && model < NUM_MODELS; ++model)
            consistent = get_enum_model(modelNames[model]) == model;
        if (!consistent) throw AceException("Inconsistent mode and model names");
        // Filling the curves here spares the first comparison that cost; build_curves has its own
        // once flag, so an earlier request does no harm.
        build_curves();
    });
}

// The cost estimated is positions times entry length, with an entry length below 1 counted as 1. A
// refusal is reported as a warning, to the default reporter if none is given.
bool TeraEval::recall_fits(long long positions, long long longest, AceReporter* reporter) {
    if (positions * (longest > 1 ? longest : 1) <= MAX_RECALL_CELLS) return true;
    AceReporter::warning(reporter ? reporter : AceReporter::follow_default(),
                         "Query too long for a recall: %lld positions against entries of up to %lld (at most "
                         "%lld positions times entry length)",
                         positions, longest, MAX_RECALL_CELLS);
    return false;
}

// ---------------------------------------------------------------------------
// Explanation

int TeraEval::explain_model(int model, AceReporter* reporter, int quality, int q, int m, int e) {
    AceReporter* r = reporter;
    const int lq = (int)len(q), lm = (int)len(m), le = (int)len(e);
    const int mx = lq > le ? lq : le, mn = lq < le ? lq : le;
    switch (model) {
        case QUERY:
            AceReporter::info(
                r,
                "QUERY model to calculate final score: quality (%d) = (255 * match length (%d))  / "
                "query length (%d)",
                quality, lm, lq);
            break;
        case QUERY_RAW:
            AceReporter::info(
                r,
                "QUERY_RAW model to calculate final score: quality (%d) = 255 - (query length (%d) - "
                "match length (%d)) / 255",
                quality, lq, lm);
            break;
        case SHORT: {
            // The same scaling as in short_w, so the reduction printed is the one that was
            // subtracted.
            int x = fit(((i64)le - lm) / 255);
            AceReporter::info(
                r,
                "SHORT model to calculate final score: quality (%d) = (255 * match length (%d))  / "
                "query length (%d) - length reduction ((entry length (%d) - match_length (%d)) / 255)",
                quality, lm, lq, le, lm);
            AceReporter::info(
                r,
                "Length reduction (x = %d) = %d => x for x <= 8 decreasing cost for x > 8 to a maximum "
                "of 48.",
                x, length_reduction(x));
            break;
        }
        case EM_QUERY:
            AceReporter::info(
                r,
                "EM_QUERY model to calculate final score: quality (%d) = (255 * 8 * match length (%d))  "
                "/ (7 * query length(%d) + entry length (%d))",
                quality, lm, lq, le);
            break;
        case MEAN:
            AceReporter::info(
                r,
                "MEAN model to calculate final score: quality (%d) = (255 * 2 * match length (%d))  / "
                "(query length (%d) + entry length (%d))",
                quality, lm, lq, le);
            break;
        case EM_ENTRY:
            AceReporter::info(
                r,
                "EM_ENTRY model to calculate final score: quality (%d) = (255 * 8 * match length (%d))  "
                "/ (query length (%d) + 7 * entry length(%d))",
                quality, lm, lq, le);
            break;
        case LONG: {
            int x = fit(((i64)lq - lm) / 255);
            AceReporter::info(
                r,
                "LONG model to calculate final score: quality (%d) = (255 * match length(%d))  / entry "
                "length(%d) - length reduction (%d) ((query length (%d) - match_length(%d)) / 255)",
                quality, lm, le, length_reduction(x), lq, lm);
            AceReporter::info(
                r,
                "Length reduction (x = %d) = %d => x for x <= 8 decreasing cost for x > 8 to a maximum "
                "of 48.",
                x, length_reduction(x));
            break;
        }
        case ENTRY:
            AceReporter::info(
                r,
                "ENTRY model to calculate final score: quality (%d) = (255 * match length(%d))  / entry "
                "length (%d)",
                quality, lm, le);
            break;
        case ENTRY_RAW:
            AceReporter::info(
                r,
                "ENTRY_RAW model to calculate final score: quality (%d) = 255 - (entry length (%d) - "
                "match length (%d)) / 255",
                quality, le, lm);
            break;
        case UNION:
            AceReporter::info(
                r,
                "UNION model to calculate final score: quality (%d) = (255 * match length(%d))  / (query "
                "length (%d) + entry length (%d) - match length (%d))",
                quality, lm, lq, le, lm);
            break;
        case MAXIMUM:
            AceReporter::info(
                r,
                "MAXIMUM model to calculate final score: quality (%d) = (255 * match length (%d))  / "
                "MAXIMUM(query length(%d), entry length(%d)) (MAX = %d)",
                quality, lm, lq, le, mx);
            break;
        case MINIMUM:
            AceReporter::info(
                r,
                "MINIMUM model to calculate final score: quality (%d) = (255 * match length (%d))  / "
                "MINIMUM(query length (%d), entry length (%d)) (MIN = %d)",
                quality, lm, lq, le, mn);
            break;
        case PRODUCT:
            AceReporter::info(
                r,
                "PRODUCT model to calculate final score: quality (%d) = (255 * match length (%d) * match "
                "length (%d))  / (query length (%d) * entry length (%d))",
                quality, lm, lm, lq, le);
            break;
        case GEO:
            AceReporter::info(
                r,
                "GEO model to calculate final score: quality (%d) = (255 * match length(%d))  / square "
                "root(query length (%d) * entry length(%d)) (square root = %.2f)",
                quality, lm, lq, le, (double)std::sqrt((float)lq * (float)le));
            break;
        case ERROR:
            AceReporter::info(r, "ERROR model to calculate final score:");
            if (lq < le) {
                AceReporter::info(
                    r,
                    "query length (%d) < entry length (%d) : quality (%d) = (255 * match length (%d))  "
                    "/ query length (%d)",
                    lq, le, quality, lm, lq);
            } else {
                // Same value as f in error_q; a result of 0 or less means that nothing effective
                // is left and the quality is 0.
                int f = fit((i64)lq - le + lm);
                AceReporter::info(
                    r, "effective length (%d) = query length (%d) - entry length (%d) + match length (%d)", f,
                    lq, le, lm);
                if (f > 0)
                    AceReporter::info(r, "quality (%d) = 255 * effective length (%d) / query length (%d)",
                                      quality, f, lq);
                else
                    AceReporter::info(r, "effective length (%d) <= 0 : quality = %d", f, quality);
            }
            break;
        case RAW:
            AceReporter::info(
                r,
                "RAW model to calculate final score: quality (%d) = 255 - (MAXIMUM(query length (%d), "
                "entry length (%d)) (MAX = %d) - match length (%d)) / 255",
                quality, lq, le, mx, lm);
            break;
        case REDUNDANT: {
            // Uses the fine curve, as redundant_w does for lengths up to 65535.
            int fm = (int)fine_at(lm), fmx = (int)fine_at(mx);
            AceReporter::info(r, "Redundant match length (%d) = redundant (match length (%d))", fm, lm);
            AceReporter::info(
                r,
                "Maximum redundant length (%d) = redundant(MAXIMUM(query length (%d), entry length (%d) "
                "(MAX = %d))) ",
                fmx, lq, le, mx);
            AceReporter::info(
                r,
                "REDUNDANT model to calculate final score: quality (%d) = (255 * redundant match length "
                "(%d)) / (maximum redundant length  (%d)))",
                quality, fm, fmx);
            break;
        }
        case PARTIAL: {
            // Reductions are computed per side here. The longer side's reduction limits what the
            // match can earn and the shorter side's is added, so the two branches below exchange
            // their roles.
            i64 er = strong_reduction64(le / 255), qr = strong_reduction64(lq / 255);
            AceReporter::info(
                r,
                "PARTIAL model to calculate final score. Strong reduction 4 points for x <= 8 and up to a "
                "maximum of 128.");
            AceReporter::info(r, "Entry reduction (%d): strong reduction (entry length (%d) / 255)", (int)er,
                              le);
            AceReporter::info(r, "Query reduction (%d): strong reduction (query length (%d) / 255)", (int)qr,
                              lq);
            // The uncapped value is rebuilt to find out whether partial_shape lowered it to 254,
            // which the final quality alone does not show.
            i64 s;
            if (lq < le) {
                AceReporter::info(
                    r,
                    "Quality (%d) = (255 - entry reduction (%d)) * match length (%d) / query length (%d) "
                    "+ query reduction(%d)",
                    quality, (int)er, lm, lq, (int)qr);
                s = lq == 0 ? 0 : (255 - er) * lm / lq + qr;
            } else {
                AceReporter::info(
                    r,
                    "Quality (%d) = (255 - query reduction (%d)) * match length (%d) / entry length (%d) "
                    "+ entry reduction(%d)",
                    quality, (int)qr, lm, le, (int)er);
                s = le == 0 ? 0 : (255 - qr) * lm / le + er;
            }
            if (s > 255 || (s == 255 && lm != lq && lm != le))
                AceReporter::info(r, "Reduced final quality to 254 to indicate it is not a perfect hit");
            break;
        }
        case BIAS:
        case SWAP_BIAS: {
            bool swap = model == SWAP_BIAS;
            // Both bias models look at one length: the query for SWAP_BIAS and the entry for BIAS,
            // reduced by 256 as in the weighted evaluation.
            int reduced = (swap ? lq : le) / 256;
            int o = ratio(255 * (i64)lm, mx);
            int b = get_length_bias(reduced);
            if (swap) {
                AceReporter::info(r, "SWAP BIAS model to calculate final score");
                AceReporter::info(r, "reduced length (%d) = query length (%d) / 256", reduced, lq);
            } else {
                AceReporter::info(r, "BIAS model to calculate final score");
                AceReporter::info(r, "reduced length (%d) = entry length (%d) / 256", reduced, le);
            }
            AceReporter::info(
                r,
                "original length (%d) = 255 * match_weight (%d) / (MAXIMUM(query length (%d), entry "
                "length (%d)) (MAX = %d) )",
                o, lm, lq, le, mx);
            AceReporter::info(r,
                              swap ? "Bias length (%d) for reduced query length (%d)"
                                   : "Bias length (%d) for reduced entry length (%d)",
                              b, reduced);
            // With the default biases, q = e = 512 and m = 384 give a reduced length of 2, a bias
            // of 100 and an original value of 191, so 291 * 255 / 355 = 209 is returned.
            return lift(o, b);
        }
        case VAR: {
            int fq = (int)fine_at(lq), fm = (int)fine_at(lm), fe = (int)fine_at(le);
            AceReporter::info(r, "VAR model to calculate final score");
            AceReporter::info(r, "Redundant query length (%d) = redundant (query length (%d))", fq, lq);
            AceReporter::info(r, "Redundant match length (%d) = redundant (match length (%d))", fm, lm);
            AceReporter::info(r, "Redundant entry length (%d) = redundant (entry length (%d))", fe, le);
            AceReporter::info(r, "Final score calculated by the internal model of the redundant lengths:");
            int var = var_of(current_pair());
            // Explains the inner model with the curve values as its lengths. The test rules out an
            // endless recursion into VAR itself, which set_var_model also refuses.
            if (var != VAR) explain_model(var, r, quality, fq, fm, fe);
            break;
        }
        default:
            AceReporter::info(r, "Unknown or user specified model used to calculate final score.");
            break;
    }
    return 0;
}
