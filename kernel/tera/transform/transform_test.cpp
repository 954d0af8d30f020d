/*
 * Checks the transform registry, the factory with its chains, and loading from stored forms, using
 * small transforms whose results show what ran. Their static prototypes and nodes link themselves
 * into the one process-wide list before the tests start, so the tests share that list and whatever
 * a test adds stays in it. Factory tests pass a description and a text through apply. Load tests
 * write magics and data into a StoredForm and read them back with TeraTransform::load. Where a
 * message matters, a collecting reporter is made the default first.
 */
#include "tera/transform/transform.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "ace/io/test_stored_form.h"
#include "tera/transform/suffix_transform_test_support.h"

// Test files are compiled in batches: this file's names stay in its own namespace.
namespace transform_test {

namespace {

// Makes a reporter the default for the scope of a test.
class DefaultReporterScope {
  public:
    // The initialiser runs before the body, so previous_ holds the reporter that was the default
    // before the switch.
    explicit DefaultReporterScope(AceReporter* reporter) : previous_(AceReporter::use_default()) {
        AceReporter::set_as_default(reporter);
    }
    // Runs also when a failed ASSERT leaves the test early. The tests declare the reporter before
    // this scope, so the old default is back before the collecting reporter is destroyed.
    ~DefaultReporterScope() { AceReporter::set_as_default(previous_); }

  private:
    AceReporter* previous_;
};

// "UPPER" upper-cases ASCII letters; nothing stored; the base's answers for
// the field map (true) and threads (false).
class UpperTransform : public TeraTransform {
  public:
    // Works in place on the arena copy, so the caller's text stays as it was. The cast to unsigned
    // char is needed because toupper is undefined for negative values other than EOF, which a
    // plain char above 127 can be.
    char* code(const char* text, AceAttach* arena) override {
        if (!text) return nullptr;
        char* out = arena->strdup(text);
        for (char* p = out; *p; p++) *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
        return out;
    }
    int magic() const override { return ace_str_to_magic("TUPPX"); }
    // The null name is the path of load, which finds this prototype by its magic and calls
    // create(nullptr, nullptr). The condition groups as (no name or "UPPER") ? new : null.
    TeraTransform* create(const char* name, const char* encoding) const override {
        return !name || std::strcmp(name, "UPPER") == 0 ? new UpperTransform() : nullptr;
    }
    TeraTransform* clone() const override { return new UpperTransform(); }
};

// Accepts any name that begins with "<"; codes every text as that name.
class AngleTransform : public TeraTransform {
  public:
    explicit AngleTransform(const char* name = "") : name_(name) {}
    // The result depends on text only in being null or not. In a chain this discards whatever the
    // member to the right produced.
    char* code(const char* text, AceAttach* arena) override {
        return text ? arena->strdup(name_.c_str()) : nullptr;
    }
    int magic() const override { return ace_str_to_magic("TANGX"); }
    TeraTransform* create(const char* name, const char* encoding) const override {
        if (!name) return new AngleTransform();
        // The name is kept with its "<", so the coded text shows that the factory passed the part
        // on uncut.
        return name[0] == '<' ? new AngleTransform(name) : nullptr;
    }
    TeraTransform* clone() const override { return new AngleTransform(name_.c_str()); }
    std::string name_;
};

// Stored under "TFAIL"; its read always fails.
class FailReadTransform : public TeraTransform {
  public:
    char* code(const char* text, AceAttach* arena) override { return text ? arena->strdup(text) : nullptr; }
    // Any negative value makes load report a failed check, delete the new object and return null.
    int read(AceFile*) override { return -3; }
    int magic() const override { return ace_str_to_magic("TFAIL"); }
    TeraTransform* create(const char* name, const char* encoding) const override {
        return !name || std::strcmp(name, "FAILREAD") == 0 ? new FailReadTransform() : nullptr;
    }
    TeraTransform* clone() const override { return new FailReadTransform(); }
};

// Answers the name "PRIO" with a transform that codes every text as its tag,
// so that tests see which prototype the factory asked first.
class TagTransform : public TeraTransform {
  public:
    explicit TagTransform(const char* tag) : tag_(tag) {}
    char* code(const char* text, AceAttach* arena) override { return arena->strdup(tag_); }
    int magic() const override { return ace_str_to_magic("TTAGX"); }
    // The four tag prototypes accept the same name, so the tag in the result identifies the one
    // that answered. A null name gives null, so load could not make a transform from this
    // prototype.
    TeraTransform* create(const char* name, const char* encoding) const override {
        return name && std::strcmp(name, "PRIO") == 0 ? new TagTransform(tag_) : nullptr;
    }
    TeraTransform* clone() const override { return new TagTransform(tag_); }
    // Stored as a pointer, not a copy: the tag must outlive the transform and its clones. The
    // string literals used here do.
    const char* tag_;
};

// Defined ahead of their nodes: objects of one source file are initialised in order of definition,
// so a node registers a prototype that is already constructed.
UpperTransform upperPrototype;
AngleTransform anglePrototype;
FailReadTransform failPrototype;
TeraTransformNode upperNode(&upperPrototype, 2);
TeraTransformNode angleNode(&anglePrototype, 2);
TeraTransformNode failNode(&failPrototype, 2);

// Registered in this order with the priorities 2, 1, 2, 0.
TagTransform tagA("a"), tagB("b"), tagC("c"), tagD("d");
// The list grows as a, then a b, then a c b (c passes the equal a and stops at the lower b), then
// a c b d.
TeraTransformNode nodeA(&tagA, 2);
TeraTransformNode nodeB(&tagB, 1);
TeraTransformNode nodeC(&tagC, 2);
TeraTransformNode nodeD(&tagD, 0);

// A snapshot: a later registration does not change the returned vector. Following next without the
// atomic load is enough here, as the tests register on the thread that walks the list.
std::vector<TeraTransformNode*> registry_nodes() {
    std::vector<TeraTransformNode*> nodes;
    for (TeraTransformNode* n = tera_transform_first(); n; n = n->next) nodes.push_back(n);
    return nodes;
}

// The tags of the tag prototypes in registry order.
std::string tag_order() {
    // Prototypes are matched by address, and nodes of other prototypes add nothing. The string
    // therefore stays the same when further transforms are registered.
    std::string order;
    for (TeraTransformNode* n : registry_nodes())
        for (TagTransform* t : {&tagA, &tagB, &tagC, &tagD})
            if (n->prototype == t) order += t->tag_;
    return order;
}

// Applies the transform made from description to text ("<null>" when the
// factory gives null).
std::string apply(const char* description, const char* text) {
    // The coded text lives in arena, which ends with this function, so it is copied into the
    // returned string. "<null code>" keeps a null from code apart from a null from the factory.
    std::unique_ptr<TeraTransform> t(TeraTransform::factory(description));
    if (!t) return "<null>";
    AceAttach arena;
    char* out = t->code(text, &arena);
    return out ? out : "<null code>";
}

TEST(TeraTransformRegistry, OrderedByPriorityThenArrival) {
    EXPECT_EQ(tag_order(), "acbd");
    std::vector<TeraTransformNode*> nodes = registry_nodes();
    // Greater or equal, since neighbours may share a priority; their order among themselves is
    // what tag_order checks.
    for (size_t i = 1; i < nodes.size(); i++) EXPECT_GE(nodes[i - 1]->priority, nodes[i]->priority);
    // The factory asks in list order: the first priority-2 prototype answers.
    EXPECT_EQ(apply("PRIO", "x"), "a");
}

TEST(TeraTransformRegistry, RegisteringTwiceKeepsOneEntry) {
    const size_t before = registry_nodes().size();
    // The priority differs from the registered 2 on purpose: if the node were linked again or
    // updated, the size, the priority or the tag order would change.
    EXPECT_EQ(register_tera_transform(&nodeC, &tagC, 0), &nodeC);
    EXPECT_EQ(registry_nodes().size(), before);
    EXPECT_EQ(nodeC.priority, 2);
    EXPECT_EQ(tag_order(), "acbd");
    EXPECT_EQ(register_tera_transform(nullptr, &tagC, 0), nullptr);
    // A local node will do because the null prototype is refused before anything is linked. A node
    // that did get linked would leave the list pointing into a dead stack frame.
    TeraTransformNode empty;
    EXPECT_EQ(register_tera_transform(&empty, nullptr, 0), nullptr);
}

TEST(TeraTransformRegistry, LateRegistrationGoesBehindItsEquals) {
    static TagTransform tagE("e");
    // Static, because the list keeps pointing to the node and its prototype after the test ends.
    // The default constructor leaves the node unlinked, so the explicit call below decides its
    // place.
    static TeraTransformNode nodeE;
    ASSERT_EQ(register_tera_transform(&nodeE, &tagE, 1), &nodeE);
    std::vector<TeraTransformNode*> nodes = registry_nodes();
    // If nodeE or nodeD were not found, its position would stay 0 and one of the comparisons below
    // would fail, as no position is less than 0.
    size_t posB = 0, posD = 0, posE = 0;
    for (size_t i = 0; i < nodes.size(); i++) {
        if (nodes[i] == &nodeB) posB = i;
        if (nodes[i] == &nodeD) posD = i;
        if (nodes[i] == &nodeE) posE = i;
    }
    EXPECT_LT(posB, posE);
    EXPECT_LT(posE, posD);
}

TEST(TeraTransformFactory, SingleNamesAndEncoding) {
    EXPECT_EQ(TeraTransform::factory(nullptr), nullptr);
    EXPECT_EQ(TeraTransform::factory(""), nullptr);
    EXPECT_EQ(TeraTransform::factory("NO_SUCH_TRANSFORM"), nullptr);
    std::unique_ptr<TeraTransform> t(TeraTransform::factory("SUFFIX:x"));
    ASSERT_NE(t, nullptr);
    // The cast relies on a description without "<" giving the prototype's own object, not a chain.
    // The suffix transform itself would turn a null encoding into an empty string, so "utf-8" here
    // must come from the factory.
    EXPECT_EQ(static_cast<SuffixTransform*>(t.get())->encoding_, "utf-8");
    t.reset(TeraTransform::factory("SUFFIX:x", "latin1"));
    EXPECT_EQ(static_cast<SuffixTransform*>(t.get())->encoding_, "latin1");
    AceAttach arena;
    EXPECT_EQ(t->code(nullptr, &arena), nullptr);
}

TEST(TeraTransformFactory, ChainsAndEscapes) {
    struct Case {
        const char* description;
        const char* expected;  // code of "t"
    };
    // The last rows give null through an empty part. After "SUFFIX:a <" nothing is left for the
    // right part, and in " < SUFFIX:a" the "<" stands at index 1, so it splits and the left part
    // trims to nothing. An empty name is refused before any prototype is asked.
    const Case cases[] = {
        {"SUFFIX:a < SUFFIX:b", "tba"},          // right part first
        {"SUFFIX:a<SUFFIX:b<SUFFIX:c", "tcba"},  // A < B < C: C, B, A
        {"UPPER < SUFFIX:x", "TX"},              // converts, then upper-cases
        {"SUFFIX:x < UPPER", "Tx"},
        {"  SUFFIX:a\t <\t  SUFFIX:b", "tba"},  // blanks around the parts
        {"SUFFIX:x\\<y", "tx\\<y"},             // one backslash: one name, kept
        {"SUFFIX:x\\\\<SUFFIX:y", "tyx\\\\"},   // two backslashes: split
        {"SUFFIX:x\\\\\\<y", "tx\\\\\\<y"},     // three: escaped again
        {"<x", "<x"},                           // a leading "<" does not split
        {"SUFFIX:a < <x", "<xa"},               // nor at the start of a right part
        {"SUFFIX:a < NO_SUCH", "<null>"},       // a failed part fails the chain
        {"NO_SUCH < SUFFIX:a", "<null>"},
        {"SUFFIX:a < SUFFIX:b < NO_SUCH", "<null>"},
        {"SUFFIX:a <", "<null>"},
        {"SUFFIX:a <   ", "<null>"},
        {" < SUFFIX:a", "<null>"},
    };
    for (const Case& c : cases) EXPECT_EQ(apply(c.description, "t"), c.expected) << c.description;
}

TEST(TeraTransformFactory, ChainLimit) {
    std::string description = "SUFFIX:0";
    // Starting at 1 adds 63 parts to the first, which makes exactly 64. The result has 65
    // characters, well inside the 16 * 1 + 1024 = 1040 bytes a chain allows for a one-byte input.
    for (int i = 1; i < TERA_TRANSFORM_MAX_CHAIN; i++) description += " < SUFFIX:" + std::to_string(i % 10);
    EXPECT_NE(apply(description.c_str(), "t"), "<null>");
    AceCollectReporter reporter;
    DefaultReporterScope scope(&reporter);
    // The 65th part: the factory gives up once it has stored 64 parts and a further one follows.
    // An unknown name would also give null, so the message is what proves the limit was the cause.
    description += " < SUFFIX:z";
    EXPECT_EQ(apply(description.c_str(), "t"), "<null>");
    EXPECT_NE(reporter.text().find("chained parts"), std::string::npos);
}

TEST(TeraTransformChain, OperationsCombineMembers) {
    std::unique_ptr<TeraTransform> chain(TeraTransform::factory("SUFFIX:ab < SUFFIX:xyz"));
    ASSERT_NE(chain, nullptr);
    EXPECT_EQ(chain->eval("t"), 4);  // first evaluates "txyz"
    EXPECT_FALSE(chain->use_field_map());
    EXPECT_TRUE(chain->is_thread_safe());

    std::unique_ptr<TeraTransform> mixed(TeraTransform::factory("SUFFIX:a < UPPER"));
    ASSERT_NE(mixed, nullptr);
    EXPECT_TRUE(mixed->use_field_map());    // either
    EXPECT_FALSE(mixed->is_thread_safe());  // both
    EXPECT_EQ(mixed->eval("t"), 1);         // the suffix transform evaluates "T"
    std::unique_ptr<TeraTransform> copy(mixed->clone());
    ASSERT_NE(copy, nullptr);
    // A chain deletes its members, so the copy can work after this only if clone duplicated them.
    mixed.reset();
    AceAttach arena;
    EXPECT_STREQ(copy->code("t", &arena), "Ta");
    char** list = nullptr;
    EXPECT_EQ(copy->code_list("q", &list, &arena), 1);
    EXPECT_STREQ(list[0], "Qa");
    // A null text skips the length bound and passes through both members as null. The base
    // code_list then still supplies an array, holding one null.
    EXPECT_EQ(copy->code_list(nullptr, &list, &arena), 0);
    EXPECT_EQ(list[0], nullptr);
}

TEST(TeraTransformLoad, RoundTripsSingleAndChain) {
    std::unique_ptr<TeraTransform> single(TeraTransform::factory("SUFFIX:tail"));
    ASSERT_NE(single, nullptr);
    StoredForm stored([&](AceFile* f) { EXPECT_EQ(single->magic_save(f), 0); });
    EXPECT_EQ(stored.int_at(0), ace_str_to_magic("TSUFX"));
    std::unique_ptr<TeraTransform> loaded(TeraTransform::load(stored.file()));
    ASSERT_NE(loaded, nullptr);
    AceAttach arena;
    EXPECT_STREQ(loaded->code("t", &arena), "ttail");

    std::unique_ptr<TeraTransform> chain(TeraTransform::factory("SUFFIX:a < UPPER"));
    ASSERT_NE(chain, nullptr);
    StoredForm storedChain([&](AceFile* f) { EXPECT_EQ(chain->magic_save(f), 0); });
    // The chain's magic, then the first member (magic and data), then the second.
    EXPECT_EQ(storedChain.int_at(0), ace_str_to_magic("CHNX"));
    EXPECT_EQ(storedChain.int_at(1), ace_str_to_magic("TSUFX"));
    // The upper-case transform writes no data, so its magic is the last 4-byte int of the form.
    EXPECT_EQ(storedChain.int_at(storedChain.bytes_.size() / 4 - 1), ace_str_to_magic("TUPPX"));
    std::unique_ptr<TeraTransform> loadedChain(TeraTransform::load(storedChain.file()));
    ASSERT_NE(loadedChain, nullptr);
    EXPECT_STREQ(loadedChain->code("t", &arena), "Ta");
    // Loading must consume exactly what saving wrote, or data stored behind a transform would be
    // read from the wrong place.
    EXPECT_TRUE(storedChain.file()->at_end());
}

TEST(TeraTransformLoad, RefusesUnknownAndFailedReads) {
    // No prototype has this magic and it is not a scripted one, so load returns null without a
    // message.
    StoredForm unknown([](AceFile* f) { f->put_magic("QQQQQ"); });
    EXPECT_EQ(TeraTransform::load(unknown.file()), nullptr);
    EXPECT_EQ(TeraTransform::load(nullptr), nullptr);

    AceCollectReporter reporter;
    DefaultReporterScope scope(&reporter);
    StoredForm failing([](AceFile* f) { f->put_magic("TFAIL"); });
    EXPECT_EQ(TeraTransform::load(failing.file()), nullptr);
    EXPECT_NE(reporter.text().find("rc->read(file)"), std::string::npos);

    // A chain whose second member cannot be loaded is refused whole.
    StoredForm halfChain([](AceFile* f) {
        // The first member loads, then the unknown magic makes the second null. The chain's read
        // deletes the first and fails, and load drops the chain.
        f->put_magic("CHNX");
        f->put_magic("TUPPX");
        f->put_magic("QQQQQ");
    });
    EXPECT_EQ(TeraTransform::load(halfChain.file()), nullptr);

    // The file ends inside the data: the read throws, nothing leaks.
    StoredForm truncated([](AceFile* f) { f->put_magic("TSUFX"); });
    EXPECT_THROW(TeraTransform::load(truncated.file()), AceException);
}

TEST(TeraTransformLoad, DeeplyNestedChainsAreRefused) {
    AceCollectReporter reporter;
    DefaultReporterScope scope(&reporter);
    StoredForm nested([](AceFile* f) {
        // Each magic makes the chain read its first member, which is a chain again. The outermost
        // read sees depth 0, and the 65th sees 64 and refuses, which fails all the reads around
        // it. The form is far longer than that, so the null comes from the limit and not from the
        // end of the file, which would throw.
        for (int i = 0; i < 10000; i++) f->put_magic("CHNX");
    });
    EXPECT_EQ(TeraTransform::load(nested.file()), nullptr);
    EXPECT_NE(reporter.text().find("TERA_TRANSFORM_MAX_CHAIN"), std::string::npos);
}

TEST(TeraTransformLoad, ScriptedTransformsNeedEnabledEngine) {
    EXPECT_TRUE(TeraTransform::is_scripted_magic(ace_str_to_magic("KOLX")));
    EXPECT_TRUE(TeraTransform::is_scripted_magic(ace_str_to_magic("RINX")));
    EXPECT_TRUE(TeraTransform::is_scripted_magic(ace_str_to_magic("ZANX")));
    EXPECT_FALSE(TeraTransform::is_scripted_magic(ace_str_to_magic("TSUFX")));

    // The Python transform registers only when its module is imported, so
    // this binary never has its engine.
    AceCollectReporter reporter;
    DefaultReporterScope scope(&reporter);
    // The setting is process-wide, so this holds only while other tests in the binary leave it
    // off.
    EXPECT_EQ(TeraTransform::get_script_loading(), 0);
    StoredForm off([](AceFile* f) {
        // The string after the magic is not reached: load refuses as soon as it has recognised the
        // magic.
        f->put_magic("ZANX");
        f->put_string("function_named_by_the_file");
    });
    EXPECT_EQ(TeraTransform::load(off.file()), nullptr);
    EXPECT_NE(reporter.text().find(
                  "Cannot load scripted transform 'ZANX': loading scripted transforms is not enabled"),
              std::string::npos);

    // Drops the first warning, so that the text searched below comes from the second load.
    reporter.clear();
    EXPECT_EQ(TeraTransform::set_script_loading(1), 0);
    StoredForm on([](AceFile* f) { f->put_magic("ZANX"); });
    // With loading enabled the search for a prototype goes ahead and finds none, which gives the
    // other warning.
    EXPECT_EQ(TeraTransform::load(on.file()), nullptr);
    // Turns the setting off again for later tests. The checks before it are EXPECTs, which do not
    // leave the test when they fail, so this line is still reached.
    EXPECT_EQ(TeraTransform::set_script_loading(0), 1);
    EXPECT_NE(
        reporter.text().find("Cannot load scripted transform 'ZANX': its script engine is not available"),
        std::string::npos);
}

}  // namespace

}  // namespace transform_test
