// Fuzz target of the frequency lists the base wizard reads back: the input is
// the list file of one of two fields, loaded for a correlation run over a
// small data file.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dast/wizard/dast_base_wizard.h"
#include "fuzz_target.h"

namespace {

const std::string& wizard_dir() {
    static const std::string dir = [] {
        const std::string d = qv_fuzz_temp_dir() + "/wizard";
        std::filesystem::create_directories(d);
        std::ofstream(d + "/data.tsv") << "x\ty\nab\t1\ncd\t1\nab\t2\n\t2\n";
        std::ofstream(d + "/y.freq.txt") << "2\t1\n2\t2\n";
        return d;
    }();
    return dir;
}

}  // namespace

QV_FUZZ_TARGET(wizard_list) {
    const std::string& dir = wizard_dir();
    std::ofstream(dir + "/x.freq.txt", std::ios::binary).write(reinterpret_cast<const char*>(data),
                                                                static_cast<std::streamsize>(size));
    const char* names[] = {"x", "y"};
    const int flags[] = {2, 2};
    DastBaseWizard wiz((dir + "/data.tsv").c_str(), 1, 1, '\t', 2, names, flags, (dir + "/stats.txt").c_str(),
                       dir.c_str(), AceReporter::null());
    wiz.set_frequency_stats(0, 4, 1, 1.5);
    wiz.set_frequency_stats(1, 4, 0, 1.0);
    if (wiz.collect_correlation_stats() > 0) wiz.dump_correlation_stats();
    return 0;
}

QV_FUZZ_SEEDS(wizard_list) {
    return {"2\tab\n1\tcd\n", "", "3\t\n0\tzz\n", "18446744073709551615\tab\n2ab\n"};
}
