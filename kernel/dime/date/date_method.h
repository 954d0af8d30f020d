// DimeDateMethod: the date field method, type code "DATEM", registered as
// "DATE" (method and detector). It turns every entry of a field into a date
// value (date_value.h), keeps the distinct values sorted with the base ids
// of each (valueArray, infoHandle), builds a string automaton over the raw
// texts (misspelt or partial queries), a month index, a pattern detector for
// dates inside free text and, with the build option "dates_file", a date
// transformation of phrases ("next friday").
//
// Lookups by call mode: exact (with "?" wildcards), approx (distance in
// days; "a;b" is a range; with a dates file also its phrases), detect modes
// (free text: the detector's substrings searched approximately), others the
// queried date itself. A query with a leading "-" is taken in mode detect.
//
// Stored block "DATE1": build flags, display mode, the prepare map, the
// recall options ("DAROP"), numEntry, the month index, when numEntry is not
// 0 the id map ("IDMAP") and the values (8-aligned), the string automaton,
// the detector, the transformation flag and the transformation.
//
// Instant update (DimeDateMethodExt) keeps later dates in the shared arena:
// values ("ARRAI"), entry -> base ids, and base id -> entry with
// IN_INDEX_STORAGE; readers see what their snapshot covers.
#pragma once

#include <cstdint>

#include "ace/core/mem.h"
#include "dast/method/dast_method.h"
#include "dime/date/date_recall_options.h"
#include "dime/date/date_value.h"
#include "dime/number/instant_values.h"
#include "dime/regex/regex_detector.h"
#include "dime/special/date_transform.h"
#include "dime/value/field_method.h"
#include "tera/auto/auto.h"
#include "tera/auto/inst_auto.h"
#include "tera/edit/edit.h"
#include "tera/text/map.h"

class AceIdMap;
class TeraResult;

// The date method's instant extension: the added date values (pages of 1024
// int32 values, missing ones -1), hitList from firstEntry, revList from
// firstBaseId with IN_INDEX_STORAGE.
class DimeDateMethodExt : public DimeInstantValues<int32_t> {
  public:
    // autoMap: the map of an instant string automaton over the added texts;
    // null when the method has no string automaton.
    DimeDateMethodExt(AceFileMapMem* mem, unsigned firstEntry, unsigned firstBase, bool withRev,
                      const TeraMap* autoMap);
    ~DimeDateMethodExt() override;

    // The shared items: the values, hitList, revList, then the automaton's.
    // 0, or -1 after a check report.
    int create();
    int load();
    // Hides base ids below base_id in hitList and the automaton. 0.
    int set_from_limit(unsigned base_id);
    // Snapshot cells: the values' count, hitList's, revList's, then the
    // automaton's.
    unsigned snapshot_size() override;
    int create_snapshot(int** cursor) override;
    int activate_snapshot(int** cursor) override;
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override;

    // The entry of value: an equal stored one (all stored values, whatever
    // the snapshot), else a new one. -1 when the arena is full.
    int64_t find_or_append_value(int32_t value);

    unsigned firstEntry;                     // entry id of the extension's entry 0
    unsigned firstBaseId;                    // first base id owned by the extension
    TeraAutoInstant* instantAuto = nullptr;  // the added texts (owned); null without string recall
};

class DimeDateMethod : public DimeInstantMethod<DimeDateMethod, DimeDateMethodExt> {
  public:
    static constexpr const char* MAGIC = "DATEM";
    static constexpr const char* BLOCK_MAGIC = "DATE1";
    static constexpr const char* NAME = "DATE";
    static constexpr int NO_STRING_RECALL = 1;

    DimeDateMethod() = default;
    ~DimeDateMethod() override;

    // ---- Configuration, build and storage, recall ----
    DIME_METHOD_OVERRIDES;
    const TeraMap* get_tera_map() const override { return &prepareMap; }

    // ---- Entries ----
    DIME_ENTRY_OVERRIDES;
    // The value of the entry holding base_id; -2 without id map or reverse
    // map, -1 for an unknown base id.
    int64_t value_of(unsigned base_id) const;

    // ---- Instant update ----
    DIME_INSTANT_OVERRIDES;

    // ---- Accessors ----
    int get_mode() const { return displayMode; }
    int get_build_flags() const { return buildFlags; }
    int get_num_values() const { return numEntry; }
    const int32_t* get_values() const { return valueArray; }
    const TeraEdit* get_month_finder() const { return &monthFinder; }
    const DimeDateRecallOptions& get_recall_options() const { return recallOpts; }
    const DimeDateTransform* get_transform() const { return dateTrafo; }
    const AceIdMap* get_info_handle() const { return infoHandle; }
    bool is_mapped() const { return isMapped; }

    // Reads text in the display mode (day 0, month -1, year 0 first).
    int32_t read_value(const char* text, AceReporter* rep) const;
    // The free-form readings of text (date_value.h).
    int approx_times(const char* text, int32_t dates[2], AceReporter* rep) const;

    // ---- Candidate searches (used by the recall) ----
    // Entries within max_distance of v, at their distance quality minus penalty.
    int get_approx_cands(TeraResult* result, int32_t v, int penalty, const DimeDateRecallOptions& o);
    // Entries by their distance to [a, b] (255 inside) minus penalty.
    int get_range_cands(TeraResult* result, int32_t a, int32_t b, int penalty,
                        const DimeDateRecallOptions& o);
    // The entry of value v (and equal instant entries) at 255.
    int exact_query_internal(TeraResult* result, int day, int month, int year);

  private:
    // Entries by their distance to [lo, hi] (255 inside) within max_distance
    // of it, minus penalty: both candidate searches.
    int add_near_cands(TeraResult* result, int64_t lo, int64_t hi, int penalty,
                       const DimeDateRecallOptions& o);
    int64_t entry_of(unsigned base_id) const;
    bool value_of_entry(int64_t entry, int32_t* v) const;
    int add_entry(TeraResult* r, int i, int q);
    int add_instant(TeraResult* r, unsigned i, int32_t v, int q);
    void free_values();
    int compile_prepare_map();
    TeraResult* scan(int mode, const char* query, AceReporter* rep);
    TeraResult* approx_query(const char* query, const DimeDateRecallOptions& o, AceReporter* rep);
    TeraResult* exact_query(const char* query, AceReporter* rep);
    int exact_time_query(TeraResult* result, const char* query, AceReporter* rep);
    int exact_wildcard(TeraResult* result, const char* query);
    int string_search(TeraResult* result, const char* query, const DimeDateRecallOptions& o,
                      AceReporter* rep);
    int qualify_result(TeraResult* result, TeraResult* transformed, const DimeDateRecallOptions& o);
    TeraScanGraph* detect(int mode, const char* query, AceReporter* rep);

    DimeDateRecallOptions recallOpts;        // recall options
    int buildFlags = 0;                      // NO_STRING_RECALL
    int displayMode = DimeDate::SIMPLE;      // display mode
    TeraEdit monthFinder;                    // the month index
    TeraMap prepareMap;                      // upper case, no accents, "./;'-" as blanks
    DimeRegexDetector patternDetector;       // dates inside free text
    TeraAuto datesAuto;                      // the entries' texts
    DimeDateTransform* dateTrafo = nullptr;  // phrases of the dates file (owned); null when none
    AceIdMap* infoHandle = nullptr;          // entry -> base ids (owned)
    int numEntry = 0;                        // distinct date values
    int32_t* valueArray = nullptr;           // numEntry values, ascending
    bool isMapped = false;                   // valueArray points into a mapped file
};
