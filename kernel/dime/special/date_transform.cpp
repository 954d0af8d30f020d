// The date transformation: the dates file, its phrase automaton, the tokens
// of its transformation strings and their stored form.
#include "dime/special/date_transform.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/util.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "ace/io/input.h"
#include "tera/auto/auto_recall.h"
#include "tera/compare/eval.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

// Shared by all transformations of the process. 0 or less means that no reference time is set and
// the system clock is used. Relaxed order is enough, because no other data is published along with
// the value.
std::atomic<int64_t> gReferenceTime{0};

// The most lines or strings a stored transformation may claim.
constexpr int32_t kMaxStrings = 1 << 24;

// Hands the phrases of a dates file to the automaton build: each phrase of
// a line with the line's number (counted over lines with a TAB) as info;
// the line's transformation string is kept in the owner's arena.
class StringsReader : public TeraReader {
  public:
    // The table of transformation strings lives in the owner's arena, not in the reader, because
    // make keeps it after the reader is gone.
    StringsReader(DimeDateTransform* owner, const char* path)
        : owner(owner), input(path, 10000, 1), capacity(32) {
        strings = static_cast<char**>(owner->contain.calloc(capacity * sizeof(char*)));
    }

    // Returns one phrase per call and reads a new line only when the last one is used up. A line
    // "new year|ny", TAB, "<NEXT=1-1>" gives "new year" and then "ny", both with the same info.
    // The phrases are slices of one arena copy, cut by writing a zero byte over each bar.
    int next(char** string, unsigned* info, int64_t* location) override {
        while (!pending) {
            char* line = nullptr;
            int64_t where = 0;
            if (input.read_line(&line, &where) < 0) return 0;
            char* tab = std::strchr(line, '\t');
            // Such a line takes no number, so the infos stay in step with the strings table.
            if (!tab) continue;
            *tab = '\0';
            char* trafo = tab + 1;
            // Anything after a second TAB is cut off and ignored.
            if (char* second = std::strchr(trafo, '\t')) *second = '\0';
            phrases = owner->contain.strdup(line, -1);
            strings[taken] = owner->contain.strdup(trafo, -1);
            pending = phrases;
            lineNumber = where;
        }
        char* phrase = pending;
        char* bar = std::strchr(phrase, '|');
        if (bar) {
            *bar = '\0';
            // A bar at the end of the list leaves an empty string here, which is still handed out
            // as a phrase.
            pending = bar + 1;
        } else {
            pending = nullptr;
        }
        if (string) *string = phrase;
        // Counting from 1 leaves 0 free for "no transformation", which read_time relies on.
        if (info) *info = taken + 1;
        if (location) *location = lineNumber;
        // Must come after info is set, because it advances taken to the next line's slot.
        if (!pending) finish_line();
        return 1;
    }
    // The input is read once only; a caller that needs a second pass gets an error.
    int rewind() override { return -1; }

    DimeDateTransform* owner;
    AceInput input;
    unsigned capacity;
    unsigned taken = 0;
    char** strings = nullptr;
    char* phrases = nullptr;
    char* pending = nullptr;
    int64_t lineNumber = 0;

  private:
    void finish_line() {
        // Keeps a free slot for the next line: when the 32nd line is finished the table grows to
        // 64. The old table stays behind in the arena.
        if (++taken < capacity) return;
        char** grown = static_cast<char**>(owner->contain.calloc(2 * capacity * sizeof(char*)));
        std::memcpy(grown, strings, capacity * sizeof(char*));
        strings = grown;
        capacity *= 2;
    }
};

// Local calendar fields of t; false when the conversion fails.
bool local_fields(time_t t, struct tm* out) {
    return ace_localtime(t, out) != nullptr;
}

// t moved by days calendar days in local time (the clock time kept).
time_t add_days(time_t t, long days) {
    struct tm f;
    if (!local_fields(t, &f)) return static_cast<time_t>(-1);
    // mktime carries days that leave the month: 31 January plus 1 is day 32, which becomes 1
    // February.
    f.tm_mday += static_cast<int>(days);
    // Lets mktime work out daylight saving for the new date. With the old flag the clock time
    // could shift by an hour across a change.
    f.tm_isdst = -1;
    return std::mktime(&f);
}

bool leap(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int month_length(int year, int month0) {
    // The month counts from 0, so 1 is February.
    static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month0 == 1 && leap(year) ? 29 : lengths[month0];
}

}  // namespace

// The name is copied into contain while the members are initialised, so contain must be declared
// before datesFile in the class.
DimeDateTransform::DimeDateTransform(const TeraMap* map, const char* datesFile_)
    : datesFile(datesFile_ ? contain.strdup(datesFile_) : nullptr),
      mapConfig(map),
      stringScanner(nullptr, nullptr) {}

void DimeDateTransform::set_reference_time(int64_t when) {
    gReferenceTime.store(when, std::memory_order_relaxed);
}

int64_t DimeDateTransform::reference_time() {
    return gReferenceTime.load(std::memory_order_relaxed);
}

time_t DimeDateTransform::reference_now() {
    const int64_t t = reference_time();
    return t > 0 ? static_cast<time_t>(t) : std::time(nullptr);
}

int DimeDateTransform::make(AceReporter* rep) {
    StringsReader reader(this, datesFile ? datesFile : "");
    stringScanner.make(&reader, &mapConfig, 100, 0, rep, nullptr, nullptr);
    // Taken over only after the build, because the reader may have replaced its table by a larger
    // one while lines were read.
    trafoStrings = reader.strings;
    numTrafoStrings = reader.taken;
    return 0;
}

int DimeDateTransform::recall(TeraResult* result) const {
    // The infos of the candidates found here are the line numbers that read_time turns into dates.
    if (stringScanner.recall(result, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, TeraAutoRecall::TRANSPOSE, 3,
                             0, nullptr, 50) < 0)
        return ACE_FAILED_IN(
            "dime_date",
            "stringScanner.recall(result, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, TeraEval::TRANSPOSE, "
            "3, 0, "
            "nullptr)",
            -1);
    return 0;
}

int DimeDateTransform::detect(TeraScanGraph* graph) const {
    if (stringScanner.scan(graph, TeraEval::REDUNDANT, 0, 3, 50) < 0)
        return ACE_FAILED_IN("dime_date", "stringScanner.scan(graph, TeraEval::REDUNDANT, 0, 3)", -1);
    return 0;
}

// Returns 0 when the candidate has no transformation, 1 when only start was set, 2 for a range and
// -1 when a part cannot be parsed. "<DAY>;<DAY+7>" gives 2, from now to the same clock time a week
// later. With 1, end is left untouched, so callers must look at the result before using it.
int DimeDateTransform::read_time(const TeraCand* cand, time_t* start, time_t* end) const {
    if (!cand) return 0;
    const unsigned n = cand->first_info();
    // Infos count from 1 and the table from 0. The range check matters because the automaton and
    // the table are stored separately and need not agree.
    if (n == 0 || n > numTrafoStrings || !trafoStrings || !trafoStrings[n - 1]) return 0;
    const char* trafo = trafoStrings[n - 1];
    const char* range = std::strchr(trafo, ';');
    std::string first = range ? std::string(trafo, range) : std::string(trafo);
    if (parse_token(first.c_str(), start) < 0)
        return ACE_FAILED_IN("dime_date", "parse_token(trafo_string, from)", -1);
    if (!range) return 1;
    if (parse_token(range + 1, end) < 0)
        return ACE_FAILED_IN("dime_date", "parse_token(trafo_string + range, to)", -1);
    return 2;
}

// Accepts a plain date "year-month-day" or a "<...>" token relative to the reference time. Returns
// 1 with the time set, or -1.
int DimeDateTransform::parse_token(const char* text, time_t* time) {
    if (!text || !time) return -1;
    const char* open = std::strchr(text, '<');
    if (!open) {
        std::string copy(text);
        long parts[3] = {0, 0, 0};
        int n = 0;
        size_t from = 0;
        while (true) {
            const size_t dash = copy.find('-', from);
            // Checked before the store, so a fourth part is refused instead of written past the
            // array.
            if (n == 3) return -1;
            parts[n++] = std::atol(
                copy.substr(from, dash == std::string::npos ? std::string::npos : dash - from).c_str());
            if (dash == std::string::npos) break;
            from = dash + 1;
        }
        // The wide limits let month and day leave the calendar, since mktime normalises them:
        // 2024-2-30 becomes 1 March 2024. They also keep the casts to int below in range.
        if (n != 3 || parts[0] < 1 || parts[0] > 9999 || parts[1] < -1000 || parts[1] > 1000 ||
            parts[2] < -100000 || parts[2] > 100000)
            return -1;
        struct tm f = {};
        f.tm_year = static_cast<int>(parts[0]) - 1900;
        f.tm_mon = static_cast<int>(parts[1]) - 1;
        f.tm_mday = static_cast<int>(parts[2]);
        f.tm_isdst = -1;
        *time = std::mktime(&f);
        // mktime reports failure as -1, so the one moment with that value is refused as well.
        return *time == static_cast<time_t>(-1) ? -1 : 1;
    }
    time_t t = reference_now();
    const char* close = std::strchr(open, '>');
    if (!close) return -1;
    const std::string token(open + 1, close);
    const size_t sign = token.find_first_of("+-");
    const size_t eq = token.find('=');
    // npos is the largest size_t, so the minimum picks whichever sign is present, and the whole
    // token when there is none.
    const std::string name = token.substr(0, std::min(sign, eq));
    long offset = 0;
    int valueDay = 0, valueMonth = 0;
    // A sign counts as an offset only before any "=". In "NEXT=12-24" the dash belongs to the
    // value, so the other branch takes it.
    if (sign != std::string::npos && (eq == std::string::npos || sign < eq)) {
        const char* s = token.c_str() + sign;
        char* after = nullptr;
        offset = std::strtol(s, &after, 10);
        // The number must reach the end of the token. The limit also keeps 12 * offset for YEAR
        // well inside an int.
        if (after == s + 1 || after == s || *after != '\0' || offset > 100000 || offset < -100000) return -1;
    } else if (eq != std::string::npos) {
        const std::string value = token.substr(eq + 1);
        int a = 0, b = 0;
        char tail = 0;
        // The extra %c catches trailing characters: "12-24" converts two items, month 12 and day
        // 24, while "12-24x" converts three and is refused further down.
        const int n = std::sscanf(value.c_str(), "%d-%d%c", &a, &b, &tail);
        if (n == 2) {
            valueMonth = a;
            valueDay = b;
            // A bad month also clears the day, so the day check below rejects the value.
            if (valueMonth < 1 || valueMonth > 12) valueMonth = valueDay = 0;
        } else if (std::sscanf(value.c_str(), "%d%c", &a, &tail) == 1) {
            // A single number is a day in any month; valueMonth stays 0.
            valueDay = a;
        } else {
            return -1;
        }
        if (valueDay < 1 || valueDay > 31) return -1;
    }
    // In the order of tm_wday, where Sunday is 0, so the index can be compared with it directly.
    static const char* const kDays[7] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};
    if (name == "DAY") {
        t = add_days(t, offset);
    } else if (name == "WEEK") {
        t = add_days(t, 7 * offset);
    } else if (name == "MONTH") {
        t = add_months(static_cast<int>(offset), t);
    } else if (name == "YEAR") {
        // Years go through the month code, so 29 February plus one year becomes 28 February.
        t = add_months(static_cast<int>(12 * offset), t);
    } else if (name == "NEXT") {
        struct tm f;
        if (!local_fields(t, &f)) return -1;
        const int startYear = f.tm_year;
        // Walks forward to the first matching date; today itself counts.
        while (true) {
            if (!local_fields(t, &f)) return -1;
            // Ends the search for dates that never come, such as 30 February, or a token without a
            // value. Eight years are needed for 29 February, which is missing in 2100 and so jumps
            // from 2096 to 2104.
            if (f.tm_year - startYear > 8) return -1;
            if (f.tm_mday == valueDay && (valueMonth == 0 || f.tm_mon + 1 == valueMonth)) break;
            long step = 1;
            // With the target month at least two months ahead, a whole month lies between. Even
            // from the last day of this month, 28 days reach at most the 28th of the next, so the
            // target month cannot be skipped.
            if (valueMonth != 0 && (valueMonth - (f.tm_mon + 1) + 12) % 12 >= 2) step = 28;
            t = add_days(t, step);
            if (t == static_cast<time_t>(-1)) return -1;
        }
    } else {
        int target = -1;
        for (int d = 0; d < 7; d++)
            if (name == kDays[d]) target = d;
        if (target < 0) return -1;
        struct tm f;
        if (!local_fields(t, &f)) return -1;
        // Adding 7 keeps the remainder from going negative. On a Wednesday (3), FRI gives 2 days,
        // MON gives 5 and WED gives 0, which is today.
        t = add_days(t, (target - f.tm_wday + 7) % 7);
    }
    if (t == static_cast<time_t>(-1)) return -1;
    *time = t;
    return 1;
}

time_t DimeDateTransform::add_months(int n, time_t time) {
    struct tm f;
    if (!local_fields(time, &f)) return static_cast<time_t>(-1);
    // Counts months from year 0, as tm_year starts at 1900 and 22800 is 1900 * 12. For January
    // 2024 plus 1 this is 24289, which splits into year 2024 and month 1, February. The large base
    // keeps the division and remainder from going negative when n is negative.
    const long total = static_cast<long>(f.tm_mon) + n + 12L * f.tm_year + 22800L;
    const int year = static_cast<int>(total / 12 - 1900);
    const int month = static_cast<int>(total % 12);
    f.tm_year = year;
    f.tm_mon = month;
    const int length = month_length(year + 1900, month);
    // Stays within the month: 31 January 2024 plus one month is 29 February. Otherwise mktime
    // would carry the extra days into March.
    if (f.tm_mday > length) f.tm_mday = length;
    f.tm_isdst = -1;
    return std::mktime(&f);
}

// Writes the map, the automaton, the count, the strings and the map once more. read takes them in
// exactly this order, so a change here needs the same change there.
int DimeDateTransform::save(AceFile* file) const {
    if (mapConfig.save(file) < 0) return ACE_FAILED_IN("dime_date", "mapConfig.save(file)", -1);
    if (const_cast<TeraAuto&>(stringScanner).save_with_magic(file) < 0)
        return ACE_FAILED_IN("dime_date", "stringScanner.save(file)", -1);
    file->put_int(static_cast<int32_t>(numTrafoStrings));
    for (unsigned i = 0; i < numTrafoStrings; i++) file->put_string(trafoStrings[i] ? trafoStrings[i] : "");
    // read expects this second copy; leaving it out would shift whatever follows in the file.
    if (mapConfig.save(file) < 0) return ACE_FAILED_IN("dime_date", "mapConfig.save(file)", -1);
    return 0;
}

int DimeDateTransform::read(AceFile* file) {
    try {
        if (mapConfig.read(file) < 0) return ACE_FAILED_IN("dime_date", "mapConfig.read(file)", -1);
        if (stringScanner.read(file) < 0) return ACE_FAILED_IN("dime_date", "stringScanner.read(file)", -1);
        AceBoundedReader in(file);
        int32_t n = 0;
        // The count is checked before anything is allocated for it: within the limit, and with at
        // least 4 bytes left in the file for each string.
        if (!in.get_int(&n) || n < 0 || n > kMaxStrings || !in.fits(n, 4))
            return ACE_FAILED_IN("dime_date", "numTrafoStrings = file->get_int()", n);
        // The extra slot means that a count of 0 still allocates something.
        char** strings = static_cast<char**>(contain.calloc((static_cast<size_t>(n) + 1) * sizeof(char*)));
        // The string reads check their lengths against the bytes left (and throw).
        for (int32_t i = 0; i < n; i++) {
            strings[i] = file->get_string_attach(&contain);
            if (!strings[i]) strings[i] = contain.strdup("", 0);
        }
        // Set only when all strings are in, so a read that throws inside the loop does not leave a
        // half-filled table. The map and the automaton have already been replaced by then.
        trafoStrings = strings;
        numTrafoStrings = static_cast<unsigned>(n);
        if (mapConfig.read(file) < 0) return ACE_FAILED_IN("dime_date", "mapConfig.read(file)", -1);
    } catch (const AceException& e) {
        // A damaged file ends in a report and an error result; the AceException does not reach the
        // caller.
        e.print(AceReporter::follow_default());
        return ACE_FAILED_IN("dime_date", "dateTrafo->read(file)", -1);
    }
    return 0;
}
