// DareFlexIteratorCreator: turns the recall of a flex form's input fields
// into the iterators of the collection heaps. Per candidate of an edge (a
// run of query parts on one base field) it makes an iterator over the
// candidate's records with the candidate's contributions; the candidates of
// multiword edges are gathered per phrase and record set and unified into
// one iterator per run of covered parts; texts found more than once get
// duplicate ids (so that an additive field counts them once); candidates
// standing for every record raise per-part potentials instead; the context,
// the filter fields and the OR groups become one filter per collection part.
//
// Runs once per evaluation on the evaluation's thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "dare/flex/dare_flex_heap.h"
#include "dare/flex/dare_flex_state.h"
#include "dare/session/dare_fs_scan.h"

class AceAttach;
class AceReporter;
class DareField;
class DastBaseRecall;
class DastBaseField;
class DastBaseFieldRecall;
class DastInfoIterator;
class TeraAmortizedQuery;
struct DastInfoList;
struct TeraCand;

// Marks of scan-graph edges (TeraScanGraph::Edge::kind) the creator reads.
constexpr uint32_t DARE_FLEX_EDGE_MULTIWORD = 0x100;  // candidates are phrases over several parts
constexpr uint32_t DARE_FLEX_EDGE_AMORTIZED = 0x200;  // hits are amortized placeholders
// The candidate flag of a pattern hit (TeraCand::flags).
constexpr uint32_t DARE_FLEX_CAND_PATTERN_HIT = DARE_FS_CAND_PATTERN_HIT;

// The records of field bf's instant extension whose value is empty, as an
// id list in arena: the visible instant records from the blend's start to
// the applied snapshot's end. Absent for a field without an instant
// extension or without the ADVANCED feature set.
DastInfoList dare_flex_instant_blank_records(DastBaseFieldRecall* bf, AceAttach* arena);
// The records holding the empty value that bf's blank candidate does not
// list, in arena: the instant records above; over a multi-base field (whose
// blank candidate is its main half's) the main half's instant records and
// the incremental half's blank records, stored and instant, in the joint
// records. Absent when there are none.
DastInfoList dare_flex_extra_blank_records(DastBaseFieldRecall* bf, AceAttach* arena);
// Whether record's value in field bf is empty (the field's
// is_empty_value, which reads instant records through the extension); no
// for a null field.
bool dare_flex_record_is_empty(DastBaseFieldRecall* bf, uint32_t record);

// What the creator reads from the whole scan graphs of the inputs, made once
// and kept for the next evaluations of the same query (its regions): the
// duplicate ids of the candidates' texts and each filter field's merged
// records. Valid while the graphs stay as they were when it was made;
// clear() when a graph changes.
struct DareFlexGraphDigest {
    struct Filter {
        bool used = false;                    // the field has an edge in some input
        bool all = false;                     // every record passes
        bool ignored = false;                 // far more records than the context: every record passes
        int64_t size = 0;                     // ids and range-coded candidates, before the context bound
        std::vector<unsigned> ids;            // the merged ids a digest keeps
        unsigned* list = nullptr;             // the merged ids: ids', or the evaluation's arena's
        size_t count = 0;                     // (when no digest keeps them); 0: none
        std::vector<const TeraCand*> ranges;  // the range-coded candidates, in the graphs
        bool idsReady = false;                // idsIterator made (null: none)
        std::unique_ptr<DastInfoIterator> idsIterator;  // over ids, its arrays in the digest's arena
    };
    bool dupsReady = false;
    std::unordered_map<std::string, int> dupIds;
    int numDupIds = 0;
    bool filtersReady = false;
    uint64_t filterUnion = 0;
    int64_t contextLength = 0;
    std::unique_ptr<AceAttach> arena;  // what the filters' iterators read
    std::vector<Filter> filters;       // by base field index
    // The total filter of every collection part as the walk of its iterator
    // met it: its positions in order (start, end, start, ...). Replayed, it
    // hands the collection the same ranges the iterator would. Made for one
    // split of the records (parts and their offsets), filter union and
    // context.
    struct Total {
        bool ready = false;
        uint64_t filterUnion = 0;
        const DastInfoList* context = nullptr;
        int64_t contextLength = 0;
        std::vector<uint32_t> offsets;              // numParts + 1 record bounds
        std::vector<char> blocked;                  // per part: passes no record
        std::vector<std::vector<uint32_t>> bounds;  // per part: the positions
    } total;
    // Per input the amortized query of its graph (null where none was
    // built), made when a region first needs it.
    std::vector<std::unique_ptr<TeraAmortizedQuery>> amortized;
    std::vector<char> amortizedMade;  // per input: amortized[j] was asked for

    DareFlexGraphDigest();
    ~DareFlexGraphDigest();
    DareFlexGraphDigest(const DareFlexGraphDigest&) = delete;
    DareFlexGraphDigest& operator=(const DareFlexGraphDigest&) = delete;
    // Forgets everything (the iterators before the arena they read).
    void clear();
};

// What the evaluation hands the creator.
struct DareFlexCreateInput {
    DareFlexState* state = nullptr;
    std::vector<DareFlexInput>* inputs = nullptr;
    const std::vector<DareFlexOutput>* outputs = nullptr;
    DastBaseRecall* base = nullptr;         // the base fields by index; may be null (then the
                                            // inputs' DareFields give them)
    const DastInfoList* context = nullptr;  // null or absent: every record
    bool dedup = true;                      // detect duplicates (the config's use-duplicates flag clear)
    int regionFrom = -1, regionTo = -1;     // the current region's parts; -1: the whole query
    DareFlexGraphDigest* digest = nullptr;  // null: read the graphs afresh; else filled on first
                                            // use and read by later evaluations of the query
};

class DareFlexIteratorCreator {
  public:
    // heaps: one per collection part; offsets: numParts + 1 record bounds.
    DareFlexIteratorCreator(const DareFlexCreateInput& in, DareFlexHeap** heaps, int numParts,
                            const uint32_t* offsets, AceAttach* arena, AceReporter* rep);
    DareFlexIteratorCreator(const DareFlexIteratorCreator&) = delete;
    DareFlexIteratorCreator& operator=(const DareFlexIteratorCreator&) = delete;
    ~DareFlexIteratorCreator();

    // Every step in order (time section "CREATE_ITERATORS"): the number of
    // iterators in all heaps.
    int create_iterators();

    // ---- The steps ----
    int add_mandatory_iterators();
    int calculate_dup_ids();
    int add_context_filter();
    int create_field_iterators(DareFlexInput& input);
    int unify_multiword_hits();
    // Registers it in every part that passes records (clones restricted to
    // the later parts' filter positions), with duplicate slot dupId - 1 when
    // dupId is above 0; an iterator no part takes is destroyed. The number
    // of parts that took it.
    int add_iterator(DareFlexIterator* it, int dupId);
    // An iterator over a filter field's merged ids (df.list, not empty) on
    // bf, in the evaluation's arena.
    DastInfoIterator* filter_ids_iterator(DareFlexGraphDigest::Filter& df, DastBaseFieldRecall* bf);
    // Gives collection part k its total filter (null: the part passes no
    // record). With a digest the filter's walk is kept there first and the
    // part walks a replay of it.
    void set_part_filter(int k, DastInfoIterator* filter);
    // Part k's filter from the digest's total: a replay of its positions.
    void replay_part_filter(int k);
    // The total filters a digest kept for this split of the records, filter
    // union and context given to the parts; false when it kept none.
    bool replay_total_filter(uint64_t uni, int64_t contextLength);

    // The fields of base that deliver record ranges (interval mode), one bit
    // per base field index: the mode a DareFlexHeap is built with.
    static uint64_t interval_mode(const DastBaseRecall* base);
    // The duplicate key of a candidate on base field bfid.
    static std::string dup_key(const TeraCand* c, int bfid);
    // The duplicate id of a key (0: seen once or never).
    int dup_id(const std::string& key) const;
    int num_dup_ids() const { return numDupIds_; }
    // The per-part bounds (range-coded candidates).
    const std::vector<int>& bounds() const { return bounds_; }

  private:
    struct Edge {
        int from, end, confidence;
    };
    struct MultiWordHit {
        std::vector<Edge> edges;
        int weight = 0;
        int dupId = 0;
        DareField* field = nullptr;
        const TeraCand* cand = nullptr;
        int bfid = -1;
    };

    DastBaseFieldRecall* base_field(int bfid, const DareField* f) const;
    const DareFlexOutput* output_of(int bfid) const;
    // The record iterator of a candidate through its base field.
    DastInfoIterator* records_of(const TeraCand* c, int bfid, const DareField* f);
    void candidate_step(const TeraCand* c, int p, int n, int bfid, int weight, int confidence, bool amortized,
                        const DareField* f);
    void multiword_step(const TeraCand* c, int p, int n, int bfid, int weight, int confidence, DareField* f);
    void always_hit(const TeraCand* c, int p, int n, int bfid, int weight, int confidence);
    int unify(const MultiWordHit& h);
    bool holds_verbose(const TeraCand* c) const;

    DareFlexCreateInput in_;
    DareFlexState* state_;
    DareFlexHeap** heaps_;
    int numParts_;
    const uint32_t* offsets_;
    AceAttach* arena_;
    AceReporter* rep_;
    std::unordered_map<std::string, int> dupIds_;
    const std::unordered_map<std::string, int>* dups_ = &dupIds_;  // dupIds_ or the digest's
    int numDupIds_ = 0;
    std::vector<int> bounds_;
    std::map<std::string, MultiWordHit> multi_;
    int numIterators_ = 0;
    int64_t numRegistered_ = 0;
    int groupQuality_ = 0;  // the quality of the candidate group being stepped (verbose lines)
};
