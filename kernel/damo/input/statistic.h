// DamoStatistic: string and character statistics of the records of a
// source, field by field.
//
// Records arrive as lines whose fields are split at a separator and whose
// aliases inside a field are split at "|". Per field it counts empty values,
// changes of value from one record to the next (intervals) and aliases, and
// keeps five distributions: string lengths, words (blanks + 1), flags ("&" +
// 1), aliases per value and characters (bytes, or code points in UTF-8 mode).
// Distributions are sparse: a page of 256 counters is made when one of its
// counters is first counted, and nothing of a distribution exists before.
#pragma once

#include <cstdint>
#include <memory>

#include "ace/core/mem.h"
#include "ace/core/reporter.h"

class PagedPtrArray;

// Highest index of the length, word, flag and alias distributions; larger
// values count there.
constexpr int DAMO_STAT_MAX_INDEX = 10000000;

class DamoStatistic {
  public:
    // numFields fields named by the first numFields of names (numNames
    // entries; a null entry is named ""). utf8: count code points instead of
    // bytes. Throws AceException "Not enough field names for statistic" when
    // fewer names than fields are given or numFields is negative.
    DamoStatistic(int numFields, int utf8, char separator, const char* const* names, int numNames);
    ~DamoStatistic();
    DamoStatistic(const DamoStatistic&) = delete;
    DamoStatistic& operator=(const DamoStatistic&) = delete;

    // Adds the lines of text (split at line feeds). A piece whose number of
    // fields is wrong counts as a bad line. An invalid UTF-8 sequence in
    // UTF-8 mode throws the decoder's AceException (earlier counts stay). 0.
    int add_line(const char* text);
    // Writes the statistics file. 0; -1 with a warning to reporter (the
    // default when null) when the name is missing or the file cannot be
    // opened or written.
    int write_file(const char* fileName, AceReporter* reporter = nullptr) const;
    // Counts one record of a wrong number of fields (inputs call it).
    void count_bad_line() { numBadLines++; }

    int64_t get_num_lines() const { return numLines; }
    int64_t get_num_bad_lines() const { return numBadLines; }
    int get_num_fields() const { return numFields; }

  private:
    struct Distribution;
    struct Field;
    enum { STRLEN, WORDS, FLAGS, ALIASES, CHARS, NUM_DISTRIBUTIONS };

    void add_alias(Field& field, const char* alias);

    int utf8;
    char separator;
    int numFields;
    char** names;  // in arena
    int64_t numLines = 0;
    int64_t numBadLines = 0;
    Field* fields;  // numFields records
    AceAttach arena;
};
