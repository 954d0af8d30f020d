// TeraCorrect: how queries typically differ from the entries they should
// find. Each query/candidate pair is aligned (TeraWord::sequence), and every
// difference of the alignment is counted as a pattern with its context:
//
//   "+" prev cur next        a candidate character missing from the query
//   "o" q prev cur next      candidate character cur replaced by query character q
//   "x" prev q cur           an extra query character q before candidate character cur
//
// (characters of the candidate around the place; "_" for a missing neighbour
// at either end). The learned counters then raise the rating of a
// comparison whose differences are common (improve).
//
// Stored as a text file: "# Pattern total freq: %lld\n", "# Pattern max freq:
// %lld\n", then "%lld\t%s\n" (counter, pattern) per pattern in byte order.
#pragma once

#include "ace/container/big_tree.h"

class TeraMap;

class TeraCorrect {
  public:
    // Candidates and queries are read through map (the identity map when
    // null); the map is not owned.
    explicit TeraCorrect(const TeraMap* map = nullptr);
    TeraCorrect(const TeraCorrect&) = delete;
    TeraCorrect& operator=(const TeraCorrect&) = delete;

    // Adds weight to the counter of every difference pattern of query against
    // candidate (and to the total per pattern). 0; -1 for a null string or when
    // the alignment holds a step that is no pattern (a transposition).
    int enter(const char* query, const char* candidate, long long weight);
    // The weighted quality (model 0..20) of query against candidate, the
    // match value raised by the counters d of their patterns: model(query
    // length * 255, v * 255 + d * 254 / maximum, candidate length * 255). -1
    // for a null string, an unknown model or a step that is no pattern.
    int improve(const char* query, const char* candidate, int model);
    // Empties the counters. 0.
    int clean();
    // Writes the text file. 0; -1 when the file cannot be created.
    int write(const char* path) const;
    // Sets the counters of a text file's lines (lines starting with "#" and
    // malformed lines skipped: a positive counter, white space, a pattern of 4
    // characters for "+" and "x", 5 for "o"). The number of counters set; -1
    // when the file cannot be opened.
    int read(const char* path);

    // The counter of a pattern (0 when unknown).
    long long get(const char* pattern) const;
    long long get_total() const { return total; }
    long long get_maximum() const { return maximum; }

  private:
    // Calls visit on every pattern of query against candidate; the match
    // value of the alignment, or -1 as enter.
    template <class Visit>
    int walk(const char* query, const char* candidate, Visit&& visit) const;
    void add(const char* pattern, long long weight);

    mutable AceBigTree<long long> tree;  // pattern -> counter
    long long total;                     // sum of all additions
    long long maximum;                   // highest counter
    const TeraMap* map;                  // not owned
};
