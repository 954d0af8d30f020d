// The data manager over bases the tests build and save: the default template
// from the stored configuration, template names of "ses" files, reuse of
// loaded bases, late-link files, the configuration base, external data and
// managed files, deletion sets, scripts, the failure codes and the lock
// counts.
#include "dare/manager/dare_datamanager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ace/container/trie.h"
#include "ace/core/exception.h"
#include "ace/core/test_support.h"
#include "ace/core/util.h"
#include "dare/manager/dare_ldb_file.h"
#include "dare/manager/dare_manager.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "dare/session/dare_session_external.h"
#include "dare/session/dare_session_test_support.h"
#include "dast/method/dare_delset.h"
#include "dast/multi/dast_multi_base.h"

namespace {

using dare_session_test::FieldSpec;

// NAME comes before CITY here, so rows, query texts and query modes in this file all list their
// values in that order.
const std::vector<FieldSpec> kFields = {{"NAME", "basic|changing|full|original"},
                                        {"CITY", "basic|changing|full|original"}};
// Record ids count from 1 in row order, so "bert" is record 2. The search, deletion and
// incremental tests all rely on that number.
const std::vector<std::vector<std::string>> kRows = {{"anna", "ulm"}, {"bert", "bonn"}, {"carl", "kiel"}};

// Records the scripts it is asked to source; throws for names holding "fail".
class FakeEngine : public ScriptEngine {
  public:
    // Throws before it records, so a failing script does not appear in sourced. "fail" is looked
    // for in the whole path handed over, not just at its start.
    int source(const char* path, const char* directory) override {
        if (std::string(path).find("fail") != std::string::npos)
            throw AceException("script failed", "in %s line %d", path, 3);
        sourced.emplace_back(path);
        return 0;
    }
    // Counts the calls, so a test can tell how many sessions were given to the engine, and returns
    // the running count: 1 for the first call.
    int session_init(DastSession*) override { return ++inits; }
    int set_precision(int) override { return 0; }
    int set_data_dir(const char*) override { return 0; }
    int set_resources_dir(const char*) override { return 0; }
    int set_global_variable(const char*, const char*) override { return 0; }
    int append_auto_path(const char*) override { return 0; }
    DastResult* session_hook(DastSession*, const DareMultiQuery*, const char*) override { return nullptr; }
    int collect_garbage(int) override { return 0; }
    int has_garbage_collection() override { return 0; }
    int log_class(const char*, const char*, const char*) override { return 0; }
    int unlog_class(const char*) override { return 0; }
    std::vector<std::string> sourced;
    int inits = 0;
};

class DataManagerTest : public AceTempDirTest {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        // Must be set before save_base, which stores this text in people.qvd. The two "ses" files
        // get the same text, so templates from either source are configured alike.
        config_ = dare_session_test::session_config(kFields, "(name&city)");
        // people.qvd stores the session configuration; the NAME field's
        // access file is its late-link file.
        ASSERT_TRUE(dare_session_test::save_base(dir_, kFields, kRows, config_, "people", 1, &build_));
        // One name has a leading part and the other has none, so both forms of the naming rule
        // occur: "de.persons.ses" gives "persons" and "other.ses" gives "other".
        write_file(path("de.persons.ses"), config_);
        write_file(path("other.ses"), config_);
    }

    // Writes the list name, reads it and loads it with the run directory.
    int load(DareDataManager* data, const std::string& name, const std::string& text, int instant = 0,
             ScriptEngine* engine = nullptr) {
        // The list is rewritten on each call, so a test may reuse a name with other text. It is
        // then read back by its bare name, relative to dir_.
        write_file(path(name.c_str()), text);
        DareLdbFile ldb;
        EXPECT_GT(ldb.read_from_file(name.c_str(), nullptr, dir_.c_str()), 0) << name;
        // The parsed list lives only for this call, while sessions_ belongs to the fixture.
        // Templates made by one load are therefore still there when the next load begins.
        return data->load(&ldb, mode_, dir_.c_str(), instant, &sessions_, engine);
    }
    // The list of text, read for lock and unlock.
    DareLdbFile* list(const std::string& name, const std::string& text) {
        write_file(path(name.c_str()), text);
        // The fixture owns the list through a unique_ptr, so the returned pointer stays valid
        // until the test ends, even when a later call makes the vector grow.
        lists_.emplace_back(new DareLdbFile);
        EXPECT_GT(lists_.back()->read_from_file(name.c_str(), nullptr, dir_.c_str()), 0);
        return lists_.back().get();
    }

    std::string config_;
    int mode_ = ACE_LOAD_READ;  // load mode of load
    // Takes the messages of saving the test bases. Kept apart from rep_ so that they cannot
    // satisfy or spoil a check on what the manager reported.
    AceCollectReporter build_;
    AceCollectReporter rep_;
    // As a fixture member it outlives every manager a test declares as a local, so its templates
    // and sessions may still hold bases when such a manager is destroyed.
    DastSessionManager sessions_{30};
    std::vector<std::unique_ptr<DareLdbFile>> lists_;
};

// With no "ses" line the template comes from the configuration stored in the base itself and is
// named "default". Renaming the file between two loads then proves that the second one reuses the
// base in memory.
TEST_F(DataManagerTest, OnlyMainBaseGivesTheDefaultTemplateAndASecondLoadReadsNoFileAgain) {
    DareDataManager data(&rep_);
    ASSERT_EQ(load(&data, "a.ldb", "main_qvd\tpeople.qvd\n"), 0) << rep_.text();
    EXPECT_EQ(sessions_.get_template_names(), (std::vector<std::string>{"default"}));
    EXPECT_TRUE(rep_.has("Loading ldb file a.ldb"));
    EXPECT_TRUE(rep_.has("Base file " + path("people.qvd") + " successfully loaded."));
    EXPECT_TRUE(rep_.has("Session template 'default' from '" + path("people.qvd") + "' successfully loaded"));
    EXPECT_TRUE(rep_.has("Created 1 session(s)"));
    EXPECT_TRUE(rep_.has("Successfully loaded a.ldb"));
    // Bases are found by their resolved path, not by the bare name written in the list.
    DastBase* base = data.find_base(path("people.qvd").c_str());
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(data.get_base(), base);
    EXPECT_EQ(sessions_.get_base("default"), base);
    EXPECT_EQ(data.get_num_records(), 3);
    // The map, the current base and the template.
    EXPECT_EQ(base->refCount.load(), 3);

    // The file is gone: a second load takes the base from the map.
    std::filesystem::rename(path("people.qvd"), path("moved.qvd"));
    rep_.clear();
    // Had this load opened the file, it would have ended with -18, the code the failure table
    // expects for a missing base.
    ASSERT_EQ(load(&data, "a.ldb", "main_qvd\tpeople.qvd\n"), 0) << rep_.text();
    EXPECT_EQ(data.find_base(path("people.qvd").c_str()), base);
    // Still three: the second load replaced the template and the current base reference instead of
    // adding to them. A higher number would mean that a reference leaked.
    EXPECT_EQ(base->refCount.load(), 3);
    EXPECT_FALSE(rep_.has("could not be opened"));
    EXPECT_EQ(sessions_.get_num_templates(), 1);
    // An empty name selects the default template.
    const int id = sessions_.create_session("", 0, &rep_);
    ASSERT_GT(id, 0);
    EXPECT_EQ(sessions_.get_session(id)->get_base(), base);
}

TEST_F(DataManagerTest, SessionsOfALoadedListSearch) {
    // Runs with mapped files, and the list adds NAME's access file as a late link, so the search
    // below works on data attached after the base was loaded.
    mode_ = ACE_LOAD_MAP;
    DareDataManager data(&rep_);
    ASSERT_EQ(load(&data, "a.ldb", "main_qvd\tpeople.qvd\nmain_qvfs\tpeople.NAME.tera.acc\n"), 0)
        << rep_.text();
    const int id = sessions_.create_session("default", 0, &rep_);
    ASSERT_GT(id, 0);
    DastSession* s = sessions_.get_session(id);
    ASSERT_NE(s, nullptr);
    // "bertt" is misspelt on purpose: the approximate search must still put "bert" from "bonn",
    // record 2, in first place.
    const char* texts[] = {"bertt", "bonn"};
    const char* modes[] = {"approx", "approx"};
    DareMultiQuery q(2, texts, modes);
    std::unique_ptr<DastResult> r(s->search(&q, false));
    ASSERT_NE(r, nullptr);
    ASSERT_GT(r->get_num_suggs(), 0);
    EXPECT_EQ(r->get_sugg(0)->get_record_id(), 2u);
    EXPECT_STREQ(r->get_sugg(0)->get_field_rep(0), "bert");
}

TEST_F(DataManagerTest, LateLinksConfigurationBaseAndTemplateNames) {
    // A plain copy under another path is enough here: the path makes it a base of its own, so its
    // use for reconfiguring and its later removal can be observed.
    std::filesystem::copy_file(path("people.qvd"), path("config.qvd"));
    // The named rule file is never written. The load must still return 0 and create "other",
    // merely reporting that the session has no rules.
    write_file(path("other.ses"), config_ + "RULE_FILE\tm.rules.xml\n");
    // Each round makes a new manager but keeps sessions_, so the second load has to replace the
    // templates of the first.
    for (int mode : {ACE_LOAD_READ, ACE_LOAD_MAP}) {
        SCOPED_TRACE(mode);
        rep_.clear();
        mode_ = mode;
        DareDataManager data(&rep_);
        ASSERT_EQ(load(&data, "b.ldb",
                       "main_qvd\tpeople.qvd\n"
                       "main_cfg\tconfig.qvd\n"
                       "main_qvfs\tpeople.NAME.tera.acc\tpeople.x.foo.acc\n"
                       "ses\tde.persons.ses\tother.ses\n"),
                  0)
            << rep_.text();
        // The names come back in alphabetical order, while the default template is the first one
        // on the "ses" line. That is why "other" leads this list and "persons" is still the
        // default.
        EXPECT_EQ(sessions_.get_template_names(), (std::vector<std::string>{"other", "persons"}));
        EXPECT_STREQ(sessions_.get_default_template(), "persons");
        EXPECT_EQ(rep_.count("Field " + path("people.NAME.tera.acc") + " successfully loaded"), 1);
        // An unknown late-link file is reported and passed over. It does not end the load, unlike
        // the late-link cases in the failure table.
        EXPECT_TRUE(rep_.has("Late-Link file '" + path("people.x.foo.acc") +
                             "' is not recognized, is neither a detector nor a field."));
        EXPECT_FALSE(rep_.has("Field " + path("people.x.foo.acc")));
        EXPECT_TRUE(rep_.has("Main base successfully reconfigured"));
        EXPECT_TRUE(
            rep_.has("Session template 'persons' from '" + path("de.persons.ses") + "' successfully loaded"));
        EXPECT_TRUE(rep_.has("Created 2 session(s)"));
        EXPECT_TRUE(
            rep_.has("Rule file 'm.rules.xml' of session 'other' is neither a managed file nor below the run "
                     "directory: the session has no rules"));
        // Only the load used the configuration base: the final sweep drops it.
        EXPECT_TRUE(rep_.has("Deleting unreferenced base '" + path("config.qvd") + "'"));
        EXPECT_EQ(data.get_num_bases(), 1);
    }
}

// Each kind of bad list must give its own code together with a message that names the file. Tests
// and hosts can tell the cases apart by the code alone only where the codes differ: -15, -18 and
// -21 each cover several causes.
TEST_F(DataManagerTest, FailureCodesAndTheirMessages) {
    {
        // Half of a valid base: the file opens, but its content cannot be loaded. That gives -15,
        // where a file that is not there gives -18.
        const std::string bytes = read_file(path("people.qvd"));
        write_file(path("cut.qvd"), bytes.substr(0, bytes.size() / 2));
    }
    // An empty "ses" file is treated like a missing one and gives -5. One with an unknown keyword,
    // or with a RUNTIME that is not a number, is read but gives -21.
    write_file(path("empty.ses"), "");
    write_file(path("bad.ses"), "NO_SUCH_KEYWORD\t1\n");
    write_file(path("plain.ebd"), "not an object file");
    write_file(path("runtime.ses"), config_ + "RUNTIME\tsoon\n");
    // Two copies of a good access file under names that do not fit it: one has the ending of
    // another kind of file, the other names a field NOPE that the base does not have. Both loads
    // must end with -15.
    std::filesystem::copy_file(path("people.NAME.tera.acc"), path("people.who.det.bin"));
    std::filesystem::copy_file(path("people.NAME.tera.acc"), path("people.NOPE.tera.acc"));
    // message needs to be only a part of what was reported, since has() also finds partial texts.
    struct Case {
        const char* lines;
        int code;
        std::string message;
    };
    const Case cases[] = {
        {"ses\tother.ses\n", -11, "Loading ldb file"},
        {"main_qvd\tpeople.qvd\nses\tempty.ses\n", -5,
         "File " + path("empty.ses") + " not found, no session created."},
        {"main_qvd\tpeople.qvd\nses\tnone.ses\n", -5,
         "File " + path("none.ses") + " not found, no session created."},
        {"main_qvd\tpeople.qvd\nmain_qvfs\tpeople.acc\n", -6,
         "Could not load field " + path("people.acc") + " due to invalid filename"},
        {"main_qvd\tpeople.qvd\nebd\tnone.names.ebd\n", -26,
         "External data file " + path("none.names.ebd") + " not found"},
        {"main_qvd\tpeople.qvd\nebd\tplain.ebd\n", -27,
         "Failed to load external data file " + path("plain.ebd")},
        {"main_qvd\tpeople.qvd\nebd\t.ebd\n", -26, "External data file " + path(".ebd") + " not found"},
        {"main_qvd\tcut.qvd\n", -15,
         "Can't load data " + path("cut.qvd") + " file (maybe due to binary incompatibility)"},
        {"main_qvd\tnone.qvd\n", -18, "File " + path("none.qvd") + " could not be opened."},
        {"main_qvd\tpeople.qvd\nses\tbad.ses\n", -21, "Couldn't create session from " + path("bad.ses")},
        {"main_qvd\tpeople.qvd\nses\truntime.ses\n", -21,
         "Couldn't create session from " + path("runtime.ses")},
        {"main_qvd\tpeople.qvd\nmain_qvfs\tpeople.who.det.bin\n", -15,
         "Can't load data " + path("people.who.det.bin") + " file (maybe due to binary incompatibility)"},
        {"main_qvd\tpeople.qvd\ninsert_qvd\tnarrow.qvd\n", -1,
         "the incremental base narrow.qvd has not the fields of the main base"},
        {"main_qvd\tpeople.qvd\nmain_qvfs\tpeople.NOPE.tera.acc\n", -15,
         "Can't load data " + path("people.NOPE.tera.acc") + " file (maybe due to binary incompatibility)"},
        {"main_qvd\tpeople.qvd\nmain_qvfs\tpeople.NAME.tera.none\n", -18,
         "File " + path("people.NAME.tera.none") + " could not be opened."},
    };
    // This base has only the NAME field, so it cannot join people.qvd, which has two. The table
    // above only names the file; it has to exist before the loop runs.
    ASSERT_TRUE(dare_session_test::save_base(dir_, {kFields[0]}, {{"dora"}}, config_, "narrow", 0, &build_));
    for (const Case& c : cases) {
        rep_.clear();
        // A new manager for each case, so that no base loaded by an earlier case can be reused and
        // hide a failure.
        DareDataManager data(&rep_);
        EXPECT_EQ(load(&data, "f.ldb", c.lines), c.code) << c.lines;
        EXPECT_TRUE(rep_.has(c.message)) << c.lines << rep_.text();
    }
    // An "ebd" name that the naming rule empties.
    write_file(path(".ebd"), "x");
    rep_.clear();
    DareDataManager data(&rep_);
    // In the table the same list gave -26 because the file was missing. Now that it exists, the
    // load gets as far as the empty object name and gives -6, so existence is checked before the
    // name.
    EXPECT_EQ(load(&data, "g.ldb", "main_qvd\tpeople.qvd\nebd\t.ebd\n"), -6);
    EXPECT_TRUE(rep_.has("Skipping external base file " + path(".ebd") + " because of invalid filename"));
    // Instant update without "main_qvs" fails after the base was replaced.
    rep_.clear();
    DareDataManager fresh(&rep_);
    // The load is not undone on this error: the caller gets -31 and yet finds a current base
    // afterwards.
    EXPECT_EQ(load(&fresh, "h.ldb", "main_qvd\tpeople.qvd\n", 1), -31);
    EXPECT_NE(fresh.get_base(), nullptr);
    EXPECT_EQ(fresh.has_instant_loaded(), 0);
    // Without instant update there is nothing to transfer.
    EXPECT_EQ(data.transfer(nullptr, "old.ldb", dir_.c_str(), nullptr, 0), 0);
}

TEST_F(DataManagerTest, LockCountsAndUnlockWithoutLock) {
    DareDataManager data(&rep_);
    DareLdbFile* l = list("l.ldb", "main_qvd\tpeople.qvd\n");
    const std::string p = path("people.qvd");
    // The first lock also loads the base, so the count goes to 2, one for the map and one for the
    // lock. The second lock makes it 3, and the two unlocks bring it back to 1.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(data.lock(l, ACE_LOAD_READ, dir_.c_str()), 0);
    for (int i = 0; i < 2; ++i) EXPECT_EQ(data.unlock(l, dir_.c_str()), 0);
    // A third unlock must be refused, or it would take away the map's own reference.
    EXPECT_EQ(data.unlock(l, dir_.c_str()), -1);
    EXPECT_TRUE(rep_.has("Successfully locked file people.qvd, reference count: 2"));
    EXPECT_TRUE(rep_.has("Successfully locked file people.qvd, reference count: 3"));
    EXPECT_TRUE(rep_.has("Successfully unlocked file 'people.qvd', reference count: 2"));
    EXPECT_TRUE(rep_.has("Successfully unlocked file 'people.qvd', reference count: 1"));
    EXPECT_TRUE(rep_.has("Cannot unlock file 'people.qvd': it is not locked"));
    ASSERT_NE(data.find_base(p.c_str()), nullptr);
    EXPECT_EQ(data.find_base(p.c_str())->refCount.load(), 1);
    // With only the map's reference left, the base counts as unreferenced and maintenance deletes
    // it.
    EXPECT_EQ(data.maintenance(), 0);
    EXPECT_TRUE(rep_.has("Deleting unreferenced base '" + p + "'"));
    EXPECT_EQ(data.get_num_bases(), 0);
    // Unlocking a base that is no longer in the map succeeds with 0. The -1 is kept for a base
    // that is present but not locked.
    EXPECT_EQ(data.unlock(l, dir_.c_str()), 0);
    EXPECT_TRUE(rep_.has("Successfully unlocked file 'people.qvd', no reference found"));

    // A loaded base cannot be unlocked without a lock: the references of the
    // map, the current base and the template stay.
    ASSERT_EQ(load(&data, "l.ldb", "main_qvd\tpeople.qvd\n"), 0);
    EXPECT_EQ(data.unlock(l, dir_.c_str()), -1);
    EXPECT_EQ(data.find_base(p.c_str())->refCount.load(), 3);
    // The three references of a loaded base plus this lock make 4, while get_lock_count reports
    // the lock alone.
    EXPECT_EQ(data.lock(l, ACE_LOAD_READ, dir_.c_str()), 0);
    EXPECT_TRUE(rep_.has("Successfully locked file people.qvd, reference count: 4"));
    EXPECT_EQ(data.get_lock_count(p.c_str()), 1);
    DareLdbFile* none = list("n.ldb", "ses\tother.ses\n");
    // A list without a main base gives -11 for lock and unlock alike, the same code that load
    // returns for it.
    EXPECT_EQ(data.lock(none, ACE_LOAD_READ, dir_.c_str()), -11);
    EXPECT_EQ(data.unlock(none, dir_.c_str()), -11);
    DareLdbFile* missing = list("m.ldb", "main_qvd\tnone.qvd\n");
    EXPECT_EQ(data.lock(missing, ACE_LOAD_READ, dir_.c_str()), -18);
    EXPECT_TRUE(rep_.has("File none.qvd could not be locked. Couldn't load files"));
}

// A reporter that throws once armed, as a host's reporter hands its script's
// error to the call it serves.
class ThrowingReporter : public AceReporter {
  public:
    int write(const char* text) override {
        if (!armed) return 1;
        // Counted before the throw, so the test can see that the reporter was called even though
        // the exception never reaches it.
        ++thrown;
        throw AceException("reporter failed", "%s", text);
    }
    bool armed = false;
    int thrown = 0;
};

// The manager's way out tells of the bases it deletes: a reporter that throws
// then does not end the process (a destructor must not throw).
TEST_F(DataManagerTest, DestroyedWhileItsReporterThrows) {
    // The fixture's load helper is not used because it passes sessions_, which outlives the
    // manager. Here the sessions have to go first.
    write_file(path("a.ldb"), "main_qvd\tpeople.qvd\n");
    DareLdbFile ldb;
    ASSERT_GT(ldb.read_from_file("a.ldb", nullptr, dir_.c_str()), 0);
    ThrowingReporter throwing;
    // Sessions of their own, gone before the manager: the manager holds the
    // base's last references.
    auto sessions = std::make_unique<DastSessionManager>(30);
    auto data = std::make_unique<DareDataManager>(&throwing);
    ASSERT_EQ(data->load(&ldb, mode_, dir_.c_str(), 0, sessions.get(), nullptr), 0);
    sessions.reset();
    // Armed only now, because the messages of the load above would otherwise throw and the load
    // would not finish.
    throwing.armed = true;
    data.reset();
    EXPECT_EQ(throwing.thrown, 1);  // "Deleting base"
}

// A reporter that throws while a base is loaded (here on the late-link
// file's message) leaves no base behind: the load fails, nothing leaks.
TEST_F(DataManagerTest, BaseLoadStoppedByItsReporter) {
    class ThrowsOnField : public AceReporter {
      public:
        int write(const char* text) override {
            // The message about the late-link file is the first to hold "Field " with a capital F.
            // By then the base has been read, so the failure comes in the middle of its loading.
            if (std::string(text).find("Field ") != std::string::npos)
                throw AceException("reporter failed", "%s", text);
            return 1;
        }
    } throwing;
    DareDataManager data(&throwing);
    // The exception leaves load and reaches the caller; it is not turned into a failure code. The
    // half-loaded base must not be found in the map afterwards.
    EXPECT_THROW(load(&data, "a.ldb", "main_qvd\tpeople.qvd\nmain_qvfs\tpeople.NAME.tera.acc\n"),
                 AceException);
    EXPECT_EQ(data.find_base(path("people.qvd").c_str()), nullptr);
}

TEST_F(DataManagerTest, BasesLiveAsLongAsTheirSessions) {
    std::filesystem::copy_file(path("people.qvd"), path("second.qvd"));
    DareDataManager data(&rep_);
    ASSERT_EQ(load(&data, "a.ldb", "main_qvd\tpeople.qvd\n"), 0);
    const int id = sessions_.create_session("", 0, &rep_);
    ASSERT_GT(id, 0);
    // A new list replaces the templates; the live session keeps its base.
    ASSERT_EQ(load(&data, "b.ldb", "main_qvd\tsecond.qvd\n"), 0);
    DastBase* first = data.find_base(path("people.qvd").c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->refCount.load(), 2);  // the map and the session
    EXPECT_EQ(sessions_.get_session(id)->get_base(), first);
    // Takes the last reference besides the map's, so the next maintenance may delete the base.
    EXPECT_EQ(sessions_.destroy_session(id), 0);
    rep_.clear();
    EXPECT_EQ(data.maintenance(), 0);
    EXPECT_TRUE(rep_.has("Deleting unreferenced base '" + path("people.qvd") + "'"));
    EXPECT_EQ(data.get_num_bases(), 1);
}

TEST_F(DataManagerTest, ExternalObjectsReachTemplatesAndSessions) {
    {
        // The inner block writes the trie to a file and then drops it, so the object checked below
        // can only come from loading that file. By the naming rule "de.names.ebd" registers it as
        // "names".
        AceStringTrie trie;
        ASSERT_EQ(trie.insert("key", "value"), 0);
        ASSERT_EQ(trie.dump(path("de.names.ebd").c_str()), 0);
    }
    DareDataManager data(&rep_);
    const std::string text = "main_qvd\tpeople.qvd\nebd\tde.names.ebd\nses\tother.ses\n";
    ASSERT_EQ(load(&data, "e.ldb", text), 0) << rep_.text();
    EXPECT_TRUE(rep_.has("Registered external data file " + path("de.names.ebd")));
    DareSessionExternal* objects = data.get_external_objects();
    ASSERT_NE(objects, nullptr);
    EXPECT_NE(objects->get("names", AceStringTrie::TYPE_NAME), nullptr);
    // Held by the data manager, the template and the session manager ...
    EXPECT_EQ(objects->get_ref_count(), 3);
    const int id = sessions_.create_session("other", 0, &rep_);
    ASSERT_GT(id, 0);
    // ... and by every session made from the template.
    EXPECT_EQ(objects->get_ref_count(), 4);
    // Loading the same list again gives a new collection, not a name clash;
    // the live session keeps the old one.
    ASSERT_EQ(load(&data, "e.ldb", text), 0) << rep_.text();
    ASSERT_NE(data.get_external_objects(), objects);
    // Reading through the old pointer is allowed only because the live session still holds that
    // collection. Once the session is destroyed, the pointer must not be used.
    EXPECT_EQ(objects->get_ref_count(), 1);
    EXPECT_EQ(data.get_external_objects()->get_ref_count(), 3);
    // A list without "ebd" leaves its templates without objects.
    ASSERT_EQ(load(&data, "f.ldb", "main_qvd\tpeople.qvd\n"), 0);
    EXPECT_EQ(data.get_external_objects(), nullptr);
    EXPECT_NE(sessions_.get_session(id), nullptr);
}

TEST_F(DataManagerTest, DeletionSetRestrictsTheTemplates) {
    // Record 2 is "bert". Of three records two remain, which is the context size expected of the
    // template and of a session made from it.
    const uint32_t deleted[] = {2};
    ASSERT_EQ(dare_write_delset(path("people.del.bin").c_str(), deleted, 1), 0);
    DareDataManager data(&rep_);
    ASSERT_EQ(load(&data, "d.ldb",
                   "main_qvd\tpeople.qvd\ndelete_bin\tpeople.del.bin\nses\tde.persons.ses\tother.ses\n"),
              0)
        << rep_.text();
    // Two messages for one "delete_bin" line: the set is loaded once for each of the two
    // templates.
    EXPECT_EQ(rep_.count("Loaded deletion set people.del.bin"), 2);
    EXPECT_EQ(sessions_.get_template("persons")->get_context_size(), 2);
    const int id = sessions_.create_session("persons", 0, &rep_);
    ASSERT_GT(id, 0);
    EXPECT_EQ(sessions_.get_session(id)->get_context_size(), 2);

    // A damaged set fails the load instead of showing deleted records.
    write_file(path("cut.del.bin"), std::string("\x02\0\0\0\0\0\0\0\x01\0\0\0", 12));
    rep_.clear();
    EXPECT_EQ(load(&data, "c.ldb", "main_qvd\tpeople.qvd\ndelete_bin\tcut.del.bin\nses\tother.ses\n"), -1);
    EXPECT_TRUE(rep_.has("Could not read deletion set " + path("cut.del.bin")));
}

TEST_F(DataManagerTest, ScriptsStopAfterAJarAndFailuresEndTheLoad) {
    DareDataManager data(&rep_);
    FakeEngine engine;
    // The files can be empty, because the fake engine looks only at their names.
    for (const char* f : {"a.tcl", "b.jar", "c.tcl", "fail.tcl"}) write_file(path(f), "");
    ASSERT_EQ(
        load(&data, "s.ldb", "main_qvd\tpeople.qvd\nsss\ta.tcl\tb.jar\tc.tcl\nses\tother.ses\n", 0, &engine),
        0);
    // Nothing after the jar is sourced, so "c.tcl" is missing although it exists and stands in the
    // list.
    EXPECT_EQ(engine.sourced, (std::vector<std::string>{"a.tcl", "b.jar"}));
    EXPECT_TRUE(rep_.has("Script file b.jar successfully sourced."));
    // One "ses" file gives one template, and the engine is asked to set up a session once for it.
    EXPECT_EQ(engine.inits, 1);
    rep_.clear();
    // The engine's exception is caught inside load: the caller sees -24, and the exception's two
    // parts are reported joined by a colon.
    EXPECT_EQ(load(&data, "t.ldb", "main_qvd\tpeople.qvd\nsss\tfail.tcl\tc.tcl\n", 0, &engine), -24);
    EXPECT_TRUE(rep_.has("script failed: in fail.tcl line 3"));
    // Without an engine nothing is sourced.
    rep_.clear();
    // The same script that ended the load before does no harm here, because without an engine it
    // is merely counted and reported.
    EXPECT_EQ(load(&data, "u.ldb", "main_qvd\tpeople.qvd\nsss\tfail.tcl\n"), 0);
    EXPECT_TRUE(rep_.has("No script engine: 1 script file(s) not sourced"));
}

// A script entry outside the run directory is not sourced and ends the load,
// whether absolute, climbing with "..", or a link that leads out.
TEST_F(DataManagerTest, ScriptsOutsideTheRunDirectoryAreRefused) {
    // Lies beside the run directory, and its path begins with the same characters. A check that
    // compares only the leading text, without the separator, would take the link's target for a
    // file inside.
    const std::string outside = dir_ + "_out";
    std::filesystem::create_directories(outside);
    write_file(outside + "/x.tcl", "");
    write_file(path("ok.tcl"), "");
    std::filesystem::create_symlink(outside + "/x.tcl", path("link.tcl"));
    // Two of the entries, the absolute path and "sub/../ok.tcl", point to a file that does lie in
    // the run directory. They are refused for the way they are written, not for where they lead.
    for (const std::string& entry : {std::string("../out/x.tcl"), path("ok.tcl"), std::string("..\\x.tcl"),
                                     std::string("link.tcl"), std::string("sub/../ok.tcl")}) {
        SCOPED_TRACE(entry);
        DareDataManager data(&rep_);
        FakeEngine engine;
        rep_.clear();
        EXPECT_EQ(load(&data, "s.ldb", "main_qvd\tpeople.qvd\nsss\t" + entry + "\n", 0, &engine), -24);
        EXPECT_TRUE(engine.sourced.empty());
        EXPECT_TRUE(rep_.has("does not lie beneath the run directory")) << rep_.text();
    }
    // This directory is not inside dir_, so the test removes it itself.
    std::filesystem::remove_all(outside);
    DareDataManager data(&rep_);
    FakeEngine engine;
    // The same ok.tcl, written as a plain relative name, is accepted. This shows that the refusals
    // above did not come from the file.
    EXPECT_EQ(load(&data, "s.ldb", "main_qvd\tpeople.qvd\nsss\tok.tcl\n", 0, &engine), 0) << rep_.text();
    EXPECT_EQ(engine.sourced, (std::vector<std::string>{"ok.tcl"}));
}

TEST_F(DataManagerTest, ManagedFilesAreRegisteredUnderTheirNames) {
    // The managed-file registry is process-wide: look at it in a child.
    const int status = in_child([&]() -> int {
        AceCollectReporter rep;
        DareDataManager data(&rep);
        // None of the three files is written, so registering needs only the name. The key is what
        // follows the first dot of the file name: "m.rules.xml" gives "rules.xml" and
        // "sub/x.y.txt" gives "y.txt". "nodot" has no such part; it is reported and skipped while
        // the load still returns 0.
        if (load(&data, "m.ldb", "main_qvd\tpeople.qvd\nmanaged\tm.rules.xml\tsub/x.y.txt\tnodot\n") != 0)
            return 1;
        const char* rules = ace_get_managed_file("rules.xml");
        if (!rules || rules != path("m.rules.xml")) return 2;
        const char* sub = ace_get_managed_file("y.txt");
        if (!sub || sub != path("sub/x.y.txt")) return 3;
        if (!rep.has("Managing file '" + path("m.rules.xml") + "' as 'rules.xml'")) return 4;
        if (!rep.has("Managed file '" + path("nodot") + "' has no name after a '.', not registered"))
            return 5;
        if (ace_get_managed_file("nodot")) return 6;
        return 0;
    });
    EXPECT_EQ(status, 0);
}

TEST_F(DataManagerTest, IncrementalBaseJoinsTheMainBaseAndGivesItsTemplates) {
    // "bert" is in both bases, once in bonn and once in jena, so a search can show whether both
    // parts are reached.
    ASSERT_TRUE(dare_session_test::save_base(dir_, kFields, {{"dora", "ulm"}, {"bert", "jena"}}, config_,
                                             "late", 0, &build_));
    const std::string list = "main_qvd\tpeople.qvd\ninsert_qvd\tlate.qvd\nses\tde.persons.ses\n";
    DareDataManager data(&rep_);
    ASSERT_EQ(load(&data, "m.ldb", list), 0) << rep_.text();
    // With an incremental base one "ses" file gives three templates: the plain name searches both
    // bases, ".main" and ".ins" only one of them.
    EXPECT_EQ(sessions_.get_template_names(),
              (std::vector<std::string>{"persons", "persons.ins", "persons.main"}));
    auto* multi = dynamic_cast<DastMultiBase*>(data.get_base());
    ASSERT_NE(multi, nullptr);
    EXPECT_EQ(multi->get_num_records(), 6);
    EXPECT_EQ(sessions_.get_base_recall("persons"), multi);
    EXPECT_EQ(sessions_.get_base_recall("persons.main"), data.find_base(path("people.qvd").c_str()));
    EXPECT_EQ(sessions_.get_base_recall("persons.ins"), data.find_base(path("late.qvd").c_str()));
    // "bert" of both bases: main record 2 and incremental record 2 (multi 5).
    const int id = sessions_.create_session("persons", 0, &rep_);
    ASSERT_GT(id, 0);
    // CITY is left empty because the two records named "bert" have different cities, and a city
    // text would favour one of them.
    const char* texts[] = {"bertt", ""};
    const char* modes[] = {"approx", "empty"};
    DareMultiQuery q(2, texts, modes);
    std::unique_ptr<DastResult> r(sessions_.get_session(id)->search(&q, false));
    ASSERT_NE(r, nullptr);
    std::vector<uint32_t> ids;
    for (int i = 0; i < r->get_num_suggs(); ++i)
        if (std::string(r->get_sugg(i)->get_field_rep(0)) == "bert")
            ids.push_back(r->get_sugg(i)->get_record_id());
    // The order of the hits depends on their ranking, which is not what is checked here. Ids from
    // the incremental base are shifted by the main base's three records, so its record 2 becomes
    // 5.
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ(ids, (std::vector<uint32_t>{2, 5}));

    // With instant update: six templates per "ses" file; both extensions
    // are needed.
    rep_.clear();
    // Only the main base has an extension here, so instant update fails with -31, the same code as
    // for a list with no "main_qvs" at all.
    EXPECT_EQ(load(&data, "n.ldb", list + "main_qvs\tpeople#0.qvs\n", 1), -31);
    rep_.clear();
    ASSERT_EQ(load(&data, "i.ldb", list + "main_qvs\tpeople#0.qvs\ninsert_qvs\tlate#0.qvs\n", 1), 0)
        << rep_.text();
    EXPECT_TRUE(rep_.has("Instant Update DelSet Extension '" + path("late") + "#0.qvs' successfully loaded"));
    // The three templates from before, plus one with the main base's extension, one with the
    // incremental base's extension added to the whole, and so on up to six names, all derived from
    // the single "ses" file.
    EXPECT_EQ(sessions_.get_template_names(),
              (std::vector<std::string>{"persons", "persons.ext", "persons.ins", "persons.main",
                                        "persons.main.ext", "persons.main.ins"}));
    EXPECT_TRUE(rep_.has("Created 6 session(s)"));
}

TEST(DataManagerNamesTest, ObjectNamesAndPaths) {
    struct Case {
        const char* path;
        const char* name;
    };
    // The directory is cut off first, then the last extension, then everything up to the first dot
    // that is left. "dir.v2/x.persons.ses" becomes "x.persons.ses", "x.persons" and finally
    // "persons"; "a.b.c.ebd" becomes "a.b.c" and then "b.c". A name with no dot left stays whole,
    // and "a..ses" ends up empty.
    const Case cases[] = {
        {"de.persons.ses", "persons"},
        {"persons.ses", "persons"},
        {"dir.v2/x.persons.ses", "persons"},
        {"a.b.c.ebd", "b.c"},
        {"persons", "persons"},
        {".ses", ""},
        {"a..ses", ""},
        {"dir/", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(DareDataManager::object_name(c.path), c.name) << c.path;
    // A separator is put in only when the directory does not already end with one. A null or empty
    // directory leaves the name as it is.
    EXPECT_EQ(DareDataManager::resolve("/run", "x.qvd"), "/run/x.qvd");
    EXPECT_EQ(DareDataManager::resolve("/run/", "sub/x.qvd"), "/run/sub/x.qvd");
    EXPECT_EQ(DareDataManager::resolve(nullptr, "x.qvd"), "x.qvd");
    EXPECT_EQ(DareDataManager::resolve("", "x.qvd"), "x.qvd");
}

TEST(DataManagerNamesTest, LoadErrorCodes) {
    AceCollectReporter rep;
    DareDataManager data(&rep);
    struct Case {
        int load;
        int mode;
        int code;
        const char* message;
    };
    // The load mode matters in the rows for -3, where mode 1 gives -16 and mode 2 gives -17 with
    // the same text. The last row has no message: -4 becomes a plain -1 and nothing is reported.
    const Case cases[] = {
        {-1, 0, -15, "Can't load data f file (maybe due to binary incompatibility)"},
        {-2, 0, -18, "File f could not be opened."},
        {-3, 1, -16, "Cannot load data file f due to memory mapping problem"},
        {-3, 2, -17, "Cannot load data file f due to memory mapping problem"},
        {-5, 0, -12, "Cannot load data file f because of wrong major version"},
        {-6, 0, -13, "Cannot load data file f because of wrong minor version"},
        {-7, 0, -14, "Cannot load data file f because of binary format mismatch"},
        {-8, 0, -19, "Cannot load data file f because of wrong byte order"},
        {-4, 0, -1, nullptr},
    };
    for (const Case& c : cases) {
        rep.clear();
        EXPECT_EQ(data.load_error(c.load, "f", c.mode), c.code) << c.load;
        if (c.message) {
            // Compares the whole list, so exactly one message with exactly this text is allowed,
            // which is stricter than the has() checks elsewhere.
            EXPECT_EQ(rep.messages, std::vector<std::string>{c.message}) << c.load;
        } else {
            EXPECT_TRUE(rep.messages.empty());
        }
    }
}

}  // namespace
