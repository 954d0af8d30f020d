// Counting a context: which values of a field occur in the records of a
// context, and how often; optionally restricted by a query on the field and
// folding a second, related field into the counts (MIN, MAX, SUM of its
// numbers, or the number of its distinct values). Deduplicating a context
// (the first record per value) and widening it (every record of the base
// holding one of its values) reuse the same loops.
//
// A CountRequest lives on the caller's stack for one call. The context is
// absent (the whole base, records 1 .. record end - 1), sorted record ids,
// or sorted [from, to) ranges. A record contributes at most its first 256
// values.
#pragma once

#include <cstdint>

#include "dast/base/dast_field_recall.h"
#include "dast/method/dast_info_list.h"

class AceAttach;
class AceReporter;
class DastBaseField;
class FullCountWorker;
class MinimalCountWorker;
class TeraResult;

// Flag bits of CountOptions.
enum CountFlags : uint32_t {
    COUNT_UTF8 = 0x1,
    COUNT_RECORD_IDS = 0x2,
    COUNT_GROUP = 0x4,
    COUNT_DISABLE_BLANK = 0x8,
    COUNT_FIRST_RECORD_ONLY = 0x10,
    COUNT_VALUE_INFOS = 0x20,
    COUNT_EQUIDISTANT = 0x40,
    COUNT_COMBINED = 0x80,
    COUNT_DEDUP_RECORDS = 0x100,
    COUNT_COLLAPSE_NUMERIC = 0x200,
    COUNT_ENFORCE_GROUPS = 0x400,
    COUNT_REMOVE_EMPTY = 0x800,
};

// Relation kinds of a related field.
enum CountRelation { COUNT_SUM = 0, COUNT_MIN = 1, COUNT_MAX = 2, COUNT_DEDUP = 3 };

// Most values read per record, most range labels.
constexpr int COUNT_MAX_RECORD_VALUES = 256;
constexpr int COUNT_MAX_LABELS = 64;

struct CountOptions {
    int dense = 1;          // 1 dense counting, 0 sparse
    int mode = 0;           // recall mode of the restricting query; -1 widening
    uint32_t flags = 0;     // CountFlags
    int relation = 0;       // CountRelation (with a related field only)
    int relatedIndex = -1;  // -1 none
    DastBaseField* related = nullptr;
    const char* rangeQuery = nullptr;  // the query in mode arrayop (in arena)
    DastFieldLimits parts;             // the field's limits of the range query
    int numLabels = 0;                 // range labels
    const char** labels = nullptr;     // in arena
    uint64_t labelMask = 0;            // bit i: label i closes a "|" piece
    AceAttach* arena = nullptr;        // the request's
};

class CountRequest {
  public:
    // The options get dense 1 and the flags of the switches: group 0x4,
    // disable_blank 0x8, dedup_aliases (or relation DEDUP) 0x100,
    // group_equidistant 0x44, collapse_numeric 0x204, enforce_groups > 0
    // 0x404, remove_empty 0x800, utf8 0x1.
    CountRequest(int record_end, DastBaseField* field, const DastInfoList& context, bool utf8, int mode,
                 int group, int disable_blank, int dedup_aliases, int group_equidistant, int collapse_numeric,
                 int enforce_groups, int remove_empty, const char* range_query, int relation,
                 int related_index, DastBaseField* related);
    ~CountRequest();
    CountRequest(const CountRequest&) = delete;
    CountRequest& operator=(const CountRequest&) = delete;

    // Counts the field over the context into result (whose query text,
    // minimum quality, maximum number of candidates and query the caller
    // set). The number of groups made when grouping made any, else the
    // number of counted values; 0 when nothing was counted (a MIN, MAX or
    // SUM relation over a field that is not numeric, an empty context, or
    // an estimate over MAX_COUNT_ACTIONS, which warns).
    int count_context(TeraResult* result, AceReporter* rep);
    // Adds one candidate "DEDUP" whose infos are the first record of the
    // context per value. Warns "Trying to deduplicate without a context"
    // without one; throws AceException on an interval field. 0.
    int dedup_context(TeraResult* result, AceReporter* rep);
    // Counts with the widening flags and hands the values to the field's
    // widening into a new "WIDEN" candidate of out. The field's answer; 0
    // for an absent or empty context.
    int widen_context(TeraResult* out, AceReporter* rep);

    // The range labels of a range query (split at "|", then at "-").
    void prepare_labels(const char* query);

    // The value count of the field (value numbers 0 .. n - 1).
    static int value_count(const DastBaseField* field);

    int recordEnd;
    DastBaseField* field;
    DastInfoList context;
    CountOptions options;

  private:
    // Runs the loop the relation and the field's kind choose into worker.
    int run_loops(MinimalCountWorker* worker, AceReporter* rep);
    // The related value of a record (-1 missing).
    int64_t related_value(uint32_t record);
    FullCountWorker* make_chain(TeraResult* primary, TeraResult* result, int v);

    AceAttach* arena_;
    uint32_t relRow_ = 0xFFFFFFFFu, relFrom_ = 0, relTo_ = 0;  // related interval cache
    int64_t relValue_ = -1;
};
