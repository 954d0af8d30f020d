// Damaged stored blocks and hostile queries met by kernel/tera: each case once
// made a reader or a query crash, leak, throw out of its entry, loop for
// billions of steps or allocate far beyond what its input could hold.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ace/container/id_map.h"
#include "ace/core/exception.h"
#include "ace/core/test_support.h"
#include "ace/io/test_damage.h"
#include "ace/io/test_stored_form.h"
#include "tera/edit/count.h"
#include "tera/edit/edit.h"
#include "tera/edit/edit_test_support.h"
#include "tera/edit/filter.h"
#include "tera/edit/module.h"
#include "tera/list/index.h"
#include "tera/list/reader.h"
#include "tera/result/query.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"
#include "tera/transform/suffix_transform_test_support.h"
#include "tera/transform/transform.h"

namespace {

template <class F>
double seconds_of(F f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// n distinct words of two to four letters.
std::vector<std::string> words(int n) {
    std::vector<std::string> out;
    for (int i = 0; static_cast<int>(out.size()) < n; i++) {
        std::string w;
        for (int v = i + 26; v; v /= 26) w += static_cast<char>('a' + v % 26);
        out.push_back(w);
    }
    return out;
}

class ListAliases : public TeraAliasReader {
  public:
    explicit ListAliases(std::vector<std::pair<std::string, std::string>> p) : pairs(std::move(p)) {}
    int next_alias(char** to, char** alias, int* penalty, int64_t*) override {
        if (next >= pairs.size()) return 0;
        *to = pairs[next].first.data();
        *alias = pairs[next].second.data();
        if (penalty) *penalty = 5;
        ++next;
        return 1;
    }
    int rewind() override {
        next = 0;
        return 0;
    }
    std::vector<std::pair<std::string, std::string>> pairs;
    size_t next = 0;
};

// The dictionary read back from its stored form; the read's result.
int read_back(TeraEdit& stored) {
    StoredForm form([&](AceFile* f) { stored.save_with_magic(f); });
    TeraEdit loaded;
    return loaded.read(form.file());
}

class DamagedEditTest : public AceTempDirTest {};

// Section starts whose difference overflows an int are refused before the
// difference is taken.
TEST_F(DamagedEditTest, SectionStartDifferenceCannotOverflow) {
    TeraEdit e;
    WordListReader reader(words(100));
    ASSERT_GT(e.make(&reader, nullptr, 0, 0, 0, 0, nullptr, nullptr), 0);
    ASSERT_GE(e.numSections, 2);
    ASSERT_GE(read_back(e), 0);
    const int last = e.sectionStart[2];
    e.sectionStart[2] = INT_MIN;
    EXPECT_EQ(read_back(e), -1);
    e.sectionStart[2] = last;
}

// A filter block whose module length disagrees with its section table, read
// from a stream (so its arrays are copies): refused without touching the
// freed table.
TEST_F(DamagedEditTest, FilterWithWrongModuleLengthIsRefused) {
    TeraEdit e;
    WordListReader reader(words(100));
    ASSERT_GT(e.make(&reader, nullptr, 2, 0, 0, 0, nullptr, nullptr), 0);
    ASSERT_NE(e.filterEdit, nullptr);
    e.filterEdit->moduleLen += 1;
    ASSERT_GE(e.dump(path("filtered.edc").c_str()), 0);
    e.filterEdit->moduleLen -= 1;
    AceFile file;
    ASSERT_EQ(file.prep(path("filtered.edc").c_str()), 0);
    ASSERT_EQ(file.get_int(), ACE_OBJECT_MARKER);
    TeraEdit loaded;
    EXPECT_EQ(loaded.read(&file), -1);
}

// A map that sends a character to a token at or above its number of tokens
// (the dictionary's number of bit modules) is refused, alone and inside a
// dictionary.
TEST_F(DamagedEditTest, MapTokensBeyondTheModulesAreRefused) {
    TeraMapConfig config(nullptr);
    config.set_tokens("a-z");
    std::unique_ptr<TeraMap> map(config.compile());
    ASSERT_NE(map, nullptr);
    ASSERT_LT(map->num_tokens, 40);
    TeraEdit e;
    WordListReader reader(words(100));
    ASSERT_GT(e.make(&reader, map.get(), 0, 0, 0, 0, nullptr, nullptr), 0);
    ASSERT_GE(read_back(e), 0);
    const uint32_t q = e.mapConfig.token_map['q'];
    e.mapConfig.token_map['q'] = static_cast<uint32_t>(e.mapConfig.num_tokens + 3);
    EXPECT_EQ(read_back(e), -1);
    e.mapConfig.token_map['q'] = q;

    map->token_map['x'] = static_cast<uint32_t>(map->num_tokens) | (5u << 8);  // second token out of range
    StoredForm form([&](AceFile* f) { map->save(f); });
    TeraMap loaded;
    EXPECT_EQ(loaded.read(form.file()), -1);
    // Glob tokens are no modules: a glob entry stays valid.
    map->token_map['x'] = uint32_t(TERA_MAP_WILDCARD) << 8;
    StoredForm glob([&](AceFile* f) { map->save(f); });
    EXPECT_EQ(loaded.read(glob.file()), 0);
}

// An alias map claiming 2^32 - 2 keys (its lists are keyed by the slots) is
// refused at once instead of being checked key by key.
TEST_F(DamagedEditTest, AliasMapKeysBeyondTheEntriesAreRefused) {
    TeraEdit e;
    std::vector<std::string> list = words(100);
    WordListReader reader(list);
    ListAliases aliases({{list[1], list[2]}, {list[3], list[4]}});
    ASSERT_GT(e.make(&reader, nullptr, 0, 0, 0, 0, nullptr, &aliases), 0);
    ASSERT_NE(e.aliasMap, nullptr);
    ASSERT_GE(read_back(e), 0);
    const unsigned keys = e.aliasMap->numKeys;
    e.aliasMap->numKeys = 0xFFFFFFFEu;
    int rc = 0;
    EXPECT_LT(seconds_of([&] { rc = read_back(e); }), 2.0);
    EXPECT_EQ(rc, -1);
    e.aliasMap->numKeys = keys;
}

// One info of 0xFFFFFFFB with a reverse map: built from the values, not from
// a table of 2^32 cells.
TEST_F(DamagedEditTest, ReverseMapOfAHugeInfo) {
    class HugeInfo : public TeraReader {
      public:
        int next(char** string, unsigned* info, int64_t* location) override {
            if (n >= 3) return 0;
            static const char* texts[] = {"alpha", "beta", "gamma"};
            *string = const_cast<char*>(texts[n]);
            *info = n == 1 ? 0xFFFFFFFBu : static_cast<unsigned>(n);
            if (location) *location = n;
            ++n;
            return 1;
        }
        int rewind() override {
            n = 0;
            return 0;
        }
        int64_t size() override { return 3; }
        int n = 0;
    } reader;
    TeraEdit e;
    int rc = 0;
    EXPECT_LT(
        seconds_of([&] { rc = e.make(&reader, nullptr, 0, 0, TeraEdit::REVERSE, 0, nullptr, nullptr); }),
        2.0);
    ASSERT_GT(rc, 0);
    AceAttach arena;
    const char* s = e.get_string(0xFFFFFFFBu, &arena);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s, "beta");
}

// A query the phonetic coder refuses (invalid UTF-8): the query is made, the
// phonetic part stays empty, nothing leaks and no exception leaves the entry.
TEST_F(DamagedEditTest, InvalidUtf8QueriesWithAPhoneticPart) {
    std::unique_ptr<TeraTransform> soundex(TeraTransform::factory("SOUNDEX"));
    ASSERT_NE(soundex, nullptr);
    AceAttach scratch;
    ASSERT_THROW(soundex->code("\xc3\x28", &scratch), AceException) << "the case needs a coder that refuses";
    for (int filter : {0, 2}) {
        TeraEdit e;
        ASSERT_EQ(e.init(nullptr, soundex.get()), 0);
        WordListReader reader(words(100));
        ASSERT_GT(e.make(&reader, nullptr, filter, 0, TeraEdit::REVERSE, 0, nullptr, nullptr), 0);
        TeraQuery* q = nullptr;
        EXPECT_NO_THROW(q = e.create_query("ab\xc3\x28", TeraEval::LEVENSHTEIN, TeraEval::QUERY, 0, 50));
        ASSERT_NE(q, nullptr);
        EXPECT_NO_THROW(q->eval("abc"));
        EXPECT_NO_THROW(q->eval("x\xc3\x28"));
        q->release();
        TeraResult result("ab\xc3\x28", 100, 10, 255, nullptr);
        EXPECT_NO_THROW(e.recall(&result, TeraEval::LEVENSHTEIN, TeraEval::QUERY, 0, 0, 0, 50, nullptr));
        TeraScanGraph graph(0, "ab \xc3\x28 cd", 128, 10, 255, 0);
        EXPECT_NO_THROW(e.scan_sep(&graph, TeraEval::QUERY, 0, nullptr, 50, nullptr)) << filter;
    }
}

// A compressed table whose string buffer is cut to 4 bytes: decoding stops at
// the end of the input instead of reading zeros past it.
TEST(DamagedIndexTest, CompressedStringsStayInsideTheirInput) {
    std::mt19937 rng(3);
    std::vector<std::string> texts;
    for (int i = 0; i < 200; i++) {
        std::string s;
        for (int k = 0, n = 5 + static_cast<int>(rng() % 30); k < n; k++)
            s += static_cast<char>('a' + rng() % 16);
        texts.push_back(s);
    }
    std::vector<char*> list;
    for (std::string& s : texts) list.push_back(s.data());
    TeraIndex table;
    ASSERT_EQ(table.list_make(static_cast<int>(list.size()), list.data(), true, 0, nullptr), 0);
    ASSERT_TRUE(table.is_compressed());
    AceAttach arena;
    ASSERT_STREQ(table.get_line(7, &arena), texts[7].c_str());
    table.length = 4;
    for (unsigned id = 0; id < table.count; id++) {
        const char* s = table.get_line(id, &arena);
        ASSERT_NE(s, nullptr);
        EXPECT_LE(strlen(s), 32u) << id;  // 4 bytes hold at most 32 codes of one bit or more
    }
}

// "COUNT" blocks: a row count the file cannot hold and negative densities.
TEST(DamagedCountTest, RowCountsAndDensitiesAreChecked) {
    int groups[] = {2, 3, 1, 4};
    TeraCountGrouping grouping{3, groups, 0};
    TeraCount count(10, 4, &grouping);
    uint64_t row = 0x2A5;
    ASSERT_EQ(count.set_row(0, &row), 0);
    StoredForm good([&](AceFile* f) { count.save(f); });
    TeraCount loaded;
    ASSERT_EQ(loaded.read(good.file()), 0);
    ASSERT_EQ(loaded.densities_of()[0], 5);

    StoredForm huge([&](AceFile* f) { count.save(f); });
    int32_t rows = 0x7FFFFFF0;
    std::memcpy(huge.bytes_.data() + 4, &rows, 4);
    EXPECT_EQ(loaded.read(huge.file()), -1);

    StoredForm negative([&](AceFile* f) { count.save(f); });
    // The densities follow the row list's end marker (-1), 8-aligned.
    size_t at = 24;
    while (at + 4 <= negative.bytes_.size() && negative.int_at(at / 4) != -1) at += 4;
    ASSERT_LT(at, negative.bytes_.size());
    size_t densities = (at + 4 + 7) & ~size_t(7);
    ASSERT_EQ(negative.int_at(densities / 4), 5);
    int32_t minus = -5;
    std::memcpy(negative.bytes_.data() + densities, &minus, 4);
    EXPECT_EQ(loaded.read(negative.file()), -1);
}

// Every stored type of kernel/tera, damaged by cuts, bit flips and length
// edits: refused, or read into an object whose use stays inside it.
TEST_F(DamagedEditTest, StoredTypesRefuseDamage) {
    const AceDamageOptions nested{21, 300, 300, 4, true};  // a reader whose caller catches short reads

    // Maps, with characters beyond the first 256 in their Unicode index.
    TeraMapConfig config(nullptr);
    config.set_tokens("a-z");
    std::unique_ptr<TeraMap> map(config.compile());
    ASSERT_NE(map, nullptr);
    ace_expect_damage_refused("map", ace_stored_bytes([&](AceFile* f) { map->save(f); }), [](AceFile* file) {
        TeraMap back;
        int rc = back.read(file);
        if (rc < 0) return rc;
        AceAttach arena;
        char* tokens = back.map_string("hello world \xc3\xa9t\xc3\xa9", 0, &arena);
        if (tokens) back.unmap(tokens, &arena);
        back.normalize(
            "Stra\xc3\x9f"
            "e 12",
            0, &arena);
        return rc;
    });

    // Bit modules, plain and coded.
    for (int code = -1; code < TERA_MODULE_NUM_CODES; code += 2) {
        const int n = 40;
        TeraModule m{};
        m.codeType = TERA_MODULE_PLAIN;
        ASSERT_EQ(m.alloc(n), 0);
        for (int i = 0; i < n; i++) m.words()[i] = (i % 3 ? 0 : 0x9E3779B97F4A7C15ull * uint64_t(i + 1)) | 1;
        if (code >= 0) {
            ASSERT_EQ(m.encode(n, code), 0);
        }
        ace_expect_damage_refused(
            "module", ace_stored_bytes([&](AceFile* f) { m.save(f); }),
            [&](AceFile* file) {
                TeraModule back{};
                int rc = back.read(file, n);
                if (rc < 0) return rc;
                std::vector<uint64_t> words(n);
                back.decode_all(n, words.data());
                AceAttach arena;
                back.get_words(7, 30, &arena);
                back.release(file->is_mapped());
                return rc;
            },
            nested);
        m.release(0);
    }

    // String tables, plain and compressed.
    std::vector<std::string> texts = words(40);
    std::vector<char*> list;
    for (std::string& t : texts) list.push_back(t.data());
    for (bool compress : {false, true}) {
        TeraIndex table;
        ASSERT_EQ(table.list_make(static_cast<int>(list.size()), list.data(), compress, 0, nullptr), 0);
        ace_expect_damage_refused("string table",
                                  ace_stored_bytes([&](AceFile* f) { table.save_with_magic(f); }),
                                  [](AceFile* file) {
                                      TeraIndex back;
                                      int rc = back.read(file);
                                      if (rc < 0) return rc;
                                      AceAttach arena;
                                      for (unsigned id = 0; id < back.count && id < 200; id++)
                                          back.get_line(id, &arena);
                                      return rc;
                                  });
    }

    // Counts.
    int groups[] = {2, 3, 1, 4};
    TeraCountGrouping grouping{3, groups, 0};
    TeraCount count(70, 4, &grouping);
    uint64_t row[2] = {0x2A5, 0x11};
    ASSERT_EQ(count.set_row(0, row), 0);
    ASSERT_EQ(count.set_row(2, row), 0);
    ace_expect_damage_refused("count", ace_stored_bytes([&](AceFile* f) { count.save(f); }),
                              [](AceFile* file) {
                                  TeraCount back;
                                  int rc = back.read(file);
                                  if (rc < 0) return rc;
                                  AceAttach arena;
                                  const int all[] = {0, 1, 2, 3};
                                  uint64_t* v = back.and_rows(4, all, &arena);
                                  back.or_rows(4, all, &arena);
                                  back.first_entry(v);
                                  for (int entry = 0; entry < 80; entry++) back.get_numeric(entry, 0, 3);
                                  return rc;
                              });

    // Transform chains.
    std::unique_ptr<TeraTransform> chain(TeraTransform::factory("SUFFIX:ab < SUFFIX:xyz"));
    ASSERT_NE(chain, nullptr);
    ace_expect_damage_refused(
        "transform chain", ace_stored_bytes([&](AceFile* f) { chain->magic_save(f); }),
        [](AceFile* file) {
            std::unique_ptr<TeraTransform> back(TeraTransform::load(file));
            if (!back) return -1;
            AceAttach arena;
            back->code("text", &arena);
            back->eval("t");
            return 0;
        },
        nested);

    // Edit blocks: plain, with aliases, infos, strings and a phonetic part;
    // and filtered (with its filter block).
    std::unique_ptr<TeraTransform> soundex(TeraTransform::factory("SOUNDEX"));
    ASSERT_NE(soundex, nullptr);
    for (int filter : {0, 2}) {
        TeraEdit e;
        ASSERT_EQ(e.init(nullptr, soundex.get()), 0);
        std::vector<std::string> entries = words(20);
        WordListReader reader(entries);
        ListAliases aliases({{entries[1], entries[2]}, {entries[3], entries[4]}});
        ASSERT_GT(
            e.make(&reader, map.get(), filter, 0, TeraEdit::REVERSE, 0, nullptr, filter ? nullptr : &aliases),
            0);
        if (!filter) {
            ASSERT_EQ(e.bitModule[1].encode(e.moduleLen, 1), 0);
        }
        ace_expect_damage_refused("edit block", ace_stored_bytes([&](AceFile* f) { e.save_with_magic(f); }),
                                  [](AceFile* file) {
                                      TeraEdit back;
                                      int rc = back.read(file);
                                      if (rc < 0) return rc;
                                      AceAttach arena;
                                      for (int s = 0; s <= back.get_num_entries(); s++)
                                          back.get_entry(s, &arena);
                                      TeraResult result("abd", 100, 10, 255, nullptr);
                                      back.recall(&result, TeraEval::LEVENSHTEIN, TeraEval::QUERY, 0, 0, 0,
                                                  50, nullptr);
                                      return rc;
                                  },
                                  {21, 200, 200, 8, false});
    }
}

}  // namespace
