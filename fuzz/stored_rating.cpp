// Fuzz targets of the rating strategies' stored blocks (prune, support and vote): a
// damaged block is refused cleanly, and a block that reads is recalled,
// detected, queried and shown. Seeds are saved from empty strategies and
// from strategies built over edit methods with a transformation.
#include <filesystem>
#include <memory>

#include "ace/core/exception.h"
#include "dast/method/dast_options.h"
#include "dime/edit/edit_method.h"
#include "dime/strategy/prune_strategy.h"
#include "dime/strategy/support_strategy.h"
#include "dime/strategy/vote_strategy.h"
#include "fuzz_target.h"
#include "tera/list/reader.h"
#include "tera/result/query.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"
#include "tera/transform/transform.h"

namespace {

// Puts a strategy that loaded through its whole reading side: four texts in seven modes make 28
// rounds of lookup and eval, then show and save. Results are thrown away; the point is that none
// of the calls crashes on values taken from a damaged block.
void exercise(DastBaseMethod* s) {
    AceAttach arena;
    for (const char* q : {"ulm", "berlin bonn", "", "%%"})
        for (int mode : {DastOptions::NOOP, DastOptions::EMPTY, DastOptions::APPROX, DastOptions::EXACT,
                         DastOptions::DETECT0, DastOptions::FS_DETECT, DastOptions::FS_COMPLETE}) {
            TeraScanGraph::release(s->lookup(q, mode, nullptr));
            if (TeraQuery* query = s->eval(mode, q, nullptr)) {
                query->eval("ulm");
                // An AceException from mark is an accepted outcome. Catching it right here lets
                // the query still be released and the remaining rounds run.
                try {
                    query->mark("ulm", &arena);
                } catch (const AceException&) {
                }
                query->release();
            }
        }
    // The ids run over a fixed range that does not depend on how many items the strategy has to
    // show.
    for (unsigned id = 0; id < 8; id++) s->show(id, &arena);
    AceFile counter;
    // The file is put into scan mode and what save writes is not read back, so this step exercises
    // save alone.
    counter.scan();
    s->save(&counter);
}

// T needs a default constructor and must derive from DastBaseMethod, as exercise takes the base
// pointer.
template <class T>
int replay(const uint8_t* data, size_t size) {
    QvFuzzInput in(data, size);
    std::unique_ptr<T> s(new T);
    // Starting at -1 makes a read that throws look the same as one that returns a refusal: in both
    // cases exercise is skipped. The unique_ptr frees a half-read strategy either way.
    int rc = -1;
    try {
        rc = s->read(in.file());
    } catch (const AceException&) {
    }
    if (rc >= 0) exercise(s.get());
    return 0;
}

// Returns a new method as a raw pointer; the callers here pass it on to a strategy and do not
// delete it themselves.
DimeEditMethod* edit_method() {
    TeraMapConfig plain(nullptr);
    plain.set_tokens(nullptr);
    // The map is compiled on the first call only and lives until the program ends, so the pointer
    // handed to each method stays valid however long the method lives.
    static std::unique_ptr<TeraMap> ascii(plain.compile());
    DimeEditMethod* e = new DimeEditMethod;
    e->configure_build_options("", ascii.get());
    return e;
}

// Both the list reader and the text file are filled from this table, which keeps the values and
// their numbers in step between the two.
const std::vector<std::pair<std::string, unsigned>> kValues = {
    {"ulm", 1}, {"berlin", 2}, {"bonn", 3}, {"4711", 4}, {"new york", 5}};

// The text list of kValues in dir; its path.
std::string value_list(const std::string& dir) {
    std::filesystem::create_directories(dir);
    FILE* f = std::fopen((dir + "/city.tera").c_str(), "wb");
    // If the file cannot be opened, nothing is written but the path is still returned; whether a
    // seed results is then up to make.
    if (f) {
        for (const auto& [s, info] : kValues) tera_write_entry(f, info, s.c_str());
        std::fclose(f);
    }
    return dir + "/city.tera";
}

}  // namespace

QV_FUZZ_TARGET(prune_strategy) {
    return replay<DimePruneStrategy>(data, size);
}

QV_FUZZ_SEEDS(prune_strategy) {
    std::vector<std::string> seeds;
    const std::string list = value_list(qv_fuzz_temp_dir() + "/prune");
    for (const char* transform : {"", "SOUNDEX"}) {
        DimePruneStrategy s(edit_method(), edit_method(), true, transform);
        s.configure_recall_options("-weight 30");
        TeraListReader reader(kValues);
        // Only a strategy that was built is saved, so a failed make yields fewer seeds and no
        // broken one.
        if (s.make(&reader, 0, nullptr, list.c_str()) >= 0)
            seeds.push_back(qv_fuzz_stored([&](AceFile* f) { s.save(f); }));
    }
    return seeds;
}

QV_FUZZ_TARGET(vote_strategy) {
    return replay<DimeVoteStrategy>(data, size);
}

QV_FUZZ_SEEDS(vote_strategy) {
    std::vector<std::string> seeds;
    DimeVoteStrategy empty;
    // This strategy has no sub-methods, so the corpus also holds the smallest block save produces.
    seeds.push_back(qv_fuzz_stored([&](AceFile* f) { empty.save(f); }));
    const std::string list = value_list(qv_fuzz_temp_dir() + "/vote");
    // The two arrays run in parallel: entry i of one belongs to entry i of the other, and their
    // length must match the 2 given to create. The first method has no transformation.
    DastBaseMethod* subs[2] = {edit_method(), edit_method()};
    TeraTransform* trans[2] = {nullptr, TeraTransform::factory("TRIM_ALL")};
    std::unique_ptr<DimeVoteStrategy> s(
        DimeVoteStrategy::create(2, subs, trans, "approx exact", "2 1", "10 -20", "0 5"));
    if (s) {
        // The braces keep each pair of numbers together as the value of one option. The lists have
        // two elements, one for each sub-method.
        s->configure_recall_options("-use_weights -weight_list {2 1} -bias_list {10 -20}");
        TeraListReader reader(kValues);
        if (s->make(&reader, 0, nullptr, list.c_str()) >= 0)
            seeds.push_back(qv_fuzz_stored([&](AceFile* f) { s->save(f); }));
    }
    return seeds;
}

QV_FUZZ_TARGET(support_strategy) {
    return replay<DimeSupportStrategy>(data, size);
}

QV_FUZZ_SEEDS(support_strategy) {
    std::vector<std::string> seeds;
    const std::string list = value_list(qv_fuzz_temp_dir() + "/support");
    const char* names[] = {"SOUNDEX", "TRIM_ALL"};
    // The count must equal the number of names in the array.
    DimeSupportStrategy s(edit_method(), 2, names);
    s.configure_recall_options("-combination PLUS -orig_weight 60");
    TeraListReader reader(kValues);
    if (s.make(&reader, 0, nullptr, list.c_str()) >= 0)
        seeds.push_back(qv_fuzz_stored([&](AceFile* f) { s.save(f); }));
    return seeds;
}
