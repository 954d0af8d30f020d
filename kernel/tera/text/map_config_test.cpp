/*
 * Checks TeraMapConfig through what it produces. The tests set tokens, apply mapping steps, then
 * read token_map and token_list directly or compile a map and run text through it. UTF-8 and
 * code-page configurations are set against each other, since numbering, refusals and return values
 * differ between them. Token numbers in the expectations follow from the set_tokens call above
 * them, so changing a set changes the numbers below it. Steps run in a deliberate order, because a
 * step copies the tokens its targets have at that moment.
 */
#include "tera/text/map_config.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/test_support.h"
#include "tera/text/code_page.h"
#include "tera/text/map.h"

namespace {

// Collects every message; installed as the default reporter while alive.
std::string bytes(const char* s) {
    // A null result becomes visible text, so a failed mapping shows as a mismatch; building a
    // std::string from a null pointer would be undefined.
    return s ? std::string(s) : std::string("<null>");
}

// The token string of text through a fresh compile of config.
std::string mapped(TeraMapConfig& config, const char* text, int noGlob = 1) {
    // Compiling on each call makes the result reflect the steps applied so far. bytes copies the
    // string out before the arena and the map are destroyed at return.
    std::unique_ptr<TeraMap> map(config.compile());
    AceAttach arena;
    return bytes(map->map_string(text, noGlob, &arena));
}

// The text of the tokens of text (map, then unmap).
std::string normal(TeraMapConfig& config, const char* text) {
    // Characters without a token vanish from this text, so the expected strings below often lack
    // blanks or capitals. The text shows the character that made the token, not the one that was
    // mapped to it.
    std::unique_ptr<TeraMap> map(config.compile());
    AceAttach arena;
    return bytes(map->normalize(text, 1, &arena));
}

// Joins condition and detail with "|", which is left out when there is no detail. The condition
// keeps its own line feed, hence expectations such as "Error in token set\n|Token Set: Z-A".
std::string exception_text(const AceException& e) {
    std::string s = e.condition ? e.condition : "";
    if (e.detail) s += std::string("|") + e.detail;
    return s;
}

// Owns a fresh directory for one test and removes it with its contents on destruction. dir stays
// empty when creation failed, so a test must check it before writing.
class TempDir {
  public:
    TempDir() {
        std::string pattern = testing::TempDir() + "tera_cfg_XXXXXX";
        // mkdtemp overwrites the six X characters in place, so it needs a writable buffer with a
        // terminating zero.
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        const char* made = mkdtemp(buf.data());
        dir = made ? made : "";
    }
    ~TempDir() {
        if (!dir.empty()) {
            // The removal goes through a shell; the quotes keep a path with blanks in one piece.
            std::string command = "rm -rf '" + dir + "'";
            if (std::system(command.c_str()) != 0) ADD_FAILURE() << "cannot remove " << dir;
        }
    }
    std::string write(const char* name, const std::string& content) const {
        std::string p = dir + "/" + name;
        // Binary mode keeps the bytes as given, so the "\r\n" of a test reaches the parser
        // unchanged on every platform.
        FILE* f = std::fopen(p.c_str(), "wb");
        if (f) {
            std::fwrite(content.data(), 1, content.size(), f);
            std::fclose(f);
        }
        return p;
    }
    std::string dir;
};

}  // namespace

// ---------------------------------------------------------------------------
// The configuration that makes spellings of one name equal

TEST(TeraMapConfigName, UpperCaseAndAccentsGiveOneTokenString) {
    TeraMapConfig config(nullptr);
    // A to Z become tokens 1 to 26 and the digits 27 to 36. "Müller" should therefore give 13, 21,
    // 12, 12, 5, 18: ü takes the token of u, which map_upper has already set to that of U.
    config.set_tokens("A-Z0-9");
    // a to z account for 26 pairs; a higher count shows that the table reaches beyond ASCII.
    EXPECT_GT(config.map_upper(), 26);
    EXPECT_GT(config.deaccentuate(), 26);
    std::unique_ptr<TeraMap> map(config.compile());
    AceAttach arena;
    const std::string muller = bytes(map->map_string("Müller", 1, &arena));
    EXPECT_EQ(muller, bytes(map->map_string("MULLER", 1, &arena)));
    EXPECT_EQ(muller, bytes(map->map_string("muller", 1, &arena)));
    EXPECT_EQ(muller, bytes(map->map_string("MÜLLER", 1, &arena)));
    // Upper case comes back because token_list still holds the characters given to set_tokens; the
    // mapping steps only lead more characters to those tokens.
    EXPECT_EQ(bytes(map->unmap(muller.c_str(), &arena)), "MULLER");
    EXPECT_EQ(map->compare("Müller", "MULLER", 1), 0);

    // The same through the option string.
    TeraMapConfig flags(nullptr);
    flags.set_tokens("A-Z0-9");
    ASSERT_EQ(flags.set_complex_flags("-map_upper -map_accents", nullptr), 0);
    EXPECT_EQ(mapped(flags, "Müller"), muller);
}

TEST(TeraMapConfigName, OrderOfTheSteps) {
    // Upper-casing first: é becomes E through e.
    TeraMapConfig upperFirst(nullptr);
    // A to Z are 1 to 26 and a to z 27 to 52. map_upper moves e from 31 to 5, and deaccentuate
    // then copies 5 to é.
    upperFirst.set_tokens("A-Za-z");
    upperFirst.map_upper();
    upperFirst.deaccentuate();
    EXPECT_EQ(upperFirst.get_tokens(0xE9), upperFirst.get_tokens('E'));

    // Accents first with lower-case tokens: é becomes e.
    TeraMapConfig accentsFirst(nullptr);
    // Here e is token 5 and é copies it. map_upper changes neither, since E has no token to give;
    // it writes to the lower-case character, so E itself stays at 0.
    accentsFirst.set_tokens("a-z");
    accentsFirst.deaccentuate();
    accentsFirst.map_upper();
    EXPECT_EQ(accentsFirst.get_tokens(0xE9), accentsFirst.get_tokens('e'));
    EXPECT_EQ(accentsFirst.get_tokens('E'), 0u);

    // A letter whose upper-case form has no accent-free pair of its own (such
    // as U+024B) reaches a token only when upper-casing comes first.
    TeraPairTable upper = tera_get_pairs(TERA_UPPER_PAIRS);
    TeraPairTable plain = tera_get_pairs(TERA_DEACCENT_PAIRS);
    int tested = 0;
    for (int i = 0; i < plain.count; i++) {
        const TeraCharPair& p = plain.records[i];
        // Only pairs ending in a to z are of use, because the check below finds the capital by
        // subtracting 32.
        if (p.to < 'a' || p.to > 'z') continue;
        const TeraCharPair* up = upper.find(p.from);
        // Keeps the letters that upper-casing alone cannot bring to a token. é is skipped, for
        // instance: its capital É has a pair to E, so accents first would still give it a token
        // through É.
        if (!up || up->to < 128 || plain.find(up->to)) continue;
        TeraMapConfig first(nullptr), second(nullptr);
        first.set_tokens("A-Z");
        second.set_tokens("A-Z");
        // With U+024B, q first takes the token of Q and U+024B then copies it from q. In the other
        // order q has no token yet when accents are removed, and the capital U+024A never gets
        // one, so the result stays 0.
        first.map_upper();
        first.deaccentuate();
        second.deaccentuate();
        second.map_upper();
        EXPECT_EQ(first.get_tokens(p.from), first.get_tokens(p.to - 32)) << p.from;
        EXPECT_EQ(second.get_tokens(p.from), 0u) << p.from;
        tested++;
    }
    // Without this the test would pass even if the conditions above skipped the whole table.
    EXPECT_GT(tested, 0);
}

// ---------------------------------------------------------------------------
// Token sets

TEST(TeraMapConfigTokens, NumberingByMode) {
    TeraMapConfig page("iso8859-1");
    EXPECT_FALSE(page.is_utf8());
    // The result is the next free number, so two tokens give 3. Code-page mode numbers by byte
    // value, A before Z, whatever the order in the set; UTF-8 mode below keeps the written order.
    EXPECT_EQ(page.set_tokens("ZA"), 3);
    EXPECT_EQ(page.token_map['A'], 1u);
    EXPECT_EQ(page.token_map['Z'], 2u);
    EXPECT_EQ(page.token_list[1], uint32_t('A'));

    TeraMapConfig utf8(nullptr);
    EXPECT_TRUE(utf8.is_utf8());
    EXPECT_EQ(utf8.set_tokens("ZA"), 3);
    EXPECT_EQ(utf8.token_map['Z'], 1u);
    EXPECT_EQ(utf8.token_map['A'], 2u);

    TeraMapConfig hyphen(nullptr);
    // The leading hyphen is a character of its own and takes 1; the range a-c then takes 2 to 4,
    // leaving 5 as the next number.
    EXPECT_EQ(hyphen.set_tokens("-a-c"), 5);
    EXPECT_EQ(hyphen.token_list[1], uint32_t('-'));
    EXPECT_EQ(hyphen.token_list[2], uint32_t('a'));
    EXPECT_EQ(hyphen.token_list[4], uint32_t('c'));
    TeraMapConfig trailing(nullptr);
    EXPECT_EQ(trailing.set_tokens("xé-"), 4);
    EXPECT_EQ(trailing.token_list[2], 0xE9u);
    EXPECT_EQ(trailing.token_list[3], uint32_t('-'));
    // é is the bytes C3 A9. The entry of its lead byte holds only the marker that sends a lookup
    // on to unicode_map.
    EXPECT_EQ(trailing.token_map[0xC3], TERA_MAP_UTF8_LEAD);
    // A range of code points and a repeated character.
    TeraMapConfig greek(nullptr);
    // α, β and γ take 1 to 3. The second α already has a token and uses no number, whereas a
    // repeated byte is an error in code-page mode.
    EXPECT_EQ(greek.set_tokens("α-γα"), 4);
    EXPECT_EQ(greek.get_tokens(0x3B2), 2u);

    // The default set: ASCII maps to itself.
    TeraMapConfig plain("ascii");
    EXPECT_EQ(plain.set_tokens(nullptr), 128);
    EXPECT_EQ(plain.token_map['q'], uint32_t('q'));
    EXPECT_EQ(plain.token_map[200], 0u);
    // An unknown name is UTF-8.
    EXPECT_TRUE(TeraMapConfig("ASCII").is_utf8());
    EXPECT_TRUE(TeraMapConfig("utf-8").is_utf8());
}

TEST(TeraMapConfigTokens, RefusedSetsKeepThePreviousOnes) {
    TeraMapConfig page("cp1252");
    // Leaves num_tokens at 4 and B at 2. Had the refused "ABA" been taken up to its second A,
    // num_tokens would be 3 instead.
    page.set_tokens("A-C");
    const std::pair<const char*, const char*> cases[] = {
        {"Z-A", "Error in token set\n|Token Set: Z-A"},
        {"ABA", "Error in token set\n|Double Token: A"},
    };
    for (const auto& c : cases) {
        try {
            page.set_tokens(c.first);
            ADD_FAILURE() << "no exception for " << c.first;
        } catch (const AceException& e) {
            EXPECT_EQ(exception_text(e), c.second);
        }
        EXPECT_EQ(page.num_tokens, 4);
        EXPECT_EQ(page.token_map['B'], 2u);
    }
}

TEST(TeraMapConfigTokens, At250TokensNoMore) {
    TeraMapConfig config(nullptr);
    // 249 tokens are accepted.
    for (int i = 0; i < 249; i++) config.add_token_code_point(0x100 + i);
    // Numbering starts at 1, so 249 additions use tokens 1 to 249 and leave 250 as the next
    // number, which is never handed out.
    EXPECT_EQ(config.num_tokens, 250);
    // Adding an existing character is refused as well once the limit is reached.
    for (int c : {0x400, 0x100}) {
        try {
            config.add_token_code_point(c);
            ADD_FAILURE() << "no exception";
        } catch (const AceException& e) {
            EXPECT_STREQ(e.condition, "Cannot set any more tokens. Maximal number of tokens is 250");
        }
    }
    EXPECT_EQ(config.num_tokens, 250);
    EXPECT_EQ(config.token_list[249], uint32_t(0x100 + 248));
    std::unique_ptr<TeraMap> map(config.compile());
    EXPECT_EQ(map->num_tokens, 250);
    EXPECT_EQ(map->map_code_point(0x100 + 248), 249u);

    // A UTF-8 token set over the limit: the tokens before stay.
    TeraMapConfig set(nullptr);
    // The range holds 336 code points. The first 249 get tokens and the next one throws, so unlike
    // a refused code-page set this one leaves its tokens behind.
    EXPECT_THROW(set.set_tokens("\xC4\x80-\xC9\x8F"), AceException);  // U+0100 to U+024F
    EXPECT_EQ(set.num_tokens, 250);
}

TEST(TeraMapConfigTokens, AddToken) {
    TeraMapConfig utf8(nullptr);
    utf8.add_token("\\t");
    utf8.add_token("é");
    // The doubled backslash passes the escape on to add_token, which decodes it to A. The second é
    // below finds its token and adds none, so three tokens leave num_tokens at 4.
    utf8.add_token("\\x41");
    utf8.add_token("é");
    EXPECT_EQ(utf8.num_tokens, 4);
    EXPECT_EQ(utf8.token_list[1], uint32_t('\t'));
    EXPECT_EQ(utf8.token_list[2], 0xE9u);
    EXPECT_EQ(utf8.token_list[3], uint32_t('A'));

    TeraMapConfig page("iso8859-1");
    page.add_token("\\xe9");
    page.add_token("z");
    EXPECT_EQ(page.token_map[0xE9], 1u);
    EXPECT_EQ(page.token_map['z'], 2u);
    std::unique_ptr<TeraMap> map(page.compile());
    AceAttach arena;
    // t has no token and is dropped, leaving only the tokens of é and z.
    EXPECT_EQ(bytes(map->map_string("\xE9tz", 1, &arena)), "\x01\x02");
}

// ---------------------------------------------------------------------------
// Mappings

TEST(TeraMapConfigMappings, SetMapByMode) {
    TeraMapConfig utf8(nullptr);
    utf8.set_tokens("a-z");
    EXPECT_EQ(utf8.set_map("ss", "ß"), 0);
    EXPECT_EQ(utf8.set_map("ae", "ä-å"), 0);  // a range of code points
    EXPECT_EQ(utf8.set_map("ZZ", "a"), 0);    // no tokens: nothing changes
    EXPECT_EQ(utf8.set_map(nullptr, "a"), -1);
    // S, K and the blanks have no token and disappear: "trasse", then "aese" twice, once from ä
    // and once from å.
    EXPECT_EQ(normal(utf8, "Straße Käse Kåse"), "trasseaeseaese");

    TeraMapConfig page("iso8859-1");
    page.set_tokens("a-z");
    EXPECT_EQ(page.set_map("ZZ", "a"), 0);  // no tokens: unmaps
    EXPECT_EQ(page.token_map['a'], 0u);
    EXPECT_EQ(page.set_map("e", "\\xe8-\\xeb"), 0);  // high bytes by escape
    EXPECT_EQ(page.set_map("ss", "\xDF"), 0);
    {
        // A descending range in from is reported and gives -1 rather than throwing as in
        // set_tokens, so the message has to be collected here.
        AceDefaultCollectReporter quiet;  // the refusal is reported
        EXPECT_EQ(page.set_map("b", "z-x"), -1);
        EXPECT_NE(quiet.text().find("expand_byte_set"), std::string::npos);
    }
    std::unique_ptr<TeraMap> map(page.compile());
    AceAttach arena;
    // The literal is split because a hex escape takes in every hex digit that follows; "\xDFe"
    // would be read as one oversized character. The letter a is missing from the result since "ZZ"
    // unmapped it.
    EXPECT_EQ(bytes(map->normalize("caf\xE9 stra\xDF"
                                   "e",
                                   1, &arena)),
              "cfestrsse");
    EXPECT_FALSE(map->is_utf8());
}

TEST(TeraMapConfigMappings, LongSequences) {
    TeraMapConfig page("cp1252");
    page.set_tokens("a-z");
    try {
        page.set_map("abcde", "x");
        ADD_FAILURE() << "no exception";
    } catch (const AceException& e) {
        EXPECT_EQ(exception_text(e), "Error in token mapping\n|Sequence too long: abcde");
    }
    // The refused mapping leaves x with its own token 24. UTF-8 mode below keeps the first four
    // tokens and reports the rest instead.
    EXPECT_EQ(page.token_map['x'], uint32_t('x' - 'a' + 1));

    TeraMapConfig utf8(nullptr);
    utf8.set_tokens("a-z");
    testing::internal::CaptureStdout();
    EXPECT_EQ(utf8.set_map("abcdef", "x"), 0);
    // One report for the text, however many of its characters no longer fit.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Substitution sequences is longer than 4 characters:abcdef\n");
    EXPECT_EQ(normal(utf8, "x"), "abcd");
    testing::internal::CaptureStdout();
    EXPECT_EQ(utf8.set_map(std::string(100000, 'y').c_str(), "z"), 0);
    // The size is that of the prefix, the line feed and 100000 characters, so the text is printed
    // once and in full.
    EXPECT_EQ(testing::internal::GetCapturedStdout().size(),
              std::string("Substitution sequences is longer than 4 characters:\n").size() + 100000);
    EXPECT_EQ(normal(utf8, "z"), "yyyy");
}

TEST(TeraMapConfigMappings, Tables) {
    TeraMapConfig config(nullptr);
    // The blank at the end of the set is needed: the two space steps copy its token and would have
    // nothing to give without it.
    config.set_tokens("A-Za-z0-9 ");
    EXPECT_GT(config.map_whitespaces(), 0);
    EXPECT_EQ(config.map_spaces(), 4);
    EXPECT_EQ(config.map_currency(), 0);
    EXPECT_GT(config.expand_compat(), 0);
    EXPECT_EQ(normal(config,
                     "a\tb\xE2\x80\x83"
                     "c_d-e/f\\g"),
              "a b c d e f g");
    // One half decomposes to 1, a fraction slash and 2; the slash has no token, so "12" remains.
    EXPECT_EQ(normal(config, "x\xC2\xB2 \xC2\xBD"), "x2 12");  // superscript two, one half
    EXPECT_EQ(normal(config,
                     "\xE2\x82\xAC"
                     "5 $"),
              "E5 S");

    TeraMapConfig latin(nullptr);
    latin.set_tokens("A-Za-z");
    testing::internal::CaptureStdout();  // some romanisations exceed four tokens
    EXPECT_GT(latin.any_to_latin(), 100);
    EXPECT_NE(
        testing::internal::GetCapturedStdout().find("Substitution sequences is longer than 4 characters:"),
        std::string::npos);
    // This works on Cyrillic pairs too: the capital О already carries the token of Latin O, and
    // the pair from о to О copies it to the small letter.
    latin.map_upper();
    EXPECT_EQ(normal(latin, "Москва"), "MOSKVA");

    TeraMapConfig accents(nullptr);
    // The two combining signs need tokens of their own; otherwise only the plain letter of a
    // decomposition would be left.
    accents.set_tokens("A-Za-z\xCC\x80\xCC\x88");  // grave and diaeresis
    EXPECT_GT(accents.expand_accents(), 0);
    EXPECT_EQ(normal(accents, "\xC3\x80\xC3\xA4"),
              "A\xCC\x80"
              "a\xCC\x88");

    TeraMapConfig lower(nullptr);
    lower.set_tokens("a-z");
    EXPECT_GT(lower.map_lower(), 0);
    EXPECT_EQ(normal(lower, "ABC"), "abc");
}

TEST(TeraMapConfigMappings, TablesInCodePageMode) {
    TeraMapConfig page("cp1252");
    page.set_tokens("A-Z0-9");
    // The count is 0 in this mode even though the mappings are made, so the check that matters is
    // the normalized text below.
    EXPECT_EQ(page.map_upper(), 0);
    EXPECT_EQ(page.deaccentuate(), 0);
    page.map_currency();
    std::unique_ptr<TeraMap> map(page.compile());
    AceAttach arena;
    EXPECT_EQ(bytes(map->normalize("M\xFCller", 1, &arena)), "MULLER");
    EXPECT_EQ(bytes(map->map_string("M\xFCller", 1, &arena)), bytes(map->map_string("muller", 1, &arena)));
    // The euro sign is found through the page's byte table at 0x80 and takes the token of E; the
    // blank has no token.
    EXPECT_EQ(bytes(map->normalize("\x80 5", 1, &arena)),
              "E5");  // the euro sign of cp1252  // the euro sign of cp1252

    TeraMapConfig compat("iso8859-1");
    compat.set_tokens("a-z0-9");
    EXPECT_GT(compat.expand_compat(), 0);
    EXPECT_EQ(normal(compat, "\xB2\xBD"), "212");
}

TEST(TeraMapConfigMappings, UmlautsAndLookAlikes) {
    TeraMapConfig config(nullptr);
    config.set_tokens("A-Z");
    // Must come before expand_umlauts: ü takes the tokens u and e have at that moment. With only A
    // to Z set, the reverse order would find no tokens for them.
    config.map_upper();
    config.expand_umlauts();
    std::unique_ptr<TeraMap> map(config.compile());
    AceAttach arena;
    EXPECT_EQ(bytes(map->normalize("Müller Straße Öl \xE1\xBA\x9E", 1, &arena)), "MUELLERSTRASSEOELSS");

    TeraMapConfig page("iso8859-1");
    page.set_tokens("a-zA-Z");
    page.expand_umlauts();
    EXPECT_EQ(normal(page, "M\xFCller \xC4pfel"), "MuellerAepfel");

    TeraMapConfig ocr(nullptr);
    ocr.set_tokens("0-9");
    ocr.map_ocr_chars();
    EXPECT_EQ(normal(ocr, "OoIilLzZSsGbBg"), "00111122556689");
}

// ---------------------------------------------------------------------------
// Glob characters

TEST(TeraMapConfigGlobs, GlobCharsAndSpecials) {
    TeraMapConfig keep(nullptr);
    // a to z are 1 to 26, "?" is 27 and "|" is 28. Without force "?" keeps its token, but "|" is
    // cleared all the same.
    keep.set_tokens("a-z?|");
    keep.map_glob_chars(0);
    EXPECT_EQ(keep.token_map['?'] & 0xFF, 27u);  // the token stays
    EXPECT_EQ(keep.token_map['|'], 0u);
    // A glob token sits in the second byte with the low byte zero: 0xFB00 stands for token 0xFB,
    // which is also its index in token_list.
    EXPECT_EQ(keep.token_map['['], 0xFB00u);
    EXPECT_EQ(keep.token_list[0xFB], uint32_t('['));
    keep.map_glob_chars(1);
    EXPECT_EQ(keep.token_map['?'], 0xFA00u);
    EXPECT_EQ(keep.token_map['*'], 0xFF00u);

    TeraMapConfig some(nullptr);
    some.set_tokens("a-z");
    // One bracket sets both, and x is no glob character, so it keeps token 24.
    some.map_globs("]|x");
    EXPECT_EQ(some.token_map['['], 0xFB00u);
    EXPECT_EQ(some.token_map[']'], 0xFC00u);
    EXPECT_EQ(some.token_map['|'], 0xFD00u);
    EXPECT_EQ(some.token_map['?'], 0u);
    EXPECT_EQ(some.token_map['x'], 24u);
    some.map_globs(nullptr);
    EXPECT_EQ(some.token_map['?'], 0xFA00u);

    TeraMapConfig specials(nullptr);
    specials.set_tokens("a-z");
    // The zero altStop is filled in as ")". The other arguments are wildcard, wildseq, wordSep and
    // altSeg, checked in that order below.
    EXPECT_EQ(specials.map_specials('(', 0, '#', '+', '/', '!'), 0);
    EXPECT_EQ(specials.token_map[')'], 0xFC00u);
    EXPECT_EQ(specials.token_map['#'], 0xFA00u);
    EXPECT_EQ(specials.token_map['+'], 0xFF00u);
    EXPECT_EQ(specials.token_map['/'], 0xFD00u);
    EXPECT_EQ(specials.token_map['!'], 0xFE00u);
    // "<" has no closing partner of its own and is refused without an altStop; "(" is refused with
    // one that does not match it.
    EXPECT_EQ(specials.map_specials('<', 0, 0, 0, 0, 0), -1);
    EXPECT_EQ(specials.map_specials('(', '>', 0, 0, 0, 0), -1);
    EXPECT_EQ(specials.map_specials('<', '>', 0, 0, 0, 0), 0);
    EXPECT_EQ(specials.token_map['<'], 0xFB00u);
    // An altStart of 0 makes the whole call do nothing and still return 0, so "?" stays unmapped.
    EXPECT_EQ(specials.map_specials(0, ']', '?', 0, 0, 0), 0);
    EXPECT_EQ(specials.token_map['?'], 0u);
    // In UTF-8 mode a byte of 128 or more is only part of a character and cannot carry a special
    // token.
    EXPECT_EQ(specials.map_specials('<', char(0xC3), 0, 0, 0, 0), -1);

    std::unique_ptr<TeraMap> map(specials.compile());
    AceAttach arena;
    // The second argument is 0 here, so the special characters yield their glob tokens between the
    // letters' 1, 2 and 3.
    EXPECT_EQ(bytes(map->map_string("<ab>#c+", 0, &arena)), "\xFB\x01\x02\xFC\xFA\x03\xFF");
    EXPECT_EQ(map->alt_len("<ab>#c", 0), 3);
}

// ---------------------------------------------------------------------------
// Option strings and mapping files

TEST(TeraMapConfigFiles, ComplexFlagsRefuseUnknownOptions) {
    TeraMapConfig config(nullptr);
    config.set_tokens("A-Z");
    AceDefaultCollectReporter rep;
    EXPECT_EQ(config.set_complex_flags("-map_upper -no_such_flag", &rep), -1);
    EXPECT_NE(rep.text().find("Unrecognized option 'no_such_flag'"), std::string::npos);
    EXPECT_NE(rep.text().find("parser.parse(complex_flags, rep)"), std::string::npos);
    // The valid -map_upper in front had no effect either: the whole string is parsed before the
    // first step runs.
    EXPECT_EQ(config.get_tokens('a'), 0u);  // nothing applied
    EXPECT_EQ(config.set_complex_flags(nullptr, &rep), 0);
    // The steps run in their fixed order, not that of the string. ä becomes "AE" as upper-casing
    // comes first, and "-" vanishes because the blank has no token.
    EXPECT_EQ(config.set_complex_flags("-MAP_UPPER -expand_umlauts -map_spaces", &rep), 0);
    EXPECT_EQ(normal(config, "ä-b"), "AEB");
}

TEST(TeraMapConfigFiles, MappingFileStopsAtTheFirstBadLine) {
    TempDir dir;
    // Stops here because write would otherwise build paths in the root directory.
    ASSERT_FALSE(dir.dir.empty());
    TeraMapConfig config(nullptr);
    config.set_tokens("a-z");
    // The range ö-ø covers U+00F6 to U+00F8. In the last line only the first TAB separates; the
    // second is part of the target text and has no token, which leaves "qr".
    const std::string good = dir.write("good.txt", "ä\tae\r\nö-ø\too\nx\tq\tr\n");
    AceDefaultCollectReporter rep;
    EXPECT_EQ(config.parse_map_file(good.c_str(), &rep), 0);
    EXPECT_EQ(normal(config, "äöøx"), "aeooooqr");  // the second TAB belongs to "to"

    const std::string bad = dir.write("bad.txt", "ü\tue\n\nß\tss\n");
    EXPECT_EQ(config.parse_map_file(bad.c_str(), &rep), -1);
    EXPECT_NE(
        rep.text().find("Bad formatted line in mapping file, expect lines to be tab separated from to pairs"),
        std::string::npos);
    EXPECT_NE(rep.text().find("parse_map_file_line(line, rep)"), std::string::npos);
    EXPECT_EQ(normal(config, "üß"), "ue");  // the line before stays applied, the one after is not read

    // The messages collected above already contain "Bad formatted line", so without clearing the
    // next check would pass whatever the call reports.
    rep.clear();
    EXPECT_EQ(config.parse_map_file_line("no tab here", &rep), -1);
    EXPECT_NE(rep.text().find("Bad formatted line"), std::string::npos);
    // C3 announces a two-byte character, but "(" is no continuation byte.
    EXPECT_EQ(config.parse_map_file_line("\xC3(\tx", &rep), -1);  // invalid UTF-8 is reported
    EXPECT_NE(rep.text().find("ERROR: non UTF-8 char in stream"), std::string::npos);
    EXPECT_EQ(config.parse_map_file((dir.dir + "/missing.txt").c_str(), &rep), -1);

    TeraMapConfig page("iso8859-1");
    page.set_tokens("a-z");
    // The escapes are stored as plain text and decoded only when the line is applied; the result
    // below checks both ends of the range.
    const std::string escapes = dir.write("page.txt", "\\xe0-\\xe5\ta\n");
    EXPECT_EQ(page.parse_map_file(escapes.c_str(), &rep), 0);
    EXPECT_EQ(normal(page, "\xE0\xE5"), "aa");
}

TEST(TeraMapConfigFiles, CompileIntoAGivenMap) {
    TeraMapConfig config(nullptr);
    // Without tokens the default set is used.
    std::unique_ptr<TeraMap> plain(config.compile());
    EXPECT_EQ(plain->num_tokens, 128);
    // No character above 127 was mapped, so the compiled map is not a UTF-8 one although its
    // configuration is in UTF-8 mode.
    EXPECT_FALSE(plain->is_utf8());

    TeraMapConfig utf8(nullptr);
    utf8.set_tokens("a-zäöü");
    utf8.map_lower();
    TeraMap map(nullptr);
    ASSERT_EQ(utf8.compile_map(&map), 0);
    EXPECT_TRUE(map.is_utf8());
    // 26 letters and three umlauts are 29 tokens, so the next number is 30; map_lower adds none.
    EXPECT_EQ(map.num_tokens, 30);
    AceAttach arena;
    EXPECT_EQ(bytes(map.normalize("ÄÖÜ", 0, &arena)), "äöü");
    // Compiling again replaces the unicode data.
    ASSERT_EQ(utf8.compile_map(&map), 0);
    EXPECT_EQ(bytes(map.normalize("ÄÖÜ", 0, &arena)), "äöü");
    EXPECT_EQ(utf8.compile_map(nullptr), -1);
}
