// The external objects of sessions.
#include "dare/session/dare_session_external.h"

#include <gtest/gtest.h>

#include <string>

#include "ace/container/trie.h"
#include "ace/core/test_support.h"
#include "ace/io/wrap.h"
#include "dare/session/dare_session_config.h"

namespace {

// A stored object that counts the live instances, so that the tests see
// exactly when the collection deletes what it holds.
class CountedWrap : public AceWrap {
  public:
    CountedWrap() { ++live; }
    ~CountedWrap() override { --live; }
    int read(AceFile* file) override {
        if (file->get_magic("XCNTW") != 0) return -1;
        value = file->get_int();
        return 0;
    }
    int save_with_magic(AceFile* file) override {
        file->put_magic("XCNTW");
        return file->put_int(value);
    }
    static AceWrap* create() { return new CountedWrap(); }
    static AceWrap* read_if(AceFile* file) { return ace_wrap_read_if(file, "XCNTW", create); }

    static int live;
    int32_t value = 0;
};
int CountedWrap::live = 0;

AceWrapLoader countedLoader(CountedWrap::read_if, CountedWrap::create, "CountedWrap");

class DareSessionExternalTest : public AceTempDirTest {
  protected:
    // Dumps a counted object holding value; its path.
    std::string counted_file(const char* name, int32_t value) {
        CountedWrap object;
        object.value = value;
        const std::string p = path(name);
        EXPECT_EQ(object.dump(p.c_str()), 0);
        return p;
    }
    // Dumps a string trie mapping key to value; its path.
    std::string trie_file(const char* name, const char* key, const char* value) {
        AceStringTrie trie;
        EXPECT_EQ(trie.insert(key, value), 0);
        const std::string p = path(name);
        EXPECT_EQ(trie.dump(p.c_str()), 0);
        return p;
    }
};

TEST_F(DareSessionExternalTest, FirstObjectOfANameStaysAndTypesMustMatch) {
    const std::string first = trie_file("first.ebd", "key", "first");
    const std::string second = trie_file("second.ebd", "key", "second");
    const std::string counted = counted_file("counted.ebd", 7);
    DareSessionExternal* external = new DareSessionExternal();
    ASSERT_EQ(external->add("names", first.c_str()), 0);
    ASSERT_EQ(external->add("numbers", counted.c_str()), 0);
    EXPECT_EQ(CountedWrap::live, 1);
    // A second file under a used name is refused; the new object is deleted.
    EXPECT_EQ(external->add("names", second.c_str()), -1);
    EXPECT_EQ(external->add("numbers", counted.c_str()), -1);
    EXPECT_EQ(CountedWrap::live, 1);
    EXPECT_EQ(external->size(), 2);

    auto* trie = dynamic_cast<AceStringTrie*>(external->get("names", AceStringTrie::TYPE_NAME));
    ASSERT_NE(trie, nullptr);
    EXPECT_STREQ(trie->find("key"), "first");
    auto* number = dynamic_cast<CountedWrap*>(external->get("numbers", "CountedWrap"));
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->value, 7);
    // Another type, an unknown name or no type name give nothing.
    EXPECT_EQ(external->get("names", "CountedWrap"), nullptr);
    EXPECT_EQ(external->get("names", "TeraEdit"), nullptr);
    EXPECT_EQ(external->get("names", nullptr), nullptr);
    EXPECT_EQ(external->get("other", AceStringTrie::TYPE_NAME), nullptr);
    EXPECT_EQ(external->get(nullptr, AceStringTrie::TYPE_NAME), nullptr);
    // A session configuration finds its objects by name alone.
    {
        DareSessionConfig config(nullptr);
        config.set_external_objects(external);
        EXPECT_EQ(config.get_external_ref("names"), trie);
        EXPECT_EQ(config.get_external_ref("numbers"), number);
        EXPECT_EQ(config.get_external_ref("other"), nullptr);
        // A typed lookup finds an object only as the type it was loaded as.
        EXPECT_EQ(config.get_external_ref("names", AceStringTrie::TYPE_NAME), trie);
        EXPECT_EQ(config.get_external_ref("names", "CountedWrap"), nullptr);
        EXPECT_EQ(config.get_external_ref("other", "CountedWrap"), nullptr);
    }
    EXPECT_EQ(DareSessionConfig(nullptr).get_external_ref("names", AceStringTrie::TYPE_NAME), nullptr);
    EXPECT_EQ(external->get_any(nullptr), nullptr);
    EXPECT_EQ(external->release(), 0);
    EXPECT_EQ(CountedWrap::live, 0);
}

TEST_F(DareSessionExternalTest, FilesThatHoldNoObjectAreRefused) {
    const std::string good = counted_file("good.ebd", 3);
    const std::string bytes = read_file(good);
    // No marker: a file that begins with the counted object's magic itself,
    // so that a loader asked without the marker check would take it.
    const std::string unmarked = path("unmarked.ebd");
    write_file(unmarked, bytes.substr(4));
    // Truncated inside the object, and a marked file no loader knows.
    const std::string truncated = path("truncated.ebd");
    write_file(truncated, bytes.substr(0, bytes.size() - 2));
    const std::string unknown = path("unknown.ebd");
    write_file(unknown, bytes.substr(0, 4) + std::string("\x01\x00\x00\x00\x02\x00\x00\x00", 8));
    const std::string empty = path("empty.ebd");
    write_file(empty, "");

    DareSessionExternal* external = new DareSessionExternal();
    for (const std::string& p : {unmarked, truncated, unknown, empty, path("absent.ebd")})
        EXPECT_EQ(external->add("x", p.c_str()), -1) << p;
    EXPECT_EQ(external->add("", good.c_str()), -1);
    EXPECT_EQ(external->add(nullptr, good.c_str()), -1);
    EXPECT_EQ(external->add("x", nullptr), -1);
    EXPECT_EQ(external->size(), 0);
    EXPECT_EQ(CountedWrap::live, 0);
    // The name is still free for a good file.
    EXPECT_EQ(external->add("x", good.c_str()), 0);
    EXPECT_EQ(external->release(), 0);
    EXPECT_EQ(CountedWrap::live, 0);
}

TEST_F(DareSessionExternalTest, RetainThenTwoReleasesFreeEverything) {
    const std::string a = counted_file("a.ebd", 1);
    const std::string b = counted_file("b.ebd", 2);
    DareSessionExternal* external = new DareSessionExternal();
    EXPECT_EQ(external->get_ref_count(), 1);
    ASSERT_EQ(external->add("a", a.c_str()), 0);
    ASSERT_EQ(external->add("b", b.c_str()), 0);
    EXPECT_EQ(external->retain(), external);
    EXPECT_EQ(external->get_ref_count(), 2);
    EXPECT_EQ(external->release(), 1);
    EXPECT_EQ(CountedWrap::live, 2);
    EXPECT_NE(external->get("a", "CountedWrap"), nullptr);
    // The last release deletes the objects and the collection (the leak
    // checker of the sanitizer build sees anything left behind).
    EXPECT_EQ(external->release(), 0);
    EXPECT_EQ(CountedWrap::live, 0);
}

}  // namespace
