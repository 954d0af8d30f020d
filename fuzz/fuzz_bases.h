// Small bases the fuzz targets and their seeds share: four fields (an
// advanced and a basic edit field, a premise and a category field) and an
// INDEX detector over the two edit fields, built from TAB-separated records.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/reporter.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_test_support.h"
#include "dime/edit/edit_method.h"
#include "dime/regex/premise_method.h"
#include "dime/regex/regexp_method.h"
#include "fuzz_target.h"
#include "tera/text/map_test_support.h"

// The records of the seed bases, in field order NAME, CITY, HOUSE, KIND.
inline const char* qv_fuzz_records() {
    return "anna\tulm\t12\tshop\n"
           "bert\tbonn\t3a\thome\n"
           "carl\tkiel\t7-9\toffice\n"
           "dora\tulm\t12!\tshop\n"
           "emil\tbremen\t1\tfarm\n"
           "frieda\tbonn\t44b\thome\n"
           "anna\tkiel\t5%\tdepot\n"
           "new york\tnew york city\t100\toffice\n";
}

inline DimeEditMethod* qv_fuzz_edit_method() {
    auto* m = new DimeEditMethod;
    if (m->configure_build_options("", qv_ascii_glob_map()) < 0) {
        delete m;
        return nullptr;
    }
    return m;
}

// Builds a base over the TAB file records in dir (its access text lists are
// written there); null when a step fails. Messages go to rep.
inline DastBasePtr qv_fuzz_build_base(const std::string& dir, const std::string& records, AceReporter* rep) {
    struct Field {
        const char* name;
        const char* type;
    };
    static const Field fields[] = {{"NAME", "advanced|changing|full|original"},
                                   {"CITY", "basic|changing|full|original"},
                                   {"HOUSE", "basic|changing|full|original"},
                                   {"KIND", "basic|changing|full|original"}};
    const char* names[] = {fields[0].name, fields[1].name, fields[2].name, fields[3].name};
    DastBasePtr b(new DastBase(names, 4, nullptr, records.c_str(), dir.c_str(), "utf-8", 0, 0, "1.0", 0, 0));
    for (const Field& f : fields)
        if (b->assign(f.name, f.type, 10, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, -1, rep, 0) < 0)
            return nullptr;
    auto* premise = new DimePremiseMethod;
    if (premise->configure_build_options("", nullptr) < 0) {
        delete premise;
        return nullptr;
    }
    DimeEditMethod* name = qv_fuzz_edit_method();
    DimeEditMethod* city = qv_fuzz_edit_method();
    DimeEditMethod* who = qv_fuzz_edit_method();
    if (b->configure_field("NAME", name) < 0) delete name;
    if (b->configure_field("CITY", city) < 0) delete city;
    if (b->configure_field("HOUSE", premise) < 0) delete premise;
    auto* kind = new DimeCategoryMethod;
    if (b->configure_field("KIND", kind) < 0) delete kind;
    const char* detected[] = {"NAME", "CITY"};
    if (b->assign_detector("who", DastBase::INDEX, nullptr, detected, 2, 0, nullptr, nullptr, 0, nullptr) <
            0 ||
        b->configure_detector(0, who) < 0) {
        delete who;
        return nullptr;
    }
    if (b->make(records.c_str(), "NONE", nullptr, nullptr, nullptr, rep) < 0) return nullptr;
    if (b->make_all_access(rep) < 0) return nullptr;
    return b;
}

// The tables of the seed multi-table bases: a master table (name, city,
// master ID), a relation table (master ID, with kind a kind, slave ID; a
// line of an unknown master among them) and a slave table (slave ID,
// street; a later line of a slave ID replacing the earlier one).
inline const char* const* qv_fuzz_multi_tables(bool kind) {
    static const char* const plain[3] = {"anna\tulm\tm1\nbert\tbonn\tm2\ncarl\tkiel\tm3\n",
                                         "m2\ts2\nm1\ts1\nm9\ts1\nm1\ts3\nm3\ts2\n",
                                         "s1\thauptstr\ns2\tmarkt\ns3\tring\ns2\tmarkt 2\n"};
    static const char* const kinds[3] = {
        plain[0], "m2\tka\ts2\nm1\tkb\ts1\nm9\tka\ts1\nm1\tka\ts3\nm3\tkc\ts2\n", plain[2]};
    return kind ? kinds : plain;
}

// Builds a multi-table base in dir from the three tables (TAB-separated
// lines; see qv_fuzz_multi_tables), the relation table with its kind column
// when kind is set, the slave table joined when slave is set and the kind
// (else the slave ID) field OPTIMIZED; null when a step fails. Messages go
// to rep.
inline DastBasePtr qv_fuzz_build_multi_table(const std::string& dir, const char* const tables[3], bool kind,
                                             bool slave, AceReporter* rep) {
    const std::string master = dir + "/master.tsv", relation = dir + "/relation.tsv",
                      slaves = dir + "/slave.tsv";
    qv_fuzz_write_file(master, tables[0]);
    qv_fuzz_write_file(relation, tables[1]);
    qv_fuzz_write_file(slaves, tables[2]);
    std::vector<const char*> names = {"name", "city", "mid"};
    if (kind) names.push_back("kind");
    names.push_back("sid");
    if (slave) names.push_back("street");
    DastBasePtr b(new DastBase(names.data(), int(names.size()), nullptr, nullptr, dir.c_str(), "utf-8", 0, 0,
                               "1.0", 0, 0));
    for (const char* n : names) {
        const bool optimized = std::string(n) == (kind ? "kind" : "sid");
        if (b->assign(n, optimized ? "advanced|optimized|full|original" : "advanced|changing|full|original",
                      10, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, -1, rep,
                      0) < 0)
            return nullptr;
    }
    const int num_relation = kind ? 3 : 2;
    if (b->make_multi_table("mid", 3, relation.c_str(), num_relation, slave ? "sid" : nullptr,
                            slave ? slaves.c_str() : nullptr, 2 + num_relation - 1, master.c_str(), "NONE",
                            nullptr, nullptr, rep) < 0)
        return nullptr;
    return b;
}

// The session configuration text over the seed base: one session field
// per base field (named in small letters), one combination "all" of name
// and city.
inline std::string qv_fuzz_seed_session_text() {
    std::string text = "FIELDS\t{\n";
    for (const char* f : {"NAME", "CITY", "HOUSE", "KIND"}) {
        std::string lower = f;
        for (char& c : lower) c = static_cast<char>(c - 'A' + 'a');
        text += "\t" + lower + "\t{\n\t\tBUILD_FIELD\t" + f + "\n\t}\n";
    }
    return text +
           "}\nCOMBINATIONS\t{\n\tall\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t(name&city)\n\t\t}\n\t}\n}\n";
}

// The seed base: built once from qv_fuzz_records() in a folder of the
// process's temporary directory; null when the build fails.
inline DastBase* qv_fuzz_seed_base() {
    static DastBasePtr base = [] {
        const std::string dir = qv_fuzz_temp_dir() + "/seed_base";
        std::filesystem::create_directories(dir);
        const std::string records = dir + "/records.tsv";
        qv_fuzz_write_file(records, qv_fuzz_records());
        QvQuietReporter quiet;
        return qv_fuzz_build_base(dir, records, &quiet);
    }();
    return base.get();
}
