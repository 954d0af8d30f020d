// DareField: what a session field keeps per base field it searches during a
// fixed-form evaluation: how a raw quality of the base field becomes a
// contribution to a record's value (rescale shape, default value for empty
// entries, weight, pessimism), the quality cache of the base field's values,
// the flex cache, the query that rates values missing from the recall, and
// the last record string read.
//
// The session field that owns an entry is reached through DareFieldOwner, the
// few things the entry asks of it. Qualities are 0..255; a negative quality
// means "none". Contributions are 64-bit: a vetoed field (-1000000 x weight)
// never overflows.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ace/core/mem.h"
#include "tera/compare/rescale.h"
#include "tera/result/query.h"
#include "tera/result/scan_graph.h"

class DareValueSignatures;
class DastBaseFieldRecall;
class DastBaseRecall;
class DastDynFlexCache;
class DastFlexCache;
class DastQualityCache;
class TeraQuery;
class TeraValueCounts;
struct DastInfoList;

// The index of value in the ascending array of n ints (its first
// occurrence), or, when absent, the index of the last smaller entry; -1 when
// no entry is smaller (also for n <= 0 or a null array).
int dare_int_bisect(const int* array, int n, int value);

// What a DareField asks of the session field that owns it.
class DareFieldOwner {
  public:
    virtual ~DareFieldOwner() = default;
    // The session field's index within its session.
    virtual int get_index() const = 0;
    // The session field's name.
    virtual const char* get_name() const = 0;
    // Its eval type: 1 primary only, 3 cached, others evaluated.
    virtual int get_eval_type() const = 0;
    // The alias display kind its record strings are read with.
    virtual int get_effective_alias_display() const = 0;
    // Its global graph (the recall of its query); null when none.
    virtual TeraScanGraph* get_global_graph() const = 0;
};

// The bound of a field's ratings from its values' stored token counts
// (TeraValueCounts) for one query: the query's TeraCountBound for the
// counts' classes.
class DareCountBound {
  public:
    // Made for the table and query (either may be null: no bound).
    void prepare(const TeraValueCounts* table, const TeraQuery* q);
    // An upper bound of the query's rating of value; -2 for none (no usable
    // table or query, or no counts for the value).
    int bound(int64_t value) const;

  private:
    const TeraValueCounts* counts_ = nullptr;  // not owned (the base field's method keeps it)
    TeraCountBound bound_;
    bool usable_ = false;
};

class DareField {
  public:
    // Eval types of the owner.
    static constexpr int EVAL_PRIMARY_ONLY = 1;
    static constexpr int EVAL_CACHED = 3;
    // The contribution of a field that must match and does not, per weight.
    static constexpr int64_t VETO = -1000000;
    // Entries of the process-wide pessimism table.
    static constexpr int NUM_PESSIMISM = 64;
    // The most values of a base field whose signatures are kept (can_bound).
    static constexpr int64_t MAX_KEPT_SIGNATURES = int64_t(1) << 20;

    // id: the base field's index (-1 for a control field's entry).
    DareField(int id, DastBaseFieldRecall* field, DareFieldOwner* owner, int64_t numRecords);
    // Copies id, base field, rescale config, weight, logic slot, minimum
    // value and index, record count, query-inactive flag, default value and
    // owner; no counters, caches, graph, query or shape.
    DareField(const DareField& other);
    DareField& operator=(const DareField&) = delete;
    ~DareField();

    // A copy for a parallel part: shares graph and query (reference raised),
    // rebuilds the shape and copies the quality and flex caches. Null when
    // the shape cannot be made (reported).
    DareField* clone() const;
    // Adds other's counters and merges its caches into this entry's. 0 or -1.
    int merge_eval(const DareField* other);
    // Makes the rescale table from the config. 0, or -1 (reported; the
    // table made before stays).
    int rebuild_shape();

    void set_base_field(int newId, DastBaseFieldRecall* field) {
        id = newId;
        baseField = field;
        forget_values();
    }
    // Takes query (reference raised); for null the graph's combined query,
    // -1 without a graph. 0.
    int set_query(TeraQuery* q);
    void set_graph(TeraScanGraph* g) { graph = g; }
    // A new, empty quality cache sized by the base field's values. 1.
    int new_qual_cache();
    // Enters every candidate of the graph's edge results into the quality
    // cache with its group's quality.
    void cache_graph(TeraScanGraph* g);
    // Base id 0 holds the default value when one is set.
    void store_default_quality();

    // The default value when below 1, else its rescaled entry.
    int get_def_value_quality() const;
    int rescale_quality(int q) const {
        return rescaleShape && q >= 0 && q < 256 ? rescaleShape->table[q] : q;
    }

    // The quality of a base id; negative for none.
    int get_quality(int64_t value, bool reevaluate, bool noAlias);
    // The field's contribution to record's value (rescaled quality x weight).
    // With bounded (only for a field that can_bound), a value whose quality
    // is not known is not compared: its query's upper bound is cached for it
    // instead (or the bound cached before is taken), and *bounded tells
    // whether the contribution is only an upper bound of the exact one (which
    // a call without bounded then gives, comparing the bounded values).
    int64_t eval_record(uint32_t record, bool noReevaluation, bool* bounded = nullptr);
    // The same for a record whose infos the caller read already (n of them,
    // its cell of the base field's record_cell_map).
    int64_t eval_record_infos(const uint32_t* infos, int n, bool noReevaluation, bool* bounded = nullptr);
    // Whether eval_record may give bounds: the query bounds its ratings
    // (TeraQuery::bound_key) and the contribution never falls as a value's
    // quality rises (no negative weight, no falling rescale table, no alias
    // map, no blank-range test, not a words field). The values' signatures
    // kept for another key are dropped here.
    bool can_bound();
    // Sets the minimum value and its index from the graph and the pessimism.
    void update_min_value(int scale);
    // The most values of a base field whose ceiling is looked for (the side
    // recall of update_ceiling): a field of about a value per record (a
    // street and house number) finds many values just below its minimum, and
    // its side recall cost more than the walk it spared (1M records: 20 ms a
    // query for 996,748 streets, against 0.05 to 0.3 ms for the names and
    // postcodes; 10M records: about 100 ms a query). A field with more
    // values takes the recall's minimum less one as the best quality it left
    // out (the recall holds every value from its minimum on), which costs
    // nothing: the side recall finds the 10M streets' best value left out
    // only one to three points below the minimum. The trace switch
    // EVALUATE_CEILING_MAX_VALUES=N sets another limit.
    static constexpr int64_t MAX_CEILING_VALUES = int64_t(1) << 18;
    // How far below the recall's minimum quality the side recall looks.
    static constexpr int CEILING_DEPTH = 64;
    // How far it looks first: a value found that near is the best one the
    // recall left out. Every side recall passes the values from its minimum
    // on, so a nearer minimum passes far fewer (at 10M records the 100,000
    // five-digit postcodes: about 0.55 ms a side recall from 40 below,
    // about 1.1 ms from 64 below; the best postcode left out lay 13 or 31
    // below the minimum in 63 of 64 median searches).
    static constexpr int CEILING_NEAR_DEPTH = 40;
    // Keeps text and mode, the query of the field's own recall, for
    // update_ceiling, and clears the ceiling. Null text: no ceiling is looked
    // for.
    void prepare_ceiling(const char* text, int mode);
    // Sets ceiling: an upper bound of the field's contribution to every
    // record that none of its recalled values holds, from the best quality
    // of a value the recall left out, as a recall of the prepared query from
    // a lower minimum finds it (the base field's side_recall: from
    // CEILING_NEAR_DEPTH below the recall's minimum, then, when nothing lies
    // there, from CEILING_DEPTH below). Only where
    // that provably bounds eval_record: a plain recall of one edge in approx
    // mode by a field that rates its values by the query alone (no default
    // value, blank-range test, aliases, words method, negative weight); a
    // field of more than MAX_CEILING_VALUES values takes the recall's
    // minimum less one instead, where the base field says its recall holds
    // every value from there on. Otherwise, and with the trace
    // switch EVALUATE_DISABLE_FIELD_CEILING, none (-1). Without a prepared
    // query nothing changes. The side recall costs about as much as the
    // field's recall: the evaluation asks for it only when the recalled
    // lists are long.
    void update_ceiling();
    // The ceiling of a best quality the recall left out (-1: none): the
    // rescale table's highest entry up to it (tables may fall; 0 at least,
    // for a record without a rated value) x the weight, bound to the present
    // graph and query.
    void set_ceiling(int quality);
    // The ceiling when it belongs to the field's present graph and query;
    // -1 for none.
    int64_t get_ceiling() const {
        return ceiling >= 0 && graph && graph == ceilingGraph_ && query == ceilingQuery_ ? ceiling : -1;
    }
    // The record's string for mode; cached for the record's value block.
    // The record string (or null) and, in *from/*to, the block.
    const char* get_record_string(uint32_t record, int mode, uint32_t* from, uint32_t* to);
    // Number of records in the context (see count_records of the session).
    int64_t count_records(const DastInfoList& context);
    // The same, falling back to base's record-id bound - 1 when the count
    // is negative (base may be null).
    int64_t count_records(const DastBaseRecall* base, const DastInfoList& context);

    // The record's string in the owner's alias display; in *bestQuality the
    // highest quality among the record's values (get_quality without
    // reevaluation; -1 when no value has one) and in *bestIndex the index of
    // the value that first reached it (-1 when none). Without a base field
    // the quality is 0 and the string "". The string lives in arena; null
    // when the base field gives none.
    const char* get_best_value_string(uint32_t record, AceAttach* arena, int* bestQuality, int* bestIndex);
    // The string of the first candidate of the graph whose infos hold record
    // ("-BLANK-" for an empty one, "%%%UNDEF%%%" for one without string),
    // copied into arena; null when no candidate holds it or without a graph.
    const char* get_control_string(uint32_t record, AceAttach* arena);

    // ---- Free search: the flex cache ----

    // A new, empty flex cache sized by the base field's number of values
    // (replacing any). 1.
    int make_flex_cache();
    // Records in the flex cache a query that rates base ids on demand for
    // the input positions start .. start+length-1, lowered by penalty: the
    // base field's query for text in mode. The cache reads value strings
    // from the base field. 0; -1 without flex cache or base field, or when
    // the base field makes no query.
    int add_flex_query(int start, int length, const char* text, int penalty, int mode);
    // The base ids [first, end) known at quality from input position
    // position. The flex cache's answer; -1 without flex cache.
    int add_flex_interval(int64_t first, int64_t end, int quality, int position);
    // A match of baseId at quality over length positions from start. The
    // flex cache's answer; -1 without flex cache.
    int add_flex_value(int64_t baseId, int quality, int start, int length);
    // Merges the matches one flex evaluation found (cache) into the flex
    // cache; cache is left empty. 0; -1 without either.
    int merge_back(DastDynFlexCache* cache);
    // Resolves the result of edge, which leads from input position position
    // to edge->target, through the base field, entering its base ids into the
    // flex cache; the edge's result is replaced by the resolved one. 0; -1
    // without base field or edge result, or when resolving fails.
    int resolve_edge(TeraScanGraph::Edge* edge, int position);

    // The process-wide pessimism of a base field index (0..63): 0, or -1 for
    // an index outside 0..63 or a percentage outside 0..100 (reported).
    static int set_field_pessimism(int index, int percentage);
    static int get_field_pessimism(int index);

    int get_session_field_index() const { return owner ? owner->get_index() : -1; }
    const char* get_session_field_name() const { return owner ? owner->get_name() : ""; }
    int get_eval_type() const { return owner ? owner->get_eval_type() : 0; }
    int get_alias_display() const { return owner ? owner->get_effective_alias_display() : 0; }
    // Clears minimum value, counters and record cache, releases the query: 1
    // when a query was released.
    int reset();
    // Deletes the quality and flex caches.
    void drop_caches();
    // Replaces the base field object (the flex cache then reads its value
    // strings from the new one). 1.
    int rebind(DastBaseFieldRecall* field) {
        baseField = field;
        forget_values();
        if (flexSourceSet_) set_flex_source();
        return 1;
    }

    int id;                               // base field index; -1 for a control field
    DastBaseFieldRecall* baseField;       // not owned; null for a control field
    TeraRescale* rescaleShape = nullptr;  // owned; made from rescaleConfig
    int queryInactive = 0;                // 1: the evaluation treats the field as not queried
    int defaultValue = 0;                 // DEF_VALUE, 1..255; 0 none
    DareFieldOwner* owner;                // not owned
    TeraRescaleDescription rescaleConfig;
    TeraScanGraph* graph = nullptr;         // the owner's global graph; not owned
    DastQualityCache* qualCache = nullptr;  // owned
    DastFlexCache* flexCache = nullptr;     // reference held; shared with clones (read only there)
    TeraQuery* query = nullptr;             // reference held
    int weight = 100;
    int logicSlot = -1;
    int64_t minValue = -1;  // lowest contribution to expect, before the weight
    int minValueIndex = -1;
    // The highest contribution (weighted) of a record the recall left out,
    // and the best quality of a value it left out; -1 none (update_ceiling).
    int64_t ceiling = -1;
    int ceilingQuality = -1;
    int evaluations = 0;
    int reevaluations = 0;
    int bounds = 0;  // values given an upper bound instead of a comparison
    int64_t numRecords;

  private:
    // eval_record once the record's n infos are known (*bounded cleared).
    int64_t rate_infos(const uint32_t* infos, int n, bool noReevaluation, bool* bounded, AceAttach* scratch);
    // The contribution from the record's best value quality (best, -1 for
    // none) and its n infos.
    int64_t tail_value(const uint32_t* infos, int n, int best, AceAttach* scratch);
    int default_value_quality(int64_t value);
    // The query's rating of value, cached. With bounded the query's upper
    // bound is cached and returned instead where it gives one (*bounded then
    // set); the value's string stays held for the comparison that may follow.
    int reevaluate(int64_t value, bool* bounded = nullptr);
    // The string of value, held until another value's string is read.
    const char* value_string(int64_t value);
    // The query's signature of value (TeraQuery::signature), from the kept
    // signatures when known; 0 for none.
    uint64_t value_signature(int64_t value);
    // Whether the words warning applies (baseField is a words field).
    bool words_field();
    // Whether the base field maps aliases (a value also rates as its aliases).
    bool aliased() const;
    // Whether every value's rating is the query's rating of its string: a
    // query and base field, no words method, blank-range test or aliases.
    bool rated_by_query_alone();
    // Drops the held string and the kept signatures (the base field changed).
    void forget_values();
    int alias_quality(int64_t value, bool reevaluate);
    void ensure_cache();
    // The blank-range test of the query: 0 without a query.
    int blank_range() const;
    // Gives the flex cache the base field's value strings.
    void set_flex_source();

    AceAttach recordArena_;  // record cache text
    const char* recordText_ = nullptr;
    int recordMode_ = 1;
    uint32_t recordFirst_ = 0, recordEnd_ = 0;
    bool flexSourceSet_ = false;  // the flex cache reads value strings from the base field
    // Whether baseField is a words field, as last looked up for
    // wordsCheckedFor_ (the reevaluation asks for every value it rates).
    const DastBaseFieldRecall* wordsCheckedFor_ = nullptr;
    bool wordsField_ = false;
    // The string of the value last read for a rating (value_string).
    AceAttach heldArena_;
    const char* heldText_ = nullptr;
    int64_t heldValue_ = -1;
    // The signatures of the base field's values for the bound key they were
    // made for: kept across queries, shared with the clones, which only read
    // them (the entry they were cloned from is not used meanwhile).
    std::shared_ptr<DareValueSignatures> signatures_;
    bool signaturesWritable_ = true;
    // The bound from the base field's stored token counts (can_bound).
    DareCountBound countBound_;
    // The graph and query the ceiling was found for.
    const TeraScanGraph* ceilingGraph_ = nullptr;
    const TeraQuery* ceilingQuery_ = nullptr;
    // The query update_ceiling recalls again and its mode; -1: none.
    std::string ceilingText_;
    int ceilingMode_ = -1;
};

// A change of a rescale configuration's shape, threshold and penalty. The
// new table is made first: only when it can be made does it replace table,
// otherwise table stays and the configuration gets its old values back, so
// the field searches on as before. A threshold outside 0..255 is refused.
// 0; -1.
struct DareRescaleChange {
    int shape;
    int threshold;
    int offset;
};
int dare_change_rescale(TeraRescaleDescription& config, TeraRescale*& table, DareRescaleChange next);
// Makes a new table from config; only when it can be made does it replace
// table (the old one is deleted). 0; -1, table unchanged.
int dare_remake_rescale(const TeraRescaleDescription& config, TeraRescale*& table);
// dare_remake_rescale with the check report "rescaleShape =
// TeraRescale::create_rescale(&rescaleConfig)" on failure. 0; -1.
int dare_rebuild_rescale(const TeraRescaleDescription& config, TeraRescale*& table);
// The change of one of the three settings, the others kept.
DareRescaleChange dare_rescale_of(const TeraRescaleDescription& config);
// The shape type of a name ("" is IDENTITY, case does not matter); an
// unknown name is reported ("Cannot instantiate rescale: Shape '%s' is
// unknown") and gives -1.
int dare_shape_type(const char* name);
