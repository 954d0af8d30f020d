// Fuzz target of the switch strategy's stored block: a damaged block is
// refused cleanly, and a block that reads is recalled, detected and queried.
// Seeds are saved from an empty strategy and from one built over two edit
// methods with a classification file, a transformation, bias and a pattern
// index.
#include <filesystem>
#include <fstream>
#include <memory>

#include "ace/core/exception.h"
#include "dast/method/dast_options.h"
#include "dime/edit/edit_method.h"
#include "dime/strategy/switch_strategy.h"
#include "fuzz_target.h"
#include "tera/list/reader.h"
#include "tera/result/query.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"
#include "tera/transform/transform.h"

namespace {

// Runs five texts in five modes, 25 rounds of lookup and eval, and then show and save. The texts
// include pure digits, letters with digits, an empty one and one of punctuation only.
void exercise(DimeSwitchStrategy* s) {
    AceAttach arena;
    for (const char* q : {"ulm", "4711", "berlin 12", "", "%%"})
        for (int mode : {DastOptions::EMPTY, DastOptions::APPROX, DastOptions::DETECT, DastOptions::DETECT0,
                         DastOptions::FS_DETECT}) {
            TeraScanGraph::release(s->lookup(q, mode, nullptr));
            if (TeraQuery* query = s->eval(mode, q, nullptr)) {
                query->eval("ulm");
                // A refusal to mark must not skip the release below, so the exception ends here.
                try {
                    query->mark("ulm", &arena);
                } catch (const AceException&) {
                }
                query->release();
            }
        }
    for (unsigned id = 0; id < 8; id++) s->show(id, &arena);
    AceFile counter;
    // Saving into a file in scan mode walks the whole strategy once more; the outcome is not
    // compared with the input.
    counter.scan();
    s->save(&counter);
}

}  // namespace

QV_FUZZ_TARGET(switch_strategy) {
    QvFuzzInput in(data, size);
    std::unique_ptr<DimeSwitchStrategy> s(new DimeSwitchStrategy);
    // The result stays negative if read throws, so only a strategy that read to the end is
    // exercised.
    int rc = -1;
    try {
        rc = s->read(in.file());
    } catch (const AceException&) {
    }
    if (rc >= 0) exercise(s.get());
    return 0;
}

QV_FUZZ_SEEDS(switch_strategy) {
    std::vector<std::string> seeds;
    DimeSwitchStrategy empty;
    seeds.push_back(qv_fuzz_stored([&](AceFile* f) { empty.save(f); }));

    const std::string dir = qv_fuzz_temp_dir() + "/switch";
    std::filesystem::create_directories(dir);
    {
        // The stream is closed, and so flushed, at the end of this inner block, before create is
        // given the path.
        std::ofstream classes(dir + "/classes.txt");
        // Each line is a number, a tab and a text. The number 300 does not fit in one byte, unlike
        // 3 and 7.
        classes << "3\tulm\n7\tberlin\n300\t4711\n";
    }
    TeraMapConfig config(nullptr);
    // Letters are mapped to "a" and digits to "0", so texts of the same shape fall together: "12a"
    // becomes "00a" and "4711" becomes "0000".
    config.set_tokens("a0");
    config.set_map("a", "a-zA-Z");
    config.set_map("0", "0-9");
    std::unique_ptr<TeraMap> patterns(config.compile());
    TeraMapConfig plain(nullptr);
    plain.set_tokens(nullptr);
    std::unique_ptr<TeraMap> ascii(plain.compile());
    DastBaseMethod* subs[2];
    // The loop variable is a reference to the array slot, so the assignment at the end fills subs
    // itself. Each slot gets its own method, while the map is shared.
    for (DastBaseMethod*& m : subs) {
        DimeEditMethod* e = new DimeEditMethod;
        e->configure_build_options("", ascii.get());
        m = e;
    }
    TeraTransform* trans[2] = {nullptr, TeraTransform::factory("TRIM_ALL")};
    // The thresholds, like the transformations, are matched to subs by position, so all three
    // arrays need two elements.
    const int th[] = {0, 5};
    // The strategy is declared after both maps and is therefore destroyed before them, which keeps
    // their pointers valid for its whole life.
    std::unique_ptr<DimeSwitchStrategy> s(DimeSwitchStrategy::create(
        2, subs, th, trans, (dir + "/classes.txt").c_str(), nullptr, true, patterns.get(), nullptr));
    // Three of these values also appear in the classification file; "bonn" and "12a" do not, so
    // the build meets classified and unclassified values.
    TeraListReader reader(std::vector<std::pair<std::string, unsigned>>{
        {"ulm", 1}, {"berlin", 2}, {"4711", 3}, {"bonn", 4}, {"12a", 5}});
    if (s && s->make(&reader, 0, nullptr, (dir + "/city.tera").c_str()) >= 0)
        seeds.push_back(qv_fuzz_stored([&](AceFile* f) { s->save(f); }));
    return seeds;
}
