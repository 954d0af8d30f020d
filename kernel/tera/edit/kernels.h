// Bit-parallel comparison kernels of the edit dictionary.
//
// An edit dictionary stores its entries as a bit matrix: for every token, one
// 64-bit word per (block of 64 entries, entry position), bit b telling whether
// entry b of the block holds the token at that position. A kernel compares one
// query with all 64 entries of a block at once: bit b of every word it handles
// belongs to entry b, and every step is a few word-wide AND, OR, XOR and NOT
// operations, with no carry between bits, no allocation and no branch on the
// data of single entries.
//
// Arguments shared by the kernels:
//   col     word offset of the block in the prepared query rows;
//   n       entry length of the block (n >= 1), the number of words it occupies;
//   a       number of query positions (an alternatives group counts once);
//   module  the prepared query rows, one per query position: E(i, k) =
//           module[i][col + k] is the mask of the entries whose token at entry
//           position k matches query position i. Only module[0 .. a-1] and only
//           the words col .. col + n - 1 of each row are read.
//   h0..h3  caller-owned work and output arrays of max_add words each, where
//           max_add = max(longest entry length, query length); they are
//           consecutive slices of one block (h[j] = h0 + j * max_add). Their
//           initial contents do not matter. A kernel of kind num_help uses only
//           the first num_help of them; BISEQ writes 2n words from h0 on.
//
// Result r of a kernel: r >= 0 means that an entry's match value m is the
// number of the words h0[0 .. r-1] holding its bit; r < 0 means m is that
// number over -r words of h0 minus the same number over -r words of h1. How
// the count is spread over the words is not part of the contract, only m.
// For the edit-distance modes m is a length minus a distance:
//   LEVENSHTEIN  max(a, n) - lev(q, e)
//   PREFIX       a - min over the first k <= Lq entry tokens of lev(q, prefix)
//   SUFFIX       a - min over the last k <= Lq entry tokens of lev(q, suffix)
//   FACTOR       a - min over all factors f of e of lev(q, f)
//   COVER        n - min over all factors g of q of lev(g, e)
//   CLOSE        n - min over the last k <= Le query tokens of lev(suffix, e)
//   EXTEND       n - min over the first k <= Le query tokens of lev(prefix, e)
// with the bands Lq = min(n, (3a+1)/2) and Le = min(a, (3n+1)/2). The
// transposition variants let two swapped adjacent tokens cost 1.
#pragma once

#include <cstddef>
#include <cstdint>

// The kernel of one comparison mode; returns r as described above.
using EditTableau = int (*)(int col, int n, int a, const uint64_t* const* module, uint64_t* h0, uint64_t* h1,
                            uint64_t* h2, uint64_t* h3);

// Stores the kernel of mode 1..19 (TeraEval::Mode) in *out, the transposition
// variant when options & 0x2, and returns its number of help arrays (1, 2 or
// 4). Returns -1 and leaves *out unchanged for any other mode (EXACT, SUBWORD,
// SCAN, out of range) or a null out.
int get_edit_tableau(int mode, int options, EditTableau* out);

// The filter scan: the Levenshtein table continued over consecutive blocks of
// one scanned string. fcm and fcp (a words each) hold, per query row, the
// entries whose vertical difference in the column before the block is -1
// (fcm) or +1 (fcp); no entry may have both bits in one row. The kernel
// computes the block's n columns from them (the row above the first row is
// the plain one, +1 per column) and writes the vectors of the block's last
// column back. With the standard start (fcm zero, fcp all ones) the distance
// after the blocks is their total length + #fcp - #fcm. work0 and work1 are
// work rows of max(n, a) + 1 words. Returns -a (fcm counts +1, fcp -1). The
// transposition variant lets a swap count 1 only inside a block (k >= 1).
int scan_tableau(int col, int n, int a, const uint64_t* const* module, uint64_t* fcm, uint64_t* fcp,
                 uint64_t* work0, uint64_t* work1);
int scan_tableau_transpose(int col, int n, int a, const uint64_t* const* module, uint64_t* fcm, uint64_t* fcp,
                           uint64_t* work0, uint64_t* work1);

// Wildcard queries: pieces are the nmod piece rows of a wildcard query (word
// col + w of piece j marks the entries where piece j may be placed at word
// position w). Returns the mask of the entries for which positions w_0 < w_1
// < ... < w_{nmod-1} below len exist with piece j placed at w_j. work is a
// scratch array of len words. nmod <= 0 or len <= 0 gives 0.
uint64_t wildcard_tableau(int col, int len, int nmod, const uint64_t* const* pieces, uint64_t* work);

// The number of query positions of a segment query token string: a token, a
// 0xFA or an alternatives group 0xFB ... 0xFC counts one, except the two
// positions after a 0xFE ('!'); 0xFF ('*') counts nothing. Returns -1 for a
// null string, an alternatives group not closed before the end, and a 0xFE or
// 0xFF that does not follow a counted position (since the start or the last
// 0xFE); 0 for the empty string.
int count_segments(const char* tokenstr);

// Segment kernels. control lists the query's steps, ending with 0: 1 or 2
// ordinary positions, -1 a free gap (any run of entry tokens at no cost), -2
// a segmentation alternative over the next three rows x, y, z (x alone, or y
// then z); any other value is skipped without taking a row. With a the number
// of counted positions (an alternative counts 1) and d the segment distance,
// the counted value is m = a - d (it may be negative for the anchored
// kernels). The open kernels let the entry start anywhere, the prefix kernels
// let it end anywhere. add_array and sub_array take n words each.
using SegmentTableau = int (*)(int col, int n, const uint64_t* const* module, const int* control,
                               uint64_t* add_array, uint64_t* sub_array);

// Anchored at both ends; r = -n.
int segment_levenshtein(int col, int n, const uint64_t* const* module, const int* control,
                        uint64_t* add_array, uint64_t* sub_array);
// Free start in the entry; r = -n.
int segment_levenshtein_open(int col, int n, const uint64_t* const* module, const int* control,
                             uint64_t* add_array, uint64_t* sub_array);
// Free end in the entry; r = n.
int segment_prefix(int col, int n, const uint64_t* const* module, const int* control, uint64_t* add_array,
                   uint64_t* sub_array);
// Free start and free end in the entry; r = n.
int segment_prefix_open(int col, int n, const uint64_t* const* module, const int* control,
                        uint64_t* add_array, uint64_t* sub_array);

// ---- Several blocks of one entry length at once ----
//
// The comparison kernels have vectorised paths that compare the query with
// several blocks in one pass (one block per lane of a vector register). The
// path is chosen once at run time from what the processor has; every path
// gives exactly the results of the portable one.
enum TeraKernelPath { TERA_PATH_PORTABLE = 0, TERA_PATH_AVX2 = 1, TERA_PATH_AVX512 = 2 };

// True when this build and the processor can run path.
bool tera_kernel_path_available(int path);
// The path the kernels take: the best one available, the portable one while
// the trace switch "KERNELS_PORTABLE" is set or when the process started with
// QV_KERNELS_PORTABLE=1 in its environment.
int tera_kernel_path();
// "portable", "AVX2", "AVX-512" ("unknown" for any other value).
const char* tera_kernel_path_name(int path);

// Bytes of scratch memory that edit_tableau_blocks needs for entry length n
// and a query positions (any alignment; 0 for n < 1).
size_t edit_tableau_blocks_scratch(int n, int a);
// The most scratch memory a recall or scan takes for the block kernels: past
// it (a huge query against long entries) they are skipped, and the blocks
// are computed one at a time, which needs no scratch.
constexpr size_t TERA_MAX_BLOCKS_SCRATCH = size_t(1) << 28;

// The kernel of mode and options (as get_edit_tableau) over count blocks of
// entry length n: block j's words lie at col + j * stride of every row, and
// its help arrays at help + j * helpStride (h_i = + i * helpLen, helpLen >=
// max(n, a) + 1 words). Block j's result words are those count calls of the
// kernel would leave, the same on every path; the other help words are
// undefined. scratch holds edit_tableau_blocks_scratch(n, a) bytes (null
// runs the portable path). path -1 takes tera_kernel_path(). The modes outside the
// LEVENSHTEIN .. EXTEND and FRONT, BACK, MID family run block by block.
// Returns r (see above); TERA_BLOCKS_FAILED for bad arguments or a path not
// available.
constexpr int TERA_BLOCKS_FAILED = -0x7fffffff - 1;
int edit_tableau_blocks(int path, int mode, int options, int col, int stride, int count, int n, int a,
                        const uint64_t* const* module, uint64_t* help, int helpStride, int helpLen,
                        void* scratch);

// The kernel as edit_tableau_blocks, its results counted at once: the match
// value m of every entry (see above; a negative difference counts 0) as bit
// planes, digit k of block j's entries in planes[k * count + j] for k below
// maxPlanes (digits from maxPlanes on are dropped, those from the width on
// are 0). scratch (edit_tableau_blocks_scratch(n, a) bytes) is required.
// Returns the width (the digits the count can have) or TERA_BLOCKS_FAILED.
int edit_tableau_blocks_count(int path, int mode, int options, int col, int stride, int count, int n, int a,
                              const uint64_t* const* module, uint64_t* planes, int maxPlanes, void* scratch);

// ---- Distance bounds over interleaved blocks ----
//
// The blocks of one entry length may also lie interleaved in groups of
// G = TERA_WITHIN_LANES: word k of block j at word col + (j / G) * G * n + k
// * G + j % G of every row. For LEVENSHTEIN (mode 1, TRANSPOSE in options,
// lenient swaps as the kernels under TeraRelaxedTranspositions) marks[j]
// receives the entries of block j (j < count) whose distance lev(q, e) is at
// most maxDist (0 .. TERA_WITHIN_MAX): exactly the entries whose match value
// max(a, n) - lev reaches max(a, n) - maxDist on every path. Only the cells
// that can lie on a path of at most maxDist to the table's last cell are
// computed (at most maxDist + 1 diagonals). The words of all G
// lanes of the last group are read (lanes past count included). Returns 0, or
// TERA_BLOCKS_FAILED for another mode, a bound out of range, bad arguments
// or a path not available (path -1 takes tera_kernel_path()).
constexpr int TERA_WITHIN_LANES = 8;
constexpr int TERA_WITHIN_MAX = 7;
int edit_tableau_blocks_within(int path, int mode, int options, int col, int count, int n, int a,
                               const uint64_t* const* module, int maxDist, uint64_t* marks);
// The same bound with every distance up to maxDist at once: levels[e * stride
// + j] (stride >= count) receives the entries of block j whose distance is at
// most |n - a| + e, for e from 0 to maxDist - |n - a|; the marks of
// edit_tableau_blocks_within for any bound d from |n - a| to maxDist are
// level d - |n - a|. Returns the levels written (0 when |n - a| > maxDist:
// no entry is that near), or TERA_BLOCKS_FAILED as that function.
int edit_tableau_blocks_within_levels(int path, int mode, int options, int col, int count, int n, int a,
                                      const uint64_t* const* module, int maxDist, uint64_t* levels,
                                      size_t stride);

// The mode and options (TRANSPOSE 0x2) of a kernel of get_edit_tableau: the
// mode (the first that uses it), -1 for any other function.
int edit_tableau_mode(EditTableau kernel, int* options);

// Bytes of scratch memory that segment_tableau_blocks needs for entry length
// n and the control list (0 for n < 1 or a null control).
size_t segment_tableau_blocks_scratch(int n, const int* control);

// The segment kernel (one of the four above) over count blocks of entry
// length n, block j at col + j * stride of every row, on path (-1:
// tera_kernel_path()): block j's add and sub arrays at help + j * helpStride
// and help + j * helpStride + helpLen (helpLen >= n) are those one call of
// the kernel leaves, the same on every path. scratch holds
// segment_tableau_blocks_scratch(n, control) bytes (null runs the portable
// path). Returns r, or TERA_BLOCKS_FAILED for bad arguments, another kernel
// or a path not available.
int segment_tableau_blocks(int path, SegmentTableau kernel, int col, int stride, int count, int n,
                           const uint64_t* const* module, const int* control, uint64_t* help, int helpStride,
                           int helpLen, void* scratch);

// While an object of this class lives, the transposition variants of the
// edit-table kernels (LEVENSHTEIN, PREFIX, SUFFIX, FACTOR, COVER, CLOSE,
// EXTEND, FRONT, BACK, MID and the filter scan) on the calling thread count a
// swap of neighbours without requiring that the two tokens differ. Rows that
// are the OR of several entries (a length filter's groups) then rate a group
// at least as high as each of its members, so a filter marking under it never
// misses a member that the exact kernel rates at the minimum. Nests.
class TeraRelaxedTranspositions {
  public:
    TeraRelaxedTranspositions();
    ~TeraRelaxedTranspositions();
    TeraRelaxedTranspositions(const TeraRelaxedTranspositions&) = delete;
    TeraRelaxedTranspositions& operator=(const TeraRelaxedTranspositions&) = delete;

  private:
    bool before_;  // the thread's setting before this object
};
