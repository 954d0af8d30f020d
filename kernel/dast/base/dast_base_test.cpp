// The base object: configuration through storage-type strings, limits,
// queries, the "BASE6" block and the configuration key.
#include "dast/base/dast_base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/reporter_host.h"
#include "ace/core/test_support.h"
#include "ace/core/thread.h"
#include "ace/io/file.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_detector.h"
#include "dast/base/dast_test_support.h"
#include "dast/method/dast_info_map.h"
#include "dast/method/dast_interval.h"
#include "dime/edit/edit_method.h"
#include "dime/regex/regex_detector.h"
#include "tera/list/reader.h"
#include "tera/text/map_config.h"
#include "tera/text/map_test_support.h"

namespace {

using Base = DastBasePtr;

Base make_base(std::vector<const char*> names, int levels = 0, int hierarchies = 0,
               const char* encoding = "utf-8") {
    return Base(new DastBase(names.data(), int(names.size()), nullptr, "input.txt", nullptr, encoding, 0, 0,
                             "1.0", levels, hierarchies));
}

// assign with only a type (and the reporter).
int assign_type(DastBase* b, const char* field, const char* type, AceReporter* rep, int index_empty = 0) {
    return b->assign(field, type, 10, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                     -1, rep, index_empty);
}

class BaseTest : public AceTempDirTest {
  protected:
    // A base with fields, abstraction levels, a master interval, index
    // fields and a detector, as a build leaves it.
    Base full_base() {
        Base b = make_base({"name", "city", "zip"}, 2, 2);
        AceCollectReporter rep;
        EXPECT_EQ(assign_type(b.get(), "name", "basic|changing|full|original", &rep), 0);
        EXPECT_EQ(assign_type(b.get(), "city", "advanced|optimized|partial|indexed", &rep), 1);
        EXPECT_EQ(assign_type(b.get(), "zip", "basic|changing|none|original", &rep), 2);
        auto* m = new DimeEditMethod;
        EXPECT_EQ(m->configure_build_options("", qv_ascii_glob_map()), 0);
        TeraListReader reader(std::vector<std::string>{"alice", "bob", "carol"});
        EXPECT_EQ(m->make(&reader, 0, AceReporter::null(), nullptr), 0);
        EXPECT_EQ(b->configure_field("name", m), 0);
        const char* level0[] = {"city"};
        const char* level1[] = {"city", "zip"};
        EXPECT_EQ(b->add_abstract(0, 0, level0, 1), 0);
        EXPECT_EQ(b->add_abstract(1, 0, level1, 2), 0);
        for (uint32_t x : {0u, 1u, 3u, 4u}) b->abstractionLevel[0]->add(x, true);
        for (uint32_t x : {0u, 1u, 2u, 3u, 4u}) b->abstractionLevel[1]->add(x, true);
        DastIntervalArray master;
        for (uint32_t x : {0u, 1u, 2u, 4u}) master.add(x, true);
        b->masterInterval = DastInfoMap::from_intervals(master, nullptr, 0, 1);
        b->masterIntervalFields = 4;
        EXPECT_EQ(b->fieldComp[2]->set_foreign_info_map(b->masterInterval),
                  1);  // as the multi-table build shares it
        const int primary[] = {0, 2}, secondary[] = {1};
        EXPECT_EQ(b->set_index_fields(primary, 2, secondary, 1), 0);
        const char* fields[] = {"name"};
        EXPECT_EQ(b->assign_detector("names", DastBase::REGEXP, nullptr, fields, 1, 0, nullptr, nullptr, 0,
                                     nullptr),
                  0);
        const char* expr[] = {"[a-z]+"};
        auto* rx = new DimeRegexDetector(1, expr, nullptr, nullptr);
        EXPECT_EQ(rx->make(nullptr, 0, nullptr, nullptr), 0);
        EXPECT_EQ(b->configure_detector(0, rx), 0);
        b->set_base_name("people");
        b->set_session("session-a");
        b->set_to_block_id(77);
        b->numRecords = 4;
        return b;
    }

    // Loads path into a new base in mode; null on failure (the code in *rc).
    static Base load(const std::string& p, int mode, int* rc = nullptr) {
        Base b(new DastBase);
        const int r = b->load(p.c_str(), mode);
        if (rc) *rc = r;
        return r < 0 ? nullptr : std::move(b);
    }
};

TEST_F(BaseTest, AssignTakesStorageTypesAndReportsRefusals) {
    struct Case {
        const char* type;
        int word;  // -1: refused
        const char* why;
    };
    const Case cases[] = {
        {"basic|changing|full|original", 65924, nullptr},
        {"ADVANCED|OPTIMIZED|PARTIAL|INDEXED", 66389, nullptr},
        {"BASIC|CHANGING|PARTIAL|INDEXED", 65676, nullptr},
        {"BASIC|CHANGING|NONE|INDEXED", 384, nullptr},
        {"basic|changing|full", -1, "incomplete storage type, must have 4 values"},
        {"basic|changing|full|original|x", -1, "unknown option for string storage setting!"},
    };
    for (const Case& c : cases) {
        Base b = make_base({"a", "b"});
        AceCollectReporter rep;
        const int rc = assign_type(b.get(), "b", c.type, &rep);
        if (c.word < 0) {
            EXPECT_EQ(rc, -1) << c.type;
            ASSERT_EQ(rep.messages.size(), 1u) << c.type;
            EXPECT_NE(rep.messages[0].find("Field 1, b with " + std::string(c.type) +
                                           " cannot be assigned!\n" + c.why + "\n"),
                      std::string::npos)
                << rep.messages[0];
            EXPECT_EQ(b->get_field_type(1), 0);
        } else {
            EXPECT_EQ(rc, 1) << c.type;
            EXPECT_EQ(b->get_field_type(1), c.word) << c.type;
            EXPECT_TRUE(rep.messages.empty());
        }
    }
    Base b = make_base({"a"});
    AceCollectReporter rep;
    EXPECT_EQ(assign_type(b.get(), "a", "basic|changing|none|original", &rep, 1), 0);
    EXPECT_EQ(b->get_field_type(0), 128 + 256 + 1024);  // do_index_empty
    EXPECT_EQ(assign_type(b.get(), "nope", "basic|changing|none|original", &rep), -1);
    // PARTIAL keeps the partial frequency; the abstraction level is taken
    // when it is a level.
    Base c = make_base({"a"}, 1, 1);
    EXPECT_EQ(c->assign("a", "advanced|changing|partial|original", 5, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, 0, &rep, 0),
              0);
    EXPECT_EQ(c->fieldComp[0]->partialFreq, 5);
    EXPECT_EQ(c->fieldAbstraction[0], 0);
    EXPECT_EQ(c->assign("a", "advanced|changing|partial|original", 5, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, 3, &rep, 0),
              0);
    EXPECT_EQ(c->fieldAbstraction[0], 0);
    // Alias files become readers of the field; "" gives none.
    const std::string aliases = path("aliases.txt");
    write_file(aliases, "bob\trobert\n");
    EXPECT_EQ(c->assign("a", "advanced|changing|full|original", 0, nullptr, aliases.c_str(), "", nullptr,
                        nullptr, nullptr, nullptr, nullptr, -1, &rep, 0),
              0);
    ASSERT_NE(c->fieldComp[0]->globalAlias, nullptr);
    EXPECT_EQ(c->fieldComp[0]->antiAlias, nullptr);
    char *to = nullptr, *alias = nullptr;
    int penalty = -1;
    EXPECT_EQ(c->fieldComp[0]->globalAlias->next_alias(&to, &alias, &penalty, nullptr), 1);
    // A missing anti-alias file is told to the default reporter; one that
    // throws ends assign with its exception, the global reader made before
    // freed (the sanitizers' leak check sees it).
    struct Throwing : AceReporter {
        int write(const char*) override { throw AceException("reporter failed"); }
        int write(const char* text, const char*) override { return write(text); }
    } throwing;
    AceReporter* before = AceReporter::use_default();
    AceReporter::set_as_default(&throwing);
    EXPECT_THROW(
        c->assign("a", "advanced|changing|full|original", 0, nullptr, aliases.c_str(),
                  path("missing.txt").c_str(), nullptr, nullptr, nullptr, nullptr, nullptr, -1, &rep, 0),
        AceException);
    AceReporter::set_as_default(before == AceReporter::null() ? nullptr : before);
}

// The reporter of the host below, whose delivery hook keeps its messages
// while the thread holds a kernel lock.
AceReporter* hookedReporter = nullptr;
int keep_hooked(AceReporter* reporter, const char* text, const char* kind, int* written) {
    if (reporter != hookedReporter || !AceReporter::keep_while_held(reporter, text, kind)) return 0;
    *written = 0;
    return 1;
}

// A message of a thread that holds a base's instant lock waits until the lock
// is let go: a host's reporter may wait for a host lock that a thread waiting
// for the instant lock holds (a Python reporter waits for the interpreter
// lock, which a thread making a session on the same base holds). Before, the
// two threads waited for each other; this reporter gives up after two seconds.
TEST_F(BaseTest, MessagesUnderTheInstantLockWaitForItsRelease) {
    Base b = make_base({"name"});
    class HostReporter : public AceReporter {
      public:
        using AceReporter::write;
        int write(const char* text) override {
            if (!host.try_lock_for(std::chrono::seconds(2))) {
                timedOut = true;
                return 0;
            }
            messages.push_back(text);
            host.unlock();
            return 0;
        }
        std::timed_mutex host;
        std::atomic<bool> timedOut{false};
        std::vector<std::string> messages;
    } rep;
    hookedReporter = &rep;
    const AceDeliverHook before = ace_set_deliver_hook(keep_hooked);
    ASSERT_EQ(AceReporter::set_as_default(&rep), 0);
    rep.host.lock();
    // Without an extension the switch is refused with a warning, under the lock.
    std::thread holder([&] { EXPECT_LT(b->activate_instant(true, nullptr, 0), 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(b->activate_instant(false, nullptr, 0), 0);  // the host lock held
    rep.host.unlock();
    holder.join();
    AceReporter::set_as_default(AceReporter::standard_reporter());
    ace_set_deliver_hook(before);
    hookedReporter = nullptr;
    EXPECT_FALSE(rep.timedOut);
    ASSERT_FALSE(rep.messages.empty());
    EXPECT_NE(rep.messages[0].find("no instant extension"), std::string::npos) << rep.messages[0];
}

// A thread that waits for the instant lock while it holds a host's lock lets
// the host's lock go meanwhile (ace_set_host_lock), and has it again once it
// holds the instant lock: a holder's host callback (a Python transformation
// of a search) waits for the host's lock. Before, the two threads waited for
// each other; this callback gives up after two seconds. Both waits: an
// exclusive take behind a shared holder, a shared take behind a waiting
// writer.
namespace {
std::timed_mutex hostLock;
thread_local bool hostHeld = false;
bool host_let_go() {
    if (!hostHeld) return false;
    hostHeld = false;
    hostLock.unlock();
    return true;
}
void host_take_back() {
    hostLock.lock();
    hostHeld = true;
}
const AceHostLock hostHooks{host_let_go, host_take_back};
}  // namespace

TEST(InstantLockTest, WaitsLetTheHostLockGo) {
    const AceHostLock* before = ace_set_host_lock(&hostHooks);
    for (const bool exclusive : {true, false}) {
        SCOPED_TRACE(exclusive ? "exclusive" : "shared");
        DastInstantLock lock;
        std::atomic<bool> held{false}, timedOut{false};
        std::thread holder([&] {
            lock.lock_shared();
            held = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the other thread waits
            if (hostLock.try_lock_for(std::chrono::seconds(2)))
                hostLock.unlock();
            else
                timedOut = true;
            lock.unlock_shared();
        });
        while (!held) std::this_thread::yield();
        std::thread writer;
        if (!exclusive) {
            writer = std::thread([&] {
                lock.lock();
                lock.unlock();
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        hostLock.lock();
        hostHeld = true;
        exclusive ? lock.lock() : lock.lock_shared();
        EXPECT_TRUE(hostHeld);
        exclusive ? lock.unlock() : lock.unlock_shared();
        hostHeld = false;
        hostLock.unlock();
        holder.join();
        if (writer.joinable()) writer.join();
        EXPECT_FALSE(timedOut);
    }
    ace_set_host_lock(before);
}

// A thread that holds the instant lock shared (a search whose host callback
// calls the kernel again) takes it shared again without waiting, also while
// another thread's exclusive take waits for that very hold, and its own
// exclusive take throws instead of waiting for ever. Before, both waited for
// ever; the watchdog below ends a wait after ten seconds.
TEST(InstantLockTest, TheSharedHolderTakesItAgainAndNeverWaitsForItself) {
    DastInstantLock lock;
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done) std::abort();
    });
    lock.lock_shared();
    EXPECT_TRUE(lock.held_shared_here());
    std::atomic<bool> written{false};
    std::thread writer([&] {
        EXPECT_FALSE(lock.held_shared_here());
        lock.lock();
        written = true;
        lock.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the writer waits
    lock.lock_shared();
    EXPECT_THROW(lock.lock(), AceException);
    lock.unlock_shared();
    EXPECT_TRUE(lock.held_shared_here());  // the outer hold stays
    EXPECT_FALSE(written);
    EXPECT_THROW(std::unique_lock<DastInstantLock> hold(lock), AceException);
    lock.unlock_shared();
    EXPECT_FALSE(lock.held_shared_here());
    writer.join();
    EXPECT_TRUE(written);
    // Held exclusively, nested takes of either kind do not wait.
    lock.lock();
    lock.lock_shared();
    EXPECT_FALSE(lock.held_shared_here());
    lock.lock();
    lock.unlock();
    lock.unlock_shared();
    lock.unlock();
    done = true;
    watchdog.join();
}

// The workers a shared holder starts for parts of its work and waits for (a
// search's evaluation in parts, whose host callbacks run on the workers)
// hold the lock as the holder does, for their part: a shared take goes
// through while another thread's exclusive take waits for the holder, and an
// exclusive take throws. Before, the worker's takes waited for the holder
// that waited for the worker; the watchdog ends such a wait.
TEST(InstantLockTest, WorkersOfTheSharedHolderHoldItAsItDoes) {
    DastInstantLock lock, other;
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!done) std::abort();
    });
    lock.lock_shared();
    std::atomic<bool> written{false};
    std::thread writer([&] {
        lock.lock();
        written = true;
        lock.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the writer waits
    const std::thread::id home = std::this_thread::get_id();
    // What a worker finds, as a word per check.
    auto part = [&] {
        std::string seen;
        seen += lock.held_shared_here() && !other.held_shared_here() ? "held " : "free ";
        seen += ace_home_thread() == home && std::this_thread::get_id() != home ? "home " : "own ";
        lock.lock_shared();  // nested in the lent hold: no wait behind the writer
        lock.unlock_shared();
        try {
            lock.lock();
            lock.unlock();
            seen += "taken";
        } catch (const AceException&) {
            seen += "refused";
        }
        // A lock the holder does not hold is the worker's own to take.
        other.lock();
        other.unlock();
        return seen + (lock.held_shared_here() ? "" : " gone");
    };
    std::vector<std::string> seen(4);
    {
        AceThreadGroup group;
        group.start([&] { seen[0] = part(); });
        group.join();
    }
    std::vector<int> in(2, 0);
    std::vector<std::string> out(2);
    AceParallel<int, std::string, int>::map(
        in.data(), out.data(), 2, nullptr, nullptr, [&](int&, std::string& o, int&, int64_t) { o = part(); },
        2, nullptr);
    seen[1] = out[0];  // on this thread
    seen[2] = out[1];  // on a worker
    std::thread outsider([&] { seen[3] = lock.held_shared_here() ? "held" : "free"; });
    outsider.join();
    EXPECT_EQ(seen, (std::vector<std::string>{"held home refused", "held own refused", "held home refused",
                                              "free"}));
    EXPECT_FALSE(written);
    lock.unlock_shared();
    writer.join();
    EXPECT_TRUE(written);
    done = true;
    watchdog.join();
}

TEST_F(BaseTest, QueriesAndRangeChecks) {
    Base b = make_base({"a", "b", nullptr}, 1, 1, "UTF8");
    EXPECT_EQ(b->get_num_fields(), 3);
    EXPECT_EQ(b->get_field_type(-1), 32);
    EXPECT_EQ(b->get_field_type(3), -1);
    EXPECT_EQ(b->get_field_index("b"), 1);
    EXPECT_EQ(b->get_field_index(nullptr), -1);
    EXPECT_EQ(b->get_field_index("c"), -1);
    EXPECT_EQ(b->get_field_name(2), nullptr);
    EXPECT_EQ(b->get_field(3), nullptr);
    EXPECT_EQ(b->get_field_num_unique(-1), -1);
    EXPECT_EQ(b->get_abstraction_pattern(-1), 0u);
    EXPECT_EQ(b->get_abstraction_pattern(1), 0u);
    EXPECT_EQ(b->compare_collation(7, "x", "y"), 0);
    EXPECT_EQ(b->compare_collation(-1, nullptr, "y"), 0);
    EXPECT_TRUE(b->is_utf8());
    EXPECT_STREQ(b->get_encoding(), "UTF8");  // kept as given
    EXPECT_FALSE(make_base({"a"}, 0, 0, "latin1")->is_utf8());
    // The base answers the flex forms' field lookup.
    const DastFieldLookup* lookup = b.get();
    EXPECT_EQ(lookup->get_field_index("a"), 0);
    EXPECT_EQ(lookup->get_field_index("z"), -1);

    b->numRecords = 11;
    int bounds[4] = {-1, -1, -1, -1};
    EXPECT_EQ(b->split_record_range(3, bounds), 3);
    EXPECT_EQ(std::vector<int>(bounds, bounds + 4), (std::vector<int>{0, 3, 7, 11}));

    EXPECT_EQ(b->set_latelink_field(1, 1), 1);
    EXPECT_EQ(b->get_latelink_field(1), 1);
    EXPECT_EQ(b->set_latelink_field(1, 0), 1);
    EXPECT_EQ(b->get_latelink_field(1), 0);
    EXPECT_EQ(b->set_latelink_field(3, 1), -1);
    EXPECT_EQ(b->get_latelink_field(-1), -1);
    EXPECT_TRUE(b->has_implicit_delete());
    b->set_implicit_delete(0);
    EXPECT_FALSE(b->has_implicit_delete());
    b->set_session("");
    EXPECT_EQ(b->get_session_config(), nullptr);
    EXPECT_EQ(b->get_abstract_base(0), nullptr);
    EXPECT_EQ(b->get_abstract_base(1), nullptr);
    EXPECT_EQ(b->set_instant_enabled(true), -1);
    EXPECT_TRUE(defaults_.has("Base has no instant extension.\n"));

    AceCollectReporter rep;
    b->set_file_names("x.txt");
    EXPECT_EQ(b->print(&rep), 0);
    ASSERT_GE(rep.messages.size(), 2u);
    EXPECT_NE(rep.messages[0].find("FILENAMES\tx.txt\n"), std::string::npos);
    EXPECT_NE(rep.messages[1].find("RECORDS\t11\n"), std::string::npos);
    EXPECT_TRUE(rep.has("FIELD\ta\n"));
}

TEST_F(BaseTest, AbstractionLevels) {
    Base b = make_base({"a", "b", "c"}, 2, 3);
    const char* ab[] = {"a", "b"};
    EXPECT_EQ(b->add_abstract(0, 0, ab, 2), 0);
    EXPECT_EQ(b->get_abstraction_pattern(0), 3u);
    EXPECT_EQ(b->fieldHierarchy[0], 3);  // numHierarchies - index
    const char* c[] = {"c", "a"};
    EXPECT_EQ(b->add_abstract(1, 0, c, 2), 0);
    EXPECT_EQ(b->get_abstraction_pattern(1), 5u);
    EXPECT_EQ(b->fieldHierarchy[0], 3);  // the larger value stays
    EXPECT_EQ(b->fieldHierarchy[2], 2);
    // Nothing happens for an empty list, a level out of range or only empty
    // names.
    EXPECT_EQ(b->add_abstract(0, 0, ab, 0), 0);
    EXPECT_EQ(b->add_abstract(2, 0, ab, 2), 0);
    EXPECT_EQ(b->add_abstract(-1, 0, ab, 2), 0);
    const char* empty[] = {"", nullptr};
    EXPECT_EQ(b->add_abstract(0, 0, empty, 2), 0);
    EXPECT_EQ(b->get_abstraction_pattern(0), 3u);
    const char* unknown[] = {"a", "zz"};
    EXPECT_EQ(b->add_abstract(0, 0, unknown, 2), -1);
    EXPECT_TRUE(defaults_.has("Unknown Field 'zz' in abstractions configuration"));
    EXPECT_EQ(b->get_abstraction_pattern(0), 3u);
}

TEST_F(BaseTest, LimitsOfFieldsDetectorsAndIds) {
    std::vector<std::string> names;
    for (int i = 0; i < 65; ++i) names.push_back("f" + std::to_string(i));
    std::vector<const char*> ptrs;
    for (const std::string& n : names) ptrs.push_back(n.c_str());
    EXPECT_THROW(DastBase(ptrs.data(), 65, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0),
                 AceException);
    Base b(new DastBase(ptrs.data(), 64, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0));
    const char* one[] = {"f63"};
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(b->assign_detector(names[i].c_str(), DastBase::REGEXP, nullptr, one, 1, 0, nullptr, nullptr,
                                     0, nullptr),
                  0);
    EXPECT_EQ(b->assign_detector("x", DastBase::REGEXP, nullptr, one, 1, 0, nullptr, nullptr, 0, nullptr),
              -1);
    EXPECT_EQ(b->get_num_detectors(), 64);
    EXPECT_EQ(b->get_detector_fields(), uint64_t(1) << 63);
    EXPECT_EQ(b->get_detector_index("f5"), 5);
    EXPECT_EQ(b->get_detector_index(nullptr), -1);
    EXPECT_EQ(b->configure_detector(64, nullptr), -1);

    Base c = make_base({"a", "b"});
    const char* bad[] = {"a", "nope"};
    EXPECT_EQ(c->assign_detector("d", DastBase::INDEX, nullptr, bad, 2, 0, nullptr, nullptr, 0, nullptr), -1);
    EXPECT_EQ(c->get_num_detectors(), 0);
    const int p[] = {0, 1}, s[] = {1};
    EXPECT_EQ(c->set_index_fields(p, 2, s, 1), 0);
    const int out[] = {2};
    EXPECT_EQ(c->set_index_fields(out, 1, nullptr, 0), -1);  // not a field index
    EXPECT_EQ(c->set_index_fields(nullptr, 0, s, 1), -1);    // secondary without primary
    std::vector<int> many(65, 0);
    EXPECT_EQ(c->set_index_fields(many.data(), 65, nullptr, 0), -1);
    EXPECT_EQ(c->numPrimaryIds, 2);  // the refused calls changed nothing
    EXPECT_EQ(c->numSecondaryIds, 1);
}

TEST_F(BaseTest, StoredBlockRoundTripsByteIdentical) {
    const std::string file = path("base.bin");
    {
        Base b = full_base();
        ASSERT_EQ(b->dump(file.c_str()), 0);
    }
    const std::string bytes = read_file(file);
    for (int mode : {0, 1, 3}) {
        int rc = 0;
        Base b = load(file, mode, &rc);
        ASSERT_NE(b, nullptr) << "mode " << mode << " rc " << rc << " "
                              << ::testing::PrintToString(defaults_.messages);
        EXPECT_EQ(b->mapped, mode ? 1 : 0);
        EXPECT_EQ(b->get_num_fields(), 3);
        EXPECT_STREQ(b->get_field_name(1), "city");
        EXPECT_EQ(b->get_field_type(1), 66389);
        EXPECT_NE(b->get_field_type(2) & DastFieldFlags::FOREIGN_INFO_MAP, 0);
        EXPECT_EQ(b->get_num_abstractions(), 2);
        EXPECT_EQ(b->get_num_hierarchies(), 2);
        EXPECT_EQ(b->get_abstraction_pattern(1), 6u);
        EXPECT_EQ(b->abstractionLevel[0]->count, 4u);
        EXPECT_EQ(b->masterIntervalFields, 4u);
        ASSERT_NE(b->masterInterval, nullptr);
        EXPECT_EQ(b->fieldComp[2]->infoMap, b->masterInterval);
        EXPECT_EQ(b->numPrimaryIds, 2);
        EXPECT_EQ(b->secondaryIds[0], 1);
        EXPECT_STREQ(b->get_base_name(), "people");
        EXPECT_STREQ(b->get_session_config(), "session-a");
        EXPECT_STREQ(b->get_version_string(), "1.0");
        EXPECT_EQ(b->get_to_block_id(), 77u);
        EXPECT_EQ(b->get_num_records(), 4);
        EXPECT_EQ(b->get_num_detectors(), 1);
        EXPECT_STREQ(b->get_detector(0)->get_method()->type_name(), "REGEXP");
        ASSERT_NE(b->get_method(0), nullptr);
        const std::string again = path(("again" + std::to_string(mode) + ".bin").c_str());
        ASSERT_EQ(b->dump(again.c_str()), 0);
        EXPECT_EQ(read_file(again), bytes) << "mode " << mode;
    }
    // Reading the same file twice into one base gives the same base.
    Base twice(new DastBase);
    for (int i = 0; i < 2; ++i) {
        AceFile in;
        ASSERT_EQ(in.prep(file.c_str()), 0);
        ASSERT_EQ(in.get_int(), ACE_OBJECT_MARKER);
        ASSERT_EQ(twice->read(&in), 0) << i;
    }
    ASSERT_EQ(twice->dump(path("twice.bin").c_str()), 0);
    EXPECT_EQ(read_file(path("twice.bin")), bytes);
}

TEST_F(BaseTest, DamagedFilesAreRefused) {
    const std::string file = path("base.bin");
    {
        Base b = full_base();
        ASSERT_EQ(b->dump(file.c_str()), 0);
    }
    const std::string bytes = read_file(file);
    // Trailing bytes, in both load modes.
    write_file(path("trailing.bin"), bytes + std::string(8, '\0'));
    for (int mode : {0, 1}) EXPECT_EQ(load(path("trailing.bin"), mode), nullptr) << mode;
    // Truncations are refused cleanly: about 150 cuts over the file and
    // every cut of its last 24 bytes.
    std::vector<size_t> cuts;
    for (size_t cut = 4; cut < bytes.size(); cut += std::max<size_t>(1, bytes.size() / 150))
        cuts.push_back(cut);
    for (size_t cut = bytes.size() > 24 ? bytes.size() - 24 : 4; cut < bytes.size(); ++cut)
        cuts.push_back(cut);
    for (size_t cut : cuts) {
        write_file(path("cut.bin"), bytes.substr(0, cut));
        for (int mode : {0, 1}) EXPECT_EQ(load(path("cut.bin"), mode), nullptr) << cut << " mode " << mode;
    }
}

TEST_F(BaseTest, CountsAboveTheirLimitsAreRefused) {
    // A base without names, fields or detectors: the marker, the magic and
    // three null strings put numFields at 24, numDetectors at 40 and
    // numAbstractions at 64.
    const std::string file = path("empty.bin");
    {
        Base b(new DastBase);
        ASSERT_EQ(b->dump(file.c_str()), 0);
    }
    const std::string bytes = read_file(file);
    ASSERT_NE(load(file, 0), nullptr);
    auto patched = [&](size_t at, int32_t value) {
        std::string s = bytes;
        std::memcpy(&s[at], &value, 4);
        write_file(path("patched.bin"), s);
        return path("patched.bin");
    };
    const struct {
        size_t at;
        int32_t value;
    } cases[] = {{24, 65}, {24, -1}, {40, 65}, {64, 0x7FFFFFFF}, {64, -3}};
    for (const auto& c : cases)
        for (int mode : {0, 1})
            EXPECT_EQ(load(patched(c.at, c.value), mode), nullptr) << c.at << " " << c.value;
    // A stored id that is no field index: the primary id of a base with two
    // fields, found as the one byte where the files of ids 0 and 1 differ,
    // set to 2.
    auto with_id = [&](int id) {
        Base two = make_base({"a", "b"});
        const int p[] = {id};
        EXPECT_EQ(two->set_index_fields(p, 1, nullptr, 0), 0);
        EXPECT_EQ(two->dump(file.c_str()), 0);
        return read_file(file);
    };
    const std::string zero = with_id(0);
    std::string s = with_id(1);
    ASSERT_EQ(zero.size(), s.size());
    size_t at = 0;
    while (at < s.size() && s[at] == zero[at]) ++at;
    ASSERT_LT(at, s.size());
    s[at] = 2;
    write_file(path("badid.bin"), s);
    EXPECT_EQ(load(path("badid.bin"), 0), nullptr);
    s[at] = 1;
    write_file(path("goodid.bin"), s);
    EXPECT_NE(load(path("goodid.bin"), 0), nullptr);
}

TEST_F(BaseTest, ReadIntoAConfiguredBaseKeepsItsLayout) {
    const std::string file = path("base.bin");
    {
        Base b = full_base();
        ASSERT_EQ(b->dump(file.c_str()), 0);
    }
    // Another field count, or a preset type word whose low 16 bits differ,
    // is refused; a matching layout reads.
    EXPECT_LT(make_base({"name", "city"})->load(file.c_str(), 0), 0);
    Base typed = make_base({"name", "city", "zip"});
    AceCollectReporter rep;
    ASSERT_EQ(assign_type(typed.get(), "name", "advanced|changing|full|original", &rep), 0);
    EXPECT_LT(typed->load(file.c_str(), 0), 0);
    Base same = make_base({"name", "city", "zip"});
    ASSERT_EQ(assign_type(same.get(), "name", "basic|changing|full|original", &rep), 0);
    same->fieldComp[0]->fieldType |= DastFieldFlags::LATE_LINK;  // above the low 16 bits
    EXPECT_EQ(same->load(file.c_str(), 0), 0);
    EXPECT_EQ(same->get_num_detectors(), 1);
    // Without abstraction levels the file holds no hierarchy count; the
    // reader keeps its own.
    Base plain = make_base({"a"}, 0, 5);
    ASSERT_EQ(plain->dump(path("plain.bin").c_str()), 0);
    Base other = make_base({"a"}, 0, 7);
    ASSERT_EQ(other->load(path("plain.bin").c_str(), 0), 0);
    EXPECT_EQ(other->get_num_hierarchies(), 7);
}

TEST_F(BaseTest, MemoryReportNamesTheParts) {
    Base b = full_base();
    AceTimeNode* list = b->memory("base");
    ASSERT_NE(list, nullptr);
    std::vector<std::string> titles;
    for (AceTimeNode* n = list; n; n = n->next())
        if (n->message) titles.emplace_back(n->message);
    ace_free_memory_points(list);
    for (const char* t :
         {"DastBase", "Encoding: 'utf-8'", "Number of records: 4", "name", "city", "zip", "names", "Config",
          "Abstractions", "city&zip", "Shared interval map of master sub table"})
        EXPECT_NE(std::find(titles.begin(), titles.end(), t), titles.end()) << t;
}

TEST_F(BaseTest, ConfigurationKeyAndDigest) {
    Base b = make_base({"a", "b"});
    b->fieldComp[0]->fieldType = 65796;
    b->fieldComp[1]->fieldType = 256;
    const std::string file = path("key.bin");
    ASSERT_EQ(b->dump(file.c_str()), 0);
    Base back = load(file, 0);
    ASSERT_NE(back, nullptr);
    const char* text = "9-2-a-65796-b-256-utf-8-0-0-";
    EXPECT_STREQ(back->get_config_key(), text);
    // The digest agrees with coreutils' md5sum, upper-cased.
    FILE* p = popen("printf '%s' '9-2-a-65796-b-256-utf-8-0-0-' | md5sum", "r");
    ASSERT_NE(p, nullptr) << "md5sum (coreutils) is needed";
    char out[64] = {0};
    ASSERT_NE(fgets(out, sizeof out, p), nullptr) << "md5sum (coreutils) is needed";
    ASSERT_EQ(pclose(p), 0) << "md5sum (coreutils) is needed";
    std::string digest(out, 32);
    for (char& ch : digest) ch = char(toupper(static_cast<unsigned char>(ch)));
    EXPECT_STREQ(back->get_config_key_md5(), digest.c_str());
    // A session configuration joins the key before the encoding.
    back->set_session("s");
    back->make_config_key();
    EXPECT_STREQ(back->get_config_key(), "9-2-a-65796-b-256-s-utf-8-0-0-");
}

TEST_F(BaseTest, ReconfigureCopiesFromABaseOfTheSameLayout) {
    auto with_method = [] {
        Base b = make_base({"name"});
        auto* m = new DimeEditMethod;
        EXPECT_EQ(m->configure_build_options("", qv_ascii_glob_map()), 0);
        EXPECT_EQ(b->configure_field("name", m), 0);
        return b;
    };
    Base target = with_method();
    Base source = with_method();
    EXPECT_EQ(target->reconfigure(source.get()), 0);
    // Fewer fields: the surplus field's method gets null and refuses it.
    Base none = make_base({});
    EXPECT_NE(target->reconfigure(none.get()), 0);
    // A field without method counts as failure.
    Base bare = make_base({"name"});
    EXPECT_NE(bare->reconfigure(source.get()), 0);
    EXPECT_EQ(target->configure_field("nope", nullptr), -1);
}

}  // namespace
