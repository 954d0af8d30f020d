// DamoInput: records of text fields read from one source.
//
// Every input hands out its current record as an array of texts (one per
// field; a missing field is null), counts its records, and shares one error
// correction for records whose number of fields is wrong: drop the record
// (flag 1), drop superfluous fields (flag 2) or fill missing ones (flag 4).
// A record whose first field is exactly "<del>" is a deletion: the flag is
// set and the remaining fields move one place to the front.
//
// Results of the reads: the length of the record's text (positive), 0 for an
// empty record, -1 when there is no further record, -2 for a record with a
// wrong number of fields that no correction mends (it stays as read, and
// get_error_num_fields tells how many fields were found).
//
// The line-based inputs made here (CSV, separated lines, fixed width, lines
// handed in) hold at most DAMO_MAX_FIELDS fields; a larger count is refused
// with AceException wherever it is set.
#pragma once

#include <cstdint>

#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/io/input.h"

class DamoStatistic;

// Most fields of a record of the CSV, standard and line inputs.
constexpr int DAMO_MAX_FIELDS = 256;
// Correction flags of set_error_correction.
constexpr unsigned DAMO_IGNORE_LINE = 1;
constexpr unsigned DAMO_IGNORE_FIELDS = 2;
constexpr unsigned DAMO_FILL_FIELDS = 4;
// The first field of a deletion record.
constexpr const char* DAMO_DELETE_MARK = "<del>";
// Corrections reported one by one before "More errors found.".
constexpr int DAMO_CORRECTION_MESSAGES = 10;

class DamoInput {
  public:
    // An input of capacity field slots reporting to reporter (may be null).
    DamoInput(int capacity, AceReporter* reporter);
    virtual ~DamoInput();
    DamoInput(const DamoInput&) = delete;
    DamoInput& operator=(const DamoInput&) = delete;

    // Makes text the value of field index (each input keeps it its own way).
    virtual void set_field(int index, const char* text) = 0;
    // Reads a header record; results as read_record.
    virtual int64_t read_header(int64_t* recordNumber) = 0;
    // Reads the next record into the fields; see the results above. With
    // sourceForm, a CSV input keeps quotes and escapes as they stand.
    virtual int64_t read_record(int64_t* recordNumber, int sourceForm) = 0;
    // Restricts reading to part index of parts. 0; -1 when refused.
    virtual int set_part(int index, int parts) { return -1; }
    // The size of the source (or of the selected part) in KiB.
    virtual int64_t get_size_kb() { return -1; }
    // The file name; null for sources without one.
    virtual const char* get_source_name() { return nullptr; }
    // Whether the source is exhausted.
    virtual int eof() { return 0; }
    // Hands one line to the input (line input only); 0 elsewhere.
    virtual int put_line(const char* line) { return 0; }

    // Sets the correction flags and the statistic whose bad-line counter
    // counts wrong records (may be null). A given fill text is copied; none
    // with flag 4 makes it the empty text. 0.
    int set_error_correction(unsigned flags, const char* fill, DamoStatistic* statistic);
    // A new array of arena holding the current fields (get_num_fields
    // entries); their number.
    int get_fields(char*** out, AceAttach* arena) const;
    // The first n fields (all for n < 0 or above the count) joined by sep, a
    // null field as empty, in arena.
    char* join_fields(char sep, AceAttach* arena, int n) const;
    int get_num_fields() const { return numFields; }
    // Sets the expected number of fields (-1 switches the input off, 0 takes
    // the first record's). Throws AceException "Too many fields for input"
    // beyond the input's capacity. 0.
    int set_num_fields(int n);
    // 0 before the first record, -1 when the last record had the right
    // number of fields, else the number read.
    int get_error_num_fields() const { return errorNumFields; }
    bool is_delete() const { return deletion; }
    // How many corrections wanted a message (also those beyond the tenth).
    int get_correction_count() const { return messageCount; }
    // Field index of the current record (null for a missing one).
    const char* field(int index) const { return index >= 0 && index < capacity ? fields[index] : nullptr; }
    int get_capacity() const { return capacity; }

  protected:
    // The common correction of a record of n fields (-1: missing fields are
    // null). The number of fields when mended, -1 when the record is
    // dropped, -2 when nothing mends it.
    int correct_record(int n, int noFill);
    // Deletion records: with "<del>" first the flag is set, the fields move
    // to the front and the count drops by one; else the flag is cleared.
    int take_deletion(int count);
    // Checks a field count against the capacity (throws as set_num_fields).
    void check_count(int n) const;
    // A record of count fields against the expected number (corrected when
    // it differs): 0 to hand it out, -1 to read the next record, -2 to refuse.
    int settle_width(int count) {
        if (count == numFields) return 0;
        const int r = correct_record(count, 0);
        return r < 0 ? r : 0;
    }

    AceAttach arena;    // the field array and every copied text
    int capacity;       // field slots
    int numFields = 0;  // expected fields; 0 unknown, -1 off
    int64_t recordCounter = 0;
    char** fields;           // the current record, capacity slots
    unsigned flags = 0;      // correction flags
    int errorNumFields = 0;  // see get_error_num_fields
    char* fillString = nullptr;
    AceReporter* reporter;
    DamoStatistic* statistic = nullptr;  // counts the wrong records; not owned
    int messageCount = 0;                // corrections that wanted a message
    bool deletion = false;               // the current record is a deletion
};

// An input over a text file read line by line (empty lines skipped); a UTF-8
// byte order mark at the start of the file is dropped.
class DamoFileInput : public DamoInput {
  public:
    // Opens the file with a 16 MiB buffer; throws the line reader's
    // AceException "File not found" when it is missing.
    DamoFileInput(const char* file, int capacity, AceReporter* reporter);

    int64_t read_header(int64_t* recordNumber) override { return read_record(recordNumber, 0); }
    // Selects part index of parts of the rest of the file (cut at line
    // starts); the line numbers restart at 0. 0; -1 when refused.
    int set_part(int index, int parts) override;
    int64_t get_size_kb() override;
    const char* get_source_name() override { return fileName; }
    int eof() override { return endFlag; }

  protected:
    // The common start of a read: -1 (with the end flag) at or past the part
    // end, -1 for an input switched off; 0 to go on.
    int64_t begin_read(int64_t* recordNumber);
    // The next line (byte order mark dropped); its length, -1 at the end
    // (the end flag is then set).
    int64_t next_line(char** line, int64_t* lineNumber);
    // begin_read and next_line for the inputs numbered by lines: the record
    // counter becomes the line's number. The line's length; -1 at the end.
    int64_t next_numbered_line(int64_t* recordNumber, char** line);

    AceFileInput reader;
    char* fileName;
    bool endFlag = false;
    bool started = false;  // a line has been read
    int64_t partStart = -1;
    int64_t partEnd = -1;
};

// Factories; the caller owns the input. A separator, quote or escape of 0
// means none (quote, escape) or the NUL byte.
DamoInput* create_damo_csv_input(const char* file, char separator, char quote, char escape,
                                 AceReporter* reporter);
DamoInput* create_damo_standard_input(const char* file, char separator, AceReporter* reporter, int numFields);
DamoInput* create_damo_fixed_input(const char* file, int numTabStops, const int* tabStops,
                                   AceReporter* reporter);
DamoInput* create_damo_line_input(char separator, int numFields, AceReporter* reporter);
