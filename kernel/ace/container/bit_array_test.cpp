/*
 * Checks two containers that pack values into 64-bit words: cells of a chosen bit width, and
 * single-bit flags. The stored-form tests share one path: TempFile::write creates a file through a
 * callback, open_for_read opens it as a stream, a mapping or a memory buffer, and the array read
 * back is compared with the one saved. Files written field by field with contradictory headers
 * check that read answers -1.
 */
#include "ace/container/bit_array.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ace/io/file.h"
#include "ace/io/test_stored_form.h"

namespace {

// A file in the test's temporary directory, removed at the end.
class TempFile {
  public:
    explicit TempFile(const char* name)
        : path_(testing::TempDir() + "/bitarray_" + name + "_" + std::to_string(getpid())) {}
    ~TempFile() { std::remove(path_.c_str()); }
    const char* path() const { return path_.c_str(); }

    void write(const std::function<void(AceFile*)>& save) {
        AceFile f;
        ASSERT_EQ(f.build(path()), 0);
        save(&f);
        f.close();
    }
    // Returns the contents as 64-bit words, so the buffer is aligned for 8-byte access. One spare
    // zero word is added: 17 bytes give (17 + 7) / 8 + 1 = 4 words, and an empty file still gives
    // a non-null pointer.
    std::vector<uint64_t> bytes() const {
        std::ifstream in(path_, std::ios::binary);
        std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<uint64_t> words((s.size() + 7) / 8 + 1, 0);
        std::memcpy(words.data(), s.data(), s.size());
        // The vector is longer than the file, so the exact byte length is kept here; size() is 0
        // until bytes() has run.
        size_ = static_cast<int64_t>(s.size());
        return words;
    }
    int64_t size() const { return size_; }

  private:
    std::string path_;
    mutable int64_t size_ = 0;
};

enum ReadMode { STREAM, MAPPED, BUFFER };
const char* mode_name(ReadMode m) {
    return m == STREAM ? "stream" : m == MAPPED ? "mapped" : "buffer";
}

// Opens the file for reading in one of three ways; buffer keeps the bytes of
// a buffer read alive.
void open_for_read(AceFile* f, const TempFile& file, ReadMode mode, std::vector<uint64_t>* buffer) {
    switch (mode) {
        case STREAM:
            ASSERT_EQ(f->prep(file.path()), 0);
            break;
        case MAPPED:
            ASSERT_EQ(f->map(file.path()), 0);
            break;
        case BUFFER:
            *buffer = file.bytes();
            // file.size() is valid only because bytes() ran in the statement before.
            ASSERT_EQ(f->init_read(buffer->data(), file.size()), 0);
            break;
    }
}

TEST(AceVarBitArrayTest, OddWidthCellsStraddleWords) {
    AceVarBitArray a(5, 1000);
    EXPECT_EQ(a.width, 5);
    EXPECT_EQ(a.words, 79);
    EXPECT_EQ(a.mask, 31u);
    EXPECT_EQ(a.signMask, -16);
    // Cell 12 occupies bits 60..64: the top four of word 0 and bit 0 of word 1.
    a.set(11, 0);
    // 0x1B is 11011 in binary: the low four bits, 0xB, go to the top of word 0 and the remaining 1
    // to bit 0 of word 1. Cell 13 is written afterwards to show that it does not disturb cell 12.
    a.set(12, 0x1B);
    a.set(13, 0);
    EXPECT_EQ(a.get(12), 0x1Bu);
    EXPECT_EQ(a.data[0] >> 60, 0xBu);
    EXPECT_EQ(a.data[1] & 1, 1u);
    EXPECT_EQ(a.get(11), 0u);
    EXPECT_EQ(a.get(13), 0u);
}

TEST(AceVarBitArrayTest, EveryWidthKeepsItsCellsAndTheirNeighbours) {
    for (int w = 1; w <= 64; w++) {
        // The width may come out larger than asked, so the expectations use a.width and a.mask,
        // not w.
        AceVarBitArray a(w, 301);
        ASSERT_GE(a.width, w);
        ASSERT_EQ(a.words, (301 * a.width + 63) / 64) << w;
        uint64_t seed = 0x9E3779B97F4A7C15ull * static_cast<uint64_t>(w);
        std::vector<uint64_t> want(301);
        for (int i = 0; i < 301; i++) {
            seed = seed * 6364136223846793005ull + 1442695040888963407ull;
            want[i] = seed & a.mask;
            ASSERT_EQ(a.set(i, want[i]), 0);
        }
        // Rewrite the odd cells with values too wide for the cell: only the low
        // width bits count, the even neighbours stay as they were.
        for (int i = 1; i < 301; i += 2) {
            // All high bits are set and the low ones depend on i: at width 5, cell 3 gets
            // ...11100, of which 28 is kept.
            uint64_t wide = ~uint64_t(0) ^ static_cast<uint64_t>(i);
            a.set(i, wide);
            want[i] = wide & a.mask;
        }
        for (int i = 0; i < 301; i++) ASSERT_EQ(a.get(i), want[i]) << "width " << w << " cell " << i;
    }
}

TEST(AceVarBitArrayTest, WidthChoice) {
    // The rows sit on both sides of each step: 13 is kept but 14 becomes 16, 27 is kept but 28
    // becomes 32, 55 is kept but 56 becomes 64.
    struct Case {
        int asked;
        int64_t count;
        int width;
    } cases[] = {{0, 0, 0},   {0, 5, 1},   {1, 3, 1},   {7, 3, 8},   {13, 3, 13}, {14, 3, 16}, {15, 3, 16},
                 {27, 3, 27}, {28, 3, 32}, {31, 3, 32}, {55, 3, 55}, {56, 3, 64}, {63, 3, 64}, {64, 3, 64}};
    for (const Case& c : cases) {
        AceVarBitArray a(c.asked, c.count);
        EXPECT_EQ(a.width, c.width) << c.asked;
    }
    AceVarBitArray empty(0, 0);
    EXPECT_EQ(empty.get(0), 0u);
    EXPECT_EQ(empty.set(0, 1), -1);
    EXPECT_EQ(empty.data, nullptr);
    AceVarBitArray bad;
    EXPECT_EQ(bad.init(65, 10), -1);
    EXPECT_EQ(bad.init(-1, 10), -1);
    EXPECT_EQ(bad.init(3, -1), -1);
    EXPECT_EQ(bad.data, nullptr);
}

TEST(AceVarBitArrayTest, FindOnSortedCells) {
    AceVarBitArray a(3, 3);
    a.set(0, 0);
    a.set(1, 3);
    a.set(2, 7);
    // The second argument picks the match: 0 wants the exact value, 1 accepts the next larger
    // cell, -1 the next smaller. Above the last cell, 1 gives the count.
    EXPECT_EQ(a.find(7, 0), 2);
    EXPECT_EQ(a.find(0, 0), 0);
    EXPECT_EQ(a.find(5, 1), 2);
    EXPECT_EQ(a.find(5, -1), 1);
    EXPECT_EQ(a.find(5, 0), -1);
    EXPECT_EQ(a.find(8, 1), 3);
    AceVarBitArray none(0, 0);
    EXPECT_EQ(none.find(0, 1), -1);
}

TEST(AceVarBitArrayTest, BitWidth) {
    EXPECT_EQ(ace_bit_width(0), 0);
    EXPECT_EQ(ace_bit_width(1), 1);
    EXPECT_EQ(ace_bit_width(255), 8);
    EXPECT_EQ(ace_bit_width(256), 9);
    EXPECT_EQ(ace_bit_width(UINT64_MAX), 64);
}

// Feeds fixed texts to build; reported lets count() disagree with what the iterator delivers.
class VectorSource : public AceValueSource {
  public:
    explicit VectorSource(std::vector<const char*> texts, int reported = -1)
        : texts_(std::move(texts)), reported_(reported < 0 ? static_cast<int>(texts_.size()) : reported) {}
    int count() override { return reported_; }
    AceValueIterator* iterate() override { return new It(this); }

  private:
    struct It : AceValueIterator {
        explicit It(VectorSource* s) : s_(s) {}
        int next(const char** text) override {
            if (k_ >= s_->texts_.size()) return 0;
            *text = s_->texts_[k_++];
            return 1;
        }
        VectorSource* s_;
        size_t k_ = 0;
    };
    // Must stay declared before reported_: members are initialised in declaration order, and
    // reported_ may take its value from texts_.size().
    std::vector<const char*> texts_;
    int reported_;
};

TEST(AceVarBitArrayTest, BuildSortsTheNumbersOfASource) {
    // 007 counts as 7, and 18446744073709551616 is 2^64, one more than a 64-bit cell can hold. The
    // largest cell, 300, needs nine bits.
    VectorSource source({"12", "x", "5", "007", "", "-3", "1e3", "18446744073709551616", "300"});
    AceVarBitArray a;
    ASSERT_EQ(a.build(&source), 0);
    ASSERT_EQ(a.count, 5);
    EXPECT_EQ(a.width, 9);
    std::vector<uint64_t> cells;
    for (int64_t i = 0; i < a.count; i++) cells.push_back(a.get(i));
    EXPECT_EQ(cells, (std::vector<uint64_t>{0, 5, 7, 12, 300}));

    VectorSource empty({"1"}, 0);
    EXPECT_EQ(a.build(&empty), -1);
}

TEST(AceVarBitArrayTest, SavedArrayReadsBackInEveryMode) {
    TempFile file("roundtrip");
    AceVarBitArray a(13, 500);
    // Width 13 holds at most 8191, so from cell 222 on the product is cut: 222 * 37 = 8214 is
    // stored as 22. The checks below therefore compare with a.get(i), not with the product.
    for (int i = 0; i < 500; i++) a.set(i, static_cast<uint64_t>(i) * 37);
    file.write([&](AceFile* f) {
        f->put_char(1);  // the array aligns itself after other data
        ASSERT_EQ(a.save(f), 0);
    });
    for (ReadMode mode : {STREAM, MAPPED, BUFFER}) {
        AceFile f;
        std::vector<uint64_t> buffer;
        open_for_read(&f, file, mode, &buffer);
        f.get_char();
        // Declared after f and buffer, so destroyed before them; outside stream mode its words
        // live in one of the two.
        AceVarBitArray b;
        ASSERT_EQ(b.read(&f), 500) << mode_name(mode);
        EXPECT_EQ(b.mapped != 0, mode != STREAM);
        EXPECT_EQ(b.width, 13);
        EXPECT_EQ(b.mask, a.mask);
        for (int i = 0; i < 500; i++) ASSERT_EQ(b.get(i), a.get(i)) << mode_name(mode);
        // b's destructor must leave the mapped words alone.
    }
}

TEST(AceVarBitArrayTest, DamagedStoredFormIsRefused) {
    // Each word count is picked to isolate one fault: 5 bits times 1000 need 79 words, so 78 and
    // 80 are both wrong, while width 65 comes with the 11 words that 650 bits would need. The last
    // row promises 13 words and supplies 2.
    struct Case {
        const char* name;
        int width;
        int64_t count;
        int64_t words;
        int64_t dataWords;
    } cases[] = {
        {"negative width", -1, 10, 1, 1},   {"width over 64", 65, 10, 11, 11},
        {"too few words", 5, 1000, 78, 78}, {"too many words", 5, 1000, 80, 80},
        {"negative count", 5, -1, 0, 0},    {"data past the end", 8, 100, 13, 2},
    };
    TempFile file("damaged");
    for (const Case& c : cases) {
        file.write([&](AceFile* f) {
            f->put_int(c.width);
            f->put_int64(c.count);
            f->put_int64(c.words);
            std::vector<uint64_t> data(static_cast<size_t>(c.dataWords), ~uint64_t(0));
            if (c.dataWords) f->put_arr(c.dataWords * 8, data.data(), 8);
        });
        for (ReadMode mode : {STREAM, MAPPED}) {
            AceFile f;
            std::vector<uint64_t> buffer;
            open_for_read(&f, file, mode, &buffer);
            AceVarBitArray b;
            EXPECT_EQ(b.read(&f), -1) << c.name << " " << mode_name(mode);
            EXPECT_EQ(b.data, nullptr);
            EXPECT_EQ(b.count, 0);
        }
    }
}

TEST(AceFlagArrayTest, BitsRoundTripAndDamageIsRefused) {
    AceFlagArray a;
    EXPECT_EQ(a.init(130), 3);
    for (int i = 0; i < 130; i += 3) a.set(i, 1);
    // 129 is a multiple of 3, so the loop has already set it; clearing it tests the last, partly
    // used word.
    a.set(129, 1);
    a.set(129, 0);
    TempFile file("flags");
    file.write([&](AceFile* f) { ASSERT_EQ(a.save(f), 0); });
    for (ReadMode mode : {STREAM, MAPPED, BUFFER}) {
        AceFile f;
        std::vector<uint64_t> buffer;
        open_for_read(&f, file, mode, &buffer);
        AceFlagArray b;
        ASSERT_EQ(b.read(&f), 130);
        for (int i = 0; i < 130; i++) ASSERT_EQ(b.get(i), i % 3 == 0 && i != 129 ? 1 : 0) << i;
    }
    // Both promised words are present, so the mismatch is in the header alone: 130 flags need
    // three words.
    file.write([&](AceFile* f) {
        f->put_int64(130);
        f->put_int64(2);
        uint64_t w[2] = {0, 0};
        f->put_arr(16, w, 8);
    });
    AceFile f;
    ASSERT_EQ(f.map(file.path()), 0);
    AceFlagArray b;
    EXPECT_EQ(b.read(&f), -1);
}

}  // namespace
