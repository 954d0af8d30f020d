// AceCrypto: RSA encryption of short texts with keys kept as hexadecimal text.
//
// Scheme: RSAES-OAEP with SHA-1 and MGF1-SHA-1 (PKCS #1 v2). SHA-1 is kept only
// so that keys and ciphertexts made by other installations stay usable; OAEP's
// security does not rest on SHA-1's collision resistance.
//
// Key text and key files hold the DER encoding of the key as upper-case
// hexadecimal digits without separators or line breaks: an X.509
// SubjectPublicKeyInfo for a public key, a PKCS#8 PrivateKeyInfo for a private
// key. Lower-case digits are accepted on input, as is trailing white space in a
// key file. Ciphertexts are upper-case hexadecimal text as well.
//
// Private key files are written owner-only (mode 0600) through a temporary file
// and a rename, so that neither an older, wider mode nor a symbolic link at the
// target is ever used. Key bytes and plain texts handled internally are wiped
// after use; the plain text handed back lives in the caller's arena, which the
// caller should clear when it held a secret. No key is built into the library
// and key text is never written to a reporter.
//
// Failures of generation, encryption and decryption (a key that does not load,
// a ciphertext that does not decrypt, a plain text longer than one RSA block
// allows, a file that cannot be written) throw std::exception (the crypto
// library's exception type). Every call uses its own keys and random pool, so
// calls from several threads share no state.
#pragma once

class AceAttach;

class AceCrypto {
  public:
    // Modulus sizes accepted by generate_keys, in bits.
    static constexpr int MIN_KEY_BITS = 2048;
    static constexpr int MAX_KEY_BITS = 16384;
    static constexpr int DEFAULT_KEY_BITS = 4096;

    // Generates an RSA key pair with a modulus of length bits and writes the
    // private key text to priv_file (mode 0600) and the public key text to
    // pub_file, each created or replaced. Lengths outside MIN_KEY_BITS ..
    // MAX_KEY_BITS are refused. Returns 0; throws on failure.
    static int generate_keys(const char* priv_file, const char* pub_file, int length = DEFAULT_KEY_BITS);

    // 1 when the file's text decodes to a usable private (public) key, else 0;
    // never throws. A private key file that others can read draws a warning.
    static int validate_private_key(const char* key_file);
    static int validate_public_key(const char* key_file);

    // The ciphertext text of plain_message under the public key given as hex
    // text (or read from key_file), a new text in arena. Two encryptions of one
    // text differ. Throws on failure.
    static char* encrypt(const char* pub_key, const char* plain_message, AceAttach* arena);
    static char* encrypt_with_key_file(const char* key_file, const char* plain_message, AceAttach* arena);

    // The plain text of crypt_message (ciphertext text) under the private key
    // given as hex text (or read from key_file), a new text in arena. Throws on
    // failure (wrong key, damaged ciphertext).
    static char* decrypt(const char* priv_key, const char* crypt_message, AceAttach* arena);
    static char* decrypt_with_key_file(const char* key_file, const char* crypt_message, AceAttach* arena);

    // Largest plain text in bytes that one block of a key with a modulus of
    // modulus_bits bits can hold (modulus bytes minus 42).
    static int max_plain_length(int modulus_bits) { return (modulus_bits + 7) / 8 - 42; }
};
