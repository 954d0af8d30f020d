// The multi-table build: one base joined from a master table, a relation
// table and an optional slave table (DastBase::make_multi_table and its
// phases, dast_multi_table.cpp).
//
// Field layout (M master fields, R relation columns):
//   0 .. M - 1          the master fields; field M - 1 is the master ID
//   M - 1 .. M + R - 2  the relation columns; column 0 is the master ID
//                       (field M - 1), the last is the slave ID
//   M + R - 2 ..        the slave columns; column 0 is the slave ID (the
//                       last relation field), the others the fields after it
// Every record of the base is one relation line. The relation lines are
// grouped by master ID in the order of the master ID field's access list
// (which must list the master records' IDs in record order, each once), and
// within a master ordered by the relation's OPTIMIZED column (byte order,
// equal values in file order). Relation lines whose master ID the master
// table lacks are left out; a master without relation lines, or a relation
// record whose slave ID no slave line holds, fails the build.
//
// Each phase works on a window of the base's fields (DastFieldWindow): the
// master window (0, M), the relation window (M - 1, R), the slave window
// (M + R - 2, total - (M + R - 2)). The master fields reach the relation
// records through one interval map (row e: the relation records of master
// record e), shared by the base as masterInterval.
//
// The trace switch "MUTLI_TABLE_DEBUG_TABLES" writes the master table as read
// from its file and the relation and slave lines in record order into "tables.master.debug.txt",
// "tables.relation.debug.txt" and "tables.slave.debug.txt" of the cache directory (else the access
// directory), each created anew for the owner only; an existing file is
// never overwritten. "MULTI_TABLE_SINGLE_THREAD_RELATION" and
// "MULTI_TABLE_SINGLE_THREAD_SLAVE" build those phases with one worker
// thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ace/io/file.h"
#include "dast/build/dast_base_build.h"

class DastBase;
class DastBaseField;

// What the phases of one multi-table build share.
struct DastJoinConfig {
    std::string outfiles;        // the output file names (the caller's, else the base's)
    std::string master_access;   // the master ID field's access text list
    std::string relation_file;   // the relation file
    std::string slave_file;      // the slave file; empty without a slave table
    std::string master_id_name;  // the master ID field's name
    std::string slave_id_name;   // the slave ID field's name
    DastBaseField* master_id_field = nullptr;
    DastBaseField* slave_id_field = nullptr;
    int relation_master_column = 0;  // the relation column holding the master ID
    int slave_id_column = 0;         // the slave column holding the slave ID
    int num_master = 0;              // M
    int num_relation = 0;            // R
    int slave_offset = 0;            // the field index of the slave ID
    int num_master_records = 0;      // records of the master table
};

// Shows a base only the fields first .. first + n - 1 (fieldComp,
// fieldAbstraction and fieldHierarchy shifted, numFields n) until set again
// or destroyed; the destructor shows every field again.
class DastFieldWindow {
  public:
    explicit DastFieldWindow(DastBase* base);
    ~DastFieldWindow();
    DastFieldWindow(const DastFieldWindow&) = delete;
    DastFieldWindow& operator=(const DastFieldWindow&) = delete;
    void set(int first, int n);

  private:
    DastBase* base_;
    DastBaseField** fields_;
    int* abstraction_;
    int* hierarchy_;
    int total_;
};

// The relation lines of one master ID: their file offsets, in file order
// until reordered.
struct SortBucket {
    std::vector<int64_t> offsets;
    bool linked = false;  // chained behind the buckets before it

    int count() const { return static_cast<int>(offsets.size()); }
    // Orders the lines (read from file) by their value in column, byte order,
    // equal values in file order; a line without that column counts as "".
    // The number of lines.
    int reorder_records(AceFile* file, int column);

    // The lines of the chained buckets, bucket after bucket.
    class Iterator : public RecordIterator {
      public:
        char* next(AceAttach* arena) override;
        int rewind() override;
        // The number of records.
        int64_t size() override { return numRecords; }
        int64_t num_lines() override { return numRecords; }

        AceFile file;                            // the relation file, in memory or mapped
        std::unique_ptr<char[]> buffer;          // its bytes when in memory
        std::map<std::string, SortBucket> byId;  // the buckets by master ID
        std::vector<const SortBucket*> chain;    // the buckets in record order
        int64_t numRecords = 0;

      private:
        size_t bucket_ = 0;  // the bucket being read
        size_t line_ = 0;    // the next line of that bucket
    };
};

// The offset of the slave line of every relation record.
class SlaveTableCollector {
  public:
    // The slave lines in relation-record order, 1 .. number of slots - 1.
    class SlaveTableIterator : public RecordIterator {
      public:
        // The next record's slave line; null at the end, and (with the
        // warning "Error while integrating slave table.\nNo file offset into
        // slave input file found for record %i." through the default
        // reporter) at a record without one.
        char* next(AceAttach* arena) override;
        int rewind() override {
            record_ = 1;
            return 1;
        }
        // The number of slots (one past the last record).
        int64_t size() override { return static_cast<int64_t>(offsets.size()); }
        // The records (slot 0 holds none).
        int64_t num_lines() override {
            return offsets.empty() ? 0 : static_cast<int64_t>(offsets.size()) - 1;
        }

        AceFile file;                    // the slave file, in memory or mapped
        std::unique_ptr<char[]> buffer;  // its bytes when in memory
        std::vector<int64_t> offsets;    // per record id; -1 where none is known

      private:
        size_t record_ = 1;
    };

    // Reads the slave file of join: every record whose slave ID field holds
    // a line's slave ID gets that line (a later line with the same ID wins).
    // A new iterator over num_records slots (the caller owns it); null when
    // the file cannot be read, or (naming it) when a record gets no line.
    static SlaveTableIterator* collect(DastJoinConfig* join, int num_records, AceReporter* rep);
};
