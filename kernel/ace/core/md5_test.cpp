/*
 * Checks digests in three ways: against known vectors, against each other when the same bytes
 * arrive in different pieces, and against the md5sum program on a temporary file. The vectors go
 * through ace_md5_string and its arena, while the other tests use hex_of, which drives init,
 * update and final directly. Random bytes come from fixed seeds, so a failure can be repeated.
 */
#include "ace/core/md5.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "ace/core/mem.h"

namespace {

// pieceSize must be at least 1, since 0 would never advance the loop.
std::string hex_of(const std::string& bytes, size_t pieceSize) {
    AceMd5Context context;
    ace_md5_init(&context);
    for (size_t i = 0; i < bytes.size(); i += pieceSize) {
        ace_md5_update(&context, bytes.data() + i, std::min(pieceSize, bytes.size() - i));
    }
    // An empty update with a null pointer must leave the digest as it is.
    ace_md5_update(&context, nullptr, 0);
    unsigned char digest[ACE_MD5_DIGEST_SIZE];
    ace_md5_final(digest, &context);
    char text[ACE_MD5_TEXT_SIZE];
    // The returned pointer refers to the local array; the std::string result copies the text
    // before that array goes away.
    return ace_md5_to_hex(digest, text, 0);
}

TEST(Md5Test, Rfc1321Vectors) {
    struct Case {
        const char* text;
        const char* digest;
    };
    const Case cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    AceAttach arena;
    for (const Case& c : cases) EXPECT_STREQ(ace_md5_string(c.text, &arena), c.digest) << c.text;
    EXPECT_EQ(ace_md5_string(nullptr, &arena), nullptr);
}

TEST(Md5Test, PiecesGiveTheSameDigest) {
    // Lengths around the 56- and 64-byte padding boundaries, fed in odd pieces.
    std::mt19937 rng(7);
    // 55 bytes leave room for one padding byte and the length, while 56 force a second block; 119
    // and 120 repeat both cases after a full block.
    for (size_t n : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
        std::string bytes(n, 0);
        for (char& c : bytes) c = static_cast<char>(rng());
        std::string whole = hex_of(bytes, n);
        // Small pieces fill the buffer bit by bit, 64 bypasses it, and 63 and 65 make blocks
        // straddle two updates.
        for (size_t piece : {1u, 3u, 63u, 64u, 65u})
            EXPECT_EQ(hex_of(bytes, piece), whole) << n << "/" << piece;
    }
    // 1000000 is 15625 times 64 and 4096 is a multiple of 64, so the buffer stays unused until
    // padding.
    EXPECT_EQ(hex_of(std::string(1000000, 'a'), 4096), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Md5Test, AgreesWithMd5sum) {
    if (std::system("command -v md5sum >/dev/null 2>&1") != 0)
        GTEST_FAIL() << "md5sum not present (scripts/bootstrap installs what the tests need)";
    // mkstemp replaces the six X characters in place, so path names the real file afterwards.
    std::string path = testing::TempDir() + "ace_md5_XXXXXX";
    int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    std::mt19937 rng(11);
    // The length leaves 35 bytes after the last full block, so the comparison covers a partial
    // block too.
    std::string bytes(100003, 0);
    for (char& c : bytes) c = static_cast<char>(rng());
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
    std::string command = "md5sum '" + path + "'";
    FILE* p = popen(command.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char out[64] = {0};
    ASSERT_NE(fgets(out, sizeof out, p), nullptr);
    pclose(p);
    std::remove(path.c_str());
    // md5sum prints 32 lower-case digits before the file name, which is why hex_of asks for lower
    // case.
    EXPECT_EQ(hex_of(bytes, 777), std::string(out, 32));
}

}  // namespace
