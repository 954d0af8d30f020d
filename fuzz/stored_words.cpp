// Fuzz targets of the stored payloads of the automaton, postcode and words
// field methods. Seeds are small methods built in memory (the words method
// in a folder of the process's temporary directory).
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ace/core/exception.h"
#include "dast/method/dast_options.h"
#include "dime/words/auto_method.h"
#include "dime/words/postcode_method.h"
#include "dime/words/words_method.h"
#include "fuzz_bases.h"
#include "fuzz_methods.h"
#include "tera/list/reader.h"
#include "tera/result/query.h"
#include "tera/result/scan_graph.h"

// This file's targets and helpers, apart from those of the other targets compiled in its batch.
namespace fuzz_stored_words {

namespace {

struct GraphRelease {
    void operator()(TeraScanGraph* g) const { TeraScanGraph::release(g); }
};
using Graph = std::unique_ptr<TeraScanGraph, GraphRelease>;

// Several queries are near the seed entries: "1234" is "01234" without its leading zero, and "12*"
// fits the start of "12345".
const char* const kQueries[] = {"anna", "ulm 12a", "01234", "1234", "12*", "new york", "a?n*", ""};
const int kModes[] = {DastOptions::EMPTY,   DastOptions::EXACT,     DastOptions::COMPLETE,
                      DastOptions::APPROX,  DastOptions::DETECT,    DastOptions::DETECT0,
                      DastOptions::DETECT9, DastOptions::FS_DETECT, DastOptions::FS_COMPLETE};

// The body shared by the three targets of this file, which differ only in the method type M.
// Queries and modes are handed over as lists built from the arrays above, so an entry added there
// reaches all three.
template <class M>
int run_method(const uint8_t* data, size_t size) {
    return qv_fuzz_run_method<M>(data, size, {std::begin(kQueries), std::end(kQueries)},
                                 {std::begin(kModes), std::end(kModes)}, {"anna", "01234", "12", ""});
}

// The (string, info) entries of the seeds: the seed base's names and cities
// and a few codes.
TeraListReader seed_reader() {
    // The codes are kept as strings because "01234" and "00123" would lose their leading zeros as
    // numbers. Each call makes a new reader, so no build starts from one that an earlier build has
    // already read.
    return TeraListReader(std::vector<std::pair<std::string, unsigned>>{
        {"anna", 1}, {"bert", 2}, {"ulm", 3}, {"new york", 4}, {"01234", 5}, {"00123", 6}, {"12345", 7}});
}

// Writes a built method with its own save and returns the bytes as a seed, so the method itself
// can go at the end of the round.
template <class M>
std::string stored(M& m) {
    return qv_fuzz_stored([&](AceFile* f) { m.save(f); });
}

}  // namespace

QV_FUZZ_TARGET(auto_method) {
    return run_method<DimeAutoMethod>(data, size);
}

QV_FUZZ_SEEDS(auto_method) {
    std::vector<std::string> seeds;
    QvQuietReporter quiet;
    for (const char* build : {"", "-fast -allow_wild"}) {
        DimeAutoMethod m;
        // Failed options or a failed build skip the round, so this target has at most two seeds
        // and possibly none.
        if (m.configure_build_options(build, qv_ascii_glob_map()) < 0) continue;
        // The result is not looked at: a method whose recall options were refused is still built
        // and stored.
        m.configure_recall_options("-complete_markers * -add_seps - -max_edit 1");
        TeraListReader reader = seed_reader();
        if (m.make(&reader, 8, &quiet, nullptr) < 0) continue;
        seeds.push_back(stored(m));
    }
    return seeds;
}

QV_FUZZ_TARGET(postcode_method) {
    return run_method<DimePostCodeMethod>(data, size);
}

QV_FUZZ_SEEDS(postcode_method) {
    std::vector<std::string> seeds;
    QvQuietReporter quiet;
    // The build options are empty in both rounds, so the two seeds can differ only by what the
    // recall options leave in the method.
    for (const char* recall : {"", "-no_glob -weight_str 3-2 -lead_zero_pen 5"}) {
        DimePostCodeMethod m;
        if (m.configure_build_options("", qv_ascii_glob_map()) < 0) continue;
        m.configure_recall_options(recall);
        TeraListReader reader = seed_reader();
        if (m.make(&reader, 8, &quiet, nullptr) < 0) continue;
        seeds.push_back(stored(m));
    }
    return seeds;
}

QV_FUZZ_TARGET(words_method) {
    return run_method<DimeWordsMethod>(data, size);
}

QV_FUZZ_SEEDS(words_method) {
    std::vector<std::string> seeds;
    QvQuietReporter quiet;
    const std::string dir = qv_fuzz_temp_dir() + "/words_seed";
    // A folder left by an earlier run is no error here.
    std::filesystem::create_directories(dir);
    for (const char* build : {"-single_hits", "-use_auto -sep ; -add - -unique"}) {
        DimeWordsMethod m;
        if (m.configure_build_options(build, qv_ascii_glob_map()) < 0) continue;
        m.configure_recall_options("-complete_markers * -decompose");
        TeraListReader reader = seed_reader();
        // Of the three methods, this is the one whose make is given a file name. Both rounds use
        // the same name, which is possible because the first method has been stored in seeds and
        // destroyed before the second is built. The joined path lives only until make returns.
        if (m.make(&reader, 8, &quiet, (dir + "/words.tera").c_str()) < 0) continue;
        seeds.push_back(stored(m));
    }
    return seeds;
}

}  // namespace fuzz_stored_words
