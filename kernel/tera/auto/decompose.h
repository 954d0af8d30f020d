// TeraDecompose: splits a compound query (one string that is two dictionary
// entries written together, such as a street name glued to its suffix) into a
// left and a right entry whose concatenation matches the query.
//
// decompose asks a caller-supplied recall for the entries that match the left
// end and the right end of the query, buckets them by length, and rates the
// concatenation of every left and right candidate whose lengths fit (each
// side at least its minimum, both shorter than the query, the sum inside the
// window of total lengths the result's minimum allows) against the query with
// the Levenshtein comparison of TeraWord under the given model. Every pair the
// result accepts goes to a caller-supplied combiner, which adds whatever
// stands for the pair to the result.
//
//   TeraResult result("hauptstrasse", 255, 10, 255, nullptr);
//   TeraDecompose::decompose(&result, 3, 3, TeraEval::MAXIMUM, map, recall,
//                            TeraDecompose::join_with('-'));
//
// Lengths are bytes of the candidates' key strings (the part before the first
// "|"; a missing string reads as "%%%UNDEF%%%", an empty one as "-BLANK-").
#pragma once

#include <functional>

class TeraAuto;
class TeraMap;
class TeraResult;
struct TeraCand;

class TeraDecompose {
  public:
    TeraDecompose() = delete;

    // The side a recall works for.
    enum Direction { LEFT = 0, RIGHT = 1 };

    // Fills result (fresh, named by the query, with the limits of the result
    // being decomposed) with the entries matching the query's left end (LEFT)
    // or right end (RIGHT) under the quality model given (always ENTRY, 7).
    // Returns 0 or more, negative on failure.
    using Recall = std::function<int(TeraResult* result, Direction direction, int model)>;
    // Adds what stands for the pair (left, right) rated quality to result.
    using Combine =
        std::function<int(const TeraCand* left, const TeraCand* right, int quality, TeraResult* result)>;

    // Decomposes result's query into result. Returns result (unchanged for an
    // empty or missing query), or null when the query does not map to a
    // valid token string or the model is none. min_left and min_right below
    // 1 count as 1. The map must not be null; it maps the query and the
    // concatenations for the comparison.
    static TeraResult* decompose(TeraResult* result, int min_left, int min_right, int model,
                                 const TeraMap* map, const Recall& recall, const Combine& combine);

    // The side recall over an automaton: its recall in mode EXTEND (left)
    // or CLOSE (right) under options plus DONT_RESOLVE, at most max_edit
    // edits and an original weight of 50, each entry once; the side's
    // candidates are then resolved to their strings when resolve is set.
    static Recall auto_side_recall(const TeraAuto* dict, int options, int max_edit, bool resolve);

    // The combiner that adds "left<separator>right" (the whole candidate
    // strings) with the single info 0 at the pair's quality.
    static Combine join_with(char separator);
};

// The compound decomposition over an automaton (what the bindings wrap): a
// new result of query with the given limits, filled by decompose with the
// automaton's recall in mode EXTEND (left) and CLOSE (right) under the
// caller's options plus NO_ALIAS and DONT_RESOLVE, at most max_edit edits and
// an original weight of 50; the side candidates are resolved unless
// dont_resolve is set. Each pair becomes "left<separator>right" with info 0.
// The model is given by name (null: MAXIMUM). The caller deletes the result;
// null for an unknown model, a null automaton or a query that does not map.
TeraResult* auto_decompose(const TeraAuto* dict, const char* query, int min_value, int num_cands,
                           int max_dist, const char* model, int min_left, int min_right, char separator,
                           int options, int max_edit, bool dont_resolve);
