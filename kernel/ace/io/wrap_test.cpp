/*
 * Exercises saving an object to a file or a buffer and getting it back through each load mode,
 * load_buffer and the factories. A small test class writes and reads its fields in one fixed
 * order, and switches on it make a save or a read fail on demand. Its loader is registered during
 * static initialization, before any test body runs, which the factory tests depend on. The tests
 * work on files in the fixture's temporary directory and compare return codes, raw bytes and
 * offsets, so a change to the stored layout shows up here.
 */
#include "ace/io/wrap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/test_support.h"

namespace {

// A small stored structure: a name, a count and an array of int64 values used
// in place when the object was mapped.
class TestWrap : public AceWrap {
  public:
    TestWrap() = default;
    // The name can be copied in the initializer list because arena is declared before it and so is
    // already constructed.
    TestWrap(const char* text, std::vector<int64_t> v, double w)
        : name(arena.strdup(text)), weight(w), own(v) {
        // Set in the body because own is the last member to be constructed; an initializer for
        // values would run before the vector exists.
        values = own.data();
        count = static_cast<int>(own.size());
    }

    // Takes the fields in exactly the order save_with_magic puts them. The marker in front of the
    // magic is not read here.
    int read(AceFile* file) override {
        if (file->get_magic("TESTW") != 0)
            return ace_check_failed(__FILE__, __LINE__, "file->get_magic(\"TESTW\")", 0, -1);
        count = file->get_int();
        // Must come before the array is read, since count times 8 is its length in bytes.
        if (count < 0) return -1;
        name = file->get_string_attach(&arena);
        // Widening count to 64 bits before multiplying keeps the byte length from overflowing int;
        // the last argument, 8, is the alignment and matches the put_arr call in the save.
        values = static_cast<int64_t*>(file->get_arr_attach(int64_t(count) * 8, &arena, 8));
        weight = file->get_double();
        mapped = file->is_mapped();
        // The requested failure comes after every field is filled, so a test can still look at the
        // values of an object whose load returned -4.
        return failRead ? -4 : 0;
    }
    // The scan calls name the parts that memory() lists, so renaming or moving one changes the
    // expected list in MemoryListsThePartsOfTheSave.
    int save_with_magic(AceFile* file) override {
        file->scan_open("TestWrap");
        file->put_magic("TESTW");
        file->put_int(count);
        file->scan_part("name");
        file->put_string(name);
        // Both failures strike after the magic, count and name have been put, so a dump is
        // interrupted with part of its output already produced.
        if (throwInSave) throw std::runtime_error("disk gone");
        if (failSave) return -1;
        file->scan_part("values");
        file->put_arr(int64_t(count) * 8, values, 8);
        file->put_double(weight);
        file->scan_close();
        return 0;
    }

    // Comparing count first matters: memcmp then covers equally long arrays. Weight is compared
    // exactly, as a stored double must come back unchanged.
    bool same(const TestWrap& other) const {
        return count == other.count && std::strcmp(name, other.name) == 0 && weight == other.weight &&
               std::memcmp(values, other.values, size_t(count) * 8) == 0;
    }

    // Has to stay ahead of name, whose initializer allocates from it.
    AceAttach arena;
    char* name = nullptr;
    int count = 0;
    // Points into own for an object built from a vector, and at what get_arr_attach returned for
    // one that was read.
    int64_t* values = nullptr;
    double weight = 0;
    bool mapped = false;
    bool failSave = false;
    bool throwInSave = false;
    bool failRead = false;
    std::vector<int64_t> own;
};

AceWrap* make_test_wrap() {
    return new TestWrap();
}
AceWrap* read_test_wrap(AceFile* file) {
    return ace_wrap_read_if(file, "TESTW", make_test_wrap);
}
// Constructing this global is what registers the type; the last test finds it by address in the
// loader list.
AceWrapLoader testWrapLoader(read_test_wrap, make_test_wrap, "TestWrap");

using CollectReporter = AceCollectReporter;

using WrapTest = AceTempDirTest;

TEST_F(WrapTest, DumpAndLoadInEveryModeAndFromABuffer) {
    // 3000000000 and INT64_MIN do not fit in 32 bits, so a narrowed value would make the
    // comparison fail.
    TestWrap original("cities", {1, -2, 3000000000LL, INT64_MIN}, 0.75);
    const std::string p = path("test.obj");
    CollectReporter rep;
    ASSERT_EQ(original.dump(p.c_str(), &rep), 0);
    const std::string bytes = read_file(p);
    ASSERT_GE(bytes.size(), 4u);
    // The explicit length 4 is needed because the marker contains a zero byte, which would
    // otherwise end the string after one character.
    EXPECT_EQ(bytes.substr(0, 4), std::string("\x5A\x00\x08\xFF", 4));
    EXPECT_EQ(original.dump_size(), static_cast<int64_t>(bytes.size()));
    // The counting pass announced the size; the close reported the digest.
    ASSERT_FALSE(rep.messages.empty());
    EXPECT_EQ(rep.messages.front(), "PROGRESS\t~\t" + std::to_string(bytes.size()) + "\t");
    EXPECT_EQ(rep.messages.back().rfind("MD5 hash of file '" + p + "': ", 0), 0u);

    for (int mode : {ACE_LOAD_READ, ACE_LOAD_MAP, ACE_LOAD_LOCK, ACE_LOAD_TOUCH}) {
        SCOPED_TRACE(mode);
        TestWrap copy;
        ASSERT_EQ(copy.load(p.c_str(), mode), 0);
        EXPECT_TRUE(copy.same(original));
        EXPECT_EQ(copy.mapped, mode != ACE_LOAD_READ);
        if (mode == ACE_LOAD_READ) {
            EXPECT_EQ(copy.keptFile, nullptr);
        } else {
            // The array is used in place from the mapping kept with the object.
            ASSERT_NE(copy.keptFile, nullptr);
            const unsigned char* view = copy.keptFile->data;
            EXPECT_GE(reinterpret_cast<const unsigned char*>(copy.values), view);
            EXPECT_LT(reinterpret_cast<const unsigned char*>(copy.values), view + bytes.size());
        }
    }

    // Into memory: a buffer of dump_size bytes, then back with load_buffer.
    std::vector<unsigned char> buffer(static_cast<size_t>(original.dump_size()));
    AceFile file;
    ASSERT_EQ(file.init_write(buffer.data(), static_cast<int64_t>(buffer.size())), 0);
    ASSERT_EQ(original.save_with_marker(&file), 0);
    // A full buffer shows that the size counted by dump_size and the bytes really written agree.
    EXPECT_EQ(file.position, static_cast<int64_t>(buffer.size()));
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), bytes);
    TestWrap fromBuffer;
    ASSERT_EQ(fromBuffer.load_buffer(buffer.data(), static_cast<int64_t>(buffer.size())), 0);
    std::fill(buffer.begin(), buffer.end(), 0);  // the object reads its own copy
    EXPECT_TRUE(fromBuffer.same(original));
    EXPECT_TRUE(fromBuffer.mapped);
    EXPECT_NE(fromBuffer.keptBuffer, nullptr);
}

TEST_F(WrapTest, LoadFailures) {
    TestWrap original("x", {5}, 1);
    const std::string good = path("good.obj");
    ASSERT_EQ(original.dump(good.c_str()), 0);
    // Drops the four marker bytes, so that each case can put its own marker before an otherwise
    // valid body.
    const std::string body = read_file(good).substr(4);
    struct Case {
        const char* name;
        std::string marker;
        int result;
    };
    // The first case is the valid marker 5A 00 08 FF reversed; each of the others changes a single
    // byte of it. Both byte order cases give -8.
    const Case cases[] = {
        {"byte order", std::string("\xFF\x08\x00\x5A", 4), -8},
        {"major version", std::string("\x5B\x00\x08\xFF", 4), -5},
        {"minor version", std::string("\x5A\x01\x08\xFF", 4), -6},
        {"binary format", std::string("\x5A\x00\x09\xFF", 4), -7},
        {"byte order byte", std::string("\x5A\x00\x08\xFE", 4), -8},
    };
    for (const Case& c : cases) {
        const std::string p = path("bad.obj");
        write_file(p, c.marker + body);
        for (int mode : {ACE_LOAD_READ, ACE_LOAD_MAP, ACE_LOAD_LOCK, ACE_LOAD_TOUCH}) {
            // A new object for each mode, because one that already holds a mapping refuses another
            // load.
            TestWrap copy;
            EXPECT_EQ(copy.load(p.c_str(), mode), c.result) << c.name << " / " << mode;
            TestWrap fromBuffer;
            std::string bytes = c.marker + body;
            EXPECT_EQ(fromBuffer.load_buffer(bytes.data(), static_cast<int64_t>(bytes.size())), c.result)
                << c.name;
        }
    }
    TestWrap copy;
    EXPECT_EQ(copy.load(path("missing.obj").c_str(), ACE_LOAD_READ), -2);
    EXPECT_EQ(copy.load(path("missing.obj").c_str(), ACE_LOAD_MAP), -2);
    write_file(path("empty.obj"), "");
    EXPECT_EQ(copy.load(path("empty.obj").c_str(), ACE_LOAD_MAP), -3);
    EXPECT_EQ(copy.load(path("empty.obj").c_str(), ACE_LOAD_READ), -1);  // no marker to read
    write_file(path("two.obj"), "\x5A\x00");
    EXPECT_EQ(copy.load(path("two.obj").c_str(), ACE_LOAD_MAP), -1);
    EXPECT_EQ(copy.load(good.c_str(), 4), -1);

    // A failed read is returned; a mapped object keeps its mapping until it dies.
    TestWrap failing;
    failing.failRead = true;
    EXPECT_EQ(failing.load(good.c_str(), ACE_LOAD_MAP), -4);
    EXPECT_NE(failing.keptFile, nullptr);
    EXPECT_EQ(failing.values[0], 5);
    // A truncated object throws the read message.
    write_file(path("cut.obj"), read_file(good).substr(0, 14));
    TestWrap cut;
    EXPECT_THROW(cut.load(path("cut.obj").c_str(), ACE_LOAD_READ), AceException);
    // An object that holds a mapping takes no second one.
    TestWrap loaded;
    ASSERT_EQ(loaded.load(good.c_str(), ACE_LOAD_MAP), 0);
    EXPECT_EQ(loaded.load(good.c_str(), ACE_LOAD_MAP), -1);
}

TEST_F(WrapTest, FailedDumpKeepsThePreviousFile) {
    const std::string p = path("keep.obj");
    TestWrap first("first", {1, 2}, 2);
    ASSERT_EQ(first.dump(p.c_str()), 0);
    const std::string before = read_file(p);

    TestWrap failing("second", {3}, 3);
    failing.failSave = true;
    EXPECT_EQ(failing.dump(p.c_str()), -1);
    EXPECT_EQ(read_file(p), before);
    failing.failSave = false;
    failing.throwInSave = true;
    EXPECT_THROW(failing.dump(p.c_str()), std::runtime_error);
    EXPECT_EQ(read_file(p), before);
    // Only keep.obj may be left: neither the failed nor the throwing dump leaves another file in
    // the directory.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()),
              1);
    failing.throwInSave = false;
    failing.failSave = true;
    EXPECT_EQ(failing.dump_size(), -1);
    EXPECT_EQ(failing.memory("T"), nullptr);
}

TEST_F(WrapTest, MemoryListsThePartsOfTheSave) {
    TestWrap object("abc", {1, 2, 3}, 1);
    AceTimeNode* list = object.memory("Object");
    std::vector<std::pair<std::string, int64_t>> got;
    // Message and value are copied out first, as the list is freed before the comparison.
    for (AceTimeNode* e = list; e; e = e->next()) got.emplace_back(e->message, e->value);
    time_analysis_free(list);
    // marker 0..3, magic 4, count 8, string L 12, text 16..19, array 24..47, double 48..55.
    const std::vector<std::pair<std::string, int64_t>> expected = {{"Object", 0},     {"TestWrap", 4},
                                                                   {"name", 12},      {"values", 20},
                                                                   {"---END---", 56}, {"END_OF_OBJECT", 56}};
    // Each value is the position when the part was named. "values" therefore shows 20, where the
    // text ended, although its array starts at the next multiple of 8, 24; three values take it to
    // 48 and the double to 56.
    EXPECT_EQ(got, expected);
    EXPECT_EQ(object.dump_size(), 56);
}

TEST_F(WrapTest, FactoriesMakeTheRegisteredType) {
    TestWrap original("made", {9, 8}, 4);
    const std::string p = path("factory.obj");
    ASSERT_EQ(original.dump(p.c_str()), 0);

    AceWrap* made = AceWrap::factory_path(p.c_str(), "TestWrap");
    ASSERT_NE(made, nullptr);
    // The cast relies on the factory having been asked for "TestWrap" by name.
    EXPECT_TRUE(static_cast<TestWrap*>(made)->same(original));
    delete made;
    EXPECT_EQ(AceWrap::factory_path(p.c_str(), "TeraIndex"), nullptr);
    EXPECT_EQ(AceWrap::factory_path(path("missing").c_str(), "TestWrap"), nullptr);

    // An object embedded in another file, read through an open file.
    AceFile file;
    ASSERT_EQ(file.map(p.c_str()), 0);
    const char* typeName = nullptr;
    made = AceWrap::factory(&file, &typeName);
    ASSERT_NE(made, nullptr);
    EXPECT_STREQ(typeName, "TestWrap");
    EXPECT_TRUE(static_cast<TestWrap*>(made)->same(original));
    // Deleted while file is still open, since the object's array can lie in that file's mapping.
    delete made;

    // A file of another type is taken by no loader, and the file has not moved.
    AceFile other;
    const std::string q = path("other.obj");
    ASSERT_EQ(other.build(q.c_str()), 0);
    // A valid marker written by hand, so that the factory gets as far as offering the unknown
    // magic to the loaders.
    other.put_int(ACE_OBJECT_MARKER);
    other.put_magic("OTHER");
    other.close();
    ASSERT_EQ(other.prep(q.c_str()), 0);
    EXPECT_EQ(AceWrap::factory(&other), nullptr);
    // Position 4 is just behind the marker; the magic is still unread, which the next check
    // confirms by reading it.
    EXPECT_EQ(other.position, 4);
    EXPECT_EQ(other.get_magic("OTHER"), 0);
    bool listed = false;
    for (AceWrapLoader* r = AceWrapLoader::first(); r; r = r->next) listed |= r == &testWrapLoader;
    EXPECT_TRUE(listed);
}

}  // namespace
