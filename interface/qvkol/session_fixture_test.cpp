// Writes the data set the session-level Tcl tests load: a base of three
// fields over up to 300 dictionary words (generated words when no
// dictionary is installed), two session files and an ldb list naming them.
//
//   kol_session_fixture DIR
//
// DIR/words.ldb lists words.qvd, de.words.ses (template "words"),
// other.ses (template "other": a control field "free" with its own flex
// form and the fixed and flex combinations "all" and "loose") and dict.ebd
// (an edit dictionary of the words, identifier "dict"); DIR/records.tsv
// holds the records, one a line.
//
// DIR/count.ldb lists a second base of two countable fields WORD and KIND
// (count.qvd, template "count"), with its instant-update extension
// count#0.qvs; DIR/count.tsv holds its records.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "dare/session/dare_session_test_support.h"
#include "tera/edit/edit.h"
#include "tera/list/reader.h"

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

// The template "other": the three base fields, a control field whose own
// flex form searches NAME and REVERSED, a fixed and a flex combination.
const char* const kOtherConfig =
    "FIELDS\t{\n"
    "\tname\t{\n\t\tBUILD_FIELD\tNAME\n\t}\n"
    "\treversed\t{\n\t\tBUILD_FIELD\tREVERSED\n\t}\n"
    "\tkey\t{\n\t\tBUILD_FIELD\tKEY\n\t}\n"
    "\tfree\t{\n\t\tBUILD_FIELD\t{}\n\t\tSHOW_ALIAS\tBEST\n"
    "\t\tFLEX_CONFIG\t{\n\t\t\tFF_FIELDS\t{\n\t\t\t\tNAME\t{}\n\t\t\t\tREVERSED\t{}\n\t\t\t}\n\t\t}\n"
    "\t}\n"
    "}\n"
    "COMBINATIONS\t{\n"
    "\tall\t{\n\t\tMAX_DIST\t40\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(name&reversed)\n\t\t}\n\t}\n"
    "\tloose\t{\n\t\tFLEX_CONFIG\t{\n\t\t\tFF_FIELDS\t{\n\t\t\t\tNAME\t{}\n\t\t\t}\n\t\t}\n\t}\n"
    "}\n";

// An edit dictionary of the words, saved as an object file.
bool write_dictionary(const std::string& path, const std::vector<std::string>& list, AceReporter* rep) {
    TeraListReader reader(list);
    TeraEdit edit;
    return edit.make(&reader, nullptr, 0, 0, 0, 0, rep, nullptr) > 0 && edit.dump(path.c_str()) == 0;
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
    const std::vector<std::string> list = words(300);
    for (const std::string& w : list)
        rows.push_back({w, std::string(w.rbegin(), w.rend()), std::to_string(++n)});
    const std::string config = dare_session_test::session_config(fields, "(name&reversed)");
    AceCollectReporter rep;
    // The countable base: 25 words of three kinds.
    const std::vector<dare_session_test::FieldSpec> countFields = {
        {"WORD", "advanced|changing|full|original"}, {"KIND", "advanced|changing|full|original"}};
    std::vector<std::vector<std::string>> countRows;
    std::string tsv;
    for (int i = 1; i <= 25; ++i) {
        const std::string kind = i % 5 == 0 ? "ka" : i % 2 ? "kb" : "kc";
        countRows.push_back({"w" + std::to_string(100 + i), kind});
        tsv += countRows.back()[0] + "\t" + kind + "\n";
    }
    const std::string countConfig = dare_session_test::session_config(countFields, "(word&kind)");
    bool ok = dare_session_test::save_base(dir, countFields, countRows, countConfig, "count", 2, &rep) &&
              write(dir + "/count.ses", countConfig) && write(dir + "/count.tsv", tsv) &&
              write(dir + "/count.ldb",
                    "main_qvd\tcount.qvd\nmain_qvfs\tcount.WORD.tera.acc\tcount.KIND.tera.acc\n"
                    "main_qvs\tcount#0.qvs\nses\tcount.ses\n");
    // Built last: the words base leaves its records in records.tsv.
    ok = ok && dare_session_test::save_base(dir, fields, rows, config, "words", 1, &rep) &&
         write(dir + "/de.words.ses", config) && write(dir + "/other.ses", kOtherConfig) &&
         write_dictionary(dir + "/dict.ebd", list, &rep) &&
         write(dir + "/words.ldb", "main_qvd\twords.qvd\nses\tde.words.ses\tother.ses\nebd\tdict.ebd\n");
    if (!ok) std::fprintf(stderr, "fixture failed:\n%s\n", rep.text().c_str());
    return ok ? 0 : 1;
}
