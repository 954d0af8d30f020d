/*
 * Tests the phonetic codes against fixed expectations in both encodings and, for Soundex and
 * Metaphone, against outside tools. Table cases go through helpers that code a text with a fresh
 * transform and compare plain strings. The tool comparisons write words to a temporary file, run
 * one shell command over it and pair words with output lines by position; a missing tool or word
 * list is a failure, not a skip. Later tests cover glob clean-up, invalid UTF-8, registry,
 * factory, stored form and maps shared between threads. The refusal test swaps the default
 * reporter and has to put it back.
 */
#include "tera/transform/phonetic.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/test_support.h"
#include "ace/io/file.h"
#include "ace/io/test_stored_form.h"

namespace {

using Phon = TeraPhoneticTransform;

// Codes text with a transform and an arena of its own. The result is copied into the string before
// the arena goes out of scope, so callers may keep it.
std::string code_of(int32_t mode, const char* text) {
    Phon t(mode);
    AceAttach arena;
    char* out = t.code(text, &arena);
    // A null result gets a visible marker, so that it can't be mistaken for the empty code of a
    // word without letters.
    return out ? out : "<null>";
}

// One row of a table test: text is given in the encoding of mode, so the same word may appear once
// as UTF-8 and once with a Latin-1 escape.
struct Case {
    int32_t mode;
    const char* text;
    const char* code;
};

void expect_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases)
        EXPECT_EQ(code_of(c.mode, c.text), c.code) << "mode " << c.mode << ": " << c.text;
}

// ---------------------------------------------------------------------------
// Outside tools

const char* const wordListPath = "/usr/share/dict/american-english";

// The words of the word list, one a line; empty when it is missing.
std::vector<std::string> read_word_list() {
    // A file that can't be opened makes the first getline fail, so a missing list and an empty one
    // look the same to the caller, who tests for empty.
    std::vector<std::string> words;
    std::ifstream in(wordListPath);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) words.push_back(line);
    return words;
}

// Writes words (one a line) into a temporary file and removes it when done.
class WordFile {
  public:
    // On failure path_ stays empty, which is how tool_codes learns of it. The stream is local to
    // the constructor, so its data is flushed and the file closed before a command reads it.
    explicit WordFile(const std::vector<std::string>& words) {
        std::string pattern = testing::TempDir() + "phonetic_words_XXXXXX";
        // mkstemp replaces the six X in place and creates the file, so pattern holds the real name
        // afterwards. The descriptor is closed at once because the stream below opens the file by
        // name.
        int fd = mkstemp(pattern.data());
        if (fd < 0) return;
        close(fd);
        path_ = pattern;
        std::ofstream out(path_, std::ios::binary);
        for (const std::string& w : words) out << w << '\n';
    }
    ~WordFile() {
        if (!path_.empty()) std::remove(path_.c_str());
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// Runs command through the shell and returns its output lines; false when it
// cannot be started or exits with a failure.
bool run_lines(const std::string& command, std::vector<std::string>* lines) {
    // Lines are appended, so the caller passes an empty vector if it wants this command's output
    // alone. Output read before a failure stays in lines even though the result is false.
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    std::string current;
    // c is an int because EOF has to stay distinct from the byte 0xFF. Text after the last newline
    // is not stored, so a command has to end its last line.
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
        if (c == '\n') {
            lines->push_back(current);
            current.clear();
        } else {
            current += char(c);
        }
    }
    // The exit status is known only after pclose. A child ended by a signal fails WIFEXITED and
    // counts as a failure too.
    int status = pclose(pipe);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The tool's codes of words, one per word, by a batch call of command with
// the word file's path appended; false when the tool is missing or fails.
bool tool_codes(const std::string& command, const std::vector<std::string>& words,
                std::vector<std::string>* codes) {
    // The file is removed when this object goes out of scope, which is after run_lines has read
    // the output to its end.
    WordFile file(words);
    if (file.path().empty()) return false;
    if (!run_lines(command + " '" + file.path() + "' 2>/dev/null", codes)) return false;
    // Callers match codes[i] with words[i], so a differing count makes the whole batch useless.
    // Since run_lines appends, codes must be empty on entry for this test to hold.
    return codes->size() == words.size();
}

// With -c the first argument after the program text is sys.argv[1], here the word file. chr(10)
// stands for the newline so that no further quotes or backslashes are needed inside the nested
// quoting.
const char* const jellyfishSoundex =
    "/usr/bin/python3 -W ignore -c 'import sys, jellyfish; "
    "[print(jellyfish.soundex(w.rstrip(chr(10)))) for w in open(sys.argv[1], encoding=\"utf-8\")]'";

// -n runs the program for each line of the word file. The single quotes keep the shell from
// expanding $_, and the doubled backslash reaches Perl as its own newline escape.
const char* const perlMetaphone = "perl -MText::Metaphone -ne 'chomp; print Metaphone($_), \"\\n\"'";

// Folds ASCII letters only; other bytes, such as those of a UTF-8 character, pass through
// unchanged.
std::string lower(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// ---------------------------------------------------------------------------
// SOUNDEX

TEST(TeraPhoneticSoundex, Codes) {
    // In Tymczak, m gives 5, c and z share 2 and collapse, and the a lets k add another 2: t522.
    // In JACKSON, c, k and s all give 2 and leave one digit, n gives 5, and a zero fills the code
    // to four places: j250.
    expect_cases({
        {Phon::SOUNDEX_UTF8, "Robert", "r163"},
        {Phon::SOUNDEX_UTF8, "Rupert", "r163"},
        {Phon::SOUNDEX_UTF8, "Tymczak", "t522"},
        {Phon::SOUNDEX_UTF8, "Ashcraft", "a261"},  // h does not separate s and c
        {Phon::SOUNDEX_UTF8, "Tyt", "t000"},       // nor does y
        {Phon::SOUNDEX_UTF8, "Pfister", "p236"},   // f repeats the first letter's digit
        {Phon::SOUNDEX_UTF8, "Lee", "l000"},
        {Phon::SOUNDEX_UTF8, "JACKSON", "j250"},
        {Phon::SOUNDEX_UTF8, "Müller", "m460"},
        {Phon::SOUNDEX, "M\xFCller", "m460"},  // Latin-1
        {Phon::SOUNDEX_UTF8, "O'Hara", "o600"},
        {Phon::SOUNDEX_UTF8, "123", ""},  // no letter
    });
}

// Where the tool and this code are known to differ. Words matching a rule are
// left out of the comparison with the word list; each rule has an example
// with both codes.
struct SoundexDifference {
    const char* rule;
    const char* reason;
    const char* word;
    const char* ours;
    const char* tool;
};

// The rows are checked against both codes. In Tyt both t have digit 3: with y ignored they merge
// into the first letter (t000), while the tool lets y part them (T300). The row on case has no
// filter in soundex_rule_applies; lower() takes care of it in the comparison.
const SoundexDifference soundexDifferences[] = {
    {"a y after the first letter",
     "y is read like h and w here, so it does not separate equal digits; the tool lets it separate them",
     "Tyt", "t000", "T300"},
    {"a y after the first letter", "as above", "Byblos", "b420", "B142"},
    {"an apostrophe",
     "characters other than letters are skipped here; the tool lets them separate equal digits", "AC's",
     "a200", "A220"},
    {"every word (compared case-folded)",
     "the first letter stays lower case here; the tool writes it upper case", "Robert", "r163", "R163"},
};

// The search for y starts at index 1 because a leading y is the first letter of the code and
// separates nothing: "yes" is compared, "Tyt" is left out. For an empty or one-letter word the
// search finds nothing.
bool soundex_rule_applies(const std::string& word) {
    return word.find_first_of("yY", 1) != std::string::npos || word.find('\'') != std::string::npos;
}

TEST(TeraPhoneticSoundex, AgreesWithJellyfishOnTheWordList) {
    std::vector<std::string> words;
    for (const SoundexDifference& d : soundexDifferences) words.push_back(d.word);
    std::vector<std::string> codes;
    if (!tool_codes(jellyfishSoundex, words, &codes))
        GTEST_FAIL() << "python3-jellyfish is not available (scripts/bootstrap installs what the tests need)";
    // Index i addresses the word, the tool's line and the table row alike. Checking the tool's
    // side too means that a tool which stops differing fails here, a sign that the matching filter
    // is out of date.
    for (size_t i = 0; i < words.size(); i++) {
        EXPECT_EQ(code_of(Phon::SOUNDEX_UTF8, words[i].c_str()), soundexDifferences[i].ours) << words[i];
        EXPECT_EQ(codes[i], soundexDifferences[i].tool) << words[i];
    }

    std::vector<std::string> all = read_word_list();
    if (all.empty())
        GTEST_FAIL() << "no word list at " << wordListPath
                     << " (scripts/bootstrap installs what the tests need)";
    words.clear();
    for (const std::string& w : all)
        if (!soundex_rule_applies(w)) words.push_back(w);
    // Guards against a filter or a short list that leaves so few words that agreement would prove
    // little.
    ASSERT_GT(words.size(), 50000u);
    // tool_codes compares the total number of lines with the number of words, so the codes of the
    // table words have to go first.
    codes.clear();
    ASSERT_TRUE(tool_codes(jellyfishSoundex, words, &codes));
    Phon t(Phon::SOUNDEX_UTF8);
    AceAttach arena;
    int disagreements = 0;
    for (size_t i = 0; i < words.size(); i++) {
        const char* ours = t.code(words[i].c_str(), &arena);
        // The counter grows only on a mismatch, because && skips its right side otherwise. The
        // first ten are reported one by one; later ones are only counted and appear in the total
        // below.
        if (lower(codes[i]) != ours && ++disagreements <= 10)
            ADD_FAILURE() << words[i] << ": " << ours << " but the tool says " << codes[i];
        // Releases the codes in batches so the arena doesn't grow with the list. It has to follow
        // the comparison, since ours points into the arena.
        if (i % 1024 == 0) arena.free_all();
    }
    EXPECT_EQ(disagreements, 0) << "of " << words.size() << " words";
}

// ---------------------------------------------------------------------------
// METAPHONE

// Words whose codes the tool shares: one or more per rule.
const char* const metaphoneSpots[] = {
    "Aeneid",  "Abel",   "gnome",  "knave",  "pneumatic", "wrong", "Xavier",   "Edward", "Iowa",
    "Oscar",   "Ursula", "Bob",    "cider",  "city",      "cycle", "church",   "ciao",   "cat",
    "dodge",   "edge",   "badger", "door",   "gem",       "goal",  "egg",      "jam",    "kite",
    "lamb",    "mother", "noon",   "phone",  "pot",       "queen", "rain",     "school", "ship",
    "mansion", "Asia",   "sit",    "nation", "partial",   "thumb", "vine",     "water",  "awful",
    "box",     "yes",    "boy",    "zoo",    "Thompson",  "fancy", "vacation", "judge",  "giraffe"};

// The codes are compared without case folding, so both sides have to write the same letter case.
// Words that fall under a variant rule belong in the next test, not in this list.
TEST(TeraPhoneticMetaphone, SpotChecksAgainstTheTool) {
    std::vector<std::string> words(std::begin(metaphoneSpots), std::end(metaphoneSpots));
    std::vector<std::string> codes;
    if (!tool_codes(perlMetaphone, words, &codes))
        GTEST_FAIL()
            << "libtext-metaphone-perl is not available (scripts/bootstrap installs what the tests need)";
    for (size_t i = 0; i < words.size(); i++)
        EXPECT_EQ(code_of(Phon::METAPHONE_UTF8, words[i].c_str()), codes[i]) << words[i];
}

// These expectations are fixed strings and the tool is not run. In "cece" both c stand before e
// and give S, and the second S collapses; in "Rocco" both c give K and leave one.
TEST(TeraPhoneticMetaphone, VariantRules) {
    // Each differs from the tool (its code in the comment) by a variant rule.
    expect_cases({
        {Phon::METAPHONE_UTF8, "white", "HT"},        // WH at the start gives H (tool HT as well)
        {Phon::METAPHONE_UTF8, "back", "BC"},         // CK gives C (BK)
        {Phon::METAPHONE_UTF8, "diagnose", "TNS"},    // G silent before N anywhere (TKNS)
        {Phon::METAPHONE_UTF8, "cece", "S"},          // repeats collapse by code (SS)
        {Phon::METAPHONE_UTF8, "Rocco", "RK"},        // (RKK)
        {Phon::METAPHONE_UTF8, "ghost", "KHST"},      // H written whenever reached (FST)
        {Phon::METAPHONE_UTF8, "knight", "NHT"},      // GH before a consonant: G silent, H written (NFT)
        {Phon::METAPHONE_UTF8, "watch", "WX"},        // TCH gives X (WTX)
        {Phon::METAPHONE_UTF8, "Kimberly", "KMBRL"},  // MB loses the B only at the end (KMRL)
    });
    // In "Schmidt" the D and T both give T and leave one, hence SKMT. In "xx" the first x stands
    // at the start and gives S, the second gives KS, together SKS.
    expect_cases({
        {Phon::METAPHONE_UTF8, "Café", "KF"},
        {Phon::METAPHONE, "Caf\xE9", "KF"},
        {Phon::METAPHONE_UTF8, "noah", "N"},  // a vowel and an H before the end are skipped
        {Phon::METAPHONE_UTF8, "Schmidt", "SKMT"},
        {Phon::METAPHONE_UTF8, "ssch", "SK"},  // the S of SCH collapses with an S before it
        {Phon::METAPHONE_UTF8, "xx", "SKS"},
    });
}

// ---------------------------------------------------------------------------
// KOELNER, EXOPHONE, SHAPE

TEST(TeraPhoneticKoelner, Codes) {
    // A vowel counts only at the start, as the 0 of Ascher shows, and equal neighbours collapse.
    // Müller gives M 6, LL 5, R 7. In Müller-Lüdenscheidt the hyphen doesn't split the word: after
    // 657 come L 5, D 2, N 6, SCH 8 and DT 2, giving 65752682.
    expect_cases({
        {Phon::KOELNER_UTF8, "Müller", "657"},
        {Phon::KOELNER_UTF8, "Mueller", "657"},
        {Phon::KOELNER_UTF8, "MÜLLER", "657"},
        {Phon::KOELNER, "M\xFCller", "657"},  // Latin-1
        {Phon::KOELNER_UTF8, "Wikipedia", "3412"},
        {Phon::KOELNER_UTF8, "Müller-Lüdenscheidt", "65752682"},
        {Phon::KOELNER_UTF8, "Breschnew", "17863"},
        {Phon::KOELNER_UTF8, "Xaver", "4837"},
        {Phon::KOELNER_UTF8, "Straße", "8278"},
        {Phon::KOELNER_UTF8, "STRAẞE", "8278"},
        {Phon::KOELNER,
         "Stra\xDF"
         "e",
         "8278"},
        {Phon::KOELNER_UTF8, "Strasse", "8278"},
        {Phon::KOELNER_UTF8, "4", "37"},         // VIER
        {Phon::KOELNER_UTF8, "Philipp", "351"},  // PH: 3
        {Phon::KOELNER_UTF8, "Celle", "85"},     // C at the start before E
        {Phon::KOELNER_UTF8, "Cornelia", "4765"},
        {Phon::KOELNER_UTF8, "Ascher", "087"},  // C after S
    });
}

TEST(TeraPhoneticExophone, Codes) {
    EXPECT_EQ(code_of(Phon::EXOPHONE_UTF8, "Smith"), code_of(Phon::EXOPHONE_UTF8, "Smyth"));
    expect_cases({
        {Phon::EXOPHONE_UTF8, "Smith", "SNEF"},
        {Phon::EXOPHONE_UTF8, "Meyer", "NEL"},
        {Phon::EXOPHONE_UTF8, "Maier", "NEL"},
        {Phon::EXOPHONE_UTF8, "Schmidt", "SNET"},
        {Phon::EXOPHONE_UTF8, "Philipp", "FELEP"},
        {Phon::EXOPHONE_UTF8, "Filip", "FELEP"},
        {Phon::EXOPHONE_UTF8, "007", "SELSELSEFEN"},
        {Phon::EXOPHONE_UTF8, "Straße", "STLESE"},
        {Phon::EXOPHONE_UTF8, "STRAẞE", "STLESE"},
        {Phon::EXOPHONE_UTF8, "Strasse", "STLESE"},
        {Phon::EXOPHONE, "Meyer", "NEL"},
    });
}

// Repeats stay in this code: Hello gives II, o, t, t, o. The ü of Müller adds nothing in either
// encoding, so both spellings give II, t, t, o, r.
TEST(TeraPhoneticShape, Codes) {
    expect_cases({
        {Phon::SHAPE, "Hello", "IIotto"},
        {Phon::SHAPE, "Mm", "IIrr"},
        {Phon::SHAPE, "Cd", "Oot"},
        {Phon::SHAPE, "!?2", "!?2"},  // other ASCII characters stay
        {Phon::SHAPE_UTF8, "Müller", "IIttor"},
        {Phon::SHAPE, "M\xFCller", "IIttor"},
    });
}

// ---------------------------------------------------------------------------
// Whole texts

TEST(TeraPhoneticText, WordsGlobsAndEdges) {
    // Clean-up runs before the split, so the blank inside "1[2 3]4 5" goes with its group and only
    // the later one separates words: "124 5". In "[*2]4" the first member is the star, which is
    // dropped without the 2 taking its place. A tab doesn't split, so "Rob\tRupert" is one word: b
    // 1, R 6, p 1.
    expect_cases({
        {Phon::SOUNDEX_UTF8, "Robert  Rupert", "r163  r163"},  // runs of blanks stay
        {Phon::SOUNDEX_UTF8, " Rob", " r100"},
        {Phon::SOUNDEX_UTF8, "Rob 123", "r100 "},     // a word without letters: an empty code
        {Phon::SOUNDEX_UTF8, "Rob\tRupert", "r161"},  // only blanks split
        {Phon::SOUNDEX_UTF8, "", ""},
        // Glob clean-up, seen through SHAPE, which keeps digits.
        {Phon::SHAPE, "1[23]4*5", "1245"},
        {Phon::SHAPE, "[[23]4", "24"},  // a run of "[" opens one group
        {Phon::SHAPE, "[]4", "4"},
        {Phon::SHAPE, "[*2]4", "4"},
        {Phon::SHAPE, "]1", "1"},
        {Phon::SHAPE, "12[34", "123"},  // a group not closed ends the text
        {Phon::SHAPE, "1[2 3]4 5", "124 5"},
        // In UTF-8 the first member is a whole character.
        {Phon::EXOPHONE_UTF8, "[ßx]", "S"},
        {Phon::EXOPHONE_UTF8, "[xß]", "K"},
        {Phon::EXOPHONE, "[\xDFx]", "S"},
    });
    EXPECT_EQ(code_of(Phon::EXOPHONE_UTF8, "Me[iy]er"), code_of(Phon::EXOPHONE_UTF8, "Meier"));
    // Clean-up leaves "Müeler": the star goes and the group becomes its first member e. The vowels
    // add no digit, so the code equals that of Müller.
    EXPECT_EQ(code_of(Phon::KOELNER_UTF8, "M*ü[el]ler"), "657");

    Phon t(Phon::SOUNDEX_UTF8);
    AceAttach arena;
    EXPECT_EQ(t.code(nullptr, &arena), nullptr);
    EXPECT_EQ(t.code("x", nullptr), nullptr);
}

// 0xC3 opens a two-byte UTF-8 sequence and "(" can't continue it. The even modes read it as a
// single byte, so the same text must pass there.
TEST(TeraPhoneticText, InvalidUtf8ThrowsInTheUtf8ModesOnly) {
    for (int32_t mode = 0; mode < Phon::NUM_MODES; mode++) {
        Phon t(mode);
        AceAttach arena;
        if (mode & 1)
            EXPECT_THROW(t.code("ab\xC3(", &arena), AceException) << mode;
        else
            EXPECT_NO_THROW(t.code("ab\xC3(", &arena)) << mode;
    }
}

// ---------------------------------------------------------------------------
// Registry, factory and stored form

Phon* as_phonetic(TeraTransform* t) {
    // Gives null both for a null pointer and for a transform of another class, so one ASSERT_NE on
    // the result covers both. Ownership stays with the caller.
    return dynamic_cast<Phon*>(t);
}

TEST(TeraPhoneticRegistry, RegisteredAtPriorityTwo) {
    // The loop runs to the end of the registry, so found would be the last node with this magic if
    // there were several.
    const TeraTransformNode* found = nullptr;
    for (const TeraTransformNode* n = tera_transform_first(); n; n = n->next)
        if (n->prototype->magic() == ace_str_to_magic("FONEX")) found = n;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->priority, 2);
    // A null name gives mode 0 even with a null encoding, although a null encoding after a keyword
    // selects the UTF-8 mode, as the next test shows.
    std::unique_ptr<TeraTransform> byDefault(found->prototype->create(nullptr, nullptr));
    ASSERT_NE(as_phonetic(byDefault.get()), nullptr);
    EXPECT_EQ(as_phonetic(byDefault.get())->get_mode(), Phon::EXOPHONE);
}

TEST(TeraPhoneticRegistry, FactoryChoosesTheModeByEncoding) {
    const char* const keywords[] = {"EXOPHONE", "SOUNDEX", "METAPHONE", "SHAPE", "KOELNER"};
    // Keyword k owns modes 2k and 2k + 1, so the order of keywords must follow the Mode enum:
    // SHAPE is k = 3 and gives 6 for "ascii" and 7 for "utf-8".
    for (int k = 0; k < 5; k++) {
        struct {
            const char* encoding;
            int32_t mode;
        } encodings[] = {{nullptr, 2 * k + 1},
                         {"utf-8", 2 * k + 1},
                         {"UTF-8", 2 * k + 1},
                         {"iso8859-1", 2 * k},
                         {"ascii", 2 * k}};
        for (const auto& e : encodings) {
            std::unique_ptr<TeraTransform> t(TeraTransform::factory(keywords[k], e.encoding));
            ASSERT_NE(as_phonetic(t.get()), nullptr) << keywords[k];
            EXPECT_EQ(as_phonetic(t.get())->get_mode(), e.mode)
                << keywords[k] << " " << (e.encoding ? e.encoding : "");
            EXPECT_FALSE(t->use_field_map());
            EXPECT_FALSE(t->is_thread_safe());
            // The transform declares no eval of its own, so this pins the answer inherited from
            // TeraTransform.
            EXPECT_EQ(t->eval("Robert"), -1);
            std::unique_ptr<TeraTransform> copy(t->clone());
            ASSERT_NE(as_phonetic(copy.get()), nullptr);
            EXPECT_EQ(as_phonetic(copy.get())->get_mode(), e.mode);
        }
        EXPECT_STREQ(Phon::mode_keyword(2 * k), keywords[k]);
    }
    Phon prototype;
    EXPECT_EQ(prototype.create("soundex", nullptr), nullptr);  // keywords are exact
    EXPECT_EQ(prototype.create("SOUNDEX2", nullptr), nullptr);
    EXPECT_EQ(prototype.create("", nullptr), nullptr);
    EXPECT_EQ(Phon::mode_keyword(10), nullptr);
    // The constructor replaces a mode out of range by 0, whereas read refuses one and reports -1.
    EXPECT_EQ(Phon(42).get_mode(), Phon::EXOPHONE);
}

// Saves a transform of each mode, loads it through the magic and compares the codes of both copies
// on the same texts.
TEST(TeraPhoneticStored, SaveAndLoadByMagicKeepTheOutput) {
    const char* const utf8Texts[] = {"Müller Mueller  Wikipedia", "Robert Rupert", "Me[iy]er 42", "Straße"};
    // "Stra\xDF" then "e": \x65, since a hex escape would take the letter.
    const char* const latin1Texts[] = {"M\xFCller Mueller  Wikipedia", "Robert Rupert", "Me[iy]er 42",
                                       "Stra\xDF\x65"};
    for (int32_t mode = 0; mode < Phon::NUM_MODES; mode++) {
        Phon original(mode);
        StoredForm stored([&](AceFile* f) { EXPECT_EQ(original.magic_save(f), 0); });
        // Two 4-byte ints: the magic, which lets load find the class, then the mode, which is all
        // the state the transform has. A further stored field would change this size.
        ASSERT_EQ(stored.bytes_.size(), 8u);
        EXPECT_EQ(stored.int_at(0), ace_str_to_magic("FONEX"));
        EXPECT_EQ(stored.int_at(1), mode);
        std::unique_ptr<TeraTransform> loaded(TeraTransform::load(stored.file()));
        ASSERT_NE(as_phonetic(loaded.get()), nullptr) << mode;
        EXPECT_EQ(as_phonetic(loaded.get())->get_mode(), mode);
        // Odd modes need valid UTF-8, and a lone Latin-1 byte such as 0xFC would make them throw,
        // so each kind of mode gets texts in its own encoding.
        const char* const* texts = (mode & 1) ? utf8Texts : latin1Texts;
        for (int k = 0; k < 4; k++) {
            const char* text = texts[k];
            AceAttach arena;
            const char* expected = original.code(text, &arena);
            ASSERT_NE(expected, nullptr);
            // Two empty codes would compare equal and prove nothing.
            EXPECT_GT(std::strlen(expected), 0u);
            EXPECT_STREQ(loaded->code(text, &arena), expected) << mode << ": " << text;
        }
    }
}

TEST(TeraPhoneticStored, RefusesAnUnknownMode) {
    AceCollectReporter reporter;
    AceReporter* previous = AceReporter::use_default();
    // The reporter is a local object, so the old default has to be restored before the test
    // returns. The checks up to that point are EXPECT, not ASSERT, because an early return would
    // leave the default pointing at a dead object.
    AceReporter::set_as_default(&reporter);
    // The values just outside both ends of 0 to 9, and one far above.
    for (int32_t bad : {-1, 10, 1 << 30}) {
        StoredForm stored([&](AceFile* f) {
            // The magic is valid, so load gets as far as read and the refusal comes from the mode
            // alone.
            f->put_magic("FONEX");
            f->put_int(bad);
        });
        EXPECT_EQ(TeraTransform::load(stored.file()), nullptr) << bad;
    }
    AceReporter::set_as_default(previous == AceReporter::null() ? nullptr : previous);
    // The reported message contains the expression that failed, so this text depends on how load
    // is written.
    EXPECT_TRUE(reporter.has("rc->read(file)"));

    Phon t(Phon::KOELNER);
    StoredForm bad([](AceFile* f) { f->put_int(12); });
    // The value 12 is read but not stored: the transform keeps the mode it had before the failed
    // read.
    EXPECT_EQ(t.read(bad.file()), -1);
    EXPECT_EQ(t.get_mode(), Phon::KOELNER);
    EXPECT_EQ(t.read(nullptr), -1);
    EXPECT_EQ(t.write(nullptr), -1);
}

// ---------------------------------------------------------------------------
// Prepared maps

TEST(TeraPhoneticMaps, BuiltOnceAndShared) {
    // One list per thread, so the threads share no container and need no lock. The checks run
    // after the join, on the main thread.
    std::vector<const TeraMap*> seen[4];
    std::vector<std::thread> threads;
    for (auto& list : seen)
        threads.emplace_back([&list]() {
            for (int32_t m = 0; m < Phon::NUM_MODES; m++) list.push_back(Phon::prepared_map(m));
        });
    for (std::thread& t : threads) t.join();
    for (int32_t m = 0; m < Phon::NUM_MODES; m++) {
        ASSERT_NE(seen[0][m], nullptr) << m;
        // Equal pointers from all four threads show that they got one map; a second build in some
        // thread would appear as a different address.
        for (auto& list : seen) EXPECT_EQ(list[m], seen[0][m]) << m;
        EXPECT_EQ(Phon::prepared_map(m), seen[0][m]);
    }
    // SHAPE is the one code checked here for sharing its map between both modes; KOELNER has to
    // keep two, since its single-byte and UTF-8 inputs are read differently.
    EXPECT_EQ(Phon::prepared_map(Phon::SHAPE_UTF8), Phon::prepared_map(Phon::SHAPE));
    EXPECT_NE(Phon::prepared_map(Phon::KOELNER), Phon::prepared_map(Phon::KOELNER_UTF8));
    EXPECT_EQ(Phon::prepared_map(-1), nullptr);
    EXPECT_EQ(Phon::prepared_map(Phon::NUM_MODES), nullptr);
}

}  // namespace
