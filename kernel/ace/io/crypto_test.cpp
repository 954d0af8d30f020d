/*
 * Exercises AceCrypto against real files: key generation, hexadecimal key text, round trips,
 * exchange with the openssl command, and refusals. The fixture makes one key pair before the first
 * test, and the tests that need keys share it through priv_ and pub_, so a test must not change
 * those two files. Further files go into the same temporary directory under names of their own,
 * and the whole directory is removed after the last test. Texts returned by encryption and
 * decryption live in the fixture's arena. The openssl tests hand files to shell commands and judge
 * them by exit status.
 */
#include "ace/io/crypto.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/test_support.h"

namespace {

// A file that cannot be opened yields an empty string rather than an error, so a caller that
// depends on the contents has to check for that.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The stream is flushed and closed when the function returns, so a command started afterwards sees
// the complete file.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The result is the wait status from system, not the exit code: a command that exits with 1 gives
// 256 on Linux. Callers therefore only compare it with 0. The shell splits the command, so paths
// placed in it must hold no spaces or special characters.
int run(const std::string& command) {
    return system((command + " >/dev/null 2>&1").c_str());
}

bool have_tools() {
    // The braces make the redirection added by run cover both lookups; without them it would apply
    // to the second one alone.
    return run("{ command -v openssl && command -v xxd; }") == 0;
}

// One 2048-bit key pair for the whole suite (generation is the slow part).
class AceCryptoTest : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        // mkdtemp overwrites the six X characters in place, which is why the pattern is a
        // modifiable string and is copied to dir_ only afterwards.
        std::string pattern = testing::TempDir() + "ace_crypto_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = new std::string(pattern);
        priv_ = new std::string(*dir_ + "/priv.key");
        pub_ = new std::string(*dir_ + "/pub.key");
        // 2048 equals MIN_KEY_BITS, the smallest size generate_keys accepts, and it fixes the
        // 512-digit ciphertexts and the 214-byte limit tested below.
        AceCrypto::generate_keys(priv_->c_str(), pub_->c_str(), 2048);
    }
    // The directory has to be removed before dir_ is deleted, since its name is read from there.
    static void TearDownTestSuite() {
        std::filesystem::remove_all(*dir_);
        delete dir_;
        delete priv_;
        delete pub_;
    }
    // Only builds a name in the shared directory; nothing is created.
    static std::string path(const char* name) { return *dir_ + "/" + name; }

    static std::string* dir_;
    static std::string* priv_;
    static std::string* pub_;
    // gtest builds a new fixture object for each test, so this arena starts empty every time,
    // unlike the static key paths above.
    AceAttach arena_;
};

std::string* AceCryptoTest::dir_;
std::string* AceCryptoTest::priv_;
std::string* AceCryptoTest::pub_;

TEST_F(AceCryptoTest, GeneratedKeysValidateAndAreStoredSafely) {
    EXPECT_EQ(AceCrypto::validate_private_key(priv_->c_str()), 1);
    EXPECT_EQ(AceCrypto::validate_public_key(pub_->c_str()), 1);
    // A key of the other kind is refused.
    EXPECT_EQ(AceCrypto::validate_private_key(pub_->c_str()), 0);
    EXPECT_EQ(AceCrypto::validate_public_key(priv_->c_str()), 0);

    struct stat st;
    ASSERT_EQ(stat(priv_->c_str(), &st), 0);
    // The mask drops the file type bits. Comparing for equality also catches an owner bit that is
    // missing, not just group or other bits that are set.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Upper-case hex digits only, no line break.
    for (const std::string* file : {priv_, pub_}) {
        std::string text = read_text(*file);
        ASSERT_FALSE(text.empty());
        // Two digits stand for one byte, so an odd count would mean a truncated key.
        EXPECT_EQ(text.size() % 2, 0u);
        // isdigit is undefined for negative values, which a plain char can hold, hence the cast.
        for (char c : text) EXPECT_TRUE(isdigit((unsigned char)c) || (c >= 'A' && c <= 'F')) << c;
    }
    // No temporary file left behind.
    for (auto& entry : std::filesystem::directory_iterator(*dir_))
        EXPECT_EQ(entry.path().filename().string().find(".key."), std::string::npos);
}

TEST_F(AceCryptoTest, OpensslReadsOurKeys) {
    // Missing tools fail the test instead of skipping it, so a machine without them cannot pass
    // unnoticed.
    if (!have_tools())
        GTEST_FAIL() << "openssl or xxd missing (scripts/bootstrap installs what the tests need)";
    std::string privDer = path("priv.der"), pubDer = path("pub.der");
    // xxd -r -p turns the bare hexadecimal text back into the DER bytes that openssl reads.
    ASSERT_EQ(run("xxd -r -p " + *priv_ + " " + privDer), 0);
    ASSERT_EQ(run("xxd -r -p " + *pub_ + " " + pubDer), 0);
    // With -check openssl also tests that the numbers of the private key fit together, not merely
    // that the encoding parses.
    EXPECT_EQ(run("openssl pkey -inform DER -in " + privDer + " -check -noout"), 0);
    EXPECT_EQ(run("openssl pkey -pubin -inform DER -in " + pubDer + " -noout"), 0);
    EXPECT_NE(run("openssl pkey -pubin -inform DER -in " + privDer + " -noout"), 0);
}

TEST_F(AceCryptoTest, EncryptDecryptRoundTrip) {
    std::string pubKey = read_text(*pub_), privKey = read_text(*priv_);
    // Covers an ordinary text, an empty one, and one with bytes above 0x7F, which are negative
    // where char is signed.
    const char* texts[] = {"secret password", "", "\xC3\xA4\xC3\xB6\xC3\xBC and more"};
    for (const char* text : texts) {
        char* c1 = AceCrypto::encrypt(pubKey.c_str(), text, &arena_);
        char* c2 = AceCrypto::encrypt_with_key_file(pub_->c_str(), text, &arena_);
        EXPECT_EQ(strlen(c1), 512u);  // 256 bytes of a 2048-bit modulus
        EXPECT_STRNE(c1, c2);         // OAEP is randomised
        // c1 was made and is opened with key text, c2 with key files, so both ways of passing a
        // key are covered.
        EXPECT_STREQ(AceCrypto::decrypt(privKey.c_str(), c1, &arena_), text);
        EXPECT_STREQ(AceCrypto::decrypt_with_key_file(priv_->c_str(), c2, &arena_), text);
    }
    // Lower-case key text and ciphertext are accepted.
    std::string lowPub = pubKey, lowPriv = privKey;
    for (char& c : lowPub) c = (char)tolower((unsigned char)c);
    for (char& c : lowPriv) c = (char)tolower((unsigned char)c);
    // The ciphertext is copied into a string so that its digits can be changed without touching
    // the arena's text.
    std::string c = AceCrypto::encrypt(lowPub.c_str(), "abc", &arena_);
    for (char& ch : c) ch = (char)tolower((unsigned char)ch);
    EXPECT_STREQ(AceCrypto::decrypt(lowPriv.c_str(), c.c_str(), &arena_), "abc");
}

TEST_F(AceCryptoTest, InteroperatesWithOpenssl) {
    if (!have_tools())
        GTEST_FAIL() << "openssl or xxd missing (scripts/bootstrap installs what the tests need)";
    // openssl pkeyutl uses PKCS #1 v1.5 padding unless told otherwise, so padding and both digests
    // are named here; a mismatch in any of them makes decryption fail.
    const std::string oaep =
        " -pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha1 -pkeyopt rsa_mgf1_md:sha1";
    std::string privDer = path("i_priv.der"), pubDer = path("i_pub.der");
    ASSERT_EQ(run("xxd -r -p " + *priv_ + " " + privDer), 0);
    ASSERT_EQ(run("xxd -r -p " + *pub_ + " " + pubDer), 0);

    // openssl decrypts our ciphertext.
    const char* message = "connection password 42";
    write_text(path("ours.hex"), AceCrypto::encrypt_with_key_file(pub_->c_str(), message, &arena_));
    ASSERT_EQ(run("xxd -r -p " + path("ours.hex") + " " + path("ours.bin")), 0);
    ASSERT_EQ(run("openssl pkeyutl -decrypt -keyform DER -inkey " + privDer + " -in " + path("ours.bin") +
                  " -out " + path("ours.txt") + oaep),
              0);
    EXPECT_EQ(read_text(path("ours.txt")), message);

    // We decrypt openssl's ciphertext.
    write_text(path("theirs.txt"), "made by openssl");
    ASSERT_EQ(run("openssl pkeyutl -encrypt -pubin -keyform DER -inkey " + pubDer + " -in " +
                  path("theirs.txt") + " -out " + path("theirs.bin") + oaep),
              0);
    // xxd -p normally breaks its output after 30 bytes; -c 1000 keeps the 256 bytes of the
    // ciphertext on one line.
    ASSERT_EQ(run("xxd -p -c 1000 " + path("theirs.bin") + " " + path("theirs.hex")), 0);
    // The text keeps xxd's lower-case digits and final line break, so the decryption below has to
    // accept both.
    std::string hex = read_text(path("theirs.hex"));
    EXPECT_STREQ(AceCrypto::decrypt_with_key_file(priv_->c_str(), hex.c_str(), &arena_), "made by openssl");
}

TEST_F(AceCryptoTest, FailuresThrowOrAnswerZero) {
    std::string pubKey = read_text(*pub_), privKey = read_text(*priv_);
    // Short moduli (and absurd ones) are refused before anything is written.
    EXPECT_THROW(AceCrypto::generate_keys(path("weak.key").c_str(), path("weak.pub").c_str(), 1024),
                 std::exception);
    // 1 << 20 is 1048576 bits, far above MAX_KEY_BITS (16384).
    EXPECT_THROW(AceCrypto::generate_keys(path("big.key").c_str(), path("big.pub").c_str(), 1 << 20),
                 std::exception);
    EXPECT_FALSE(std::filesystem::exists(path("weak.key")));

    // The longest plain text one block holds works; one byte more fails.
    std::string longest(AceCrypto::max_plain_length(2048), 'x');
    // For 2048 bits max_plain_length gives 2055 / 8 = 256 bytes, less 42, so longest holds 214
    // characters and the failing text below 215.
    char* c = AceCrypto::encrypt(pubKey.c_str(), longest.c_str(), &arena_);
    EXPECT_EQ(AceCrypto::decrypt(privKey.c_str(), c, &arena_), longest);
    EXPECT_THROW(AceCrypto::encrypt(pubKey.c_str(), (longest + "x").c_str(), &arena_), std::exception);

    // Damaged ciphertexts, wrong lengths and bad hex text.
    std::string damaged = c;
    // Swaps in a digit that is sure to differ: '0' becomes '1' and anything else becomes '0'. The
    // length stays right, so only the content is damaged.
    damaged[10] = damaged[10] == '0' ? '1' : '0';
    EXPECT_THROW(AceCrypto::decrypt(privKey.c_str(), damaged.c_str(), &arena_), std::exception);
    // Valid hexadecimal text, but two bytes instead of the 256 this key needs.
    EXPECT_THROW(AceCrypto::decrypt(privKey.c_str(), "ABCD", &arena_), std::exception);
    // The added character is no hexadecimal digit and also makes the number of digits odd (513).
    EXPECT_THROW(AceCrypto::decrypt(privKey.c_str(), (std::string(c) + "Z").c_str(), &arena_),
                 std::exception);
    EXPECT_THROW(AceCrypto::encrypt(("ZZ" + pubKey).c_str(), "a", &arena_), std::exception);
    // Keys of the wrong kind are refused in both directions: a private key does not encrypt and a
    // public key does not decrypt.
    EXPECT_THROW(AceCrypto::encrypt(privKey.c_str(), "a", &arena_), std::exception);
    EXPECT_THROW(AceCrypto::decrypt(pubKey.c_str(), c, &arena_), std::exception);
    EXPECT_THROW(AceCrypto::encrypt(nullptr, "a", &arena_), std::exception);
    EXPECT_THROW(AceCrypto::encrypt_with_key_file(path("missing").c_str(), "a", &arena_), std::exception);

    // Validation answers 0 for anything that is not a key.
    write_text(path("garbage"), "0123456789ABCDEF");
    // The two files fail at different stages: garbage is proper hexadecimal text but no key, while
    // nothex is not even hexadecimal.
    write_text(path("nothex"), "this is not hex");
    EXPECT_EQ(AceCrypto::validate_public_key(path("missing").c_str()), 0);
    EXPECT_EQ(AceCrypto::validate_public_key(path("garbage").c_str()), 0);
    EXPECT_EQ(AceCrypto::validate_private_key(path("nothex").c_str()), 0);
    EXPECT_EQ(AceCrypto::validate_private_key(dir_->c_str()), 0);
    EXPECT_EQ(AceCrypto::validate_public_key(nullptr), 0);
    // A trailing line break in a key file is tolerated.
    write_text(path("pub_nl.key"), pubKey + "\n");
    EXPECT_EQ(AceCrypto::validate_public_key(path("pub_nl.key").c_str()), 1);

    // A key file that cannot be written throws.
    EXPECT_THROW(AceCrypto::generate_keys(path("no/such/dir.key").c_str(), path("p").c_str(), 2048),
                 std::exception);
}

TEST_F(AceCryptoTest, PrivateKeyFileIsReplacedNotFollowed) {
    // An older, readable file and a symbolic link at the target are replaced by
    // a fresh owner-only file; the link's target stays untouched.
    std::string victim = path("victim"), link = path("link.key"), wide = path("wide.key");
    write_text(victim, "untouched");
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    write_text(wide, "old");
    // Set explicitly because the mode of a new file depends on the umask; overwriting the file in
    // place would keep this 0644.
    ASSERT_EQ(chmod(wide.c_str(), 0644), 0);

    AceCrypto::generate_keys(link.c_str(), path("link.pub").c_str(), 2048);
    EXPECT_EQ(read_text(victim), "untouched");
    struct stat st;
    // lstat looks at the name itself. stat would follow a surviving link to victim, and the
    // regular file check would then pass wrongly.
    ASSERT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(AceCrypto::validate_private_key(link.c_str()), 1);

    // The public key is written through a plain open that refuses links.
    std::string pubLink = path("pub_link");
    ASSERT_EQ(symlink(victim.c_str(), pubLink.c_str()), 0);
    EXPECT_THROW(AceCrypto::generate_keys(wide.c_str(), pubLink.c_str(), 2048), std::exception);
    EXPECT_EQ(read_text(victim), "untouched");
    // The mode has gone from 0644 to 0600 although the call threw: the private key is put in place
    // before the public key is written, so a failure there leaves a new private key behind.
    ASSERT_EQ(stat(wide.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Collects the messages written through it.
TEST_F(AceCryptoTest, ExposedPrivateKeyIsUsedWithWarning) {
    std::string exposed = path("exposed.key");
    write_text(exposed, read_text(*priv_));
    ASSERT_EQ(chmod(exposed.c_str(), 0644), 0);
    AceCollectReporter reporter;
    // The default reporter is shared by the process and the new one lives on this test's stack, so
    // the previous one must be restored before returning. The checks in between are EXPECT, not
    // ASSERT, so that a failed one does not skip the restoration.
    AceReporter* previous = AceReporter::use_default();
    AceReporter::set_as_default(&reporter);
    EXPECT_EQ(AceCrypto::validate_private_key(priv_->c_str()), 1);
    // The owner-only key must stay silent; otherwise the warning looked for below would prove
    // nothing about the file's mode.
    EXPECT_EQ(reporter.text(), "");
    EXPECT_EQ(AceCrypto::validate_private_key(exposed.c_str()), 1);
    char* c = AceCrypto::encrypt_with_key_file(pub_->c_str(), "x", &arena_);
    EXPECT_STREQ(AceCrypto::decrypt_with_key_file(exposed.c_str(), c, &arena_), "x");
    AceReporter::set_as_default(previous == AceReporter::null() ? nullptr : previous);
    EXPECT_NE(reporter.text().find("can be read by other users"), std::string::npos);
    // Key text is never part of a message.
    EXPECT_EQ(reporter.text().find(read_text(*priv_).substr(0, 40)), std::string::npos);
}

}  // namespace
