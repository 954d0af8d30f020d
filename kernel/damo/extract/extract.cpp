// The extraction run: source records to qvdata lines.
#include "damo/extract/extract.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <memory>

#include "ace/core/exception.h"
#include "ace/core/string_list.h"
#include "ace/core/timer.h"
#include "ace/core/tracer.h"
#include "ace/core/util.h"
#include "ace/io/file.h"
#include "ace/io/owner_file.h"
#include "damo/extract/field.h"
#include "damo/extract/storage.h"
#include "damo/input/input.h"
#include "damo/input/statistic.h"
#include "damo/source/json_input.h"
#include "damo/source/odbc.h"
#include "damo/source/xml_input.h"
#include "tera/transform/transform.h"

namespace {

// Seconds a flush or progress timer must show before it acts again.
constexpr double kRuleInterval = 0.2;

// A message without a time stamp.
void report_unstamped(AceReporter* reporter, const char* format, ...) ACE_PRINTF(2, 3);
void report_unstamped(AceReporter* reporter, const char* format, ...) {
    va_list args;
    va_start(args, format);
    AceReporter::vreport(reporter, format, args, nullptr, 1);
    va_end(args);
}

// Restores the progress setting at the end of a scope.
struct ProgressOff {
    // The caller passes in the current setting, which is read before this body switches progress
    // off. The destructor restores it on a throw as well as at the normal end of the scope.
    explicit ProgressOff(int previous) : previous(previous) { AceReporter::set_progress(0); }
    ~ProgressOff() { AceReporter::set_progress(previous); }
    int previous;
};

// Lets a unique_ptr own the input, so the early return of -1 and every throw in extract release it
// too.
struct InputDelete {
    void operator()(DamoInput* input) const { delete input; }
};
// A unique_ptr skips its deleter when it holds null, so a run without output or with a failed open
// does not reach fclose with a null pointer.
struct FileClose {
    void operator()(FILE* f) const { std::fclose(f); }
};

// Whether two paths name one existing file (then writing the one would
// destroy the other while it is read).
bool same_file(const char* a, const char* b) {
    return AceOwnerFile::same_file(a, b);
}

}  // namespace

// The count is tested before the clock, and a turn missed because of the clock is not made up on
// the next call. With n = 100, if call 100 comes only 0.1 seconds after the last firing, the next
// chance is call 200, not call 101.
bool damo_rule_fires(int n, long long* counter, AceTimer* timer) {
    // This also keeps the modulo below from dividing by zero, and a switched-off rule does not
    // advance the counter.
    if (n == 0) return false;
    if (++*counter % n != 0) return false;
    if (AceTimer::get_sec(timer) <= kRuleInterval) return false;
    AceTimer::reset(timer);
    AceTimer::start(timer);
    return true;
}

DamoExtract::DamoExtract(int num_qvdata_fields, int write_header, const char* qvdata_file,
                         int num_source_fields, int timing_on)
    : numSourceFields(num_source_fields),
      numQvdataFields(num_qvdata_fields),
      writeHeader(write_header),
      timing(timing_on) {
    // A throw here skips the destructor, which is harmless because no field or decoder is held
    // yet.
    if (num_qvdata_fields < 1)
        throw AceException("Number of qvdata fields must be positive", "Fields %d", num_qvdata_fields);
    qvdataFile = arena.strdup(qvdata_file);
    // Room for the usual number of fields at once; a count from a script
    // (up to 2^31 - 1) must not reserve gigabytes before any field is added.
    fields.reserve(std::min<size_t>(static_cast<size_t>(num_qvdata_fields), 256));
}

DamoExtract::~DamoExtract() {
    forget_password();
    for (DamoField* f : fields) delete f;
    delete decoder;
}

int DamoExtract::add_field(DamoField* field) {
    // take_ownership comes last because it changes the field. A field refused for lack of a free
    // column therefore stays unowned, and the caller still has to dispose of it.
    if (!field || static_cast<int>(fields.size()) >= numQvdataFields || !field->take_ownership()) return -1;
    fields.push_back(field);
    // Keeps timers parallel to fields: record_text and report_timing use timers[j] for fields[j],
    // so both vectors must grow together.
    if (timing) timers.push_back(AceTimer::get(field->get_name(), 0));
    return 0;
}

// Like the other source setters, this only records the settings. The source is opened by
// make_input when extract runs, and a later setter call replaces the choice.
int DamoExtract::simple_file(char source_sep, int source_header, const char* source_file) {
    kind = SEPARATOR;
    separator = source_sep;
    sourceHeader = source_header;
    sourceFile = arena.strdup(source_file);
    return 0;
}

int DamoExtract::fixed_width(const char* sfile, int sheader, const int* tab_stops, int count) {
    kind = FIXED;
    sourceFile = arena.strdup(sfile);
    sourceHeader = sheader;
    numTabStops = count > 0 ? count : 0;
    // At least one int is requested, so a count of zero or less still gives a valid pointer.
    tabStops =
        static_cast<int*>(arena.malloc(int64_t(numTabStops > 0 ? numTabStops : 1) * int64_t(sizeof(int))));
    if (numTabStops > 0 && tab_stops) std::memcpy(tabStops, tab_stops, size_t(numTabStops) * sizeof(int));
    // With a positive count but no list, the array was allocated and not filled. Setting the count
    // to zero keeps its indeterminate values from being used.
    if (!tab_stops) numTabStops = 0;
    return 0;
}

int DamoExtract::csv_file(const char* source_file, char source_sep, int source_header, int sfields_num,
                          char text_quote, char escape_char) {
    kind = CSV;
    sourceFile = arena.strdup(source_file);
    separator = source_sep;
    sourceHeader = source_header;
    csvFieldCount = sfields_num;
    quote = text_quote;
    escape = escape_char;
    return 0;
}

void DamoExtract::forget_password() {
    // The password's bytes are overwritten before the storage goes.
    volatile char* p = odbcPassword.data();
    // The writes go through a volatile pointer, so the compiler may not drop them as dead stores.
    // They must precede clear(), which sets the size that bounds this loop to zero.
    for (size_t i = 0; i < odbcPassword.size(); i++) p[i] = 0;
    odbcPassword.clear();
}

// The count is checked before anything is changed, and the callers run this first, so a refused
// list leaves the previous source configuration whole. With numSourceFields at 0, any count is
// accepted.
void DamoExtract::set_paths(const char* const* field_paths, int count, const char* mismatch) {
    if (numSourceFields > 0 && count != numSourceFields)
        throw AceException(mismatch, "Paths %d, source fields %d", count, numSourceFields);
    fieldPaths.clear();
    // A null entry becomes an empty path instead of being skipped, so path i still belongs to
    // source field i.
    for (int i = 0; i < count; i++)
        fieldPaths.emplace_back(field_paths && field_paths[i] ? field_paths[i] : "");
}

int DamoExtract::json_file(const char* source_file, const char* record_path, const char* const* field_paths,
                           int count) {
    set_paths(field_paths, count, "Number of field JMES paths differs from the number of source fields.");
    kind = JSON;
    sourceFile = arena.strdup(source_file ? source_file : "");
    sourceHeader = 0;
    recordPath = record_path ? record_path : "";
    return 0;
}

int DamoExtract::json_lines(const char* source_file, int source_header, const char* const* field_paths,
                            int count) {
    set_paths(field_paths, count, "Number of field JMES paths differs from the number of source fields.");
    kind = JSON_LINES;
    sourceFile = arena.strdup(source_file ? source_file : "");
    sourceHeader = source_header;
    return 0;
}

int DamoExtract::xml_file(const char* record_path, const char* const* field_paths, int count,
                          const char* const* namespaces, int num_namespaces, const char* source_file) {
    set_paths(field_paths, count, "Number of field Xpaths differs from the number of source fields.");
    kind = XML;
    sourceFile = arena.strdup(source_file ? source_file : "");
    sourceHeader = 0;
    recordPath = record_path ? record_path : "";
    namespacePairs.clear();
    // The list is flat, with prefixes at even and URIs at odd positions. num_namespaces counts
    // strings, so one prefix with its URI is passed as 2.
    for (int i = 0; i < num_namespaces; i++)
        namespacePairs.emplace_back(namespaces && namespaces[i] ? namespaces[i] : "");
    return 0;
}

int DamoExtract::odbc_conn(const char* data_source, const char* user, const char* password,
                           const char* encrypted, const char* key_file, const char* sql) {
    // The old password is wiped before the assignment below, which might otherwise leave part of a
    // longer one behind or release its buffer unwiped.
    forget_password();
    kind = ODBC;
    sourceFile = nullptr;
    // Makes extract call read_header, so the column names are reported as a header and do not
    // become a record.
    sourceHeader = 1;
    odbcSource = data_source ? data_source : "";
    odbcUser = user ? user : "";
    odbcPassword = password ? password : "";
    odbcEncrypted = encrypted ? encrypted : "";
    odbcKeyFile = key_file ? key_file : "";
    odbcSql = sql ? sql : "";
    return 0;
}

int DamoExtract::set_decoder(TeraTransform* d) {
    damo_replace_transform(&decoder, d);
    return 0;
}

void DamoExtract::check_fields() const {
    if (fields.empty())
        throw AceException("There are no source fields configured, unable to perform extract");
    // add_field refuses surplus fields, so a difference here means that columns are still missing.
    if (static_cast<int>(fields.size()) != numQvdataFields)
        throw AceException("Not every qvdata field is configured, unable to perform extract",
                           "Fields added %d, qvdata fields %d", static_cast<int>(fields.size()),
                           numQvdataFields);
}

// Works in two passes: first every column computes its values, then the rows are laid out. With
// column counts 1 and 3, m is 3, and the single value of the first column appears in all three
// rows.
void DamoExtract::record_text(char** values, int n, AceAttach* callArena, std::string* text) {
    text->clear();
    // The decoder's results replace the pointers in the caller's array. That is why extract_line
    // passes a copy and why extract feeds the source statistic before calling this.
    if (decoder)
        for (int i = 0; i < n; i++) values[i] = decoder->code(values[i], callArena);
    const size_t columns = fields.size();
    columnValues.resize(columns);
    columnCounts.resize(columns);
    int m = 0;
    for (size_t j = 0; j < columns; j++) {
        AceTimer* timer = timing ? timers[j] : nullptr;
        AceTimer::start(timer);
        columnCounts[j] = fields[j]->compute(values, n, &columnValues[j], callArena);
        // Stopped before the count is tested, so the time of a field that yields nothing is
        // counted and its timer does not run on.
        AceTimer::stop(timer);
        // One column without values drops the whole record. The text was cleared at the start and
        // is still empty, which callers take as nothing to write, and the columns to the right are
        // not computed.
        if (columnCounts[j] < 1) return;
        m = std::max(m, columnCounts[j]);
    }
    for (int i = 0; i < m; i++) {
        if (i) text->push_back('\n');
        for (size_t j = 0; j < columns; j++) {
            if (j) text->push_back('\t');
            const char* v = columnValues[j][std::min(i, columnCounts[j] - 1)];
            // A null value adds no characters, but its TAB is already written, so the later
            // columns keep their positions.
            if (v) text->append(v);
        }
    }
}

char* DamoExtract::extract_line(char* const* values, int n, AceAttach* callArena) {
    if (fields.empty())
        throw AceException("There are no source fields configured, unable to perform extract");
    check_fields();
    // is_progress() is evaluated before the constructor switches progress off, so the setting that
    // gets restored is the caller's own.
    ProgressOff off(AceReporter::is_progress());
    // The pointers are copied because the decoder may replace them while values belongs to the
    // caller. One slot is allocated even when n is 0.
    char** copy = static_cast<char**>(callArena->malloc(int64_t(n > 0 ? n : 1) * int64_t(sizeof(char*))));
    for (int i = 0; i < n; i++) copy[i] = values[i];
    std::string text;
    record_text(copy, n, callArena, &text);
    return callArena->strdup(text.c_str(), static_cast<int64_t>(text.size()));
}

DamoInput* DamoExtract::make_input(AceReporter* reporter) const {
    switch (kind) {
        case SEPARATOR:
            return create_damo_standard_input(sourceFile, separator, reporter, 0);
        case FIXED:
            return create_damo_fixed_input(sourceFile, numTabStops, tabStops, reporter);
        case CSV:
            return create_damo_csv_input(sourceFile, separator, quote, escape, reporter);
        case JSON:
        case JSON_LINES:
        case XML: {
            std::vector<const char*> paths;
            for (const std::string& p : fieldPaths) paths.push_back(p.c_str());
            // A null pointer closes the list, but the count passed on comes from fieldPaths and
            // leaves it out. The entries point into the member strings, while the array itself
            // ends with this call.
            paths.push_back(nullptr);
            if (kind == JSON)
                return create_damo_json_input(sourceFile, recordPath.c_str(), paths.data(),
                                              static_cast<int>(fieldPaths.size()), reporter);
            if (kind == JSON_LINES)
                return create_damo_json_lines_input(sourceFile, paths.data(),
                                                    static_cast<int>(fieldPaths.size()), reporter);
            std::vector<const char*> pairs;
            for (const std::string& p : namespacePairs) pairs.push_back(p.c_str());
            pairs.push_back(nullptr);
            return create_damo_xml_input(sourceFile, recordPath.c_str(), paths.data(),
                                         static_cast<int>(fieldPaths.size()), pairs.data(),
                                         static_cast<int>(namespacePairs.size()), reporter);
        }
        case ODBC:
            return create_damo_odbc_input(odbcSource.c_str(), odbcUser.c_str(), odbcPassword.c_str(),
                                          odbcEncrypted.c_str(), odbcKeyFile.c_str(), odbcSql.c_str(),
                                          reporter);
        case NONE:
            throw AceException(
                "Source type not defined (Simple Separator, Fixed Width, CSV File, ODBC Connection, XML "
                "File, JSON "
                "File, JSON lines File), unable to perform extract");
        default:
            throw AceException("Unknown source type, unable to perform extract");
    }
}

void DamoExtract::report_timing(AceReporter* reporter) {
    double total = 0;
    int width = 0;
    std::vector<std::pair<double, size_t>> order;
    for (size_t j = 0; j < fields.size(); j++) {
        const double sec = AceTimer::get_sec(timers[j]);
        total += sec;
        order.emplace_back(sec, j);
        width = std::max(width, static_cast<int>(std::strlen(fields[j]->get_name())));
    }
    // A stable sort keeps fields with equal times in column order.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    AceReporter::printf(reporter, "Total time used for extraction: %10.4f sec\n", total);
    AceReporter::printf(reporter, "Timing for single fields:");
    for (const auto& [sec, j] : order)
        AceReporter::printf(reporter, "%-*s %10.3f sec (%4.1f%%)\n", width, fields[j]->get_name(), sec,
                            total > 0 ? 100.0 * sec / total : 0.0);
    // Without the reset, a second run of the same object would report the time of both runs
    // together.
    for (AceTimer* t : timers) AceTimer::reset(t);
}

// The configuration is checked and the input created before the output is opened, so a missing
// field or an undefined source leaves an existing qvdata file untouched. After that come the
// header, the choice of the part and the record loop, and a record of the wrong width is reported
// only once the output is closed.
int DamoExtract::extract(unsigned flags, const char* fill, int no_output, AceReporter* reporter,
                         DamoStatistic* statistic, DamoStatistic* out_statistic, int part_index,
                         int num_parts) {
    check_fields();
    const int progress = AceReporter::is_progress();
    DamoStorage* storage = DamoStorage::get_instance();
    std::unique_ptr<DamoInput, InputDelete> input(make_input(reporter));
    input->set_error_correction(flags, fill, statistic);
    if (numSourceFields > 0) input->set_num_fields(numSourceFields);

    std::unique_ptr<FILE, FileClose> out;
    // Must come before the open below, because mode "wb" empties the file at once. A run without
    // output cannot harm the source and skips the test.
    if (!no_output && same_file(qvdataFile, input->get_source_name()))
        throw AceException("The qvdata file is the source file, unable to perform extract", "%s", qvdataFile);
    if (!no_output) {
        out.reset(AceFile::open(qvdataFile, "wb"));
        if (!out) return -1;
    }
    const char* source = input->get_source_name();
    AceReporter::printf(reporter, "Source file: %s\n", source ? source : "");
    if (out) AceReporter::printf(reporter, "Qvdata file: %s\n", qvdataFile);

    AceAttach recordArena;
    int64_t bytes = 0;
    int64_t recordNumber = 0;
    // The header is read before set_part moves the input, so a run for a later part passes over it
    // as well. Its bytes count towards the progress.
    if (sourceHeader) {
        const int64_t r = input->read_header(&recordNumber);
        if (r > 0) {
            AceReporter::printf(reporter, "Skipping header line in data source\n");
            AceReporter::printf(reporter, "Header: '%s'\n", input->join_fields('\t', &recordArena, -1));
            bytes += r;
        }
    }
    if (num_parts > 1) {
        AceReporter::printf(reporter, "Partitioning into %d parts and jumping to part %d\n", num_parts,
                            part_index);
        input->set_part(part_index, num_parts);
    }
    // This does not depend on the part, so with writeHeader set each part's file starts with the
    // field names.
    if (writeHeader && out) {
        for (size_t j = 0; j < fields.size(); j++) {
            if (j) std::fputc('\t', out.get());
            std::fputs(fields[j]->get_name(), out.get());
        }
        std::fputc('\n', out.get());
    }
    const int64_t sizeKb = input->get_size_kb();
    AceReporter::ptotal(reporter, sizeKb < 1 ? -10000 : sizeKb, "Extracting Data");

    // These are function statics, so counts and timers carry on from one run to the next within
    // the process, while the two trace flags are read anew for each run.
    static long long flushCounter = 0, progressCounter = 0;
    static AceTimer* flushTimer = AceTimer::get_started("DAMO_FLUSH", 0);
    static AceTimer* progressTimer = AceTimer::get_started("PROGRESS", 0);
    const int flushEvery = get_trace_flag("DAMO_FLUSH");
    const int progressEvery = get_trace_flag("PROGRESS");
    int records = 0;
    std::string text;
    int64_t r;
    // A positive r is the size of the record in bytes, and 0 means there is nothing to extract in
    // this round. Negative values end the loop, and -2 is treated as an error after it.
    while ((r = input->read_record(&recordNumber, 0)) >= 0) {
        if (r == 0) continue;
        // Releases the previous record's values and joined text. Nothing taken from this arena may
        // be kept beyond one round, which is why the output text is a std::string.
        recordArena.free_all();
        char** values = nullptr;
        const int n = input->get_fields(&values, &recordArena);
        if (statistic) statistic->add_line(ace_join(n, values, '\t', &recordArena));
        {
            // The inner block limits the switch-off to computing the fields. Progress is back on
            // before the ppset and pset calls below.
            ProgressOff off(progress);
            record_text(values, n, &recordArena, &text);
        }
        if (out && !text.empty()) {
            // Written once before the whole text, so only the first row of a deletion with several
            // rows carries the marker. The output statistic receives the text without it.
            if (input->is_delete()) std::fputs("<del>\t", out.get());
            std::fwrite(text.data(), 1, text.size(), out.get());
            std::fputc('\n', out.get());
            if (out_statistic) out_statistic->add_line(text.c_str());
            if (damo_rule_fires(flushEvery, &flushCounter, flushTimer)) std::fflush(out.get());
        }
        const int64_t before = bytes / 1024;
        bytes += r;
        // Reports only when the count of whole kilobytes changes. Going from 1000 to 1030 bytes
        // moves it from 0 to 1 and reports, while going on to 1100 does not.
        if (bytes / 1024 != before) AceReporter::ppset(reporter, bytes / 1024, "");
        if (damo_rule_fires(progressEvery, &progressCounter, progressTimer)) {
            AceReporter::pset(reporter, bytes / 1024, "");
            report_unstamped(reporter, "NUM_RECORDS\t%d", records);
        }
        records++;
        storage->reset_variables();
    }
    if (out && progressEvery) std::fprintf(out.get(), "NUM_RECORDS\t%d", records);
    if (timing) report_timing(reporter);
    if (input->get_correction_count() > DAMO_CORRECTION_MESSAGES)
        AceReporter::printf(reporter, "Total number of errors corrected: %d", input->get_correction_count());
    // Closing here hands over the buffered lines before the error is raised, so the rows written
    // ahead of a bad record stay in the file.
    out.reset();
    if (r == -2) {
        char stamp[64];
        // The time is taken once, so both error lines carry the same stamp.
        const time_t now = std::time(nullptr);
        struct tm local;
        ace_localtime(now, &local);
        std::strftime(stamp, sizeof stamp, "%d/%m/%Y %H:%M:%S.000", &local);
        const int pid = ace_process_id();
        AceReporter::printf(
            reporter,
            "ERROR[%s][pid:%d] Record %lld has incorrect format for extraction (incorrect number of "
            "fields)",
            stamp, pid, static_cast<long long>(recordNumber));
        AceReporter::printf(reporter, "ERROR[%s][pid:%d] Expected %d fields but read %d", stamp, pid,
                            input->get_num_fields(), input->get_error_num_fields());
        throw AceException("Record has incorrect format for extraction (incorrect number of fields)",
                           ". Error record: %lld. Expected %d fields but read %d",
                           static_cast<long long>(recordNumber), input->get_num_fields(),
                           input->get_error_num_fields());
    }
    return 0;
}
