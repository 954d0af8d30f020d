// Fuzz target of the full-text method's stored payload ("FULL2": the index
// structure with its posting maps, word and ID-string automata, stored texts
// and length map, then "FTROP"). Seeds are small methods built over
// documents written to a folder of the process's temporary directory.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "dast/method/dast_options.h"
#include "dime/fulltext/fulltext_method.h"
#include "fuzz_methods.h"
#include "tera/list/reader.h"

// This file's targets and helpers, apart from those of the other targets compiled in its batch.
namespace fuzz_stored_fulltext {

namespace {

const char* const kQueries[] = {"quick fox", "\"lazy dog\" -cat", "+=quick -fox", "qu*",
                                "*ox",       "<SOURCE>",          "t1",           "lazy-cat",
                                "",          "\"\" + -"};
const int kModes[] = {DastOptions::EXACT,   DastOptions::COMPLETE, DastOptions::APPROX,   DastOptions::DETECT,
                      DastOptions::DETECT0, DastOptions::DETECT9,  DastOptions::FS_DETECT};

std::string fulltext_seed(const char* build, const char* recall) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qv_fulltext_seed";
    std::filesystem::create_directories(dir);
    const char* texts[] = {"the quick brown fox", "jumps over the lazy dog", "quick quick fox",
                           "lazy-cat naps"};
    std::vector<std::string> ids;
    for (int i = 0; i < 4; i++) {
        const std::string name = "t" + std::to_string(i);
        std::ofstream(dir / name) << texts[i];
        ids.push_back(name);
    }
    DimeFulltextMethod m;
    m.configure_build_options((std::string(build) + " -file_loc " + dir.string()).c_str(), nullptr);
    m.configure_recall_options(recall);
    TeraListReader reader(ids);
    QvQuietReporter quiet;
    m.make(&reader, 0, &quiet, nullptr);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return qv_fuzz_stored([&](AceFile* f) { m.save(f); });
}

}  // namespace

QV_FUZZ_TARGET(fulltext_method) {
    return qv_fuzz_run_method<DimeFulltextMethod>(data, size, {std::begin(kQueries), std::end(kQueries)},
                                                  {std::begin(kModes), std::end(kModes)},
                                                  {"t0", "t2", "x", ""});
}

QV_FUZZ_SEEDS(fulltext_method) {
    return {fulltext_seed("-store_text -skip 0 -exact_result 0", ""),
            fulltext_seed("-skip 0 -add_sep - -enable_suffix -phonetics SOUNDEX", "-norm_tf -no_transpose"),
            fulltext_seed("-store_text -skip 50 -exact_result 3 -max_stored 1", "-eval_mode PREFIX")};
}

}  // namespace fuzz_stored_fulltext
