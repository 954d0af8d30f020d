// Merging several sources into one output file.
#include "damo/extract/distribute.h"

#include <cstdio>
#include <memory>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/timer.h"
#include "ace/core/tracer.h"
#include "ace/io/file.h"
#include "damo/extract/extract.h"
#include "damo/input/input.h"
#include "damo/input/statistic.h"

namespace {

// The output's buffer, so that large merges cost few write calls.
constexpr size_t kOutputBuffer = 52428800;

// The current record's fields joined by TAB, each with its line feeds,
// carriage returns and tabs blanked (a missing field is empty).
void record_line(const DamoInput& in, std::string* line) {
    line->clear();
    for (int i = 0; i < in.get_num_fields(); i++) {
        if (i) *line += '\t';
        for (const char* p = in.field(i); p && *p; p++)
            *line += (*p == '\n' || *p == '\r' || *p == '\t') ? ' ' : *p;
    }
}

struct CloseFile {
    void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

DamoDistribute::DamoDistribute(DamoInput* const* s, int n, const char* file, int numFields)
    : sources(s, s + (s && n > 0 ? n : 0)), outputFile(file ? file : ""), numFields(numFields) {}

int DamoDistribute::process(AceReporter* reporter) {
    // The sources are read to their ends: a second run would replace the
    // full output with an empty one.
    if (processed) throw AceException("DamoDistribute has been processed already");
    processed = true;
    AceTracer::set("DAMO_DISTRIBUTE", 1);
    AceReporter::ptotal(reporter, 100, "Distributing data");
    AceReporter::printf(reporter, "Distributing to output file '%s'", outputFile.c_str());
    // The buffer outlives the stream, which flushes it when it is closed.
    std::unique_ptr<char[]> buffer(new char[kOutputBuffer]);
    std::unique_ptr<FILE, CloseFile> out(AceFile::open(outputFile.c_str(), "wb"));
    if (!out) {
        AceReporter::printf(reporter, "Cannot open output file for writing. Filename: %s",
                            outputFile.c_str());
        throw AceException("Cannot open output file for writing.", "Filename: %s", outputFile.c_str());
    }
    std::setvbuf(out.get(), buffer.get(), _IOFBF, kOutputBuffer);
    AceReporter::psect(reporter, 95, "Distributing data");
    AceReporter::ptotal(reporter, static_cast<long long>(sources.size()), "");
    static long long flushCounter = 0;
    static AceTimer* flushTimer = AceTimer::get_started("DAMO_FLUSH", 0);
    const int flushEvery = get_trace_flag("DAMO_FLUSH");
    int written = 0;
    std::string line;
    for (size_t i = 0; i < sources.size(); i++) {
        DamoInput* in = sources[i];
        AceReporter::psect(reporter, static_cast<long long>(i) + 1, "Processing source");
        AceReporter::ptotal(reporter, -10000, "");
        int64_t lineNumber = 0;
        // A source ends at its first read that gives no record: a line
        // input, whose records are handed in one by one, gives 0 for ever.
        for (int64_t r; (r = in->read_record(&lineNumber, 0)) != -1 && r != 0;) {
            if (r == -2 || in->get_num_fields() != numFields) {
                const int width = r == -2 ? in->get_error_num_fields() : in->get_num_fields();
                AceReporter::printf(
                    reporter,
                    "Wrong number of fields in input source line. Input: %d, Line: %lld, Number of "
                    "fields: %d",
                    static_cast<int>(i), static_cast<long long>(lineNumber), width);
                throw AceException("Wrong number of fields in input source line.",
                                   "Input: %d, Line: %lld, Number of fields: %d", static_cast<int>(i),
                                   static_cast<long long>(lineNumber), width);
            }
            record_line(*in, &line);
            if (in->is_delete()) std::fputs("<del>\t", out.get());
            std::fwrite(line.data(), 1, line.size(), out.get());
            std::fputc('\n', out.get());
            if (statistic) statistic->add_line(line.c_str());
            written++;
        }
        if (damo_rule_fires(flushEvery, &flushCounter, flushTimer)) std::fflush(out.get());
        AceReporter::ppset(reporter, static_cast<long long>(lineNumber), "");
        AceReporter::pstop(reporter, "");
    }
    AceReporter::pstop(reporter, "");
    AceReporter::pset(reporter, 100, "Closing output file");
    const bool failed = std::ferror(out.get()) != 0;
    if (std::fclose(out.release()) != 0 || failed)
        throw AceException("Cannot write output file.", "Filename: %s", outputFile.c_str());
    AceReporter::printf(reporter, "Distributed %i records to output file '%s'", written, outputFile.c_str());
    return written;
}
