// The evaluation of multi-word recalls and detections.
//
// After every query word has been looked up and its word candidates turned
// into record hit lists (one scan-graph edge per word or run of words), the
// evaluation sweeps over the record numbers of all hit lists at once
// (TeraMultiIterator events in one heap), keeping for every query word the
// best quality with which it is present. The record range falls into
// intervals in which the present words do not change; intervals whose records
// can still reach the minimum are rated, best first, with the query's model.
//
// Units: a word's contribution is its weight (token length) x a quality
// (0..255); interval values keep contributions x 4096, with signed length
// corrections in the low 12 bits. Q = 255 x the query's total weight, E = 255
// x a record's token length; models are called as f(Q, matched, E).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/mem.h"
#include "tera/compare/eval.h"
#include "tera/result/query.h"

class AceReporter;
class TeraMap;
class TeraMulti;
class TeraResult;
class TeraScanGraph;
class TeraTeaser;
class TeraWord;

// Word strings reached during one recall: -1 when entered, 0 after the first
// sighting, then a number from 1 on at the second sighting (kept). Only
// strings reached through two or more word candidates get a number; their
// iterators then share a slot so that one word of a record serves one query
// word at a time.
struct TeraMultiDupRemove {
    std::map<std::string, int> numbers;
    int next = 1;
    // Advances the string's state; returns it.
    int see(const std::string& s) {
        auto it = numbers.emplace(s, -1).first;
        if (it->second == -1)
            it->second = 0;
        else if (it->second == 0)
            it->second = next++;
        return it->second;
    }
    int number(const std::string& s) const {
        auto it = numbers.find(s);
        return it == numbers.end() ? -1 : it->second;
    }
};

// The query object of multi-word recalls: the query words with their weights
// and the evaluation model; it rates a whole record string on its own and
// marks in a record string (mark, through its teaser) the words that matched
// the query words or the dictionary words found for them.
class MultiQuery : public TeraQuery {
  public:
    // The string of a word id (in the arena given).
    using WordString = std::function<const char*(unsigned, AceAttach*)>;

    MultiQuery(int options, int model, char separator, const TeraMap* map);
    ~MultiQuery() override;
    // The query words (mapped and compiled, also as the teaser's words);
    // their number, or -1.
    int set_words(int nwords, const char* const* words);
    // Registers the word candidates of the scan graph (word ids as infos,
    // before they become record hit lists) as teaser matches of their edge's
    // query text: the text after a '|' of the candidate string as a match,
    // then the candidate string up to the '|' (without infos) or the string
    // of each of its word ids.
    void add_teaser_words(const TeraScanGraph* graph, const WordString& word_string);
    // The teaser of s (the matched words marked) in arena; s itself when the
    // query has no teaser words or s is empty.
    const char* mark(const char* s, AceAttach* arena) override;
    const TeraTeaser* get_teaser() const { return teaser.get(); }
    int eval_id(int) override { return -2; }
    // The quality of a record string (0..255), -1 when it cannot be mapped.
    int eval(const char* record) override;
    // (query_model(weight, localised match of word i in text, text_length) -
    // subtract) x weight of word i.
    int word_score(int word, const char* text, int subtract, int text_length) const;

    int num_words() const { return static_cast<int>(words.size()); }
    int weight(int i) const { return i >= 0 && i < num_words() ? wordWeight[i] : 0; }
    int get_total_weight() const { return totalWeight; }
    int get_model() const { return model; }
    TeraModelFunc get_eval_func() const { return evalFunc; }
    const TeraWord* word(int i) const { return words[i]; }

  private:
    std::vector<TeraWord*> words;        // compiled query words (owned)
    std::unique_ptr<TeraTeaser> teaser;  // the query words and their matches
    std::vector<int> wordWeight;         // token length of each word
    int totalWeight = 0;                 // sum of wordWeight
    int options;                         // recall options
    char separator;                      // word separator of record strings
    int model;                           // TeraEval::Model, or 22 (special words)
    const TeraMap* map;                  // not owned
    TeraModelFunc queryFunc;             // QUERY model
    TeraModelFunc evalFunc;              // the model for arguments scaled by 255
};

// One recall's or detection's evaluation over a resolved scan graph.
class TeraMultiEval {
  public:
    using RecordSource = std::function<const char*(unsigned, AceAttach*)>;

    TeraMultiEval(TeraScanGraph* graph, MultiQuery* query, const uint16_t* tokenLengths, unsigned numRecords,
                  int maxLine, RecordSource records, bool reevaluate, const TeraMultiDupRemove* dupRemove);
    ~TeraMultiEval();
    TeraMultiEval(const TeraMultiEval&) = delete;
    TeraMultiEval& operator=(const TeraMultiEval&) = delete;

    // Fills the result with record candidates (info = record number). 0.
    int evaluate(TeraResult* result, AceReporter* rep);
    // Adds record candidates to the edges of the detection graph (its nodes
    // the split points of the text). 0, or -1.
    int evaluate_detect(TeraScanGraph* detect_graph);

    // The least matched value with which model function f rates a record of
    // token length L at least c (Q the query weight x 255); a pruning bound.
    static int min_hit_weight(TeraModelFunc f, int Q, int L, int c);
    // The sweep of the exact record lookup: lists[j] holds the hit lists of
    // query word j (range or plain form); run(from, to, wild) is called for
    // every record run from .. to - 1 that every word of required (bit j)
    // covers, wild telling whether a wildcard word (bit j of wildWords) is
    // inside. run returns false to stop. The number of runs.
    static int sweep_exact(const std::vector<std::vector<std::pair<const unsigned*, int>>>& lists,
                           uint64_t required, uint64_t wildWords,
                           const std::function<bool(uint32_t, uint32_t, bool)>& run);
    int record_length(unsigned r) const { return r < numRecords ? tokenLengths[r] : 0; }
    int get_covered_weight() const { return coveredWeight; }
    const int* get_thresholds() const { return thresholds; }

    struct Iterator;
    struct Interval;

  private:
    int initialize(int offset);
    int create_iterators(std::vector<Iterator*>* heap, int num_parts, int offset);
    int create_edge_iterators(std::vector<Iterator*>* heap, void* edge, int start, int end, int offset);
    int collect_intervals(std::vector<Interval*>* out, std::vector<Iterator*>* heap, int minimum, int n);
    int evaluate_intervals(TeraResult* result, std::vector<Interval*>* out, int n);
    int evaluate_region(TeraScanGraph* graph, int num_parts, int offset, int minimum_end);
    int limit(int length, int minimum);
    uint64_t* slot_of(int number);

    AceAttach mem;                        // iterators, intervals, slots
    TeraScanGraph* graph;                 // the resolved scan graph
    MultiQuery* query;                    // weights and model
    bool reevaluate;                      // REEVALUATE
    const uint16_t* tokenLengths;         // per record
    int coveredWeight = 0;                // weights of the query words with candidates
    int thresholds[64] = {};              // per query word of the window
    const TeraMultiDupRemove* dupRemove;  // may be null
    RecordSource records;                 // record number -> record string (leading separator)
    struct Limit {
        unsigned generation;  // the limitGeneration the value was made for
        int value;
    };
    std::vector<Limit> limits;            // per record token length
    int limitMinimum = -1;                // the minimum of the current generation
    unsigned limitGeneration = 1;         // entries of generation 0 are not made yet
    unsigned numRecords;                  // base records (record 0 included)
    int maxLine;                          // longest record line + 1
    std::vector<uint64_t*> slots;         // dedup slots by string number
};
