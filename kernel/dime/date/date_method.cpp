// The date method: configuration, build, stored form, entries and recall.
#include "dime/date/date_method.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ace/container/bmap.h"
#include "ace/container/bulk.h"
#include "ace/container/id_map.h"
#include "ace/core/exception.h"
#include "ace/core/magic.h"
#include "ace/core/options.h"
#include "ace/core/reporter.h"
#include "ace/core/string_list.h"
#include "ace/core/time_analysis.h"
#include "ace/core/util.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "dast/method/dast_field_flags.h"
#include "dast/method/dast_magic_constructor.h"
#include "dast/method/dast_options.h"
#include "dime/value/options_table.h"
#include "tera/compare/eval.h"
#include "tera/list/reader.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map_config.h"

namespace {

// Indexes the dates of a field as a strictly rising array of day values, with an id map from array
// position to records and, beside it, a string automaton, a pattern detector and an optional
// phrase transform. Configuration compiles the character map and the patterns that make needs, so
// it comes first; read restores them from the stored block instead. lookup sends a query to detect
// or scan, which turn text into date values, search the array around them and add candidates with
// a quality. Items added later live in the extension, which has its own entry numbers and is
// searched next to the array while instant update is on.
MagicConstructor<DastBaseMethod>::Node methodNode(dime_new<DimeDateMethod, DastBaseMethod>);
MagicConstructor<DastDetectorInterface>::Node detectorNode(dime_new<DimeDateMethod, DastDetectorInterface>);

// Values further apart than this never match (flagged against unflagged).
constexpr int64_t kFar = 0x7FFFFF;
// The most distinct values a stored block may claim.
constexpr int32_t kMaxEntries = 1 << 26;

// This one table serves the parser registered at load and the one configure_build_options uses, so
// an option added here is known to both.
const DimeHandRow kDateBuildRows[] = {
    DimeHandRow::flag("no_string_recall", "Do not build the structures for string recall."),
    DimeHandRow::string("mode", "SIMPLE", "Default display mode for the dates.(See documentation)"),
    DimeHandRow::string("dates_file", "", "Type of phonetics used for extra comparison structure"),
};

AceOptionsParser* build_parser() {
    return dime_options_parser<kDateBuildRows>(DIME_NO_PRIMARY);
}

// Both tables under "DATE", at load.
[[maybe_unused]] const bool kRegistered =
    dime_register_options("DATE", build_parser(), DimeDateRecallOptions::recall_parser());

// The month names the free-text patterns accept.
const char kMonthAlternation[] =
    "JANUARY|JANUAR|JAN|FEBRUARY|FEBRUAR|FEB|MARCH|MARZ|MAERZ|MAR|APRIL|APR|MAY|MAI|JUNE|JUNI|JUN|JULY|JULI|"
    "JUL|"
    "AUGUST|AUG|SEPTEMBER|SEP|OCTOBER|OKTOBER|OCT|OKT|NOVEMBER|NOV|DECEMBER|DEZEMBER|DEC|DEZ";

// The text with blanks around it removed.
std::string stripped(const std::string& s) {
    // Only blanks are removed, tabs stay. For a text of blanks alone a runs up to b and the result
    // is empty.
    size_t a = 0, b = s.size();
    while (a < b && s[a] == ' ') a++;
    while (b > a && s[b - 1] == ' ') b--;
    return s.substr(a, b - a);
}

// Empty text passes, so callers test for emptiness themselves.
bool all_of_set(const std::string& s, const char* set) {
    for (char c : s)
        if (!std::strchr(set, c)) return false;
    return true;
}

// The wildcard days of text; false when the text is no day pattern.
bool available_days(std::string t, std::vector<int>* out) {
    t = stripped(t);
    if (t.empty() || t.size() > 2 || !all_of_set(t, "?0123456789")) return false;
    // No day starts with 4 to 9, so "45" and "4?" are refused here already.
    if (t.size() == 2 && !std::strchr("?0123", t[0])) return false;
    if (t == "?" || t == "??") {
        for (int d = 1; d <= 31; d++) out->push_back(d);
    } else if (t.size() == 2 && t[0] == '?') {
        // Steps through the tens: "?5" gives 5, 15, 25 and "?1" gives 1, 11, 21, 31. "?0" starts
        // at 0, which is skipped, and gives 10, 20, 30.
        const int d = t[1] - '0';
        for (int k = d; k < 32; k += 10)
            if (k > 0) out->push_back(k);
    } else if (t.size() == 2 && t[1] == '?') {
        // Runs through one group of ten, cut at 31: "3?" gives 30 and 31, "0?" gives 1 to 9.
        const int d = t[0] - '0';
        for (int k = 10 * d; k <= 10 * d + 9 && k < 32; k++)
            if (k > 0) out->push_back(k);
    } else {
        // A leading zero does no harm, "07" is 7. "00" and "32" are refused.
        const int d = std::atoi(t.c_str());
        if (d < 1 || d > 31) return false;
        out->push_back(d);
    }
    return true;
}

// The wildcard years of text; false when the text is no year pattern.
bool available_years(std::string t, std::vector<int>* out) {
    t = stripped(t);
    if (t.empty() || t.size() > 4 || !all_of_set(t, "?0123456789")) return false;
    // Question marks alone, one to four of them, stand for the same hundred years and not for
    // every four-digit number, which keeps the later loop over all combinations short.
    if (t.find_first_not_of('?') == std::string::npos) {
        for (int y = 1931; y <= 2030; y++) out->push_back(y);
        return true;
    }
    if (t.find('?') == std::string::npos) {
        // The text is reduced to a number before full_year completes it, so "5" and "05" mean the
        // same year.
        const int y = std::atoi(t.c_str());
        if (y > 3000) return false;
        out->push_back(DimeDate::full_year(y));
        return true;
    }
    std::string places = t;
    if (t.size() <= 2) {
        // Chooses the century of a two-place pattern by its first place: "7?" becomes "197?",
        // while "1?" and "?5" become "201?" and "20?5". A single "?" was handled above, so no
        // zeros are filled in here.
        const bool twenty = t[0] == '?' || (t[0] >= '0' && t[0] <= '2');
        places = std::string(twenty ? "20" : "19") + std::string(2 - t.size(), '0') + t;
    } else if (t.size() == 3) {
        places = "0" + t;
    }
    std::vector<size_t> wild;
    for (size_t i = 0; i < places.size(); i++)
        if (places[i] == '?') wild.push_back(i);
    int combos = 1;
    // At least one digit is fixed at this point, so there are at most three wildcards and 1000
    // combinations.
    for (size_t i = 0; i < wild.size(); i++) combos *= 10;
    for (int c = 0; c < combos; c++) {
        std::string y = places;
        int rest = c;
        // The last wildcard takes the lowest digit of the counter, which makes the years rise. For
        // "2?1?" the counter 37 puts 7 in the last place and 3 in the second: 2317.
        for (size_t k = wild.size(); k-- > 0;) {
            y[wild[k]] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        }
        const int v = std::atoi(y.c_str());
        // Years below 100 are dropped. A pattern such as "0?5" yields only 5 to 95, so the call
        // succeeds with an empty list and the search finds nothing.
        if (v >= 100) out->push_back(v);
    }
    return true;
}

}  // namespace

// ---- Extension ----

DimeDateMethodExt::DimeDateMethodExt(AceFileMapMem* mem, unsigned first, unsigned firstBase, bool withRev,
                                     const TeraMap* autoMap)
    : DimeInstantValues<int32_t>(mem, "ARRAI", -1, "DimeDateMethodExt::valueLimitTo", true, first, withRev,
                                 firstBase),
      firstEntry(first),
      firstBaseId(firstBase),
      instantAuto(autoMap ? new TeraAutoInstant(autoMap, mem, 0, nullptr) : nullptr) {}

// The automaton belongs to the extension. It is null when the method was built without string
// recall, which is why each method below tests it.
DimeDateMethodExt::~DimeDateMethodExt() {
    delete instantAuto;
}

int DimeDateMethodExt::create() {
    if (DimeInstantValues<int32_t>::create() < 0) return -1;
    if (instantAuto && instantAuto->ext_create() < 0)
        return ACE_FAILED_IN("dime_date", "instantAuto->ext_create()", -1);
    return 0;
}

int DimeDateMethodExt::load() {
    if (DimeInstantValues<int32_t>::load() < 0) return -1;
    if (instantAuto && instantAuto->ext_load() < 0)
        return ACE_FAILED_IN("dime_date", "instantAuto->ext_load()", -1);
    return 0;
}

int DimeDateMethodExt::set_from_limit(unsigned base_id) {
    DimeInstantValues<int32_t>::set_from_limit(base_id);
    if (instantAuto) instantAuto->blend(static_cast<int>(base_id));
    return 0;
}

unsigned DimeDateMethodExt::snapshot_size() {
    return DimeInstantValues<int32_t>::snapshot_size() + (instantAuto ? instantAuto->snapshot_size() : 0);
}

// One cursor runs through both parts, the values first and the automaton second. activate_snapshot
// and clean_snapshot go in the same order, and snapshot_size adds up the same two parts; a change
// to one of them has to be made in all.
int DimeDateMethodExt::create_snapshot(int** cursor) {
    const int n = DimeInstantValues<int32_t>::create_snapshot(cursor);
    return n + (instantAuto ? instantAuto->create_snapshot(cursor) : 0);
}

int DimeDateMethodExt::activate_snapshot(int** cursor) {
    const int n = DimeInstantValues<int32_t>::activate_snapshot(cursor);
    return n + (instantAuto ? instantAuto->activate_snapshot(cursor) : 0);
}

int DimeDateMethodExt::release_snapshot() {
    // A failure of the first part does not stop the second from being released; it only shows in
    // the return value.
    int rc = DimeInstantValues<int32_t>::release_snapshot();
    if (instantAuto && instantAuto->release_snapshot() < 0)
        rc = ACE_FAILED_IN("dime_date", "instantAuto->release_snapshot()", -1);
    return rc;
}

int DimeDateMethodExt::clean_snapshot(int** cursor) {
    const int n = DimeInstantValues<int32_t>::clean_snapshot(cursor);
    return n + (instantAuto ? instantAuto->clean_snapshot(cursor) : 0);
}

int64_t DimeDateMethodExt::find_or_append_value(int32_t value) {
    // The search covers every stored value, not just the visible ones, so a date appended a moment
    // ago is reused and gets no second entry. With firstEntry 500, the value in slot 3 is entry
    // 503. The 64-bit result keeps -1 apart from any entry number.
    const unsigned n = values.count();
    for (unsigned i = 0; i < n; i++)
        if (values.get(i) == value) return static_cast<int64_t>(firstEntry) + i;
    const unsigned at = append(value);
    if (at == ACE_NO_OFFSET) return -1;
    return static_cast<int64_t>(firstEntry) + at;
}

// ---- Life cycle and configuration ----

DimeDateMethod::~DimeDateMethod() {
    clean();
    // clean leaves the transform alone because it is configuration and has to survive a rebuild,
    // so it is released here.
    delete dateTrafo;
}

// Takes over only the recall options. The build options shape the stored data and could not change
// without a new build. A null pointer or a method of another kind fails the cast and gives -1.
int DimeDateMethod::reconfigure(const DastBaseMethod* other) {
    const auto* config_method = dynamic_cast<const DimeDateMethod*>(other);
    if (!config_method)
        return ACE_FAILED_IN("dime_date", "config_method = dynamic_cast<const DimeDateMethod*> (method)", -1);
    if (recallOpts.configure(&config_method->recallOpts) < 0)
        return ACE_FAILED_IN("dime_date", "recallOpts.configure(&(config_method->recallOpts))", -1);
    return 0;
}

int DimeDateMethod::configure_recall_options(const char* options) {
    if (recallOpts.apply(options, AceReporter::follow_default()) < 0)
        return ACE_FAILED_IN("dime_date", "recallOpts.apply(config_string)", -1);
    return 0;
}

// Builds the map used for the string automaton and for string comparison. Letters are raised and
// lose their accents, and the separators become blanks, so "12.mai-2001" is compared as "12 MAI
// 2001". An exception from the map compiler is printed and turned into -1.
int DimeDateMethod::compile_prepare_map() {
    try {
        TeraMapConfig config("utf-8");
        config.set_tokens("0-9A-Z ");
        config.map_upper();
        config.deaccentuate();
        config.set_map(" ", "./;'-");
        if (config.compile_map(&prepareMap) < 0)
            return ACE_FAILED_IN("dime_date", "config.compile_map(&prepareMap)", -1);
    } catch (const AceException& e) {
        e.print(AceReporter::follow_default());
        return ACE_FAILED_IN("dime_date", "config.compile_map(&prepareMap)", -1);
    }
    return 0;
}

// "no_string_recall", "mode", "dates_file". 0, or -1.
int DimeDateMethod::configure_build_options(const char* options, const TeraMap* map) {
    AceOptionsParser* parser = build_parser();
    if (parser->parse(options ? options : "", AceReporter::follow_default()) < 0) {
        ACE_FAILED_IN("dime_date", "parser->parse(config_string, rep)", -1);
        return ACE_FAILED_IN("dime_date", "parse_options(config_string, map)", -1);
    }
    // The display mode decides how dates are written and also how text is read, for stored values
    // and queries alike. Changing it on a built index would make the two disagree.
    displayMode = DimeDate::mode_by_name(parser->get_string_value("mode"));
    const char* dates = parser->get_string_value("dates_file");
    if (dates && *dates) {
        // Replaced only when a file is named; an empty name leaves an earlier transform in place.
        delete dateTrafo;
        dateTrafo = new DimeDateTransform(map, dates);
    }
    // Taken anew by every configuration.
    buildFlags = parser->get_flag_value("no_string_recall") ? NO_STRING_RECALL : 0;
    if (compile_prepare_map() < 0) return -1;
    // Day first: "3rd March 2001" or "12. Mai 99". Letters directly after the day are accepted,
    // and (*UCP) extends that to letters outside ASCII. The lookarounds refuse a digit on either
    // side, so no part of a longer number is taken for a date.
    const std::string p3 = std::string("(*UCP)(?<![0-9])([0-9]{1,2}[^\\W\\d_]*[,.]? (?i:") +
                           kMonthAlternation + ") (?:[0-9]{2}){1,2})(?![0-9])";
    // Month first, as in "March 3rd, 2001", with the same rules for day and year.
    const std::string p4 = std::string("(*UCP)(?<![0-9])((?i:") + kMonthAlternation +
                           ") [0-9]{1,2}[^\\W\\d_]*[,.]? (?:[0-9]{2}){1,2})(?![0-9])";
    // The first pattern takes the year in front with hyphens, 2001-03-12. The second takes dates
    // with slashes or dots, 12.3.2001, and also a bare year of two or four digits, unless a
    // separator follows that would make it the start of a longer date.
    const char* patterns[4] = {
        "(?<![0-9])((?:[0-9]{2}){1,2}-[0-9]{1,2}-[0-9]{1,2})(?![0-9])",
        "(?<![0-9])([0-9]{1,2}[/.][0-9]{1,2}[/.](?:[0-9]{2}){1,2}|(?:(?:[0-9]{2}){1,2}(?![-/.])))(?![0-9])",
        p3.c_str(), p4.c_str()};
    if (patternDetector.set_patterns(4, patterns, nullptr, nullptr) < 0)
        return ACE_FAILED_IN("dime_date", "patternDetector.set_patterns(4, patterns, 0, 0)", -1);
    return 0;
}

// ---- Build and storage ----

void DimeDateMethod::free_values() {
    // A mapped array lies in the file's memory and must not be freed. Resetting isMapped matters
    // just as much: the next array may be allocated by make and then has to be freed.
    if (!isMapped) AceMem::operator delete(valueArray);
    valueArray = nullptr;
    numEntry = 0;
    isMapped = false;
}

// Only the combined value is wanted; the separate day, month and year are dropped. Callers take a
// result of 0 or less as "no date".
int32_t DimeDateMethod::read_value(const char* text, AceReporter* rep) const {
    int day = 0, month = -1, year = 0;
    return DimeDate::read_time(text, displayMode, &monthFinder, &day, &month, &year, rep);
}

// Fills up to two readings. dates[0] is the preferred one, dates[1] the one with day and month
// exchanged, used only when the options allow switching. Callers preset both to 0, which means no
// reading.
int DimeDateMethod::approx_times(const char* text, int32_t dates[2], AceReporter* rep) const {
    return DimeDate::approx_times(text, displayMode, &monthFinder, &prepareMap, dates, rep);
}

// The number of distinct dates, or -1.
int DimeDateMethod::make(TeraReader* reader, int field_type, AceReporter* rep, const char* filename) {
    if (!reader) return ACE_FAILED_IN("dime_date", "reader", 0);
    // Old data goes first, so the new array and id map never mix with those of an earlier build.
    clean();
    AceReporter::ptotal(rep, 100, nullptr);
    AceReporter::psect(rep, 10, "Building month index");
    // Has to come before the records are read, since read_value looks up month names in this
    // finder.
    if (DimeDate::build_month_finder(&monthFinder, rep) < 0)
        return ACE_FAILED_IN("dime_date", "monthFinder.make()", -1);
    AceReporter::psect(rep, 50, "Building date index");
    AceReporter::ptotal(rep, reader->size(), nullptr);
    AceBulk pool(100000);
    // Compares instead of subtracting, which could overflow. The map also sorts: the walk below
    // visits the dates in rising order.
    BMapOf<AceBulk::List*, int64_t> values([](int64_t a, int64_t b) { return a < b ? -1 : a > b ? 1 : 0; });
    char* text = nullptr;
    unsigned info = 0;
    int64_t line = 0;
    int rc;
    while ((rc = reader->next(&text, &info, &line)) > 0) {
        if (!text || !*text) continue;
        const int32_t v = read_value(text, rep);
        // Texts that give no date are left out without an error. Equal dates share one list, so
        // two spellings of one day become a single entry with the records of both.
        if (v > 0) pool.append(values.find_or_insert(static_cast<int64_t>(v)), info);
        if (AceReporter::ppset(rep, line, nullptr) < 0)
            return ACE_FAILED_IN("dime_date", "rep->ppset(line)", -1);
    }
    if (rc < 0) return ACE_FAILED_IN("dime_date", "reader->next(&string, &info, &location)", rc);
    AceReporter::pstop(rep, nullptr);
    const long long n = values.count();
    // The same limit is checked by read, so a block written from this index can be loaded again.
    if (n > kMaxEntries) return ACE_FAILED_IN("dime_date", "numEntry <= limit", n);
    std::vector<AceBulk::List*> lists(static_cast<size_t>(n), nullptr);
    if (n > 0)
        valueArray = static_cast<int32_t*>(AceMem::operator new(static_cast<size_t>(n) * sizeof(int32_t)));
    int at = 0;
    // Array and lists are filled with the same index. That index is the entry number from here on:
    // position i in valueArray and key i in the id map mean the same date.
    values.for_each([&](int64_t key, AceBulk::List** list) -> long long {
        valueArray[at] = static_cast<int32_t>(key);
        lists[at++] = *list;
        return 0;
    });
    numEntry = static_cast<int>(n);
    infoHandle = new AceIdMap;
    if (infoHandle->build(static_cast<unsigned>(numEntry), lists.data(), rep) < 0) {
        delete infoHandle;
        infoHandle = nullptr;
        ACE_FAILED_IN("dime_date", "handle = new AceInfo()", 0);
        return ACE_FAILED_IN("dime_date", "handle->make(numInserts, bulkLists, 0, repObj)", -1);
    }
    // The way back from record to entry is built only for fields in index storage. value_of
    // answers -2 for the others.
    if ((field_type & DastFieldFlags::IN_INDEX_STORAGE) && numEntry > 0 && infoHandle->build_reverse() < 0)
        return ACE_FAILED_IN("dime_date", "infoHandle->build_reverse()", -1);
    if (!(buildFlags & NO_STRING_RECALL)) {
        AceReporter::psect(rep, 80, "Building string automaton");
        // The date loop has used up the reader, so it starts again. The automaton takes the
        // original texts, including those that gave no date, so string recall can still find them.
        if (reader->rewind() < 0) return ACE_FAILED_IN("dime_date", "reader->rewind()", -1);
        const int options = (field_type & DastFieldFlags::IN_INDEX_STORAGE) ? TeraAuto::REVERSE : 0;
        if (datesAuto.make(reader, &prepareMap, 99, options, rep, nullptr, filename) < 0)
            return ACE_FAILED_IN("dime_date",
                                 "datesAuto.make(reader, &prepareMap, 99, options, rep, 0, filename)", -1);
    }
    if (dateTrafo) {
        AceReporter::psect(rep, 90, "Building string scanner");
        if (dateTrafo->make(rep) < 0) return ACE_FAILED_IN("dime_date", "dateTrafo->make(rep)", -1);
    }
    AceReporter::psect(rep, 95, "Building detector");
    if (patternDetector.make(reader, field_type, rep, filename) < 0)
        return ACE_FAILED_IN("dime_date", "patternDetector.make(reader, field_type, rep, filename)", -1);
    AceReporter::pset(rep, 100, nullptr);
    return numEntry;
}

// Drops the built data and the extension but keeps the configuration: options, display mode,
// prepareMap, patterns and transform. make relies on that, because it calls clean and then goes on
// to use them. A failing automaton is only reported; the result is 0 in any case.
int DimeDateMethod::clean() {
    free_values();
    delete infoHandle;
    infoHandle = nullptr;
    monthFinder.clean();
    if (datesAuto.clean() < 0) ACE_FAILED_IN("dime_date", "datesAuto.clean()", -1);
    drop_extension();
    return 0;
}

int DimeDateMethod::save(AceFile* file) {
    if (!file) return ACE_FAILED_IN("dime_date", "file", 0);
    // Checked before the first byte is written, so this failure leaves no partial block in the
    // file.
    if (numEntry > 0 && !infoHandle) return ACE_FAILED_IN("dime_date", "infoHandle->save(file)", -1);
    file->scan_part("Date Method");
    file->put_magic(BLOCK_MAGIC);
    file->put_int(buildFlags);
    file->put_int(displayMode);
    if (prepareMap.save(file) < 0) return ACE_FAILED_IN("dime_date", "prepareMap.save(file)", -1);
    if (recallOpts.save(file) < 0) return ACE_FAILED_IN("dime_date", "recallOpts.save(file)", -1);
    // The order of the parts is the file format, and read follows it step by step. The count
    // stands before the month finder and tells read whether an id map and an array follow; for 0
    // both are missing.
    file->put_int(numEntry);
    file->scan_part("Month Finder");
    if (monthFinder.save_with_magic(file) < 0)
        return ACE_FAILED_IN("dime_date", "monthFinder.save(file)", -1);
    if (numEntry > 0) {
        file->scan_part("Info Handle");
        if (infoHandle->save(file) < 0) return ACE_FAILED_IN("dime_date", "infoHandle->save(file)", -1);
        if (file->put_arr(static_cast<int64_t>(numEntry) * 4, valueArray, 8) < 0)
            return ACE_FAILED_IN("dime_date", "file->put_arr(numEntry,valueArray)", -1);
    }
    const int rc = datesAuto.save_with_magic(file);
    if (rc < 0) return ACE_FAILED_IN("dime_date", "rc = int(datesAuto.save(file))", rc);
    if (patternDetector.save(file) < 0) return ACE_FAILED_IN("dime_date", "patternDetector.save(file)", -1);
    // A flag of 1 or 0 tells read whether a transform follows.
    file->put_int(dateTrafo ? 1 : 0);
    if (dateTrafo && dateTrafo->save(file) < 0)
        return ACE_FAILED_IN("dime_date", "dateTrafo->save(file)", -1);
    return 0;
}

int DimeDateMethod::read(AceFile* file) {
    if (!file) return ACE_FAILED_IN("dime_date", "file", 0);
    try {
        AceBoundedReader in(file);
        if (!in.fits_at(1, 12, 4) || file->get_magic(BLOCK_MAGIC) != 0)
            return ACE_FAILED_IN("dime_date", "version = file->get_magic(\"DATE1\")", -1);
        // Comes after the magic check, so a block of another kind leaves the current index as it
        // was.
        clean();
        int32_t flags = 0, mode = 0, count = 0;
        in.get_int(&flags);
        in.get_int(&mode);
        if (mode < 0 || mode >= DimeDate::NUM_MODES)
            return ACE_FAILED_IN("dime_date", "dateFormat = file->get_int()", mode);
        if (prepareMap.read(file) < 0) return ACE_FAILED_IN("dime_date", "prepareMap.read(file)", -1);
        if (recallOpts.read(file) < 0) return ACE_FAILED_IN("dime_date", "recallOpts.read(file)", -1);
        // The count decides how much is read and allocated, so it has to be in range and fit into
        // the file before it is used.
        if (!in.get_int(&count) || count < 0 || count > kMaxEntries || !in.fits(count, 4))
            return ACE_FAILED_IN("dime_date", "numEntry = file->get_int()", count);
        if (monthFinder.read(file) < 0) return ACE_FAILED_IN("dime_date", "monthFinder.read(file)", -1);
        buildFlags = flags;
        displayMode = mode;
        if (count > 0) {
            infoHandle = new AceIdMap;
            if (infoHandle->read(file) < 0) {
                clean();
                return ACE_FAILED_IN("dime_date", "infoHandle->read(file)", -1);
            }
            // Each entry i is looked up as key i of the id map, so the map must have at least
            // count keys.
            if (infoHandle->numKeys < static_cast<unsigned>(count)) {
                clean();
                return ACE_FAILED_IN("dime_date", "infoHandle->read(file)", count);
            }
            int32_t* array = nullptr;
            if (!in.get_array(&array, count, 8)) {
                clean();
                return ACE_FAILED_IN("dime_date", "file->get_arr(numEntry)", count);
            }
            // Array, count and ownership are set before the check below, so that a clean after a
            // bad value releases the array properly or leaves it to the mapping.
            valueArray = array;
            numEntry = count;
            isMapped = file->is_mapped();
            // Lookups search the values: they must rise strictly and be dates.
            for (int i = 0; i < numEntry; i++)
                if (valueArray[i] <= 0 || (i > 0 && valueArray[i - 1] >= valueArray[i])) {
                    clean();
                    return ACE_FAILED_IN("dime_date", "valueArray ascending", i);
                }
        }
        const int rc = datesAuto.read(file);
        if (rc < 0) {
            clean();
            return ACE_FAILED_IN("dime_date", "rc = int(datesAuto.read(file))", rc);
        }
        if (patternDetector.read(file) < 0) {
            clean();
            return ACE_FAILED_IN("dime_date", "patternDetector.read(file)", -1);
        }
        int32_t present = 0;
        if (!in.get_int(&present) || (present != 0 && present != 1)) {
            clean();
            return ACE_FAILED_IN("dime_date", "file->get_int()", present);
        }
        delete dateTrafo;
        dateTrafo = nullptr;
        if (present) {
            // Needs neither map nor file name here, because its content comes from the stored
            // block.
            dateTrafo = new DimeDateTransform(nullptr, nullptr);
            if (dateTrafo->read(file) < 0) {
                delete dateTrafo;
                dateTrafo = nullptr;
                clean();
                return ACE_FAILED_IN("dime_date", "dateTrafo->read(file)", -1);
            }
        }
    } catch (const AceException& e) {
        // Several of the readers may throw. Whatever was loaded by then is dropped, and the caller
        // gets the same -1 as for other failures.
        e.print(AceReporter::follow_default());
        clean();
        return ACE_FAILED_IN("dime_date", "dateMethod.read(file)", -1);
    }
    return 0;
}

// ---- Entries ----

int64_t DimeDateMethod::entry_of(unsigned base_id) const {
    // With a firstBaseId above 0 the ids are split: those from firstBaseId on belong to the
    // extension, and nothing else is asked for them. An entry not yet visible counts as missing.
    if (instant_on() && base_id >= ext->firstBaseId && ext->firstBaseId > 0) {
        const int64_t e = ext->first_entry(base_id);
        if (e < 0) return -1;
        const int64_t at = e - ext->firstEntry;
        return at >= 0 && at < ext->visible() ? e : -1;
    }
    // With firstBaseId 0 the id does not tell where it belongs. The extension is asked first, and
    // the built index answers when it has nothing visible.
    if (instant_on() && ext->firstBaseId == 0 && ext->revList) {
        const int64_t e = ext->first_entry(base_id);
        if (e >= 0 && e - ext->firstEntry < ext->visible()) return e;
    }
    if (!infoHandle || numEntry == 0) return -1;
    const unsigned k = infoHandle->reverse_lookup(base_id);
    // 0xFFFFFFFF means no entry. The second test keeps the index inside valueArray, because the id
    // map may have more keys than there are values.
    return k == 0xFFFFFFFFu || k >= static_cast<unsigned>(numEntry) ? -1 : static_cast<int64_t>(k);
}

bool DimeDateMethod::value_of_entry(int64_t entry, int32_t* v) const {
    if (entry < 0) return false;
    // Low numbers are built entries, then come the extension's. With 500 built values and
    // firstEntry 500, entry 499 is read from the array and entry 503 from slot 3. On false, *v is
    // left unchanged.
    if (entry < numEntry) {
        *v = valueArray[entry];
        return true;
    }
    if (!instant_on() || entry < ext->firstEntry) return false;
    const int64_t at = entry - ext->firstEntry;
    if (at >= ext->visible()) return false;
    *v = ext->values.get(static_cast<unsigned>(at));
    return true;
}

int64_t DimeDateMethod::value_of(unsigned base_id) const {
    const bool instantEntry = instant_on() && ext->revList && base_id >= ext->firstBaseId;
    // -2 says that ids cannot be traced back to values here at all, -1 that this id has no value.
    // An empty index needs no reverse table, as make builds none for it.
    if (!instantEntry && (!infoHandle || (numEntry > 0 && !infoHandle->reverseInfo))) return -2;
    int32_t v = 0;
    return value_of_entry(entry_of(base_id), &v) ? v : -1;
}

const char* DimeDateMethod::show(unsigned base_id, AceAttach* lat) {
    int32_t v = 0;
    // An id without a value gives null, unlike get_entry_string, which gives empty text for an
    // unknown entry.
    if (!lat || !value_of_entry(entry_of(base_id), &v)) return nullptr;
    return lat->strdup(DimeDate::write_time(v, displayMode).c_str(), -1);
}

int DimeDateMethod::get_entry_infos(unsigned info, unsigned** entries, AceAttach* lat) {
    if (!entries || !lat) return -1;
    return dime_one_entry(entry_of(info), entries, lat);
}

int DimeDateMethod::get_num_entries() {
    // A date held both in the array and in the extension counts twice, since it has an entry
    // number in each. The sum is formed in 64 bits and cut to INT_MAX.
    int64_t n = numEntry;
    if (instant_on()) n += ext->visible();
    return static_cast<int>(std::min<int64_t>(n, INT_MAX));
}

bool DimeDateMethod::has_entry_infos() {
    // Off while instant update is on, because the id map knows nothing of the records added since
    // the build.
    return infoHandle != nullptr && !instant_on();
}

const char* DimeDateMethod::get_entry_string(int entry, AceAttach* lat) {
    if (!lat) return nullptr;
    int32_t v = 0;
    if (!value_of_entry(entry, &v)) return lat->strdup("", 0);
    return lat->strdup(DimeDate::write_time(v, displayMode).c_str(), -1);
}

// ---- Instant update ----

int DimeDateMethod::set_instant_enabled(bool value) {
    return dime_switch_instant(value, ext != nullptr, &instantEnabled,
                               "Date method has no instant extension.\n");
}

int DimeDateMethod::instant_extend(AceFileMapMem* mem, unsigned first_base_id, int field_type) {
    if (!mem) return ACE_FAILED_IN("dime_date", "mem", 0);
    const bool indexed = (field_type & DastFieldFlags::PRIMARY_ACCESS) != 0;
    const bool reverse = indexed && (field_type & DastFieldFlags::IN_INDEX_STORAGE) != 0;
    delete ext;
    // Without string recall the extension gets no map and so makes no automaton either.
    const TeraMap* autoMap = (buildFlags & NO_STRING_RECALL) ? nullptr : &prepareMap;
    // For a field with primary access, entry numbers and ids continue after the built ones: with
    // 500 values the first new entry is 500. Otherwise the extension numbers its own entries from
    // 0.
    ext = new DimeDateMethodExt(mem, indexed ? static_cast<unsigned>(numEntry) : 0,
                                indexed ? first_base_id : 0, reverse, autoMap);
    return 0;
}

int DimeDateMethod::add_instant_item(unsigned base_id, const char* text, AceReporter* rep) {
    if (!ext) return ACE_FAILED_IN("dime_date", "instExt", 0);
    // Empty text gets the value 0 and is still recorded, so the id has an entry. Date searches
    // skip values of 0 or less, and such an item is never found as a date.
    const int32_t v = text && *text ? read_value(text, rep) : 0;
    const int64_t entry = ext->find_or_append_value(v);
    if (entry < 0) return ACE_FAILED_IN("dime_date", "valueStorage.append(value)", -1);
    if (ext->record(static_cast<unsigned>(entry), base_id) < 0) return -1;
    // The text goes into the automaton whether or not it was read as a date, as in make.
    if (ext->instantAuto && text && *text && ext->instantAuto->append_entry(base_id, text) < 0)
        return ACE_FAILED_IN("dime_date", "instantAuto->append_entry(base_id, text)", -1);
    return static_cast<int>(base_id);
}

// ---- Candidate searches ----

int DimeDateMethod::add_entry(TeraResult* r, int i, int q) {
    // The quality is tested first, which saves the id lookup and the formatting for a candidate
    // the result would refuse.
    if (!infoHandle || !r->accept_quality(q)) return 0;
    const AceIdValues ids = infoHandle->get_values(static_cast<unsigned>(i));
    if (ids.count == 0) return 0;
    const std::string text = DimeDate::write_time(valueArray[i], displayMode);
    return dime_add_candidate(r, q, text.c_str(), ids.count, ids.values);
}

int DimeDateMethod::add_instant(TeraResult* r, unsigned i, int32_t v, int q) {
    if (!r->accept_quality(q)) return 0;
    unsigned* infos = nullptr;
    // The hit list is addressed by entry number and not by slot, hence firstEntry + i. The ids are
    // placed in the result's arena.
    const int count = ext->hitList->get_infos(ext->firstEntry + i, &infos, &r->arena, nullptr);
    if (count <= 0) return 0;
    const std::string text = DimeDate::write_time(v, displayMode);
    return dime_add_candidate(r, q, text.c_str(), static_cast<unsigned>(count), infos);
}

int DimeDateMethod::get_approx_cands(TeraResult* result, int32_t v, int penalty,
                                     const DimeDateRecallOptions& o) {
    // A single date is a range whose two ends are equal.
    return add_near_cands(result, v, v, penalty, o);
}

int DimeDateMethod::get_range_cands(TeraResult* result, int32_t a, int32_t b, int penalty,
                                    const DimeDateRecallOptions& o) {
    // A side without a readable date makes the whole range yield nothing. The ends may come in
    // either order.
    if (a <= 0 || b <= 0) return 0;
    return add_near_cands(result, std::min(a, b), std::max(a, b), penalty, o);
}

int DimeDateMethod::add_near_cands(TeraResult* result, int64_t lo, int64_t hi, int penalty,
                                   const DimeDateRecallOptions& o) {
    // The ends are 64-bit, so lo - D and hi + D cannot leave the range of the 32-bit day values.
    const int64_t D = dime_date_max_distance(o);
    const int floor = o.primaryOptions.min_value;
    // 0 inside the range, otherwise the days to the nearer end: for 100 to 110 the value 95 is 5
    // away, 104 is 0 and 113 is 3.
    auto distance = [&](int64_t v) { return v < lo ? lo - v : v > hi ? v - hi : 0; };
    if (valueArray && numEntry > 0) {
        // Starts at the first value that can still count and stops after the last, so the cost
        // depends on the width of the window and not on the size of the index.
        const int32_t* first = std::lower_bound(valueArray, valueArray + numEntry, lo - D,
                                                [](int32_t x, int64_t y) { return x < y; });
        for (const int32_t* p = first; p < valueArray + numEntry && *p <= hi + D; p++) {
            const int64_t d = distance(*p);
            if (d >= kFar) continue;
            const int q = dime_date_distance_quality(d, floor, o.dist, o.scale_factor);
            // The penalty comes off after the quality is computed: 240 with a penalty of 20 is
            // offered as 220. Nothing is added at 0 or below.
            if (q - penalty > 0) add_entry(result, static_cast<int>(p - valueArray), q - penalty);
        }
    }
    if (instant_on()) {
        // The extension holds its values in order of arrival, so a binary search is not possible
        // and each visible one is looked at.
        const unsigned n = ext->visible();
        for (unsigned i = 0; i < n; i++) {
            const int32_t e = ext->values.get(i);
            if (e <= 0) continue;
            const int64_t d = distance(e);
            if (d >= kFar) continue;
            const int q = dime_date_distance_quality(d, floor, o.dist, o.scale_factor);
            if (q - penalty > 0) add_instant(result, i, e, q - penalty);
        }
    }
    return 0;
}

int DimeDateMethod::exact_query_internal(TeraResult* result, int day, int month, int year) {
    const int32_t v = DimeDate::make_time(day, month, year);
    // A combination that is no date finds nothing, and that is no error.
    if (v <= 0) return 0;
    if (valueArray && numEntry > 0) {
        // The values are distinct, so the first one not below v is the only possible hit.
        const int32_t* p = std::lower_bound(valueArray, valueArray + numEntry, v);
        if (p < valueArray + numEntry && *p == v) add_entry(result, static_cast<int>(p - valueArray), 255);
    }
    if (instant_on()) {
        const unsigned n = ext->visible();
        for (unsigned i = 0; i < n; i++)
            if (ext->values.get(i) == v) add_instant(result, i, v, 255);
    }
    return 0;
}

// ---- Recall ----

TeraQuery* DimeDateMethod::eval(int mode, const char* query, AceReporter* rep) {
    // Builds the query object that scan attaches to its result. It follows the same choices as
    // scan: the leading hyphen, the range with a semicolon and the switched reading. A change to
    // one has to be made in the other.
    const char* text = query ? query : "";
    if (*text == '-') {
        mode = DastOptions::DETECT;
        text++;
    }
    const DimeDateRecallOptions& o = recallOpts.for_mode(mode);
    if (mode == DastOptions::EXACT) return new DateExact(text, this);
    // The search starts at the second character, so a semicolon in front does not split the text.
    // Empty text has no second character and is tested first.
    const char* semi = *text ? std::strchr(text + 1, ';') : nullptr;
    if (mode == DastOptions::DETECT0 || (mode == DastOptions::APPROX && semi)) {
        const std::string first = semi ? std::string(text, semi) : std::string(text);
        int32_t a[2] = {0, 0}, b[2] = {0, 0};
        approx_times(first.c_str(), a, rep);
        if (semi) approx_times(semi + 1, b, rep);
        // Without a semicolon b stays 0, so the second date is missing.
        return new MultiDateQuery(a[0], b[0], this, &o);
    }
    TeraQuery* timeQuery = nullptr;
    TeraQuery* stringQuery = nullptr;
    if (o.smth == DimeDateRecallOptions::TIME || o.smth == DimeDateRecallOptions::STRING_TIME) {
        int32_t dates[2] = {0, 0};
        approx_times(text, dates, rep);
        timeQuery = new DateQuery(dates[0], mode, this, &o);
        // The exchanged reading is an alternative that costs switch_penalty, just as approx_query
        // subtracts it from the candidates.
        if (o.switched && dates[1] > 0)
            timeQuery = new PenQuery(timeQuery, new DateQuery(dates[1], mode, this, &o), o.switch_penalty);
    }
    if (o.smth == DimeDateRecallOptions::STRING || o.smth == DimeDateRecallOptions::STRING_TIME) {
        stringQuery = new TeraStandardQuery(text, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, &prepareMap,
                                            TeraAutoRecall::TRANSPOSE);
        AceAttach lat;
        const char* alt =
            o.switched ? DimeDate::make_alt_query(text, displayMode, &monthFinder, &lat, rep) : nullptr;
        if (alt)
            stringQuery = new PenQuery(stringQuery,
                                       new TeraStandardQuery(alt, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT,
                                                             &prepareMap, TeraAutoRecall::TRANSPOSE),
                                       o.switch_penalty);
    }
    if (o.smth == DimeDateRecallOptions::TIME) return timeQuery;
    if (o.smth == DimeDateRecallOptions::STRING) return stringQuery;
    return new MaxQuery(timeQuery, stringQuery);
}

int DimeDateMethod::string_search(TeraResult* result, const char* query, const DimeDateRecallOptions& o,
                                  AceReporter* rep) {
    // The automaton writes into a result of its own, which is then merged by string. That way
    // candidates the date search has already found are joined with these.
    TeraResult found(query, o.primaryOptions.min_value, o.primaryOptions.num_cands, o.primaryOptions.max_dist,
                     nullptr);
    found.flags |= 0x10000;
    if (datesAuto.recall(&found, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, TeraAutoRecall::TRANSPOSE,
                         o.edit_distance, 0, rep, 50) < 0)
        return ACE_FAILED_IN(
            "dime_date",
            "datesAuto.recall(string_result, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, scan_opt, "
            "max_edit, 0, rep)",
            -1);
    TeraResult* parts[1] = {&found};
    if (result->merge_by_string(1, parts) < 0) return -1;
    AceAttach lat;
    const char* alt =
        o.switched ? DimeDate::make_alt_query(query, displayMode, &monthFinder, &lat, rep) : nullptr;
    // The exchanged text is searched separately, because its candidates have to be lowered before
    // they meet the others.
    if (alt) {
        // Day and month exchanged, lowered by the switch penalty.
        TeraResult exchanged(alt, o.primaryOptions.min_value, o.primaryOptions.num_cands,
                             o.primaryOptions.max_dist, nullptr);
        exchanged.flags |= 0x10000;
        if (datesAuto.recall(&exchanged, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT,
                             TeraAutoRecall::TRANSPOSE, o.edit_distance, 0, rep, 50) < 0)
            return ACE_FAILED_IN("dime_date",
                                 "datesAuto.recall(&alt_result, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT, "
                                 "scan_opt, max_edit, 0, rep)",
                                 -1);
        const int penalty = o.switch_penalty & 0xFF;
        // Stops at 0, since the quality is an unsigned byte and would wrap: 200 less 30 is 170, 20
        // less 30 is 0.
        for (TeraCandGroup* g = exchanged.groups; g; g = g->next)
            g->quality = static_cast<uint8_t>(g->quality > penalty ? g->quality - penalty : 0);
        TeraResult* lowered[1] = {&exchanged};
        if (result->merge_by_string(1, lowered) < 0) return -1;
    }
    if (instant_on() && ext->instantAuto) {
        // The added texts; refused (and skipped) outside a snapshot.
        TeraResult added(query, o.primaryOptions.min_value, o.primaryOptions.num_cands,
                         o.primaryOptions.max_dist, nullptr);
        added.flags |= 0x10000;
        // A failure here only leaves out the added texts, while a failure of the built automaton
        // above ends the search.
        if (ext->instantAuto->recall(&added, TeraEval::LEVENSHTEIN, TeraEval::REDUNDANT,
                                     TeraAutoRecall::TRANSPOSE, o.edit_distance, 0, rep, 100) >= 0) {
            TeraResult* more[1] = {&added};
            if (result->merge_by_string(1, more) < 0) return -1;
        }
    }
    return 0;
}

int DimeDateMethod::qualify_result(TeraResult* result, TeraResult* transformed,
                                   const DimeDateRecallOptions& o) {
    // Turns phrases found by the transform into dates and adds the entries near them to result.
    // Without a transform the answer is -1, so callers test for one first.
    if (!dateTrafo) return -1;
    for (TeraCandGroup* g = transformed->groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next) {
            time_t start = 0, end = 0;
            const int rc = dateTrafo->read_time(c, &start, &end);
            if (rc < 0) {
                ACE_FAILED_IN("dime_date", "rc = dateTrafo->read_time(cand, &start_date, &end_date)", rc);
                // One phrase that cannot be read does not stop the others.
                continue;
            }
            if (rc == 0) continue;
            struct tm f;
            if (!ace_localtime(start, &f)) continue;
            // struct tm counts months from 0 and years from 1900, so both are shifted for
            // make_time.
            const int32_t a = DimeDate::make_time(f.tm_mday, f.tm_mon + 1, f.tm_year + 1900);
            // What the phrase lost in its own match is carried over: a phrase of quality 240
            // lowers each date it leads to by 15.
            const int penalty = 255 - g->quality;
            // 2 means the phrase stands for a period with a start and an end. f is reused for the
            // end, which works because a has already been computed from it.
            if (rc == 2) {
                if (!ace_localtime(end, &f)) continue;
                const int32_t b = DimeDate::make_time(f.tm_mday, f.tm_mon + 1, f.tm_year + 1900);
                if (get_range_cands(result, a, b, penalty, o) < 0)
                    return ACE_FAILED_IN(
                        "dime_date", "get_range_cands(result, dates[0], dates[1], penalty, recall_opts)", -1);
            } else if (get_approx_cands(result, a, penalty, o) < 0) {
                return ACE_FAILED_IN("dime_date", "get_approx_cands(result, dates[0], penalty, recall_opts)",
                                     -1);
            }
        }
    return 0;
}

TeraResult* DimeDateMethod::approx_query(const char* query, const DimeDateRecallOptions& o,
                                         AceReporter* rep) {
    const DimePrimaryRecallOptions& p = o.primaryOptions;
    std::unique_ptr<TeraResult> result(new TeraResult(query, p.min_value, p.num_cands, p.max_dist, nullptr));
    result->flags |= TeraResult::FLAG_RESOLVED;
    const char* semi = *query ? std::strchr(query + 1, ';') : nullptr;
    // A semicolon separates the two ends of a range, as in "1.3.2001;15.3.2001". This way returns
    // early: a range uses neither the phrases nor the switched readings.
    if (semi) {
        const std::string first(query, semi);
        int32_t a[2] = {0, 0}, b[2] = {0, 0};
        approx_times(first.c_str(), a, rep);
        approx_times(semi + 1, b, rep);
        if (get_range_cands(result.get(), a[0], b[0], 0, o) < 0) {
            ACE_FAILED_IN("dime_date",
                          "get_range_cands(result, start_dates[0], end_dates[0], 0, recall_opts)", -1);
            return nullptr;
        }
        return result.release();
    }
    if (dateTrafo && dateTrafo->stringScanner.get_num_paths() > 0) {
        TeraResult transformed(query, p.min_value, p.num_cands, p.max_dist, nullptr);
        // Phrases are an extra source. When their recall fails, the search goes on with the dates
        // read from the query itself.
        if (dateTrafo->recall(&transformed) == 0) qualify_result(result.get(), &transformed, o);
    }
    int32_t dates[2] = {0, 0};
    if (approx_times(query, dates, rep) < 0) {
        ACE_FAILED_IN("dime_date", "approx_times(query, dates, rep)", -1);
        return nullptr;
    }
    if (dates[0] > 0 && get_approx_cands(result.get(), dates[0], 0, o) < 0) {
        ACE_FAILED_IN("dime_date", "get_approx_cands(result, dates[0], 0, recall_opts)", -1);
        return nullptr;
    }
    // The exchanged reading is searched like the first, with the switch penalty taken off each
    // candidate. Both add to the same result.
    if (o.switched && dates[1] > 0 && get_approx_cands(result.get(), dates[1], o.switch_penalty, o) < 0) {
        ACE_FAILED_IN("dime_date", "get_approx_cands(result, dates[1], switch_penalty, recall_opts)", -1);
        return nullptr;
    }
    return result.release();
}

int DimeDateMethod::exact_wildcard(TeraResult* result, const char* query) {
    char sep = ' ';
    // Maps the modes from SIMPLE_0 to OFFICIAL_US_0 onto their base modes by the distance from
    // SIMPLE_0. This needs the two groups to stand in the same order in the enumeration.
    const int family = displayMode >= DimeDate::SIMPLE_0 && displayMode <= DimeDate::OFFICIAL_US_0
                           ? displayMode - DimeDate::SIMPLE_0
                           : displayMode;
    if (family == DimeDate::SIMPLE) sep = '-';
    if (family == DimeDate::OFFICIAL_EUR) sep = '.';
    if (family == DimeDate::OFFICIAL_US) sep = '/';
    std::vector<std::string> parts = ace_split_text(query, sep);
    if (parts.size() > 3) return ACE_FAILED_IN("dime_date", "split_date()", -1);
    if (parts.size() < 3) {
        std::vector<std::string> pieces;
        // When the separator does not give three parts, blanks may separate too: "12.3 2001"
        // splits into "12" and "3 2001", then into 12, 3 and 2001. Collecting up to four pieces is
        // enough to notice that there are too many.
        for (const std::string& part : parts)
            for (const std::string& piece : ace_split_text(part, ' '))
                if (!piece.empty() && pieces.size() < 4) pieces.push_back(piece);
        if (pieces.size() != 3) return ACE_FAILED_IN("dime_date", "split_date()", -1);
        parts = pieces;
    }
    // Day, month, year is the default order. The branches below rearrange the parts for year first
    // and for month first.
    std::string dayText = parts[0], monthText = parts[1], yearText = parts[2];
    if (family == DimeDate::SIMPLE) {
        yearText = parts[0];
        monthText = parts[1];
        dayText = parts[2];
    } else if (family == DimeDate::SHORT_US || family == DimeDate::LONG_US ||
               family == DimeDate::OFFICIAL_US) {
        monthText = parts[0];
        dayText = parts[1];
        yearText = parts[2];
    }
    std::vector<int> days, months, years;
    if (!available_days(dayText, &days))
        return ACE_FAILED_IN("dime_date", "numDays = get_available_days()", -1);
    const std::string m = stripped(monthText);
    if (m.empty()) return ACE_FAILED_IN("dime_date", "numMonths = get_available_months()", -1);
    if (m.size() <= 2) {
        if (!all_of_set(m, "?0123456789") || (m.size() == 2 && !std::strchr("?01", m[0])))
            return ACE_FAILED_IN("dime_date", "numMonths = get_available_months()", -1);
        if (m == "?" || m == "??") {
            for (int k = 1; k <= 12; k++) months.push_back(k);
        } else if (m.size() == 2 && m[0] == '?') {
            const int d = m[1] - '0';
            // The open place can only be 0 or 1: "?0" gives 10, "?2" gives 2 and 12, "?5" gives
            // only 5.
            if (d == 0)
                months.push_back(10);
            else if (d <= 2)
                months.push_back(d), months.push_back(10 + d);
            else
                months.push_back(d);
        } else if (m == "0?") {
            for (int k = 1; k <= 9; k++) months.push_back(k);
        } else if (m == "1?") {
            for (int k = 10; k <= 12; k++) months.push_back(k);
        } else {
            const int v = std::atoi(m.c_str());
            if (v > 12) return ACE_FAILED_IN("dime_date", "numMonths = get_available_months()", -1);
            months.push_back(v);
        }
    } else {
        const int byName = DimeDate::month_by_name(m.c_str());
        if (byName > 0) {
            months.push_back(byName);
        } else {
            // A name unknown to month_by_name is looked up in the month finder, which must match
            // it exactly. The number stored with the candidate is the month; without a match it
            // stays 0.
            TeraResult found(m.c_str(), 255, 1, 0, nullptr);
            if (monthFinder.recall(&found, TeraEval::EXACT, TeraEval::MAXIMUM, 0, 0, TeraEdit::NO_GLOB, 100,
                                   nullptr) < 0)
                return ACE_FAILED_IN(
                    "dime_date",
                    "monthFinder.recall(&month_result, TeraEval::EXACT, TeraEval::MAXIMUM, 0, 0, "
                    "TeraEval::NO_GLOB, 100, rep)",
                    -1);
            int month = 0;
            for (TeraCandGroup* g = found.groups; g; g = g->next)
                for (TeraCand* c = g->head; c; c = c->next) month = static_cast<int>(c->first_info());
            if (month > 12) return ACE_FAILED_IN("dime_date", "numMonths = get_available_months()", month);
            months.push_back(month);
        }
    }
    if (!available_years(yearText, &years))
        return ACE_FAILED_IN("dime_date", "numYears = get_available_years()", -1);
    for (int d : days)
        for (int mo : months)
            for (int y : years) {
                const int32_t v = DimeDate::make_time(d, mo, y);
                if (v < 0) return ACE_FAILED_IN("dime_date", "date = make_time(day, month, year)", v);
                if (v > 0) exact_query_internal(result, d, mo, y);
            }
    return 0;
}

int DimeDateMethod::exact_time_query(TeraResult* result, const char* query, AceReporter* rep) {
    if (!std::strchr(query, '?')) {
        int day = -1, month = -1, year = -1;
        // Text that is no date leaves the result empty and counts as success, so the string part
        // of exact_query can still find it.
        if (DimeDate::read_time(query, displayMode, &monthFinder, &day, &month, &year, rep) == 0) return 0;
        if (exact_query_internal(result, day, month, year) < 0)
            return ACE_FAILED_IN("dime_date", "exact_query_internal(result, day, month, year)", -1);
        return 0;
    }
    time_analysis_add("EXACT_WILDCARD", 0, ACE_TA_WALL, ACE_TA_OPEN, 1, 0);
    const int rc = exact_wildcard(result, query);
    // Closes the timing before rc is tested, so that the open entry is also ended when the search
    // fails.
    time_analysis_add("---END---", 0, ACE_TA_WALL, ACE_TA_CLOSE, 1, 0);
    if (rc < 0) return ACE_FAILED_IN("dime_date", "scanner.exact_wildcard(result)", -1);
    return 0;
}

TeraResult* DimeDateMethod::exact_query(const char* query, AceReporter* rep) {
    const DimeDateRecallOptions& o = recallOpts;
    // Only full quality is accepted, so neither distance nor penalty plays a part here. The holder
    // frees the result on the error returns below.
    std::unique_ptr<TeraResult> result(new TeraResult(query, 255, o.primaryOptions.num_cands, 1, nullptr));
    result->flags |= TeraResult::FLAG_RESOLVED;
    if (o.smth != DimeDateRecallOptions::STRING && exact_time_query(result.get(), query, rep) < 0) {
        ACE_FAILED_IN("dime_date", "exact_time_query(result, query, rep)", -1);
        return nullptr;
    }
    if (o.smth != DimeDateRecallOptions::TIME && datesAuto.get_num_paths() > 0) {
        TeraResult found(query, 255, o.primaryOptions.num_cands, 1, nullptr);
        if (datesAuto.exact(&found, 0) < 0) {
            ACE_FAILED_IN("dime_date", "datesAuto.exact(&string_res, 0)", -1);
            return nullptr;
        }
        TeraResult* parts[1] = {&found};
        result->merge_by_string(1, parts);
        if (instant_on() && ext->instantAuto) {
            TeraResult added(query, 255, o.primaryOptions.num_cands, 1, nullptr);
            if (ext->instantAuto->exact(&added, 0) >= 0) {
                TeraResult* more[1] = {&added};
                result->merge_by_string(1, more);
            }
        }
    }
    return result.release();
}

TeraResult* DimeDateMethod::scan(int mode, const char* query, AceReporter* rep) {
    const char* text = query ? query : "";
    if (*text == '-') {
        mode = DastOptions::DETECT;
        text++;
    }
    // Tested after the hyphen is removed, so a query of "-" alone is treated as empty.
    if (!*text) mode = DastOptions::EMPTY;
    const DimeDateRecallOptions& o = recallOpts.for_mode(mode);
    TeraResult* result = nullptr;
    if (mode == DastOptions::EXACT) {
        result = exact_query(text, rep);
        if (!result) return nullptr;
    } else if (mode == DastOptions::APPROX ||
               (mode >= DastOptions::DETECT0 && mode <= DastOptions::DETECT9)) {
        if (o.smth != DimeDateRecallOptions::STRING) {
            result = approx_query(text, o, rep);
            if (!result) return nullptr;
        } else {
            const DimePrimaryRecallOptions& p = o.primaryOptions;
            // With string recall alone there is no date search to supply a result, so an empty one
            // is made for string_search to merge into.
            result = new TeraResult(text, p.min_value, p.num_cands, p.max_dist, nullptr);
            result->flags |= TeraResult::FLAG_RESOLVED;
        }
        if (o.smth != DimeDateRecallOptions::TIME && string_search(result, text, o, rep) < 0) {
            delete result;
            return nullptr;
        }
    } else if (mode != DastOptions::EMPTY) {
        // The remaining modes only tell whether the text is a date. The index is not searched; the
        // date is returned in its normal spelling as an unresolved candidate, without records.
        result = new TeraResult(text, 255, 1, 0, nullptr);
        int32_t dates[2] = {0, 0};
        if (approx_times(text, dates, rep) > 0 && dates[0] > 0) {
            result->add(255, TeraCand::create_unresolved(result->arena.strdup(
                                 DimeDate::write_time(dates[0], displayMode).c_str(), -1)));
            // Candidates here have full quality, so the exchanged reading is offered only when
            // switching costs nothing.
            if (o.switched && o.switch_penalty == 0 && dates[1] > 0)
                result->add(255, TeraCand::create_unresolved(result->arena.strdup(
                                     DimeDate::write_time(dates[1], displayMode).c_str(), -1)));
        }
    } else {
        result = new TeraResult(text, 255, 1, 0, nullptr);
    }
    // eval gets the mode and text as changed above, so the attached query fits the search that was
    // really made.
    result->set_query(eval(mode, text, rep), true);
    return result;
}

TeraScanGraph* DimeDateMethod::detect(int mode, const char* query, AceReporter* rep) {
    TeraScanGraph* graph = patternDetector.lookup(query, mode, rep);
    if (!graph) return nullptr;
    for (int n = 0; n < graph->num_nodes; n++) {
        TeraScanGraph::Node* node = graph->get_node(n);
        for (TeraScanGraph::Edge* e = node->edges; e; e = e->next) {
            if (!e->result) continue;
            const std::string sub = e->get_query() ? e->get_query() : "";
            // The pattern only marks where a date may stand. The marked text is searched as an
            // approximate query, whatever mode detect was called with, and the outcome takes the
            // place of the edge's own result.
            TeraResult* found = scan(DastOptions::APPROX, sub.c_str(), rep);
            if (!found) {
                ACE_FAILED_IN("dime_date", "res = scan(DastOptions::APPROX, det_string, rep)", -1);
                TeraScanGraph::release(graph);
                return nullptr;
            }
            e->replace_result(found);
        }
    }
    if (!dateTrafo || dateTrafo->stringScanner.get_num_paths() == 0) return graph;
    // Phrases of the dates file inside the text, turned into date candidates.
    const DimeDateRecallOptions& o = recallOpts.for_mode(mode);
    const DimePrimaryRecallOptions& p = o.primaryOptions;
    // The second graph is made over the same query, so its positions fit those of the first when
    // the two are merged at the end.
    TeraScanGraph* phrases = new TeraScanGraph(10, query, p.min_value, p.num_cands, p.max_dist, 0);
    if (dateTrafo->detect(phrases) < 0) {
        ACE_FAILED_IN("dime_date", "dateTrafo->detect(&string_graph)", -1);
        TeraScanGraph::release(phrases);
        TeraScanGraph::release(graph);
        return nullptr;
    }
    for (int n = 0; n < phrases->num_nodes; n++)
        for (TeraScanGraph::Edge* e = phrases->get_node(n)->edges; e; e = e->next) {
            if (!e->result) continue;
            auto* resolved = new TeraResult(e->get_query(), p.min_value, p.num_cands, p.max_dist, nullptr);
            resolved->flags |= TeraResult::FLAG_RESOLVED;
            // Each phrase result is turned into date candidates before it is replaced, since
            // qualify_result still reads from it. On failure both graphs are released here,
            // because the caller gets only null.
            if (qualify_result(resolved, e->result, o) < 0) {
                ACE_FAILED_IN("dime_date", "qualify_result(resolved, &inst_result, result, &recallOpts)", -1);
                delete resolved;
                TeraScanGraph::release(phrases);
                TeraScanGraph::release(graph);
                return nullptr;
            }
            e->replace_result(resolved);
        }
    graph->merge_positions(phrases);
    return graph;
}

TeraScanGraph* DimeDateMethod::lookup(const char* query, int mode, AceReporter* rep) {
    // These two modes look for dates inside a longer text and return a graph with a result for
    // each place. In the other modes the whole query is one value, and the single result of scan
    // is wrapped into a graph, so callers get the same type either way.
    if (mode == DastOptions::FS_DETECT || mode == DastOptions::FS_COMPLETE) {
        TeraScanGraph* graph = detect(mode, query ? query : "", rep);
        if (!graph)
            return static_cast<TeraScanGraph*>(
                ace_check_failed_ptr("dime_date", __LINE__, "graph = detect(mode, query, rep)", 0, nullptr));
        return graph;
    }
    return dime_result_graph(scan(mode, query, rep), query, "dime_date", __LINE__,
                             "result = scan(mode, query, rep)", nullptr);
}
