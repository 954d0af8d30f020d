// DimeQuadTreeMethod: the field method of point values "x,y", type code
// "QUADM", registered as "QUADTREE".
//
// The build maps every distinct value onto an integer grid (units and origin
// from the build options, or chosen from the values), names its grid cell by
// the leaf code of a quad tree and builds a DimeQuadTree over the codes with
// an id map from entries (leaf positions) to the records holding the value.
// A lookup searches the tree best-first from the query point or box with the
// hit setting of the call mode (DimeQuadTreeRecallOptions), each entry rated
// by its distance in grid units.
//
// Build options: xunit, yunit (grid sizes; 0 chooses the smallest gap
// between distinct coordinates), min_xcoord, min_ycoord, max_xcoord,
// max_ycoord (0: taken from the values).
//
// Stored payload: the kept integer, the grid origin, the grid maximum (in
// grid units), the units (4-byte ints), then the tree ("QTRE1"), the id map
// ("IDMAP") and the recall options ("QTROP"). Units must be positive, also
// when read.
#pragma once

#include <cstdint>

#include "dast/method/dast_method.h"
#include "dime/geo/quad_tree.h"
#include "dime/geo/quadtree_extension.h"
#include "dime/special/quad_tree_recall_options.h"
#include "dime/value/coord.h"
#include "dime/value/field_method.h"
#include "tera/result/query.h"

class AceIdMap;
class AceOptionsParser;
class AceReporter;

// Rates one value against a query point or box.
class QuadQuery : public TeraQuery {
  public:
    QuadQuery(double sigma, int hitCircle, DimeCoordRect box, DimeCoord unit, DimeCoord zero);
    // The quality of the value's box (a point widened to a cell of side 1)
    // against the query box; 0 for a null or empty value.
    int eval(const char* s) override;
    // The distance in grid units as "%.2f"; null for a null or empty value,
    // the empty text for "-BLANK-".
    const char* mark(const char* s, AceAttach* arena) override;
    int eval_id(int) override { return -2; }

    double sigma;
    int hitCircle;
    DimeCoordRect box;  // in grid coordinates
    DimeCoord unitCord;
    DimeCoord zeroCord;

  private:
    int64_t distance2(const char* s) const;
};

class DimeQuadTreeMethod
    : public DimeInstantMethod<DimeQuadTreeMethod, DimeQuadTreeMethodExt, DimeQuadTreeRecallOptions> {
  public:
    static constexpr const char* MAGIC = "QUADM";
    static constexpr const char* NAME = "QUADTREE";

    DimeQuadTreeMethod() = default;
    ~DimeQuadTreeMethod() override;

    DIME_INSTANT_OVERRIDES;
    DIME_OPTIONS_METHOD_OVERRIDES;

    int get_entry_infos(unsigned info, unsigned** entries, AceAttach* lat) override;
    int get_num_entries() override;
    const char* get_entry_string(int entry, AceAttach* lat) override;

    // The search itself: a new result, or null.
    TeraResult* scan(const char* query, int mode);

    const DimeQuadTree& get_tree() const { return qTree; }
    DimeCoord get_unit() const { return unitCord; }
    DimeCoord get_zero() const { return zeroCord; }
    DimeCoord get_max() const { return maxCord; }

  private:
    // The code of an entry id (static or added); -1 when none.
    int64_t code_of_entry(int64_t entry);
    // The text of a leaf code in real coordinates, in lat.
    const char* code_text(int64_t code, AceAttach* lat) const;
    int64_t entry_of(unsigned info);

    int kept = 0;                          // stored first, not interpreted
    DimeCoord unitCord{100, 100};          // grid sizes
    DimeCoord zeroCord{0, 0};              // grid origin
    DimeCoord maxCord{0, 0};               // option maximum before a build, grid maximum after
    DimeQuadTree qTree;
    AceIdMap* infoHandle = nullptr;  // entry -> infos (owned)
};
