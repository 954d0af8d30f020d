// DamoTableCompleter: master, relation and slave tables completed for a
// base build.
//
// The completer reads three TAB-separated tables (a master table, a relation
// table whose records link a master id to a slave id, and an optional slave
// table) and writes a completed copy of each beside it (the input path with
// ".comp" appended): every relation goes out with the master and slave it
// refers to, a missing partner is generated as an artificial record holding
// only its key, and masters or slaves that no relation names are dropped or
// kept by the join type (inner, left_outer, right_outer, full_outer); kept
// ones get a placeholder relation to the unknown id, and a placeholder
// master or slave holding the unknown id is written when needed.
//
// With a main base (the base built earlier from completed tables: master
// fields 0 .. numMaster - 1, relation field k at numMaster - 1 + k, slave
// field j at numMaster + numRelation - 2 + j) the completer works
// incrementally: unchanged dimension records are left out, the relations
// touched by changes or deletions are taken from the main base and written
// again, and the main-base records they replace are collected for a
// deletion set (dump_delset).
//
// The ".comp" outputs are written beside their targets and put in place
// only when run succeeds; a run that fails leaves them as they were.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ace/container/big_tree.h"
#include "ace/container/bmap.h"
#include "ace/container/bulk.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"

class AceFile;
class DamoInput;
class DastBase;

// One record of a table, stored densely or, with many empty values,
// sparsely (the non-empty values and a slot per field).
struct TableEntry {
    const char* source;    // the input (or deletion file) it came from
    int64_t line;          // its line number there
    char** values;         // dense: one per field; sparse: "" and the non-empty values
    unsigned char* index;  // sparse: slot of field i (0 for empty); null when dense
    int width;             // number of fields
    unsigned char referenced;

    // Value i ("" for an empty field).
    const char* value(int i) const { return index ? values[index[i]] : (values[i] ? values[i] : ""); }
    // A new entry of w values (null counts as empty) in arena, or in
    // overflow when larger than the arena's chunk. Of e empty values, the
    // entry is dense when e < 2 or e < w / 8 - 1, or when more than 255
    // values are not empty.
    static TableEntry* make(AceBlockArena* arena, AceAttach* overflow, const char* source, int64_t line,
                            const char* const* values, int w);
    // The first n values joined by TAB.
    std::string to_line(int n) const;
};

// The key of a relation: its values at the relation id positions.
struct RelationKey {
    const char** values;
    int count;
};

// A null key first, then fewer values first, then pairwise byte-wise (a
// null value before any text).
int relation_key_compare(const RelationKey* a, const RelationKey* b);

class DamoTableCompleter {
  public:
    // The files and layout of the three tables (slave_input null or empty:
    // no slave table, both slave indexes -1), the join type (case-
    // insensitive; null or unknown: inner), the relation id fields (count 0:
    // the master id field, with the slave id field after it when there is a
    // slave table), the unknown id (null or empty: "<unknown>") and whether
    // the relation table is collected in a tree before it is processed.
    // Missing input files are warned of through the default reporter.
    // Indexes outside their widths make run and delete_entries refuse (-1).
    DamoTableCompleter(const char* master_input, const char* relation_input, const char* slave_input,
                       int master_master_idx, int master_relation_idx, int slave_relation_idx,
                       int slave_slave_idx, int num_master, int num_relation, int num_slave,
                       const char* join_type, const int* relation_ids, int relation_ids_count,
                       const char* unknown_id, int consolidate_relation);
    ~DamoTableCompleter();
    DamoTableCompleter(const DamoTableCompleter&) = delete;
    DamoTableCompleter& operator=(const DamoTableCompleter&) = delete;

    // Sets the main base and takes a reference on it (the previous one is
    // released). 0.
    int set_main_base(DastBase* main_base);
    // The completion. 0; -1 with a warning when the master or the relation
    // input is missing, the
    // configuration is refused, or an output cannot be created (no output
    // is then changed).
    int run(AceReporter* reporter);
    // Applies the master, slave and relation deletion files (each may be
    // null) against the main base and queues the relations they touch;
    // called before run. 0; -1 without a main base ("Cannot delete entries:
    // No main base specified") or with a refused configuration. A missing
    // relation deletion file throws the reader's AceException "File not
    // found".
    int delete_entries(const char* master_del_file, const char* relation_del_file, const char* slave_del_file,
                       AceReporter* reporter);
    // Writes the union of the four deletion sets as a deletion-set file
    // (dare_write_delset): the number of ids; -1 without a main base or when
    // the file cannot be written.
    int dump_delset(const char* filename, AceReporter* reporter);

    // The join types.
    enum Join { INNER = 0, LEFT_OUTER = 1, RIGHT_OUTER = 2, FULL_OUTER = 3 };
    int get_join_type() const { return joinType; }
    const std::set<uint32_t>& master_del_set() const { return masterDelSet; }
    const std::set<uint32_t>& slave_del_set() const { return slaveDelSet; }
    const std::set<uint32_t>& relation_del_set() const { return relationDelSet; }
    const std::set<uint32_t>& rewritten_set() const { return rewrittenSet; }

  private:
    using Table = AceBigTree<TableEntry*>;
    using DeletedKeys = std::map<std::string, int64_t>;  // key -> line in its deletion file

    // Reads a dimension table: the number of records with a valid key.
    int read_dimension_table(DamoInput* input, Table* table, int key_field, int offset, int width,
                             const std::set<uint32_t>& deleted, AceReporter* reporter);
    // Reads the relation records: those of the unknown id are left out
    // silently, those of a wrong width or with an invalid key are problems
    // (warned under the rule of shift: 0 for rule A, 1 for rule B); take
    // gets every other one as a view of its fields. Their number.
    int for_each_relation_record(AceReporter* reporter, int* problems, int shift,
                                 const std::function<void(const TableEntry*)>& take);
    // Tree mode: the relation table into the relation tree; the number
    // stored.
    int read_relation_table(AceReporter* reporter);
    // Full build mode: every relation record processed as read; the number
    // processed.
    int stream_relation_table(AceFile* out, AceReporter* reporter);
    // Queues every main-base relation holding key in field key_field +
    // offset; their record ids join rewrittenSet.
    void requeue_relations(const char* source, int64_t line, int key_field, int offset, const char* key,
                           AceReporter* reporter);
    // The partner of a relation in table, else from the main base (without
    // the deleted records), else an artificial one holding only the key
    // (a problem, warned as a missing master or slave); stored in table.
    TableEntry* find_partner(Table* table, const char* key, int key_field, int offset, int width,
                             const std::set<uint32_t>& deleted, const TableEntry* relation, bool slave,
                             int* problems, AceReporter* reporter);
    // Writes one relation with its partners (artificial ones when missing).
    void process_relation(const TableEntry* entry, const char* master_key, const char* slave_key,
                          AceFile* out, int* problems, AceReporter* reporter);
    // Whether the relation's master (and slave) ids are valid keys; warns
    // of the first invalid one when warn is set.
    bool check_relation_keys(const TableEntry* entry, bool warn, AceReporter* reporter) const;
    // Stores a relation entry under its key (replacing an earlier one).
    void store_relation(TableEntry* entry);
    TableEntry* make_entry(const char* source, int64_t line, const char* const* values, int w);
    // A copy of text that lives as long as the completer.
    const char* keep(const char* text);

    // Deletions (completer_delete.cpp).
    int delete_from_dimension_table(DeletedKeys* keys, std::set<uint32_t>* deleted, int key_field, int offset,
                                    const char* file, AceReporter* reporter);
    int delete_from_relation_table(const char* file, AceReporter* reporter);
    void requeue_dimension_value(const char* file, int64_t line, int key_field, int offset, int width,
                                 const std::set<uint32_t>& deleted, Table* table, const char* value,
                                 AceReporter* reporter);
    // The refusal of run and delete_entries: whether the configuration is
    // usable (else warned of).
    bool usable(AceReporter* reporter) const;

    AceAttach arena;  // names and kept texts
    AceBlockArena blocks{100000};
    std::string masterInput, relationInput, slaveInput;
    std::string masterOutput, relationOutput, slaveOutput;
    bool hasSlave;
    int masterMasterIdx, masterRelationIdx, slaveRelationIdx, slaveSlaveIdx;
    int numMaster, numRelation, numSlave;
    int joinType = INNER;
    std::vector<int> relationIds;
    std::string unknownId;
    int consolidate;
    std::string configError;  // why the indexes are refused; empty when usable
    std::unique_ptr<DamoInput> masterIn, relationIn, slaveIn;
    Table masterTable, slaveTable;
    BMapOf<TableEntry*, RelationKey*> relationTree{
        [](RelationKey* a, RelationKey* b) { return relation_key_compare(a, b); }};
    DastBase* mainBase = nullptr;  // one reference while held
    std::set<uint32_t> masterDelSet, slaveDelSet, relationDelSet, rewrittenSet;
    DeletedKeys masterKeys, slaveKeys;  // deleted dimension keys
    int warnLimit = 5;
};
