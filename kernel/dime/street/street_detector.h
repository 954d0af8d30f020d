// StreetDetector: finds the street names of a street field anywhere in a
// longer free-form query (fs_detect and fs_complete). The query is split into
// words, scanned for affixes and stems, and a flex-form detection over
// windows of at most 64 nodes (started every 59 nodes) gives a graph whose
// edges span the query parts where a street of the field was found. One
// detector serves one call and only reads the method.
#pragma once

#include <vector>

#include "ace/core/mem.h"
#include "tera/result/flex.h"
#include "tera/result/scan_graph.h"
#include "tera/result/splitter.h"

class DimeStreetMethod;
class DimeStreetRecallOptions;

class StreetDetector {
  public:
    static constexpr int WINDOW_STEP = 59;

    StreetDetector(DimeStreetMethod* method, const char* query, const DimeStreetRecallOptions* opts,
                   bool complete_last);
    ~StreetDetector();
    StreetDetector(const StreetDetector&) = delete;
    StreetDetector& operator=(const StreetDetector&) = delete;

    // The detection graph (owned by the caller), or null after the check reports.
    TeraScanGraph* detect();

    // The splitter options: blank separates, the last word may be incomplete
    // when completing.
    static unsigned split_options(bool complete_last);
    // The start nodes of the evaluation windows over a graph of nodes nodes.
    static std::vector<int> window_starts(int nodes);

    TeraScanGraph streetGraph;
    TeraSplitter::Result splitRes;

  private:
    int scan_affixes();
    int evaluate();

    DimeStreetMethod* method;
    const DimeStreetRecallOptions* recallOpts;
    bool completeLast;
    TeraFlexCache::SatisfiedFn noAffix;
    TeraFlexCache::AlwaysFn completion;
    TeraFlexCache affixCache;
    TeraScanGraph* finalGraph = nullptr;  // owned until handed out
};

// The flex evaluation of a street of two parts: the stem (part 0, weight 100
// less the affix weight) and the affix (part 1, the affix weight clamped to
// 0..100, setting the nodes' best values), 20 for a query character, model 4
// (MEAN), the always-hit qualities for a completion. Which parts are active
// and count on the query side is the caller's.
TeraFlexConfig dime_street_flex_config(int affixWeight, int minValue, bool complete);
