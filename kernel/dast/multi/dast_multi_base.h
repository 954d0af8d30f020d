// DastMultiBase: a main base and an incremental base of the same field
// layout presented as one base.
//
// Record numbering: with the main base's record end Em (instant records
// included) and the incremental base's Ei, the multi base's record end is
// E = Em - 1 + Ei; multi records 1 .. Em - 1 are the main base's records,
// multi record m >= Em is incremental record m - Em + 1. The stored counts
// (without instant records) give S = Sm - 1 + Si the same way. Em and Sm are
// read again whenever a snapshot is activated.
//
// Descriptive questions go to the main base; record values, counting and
// the instant-update steps go to both halves (a context is split at Em) and
// the answers are joined. A multi snapshot is a pair of the two bases'
// snapshots, handed out as a handle of its own.
//
// Its fields are DastMultiBaseField objects, one per field over the main and
// the incremental field of that index, so that sessions search a multi base
// (fixed and flex form) as they search one base.
//
// Counting, cross counting, dedup and widening run on both halves and join
// the answers; sorting compares the records' value strings; detection asks
// both halves and marks the incremental candidates with the field's base-id
// offset; an abstract multi base maps single ids and the candidates of
// graphs up and down through its halves, and owns the context map over
// them, so that a session switching to an abstraction keeps its context as
// on one base. Sorting an abstract multi base by an abstraction type reads
// the value strings of the records folded under each abstract record in
// both source halves.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "dast/base/dast_base.h"
#include "dast/base/dast_recall_context_map.h"
#include "dast/multi/dast_multi_base_field.h"

class TeraResult;

class DastMultiBase : public DastBaseRecall, public DastFieldLookup {
  public:
    // A multi base over main and incremental (both retained); null with the
    // warning "Incremental base differs from the main base in its fields"
    // when the two differ in their number, names or types of fields.
    static DastMultiBase* create(DastBase* main, DastBase* incremental, AceReporter* rep);
    ~DastMultiBase() override;

    // ---- Layout: the main base's answers, with the joined record ends ----

    uint64_t get_abstraction_pattern(int i) const override { return main_->get_abstraction_pattern(i); }
    // The main half's: the mask of an abstract multi base, 0 otherwise.
    uint64_t get_abstraction_mask() const override { return main_->get_abstraction_mask(); }
    // Its own context map (map_up and map_down below), made when either
    // half has one; null otherwise.
    DastBaseRecallContextMap* get_recall_context_map() const override { return contextMap_.get(); }
    uint64_t get_interval_fields() const override { return main_->get_interval_fields(); }
    const char* get_base_name() const override { return main_->get_base_name(); }
    const char* get_encoding() const override { return main_->get_encoding(); }
    int get_num_abstractions() const override { return main_->get_num_abstractions(); }
    int get_num_detectors() const override { return main_->get_num_detectors(); }
    int get_num_fields() const override { return main_->get_num_fields(); }
    int get_num_hierarchies() const override { return main_->get_num_hierarchies(); }
    int get_stored_num_records() const override { return storedEnd_; }
    int get_num_records() const override { return recordEnd_; }
    int get_num_main_records() const override { return storedEnd_; }
    bool is_utf8() const override { return main_->is_utf8(); }
    // n parts: the incremental base gets n * Ei / E of them (at least one
    // when it has records; 64-bit arithmetic), the main base the rest.
    int split_record_range(int n, int* bounds) const override;
    uint64_t get_detector_fields() const override { return main_->get_detector_fields(); }
    int get_field_index(const char* name) const override { return main_->get_field_index(name); }
    int get_field_num_unique(int index) const override;
    int get_field_type(int index) const override { return main_->get_field_type(index); }
    // The multi-base field of that index; null out of range.
    DastBaseFieldRecall* get_field_recall(int index) const override;
    // The multi base of the two halves' abstract bases of pattern (cached by
    // pattern); null when either half has none.
    DastBaseRecall* get_abstract_base(uint64_t pattern) override;
    // The larger of the two bases' block ids.
    uint64_t get_to_block_id() const override;

    // ---- Records and counting ----

    int get_record_value(int field, uint32_t record, const char** out, AceAttach* arena) override;
    // Both halves count (each over its part of context) and the two results
    // are merged (merge_counts); a half whose part is empty is not asked.
    int count_field(int field, TeraResult* result, const DastInfoList& context, int mode, int group,
                    int disable_blank, int dedup_aliases, int group_equidistant, int collapse_numeric,
                    int enforce_groups, int remove_empty, const char* range_query, int relation,
                    int related_field, AceReporter* rep) override;
    // Each half cross-counts its part of context; field i's two results are
    // merged (merge_counts) into results[i] in the field's value order,
    // ascending where orders[i] is non-zero, as a single base adds them.
    int cross_count_fields(int n, const int* fields, const char* const* queries, TeraResult** results,
                           const DastInfoList& context, const int* orders, int skip_empty) override;
    // The first record per value: the main half's candidate, then one of the
    // incremental records whose value no kept main record holds (marked as
    // the multi field's incremental part).
    int dedup_field(int field, TeraResult* result, const DastInfoList& context, AceReporter* rep) override;
    // Each half widens its part; the incremental half's candidates are
    // marked as the multi field's incremental part.
    int widen_field(int field, TeraResult* out, const DastInfoList& context, int save_field,
                    AceReporter* rep) override;
    // Sorts stably by the records' value strings of the key fields (the main
    // field's string comparison; bit 0 of a key mode descending); index -2
    // is skipped. On an abstract multi base a key of an abstraction type
    // (bits 1 to 3 of its mode: 2 First, 4 Min, 8 Max; the caller puts a
    // context sorter's type there) compares the value strings of the source records folded under
    // each abstract record instead, in either source half: the first
    // folded record's, the smallest or the largest; an abstract record
    // without folded records sorts last. 0; -1 for no key or a key field out
    // of range.
    int sort_records(int num_keys, const int* key_field, const int* key_mode, uint32_t* record_ids,
                     int num_recs, ContextSorter* const* sorters, AceReporter* rep) override;
    // Both halves detect; the incremental graph's candidates carry the
    // field's base-id offset (B0) and join the main graph.
    TeraScanGraph* field_detect(int field, const char* query, int mode, AceReporter* rep) override;
    TeraScanGraph* detect_single_words(int field, const char* query, int mode, AceReporter* rep) override;
    // Per detector of the main base meeting mask: both halves resolve it, the
    // incremental edges carry the base-id offset of their field, the two
    // graphs join and the detectors' graphs are merged by position. Null
    // when a resolution fails or no detector applies.
    TeraScanGraph* resolve_detectors(const char* query, uint64_t mask, int mode, uint64_t* initial,
                                     AceReporter* rep) override;
    // Adds the candidates of every quality group of a and b to target, one
    // candidate per value string (null as "%%%UNDEF%%%", empty as
    // "-BLANK-") whose count (first info) is the sum of both; a value keeps
    // the best quality it has in either. Without order_field each group
    // reads in byte order of the strings; with it the values are added in
    // order_field's value order (ascending or descending), as a single base
    // adds its sorted values. The number of candidates added.
    static int merge_counts(TeraResult* target, const TeraResult* a, const TeraResult* b,
                            const DastBaseFieldRecall* order_field = nullptr, bool ascending = true);
    // The ids of context below Em (*mainPart) and those at or above it
    // renumbered to incremental ids (*incrementalPart), in arena. An absent
    // context gives two absent parts.
    void split_context(const DastInfoList& context, DastInfoList* mainPart, DastInfoList* incrementalPart,
                       AceAttach* arena) const;

    // An abstract multi base: the abstract record of a record of the multi
    // base it abstracts, and the records of an abstract record, each half
    // through its own abstract base. Absent for a multi base that abstracts
    // nothing, or an id out of range.
    DastInfoList map_up(uint32_t id, int arg, AceAttach* arena) override;
    DastInfoList map_down(uint32_t id, int arg, AceAttach* arena) override;
    // The same over every candidate of every edge result of a graph: its
    // ids (infos plus its info offset, in the multi numbering) replaced by
    // the ids they map to, ascending and each once (the new array in the
    // result's arena, the info offset then 0); a candidate none of whose ids
    // maps keeps its ids. A missing string becomes "%%%UNDEF%%%", an empty
    // one "-BLANK-". Nothing changes on a multi base that abstracts nothing.
    // 0; -1 for a null graph.
    int map_graph_up(TeraScanGraph* graph, int arg) override { return map_graph(graph, true); }
    int map_graph_down(TeraScanGraph* graph, int arg) override { return map_graph(graph, false); }

    // ---- Instant update: both halves ----

    int apply_instant_diff(const char* const* field_strs, int64_t to_block_id, AceReporter* rep) override;
    int set_open_snapshot_environment() override;
    int create_and_publish_snapshot() override;
    bool check_instant_validity() override;
    bool has_instant_extension() const override;
    int64_t get_instant_memory_used() const override;
    int64_t get_instant_memory_free() const override { return main_->get_instant_memory_free(); }
    bool is_instant_active() const override { return main_->is_instant_active(); }
    int take_writer_lock(AceReporter* rep) override;
    // The main base's deleted records and the incremental base's shifted by
    // Em - 1.
    DastInfoList get_instant_deletions(AceAttach* arena) override;
    // A handle of the pair of both bases' newest snapshots.
    AceSnapshot* retrieve_snapshot() override;
    AceSnapshot* increment_snapshot_ref(AceSnapshot* snapshot) override;
    void decrement_snapshot_ref(AceSnapshot* snapshot) override;
    // The main base activates its half with to_block_id, the incremental
    // base its half with block id 0; then the record ends are read again.
    int activate_instant(bool enabled, AceSnapshot* snapshot, uint64_t to_block_id) override;
    DastInstantLock* get_instant_lock() override { return &lock_; }

    DastBase* get_main() const { return main_; }
    DastBase* get_incremental() const { return incremental_; }
    // Em: the first multi record id of the incremental part.
    int get_main_end() const { return mainEnd_; }

  private:
    DastMultiBase(DastBase* main, DastBase* incremental);
    // The two halves' graphs joined, the incremental one's candidates marked
    // with field's base-id offset (either may be null).
    TeraScanGraph* join_detected(int field, TeraScanGraph* main, TeraScanGraph* incremental) const;
    // Reads Em, Sm, E and S again from the two bases.
    void update_num_ids();
    int map_graph(TeraScanGraph* graph, bool up);
    // The sort value of abstract record id for key field under abstraction
    // type (2, 4, 8): false when nothing is folded under it.
    bool folded_sort_value(int field, uint32_t id, int type, std::string* out, AceAttach* arena);

    DastBase* main_;         // retained
    DastBase* incremental_;  // retained
    int recordEnd_ = 0;      // E
    int storedEnd_ = 0;      // S
    int mainEnd_ = 0;        // Em
    int mainStoredEnd_ = 0;  // Sm
    int sourceMainEnd_ = 0;  // an abstract multi base: Em of the multi base it abstracts; 0 otherwise
    DastInstantLock lock_;   // searches against activation
    std::mutex mutex_;       // guards the two maps below
    std::map<AceSnapshot*, std::pair<AceSnapshot*, AceSnapshot*>> snapshots_;  // handle -> halves
    std::map<uint64_t, DastBaseRecall*> abstract_;             // cached abstract multi bases (one reference)
    std::vector<std::unique_ptr<DastMultiBaseField>> fields_;  // one per field
    // An abstract multi base: the halves of the multi base it abstracts
    // (retained), whose records its abstract records fold; null otherwise.
    DastBase* sourceMain_ = nullptr;
    DastBase* sourceIncremental_ = nullptr;
    std::unique_ptr<DastBaseRecallContextMap> contextMap_;
};
