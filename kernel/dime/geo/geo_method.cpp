/*
 * Rates coordinate values by their distance from a query and keeps the settings for that rating.
 * Options arrive as text through configure or as a stored block through read, and both check
 * everything before they change a member. For a query, the call mode selects a hit record, whose
 * half distance becomes the sigma of a GeoQuery together with its hit circle, the query box and
 * the units. The query then measures each value in grid units and hands the squared distance to
 * geo_quality. Reading and saving must keep the same field order.
 */
#include "dime/geo/geo_method.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/mem.h"
#include "ace/core/options.h"
#include "ace/core/reporter.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_options.h"
#include "dime/geo/geo_grid.h"
#include "dime/value/options_table.h"

namespace {

// Constructing this node at program start enters the method under its type code, so it can be
// produced from a stored magic without naming the class.
MagicConstructor<DastBaseMethod>::Node geoMethodNode(dime_new<DimeGeoMethod, DastBaseMethod>);

// The variable exists only so that its initialiser runs the registration at start-up; nothing
// reads it.
[[maybe_unused]] const bool kGeoRegistered =
    dime_register_options("GEO", nullptr, DimeGeoRecallOptions::recall_parser());

using GeoRow = DimeOptionRow<DimeGeoRecallOptions>;
// Read by configure into the grid and the three hit circles.
const GeoRow kGeoRows[] = {
    GeoRow::integer("xunit", 100, "Size of the grid, i.e. number of units in the x direction"),
    GeoRow::integer("yunit", 100, "Size of the grid, i.e. number of units in the y direction"),
    GeoRow::integer("half_approx", 100, "Half distance in units to use in approx mode"),
    GeoRow::integer("half_complete", 500, "Half distance in units to use in complete mode"),
    GeoRow::integer("half_detect", 1000, "Half distance in units to use in detect mode"),
    GeoRow::integer("hitcircle_approx", 0, "Distance in units that is still a perfect hit in approx mode"),
    GeoRow::integer("hitcircle_complete", 0,
                    "Distance in units that is still a perfect hit in complete mode"),
    GeoRow::integer("hitcircle_detect", 0, "Distance in units that is still a perfect hit in detect mode"),
    GeoRow::real(
        "latitude", 0,
        "Central Latitude of the data if using spherical coordinates on earth in degree floating-point"),
};

}  // namespace

AceOptionsParser* DimeGeoRecallOptions::recall_parser() {
    return dime_options_parser<kGeoRows>(DIME_NO_PRIMARY);
}

int DimeGeoRecallOptions::configure(const char* options) {
    AceOptionsParser* parser = recall_parser();
    // Null is treated like an empty text, which sets the units and hit records back to the
    // defaults of the table.
    if (parser->parse(options ? options : "", AceReporter::follow_default()) < 0)
        return ACE_FAILED("parser->parse(config_string, rep)", -1);
    const DimeCoord unit{parser->get_int_value("xunit"), parser->get_int_value("yunit")};
    // Units divide every distance: a refused value keeps the old options.
    if (unit.x < 1 || unit.y < 1) {
        AceReporter::warning(AceReporter::follow_default(),
                             "Grid sizes must be positive but grid is  of size %i x %i", unit.x, unit.y);
        return -1;
    }
    // Assignments start only here, after parsing and the unit check, so a refusal cannot leave a
    // mixture of old and new settings.
    unitCord = unit;
    // DimeGeoHit takes the hit circle first and the half distance second, the reverse of the
    // stored order.
    approxHit = DimeGeoHit{parser->get_int_value("hitcircle_approx"), parser->get_int_value("half_approx")};
    completeHit =
        DimeGeoHit{parser->get_int_value("hitcircle_complete"), parser->get_int_value("half_complete")};
    detectHit = DimeGeoHit{parser->get_int_value("hitcircle_detect"), parser->get_int_value("half_detect")};
    return 0;
}

const DimeGeoHit& DimeGeoRecallOptions::get_hit(int call) const {
    switch (call) {
        case DastOptions::EXACT:
            // Neither configure nor read touches this record, so its half distance stays 0 and a
            // value at any distance above zero rates 0.
            return exactHit;
        case DastOptions::COMPLETE:
            return completeHit;
        case DastOptions::APPROX:
            return approxHit;
        case DastOptions::DETECT:
            return detectHit;
        case DastOptions::EMPTY:
        case DastOptions::ARRAYOP:
        case DastOptions::DETECT0:
        case DastOptions::DETECT0 + 1:
        case DastOptions::DETECT0 + 2:
        case DastOptions::DETECT0 + 3:
            // This record belongs to the process and not to the method, so the method's own
            // options have no influence on these modes.
            return *get_geo_detect_hit(9);
        default:
            // Other modes, such as DETECT0 + 5, fall back to the approx record.
            return approxHit;
    }
}

int DimeGeoRecallOptions::read(AceFile* file) {
    AceBoundedReader in(file);
    // The size test stands first, so the magic is not fetched from a block too short to hold one.
    if (!in.fits_at(1, 4, 4) || file->get_magic(MAGIC) != 0)
        return ACE_FAILED("version = file->get_magic(\"GOROP\")", -1);
    // In file order: x unit, y unit, then half and hit circle of approx, of complete and of
    // detect.
    int32_t v[8];
    for (int32_t& x : v)
        if (!in.get_int(&x)) return ACE_FAILED("recallOpts.read(file)", -1);
    double lat = 0;
    if (!in.fits_at(1, 8, 8)) return ACE_FAILED("recallOpts.read(file)", -1);
    lat = file->get_double();
    // Distances are divided by the units, so a stored zero or negative unit has to be refused
    // before anything is taken over.
    if (v[0] < 1 || v[1] < 1) return ACE_FAILED("unitCord.x > 0 && unitCord.y > 0", v[0] < 1 ? v[0] : v[1]);
    unitCord = DimeCoord{v[0], v[1]};
    // The indexes are swapped in pairs because the file has the half distance before the hit
    // circle.
    approxHit = DimeGeoHit{v[3], v[2]};
    completeHit = DimeGeoHit{v[5], v[4]};
    detectHit = DimeGeoHit{v[7], v[6]};
    latitude = lat;
    return 0;
}

int DimeGeoRecallOptions::save(AceFile* file) const {
    file->put_magic(MAGIC);
    file->put_int(unitCord.x);
    file->put_int(unitCord.y);
    // The order of this list and of the two writes fixes the layout that read picks apart by
    // index; changing it here alone would exchange settings without an error. The exact record is
    // not stored.
    for (const DimeGeoHit* h : {&approxHit, &completeHit, &detectHit}) {
        file->put_int(h->half);
        file->put_int(h->hitCircle);
    }
    file->put_double(latitude);
    return 0;
}

// ---- Query ----

GeoQuery::GeoQuery(double s, int circle, DimeCoordRect b, DimeCoord unit)
    : sigma(s), hitCircle(circle), box(b), unitCord(unit) {}

double GeoQuery::distance2(const char* s) const {
    const DimeCoord p = coord_from_text(s);
    auto axis = [](int v, int lo, int hi, int unit) {
        // Dividing as double keeps fractions of a cell, and converting before the subtraction
        // avoids int overflow. For the box 0,0;100,100 with unit 100, the value "100,10100" is 0
        // away in x and 100 in y, so the result is 10000.
        const double u = unit < 1 ? 1.0 : unit;
        if (v > hi) return (static_cast<double>(v) - hi) / u;
        if (v < lo) return (static_cast<double>(lo) - v) / u;
        return 0.0;
    };
    const double dx = axis(p.x, box.x0, box.x1, unitCord.x);
    const double dy = axis(p.y, box.y0, box.y1, unitCord.y);
    return dx * dx + dy * dy;
}

int GeoQuery::eval(const char* s) {
    // A missing value rates 0 here, before it could be parsed as a coordinate and receive a
    // distance.
    if (!s || !*s) return 0;
    return geo_quality(distance2(s), sigma, hitCircle);
}

const char* GeoQuery::mark(const char* s, AceAttach* arena) {
    if (!s || !*s || !arena) return nullptr;
    char text[64];
    // The mark shows the plain distance in grid units; the hit circle is not subtracted, so a
    // value rated 255 may still show a distance above 0.
    std::snprintf(text, sizeof text, "%.2f", std::sqrt(distance2(s)));
    return arena->strdup(text, -1);
}

// ---- Method ----

int DimeGeoMethod::read(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    try {
        AceBoundedReader in(file);
        int32_t k = 0;
        if (!in.get_int(&k)) return ACE_FAILED("file->get_int()", -1);
        // Reading goes into locals, and both members are set only after the whole block is
        // accepted, so a failure or an exception keeps the previous state.
        DimeGeoRecallOptions options;
        if (options.read(file) < 0) return ACE_FAILED("recallOpts.read(file)", -1);
        kept = k;
        recallOpts = options;
    } catch (const AceException& e) {
        e.print(AceReporter::follow_default());
        return ACE_FAILED("recallOpts.read(file)", -1);
    }
    return 0;
}

int DimeGeoMethod::save(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    file->scan_open("Geometric Method");
    file->put_int(kept);
    // The result is held back so that scan_close runs after a failed save as well and the opened
    // section is always closed.
    const int rc = recallOpts.save(file) < 0 ? ACE_FAILED("recallOpts.save(file)", -1) : 0;
    file->scan_close();
    return rc;
}

int DimeGeoMethod::reconfigure(const DastBaseMethod* other) {
    // The cast yields null both for a null pointer and for a method of another type, so one test
    // covers the two.
    const auto* config_method = dynamic_cast<const DimeGeoMethod*>(other);
    if (!config_method) return ACE_FAILED("config_method = dynamic_cast<const DimeGeoMethod*> (method)", 0);
    kept = config_method->kept;
    recallOpts.configure(&config_method->recallOpts);
    return 0;
}

TeraQuery* DimeGeoMethod::eval(int mode, const char* query, AceReporter*) {
    const DimeGeoHit& hit = recallOpts.get_hit(mode);
    // The query receives its own copies of the numbers, and the caller must delete it. With half
    // 100, a value 100 grid units away gets 255 * exp(-ln 2) = 127.5, cut to 127.
    return new GeoQuery(geo_sigma(hit), hit.hitCircle, rect_from_text(query), recallOpts.unitCord);
}
