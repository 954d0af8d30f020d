// DimePruneStrategy: the prune strategy, registered as "PRUNE" with the type
// code "PRUNE". A filter method (optionally over a transformation of the
// values and queries) finds the candidates; an evaluation method's query
// re-rates each candidate on its original string, mixed with the filter's
// rating by a weight (percent of the evaluation rating). Only the filter
// method is built; the original strings are kept by base id when asked for.
//
// DimePruneRecallOptions (stored block "PSROP"): the primary options block,
// weight and sub mode as ints.
#pragma once

#include <cstdint>
#include <memory>

#include "ace/core/mem.h"
#include "dast/method/dast_method.h"
#include "dast/method/dast_options.h"
#include "dime/strategy/composite_strategy.h"
#include "dime/value/field_method.h"
#include "tera/result/query.h"

class AceFile;
class AceFileMapMem;
class AceInstantIndex;
class AceOptionsParser;
class TeraIndex;
class TeraResult;
class TeraTransform;
template <typename T>
class AceFileMapArray;

class DimePruneRecallOptions {
  public:
    static AceOptionsParser* recall_parser();
    // 0; -1 with the check report "parser->parse(config_string, rep)" and the
    // record unchanged, also for a weight outside 0..100.
    int configure(const char* options, AceReporter* rep);
    int read(AceFile* file);
    int save(AceFile* file) const;

    DimePrimaryRecallOptions primaryOptions;
    int weight = 100;
    int sub_mode = DastOptions::APPROX;
};

// The record of call mode detect0 to detect9 (null for other modes).
DimePruneRecallOptions* dime_prune_detect_options(int mode);
// Parses options into the record of a call mode detect0 to detect9; the
// level 0 to 9, or -1 for another mode or refused options.
int set_prune_custom(int mode, const char* options);

// The compare query of the prune strategy: the filter rating of the
// transformed string mixed with the evaluation rating of the string.
class PruneQuery : public TeraQuery {
  public:
    // Both queries are taken over (references); the transformation is borrowed.
    PruneQuery(TeraQuery* filterQuery, TeraQuery* evaluationQuery, TeraTransform* transform, int weight);
    ~PruneQuery() override;
    int eval(const char* s) override;
    const char* mark(const char* s, AceAttach* arena) override;

  private:
    TeraQuery* filterQuery;
    TeraQuery* evaluationQuery;
    TeraTransform* transform;
    int weight;
};

// The original strings of values added by instant update, by base id.
class DimePruneInstantStrings : public AceSnapshotInterface {
  public:
    DimePruneInstantStrings(AceFileMapMem* mem, unsigned firstBaseId);
    ~DimePruneInstantStrings() override;
    int create();
    int load();
    // Stores text under base_id (a later one replaces it). 0, or -1.
    int set(unsigned base_id, const char* text);
    // The string of base_id; null when none is stored.
    const char* get(unsigned base_id, AceAttach* scratch);
    unsigned get_first_base_id() const { return firstBaseId; }

    unsigned snapshot_size() override;
    int create_snapshot(int** cursor) override;
    int activate_snapshot(int** cursor) override;
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override;

  private:
    unsigned firstBaseId;
    std::unique_ptr<AceInstantIndex> strings;
    std::unique_ptr<AceFileMapArray<uint32_t>> idOfBase;  // string id + 1 per base id - first
};

class DimePruneStrategy : public DimeFieldMethod<DimePruneStrategy, DimeCompositeStrategy> {
  public:
    static constexpr const char* MAGIC = "PRUNE";
    static constexpr const char* NAME = "PRUNE";
    static constexpr int FLAG_TRANSFORM = 1;
    static constexpr int FLAG_ORIGINALS = 4;

    DimePruneStrategy() = default;
    // Both methods are taken over. A non-empty transformation name keeps the
    // original strings; store keeps them without one. Throws AceException
    // "Invalid transform '%s' given!" (the methods deleted) for an unknown
    // name.
    DimePruneStrategy(DastBaseMethod* filter, DastBaseMethod* evaluation, bool store, const char* transform);
    ~DimePruneStrategy() override;

    DIME_STRATEGY_OVERRIDES;
    int configure_build_options(const char*, const TeraMap*) override { return -1; }
    DIME_ENTRY_OVERRIDES;

    // The record of call mode mode and the call mode the methods get.
    const DimePruneRecallOptions& options_of(int mode) const;
    int sub_mode_of(int mode) const;
    // The text the filter side gets for s (the first alternative of the
    // transformation's output, else s).
    const char* filter_text(const char* s, AceAttach* arena) const;
    // The original string of base id g; null without original strings.
    const char* original(unsigned g, AceAttach* arena);
    // Re-rates the filter result F (not consumed; its arena is adopted).
    TeraResult* evaluate_result(const char* query, int mode, const DimePruneRecallOptions& o, TeraResult* F,
                                bool literal, AceReporter* rep);
    // Re-rates every edge result of graph. 0, or -1.
    int evaluate_graph(TeraScanGraph* graph, int mode, AceReporter* rep);

    int get_flags() const { return flags; }
    DastBaseMethod* get_filter_method() const { return filterMethod; }
    DastBaseMethod* get_evaluation_method() const { return evaluationMethod; }
    const DimePruneRecallOptions& get_recall_options() const { return recallOpts; }

  private:
    int snapshot_method_count() const override { return 1; }
    DastBaseMethod* snapshot_method(int) const override { return filterMethod; }
    int snapshot_part_count() const override { return 1; }
    AceSnapshotInterface* snapshot_part(int) const override { return instExt.get(); }

    TeraScanGraph* detect_transformed(const char* query, int mode, AceReporter* rep);
    void free_parts();

    int flags = 0;
    TeraTransform* filterTransform = nullptr;
    DastBaseMethod* filterMethod = nullptr;
    DastBaseMethod* evaluationMethod = nullptr;
    TeraIndex* origStrings = nullptr;
    DimePruneRecallOptions recallOpts;
    bool instantEnabled = false;
    std::unique_ptr<DimePruneInstantStrings> instExt;
};
