// The base build: TAB-separated records become a DastBase.
//
// One record per line, its values separated by TAB in the column order of the
// base's fields. The build runs in phases (DastBase::make, make_sorted; the
// operations are members of DastBase, built in dast_base_build.cpp):
//   "Building Statistics"        DastBaseStats over every line (build_stats),
//                                then every field's begin_make (compile_stats,
//                                on worker threads where the field's alias
//                                generator allows it) and its global aliases
//   "Building Sort Head"         only when some field is OPTIMIZED and the sort
//   "Loading source file again"  mode is "FULL" or "PARTIAL": the records in
//                                sort-head order from a copy of the source held
//                                in memory (or a mapping)
//   "Entering Records"           every value to its field (enter_records), on
//                                the calling thread or in chunks of 10000 lines
//                                over worker threads, column by column
//   "Finish Base"                abstraction levels, frequent aliases, the
//                                fields' entries and terminate (make_fields)
// Every field with WRITE_ACCESS_LIST gets its access text list
// "<accessDir>/<field>.tera" of "%08x\t%s\n" lines.
//
// Every line must hold exactly one value per field, whatever the number of
// threads: the statistics pass refuses any other line and the build fails.
// Worker threads are joined on every path; the first exception a worker
// raises stops the others and is rethrown on the caller; a worker that cannot
// be started leaves its share to the others (the calling thread when none
// starts).
//
// The two preparation tools: DastBase::sort writes the records in sort-head
// order into a copy; DastBase::split distributes them over several files by
// presort key ("<stem>.000.split", ...).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "ace/core/mem.h"
#include "dast/base/dast_base_stats.h"
#include "dast/base/dast_sort_head.h"

class AceFile;
class AceReporter;
class DastBase;
class DastBaseField;

// A source of record lines.
class RecordIterator {
  public:
    RecordIterator() = default;
    virtual ~RecordIterator() = default;
    RecordIterator(const RecordIterator&) = delete;
    RecordIterator& operator=(const RecordIterator&) = delete;

    // The next record line (without its line end) allocated in arena; null at
    // the end.
    virtual char* next(AceAttach* arena) = 0;
    // Back to the first record. 1; -1 on failure.
    virtual int rewind() = 0;
    // An estimate of the input's size for progress.
    virtual int64_t size() = 0;
    // The number of lines it hands out from its first one when it knows it
    // (its size counts records); -1 when it does not (its size counts kB).
    virtual int64_t num_lines() { return -1; }
    // The length of the line next handed out last, when it knows it (the
    // reader of the threaded entering copies each line); -1 when it does not.
    virtual int64_t last_length() const { return -1; }
};

// The lines of several files one after the other.
class MultiFileRecordIterator : public RecordIterator {
  public:
    // Opens every file for reading (a file that cannot be opened gets a check
    // report; opened() is then false).
    MultiFileRecordIterator(const char* const* names, int n, AceReporter* rep);
    ~MultiFileRecordIterator() override;

    // Whether every file could be opened.
    bool opened() const { return opened_; }
    char* next(AceAttach* arena) override;
    int rewind() override;
    // The sum over the files of the file size / 1000.
    int64_t size() override { return size_; }
    int64_t last_length() const override { return lastLength_; }

    std::vector<std::unique_ptr<AceFile>> sortFiles;  // one per input file
    int numFiles = 0;
    int current = 0;  // index of the file being read

  private:
    int64_t size_ = 0;
    int64_t lastLength_ = -1;  // of the line next handed out last
    bool opened_ = true;
};

// The lines of an open source file in the order of a sorted sort head (each
// node's value is the offset of its line).
class SortHeadIterator : public RecordIterator {
  public:
    // file and head are borrowed.
    SortHeadIterator(AceFile* file, SortHead* head) : file_(file), head_(head), node_(head->top()) {}
    char* next(AceAttach* arena) override;
    int rewind() override {
        node_ = head_->top();
        return 1;
    }
    // The sort head's record count.
    int64_t size() override;
    int64_t num_lines() override { return size(); }

  private:
    AceFile* file_;       // the source (a buffer or a mapping)
    SortHead* head_;      // the sorted records
    TeraSortNode* node_;  // the node handed out last (the head entry at first)
};

// The layout the statistics read from a base: its fields' names and type
// words.
DastBaseStatsLayout dast_stats_layout(const DastBase* base);
// Opens one writer per field not in ignore on its access text list. 0; -1
// with a check report.
int dast_open_writers(DastBase* base, FieldWriter* writers, uint64_t ignore);
// Reads filename into a buffer of its size + 9 bytes (a NUL behind the last
// byte, held by *buffer) and makes file a reader of it. 0; -1 (the caller may
// then map the file instead).
int dast_lock_source(const char* filename, AceFile* file, std::unique_ptr<char[]>* buffer, AceReporter* rep);
// Shares of threads build threads for parts that run at once, in proportion
// to their weights (largest remainders first, ties to the lower index), at
// least 1 each and together at most threads where there are no more parts
// than threads (a part of weight 0 or less takes no part: share 1). Without
// a weighted part every share is threads.
std::vector<int> dast_thread_shares(const std::vector<int64_t>& weights, int threads);

// Statistics chunks read from one file, with throttled progress of the file
// position. Both providers report after their lock is let go, so that the
// threads counting go on while a reporter waits.
class FileChunkProvider : public ChunkProvider {
  public:
    FileChunkProvider(AceReporter* rep);
    ~FileChunkProvider() override;
    // Opens path for reading (with the reporter). 0; -2 with a check report.
    int open(const char* path);
    int next(DastStatsChunk* chunk) override;

  private:
    std::mutex mutex_;
    std::unique_ptr<AceFile> file_;
    AceReporter* rep_;
    int64_t count_ = 0;  // lines handed out
    bool ended_ = false;
};

// Statistics chunks from a record iterator; after every chunk the reporter
// gets the running count as absolute progress. A chunk whose limit is below
// the full chunk (several threads count) is filled to the full chunk while
// the input left holds more than a full chunk for every thread counting
// (the chunk's threads): the value sets then take long sorted runs of keys,
// and only the end of the input is cut into the smaller chunks that let the
// threads end together. The lines left are the iterator's lines less those
// handed out when it knows its lines, else estimated from its size in kB
// and the bytes per line so far.
class IterChunkProvider : public ChunkProvider {
  public:
    IterChunkProvider(RecordIterator* iter, AceReporter* rep) : iter_(iter), rep_(rep) {}
    int next(DastStatsChunk* chunk) override;

  private:
    // The lines the next chunk of the given limit takes when threads count.
    int lines_for(int limit, int threads) const;

    std::mutex mutex_;
    RecordIterator* iter_;
    AceReporter* rep_;
    int64_t count_ = 0;
    int64_t bytes_ = 0;  // of the lines handed out, their ends included
    bool ended_ = false;
};

// The hand-over between the thread that reads records and the workers that
// enter them. A ring of chunks of up to 10000 lines exists (two per worker,
// at least two); while the workers enter some, the reader fills the next
// free one; it only reads the lines, which the first worker that takes a
// column of the chunk splits into the chunk's columns (the reader's time
// bounds the entering on several threads). Every chunk filled gets the next
// number in input order. A worker
// takes one field's column of a chunk at a time; a field's column of a chunk
// is only taken once its columns of every earlier chunk are entered, so
// every field gets its records in record-id order and is used by one thread
// at a time, while the fields need not keep step with each other. The
// values of a column whose entries DastFieldBuild::resolve can find are first
// looked up on several threads (the worker and the helper threads left over
// by the workers, each a slice of the column), then entered in order by the
// worker.
class EnterChunkProvider {
  public:
    static constexpr int CAPACITY = 10000;
    // Values of a column per slice of its look-ups on the helpers.
    static constexpr int RESOLVE_SLICE = 1000;

    // Records of iter, fields of fieldMask (of numFields).
    EnterChunkProvider(RecordIterator* iter, int numFields, uint64_t fieldMask);
    ~EnterChunkProvider();
    EnterChunkProvider(const EnterChunkProvider&) = delete;
    EnterChunkProvider& operator=(const EnterChunkProvider&) = delete;

    // Enters every record into fields with up to min(numFields, (threads + 1)
    // / 2) workers (at least one) and the rest of threads as helpers of the
    // look-ups. One past the last record id
    // entered; -1 when a line has another number of values than fields (with the warning of the one-thread
    // entering) or a field refused a value. Rethrows the first exception of a worker after all are joined.
    int enter_records(DastBaseField** fields, DastBaseEntryStats* entry_stats, FieldWriter* writers,
                      int threads, AceReporter* rep);

    struct Chunk;
    class Helpers;

  private:
    // Reads up to CAPACITY lines into chunk; false when the input has ended
    // (chunk may still hold lines).
    bool fill(Chunk* chunk, AceReporter* rep);
    // Splits the chunk's lines into its columns, once: the first worker that
    // takes one of its columns splits them while the reader reads on, the
    // others wait for it. False (reported) when a line has another number
    // of values than fields; none of the chunk's records is then entered.
    bool split(Chunk* chunk);
    // Takes a column under the lock: the chunk and the field, or false when
    // the workers are to stop.
    bool take(Chunk** chunk, int* field, std::unique_lock<std::mutex>& lock);
    // The workers' loop.
    void work(DastBaseField** fields, DastBaseEntryStats* entry_stats, FieldWriter* writers);
    // Marks the column entered and hands out what became free.
    void done(Chunk* chunk, int field);
    // The state becomes 2 when the input has ended and no chunk is busy.
    void check_finished();
    // Stops everything after a failure.
    void abort();

    int state_ = 0;             // 0 reading, 1 input exhausted, 2 finished
    int64_t nextRecordId_ = 1;  // record id of the next line read
    int numFields_;
    int64_t filled_ = 0;           // chunks filled so far (the next chunk's number)
    std::vector<int64_t> nextOf_;  // per field the number of the chunk whose column it takes next
    RecordIterator* iter_;
    uint64_t fieldMask_;
    std::mutex mutex_;                  // the chunk pointers, busy flags and masks
    std::condition_variable readerCv_;  // the reader waits for a free chunk
    std::condition_variable workerCv_;  // idle workers wait for a column
    bool failed_ = false;               // a line or a field failed
    std::vector<std::unique_ptr<Chunk>> chunks_;  // the ring
    Helpers* helpers_ = nullptr;        // the look-up helpers of enter_records, or null
};
