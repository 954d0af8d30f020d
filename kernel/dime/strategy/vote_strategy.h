// DimeVoteStrategy: the vote strategy, registered as "VOTE" with the type
// code "VOTE". It places every value of its field in all of its (at most 32)
// sub-methods, each optionally over a transformation of its own, and lets
// their results vote on every info value: each sub-method's qualities are
// shifted by its bias, lowered by its penalty and combined as the MAXIMUM or
// as a weighted MEAN. Sub-methods whose build stores no strings (secondary
// ones) do not recall; they re-rate what the primary ones found.
//
// DimeVoteRecallOptions (stored block "VSROP"): mean as a byte, the stop
// threshold and the counts of the sub-mode, weight, bias and penalty lists as
// ints, then the four lists as int arrays.
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/mem.h"
#include "dast/method/dast_method.h"
#include "dast/method/dast_options.h"
#include "dime/strategy/composite_strategy.h"
#include "dime/strategy/sub_queries.h"
#include "dime/value/field_method.h"
#include "tera/result/query.h"

class AceFile;
class AceOptionsParser;
class TeraResult;
class TeraTransform;

class DimeVoteRecallOptions {
  public:
    static AceOptionsParser* recall_parser();

    // Parses options; a list not given keeps its values. 0; -1 with the check
    // report "parser->parse(config_string, rep)" and the record unchanged,
    // also for a bias of -255 or below (the vote would divide by zero).
    int configure(const char* options, AceReporter* rep);
    // Replaces one list from its option text ("exact approx", "2 1").
    int set_sub_modes(const char* text);
    int set_weights(const char* text);
    int set_biases(const char* text);
    int set_penalties(const char* text);

    int read(AceFile* file);
    int save(AceFile* file) const;

    // The value of sub-method i (the default when the list is shorter).
    int sub_mode(int i) const {
        return i >= 0 && size_t(i) < subModes.size() ? subModes[i] : DastOptions::APPROX;
    }
    int weight(int i) const { return i >= 0 && size_t(i) < weights.size() ? weights[i] : 1; }
    int penalty(int i) const { return i >= 0 && size_t(i) < penalties.size() ? penalties[i] : 0; }
    int bias(int i) const { return i >= 0 && size_t(i) < biases.size() ? biases[i] : 0; }

    // The vote of quality g with bias b and penalty p. In 64 bits and
    // clamped: biases and penalties come from option texts and stored forms.
    static int vote(int g, int b, int p) {
        const int64_t shifted = int64_t(g) + b, scale = int64_t(b) + 255;
        const int64_t v = (shifted > 0 && scale != 0 ? shifted * 255 / scale : 0) - p;
        return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
    }

    bool mean = false;
    int stop_threshold = 0;
    std::vector<int> subModes, weights, penalties, biases;
};

// The record of call mode detect0 to detect9 (null for every other mode).
DimeVoteRecallOptions* dime_vote_detect_options(int mode);
// Parses options into the record of a call mode detect0 to detect9; 0, or -1
// for another mode or refused options.
int set_vote_custom(int mode, const char* options);

// The compare query of the vote strategy.
class VoteQuery : public DimeSubQueries {
  public:
    VoteQuery(int n, TeraTransform* const* transforms, const DimeVoteRecallOptions* options);
    int eval(const char* s) override;

  private:
    TeraTransform* const* transforms;
    const DimeVoteRecallOptions* opts;
};

class DimeVoteStrategy : public DimeFieldMethod<DimeVoteStrategy, DimeCompositeStrategy> {
  public:
    static constexpr const char* MAGIC = "VOTE";
    static constexpr const char* NAME = "VOTE";
    static constexpr int MAX_SUB_METHODS = 32;
    static constexpr uint32_t FLAG_TRANSFORMS = 8;

    // An empty strategy for reading.
    DimeVoteStrategy() = default;
    // A configured strategy; the sub-methods and transformations are owned.
    // Null (the parts deleted) for n outside 1..32, a missing sub-method or a
    // list the options refuse.
    static DimeVoteStrategy* create(int n, DastBaseMethod** subMethods, TeraTransform** transforms,
                                    const char* submodeList, const char* weightList, const char* biasList,
                                    const char* penaltyList);
    ~DimeVoteStrategy() override;

    DIME_STRATEGY_OVERRIDES;
    int configure_build_options(const char*, const TeraMap*) override { return -1; }

    // ---- Recall and combination ----

    // The recall of query in mode: a new result.
    TeraResult* scan(int mode, const char* query, AceReporter* rep);
    // Combines n sub-results (null where absent) into a new result. With
    // consume the sub-results are deleted and no query is attached.
    TeraResult* combine_results(const char* query, int min_value, int num_cands, int mode, bool artificial,
                                TeraResult** results, bool consume, AceReporter* rep);
    // fs_detect and fs_complete; null when no sub-method gave a graph.
    TeraScanGraph* detect(int mode, const char* query, AceReporter* rep);
    // The same when some sub-method transforms the query.
    TeraScanGraph* detect_and_transform(const char* query, int mode, AceReporter* rep);

    // The record of call mode mode.
    const DimeVoteRecallOptions& options_of(int mode) const;
    // The call mode of sub-method i in mode (before noop, empty and arrayop
    // are looked at).
    int sub_mode_of(int i, int mode) const;
    // 1 when sub-method i is an automaton or full-text method, 0 when not,
    // -1 for an index out of range.
    int is_auto_type(int i) const;
    // The source rank of sub-method i's strings (lower is preferred).
    int source_rank(int i) const;

    int get_num_methods() const { return n; }
    DastBaseMethod* get_sub_method(int i) const { return i >= 0 && i < n ? subMethods[i] : nullptr; }
    uint64_t get_secondary_mask() const { return secondary; }
    uint32_t get_flags() const { return flags; }
    const DimeVoteRecallOptions& get_recall_options() const { return recallOpts; }

  private:
    // The sub-methods take part once instant_extend ran.
    int snapshot_method_count() const override { return extended ? n : 0; }
    DastBaseMethod* snapshot_method(int i) const override { return subMethods[i]; }

    const char* sub_text(int i, const char* s, AceAttach* arena) const;
    void free_parts();

    int n = 0;
    uint32_t flags = 0;
    DastBaseMethod* subMethods[MAX_SUB_METHODS] = {};
    TeraTransform* strTransforms[MAX_SUB_METHODS] = {};
    uint64_t secondary = 0;
    DimeVoteRecallOptions recallOpts;
    bool instantEnabled = false;
    bool extended = false;  // instant_extend ran
};
