#include "ace/core/reporter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reporter_host.h"
#include "ace/core/string_list.h"
#include "ace/core/test_support.h"

// Test files are compiled in batches: this file's names stay in its own namespace.
namespace reporter_test {

namespace {

struct Message {
    std::string text;
    std::string kind;
};

// True when text starts with "INFO [dd/mm/yy HH:MM:SS.mmm] ".
bool stamped(const std::string& text) {
    const std::string shape = "INFO [99/99/99 99:99:99.999] ";
    if (text.size() < shape.size()) return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        if (shape[i] == '9' ? !isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i])
            return false;
    }
    return true;
}

class CollectReporter : public AceReporter {
  public:
    explicit CollectReporter(int stamps = 0) : AceReporter(stamps) {}
    int write(const char* text) override {
        messages.push_back({text, ""});
        return 1;
    }
    int write(const char* text, const char* kind) override {
        messages.push_back({text, kind});
        return 1;
    }
    std::vector<Message> messages;
};

// Restores the default reporter and the confopt limit after each test.
class ReporterTest : public ::testing::Test {
  protected:
    void SetUp() override { saved_limit_ = AceReporter::get_num_conf_opt_limit(); }
    void TearDown() override {
        AceReporter::set_as_default(AceReporter::standard_reporter());
        AceReporter::set_num_conf_opt_limit(saved_limit_);
    }
    int saved_limit_ = -1;
};

TEST_F(ReporterTest, KindsAndLongMessages) {
    CollectReporter r;
    AceReporter::printf(&r, "plain %d", 1);
    AceReporter::info(&r, "info %s", "x");
    AceReporter::warning(&r, "warn");
    std::string big(20000, 'x');
    AceReporter::printf(&r, "%s", big.c_str());
    ASSERT_EQ(r.messages.size(), 4u);
    EXPECT_EQ(r.messages[0].text, "plain 1");
    EXPECT_EQ(r.messages[0].kind, "");
    EXPECT_EQ(r.messages[1].kind, ACE_KIND_INFO);
    EXPECT_EQ(r.messages[2].kind, ACE_KIND_WARNING);
    EXPECT_EQ(r.messages[3].text.size(), 9999u);
    EXPECT_EQ(AceReporter::printf(nullptr, "x"), 0);
    EXPECT_EQ(AceReporter::print(nullptr, "x"), 0);
}

TEST_F(ReporterTest, TimeStamps) {
    CollectReporter r(1);
    AceReporter::printf(&r, "hello");
    AceReporter::print(&r, "text");
    AceReporter::confopt(&r, "opt");
    AceReporter::info(&r, "never stamped");
    AceReporter::warning(&r, "never stamped");
    ASSERT_EQ(r.messages.size(), 5u);
    EXPECT_TRUE(stamped(r.messages[0].text)) << r.messages[0].text;
    EXPECT_EQ(r.messages[0].text.substr(r.messages[0].text.size() - 6), " hello");
    EXPECT_TRUE(stamped(r.messages[1].text));
    EXPECT_TRUE(stamped(r.messages[2].text));
    EXPECT_NE(r.messages[2].text.find("] [CONFOPT] opt"), std::string::npos);
    EXPECT_EQ(r.messages[3].text, "never stamped");
    EXPECT_EQ(r.messages[4].text, "never stamped");
    // A stamped print of a long text still ends inside the buffer.
    std::string big(20000, 'y');
    AceReporter::print(&r, big.c_str());
    EXPECT_EQ(r.messages.back().text.size(), 9999u);
}

// The confopt count is process-wide and never reset, so the limit is checked
// in a fresh process (the threadsafe death-test style re-runs the binary).
TEST(ReporterDeathTest, ConfoptLimit) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto body = [] {
        CollectReporter r;
        AceReporter::set_num_conf_opt_limit(0);
        if (AceReporter::confopt(&r, "none") != 0) std::exit(1);
        AceReporter::set_num_conf_opt_limit(2);
        for (int i = 0; i < 4; ++i) AceReporter::confopt(&r, "note %d", i);
        if (r.messages.size() != 2 || r.messages[0].text != "[CONFOPT] note 0" ||
            r.messages[1].text != "[CONFOPT] note 1")
            std::exit(2);
        AceReporter::set_num_conf_opt_limit(-1);
        AceReporter::confopt(&r, "unlimited");
        std::exit(r.messages.size() == 3 ? 0 : 3);
    };
    EXPECT_EXIT(body(), ::testing::ExitedWithCode(0), "");
}

// The stand-in for the default writes to the default of each message's
// moment, with that reporter's stamps, and cannot become the default itself.
TEST_F(ReporterTest, FollowDefaultWritesToTheDefaultOfTheMoment) {
    AceReporter* follow = AceReporter::follow_default();
    CollectReporter first;
    CollectReporter second(1);
    AceReporter::set_as_default(&first);
    EXPECT_EQ(AceReporter::time_stamps(follow), 0);
    AceReporter::printf(follow, "to first");
    AceReporter::set_as_default(&second);
    EXPECT_EQ(AceReporter::time_stamps(follow), 1);
    AceReporter::warning(follow, "to second");
    AceReporter::printf(follow, "stamped");
    EXPECT_EQ(AceReporter::set_as_default(follow), -1);
    EXPECT_EQ(AceReporter::use_default(), &second);
    AceReporter::clear_default();
    EXPECT_EQ(AceReporter::printf(follow, "dropped"), 0);
    ASSERT_EQ(first.messages.size(), 1u);
    EXPECT_EQ(first.messages[0].text, "to first");
    ASSERT_EQ(second.messages.size(), 2u);
    EXPECT_EQ(second.messages[0].kind, ACE_KIND_WARNING);
    EXPECT_TRUE(stamped(second.messages[1].text));
    EXPECT_EQ(AceReporter::retain(follow), follow);
    AceReporter::release(follow);
    EXPECT_TRUE(AceReporter::is_alive(follow));
}

TEST_F(ReporterTest, DefaultReporter) {
    CollectReporter r;
    AceReporter::set_as_default(&r);
    EXPECT_EQ(AceReporter::use_default(), &r);
    AceReporter::clear_default();
    EXPECT_EQ(AceReporter::use_default(), AceReporter::null());
    EXPECT_EQ(AceReporter::printf(AceReporter::use_default(), "gone"), 0);
    AceReporter::set_as_default(&r);
    ace_check_failed("C:\\x\\y.cpp", 12, "expr", -1, -1);
    ace_check_failed("/src/kernel/z.cpp", 3, "a < b", 7, 0);
    ace_check_failed("plain.cpp", 4, "p", 1, 1);
    ASSERT_EQ(r.messages.size(), 3u);
    EXPECT_EQ(r.messages[0].text, "y.cpp:12: ERROR in expr, error code -1\n");
    EXPECT_EQ(r.messages[1].text, "z.cpp:3: ERROR in a < b, error code 7\n");
    EXPECT_EQ(r.messages[2].text, "plain.cpp:4: ERROR in p, error code 1\n");
}

// A heap reporter that says when it is deleted, and may act from inside its
// own write.
class CountedReporter : public CollectReporter {
  public:
    explicit CountedReporter(bool* gone) : gone_(gone) {}
    ~CountedReporter() override { *gone_ = true; }
    int write(const char* text) override {
        CollectReporter::write(text);
        if (on_write && !acting_) {
            acting_ = true;
            on_write(this);
        }
        return 1;
    }
    std::function<void(CountedReporter*)> on_write;

  private:
    bool* gone_;
    bool acting_ = false;  // on_write runs once
};

// The default slot and messages on their way hold references: a reporter
// released by its owner lives on until the last holder lets it go, and a
// reporter that is gone is never reached again.
TEST_F(ReporterTest, ReleasedReportersLiveWhileHeldAndAreNeverReachedAfter) {
    bool gone = false;
    auto* r = new CountedReporter(&gone);
    ASSERT_EQ(AceReporter::set_as_default(r), 0);
    AceReporter::release(r);  // the maker lets go: the default keeps it
    EXPECT_FALSE(gone);
    AceReporter* held = AceReporter::hold_default();
    EXPECT_EQ(held, r);
    AceReporter::set_as_default(AceReporter::standard_reporter());
    EXPECT_FALSE(gone);  // still held
    EXPECT_EQ(AceReporter::print(held, "held"), 1);
    AceReporter::release(held);
    EXPECT_TRUE(gone);
    // A pointer kept after the reporter went: dropped, never dereferenced.
    EXPECT_FALSE(AceReporter::is_alive(held));
    EXPECT_EQ(AceReporter::printf(held, "lost %d", 1), 0);
    EXPECT_EQ(AceReporter::print(held, "lost"), 0);
    EXPECT_EQ(AceReporter::deliver(held, "lost"), 0);
    EXPECT_EQ(AceReporter::retain(held), nullptr);
    EXPECT_EQ(AceReporter::set_as_default(held), -1);
    EXPECT_EQ(AceReporter::use_default(), AceReporter::standard_reporter());
    // The kernel's own reporters are never deleted.
    AceReporter::release(AceReporter::null());
    AceReporter::release(AceReporter::standard_reporter());
    EXPECT_TRUE(AceReporter::is_alive(AceReporter::null()));
    EXPECT_EQ(AceReporter::retain(AceReporter::standard_reporter()), AceReporter::standard_reporter());
}

// A write that gives up the last outside reference of its own reporter, or
// replaces the default it is, finishes on a live reporter and unlocks it
// before it goes.
TEST_F(ReporterTest, WriteThatReleasesItsOwnReporter) {
    bool gone = false;
    auto* r = new CountedReporter(&gone);
    r->on_write = [](CountedReporter* self) {
        AceReporter::set_as_default(AceReporter::null());
        AceReporter::release(self);
        AceReporter::print(self, "nested");  // still held by the delivery
        EXPECT_EQ(self->messages.size(), 2u);
    };
    AceReporter::set_as_default(r);  // the maker lets go of it inside the write
    EXPECT_EQ(AceReporter::print(AceReporter::use_default(), "first"), 1);
    EXPECT_TRUE(gone);
    EXPECT_EQ(AceReporter::use_default(), AceReporter::null());
}

// A reporter deleted directly while it is the default is no longer the default.
TEST_F(ReporterTest, DeletedDefaultIsCleared) {
    {
        CollectReporter r;
        AceReporter::set_as_default(&r);
    }
    EXPECT_EQ(AceReporter::use_default(), AceReporter::null());
}

TEST_F(ReporterTest, CheckFailedReturnsItsResult) {
    CollectReporter r;
    AceReporter::set_as_default(&r);
    EXPECT_EQ(ace_check_failed("f.cpp", 1, "x", 5, 0), 0);
    EXPECT_EQ(ace_check_failed("f.cpp", 1, "x", 5, 1), 1);
    int marker;
    EXPECT_EQ(ace_check_failed_ptr("f.cpp", 1, "x", 5, &marker), &marker);
    EXPECT_EQ(r.messages.size(), 3u);
    EXPECT_EQ(ace_check_ptr(nullptr), -1);
    EXPECT_EQ(ace_check_ptr(&marker), 0);
    char buf[128];
    EXPECT_STRNE(ace_strerror(2, buf, sizeof buf), "");
}

TEST_F(ReporterTest, ExceptionTexts) {
    CollectReporter r;
    AceException none(nullptr);
    none.print(&r);
    AceException with("Cannot open\r\n", "file '%s'\r\n", "a.bin");
    with.print(&r);
    AceException only("just condition");
    only.print(&r);
    ASSERT_EQ(r.messages.size(), 3u);
    EXPECT_EQ(r.messages[0].text, "No Condition\n");
    EXPECT_EQ(r.messages[1].text, "Cannot open: file 'a.bin'\n");
    EXPECT_EQ(r.messages[2].text, "just condition\n");

    AceAttach arena;
    EXPECT_STREQ(with.get_text(&arena), "Cannot open\r\n: file 'a.bin'\r\n");
    EXPECT_EQ(none.get_text(&arena), nullptr);
    AceException detail_only(nullptr, "%s", "the detail");
    EXPECT_STREQ(detail_only.get_text(&arena), "the detail");
    AceException copy(with);
    EXPECT_NE(copy.detail, with.detail);
    EXPECT_STREQ(copy.detail, with.detail);
    AceException null_format("c", nullptr);
    EXPECT_EQ(null_format.detail, nullptr);
    std::string huge(20000, 'd');
    AceException cut("c", "%s", huge.c_str());
    EXPECT_EQ(std::string(cut.detail).size(), 9999u);

    AceStringList list(0);
    with.print_to(&list);
    EXPECT_STREQ(list.get(), "Cannot open: file 'a.bin'\n");

    AceNullpointerException npe("arg");
    EXPECT_STREQ(npe.name, "arg");
    AceNullpointerException unnamed(nullptr);
    EXPECT_EQ(unnamed.name, nullptr);
}

// A host's reporter: its hook delivers without the kernel's lock, so a
// message of another thread arrives while one write is still running.
class HostReporter : public CollectReporter {
  public:
    int write(const char* text, const char* kind) override {
        if (std::string(text) == "wait") {
            inside = true;
            auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!other.load() && std::chrono::steady_clock::now() < end) std::this_thread::yield();
            return other.load() ? 7 : -1;
        }
        int rc = CollectReporter::write(text, kind);
        other = true;
        return rc;
    }
    std::atomic<bool> inside{false}, other{false};
};

int host_hook(AceReporter* reporter, const char* text, const char* kind, int* written) {
    auto* host = dynamic_cast<HostReporter*>(reporter);
    if (!host) return 0;
    *written = host->write(text, kind ? kind : "");
    return 1;
}

TEST_F(ReporterTest, DeliveryHookTakesOverItsHostsReporters) {
    ASSERT_EQ(ace_set_deliver_hook(host_hook), nullptr);
    HostReporter host;
    CollectReporter plain;
    std::thread waiting([&] { EXPECT_EQ(AceReporter::print(&host, "wait"), 7); });
    while (!host.inside.load()) std::this_thread::yield();
    AceReporter::warning(&host, "other");
    waiting.join();
    AceReporter::info(&plain, "kernel");
    EXPECT_EQ(ace_set_deliver_hook(nullptr), host_hook);
    ASSERT_FALSE(host.messages.empty());
    EXPECT_EQ(host.messages[0].kind, ACE_KIND_WARNING);
    ASSERT_EQ(plain.messages.size(), 1u);
    EXPECT_EQ(plain.messages[0].kind, ACE_KIND_INFO);
}

}  // namespace

}  // namespace reporter_test

// Messages of several threads reach a reporter one at a time, whichever way
// they are formatted, and none is lost.
TEST(ReporterThreadsTest, ConcurrentReportsReachTheReporterOneAtATime) {
    AceOverlapReporter rep;
    rep.addTimeStamps = 1;
    const int threads = 4, each = 100;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&rep, t] {
            for (int i = 0; i < each; ++i) {
                switch (i % 4) {
                    case 0:
                        AceReporter::printf(&rep, "printf %d %d", t, i);
                        break;
                    case 1:
                        AceReporter::info(&rep, "info %d %d", t, i);
                        break;
                    case 2:
                        AceReporter::warning(&rep, "warning %d %d", t, i);
                        break;
                    default:
                        AceReporter::print(&rep, "print");
                        break;
                }
            }
        });
    for (std::thread& w : workers) w.join();
    EXPECT_EQ(rep.overlaps, 0);
    EXPECT_EQ(rep.calls, threads * each);
}

// Threads report through the stand-in for the default and through a held
// reporter while the default is replaced and released: every message reaches
// a live, fully built reporter, even one built at a released one's address.
TEST(ReporterThreadsTest, DefaultReplacedWhileOthersReport) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 3; ++t)
        workers.emplace_back([&stop] {
            while (!stop.load()) {
                AceReporter::printf(AceReporter::follow_default(), "follow %d", 1);
                AceReporter* held = AceReporter::hold_default();
                AceReporter::print(held, "held");
                AceReporter::release(held);
            }
        });
    for (int i = 0; i < 300; ++i) {
        auto* r = new NullReporter;
        AceReporter::set_as_default(r);
        AceReporter::release(r);
    }
    stop = true;
    for (std::thread& w : workers) w.join();
    AceReporter::set_as_default(AceReporter::standard_reporter());
}
