// Fuzz targets of the geometric methods' stored blocks.
#include <algorithm>
#include <cstdlib>

#include <unistd.h>

#include "ace/core/exception.h"
#include "dast/method/dast_field_flags.h"
#include "dast/method/dast_options.h"
#include "dime/geo/color_method.h"
#include "dime/geo/color_tree.h"
#include "dime/geo/geo_detector.h"
#include "dime/geo/geo_grid.h"
#include "dime/geo/geo_method.h"
#include "dime/geo/quad_tree.h"
#include "dime/geo/quadtree_method.h"
#include "fuzz_target.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

// The static quad tree "QTRE1": read, a few searches, and a save that reads
// back to a tree with the same counts.
QV_FUZZ_TARGET(quad_tree) {
    QvFuzzInput in(data, size);
    DimeQuadTree tree;
    try {
        // A negative result or an AceException means the bytes were refused, and the run ends
        // there; any other result goes on to the searches. The read-back below is stricter and
        // takes only 0.
        if (tree.read(in.file()) < 0) return 0;
    } catch (const AceException&) {
        return 0;
    }
    // The last target spans the whole 32-bit range. Its width, INT32_MAX - INT32_MIN = 4294967295,
    // does not fit an int32_t, so the search arithmetic meets its largest distances here.
    for (DimeCoordRect target : {DimeCoordRect{0, 0, 0, 0}, DimeCoordRect{5, 7, 9, 9},
                                 DimeCoordRect{INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX}}) {
        TeraResult r("q", 0, 1000, 255, nullptr);
        tree.find(&r, target, 500.0, 1, DimeCoord{0, 0}, DimeCoord{1, 1});
    }
    // The saved bytes stay in a named string because the next line passes a raw pointer into it;
    // it has to live until the second read is done.
    const std::string stored = qv_fuzz_stored([&](AceFile* f) { tree.save(f); });
    QvFuzzInput again(reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
    DimeQuadTree back;
    // What save writes has to be readable by read, whatever odd but accepted input the tree came
    // from. The abort turns a difference into a crash the fuzzer records. The read is tested
    // first, so the counts are compared only for a tree that loaded.
    if (back.read(again.file()) != 0 || back.numLeaves != tree.numLeaves || back.numInner != tree.numInner)
        std::abort();
    return 0;
}

// The three fields are a single point, a point given twice, and a mixed set with a repeated point
// and one far from the rest.
QV_FUZZ_SEEDS(quad_tree) {
    std::vector<std::string> seeds;
    const std::vector<std::vector<DimeCoord>> fields = {
        {{3, 3}}, {{1, 1}, {1, 1}}, {{0, 0}, {7, 3}, {6, 6}, {0, 5}, {2, 2}, {2, 2}, {100, 40}}};
    for (const auto& points : fields) {
        // Starting from 1,1 keeps both extents at least 1. The loop then takes the largest x and y
        // separately, so the third field ends at 100,40.
        DimeCoord m{1, 1};
        for (DimeCoord p : points) m = DimeCoord{p.x > m.x ? p.x : m.x, p.y > m.y ? p.y : m.y};
        // One depth, taken from the largest co-ordinates, serves all points of the field; codes
        // made at different depths could not be compared with each other.
        const int depth = quad_levels(m);
        std::vector<int64_t> codes;
        for (DimeCoord p : points) codes.push_back(quad_code(p, depth));
        // The points are listed in no order, so the codes are sorted before make gets them.
        // Repeated points keep their equal codes: the third field passes seven codes, two of them
        // the same.
        std::sort(codes.begin(), codes.end());
        DimeQuadTree tree;
        tree.make(codes.data(), static_cast<int>(codes.size()));
        seeds.push_back(qv_fuzz_stored([&](AceFile* f) { tree.save(f); }));
    }
    return seeds;
}

namespace {

// Every entry text, every shown info and a few searches of a method read.
void use_quadtree_method(DimeQuadTreeMethod& m) {
    AceAttach lat;
    // Entry -1 lies below the first one, and the seeds are built from at most four values, so the
    // loop also asks for entries past either end.
    for (int e = -1; e < 6; e++) m.get_entry_string(e, &lat);
    for (unsigned i = 0; i < 6; i++) m.show(i, &lat);
    for (const char* q : {"0,0", "150,150;900,900", "2147483647,-2147483648"}) {
        TeraScanGraph* g = m.lookup(q, DastOptions::APPROX, nullptr);
        // The graph belongs to this loop and is released before the next query; a null graph is
        // passed over.
        if (g) TeraScanGraph::release(g);
    }
}

}  // namespace

// The quadtree method's payload: read, use, and a save that reads back.
QV_FUZZ_TARGET(quadtree_method) {
    QvFuzzInput in(data, size);
    DimeQuadTreeMethod m;
    if (m.read(in.file()) < 0) return 0;
    use_quadtree_method(m);
    const std::string stored = qv_fuzz_stored([&](AceFile* f) { m.save(f); });
    QvFuzzInput again(reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
    DimeQuadTreeMethod back;
    // Besides a clean second read, the number of entries must survive the round trip; the entries'
    // texts are not compared.
    if (back.read(again.file()) != 0 || back.get_num_entries() != m.get_num_entries()) std::abort();
    return 0;
}

QV_FUZZ_SEEDS(quadtree_method) {
    std::vector<std::string> seeds;
    // The first field writes a co-ordinate with and without a plus sign; the second has a repeated
    // value and a negative one.
    const std::vector<std::vector<std::string>> fields = {{"100,200", "+100,200"},
                                                          {"150,150", "250,150", "250,150", "-40,900"}};
    for (const auto& values : fields) {
        DimeQuadTreeMethod m;
        TeraListReader reader(values);
        m.make(&reader, DastFieldFlags::IN_INDEX_STORAGE, nullptr, nullptr);
        seeds.push_back(qv_fuzz_stored([&](AceFile* f) { m.save(f); }));
    }
    return seeds;
}

// The geometric method's payload with "GOROP": read, rate, save and read back.
QV_FUZZ_TARGET(geo_method) {
    QvFuzzInput in(data, size);
    DimeGeoMethod m;
    if (m.read(in.file()) < 0) return 0;
    // Stepping by one relies on the mode constants being consecutive from EMPTY to FS_COMPLETE.
    // NOOP is not among the modes tried.
    for (int mode = DastOptions::EMPTY; mode <= DastOptions::FS_COMPLETE; mode++) {
        TeraQuery* q = m.eval(mode, "0,0;10,10", nullptr);
        // The rated value sits at the corner of the 32-bit range: its y lies 2147483648 from 0,
        // one more than INT32_MAX, so a difference taken in 32 bits would overflow.
        q->eval("2147483647,-2147483648");
        delete q;
    }
    const std::string stored = qv_fuzz_stored([&](AceFile* f) { m.save(f); });
    QvFuzzInput again(reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
    DimeGeoMethod back;
    if (back.read(again.file()) != 0) std::abort();
    return 0;
}

QV_FUZZ_SEEDS(geo_method) {
    std::vector<std::string> seeds;
    for (const char* options : {"", "-xunit 7 -half_detect 3 -hitcircle_approx 2"}) {
        DimeGeoMethod m;
        // No make is called, so each payload is that of a method with recall options and no
        // values.
        m.configure_recall_options(options);
        seeds.push_back(qv_fuzz_stored([&](AceFile* f) { m.save(f); }));
    }
    return seeds;
}

// The geo detector's payload: read, detect, save and read back.
QV_FUZZ_TARGET(geo_detector) {
    QvFuzzInput in(data, size);
    DimeGeoDetector d;
    if (d.read(in.file()) < 0) return 0;
    // The text mixes a name with a co-ordinate pair, so the detector gets both kinds of content in
    // one query.
    TeraScanGraph* g = d.lookup("near Nordheim 12,-4", DastOptions::DETECT, nullptr);
    if (g) TeraScanGraph::release(g);
    const std::string stored = qv_fuzz_stored([&](AceFile* f) { d.save(f); });
    QvFuzzInput again(reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
    DimeGeoDetector back;
    if (back.read(again.file()) != 0) std::abort();
    return 0;
}

// The translation file of names and co-ordinates the geo detector builds
// its string scanner from, then a detection through it.
// Every pair of a line's names and co-ordinates is an entry by the file's
// format, so a line of many of both is large by design: inputs of more than
// 100000 pairs are skipped.
QV_FUZZ_TARGET(geo_translation) {
    // Both counters start at 1 because a line without any separator still counts as one name and
    // one co-ordinate. The line "Nordheim|Nordhm", tab, "+1200,+3400" gives 2 * 1 = 2 pairs.
    long long pairs = 0, names = 1, coords = 1;
    bool tab = false;
    // The loop runs one step past the data and treats that step as a newline, so a last line
    // without its own is counted too. The index test keeps data[size] from being read.
    for (size_t i = 0; i <= size; i++) {
        const char c = i < size ? char(data[i]) : '\n';
        if (c == '\n') {
            // A line's product is added only at its end, when both counts are final, and then the
            // state is reset for the next line. An empty line adds 1.
            pairs += names * coords;
            names = coords = 1;
            tab = false;
        } else if (c == '\t' && !tab) {
            // Only the first tab of a line switches from names to co-ordinates; later tabs change
            // nothing.
            tab = true;
        } else if (c == '|') {
            ++(tab ? coords : names);
        }
    }
    // The check comes before the file is written and the scanner built, so a skipped input costs
    // just the counting loop. Exactly 100000 pairs still run.
    if (pairs > 100000) return 0;
    const std::string path = qv_fuzz_temp_dir() + "/geo_translation";
    // The input has to be on disk before make runs, since the detector is given only its path.
    qv_fuzz_write_file(path, std::string(reinterpret_cast<const char*>(data), size));
    DimeGeoDetector d(nullptr, path.c_str());
    QvQuietReporter quiet;
    try {
        if (d.make(nullptr, 0, &quiet, nullptr) < 0) return 0;
    } catch (const AceException&) {
        return 0;
    }
    // The queries include an empty text and one containing the bar that separates names in the
    // file itself.
    for (const char* q : {"near Nordheim 12,-4", "Suedstadt", "", "nordhm|x"})
        if (TeraScanGraph* g = d.lookup(q, DastOptions::DETECT, nullptr)) TeraScanGraph::release(g);
    return 0;
}

QV_FUZZ_SEEDS(geo_translation) {
    // The second text holds the odd lines: a name without co-ordinates, the reverse, bare
    // separators, a carriage return and a line without a tab. Its pair count is 1 + 1 + 3 * 2 + 1,
    // plus 1 for the empty end, so 10.
    return {"Nordheim|Nordhm\t+1200,+3400\nSuedstadt\t10,20|30,40\n", "a\t\n\tb\n||\t|\r\nx\n"};
}

QV_FUZZ_SEEDS(geo_detector) {
    std::vector<std::string> seeds;
    // This detector is given no translation file; the second seed below is built with one.
    DimeGeoDetector plain;
    plain.make(nullptr, 0, nullptr, nullptr);
    seeds.push_back(qv_fuzz_stored([&](AceFile* f) { plain.save(f); }));
    // mkstemp overwrites the six X in place, so this must be a writable array. Afterwards it holds
    // the real path, which the detector and unlink both use.
    char name[] = "/tmp/qv_geo_seed_XXXXXX";
    const int fd = mkstemp(name);
    if (fd >= 0) {
        const char table[] = "Nordheim|Nordhm\t+1200,+3400\nSuedstadt\t10,20|30,40\n";
        // The size minus one leaves out the terminating null byte. A short or failed write drops
        // this seed, but the file is still closed and removed below.
        if (write(fd, table, sizeof table - 1) == static_cast<ssize_t>(sizeof table - 1)) {
            DimeGeoDetector named(nullptr, name);
            named.make(nullptr, 0, nullptr, nullptr);
            // Building and saving both happen while the file still exists; it is unlinked only
            // after this block.
            seeds.push_back(qv_fuzz_stored([&](AceFile* f) { named.save(f); }));
        }
        close(fd);
        unlink(name);
    }
    return seeds;
}

// The colour tree "CTRE1": read, recall, save and read back.
QV_FUZZ_TARGET(color_tree) {
    QvFuzzInput in(data, size);
    DimeColorTree tree;
    if (tree.read(in.file()) < 0) return 0;
    for (uint32_t q : {0x00000001u, 0x80808002u, 0xFFFFFF01u}) {
        TeraResult r("q", 0, 1000, 255, nullptr);
        tree.recall(&r, q, 5000.0, 1, 50);
    }
    const std::string stored = qv_fuzz_stored([&](AceFile* f) { tree.save(f); });
    QvFuzzInput again(reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
    DimeColorTree back;
    // Only a clean second read is required; the content of the two trees is not compared.
    if (back.read(again.file()) != 0) std::abort();
    return 0;
}

QV_FUZZ_SEEDS(color_tree) {
    std::vector<std::string> seeds;
    const std::vector<std::vector<std::pair<std::string, unsigned>>> fields = {
        {{"#102030", 1}, {"#102030", 2}, {"#102040", 4}},
        {{"^0,0,50", 1}, {"^200,40,90", 3}, {"#ff0000", 3}}};
    int space = 1;
    for (const auto& entries : fields) {
        TeraListReader list(entries);
        // The reader and the tree must be given the same space. The reader takes the current
        // value, and the tree takes it too before the increment: 1 for the first field, 2 for the
        // second.
        DimeColorReader reader(&list, nullptr, space, nullptr);
        DimeColorTree tree;
        tree.space = space++;
        tree.make(&reader, nullptr);
        seeds.push_back(qv_fuzz_stored([&](AceFile* f) { tree.save(f); }));
    }
    return seeds;
}

// The colour method's payload with "CTRE1" and "COROP": read, look up, show,
// save and read back.
QV_FUZZ_TARGET(color_method) {
    QvFuzzInput in(data, size);
    DimeColorMethod m;
    if (m.read(in.file()) < 0) return 0;
    TeraScanGraph* g = m.lookup("#102030", DastOptions::APPROX, nullptr);
    if (g) TeraScanGraph::release(g);
    AceAttach lat;
    for (unsigned i = 0; i < 5; i++) m.show(i, &lat);
    // As with the quadtree method, -1 and the indexes past the two seeded values probe the bounds
    // of the entry access.
    for (int e = -1; e < 5; e++) m.get_entry_string(e, &lat);
    const std::string stored = qv_fuzz_stored([&](AceFile* f) { m.save(f); });
    QvFuzzInput again(reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
    DimeColorMethod back;
    // Only a negative result counts as a failure here, whereas the other targets of geometric
    // blocks demand exactly 0.
    if (back.read(again.file()) < 0) std::abort();
    return 0;
}

QV_FUZZ_SEEDS(color_method) {
    std::vector<std::string> seeds;
    for (const char* options : {"-internal_cs 1", "", "-secondary"}) {
        DimeColorMethod m;
        // The build options are set before make, so each of the three option texts shapes the
        // payload built from the same two colours.
        m.configure_build_options(options, nullptr);
        TeraListReader reader(
            std::vector<std::pair<std::string, unsigned>>{{"#102030", 1}, {"^10,20,30", 2}});
        m.make(&reader, 0, nullptr, nullptr);
        seeds.push_back(qv_fuzz_stored([&](AceFile* f) { m.save(f); }));
    }
    return seeds;
}
