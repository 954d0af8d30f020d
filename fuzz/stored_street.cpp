// Fuzz target of the stored payload of the street field method. Seeds are
// small methods built from resource files in a folder of the process's
// temporary directory.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ace/core/exception.h"
#include "dast/method/dast_options.h"
#include "dime/street/street_method.h"
#include "fuzz_bases.h"
#include "tera/list/reader.h"
#include "tera/result/scan_graph.h"

// This file's targets and helpers, apart from those of the other targets compiled in its batch.
namespace fuzz_stored_street {

namespace {

// A deleter that gives a graph back through TeraScanGraph::release. unique_ptr does not call it
// for a null pointer, so a lookup that yields no graph needs no test of its own.
struct GraphRelease {
    void operator()(TeraScanGraph* g) const { TeraScanGraph::release(g); }
};
using Graph = std::unique_ptr<TeraScanGraph, GraphRelease>;

const char* const kStreetQueries[] = {"Oak Street",  "Oak St", "Mill Rd", "Saint Mary",
                                      "Mary Street", "x",      ""};
const int kStreetModes[] = {DastOptions::EXACT, DastOptions::COMPLETE, DastOptions::APPROX,
                            DastOptions::FS_DETECT, DastOptions::FS_COMPLETE};

// Runs each of the 7 queries in each of the 5 modes, 35 lookups in all. Each graph is released
// before the next lookup, as it lives for one pass of the inner loop. The ids 0 to 15 are then
// tried without asking how many the method holds, so a small method also gets ids beyond its own.
void exercise_street(DimeStreetMethod* m) {
    AceAttach arena;
    for (const char* q : kStreetQueries)
        for (int mode : kStreetModes) Graph g(m->lookup(q, mode, nullptr));
    for (unsigned id = 0; id < 16; id++) {
        m->show(id, &arena);
        m->get_stem_string(m->get_stem_id(id), &arena);
        m->get_affix_string(m->get_affix_id(id), &arena);
        m->affix_completion_score(id);
    }
}

}  // namespace

QV_FUZZ_TARGET(street_method) {
    QvFuzzInput in(data, size);
    std::unique_ptr<DimeStreetMethod> m(new DimeStreetMethod);
    // Starts negative so that a read that throws counts as one that failed, and the half-read
    // method is not exercised.
    int rc = -1;
    try {
        rc = m->read(in.file());
    } catch (const AceException&) {
    }
    if (rc >= 0) exercise_street(m.get());
    return 0;
}

QV_FUZZ_SEEDS(street_method) {
    std::vector<std::string> seeds;
    QvQuietReporter quiet;
    const std::string dir = qv_fuzz_temp_dir() + "/street_seed";
    std::filesystem::create_directories(dir);
    // The unnamed stream is closed at the end of its statement, so the text is in the file before
    // the options below name it. The same holds for the two files after it.
    std::ofstream(dir + "/affixes") << "Street\nSt\nRoad\nRd\n";
    std::ofstream(dir + "/grammar") << "STEM AFFIX\nSTEM STEM AFFIX\nSTEM\n";
    std::ofstream(dir + "/alias") << "Street\tSt\nRoad\tRd\n";
    const std::string files = "-affix_file " + dir + "/affixes -grammar_file " + dir +
                              "/grammar -affix_alias_file " + dir + "/alias";
    for (const char* extra : {"", " -skip_penalty 255 -prune_any"}) {
        DimeStreetMethod m;
        // A round whose options or build fail is skipped, which leaves between zero and two seeds.
        // The joined option string lives only until this call returns.
        if (m.configure_build_options((files + extra).c_str(), nullptr) < 0) continue;
        TeraListReader reader(std::vector<std::pair<std::string, unsigned>>{
            {"Oak Street", 0}, {"Mill Rd", 1}, {"Saint Mary Street", 4}, {"Elm", 2}});
        if (m.make(&reader, 0, &quiet, nullptr) < 0) continue;
        seeds.push_back(qv_fuzz_stored([&](AceFile* f) { m.save(f); }));
    }
    return seeds;
}

}  // namespace fuzz_stored_street
