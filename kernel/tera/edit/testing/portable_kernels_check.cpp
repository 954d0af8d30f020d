// The comparison kernels compiled without their x86 vector paths (as on a
// processor or compiler without them), in this one file under names of
// their own, against the library's kernels on the path it dispatches to:
// the same results on random blocks of every engine mode, plain and
// transposed, for the block, count and distance-bound entries.
#define TERA_NO_X86_PATHS 1
// These renames must stand before the include: they give each listed function of the included
// source, and its declarations in the headers read along the way, a second name. Without them the
// copy would define the same symbols as the library and the program could not hold both.
#define TeraRelaxedTranspositions PortableRelaxedTranspositions
#define scan_tableau portable_scan_tableau
#define scan_tableau_transpose portable_scan_tableau_transpose
#define engine_tableau portable_engine_tableau
#define tera_kernel_path_available portable_kernel_path_available
#define tera_kernel_path portable_kernel_path
#define tera_kernel_path_name portable_kernel_path_name
#define edit_tableau_blocks_scratch portable_blocks_scratch
#define edit_tableau_blocks portable_blocks
#define edit_tableau_blocks_count portable_blocks_count
#define edit_tableau_blocks_within portable_blocks_within
#define edit_tableau_blocks_within_levels portable_blocks_within_levels
#include "tera/edit/kernels_edit.cpp"  // NOLINT(bugprone-suspicious-include)
#undef TeraRelaxedTranspositions
#undef scan_tableau
#undef scan_tableau_transpose
#undef engine_tableau
#undef tera_kernel_path_available
#undef tera_kernel_path
#undef tera_kernel_path_name
#undef edit_tableau_blocks_scratch
#undef edit_tableau_blocks
#undef edit_tableau_blocks_count
#undef edit_tableau_blocks_within
#undef edit_tableau_blocks_within_levels

#include <cstdio>
#include <random>
#include <vector>

// The library's own entries (kernels.h, read above under the other names).
int tera_kernel_path();
// Only the entries called below are declared again. This has to follow the undefs, or the
// declarations would name the portable copy once more.
const char* tera_kernel_path_name(int path);
size_t edit_tableau_blocks_scratch(int n, int a);
int edit_tableau_blocks(int path, int mode, int options, int col, int stride, int count, int n, int a,
                        const uint64_t* const* module, uint64_t* help, int helpStride, int helpLen,
                        void* scratch);
int edit_tableau_blocks_count(int path, int mode, int options, int col, int stride, int count, int n, int a,
                              const uint64_t* const* module, uint64_t* planes, int maxPlanes, void* scratch);
int edit_tableau_blocks_within(int path, int mode, int options, int col, int count, int n, int a,
                               const uint64_t* const* module, int maxDist, uint64_t* marks);

namespace {

int failures = 0;

// Every mismatch is counted, but only the first 20 are printed, so one broken kernel does not
// flood the output.
void check(bool ok, const char* what, int mode, int options, int n, int a, int count) {
    if (ok) return;
    if (++failures <= 20)
        std::printf("FAIL %s: mode %d options %d n=%d a=%d count=%d\n", what, mode, options, n, a, count);
}

// The result words of every block (r, then the |r| words of h0 and of h1
// for r < 0), from the portable copy or the library.
std::vector<uint64_t> blocks(bool portable, int mode, int options, const std::vector<const uint64_t*>& rows,
                             int count, int n, int a) {
    // Each block owns helpStride words, with h0 at its start and h1 helpLen words later. For n = 5
    // and a = 9, helpLen is 10 and helpStride 40, so block 2 has h0 at word 80 and h1 at word 90.
    const int helpLen = (n > a ? n : a) + 1, helpStride = 4 * helpLen;
    // Both runs start from the same nonzero fill, so a compared word that only one of them leaves
    // unwritten does not pass for a computed zero.
    std::vector<uint64_t> help((size_t)count * helpStride, 0x5a5a5a5a5a5a5a5aULL);
    std::vector<unsigned char> scratch(edit_tableau_blocks_scratch(n, a));
    const int r = portable ? portable_blocks(TERA_PATH_PORTABLE, mode, options, 0, n, count, n, a,
                                             rows.data(), help.data(), helpStride, helpLen, scratch.data())
                           : edit_tableau_blocks(-1, mode, options, 0, n, count, n, a, rows.data(),
                                                 help.data(), helpStride, helpLen, scratch.data());
    // The return value goes first, so runs that differ only in it still compare unequal; a
    // negative one wraps, -5 becoming 2^64 - 5.
    std::vector<uint64_t> out{static_cast<uint64_t>(r)};
    // The failure code is not a word count and must not reach the length below.
    if (r == TERA_BLOCKS_FAILED) return out;
    const int len = r >= 0 ? r : -r;
    for (int j = 0; j < count; j++) {
        const uint64_t* h = help.data() + (size_t)j * helpStride;
        out.insert(out.end(), h, h + len);
        if (r < 0) out.insert(out.end(), h + helpLen, h + helpLen + len);
    }
    return out;
}

// Returns all planes, used or not, followed by the return value. The planes start at zero, so
// those neither run writes compare equal.
std::vector<uint64_t> counts(bool portable, int mode, int options, const std::vector<const uint64_t*>& rows,
                             int count, int n, int a) {
    const int maxPlanes = 8;
    std::vector<uint64_t> planes((size_t)maxPlanes * count, 0);
    std::vector<unsigned char> scratch(edit_tableau_blocks_scratch(n, a));
    const int w = portable ? portable_blocks_count(TERA_PATH_PORTABLE, mode, options, 0, n, count, n, a,
                                                   rows.data(), planes.data(), maxPlanes, scratch.data())
                           : edit_tableau_blocks_count(-1, mode, options, 0, n, count, n, a, rows.data(),
                                                       planes.data(), maxPlanes, scratch.data());
    planes.push_back(static_cast<uint64_t>(w));
    return planes;
}

}  // namespace

int main() {
    std::printf("library kernel path: %s\n", tera_kernel_path_name(tera_kernel_path()));
    // If the copy could take a vector path, the comparison might set the same code against itself,
    // so the run ends here.
    if (portable_kernel_path() != TERA_PATH_PORTABLE || portable_kernel_path_available(TERA_PATH_AVX2)) {
        std::printf("FAIL: the copy without x86 paths offers a vector path\n");
        return 1;
    }
    // The fixed seed gives the same blocks on every run, so a reported failure can be repeated.
    std::mt19937_64 rng(20261217);
    for (int mode = 1; mode < 16; mode++) {
        EditTableau kernel = nullptr;
        // Mode numbers without an engine or a kernel are skipped.
        if (engine_mode(mode) < 0 || get_edit_tableau(mode, 0, &kernel) <= 0) continue;
        for (int options : {0, 2}) {
            for (int round = 0; round < 6; round++) {
                const int n = 1 + static_cast<int>(rng() % 12);
                const int a = 1 + static_cast<int>(rng() % 12);
                const int count = 1 + static_cast<int>(rng() % 17);
                // Blocks side by side, rows long enough for the whole groups
                // that the distance bound reads interleaved (both copies read
                // the same words in the same layout).
                const int len = ((count + TERA_WITHIN_LANES - 1) / TERA_WITHIN_LANES) * TERA_WITHIN_LANES * n;
                // Row i starts at word i * len and block j at column j * n within it. With 8
                // lanes, count = 9 and n = 3 would round up to 16 blocks, making len 48.
                std::vector<uint64_t> words((size_t)a * len);
                // Odd rounds set each bit with probability 3/4, even rounds with 1/4, so the
                // kernels see both dense and sparse words.
                for (uint64_t& w : words) w = round % 2 ? rng() | rng() : rng() & rng();
                std::vector<const uint64_t*> rows(a);
                // The pointers lead into words, which must not be resized while they are in use.
                for (int i = 0; i < a; i++) rows[i] = words.data() + (size_t)i * len;
                check(blocks(true, mode, options, rows, count, n, a) ==
                          blocks(false, mode, options, rows, count, n, a),
                      "blocks", mode, options, n, a, count);
                check(counts(true, mode, options, rows, count, n, a) ==
                          counts(false, mode, options, rows, count, n, a),
                      "counts", mode, options, n, a, count);
                // The distance bound is compared for this engine only; other modes end their round
                // here.
                if (engine_mode(mode) != E_LEV) continue;
                for (int bound = 0; bound <= TERA_WITHIN_MAX; bound++) {
                    // One result word per block; unlike the entries above, this one takes no
                    // stride.
                    std::vector<uint64_t> mine(count), theirs(count);
                    const int r1 = portable_blocks_within(TERA_PATH_PORTABLE, mode, options, 0, count, n, a,
                                                          rows.data(), bound, mine.data());
                    const int r2 = edit_tableau_blocks_within(-1, mode, options, 0, count, n, a, rows.data(),
                                                              bound, theirs.data());
                    // Both calls must also return 0, so two runs failing alike do not count as
                    // agreement.
                    check(r1 == 0 && r2 == 0 && mine == theirs, "within", mode, options, n, a, count);
                }
            }
        }
    }
    if (failures) {
        std::printf("%d failures\n", failures);
        return 1;
    }
    std::printf("portable copy equals the library's kernels\n");
    return 0;
}
