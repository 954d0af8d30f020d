#include "dast/method/dast_string_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ace/container/bit_array.h"
#include "ace/core/build_threads.h"
#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "ace/io/test_stored_form.h"
#include "dast/method/dast_method.h"
#include "tera/list/index.h"

namespace {

// A method whose strings are "v<id>".
class ShowMethod : public DastBaseMethod {
  public:
    int magic() const override { return 77; }
    const char* type_name() const override { return "SHOW"; }
    int read(AceFile*) override { return 0; }
    int save(AceFile*) override { return 0; }
    const char* show(unsigned id, AceAttach* lat) override {
        return lat->strdup(("v" + std::to_string(id)).c_str(), -1);
    }
};

// Entries "" and the sorted strings from 1 on.
DastStringStorage* string_storage(const std::vector<const char*>& sorted) {
    auto* index = new TeraIndex;
    EXPECT_EQ(index->set_line(0, "", 0), 0);
    for (size_t i = 0; i < sorted.size(); ++i) EXPECT_EQ(index->set_line(unsigned(i + 1), sorted[i], 0), 0);
    return new DastStringStorage(index);
}

DastStringStorage* number_storage(const std::vector<uint64_t>& sorted) {
    auto* a = new AceVarBitArray(ace_bit_width(sorted.back()), int64_t(sorted.size()));
    for (size_t i = 0; i < sorted.size(); ++i) a->set(int64_t(i), sorted[i]);
    return new DastStringStorage(a);
}

TEST(DastStringStorage, LookupByKind) {
    ShowMethod method;
    std::unique_ptr<DastStringStorage> kinds[] = {
        std::make_unique<DastStringStorage>(),
        std::unique_ptr<DastStringStorage>(string_storage({"apple", "banana", "band", "bandana"})),
        std::unique_ptr<DastStringStorage>(number_storage({0, 5, 17, 300})),
        std::make_unique<DastStringStorage>(&method, 4),
    };
    for (int k = 0; k < 4; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(kinds[k]->kind, k);
        // The empty value is entry 0 in every kind.
        EXPECT_EQ(kinds[k]->lookup("", 0, 0), 0);
        EXPECT_EQ(kinds[k]->lookup(nullptr, 1, 0), 0);
    }
    struct Case {
        int kind;
        const char* text;
        int mode;
        int entry;
    };
    const Case cases[] = {
        {1, "band", 0, 3}, {1, "ban", 0, -1}, {1, "ban", 1, 2},       {1, "ban", -1, 4}, {1, "apple", 1, 1},
        {1, "b", -1, 4},   {1, "c", 1, -1},   {1, "aardvark", 0, -1}, {2, "17", 0, 2},   {2, " 300 ", 0, 3},
        {2, "16", 0, -1},  {2, "16", 1, 2},   {2, "16", -1, 1},       {2, "abc", 0, -1}, {2, "-5", 0, -1},
        {0, "x", 0, -1},   {3, "v1", 0, -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(kinds[c.kind]->lookup(c.text, c.mode, 0), c.entry)
            << c.kind << " " << c.text << " " << c.mode;

    AceAttach arena;
    EXPECT_STREQ(kinds[1]->get(2, &arena), "banana");
    EXPECT_STREQ(kinds[2]->get(3, &arena), "300");
    EXPECT_EQ(kinds[2]->get(4, &arena), nullptr);
    EXPECT_EQ(kinds[2]->get_number(2), 17);
    EXPECT_STREQ(kinds[3]->get(9, &arena), "v9");
    EXPECT_EQ(kinds[0]->get(0, &arena), nullptr);
}

// The lookup table answers every equal-entry lookup as the binary search
// does: stored texts (duplicates among them), absent texts, and none made
// for entries out of order.
TEST(DastStringStorage, LookupTableAnswersAsTheSearch) {
    std::vector<std::string> words;
    for (int i = 0; i < 3000; ++i) words.push_back("w" + std::to_string(i * 7919 % 100003));
    words.push_back("w5");
    words.push_back("w5");  // a run of equal entries: the first is the answer
    std::sort(words.begin(), words.end());
    std::vector<const char*> sorted;
    for (const std::string& w : words) sorted.push_back(w.c_str());
    std::unique_ptr<DastStringStorage> plain(string_storage(sorted));
    std::unique_ptr<DastStringStorage> hashed(string_storage(sorted));
    ASSERT_TRUE(hashed->make_lookup_table());
    std::vector<std::string> texts = words;
    for (const char* absent : {"w", "w00", "x", "a", "w1000031", "w5 "}) texts.push_back(absent);
    for (const std::string& t : texts)
        for (int mode : {0, 1, -1})
            EXPECT_EQ(hashed->lookup(t.c_str(), mode, 0), plain->lookup(t.c_str(), mode, 0))
                << t << " " << mode;
    // Looked up with its hash, after its reads were asked for (or not), a
    // text gets the same answer, with and without the table.
    for (const std::string& t : texts) {
        const uint64_t h = DastStringStorage::lookup_hash(t.c_str());
        for (int stage = 0; stage <= 2; ++stage) hashed->hint_lookup(h, stage);
        plain->hint_lookup(h, 0);
        EXPECT_EQ(hashed->lookup_hashed(t.c_str(), h), plain->lookup(t.c_str(), 0, 0)) << t;
        EXPECT_EQ(plain->lookup_hashed(t.c_str(), h), plain->lookup(t.c_str(), 0, 0)) << t;
    }
    EXPECT_EQ(hashed->lookup_hashed("", DastStringStorage::lookup_hash("")), 0);
    EXPECT_EQ(hashed->lookup("w5", 0, 0), plain->lookup("w5", 0, 0));
    EXPECT_EQ(hashed->lookup("", 0, 0), 0);
    // A new entry drops the table: the search answers again.
    ASSERT_EQ(hashed->add_entry(unsigned(words.size() + 1), "zz"), 0);
    EXPECT_EQ(hashed->lookup("zz", 0, 0), int(words.size() + 1));

    std::unique_ptr<DastStringStorage> unsorted(string_storage({"b", "a", "c"}));
    EXPECT_FALSE(unsorted->make_lookup_table());
    EXPECT_EQ(unsorted->lookup("c", 0, 0), 3);
    DastStringStorage none;
    EXPECT_FALSE(none.make_lookup_table());
}

// With several build threads the table is filled in ranges of blocks at
// once: its answers are those of the search for stored texts (a run of equal
// entries across a range's bound among them) and absent ones, in tables of
// one string per block and of several, and an entry out of order in a later
// range still gives no table.
TEST(DastStringStorage, LookupTableOnSeveralThreadsAnswersAsTheSearch) {
    std::vector<std::string> words;
    for (int i = 0; i < 90000; ++i) words.push_back("w" + std::to_string(i * 7919 % 1000003));
    for (int i = 0; i < 15000; ++i) words.push_back("w5");  // longer than one thread's range
    std::sort(words.begin(), words.end());
    std::vector<const char*> sorted;
    for (const std::string& w : words) sorted.push_back(w.c_str());
    std::vector<std::string> texts = {"w5", "w", "w00", "x", "a", "w1000031", "w5 ", ""};
    for (size_t i = 0; i < words.size(); i += 97) texts.push_back(words[i]);
    // Entries "" and the sorted strings; shift 3: eight strings per block.
    auto storage = [&](unsigned shift) {
        std::vector<char*> all{const_cast<char*>("")};
        for (const char* w : sorted) all.push_back(const_cast<char*>(w));
        auto* index = new TeraIndex;
        EXPECT_EQ(index->list_make(static_cast<int>(all.size()), all.data(), false, shift, nullptr), 0);
        return std::make_unique<DastStringStorage>(index);
    };
    for (unsigned shift : {0u, 3u}) {
        std::unique_ptr<DastStringStorage> plain = storage(shift);
        for (int threads : {1, 3, 8}) {
            AceBuildThreads scope(threads);
            std::unique_ptr<DastStringStorage> hashed = storage(shift);
            ASSERT_TRUE(hashed->make_lookup_table()) << threads;
            for (const std::string& t : texts)
                EXPECT_EQ(hashed->lookup(t.c_str(), 0, 0), plain->lookup(t.c_str(), 0, 0))
                    << t << ", threads " << threads << ", shift " << shift;
        }
    }
    std::swap(sorted[95000], sorted[95001]);
    if (std::string(sorted[95000]) != sorted[95001]) {
        AceBuildThreads scope(8);
        EXPECT_FALSE(storage(0)->make_lookup_table());
    }
}

TEST(DastStringStorage, AddEntryAndCompare) {
    std::unique_ptr<DastStringStorage> s(string_storage({"a", "b"}));
    EXPECT_EQ(s->count, 3);
    EXPECT_EQ(s->add_entry(10, "zz"), 0);
    EXPECT_EQ(s->count, 10);  // raised to the id
    AceAttach arena;
    EXPECT_STREQ(s->get(10, &arena), "zz");
    // Texts by bytes; a null text sorts last.
    EXPECT_LT(s->compare("abc", "abd", 0), 0);
    EXPECT_GT(s->compare(nullptr, "abc", 0), 0);
    EXPECT_LT(s->compare("abc", nullptr, 0), 0);
    EXPECT_EQ(s->compare(nullptr, nullptr, 0), 0);

    std::unique_ptr<DastStringStorage> n(number_storage({0, 5, 17, 300}));
    EXPECT_EQ(n->add_entry(1, "6"), 0);
    EXPECT_EQ(n->get_number(1), 6);
    EXPECT_EQ(n->add_entry(2, "six"), -1);
    EXPECT_EQ(n->add_entry(9, "1"), -1);     // no such cell
    EXPECT_EQ(n->add_entry(1, "4096"), -1);  // wider than the cells
    EXPECT_EQ(n->count, 4);
    // Numbers by value, texts before numbers, two texts equal.
    EXPECT_GT(n->compare("10", "9", 0), 0);
    EXPECT_LT(n->compare("abc", "5", 0), 0);
    EXPECT_GT(n->compare("5", "abc", 0), 0);
    EXPECT_EQ(n->compare("abc", "xyz", 0), 0);
    EXPECT_EQ(n->compare("07", "7", 0), 0);

    DastStringStorage none;
    EXPECT_EQ(none.add_entry(1, "x"), -1);
    EXPECT_FALSE(none.holds_values());
    EXPECT_LT(none.compare("a", "b", 0), 0);
}

// A storage read back from its stored form keeps a line table (not for
// compressed strings): every id answers as the index's own walk of its
// block does, empty strings and blocks of several strings included; an
// entry added later reads as added.
TEST(DastStringStorage, ReadStorageAnswersThroughItsLineTable) {
    std::vector<std::string> texts;
    for (int i = 0; i < 3000; ++i) texts.push_back(i % 7 == 0 ? "" : "name" + std::to_string(i * 37 % 1000));
    std::vector<char*> ptrs;
    for (std::string& t : texts) ptrs.push_back(t.data());
    // Blocks of 16 strings, plain and compressed (which keeps no table).
    std::unique_ptr<DastStringStorage> blocks(new DastStringStorage(new TeraIndex));
    ASSERT_EQ(blocks->strings->list_make(int(ptrs.size()), ptrs.data(), false, 4, nullptr), 0);
    ASSERT_EQ(blocks->strings->blockSize, 16);
    std::unique_ptr<DastStringStorage> packed(new DastStringStorage(new TeraIndex));
    ASSERT_EQ(packed->strings->list_make(int(ptrs.size()), ptrs.data(), true, 4, nullptr), 0);
    ASSERT_TRUE(packed->strings->is_compressed());
    blocks->count = packed->count = int(ptrs.size());
    std::unique_ptr<DastStringStorage> single(string_storage({"a", "bb", "", "ccc"}));
    for (DastStringStorage* s : {blocks.get(), packed.get(), single.get()}) {
        StoredForm form([&](AceFile* f) { s->save(f); });
        DastStringStorage back;
        ASSERT_EQ(back.read(form.file(), nullptr), 0);
        AceAttach arena;
        for (unsigned id = 0; id <= s->strings->count; ++id) {
            SCOPED_TRACE(id);
            const char* want = s->strings->get_line(id, &arena);
            const char* got = back.get(id, &arena);
            back.hint(id);
            ASSERT_EQ(want == nullptr, got == nullptr);
            if (want) {
                EXPECT_STREQ(got, want);
            }
        }
        EXPECT_EQ(back.make_line_table(), s != packed.get());
    }
    // An entry added drops the table: the new strings read as added.
    ASSERT_TRUE(single->make_line_table());
    AceAttach arena;
    ASSERT_EQ(single->add_entry(2, "zz"), 0);
    ASSERT_EQ(single->add_entry(9, "late"), 0);
    EXPECT_STREQ(single->get(2, &arena), "zz");
    EXPECT_STREQ(single->get(9, &arena), "late");
    EXPECT_STREQ(single->get(4, &arena), "ccc");
}

TEST(DastStringStorage, StoredForms) {
    ShowMethod method;
    std::unique_ptr<DastStringStorage> strings(string_storage({"apple", "pear"}));
    std::unique_ptr<DastStringStorage> numbers(number_storage({0, 3, 8}));
    DastStringStorage inMethod(&method, 12);
    DastStringStorage none;
    for (DastStringStorage* s : {strings.get(), numbers.get(), &inMethod, &none}) {
        SCOPED_TRACE(s->kind);
        StoredForm form([&](AceFile* f) { s->save(f); });
        EXPECT_EQ(form.int_at(0), s->kind);
        EXPECT_EQ(form.int_at(1), s->count);
        if (s->kind == DastStringStorage::METHOD || s->kind == DastStringStorage::NONE) {
            EXPECT_EQ(form.bytes_.size(), 8u);  // no data of its own
        }
        ShowMethod other;
        DastStringStorage back;
        ASSERT_EQ(back.read(form.file(), &other), 0);
        EXPECT_EQ(back.kind, s->kind);
        EXPECT_EQ(back.count, s->count);
        AceAttach arena;
        const char* want = s->get(2, &arena);
        const char* got = back.get(2, &arena);
        EXPECT_EQ(want ? std::string(want) : "-", got ? std::string(got) : "-");
        if (back.kind == DastStringStorage::METHOD) {
            EXPECT_EQ(back.method, &other);  // the field's method
        }
        // Cut short or missing its method, the block is refused.
        if (form.bytes_.size() > 8) {
            AceFile cut;
            cut.init_read(form.bytes_.data(), int64_t(form.bytes_.size() - 3));
            DastStringStorage bad;
            EXPECT_EQ(bad.read(&cut, &other), -1);
            EXPECT_EQ(bad.kind, DastStringStorage::NONE);
        }
    }
    StoredForm form([&](AceFile* f) { inMethod.save(f); });
    DastStringStorage orphan;
    EXPECT_EQ(orphan.read(form.file(), nullptr), -1);
    StoredForm unknown([](AceFile* f) {
        f->put_int(7);
        f->put_int(0);
    });
    EXPECT_EQ(orphan.read(unknown.file(), nullptr), -1);
}

}  // namespace
