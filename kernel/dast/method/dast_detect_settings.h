// The detect settings table: one process-wide record per call mode detect0
// to detect9 (DastOptions::DETECT0 + i), giving the evaluation mode and model
// of that detection level and, where set (not -1), the minimum quality,
// distance and candidate count that override a method's own options.
//
// Initial records (mode / model): SEQ / MAXIMUM, BLOCK / PARTIAL,
// MID / PARTIAL, EXTEND / LONG, CLOSE / LONG, FACTOR / SHORT, SUFFIX / SHORT,
// POSITION / MAXIMUM, SUBSET / QUERY, SUPERSET / ENTRY; limits -1, transpose
// and phonetics 1. Settings are changed by configuration commands, not
// during searches; nothing here is locked.
#pragma once

#include <optional>

// One record of the table.
struct EditDetectSetting {
    int mode;       // TeraEval::Mode
    int model;      // TeraEval::Model
    int min_value;  // -1: the method's option
    int max_dist;   // -1: the method's option
    int num_cands;  // -1: the method's option
    int transpose;  // 1: transpositions allowed
    int phonetics;  // stored and reported; read by no method
};

class DastDetectSettings {
  public:
    static constexpr int NUM_RECORDS = 10;

    // The record of call mode callMode (6 to 15): fills mode and model, and
    // the other places only where the record's value is not -1 (the caller's
    // defaults stay otherwise); null places are skipped. The record index, or
    // -1 for another mode (nothing filled).
    static int get(int callMode, int* mode, int* model, int* min_value, int* max_dist, int* num_cands,
                   int* transpose, int* phonetics);
    // With a mode name: the mode from it ("No such mode: '%s' taking default
    // levenshtein\n" and LEVENSHTEIN for an unknown one) and the model from
    // the model name or else the mode's default model; without one: only the
    // model. 0; -1 for an index outside 0 to 9, both names null, or an unknown
    // model name (the record unchanged).
    static int set_algorithm(int index, const char* modeName, const char* modelName);
    // Stores both numbers unchanged. 0, or -1 for a bad index.
    static int set_algorithm_enum(int index, int mode, int model);
    // Stores value (-1 resets). 0; -1 for a bad index or a value of 256 or more.
    static int set_min(int index, int value);
    static int set_dist(int index, int value);
    // Stores value (-1 resets). 0, or -1 for a bad index.
    static int set_cands(int index, int value);
    // Stores 1 for any value other than 0. 0, or -1 for a bad index.
    static int set_transpose(int index, int value);
    static int set_phonetics(int index, int value);

    // A copy of record index (0 to 9); none outside.
    static std::optional<EditDetectSetting> record(int index);
    // Puts every record back to its initial contents.
    static void reset();

    // Applies the record of call mode callMode to a method's call settings s
    // (members mode, model, min_value, max_dist, num_cands, transpose): the
    // mode and model always, the limits where the record sets them. The
    // record index, or -1 for another mode (s unchanged).
    template <class Settings>
    static int apply(int callMode, Settings& s) {
        int mode = s.mode, model = s.model, min = -1, dist = -1, cands = -1, transpose = 0;
        const int index = get(callMode, &mode, &model, &min, &dist, &cands, &transpose, nullptr);
        if (index < 0) return -1;
        s.mode = mode;
        s.model = model;
        if (min >= 0) s.min_value = min;
        if (dist >= 0) s.max_dist = dist;
        if (cands >= 0) s.num_cands = cands;
        s.transpose = transpose != 0;
        return index;
    }
};
