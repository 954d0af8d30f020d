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

// The data file of a full wizard run: the first byte's bits choose a header
// line (bit 0), UTF-8 (bit 1), a comma instead of a TAB (bit 2) and the
// flags of the three fields (bits 3 to 7, two bits a field for the first
// two); the rest is the file. Its frequency lists are written and, for the
// correlation fields, read back.
QV_FUZZ_TARGET(wizard_data) {
    static const std::string dir = [] {
        const std::string d = qv_fuzz_temp_dir() + "/wizard_data";
        std::filesystem::create_directories(d);
        return d;
    }();
    if (size == 0) return 0;
    const unsigned control = data[0];
    std::ofstream(dir + "/data.txt", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data + 1), static_cast<std::streamsize>(size - 1));
    const char* names[] = {"a", "b", "c"};
    const int flags[] = {int(control >> 3 & 3), int(control >> 5 & 3), int(control >> 7 & 1)};
    DastBaseWizard wiz((dir + "/data.txt").c_str(), control & 1, control >> 1 & 1, (control & 4) ? ',' : '\t',
                       3, names, flags, (dir + "/stats.txt").c_str(), dir.c_str(), AceReporter::null());
    if (wiz.collect_frequency_stats() < 0 || wiz.dump_frequency_stats() < 0) return 0;
    if (wiz.collect_correlation_stats() > 0) wiz.dump_correlation_stats();
    return 0;
}

QV_FUZZ_SEEDS(wizard_data) {
    const std::string rows = "ab\t1\tx\ncd\t1\ty\nab\t2\tx\n\t2\t\nab\t\tz\n";
    std::string comma = "a,b,c\n" + rows;
    for (char& c : comma)
        if (c == '\t') c = ',';
    return {std::string(1, char(2 | 2 << 3 | 2 << 5)) + rows,
            std::string(1, char(1 | 4 | 1 << 3 | 2 << 5 | 1 << 7)) + comma,
            std::string(1, char(2 | 3 << 3 | 3 << 5)) + "\xc3\xa4\tb\tc\n\xff\xfe\t\t\t\textra\nonly\n"};
}
