// Fuzz target of the full-text method's stored payload ("FULL2": the index
// structure with its posting maps, word and ID-string automata, stored texts
// and length map, then "FTROP"). Seeds are small methods built over
// documents written to a folder of the process's temporary directory.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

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

// A build over documents from the input, separated by 0x1E bytes: the
// document IDs (one a line), the file "t0", the file "c" of 0-separated
// texts (IDs "c#OFFSET"), an alias file and a skip-word file. The first
// byte's bits choose stored texts, an added separator, suffixes, phonetic
// codes, a skip threshold, the alias file and the skip-word file. A method
// that builds is searched and its stored form read again.
QV_FUZZ_TARGET(fulltext_build) {
    static const std::filesystem::path dir = [] {
        const std::filesystem::path d = qv_fuzz_temp_dir() + "/fulltext_build";
        std::filesystem::create_directories(d / "docs");
        return d;
    }();
    QvFuzzBytes in(data, size);
    const unsigned flags = in.take();
    std::string parts[5];
    const std::string rest = in.rest().substr(0, 16384);
    for (size_t i = 0, at = 0; i < 5 && at <= rest.size(); i++) {
        const size_t end = i < 4 ? rest.find('\x1e', at) : std::string::npos;
        parts[i] = rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? rest.size() + 1 : end + 1;
    }
    qv_fuzz_write_file((dir / "docs" / "t0").string(), parts[1]);
    qv_fuzz_write_file((dir / "docs" / "c").string(), parts[2]);
    qv_fuzz_write_file((dir / "alias.txt").string(), parts[3]);
    qv_fuzz_write_file((dir / "skip.txt").string(), parts[4]);
    std::vector<std::string> ids;
    for (size_t at = 0; at < parts[0].size() && ids.size() < 64;) {
        const size_t nl = std::min(parts[0].find('\n', at), parts[0].size());
        ids.push_back(parts[0].substr(at, nl - at));
        at = nl + 1;
    }
    std::string build = "-file_loc " + (dir / "docs").string();
    if (flags & 1) build += " -store_text";
    if (flags & 2) build += " -add_sep -";
    if (flags & 4) build += " -enable_suffix";
    if (flags & 8) build += " -phonetics SOUNDEX";
    build += (flags & 16) ? " -skip 50" : " -skip 0";
    if (flags & 32) build += " -alias_file " + (dir / "alias.txt").string();
    if (flags & 64) build += " -skip_words " + (dir / "skip.txt").string();
    DimeFulltextMethod m;
    TeraListReader reader(ids);
    const std::string stored = qv_fuzz_build_saved(m, build, reader);
    if (stored.empty()) return 0;
    return qv_fuzz_run_method<DimeFulltextMethod>(reinterpret_cast<const uint8_t*>(stored.data()),
                                                  stored.size(), {std::begin(kQueries), std::end(kQueries)},
                                                  {std::begin(kModes), std::end(kModes)}, {"t0", "c#0", ""});
}

QV_FUZZ_SEEDS(fulltext_build) {
    const std::string files = std::string("\x1ethe quick brown fox\x1ejumps over the lazy dog") + '\0' +
                              "lazy-cat naps quick" + '\0' + "\x1e" +
                              "fox\tquick brown fox\ndog\t2\tlazy dog|hound\n\x1ethe\nover\n";
    const std::string good = "t0\nc#0\nc#24" + files;
    // IDs that are refused or point past or into a text.
    const std::string bad = "t0\nc#21\nc#999\n../x\nt0#3\n/etc/passwd" + files;
    return {std::string(1, char(1 | 2 | 32 | 64)) + good, std::string(1, char(4 | 8 | 16)) + good,
            std::string(1, char(127)) + good, std::string(1, char(1)) + bad};
}

}  // namespace fuzz_stored_fulltext
