// The group of base-library facilities: string tries (AceStringTrie), RSA keys
// and messages (AceCrypto), id maps (AceIdMap), the limit of configuration
// hints, managed files and the default thread count.
//
// Keys: a private key is never shown or logged by these commands.
// AceCrypto::generate_keys refuses a private-key file that exists already (the
// kernel writes it owner-only), and AceCrypto::decrypt takes the key from a
// file with -key_file, which keeps it out of the command's words (history,
// traces, error information); the key as a word stays for old scripts.
#include <sys/stat.h>

#include <stdexcept>
#include <string>

#include "ace/container/id_map.h"
#include "ace/container/trie.h"
#include "ace/core/reporter.h"
#include "ace/core/thread.h"
#include "ace/core/util.h"
#include "ace/io/crypto.h"

#include "kol/command.h"
#include "kol/kol.h"
#include "kol/row.h"

// Offers base-library facilities to scripts through one table of rows, where a row gives the
// command name, the handle type it works on (or null), the help text, the words it takes and the
// function that runs on the KolCall. Rows marked KOL_OWNED make a new object and hand it out as a
// handle, and the trie rows get that object back through trie(c). The key commands keep no object
// between calls: they work on files and words and put their texts in the call's arena. The last
// rows read or set values shared by the whole process. Macros after the table add the commands
// that free tries and id maps.
KolModule kol_ace = {0, nullptr, __FILE__, nullptr};

namespace kol_ace_cmds {
namespace {

// The row that makes a trie and the rows that work on one name the same constant, so a handle and
// its methods cannot drift apart in type. A new row that returns or takes a trie must use it too.
const char* const trie_type = "class AceStringTrie * __ptr64";
const char* const id_map_type = "class AceIdMap * __ptr64";

// Called as trie(c) inside the rows to reach the trie that the command was given.
constexpr auto trie = kol_self<AceStringTrie>;

// self marks the place of the handle among the words. The trie rows list it themselves because
// options such as -seq, -report and -map stand in front of it.
constexpr KolWord self = kol::self(), filename = kol::str("filename");

// validate_private_key, validate_public_key: 1, or an error for a file that
// holds no such key.
template <bool priv>
KolOut validate(KolCall& c) {
    // The template parameter picks both the check and the word in the message, so the private and
    // the public command share this body and cannot mix up their texts.
    const char* file = c.str("key_file");
    const int ok = priv ? AceCrypto::validate_private_key(file) : AceCrypto::validate_public_key(file);
    // A failed check leaves as an exception, not as a 0, so a script sees an error and 1 is the
    // only value it can get back.
    if (!ok)
        throw std::runtime_error("'" + std::string(file) + "' holds no " + (priv ? "private" : "public") +
                                 " key");
    return 1;
}

// clang-format off
const KolRow rows[] = {
    // ---------------------------------------------------------------- tries
    {"AceStringTrie", nullptr,
     "Generates a new trie object.", {}, KOL_DO(new AceStringTrie), KOL_OWNED, trie_type},
    {"AceStringTrie::insert", trie_type,
     "Insert a new key-value-pair into the trie.", {self, kol::str("key"), kol::str("value", "").optional()},
     KOL_DO(trie(c)->insert(c.str("key"), c.str("value"))), KOL_INT, nullptr, KOL_UNCHECKED},
    {"AceStringTrie::search", trie_type,
     "Returns the value stored under exactly this key.", {self, kol::str("key")},
     KOL_DO(trie(c)->find(c.str("key"))), KOL_STRING},
    {"AceStringTrie::sequence", trie_type,
     "Finds the keys whose bytes occur in order in the string; -seq: how many leading bytes of the string "
     "must begin the key. Each match: {key value query_length entry_length match_length}.",
     {kol::num("-seq"), self, kol::str("string")},
     [](KolCall& c) -> KolOut {
         // One number for the whole search, filled by sequence through the pointer; each match
         // below therefore repeats the same value as its third item.
         int queryLength = 0;
         // The search is given the call's arena for its matches, so the loop below only walks the
         // linked list and frees nothing.
         AceTrieMatch* m = trie(c)->sequence(c.str("string"), c.num("-seq"), &c.h.arena, &queryLength);
         // No match is a normal outcome and gives an empty result, not an error.
         if (!m) return c.h.set_obj_result(Tcl_NewObj());
         Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
         for (; m; m = m->next) {
             // The order must stay that of the help text, as scripts pick the items by position.
             // The stored value is an untyped pointer and is read here as zero-terminated text; -1
             // lets Tcl measure the length.
             Tcl_Obj* items[5] = {
                 Tcl_NewStringObj(m->key, -1), Tcl_NewStringObj(static_cast<const char*>(m->value), -1),
                 Tcl_NewIntObj(queryLength), Tcl_NewIntObj(m->entryLength), Tcl_NewIntObj(m->matchLength)};
             // Tcl_NewListObj takes its own references to the five objects, so the items array may
             // live on the stack of this turn of the loop.
             Tcl_ListObjAppendElement(c.h.interp, list, Tcl_NewListObj(5, items));
         }
         return c.h.set_obj_result(list);
     }},
    {"AceStringTrie::sort", trie_type,
     "Sort the entries for faster matching.", {self}, KOL_DO(trie(c)->sort()), KOL_INT},
    {"AceStringTrie::get_size", trie_type,
     "Returns the number of entries in the trie.", {self}, KOL_DO(trie(c)->get_size()), KOL_INT},
    {"AceStringTrie::dump", trie_type,
     "Writes the trie into an object file; it can be read back only on a system of the same byte order.",
     {kol::report("-report"), self, filename}, KOL_DO(trie(c)->dump(c.str("filename"), c.rep("-report"))),
     KOL_WIDE},
    {"AceStringTrie::load", trie_type,
     "Adds the entries of a trie file to the trie; -map maps the file instead of reading it.",
     {kol::flag("-map", 0), self, filename}, KOL_DO(trie(c)->load(c.str("filename"), c.flags() ? 1 : 0)),
     KOL_WIDE},
    {"AceStringTrie::factory", nullptr,
     "Reads a trie from an object file into a new trie.", {filename},
     KOL_DO(dynamic_cast<AceStringTrie*>(AceWrap::factory_path(c.str("filename"), AceStringTrie::TYPE_NAME))),
     KOL_OWNED, trie_type},

    // ---------------------------------------------------------------- crypto
    {"AceCrypto::decrypt", nullptr,
     "Decrypts a hexadecimal ciphertext with a private key. Prefer -key_file FILE crypt_message: a key "
     "given as the word priv_key shows in the history, traces and error information.",
     {kol::str("-key_file"), kol::str("priv_key"), kol::str("crypt_message").optional()},
     [](KolCall& c) -> KolOut {
         // Words are bound by position, so a single word lands in priv_key in either form. For
         // "-key_file my.key 0a1b" this gives file = "my.key", key = "0a1b" and message = null.
         const char *file = c.str("-key_file"), *key = c.str("priv_key"), *message = c.str("crypt_message");
         char* plain = nullptr;
         if (file) {
             // With a key file the only word is the message.
             if (message)
                 throw std::invalid_argument("give the private key either with -key_file or as a word");
             // key holds the ciphertext here, not a key, because it was the first and only word.
             plain = AceCrypto::decrypt_with_key_file(file, key, &c.h.arena);
         } else {
             // The row declares crypt_message optional for the sake of the -key_file form, so the
             // form with the key as a word has to insist on it here, before decrypt would be
             // handed a null message.
             if (!message) throw std::invalid_argument("crypt_message is missing");
             plain = AceCrypto::decrypt(key, message, &c.h.arena);
         }
         // Tcl copies the text into the new object, so the result does not depend on how long the
         // arena lives.
         return c.h.set_obj_result(Tcl_NewStringObj(plain, -1));
     }},
    {"AceCrypto::encrypt", nullptr,
     "Encrypts a text with a public key given as hexadecimal text.",
     {kol::str("pub_key"), kol::str("plain_message")}, KOL_DO(c.h.set_obj_result(
         Tcl_NewStringObj(AceCrypto::encrypt(c.str("pub_key"), c.str("plain_message"), &c.h.arena), -1)))},
    {"AceCrypto::generate_keys", nullptr,
     "Generates an RSA key pair of -length bits (default 4096) into two new files; the private key file "
     "is readable by its owner only and must not exist yet.",
     {kol::num("-length", AceCrypto::DEFAULT_KEY_BITS), kol::str("priv_file"), kol::str("pub_file")},
     [](KolCall& c) -> KolOut {
         // The private file is tested before generate_keys runs, so a refusal leaves an existing
         // key file untouched.
         const char* privFile = c.str("priv_file");
         struct stat st;
         // lstat looks at the name itself and does not follow a symbolic link, so a link counts as
         // existing even when its target is missing. Any failure of lstat, a missing file
         // included, goes on to generate_keys.
         if (lstat(privFile, &st) == 0)
             throw std::runtime_error("private key file '" + std::string(privFile) + "' exists already");
         return AceCrypto::generate_keys(privFile, c.str("pub_file"), c.num("-length"));
     }, KOL_INT},
    {"AceCrypto::validate_private_key", nullptr,
     "Checks that the file holds a usable private key.", {kol::str("key_file")}, validate<true>, KOL_INT},
    {"AceCrypto::validate_public_key", nullptr,
     "Checks that the file holds a usable public key.", {kol::str("key_file")}, validate<false>, KOL_INT},

    // ---------------------------------------------------------------- id maps
    {"AceIdMap", nullptr,
     "Creates new AceInfo structure.", {}, KOL_DO(new AceIdMap), KOL_OWNED, id_map_type, 0,
     "AceInfo_new"},

    // ---------------------------------------------------------------- process-wide values
    {"AceReporter::get_num_conf_opt_limit", nullptr,
     "Get the maximum number of printed configuration optimization hints", {},
     KOL_DO(AceReporter::get_num_conf_opt_limit()), KOL_INT, nullptr, KOL_UNCHECKED},
    {"AceReporter::set_num_conf_opt_limit", nullptr,
     "Set the maximum number of printed configuration optimization hints; -1 prints every hint.",
     {kol::num("limit")}, KOL_DO(AceReporter::set_num_conf_opt_limit(c.num("limit"))), KOL_INT, nullptr,
     KOL_UNCHECKED},
    {"ace_add_managed_file", nullptr,
     "Registers runtime_path under access_name; from then on only registered names resolve.",
     {kol::str("runtime_path"), kol::str("access_name")},
     KOL_DO(ace_add_managed_file(c.str("runtime_path"), c.str("access_name"))), KOL_INT, nullptr,
     KOL_NAME_TIMER},
    {"ace_get_managed_file", nullptr,
     "Returns the path registered under access_name.", {kol::str("access_name")},
     KOL_DO(ace_get_managed_file(c.str("access_name"))), KOL_STRING, nullptr, KOL_NAME_TIMER},
    {"ace_get_default_num_threads", nullptr,
     "Get the default number of threads for multi-threading.", {}, KOL_DO(ace_get_default_num_threads()),
     KOL_INT, nullptr, KOL_NAME_TIMER},
    {"ace_set_default_num_threads", nullptr,
     "Set the default number of threads for multi-threading (1 to 2048).", {kol::num("num")},
     KOL_DO(ace_set_default_num_threads(c.num("num"))), KOL_INT, nullptr, KOL_NAME_TIMER},
};
// clang-format on

KOL_DELETE_ROWS(kol_ace, trie, AceStringTrie, trie_type);

// Not a row: a destructor that empties the map first.
KOL_FREE_ROWS(kol_ace, id_map, AceIdMap, AceIdMap, id_map_type, [](AceIdMap* m) {
    m->clear();
    delete m;
});

}  // namespace

// The table sits in the unnamed namespace and cannot be named from another source file, so it has
// to be tied to its command group here.
KOL_ROWS(kol_ace, rows);
KOL_GROUP_COMMANDS(kol_ace, "kol_ace");

}  // namespace kol_ace_cmds
