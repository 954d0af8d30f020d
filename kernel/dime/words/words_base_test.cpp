// A base with a words, an automaton and a postcode field: built, every access
// structure made and saved, then loaded by a new process, which finds for
// sampled lookups the record ids the base found before the save.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_test_support.h"
#include "dast/method/dast_options.h"
#include "dime/words/auto_method.h"
#include "dime/words/postcode_method.h"
#include "dime/words/words_method.h"
#include "dime/words/words_test_support.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map_test_support.h"

namespace {

const char* const kFields[] = {"NAME", "WORD", "ZIP"};

class WordsBaseTest : public AceTempDirTest {
  protected:
    // The records: a name of two or three words of a vocabulary of 300, one
    // word, a code of five digits (a third of them with leading zeros).
    static std::vector<std::vector<std::string>> rows() {
        // The seed is fixed because rows() runs again for the record file, for the samples and in
        // the child; the searches fit the records only if each run gives the same rows. The engine
        // is used without a library distribution, whose results may differ between standard
        // libraries.
        std::mt19937 rng(54);
        std::vector<std::string> vocabulary;
        for (int i = 0; i < 300; ++i) {
            std::string w;
            // The limit is drawn anew before each letter, so a word has at least 5 and at most 8
            // letters. In the name loop below, the number of words is drawn once.
            for (int k = 0; k < 5 + static_cast<int>(rng() % 4); ++k) w += char('a' + rng() % 26);
            vocabulary.push_back(w);
        }
        std::vector<std::vector<std::string>> out;
        for (int r = 0; r < 400; ++r) {
            std::string name;
            for (int k = 0, n = 2 + static_cast<int>(rng() % 2); k < n; ++k)
                name += (k ? " " : "") + vocabulary[rng() % vocabulary.size()];
            char zip[16];
            // Padding to five digits makes the zeros: 123 becomes 00123. The narrow range below
            // 2000 gives at least one zero in front, the wide one below 100000 does so in about
            // one of ten codes.
            std::snprintf(zip, sizeof zip, "%05u",
                          static_cast<unsigned>(rng() % 3 == 0 ? rng() % 2000 : rng() % 100000));
            out.push_back({name, vocabulary[rng() % vocabulary.size()], zip});
        }
        return out;
    }
    static std::string records() {
        std::string text;
        for (const auto& row : rows()) text += row[0] + "\t" + row[1] + "\t" + row[2] + "\n";
        return text;
    }
    // Per field: values of some records as they are, misspelt, reordered, cut.
    static std::vector<std::pair<int, std::string>> samples() {
        std::vector<std::pair<int, std::string>> out;
        const auto all = rows();
        // Takes records 3, 40, 77 and so on up to 373: 11 records with seven samples each, 77
        // samples together.
        for (size_t r = 3; r < all.size(); r += 37) {
            std::string name = all[r][0], word = all[r][1], zip = all[r][2];
            out.emplace_back(0, name);
            // A name has at least two words, so a blank is found; the first word then moves to the
            // end.
            const size_t blank = name.find(' ');
            out.emplace_back(0, name.substr(blank + 1) + " " + name.substr(0, blank));
            std::string typo = word;
            // The middle letter becomes q, or x where it is a q already, so the text surely
            // differs from the record.
            typo[typo.size() / 2] = typo[typo.size() / 2] == 'q' ? 'x' : 'q';
            out.emplace_back(1, word);
            out.emplace_back(1, typo);
            out.emplace_back(2, zip);
            // For the code 01234 this searches 1234, and the sample after it searches 012*.
            out.emplace_back(2, zip.substr(1));
            out.emplace_back(2, zip.substr(0, 3) + "*");
        }
        return out;
    }
    // Record ids of every sample lookup, approximate and exact.
    static std::vector<std::map<unsigned, int>> lookups(DastBase* b) {
        // The results stay in the order of the samples, approximate before exact, since the two
        // processes compare them by position.
        std::vector<std::map<unsigned, int>> out;
        for (const auto& [field, q] : samples())
            for (int mode : {int(DastOptions::APPROX), int(DastOptions::EXACT)}) {
                std::unique_ptr<TeraScanGraph> g(
                    b->get_field(field)->full_scan_resolve(mode, q.c_str(), nullptr, false, 0, nullptr));
                out.push_back(qv_graph_infos(g.get()));
            }
        return out;
    }
    std::string access(int f) const { return path((std::string(kFields[f]) + ".acc").c_str()); }
};

TEST_F(WordsBaseTest, BuiltSavedAndLoadedByANewProcess) {
    const std::string recordFile = path("records.tsv");
    write_file(recordFile, records());
    DastBasePtr b(new DastBase(const_cast<const char**>(kFields), 3, nullptr, recordFile.c_str(),
                               dir_.c_str(), "utf-8", 0, 0, "1.0", 0, 0));
    AceCollectReporter rep;
    for (int f = 0; f < 3; ++f)
        ASSERT_EQ(b->assign(kFields[f], "basic|changing|full|original", 10, nullptr, nullptr, nullptr,
                            nullptr, nullptr, nullptr, nullptr, nullptr, -1, &rep, 0),
                  f);
    // The methods are configured before the base gets them; the words method sets up its structure
    // in configure_build_options, so that call must come before make.
    auto* words = new DimeWordsMethod;
    ASSERT_EQ(words->configure_build_options("-single_hits", qv_ascii_glob_map()), 0);
    ASSERT_EQ(words->configure_recall_options("-min_value 120"), 0);
    auto* automaton = new DimeAutoMethod;
    ASSERT_EQ(automaton->configure_build_options("-fast", qv_ascii_glob_map()), 0);
    ASSERT_EQ(automaton->configure_recall_options("-min_value 150 -max_edit 1"), 0);
    auto* postcode = new DimePostCodeMethod;
    ASSERT_EQ(postcode->configure_build_options("", qv_ascii_glob_map()), 0);
    ASSERT_EQ(b->configure_field("NAME", words), 0);
    ASSERT_EQ(b->configure_field("WORD", automaton), 1);
    ASSERT_EQ(b->configure_field("ZIP", postcode), 2);
    ASSERT_EQ(b->make(recordFile.c_str(), "NONE", nullptr, nullptr, nullptr, &rep), 0) << rep.text();
    ASSERT_EQ(b->make_all_access(&rep), 0) << rep.text();
    const std::vector<std::map<unsigned, int>> before = lookups(b.get());
    int nonEmpty = 0;
    for (const auto& m : before) nonEmpty += !m.empty();
    // With 154 lookups at least 93 must find something; comparing empty results with empty ones
    // would prove little.
    EXPECT_GT(nonEmpty * 10, static_cast<int>(before.size()) * 6);
    const std::string baseFile = path("base.bin");
    ASSERT_EQ(b->dump(baseFile.c_str()), 0);
    for (int f = 0; f < 3; ++f) ASSERT_EQ(b->dump_access(f, access(f).c_str(), &rep), 0) << f;
    // The base is gone before the child starts, so the child's answers come from the saved files.
    b.reset();

    std::vector<std::string> files;
    for (int f = 0; f < 3; ++f) files.push_back(access(f));
    const int rc = in_child([&]() -> int {
        DastBasePtr loaded(new DastBase);
        if (loaded->load(baseFile.c_str(), 1) != 0) return 1;
        // The child returns 1 for the base file, 2 to 4 for the access file of field 0 to 2, and 9
        // for differing results.
        for (int f = 0; f < 3; ++f)
            if (loaded->load_field_access(kFields[f], files[f].c_str(), 1, nullptr) != 0) return 2 + f;
        return lookups(loaded.get()) == before ? 0 : 9;
    });
    EXPECT_EQ(rc, 0);
}

}  // namespace
