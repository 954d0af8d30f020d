// The number method: filling, the call modes' queries, wildcards, recall
// against python3-levenshtein, the stored block and instant update across
// processes.
#include "dime/number/number_method.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "ace/core/magic.h"
#include "ace/core/tracer.h"
#include "ace/instant/file_map_mem.h"
#include "dime/number/numeric_test_support.h"
#include "dime/value/method_test_support.h"
#include "tera/compare/eval.h"
#include "tera/list/reader.h"

namespace {

// Builds small number methods from lists of strings and checks what show, lookup and eval return,
// then repeats such checks on a method read from a file and on one with an instant extension in a
// second process. Base ids are positions in the list counted from 1, and the lookup maps pair a
// base id with its quality, 255 for an exact hit. Build options are set before make, since the
// values are filled while the dictionary is built.
std::unique_ptr<DimeNumberMethod> number_built(const std::vector<std::string>& values,
                                               const char* recall = "", const char* build = "") {
    auto m = std::make_unique<DimeNumberMethod>();
    EXPECT_EQ(m->configure_build_options(build, nullptr), 0);
    EXPECT_EQ(m->configure_recall_options(recall), 0);
    TeraListReader reader(values);
    EXPECT_GE(m->make(&reader, 8, AceReporter::null(), nullptr), 0);
    return m;
}

// The query attached to the result of a lookup.
const LeadingQuery* attached(const TeraScanGraph* g) {
    // Each link is tested before it is followed, so a graph without candidates gives null. The
    // returned query belongs to the graph and must not be used after it.
    if (!g || g->num_nodes < 1 || !g->nodes[0].edges || !g->nodes[0].edges->result) return nullptr;
    return dynamic_cast<const LeadingQuery*>(g->nodes[0].edges->result->query);
}

TEST(NumberMethod, FillingShowAndBuildOptions) {
    // The first and the last value both fill to 0000000123 and share an entry, which is why the
    // exact lookup below returns base ids 1 and 4. The second has 11 characters, one more than the
    // fill length, and stays as it is.
    std::unique_ptr<DimeNumberMethod> m = number_built({"123", "12345678901", "42", "00000123"});
    AceAttach lat;
    EXPECT_STREQ(m->show(1, &lat), "0000000123");
    EXPECT_STREQ(m->show(2, &lat), "12345678901");
    EXPECT_STREQ(m->show(3, &lat), "0000000042");
    EXPECT_EQ(numeric_lookup(*m, "123", DastOptions::EXACT), (std::map<unsigned, int>{{1, 255}, {4, 255}}));
    EXPECT_EQ(numeric_lookup(*m, "0000000042", DastOptions::EXACT), (std::map<unsigned, int>{{3, 255}}));
    EXPECT_STREQ(m->normalize("7", &lat), "0000000007");

    DimeNumberMethod custom;
    EXPECT_EQ(custom.configure_build_options("-num_digits 4 -leading x", nullptr), 0);
    EXPECT_STREQ(custom.normalize("7", &lat), "xxx7");
    // One above the upper bound, and below it one under the lower bound. Both calls must leave the
    // 4 set before, which the check of get_num_digits shows.
    EXPECT_EQ(custom.configure_build_options("-num_digits 1025", nullptr), -1);
    EXPECT_EQ(custom.configure_build_options("-num_digits -1", nullptr), -1);
    EXPECT_EQ(custom.get_num_digits(), 4);
    // The bound itself is allowed: 1023 fill characters and the 7 make 1024.
    EXPECT_EQ(custom.configure_build_options("-num_digits 1024", nullptr), 0);
    EXPECT_EQ(std::strlen(custom.normalize("7", &lat)), 1024u);
}

TEST(NumberMethod, CallModesAndWildcards) {
    std::unique_ptr<DimeNumberMethod> m = number_built({"123", "4567", "98765"});
    // complete recalls the unfilled query, but the attached query is filled.
    NumericGraph complete(m->lookup("45", DastOptions::COMPLETE, nullptr));
    std::set<unsigned> found;
    for (const NumericCand& c : numeric_cands(complete.get()))
        for (unsigned i : c.infos) found.insert(i);
    // 45 is the start of 4567, base id 2. Further candidates would not fail the test.
    EXPECT_TRUE(found.count(2));
    const LeadingQuery* q = attached(complete.get());
    ASSERT_NE(q, nullptr);
    EXPECT_STREQ(q->get_text(), "0000000045");
    EXPECT_EQ(q->get_mode(), TeraEval::SEQ);
    // A filled candidate is rated as the stored one.
    TeraQuery* exact = m->eval(DastOptions::EXACT, "4567", nullptr);
    // The candidate is filled to 0000004567 before the comparison, so the short and the long form
    // must both rate 255.
    EXPECT_EQ(exact->eval("4567"), 255);
    EXPECT_EQ(exact->eval("0000004567"), 255);
    exact->release();
    // "*" makes a wildcard query only with allow_wildcards.
    auto* plain = dynamic_cast<LeadingQuery*>(m->eval(DastOptions::APPROX, "45*", nullptr));
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->get_mode(), TeraEval::SEQ);
    // A query from eval is the caller's to release; nothing else in this test holds it.
    plain->release();
    ASSERT_EQ(m->configure_recall_options("-allow_wildcards"), 0);
    auto* wild = dynamic_cast<LeadingQuery*>(m->eval(DastOptions::APPROX, "45*", nullptr));
    ASSERT_NE(wild, nullptr);
    EXPECT_EQ(wild->get_mode(), TeraEval::WILDCARD);
    EXPECT_EQ(wild->get_model(), TeraEval::QUERY);
    wild->release();
    // no_normalization: the query stays unfilled.
    ASSERT_EQ(m->configure_recall_options("-no_normalization"), 0);
    auto* raw = dynamic_cast<LeadingQuery*>(m->eval(DastOptions::APPROX, "45", nullptr));
    // Two characters prove that eval skipped the filling; otherwise the text would have ten.
    EXPECT_STREQ(raw->get_text(), "45");
    raw->release();
}

TEST(NumberMethod, LevenshteinAgainstPython) {
    // A fixed seed gives the same values in each run, so a miss can be reproduced.
    std::mt19937 rng(120);
    std::vector<std::string> values;
    // The bound runs from 16 to 8388608, which gives values of one to seven digits. Filling thus
    // adds between three and nine zeros.
    for (int i = 0; i < 2000; i++) values.push_back(std::to_string(rng() % (1u << (4 + i % 20))));
    // The wide limits keep the result from dropping a value that the script lists.
    std::unique_ptr<DimeNumberMethod> m =
        number_built(values, "-eval_type LEVENSHTEIN -min_value 1 -max_dist 255 -num_cands 1000000");
    // 1500 % 20 is 0, so values[1500] is below 16 and its query has two or three digits. The
    // appended 1 moves the other digits one place to the left after filling.
    const std::vector<std::string> queries = {values[3], values[77], "12345", values[1500] + "1", "9"};
    // The process id keeps runs at the same time from writing to one file.
    const std::string path = testing::TempDir() + "numbers_" + std::to_string(getpid()) + ".py";
    {
        std::ofstream out(path);
        out << "import Levenshtein\nvalues = [";
        for (const std::string& v : values) out << "'" << v << "',";
        out << "]\nfor q in [";
        for (const std::string& q : queries) out << "'" << q << "',";
        // rjust does in Python what normalize does here, and i + 1 turns the index from 0 into a
        // base id from 1.
        out << "]:\n    fq = q.rjust(10, '0')\n"
               "    print(' '.join([q] + [str(i + 1) for i, v in enumerate(values)"
               " if Levenshtein.distance(fq, v.rjust(10, '0')) <= 1]))\n";
    }
    std::vector<std::string> lines;
    ASSERT_TRUE(numeric_run("/usr/bin/python3 '" + path + "'", &lines)) << "python3-levenshtein is needed";
    std::remove(path.c_str());
    ASSERT_EQ(lines.size(), queries.size());
    for (const std::string& line : lines) {
        std::istringstream in(line);
        std::string q;
        in >> q;
        std::map<unsigned, int> got = numeric_lookup(*m, q.c_str(), DastOptions::APPROX);
        // Checked in one direction: what Python finds within distance 1 must be in the lookup,
        // while the lookup may hold more distant values as well.
        for (unsigned info; in >> info;) EXPECT_TRUE(got.count(info)) << q << " misses " << values[info - 1];
    }
}

class NumberStored : public AceTempDirTest {};

TEST_F(NumberStored, RoundTripsAndRefusesDamage) {
    // Six digits differ from the default of 10, so a read that lost the stored number would fail
    // the checks below.
    std::unique_ptr<DimeNumberMethod> m = number_built(
        {"123", "4567", "AB12", "ff00"}, "-do_transpose -eval_model QUERY", "-num_digits 6 -leading 0");
    const std::string file = path("number.bin");
    ASSERT_EQ(numeric_store(*m, file), 0);
    dime_test_each_read<DimeNumberMethod>(file, [&](DimeNumberMethod* n, [[maybe_unused]] bool mapped) {
        EXPECT_EQ(n->get_num_digits(), 6);
        EXPECT_TRUE(n->get_recall_options().do_transpose);
        EXPECT_EQ(n->get_recall_options().eval_model, TeraEval::QUERY);
        // 4576 is 4567 with its last two digits swapped, which brings the stored do_transpose into
        // play. The original method supplies the expected answer.
        EXPECT_EQ(numeric_lookup(*n, "4576", DastOptions::APPROX),
                  numeric_lookup(*m, "4576", DastOptions::APPROX));
        AceAttach lat;
        EXPECT_STREQ(n->show(4, &lat), "00FF00");
    });
    // A block whose recall options lack "NUROP" is refused.
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The recall options are the last part of the block, so the dictionary and fill settings in
    // front of them are still intact and the refusal comes from the damaged part.
    ASSERT_TRUE(dime_test_damage_magic(&bytes, "NUROP", 0x55));
    const std::string damaged = path("damaged.bin");
    write_file(damaged, bytes);
    AceFile bad;
    EXPECT_EQ(numeric_load(damaged, false, &bad), nullptr);
    EXPECT_GT(numeric_read_truncations(file, [] { return new DimeNumberMethod; }), 10);
}

TEST_F(NumberStored, InstantValuesAcrossProcesses) {
    DimeNumberMethod bare;
    // instant_extend has not been called, so there is no extension to switch on.
    EXPECT_EQ(bare.set_instant_enabled(true), -1);
    EXPECT_TRUE(defaults_.has("Edit method has no instant extension.\n"));
    std::unique_ptr<DimeNumberMethod> m = number_built({"123", "4567"});
    const std::string stored = path("number.bin");
    ASSERT_EQ(numeric_store(*m, stored), 0);
    const std::string arena = path("instant");
    // Well above the base ids 1 and 2 of the built values, so show can tell instant ids from built
    // ones by this limit.
    static constexpr unsigned kFirst = 20;
    AceFileMapMem mem(arena.c_str(), 1u << 16);
    ASSERT_EQ(dime_test_open_instant(*m, &mem, kFirst, 0), "");
    AceTracer::set("INSTANT_UPDATE_VERBOSE", 1);
    // A value already in the dictionary only adds the base id.
    EXPECT_EQ(m->add_instant_item(kFirst, "0123", nullptr), static_cast<int>(kFirst));
    EXPECT_EQ(m->get_extension()->instEdit.num_entries(), 0u);
    EXPECT_EQ(m->add_instant_item(kFirst + 1, "777", nullptr), static_cast<int>(kFirst + 1));
    EXPECT_EQ(m->get_extension()->instEdit.num_entries(), 1u);
    // One entry with two sources: base id 1 comes from the dictionary and 20 from the extension.
    EXPECT_EQ(numeric_lookup(*m, "123", DastOptions::EXACT),
              (std::map<unsigned, int>{{1, 255}, {kFirst, 255}}));
    AceAttach lat;
    EXPECT_STREQ(m->show(kFirst + 1, &lat), "0000000777");
    // Base id 20 has no instant entry of its own, so its text must come from the dictionary entry
    // it was added to.
    EXPECT_STREQ(m->show(kFirst, &lat), "0000000123");
    // Sized by snapshot_size, so that the cells written below fit. create_snapshot moves cursor,
    // while cells keeps the start.
    std::vector<int> cells(m->snapshot_size());
    int* cursor = cells.data();
    m->create_snapshot(&cursor);
    // Switched off before the child starts, so that its steps print no trace lines.
    AceTracer::set("INSTANT_UPDATE_VERBOSE", 0);
    EXPECT_TRUE(defaults_.has("[IU_VERBOSE] Create"));

    // The child gets just the two paths and opens the arena and the stored method itself. Each
    // failing step returns its own number, so the check of rc tells which one it was.
    const int rc = in_child([stored, arena]() -> int {
        AceFileMapMem shared(arena.c_str(), 1u << 16);
        AceFile input;
        std::unique_ptr<DastBaseMethod> reader = numeric_load(stored, true, &input);
        if (!reader) return 1;
        // The extension is made and loaded before it is enabled, since set_instant_enabled fails
        // without one.
        if (reader->instant_extend(&shared, kFirst, 0) != 0 || reader->instant_ext_load() != 0) return 2;
        if (shared.close_item_chain() != 0 || reader->set_instant_enabled(true) != 0) return 3;
        if (!numeric_lookup(*reader, "777", DastOptions::EXACT).count(kFirst + 1)) return 4;
        // 0000000778 differs from the instant value 0000000777 in one digit, so the approximate
        // lookup has to reach base id 21.
        return numeric_lookup(*reader, "778", DastOptions::APPROX).count(kFirst + 1) ? 0 : 5;
    });
    EXPECT_EQ(rc, 0);
}

}  // namespace
