// Dimension and relation diffs: deletions in a master or slave table that
// cascade to the relation records referring to the deleted id.
//
// A DamoDimensionDiff records, for every deletion it reads, a wildcard
// pattern of a relation record ("*" in the relation id slots, the deleted id
// in slot 0 for a master table or in the last slot for a slave table) and
// writes the patterns, newest first, as a cascading-deletions file. A
// DamoRelationDiff reads that file like any difference file and expands every
// wildcard deletion into deletions of concrete keys: the keys its own earlier
// lines inserted for the deleted id, and the relation records of the main
// base that hold it. An optional debug file lists what each expansion
// removed.
//
// Main-base layout: relation field k lies at base field num_master - 1 + k
// (relation field 0, the master id, is the master's last field).
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "damo/maintain/diff.h"

class AceFile;
class DastBase;

class DamoDimensionDiff : public DamoDiff {
  public:
    using DamoDiff::DamoDiff;

    void process_diff(DiffStructure* diff, AceReporter* reporter) override;

    // table_name "SLAVE" in any case makes a slave table. The relation id
    // list must lie below num_relation_fields. 0; -1 for refused arguments.
    int init(const char* table_name, int num_relation_fields, const int* id_list, int count);
    // Writes the patterns (newest first) and forgets them: the number of
    // lines; 0 without creating a file when there is none; -1 when the file
    // cannot be created.
    int write_cascading(const char* cascading_file);

  private:
    std::vector<int> relationIds;
    int isSlave = 0;
    int numRelationFields = -1;
    std::vector<std::vector<std::string>> patterns;  // newest last
};

// The keys a relation diff inserted, per master id and per slave id.
class WildcardDeletions {
  public:
    // The keys of one id: no two equal.
    class KeySet {
      public:
        void add(DifKey* key);
        void remove(const DifKey* key);
        const std::vector<DifKey*>& keys() const { return keys_; }

      private:
        std::vector<DifKey*> keys_;
    };

    WildcardDeletions(int master_position, int slave_position)
        : masterPosition(master_position), slavePosition(slave_position) {}

    // Takes the KeySet of value out of the map (empty when absent).
    static KeySet take(std::map<std::string, KeySet>* map, const char* value);

    int masterPosition, slavePosition;
    std::map<std::string, KeySet> masterMap, slaveMap;
};

class DamoRelationDiff : public DamoDiff {
  public:
    using DamoDiff::DamoDiff;
    ~DamoRelationDiff() override;

    void process_diff(DiffStructure* diff, AceReporter* reporter) override;

    // Positions: master = master_join_idx - num_master + 1, slave =
    // num_relation - 1 - slave_join_idx (none for a negative index). 0; -1
    // when a position lies outside the relation record, num_relation is not
    // the record width, or the object was initialised before.
    int init(DastBase* main_base, int num_master, int num_relation, int master_join_idx, int slave_join_idx);
    // Keeps the debug file name (an open debug file is closed first). The
    // debug file is one of the update's outputs: put in place when the
    // update succeeds.
    int set_debug(const char* file);
    // Ends the debug file; the next debug output starts it anew.
    int close_debug();

  private:
    // Opens the debug file when needed: whether it is open (the warning
    // "Trying to write debug info ..." without a name).
    bool open_debug(AceReporter* reporter);
    // The base records of the value in relation field position, with their
    // relation values, into the record map (and the debug file).
    void collect_base_records(int position, const char* value, AceReporter* reporter);

    std::unique_ptr<WildcardDeletions> wildcards;
    int numMaster = -1, numRelation = -1;
    DastBase* mainBase = nullptr;  // one reference while held
    std::map<uint32_t, std::vector<std::string>> recordMap;
    std::string debugName;
    AceFile* debugFile = nullptr;  // in the outputs of the update while written
};
