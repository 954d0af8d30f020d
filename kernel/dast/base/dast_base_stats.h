// DastBaseStats: the statistics a base build collects from its TAB-separated
// input before it enters the records, and the two companions the build passes
// around with them (DastBaseEntryStats, FieldWriter).
//
// Per field the statistics hold the largest number read from a value part,
// the numbers of value parts, alias strings (the "|"-separated parts after
// the first) and multi-valued records, and, selected by the field's type word
// masked with the caller's mask:
//   bit 1 (SORTED, a sort field)      the value frequencies: every whole value
//                                     (the empty one too) with its record count
//   bit 64 (ADVANCED_FEATURES)        the value set: every distinct value part
//                                     with its record count, in a bounded set
//                                     that spills to files beside the input
// The builds use the masks 67 (with a sort head), 66 (without one) and 1 (only
// sort fields: splitting into presort files).
//
// collect_word_stat reads the input in chunks of up to 100000 lines on the
// build's worker threads (DastParallelResource::get_build_worker_threads),
// each over its own copy of the statistics, and merges the copies into the
// main object. Every line must hold exactly one value per field; any other
// line stops the collection with AceException "Wrong number of fields in line
// %zu" (line numbers from 0) on the calling thread, after every worker has
// been joined. With several bad lines the lowest line number is reported
// whatever the number of threads.
//
// The value sets spill to "%s.%s.aliases" (file names, field name), thread
// copies to "%s.%s.aliases.%s" (with the thread name); names that would
// become path components are refused when they hold '/', '\\', a control
// character, or are "." or "..".
//
// The sort head operations (create_sort_head, build_sort_records, sort) are
// declared here and documented in dast_sort_head.h.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "ace/container/big_tree.h"
#include "ace/container/bulk.h"
#include "ace/core/mem.h"
#include "ace/core/unwritten_alloc.h"
#include "dast/alias/dast_text.h"

class AceBSInterface;
class AceBoundedSet;
class AliasSet;
class DastAliasGenerator;
class DastIntervalArray;
template <typename V>
class BMap;
class AceInput;
class AceReader;
class AceReporter;
class MultiBoundedSet;
class TeraAliasReader;
class TeraIndex;
class TeraSort;

// What the statistics read from a base: per field its name (the strings
// are borrowed and must outlive the statistics) and its type word. A base
// fills one for the statistics' constructor; the statistics copy it.
struct DastBaseStatsLayout {
    std::vector<const char*> fieldNames;  // one per field
    std::vector<int> fieldTypes;          // one per field
};

// A chunk of input lines for the statistics pass.
struct DastStatsChunk {
    static constexpr int CAPACITY = 100000;

    DastStatsChunk() : lines(CAPACITY, nullptr) {}
    DastStatsChunk(const DastStatsChunk&) = delete;
    DastStatsChunk& operator=(const DastStatsChunk&) = delete;
    // Forgets the lines and frees their bytes.
    void clear() {
        numLines = 0;
        arena.free_all();
    }

    AceAttach arena;           // the bytes of the lines
    std::vector<char*> lines;  // CAPACITY slots, numLines of them used
    int numLines = 0;          // lines placed
    int64_t firstLine = 0;     // number of the first line (0 for the input's first)
    // The lines a provider places at most (1 .. CAPACITY): with several
    // threads the chunks are smaller, so that the threads end close together.
    int limit = CAPACITY;
    // The threads that pull chunks from the provider at once (the limit is
    // their share of a full chunk).
    int threads = 1;
};

// Hands out the input of the statistics pass in chunks. next may be called by
// several threads at once; it runs under the provider's own lock.
class ChunkProvider {
  public:
    ChunkProvider() = default;
    virtual ~ChunkProvider() = default;
    ChunkProvider(const ChunkProvider&) = delete;
    ChunkProvider& operator=(const ChunkProvider&) = delete;

    // Clears chunk and fills it with up to chunk->limit lines (copied into
    // its arena); its first line number is the running count before it.
    // Returns the number of lines placed, 0 at the end.
    virtual int next(DastStatsChunk* chunk) = 0;
};

// A chunk provider over a line reader (for example an AceFileInput), with a
// throttled progress report of the running count.
class ReaderChunkProvider : public ChunkProvider {
  public:
    // The reader is borrowed; reporter may be null.
    explicit ReaderChunkProvider(AceReader* reader, AceReporter* reporter = nullptr)
        : reader_(reader), reporter_(reporter) {}
    int next(DastStatsChunk* chunk) override;

  private:
    std::mutex mutex_;       // serialises next
    AceReader* reader_;      // the lines
    AceReporter* reporter_;  // progress
    int64_t count_ = 0;      // lines handed out so far
    bool ended_ = false;     // the reader has ended
};

class DastBaseStats {
  public:
    // Selection masks of the builds.
    static constexpr int MASK_SORT_HEAD = 67;  // SORTED, NUMERIC, ADVANCED_FEATURES
    static constexpr int MASK_UNSORTED = 66;   // NUMERIC, ADVANCED_FEATURES
    static constexpr int MASK_PRESORT = 1;     // SORTED only
    // Memory limit of the value sets without the trace switch
    // "BOUNDED_SET_LIMIT" (v > 0 gives v GiB).
    static constexpr int64_t DEFAULT_SET_LIMIT = 4294967295LL;

    // The statistics of one field.
    struct Field {
        Field() = default;
        ~Field();
        Field(const Field&) = delete;
        Field& operator=(const Field&) = delete;

        // The distinct value parts with their record counts (the set itself,
        // or after the merge the union of the threads' sets); null for a field
        // without a value set.
        AceBSInterface* value_set() const { return valueSet; }

        // Adds the strings of an alias reader to the value set: each string of
        // a pair (the second before the first) that is not empty, not in the
        // value index and not added before in this call gets count 1; both
        // raise the largest number by their decimal values. Builds the value
        // index from the value set first when there is none; destroys it when
        // a string was added (it then no longer covers the set). Returns the
        // number of strings added; -1 when the reader cannot be rewound or
        // fails, or the index cannot be built. Nothing happens (0) without a
        // reader or without a value set.
        int add_aliases(TeraAliasReader* reader);
        // Builds the value index from the value set (replacing any): its
        // distinct values in byte order, the empty one at id 0. 0; -1 (with
        // a check report) when the index cannot be built. Nothing happens (0)
        // without a value set.
        int build_value_index();
        // Deletes the value set (its spill files too) once the field build
        // has taken what it needs. The statistics' valueSets list, which only
        // the collection uses, must not be used afterwards.
        void drop_value_set();

        int64_t largestNumber = 0;   // largest decimal value of a value part or alias string
        int64_t numValues = 0;       // value parts of all records
        int64_t numAliases = 0;      // part separators of all values
        int64_t numMultiValued = 0;  // records whose value has more than one part
        // Sort fields: whole value to the number of records holding it; moved
        // into valueDescriptors by create_sort_head.
        std::unique_ptr<AceBigTree<long long>> valueFrequencies;
        // After create_sort_head: whole value to its TeraSortDescriptor, or
        // null for a value that is not a descriptor.
        std::unique_ptr<AceBigTree<void*>> valueDescriptors;
        // ADVANCED fields: index of the value set's strings, made on demand.
        std::unique_ptr<TeraIndex> valueIndex;

        // The bounded sets of the field (one before the merge; after it the
        // threads' sets, then the main object's own) and their union.
        std::vector<std::unique_ptr<AceBoundedSet>> sets;
        std::unique_ptr<MultiBoundedSet> union_;
        AceBSInterface* valueSet = nullptr;  // sets[0] before the merge, union_ after it
    };

    // Statistics of a base's fields, selected by mask (above). fileNames names
    // the spill files (borrowed); fieldHierarchy (per field its hierarchy
    // depth, borrowed, may be null) weighs the sort descriptors. Throws
    // AceException "Error: No sort field specified!" when mask has bit 1 and
    // no field is a sort field, and AceException when a field with a value set
    // has a name that cannot be part of a file name or there are no file
    // names.
    DastBaseStats(const DastBaseStatsLayout& base, int mask, const char* fileNames, const int* fieldHierarchy,
                  AceReporter* reporter);
    // A thread copy of main: the same fields, an empty value-frequency tree
    // where main has one, a new value set (named after the thread, with the
    // memory limit divided by threadCount) where main has one; no hierarchy,
    // no reporter, record count 0.
    DastBaseStats(const DastBaseStats& main, const char* threadName, int threadCount);
    ~DastBaseStats();
    DastBaseStats(const DastBaseStats&) = delete;
    DastBaseStats& operator=(const DastBaseStats&) = delete;

    // Collects the statistics of every line the provider gives, on the
    // build's worker threads, and merges them. Returns the record count.
    // Throws AceException "Wrong number of fields in line %zu" (see above) or
    // what a worker met (std::bad_alloc); the statistics are then incomplete.
    int64_t collect_word_stat(ChunkProvider* provider);

    // Adds the counts of the copies into this object: record counts, value,
    // alias and multi-valued counts, largest numbers, value frequencies (the
    // copies' trees are emptied page by page), and makes every field's value
    // set the union of the copies' sets and its own (taken from the copies).
    // Returns the record count.
    int64_t merge(DastBaseStats* const* copies, int n);

    // The identity of a line's presort key: among the sort fields with a
    // non-empty value, the value whose frequency is highest while staying
    // below a third of the record count; -1 when no value qualifies with a
    // frequency above 1, or the base has no fields.
    int64_t presort_key(const char* line) const;

    // Counts one line (one value per field) as the chunk loop does; the line
    // is changed in place. Throws AceException "Wrong number of fields in
    // line %zu" with lineNumber for another number of values.
    void count_line(char* line, int64_t lineNumber);

    // ---- Sort head (dast_sort_head.h) ----
    TeraSort* create_sort_head(int sortLevel);
    int build_sort_records(AceInput* file, TeraSort* head, int recordCount, AceReporter* reporter);
    TeraSort* sort(AceInput* file, int sortLevel);

    // Spill-file name of a field's value set: fileNames "." fieldName
    // ".aliases", with "." threadName for a thread copy (null: none). Throws
    // AceException for names that cannot be path components.
    static std::string spill_name(const char* fileNames, const char* fieldName, const char* threadName);

    AceAttach arena;                        // thread names
    int64_t numRecords = 0;                 // records counted so far
    int numFields = 0;                      // fields of the base
    std::vector<int> fieldTypes;            // type word of each field
    std::unique_ptr<Field[]> fields;        // one per field
    std::vector<const char*> fieldNames;    // the field names (the strings borrowed)
    const char* fileNames;                  // names the spill files (borrowed)
    const int* fieldHierarchy;              // per field its hierarchy depth, or null (borrowed)
    std::vector<AceBoundedSet*> valueSets;  // every value set of this object, for the memory check
    int64_t memoryLimit;                    // of the value sets of this object together
    AceReporter* reporter;                  // messages and progress; null in thread copies

  private:
    struct Collection;
    // Counts the chunks of provider until it ends or another thread failed.
    void chunk_loop(ChunkProvider* provider, Collection* collection);
    // Flushes the largest value set when all of them together reach the limit.
    void check_memory();
    // Counts the record of numFields values. With pending (one list per
    // field) the value parts are appended there instead of added to the
    // value sets.
    void count_record(char** values, std::vector<const char*>* pending);
    // Splits line into values (numFields + 1 places) and counts it; throws
    // for another number of values.
    void count_split(char* line, int64_t lineNumber, char** values, std::vector<const char*>* pending);
    // Adds the pending value parts of every field to its value set, each
    // distinct part once with its count, and empties the lists.
    void add_pending(std::vector<const char*>* pending);
    // Part of create_sort_head: the frequencies of every value of every sort field.
    std::vector<long long> fill_freq_single() const;
};

// Per row or per entry the head of its list (null for an empty list).
// Its cells are made null in parts on the build threads, each part's pages
// first touched on its own thread (dast_null_lists in dast_field_build.cpp).
using DastListArray = std::vector<AceBulk::List*, AceUnwrittenAlloc<AceBulk::List*>>;

// The entering state of all fields of a build. The per-field record is
// filled and used by the field build (dast_field_build.h); here it is only
// held and released.
class DastBaseEntryStats {
  public:
    // The state of one field while its records are entered. Every list lives
    // in the pool; a list whose single value is 0 is a marked list: no rows
    // are added to it and its entry stays out of record lookups.
    struct Field {
        // Both in dast_field_build.cpp, where the member types are complete.
        Field();
        virtual ~Field();
        Field(const Field&) = delete;
        Field& operator=(const Field&) = delete;

        AceAttach arena;                                       // scratch; the alias strings of a BASIC field
        std::unique_ptr<AceBulk> pool;                         // every list below
        DastListArray entryRows;                               // per entry id its rows (WRITE_ACCESS_LIST)
        std::unique_ptr<BMap<AceBulk::List*>> aliasPairs;      // entry to (alias entry, weight) pairs
        bool hasAliasArrays = false;                           // BASIC: the statistics counted alias strings
        std::vector<const char*> aliasStrings;                 // BASIC: the alias parts in entering order
        std::vector<uint32_t> aliasRows;                       // BASIC: the row of each alias part
        DastListArray rowEntries;                              // ADVANCED: per row its entries
        std::unique_ptr<DastIntervalArray> intervalArray;      // OPTIMIZED: the row boundaries
        std::unique_ptr<DastAliasGenerator> aliasGenerator;    // made from the field's description
        std::unique_ptr<AliasSet> aliasSet;                    // the generated aliases
        std::vector<AceBulk::List*> artificialLists;           // per value entry its artificial alias entries
        std::unique_ptr<BMap<AceBulk::List*>> generatedPairs;  // alias entry to (artificial entry, penalty)
    };

    explicit DastBaseEntryStats(int numFields);
    ~DastBaseEntryStats() = default;
    DastBaseEntryStats(const DastBaseEntryStats&) = delete;
    DastBaseEntryStats& operator=(const DastBaseEntryStats&) = delete;

    // The state of field i (null out of range or after release_field).
    Field* field(int i) const;
    // Takes the state of field i (replacing an earlier one).
    void set_field(int i, std::unique_ptr<Field> state);
    // Destroys the state of field i (after the field has been finished).
    void release_field(int i);

    int numFields;                              // fields of the base
    std::vector<std::unique_ptr<Field>> state;  // one per field
};

// Writes one field's access text list during a build.
class FieldWriter {
  public:
    FieldWriter() = default;
    // Closes an open list.
    ~FieldWriter();
    FieldWriter(const FieldWriter&) = delete;
    FieldWriter& operator=(const FieldWriter&) = delete;

    // Keeps the type word and sets the previous value to "|"; when the type
    // has WRITE_ACCESS_LIST opens the list path for writing. 0; -1 when the
    // list cannot be opened (with a check report).
    int open(int fieldType, const char* path);
    // 1 when value differs from the previous record's value (which it then
    // becomes), 0 when it is the same.
    int value_changed(const char* value);
    // Writes "%08x\t%s\n" when a list is open and string is not empty: 1,
    // else 0.
    int write(const char* string, unsigned info);
    // Frees the previous value and closes the list. 1 when the list was open
    // and nothing had been written to it, else 0; -1 when closing failed (the
    // list may be incomplete; with a check report).
    int close();

    int fieldType = 0;       // type word of the field
    FILE* stream = nullptr;  // the open access text list, or null
    std::string previous;    // the previous record's value
    int64_t written = 0;     // lines written to the open list
};
