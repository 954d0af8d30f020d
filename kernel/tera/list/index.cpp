/*
 * Keeps a table of strings addressed by id: one buffer holds the strings and one 32-bit offset per
 * block of 1 to 32 strings says where the block starts. A builder measures its strings, allocates,
 * then fills the buffer, either plainly with a 0 byte after each string or Huffman-coded by way of
 * StringStats and StringComp. Offsets count bytes until the data outgrows them and units of 4
 * bytes from then on, so a start is only meaningful together with intAligned. Lookups and walks go
 * through walk_block in both layouts. Searching relies on the strings standing in the order of the
 * table's collation. The stored form is written and read in one fixed order, and read checks it
 * before the table is used.
 */
#include "tera/list/index.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "ace/container/big_tree.h"
#include "ace/container/huffman.h"
#include "ace/core/build_threads.h"
#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/thread.h"
#include "ace/core/timer.h"
#include "ace/core/tracer.h"
#include "ace/core/util.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "tera/text/collation.h"
#include "tera/text/utf8.h"

namespace {

// The largest value of a 32-bit offset. Counted in bytes it reaches just under 4 GiB, counted in
// 4-byte units just under 16 GiB.
constexpr int64_t kMaxByteOffset = 4294967295LL;
// Longest string a stored length tree may announce.
constexpr uint32_t kMaxStringLength = 1u << 28;

// Rounds up to a multiple of 4: 5 gives (5 + 3) & ~3 = 8, and 8 stays 8.
inline int64_t align4(int64_t v) {
    return (v + 3) & ~int64_t{3};
}

// The sizes list_make can set, 1 << shift for shifts 1 to 5, and 1. read refuses everything else,
// since the lookups divide ids by the block size and a stored 0 must not get that far.
bool valid_block_size(int b) {
    return b == 1 || b == 2 || b == 4 || b == 8 || b == 16 || b == 32;
}

// Progress lines of make under the trace switch "TERA_PROGRESS" (every g-th
// entry looks at the clock; at most one line per 0.2 seconds).
class EntryProgress {
  public:
    EntryProgress(AceReporter* reporter, bool coded) : reporter_(reporter), coded_(coded) {
        // The value of the switch is the g of the comment above; 0 or less silences tick.
        every_ = ACE_TRACE("TERA_PROGRESS");
        last_ = ace_clock_wall();
    }
    void tick(int n) {
        if (every_ <= 0 || n % every_ != 0) return;
        int64_t now = ace_clock_wall();
        if (static_cast<double>(now - last_) / static_cast<double>(ace_clock_frequency()) > 0.2) {
            last_ = now;
            print(n);
        }
    }
    // Prints the final count whatever the switch says, so a build reports its total even when tick
    // stayed silent.
    void done(int n) { print(n); }

  private:
    void print(int n) {
        if (coded_)
            AceReporter::printf(reporter_, "%d entries coded\n", n);
        else
            AceReporter::printf(reporter_, "%d entries read\n", n);
    }

    AceReporter* reporter_;
    bool coded_;
    int every_;
    // Clock ticks of the last printed line, or of the construction while none has been printed.
    int64_t last_;
};

// Callback that raises *userData to the longest length that has a code. 0xFFFFFFFF stands for a
// null string and is no length, so it is left out. The search starts from the value already there,
// which is why StringComp::read sets it to 0 first.
int max_length_code(uint32_t pattern, uint32_t, int, void* userData) {
    uint32_t* max = static_cast<uint32_t*>(userData);
    if (pattern != 0xFFFFFFFFu && pattern > *max) *max = pattern;
    return 0;
}

// Callback that keeps the shortest code length. A value below 0 means that no code was seen yet,
// so one variable can be carried through several trees, as set_min_token_bits does.
int min_code_length(uint32_t, uint32_t, int length, void* userData) {
    int* min = static_cast<int*>(userData);
    if (*min < 0 || length < *min) *min = length;
    return 0;
}

// Bits the reader still holds or can fetch from its input, the zero bytes it
// supplied past its bound not counted; negative once it decoded past the input.
int64_t bits_left(const AceBitReader* reader) {
    // Bits in the register have left the input but are still unused, so they are added; supplied
    // zero bytes entered the register without being in the input, so they are taken off. With the
    // input used up, 3 bits held and one supplied byte the result is 0 + 3 - 8 = -5.
    int64_t bytes = reader->backwards ? reader->cursor - reader->limit : reader->limit - reader->cursor;
    return bytes * 8 + reader->bitCount - reader->overrun * 8;
}

// The byte after the k-th 0 byte from p on (k strings skipped), or end when
// fewer lie before it. Counts the 0 bytes of 16 bytes at a time: a lookup
// passes up to a block of strings on its way to the one it wants.
const char* skip_strings(const char* p, const char* end, unsigned k) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    // Loads only where 16 whole bytes lie before end; what remains goes through the byte loop
    // below.
    while (k > 0 && end - p >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Bit i of zeros is set when p[i] is 0.
        unsigned zeros = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, zero)));
        const unsigned c = static_cast<unsigned>(__builtin_popcount(zeros));
        if (c < k) {
            k -= c;
            p += 16;
            continue;
        }
        // zeros & (zeros - 1) clears the lowest set bit, so k - 1 rounds leave the k-th 0 byte as
        // the lowest. With 0 bytes at 2, 5 and 9 and k = 2, bit 2 goes, the count of trailing
        // zeros is 5 and the result is p + 6.
        for (; k > 1; --k) zeros &= zeros - 1;
        return p + __builtin_ctz(zeros) + 1;
    }
#endif
    // The step after the k-th 0 byte is still taken before the condition ends the loop, so p comes
    // out one past it.
    for (; k > 0 && p < end; ++p)
        if (*p == 0) --k;
    return p;
}

// Visits the strings of one block, from its first id (or, when the table is
// not compressed, from skipTo, the strings before it passed over) up to last
// (inclusive).
template <class F>
void walk_block(const TeraIndex& t, unsigned block, unsigned last, AceAttach* arena, F fn,
                unsigned skipTo = 0) {
    unsigned first = block * static_cast<unsigned>(t.blockSize);
    // Needs a table with at least one string: with a count of 0, count - 1 would wrap round to the
    // largest id. The callers rule that out before they come here.
    if (last >= t.count) last = t.count - 1;
    int64_t start = t.intAligned ? static_cast<int64_t>(t.offsets[block]) * 4 : t.offsets[block];
    // A block that starts at or past the data is still walked, with "" for each id, so that fn is
    // called for the ids its caller expects.
    bool broken = start >= t.length;
    if (!t.compression) {
        const char* p = broken ? nullptr : t.buffer + start;
        const char* end = t.buffer + t.length;
        // Only plain strings can be jumped over, since each ends at a 0 byte. Coded strings have
        // no mark between them and must be decoded to find the next, so there fn also sees the ids
        // before skipTo and has to compare ids itself, as get_line does.
        if (skipTo > first && skipTo <= last) {
            if (p) p = skip_strings(p, end, skipTo - first);
            first = skipTo;
        }
        for (unsigned id = first; id <= last; ++id) {
            const char* s = p && p < end ? p : "";
            // The last string is not passed over: nothing reads past it.
            if (!fn(id, s, false) || id == last) return;
            if (p && p < end) p += strlen(p) + 1;
        }
        return;
    }
    // The strings of a block form one bit stream without padding between them, so a single reader
    // runs on from string to string. It stays unset for a broken block, where it is not used.
    AceBitReader reader;
    if (!broken)
        reader.init(reinterpret_cast<const unsigned char*>(t.buffer) + start,
                    reinterpret_cast<const unsigned char*>(t.buffer) + t.length);
    for (unsigned id = first; id <= last; ++id) {
        bool isNull = false;
        const char* s = broken ? nullptr : t.compression->decode(&reader, arena, &isNull);
        if (!s) {
            broken = true;  // damaged data: the rest of the block reads as ""
            s = "";
        }
        if (!fn(id, s, isNull)) return;
    }
}

}  // namespace

// The number of string bytes past which a table turns from byte offsets to 4-byte units. The trace
// switch replaces the limit by a number of KiB, so that little data is enough for the unit layout:
// a value of 1 means 1024 bytes.
int64_t tera_index_align_threshold() {
    int kb = ACE_TRACE("INDEX_ALIGN_THRESHOLD_KB");
    return kb > 0 ? static_cast<int64_t>(kb) * 1024 : kMaxByteOffset;
}

// ---------------------------------------------------------------------------
// StringStats

StringStats::StringStats(int count) : n(count > 0 ? count : 256) {
    lengths = new HuffmanStat();
    bytes = new HuffmanStat*[n];
    for (int i = 0; i < n; ++i) bytes[i] = new HuffmanStat();
}

StringStats::~StringStats() {
    delete lengths;
    for (int i = 0; i < n; ++i) delete bytes[i];
    delete[] bytes;
}

// Counts the length and every byte under the byte before it; the first byte counts under a blank,
// the same start that encode, decode and random_into use. A null string counts as length
// 0xFFFFFFFF only. The result is the size with the closing 0 rounded up to 4: a length of 3 gives
// 4, a length of 4 gives 8.
int StringStats::insert(const char* string) {
    if (!string) {
        lengths->add(0xFFFFFFFFu, 1);
        return 0;
    }
    int len = static_cast<int>(strlen(string));
    lengths->add(static_cast<uint32_t>(len), 1);
    unsigned prev = ' ';
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(string); *p; ++p) {
        if (prev < static_cast<unsigned>(n)) bytes[prev]->add(*p, 1);
        prev = *p;
    }
    return (len + 4) & ~3;
}

// Builds one tree for each preceding byte that was seen and one tree for the lengths, and adds up
// the bits they report. Returns null when a tree cannot be made; otherwise the caller owns the
// result.
StringComp* StringStats::make(AceReporter* reporter) {
    // Owned until returned: a reporter whose procedure fails may throw.
    std::unique_ptr<StringComp> owner(new StringComp(n));
    StringComp* comp = owner.get();
    AceReporter::psect(reporter, 10, "Making Huffman Trees");
    AceReporter::ptotal(reporter, n, "Making Huffman Trees");
    for (int c = 0; c < n; ++c) {
        if (bytes[c]->items.count > 0) {
            comp->tokenTrees[c] = new HuffmanTree();
            int64_t bits = comp->tokenTrees[c]->make(bytes[c]);
            if (bits < 0) {
                AceReporter::pstop(reporter, "Making Huffman Trees");
                return nullptr;
            }
            comp->totalBits += bits;
        }
        AceReporter::pset(reporter, c, "Making Huffman Trees");
    }
    // Length 0 gets a code even when no empty string was counted, so the length tree has at least
    // one symbol when no string was inserted at all.
    lengths->add(0, 1);
    int64_t bits = comp->lengthTree->make(lengths);
    AceReporter::pstop(reporter, "Making Huffman Trees");
    if (bits < 0) return nullptr;
    comp->totalBits += bits;
    // The longest length and the shortest byte code are derived from the trees and not stored;
    // read works them out again. decode uses both to refuse lengths the data cannot hold.
    comp->lengthTree->for_each_code(max_length_code, &comp->maxLength);
    comp->set_min_token_bits();
    return owner.release();
}

// ---------------------------------------------------------------------------
// StringComp

StringComp::StringComp(int count) : n(count > 0 ? count : 256) {
    lengthTree = new HuffmanTree();
    // The parentheses set all places to null. A null tree means that nothing ever followed that
    // byte, and the coding methods test for it.
    tokenTrees = new HuffmanTree*[n]();
}

StringComp::~StringComp() {
    delete lengthTree;
    for (int i = 0; i < n; ++i) delete tokenTrees[i];
    delete[] tokenTrees;
}

// Writes the code of the length, then each byte with the tree of the byte before it, and returns
// the bits written. On -1 the codes already put stay in the writer, so fill_compressed asks
// coded_bits about every string first and meets a string without a code before it writes anything.
int64_t StringComp::encode(AceBitWriter* writer, const char* string) {
    if (!string) return writer->put(lengthTree, 0xFFFFFFFFu);
    int64_t bits = writer->put(lengthTree, static_cast<uint32_t>(strlen(string)));
    if (bits < 0) return -1;
    unsigned prev = ' ';
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(string); *p; ++p) {
        HuffmanTree* tree = prev < static_cast<unsigned>(n) ? tokenTrees[prev] : nullptr;
        if (!tree) return -1;
        int b = writer->put(tree, *p);
        if (b < 0) return -1;
        bits += b;
        prev = *p;
    }
    return bits;
}

// The bits encode would write, found by walking the same trees in the same order. The two must be
// changed together: fill_compressed sizes its buffer by this result and throws when the bytes
// written differ.
int64_t StringComp::coded_bits(const char* string) {
    int i = lengthTree->find_code(string ? static_cast<uint32_t>(strlen(string)) : 0xFFFFFFFFu);
    if (i < 0) return -1;
    int64_t bits = lengthTree->lengths[i];
    if (!string) return bits;
    unsigned prev = ' ';
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(string); *p; ++p) {
        HuffmanTree* tree = prev < static_cast<unsigned>(n) ? tokenTrees[prev] : nullptr;
        if (!tree) return -1;
        int k = tree->find_code(*p);
        if (k < 0) return -1;
        bits += tree->lengths[k];
        prev = *p;
    }
    return bits;
}

bool StringComp::has_zero_bit_byte() const {
    for (int i = 0; i < n; ++i) {
        if (!tokenTrees[i]) continue;
        int min = -1;
        tokenTrees[i]->for_each_code(min_code_length, &min);
        // A tree without a code leaves min at -1 and is reported as well.
        if (min <= 0) return true;
    }
    return false;
}

void StringComp::set_min_token_bits() {
    int min = -1;
    for (int i = 0; i < n; ++i)
        if (tokenTrees[i]) tokenTrees[i]->for_each_code(min_code_length, &min);
    // 0 when no tree holds a code, which turns off the check of the length against the remaining
    // bits in decode.
    minTokenBits = min < 0 ? 0 : min;
}

// Reads one string as encode wrote it, into memory of the arena. A stored null comes back as ""
// with *isNull set, while a null result means damaged data or a missing arena, upon which
// walk_block gives up the rest of the block.
char* StringComp::decode(AceBitReader* reader, AceAttach* arena, bool* isNull) const {
    if (!arena) return nullptr;
    uint32_t len = reader->decode(lengthTree);
    if (len == 0xFFFFFFFFu) {
        if (isNull) *isNull = true;
        return arena->strdup("");
    }
    if (isNull) *isNull = false;
    // Damaged data: a length the trees do not code, a code read past the
    // input, or more bytes than the input's bits can hold.
    if (len > maxLength || bits_left(reader) < 0) return nullptr;
    // Refuses the length before memory is taken for it: with 12 bits left and a shortest code of 2
    // bits at most 6 bytes can follow, so a length of 7 is damage.
    if (minTokenBits > 0 && len > bits_left(reader) / minTokenBits) return nullptr;
    char* s = static_cast<char*>(arena->malloc(static_cast<int64_t>(len) + 1));
    unsigned prev = ' ';
    for (uint32_t i = 0; i < len; ++i) {
        const HuffmanTree* tree = prev < static_cast<unsigned>(n) ? tokenTrees[prev] : nullptr;
        if (!tree) return nullptr;
        uint32_t c = reader->decode(tree);
        // A string holds no 0 byte. The 0 that fill_compressed adds to a tree with one symbol is
        // there to lengthen a code and is not written, so meeting it here means damaged data.
        if (c == 0 || c > 255 || bits_left(reader) < 0) return nullptr;
        s[i] = static_cast<char>(c);
        prev = c;
    }
    s[len] = 0;
    return s;
}

// Draws a length, then each byte from the tree of the byte before it, and ends the string with a 0
// within size bytes. Returns its length, or -1 when there is no room or no usable length was
// drawn.
int StringComp::random_into(char* out, int size) {
    if (!out || size <= 0) return -1;
    // The text level's own generator, so that a seed gives the same strings
    // on every platform.
    HuffmanRandomState state;
    state.source = tera_rand;
    uint32_t len = 0;
    // Null and empty strings have codes too and may be drawn; they are passed over, and the limit
    // of 1000 tries ends the loop for a tree that holds nothing else.
    for (int tries = 0; tries < 1000 && (len == 0 || len == 0xFFFFFFFFu); ++tries)
        len = lengthTree->random_pattern(&state);
    if (len == 0 || len == 0xFFFFFFFFu) {
        out[0] = 0;
        return -1;
    }
    if (len > static_cast<uint32_t>(size - 1)) len = static_cast<uint32_t>(size - 1);
    unsigned prev = ' ';
    for (uint32_t i = 0; i < len; ++i) {
        // The length is drawn independently of the bytes, so the string may have to go on after a
        // byte that nothing followed in the statistics. It then continues as if at its start, from
        // the tree of the blank.
        HuffmanTree* tree = prev < static_cast<unsigned>(n) && tokenTrees[prev]
                                ? tokenTrees[prev]
                                : tokenTrees[static_cast<unsigned char>(' ')];
        if (!tree) {
            len = i;
            break;
        }
        uint32_t c = tree->random_pattern(&state);
        // A drawn 0 can be the symbol added to a tree with a single one. It ends the string at
        // this place, so the result may be shorter than the length drawn, even 0.
        if (c == 0 || c > 255) {
            len = i;
            break;
        }
        out[i] = static_cast<char>(c);
        prev = c;
    }
    out[len] = 0;
    return static_cast<int>(len);
}

char* StringComp::random(AceAttach* arena) {
    if (!arena) return nullptr;
    // Room for the longest length and its closing 0, limited to 65536 bytes; longer draws are cut
    // by random_into. The comparison comes first, so the + 1 cannot overflow.
    uint32_t room = maxLength < 65536 ? maxLength + 1 : 65536;
    char* s = static_cast<char*>(arena->malloc(room));
    return random_into(s, static_cast<int>(room)) < 0 ? nullptr : s;
}

// The order of these calls is the stored format, which read repeats: magic, number of trees, total
// bits, length tree, then for each byte value a 1 followed by its tree, or a lone 0.
int StringComp::save(AceFile* file) {
    file->put_magic("COMP");
    file->put_int(n);
    file->put_int64(totalBits);
    lengthTree->save(file);
    for (int i = 0; i < n; ++i) {
        file->put_int(tokenTrees[i] ? 1 : 0);
        if (tokenTrees[i]) tokenTrees[i]->save(file);
    }
    return 0;
}

int StringComp::read(AceFile* file) {
    int rc = file->get_magic("COMP");
    if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "file->get_magic(\"COMP\")", rc, -1);
    int stored = file->get_int();
    // tokenTrees was allocated with n places by the constructor, so another stored number cannot
    // be taken over.
    if (stored != n) return ace_check_failed(__FILE__, __LINE__, "n == 256", stored, -1);
    totalBits = file->get_int64();
    rc = lengthTree->read(file);
    if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "lengthTree->read(file)", rc, -1);
    for (int i = 0; i < n; ++i) {
        int has = file->get_int();
        if (!has) continue;
        // Expects a newly made object, whose places are all null.
        tokenTrees[i] = new HuffmanTree();
        rc = tokenTrees[i]->read(file);
        if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "tokenTree[i]->read(file)", rc, -1);
    }
    maxLength = 0;
    lengthTree->for_each_code(max_length_code, &maxLength);
    set_min_token_bits();
    // Limits what a single decode may ask of its arena to 268435456 bytes and the closing 0.
    if (maxLength > kMaxStringLength)
        return ace_check_failed(__FILE__, __LINE__, "maxLength <= 1 << 28", maxLength, -1);
    return 0;
}

// ---------------------------------------------------------------------------
// TeraIndex: life

namespace {

AceWrap* create_index() {
    return new TeraIndex();
}

AceWrap* read_index(AceFile* file) {
    return ace_wrap_read_if(file, "TIDX", create_index);
}

// Constructed during static initialisation with the functions that read a stored table and make an
// empty one.
AceWrapLoader teraIndexLoader(read_index, create_index, TeraIndex::TYPE_NAME);

}  // namespace

TeraIndex::TeraIndex(unsigned n, int64_t size) {
    reset(n, size);
}

TeraIndex::~TeraIndex() {
    release();
}

AceWrap* TeraIndex::create(AceFile* file) {
    return read_index(file);
}

AceWrap* TeraIndex::create_empty() {
    return create_index();
}

// Brings the table back to empty and may be called repeatedly. The arrays are freed only when the
// table owns them: after a read from a mapped file they belong to the file and borrowed is set.
// That flag is therefore tested first and cleared only afterwards.
void TeraIndex::release() {
    if (!borrowed) {
        std::free(offsets);
        std::free(buffer);
    }
    offsets = nullptr;
    buffer = nullptr;
    TeraCollation::release(collation);
    collation = nullptr;
    delete compression;
    compression = nullptr;
    heapMode = 0;
    count = 0;
    capacity = 0;
    bufferSize = 0;
    length = 0;
    // 1 and not 0, because lookups divide by it. A caller that wants to keep the old size must
    // save it before the call, as list_make does.
    blockSize = 1;
    borrowed = 0;
    intAligned = 0;
}

// Empties the table and reserves room for n ids and size bytes. count and length stay 0; set_line
// raises them. After a -1 an array that was already allocated stays with the table and goes with
// the next release.
int TeraIndex::reset(unsigned n, int64_t size) {
    release();
    if (n > 0) {
        offsets = static_cast<uint32_t*>(std::calloc(n, sizeof(uint32_t)));
        if (!offsets) return -1;
        capacity = n;
    }
    if (size > 0) {
        buffer = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
        if (!buffer) return -1;
        buffer[0] = 0;
        bufferSize = size;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Building

namespace {

// Visits a list of strings (the index of each, the string or null).
using StringVisit = std::function<int(const std::function<int(const char*)>&)>;

}  // namespace

// The arrays of a plain layout of blocks blocks holding sum bytes of
// strings with their ends: offsets in units of 4 bytes (each block's first
// string aligned) when the bytes exceed what byte offsets reach.
struct PlainLayout {
    bool units = false;
    // Bytes allocated for buffer, which may be more than the strings and their padding take.
    int64_t size = 0;
    // Both arrays come from calloc and malloc, since the table they are handed to frees them with
    // std::free and grows them with realloc.
    uint32_t* offsets = nullptr;
    char* buffer = nullptr;
};

static int plain_alloc(int64_t sum, int64_t blocks, AceReporter* reporter, PlainLayout* lay) {
    lay->units = sum > tera_index_align_threshold();
    // In units, padding of up to 3 bytes can stand before each block and after the last, for which
    // 4 per block and 4 more are enough. The final 1 is the byte plain_finish needs for an empty
    // table. 10 bytes in 3 blocks take 10 + 16 + 1 = 27 in units and 11 otherwise.
    lay->size = sum + (lay->units ? 4 * blocks + 4 : 0) + 1;
    // Tests the largest offset that could arise, so that the casts to 32 bits in the fills lose
    // nothing.
    if (lay->units ? lay->size / 4 > kMaxByteOffset : lay->size > kMaxByteOffset + 1) {
        AceReporter::warning(reporter, "Too much data for a string table.\n");
        return -1;
    }
    // At least one element, because calloc may return null for a size of 0 and that would look
    // like a lack of memory.
    lay->offsets = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(blocks ? blocks : 1), 4));
    lay->buffer = static_cast<char*>(std::malloc(static_cast<size_t>(lay->size)));
    if (!lay->offsets || !lay->buffer) {
        std::free(lay->offsets);
        std::free(lay->buffer);
        return ace_check_failed(__FILE__, __LINE__, "entryBuffer = new char[bufferAllocatedSize]", 0, -1);
    }
    // A recall reads the strings of a few hundred scattered blocks; with small
    // pages most of those reads first walk the page tables.
    ace_advise_huge_pages(lay->buffer, lay->size);
    return 0;
}

// Pads the layout's last block (length bytes written) and hands its arrays
// to t.
static int plain_finish(TeraIndex* t, const PlainLayout& lay, int64_t length, int64_t n, int64_t blocks,
                        int b) {
    if (lay.units) {
        int64_t aligned = align4(length);
        memset(lay.buffer + length, 0, static_cast<size_t>(aligned - length));
        length = aligned;
    }
    // An empty table keeps a single 0 byte, so that the data of a plain table ends in 0 as
    // validate demands.
    if (length == 0) lay.buffer[length++] = 0;
    // The pointers are replaced without freeing what was there, so whoever fills a table must have
    // called release before.
    t->offsets = lay.offsets;
    t->buffer = lay.buffer;
    t->count = static_cast<unsigned>(n);
    t->capacity = static_cast<unsigned>(blocks);
    t->blockSize = b;
    t->length = length;
    t->bufferSize = lay.size;
    t->intAligned = lay.units ? 1 : 0;
    return 0;
}

// Plain layout of strings given by a visit (called twice: sizes, then copies),
// B strings per block.
static int fill_plain(TeraIndex* t, const StringVisit& visit, int b, AceReporter* reporter) {
    int64_t n = 0, sum = 0;
    AceReporter::psect(reporter, 20, "Reading entries");
    // Measures first. A null string counts and is stored as an empty one, so the plain layout does
    // not keep the difference.
    visit([&](const char* s) {
        sum += (s ? static_cast<int64_t>(strlen(s)) : 0) + 1;
        ++n;
        return 0;
    });
    AceReporter::pstop(reporter, "Reading entries");
    if (n > static_cast<int64_t>(TERA_INDEX_MAX_ID)) return -1;
    int64_t blocks = (n + b - 1) / b;
    PlainLayout lay;
    if (plain_alloc(sum, blocks, reporter, &lay) < 0) return -1;
    uint32_t* offsets = lay.offsets;
    char* buffer = lay.buffer;
    const bool units = lay.units;
    int64_t length = 0;
    int64_t i = 0;
    AceReporter::psect(reporter, 95, "Making array");
    // The second visit must give the same strings in the same order, since the buffer was sized by
    // the first.
    visit([&](const char* s) {
        if (i % b == 0) {
            if (units) {
                int64_t aligned = align4(length);
                // The buffer comes from malloc and save_with_magic writes it as it is, so the gap
                // is zeroed to give equal tables equal bytes. It lies behind the last string of a
                // block, where skip_strings does not count it on the way to a string of that
                // block.
                memset(buffer + length, 0, static_cast<size_t>(aligned - length));
                length = aligned;
            }
            offsets[i / b] = static_cast<uint32_t>(units ? length / 4 : length);
        }
        size_t len = s ? strlen(s) : 0;
        if (len) memcpy(buffer + length, s, len);
        buffer[length + static_cast<int64_t>(len)] = 0;
        length += static_cast<int64_t>(len) + 1;
        ++i;
        return 0;
    });
    AceReporter::pstop(reporter, "Making array");
    return plain_finish(t, lay, length, n, blocks, b);
}

// The plain layout of fill_plain for an array of n strings, made on threads
// threads in parts of whole blocks: each part measures its blocks' bytes and
// the length of its blocks laid out from an aligned start in both layouts
// (bytes, 4-byte units), the parts' starts follow one after the other (in
// units each block, so each part, starts aligned, and a part's layout is the
// same wherever it starts), and each part writes its blocks' offsets and
// strings (and zeroes the padding before each block) to the same bytes a
// serial fill writes.
static int fill_plain_array(TeraIndex* t, int64_t n, const char* const* strings, int b, int threads,
                            AceReporter* reporter) {
    if (n > static_cast<int64_t>(TERA_INDEX_MAX_ID)) return -1;
    const int64_t blocks = (n + b - 1) / b;
    // One part for every 1024 blocks begun, at most one per thread: 3000 blocks give 3000 / 1024 +
    // 1 = 3 parts even with 16 threads.
    int parts = static_cast<int>(std::min<int64_t>(threads, blocks / 1024 + 1));
    if (parts < 1) parts = 1;
    struct Part {
        int64_t bytes = 0;    // the strings' bytes, NULs included
        int64_t aligned = 0;  // the length with every block starting at a multiple of 4
        int64_t start = 0;    // where the part's first block starts
        int64_t before = 0;   // where the part before it ends (its padding follows)
    };
    std::vector<Part> part(static_cast<size_t>(parts));
    auto block_range = [&](int p, int64_t* from, int64_t* to) {
        *from = ace_part_start(blocks, parts, p);
        *to = ace_part_start(blocks, parts, p + 1);
    };
    AceReporter::psect(reporter, 20, "Reading entries");
    ace_run_parts(parts, [&](int p) {
        int64_t from, to;
        block_range(p, &from, &to);
        int64_t bytes = 0, aligned = 0;
        for (int64_t k = from; k < to; ++k) {
            // Counts from 0 in every part, which gives the right length only because in units each
            // part starts at a multiple of 4.
            aligned = align4(aligned);
            const int64_t end = std::min(n, (k + 1) * b);
            int64_t sum = 0;
            for (int64_t i = k * b; i < end; ++i)
                sum += (strings[i] ? static_cast<int64_t>(strlen(strings[i])) : 0) + 1;
            bytes += sum;
            aligned += sum;
        }
        // Each part writes its own element only, so the parts need no lock.
        part[static_cast<size_t>(p)].bytes = bytes;
        part[static_cast<size_t>(p)].aligned = aligned;
    });
    AceReporter::pstop(reporter, "Reading entries");
    int64_t sum = 0;
    for (const Part& q : part) sum += q.bytes;
    PlainLayout lay;
    if (plain_alloc(sum, blocks, reporter, &lay) < 0) return -1;
    uint32_t* offsets = lay.offsets;
    char* buffer = lay.buffer;
    const bool units = lay.units;
    int64_t length = 0;
    for (Part& q : part) {
        // If one part ends at 10, the next has before 10 and, in units, start 12. Keeping the end
        // without padding lets the next part zero bytes 10 and 11 itself, so no two parts write
        // the same byte.
        q.before = length;
        q.start = units ? align4(length) : length;
        length = q.start + (units ? q.aligned : q.bytes);
    }
    AceReporter::psect(reporter, 95, "Making array");
    ace_run_parts(parts, [&](int p) {
        int64_t from, to;
        block_range(p, &from, &to);
        const Part& q = part[static_cast<size_t>(p)];
        int64_t pos = q.before;
        for (int64_t k = from; k < to; ++k) {
            const int64_t first = units ? align4(pos) : pos;
            if (first > pos) memset(buffer + pos, 0, static_cast<size_t>(first - pos));
            pos = first;
            offsets[k] = static_cast<uint32_t>(units ? pos / 4 : pos);
            const int64_t end = std::min(n, (k + 1) * b);
            for (int64_t i = k * b; i < end; ++i) {
                const size_t len = strings[i] ? strlen(strings[i]) : 0;
                if (len) memcpy(buffer + pos, strings[i], len);
                buffer[pos + static_cast<int64_t>(len)] = 0;
                pos += static_cast<int64_t>(len) + 1;
            }
        }
    });
    AceReporter::pstop(reporter, "Making array");
    return plain_finish(t, lay, length, n, blocks, b);
}

// An array of strings in the plain layout: on the build threads when there
// are several, else in one pass.
static int fill_plain_strings(TeraIndex* t, int64_t n, const char* const* strings, int b,
                              AceReporter* reporter) {
    const int threads = ace_build_threads();
    // Small lists come this way too; fill_plain_array then settles on a single part.
    if (threads > 1) return fill_plain_array(t, n, strings, b, threads, reporter);
    return fill_plain(
        t,
        [&](const std::function<int(const char*)>& fn) {
            for (int64_t i = 0; i < n; ++i) fn(strings[i]);
            return 0;
        },
        b, reporter);
}

// Compressed layout of n strings, B per block.
static int fill_compressed(TeraIndex* t, int64_t n, const char* const* strings, int b, AceReporter* reporter,
                           bool countLines) {
    StringStats stats;
    EntryProgress readProgress(reporter, false);
    AceReporter::psect(reporter, 20, "Making statistics for compression");
    for (int64_t i = 0; i < n; ++i) {
        stats.insert(strings[i]);
        if (countLines) readProgress.tick(static_cast<int>(i + 1));
    }
    AceReporter::pstop(reporter, "Making statistics for compression");
    if (countLines) readProgress.done(static_cast<int>(n));
    // A byte that only one byte ever follows would get a code of 0 bits; a
    // second symbol that no string holds (0) gives it one bit, so that a
    // stored table's bits bound the length of its strings (read relies on it).
    for (int c = 0; c < stats.n; ++c)
        if (stats.bytes[c]->items.count == 1) stats.bytes[c]->add(0, 1);
    StringComp* comp = stats.make(reporter);
    if (!comp) return ace_check_failed(__FILE__, __LINE__, "compHandle = stats.make(rep)", 0, -1);
    // From here on the table owns the codes, and below also the arrays as soon as they exist, so
    // an error return needs no cleaning up; the next release frees them.
    t->compression = comp;
    // The exact size: every block's bytes, its padding in 4-byte units and the
    // closing NUL.
    int64_t blocks = (n + b - 1) / b;
    // Kept for each block to be compared with what the writer delivers below.
    std::vector<int64_t> blockBytes(static_cast<size_t>(blocks), 0);
    int64_t sum = 0;
    for (int64_t k = 0; k < blocks; ++k) {
        int64_t bits = 0;
        for (int64_t i = k * b; i < n && i < (k + 1) * b; ++i) {
            int64_t c = comp->coded_bits(strings[i]);
            if (c < 0) {
                AceReporter::warning(reporter, "Failed to insert string in stream: string='%s', len=%i",
                                     strings[i] ? strings[i] : "",
                                     strings[i] ? static_cast<int>(strlen(strings[i])) : -1);
                return ace_check_failed(__FILE__, __LINE__, "comp_size", c, -1);
            }
            bits += c;
        }
        // Strings within a block follow each other bit by bit and only the block is rounded up to
        // bytes: 13 bits take (13 + 7) / 8 = 2.
        blockBytes[static_cast<size_t>(k)] = (bits + 7) / 8;
        sum += (bits + 7) / 8;
    }
    bool units = sum + 1 > tera_index_align_threshold();
    int64_t size = sum + 1 + (units ? 4 * blocks : 0);
    // Coded data stays below 4 GiB in both kinds of offsets, while the plain layout may go beyond
    // that in units.
    if (size >= (int64_t{1} << 32)) {
        AceReporter::warning(reporter, "Too much data for compression.\n");
        return -1;
    }
    uint32_t* offsets = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(blocks ? blocks : 1), 4));
    if (!offsets) return ace_check_failed(__FILE__, __LINE__, "entryStart = new Large[num_blocks()]", 0, -1);
    t->offsets = offsets;
    char* buffer = static_cast<char*>(std::calloc(static_cast<size_t>(size), 1));
    if (!buffer)
        return ace_check_failed(__FILE__, __LINE__, "entryBuffer = new char[bufferAllocatedSize]", 0, -1);
    t->buffer = buffer;
    t->bufferSize = size;
    t->count = static_cast<unsigned>(n);
    t->capacity = static_cast<unsigned>(blocks);
    t->blockSize = b;
    t->intAligned = units ? 1 : 0;
    EntryProgress codeProgress(reporter, true);
    AceReporter::psect(reporter, 65, "Writing compressed records");
    int64_t length = 0;
    AceBitWriter writer;
    for (int64_t k = 0; k < blocks; ++k) {
        // The skipped bytes are already 0, since the buffer comes from calloc.
        if (units) length = align4(length);
        offsets[k] = static_cast<uint32_t>(units ? length / 4 : length);
        // The writer is given only what is left of the buffer, and the comparison after the block
        // shows whether encode and coded_bits agreed.
        writer.init(reinterpret_cast<unsigned char*>(buffer) + length, size - length);
        for (int64_t i = k * b; i < n && i < (k + 1) * b; ++i) {
            if (comp->encode(&writer, strings[i]) < 0) {
                AceReporter::pstop(reporter, "Writing compressed records");
                return ace_check_failed(__FILE__, __LINE__, "comp_size", -1, -1);
            }
            if (countLines) codeProgress.tick(static_cast<int>(i + 1));
        }
        int64_t written = writer.flush();
        if (writer.overflow || written != blockBytes[static_cast<size_t>(k)])
            throw AceException("Error building TeraIndex, written over boundaries of entry buffer",
                               "Expected %lld bytes but wrote %lld",
                               static_cast<long long>(blockBytes[static_cast<size_t>(k)]),
                               static_cast<long long>(written + writer.overflow));
        length += written;
    }
    AceReporter::pstop(reporter, "Writing compressed records");
    if (countLines) codeProgress.done(static_cast<int>(n));
    if (units) length = align4(length);
    // One byte must be left for the closing 0.
    if (length >= size) {
        AceReporter::printf(reporter, "Buffer for compressed records is too small.\n");
        return -1;
    }
    buffer[length++] = 0;
    t->length = length;
    return 0;
}

// Makes a table with one string per line of the file, ids in line order. Returns 0, -2 when the
// file does not exist and -1 for other failures; a read that delivers fewer bytes than the file's
// size throws. The old content is gone in each of these cases.
int TeraIndex::make(const char* path, bool compress, AceReporter* reporter) {
    release();
    if (!path || !ace_file_exists(path)) {
        AceReporter::warning(reporter, "Trying to build index for file '%s' but file does not exist",
                             path ? path : "");
        return -2;
    }
    FILE* stream = AceFile::open(path, "rb");
    if (!stream)
        return ace_check_failed(__FILE__, __LINE__, "stream = AceFile::open(filename,\"rb\")", 0, -1);
    std::fseek(stream, 0, SEEK_END);
    long fileSize = std::ftell(stream);
    std::fseek(stream, 0, SEEK_SET);
    if (fileSize < 0) {
        std::fclose(stream);
        return ace_check_failed(__FILE__, __LINE__, "fileSize >= 0", fileSize, -1);
    }
    // The extra byte holds the 0 that ends a last line without a line end.
    std::vector<char> bytes(static_cast<size_t>(fileSize) + 1);
    size_t got = fileSize ? std::fread(bytes.data(), 1, static_cast<size_t>(fileSize), stream) : 0;
    std::fclose(stream);
    if (got != static_cast<size_t>(fileSize))
        throw AceException("Error reading TeraIndex, mismatch in size of entry buffer",
                           "Expected %lld bytes but read %lld", static_cast<long long>(fileSize),
                           static_cast<long long>(got));
    bytes[static_cast<size_t>(fileSize)] = 0;
    // Every CR, LF and CR LF ends a line, in both layouts.
    std::vector<const char*> lines;
    // The lines are pointers into bytes and stay valid until the fill below has copied or coded
    // them.
    lines.reserve(16);
    int64_t start = 0;
    for (int64_t i = 0; i < fileSize; ++i) {
        char c = bytes[static_cast<size_t>(i)];
        if (c != '\r' && c != '\n') continue;
        bytes[static_cast<size_t>(i)] = 0;
        // Steps over both bytes of a CR LF so that they end one line: in "a\r\nb" i moves from 1
        // to 2 and the next line starts at 3.
        if (c == '\r' && i + 1 < fileSize && bytes[static_cast<size_t>(i + 1)] == '\n')
            bytes[static_cast<size_t>(++i)] = 0;
        lines.push_back(bytes.data() + start);
        start = i + 1;
    }
    // A last line without a line end counts; a file that closes with a line end gets no extra
    // empty string.
    if (start < fileSize) lines.push_back(bytes.data() + start);
    int rc;
    if (compress && !lines.empty()) {
        rc = fill_compressed(this, static_cast<int64_t>(lines.size()), lines.data(), 1, reporter, true);
    } else {
        rc = fill_plain(
            this,
            [&](const std::function<int(const char*)>& fn) {
                for (const char* s : lines) fn(s);
                return 0;
            },
            1, reporter);
    }
    return rc < 0 ? rc : 0;
}

// Makes the table from n strings, whose ids are their places in the array. A null string survives
// as null in the compressed layout only.
int TeraIndex::list_make(int n, char** strings, bool compress, unsigned shift, AceReporter* reporter) {
    if (n < 0 || (n > 0 && !strings)) return -1;
    // Shifts 1 to 5 give blocks of 2 to 32 strings; any other value keeps the table's present
    // size, which has to be fetched before release sets it to 1.
    int b = shift >= 1 && shift <= 5 ? 1 << shift : blockSize;
    // Keep nothing of an earlier content but the block size.
    release();
    blockSize = b;
    int rc;
    if (compress && n > 0) {
        rc = fill_compressed(this, n, strings, b, reporter, false);
    } else {
        rc = fill_plain_strings(this, n, strings, b, reporter);
    }
    if (rc < 0) return rc;
    // No order is claimed for the strings: without a collation locate finds nothing, and only
    // sort, which needs a block size of 1, can supply one.
    TeraCollation::release(collation);
    collation = nullptr;
    heapMode = 0;
    return 0;
}

// Takes the info of each entry as its id. The first pass measures, the second stores, so the
// reader must deliver its entries twice. Ids that do not occur read as "", and of several entries
// with one info the last stays.
int TeraIndex::reader_make(TeraReader* reader) {
    if (!reader) return -1;
    int64_t sum = 0;
    uint64_t maxInfo = 0;
    int64_t entries = 0;
    bool tooLarge = false;
    int64_t rc = tera_reader_for_each(reader, [&](const char* s, unsigned info) {
        sum += (s ? static_cast<int64_t>(strlen(s)) : 0) + 1;
        if (info > TERA_INDEX_MAX_ID) tooLarge = true;
        if (info > maxInfo) maxInfo = info;
        ++entries;
        return 0;
    });
    if (rc < 0) return -1;
    if (tooLarge) {
        AceReporter::warning(AceReporter::follow_default(), "Info value above %u cannot be a string table id\n",
                             TERA_INDEX_MAX_ID);
        return -1;
    }
    // An id needs a place up to the highest info, hence the + 1. The 4 bytes are for the leading 0
    // that set_line stores first.
    if (reset(entries ? static_cast<unsigned>(maxInfo + 1) : 0, sum + 4) < 0) return -1;
    int failed = 0;
    rc = tera_reader_for_each(reader, [&](const char* s, unsigned info) {
        if (set_line(info, s ? s : "", 0) < 0) failed = 1;
        return 0;
    });
    if (rc < 0 || failed) return -1;
    return 0;
}

// Gives the keys ids in the order in which the tree visits them and returns their number, or -1.
// The keys are copied, so the tree may be emptied afterwards.
int TeraIndex::tree_make(AceBigTree<long long>* tree, int consume) {
    if (!tree) return -1;
    release();
    int rc = fill_plain(
        this,
        [&](const std::function<int(const char*)>& fn) {
            tree->for_each([&](const char* key, long long*) -> long long { return fn(key); });
            return 0;
        },
        1, nullptr);
    if (rc < 0) return -1;
    // Reached only after the fill has succeeded, so a failure leaves the tree as it was.
    if (consume) {
        tree->root->free_children();
        tree->root->reset();
        tree->memory = ACE_BIG_PAGE_SIZE;
    }
    // Records the order of the keys and does not create it: nothing is sorted here, so find_sorted
    // depends on the tree visiting its keys in ascii order.
    collation = TeraCollation::factory("ascii");
    heapMode = 1;
    return static_cast<int>(count);
}

int TeraIndex::collection_make(const TeraStringCollection* collection) {
    if (!collection) return -1;
    release();
    int rc = fill_plain(
        this, [&](const std::function<int(const char*)>& fn) { return collection->for_each(fn); }, 1,
        nullptr);
    if (rc < 0) return -1;
    // As in tree_make this only names the order; the collection has to visit its strings in it for
    // searches to work.
    collation = TeraCollation::factory("ascii");
    heapMode = 1;
    return static_cast<int>(count);
}

// The strings must already stand in ascii order for find_sorted and find_first, since the
// collation is set without sorting. Returns the number of strings, or -1.
int TeraIndex::array_make(int64_t n, const char* const* strings) {
    if (n < 0 || (n > 0 && !strings)) return -1;
    release();
    const int rc = fill_plain_strings(this, n, strings, 1, nullptr);
    if (rc < 0) return -1;
    collation = TeraCollation::factory("ascii");
    heapMode = 1;
    return static_cast<int>(count);
}

// At least doubles the places, so that ids added one by one do not copy the array each time: from
// 100 places a need of 101 gives 200 and a need of 1000 gives 1000. The cap is enough for every id
// set_line accepts.
int TeraIndex::grow_offsets(unsigned needed) {
    if (needed <= capacity) return 0;
    uint64_t cap = static_cast<uint64_t>(capacity) * 2;
    if (cap < needed) cap = needed;
    if (cap > static_cast<uint64_t>(TERA_INDEX_MAX_ID) + 1)
        cap = static_cast<uint64_t>(TERA_INDEX_MAX_ID) + 1;
    uint32_t* grown = static_cast<uint32_t*>(std::realloc(offsets, static_cast<size_t>(cap) * 4));
    if (!grown) return -1;
    // Ids skipped by set_line must read as empty, and offset 0 is where it put a 0 byte.
    memset(grown + capacity, 0, static_cast<size_t>(cap - capacity) * 4);
    offsets = grown;
    capacity = static_cast<unsigned>(cap);
    return 0;
}

// Makes sure that needed bytes are free behind length. It grows by a quarter but at least 10000
// bytes: an empty buffer goes to 10000, one of 100000 to 125000. realloc may move the data, which
// ends the life of pointers that get_line gave out from a plain table.
int TeraIndex::grow_buffer(int64_t needed) {
    if (bufferSize - length >= needed && buffer) return 0;
    int64_t size = bufferSize;
    while (size - length < needed) {
        int64_t step = size / 4;
        if (step < 10000) step = 10000;
        size += step;
    }
    char* grown = static_cast<char*>(std::realloc(buffer, static_cast<size_t>(size)));
    if (!grown) return -1;
    buffer = grown;
    bufferSize = size;
    return 0;
}

int TeraIndex::switch_to_units() {
    // Strings stored one after the other start anywhere; unit offsets can only
    // address 4-byte boundaries, so every string is moved to one.
    std::unordered_map<uint32_t, uint32_t> moved;
    int64_t size = 4;
    for (unsigned id = 0; id < count; ++id) {
        // Maps old starts to new ones, so ids that share a string, as optimize leaves them, share
        // it afterwards too and it is counted once. Strings that no id refers to any more are left
        // behind.
        if (moved.emplace(offsets[id], 0).second)
            size += align4(static_cast<int64_t>(strlen(buffer + offsets[id])) + 1);
    }
    if (size / 4 > kMaxByteOffset) return -1;
    // The spare quarter and 10000 bytes keep the following set_line calls from growing the buffer
    // at once.
    int64_t room = size + size / 4 + 10000;
    char* fresh = static_cast<char*>(std::calloc(static_cast<size_t>(room), 1));
    if (!fresh) return -1;
    int64_t at = 4;  // offset 0 stays the empty string that unset ids read
    for (auto& entry : moved) {
        const char* s = buffer + entry.first;
        size_t len = strlen(s);
        if (len == 0) {
            entry.second = 0;
            continue;
        }
        memcpy(fresh + at, s, len + 1);
        entry.second = static_cast<uint32_t>(at / 4);
        at += align4(static_cast<int64_t>(len) + 1);
    }
    // Every offset was entered in the first loop, so each lookup finds its new place.
    for (unsigned id = 0; id < count; ++id) offsets[id] = moved[offsets[id]];
    std::free(buffer);
    buffer = fresh;
    bufferSize = room;
    length = at;
    intAligned = 1;
    return 0;
}

// Stores the string behind the data and points the id at it; a string the id had before stays in
// the buffer unused until optimize drops it. A len of 0 or less means that the string is measured,
// otherwise exactly len bytes are taken. The string must not lie in this table's own buffer, which
// may move before the copy. Only plain, owned tables with one string per block can be extended.
int TeraIndex::set_line(unsigned id, const char* string, int len) {
    if (compression || borrowed || blockSize != 1) return -1;
    if (id > TERA_INDEX_MAX_ID) return -1;
    if (!string) string = "";
    if (len <= 0) len = static_cast<int>(strlen(string));
    if (id >= count) {
        if (id >= capacity && grow_offsets(id + 1) < 0) return -1;
        count = id + 1;
    }
    if (length == 0) {
        // A NUL at offset 0: ids never set read as "".
        if (grow_buffer(4) < 0) return -1;
        memset(buffer, 0, 4);
        length = intAligned ? 4 : 1;
    }
    // Looks ahead to the end of the new string, so the change to units comes before a byte offset
    // could pass the limit.
    if (!intAligned && length + len + 1 > tera_index_align_threshold()) {
        if (switch_to_units() < 0) return -1;
    }
    // The 8 covers the closing 0 and up to 3 bytes of padding on either side of the string, 7 at
    // most.
    if (grow_buffer(static_cast<int64_t>(len) + 8) < 0) return -1;
    if (intAligned) {
        int64_t aligned = align4(length);
        memset(buffer + length, 0, static_cast<size_t>(aligned - length));
        length = aligned;
        if (length / 4 > kMaxByteOffset) return -1;
    }
    offsets[id] = static_cast<uint32_t>(intAligned ? length / 4 : length);
    memcpy(buffer + length, string, static_cast<size_t>(len));
    buffer[length + len] = 0;
    length += len + 1;
    if (intAligned) {
        int64_t aligned = align4(length);
        memset(buffer + length, 0, static_cast<size_t>(aligned - length));
        length = aligned;
    }
    return 0;
}

// Stores every distinct string once and lets ids with equal strings share it. The tree first
// collects the strings, then holds the new offset of each as its value. Returns the bytes saved; 0
// with the table unchanged when it is compressed, borrowed or blocked, or when memory is short.
int64_t TeraIndex::optimize(AceReporter* reporter) {
    if (compression || borrowed || blockSize != 1 || !buffer) return 0;
    AceBigTree<long long> tree;
    for (unsigned id = 0; id < count; ++id) tree.insert(buffer + block_start(id));
    int64_t sum = 0;
    tree.for_each([&](const char* key, long long*) -> long long {
        sum += static_cast<int64_t>(strlen(key)) + 1;
        return 0;
    });
    bool units = sum > tera_index_align_threshold();
    int64_t size = sum;
    if (units) {
        size = 0;
        tree.for_each([&](const char* key, long long*) -> long long {
            size += align4(static_cast<int64_t>(strlen(key)) + 1);
            return 0;
        });
        if (size / 4 > kMaxByteOffset) return 0;
    }
    char* fresh = static_cast<char*>(std::calloc(static_cast<size_t>(size ? size : 1), 1));
    if (!fresh) return 0;
    int64_t at = 0;
    tree.for_each([&](const char* key, long long* value) -> long long {
        size_t len = strlen(key);
        memcpy(fresh + at, key, len + 1);
        *value = units ? at / 4 : at;
        at += units ? align4(static_cast<int64_t>(len) + 1) : static_cast<int64_t>(len) + 1;
        return 0;
    });
    // Still reads the old buffer by the old offsets, so buffer and intAligned may be replaced only
    // after this loop.
    for (unsigned id = 0; id < count; ++id)
        offsets[id] = static_cast<uint32_t>(*tree.find(buffer + block_start(id)));
    int64_t saved = length - size;
    std::free(buffer);
    buffer = fresh;
    // No spare room is left; the next set_line has to grow the buffer.
    bufferSize = length = size;
    intAligned = units ? 1 : 0;
    heapMode = 1;
    AceReporter::printf(reporter, "Saved %lld bytes in TeraIndex\n", static_cast<long long>(saved));
    return saved;
}

namespace {

struct SortContext {
    const TeraCollation* collation;
    std::vector<const char*>* strings;
};

int sort_compare(uint32_t a, uint32_t b, void* userData) {
    SortContext* ctx = static_cast<SortContext*>(userData);
    return ctx->collation->compare((*ctx->strings)[a], (*ctx->strings)[b], 0);
}

}  // namespace

// Puts the ids into the order of the named collation, ascii when no name is given. Only the
// offsets are rearranged and the strings stay where they are, so afterwards an id names a
// different string than before.
int TeraIndex::sort(const char* name) {
    const char* wanted = name && *name ? name : "ascii";
    // The collation's name stands for the order, so a table that already carries it is not sorted
    // again.
    if (collation && collation->name && strcmp(collation->name, wanted) == 0) return 0;
    // With several strings per block an offset cannot be moved for one string alone, and the
    // offsets of a mapped file are not the table's to change.
    if (blockSize != 1 || borrowed) return -1;
    TeraCollation* c = TeraCollation::factory(wanted);
    if (!c)
        return ace_check_failed(__FILE__, __LINE__, "new_col_facet = TeraCollation::factory(collation)", 0,
                                -1);
    TeraCollation::release(collation);
    collation = c;
    AceAttach scratch;
    std::vector<const char*> strings(count);
    // A compressed table decodes all its strings into scratch, which must live until the sort is
    // done; a plain one gives pointers into its buffer.
    for (unsigned id = 0; id < count; ++id) strings[id] = get_line(id, &scratch);
    std::vector<uint32_t> ids(count);
    for (unsigned id = 0; id < count; ++id) ids[id] = id;
    SortContext ctx{c, &strings};
    int rc = sort_ids_by(ids.data(), static_cast<int>(count), sort_compare, &ctx);
    if (rc < 0)
        return ace_check_failed(__FILE__, __LINE__, "qsortta(entryStart, numEntry, sort_cmp, &arg)", rc, -1);
    std::vector<uint32_t> sorted(count);
    // Collected in a second array first, because writing in place would overwrite offsets that
    // later ids still need.
    for (unsigned k = 0; k < count; ++k) sorted[k] = offsets[ids[k]];
    if (count) memcpy(offsets, sorted.data(), count * sizeof(uint32_t));
    return 0;
}

// ---------------------------------------------------------------------------
// Reading

const char* TeraIndex::get_line(unsigned id, AceAttach* arena) const {
    if (id >= count || !offsets) return nullptr;
    if (compression && !arena) return nullptr;
    const char* result = "";
    // With 16 strings per block, id 35 lies in block 2, which starts at id 32. A plain table
    // passes over three strings to reach it, a compressed one decodes all four.
    walk_block(
        *this, id / static_cast<unsigned>(blockSize), id, arena,
        [&](unsigned i, const char* s, bool) {
            if (i == id) result = s;
            return true;
        },
        id);
    return result;
}

char* TeraIndex::get_line_copy(unsigned id, AceAttach* arena) const {
    if (id >= count || !offsets || !arena) return nullptr;
    char* result = nullptr;
    walk_block(
        *this, id / static_cast<unsigned>(blockSize), id, arena,
        [&](unsigned i, const char* s, bool isNull) {
            // A decoded string is already in the arena, so only plain ones are copied. Unlike
            // get_line this gives null for a stored null.
            if (i == id) result = compression ? (isNull ? nullptr : const_cast<char*>(s)) : arena->strdup(s);
            return true;
        },
        id);
    return result;
}

int TeraIndex::get_length(unsigned id) const {
    AceAttach scratch;
    const char* s = get_line(id, &scratch);
    return s ? static_cast<int>(strlen(s)) : 0;
}

// Puts the strings from id first on into out and returns how many there were, fewer than n at the
// end of the table: with 10 strings, first 8 and n 5 it delivers 2. For a plain table the pointers
// lead into its buffer, for a compressed one into the arena.
int TeraIndex::get_block(unsigned first, const char** out, unsigned n, AceAttach* arena) const {
    if (first >= count || !offsets) return -1;
    if (!out || (compression && !arena)) return -1;
    // Compared by subtraction, since first + n could wrap round for a large n.
    unsigned delivered = n < count - first ? n : count - first;
    if (delivered == 0) return 0;
    unsigned last = first + delivered - 1;
    for (unsigned block = first / static_cast<unsigned>(blockSize);
         block <= last / static_cast<unsigned>(blockSize); ++block) {
        walk_block(*this, block, last, arena, [&](unsigned i, const char* s, bool) {
            if (i >= first) out[i - first] = s;
            return true;
        });
    }
    return static_cast<int>(delivered);
}

// Gives the raw bytes of a plain block and returns the number of strings in it. The range may hold
// padding or more behind the last of them, so the caller must go by that number and not by end.
int TeraIndex::get_block_bytes(unsigned block, const char** begin, const char** end) const {
    // No division on this path: it runs once per group a recall re-evaluates.
    const uint64_t first = static_cast<uint64_t>(block) * static_cast<unsigned>(blockSize);
    if (compression || !offsets || !buffer || !begin || !end || blockSize < 1 || first >= count) return -1;
    const int64_t start = block_start(block);
    if (start < 0 || start >= length) return -1;
    int64_t stop = length;
    if (first + static_cast<unsigned>(blockSize) < count) {
        const int64_t next = block_start(block + 1);
        // After sort or optimize the blocks need not lie in id order. If the next block starts
        // before this one, the range runs to the end of the data.
        if (next > start && next < length) stop = next;
    }
    *begin = buffer + start;
    *end = buffer + stop;
    const uint64_t left = count - first;
    return static_cast<int>(left < static_cast<unsigned>(blockSize) ? left
                                                                    : static_cast<unsigned>(blockSize));
}

void TeraIndex::for_each(const std::function<void(const char*, unsigned)>& function) const {
    for_range(0, count, function);
}

void TeraIndex::for_range(unsigned first, unsigned end,
                          const std::function<void(const char*, unsigned)>& function) const {
    for_range_while(first, end, [&function](const char* s, unsigned id) {
        function(s, id);
        return true;
    });
}

// Visits the ids from first up to but not including end, until function returns false; the result
// tells whether it went through. Strings of a compressed table live only until their block is
// done, so function must copy what it wants to keep.
bool TeraIndex::for_range_while(unsigned first, unsigned end,
                                const std::function<bool(const char*, unsigned)>& function) const {
    if (!offsets || count == 0) return true;
    if (end > count) end = count;
    AceAttach scratch;
    const unsigned b = static_cast<unsigned>(blockSize);
    bool going = true;
    for (unsigned block = first / b; going && first < end && block < num_blocks() && block * b < end;
         ++block) {
        walk_block(*this, block, end - 1, &scratch, [&](unsigned i, const char* s, bool) {
            // walk_block does not stop at the end of its block by itself, and the next block may
            // start elsewhere, so the visit ends here and goes on with the next block's own
            // offset.
            if (i >= (block + 1) * b) return false;
            if (i >= first && !function(s, i)) going = false;
            return going;
        });
        scratch.free_all();
    }
    return going;
}

int TeraIndex::compare(const char* a, const char* b, int flag) const {
    // Without a collation any two strings count as equal.
    return collation ? collation->compare(a, b, flag) : 0;
}

// Searches by halves among the first strings of the blocks, then walks through the one block the
// key can be in. cmp is positive when the key comes after the string. Mode 0 wants an equal string
// or -1; the other modes settle for a neighbour of the place where the key would stand.
int TeraIndex::locate(const char* key, int mode, int flag, bool weak) const {
    if (!collation || !key || !offsets) return -1;
    AceAttach scratch;
    auto cmp = [&](const char* s) {
        return weak ? collation->compare_weak(key, s, flag) : collation->compare(key, s, flag);
    };
    auto first_of = [&](unsigned block) {
        return get_line(block * static_cast<unsigned>(blockSize), &scratch);
    };
    long long lo = 0, hi = num_blocks(), block = -1;
    while (lo < hi) {
        long long mid = (lo + hi) / 2;
        int r = cmp(first_of(static_cast<unsigned>(mid)));
        if (r > 0) {
            lo = mid + 1;
        } else if (r == 0) {
            block = mid;
            break;
        } else {
            hi = mid;
        }
    }
    // Without a hit, lo is the first block that starts after the key, so the key belongs in the
    // block before it. If lo is 0, the key lies before the whole table and the result is -1 in
    // every mode.
    if (block < 0) block = lo - 1;
    if (block < 0) return -1;
    // Halving may land on any of several blocks that start with a weakly equal string, so this
    // goes back to the first of that run.
    if (weak && flag == 0)
        while (block > 0 && cmp(first_of(static_cast<unsigned>(block - 1))) == 0) --block;
    long long base = block * blockSize;
    long long i = 0;
    int found = -2;
    walk_block(*this, static_cast<unsigned>(block), count - 1, &scratch,
               [&](unsigned id, const char* s, bool) {
                   if (id >= static_cast<unsigned>(base + blockSize)) return false;
                   int r = cmp(s);
                   if (r <= 0) {
                       if (r == 0) found = static_cast<int>(id);
                       return false;
                   }
                   ++i;
                   return true;
               });
    if (found >= 0) return found;
    if (mode == 0) return -1;
    // i counts the strings of the block that come before the key. In a block from id 32, a key
    // between ids 34 and 35 has i = 3: a positive mode gives 35, the next string, and a negative
    // one 34, the last before it. Past the last string a positive mode gives count.
    return static_cast<int>(mode > 0 ? base + i : base + i - 1);
}

int TeraIndex::find_sorted(const char* key, int mode, int flag) const {
    return locate(key, mode, flag, false);
}

int TeraIndex::find_first(const char* key, int mode, int flag) const {
    return locate(key, mode, flag, true);
}

void TeraIndex::print_stats(AceReporter* reporter) const {
    AceReporter::printf(reporter, "NUM_STRINGS\t %u\n", count);
    AceReporter::printf(reporter, "NUM_BLOCS\t %u\n", num_blocks());
    AceReporter::printf(reporter, "BUF_SIZE\t %lld\n", static_cast<long long>(bufferSize));
    AceReporter::printf(reporter, "INT_ALIGNED\t %d\n", intAligned);
    if (compression) {
        AceReporter::printf(reporter, "STRING_LENGTHS\n");
        compression->lengthTree->print_codes(reporter);
        for (int c = 0; c < compression->n; ++c) {
            if (!compression->tokenTrees[c]) continue;
            AceReporter::printf(reporter, "TOKEN\t'%c'\n", c);
            compression->tokenTrees[c]->print_stats(reporter);
        }
    }
    AceReporter::printf(reporter, "HEAP_MODE\t %d\n", heapMode);
    AceReporter::printf(reporter, "SORT_MODE\t %s\n",
                        collation && collation->name ? collation->name : "no collation");
}

// ---------------------------------------------------------------------------
// Stored form

int TeraIndex::save_with_magic(AceFile* file) {
    file->scan_open("String Table");
    file->scan_printf("Number of entries: %d", static_cast<int>(count));
    file->scan_printf("Total heap size: %lld", static_cast<long long>(bufferSize));
    file->scan_printf("intAligned: %d", intAligned);
    file->put_magic("TIDX");
    file->put_int(heapMode);
    file->put_int(static_cast<int32_t>(count));
    file->put_int(blockSize);
    // Stores the used length and not bufferSize, so spare room is left out and both are equal
    // after a read.
    file->put_int64(length);
    file->put_int(compression ? 1 : 0);
    file->put_char(intAligned);
    if (compression) {
        file->scan_part("Huffman Compression");
        compression->save(file);
    }
    file->scan_part("String Pointers");
    file->put_arr(static_cast<int64_t>(num_blocks()) * 4, offsets, 8);
    file->scan_part("String Buffer");
    file->put_arr(length, buffer, 8);
    file->put_string(collation ? collation->name : nullptr);
    file->scan_close();
    return 0;
}

// Checks what the lookups take for granted: data wherever there are strings, a 0 at the end of a
// plain buffer to stop strlen on the last string, and block starts inside the data. Damage within
// coded strings is left for decode to find.
int TeraIndex::validate() const {
    if (length < 0 || (length > 0 && !buffer)) return -1;
    if (count > 0 && length == 0) return -1;
    if (!compression && length > 0 && buffer[length - 1] != 0) return -2;
    for (unsigned b = 0; b < num_blocks(); ++b)
        if (block_start(b) >= length) return -3;
    return 0;
}

// Replaces the content by a stored table. Returns 0, or -1 with an empty table when a check fails
// or the file throws an AceException.
int TeraIndex::read(AceFile* file) {
    release();
    try {
        int rc = file->get_magic("TIDX");
        if (rc < 0) return ace_check_failed(__FILE__, __LINE__, "file->get_magic(\"TIDX\")", rc, -1);
        heapMode = file->get_int();
        int32_t storedCount = file->get_int();
        int32_t b = file->get_int();
        int64_t storedLength = file->get_int64();
        int32_t compressed = file->get_int();
        int units = file->get_char();
        if (storedCount < 0 || !valid_block_size(b) || storedLength < 0 ||
            (compressed != 0 && compressed != 1) || units > 1)
            return ace_check_failed(__FILE__, __LINE__, "valid string table header", storedCount, -1);
        if (compressed) {
            compression = new StringComp(256);
            rc = compression->read(file);
            if (rc < 0) {
                release();
                return ace_check_failed(__FILE__, __LINE__, "compHandle->read(file)", rc, -1);
            }
            // Every byte of a stored string costs a bit or more (the writer
            // gives no byte a code of 0 bits), so the buffer's bits bound the
            // length of every string it can hold.
            if (compression->has_zero_bit_byte()) {
                release();
                return ace_check_failed(__FILE__, __LINE__, "byte codes of one bit or more", 0, -1);
            }
            // A stored length past INT64_MAX / 8 bounds nothing (and fails below).
            if (storedLength <= INT64_MAX / 8 &&
                static_cast<int64_t>(compression->maxLength) > storedLength * 8) {
                // Copied first, because release deletes the codes it is taken from.
                const long long longest = compression->maxLength;
                release();
                return ace_check_failed(__FILE__, __LINE__, "maxLength <= 8 * length", longest, -1);
            }
        }
        // num_blocks needs the count and the block size, so both are set before the size of the
        // offsets is worked out.
        count = static_cast<unsigned>(storedCount);
        blockSize = b;
        intAligned = static_cast<unsigned char>(units);
        int64_t offsetBytes = static_cast<int64_t>(num_blocks()) * 4;
        bool mapped = file->is_mapped();
        if (mapped) {
            // Set before the arrays are fetched: should fetching the second one throw, release
            // must not free a pointer into the mapping.
            borrowed = 1;
            offsets = static_cast<uint32_t*>(file->get_arr(offsetBytes, 8));
            buffer = static_cast<char*>(file->get_arr(storedLength, 8));
        } else {
            AceBoundedReader in(file);
            // Compares the sizes with what the file can still deliver before any memory is
            // requested, so a damaged header cannot cause a huge allocation.
            if (!in.fits_at(offsetBytes, 1, 8) || !in.fits_at(storedLength, 1, 8))
                throw AceException("Cannot read expected number of bytes from file.");
            offsets = static_cast<uint32_t*>(std::malloc(static_cast<size_t>(offsetBytes ? offsetBytes : 4)));
            buffer = static_cast<char*>(std::malloc(static_cast<size_t>(storedLength ? storedLength : 1)));
            // This is no AceException and leaves the function past the handler below; what was
            // allocated is already in the members and goes with the table.
            if (!offsets || !buffer) throw std::bad_alloc();
            file->copy(offsetBytes, offsets, 8);
            file->copy(storedLength, buffer, 8);
        }
        capacity = num_blocks();
        length = bufferSize = storedLength;
        AceAttach scratch;
        char* name = file->get_string_attach(&scratch);
        // Comes before the table gets its collation, so no search can follow a start outside the
        // data.
        rc = validate();
        if (rc < 0) {
            release();
            return ace_check_failed(__FILE__, __LINE__, "offsets and buffer of the string table", rc, -1);
        }
        collation = TeraCollation::factory(name);
        if (!collation) {
            release();
            return ace_check_failed(__FILE__, __LINE__, "collation = TeraCollation::factory(name)", 0, -1);
        }
        return 0;
    } catch (const AceException& e) {
        e.print(AceReporter::follow_default());
        release();
        return -1;
    }
}

// ---------------------------------------------------------------------------
// TeraIndexReader

int TeraIndexReader::next(char** string, unsigned* info, int64_t* location) {
    arena.free_all();
    if (!index || nextId >= index->count) return 0;
    const char* s = index->get_line(nextId, &arena);
    if (string) *string = const_cast<char*>(s ? s : "");
    if (info) *info = nextId;
    if (location) *location = nextId;
    ++nextId;
    return 1;
}
