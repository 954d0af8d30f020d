// Replays committed corpus files through the fuzz targets (the test build's
// driver), and writes the seed corpora.
//   fuzz_replay NAME DIR...    every file of the directories through NAME
//   fuzz_replay --corpora DIR...  every file of each directory through the
//                              target the directory is named after (several
//                              corpora in one process, which starts once)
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

// Every file of the directories through the target NAME, in name order; each
// file's path goes to standard error before it runs, so a fault names it.
int replay_corpus(const char* name, const std::vector<fs::path>& dirs) {
    QvFuzzTarget* target = nullptr;
    for (QvFuzzTarget* t = qv_fuzz_targets(); t; t = t->next)
        if (std::strcmp(t->name, name) == 0) target = t;
    if (!target || !target->run) {
        std::fprintf(stderr, "fuzz_replay: no fuzz target '%s'\n", name);
        return 2;
    }
    std::vector<fs::path> files;
    for (const fs::path& dir : dirs) {
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) {
            std::fprintf(stderr, "fuzz_replay: corpus directory '%s' is missing\n", dir.c_str());
            return 2;
        }
        for (const auto& e : fs::directory_iterator(dir))
            if (e.is_regular_file()) files.push_back(e.path());
    }
    if (files.empty()) {
        std::fprintf(stderr, "fuzz_replay: no corpus files for '%s'\n", name);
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
    std::printf("%zu files replayed through %s\n", files.size(), name);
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
        std::fprintf(stderr, "usage: fuzz_replay NAME DIR... | --corpora DIR... | --seeds DIR | --list\n");
        return 2;
    }
    if (std::strcmp(argv[1], "--corpora") == 0) {
        for (int i = 2; i < argc; i++) {
            const fs::path dir = fs::path(argv[i]).lexically_normal();
            const std::string name = (dir.has_filename() ? dir : dir.parent_path()).filename().string();
            if (int rc = replay_corpus(name.c_str(), {dir})) return rc;
        }
        return 0;
    }
    std::vector<fs::path> dirs;
    for (int i = 2; i < argc; i++) dirs.emplace_back(argv[i]);
    return replay_corpus(argv[1], dirs);
}
