// Structured-source inspection (the structure of JSON, JSON Lines and XML
// files), ODBC connections with their password encryption, and the cache of
// full-text output files.
//
// A password given to encrypt_odbc_password reaches the kernel only: no
// result, message or exception text of this file holds it.
#include <string>

#include "ace/core/exception.h"
#include "damo/extract/write_file_cache.h"
#include "damo/source/json_structure.h"
#include "damo/source/odbc.h"
#include "damo/source/xml_input.h"

#include "kol/convert.h"
#include "kol/row.h"
#include "kol_damo.h"

namespace kol_damo_source_cmds {
namespace {
using damo_type::cache;
using damo_type::json;
using damo_type::json_lines;
using damo_type::odbc;
using damo_type::xml;

// The structure of what a JSON reader read: {depth name value} per node in
// pre-order; none when the structure cannot be built.
Tcl_Obj* json_schema(DamoJsonBase* reader) {
    // The structure has to be built before its nodes can be listed, so get_node_list is reached
    // only when get_structure gave zero or more. On a negative code the null pointer is what both
    // get_schema rows hand to set_obj_result.
    if (reader->get_structure() < 0) return nullptr;
    DamoJsonEntry* entries = nullptr;
    // The entries are only read here. Tcl_NewStringObj copies its text, so the list handed to the
    // script does not depend on this array afterwards.
    const int n = reader->get_node_list(&entries);
    return kol_list(n, [&](int i) {
        // A null name or value becomes the empty string, so a node has three elements in any case
        // and a script can pick them by position. A node of depth 1 named id without a value gives
        // {1 id {}}.
        Tcl_Obj* e[3] = {Tcl_NewIntObj(entries[i].depth),
                         Tcl_NewStringObj(entries[i].name ? entries[i].name : "", -1),
                         Tcl_NewStringObj(entries[i].value ? entries[i].value : "", -1)};
        return Tcl_NewListObj(3, e);
    });
}

// Builds a flat list that alternates between an entry and its children joined by blanks. If a has
// the children b and c, and b has none, the result is: a {b c} b {}.
int xml_schema(KolCall& c) {
    const char** names = nullptr;
    const int count = c.h.get_string_list(c.tcl("namespaces"), &names);
    // An odd count would leave a word without its partner. With 3 elements, 3 % 2 is 1 and the
    // call ends here, before the schema is asked for.
    if (count % 2)
        throw AceException(nullptr, "XPath namespace list has %i elements but an even number is required.",
                           count);
    // Despite the name, this holds single words in their given order, not pairs: four words make
    // four elements, of which 0 and 1 belong together, then 2 and 3.
    const std::vector<std::string> pairs(names, names + count);
    // Tcl appends only to an unshared list. This one is new and reaches the interpreter after the
    // loop, so the appends are allowed.
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (const auto& [entry, children] : c.me<DamoXml>()->get_schema(pairs)) {
        std::string joined;
        // The blank goes in only once joined holds something, so b and c become "b c" with no
        // separator in front. Without children the string stays empty but is still appended below,
        // which keeps the list even in length.
        for (const std::string& child : children) joined += (joined.empty() ? "" : " ") + child;
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(entry.c_str(), -1));
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(joined.c_str(), -1));
    }
    return c.h.set_obj_result(list);
}

// Needs no connection object, since its row names no handle type. The call's arena is passed along
// for the encrypted text, so nothing is freed here.
const char* encrypt_password(KolCall& c) {
    const char* file = c.str("-key_file");
    // Although written as an option, -key_file must be given: null and the empty string both
    // throw, before plain_pw is looked up. The null test has to come first because the second test
    // reads the first character.
    if (!file || !*file)
        throw AceException("No key file given for the ODBC password",
                           "This installation has no default key: name the public key file with -key_file");
    return encrypt_odbc_password(c.str("plain_pw"), file, &c.h.arena);
}

#define JSON_HELP "Construct reader object to examine JSON files"
// Both help texts serve the JSON and the JSON Lines rows, so a change in wording shows up in both
// classes.
#define SCHEMA_HELP "Get the json schema defined by the file parsed in damo json object."

// Set in the rows that work on an existing handle. The constructor rows and encrypt_odbc_password
// go without it.
constexpr unsigned hf = KOL_HELP_FIRST;
// Shared by several rows. As a constant it cannot be altered by the cache rows that call
// optional() on it: they use the word this returns, and the other rows keep the plain one.
constexpr KolWord filename = kol::str("filename");

// clang-format off
const KolRow rows[] = {
    // ---------------------------------------------------------------- JSON
    {"DamoJson", nullptr, JSON_HELP, {}, KOL_DO(new DamoJson), KOL_OWNED, json},
    {"DamoJson::get_schema", json, SCHEMA_HELP, {},
     KOL_DO(c.h.set_obj_result(json_schema(c.me<DamoJson>()))), KOL_CODE, nullptr, hf},
    {"DamoJson::init", json,
     "Initializes a JSON reader object with a JSON file\nThrows an error, if the given filename is not a "
     "valid JSON file.\n(filename) Name of the file to be read", {filename},
     KOL_DO(c.me<DamoJson>()->init(c.str("filename"))), KOL_INT, nullptr, hf},
    {"DamoJsonLines", nullptr, JSON_HELP, {}, KOL_DO(new DamoJsonLines), KOL_OWNED, json_lines},
    {"DamoJsonLines::get_schema", json_lines, SCHEMA_HELP, {},
     KOL_DO(c.h.set_obj_result(json_schema(c.me<DamoJsonLines>()))), KOL_CODE, nullptr, hf},
    {"DamoJsonLines::init", json_lines,
     "Initializes a JSON Lines reader object with a JSON Lines file\nThrows an error, if the given filename "
     "is not a valid JSON Lines file.\n(filename)  Name of the file to be read\n(max_lines) Maximum number "
     "of lines to be read", {filename, kol::num("max_lines")},
     KOL_DO(c.me<DamoJsonLines>()->init(c.str("filename"), c.num("max_lines"))), KOL_INT, nullptr, hf},

    // ---------------------------------------------------------------- XML
    {"DamoXml", nullptr, "Construct reader object to examine XML files", {filename},
     KOL_DO(new DamoXml(c.str("filename"))), KOL_OWNED, xml},
    {"DamoXml::get_encoding", xml, "Get the encoding defined in the document", {},
     [](KolCall& c) -> KolOut {
         std::string enc;
         // When no encoding is reported, whatever was left in enc is dropped, and the script gets
         // an empty string instead of an error.
         if (!c.me<DamoXml>()->get_encoding(&enc)) enc.clear();
         return c.h.set_obj_result(Tcl_NewStringObj(enc.c_str(), -1));
     }, KOL_CODE, nullptr, hf},
    {"DamoXml::get_namespaces", xml, "Get the namespaces defined in the document", {},
     [](KolCall& c) -> KolOut {
         Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
         for (const std::string& s : c.me<DamoXml>()->get_namespaces())
             Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(s.c_str(), -1));
         return c.h.set_obj_result(list);
     }, KOL_CODE, nullptr, hf},
    {"DamoXml::get_schema", xml, "Get DTD or schema defined the document", {kol::tcl("namespaces")},
     KOL_DO(xml_schema(c)), KOL_CODE, nullptr, hf},

    // ---------------------------------------------------------------- ODBC
    {"DamoODBCConnection", nullptr, "Construct ODBC Connection Object", {}, KOL_DO(new DamoODBCConnection),
     KOL_OWNED, odbc},
    {"DamoODBCConnection::encrypt_odbc_password", nullptr,
     "Encrypt the given odbc password for storage in configuration files\n(key_file)   If set, use the key "
     "saved in this file for password encryption instead of the default key. Key is required to be in "
     "hexadecimal format\n(plain_pw)   The password to encode", {kol::str("-key_file"), kol::str("plain_pw")},
     KOL_DO(encrypt_password(c)), KOL_STRING, nullptr, KOL_HIDE_WORDS},
    {"DamoODBCConnection::listDataSources", odbc, "Gets ODBC Sources from OS", {},
     [](KolCall& c) -> KolOut {
         // Unlike the flat list of xml_schema, this one is nested: two sources give two elements,
         // each a {name description} pair.
         Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
         for (const auto& [name, description] : c.me<DamoODBCConnection>()->list_data_sources()) {
             // The array may end with the iteration, because Tcl_NewListObj copies the two
             // pointers and takes its own references to the objects.
             Tcl_Obj* e[2] = {Tcl_NewStringObj(name.c_str(), -1), Tcl_NewStringObj(description.c_str(), -1)};
             Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(2, e));
         }
         return c.h.set_obj_result(list);
     }, KOL_CODE, nullptr, hf},

    // ---------------------------------------------------------------- WriteFileCache
    {"WriteFileCache", nullptr,
     "Opens a cache for multiple files used for fulltext as input.\n(filename) Optional initial file to "
     "write to\n", {filename.optional()}, KOL_DO(new WriteFileCache(c.str("filename"))), KOL_OWNED, cache},
    {"WriteFileCache::close", cache,
     "Closes all open File buffers that have been\nautomatically opened by WriteFileCache::put_string.", {},
     KOL_DO(c.me<WriteFileCache>()->close()), KOL_INT, nullptr, hf},
    {"WriteFileCache::put_string", cache,
     "Writes a string to the the buffer of the given file (filename) and returns\nthe Fulltext ID for the "
     "fulltext tera file.\nIf there is no buffer, a new one is created.(filename) File to write "
     "to\n(string)   String to write into file", {kol::str("string"), filename.optional()},
     KOL_DO(c.me<WriteFileCache>()->put_string(c.str("string"), c.str("filename"))), KOL_STRING, nullptr, hf},
};
// clang-format on

DAMO_DELETE_COMMANDS(damo_json, DamoJson, json);
// Class and type tag must pair up here as they do in the constructor rows, which hand out DamoJson
// under json, DamoJsonLines under json_lines and so on.
DAMO_DELETE_COMMANDS(damo_json_lines, DamoJsonLines, json_lines);
DAMO_DELETE_COMMANDS(damo_xml, DamoXml, xml);
DAMO_DELETE_COMMANDS(damo_odbc, DamoODBCConnection, odbc);
DAMO_DELETE_COMMANDS(damo_cache, WriteFileCache, cache);

}  // namespace

// Members of the unnamed namespace are visible in the namespace around it, so rows can be named
// here. The enclosing namespace keeps this table apart from the rows of the other command files.
KOL_ROWS(kol_damo, rows);

}  // namespace kol_damo_source_cmds
