// Fuzz targets of what a data manager loads besides the base: the access
// files of fields and detectors (the framing LOAD_ACCESS reads, then the
// method or detector inside), and a multi base of a main base and an
// incremental base named by an ldb list. Seeds are the seed base's own files.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_detector.h"
#include "dast/method/dast_options.h"
#include "fuzz_bases.h"
#include "qvcpp/quorvane.h"
#include "tera/result/scan_graph.h"

// This file's targets and helpers, apart from those of the other targets compiled in its batch.
namespace fuzz_stored_access {

namespace {

struct GraphRelease {
    void operator()(TeraScanGraph* g) const { TeraScanGraph::release(g); }
};
using Graph = std::unique_ptr<TeraScanGraph, GraphRelease>;

std::string folder(const char* name) {
    const std::string dir = qv_fuzz_temp_dir() + "/" + name;
    std::filesystem::create_directories(dir);
    return dir;
}

// The seed base as saved, read back as a base of its own for each input
// (a load replaces a method: no input sees what an earlier one left).
const std::string& seed_qvd() {
    static const std::string bytes = [] {
        DastBase* b = qv_fuzz_seed_base();
        return b ? qv_fuzz_stored([&](AceFile* f) { b->save_with_magic(f); }) : std::string();
    }();
    return bytes;
}

// The seed base's files in dir: the base, the access files of NAME and CITY,
// the detector's.
bool dump_seed_files(const std::string& dir) {
    DastBase* base = qv_fuzz_seed_base();
    QvQuietReporter quiet;
    return base && base->dump((dir + "/people.qvd").c_str(), &quiet) >= 0 &&
           base->dump_access(0, (dir + "/people.NAME.tera.acc").c_str(), &quiet) >= 0 &&
           base->dump_access(1, (dir + "/people.CITY.tera.acc").c_str(), &quiet) >= 0 &&
           base->dump_detector(0, (dir + "/people.who.det.bin").c_str(), &quiet) >= 0;
}

}  // namespace

// ---- Access files ----

// The first byte chooses the load mode (0 to 3) and what is loaded: the
// NAME or CITY field's method, the detector, or a name that is neither; the
// rest is the access file.
QV_FUZZ_TARGET(access_files) {
    static const std::string dir = folder("access");
    QvFuzzBytes in(data, size);
    const unsigned control = in.take();
    const std::string path = dir + "/input.acc";
    qv_fuzz_write_file(path, in.rest());
    const std::string& qvd = seed_qvd();
    if (qvd.empty()) return 0;
    QvFuzzInput stored(reinterpret_cast<const uint8_t*>(qvd.data()), qvd.size());
    DastBasePtr b(new DastBase);
    if (b->read(stored.file()) < 0) return 0;
    QvQuietReporter quiet;
    const int mode = static_cast<int>(control % 4);
    int rc = -1;
    try {
        switch (control / 4 % 4) {
            case 0:
                rc = b->load_field_access("NAME", path.c_str(), mode, &quiet);
                break;
            case 1:
                rc = b->load_field_access("CITY", path.c_str(), mode, &quiet);
                break;
            case 2:
                rc = b->load_detector_access("who", path.c_str(), mode, &quiet);
                break;
            default:
                rc = b->load_field_access("HOUSE", path.c_str(), mode, &quiet);
                b->load_detector_access("nobody", path.c_str(), mode, &quiet);
                break;
        }
    } catch (const AceException&) {
        return 0;
    }
    if (rc < 0) return 0;
    AceAttach arena;
    for (int i = 0; i < 2; i++) {
        DastBaseField* field = b->get_field(i);
        for (const char* q : {"anna", "ulm"}) {
            field->get_record_infos(q, &arena, nullptr);
            Graph g(field->full_scan_resolve(DastOptions::APPROX, q, nullptr, false, 0, nullptr));
        }
    }
    for (int d = 0; d < b->get_num_detectors(); d++)
        Graph g(b->get_detector(d)->detect("anna ulm", 2, nullptr));
    return 0;
}

QV_FUZZ_SEEDS(access_files) {
    const std::string dir = folder("access_seed");
    if (!dump_seed_files(dir)) return {};
    const std::string name = qv_fuzz_read_file(dir + "/people.NAME.tera.acc");
    const std::string city = qv_fuzz_read_file(dir + "/people.CITY.tera.acc");
    const std::string det = qv_fuzz_read_file(dir + "/people.who.det.bin");
    std::string cut = name.substr(0, name.size() / 2);
    return {std::string(1, '\0') + name,   std::string(1, '\x05') + city, std::string(1, '\x09') + det,
            std::string(1, '\x04') + name, std::string(1, '\x01') + cut,  std::string(1, '\x0d') + det};
}

// ---- Multi bases from an ldb list ----

namespace {

struct MultiSetup {
    MultiSetup() {
        dir = folder("multi_base");
        ready = dump_seed_files(dir);
        if (!ready) return;
        qv_fuzz_write_file(dir + "/people.ldb",
                           "main_qvd\tpeople.qvd\n"
                           "main_qvfs\tpeople.NAME.tera.acc\tpeople.CITY.tera.acc\tpeople.who.det.bin\n"
                           "insert_qvd\tinsert.qvd\n"
                           "ses\tde.persons.ses\n");
        const std::string text = qv_fuzz_seed_session_text();
        qv_fuzz_write_file(dir + "/de.persons.ses", text);
    }
    std::string dir;
    bool ready = false;
};

}  // namespace

// The input is the incremental base, joined to the seed base.
QV_FUZZ_TARGET(multi_base) {
    static MultiSetup setup;
    if (!setup.ready) return 0;
    qv_fuzz_write_file(setup.dir + "/insert.qvd", std::string(reinterpret_cast<const char*>(data), size));
    QuorvaneReporter reporter{[](const char*) { return 1; }, [](const char*, const char*) { return 1; }};
    QuorvaneLdbFile ldb;
    if (ldb.read_from_file("people.ldb", nullptr, setup.dir.c_str()) <= 0) return 0;
    QuorvaneDataManager manager_data(reporter);
    QuorvaneManager manager;
    if (manager_data.load(&ldb, 0, setup.dir.c_str(), 0, &manager, nullptr) != 0) return 0;
    QuorvaneSession session;
    if (manager.get_session(manager.create_session("", 0), &session) != 0) return 0;
    const char* queries[4] = {"anna", "ulm", "12", "shop"};
    const char* modes[4] = {"approx", "approx", "exact", "exact"};
    QuorvaneSessionResult result;
    session.search(&result, 4, queries, modes, 0);
    QuorvaneSuggestion sugg(&result);
    for (int k = 0; k < 32 && sugg.get_idx() >= 0; k++) {
        for (int f = 0; f < sugg.get_num_strings(); f++) sugg[f];
        sugg.get_record_info();
        if (sugg.go_next() < 0) break;
    }
    return 0;
}

QV_FUZZ_SEEDS(multi_base) {
    // The seed base itself as incremental base, one cut short, and a base
    // of other records.
    const std::string dir = folder("multi_seed");
    QvQuietReporter quiet;
    DastBase* base = qv_fuzz_seed_base();
    if (!base || base->dump((dir + "/same.qvd").c_str(), &quiet) < 0) return {};
    const std::string same = qv_fuzz_read_file(dir + "/same.qvd");
    std::vector<std::string> seeds{same, same.substr(0, same.size() * 2 / 3)};
    const std::string records = dir + "/records.tsv";
    qv_fuzz_write_file(records, "zora\tjena\t4\tshop\nanna\tgera\t9\tfarm\n");
    DastBasePtr other = qv_fuzz_build_base(dir, records, &quiet);
    if (other && other->dump((dir + "/other.qvd").c_str(), &quiet) >= 0)
        seeds.push_back(qv_fuzz_read_file(dir + "/other.qvd"));
    return seeds;
}

}  // namespace fuzz_stored_access
