// The line-based inputs: the CSV rules in plain and source form, separated
// lines, fixed width, lines handed in, record numbers, error correction,
// deletion records, parts, the byte order mark, the field size cap and the
// field-count limits.
#include "damo/input/input.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/test_support.h"
#include "damo/input/statistic.h"

namespace {

using Input = std::unique_ptr<DamoInput>;
using Fields = std::vector<std::string>;

// The current record's fields ("<null>" for a missing one).
Fields fields_of(const DamoInput& in) {
    Fields out;
    for (int i = 0; i < in.get_num_fields(); i++) out.push_back(in.field(i) ? in.field(i) : "<null>");
    return out;
}

class InputTest : public AceTempDirTest {
  protected:
    std::string file(const std::string& text) {
        // The counter gives each text its own file name, so inputs that are open at the same time
        // don't share a file.
        const std::string p = path(("in" + std::to_string(files_++)).c_str());
        write_file(p, text);
        return p;
    }
    Input csv(const std::string& text, char sep = ',', char quote = '\'', char esc = 0) {
        return Input(create_damo_csv_input(file(text).c_str(), sep, quote, esc, &rep_));
    }
    // Every record of the input as fields, read with sourceForm.
    static std::vector<Fields> records(DamoInput* in, int sourceForm = 0) {
        std::vector<Fields> out;
        int64_t number = 0;
        // Just -1 ends the loop: a refused record (-2) fails the expectation and reading goes on,
        // and an empty one (0) adds no fields.
        for (int64_t r; (r = in->read_record(&number, sourceForm)) != -1;) {
            EXPECT_GE(r, 0);
            if (r > 0) out.push_back(fields_of(*in));
        }
        return out;
    }
    // Collects the messages of all inputs of one test, so counts of a message run over the whole
    // test body.
    AceCollectReporter rep_;
    int files_ = 0;
};

// The quoting and escaping rules, each line on its own input so that the
// first record fixes the field count.
TEST_F(InputTest, CsvRulesPlainAndSourceForm) {
    struct Case {
        const char* text;
        char esc;
        Fields plain, source;
    };
    // Unquoted, a run of escapes is dropped and the byte behind it taken as text, so both a\,b and
    // a\\,b give a field a,b. In 'abc'x,y the x after the closing quote ends the record, which
    // loses y. Empty lines inside quotes are skipped by the line reader, so three line ends leave
    // one newline; a carriage return before the line end is dropped as well.
    const Case cases[] = {
        {"'a''b',c\n", 0, {"a'b", "c"}, {"'a''b'", "c"}},
        {"'abc'x,y\n", 0, {"abc"}, {"'abc'"}},
        {"a\\,b,c\n", '\\', {"a,b", "c"}, {"a,b", "c"}},
        {"'x\\'y'\n", '\\', {"x'y"}, {"'x\\'y'"}},
        {"'x\\zy'\n", '\\', {"x\\zy"}, {"'x\\zy'"}},
        {"a\\\\,b\n", '\\', {"a,b"}, {"a,b"}},
        {"a,b,\n", 0, {"a", "b", ""}, {"a", "b", ""}},
        {"'one\n\n\ntwo',z\n", 0, {"one\ntwo", "z"}, {"'one\ntwo'", "z"}},
        {"'q''\r\nr'\r\n", 0, {"q'\nr"}, {"'q''\nr'"}},
        {"''\n", 0, {""}, {"''"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Input plain = csv(c.text, ',', '\'', c.esc);
        EXPECT_EQ(records(plain.get()), std::vector<Fields>{c.plain});
        Input source = csv(c.text, ',', '\'', c.esc);
        EXPECT_EQ(records(source.get(), 1), std::vector<Fields>{c.source});
    }
    // End of file inside quotes.
    Input open = csv("a,'b\nc\n");
    int64_t n;
    EXPECT_THROW(
        {
            try {
                // Reading on takes c as the second line of field 1 and then meets the end of the
                // file. The inner catch checks the text and throws again, so that EXPECT_THROW
                // still sees the exception.
                open->read_record(&n, 0);
            } catch (const AceException& e) {
                EXPECT_STREQ(
                    e.condition,
                    "Unterminated string found (delimiter missing) when processing line in extraction");
                throw;
            }
        },
        AceException);
}

TEST_F(InputTest, RecordNumbersAndTheFirstRecordsWidth) {
    int64_t n = -5;
    Input c = csv("a,b\nc,d\ne\n");
    // 3 is the byte length of "a,b" without its line end, not a field count; the record numbers of
    // a CSV input start at 1.
    EXPECT_EQ(c->read_record(&n, 0), 3);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(c->read_record(&n, 0), 3);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(c->read_record(&n, 0), -2);  // shorter, no correction
    EXPECT_EQ(c->get_error_num_fields(), 1);
    EXPECT_EQ(c->read_record(&n, 0), -1);
    EXPECT_TRUE(c->eof());

    Input s(create_damo_standard_input(file("a\tb\n\nc\td\n").c_str(), '\t', &rep_, 0));
    EXPECT_EQ(s->read_record(&n, 0), 3);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(s->get_num_fields(), 2);
    EXPECT_EQ(s->read_record(&n, 0), 3);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(fields_of(*s), (Fields{"c", "d"}));

    // An input switched off answers -1 at once with the counter unchanged.
    Input off = csv("a,b\nc,d\n");
    ASSERT_EQ(off->read_record(&n, 0), 3);
    off->set_num_fields(-1);
    // 77 shows that the call writes recordNumber: it comes back as 1, the counter of the one
    // record read.
    n = 77;
    EXPECT_EQ(off->read_record(&n, 0), -1);
    EXPECT_EQ(n, 1);
}

TEST_F(InputTest, FixedWidthCutsAtTabStops) {
    const int stops[] = {3, 5};
    Input f(create_damo_fixed_input(file("abcdefg\nabcd\nxyzuv\n").c_str(), 2, stops, &rep_));
    int64_t n;
    // Stops 3 and 5 cut abcdefg into abc and de; fg lies behind the last stop and is in no field.
    EXPECT_EQ(f->read_record(&n, 0), 7);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(fields_of(*f), (Fields{"abc", "de"}));
    // abcd has length 4: stop 3 fits, stop 5 does not, so one field is found where two are
    // expected.
    EXPECT_EQ(f->read_record(&n, 0), -2);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(f->get_error_num_fields(), 1);
    // Length 5 equals the last stop, which still counts as inside the line.
    EXPECT_EQ(f->read_record(&n, 0), 5);
    EXPECT_EQ(fields_of(*f), (Fields{"xyz", "uv"}));

    const int zero[] = {0};
    // Equal stops are refused like falling ones; the clash shows at index 2, where 4 follows 4.
    const int unordered[] = {2, 4, 4};
    struct Refusal {
        int count;
        const int* stops;
        const char* condition;
        const char* detail;
    } refusals[] = {
        {0, zero, "Can't have fixed width input reader with zero or negative number of tab stops\n",
         "Tab Stops = 0\n"},
        {3, unordered, "Tab stops out of order\n", "Position = 2, previous = 4, current = 4\n"},
    };
    const std::string p = file("x\n");
    for (const Refusal& r : refusals) {
        try {
            delete create_damo_fixed_input(p.c_str(), r.count, r.stops, &rep_);
            ADD_FAILURE() << r.condition;
        } catch (const AceException& e) {
            EXPECT_STREQ(e.condition, r.condition);
            EXPECT_STREQ(e.detail, r.detail);
        }
    }
    try {
        delete create_damo_csv_input(path("missing").c_str(), ',', 0, 0, &rep_);
        ADD_FAILURE();
    } catch (const AceException& e) {
        EXPECT_STREQ(e.condition, "File not found");
    }
}

TEST_F(InputTest, LineInput) {
    Input l(create_damo_line_input('|', 3, &rep_));
    // Two fields against three expected with no correction set: the number found comes back, not
    // -2.
    EXPECT_EQ(l->put_line("a|b"), 2);
    EXPECT_EQ(l->put_line("a|b|c"), 3);
    EXPECT_EQ(fields_of(*l), (Fields{"a", "b", "c"}));
    // Four pieces, but the mark is taken off before the width is compared, so three remain and
    // match.
    EXPECT_EQ(l->put_line("<del>|x|y|z"), 3);
    EXPECT_TRUE(l->is_delete());
    EXPECT_EQ(fields_of(*l), (Fields{"x", "y", "z"}));
    l->set_error_correction(DAMO_FILL_FIELDS, "-", nullptr);
    EXPECT_EQ(l->put_line("q"), 3);
    EXPECT_FALSE(l->is_delete());
    EXPECT_EQ(fields_of(*l), (Fields{"q", "-", "-"}));
    int64_t n;
    EXPECT_EQ(l->read_record(&n, 0), 0);
    // Many lines: the arena is cleared now and then, the fields stay right.
    for (int i = 0; i < 3000; i++) ASSERT_EQ(l->put_line(("a|b|" + std::to_string(i)).c_str()), 3);
    // The arena was cleared twice on the way; 2999 shows that the fields point into the newest
    // copy.
    EXPECT_EQ(fields_of(*l), (Fields{"a", "b", "2999"}));
}

// Flags {0, 1, 2, 4, 1|4} on a short and a long record between good ones.
TEST_F(InputTest, CorrectionTable) {
    struct Case {
        unsigned flags;
        int64_t shortResult, longResult;  // -2, or 0 for dropped, 1 for repaired
        Fields shortFields, longFields;
    };
    const Case cases[] = {
        {0, -2, -2, {}, {}},
        {1, 0, 0, {}, {}},
        {2, -2, 1, {}, {"a", "b", "c"}},
        {4, 1, -2, {"a", "b", "F"}, {}},
        {5, 0, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        for (int longRecord = 0; longRecord < 2; longRecord++) {
            // The good first record fixes the width at three, and the good third one shows what
            // follows a dropped record.
            Input in = csv(std::string("x,y,z\n") + (longRecord ? "a,b,c,d\n" : "a,b\n") + "u,v,w\n");
            const char* names[] = {"1", "2", "3"};
            DamoStatistic stat(3, 0, '\t', names, 3);
            in->set_error_correction(c.flags, "F", &stat);
            int64_t n;
            ASSERT_GT(in->read_record(&n, 0), 0);
            const int64_t expect = longRecord ? c.longResult : c.shortResult;
            const int64_t r = in->read_record(&n, 0);
            if (expect == -2) {
                EXPECT_EQ(r, -2);
                EXPECT_EQ(in->get_error_num_fields(), longRecord ? 4 : 2);
            } else if (expect == 0) {  // dropped: the next record comes
                EXPECT_GT(r, 0);
                EXPECT_EQ(fields_of(*in), (Fields{"u", "v", "w"}));
                // The dropped record 2 was counted before it was judged, so the record handed out
                // has number 3.
                EXPECT_EQ(n, 3);
            } else {
                // A mended record returns the length of its line as read, 7 for a,b,c,d, not the
                // number of fields kept.
                EXPECT_GT(r, 0);
                EXPECT_EQ(fields_of(*in), longRecord ? c.longFields : c.shortFields);
            }
            EXPECT_EQ(stat.get_num_bad_lines(), 1);
        }
    }
}

TEST_F(InputTest, TenCorrectionMessagesThenOne) {
    std::string text = "a,b,c\n";
    for (int i = 0; i < 12; i++) text += "a,b\n";
    Input in = csv(text);
    const char* names[] = {"1", "2", "3"};
    DamoStatistic stat(3, 0, '\t', names, 3);
    in->set_error_correction(DAMO_FILL_FIELDS, nullptr, &stat);
    EXPECT_EQ(records(in.get()).size(), 13u);
    EXPECT_EQ(rep_.count("Error correction: Filling missing field(s) in record"), 10);
    // Record 1 is the good one, so the tenth correction falls on record 11.
    EXPECT_TRUE(rep_.has("Error correction: Filling missing field(s) in record 11\n"));
    EXPECT_EQ(rep_.count("Error correction: More errors found."), 1);
    EXPECT_EQ(rep_.messages.size(), 11u);
    EXPECT_EQ(in->get_correction_count(), 12);
    EXPECT_EQ(stat.get_num_bad_lines(), 12);
    EXPECT_EQ(fields_of(*in), (Fields{"a", "b", ""}));
}

TEST_F(InputTest, DeletionRecords) {
    Input in = csv("<del>,a,b\nc,d\n<del>\n'<del>',e,f\n", ',', '\'');
    int64_t n;
    ASSERT_GT(in->read_record(&n, 0), 0);
    EXPECT_TRUE(in->is_delete());
    // The first record's width is taken after the mark is removed, so two fields are expected from
    // here on.
    EXPECT_EQ(fields_of(*in), (Fields{"a", "b"}));
    ASSERT_GT(in->read_record(&n, 0), 0);
    EXPECT_FALSE(in->is_delete());
    EXPECT_EQ(in->read_record(&n, 0), -2);  // "<del>" alone: no field left
    // The flag is set before the width is checked, so it holds for a refused record too.
    EXPECT_TRUE(in->is_delete());
    EXPECT_EQ(in->get_error_num_fields(), 0);
    ASSERT_GT(in->read_record(&n, 0), 0);  // a quoted mark reads as "<del>" too
    EXPECT_TRUE(in->is_delete());
    Input s(create_damo_standard_input(file("<del>\tx\ty\n").c_str(), '\t', &rep_, 2));
    ASSERT_GT(s->read_record(&n, 0), 0);
    EXPECT_TRUE(s->is_delete());
    EXPECT_EQ(fields_of(*s), (Fields{"x", "y"}));
}

// 1,000 lines as 4 parts give every line once; 1 part all of them; parts of a
// remainder shorter than their number are empty but the last.
TEST_F(InputTest, PartsCoverEveryLineOnce) {
    std::string text = "head\tline\n";
    // The lengths vary with i % 37, so the part boundaries fall at different places within lines.
    for (int i = 0; i < 1000; i++)
        text += "v" + std::to_string(i) + "\t" + std::string(size_t(i % 37), 'x') + "\n";
    const std::string p = file(text);
    for (int parts : {1, 4, 7}) {
        // Each line adds 1000 when read by the separated input and 1 when read by the CSV input;
        // once each makes 1001, and a CSV line read twice would make 1002.
        std::vector<int> seen(1000, 0);
        for (int part = 0; part < parts; part++) {
            for (int kind = 0; kind < 2; kind++) {
                Input in(kind ? create_damo_csv_input(p.c_str(), '\t', '"', 0, &rep_)
                              : create_damo_standard_input(p.c_str(), '\t', &rep_, 0));
                int64_t n;
                ASSERT_GT(in->read_header(&n), 0);
                // set_part divides what is left behind the read header, so the header is in no
                // part.
                ASSERT_EQ(in->set_part(part, parts), 0);
                EXPECT_LE(in->get_size_kb(), int64_t(text.size()) / 1024);
                for (const Fields& f : records(in.get())) seen[std::stoi(f[0].substr(1))] += kind ? 1 : 1000;
            }
        }
        for (int i = 0; i < 1000; i++) ASSERT_EQ(seen[i], 1001) << parts << " " << i;
    }
    Input tiny = csv("a\nb\n");
    int64_t n;
    // Four bytes in eight parts: part 0 holds no line, and part 7 takes both.
    ASSERT_EQ(tiny->set_part(0, 8), 0);
    EXPECT_EQ(tiny->read_record(&n, 0), -1);
    Input last = csv("a\nb\n");
    ASSERT_EQ(last->set_part(7, 8), 0);
    EXPECT_EQ(records(last.get()).size(), 2u);
}

TEST_F(InputTest, ByteOrderMarkAndFieldSizeCap) {
    Input in = csv("\xEF\xBB\xBF'a',b\n");
    int64_t n;
    ASSERT_GT(in->read_record(&n, 0), 0);
    // With the mark still in front, the quote would not be the field's first byte and would stay
    // in the text.
    EXPECT_EQ(fields_of(*in), (Fields{"a", "b"}));

    // A quoted field of 1.5 MB: cut at the cap, warned once, and the quote
    // and separator after it are still seen.
    const std::string big(1500000, 'q');
    Input cap = csv("'" + big + "',tail\n'" + big + "',again\n");
    ASSERT_GT(cap->read_record(&n, 0), 0);
    ASSERT_EQ(cap->get_num_fields(), 2);
    // store takes a byte while used + 2 is below the buffer size, so at 1000000 the last one goes
    // in at used 999997 and 999998 bytes remain.
    EXPECT_EQ(std::string(cap->field(0)).size(), 999998u);
    EXPECT_STREQ(cap->field(1), "tail");
    ASSERT_GT(cap->read_record(&n, 0), 0);
    EXPECT_STREQ(cap->field(1), "again");
    // The second record finds the buffer already at the cap and gives no message.
    EXPECT_EQ(rep_.count("Maximum field size of 1000000 reached for field 0 on line 0\n"), 1);
    EXPECT_TRUE(rep_.has("Increasing line buffer for field 0 to 2048 bytes on line 0\n"));
    // Doubling from 1024 reaches 524288 in nine steps; the tenth is cut from 1048576 to 1000000.
    EXPECT_EQ(rep_.count("Increasing line buffer for field 0"), 10);
}

TEST_F(InputTest, FieldCountsAboveTheLimitAreRefused) {
    std::string wide(300, '\t');
    Input s(create_damo_standard_input(file(wide + "\n").c_str(), '\t', &rep_, 0));
    int64_t n;
    EXPECT_THROW(s->read_record(&n, 0), AceException);
    EXPECT_THROW(s->set_num_fields(1000), AceException);
    EXPECT_THROW(delete create_damo_standard_input(file("a\n").c_str(), '\t', &rep_, 257), AceException);
    EXPECT_THROW(delete create_damo_line_input('\t', 1000, &rep_), AceException);
    Input c = csv("a\n");
    EXPECT_THROW(c->set_num_fields(257), AceException);
    EXPECT_EQ(c->set_num_fields(256), 0);
    // A CSV line of 300 fields keeps 256, the rest of the line ignored.
    Input w = csv(std::string(299, ',') + "\n");
    ASSERT_GT(w->read_record(&n, 0), 0);
    EXPECT_EQ(w->get_num_fields(), 256);
    const int stops[] = {1, 2};
    Input f(create_damo_fixed_input(file("ab\n").c_str(), 2, stops, &rep_));
    // The capacity of a fixed input is its number of stops, so 3 is too many here although other
    // inputs take up to 256.
    EXPECT_THROW(f->set_num_fields(3), AceException);
    // Long lines of fields are read whole through the copies.
    AceAttach arena;
    char** out = nullptr;
    EXPECT_EQ(w->get_fields(&out, &arena), 256);
    EXPECT_STREQ(w->join_fields(',', &arena, 3), ",,");
}

}  // namespace
