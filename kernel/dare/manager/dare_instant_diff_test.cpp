// Instant difference text through the data manager: the result codes and
// collected warnings, lines of a writer process reaching the sessions of
// another process once published, a writer killed while it writes, the
// templates of a load with instant update, and searches on eight threads
// while snapshots are activated.
#include "dare/manager/dare_instant_diff.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/test_support.h"
#include "dare/manager/dare_datamanager.h"
#include "dare/manager/dare_ldb_file.h"
#include "dare/manager/dare_manager.h"
#include "dare/result/dast_result.h"
#include "dare/session/dare_multi_query.h"
#include "dare/session/dare_session.h"
#include "dare/session/dare_session_test_support.h"
#include "dast/base/dast_base.h"

namespace dare_instant_diff_test {

using dare_session_test::FieldSpec;

const std::vector<FieldSpec> kFields = {{"NAME", "basic|changing|full|original"},
                                        {"CITY", "basic|changing|full|original"}};
const std::vector<std::vector<std::string>> kRows = {{"anna", "ulm"}, {"bert", "bonn"}, {"carl", "kiel"}};

// A base whose free memory and line results a test sets.
class ScriptedBase : public DastBase {
  public:
    int64_t get_instant_memory_free() const override {
        return freeBytes >= 0 ? freeBytes : DastBase::get_instant_memory_free();
    }
    int apply_instant_diff(const char* const* strs, int64_t block, AceReporter* rep) override {
        if (++calls == failAt) return -1;
        return DastBase::apply_instant_diff(strs, block, rep);
    }
    int64_t freeBytes = -1;  // -1: the real figure
    int failAt = 0;          // the call that fails; 0 none
    int calls = 0;
};

class InstantDiff : public AceTempDirTest {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        config_ = dare_session_test::session_config(kFields, "(name&city)");
        ASSERT_TRUE(dare_session_test::save_base(dir_, kFields, kRows, config_, "people", 2, &build_));
        write_file(path("persons.ses"), config_);
    }

    // The saved base loaded into a scripted base with its extension named ext.
    std::unique_ptr<ScriptedBase, DastBaseDeleter> scripted(const char* ext) {
        std::unique_ptr<ScriptedBase, DastBaseDeleter> b(new ScriptedBase);
        EXPECT_EQ(b->load(path("people.qvd").c_str(), 1, &build_), 0);
        for (int f = 0; f < 2; ++f)
            EXPECT_EQ(
                b->load_field_access(
                    kFields[size_t(f)].name,
                    path((std::string("people.") + kFields[size_t(f)].name + ".tera.acc").c_str()).c_str(), 1,
                    &build_),
                0);
        EXPECT_EQ(b->load_instant_extension(path(ext).c_str(), false), 0);
        return b;
    }

    // Loads the instant list into data.
    int load(DareDataManager* data) {
        write_file(path("i.ldb"),
                   "main_qvd\tpeople.qvd\nmain_qvfs\tpeople.NAME.tera.acc\tpeople.CITY.tera.acc\n"
                   "main_qvs\tpeople#0.qvs\nses\tpersons.ses\n");
        DareLdbFile ldb;
        EXPECT_GT(ldb.read_from_file("i.ldb", nullptr, dir_.c_str()), 0);
        return data->load(&ldb, ACE_LOAD_MAP, dir_.c_str(), 1, &sessions_, nullptr);
    }

    // The record ids a session finds for name and city.
    static std::vector<uint32_t> found(DastSession* s, const char* name, const char* city) {
        const char* texts[] = {name, city};
        const char* modes[] = {"approx", "approx"};
        DareMultiQuery q(2, texts, modes);
        std::unique_ptr<DastResult> r(s->search(&q, false));
        std::vector<uint32_t> ids;
        if (!r) return ids;
        for (int i = 0; i < r->get_num_suggs(); ++i) ids.push_back(r->get_sugg(i)->get_record_id());
        return ids;
    }

    std::string config_;
    AceCollectReporter build_;
    AceCollectReporter rep_;
    DastSessionManager sessions_{30};
};

TEST_F(InstantDiff, CodesAppliedCountsAndWarnings) {
    struct Case {
        const char* text;
        int code, applied, warnings;
        const char* firstWarning;
    };
    const Case cases[] = {
        {"1\tanna\tulm\n1\tbert\tbonn\n2\tcarl\tkiel\n2\tdora\n", -49, 3, 1,
         "warning\tCouldn't insert record to shared memory: number of fields (1) differs to base (2)\n"},
        {"0\tx\ty\n3\tz\tw\n", -48, 1, 1,
         "warning\tCouldn't insert record to shared memory: invalid block id '0'\n"},
        {"x\tx\ty\n\n4\tz\tw\n", -48, 1, 1,
         "warning\tCouldn't insert record to shared memory: invalid block id 'x'\n"},
        {"5\teve\tessen\r\n6\tfin\tgera\n", 0, 2, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto b = scripted(("e" + std::to_string(&c - cases)).c_str());
        DareDiffResult out;
        EXPECT_EQ(dare_apply_diff_text(b.get(), c.text, std::strlen(c.text), &out, &rep_), c.code);
        EXPECT_EQ(out.applied, c.applied);
        EXPECT_EQ(out.warnings, c.warnings);
        EXPECT_EQ(out.warningText.substr(0, std::strlen(c.firstWarning)), c.firstWarning);
        EXPECT_GT(out.bytesUsed, 0u);
        EXPECT_EQ(b->get_published_signature(), 2u);  // one publication per text
        EXPECT_TRUE(b->check_instant_validity());
        // No value keeps the CR of its line end.
        AceAttach arena;
        for (int r = 4; r < b->get_num_records(); ++r) {
            const char* v = nullptr;
            ASSERT_EQ(b->get_record_value(1, uint32_t(r), &v, &arena), 0);
            EXPECT_EQ(std::string(v).find('\r'), std::string::npos);
        }
    }
    // Memory short before the first line: nothing applied, still published.
    auto full = scripted("full");
    full->freeBytes = 100;
    DareDiffResult out;
    EXPECT_EQ(dare_apply_diff_text(full.get(), "1\ta\tb\n", 6, &out, &rep_), -46);
    EXPECT_EQ(out.applied, 0);
    EXPECT_EQ(out.warnings, 0);
    EXPECT_EQ(full->get_published_signature(), 2u);
    // A failing first line and a failing later one.
    for (int failAt : {1, 2}) {
        auto b = scripted(failAt == 1 ? "f1" : "f2");
        b->failAt = failAt;
        EXPECT_EQ(dare_apply_diff_text(b.get(), "1\ta\tb\n1\tc\td\n1\te\tf\n", 18, &out, &rep_),
                  failAt == 1 ? -44 : -45);
        EXPECT_EQ(out.applied, failAt - 1);
        EXPECT_NE(out.warningText.find("internal error code -1"), std::string::npos);
    }
    // The pre-checks.
    auto b = scripted("pre");
    EXPECT_EQ(dare_apply_diff_text(b.get(), "", 0, &out, &rep_), -41);
    EXPECT_EQ(dare_apply_diff_text(nullptr, "1\ta\tb", 6, &out, &rep_), -42);
    DastBasePtr plain(new DastBase);
    EXPECT_EQ(dare_apply_diff_text(plain.get(), "1\ta\tb", 6, &out, &rep_), -43);
    ASSERT_EQ(b->set_open_snapshot_environment(), 0);
    const char* v[] = {"x", "y"};
    ASSERT_EQ(b->apply_instant_diff(v, 1, nullptr), 0);
    EXPECT_EQ(dare_apply_diff_text(b.get(), "1\ta\tb", 6, &out, &rep_), -47);
    EXPECT_TRUE(rep_.has("Instant update: the shared memory holds lines this writer applied but never published"))
        << rep_.text();
}

TEST_F(InstantDiff, WriterProcessLinesReachReaderSessionsOncePublished) {
    DareDataManager data(&rep_);
    ASSERT_EQ(load(&data), 0) << rep_.text();
    EXPECT_EQ(data.has_instant_loaded(), 1);
    EXPECT_EQ(sessions_.get_template_names(),
              (std::vector<std::string>{"persons", "persons.ext", "persons.main"}));
    EXPECT_TRUE(rep_.has("Instant Update Base Extension '" + path("people") + "#0.qvs' successfully loaded"));
    auto* base = static_cast<DastBase*>(data.get_base());
    const int before = sessions_.create_session("persons", 0, &rep_);
    DastSession* old = sessions_.get_session(before);
    ASSERT_NE(old, nullptr);
    EXPECT_EQ(found(old, "dora", "essen"), std::vector<uint32_t>{});

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The writer: another process appending through its own mapping.
        DareDiffResult out;
        const int rc = data.diff("1\tdora\tessen\n1\tanna\tulm\n", &out);
        _exit(rc == 0 && out.applied == 2 ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // Published, but this process's base still shows the snapshot it holds.
    EXPECT_EQ(base->get_published_signature(), 2u);
    EXPECT_EQ(base->get_num_records(), 4);
    EXPECT_EQ(found(old, "dora", "essen"), std::vector<uint32_t>{});
    // A session the manager hands out starts on the newest snapshot.
    DastSession* fresh = sessions_.get_session(sessions_.create_session("persons", 0, &rep_));
    ASSERT_NE(fresh, nullptr);
    ASSERT_NE(fresh->get_snapshot(), nullptr);
    EXPECT_EQ(fresh->get_snapshot()->sign, 2u);
    EXPECT_EQ(found(fresh, "dora", "essen"), std::vector<uint32_t>{4});
    // The instant template sees the instant records only, the main one none.
    DastSession* ext = sessions_.get_session(sessions_.create_session("persons.ext", 0, &rep_));
    ASSERT_NE(ext, nullptr);
    EXPECT_EQ(found(ext, "anna", "ulm"), std::vector<uint32_t>{5});
    DastSession* main = sessions_.get_session(sessions_.create_session("persons.main", 0, &rep_));
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(found(main, "dora", "essen"), std::vector<uint32_t>{});
    EXPECT_EQ(found(fresh, "anna", "ulm"), (std::vector<uint32_t>{1, 5}));
    EXPECT_EQ(found(old, "anna", "ulm"), (std::vector<uint32_t>{1, 5}));
    EXPECT_EQ(found(fresh, "anna", "ulm"), (std::vector<uint32_t>{1, 5}));
    // Record 1 opens the main session's context range [1, 4).
    EXPECT_EQ(found(main, "anna", "ulm"), std::vector<uint32_t>{1});
    EXPECT_EQ(found(main, "bert", "bonn"), std::vector<uint32_t>{2});
    // The main session leaves the base's instant records to the others.
    EXPECT_EQ(found(fresh, "dora", "essen"), std::vector<uint32_t>{4});
    EXPECT_EQ(data.check_instant_consistency(), 1);
}

TEST_F(InstantDiff, TransferCarriesTheRecordsOfANewerBlockToTheNewBase) {
    // The new base was built with the blocks before block 2.
    DastBasePtr newer(new DastBase);
    ASSERT_EQ(newer->load(path("people.qvd").c_str(), 1, &build_), 0);
    ASSERT_EQ(newer->set_to_block_id(2), 0);
    ASSERT_EQ(newer->dump(path("people2.qvd").c_str()), 0);
    newer.reset();
    DareDataManager data(&rep_);
    ASSERT_EQ(load(&data), 0) << rep_.text();
    DareDiffResult out;
    ASSERT_EQ(data.diff("1\txaver\tcottbus\n2\tyvonne\tdessau\n3\tzeno\terfurt\n", &out), 0);
    write_file(path("n.ldb"),
               "main_qvd\tpeople2.qvd\nmain_qvfs\tpeople.NAME.tera.acc\tpeople.CITY.tera.acc\n"
               "main_qvs\tnew#0.qvs\nses\tpersons.ses\n");
    DareLdbFile ldb;
    ASSERT_GT(ldb.read_from_file("n.ldb", nullptr, dir_.c_str()), 0);
    ASSERT_EQ(data.load(&ldb, ACE_LOAD_MAP, dir_.c_str(), 1, &sessions_, nullptr), 0) << rep_.text();
    ASSERT_EQ(data.transfer(&ldb, "i.ldb", dir_.c_str(), nullptr, ACE_LOAD_MAP), 0) << rep_.text();
    EXPECT_TRUE(rep_.has("Total number of Instant Update records transferred from previous main base: 2"));
    // Blocks 2 and 3 follow the stored records of the new base; block 1 is
    // in them already.
    DastSession* s = sessions_.get_session(sessions_.create_session("persons", 0, &rep_));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(found(s, "yvonne", "dessau"), std::vector<uint32_t>{4});
    EXPECT_EQ(found(s, "zeno", "erfurt"), std::vector<uint32_t>{5});
    EXPECT_EQ(found(s, "xaver", "cottbus"), std::vector<uint32_t>{});
}

TEST_F(InstantDiff, AKilledWriterLosesNoLineWhoseDiffReturned) {
    DareDataManager data(&rep_);
    ASSERT_EQ(load(&data), 0) << rep_.text();
    auto* base = static_cast<DastBase*>(data.get_base());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(fds[0]);
        for (int i = 0;; ++i) {
            const std::string line = "1\tw" + std::to_string(i) + "\tc" + std::to_string(i) + "\n";
            DareDiffResult out;
            if (data.diff(line.c_str(), &out) != 0) _exit(1);
            if (write(fds[1], &i, sizeof i) != sizeof i) _exit(1);
        }
    }
    close(fds[1]);
    int last = -1, i = 0;
    while (last < 40 && read(fds[0], &i, sizeof i) == sizeof i) last = i;
    kill(child, SIGKILL);
    while (read(fds[0], &i, sizeof i) == sizeof i) last = i;
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);

    // The reader activates the newest snapshot: every returned line is
    // there, whole, and nothing beyond the one line that may have been
    // published before the kill.
    AceSnapshot* s = base->retrieve_snapshot();
    ASSERT_EQ(base->activate_instant(true, s, 0), 0);
    const int instant = base->get_num_records() - 4;
    EXPECT_GE(instant, last + 1);
    EXPECT_LE(instant, last + 2);
    AceAttach arena;
    for (int k = 0; k < instant; ++k) {
        const char* name = nullptr;
        const char* city = nullptr;
        ASSERT_EQ(base->get_record_value(0, uint32_t(4 + k), &name, &arena), 0);
        ASSERT_EQ(base->get_record_value(1, uint32_t(4 + k), &city, &arena), 0);
        EXPECT_EQ(std::string(name), "w" + std::to_string(k));
        EXPECT_EQ(std::string(city), "c" + std::to_string(k));
    }
    base->decrement_snapshot_ref(s);
}

// The pipe end a killed writer reports on; a message is a kind byte and a
// number.
int g_report_fd = -1;

void report(char kind, int value) {
    char message[5] = {kind};
    std::memcpy(message + 1, &value, sizeof value);
    if (write(g_report_fd, message, sizeof message) != sizeof message) _exit(3);
}

// Reads one message; false at the end of the pipe.
bool next_report(int fd, char* kind, int* value) {
    char message[5];
    size_t got = 0;
    while (got < sizeof message) {
        const ssize_t n = read(fd, message + got, sizeof message - got);
        if (n <= 0) return false;
        got += size_t(n);
    }
    *kind = message[0];
    std::memcpy(value, message + 1, sizeof *value);
    return true;
}

// The three lines of text t of round r, all with the tag "r<r>t<t>": every
// record's city repeats its name behind a "c", so a torn record shows.
std::string kill_text(int round, int t) {
    std::string text;
    for (int line = 0; line < 3; ++line) {
        const std::string tag = "r" + std::to_string(round) + "t" + std::to_string(t) + "l" + std::to_string(line);
        text += std::to_string(round + 1) + "\t" + tag + "\tc" + tag + "\n";
    }
    return text;
}

// A writer killed (SIGKILL) 30 times at seeded random moments, half of them
// between applying its lines and publishing them (held there by the test
// hook): after each kill every text whose diff returned is there, whole; the
// text in flight is there whole or not at all; and a second writer rolls the
// unpublished lines back with a report line and goes on.
TEST_F(InstantDiff, AWriterKilledAtAnyMomentLeavesTheBaseWritable) {
    DareDataManager data(&rep_);
    ASSERT_EQ(load(&data), 0) << rep_.text();
    auto* base = static_cast<DastBase*>(data.get_base());
    std::mt19937 rng(126);
    std::map<std::string, int> expected;  // tag of every record that must be visible -> 1
    int windowKills = 0, rolledBack = 0;
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        const bool inWindow = round % 2 == 0;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        const pid_t writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {
            close(fds[0]);
            g_report_fd = fds[1];
            if (inWindow)
                dare_diff_before_publish_hook = [] {
                    report('W', 0);
                    for (;;) pause();
                };
            report('S', 0);
            for (int t = 0;; ++t) {
                DareDiffResult out;
                if (data.diff(kill_text(round, t).c_str(), &out) != 0) _exit(1);
                report('C', t);
            }
        }
        close(fds[1]);
        char kind = 0;
        int value = 0, committed = 0;
        bool started = false;
        // Without the hook the kill comes after up to 3 ms of writing.
        while (!started && next_report(fds[0], &kind, &value)) started = kind == 'S';
        ASSERT_TRUE(started);
        if (inWindow) {
            bool there = false;
            while (!there && next_report(fds[0], &kind, &value)) {
                if (kind == 'C') committed = value + 1;
                there = kind == 'W';
            }
            ASSERT_TRUE(there);
            ++windowKills;
        } else {
            usleep(useconds_t(rng() % 3000));
        }
        kill(writer, SIGKILL);
        while (next_report(fds[0], &kind, &value))
            if (kind == 'C') committed = value + 1;
        close(fds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself: " << status;

        // A second writer goes on, rolling back what was never published.
        const pid_t second = fork();
        ASSERT_GE(second, 0);
        if (second == 0) {
            // Its reporter is this process's copy of rep_.
            DareDiffResult out;
            const std::string line =
                std::to_string(round + 1) + "\tv" + std::to_string(round) + "\tcv" + std::to_string(round) + "\n";
            if (data.diff(line.c_str(), &out) != 0 || out.applied != 1) _exit(1);
            _exit(rep_.has("unpublished record(s) of") ? 10 : 11);
        }
        ASSERT_EQ(waitpid(second, &status, 0), second);
        ASSERT_TRUE(WIFEXITED(status));
        const int code = WEXITSTATUS(status);
        ASSERT_TRUE(code == 10 || code == 11) << "the second writer failed: " << code;
        if (inWindow) {
            EXPECT_EQ(code, 10) << "no roll back reported";
        }
        rolledBack += code == 10;

        // The reader: the newest snapshot.
        for (int t = 0; t < committed; ++t)
            for (int line = 0; line < 3; ++line)
                expected["r" + std::to_string(round) + "t" + std::to_string(t) + "l" + std::to_string(line)] = 1;
        expected["v" + std::to_string(round)] = 1;
        AceSnapshot* snap = base->retrieve_snapshot();
        ASSERT_EQ(base->activate_instant(true, snap, 0), 0);
        AceAttach arena;
        const DastInfoList deleted = base->get_instant_deletions(&arena);
        std::map<std::string, int> visible;
        for (int id = 4; id < base->get_num_records(); ++id) {
            if (!deleted.is_absent() && deleted.contains(uint32_t(id))) continue;
            const char* name = nullptr;
            const char* city = nullptr;
            ASSERT_EQ(base->get_record_value(0, uint32_t(id), &name, &arena), 0);
            ASSERT_EQ(base->get_record_value(1, uint32_t(id), &city, &arena), 0);
            ASSERT_EQ(std::string(city), "c" + std::string(name)) << "a torn record " << id;
            ++visible[name];
        }
        base->decrement_snapshot_ref(snap);
        // The text in flight at the kill: published whole or not at all.
        int inFlight = 0;
        for (int line = 0; line < 3; ++line)
            inFlight += visible.count("r" + std::to_string(round) + "t" + std::to_string(committed) + "l" +
                                      std::to_string(line)) != 0;
        ASSERT_TRUE(inFlight == 0 || inFlight == 3) << inFlight << " of 3 lines of a text are visible";
        if (inFlight == 3) {
            EXPECT_FALSE(inWindow) << "lines held before their publication are visible";
            for (int line = 0; line < 3; ++line)
                expected["r" + std::to_string(round) + "t" + std::to_string(committed) + "l" +
                         std::to_string(line)] = 1;
        }
        ASSERT_EQ(visible, expected);
    }
    EXPECT_EQ(windowKills, 15);
    EXPECT_GE(rolledBack, windowKills);
}

TEST_F(InstantDiff, SearchesOnEightThreadsSeeOneSnapshotOrTheOther) {
    DareDataManager data(&rep_);
    ASSERT_EQ(load(&data), 0) << rep_.text();
    auto* base = static_cast<DastBase*>(data.get_base());
    AceSnapshot* before = base->retrieve_snapshot();
    DareDiffResult out;
    ASSERT_EQ(data.diff("1\tanna\tulm\n", &out), 0);
    AceSnapshot* after = base->retrieve_snapshot();
    std::vector<DastSession*> sessions;
    for (int t = 0; t < 8; ++t)
        sessions.push_back(sessions_.get_session(sessions_.create_session("persons", 0, &rep_)));
    std::atomic<bool> stop{false};
    std::atomic<int> odd{0};
    std::vector<std::thread> threads;
    for (DastSession* s : sessions)
        threads.emplace_back([&, s] {
            while (!stop.load()) {
                const std::vector<uint32_t> ids = found(s, "anna", "ulm");
                if (ids != std::vector<uint32_t>{1} && ids != std::vector<uint32_t>{1, 4}) ++odd;
            }
        });
    for (int k = 0; k < 200; ++k) ASSERT_EQ(base->activate_instant(true, k % 2 ? after : before, 0), 0);
    stop = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(odd.load(), 0);
    base->decrement_snapshot_ref(before);
    base->decrement_snapshot_ref(after);
}

// Under a search of this thread (its host callback deletes a session), the
// last reference to an old snapshot goes: its cleaning, which holds the base
// alone, is left for later, and an activation throws; both waited for the
// thread's own search for ever before. The snapshot is cleaned and freed with
// the base (the leak check).
TEST_F(InstantDiff, UnderThisThreadsSearchNothingWaitsForIt) {
    DareDataManager data(&rep_);
    ASSERT_EQ(load(&data), 0) << rep_.text();
    auto* base = static_cast<DastBase*>(data.get_base());
    AceSnapshot* before = base->retrieve_snapshot();
    ASSERT_EQ(base->activate_instant(true, before, 0), 0);
    DareDiffResult out;
    ASSERT_EQ(data.diff("1\tanna\tulm\n", &out), 0);
    AceSnapshot* after = base->retrieve_snapshot();  // the base lets the first one go
    {
        std::shared_lock<DastInstantLock> search(*base->get_instant_lock());
        base->decrement_snapshot_ref(before);
        EXPECT_THROW(base->activate_instant(true, after, 0), AceException);
    }
    ASSERT_EQ(base->activate_instant(true, after, 0), 0);
    base->decrement_snapshot_ref(after);
}

}  // namespace dare_instant_diff_test
