// DimeDateTransform: the date method's transformation of phrases into dates
// (its member dateTrafo): a dates file name, a copy of the character map, the
// automaton over the file's phrases and per line its transformation string.
//
// A dates file line is "phrase|phrase|... TAB transformation"; a line
// without TAB is skipped. A transformation is a token or two tokens
// separated by ";" (a range). A token is either "year-month-day" (local
// midnight of that day) or "<NAME>", "<NAME+n>", "<NAME-n>", "<NEXT=d>",
// "<NEXT=m-d>" measured from the reference time (the current time when none
// is set): DAY and WEEK move calendar days in local time (so a 23- or 25-hour
// day still moves the date by one), MONTH and YEAR calendar months (the day
// cut to the month's length), MON..SUN the next such weekday (the reference
// day included), NEXT the next day with that day of month (and month).
//
// The date method creates one in configure_build_options when the build
// option "dates_file" is a non-empty string (with the map given there), or
// empty (no name, identity map) when a stored method says it has one.
#pragma once

#include <cstdint>
#include <ctime>

#include "ace/core/mem.h"
#include "tera/auto/auto.h"
#include "tera/text/map.h"

class AceFile;
class AceReporter;
struct TeraCand;
class TeraResult;
class TeraScanGraph;

class DimeDateTransform {
  public:
    // A copy of map (the identity of the 256 byte values when null), a copy
    // of datesFile in the arena (null stays null), no lines, an empty
    // automaton without map or phonetic transformation.
    DimeDateTransform(const TeraMap* map, const char* datesFile);
    DimeDateTransform(const DimeDateTransform&) = delete;
    DimeDateTransform& operator=(const DimeDateTransform&) = delete;

    static void* operator new(size_t size) { return AceMem::operator new(size); }
    static void operator delete(void* p) { AceMem::operator delete(p); }

    // Builds the automaton from the dates file (each phrase with its line
    // number 1, 2, ... as info). 0; a file that cannot be opened throws
    // AceException "File not found".
    int make(AceReporter* rep);
    // Approximate recall of the result's query in the phrases (LEVENSHTEIN,
    // REDUNDANT, TRANSPOSE, edit distance 3). 0; -1 after a check report.
    int recall(TeraResult* result) const;
    // Scans a free-form query for phrases. 0; -1 after a check report.
    int detect(TeraScanGraph* graph) const;
    // The times of a candidate's line: 0 none, 1 (start), 2 (start and end),
    // -1 for a token that does not parse (reported).
    int read_time(const TeraCand* cand, time_t* start, time_t* end) const;
    // One token of a transformation string into *time. 1, or -1.
    static int parse_token(const char* text, time_t* time);
    // time moved by n calendar months (local time; the day cut to the length
    // of the new month).
    static time_t add_months(int n, time_t time);
    // The stored form (map, automaton, strings, map again). 0, or -1.
    int save(AceFile* file) const;
    int read(AceFile* file);

    // The process-wide reference time (seconds; 0 or less: none set).
    static void set_reference_time(int64_t when);
    static int64_t reference_time();
    // The reference time, or the current time when none is set.
    static time_t reference_now();

    AceAttach contain;              // owns the file name, the strings and their table
    const char* datesFile;          // the dates file's name (in contain); null when none
    unsigned numTrafoStrings = 0;   // value lines taken from the dates file; 0 until made
    char** trafoStrings = nullptr;  // per line its transformation string (in contain); null until made
    TeraMap mapConfig;              // the map of every phrase and query
    TeraAuto stringScanner;         // the automaton of the phrases; empty until made
};

// The name the date method's code uses.
using DimeDateTrafo = DimeDateTransform;
