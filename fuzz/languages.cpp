// Fuzz targets of the text languages of the base and session layers: ldb
// lists, the session configuration language, logic expressions,
// TAB-separated records built into a base, and searches through the exported
// C++ classes over a small base loaded from an ldb list.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "dare/manager/dare_ldb_file.h"
#include "dare/result/dare_logic.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_session_config.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_detector.h"
#include "dast/method/dast_options.h"
#include "dast/method/dast_parallel_resource.h"
#include "fuzz_bases.h"
#include "qvcpp/quorvane.h"
#include "tera/result/scan_graph.h"

// This file's targets and helpers, apart from those of the other targets compiled in its batch.
namespace fuzz_languages {

namespace {

std::string folder(const char* name) {
    const std::string dir = qv_fuzz_temp_dir() + "/" + name;
    std::filesystem::create_directories(dir);
    return dir;
}

// A configuration of one session field per field of the seed base and one
// fixed combination over logic.
std::string session_config(const char* logic) {
    std::string s = "FIELDS\t{\n";
    for (const char* f : {"NAME", "CITY", "HOUSE", "KIND"}) {
        std::string lower = f;
        for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
        s += "\t" + lower + "\t{\n\t\tBUILD_FIELD\t" + f + "\n\t}\n";
    }
    return s + "}\nCOMBINATIONS\t{\n\tall\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t" + logic +
           "\n\t\t}\n\t}\n}\n";
}

}  // namespace

// ---- ldb lists ----

QV_FUZZ_TARGET(ldb) {
    static const std::string dir = folder("ldb");
    qv_fuzz_write_file(dir + "/list.ldb", std::string(reinterpret_cast<const char*>(data), size));
    DareLdbFile ldb;
    if (ldb.read_from_file("list.ldb", nullptr, dir.c_str()) < 0) return 0;
    const char** files = nullptr;
    ldb.get_file_list(&files);
    for (int s = 0; s < DareLdbFile::NUM_SINGLE; s++) ldb.get_single(DareLdbFile::Single(s));
    for (int l = 0; l < DareLdbFile::NUM_LISTS; l++) {
        const DareLdbFile::List list = DareLdbFile::List(l);
        for (int i = -1; i <= ldb.get_num(list); i++) ldb.get_path(list, i);
    }
    return 0;
}

QV_FUZZ_SEEDS(ldb) {
    return {
        "main_qvd\tpeople.qvd\nmain_qvfs\tpeople.NAME.tera.acc\tpeople.who.det.bin\nses\tde.persons.ses\n"
        "sss\ta.tcl\tb.tcl\n",
        "# comment\r\nmain_cfg\tcfg.qvd\r\n\r\ninsert_qvd\t\nmanaged\tx\ty\tz\nno tab here\n",
        "main_qvd\ta\nmain_qvd\tb\ndelete_bin\td.bin\nsss_dependencies\tq\tr\nebd\te\n"};
}

// ---- The session configuration language ----

QV_FUZZ_TARGET(session_config) {
    DastBase* base = qv_fuzz_seed_base();
    if (!base) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    QvQuietReporter quiet;
    DareSessionConfig config(base);
    // A keyword without its value throws; the data manager that loads a
    // session template catches it.
    try {
        config.config_session(text.c_str(), &quiet);
    } catch (const AceException&) {
        return 0;
    }
    AceAttach arena;
    config.get_summary(&arena);
    for (int i = -1; i <= config.num_fields(); i++) {
        config.get_field_name(i);
        config.get_field_method(i);
        config.get_field_mode(i);
        config.get_field_query(i);
        config.get_field_properties(i);
    }
    config.get_logic();
    config.create_default_combination(&quiet);
    std::unique_ptr<DastResult> result(config.create_result());
    return 0;
}

QV_FUZZ_SEEDS(session_config) {
    return {session_config("(name&city)"),
            "# settings\nRUNTIME\t250\nRANDOM\tshuffle\nSCRIPT\tscore\nASSESS_ID_FIELD\tname\n" +
                session_config("(name&city&house&kind)") +
                "SORT_ORDER\t{\n\t{\n\t\tFIELD_NAME\tcity\n\t\tCRITERION\tREVERSE\n\t}\n}\n",
            "FIELDS\t{\n\tname\t{\n\t\tBUILD_FIELD\tNAME\n\t\tSHAPE\tMANDATORY\n\t\tREEVAL\tSECONDARY_ONLY\n"
            "\t\tSHOW_ALIAS\tBEST\n\t\tDEF_VALUE\t300\n\t\tFS_FIELDS\t{\n\t\t\tCITY\t{\n\t\t\t\tPENALTY\t10\n"
            "\t\t\t\tTHRESHOLD\t180\n\t\t\t}\n\t\t}\n\t}\n\tctl\t{\n\t\tBUILD_FIELD\t{}\n\t\tNO_"
            "SELECT\t1\n\t}\n}\n"
            "COMBINATIONS\t{\n\tall\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(name)\n\t\t\tFIELDS\t{\n"
            "\t\t\t\tname\t{\n\t\t\t\t\tWEIGHT\t3\n\t\t\t\t}\n\t\t\t}\n\t\t}\n\t}\n}\n"};
}

// ---- Logic expressions ----

// The first byte chooses permissive parsing and the plus weight; the rest is
// the logic text.
QV_FUZZ_TARGET(logic) {
    QvFuzzBytes in(data, size);
    const unsigned control = in.take();
    const std::string text = in.rest();
    QvQuietReporter quiet;
    DareLogic logic;
    if (logic.set_logic(text.c_str(), (control & 1) != 0, &quiet) < 0) return 0;
    const char* names[DARE_LOGIC_MAX_NODES];
    const int n = logic.get_field_names(names, DARE_LOGIC_MAX_NODES);
    DareMask all;
    for (int i = 0; i < n && i < DARE_LOGIC_MAX_NODES; i++) all.set(logic.find_id(names[i]));
    int group = 0;
    logic.pull_mask(all, &group);
    if (logic.root()) logic.get_mask(logic.root(), true);

    // The compiled form: every leaf set, raised, vetoed and reset.
    DareLogicEval eval;
    if (eval.compile(logic, DareMask()) < 0) return 0;
    int64_t weight = 10;
    for (int i = 0; i < n && i < DARE_LOGIC_MAX_NODES; i++)
        eval.set_leaf(
            logic.find_id(names[i]), 10 * i, weight++,
            static_cast<int>(control >> 1) &
                (DareLogicEval::FLAG_COUNTS | DareLogicEval::FLAG_LATE | DareLogicEval::FLAG_MINIMUM));
    int64_t total = 0;
    eval.compute_maxima(&total);
    eval.order_leaves();
    std::vector<int64_t> values(static_cast<size_t>(eval.num_values()));
    eval.base_values(values.data());
    for (int i = 0; i < n && i < DARE_LOGIC_MAX_NODES; i++) {
        const int id = logic.find_id(names[i]);
        eval.set_value(values.data(), id, i % 3 ? 200 : -1000000LL * 255);
        eval.first_unknown_early(values.data());
        eval.first_unknown_late(values.data());
    }
    eval.reset_late_leaves(values.data());
    for (int i = 0; i < n && i < DARE_LOGIC_MAX_NODES; i++)
        eval.reset_value(values.data(), logic.find_id(names[i]));
    return 0;
}

QV_FUZZ_SEEDS(logic) {
    return {qv_fuzz_bytes("\1((a&b)|c)"), qv_fuzz_bytes("\1a:b:c&d"), qv_fuzz_bytes("\x03(!a&(b|c))"),
            qv_fuzz_bytes("\0(((name&city)|(zip:street))&!house)")};
}

// ---- TAB-separated records built into a base ----

QV_FUZZ_TARGET(tab_input) {
    static const std::string dir = folder("tab_input");
    // One build thread: a build of a few records is quicker without the
    // others' chunk buffers, and the fuzzer sees one stack.
    static const int threads = DastParallelResource::set_build_worker_threads(1);
    (void)threads;
    const std::string records = dir + "/records.tsv";
    qv_fuzz_write_file(records, std::string(reinterpret_cast<const char*>(data), size));
    QvQuietReporter quiet;
    DastBasePtr b = qv_fuzz_build_base(dir, records, &quiet);
    if (!b) return 0;
    AceAttach arena;
    for (int i = 0; i < b->get_num_fields(); i++) {
        DastBaseField* field = b->get_field(i);
        field->get_record_infos("anna", &arena, nullptr);
        struct Release {
            void operator()(TeraScanGraph* g) const { TeraScanGraph::release(g); }
        };
        std::unique_ptr<TeraScanGraph, Release> g(
            field->full_scan_resolve(DastOptions::APPROX, "anna", nullptr, false, 0, nullptr));
    }
    return 0;
}

QV_FUZZ_SEEDS(tab_input) {
    return {qv_fuzz_records(), "a\tb\tc\td\n\t\t\t\nonly one\nx\ty\tz\tw\textra\n",
            "m\xc3\xbcller\tk\xc3\xb6ln\t12a-c\tshop\r\n\xff\xfe\tulm\t-\t\n"};
}

// A multi-table build: the first byte's bit 0 gives the relation table its
// kind column, bit 1 joins the slave table; the rest is the master, the
// relation and the slave table, separated by 0x1E bytes. A base that builds
// is searched, saved and read again (its master interval map included).
QV_FUZZ_TARGET(multi_table) {
    static const std::string dir = folder("multi_table");
    static const int threads = DastParallelResource::set_build_worker_threads(1);
    (void)threads;
    QvFuzzBytes in(data, size);
    const unsigned flags = in.take();
    std::string parts[3];
    const std::string rest = in.rest();
    for (size_t i = 0, at = 0; i < 3 && at <= rest.size(); i++) {
        const size_t end = i < 2 ? rest.find('\x1e', at) : std::string::npos;
        parts[i] = rest.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? rest.size() + 1 : end + 1;
    }
    const char* tables[3] = {parts[0].c_str(), parts[1].c_str(), parts[2].c_str()};
    QvQuietReporter quiet;
    DastBasePtr b = qv_fuzz_build_multi_table(dir, tables, flags & 1, flags & 2, &quiet);
    if (!b) return 0;
    AceAttach arena;
    for (int i = 0; i < b->get_num_fields(); i++) {
        b->get_field(i)->get_record_infos("anna", &arena, nullptr);
        for (uint32_t r = 0; r < 4; r++) b->get_field(i)->get_record_key(r);
    }
    const std::string stored = qv_fuzz_stored([&](AceFile* f) { b->save_with_magic(f); });
    QvFuzzInput again(reinterpret_cast<const uint8_t*>(stored.data()), stored.size());
    DastBasePtr copy(new DastBase);
    copy->read(again.file());
    return 0;
}

QV_FUZZ_SEEDS(multi_table) {
    std::vector<std::string> seeds;
    for (char flags : {'\0', '\1', '\2', '\3'}) {
        const char* const* t = qv_fuzz_multi_tables(flags & 1);
        seeds.push_back(std::string(1, flags) + t[0] + "\x1e" + t[1] + "\x1e" + t[2]);
    }
    return seeds;
}

// ---- Searches through the exported classes ----

namespace {

// The seed base saved with its access files and a session template, loaded
// through an ldb list into a data manager and a session manager once.
struct QvcppSetup {
    QvcppSetup() : data(reporter) {
        DastBase* base = qv_fuzz_seed_base();
        if (!base) return;
        const std::string dir = folder("qvcpp");
        QvQuietReporter quiet;
        if (base->dump((dir + "/people.qvd").c_str(), &quiet) < 0 ||
            base->dump_access(0, (dir + "/people.NAME.tera.acc").c_str(), &quiet) < 0 ||
            base->dump_access(1, (dir + "/people.CITY.tera.acc").c_str(), &quiet) < 0 ||
            base->dump_detector(0, (dir + "/people.who.det.bin").c_str(), &quiet) < 0)
            return;
        qv_fuzz_write_file(dir + "/de.persons.ses", session_config("(name&city&house&kind)"));
        qv_fuzz_write_file(dir + "/people.ldb",
                           "main_qvd\tpeople.qvd\n"
                           "main_qvfs\tpeople.NAME.tera.acc\tpeople.CITY.tera.acc\tpeople.who.det.bin\n"
                           "ses\tde.persons.ses\n");
        if (ldb.read_from_file("people.ldb", nullptr, dir.c_str()) <= 0) return;
        if (data.load(&ldb, 1, dir.c_str(), 0, &manager, nullptr) != 0) return;
        ready = manager.get_session(manager.create_session("", 0), &session) == 0;
    }
    QuorvaneReporter reporter{[](const char*) { return 1; }, [](const char*, const char*) { return 1; }};
    QuorvaneLdbFile ldb;
    QuorvaneDataManager data;
    QuorvaneManager manager;
    QuorvaneSession session;
    bool ready = false;
};

const char* const kModes[] = {"approx",      "exact", "complete", "empty", "detect", "detect3", "fs_detect",
                              "fs_complete", "noop",  "APPROX",   "?",     "*",      "bogus",   ""};
constexpr int kNumModes = static_cast<int>(sizeof kModes / sizeof kModes[0]);

}  // namespace

// The first byte chooses the operation, the next four the modes of the four
// fields; the rest is the queries, one per field, separated by TABs.
QV_FUZZ_TARGET(qvcpp) {
    static QvcppSetup setup;
    if (!setup.ready) return 0;
    QvFuzzBytes in(data, size);
    const unsigned op = in.take();
    const char* modes[4];
    for (const char*& m : modes) m = kModes[in.take() % kNumModes];
    std::vector<std::string> parts(4);
    std::string rest = in.rest().substr(0, 512);
    for (size_t i = 0, at = 0; i < 4 && at <= rest.size(); i++) {
        const size_t tab = i < 3 ? rest.find('\t', at) : std::string::npos;
        parts[i] = rest.substr(at, tab == std::string::npos ? std::string::npos : tab - at);
        at = tab == std::string::npos ? rest.size() + 1 : tab + 1;
    }
    const char* queries[4] = {parts[0].c_str(), parts[1].c_str(), parts[2].c_str(), parts[3].c_str()};
    static const char* const fields[] = {"name", "city", "house", "kind"};
    QuorvaneSession& s = setup.session;
    QuorvaneSessionResult result;
    switch (op % 4) {
        case 0:
            s.search(&result, 4, queries, modes, 0);
            break;
        case 1:
            s.multi_select(4, queries, modes);
            s.search(&result, 4, queries, modes, 0);
            break;
        case 2:
            s.update(&result, fields[op / 4 % 4], queries[0], modes[0]);
            s.view(&result, 0, 10);
            break;
        default:
            s.search(&result, 4, queries, modes, 1);
            s.transform_res(&result);
            break;
    }
    QuorvaneSuggestion sugg(&result);
    for (int k = 0; k < 64 && sugg.get_idx() >= 0; k++) {
        for (int f = 0; f < sugg.get_num_strings(); f++) sugg[f];
        sugg.get_record_info();
        if (sugg.go_next() < 0) break;
    }
    QuorvaneStatus status(&result);
    for (int k = 0; k < 8; k++) {
        status.get_string();
        status.get_status();
        if (status.go_next() < 0) break;
    }
    s.clear(nullptr, "name", 0, 0);
    return 0;
}

QV_FUZZ_SEEDS(qvcpp) {
    return {qv_fuzz_bytes("\0\0\0\0\0anna\tulm\t12\tshop"), qv_fuzz_bytes("\0\0\0\3\3annna\tulm"),
            qv_fuzz_bytes("\1\1\1\1\1anna\tulm\t12a\thome"), qv_fuzz_bytes("\2\6\0\0\0anna ulm"),
            qv_fuzz_bytes("\3\2\2\0\0an*\tbo?n")};
}

}  // namespace fuzz_languages
