// DimeGeoMethod: the geometric field method, type code "GEO2", registered as
// "GEOMETRIC". It builds no index and answers no lookup; its query GeoQuery
// rates a value "x,y" against the query point or box by the distance in grid
// units of its recall options (not truncated to whole cells), with the
// quality rule of the quad tree, so that such fields take part in the
// evaluation of results.
//
// Recall options (DimeGeoRecallOptions, registered as "GEO", stored as
// "GOROP"): xunit, yunit (positive), half and hit circle of approx, complete
// and detect, and latitude (accepted, not used). Modes empty, arrayop and
// detect0 to detect3 use record 9 of the process-wide geo-detect table.
//
// Stored payload: the kept integer, then "GOROP": magic, units, half and hit
// circle of approx, complete and detect (4-byte ints), latitude (double).
#pragma once

#include "dast/method/dast_method.h"
#include "dime/special/geo_detect_settings.h"
#include "dime/value/coord.h"
#include "dime/value/field_method.h"
#include "tera/result/query.h"

class AceFile;
class AceOptionsParser;

class DimeGeoRecallOptions {
  public:
    static constexpr const char* MAGIC = "GOROP";

    static AceOptionsParser* recall_parser();
    // Parses options (all defaults first). 0; -1 when parsing fails or a
    // unit is not positive, the options then unchanged.
    int configure(const char* options);
    void configure(const DimeGeoRecallOptions* other) { *this = *other; }
    // The hit setting of call mode call; never null.
    const DimeGeoHit& get_hit(int call) const;

    // 0; -1 with a check report (another magic, a block cut short, a unit
    // that is not positive), the options unchanged.
    int read(AceFile* file);
    int save(AceFile* file) const;

    DimeCoord unitCord{100, 100};
    DimeGeoHit approxHit{0, 100};
    DimeGeoHit detectHit{0, 1000};
    DimeGeoHit completeHit{0, 500};
    DimeGeoHit exactHit{0, 0};
    double latitude = 0.0;
};

class GeoQuery : public TeraQuery {
  public:
    GeoQuery(double sigma, int hitCircle, DimeCoordRect box, DimeCoord unit);
    int eval(const char* s) override;
    const char* mark(const char* s, AceAttach* arena) override;
    int eval_id(int) override { return -2; }

    // The squared distance of the value from the box in grid units.
    double distance2(const char* s) const;

    double sigma;
    int hitCircle;
    DimeCoordRect box;  // real coordinates
    DimeCoord unitCord;
};

class DimeGeoMethod : public DimeFieldMethod<DimeGeoMethod> {
  public:
    static constexpr const char* MAGIC = "GEO2";
    static constexpr const char* NAME = "GEOMETRIC";

    int make(TeraReader*, int, AceReporter*, const char*) override { return -2; }
    int read(AceFile* file) override;
    int save(AceFile* file) override;
    int add_instant_item(unsigned base_id, const char*, AceReporter*) override {
        return static_cast<int>(base_id);
    }
    using DastBaseMethod::reconfigure;
    int reconfigure(const DastBaseMethod* other) override;
    int configure_recall_options(const char* options) override { return recallOpts.configure(options); }
    TeraQuery* eval(int mode, const char* query, AceReporter* rep) override;

    const DimeGeoRecallOptions& get_recall_options() const { return recallOpts; }

  private:
    int kept = 0;  // stored first, not interpreted
    DimeGeoRecallOptions recallOpts;
};
