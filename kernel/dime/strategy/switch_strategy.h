// DimeSwitchStrategy: the switch strategy, registered as "SWITCH" with the
// type code "SWTCH". It owns up to 32 sub-methods and gives every value of
// the field to exactly one of them: the value's class (from a classification
// table read from a file, or from a classification transformation) is turned
// into a sub-method index by a list of thresholds. A pattern index (an edit
// dictionary of the values' patterns under a pattern map, whose infos are
// sub-method masks) selects the sub-methods a query reaches; they are
// recalled, in parallel when the trace switch NUM_THREADS_SWITCH_RECALL asks
// for threads and every part is thread-safe, and their results united, each
// candidate's quality raised by the bias byte of its record's class.
//
// SwitchQuery is the compare query it hands out: it asks the sub-queries of
// the sub-methods the pattern recall selected.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "ace/container/big_tree.h"
#include "ace/core/mem.h"
#include "dast/method/dast_method.h"
#include "dime/strategy/composite_strategy.h"
#include "dime/strategy/sub_queries.h"
#include "dime/strategy/switch_recall_options.h"
#include "dime/strategy/switch_strategy_extension.h"
#include "dime/value/field_method.h"
#include "tera/result/query.h"

class TeraEdit;
class TeraMap;
class TeraResult;
class TeraTransform;

// The compare query of the switch strategy.
class SwitchQuery : public DimeSubQueries {
  public:
    // n sub-queries (references taken over; entries may be null), the
    // strategy's transformations (borrowed; may be null) and the mask.
    SwitchQuery(int n, TeraQuery** subQueries, TeraTransform* const* transforms, uint32_t mask);
    // The largest answer of the sub-queries of the mask (0 when none).
    int eval(const char* s) override;

    uint32_t get_mask() const { return mask; }

  private:
    TeraTransform* const* transforms;
    uint32_t mask;
};

class DimeSwitchStrategy : public DimeFieldMethod<DimeSwitchStrategy, DimeCompositeStrategy> {
  public:
    static constexpr const char* MAGIC = "SWTCH";
    static constexpr const char* NAME = "SWITCH";
    static constexpr int MAX_SUB_METHODS = 32;
    // Bias sizes above this are refused (info values reach 2^31 - 1).
    static constexpr int64_t MAX_BIAS_SIZE = int64_t(1) << 31;

    // An empty strategy for reading.
    DimeSwitchStrategy();
    // A configured strategy over n sub-methods; see create. Use create,
    // which refuses bad counts.
    static DimeSwitchStrategy* create(int n, DastBaseMethod** subMethods, const int* thresholds,
                                      TeraTransform** transforms, const char* classificationFile,
                                      TeraTransform* classificationFunc, bool useBias,
                                      const TeraMap* patternMap, const char* patternAliases);
    ~DimeSwitchStrategy() override;

    // Flag bits.
    static constexpr uint32_t FLAG_BIAS = 1;
    static constexpr uint32_t FLAG_TRANSFORMS = 2;
    static constexpr uint32_t FLAG_PATTERN_INDEX = 4;
    static constexpr uint32_t FLAG_PATTERN_MAP = 8;

    // ---- Method and instant update ----
    DIME_STRATEGY_OVERRIDES;

    // ---- Parts used by the recall and by tests ----

    // The recall of query in call mode mode: a new result (never null).
    TeraResult* scan(int mode, const char* query, AceReporter* rep);
    // The class value of s.
    int64_t class_value(const char* s);
    // The sub-method index of a class value.
    int sub_index(int64_t value) const;
    // The bias byte of a class value.
    static uint8_t bias_byte(int64_t value) { return value <= 0 ? 0 : value >= 255 ? 255 : uint8_t(value); }
    // The quality g raised by the bias byte b.
    static int biased(int g, int b) { return (g + b) * 255 / (b + 255); }
    // The sub-method mask of query q under the record o; q may be replaced by
    // its matched part.
    uint32_t pattern_recall(const DimeSwitchRecallOptions& o, std::string* q, AceReporter* rep);
    // The record of call mode mode.
    const DimeSwitchRecallOptions& options_of(int mode) const;
    // The thread count the recall asks AceParallel for (1 when a part is not
    // thread-safe).
    int recall_threads() const;

    int get_num_methods() const { return n; }
    DastBaseMethod* get_sub_method(int i) const { return i >= 0 && i < n ? subMethods[i] : nullptr; }
    uint32_t get_flags() const { return flags; }
    const DimeSwitchRecallOptions& get_recall_options() const { return recallOpts; }
    uint32_t get_bias_size() const { return biasSize; }
    const uint8_t* get_bias_array() const { return biasArray; }
    const TeraEdit* get_pattern_index() const { return patternIndex; }
    const int* get_thresholds() const { return thresholds; }
    DimeSwitchStrategyExtension* get_extension() const { return instExt.get(); }
    // The value a string has in the classification table (0 when absent).
    int64_t table_value(const char* s);

  private:
    int snapshot_method_count() const override { return n; }
    DastBaseMethod* snapshot_method(int i) const override { return subMethods[i]; }
    int snapshot_part_count() const override { return 1; }
    AceSnapshotInterface* snapshot_part(int) const override { return instExt.get(); }

    // The string passed through transformation i and cut at its first "|".
    const char* sub_text(int i, const char* s, AceAttach* lat) const;
    void free_parts();
    int read_table(AceFile* file);

    AceAttach lat;       // arrays, bias array copy, names
    uint32_t flags = 0;  // FLAG_*
    int n = 0;           // number of sub-methods
    DastBaseMethod* subMethods[MAX_SUB_METHODS] = {};
    int thresholds[MAX_SUB_METHODS] = {};
    uint32_t biasSize = 0;               // bytes of biasArray
    const uint8_t* biasArray = nullptr;  // in lat or in the mapped file
    TeraTransform* strTransforms[MAX_SUB_METHODS] = {};
    // Classification.
    char* classificationFile = nullptr;  // in lat
    TeraTransform* classificationFunc = nullptr;
    std::unique_ptr<AceBigTree<int64_t>> classTable;
    TeraMap* patternMap = nullptr;
    TeraEdit* patternIndex = nullptr;
    char* patternAliases = nullptr;  // in lat
    DimeSwitchRecallOptions recallOpts;
    bool instantEnabled = false;
    std::unique_ptr<DimeSwitchStrategyExtension> instExt;
};
