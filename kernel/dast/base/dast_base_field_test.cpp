// The base field over edit methods: configuration, entry and record
// questions, the "BFLD1" block and the access files.
#include "dast/base/dast_base_field.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ace/container/bit_array.h"
#include "ace/container/bulk.h"
#include "ace/container/id_map.h"
#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "ace/io/test_stored_form.h"
#include "dast/alias/dast_alias_config.h"
#include "dast/base/dast_test_support.h"
#include "dast/method/dast_info_map.h"
#include "dast/method/dast_string_storage.h"
#include "dime/edit/edit_method.h"
#include "tera/list/index.h"
#include "tera/list/reader.h"
#include "tera/text/collation.h"
#include "tera/text/map_config.h"
#include "tera/text/map_test_support.h"

namespace {

using Vals = DastVals;
constexpr auto records = dast_records;
constexpr auto values = dast_values;
using Entries = std::vector<std::pair<std::string, unsigned>>;

// Each pair is a text and the info number the method answers for it. An empty list gives a method
// that is configured but has no strings. The caller owns the result until it hands it to a field.
DimeEditMethod* edit_method(const Entries& entries) {
    auto* m = new DimeEditMethod;
    EXPECT_EQ(m->configure_build_options("", qv_ascii_glob_map()), 0);
    if (!entries.empty()) {
        TeraListReader reader(entries);
        EXPECT_EQ(m->make(&reader, 0, AceReporter::null(), nullptr), 0);
    }
    return m;
}

// lists[k] holds the values of key k, in the order given. A key without values keeps a null list
// head. The bulk owns the list nodes, so it has to live until build has copied them into the map.
AceIdMap* id_map(const std::vector<Vals>& lists) {
    AceBulk bulk;
    std::vector<AceBulk::List*> ls(lists.size(), nullptr);
    for (size_t k = 0; k < lists.size(); ++k)
        for (uint32_t v : lists[k]) bulk.append(&ls[k], v);
    auto* m = new AceIdMap;
    EXPECT_EQ(m->build(unsigned(ls.size()), ls.data()), 0);
    return m;
}

// The numbers in b are the bounds between consecutive rows, so n bounds make n - 1 rows. {0, 1, 4,
// 6, 10} gives row 0 [0,1), row 1 [1,4), row 2 [4,6) and row 3 [6,10). The caller holds the one
// reference to the new map.
DastInfoMap* single_map(const Vals& b, int speedup = 0) {
    DastIntervalArray a;
    for (uint32_t x : b) a.add(x, true);
    DastInfoMap* m = DastInfoMap::from_intervals(a, nullptr, speedup, 1);
    // The map shares the array's block, which lives on with it.
    return m;
}

// BASIC: records 1..9 in rows 1 [1,4) "alpha", 2 [4,6) "beta", 3 [6,10)
// "gamma"; aliases 4 "alfa" (row 1), 5 "gama" (row 3), 6 "alpha" (row 3).
std::unique_ptr<DastBaseField> basic_field() {
    auto f = std::make_unique<DastBaseField>();
    f->set_name("city");
    f->fieldType = DastFieldFlags::BASIC_FEATURES | DastStorageType::OPTIMIZED | DastStorageType::FULL;
    f->numRows = 4;
    // Infos below numValues are rows themselves, here 0 to 3. Infos 4 to 6 are aliases and reach
    // their row through compAliasArray.
    f->numValues = 4;
    f->numEntries = 7;
    f->set_method(
        edit_method({{"alpha", 1}, {"beta", 2}, {"gamma", 3}, {"alfa", 4}, {"gama", 5}, {"alpha", 6}}));
    f->aliasBits = new AceFlagArray;
    f->aliasBits->init(4);
    // The bits mark the rows that have at least one alias: row 1 through "alfa", row 3 through
    // "gama" and the second "alpha".
    f->aliasBits->set(1, 1);
    f->aliasBits->set(3, 1);
    // Three slots of two bits each, which is enough for rows up to 3. The slot is the info minus
    // numValues, so info 5 reads slot 1 and gets row 3.
    f->compAliasArray = new AceVarBitArray(2, 3);
    const uint64_t aliasRows[] = {1, 3, 3};
    for (int i = 0; i < 3; ++i) f->compAliasArray->set(i, aliasRows[i]);
    f->set_info_map(single_map({0, 1, 4, 6, 10}));
    return f;
}

// ADVANCED: entries 1 "apple", 2 "banana", 3 "cherry", artificial 4 "appl";
// records 1..8 in rows 1 [1,3) apple, 2 [3,5) banana|cherry, 3 [5,7) empty,
// 4 [7,9) apple.
std::unique_ptr<DastBaseField> advanced_field() {
    auto f = std::make_unique<DastBaseField>();
    f->set_name("fruit");
    f->fieldType = DastFieldFlags::ADVANCED_FEATURES | DastStorageType::OPTIMIZED | DastStorageType::FULL |
                   DastStorageType::ORIGINAL | DastFieldFlags::MULTI_VALUED | DastFieldFlags::HAS_VALUES;
    f->set_collation("ascii");
    f->numRows = 5;
    // Four values, with the empty one as entry 0, but five entries: the artificial "appl" is entry
    // 4 and has no line in the index below.
    f->numValues = 4;
    f->numEntries = 5;
    f->set_method(edit_method({{"apple", 1}, {"banana", 2}, {"cherry", 3}, {"appl", 4}}));
    auto* index = new TeraIndex;
    const char* lines[] = {"", "apple", "banana", "cherry"};
    for (unsigned i = 0; i < 4; ++i) index->set_line(i, lines[i], 0);
    index->collation = TeraCollation::factory("ascii");  // as a built value index has
    f->set_string_storage(new DastStringStorage(index));
    // The key is a row and the values are its entries. baseToEntry below is the inverse and has to
    // agree with it: row 2 lists entries 2 and 3, and both of those list row 2.
    f->entryToBase = id_map({{}, {1}, {2, 3}, {0}, {1}});
    f->baseToEntry = id_map({{3}, {1, 4}, {2}, {2}, {}});
    // Entry 1 leads to entry 4 with the number 10 beside it. The reverse map holds the same link
    // from entry 4 back to entry 1.
    f->aliasMap = id_map({{}, {4, 10}});
    f->reverseAliasMap = id_map({{}, {}, {}, {}, {1, 10}});
    // Key 1 has entry 4 as its artificial alias, so a record with "apple" is answered with "appl"
    // as well.
    f->artificialAlias = id_map({{}, {4}});
    f->set_alias_generator("builtin", "EMAIL", "-mode 1", nullptr, nullptr);
    // Six bounds make five rows, one for each key of entryToBase. Records 5 and 6 fall in row 3,
    // which has only the empty value.
    f->set_info_map(single_map({0, 1, 3, 5, 7, 9}, 1));
    return f;
}

// A method of another class without primary access (make gives -2).
class SecondaryMethod : public DastBaseMethod {
  public:
    // The code differs from that of the edit method, which is what makes reconfigure and the
    // block's read refuse this method. Its payload has no bytes.
    int magic() const override { return ace_str_to_magic("MSECD"); }
    const char* type_name() const override { return "SECONDARY"; }
    int read(AceFile*) override { return 0; }
    int save(AceFile*) override { return 0; }
};

// Runs save against a file in memory and returns what it wrote. The tests use the bytes both as
// the expected image and as input for read.
std::vector<unsigned char> saved(DastBaseField* f) {
    std::vector<unsigned char> out;
    StoredForm form([&](AceFile* file) { EXPECT_EQ(f->save(file), 0); });
    return form.bytes_;
}

class DastBaseFieldTest : public AceTempDirTest {};

// One field is taken through all the stages, so the order matters: the name "a" appears in the
// later messages, and the method and the foreign map set on the way are used by the steps that
// follow.
TEST_F(DastBaseFieldTest, Configuration) {
    DastBaseField f;
    EXPECT_EQ(f.get_num_rows(), 1);
    EXPECT_STREQ(f.get_type_name(), "");
    EXPECT_TRUE(f.thread_safe());
    EXPECT_EQ(f.set_name("a"), 0);
    // The name can be set once. The second call is refused and the first name stays.
    EXPECT_EQ(f.set_name("b"), -1);
    EXPECT_STREQ(f.get_name(), "a");
    // PARTIAL keeps a positive frequency; 0 clears the bit.
    f.fieldType = DastStorageType::PARTIAL | DastFieldFlags::BASIC_FEATURES;
    EXPECT_EQ(f.set_partial_freq(5), 5);
    EXPECT_EQ(f.partialFreq, 5);
    EXPECT_EQ(f.set_partial_freq(0), 0);
    EXPECT_EQ(f.fieldType & DastFieldFlags::PARTIAL_INDEX, 0u);
    // The partial bit went with the 0 above, so a positive frequency is no longer taken and the
    // answer is 0.
    EXPECT_EQ(f.set_partial_freq(7), 0);
    // A BASIC field ignores its collation; numeric by collation name.
    EXPECT_EQ(f.set_collation("numeric_de"), 0);
    EXPECT_EQ(f.collation, nullptr);
    f.fieldType = DastFieldFlags::ADVANCED_FEATURES | DastStorageType::ORIGINAL;
    EXPECT_FALSE(f.is_numeric());
    f.set_collation("numeric_de");
    // The same collation name was ignored for the BASIC type. It counts here because fieldType is
    // now ADVANCED with the original values.
    EXPECT_TRUE(f.is_numeric());
    // Alias generator: scripted only for the type "scripting".
    f.set_alias_generator("scripting", nullptr, "-x", "conf", "gen");
    EXPECT_EQ(f.aliasGenerator->is_builtin, 0);
    f.set_alias_generator("builtin", "EMAIL", nullptr, nullptr, nullptr);
    EXPECT_EQ(f.aliasGenerator->is_builtin, 1);
    EXPECT_STREQ(f.aliasGenerator->name, "EMAIL");

    // reconfigure: null -2, first method taken, another class -1.
    EXPECT_EQ(f.reconfigure(nullptr), -2);
    DimeEditMethod* first = edit_method({});
    EXPECT_EQ(f.reconfigure(first), 0);
    // The field took over the very object passed in, so the test does not delete first.
    EXPECT_EQ(f.baseMethod, first);
    EXPECT_STREQ(f.get_type_name(), "EDIT");
    // This method lives on the stack, so the field must not take it over. The check after the call
    // shows that the first method is still in place.
    SecondaryMethod other;
    EXPECT_EQ(f.reconfigure(&other), -1);
    EXPECT_EQ(f.baseMethod, first);
    // A method of the same class only lends its settings. The field keeps first, which then shows
    // the new min_value, and same stays with the test and is freed there.
    std::unique_ptr<DimeEditMethod> same(edit_method({}));
    ASSERT_EQ(same->configure_recall_options("-min_value 100"), 0);
    EXPECT_EQ(f.reconfigure(same.get()), 0);
    EXPECT_EQ(first->get_recall_options().primaryOptions.min_value, 100);

    // Foreign maps: taken with the flag, composed onto an own map.
    DastInfoMap* foreign = single_map({0, 1, 3, 9});
    // 1 says the map was taken as it is, with a reference of its own. The count of 2 is the test's
    // reference and the field's.
    EXPECT_EQ(f.set_foreign_info_map(foreign), 1);
    EXPECT_EQ(foreign->refCount.load(), 2);
    EXPECT_NE(f.fieldType & DastFieldFlags::FOREIGN_INFO_MAP, 0u);
    EXPECT_EQ(f.add_foreign_interval(foreign), -1);
    EXPECT_TRUE(f.is_interval_mapped());
    DastBaseField g;
    g.set_info_map(single_map({0, 1, 2, 3}));
    // 0 says the map was composed onto the field's own. The own bounds 0, 1, 2, 3 are rows of the
    // foreign map, whose bounds 0, 1, 3, 9 turn them into records, so four bounds remain.
    EXPECT_EQ(g.set_foreign_info_map(foreign), 0);
    EXPECT_EQ(g.infoMap->get_intervals()->count, 4u);
    EXPECT_EQ(foreign->refCount.load(), 2);  // the composition holds no reference
    // A copy shares the members, retains the map and copies the generator.
    {
        // The copy adds a third reference to the map, while the generator is a separate object
        // with equal contents.
        DastBaseField copy(f);
        EXPECT_EQ(foreign->refCount.load(), 3);
        EXPECT_NE(copy.aliasGenerator, f.aliasGenerator);
        EXPECT_TRUE(copy.aliasGenerator->equals(*f.aliasGenerator));
        // The copy's reference is returned by hand. With borrowed set, the end of the copy then
        // leaves the shared members to f, and the count is back at 2 after the block.
        DastInfoMap::release(copy.infoMap);
        copy.borrowed = true;
    }
    EXPECT_EQ(foreign->refCount.load(), 2);
    // Gives back the reference the test got from single_map. The field still holds its own.
    DastInfoMap::release(foreign);
    // The first call finds a method to drop, the second finds none, so the answers differ.
    EXPECT_EQ(f.drop_method(), 1);
    EXPECT_EQ(f.drop_method(), 0);

    // Instant update needs an extension.
    EXPECT_EQ(f.set_instant_enabled(true), -1);
    EXPECT_TRUE(defaults_.has("Field a has no instant extension."));
    EXPECT_EQ(f.set_instant_enabled(false), 0);
    EXPECT_EQ(f.insert_instant(1, "x", nullptr), -1);
    EXPECT_TRUE(defaults_.has("Field a: The field is not extended for Instant Update usage."));
    EXPECT_EQ(f.instant_extend(nullptr, 1, 0), -1);
    EXPECT_EQ(f.instant_ext_load(), -1);
    int* cursor = nullptr;
    EXPECT_EQ(f.snapshot_size(), 0u);
    // Without an extension there is nothing to capture, so creating and releasing a snapshot both
    // answer 0 and do not fail as the insert does.
    EXPECT_EQ(f.create_snapshot(&cursor), 0);
    EXPECT_EQ(f.release_snapshot(), 0);

    AceCollectReporter rep;
    f.print_info(&rep);
    ASSERT_EQ(rep.messages.size(), 3u);
    EXPECT_EQ(rep.messages[0], "FIELD\ta\n");
    EXPECT_EQ(rep.messages[1], "TYPE\tRepeating values\n");
    EXPECT_EQ(rep.messages[2], "ALIASES\tNo\n");
}

// Follows a text through the whole chain of a BASIC field: method to info, alias array to row,
// info map to record ranges. Then the links are taken away one at a time to show what the answer
// falls back to.
TEST_F(DastBaseFieldTest, BasicEntriesAndRecords) {
    auto f = basic_field();
    AceAttach arena;
    // Alias infos become rows through the alias array, rows record ranges.
    struct Case {
        const char* text;
        Vals ranges;
    };
    const Case cases[] = {
        {"alpha", {1, 4, 6, 10}}, {"gama", {6, 10}}, {"alfa", {1, 4}}, {"beta", {4, 6}}, {"delta", {}}};
    for (const Case& c : cases) {
        // Ranges come back as flat pairs of begin and end. "alpha" has infos 1 and 6: info 1 is
        // row 1, or [1,4), and info 6 reads alias slot 2, which is row 3, or [6,10). Together that
        // is {1, 4, 6, 10}.
        DastInfoList l = f->get_record_infos(c.text, &arena, nullptr);
        // An unknown text such as "delta" gives an empty list, which is an answer. An absent list
        // means that the field cannot answer at all, as at the end of this test.
        ASSERT_FALSE(l.is_absent()) << c.text;
        EXPECT_EQ(values(l), c.ranges) << c.text;
    }
    const uint32_t* ids = nullptr;
    // Here the ranges are expanded to single record ids: three from [1,4) and four from [6,10)
    // make 7.
    EXPECT_EQ(f->get_rows_of_string("alpha", &ids, &arena, nullptr), 7);
    EXPECT_EQ(Vals(ids, ids + 7), (Vals{1, 2, 3, 6, 7, 8, 9}));
    int entry = 99;
    EXPECT_EQ(f->get_entry_of_string("alpha", &entry, nullptr), 1);  // the smallest best info
    EXPECT_EQ(entry, 1);
    // The answer is the alias info 5 itself, not row 3 behind it.
    EXPECT_EQ(f->get_entry_of_string("gama", &entry, nullptr), 5);
    // A miss returns -1 and also resets the output to 0, so the earlier entry does not linger in
    // it.
    EXPECT_EQ(f->get_entry_of_string("delta", &entry, nullptr), -1);
    EXPECT_EQ(entry, 0);
    EXPECT_EQ(f->get_entry_of_string(nullptr, &entry, nullptr), -1);
    // Record 5 lies in [4,6), which is row 2, and in a BASIC field the row is the key.
    EXPECT_EQ(f->get_record_key(5), 2);
    EXPECT_EQ(f->compare_entries(2, 5), -1);
    // Without an info map the rows are the record ids.
    f->set_info_map(nullptr);
    // The alias step still applies: infos 1 and 6 become rows 1 and 3, and with no info map those
    // are given as they are.
    EXPECT_EQ(values(f->get_record_infos("alpha", &arena, nullptr)), (Vals{1, 3}));
    // Without primary access the field cannot answer.
    f->fieldType &= ~DastFieldFlags::PRIMARY_ACCESS;
    EXPECT_TRUE(f->get_record_infos("alpha", &arena, nullptr).is_absent());
    EXPECT_EQ(f->get_rows_of_string("alpha", &ids, &arena, nullptr), -1);
}

// An ADVANCED field goes from text to entry, through baseToEntry to rows, and through the info map
// to records. The same questions are asked with the strings in an index, then with the strings in
// the method, and at last after reading the block back.
TEST_F(DastBaseFieldTest, AdvancedEntriesAndRecords) {
    auto f = advanced_field();
    AceAttach arena;
    int entry = 99;
    EXPECT_EQ(f->get_entry_of_string("", &entry, nullptr), 0);
    EXPECT_EQ(f->get_entry_of_string("cherry", &entry, nullptr), 3);
    EXPECT_EQ(entry, 3);
    EXPECT_EQ(f->get_entry_of_string("kiwi", &entry, nullptr), -1);
    // Entry 1 has rows 1 and 4, whose ranges are [1,3) and [7,9).
    EXPECT_EQ(values(f->get_record_infos("apple", &arena, nullptr)), (Vals{1, 3, 7, 9}));
    // "cherry" shares row 2 with "banana", so both texts answer [3,5).
    EXPECT_EQ(values(f->get_record_infos("cherry", &arena, nullptr)), (Vals{3, 5}));
    // The empty text is entry 0 and finds the records without a value: row 3, or [5,7).
    EXPECT_EQ(values(f->get_record_infos("", &arena, nullptr)), (Vals{5, 7}));
    EXPECT_TRUE(f->has_stored_values());
    EXPECT_TRUE(f->has_reverse_aliases());
    const unsigned* pairs = nullptr;
    // The result counts single numbers, so 2 stands for one pair. Its first number is entry 1,
    // "apple", from which "appl" was derived.
    EXPECT_EQ(f->get_reverse_aliases(4, &pairs), 2);
    EXPECT_EQ(pairs[0], 1u);
    EXPECT_TRUE(f->is_artificial_entry(4));
    EXPECT_FALSE(f->is_artificial_entry(3));
    EXPECT_EQ(f->get_record_key(4), 2);  // row 2's first entry
    // Record 6 is in row 3, whose only entry is 0.
    EXPECT_EQ(f->get_record_key(6), 0);
    EXPECT_LT(f->compare_strings("apple", "banana", 0), 0);
    // Values in the method: the entry found by a search over the method's
    // strings, then by the method's exact lookup.
    f->set_string_storage(new DastStringStorage(f->baseMethod, 4));
    EXPECT_FALSE(f->has_stored_values());
    EXPECT_EQ(f->get_entry_of_string("banana", &entry, nullptr), 2);
    EXPECT_EQ(f->get_entry_of_string("appl", &entry, nullptr), 4);
    EXPECT_EQ(values(f->get_record_infos("banana", &arena, nullptr)), (Vals{3, 5}));
    // Read back, a storage of the method kind takes the field's method.
    std::vector<unsigned char> b = saved(f.get());
    AceFile in;
    // Strings read from a buffer point into it, so b has to outlive r. It does, since b is
    // declared first and destroyed last.
    in.init_read(b.data(), int64_t(b.size()));
    DastBaseField r;
    ASSERT_EQ(r.read(&in), 0);
    ASSERT_NE(r.stringStorage, nullptr);
    EXPECT_EQ(r.stringStorage->kind, DastStringStorage::METHOD);
    // The storage of the field read back refers to that field's new method and not to the method
    // of f.
    EXPECT_EQ(r.stringStorage->method, r.baseMethod);
    EXPECT_EQ(r.get_entry_of_string("cherry", &entry, nullptr), 3);
}

// The row map answers a record's infos from its cell alone only where that
// is the whole answer: rows that are the records (no info map), no
// artificial aliases to add, an advanced field.
TEST_F(DastBaseFieldTest, RecordCellMapOnlyWhereTheCellIsTheRecordsInfos) {
    auto f = advanced_field();
    EXPECT_EQ(f->record_cell_map(), nullptr);
    f->set_info_map(nullptr);
    EXPECT_EQ(f->record_cell_map(), nullptr);
    AceAttach arena;
    uint32_t buffer[8];
    const uint32_t* infos = nullptr;
    // The cell of row 1 holds entry 1 alone, yet the answer has two infos because entry 4 is added
    // as the artificial alias. The cell is therefore not the whole answer yet.
    EXPECT_EQ(f->get_record_infos(1, &infos, &arena, buffer, 8, nullptr, nullptr, false), 2);  // and "appl"
    delete f->artificialAlias;
    // The pointer has to be cleared after the delete, or the field would free the map a second
    // time when it ends.
    f->artificialAlias = nullptr;
    const AceIdMap* map = f->record_cell_map();
    ASSERT_EQ(map, f->entryToBase);
    // Each row is compared with the general path, including row 0, which has no infos, and row 3,
    // whose only info is 0.
    for (uint32_t r = 0; r < map->numKeys; ++r) {
        const AceIdValues v = map->get_values(r);
        const int n =
            f->get_record_infos(f->get_record_info(r), &infos, &arena, buffer, 8, nullptr, nullptr, false);
        ASSERT_EQ(n, int(v.count)) << r;
        EXPECT_EQ(Vals(infos, infos + n), Vals(v.values, v.values + v.count)) << r;
    }
    f->fieldType = DastFieldFlags::BASIC_FEATURES | DastStorageType::OPTIMIZED | DastStorageType::FULL;
    EXPECT_EQ(f->record_cell_map(), nullptr);
}

// The bytes of a field without members.
TEST_F(DastBaseFieldTest, BareFieldBytes) {
    DastBaseField f;
    f.set_name("abc");
    f.fieldType = DastFieldFlags::BASIC_FEATURES;
    f.numRows = 12;
    f.numValues = 12;
    f.numEntries = 15;
    std::vector<unsigned char> b = saved(&f);
    // "abc" is stored with its terminator, hence length 4 and the word 0x00636261 with the first
    // letter in the lowest byte. A null string is just a length of 0. 1024 is the counts bit
    // alone, as the field has no members.
    std::vector<int32_t> want = {ace_str_to_magic("BFLD1"), 4, 0x00636261, 0, 0, 1024, 12, 128, 12, 15};
    // magic, name (length 4 at 4, bytes at 8), collation null, partialFreq,
    // P, numRows, type word, numValues, numEntries.
    ASSERT_EQ(b.size(), want.size() * 4);
    std::vector<int32_t> got(want.size());
    std::memcpy(got.data(), b.data(), b.size());
    EXPECT_EQ(got, want);

    // Without bit 10 the counts read as -1.
    got[5] = 0;
    got.resize(8);
    AceFile in;
    in.init_read(got.data(), int64_t(got.size() * 4));
    DastBaseField r;
    ASSERT_EQ(r.read(&in), 0);
    EXPECT_STREQ(r.get_name(), "abc");
    // A buffer has no stream, so the strings point into got and the field must not free them.
    EXPECT_TRUE(r.sharedStrings);
    EXPECT_EQ(r.numRows, 12);
    EXPECT_EQ(r.numValues, -1);
    EXPECT_EQ(r.numEntries, -1);
}

// Saved, read back from a stream and from a mapping, and saved again.
TEST_F(DastBaseFieldTest, RoundTrips) {
    std::unique_ptr<DastBaseField> fields[] = {basic_field(), advanced_field()};
    for (auto& f : fields) {
        SCOPED_TRACE(f->get_name());
        std::vector<unsigned char> bytes = saved(f.get());
        const std::string file = path("field.bin");
        {
            AceFile out;
            ASSERT_EQ(out.build(file.c_str()), 0);
            ASSERT_EQ(f->save(&out), 0);
            out.close();
        }
        // Saving to a real file gives the same bytes as saving to memory.
        EXPECT_EQ(read_file(file), std::string(bytes.begin(), bytes.end()));
        for (bool mapped : {false, true}) {
            SCOPED_TRACE(mapped);
            AceFile in;
            // prep reads through a stream and map through a mapping. The difference shows in
            // sharedStrings, which is true only for the mapping.
            ASSERT_EQ(mapped ? in.map(file.c_str()) : in.prep(file.c_str()), 0);
            DastBaseField r;
            ASSERT_EQ(r.read(&in), 0);
            // read has to consume exactly what save wrote. Bytes left over would mean that the two
            // disagree about a part.
            EXPECT_TRUE(in.at_end());
            EXPECT_EQ(r.sharedStrings, mapped);
            EXPECT_STREQ(r.get_name(), f->get_name());
            EXPECT_EQ(r.fieldType, f->fieldType);
            EXPECT_EQ(r.numValues, f->numValues);
            EXPECT_EQ(r.numEntries, f->numEntries);
            ASSERT_NE(r.infoMap, nullptr);
            EXPECT_EQ(r.infoMap->direction, 1u);
            std::vector<unsigned char> again = saved(&r);
            EXPECT_EQ(again, bytes);  // byte-identical
            for (size_t i = 0; i < std::min(again.size(), bytes.size()); ++i)
                if (again[i] != bytes[i]) {
                    ADD_FAILURE() << "first difference at " << i << " of " << bytes.size() << " / "
                                  << again.size() << ": " << int(bytes[i]) << " vs " << int(again[i])
                                  << " next "
                                  << std::string(bytes.begin() + long(i), bytes.begin() + long(i) + 24);
                    break;
                }
            // The answers are the same.
            AceAttach arena;
            // The texts of both fields are put to each of them, so known and unknown texts are
            // compared alike.
            for (const char* text : {"alpha", "gama", "apple", "cherry", ""})
                EXPECT_EQ(values(r.get_record_infos(text, &arena, nullptr)),
                          values(f->get_record_infos(text, &arena, nullptr)))
                    << text;
            if (f->aliasGenerator) {
                ASSERT_NE(r.aliasGenerator, nullptr);
                EXPECT_TRUE(r.aliasGenerator->equals(*f->aliasGenerator));
            }
            // Only the advanced field has a string storage, where entry 2 is "banana".
            if (r.stringStorage) {
                EXPECT_STREQ(r.stringStorage->get(2, &arena), "banana");
            }
            r.clean();  // before the mapping closes
        }
    }
}

// Checks that a foreign map stays out of the block, and that the counting run arrives at the same
// size as the real one while it collects the notes.
TEST_F(DastBaseFieldTest, ForeignMapAndMemoryReport) {
    auto f = basic_field();
    DastInfoMap* foreign = single_map({0, 1, 2, 3, 4});
    // The own map goes first. With it in place the foreign map would be composed onto it and the
    // answer would be 0, not 1.
    f->set_info_map(nullptr);
    ASSERT_EQ(f->set_foreign_info_map(foreign), 1);
    // The field's reference is now the last one, so the map lives as long as f holds it.
    DastInfoMap::release(foreign);
    std::vector<unsigned char> b = saved(f.get());
    int32_t p;
    std::memcpy(&p, b.data() + 24,
                4);  // after magic, name "city" (4 + 4 + 8 bytes), null collation, partialFreq
    // 128 is the bit of the info map. It stays clear although f has a map, because that map is
    // foreign.
    EXPECT_EQ(p & 128, 0);
    AceFile in;
    in.init_read(b.data(), int64_t(b.size()));
    DastBaseField r;
    ASSERT_EQ(r.read(&in), 0);
    EXPECT_EQ(r.infoMap, nullptr);

    AceFile counter;
    counter.scan("report");
    ASSERT_EQ(f->save(&counter), 0);
    // The counting file ends at the same position as the saved bytes are long, so the notes do not
    // add to the size.
    EXPECT_EQ(counter.get_position(), int64_t(b.size()));
    std::vector<std::string> marks;
    // The list passes to the test, which has to free it. The messages are copied into strings
    // before that, as they go with the nodes.
    AceTimeNode* list = counter.take_memory_points();
    for (AceTimeNode* n = list; n; n = n->next())
        if (n->message) marks.emplace_back(n->message);
    time_analysis_free(list);
    for (const char* m : {"DastBaseField", "Access Method", "Alias Bit Mask", "Compressed Alias Array",
                          "Not saving foreign info map", "Number of records with aliases: 3",
                          "Average number of aliases: 0.750"})
        EXPECT_NE(std::find(marks.begin(), marks.end(), m), marks.end()) << m;

    // An ADVANCED field's notes count its entries from baseToEntry.
    auto a = advanced_field();
    AceFile counter2;
    counter2.scan("report");
    // For this field the notes come from the id maps. Five rows over four entries give 1.250, and
    // the alias count of 2 is the number of values in the list {4, 10} of entry 1.
    ASSERT_EQ(a->save(&counter2), 0);
    marks.clear();
    list = counter2.take_memory_points();
    for (AceTimeNode* n = list; n; n = n->next())
        if (n->message) marks.emplace_back(n->message);
    time_analysis_free(list);
    // (the id map keeps 4 keys: the last entry has no rows; rows 0..4)
    for (const char* m : {"Number of entries: 4", "Proportion num. records/num. entries: 1.250",
                          "Number of aliases defined: 2", "String Storage", "Interval Array",
                          "Global and Anti Aliases (reverse)", "Artificial alias generation list",
                          "Interval list", "Number of Intervals: 5"})
        EXPECT_NE(std::find(marks.begin(), marks.end(), m), marks.end())
            << m << " in " << ::testing::PrintToString(marks);
}

// Covers blocks that end too early, a method that does not fit the stored one, an unknown method
// code and a wrong magic. Each has to end in -1, with no exception leaving read.
TEST_F(DastBaseFieldTest, DamagedBlocks) {
    auto f = advanced_field();
    std::vector<unsigned char> b = saved(f.get());
    // Every cut fails cleanly, from a buffer and from a mapped file.
    AceReporter::set_as_default(AceReporter::null());
    // The first 64 bytes are cut at every position, because the head's short fields lie there.
    // After that a step of 37 moves the cuts across word boundaries without trying each length.
    for (size_t cut = 0; cut < b.size(); cut += (cut < 64 ? 1 : 37)) {
        std::vector<unsigned char> part(b.begin(), b.begin() + long(cut));
        AceFile in;
        in.init_read(part.data(), int64_t(part.size()) ? int64_t(part.size()) : 1);
        DastBaseField r;
        EXPECT_EQ(r.read(&in), -1) << cut;
    }
    // The last of these lacks a single byte, so every part before the end is read in full and the
    // failure comes at the very end of the block.
    for (size_t cut : {size_t(30), b.size() / 2, b.size() - 1}) {
        write_file(path("cut.bin"), std::string(b.begin(), b.begin() + long(cut)));
        AceFile in;
        ASSERT_EQ(in.map(path("cut.bin").c_str()), 0);
        DastBaseField r;
        EXPECT_EQ(r.read(&in), -1) << cut;
        r.clean();
    }
    // The collecting reporter has to be back before the next checks, which look for messages in
    // it. During the cuts the many expected reports were discarded.
    AceReporter::set_as_default(&defaults_);
    // A preset method of another type code is refused, naming both codes.
    AceFile in;
    in.init_read(b.data(), int64_t(b.size()));
    DastBaseField r;
    // The field owns the preset method from here on. read compares its code with the stored one
    // before any payload byte is consumed.
    r.set_method(new SecondaryMethod);
    EXPECT_EQ(r.read(&in), -1);
    EXPECT_TRUE(defaults_.has("stored MEDIT, method MSECD")) << defaults_.messages.back();
    // An unknown type code.
    std::vector<unsigned char> unknown = b;
    int32_t code = ace_str_to_magic("MZZZZ");
    std::memcpy(unknown.data() + 48, &code, 4);  // the method's code follows the type word
    AceFile in2;
    in2.init_read(unknown.data(), int64_t(unknown.size()));
    DastBaseField r2;
    EXPECT_EQ(r2.read(&in2), -1);
    EXPECT_TRUE(defaults_.has("baseMethod = MagicConstructor<DastBaseMethod>::produce(magic)"));
    // A wrong magic.
    AceFile in3;
    // Starting four bytes late puts the length of the name where the magic is expected.
    in3.init_read(b.data() + 4, int64_t(b.size() - 4));
    DastBaseField r3;
    EXPECT_EQ(r3.read(&in3), -1);
}

// Goes through the life of an access file: a text list is made into the method, the method is
// dumped, and the dump is loaded in each mode. The intact dump then serves as the base for the
// damaged variants.
TEST_F(DastBaseFieldTest, AccessFiles) {
    // The access text list of the field, made into the method.
    auto f = std::make_unique<DastBaseField>();
    f->set_name("town");
    f->fieldType = DastFieldFlags::BASIC_FEATURES | DastStorageType::FULL;
    f->numRows = 4;
    f->numEntries = 4;
    EXPECT_EQ(f->make_access(dir_.c_str(), false, &defaults_), -1);
    EXPECT_TRUE(defaults_.has("ERROR: No method present to be made for town"));
    f->set_method(edit_method({}));
    EXPECT_EQ(f->get_tera_name(dir_.c_str()), dir_ + "/town.tera");
    // Each line is an info number, a tab and the text. The numbers come back as the rows in the
    // lookup below.
    write_file(f->get_tera_name(dir_.c_str()), "00000001\talpha\n00000002\tbeta\n00000003\tgamma\n");
    ASSERT_EQ(f->make_access(dir_.c_str(), false, AceReporter::null()), 0);
    AceAttach arena;
    // The field has no info map, so row 2 is given directly as the record.
    EXPECT_EQ(values(f->get_record_infos("beta", &arena, nullptr)), (Vals{2}));

    const std::string access = path("town.acc");
    AceCollectReporter rep;
    ASSERT_EQ(f->dump_access(access.c_str(), &rep), 0);
    for (int mode = 0; mode < 4; ++mode) {
        SCOPED_TRACE(mode);
        DastBaseField g;
        g.set_name("town");
        g.fieldType = f->fieldType;
        g.numRows = 4;
        g.numEntries = 4;
        g.set_method(edit_method({}));
        // The target needs a method of the fitting class beforehand, since load_access fills the
        // method in and answers -1 without one.
        ASSERT_EQ(g.load_access(access.c_str(), mode, nullptr), 0);
        EXPECT_EQ(g.accessFile != nullptr, mode != 0);  // a stream is never kept
        for (const char* text : {"alpha", "beta", "gamma", "delta"})
            EXPECT_EQ(values(g.get_record_infos(text, &arena, nullptr)),
                      values(f->get_record_infos(text, &arena, nullptr)))
                << text;
        // Loading again replaces the access file.
        ASSERT_EQ(g.load_access(access.c_str(), mode, nullptr), 0);
        // The second load puts a new file in place of the one the method was using, so a lookup
        // afterwards shows that the method refers to the new one.
        EXPECT_EQ(values(g.get_record_infos("gamma", &arena, nullptr)), (Vals{3}));
    }

    // Markers of another version and of the other byte order.
    const std::string good = read_file(access);
    struct Marker {
        uint32_t value;
        int rc;
    };
    // Each wrong marker has its own result code. The first two differ from 0xFF08005A in one byte
    // each, and the third is that number with its four bytes reversed.
    const Marker markers[] = {{0xFF08005Bu, -5}, {0xFF08015Au, -6}, {0x5A0008FFu, -8}};
    for (const Marker& m : markers) {
        std::string bytes = good;
        // Only the first four bytes are replaced and the rest stays intact, so the result can come
        // from nothing but the marker.
        std::memcpy(bytes.data(), &m.value, 4);
        write_file(path("bad.acc"), bytes);
        DastBaseField g;
        g.set_method(edit_method({}));
        EXPECT_EQ(g.load_access(path("bad.acc").c_str(), 1, nullptr), m.rc) << std::hex << m.value;
        EXPECT_EQ(g.accessFile, nullptr);
    }
    // Bytes behind the method's payload: warned, -1, nothing kept.
    write_file(path("long.acc"), good + std::string(16, '\0'));
    {
        DastBaseField g;
        g.set_method(edit_method({}));
        g.fieldType = f->fieldType;
        // The method reads its payload without error and stops 16 bytes before the end. Only the
        // check for leftover bytes finds this, so the loaded method has to be cleaned again.
        EXPECT_EQ(g.load_access(path("long.acc").c_str(), 1, nullptr), -1);
        EXPECT_TRUE(defaults_.has("Could not read file '" + path("long.acc") +
                                  "' completely. May be binary incompatibility"));
        EXPECT_EQ(g.accessFile, nullptr);
        EXPECT_TRUE(g.get_record_infos("alpha", &arena, nullptr).count <= 0);  // cleaned
    }
    // A truncated file fails in the method's read, in both ways of reading.
    write_file(path("short.acc"), good.substr(0, good.size() / 2));
    for (int mode : {0, 1}) {
        DastBaseField g;
        g.set_method(edit_method({}));
        // The failure comes out of the method's own read, so only the sign of the code is fixed
        // here.
        EXPECT_LT(g.load_access(path("short.acc").c_str(), mode, nullptr), 0);
        EXPECT_EQ(g.accessFile, nullptr);
    }
    DastBaseField none;
    EXPECT_EQ(none.load_access(access.c_str(), 0, nullptr), -1);  // no method
    EXPECT_LT(none.load_access(path("missing.acc").c_str(), 0, nullptr), 0);

    // A method without primary access cannot keep the strings in the field.
    DastBaseField s;
    s.set_name("town");
    s.set_method(new SecondaryMethod);
    // The -2 is the method's own answer for having no primary access, and make_access passes it
    // on.
    EXPECT_EQ(s.make_access(dir_.c_str(), false, nullptr), -2);
    try {
        // With the strings to be kept in the field the same situation is an exception and no
        // longer a return code, and the reporter passed in gets the reason as well.
        s.make_access(dir_.c_str(), true, &rep);
        ADD_FAILURE() << "no exception";
    } catch (const AceException& e) {
        EXPECT_STREQ(e.condition, "Secondary method can not store strings");
    }
    EXPECT_TRUE(rep.has("Cannot make '" + dir_ + "/town.tera'. So IN_FIELD flag cannot be used"));
}

// Field names that would leave the access directory are refused.
TEST_F(DastBaseFieldTest, UnsafeNames) {
    for (const char* bad : {"a/b", "..", ".", "a\\b", "tab\there", ""}) {
        DastBaseField f;
        f.set_name(bad);
        f.set_method(edit_method({}));
        // The refusal shows in two forms: an empty string from the plain overload and null from
        // the one that uses an arena.
        EXPECT_TRUE(f.get_tera_name("/tmp").empty()) << bad;
        AceAttach arena;
        EXPECT_EQ(f.get_tera_name("/tmp", &arena), nullptr);
        // A method is present, so the -1 comes from the name and not from the missing method
        // tested earlier.
        EXPECT_EQ(f.make_access(dir_.c_str(), false, &defaults_), -1) << bad;
    }
    DastBaseField f;
    EXPECT_TRUE(f.get_tera_name(nullptr).empty());
    f.set_name("ok.name");
    // A trailing slash of the directory is not doubled, and a dot inside a name is allowed. Only
    // the names "." and ".." as a whole are refused.
    EXPECT_EQ(f.get_tera_name("dir/"), "dir/ok.name.tera");
}

}  // namespace
