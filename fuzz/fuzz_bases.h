// Small bases the fuzz targets and their seeds share: four fields (an
// advanced and a basic edit field, a premise and a category field) and an
// INDEX detector over the two edit fields, built from TAB-separated records.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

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
