// Fuzz targets of the date method: its stored block ("DATE1" with "DAROP"
// and, with a dates file, the transformation), and the date text languages
// (entry and query texts in every display mode, the free-form reading and
// the transformation tokens of a dates file).
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "dast/method/dast_options.h"
#include "dime/date/date_method.h"
#include "fuzz_target.h"
#include "tera/list/reader.h"
#include "tera/result/query.h"
#include "tera/result/scan_graph.h"

namespace {

// Mixes complete dates in several notations, dates with ? in place of digits, and two dates joined
// by a semicolon. The last query is also a phrase in the dates file of the third date_method seed,
// so it has an entry to meet there.
const char* const kDateQueries[] = {
    "2020-05-17",    "17.5.2020",   "??.05.2020",  "1?.??.19??", "2020-05-01;2020-06-01",
    "May 17th 2020", "-2020-05-17", "12 MAI 2020", "",           "20200517",
    "next friday"};

// Covers each mode value from NOOP to FS_COMPLETE, not a chosen list. The query object may be null
// and has to be released by hand after its ratings.
void exercise_date(DimeDateMethod* m) {
    AceAttach arena;
    for (const char* q : kDateQueries)
        for (int mode = DastOptions::NOOP; mode <= DastOptions::FS_COMPLETE; mode++) {
            TeraScanGraph::release(m->lookup(q, mode, nullptr));
            if (TeraQuery* query = m->eval(mode, q, nullptr)) {
                for (const char* s : {"2020-05-18", "1.1.1999", ""}) query->eval(s);
                query->eval_id(1);
                query->release();
            }
        }
    for (unsigned id = 0; id < 16; id++) m->show(id, &arena);
    const int n = m->get_num_entries();
    // Starts at -1 to ask for an entry before the first. With 4 entries, e runs from -1 to 3, and
    // larger methods stop at 15.
    for (int e = -1; e < n && e < 16; e++) m->get_entry_string(e, &arena);
}

std::string date_seed(const char* build, const char* recall, const std::vector<std::string>& values,
                      const char* phrases = nullptr) {
    std::string options = build;
    // mkstemp replaces the six X characters in place, so the path must be a writable array and not
    // a pointer to a literal.
    char path[] = "/tmp/qv_date_seed_XXXXXX";
    int fd = -1;
    if (phrases) {
        fd = mkstemp(path);
        if (fd >= 0) {
            FILE* f = fdopen(fd, "w");
            std::fputs(phrases, f);
            // Closing flushes the phrases to disk before make() runs, and it closes fd as well.
            // The option is added only if the file could be created; otherwise the seed is built
            // without phrases.
            std::fclose(f);
            options += std::string(" -dates_file ") + path;
        }
    }
    DimeDateMethod m;
    m.configure_build_options(options.c_str(), nullptr);
    m.configure_recall_options(recall);
    TeraListReader reader(values);
    QvQuietReporter quiet;
    // The exception is swallowed so that the temporary file is still removed and the method is
    // saved in the state it has reached.
    try {
        m.make(&reader, 8, &quiet, nullptr);
    } catch (const AceException&) {
    }
    if (phrases && fd >= 0) std::remove(path);
    return qv_fuzz_stored([&](AceFile* f) { m.save(f); });
}

}  // namespace

QV_FUZZ_TARGET(date_method) {
    QvFuzzInput in(data, size);
    std::unique_ptr<DimeDateMethod> m(new DimeDateMethod);
    // Starts negative, so an exception in read() has the same effect as an error code and the
    // method isn't exercised.
    int rc = -1;
    try {
        rc = m->read(in.file());
    } catch (const AceException&) {
    }
    if (rc >= 0) exercise_date(m.get());
    return 0;
}

QV_FUZZ_SEEDS(date_method) {
    return {
        date_seed("", "", {"2020-05-17", "2020-05-18", "1999-12-31", "2020-05"}),
        date_seed("-mode OFFICIAL_EUR -no_string_recall", "-switched -dist LOG", {"17.5.2020", "3.11.2020"}),
        date_seed("-mode LONG_US", "-smth STRING_TIME", {"May 3rd 2020", "2020"},
                  "next friday|friday\t<FRI>\nchristmas\t2020-12-24;2020-12-26\n")};
}

// The text languages: the input is read in every display mode, freely, as a
// transformation token and as a range of two tokens.
QV_FUZZ_TARGET(date_texts) {
    QvFuzzInput in(data, size);
    const char* text = in.text();
    for (int mode = 0; mode < DimeDate::NUM_MODES; mode++) {
        int day = 0, month = -1, year = 0;
        const int32_t v = DimeDate::read_time(text, mode, nullptr, &day, &month, &year, nullptr);
        // Turns a rule into a crash the fuzzer can report: read_time() must not return a negative
        // value for any text in any mode, unreadable ones included.
        if (v < 0) __builtin_trap();
        DimeDate::write_time(v, mode);
        AceAttach lat;
        DimeDate::make_alt_query(text, mode, nullptr, &lat, nullptr);
        int32_t dates[2];
        DimeDate::approx_times(text, mode, nullptr, nullptr, dates, nullptr);
    }
    // The token parser takes no display mode, so it runs once, outside the loop.
    time_t t = 0;
    DimeDateTransform::parse_token(text, &t);
    return 0;
}

// Covers day-first, month-first and year-first notations as well as tokens in angle brackets. The
// last text has a month and a day of 99, so it starts the search with values that are out of
// range.
QV_FUZZ_SEEDS(date_texts) {
    return {"2020-05-17", "17.5.2020",    "5/17/2020",  "May 17th 2020", "17. May 2020",
            "<DAY+1>",    "<NEXT=12-24>", "<FRI>",      "<MONTH-13>",    "2020-12-24",
            "<NEXT=31>",  "17 5 2020",    "99999-99-99"};
}
