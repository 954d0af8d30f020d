// The automaton dictionary's part of the spelling-recall benchmark.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct AutoRecallFigures {
    double qps = 0;      // queries per second, one thread (best of three passes)
    double top1 = 0;     // fraction of corrections ranked first
    double top5 = 0;     // fraction of corrections among the first five
    double build_s = 0;  // build time in seconds
};

// Builds a bidirectional automaton of the words (letters and digits,
// upper-cased, accents removed) and recalls every (misspelling, correction)
// query in LEVENSHTEIN mode with two errors, model MAXIMUM, minimum 180 and
// 20 candidates, as the edit dictionary's run does.
AutoRecallFigures run_auto_recall(const std::vector<std::string>& words,
                                  const std::vector<std::pair<std::string, std::string>>& queries);
