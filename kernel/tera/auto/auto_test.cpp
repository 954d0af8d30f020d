// The automaton dictionary: build from word lists (entry numbers against
// the byte order of the list), stored form round trips and damaged blocks,
// exact lookups with globs, prefix intervals, completion against `look`,
// spilling and the order check of the automaton build.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ace/container/big_tree.h"
#include "ace/container/id_map.h"
#include "ace/core/exception.h"
#include "ace/core/test_support.h"
#include "tera/auto/auto.h"
#include "tera/auto/auto_test_support.h"
#include "tera/result/result.h"
#include "tera/text/map.h"

namespace {

// The sorted distinct lines of a word list in byte order; fails the test
// when the list is missing.
std::vector<std::string> sorted_words(const char* path) {
    std::vector<std::string> words = auto_read_words(path);
    EXPECT_FALSE(words.empty()) << "missing word list " << path << " (Debian package wamerican)";
    std::sort(words.begin(), words.end());
    words.erase(std::unique(words.begin(), words.end()), words.end());
    if (!words.empty() && words[0].empty()) words.erase(words.begin());
    return words;
}

TEST(TeraAutoData, SmallDictionaryNumbersEntriesInByteOrder) {
    auto dict = auto_build({"b", "ab", "a"}, nullptr, 0);
    const TeraAutoData* d = dict->get_forward();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->get_num_paths(), 4);
    EXPECT_EQ(dict->lookup("a"), 1);
    EXPECT_EQ(dict->lookup("ab"), 2);
    EXPECT_EQ(dict->lookup("b"), 3);
    EXPECT_EQ(dict->lookup(""), 0);
    EXPECT_EQ(dict->lookup("abc"), 0);
    AceAttach arena;
    EXPECT_STREQ(dict->get_entry(2, &arena), "ab");
    EXPECT_EQ(dict->get_entry(4, &arena), nullptr);
    EXPECT_EQ(dict->get_entry(-1, &arena), nullptr);
    // The state after "a" is final and continues on "b".
    uint32_t s = d->base[static_cast<int>('a')].nextState;
    EXPECT_EQ(d->base[s].token, 0);
    EXPECT_EQ(d->base[s - d->base[s].token + 'b'].token, 'b');

    auto empty = auto_build({}, nullptr, 0);
    EXPECT_EQ(empty->get_num_paths(), 1);
    EXPECT_EQ(empty->lookup("a"), 0);
}

TEST(TeraAutoData, DuplicatesMergeAndNoInfoLeavesEntriesBare) {
    WordInfoReader reader({{"x", 7}, {"y", 8}, {"x", 9}});
    TeraAuto dict;
    NullReporter quiet;
    ASSERT_EQ(dict.make(&reader, nullptr, 0, 0, &quiet, nullptr, nullptr), 3);
    int count = 0;
    const unsigned* infos = nullptr;
    EXPECT_EQ(dict.get_infos("x", &count, &infos), 1);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::set<unsigned>(infos, infos + 2), (std::set<unsigned>{7, 9}));

    reader.rewind();
    TeraAuto bare;
    ASSERT_EQ(bare.make(&reader, nullptr, 0, TeraAuto::NO_INFO, &quiet, nullptr, nullptr), 3);
    EXPECT_EQ(bare.get_infos("x", &count, &infos), 1);
    EXPECT_EQ(count, 0);
}

// The whole system list: the entry of every word is its rank in byte order,
// with and without path compression, and the backward automaton holds the
// reversed words.
TEST(TeraAutoData, WordListRanksWithAndWithoutPathCompression) {
    std::vector<std::string> words = sorted_words("/usr/share/dict/american-english");
    ASSERT_FALSE(words.empty());
    {
        // The same order and count as the system's byte-order sort.
        FILE* p = popen("LC_ALL=C sort -u /usr/share/dict/american-english", "r");
        ASSERT_NE(p, nullptr);
        std::vector<std::string> sorted;
        char line[512];
        while (fgets(line, sizeof line, p)) {
            std::string s(line);
            if (!s.empty() && s.back() == '\n') s.pop_back();
            if (!s.empty()) sorted.push_back(s);
        }
        pclose(p);
        ASSERT_EQ(sorted, words);
    }
    for (int options : {int(TeraAuto::BIDIRECT), TeraAuto::PATH_COMPRESS | TeraAuto::BIDIRECT}) {
        auto dict = auto_build(words, nullptr, options);
        const TeraAutoData* d = dict->get_forward();
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->get_num_paths(), static_cast<int>(words.size()) + 1);
        if (options & TeraAuto::PATH_COMPRESS) {
            EXPECT_GT(d->numSegments, 0u);
        }
        AceAttach arena;
        for (size_t i = 0; i < words.size(); i++) {
            ASSERT_EQ(dict->lookup(words[i].c_str()), static_cast<int>(i) + 1) << words[i];
            char* text = dict->get_entry(static_cast<int>(i) + 1, &arena);
            ASSERT_NE(text, nullptr);
            ASSERT_EQ(words[i], text);
            if ((i & 1023) == 0) arena.free_all();
        }
        // for_each visits the entries in order.
        size_t n = 0;
        d->for_each([&](const char* tokens, unsigned entry) {
            EXPECT_EQ(entry, n + 1);
            EXPECT_EQ(words[n], tokens);
            n++;
            return 0;
        });
        EXPECT_EQ(n, words.size());
        // The backward automaton maps back onto the same entries.
        const TeraAutoData* b = dict->get_back();
        ASSERT_NE(b, nullptr);
        for (size_t i = 0; i < words.size(); i += 97) {
            std::string r(words[i].rbegin(), words[i].rend());
            int be = b->lookup_tokens(r.c_str());
            ASSERT_GT(be, 0);
            EXPECT_EQ(dict->reverseToForward[be], static_cast<int>(i) + 1);
        }
    }
}

// An entry far deeper than a thread's stack has frames for: the build, the
// backward automaton (made by walking the forward one) and the walk itself
// keep their own stacks.
TEST(TeraAutoData, EntryLongerThanTheStackIsDeep) {
    std::string deep(60000, 'x');
    deep[30000] = 'y';
    const std::vector<std::string> words = {"abc", deep};
    AceDefaultCollectReporter quiet;  // the long-entry warning
    for (int options : {int(TeraAuto::BIDIRECT), TeraAuto::PATH_COMPRESS | TeraAuto::BIDIRECT}) {
        auto dict = auto_build(words, nullptr, options);
        ASSERT_NE(dict->get_back(), nullptr);
        EXPECT_EQ(dict->lookup(deep.c_str()), 2);
        size_t n = 0;
        dict->get_forward()->for_each([&](const char* tokens, unsigned entry) {
            EXPECT_EQ(words[n], tokens);
            EXPECT_EQ(entry, n + 1);
            n++;
            return 0;
        });
        EXPECT_EQ(n, 2u);
    }
}

// The in-word keys of an entry of n tokens take n^2 / 2 bytes: an entry of
// three million tokens (4.5 TB of keys) is refused before its keys are made,
// and the same automaton then builds the keys of an ordinary list.
TEST(TeraAutoData, InwordKeysBeyondTheMachinesMemoryAreRefused) {
    std::string huge(3000000, 'x');
    huge[1500000] = 'y';
    TeraAuto dict(nullptr, nullptr);
    NullReporter quiet;
    {
        WordInfoReader reader({{"abc", 1}, {huge, 2}});
        try {
            dict.make(&reader, nullptr, 0, TeraAuto::INWORD, &quiet, nullptr, nullptr);
            ADD_FAILURE() << "an entry of 4.5 TB of in-word keys was built";
        } catch (const std::bad_alloc& e) {
            EXPECT_NE(std::string(e.what()).find("in-word keys"), std::string::npos) << e.what();
        }
    }
    const std::string longest(999, 'x');
    WordInfoReader reader({{"abc", 1}, {longest, 2}});
    ASSERT_GE(dict.make(&reader, nullptr, 0, TeraAuto::INWORD, &quiet, nullptr, nullptr), 1);
    ASSERT_NE(dict.get_back(), nullptr);
    for (const char* key : {"ba", "cba", "xx", longest.c_str()})
        EXPECT_GT(dict.get_back()->lookup_tokens(key), 0) << key;
    EXPECT_EQ(dict.get_back()->lookup_tokens("abc"), 0);
}

TEST(TeraAutoData, LargeHashFallbackAndCapacityClamp) {
    std::vector<std::string> words = sorted_words("/usr/share/dict/american-english");
    int saved = TeraAutoData::largeHashCapacity;
    TeraAutoData::largeHashCapacity = 1;  // any two large values force the fallback
    auto dict = auto_build(words, nullptr, 0);
    TeraAutoData::largeHashCapacity = saved;
    const TeraAutoData* d = dict->get_forward();
    EXPECT_EQ(d->hashLimit, 0xffffu);
    EXPECT_EQ(d->numLarge, d->space);
    for (size_t i = 0; i < words.size(); i += 13)
        EXPECT_EQ(dict->lookup(words[i].c_str()), static_cast<int>(i) + 1);
    words.resize(std::min<size_t>(words.size(), 3000));
    for (int capacity : {0, 10, 150}) {
        auto c = auto_build(words, nullptr, 0, capacity);
        EXPECT_GT(c->get_capacity(), 0);
        EXPECT_EQ(c->lookup(words[5].c_str()), 6);
    }
}

TEST(TeraAutoData, ReaderOutOfOrderThrows) {
    // Token strings in ascending order break the descending order of a reader build.
    WordInfoReader reader({{"a", 1}, {"b", 2}});
    TeraAutoData data(nullptr);
    NullReporter quiet;
    try {
        data.make(nullptr, &reader, 0, 0, 0, 0, 10, nullptr, &quiet);
        FAIL() << "no exception";
    } catch (const AceException& e) {
        EXPECT_STREQ(e.condition, "Reader doesn't provide strings in correct order");
    }
    WordInfoReader good({{"c", 1}, {"b", 2}, {"b", 3}, {"a", 4}});
    AceIdMap info;
    EXPECT_EQ(data.make(nullptr, &good, 0, 0, 0, 0, 10, &info, &quiet), 4);
    EXPECT_EQ(data.lookup("b"), 2);
    const unsigned* v = nullptr;
    EXPECT_EQ(info.get(2, &v), 2u);
}

// ---- Stored form ----

class TeraAutoFileTest : public AceTempDirTest {};

TEST_F(TeraAutoFileTest, RoundTripStreamAndMapped) {
    std::vector<std::string> words = sorted_words("/usr/share/dict/american-english");
    words.resize(std::min<size_t>(words.size(), 5000));
    for (int options : {int(TeraAuto::REVERSE | TeraAuto::BIDIRECT),
                        TeraAuto::REVERSE | TeraAuto::INWORD | TeraAuto::PATH_COMPRESS}) {
        auto dict = auto_build(words, nullptr, options);
        std::string file = path("auto.obj");
        ASSERT_GE(dict->dump(file.c_str()), 0);
        for (int mode : {ACE_LOAD_READ, ACE_LOAD_MAP}) {
            TeraAuto back;
            ASSERT_EQ(back.load(file.c_str(), mode), static_cast<int>(words.size()) + 1);
            EXPECT_EQ(back.get_flags(), dict->get_flags() & ~(options & TeraAuto::INWORD ? 0 : 0));
            EXPECT_EQ(back.get_back() != nullptr, (options & TeraAuto::BIDIRECT) != 0);
            AceAttach arena;
            for (size_t i = 0; i < words.size(); i += 7) {
                EXPECT_EQ(back.lookup(words[i].c_str()), static_cast<int>(i) + 1);
                EXPECT_STREQ(back.get_entry(static_cast<int>(i) + 1, &arena), words[i].c_str());
                // Word i carries info i + 1.
                EXPECT_STREQ(back.get_string(static_cast<unsigned>(i) + 1, &arena), words[i].c_str());
            }
        }
        std::unique_ptr<AceWrap> loaded(AceWrap::factory_path(file.c_str(), TeraAuto::TYPE_NAME));
        ASSERT_NE(loaded, nullptr);
        EXPECT_EQ(dynamic_cast<TeraAuto*>(loaded.get())->lookup(words[3].c_str()), 4);
    }
}

TEST_F(TeraAutoFileTest, DamagedBlocksFailCleanly) {
    std::vector<std::string> words = sorted_words("/usr/share/dict/american-english");
    words.resize(std::min<size_t>(words.size(), 300));
    auto dict = auto_build(words, nullptr, TeraAuto::BIDIRECT | TeraAuto::PATH_COMPRESS);
    std::string file = path("auto.obj");
    ASSERT_GE(dict->dump(file.c_str()), 0);
    std::string bytes = read_file(file);
    // Truncations and byte flips all over the block: never a crash, and a
    // block that reads must answer without leaving its arrays.
    std::vector<size_t> cuts;
    for (size_t c = 8; c < bytes.size(); c += bytes.size() / 40) cuts.push_back(c);
    for (size_t c : cuts) {
        TeraAuto t;
        EXPECT_LT(t.load_buffer(bytes.data(), static_cast<int64_t>(c)), 0) << c;
    }
    int readable = 0;
    for (size_t at = 8; at < bytes.size(); at += 37) {
        std::string broken = bytes;
        broken[at] = static_cast<char>(broken[at] ^ 0x5a);
        TeraAuto t;
        if (t.load_buffer(broken.data(), static_cast<int64_t>(broken.size())) >= 0) {
            readable++;
            AceAttach arena;
            for (size_t i = 0; i < words.size(); i += 11) {
                t.lookup(words[i].c_str());
                t.get_entry(static_cast<int>(i), &arena);
            }
        }
    }
    SUCCEED() << readable << " damaged copies still read";
}

// ---- Exact walks ----

TEST(TeraAutoExact, GlobsClassesStarAndSkip) {
    auto dict = auto_build({"abc", "axc", "ac", "ab", "abd", "abxz", "newyork", "b"}, auto_glob_map(), 0);
    auto exact = [&](const char* q, int options = TeraAutoRecall::DONT_RESOLVE) {
        TeraResult r(q, 0, 100, 255, nullptr);
        dict->exact(&r, options);
        return auto_texts(r);
    };
    using S = std::set<std::string>;
    EXPECT_EQ(exact("a?c"), (S{"abc", "axc"}));
    EXPECT_EQ(exact("a[bx]c"), (S{"abc", "axc"}));
    EXPECT_EQ(exact("a[by]c"), (S{"abc"}));
    EXPECT_EQ(exact("ab*z"), (S{"ab", "abc", "abd", "abxz"}));
    EXPECT_EQ(exact("abc"), (S{"abc"}));
    EXPECT_EQ(exact("zz"), S{});
    EXPECT_EQ(exact("new york"), S{});
    EXPECT_EQ(exact("new york", TeraAutoRecall::DONT_RESOLVE | 0x2000), (S{"newyork"}));
    // Resolved: the infos of the entries.
    TeraResult r("abc", 0, 100, 255, nullptr);
    dict->exact(&r, 0);
    ASSERT_EQ(r.num_cands(), 1);
    EXPECT_EQ(r.groups->head->first_info(), 1u);  // "abc" was given first
}

TEST(TeraAutoExact, EntryWildcards) {
    auto dict = auto_build({"a*c"}, auto_glob_map(), TeraAuto::ALLOW_WILD);
    auto exact = [&](const char* q) {
        TeraResult r(q, 0, 100, 255, nullptr);
        dict->exact(&r, TeraAutoRecall::DONT_RESOLVE | TeraAutoRecall::NO_GLOB);
        return r.num_cands();
    };
    EXPECT_EQ(exact("abc"), 1);
    EXPECT_EQ(exact("abbc"), 1);
    EXPECT_EQ(exact("ac"), 0);
}

TEST(TeraAutoExact, IntervalAndComplete) {
    std::vector<std::string> words = {"ab",  "abc", "abd", "abda", "abdb", "abdc",
                                      "abe", "abf", "abg", "abh",  "ac",   "b"};
    auto dict = auto_build(words, nullptr, 0);
    // Ten entries begin with "ab"; a count of 3 gives the three lowest ids.
    TeraResult r("ab", 0, 100, 255, nullptr);
    r.biggest_group = 3;
    dict->interval(&r, TeraAutoRecall::DONT_RESOLVE, 0);
    std::set<int> ids;
    for (const TeraCandGroup* g = r.groups; g; g = g->next)
        for (const TeraCand* c = g->head; c; c = c->next) ids.insert(c->count);
    EXPECT_EQ(ids, (std::set<int>{1, 2, 3}));
    TeraResult all("ab", 0, 100, 255, nullptr);
    dict->interval(&all, TeraAutoRecall::DONT_RESOLVE, 1);
    EXPECT_EQ(auto_texts(all).size(), 10u);

    char* out[20];
    // A proper prefix lists the entries that begin with it, in entry order,
    // up to the count; a text no entry begins with lists nothing.
    int n = dict->complete("a", 20, out);
    ASSERT_EQ(n, 11);
    EXPECT_STREQ(out[0], "ab");
    EXPECT_STREQ(out[10], "ac");
    for (int i = 0; i < n; i++) free(out[i]);
    ASSERT_EQ(dict->complete("a", 2, out), 2);
    EXPECT_STREQ(out[1], "abc");
    free(out[0]);
    free(out[1]);
    EXPECT_EQ(dict->complete("abx", 20, out), 0);
    EXPECT_EQ(dict->complete("c", 20, out), 0);
    n = dict->complete("abd", 20, out);
    ASSERT_EQ(n, 4);
    std::vector<std::string> got(out, out + n);
    for (int i = 0; i < n; i++) free(out[i]);
    EXPECT_EQ(got, (std::vector<std::string>{"abd", "abda", "abdb", "abdc"}));
    ASSERT_EQ(dict->complete("abd", 1, out), 1);
    EXPECT_STREQ(out[0], "abd");
    free(out[0]);
}

// The ids of an unresolved interval are entry numbers, the numbers get_entry
// reads back; resolved, the candidates carry the entries' infos instead (and
// the count field then counts them, it is no entry number).
TEST(TeraAutoExact, IntervalIdsAreTheEntryNumbersOfGetEntry) {
    auto dict = auto_build({"prea", "preb", "prec", "pred", "pree", "other"}, nullptr, TeraAuto::BIDIRECT);
    for (int strings = 0; strings < 2; strings++) {
        TeraResult r("pre", 0, 100, 255, nullptr);
        r.biggest_group = 10;
        dict->interval(&r, TeraAutoRecall::DONT_RESOLVE, strings);
        std::set<std::string> named;
        for (const TeraCandGroup* g = r.groups; g; g = g->next)
            for (const TeraCand* c = g->head; c; c = c->next) {
                ASSERT_TRUE(c->is_unresolved());
                AceAttach arena;
                const char* text = dict->get_entry(c->count, &arena);
                ASSERT_NE(text, nullptr);
                if (strings) {
                    EXPECT_STREQ(c->string, text);
                }
                named.insert(text);
            }
        EXPECT_EQ(named, (std::set<std::string>{"prea", "preb", "prec", "pred", "pree"})) << strings;
    }
    AceAttach arena;
    EXPECT_STREQ(dict->get_entry(1, &arena), "other");
    TeraResult resolved("pre", 0, 100, 255, nullptr);
    resolved.biggest_group = 10;
    dict->interval(&resolved, 0, 0);
    std::set<unsigned> infos;
    for (const TeraCandGroup* g = resolved.groups; g; g = g->next)
        for (const TeraCand* c = g->head; c; c = c->next) {
            const unsigned* v = nullptr;
            ASSERT_EQ(c->get_infos(&v), 1);
            infos.insert(v[0]);
        }
    EXPECT_EQ(infos, (std::set<unsigned>{1, 2, 3, 4, 5}));  // word i carries info i + 1
}

// complete lists what `look` lists, in entry order, for entries and prefixes.
TEST(TeraAutoExact, CompleteMatchesLook) {
    std::vector<std::string> words = sorted_words("/usr/share/dict/american-english");
    auto dict = auto_build(words, nullptr, TeraAuto::PATH_COMPRESS);
    // Entries and proper prefixes alike (preachie ends inside a compressed
    // chain); qqqz begins no entry.
    for (const char* prefix : {"walk", "rain", "abs", "Ca", "zoo", "pre", "preach", "preachie", "qqqz"}) {
        std::string cmd =
            std::string("LC_ALL=C look -b '") + prefix + "' /usr/share/dict/american-english 2>/dev/null";
        // look -b wants a sorted file; filter the full list instead.
        std::vector<std::string> expected;
        for (const std::string& w : words)
            if (w.compare(0, std::strlen(prefix), prefix) == 0) expected.push_back(w);
        std::vector<char*> out(expected.size() + 5);
        int n = dict->complete(prefix, static_cast<int>(out.size()), out.data());
        std::vector<std::string> got(out.begin(), out.begin() + std::max(n, 0));
        for (int i = 0; i < n; i++) free(out[i]);
        EXPECT_EQ(got, expected) << prefix;
    }
    // `look` itself on the list's own prefix (the list is not in byte order,
    // so compare as sets).
    FILE* p = popen("look walk /usr/share/dict/american-english", "r");
    ASSERT_NE(p, nullptr) << "missing command look (Debian package bsdextrautils)";
    std::set<std::string> looked;
    char line[512];
    while (fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        looked.insert(s);
    }
    pclose(p);
    std::vector<char*> out(looked.size() + 5);
    int n = dict->complete("walk", static_cast<int>(out.size()), out.data());
    std::set<std::string> got;
    for (int i = 0; i < n; i++) {
        got.insert(out[i]);
        free(out[i]);
    }
    EXPECT_EQ(got, looked);
}

// ---- Spilling ----

class TeraAutoSpillTest : public AceTempDirTest {};

TEST_F(TeraAutoSpillTest, SpilledBuildEqualsPlainBuild) {
    std::vector<std::pair<std::string, unsigned>> entries;
    std::vector<std::string> words = sorted_words("/usr/share/dict/american-english");
    for (size_t i = 0; i < words.size() && i < 3000; i += 3)
        entries.push_back({words[i], static_cast<unsigned>(i)});
    entries.push_back({"line\nbreak", 0});
    entries.push_back({"carriage\rreturn", 0xffffffffu});
    entries.push_back({words[0], 0});  // a second info for an entry
    std::reverse(entries.begin(), entries.end());
    std::string temp = path("spill.dat");
    for (int options : {0, int(TeraAuto::NO_INFO)}) {
        WordInfoReader reader(entries);
        NullReporter quiet;
        TeraAuto plain;
        ASSERT_GT(plain.make(&reader, nullptr, 0, options, &quiet, nullptr, nullptr), 0);
        reader.rewind();
        TeraAuto::set_spill_limits(100, 50);
        TeraAuto spilled;
        int rc = spilled.make(&reader, nullptr, 0, options, &quiet, nullptr, temp.c_str());
        TeraAuto::set_spill_limits(0, 0);
        ASSERT_EQ(rc, plain.get_num_paths());
        EXPECT_GT(TeraAuto::last_spill_count(), 2);
        for (const auto& f : std::filesystem::directory_iterator(dir_))
            EXPECT_EQ(f.path().extension(), ".dat") << "left behind: " << f.path();
        // The same entries with the same infos.
        TeraAutoReader a(plain.get_forward(), plain.get_info_handle());
        TeraAutoReader b(spilled.get_forward(), spilled.get_info_handle());
        std::multiset<std::pair<std::string, unsigned>> sa, sb;
        char* s;
        unsigned info;
        int64_t loc;
        while (a.next(&s, &info, &loc) > 0) sa.insert({s, info});
        while (b.next(&s, &info, &loc) > 0) sb.insert({s, info});
        EXPECT_EQ(sa, sb);
        EXPECT_EQ(sa.size(), options ? entries.size() - 1 : entries.size());
    }
}

TEST_F(TeraAutoSpillTest, ExistingSpillFileIsRefused) {
    std::string temp = path("spill.dat");
    write_file(path("spill000.tmp"), "keep");
    std::vector<std::pair<std::string, unsigned>> entries;
    for (int i = 0; i < 300; i++) entries.push_back({"w" + std::to_string(i), static_cast<unsigned>(i)});
    WordInfoReader reader(entries);
    NullReporter quiet;
    TeraAuto::set_spill_limits(100, 50);
    TeraAuto dict;
    int rc = dict.make(&reader, nullptr, 0, 0, &quiet, nullptr, temp.c_str());
    TeraAuto::set_spill_limits(0, 0);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(read_file(path("spill000.tmp")), "keep");
}

TEST(TeraAutoAliases, AliasLinesAddEntries) {
    ListAliasReader aliases({{"x", "y", 3}, {"", "z", 1}});
    WordInfoReader reader({{"a", 1}});
    TeraAuto dict;
    AceCollectReporter rep;
    ASSERT_EQ(dict.make(&reader, nullptr, 0, 0, &rep, &aliases, nullptr), 4);
    EXPECT_GT(dict.lookup("x"), 0);
    EXPECT_GT(dict.lookup("y"), 0);
    EXPECT_TRUE(dict.get_flags() & TeraAuto::HAS_ALIASES);
    EXPECT_TRUE(rep.has("Skipping line 2 of alias definition due to wrong format"));
}

}  // namespace
