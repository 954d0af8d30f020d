/*
 * Indexes "x,y" values so that they can be found by distance. A build reads the values, fits a
 * grid to them, turns the cell of each distinct text into a code and sorts the codes, so that
 * position i is both leaf i of qTree and entry i of infoHandle. scan searches the tree, resolves
 * entries to records, then lets the instant extension add its hits; eval makes a query that rates
 * single values on the same scale. All of them share unitCord, zeroCord and maxCord, so a code has
 * meaning only with its own grid. Set build options first, and attach an extension last, because
 * building or reading drops it.
 */
#include "dime/geo/quadtree_method.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ace/container/bulk.h"
#include "ace/container/id_map.h"
#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/options.h"
#include "ace/core/reporter.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "dast/method/dast_field_flags.h"
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_options.h"
#include "dime/geo/geo_grid.h"
#include "dime/special/info_sort.h"
#include "dime/value/options_table.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

// Constructing this static object hooks the factory into the constructor table, so a method can be
// produced from its type code without naming the class.
MagicConstructor<DastBaseMethod>::Node quadtreeMethodNode(dime_new<DimeQuadTreeMethod, DastBaseMethod>);

// For the four bounds 0 means "not set", so an explicit 0 acts the same: with x values 10, 30 and
// 70 and min_xcoord 0 the origin becomes 10.
const DimeHandRow kQuadtreeBuildRows[] = {
    DimeHandRow::integer("xunit", 100, "x grid size in standard co-ordinates"),
    DimeHandRow::integer("yunit", 100, "y grid size in standard co-ordinates"),
    DimeHandRow::integer("min_xcoord", 0, "The minimal x coordinate\nautomatically deducted from minimal values during initial build"),
    DimeHandRow::integer("min_ycoord", 0, "The minimal y coordinate\nautomatically deducted from minimal values during initial build"),
    DimeHandRow::integer("max_xcoord", 0, "The maximal x coordinate\nautomatically deducted from maximal values during initial build"),
    DimeHandRow::integer("max_ycoord", 0, "The maximal y coordinate\nautomatically deducted from maximal values during initial build"),
};

AceOptionsParser* quadtree_build_parser() {
    return dime_options_parser<kQuadtreeBuildRows>(DIME_NO_PRIMARY);
}

// Only the initialiser matters here: it registers the parser during static initialisation, and
// nothing reads the bool.
[[maybe_unused]] const bool kQuadtreeRegistered =
    dime_register_options(DimeQuadTreeMethod::NAME, quadtree_build_parser(), nullptr);

// Chooses the grid of one axis from its distinct values (see the build).
void choose_axis(const std::set<int>& keys, int* unit, int* lo, int* hi, AceReporter* rep) {
    // An empty key set leaves unit and bounds as configured. If the unit was 0 it stays 0, and
    // make then refuses the build.
    if (keys.empty()) return;
    // A non-zero bound is only a starting point: the loop below moves it outwards for keys beyond
    // it. With *lo = 50 and a smallest key of 10 the origin becomes 10. 64-bit arithmetic keeps
    // differences of extreme int keys from overflowing.
    int64_t mn = *lo ? *lo : INT_MAX;
    int64_t mx = *hi ? *hi : -2147483647;
    // Upper limit of a chosen unit, and the result when there is just one key and so no gap to
    // measure. As the keys are distinct and ascending, a measured gap is at least 1, which makes
    // the divisions below valid.
    int64_t gap = 1000000;
    bool first = true;
    int64_t prev = 0;
    for (int k : keys) {
        if (k < mn) mn = k;
        if (k > mx) mx = k;
        if (!first && k - prev < gap) gap = k - prev;
        prev = k;
        first = false;
    }
    *lo = static_cast<int>(mn);
    *hi = static_cast<int>(mx);
    // A configured unit is kept as it is; the bounds have already been written back by now.
    if (*unit != 0) return;
    int off = 0;
    for (int k : keys) {
        // This tests multiples of the unit itself, not offsets from the origin. Keys 10, 30 and 70
        // give gap 20 and remainder 10 each, so all three count as off although they are whole
        // steps from origin 10. It leads to a warning only.
        if (k % gap != 0) off++;
        // Limits the chosen grid to cell index 61439. Keys 0, 1 and 70000 give gap 1 and index
        // 70000, so *unit stays 0 and the caller's check for units below 1 ends the build.
        if ((k - mn) / gap > 0xefff) {
            AceReporter::printf(rep, "ERROR:Keys and grid don't seem to work here\n");
            return;
        }
    }
    if (off > 0)
        AceReporter::warning(rep, "Chose %d as grid size, but %d keys are not multiples of it\n",
                             static_cast<int>(gap), off);
    *unit = static_cast<int>(gap);
}

}  // namespace

// ---- Query ----

QuadQuery::QuadQuery(double s, int circle, DimeCoordRect b, DimeCoord unit, DimeCoord zero)
    : sigma(s), hitCircle(circle), box(b), unitCord(unit), zeroCord(zero) {}

// The value goes through the same origin and unit as box did, then is widened from a grid point to
// a cell; box is not widened here. With origin 150 and unit 100, a value at x = 350 starts at grid
// x = 2, so a query point at 150 is 2 units away and the result is 4.
int64_t QuadQuery::distance2(const char* s) const {
    DimeCoordRect v = rect_to_grid(rect_from_text(s), zeroCord, unitCord);
    rect_widen(&v);
    return rect_distance2(v, box);
}

int QuadQuery::eval(const char* s) {
    if (!s || !*s) return 0;
    return geo_quality(static_cast<double>(distance2(s)), sigma, hitCircle);
}

const char* QuadQuery::mark(const char* s, AceAttach* arena) {
    if (!s || !*s || !arena) return nullptr;
    // The blank marker is no coordinate text, so it has to be caught before distance2 would parse
    // it.
    if (std::strcmp(s, "-BLANK-") == 0) return arena->strdup("", 0);
    // The root of a non-negative int64_t is below 3.1e9, so two decimals need at most 13
    // characters and the text always fits.
    char text[64];
    std::snprintf(text, sizeof text, "%.2f", std::sqrt(static_cast<double>(distance2(s))));
    return arena->strdup(text, -1);
}

// ---- Method ----

DimeQuadTreeMethod::~DimeQuadTreeMethod() {
    clean();
}

// Drops the index but keeps the grid settings and recall options, so make can still use what
// configure_build_options stored. The extension goes too, since its entry ids and codes continue
// the tree being cleared. Resetting infoHandle allows repeated calls.
int DimeQuadTreeMethod::clean() {
    qTree.clear();
    delete infoHandle;
    infoHandle = nullptr;
    drop_extension();
    return 0;
}

// ---- Instant update ----

int DimeQuadTreeMethod::set_instant_enabled(bool value) {
    return dime_switch_instant(value, ext != nullptr, &instantEnabled, "QuadTree method has no instant extension.\n", DimeNotice::WARNING);
}

// The extension continues the static entries when the field is indexed.
int DimeQuadTreeMethod::instant_extend(AceFileMapMem* mem, unsigned first_base_id, int field_type) {
    // Added entries are numbered from numLeaves on, so static and added ids never overlap: with 2
    // leaves the first added entry is 2. The extension also gets the tree's digit count, because
    // its codes must have the same length. A field that is not indexed passes 0, 0 and depth -1
    // instead.
    if (!mem) return ACE_FAILED("mem", 0);
    const bool indexed = (field_type & DastFieldFlags::PRIMARY_ACCESS) != 0;
    const bool reverse = indexed && (field_type & DastFieldFlags::IN_INDEX_STORAGE) != 0;
    const int depth = indexed ? static_cast<int>(qTree.numLevels) - 1 : -1;
    make_extension(mem, indexed ? static_cast<unsigned>(qTree.numLeaves) : 0, indexed ? first_base_id : 0,
                   depth, reverse);
    return 0;
}

// Adds one point; the info, or -1 for a point outside the grid (warned)
// or one the extension refuses.
int DimeQuadTreeMethod::add_instant_item(unsigned base_id, const char* text, AceReporter* rep) {
    if (!ext) return ACE_FAILED("instExt", 0);
    const DimeCoord p = coord_from_text(text);
    // The grid is fixed once built. A point beyond maxCord is refused rather than moved to the
    // border, as its cell would not belong to the codes of this depth.
    const DimeCoord g = point_to_grid(p, zeroCord, unitCord);
    // Truncation toward zero puts points just below the origin into cell 0:
    // the real coordinates are compared as well.
    if (p.x < zeroCord.x || p.y < zeroCord.y || g.x < 0 || g.y < 0 || g.x > maxCord.x || g.y > maxCord.y) {
        AceReporter::warning(rep, "Coordinate (%i,%i) lies outside of grid: min=(%i,%i), max=(%i,%i)\n", g.x,
                             g.y, zeroCord.x, zeroCord.y, maxCord.x, maxCord.y);
        return -1;
    }
    if (ext->add(base_id, quad_code(g, static_cast<int>(qTree.numLevels) - 1)) < 0)
        return ACE_FAILED("instExt->add(info, code)", -1);
    return static_cast<int>(base_id);
}

// Takes over the recall settings and kept from another method of this class; grid, tree and id map
// stay untouched, so the index remains usable.
int DimeQuadTreeMethod::reconfigure(const DastBaseMethod* other) {
    const auto* config_method = dynamic_cast<const DimeQuadTreeMethod*>(other);
    if (!config_method)
        return ACE_FAILED("config_method = dynamic_cast<const DimeQuadTreeMethod*> (method)", 0);
    kept = config_method->kept;
    return recallOpts.configure(&config_method->recallOpts);
}

// 0; -1 with the old values kept when parsing fails or a unit is
// negative.
int DimeQuadTreeMethod::configure_build_options(const char* options, const TeraMap*) {
    AceOptionsParser* parser = quadtree_build_parser();
    if (parser->parse(options ? options : "", AceReporter::follow_default()) < 0)
        return ACE_FAILED("parser->parse(config_string, rep)", -1);
    const int xunit = parser->get_int_value("xunit"), yunit = parser->get_int_value("yunit");
    // A unit of 0 asks the build to choose; a negative one is refused and
    // every value kept.
    if (xunit < 0 || yunit < 0) {
        AceReporter::warning(AceReporter::follow_default(),
                             "Grid sizes must be positive but grid is only of size %i x %i", xunit, yunit);
        return -1;
    }
    // Members are assigned only after all checks. maxCord holds real coordinates from here until
    // make replaces it with grid units, so these options have to be set again before another
    // build.
    unitCord = DimeCoord{xunit, yunit};
    zeroCord = DimeCoord{parser->get_int_value("min_xcoord"), parser->get_int_value("min_ycoord")};
    maxCord = DimeCoord{parser->get_int_value("max_xcoord"), parser->get_int_value("max_ycoord")};
    return 0;
}

// Builds grid, tree and id map; the number of entries, or -1.
int DimeQuadTreeMethod::make(TeraReader* reader, int field_type, AceReporter* rep, const char*) {
    if (!reader) return ACE_FAILED("reader", 0);
    clean();
    AceReporter::ptotal(rep, -100000, "Reading coordinates");
    AceBulk pool(100000);
    std::map<std::string, AceBulk::List*> values;
    char* text = nullptr;
    unsigned info = 0;
    long long num_strings = 0;
    int rc;
    // Records are grouped by exact text, not by coordinates: "100,200" and "+100,200" become two
    // entries with equal codes. Empty values get no entry, so their records cannot be found
    // through this method.
    while ((rc = reader->next(&text, &info, nullptr)) > 0) {
        if (!text || !*text) continue;
        pool.append(&values[text], info);
        // A negative answer from the progress report ends the build; the old index is already gone
        // by then.
        if (AceReporter::ppset(rep, ++num_strings, nullptr) < 0)
            return ACE_FAILED("rep->ppset(num_strings)", -1);
    }
    if (rc < 0) return ACE_FAILED("reader->next(&string, &info, &location)", rc);
    AceReporter::pstop(rep, nullptr);

    std::vector<DimeCoord> points;
    points.reserve(values.size());
    std::set<int> xs, ys;
    for (const auto& v : values) {
        const DimeCoord p = coord_from_text(v.first.c_str());
        points.push_back(p);
        xs.insert(p.x);
        ys.insert(p.y);
    }
    // The grid is chosen on copies, so a refused unit leaves the configured options unchanged.
    DimeCoord unit = unitCord, zero = zeroCord, top = maxCord;
    choose_axis(xs, &unit.x, &zero.x, &top.x, rep);
    choose_axis(ys, &unit.y, &zero.y, &top.y, rep);
    if (unit.x < 1 || unit.y < 1) {
        AceReporter::warning(rep, "Grid sizes must be positive but grid is only of size %i x %i", unit.x,
                             unit.y);
        return -1;
    }
    unitCord = unit;
    zeroCord = zero;
    AceReporter::printf(rep, "Choosing %d,%d as grid size\n", unit.x, unit.y);
    AceReporter::printf(rep, "Choosing %d,%d as minimal x,y coordinates\n", zero.x, zero.y);
    AceReporter::printf(rep, "Choosing %d,%d as maximal x,y coordinates\n", top.x, top.y);
    // From here on maxCord is the highest cell index. With origin 0, unit 10 and largest value
    // 1000 it becomes 100.
    maxCord = point_to_grid(top, zeroCord, unitCord);
    if (maxCord.x < 0) maxCord.x = 0;
    if (maxCord.y < 0) maxCord.y = 0;
    // At least one digit, so that the equal codes of a one-cell field all
    // come back from a search.
    int depth = quad_levels(maxCord);
    if (depth < 1) depth = 1;
    if (depth > DIME_MAX_QUAD_LEVELS) return ACE_FAILED("depth <= DIME_MAX_QUAD_LEVELS", depth);

    const int64_t n = static_cast<int64_t>(values.size());
    if (n > INT_MAX) return ACE_FAILED("values.size() <= INT_MAX", n);
    std::vector<int64_t> codes;
    std::vector<void*> lists;
    codes.reserve(values.size());
    lists.reserve(values.size());
    size_t k = 0;
    for (const auto& v : values) {
        // points was filled by iterating the same unchanged map, so k matches each value with its
        // parsed point without parsing it twice.
        DimeCoord g = point_to_grid(points[k++], zeroCord, unitCord);
        // Values outside the optional bounds are kept on the grid's border.
        g.x = g.x < 0 ? 0 : g.x > maxCord.x ? maxCord.x : g.x;
        g.y = g.y < 0 ? 0 : g.y > maxCord.y ? maxCord.y : g.y;
        codes.push_back(quad_code(g, depth));
        lists.push_back(v.second);
    }
    // The lists must move together with their codes: the id map is built from the lists and the
    // tree from the codes, and entry i has to mean the same value in both.
    if (n > 0) sort_cell_codes(codes.data(), lists.data(), n);
    infoHandle = new AceIdMap;
    if (n > 0) {
        std::vector<AceBulk::List*> ordered(lists.size());
        for (size_t i = 0; i < lists.size(); i++) ordered[i] = static_cast<AceBulk::List*>(lists[i]);
        // The lists live in pool, which is local to this call, so the id map has to be built
        // before returning.
        if (infoHandle->build(static_cast<unsigned>(n), ordered.data(), rep) < 0)
            return ACE_FAILED("infoHandle.make(arg.curIndex, arg.infoArray, 0, rep)", -1);
        // The reverse map leads from a record back to its entry, which entry_of needs for show and
        // get_entry_infos.
        if ((field_type & DastFieldFlags::IN_INDEX_STORAGE) && infoHandle->build_reverse() < 0)
            return ACE_FAILED("infoHandle.build_reverse()", -1);
        if (qTree.make(codes.data(), static_cast<int>(n)) < 0)
            return ACE_FAILED("qTree.make(arg.indexArray, arg.curIndex)", -1);
    }
    // Counts distinct texts, not records: three records holding two different texts give 2.
    return static_cast<int>(n);
}

int DimeQuadTreeMethod::save(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    file->scan_open("QuadTree Method");
    int rc = 0;
    file->put_int(kept);
    file->put_int(zeroCord.x);
    file->put_int(zeroCord.y);
    file->put_int(maxCord.x);
    file->put_int(maxCord.y);
    file->put_int(unitCord.x);
    file->put_int(unitCord.y);
    // Stands in when nothing was built or read, so the id map section is written in any case and
    // read finds the sections in the order it expects.
    AceIdMap empty;
    if (qTree.save(file) < 0)
        rc = ACE_FAILED("qTree.save(file)", -1);
    else if ((infoHandle ? infoHandle : &empty)->save(file) < 0)
        rc = ACE_FAILED("infoHandle.save(file)", -1);
    else if (recallOpts.save(file) < 0)
        rc = ACE_FAILED("recallOpts.save(file)", -1);
    // Failures above are collected in rc instead of returning at once, so that the opened scan
    // section is closed on every path.
    file->scan_close();
    return rc;
}

// Takes the sections in exactly the order save wrote them. The seven integers are kept, origin x
// and y, maximum x and y, unit x and y, which makes v[5] and v[6] the units. Grid and recall
// options are assigned only after every section passed; the old tree and id map are dropped at the
// start.
int DimeQuadTreeMethod::read(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    clean();
    return dime_guarded_read(this, "quadTreeMethod.read(file)", [&]() -> int {
        AceBoundedReader in(file);
        int32_t v[7];
        for (int32_t& x : v)
            if (!in.get_int(&x)) return ACE_FAILED("file->get_int()", -1);
        // Units divide every coordinate: they must be positive.
        if (v[5] < 1 || v[6] < 1)
            return ACE_FAILED("unitCord.x > 0 && unitCord.y > 0", v[5] < 1 ? v[5] : v[6]);
        if (qTree.read(file) < 0) return ACE_FAILED("qTree.read(file)", -1);
        auto map = std::make_unique<AceIdMap>();
        if (map->read(file) < 0) {
            clean();
            return ACE_FAILED("infoHandle.read(file)", -1);
        }
        // Leaf positions index the id map, so differing counts would send a hit to an entry that
        // does not exist.
        if (static_cast<int64_t>(map->numKeys) != qTree.numLeaves) {
            clean();
            return ACE_FAILED("infoHandle.numKeys == qTree.numLeaves", map->numKeys);
        }
        DimeQuadTreeRecallOptions options;
        if (options.read(file) < 0) {
            clean();
            return ACE_FAILED("recallOpts.read(file)", -1);
        }
        recallOpts.configure(&options);
        infoHandle = map.release();
        kept = v[0];
        zeroCord = DimeCoord{v[1], v[2]};
        maxCord = DimeCoord{v[3], v[4]};
        unitCord = DimeCoord{v[5], v[6]};
        return 0;
    });
}

// ---- Recall ----

TeraQuery* DimeQuadTreeMethod::eval(int mode, const char* query, AceReporter*) {
    // The mode picks the hit setting while the grid comes from the build. The caller receives a
    // new query holding copies of both, so later option changes do not affect it.
    const DimeGeoHit& hit = recallOpts.hit_for_mode(mode);
    const DimeCoordRect box = rect_to_grid(rect_from_text(query), zeroCord, unitCord);
    return new QuadQuery(geo_sigma(hit), hit.hitCircle, box, unitCord, zeroCord);
}

TeraResult* DimeQuadTreeMethod::scan(const char* query, int mode) {
    const DimeGeoHit& hit = recallOpts.hit_for_mode(mode);
    const double sigma_val = geo_sigma(hit);
    const DimePrimaryRecallOptions& p = recallOpts.primaryOptions;
    std::unique_ptr<TeraResult> result(new TeraResult(query, p.min_value, p.num_cands, p.max_dist, nullptr));
    const DimeCoordRect target = rect_from_text(query);
    if (qTree.find(result.get(), target, sigma_val, hit.hitCircle, zeroCord, unitCord) < 0)
        return static_cast<TeraResult*>(ace_check_failed_ptr(
            __FILE__, __LINE__, "qTree.find(result, target, sigma_val, hit->hitCircle, zeroCord, unitCord)",
            0, nullptr));
    // The attached query uses the same mode, box and grid as the search, so rating a value again
    // agrees with the quality found.
    result->set_query(eval(mode, query, nullptr), false);
    // Resolving comes before the extension's search, so infoHandle is applied only to hits of the
    // static tree.
    if (infoHandle && result->resolve(infoHandle, nullptr) < 0)
        return static_cast<TeraResult*>(
            ace_check_failed_ptr(__FILE__, __LINE__, "result->resolve(infoHandle)", 0, nullptr));
    if (instant_on() && ext->find(result.get(), target, sigma_val, hit.hitCircle, zeroCord, unitCord) < 0)
        return static_cast<TeraResult*>(ace_check_failed_ptr(
            __FILE__, __LINE__,
            "instExt->find(result, target, sigma_val, hit->hitCircle, zeroCord, unitCord)", 0, nullptr));
    return result.release();
}

TeraScanGraph* DimeQuadTreeMethod::lookup(const char* query, int mode, AceReporter*) {
    if (mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE) return nullptr;
    return DIME_RESULT_GRAPH(scan(query, mode), query, "result = scan(query, mode, rep)",
                             "TeraScanGraph::from_result(result)");
}

// ---- Entries ----

const char* DimeQuadTreeMethod::code_text(int64_t code, AceAttach* lat) const {
    if (code < 0) return nullptr;
    return point_to_text(point_from_grid(quad_decode(code, nullptr), zeroCord, unitCord), lat);
}

// Infos from firstRecordId up belong to the extension, lower ones to the static map; a
// firstRecordId of 0 turns that split off. A position beyond the tree counts as not found.
int64_t DimeQuadTreeMethod::entry_of(unsigned info) {
    if (instant_on() && info >= ext->firstRecordId && ext->firstRecordId != 0) return ext->entry_of(info);
    if (!infoHandle) return -1;
    const unsigned pos = infoHandle->reverse_lookup(info);
    return pos == 0xFFFFFFFFu || pos >= static_cast<unsigned>(qTree.numLeaves) ? -1
                                                                               : static_cast<int64_t>(pos);
}

const char* DimeQuadTreeMethod::show(unsigned base_id, AceAttach* lat) {
    if (!lat) return nullptr;
    const int64_t entry = entry_of(base_id);
    return entry < 0 ? nullptr : code_text(code_of_entry(entry), lat);
}

// A record has at most one entry here, so the array has one element. It is allocated in lat and
// lives as long as that does.
int DimeQuadTreeMethod::get_entry_infos(unsigned info, unsigned** entries, AceAttach* lat) {
    if (!entries || !lat) return -1;
    const int64_t entry = entry_of(info);
    if (entry < 0) return -1;
    *entries = static_cast<unsigned*>(lat->malloc(sizeof(unsigned)));
    **entries = static_cast<unsigned>(entry);
    return 1;
}

int DimeQuadTreeMethod::get_num_entries() {
    return qTree.numLeaves + (instant_on() ? static_cast<int>(ext->leaf_count()) : 0);
}

int64_t DimeQuadTreeMethod::code_of_entry(int64_t entry) {
    if (entry < 0) return -1;
    // Entry ids form one range: first the leaves of the tree, then the added entries, which exist
    // only while the extension is on.
    if (entry < qTree.numLeaves) return qTree.leaf_code(static_cast<int>(entry));
    return instant_on() ? ext->code_of(entry) : -1;
}

const char* DimeQuadTreeMethod::get_entry_string(int entry, AceAttach* lat) {
    if (!lat) return nullptr;
    const int64_t code = code_of_entry(entry);
    if (code < 0) return lat->strdup("", 0);
    return code_text(code, lat);
}
