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

#include "kol_damo.h"

namespace {
using damo_type::cache;
using damo_type::json;
using damo_type::json_lines;
using damo_type::odbc;
using damo_type::xml;

// A constructor without arguments but "-help".
template <class Make>
int plain_constructor(KOL_ARGS, const char* name, AceTimer* timer, const HelpOption* help, const char* type,
                      Make&& make) {
    const KolOptionTable table = {{"-help", help}};
    return kol_command(
        payload, interp, objc, objv, name, timer, &table, [&](KolHandle& h) { h.option("-help", *help); },
        [&](KolHandle& h) { return h.set_object_result(type, make()); });
}

// The structure of what a JSON reader read: {depth name value} per node in
// pre-order; none when the structure cannot be built.
Tcl_Obj* json_schema(DamoJsonBase* reader) {
    if (reader->get_structure() < 0) return nullptr;
    DamoJsonEntry* entries = nullptr;
    const int n = reader->get_node_list(&entries);
    Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
    for (int i = 0; i < n; i++) {
        Tcl_Obj* e[3] = {Tcl_NewIntObj(entries[i].depth),
                         Tcl_NewStringObj(entries[i].name ? entries[i].name : "", -1),
                         Tcl_NewStringObj(entries[i].value ? entries[i].value : "", -1)};
        Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(3, e));
    }
    return list;
}

const char* const json_help = "Construct reader object to examine JSON files";
const char* const schema_help = "Get the json schema defined by the file parsed in damo json object.";
}  // namespace

// ---------------------------------------------------------------- JSON

int damo_json_new(KOL_ARGS) {
    static const HelpOption help(json_help);
    return plain_constructor(payload, interp, objc, objv, "DamoJson", KOL_TIMER("DamoJson_new"), &help, json,
                             [] { return new DamoJson; });
}

KOL_DELETE_COMMANDS(damo_json, DamoJson, json)

int damo_json_init(KOL_ARGS) {
    static const HelpOption help(
        "Initializes a JSON reader object with a JSON file\nThrows an error, if the given filename is not a "
        "valid "
        "JSON file.\n(filename) Name of the file to be read");
    const char* file = nullptr;
    return help_method<DamoJson>(
        payload, interp, objc, objv, "DamoJson::init", KOL_TIMER("DamoJson_init"), &help, json,
        [&](KolHandle& h) { file = h.get_string("filename", KOL_REQUIRED, nullptr); },
        [&](KolHandle& h, DamoJson* j) { return h.set_int_result(j->init(file)); });
}

int damo_json_get_schema(KOL_ARGS) {
    static const HelpOption help(schema_help);
    return help_method<DamoJson>(
        payload, interp, objc, objv, "DamoJson::get_schema", KOL_TIMER("DamoJson_get_schema"), &help, json,
        [](KolHandle&) {}, [](KolHandle& h, DamoJson* j) { return h.set_obj_result(json_schema(j)); });
}

int damo_json_lines_new(KOL_ARGS) {
    static const HelpOption help(json_help);
    return plain_constructor(payload, interp, objc, objv, "DamoJsonLines", KOL_TIMER("DamoJsonLines_new"),
                             &help, json_lines, [] { return new DamoJsonLines; });
}

KOL_DELETE_COMMANDS(damo_json_lines, DamoJsonLines, json_lines)

int damo_json_lines_init(KOL_ARGS) {
    static const HelpOption help(
        "Initializes a JSON Lines reader object with a JSON Lines file\nThrows an error, if the given "
        "filename is "
        "not a valid JSON Lines file.\n(filename)  Name of the file to be read\n(max_lines) Maximum number "
        "of "
        "lines to be read");
    const char* file = nullptr;
    int lines = 0;
    return help_method<DamoJsonLines>(
        payload, interp, objc, objv, "DamoJsonLines::init", KOL_TIMER("DamoJsonLines_init"), &help,
        json_lines,
        [&](KolHandle& h) {
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
            lines = h.get_int("max_lines", KOL_REQUIRED, 0);
        },
        [&](KolHandle& h, DamoJsonLines* j) { return h.set_int_result(j->init(file, lines)); });
}

int damo_json_lines_get_schema(KOL_ARGS) {
    static const HelpOption help(schema_help);
    return help_method<DamoJsonLines>(
        payload, interp, objc, objv, "DamoJsonLines::get_schema", KOL_TIMER("DamoJsonLines_get_schema"),
        &help, json_lines, [](KolHandle&) {},
        [](KolHandle& h, DamoJsonLines* j) { return h.set_obj_result(json_schema(j)); });
}

// ---------------------------------------------------------------- XML

int damo_xml_new(KOL_ARGS) {
    static const HelpOption help("Construct reader object to examine XML files");
    static const KolOptionTable table = {{"-help", &help}};
    const char* file = nullptr;
    return kol_command(
        payload, interp, objc, objv, "DamoXml", KOL_TIMER("DamoXml_new"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            file = h.get_string("filename", KOL_REQUIRED, nullptr);
        },
        [&](KolHandle& h) { return h.set_object_result(xml, new DamoXml(file)); });
}

KOL_DELETE_COMMANDS(damo_xml, DamoXml, xml)

int damo_xml_get_encoding(KOL_ARGS) {
    static const HelpOption help("Get the encoding defined in the document");
    return help_method<DamoXml>(
        payload, interp, objc, objv, "DamoXml::get_encoding", KOL_TIMER("DamoXml_get_encoding"), &help, xml,
        [](KolHandle&) {},
        [](KolHandle& h, DamoXml* x) {
            std::string enc;
            if (!x->get_encoding(&enc)) enc.clear();
            return h.set_obj_result(Tcl_NewStringObj(enc.c_str(), -1));
        });
}

int damo_xml_get_namespaces(KOL_ARGS) {
    static const HelpOption help("Get the namespaces defined in the document");
    return help_method<DamoXml>(
        payload, interp, objc, objv, "DamoXml::get_namespaces", KOL_TIMER("DamoXml_get_namespaces"), &help,
        xml, [](KolHandle&) {},
        [](KolHandle& h, DamoXml* x) {
            Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
            for (const std::string& s : x->get_namespaces())
                Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(s.c_str(), -1));
            return h.set_obj_result(list);
        });
}

int damo_xml_get_schema(KOL_ARGS) {
    static const HelpOption help("Get DTD or schema defined the document");
    const char** names = nullptr;
    int count = 0;
    return help_method<DamoXml>(
        payload, interp, objc, objv, "DamoXml::get_schema", KOL_TIMER("DamoXml_get_schema"), &help, xml,
        [&](KolHandle& h) {
            count = h.get_string_list(h.get_obj("namespaces", KOL_REQUIRED, nullptr), &names);
        },
        [&](KolHandle& h, DamoXml* x) {
            if (count % 2)
                throw AceException(
                    nullptr, "XPath namespace list has %i elements but an even number is required.", count);
            const std::vector<std::string> pairs(names, names + count);
            Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
            for (const auto& [entry, children] : x->get_schema(pairs)) {
                std::string joined;
                for (const std::string& c : children) joined += (joined.empty() ? "" : " ") + c;
                Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(entry.c_str(), -1));
                Tcl_ListObjAppendElement(nullptr, list, Tcl_NewStringObj(joined.c_str(), -1));
            }
            return h.set_obj_result(list);
        });
}

// ---------------------------------------------------------------- ODBC

int damo_odbc_new(KOL_ARGS) {
    static const HelpOption help("Construct ODBC Connection Object");
    return plain_constructor(payload, interp, objc, objv, "DamoODBCConnection",
                             KOL_TIMER("DamoODBCConnection_new"), &help, odbc,
                             [] { return new DamoODBCConnection; });
}

KOL_DELETE_COMMANDS(damo_odbc, DamoODBCConnection, odbc)

int damo_odbc_encrypt_odbc_password(KOL_ARGS) {
    static const HelpOption help(
        "Encrypt the given odbc password for storage in configuration files\n(key_file)   If set, use the "
        "key "
        "saved in this file for password encryption instead of the default key. Key is required to be in "
        "hexadecimal format\n(plain_pw)   The password to encode");
    static const TypeOption<const char*> key(nullptr);
    static const KolOptionTable table = {{"-help", &help}, {"-key_file", &key}};
    const char* plain = nullptr;
    return damo_hide_words(
        interp,
        kol_command(
            payload, interp, objc, objv, "DamoODBCConnection::encrypt_odbc_password",
            KOL_TIMER("DamoODBCConnection_encrypt_odbc_password"), &table,
            [&](KolHandle& h) {
                h.option("-help", help);
                h.option("-key_file", key);
                plain = h.get_string("plain_pw", KOL_REQUIRED, nullptr);
            },
            [&](KolHandle& h) {
                const char* file = key.get(h);
                if (!file || !*file)
                    throw AceException(
                        "No key file given for the ODBC password",
                        "This installation has no default key: name the public key file with -key_file");
                return h.set_string_result(encrypt_odbc_password(plain, file, &h.arena));
            }));
}

int damo_odbc_list_data_sources(KOL_ARGS) {
    static const HelpOption help("Gets ODBC Sources from OS");
    return help_method<DamoODBCConnection>(
        payload, interp, objc, objv, "DamoODBCConnection::listDataSources",
        KOL_TIMER("DamoODBCConnection_listDataSources"), &help, odbc, [](KolHandle&) {},
        [](KolHandle& h, DamoODBCConnection* c) {
            Tcl_Obj* list = Tcl_NewListObj(0, nullptr);
            for (const auto& [name, description] : c->list_data_sources()) {
                Tcl_Obj* e[2] = {Tcl_NewStringObj(name.c_str(), -1),
                                 Tcl_NewStringObj(description.c_str(), -1)};
                Tcl_ListObjAppendElement(nullptr, list, Tcl_NewListObj(2, e));
            }
            return h.set_obj_result(list);
        });
}

// ---------------------------------------------------------------- WriteFileCache

int damo_cache_new(KOL_ARGS) {
    static const HelpOption help(
        "Opens a cache for multiple files used for fulltext as input.\n(filename) Optional initial file to "
        "write "
        "to\n");
    static const KolOptionTable table = {{"-help", &help}};
    const char* file = nullptr;
    return kol_command(
        payload, interp, objc, objv, "WriteFileCache", KOL_TIMER("WriteFileCache_new"), &table,
        [&](KolHandle& h) {
            h.option("-help", help);
            file = h.get_string("filename", KOL_OPTIONAL, nullptr);
        },
        [&](KolHandle& h) { return h.set_object_result(cache, new WriteFileCache(file)); });
}

KOL_DELETE_COMMANDS(damo_cache, WriteFileCache, cache)

int damo_cache_put_string(KOL_ARGS) {
    static const HelpOption help(
        "Writes a string to the the buffer of the given file (filename) and returns\nthe Fulltext ID for the "
        "fulltext tera file.\nIf there is no buffer, a new one is created.(filename) File to write "
        "to\n(string)   "
        "String to write into file");
    const char *text = nullptr, *file = nullptr;
    return help_method<WriteFileCache>(
        payload, interp, objc, objv, "WriteFileCache::put_string", KOL_TIMER("WriteFileCache_put_string"),
        &help, cache,
        [&](KolHandle& h) {
            text = h.get_string("string", KOL_REQUIRED, nullptr);
            file = h.get_string("filename", KOL_OPTIONAL, nullptr);
        },
        [&](KolHandle& h, WriteFileCache* c) { return h.set_string_result(c->put_string(text, file)); });
}

int damo_cache_close(KOL_ARGS) {
    static const HelpOption help(
        "Closes all open File buffers that have been\nautomatically opened by WriteFileCache::put_string.");
    return help_method<WriteFileCache>(
        payload, interp, objc, objv, "WriteFileCache::close", KOL_TIMER("WriteFileCache_close"), &help, cache,
        [](KolHandle&) {}, [](KolHandle& h, WriteFileCache* c) { return h.set_int_result(c->close()); });
}
