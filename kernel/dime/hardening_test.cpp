// Damaged stored blocks of the field methods that a reader once accepted or
// a load once leaked from: detector patterns whose stored index lies outside
// the pattern table, premise penalties whose sums leave an int, and the edit
// method's block read from a stream. Each case is refused at load, or read
// whole without a leak.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "ace/io/test_damage.h"
#include "dast/method/dast_options.h"
#include "dime/edit/edit_method.h"
#include "dime/regex/premise_method.h"
#include "dime/regex/regex_detector.h"
#include "tera/edit/edit_test_support.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map_test_support.h"

namespace {

// Marks the penalties of the stored patterns, so that the index behind each
// can be found in the bytes.
constexpr int kPenaltyMark = 0x5EED0000;

// The byte offset of the int behind the first int equal to value at or after
// from (4-byte steps); npos when there is none.
size_t int_after(const std::vector<unsigned char>& bytes, int32_t value, size_t from = 0) {
    for (size_t at = from; at + 8 <= bytes.size(); at += 4)
        if (std::memcmp(bytes.data() + at, &value, 4) == 0) return at + 4;
    return std::string::npos;
}

void set_int(std::vector<unsigned char>& bytes, size_t at, int32_t value) {
    std::memcpy(bytes.data() + at, &value, 4);
}

// Every hit names its pattern by the stored index; the detector looks the
// pattern up by it, and so does the premise method's lookup through its
// detector.
TEST(HardeningRegexDetectorTest, PatternIndexesOutsideTheTableAreRefused) {
    const char* expressions[] = {"[0-9]+", "[a-z]+"};
    const int penalties[] = {kPenaltyMark, kPenaltyMark + 1};
    DimeRegexDetector detector(2, expressions, penalties, nullptr);
    ASSERT_EQ(detector.make(nullptr, 0, nullptr, nullptr), 0);
    const std::vector<unsigned char> stored = ace_stored_bytes([&](AceFile* f) { detector.save(f); });

    DimePremiseMethod premise;
    ASSERT_EQ(premise.configure_build_options("", nullptr), 0);
    ASSERT_EQ(premise.patternDetector.set_patterns(2, DimePremiseMethod::PATTERNS, penalties, nullptr), 0);
    const std::vector<unsigned char> premiseStored = ace_stored_bytes([&](AceFile* f) { premise.save(f); });

    for (int32_t index : {2, 1000, -1, INT_MIN, INT_MAX}) {
        for (int pattern = 0; pattern < 2; pattern++) {
            std::vector<unsigned char> bytes = stored;
            std::vector<unsigned char> premiseBytes = premiseStored;
            const size_t at = int_after(bytes, kPenaltyMark + pattern);
            const size_t premiseAt = int_after(premiseBytes, kPenaltyMark + pattern);
            ASSERT_NE(at, std::string::npos);
            ASSERT_NE(premiseAt, std::string::npos);
            set_int(bytes, at, index);
            set_int(premiseBytes, premiseAt, index);

            AceDefaultCollectReporter quiet;
            DimeRegexDetector back;
            EXPECT_EQ(ace_read_bytes(&back, bytes), -1) << index;
            EXPECT_EQ(back.get_count(), 0);
            DimePremiseMethod premiseBack;
            EXPECT_EQ(ace_read_bytes(&premiseBack, premiseBytes), -1) << index;
            EXPECT_TRUE(quiet.has("0 <= regexpStructs[i]->index < count")) << quiet.text();
        }
    }
}

// Stored penalties of any value rate the hits without leaving an int: a
// penalty below -255 gives the highest quality, one above 255 none.
TEST(HardeningRegexDetectorTest, ExtremePenaltiesRateWithinTheQualities) {
    const char* expressions[] = {"[0-9]+", "[a-z]+"};
    const int penalties[] = {INT_MIN, INT_MAX};
    DimeRegexDetector detector(2, expressions, penalties, nullptr);
    std::vector<unsigned char> bytes = ace_stored_bytes([&](AceFile* f) { detector.save(f); });
    DimeRegexDetector back;
    ASSERT_EQ(ace_read_bytes(&back, bytes), 0);
    std::unique_ptr<TeraScanGraph> graph(back.lookup("abc 123", 0, nullptr));
    ASSERT_NE(graph, nullptr);
    std::vector<int> qualities;
    for (int i = 0; i < graph->num_nodes; i++)
        for (TeraScanGraph::Edge* e = graph->nodes[i].edges; e; e = e->next)
            if (e->result)
                for (TeraCandGroup* g = e->result->groups; g; g = g->next) qualities.push_back(g->quality);
    EXPECT_EQ(qualities, std::vector<int>{255});  // the digits; the letters rate below 0
}

// "PREOP": the four penalties lie in 0 .. 255, stored or configured.
TEST(HardeningPremiseTest, PenaltiesOutsideTheQualitiesAreRefused) {
    const int hostile[] = {INT_MIN, INT_MAX, -1, 256, INT_MAX / 2 + 1};
    for (int field = 0; field < 4; field++) {
        for (int value : hostile) {
            DimePremiseRecallOptions options;
            int* slots[] = {&options.missing_extension, &options.incorrect_extension, &options.boundary_fault,
                            &options.parity_fault};
            *slots[field] = value;
            DimePremiseMethod m;
            ASSERT_EQ(m.configure_build_options("", nullptr), 0);
            m.recallOpts = options;
            std::vector<unsigned char> bytes = ace_stored_bytes([&](AceFile* f) { m.save(f); });
            AceDefaultCollectReporter quiet;
            DimePremiseMethod back;
            EXPECT_EQ(ace_read_bytes(&back, bytes), -1) << field << " " << value;
            EXPECT_TRUE(quiet.has("0 <= penalty <= 255")) << quiet.text();

            static const char* const names[] = {"missing_extension", "incorrect_extension", "boundary_fault",
                                                "parity_fault"};
            const std::string text = std::string("-") + names[field] + " " + std::to_string(value);
            DimePremiseMethod configured;
            EXPECT_EQ(configured.configure_recall_options(text.c_str()), -1) << text;
            EXPECT_TRUE(
                quiet.has(std::string("Premise penalty '") + names[field] + "' must lie between 0 and 255"))
                << quiet.text();
            EXPECT_EQ(configured.recallOpts.missing_extension, 20);  // unchanged
        }
    }
    // The largest penalties read back and rate without leaving the qualities:
    // a range query against an overlapping range of another parity costs
    // parity_fault + boundary_fault.
    DimePremiseMethod m;
    ASSERT_EQ(m.configure_build_options("", nullptr), 0);
    ASSERT_EQ(m.configure_recall_options(
                  "-missing_extension 255 -incorrect_extension 255 -boundary_fault 255 -parity_fault 255"),
              0);
    std::vector<unsigned char> bytes = ace_stored_bytes([&](AceFile* f) { m.save(f); });
    DimePremiseMethod back;
    ASSERT_EQ(ace_read_bytes(&back, bytes), 0);
    std::unique_ptr<TeraQuery, void (*)(TeraQuery*)> q(back.eval(DastOptions::APPROX, "10-20", nullptr),
                                                       [](TeraQuery* p) { p->release(); });
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->eval("15%19"), 0);
    EXPECT_EQ(q->eval("10!20"), 255);
}

// The edit method's block read from a stream: every damaged copy is refused
// or read, and nothing it read is left behind (the sanitizer's leak check at
// exit sees every array a stream read owns). A method saved before its
// dictionary was made stores an empty length table.
TEST(HardeningEditMethodTest, StreamReadsOfDamagedBlocksLeaveNothingBehind) {
    DimeEditMethod unbuilt;
    ASSERT_EQ(unbuilt.configure_build_options("", qv_ascii_glob_map()), 0);
    DimeEditMethod built;
    ASSERT_EQ(built.configure_build_options("", qv_ascii_glob_map()), 0);
    WordListReader words(std::vector<std::string>{"house", "hose"});
    ASSERT_EQ(built.make(&words, 0, AceReporter::null(), "words.tera"), 0);
    for (DimeEditMethod* m : {&unbuilt, &built}) {
        ace_expect_damage_refused(m == &built ? "built edit method" : "unbuilt edit method",
                                  ace_stored_bytes([&](AceFile* f) { m->save(f); }),
                                  [](AceFile* file) {
                                      DimeEditMethod back;
                                      const int rc = back.read(file);
                                      if (rc < 0) return rc;
                                      std::unique_ptr<TeraScanGraph> g(
                                          back.lookup("hous", DastOptions::APPROX, AceReporter::null()));
                                      return rc;
                                  },
                                  {7, 40, 40, m == &built ? 6 : 1, false});
    }
}

}  // namespace
