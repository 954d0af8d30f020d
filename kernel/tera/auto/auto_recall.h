// TeraAutoRecall: the query side of an automaton dictionary.
//
// Two sub-automata, mainAuto over the mapped strings and phoneAuto over their
// phonetic forms, each a forward walker and optionally a backward walker over
// the reversed strings with a mapping from backward to forward entry numbers.
// Per comparison mode the sub-automaton chooses which walker searches and how
// their candidates combine (TeraAutoRecall::Auto::recall_forward_back); the
// public operations map the query, run the walks, attach a query object that
// can rate the candidates again, add alias candidates and resolve entry
// numbers into info values through the hooks of the derived class.
//
// Searches change nothing in the object: any number of threads may search
// at once, each with its own result or graph.
#pragma once

#include <cstdint>

#include "tera/auto/auto_walk.h"
#include "tera/compare/eval.h"

class AceReporter;
class TeraMap;
class TeraResult;
class TeraScanGraph;
class TeraTransform;

// Maps a backward entry number to a forward entry number (-1 for none).
class TeraAutoReverseMap {
  public:
    TeraAutoReverseMap(const int32_t* table, uint32_t length) : table(table), length(length) {}
    virtual ~TeraAutoReverseMap() = default;
    virtual int operator()(unsigned entry) const { return entry < length ? table[entry] : -1; }

    const int32_t* table;  // not owned
    uint32_t length;       // entries of table
};

class TeraAutoRecall {
  public:
    // Recall option bits shared by every structure.
    enum RecallOption { NO_GLOB = 1, TRANSPOSE = 2, NO_ALIAS = 4, DONT_RESOLVE = 8, SPLIT_AT_UNMAPPED = 16 };

    // A forward walker and optionally a backward one.
    struct Auto {
        Auto() = default;
        ~Auto() { clear(); }
        Auto(const Auto&) = delete;
        Auto& operator=(const Auto&) = delete;

        // Makes the walkers with their root caches; takes reverse over (may be
        // null). forward_data null leaves the sub-automaton empty.
        void init(const TeraAutoGraph* forward_data, const TeraAutoGraph* back_data,
                  TeraAutoReverseMap* reverse, TeraTransform* trafo);
        void clear();
        bool has_paths() const { return forward && forward->get_num_paths() > 0; }

        int recall_forward_back(TeraResult* result, int mode, int model, int options, int max_edit,
                                int restrict_len, AceReporter* rep) const;
        int bidirect_recall(TeraResult* result, const uint8_t* const* pos, const uint8_t* const* rpos,
                            int count, int options, int max_edit, TeraModelFunc func) const;
        int scan_bidirectional(TeraScanGraph* graph, const TeraSplitter::Result* split, int options,
                               int max_edit, TeraModelFunc func) const;
        int backward_scan(TeraScanGraph* bgraph, const TeraSplitter::Result* split, int options, int max_edit,
                          TeraModelFunc func, long long* work) const;
        int merge_back_graph(TeraScanGraph* graph, TeraScanGraph* bgraph) const;
        int turn_back_cands(TeraResult* result) const;
        // True when backward candidates can be turned into forward entries.
        bool can_turn_back() const { return back && reverse; }

        TeraAutoRecallBasic* forward = nullptr;  // owned
        TeraAutoRecallBasic* back = nullptr;     // owned
        TeraAutoReverseMap* reverse = nullptr;   // owned
        TeraTransform* trafo = nullptr;          // borrowed
    };

    TeraAutoRecall() = default;
    virtual ~TeraAutoRecall();
    TeraAutoRecall(const TeraAutoRecall&) = delete;
    TeraAutoRecall& operator=(const TeraAutoRecall&) = delete;

    virtual int clean();
    virtual const TeraMap* get_map() const;
    virtual void print_stats(AceReporter* rep) const {}
    virtual int resolve(TeraScanGraph* graph) const = 0;
    virtual int resolve(TeraResult* result) const = 0;
    virtual int resolve_phonetic(TeraScanGraph* graph) const = 0;
    virtual int resolve_phonetic(TeraResult* result) const = 0;
    virtual int add_aliases(TeraScanGraph* graph, int penalty) const = 0;
    virtual int add_aliases(TeraResult* result, int penalty) const = 0;

    // Approximate recall of the result's query string in mode (TeraEval::Mode)
    // with model; orig_weight below 100 blends a phonetic pass in. 0; -1 on
    // failure (an unsupported mode included).
    int recall(TeraResult* result, int mode, int model, int options, int max_edit, int alias_penalty = 0,
               AceReporter* rep = nullptr, int orig_weight = 50) const;
    // One edit walk of the forward automaton restricted to restrict_len;
    // complete asks for continuations.
    int recall_r(TeraResult* result, int options, int max_edit, int restrict_len, int complete,
                 int alias_penalty) const;
    // Splits the query into words, scans them and merges the graph into result.
    int recall_s(TeraResult* result, int model, int options, int max_edit, int orig_weight,
                 const char* add_seps, const char* comp_markers) const;
    // Scans a split query into graph. 0; -1 on failure.
    int scan(TeraScanGraph* graph, int model, int options, int max_edit, int orig_weight,
             const TeraSplitter::Result* split) const;
    int scan(TeraScanGraph* graph, int model, int options, int max_edit, int orig_weight = 50,
             const char* add_seps = nullptr, const char* comp_markers = nullptr) const;
    // Exact lookup (option 0x2000 ignores the mapped blank). 0.
    int exact(TeraResult* result, int options) const;
    // Every entry beginning with the query; strings asks for their texts. 0.
    int interval(TeraResult* result, int options, int strings) const;
    // Up to max entries that begin with text (new strings, free with free()).
    int complete(const char* text, int max, char** out) const;
    // Splits the text held in split with a splitter over map.
    static int split_query(TeraSplitter::Result* split, int options, const char* add_seps,
                           const char* comp_markers, const TeraMap* map);

    Auto mainAuto;   // the forward and backward automata
    Auto phoneAuto;  // the phonetic pair (forward null without one)

  protected:
    // The mapped query of result (globs dropped with NO_GLOB) in arena.
    const char* map_query(const char* text, int options, AceAttach* arena) const;
};
