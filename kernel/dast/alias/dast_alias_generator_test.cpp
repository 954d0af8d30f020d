// Alias generator framework: names, creation, the prototype registry,
// results, the alias set and the alias cache.
#include "dast/alias/dast_alias_generator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "ace/container/bmap.h"
#include "ace/container/bounded_set.h"
#include "ace/core/test_support.h"
#include "ace/core/tracer.h"
#include "dast/alias/dast_alias_config.h"
#include "dast/alias/dast_alias_generator_test_support.h"
#include "dast/method/dast_string_storage.h"
#include "tera/list/index.h"

namespace {

// Runs alias generators from their creation out of a configuration, through the prototype
// registry, to the results they fill and the places those results go. Created generators come
// either from the built-in names or from prototypes that the tests link; these stay linked for the
// rest of the process. The shared TestAliasTable also outlives a test, so a test that depends on
// it resets it first. Set tests feed results into an AliasSet and then read the id mapping, while
// cache tests write or plant a file and look keys up in it. aliases_of flattens a result from head
// to tail, so the comparisons check order as well as content.
std::vector<std::pair<std::string, int>> aliases_of(const DastAliasResult& r) {
    std::vector<std::pair<std::string, int>> out;
    for (const GeneratedAlias* g = r.head; g; g = g->next) out.emplace_back(g->alias, g->penalty);
    return out;
}

TEST(AliasGeneratorTest, BuiltinNamesAnyCase) {
    EXPECT_EQ(builtin_alias_generator_index("firstname"), 0);
    EXPECT_EQ(builtin_alias_generator_index("FirstName"), 0);
    EXPECT_EQ(builtin_alias_generator_index("street"), 4);
    // One character more than a known name is already a miss, so a prefix match is not enough.
    // Misses and null both give -1, because 0 is a valid index.
    EXPECT_EQ(builtin_alias_generator_index("firstname_"), -1);
    EXPECT_EQ(builtin_alias_generator_index(nullptr), -1);

    DastAliasGeneratorConfig builtin("builtin", "EMAIL", "", nullptr, nullptr);
    // Starts as true, so the later false shows that create writes the flag itself on success.
    bool refused = true;
    std::unique_ptr<DastAliasGenerator> email(
        DastAliasGenerator::create(&builtin, AceReporter::null(), &refused));
    EXPECT_NE(email, nullptr);
    EXPECT_FALSE(refused);
    // An unknown name gives no generator but does not count as refused. The flag is kept for
    // options that a found generator rejects, as the scripted test shows.
    DastAliasGeneratorConfig unknown("builtin", "EMAIL_", "", nullptr, nullptr);
    EXPECT_EQ(DastAliasGenerator::create(&unknown, AceReporter::null(), &refused), nullptr);
    EXPECT_FALSE(refused);
    EXPECT_EQ(DastAliasGenerator::create(nullptr, AceReporter::null()), nullptr);
    EXPECT_TRUE(DastAliasGenerator::can_run_parallel(&builtin));
    EXPECT_TRUE(DastAliasGenerator::can_run_parallel(nullptr));
}

TEST(AliasGeneratorTest, ScriptedCreationOptionsAndParallelAnswer) {
    link_test_alias_prototype();
    // The table is shared by the whole process. The reset puts parallelSafe back to false, which
    // the first can_run_parallel check relies on.
    TestAliasTable::get().reset();
    AceCollectReporter rep;
    DastAliasGeneratorConfig good("scripting", nullptr, "ok", "cfg", "test:gen");
    std::unique_ptr<DastAliasGenerator> g(DastAliasGenerator::create(&good, &rep));
    ASSERT_NE(g, nullptr);
    EXPECT_FALSE(DastAliasGenerator::can_run_parallel(&good));
    // The answer changes without a new configuration, so it is asked of the generator at each call
    // and not remembered from creation.
    TestAliasTable::get().parallelSafe = true;
    EXPECT_TRUE(DastAliasGenerator::can_run_parallel(&good));

    // No generate command, or none that an engine answers: no generator, no message.
    DastAliasGeneratorConfig none("scripting", nullptr, "", "cfg", "");
    DastAliasGeneratorConfig unknown("scripting", nullptr, "", "cfg", "proc nobody");
    EXPECT_EQ(DastAliasGenerator::create(&none, &rep), nullptr);
    EXPECT_EQ(DastAliasGenerator::create(&unknown, &rep), nullptr);
    // A command nobody answers counts as not parallel, unlike a null configuration, which counts
    // as parallel.
    EXPECT_FALSE(DastAliasGenerator::can_run_parallel(&unknown));
    EXPECT_TRUE(rep.messages.empty());

    // Refused options: null, refused, the parser's message.
    DastAliasGeneratorConfig bad("scripting", nullptr, "-colour blue", "cfg", "test:gen");
    // Starts as false here, the reverse of the built-in test, so that the true must come from
    // create.
    bool refused = false;
    EXPECT_EQ(DastAliasGenerator::create(&bad, &rep, &refused), nullptr);
    EXPECT_TRUE(refused);
    EXPECT_TRUE(rep.has("Unknown option '-colour blue'"));
}

// A prototype answering one command, for the registry order.
class NamedPrototype : public TestAliasGenerator {
  public:
    NamedPrototype(std::string command, int tag) : command_(std::move(command)), tag_(tag) {}
    // The match is exact and a null command matches nothing. The new object carries the tag of the
    // prototype that made it, which is how the test sees who answered.
    DastAliasScriptingGenerator* create(const char*, const char* generateCmd) override {
        return generateCmd && command_ == generateCmd ? new NamedPrototype(command_, tag_) : nullptr;
    }
    int tag() const { return tag_; }

  private:
    std::string command_;
    int tag_;
};

TEST(AliasGeneratorTest, RegistryAsksHigherPriorityFirstAndLinksOnce) {
    // Nodes and prototypes are linked by address and nothing here unlinks them, so they need
    // static storage to outlive the test.
    static NamedPrototype low("order", 1), high("order", 2), same("order", 3);
    static DastAliasPrototypeNode lowNode{nullptr, &low, 0}, highNode{nullptr, &high, 1},
        sameNode{nullptr, &same, 1};
    // The low priority goes in first, so that link order alone would give tag 1 and only the
    // priority can give tag 2.
    dast_link_alias_prototype(&lowNode);
    dast_link_alias_prototype(&highNode);
    dast_link_alias_prototype(&sameNode);  // equal priority: behind highNode
    dast_link_alias_prototype(&highNode);  // already linked
    std::unique_ptr<DastAliasScriptingGenerator> g(create_scripted_alias_generator(nullptr, "order"));
    ASSERT_NE(g, nullptr);
    // The cast holds because only NamedPrototype objects answer "order"; the plain test prototype
    // wants a command that begins with "test:".
    EXPECT_EQ(static_cast<NamedPrototype*>(g.get())->tag(), 2);
    EXPECT_EQ(create_scripted_alias_generator("x", nullptr), nullptr);

    // The wrapper binds the generator registered for a name.
    DastWrapAliasGenerator wrap("order");
    EXPECT_EQ(wrap.configure("", nullptr), -1);  // before init
    EXPECT_FALSE(wrap.is_parallel_safe());
    ASSERT_EQ(wrap.init(), 0);
    EXPECT_EQ(static_cast<NamedPrototype*>(wrap.wrapped)->tag(), 2);
    std::unique_ptr<DastAliasGenerator> copy(wrap.clone());
    EXPECT_NE(copy, nullptr);

    // init takes no reporter, so its message can only be caught by replacing the default one.
    AceCollectReporter defaults;
    AceReporter::set_as_default(&defaults);
    DastWrapAliasGenerator missing("nobody");
    EXPECT_EQ(missing.init(), -1);
    EXPECT_EQ(missing.clone(), nullptr);
    // The standard reporter must be back before the local one goes out of scope, or the default
    // would point to a destroyed object.
    AceReporter::set_as_default(AceReporter::standard_reporter());
    EXPECT_TRUE(
        defaults.has("Could not initialize alias generator with name 'nobody': Factory returned null"));
}

TEST(AliasResultTest, NewAliasesInFrontAndAppendMovesTheList) {
    DastAliasResult a, b;
    EXPECT_EQ(a.add_alias("x", 1), 1);
    EXPECT_EQ(a.add_alias("y", 2), 2);
    EXPECT_EQ(b.add_alias("z", 3), 1);
    // Returns the new total, 2 + 1 = 3. The appended list goes behind the existing one, although
    // single aliases go in front, hence y, x, z.
    EXPECT_EQ(a.append_result(&b), 3);
    EXPECT_EQ(aliases_of(a), (std::vector<std::pair<std::string, int>>{{"y", 2}, {"x", 1}, {"z", 3}}));
    EXPECT_EQ(b.count, 0);
    EXPECT_EQ(b.head, nullptr);

    // The script's result copies the texts into its generator.
    TestAliasGenerator owner;
    DastAliasGenResult copied(&owner);
    std::string text = "temporary";
    copied.add_alias(text.c_str(), 7);
    text = "changed";
    EXPECT_STREQ(copied.head->alias, "temporary");
}

// The alias set over sources and their aliases; texts land in a value set.
class AliasSetTest : public AceTempDirTest {
  protected:
    // Builds a result with one alias and fills in source and count by hand, as no generator does
    // it here. The set takes the list over and leaves the result empty. A failing ASSERT ends only
    // this helper, not the calling test.
    void add(const char* source, const char* alias, int penalty) {
        DastAliasResult r;
        r.add_alias(alias, penalty);
        r.head->source = source;
        r.head->count = 1;
        ASSERT_EQ(set.add_result(&r, values.get()), 0);
        EXPECT_EQ(r.head, nullptr);
    }
    // A storage of the value set's strings in byte order.
    std::unique_ptr<DastStringStorage> storage() {
        // Takes the strings as they are now, so it has to be called after the last add; an alias
        // added later would have no position in the storage.
        AceBigTree<long long> keys;
        std::unique_ptr<AceSetReader> reader(values->create_reader());
        const char* key = nullptr;
        unsigned long long amount = 0;
        while (reader->next(&key, &amount) == 1) keys.insert(key);
        auto* index = new TeraIndex;
        EXPECT_GE(index->tree_make(&keys, 1), 0);
        return std::make_unique<DastStringStorage>(index);
    }
    void SetUp() override {
        // The base class goes first, because path() needs its temporary directory.
        AceTempDirTest::SetUp();
        values = std::make_unique<AceBoundedSet>(path("v").c_str(), 0);
        // The sources are put in here because a mapping finds its strings by position in the
        // storage built from these values.
        for (const char* v : {"ann@a", "ann@b", "bob@c"}) values->add(v, 1);
    }
    std::unique_ptr<AceBoundedSet> values;
    AliasSet set;
};

TEST_F(AliasSetTest, OneAliasOnePenaltyFromTwoSourcesIsOneId) {
    add("ann@a", "ann", 5);
    add("ann@b", "ann", 5);
    add("bob@c", "bob", 5);
    // Three additions give two ids, since the pair of alias and penalty makes the id and "ann"
    // with 5 occurs twice.
    EXPECT_EQ(set.count(), 2);
    auto st = storage();  // "", ann, ann@a, ann@b, bob, bob@c
    ASSERT_EQ(st->count, 6);
    AceBulk bulk;
    BMap<AceBulk::List*> aliasMap;
    // The strings take positions 0 to 5, so alias ids start at 6: "ann" gets 6 and "bob" gets 7.
    // The returned vector has one slot for each string, indexed by its position.
    std::vector<AceBulk::List*> lists = set.create_mapping(6, st.get(), &bulk, &aliasMap);
    ASSERT_EQ(lists.size(), 6u);
    auto ids = [&](const char* s) {
        std::vector<unsigned> out;
        // A string without aliases may have a null list, which gives an empty vector.
        const AceBulk::List* l = lists[static_cast<size_t>(st->lookup(s, 0, 0))];
        for (int i = 0; l && i < l->count; ++i) out.push_back(l->values[i]);
        return out;
    };
    EXPECT_EQ(ids("ann@a"), std::vector<unsigned>{6});
    EXPECT_EQ(ids("ann@b"), std::vector<unsigned>{6});
    EXPECT_EQ(ids("bob@c"), std::vector<unsigned>{7});
    AceBulk::List** ann = aliasMap.find(st->lookup("ann", 0, 0));
    ASSERT_TRUE(ann && *ann);
    // The values come in pairs of id and penalty, so one id makes a count of 2: id 6, penalty 5.
    EXPECT_EQ((*ann)->count, 2);
    EXPECT_EQ((*ann)->values[0], 6u);
    EXPECT_EQ((*ann)->values[1], 5u);
}

TEST_F(AliasSetTest, TwoPenaltiesAreTwoIdsUnderOneAliasEntry) {
    add("ann@a", "ann", 5);
    add("ann@b", "ann", 10);
    EXPECT_EQ(set.count(), 2);
    auto st = storage();  // "", ann, ann@a, ann@b, bob@c
    AceBulk bulk;
    BMap<AceBulk::List*> aliasMap;
    std::vector<AceBulk::List*> lists = set.create_mapping(5, st.get(), &bulk, &aliasMap);
    AceBulk::List** ann = aliasMap.find(st->lookup("ann", 0, 0));
    ASSERT_TRUE(ann && *ann);
    ASSERT_EQ((*ann)->count, 4);
    // Two pairs: id 5 with penalty 5, then id 6 with penalty 10. With five strings the ids start
    // at 5, so the first two equal numbers mean different things.
    EXPECT_EQ(std::vector<unsigned>((*ann)->values, (*ann)->values + 4),
              (std::vector<unsigned>{5, 5, 6, 10}));
    EXPECT_EQ(lists[static_cast<size_t>(st->lookup("ann@a", 0, 0))]->values[0], 5u);
    EXPECT_EQ(lists[static_cast<size_t>(st->lookup("ann@b", 0, 0))]->values[0], 6u);
}

class AliasCacheTest : public AceTempDirTest {
  protected:
    std::string cache() const { return path("city.alias.cache"); }
    // A result looked up in a freshly opened cache: the lookup's answer.
    int lookup(const char* s, std::vector<std::pair<std::string, int>>* out) {
        // A fresh result for each call keeps aliases of an earlier key out of the answer. On a
        // miss out is overwritten too, with an empty list.
        DastAliasResult r;
        int rc = gen.lookup_cache(s, &r);
        if (out) *out = aliases_of(r);
        return rc;
    }
    TestAliasGenerator gen;
};

TEST_F(AliasCacheTest, WrittenLinesReadBackAndKeyOnlyLineIsAHit) {
    {
        // Writing happens only under this trace setting. The block ends both the setting and the
        // writer before the file is read back.
        AceTraceScope write("ALIAS_GEN_WRITE_CACHE", 1);
        TestAliasGenerator writer;
        EXPECT_EQ(writer.open_cache(dir_.c_str(), "city"), 0);
        DastAliasResult two, none;
        two.add_alias("Ulm", 3);
        two.add_alias("ULM", 0);
        EXPECT_EQ(writer.write_cache("Ulm an der Donau", &two), 1);
        EXPECT_EQ(writer.write_cache("Bonn", &none), 1);
        DastAliasResult bad;
        bad.add_alias("tab\there", 1);
        EXPECT_EQ(writer.write_cache("Kiel", &bad), 0);  // would damage the cache
    }
    // Aliases are written from the head on, so ULM, added last, comes first. Loading adds them in
    // line order and again puts each in front, which restores the original order below.
    EXPECT_EQ(read_file(cache()), "Ulm an der Donau\tULM\t0\tUlm\t3\nBonn\n");
    struct stat st;
    ASSERT_EQ(stat(cache().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_EQ(gen.open_cache(dir_.c_str(), "city"), 3);  // two keys and the empty sentinel
    std::vector<std::pair<std::string, int>> got;
    EXPECT_EQ(lookup("Ulm an der Donau", &got), 0);
    EXPECT_EQ(got, (std::vector<std::pair<std::string, int>>{{"Ulm", 3}, {"ULM", 0}}));
    // A key without aliases is a hit with an empty result, so a caller can tell "known to have
    // none" from "not in the cache", as with Kiel.
    EXPECT_EQ(lookup("Bonn", &got), 0);
    EXPECT_TRUE(got.empty());
    EXPECT_EQ(lookup("Kiel", nullptr), -1);
    EXPECT_EQ(lookup("", nullptr), -1);  // the sentinel holds nothing
}

TEST_F(AliasCacheTest, DamagedLinesEndTheLoading) {
    // Each text but the last has a good line "c" after the damaged one. That "c" is missed too
    // shows that loading stops at the damage instead of skipping the line.
    struct Case {
        const char* text;
        std::vector<const char*> hits, misses;
    } cases[] = {
        {"a\tb\nc\n", {}, {"a", "c"}},                         // a first line of two parts
        {"a\tx\t1\nb\tx\t256\nc\n", {"a"}, {"b", "c"}},        // penalty above 255
        {"a\tx\t1\nb\tx\t-1\nc\n", {"a"}, {"b", "c"}},         // negative penalty
        {"a\tx\t1\nb\tx\t\nc\n", {"a"}, {"b", "c"}},           // no digit
        {"a\tx\t1\nb\x01\tx\t2\nc\n", {"a"}, {"b\x01", "c"}},  // a control character
        {"a\tx\t1\na\ty\t2\n", {"a"}, {}},                     // a later line replaces
    };
    for (const Case& c : cases) {
        write_file(cache(), c.text);
        // Sets the mode whatever the umask is, so that only the text decides the outcome.
        chmod(cache().c_str(), 0600);
        TestAliasGenerator g;
        g.open_cache(dir_.c_str(), "city");
        for (const char* h : c.hits) {
            DastAliasResult r;
            EXPECT_EQ(g.lookup_cache(h, &r), 0) << c.text << " key " << h;
        }
        for (const char* m : c.misses) {
            DastAliasResult r;
            EXPECT_EQ(g.lookup_cache(m, &r), -1) << c.text << " key " << m;
        }
    }
    // The file still holds the last case of the loop, where "a" occurs twice. Only y is left, so
    // the later line replaces the whole alias list and does not add to it.
    DastAliasResult r;
    gen.open_cache(dir_.c_str(), "city");
    gen.lookup_cache("a", &r);
    EXPECT_EQ(aliases_of(r), (std::vector<std::pair<std::string, int>>{{"y", 2}}));
}

TEST_F(AliasCacheTest, UntrustedLocationsAndLinksAreIgnored) {
    write_file(cache(), "a\tx\t1\n");
    chmod(cache().c_str(), 0606);  // writable by others
    EXPECT_EQ(gen.open_cache(dir_.c_str(), "city"), -1);
    EXPECT_EQ(lookup("a", nullptr), -1);
    EXPECT_TRUE(defaults_.has("Ignoring alias cache"));

    // A link is never followed, for reading or writing.
    std::filesystem::remove(cache());
    write_file(path("target"), "a\tx\t1\n");
    // The target has a valid text and a mode that would be accepted, so the link is the only
    // reason left for the -1.
    chmod(path("target").c_str(), 0600);
    std::filesystem::create_symlink(path("target"), cache());
    AceTraceScope write("ALIAS_GEN_WRITE_CACHE", 1);
    EXPECT_EQ(gen.open_cache(dir_.c_str(), "city"), -1);
    EXPECT_EQ(read_file(path("target")), "a\tx\t1\n");

    // A directory writable by others, a bad field name, no directory.
    std::filesystem::create_directory(path("open"));
    // chmod is needed because the umask limits the mode create_directory gives. Writing is still
    // on, so the missing file afterwards shows that nothing was created there.
    chmod(path("open").c_str(), 0777);
    EXPECT_EQ(gen.open_cache(path("open").c_str(), "city"), -1);
    EXPECT_FALSE(std::filesystem::exists(path("open/city.alias.cache")));
    // The field name becomes part of the file name, so one with a slash could lead out of the
    // directory.
    EXPECT_EQ(gen.open_cache(dir_.c_str(), "../city"), -1);
    EXPECT_EQ(gen.open_cache(nullptr, "city"), -1);
    EXPECT_EQ(DastAliasScriptingGenerator::cache_path("d/", "f"), "d/f.alias.cache");
    EXPECT_EQ(DastAliasScriptingGenerator::cache_path("d", "a/b"), "");
}

}  // namespace
