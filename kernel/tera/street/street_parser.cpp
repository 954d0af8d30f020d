// TeraStreetParser: the tag automaton (building, scanning names, storing)
// and the parse of a name over it into a street graph. The grammar, the
// graphs and the alias maker it uses are in street.cpp.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "tera/auto/auto.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/result/splitter.h"
#include "tera/street/street.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"

namespace {

// Hands out the affixes: affix i with info 2 and location i.
class AffixReader : public TeraReader {
  public:
    // Holds just the pointer; in build_tag_automaton the sorted vector behind it is declared
    // before the reader and so outlives it.
    AffixReader(char** affixes, int n) : affixes(affixes), n(n) {}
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

// The separators must be set whatever configure does, because tokenize and tokens_from_scan use
// them even when no affix is known.
TeraStreetParser::TeraStreetParser(const TeraStreetParserConfig* config, int m, AceReporter* reporter)
    : tag_auto(new TeraAuto(nullptr, nullptr)) {
    separators = mem.strdup(DEFAULT_SEPARATORS);
    configure(config, m, reporter);
}

TeraStreetParser::~TeraStreetParser() {
    delete tag_auto;
}

// The automaton is emptied but not deleted, so the parser can be configured, built or read again
// afterwards.
void TeraStreetParser::clear() {
    mem.free_all();
    affixes = nullptr;
    num_affixes = 0;
    separators = mem.strdup(DEFAULT_SEPARATORS);
    grammar.clear();
    tag_auto->clean();
}

// Uses the affixes present at the time of the call, so it has to run after configure or
// set_affixes, and again whenever they change. A map compiled here for a null argument is deleted
// on return.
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
    std::vector<std::pair<std::string, char*>> keyed;
    for (int i = 0; i < num_affixes; ++i) {
        const char* t = map->map_string(affixes[i], 1, &scratch);
        // An affix without a mapped string gets the empty key and so sorts to the end instead of
        // being dropped.
        keyed.emplace_back(t ? t : "", affixes[i]);
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<char*> sorted;
    for (auto& k : keyed) sorted.push_back(k.second);
    AffixReader reader(sorted.data(), int(sorted.size()));
    // The former entries go before the build starts, so a failed build does not bring them back.
    tag_auto->clean();
    if (tag_auto->make(&reader, map, 100, 0, reporter, nullptr, nullptr) < 0)
        return ace_check_failed(__FILE__, __LINE__, "tagAuto.make(reader)", -1, -1);
    return 0;
}

// The return value tells whether the name could be split and scanned, not whether an affix was
// found: a name without hits still gets its stems and separators.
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
    // Lengths are measured with the automaton's own map, the one the splitter also gets, because
    // they are compared with distances between nodes, not with bytes.
    for (int i = 0; i < num_affixes; ++i) longest = std::max(longest, map->alt_len(affixes[i], 1));
    if (tag_auto->get_num_paths() > 0) {
        for (int i = 0; i + 1 < scan.num_nodes; ++i) {
            for (int j = i + 1; j < scan.num_nodes && j - i <= longest; ++j) {
                char* text = scan.copy_substring(i, j);
                if (!text) continue;
                auto* r = new TeraResult(text, 128, 5000, 255, nullptr);
                tag_auto->exact(r, TeraAutoRecall::NO_GLOB | TeraAutoRecall::NO_ALIAS);
                if (r->num_cands() == 0) {
                    delete r;
                    continue;
                }
                TeraScanGraph::Edge* e = scan.new_edge(i, j, text, -1, 0, 0);
                if (!e) {
                    delete r;
                    continue;
                }
                // From here the edge carries the result; tokens_from_scan reads the affix infos
                // from its candidate groups.
                e->replace_result(r);
            }
        }
    }
    return tokens_from_scan(graph, &scan, map);
}

// Each part written here has its counterpart in read at the same place; a new field must be added
// to both in the same order.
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
        e.print(AceReporter::follow_default());
        return -1;
    }
    return 0;
}

int TeraStreetParser::read(AceFile* file) {
    if (!file) return -1;
    clear();
    try {
        int n = file->get_int();
        if (!AceBoundedReader(file).fits(n, MIN_STORED_STRING)) {
            ace_check_failed(__FILE__, __LINE__, "num_affixes", n, -1);
            clear();
            return -1;
        }
        // The strings are attached to mem as they are read, so clear frees them even if a later
        // read throws before affixes is set.
        std::vector<char*> list;
        for (int i = 0; i < n; ++i) list.push_back(file->get_string_attach(&mem));
        affixes = static_cast<char**>(mem.malloc(int64_t(n + 1) * int64_t(sizeof(char*))));
        std::copy(list.begin(), list.end(), affixes);
        // The array has one slot more than the count, for this closing null: 3 affixes take 4
        // pointers.
        affixes[n] = nullptr;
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
        e.print(AceReporter::follow_default());
        clear();
        return -1;
    }
    return 0;
}

// Walks the nodes from left to right with two byte positions: d, where the current stem starts,
// and c, the next separator or the name's length. An affix does not move d, so its word also stays
// available as a stem. "Hauptstrasse" with an edge for "strasse" gives stem 0-5, affix 5-12 and
// finally stem 0-12; the grammar picks the reading later, in prune.
int TeraStreetParser::tokens_from_scan(TeraStreetGraph* graph, TeraScanGraph* scan,
                                       const TeraMap* map) const {
    const char* name = graph->name;
    int len = graph->length;
    // Returns len when no separator is left, which ends the loop below. The search must stay below
    // len, since strchr would also match a zero byte.
    auto next_separator = [&](int from) {
        for (int i = from; i < len; ++i)
            if (strchr(separators, name[i])) return i;
        return len;
    };
    int d = 0;
    int c = next_separator(0);
    int nodes = scan->num_nodes;
    for (int e = 0; e + 1 < nodes; ++e) {
        int p = scan->nodes[e].position;
        int next = scan->nodes[e + 1].position;
        // Separators before the next node end the current stem.
        while (next > c && c < len) {
            // The test avoids empty stems between adjacent separators. In "A - B", with the next
            // node at 4, this yields stem 0-1 and the separators 1-2, 2-3 and 3-4, and d ends at
            // 4.
            if (d < c) graph->add_token(d, c, TERA_STREET_STEM);
            graph->add_token(c, c + 1, TERA_STREET_SEPARATOR);
            d = std::max(d, c + 1);
            c = next_separator(c + 1);
        }
        if (!scan->nodes[e].edges) continue;
        // The part of the word before the affix becomes a stem of its own, once per node however
        // many edges start there.
        if (d < p) graph->add_token(d, p, TERA_STREET_STEM);
        for (const TeraScanGraph::Edge* edge = scan->nodes[e].edges; edge; edge = edge->next) {
            // An edge's target is a node index, so it is checked against the node count before its
            // byte position is looked up.
            if (!edge->result || edge->target < 0 || edge->target >= nodes) continue;
            int g = scan->nodes[edge->target].position;
            // A node lies at the start of the next word: the affix ends before
            // the separators in between.
            while (g > p && strchr(separators, name[g - 1])) --g;
            // Text between the end of the affix and the next separator becomes a token too: in
            // "Ringweg" with an affix "Ring", g is 4 and c is 7, so "weg" is added. If the map
            // finds no token in it, it gets kind 6, which prune leaves out of the comparison with
            // the rules.
            if (g >= 0 && g < c && c <= len) {
                AceAttach scratch;
                char* text = scratch.strdup(name + g, c - g);
                bool no_word = map && map->tok_len(text, 1) <= 0;
                graph->add_token(g, c, no_word ? TERA_STREET_NO_WORD : TERA_STREET_STEM);
            }
            // Several candidates may carry the same info, so the kinds are sorted and made unique
            // to add one token per kind. Infos outside 1 to 6 are ignored: 2, 2 and 9 give a
            // single affix token.
            std::vector<unsigned> kinds;
            for (const TeraCandGroup* grp = edge->result->groups; grp; grp = grp->next)
                for (const TeraCand* cand = grp->head; cand; cand = cand->next) {
                    const unsigned* v;
                    int n = cand->get_infos(&v);
                    kinds.insert(kinds.end(), v, v + n);
                }
            std::sort(kinds.begin(), kinds.end());
            kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
            for (unsigned o : kinds)
                if (o >= TERA_STREET_STEM && o < TERA_STREET_RULE_END) graph->add_token(p, g, int(o));
        }
    }
    // The loop closes a stem at a separator or before an affix, so the last word is still open
    // here. In "Am Ring" d is 3 and the last node 7, which adds the stem "Ring" beside any affix
    // found there.
    if (nodes > 0 && d < scan->nodes[nodes - 1].position)
        graph->add_token(d, scan->nodes[nodes - 1].position, TERA_STREET_STEM);
    return 0;
}

// The automaton is not touched, so build_tag_automaton must follow before the new affixes are
// found in names. The earlier copies stay in mem until clear.
void TeraStreetParser::set_affixes(const char* const* list, int n) {
    affixes = mem.strdup_array(list, n, nullptr);
    num_affixes = affixes ? n : 0;
}

// The mode is stored even when the rest fails. If the affix file fails, the former affixes and
// rules stay; if the grammar fails, the new affixes are already in place. The tag automaton is not
// rebuilt here.
int TeraStreetParser::configure(const TeraStreetParserConfig* config, int m, AceReporter* reporter) {
    mode = m;
    if (!config) return 0;
    AceAttach scratch;
    char** list;
    int n = config->read_affixes(&list, &scratch);
    if (n < 0) return -1;
    set_affixes(list, n);
    if (n == 0)
        AceReporter::warning(reporter, "No street affixes defined in configured affix file '%s'\n",
                             config->affix_path ? config->affix_path : "");
    grammar.clear();
    if (config->grammar_path) {
        // A path read back from a file has to pass the directory check in resolve; null means it
        // was refused, and no file is opened.
        char* path = config->resolve(config->grammar_path, &scratch);
        if (!path || grammar.load(path) < 0) return -1;
        if (grammar.rules.empty())
            AceReporter::warning(reporter,
                                 "No street grammar rules defined in configured grammar file '%s'\n",
                                 config->grammar_path);
    }
    return 0;
}

// A name that fits no rule is not an error: the result is 0 with a warning and an empty graph, so
// callers must test is_empty as well. A null graph is already turned away by tokenize, before
// prune uses it.
int TeraStreetParser::parse(TeraStreetGraph* graph, AceReporter* reporter) {
    if (tokenize(graph, reporter) < 0) return -1;
    graph->prune(&grammar, mode);
    if (graph->is_empty())
        AceReporter::warning(reporter, "Street name '%s' does not match any known grammar rule\n",
                             graph->name);
    return 0;
}
