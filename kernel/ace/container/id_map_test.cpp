/*
 * Builds AceIdMap from tables of plain vectors and holds every answer against the table it came
 * from. A table passes through Lists into bulk lists, build lays them out, and expect_same
 * compares the lookups; round_trip then repeats the check on copies read from a stream, a mapping
 * and a buffer. The table builders are shaped so that each one leads to a known layout, which the
 * tests assert before they rely on it. Later tests compare stored bytes between thread counts,
 * damage stored forms, and pin the return values for refused input. SectionBits changes a setting
 * shared by all maps, so it has to be in scope before the build it is meant for.
 */
#include "ace/container/id_map.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ace/container/bit_array.h"
#include "ace/container/block_index.h"
#include "ace/container/bmap.h"
#include "ace/core/build_threads.h"
#include "ace/core/reporter.h"
#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "ace/io/test_stored_form.h"

// Test files are compiled in batches: this file's names stay in its own namespace.
namespace id_map_test {

namespace {

// Serves as the answer for a missing key or value, as a key that lies outside any map (numKeys
// cannot exceed it), and as the largest value a list can hold.
constexpr unsigned NONE = 0xFFFFFFFFu;
using Ref = std::vector<std::vector<unsigned>>;

// Bulk lists of a reference table: empty entries become null lists, except
// where emptyList marks a non-null list of count 0.
class Lists {
  public:
    // A null list and a list of count 0 both mean "no values" to a lookup, but they are different
    // inputs to build, so emptyList lets a test mix the two. It matters just for entries that are
    // empty in ref; a filled entry gets its list either way.
    explicit Lists(const Ref& ref, const std::function<bool(unsigned)>& emptyList = nullptr) {
        for (unsigned k = 0; k < ref.size(); k++) {
            AceBulk::List* list = nullptr;
            if (!ref[k].empty() || (emptyList && emptyList(k))) {
                list = bulk_.alloc(static_cast<int>(ref[k].size()));
                for (size_t j = 0; j < ref[k].size(); j++) list->values[j] = ref[k][j];
            }
            lists_.push_back(list);
        }
    }
    AceBulk::List** data() { return lists_.data(); }
    unsigned size() const { return static_cast<unsigned>(lists_.size()); }

  private:
    // lists_ holds plain pointers to lists allocated from bulk_, so a Lists object has to outlive
    // the build calls that are given data().
    AceBulk bulk_;
    std::vector<AceBulk::List*> lists_;
};

// Every key of the table, and some beyond it, answers its reference values,
// in one lookup and in two steps alike.
void expect_same(const AceIdMap& map, const Ref& ref, const std::string& what) {
    // The five extra keys test the range check. A map may also end before the table does:
    // first_ten has 100 entries but numKeys 10, so keys 10 to 99 take that path too.
    for (unsigned k = 0; k < ref.size() + 5; k++) {
        AceIdValues v = map.get_values(k);
        const AceIdValues twoSteps = map.values_from(k, map.first_cell(k));
        ASSERT_EQ(twoSteps.count, v.count) << what << " key " << k;
        // Compares addresses, not contents: both ways of looking up must end at the same cell of
        // the map. For a key out of range first_cell returns 0, which could also be a list number,
        // so values_from has to test the key again.
        ASSERT_EQ(twoSteps.values, v.values) << what << " key " << k;
        const std::vector<unsigned> empty;
        const std::vector<unsigned>& want = k < ref.size() ? ref[k] : empty;
        ASSERT_EQ(v.count, want.size()) << what << " key " << k;
        if (want.empty()) {
            ASSERT_EQ(v.values, nullptr) << what << " key " << k;
            continue;
        }
        // A failed ASSERT leaves this helper but not the test that called it, so the caller goes
        // on with its next step.
        ASSERT_EQ(std::vector<unsigned>(v.values, v.values + v.count), want) << what << " key " << k;
    }
    EXPECT_EQ(map.get_values(NONE).count, 0u);
    EXPECT_EQ(map.values_from(NONE, map.first_cell(NONE)).count, 0u);
}

class TempFile {
  public:
    explicit TempFile(const char* name)
        : path_(testing::TempDir() + "/idmap_" + name + "_" + std::to_string(getpid())) {}
    ~TempFile() { std::remove(path_.c_str()); }
    const char* path() const { return path_.c_str(); }

  private:
    std::string path_;
};

// The stored form of a map in an 8-byte aligned buffer.
struct Stored {
    // The element type gives the 8-byte alignment; size counts the bytes in use and may be smaller
    // than the vector. The truncation test shortens size alone.
    std::vector<uint64_t> words;
    int64_t size = 0;
    unsigned char* bytes() { return reinterpret_cast<unsigned char*>(words.data()); }
};

// Saves twice: first into a scanning AceFile that yields the length, then into a buffer of that
// length. The checks are EXPECT because ASSERT cannot be used in a function that returns a value.
Stored to_buffer(const AceIdMap& map) {
    Stored s;
    AceFile count;
    count.scan();
    EXPECT_EQ(map.save(&count), 0);
    s.size = count.get_position();
    // Rounds up to whole words with at least one byte to spare: a size of 40 gives 40 / 8 + 1 = 6
    // words, or 48 bytes. The zero fill gives the bytes behind the stored form a fixed value.
    s.words.assign(static_cast<size_t>(s.size / 8 + 1), 0);
    AceFile out;
    EXPECT_EQ(out.init_write(s.words.data(), s.size), 0);
    EXPECT_EQ(map.save(&out), 0);
    EXPECT_EQ(out.get_position(), s.size);
    return s;
}

// The AceFile ends with this function, while a map loaded from a buffer counts as mapped and may
// point into s.words. So s has to outlive the map, which is why callers declare the Stored first
// and the map after it.
int read_buffer(AceIdMap* map, Stored& s) {
    AceFile in;
    EXPECT_EQ(in.init_read(s.words.data(), s.size), 0);
    return map->read(&in);
}

// Saves to a file and checks the map read back by stream, by mapping and from
// a buffer; check runs on each loaded map.
void round_trip(const AceIdMap& map, const char* name,
                const std::function<void(const AceIdMap&, const std::string&)>& check) {
    TempFile file(name);
    {
        AceFile f;
        ASSERT_EQ(f.build(file.path()), 0);
        f.put_int(7);  // the map aligns itself behind other data
        ASSERT_EQ(map.save(&f), 0);
        f.close();
    }
    // Mode 0 reads through a stream and the map owns its arrays; mode 1 maps the file and the
    // arrays point into the view. f is declared before read, so the view is still there when the
    // map is destroyed.
    for (int mode = 0; mode < 2; mode++) {
        AceFile f;
        ASSERT_EQ(mode ? f.map(file.path()) : f.prep(file.path()), 0);
        EXPECT_EQ(f.get_int(), 7);
        AceIdMap read;
        ASSERT_EQ(read.read(&f), 0) << name;
        EXPECT_EQ(read.mapped != 0, mode == 1);
        check(read, std::string(name) + (mode ? " mapped" : " stream"));
        read.clear();  // a mapped map frees nothing of the view
        EXPECT_EQ(read.get_values(0).count, 0u);
    }
    Stored s = to_buffer(map);
    AceIdMap read;
    ASSERT_EQ(read_buffer(&read, s), 0);
    check(read, std::string(name) + " buffer");
}

// Sets the section limit for one test.
class SectionBits {
  public:
    // Keeps the previous setting and restores it in the destructor, which also runs when a failed
    // ASSERT leaves the test early. Without that, later tests would build with a lowered limit.
    // Bits outside 1..32 are refused with -1, and restoring -1 is then refused as well, so the
    // setting stays as it was.
    explicit SectionBits(int bits) : old_(AceIdMap::set_section_bits(bits)) {}
    ~SectionBits() { AceIdMap::set_section_bits(old_); }

  private:
    int old_;
};

enum Layout { DENSE_OFFSETS, DENSE_PRIMARY, SPARSE_OFFSETS, SPARSE_PRIMARY, TINY, DEDUP };

const char* layout_name(Layout l) {
    // Indexed by the enumerator's value, so the strings must stay in the order of Layout.
    const char* names[] = {"dense offsets",  "dense primary", "sparse offsets",
                           "sparse primary", "tiny",          "dedup"};
    return names[l];
}

Layout layout_of(const AceIdMap& m) {
    // The list number arrays are tested first because a map of shared lists also has one of the
    // four plain layouts below them; asked in another order, it would be reported as that inner
    // layout.
    if (m.tinyDedup) return TINY;
    if (m.dedup) return DEDUP;
    if (m.sparseKeys) return m.primary ? SPARSE_PRIMARY : SPARSE_OFFSETS;
    return m.primary ? DENSE_PRIMARY : DENSE_OFFSETS;
}

struct Case {
    const char* name;
    std::function<Ref()> make;
    Layout layout;
    int sectionBits;  // 32: none
    bool sections;    // the map needs sections
    bool unique;      // every value belongs to one key: the reverse map can be built
    std::function<bool(unsigned)> emptyList;
};

// Leads to dense primary. 4286 of the 5000 keys have values, 86 of them three values, 4458 values
// in total. Dense primary takes 5000 + 87 + 258 = 5345 cells, dense offsets 5001 + 4458 = 9459.
// Key 50 holds {200, 201, 202}; key 150 is a multiple of 50 too, but 150 % 7 is 3, so it stays
// empty. The step of 4 between keys keeps the values unique.
Ref mostly_single() {
    Ref r(5000);
    for (unsigned k = 0; k < 5000; k++) {
        if (k % 7 == 3) continue;
        r[k].push_back(k * 4);
        if (k % 50 == 0) r[k].insert(r[k].end(), {k * 4 + 1, k * 4 + 2});
    }
    return r;
}

// Four keys spread over 300001 positions rule out the dense layouts. Counting a closing entry for
// each offsets array, sparse offsets take 4 + 5 + 7 = 16 cells and sparse primary 4 + 4 + 3 + 5 =
// 16, so the expected layout also depends on how build settles a tie.
Ref few_keys() {
    Ref r(300001);
    r[7] = {1, 2};
    r[1000] = {3};
    r[50000] = {4, 5, 6};
    r[300000] = {7};
    return r;
}

// With single values alone the primary cell replaces both the offset and the value, so sparse
// primary comes out smaller than the 2 + 3 + 2 = 7 cells of sparse offsets.
Ref few_single_keys() {
    Ref r(90001);
    r[5] = {11};
    r[90000] = {12};
    return r;
}

// The list depends on k % lists alone, so keys share contents but not list objects. With lists = 3
// the contents are {0, 1000, 5000}, {1} and {2, 1002}. With 300 there are too many distinct lists
// for one byte per key. Multiples of 11 stay empty.
Ref shared_lists(unsigned keys, unsigned lists) {
    Ref r(keys);
    for (unsigned k = 0; k < keys; k++) {
        if (k % 11 == 0) continue;
        unsigned j = k % lists;
        r[k] = {j, j + 1000};
        if (j % 3 == 0) r[k].push_back(j + 5000);
        if (j % 3 == 1) r[k] = {j};
    }
    return r;
}

// Lists of 2 to 5 values, 14 per four keys, with no single values, so a primary array would be
// pure extra cost. At most five values fall into each key's step of 8, so no value repeats. 200
// keys give 700 values, 3000 keys give 10500.
Ref many_values(unsigned keys) {
    Ref r(keys);
    for (unsigned k = 0; k < keys; k++) {
        for (unsigned j = 0; j < 2 + k % 4; j++) r[k].push_back(k * 8 + j);
    }
    return r;
}

// 2000 of the 20000 keys hold six values each, which makes 12000 side values. That is above 2^12 -
// 1 = 4095, so the side lists need sections while the 18000 single values stay in the primary
// array.
Ref single_with_long_lists() {
    Ref r(20000);
    for (unsigned k = 0; k < 20000; k++) {
        r[k].push_back(k * 8);
        if (k % 10 == 0) {
            for (unsigned j = 1; j < 6; j++) r[k].push_back(k * 8 + j);
        }
    }
    return r;
}

// Keys 10 to 99 are empty at the end of the table, which build cuts off: the resulting map has 10
// keys and 20 values.
Ref first_ten() {
    Ref r(100);
    for (unsigned k = 0; k < 10; k++) r[k] = {k * 2, k * 2 + 1};
    return r;
}

// A case's section bits work together with its table. At 10 bits the limit is 1023 against 10500
// values. At 9 bits it is 511 against the 600 values of the 300 distinct lists (100 each of one,
// two and three values), so a smaller table could stop needing sections. The emptyList of the
// 3-list case turns multiples of 22 into lists of count 0 and leaves the odd multiples of 11 null.
std::vector<Case> cases() {
    return {
        {"mostly single values", mostly_single, DENSE_PRIMARY, 32, false, true, nullptr},
        {"few keys", few_keys, SPARSE_OFFSETS, 32, false, true, nullptr},
        {"few keys with single values", few_single_keys, SPARSE_PRIMARY, 32, false, true, nullptr},
        {"70000 keys sharing 3 lists", [] { return shared_lists(70000, 3); }, TINY, 32, false, false,
         [](unsigned k) { return k % 22 == 0; }},
        {"70000 keys sharing 300 lists", [] { return shared_lists(70000, 300); }, DEDUP, 32, false, false,
         nullptr},
        {"many values", [] { return many_values(200); }, DENSE_OFFSETS, 32, false, true, nullptr},
        {"values needing sections", [] { return many_values(3000); }, DENSE_OFFSETS, 10, true, true, nullptr},
        {"side lists needing sections", single_with_long_lists, DENSE_PRIMARY, 12, true, true, nullptr},
        {"shared lists needing sections", [] { return shared_lists(70000, 300); }, DEDUP, 9, true, false,
         nullptr},
        {"keys 0..9 of 100", first_ten, DENSE_OFFSETS, 32, false, true, nullptr},
    };
}

TEST(AceIdMapTest, EveryLayoutAnswersTheSameBeforeAndAfterStorage) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        SectionBits bits(c.sectionBits);
        Ref ref = c.make();
        Lists lists(ref, c.emptyList);
        AceIdMap map;
        ASSERT_EQ(map.build(lists.size(), lists.data(), nullptr), 0);
        EXPECT_STREQ(layout_name(layout_of(map)), layout_name(c.layout));
        EXPECT_EQ(map.numSections > 0, c.sections);
        expect_same(map, ref, c.name);
        // The reverse map is built before round_trip, so it is part of the stored form and the
        // loaded copies can be asked for it as well.
        if (c.unique) {
            ASSERT_EQ(map.build_reverse(), 0);
            for (unsigned k = 0; k < ref.size(); k++) {
                for (unsigned v : ref[k]) ASSERT_EQ(map.reverse_lookup(v), k);
            }
        }
        round_trip(map, "layouts", [&](const AceIdMap& read, const std::string& what) {
            EXPECT_EQ(layout_of(read), layout_of(map)) << what;
            EXPECT_EQ(read.numSections, map.numSections) << what;
            expect_same(read, ref, what);
            if (c.unique) {
                ASSERT_NE(read.reverseInfo, nullptr);
                for (unsigned k = 0; k < ref.size(); k++) {
                    for (unsigned v : ref[k]) ASSERT_EQ(read.reverse_lookup(v), k) << what;
                }
                // maxValue + 1 cannot wrap to 0 here, because build_reverse refuses a map whose
                // largest value is 0xFFFFFFFF.
                EXPECT_EQ(read.reverse_lookup(map.maxValue + 1), NONE);
            }
        });
    }
}

// The per-key array copied out of a mapped file answers as the mapping did,
// in every layout; a map not mapped, one with sparse keys or sectioned
// offsets, or one whose array is under the size asked for keeps its arrays.
// The mapping's pages given back are read from the file again: a second map
// read from the same mapping afterwards answers the same.
TEST(AceIdMapTest, KeyCellsCopiedOutOfAMappingAnswerTheSame) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        SectionBits bits(c.sectionBits);
        const Ref ref = c.make();
        Lists lists(ref, c.emptyList);
        AceIdMap built;
        ASSERT_EQ(built.build(lists.size(), lists.data(), nullptr), 0);
        // False for sparse keys, and for sectioned offsets that are read directly by key. A
        // sectioned map with a primary array or list numbers does copy, since its per-key cell is
        // one of those and not an offset.
        const bool copies =
            !built.sparseKeys && !(built.sections && !built.primary && !built.dedup && !built.tinyDedup);
        EXPECT_FALSE(built.copy_key_cells(0, false));  // built, not mapped
        TempFile file("key_cells");
        {
            AceFile f;
            ASSERT_EQ(f.build(file.path()), 0);
            f.put_int(7);  // the arrays do not start on a page
            ASSERT_EQ(built.save(&f), 0);
            f.close();
        }
        AceFile f;
        ASSERT_EQ(f.map(file.path()), 0);
        EXPECT_TRUE(f.is_unlocked_mapping());
        EXPECT_EQ(f.get_int(), 7);
        AceIdMap read;
        ASSERT_EQ(read.read(&f), 0);
        const void* cells[] = {read.tinyDedup, read.dedup, read.primary, read.offsets};
        // A minimum of 2^40 bytes is more than any of these arrays takes, so the call must refuse
        // and leave the pointers alone; the next call asks with a minimum of 0.
        EXPECT_FALSE(read.copy_key_cells(int64_t(1) << 40, true));  // under the size asked for
        ASSERT_EQ(read.copy_key_cells(0, true), copies);
        const void* after[] = {read.tinyDedup, read.dedup, read.primary, read.offsets};
        // Exactly one array moved when the map copies, none otherwise.
        int moved = 0;
        for (int i = 0; i < 4; ++i) moved += cells[i] != after[i];
        EXPECT_EQ(moved, copies ? 1 : 0);
        // The second call returns true because the array was copied already. For maps that cannot
        // be copied it stays false.
        EXPECT_EQ(read.copy_key_cells(0, true), copies);  // once only
        expect_same(read, ref, "copied");
        // The first read moved the file position past the map, so the leading int has to be read
        // again before the second map.
        ASSERT_EQ(f.rewind(), 0);
        EXPECT_EQ(f.get_int(), 7);
        AceIdMap again;
        ASSERT_EQ(again.read(&f), 0);
        expect_same(again, ref, "read again from the mapping");
        read.clear();  // frees the copy, nothing of the view
        expect_same(again, ref, "after the copy's map was cleared");

        // From a buffer (marked as mapped, but no mapping to give back) and
        // from a stream.
        Stored stored = to_buffer(built);
        AceFile in;
        ASSERT_EQ(in.init_read(stored.words.data(), stored.size), 0);
        EXPECT_FALSE(in.is_unlocked_mapping());
        AceIdMap fromBuffer;
        ASSERT_EQ(fromBuffer.read(&in), 0);
        // The source here is the vector's own memory and not a file mapping, so releaseSource must
        // be false: those pages could not be filled again from a file.
        EXPECT_EQ(fromBuffer.copy_key_cells(0, false), copies);
        expect_same(fromBuffer, ref, "copied from a buffer");
        AceFile stream;
        ASSERT_EQ(stream.prep(file.path()), 0);
        EXPECT_FALSE(stream.is_unlocked_mapping());
        EXPECT_EQ(stream.get_int(), 7);
        AceIdMap fromStream;
        ASSERT_EQ(fromStream.read(&stream), 0);
        // A map read from a stream owns its arrays, so it is refused in the same way as a built
        // one.
        EXPECT_FALSE(fromStream.copy_key_cells(0, false));
    }
}

// Keys of single values, of several and of none in an uneven pattern, so
// that the parts of a threaded build start at different kinds of keys.
Ref mixed_lists(unsigned keys) {
    Ref r(keys);
    for (unsigned k = 0; k < keys; k++) {
        // The second condition empties whole runs of keys, such as 3000 to 3999 and 10000 to
        // 10999, so a thread's part may begin or end inside a long gap.
        if (k % 13 == 5 || (k / 1000) % 7 == 3) continue;
        r[k].push_back(k * 3);
        if (k % 17 == 0) r[k].insert(r[k].end(), {k * 3 + 1, k * 3 + 2});
    }
    return r;
}

TEST(AceIdMapTest, SeveralBuildThreadsStoreTheMapOfOne) {
    struct Big {
        const char* name;
        std::function<Ref()> make;
        int sectionBits;
        std::function<bool(unsigned)> emptyList;
    };
    // These tables are larger than those of the layout test or leave long gaps, which gives the
    // threads parts of uneven content. At 16 bits the limit is 65535, and many_values(40000) holds
    // 140000 values. The last table has no value at all, just null lists and lists of count 0.
    const std::vector<Big> bigs = {
        {"dense primary", [] { return mixed_lists(100003); }, 32, nullptr},
        {"dense offsets", [] { return many_values(70001); }, 32, nullptr},
        {"sparse offsets", few_keys, 32, nullptr},
        {"sparse primary", few_single_keys, 32, nullptr},
        {"sparse primary, many keys",
         [] {
             // Keeping every third key leaves fewer than 66668 keys. Two cells for each, plus the
             // few side lists, stay below the 200000 cells that a dense primary array alone would
             // need.
             Ref r = mixed_lists(200000);
             for (unsigned k = 0; k < r.size(); k++)
                 if (k % 3) r[k].clear();
             return r;
         },
         32, nullptr},
        {"tiny", [] { return shared_lists(70000, 3); }, 32, [](unsigned k) { return k % 22 == 0; }},
        {"dedup", [] { return shared_lists(70000, 300); }, 32, nullptr},
        {"sections", [] { return many_values(40000); }, 16, nullptr},
        {"empty lists only", [] { return Ref(50000); }, 32, [](unsigned k) { return k % 5 == 0; }},
    };
    for (const Big& b : bigs) {
        SCOPED_TRACE(b.name);
        SectionBits bits(b.sectionBits);
        Ref ref = b.make();
        Lists lists(ref, b.emptyList);
        AceIdMap one;
        ASSERT_EQ(one.build(lists.size(), lists.data()), 0);
        // The comparison is made on stored bytes and not on answers, so list numbers, the order of
        // side lists and section bases must not depend on the number of threads either.
        Stored want = to_buffer(one);
        for (int threads : {2, 3, 8}) {
            AceBuildThreads scope(threads);
            AceIdMap map;
            ASSERT_EQ(map.build(lists.size(), lists.data()), 0) << threads;
            Stored got = to_buffer(map);
            // Must come before the memcmp, which reads want.size bytes from both buffers.
            ASSERT_EQ(got.size, want.size) << threads;
            EXPECT_EQ(std::memcmp(got.bytes(), want.bytes(), static_cast<size_t>(want.size)), 0) << threads;
            if (threads == 8) expect_same(map, ref, b.name);
        }
    }
}

TEST(AceIdMapTest, SingleValuesAreAnsweredInPlace) {
    Ref ref = mostly_single();
    Lists lists(ref);
    AceIdMap map;
    ASSERT_EQ(map.build(lists.size(), lists.data()), 0);
    ASSERT_NE(map.primary, nullptr);
    AceIdValues one = map.get_values(1);
    ASSERT_EQ(one.count, 1u);
    // The pointer leads into the primary array itself, so a single value is returned without a
    // copy and stays valid as long as the map's arrays do.
    EXPECT_EQ(one.values, map.primary + 1);
    unsigned multi = 0;
    for (const auto& values : ref) multi += values.size() > 1;
    EXPECT_EQ(map.numSideKeys, multi);
    // Side list n is stored as 0xFFFFFFFE - n. With 86 lists the last one, n = 85, is stored as
    // 0xFFFFFFFF - 86, which is exactly the threshold: cells below it are single values, cells
    // from there to 0xFFFFFFFE are references, and 0xFFFFFFFF means none.
    EXPECT_EQ(map.sideThreshold, NONE - multi);
    AceIdValues three = map.get_values(50);
    ASSERT_EQ(three.count, 3u);
    EXPECT_EQ(three.values[2], 202u);
    // Keys without values: (0, null).
    EXPECT_EQ(map.get_values(3).values, nullptr);
    EXPECT_EQ(map.get_first(3), NONE);
    EXPECT_EQ(map.get_first(50), 200u);
    const unsigned* out = nullptr;
    EXPECT_EQ(map.get(50, &out), 3u);
    EXPECT_EQ(out, three.values);
    unsigned buffer[3];
    // A buffer that is too small gives -1 and not a shortened copy.
    EXPECT_EQ(map.copy_values(50, buffer, 2), -1);
    EXPECT_EQ(map.copy_values(50, buffer, 3), 3);
    EXPECT_EQ(buffer[1], 201u);
}

TEST(AceIdMapTest, CountsOfTheBuiltLayouts) {
    Ref ten = first_ten();
    Lists tenLists(ten);
    AceIdMap map;
    ASSERT_EQ(map.build(tenLists.size(), tenLists.data()), 0);
    EXPECT_EQ(map.numKeys, 10u);
    EXPECT_EQ(map.arraySize, 10u);
    EXPECT_EQ(map.totalValues, 20);
    EXPECT_EQ(map.maxValue, 19u);
    EXPECT_EQ(map.key_at(4), 4u);
    EXPECT_EQ(map.key_at(10), NONE);

    Ref few = few_keys();
    Lists fewLists(few);
    // Builds into a map that is already in use, so fields of the earlier layout must not show
    // through.
    ASSERT_EQ(map.build(fewLists.size(), fewLists.data()), 0);
    EXPECT_EQ(map.numKeys, 300001u);
    EXPECT_EQ(map.arraySize, 4u);
    EXPECT_EQ(map.key_at(2), 50000u);
    EXPECT_EQ(map.key_at(4), NONE);  // beyond sparseKeys, though below numKeys

    Ref shared = shared_lists(70000, 3);
    Lists sharedLists(shared, [](unsigned k) { return k % 22 == 0; });
    ASSERT_EQ(map.build(sharedLists.size(), sharedLists.data()), 0);
    ASSERT_NE(map.tinyDedup, nullptr);
    // The empty list is number 1 (the shortest), a null list 0; 3 lists + the empty one.
    EXPECT_EQ(map.arraySize, 5u);
    // Key 0 is a multiple of 22 and gets the list of count 0; key 11 is an odd multiple of 11 and
    // keeps its null list. Both numbers differ from the 0xFF marker, so (0, null) must come out of
    // the layout behind the list numbers.
    EXPECT_EQ(map.tinyDedup[0], 1);
    EXPECT_EQ(map.tinyDedup[11], 0);
    EXPECT_EQ(map.get_values(0).count, 0u);
    EXPECT_EQ(map.get_values(0).values, nullptr);
}

TEST(AceIdMapTest, BuildArgumentsAndEmptyMaps) {
    Ref ten = first_ten();
    Lists lists(ten);
    AceIdMap map;
    ASSERT_EQ(map.build(lists.size(), lists.data()), 0);
    // Zero keys is a success that changes nothing, not a request for an empty map; a table without
    // any values, as further down, does replace the map with an empty one.
    EXPECT_EQ(map.build(0, lists.data()), 0);
    EXPECT_EQ(map.build(5, nullptr), -1);
    EXPECT_EQ(map.numKeys, 10u);  // untouched
    expect_same(map, ten, "untouched");

    Ref none(50);
    Lists empty(none, [](unsigned k) { return k % 2 == 0; });
    ASSERT_EQ(map.build(empty.size(), empty.data()), 0);
    EXPECT_EQ(map.numKeys, 0u);
    EXPECT_EQ(map.get_values(0).count, 0u);
    round_trip(map, "empty", [](const AceIdMap& read, const std::string&) {
        EXPECT_EQ(read.numKeys, 0u);
        EXPECT_EQ(read.get_values(0).count, 0u);
    });
}

TEST(AceIdMapTest, ReverseMapRefusals) {
    AceIdMap map;
    Ref dup(4);
    dup[0] = {5};
    dup[2] = {7, 5};
    Lists dupLists(dup);
    ASSERT_EQ(map.build(dupLists.size(), dupLists.data()), 0);
    // Value 5 belongs to keys 0 and 2, so it has no single key to return. The forward map must go
    // on answering after the refusal.
    EXPECT_EQ(map.build_reverse(), -1);
    EXPECT_EQ(map.reverse_lookup(5), NONE);
    expect_same(map, dup, "after a failed reverse");

    Ref zero(3);
    zero[1] = {0};
    Lists zeroLists(zero);
    ASSERT_EQ(map.build(zeroLists.size(), zeroLists.data()), 0);
    EXPECT_EQ(map.build_reverse(), 0);
    // Here 0 is the largest value, and the lookup of 0 gives NONE although the build returned 0.
    // In the layouts test value 0 is found, as its maps also hold larger values.
    EXPECT_EQ(map.reverse_lookup(0), NONE);
    EXPECT_EQ(map.reverse_lookup(1), NONE);

    Ref top(3);
    // 0xFFFFFFFF cannot stand in a primary cell, where it means "none", so the layout has to keep
    // this single value in a list for the lookup to return it.
    top[1] = {NONE};
    top[2] = {3, 4};
    Lists topLists(top);
    ASSERT_EQ(map.build(topLists.size(), topLists.data()), 0);
    expect_same(map, top, "largest value");
    EXPECT_EQ(map.build_reverse(), -1);
}

TEST(AceIdMapTest, SparseValuesGetACompactReverseMap) {
    Ref ref(20);
    for (unsigned k = 0; k < 10; k++) ref[k] = {k};
    for (unsigned k = 10; k < 20; k++) ref[k] = {1000000 + k};
    Lists lists(ref);
    AceIdMap map;
    ASSERT_EQ(map.build(lists.size(), lists.data()), 0);
    ASSERT_EQ(map.build_reverse(), 0);
    ASSERT_NE(map.blockIndex, nullptr);
    // One entry per stored value: 20, although the values reach up to 1000019. Value 500 lies in
    // the gap between the two groups and must be reported as missing, not as a neighbour's key.
    EXPECT_EQ(map.reverseInfo->count, 20);
    EXPECT_EQ(map.reverse_lookup(1000015), 15u);
    EXPECT_EQ(map.reverse_lookup(3), 3u);
    EXPECT_EQ(map.reverse_lookup(500), NONE);
    round_trip(map, "reverse", [](const AceIdMap& read, const std::string& what) {
        ASSERT_NE(read.blockIndex, nullptr) << what;
        EXPECT_EQ(read.reverse_lookup(1000015), 15u) << what;
        EXPECT_EQ(read.reverse_lookup(9), 9u) << what;
        EXPECT_EQ(read.reverse_lookup(10), NONE) << what;
    });
}

TEST(AceIdMapTest, BuildFromMapGivesTheSparseOffsetsLayout) {
    // Enough keys for an inner page: for_each must deliver them ascending.
    Ref ref(30001);
    AceBulk bulk;
    BMap<AceBulk::List*> tree;
    for (unsigned n = 0; n < 3000; n++) {
        // 7919 and 30001 have no common factor, so the 3000 keys are distinct. Key 30000 would
        // first come up at n = 23356, so the empty list inserted below replaces none of them and
        // arraySize stays 3000.
        unsigned key = (n * 7919u) % 30001u;  // inserted out of order
        AceBulk::List** slot = tree.find_or_insert(key);
        for (unsigned j = 0; j <= n % 3; j++) {
            // append is given the address of the tree's slot, so the list it makes or extends is
            // the one the tree holds.
            bulk.append(slot, key * 4 + j);
            ref[key].push_back(key * 4 + j);
        }
    }
    *tree.find_or_insert(30000) = bulk.alloc(0);  // an empty list: no values
    AceIdMap map;
    ASSERT_EQ(map.build_from_map(&tree), 0);
    EXPECT_STREQ(layout_name(layout_of(map)), "sparse offsets");
    EXPECT_EQ(map.arraySize, 3000u);
    expect_same(map, ref, "from map");
    round_trip(map, "bmap",
               [&](const AceIdMap& read, const std::string& what) { expect_same(read, ref, what); });

    // The lists hold 1000 * (1 + 2 + 3) = 6000 values, which is above the 1023 allowed by 10 bits,
    // so the same tree now needs sections.
    SectionBits bits(10);
    ASSERT_EQ(map.build_from_map(&tree), 0);
    EXPECT_GT(map.numSections, 0u);
    expect_same(map, ref, "from map with sections");
}

TEST(AceIdMapTest, BuildFromMapRefusals) {
    AceIdMap map;
    EXPECT_EQ(map.build_from_map(nullptr), -1);
    BMap<AceBulk::List*> tree;
    EXPECT_EQ(map.build_from_map(&tree), -1);
    AceBulk bulk;
    bulk.append(tree.find_or_insert(5), 1);
    // Cut to 32 bits this key would be 5 again, and two lists would claim one key. The refusal
    // leaves the map empty.
    bulk.append(tree.find_or_insert(5 + (1ll << 32)), 2);  // would collide with key 5
    EXPECT_EQ(map.build_from_map(&tree), -1);
    EXPECT_EQ(map.numKeys, 0u);
    BMap<AceBulk::List*> negative;
    bulk.append(negative.find_or_insert(-1), 1);
    // As an unsigned 32-bit number -1 would become 0xFFFFFFFF, so negative keys have to be refused
    // and not converted.
    EXPECT_EQ(map.build_from_map(&negative), -1);
    // Keys visited in descending order break the sparse layout's binary search.
    BMap<AceBulk::List*> descending([](long long a, long long b) { return a < b ? 1 : (a > b ? -1 : 0); });
    bulk.append(descending.find_or_insert(1), 1);
    bulk.append(descending.find_or_insert(2), 2);
    EXPECT_EQ(map.build_from_map(&descending), -1);
}

TEST(AceIdMapTest, PrintStatsAndProgress) {
    Ref ten = first_ten();
    Lists lists(ten);
    AceIdMap map;
    AceCollectReporter rep;
    ASSERT_EQ(map.build(lists.size(), lists.data(), &rep), 0);
    EXPECT_EQ(rep.text(), "PROGRESS\t=\t100\t");
    rep.clear();
    // Without side lists sideThreshold is 0xFFFFFFFF - 0, which the expected text shows as the
    // signed number -1.
    EXPECT_EQ(map.print_stats(&rep), 0);
    EXPECT_EQ(rep.text(),
              "numKeys       =10\narraySize     =10\nmaxValue      =19\ntotalValues   =20\n"
              "numSideKeys   =0\nsideThreshold =-1\n");
}

// A field that the stored form can be damaged in.
struct Damage {
    const char* name;
    std::function<Ref()> make;
    // Changes arrays of the live map, for damage that is easier to reach through a field than by a
    // byte position; save must store it unchecked for the test to reach the checks in read. patch
    // is used for the header and the flags.
    std::function<void(AceIdMap&)> tamper;  // on the built map before saving
    std::function<void(Stored&)> patch;     // on the stored bytes
    int sectionBits;
};

void put32(Stored& s, int64_t at, unsigned v) {
    // memcpy writes at any byte position without regard to the alignment of the buffer's words,
    // and uses the machine's own byte order.
    std::memcpy(s.bytes() + at, &v, 4);
}
void put64(Stored& s, int64_t at, uint64_t v) {
    std::memcpy(s.bytes() + at, &v, 8);
}

// Each entry breaks one rule that lookups rely on without checking. In first_ten, offsets[10] = 21
// points past 20 values, and 11 keys exceed 10 positions. In few_keys, sparseKeys become 7, 1000,
// 7, 300000, which would mislead the binary search. The last four bytes of a map saved without a
// reverse map hold its reverse flag, which the final entry sets to 5.
TEST(AceIdMapTest, DamagedStoredFormIsRefused) {
    // Stored layout: magic 0, flags 4, numKeys 8, arraySize 12, maxValue 16,
    // numSideKeys 20, totalValues 24, then the first array at 32.
    std::vector<Damage> damages = {
        {"decreasing offsets", first_ten, [](AceIdMap& m) { m.offsets[3] = m.offsets[4] + 1; }, nullptr, 32},
        {"offsets past the values", first_ten, [](AceIdMap& m) { m.offsets[10] = 21; }, nullptr, 32},
        {"first offset past the values", first_ten, [](AceIdMap& m) { m.offsets[0] = 0xFFFFFFF0u; }, nullptr,
         32},
        {"sparse keys not ascending", few_keys, [](AceIdMap& m) { m.sparseKeys[2] = 7; }, nullptr, 32},
        {"list number beyond the lists", [] { return shared_lists(70000, 3); },
         [](AceIdMap& m) { m.tinyDedup[5] = 9; }, nullptr, 32},
        {"two-byte list number beyond the lists", [] { return shared_lists(70000, 300); },
         [](AceIdMap& m) { m.dedup[5] = 400; }, nullptr, 32},
        {"section base past the values", [] { return many_values(3000); },
         [](AceIdMap& m) { m.sections[1] = static_cast<uint64_t>(m.totalValues) + 1; }, nullptr, 10},
        {"section offsets decreasing", [] { return many_values(3000); },
         [](AceIdMap& m) { m.offsets[m.arraySize] = 0; }, nullptr, 10},
        {"unknown flag", first_ten, nullptr, [](Stored& s) { put32(s, 4, 4 | 64); }, 32},
        {"more keys than positions", first_ten, nullptr, [](Stored& s) { put32(s, 8, 11); }, 32},
        {"values beyond the file", first_ten, nullptr, [](Stored& s) { put64(s, 24, 1ull << 40); }, 32},
        {"negative value count", first_ten, nullptr, [](Stored& s) { put64(s, 24, ~0ull); }, 32},
        {"offsets beyond the file", first_ten, nullptr, [](Stored& s) { put32(s, 12, 0x40000000u); }, 32},
        {"side lists without offsets", mostly_single, nullptr, [](Stored& s) { put32(s, 4, 2); }, 32},
        {"wrong magic", first_ten, nullptr, [](Stored& s) { put32(s, 0, 0x12345u); }, 32},
        {"truncated", first_ten, nullptr, [](Stored& s) { s.size = 40; }, 32},
        {"bad reverse flag", first_ten, nullptr, [](Stored& s) { put32(s, s.size - 4, 5); }, 32},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.name);
        SectionBits bits(d.sectionBits);
        Ref ref = d.make();
        Lists lists(ref);
        AceIdMap map;
        ASSERT_EQ(map.build(lists.size(), lists.data()), 0);
        if (d.tamper) d.tamper(map);
        Stored s = to_buffer(map);
        if (d.patch) d.patch(s);
        AceIdMap read;
        EXPECT_EQ(read_buffer(&read, s), -1);
        // A refused read must leave an empty map and not a half-filled one, so numKeys is 0 and
        // any lookup stops at its range check.
        EXPECT_EQ(read.numKeys, 0u);
        EXPECT_EQ(read.get_values(1).count, 0u);
    }
}

TEST(AceIdMapTest, DamagedReverseMapIsRefused) {
    Ref ten = first_ten();
    Lists lists(ten);
    AceIdMap map;
    ASSERT_EQ(map.build(lists.size(), lists.data()), 0);
    ASSERT_EQ(map.build_reverse(), 0);
    map.reverseInfo->width = 70;  // a stored width over 64
    Stored s = to_buffer(map);
    // The width is set back as soon as the bytes are taken, so the map is not destroyed while it
    // still holds the bad one. The damage lives on in s alone.
    map.reverseInfo->width = static_cast<int>(ace_bit_width(10));
    AceIdMap read;
    EXPECT_EQ(read_buffer(&read, s), -1);
    // The forward part of this form is intact, so the refusal comes from the reverse map, and the
    // partly read reverse map must not remain attached.
    EXPECT_EQ(read.reverseInfo, nullptr);
}

}  // namespace

}  // namespace id_map_test
