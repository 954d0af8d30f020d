// Session test support: a base built from TAB-separated records with the
// edit method on every indexed field, and a session configured over it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ace/core/reporter.h"
#include "ace/core/test_support.h"
#include "dare/result/dare_logic.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_test_support.h"
#include "dast/method/dast_field_flags.h"
#include "dime/edit/edit_method.h"
#include "tera/text/map_config.h"
#include "tera/text/map_test_support.h"

namespace dare_session_test {

using Base = DastBasePtr;

struct FieldSpec {
    const char* name;
    const char* type;    // storage-type string
    int indexEmpty = 0;  // INDEX_EMPTY: the field takes blank queries
};

// The fields of the generated person records: first name, last name,
// street and postcode, each indexed in full.
inline const std::vector<FieldSpec> kPersonFields = {{"FIRST", "advanced|changing|full|original"},
                                                     {"LAST", "advanced|changing|full|original"},
                                                     {"STREET", "advanced|changing|full|original"},
                                                     {"POSTCODE", "advanced|changing|full|original"}};

// The rank of record (1-based id) among the first five suggestions of r;
// -1 when it is not there or r is null.
inline int rank_in_first_five(const DastResult* r, uint32_t record) {
    for (int k = 0; r && k < std::min(5, r->get_num_suggs()); ++k)
        if (r->get_sugg(k)->get_record_id() == record) return k;
    return -1;
}

// A capitalised made-up word of `syllables` syllables, for generated names.
inline std::string syllable_word(std::mt19937_64& rng, int syllables) {
    static const char* const kSyllables[] = {"ka",  "lo",  "mi",  "ren", "sa",  "tor", "vel", "an",
                                             "bri", "dun", "es",  "fa",  "gor", "hal", "is",  "jo",
                                             "mar", "ne",  "os",  "pil", "qua", "ru",  "sel", "ti",
                                             "ul",  "vor", "wen", "yd",  "zan", "cho"};
    std::string w;
    for (int i = 0; i < syllables; ++i) w += kSyllables[rng() % 30];
    w[0] = char(w[0] - 'a' + 'A');
    return w;
}

// Builds a base in dir from rows (one value per field each); every FULL
// field gets the edit method. Null (with a test failure) when a step fails.
inline Base build_base(const std::string& dir, const std::vector<FieldSpec>& fields,
                       const std::vector<std::vector<std::string>>& rows, AceReporter* rep) {
    const std::string data = dir + "/records.tsv";
    {
        std::ofstream out(data);
        for (const auto& r : rows) {
            for (size_t i = 0; i < r.size(); ++i) out << (i ? "\t" : "") << r[i];
            out << '\n';
        }
    }
    std::vector<const char*> names;
    for (const FieldSpec& f : fields) names.push_back(f.name);
    Base b(new DastBase(names.data(), int(names.size()), nullptr, data.c_str(), dir.c_str(), "utf-8", 0, 0,
                        "1.0", 0, 0));
    for (const FieldSpec& f : fields) {
        if (b->assign(f.name, f.type, 10, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                      nullptr, -1, rep, f.indexEmpty) < 0) {
            ADD_FAILURE() << "assign " << f.name;
            return nullptr;
        }
        if (std::string(f.type).find("full") != std::string::npos) {
            auto* edit = new DimeEditMethod;
            EXPECT_EQ(edit->configure_build_options("", qv_ascii_glob_map()), 0);
            EXPECT_GE(b->configure_field(f.name, edit), 0);
        }
    }
    if (b->make(data.c_str(), "NONE", nullptr, nullptr, nullptr, rep) < 0) {
        ADD_FAILURE() << "make";
        return nullptr;
    }
    if (b->make_all_access(rep) < 0) {
        ADD_FAILURE() << "make_all_access";
        return nullptr;
    }
    return b;
}

// Saves base (the base file and one access file per indexed field) into
// dir and loads it back as a new base (mapped files). Null (with a test
// failure) when a step fails.
inline Base save_and_load(DastBase* base, const std::string& dir, AceReporter* rep) {
    const std::string file = dir + "/base.bin";
    if (base->dump(file.c_str(), rep) < 0) {
        ADD_FAILURE() << "dump";
        return nullptr;
    }
    Base loaded(new DastBase);
    if (loaded->load(file.c_str(), 1, rep) < 0) {
        ADD_FAILURE() << "load";
        return nullptr;
    }
    for (int f = 0; f < base->get_num_fields(); ++f) {
        if (!(base->get_field_type(f) & DastFieldFlags::PRIMARY_ACCESS)) continue;
        const std::string access = dir + "/" + base->get_field_name(f) + ".acc";
        if (base->dump_access(f, access.c_str(), rep) < 0 ||
            loaded->load_field_access(base->get_field_name(f), access.c_str(), 1, rep) < 0) {
            ADD_FAILURE() << "access file of " << base->get_field_name(f);
            return nullptr;
        }
    }
    return loaded;
}

// Builds the base of rows with config as its stored session configuration
// and saves it as dir/<stem>.qvd, with the access file
// dir/<stem>.<FIELD>.tera.acc of each of the first numAccess fields. False
// (with a test failure) when a step fails.
inline bool save_base(const std::string& dir, const std::vector<FieldSpec>& fields,
                      const std::vector<std::vector<std::string>>& rows, const std::string& config,
                      const std::string& stem, int numAccess, AceReporter* rep) {
    Base b = build_base(dir, fields, rows, rep);
    if (!b) return false;
    bool ok = b->set_session(config.c_str()) == 0 && b->dump((dir + "/" + stem + ".qvd").c_str()) == 0;
    for (int f = 0; ok && f < numAccess; ++f)
        ok = b->dump_access(f, (dir + "/" + stem + "." + fields[size_t(f)].name + ".tera.acc").c_str(),
                            rep) == 0;
    EXPECT_TRUE(ok) << "saving " << stem;
    return ok;
}

// A configuration of one session field per base field (same name in lower
// case) and one fixed combination "all" over logic.
inline std::string session_config(const std::vector<FieldSpec>& fields, const std::string& logic,
                                  const std::string& extraCombinations = "") {
    std::string s = "FIELDS\t{\n";
    for (const FieldSpec& f : fields) {
        std::string lower = f.name;
        for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
        s += "\t" + lower + "\t{\n\t\tBUILD_FIELD\t" + f.name + "\n\t}\n";
    }
    s += "}\nCOMBINATIONS\t{\n\tall\t{\n\t\tFIXED_CONFIG\t{\n\t\t\tLOGIC\t" + logic + "\n\t\t}\n\t}\n" +
         extraCombinations + "}\n";
    return s;
}

// A test directory with a base and a session over it (none until a test
// makes them); the session goes before the base.
class SessionFixture : public AceTempDirTest {
  protected:
    // A session over base configured with the fields and logic.
    void start_session(const std::vector<FieldSpec>& fields, const std::string& logic,
                       const std::string& extraCombinations = "") {
        session = std::make_unique<DastSession>(base.get(), false);
        ASSERT_EQ(session->config_session(session_config(fields, logic, extraCombinations).c_str(), &rep), 0);
    }
    void TearDown() override {
        session.reset();
        base.reset();
        AceTempDirTest::TearDown();
    }
    AceCollectReporter rep;
    Base base;
    std::unique_ptr<DastSession> session;
};

// The tolerant combination of the person-record sessions: the plus form over
// all fields, a pure average of their values at plus weight 0, records from
// quality 150 within 50 of the best.
inline const char* const kPersonTolerantCombination =
    "\ttolerant\t{\n\t\tMIN_CONF\t150\n\t\tMAX_DIST\t50\n\t\tFIXED_CONFIG\t{\n"
    "\t\t\tLOGIC\t((first:last:street:postcode))\n\t\t}\n\t}\n";

// A session over generated person records (rows, one value per person
// field) with two combinations: "all", the and form of every field, and
// "tolerant" (above), at plus weight 0 (the process-wide setting is put back
// at the end), ten suggestions.
class PersonSessionFixture : public SessionFixture {
  protected:
    void SetUp() override {
        SessionFixture::SetUp();
        savedPlusWeight_ = DareLogic::get_plus_weight();
    }
    void start_person_session() {
        base = build_base(dir_, kPersonFields, rows, &rep);
        ASSERT_TRUE(base);
        DareLogic::set_plus_weight(0);  // read when a logic is parsed
        start_session(kPersonFields, "(first&last&street&postcode)", kPersonTolerantCombination);
        session->set_num_suggs(10);
    }
    // One search of texts (an empty text in mode empty, the others approx)
    // with combination; the caller owns the result.
    DastResult* search_with(const std::vector<std::string>& texts, const char* combination) {
        std::vector<const char*> t, m;
        for (const std::string& x : texts) {
            t.push_back(x.c_str());
            m.push_back(x.empty() ? "empty" : "approx");
        }
        DareMultiQuery q(int(texts.size()), t.data(), m.data());
        EXPECT_GE(session->switch_active_combination(combination), 0);
        return session->search(&q, false);
    }
    void TearDown() override {
        SessionFixture::TearDown();
        DareLogic::set_plus_weight(savedPlusWeight_);
    }
    std::vector<std::vector<std::string>> rows;
    int savedPlusWeight_ = 80;
};

}  // namespace dare_session_test
