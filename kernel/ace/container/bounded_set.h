// Bounded sets: occurrence counts of string keys in bounded memory.
//
// An AceBoundedSet adds amounts to keys in a paged big tree; whenever the tree
// holds at least its memory limit, the tree is written to a sorted spill file
// "%s.%d.bset" (name, flush number) and cleared. A merging reader later walks
// the spill files and the live tree in key order (strcmp), summing the amounts
// of equal keys, so that every distinct key is seen once with its total. The
// empty key "" is always present (the tree's sentinel entry).
//
// Spill files hold one line "%llu\t%s\n" (amount, key) per key in ascending key
// order. Backslashes, CRs and LFs in a key are written as "\\", "\r" and "\n"
// and read back unescaped, so that every key survives a spill whole. Spill
// files are created exclusively with mode 0600 and never through a symbolic
// link; a leftover spill file of this user is replaced after a warning, any
// other file in the way makes the flush fail. The files are deleted with the set.
//
// A reader sees the spill files that exist when it is made and reads the live
// tree while it runs: the set must not change while a reader is in use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ace/container/big_tree.h"
#include "ace/container/huffman.h"
#include "ace/core/mem.h"
#include "ace/io/input.h"

class AceSetReader;

// The common interface of bounded sets.
class AceBSInterface {
  public:
    // Adds amount to key's total; a null key does nothing. 0; -1 when a needed
    // flush failed (the amount is kept in memory).
    virtual int add(const char* key, unsigned long long amount) = 0;
    // The upper count, and the memory figure through *memory (see the classes).
    virtual unsigned count(unsigned long long* memory) = 0;
    // Entries of the live trees plus the entries written by all flushes (a key
    // flushed several times counts several times).
    virtual unsigned upper_count() = 0;
    // The number of keys a merging reader yields ("" included).
    virtual unsigned distinct_count() = 0;
    // A new merging reader over all spill files and the live trees (the caller
    // deletes it).
    virtual AceSetReader* create_reader() = 0;
    // Writes the live tree to the next spill file. 0 (also when there was
    // nothing to write); -1 when the file cannot be written (the tree is kept).
    virtual int flush() = 0;
    // Bytes held by the live tree(s).
    virtual unsigned long long memory() = 0;
    // Sum of the memory figures of the trees at their flushes.
    virtual unsigned long long get_total() = 0;
    virtual ~AceBSInterface() = default;
};

class AceBoundedSet : public AceBSInterface {
  public:
    // The smallest memory limit; lower limits are raised to it.
    static constexpr long long MIN_MEMORY_LIMIT = 1048576;

    // An empty set whose spill files start with name (a copy is kept).
    AceBoundedSet(const char* name, long long memoryLimit);
    // Deletes the spill files 0 .. numFlushes - 1 (failures ignored).
    ~AceBoundedSet() override;
    AceBoundedSet(const AceBoundedSet&) = delete;
    AceBoundedSet& operator=(const AceBoundedSet&) = delete;

    int add(const char* key, unsigned long long amount) override;
    // The upper count; *memory = flushedMemory + the tree's memory.
    unsigned count(unsigned long long* memory) override;
    unsigned upper_count() override;
    unsigned distinct_count() override;
    AceSetReader* create_reader() override;
    int flush() override;
    unsigned long long memory() override { return static_cast<unsigned long long>(tree.memory); }
    unsigned long long get_total() override { return flushedMemory; }

    // The path of spill file n.
    std::string spill_path(int n) const;

    AceAttach arena;                      // holds the copy of the name
    AceBigTree<unsigned long long> tree;  // the live amounts (strcmp order)
    const char* name;                     // prefix of the spill files
    long long memoryLimit;                // flush threshold on the tree's memory figure
    int numFlushes;                       // spill files written so far
    unsigned long long flushedMemory;     // sum of the tree's memory figures at each flush
    int flushedEntries;                   // sum of the entries written by all flushes

  private:
    // Opens spill file path for writing; null (with a message) when it cannot.
    FILE* open_spill(const std::string& path);
};

// Several bounded sets read as one. The members are not owned.
class MultiBoundedSet : public AceBSInterface {
  public:
    MultiBoundedSet(int numSets, AceBoundedSet* const* sets);
    MultiBoundedSet(const MultiBoundedSet&) = delete;
    MultiBoundedSet& operator=(const MultiBoundedSet&) = delete;

    // Goes to the first member (0 when there is none).
    int add(const char* key, unsigned long long amount) override;
    // The members' upper counts; adds their get_total to *memory.
    unsigned count(unsigned long long* memory) override;
    unsigned upper_count() override;
    unsigned distinct_count() override;
    AceSetReader* create_reader() override;
    // Flushes every member; -1 when one failed.
    int flush() override;
    unsigned long long memory() override;
    unsigned long long get_total() override;

    int numSets;                       // number of members
    std::vector<AceBoundedSet*> sets;  // the members
};

// A merging reader: every key of its sources once, in strcmp order, with the
// sum of its amounts.
class AceSetReader : public AceReader {
  public:
    AceSetReader();
    ~AceSetReader() override;
    AceSetReader(const AceSetReader&) = delete;
    AceSetReader& operator=(const AceSetReader&) = delete;

    // The next key and its total: 1, or 0 at the end. The key stays valid until
    // the next call.
    int next(const char** keyOut, unsigned long long* amountOut);
    // The same through the line-reader slot: the key in *lineOut, the total in
    // *lineNumberOut. 1, or 0 at the end.
    int64_t read_line(char** lineOut, int64_t* lineNumberOut) override;

    // Adds a spill file (read with a 10,240-byte buffer) as source number
    // number; a file that cannot be read yields nothing.
    void add_file(const char* path, int number);
    // Adds a live tree as source number -1.
    void add_tree(AceBigTree<unsigned long long>* tree);

    // Bytes of the line buffer of each spill-file source.
    static constexpr int64_t SPILL_BUFFER = 10240;

    struct Source;

  private:
    void push(Source* source);

    std::vector<std::unique_ptr<Source>> sources_;  // every source
    DynHeap heap_;                                  // the sources by current key
    std::string key_;                               // the key last returned
};

// Reads one set: its spill files name.0.bset .. and its live tree (when given).
class BoundedSetReader : public AceSetReader {
  public:
    BoundedSetReader(const char* name, int numFiles, AceBigTree<unsigned long long>* tree);
};

// Reads several sets: every spill file and live tree of every member.
class MultiBoundedSetReader : public AceSetReader {
  public:
    MultiBoundedSetReader(int numSets, AceBoundedSet* const* sets);
};

// Spill-line coding of keys (exposed for tests and tools): backslash, CR and
// LF become "\\", "\r" and "\n"; unescaping undoes it (other escapes stay).
void ace_bset_escape(const char* key, std::string* out);
void ace_bset_unescape(const char* text, std::string* out);
