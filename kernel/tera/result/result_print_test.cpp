/*
 * Checks how candidates' entry ids turn into record ids and what the two listings write. Most
 * resolving tests share one small table of record lists, turned into an id map by a fixture, and
 * compare the whole result afterwards as a list of views. The listing tests compare exact text,
 * collected from a reporter or captured from standard output. Expected values rely on the result's
 * order: groups rise by quality, and within a group the candidate added last comes first.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ace/container/bulk.h"
#include "ace/container/id_map.h"
#include "ace/core/test_support.h"
#include "ace/instant/file_map_mem.h"
#include "ace/instant/inst_multi_info.h"
#include "tera/list/index.h"
#include "tera/result/result.h"
#include "tera/result/result_test_support.h"

namespace {

// An id map from a table of value lists, one per key.
class IdMapFixture {
  public:
    // The position in the table is the key. An empty entry is passed to the map as a null list,
    // which stands for a key without records.
    explicit IdMapFixture(const std::vector<std::vector<unsigned>>& table) {
        for (const auto& values : table) {
            AceBulk::List* list = nullptr;
            if (!values.empty()) {
                list = bulk_.alloc((int)values.size());
                for (size_t j = 0; j < values.size(); ++j) list->values[j] = values[j];
            }
            lists_.push_back(list);
        }
        // A constructor cannot use the ASSERT macros, which return from the function, so a failed
        // build is only recorded here.
        EXPECT_EQ(map.build((unsigned)lists_.size(), lists_.data()), 0);
    }
    AceIdMap map;

  private:
    AceBulk bulk_;
    std::vector<AceBulk::List*> lists_;
};

// Keys 4 and 9 share record 12 to show that repeats are dropped, key 10 holds the lone 0, and key
// 11 the forbidden mix of 0 with another record. Keys not set here have no records.
std::vector<std::vector<unsigned>> example_table() {
    std::vector<std::vector<unsigned>> t(12);
    t[2] = {5};
    t[4] = {10, 12};
    t[9] = {12, 30};
    t[10] = {0};
    t[11] = {0, 3};
    return t;
}

TEST(TeraResultResolve, EntryIdsBecomeSortedRecordIds) {
    IdMapFixture ids(example_table());
    TeraResult r("q", 0, 100, 255, nullptr);
    r.add(200, make_cand(r.arena, "two ids", {4, 9}));
    r.add(200, make_id_cand("one id", 2));
    // Key 0 has no records in the table, so the expected single 0 can only come from the rule for
    // strings starting with '|'.
    r.add(150, make_cand(r.arena, "|literal", {0}));
    // Resolves to a list of count 0, which is a valid answer and differs from a candidate that is
    // still waiting.
    r.add(150, make_id_cand("no records", 7));
    r.add(120, TeraCand::create_unresolved("waiting"));
    ASSERT_EQ(r.resolve(&ids.map, nullptr), 0);
    EXPECT_TRUE(r.flags & TeraResult::FLAG_RESOLVED);
    std::vector<CandView> want = {{120, "waiting", {0xFFFFFFFFu}, -1},
                                  {150, "no records", {}, 0},
                                  {150, "|literal", {0}, -1},
                                  {200, "one id", {5}, 1},
                                  {200, "two ids", {10, 12, 30}, 3}};
    EXPECT_EQ(contents(r), want);
    // Only "waiting" has no usable info. The group at 150 holds a candidate with zero records, and
    // that does not raise the value.
    EXPECT_EQ(r.unresolved_best, 120);
    // Resolving twice changes nothing.
    std::vector<CandView> before = contents(r);
    EXPECT_EQ(r.resolve(&ids.map, nullptr), -1);
    EXPECT_EQ(contents(r), before);
}

TEST(TeraResultResolve, ZeroRecordMarksAllRecords) {
    IdMapFixture ids(example_table());
    TeraResult r("q", 0, 100, 255, nullptr);
    // Key 4 first contributes 10 and 12, then key 10 yields {0} and discards them; key 9 is not
    // reached. The count of -1 below shows the single form.
    r.add(200, make_cand(r.arena, "a", {4, 10, 9}));
    ASSERT_EQ(r.resolve(&ids.map, nullptr), 0);
    EXPECT_EQ(contents(r)[0].infos, (std::vector<unsigned>{0}));
    EXPECT_EQ(contents(r)[0].count, -1);
}

TEST(TeraResultResolve, FailureLeavesTheResultUnresolved) {
    IdMapFixture ids(example_table());
    // An id whose records start with 0 but hold more than one cannot be merged.
    TeraResult r("q", 0, 100, 255, nullptr);
    r.add(200, make_id_cand("first", 2));
    // Key 4 resolves well and key 11 then returns {0, 3}, so the failure comes after records have
    // already been gathered for this candidate.
    r.add(100, make_cand(r.arena, "bad", {4, 11}));
    std::vector<CandView> before = contents(r);
    EXPECT_LT(r.resolve(&ids.map, nullptr), 0);
    EXPECT_FALSE(r.flags & TeraResult::FLAG_RESOLVED);
    EXPECT_EQ(contents(r), before);  // no candidate took record ids

    // A resolver failure is a failure too.
    TeraResult s("q", 0, 100, 255, nullptr);
    s.add(200, make_id_cand("x", 2));
    s.add(200, make_id_cand("y", 3));
    int calls = 0;
    auto failing = [&calls](unsigned id, const unsigned** values) {
        ++calls;
        *values = nullptr;
        // Zero values with a null array is a valid answer, so id 3 alone causes the failure.
        return id == 3 ? -1 : 0;
    };
    EXPECT_LT(s.resolve_all(failing, nullptr), 0);
    EXPECT_FALSE(s.flags & TeraResult::FLAG_RESOLVED);
    // "y" was added last and therefore comes first; both candidates still hold their entry ids in
    // count.
    EXPECT_EQ(contents(s)[0].count, 3);
    EXPECT_EQ(contents(s)[1].count, 2);
    // An info array of count 0 has no id to resolve.
    TeraResult e("q", 0, 100, 255, nullptr);
    unsigned none[1] = {0};
    TeraCand* c = new TeraCand();
    // The array must be non-null here: with a null one, a count of 0 would mean entry id 0.
    TeraCand::init_list(c, 0, none, "e");
    e.add(100, c);
    EXPECT_LT(e.resolve(&ids.map, nullptr), 0);
}

TEST(TeraResultResolve, StringsFromTheIndex) {
    IdMapFixture ids(example_table());
    TeraIndex index;
    char s0[] = "zero", s1[] = "", s2[] = "two", s3[] = "three", s4[] = "four";
    // The position of a string is its entry id, and id 1 has an empty line on purpose.
    char* strings[] = {s0, s1, s2, s3, s4};
    ASSERT_EQ(index.list_make(5, strings, false, 0, nullptr), 0);
    TeraResult r("q", 0, 100, 255, nullptr);
    r.add(200, make_id_cand(nullptr, 2));
    // Id 1 has an empty line and no records, so both the string and the infos come from id 4.
    r.add(200, make_cand(r.arena, nullptr, {1, 4}));  // the first id with a line
    r.add(200, make_id_cand("named", 4));
    ASSERT_EQ(r.resolve(&ids.map, &index), 0);
    std::vector<CandView> want = {
        {200, "named", {10, 12}, 2}, {200, "four", {10, 12}, 2}, {200, "two", {5}, 1}};
    EXPECT_EQ(contents(r), want);

    TeraResult t("q", 0, 100, 255, nullptr);
    t.add(100, make_id_cand(nullptr, 3));
    t.add(100, make_id_cand("kept", 0));
    // Called before resolving, while count still holds the entry id. "kept" has id 0 and must not
    // be overwritten with "zero".
    t.add_strings(&index);
    EXPECT_EQ(contents(t)[0].string, "kept");
    EXPECT_EQ(contents(t)[1].string, "three");
}

TEST(TeraResultResolve, CompressModeCompressesAfterResolving) {
    IdMapFixture ids(example_table());
    TeraResult r("q", 0, 100, 255, nullptr);
    r.flags |= TeraResult::FLAG_COMPRESS_MODE;
    r.biggest_group = 2;
    r.add(200, make_id_cand("a", 4));
    r.add(200, make_id_cand("b", 9));
    ASSERT_EQ(r.resolve(&ids.map, nullptr), 0);
    // Record 12 is in both lists and counts once, giving 3. The two entry ids, 4 and 9, would have
    // given 2, so this also shows that compressing ran on record ids.
    std::vector<CandView> want = {{200, "<COLLECTION num=3 />", {10, 12, 30}, 3}};
    EXPECT_EQ(contents(r), want);
}

class TeraResultResolveExt : public AceTempDirTest {};

TEST_F(TeraResultResolveExt, InstantInfosFollowTheBase) {
    IdMapFixture base(example_table());
    std::string name = path("ext");
    AceFileMapMem mem(name.c_str(), 16384);
    // Works on mem through a pointer, so mem is declared first and outlives it.
    AceInstMultiInfo info(&mem, 0);
    ASSERT_EQ(info.create(), 0);
    // Key 4 already has records in the base and key 5 has none, which covers both extending a list
    // and starting one.
    ASSERT_EQ(info.add_info(4, 40), 0);
    ASSERT_EQ(info.add_info(5, 50), 0);
    TeraResult r("q", 0, 100, 255, nullptr);
    r.add(200, make_id_cand("four", 4));
    r.add(200, make_id_cand("five", 5));
    // The added 50 is gathered before the base records 12 and 30, so the expected order depends on
    // the final sort.
    r.add(200, make_cand(r.arena, "both", {5, 9}));
    ASSERT_EQ(r.resolve_ext(&base.map, &info), 0);
    std::vector<CandView> want = {
        {200, "both", {12, 30, 50}, 3}, {200, "five", {50}, 1}, {200, "four", {10, 12, 40}, 3}};
    EXPECT_EQ(contents(r), want);
    EXPECT_EQ(r.resolve_ext(&base.map, &info), -1);
}

TEST(TeraResultResolve, MapInfos) {
    AceAttach arena;
    auto twice = [](unsigned v) { return v * 2; };
    TeraCand* list = make_cand(arena, "l", {1, 2, 3});
    unsigned* old = list->infos;
    EXPECT_EQ(TeraCand::map_infos(list, twice, &arena), 3);
    EXPECT_EQ(infos_of(list), (std::vector<unsigned>{2, 4, 6}));
    EXPECT_EQ(old[0], 1u);  // a new array
    TeraCand* one = make_cand(arena, "o", {21});
    EXPECT_EQ(TeraCand::map_infos(one, twice, &arena), 1);
    EXPECT_EQ(one->first_info(), 42u);
    // This form has no array, so mapping changes count itself, from 5 to 10.
    TeraCand* id = make_id_cand("i", 5);
    EXPECT_EQ(TeraCand::map_infos(id, twice, &arena), 1);
    EXPECT_EQ(id->count, 10);
    // These candidates were not added to a result, so the test has to delete them itself.
    for (TeraCand* c : {list, one, id}) delete c;
}

// ---- Listings ----

std::string listing(TeraResult& r, const char* source) {
    AceCollectReporter rep;
    EXPECT_EQ(r.print(&rep, source), 0);
    std::string all;
    // print sends its text in several messages; joined, they can be compared or searched as one
    // text.
    for (const std::string& m : rep.messages) all += m;
    return all;
}

TEST(TeraResultPrint, TaggedListingExactText) {
    TeraResult r("abc", 100, 10, 50, nullptr);
    // Added first, so listed last in its group. Its num=7 is the entry id, and the missing string
    // appears as the placeholder.
    r.add(200, make_id_cand(nullptr, 7));
    r.add(200, make_cand(r.arena, "zero", {0}));
    r.add(200, make_cand(r.arena, "bad", {5, 3}));
    // Twelve infos, of which the listing shows ten before the dots.
    r.add(200, make_cand(r.arena, "many", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}));
    r.add(250, make_cand(r.arena, "top", {1, 2}));
    const char* want =
        "<result source=\"src\" query=\"abc\" min_value=200 max_dist=50 num_cands=10 is_artificial=false "
        "is_unreliable=false>\n"
        "\t<group qual=200 num=4>\n"
        "\t\t<cand string=\"many\" infos_ok=true num=12 infos={1,2,3,4,5,6,7,8,9,10,...} />\n"
        "\t\t<cand string=\"bad\" infos_ok=false error_pos=1 num=2 infos={5,3} />\n"
        "\t\t<cand string=\"zero\" infos_ok=true num=1 infos={0} />\n"
        "\t\t<cand string=\"%%%UNDEF%%%\" num=7 infos=NULL />\n"
        "\t\t<warnings num_no_string=0 num_no_infos=1 />\n"
        "\t\t<errors num_invalid_infos=1 />\n"
        "\t</group>\n"
        "\t<group qual=250 num=1>\n"
        "\t\t<cand string=\"top\" infos_ok=true num=2 infos={1,2} />\n"
        "\t</group>\n"
        "</result>\n";
    EXPECT_EQ(listing(r, "src"), want);
}

TEST(TeraResultPrint, TaggedListingHeadTailAndFlags) {
    TeraResult r(nullptr, 0, 5, 255, nullptr);
    r.flags |= TeraResult::FLAG_ARTIFICIAL | TeraResult::FLAG_UNRELIABLE;
    AceCollectReporter rep;
    r.print(&rep, nullptr);
    // Without groups there are just the opening and the closing line, each a message of its own.
    ASSERT_EQ(rep.messages.size(), 2u);
    EXPECT_EQ(
        rep.messages[0],
        "<result query=NULL min_value=0 max_dist=255 num_cands=5 is_artificial=true is_unreliable=true>\n");
    EXPECT_EQ(rep.messages[1], "</result>\n");
}

TEST(TeraResultPrint, InfoListsOutOfOrder) {
    // The positions can be followed by hand. In {9,8,7,6,5,4,3} the first value that fails to rise
    // is at 1, so positions 0 to 5 are shown and the seventh value becomes dots. Exactly ten valid
    // values need no dots.
    struct Case {
        std::vector<unsigned> infos;
        const char* text;
    } cases[] = {
        {{0, 4, 5}, " infos_ok=false error_pos=0 num=3 infos={0,4,5}"},
        {{1, 2, 3, 4, 5, 6, 7, 8, 3, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
         " infos_ok=false error_pos=8 num=20 infos={...,4,5,6,7,8,3,10,11,12,13,...}"},
        {{1, 1}, " infos_ok=false error_pos=1 num=2 infos={1,1}"},
        {{9, 8, 7, 6, 5, 4, 3}, " infos_ok=false error_pos=1 num=7 infos={9,8,7,6,5,4,...}"},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, " infos_ok=true num=10 infos={1,2,3,4,5,6,7,8,9,10}"},
        {{}, " num=0 infos={}"},
    };
    for (const Case& c : cases) {
        TeraResult r("q", 0, 5, 255, nullptr);
        unsigned fixed[1] = {0};
        TeraCand* cand = make_cand(r.arena, "s", c.infos);
        // Without an array, a count of 0 would be listed as the unresolved entry id 0 and not as
        // an empty list.
        if (c.infos.empty()) cand->infos = fixed;  // an array of count 0
        r.add(100, cand);
        std::string text = listing(r, nullptr);
        // The closing " />" is part of the search text, so extra output after the infos would make
        // the match fail.
        EXPECT_NE(text.find(std::string("\t\t<cand string=\"s\"") + c.text + " />\n"), std::string::npos)
            << c.text << "\n"
            << text;
    }
}

TEST(TeraResultPrint, HostileStringsAreEscaped) {
    TeraResult r("q\"uote", 0, 5, 255, nullptr);
    // 01 and FF are each replaced, C3 A9 is valid UTF-8 and passes, and ED A0 80 encodes a
    // surrogate, so its three bytes are replaced one by one.
    r.add(100, make_cand(r.arena, "a\"<b>&\n\x01\xff\xc3\xa9\xed\xa0\x80", {1}));
    r.add(100, make_cand(r.arena, "", {2}));
    // Left unescaped, this source would look like the end of the listing.
    std::string text = listing(r, "</result>");
    EXPECT_NE(text.find("source=\"&lt;/result&gt;\" query=\"q&quot;uote\""), std::string::npos) << text;
    EXPECT_NE(
        text.find("string=\"a&quot;&lt;b&gt;&amp;&#xA;&#xFFFD;&#xFFFD;\xc3\xa9&#xFFFD;&#xFFFD;&#xFFFD;\""),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("string=\"-BLANK-\""), std::string::npos);
    // Every line break in the listing ends an element line.
    size_t lines = 0;
    for (char ch : text) lines += ch == '\n';
    // Opening line, group line, two candidates, group end and closing line make six. The line feed
    // inside the first string adds none, because it became a character reference.
    EXPECT_EQ(lines, 6u);
}

TEST(TeraResultPrint, PlainListing) {
    TeraResult r("abc", 0, 10, 255, nullptr);
    r.add(100, TeraCand::create_unresolved("low"));
    r.add(200, make_cand(r.arena, "two", {3, 0x1a}));
    r.add(200, make_id_cand(nullptr, 2));
    testing::internal::CaptureStdout();
    int first = r.print_text(nullptr);
    std::string out = testing::internal::GetCapturedStdout();
    // The best group, quality 200, is printed first and holds two candidates, although it fills
    // three lines.
    EXPECT_EQ(first, 2);
    EXPECT_EQ(out,
              "Query: `abc'\n"
              "   1: Info:00000002 Qual:200 String:`%%%UNDEF%%%'\n"
              "   2: Info:00000003 Qual:200 String:`two'\n"
              "   2: Info:0000001a Qual:200 String:`two'\n"
              "   3: Info:ffffffff Qual:100 String:`low'\n");
    EXPECT_EQ(qualities(r), (std::vector<int>{100, 200}));  // order restored

    // Resolved, a candidate without infos writes the info -1.
    TeraResult e("", 0, 10, 255, nullptr);
    // The flag is set by hand, so the branch for resolved results is reached without a map.
    e.flags |= TeraResult::FLAG_RESOLVED;
    e.add(90, TeraCand::create_empty(nullptr));
    testing::internal::CaptureStdout();
    EXPECT_EQ(e.print_text(nullptr), 1);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Query: `'\n"
              "   1: Info:ffffffff Qual: 90 String:`%%%UNDEF%%%'\n");

    TeraIndex index;
    char s0[] = "null", s1[] = "one", s2[] = "two", s3[] = "three";
    char* strings[] = {s0, s1, s2, s3};
    ASSERT_EQ(index.list_make(4, strings, false, 0, nullptr), 0);
    TeraResult q(nullptr, 0, 10, 255, nullptr);
    q.add(180, make_cand(q.arena, "", {1, 3}));
    testing::internal::CaptureStdout();
    // One candidate was printed, on two lines: the return value counts candidates and not infos.
    EXPECT_EQ(q.print_text(&index), 1);
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out,
              "   1: Qual:180 String:`-BLANK-' Info:`one'\n"
              "   1: Qual:180 String:`-BLANK-' Info:`three'\n");
}

}  // namespace
