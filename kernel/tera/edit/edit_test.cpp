// The edit dictionary: build, bit matrix, stored form, accessors and exports.
#include "tera/edit/edit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ace/container/id_map.h"
#include "ace/core/magic.h"
#include "ace/core/test_support.h"
#include "ace/io/test_damage.h"
#include "ace/io/test_stored_form.h"
#include "tera/compare/eval.h"
#include "tera/list/index.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/transform/transform.h"

// Test files are compiled in batches: this file's names stay in its own namespace.
namespace edit_test {

namespace {

// Hands out a list of entries; an entry may be marked corrupted (rc -1) or
// carry no string at all.
class ListReader : public TeraReader {
  public:
    // The text is owned here, so the pointer that next hands out stays good only while the list of
    // items is left alone.
    struct Item {
        std::string text;
        bool hasText;
        unsigned info;
        int rc;
    };
    void add(const std::string& text, unsigned info, int rc = 1) { items.push_back({text, true, info, rc}); }
    void add_null(unsigned info, int rc) { items.push_back({"", false, info, rc}); }
    // Returns 0 at the end of the list and otherwise the entry's own rc. The location counts from
    // one, so the first entry is at 1, and a null string stands for an entry without text.
    int next(char** string, unsigned* info, int64_t* location) override {
        if (pos >= items.size()) return 0;
        Item& it = items[pos];
        *location = static_cast<int64_t>(pos) + 1;
        // The position moves on before rc is returned, so an entry marked -1 is used up too and
        // the next call gives the one after it.
        pos++;
        *string = it.hasText ? it.text.data() : nullptr;
        *info = it.info;
        return it.rc;
    }
    int rewind() override {
        pos = 0;
        return 0;
    }
    int64_t size() override { return static_cast<int64_t>(items.size()); }

    std::vector<Item> items;
    size_t pos = 0;
};

class ListAliasReader : public TeraAliasReader {
  public:
    struct Item {
        std::string to, alias;
        int penalty;
    };
    // Returns 1 for each pair and 0 at the end. Both penalty and location may be null, and to and
    // alias point into the stored items.
    int next_alias(char** to, char** alias, int* penalty, int64_t* location) override {
        if (pos >= items.size()) return 0;
        Item& it = items[pos++];
        *to = it.to.data();
        *alias = it.alias.data();
        if (penalty) *penalty = it.penalty;
        // The position has already moved on, so the location counts from one here as well.
        if (location) *location = static_cast<int64_t>(pos);
        return 1;
    }
    int rewind() override {
        pos = 0;
        return 0;
    }
    std::vector<Item> items;
    size_t pos = 0;
};

// A transformation no prototype is registered for.
class UnregisteredTransform : public TeraTransform {
  public:
    // Gives the text back unchanged as an arena copy, so the phonetic part is built from the same
    // strings as the main one.
    char* code(const char* text, AceAttach* arena) override { return arena->strdup(text); }
    int magic() const override { return ace_str_to_magic("NOREG"); }
    TeraTransform* create(const char*, const char*) const override { return nullptr; }
    TeraTransform* clone() const override { return new UnregisteredTransform(); }
};

// The list is read once, on the first call, and shared by the tests. A missing or short file gives
// fewer than 5000 words without an error, and SetUp is where that is caught.
const std::vector<std::string>& words5000() {
    static std::vector<std::string> words = [] {
        std::vector<std::string> w;
        std::ifstream in("/usr/share/dict/american-english");
        std::string line;
        // The size is tested before getline, so reading stops as soon as 5000 non-empty lines are
        // held.
        while (w.size() < 5000 && std::getline(in, line))
            if (!line.empty()) w.push_back(line);
        return w;
    }();
    return words;
}

// Info of word i: its line number.
void fill_words(ListReader* reader) {
    // The infos start at 1, so info k belongs to words5000()[k - 1]. The round trip test relies on
    // this when it looks up info 1.
    const auto& w = words5000();
    for (size_t i = 0; i < w.size(); i++) reader->add(w[i], static_cast<unsigned>(i + 1));
}

std::string text_of(const std::vector<std::string>& messages) {
    std::string s;
    for (const auto& m : messages) s += m;
    return s;
}

// Joins what print and stats report into one string, so that two dictionaries can be compared by
// text alone.
std::string report(const TeraEdit& e) {
    AceCollectReporter rep;
    e.print(&rep);
    e.stats(&rep);
    return text_of(rep.messages);
}

// The report without the lines that show the allocation state of the string
// table and the info map (they differ between a fresh build and a read).
std::string stored_report(const TeraEdit& e) {
    std::string all = report(e), kept;
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\n', start);
        // The end is moved past the newline, so a kept line brings its own newline along. A last
        // line without one runs to the end of the text.
        end = end == std::string::npos ? all.size() : end + 1;
        std::string line = all.substr(start, end - start);
        // Calling rfind with position 0 can match only at the start of the line, so a line that
        // merely mentions one of these words further on is kept.
        if (line.rfind("BUF_SIZE", 0) != 0 && line.rfind("sideThreshold", 0) != 0) kept += line;
        start = end;
    }
    return kept;
}

// A multiset ignores the order of the lines but still notices one that is missing or written
// twice. A newline at the end of the text adds no empty line.
std::multiset<std::string> lines_of(const std::string& text) {
    std::multiset<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.insert(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Builds a line as write prints it in mode 0: the info as eight hex digits, a tab, then the
// string. Info 255 with "ab" gives "000000ff", a tab and "ab". The head takes nine characters and
// a terminator, which fits the 16 bytes.
std::string entry_line(unsigned info, const std::string& text) {
    char head[16];
    snprintf(head, sizeof head, "%08x\t", info);
    return head + text;
}

// Checks the bit matrix against the string table: every position of every
// slot's token string has its bit, and no other bit is set.
void expect_matrix_matches_strings(const TeraEdit& e) {
    // An ASSERT in a helper leaves only the helper. The test that called it goes on, though it is
    // still marked as failed.
    ASSERT_NE(e.stringHandle, nullptr);
    ASSERT_NE(e.bitModule, nullptr);
    int64_t positions = 0;
    AceAttach arena;
    for (unsigned slot = 0; slot < e.numEntry; slot++) {
        const char* tokens = e.stringHandle->get_line(slot, &arena);
        ASSERT_NE(tokens, nullptr);
        // The token string ends at its first zero byte, so strlen gives the number of positions.
        int L = static_cast<int>(strlen(tokens));
        // Slots that only pad a length up to 64 have an empty string. They are passed over here,
        // as L - 1 would index before the start of lengthSum.
        if (L) {
            // The slot lies in the range of its length.
            EXPECT_GE(static_cast<int>(slot), e.lengthSum[L - 1]) << slot;
            EXPECT_LT(static_cast<int>(slot), e.lengthSum[L]) << slot;
        }
        // Slots are grouped in sections of 64, and sectionStart gives a section's first word in
        // every module. Position p of a slot is word w + p, and the slot's place in its section is
        // the bit. Slot 70, for example, is bit 6 in section 1.
        int w = e.sectionStart[slot / 64];
        // The section must have a word for each position of the string, or w + p would run into
        // the words of the next section.
        EXPECT_LE(L, e.sectionStart[slot / 64 + 1] - w);
        for (int p = 0; p < L; p++) {
            // The cast keeps token values above 127 from becoming negative indexes where char is
            // signed.
            const uint64_t* words = e.bitModule[static_cast<unsigned char>(tokens[p])].plain_words();
            ASSERT_NE(words, nullptr);
            EXPECT_TRUE((words[w + p] >> (slot % 64)) & 1) << slot << " " << p;
        }
        // Each position accounts for exactly one bit, so the sum is the number of bits the whole
        // matrix should hold.
        positions += L;
    }
    int64_t bits = 0;
    for (int t = 0; t < e.numModules; t++) {
        const uint64_t* words = e.bitModule[t].plain_words();
        if (!words) continue;
        for (int k = 0; k < e.moduleLen; k++) bits += __builtin_popcountll(words[k]);
    }
    // The loop above proved that every expected bit is set, so equal totals mean that there are no
    // others. This holds only with one token per position. A group of alternatives sets several
    // bits for one position and would not pass.
    EXPECT_EQ(bits, positions);
}

class TeraEditTest : public AceTempDirTest {
  protected:
    // A fatal failure here makes gtest skip the test body, so the tests may index the word list up
    // to 4999 without checking its size again.
    void SetUp() override {
        AceTempDirTest::SetUp();
        if (words5000().size() < 5000)
            GTEST_FAIL() << "no word list (scripts/bootstrap installs what the tests need)";
    }
    // Builds from the word list; the result of make.
    int build_words(TeraEdit* e, int options, int max = 0) {
        ListReader reader;
        fill_words(&reader);
        // After the map come the filter request, one more argument left at 0, the options and the
        // longest length to enter. The last argument is the alias reader. The result is the number
        // of slots, or negative on failure.
        return e->make(&reader, nullptr, 0, 0, options, max, AceReporter::null(), nullptr);
    }
};

// Without COMPACT every length's slot count is the distinct count rounded up
// to 64; with it the counts are exact; the matrix matches the strings either way.
TEST_F(TeraEditTest, SlotCountsPerLength) {
    // Counts the distinct words by byte length. The set drops repeated words first, because equal
    // strings share a slot. Using byte length as token length presumes that the default map keeps
    // every byte of these words.
    std::map<int, int> histo;
    for (const auto& w : std::set<std::string>(words5000().begin(), words5000().end()))
        histo[static_cast<int>(w.size())]++;
    for (int compact = 0; compact < 2; compact++) {
        TeraEdit e;
        int n = build_words(&e, compact ? TeraEdit::COMPACT : 0);
        ASSERT_GT(n, 0);
        EXPECT_EQ(static_cast<unsigned>(n), e.numEntry);
        EXPECT_EQ(e.aligned, compact ? 0 : 1);
        // Length 0 has slots of its own even though no word is empty: one with COMPACT, a full
        // section of 64 without.
        EXPECT_EQ(e.lengthSum[0], compact ? 1 : 64);
        // The reported maximum is one more than the longest string, so it serves as the exclusive
        // bound of the loop below.
        EXPECT_EQ(e.get_max_length(), histo.rbegin()->first + 1);
        for (int L = 1; L < e.maxLength; L++) {
            // The slots of length L run from lengthSum[L - 1] up to, but not including,
            // lengthSum[L].
            int count = e.lengthSum[L] - e.lengthSum[L - 1];
            int expected = histo.count(L) ? histo[L] : 0;
            // Rounding up turns 65 distinct words into 128 slots and 64 into 64, while a length
            // that has no words gets none.
            EXPECT_EQ(count, compact ? expected : (expected + 63) / 64 * 64) << L;
        }
        EXPECT_EQ(e.numSections, static_cast<int>((e.numEntry + 63) / 64));
        EXPECT_EQ(e.moduleLen, e.sectionStart[e.numSections]);
        expect_matrix_matches_strings(e);
    }
}

TEST_F(TeraEditTest, WriteModes) {
    TeraEdit e;
    ASSERT_GT(build_words(&e, 0), 0);
    std::multiset<std::string> input;
    const auto& w = words5000();
    for (size_t i = 0; i < w.size(); i++) input.insert(entry_line(static_cast<unsigned>(i + 1), w[i]));

    // The result is the number of lines written, one for each info, so it equals the number of
    // words read.
    EXPECT_EQ(e.write(path("m0.tera").c_str(), 0), static_cast<int>(w.size()));
    EXPECT_EQ(lines_of(read_file(path("m0.tera"))), input);

    EXPECT_EQ(e.write(path("m1.tera").c_str(), 1), static_cast<int>(w.size()));
    // In mode 1 the head of every line is the number 1 in place of the info. The nine characters
    // compared are the eight digits and the tab.
    for (const auto& line : lines_of(read_file(path("m1.tera")))) EXPECT_EQ(line.substr(0, 9), "00000001\t");

    EXPECT_EQ(e.write(path("m2.tera").c_str(), 2), static_cast<int>(w.size()));
    AceAttach arena;
    for (const auto& line : lines_of(read_file(path("m2.tera")))) {
        // In mode 2 the head is the slot number in hex, so "00000041" means slot 65, and get_entry
        // for that slot must give the text after the tab.
        unsigned slot = static_cast<unsigned>(std::stoul(line.substr(0, 8), nullptr, 16));
        EXPECT_EQ(line.substr(9), e.get_entry(static_cast<int>(slot), &arena));
    }
    // Slots run from 0 to numEntry - 1, so numEntry is the first number past the end. Both sides
    // of the range answer null.
    EXPECT_EQ(e.get_entry(static_cast<int>(e.numEntry), &arena), nullptr);
    EXPECT_EQ(e.get_entry(-1, &arena), nullptr);
    EXPECT_LT(e.write((dir_ + "/no/such/dir/x").c_str(), 0), 0);
}

// Lines whose strings map to one token string share a slot with all their
// infos; corrupted and empty lines are not entered.
TEST_F(TeraEditTest, SameTokenStringOneSlotAndBadLines) {
    ListReader reader;
    reader.add("ab", 1);
    reader.add("a b", 2);  // the blank is unmapped
    reader.add("", 3);
    reader.add("cd", 4, -1);
    reader.add("", 5, -1);
    reader.add_null(6, -1);
    reader.add("ab", 7);
    AceCollectReporter rep;
    TeraEdit e;
    // Two slots come out: slot 0 for length 0 and slot 1 for the token string "ab". No string has
    // length 1, so lengthSum starts 1, 1, 2.
    ASSERT_EQ(e.make(&reader, nullptr, 0, 0, TeraEdit::COMPACT, 0, &rep, nullptr), 2);
    EXPECT_EQ(e.lengthSum[2] - e.lengthSum[1], 1);
    const unsigned* values = nullptr;
    // Slot 1 gathers the infos of entries 1, 2 and 7. They are compared as a set, so their stored
    // order does not matter.
    ASSERT_EQ(e.infoHandle->get(1, &values), 3u);
    EXPECT_EQ(std::set<unsigned>(values, values + 3), (std::set<unsigned>{1, 2, 7}));
    std::string messages = text_of(rep.messages);
    // The line numbers are the reader's one-based locations. A corrupted entry with empty text is
    // shown as -BLANK-, and one with a null string as %%%UNDEF%%%.
    EXPECT_NE(messages.find("Line 4 corrupted, skipping 'cd'\n"), std::string::npos);
    EXPECT_NE(messages.find("Line 5 corrupted, skipping '-BLANK-'\n"), std::string::npos);
    EXPECT_NE(messages.find("Line 6 corrupted, skipping '%%%UNDEF%%%'\n"), std::string::npos);
}

// Coded modules of every table and plain ones: a save read back in every load
// mode prints, counts and exports the same, and saves the same bytes again.
TEST_F(TeraEditTest, RoundTripInEveryLoadMode) {
    TeraEdit e;
    ListReader reader;
    fill_words(&reader);
    ListAliasReader aliases;
    aliases.items.push_back({"Aaron", "Aron", 3});
    ASSERT_GT(e.make(&reader, nullptr, 0, 0, TeraEdit::REVERSE, 0, AceReporter::null(), &aliases), 0);
    // Counts only the modules that hold values, and that count picks the table. Going by the token
    // number instead could leave out a table where empty modules lie in between. With at least
    // five coded modules, tables 0 to 4 are each used.
    int coded = 0;
    for (int t = 0; t < e.numModules; t++)
        if (e.bitModule[t].numValues && e.bitModule[t].encode(e.moduleLen, coded++ % 5) < 0) FAIL() << t;
    ASSERT_GE(coded, 5);
    std::string before = stored_report(e);
    std::string first;
    ASSERT_GE(e.write(path("a.tera").c_str(), 0), 5000);
    ASSERT_GE(e.dump(path("e.bin").c_str()), 0);
    std::string bytes = read_file(path("e.bin"));
    for (int mode = 0; mode <= 3; mode++) {
        TeraEdit back;
        ASSERT_EQ(back.load(path("e.bin").c_str(), mode), static_cast<int>(e.numEntry))
            << mode << text_of(defaults_.messages);
        EXPECT_EQ(back.mapped, mode ? 1 : 0);
        EXPECT_EQ(stored_report(back), before) << mode;
        // The full report of the mode 0 load is the reference for the other modes. The freshly
        // built dictionary cannot serve, since its allocation lines may differ from those of any
        // loaded one.
        if (mode == 0) first = report(back);
        EXPECT_TRUE(report(back) == first) << mode;
        ASSERT_EQ(back.write(path("b.tera").c_str(), 0), e.write(path("a.tera").c_str(), 0));
        EXPECT_EQ(read_file(path("b.tera")), read_file(path("a.tera")));
        AceAttach arena;
        // Looking a string up by its info needs the reverse map, so this also shows that REVERSE
        // survived the save.
        EXPECT_STREQ(back.get_string(1, &arena), words5000()[0].c_str());
        ASSERT_GE(back.dump(path("again.bin").c_str()), 0);
        // Saving the loaded dictionary must give the first file byte for byte, so loading may
        // neither lose nor reorder anything that is stored.
        EXPECT_EQ(read_file(path("again.bin")), bytes) << mode;
    }
    AceFile file;
    ASSERT_EQ(file.prep(path("e.bin").c_str()), 0);
    const char* type = nullptr;
    // The factory finds the type from the file itself and hands over an object that the caller
    // must delete.
    std::unique_ptr<AceWrap> loaded(AceWrap::factory(&file, &type));
    ASSERT_NE(loaded, nullptr);
    EXPECT_STREQ(type, TeraEdit::TYPE_NAME);
}

TEST_F(TeraEditTest, EmptyDictionaries) {
    TeraEdit never;
    StoredForm form([&](AceFile* f) { never.save_with_magic(f); });
    // A dictionary that was never built is stored as two ints, the magic and a zero, and reads
    // back with result 0.
    ASSERT_EQ(form.bytes_.size(), 8u);
    EXPECT_EQ(form.int_at(0), ace_str_to_magic("EDITC"));
    EXPECT_EQ(form.int_at(1), 0);
    TeraEdit back;
    EXPECT_EQ(back.read(form.file()), 0);
    EXPECT_EQ(back.get_num_entries(), 0);
    EXPECT_TRUE(report(back) == report(never));

    ListReader none;
    TeraEdit empty;
    // Building from an empty list differs from not building at all: the 64 slots of length 0
    // exist, so the result is 64 and the maximum length is 1.
    ASSERT_EQ(empty.make(&none, nullptr, 0, 0, 0, 0, AceReporter::null(), nullptr), 64);
    EXPECT_EQ(empty.get_max_length(), 1);
    std::string printed = stored_report(empty);
    EXPECT_EQ(printed.find("LENGTH "), std::string::npos);
    EXPECT_EQ(empty.write(path("empty.tera").c_str(), 0), 0);
    StoredForm stored([&](AceFile* f) { empty.save_with_magic(f); });
    TeraEdit again;
    EXPECT_EQ(again.read(stored.file()), 64);
    EXPECT_TRUE(stored_report(again) == printed);
}

TEST_F(TeraEditTest, UnregisteredTransformFailsToRead) {
    UnregisteredTransform trafo;
    TeraEdit e;
    ASSERT_EQ(e.init(nullptr, &trafo), 0);
    ListReader reader;
    reader.add("alpha", 1);
    reader.add("beta", 2);
    ASSERT_GT(e.make(&reader, nullptr, 0, 0, 0, 0, AceReporter::null(), nullptr), 0);
    ASSERT_NE(e.phoneEdit, nullptr);
    EXPECT_EQ(e.flags & TeraEdit::HAS_PHONETIC, static_cast<uint32_t>(TeraEdit::HAS_PHONETIC));
    // Saving works without a registered prototype. Only reading needs one, to turn the stored
    // magic back into an object, and so the failure shows up there.
    StoredForm form([&](AceFile* f) { e.save_with_magic(f); });
    TeraEdit back;
    EXPECT_EQ(back.read(form.file()), -1);
    EXPECT_TRUE(defaults_.has("phoneCoding = TeraTransform::magic_read(file)"));
    // The loader destroys a dictionary that failed to read and gives null.
    ASSERT_GE(e.dump(path("p.bin").c_str()), 0);
    AceFile file;
    ASSERT_EQ(file.prep(path("p.bin").c_str()), 0);
    EXPECT_EQ(AceWrap::factory(&file), nullptr);
}

// Truncated blocks and flipped bytes are refused or read into a sound
// dictionary; nothing is read out of bounds.
TEST_F(TeraEditTest, TruncatedAndCorruptedBlocks) {
    TeraEdit e;
    ListReader reader;
    const char* words[] = {"apple", "apply", "ample", "maple", "pale", "leap", "plea", "peal", "a", "zebra"};
    for (unsigned i = 0; i < 10; i++) reader.add(words[i], i + 1);
    ListAliasReader aliases;
    aliases.items.push_back({"apple", "appel", 2});
    ASSERT_GT(e.make(&reader, nullptr, 0, 0, TeraEdit::REVERSE, 0, AceReporter::null(), &aliases), 0);
    // Two modules are coded with different tables and the others stay plain, so the damage falls
    // on both kinds of storage.
    ASSERT_EQ(e.bitModule['p'].encode(e.moduleLen, 0), 0);
    ASSERT_EQ(e.bitModule['a'].encode(e.moduleLen, 1), 0);
    int accepted = 0;
    AceDamageCounts counts = ace_expect_damage_refused(
        "edit block", ace_stored_bytes([&](AceFile* f) { e.save_with_magic(f); }), [&](AceFile* file) {
            TeraEdit back;
            int rc = back.read(file);
            if (rc < 0) return rc;
            // Whatever was accepted must be usable.
            AceCollectReporter rep;
            back.print(&rep);
            // Only the first of every 16 accepted dictionaries goes through stats, while print,
            // get_entry and write run on each.
            if ((accepted++ & 15) == 0) back.stats(&rep);
            AceAttach arena;
            // The loop goes one slot too far on purpose, so the null answer past the end is tried
            // on damaged dictionaries too.
            for (int s = 0; s <= back.get_num_entries(); s++) back.get_entry(s, &arena);
            back.write(path("x.tera").c_str(), 0);
            return rc;
        });
    // Without this the test would also pass if read had accepted every damaged block.
    EXPECT_GT(counts.refused, 0);
}

// The slots' token counts a filtered dictionary stores after its filter: a
// slot or class count that is not the dictionary's, a token class out of
// range or words cut off are refused with a check report; every cut of the
// block is refused, and flipped counts read into a dictionary that answers.
TEST_F(TeraEditTest, DamagedTokenCountsAreRefused) {
    ListReader reader;
    fill_words(&reader);
    TeraEdit e;
    ASSERT_GT(e.make(&reader, nullptr, 2, 0, TeraEdit::REVERSE, 0, AceReporter::null(), nullptr), 0);
    ASSERT_NE(e.filterEdit, nullptr);
    ASSERT_NE(e.filterEdit->slotCounts, nullptr);
    const int ne = static_cast<int>(e.numEntry);
    StoredForm good([&](AceFile* f) { e.save_with_magic(f); });
    // Without counts the same dictionary's form ends where the block starts.
    TeraEdit bare;
    ASSERT_EQ(bare.read(good.file()), ne);
    // Dropping the counts and saving again gives the same form without its last block, and the
    // length of that form shows where the block begins.
    bare.filterEdit->free_counts();
    StoredForm old([&](AceFile* f) { bare.save_with_magic(f); });
    const size_t at = (old.bytes_.size() + 3) / 4;      // the block's first int
    // The block starts with two ints, the slot count and the class count. After them come a
    // 256-byte class table aligned to 8, and then one 8-byte word per slot aligned to 64. If the
    // shorter form has 1004 bytes, the table is at 1016 and the words at 1280, and 128 slots end
    // at 2304.
    const size_t table = (4 * at + 8 + 7) / 8 * 8;      // its class table (bytes)
    const size_t words = (table + 256 + 63) / 64 * 64;  // its counts (bytes)
    const size_t end = words + 8 * static_cast<size_t>(ne);
    // The padding is counted from the start of the block and not of the file. With a start at 1004
    // and an end at 2304, (1004 - 2304) & 7 is 4, so the form has 2308 bytes and the block 1304, a
    // multiple of 8.
    ASSERT_EQ(good.bytes_.size(), end + ((4 * at - end) & 7));  // 8-byte multiple from its start
    struct Case {
        const char* what;
        size_t byte;  // where value is written
        int32_t value;
        int width;  // 4: an int, 1: a byte
        const char* report;
    } cases[] = {
        {"a slot more", 4 * at, ne + 1, 4, "count slots == numEntry"},
        {"a slot less", 4 * at, ne - 1, 4, "count slots == numEntry"},
        {"negative slots", 4 * at, -1, 4, "count slots == numEntry"},
        {"another class count", 4 * at + 4, 31, 4, "count classes == kCountClasses"},
        {"a class out of range", table + 'e', 32, 1, "token class < kCountClasses"},
        {"the last class out of range", table + 255, 255, 1, "token class < kCountClasses"},
    };
    for (const Case& c : cases) {
        std::vector<unsigned char> bytes = good.bytes_;
        // A width of 1 copies the first byte of value, which on a little-endian machine is its low
        // byte, so the neighbours in the class table stay as they were.
        std::memcpy(bytes.data() + c.byte, &c.value, static_cast<size_t>(c.width));
        AceFile in;
        ASSERT_EQ(in.init_read(bytes.data(), static_cast<int64_t>(bytes.size())), 0);
        // Clearing the messages makes sure that the report found below comes from this case and
        // not from an earlier one.
        defaults_.messages.clear();
        TeraEdit back;
        EXPECT_EQ(back.read(&in), -1) << c.what;
        EXPECT_TRUE(defaults_.has(c.report)) << c.what << text_of(defaults_.messages);
    }
    {
        // At most 7 bytes of padding follow the words, so taking off 8 cuts into the counts
        // themselves.
        std::vector<unsigned char> cut(good.bytes_.begin(), good.bytes_.end() - 8);
        AceFile in;
        ASSERT_EQ(in.init_read(cut.data(), static_cast<int64_t>(cut.size())), 0);
        defaults_.messages.clear();
        TeraEdit back;
        EXPECT_EQ(back.read(&in), -1);
        EXPECT_TRUE(defaults_.has("counts inside the file")) << text_of(defaults_.messages);
    }
    // A small dictionary's every cut, flips and length edits: refused, or
    // read into a dictionary whose recall (through the counts) works.
    ListReader few;
    // Takes every 97th word. The highest index is 39 * 97 = 3783, which is inside the list.
    for (unsigned i = 0; i < 40; i++) few.add(words5000()[i * 97], i + 1);
    TeraEdit small;
    ASSERT_GT(small.make(&few, nullptr, 2, 0, 0, 0, AceReporter::null(), nullptr), 0);
    ASSERT_NE(small.filterEdit->slotCounts, nullptr);
    AceDamageCounts counts = ace_expect_damage_refused(
        "filtered edit block", ace_stored_bytes([&](AceFile* f) { small.save_with_magic(f); }),
        [&](AceFile* file) {
            TeraEdit back;
            int rc = back.read(file);
            if (rc < 0) return rc;
            // The queries are a word that was entered (index 97 is the second one taken), a word
            // outside the selection with a letter added, and a short string.
            for (const std::string& q : {words5000()[97], words5000()[5] + "x", std::string("zz")}) {
                TeraResult r(q.c_str(), 128, 20, 255, nullptr);
                back.recall(&r, TeraEval::LEVENSHTEIN, TeraEval::QUERY, 0, 0, 0, 100, nullptr);
            }
            return rc;
        });
    EXPECT_GT(counts.refused, 0);
}

TEST_F(TeraEditTest, MaxReverseAndNoStrings) {
    ListReader reader;
    reader.add("abcdef", 1);
    reader.add("abcde", 2);
    reader.add("xy", 3);
    TeraEdit e;
    // The limit of 5 is inclusive: "abcde" is entered and "abcdef" is left out, so the reported
    // maximum is 6.
    ASSERT_GT(e.make(&reader, nullptr, 0, 0, TeraEdit::REVERSE, 5, AceReporter::null(), nullptr), 0);
    EXPECT_EQ(e.get_max_length(), 6);
    AceAttach arena;
    EXPECT_EQ(e.get_string(1, &arena), nullptr);  // not entered
    EXPECT_STREQ(e.get_string(2, &arena), "abcde");
    EXPECT_STREQ(e.get_string(3, &arena), "xy");

    TeraEdit plain;
    // The build before this one used up the reader, so it is set back for the same three strings
    // to be read again.
    reader.rewind();
    ASSERT_GT(plain.make(&reader, nullptr, 0, 0, 0, 0, AceReporter::null(), nullptr), 0);
    EXPECT_EQ(plain.get_max_length(), 7);
    EXPECT_EQ(plain.get_string(2, &arena), nullptr);  // no reverse map

    TeraEdit bare;
    reader.rewind();
    ASSERT_GT(bare.make(&reader, nullptr, 0, 0, TeraEdit::NO_STRINGS, 0, AceReporter::null(), nullptr), 0);
    EXPECT_EQ(bare.stringHandle, nullptr);
    EXPECT_EQ(bare.sortedEntries, nullptr);
    EXPECT_EQ(bare.get_entry(1, &arena), nullptr);
    // Without strings there is nothing to export. The call still succeeds, returning 0 and leaving
    // an empty file.
    EXPECT_EQ(bare.write(path("bare.tera").c_str(), 0), 0);
    EXPECT_EQ(read_file(path("bare.tera")), "");
    StoredForm form([&](AceFile* f) { bare.save_with_magic(f); });
    TeraEdit back;
    EXPECT_EQ(back.read(form.file()), bare.get_num_entries());
}

TEST_F(TeraEditTest, FilterRequests) {
    // A negative rc is a request that make must refuse with the given message. Otherwise rc is the
    // expected number of slots: 128 is 64 for length 0 plus 64 for the length of "abc". In that
    // last row the filter request is accepted, but no filter is built.
    struct Case {
        int filter, options, rc;
        const char* message;
    } cases[] = {
        {6, 0, -1, "out of range"},
        {6, TeraEdit::ALLOW_ALT, -1, "out of range"},
        {3, TeraEdit::ALLOW_ALT, 128, nullptr},
    };
    for (const Case& c : cases) {
        ListReader reader;
        reader.add("abc", 1);
        AceCollectReporter rep;
        TeraEdit e;
        int rc = e.make(&reader, nullptr, c.filter, 0, c.options, 0, &rep, nullptr);
        if (c.rc < 0) {
            EXPECT_EQ(rc, -1) << c.filter;
            EXPECT_TRUE(rep.has(c.message)) << c.filter;
        } else {
            EXPECT_EQ(rc, c.rc);
            EXPECT_EQ(e.filterLog, 0);
            EXPECT_EQ(e.filterEdit, nullptr);
        }
    }
}

// A string that only the alias reader names becomes an entry without infos,
// and the alias slot lists (target slot, penalty).
TEST_F(TeraEditTest, AliasOnlyStringBecomesEntry) {
    ListReader reader;
    reader.add("apple", 1);
    reader.add("pear", 2);
    ListAliasReader aliases;
    aliases.items.push_back({"apple", "appel", 4});
    aliases.items.push_back({"nothing", "", 1});
    TeraEdit e;
    ASSERT_GT(e.make(&reader, nullptr, 0, 0, TeraEdit::COMPACT, 0, AceReporter::null(), &aliases), 0);
    ASSERT_NE(e.aliasMap, nullptr);
    AceAttach arena;
    int apple = -1, appel = -1;
    // Slot numbers depend on how the strings are sorted into lengths, so the two entries are found
    // by their text. A slot may have no string, hence the null check.
    for (int s = 0; s < e.get_num_entries(); s++) {
        const char* t = e.get_entry(s, &arena);
        if (t && std::string(t) == "apple") apple = s;
        if (t && std::string(t) == "appel") appel = s;
    }
    ASSERT_GE(apple, 0);
    ASSERT_GE(appel, 0);
    const unsigned* values = nullptr;
    EXPECT_EQ(e.infoHandle->get(static_cast<unsigned>(appel), &values), 0u);
    // The values are laid out in pairs, so the one alias gives two of them: the slot of "apple"
    // and the penalty 4.
    ASSERT_EQ(e.aliasMap->get(static_cast<unsigned>(appel), &values), 2u);
    EXPECT_EQ(values[0], static_cast<unsigned>(apple));
    EXPECT_EQ(values[1], 4u);
    EXPECT_EQ(e.write(path("a.tera").c_str(), 0), 2);  // only the infos of the main input
}

// Two strings that share an info value keep one phonetic slot pointing at
// both of their own slots.
TEST_F(TeraEditTest, PhoneticInfosAreOwnSlots) {
    std::unique_ptr<TeraTransform> soundex(TeraTransform::factory("SOUNDEX"));
    if (!soundex)
        GTEST_FAIL() << "no phonetic transformation (scripts/bootstrap installs what the tests need)";
    TeraEdit e;
    ASSERT_EQ(e.init(nullptr, soundex.get()), 0);
    ListReader reader;
    // Soundex gives "Smith" and "Smyth" the same code, S530, and here they share info 7 too. If
    // the phonetic part stored the infos, the two would merge into a single 7 and one string could
    // not be found again.
    reader.add("Smith", 7);
    reader.add("Smyth", 7);
    reader.add("Jones", 8);
    ASSERT_GT(e.make(&reader, nullptr, 0, 0, TeraEdit::NO_STRINGS, 0, AceReporter::null(), nullptr), 0);
    ASSERT_NE(e.stringHandle, nullptr);  // a phonetic dictionary keeps its strings
    ASSERT_NE(e.phoneEdit, nullptr);
    ASSERT_NE(e.phoneEdit->infoHandle, nullptr);
    AceAttach arena;
    std::set<std::string> targets;
    for (unsigned s = 0; s < e.phoneEdit->numEntry; s++) {
        const unsigned* values = nullptr;
        unsigned n = e.phoneEdit->infoHandle->get(s, &values);
        // Only the slot shared by two strings is wanted. The slot for "Jones" has one value, and
        // padding slots have none.
        if (n != 2) continue;
        // The values are used as slot numbers of the main dictionary, which is why get_entry can
        // turn them back into strings.
        for (unsigned k = 0; k < n; k++) targets.insert(e.get_entry(static_cast<int>(values[k]), &arena));
    }
    EXPECT_EQ(targets, (std::set<std::string>{"Smith", "Smyth"}));
    std::string before = report(e);
    StoredForm form([&](AceFile* f) { e.save_with_magic(f); });
    TeraEdit back;
    ASSERT_EQ(back.read(form.file()), e.get_num_entries());
    ASSERT_NE(back.phoneEdit, nullptr);
    EXPECT_EQ(back.phoneEdit->get_num_entries(), e.phoneEdit->get_num_entries());
}

// A dictionary configured but not built yet (a base saved before its access
// structures were made) reads back with its map and transformation, and can
// be built afterwards.
TEST_F(TeraEditTest, ConfiguredUnbuiltRoundTrip) {
    // The factory may give null here. The test then runs without a transformation, and the
    // expected flags below allow for that.
    std::unique_ptr<TeraTransform> soundex(TeraTransform::factory("SOUNDEX"));
    TeraEdit e;
    ASSERT_EQ(e.init(TeraMap::get_identity(), soundex.get()), 0);
    StoredForm form([&](AceFile* f) { e.save_with_magic(f); });
    TeraEdit back;
    ASSERT_EQ(back.read(form.file()), 0);
    EXPECT_EQ(back.get_num_modules(), 256);
    EXPECT_EQ(back.get_num_entries(), 0);
    EXPECT_EQ(back.get_max_length(), 0);
    EXPECT_EQ(back.flags, soundex ? static_cast<uint32_t>(TeraEdit::HAS_PHONETIC) : 0u);
    ListReader reader;
    reader.add("a b", 1);
    EXPECT_GT(back.make(&reader, nullptr, 0, 0, 0, 0, AceReporter::null(), nullptr), 0);
    // No map is passed to make, so the length shows which one was used. The identity map keeps the
    // blank, making "a b" three tokens and the maximum 4, where the default map would have given
    // 3.
    EXPECT_EQ(back.get_max_length(), 4);
}

TEST_F(TeraEditTest, InitAndCleanKeepMapAndTransformation) {
    std::unique_ptr<TeraTransform> soundex(TeraTransform::factory("SOUNDEX"));
    TeraEdit e;
    ASSERT_EQ(e.init(TeraMap::get_identity(), soundex.get()), 0);
    EXPECT_EQ(e.get_num_modules(), 256);
    ListReader reader;
    reader.add("a b", 1);
    ASSERT_GT(e.make(&reader, nullptr, 0, 0, 0, 0, AceReporter::null(), nullptr), 0);
    EXPECT_EQ(e.get_max_length(), 4);  // the identity map keeps the blank
    // Cleaning drops the entries but keeps the configuration, so the 256 modules and the phonetic
    // flag are still there afterwards.
    e.clean();
    EXPECT_EQ(e.get_num_entries(), 0);
    EXPECT_EQ(e.get_num_modules(), 256);
    EXPECT_EQ(e.flags, soundex ? static_cast<uint32_t>(TeraEdit::HAS_PHONETIC) : 0u);
    TeraMap copy;
    EXPECT_EQ(e.get_map_config(&copy), 0);
    EXPECT_EQ(copy.num_tokens, 256);
    EXPECT_EQ(e.resolve(nullptr), -1);
}

}  // namespace

// With ALLOW_ALT a group of alternatives is one position whose bit is set in
// the module of every listed token; an unclosed group ends the string.
TEST_F(TeraEditTest, AlternativesSetEveryListedModule) {
    TeraMap map(TeraMap::get_identity_no_blank());
    // The marker goes above the low byte of the map entry, so the bracket opens or closes a group
    // and does not stand for a token of its own.
    map.token_map[static_cast<unsigned char>('[')] = uint32_t(TERA_MAP_ALT_START) << 8;
    map.token_map[static_cast<unsigned char>(']')] = uint32_t(TERA_MAP_ALT_STOP) << 8;
    ListReader reader;
    // A group takes one position, so this string has length 3: a, then b or c, then d. The
    // unclosed one below has length 2, x and then y or z.
    reader.add("a[bc]d", 1);
    reader.add("x[yz", 2);
    TeraEdit e;
    ASSERT_GT(
        e.make(&reader, &map, 0, 0, TeraEdit::ALLOW_ALT | TeraEdit::COMPACT, 0, AceReporter::null(), nullptr),
        0);
    EXPECT_EQ(e.get_max_length(), 4);
    ASSERT_EQ(e.lengthSum[3] - e.lengthSum[2], 1);
    ASSERT_EQ(e.lengthSum[2] - e.lengthSum[1], 1);
    // COMPACT leaves exactly one slot for each of these lengths, so the first slot of a length is
    // the string itself.
    int groupSlot = e.lengthSum[2], openSlot = e.lengthSum[1];
    // Reads a bit by the same layout as expect_matrix_matches_strings. A module without plain
    // words counts as having no bit set.
    auto bit = [&](int token, int slot, int p) {
        const uint64_t* w = e.bitModule[token].plain_words();
        return w && ((w[e.sectionStart[slot / 64] + p] >> (slot % 64)) & 1);
    };
    EXPECT_TRUE(bit('a', groupSlot, 0));
    EXPECT_TRUE(bit('b', groupSlot, 1));
    EXPECT_TRUE(bit('c', groupSlot, 1));
    EXPECT_TRUE(bit('d', groupSlot, 2));
    // If the group had been spread over two positions, or its members entered one after the other,
    // the letters behind it would have moved.
    EXPECT_FALSE(bit('d', groupSlot, 1));
    EXPECT_TRUE(bit('x', openSlot, 0));
    EXPECT_TRUE(bit('y', openSlot, 1));
    EXPECT_TRUE(bit('z', openSlot, 1));
}

}  // namespace edit_test
