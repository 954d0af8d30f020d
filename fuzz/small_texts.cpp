// Fuzz targets of small text languages and files: Unicode weight tables,
// the query texts of the direct and double number methods, trace switch
// texts, street affix files, and ODBC key files with encrypted passwords.
#include <sys/stat.h>

#include <cstdint>
#include <exception>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/tracer.h"
#include "ace/io/crypto.h"
#include "damo/source/odbc.h"
#include "dast/method/dast_options.h"
#include "dime/number/direct_method.h"
#include "dime/number/double_method.h"
#include "dime/street/street_method.h"
#include "fuzz_target.h"
#include "tera/list/reader.h"
#include "tera/result/scan_graph.h"
#include "tera/street/street.h"
#include "tera/text/collation.h"

namespace {

// A file that cannot be opened gives an empty string, not an error. Binary mode keeps each byte as
// stored.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

// ---- Unicode weight tables ----

// The first byte chooses the encoding; the rest is the table.
QV_FUZZ_TARGET(collation) {
    // The modulus used on the control byte must match these five entries. Byte 1 picks "utf-8",
    // byte 4 the unknown name, and byte 5 wraps round to null, which passes no encoding name at
    // all.
    static const char* const encodings[] = {nullptr, "utf-8", "iso8859-1", "iso8859-5", "no-such-page"};
    QvFuzzBytes in(data, size);
    const unsigned control = in.take();
    const std::string path = qv_fuzz_temp_dir() + "/weights.txt";
    qv_fuzz_write_file(path, in.rest());
    TeraUnicodeCollation c;
    if (c.load(path.c_str(), encodings[control % 5]) < 0) return 0;
    static const char* const texts[] = {"", "a", "ab", "Ab", "\xc3\xa4", "ch", "cote", "c\xc3\xb4te", "\xff\xfe"};
    // Pairs are taken in both orders and each text also meets itself, 81 pairs in all. The last
    // text is not valid UTF-8.
    for (const char* a : texts)
        for (const char* b : texts) {
            c.compare(a, b, 0);
            c.compare_weak(a, b, 1);
        }
    // 0xffff and 0x10000 lie on either side of the end of the 16-bit code range.
    for (int code : {0, int('a'), 0xe4, 0x1e9e, 0xffff, 0x10000}) c.element_of(code);
    return 0;
}

// The control byte stands in a literal of its own where a digit follows. Written together,
// "\20061" would be read as the octal escape \200 and then "61".
QV_FUZZ_SEEDS(collation) {
    return {qv_fuzz_bytes("\1# weights\n0061 ; [.1C47.0020.0002] # a\n0041 ; [.1C47.0020.0008] # A\n"
                          "0062 ; [.1C60.0020.0002]\n0063.0068 ; [.1C7A.0020.0002][.0000.0021.0002] # ch\n"
                          "00E4 ; [.1C47.0020.0002][.0000.002B.0002]\n"),
            qv_fuzz_bytes("\2" "0061 ; [.0100.0020.0002]\n00E4 ; [.0101.0020.0002]\n00FF ; [*0209.0020.0002]\n"),
            qv_fuzz_bytes("\1" "0061 ; [.1C47\n; [.1.2.3]\nFFFFFFFF ; [.1.1.1]\n0063.0063.0063.0063.0063 ; []\n")};
}

// ---- Number query texts ----

// The first byte chooses the call mode; the rest is the query text.
QV_FUZZ_TARGET(number_query) {
    // One byte carries two settings: its low three bits are the mode, 0 to 7, and its high four
    // bits times 1000 are log_max. The seed byte 0x13 gives mode 3 and log_max 1000; bit 3 has no
    // effect.
    QvFuzzBytes in(data, size);
    const unsigned control = in.take();
    const std::string text = in.rest();
    // The bounds start at zero because the result of parse is ignored and they are used again as
    // keys for rate below.
    int64_t lo = 0, hi = 0;
    DimeDirectQuery::parse(text.c_str(), &lo, &hi);
    double dlo = 0, dhi = 0;
    DoubleQuery::parse(text.c_str(), &dlo, &dhi);
    DimeDirectRecallOptions options;
    options.log_max = static_cast<int>(control >> 4) * 1000;
    DimeDirectQuery q(text.c_str(), static_cast<int>(control % 8), options);
    // The 30-digit text is beyond 64 bits, and "9x" is a digit with a tail that is no number.
    for (const char* s : {"", "0", "17", "123456789012345678901234567890", "-5", "9x"}) q.eval(s);
    // Keys are 32-bit.
    for (int64_t k : {int64_t(0), int64_t(1), lo, hi, hi + 1, int64_t(0xFFFFFFFF)})
        q.rate(k < 0 ? 0 : k > 0xFFFFFFFF ? 0xFFFFFFFF : k);
    return 0;
}

QV_FUZZ_SEEDS(number_query) {
    return {qv_fuzz_bytes("\0" "17"), qv_fuzz_bytes("\1" "10-20"), qv_fuzz_bytes("\2" "3.5 ; 7.25 "),
            qv_fuzz_bytes("\x13" "99999999999999999999-1"), qv_fuzz_bytes("\3" " ; -1e308 ; nan")};
}

// ---- Trace switch texts ----

QV_FUZZ_TARGET(trace_switches) {
    // The copy supplies the closing null that the raw input lacks. A null byte inside the input
    // ends the text early for whatever reads it as a C string.
    const std::string text(reinterpret_cast<const char*>(data), size);
    AceTracer tracer{};
    AceTracer::parse(&tracer, text.c_str());
    // Zero is every flag's value before any set: this changes no behaviour.
    AceTracer::set(text.c_str(), 0);
    get_trace_flag(text.c_str());
    return 0;
}

// Covers a single name, names split by space, semicolon and bar, thirteen names in a row,
// separators with nothing between them, and one name of 300 characters.
QV_FUZZ_SEEDS(trace_switches) {
    return {"FUZZ_ONE", "FUZZ_ONE FUZZ_TWO;FUZZ_THREE|FUZZ_FOUR", "a b c d e f g h i j k l m",
            ";;||  ;", std::string(300, 'X')};
}

// ---- Street affix files ----

QV_FUZZ_TARGET(street_affix) {
    const std::string dir = qv_fuzz_temp_dir();
    const std::string affixes = dir + "/affixes";
    qv_fuzz_write_file(affixes, std::string(reinterpret_cast<const char*>(data), size));
    // The static initialiser writes the grammar file on the first run only, as it does not depend
    // on the input. The affix file is rewritten for every input.
    static const bool grammar = [&] {
        qv_fuzz_write_file(dir + "/grammar", "STEM AFFIX\nAFFIX STEM\nSTEM\n");
        return true;
    }();
    (void)grammar;
    // The affix file is first read directly, by lines and as a list. The method further down gets
    // the same two files through its option string, so one input goes both ways.
    TeraStreetParserConfig config(affixes.c_str(), (dir + "/grammar").c_str());
    AceAttach arena;
    std::vector<char*> lines;
    config.read_affix_lines(&lines, &arena);
    char** list = nullptr;
    config.read_affixes(&list, &arena);
    // A street method built with these affixes.
    QvQuietReporter quiet;
    DimeStreetMethod m;
    const std::string options = "-affix_file " + affixes + " -grammar_file " + dir + "/grammar";
    try {
        if (m.configure_build_options(options.c_str(), nullptr) < 0) return 0;
        // Two entries end in "Street" and one in "Rd", both affixes of the first seed, while "Elm"
        // is a bare stem.
        TeraListReader reader(std::vector<std::pair<std::string, unsigned>>{
            {"Oak Street", 0}, {"Mill Rd", 1}, {"Saint Mary Street", 4}, {"Elm", 2}});
        if (m.make(&reader, 0, &quiet, nullptr) < 0) return 0;
    } catch (const AceException&) {
        return 0;
    }
    // The queries follow the grammar lines: stem then affix, affix then stem, stem alone, and last
    // an empty text. Each graph is released before the next lookup.
    for (const char* q : {"Oak St", "Street Oak", "Mill", ""}) {
        TeraScanGraph::release(m.lookup(q, DastOptions::APPROX, nullptr));
    }
    return 0;
}

// The split after \x9f keeps the following "e" out of the hex escape. The explicit length keeps
// the inner null bytes, which would otherwise end the string; 17 also takes in the literal's
// closing null after its 16 characters.
QV_FUZZ_SEEDS(street_affix) {
    return {"Street\nSt\nRoad\nRd\n", "# affixes\n\nAvenue\r\nAve.\r\n\xc3\x9f" "e\n#\n",
            std::string("Street\0St\nRo\0ad\n", 17)};
}

// ---- ODBC key files and encrypted passwords ----

// A key file, then after the first line "--" the encrypted password.
QV_FUZZ_TARGET(odbc_keys) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    // For "K\n--\nC" the cut is 1, the key is "K" and the cipher starts at 5. Without a separator
    // the whole input is the key and the cipher must be set empty explicitly, because npos + 4
    // would wrap round to offset 3.
    const size_t cut = bytes.find("\n--\n");
    const std::string key = bytes.substr(0, cut);
    const std::string cipher = cut == std::string::npos ? std::string() : bytes.substr(cut + 4);
    const std::string path = qv_fuzz_temp_dir() + "/odbc.key";
    qv_fuzz_write_file(path, key);
    // Leaves the file readable and writable by its owner only, before the key calls below open it.
    chmod(path.c_str(), 0600);
    QvQuietReporter quiet;
    // The same file goes to both validators, whichever kind of key it holds, and their answers do
    // not stop the run.
    AceCrypto::validate_private_key(path.c_str());
    AceCrypto::validate_public_key(path.c_str());
    AceAttach arena;
    // Encryption has its own try block so that a throw here, as for a file that is no public key,
    // does not skip the decryption below.
    try {
        encrypt_odbc_password("secret", path.c_str(), &arena);
    } catch (const AceException&) {
    }
    // A throw from the check skips the decryption, so that call is reached only when the check
    // returns.
    try {
        damo_check_private_key_file(path.c_str());
        AceCrypto::decrypt_with_key_file(path.c_str(), cipher.c_str(), &arena);
    } catch (const AceException&) {
    } catch (const std::exception&) {
    }
    return 0;
}

// The keys are generated afresh at each call, so these seeds differ from run to run. If generation
// or encryption throws, the list returned holds just what was added before, possibly nothing.
QV_FUZZ_SEEDS(odbc_keys) {
    std::vector<std::string> seeds;
    const std::string priv = qv_fuzz_temp_dir() + "/seed.priv", pub = qv_fuzz_temp_dir() + "/seed.pub";
    try {
        AceCrypto::generate_keys(priv.c_str(), pub.c_str(), AceCrypto::MIN_KEY_BITS);
        AceAttach arena;
        // Encrypted with the public key, so the first seed pairs the cipher with its matching
        // private key and the second with the public one.
        const std::string cipher = AceCrypto::encrypt_with_key_file(pub.c_str(), "secret", &arena);
        const std::string privText = read_file(priv), pubText = read_file(pub);
        seeds.push_back(privText + "\n--\n" + cipher);
        seeds.push_back(pubText + "\n--\n" + cipher);
        // A damaged ciphertext, and a key cut short.
        std::string bad = cipher;
        // A '0' becomes '1' and anything else becomes '0', so the middle character surely changes
        // while the length stays the same.
        bad[bad.size() / 2] = bad[bad.size() / 2] == '0' ? '1' : '0';
        seeds.push_back(privText + "\n--\n" + bad);
        seeds.push_back(privText.substr(0, privText.size() / 2) + "\n--\n" + cipher);
    } catch (const std::exception&) {
    }
    return seeds;
}
