// Fuzz targets of the comparison models' files: the stored transition
// tables ("TRANS", `transition`), read from a stream and from a mapping and
// then rated and saved again, and the text file of counted difference
// patterns (`correct`), read and then used to rate and learn pairs.
#include <memory>
#include <string>

#include "ace/core/exception.h"
#include "fuzz_target.h"
#include "tera/compare/correct.h"
#include "tera/compare/transition.h"
#include "tera/text/map_config.h"
#include "tera/text/map_test_support.h"

// This file's targets and helpers, apart from those of the other targets compiled in its batch.
namespace fuzz_stored_compare {

namespace {

const char* const kStrings[] = {"anna", "ulm", "", "new york", "zzzz", "a?n*"};

}  // namespace

QV_FUZZ_TARGET(transition) {
    const std::string path = qv_fuzz_temp_dir() + "/transition";
    qv_fuzz_write_file(path, std::string(reinterpret_cast<const char*>(data), size));
    for (int mapped = 0; mapped < 2; mapped++) {
        AceFile f;
        if ((mapped ? f.map(path.c_str()) : f.prep(path.c_str())) != 0) continue;
        TeraTransition t(nullptr, 0);
        int rc = -1;
        try {
            rc = t.read(&f);
        } catch (const AceException&) {
        }
        if (rc >= 0) {
            for (const char* s : kStrings) {
                t.eval(s);
                t.stat(s);
            }
            for (int a = -1; a <= 257; a += 37) {
                t.unigram_level(a);
                t.bigram_level(a, 0);
                t.bigram_count(0, a);
                t.trigram_level(a, a, 0);
            }
            AceFile counter;
            counter.scan();
            t.save_with_magic(&counter);
        }
        f.close();
    }
    return 0;
}

QV_FUZZ_SEEDS(transition) {
    // A map of a few tokens keeps the trigram tables small.
    static TeraMap* map = [] {
        TeraMapConfig config(nullptr);
        config.set_tokens("abelmnou");
        return config.compile();
    }();
    std::vector<std::string> seeds;
    for (int trigrams : {0, 1}) {
        TeraTransition t(map, trigrams);
        for (const char* s : {"anna", "anne", "ulm", "bonn"}) t.stat(s);
        seeds.push_back(qv_fuzz_stored([&](AceFile* f) { t.save_with_magic(f); }));
    }
    return seeds;
}

// The file of patterns, then every pair of the fixed strings rated under a
// few models, learned and rated again.
QV_FUZZ_TARGET(correct) {
    const std::string path = qv_fuzz_temp_dir() + "/correct";
    qv_fuzz_write_file(path, std::string(reinterpret_cast<const char*>(data), size));
    TeraCorrect c(qv_ascii_glob_map());
    if (c.read(path.c_str()) < 0) return 0;
    for (const char* q : kStrings)
        for (const char* k : kStrings)
            for (int model : {0, 3, 20}) c.improve(q, k, model);
    c.enter("anan", "anna", 1ll << 62);
    c.enter("ulm", "ulme", 7);
    c.improve("anan", "anna", 3);
    c.get("+nna");
    return 0;
}

QV_FUZZ_SEEDS(correct) {
    TeraCorrect c(qv_ascii_glob_map());
    c.enter("anan", "anna", 3);
    c.enter("ulm", "ulme", 2);
    c.enter("bon", "bonn", 5);
    const std::string path = qv_fuzz_temp_dir() + "/correct_seed";
    c.write(path.c_str());
    return {qv_fuzz_read_file(path), "# comment\n5\t+ab_\n-1\t+abc\n9 oxabc\n12\tx_a_\nbad line\n"};
}

}  // namespace fuzz_stored_compare
