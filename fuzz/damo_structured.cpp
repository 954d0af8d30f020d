// Fuzz targets of the structured sources: a JMESPath expression evaluated
// over a JSON document; a JSON document read by the JSON input (record path
// chosen by a control byte) and summarised; a JSON Lines file read with its
// header and summarised; an XML file read by the XML input and examined.
#include <filesystem>
#include <memory>
#include <string>

#include "ace/core/exception.h"
#include "damo/jmespath/jmespath.h"
#include "damo/source/json_input.h"
#include "damo/source/json_structure.h"
#include "damo/source/xml_input.h"
#include "fuzz_target.h"

namespace {

const std::string& structured_dir() {
    static const std::string dir = [] {
        const std::string d = qv_fuzz_temp_dir() + "/damo_structured";
        std::filesystem::create_directories(d);
        return d;
    }();
    return dir;
}

// Reads every record (a bounded number) of an input, with the correction the
// control byte chooses.
void drain(DamoInput* in, unsigned flags) {
    in->set_error_correction(flags & 7, (flags & 8) ? nullptr : "?", nullptr);
    int64_t n = 0;
    for (int k = 0; k < 100000 && in->read_record(&n, 0) != -1; k++) {
    }
}

const char* kRecordPaths[] = {"r", "r[*]", "@", "*", "r[?a > `1`]", "r[].b", "values(@)[]", "r[::2]"};
const char* kFieldPaths[] = {"a",      "b[*]",      "c.d",   "join(',', e)", "to_string(@)",
                             "f || g", "length(@)", "[a, b]"};

}  // namespace

// An expression, a NUL byte, then the document (a fixed one when the rest is
// no JSON).
QV_FUZZ_TARGET(jmespath) {
    const std::string all(reinterpret_cast<const char*>(data), size);
    const size_t cut = all.find('\0');
    const std::string expr = all.substr(0, cut);
    DamoJson_t doc = {{"a", {1, 2, {{"b", "x"}}}}, {"s", "text"}, {"n", nullptr}};
    if (cut != std::string::npos) {
        try {
            doc = damo_json_parse(all.substr(cut + 1));
        } catch (const std::exception&) {
        }
    }
    try {
        const DamoJmesPath path(expr);
        const DamoJson_t v = path.search(doc);
        (void)v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    } catch (const DamoJmesPathError&) {
    }
    return 0;
}

QV_FUZZ_SEEDS(jmespath) {
    const std::string doc =
        std::string(1, '\0') +
        R"({"a": [{"b": 1, "c": "x"}, {"b": 2, "c": "y"}], "d": {"e": [1, [2, 3]], "f": null}})";
    return {"a[?b > `1`].c | [0]" + doc,
            "d.e[] | sort(@)" + doc,
            "{x: a[*].b, y: keys(d), z: length(a)}" + doc,
            "a[::-1].[b, c]" + doc,
            "sort_by(a, &c)[*].b" + doc,
            "max_by(a, &b).c || 'none'" + doc,
            "d.* | [0][1][0]" + doc,
            "join('-', map(&to_string(@), d.e[]))" + doc,
            "!a && `true` == `[1, {\"k\": \"\\u00e4\"}]`" + doc,
            "'raw\\'s' != \"quoted\\n\" && @.\"d\".f == `null`" + doc,
            "merge(d, `{\"e\": 0}`).e | abs(@) | type(@)" + doc};
}

// A control byte (record path, field paths, correction), then the document.
QV_FUZZ_TARGET(damo_json) {
    qv_fuzz_quiet();
    QvFuzzBytes in(data, size);
    const unsigned control = in.take();
    const unsigned flags = in.take();
    const std::string file = structured_dir() + "/input.json";
    qv_fuzz_write_file(file, in.rest());
    QvQuietReporter quiet;
    const char* fields[] = {kFieldPaths[control % 8], kFieldPaths[(control / 8) % 8], "a"};
    try {
        std::unique_ptr<DamoInput> input(create_damo_json_input(
            file.c_str(), kRecordPaths[(control / 64) % 8], fields, 1 + int(flags >> 6) % 3, &quiet));
        drain(input.get(), flags);
    } catch (const AceException&) {
    }
    DamoJson structure;
    if (structure.init(file.c_str()) == 0 && structure.get_structure() == 0) {
        DamoJsonEntry* entries;
        structure.get_node_list(&entries);
    }
    return 0;
}

QV_FUZZ_SEEDS(damo_json) {
    const std::string doc =
        R"({"r": [{"a": 1, "b": ["x", "y"], "c": {"d": true}, "e": ["p", "q"]}, {"a": "s", "b": null, "f": 2.5},
                  {"a": 3, "b": [[1]], "c": null, "2nd key": {"x\"y": []}}]})";
    return {std::string("\x08\x04", 2) + doc, std::string("\x41\x01", 2) + doc,
            std::string("\xC3\x02", 2) + doc,
            std::string("\x12\x84", 2) + "[{\"a\": 1}, {\"a\": [1, {\"b\": 2}]}, \"s\", 7]",
            std::string("\x00\x00", 2) + "{\"r\": {\"not\": \"an array\"}}",
            // A NUL byte after a complete document.
            std::string("\x12\x84", 2) + "[{\"a\": \"x\"}]" + std::string(1, '\0') + "junk"};
}

// A control byte (field paths, correction), then the JSON Lines file, whose
// first line is read as the header.
QV_FUZZ_TARGET(damo_json_lines) {
    qv_fuzz_quiet();
    QvFuzzBytes in(data, size);
    const unsigned control = in.take();
    const unsigned flags = in.take();
    const std::string file = structured_dir() + "/input.jsonl";
    qv_fuzz_write_file(file, in.rest());
    QvQuietReporter quiet;
    const char* fields[] = {kFieldPaths[control % 8], kFieldPaths[(control / 8) % 8]};
    try {
        std::unique_ptr<DamoInput> input(create_damo_json_lines_input(file.c_str(), fields, 2, &quiet));
        int64_t n = 0;
        if (flags & 16) input->read_header(&n);
        if (flags & 32) input->set_part(int(control >> 6) % 2, 2);
        drain(input.get(), flags);
    } catch (const AceException&) {
    }
    DamoJsonLines structure;
    try {
        if (structure.init(file.c_str(), int(control % 5)) == 0)
            for (int k = 0; k < 3 && structure.get_structure() == 0; k++) {
                DamoJsonEntry* entries;
                if (structure.get_node_list(&entries) <= 1) break;
            }
    } catch (const AceException&) {
    }
    return 0;
}

QV_FUZZ_SEEDS(damo_json_lines) {
    return {
        std::string("\x08\x14", 2) +
            "[\"a\", \"b\"]\n{\"a\": 1, \"b\": [\"x\"]}\n\nnot json\n{\"a\": null}\n",
        std::string("\x01\x24", 2) +
            "{\"a\": \"s\", \"b\": true}\n   \n{\"a\": {\"c\": {\"d\": 1}}}\n[1, 2]\n",
        std::string("\x40\x11", 2) + "[\"only\", \"header\", \"too\", \"wide\"]\n{\"e\": [\"p\", \"q\"]}\n",
        std::string("\x08\x04", 2) + "{\"a\": 1}" + std::string(1, '\0') + "\n{\"a\": null}\n"};
}

// A control byte (record path, correction), then the XML file.
QV_FUZZ_TARGET(damo_xml) {
    qv_fuzz_quiet();
    QvFuzzBytes in(data, size);
    const unsigned control = in.take();
    const std::string file = structured_dir() + "/input.xml";
    qv_fuzz_write_file(file, in.rest());
    QvQuietReporter quiet;
    // Streamed record paths, then ones that keep the records passed.
    static const char* records[] = {"/a/r", "//r", "/p:a/p:r", "/a/*[@id]", "/a/r[2]", "/a/r[last()]"};
    const char* fields[] = {"name", "@id", "v", "", "string(.)", "p:x", "preceding-sibling::r[1]/@id"};
    const char* ns[] = {"p", "urn:p"};
    try {
        std::unique_ptr<DamoInput> input(
            create_damo_xml_input(file.c_str(), records[control % 6], fields, 6 + int(control >> 7), ns, 2, &quiet));
        drain(input.get(), control >> 2);
    } catch (const AceException&) {
    }
    DamoXml x(file.c_str());
    try {
        std::string enc;
        x.get_encoding(&enc);
        x.get_namespaces();
        x.get_schema({"p", "urn:p"});
    } catch (const AceException&) {
    }
    return 0;
}

QV_FUZZ_SEEDS(damo_xml) {
    return {
        std::string("\x10", 1) +
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a><r id=\"1\"><name>x</name><v>p</v><v>q</v></r>"
            "<r id=\"2\"><v><![CDATA[c]]></v></r></a>\n",
        std::string("\x02", 1) +
            "<p:a xmlns:p=\"urn:p\" xmlns=\"urn:d\"><p:r id=\"1\"><p:x>v &amp; w</p:x></p:r><p:r/></p:a>",
        std::string("\x05", 1) +
            "<!DOCTYPE a [<!ENTITY e SYSTEM \"file:///etc/hostname\">]><a><r "
            "id=\"3\"><name>&e;</name></r></a>",
        std::string("\x00", 1) + "<a><r><name>unclosed</r></a>",
        // Internal entities, nested and in attributes; position-dependent
        // record paths and a field that looks back.
        std::string("\x84", 1) +
            "<!DOCTYPE a [<!ENTITY x \"t\"><!ENTITY y \"[&x;&x;]\"><!ENTITY m \"<v>in</v>\">]>"
            "<a><r id=\"1&y;\"><name>a&y;b</name>&m;</r><r id=\"2\"><name>&x;</name></r><r id=\"3\"/></a>",
        std::string("\x85", 1) + "<a><r id=\"1\"/><r id=\"2\"><v>x</v></r><q/><r id=\"3\"/></a>",
        // Entity text past the bound.
        std::string("\x04", 1) + "<!DOCTYPE a [<!ENTITY e \"" + std::string(1000, 'e') + "\">]><a><r><name>" +
            [] {
                std::string refs;
                for (int i = 0; i < 2000; i++) refs += "&e;";
                return refs;
            }() +
            "</name></r></a>"};
}
