// TeraMultiAlias: decomposition aliases found by scanning database entries
// with a dictionary of the words of a search log.
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/tracer.h"
#include "ace/io/file.h"
#include "tera/auto/auto.h"
#include "tera/list/reader.h"
#include "tera/multi/multi.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map.h"

namespace {

// Collects pairs of a one-piece log word and the run of entry words it covers, and appends the
// frequent ones to a tab-separated alias file. initialize has to run first: it fills the automaton
// from the log and loads the pairs the alias file already holds. process_entry then scans one
// entry at a time and counts new pairs in the shared State, and dump writes those that reach a
// minimum count. Text holding a TAB or line break is kept out of the counts, because it would
// break the fields or lines that initialize reads back.
bool unsafe_text(const std::string& s) {
    return s.find_first_of("\t\r\n") != std::string::npos;
}

}  // namespace

// (log word, covered text) in byte order of the log word, then of the text.
using AliasKey = std::pair<std::string, std::string>;

// Holds everything the three steps share. The strings are copied, so the constructor's arguments
// need not outlive the call. map is declared before scanAuto, which is initialised with its
// address, so it is constructed first and destroyed last.
struct TeraMultiAlias::State {
    State(const TeraMap* m, const char* log, const char* alias, const char* add, int pen, int edit, int qual)
        : map(m ? m : TeraMap::get_identity_no_blank()),
          logFile(log ? log : ""),
          aliasFile(alias ? alias : ""),
          seps(add ? add : ""),
          penalty(pen),
          maxEdit(edit),
          minQual(qual) {
        scanAuto.init(&map, nullptr);
    }
    TeraMap map;                           // the constructor's map (copy)
    std::string logFile, aliasFile, seps;  // copies
    int penalty, maxEdit, minQual;
    TeraAuto scanAuto;                              // the log words
    std::map<AliasKey, int> existing;               // value 1
    std::map<AliasKey, std::pair<int, int>> found;  // (count, splits)
};

// Nothing is opened or checked here; empty or missing files only show up in initialize.
TeraMultiAlias::TeraMultiAlias(const TeraMap* map, const char* log_file, const char* alias_file, int penalty,
                               const char* add_seps, int max_edit, int min_qual)
    : state(new State(map, log_file, alias_file, add_seps, penalty, max_edit, min_qual)) {}

TeraMultiAlias::~TeraMultiAlias() {
    delete state;
}

int TeraMultiAlias::get_num_new() const {
    // Counts distinct pairs, including those too rare for dump to write.
    return static_cast<int>(state->found.size());
}

int TeraMultiAlias::get_num_existing() const {
    return static_cast<int>(state->existing.size());
}

int TeraMultiAlias::initialize() {
    State& s = *state;
    if (s.logFile.empty() || s.aliasFile.empty()) {
        AceReporter::warning(
            AceReporter::follow_default(),
            "Cannot initialize decompose alias generator due to invalid files: input file '%s', "
            "output file '%s'",
            s.logFile.c_str(), s.aliasFile.c_str());
        return -1;
    }
    AceFile log;
    // A missing log throws, while the other failures return -1 and a missing alias file is
    // accepted.
    if (log.prep(s.logFile.c_str()) != 0) throw AceException("File not found", "%s", s.logFile.c_str());
    std::vector<std::string> words;
    AceAttach scratch;
    char* line = nullptr;
    std::string cuts = " " + s.seps;
    while (log.get_line(&line, &scratch) >= 0) {
        std::string l(line);
        size_t i = 0;
        // Runs of separators give empty pieces, which are dropped: "new  york" with two blanks
        // yields "new" and "york". The last piece sets i to size + 1, which ends the loop.
        while (i <= l.size()) {
            size_t j = l.find_first_of(cuts, i);
            if (j == std::string::npos) j = l.size();
            if (j > i) words.push_back(l.substr(i, j - i));
            i = j + 1;
        }
        // The line was copied into l, so its memory can be released before the next one is read.
        scratch.free_all();
    }
    TeraListReader reader(std::move(words));
    if (s.scanAuto.make(&reader, nullptr, 100, 0, AceReporter::null(), nullptr, nullptr) < 0) {
        ace_check_failed(__FILE__, __LINE__, "scanAuto.make(&single_reader)", -1, -1);
        return ace_check_failed(__FILE__, __LINE__, "build_auto()", -1, -1);
    }
    AceFile aliases;
    // Without an alias file no pair is known yet; dump opens it in append mode, which creates it.
    if (aliases.prep(s.aliasFile.c_str()) != 0) return 1;
    while (aliases.get_line(&line, &scratch) >= 0) {
        std::string l(line);
        std::vector<std::string> parts;
        size_t i = 0;
        while (parts.size() < 3) {
            // The third field takes the rest of the line, so surplus fields show up as a TAB
            // inside it and the line is ignored below, as are lines with fewer than three fields.
            size_t j = parts.size() == 2 ? std::string::npos : l.find('\t', i);
            if (j == std::string::npos) {
                parts.push_back(l.substr(i));
                break;
            }
            parts.push_back(l.substr(i, j - i));
            i = j + 1;
        }
        // The key reverses the file's order: "new york", "10", "newyork" becomes (newyork, new
        // york). The number is not compared, so a known pair stays known whatever its penalty.
        if (parts.size() == 3 && parts[2].find('\t') == std::string::npos)
            s.existing.emplace(AliasKey(parts[2], parts[0]), 1);
        scratch.free_all();
    }
    return 1;
}

int TeraMultiAlias::process_entry(const char* entry) {
    State& s = *state;
    if (!entry) return 0;
    // Only the exact form of the log words counts with max_edit 0.
    int minQual = s.maxEdit == 0 ? 255 : s.minQual;
    TeraScanGraph graph(TeraScanGraph::ORIGINAL_EDGES | TeraScanGraph::CHAR_POSITIONS, entry, minQual, 2000,
                        255, -1);
    // NO_GLOB, DONT_RESOLVE and entries matched across the blank.
    const int opts = 8201;
    if (s.scanAuto.scan(&graph, TeraEval::ENTRY, opts, s.maxEdit, 100,
                        static_cast<const char*>(s.seps.empty() ? nullptr : s.seps.c_str())) < 0)
        return ace_check_failed(__FILE__, __LINE__,
                                "scanAuto.scan(&graph, TeraEval::ENTRY, opts, maxEdit, 100, addSeps)", -1,
                                -1);
    for (int p = 0; p < graph.num_nodes; p++)
        for (TeraScanGraph::Edge* e = graph.nodes[p].edges; e; e = e->next) {
            // An edge to the next node covers a single piece of the entry and splits nothing.
            if (!e->result || e->target - p == 1) continue;
            const char* text = e->result->query_text;
            std::string covered = text ? text : "";
            // The inner boundaries the edge crosses: from node 0 to node 3 there are 2.
            int splits = e->target - p - 1;
            for (TeraCandGroup* g = e->result->groups; g; g = g->next) {
                // Skips just this group, so nothing depends on the order of the groups.
                if (g->quality < minQual) continue;
                for (TeraCand* c = g->head; c; c = c->next) {
                    int len = 0;
                    const char* key = tera_cand_key(c->string, &len);
                    std::string logWord(key, static_cast<size_t>(len));
                    if (unsafe_text(logWord) || unsafe_text(covered)) {
                        numUnsafe++;
                        if (ACE_TRACE("VERBOSE_MULTI_ALIAS"))
                            AceReporter::printf(AceReporter::follow_default(),
                                                "Skipping multi word alias holding a TAB or line break\n");
                        continue;
                    }
                    if (ACE_TRACE("VERBOSE_MULTI_ALIAS"))
                        AceReporter::printf(AceReporter::follow_default(),
                                            "Found potential multi word alias '%s' -> '%s'", logWord.c_str(),
                                            covered.c_str());
                    AliasKey k(logWord, covered);
                    // Pairs already in the alias file are never counted, which keeps dump from
                    // appending them again.
                    if (s.existing.count(k)) continue;
                    // A new pair starts at (0, 0). The count rises per matching candidate, so one
                    // entry can add more than one.
                    auto& slot = s.found[k];
                    slot.first++;
                    slot.second = splits;
                }
            }
        }
    return 0;
}

int TeraMultiAlias::dump(int min_count) {
    State& s = *state;
    if (s.found.empty()) return 0;
    FILE* out = AceFile::open(s.aliasFile.c_str(), "a");
    if (!out) return -1;
    int written = 0;
    for (auto& [k, v] : s.found) {
        if (v.first < min_count) continue;
        if (ACE_TRACE("VERBOSE_MULTI_ALIAS"))
            AceReporter::printf(AceReporter::follow_default(),
                                "Accepting multi word alias '%s' -> '%s' with confidence %i", k.first.c_str(),
                                k.second.c_str(), v.first);
        // Field order must match what initialize parses. With penalty 10 and 2 splits the number
        // written is 20.
        std::fprintf(out, "%s\t%i\t%s\n", k.second.c_str(), s.penalty * v.second, k.first.c_str());
        written++;
    }
    std::fflush(out);
    std::fclose(out);
    // The trace value itself is the size limit, so 0 turns the warning off.
    int warn = ACE_TRACE("WARN_MULTI_ALIAS");
    if (warn > 0 && warn < static_cast<int>(s.found.size() + s.existing.size()))
        AceReporter::warning(
            AceReporter::follow_default(),
            "Alias file is getting large. This run has added %i new aliases to a file containing %i "
            "aliases",
            written, static_cast<int>(s.existing.size()));
    return written;
}
