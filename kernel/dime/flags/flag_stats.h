// What a flags build collects from its records' flag strings: the domains,
// their labels and values, and the distinct combinations of flags that the
// records carry with the record ids of each (FlagStats, FlagDomain,
// FlagLabel, FlagValue, FlagChain), the co-occurrence counts between labels
// (CorrMatrix), and the compile step that turns a build domain into value
// ids, bit rows over its combinations and per-combination id lists.
//
// Everything here lives for one build; nothing is stored. Names are compared
// byte by byte (unsigned, a shorter string before its extensions), which is
// std::string's order. Domains and labels are reference-counted: the domain
// optimisation moves labels between domains and holds domains in several
// pairs at once; release() at count zero destroys the object.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ace/container/bulk.h"

class AceReporter;
class CorrMatrix;
class FlagDomain;
class FlagLabel;
class FlagStats;
class TeraCount;
class TeraMap;
struct OffsetHelper;

// Labels of one domain, and labels of one combination, are counted in 16 bits
// by the method's stored form; more are refused.
constexpr int FLAG_MAX_LABELS = 65535;

struct FlagValue {
    std::string name;                          // normalised text; the most frequent spelling after choose
    int id = -1;                               // statistics id, then domain-local id after compile
    FlagLabel* label = nullptr;                // the owning label
    std::vector<uint64_t> bits;                // bit c: combination c holds the value (combinations_to_bits)
    std::map<std::string, int64_t> spellings;  // raw spelling (or raw alias text) -> count
};

// One flag of a combination.
struct FlagRef {
    FlagValue* value = nullptr;
    int negated = 0;  // written with "~"
};

// A combination: flags of one domain, its record ids and its number.
struct FlagChain {
    std::vector<FlagRef> refs;
    AceBulk::List* ids = nullptr;  // record ids (a list of the build's pool)
    int combination_id = -1;       // number within its domain

    // Label-name changes along the chain plus one (0 for an empty chain).
    int label_count() const;
    int id_count() const { return ids ? ids->count : 0; }
};

// The order of two flags: the domain name of the value's label, the label
// name, the value name. -1, 0, 1.
int flag_ref_compare(const FlagRef& a, const FlagRef& b);

// The chain order: element by element the domain name of the value's label,
// the label name, the value name; a chain that is a prefix of the other comes
// after it. -1, 0, 1.
int flag_chain_compare(const FlagChain& a, const FlagChain& b);
struct FlagChainLess {
    bool operator()(const FlagChain* a, const FlagChain* b) const { return flag_chain_compare(*a, *b) < 0; }
};

class FlagLabel {
  public:
    FlagLabel(std::string name, int flagOnly, FlagDomain* domain);
    FlagLabel(const FlagLabel&) = delete;
    FlagLabel& operator=(const FlagLabel&) = delete;

    // The value of that (normalised) name, made when missing.
    FlagValue* get_or_add_value(const std::string& name);
    // The value of that name, or null.
    FlagValue* find_value(const std::string& name) const;
    bool has_value(const std::string& name) const { return find_value(name) != nullptr; }
    bool is_numeric() const { return numeric_highest >= 0; }
    // Values in name order, each with a zeroed bit row of words words.
    void create_bitvector(int words);
    // Sets the row of every value's id to its bits. 0; -1 when a row is refused.
    int fill_matrix(TeraCount* count) const;
    // The value name and the label name become their most frequent spellings
    // (ties: the first in byte order; none recorded: the empty string).
    void choose_rep_string();

    void add_ref() { refcount++; }
    // Decrements the count; at zero deletes the values and the label. The new count.
    int release();

    std::string name;                          // normalised text; the most frequent spelling after choose
    int num_values = 0;                        // values in values
    std::map<std::string, FlagValue*> values;  // by name (owned)
    FlagDomain* domain;                        // where it was made, or the bucket it was moved to
    int id = -1;                               // statistics id, then global label index after compile
    int flag_only;                             // made from a flag without a label part
    std::map<std::string, int64_t> spellings;  // raw label spelling -> count
    int numeric_highest = -1;                  // highest bit index of a numeric label, -1 otherwise

  private:
    ~FlagLabel();
    int refcount = 1;
};

// Co-occurrence counts between the labels of one domain (by statistics id).
class CorrMatrix {
  public:
    // Grows to hold n labels (capacity n + 10 when n reaches it). The size.
    int ensure(int n);
    // Adds k to cell (i, j) (either order): the new value; -1 for i = j or an
    // index outside the size.
    int add(int i, int j, int k);
    // Cell (max, min); 0 for i = j or outside the size.
    int cell(int i, int j) const;
    // Folds the row of the smaller index into the larger: for every other
    // label m cell(h, m) = min(cell(h, m), cell(l, m)), cell(l, m) = 0, and
    // the same for counts.
    void merge_rows(int i, int j);
    // Writes "labels.csv" in dir (the working directory for null or ""):
    // per row i the cells (i, 0) .. (i, i - 1) each as "%i\t", then "X\n".
    // The file is written as a new temporary file and renamed over the name,
    // so a link planted at the name is replaced, never followed. 0; -1 when it
    // cannot be written (nothing left behind).
    int write_csv(const char* dir) const;

    int capacity = 1;
    int size = 0;
    std::vector<std::vector<int32_t>> rows;  // row i has i cells
    std::vector<double> counts;              // per label: combinations of two or more elements holding it
};

// Counters of assign_ids.
struct IDHelper {
    int label_counter = 0;
    int value_counter = 0;
};

// Numbering of the compile step over all domains of a method.
struct OffsetHelper {
    int next_id = 1;                                      // next global value id (0 is never used)
    int label_index = 0;                                  // next global label index
    std::vector<std::optional<std::string>> label_names;  // per label index; none for a flag-only label
    std::vector<int> label_first_ids;                     // per label index, then the end entry
    std::vector<std::string> flag_heap;                   // value texts by global id (entry 0 empty)
    std::map<std::string, int> id_map;                    // "label=value" (or the value alone) -> global id
    int domain_first_id = 0;                              // first global id of the domain being compiled
};

class FlagDomain {
  public:
    explicit FlagDomain(std::string name);
    FlagDomain(const FlagDomain&) = delete;
    FlagDomain& operator=(const FlagDomain&) = delete;

    // The label of that name, made with the flag-only marker when missing;
    // null (nothing made) when the domain already holds FLAG_MAX_LABELS labels.
    FlagLabel* get_or_add_label(const std::string& name, int flagOnly);
    // Adds label (one more reference) under its name; an equal name keeps the old one.
    void add_label(FlagLabel* label);

    // Enters a record's combination (consumed: kept, or deleted when an equal
    // chain is there) with record id. 0; -1 for a chain of more than
    // FLAG_MAX_LABELS labels (deleted, nothing counted).
    int add_combination(FlagChain* chain, unsigned recordId, AceBulk* bulk);
    // The same with n record ids at once.
    int add_combination_ids(FlagChain* chain, const unsigned* ids, int n, AceBulk* bulk);
    // add_combination_ids answering the chain that holds the ids now (the
    // given one or its equal); null when refused.
    FlagChain* insert_combination(FlagChain* chain, const unsigned* ids, int n, AceBulk* bulk);

    // Value ids the domain takes: a numeric label numeric_highest + 1, others
    // their value count (cached).
    int get_num_values();
    // Largest id count of a combination and largest number of combinations
    // holding one value (-1 both without combinations).
    void compute_longest_hitlists();
    // Counts label pairs of every combination of two or more elements (label
    // ids assigned, matrix ensured).
    void fill_correlation(CorrMatrix* corr) const;
    // Labels in name order get the next label ids, their values in name order
    // the next value ids.
    void assign_ids(IDHelper* helper);
    // Numbers the combinations in set order and gives every value its bit row.
    // The number of 64-bit words per row.
    int combinations_to_bits();
    // Sets the counting structure's row of every value. 0; -1 when one fails.
    int fill_matrix(TeraCount* count) const;
    // lists[combination_id] = the combination's ids (lists sized for them).
    void get_info_lists(AceBulk::List** lists) const;
    // Global value ids, label names and first ids, flag texts and keys (see
    // the file comment). 0; -1 when the numbering leaves int.
    int compile(OffsetHelper* helper);
    // choose_rep_string of every label.
    void choose_rep_strings();
    // Reads the aliases of path (target TAB alias; a "domain:" prefix dropped,
    // "label=value" or a value) and adds each alias value to every label that
    // holds the target value. The number of labels that got an alias.
    int add_aliases(const char* path, const TeraMap* map, AceReporter* rep);
    // "Flags in domain '%s' (autogenerated=%i)" and one line per combination.
    void print(AceReporter* rep) const;

    int num_combinations() const { return static_cast<int>(combinations.size()); }
    int num_labels() const { return static_cast<int>(labels.size()); }

    void add_ref() { refcount++; }
    // Decrements the count; at zero releases the labels, deletes the chains
    // and the domain. The new count.
    int release();

    std::string name;                                  // "" for the default domain; "a|b" for a merged one
    int num_values = -1;                               // cached get_num_values
    std::map<std::string, FlagLabel*> labels;          // by name, one reference each
    std::set<FlagChain*, FlagChainLess> combinations;  // owned
    int index = -1;                                    // position in the optimiser's domain array
    int longest_global_hit = 0;
    int longest_local_hit = 0;
    int autogenerated = 0;
    int first_id = -1;                                                     // first global value id (compile)
    int num_entries = 0;                                                   // (record, domain) entries added
    std::vector<uint32_t> length_histogram = std::vector<uint32_t>(2, 0);  // entries per label count

  private:
    ~FlagDomain();
    int refcount = 1;
};

class FlagStats {
  public:
    // map normalises label, value and alias texts (borrowed; null: texts as given).
    explicit FlagStats(const TeraMap* map);
    ~FlagStats();
    FlagStats(const FlagStats&) = delete;
    FlagStats& operator=(const FlagStats&) = delete;

    // The domain of that name, made empty when missing.
    FlagDomain* get_domain(const std::string& name);
    bool has_domain(const std::string& name) const;
    // The domains with at least one label, in name order, into out; the
    // number of map entries.
    int get_build_domains(std::vector<FlagDomain*>* out) const;
    // Removes the entry and releases its domain: 1, or 0 when it was not there.
    int remove_domain(const std::string& name);
    // Enters domain under name (the map takes the caller's reference). 0;
    // -1 when the name is taken (nothing changed).
    int insert_domain(const std::string& name, FlagDomain* domain);

    // text through the map (a copy of text without one); "" for null.
    std::string normalize(const char* text) const;
    // Cuts a record's chain (as the parser delivers it) into runs of one
    // domain and enters each run into its domain with the record id. 0; -1
    // when a domain refuses its run (the rest is still entered).
    int add_record(const std::vector<FlagRef>& chain, unsigned recordId, AceBulk* bulk);

    std::map<std::string, FlagDomain*> domains;  // by name, one reference each
    const TeraMap* map;                          // borrowed
};
