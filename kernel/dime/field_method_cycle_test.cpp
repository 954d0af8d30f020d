// Every field method that builds without a character map goes through the
// same life: made by its type name, built from a few values, saved and read
// back through its type code, recalled, extended by an instant item that a
// later recall finds. Each method's own tests go deeper; this table checks
// that none of them misses a step of the shared cycle.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/test_support.h"
#include "ace/instant/file_map_mem.h"
#include "ace/io/file.h"
#include "dast/method/dast_field_flags.h"
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_method.h"
#include "dast/method/dast_options.h"
#include "dime/number/numeric_test_support.h"
#include "tera/list/reader.h"

namespace {

struct CycleRow {
    const char* type;                 // registered type name
    std::vector<std::string> values;  // built with infos 1, 2, ...
    const char* query;                // an exact hit of the second value
    const char* instantValue;         // added as an instant item
};

const CycleRow kRows[] = {
    {"DIRECT", {"10", "20", "30"}, "20", "77"},
    {"DOUBLE", {"1.5", "2.25", "3.75"}, "2.25", "8.5"},
    {"NUMBER", {"1234", "5678", "9012"}, "5678", "4444"},
    {"UUID",
     {"123e4567-e89b-12d3-a456-426614174000", "223e4567-e89b-12d3-a456-426614174000",
      "323e4567-e89b-12d3-a456-426614174000"},
     "223e4567-e89b-12d3-a456-426614174000",
     "923e4567-e89b-12d3-a456-426614174000"},
    {"EDIT", {"anna", "bertram", "clara"}, "bertram", "dorothea"},
    {"AUTO", {"anna", "bertram", "clara"}, "bertram", "dorothea"},
    {"POSTCODE", {"10115", "20095", "80331"}, "20095", "50667"},
    {"DATE", {"2001-02-03", "2010-11-12", "1999-12-31"}, "2010-11-12", "2020-06-07"},
    {"QUADTREE", {"100;200", "300;400", "500;600"}, "300;400", "700;800"},
    {"FLAGS", {"colour=red", "colour=blue", "colour=green"}, "colour=blue", "colour=green"},
};

void PrintTo(const CycleRow& row, std::ostream* os) {
    *os << row.type;
}

class FieldMethodCycle : public AceTempDirTest, public ::testing::WithParamInterface<CycleRow> {};

TEST_P(FieldMethodCycle, BuildsSavesReadsRecallsExtends) {
    const CycleRow& row = GetParam();
    const int type = DastFieldFlags::PRIMARY_ACCESS | DastFieldFlags::IN_INDEX_STORAGE;
    std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::produce_by_name(row.type));
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->configure_build_options("", nullptr), 0);
    ASSERT_EQ(m->configure_recall_options(""), 0);
    TeraListReader reader(row.values);
    ASSERT_GE(m->make(&reader, type, AceReporter::null(), nullptr), 0);
    EXPECT_EQ(numeric_lookup(*m, row.query, DastOptions::EXACT)[2], 255);

    const std::string stored = path("method.bin");
    ASSERT_EQ(numeric_store(*m, stored), 0);
    AceFile in;
    std::unique_ptr<DastBaseMethod> back = numeric_load(stored, true, &in);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->magic(), m->magic());
    EXPECT_EQ(numeric_lookup(*back, row.query, DastOptions::EXACT),
              numeric_lookup(*m, row.query, DastOptions::EXACT));

    ASSERT_TRUE(back->has_instant_ext());
    static constexpr unsigned kFirst = 1000;
    AceFileMapMem mem(path("instant").c_str(), 1u << 16);
    ASSERT_EQ(dime_test_open_instant(*back, &mem, kFirst, type), "");
    EXPECT_EQ(back->add_instant_item(kFirst, row.instantValue, nullptr), static_cast<int>(kFirst));
    EXPECT_EQ(numeric_lookup(*back, row.instantValue, DastOptions::EXACT)[kFirst], 255);
    EXPECT_EQ(numeric_lookup(*back, row.query, DastOptions::EXACT)[2], 255);
}

INSTANTIATE_TEST_SUITE_P(EveryMethod, FieldMethodCycle, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<CycleRow>& info) {
                             return std::string(info.param.type);
                         });

}  // namespace
