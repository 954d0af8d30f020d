// TeraIndex: a string table over dense ids 0..n-1, stored under "TIDX".
//
// All strings lie in one buffer; one 32-bit offset per block of B ids
// (B = 1, 2, 4, 8, 16 or 32) points at the block's first byte, in bytes or, in
// 4-byte-unit mode, in units of 4 bytes (each block then starts on a 4-byte
// boundary), so that buffers up to 16 GiB can be addressed. A plain block holds
// its strings one after the other, each followed by a NUL. A compressed block
// is one bit stream: per string the code of its length in the length tree
// (-1 codes a null string), then each byte in the token tree of the byte
// before it (a blank before the first): an order-1 Huffman model.
//
// A buffer larger than the alignment threshold uses 4-byte units; the
// threshold is the trace switch "INDEX_ALIGN_THRESHOLD_KB" times 1024 bytes
// when positive, else 4294967295 bytes.
//
// Stored form: "TIDX", int heap mode, int count, int B, int64 length, int
// compressed, char 4-byte units, (compressed: "COMP", int n, int64 coded bits,
// the length tree, per preceding byte int has-tree and the tree), the block
// offsets (aligned to 8), the buffer (aligned to 8), the collation's name
// (a null string without one; a loaded table always gets one, "ascii" for a
// null name). A mapped load uses offsets and buffer in place (the table is
// then borrowed and read-only); every count, offset and length is checked
// before use.
//
// A built table may be read by several threads at once when each passes its
// own arena; building, set_line, optimize and sort need exclusive access.
#pragma once

#include <cstdint>
#include <functional>

#include "ace/io/wrap.h"
#include "tera/list/reader.h"

class AceReporter;
class AceBitReader;
class AceBitWriter;
class HuffmanStat;
class HuffmanTree;
class TeraCollation;

// Ids above this are refused by set_line and reader_make (1 GiB of offsets).
constexpr uint32_t TERA_INDEX_MAX_ID = 0x0FFFFFFFu;

class StringComp;

// Length statistics and, per preceding byte, byte statistics of strings.
class StringStats {
  public:
    explicit StringStats(int n = 256);
    ~StringStats();
    StringStats(const StringStats&) = delete;
    StringStats& operator=(const StringStats&) = delete;

    // Counts a string (null: length -1). Returns (length + 4) & ~3, 0 for null.
    int insert(const char* string);
    // The compression handle made from the statistics (consumed); null when a
    // code would be too long.
    StringComp* make(AceReporter* reporter);

    HuffmanStat* lengths;  // keyed by length; 0xFFFFFFFF for null strings
    HuffmanStat** bytes;   // n statistics, one per preceding byte
    int n;
};

// The Huffman trees of a compressed table.
class StringComp {
  public:
    explicit StringComp(int n = 256);
    ~StringComp();
    StringComp(const StringComp&) = delete;
    StringComp& operator=(const StringComp&) = delete;

    // Codes one string (null allowed). The bits written; -1 when a length or
    // byte has no code.
    int64_t encode(AceBitWriter* writer, const char* string);
    // The bits encode would write; -1 as encode.
    int64_t coded_bits(const char* string);
    // Decodes one string into arena; *isNull tells a null string. Null on
    // damaged data (a byte without a tree, a length above maxLength).
    char* decode(AceBitReader* reader, AceAttach* arena, bool* isNull) const;
    // A random string drawn from the statistics (null when none can be drawn).
    char* random(AceAttach* arena);
    // The same into a buffer of size bytes (cut to fit); returns the length,
    // -1 when nothing can be drawn or the buffer is null or empty.
    int random_into(char* buffer, int size);

    // The "COMP" block. 0; -1 with a check report.
    int read(AceFile* file);
    int save(AceFile* file);

    HuffmanTree* lengthTree;   // owned
    HuffmanTree** tokenTrees;  // n entries, null for a byte never seen before another
    int n;
    int64_t totalBits = 0;   // coded size of the statistics in bits
    uint32_t maxLength = 0;  // longest string length the length tree codes
    int minTokenBits = 0;    // shortest code of the byte trees (0: some byte costs no bits)

    // Sets minTokenBits from the byte trees.
    void set_min_token_bits();
    // True when some byte tree has a code of 0 bits (or none at all): its
    // bytes would cost no input.
    bool has_zero_bit_byte() const;
};

// A source of strings for TeraIndex::collection_make.
class TeraStringCollection {
  public:
    virtual ~TeraStringCollection() = default;
    virtual int64_t count() const = 0;
    // Bytes of all strings, their NULs included.
    virtual int64_t total_size() const = 0;
    // Calls function on every string in order; stops when it returns < 0.
    virtual int for_each(const std::function<int(const char*)>& function) const = 0;
};

class TeraIndex : public AceWrap {
  public:
    static constexpr const char* TYPE_NAME = "TeraIndex";

    // An empty table; n > 0 allocates n zeroed offset slots, size > 0 a buffer
    // of that size with a NUL at its start.
    TeraIndex(unsigned n = 0, int64_t size = 0);
    ~TeraIndex() override;

    // Type loader: a table read from the file when the next magic is "TIDX",
    // else null.
    static AceWrap* create(AceFile* file);
    static AceWrap* create_empty();

    // release, then allocation as in the constructor. 0.
    int reset(unsigned n, int64_t size);
    // Frees what the table owns, drops the collation, resets every field.
    void release();

    // ---- Building (0 on success, negative on failure) ----

    // One string per line of a text file (CR, LF and CR LF each end a line; a
    // file ending in a line end gives no empty last id). -2 for a missing file.
    int make(const char* path, bool compress, AceReporter* reporter);
    // From an array of strings (null entries allowed); B = 2^shift for shift 1
    // to 5, else B stays. Used on an empty table.
    int list_make(int count, char** strings, bool compress, unsigned shift, AceReporter* reporter);
    // Every entry of the reader under its info value as id. Ids no entry names
    // read as "". -1 for an info above TERA_INDEX_MAX_ID.
    int reader_make(TeraReader* reader);
    // The keys of the tree (its empty key included) in order under ids 0, 1,
    // 2, ...; collation "ascii", heap mode 1. With consume the tree is emptied.
    // Returns the number of strings, -1 on failure.
    int tree_make(AceBigTree<long long>* tree, int consume);
    int collection_make(const TeraStringCollection* collection);
    // The n strings of an array (none null) under ids 0 .. n - 1 in the
    // layout collection_make gives them, made on the calling thread's build
    // threads (ace_build_threads); collation "ascii", heap mode 1. Returns n,
    // -1 on failure.
    int array_make(int64_t n, const char* const* strings);
    // Stores string (len <= 0: its length) under id. 0; -1 for compressed,
    // borrowed or B != 1 tables and ids above TERA_INDEX_MAX_ID.
    int set_line(unsigned id, const char* string, int len);
    // Stores every distinct string once; the bytes saved (0 when not
    // applicable: compressed, borrowed or B != 1).
    int64_t optimize(AceReporter* reporter);
    // Sorts the ids by the named collation's full comparison. 0; -1 for an
    // unknown collation or a table with B != 1 or borrowed storage.
    int sort(const char* collation);

    // ---- Reading ----

    // String id; null when id >= count. Plain: a pointer into the buffer;
    // compressed: decoded into arena ("" for a null string).
    const char* get_line(unsigned id, AceAttach* arena) const;
    // A copy in arena (compressed: null for a null string); null when id >= count.
    char* get_line_copy(unsigned id, AceAttach* arena) const;
    // Length of string id; 0 when id >= count.
    int get_length(unsigned id) const;
    // Strings first .. first + count - 1 into out (exactly that many, so out
    // needs room for count); returns min(count, table count - first), -1 when
    // first >= the table's count.
    int get_block(unsigned first, const char** out, unsigned count, AceAttach* arena) const;
    // The bytes of block `block` of a plain table, read in one pass without
    // looking for the end of each string: *begin at its first string, *end
    // behind the block (the next block's start, else the used length). The
    // strings follow each other, each ended by a 0 byte; 0 bytes of padding
    // may follow the last. Returns the number of strings of the block
    // (blockSize, fewer for the last block); -1 for a compressed table or a
    // block out of range.
    int get_block_bytes(unsigned block, const char** begin, const char** end) const;
    // function(string, id) for every id in order.
    void for_each(const std::function<void(const char*, unsigned)>& function) const;
    // The same for the ids first .. end - 1 (end at most count), block by
    // block; several threads may walk ranges of one table at once.
    void for_range(unsigned first, unsigned end,
                   const std::function<void(const char*, unsigned)>& function) const;
    // The same while function answers true: the walk ends at the first false
    // (no later string is decoded). False when the function ended it.
    bool for_range_while(unsigned first, unsigned end,
                         const std::function<bool(const char*, unsigned)>& function) const;
    // The collation's full comparison (0 without a collation).
    int compare(const char* a, const char* b, int flag) const;
    // Binary search by the full comparison: the id of an equal string; else
    // by mode: 0 -1, positive the id where key would go, negative the last id
    // before it. -1 for a key before the first string, a null key or no
    // collation.
    int find_sorted(const char* key, int mode, int flag) const;
    // The same with the weak comparison; with flag 0 the first of several
    // equal strings.
    int find_first(const char* key, int mode, int flag) const;
    // Writes the statistics lines.
    void print_stats(AceReporter* reporter) const;

    // ---- Stored form ----
    int read(AceFile* file) override;
    int save_with_magic(AceFile* file) override;

    unsigned num_blocks() const { return (count + blockSize - 1) / blockSize; }
    bool is_compressed() const { return compression != nullptr; }

    TeraCollation* collation = nullptr;  // the order of the table, or null (one reference held)
    int heapMode = 0;                    // 1 when placed by optimize or a tree builder
    unsigned count = 0;                  // number of ids
    unsigned capacity = 0;               // offset slots allocated
    uint32_t* offsets = nullptr;         // one per block
    char* buffer = nullptr;              // the string bytes
    StringComp* compression = nullptr;   // null for plain strings
    int64_t bufferSize = 0;              // bytes allocated
    int64_t length = 0;                  // bytes used
    int blockSize = 1;                   // entries per block B
    int borrowed = 0;                    // offsets and buffer lie in a mapped file
    unsigned char intAligned = 0;        // offsets count 4-byte units

  private:
    int64_t block_start(unsigned block) const {
        return intAligned ? static_cast<int64_t>(offsets[block]) * 4 : offsets[block];
    }
    // Decodes up to `upto` + 1 strings of a block; the last into *out.
    const char* decode_entry(unsigned id, AceAttach* arena, bool* isNull) const;
    int grow_offsets(unsigned needed);
    int grow_buffer(int64_t needed);
    int switch_to_units();
    int locate(const char* key, int mode, int flag, bool weak) const;
    int validate() const;
};

// Hands out the strings of a TeraIndex (not owned) in id order; info and
// location are the id.
class TeraIndexReader : public TeraReader {
  public:
    explicit TeraIndexReader(const TeraIndex* index) : index(index) {}
    int next(char** string, unsigned* info, int64_t* location) override;
    int rewind() override {
        nextId = 0;
        return 0;
    }

    AceAttach arena;         // the decoded string of a compressed index
    const TeraIndex* index;  // not owned
    unsigned nextId = 0;
};

// The alignment threshold in bytes.
int64_t tera_index_align_threshold();
