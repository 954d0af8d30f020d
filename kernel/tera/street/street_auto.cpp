// The street parser's tag automaton: building, scanning names, storing.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "ace/io/bounded_reader.h"
#include "ace/core/exception.h"
#include "ace/io/file.h"
#include "ace/core/reporter.h"
#include "tera/auto/auto.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/result/splitter.h"
#include "tera/street/street.h"

namespace {

// Hands out the affixes: affix i with info 2 and location i.
class AffixReader : public TeraReader {
  public:
    // The reader keeps the caller's array without copying it, so the array and its strings must
    // stay alive while the reader is in use.
    AffixReader(char** affixes, int n) : affixes(affixes), n(n) {}
    // The location counts positions in the array handed in; build_tag_automaton passes a sorted
    // one, so it is not an index into the parser's own affixes.
    int next(char** string, unsigned* info, int64_t* location) override {
        if (i >= n) return 0;
        *string = affixes[i];
        *info = TERA_STREET_AFFIX;
        *location = i++;
        return 1;
    }
    int rewind() override {
        i = 0;
        return 0;
    }
    int64_t size() override { return n; }

  private:
    char** affixes;
    int n;
    int i = 0;
};

// Most bytes a stored affix list may announce per byte left in the file: a
// stored string takes at least its length word.
constexpr int64_t MIN_STORED_STRING = 4;

}  // namespace

// tag_auto is allocated here and kept until the destructor, so the methods use it without a null
// test. With a null config, configure just stores the mode and the parser has no affixes and no
// rules.
TeraStreetParser::TeraStreetParser(const TeraStreetParserConfig* config, int m, AceReporter* reporter)
    : tag_auto(new TeraAuto(nullptr, nullptr)) {
    separators = mem.strdup(DEFAULT_SEPARATORS);
    configure(config, m, reporter);
}

TeraStreetParser::~TeraStreetParser() {
    delete tag_auto;
}

// free_all releases the affixes and the separators together, so both pointers must be set anew,
// and the default separators can be copied only after it. The mode stays as it was.
void TeraStreetParser::clear() {
    mem.free_all();
    affixes = nullptr;
    num_affixes = 0;
    separators = mem.strdup(DEFAULT_SEPARATORS);
    grammar.clear();
    tag_auto->clean();
}

int TeraStreetParser::build_tag_automaton(const TeraMap* map, AceReporter* reporter) {
    std::unique_ptr<TeraMap> own;
    if (!map) {
        TeraMapConfig config("utf-8");
        config.set_tokens("0-9A-Z");
        config.map_upper();
        config.expand_umlauts();
        own.reset(config.compile());
        if (!own) return ace_check_failed(__FILE__, __LINE__, "config.compile()", -1, -1);
        map = own.get();
    }
    // The build takes the affixes in descending order of their token strings.
    AceAttach scratch;
    // Each pair holds the mapped string to sort by and the affix as it was given; the reader hands
    // out the latter.
    std::vector<std::pair<std::string, char*>> keyed;
    for (int i = 0; i < num_affixes; ++i) {
        const char* t = map->map_string(affixes[i], 1, &scratch);
        keyed.emplace_back(t ? t : "", affixes[i]);
    }
    // Descending order puts a longer key before its own prefix, "STRASSE" before "STR". The stable
    // sort keeps affixes with equal keys in list order.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<char*> sorted;
    for (auto& k : keyed) sorted.push_back(k.second);
    AffixReader reader(sorted.data(), int(sorted.size()));
    tag_auto->clean();
    if (tag_auto->make(&reader, map, 100, 0, reporter, nullptr, nullptr) < 0)
        return ace_check_failed(__FILE__, __LINE__, "tagAuto.make(reader)", -1, -1);
    return 0;
}

// Splits the name into nodes, looks up the text between pairs of nodes in the tag automaton and
// hangs each hit on the scan graph as an edge. tokens_from_scan then turns nodes and edges into
// tokens of the street graph.
int TeraStreetParser::tokenize(TeraStreetGraph* graph, AceReporter* reporter) {
    if (!graph) return -1;
    if (tag_auto->get_num_paths() <= 0) {
        // Without affixes every name is read as stems and separators only.
        if (num_affixes > 0) AceReporter::warning(reporter, "Street tag automaton not built\n");
    }
    const TeraMap* map = tag_auto->get_map();
    TeraSplitter splitter(separators, nullptr, map, TeraSplitter::BLANK_SEPARATES | TeraSplitter::SPLIT_ALL);
    TeraSplitter::Result split;
    split.set_text(graph->name);
    if (splitter.convert(&split, nullptr) < 0) return -1;
    TeraScanGraph scan(0, graph->name, 128, 5000, 255, -1);
    if (scan.init(&split, TeraScanGraph::DEFAULT_TAG, 0x80000000u) < 0) return -1;
    for (int i = 0; i < scan.num_nodes; ++i) scan.nodes[i].flags |= 0x80000000u;
    // The affixes between every two nodes: an exact lookup of the text there,
    // which is what a scan without edits finds.
    int longest = 0;
    for (int i = 0; i < num_affixes; ++i) longest = std::max(longest, map->alt_len(affixes[i], 1));
    if (tag_auto->get_num_paths() > 0) {
        for (int i = 0; i + 1 < scan.num_nodes; ++i) {
            // The largest alt_len of the affixes limits how many nodes a span may cross: with
            // longest 7, spans from node 2 end at node 9 at the latest. So each node costs at most
            // longest lookups, however long the name is.
            for (int j = i + 1; j < scan.num_nodes && j - i <= longest; ++j) {
                char* text = scan.copy_substring(i, j);
                if (!text) continue;
                auto* r = new TeraResult(text, 128, 5000, 255, nullptr);
                tag_auto->exact(r, TeraAutoRecall::NO_GLOB | TeraAutoRecall::NO_ALIAS);
                // The loop owns r until an edge takes it through replace_result; both early exits
                // must therefore delete it.
                if (r->num_cands() == 0) {
                    delete r;
                    continue;
                }
                TeraScanGraph::Edge* e = scan.new_edge(i, j, text, -1, 0, 0);
                if (!e) {
                    delete r;
                    continue;
                }
                e->replace_result(r);
            }
        }
    }
    return tokens_from_scan(graph, &scan, map);
}

// The order is count, affixes, grammar, automaton, separators, and read depends on it. The mode is
// not stored. After -1 the file may already hold the first parts.
int TeraStreetParser::save(AceFile* file) const {
    if (!file) return -1;
    try {
        file->put_int(num_affixes);
        for (int i = 0; i < num_affixes; ++i) file->put_string(affixes[i]);
        if (grammar.save(file) < 0)
            return ace_check_failed(__FILE__, __LINE__, "streetGrammar.save(file)", -1, -1);
        if (tag_auto->save_with_magic(file) < 0)
            return ace_check_failed(__FILE__, __LINE__, "tagAuto.save(file)", -1, -1);
        file->put_string(separators);
    } catch (const AceException& e) {
        e.print(AceReporter::use_default());
        return -1;
    }
    return 0;
}

// A null file leaves the parser untouched. Otherwise the old contents go first, and every failure
// clears again, so the caller gets either the full stored state or an empty parser with default
// separators.
int TeraStreetParser::read(AceFile* file) {
    if (!file) return -1;
    clear();
    try {
        int n = file->get_int();
        // The count is checked against the bytes left before it drives the loop and the
        // allocation: 1000 affixes need at least 4000 bytes.
        if (!AceBoundedReader(file).fits(n, MIN_STORED_STRING)) {
            ace_check_failed(__FILE__, __LINE__, "num_affixes", n, -1);
            clear();
            return -1;
        }
        std::vector<char*> list;
        for (int i = 0; i < n; ++i) list.push_back(file->get_string_attach(&mem));
        affixes = static_cast<char**>(mem.malloc(int64_t(n + 1) * int64_t(sizeof(char*))));
        std::copy(list.begin(), list.end(), affixes);
        affixes[n] = nullptr;
        // The count is set once the array is filled, so it never covers missing entries.
        num_affixes = n;
        if (grammar.read(file) < 0) {
            ace_check_failed(__FILE__, __LINE__, "streetGrammar.read(file)", -1, -1);
            clear();
            return -1;
        }
        if (tag_auto->read(file) < 0) {
            ace_check_failed(__FILE__, __LINE__, "tagAuto.read(file)", -1, -1);
            clear();
            return -1;
        }
        char* seps = file->get_string_attach(&mem);
        separators = seps ? seps : mem.strdup(DEFAULT_SEPARATORS);
    } catch (const AceException& e) {
        e.print(AceReporter::use_default());
        clear();
        return -1;
    }
    return 0;
}
