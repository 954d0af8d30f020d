/*
 * Generates, checks and uses RSA keys through Crypto++, with keys and ciphertext held as
 * hexadecimal text. A key comes in as a string or from a file; both ways end in encrypt_der or
 * decrypt_der, which load and validate it, run OAEP and copy the result into the caller's arena.
 * Failures leave as exceptions, except that the two validate functions turn them into 0. Working
 * copies of keys and messages are held in SecByteBlock, which wipes its memory when it is freed.
 * Each operation makes its own random generator, so calls share no state here.
 */
#include "ace/io/crypto.h"

#include <cryptopp/cryptlib.h>
#include <cryptopp/misc.h>
#include <cryptopp/osrng.h>
#include <cryptopp/queue.h>
#include <cryptopp/rsa.h>
#include <cryptopp/secblock.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/io/file.h"

namespace {

using CryptoPP::SecByteBlock;

// Key files are a few kilobytes; anything far larger is not a key file.
constexpr off_t MAX_KEY_FILE_BYTES = 1 << 20;

[[noreturn]] void fail(CryptoPP::Exception::ErrorType type, const std::string& message) {
    throw CryptoPP::Exception(type, "AceCrypto: " + message);
}

[[noreturn]] void fail_errno(const std::string& what, const char* path) {
    // Read first, because building the message can change errno. Callers that clean up before
    // calling put the code back into errno for this line.
    int code = errno;
    fail(CryptoPP::Exception::IO_ERROR, what + " '" + path + "': " + strerror(code));
}

// The value 0 to 15, or -1 for any other character, which keeps a bad character apart from the
// digit 0.
int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool is_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Decodes hexadecimal digits (either case) into bytes; trailing white space is
// allowed, anything else that is not a digit, or an odd number of digits, is
// refused. Unlike a lenient decoder it never skips characters silently.
SecByteBlock decode_hex(const unsigned char* text, size_t length, const char* what) {
    while (length > 0 && is_space(text[length - 1])) length--;
    if (length == 0) fail(CryptoPP::Exception::INVALID_DATA_FORMAT, std::string("empty ") + what);
    if (length % 2 != 0)
        fail(CryptoPP::Exception::INVALID_DATA_FORMAT, std::string("odd number of digits in ") + what);
    SecByteBlock bytes(length / 2);
    for (size_t i = 0; i < length / 2; i++) {
        int hi = hex_digit(text[2 * i]), lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            fail(CryptoPP::Exception::INVALID_DATA_FORMAT, std::string("not a hexadecimal digit in ") + what);
        // "4A" gives hi = 4 and lo = 10, so the byte is 4 * 16 + 10 = 74.
        bytes[i] = static_cast<CryptoPP::byte>(hi << 4 | lo);
    }
    return bytes;
}

SecByteBlock decode_hex(const char* text, const char* what) {
    // Must come before strlen, which needs a string. what names the input in the message, such as
    // "public key" or "ciphertext".
    if (!text) fail(CryptoPP::Exception::INVALID_ARGUMENT, std::string("no ") + what);
    return decode_hex(reinterpret_cast<const unsigned char*>(text), strlen(text), what);
}

// Upper-case hexadecimal digits of bytes, without separators.
SecByteBlock encode_hex(const CryptoPP::byte* bytes, size_t length) {
    static const char digits[] = "0123456789ABCDEF";
    SecByteBlock text(2 * length);
    for (size_t i = 0; i < length; i++) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 15];
    }
    return text;
}

// The result belongs to the arena and has a zero byte behind it, hence length + 1, so callers can
// use it as a C string. Length 0 gives "", which is what an empty message decrypts to.
char* copy_to_arena(AceAttach* arena, const CryptoPP::byte* bytes, size_t length) {
    if (!arena) fail(CryptoPP::Exception::INVALID_ARGUMENT, "no arena for the result");
    char* out = static_cast<char*>(arena->malloc(static_cast<int64_t>(length) + 1));
    if (length) memcpy(out, bytes, length);
    out[length] = 0;
    return out;
}

// Reads a whole key file (regular file, at most MAX_KEY_FILE_BYTES).
SecByteBlock read_key_file(const char* path, mode_t* mode) {
    if (!path) fail(CryptoPP::Exception::INVALID_ARGUMENT, "no key file name");
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) fail_errno("cannot open key file", path);
    // The checks look at the open descriptor, not at the path again, so they hold for the very
    // file that is read below.
    struct stat st;
    if (fstat(fd, &st) != 0) {
        // close can overwrite errno, so the code of the failed fstat is kept across it.
        int code = errno;
        close(fd);
        errno = code;
        fail_errno("cannot read key file", path);
    }
    if (!S_ISREG(st.st_mode) || st.st_size > MAX_KEY_FILE_BYTES) {
        close(fd);
        fail(CryptoPP::Exception::INVALID_DATA_FORMAT, std::string("not a key file '") + path + "'");
    }
    *mode = st.st_mode;
    // An empty file gives an empty block and skips the loop; decode_hex then refuses it.
    SecByteBlock text(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < text.size()) {
        ssize_t n = read(fd, text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A read of 0 means the file ended before the size fstat gave. That sets no errno, so
            // EIO stands in for it.
            int code = n < 0 ? errno : EIO;
            close(fd);
            errno = code;
            fail_errno("cannot read key file", path);
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    return text;
}

// write may take only part of the bytes, so the loop moves on by what was taken and repeats a call
// that a signal interrupted. On failure fd stays open; the callers close it.
void write_all(int fd, const CryptoPP::byte* bytes, size_t length, const char* path) {
    while (length > 0) {
        ssize_t n = write(fd, bytes, length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail_errno("cannot write key file", path);
        bytes += n;
        length -= static_cast<size_t>(n);
    }
}

// Writes text to path as a new file of mode 0600: a temporary file beside it,
// then a rename over the target (which replaces a link, never follows it).
void write_private_file(const char* path, const SecByteBlock& text) {
    // The temporary name lies in the target's directory because rename works only within one file
    // system. mkostemp replaces the X's in place, so temp holds the real name afterwards.
    std::string temp = std::string(path) + ".XXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) fail_errno("cannot create key file", path);
    try {
        // Unlike the mode at creation, fchmod is not reduced by the umask. It runs before any key
        // byte is written.
        if (fchmod(fd, 0600) != 0) fail_errno("cannot create key file", path);
        write_all(fd, text.data(), text.size(), path);
        // The data must reach the disk before the rename; otherwise a crash could leave the
        // target's name on an incomplete file.
        if (fsync(fd) != 0) fail_errno("cannot write key file", path);
        if (close(fd) != 0) {
            // Tells the handler below that close was already called. Calling it again could close
            // a descriptor that another thread has just been given under the same number.
            fd = -1;
            fail_errno("cannot write key file", path);
        }
        fd = -1;
        if (rename(temp.c_str(), path) != 0) fail_errno("cannot replace key file", path);
    } catch (...) {
        if (fd >= 0) close(fd);
        // Up to a successful rename the target is untouched, so removing the temporary file undoes
        // everything.
        unlink(temp.c_str());
        throw;
    }
}

// Writes a public key file: created or truncated, never through a link.
void write_public_file(const char* path, const SecByteBlock& text) {
    // A key file this process has mapped gets a new one in its place instead.
    if (const int code = AceFile::replace_mapped(path, false)) {
        // replace_mapped hands back its error as a value, while fail_errno reads errno.
        errno = code;
        fail_errno("cannot create key file", path);
    }
    // O_NOFOLLOW makes open fail when the last part of path is a symbolic link. The mode 0644,
    // less the umask, applies only to a file created here; an existing one keeps its own.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) fail_errno("cannot create key file", path);
    try {
        write_all(fd, text.data(), text.size(), path);
    } catch (...) {
        close(fd);
        throw;
    }
    if (close(fd) != 0) fail_errno("cannot write key file", path);
}

// The DER bytes of a key (Save writes SubjectPublicKeyInfo / PrivateKeyInfo).
template <class Key>
SecByteBlock key_der(const Key& key) {
    // The queue grows as Save writes, so the length of the encoding need not be known beforehand;
    // MaxRetrievable gives it afterwards.
    CryptoPP::ByteQueue queue;
    key.Save(queue);
    SecByteBlock der(static_cast<size_t>(queue.MaxRetrievable()));
    queue.Get(der.data(), der.size());
    return der;
}

// Loads a key from its DER bytes; the whole input must be one key.
template <class Key>
void load_key(Key& key, const SecByteBlock& der) {
    CryptoPP::ArraySource source(der.data(), der.size(), true);
    key.Load(source);
    // Load stops at the end of the key's encoding, so whatever can still be retrieved was not part
    // of it.
    if (source.MaxRetrievable() != 0)
        fail(CryptoPP::Exception::INVALID_DATA_FORMAT, "trailing bytes behind the key");
}

// Decoding alone shows only that the bytes have the form of a key; Validate tests the numbers. A
// higher level tests more: for an RSA private key, level 2 adds primality tests of the factors to
// the consistency checks of level 1.
template <class Key>
void load_checked(Key& key, const SecByteBlock& der, CryptoPP::RandomNumberGenerator& rng, unsigned level) {
    load_key(key, der);
    if (!key.Validate(rng, level)) fail(CryptoPP::Exception::INVALID_DATA_FORMAT, "the key is not usable");
}

void reseed(CryptoPP::AutoSeededRandomPool& rng) {
    rng.Reseed();
}

char* encrypt_der(const SecByteBlock& der, const char* plain_message, AceAttach* arena) {
    if (!plain_message) fail(CryptoPP::Exception::INVALID_ARGUMENT, "no plain text");
    CryptoPP::AutoSeededRandomPool rng;
    reseed(rng);
    CryptoPP::RSA::PublicKey key;
    load_checked(key, der, rng, 1);
    CryptoPP::RSAES_OAEP_SHA_Encryptor encryptor(key);
    size_t length = strlen(plain_message);
    // OAEP with SHA-1 takes 42 bytes of the modulus length: a 4096-bit key has 512 bytes and
    // allows 470 bytes of text. The ciphertext is 512 bytes whatever the text's length, so the
    // result has 1024 digits.
    if (length > encryptor.FixedMaxPlaintextLength())
        fail(CryptoPP::Exception::INVALID_ARGUMENT,
             "plain text of " + std::to_string(length) + " bytes is longer than the key allows (" +
                 std::to_string(encryptor.FixedMaxPlaintextLength()) + ")");
    SecByteBlock cipher(encryptor.FixedCiphertextLength());
    encryptor.Encrypt(rng, reinterpret_cast<const CryptoPP::byte*>(plain_message), length, cipher.data());
    SecByteBlock hex = encode_hex(cipher.data(), cipher.size());
    return copy_to_arena(arena, hex.data(), hex.size());
}

char* decrypt_der(const SecByteBlock& der, const char* crypt_message, AceAttach* arena) {
    SecByteBlock cipher = decode_hex(crypt_message, "ciphertext");
    CryptoPP::AutoSeededRandomPool rng;
    reseed(rng);
    CryptoPP::RSA::PrivateKey key;
    load_checked(key, der, rng, 1);
    CryptoPP::RSAES_OAEP_SHA_Decryptor decryptor(key);
    // Ciphertext is exactly as long as the modulus, so another length shows a cut text or a key of
    // another size before any decryption is tried.
    if (cipher.size() != decryptor.FixedCiphertextLength())
        fail(CryptoPP::Exception::INVALID_DATA_FORMAT, "ciphertext length does not match the key");
    // Sized for the longest text the key allows; the real length is known only from
    // result.messageLength, and only that many bytes are copied out.
    SecByteBlock plain(decryptor.FixedMaxPlaintextLength());
    CryptoPP::DecodingResult result = decryptor.Decrypt(rng, cipher.data(), cipher.size(), plain.data());
    if (!result.isValidCoding)
        fail(CryptoPP::Exception::INVALID_DATA_FORMAT, "ciphertext does not decrypt with this key");
    return copy_to_arena(arena, plain.data(), result.messageLength);
}

SecByteBlock key_file_der(const char* key_file, mode_t* mode) {
    SecByteBlock text = read_key_file(key_file, mode);
    return decode_hex(text.data(), text.size(), "key file");
}

// A private key that group or others can read is used, but reported.
void warn_if_exposed(const char* key_file, mode_t mode) {
    // The mask keeps the permission bits of group and others: 0640 leaves 040 and warns, 0600
    // leaves 0 and stays quiet.
    if (mode & 077)
        AceReporter::warning(AceReporter::follow_default(),
                             "Private key file '%s' can be read by other users; restrict it to its owner "
                             "(mode 0600).\n",
                             key_file);
}

// Any failure counts as an unusable key, be it an unreadable file, bad digits or a failed check.
// It validates at level 2, where encryption and decryption use level 1. The warning about the
// file's mode comes only for a key that passed.
template <class Key>
int validate_file(const char* key_file, bool secret) {
    try {
        mode_t mode = 0;
        SecByteBlock der = key_file_der(key_file, &mode);
        CryptoPP::AutoSeededRandomPool rng;
        reseed(rng);
        Key key;
        load_checked(key, der, rng, 2);
        if (secret) warn_if_exposed(key_file, mode);
        return 1;
    } catch (...) {
        return 0;
    }
}

}  // namespace

int AceCrypto::generate_keys(const char* priv_file, const char* pub_file, int length) {
    // Names and length are checked before the slow search for primes, and before either file is
    // touched.
    if (!priv_file || !pub_file) fail(CryptoPP::Exception::INVALID_ARGUMENT, "no key file name");
    if (length < MIN_KEY_BITS || length > MAX_KEY_BITS)
        fail(CryptoPP::Exception::INVALID_ARGUMENT,
             "key length " + std::to_string(length) + " refused: the modulus must have " +
                 std::to_string(MIN_KEY_BITS) + " to " + std::to_string(MAX_KEY_BITS) +
                 " bits (at least 4096 recommended)");
    CryptoPP::AutoSeededRandomPool rng;
    reseed(rng);
    CryptoPP::RSA::PrivateKey priv;
    priv.GenerateRandomWithKeySize(rng, static_cast<unsigned>(length));
    // Takes the modulus and public exponent from the private key, so the two files form a pair.
    CryptoPP::RSA::PublicKey pub(priv);
    SecByteBlock privDer = key_der(priv);
    SecByteBlock pubDer = key_der(pub);
    write_private_file(priv_file, encode_hex(privDer.data(), privDer.size()));
    write_public_file(pub_file, encode_hex(pubDer.data(), pubDer.size()));
    return 0;
}

int AceCrypto::validate_private_key(const char* key_file) {
    return validate_file<CryptoPP::RSA::PrivateKey>(key_file, true);
}

// Passes false for secret: a public key may be readable by everyone, so its file mode is not
// reported.
int AceCrypto::validate_public_key(const char* key_file) {
    return validate_file<CryptoPP::RSA::PublicKey>(key_file, false);
}

// pub_key holds the same digits as a public key file. It is decoded before encrypt_der looks at
// the message, so a bad key is reported first.
char* AceCrypto::encrypt(const char* pub_key, const char* plain_message, AceAttach* arena) {
    return encrypt_der(decode_hex(pub_key, "public key"), plain_message, arena);
}

char* AceCrypto::encrypt_with_key_file(const char* key_file, const char* plain_message, AceAttach* arena) {
    // key_file_der needs somewhere to put the mode, but for a public key nothing looks at it.
    mode_t mode = 0;
    return encrypt_der(key_file_der(key_file, &mode), plain_message, arena);
}

char* AceCrypto::decrypt(const char* priv_key, const char* crypt_message, AceAttach* arena) {
    return decrypt_der(decode_hex(priv_key, "private key"), crypt_message, arena);
}

char* AceCrypto::decrypt_with_key_file(const char* key_file, const char* crypt_message, AceAttach* arena) {
    mode_t mode = 0;
    char* plain = decrypt_der(key_file_der(key_file, &mode), crypt_message, arena);
    // Reached only when decryption succeeded; a failure leaves by exception without this warning.
    warn_if_exposed(key_file, mode);
    return plain;
}
