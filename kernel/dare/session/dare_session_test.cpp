// Session parts that need no base: the history and its cut, query cuts at
// the UTF-8 boundary, query transforms of many parts, record lists, the
// timer and context through the session, and the refused weights.
#include "dare/session/dare_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "dast/method/dast_options.h"
#include "tera/transform/transform.h"

namespace {

TEST(SessionHistory, CutKeepsTheNewestEntriesUpToAMarker) {
    DareSessionHistory h;
    // 151 entries, a marker, then 249 entries: the 401st entry exceeds the
    // limit and the only marker beyond the newest 200 is the 250th newest.
    for (int i = 0; i < 151; ++i) h.record(DareHistoryEntry::value(DareHistoryEntry::MODE, 0, i, i + 1));
    h.open_step(DareSessionHistory::UNDO);
    for (int i = 0; i < 248; ++i) h.record(DareHistoryEntry::value(DareHistoryEntry::MODE, 0, i, i + 1));
    EXPECT_EQ(h.get_count(), 400);
    h.record(DareHistoryEntry::value(DareHistoryEntry::MODE, 0, 1, 2));
    EXPECT_EQ(h.undo_length(), 250);
    EXPECT_EQ(h.get_count(), 249);
    const DareHistoryEntry* last = h.undo_list();
    while (last->next) last = last->next;
    EXPECT_EQ(last->kind, DareHistoryEntry::MARKER);

    // Without a marker beyond the newest 200 the list is not cut.
    DareSessionHistory flat;
    for (int i = 0; i < 450; ++i) flat.record(DareHistoryEntry::value(DareHistoryEntry::MODE, 0, i, i + 1));
    EXPECT_EQ(flat.undo_length(), 450);
}

TEST(SessionHistory, StepsUnchangedEntriesAndRecordingOff) {
    DareSessionHistory h;
    EXPECT_FALSE(h.can_undo());
    EXPECT_EQ(h.pop(DareSessionHistory::UNDO), nullptr);
    h.open_step(DareSessionHistory::UNDO);  // empty list: no marker
    EXPECT_EQ(h.get_count(), 0);
    h.record(DareHistoryEntry::value(DareHistoryEntry::MODE, 0, 3, 3));  // unchanged
    h.record(DareHistoryEntry::text(0, nullptr, nullptr));
    h.record(DareHistoryEntry::text(0, "a", "a"));
    EXPECT_EQ(h.get_count(), 0);
    h.record(DareHistoryEntry::text(0, nullptr, "a"));
    h.open_step(DareSessionHistory::UNDO);
    h.open_step(DareSessionHistory::UNDO);  // begins with a marker already
    h.record(DareHistoryEntry::value(DareHistoryEntry::MODE, 1, 0, 4));
    EXPECT_EQ(h.get_count(), 3);
    DareHistoryEntry* e = h.pop(DareSessionHistory::UNDO);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->kind, DareHistoryEntry::MODE);
    EXPECT_EQ(h.pop(DareSessionHistory::UNDO), nullptr);  // the marker
    EXPECT_TRUE(h.can_redo());
    EXPECT_NE(h.pop(DareSessionHistory::REDO), nullptr);
    EXPECT_EQ(h.get_count(), 2);
    h.set_recording(false);
    h.record(DareHistoryEntry::value(DareHistoryEntry::MODE, 1, 4, 5));
    EXPECT_EQ(h.get_count(), 2);

    // A parallel task's entries join the open step.
    h.set_recording(true);
    auto* other = new DareSessionHistory;
    other->record(DareHistoryEntry::value(DareHistoryEntry::GRAPH, 1, 0, 1));
    other->record(DareHistoryEntry::value(DareHistoryEntry::GRAPH, 2, 0, 1));
    h.append(other);
    EXPECT_EQ(h.get_count(), 4);
    EXPECT_EQ(h.undo_list()->kind, DareHistoryEntry::GRAPH);
}

TEST(SessionFieldQuery, SameModeTwiceIsOneEntryAndKeepAndBlankTexts) {
    DareSessionHistory h;
    DareSessionFieldQuery f(nullptr, nullptr, 10);
    EXPECT_EQ(f.set_query("abc", DastOptions::APPROX, false, &h),
              DareSessionFieldQuery::QUERY_CHANGED | DareSessionFieldQuery::MODE_CHANGED);
    EXPECT_EQ(f.set_query("abc", DastOptions::APPROX, false, &h), 0);
    int modes = 0;
    for (const DareHistoryEntry* e = h.undo_list(); e; e = e->next)
        modes += e->kind == DareHistoryEntry::MODE;
    EXPECT_EQ(modes, 1);
    EXPECT_EQ(f.set_query("...", DastOptions::APPROX, false, &h), 0);
    EXPECT_STREQ(f.get_query(), "abc");
    // Without a base field that takes blank queries "-BLANK-" clears.
    EXPECT_EQ(f.set_query("-BLANK-", DastOptions::APPROX, false, &h), DareSessionFieldQuery::QUERY_CHANGED);
    EXPECT_EQ(f.get_query(), nullptr);
    EXPECT_EQ(f.set_query("...", DastOptions::APPROX, false, &h), 0);  // no current query: none stays
    EXPECT_EQ(f.get_query(), nullptr);
    // Mode empty makes the query none.
    f.set_query("x", DastOptions::EMPTY, false, &h);
    EXPECT_EQ(f.get_query(), nullptr);
    EXPECT_EQ(f.get_dare_field()->queryInactive, 1);
}

TEST(SessionFieldQuery, LongQueriesAreCutBeforeASplitSequence) {
    struct Case {
        size_t length;    // bytes of the query
        size_t at;        // where a multi-byte sequence starts (0: none)
        const char* seq;  // the sequence
        size_t expected;  // length kept
    };
    const Case cases[] = {
        {8192, 0, "", 8192},
        {8193, 8189, "\xF0\x9F\x98\x80", 8189},
        {8193, 8190, "\xE2\x82\xAC", 8190},
        {8193, 8191, "\xC3\xA9", 8191},
        {8193, 8188, "\xF0\x9F\x98\x80", 8192},
        {9000, 0, "", 8192},
    };
    for (const Case& c : cases) {
        std::string q(c.length, 'a');
        if (c.at) q.replace(c.at, std::strlen(c.seq), c.seq);
        q.resize(c.length, 'a');
        DareSessionFieldQuery f(nullptr, nullptr, 10);
        f.set_query(q.c_str(), DastOptions::APPROX, false, nullptr);
        EXPECT_EQ(std::strlen(f.get_query()), c.expected) << c.length << " " << c.at;
    }
}

class SessionCutFiles : public AceTempDirTest {};

TEST_F(SessionCutFiles, RandomMultiByteQueriesStayValidUtf8) {
    const char* seqs[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    std::mt19937 rng(20261215);
    const std::string file = path("cut.txt");
    {
        std::ofstream out(file, std::ios::binary);
        for (int k = 0; k < 200; ++k) {
            std::string q;
            while (q.size() < 8185 + rng() % 12) q += seqs[rng() % 4];
            DareSessionFieldQuery f(nullptr, nullptr, 10);
            f.set_query(q.c_str(), DastOptions::APPROX, false, nullptr);
            const std::string kept = f.get_query();
            EXPECT_LE(kept.size(), 8192u);
            out << kept << '\n';
        }
    }
    const std::string command = "iconv -f UTF-8 -t UTF-8 '" + file + "' > /dev/null";
    EXPECT_EQ(std::system(command.c_str()), 0) << "iconv refused a cut query (or is missing)";
}

TEST(SessionFieldQuery, TransformOfManyPartsTransformsEveryPart) {
    std::unique_ptr<TeraTransform> soundex(TeraTransform::factory("SOUNDEX"));
    ASSERT_NE(soundex, nullptr);
    AceAttach arena;
    for (int parts : {3, 255, 256, 300}) {
        std::string q;
        for (int i = 0; i < parts; ++i) q += std::string(i ? "|" : "") + "robert";
        const std::string out = DareSessionFieldQuery::query_transform(soundex.get(), q.c_str(), &arena);
        const std::string one = soundex->code("robert", &arena);
        std::string expected;
        for (int i = 0; i < parts; ++i) expected += std::string(i ? "|" : "") + one;
        EXPECT_EQ(out, expected) << parts;
        // Without a transform the query is copied.
        EXPECT_EQ(std::string(DareSessionFieldQuery::query_transform(nullptr, q.c_str(), &arena)), q);
    }
}

TEST(SessionRecordList, Cases) {
    struct Case {
        const char* text;
        int limit;
        int result;
        std::vector<uint32_t> ids;
    };
    const Case cases[] = {
        {"5-3|1|0", 0, 4, {1, 3, 4, 5}},
        {"0", 0, 0, {}},
        {"0-2", 0, 2, {1, 2}},
        {"", 0, 0, {}},
        {"7-12|2", 0, 4, {2, 7, 8, 9}},  // 9 is the last record of a base of 10; sorted
        {"10-12|4", 0, 1, {4}},          // starts beyond the records: dropped
        {"3-1-9", 0, 3, {1, 2, 3}},      // the first two numbers only
        {"2|2", 0, 2, {2, 2}},           // duplicates kept
        {"1-9", 5, -1, {}},              // more ids than the limit: refused
        {"1-9", 9, 9, {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        // Overlapping ranges out of order.
        {"3-6|1-4|5", 0, 9, {1, 2, 3, 3, 4, 4, 5, 5, 6}},
        {"8-9|x|2-3|8", 0, 5, {2, 3, 8, 8, 9}},
    };
    for (const Case& c : cases) {
        AceAttach arena;
        uint32_t* ids = nullptr;
        AceCollectReporter rep;
        const int n = DastSession::parse_record_list(c.text, &ids, &arena, c.limit, 10, &rep);
        EXPECT_EQ(n, c.result) << c.text;
        if (n > 0) {
            EXPECT_EQ(std::vector<uint32_t>(ids, ids + n), c.ids) << c.text;
        }
        if (n < 0) {
            EXPECT_FALSE(rep.messages.empty()) << c.text;
        }
    }
    AceAttach arena;
    uint32_t* ids = nullptr;
    EXPECT_EQ(DastSession::parse_record_list(nullptr, &ids, &arena, 0, 10, nullptr), -1);
    // Without a limit, repeated ranges of a short text are bounded too: 21
    // bytes would ask for 2 GB of ids.
    AceCollectReporter rep;
    EXPECT_EQ(DastSession::parse_record_list("1-99999999|1-99999999", &ids, &arena, 0, int64_t(1) << 32, &rep),
              -1);
    EXPECT_TRUE(rep.has("exceeds the limit of 16777216 ids"));
    EXPECT_EQ(DastSession::parse_record_list("1-16777215|7", &ids, &arena, 0, int64_t(1) << 32, nullptr),
              DastSession::MAX_RECORD_LIST_IDS);
    // A total beyond 32 bits is summed without wrapping and refused.
    EXPECT_EQ(DastSession::parse_record_list("1-2147483647|1-2147483647|1-2147483647", &ids, &arena, 1000,
                                             int64_t(1) << 40, nullptr),
              -1);
}

TEST(SessionTimerAndContext, ThroughTheSession) {
    DastSession s(nullptr, false);
    EXPECT_EQ(s.set_run_time(10000), 10000);
    int64_t now = 0;
    s.timer().set_clock([&] { return now; });
    EXPECT_FALSE(s.is_timer_running());  // not started before the first reset
    s.reset_timer(3);
    EXPECT_TRUE(s.is_timer_running());
    EXPECT_EQ(s.timer().get_allowed_time(), 4000);
    EXPECT_EQ(s.get_usable_time(), 4000);
    now = 1000;
    s.limit_time(50);  // usable up to 2500 ms from the start
    EXPECT_EQ(s.get_usable_time(), 1500);
    EXPECT_EQ(s.get_remaining_time(), 3000);
    s.reset_timer(12);
    EXPECT_EQ(s.timer().get_allowed_time(), 10000);

    // A context of 5000 records lists no ids under a limit of 1000.
    DareLogic logic;
    ASSERT_EQ(logic.set_logic("(a&b)", false, nullptr), 0);
    DareSessionContext& ctx = s.context();
    ctx.init(logic, 6000);
    std::vector<uint32_t> records(5000);
    for (uint32_t i = 0; i < 5000; ++i) records[i] = i + 1;
    DastInfoList list;
    list.init_kind(5000, records.data(), false);
    ASSERT_GE(ctx.select_field(logic.find_id("a"), list), 1);
    AceAttach arena;
    const uint32_t* ids = nullptr;
    EXPECT_EQ(ctx.get_ids(&ids, 5999, &arena, 1000), 0);
    EXPECT_EQ(ctx.get_ids(&ids, 5999, &arena, 0), 5000);
}

TEST(SessionAccessors, RefusedWeightsAndUnknownFields) {
    DastSession s(nullptr, false);
    AceCollectReporter rep;
    AceReporter::set_as_default(&rep);
    ASSERT_EQ(s.config_session(
                  "FIELDS\t{\n\ta\t{\n\t}\n\tb\t{\n\t}\n}\nCOMBINATIONS\t{\n\tall\t{\n\t\tFIXED_CONFIG\t{"
                  "\n\t\t\tLOGIC\t(a&b)\n\t\t}\n\t}\n}\n",
                  &rep),
              0);
    EXPECT_EQ(s.num_fields(), 2);
    EXPECT_EQ(s.get_field_weight("a"), 100);
    EXPECT_EQ(s.set_field_weight(2, 50), -1);
    EXPECT_EQ(s.set_field_weight(-1, 50), -1);
    EXPECT_EQ(s.set_field_weight(0, 256), -1);
    EXPECT_EQ(s.set_field_weight(0, -1), -1);
    EXPECT_EQ(s.get_field_weight("a"), 100);
    EXPECT_EQ(s.set_field_weight(1, 30), 0);
    EXPECT_EQ(s.get_field_weight("b"), 30);
    EXPECT_EQ(s.get_field_weight("a"), 100);
    EXPECT_EQ(s.get_field_weight("nope"), -1);
    EXPECT_EQ(s.switch_active_combination("nope"), -1);
    EXPECT_EQ(s.switch_active_combination("all"), 0);
    EXPECT_EQ(s.config_session("BOGUS\t1\n", &rep), -1);
    AceReporter::set_as_default(AceReporter::standard_reporter());
}

}  // namespace
