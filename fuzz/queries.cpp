// Fuzz targets of the query entries: recall in every mode, wildcard and
// segment lookup, the scan of split queries, option strings and mapping
// files. The dictionaries are built once; the input is the query (after a few
// control bytes).
#include <memory>

#include "ace/core/exception.h"
#include "ace/core/options.h"
#include "fuzz_dicts.h"
#include "fuzz_target.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"

namespace {

// Turns the leading bytes of an input into a dictionary, mode and option choice, and the rest into
// a query cut at 256 bytes, for the recall, lookup and scan targets. They share the three
// dictionaries, which are built together on the first call here and kept until the process ends.
// The kind must be 0 to 2, which callers ensure by taking a byte modulo 3 or 2. The options and
// mapping targets use no dictionary and parse the whole input as text.
const TeraEdit& dict(int kind) {
    static std::unique_ptr<TeraEdit> dicts[3] = {qv_fuzz_dict(0), qv_fuzz_dict(1), qv_fuzz_dict(2)};
    return *dicts[kind];
}

// Queries are at most this long: the entries cut longer input.
constexpr size_t kMaxQuery = 256;

}  // namespace

QV_FUZZ_TARGET(recall) {
    QvFuzzBytes in(data, size);
    // The order of the take() calls is the input layout the seeds rely on: dictionary, mode,
    // model, options, then the query.
    const int kind = static_cast<int>(in.take() % 3);
    const int mode = static_cast<int>(in.take() % TeraEval::NUM_MODES);
    const int model = static_cast<int>(in.take() % TeraEval::NUM_MODELS);
    // Masked rather than reduced by modulo, because the two flags are independent and all other
    // bits must be dropped.
    const int options = static_cast<int>(in.take() & (TeraEdit::NO_GLOB | TeraEdit::TRANSPOSE));
    std::string query = in.rest().substr(0, kMaxQuery);
    const TeraEdit& edit = dict(kind);
    TeraResult result(query.c_str(), 100, 20, 255, nullptr);
    edit.recall(&result, mode, model, 0, 0, options, kind == 2 ? 50 : 100, nullptr);
    // The query is given back through release(), not delete, and creation may yield null, hence
    // the test before eval().
    std::unique_ptr<TeraQuery, void (*)(TeraQuery*)> q(
        edit.create_query(query.c_str(), mode, model, options, 50), [](TeraQuery* p) {
            if (p) p->release();
        });
    if (q) q->eval("apple");
    return 0;
}

QV_FUZZ_SEEDS(recall) {
    // The explicit lengths are needed because control bytes may be zero: built from the bare
    // literal, the first seed would end at its first byte and be empty. Here 4 control bytes and 5
    // letters make 9.
    return {std::string("\0\0\0\0apple", 9), std::string("\2\0\3\2mayer", 9),
            std::string("\1\x0b\0\0a?p*", 8), std::string("\2\1\1\0\xc3\x28\xff", 7)};
}

QV_FUZZ_TARGET(lookup) {
    QvFuzzBytes in(data, size);
    // Modulo 2 limits this target to dictionaries 0 and 1.
    const int kind = static_cast<int>(in.take() % 2);
    const unsigned how = in.take();
    std::string query = in.rest().substr(0, kMaxQuery);
    const TeraEdit& edit = dict(kind);
    TeraResult result(query.c_str(), 100, 20, 255, nullptr);
    // Only bit 0 of the second byte counts: odd values take the segment lookup, even ones the
    // wildcard recall.
    if (how & 1)
        edit.recall(&result, TeraEval::LEVENSHTEIN, TeraEval::QUERY, 0, 0, TeraEdit::USE_SEGMENT, 100,
                    nullptr);
    else
        edit.recall(&result, TeraEval::WILDCARD, TeraEval::QUERY, 0, 0, 0, 100, nullptr);
    return 0;
}

QV_FUZZ_SEEDS(lookup) {
    return {std::string("\0\0a?p*e", 7), std::string("\0\1ne!wyork", 10), std::string("\1\0*a*n*", 7),
            std::string("\0\0[ab]c", 7), std::string("\0\1?*?*?*?*?*?", 13)};
}

QV_FUZZ_TARGET(scan) {
    QvFuzzBytes in(data, size);
    const int kind = static_cast<int>(in.take() % 3);
    const int model = static_cast<int>(in.take() % TeraEval::NUM_MODELS);
    std::string query = in.rest().substr(0, kMaxQuery);
    TeraScanGraph graph(0, query.c_str(), 128, 10, 255, 0);
    // As in the recall target, dictionary 2 gets 50 where the others get 100.
    dict(kind).scan_sep(&graph, model, 0, nullptr, kind == 2 ? 50 : 100, nullptr);
    return 0;
}

QV_FUZZ_SEEDS(scan) {
    return {std::string("\1\0new york city", 15), std::string("\1\3ban ana", 9),
            std::string("\2\0mayer apple", 13), std::string("\1\0?*? ?*? ?*?", 13)};
}

QV_FUZZ_TARGET(options) {
    // The copy supplies the terminating zero that the raw input lacks; the parsers then see the
    // text up to its first zero byte.
    std::string text(reinterpret_cast<const char*>(data), size);
    AceOptionsParser parser;
    parser.add_flag("phonetic", "phonetic pass");
    parser.add_int("max_dist", 2, "distance");
    parser.add_double("weight", 0.5, "weight");
    parser.add_char("sep", ',', "separator");
    parser.add_string("name", "x", "a name");
    // Values are read only after a successful parse, while the map flags below get the same text
    // either way.
    if (parser.parse(text.c_str(), nullptr) >= 0) {
        parser.get_int_value("max_dist");
        parser.get_string_value("name");
    }
    TeraMapConfig config(nullptr);
    config.set_complex_flags(text.c_str(), nullptr);
    return 0;
}

QV_FUZZ_SEEDS(options) {
    // Covers nested braces, an option at the end without its value, and an unclosed brace.
    return {"-max_dist 3 -phonetic -name {a {b} c} -sep ;", "-weight 1e308 -max_dist -5 -name",
            "-map_upper -map_accents", "-name {unclosed"};
}

// Mapping files: "from TAB to" lines, applied to a UTF-8 and a code-page
// configuration and compiled.
QV_FUZZ_TARGET(mapping) {
    std::string text(reinterpret_cast<const char*>(data), size);
    // The cast gives both list elements one type, without which the loop's list could not be
    // deduced.
    for (const char* page : {static_cast<const char*>(nullptr), "cp1252"}) {
        // The try block sits inside the loop, so text that throws for the first configuration is
        // still tried with the second.
        try {
            TeraMapConfig config(page);
            config.set_tokens(nullptr);
            size_t start = 0;
            // With <= rather than <, empty text still yields one empty line, as does the end after
            // a final newline. The cap bounds the work at 1000 lines.
            for (int lines = 0; start <= text.size() && lines < 1000; lines++) {
                size_t end = text.find('\n', start);
                std::string line =
                    text.substr(start, end == std::string::npos ? std::string::npos : end - start);
                config.parse_map_file_line(line.c_str(), nullptr);
                if (end == std::string::npos) break;
                start = end + 1;
            }
            std::unique_ptr<TeraMap> map(config.compile());
            AceAttach arena;
            if (map) map->map_string("Hello \xc3\xa4 World", 0, &arena);
        } catch (const AceException&) {
        }
    }
    return 0;
}

QV_FUZZ_SEEDS(mapping) {
    // The second seed has a line with an empty target, one with an empty source, and one mapping
    // several characters.
    return {"\xc3\xa4\tae\n\xc3\x9f\tss\nA\ta\n", "x\t\n\tq\nab\tcd\n", "\\t\t \n\\x41\tb\n"};
}
