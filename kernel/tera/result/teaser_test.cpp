/*
 * Checks the text marking and shortening done by TeraTeaser and TeraMap::make_teaser against
 * worked strings, byte offsets and size limits. The tests fill a teaser with query words or match
 * strings, then either read the raw spans from find_matches or compare the finished string. Span
 * finding is also compared on random input with spans_by_walks, a slower reference that walks the
 * trie anew from each start. Results live in an AceAttach arena, so the arena has to outlast the
 * pointers read from it. The escape test needs the xmllint program on the machine, run through the
 * shell.
 */
#include "tera/result/teaser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "tera/compare/word.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"

namespace {

// Letter case counts under this map: the core test below marks "Bahnhof" for the word "bahnhof"
// only as a match with one replaced letter. Callers do not release the pointer.
const TeraMap* id() {
    return TeraMap::get_identity();
}

TEST(TeraTeaserSettings, LengthsContextAndGapLimit) {
    // Each row holds to gap = 2 * context + 3: a context of 15 gives 33 and one of 10 gives 23.
    // The context is 15 for a length of 100 as well as for 32768, and drops to 10 at 40.
    struct Case {
        int max_length, length, context, gap;
    } cases[] = {{0, 32768, 15, 33},
                 {40000, 32768, 15, 33},
                 {-5, 32768, 15, 33},
                 {40, 40, 10, 23},
                 {100, 100, 15, 33}};
    for (const Case& c : cases) {
        TeraTeaser t(id(), nullptr, nullptr, c.max_length);
        EXPECT_EQ(t.max_length, c.length) << c.max_length;
        EXPECT_EQ(t.context, c.context) << c.max_length;
        EXPECT_EQ(t.gap_limit, c.gap) << c.max_length;
        EXPECT_STREQ(t.pre, "<b>");
        EXPECT_STREQ(t.post, "</b>");
        // 3 bytes of "<b>" plus 4 of "</b>".
        EXPECT_EQ(t.tag_length, 7);
    }
}

TEST(TeraTeaserMatches, QualitiesWordsAndAliases) {
    TeraTeaser t(id(), nullptr, nullptr, 100);
    const int w0 = t.add_query_word("haupt");
    const int w1 = t.add_query_word("strasse");
    EXPECT_EQ(t.add_query_word("haupt"), w0);
    EXPECT_NE(w0, w1);
    // 149 is just under the minimum quality of 150 and leaves no trace in the trie; 150 itself is
    // accepted. The unknown quality -1 is exempt from this comparison although it is the smaller
    // number.
    EXPECT_EQ(t.add_match("low", w0, 149, 0), 0);
    EXPECT_EQ(t.num_matches(), 0);
    EXPECT_EQ(t.add_match("kept", w0, 150, 0), 1);
    EXPECT_EQ(t.add_match("unknown", w0, -1, 0), 1);
    EXPECT_EQ(t.add_match("", w0, 200, 0), 0);
    EXPECT_EQ(t.add_match(nullptr, w0, 200, 0), 0);

    AceAttach arena;
    // Gets at the record behind a match string by searching for the string in itself. The null
    // tables let a match start and end anywhere, and the span points to the stored record and not
    // to a snapshot, so a later call shows what add_match has changed in it.
    auto record = [&](const char* text) -> TeraTeaser::Match* {
        int n = 0;
        TeraTeaser::Span* spans = t.find_matches(text, nullptr, nullptr, &arena, &n);
        return n > 0 ? spans[0].match : nullptr;
    };
    ASSERT_NE(record("kept"), nullptr);
    // The return value counts new strings only: the second add of "kept" gives 0 and still moves
    // the record to w1 and 200.
    EXPECT_EQ(record("kept")->quality, 150);
    // Again with a higher quality: new word and quality; lower: left alone.
    EXPECT_EQ(t.add_match("kept", w1, 200, 0), 0);
    EXPECT_EQ(record("kept")->word, w1);
    EXPECT_EQ(record("kept")->quality, 200);
    EXPECT_EQ(t.add_match("kept", w0, 180, 0), 0);
    EXPECT_EQ(record("kept")->word, w1);
    EXPECT_EQ(record("kept")->quality, 200);

    const char* strings[] = {"alpha", "beta"};
    // An empty query stops the call before either string is taken, which is why the same two
    // strings still count as 2 new ones for "greek".
    EXPECT_EQ(t.add_strings(2, strings, "", 200), 0);
    EXPECT_EQ(t.add_strings(2, strings, "greek", 200), 2);
    EXPECT_EQ(t.query_word(t.num_query_words() - 1), std::string("greek"));
}

TEST(TeraTeaserMatches, ResultCandidatesWithAliases) {
    for (int withAlias = 0; withAlias < 2; withAlias++) {
        // One edge from node 0 to node 1 is enough, since the last node is not visited for
        // results. Its two groups, at 200 and 250, lie on either side of the bound used further
        // down.
        TeraScanGraph graph(0, "bahnhof", 128, 10, 255, 0);
        ASSERT_EQ(graph.alloc_nodes(2), 2);
        TeraScanGraph::Edge* e = graph.new_edge(0, 1, "bahnhof", TeraScanGraph::DEFAULT_TAG, 0, 0);
        ASSERT_NE(e, nullptr);
        e->add_cand(200, TeraCand::create_unresolved("Bahnhofstr|Bahnhofstrasse"));
        e->add_cand(250, TeraCand::create_unresolved("Zentrum"));
        AceAttach arena;
        int n = 0;
        // A minimum of 0 adds every group.
        TeraTeaser all(id(), nullptr, nullptr, 100);
        EXPECT_EQ(all.add_result_matches(&graph, withAlias, 0), 0);
        all.find_matches("Bahnhofstrasse", nullptr, nullptr, &arena, &n);
        // With aliases, "Bahnhofstr" gives the span 0 to 10 and "Bahnhofstrasse" the span 0 to 14,
        // both from the same start. Without them only the part after the "|" is a match string.
        EXPECT_EQ(n, withAlias ? 2 : 1);  // the alias is a prefix of the match
        all.find_matches("Zentrum", nullptr, nullptr, &arena, &n);
        EXPECT_EQ(n, 1);
        // A minimum of 250: the group of 250 counts, the one of 200 not.
        TeraTeaser t(id(), nullptr, nullptr, 100);
        EXPECT_EQ(t.add_result_matches(&graph, withAlias, 250), 0);
        t.find_matches("Bahnhofstrasse", nullptr, nullptr, &arena, &n);
        EXPECT_EQ(n, 0) << "groups below the minimum are skipped";
        t.find_matches("Zentrum", nullptr, nullptr, &arena, &n);
        EXPECT_EQ(n, 1);
        // The edge's query is the one word added; candidates become match strings and not query
        // words.
        EXPECT_EQ(t.num_query_words(), 1);
    }
}

TEST(TeraTeaserSpans, PrefixTablesAndNestedMatches) {
    TeraTeaser t(id(), nullptr, nullptr, 100);
    const int w = t.add_query_word("x");
    t.add_match("str", w, 200, 0);
    AceAttach arena;
    // "str" covers bytes 5 to 8, inside the word on both sides. Forbidding the start, here, or the
    // end, in the third call, is enough to leave the text unmarked; both must be allowed for the
    // tags to appear.
    EXPECT_STREQ(t.generate_teaser("Hauptstrasse", &arena, 0, 1, -1), "Hauptstrasse");
    EXPECT_STREQ(t.generate_teaser("Hauptstrasse", &arena, 1, 1, -1), "Haupt<b>str</b>asse");
    EXPECT_STREQ(t.generate_teaser("Hauptstrasse", &arena, 1, 0, -1), "Hauptstrasse");

    TeraTeaser u(id(), nullptr, nullptr, 100);
    // The word index is only stored with the match: this teaser holds no query words of its own
    // and still marks the text.
    u.add_match("new", w, 200, 0);
    u.add_match("new york", w, 220, 0);
    int n = 0;
    u.find_matches("in new york city", nullptr, nullptr, &arena, &n);
    // Both strings start at byte 3, "new" ending at 6 and "new york" at 11. find_matches reports
    // overlapping spans as they are; choosing one of them is left to generate_teaser, which marks
    // the longer here. That one also has the higher quality, so the case does not tell which of
    // the two decides.
    EXPECT_EQ(n, 2);
    EXPECT_STREQ(u.generate_teaser("in new york city", &arena, 0, 0, -1), "in <b>new york</b> city");
    EXPECT_STREQ(u.generate_teaser("", &arena, 0, 0, -1), "");
    const char* none = "nothing here";
    // This compares addresses, not characters: a text without a match that fits the limit comes
    // back as the same pointer, with no copy in the arena.
    EXPECT_EQ(u.generate_teaser(none, &arena, 0, 0, -1), none);
}

// The spans of text found by walking the match trie from every start again
// (the plain reading, newest first), for comparison with find_matches.
std::vector<std::tuple<const void*, int, int>> spans_by_walks(const TeraTeaser& t, const TeraMap* map,
                                                              const char* text, const unsigned char* prefix,
                                                              const unsigned char* suffix) {
    // Each entry is the trie value, which is the match record, with its start and end byte.
    // Comparing the pointer too shows whether the right string was found, not just the right
    // place. The map must be the one the teaser was built with, and not null.
    std::vector<std::tuple<const void*, int, int>> found;
    // Without match strings there is no root to walk from.
    if (!t.matches.root) return found;
    const bool utf8 = map->is_utf8();
    const size_t length = strlen(text);
    // Picks a branch by the first byte of its label; a null result ends the walk, as no longer
    // string can match either.
    auto child = [](const AceTrieNode* node, int token) -> const AceTrieNode* {
        for (int i = 0; i < node->childCount; i++)
            if (static_cast<unsigned char>(node->children[i]->label[0]) == token) return node->children[i];
        return nullptr;
    };
    // Starts move by whole characters. Under a UTF-8 map, bytes of the form 10xxxxxx belong to the
    // character before them, so "é" (C3 A9) moves the start by 2 and no match begins at its second
    // byte.
    for (size_t start = 0; start < length;) {
        size_t next = start + 1;
        if (utf8)
            while (next < length && (static_cast<unsigned char>(text[next]) & 0xC0) == 0x80) next++;
        // The start of the text counts as a boundary; elsewhere the byte just before the start
        // must be marked in the table.
        if (!prefix || start == 0 || prefix[static_cast<unsigned char>(text[start - 1])]) {
            TeraMapScanner scanner(map, text + start, 1);
            // A match may not begin on a character that yields no token. Otherwise " a" would
            // match "a" from the blank as well as from the letter, giving two spans for one
            // occurrence.
            if (scanner.skip_unmapped() == text + start) {
                const AceTrieNode* node = t.matches.root;
                // Number of label bytes of the current node already matched. It begins at 0
                // because the root may carry a label of its own, but at 1 after a step to a child,
                // whose first byte was compared in choosing it.
                uint32_t position = 0;
                for (int token; (token = scanner.next_token()) != 0;) {
                    if (position < node->labelLength) {
                        if (static_cast<unsigned char>(node->label[position]) != token) break;
                        position++;
                    } else {
                        node = child(node, token);
                        if (!node) break;
                        position = 1;
                    }
                    // A match needs a fully read label, a value and no token left over from the
                    // current character. "ß" yields two tokens, S and S: on "aß" the string "AS"
                    // must not match in the middle of that character, while "ASS" ends properly at
                    // byte 3.
                    if (position != node->labelLength || !node->value || scanner.has_pending()) continue;
                    const size_t end = static_cast<size_t>(scanner.position() - text);
                    // The walk goes on after a refused end, because a longer string from the same
                    // start may still end at a boundary.
                    if (suffix && end < length && !suffix[static_cast<unsigned char>(text[end])]) continue;
                    found.emplace_back(node->value, static_cast<int>(start), static_cast<int>(end));
                }
            }
        }
        start = next;
    }
    // The walks collect spans by rising start and, for one start, by rising end. Reversing gives
    // the order find_matches promises, so the test can compare the lists element by element.
    std::reverse(found.begin(), found.end());
    return found;
}

TEST(TeraTeaserSpans, OneReadingFindsWhatWalksFromEveryStartFind) {
    // A byte map, and a UTF-8 map with characters that yield no token (blank,
    // hyphen, glob characters), two tokens ("ß") or one for several spellings.
    TeraMapConfig config(nullptr);
    config.set_tokens("A-Z0-9");
    config.map_upper();
    config.deaccentuate();
    config.map_glob_chars(1);
    config.set_map("SS", "\xC3\x9F");
    std::unique_ptr<TeraMap> upper(config.compile());
    ASSERT_TRUE(upper);
    // The last three pieces are broken UTF-8: a lone lead byte, a lone continuation byte and a
    // character cut short. Match strings draw from the first 12 pieces only, texts from all 15, so
    // the scan meets malformed bytes that no match string holds on its own.
    static const char* pieces[] = {"a", "b", "s", "ss", "\xC3\x9F", "\xC3\xA9", "e",       " ",
                                   "-", "*", "x", "A",  "\xC3",     "\x80",     "\xE2\x82"};
    unsigned char boundary[256] = {};
    boundary[static_cast<unsigned char>(' ')] = boundary[static_cast<unsigned char>('-')] = 1;
    // A fixed seed gives the same cases on each run, so the round number in a failure message is
    // enough to find the case again.
    std::mt19937 random(7);
    auto piece_text = [&](int most, int pool) {
        std::string s;
        for (int n = 1 + static_cast<int>(random() % most); n > 0; n--) s += pieces[random() % pool];
        return s;
    };
    int compared = 0;
    for (const TeraMap* map : {id(), static_cast<const TeraMap*>(upper.get())}) {
        for (int round = 0; round < 150; round++) {
            TeraTeaser t(map, nullptr, nullptr, 100);
            const int w = t.add_query_word("q");
            for (int m = 1 + static_cast<int>(random() % 6); m > 0; m--)
                t.add_match(piece_text(4, 12).c_str(), w, 200, 0);
            // Two texts are searched before the extra match string is added and two after it, so
            // an automaton kept from the earlier searches would miss spans that the walks find.
            for (int k = 0; k < 4; k++) {
                if (k == 2)
                    t.add_match(piece_text(3, 12).c_str(), w, 200, 0);  // made again after an addition
                const std::string text = piece_text(30, 15);
                const unsigned char* prefix = random() % 2 ? boundary : nullptr;
                const unsigned char* suffix = random() % 2 ? boundary : nullptr;
                AceAttach arena;
                int n = 0;
                const TeraTeaser::Span* spans = t.find_matches(text.c_str(), prefix, suffix, &arena, &n);
                std::vector<std::tuple<const void*, int, int>> got;
                for (int i = 0; i < n; i++) got.emplace_back(spans[i].match, spans[i].start, spans[i].end);
                ASSERT_EQ(got, spans_by_walks(t, map, text.c_str(), prefix, suffix))
                    << "text " << testing::PrintToString(text) << " round " << round << " utf8 "
                    << map->is_utf8() << " keys " << t.num_matches();
                compared += n;
            }
        }
    }
    // Guards against an empty comparison: two lists without spans are equal too, so the 1200 texts
    // together must yield a fair number of them.
    EXPECT_GT(compared, 500);
}

TEST(TeraTeaserSpans, ALongTextAgainstALongMatchIsReadOnce) {
    // Walks from every start read the common stretch again from each: about
    // n * n / 8 tokens here; one reading reads n.
    std::string text(100000, 'x');
    // The "%" at byte 50000 leaves runs of 50000 and 49999 "x". The long match string contains it
    // as well and so fits only at byte 0.
    text[text.size() / 2] = '%';
    TeraTeaser t(id(), nullptr, nullptr, 150);
    const int w = t.add_query_word("q");
    t.add_match(text.c_str(), w, 200, 0);
    t.add_match(text.substr(0, 1000).c_str(), w, 200, 0);
    AceAttach arena;
    int n = 0;
    const TeraTeaser::Span* spans = t.find_matches(text.c_str(), nullptr, nullptr, &arena, &n);
    // One span for the whole text, then 50000 - 1000 + 1 = 49001 places for the short string in
    // the first run and 49999 - 1000 + 1 = 49000 in the second.
    ASSERT_EQ(n, 1 + 49001 + 49000);
    // Two spans start at 0, and the shorter is the last entry with the longer just before it. The
    // order goes by start and then end, although the long match is complete only at the final
    // byte.
    EXPECT_EQ(spans[n - 1].start, 0);
    EXPECT_EQ(spans[n - 2].end, static_cast<int>(text.size()));
}

// A long text with matches spread over it.
std::string long_text(std::mt19937& random, int words) {
    // Only "Bahnhof" and "strasse" are match strings in the test below; the other seven words make
    // the unmarked stretches. The generator is passed by reference, so each call continues its
    // sequence.
    static const char* pool[] = {"alpha", "beta",    "gamma", "Bahnhof", "strasse",
                                 "delta", "epsilon", "zeta",  "eta"};
    std::string text;
    for (int i = 0; i < words; i++) {
        if (i) text += ' ';
        text += pool[random() % 9];
    }
    return text;
}

TEST(TeraTeaserShrink, NeverExceedsTheLimitByMoreThanTheEllipsis) {
    std::mt19937 random(7);
    for (int round = 0; round < 300; round++) {
        // Limits run from 20 to 219 and texts from 5 to 84 words, so both texts that fit and texts
        // that must shrink turn up.
        const int limit = 20 + static_cast<int>(random() % 200);
        TeraTeaser t(id(), nullptr, nullptr, limit);
        t.add_match("Bahnhof", 0, 255, 0);
        t.add_match("strasse", 1, 200, 0);
        const std::string text = long_text(random, 5 + static_cast<int>(random() % 80));
        AceAttach arena;
        const std::string teaser = t.generate_teaser(text.c_str(), &arena, 0, 0, -1);
        // The length without tags decides whether a text is shortened. Marks may push a fitting
        // text past the limit, so this branch checks only that nothing was cut.
        if (static_cast<int>(text.size()) <= limit) {
            EXPECT_EQ(teaser.find("..."), std::string::npos) << text;
        } else {
            EXPECT_LE(static_cast<int>(teaser.size()), limit + 3) << limit << ": " << teaser;
            if (static_cast<int>(teaser.size()) > limit) {
                EXPECT_EQ(teaser.substr(teaser.size() - 3), "...");
            }
        }
    }
    TeraTeaser t(id(), nullptr, nullptr, 40);
    t.add_match("Bahnhof", 0, 255, 0);
    AceAttach arena;
    const std::string text = "a long way before we reach the Bahnhof and then a long way after it too";
    const std::string teaser = t.generate_teaser(text.c_str(), &arena, 0, 0, -1);
    // "Bahnhof" starts at byte 31, so the untouched beginning and the tagged word alone would take
    // 31 + 14 = 45 bytes. Passing this check and the bound of 43 together requires the beginning
    // to be shortened.
    EXPECT_NE(teaser.find("<b>Bahnhof</b>"), std::string::npos) << teaser;
    EXPECT_LE(teaser.size(), 43u) << teaser;
    TeraTeaser two(id(), nullptr, nullptr, 100);
    two.add_match("Bahnhof", 0, 255, 0);
    two.add_match("strasse", 1, 200, 0);
    const std::string many =
        "Here the Bahnhof lies at the end of a long strasse which runs past a Bahnhof and more strasse words "
        "at the "
        "very end of text";
    // The gaps between marks, 27 and 19 bytes, are under the gap limit of 33 and stay whole. Up to
    // the third mark the teaser has 97 bytes, and "..." brings it to exactly 100, leaving no room
    // for the second "strasse".
    EXPECT_STREQ(two.generate_teaser(many.c_str(), &arena, 0, 0, -1),
                 "Here the <b>Bahnhof</b> lies at the end of a long <b>strasse</b> which runs past a "
                 "<b>Bahnhof</b>...");
}

TEST(TeraTeaserCore, MarksWithoutShorteningAndCutsToTheLimit) {
    const char* words[] = {"bahnhof", "strasse"};
    AceAttach arena;
    const std::string text = "Die Bahnhofstrasse liegt weit weg von der Hauptstrasse im Westen der Stadt";
    // Length 0 and fragment 0 switch off both kinds of shortening, so only the marking shows.
    // Adjacent matches keep separate tags.
    const std::string full = TeraMap::make_teaser(text.c_str(), 2, words, id(), "[", "]", 0, 0, &arena);
    // Up to two matches per word, "bahnhof" with one replaced letter.
    EXPECT_EQ(full, "Die [Bahnhof][strasse] liegt weit weg von der Haupt[strasse] im Westen der Stadt")
        << full;
    const char* lower[] = {"Bahnhof"};
    const std::string one = TeraMap::make_teaser(text.c_str(), 1, lower, id(), "<b>", "</b>", 0, 0, &arena);
    EXPECT_EQ(one, "Die <b>Bahnhof</b>strasse liegt weit weg von der Hauptstrasse im Westen der Stadt");
    // Unlike generate_teaser, which may run 3 bytes over, the core counts tags and "..." within
    // the length, so the bound here has no allowance.
    for (int length = 10; length < 90; length += 7) {
        const std::string cut =
            TeraMap::make_teaser(text.c_str(), 1, lower, id(), "<b>", "</b>", length, 5, &arena);
        EXPECT_LE(static_cast<int>(cut.size()), length) << cut;
    }
    // A fragment without a length trims single pieces only: "Die " has 4 tokens and stays, while
    // the long tail is cut to its first 6 tokens, "strass", and "...".
    const std::string trimmed =
        TeraMap::make_teaser(text.c_str(), 1, lower, id(), "<b>", "</b>", 0, 6, &arena);
    EXPECT_EQ(trimmed, "Die <b>Bahnhof</b>strass...") << trimmed;
    const std::string plain =
        TeraMap::make_teaser(text.c_str(), 1, lower, id(), nullptr, nullptr, 13, 0, &arena);
    EXPECT_EQ(plain, "Die Bahnho...");  // 10 tokens and "..."
}

TEST(TeraTeaserEscape, MarkupInTheTextIsEscapedAndValidates) {
    const std::string text =
        "<script>alert('x')</script> & \"quotes\" before the Bahnhof <i>and</i> after it, " +
        std::string(80, 'z');
    TeraTeaser t(id(), nullptr, nullptr, 60);
    t.add_match("Bahnhof", 0, 255, 0);
    AceAttach arena;
    // The limit of 2000 leaves room for the whole escaped text, while -1 takes the teaser's own 60
    // and forces cuts, where an entity could be split.
    std::vector<std::string> teasers = {t.generate_teaser(text.c_str(), &arena, 0, 0, 2000),
                                        t.generate_teaser(text.c_str(), &arena, 0, 0, -1)};
    const char* words[] = {"Bahnhof"};
    teasers.push_back(TeraMap::make_teaser(text.c_str(), 1, words, id(), "<b>", "</b>", 0, 0, &arena));
    teasers.push_back(TeraMap::make_teaser(text.c_str(), 1, words, id(), "<b>", "</b>", 50, 8, &arena));
    TeraTeaser fresh(id(), nullptr, nullptr, 60);
    // No match string is added to this teaser, so the mark that the loop expects has to come from
    // the query word itself.
    fresh.add_query_word("Bahnhof");
    teasers.push_back(fresh.generate_teaser(text.c_str(), &arena, 0, 0, -1));
    for (const std::string& s : teasers) {
        // No element but the tags.
        std::string rest = s;
        // With the teaser's own tags removed, a remaining "<" could only have come from the text.
        for (const char* tag : {"<b>", "</b>"})
            for (size_t at; (at = rest.find(tag)) != std::string::npos;) rest.erase(at, strlen(tag));
        EXPECT_EQ(rest.find('<'), std::string::npos) << s;
        EXPECT_NE(s.find("<b>Bahnhof</b>"), std::string::npos) << s;
        const std::string path = testing::TempDir() + "teaser.xml";
        // The enclosing element gives the parser the single root that XML requires. The stream is
        // a temporary, closed at the end of this statement, so the file is complete before xmllint
        // reads it. An entity cut in half would make the document malformed.
        std::ofstream(path) << "<p>" << s << "</p>\n";
        const int status = std::system(("xmllint --noout " + path + " 2>&1").c_str());
        // -1 means that no shell could be started and must be ruled out before the exit code is
        // taken from the status. 127 is the shell's code for a command it cannot find, which keeps
        // a missing tool apart from a rejected teaser.
        ASSERT_NE(status, -1);
        ASSERT_NE(WEXITSTATUS(status), 127) << "needs xmllint (libxml2-utils)";
        EXPECT_EQ(status, 0) << s;
        std::remove(path.c_str());
    }
    // The teaser with limit 60 may end in "..." beyond it, hence 63; the core's limit of 50 is
    // strict.
    EXPECT_LE(teasers[1].size(), 63u);
    EXPECT_LE(teasers[3].size(), 50u);
    // Escaping off keeps the text as it is.
    t.set_escape(TERA_TEASER_ESCAPE_OFF);
    // The mode takes effect on the next teaser without adding the match again, and the markup at
    // the start of the text now comes through unchanged.
    EXPECT_NE(std::string(t.generate_teaser(text.c_str(), &arena, 0, 0, 2000)).find("<script>"),
              std::string::npos);
}

}  // namespace
