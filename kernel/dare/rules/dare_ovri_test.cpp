// Rule files (both forms, checked against xmllint's count of the rules;
// entities refused) and the engine's runs over stand-in session operations.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "dare/result/dast_result.h"
#include "dare/rules/dare_ovri_acceptor.h"
#include "dare/rules/dare_ovri_config.h"
#include "dare/rules/dare_ovri_rule.h"

namespace {

// The configuration's destructor is private, so a plain delete would not compile. Releasing gives
// back the one reference that parse_config or create hands out.
struct ConfigDeleter {
    void operator()(DareOvriConfig* c) const { DareOvriConfig::release(c); }
};
using ConfigPtr = std::unique_ptr<DareOvriConfig, ConfigDeleter>;

// Serves as the parser's combination lookup. A name outside the table, such as "nowhere", gives -1
// and so exercises the unknown combination path.
int combi_id(const char* name) {
    static const std::map<std::string, int> ids = {{"default", 0}, {"names", 1}, {"places", 2}};
    auto it = ids.find(name);
    return it == ids.end() ? -1 : it->second;
}

// Serves as the parser's field lookup; the indexes match the two fields of the results built
// below.
int field_index(const char* name) {
    static const std::map<std::string, int> ids = {{"name", 0}, {"city", 1}};
    auto it = ids.find(name);
    return it == ids.end() ? -1 : it->second;
}

// The lines a shell command prints.
std::vector<std::string> command_lines(const std::string& cmd) {
    std::string text;
    // If the shell cannot be started the text stays empty, which xmllint_count turns into -1.
    if (FILE* f = popen(cmd.c_str(), "r")) {
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        pclose(f);
    }
    return qv_lines(text);
}

// Wraps the two sections in a document of the current form. The version stands in it as "90.0",
// which the version test swaps for another.
std::string current(const std::string& filters, const std::string& rules) {
    return "<?xml version=\"1.0\"?>\n<RVConfiguration qvversion=\"90.0\">\n<filters>" + filters +
           "</filters>\n<rules>\n" + rules + "</rules>\n</RVConfiguration>\n";
}

// A result of two fields whose suggestions have the given qualities (field 0
// holds "v<quality>").
DastResult* result_of(const std::vector<int>& qualities) {
    auto* r = new DastResult(2, 0, 255, 10);
    r->add_suggs(int(qualities.size()), -1);
    for (size_t i = 0; i < qualities.size(); ++i) {
        r->get_sugg(int(i))->set_quality(qualities[i]);
        // Different qualities give different field values, so a dedup comparison sees two
        // suggestions as distinct unless a test overwrites the value.
        r->get_sugg(int(i))->set_rep(0, ("v" + std::to_string(qualities[i])).c_str());
    }
    return r;
}

// Each parse writes its text to a real file, so that parse_config and xmllint read the same bytes.
// Messages pile up in rep over several parses until a test clears it.
class RuleFiles : public AceTempDirTest {
  protected:
    ConfigPtr parse(const std::string& text, int dedup = -1) {
        file = path("rules.xml");
        // The temporary stream is closed at the end of this statement, so the text is on disk
        // before parse_config opens the file.
        std::ofstream(file) << text;
        return ConfigPtr(DareOvriConfig::parse_config(file.c_str(), combi_id, field_index, dedup, &rep));
    }
    // Evaluates an XPath count over the file parsed last. Without output it gives -1, which no
    // rule count can equal, so a failed command fails the comparison. The expression is put
    // between single quotes and must not contain one.
    int xmllint_count(const std::string& expr) {
        const auto lines = command_lines("xmllint --xpath '" + expr + "' " + file + " 2>/dev/null");
        return lines.empty() ? -1 : std::atoi(lines[0].c_str());
    }
    std::string file;
    AceCollectReporter rep;
};

TEST_F(RuleFiles, CurrentFormRulesDecisionsAndOutputs) {
    // Stops here with a clear message where the tool is missing, instead of failing later on a
    // count of -1.
    ASSERT_EQ(std::system("command -v xmllint >/dev/null"), 0) << "xmllint is needed (libxml2-utils)";
    // The rules mix valid and faulty parts: penalties "abc" and "30x", an undefined filter, an
    // unknown acceptance class, a decision naming an earlier rule and a last rule without an
    // otherwise.
    const std::string rules =
        "<rule name=\"first\"><input>names()</input><relation>n</relation><penalty>abc</penalty>"
        "<filter>good</filter><acceptance class=\"record_min_diff\">10</acceptance>"
        "<decision>EXACT</decision><otherwise>third</otherwise></rule>\n"
        "<rule name=\"second\"><input>places()</input><output>mine</output><penalty>30x</penalty>"
        "<filter>missing</filter><acceptance class=\"and\"><acceptance class=\"bogus\"/>"
        "<acceptance class=\"min_num_records\">1</acceptance></acceptance>"
        "<decision>first</decision></rule>\n"
        "<rule name=\"third\"><input>mine</input><decision>suggest</decision></rule>\n";
    ConfigPtr c = parse(current("<filter name=\"good\" class=\"record_min_qual\">100</filter>", rules));
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->is_current_form());
    EXPECT_EQ(c->num_rules(), xmllint_count("count(/RVConfiguration/rules/rule)"));
    // Fatal on a mismatch, because get_rule gives null outside the range and the pointers below
    // are dereferenced.
    ASSERT_EQ(c->num_rules(), 3);
    const DareOvriRule* first = c->get_rule(0);
    const DareOvriRule* second = c->get_rule(1);
    const DareOvriRule* third = c->get_rule(2);
    // "abc" has no leading number and counts as 0, while "30x" of the second rule keeps its
    // leading 30.
    EXPECT_EQ(first->penalty, 0);
    // A rule without an output element gets a name made from its position, counted from 0.
    EXPECT_STREQ(first->get_output(), "result_0");
    EXPECT_EQ(first->decision, 6);
    EXPECT_EQ(first->otherwise, DARE_OVRI_CONTINUE);
    // "third" names a later rule, so it becomes a link that jumps over the second rule.
    EXPECT_EQ(first->otherwiseRule, third);
    EXPECT_EQ(first->get_input()->kind, DareOvriInput::SEARCH);
    EXPECT_EQ(first->get_input()->name, "names");
    // The dedup field was left at -1, which selects the plain comparison; the parse at the end of
    // this test selects the other one.
    EXPECT_NE(dynamic_cast<const DareOvriRecordMinDiffAcceptor*>(first->acceptor.get()), nullptr);
    // A decision naming an earlier rule is a category: 0.
    EXPECT_EQ(second->decision, 0);
    // No link leads backwards, which is what keeps a parsed chain free of loops.
    EXPECT_EQ(second->decisionRule, nullptr);
    EXPECT_EQ(second->penalty, 30);
    // An empty otherwise hands on to the next rule.
    EXPECT_EQ(second->otherwise, DARE_OVRI_CONTINUE);
    EXPECT_EQ(second->otherwiseRule, third);
    // An undefined filter is reported but the rule stays in the configuration. Rule numbers in
    // messages count from 0, so the second rule is number 1.
    EXPECT_TRUE(rep.has("Unknown filter name. Rule number: 1; rule name: second; filter name: missing"));
    EXPECT_TRUE(rep.has("Unknown acceptance class. Rule number: 1; acceptance class: bogus"));
    // The unknown child is dropped and only min_num_records remains under the "and".
    EXPECT_EQ(static_cast<const DareOvriAndAcceptor*>(second->acceptor.get())->num_children(), 1);
    // The last rule with an empty otherwise ends with category 0.
    EXPECT_EQ(third->decision, 2);
    EXPECT_EQ(third->otherwise, 0);
    // Text without brackets refers to a stored result, here the output "mine" of the second rule.
    EXPECT_EQ(third->get_input()->kind, DareOvriInput::CACHED);
    EXPECT_TRUE(rep.has("qvversion attribute: 90.0 (compatible)"));

    // With a dedup field, record_min_diff compares against differing values.
    c = parse(current("", rules), 1);
    // The assignment released the earlier configuration and its rules with it, so first, second
    // and third must not be used from here on.
    ASSERT_TRUE(c);
    EXPECT_NE(dynamic_cast<const DareOvriRecordMinDiffWithDedupAcceptor*>(c->get_rule(0)->acceptor.get()),
              nullptr);
}

TEST_F(RuleFiles, VersionsOlderFormAndRefusedFiles) {
    // Another version under RVConfiguration is read in the older form,
    // which finds no "/rules/rule".
    std::string text = current("", "<rule name=\"a\"><decision>EXACT</decision></rule>");
    // Only the version changes, so the refusal below is due to it and not to the rule.
    text.replace(text.find("90.0"), 4, "89.0");
    EXPECT_FALSE(parse(text));
    EXPECT_TRUE(rep.has("(not compatible)"));
    EXPECT_TRUE(rep.has("No rules defined in file"));

    ConfigPtr c = parse(
        "<rules><rule><combination>names</combination><decision>match</decision><abs-threshold>200"
        "</abs-threshold><diff-threshold>x</diff-threshold><field-condition><name>city</name>"
        "<abs-threshold>150</abs-threshold><pot-threshold>20</pot-threshold><default>1</default>"
        "</field-condition></rule><rule><combination>nowhere</combination><decision>sample</decision></rule>"
        "</rules>");
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->is_current_form());
    ASSERT_EQ(c->num_rules(), 2);
    EXPECT_EQ(c->num_rules(), xmllint_count("count(/rules/rule)"));
    // Rules of the older form carry no name here and are numbered from 0.
    EXPECT_STREQ(c->get_rule(0)->get_name(), "R0");
    EXPECT_STREQ(c->get_rule(0)->get_output(), "names()");
    EXPECT_EQ(c->get_rule(0)->decision, 5);
    // Nothing in the older rule says where to go on rejection; it hands on to the next rule in the
    // file.
    EXPECT_EQ(c->get_rule(0)->otherwiseRule, c->get_rule(1));
    // A combination that combi_id does not know is replaced by the default one and reported, and
    // the rule is kept.
    EXPECT_EQ(c->get_rule(1)->get_input()->text, "default()");
    EXPECT_TRUE(rep.has("Rule #1 refers to an unknown combination 'nowhere'"));
    EXPECT_EQ(c->get_rule(1)->otherwise, 0);

    // Entities never reach a rule: a DOCTYPE declaring them is unparsable.
    std::ofstream(path("secret.txt")) << "TOPSECRET";
    // Covers an external entity, an internal one and an external parameter entity expanded within
    // the DOCTYPE. The first and last point at the file just written, whose text would show up if
    // it were loaded.
    for (const std::string& entity :
         {"<!ENTITY x SYSTEM \"file://" + path("secret.txt") + "\">", std::string("<!ENTITY x \"inner\">"),
          "<!ENTITY % p SYSTEM \"file://" + path("secret.txt") + "\"> %p;"}) {
        // Otherwise the error message of the previous document would satisfy the check for this
        // one.
        rep.clear();
        const std::string doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE RVConfiguration [" + entity +
                                "]>\n<RVConfiguration qvversion=\"90.0\"><rules><rule name=\"&x;\">"
                                "<relation>&x;</relation></rule></rules></RVConfiguration>\n";
        EXPECT_FALSE(parse(doc)) << entity;
        EXPECT_TRUE(rep.has("ERROR: Unable to parse XML file")) << entity;
        EXPECT_FALSE(rep.has("TOPSECRET"));
    }
    rep.clear();
    // Elements left open make the document malformed, which ends in the same error as a refused
    // DOCTYPE.
    EXPECT_FALSE(parse("<RVConfiguration qvversion=\"90.0\"><rules><rule>"));
    EXPECT_TRUE(rep.has("ERROR: Unable to parse XML file"));
    EXPECT_EQ(DareOvriConfig::parse_config(path("none.xml").c_str(), combi_id, field_index, -1, &rep),
              nullptr);
    // The current form without rules is an empty configuration.
    c = parse(current("", ""));
    // In contrast to the older form, where a file without rules gives null.
    ASSERT_TRUE(c);
    EXPECT_EQ(c->num_rules(), 0);
}

TEST(RuleAcceptors, ResultTests) {
    // Owns its acceptor and can therefore only be moved, not copied.
    struct Case {
        const char* name;
        std::unique_ptr<DareOvriAcceptor> acceptor;
        std::vector<int> qualities;
        bool accepts;
    };
    std::vector<Case> cases;
    // Takes over the raw pointer, so the calls below can pass a plain new expression.
    auto add = [&](const char* n, DareOvriAcceptor* a, std::vector<int> q, bool ok) {
        cases.push_back({n, std::unique_ptr<DareOvriAcceptor>(a), std::move(q), ok});
    };
    // A single suggestion has no rival to differ from and is accepted, while an empty result is
    // rejected.
    add("min diff one", new DareOvriRecordMinDiffAcceptor(10), {200}, true);
    add("min diff none", new DareOvriRecordMinDiffAcceptor(10), {}, false);
    add("min diff 250/245", new DareOvriRecordMinDiffAcceptor(10), {250, 245}, false);
    // The limit is inclusive: 250 - 240 = 10 passes, whereas 250 - 245 = 5 in the case above does
    // not.
    add("min diff 250/240", new DareOvriRecordMinDiffAcceptor(10), {250, 240}, true);
    add("max 0 of none", new DareOvriMaxNumRecordsAcceptor(0), {}, true);
    add("has 2", new DareOvriHasNumRecordsAcceptor(2), {9, 8}, true);
    add("min 3", new DareOvriMinNumRecordsAcceptor(3), {9, 8}, false);
    // The second suggestion's quality of 10 does not spoil the result.
    add("min qual", new DareOvriRecordMinQualAcceptor(200), {200, 10}, true);
    // Without children an "or" has nothing that could accept and an "and" has nothing that could
    // reject, even on an empty result.
    add("or of none", new DareOvriOrAcceptor, {200}, false);
    add("and of none", new DareOvriAndAcceptor, {}, true);
    for (Case& c : cases) {
        std::unique_ptr<DastResult> r(result_of(c.qualities));
        EXPECT_EQ(c.acceptor->accept(r.get()), c.accepts) << c.name;
    }
    // The dedup variant skips suggestions equal in the dedup field.
    std::unique_ptr<DastResult> r(result_of({250, 245, 200}));
    // Makes the second suggestion equal to the first in field 0. The dedup variant then compares
    // 250 with 200 and accepts at a difference of 50; the plain one compares 250 with 245 and
    // rejects.
    r->get_sugg(1)->set_rep(0, "v250");
    EXPECT_TRUE(DareOvriRecordMinDiffWithDedupAcceptor(10, 0).accept(r.get()));
    EXPECT_FALSE(DareOvriRecordMinDiffAcceptor(10).accept(r.get()));
    EXPECT_TRUE(dare_relation_contains("a bb c", "bb"));
    // Only whole words match, so "bb" is not found inside "bbb".
    EXPECT_FALSE(dare_relation_contains("a bbb c", "bb"));
}

// Stand-in session operations: op3 answers a combination by a table of
// qualities and counts its calls.
struct FakeSession {
    // A name missing here makes op3 return null, as a failed search does.
    std::map<std::string, std::vector<int>> answers;
    int searches = 0;
    // The third function captures this, so the object has to stay where it was built; the
    // operations member, which cannot be copied, sees to that. Each result made here is new and
    // passes to the engine.
    DareFunctionOperations ops{[] { return new DastResult(2, 0, 255, 10); },
                               [](const DastResult*, const char*) { return new DastResult(2, 0, 255, 10); },
                               [this](const DareMultiQuery*, const char* name) -> DastResult* {
                                   ++searches;
                                   auto it = answers.find(name);
                                   return it == answers.end() ? nullptr : result_of(it->second);
                               }};
};

// Adds one session per test, so the answers and the search count carry over from one run to the
// next.
class RuleRuns : public RuleFiles {
  protected:
    // Runs text's rules; the final result (owned by the caller) and the code.
    std::unique_ptr<DastResult> run(const std::string& text, int* code) {
        // Kept in a member because the engine only borrows the configuration.
        config = parse(text);
        EXPECT_TRUE(config);
        start = new DastResult(2, 0, 255, 10);
        DareOvriEngine engine(&fake.ops, config.get());
        *code = engine.run(start, nullptr);
        DastResult* final = engine.final_result();
        // When a rule decided, the final result is another object and nobody else frees the
        // starting one. Otherwise they are the same and it goes to the caller.
        if (final != start) delete start;
        return std::unique_ptr<DastResult>(final);
    }
    FakeSession fake;
    ConfigPtr config;
    DastResult* start = nullptr;
};

TEST_F(RuleRuns, ChainsCachesPenaltiesAndRelations) {
    fake.answers = {{"names", {200, 20}}, {"places", {240, 100}}};
    int code = 0;
    // Two rules with one input search once; a chain whose last rule hands
    // on to no rule ends with -1 and the starting result.
    {
        // Built by hand because the last rule of a parsed file ends with category 0 when it
        // rejects, so such a chain would not run out undecided.
        ConfigPtr chain(DareOvriConfig::create());
        std::unique_ptr<DareOvriRule> rules[2];
        for (auto& rule : rules) {
            rule = std::make_unique<DareOvriRule>();
            rule->name = "go";
            // Both rules carry the same input text, which is the cache key, hence the single
            // search expected below.
            rule->input = DareOvriInput::parse("names()");
            // These rules name no output, so the acceptor is asked about a null result and rejects
            // it.
            rule->acceptor = std::make_unique<DareOvriMinNumRecordsAcceptor>(5);
            // The second rule keeps a null otherwiseRule, so the walk stops there with the code
            // still at DARE_OVRI_CONTINUE.
            rule->otherwise = DARE_OVRI_CONTINUE;
        }
        // Taken before the move, because add_rule returns only a const pointer and the link still
        // has to be set.
        DareOvriRule* first = rules[0].get();
        chain->add_rule(std::move(rules[0]));
        first->otherwiseRule = chain->add_rule(std::move(rules[1]));
        DastResult* begin = new DastResult(2, 0, 255, 10);
        DareOvriEngine engine(&fake.ops, chain.get());
        EXPECT_EQ(engine.run(begin, nullptr), -1);
        EXPECT_EQ(engine.final_result(), begin);
        EXPECT_EQ(fake.searches, 1);
        // The engine does not delete the final result, which here is still the starting one.
        delete begin;
        // The next run expects a count of 1 of its own.
        fake.searches = 0;
    }
    auto r = run(current("",
                         "<rule name=\"a\"><input>names()</input><acceptance class=\"min_num_records\">5"
                         "</acceptance></rule><rule name=\"b\"><input>names()</input><acceptance "
                         "class=\"min_num_records\">5</acceptance></rule>"),
                 &code);
    // The last rule rejects and ends with category 0; one search served both.
    EXPECT_EQ(code, 0);
    EXPECT_EQ(r->get_category(), 0);
    EXPECT_STREQ(r->get_rule(), "b");
    EXPECT_EQ(fake.searches, 1);

    // Penalty 30: 200 becomes 170, 20 becomes 0.
    r = run(current("",
                    "<rule name=\"p\"><input>names()</input><relation>pen</relation><penalty>30</penalty>"
                    "<decision>confirm</decision></rule>"),
            &code);
    EXPECT_EQ(code, 0);
    ASSERT_EQ(r->get_num_suggs(), 2);
    EXPECT_EQ(r->get_sugg(0)->get_quality(), 170);
    // 20 - 30 would be -10 and is held at 0.
    EXPECT_EQ(r->get_sugg(1)->get_quality(), 0);
    EXPECT_EQ(r->get_category(), 4);
    EXPECT_STREQ(r->get_rule(), "p");

    // A suggestion two rules passed carries both words; a later rule's
    // passed suggestions come first in a shared output.
    r = run(current("<filter name=\"hasone\" class=\"include_relation\">one</filter>",
                    "<rule name=\"r1\"><input>names()</input><output>x</output><relation>one</relation>"
                    "<acceptance class=\"min_num_records\">9</acceptance></rule>"
                    "<rule name=\"r2\"><input>x</input><output>y</output><relation>two</relation>"
                    "<filter>hasone</filter><acceptance class=\"min_num_records\">9</acceptance></rule>"
                    "<rule name=\"r3\"><input>places()</input><output>y</output><relation>three</relation>"
                    "<decision>EXACT</decision></rule>"),
            &code);
    EXPECT_EQ(code, 0);
    // Rule r1 passes 200 and 20 into x, and r2 passes them on into y. Both reject, as 2 is fewer
    // than 9. Then r3 puts 240 and 100 in front, so y holds 240, 100, 200, 20.
    ASSERT_EQ(r->get_num_suggs(), 4);
    EXPECT_EQ(r->get_sugg(0)->get_quality(), 240);
    EXPECT_STREQ(r->get_sugg(0)->get_record_info(), "three");
    // Index 2 is the suggestion of quality 200, which went through r1 and then r2 and collected
    // their words in that order.
    EXPECT_STREQ(r->get_sugg(2)->get_record_info(), "one two");
    EXPECT_STREQ(r->get_rule(), "r3");

    // A deciding rule whose search failed still carries the category.
    r = run(current("", "<rule name=\"lost\"><input>nowhere()</input><decision>sample</decision></rule>"),
            &code);
    EXPECT_EQ(code, 0);
    // The failed search leaves neither input nor output, so the engine makes an empty result to
    // carry category 1 and the rule's name.
    EXPECT_EQ(r->get_category(), 1);
    EXPECT_STREQ(r->get_rule(), "lost");
}

}  // namespace
