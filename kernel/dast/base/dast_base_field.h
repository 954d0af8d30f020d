// DastBaseField: one field of a base. It owns the field's method (which
// indexes the field's strings), its value storage, the maps between the
// field's entries and the rows of the base, the alias structures and a shared
// info map from record ids to rows.
//
// Vocabulary:
//   record id  a record of the base, 1 .. record count; 0 is no record.
//   row        what the maps are indexed by: the record id, or through the
//              info map a run of records (OPTIMIZED), an abstract record or
//              a record of another table.
//   entry id   an id of a value; 0 is the empty value. BASIC: the main value
//              of a row has the row as entry, alias strings numRows + i.
//              ADVANCED: 1 .. numValues - 1 the distinct values in collation
//              order, then the artificial alias entries up to numEntries - 1.
//   info value what the method's index stores for a string: BASIC the row
//              (or the alias entry), ADVANCED the entry id.
//
// Stored as the block "BFLD1" (dast_base_field_io.cpp): magic, name,
// collation, partialFreq, presence word P, numRows, type word, then the
// blocks present in this order: method (P bit 0: type code and payload),
// alias bits (2), alias array (3), baseToEntry (4), entryToBase (5), string
// storage (6), info map (7, never a foreign one), aliasMap (1),
// reverseAliasMap (8), numValues and numEntries (10, always written),
// artificialAlias (11), alias-generator description (12).
//
// Access files (dast_access_file.cpp): the field's access text list
// "<dir>/<name>.tera", from which make_access builds the method, and the
// access file proper, an object file holding only the method's payload
// (dump_access, load_access in four modes).
//
// A field is used by one thread at a time; its info map may be shared with
// other fields and search threads (reference counts are atomic).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "ace/core/mem.h"
#include "dast/alias/dast_text.h"
#include "dast/base/dast_field_recall.h"
#include "dast/method/dast_extension.h"
#include "dast/method/dast_field_flags.h"
#include "dast/method/dast_info_list.h"
#include "dast/method/dast_quality_cache.h"

class AceFile;
class AceFlagArray;
class AceIdMap;
struct AceIdValues;
class AceReporter;
class AceVarBitArray;
class DastAliasGeneratorConfig;
class DastBaseIdTable;
class DastBaseMethod;
class DastDetector;
class DastFlexCache;
class DastInfoMap;
class DastInstantFieldExt;
class DastQualityCache;
class DastStringStorage;
class HitList;
class TeraAliasReader;
class TeraAmortizedQuery;
class DastInfoIterator;
class TeraQuery;
class TeraResult;
class TeraScanGraph;
class TeraMap;
class TeraValueCounts;

// The questions a base asks every kind of field (the field of a plain base
// and that of a base searched together with an incremental one).
class DastBaseFieldRecall : public DastExtensionInterface {
  public:
    ~DastBaseFieldRecall() override = default;

    // Number of rows, row 0 included.
    virtual int get_num_rows() const = 0;
    // Number of value entries.
    virtual int get_num_values() const = 0;
    // Number of entry ids (values and aliases).
    virtual int get_num_entries() const = 0;
    // The method's character map; null without a method.
    virtual const TeraMap* get_tera_map() const = 0;
    // The method's registered name; "" without a method.
    virtual const char* get_type_name() const = 0;
    virtual const char* get_name() const = 0;
    virtual uint32_t get_field_type() const = 0;
    // The entry id of a string (0 for the empty value), -1 when absent or
    // when the field cannot answer.
    virtual int get_entry_of_string(const char* text, int* out, AceReporter* rep) = 0;
    // The record ids of a string; an absent list when the field cannot
    // answer.
    virtual DastInfoList get_record_infos(const char* text, AceAttach* arena, AceReporter* rep) = 0;
    // The storage's comparison of two strings; 0 without storage.
    virtual int compare_strings(const char* a, const char* b, int n) const = 0;

    // ---- What sessions and evaluation ask (see DastBaseField for each) ----
    //
    // Numbering: a row is what get_record_info gives for a record and what
    // get_record_infos and get_record_string take; an info (base id) is
    // what get_record_infos gives and what get_string and the quality
    // caches take. A field over two bases numbers both parts into one space
    // of each kind; candidates of a second part carry a non-zero
    // info_offset, and the operations taking a candidate answer in records
    // of the joint numbering.

    bool is_basic() const { return (get_field_type() & DastFieldFlags::BASIC_FEATURES) != 0; }
    bool is_advanced() const { return (get_field_type() & DastFieldFlags::ADVANCED_FEATURES) != 0; }
    // Why single words (DETECT_SINGLE) cannot be looked up in this field, as
    // a clause for a message; null when they can: the field is of the BASIC
    // feature set and keeps its strings in INDEXED storage.
    const char* single_detection_refusal() const;
    virtual bool is_interval_mapped() const = 0;
    virtual bool is_orderable() = 0;
    virtual bool has_record_values() const = 0;
    // The alias map of an ADVANCED field (entry to (alias entry, weight));
    // null without one.
    virtual const AceIdMap* get_alias_map() const = 0;
    // The (alias entry, weight) pairs of entry value in the alias map (made
    // in arena when they must be renumbered); none without alias map or for
    // a value outside it.
    virtual AceIdValues get_alias_values(uint32_t value, AceAttach* arena) const;
    virtual const char* get_string(uint32_t info, AceAttach* arena) = 0;
    virtual int get_record_infos(uint32_t row, const uint32_t** out, AceAttach* arena, uint32_t* buffer,
                                 int size, uint32_t* from, uint32_t* to, bool plain) = 0;
    virtual const char* get_record_string(uint32_t row, uint32_t* from, uint32_t* to, AceAttach* arena,
                                          int kind) = 0;
    virtual uint32_t get_record_info(uint32_t record) const = 0;
    virtual void prefetch_record(uint32_t record) const {}
    virtual void hint_record(uint32_t record) const {}
    virtual void hint_record_string(uint32_t record) const {}
    // The map whose values of a record are the whole answer of
    // get_record_infos(get_record_info(record), ..., false) for every record
    // below its numKeys (read only, valid while the field lives); null when
    // the infos are found otherwise. prefetch_record reads the same cell.
    virtual const AceIdMap* record_cell_map() const { return nullptr; }
    // hint_record_string for a record whose first info is info.
    virtual void hint_info_string(uint32_t info) const {}
    // Asks for the token counts of info alone (the part of hint_info_string
    // that bounds a rating), for a rating that mostly ends at the bound.
    virtual void hint_info_counts(uint32_t info) const {}
    // The token counts of the field's values by info (TeraValueCounts), for
    // bounding a value's rating without reading its string; null when the
    // field keeps none.
    virtual const TeraValueCounts* get_value_counts() { return nullptr; }
    virtual bool is_empty_value(uint32_t record) = 0;
    virtual int64_t get_num_entries(const DastInfoList& context) const = 0;
    virtual int64_t get_total_count(const char* value, AceReporter* rep) = 0;
    virtual int find_string(const char* text, int direction, bool prefix) = 0;
    // The values beginning with text as candidates of out at quality (free
    // search's initials); a candidate's first info is its base id. The
    // number added; -1 when the field cannot answer.
    virtual int initials_lookup(const char* text, TeraResult* out, int quality) = 0;
    virtual TeraQuery* eval(const char* query, int mode, bool force_exact, AceReporter* rep) = 0;
    virtual TeraScanGraph* full_scan_resolve(int mode, const char* query, DastQualityCache* cache,
                                             bool force_exact, int empty_qual, AceReporter* rep) = 0;
    // The unresolved graph (free search resolves per edge, resolve_result).
    virtual TeraScanGraph* full_scan(const char* query, int mode, int empty_qual, AceReporter* rep) = 0;
    // The method's recall of a query of one part (no unescaped "|") in mode
    // from min_value on, at most num_cands candidates, no distance limit,
    // unresolved (see DastBaseMethod::side_recall): a new result owned by the
    // caller. Null by default, and where full_scan would add to the method's
    // answer (instant entries of the field).
    virtual TeraResult* side_recall(const char* query, int mode, int min_value, int num_cands,
                                    AceReporter* rep) {
        return nullptr;
    }
    // Whether full_scan's result of such a query holds every value rated at
    // its min_value or above (DastBaseMethod::recall_holds_all_from_min);
    // false by default and where side_recall offers nothing.
    virtual bool recall_holds_all_from_min(const char* query, int mode) const { return false; }
    virtual int resolve_result(TeraResult** result, DastFlexCache* flex, int first, int last, int sw) = 0;
    virtual int get_limits(DastFieldLimits* limits, const char* query, AceAttach* arena) = 0;
    virtual TeraCand* limit_cand(const DastInfoList& context, const DastFieldLimit& limit,
                                 AceAttach* arena) = 0;
    virtual int get_cands(const DastInfoList& context, int max, TeraResult* result, bool include_empty,
                          char separator) = 0;
    virtual DastInfoList get_info_list(const TeraCand* cand, AceAttach* arena) = 0;
    virtual DastInfoIterator* create_info_iterator(const TeraCand* cand, AceAttach* arena) = 0;
    virtual TeraCand* get_blank_cand(AceAttach* arena) = 0;
    virtual HitList* make_hit_list(const TeraCand* cand, uint32_t base, int quality, int weight,
                                   uint64_t maskBit, int nodeId, int tag, int priority, bool singlePass,
                                   bool keepLeave) = 0;
};

class DastBaseField : public DastBaseFieldRecall {
  public:
    // Fields come from the kernel allocator.
    static void* operator new(size_t size) { return AceMem::operator new(size); }
    static void operator delete(void* p) { AceMem::operator delete(p); }

    // An unconfigured field: no name, type word 0, one row, no members.
    DastBaseField();
    // A plain copy of every member (the two share them) except the
    // alias-generator description, which is copied deeply; the info map's
    // count is raised. Mark the copy borrowed before destroying it.
    DastBaseField(const DastBaseField& other);
    DastBaseField& operator=(const DastBaseField&) = delete;
    // Unless borrowed: clean, then name and collation (unless shared), the
    // method, the alias readers and the alias-generator description. A
    // borrowed field frees only its own copy of the description.
    ~DastBaseField() override;

    // Back to the configured state: releases the info map, closes the access
    // file (after the method's clean), deletes alias bits, alias array, the
    // five id maps and the string storage; instant update off.
    void clean();

    // ---- Configuration ----

    // Copies the name. 0; -1 when a name is already set or text is null.
    int set_name(const char* text);
    // With PARTIAL (bit 16) and n > 0 keeps n and returns it; otherwise 0 is
    // kept, bit 16 cleared and 0 returned.
    int set_partial_freq(int n);
    // Replaces the collation name, for ADVANCED fields only. 0.
    int set_collation(const char* text);
    // Take ownership of the global and anti alias readers.
    void set_global_alias(TeraAliasReader* reader);
    void set_anti_alias(TeraAliasReader* reader);
    // A new alias-generator description from copies of the four texts
    // (replacing any); is_builtin unless type is "scripting". 0.
    int set_alias_generator(const char* type, const char* name, const char* options,
                            const char* configure_cmd, const char* generate_cmd);
    // Takes the field's method (owned; replaces and deletes any).
    void set_method(DastBaseMethod* method);
    // Takes the field's string storage (owned; replaces and deletes any).
    void set_string_storage(DastStringStorage* storage);
    // Takes a map as the field's own info map (the field holds the reference
    // it is given; replaces and releases any).
    void set_info_map(DastInfoMap* map);
    // null -2; a field without method takes method (0); a method of another
    // type code -1 (the old one kept); else the old method reconfigured from
    // method, its result returned. The caller keeps method unless 0 is
    // returned for a field that had none.
    int reconfigure(DastBaseMethod* method);
    // -1 when the field has an info map; else stores map and raises its count.
    int add_foreign_interval(DastInfoMap* map);
    // With an info map: replaced by compose(own, map), the old released (0;
    // -1 when the two do not compose). Without: takes map, raises its count,
    // sets FOREIGN_INFO_MAP (1).
    int set_foreign_info_map(DastInfoMap* map);
    // Deletes the method: 1; 0 when there is none.
    int drop_method();

    // ---- Questions ----

    int get_num_rows() const override { return numRows; }
    int get_num_values() const override { return numValues; }
    int get_num_entries() const override { return numEntries; }
    const TeraMap* get_tera_map() const override;
    const char* get_type_name() const override;
    const char* get_name() const override { return name; }
    uint32_t get_field_type() const override { return fieldType; }
    const AceIdMap* get_alias_map() const override { return aliasMap; }
    // An ADVANCED field's entry from numValues on (no instant entries here).
    bool is_artificial_entry(unsigned entry) const;
    // The string storage holds strings or numbers.
    bool has_stored_values() const;
    // INTERVAL (512), or an info map of direction 1.
    bool is_interval_mapped() const override;
    // HAS_VALUES, or while instant update is on a value entered by it.
    bool has_values() const;
    bool is_basic() const { return (fieldType & DastFieldFlags::BASIC_FEATURES) != 0; }
    bool is_advanced() const { return (fieldType & DastFieldFlags::ADVANCED_FEATURES) != 0; }
    bool is_in_index_storage() const { return (fieldType & DastFieldFlags::IN_INDEX_STORAGE) != 0; }
    // Storage NUMERIC, or a collation name containing "numeric".
    bool is_numeric() const;
    // The method's thread_safe; true without a method.
    bool thread_safe() const;
    // Not BASIC and a reverse alias map present.
    bool has_reverse_aliases() const;
    // The (entry, weight) values of an ADVANCED field's reverse alias map for
    // entry (pairs, their number of values); 0 otherwise.
    int get_reverse_aliases(unsigned entry, const unsigned** pairs) const;
    int compare_strings(const char* a, const char* b, int n) const override;
    // "FIELD\t%s\n", "TYPE\t..." and "ALIASES\t..." lines through rep.
    void print_info(AceReporter* rep) const;

    // ---- Entries, rows and records ----

    // The entry of text through *out (cleared first). Null text: check report,
    // -1. ADVANCED: "" gives 0; with stored values the storage's lookup.
    // Otherwise (and for BASIC fields) the smallest info of the best
    // (quality 255) candidates of an exact method lookup; -1 when none, or
    // without PRIMARY_ACCESS or method.
    int get_entry_of_string(const char* text, int* out, AceReporter* rep) override;
    // The record ids of text: ADVANCED through the entry's rows
    // (baseToEntry); BASIC with PRIMARY_ACCESS through the infos of an exact
    // lookup, alias entries turned into their rows by compAliasArray. With an
    // info map every row becomes its record range (kind 2), else the rows are
    // the record ids (kind 1). Absent when the field cannot answer.
    DastInfoList get_record_infos(const char* text, AceAttach* arena, AceReporter* rep) override;
    // The record ids of text as an array in arena: their number, 0 when
    // absent, -1 when the field cannot answer.
    int get_rows_of_string(const char* text, const uint32_t** out, AceAttach* arena, AceReporter* rep);
    // The sort key of a record: its row's first entry (entryToBase), else
    // the row.
    int64_t get_record_key(uint32_t record) const;
    // -1, 0 or 1 as entry a sorts before, with or after b (entry ids compare
    // as unsigned numbers; a BASIC field whose method offers entry infos
    // compares their first entries).
    int compare_entries(unsigned a, unsigned b) const;

    // ---- Instant update (the field's DastInstantFieldExt, then its method's) ----

    // Enabling without extension warns "Field %s has no instant extension.\n"
    // and gives -1; otherwise the extension's flag and then the method's. 0.
    int set_instant_enabled(bool value) override;
    // The value of a new instant record (DastInstantFieldExt::insert); -1
    // with the warning "Field %s: The field is not extended for Instant
    // Update usage." without extension.
    int insert_instant(uint32_t record, const char* value, AceReporter* rep);
    // Makes the field's extension with first_record_id as its first instant
    // record (first row numRows, first base id numEntries, the storage's
    // collation, the alias-generator description), then the method's with
    // numEntries and the field's flags. 0, or the method's negative code.
    int instant_extend(AceFileMapMem* mem, unsigned first_record_id, int field_type) override;
    void instant_ext_create() override;
    // -1 with the check report "instFieldExt->load()" when the extension
    // (or there is none) or the method cannot attach.
    int instant_ext_load() override;
    // Blends the extension from the record id on, then the method.
    int set_from_limit(unsigned id) override;
    // Registers a detector that reads the field. The new number of detectors,
    // -1 without extension.
    int add_instant_detector(DastDetector* detector);
    // The snapshot cells of the extension, then the method's.
    unsigned snapshot_size() override;
    int create_snapshot(int** cursor) override;
    int activate_snapshot(int** cursor) override;
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override;

    // ---- Stored form (dast_base_field_io.cpp) ----

    // Writes the block "BFLD1" (with the memory-report marks and statistics
    // notes into a counting file). 0.
    int save(AceFile* file);
    // Reads a "BFLD1" block. 0; -1 (check report) for a bad magic, a
    // damaged or truncated block, an unknown method code or a preset method
    // of another type code. What was read before a failing block stays.
    int read(AceFile* file);
    // The statistics notes of a counting file.
    void describe_stats(AceFile* file) const;

    // ---- Access files (dast_access_file.cpp) ----

    // "<dir>/<name>.tera"; empty for a null dir or a name that cannot be a
    // file name ('/', '\\', NUL or control characters, "." or "..").
    std::string get_tera_name(const char* dir) const;
    // The same in arena; null where get_tera_name is empty.
    char* get_tera_name(const char* dir, AceAttach* arena) const;
    // Builds the method from the access text list (in_field: the method keeps
    // the strings). The method's result; -1 without method or usable name.
    // Throws AceException "Secondary method can not store strings" when the
    // method has no primary access (-2) and in_field is set.
    int make_access(const char* dir, bool in_field, AceReporter* rep);
    // Writes the access file: the object marker and the method's payload.
    // The method's save result; -1 on failure.
    int dump_access(const char* path, AceReporter* rep);
    // Loads the method's payload from an access file: mode 0 stream, 1
    // mapped, 2 mapped and locked, 3 mapped with every page touched. 0 or the
    // method's read result; -4 - cause for a marker of another version,
    // format or byte order; -1 for a mapped file the method did not read to
    // its end (warning "Could not read file '%s' completely. May be binary
    // incompatibility"; the method is cleaned). A mapped file stays open as
    // the access file while the method's data lie in it.
    int load_access(const char* path, int mode, AceReporter* rep);

    // ---- Recall (dast_field_recall.cpp) ----
    //
    // A session field's query answered with a resolved TeraScanGraph: the
    // method's candidates with their infos turned into rows (the record ids,
    // or with an info map the rows that get_info_list expands into record
    // ranges), aliases and anti-aliases followed best first and over-long
    // lists cut to the partial mark. Recall only reads the field and
    // allocates per call, so any number of threads may recall on one field.
    // Failures are check reports and give null or -1.

    // The field's instant-update extension; null before instant_extend.
    DastInstantFieldExt* get_instant_ext() const { return instFieldExt; }
    // The method's amortized query; null without method.
    TeraAmortizedQuery* get_amortized_query(int mode, TeraScanGraph* graph);
    // The main road (time section "FULL_SCAN"): full_scan, resolve with the
    // quality cache (may be null) at offset 0, best refused 0 on every edge
    // for mode exact, and every edge made exact for force_exact. The caller
    // owns the graph; null on failure.
    TeraScanGraph* full_scan_resolve(int mode, const char* query, DastQualityCache* cache, bool force_exact,
                                     int empty_qual, AceReporter* rep) override;
    // The method's graph of query (a parts graph for an unescaped "|"), with
    // an empty-value candidate at empty_qual when that is positive and not
    // below the graph's minimum. Null without index (PRIMARY_ACCESS) or query.
    TeraScanGraph* full_scan(const char* query, int mode, int empty_qual, AceReporter* rep) override;
    TeraResult* side_recall(const char* query, int mode, int min_value, int num_cands,
                            AceReporter* rep) override;
    bool recall_holds_all_from_min(const char* query, int mode) const override;
    // Whether resolve_advanced gives every candidate of a value the value's
    // stored string, never the candidate's own (but for what follows a "|"):
    // an ADVANCED field with its rows map, no artificial entries, a string
    // storage of strings that holds every value, not in the index, and no
    // instant extension. full_scan_resolve then asks the method for no
    // strings of its own (lookup_for_stored).
    bool stored_strings_replace() const;
    // Whether full_scan of query is the base method's lookup alone: an
    // indexed field, a query of one part and no instant entries of the field.
    bool method_alone_recalls(const char* query) const;
    // One lookup per "|"-part; edge i -> i + 1 holds part i's result.
    TeraScanGraph* multi_parts_scan(const char* query, int mode, AceReporter* rep);
    // Resolves every edge result (ADVANCED through the entry-to-rows map and
    // the aliases, BASIC through the alias array), caches the qualities under
    // offset and cuts lists longer than the trace switch
    // "MAX_INFO_LIST_LENGTH". 0 or -1.
    int resolve(TeraScanGraph* graph, DastQualityCache* cache, int64_t offset);
    int resolve_graph_advanced(TeraScanGraph* graph, DastQualityCache* cache, int64_t offset);
    int resolve_graph_basic(TeraScanGraph* graph, DastQualityCache* cache, int64_t offset);
    // A new result with the rows of result's base ids, aliases followed;
    // cache (not null) records per base id the emitted and the seen quality.
    TeraResult* resolve_advanced(TeraResult* result, DastBaseIdMap* cache);
    // The same with field recall's flat base-id table (the map above is
    // filled from it), for the callers that need no tree.
    TeraResult* resolve_advanced(TeraResult* result, DastBaseIdTable* cache);
    // result itself resolved in place, or a new result (alias infos mapped).
    TeraResult* resolve_basic(TeraResult* result);
    // make_result_partial on every edge result / on one result with the
    // field's mean interval size. 0 or -1.
    int make_partial(TeraScanGraph* graph, int max_len);
    int make_partial(TeraResult* result, int max_len);
    // Candidates of more than max_len records become the partial mark and
    // raise the result's partial quality. 0.
    int make_result_partial(TeraResult* result, int max_len, int mean_int_size);
    // 1 + end offset / number of intervals of the info map; 1 without
    // intervals.
    int get_mean_interval_size() const;
    // Resolves one result outside a graph (flex forms, multi-base fields);
    // *result is replaced. 0 or -1.
    int resolve_result(TeraResult** result, DastFlexCache* flex, int first, int last, int sw) override;
    // The same with the flex cache keyed at offset + base id.
    int resolve_result_at(TeraResult** result, DastFlexCache* flex, int first, int last, int sw,
                          int64_t offset);
    // The compare query of query for mode (wrapped to tell exact matches
    // apart for force_exact); null without method.
    TeraQuery* eval(const char* query, int mode, bool force_exact, AceReporter* rep) override;
    // Detection lookup (time section "FIELD_DETECT"); null with a message.
    TeraScanGraph* detect(const char* query, int mode, AceReporter* rep);
    // The method's single-word detection: BASIC fields with INDEXED storage
    // only (else an error text and null).
    TeraScanGraph* detect_single_words(const char* query, int mode, AceReporter* rep);
    // The limits of an "arrayop" query into limits; their number.
    int get_limits(DastFieldLimits* limits, const char* query, AceAttach* arena) override;
    // The base-id interval [*from, *to) of one limit query (one-element
    // arrays in arena): 1; 0 for a non-INDEXED field without string storage;
    // -1 for a field without ADVANCED_FEATURES or a null query.
    int limit_interval_ranges(const char* query, uint32_t** from, uint32_t** to, AceAttach* arena);
    // The rows of context (sorted ids, ranges, or absent for every record)
    // holding a value in limit, as one candidate named by the limit's text;
    // null for a BASIC field or a restricting context without records.
    TeraCand* limit_cand(const DastInfoList& context, const DastFieldLimit& limit, AceAttach* arena) override;
    // Sample candidates of context into result (time section "GET_CANDS"):
    // bit 0 of the flags: an empty value was skipped; bit 1: the walk stopped
    // at max (or the whole base was sampled). max <= 0 adds nothing.
    int get_cands(const DastInfoList& context, int max, TeraResult* result, bool include_empty,
                  char separator) override;
    // Records or intervals the context covers (time section
    // "GET_NUM_ENTRIES"); an absent context gives the info count - 1.
    int64_t get_num_entries(const DastInfoList& context) const override;
    // Records holding value: ADVANCED fields with string storage only, else
    // a message and -1.
    int64_t get_total_count(const char* value, AceReporter* rep) override;
    // The records whose values include a base id of the context result's
    // first candidate, as one candidate "WIDEN" in out (or the resolved base
    // ids); throws AceException for a field without both entry maps. 0.
    int widen(TeraResult* out, TeraResult* context, int64_t num_records, bool ranges);
    // Position of text among the stored strings (direction -1, 0, 1); -1
    // without string storage.
    int find_string(const char* text, int direction, bool prefix) override;
    bool is_orderable() override;
    bool has_record_values() const override;
    // The infos of a row: ADVANCED its entries (with the artificial aliases
    // unless plain), BASIC the row and its alias entries. A stored row with
    // nothing to add answers with its stored list (read only, valid while the
    // field lives); others go into buffer when it holds them (size values),
    // else into a new array in arena. -1 for a field of
    // neither feature set. from and to (may be null) get the row's record
    // range. A derived field may answer a row from several rows of its
    // source field (an abstract base's rows).
    int get_record_infos(uint32_t row, const uint32_t** out, AceAttach* arena, uint32_t* buffer, int size,
                         uint32_t* from, uint32_t* to, bool plain) override;
    // The stored strings of the row's infos joined by "|" (kinds as the
    // result building asks: 2 the first only, 4 nothing, 5 with aliases).
    const char* get_record_string(uint32_t row, uint32_t* from, uint32_t* to, AceAttach* arena,
                                  int kind) override;
    // The row of a record through the info map (the record without one).
    uint32_t get_record_info(uint32_t record) const override;
    // The method's value counts (DastBaseMethod::value_counts), or those set
    // by set_value_counts.
    const TeraValueCounts* get_value_counts() override;
    // Counts kept for the field in place of its method's (a field whose
    // strings are known to the caller); null: the method's again.
    void set_value_counts(std::shared_ptr<const TeraValueCounts> counts) { ownValueCounts_ = std::move(counts); }
    // Reads ahead what get_record_infos of the record reads first (for an
    // advanced field whose rows are its records): a load, so that a caller
    // that asks for several records back to back overlaps their misses.
    void prefetch_record(uint32_t record) const override;
    // Asks the processor for the same cell without waiting for it (a
    // prefetch instruction): for records read a batch later, whose cells
    // then come in while the records before them are rated. A prefetch may
    // be dropped (a page not yet mapped), so the batch's own prefetch_record
    // loads stay.
    void hint_record(uint32_t record) const override;
    // Asks for the string of the record's first value without waiting, once
    // the record's cell has come in (after prefetch_record): a rating that
    // reevaluates the value then finds it.
    void hint_record_string(uint32_t record) const override;
    // The row map of an advanced field whose rows are its records, without
    // sparse keys or artificial aliases.
    const AceIdMap* record_cell_map() const override;
    void hint_info_string(uint32_t info) const override;
    void hint_info_counts(uint32_t info) const override;
    // The record's only value is the empty value; an instant record of an
    // ADVANCED field is read through the instant extension (no for a record
    // the applied snapshot does not show).
    bool is_empty_value(uint32_t record) override;
    // The initials lookup: every stored value that begins with text (a
    // non-empty text; the string storage's prefix range) as one candidate of
    // out at quality, its info the value's base id and its string the value
    // (in out's arena). The number added; -1 without string storage of
    // strings, null text or null out.
    int initials_lookup(const char* text, TeraResult* out, int quality) override;
    // The stored string of an info ("" for 0); null without one.
    const char* get_string(uint32_t info, AceAttach* arena) override;
    // The rows of an info (the reverse of get_record_infos); their number.
    int get_info_records(uint32_t info, const uint32_t** out, AceAttach* arena);
    // The record ids of a candidate (kind 1), through the info map its
    // record ranges (kind 2 or 3); a range list as kind 2; an absent list
    // (the whole context) for the partial mark.
    DastInfoList get_info_list(const TeraCand* cand, AceAttach* arena) override;
    // The info iterator of a candidate over its records (the list of
    // get_info_list): the all-records iterator for the partial mark (a
    // candidate standing for every record), null for a candidate without
    // records. Owned by the caller; it points into cand's infos and arena.
    DastInfoIterator* create_info_iterator(const TeraCand* cand, AceAttach* arena) override;
    // The candidate of the empty value, named "-BLANK-" and owned by the
    // caller: an ADVANCED field whose empty value keeps its rows gives those
    // rows (copied into arena); a field without any value stands for every
    // record (the partial mark); otherwise a candidate without infos.
    TeraCand* get_blank_cand(AceAttach* arena) override;
    // The hit list of a candidate over the field's info map
    // (HitList::make_hit_iterator with the other arguments); null without
    // infos.
    HitList* make_hit_list(const TeraCand* cand, uint32_t base, int quality, int weight, uint64_t maskBit,
                           int nodeId, int tag, int priority, bool singlePass, bool keepLeave) override;

    // ---- Members ----

    char* name = nullptr;                                // field name (owned unless sharedStrings)
    int partialFreq = 0;                                 // partial-indexing threshold (PARTIAL only)
    uint32_t fieldType = 0;                              // the type word (DastFieldFlags)
    char* collation = nullptr;                           // collation name of an ADVANCED field
    int numRows = 1;                                     // rows of the maps, row 0 included
    int numValues = 0;                                   // value entries
    int numEntries = 0;                                  // entry ids: values and aliases
    TeraAliasReader* globalAlias = nullptr;              // owned; positive weights
    TeraAliasReader* antiAlias = nullptr;                // owned; negative weights
    DastAliasGeneratorConfig* aliasGenerator = nullptr;  // owned
    AceFlagArray* aliasBits = nullptr;                   // BASIC: rows with alias entries
    AceVarBitArray* compAliasArray = nullptr;            // BASIC: row of alias entry numRows + i
    AceIdMap* baseToEntry = nullptr;                     // ADVANCED: entry to its rows
    AceIdMap* entryToBase = nullptr;                     // ADVANCED: row to its entries
    AceIdMap* aliasMap = nullptr;                        // ADVANCED: entry to (alias entry, weight)
    AceIdMap* reverseAliasMap = nullptr;                 // ADVANCED: alias entry to (entry, weight)
    AceIdMap* artificialAlias = nullptr;                 // ADVANCED: entry to its artificial aliases
    DastStringStorage* stringStorage = nullptr;          // owned
    DastInfoMap* infoMap = nullptr;                      // shared (reference counted)
    DastBaseMethod* baseMethod = nullptr;                // owned
    AceFile* accessFile = nullptr;                       // owned; the mapped access file
    bool sharedStrings = false;                          // name and collation lie in a mapped file
    bool borrowed = false;                               // every member belongs to another field
    bool instantEnabled = false;                         // instant update is on
    DastInstantFieldExt* instFieldExt = nullptr;         // owned (not by a copy); the instant extension

  private:
    // full_scan; for_stored: the method's graph through lookup_for_stored.
    TeraScanGraph* scan_graph(const char* query, int mode, int empty_qual, bool for_stored, AceReporter* rep);

    std::shared_ptr<const TeraValueCounts> ownValueCounts_;  // set_value_counts
    // The words of the counts get_value_counts gave last, which
    // hint_record_string asks for with the string (a prefetch: an address
    // only, never read). Sessions on several threads share the field, so
    // both are atomic; a pair from two tables only misdirects a prefetch.
    std::atomic<const uint64_t*> hintCounts_{nullptr};
    std::atomic<int64_t> hintCountsSize_{0};
    // Frees name or collation unless they are shared.
    void free_string(char** text);
    // The infos of the best (quality 255) candidates of an exact lookup,
    // sorted ascending and unique, in arena; their number or -1.
    int exact_infos(const char* text, const uint32_t** out, AceAttach* arena, AceReporter* rep);
    // Rows (sorted, unique) to record ids through the info map.
    DastInfoList rows_to_records(const uint32_t* rows, int n, AceAttach* arena) const;
};
