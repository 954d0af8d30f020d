// The full-text build: skip words, the partition into subindexes (every
// posting decodes back to its document and position), the stored form read
// as a stream and mapped, thread-count independence, and damaged forms.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ace/core/tracer.h"
#include "ace/io/file.h"
#include "ace/io/test_damage.h"
#include "ace/io/test_stored_form.h"
#include "dime/fulltext/fulltext.h"
#include "dime/fulltext/fulltext_test_support.h"
#include "tera/result/scan_graph.h"

// Reaches the build's partition with made-up lengths.
class DimeFulltextTestAccess {
  public:
    // Puts the lengths straight into the structure and runs the partition without a word limit, so
    // large collections can be tried without any texts. Index 0 stands for entry 0, which the
    // partition leaves out.
    static int partition(DimeFulltext* ft, const std::vector<int32_t>& lengths) {
        ft->own_length = lengths;
        ft->length_map = ft->own_length.data();
        std::vector<int32_t> rank_of_entry;
        return ft->determine_partition(static_cast<uint32_t>(lengths.size()), 0, &rank_of_entry);
    }
};

namespace {

// Gives the saved form as a string, so that two structures can be compared byte by byte.
std::string bytes_of(DimeFulltextMethod* m) {
    StoredForm form([&](AceFile* f) { m->save(f); });
    return std::string(form.bytes_.begin(), form.bytes_.end());
}

// Documents whose words appear in a known number of documents.
TEST(FulltextBuild, SkipWordThreshold) {
    FtDocDir dir;
    // 20 documents; "common" in 6 (= 30 % of 20), "often" in 7, "rare" in 1.
    std::vector<std::string> ids;
    for (int i = 0; i < 20; i++) {
        std::string text = "doc" + std::to_string(i);
        if (i < 6) text += " common";
        if (i < 7) text += " often";
        if (i == 3) text += " rare";
        // The directory and the slash are cut off, because the IDs are looked up relative to
        // -file_loc.
        ids.push_back(dir.write("d" + std::to_string(i), text).substr(dir.path.size() + 1));
    }
    // The blank line must be passed over and not become a skip word. "unseen" occurs in no
    // document and tests the count of 0.
    dir.write("skip.lst", "doc5\n\nunseen\n");
    const std::string exp = dir.path + "/export.lst";
    auto m = ft_build(ids, "-file_loc " + dir.path + " -skip 30 -skip_words " + dir.path +
                               "/skip.lst -skip_words_export " + exp);
    ASSERT_TRUE(m);
    const DimeFulltext& ft = m->get_structure();
    EXPECT_EQ(ft.last_skip_total(), 8);  // "often" 7, "doc5" 1, "unseen" 0
    // "common" is kept, "often" is a skip word: found as a word without documents.
    EXPECT_EQ(ft_records(m.get(), "=common").size(), 6u);
    EXPECT_TRUE(ft_records(m.get(), "=often").empty());
    EXPECT_TRUE(ft_records(m.get(), "=doc5").empty());
    // The skip word is still in the word index, so the scan gives a group for it, with a count of
    // 0.
    std::unique_ptr<TeraResult> single(m->scan(DastOptions::DETECT0, "often", nullptr));
    ASSERT_TRUE(single);
    ASSERT_TRUE(single->best_group());
    EXPECT_EQ(single->best_group()->head->count, 0);
    // The export holds only the detected skip word.
    std::ifstream in(exp);
    std::stringstream all;
    all << in.rdbuf();
    // "doc5" and "unseen" come from the skip file, which is merged after the export is written.
    EXPECT_EQ(all.str(), "often\n");
    // skip 0 and 100: only the file's skip words.
    for (const char* skip : {"0", "100"}) {
        auto n = ft_build(
            ids, "-file_loc " + dir.path + " -skip " + skip + " -skip_words " + dir.path + "/skip.lst");
        ASSERT_TRUE(n) << skip;
        EXPECT_EQ(ft_records(n.get(), "=often").size(), 7u) << skip;
        EXPECT_TRUE(ft_records(n.get(), "=doc5").empty()) << skip;
        // Entries are numbered from 1, so the document with index 4 is record 5.
        EXPECT_EQ(ft_records(n.get(), "=doc4"), (std::vector<unsigned>{5})) << skip;
        // The length map comes from the separate pass.
        EXPECT_GT(n->get_structure().get_avg_length(), 1u) << skip;
    }
}

// 2^17 short documents and a few of 20,000 words force several subindexes.
class FulltextPartition : public ::testing::Test {
  protected:
    // Writes the documents into one file and keeps their words in docs as the reference. The
    // corpus is made once for the suite because it is large. The generator starts from a fixed
    // state, so each run sees the same documents.
    static void SetUpTestSuite() {
        dir = new FtDocDir;
        uint32_t state = 7;
        std::vector<std::string> vocab;
        for (int i = 0; i < 300; i++) {
            std::string w;
            for (int k = 0, len = 3 + static_cast<int>(ft_lcg(&state) % 6); k < len; k++)
                w += static_cast<char>('a' + ft_lcg(&state) % 26);
            // The appended index makes the vocabulary words distinct even if the random letters
            // repeat.
            vocab.push_back(w + std::to_string(i));
        }
        std::string data;
        // With entry 0 this needs 18 document bits in a single subindex and leaves 14 for
        // positions, so an entry must stay below 16383 words.
        const int n = (1 << 17) + 3;
        docs = new std::vector<std::vector<std::string>>(n);
        ids = new std::vector<std::string>();
        for (int d = 0; d < n; d++) {
            // Documents 17, 50017 and 100017 get 20000 words, too many for 14 position bits. The
            // others have 1 to 3 words, so the partition sees very unequal lengths.
            const int len = d % 50000 == 17 ? 20000 : 1 + static_cast<int>(ft_lcg(&state) % 3);
            std::string text;
            for (int k = 0; k < len; k++) {
                const std::string& w = vocab[ft_lcg(&state) % vocab.size()];
                (*docs)[static_cast<size_t>(d)].push_back(w);
                if (k) text += ' ';
                text += w;
            }
            // The ID holds the byte offset of the document in the file, so it must be taken before
            // the text is appended. The zero byte added below ends the document.
            ids->push_back("corpus#" + std::to_string(data.size()));
            data += text;
            data += '\0';
        }
        dir->write("corpus", data);
    }
    static void TearDownTestSuite() {
        delete dir;
        delete docs;
        delete ids;
    }
    // The thread count is a process-wide trace flag, so it is put back to 0 to leave later builds
    // unaffected. With -skip 0 no word is dropped, which the comparison of posting totals relies
    // on.
    static std::unique_ptr<DimeFulltextMethod> build(int threads) {
        AceTracer::set("NUM_THREADS_FULLTEXT_MAKE", threads);
        auto m = ft_build(*ids, "-skip 0 -file_loc " + dir->path);
        AceTracer::set("NUM_THREADS_FULLTEXT_MAKE", 0);
        return m;
    }
    static FtDocDir* dir;
    static std::vector<std::vector<std::string>>* docs;
    static std::vector<std::string>* ids;
};
FtDocDir* FulltextPartition::dir = nullptr;
std::vector<std::vector<std::string>>* FulltextPartition::docs = nullptr;
std::vector<std::string>* FulltextPartition::ids = nullptr;

// Every posting of every word decodes to the document and position the word
// has in the reference; their number is the number of words.
void expect_postings_decode(const DimeFulltext& ft, const std::vector<std::vector<std::string>>& docs) {
    const AceIdMap* words = ft.get_single_index().get_info_handle();
    ASSERT_TRUE(words);
    int64_t total = 0, wrong = 0;
    AceAttach lat;
    for (unsigned w = 0; w < words->numKeys; w++) {
        const char* text = ft.get_single_index().get_entry(static_cast<int>(w), &lat);
        const unsigned* infos = nullptr;
        const unsigned ni = words->get(w, &infos);
        for (unsigned i = 0; i < ni; i++) {
            const uint32_t bits = ft.get_subindex_bits();
            // Undoes the packing of the build: with 2 bits the info 1073741827 gives subindex 1
            // and local word 3. Without subindex bits the info is the local number itself.
            const unsigned s = bits ? infos[i] >> (32 - bits) : 0;
            const unsigned local = bits ? infos[i] & ((1u << (32 - bits)) - 1) : infos[i];
            const unsigned* p = nullptr;
            const unsigned np = ft.posting_map(static_cast<int>(s)).get(local, &p);
            for (unsigned k = 0; k < np; k++) {
                const DimeFulltextSubindex& d = ft.get_subindexes()[s];
                const unsigned* rec = nullptr;
                ASSERT_EQ(ft.infos_of_entry(d.entry_of(p[k]), &rec), 1u);
                // Records and positions both count from 1, the reference vectors from 0.
                const auto& doc = docs[rec[0] - 1];
                const unsigned pos = d.position_of(p[k]);
                if (pos < 1 || pos > doc.size() || doc[pos - 1] != text) wrong++;
                total++;
            }
        }
    }
    int64_t expected = 0;
    for (const auto& d : docs) expected += static_cast<int64_t>(d.size());
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(total, expected);
}

TEST_F(FulltextPartition, PostingsDecodeAndStoredFormsAgree) {
    auto m = build(1);
    ASSERT_TRUE(m);
    const DimeFulltext& ft = m->get_structure();
    // The long documents do not fit a single subindex, so this proves that the partition was
    // really used by the checks that follow.
    EXPECT_GT(ft.get_num_subindexes(), 1u);
    EXPECT_TRUE(ft.get_flags() & DimeFulltext::PERMUTED);
    expect_postings_decode(ft, *docs);

    // Four threads write the same bytes.
    auto m4 = build(4);
    ASSERT_TRUE(m4);
    const std::string bytes = bytes_of(m.get());
    // Compared inside EXPECT_TRUE, so a mismatch does not print the whole binary form.
    EXPECT_TRUE(bytes == bytes_of(m4.get()));

    // Saved, then read as a stream and mapped: equal descriptors and results.
    const std::string path = dir->path + "/fulltext.bin";
    {
        AceFile out;
        ASSERT_EQ(out.build(path.c_str()), 0);
        ASSERT_EQ(m->save(&out), 1);
        // Closed before reading, so that the file is complete on disk.
        out.close();
    }
    // The first round reads the file as a stream and the second maps it. Both must give the same
    // structure.
    for (int mapped = 0; mapped < 2; mapped++) {
        AceFile in;
        ASSERT_EQ(mapped ? in.map(path.c_str()) : in.prep(path.c_str()), 0);
        DimeFulltextMethod back;
        EXPECT_EQ(back.read(&in), static_cast<int>(ft.get_num_entries())) << mapped;
        const DimeFulltext& b = back.get_structure();
        ASSERT_EQ(b.get_num_subindexes(), ft.get_num_subindexes());
        EXPECT_EQ(b.get_subindex_size(), ft.get_subindex_size());
        for (size_t s = 0; s < ft.get_subindexes().size(); s++) {
            const DimeFulltextSubindex &x = ft.get_subindexes()[s], &y = b.get_subindexes()[s];
            EXPECT_EQ(std::make_tuple(x.doc_bits, x.pos_bits, x.doc_mask, x.pos_mask, x.first_rank),
                      std::make_tuple(y.doc_bits, y.pos_bits, y.doc_mask, y.pos_mask, y.first_rank));
        }
        for (const char* q : {"="
                              "x",
                              (*docs)[17][0].c_str(), (*docs)[5][0].c_str()}) {
            // The second word is taken from a long document, so the queries reach into the
            // subindex with the widest positions.
            const std::string query = std::string(q) + " " + (*docs)[17][1];
            EXPECT_EQ(ft_records(&back, query.c_str()), ft_records(m.get(), query.c_str())) << query;
        }
        // Saving what was read must give the same bytes again, which also covers parts the checks
        // above do not look at.
        EXPECT_TRUE(bytes_of(&back) == bytes);
    }
}

TEST(FulltextBuild, MoreThan32SubindexesAreRefused) {
    DimeFulltext ft;
    // Long documents leave room for a few entries per subindex only.
    EXPECT_EQ(DimeFulltextTestAccess::partition(&ft, std::vector<int32_t>(3000, 1 << 26)), -1);
    // A length of 2^20 needs 21 position bits. The 2999 entries fill seven subindexes: 1023, twice
    // 511, three times 255 and a last one with 189.
    EXPECT_GT(DimeFulltextTestAccess::partition(&ft, std::vector<int32_t>(3000, 1 << 20)), 1);
    EXPECT_LE(ft.get_num_subindexes(), 32u);
}

// A damaged stored form is refused or read into a sound structure.
TEST(FulltextBuild, StoredFormRefusesDamage) {
    FtDocDir dir;
    std::vector<std::string> ids;
    const char* texts[] = {"the quick brown fox", "jumps over the lazy dog", "quick quick fox",
                           "lazy-cat naps"};
    for (int i = 0; i < 4; i++)
        ids.push_back(dir.write("t" + std::to_string(i), texts[i]).substr(dir.path.size() + 1));
    // Stored texts, an added separator and phonetics are switched on so that the saved form has
    // these parts too and the damage can hit them.
    auto m = ft_build(ids, "-store_text -skip 0 -add_sep - -phonetics SOUNDEX -file_loc " + dir.path);
    ASSERT_TRUE(m);
    // The callback gets a damaged form. A negative result means it was refused; if it was
    // accepted, the structure is used in many ways, so that a bad offset or count would show up as
    // a crash or an invalid access.
    ace_expect_damage_refused("FULL2", ace_stored_bytes([&](AceFile* f) { m->save(f); }), [](AceFile* file) {
        DimeFulltextMethod back;
        const int rc = back.read(file);
        if (rc < 0) return rc;
        AceAttach lat;
        for (int mode : {DastOptions::EXACT, DastOptions::APPROX, DastOptions::COMPLETE, DastOptions::DETECT,
                         DastOptions::DETECT0})
            for (const char* q : {"quick fox", "\"lazy dog\" -cat", "t1", "<SOURCE>", "qu*"}) {
                // The caller owns the scan result, and it may be null for a damaged structure.
                std::unique_ptr<TeraResult> r(back.scan(mode, q, nullptr));
                if (r && r->query)
                    for (const char* s : {"t0", "t2", "x"}) r->query->mark(s, &lat);
            }
        // There are four documents, so these loops also ask for entry 0 and for numbers past the
        // end.
        for (unsigned id = 0; id < 6; id++) back.show(id, &lat);
        unsigned* items = nullptr;
        for (unsigned e = 0; e < 6; e++) back.get_entry_infos(e, &items, &lat);
        for (int e = 0; e < 8; e++) back.get_entry_string(e, &lat);
        return rc;
    });
}

}  // namespace
