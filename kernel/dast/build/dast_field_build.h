// DastFieldBuild: one field's share of building a base. The base build
// drives the phases and calls, for every field, in this order:
//   begin_make            after the statistics (one worker thread per field
//                         at a time, or the calling thread)
//   make_global_aliases   when needs_global_aliases says so
//   enter                 once per record, in record-id order
//   mark_frequent         for the stand-alone strings of the global aliases
//   write_entries         the access text list of an ADVANCED field
//   finish                terminate, close the field's writer, "No data" hint
// Each step works on the field, its statistics (DastBaseStats::Field), its
// entering state (DastBaseEntryStats::Field, made by the caller) and its
// writer (FieldWriter, opened by the caller on the field's access text
// list). Steps of different fields may run on different threads; one field's
// steps run on one thread at a time, but for resolve, which several threads
// may call at once between its enters.
//
// Field forms: BASIC fields have one row per record (OPTIMIZED: per run of
// equal consecutive values); their "|"-separated alias parts become the
// entries numRows + i after terminate. ADVANCED fields number their distinct
// value parts (the statistics' value set, in collation order) as entries and
// link entries and rows both ways; global, anti and generated aliases become
// alias pairs, generated aliases also artificial entries from numValues on.
//
// Failures are check reports with the failed expression's text and -1; the
// field keeps what was built so far and the base build stops.
#pragma once

#include <cstdint>
#include <functional>

#include "dast/base/dast_base_stats.h"
#include "dast/build/dast_part_queue.h"

// The threads of the fields' finish whose parts have no field left, lent to
// the fields still running: a field's threaded step hands its parts to the
// pool (run), where the idle threads (help) take them beside the step's own
// threads. No thread is started for the pool, so the threads stay within
// the build's. A step that finds the pool (current) sizes its parts by its
// own threads and the idle ones.
class DastFinishHelpers {
  public:
    DastFinishHelpers() = default;
    DastFinishHelpers(const DastFinishHelpers&) = delete;
    DastFinishHelpers& operator=(const DastFinishHelpers&) = delete;

    // The threads waiting in help now.
    int idle();
    // Runs body(p) for every p of 0 .. parts - 1 on the calling thread, on
    // up to threads - 1 threads of its own and on the idle threads; returns
    // once all have ended and rethrows the first exception of a part.
    void run(int parts, int threads, const std::function<void(int)>& body);
    // Takes parts of runs until close.
    void help();
    // Ends every help (no run is to come).
    void close();

    // The pool of the calling thread's scope; null outside any.
    static DastFinishHelpers* current();
    class Scope {
      public:
        explicit Scope(DastFinishHelpers* pool);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

      private:
        DastFinishHelpers* previous_;
    };

  private:
    DastPartQueue queue_;
    int idle_ = 0;  // threads waiting in help (under the queue's lock)
};

class AceReporter;
class DastBaseField;
class TeraAliasReader;

class DastFieldBuild {
  public:
    // Memory bound of the partial-index set before it spills to
    // "<fileNames>.<field>.partials".
    static constexpr long long PARTIAL_SET_LIMIT = 10485760;

    // Starts the field's build from its statistics: the partial set, the
    // generated aliases (unless the trace switch "ALIAS_GEN_CACHE_DISABLED"
    // is set, through the cache in cacheDir), the global and anti alias
    // strings as entries, the entry and row lists, the string or number
    // storage and the interval array; the statistics' value set is deleted.
    // numRecords is the record count (records + 1). 0; -1 when a step fails,
    // among them a generator refusing its options (with the parser's message
    // and the check report).
    static int begin_make(DastBaseField* field, DastBaseEntryStats::Field* f, DastBaseStats::Field* stats,
                          int64_t numRecords, const char* fileNames, const char* cacheDir, AceReporter* rep);
    // Whether the base must call make_global_aliases: the field has a global
    // or anti alias reader, or generated alias pairs.
    static bool needs_global_aliases(const DastBaseField* field, const DastBaseEntryStats::Field* f);
    // ADVANCED: the pairs of the global (weights made non-negative) and anti
    // (non-positive) aliases; then the generated pairs of every value entry.
    // 0; -1 when an alias reader fails.
    static int make_global_aliases(DastBaseField* field, DastBaseEntryStats::Field* f);
    // Enters one record's value (split in place at "|"). OPTIMIZED: a value
    // equal to the previous record's (as the writer remembers it; without a
    // writer every value starts a row) joins the current row (0) unless
    // force is set. BASIC: the writer gets (main value, row). 1 when
    // entered, 0 when joined, -1 on failure.
    static int enter(DastBaseField* field, DastBaseEntryStats::Field* f, char* value, uint32_t recordId,
                     FieldWriter* writer, bool force = false);
    // What resolve answers for a value that enter must split and look up
    // itself.
    static constexpr int RESOLVE_LATER = -3;
    // Whether resolve can answer for the field: an ADVANCED field without
    // OPTIMIZED rows whose values are looked up in a string table.
    static bool can_resolve(const DastBaseField* field);
    // For a field of can_resolve: the entry enter finds for value when it
    // has no "|" (0 for the empty value, -1 for none), else RESOLVE_LATER.
    // Only reads the field's string storage, so several threads may resolve
    // at once while the field's other steps wait.
    static int resolve(const DastBaseField* field, const char* value);
    // resolve of n values at once (entries[k] for values[k]): the reads of
    // each look-up are asked for a few values ahead, so that they arrive
    // while the values before are looked up. The same answers.
    static void resolve_many(const DastBaseField* field, char* const* values, int n, int* entries);
    // enter of a value whose entry resolve gave (not RESOLVE_LATER): what
    // enter does with the same value. 1; -1 on failure.
    static int enter_resolved(DastBaseField* field, DastBaseEntryStats::Field* f, const char* value,
                              int entry, uint32_t recordId);
    // ADVANCED: marks the entry of value frequent (its row list becomes the
    // marked list) when its list is empty or force is set. 0 (also for other
    // fields); -1 with the check report "base_id" when value has no entry.
    static int mark_frequent(DastBaseField* field, DastBaseEntryStats::Field* f, const char* value,
                             bool force, AceReporter* rep);
    // Whether write_entries writes anything for the field: an ADVANCED field
    // with WRITE_ACCESS_LIST and a string storage.
    static bool writes_entries(const DastBaseField* field);
    // For a field of writes_entries: writes (string, entry id) for every
    // non-empty stored entry from 1 on, the lines of a large string table
    // laid out on up to threads threads (the same bytes). 0.
    static int write_entries(DastBaseField* field, FieldWriter* writer, int threads = 1);
    // Finishes the field: row count, info map of an OPTIMIZED field, the id
    // maps of an ADVANCED field, the alias entries of a BASIC field, the
    // storage kept with the field. Returns 0 for a null f; 0 or -1.
    static int terminate(DastBaseField* field, DastBaseEntryStats::Field* f, int64_t numRecords,
                         FieldWriter* writer, AceReporter* rep);
    // terminate, then the writer is closed; when its list was open and got
    // no line, the configuration hint "No data in field %d: %s. ..." (index,
    // name) goes to rep. 0; -1 when terminate or closing the list failed.
    static int finish(DastBaseField* field, int index, DastBaseEntryStats::Field* f, int64_t numRecords,
                      FieldWriter* writer, AceReporter* rep);

  private:
    // The aliases of every distinct value of stats from the generator
    // (cache first), collected in a new alias set whose texts join the
    // value set.
    static int collect_generated_aliases(DastBaseEntryStats::Field* f, DastBaseStats::Field* stats,
                                         AceReporter* rep);
    static int add_global_aliases(DastBaseField* field, DastBaseEntryStats::Field* f, TeraAliasReader* reader,
                                  bool anti);
    static int enter_basic(DastBaseField* field, DastBaseEntryStats::Field* f, uint32_t row, int numParts,
                           char** parts, FieldWriter* writer);
    static int enter_advanced(DastBaseField* field, DastBaseEntryStats::Field* f, uint32_t row, int numParts,
                              char** parts);
    static int terminate_basic(DastBaseField* field, DastBaseEntryStats::Field* f, FieldWriter* writer);
    static int terminate_advanced(DastBaseField* field, DastBaseEntryStats::Field* f, AceReporter* rep);
};
