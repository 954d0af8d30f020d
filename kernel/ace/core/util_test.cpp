/*
 * Checks the path, time, registry, array and sort helpers with GoogleTest, mostly against literal
 * results and otherwise against the system's own stat, localtime_r and getpid. Path and size
 * helpers run from one table of rows, each in a fresh arena, with results turned into std::string
 * so that null can be compared too. File tests share a fixture that builds a temporary directory
 * before each test and removes it afterwards. The sort tests check the exact order of ties as well
 * as sortedness, so a different but still correct sort fails them. Managed-file registration
 * outlives the test that makes it, so its calls depend on their order.
 */
#include "ace/core/util.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

// Test files are compiled in batches: this file's names stay in its own namespace.
namespace util_test {

namespace {

// Gives null a printable form, because building a std::string from a null pointer is undefined; a
// null result then fails as a readable mismatch.
std::string S(const char* text) {
    return text ? std::string(text) : std::string("<null>");
}

// One table row. run returns a std::string, not a pointer, so the text no longer depends on the
// arena it was made in.
struct PathCase {
    const char* what;
    std::function<std::string(AceAttach&)> run;
    std::string expected;
};

TEST(AceUtilPaths, TableOfCases) {
    // Joins the three outputs with "|" into a string of its own before the local arena goes away.
    // ext starts at "kept", so the row for "name" shows that a name without a "." leaves *extOut
    // untouched.
    auto parts = [](const char* path) {
        AceAttach a;
        char *dir = nullptr, *name = nullptr, *ext = nullptr;
        char keep[] = "kept";
        ext = keep;
        get_file_parts(path, &dir, &name, &ext, &a);
        return S(dir) + "|" + S(name) + "|" + S(ext);
    };
    // The size rows follow whole-number division: 1536 / 1024 gives 1, so "1 KB". 2^50 is divided
    // the full four times, which leaves 2^10, hence "1024 TB" with no larger unit to move to.
    const std::vector<PathCase> cases = {
        {"base", [](AceAttach& a) { return S(ace_file_base("C:\\data\\cities.de.tera", &a)); }, "cities.de"},
        {"subextension",
         [](AceAttach& a) { return S(ace_file_subextension("C:\\data\\cities.de.tera", &a)); }, ".de"},
        {"subextension without",
         [](AceAttach& a) { return S(ace_file_subextension("C:\\data\\cities.tera", &a)); }, "cities"},
        {"subextension of x.main.bin",
         [](AceAttach& a) { return S(ace_file_subextension("d/x.main.bin", &a)); }, ".main"},
        {"base cut at the path's last dot", [](AceAttach& a) { return S(ace_file_base("dir.v2\\file", &a)); },
         "dir"},
        {"base with slashes", [](AceAttach& a) { return S(ace_file_base("a/b/c.txt", &a)); }, "c"},
        {"base without dot", [](AceAttach& a) { return S(ace_file_base("a/b\\file", &a)); }, "file"},
        {"extension", [](AceAttach&) { return S(ace_file_extension("a\\b.c")); }, "c"},
        {"extension before backslash", [](AceAttach&) { return S(ace_file_extension("a.b\\c")); }, ""},
        {"extension before slash", [](AceAttach&) { return S(ace_file_extension("a.b/c")); }, ""},
        {"extension none", [](AceAttach&) { return S(ace_file_extension("noext")); }, ""},
        {"name", [](AceAttach& a) { return S(ace_file_name("a/b\\c.txt", &a)); }, "c.txt"},
        {"name plain", [](AceAttach& a) { return S(ace_file_name("plain", &a)); }, "plain"},
        {"name_ptr null", [](AceAttach&) { return S(ace_file_name_ptr(nullptr)); }, "<null>"},
        {"directory", [](AceAttach& a) { return S(ace_file_directory("a/b\\c", &a)); }, "a/b"},
        {"directory none", [](AceAttach& a) { return S(ace_file_directory("c", &a)); }, ""},
        {"parts", [&](AceAttach&) { return parts("dir/sub\\name.tar.gz"); }, "dir/sub|name.tar|gz"},
        {"parts without dir or dot", [&](AceAttach&) { return parts("name"); }, "|name|kept"},
        {"add_extension", [](AceAttach& a) { return S(ace_add_extension("a", "b", &a)); }, "a.b"},
        {"path_join", [](AceAttach& a) { return S(ace_path_join("dir", "x.tera", &a)); }, "dir/x.tera"},
        {"path_join trailing separator", [](AceAttach& a) { return S(ace_path_join("dir/", "x", &a)); },
         "dir/x"},
        {"path_join empty directory", [](AceAttach& a) { return S(ace_path_join("", "x", &a)); }, "x"},
        {"size 0", [](AceAttach& a) { return S(ace_size_text(0, &a)); }, "0 B"},
        {"size 1023", [](AceAttach& a) { return S(ace_size_text(1023, &a)); }, "1023 B"},
        {"size 1536", [](AceAttach& a) { return S(ace_size_text(1536, &a)); }, "1 KB"},
        {"size 2^20", [](AceAttach& a) { return S(ace_size_text(int64_t(1) << 20, &a)); }, "1 MB"},
        {"size 2^30", [](AceAttach& a) { return S(ace_size_text(int64_t(3) << 30, &a)); }, "3 GB"},
        {"size 2^50", [](AceAttach& a) { return S(ace_size_text(int64_t(1) << 50, &a)); }, "1024 TB"},
        {"size negative", [](AceAttach& a) { return S(ace_size_text(-1, &a)); }, ""},
    };
    for (const PathCase& c : cases) {
        AceAttach arena;
        EXPECT_EQ(c.run(arena), c.expected) << c.what;
    }
}

class AceUtilFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = testing::TempDir() + "ace_util_XXXXXX";
        // mkdtemp writes the chosen name over the X characters in place, so it needs the writable
        // buffer of pattern, and dir may be copied only after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir = pattern;
        file = dir + "/a.txt";
        FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fputs("x", f);
        std::fclose(f);
    }
    void TearDown() override {
        // rmdir removes only an empty directory, so the file goes first; a test that adds other
        // entries has to delete them itself.
        std::remove(file.c_str());
        rmdir(dir.c_str());
    }
    std::string dir, file;
};

TEST_F(AceUtilFiles, TimesCountMillisecondsSince1601) {
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    int64_t m = ace_file_modification_time(file.c_str());
    int64_t a = ace_file_access_time(file.c_str());
    ASSERT_GT(m, 0);
    // Taking off the 1601 offset leaves Unix milliseconds, and the division drops the fraction
    // that st_mtime does not hold: an offset-free 1500 becomes second 1.
    EXPECT_EQ((m - ACE_MS_1601_TO_UNIX) / 1000, int64_t(st.st_mtime));
    EXPECT_EQ((a - ACE_MS_1601_TO_UNIX) / 1000, int64_t(st.st_atime));
    int64_t c = ace_file_creation_time(file.c_str());
    int64_t now = ace_current_time_1601();
    EXPECT_GE(now, m);
    // now was read before time(), so the difference is normally 0 or less; the 1 leaves room for
    // two clock readings that disagree slightly.
    EXPECT_LE((now - ACE_MS_1601_TO_UNIX) / 1000 - int64_t(time(nullptr)), 1);
    if (c != -1) {  // file systems without a birth time answer -1
        EXPECT_LE(c, now);
        // One hour in milliseconds. The file was created moments ago, so a value in another unit
        // or counted from 1970 falls far outside this window.
        EXPECT_GT(c, now - 3600 * 1000);
    }
    std::string missing = dir + "/missing";
    EXPECT_EQ(ace_file_modification_time(missing.c_str()), -1);
    // Only ordinary files have times here; a pipe is not waited for.
    EXPECT_EQ(ace_file_modification_time(dir.c_str()), -1);
    std::string pipe = dir + "/pipe";
    // No process opens the writing end, so an ordinary blocking open for reading would hang the
    // test here instead of failing it.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_EQ(ace_file_access_time(pipe.c_str()), -1);
    std::remove(pipe.c_str());
    EXPECT_EQ(ace_file_creation_time(""), -1);
    EXPECT_EQ(ace_file_access_time(nullptr), -1);
    EXPECT_EQ(ace_file_exists(file.c_str()), 1);
    // A directory counts as existing although its modification time was refused above: existence
    // needs only readable attributes.
    EXPECT_EQ(ace_file_exists(dir.c_str()), 1);
    EXPECT_EQ(ace_file_exists(missing.c_str()), 0);
}

// Links, "." and ".." resolved to one absolute path; a missing file gives
// null.
TEST_F(AceUtilFiles, RealPathResolvesLinksAndDots) {
    AceAttach arena;
    // The expected path is built from the resolved directory, not from dir, because the temporary
    // directory may itself be reached through a symbolic link.
    const char* real_dir = ace_real_path(dir.c_str(), &arena);
    ASSERT_NE(real_dir, nullptr);
    EXPECT_EQ(real_dir[0], '/');
    const std::string expected = std::string(real_dir) + "/a.txt";
    const std::string link = dir + "/link";
    ASSERT_EQ(symlink(file.c_str(), link.c_str()), 0);
    // Leaves the directory and enters it again by its own name, as in "/t/x/../x/a.txt" for a
    // directory "/t/x".
    const std::string up = dir + "/../" + ace_file_name_ptr(dir.c_str()) + "/a.txt";
    for (const std::string& p : {file, dir + "/./a.txt", up, link})
        EXPECT_EQ(S(ace_real_path(p.c_str(), &arena)), expected) << p;
    std::remove(link.c_str());
    EXPECT_EQ(ace_real_path((dir + "/missing").c_str(), &arena), nullptr);
    EXPECT_EQ(ace_real_path(nullptr, &arena), nullptr);
    EXPECT_EQ(ace_real_path(file.c_str(), nullptr), nullptr);
    EXPECT_EQ(ace_process_id(), static_cast<int>(getpid()));
}

// The registry functions take no handle, so mode and names carry over from call to call. The
// direct-mode checks must precede the first ace_add_managed_file, and the counts 1 and 2 hold only
// if nothing was registered earlier in the process.
TEST_F(AceUtilFiles, ManagedFilesSwitchToLookupMode) {
    // Direct mode: an existing file answers with its own name.
    EXPECT_EQ(S(ace_get_managed_file(file.c_str())), file);
    EXPECT_EQ(ace_get_managed_file((dir + "/missing").c_str()), nullptr);
    EXPECT_EQ(ace_get_managed_file(""), nullptr);
    // A refused registration still switches the mode.
    EXPECT_EQ(ace_add_managed_file("", "name"), -1);
    // The file still exists, but lookup mode consults only registered names, and none has been
    // accepted yet.
    EXPECT_EQ(ace_get_managed_file(file.c_str()), nullptr);
    EXPECT_EQ(ace_add_managed_file("/run/one", "base.one"), 1);
    EXPECT_EQ(ace_add_managed_file("/run/two", "base.two"), 2);
    // Registering a known name again replaces its path and adds no entry, so the count stays 2.
    EXPECT_EQ(ace_add_managed_file("/run/one.new", "base.one"), 2);
    EXPECT_EQ(S(ace_get_managed_file("base.one")), "/run/one.new");
    EXPECT_EQ(S(ace_get_managed_file("base.two")), "/run/two");
    EXPECT_EQ(ace_get_managed_file("base.three"), nullptr);
}

TEST(AceUtilArrays, SearchUniqueMerge) {
    const char* strings[] = {"a", "c", "e"};
    // "b" is absent; the last smaller text is "a" at position 0. The next line gets the same 0 for
    // an exact match, so a caller must compare the text to tell the two apart.
    EXPECT_EQ(ace_bsearch_str("b", strings, 0, 3), 0);
    EXPECT_EQ(ace_bsearch_str("a", strings, 0, 3), 0);
    EXPECT_EQ(ace_bsearch_str("0", strings, 0, 3), -1);
    EXPECT_EQ(ace_bsearch_str("e", strings, 0, 3), 2);
    EXPECT_EQ(ace_bsearch_str("f", strings, 0, 3), 2);
    EXPECT_EQ(ace_bsearch_str("d", strings, 1, 3), 1);
    // "a" does stand at position 0, but that is outside the searched range, so this 0 means "none
    // smaller" and not a hit.
    EXPECT_EQ(ace_bsearch_str("a", strings, 1, 3), 0);  // lo - 1

    int records[] = {10, 20, 30, 40};
    auto cmp = [](const void* k, const void* r) {
        int a = *static_cast<const int*>(k), b = *static_cast<const int*>(r);
        // Yields -1, 0 or 1 without a subtraction of the values, which could overflow.
        return (a > b) - (a < b);
    };
    int key = 35;
    // 35 is absent; the last smaller record is 30 at position 2.
    EXPECT_EQ(ace_bsearch(&key, records, 0, 4, sizeof(int), cmp), 2);
    key = 40;
    EXPECT_EQ(ace_bsearch(&key, records, 0, 4, sizeof(int), cmp), 3);
    key = 5;
    EXPECT_EQ(ace_bsearch(&key, records, 0, 4, sizeof(int), cmp), -1);

    uint32_t values[] = {1, 1, 2, 5, 5, 5, 9};
    EXPECT_EQ(ace_unique_sorted(values, 7), 4);
    // Only the first four places are compared, since the returned count marks where the valid
    // values end.
    EXPECT_EQ(std::vector<uint32_t>(values, values + 4), (std::vector<uint32_t>{1, 2, 5, 9}));
    EXPECT_EQ(ace_unique_sorted(values, 0), 0);

    // out has room for 3 + 2 values as the merge requires, though only 4 are written because the 3
    // heads both arrays at the same moment.
    uint32_t a[] = {1, 3, 5}, b[] = {3, 4}, out[5];
    EXPECT_EQ(ace_merge_sorted(out, 3, a, 2, b), 4);
    EXPECT_EQ(std::vector<uint32_t>(out, out + 4), (std::vector<uint32_t>{1, 3, 4, 5}));
    EXPECT_EQ(ace_merge_sorted(out, 0, a, 2, b), 2);

    struct tm mine, theirs;
    // 365 days after the epoch, early 1971 or late 1970 depending on the time zone; comparing with
    // localtime_r keeps the test independent of that zone.
    time_t t = 86400 * 365;
    ASSERT_NE(ace_localtime(t, &mine), nullptr);
    localtime_r(&t, &theirs);
    EXPECT_EQ(mine.tm_year, theirs.tm_year);
    EXPECT_EQ(mine.tm_yday, theirs.tm_yday);
    AceAttach arena;
    EXPECT_EQ(ace_localtime_attach(t, &arena)->tm_hour, theirs.tm_hour);
}

// key is what gets compared; id records the input position, which makes the order of equal keys
// visible.
struct Item {
    int key;
    int id;
};

// Receives the stored pointers themselves, not addresses of array slots as the C library's qsort
// would pass, hence a single cast to Item.
int by_key(const void* a, const void* b) {
    int x = static_cast<const Item*>(a)->key, y = static_cast<const Item*>(b)->key;
    return (x > y) - (x < y);
}

std::string order(const std::vector<Item*>& items) {
    std::string r;
    for (Item* it : items) r += std::to_string(it->key) + ":" + std::to_string(it->id) + " ";
    return r;
}

TEST(AceUtilSort, QsortTieOrderIsFixed) {
    // Up to 6 items: insertion sort puts equal keys in reverse input order.
    std::vector<Item> small = {{2, 0}, {1, 1}, {2, 2}, {1, 3}, {2, 4}};
    std::vector<Item*> p;
    for (Item& it : small) p.push_back(&it);
    ASSERT_EQ(ace_qsort(reinterpret_cast<void**>(p.data()), int(p.size()), by_key), 0);
    // Key 1 came in as ids 1, 3 and leaves as 3, 1; key 2 came in as 0, 2, 4 and leaves as 4, 2,
    // 0.
    EXPECT_EQ(order(p), "1:3 1:1 2:4 2:2 2:0 ");

    // Nine items: pivot items[1346245787 mod 9] = items[2], and the tie order
    // that follows from the partition.
    std::vector<Item> nine = {{3, 0}, {1, 1}, {3, 2}, {2, 3}, {1, 4}, {3, 5}, {2, 6}, {1, 7}, {2, 8}};
    p.clear();
    for (Item& it : nine) p.push_back(&it);
    ace_qsort(reinterpret_cast<void**>(p.data()), int(p.size()), by_key);
    // Ties are neither kept nor reversed here: key 1 goes from ids 1, 4, 7 to 4, 1, 7. Another
    // pivot or partition scheme could sort correctly and still fail this line.
    EXPECT_EQ(order(p), "1:4 1:1 1:7 2:6 2:3 2:8 3:2 3:0 3:5 ");
}

TEST(AceUtilSort, QsortSortsEveryShapeTheSameWayEachTime) {
    // The fixed seed and the generator's standardized sequence give the same input on every run.
    std::mt19937 rng(17);
    std::vector<std::vector<int>> inputs;
    std::vector<int> v(2000);
    // 2000 items share at most 300 keys, so ties are certain.
    for (int& x : v) x = int(rng() % 300);
    inputs.push_back(v);
    std::sort(v.begin(), v.end());
    inputs.push_back(v);
    std::reverse(v.begin(), v.end());
    inputs.push_back(v);
    // With equal keys throughout, no comparison ever separates two items.
    inputs.push_back(std::vector<int>(500, 7));
    for (const auto& keys : inputs) {
        std::vector<Item> items;
        for (size_t i = 0; i < keys.size(); ++i) items.push_back({keys[i], int(i)});
        std::vector<Item*> p1, p2;
        // Pointers are taken only once items is complete, since push_back may move its elements.
        for (Item& it : items) p1.push_back(&it);
        p2 = p1;
        ace_qsort(reinterpret_cast<void**>(p1.data()), int(p1.size()), by_key);
        int calls = 0;
        // The lambda captures nothing, so it converts to a plain function pointer; the counter has
        // to travel through the context argument.
        ace_qsort_ctx(
            reinterpret_cast<void**>(p2.data()), int(p2.size()),
            [](const void* a, const void* b, void* ctx) {
                ++*static_cast<int*>(ctx);
                return by_key(a, b);
            },
            &calls);
        EXPECT_GT(calls, 0);
        EXPECT_TRUE(std::is_sorted(p1.begin(), p1.end(), [](Item* a, Item* b) { return a->key < b->key; }));
        // Compares addresses, not keys, so both sort functions must also agree on the order of
        // ties.
        EXPECT_EQ(p1, p2);  // same input, same permutation
    }
}

TEST(AceUtilSort, SortIdsByUsesTheComparison) {
    // Ids sorted by a key table given as user data.
    std::mt19937 rng(5);
    std::vector<int> keys(3000);
    for (int& k : keys) k = int(rng() % 50);
    // Orders ids by their entry in the table passed as data, so each id must be a valid index into
    // it.
    auto cmp = [](uint32_t a, uint32_t b, void* data) {
        const int* k = static_cast<const int*>(data);
        return (k[a] > k[b]) - (k[a] < k[b]);
    };
    std::vector<uint32_t> ids(keys.size());
    for (size_t i = 0; i < ids.size(); ++i) ids[i] = uint32_t(i);
    ASSERT_EQ(sort_ids_by(ids.data(), int(ids.size()), cmp, keys.data()), 0);
    EXPECT_TRUE(
        std::is_sorted(ids.begin(), ids.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; }));
    // Sortedness by key alone would miss an id that was lost or written twice; sorted again by
    // value, the ids must be exactly 0 to 2999.
    std::vector<uint32_t> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    for (size_t i = 0; i < sorted.size(); ++i) ASSERT_EQ(sorted[i], uint32_t(i));  // a permutation

    // Up to 6 values: insertion keeps equal values in input order.
    int small_keys[] = {1, 0, 1, 0, 1, 0};
    uint32_t small[] = {0, 1, 2, 3, 4, 5};
    sort_ids_by(small, 6, cmp, small_keys);
    // The odd ids have key 0 and come first as 1, 3, 5, then 0, 2, 4: input order within each key,
    // the opposite of ace_qsort's small case.
    EXPECT_EQ(std::vector<uint32_t>(small, small + 6), (std::vector<uint32_t>{1, 3, 5, 0, 2, 4}));

    // 100 values exceed the insertion limit of 6, so this takes the quicksort path with every
    // value equal to the pivot.
    std::vector<uint32_t> same(100, 3);
    sort_ids_by(
        same.data(), 100, [](uint32_t, uint32_t, void*) { return 0; }, nullptr);
    EXPECT_EQ(same, std::vector<uint32_t>(100, 3));
}

}  // namespace

}  // namespace util_test

TEST(CompareFirstIntTest, OrdersEveryPairOfValues) {
    struct Item {
        int32_t key;
        int32_t rest;
    };
    // The extremes are where a subtraction would go wrong: INT32_MAX - INT32_MIN is 2^32 - 1,
    // which wraps to -1 in 32 bits and would reverse the order.
    const int32_t values[] = {INT32_MIN, -2, 0, 1, INT32_MAX};
    for (int32_t a : values) {
        for (int32_t b : values) {
            // The second fields differ on purpose: for equal keys the answer must be 0, so a
            // comparison that looked beyond the first integer would show.
            Item x{a, 99}, y{b, -99};
            int want = a < b ? -1 : a > b ? 1 : 0;
            EXPECT_EQ(ace_compare_first_int(&x, &y), want) << a << " vs " << b;
        }
    }
}
