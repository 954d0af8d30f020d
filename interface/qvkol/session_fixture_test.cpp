// Writes the data set the session-level Tcl tests load: a base of three
// fields over up to 300 dictionary words (generated words when no
// dictionary is installed), two session files and an ldb list naming them.
//
//   kol_session_fixture DIR
//
// DIR/words.ldb lists words.qvd, de.words.ses (template "words") and
// other.ses (template "other"); DIR/records.tsv holds the records, one a line.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "dare/session/dare_session_test_support.h"

namespace {

std::vector<std::string> words(size_t limit) {
    std::vector<std::string> out;
    std::ifstream in("/usr/share/dict/american-english");
    std::string w;
    while (out.size() < limit && std::getline(in, w)) {
        bool plain = !w.empty();
        for (char c : w) plain = plain && std::islower(static_cast<unsigned char>(c));
        if (plain && (out.empty() || out.back() != w)) out.push_back(w);
    }
    for (size_t i = 0; out.size() < limit; ++i)
        out.push_back(std::string("w") + char('a' + i % 26) + char('a' + i / 26 % 26) + "x");
    return out;
}

bool write(const std::string& path, const std::string& text) {
    std::ofstream out(path);
    out << text;
    return bool(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s DIR\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    const std::vector<dare_session_test::FieldSpec> fields = {{"NAME", "basic|changing|full|original"},
                                                              {"REVERSED", "basic|changing|full|original"},
                                                              {"KEY", "basic|changing|full|original"}};
    std::vector<std::vector<std::string>> rows;
    int n = 0;
    for (const std::string& w : words(300))
        rows.push_back({w, std::string(w.rbegin(), w.rend()), std::to_string(++n)});
    const std::string config = dare_session_test::session_config(fields, "(name&reversed)");
    AceCollectReporter rep;
    bool ok = dare_session_test::save_base(dir, fields, rows, config, "words", 1, &rep) &&
              write(dir + "/de.words.ses", config) && write(dir + "/other.ses", config) &&
              write(dir + "/words.ldb", "main_qvd\twords.qvd\nses\tde.words.ses\tother.ses\n");
    if (!ok) std::fprintf(stderr, "fixture failed:\n%s\n", rep.text().c_str());
    return ok ? 0 : 1;
}
