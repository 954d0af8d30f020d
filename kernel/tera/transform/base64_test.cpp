#include "tera/transform/base64.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ace/core/mem.h"

namespace {

std::string encode(const std::string& bytes) {
    std::vector<char> out(static_cast<size_t>(base64_encoded_size(static_cast<int64_t>(bytes.size()))));
    int64_t n = base64_encode(static_cast<int64_t>(bytes.size()), bytes.data(), out.data());
    EXPECT_EQ(n + 1, static_cast<int64_t>(out.size()));
    return std::string(out.data(), static_cast<size_t>(n));
}

// The decoding of text into a buffer of exactly base64_decoded_size bytes;
// "<-1>" when refused.
std::string decode(const char* text) {
    std::vector<unsigned char> out(
        static_cast<size_t>(base64_decoded_size(static_cast<int64_t>(std::strlen(text)))));
    int64_t n = base64_decode(text, out.data());
    if (n < 0) return "<-1>";
    EXPECT_EQ(out[static_cast<size_t>(n)], 0);
    return std::string(reinterpret_cast<char*>(out.data()), static_cast<size_t>(n));
}

// Output of a shell command, or false when it cannot run or fails.
bool run(const std::string& command, std::string* output) {
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    char buffer[65536];
    size_t got;
    output->clear();
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, got);
    return pclose(pipe) == 0;
}

TEST(Base64, Examples) {
    EXPECT_EQ(encode("abc"), "YWJj");
    EXPECT_EQ(encode("ab"), "YWI=");
    EXPECT_EQ(encode("a"), "YQ==");
    EXPECT_EQ(encode(""), "");
    EXPECT_EQ(encode(std::string("\xFB\xFF\x00", 3)), "+/8A");
    EXPECT_EQ(decode("YWJj"), "abc");
    EXPECT_EQ(decode("YWI="), "ab");
    EXPECT_EQ(decode("YQ=="), "a");
    EXPECT_EQ(decode(""), "");
    EXPECT_EQ(decode("+/8A"), std::string("\xFB\xFF\x00", 3));
    // Decoding ends at the first group with padding.
    EXPECT_EQ(decode("YQ==YWJj"), "a");
}

TEST(Base64, MalformedTextsAreRefused) {
    const char* bad[] = {
        "YWJ",   "Y",      "YWJjY",                                // length not a multiple of four
        "Y=Jj",  "=WJj",   "YW=j",  "====", "YQ=",                 // padding in the wrong place
        "YW Jj", "YWJj\n", "YW-j",  "YW_j", "YWJ\x80", "\xFFWJj",  // outside the alphabet
    };
    for (const char* text : bad) EXPECT_EQ(decode(text), "<-1>") << text;
}

TEST(Base64, SizesAndBounds) {
    EXPECT_EQ(base64_encoded_size(0), 1);
    EXPECT_EQ(base64_encoded_size(1), 5);
    EXPECT_EQ(base64_encoded_size(3), 5);
    EXPECT_EQ(base64_encoded_size(4), 9);
    EXPECT_EQ(base64_encoded_size(-5), 1);
    EXPECT_EQ(base64_encoded_size(int64_t(3) << 40), (int64_t(4) << 40) + 1);
    // The decoded size counts the terminator the decoding writes.
    EXPECT_EQ(base64_decoded_size(0), 1);
    EXPECT_EQ(base64_decoded_size(4), 4);
    EXPECT_EQ(base64_decoded_size(8), 7);
    EXPECT_EQ(base64_decoded_size(7), 4);

    // A text of one full group fills the buffer exactly: bytes and terminator.
    unsigned char exact[4];
    std::memset(exact, 0x55, sizeof exact);
    EXPECT_EQ(base64_decode("YWJj", exact, 4), 3);
    EXPECT_EQ(std::memcmp(exact, "abc", 4), 0);
    // One byte less: refused, and nothing is written past the capacity.
    unsigned char guard[5];
    std::memset(guard, 0x55, sizeof guard);
    EXPECT_EQ(base64_decode("YWJj", guard, 3), -1);
    EXPECT_EQ(guard[3], 0x55);
    EXPECT_EQ(base64_decode("YWJj", guard, 0), -1);
    EXPECT_EQ(base64_decode("YQ==", guard, 2), 1);

    // Null arguments.
    unsigned char one[1] = {0x55};
    EXPECT_EQ(base64_decode(nullptr, one), 0);
    EXPECT_EQ(one[0], 0);
    EXPECT_EQ(base64_decode(nullptr, nullptr), -1);
    EXPECT_EQ(base64_decode("YWJj", nullptr), -1);
    char out[8];
    EXPECT_EQ(base64_encode(0, nullptr, out), 0);
    EXPECT_EQ(base64_encode(3, nullptr, out), -1);
    EXPECT_EQ(base64_encode(3, "abc", nullptr), -1);
}

TEST(Base64, EncodeString) {
    AceAttach arena;
    EXPECT_STREQ(base64_encode_string("abc", &arena), "YWJj");
    EXPECT_STREQ(base64_encode_string("", &arena), "");
    EXPECT_STREQ(base64_encode_string("hello world", &arena), "aGVsbG8gd29ybGQ=");
    EXPECT_EQ(base64_encode_string(nullptr, &arena), nullptr);
    EXPECT_EQ(base64_encode_string("abc", nullptr), nullptr);
}

// Random inputs of every length from 0 to 1000 against coreutils base64, in
// two runs of the tool. Each input is padded with zero bytes to a multiple of
// three and the padded inputs are encoded as one stream: its groups are the
// encodings of the padded inputs, and an input's own encoding is its groups
// with the characters that stand only for padding replaced by "=". The
// concatenation of our encodings must decode back to the inputs.
TEST(Base64, AgreesWithCoreutilsForEveryLengthUpTo1000) {
    std::string probe;
    if (!run("base64 --version >/dev/null 2>&1", &probe))
        GTEST_FAIL() << "base64 is not available (scripts/bootstrap installs what the tests need)";
    std::string dir = testing::TempDir() + "base64_test_XXXXXX";
    ASSERT_NE(mkdtemp(dir.data()), nullptr);

    std::mt19937 random(20240611);
    std::vector<std::string> inputs;
    std::string padded, ours;
    for (int n = 0; n <= 1000; n++) {
        std::string bytes(static_cast<size_t>(n), '\0');
        for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
        inputs.push_back(bytes);
        padded += bytes;
        padded.append(static_cast<size_t>((3 - n % 3) % 3), '\0');
        ours += encode(bytes);
    }
    std::string paddedPath = dir + "/padded.bin";
    std::string oursPath = dir + "/ours.txt";
    std::ofstream(paddedPath, std::ios::binary) << padded;
    std::ofstream(oursPath, std::ios::binary) << ours;

    std::string stream;
    ASSERT_TRUE(run("base64 -w0 '" + paddedPath + "'", &stream));
    size_t at = 0;
    for (const std::string& bytes : inputs) {
        size_t n = bytes.size();
        size_t length = (n + 2) / 3 * 4;
        ASSERT_LE(at + length, stream.size());
        std::string expected = stream.substr(at, length);
        at += length;
        for (size_t k = 0; k < (3 - n % 3) % 3; k++) expected[length - 1 - k] = '=';
        EXPECT_EQ(encode(bytes), expected) << "length " << n;
        EXPECT_EQ(decode(expected.c_str()), bytes) << "length " << n;
    }
    EXPECT_EQ(at, stream.size());

    std::string back;
    ASSERT_TRUE(run("base64 -d '" + oursPath + "'", &back));
    std::string all;
    for (const std::string& bytes : inputs) all += bytes;
    EXPECT_TRUE(back == all);
    std::filesystem::remove_all(dir);
}

}  // namespace
