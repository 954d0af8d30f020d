/*
 * Checks the analysis of street names, from single grammar lines and hand-built token graphs up to
 * a parser built from files and restored from its stored form. The graph tests add tokens over
 * byte ranges of a name, apply a grammar, an alias maker or a scan, and then flatten the remaining
 * paths into strings such as "12:Haupt|strasse:0" to compare them. In the last fixture the files
 * must exist before the configuration is used, and the tag automaton is built before any name is
 * parsed.
 */
#include "tera/street/street.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "ace/io/test_stored_form.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map.h"

namespace {

class StreetTest : public AceTempDirTest {};

// The kinds of a path, and its texts joined by "|".
std::string kinds_of(const TeraStreetPath& p) {
    std::string s;
    // Adding the kind to '0' gives one digit for each token, so stem, separator, affix reads
    // "132". This holds only for kinds 0 to 9.
    for (int i = 0; i < p.count; ++i) s += char('0' + p.tokens[i]->kind);
    return s;
}
std::string texts_of(const TeraStreetPath& p) {
    std::string s;
    // The bar goes before each text but the first, so a token with an empty text still leaves a
    // trace: a skip before Theodor gives "|Theodor".
    for (int i = 0; i < p.count; ++i) s += (i ? "|" : "") + std::string(p.tokens[i]->text);
    return s;
}

// The paths are collected with a local arena, so each one is turned into an owned string before
// the arena goes out of scope. The flag is handed to collect_paths, where it lets a skip follow a
// stem.
std::vector<std::string> paths_of(TeraStreetGraph& g, bool flag = false) {
    AceAttach arena;
    TeraStreetPath* paths;
    int n = g.collect_paths(&paths, &arena, flag);
    std::vector<std::string> out;
    for (int i = 0; i < n; ++i)
        out.push_back(kinds_of(paths[i]) + ":" + texts_of(paths[i]) + ":" + std::to_string(paths[i].penalty));
    return out;
}

TEST_F(StreetTest, GrammarLinesAndFiles) {
    TeraStreetGrammar g;
    // add_line has three outcomes: 0 for a line without a rule, 1 for a rule taken, and -1 for a
    // line it refuses.
    EXPECT_EQ(g.add_line("# comment"), 0);
    EXPECT_EQ(g.add_line(""), 0);
    EXPECT_EQ(g.add_line("STEM AFFIX"), 1);
    EXPECT_EQ(g.ends_with_affix, 1);
    EXPECT_EQ(g.starts_with_affix, 0);
    // Two blanks between the words count as one gap. The affix flags cover all rules added so far,
    // so this second rule sets starts_with_affix.
    EXPECT_EQ(g.add_line("AFFIX  STEM"), 1);
    EXPECT_EQ(g.starts_with_affix, 1);
    // The unknown word stands in the third rule, so the AFFIX line after it is never reached and
    // two rules are left.
    write_file(path("g.txt"), "# rules\nSTEM\n\nSTEM SEPARATOR STEM\nSTEM STREET\nAFFIX\n");
    TeraStreetGrammar f;
    EXPECT_EQ(f.load(path("g.txt").c_str()), -1);  // STREET stops the loading
    ASSERT_EQ(f.rules.size(), 2u);                 // rules before it stay
    // The kinds are stored as numbers, 1 for STEM and 3 for SEPARATOR.
    EXPECT_EQ(f.rules[1], (std::vector<int>{1, 3, 1}));
    std::string long_rule;
    // A rule of 256 kinds is too long. The stored form test below expects the same length to be
    // refused on reading.
    for (int i = 0; i < 256; ++i) long_rule += "STEM ";
    EXPECT_EQ(g.add_line(long_rule.c_str()), -1);
}

TEST_F(StreetTest, GrammarStoredFormIsChecked) {
    TeraStreetGrammar g;
    g.add_line("STEM AFFIX");
    g.add_line("AFFIX STEM STEM");
    StoredForm form([&](AceFile* f) { g.save(f); });
    TeraStreetGrammar back;
    // Reading must bring back the affix flags along with the rules, since both are compared below.
    ASSERT_EQ(back.read(form.file()), 0);
    EXPECT_EQ(back.rules, g.rules);
    EXPECT_EQ(back.starts_with_affix, 1);
    EXPECT_EQ(back.ends_with_affix, 1);
    // A kind of 4, a length of 0 and a count beyond the bytes are refused.
    for (auto patch : std::vector<std::pair<size_t, int32_t>>{{3, 4}, {1, 0}, {0, 1000000}, {1, 256}}) {
        // Each patch works on a fresh copy, so one broken word is tested at a time.
        std::vector<unsigned char> bytes = form.bytes_;
        // The form is taken as 32-bit words: word 0 is the number of rules, word 1 the length of
        // the first rule, and words 2 and 3 its kinds. The patch {3, 4} thus turns the AFFIX of
        // "STEM AFFIX" into kind 4.
        std::memcpy(bytes.data() + 4 * patch.first, &patch.second, 4);
        AceFile in;
        in.init_read(bytes.data(), int64_t(bytes.size()));
        TeraStreetGrammar bad;
        EXPECT_EQ(bad.read(&in), -1) << patch.first << " " << patch.second;
        // A refused read leaves the grammar empty, unlike load, which keeps the rules before the
        // bad line.
        EXPECT_TRUE(bad.rules.empty());
    }
}

TEST(StreetPathTest, AbbreviationsAndHelpers) {
    // Eight bytes hold the longest result: a UTF-8 letter of up to four bytes, the period and the
    // closing null.
    char out[8];
    EXPECT_EQ(tera_street_abbreviate("Haupt", out), 1);
    EXPECT_STREQ(out, "H.");
    // A single letter, and one that already has its period, cannot be shortened. The result is
    // then 0 and the buffer holds an empty text.
    EXPECT_EQ(tera_street_abbreviate("H", out), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(tera_street_abbreviate("H.", out), 0);
    // The literal is split after the letter because b and e are hex digits and would otherwise be
    // read as part of the escape \x9C.
    EXPECT_EQ(tera_street_abbreviate("\xC3\x9C"
                                     "ber",
                                     out),
              1);  // one UTF-8 letter
    EXPECT_STREQ(out, "\xC3\x9C.");

    TeraStreetGraph g("Am Berg 12");
    // Tokens cover half-open byte ranges: "Am" is 0 to 2, the blank 2 to 3, "Berg" 3 to 7 and "12"
    // 8 to 10, the length of the name.
    TeraStreetToken* am = g.add_token(0, 2, TERA_STREET_STEM);
    TeraStreetToken* s1 = g.add_token(2, 3, TERA_STREET_SEPARATOR);
    TeraStreetToken* berg = g.add_token(3, 7, TERA_STREET_STEM);
    TeraStreetToken* s2 = g.add_token(7, 8, TERA_STREET_SEPARATOR);
    TeraStreetToken* num = g.add_token(8, 10, TERA_STREET_STEM);
    // An end of 11 lies beyond the ten bytes of the name, and a range from 4 to 4 is empty. Both
    // give null instead of a token.
    EXPECT_EQ(g.add_token(8, 11, TERA_STREET_STEM), nullptr);
    EXPECT_EQ(g.add_token(4, 4, TERA_STREET_STEM), nullptr);
    TeraStreetToken* toks[] = {am, s1, berg, s2, num};
    TeraStreetPath p{toks, 5, 0};
    // Token 4, "12", is a stem too, but a number does not count as a word, so the result is the
    // index of the stem before it.
    EXPECT_EQ(p.last_word_stem(), 2);  // Berg
    EXPECT_EQ(p.first_stem(), 0);
    EXPECT_TRUE(p.is_plain());
    AceAttach arena;
    EXPECT_STREQ(p.join_all(&arena), "Am Berg 12");
    EXPECT_STREQ(p.join_tokens(&arena, false), "Am Berg 12");
    EXPECT_STREQ(p.affix_text(&arena), "");
    // The path holds pointers to the tokens, so the new kind shows in the path without building it
    // again.
    num->kind = TERA_STREET_AFFIX;
    // Both calls leave out the affix. With true the blank that stood before it goes as well, with
    // false it stays at the end.
    EXPECT_STREQ(p.join_tokens(&arena, true), "Am Berg");
    EXPECT_STREQ(p.join_tokens(&arena, false), "Am Berg ");
    EXPECT_STREQ(p.affix_text(&arena), "12");
}

TEST(StreetGraphTest, PruneKeepsTheFirstMatchingReading) {
    // Hauptstrasse read as one stem, or as stem and affix.
    auto make = [](TeraStreetGraph& g) {
        g.add_token(0, 12, TERA_STREET_STEM);
        g.add_token(0, 5, TERA_STREET_STEM);
        g.add_token(5, 12, TERA_STREET_AFFIX);
        g.add_token(5, 12, TERA_STREET_STEM);  // never after a stem
    };
    TeraStreetGraph g("Hauptstrasse");
    make(g);
    // The byte range 5 to 12 is both affix and stem, yet two readings come out and not three, as a
    // stem directly after a stem is not followed.
    EXPECT_EQ(paths_of(g), (std::vector<std::string>{"1:Hauptstrasse:0", "12:Haupt|strasse:0"}));
    TeraStreetGrammar grammar;
    grammar.add_line("STEM SEPARATOR STEM");
    grammar.add_line("STEM AFFIX");
    grammar.add_line("STEM");
    // The reading as one stem would match the rule STEM, but STEM AFFIX stands before it in the
    // grammar, so the reading with the affix is the one kept.
    g.prune(&grammar, 0);
    EXPECT_EQ(paths_of(g), (std::vector<std::string>{"12:Haupt|strasse:0"}));

    TeraStreetGraph h("Hauptstrasse");
    make(h);
    TeraStreetGrammar none;
    none.add_line("STEM SEPARATOR STEM");  // separators are never compared
    none.add_line("AFFIX");
    // No reading consists of an affix alone, and the other rule names a separator, so nothing
    // matches and the graph is left without paths.
    h.prune(&none, 0);
    EXPECT_TRUE(h.is_empty());
}

// Karl Theodor Heuss Strasse: three stems and an affix.
struct FourWords {
    // Each block of the alias test makes its own object, because add_abbreviations changes the
    // graph it is given.
    FourWords() : g("Karl Theodor Heuss Strasse") {
        g.add_token(0, 4, TERA_STREET_STEM);
        g.add_token(4, 5, TERA_STREET_SEPARATOR);
        g.add_token(5, 12, TERA_STREET_STEM);
        g.add_token(12, 13, TERA_STREET_SEPARATOR);
        g.add_token(13, 18, TERA_STREET_STEM);
        g.add_token(18, 19, TERA_STREET_SEPARATOR);
        g.add_token(19, 26, TERA_STREET_AFFIX);
    }
    TeraStreetGraph g;
};

TEST(StreetAliasTest, AbbreviationsAndSkips) {
    // The four values are chosen so that their sums differ: a + s is 13, 2a is 20, k + t is 47 and
    // k + a is 50. A penalty thus tells which charges were made.
    const int a = 10, s = 3, k = 40, t = 7;
    {
        FourWords w;
        TeraStreetAliasMaker maker;
        maker.abbreviation_penalty = a;
        maker.abbreviation_step = s;
        maker.skip_penalty = k;
        maker.skip_step = t;
        maker.add_abbreviations(&w.g);
        std::vector<std::string> p = paths_of(w.g);
        auto has = [&](const std::string& x) { return std::find(p.begin(), p.end(), x) != p.end(); };
        EXPECT_TRUE(has("1313132:Karl| |Theodor| |Heuss| |Strasse:0"));
        // The first text costs a, a later one its further penalty s.
        EXPECT_TRUE(has("5353132:K.| |T.| |Heuss| |Strasse:" + std::to_string(a + s)));
        EXPECT_TRUE(has("5313132:K.| |Theodor| |Heuss| |Strasse:" + std::to_string(a)));
        EXPECT_TRUE(has("1353132:Karl| |T.| |Heuss| |Strasse:" + std::to_string(a)));
        // The skip has kind 4 and an empty text, and it swallows the blank after the stem too, so
        // Theodor follows with no separator between.
        EXPECT_TRUE(has("413132:|Theodor| |Heuss| |Strasse:" + std::to_string(k)));
        // Skipping both leading stems: k for the first, t for the second.
        EXPECT_TRUE(has("44132:||Heuss| |Strasse:" + std::to_string(k + t)));
        // The first abbreviation after a skip still costs the full a and not the step s, which
        // gives 40 + 10 = 50.
        EXPECT_TRUE(has("453132:|T.| |Heuss| |Strasse:" + std::to_string(k + a)));
        // No skip after a stem or a text.
        EXPECT_EQ(p.size(), 7u);
        // With the enumeration flag a skip may follow a stem.
        std::vector<std::string> all = paths_of(w.g, true);
        EXPECT_NE(std::find(all.begin(), all.end(), "134132:Karl| ||Heuss| |Strasse:" + std::to_string(k)),
                  all.end());
    }
    {
        FourWords w;
        TeraStreetAliasMaker maker;
        maker.abbreviation_penalty = a;
        maker.abbreviation_step = s;
        maker.skip_penalty = k;
        maker.skip_step = t;
        // With combined set, both leading stems become one text "K. T. " that includes the blanks
        // and costs 2a, not a + s. With single_skip, one skip covers both stems and costs k + t.
        // The partial forms, such as K. alone, are not made.
        maker.combined = true;
        maker.single_skip = true;
        maker.add_abbreviations(&w.g);
        std::vector<std::string> p = paths_of(w.g);
        EXPECT_EQ(p, (std::vector<std::string>{"1313132:Karl| |Theodor| |Heuss| |Strasse:0",
                                               "5132:K. T. |Heuss| |Strasse:" + std::to_string(2 * a),
                                               "4132:|Heuss| |Strasse:" + std::to_string(k + t)}));
    }
    {
        // Penalties of 255 make nothing.
        FourWords w;
        TeraStreetAliasMaker maker;
        // The maker is used as constructed, with none of its penalties set, and the graph keeps
        // its single reading.
        maker.add_abbreviations(&w.g);
        EXPECT_EQ(paths_of(w.g).size(), 1u);
    }
}

TEST(StreetGraphTest, ManyReadingsAreCapped) {
    // 13 letters each a stem, an affix and a text: 3^13 readings.
    std::string name(13, 'a');
    TeraStreetGraph g(name.c_str());
    // Each byte gets three tokens of the same extent: an affix, the text "x" and a no-word token.
    // These 39 tokens give 3^13 = 1594323 combinations, too many to list, so collect_paths has to
    // stop at its limit.
    for (int i = 0; i < 13; ++i) {
        g.add_token(i, i + 1, TERA_STREET_AFFIX);
        g.add_text_token(i, i + 1, "x", 0);
        g.add_token(i, i + 1, TERA_STREET_NO_WORD);
    }
    AceCollectReporter collect;
    // collect_paths takes no reporter, so its warning is caught through the default one. The check
    // that follows is an EXPECT, which goes on after a failure, so the standard reporter is put
    // back before the local one goes out of scope.
    AceReporter::set_as_default(&collect);
    AceAttach arena;
    TeraStreetPath* paths;
    EXPECT_EQ(g.collect_paths(&paths, &arena, false), TeraStreetGraph::MAX_PATHS);
    AceReporter::set_as_default(AceReporter::standard_reporter());
    EXPECT_TRUE(collect.has("readings"));
}

// A scan graph over the name with one node per byte (as the split of every
// token gives) and affix edges.
TEST(StreetParserTest, TokensFromScan) {
    const char* name = "Haupt-Strasse.";
    TeraScanGraph scan(TeraScanGraph::CHAR_POSITIONS, name, 128, 100, 255, 0);
    // The hyphen at position 5 gets no node. Nodes 0 to 4 therefore match their positions, while
    // node 5 stands at 6 and node 12 at 13, the period.
    std::vector<int> pos;
    for (int i = 0; name[i]; ++i)
        if (name[i] != '-') pos.push_back(i);
    // The last node stands at the end of the name, so that an edge could end after its last byte.
    pos.push_back(int(strlen(name)));
    scan.alloc_nodes(int(pos.size()));
    for (size_t i = 0; i < pos.size(); ++i) scan.set_node_position(int(i), pos[i]);
    // "Strasse" from node 5 (position 6) to node 12 (position 13).
    TeraScanGraph::Edge* e = scan.new_edge(5, 12, "Strasse", 0, 0, 0);
    unsigned two = 2;
    TeraCand* c = new TeraCand();
    TeraCand::init_single(c, two, "STRASSE");
    e->add_cand(255, c);
    TeraStreetParser parser(nullptr, 0, nullptr);
    TeraStreetGraph g(name);
    TeraMap map;
    map.copy_construct(nullptr);
    // The period is mapped to 0, so it can be read as a no-word token, kind 6, after the affix.
    map.token_map[static_cast<unsigned char>('.')] = 0;  // no token
    parser.tokens_from_scan(&g, &scan, &map);
    std::vector<std::string> p = paths_of(g);
    // The scan edge gives the affix Strasse. The other reading takes everything after the hyphen
    // as one stem, with the period in it.
    EXPECT_EQ(p, (std::vector<std::string>{"1326:Haupt|-|Strasse|.:0", "131:Haupt|-|Strasse.:0"}));
    TeraStreetGrammar grammar;
    grammar.add_line("STEM AFFIX");
    // The rule has two kinds and the kept reading four tokens: neither the separator nor the
    // no-word token counts in the comparison.
    g.prune(&grammar, 0);
    EXPECT_EQ(paths_of(g), (std::vector<std::string>{"1326:Haupt|-|Strasse|.:0"}));
}

TEST_F(StreetTest, ConfigureReadsFilesAndWarns) {
    write_file(path("affixes"), "# street types\nstrasse\nweg\n\nstr.\n");
    write_file(path("grammar"), "STEM AFFIX\nSTEM\n");
    write_file(path("empty"), "# nothing\n");
    AceCollectReporter rep;
    TeraStreetParserConfig config(path("affixes").c_str(), path("grammar").c_str());
    TeraStreetParser parser(&config, 0, &rep);
    // The comment and the blank line of the file are passed over, which leaves three affixes in
    // file order.
    EXPECT_EQ(parser.num_affixes, 3);
    EXPECT_STREQ(parser.affixes[2], "str.");
    EXPECT_EQ(parser.grammar.rules.size(), 2u);
    EXPECT_TRUE(rep.messages.empty());
    TeraStreetParserConfig none(path("empty").c_str(), path("empty").c_str());
    // The same parser is configured again. Files without entries cause warnings but no failure:
    // the result is 0 and the new mode is taken.
    EXPECT_EQ(parser.configure(&none, 1, &rep), 0);
    EXPECT_TRUE(rep.has("No street affixes defined in configured affix file '" + path("empty") + "'\n"));
    EXPECT_TRUE(
        rep.has("No street grammar rules defined in configured grammar file '" + path("empty") + "'\n"));
    EXPECT_EQ(parser.mode, 1);
}

TEST_F(StreetTest, StoredPathsOpenOnlyInsideTheDirectory) {
    std::filesystem::create_directories(path("res"));
    write_file(path("res/affixes"), "weg\n");
    write_file(path("secret"), "password\n");
    // The link itself lies in the directory but its target does not, so a test of the path text
    // alone could not tell it apart.
    std::filesystem::create_symlink(path("secret"), path("res/link"));
    // Saving and reading back gives a configuration whose paths come from stored data. Such paths
    // follow stricter rules than those passed to the constructor.
    auto stored = [&](const char* affix) {
        TeraStreetParserConfig c(affix, nullptr);
        StoredForm form([&](AceFile* f) { c.save(f); });
        auto back = std::make_unique<TeraStreetParserConfig>(nullptr, nullptr);
        EXPECT_EQ(back->read(form.file()), 0);
        return back;
    };
    AceAttach arena;
    char** list;
    auto good = stored("affixes");
    EXPECT_EQ(good->read_affixes(&list, &arena), -1);  // no directory set
    good->set_directory(path("res").c_str());
    ASSERT_EQ(good->read_affixes(&list, &arena), 1);
    EXPECT_STREQ(list[0], "weg");
    // The four forms are an absolute path, a step to the parent, a link that leads out, and a path
    // that enters a subdirectory before climbing out.
    for (std::string bad :
         {path("secret"), std::string("../secret"), std::string("link"), std::string("sub/../../secret")}) {
        auto c = stored(bad.c_str());
        c->set_directory(path("res").c_str());
        EXPECT_EQ(c->read_affixes(&list, &arena), -1) << bad;
    }
    // A path the caller gives is opened as given.
    TeraStreetParserConfig direct(path("secret").c_str(), nullptr);
    EXPECT_EQ(direct.read_affixes(&list, &arena), 1);
}

}  // namespace

namespace {

// A parser over a small affix list and grammar, with its tag automaton.
class StreetParserFixture : public AceTempDirTest {
  protected:
    void SetUp() override {
        AceTempDirTest::SetUp();
        write_file(path("affixes"), "# types\nstrasse\nstr.\nweg\nplatz\n");
        write_file(path("grammar"), "STEM AFFIX\nSTEM SEPARATOR AFFIX\nSTEM STEM\nSTEM\n");
        // The parser reads its configuration when it is constructed, so both files have to be
        // written first.
        config = std::make_unique<TeraStreetParserConfig>(path("affixes").c_str(), path("grammar").c_str());
        parser = std::make_unique<TeraStreetParser>(config.get(), 0, &rep);
        ASSERT_EQ(parser->build_tag_automaton(nullptr, &rep), 0);
    }
    // The readings of a parsed name.
    std::vector<std::string> parsed(TeraStreetParser& p, const char* name) {
        TeraStreetGraph g(name);
        // A name that fits no rule is not an error: parse still gives 0, and the list of readings
        // is empty.
        EXPECT_EQ(p.parse(&g, &rep), 0);
        return paths_of(g);
    }
    AceCollectReporter rep;
    std::unique_ptr<TeraStreetParserConfig> config;
    // Declared after rep and config, so it is destroyed before them.
    std::unique_ptr<TeraStreetParser> parser;
};

const char* const kNames[] = {"Hauptstrasse", "Haupt-Strasse", "Haupt Strasse", "Hauptstr. ", "Am Berg",
                              "Marktplatz",   "Waldweg 12",    "Lindenallee",   "Strasse"};

TEST_F(StreetParserFixture, ParsesNamesByGrammar) {
    // The file also has the rule STEM, which the whole name would fit, but STEM AFFIX comes first.
    EXPECT_EQ(parsed(*parser, "Hauptstrasse"), (std::vector<std::string>{"12:Haupt|strasse:0"}));
    EXPECT_EQ(parsed(*parser, "Haupt-Strasse"), (std::vector<std::string>{"132:Haupt|-|Strasse:0"}));
    EXPECT_EQ(parsed(*parser, "Marktplatz"), (std::vector<std::string>{"12:Markt|platz:0"}));
    // The ending allee is not in the affix list, so only the rule STEM is left for this name.
    EXPECT_EQ(parsed(*parser, "Lindenallee"), (std::vector<std::string>{"1:Lindenallee:0"}));
    EXPECT_EQ(parsed(*parser, "Am Berg"), (std::vector<std::string>{"131:Am| |Berg:0"}));
    // No rule for three stems.
    rep.messages.clear();
    EXPECT_TRUE(parsed(*parser, "Am Alten Berg").empty());
    EXPECT_TRUE(rep.has("Street name 'Am Alten Berg' does not match any known grammar rule\n"));
}

TEST_F(StreetParserFixture, SameReadingsAfterSaveAndRead) {
    StoredForm form([&](AceFile* f) { EXPECT_EQ(parser->save(f), 0); });
    // This parser starts without a configuration, and build_tag_automaton is not called for it.
    // All that parsing needs must therefore come from the stored form.
    TeraStreetParser back(nullptr, 0, &rep);
    ASSERT_EQ(back.read(form.file()), 0);
    EXPECT_EQ(back.num_affixes, 4);
    EXPECT_EQ(back.grammar.rules, parser->grammar.rules);
    EXPECT_EQ(back.grammar.ends_with_affix, 1);
    EXPECT_STREQ(back.separators, " -");
    for (const char* name : kNames) EXPECT_EQ(parsed(back, name), parsed(*parser, name)) << name;
    EXPECT_FALSE(parsed(back, "Waldweg 12").empty());

    // A count of affixes beyond the bytes left, and a broken rule, give -1.
    std::vector<unsigned char> bytes = form.bytes_;
    int32_t huge = 1 << 28;
    // The first word of the form is the number of affixes. It becomes 268435456, far more than the
    // bytes that follow could hold.
    std::memcpy(bytes.data(), &huge, 4);
    AceFile in;
    in.init_read(bytes.data(), int64_t(bytes.size()));
    TeraStreetParser bad(nullptr, 0, &rep);
    EXPECT_EQ(bad.read(&in), -1);
    EXPECT_EQ(bad.num_affixes, 0);
    AceFile cut;
    // The last eight bytes are withheld, so the data ends too early. The same parser is used again
    // after its failed read.
    cut.init_read(form.bytes_.data(), int64_t(form.bytes_.size()) - 8);
    EXPECT_EQ(bad.read(&cut), -1);
}

}  // namespace
