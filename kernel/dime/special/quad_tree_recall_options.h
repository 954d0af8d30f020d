// DimeQuadTreeRecallOptions: the recall options of the quadtree method, their
// option table (registered under "QUADTREE") and their stored block "QTROP".
//
// A plain record: the primary block (applied by the method in every call
// mode) and one hit setting each for approx, detect and complete. exact uses
// a fixed hit setting (0, 0) that no option sets and that is neither copied
// nor stored; detect0 to detect9 use the process-wide geo-detect table as it
// stands at the call; every other mode uses the approx setting.
//
// The option table is shared by every record and holds the values of its
// last parse: configurations must not run at the same time.
#pragma once

#include "dast/method/dast_options.h"
#include "dime/special/geo_detect_settings.h"

class AceFile;
class AceOptionsParser;
class AceReporter;

class DimeQuadTreeRecallOptions {
  public:
    static constexpr const char* MAGIC = "QTROP";
    // Bytes of the stored block, magic included.
    static constexpr int BLOCK_BYTES = 40;

    // The recall table (hit settings, then the primary block), made on first
    // use; its defaults are those of a new record.
    static AceOptionsParser* recall_parser();

    // Parses options (every option back to its default first, so the empty
    // text restores all defaults) and copies the values in. 0; -1 with the
    // check report "parser->parse(config_string, rep)", the record
    // unchanged. An unknown option name itself is reported only to rep.
    int configure(const char* options, AceReporter* rep);
    // Copies the primary block and the approx, complete and detect settings
    // of other; the exact setting stays (0, 0). 0.
    int configure(const DimeQuadTreeRecallOptions* other);

    // The hit setting of call mode call (DastOptions::Call): exact the fixed
    // (0, 0), complete and detect their own, detect0 to detect9 the record of
    // the geo-detect table, anything else (a value outside the modes too) the
    // approx setting. Never null.
    const DimeGeoHit& hit_for_mode(int call) const;

    // The stored block: magic "QTROP", min_value, max_dist, num_cands, then
    // half and hit circle of approx, complete and detect (half first), each a
    // 4-byte int. save: 0. read: 0; -1 with a check report for another magic
    // (the file position back where it was) or a block cut short, the record
    // unchanged.
    int save(AceFile* file) const;
    int read(AceFile* file);

    DimePrimaryRecallOptions primaryOptions;  // min_value, max_dist, num_cands, in every mode
    DimeGeoHit approxHit{0, 100};             // approx and every mode not named
    DimeGeoHit detectHit{0, 1000};            // detect
    DimeGeoHit completeHit{0, 500};           // complete
    DimeGeoHit exactHit{0, 0};                // exact; fixed
};
