// Replays committed corpus files through the fuzz targets (the test build's
// driver), and writes the seed corpora.
//   fuzz_replay NAME DIR...    every file of the directories through NAME
//   fuzz_replay --seeds DIR    DIR/NAME/seed-K for the seeds of every target
//   fuzz_replay --list         the target names
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz_target.h"

namespace fs = std::filesystem;

namespace {

int write_seeds(const fs::path& dir) {
    int written = 0;
    for (QvFuzzTarget* t = qv_fuzz_targets(); t; t = t->next) {
        if (!t->seeds) continue;
        fs::create_directories(dir / t->name);
        std::vector<std::string> seeds = t->seeds();
        for (size_t k = 0; k < seeds.size(); k++) {
            std::ofstream out(dir / t->name / ("seed-" + std::to_string(k)), std::ios::binary);
            out << seeds[k];
            written++;
        }
    }
    std::printf("%d seed files written\n", written);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
        for (QvFuzzTarget* t = qv_fuzz_targets(); t; t = t->next) std::printf("%s\n", t->name);
        return 0;
    }
    if (argc == 3 && std::strcmp(argv[1], "--seeds") == 0) return write_seeds(argv[2]);
    if (argc < 3) {
        std::fprintf(stderr, "usage: fuzz_replay NAME DIR... | --seeds DIR | --list\n");
        return 2;
    }
    QvFuzzTarget* target = nullptr;
    for (QvFuzzTarget* t = qv_fuzz_targets(); t; t = t->next)
        if (std::strcmp(t->name, argv[1]) == 0) target = t;
    if (!target || !target->run) {
        std::fprintf(stderr, "fuzz_replay: no fuzz target '%s'\n", argv[1]);
        return 2;
    }
    std::vector<fs::path> files;
    for (int i = 2; i < argc; i++) {
        std::error_code ec;
        if (!fs::is_directory(argv[i], ec)) {
            std::fprintf(stderr, "fuzz_replay: corpus directory '%s' is missing\n", argv[i]);
            return 2;
        }
        for (const auto& e : fs::directory_iterator(argv[i]))
            if (e.is_regular_file()) files.push_back(e.path());
    }
    if (files.empty()) {
        std::fprintf(stderr, "fuzz_replay: no corpus files for '%s'\n", argv[1]);
        return 2;
    }
    std::sort(files.begin(), files.end());
    qv_fuzz_quiet();
    for (const fs::path& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        const std::string bytes = s.str();
        std::fprintf(stderr, "%s\n", f.c_str());
        target->run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    std::printf("%zu files replayed through %s\n", files.size(), argv[1]);
    return 0;
}
