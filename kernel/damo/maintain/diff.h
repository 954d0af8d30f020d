// DamoDiff: difference files applied to the data files of a base.
//
// A difference file lists new or changed records and deletions, each
// identified by the values of the id fields. A line of num_fields + 1 TAB-
// separated fields whose first is "<del>" deletes the record of its key; a
// line of num_fields fields inserts a record, or deletes its key when every
// field that is not an id field is empty (implicit deletion). Other widths
// are warned of and skipped.
//
// The update copies every data file (input part) to its output part, dropping
// the records that a difference replaces or deletes, then spreads the new
// records cyclically over the output parts (the first to part 1 when there
// are several) in key order, and writes the keys of removed records into the
// delete file and those of explicit deletions into the explicit-delete file.
//
// Nothing is lost when an update fails or never runs: every output (the
// parts, the delete files) is written to a temporary file beside its target
// and renamed over it only when update succeeds; otherwise the targets stay
// byte for byte as they were. An output that is one of the inputs (same
// device and inode, symlinks followed) is refused.
//
// Failures that have a message throw AceException; results are 0 or a count,
// -1 for a refused request.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ace/container/bmap.h"
#include "ace/container/bulk.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/io/input.h"

class AceFile;
class DastBase;

// The key of a difference line or a data record: the id values in id-list
// order (copies) and their number.
struct DifKey {
    char** values;
    int count;
};

// The key order: a null key first, then the values pairwise, byte-wise; the
// first difference decides.
int dif_key_compare(const DifKey* a, const DifKey* b);

// One difference line: the fields (the line split at TAB), whether it
// deletes, a copy of the whole line, and its key (set by process_diff).
struct DiffStructure {
    char** fields;
    int num_fields;
    bool is_delete;
    char* line;
    DifKey* key;
};

// The output files of one update: each written to a temporary file beside
// its target, renamed over the target by commit, dropped by discard (or by
// the destructor when commit never ran).
class DamoOutputSet {
  public:
    DamoOutputSet();
    ~DamoOutputSet();
    DamoOutputSet(const DamoOutputSet&) = delete;
    DamoOutputSet& operator=(const DamoOutputSet&) = delete;

    // A new output for path; null when it cannot be created.
    AceFile* create(const char* path);
    // Renames every output over its target. Throws AceException when one
    // cannot be put in place (the rest are dropped).
    void commit();
    // Drops every output not yet committed.
    void discard();

  private:
    std::vector<std::unique_ptr<AceFile>> files_;
};

// Whether the two paths name one existing file (device and inode).
bool damo_same_file(const char* a, const char* b);

// The input and output parts of a DamoDiff, at most MAX_PARTS.
class FileIO {
  public:
    static constexpr int MAX_PARTS = 32;

    explicit FileIO(DamoOutputSet* outputs) : outputs_(outputs) {}
    ~FileIO();
    FileIO(const FileIO&) = delete;
    FileIO& operator=(const FileIO&) = delete;

    // Adds a part reading data_in and writing data_out. 0. Throws
    // AceException: "Maximum number of file parts exceeded in FileIO::insert"
    // beyond 32 parts; the reader's "File not found" for a missing data_in
    // (checked first: nothing is created then); "Output file is an input
    // file in FileIO::insert" when data_out is data_in or another part's file;
    // "Couldn't open output file in FileIO constructor" when data_out cannot
    // be created.
    int insert(const char* data_in, const char* data_out);

    int count() const { return static_cast<int>(parts_.size()); }
    AceFileInput* input(int i) const { return parts_[size_t(i)].input.get(); }
    AceFile* output(int i) const { return parts_[size_t(i)].output; }
    const char* input_name(int i) const { return parts_[size_t(i)].inName.c_str(); }
    const char* output_name(int i) const { return parts_[size_t(i)].outName.c_str(); }
    // Whether path is the file of some part (input or output) or claimed.
    bool holds(const char* path) const;
    // Claims path for another output of the update (a delete file).
    void claim(const char* path) { claimed_.emplace_back(path); }

  private:
    struct Part {
        std::unique_ptr<AceFileInput> input;
        AceFile* output;  // owned by the output set
        std::string inName, outName;
    };
    std::vector<Part> parts_;
    std::vector<std::string> claimed_;
    DamoOutputSet* outputs_;
};

class DamoDiff {
  public:
    // id_list: the id fields (count of them, each below num_fields, else
    // AceException "Id field out of range in DamoDiff"); num_fields: the
    // width of every record (at least 1); purge: write no delete keys;
    // implicit_delete: a new record replaces every record of its key.
    DamoDiff(const int* id_list, int count, int num_fields, int purge, int implicit_delete);
    virtual ~DamoDiff();
    DamoDiff(const DamoDiff&) = delete;
    DamoDiff& operator=(const DamoDiff&) = delete;

    // Stores one difference line: the base class makes its key and calls
    // store_entry.
    virtual void process_diff(DiffStructure* diff, AceReporter* reporter);

    // The parts (FileIO::insert).
    FileIO& file_io() { return files_; }
    // The delete file and the explicit-delete file: 0; 1 when one is already
    // set (nothing changes). Throws AceException "Couldn't open delete output
    // file in FileIO constructor" ("... explicit delete ...") when it cannot
    // be created or is one of the parts' files.
    int set_del_file(const char* file);
    int set_explicit_del_file(const char* file);
    // Reads a difference file. 0. Throws AceException "Diff name is null in
    // add_diff\n" for a null name, one after update, the reader's "File not found" for a
    // missing file.
    int add_diff(const char* diff, AceReporter* reporter);
    // Applies every difference and puts the outputs in place. 0; -1 (with a
    // warning) when the object was updated before. Throws AceException "No
    // input/output files configured in DamoDiff::update" without parts and
    // "Cannot write record to file in applying diffs" when writing fails;
    // the targets are then unchanged.
    int update(AceReporter* reporter);

    // The key of a line (positions counted from its second field when the
    // first is "<del>" and the line has num_fields + 1 fields), in the key
    // arena.
    DifKey* make_key(DiffStructure* diff);
    // Stores a line under its key: a deletion clears the key's entry to "";
    // an insertion replaces it (implicit_delete) or is appended after a line
    // feed.
    void store_entry(DiffStructure* diff);
    // The current entry text of key; null when the key has none.
    const std::string* entry_text(const DifKey* key) const;
    // The key's values joined by TAB.
    std::string key_line(const DifKey* key) const;

    // Configuration of the dimension and relation diffs (Parts of the
    // derived classes; -1 for an object of another class).
    int init_dimension_diff(const char* table_name, int num_relation_fields, const int* id_list, int count);
    int add_cascading_deletions(const char* cascading_file);
    int init_relation_diff(DastBase* main_base, int num_master, int num_relation, int master_join_idx,
                           int slave_join_idx);
    int set_debug_file(const char* file);
    int close_debug_file();

    int get_num_fields() const { return numFields; }
    int get_id_count() const { return static_cast<int>(idList.size()); }
    int get_id(int i) const { return idList[size_t(i)]; }
    // Field position i of a line (counted as make_key counts); null beyond.
    static const char* field_at(const DiffStructure* diff, int i);

  protected:
    // A delete file of the update (throws AceException condition when it
    // cannot be made or is one of the parts' files).
    AceFile* open_del_file(const char* file, const char* condition);
    // Lines written to the next part of the cyclic distribution.
    void write_cyclic(const char* text);
    // The remaining entries written after the copied data; their count.
    int write_remaining(AceReporter* reporter);
    int write_remaining_purged(AceReporter* reporter);
    // Whether field i is an id field.
    bool is_id(int i) const { return i >= 0 && i < numFields && idMask[size_t(i)]; }

    AceAttach arena;                   // names
    AceAttach keyArena;                // keys larger than a block
    AceBlockArena keyBlocks{1 << 20};  // the keys
    DamoOutputSet outputs_;
    FileIO files_{&outputs_};
    AceFile* delFile = nullptr;
    AceFile* explicitDelFile = nullptr;
    int currentPart = 0;
    int numFields;
    std::vector<bool> idMask;  // one flag per field
    std::vector<int> idList;
    int implicitDelete;
    int purge;
    // The entry text of every key read.
    BMapOf<std::string*, DifKey*> entries{[](DifKey* a, DifKey* b) { return dif_key_compare(a, b); }};
    bool updated = false;
};
