// DamoStorage: the process-wide set of named storages of text variables
// that scripts read and write during an extraction.
//
// Storages and their declared variables live for the whole process; only
// the contents are reset (the extraction resets them after every record).
// Every operation holds the instance's lock, so interpreters of several
// threads may share it; get_variable copies a content under the lock, while
// the text read_variable returns is valid only until the next reset. Every failure is an AceException without
// a condition whose detail is the message.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "ace/core/mem.h"

class DamoStorage {
  public:
    // The instance, made on the first call and never destroyed.
    static DamoStorage* get_instance();
    DamoStorage(const DamoStorage&) = delete;
    DamoStorage& operator=(const DamoStorage&) = delete;

    // Adds an empty storage. 0.
    int create_storage(const char* name);
    // Adds an unset variable to a storage. 0.
    int declare_variable(const char* storage, const char* name);
    // The content of a variable; "" when unset.
    const char* read_variable(const char* storage, const char* name);
    // A copy of the content of a variable, taken under the lock.
    std::string get_variable(const char* storage, const char* name);
    // Copies content into the variable (null unsets it). 0.
    int write_variable(const char* storage, const char* name, const char* content);
    // Unsets every variable of every storage and frees the contents. 0.
    int reset_variables();
    // The index of a storage, or -1.
    int find_storage(const char* name) const;
    int get_num_storages() const { return static_cast<int>(storages.size()); }

  private:
    struct Variable {
        int length = -1;          // -1 unset, else the content's length + 1
        char* content = nullptr;  // in the content arena
    };
    DamoStorage() = default;
    Variable* find_variable(const char* storage, const char* name);

    mutable std::recursive_mutex lock;
    AceAttach contentArena;                                  // the contents; cleared by reset_variables
    std::map<std::string, int> storageNames;                 // name to index
    std::vector<std::map<std::string, Variable*>> storages;  // in creation order
    std::vector<Variable*> variables;                        // every variable, for the reset
    AceAttach arena;                                         // the variable records
};
