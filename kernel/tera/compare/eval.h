// TeraEval: comparison modes and quality models.
//
// A quality is an int from 0 (no match) to 255 (perfect match); 254 marks a
// match as good as possible but not identical. The cost of a match is 255
// minus its quality. A model turns three lengths into a quality: the query
// length q, the match length m (the part of the query found in the entry, at
// most min(q, e)) and the entry length e. Plain lengths count characters;
// weighted lengths count 255 per character.
//
// Every model function is total: a zero denominator gives quality 0, negative
// lengths count as 0, and all arithmetic runs in 64 bits (128 for PRODUCT), so
// no length pair overflows. Results lie in [255 - INT_MAX, INT_MAX], so the
// cost 255 - quality is always representable.
#pragma once

class AceReporter;

// A model in one of its forms: (query length, match length, entry length) -> quality.
using TeraModelFunc = int (*)(int query, int match, int entry);

class TeraEval {
  public:
    TeraEval() = delete;

    // Which algorithm compares a query with an entry.
    enum Mode {
        EXACT = 0,
        LEVENSHTEIN = 1,
        PREFIX = 2,
        SUFFIX = 3,
        FACTOR = 4,
        COVER = 5,
        CLOSE = 6,
        EXTEND = 7,
        POSITION = 8,
        BIPOS = 9,
        SEQ = 10,
        BISEQ = 11,
        WILDCARD = 12,
        FRONT = 13,
        BACK = 14,
        MID = 15,
        BIGRAMS = 16,
        SUBSET = 17,
        SUPERSET = 18,
        BLOCK = 19,
        SUBWORD = 20,
        SCAN = 21,
    };
    static constexpr int NUM_MODES = 22;

    // How lengths become a quality.
    enum Model {
        UNKNOWN_MODEL = -1,
        QUERY = 0,
        QUERY_RAW = 1,
        SHORT = 2,
        EM_QUERY = 3,
        MEAN = 4,
        EM_ENTRY = 5,
        LONG = 6,
        ENTRY = 7,
        ENTRY_RAW = 8,
        UNION = 9,
        MAXIMUM = 10,
        MINIMUM = 11,
        PRODUCT = 12,
        GEO = 13,
        ERROR = 14,
        RAW = 15,
        REDUNDANT = 16,
        PARTIAL = 17,
        BIAS = 18,
        SWAP_BIAS = 19,
        VAR = 20,
    };
    static constexpr int NUM_MODELS = 21;

    // What one comparison mode is besides its algorithm: the one record the
    // query routines, the kernel selection, the counters and the dictionaries'
    // checks read. A new mode adds its record (and its routines and kernels
    // where the record says it has them).
    struct ModeRecord {
        int mode;           // the Mode it describes (its index in the table)
        int defaultModel;   // the model get_enum_mode gives with it
        int numHelp;        // help arrays of its dictionary kernels; 0: no kernel (EXACT, SUBWORD, SCAN)
        int countScale;     // the largest count of one entry: countScale * the longer of query and entry
        bool needsAligned;  // an unaligned dictionary refuses it (its kernels read past shorter slots)
        bool alternatives;  // the query routines read the "a|b" alternatives form of a query
        int segment;        // segment lookup: -1 none, else SEGMENT_FREE_START / SEGMENT_FREE_END bits
                            // (a free start also when the query opens with a gap)
    };
    enum { SEGMENT_FREE_START = 1, SEGMENT_FREE_END = 2 };
    // The record of mode; null outside 0..NUM_MODES-1.
    static const ModeRecord* mode_record(int mode);

    // Upper-case names indexed by value, each table ended by a null.
    static const char* const modeNames[NUM_MODES + 1];
    static const char* const modelNames[NUM_MODELS + 1];

    // --- Names ---

    // Parses a mode name (case ignored; at most 255 characters are looked at) and
    // writes its default model through default_model when that is non-null. A
    // null name gives LEVENSHTEIN with MAXIMUM; an unknown one does too, after the
    // warning "No such mode: '%s' taking default levenshtein\n" to the default
    // reporter.
    static Mode get_enum_mode(const char* name, int* default_model = nullptr);
    // The upper-case name of a mode; null outside 0..21.
    static const char* get_mode_name(int mode);
    // Parses a model name (case ignored): null gives MAXIMUM, an empty or unknown
    // name -1.
    static int get_enum_model(const char* name);
    // The upper-case name of a model; null outside 0..20.
    static const char* get_model_name(int model);

    // --- Model functions ---

    // The quality form (variant 0) or the cost form (any other variant) of a
    // model; null outside 0..20.
    static TeraModelFunc get_model_func(int model, int variant = 0);
    // The quality form of model for these plain lengths; -1 for a model outside
    // 0..20 and for lengths the model divides by 0 (its function alone would give
    // 0 there, which reads as a real quality).
    static int evaluate(int model, int query, int match, int entry);
    // The weighted form of a quality-form function; the function itself for the
    // ratio models and for any function that is no quality form.
    static TeraModelFunc map_model_func(TeraModelFunc function);
    // The model with query and entry exchanged; -1 outside 0..20.
    static int swap_model(int model);
    // Penalty curve for x unmatched characters: x up to 8, then rising ever more
    // slowly to 48.
    static int length_reduction(int x);
    // Steeper curve: 4x up to 8, rising to 128.
    static int strong_reduction(int x);
    // True when function(q, min(q, e), e) reaches threshold (always for null).
    static bool can_reach(TeraModelFunc function, int q, int e, int threshold);
    // Shrinks [*low, *high] from both ends to the entry lengths that can reach
    // threshold (unchanged for a null function or pointer).
    static void narrow_length_range(TeraModelFunc function, int q, int threshold, int* low, int* high);
    // The longest query length, from start up to limit, with which an entry of
    // length start can still reach threshold (limit for a null function).
    static int max_query_length(TeraModelFunc function, int start, int threshold, int limit);
    // The smallest match length (at least 1) that still reaches threshold.
    static int min_match_length(TeraModelFunc function, int q, int e, int threshold);
    // True when function is not the quality form of QUERY.
    static bool not_query_model(TeraModelFunc function);
    // True when function is the quality form or the weighted form of a model:
    // for fixed query and entry lengths its quality never falls as the match
    // rises from 0 to min(query, entry), so function(q, k, e) bounds every
    // match of at most k. False for the cost forms and for null.
    static bool rises_with_match(TeraModelFunc function);
    // Mixes a literal and a phonetic quality, keeping them within the trace
    // switch "MAX_PHONETIC_DIFF" (30 when 0) of each other, weight percent on the
    // literal one.
    static int max_phonetic_diff(int literal, int phonetic, int weight);
    // The same with the bound given (phonetic_diff_bound), for a caller that
    // mixes many pairs under one setting.
    static int max_phonetic_diff(int literal, int phonetic, int weight, int bound);
    // The bound of max_phonetic_diff: the trace switch "MAX_PHONETIC_DIFF",
    // 30 when 0.
    static int phonetic_diff_bound();
    // Writes the formula behind a final score (weighted lengths) as info lines;
    // returns 0, or the recomputed quality for BIAS and SWAP_BIAS.
    static int explain_model(int model, AceReporter* reporter, int quality, int q, int m, int e);
    // The most query positions times longest entry a recall compares or
    // walks: past it the work and the walk's memory grow past any machine.
    static constexpr long long MAX_RECALL_CELLS = 1LL << 26;
    // Whether a recall of `positions` query positions over entries of up to
    // `longest` positions lies within MAX_RECALL_CELLS; if not, warns on
    // `reporter` (the default without one) that the query is too long.
    static bool recall_fits(long long positions, long long longest, AceReporter* reporter);

    // --- Process-wide settings (safe to change while searches run) ---

    // The model under BIAS and SWAP_BIAS (MAXIMUM at start). Refused with -1: an
    // unknown or empty name, BIAS, SWAP_BIAS, and VAR while the var model is BIAS
    // or SWAP_BIAS. Returns 0 when set.
    static int set_bias_base_model(const char* name);
    static int get_bias_base_model();
    // The model under VAR (UNION at start). Refused with -1: a null, unknown or
    // empty name, VAR, and BIAS or SWAP_BIAS while the bias base model is VAR.
    static int set_var_model(const char* name);
    // The var model's name.
    static const char* get_var_model();
    // Sets entries from..to-1 of the length bias (from below 0 counts as 0, a
    // negative to as from + 1, to above 256 as 256). Returns value, or -1 for a
    // value outside -100..255 (nothing changes).
    static int set_length_bias(int from, int to, int value);
    // The length bias of a length: -1 for a negative one, entry 255 above 255.
    static int get_length_bias(int length);

    // Checks the name tables (throws AceException "Inconsistent mode and model
    // names" when a name does not parse back to its value) and builds the
    // redundancy curves. Runs once at library load; later calls do nothing.
    static void check_names();
};

// Entry of the redundancy curve: 0 for a negative length, entry 255 from 256 on.
int tera_redundant(int length);
