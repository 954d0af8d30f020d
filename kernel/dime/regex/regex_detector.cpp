// The regular-expression detector: patterns, compile, detection graph,
// stored form, and the one-expression detection of the bindings.
#include "dime/regex/regex_detector.h"

#include <pcre.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/io/file.h"
#include "dast/method/dast_magic_constructor.h"
#include "dime/value/field_method.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/transform/transform.h"

namespace {

MagicConstructor<DastDetectorInterface>::Node detectorNode(dime_new<DimeRegexDetector, DastDetectorInterface>);

// One hit of a pattern: the byte range and the pattern's index.
struct Hit {
    // Byte offsets into the query, with end exclusive. The index selects the entry in patterns
    // that supplies penalty and transformation.
    int start;
    int end;
    int index;
};

// The range a match result rc (with ovector) selects: the group when the
// expression has one and it is set, else the whole match. False when rc
// ends the search.
bool match_range(int rc, const int* ovector, int* start, int* end) {
    // PCRE returns the highest set group plus one: 1 for the whole match alone, 2 with the group.
    // Errors, no match and 0 all end the search. For "No (\d+)" on "No 12" rc is 2 and the range
    // is 3 to 5, the number alone.
    if (rc != 1 && rc != 2) return false;
    if (rc == 2 && ovector[2] >= 0) {
        *start = ovector[2];
        *end = ovector[3];
    } else {
        *start = ovector[0];
        *end = ovector[1];
    }
    return true;
}

// Where the search goes on after a range ending at end that began from pos:
// the range's end, or one character further when that would not move on.
int next_position(const char* text, int len, int pos, int end) {
    // The end is that of the selected range, not of the whole match: "(\d+)-" on "12-" resumes at
    // 2, before the dash. A group inside a lookaround can end at or before pos, and the step by
    // one character then keeps the loop moving.
    return end > pos ? end : DimeRegex::next_char(text, len, pos);
}

// The quality of a hit of a pattern with that penalty: 255 - penalty, kept
// inside what an int holds for any penalty (the result clamps it to 0..255).
int hit_quality(int penalty) {
    // The subtraction is done in 64 bits because 255 minus a large negative int would overflow.
    // Penalty 20 gives 235, 300 gives -45 and is cut to -1, and -10 gives 265 and is cut to 256.
    const int64_t q = 255 - static_cast<int64_t>(penalty);
    return q > 255 ? 256 : (q < -1 ? -1 : static_cast<int>(q));
}

}  // namespace

DimeRegexDetector::DimeRegexDetector(int n, const char* const* expressions, const int* penalties,
                                     const char* const* trafos) {
    set_patterns(n, expressions, penalties, trafos);
}

DimeRegexDetector::~DimeRegexDetector() {
    clean();
}

// Copies the strings into the detector's arena but compiles nothing; until make has run, lookup
// skips these patterns. A negative n is refused before the old patterns are dropped. A null
// expression is accepted here and makes make fail.
int DimeRegexDetector::set_patterns(int n, const char* const* expressions, const int* penalties,
                                    const char* const* trafos) {
    if (n < 0) return ACE_FAILED("n >= 0", n);
    clean();
    for (int i = 0; i < n; ++i) {
        auto* p = new Pattern;
        p->regex = expressions && expressions[i] ? lat.strdup(expressions[i], -1) : nullptr;
        p->trafoName = trafos && trafos[i] ? lat.strdup(trafos[i], -1) : nullptr;
        p->penalty = penalties ? penalties[i] : 0;
        p->index = i;
        patterns.push_back(p);
    }
    return 0;
}

int DimeRegexDetector::compile(DimeRegex* re, const char* expression, AceReporter* rep) {
    if (!expression) return -1;
    if (re->compile(expression, 0, rep) < 0) return -1;
    // Callers pass a six-int ovector, which has room for the whole match and one group, and
    // match_range reads no further pairs. A second group could yield rc 3, which would end the
    // search as if nothing had matched.
    const int groups = re->capture_count();
    if (groups >= 2) {
        AceReporter::warning(rep,
                             "Expected at most one capturing group in regular expression '%s' but found %i\n",
                             expression, groups);
        re->clear();
        return -1;
    }
    return 0;
}

// Works on the patterns already set; the reader, field type and file name play no part. It stops
// at the first pattern that fails, leaving the earlier ones compiled.
int DimeRegexDetector::make(TeraReader* reader, int field_type, AceReporter* rep, const char* filename) {
    if (!rep) rep = AceReporter::follow_default();
    for (Pattern* p : patterns) {
        if (compile(&p->compiled, p->regex, rep) < 0) {
            ace_check_report(__FILE__, __LINE__, "regEx = compile_regex(regexString, 0, rep)", -1);
            return ACE_FAILED("regexpStructs[i]->make(rep)", -1);
        }
        if (p->trafoName && *p->trafoName) {
            // Lets make run again on the same patterns without leaking the earlier transformation.
            delete p->trafo;
            p->trafo = TeraTransform::factory(p->trafoName);
            if (!p->trafo) {
                ace_check_report(__FILE__, __LINE__, "trafoObj = TeraTransform::factory(trafoString)", 0);
                return ACE_FAILED("regexpStructs[i]->make(rep)", -1);
            }
        }
    }
    return 0;
}

// The patterns point to strings in the arena, so they go before free_all. The transformation is a
// separate heap object and is deleted by hand.
int DimeRegexDetector::clean() {
    for (Pattern* p : patterns) {
        delete p->trafo;
        delete p;
    }
    patterns.clear();
    lat.free_all();
    return 0;
}

int DimeRegexDetector::magic() const {
    return ace_str_to_magic(MAGIC);
}

int DimeRegexDetector::read(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    if (clean() < 0) return ACE_FAILED("clean()", -1);
    return dime_guarded_read(this, "patternDetector.read(file)", [&]() -> int {
        reservedA = file->get_int();
        // The count is bounded before anything is allocated for it. In a file of 100 bytes, 5
        // patterns pass (5 * 20 = 100) and 6 are refused. The product is taken in 64 bits so that
        // a huge count cannot wrap around.
        const int n = file->get_int();
        reservedB = file->get_int();
        // Every pattern takes at least five stored ints.
        if (n < 0 || (file->get_size() > 0 && (int64_t)n * 20 > file->get_size()))
            return ACE_FAILED("count = file->get_int()", n);
        for (int i = 0; i < n; ++i) {
            auto* p = new Pattern;
            // Added to the list before its fields are read, so that clean() also frees a half-read
            // pattern.
            patterns.push_back(p);
            p->regex = file->get_string_attach(&lat);
            p->trafoName = file->get_string_attach(&lat);
            p->penalty = file->get_int();
            p->index = file->get_int();
            // The index names the pattern whose transformation and penalty
            // a hit uses: it must be one of the block's own patterns.
            if (p->index < 0 || p->index >= n) {
                // Kept for the report, because clean() deletes p.
                const int bad = p->index;
                clean();
                return ACE_FAILED("0 <= regexpStructs[i]->index < count", bad);
            }
            // The flag written by save: only after a 1 does a transformation block follow in the
            // file.
            if (file->get_int() == 1) {
                p->trafo = TeraTransform::load(file);
                if (!p->trafo) {
                    ace_check_report(__FILE__, __LINE__, "trafoObj = TeraTransform::magic_read(file)", 0);
                    clean();
                    return ACE_FAILED("regexpStructs[i]->read(file, &memAt)", -1);
                }
            }
            // The file holds only the expression's text, so it is compiled here. A detector that
            // was read can therefore run lookup without make.
            if (compile(&p->compiled, p->regex, AceReporter::follow_default()) < 0) {
                ace_check_report(__FILE__, __LINE__,
                                 "regEx = compile_regex(regexString, 0, AceReporter::follow_default())", -1);
                clean();
                return ACE_FAILED("regexpStructs[i]->read(file, &memAt)", -1);
            }
        }
        return 0;
    });
}

// The order and number of fields must match read exactly, since nothing in the block marks where a
// pattern begins.
int DimeRegexDetector::save(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    file->put_int(reservedA);
    file->put_int((int)patterns.size());
    file->put_int(reservedB);
    for (Pattern* p : patterns) {
        file->put_string(p->regex);
        file->put_string(p->trafoName);
        file->put_int(p->penalty);
        file->put_int(p->index);
        // The transformation object exists only once make or read has created it. Before that a 0
        // is written, and read does not build one from the name alone.
        file->put_int(p->trafo ? 1 : 0);
        if (p->trafo && p->trafo->magic_save(file) < 0) {
            ace_check_report(__FILE__, __LINE__, "trafoObj->magic_save(file)", -1);
            return ACE_FAILED("regexpStructs[i]->save(file)", -1);
        }
    }
    return 0;
}

// Works in three passes: collect the hits and mark their ends, number the marked positions as
// nodes, then add an edge with a candidate for each hit. The caller owns the graph and gives it
// back with TeraScanGraph::release.
TeraScanGraph* DimeRegexDetector::lookup(const char* query, int mode, AceReporter* rep) {
    if (!query) return nullptr;
    time_analysis_open("REGEX_DETECTOR_DETECT", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd section(1);
    const int len = (int)std::strlen(query);
    std::vector<int> node(len + 1, 0);  // first 1 for a marked position, then node numbers
    std::vector<Hit> hits;
    bool warned = false;
    for (const Pattern* p : patterns) {
        if (!p->compiled.ok()) continue;
        int pos = 0;
        bool checked = false;
        while (pos <= len) {
            int ovector[6];
            // PCRE_NOTEMPTY rules out an empty match, but a group within a match can still be
            // empty, so the range is tested again below.
            const int rc = p->compiled.exec(query, len, pos, PCRE_NOTEMPTY, ovector, 6, checked);
            // Each pattern validates the text on its first call only. If that call finds bad
            // UTF-8, the loop ends below, so the check is never skipped for invalid text.
            checked = true;
            // One warning per lookup is enough, however many patterns run into trouble.
            if ((rc == DimeRegex::LIMITED || rc == DimeRegex::BAD_TEXT) && !warned) {
                warned = true;
                AceReporter::warning(AceReporter::follow_default(),
                                     "Regular expression '%s' %s: treated as no match\n", p->regex,
                                     rc == DimeRegex::LIMITED ? "stopped at its match limit"
                                                              : "met text that is not valid UTF-8");
            }
            int start = 0, end = 0;
            if (!match_range(rc, ovector, &start, &end)) break;
            // An empty range is no part of the query: it makes no edge.
            if (end > start) {
                node[start] = node[end] = 1;
                hits.push_back({start, end, p->index});
            }
            pos = next_position(query, len, pos, end);
            if (pos >= len) break;
        }
    }
    // Node numbers: 0 for the start, then the marked inner positions, then
    // the end.
    int count = 1;
    // Position 0 may have been marked by a hit and must be node 0 all the same. For "Weg 7-9" with
    // a hit from 4 to 7, position 4 becomes node 1 and position 7 node 2, three nodes in all. An
    // empty query gets two nodes, both at position 0.
    node[0] = 0;
    for (int i = 1; i < len; ++i)
        if (node[i]) node[i] = count++;
    node[len] = count;
    const int numNodes = count + 1;

    auto* graph = new TeraScanGraph(TeraScanGraph::ADD_LITERAL_MATCH, query, 128, 5000, 255, -1);
    if (graph->alloc_nodes(numNodes) < 0) {
        TeraScanGraph::release(graph);
        return (TeraScanGraph*)ace_check_failed_ptr(__FILE__, __LINE__, "graph->alloc_nodes(n)", numNodes,
                                                    nullptr);
    }
    graph->set_node_position(0, 0);
    for (int i = 1; i < len; ++i)
        if (node[i]) graph->set_node_position(node[i], i);
    graph->set_node_position(numNodes - 1, len);
    graph->state |= 0x2;

    for (const Hit& h : hits) {
        const int from = node[h.start];
        const int to = node[h.end];
        // The copy lives in the graph's memory, so it stays valid as long as the graph and is
        // terminated at the hit's end.
        char* matched = graph->mem.strdup(query + h.start, h.end - h.start);
        const Pattern* p = patterns[h.index];
        std::string text;
        text = matched;
        if (p->trafo) {
            // A transform that refuses the text leaves it as matched.
            AceAttach scratch;
            try {
                const char* coded = p->trafo->code(matched, &scratch);
                // Copied into the string before scratch goes out of scope. If code throws, this
                // assignment is not reached and text still holds the match.
                text = coded ? coded : "";
            } catch (const AceException& e) {
                e.print(AceReporter::follow_default());
            }
        }
        // The candidate carries the coded and the matched form, split by a bar. Without a
        // transformation both are the same, as in "7-9|7-9".
        text += '|';
        text += matched;
        // Hits over the same range share one edge, so two patterns that find the same number add
        // two candidates to it.
        TeraScanGraph::Edge* e = graph->find_edge(from, to, TeraScanGraph::DEFAULT_TAG, 0, 0);
        if (!e) e = graph->new_edge(from, to, matched, TeraScanGraph::DEFAULT_TAG, 0, 0);
        if (!e) continue;
        // The pattern's index travels with the candidate and tells which pattern produced it.
        unsigned info = (unsigned)p->index;
        e->add_cand(hit_quality(p->penalty),
                    TeraCand::create(graph->mem.strdup(text.c_str(), (int64_t)text.size()), 1, &info));
    }
    return graph;
}

// Returns the hits joined by bars, in text order: "\d+" on "12 and 14" gives "12|14". The string
// belongs to the caller's arena.
const char* DimeRegexDetector::detect_regexp(const char* expression, const char* text, AceAttach* arena) {
    if (!text || !arena) return nullptr;
    DimeRegex re;
    // At most one capturing group, as for the detector's patterns.
    if (compile(&re, expression, AceReporter::follow_default()) < 0) return nullptr;
    const int len = (int)std::strlen(text);
    std::string joined;
    bool any = false;
    int pos = 0;
    bool checked = false;
    while (pos <= len) {
        int ovector[6];
        // Unlike lookup, this accepts empty matches and steps over them. "a*" on "baa" matches
        // empty at 0, moves on to 1 and finds "aa", which is the whole result.
        const int rc = re.exec(text, len, pos, 0, ovector, 6, checked);
        checked = true;
        int start = 0, end = 0;
        if (!match_range(rc, ovector, &start, &end)) break;
        // Empty matches name no text.
        if (end > start) {
            if (any) joined += '|';
            joined.append(text + start, end - start);
            any = true;
        }
        pos = next_position(text, len, pos, end);
        if (pos >= len) break;
    }
    // Null, not an empty string, stands for no hit.
    return any ? arena->strdup(joined.c_str(), (int64_t)joined.size()) : nullptr;
}
