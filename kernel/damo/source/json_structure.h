// DamoJson and DamoJsonLines: the structure of JSON data as a tree of names,
// so that a user can choose the JMESPaths of a JSON input.
//
// Every object member becomes a child named after its key (a key of other
// characters than letters and "_" is quoted as a JMESPath identifier), every
// array a child named "[*]"; children are ordered by byte-wise comparison of
// their names. Every node keeps one sample value: the first non-empty scalar
// met at it (a string's characters, any other scalar its JSON text: "42",
// "true", "null"), and the "[*]" child of an array the scalars of the first array met
// at that place joined by "|". A node whose only child is "[*]" takes that
// child's place (its name gains "[*]" when the child has no sample value).
// The tree is handed out as a flat list of (depth, name, value) entries in
// pre-order; the root is "docRoot" at depth 0.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/mem.h"
#include "ace/io/input.h"
#include "damo/jmespath/jmespath.h"

// One entry of the structure list; the texts live as long as the tree (until
// the next get_structure or the destruction). A null name is the child of an
// empty key, a null value a node without sample.
struct DamoJsonEntry {
    int depth;
    const char* name;
    const char* value;
};

class DamoJsonNode {
  public:
    // The child of that name, made when missing.
    DamoJsonNode* get_child(const std::string& childName, std::vector<std::unique_ptr<DamoJsonNode>>* owner);
    // Moves the children from the map into the child array (name order).
    void flatten();
    // Merges a node with a lone "[*]" child into it (after flatten).
    void collapse_arrays();
    int count_nodes() const;
    void list_nodes(int depth, DamoJsonEntry* out, int* n) const;

    std::map<std::string, DamoJsonNode*> byName;
    std::vector<DamoJsonNode*> children;
    std::string name;
    bool hasName = false;
    std::string value;
    bool hasValue = false;
};

class DamoJsonBase {
  public:
    DamoJsonBase();
    virtual ~DamoJsonBase();
    DamoJsonBase(const DamoJsonBase&) = delete;
    DamoJsonBase& operator=(const DamoJsonBase&) = delete;

    // Builds the tree anew; 0 on success, -1 on failure.
    virtual int get_structure() = 0;
    // The entries of the tree in *out (allocated in the object's arena, valid
    // until the next call or get_structure); their number.
    int get_node_list(DamoJsonEntry** out);

    // A key as a JMESPath identifier: kept when it is empty or only letters
    // and "_", else between double quotes with '"' and '\' escaped.
    static std::string quote_key(const std::string& key);

  protected:
    // Starts a new tree whose root is "docRoot".
    void reset();
    // Processes one value into node; 0, or -1 when it fails.
    int process_child_node(const DamoJson_t& value, DamoJsonNode* node, bool append);
    int process_object_members(const DamoJson_t& object, DamoJsonNode* node);
    void finish();

    std::vector<std::unique_ptr<DamoJsonNode>> nodes;
    DamoJsonNode* root = nullptr;
    AceAttach arena;
};

class DamoJson : public DamoJsonBase {
  public:
    // Parses the whole file. 0; -1 for a missing name or file, or a file that
    // is not JSON (or is nested too deeply).
    int init(const char* file);
    // 0 (before a successful init the tree is the root alone); -1 when the
    // document cannot be listed.
    int get_structure() override;

  private:
    DamoJson_t document;
    bool loaded = false;
};

class DamoJsonLines : public DamoJsonBase {
  public:
    // Opens the file; maxLines lines at most are read per get_structure (at
    // least one). 0; -1 for a missing name or a file that cannot be opened.
    int init(const char* file, int maxLines);
    // Reads the next lines into a new tree. 0; -1 before a successful init.
    // A line that is not JSON throws AceException.
    int get_structure() override;

  private:
    AceFileInput reader;
    bool opened = false;
    int64_t lineLimit = 0;
    int64_t linesRead = 0;
};
