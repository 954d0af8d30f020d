// DastMultiBaseField: a field of a main base and the field of the same index
// in an incremental base, answering as one field of the multi base
// (DastMultiBase) that joins the two.
//
// Numbering, from the main part's ends (instant entries included):
//   records  R0 = the main base's record end; incremental record l is
//            record R0 - 1 + l.
//   rows     I0 = max(R0, the main field's row end, 2); incremental row r is
//            row I0 - 1 + r.
//   infos    B0 = the main field's base-id end; incremental base id b is
//            B0 + b (so one quality cache serves both parts).
// Candidates of the incremental part keep their own infos and carry the
// marker info_offset = I0 - 1 (never 0); every operation taking a candidate
// dispatches on it and answers in joint records.
//
// Every operation either dispatches by number to the part that owns it or
// asks both parts and joins the answers. The numbers change only through
// update_numbers, which the multi base calls while no search runs on it.
#pragma once

#include <cstdint>

#include "dast/base/dast_base_field.h"

class DastMultiBase;

class DastMultiBaseField : public DastBaseFieldRecall {
  public:
    // Over main and incremental (not owned); owner splits contexts.
    DastMultiBaseField(const DastMultiBase* owner, DastBaseField* main, DastBaseField* incremental,
                       uint32_t mainRecordEnd);
    // Reads the three numbers again for a new main record end.
    void update_numbers(uint32_t mainRecordEnd);

    DastBaseField* get_main() const { return main_; }
    DastBaseField* get_incremental() const { return incremental_; }
    uint32_t first_incremental_record() const { return recordEnd_; }   // R0
    uint32_t first_incremental_row() const { return rowEnd_; }         // I0
    uint32_t first_incremental_base_id() const { return baseIdEnd_; }  // B0
    // Whether a candidate belongs to the incremental part.
    static bool is_incremental(const TeraCand* c);

    // ---- Layout: the main field's answers, counts of both ----

    int get_num_rows() const override;
    // B0 plus the incremental base-id end: room for every joint base id.
    int get_num_values() const override;
    int get_num_entries() const override;
    const TeraMap* get_tera_map() const override { return main_->get_tera_map(); }
    const char* get_type_name() const override { return main_->get_type_name(); }
    const char* get_name() const override { return main_->get_name(); }
    uint32_t get_field_type() const override { return main_->get_field_type(); }
    int compare_strings(const char* a, const char* b, int n) const override {
        return main_->compare_strings(a, b, n);
    }
    bool is_interval_mapped() const override;
    bool is_orderable() override;
    bool has_record_values() const override;
    // The main field's alias map, else the incremental field's: whether
    // either part has aliases (get_alias_values reads both).
    const AceIdMap* get_alias_map() const override {
        return main_->get_alias_map() ? main_->get_alias_map() : incremental_->get_alias_map();
    }
    // Below B0 the main field's pairs; at and above it the incremental
    // field's pairs of value - B0, their alias entries raised by B0 (in
    // arena), so that alias ratings read both parts in joint base ids.
    AceIdValues get_alias_values(uint32_t value, AceAttach* arena) const override;

    // ---- Values, rows and records: dispatched by number ----

    int get_entry_of_string(const char* text, int* out, AceReporter* rep) override;
    DastInfoList get_record_infos(const char* text, AceAttach* arena, AceReporter* rep) override;
    const char* get_string(uint32_t info, AceAttach* arena) override;
    int get_record_infos(uint32_t row, const uint32_t** out, AceAttach* arena, uint32_t* buffer, int size,
                         uint32_t* from, uint32_t* to, bool plain) override;
    const char* get_record_string(uint32_t row, uint32_t* from, uint32_t* to, AceAttach* arena,
                                  int kind) override;
    uint32_t get_record_info(uint32_t record) const override;
    void prefetch_record(uint32_t record) const override;
    void hint_record(uint32_t record) const override;
    void hint_record_string(uint32_t record) const override;
    bool is_empty_value(uint32_t record) override;
    int64_t get_num_entries(const DastInfoList& context) const override;
    int64_t get_total_count(const char* value, AceReporter* rep) override;
    int find_string(const char* text, int direction, bool prefix) override {
        return main_->find_string(text, direction, prefix);
    }

    // The main field's values, then the incremental field's, marked as that
    // part's (their first info is then a joint base id).
    int initials_lookup(const char* text, TeraResult* out, int quality) override;

    // ---- Recall ----

    // The main field's query; keys of the incremental part (B0 and above)
    // are rated by their strings.
    TeraQuery* eval(const char* query, int mode, bool force_exact, AceReporter* rep) override;
    // Both parts scan and resolve (the incremental one caching at B0); the
    // incremental graph, its candidates marked, is merged into the main one.
    TeraScanGraph* full_scan_resolve(int mode, const char* query, DastQualityCache* cache, bool force_exact,
                                     int empty_qual, AceReporter* rep) override;
    // Both parts' unresolved graphs, the incremental candidates marked with
    // B0 (their entries are base ids of that part), joined.
    TeraScanGraph* full_scan(const char* query, int mode, int empty_qual, AceReporter* rep) override;
    // The marked candidates resolve in the incremental part (and are marked
    // as its rows), the others in the main part; the two results join.
    int resolve_result(TeraResult** result, DastFlexCache* flex, int first, int last, int sw) override;
    // The main field's limits, then the incremental field's raised by B0.
    int get_limits(DastFieldLimits* limits, const char* query, AceAttach* arena) override;
    // A limit below B0 over the main part of context, any other over the
    // incremental part (marked).
    TeraCand* limit_cand(const DastInfoList& context, const DastFieldLimit& limit, AceAttach* arena) override;
    int get_cands(const DastInfoList& context, int max, TeraResult* result, bool include_empty,
                  char separator) override;
    DastInfoList get_info_list(const TeraCand* cand, AceAttach* arena) override;
    DastInfoIterator* create_info_iterator(const TeraCand* cand, AceAttach* arena) override;
    TeraCand* get_blank_cand(AceAttach* arena) override { return main_->get_blank_cand(arena); }
    HitList* make_hit_list(const TeraCand* cand, uint32_t base, int quality, int weight, uint64_t maskBit,
                           int nodeId, int tag, int priority, bool singlePass, bool keepLeave) override;

    // Merges the incremental graph into the main graph: edges of equal
    // span join their results (merge_recall_results), others move over;
    // incremental is destroyed. The main graph.
    static TeraScanGraph* merge_graphs(TeraScanGraph* main, TeraScanGraph* incremental);
    // Moves every candidate of incremental into main at its quality, except
    // those whose string a candidate of main's group of that quality
    // standing for all records or a range list already carries; main adopts
    // incremental's arena. incremental is left empty.
    static void merge_recall_results(TeraResult* main, TeraResult* incremental);

  private:
    // The context's two parts (absent gives two absent parts).
    void split(const DastInfoList& context, DastInfoList* mainPart, DastInfoList* incrementalPart,
               AceAttach* arena) const;

    const DastMultiBase* owner_;
    DastBaseField* main_;
    DastBaseField* incremental_;
    uint32_t recordEnd_ = 1;  // R0
    uint32_t rowEnd_ = 2;     // I0
    uint32_t baseIdEnd_ = 1;  // B0
};
