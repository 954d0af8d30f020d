// A program of one's own over an installed library: builds a base of the
// records of a TSV file (name, street, city), saves it with an access file per
// field, its session template and its ldb list, then loads the list and
// searches it through the exported classes, printing the best suggestions.
//
//   consumer DATA.tsv DIR NAME [CITY]
//
// DIR receives people.qvd, people.NAME.tera.acc (and one for STREET and
// CITY), people.ses and people.ldb. Exit status 0 when the search gave a
// suggestion, 1 otherwise.
#include <cstdio>
#include <fstream>
#include <string>

#include "qvcpp/quorvane.h"
// The build reaches into the kernel headers installed under
// include/quorvane.
#include "ace/core/reporter.h"
#include "dast/base/dast_base.h"
#include "dime/edit/edit_method.h"
#include "tera/text/map_config.h"

namespace {

const char* const kFields[] = {"NAME", "STREET", "CITY"};
constexpr int kNumFields = 3;

// Letters compared without case and accents, digits and blanks.
const TeraMap* search_map() {
    static TeraMap* map = [] {
        TeraMapConfig config(nullptr);
        config.set_tokens("A-Z0-9 ");
        config.map_upper();
        config.deaccentuate();
        config.map_spaces();
        config.map_whitespaces();
        return config.compile();
    }();
    return map;
}

bool write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    return bool(out);
}

// Builds the base of the records in source and saves it in dir. 0, or -1
// with a message on stderr.
int build(const std::string& source, const std::string& dir) {
    AceReporter* rep = AceReporter::null();
    // Field names, no session, the data file, the access folder, its
    // encoding, no presorting or sort level, version "1.0", no abstractions.
    auto* base =
        new DastBase(kFields, kNumFields, nullptr, source.c_str(), dir.c_str(), "utf-8", 0, 0, "1.0", 0, 0);
    struct Release {
        DastBase* b;
        ~Release() { DastBaseRecall::release(b); }
    } release{base};
    for (int i = 0; i < kNumFields; ++i) {
        // An error-tolerant text field without aliases: storage type, partial
        // frequency 10, no collation, alias files or alias generator, no
        // abstraction level.
        if (base->assign(kFields[i], "advanced|changing|full|original", 10, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, nullptr, nullptr, -1, rep, 0) < 0) {
            std::fprintf(stderr, "consumer: cannot assign field %s\n", kFields[i]);
            return -1;
        }
        // The edit method compares the field's values through the map.
        auto* edit = new DimeEditMethod;
        if (edit->configure_build_options("", search_map()) < 0 ||
            base->configure_field(kFields[i], edit) < 0) {
            std::fprintf(stderr, "consumer: cannot configure field %s\n", kFields[i]);
            return -1;
        }
        // Its access structure goes to a file of its own, loaded with the base.
        base->set_latelink_field(i, 1);
    }
    if (base->make(source.c_str(), "NONE", nullptr, nullptr, nullptr, rep) < 0 ||
        base->make_all_access(rep) < 0 || base->dump((dir + "/people.qvd").c_str()) < 0) {
        std::fprintf(stderr, "consumer: the base build of %s failed\n", source.c_str());
        return -1;
    }
    std::string ldb = "main_qvd\tpeople.qvd\nmain_qvfs";
    for (int i = 0; i < kNumFields; ++i) {
        // <base>.<FIELD>.tera.acc: the loader takes the field's name from it.
        const std::string acc = std::string("people.") + kFields[i] + ".tera.acc";
        if (base->dump_access(i, (dir + "/" + acc).c_str(), rep) < 0) {
            std::fprintf(stderr, "consumer: cannot save %s\n", acc.c_str());
            return -1;
        }
        ldb += "\t" + acc;
    }
    // The session template "people": a session field per base field and one
    // combination that evaluates them all.
    const std::string ses =
        "FIELDS\t{\n"
        "\tname\t{\n\t\tBUILD_FIELD\tNAME\n\t}\n"
        "\tstreet\t{\n\t\tBUILD_FIELD\tSTREET\n\t}\n"
        "\tcity\t{\n\t\tBUILD_FIELD\tCITY\n\t}\n"
        "}\n"
        "COMBINATIONS\t{\n\tall\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(name&street&city)\n\t\t}\n\t}\n}\n";
    if (!write_text(dir + "/people.ses", ses) ||
        !write_text(dir + "/people.ldb", ldb + "\nses\tpeople.ses\n")) {
        std::fprintf(stderr, "consumer: cannot write into %s\n", dir.c_str());
        return -1;
    }
    return 0;
}

int print_message(const char* text) {
    std::fprintf(stderr, "%s\n", text);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: %s DATA.tsv DIR NAME [CITY]\n", argv[0]);
        return 2;
    }
    const std::string source = argv[1], dir = argv[2], name = argv[3], city = argc > 4 ? argv[4] : "";
    qv_init();
    if (build(source, dir) < 0) return 1;

    QuorvaneReporter quiet([](const char*) { return 0; }, nullptr);
    QuorvaneReporter errors(print_message, nullptr);
    QuorvaneLdbFile ldb;
    if (ldb.read_from_file("people.ldb", nullptr, dir.c_str()) <= 0) {
        std::fprintf(stderr, "consumer: cannot read %s/people.ldb\n", dir.c_str());
        return 1;
    }
    QuorvaneDataManager data(quiet);
    QuorvaneManager manager;
    if (const int rc = data.load(&ldb, 1, dir.c_str(), 0, &manager, nullptr); rc != 0) {
        std::fprintf(stderr, "consumer: loading %s/people.ldb failed (%d)\n", dir.c_str(), rc);
        return 1;
    }
    errors.set_as_default();
    QuorvaneSession session;
    if (manager.get_session(manager.create_session("people", 0), &session) != 0) {
        std::fprintf(stderr, "consumer: no session 'people'\n");
        return 1;
    }
    std::printf("%u records\n", data.get_num_records());
    // One query per session field and how it is searched.
    const char* queries[kNumFields] = {name.c_str(), "", city.c_str()};
    const char* modes[kNumFields] = {"approx", "empty", city.empty() ? "empty" : "approx"};
    QuorvaneSessionResult result;
    int found = 0;
    if (session.search(&result, kNumFields, queries, modes, 0) == 1) {
        QuorvaneSuggestion s(&result);
        for (int rank = 1; rank <= 3 && s.get_quality() >= 0; ++rank, s.go_next(), ++found)
            std::printf("%d. %3d  %s | %s | %s\n", rank, s.get_quality(), s[0], s[1], s[2]);
    }
    if (!found) std::printf("(no suggestion)\n");
    errors.clear_default();
    return found ? 0 : 1;
}
