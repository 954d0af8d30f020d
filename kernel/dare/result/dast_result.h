// DastResult: what every session command hands back.
//
// Per session field a status record (DastStatus) and a list of candidates
// (DastCandidate, the field's alternatives); a list of suggestions (records
// that match the whole query, each a DastSuggestion entry that owns a
// DastRecord with per-field strings, infos and qualities); a category and the
// reason for it, the assessment rule that applied, and a few figures about the
// session (size of the context, undo and redo available, the current field).
//
// Memory: the texts of statuses and candidates live in the result's anchored
// arena or in an arena the result adopted from another result (concat, merge);
// a suggestion's texts live in its record's own arena. Pointers handed out by
// the accessors (statuses, candidates, suggestion entries) are cursors into
// the result: they become invalid with the result, and candidate or suggestion
// cursors also with any operation that adds or removes entries.
//
// The operations that copy, combine, sort, prune and edit a result are
// declared here too and built in dast_result_ops.cpp. Index errors return
// null or -1 (with the messages named below on the default reporter);
// allocation failures throw std::bad_alloc. A result is used by one thread at
// a time.
#pragma once

#include <cstdint>
#include <ctime>
#include <vector>

#include "ace/core/mem.h"

// Status of one session field.
struct DastStatus {
    // Context colours of a field.
    enum { EMPTY = 0, RED = 1, GREY = 2, ORANGE = 3, GREEN = 4, BLACK = 5 };

    const char* get_field_name() const { return name; }
    const char* get_string() const { return string; }
    int get_status() const { return status; }
    int get_mode() const { return mode; }
    int best_cand() const { return best; }
    int num_records() const { return numRecords; }
    int get_weight() const { return weight; }

    // Members in their order.
    const char* name = nullptr;    // field name (text of the result), or none
    int status = EMPTY;            // context status, see the enum
    const char* string = nullptr;  // the field's query string, or none
    int numRecords = 0;            // upper estimate of distinct values within the context
    int8_t mode = 0;               // call mode; -1 for noop
    uint8_t best = 0;              // quality of the field's best candidate
    int weight = 1;                // field weight
};

// One alternative of a field.
struct DastCandidate {
    // Candidate statuses.
    enum { UNDETERMINED = 2, OUTSIDE = 3, IN_CONTEXT = 4 };

    const char* get_rep() const { return rep; }
    int get_quality() const { return quality; }
    int get_status() const { return status; }
    void set_status(int s) { status = s; }
    int get_num_hits() const { return hits; }
    void set_num_hits(int n) { hits = n; }

    // Members in their order. A blank candidate is all zero with rep "".
    const char* rep = "";  // text in the result's arena; "" for a blank candidate
    int status = 0;        // 4 in the current context, 3 only outside it, 2 undetermined
    int hits = 0;          // records behind it; -1 not counted, -2 the trailing "..." entry
    int quality = 0;       // 0..255; -1 for the trailing "..." entry
};

// The data of one suggestion: per-field strings, infos and qualities, a record
// info and a quality. The arrays are made on first use in the record's arena.
class DastRecord {
  public:
    // An empty record of n fields (0..255; other values are clamped).
    explicit DastRecord(int n);
    // A record over strings (n entries, each may be null). With adopt the
    // array itself becomes the strings array: it and its texts must stay
    // valid as long as the record, which is ensured by passing the arena that
    // holds them as owner (its blocks move into the record's arena). Without
    // adopt the strings are copied one after another into one block of the
    // record's arena. The total length is computed in both cases.
    DastRecord(const char* const* strings, int n, bool adopt, AceAttach* owner = nullptr);
    DastRecord(const DastRecord&) = delete;
    DastRecord& operator=(const DastRecord&) = delete;

    // A new record holding copies of strings, infos, qualities, record info,
    // quality and total length.
    DastRecord* clone() const;

    int get_num_fields() const { return numFields; }
    int get_quality() const { return quality; }
    // Refuses values outside 0..255 (-1); returns the value.
    int set_quality(int q);
    // String of field i: null outside the fields or when there are no
    // strings; "" for an unset entry.
    const char* get_field_rep(int i) const;
    // Copies text (null unsets) into the record's arena, keeping the total
    // length. -1 for i outside the fields, else 0.
    int set_rep(int i, const char* text);
    // Quality of field i; -1 without qualities or for i outside the fields.
    int get_field_quality(int i) const;
    // -1 for i outside the fields or q outside 0..255 (nothing is made
    // then); else makes the array on first use, stores q and returns 0.
    int set_field_quality(int i, int q);
    // The n field qualities, or null when none were set.
    const uint8_t* get_qualities() const { return qualities; }
    // Info of field i: null outside the fields; "" without infos or unset.
    const char* get_field_info(int i) const;
    // Copies text into the arena (array made on first use); -1 outside.
    int set_field_info(int i, const char* text);
    // "" when none.
    const char* get_record_info() const { return recordInfo ? recordInfo : ""; }
    // Copies the text (null clears). 0.
    int set_record_info(const char* text);
    // Null and "" are ignored; otherwise "old new" when an info exists, else a
    // copy. 0.
    int append_record_info(const char* text);
    // Sum over the set strings of length + 1.
    int64_t get_total_length() const { return totalLength; }

  private:
    AceAttach arena;                   // every text and array of the record
    const char** strings = nullptr;    // numFields texts, or none
    const char** infos = nullptr;      // numFields texts, or none
    uint8_t* qualities = nullptr;      // numFields bytes, or none
    int numFields = 0;                 // 0..255
    const char* recordInfo = nullptr;  // or none
    int quality = 0;                   // 0..255
    int64_t totalLength = 0;           // sum over set strings of length + 1
};

// A suggestion entry of a result: the record (owned by the result), the
// record id and the transformation-pending flag. The accessors work on the
// record; without a record they answer as an empty record would and the
// setters give -1.
struct DastSuggestion {
    int get_quality() const { return record ? record->get_quality() : 0; }
    int set_quality(int q) { return record ? record->set_quality(q) : -1; }
    uint32_t get_record_id() const { return recordId; }
    const char* get_field_rep(int i) const { return record ? record->get_field_rep(i) : nullptr; }
    int set_rep(int i, const char* text) { return record ? record->set_rep(i, text) : -1; }
    int get_field_quality(int i) const { return record ? record->get_field_quality(i) : -1; }
    int set_field_quality(int i, int q) { return record ? record->set_field_quality(i, q) : -1; }
    const uint8_t* get_qualities() const { return record ? record->get_qualities() : nullptr; }
    const char* get_field_info(int i) const { return record ? record->get_field_info(i) : nullptr; }
    int set_field_info(int i, const char* t) { return record ? record->set_field_info(i, t) : -1; }
    const char* get_record_info() const { return record ? record->get_record_info() : ""; }
    int set_record_info(const char* t) { return record ? record->set_record_info(t) : -1; }
    int append_record_info(const char* t) { return record ? record->append_record_info(t) : -1; }
    // -1 when other has no record, or when this entry has a record with
    // another field count; otherwise this entry's record is replaced by a copy
    // of other's, and the record id and flag are copied. 0.
    int copy(const DastSuggestion& other);

    DastRecord* record = nullptr;  // owned by the result holding the entry
    uint32_t recordId = 0;         // 0 for blank suggestions
    int pending = 0;               // transformation pending for this suggestion
};

class DastResult {
  public:
    enum Category { NONE = 0, SAMPLE = 1, SUGGEST = 2, SELECT = 3, CONFIRM = 4, MATCH = 5, EXACT = 6 };

    // An empty result for n fields (0..255; other values are clamped): n
    // statuses (weight 1, the rest zero), no candidates and suggestions,
    // size of context -1, can undo and can redo 1, current field 0, category
    // 0, reason "ALL_OK".
    DastResult(int numFields, int minQuality, int maxDistance, int numSuggs);
    // Frees every record and the arena.
    ~DastResult();
    DastResult(const DastResult&) = delete;
    DastResult& operator=(const DastResult&) = delete;

    // The code of a category name compared in upper case: "EXACT" 6, "MATCH"
    // 5, "CONFIRM" 4, "SELECT" 3, "SUGGEST" 2, "SAMPLE" 1, anything else 0.
    static int get_category_code(const char* name);

    // ---- Figures ----
    int get_num_fields() const { return numFields; }
    int get_min_quality() const { return minQuality; }
    int get_max_distance() const { return maxDistance; }
    int get_num_wanted() const { return numWanted; }
    int get_num_suggs() const { return int(suggs.size()); }
    int get_max_suggs() const { return totalSuggs; }
    // The number of suggestions the source holds (a page of rows shows part of them).
    void set_max_suggs(int n) { totalSuggs = n; }
    int get_curr_field() const { return currField; }
    // -1 is none; other values outside the fields are stored as given but
    // then name no candidates.
    void set_curr_field(int field) { currField = field; }
    int get_size_context() const { return sizeContext; }
    void set_size_context(int n) { sizeContext = n; }
    int can_undo() const { return canUndo; }
    int can_redo() const { return canRedo; }
    void set_undo_redo(int undo, int redo) {
        canUndo = undo;
        canRedo = redo;
    }
    std::clock_t get_creation_time() const { return created; }
    int get_category() const { return category; }
    void set_category(int c) { category = c; }
    const char* get_reason() const { return reason; }
    // Copies the text into the arena; null sets "".
    void set_reason(const char* text);
    // "" when none.
    const char* get_rule() const { return rule ? rule : ""; }
    // Whether a rule name was set (an empty one included).
    bool has_rule() const { return rule != nullptr; }
    void set_rule(const char* text);
    int get_transformation_pending() const { return pending; }
    void set_transformation_pending(int flag) { pending = flag; }

    // ---- Statuses ----
    // Status of a field, or null outside.
    DastStatus* get_field_status(int field);
    const DastStatus* get_field_status(int field) const;
    // Replaces the statuses with a copy of array (n entries) and the number
    // of fields with n (0..255, else -1); fields beyond n lose their
    // candidates, new fields start without any. The texts the statuses point
    // at must live as long as the result (use copy_text). Returns 0.
    int set_statuses(int n, const DastStatus* array);

    // ---- Candidates ----
    int get_num_alts() const { return get_num_alts_field(currField); }
    // 0 for a field outside.
    int get_num_alts_field(int field) const;
    // Candidate n of the current field / of a field; null outside.
    DastCandidate* get_alt(int n) { return get_alt_field(currField, n); }
    DastCandidate* get_alt_field(int field, int n);
    // Sum of the field's hit counts; a negative field means the current field;
    // -1 for a field outside.
    int64_t sum_alt_hits(int field) const;
    // Stores quality & 255. -1 with "Cannot set quality for candidate '%i' on
    // field '%i'. Wrong field index or no such candidate" outside; else 0.
    int set_quality_idx(int field, int n, int quality);
    // Copies text into the arena. -1 with "Cannot set rep string for
    // candidate '%i' on field '%i'. Wrong field index or no such candidate"
    // outside; else 0.
    int set_rep_idx(int field, int n, const char* text);
    // The same on a candidate cursor of this result (-1 for any other).
    int set_quality(DastCandidate* cand, int quality);
    int set_rep(DastCandidate* cand, const char* text);
    // Candidate order code of a field (0 outside); set -1 outside, else 0.
    int get_cand_order(int field) const;
    int set_cand_order(int field, int order);

    // ---- Suggestions ----
    // Suggestion entry n, or null outside.
    DastSuggestion* get_sugg(int n);
    const DastSuggestion* get_sugg(int n) const;
    // When the result has no suggestions yet, takes the n entries of array
    // (their records pass to the result), sets both counts and returns n;
    // -1 (nothing taken) when it has suggestions or n < 0.
    int set_suggs(int n, const DastSuggestion* array);

    // A copy of text in the result's arena (null for null).
    const char* copy_text(const char* text);

    // ---- Operations (dast_result_ops.cpp) ----

    // A new result with other's settings, figures, reason, rule, candidate
    // orders, copies of its candidates and statuses, and copies of its
    // suggestions from..to-1 (copy_suggestions). "COPY_RESULT".
    static DastResult* copy(const DastResult& other, int from, int to);
    // This result's suggestions become copies of other's entries from..to-1
    // (to -1 or beyond: other's count; from below 0: 0); the total becomes
    // other's total. -1 with "Incompatible number of fields while trying to
    // copy suggestions" when the field counts differ; a from beyond other's
    // count reports "Invalid range while copying suggestions. From value %i
    // is greater than the number of records %i" and copies nothing. Returns
    // the number copied.
    int copy_suggestions(const DastResult& other, int from, int to);
    // Appends other's candidates (then merges equal reps, summing their hits)
    // and suggestions, merges statuses and adopts other's memory; other is
    // destroyed. -1 when the field counts differ (both left untouched, other
    // still the caller's). "CONCAT_RESULT".
    int concat(DastResult* other);
    // As concat, but candidates and suggestions are merged by quality and a
    // suggestion whose record id (other than 0) was taken already is dropped;
    // resorts when some field had candidates on both sides. "MERGE_RESULT".
    int merge(DastResult* other);
    // Keeps the first n suggestions; the number removed. n beyond the count
    // changes nothing (0); a negative n reports "DastResult::cut was called
    // with invalid length '%i'. Size must be a positive number." and gives 0.
    // "CUT_RESULT".
    int cut(int n);
    // For a valid field and 0 <= n < its count keeps its first n candidates;
    // otherwise nothing changes. 0.
    int cut_cands(int field, int n);
    // Sorts a field's candidates by the default order and keeps the first of
    // each rep; the number kept, -1 for a bad field (negative: current).
    // "DEDUP_CANDS".
    int dedup_cands(int field);
    // Keeps, per distinct string of the field, the first suggestion that
    // reaches that string's highest quality, in order; the number kept, -1
    // for a bad field. "DEDUP_SUGGS".
    int dedup_suggs(int field);
    // One suggestion per distinct string of the field, at its first place:
    // the better one of each pair merged (the earlier on equal quality), its
    // field strings joined with the other's missing "|"-values. The number of
    // distinct strings, -1 for a bad field. "GROUP_SUGGS".
    int group_suggs(int field);
    // Removes every suggestion whose string on field equals text (a missing
    // string is ""); 0, or -1 for a bad field or null text. "FILTER_RESULT".
    int filter(int field, const char* text);
    // Stable sort of the suggestions by quality descending and of every
    // field's candidates by its order. 0. "RESORT_RESULT".
    int resort();
    // The field's candidates become a copy of array (count entries; their
    // reps must live as long as the result, see copy_text). As is: in the
    // given order, the field's status and best quality raised by every
    // candidate; otherwise sorted by the default order, neighbours with equal
    // rep and quality merged (larger status; hits summed, -1 when either is
    // negative), status and best raised by the first. The field's candidate
    // count, -1 for a bad field or count < 0.
    int set_cands(int field, int count, const DastCandidate* array, bool asIs);
    // Appends n blank candidates; the former count (index of the first new
    // one), -1 for a bad field or n < 0. "ADD_CANDS".
    int add_cands(int field, int n);
    int add_focus_cands(int n) { return add_cands(currField, n); }
    // Inserts n blank suggestions at position, or (position < 0 or not below
    // the count) appends them after filling up to position. The new count.
    // "ADD_SUGGS".
    int add_suggs(int n, int position);
    // Removes candidate n of the current field / of a field (negative:
    // current); the new count, -1 outside.
    int remove_cand(int n) { return remove_cand_idx(currField, n); }
    int remove_cand_idx(int field, int n);
    // Frees suggestion n; the new count, -1 outside.
    int remove_sugg(int n);
    // Moves entry from to index to / exchanges two entries; nothing happens
    // when an index is outside. 0.
    int move_sugg(int from, int to);
    int swap_suggs(int a, int b);
    // Fisher-Yates shuffle of entries from..to-1 with tera_random; to - from,
    // or -1 unless 0 <= from <= to <= count.
    int shuffle_suggs(int from, int to);

  private:
    DastResult() = default;
    // The field itself, currField for a negative one; -1 when still outside.
    int field_or_current(int field) const;
    bool valid_field(int field) const { return field >= 0 && field < numFields; }
    // Merges statuses, candidates (by quality when byQuality) and memory of
    // other; the part concat and merge share. True when some field had
    // candidates on both sides.
    bool merge_fields(DastResult* other, bool byQuality);
    void free_suggs(size_t from);

    AceAnchoredAttach arena;                        // texts of the result
    int minQuality = 0;                             // minimum quality of the search
    int maxDistance = 0;                            // maximum distance to the best suggestion
    int numWanted = 0;                              // number of suggestions asked for
    int sizeContext = -1;                           // records left in the session context
    int canUndo = 1;                                // the history has a step to undo
    int canRedo = 1;                                // the history has a step to redo
    std::clock_t created = 0;                       // processor clock at construction
    int numFields = 0;                              // 0..255
    std::vector<DastStatus> statuses;               // one per field
    int currField = 0;                              // field of the alternatives; -1 none
    std::vector<std::vector<DastCandidate>> cands;  // per field
    std::vector<int> orders;                        // candidate order code per field
    int totalSuggs = 0;                             // suggestions of the source of a partial copy
    std::vector<DastSuggestion> suggs;              // entries; records owned
    int category = NONE;                            // Category
    const char* reason = "ALL_OK";                  // in the arena (or the literal)
    const char* rule = nullptr;                     // in the arena, or none
    int pending = 0;                                // field strings left untransformed
};
