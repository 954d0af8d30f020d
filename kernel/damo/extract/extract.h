// DamoExtract: a data source turned into the qvdata file from which bases
// are built.
//
// The source is read record by record through a data input; every record's
// output fields are computed (DamoField) and written as TAB-separated lines,
// several lines when a field yields several values (a column with fewer
// values repeats its last one). A deletion record's first line starts with
// "<del>" and a TAB. The run can feed two statistics (the source records and
// the lines written), time every field, read one part of a partitioned file,
// and correct records of a wrong width.
//
// Configuration: exactly num_qvdata_fields fields are added (add_field takes
// each over; a field already owned elsewhere, and one more than the columns,
// is refused), and one source kind is configured.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "ace/core/mem.h"
#include "ace/core/reporter.h"

class AceTimer;
class DamoField;
class DamoInput;
class DamoStatistic;
class TeraTransform;

class DamoExtract {
  public:
    // Source kinds.
    enum Kind { NONE = -1, SEPARATOR = 0, FIXED = 1, CSV = 2, ODBC = 3, XML = 4, JSON = 5, JSON_LINES = 6 };

    // num_qvdata_fields output columns (at least 1, else AceException
    // "Number of qvdata fields must be positive"); write_header: the field
    // names first; num_source_fields: given to the input when above 0;
    // timing: one timer per field (AceTimer::get of its name).
    DamoExtract(int num_qvdata_fields, int write_header, const char* qvdata_file, int num_source_fields,
                int timing);
    ~DamoExtract();
    DamoExtract(const DamoExtract&) = delete;
    DamoExtract& operator=(const DamoExtract&) = delete;

    // Takes field over as the next column. 0; -1 (field not taken) when
    // every column has its field, or field is null or owned elsewhere.
    int add_field(DamoField* field);
    // Source kinds: separated lines, fixed width, CSV. 0.
    int simple_file(char source_sep, int source_header, const char* source_file);
    int fixed_width(const char* sfile, int sheader, const int* tab_stops, int count);
    int csv_file(const char* source_file, char source_sep, int source_header, int sfields_num,
                 char text_quote, char escape_char);
    // The structured sources. The field path lists must have
    // num_source_fields entries when that is above 0, else AceException
    // "Number of field JMES paths differs from the number of source fields."
    // ("... field Xpaths ..."). namespaces: prefix, URI pairs. 0.
    int json_file(const char* source_file, const char* record_path, const char* const* field_paths,
                  int count);
    int json_lines(const char* source_file, int source_header, const char* const* field_paths, int count);
    int xml_file(const char* record_path, const char* const* field_paths, int count,
                 const char* const* namespaces, int num_namespaces, const char* source_file);
    // An ODBC source (its header is the result columns). The password is
    // kept only until the object ends or another source replaces it, and
    // then wiped; an encrypted password (not empty) is decrypted with the
    // private key of key_file when the run connects. 0.
    int odbc_conn(const char* data_source, const char* user, const char* password, const char* encrypted,
                  const char* key_file, const char* sql);
    // Keeps decoder (owned; null allowed), applied to every source value. 0.
    int set_decoder(TeraTransform* decoder);

    // The run: flags and fill as DamoInput::set_error_correction; no_output
    // writes nothing; statistic receives the source records, out_statistic
    // the lines written (both may be null, both stay the caller's);
    // num_parts above 1 reads part part_index. 0; -1 when the qvdata file
    // cannot be opened. Failures throw AceException (see the messages in
    // the source).
    int extract(unsigned flags, const char* fill, int no_output, AceReporter* reporter,
                DamoStatistic* statistic, DamoStatistic* out_statistic, int part_index, int num_parts);
    // The record text of n source values in arena ("" when a field yields
    // nothing).
    char* extract_line(char* const* values, int n, AceAttach* arena);

    int get_num_fields() const { return static_cast<int>(fields.size()); }

  private:
    // The record text of the values into text (empty when a field yields
    // nothing); the values may be replaced by the decoder's texts.
    void record_text(char** values, int n, AceAttach* arena, std::string* text);
    DamoInput* make_input(AceReporter* reporter) const;
    void check_fields() const;
    void set_paths(const char* const* field_paths, int count, const char* mismatch);
    void forget_password();
    void report_timing(AceReporter* reporter);

    AceAttach arena;  // copied texts and arrays
    int numSourceFields;
    int kind = NONE;
    char separator = static_cast<char>(255);
    int sourceHeader = -1;
    char* sourceFile = nullptr;
    TeraTransform* decoder = nullptr;  // owned
    int numQvdataFields;
    int writeHeader;
    char* qvdataFile;
    int timing;
    std::vector<DamoField*> fields;  // owned, in column order
    std::vector<AceTimer*> timers;   // per column with timing (null: not timed)
    int* tabStops = nullptr;
    int numTabStops = 0;
    char quote = 0, escape = 0;
    int csvFieldCount = 0;  // kept, not used by the run
    // Structured sources: the record path, field paths, namespace pairs and
    // the ODBC connection settings.
    std::string recordPath;
    std::vector<std::string> fieldPaths, namespacePairs;
    std::string odbcSource, odbcUser, odbcPassword, odbcEncrypted, odbcKeyFile, odbcSql;
    // Scratch of the record text, reused from record to record.
    std::vector<char**> columnValues;
    std::vector<int> columnCounts;
};

// Whether the process-wide rule of a trace switch fires: every n-th call
// (counter counts them), once the rule's timer shows more than 0.2 seconds;
// the timer then restarts. Never for n = 0.
bool damo_rule_fires(int n, long long* counter, AceTimer* timer);
