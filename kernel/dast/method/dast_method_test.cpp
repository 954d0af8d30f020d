// The field method interface's defaults, the forwarding templates without an
// extension object, the registries, call modes and option-table registries.
#include "dast/method/dast_method.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ace/core/magic.h"
#include "ace/core/options.h"
#include "ace/core/test_support.h"
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_options.h"

namespace {

// A method keeping every default.
class PlainMethod : public DastBaseMethod {
  public:
    // RegistryByCodeAndName looks the class up by this code, so both literals must agree.
    int magic() const override { return ace_str_to_magic("TSTME"); }
    // Must be in capitals: produce_by_name upper-cases the requested name and compares it with
    // this one unchanged.
    const char* type_name() const override { return "TESTPLAIN"; }
    int read(AceFile*) override { return 0; }
    int save(AceFile*) override { return 0; }
};

// A detector that is no method.
class PlainDetector : public DastDetectorInterface {
  public:
    int magic() const override { return ace_str_to_magic("TSTDE"); }
    const char* type_name() const override { return "TESTDETECTOR"; }
    int read(AceFile*) override { return 0; }
    int save(AceFile*) override { return 0; }
};

// An extension that counts what it is asked.
struct CountingExt {
    // The 3 differs from the 0 a forwarder answers without an extension object, so a test can tell
    // which of the two answered.
    unsigned snapshot_size() { return 3; }
    int create_snapshot(int** c) { return 3; }
    int activate_snapshot(int** c) { return 3; }
    int release_snapshot() { return 0; }
    int clean_snapshot(int** c) { return 3; }
    // instant_ext_create returns nothing, so this counter is the trace that the call arrived.
    int create() { return ++created; }
    int load() { return 0; }
    // The forwarder drops this result and answers 0; the test therefore reads the stored limit,
    // which starts at -1 to show that no call has come yet.
    int set_from_limit(unsigned id) { return limit = static_cast<int>(id); }
    int created = 0;
    int limit = -1;
};

// Adds the step the forwarding template leaves to the concrete method: making the extension
// object. Until instant_extend runs, ext is null and the forwarders give their fallback answers.
class ForwardMethod : public DastExtensionForwardMethod<CountingExt> {
  public:
    int magic() const override { return ace_str_to_magic("TSTFO"); }
    const char* type_name() const override { return "TESTFORWARD"; }
    int read(AceFile*) override { return 0; }
    int save(AceFile*) override { return 0; }
    // ext is an owning raw pointer, so a repeated call has to delete the old object before
    // replacing it. The forwarder's destructor deletes the last one.
    int instant_extend(AceFileMapMem*, unsigned, int) override {
        delete ext;
        ext = new CountingExt;
        return 0;
    }
    CountingExt* extension() { return ext; }
};

// Registers PlainMethod during static initialisation, before the tests run. The list links to this
// node itself, not to a copy, so it needs static storage. The lambda names its return type because
// a plain PlainMethod* result would not convert to Factory.
MagicConstructor<DastBaseMethod>::Node plainNode([]() -> DastBaseMethod* { return new PlainMethod; });

using MethodTest = AceTempDirTest;

TEST_F(MethodTest, DefaultsOfAMethodWithoutOverrides) {
    PlainMethod m;
    AceAttach lat;
    AceCollectReporter rep;
    EXPECT_EQ(m.lookup("x", DastOptions::APPROX, &rep), nullptr);
    EXPECT_EQ(m.eval(DastOptions::APPROX, "x", &rep), nullptr);
    // The default make answers -2 without touching the reader, which is why a null one will do
    // here.
    EXPECT_EQ(m.make(nullptr, 0, &rep, "f.tera"), -2);
    EXPECT_EQ(m.clean(), 0);
    EXPECT_EQ(m.get_num_entries(), -1);
    unsigned* entries = nullptr;
    EXPECT_EQ(m.get_entry_infos(5, &entries, &lat), -1);
    EXPECT_FALSE(m.has_entry_infos());
    EXPECT_EQ(m.get_entry_string(0, &lat), nullptr);
    EXPECT_EQ(m.show(5, &lat), nullptr);
    EXPECT_EQ(m.get_tera_map(), nullptr);
    EXPECT_TRUE(m.thread_safe());
    EXPECT_EQ(m.create_amortized_query(0, nullptr), nullptr);
    EXPECT_EQ(m.create_count_worker("x", 4, false), nullptr);
    EXPECT_EQ(m.detect_single_words("x", DastOptions::DETECT, &rep), nullptr);
    EXPECT_TRUE(rep.has("Warning! Related build field does not support detection of single words"));
    EXPECT_EQ(m.add_instant_item(77, "x", &rep), 77);
    EXPECT_EQ(m.configure_recall_options("-anything 1"), 0);
    EXPECT_EQ(m.configure_build_options("", nullptr), 0);
    // Instant update: nothing to make, create, load, limit or snapshot.
    EXPECT_FALSE(m.has_instant_ext());
    EXPECT_EQ(m.instant_extend(nullptr, 1, 0), 0);
    m.instant_ext_create();
    EXPECT_EQ(m.instant_ext_load(), 0);
    EXPECT_EQ(m.set_instant_enabled(true), 0);
    EXPECT_EQ(m.set_from_limit(3), 0);
    // The cursor starts at a known cell so that the comparison after the snapshot calls shows that
    // none of them moved it.
    int cells[1] = {9};
    int* cursor = cells;
    EXPECT_EQ(m.snapshot_size(), 0u);
    EXPECT_EQ(m.create_snapshot(&cursor), 0);
    EXPECT_EQ(m.activate_snapshot(&cursor), 0);
    EXPECT_EQ(m.clean_snapshot(&cursor), 0);
    EXPECT_EQ(m.release_snapshot(), 0);
    EXPECT_EQ(cursor, cells);
    // reconfigure: another method is accepted by the default body; the
    // detector form refuses what is no method.
    PlainMethod other;
    PlainDetector detector;
    // The casts choose the overload. Without them a PlainMethod pointer would prefer the
    // DastBaseMethod form, as the nearer base, and the detector form would go untested.
    EXPECT_EQ(m.reconfigure(static_cast<const DastBaseMethod*>(&other)), 0);
    EXPECT_EQ(m.reconfigure(static_cast<const DastDetectorInterface*>(&other)), 0);
    // The dynamic_cast in the detector form yields null for this object, hence -1 and not the
    // default's 0.
    EXPECT_EQ(m.reconfigure(static_cast<const DastDetectorInterface*>(&detector)), -1);
    // A missing text list fails.
    EXPECT_EQ(m.make_from_file(path("missing.tera").c_str(), 0, &rep), -1);
}

// Runs the same calls before and after instant_extend, so each fallback answer can be set against
// the one from CountingExt.
TEST_F(MethodTest, ForwardingWithAndWithoutAnExtensionObject) {
    ForwardMethod m;
    int cells[4] = {};
    int* cursor = cells;
    EXPECT_TRUE(m.has_instant_ext());
    // Without an extension object nothing is dereferenced.
    EXPECT_EQ(m.snapshot_size(), 0u);
    EXPECT_EQ(m.create_snapshot(&cursor), 0);
    EXPECT_EQ(m.activate_snapshot(&cursor), 0);
    EXPECT_EQ(m.clean_snapshot(&cursor), 0);
    EXPECT_EQ(m.release_snapshot(), 0);
    m.instant_ext_create();
    // Loading is the one forwarded call that reports a missing extension object as a failure; the
    // others answer 0 or do nothing.
    EXPECT_EQ(m.instant_ext_load(), -1);
    EXPECT_EQ(m.set_from_limit(5), 0);
    // With one, every operation reaches it.
    ASSERT_EQ(m.instant_extend(nullptr, 10, 0), 0);
    EXPECT_EQ(m.snapshot_size(), 3u);
    EXPECT_EQ(m.create_snapshot(&cursor), 3);
    EXPECT_EQ(m.activate_snapshot(&cursor), 3);
    m.instant_ext_create();
    // Exactly 1: the earlier instant_ext_create found no object and left no trace, and the new
    // object counts from 0.
    EXPECT_EQ(m.extension()->created, 1);
    EXPECT_EQ(m.instant_ext_load(), 0);
    // The extension returns 12, yet the forwarder answers 0, so the next check looks at the object
    // itself.
    EXPECT_EQ(m.set_from_limit(12), 0);
    EXPECT_EQ(m.extension()->limit, 12);
}

TEST_F(MethodTest, RegistryByCodeAndName) {
    const int code = ace_str_to_magic("TSTME");
    // produce hands over a new object that the caller must delete, hence the unique_ptr.
    std::unique_ptr<DastBaseMethod> a(MagicConstructor<DastBaseMethod>::produce(code));
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->type_name(), "TESTPLAIN");
    for (const char* name : {"testplain", "TestPlain", "TESTPLAIN"}) {
        std::unique_ptr<DastBaseMethod> m(MagicConstructor<DastBaseMethod>::produce_by_name(name));
        ASSERT_NE(m, nullptr) << name;
        EXPECT_EQ(m->magic(), code);
    }
    EXPECT_EQ(MagicConstructor<DastBaseMethod>::produce_by_name("TESTPLAIN "), nullptr);
    EXPECT_EQ(MagicConstructor<DastBaseMethod>::produce_by_name(nullptr), nullptr);
    // An unregistered code walks the whole list and ends in null; no factory is called.
    EXPECT_EQ(MagicConstructor<DastBaseMethod>::produce(ace_str_to_magic("NONEX")), nullptr);
    // The detector registry is a list of its own.
    EXPECT_EQ(MagicConstructor<DastDetectorInterface>::produce(code), nullptr);
}

TEST(CallModes, NamesCharactersAndList) {
    EXPECT_EQ(DastOptions::get_call_mode("approx"), 4);
    EXPECT_EQ(DastOptions::get_call_mode("?"), 4);
    EXPECT_EQ(DastOptions::get_call_mode("detect3"), 9);
    // A digit stands for its detect variant, not for the mode number: "3" is at position 9 of the
    // prefix characters, the same mode as "detect3".
    EXPECT_EQ(DastOptions::get_call_mode("3"), 9);
    EXPECT_EQ(DastOptions::get_call_mode("fs_complete"), 17);
    EXPECT_EQ(DastOptions::get_call_mode("*"), 17);
    EXPECT_EQ(DastOptions::get_call_mode("-"), 0);
    // A recognised "noop" and the unknown "bogus" give the same -1; dast_is_call_mode_text is what
    // tells them apart.
    EXPECT_EQ(DastOptions::get_call_mode("noop"), -1);
    EXPECT_EQ(DastOptions::get_call_mode("bogus"), -1);
    EXPECT_EQ(DastOptions::get_call_mode(nullptr), -1);
    EXPECT_STREQ(DastOptions::get_call_mode_name(4), "approx");
    EXPECT_STREQ(DastOptions::get_call_mode_name(-1), "noop");
    // 17 is the last mode, so 18 is the first number past the table.
    EXPECT_EQ(DastOptions::get_call_mode_name(18), nullptr);
    EXPECT_EQ(DastOptions::query_prefix_index('\0'), -1);
    EXPECT_EQ(DastOptions::query_prefix_index('+'), 16);
    AceAttach lat;
    const char** names = nullptr;
    // 18 modes plus "noop" in front make 19, so each name sits at its mode plus one: "detect0" is
    // mode 6 and stands at index 7.
    ASSERT_EQ(DastOptions::get_available_modes(&names, &lat), 19);
    EXPECT_STREQ(names[0], "noop");
    EXPECT_STREQ(names[7], "detect0");
    EXPECT_STREQ(names[18], "fs_complete");
}

TEST(OptionRegistries, RegisterOnceFindByUpperCaseName) {
    // Static because the registry keeps the bare parser pointers and has no way to unregister
    // them; parsers local to the test would leave dangling entries behind.
    static AceOptionsParser first, second;
    first.add_int("level", 4, "A level");
    second.add_flag("quick", "Quick");
    ASSERT_EQ(register_recall_options("TESTREG", &first), &first);
    // The duplicate check goes by parser, not by name, so a fresh name does not help.
    EXPECT_EQ(register_recall_options("OTHER", &first), nullptr);  // registered already
    // A null parser turns the call into a lookup, which upper-cases "testreg" first.
    EXPECT_EQ(register_recall_options("testreg", nullptr), &first);
    // The build list is separate, so a name known to the recall list is not found in it.
    EXPECT_EQ(register_build_options("testreg", nullptr), nullptr);
    EXPECT_STREQ(get_recall_options_defaults("TestReg"), "-level 4");
    // With no build table under this name the answer is an empty string, not null.
    EXPECT_STREQ(get_build_options_defaults("TestReg"), "");
    // A newer table under the same name is found first.
    ASSERT_EQ(register_recall_options("TESTREG", &second), &second);
    // New nodes go to the head of the list, so the second table hides the first without removing
    // it.
    EXPECT_EQ(register_recall_options("TESTREG", nullptr), &second);
}

}  // namespace
