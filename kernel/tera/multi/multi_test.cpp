// The multi-word index: build, stored form, record decoding, hit lists, the
// record-rating queries and the alias finder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ace/container/huffman.h"
#include "ace/container/id_map.h"
#include "ace/core/test_support.h"
#include "ace/core/tracer.h"
#include "ace/io/file.h"
#include "ace/io/test_stored_form.h"
#include "tera/auto/auto.h"
#include "tera/edit/edit.h"
#include "tera/edit/edit_test_support.h"
#include "tera/multi/multi.h"
#include "tera/multi/multi_test_support.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/text/map.h"

namespace {

// Every test runs over both single-word dictionary kinds (the parameter:
// true for the automaton).
class TeraMultiTest : public AceTempDirTest, public ::testing::WithParamInterface<bool> {
  protected:
    int build(TeraMulti& m, const std::vector<std::string>& lines, int options, int freq_limit = 0,
              AceReporter* rep = nullptr, const char* export_file = nullptr, int intervals = 50) {
        return multi_build(m, lines, options, freq_limit, rep, export_file, intervals, GetParam());
    }
    // The record carrying info (line index + 1) for every line.
    static std::map<unsigned, unsigned> record_of_info(const TeraMulti& m) {
        std::map<unsigned, unsigned> out;
        for (unsigned r = 1; r < m.get_num_records(); r++) {
            AceIdValues v = m.get_info_handle()->get_values(r);
            for (unsigned k = 0; k < v.count; k++) out[v.values[k]] = r;
        }
        return out;
    }
    // Every line decodes, through its record, to sepChar + the normalised line.
    static void expect_records(const TeraMulti& m, const std::vector<std::string>& lines, const char* what) {
        auto rec = record_of_info(m);
        ASSERT_EQ(rec.size(), lines.size()) << what;
        AceAttach a;
        for (size_t i = 0; i < lines.size(); i++) {
            const char* s = m.get_string(rec[static_cast<unsigned>(i + 1)], &a);
            ASSERT_NE(s, nullptr) << what << " line " << i;
            ASSERT_EQ(std::string(s), " " + multi_normalised(lines[i])) << what << " line " << i;
        }
        EXPECT_EQ(m.get_string(m.get_num_records(), &a), nullptr);
    }
    // The value of a "NAME\t%d" line of stat.
    static long long stat_value(const AceCollectReporter& rep, const std::string& name) {
        for (const std::string& msg : rep.messages)
            if (msg.rfind(name + "\t", 0) == 0) return std::stoll(msg.substr(name.size() + 1));
        return -1;
    }
};

// A few thousand records: every record decodes to its normalised line after
// the build and after a save and a read through a stream and a mapping; the
// counts printed and the top-10 list agree with sqlite3 over the same lines.
TEST_P(TeraMultiTest, RecordsRoundTripAndCountsAgreeWithSqlite) {
    std::vector<std::string> vocab = multi_dict_words(40);
    ASSERT_GT(vocab.size(), 500u) << "word list /usr/share/dict/american-english (wamerican) missing";
    ASSERT_TRUE(multi_have_tool("sqlite3")) << "sqlite3 command missing";
    std::vector<std::string> lines = multi_records(vocab, 3000, 7);
    // Extra blanks are normalised away.
    lines[3] = "  " + lines[3] + "  ";
    lines[10].insert(lines[10].find(' '), "   ");

    TeraMulti m;
    AceCollectReporter buildRep;
    ASSERT_EQ(build(m, lines, TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO, 0, &buildRep), 0);
    expect_records(m, lines, "built");

    std::string file = path("multi.obj");
    ASSERT_EQ(m.dump(file.c_str()), 0);
    for (int mode : {ACE_LOAD_READ, ACE_LOAD_MAP}) {
        TeraMulti loaded;
        ASSERT_EQ(loaded.load(file.c_str(), mode), static_cast<int>(lines.size()) + 1) << mode;
        EXPECT_EQ(loaded.mapped, mode == ACE_LOAD_MAP ? 1 : 0);
        expect_records(loaded, lines, mode ? "mapped" : "stream");
        EXPECT_EQ(loaded.get_num_words(), m.get_num_words());
        EXPECT_STREQ(loaded.get_info_string(5, &loaded.arena), multi_normalised(lines[4]).c_str());
        EXPECT_EQ(loaded.get_token_length(5),
                  static_cast<int>(multi_normalised(lines[4]).size()) -
                      static_cast<int>(std::count(lines[4].begin(), lines[4].end(), ' ')));
        // The nested single-word dictionary ("EDITC" or "AUTOC") answers too.
        EXPECT_EQ(loaded.get_auto() != nullptr, GetParam());
        TeraResult* exact = loaded.exact_recall(lines[4].c_str(), 0, nullptr);
        ASSERT_NE(exact->best_group(), nullptr) << lines[4];
        EXPECT_EQ(exact->best_group()->head->first_info(), 5u);
        delete exact;
    }
    // The type loader gives the same index.
    AceWrap* w = AceWrap::factory_path(file.c_str(), TeraMulti::TYPE_NAME);
    ASSERT_NE(w, nullptr);
    delete w;

    // sqlite3 over the same lines.
    std::ostringstream sql;
    sql << "CREATE TABLE r(id INTEGER, line TEXT); CREATE TABLE w(id INTEGER, word TEXT);\nBEGIN;\n";
    for (size_t i = 0; i < lines.size(); i++) {
        sql << "INSERT INTO r VALUES(" << i << ",'" << lines[i] << "');\n";
        std::istringstream words(lines[i]);
        std::string word;
        while (words >> word) sql << "INSERT INTO w VALUES(" << i << ",'" << word << "');\n";
    }
    sql << "COMMIT;\n"
        << "SELECT count(DISTINCT word) + 1 FROM w;\n"
        << "SELECT count(*) + 1 FROM r;\n"
        << "SELECT max(c) FROM (SELECT count(*) c FROM w GROUP BY id);\n"
        << "SELECT max(length(line)) + 1 FROM r;\n"
        << "SELECT printf('%02d) Word ''%s'' appears in %d records', row_number() OVER (ORDER BY c DESC, "
           "word), "
           "word, c) FROM (SELECT word, count(*) c FROM w GROUP BY word) ORDER BY c DESC, word LIMIT 10;\n";
    write_file(path("counts.sql"), sql.str());
    std::istringstream answer(multi_shell("sqlite3 :memory: < " + path("counts.sql")));
    std::vector<std::string> rows;
    for (std::string row; std::getline(answer, row);) rows.push_back(row);
    ASSERT_EQ(rows.size(), 14u);

    AceCollectReporter rep;
    m.stat(&rep);
    EXPECT_EQ(stat_value(rep, "WORDS"), std::stoll(rows[0]));
    EXPECT_EQ(stat_value(rep, "RECORDS"), std::stoll(rows[1]));
    EXPECT_EQ(stat_value(rep, "MAX_WORDS"), std::stoll(rows[2]));
    EXPECT_EQ(stat_value(rep, "MAX_LINE"), std::stoll(rows[3]));
    for (int i = 0; i < 10; i++) EXPECT_TRUE(buildRep.has(rows[4 + i] + "\n")) << rows[4 + i];

    // Exports: one "%08x\t%s" line per info; the single-word dictionary's words.
    ASSERT_EQ(m.write(path("records.txt").c_str(), 0), 0);
    std::string written = read_file(path("records.txt"));
    EXPECT_EQ(std::count(written.begin(), written.end(), '\n'), static_cast<long>(lines.size()));
    EXPECT_NE(written.find("00000005\t " + multi_normalised(lines[4]) + "\n"), std::string::npos);
    // An automaton dictionary writes no word list.
    if (GetParam()) {
        EXPECT_EQ(m.words(path("words.txt").c_str(), 0), 0);
        EXPECT_FALSE(std::ifstream(path("words.txt")).good());
    } else {
        EXPECT_GT(m.words(path("words.txt").c_str(), 0), 0);
    }
    EXPECT_EQ(m.write((dir_ + "/no/such/dir/x").c_str(), 0), -1);
}

// Frequent words order the records into ranges; a word in at most 4 records
// has no code of its own and one in 5 has; freq_limit turns a word present in
// 60% of the records into a skip word (hit list {0}) written to the export
// file.
TEST_P(TeraMultiTest, HitListsSkipWordsAndCodes) {
    std::vector<std::string> lines;
    for (int i = 0; i < 100; i++) {
        std::string line = (i % 5 < 3 ? "common " : "") + std::string("w") + std::to_string(i);
        if (i % 2 == 0) line += " even";
        if (i < 4) line += " four";
        if (i < 5) line += " five";
        lines.push_back(line);
    }
    TeraMulti m;
    std::string exportFile = path("skip.txt");
    AceCollectReporter rep;
    ASSERT_EQ(build(m, lines, TeraMulti::MAKE_INFO, 50, &rep, exportFile.c_str(), 100), 0);
    expect_records(m, lines, "skip");
    EXPECT_EQ(read_file(exportFile), "common\n");
    EXPECT_TRUE(rep.has("Frequent word 'common' (60 times,60.00%) treated as skip word\n"));
    auto id_of = [&](const char* w) { return m.get_heap()->find_sorted(w, 0, 0); };
    auto list = [&](const char* w) {
        AceIdValues v = m.get_single_info()->get_values(static_cast<unsigned>(id_of(w)));
        return std::vector<unsigned>(v.values, v.values + v.count);
    };
    EXPECT_EQ(list("common"), std::vector<unsigned>{0u});
    // "even" is a sort word: its records lie together as one range.
    std::vector<unsigned> even = list("even");
    ASSERT_EQ(even.size(), 3u);
    EXPECT_EQ(even[0], 0u);
    EXPECT_EQ(even[2] - even[1], 50u);
    EXPECT_EQ(list("w7").size(), 1u);
    std::vector<unsigned> all = list("");
    EXPECT_EQ(all, (std::vector<unsigned>{0u, 1u, 0xFFFFFFFFu}));
    // Codes: "four" (4 records) escapes, "five" (5 records) has a code.
    EXPECT_LT(m.wordComp.find_code(static_cast<uint32_t>(id_of("four"))), 0);
    EXPECT_GE(m.wordComp.find_code(static_cast<uint32_t>(id_of("five"))), 0);

    // freq_limit 0: no skip words, no export file.
    TeraMulti plain;
    std::string none = path("none.txt");
    ASSERT_EQ(build(plain, lines, TeraMulti::MAKE_INFO, 0, nullptr, none.c_str()), 0);
    EXPECT_FALSE(std::ifstream(none).good());
    AceIdValues v = plain.get_single_info()->get_values(
        static_cast<unsigned>(plain.get_heap()->find_sorted("common", 0, 0)));
    EXPECT_GT(v.count, 1u);
}

// UNIQUIFY merges equal lines (after normalisation) into one record holding
// all their infos; a repeated word becomes its own keys with the repeat
// mark, while the record still decodes to its words.
TEST_P(TeraMultiTest, UniquifyAndRepeatedWords) {
    std::vector<std::string> lines = {"new york", "a b a a", " new  york ", "boston", "new york"};
    TeraMulti m;
    AceCollectReporter rep;
    ASSERT_EQ(build(m, lines, TeraMulti::MAKE_INFO | TeraMulti::UNIQUIFY, 0, &rep), 0);
    EXPECT_TRUE(rep.has("Total number of records read: 5\n"));
    EXPECT_TRUE(rep.has("Number of distinct records read: 3\n"));
    EXPECT_EQ(m.get_num_records(), 4u);
    AceAttach a;
    unsigned ny = 0, rep4 = 0;
    for (unsigned r = 1; r < 4; r++) {
        std::string s = m.get_string(r, &a);
        if (s == " new york") ny = r;
        if (s == " a b a a") rep4 = r;
    }
    ASSERT_NE(ny, 0u);
    ASSERT_NE(rep4, 0u);
    AceIdValues infos = m.get_info_handle()->get_values(ny);
    EXPECT_EQ(std::vector<unsigned>(infos.values, infos.values + infos.count),
              (std::vector<unsigned>{1, 3, 5}));
    // Keys a, b, a + mark, a + mark + mark, each leading to the record.
    std::string mark(1, m.get_repeat_mark());
    for (const std::string& key : std::vector<std::string>{"a", "b", "a" + mark, "a" + mark + mark}) {
        int id = m.get_heap()->find_sorted(key.c_str(), 0, 0);
        ASSERT_GE(id, 0) << key;
        AceIdValues v = m.get_single_info()->get_values(static_cast<unsigned>(id));
        ASSERT_EQ(v.count, 1u) << key;
        EXPECT_EQ(v.values[0], rep4) << key;
    }
    EXPECT_LT(m.get_heap()->find_sorted(("a" + mark + mark + mark).c_str(), 0, 0), 0);
}

// A record whose code takes more than 254 bytes gets the three-byte prefix,
// and every record around it, at even and odd numbers, decodes.
TEST_P(TeraMultiTest, LongRecordsUseThreeBytePrefix) {
    for (int extra : {0, 1}) {
        std::vector<std::string> lines;
        for (int i = 0; i < 20 + extra; i++) lines.push_back("short" + std::to_string(i) + " street");
        for (int l = 0; l < 3; l++) {
            std::string big;
            for (int k = 0; k < 200; k++) big += "long" + std::to_string(l) + "x" + std::to_string(k) + " ";
            lines.insert(lines.begin() + 5 * l + extra, big);
        }
        TeraMulti m;
        ASSERT_EQ(build(m, lines, TeraMulti::MAKE_INFO), 0);
        expect_records(m, lines, "long");
        std::set<int> parities;
        for (unsigned r = 1; r < m.get_num_records(); r++)
            if (m.record_start(r)[0] == 0) parities.insert(static_cast<int>(r % 2));
        EXPECT_FALSE(parities.empty());
        TeraMulti loaded;
        std::string file = path("long.obj");
        ASSERT_EQ(m.dump(file.c_str()), 0);
        ASSERT_GT(loaded.load(file.c_str(), ACE_LOAD_MAP), 0);
        expect_records(loaded, lines, "long loaded");
    }
}

// idBits is 10 below 1024 heap entries, then the smallest width above 10
// that holds numWords.
TEST_P(TeraMultiTest, IdBitsGrowAtPowersOfTwo) {
    for (auto [words, bits] : std::vector<std::pair<int, int>>{{1022, 10}, {1023, 11}, {2047, 12}}) {
        std::vector<std::string> lines;
        for (int i = 0; i < words; i += 2)
            lines.push_back("k" + std::to_string(i) + " k" + std::to_string(i + 1));
        if (words % 2) lines.back() = "k" + std::to_string(words - 1);
        TeraMulti m;
        ASSERT_EQ(build(m, lines, 0), 0);
        EXPECT_EQ(m.get_num_words(), words + 1);
        EXPECT_EQ(m.get_id_bits(), bits) << words;
    }
}

// Stored-form failures: a wrong magic leaves the object as it was; damaged
// counts and record data are refused with -1, and the object is left clean.
TEST_P(TeraMultiTest, DamagedBlocksAreRefused) {
    TeraMulti m;
    ASSERT_EQ(build(m, {"a b", "c d e", "f"}, TeraMulti::MAKE_INFO), 0);
    StoredForm good([&](AceFile* f) { m.save_with_magic(f); });
    TeraMulti copy;
    ASSERT_EQ(copy.read(good.file()), 4);
    // Wrong magic.
    StoredForm edit([&](AceFile* f) {
        if (m.autoStruct)
            m.autoStruct->save_with_magic(f);
        else
            m.editStruct->save_with_magic(f);
    });
    EXPECT_EQ(copy.read(edit.file()), -1);
    EXPECT_EQ(copy.get_num_records(), 4u);
    // numRecords (int 5) and numPointers (int 12) raised.
    for (size_t index : {5u, 12u}) {
        StoredForm bad([&](AceFile* f) { m.save_with_magic(f); });
        int32_t v = bad.int_at(index) + 7;
        std::memcpy(bad.bytes_.data() + 4 * index, &v, 4);
        bad.in_.init_read(bad.bytes_.data(), static_cast<int64_t>(bad.bytes_.size()));
        TeraMulti target;
        EXPECT_EQ(target.read(bad.file()), -1) << index;
        EXPECT_EQ(target.get_num_records(), 0u);
    }
    // A hostile maxLine (int 7) sized every decoding buffer and the
    // evaluation's table of limits, refilled whenever the minimum moved: it
    // is bounded by what the block's words can make, and the records and a
    // recall come out as from the good block.
    {
        StoredForm bad([&](AceFile* f) { m.save_with_magic(f); });
        ASSERT_EQ(bad.int_at(7), m.get_max_line());
        const int32_t hostile = 0x7FFFFFF0;
        std::memcpy(bad.bytes_.data() + 4 * 7, &hostile, 4);
        bad.in_.init_read(bad.bytes_.data(), static_cast<int64_t>(bad.bytes_.size()));
        TeraMulti target;
        ASSERT_EQ(target.read(bad.file()), 4);
        EXPECT_LE(target.get_max_line(), TeraMulti::MAX_RECORD_WORDS * 64);
        AceAttach a;
        for (unsigned r = 0; r < 4; r++) {
            const char* want = copy.get_string(r, &a);
            const char* got = target.get_string(r, &a);
            EXPECT_STREQ(got ? got : "(null)", want ? want : "(null)") << r;
        }
        for (TeraMulti* t : {&copy, &target}) {
            TeraResult result("c e", 100, 20, 255, nullptr);
            EXPECT_GE(t->recall(&result, 0, TeraEval::QUERY, nullptr, 100, 2, 50, nullptr), 0);
            EXPECT_GT(result.num_cands(), 0);
        }
    }
    // A truncated block.
    StoredForm cut([&](AceFile* f) { m.save_with_magic(f); });
    cut.in_.init_read(cut.bytes_.data(), static_cast<int64_t>(cut.bytes_.size()) - 16);
    TeraMulti target;
    EXPECT_EQ(target.read(cut.file()), -1);
    // Without an extension the snapshot operations contribute nothing.
    int cells[4] = {};
    int* cursor = cells;
    EXPECT_EQ(copy.snapshot_size(), 0u);
    EXPECT_EQ(copy.create_snapshot(&cursor), 0);
    EXPECT_EQ(copy.activate_snapshot(&cursor), 0);
    EXPECT_EQ(copy.release_snapshot(), 0);
    EXPECT_EQ(copy.clean_snapshot(&cursor), 0);
    EXPECT_EQ(cursor, cells);
    // The single-word dictionary of the kind asked for, with its own map.
    EXPECT_EQ(copy.get_auto() != nullptr, GetParam());
    EXPECT_EQ(copy.get_edit() != nullptr, !GetParam());
    EXPECT_EQ((copy.get_options() & TeraMulti::USE_AUTO) != 0, GetParam());
}

// The build keeps the additional keys (the runs of a word's parts) of every
// word: words of 40 parts each (as a binary file's are) fit one by one, but
// their keys together outgrow a data limit of 256 MB. The build is refused
// with a text naming the runs instead of failing an allocation (which the
// sanitizers' allocator answers by ending the process).
TEST(TeraMultiBuild, AdditionalKeysBeyondTheMemoryAreRefused) {
    std::vector<std::string> lines;
    for (int w = 0; w < 5000; ++w) {
        std::string word = "w" + std::to_string(w);
        for (int part = 1; part < 40; ++part) word += "-p" + std::to_string(part);
        lines.push_back(word);
    }
    const int status = in_child([&] {
        TeraMulti m;
        if (m.init(multi_glob_map(), ' ', nullptr, false) != 0) return 1;
        MultiLinesReader reader(lines);
        if (limit_data_room(int64_t(256) << 20) != 0) return 2;
        try {
            m.make(&reader, nullptr, ' ', 2, 0, 0, "-", 2, 50, 0, nullptr, nullptr, nullptr,
                   AceReporter::null());
            return 3;
        } catch (const std::bad_alloc& e) {
            return std::strstr(e.what(), "the runs of a word's parts") ? 0 : 4;
        }
    });
    EXPECT_EQ(status, 0) << "3: built, 4: another failure, -2: ended by a signal";
}

// The record splitter and the two record-rating queries.
TEST_P(TeraMultiTest, RecordRatingQueries) {
    TeraMulti m;
    ASSERT_EQ(m.init(multi_glob_map(), ' ', nullptr, GetParam()), 0);
    MultiLinesReader reader({"st-peter church", "main street"});
    ASSERT_EQ(
        m.make(&reader, nullptr, ' ', 2, 0, 0, "-", 2, 50, 0, nullptr, nullptr, nullptr, AceReporter::null()),
        0);
    // Splitting a decoded record: no empty first word, the leading separator
    // gives the entry 0.
    char text[] = " st-peter church";
    char* words[8];
    int seps[8], offsets[8], numSeps = 0;
    ASSERT_EQ(m.split_record(text, words, 8, seps, &numSeps, offsets), 3);
    EXPECT_STREQ(words[0], "st");
    EXPECT_STREQ(words[1], "peter");
    EXPECT_STREQ(words[2], "church");
    EXPECT_EQ(std::vector<int>(seps, seps + numSeps), (std::vector<int>{0, 2, 3}));
    EXPECT_EQ(std::vector<int>(offsets, offsets + 3), (std::vector<int>{1, 4, 10}));

    struct Case {
        const char* query;
        const char* record;
        int want;
    } wordCases[] = {
        {"peter", " st-peter church", 255},     // a word
        {"st-peter", " st-peter church", 255},  // the joined run
        {"church", " st-peter church", 255},
        {"chruch", " st-peter church", -1},  // misspelt: below 255, above 0
        {"zzzz", " st-peter church", 0},
        {"peter", "", 0},  // empty record with a query
    };
    for (const Case& c : wordCases) {
        TeraQuery* q = m.seval(c.query, 0, TeraEval::LEVENSHTEIN, TeraEval::QUERY);
        ASSERT_NE(q, nullptr);
        int got = q->eval(c.record);
        if (c.want < 0) {
            EXPECT_GT(got, 0) << c.query;
            EXPECT_LT(got, 255) << c.query;
        } else {
            EXPECT_EQ(got, c.want) << c.query;
        }
        q->release();
    }
    MultiWordQuery none(nullptr, &m);
    EXPECT_EQ(none.eval(""), 255);

    struct EqualCase {
        const char* query;
        const char* record;
        int want;
    } equalCases[] = {
        {"main street", "main street", 255},
        {"main stree?", "main street", 255},
        {"main st[er]eet", "main street", 255},
        {"main s[ab]reet", "main street", 0},
        {"main s[tx]reet", "main street", 255},
        {"main street", "main streets", 0},
        {"main", "main street", 0},
    };
    for (const EqualCase& c : equalCases) {
        MultiEqualQuery q(c.query, m.get_tera_map());
        EXPECT_EQ(q.eval(c.record), c.want) << c.query;
    }
}

using TeraMultiAliasTest = AceTempDirTest;

// The alias finder: a log word covering three words of an entry gives
// confidence 2 x penalty; one covering one word gives nothing; min_count 2
// writes only pairs found twice; pairs in the file already are not counted
// again; a pair holding a TAB is skipped and counted.
TEST_F(TeraMultiAliasTest, AliasFinder) {
    std::string log = path("log.txt"), aliases = path("aliases.txt");
    write_file(log, "newyorkcity\nsanfrancisco main\nlosangeles\nst\n");
    write_file(aliases, "los angeles\t5\tlosangeles\nmalformed line\n");
    TeraMultiAlias finder(nullptr, log.c_str(), aliases.c_str(), 5, nullptr, 0, 255);
    ASSERT_EQ(finder.initialize(), 1);
    EXPECT_EQ(finder.get_num_existing(), 1);
    for (const char* e : {"new york city", "san francisco", "san francisco", "los angeles", "st main"})
        ASSERT_EQ(finder.process_entry(e), 0) << e;
    EXPECT_EQ(finder.get_num_new(), 2);
    EXPECT_EQ(finder.dump(2), 1);
    EXPECT_EQ(read_file(aliases),
              "los angeles\t5\tlosangeles\nmalformed line\nsan francisco\t5\tsanfrancisco\n");
    EXPECT_EQ(finder.dump(1), 2);
    EXPECT_NE(read_file(aliases).find("new york city\t10\tnewyorkcity\n"), std::string::npos);

    // Nothing found: 0 and the file untouched.
    TeraMultiAlias idle(nullptr, log.c_str(), path("idle.txt").c_str(), 5, nullptr, 0, 255);
    ASSERT_EQ(idle.initialize(), 1);
    ASSERT_EQ(idle.process_entry("nothing here"), 0);
    EXPECT_EQ(idle.dump(1), 0);
    EXPECT_FALSE(std::ifstream(path("idle.txt")).good());

    // A log word holding a TAB: the dictionary keeps the log words in their
    // mapped form, so with a map that drops the TAB the alias line still has
    // exactly three fields (lines whose strings would hold a TAB, CR or LF are
    // skipped and counted).
    std::string tabLog = path("tab_log.txt");
    write_file(tabLog, "los\tangeles\n");
    TeraMultiAlias tabbed(multi_glob_map(), tabLog.c_str(), path("tab.txt").c_str(), 5, nullptr, 0, 255);
    ASSERT_EQ(tabbed.initialize(), 1);
    ASSERT_EQ(tabbed.process_entry("los angeles"), 0);
    EXPECT_EQ(tabbed.dump(1) + tabbed.get_num_unsafe(), 1);
    EXPECT_EQ(read_file(path("tab.txt")), tabbed.get_num_unsafe() ? "" : "los angeles\t5\tlosangeles\n");

    TeraMultiAlias missing(nullptr, "", aliases.c_str(), 5, nullptr, 0, 255);
    EXPECT_EQ(missing.initialize(), -1);
    EXPECT_TRUE(defaults_.has("Cannot initialize decompose alias generator due to invalid files"));
}

// make_from_file: "%x\t%s" lines give their number as info, other lines 0;
// the skip-word file makes its words skip words; a single-word alias leads a
// query word to the words of the records.
TEST_P(TeraMultiTest, BuildFromFileWithSkipWordsAndAliases) {
    write_file(path("records.txt"), "1\tmain street\n2\told mill road\nff\tthe mill\nno info line\n");
    write_file(path("skip.txt"), "the\n");
    write_file(path("alias.txt"), "street\tstr\n");
    TeraMulti m;
    ASSERT_EQ(m.init(nullptr, ' ', nullptr, GetParam()), 0);
    AceCollectReporter rep;
    ASSERT_EQ(m.make_from_file(path("records.txt").c_str(), nullptr, ' ', 2, 0,
                               TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO, nullptr, 0, 50, 0,
                               path("alias.txt").c_str(), path("skip.txt").c_str(), nullptr, &rep),
              0);
    EXPECT_TRUE(rep.has("Skip word 'the' imported from file\n"));
    EXPECT_STREQ(m.get_info_string(0xff, &m.arena), "the mill");
    EXPECT_STREQ(m.get_info_string(0, &m.arena), "no info line");
    AceIdValues skip =
        m.get_single_info()->get_values(static_cast<unsigned>(m.get_heap()->find_sorted("the", 0, 0)));
    ASSERT_EQ(skip.count, 1u);
    EXPECT_EQ(skip.values[0], 0u);
    EXPECT_GE(m.get_heap()->find_sorted("str", 0, 0), 0);
    TeraResult r("main str", 150, 10, 255, nullptr);
    ASSERT_EQ(m.recall(&r, 0, TeraEval::QUERY, nullptr, -1, 3, 100, nullptr), 0);
    ASSERT_NE(r.best_group(), nullptr);
    EXPECT_EQ(r.best_group()->head->first_info(), 1u);
    // Without alias phrases there is no phrase scanner.
    EXPECT_EQ(m.get_options() & TeraMulti::HAS_MULTI_SCAN, 0);
    EXPECT_EQ(m.get_multi_scan(), nullptr);

    // An alias phrase of two words: the records holding it get the phrase as
    // a key, so its one-word alias finds them, also after a save and a read.
    write_file(path("phrases.txt"), "4\tnew york city\n5\tyork road\n6\tnew market\n");
    write_file(path("phrase_alias.txt"), "new york\tny\n");
    TeraMulti ph;
    ASSERT_EQ(ph.init(nullptr, ' ', nullptr, GetParam()), 0);
    ASSERT_EQ(
        ph.make_from_file(path("phrases.txt").c_str(), nullptr, ' ', 2, 0, TeraMulti::MAKE_INFO, nullptr, 0,
                          50, 0, path("phrase_alias.txt").c_str(), nullptr, nullptr, nullptr),
        0);
    EXPECT_NE(ph.get_options() & TeraMulti::HAS_MULTI_SCAN, 0);
    ASSERT_NE(ph.get_multi_scan(), nullptr);
    std::string phFile = path("phrases.obj");
    ASSERT_EQ(ph.dump(phFile.c_str()), 0);
    TeraMulti phLoaded;
    ASSERT_EQ(phLoaded.load(phFile.c_str(), ACE_LOAD_MAP), 4);
    ASSERT_NE(phLoaded.get_multi_scan(), nullptr);
    for (const TeraMulti* index : {&ph, &phLoaded}) {
        TeraResult pr("ny city", 200, 10, 255, nullptr);
        ASSERT_EQ(index->recall(&pr, 0, TeraEval::QUERY, nullptr, -1, 3, 100, nullptr), 0);
        ASSERT_NE(pr.best_group(), nullptr);
        EXPECT_EQ(pr.best_group()->head->first_info(), 4u);
        TeraResult one("ny", 200, 10, 255, nullptr);
        ASSERT_EQ(index->recall(&one, 0, TeraEval::QUERY, nullptr, -1, 3, 100, nullptr), 0);
        std::set<unsigned> found;
        for (TeraCandGroup* g = one.groups; g; g = g->next)
            for (TeraCand* c = g->head; c; c = c->next) found.insert(c->first_info());
        EXPECT_EQ(found.count(4), 1u);
        EXPECT_EQ(found.count(5) + found.count(6), 0u);
    }

    // A missing skip file cannot be read. The build stops after it dropped
    // the records of an earlier one: the index is left empty and consistent
    // (it stores, and builds again), not with flags naming lost hit lists.
    TeraMulti other;
    other.init(nullptr, ' ', nullptr, GetParam());
    ASSERT_EQ(other.make_from_file(path("records.txt").c_str(), nullptr, ' ', 2, 0, TeraMulti::MAKE_INFO,
                                   nullptr, 0, 50, 0, nullptr, nullptr, nullptr, nullptr),
              0);
    EXPECT_THROW(other.make_from_file(path("records.txt").c_str(), nullptr, ' ', 2, 0, TeraMulti::MAKE_INFO,
                                      "-", 1, 50, 0, nullptr, path("none.txt").c_str(), nullptr, nullptr),
                 AceException);
    EXPECT_EQ(other.get_num_records(), 0u);
    EXPECT_EQ(other.get_options() & ~TeraMulti::USE_AUTO, 0);
    EXPECT_EQ(other.get_add_seps(), nullptr);
    EXPECT_EQ(other.dump(path("emptied.obj").c_str()), 0);
    ASSERT_EQ(other.make_from_file(path("records.txt").c_str(), nullptr, ' ', 2, 0,
                                   TeraMulti::MAKE_INFO | TeraMulti::REVERSE_INFO, nullptr, 0, 50, 0, nullptr,
                                   nullptr, nullptr, nullptr),
              0);
    EXPECT_STREQ(other.get_info_string(0xff, &other.arena), "the mill");
    ASSERT_EQ(other.dump(path("rebuilt.obj").c_str()), 0);
    TeraMulti rebuilt;
    EXPECT_EQ(rebuilt.load(path("rebuilt.obj").c_str(), ACE_LOAD_READ), 5);
    // Without a dictionary (never initialised, or after a failed load) there
    // is nothing complete to store.
    TeraMulti bare;
    EXPECT_LT(bare.dump(path("bare.obj").c_str()), 0);
    EXPECT_EQ(other.make_from_file(path("missing.txt").c_str(), nullptr, ' ', 2, 0, 0, nullptr, 0, 50, 0,
                                   nullptr, nullptr, nullptr, nullptr),
              -1);
}

// The buffered source over a reader that cannot seek: the records go through
// an owner-only buffer file that is removed afterwards; a name holding a path
// separator is refused.
TEST_P(TeraMultiTest, BufferedReaderStoresAndRemovesItsBuffer) {
    std::vector<std::string> lines;
    for (int i = 0; i < 300; i++) lines.push_back("r" + std::to_string(i % 37) + " s" + std::to_string(i));
    std::string bufferFile;
    {
        WordListReader source(lines);
        TeraMultiBufferedReader reader(&source, "field", dir_.c_str());
        TeraMulti m;
        ASSERT_EQ(m.init(nullptr, ' ', nullptr, GetParam()), 0);
        ASSERT_EQ(m.make(&reader, nullptr, ' ', 2, 0, TeraMulti::MAKE_INFO, nullptr, 0, 50, 0, nullptr,
                         nullptr, nullptr, AceReporter::null()),
                  0);
        EXPECT_EQ(reader.get_total(), [&] {
            int64_t t = 0;
            for (const std::string& l : lines) t += static_cast<int64_t>(l.size()) + 5;
            return t;
        }());
        bufferFile = reader.get_buffer_path();
        ASSERT_EQ(bufferFile, dir_ + "/field.chunk#0.qvs");
        struct stat st;
        ASSERT_EQ(stat(bufferFile.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        expect_records(m, lines, "buffered");
    }
    EXPECT_FALSE(std::ifstream(bufferFile).good());
    for (const char* bad : {"../field", "a/b", "", ".."}) {
        WordListReader source(lines);
        TeraMultiBufferedReader reader(&source, bad, dir_.c_str());
        TeraMulti m;
        m.init(nullptr, ' ', nullptr, GetParam());
        EXPECT_EQ(m.make(&reader, nullptr, ' ', 2, 0, 0, nullptr, 0, 50, 0, nullptr, nullptr, nullptr,
                         AceReporter::null()),
                  -1)
            << bad;
    }
}

// A word split at the additional separators into many parts: every run of
// parts (some eleven thousand here) is a key of each record that holds the
// word, and a key that occurs several times in a record lists it once.
TEST_P(TeraMultiTest, ManyAdditionalKeysOfOneWord) {
    std::string word;
    for (int i = 0; i < 150; i++) word += (i ? "-p" : "p") + std::to_string(i % 60);
    const std::vector<std::string> lines = {word, word + " p7-p8", "p7 p8"};
    TeraMulti m;
    ASSERT_EQ(m.init(nullptr, ' ', nullptr, GetParam()), 0);
    MultiLinesReader reader(lines);
    ASSERT_EQ(m.make(&reader, nullptr, ' ', 2, 0, TeraMulti::MAKE_INFO, "-", 2, 50, 0, nullptr, nullptr,
                     nullptr, AceReporter::null()),
              0);
    auto records_of = [&](const std::string& w) {
        std::vector<std::string> out;
        const int id = m.get_heap()->find_sorted(w.c_str(), 0, 0);
        if (id < 0) return out;
        AceIdValues v = m.get_single_info()->get_values(static_cast<unsigned>(id));
        AceAttach a;
        for (unsigned k = 0; k < v.count; k++) out.push_back(m.get_string(v.values[k], &a));
        std::sort(out.begin(), out.end());
        return out;
    };
    const std::vector<std::string> both = {" " + word, " " + word + " p7-p8"};
    EXPECT_EQ(records_of("p7-p8"), both);  // three times in the word, once more as a word
    EXPECT_EQ(records_of("p59-p0-p1"), both);
    EXPECT_EQ(records_of(word.substr(0, word.rfind('-'))), both);  // all parts but the last
    EXPECT_EQ(records_of("p7"), (std::vector<std::string>{both[0], both[1], " p7 p8"}));
    EXPECT_TRUE(records_of(word + " p7-p8").empty());
}

// MERGE_ENTRIES: a dictionary word spanning two words of a record becomes a
// key of that record. FAST_SINGLE: word id to the record infos; a word in
// more records than the threshold holds {0}.
TEST_P(TeraMultiTest, MergedEntriesAndFastSingleLists) {
    std::vector<std::string> lines = {"newyork",     "new york city", "york",
                                      "main street", "main road",     "main lane"};
    TeraMulti m;
    AceCollectReporter rep;
    ASSERT_EQ(
        build(m, lines, TeraMulti::MAKE_INFO | TeraMulti::MERGE_ENTRIES | TeraMulti::FAST_SINGLE, 40, &rep),
        0);
    // Over an edit dictionary the spanning words are found by an automaton
    // made for the build only; an automaton dictionary scans itself.
    EXPECT_EQ(rep.has("Building speedup automaton for 'Merge Entries' option"), !GetParam());
    EXPECT_EQ(rep.has("Deleting speedup automaton for 'Merge Entries' option"), !GetParam());
    auto records_of = [&](const char* w) {
        AceIdValues v =
            m.get_single_info()->get_values(static_cast<unsigned>(m.get_heap()->find_sorted(w, 0, 0)));
        std::set<std::string> out;
        AceAttach a;
        for (unsigned k = 0; k < v.count; k++) out.insert(m.get_string(v.values[k], &a));
        return out;
    };
    EXPECT_EQ(records_of("newyork"), (std::set<std::string>{" newyork", " new york city"}));
    auto fast = [&](const char* w) {
        AceIdValues v =
            m.get_fast_single()->get_values(static_cast<unsigned>(m.get_heap()->find_sorted(w, 0, 0)));
        return std::vector<unsigned>(v.values, v.values + v.count);
    };
    EXPECT_EQ(fast("york"), (std::vector<unsigned>{2, 3}));
    // "main" is in 3 of 6 records, above 40%: a skip word everywhere.
    EXPECT_EQ(fast("main"), (std::vector<unsigned>{0}));
    // Any int as the minimum length of the added separators' pieces (a host
    // passes what it is given): the merge's length test does not overflow.
    for (int min_add : {INT_MAX, INT_MIN}) {
        TeraMulti extreme;
        ASSERT_EQ(extreme.init(nullptr, ' ', nullptr, GetParam()), 0);
        MultiLinesReader reader(lines);
        EXPECT_EQ(extreme.make(&reader, nullptr, ' ', 2, 0, TeraMulti::MAKE_INFO | TeraMulti::MERGE_ENTRIES,
                               "-", min_add, 50, 40, nullptr, nullptr, nullptr, AceReporter::null()),
                  0)
            << min_add;
    }
}

// ADD_SKIPWORD_PHRASES: a skip word joined with its neighbour becomes a key
// of the record (the last word of a line joins the word before it).
TEST_P(TeraMultiTest, SkipWordPhrases) {
    std::vector<std::string> lines = {"the mill", "the park", "old the", "the lane", "main street"};
    AceTracer::set("ADD_SKIPWORD_PHRASES", 1);
    TeraMulti m;
    AceCollectReporter rep;
    int rc = build(m, lines, TeraMulti::MAKE_INFO, 50, &rep);
    AceTracer::set("ADD_SKIPWORD_PHRASES", 0);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(rep.has("Added 4 additional phrases containing skipwords"));
    for (auto [phrase, info] :
         std::vector<std::pair<const char*, unsigned>>{{"the mill", 1}, {"old the", 3}}) {
        int id = m.get_heap()->find_sorted(phrase, 0, 0);
        ASSERT_GE(id, 0) << phrase;
        AceIdValues v = m.get_single_info()->get_values(static_cast<unsigned>(id));
        ASSERT_EQ(v.count, 1u) << phrase;
        EXPECT_EQ(m.get_info_handle()->get_values(v.values[0]).values[0], info) << phrase;
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, TeraMultiTest, ::testing::Values(false, true), multi_kind_name);

}  // namespace
