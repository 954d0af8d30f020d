// DimeFlagsMethod: the field method of type code "FLAGS" for fields whose
// value is a set of flags ("colour=red,blue&size=L"), with FlagsDomain, one
// bit matrix per group of labels, and FlagsQuery, the re-evaluation of
// entries by the number of queried flags they carry.
//
// Value ids run from 1 to numValues over all domains; the labels of one
// domain own consecutive ranges (labelOffset), the domains follow each other.
// A domain keeps the distinct combinations of its labels' values as columns
// of a TeraCount (one row per value) and an id map from combination to
// entries, with the reverse map from entry to combination.
//
// The lookup keys ("label=value", or the value alone for a label without
// name) are stored as an automaton whose infos are the value ids, the value
// texts as a string table by value id. Keys are looked up exactly, or by a
// unique completion; the detect modes recall single flags from the automaton
// with up to one edit.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/mem.h"
#include "dast/method/dast_method.h"
#include "dime/flags/flag_optimizer.h"
#include "dime/flags/flag_string.h"
#include "dime/flags/flags_instant.h"
#include "dime/flags/flags_recall_options.h"
#include "dime/value/field_method.h"
#include "tera/auto/auto.h"
#include "tera/result/query.h"
#include "tera/transform/transform.h"

class AceFile;
class AceIdMap;
class FlagDomain;
class TeraCount;
class TeraMap;
class TeraResult;

// The smallest domain-recall quality for a domain queried with t groups: at
// most half of the groups (up to five) may be missed.
int flags_domain_min(int groups);

class FlagsDomain {
  public:
    FlagsDomain();
    ~FlagsDomain();
    FlagsDomain(const FlagsDomain&) = delete;
    FlagsDomain& operator=(const FlagsDomain&) = delete;

    // From a compiled build domain. 0; -1 with a check report.
    int make(FlagDomain* build, AceReporter* rep);
    int save(AceFile* file) const;
    // 0; -1 (check report) for a damaged record. maxValue bounds the value range.
    int read(AceFile* file, int maxValue);

    // The combination of an entry (an instant one through the extension
    // while instant updates are on), -1 when it has none here.
    int combination_of(unsigned entry) const;
    // Built combinations, then the visible instant ones.
    int total_combinations() const;
    // Appends the global value ids of combination c, ascending.
    void values_of(int c, std::vector<int>* out) const;
    bool holds(int c, int globalValue) const;
    // Appends the entries of combination c (built and added).
    void entries(int c, std::vector<unsigned>* out) const;
    // Whether combination c holds the group (one of its values, a negated
    // value by not holding it, a number by its comparison).
    bool group_holds(const FlagsLabelGroup& g, int c) const;
    // The combination whose value set is exactly the group values (built or
    // instant), -1 without one; the relative value ids in *ids.
    int exact_combination(const std::vector<const FlagsLabelGroup*>& groups, std::vector<int>* ids) const;

    // The bit vector over combinations of one query group (in at); null with
    // a warning for a number that does not read (error). *ok 0 then.
    const uint64_t* group_vector(const FlagsLabelGroup& g, AceAttach* at, bool* ok) const;

    std::unique_ptr<TeraCount> bitCount;
    std::unique_ptr<AceIdMap> infoHandle;
    bool named = false;
    std::string domainStr;
    int numEntries = -1;
    int numCombinations = 0;
    int firstValue = 0;
    int numValues = 0;
    std::unique_ptr<FlagsDomainExt> ext;
    bool instantOn = false;

  private:
    bool numeric_holds(const FlagsValue* fv, const FlagsLabelGroup& g, int c) const;
    const uint64_t* numeric_vector(const FlagsValue* fv, const FlagsLabelGroup& g, AceAttach* at,
                                   bool* ok) const;
};

class DimeFlagsMethod;

// Rates an entry by how many of the parsed query groups its combinations
// hold, through the evaluation model.
class FlagsQuery : public TeraQuery {
  public:
    FlagsQuery(const DimeFlagsMethod* method, std::vector<std::unique_ptr<FlagsLabelGroup>> groups, int n,
               TeraModelFunc model);
    int eval_id(int key) override;

    // The number of groups an entry holds.
    int matched(unsigned entry) const;

  private:
    const DimeFlagsMethod* method;
    std::vector<std::unique_ptr<FlagsLabelGroup>> groups;  // parsed groups with values
    std::vector<int> domainOf;                             // per group its domain
    int numGroups;                                         // all parsed groups
    TeraModelFunc model;
};

// Rates a flag string by its best single flag: the highest quality of a
// standard query over the keys of the string's parsed flags (detect modes).
class SingleFlagsQuery : public TeraQuery {
  public:
    SingleFlagsQuery(const DimeFlagsMethod* method, const char* text, int mode, int model, const TeraMap* map,
                     int transpose);
    ~SingleFlagsQuery() override;
    int eval(const char* s) override;

  private:
    const DimeFlagsMethod* method;
    TeraStandardQuery* standard;  // owned
};

class DimeFlagsMethod : public DimeFieldMethod<DimeFlagsMethod>, public FlagsValueLookup {
  public:
    static constexpr const char* MAGIC = "FLAGS";
    static constexpr const char* NAME = "FLAGS";
    static constexpr int STORE_EXTRACT = 1;
    static constexpr int STORE_ENTRY_LENGTH = 2;
    static constexpr int STORE_LABEL_POS = 4;
    static constexpr int STORE_LABEL_OFFSET = 8;
    static constexpr int BUILD_IGNORE_INVALID = 1;

    DimeFlagsMethod();
    ~DimeFlagsMethod() override;

    DIME_METHOD_OVERRIDES;
    const TeraMap* get_tera_map() const override { return map; }

    int get_entry_infos(unsigned info, unsigned** entries, AceAttach* lat) override;
    int get_num_entries() override { return numValues + 1; }
    // False while the extracting transformation may not run from several
    // threads at once.
    bool thread_safe() const override;
    const char* get_entry_string(int entry, AceAttach* lat) override;

    // Instant update: one method extension and one per domain over the arena.
    unsigned snapshot_size() override;
    int create_snapshot(int** cursor) override;
    int activate_snapshot(int** cursor) override;
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override;
    void instant_ext_create() override;
    int instant_ext_load() override;
    DIME_INSTANT_OVERRIDES;
    int set_from_limit(unsigned id) override;
    bool has_instant_ext() override { return true; }
    // The first instant entry id and the visible instant entries (0 without).
    unsigned first_instant() const { return instExt ? instExt->firstItem : 0; }
    unsigned instant_count() const { return instExt && instantOn ? instExt->item_count() : 0; }
    // Mode 0 counts all values, detect0 cross-counts the query's labels,
    // other modes from exact to detect9 count the query's values (all
    // without known ones); decomposed feeds every value of a counted entry.
    MethodCountWorker* create_count_worker(const char* query, int mode, bool decomposed) override;

    // FlagsValueLookup
    int lookup_flag_values(const char* key, int* firstId) const override;
    int lookup_numeric_base(const char* label, int* id) const override;
    FlagsParseSetup parse_setup() const override;

    // Labels present in an entry (numLabels in positional mode).
    int entry_length(unsigned entry) const;
    // The value ids an entry holds over all domains, ascending.
    std::vector<int> entry_values(unsigned entry) const;
    // The display string of ascending value ids.
    std::string values_to_string(const std::vector<int>& ids, int minSlots) const;
    // The domain holding a value id (clamped).
    int domain_of(int valueId) const;

    // The built label index of a label name (in positional mode of a
    // configured name), -1 when unknown.
    int label_index(const std::string& name) const;
    // The first value id of built label l (l = the label count: one past the last).
    int label_first(int l) const;
    int num_values() const { return numValues; }
    int num_domains() const { return static_cast<int>(domains.size()); }
    const FlagsDomain& domain(int i) const { return *domains[static_cast<size_t>(i)]; }
    int num_combinations() const { return numCombinations; }
    bool is_positional() const { return positional != 0; }

    DimeFlagsRecallOptions recallOpts;

  private:
    int parse_build(const char* options);
    int flags_scan(TeraResult* result, int mode, AceReporter* rep);
    int flags_single_recall(TeraResult* result, int mode);
    // The key index and, when automaton is set, the flag-name automaton from
    // flagKeys. 0; -1 with a check report.
    int rebuild_keys(bool automaton);
    bool is_numeric_label(const std::string& name, int* index) const;

    AceAttach lat;
    uint32_t storeFlags = 0;
    uint32_t positional = 0;
    uint32_t buildOptions = 0;
    std::vector<std::string> labelName;   // numLabels (built order, or configured in positional mode)
    std::vector<int32_t> labelPos;        // numLabels, or empty
    std::vector<int32_t> labelOffset;     // numLabels + 1, or empty
    std::vector<std::string> flagHeap;    // value text by value id (0 empty)
    std::vector<std::string> flagKeys;    // lookup key by value id (0 empty)
    std::map<std::string, int> keyIndex;  // key -> value id (from flagKeys)
    TeraAuto flagNames;                   // automaton of the keys, infos the value ids
    int numValues = -1;
    std::vector<std::unique_ptr<FlagsDomain>> domains;
    std::vector<uint16_t> entryLength;  // per entry id, not positional
    int numCombinations = 0;
    std::string aliasFile, domainFile, numericLabelFile;
    std::vector<std::string> numericLabels;   // sorted
    std::vector<int> highestBit;              // per numeric label
    std::vector<const char*> positionalPtrs;  // for the parser
    std::string optimization = "BALANCED";
    FlagsOptimizationConfig optiConfig;
    const TeraMap* map = nullptr;
    mutable std::unique_ptr<TeraIndex> numericIndex;  // numericLabels for the parser
    std::unique_ptr<DimeFlagsMethodExt> instExt;
    bool instantOn = false;
    // Turns every field string into a flag string before it is parsed (build
    // option extract, bit STORE_EXTRACT); null without.
    std::unique_ptr<TeraTransform> featureExtract;
    // The flag string of a field string: the text itself without extraction,
    // else its transformation in arena (null or empty: nothing to enter).
    const char* extracted(const char* text, AceAttach* arena) const;
};
