// Call modes (DastOptions), the primary block of every method's recall
// options (DimePrimaryRecallOptions) and the process-wide registries of the
// methods' build and recall option tables.
//
// Option tables (AceOptionsParser) are registered by method type name
// ("EDIT", "SWITCH", ...) at load, so that hosts can print their help and
// defaults. Registration happens during static initialisation (or before any
// lookup runs); the lists are read without a lock.
#pragma once

#include "ace/core/mem.h"

class AceFile;
class AceOptionsParser;

class DastOptions {
  public:
    // The call mode of one field query.
    enum Call {
        NOOP = -1,
        EMPTY = 0,
        ARRAYOP = 1,
        EXACT = 2,
        COMPLETE = 3,
        APPROX = 4,
        DETECT = 5,
        DETECT0 = 6,
        DETECT9 = 15,
        FS_DETECT = 16,
        FS_COMPLETE = 17
    };
    // Number of modes from EMPTY to FS_COMPLETE.
    static constexpr int NUM_CALLS = 18;

    // The mode of a text: one character of "-#!>?<0123456789+*" on its own
    // gives its position, except "#" (a query prefix only, -1); a name all in
    // small letters or all in capitals ("approx", "APPROX"; also "none" -1 and
    // "null" 0); "detect"/"DETECT" alone 5, followed by a digit d 6 + d
    // whatever comes after. -1 for null and anything else (a form character
    // followed by more, mixed case, "detect" and a non-digit).
    static int get_call_mode(const char* text);
    // The mode of a text as the bindings take it: a single character through
    // query_prefix_index (so "#" gives arrayop, 1), any other text through
    // get_call_mode.
    static int get_binding_call_mode(const char* text);
    // "noop" for -1, the mode's name for 0 to 17, null otherwise.
    static const char* get_call_mode_name(int mode);
    // The position of c in "-#!>?<0123456789+*"; -1 when absent (also for 0).
    static int query_prefix_index(char c);
    // The 19 names from "noop" to "fs_complete", in mode order, into an array
    // of arena; 19.
    static int get_available_modes(const char*** names, AceAttach* arena);
};

// The first three recall options of every method.
class DimePrimaryRecallOptions {
  public:
    // Adds min_value, max_dist and num_cands with their defaults and help
    // texts to parser (after the method's own options). 0, or -1.
    static int add_options(AceOptionsParser* parser);

    // The three values of the last parse of parser.
    void copy_from(const AceOptionsParser* parser);
    // The stored form: min_value, max_dist, num_cands as three ints. 0.
    int read(AceFile* file);
    int save(AceFile* file) const;

    int min_value = 190;   // minimum quality of a candidate (0 to 255)
    int max_dist = 255;    // maximum distance from the best candidate
    int num_cands = 2500;  // target number of candidates
};

// With a parser that is not registered yet: registers it under a copy of
// name at the head of the build (recall) list and returns it; a parser
// registered before gives null. Without a parser: the first parser
// registered under name upper-cased, or null.
AceOptionsParser* register_build_options(const char* name, AceOptionsParser* parser);
AceOptionsParser* register_recall_options(const char* name, AceOptionsParser* parser);
// The defaults text of the parser registered under name (upper-cased); ""
// when there is none.
const char* get_build_options_defaults(const char* name);
const char* get_recall_options_defaults(const char* name);
