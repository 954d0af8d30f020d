// The document reader: offsets into concatenated texts, whole files, word
// cuts, additional separators, and the refusal of ids that leave file_loc.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "dime/fulltext/fulltext.h"
#include "dime/fulltext/fulltext_test_support.h"
#include "tera/list/reader.h"

namespace {

// Every (word, position) of one pass over ids read from dir.
struct ReadWords {
    std::vector<std::pair<std::string, unsigned>> words;
    // The lowest return value seen before the end; it stays 1 unless a text could not be read.
    int rc_min = 1;
};

// Numbers the ids from 1 and puts them in a single sub-index with 24 position bits, so an expected
// posting is (number << 24) | position.
ReadWords read_all(const std::string& dir, const std::vector<std::string>& ids, AceReporter* rep,
                   const char* add_sep = nullptr, int add_len = 2) {
    std::vector<std::pair<std::string, unsigned>> entries;
    for (size_t i = 0; i < ids.size(); i++) entries.emplace_back(ids[i], static_cast<unsigned>(i + 1));
    TeraListReader source(entries);
    std::vector<DimeFulltextSubindex> subs(1);
    subs[0].pos_bits = 24;
    subs[0].pos_mask = (1u << 24) - 1;
    subs[0].doc_mask = ~subs[0].pos_mask;
    // One slot more than there are ids, because entry 0 is not used for a document.
    std::vector<int32_t> lengths(ids.size() + 1, 0);
    DimeFulltextReader reader(nullptr, dir.c_str(), nullptr, &source, &subs, rep, nullptr, add_sep, add_len,
                              lengths.data(), static_cast<uint32_t>(lengths.size()), 0);
    ReadWords out;
    char* w = nullptr;
    unsigned posting = 0;
    int64_t sub = 0;
    // The loop goes on after a negative value, as the reader can still deliver later documents.
    // The guard ends the test should 0 never come.
    for (int guard = 0; guard < 100000; guard++) {
        const int rc = reader.next(&w, &posting, &sub);
        if (rc == 0) break;
        out.rc_min = std::min(out.rc_min, rc);
        if (rc < 0) continue;
        out.words.emplace_back(w, posting);
    }
    return out;
}

std::vector<std::string> texts_of(const ReadWords& r) {
    std::vector<std::string> out;
    for (auto& w : r.words) out.push_back(w.first);
    return out;
}

TEST(FulltextReader, OffsetsIntoConcatenatedTexts) {
    FtDocDir dir;
    // 'alpha beta' fills bytes 0 to 9 and byte 10 is 0, so 'gamma' starts at 11. The second 0 byte
    // brings the size to 17, the offset used for the empty text.
    const std::string data = std::string("alpha beta", 10) + '\0' + "gamma" + '\0';
    dir.write("texts", data);
    struct Case {
        std::string id;
        std::vector<std::string> words;
        bool warns;
        const char* message;
    } cases[] = {
        {"texts#0", {"alpha", "beta"}, false, nullptr},
        {"texts#11", {"gamma"}, false, nullptr},
        // the end of the file: an empty text (the byte before is 0)
        {"texts#" + std::to_string(data.size()), {}, false, nullptr},
        // no valid number: the whole file named before '#'
        {"texts#x1", {"alpha", "beta"}, false, nullptr},
        {"texts#3", {}, true, "Implausible offset 3 is not preceded by zero byte"},
        {"texts#999", {}, true, "Offset 999 larger than file"},
        {"missing#0", {}, true, "Cannot open file"},
    };
    for (const Case& c : cases) {
        AceCollectReporter rep;
        ReadWords r = read_all(dir.path, {c.id}, &rep);
        std::vector<std::string> words = texts_of(r);
        if (c.id == "texts#x1") {
            // The whole file: its first text and, after the 0 byte, the second.
            ASSERT_GE(words.size(), 2u) << c.id;
            words.resize(2);
        }
        EXPECT_EQ(words, c.words) << c.id;
        // Each case with a warning here must also make next() return a negative value, unlike a
        // skipped document, which just brings the next one.
        EXPECT_EQ(r.rc_min < 0, c.warns) << c.id;
        if (c.message) {
            EXPECT_TRUE(rep.has(c.message)) << c.id << ": " << rep.text();
        }
        if (c.id == "texts#3") {
            EXPECT_TRUE(rep.has("Corruption in file")) << rep.text();
        }
    }
}

// Covers runs of white space, the length limit and an empty document. Positions start at 1 again
// in each document.
TEST(FulltextReader, WordsAndPositions) {
    FtDocDir dir;
    dir.write("a.txt", "  one\t\ttwo\r\nthree  ");
    dir.write("long.txt", std::string(70, 'x') + " end");
    dir.write("blank.txt", " \t\n ");
    ReadWords r = read_all(dir.path, {"a.txt", "long.txt", "blank.txt"}, AceReporter::null());
    // Three words from a.txt, two from long.txt and none from blank.txt, whose white space
    // normalises to an empty text.
    ASSERT_EQ(r.words.size(), 5u);
    EXPECT_EQ(r.words[0], std::make_pair(std::string("one"), (1u << 24) | 1u));
    EXPECT_EQ(r.words[2], std::make_pair(std::string("three"), (1u << 24) | 3u));
    // A 70-letter word is indexed as its first 64 letters.
    EXPECT_EQ(r.words[3], std::make_pair(std::string(64, 'x'), (2u << 24) | 1u));
    // Cutting the long word uses up a single position, so 'end' is at 2.
    EXPECT_EQ(r.words[4].second, (2u << 24) | 2u);
}

// With '-' as additional separator and a least part length of 2, the word keeps its position and
// its parts are added there.
TEST(FulltextReader, AdditionalSeparatorsShareThePosition) {
    FtDocDir dir;
    dir.write("d", "x ab-cd-e");
    ReadWords r = read_all(dir.path, {"d"}, AceReporter::null(), "-", 2);
    std::multiset<std::string> at2;
    for (auto& w : r.words)
        if ((w.second & 0xFFFFFF) == 2) at2.insert(w.first);
    // 'e' is missing because it is shorter than 2 on its own, though it appears within 'cd-e'. The
    // multiset would also show a part delivered twice.
    EXPECT_EQ(at2, (std::multiset<std::string>{"ab-cd-e", "ab", "cd", "ab-cd", "cd-e"}));
}

// Ids are record data: nothing outside file_loc is read.
TEST(FulltextReader, RefusesIdsLeavingTheBaseDirectory) {
    FtDocDir outer;
    outer.write("secret.txt", "secret words");
    outer.write("base/inside.txt", "inside words");
    const std::string base = outer.path + "/base";
    // One link with an absolute target and one with a relative target. Both names pass the textual
    // check, so these cases depend on how the file is opened.
    ASSERT_EQ(symlink((outer.path + "/secret.txt").c_str(), (base + "/link.txt").c_str()), 0);
    ASSERT_EQ(symlink("../secret.txt", (base + "/rel_link.txt").c_str()), 0);
    const std::vector<std::string> bad = {"../secret.txt", outer.path + "/secret.txt", "link.txt",
                                          "rel_link.txt",  "sub/../../secret.txt",     "../secret.txt#0",
                                          "/etc/passwd"};
    // Each id must yield no words and leave at least one message, so a refusal is not silent.
    for (const std::string& id : bad) {
        AceCollectReporter rep;
        ReadWords r = read_all(base, {id}, &rep);
        EXPECT_TRUE(r.words.empty()) << id;
        EXPECT_FALSE(rep.messages.empty()) << id;
    }
    // The counterpart: a plain file beneath the same base is still read, so the refusals above are
    // not due to a base that cannot be opened.
    ReadWords ok = read_all(base, {"inside.txt"}, AceReporter::null());
    EXPECT_EQ(texts_of(ok), (std::vector<std::string>{"inside", "words"}));
}

}  // namespace
