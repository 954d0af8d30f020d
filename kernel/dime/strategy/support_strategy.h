// DimeSupportStrategy: the support strategy, registered as "SUPPORT" with the
// type code "SPPRT". It wraps a primary method and backs it with one edit
// dictionary per transformation of the values (a phonetic code, say): the
// transformed query is recalled in each, the qualities a record gets from
// them are combined (MAXIMUM, MEAN, CASCADE or PLUS), blended with the
// primary quality, and records only the transformations found are added.
//
// DimeSupportRecallOptions (stored block "SUROP"): the primary options
// block, orig_weight, sub mode, combination, transformation mode and model.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "ace/core/mem.h"
#include "dast/method/dast_method.h"
#include "dast/method/dast_options.h"
#include "dime/strategy/composite_strategy.h"
#include "dime/value/field_method.h"
#include "tera/result/query.h"

class AceFile;
class AceOptionsParser;
class TeraEdit;
class TeraInstEdit;
class TeraMap;
class TeraResult;
class TeraTransform;

class DimeSupportRecallOptions {
  public:
    enum Combination { MAXIMUM = 0, MEAN = 1, CASCADE = 2, PLUS = 3 };

    static AceOptionsParser* recall_parser();
    int configure(const char* options);
    int read(AceFile* file);
    int save(AceFile* file) const;

    DimePrimaryRecallOptions primaryOptions;
    int orig_weight = 50;
    int combination = MAXIMUM;
    int trans_mode = 1;    // LEVENSHTEIN
    int trans_model = 16;  // REDUNDANT
    int sub_mode = DastOptions::APPROX;
};

// The fixed records of the call modes detect0 to detect9 (null for others).
const DimeSupportRecallOptions* dime_support_detect_options(int mode);

// The compare query of the support strategy.
class SupportQuery : public TeraQuery {
  public:
    // The primary query is taken over (may be null); the transformations are
    // borrowed.
    SupportQuery(TeraQuery* primary, int n, TeraTransform* const* transforms, int origWeight,
                 int combination);
    ~SupportQuery() override;
    int eval(const char* s) override;
    const char* mark(const char* s, AceAttach* arena) override;
    // Sets transformation query i (taken over).
    void set_trans_query(int i, TeraQuery* q);
    const TeraMap* get_map() const { return map.get(); }
    // The combination of the transformation ratings p (n of them).
    static int combine(const int* p, int n, int combination);

  private:
    std::unique_ptr<TeraMap> map;
    TeraQuery* primary;
    std::vector<TeraQuery*> transQueries;
    TeraTransform* const* transforms;
    int origWeight;
    int combination;
};

class DimeSupportStrategy : public DimeFieldMethod<DimeSupportStrategy, DimeCompositeStrategy> {
  public:
    static constexpr const char* MAGIC = "SPPRT";
    static constexpr const char* NAME = "SUPPORT";
    static constexpr int MAX_TRANSFORMS = 64;

    DimeSupportStrategy() = default;
    // Takes over primary. Throws AceException "No primary method given!",
    // "No transform given!", "Empty transform given!" or "Invalid transform
    // '%s' given!" (primary deleted).
    DimeSupportStrategy(DastBaseMethod* primary, int n, const char* const* transformNames);
    ~DimeSupportStrategy() override;

    DIME_STRATEGY_OVERRIDES;
    int configure_build_options(const char*, const TeraMap*) override { return -1; }
    int get_entry_infos(unsigned info, unsigned** entries, AceAttach* lat) override;
    int get_num_entries() override;
    const char* get_entry_string(int entry, AceAttach* lat) override;

    // The recall in mode: a new result, or null.
    TeraResult* scan(const char* query, int mode, AceReporter* rep);
    // Fills final from the primary result (may be null) and the n
    // transformation results.
    void combine_results(TeraResult* final, TeraResult* primary, TeraResult** trans,
                         const DimeSupportRecallOptions& o);
    const DimeSupportRecallOptions& options_of(int mode) const;

    int get_num_transforms() const { return int(transObj.size()); }
    DastBaseMethod* get_primary_method() const { return primaryMethod; }
    const DimeSupportRecallOptions& get_recall_options() const { return recallOpts; }

  private:
    int snapshot_method_count() const override { return 1; }
    DastBaseMethod* snapshot_method(int) const override { return primaryMethod; }
    int snapshot_part_count() const override { return static_cast<int>(instIndex.size()); }
    AceSnapshotInterface* snapshot_part(int i) const override;

    const char* trans_text(int i, const char* s, AceAttach* arena) const;
    void free_parts();

    DastBaseMethod* primaryMethod = nullptr;
    std::vector<TeraTransform*> transObj;
    std::vector<TeraEdit*> transIndex;
    std::vector<std::unique_ptr<TeraInstEdit>> instIndex;
    bool instantEnabled = false;
    unsigned blendLimit = 0;  // instant records below it are hidden
    DimeSupportRecallOptions recallOpts;
};
