// Count candidates: turns the counts of a worker chain into the candidates
// of a TeraResult, one per value, or one per group of neighbouring values
// (numeric ranges, equidistant steps, string ranges with short
// distinguishing prefixes, or the ranges a range query names). Too many
// values are cut to the most frequent ones through a frequency heap.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

class AceAttach;
class DastBaseField;
class FullCountWorker;
class TeraResult;
struct CountOptions;

class CountCandCreator {
  public:
    // collect: gather the accepted value numbers into one "COMBINED"
    // candidate (flags 0x80 with 0x20).
    CountCandCreator(TeraResult* result, DastBaseField* field, FullCountWorker* worker,
                     const CountOptions* options, bool collect);
    CountCandCreator(const CountCandCreator&) = delete;
    CountCandCreator& operator=(const CountCandCreator&) = delete;

    // The whole step: the number of groups made when grouping made any,
    // else the chain's num_counted.
    int make_cands();
    // The candidate of one value: 1 when handled (also when skipped for a
    // blank string), 0 when the result refuses the value's quality.
    int add(int value, int count);

    // The groups (each the number of candidates made, 0 for none).
    int group();
    int group_collapse();
    int group_ranges();
    int group_numeric(int f, int c);
    int group_equidistant(int f, int c);
    int group_strings(int f, int c, bool utf8);

    FullCountWorker* worker() const { return worker_; }
    TeraResult* result() const { return result_; }

  private:
    // A group candidate at quality 255 with its combined count.
    void add_group(const char* label, int count);
    // The value string ("" for none unless blanks are disabled; null then).
    const char* label_of(int pos, AceAttach* arena);

    TeraResult* result_;
    DastBaseField* field_;
    FullCountWorker* worker_;
    const CountOptions* options_;
    bool collect_;
    std::vector<uint32_t> collected_;
};

// The 1-2-5 rounding of an equidistant step: s reduced below 10 by powers of
// ten p, then 5p when it is above 4, 2p above 1, else p.
int count_round_step(int s);

// The (value, count) entries of the m most frequent values of n counts
// (count >= 0 only; on equal counts the earlier value stays), in the order
// they are added: descending value number.
std::vector<std::pair<int, int>> count_frequent_values(FullCountWorker* worker, int m);

// Folds counts with a worker's combine; a count below 0 is left out.
struct CountFold {
    explicit CountFold(FullCountWorker* w) : worker(w) {}
    void add(int c);
    int value() const { return any ? acc : 0; }
    FullCountWorker* worker;
    bool any = false;
    int acc = 0;
};
