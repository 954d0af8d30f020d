// DastBase: a table of records with a fixed list of named fields.
//
// A base owns one DastBaseField per field (at most 64), up to 64 detectors
// (DastDetector), the abstraction levels that group consecutive records
// (DastIntervalArray each, with the field mask that defines it), and the
// settings a build and a session need: file names, access directory,
// encoding, session configuration, presort count and sort level.
//
// Vocabulary: record ids run from 1 to numRecords - 1 (numRecords is one past
// the last record id; a base of N records has numRecords N + 1); field
// indexes from 0 to numFields - 1, detector indexes from 0 to numDetectors -
// 1; a field mask is a 64-bit word whose bit i stands for field i.
//
// Life: made (fields named, nothing typed), configured (assign,
// assign_detector, add_abstract, the setters), built or read from a base
// file, completed by access files, cleaned and destroyed. A base is
// configured by one thread and then only read; the abstract-base cache has a
// lock of its own.
//
// Stored as one block "BASE6" in an object file (dast_base_io.cpp): names,
// flags, the fields (type word and "BFLD1" block each), the detectors
// ("DTCT1"), record count, session configuration, encoding, presort and sort
// level, the abstraction levels ("INTER" each) with their patterns, the
// per-field abstraction and hierarchy, the shared master interval map, the
// index fields, the version and the block id. Every count read back is
// checked against its limit and the bytes left; a damaged file gives -1.
//
// The recall, counting, sorting and instant-update operations of a base
// (the DastBaseRecall table) answer here what a plain base without an
// instant extension answers: no strings (null), no counts (0 or -1), no
// extension (enabling it fails with "Base has no instant extension.\n").
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "ace/core/mem.h"
#include "ace/io/owner_file.h"
#include "ace/io/wrap.h"
#include "dast/method/dast_extension.h"
#include "dast/method/dast_field_flags.h"
#include "dast/method/dast_field_lookup.h"
#include "dast/method/dast_info_list.h"

class AceReporter;
class AceSnapshot;
class DastBaseEntryStats;
class DastInstantBaseExt;
class DastBaseField;
class DastBaseFieldRecall;
class DastBaseStats;
class DastBaseMethod;
class DastBaseRecallContextMap;
class DastDetector;
class TeraResult;

// A field's recall of a value a detector found at quality detected: every
// group quality r becomes r - (255 - detected), computed in int; groups at 0
// or below are dropped (never wrapped), with best_only every group but the
// best too, and the minimum value is lowered to the lowest group left. The
// number of groups left.
int dast_lower_detected_groups(TeraResult* r, int detected, bool best_only);
class DastDetectorInterface;
class DastInfoMap;
class DastIntervalArray;
struct DastJoinConfig;
class ContextSorter;
class TeraResult;
class TeraScanGraph;
class FieldWriter;
class RecordIterator;
class TeraAliasReader;

// A reader-writer lock that the thread holding it exclusively may take again
// (shared or exclusive): searches hold it shared, snapshot activation and
// the writer of instant lines exclusively, so that no search runs while the
// limits of the base change. A waiting exclusive taker goes before new
// shared ones, so that a steady stream of searches cannot starve it. A take
// that must wait lets a host's lock go meanwhile (AceHostLockGone): host
// callbacks run under this lock. A thread that holds it shared takes it
// shared again without waiting (a host callback of its search searching the
// base once more); its exclusive take would wait for its own search for ever
// and throws AceException instead (the host's "in use" error). The workers a
// search starts for parts of its work and waits for hold it as the search
// does for their part (AceLentScope): a host callback on a worker gets the
// same answers.
class DastInstantLock {
  public:
    DastInstantLock() = default;
    DastInstantLock(const DastInstantLock&) = delete;
    DastInstantLock& operator=(const DastInstantLock&) = delete;

    void lock();
    void unlock();
    void lock_shared();
    void unlock_shared();
    // Whether the calling thread holds the lock shared and not exclusively
    // (or works for a thread that does, for the part it was started for).
    bool held_shared_here() const;

  private:
    bool owned_here() const { return owner_.load(std::memory_order_acquire) == std::this_thread::get_id(); }

    std::mutex mutex_;                    // guards the counts below
    std::condition_variable changed_;     // signalled when the lock is given back
    int readers_ = 0;                     // shared holders
    int writersWaiting_ = 0;              // exclusive takers waiting
    bool writing_ = false;                // held exclusively
    std::atomic<std::thread::id> owner_;  // the thread holding it exclusively; none otherwise
    int depth_ = 0;                       // nested takes of the exclusive holder
};

// The recall interface of bases: what sessions ask a plain base and a base
// searched together with an incremental one alike. The bodies here are those
// of a base without instant update.
class DastBaseRecall : public DastExtensionInterface {
  public:
    DastBaseRecall() = default;
    DastBaseRecall(const DastBaseRecall&) = delete;
    DastBaseRecall& operator=(const DastBaseRecall&) = delete;
    ~DastBaseRecall() override = default;

    // Lowers the reference count of base and deletes it when the new count
    // is 0 or less. The new count; 0 for a null base.
    static int release(DastBaseRecall* base);
    // Raises the reference count. The new count.
    int retain() { return ++refCount; }

    // ---- Layout ----

    // The field mask of abstraction level i; 0 outside the levels.
    virtual uint64_t get_abstraction_pattern(int i) const = 0;
    // 0 for a plain base (an abstract base answers its pattern).
    virtual uint64_t get_abstraction_mask() const { return 0; }
    // The fields whose type word has INTERVAL.
    virtual uint64_t get_interval_fields() const = 0;
    virtual const char* get_base_name() const = 0;
    virtual const char* get_encoding() const = 0;
    virtual int get_num_abstractions() const = 0;
    virtual int get_num_detectors() const = 0;
    virtual int get_num_fields() const = 0;
    virtual int get_num_hierarchies() const = 0;
    // numRecords as stored.
    virtual int get_stored_num_records() const = 0;
    // One past the last record id (instant records included while instant
    // update is active).
    virtual int get_num_records() const = 0;
    // The encoding is "utf-8" or "utf8", in any case.
    virtual bool is_utf8() const = 0;
    // Splits the record range into n parts: bounds[0] = 0, bounds[n] =
    // get_num_records(), bounds[k] = k * get_num_records() / n. n; -1 for n
    // below 1 or a null array.
    virtual int split_record_range(int n, int* bounds) const = 0;
    // The union of the detectors' field masks, computed anew.
    virtual uint64_t get_detector_fields() const = 0;
    // The first field of that name (byte comparison); -1 for null or none.
    virtual int get_field_index(const char* name) const = 0;
    // The field's number of entries; -1 out of range.
    virtual int get_field_num_unique(int index) const = 0;
    // The field's type word; 32 (NOT_AT_ALL) for a negative index (a control
    // field), -1 at or past the field count.
    virtual int get_field_type(int index) const = 0;
    // Null for a plain base.
    virtual DastBaseRecallContextMap* get_recall_context_map() const { return nullptr; }
    // The field; null out of range.
    virtual DastBaseFieldRecall* get_field_recall(int index) const = 0;

    // ---- Base queries ----
    //
    // What a session, the data manager and the instant update ask of a
    // whole base. The answers here are those of a recall face without
    // records (-1, 0 or none); DastBase answers them over its fields
    // (dast/count/dast_base_query.cpp).

    // The record string of a record in a field (all its values joined by
    // "|") in *out, allocated in arena. 0; -1 for a field or record out of
    // range (record ids run 1 .. get_num_records() - 1).
    virtual int get_record_value(int field, uint32_t record, const char** out, AceAttach* arena) {
        return -1;
    }
    // Counts n fields crosswise over context (absent: every record): a
    // record is counted on a field when it satisfies the queries (queries
    // may be null) of all the other fields. Field i's values with a count
    // become candidates of results[i] at quality 255 with the count as info,
    // ascending when orders[i] is non-zero, else descending; skip_empty
    // drops values whose string is empty. 0; -1 for bad arguments.
    virtual int cross_count_fields(int n, const int* fields, const char* const* queries, TeraResult** results,
                                   const DastInfoList& context, const int* orders, int skip_empty) {
        return -1;
    }
    // Sorts record_ids in place (stably) by num_keys key fields: index -2
    // is skipped; bit 0 of a key mode sorts that key descending, bits 1 to
    // 3 choose the abstraction type; the first key that tells two records
    // apart decides. 0; -1 for no key, a key field out of range or a field
    // without sort keys (the ids untouched).
    virtual int sort_records(int num_keys, const int* key_field, const int* key_mode, uint32_t* record_ids,
                             int num_recs, ContextSorter* const* sorters, AceReporter* rep) {
        return -1;
    }
    // Counts a field over context into result (CountRequest::count_context):
    // mode, group, disable_blank, dedup_aliases, group_equidistant,
    // collapse_numeric, enforce_groups, remove_empty, range query (mode
    // arrayop), relation kind (0 SUM, 1 MIN, 2 MAX, 3 DEDUP) with the
    // related field index (-1 none). The count of values or groups; 0 for
    // nothing counted; -1 for a field out of range.
    virtual int count_field(int field, TeraResult* result, const DastInfoList& context, int mode, int group,
                            int disable_blank, int dedup_aliases, int group_equidistant, int collapse_numeric,
                            int enforce_groups, int remove_empty, const char* range_query, int relation,
                            int related_field, AceReporter* rep) {
        return -1;
    }
    // The first record of context per value of the field, as one candidate
    // "DEDUP" of result (CountRequest::dedup_context).
    virtual int dedup_field(int field, TeraResult* result, const DastInfoList& context, AceReporter* rep) {
        return -1;
    }
    // Every record of the base holding a value of the field that occurs in
    // context, as one candidate "WIDEN" of out (CountRequest::widen_context).
    virtual int widen_field(int field, TeraResult* out, const DastInfoList& context, int save_field,
                            AceReporter* rep) {
        return -1;
    }
    // The abstraction map's mappings of one id; an absent list on a base
    // without abstraction map.
    virtual DastInfoList map_up(uint32_t id, int arg, AceAttach* arena) { return {}; }
    virtual DastInfoList map_down(uint32_t id, int arg, AceAttach* arena) { return {}; }
    // The same over every candidate of a graph. 0.
    virtual int map_graph_up(TeraScanGraph* graph, int arg) { return 0; }
    virtual int map_graph_down(TeraScanGraph* graph, int arg) { return 0; }
    // Detection on one field (none for a field used by a detector).
    virtual TeraScanGraph* field_detect(int field, const char* query, int mode, AceReporter* rep) {
        return nullptr;
    }
    // Resolving the detectors over a query: none here.
    virtual TeraScanGraph* resolve_detectors(const char* query, uint64_t mask, int mode, uint64_t* initial,
                                             AceReporter* rep) {
        return nullptr;
    }
    // Single-word detection on one field: none here.
    virtual TeraScanGraph* detect_single_words(int field, const char* query, int mode, AceReporter* rep) {
        return nullptr;
    }
    // The abstract base of a field mask; null for 0. Held by the cache.
    virtual DastBaseRecall* get_abstract_base(uint64_t pattern) = 0;
    // A compiled deletion set (dare_read_delset) as sorted ids in arena; an
    // absent list when the file cannot be read.
    virtual DastInfoList read_delset(const char* path, AceAttach* arena);
    // The records deleted by instant update: none while there is no
    // instant extension (an absent list).
    virtual DastInfoList get_instant_deletions(AceAttach* arena) { return {}; }
    virtual uint64_t get_to_block_id() const = 0;

    // ---- Instant update (plain-base answers) ----

    // Applies one difference line: one string per field (in field order;
    // null or "" for no value) under block id to_block_id. 0; -1 here (no
    // extension).
    virtual int apply_instant_diff(const char* const* field_strs, int64_t to_block_id, AceReporter* rep) {
        return -1;
    }
    // Opens the snapshot environment of the writer (every part unlimited):
    // -1 here.
    virtual int set_open_snapshot_environment() { return -1; }
    // Publishes the current state as the newest snapshot: -1 here.
    virtual int create_and_publish_snapshot() { return -1; }
    // Whether the published snapshot equals the current state: false here.
    virtual bool check_instant_validity() { return false; }
    // Whether an instant extension exists.
    virtual bool has_instant_extension() const { return false; }
    // The used and free bytes of the extension's shared memory (64-bit
    // counts): 0 here.
    virtual int64_t get_instant_memory_used() const { return 0; }
    virtual int64_t get_instant_memory_free() const { return 0; }
    // Whether instant update is active.
    virtual bool is_instant_active() const { return false; }

    // The session side of snapshots. The newest published snapshot with one
    // reference for the caller; null without an extension.
    virtual AceSnapshot* retrieve_snapshot() { return nullptr; }
    // One more reference to snapshot (returned unchanged; null stays null).
    virtual AceSnapshot* increment_snapshot_ref(AceSnapshot* snapshot) { return snapshot; }
    // Drops one reference; the last one cleans and deletes the snapshot.
    virtual void decrement_snapshot_ref(AceSnapshot* snapshot) {}
    // Limits the base to snapshot (when enabled) and blends by to_block_id.
    // 0; -1 on failure. 0 here.
    virtual int activate_instant(bool enabled, AceSnapshot* snapshot, uint64_t to_block_id) { return 0; }
    // The number of records of the stored base (without instant records).
    virtual int get_num_main_records() const { return get_stored_num_records(); }
    // Takes the lock that makes this process the only writer of the
    // extension. 0; -1 (with a warning) here and when another process writes.
    virtual int take_writer_lock(AceReporter* rep) { return -1; }
    // The lock searches hold shared while activation and the writer hold it
    // exclusively; null for a base without instant update.
    virtual DastInstantLock* get_instant_lock() { return nullptr; }

    std::atomic<int> refCount{1};  // holders of the base (sessions on several threads share it)
};

class DastBase : public DastBaseRecall, public virtual AceWrap, public DastFieldLookup {
  public:
    static constexpr const char* MAGIC = "BASE6";
    // Most fields and detectors (addressed by bits of 64-bit masks).
    static constexpr int MAX_FIELDS = 64;
    static constexpr int MAX_DETECTORS = 64;
    // Detector kinds of assign_detector.
    enum DetectorType { INDEX = 1, REGEXP = 2, GEO = 3 };

    static void* operator new(size_t size) { return AceMem::operator new(size); }
    static void operator delete(void* p) { AceMem::operator delete(p); }

    // A base without fields (filled by read).
    DastBase();
    // One new field per name (a null name leaves the field unnamed); copies
    // of every string (the session only when not empty); sort_level as
    // dast_sort_level gives it for a sort-mode string. More than 64 names
    // throw AceException.
    DastBase(const char* const* names, int num_names, const char* session, const char* filename,
             const char* access_dir, const char* encoding, int presort, int sort_level, const char* version,
             int num_abstracts, int num_hierarchies);
    // clean, then the fields and detectors are deleted.
    ~DastBase() override;

    // Makes the abstract base of source for a field mask, or null (with a
    // check report) when the mask cannot be abstracted. Installed once by
    // the room that holds the abstract bases; without it no mask gives a
    // base.
    using AbstractBaseMaker = DastBaseRecall* (*)(DastBase* source, uint64_t mask);
    static void set_abstract_base_maker(AbstractBaseMaker maker);

    // Back to the configured state: fields and detectors cleaned (not those
    // of a derived base, which belong to its source), record
    // count 1, cached abstract bases released, abstraction levels and
    // patterns forgotten, file names and access directory forgotten, the
    // master interval released; detector and master masks 0. 0.
    int clean();

    // ---- Configuration (0, or a field index where stated; -1 on failure) ----

    // Defines abstraction level index by field names (null and empty names
    // skipped): each field's hierarchy becomes at least numHierarchies -
    // index and its bit joins the level's mask. 0 and nothing changed for an
    // empty list or an index outside the levels; an unknown name warns
    // "Unknown Field '%s' in abstractions configuration" and gives -1.
    int add_abstract(int index, int hierarchy, const char* const* names, int n);
    // Configures one field: the storage-type string (a refused one printed
    // through rep as "Field %d, %s with %s cannot be assigned!\n%s\n"),
    // INDEX_EMPTY, the partial frequency (PARTIAL only), the collation, the
    // global and anti alias files (read by TeraAliasFileReader; "" or null
    // for none), the alias generator and the abstraction level. The field's
    // index; -1 for an unknown field or a refused type.
    int assign(const char* fieldname, const char* type, int partial_freq, const char* collation,
               const char* global_alias, const char* anti_alias, const char* alias_generator_type,
               const char* alias_generator_name, const char* alias_generator_options,
               const char* alias_generator_configure_cmd, const char* alias_generator_generate_cmd,
               int abstraction, AceReporter* rep, int do_index_empty);
    // The same with readers the caller made (owned by the field from then
    // on, also when -1 is returned).
    int assign_readers(const char* fieldname, const char* type, int partial_freq, const char* collation,
                       TeraAliasReader* global_alias, TeraAliasReader* anti_alias,
                       const char* alias_generator_type, const char* alias_generator_name,
                       const char* alias_generator_options, const char* alias_generator_configure_cmd,
                       const char* alias_generator_generate_cmd, int abstraction, AceReporter* rep,
                       int do_index_empty);
    // Adds a detector of type INDEX, REGEXP or GEO over n fields named in
    // fieldnames (optional prefixes, suffixes and initials per field). 0; -1
    // for a 65th detector, n outside 0..64 or an unknown field name.
    int assign_detector(const char* name, int type, const char* extra, const char* const* fieldnames, int n,
                        uint64_t reeval_fields, const char* const* pref_list, const char* const* suf_list,
                        int no_field_data, const int* initials_list);
    // The field's reconfigure with method: a field without method takes it
    // (owned from then on), a field with one copies its recall options (the
    // caller keeps method). The field index; -1 for an unknown name or a
    // failed reconfiguration.
    int configure_field(const char* fieldname, DastBaseMethod* method);
    // The detector's set_method (the detector owns it). 0; -1 for an index
    // outside the detectors (the caller keeps detector).
    int configure_detector(int index, DastDetectorInterface* detector);
    int set_base_name(const char* name);
    // Null or "" clears the session configuration.
    int set_session(const char* config);
    // Non-zero sets bit 0 of flags, zero clears it.
    int set_implicit_delete(int value);
    int set_to_block_id(uint64_t block_id);
    int set_file_names(const char* names);
    int set_access_dir(const char* dir);
    // Replaces both index-field lists (at most 64 field indexes each; a
    // secondary list needs a primary one). 0; -1 and nothing changed
    // otherwise.
    int set_index_fields(const int* primary_ids, int num_primary, const int* secondary_ids,
                         int num_secondary);
    // Sets or clears LATE_LINK. The index; -1 out of range.
    int set_latelink_field(int index, int latelink);
    // 1 or 0; -1 out of range.
    int get_latelink_field(int index) const;
    // Copies the recall configuration of a base with the same layout: every
    // field's method and every detector reconfigured from the other's
    // (null where the other has none). 0; non-zero when some part failed.
    int reconfigure(const DastBase* config_base);

    // ---- Field access structures (dast_base_access.cpp) ----

    // Makes the field's method from its access text list
    // ("<accessDir>/<field>.tera") with the field's IN_INDEX_STORAGE bit as
    // the in-index flag. -1 for an index out of range; 0 for a field without
    // PRIMARY_ACCESS; else the field's result. A method that builds no
    // primary access (-2) takes PRIMARY_ACCESS off the field and prints
    // "Method doesn't support primary access!\n".
    int make_access(int index, AceReporter* rep);
    // Makes every PRIMARY_ACCESS field's method, then every detector (time
    // section "MAKE_ALL_ACCESS", progress sections "Making Methods" and
    // "Making Detectors"). A method without primary access prints "No
    // Primary access for method." and the loop goes on (the field keeps its
    // flag); any other failure gives the check report "rc" and -1. 0.
    // With more than one build worker thread
    // (DastParallelResource::get_build_worker_threads) the fields' methods
    // are made on that many threads at once; a method that must stay on the
    // thread that made it is made on the calling thread. rep is then called
    // on the calling thread only, with the messages and progress lines of a
    // make field after field, in field order; the first failing field in
    // field order decides the result, and no later field is started after a
    // failure. The detectors follow one after the other.
    int make_all_access(AceReporter* rep);
    // Writes the field's method as an access file ("DUMP_ACCESS"). The
    // field's result; 0 for a field without PRIMARY_ACCESS; -1 for an index
    // out of range.
    int dump_access(int index, const char* path, AceReporter* rep);
    // Loads the method of the field of that name from an access file in a
    // load mode 0 to 3 ("LOAD_ACCESS"). The field's result; an unknown name
    // or a field without PRIMARY_ACCESS warns "Cannot load access file '%s':
    // '%s' is not recognized as an index field" and gives -1.
    int load_field_access(const char* name, const char* path, int mode, AceReporter* rep);
    // Deletes the method of a PRIMARY_ACCESS field: 1; 0 for a field without
    // PRIMARY_ACCESS (the method kept); -1 for an index out of range.
    int delete_access(int index);

    // ---- Detector access files ----

    // The detector's make with fileNames (time section "MAKE_DETECTOR").
    // -1 for an index out of range.
    int make_detector(int index, AceReporter* rep);
    // Writes the detector as an object file ("DUMP_DETECTOR"). The dump's
    // result; -1 for an index out of range.
    int dump_detector(int index, const char* path, AceReporter* rep);
    // Loads the detector from an object file ("LOAD_DETECTOR"). The load's
    // result; -1 for an index out of range.
    int load_detector(int index, const char* path, int mode, AceReporter* rep);
    // The same by detector name ("LOAD_ACCESS"); an unknown name warns
    // "Cannot load access file '%s': '%s' is not recognized as a detector"
    // and gives -1.
    int load_detector_access(const char* name, const char* path, int mode, AceReporter* rep);

    // ---- Queries ----

    uint64_t get_abstraction_pattern(int i) const override;
    uint64_t get_interval_fields() const override;
    const char* get_base_name() const override { return baseName; }
    const char* get_encoding() const override { return encoding; }
    int get_num_abstractions() const override { return numAbstractions; }
    int get_num_detectors() const override { return numDetectors; }
    int get_num_fields() const override { return numFields; }
    int get_num_hierarchies() const override { return numHierarchies; }
    int get_stored_num_records() const override { return numRecords; }
    int get_num_records() const override;
    bool is_utf8() const override;
    int split_record_range(int n, int* bounds) const override;
    uint64_t get_detector_fields() const override;
    int get_field_index(const char* name) const override;
    int get_field_num_unique(int index) const override;
    int get_field_type(int index) const override;
    DastBaseFieldRecall* get_field_recall(int index) const override;
    // Null for pattern 0, else the cached abstract base of the pattern, made
    // on the first request under the cache's lock (time section
    // "MAKE_ABSTRACT_BASE"); null when the pattern cannot be abstracted. The
    // cache holds the base until clean.
    DastBaseRecall* get_abstract_base(uint64_t pattern) override;
    uint64_t get_to_block_id() const override { return toBlockId; }
    // The field's info map; null out of range.
    DastInfoMap* get_field_info_map(int index) const;

    DastBaseField* get_field(int index) const;
    const char* get_field_name(int index) const;
    // The field's access text-list name in arena when the field writes one
    // (WRITE_ACCESS_LIST), else ""; null out of range.
    const char* get_field_tera_name(int index, AceAttach* arena) const;
    DastBaseMethod* get_method(int index) const;
    DastDetector* get_detector(int index) const;
    // The first detector of that name; -1 for null or none.
    int get_detector_index(const char* name) const;
    // The detector's field mask; 0 out of range.
    uint64_t get_detector_fields(int index) const;
    // "<accessDir>/<name>.det.bin" in arena; null out of range or for a name
    // that cannot be a file name.
    const char* get_detector_bin_name(int index, AceAttach* arena) const;
    int get_sort() const { return sortLevel; }
    int get_preSort() const { return presort; }
    const char* get_version_string() const { return version; }
    const char* get_session_config() const { return sessionConfig; }
    const char* get_file_names() const { return fileNames; }
    const char* get_access_dir() const { return accessDir; }
    bool has_implicit_delete() const { return (flags & 1) != 0; }
    const char* get_config_key() const { return configKey; }
    const char* get_config_key_md5() const { return configKeyMd5; }
    // The field's collation compare (null strings count as ""); 0 for an
    // index out of range.
    int compare_collation(int index, const char* a, const char* b) const;
    // "FILENAMES\t%s\n", "RECORDS\t%d\n", then every field's lines. 0.
    int print(AceReporter* rep) const;

    // ---- Base queries (defined with the counting, dast/count) ----

    int get_record_value(int field, uint32_t record, const char** out, AceAttach* arena) override;
    int cross_count_fields(int n, const int* fields, const char* const* queries, TeraResult** results,
                           const DastInfoList& context, const int* orders, int skip_empty) override;
    int sort_records(int num_keys, const int* key_field, const int* key_mode, uint32_t* record_ids,
                     int num_recs, ContextSorter* const* sorters, AceReporter* rep) override;
    int count_field(int field, TeraResult* result, const DastInfoList& context, int mode, int group,
                    int disable_blank, int dedup_aliases, int group_equidistant, int collapse_numeric,
                    int enforce_groups, int remove_empty, const char* range_query, int relation,
                    int related_field, AceReporter* rep) override;
    int dedup_field(int field, TeraResult* result, const DastInfoList& context, AceReporter* rep) override;
    int widen_field(int field, TeraResult* out, const DastInfoList& context, int save_field,
                    AceReporter* rep) override;
    TeraScanGraph* field_detect(int field, const char* query, int mode, AceReporter* rep) override;
    TeraScanGraph* detect_single_words(int field, const char* query, int mode, AceReporter* rep) override;
    // Every detector whose field mask meets mask resolved over query
    // (detector_resolve) and merged into one graph of per-field edges (edge
    // tag: the base field, variant: the origin); *initial gets the fields
    // that take initials. Null when no detector applies or one fails.
    TeraScanGraph* resolve_detectors(const char* query, uint64_t mask, int mode, uint64_t* initial,
                                     AceReporter* rep) override;
    // Detector i's lookup of query turned into per-field edges over the
    // fields of search_fields; *initial_fields gets the searched fields that
    // take initials. The caller owns the graph; null when the lookup finds
    // nothing or resolution fails (check report).
    TeraScanGraph* detector_resolve(int i, const char* query, uint64_t search_fields, int mode,
                                    uint64_t* initial_fields, AceReporter* rep);

    // Every field's record string of a record: values[i] (in arena) and
    // lengths[i] (bytes; untouched for a field that yields no text). 0; -1
    // for a record outside 1 .. numRecords - 1.
    int get_record(uint32_t record, int* lengths, const char** values, AceAttach* arena);
    // The record ids whose value in field equals value, in arena: their
    // number; -1 for a field out of range or one that cannot answer.
    int get_record_ids(int field, const char* value, const uint32_t** out, AceAttach* arena,
                       AceReporter* rep);
    // ---- Table lookups (dast/count/dast_base_lookup.cpp) ----
    //
    // Lookups of the table completer over record ids; deleted (may be empty)
    // answers true for records to leave out. A field's missing string
    // counts as "".

    // The records whose key field holds key, but the deleted ones: their ids
    // (*ids) and for each the strings of num_fields fields from first_field
    // on ((*rows)[i][k]), in arena. Their number; 0 with null arrays when
    // none is left; -1 for a field out of range or a field that cannot
    // answer.
    int get_rows_by_value(int key_field, const char* key, int first_field, int num_fields,
                          const char**** rows, const uint32_t** ids,
                          const std::function<bool(uint32_t)>& deleted, AceAttach* arena, AceReporter* rep);
    // The strings of num_fields fields from first_field on of the first
    // record (in get_record_ids order) whose field first_field + key_offset
    // holds key and that is not deleted; null when there is none.
    const char** get_first_row_by_value(int key_offset, const char* key, int first_field, int num_fields,
                                        const std::function<bool(uint32_t)>& deleted, AceAttach* arena,
                                        AceReporter* rep);
    // A record holding values[c] in field field_offset + c for every key
    // column c = key_positions[k], k < num_keys (the first two by their
    // record lists, the others by the record's string). The first such
    // record id; 0 for none; -1 for bad arguments or a failed lookup.
    int find_record_by_values(int field_offset, const char* const* values, int num_keys,
                              const int* key_positions, AceReporter* rep);
    // The same three lookups by the names the difference files and the table
    // completer use (damo/maintain): the records of a value with n fields
    // from a first field, the first such record's values, the record of a
    // relation by its key positions; skip answers true for records to leave
    // out.
    int collect_field_records(int field, const char* value, int first_field, int n, const char**** values,
                              const uint32_t** ids, const std::function<bool(uint32_t)>& skip,
                              AceAttach* arena, AceReporter* rep) {
        return get_rows_by_value(field, value, first_field, n, values, ids, skip, arena, rep);
    }
    const char** get_first_record_values(int field, const char* value, int first_field, int n,
                                         const std::function<bool(uint32_t)>& skip, AceAttach* arena,
                                         AceReporter* rep) {
        return get_first_row_by_value(field, value, first_field, n, skip, arena, rep);
    }
    int find_relation_record(int first_field, const char* const* record, int num_keys,
                             const int* key_positions, AceReporter* rep) {
        return find_record_by_values(first_field, record, num_keys, key_positions, rep);
    }
    // Compiles the deletion-set text file at path (TAB-separated lines of
    // the P primary then the S secondary ID values) into "<path>.bin"
    // (dare_write_delset). 0; -1 without primary fields or when the file
    // cannot be created, -2 / -3 for an unknown primary / secondary field.
    // Throws AceException "File not found" for a missing text file and when
    // writing fails.
    int compile_delset(const char* path, int num_primary, const char* const* primary, int num_secondary,
                       const char* const* secondary, AceReporter* rep);
    // The existing records that a new record with these field values (one
    // per field) replaces, by the primary and secondary index fields, in
    // arena: their number (0 for none); -1 when a lookup fails.
    int find_replaced_records(const char* const* values, const uint32_t** out, AceAttach* arena,
                              AceReporter* rep);
    // The intervals of an abstraction over the fields of mask: a new array
    // (the caller owns it) from a level or an OPTIMIZED field whose mask is
    // exactly mask ("Exact match"), or combined from levels and fields that
    // cover it ("Create new"); null when some bit stays uncovered.
    DastIntervalArray* get_abstraction(uint64_t mask);

    // ---- Build (dast_base_build.cpp; see dast_base_build.h) ----
    // Results 0 (or a count where stated), -1 on failure (the base must then
    // be cleaned before another build); field masks name fields to leave out.

    // Builds the base from one file. sort: "FULL", "PARTIAL" or another
    // sort mode; the sorted road runs only when some field is OPTIMIZED and
    // the sort level is not 0, otherwise make_sorted over the file (copyfile
    // unused). copyfile: receives the records in sorted order; outfiles: noted
    // in fileNames instead of filename; cache_dir: the alias caches.
    int make(const char* filename, const char* sort, const char* copyfile, const char* outfiles,
             const char* cache_dir, AceReporter* rep);
    // Builds the base from n files read one after the other, unsorted.
    int make_sorted(const char* const* filenames, int n, const char* outfiles, const char* cache_dir,
                    AceReporter* rep);
    // Writes the records of filename into copyfile in sort-head order.
    int sort(const char* filename, const char* sort, const char* copyfile, AceReporter* rep);
    // Distributes the records of filename over splits files named from
    // split_stem ("input.txt": input.000.split, ...) by presort key.
    int split(const char* filename, const char* split_stem, int splits, AceReporter* rep);
    // The statistics phase; numRecords, or -1. num_records > 0 replaces the
    // counted value.
    int build_stats(RecordIterator* iter, DastBaseStats* stats, DastBaseEntryStats* entry_stats,
                    const char* cache_dir, AceReporter* rep, int num_records, uint64_t ignore_fields);
    // Every field's begin_make. 0; -1 when one failed.
    int compile_stats(DastBaseStats* stats, DastBaseEntryStats* entry_stats, uint64_t ignore_fields,
                      const char* cache_dir, AceReporter* rep);
    // Enters every record (one writer per field). 0 or -1.
    int enter_records(DastBaseEntryStats* entry_stats, FieldWriter* writers, RecordIterator* iter,
                      uint64_t ignore_fields, AceReporter* rep);
    // The one-thread form: one past the last record id entered, or -1.
    int enter_records_single(DastBaseEntryStats* entry_stats, FieldWriter* writers, RecordIterator* iter,
                             uint64_t ignore_fields, AceReporter* rep);
    // Marks the stand-alone strings of the global aliases frequent. 0.
    int make_freq_alias(DastBaseEntryStats* entry_stats, AceReporter* rep);
    // Finishes the fields (BASIC first) and releases their entering state.
    int make_fields(FieldWriter* writers, DastBaseEntryStats* entry_stats, AceReporter* rep,
                    uint64_t ignore_fields);
    // The boundaries of the abstraction levels from the OPTIMIZED fields.
    int finish_abstractions(DastBaseEntryStats* entry_stats);
    // Writes every record of iter as a line into a new file copyname.
    static int write_sorted(const char* copyname, RecordIterator* iter, AceReporter* rep);

    // ---- Multi-table build (dast_multi_table.cpp; see dast_multi_table.h) ----
    // Results 0, -1 on failure (the base is then no usable multi-table base
    // and must be cleaned); every exit leaves all fields in view and the
    // build worker count as it was.

    // Builds the base from a master table (fields 0 .. num_master - 1, the
    // last of them the master ID master_id_field), a relation table
    // (num_relation columns, column 0 the master ID; fields num_master ..
    // num_master + num_relation - 2) and, with a slave file and a slave ID
    // field name, a slave table (its column 0 the slave ID, which is the
    // last relation field at slave_offset = num_master + num_relation - 2;
    // its other columns the fields after it). Every record is one relation
    // line, ordered by the master table's ID list, then by the relation's
    // OPTIMIZED column; the master fields reach the relation records through
    // the master interval map. sort, outfiles and cache_dir as in make.
    int make_multi_table(const char* master_id_field, int num_master, const char* relation_file,
                         int num_relation, const char* slave_id_field, const char* slave_file,
                         int slave_offset, const char* master_filename, const char* sort,
                         const char* outfiles, const char* cache_dir, AceReporter* rep);
    // The relation phase on the relation window (its field 0 the master ID,
    // never entered again): sorts the relation lines, builds the relation
    // fields and appends the first record of every master to
    // master_intervals. relation_copy: a new file receiving the records in
    // record order, or null.
    int add_relation_table(DastJoinConfig* join, DastIntervalArray* master_intervals,
                           const char* relation_copy, const char* cache_dir, AceReporter* rep);
    // The relation lines of every master in the order of the master ID
    // field's access list (by optimized_column within a master when it is
    // 0 or more); numRecords becomes one past the last relation record. A
    // new iterator (the caller owns it), or null.
    RecordIterator* sort_relation_table(DastJoinConfig* join, const char* relation_file, int optimized_column,
                                        AceReporter* rep);
    // The slave phase on the slave window (its field 0 the slave ID, never
    // entered again) over the slave line of every relation record.
    int make_slave(DastJoinConfig* join, const char* slave_copy, const char* outfiles, const char* cache_dir,
                   RecordIterator* iter, int num_records, AceReporter* rep);
    // Gives every field in view the master interval map; the fields that
    // take it as their own share it as masterInterval. 0; -1 when a field's
    // own map and the master map do not compose.
    int expand_intervals(DastInfoMap* map, AceReporter* rep);

    // ---- Instant update (dast_base_instant.cpp; lines and transfers in
    // dast/count/dast_base_instant_diff.cpp) ----
    //
    // All instant-update data of the base lives in one shared memory
    // ("<path>#0.qvs", ...): the base's record counter, journal and
    // deletions, the published snapshots ("SNAPB"), then every field's and
    // detector's extension, created and attached in that order. One process
    // writes (it holds the writer lock "<path>#0.qvs.lock" from its first
    // write on); a second writer is refused. Readers activate published
    // snapshots; activation and the writer hold the base's instant lock
    // exclusively, searches hold it shared.

    // Creates or attaches the extension named path (without "#0.qvs") with
    // an initial size of INSTANT_INITIAL_UNITS units (an existing memory
    // keeps the size its header gives) and enables instant update. A second
    // call only enables it again. 0; -1 (or the chain check's code) with a
    // report. Creating or mapping the files throws AceException.
    int load_instant_extension(const char* path, bool deletions_only);
    // Enabling without extension warns "Base has no instant extension.\n"
    // and gives -1; else every field and detector follows (not for a
    // deletions-only base).
    int set_instant_enabled(bool value) override;
    // The snapshot cells: the base extension's two, then (unless
    // deletions-only) every field's and every detector's.
    unsigned snapshot_size() override;
    int create_snapshot(int** cursor) override;
    int activate_snapshot(int** cursor) override;
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override;
    void instant_ext_create() override;
    int instant_ext_load() override;
    int set_from_limit(unsigned id) override;
    int instant_extend(AceFileMapMem* mem, unsigned first_base_id, int field_type) override;

    AceSnapshot* retrieve_snapshot() override;
    AceSnapshot* increment_snapshot_ref(AceSnapshot* snapshot) override;
    void decrement_snapshot_ref(AceSnapshot* snapshot) override;
    int activate_instant(bool enabled, AceSnapshot* snapshot, uint64_t to_block_id) override;
    // Activates snapshot (unless it is the one applied) and blends by
    // to_block_id. 0; -1 without extension.
    int apply_instant_range(AceSnapshot* snapshot, uint64_t to_block_id);
    // Writes snapshot into the free buffer, then raises the signature. -1
    // for a snapshot of another length or without the writer lock.
    int write_snapshot(AceSnapshot* snapshot);
    int set_open_snapshot_environment() override;
    // 0; -1 when the snapshot made has not the expected length (it is not
    // published) or the writer lock is held by another process.
    int create_and_publish_snapshot() override;
    // After a writer stopped between applying records and publishing them:
    // mends the fields' rows of the records it took up to taken_end against
    // the cells of the last publication (DastInstantFieldExt::roll_back). 0 or
    // -1.
    int roll_back_fields(const AceSnapshot* published, uint32_t taken_end);
    bool check_instant_validity() override;
    // The base has an extension whose memory this process created.
    bool has_new_instant_extension() const { return instBaseExt && mapMem && !mapMem->existing; }
    // The shared memory (or null), marked as found existing from then on.
    AceFileMapMem* take_instant_memory();
    // Takes the writer lock of the extension (once per base object). 0; -1
    // with the warning "Instant update: another process writes to
    // '%s#0.qvs'" when another process holds it.
    int take_writer_lock(AceReporter* rep) override;

    int apply_instant_diff(const char* const* field_strs, int64_t to_block_id, AceReporter* rep) override;
    // The line applied in the open state and published. 0 or -1.
    int apply_instant_diff_snapshotted(const char* const* field_strs, int64_t to_block_id, AceReporter* rep);
    // Re-applies this base's instant records from block block_id on to
    // other and publishes them there: their number; the negative code of
    // the first line other refuses.
    int transfer_instant_records(DastBaseRecall* other, int64_t block_id, AceReporter* rep);

    bool has_instant_extension() const override { return instBaseExt != nullptr; }
    int64_t get_instant_memory_used() const override;
    int64_t get_instant_memory_free() const override;
    bool is_instant_active() const override { return instantEnabled; }
    bool is_deletions_only() const { return deletionsOnly; }
    DastInstantLock* get_instant_lock() override { return instBaseExt ? &instantLock_ : nullptr; }
    DastInstantBaseExt* get_instant_base_ext() const { return instBaseExt.get(); }
    AceFileMapMem* get_instant_memory() const { return mapMem.get(); }
    // The signature of the snapshot applied last; 0xFFFFFFFF for none.
    uint32_t get_applied_signature() const { return appliedSign; }
    // The signature counter of the published snapshots; 0 without extension.
    uint32_t get_published_signature() const;
    DastInfoList get_instant_deletions(AceAttach* arena) override;

    // Units of a new extension's first segment (4 bytes each: 256 MiB,
    // sparse).
    static constexpr unsigned INSTANT_INITIAL_UNITS = 0x4000000;
    // Bytes a line needs free in the shared memory.
    static constexpr int64_t INSTANT_MIN_FREE = 32768;

    // ---- Stored form (dast_base_io.cpp) ----

    // Reads a "BASE6" block (time section "READ_BASE"). 0; -1 (or a field's
    // or detector's negative code) with a check report for a bad block, a
    // count over its limit or the bytes left, a stored id that is no field
    // index, or bytes after the block. A failed base must be cleaned or
    // destroyed.
    int read(AceFile* file) override;
    // Writes the block (time section "SAVE_BASE"). 0; -1 at the first
    // failing field, detector or level block.
    int save_with_magic(AceFile* file) override;
    // Builds configKey and configKeyMd5 from the layout and settings.
    void make_config_key();

    // ---- Members (see the class comment; strings and arrays in arena) ----

    char* configKey = nullptr;     // configuration key, made by read
    char* configKeyMd5 = nullptr;  // its MD5, 32 upper-case hex digits
    AceAttach arena;               // strings and arrays below
    int flags = 1;                 // bit 0: implicit delete
    int mapped = 0;                // read from a mapped file
    char* version = nullptr;       // version text
    char* baseName = nullptr;
    char* fileNames = nullptr;      // source file names of the build
    char* accessDir = nullptr;      // directory of the access files
    char* sessionConfig = nullptr;  // session configuration
    char* encoding = nullptr;       // character encoding name
    int* primaryIds = nullptr;      // primary index fields
    int numPrimaryIds = 0;
    int* secondaryIds = nullptr;  // secondary index fields
    int numSecondaryIds = 0;
    int presort = 0;     // number of presort files
    int sortLevel = 0;   // 0 to 100
    int numRecords = 1;  // one past the last record id
    int numFields = 0;
    DastBaseField** fieldComp = nullptr;  // numFields owned fields
    int numDetectors = 0;
    DastDetector* detectorArray[MAX_DETECTORS] = {};  // owned
    uint64_t detectorFields = 0;                      // union of the detectors' masks
    uint64_t masterIntervalFields = 0;                // fields sharing masterInterval
    DastInfoMap* masterInterval = nullptr;            // shared (reference counted)
    DastIntervalArray** abstractionLevel = nullptr;   // numAbstractions owned arrays
    uint64_t* abstractionPattern = nullptr;           // numAbstractions masks
    int numAbstractions = 0;
    int numHierarchies = 0;
    int* fieldAbstraction = nullptr;  // per field: its level, -1 none
    int* fieldHierarchy = nullptr;    // per field: hierarchy depth
    uint64_t toBlockId = 0;           // block up to which the data is covered

  protected:
    // The base part of a derived base: names, paths, counts, settings and
    // the per-field abstraction and hierarchy copied into the new base's
    // arena; a fields array of the source's size with every slot null; no
    // detectors, abstraction levels, master interval or cached abstract
    // bases. The derived base fills the field slots and must empty them (and
    // any borrowed detector slots) before this part is destroyed.
    explicit DastBase(const DastBase& source);

  private:
    // New field array of n unnamed fields with their per-field arrays.
    void make_fields(int n);
    // New level arrays for n levels (patterns 0).
    void make_levels(int n);
    // Deletes the levels and forgets the patterns.
    void drop_levels();
    // The field or -1 by name; warns nothing.
    DastBaseField* field_by_name(const char* name, int* index) const;
    char* copy(const char* text) { return text ? arena.strdup(text) : nullptr; }
    // The installed maker of abstract bases (null until one is installed).
    static std::atomic<AbstractBaseMaker>& abstract_base_maker();

    // The snapshot cells of the fields and detectors in order (mode 0
    // create, 1 activate, 2 clean).
    int parts_snapshot(int** cursor, int mode);
    // Releases the writer lock file.
    void drop_writer_lock();
    // Cleans snapshots without references (and those left for later) under
    // the exclusive instant lock, and deletes them.
    void clean_unused_snapshots(AceSnapshot* snapshot);

    // Instant update (declared so: the memory outlives the extension).
    std::unique_ptr<AceFileMapMem> mapMem;               // the shared memory; null before loading
    std::unique_ptr<DastInstantBaseExt> instBaseExt;     // the base's part; null without extension
    SnapshotSharedItem* snapShare = nullptr;             // the published snapshots
    AceSnapshot* currentSnapshot = nullptr;              // the newest retrieved (one reference)
    unsigned snapshotLength = 0;                         // cells of a full snapshot
    uint32_t appliedSign = 0xFFFFFFFFu;                  // signature applied last; none
    bool instantEnabled = false;                         // instant update is on
    bool deletionsOnly = false;                          // records deletions only
    AceFileLock writerLock_;                             // the writer lock file, while taken
    DastInstantLock instantLock_;                        // searches against activation and writing
    std::mutex snapshotMutex_;                           // guards currentSnapshot and the counts
    std::vector<AceSnapshot*> unusedSnapshots_;          // without references, to clean (snapshotMutex_)
    bool borrowsParts_ = false;                          // fields and detectors hold another base's members
    std::mutex abstractMutex_;                           // guards abstractBases_
    std::map<uint64_t, DastBaseRecall*> abstractBases_;  // cache by pattern, one reference each
};
