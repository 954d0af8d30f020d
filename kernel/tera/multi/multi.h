// TeraMulti: the multi-word index of the text level, stored under the magic
// "MULTI".
//
// Records are text lines of several words (street names, company names,
// titles). Every distinct record is stored once as a sequence of word ids,
// coded with two Huffman codes (one for the number of words, one for the word
// ids; words found in at most 4 records share an escape code followed by the
// raw id in idBits bits). The distinct words live in a string heap (word id ->
// word, ids in byte order of the words, id 0 the empty string) and in a
// single-word dictionary whose infos are the word ids, so that every query
// word can be looked up with errors. Per word id a hit list names the records
// that hold it: a plain ascending list of record numbers, or the range form
// 0, s1, e1, s2, e2, ... of half-open record ranges (the frequent "sort words"
// by which the records are ordered); a skip word has the list {0}.
//
// Record r's bytes start at recPointer[r / 2] in compData, after one skip
// when r is odd. A record is a length prefix (one byte holding the total
// length when it is at most 255, else a zero byte and the total length in 16
// bits big-endian) followed by the bit stream. Record 0 is the single byte 1.
// Decoded, a record is sepChar before every word ("new york" -> " new york").
//
// The single-word dictionary is a TeraEdit or, with USE_AUTO, a TeraAuto
// (forward and backward automaton). A TeraEdit under a multi-word index is
// always filtered, because the word-span scan of a recall needs the filter's
// word marks. Alias phrases of several words (alias strings holding sepChar)
// are compiled into the multi-word scanner multiScan (HAS_MULTI_SCAN), an
// automaton without infos: every record holding such a phrase gets the
// phrase's word id as a key, so a query word whose alias is the phrase finds
// the record.
//
// A built or read index is never changed by a search: any number of threads
// may search it at once, each with its own results.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ace/container/huffman.h"
#include "ace/core/mem.h"
#include "ace/instant/file_map_mem.h"
#include "ace/io/wrap.h"
#include "tera/list/index.h"
#include "tera/result/query.h"
#include "tera/result/splitter.h"

class AceBitReader;
class AceIdMap;
struct AceIdValues;
struct TeraCand;
class AceReporter;
class TeraAliasReader;
class TeraAuto;
class TeraEdit;
class TeraMap;
class TeraMultiExt;
class TeraReader;
class TeraResult;
class TeraScanGraph;
class TeraTransform;
class WordsReader;
struct TeraMultiDupRemove;

// Deletes an instant extension (multi_instant.cpp).
void tera_multi_ext_delete(TeraMultiExt* ext);

class TeraMulti : public AceWrap, public AceSnapshotInterface {
  public:
    static constexpr const char* TYPE_NAME = "TeraMulti";

    // Build options (MultiBuildOption).
    enum MultiBuildOption {
        UNIQUIFY = 1,          // equal lines become one record carrying all their infos
        MAKE_INFO = 2,         // build (and store) infoHandle and singleInfo
        HAS_PHONETICS = 8,     // kept; not tested by the index itself
        USE_AUTO = 16,         // the single-word dictionary is an automaton
        REVERSE_INFO = 32,     // build the reverse map of infoHandle
        MULTIPLE = 64,         // equal lines compared by bytes instead of mapped form
        FAST_SINGLE = 128,     // build fastSingle (needs MAKE_INFO)
        OPTIMIZE_HITS = 256,   // range lists rewritten as plain lists when shorter
        MERGE_ENTRIES = 4096,  // dictionary words spanning several record words become keys
        HAS_MULTI_SCAN = 8192  // multi-word alias phrases are scanned (needs the automaton)
    };
    // Recall options (MultiRecallOption); the low five bits as in every recall.
    enum MultiRecallOption {
        NO_GLOB = 0x1,
        TRANSPOSE = 0x2,
        NO_ALIAS = 0x4,
        DONT_RESOLVE = 0x8,
        SPLIT_AT_UNMAPPED = 0x10,
        SINGLE_COUNT_INFO = 0x4000,
        SINGLE = 0x8000,
        EXACT = 0x10000,
        COMPLETE = 0x20000,
        REEVALUATE = 0x40000,
        PHRASE_DETECT = 0x80000,
        FULL_REEVAL = 0x100000,
        NO_TEASER = 0x200000,
        DECOMPOSE = 0x400000
    };
    // Most words of one record (and of one split line).
    static constexpr int MAX_RECORD_WORDS = 256;

    static void* operator new(size_t size) { return AceMem::operator new(size); }
    static void operator delete(void* p) { AceMem::operator delete(p); }

    // Empty, without single-word dictionary (loaders call read or init next).
    TeraMulti();
    // Empty, then init with the arguments.
    TeraMulti(const TeraMap* map, char sepChar, const TeraTransform* trafo, bool useAuto);
    // clean, then the single-word dictionary, the heap and the codes.
    ~TeraMulti() override;

    // Type loaders: a new empty index; an index read from the file when the
    // next magic is "MULTI" (null when the read fails or the magic differs).
    static AceWrap* create(AceFile* file);
    static AceWrap* create_empty();

    // ---- Life cycle ----

    // Drops the single-word dictionaries and the scanner, sets sepChar and
    // options (USE_AUTO when useAuto) and creates an empty single-word
    // dictionary (a TeraAuto with useAuto, else a TeraEdit) over map and
    // trafo; mapConfig becomes its map. 0; -1 when the dictionary cannot be
    // made.
    int init(const TeraMap* map, char sepChar, const TeraTransform* trafo, bool useAuto);
    // Frees records, heap and hit lists and zeroes the counts; keeps the
    // single-word dictionary, the separators and options.
    void clean();

    // ---- Snapshots ----

    // Passed on to the instant extension; without one every operation
    // contributes nothing and returns 0 (multi_instant.cpp).
    unsigned snapshot_size() override;
    int create_snapshot(int** cursor) override;
    int activate_snapshot(int** cursor) override;
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override;

    // ---- Instant extension (multi_instant.cpp) ----

    // With infoHandle: makes instExt (a TeraMultiExt on mapMem whose records
    // carry infos from firstId on; the caller then calls its ext_create or
    // ext_load). Without infoHandle nothing happens. 0.
    int create_extension(AceFileMapMem* mapMem, unsigned firstId);
    // Switches the extension on or off for recall; -1 with the warning "Multi
    // words structure has no instant extension.\n" when switching on without
    // one. Without infoHandle extActive stays 0. 0.
    int set_extension_active(int on);
    // Appends a record line with its info: a line equal (normalised) to a
    // known record only adds the info. The info; -1 without infoHandle (with
    // a warning), without extension, without any word or when the lookup
    // fails.
    int append_record(unsigned info, const char* line, AceReporter* rep);
    TeraMultiExt* get_extension() const { return instExt.get(); }
    bool extension_active() const { return extActive != 0 && instExt != nullptr; }

    // ---- Stored form ----

    // Reads a "MULTI" block. numRecords; -1 with a check report (wrong magic:
    // the object is unchanged; a damaged block leaves it clean).
    int read(AceFile* file) override;
    // Writes the block. 0.
    int save_with_magic(AceFile* file) override;

    // ---- Build (multi_build.cpp) ----

    // Builds the index from the reader's records. map null keeps mapConfig;
    // filter and refine go to the TeraEdit build (a filter below 1 becomes 2,
    // or 3 above 2,000,000 words; an automaton dictionary ignores both);
    // options are OR-ed into options; addSeps (may be null) are secondary
    // separators with min_add the least length of an additional key;
    // intervals the percentage of key occurrences the sort words may cover;
    // freq_limit the percentage of records above which a word is a skip word
    // (1..99; others: none); alias_reader, skip_file and skip_export_file may
    // be null. Alias strings holding sepChar become the phrases of the
    // multi-word scanner. 0, or -1 (check report). Throws AceException for
    // non-ASCII secondary separators in a UTF-8 map, a skip file that cannot
    // be opened and a failing alias reader. A build that fails either way
    // leaves the index empty and consistent (as a new one with the same map
    // and transformation): it can be stored, searched and built again.
    int make(WordsReader* reader, const TeraMap* map, char sepChar, int filter, int refine, int options,
             const char* addSeps, int min_add, int intervals, int freq_limit, TeraAliasReader* alias_reader,
             const char* skip_file, const char* skip_export_file, AceReporter* rep);
    // make over a text file ("%x\t%s" lines give the number as info, other
    // lines info 0) with an optional alias file. make's result; -1 when the
    // file cannot be opened.
    int make_from_file(const char* filename, const TeraMap* map, char sepChar, int filter, int refine,
                       int options, const char* addSeps, int min_add, int intervals, int freq_limit,
                       const char* single_alias_file, const char* skip_file, const char* skip_export_file,
                       AceReporter* rep);

    // ---- Accessors ----

    // The record string (sepChar before every word) of a record number, in
    // arena; null at or beyond the record count or for damaged data.
    const char* get_string(unsigned entry, AceAttach* arena) const;
    std::function<const char*(unsigned, AceAttach*)> get_string_hook() const;
    unsigned get_num_records() const { return static_cast<unsigned>(numRecords); }
    int get_num_words() const { return numWords; }
    int get_max_line() const { return maxLine; }
    int get_max_words() const { return maxWords; }
    // The token length of the record carrying info (through the reverse info
    // map, and the extension's reverse lists for infos added since the build
    // while it is on); -1 when no record carries it.
    int get_token_length(unsigned info) const;
    // Fetches ahead what get_token_length(info) reads: step 0 the record of
    // the info in the reverse map, step 1 (after step 0 has come in) the
    // record's token length. Infos of the extension are left alone.
    void prefetch_token_length(unsigned info, int step) const;
    // -1 without infoHandle; 1 with its reverse map, else 0.
    int has_reverse_info() const;
    const TeraMap* get_tera_map() const { return mapConfig; }
    char get_sep() const { return sepChar; }
    int get_options() const { return options; }
    int get_id_bits() const { return idBits; }
    const TeraEdit* get_edit() const { return editStruct; }
    const TeraAuto* get_auto() const { return autoStruct; }
    const TeraAuto* get_multi_scan() const { return multiScan; }
    const AceIdMap* get_info_handle() const { return infoHandle; }
    const AceIdMap* get_single_info() const { return singleInfo; }
    const AceIdMap* get_fast_single() const { return fastSingle; }
    const TeraIndex* get_heap() const { return &heap; }
    // The first byte of record r in compData; null outside the records.
    const unsigned char* record_start(unsigned r) const;

    // ---- Reports and exports ----

    // The statistics lines ("MULTI_WORD STRUCTURE", "WORDS", "RECORDS", ...). 0.
    int stat(AceReporter* rep) const;
    // The single-word dictionary's entries ("%08x\t%s" lines; flag 0: the
    // word id only). Its result; 0 (no file) when the dictionary is a TeraAuto.
    int words(const char* filename, int flag) const;
    // Every record (with infos: "%08x\t%s" lines, all infos or the first). 0;
    // -1 when the file cannot be created.
    int write(const char* filename, int all_infos) const;

    // ---- Record helpers (multi_recall.cpp) ----

    // Splits text in place into words at sepChar and the secondary
    // separators; see the implementation for the rules. The word count.
    int split_record(char* text, char** words, int max_words, int* seps, int* num_seps, int* offsets) const;
    // Decodes the record whose bit stream reader is positioned at into buffer
    // (capacity bytes): sepChar and the word per word. With required_words not
    // 0 and another word count the buffer is empty. The length, or -1 for
    // damaged data or a too small buffer (the buffer is then empty).
    int decode_record(AceBitReader* reader, char* buffer, int capacity, int required_words) const;
    // Positions reader at the bit stream of record r (bounded by the record's
    // length). 0; -1 outside the records.
    int record_data(unsigned r, AceBitReader* reader) const;
    // The line with leading and trailing blanks removed and inner runs of
    // blanks collapsed to one (the form records and queries are split in).
    static std::string normalise_blanks(const char* line);
    // The non-empty pieces of line between separators sep, at most max.
    static int split_words(const std::string& line, char sep, std::vector<std::string>* out, int max);
    // The string of a word id in arena ("" outside the heap).
    const char* word_string(unsigned id, AceAttach* arena) const;
    // word_string as a function bound to the index.
    std::function<const char*(unsigned, AceAttach*)> word_string_hook() const {
        return [this](unsigned id, AceAttach* a) { return word_string(id, a); };
    }
    // The record string of an info without its leading separator; null
    // without a reverse info map or for an unknown info.
    const char* get_info_string(unsigned info, AceAttach* arena) const;

    // ---- Queries (multi_recall.cpp) ----

    // Records holding the query's words, in any order, each possibly
    // misspelt, rated by eval_model. The result's query string is the query.
    // 0, or -1 after a reported failure.
    int recall(TeraResult* result, int options, int eval_model, AceReporter* rep, int single_min_qual,
               int single_max_edit, int orig_weight, const char* comp_markers) const;
    // The query as one word in the single-word dictionary, expanded to
    // record infos through fastSingle (or count candidates). 0 or -1.
    int single_recall(TeraResult* result, int options, int eval_mode, int eval_model, int single_max_edit,
                      int orig_weight, AceReporter* rep) const;
    // Records described by runs of the words of the graph's text, as
    // candidates on the edges spanning the runs. 0 or -1.
    int multi_detect(TeraScanGraph* graph, int options, int det_model, AceReporter* rep, int single_min_qual,
                     int single_max_edit, int orig_weight, const char* comp_markers) const;
    // Single words of the graph's text with their fastSingle infos. 0 or -1.
    int single_detect(TeraScanGraph* graph, int options, int single_max_edit, int orig_weight,
                      const char* comp_markers, AceReporter* rep) const;
    // The records made of exactly the query's words (new result owned by the
    // caller; never null).
    TeraResult* exact_recall(const char* query, int options, AceReporter* rep) const;
    // Query objects rating record strings later (owned by the caller).
    TeraQuery* eval(const char* query, const TeraMap* map, char sep, int options, int eval_model) const;
    TeraQuery* seval(const char* query, int options, int eval_mode, int eval_model) const;

    // ---- Internal steps of the recall, used by the evaluation ----

    int scan_single(TeraScanGraph* graph, const TeraSplitter::Result* split, int options, AceReporter* rep,
                    int s_minval, int s_maxedit, int orig_weight) const;
    int multi_resolve(TeraScanGraph* graph, int options, bool fast, TeraMultiDupRemove* dup_remove,
                      AceReporter* rep) const;
    int resolve_word_hits(TeraResult* result, bool fast, void* best, bool last,
                          TeraMultiDupRemove* dup_remove) const;
    // DECOMPOSE: the result's query (one word) as a compound of a left and a
    // right dictionary word (each at least minAdd long, at least 1); every
    // pair whose hit lists (fastSingle with fast, else singleInfo) share
    // records becomes a candidate "left#right" with the shared hits. 0.
    int decompose(TeraResult* result, bool fast, AceReporter* rep) const;
    // Adds the pairs of the word ids of left and right with common hits to
    // result at quality (until the result refuses it). The pairs added.
    int combine_pair(const TeraCand* left, const TeraCand* right, int quality, TeraResult* result,
                     bool fast) const;
    // The records common to two hit lists (range or plain form): a range
    // list when both are range lists, else a plain list. Its length.
    static int intersect_hits(const AceIdValues& a, const AceIdValues& b, std::vector<unsigned>* out);
    // The base records of an exact recall added to result. False when a word
    // lookup failed (the result then stays empty and unresolved).
    bool exact_base(TeraResult* result, const std::string& q, int opts, AceReporter* rep) const;
    // The hit list of a word: record numbers, or infos with fast (then
    // together with the infos the extension added while it is on).
    AceIdValues word_hits(unsigned word, bool fast, AceAttach* arena) const;
    // The words appended since the build: recalled (into result, as word
    // ids) or scanned (into graph) in the extension's single-word structure.
    // Nothing while the extension is off. 0 or -1.
    int ext_single_words(TeraResult* result, int mode, int model, int options, int max_edit, int orig_weight,
                         AceReporter* rep) const;
    int ext_single_scan(TeraScanGraph* graph, const TeraSplitter::Result* split, int options, int max_edit,
                        int orig_weight, AceReporter* rep) const;
    // The infos (word ids) of every candidate on the graph's edges, appended.
    void collect_word_ids(const TeraScanGraph* graph, std::vector<unsigned>* out) const;
    // The records appended since the build that hold one of word_ids or a
    // word of the extension's dictionary near one of the query words
    // (word_ids gains those words); *all when they cannot be narrowed (an
    // instant automaton without a snapshot). 0 or -1.
    int instant_candidates(char** words, int num_words, int options, int min_value, int max_edit,
                           int orig_weight, AceReporter* rep, std::vector<unsigned>* word_ids,
                           std::vector<unsigned>* records, bool* all) const;
    int resolve_final(TeraResult* result) const;
    int dedup_final(TeraResult* result) const;
    int record_length(unsigned r) const {
        return r < static_cast<unsigned>(numRecords) ? tokenLengths[r] : 0;
    }

    // ---- Members (plain stored data) ----

    AceAttach arena;                      // the copy of addSeps
    TeraEdit* editStruct = nullptr;       // single-word dictionary (owned)
    TeraAuto* autoStruct = nullptr;       // single-word automaton with USE_AUTO (owned)
    TeraAuto* multiScan = nullptr;        // multi-word alias scanner (owned; HAS_MULTI_SCAN)
    int options = 0;                      // MultiBuildOption bits
    char sepChar = ' ';                   // the word separator
    char repeatMark = 0;                  // mark of repeated words in one record (0: not chosen yet)
    const TeraMap* mapConfig = nullptr;   // the map in use (the single-word dictionary's)
    int numWords = 0;                     // heap entries (distinct keys + 1)
    int numRecords = 0;                   // records + 1 (record 0 empty)
    int maxWords = 0;                     // most keys of one record
    int maxLine = 0;                      // longest record line + 1
    HuffmanTree wordComp;                 // code of word ids (-1 the escape)
    HuffmanTree sizeComp;                 // code of word counts
    TeraIndex heap;                       // word id -> word
    int idBits = 10;                      // width of an escaped raw word id
    int64_t compSize = 0;                 // bytes of compData
    unsigned char* compData = nullptr;    // the coded records
    int numPointers = 0;                  // entries of recPointer
    int64_t* recPointer = nullptr;        // offset of every even record
    AceIdMap* infoHandle = nullptr;       // record -> infos (owned; MAKE_INFO)
    AceIdMap* singleInfo = nullptr;       // word id -> record hit list (owned)
    AceIdMap* fastSingle = nullptr;       // word id -> infos (owned; FAST_SINGLE)
    int minAdd = 0;                       // least length of an additional key
    unsigned char addSepTable[256] = {};  // 1 for every secondary separator
    char* addSeps = nullptr;              // the secondary separators (in arena)
    uint16_t* tokenLengths = nullptr;     // [numRecords] token length of every record
    int mapped = 0;                       // compData, recPointer, tokenLengths lie in a mapping
    std::unique_ptr<TeraMultiExt, void (*)(TeraMultiExt*)> instExt{nullptr, tera_multi_ext_delete};
    // the instant extension (owned); null when none
    int extActive = 0;  // recall and the accessors see the extension

    // The repeat mark of mapConfig (chosen on first use).
    char get_repeat_mark();
    // The secondary separator string, or null.
    const char* get_add_seps() const { return addSeps; }

  private:
    // Build steps: the word ids of the alias phrases that scanner finds in
    // line, and of the dictionary words spanning two or more of its words
    // (scanned with the automaton dictionary, else the speedup automaton,
    // else the TeraEdit), appended to keys. 0, or -1 (check report).
    int scan_multi_words(const std::string& line, const TeraAuto* scanner, std::vector<int>* keys,
                         AceReporter* rep) const;
    int merge_entries(const std::string& line, const TeraAuto* speedup, std::vector<int>* keys) const;
    // Deletes the single-word dictionaries and the scanner.
    void drop_single();
    // make's steps, which may stop half way (make empties the index then).
    int build(WordsReader* reader, const TeraMap* map, char sepChar, int filter, int refine, int options,
              const char* addSeps, int min_add, int intervals, int freq_limit, TeraAliasReader* alias_reader,
              const char* skip_file, const char* skip_export_file, AceReporter* rep);
    // After a failed build: no records, no hit lists, no scanner, and a new
    // empty single-word dictionary with the old one's map and transformation.
    void reset_empty();
    // Frees an array unless it lies in the mapping.
    void free_array(void* p) const;
    // Checks the records of a block just read. 0 or -1 (check report).
    int check_records() const;
    // The single-word dictionary's own map.
    void point_map();
};

// ---- Record sources ----

// A record source over a TeraReader that cannot seek: the build's first pass
// reads the TeraReader and measures it (64-bit totals); the first rewind
// after that creates a buffer in a file-mapped arena named name + ".chunk"
// (segment files "%s#%u.qvs", owner-only, refused when they exist already)
// inside dir (the current directory for null); the second pass stores every
// record there (info, then the string) and the third reads the records back
// by position. The name may not hold a path separator or be "." or "..";
// such a name, an existing buffer or a failed creation make rewind fail with
// -1. The buffer files are removed by the destructor.
class TeraMultiBufferedReader : public WordsReader {
  public:
    TeraMultiBufferedReader(TeraReader* reader, const char* name, const char* dir = nullptr);
    ~TeraMultiBufferedReader() override;

    int get(char** string, int* index, AceAttach* arena, int64_t i) override;
    int next(char** string, int* index) override;
    int64_t position() override;
    int rewind() override;
    int open() override { return 0; }
    int close() override { return 0; }
    int map() override { return 0; }

    int64_t get_total() const { return total; }
    // The path of the buffer's first segment file ("" before it exists).
    std::string get_buffer_path() const;

  private:
    TeraReader* reader;               // not owned
    std::string path;                 // dir + "/" + name + ".chunk"; empty for a refused name
    AceFileMapMem* buffer = nullptr;  // owned
    std::vector<unsigned> offsets;    // offset of record i in the buffer
    std::vector<unsigned> lengths;    // its string length
    int64_t total = 0;                // bytes the records need (string + 5 each)
    int64_t records = 0;              // records measured
};

// ---- Record-rating queries ----

// A record is worth 255 when it equals the query under the map (the query's
// "?" and alternative lists active), else 0.
class MultiEqualQuery : public TeraQuery {
  public:
    MultiEqualQuery(const char* query, const TeraMap* map);
    int eval_id(int) override { return -2; }
    int eval(const char* record) override;

  private:
    AceAttach mem;       // the copy of the query
    char* query;         // in mem
    const TeraMap* map;  // not owned
};

// A record is worth the best rating its inner query gives one of its words,
// or one of its runs of words joined by secondary separators only.
class MultiWordQuery : public TeraQuery {
  public:
    // Holds one reference of inner (which may be null).
    MultiWordQuery(TeraQuery* inner, const TeraMulti* multi);
    ~MultiWordQuery() override;
    int eval_id(int) override { return -2; }
    int eval(const char* record) override;

  private:
    TeraQuery* inner;        // retained
    const TeraMulti* multi;  // its splitter and separators
};

// ---- Alias finder ----

// Finds decomposition aliases: a word users type as one piece (a search log)
// that the database holds as several words. The log's words become a
// dictionary; every database entry is scanned with it; where one log word
// covers two or more consecutive words, (covered text, log word) is an alias
// candidate. dump appends the pairs found often enough to the alias file as
// "%s\t%i\t%s\n" (covered text, penalty x splits, log word). Pairs whose
// strings hold a TAB, CR or LF are skipped and counted.
class TeraMultiAlias {
  public:
    TeraMultiAlias(const TeraMap* map, const char* log_file, const char* alias_file, int penalty,
                   const char* add_seps, int max_edit, int min_qual);
    ~TeraMultiAlias();
    TeraMultiAlias(const TeraMultiAlias&) = delete;
    TeraMultiAlias& operator=(const TeraMultiAlias&) = delete;

    // Builds the log dictionary and reads the existing aliases. 1, or -1.
    int initialize();
    // Scans one database entry. 0, or -1 when the scan fails.
    int process_entry(const char* entry);
    // Appends the new aliases found at least min_count times. The number
    // written; 0 (file untouched) with none; -1 when the file cannot be opened.
    int dump(int min_count);
    // Pairs skipped for a TAB, CR or LF in one of their strings.
    int get_num_unsafe() const { return numUnsafe; }
    int get_num_new() const;
    int get_num_existing() const;

    struct State;

  private:
    State* state;
    int numUnsafe = 0;
};
