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

KolModule kol_ace = {0, nullptr, __FILE__, nullptr};

namespace {

using Frame = KolFrame;

const char* const trie_type = "class AceStringTrie * __ptr64";
const char* const id_map_type = "class AceIdMap * __ptr64";

AceStringTrie* trie_arg(KolHandle& h) {
    return static_cast<AceStringTrie*>(h.get_object("obj", KOL_REQUIRED, trie_type, nullptr));
}

// ---------------------------------------------------------------- tries

int trie_new(KOL_ARGS) {
    static const HelpOption help("Generates a new trie object.");
    static const KolOptionTable table = {{"-help", &help}};
    Frame f(interp, objc, objv, "AceStringTrie", KOL_TIMER("AceStringTrie_new"), &table, payload);
    KolHandle& h = f.h;
    return kol_run(
        h, [&] { h.option("-help", help); },
        [&] { return h.set_object_result(trie_type, new AceStringTrie); });
}

KOL_DELETE_COMMANDS(trie, AceStringTrie, trie_type)

int trie_insert(KOL_ARGS) {
    static const HelpOption help("Insert a new key-value-pair into the trie.");
    static const KolOptionTable table = {{"-help", &help}};
    Frame f(interp, objc, objv, "AceStringTrie::insert", KOL_TIMER("AceStringTrie_insert"), &table, payload);
    KolHandle& h = f.h;
    AceStringTrie* t = nullptr;
    const char *key = nullptr, *value = nullptr;
    return kol_run(
        h,
        [&] {
            h.option("-help", help);
            t = trie_arg(h);
            key = h.get_string("key", KOL_REQUIRED, nullptr);
            value = h.get_string("value", KOL_OPTIONAL, "");
        },
        [&] {
            h.strict = 0;
            return h.set_int_result(t->insert(key, value));
        });
}

int trie_search(KOL_ARGS) {
    static const HelpOption help("Returns the value stored under exactly this key.");
    static const KolOptionTable table = {{"-help", &help}};
    Frame f(interp, objc, objv, "AceStringTrie::search", KOL_TIMER("AceStringTrie_search"), &table, payload);
    KolHandle& h = f.h;
    AceStringTrie* t = nullptr;
    const char* key = nullptr;
    return kol_run(
        h,
        [&] {
            h.option("-help", help);
            t = trie_arg(h);
            key = h.get_string("key", KOL_REQUIRED, nullptr);
        },
        [&] { return h.set_string_result(t->find(key)); });
}

int trie_sequence(KOL_ARGS) {
    static const HelpOption help(
        "Finds the keys whose bytes occur in order in the string; -seq: how many leading bytes of the string "
        "must begin the key. Each match: {key value query_length entry_length match_length}.");
    static const TypeOption<int> seq(0);
    static const KolOptionTable table = {{"-help", &help}, {"-seq", &seq}};
    Frame f(interp, objc, objv, "AceStringTrie::sequence", KOL_TIMER("AceStringTrie_sequence"), &table,
            payload);
    KolHandle& h = f.h;
    AceStringTrie* t = nullptr;
    const char* text = nullptr;
    return kol_run(
        h,
        [&] {
            h.option("-help", help);
            h.option("-seq", seq);
            t = trie_arg(h);
            text = h.get_string("string", KOL_REQUIRED, nullptr);
        },
        [&] {
            int queryLength = 0;
            AceTrieMatch* m = t->sequence(text, seq.get(h), &h.arena, &queryLength);
            if (!m) return h.set_obj_result(Tcl_NewObj());
            Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
            for (; m; m = m->next) {
                Tcl_Obj* items[5] = {
                    Tcl_NewStringObj(m->key, -1), Tcl_NewStringObj(static_cast<const char*>(m->value), -1),
                    Tcl_NewIntObj(queryLength), Tcl_NewIntObj(m->entryLength), Tcl_NewIntObj(m->matchLength)};
                Tcl_ListObjAppendElement(interp, list, Tcl_NewListObj(5, items));
            }
            return h.set_obj_result(list);
        });
}

// sort, get_size: an integer read from the trie.
template <int which>
int trie_count(KOL_ARGS) {
    static const HelpOption help(which == 0 ? "Sort the entries for faster matching."
                                            : "Returns the number of entries in the trie.");
    static const KolOptionTable table = {{"-help", &help}};
    const char* name = which == 0 ? "AceStringTrie::sort" : "AceStringTrie::get_size";
    static AceTimer* timer = AceTimer::get(which == 0 ? "AceStringTrie_sort" : "AceStringTrie_get_size", 0);
    Frame f(interp, objc, objv, name, timer, &table, payload);
    KolHandle& h = f.h;
    AceStringTrie* t = nullptr;
    return kol_run(
        h,
        [&] {
            h.option("-help", help);
            t = trie_arg(h);
        },
        [&] { return h.set_int_result(which == 0 ? t->sort() : t->get_size()); });
}

int trie_dump(KOL_ARGS) {
    static const HelpOption help(
        "Writes the trie into an object file; it can be read back only on a system of the same byte order.");
    static const ReporterOption report{};
    static const KolOptionTable table = {{"-help", &help}, {"-report", &report}};
    Frame f(interp, objc, objv, "AceStringTrie::dump", KOL_TIMER("AceStringTrie_dump"), &table, payload);
    KolHandle& h = f.h;
    AceStringTrie* t = nullptr;
    const char* file = nullptr;
    return kol_run(
        h,
        [&] {
            h.option("-help", help);
            h.option("-report", report);
            t = trie_arg(h);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&] { return h.set_wide_result(t->dump(file, report.get(h))); });
}

int trie_load(KOL_ARGS) {
    static const HelpOption help(
        "Adds the entries of a trie file to the trie; -map maps the file instead of reading it.");
    static const FlagOption map(0);
    static const KolOptionTable table = {{"-help", &help}, {"-map", &map}};
    Frame f(interp, objc, objv, "AceStringTrie::load", KOL_TIMER("AceStringTrie_load"), &table, payload);
    KolHandle& h = f.h;
    AceStringTrie* t = nullptr;
    const char* file = nullptr;
    return kol_run(
        h,
        [&] {
            h.option("-help", help);
            h.option("-map", map);
            t = trie_arg(h);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&] { return h.set_wide_result(t->load(file, map.get(h) ? 1 : 0)); });
}

int trie_factory(KOL_ARGS) {
    static const HelpOption help("Reads a trie from an object file into a new trie.");
    static const KolOptionTable table = {{"-help", &help}};
    Frame f(interp, objc, objv, "AceStringTrie::factory", KOL_TIMER("AceStringTrie_factory"), &table,
            payload);
    KolHandle& h = f.h;
    const char* file = nullptr;
    return kol_run(
        h,
        [&] {
            h.option("-help", help);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&] {
            AceWrap* w = AceWrap::factory_path(file, AceStringTrie::TYPE_NAME);
            return h.set_object_result(trie_type, dynamic_cast<AceStringTrie*>(w));
        });
}

// ---------------------------------------------------------------- crypto

int crypto_decrypt(KOL_ARGS) {
    static const HelpOption help(
        "Decrypts a hexadecimal ciphertext with a private key. Prefer -key_file FILE crypt_message: a key "
        "given as the word priv_key shows in the history, traces and error information.");
    static const TypeOption<const char*> keyFile(nullptr);
    static const KolOptionTable table = {{"-help", &help}, {"-key_file", &keyFile}};
    Frame f(interp, objc, objv, "AceCrypto::decrypt", KOL_TIMER("AceCrypto_decrypt"), &table, payload);
    KolHandle& h = f.h;
    const char *key = nullptr, *message = nullptr;
    return kol_run(
        h,
        [&] {
            h.option("-help", help);
            h.option("-key_file", keyFile);
            key = h.get_string("priv_key", KOL_REQUIRED, nullptr);
            message = h.get_string("crypt_message", KOL_OPTIONAL, nullptr);
        },
        [&] {
            const char* file = keyFile.get(h);
            char* plain = nullptr;
            if (file) {
                // With a key file the only word is the message.
                if (message)
                    throw std::invalid_argument("give the private key either with -key_file or as a word");
                plain = AceCrypto::decrypt_with_key_file(file, key, &h.arena);
            } else {
                if (!message) throw std::invalid_argument("crypt_message is missing");
                plain = AceCrypto::decrypt(key, message, &h.arena);
            }
            return h.set_obj_result(Tcl_NewStringObj(plain, -1));
        });
}

int crypto_encrypt(KOL_ARGS) {
    static const HelpOption help("Encrypts a text with a public key given as hexadecimal text.");
    static const KolOptionTable table = {{"-help", &help}};
    Frame f(interp, objc, objv, "AceCrypto::encrypt", KOL_TIMER("AceCrypto_encrypt"), &table, payload);
    KolHandle& h = f.h;
    const char *key = nullptr, *plain = nullptr;
    return kol_run(
        h,
        [&] {
            h.option("-help", help);
            key = h.get_string("pub_key", KOL_REQUIRED, nullptr);
            plain = h.get_string("plain_message", KOL_REQUIRED, nullptr);
        },
        [&] { return h.set_obj_result(Tcl_NewStringObj(AceCrypto::encrypt(key, plain, &h.arena), -1)); });
}

int crypto_generate(KOL_ARGS) {
    static const HelpOption help(
        "Generates an RSA key pair of -length bits (default 4096) into two new files; the private key file "
        "is readable by its owner only and must not exist yet.");
    static const TypeOption<int> length(AceCrypto::DEFAULT_KEY_BITS);
    static const KolOptionTable table = {{"-help", &help}, {"-length", &length}};
    Frame f(interp, objc, objv, "AceCrypto::generate_keys", KOL_TIMER("AceCrypto_generate_keys"), &table,
            payload);
    KolHandle& h = f.h;
    const char *privFile = nullptr, *pubFile = nullptr;
    return kol_run(
        h,
        [&] {
            h.option("-help", help);
            h.option("-length", length);
            privFile = h.get_string("priv_file", KOL_REQUIRED, nullptr);
            pubFile = h.get_string("pub_file", KOL_REQUIRED, nullptr);
        },
        [&] {
            struct stat st;
            if (lstat(privFile, &st) == 0)
                throw std::runtime_error("private key file '" + std::string(privFile) + "' exists already");
            return h.set_int_result(AceCrypto::generate_keys(privFile, pubFile, length.get(h)));
        });
}

// validate_private_key, validate_public_key: 1, or an error for a file that
// holds no such key.
template <bool priv>
int crypto_validate(KOL_ARGS) {
    static const HelpOption help(priv ? "Checks that the file holds a usable private key."
                                      : "Checks that the file holds a usable public key.");
    static const KolOptionTable table = {{"-help", &help}};
    const char* name = priv ? "AceCrypto::validate_private_key" : "AceCrypto::validate_public_key";
    static AceTimer* timer =
        AceTimer::get(priv ? "AceCrypto_validate_private_key" : "AceCrypto_validate_public_key", 0);
    Frame f(interp, objc, objv, name, timer, &table, payload);
    KolHandle& h = f.h;
    const char* file = nullptr;
    return kol_run(
        h,
        [&] {
            h.option("-help", help);
            file = h.get_string("key_file", KOL_REQUIRED, nullptr);
        },
        [&] {
            int ok = priv ? AceCrypto::validate_private_key(file) : AceCrypto::validate_public_key(file);
            if (!ok)
                throw std::runtime_error("'" + std::string(file) + "' holds no " +
                                         (priv ? "private" : "public") + " key");
            return h.set_int_result(1);
        });
}

// ---------------------------------------------------------------- id maps

int id_map_new(KOL_ARGS) {
    static const HelpOption help("Creates new AceInfo structure.");
    static const KolOptionTable table = {{"-help", &help}};
    Frame f(interp, objc, objv, "AceIdMap", KOL_TIMER("AceInfo_new"), &table, payload);
    KolHandle& h = f.h;
    return kol_run(
        h, [&] { h.option("-help", help); }, [&] { return h.set_object_result(id_map_type, new AceIdMap); });
}

int id_map_del(KOL_ARGS) {
    return kol_checked_destructor<AceIdMap>(payload, interp, objc, objv, "~AceIdMap",
                                            KOL_TIMER("AceIdMap_del"), id_map_type,
                                            kol_never_refuse, [](AceIdMap* m) {
                                                m->clear();
                                                delete m;
                                            });
}

KOL_IDENT_COMMAND(id_map, AceIdMap, id_map_type)

// ---------------------------------------------------------------- process-wide values

int conf_limit_get(KOL_ARGS) {
    static const HelpOption help("Get the maximum number of printed configuration optimization hints");
    static const KolOptionTable table = {{"-help", &help}};
    Frame f(interp, objc, objv, "AceReporter::get_num_conf_opt_limit",
            KOL_TIMER("AceReporter_get_num_conf_opt_limit"), &table, payload);
    KolHandle& h = f.h;
    return kol_run(
        h, [&] { h.option("-help", help); },
        [&] {
            h.strict = 0;
            return h.set_int_result(AceReporter::get_num_conf_opt_limit());
        });
}

int conf_limit_set(KOL_ARGS) {
    static const HelpOption help(
        "Set the maximum number of printed configuration optimization hints; -1 prints every hint.");
    static const KolOptionTable table = {{"-help", &help}};
    Frame f(interp, objc, objv, "AceReporter::set_num_conf_opt_limit",
            KOL_TIMER("AceReporter_set_num_conf_opt_limit"), &table, payload);
    KolHandle& h = f.h;
    int limit = 0;
    return kol_run(
        h,
        [&] {
            h.option("-help", help);
            limit = h.get_int("limit", KOL_REQUIRED, 0);
        },
        [&] {
            h.strict = 0;
            return h.set_int_result(AceReporter::set_num_conf_opt_limit(limit));
        });
}

int managed_add(KOL_ARGS) {
    static const HelpOption help(
        "Registers runtime_path under access_name; from then on only registered names resolve.");
    static const KolOptionTable table = {{"-help", &help}};
    Frame f(interp, objc, objv, "ace_add_managed_file", KOL_TIMER("ace_add_managed_file"), &table, payload);
    KolHandle& h = f.h;
    const char *path = nullptr, *name = nullptr;
    return kol_run(
        h,
        [&] {
            h.option("-help", help);
            path = h.get_string("runtime_path", KOL_REQUIRED, nullptr);
            name = h.get_string("access_name", KOL_REQUIRED, nullptr);
        },
        [&] { return h.set_int_result(ace_add_managed_file(path, name)); });
}

int managed_get(KOL_ARGS) {
    static const HelpOption help("Returns the path registered under access_name.");
    static const KolOptionTable table = {{"-help", &help}};
    Frame f(interp, objc, objv, "ace_get_managed_file", KOL_TIMER("ace_get_managed_file"), &table, payload);
    KolHandle& h = f.h;
    const char* name = nullptr;
    return kol_run(
        h,
        [&] {
            h.option("-help", help);
            name = h.get_string("access_name", KOL_REQUIRED, nullptr);
        },
        [&] { return h.set_string_result(ace_get_managed_file(name)); });
}

int threads_get(KOL_ARGS) {
    static const HelpOption help("Get the default number of threads for multi-threading.");
    static const KolOptionTable table = {{"-help", &help}};
    Frame f(interp, objc, objv, "ace_get_default_num_threads", KOL_TIMER("ace_get_default_num_threads"),
            &table, payload);
    KolHandle& h = f.h;
    return kol_run(
        h, [&] { h.option("-help", help); }, [&] { return h.set_int_result(ace_get_default_num_threads()); });
}

int threads_set(KOL_ARGS) {
    static const HelpOption help("Set the default number of threads for multi-threading (1 to 2048).");
    static const KolOptionTable table = {{"-help", &help}};
    Frame f(interp, objc, objv, "ace_set_default_num_threads", KOL_TIMER("ace_set_default_num_threads"),
            &table, payload);
    KolHandle& h = f.h;
    int n = 0;
    return kol_run(
        h,
        [&] {
            h.option("-help", help);
            n = h.get_int("num", KOL_REQUIRED, 0);
        },
        [&] { return h.set_int_result(ace_set_default_num_threads(n)); });
}

}  // namespace

KOL_COMMAND(kol_ace, trie_new, "AceStringTrie");
KOL_COMMAND(kol_ace, trie_del, "~AceStringTrie");
KOL_COMMAND(kol_ace, trie_ident, "AceStringTrie::ident");
KOL_COMMAND(kol_ace, trie_insert, "AceStringTrie::insert");
KOL_COMMAND(kol_ace, trie_search, "AceStringTrie::search");
KOL_COMMAND(kol_ace, trie_sequence, "AceStringTrie::sequence");
KOL_COMMAND(kol_ace, trie_count<0>, "AceStringTrie::sort");
KOL_COMMAND(kol_ace, trie_count<1>, "AceStringTrie::get_size");
KOL_COMMAND(kol_ace, trie_dump, "AceStringTrie::dump");
KOL_COMMAND(kol_ace, trie_load, "AceStringTrie::load");
KOL_COMMAND(kol_ace, trie_factory, "AceStringTrie::factory");
KOL_COMMAND(kol_ace, crypto_decrypt, "AceCrypto::decrypt");
KOL_COMMAND(kol_ace, crypto_encrypt, "AceCrypto::encrypt");
KOL_COMMAND(kol_ace, crypto_generate, "AceCrypto::generate_keys");
KOL_COMMAND(kol_ace, crypto_validate<true>, "AceCrypto::validate_private_key");
KOL_COMMAND(kol_ace, crypto_validate<false>, "AceCrypto::validate_public_key");
KOL_COMMAND(kol_ace, id_map_new, "AceIdMap");
KOL_COMMAND(kol_ace, id_map_del, "~AceIdMap");
KOL_COMMAND(kol_ace, id_map_ident, "AceIdMap::ident");
KOL_COMMAND(kol_ace, conf_limit_get, "AceReporter::get_num_conf_opt_limit");
KOL_COMMAND(kol_ace, conf_limit_set, "AceReporter::set_num_conf_opt_limit");
KOL_COMMAND(kol_ace, managed_add, "ace_add_managed_file");
KOL_COMMAND(kol_ace, managed_get, "ace_get_managed_file");
KOL_COMMAND(kol_ace, threads_get, "ace_get_default_num_threads");
KOL_COMMAND(kol_ace, threads_set, "ace_set_default_num_threads");
KOL_GROUP_COMMANDS(kol_ace, "kol_ace");
