// The double method: real-number keys in a sorted array, recalled by
// distance functions, with instant values in the shared arena.
#include "dime/number/double_method.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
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
#include "ace/core/time_analysis.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "dast/method/dast_field_flags.h"
#include "dast/method/dast_magic_constructor.h"
#include "dime/value/blanks.h"
#include "dime/value/options_table.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

// Builds, stores and searches an index of real numbers. make turns record texts into a strictly
// rising key array and an info map that share one index, with a sentinel at index 0; save and read
// carry both through a file. lookup finds the queried range by binary search, adds the keys inside
// it and on a perfect side at 255, then rates outward until the result takes no more. Values added
// later go unsorted into an extension, whose entry numbers follow the built ones. Modes DETECT0 to
// DETECT9 take their recall options from a process-wide table.
MagicConstructor<DastBaseMethod>::Node doubleMethodNode(dime_new<DimeDoubleMethod, DastBaseMethod>);

// The sentinel key in front of every real key.
constexpr double kSentinel = -DBL_MAX;

const DimeHandRow kDoubleBuildRows[] = {
    DimeHandRow::flag("secondary", "Use as a secondary method; primary index will be disabled"),
    DimeHandRow::real("smallest", 0, "The smallest value in the index"),
};

AceOptionsParser* double_build_parser() {
    return dime_options_parser<kDoubleBuildRows>(DIME_NO_PRIMARY);
}

// The bool is never read; its initialiser is there to enter both option tables in the registry
// while the program starts.
[[maybe_unused]] const bool kDoubleRegistered =
    dime_register_options("DOUBLE", double_build_parser(), DimeDoubleRecallOptions::recall_parser());

// The position of a name is the number stored in the options and in files, so the order must stay
// in step with the constants LINEAR, DIFF_OF_LOGS and SQRT_OF_DIFF.
const char* const kFunctions[] = {"LINEAR", "DIFF_OF_LOGS", "SQRT_OF_DIFF"};

void double_time_message(const char* text) {
    time_analysis_add(text, 0, ACE_TA_WALL, ACE_TA_MESSAGE, 1, 0);
}

// The leading number of text; false when there is none or it is not finite.
bool leading_double(const char* text, double* v, const char** end) {
    char* after = nullptr;
    *v = std::strtod(text, &after);
    // *end is set on failure too. A caller can then tell a text without a number (end at its
    // start) from one like "inf" that was read but is not finite.
    if (end) *end = after;
    return after != text && std::isfinite(*v);
}

// text with leading and trailing white space removed and inner runs of
// white space collapsed to one blank.
std::string trimmed(const char* text) {
    // isspace is undefined for negative values, which a plain char can hold for bytes above 127,
    // hence the cast.
    return dime_collapse_blanks(text,
                                [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

}  // namespace

// ---- Recall options ----

namespace {

using DoubleRow = DimeOptionRow<DimeDoubleRecallOptions>;
// The places are checked, the factor scaled and the function named by
// configure.
const DoubleRow kDoubleRows[] = {
    DoubleRow::integer("factor", 10000, "Scaling factor before further processing"),
    DoubleRow::integer("min_int_place", 1, "Minimum number of digits to be printed before decimal point",
                       &DimeDoubleRecallOptions::min_int_place),
    DoubleRow::integer("num_dec_place", 4, "Digits to be printed after decimal point",
                       &DimeDoubleRecallOptions::num_dec_place),
    DoubleRow::string("function", "LINEAR", "evaluation mode being LINEAR, DIFF_OF_LOGS, or SQRT_OF_DIFF"),
};

}  // namespace

AceOptionsParser* DimeDoubleRecallOptions::recall_parser() {
    return dime_options_parser<kDoubleRows>(DIME_WITH_PRIMARY);
}

// Parses into the shared parser first and changes the members after every check has passed, so a
// bad text leaves the options as they were.
int DimeDoubleRecallOptions::configure(const char* options, AceReporter* rep) {
    AceOptionsParser* parser = recall_parser();
    if (parser->parse(options, rep) < 0) return ACE_FAILED("parser->parse(string, rep)", -1);
    const int intPlaces = parser->get_int_value("min_int_place");
    const int decPlaces = parser->get_int_value("num_dec_place");
    if (intPlaces < 0 || intPlaces > MAX_PLACES || decPlaces < 0 || decPlaces > MAX_PLACES) {
        ACE_FAILED("min_int_place and num_dec_place within 0..100", intPlaces);
        return ACE_FAILED("parser->parse(string, rep)", -1);
    }
    const char* name = parser->get_string_value("function");
    // A name that matches none of the three, upper case included, leaves the method at LINEAR
    // without an error.
    function = LINEAR;
    for (int f = 0; f < 3; f++)
        if (name && std::strcmp(name, kFunctions[f]) == 0) function = f;
    // Fills the rows that carry a member pointer, the two digit counts. The function and the
    // factor have none and are set by hand around this call.
    dime_options_fetch(parser, kDoubleRows, this);
    // The option is given in hundredths: the default 10000 becomes 100.0, so in LINEAR mode a
    // distance of 0.5 costs 50 points.
    factor = parser->get_int_value("factor") / 100.0;
    primaryOptions.copy_from(parser);
    return 0;
}

int DimeDoubleRecallOptions::configure(const DimeDoubleRecallOptions* other) {
    primaryOptions = other->primaryOptions;
    function = other->function;
    dime_options_copy(kDoubleRows, this, *other);
    // Like function, factor has no member pointer in the table, so the table copy above does not
    // cover it.
    factor = other->factor;
    return 0;
}

int DimeDoubleRecallOptions::read(AceFile* file) {
    if (file->get_magic(MAGIC) != 0) return ACE_FAILED("version = file->get_magic(\"DOROP\")", -1);
    // Six ints, then the factor at the next multiple of 8.
    if (!AceBoundedReader(file).fits_at(1, 6 * 4 + 12, 4)) return ACE_FAILED("recallOpts.read(file)", -1);
    // The primary block holds three of the six ints, and the function and digit counts are the
    // rest. All values go into locals first, so a refused block leaves the current options
    // untouched.
    DimePrimaryRecallOptions primary;
    if (primary.read(file) < 0) return ACE_FAILED("primaryOptions.read(file)", -1);
    const int f = file->get_int();
    const int intPlaces = file->get_int();
    const int decPlaces = file->get_int();
    const double scale = file->get_double();
    if (intPlaces < 0 || intPlaces > MAX_PLACES || decPlaces < 0 || decPlaces > MAX_PLACES ||
        !std::isfinite(scale))
        return ACE_FAILED("recallOpts.read(file)", intPlaces);
    primaryOptions = primary;
    function = f;
    min_int_place = intPlaces;
    num_dec_place = decPlaces;
    factor = scale;
    return 0;
}

// The order of the fields is the stored format and must match read: primary options, function, the
// two digit counts, then the factor.
int DimeDoubleRecallOptions::save(AceFile* file) const {
    file->put_magic(MAGIC);
    if (primaryOptions.save(file) < 0) return ACE_FAILED("primaryOptions.save(file)", -1);
    file->put_int(function);
    file->put_int(min_int_place);
    file->put_int(num_dec_place);
    file->put_double(factor);
    return 0;
}

// The ten levels are one static table for the whole process, not part of a method. They start with
// default options, and a change through one caller is seen by every method. A call outside DETECT0
// to DETECT9 gives null.
DimeDoubleRecallOptions* DimeDoubleRecallOptions::detect_level(int call) {
    static DimeDoubleRecallOptions levels[10];
    if (call < DastOptions::DETECT0 || call > DastOptions::DETECT9) return nullptr;
    return &levels[call - DastOptions::DETECT0];
}

int DimeDoubleRecallOptions::set_custom(int call, const char* options, AceReporter* rep) {
    DimeDoubleRecallOptions* level = detect_level(call);
    if (!level) return -1;
    // Parsing into a temporary keeps the shared level unchanged when the text is bad. On success
    // the level number 0 to 9 is returned.
    DimeDoubleRecallOptions parsed;
    if (parsed.configure(options, rep) < 0) return -1;
    level->configure(&parsed);
    return call - DastOptions::DETECT0;
}

// For a numbered detect mode the shared level replaces the method's own options completely; they
// are not merged. The result is a reference, either into the static table or to this object.
const DimeDoubleRecallOptions& DimeDoubleRecallOptions::for_mode(int call) const {
    const DimeDoubleRecallOptions* level = detect_level(call);
    return level ? *level : *this;
}

// ---- Query ----

bool DoubleQuery::parse(const char* text, double* lower, double* upper) {
    *lower = *upper = 0;
    // A null text is invalid, with both bounds left at 0. lookup still searches with these bounds
    // when a query does not parse.
    if (!text) return false;
    double a = 0, b = 0;
    // The blanks in the format match any run of white space, so "3;9" and "3 ; 9" both give two
    // numbers. "3 abc" gives one and the rest is ignored; an empty text gives a negative count.
    const int n = std::sscanf(text, "%lf ; %lf ", &a, &b);
    if (n < 1 || !std::isfinite(a) || (n == 2 && !std::isfinite(b))) return false;
    // A single number is a range whose ends are equal. With two numbers their order does not
    // matter, as "9;3" also becomes 3 to 9.
    if (n == 1) b = a;
    *lower = std::min(a, b);
    *upper = std::max(a, b);
    return true;
}

// These codes are private to the double query and differ from those of DimeDirectQuery: 0 rates
// both sides, 1 accepts the range alone, 2 makes higher keys perfect and 3 lower ones.
int DoubleQuery::direction_of(int mode) {
    switch (mode) {
        case DastOptions::EXACT:
            return 1;
        case DastOptions::COMPLETE:
            return 2;
        case DastOptions::DETECT:
            return 3;
        default:
            return 0;
    }
}

DoubleQuery::DoubleQuery(const char* text, int mode, const DimeDoubleMethod* owner,
                         const DimeDoubleRecallOptions& options)
    : direction(direction_of(mode)),
      method(nullptr),
      function(options.function),
      factor(options.factor),
      smallest(owner ? owner->get_smallest() : 0) {
    // method stays null when the text does not parse, even though an owner was passed in.
    if (parse(text, &lower, &upper)) method = owner;
}

// Rates value v by its distance from bound b; it knows nothing of the range or direction, which
// rate and lookup handle. With factor 100, a distance of 0.25 gives 255 - 25 = 230 in LINEAR mode.
int DoubleQuery::quality(double v, double b) const {
    double d = 0;
    switch (function) {
        case DimeDoubleRecallOptions::LINEAR:
            d = std::fabs(b - v);
            break;
        case DimeDoubleRecallOptions::DIFF_OF_LOGS:
            // A logarithm needs a positive argument, so a key or bound at or below smallest rates
            // 0. With smallest 0, factor 100 and the values 1 and 2, the distance is 0.693 and the
            // rating 185.
            if (b - smallest <= 0 || v - smallest <= 0) return 0;
            d = std::fabs(std::log(b - smallest) - std::log(v - smallest));
            break;
        case DimeDoubleRecallOptions::SQRT_OF_DIFF:
            // The root stretches small distances: 0.25 becomes 0.5 and, at factor 100, costs 50
            // points instead of 25.
            d = std::sqrt(std::fabs(b - v));
            break;
        // A function number read from a file can be outside the known three; such options rate 0
        // for anything beyond the range.
        default:
            return 0;
    }
    const double q = 255 - d * factor;
    // Written as a negation so that a NaN also ends here; it would pass a plain q <= 0 test, and
    // converting it to int is undefined.
    if (!(q > 0)) return 0;
    return q >= 255 ? 255 : static_cast<int>(q);
}

int DoubleQuery::rate(double v) const {
    // NaN fails each comparison below and would count as a value above the range, which direction
    // 2 rates 255.
    if (!valid() || std::isnan(v)) return 0;
    if (v >= lower && v <= upper) return 255;
    const bool below = v < lower;
    switch (direction) {
        case 0:
            return below ? quality(v, lower) : quality(v, upper);
        case 2:
            return below ? quality(v, lower) : 255;
        case 3:
            return below ? 255 : quality(v, upper);
        default:
            return 0;
    }
}

// Text after the leading number is ignored, and a string without a number is rated as the value 0.
int DoubleQuery::eval(const char* s) {
    if (!s || !*s || !valid()) return 0;
    return rate(std::strtod(s, nullptr));
}

// ---- Extension ----

DimeDoubleMethodExt::DimeDoubleMethodExt(AceFileMapMem* mem, unsigned firstEntry, unsigned firstBase,
                                         bool withRev)
    : DimeInstantValues<double>(mem, "ARRAD", 0.0, "DimeDoubleMethodExt::valueLimitTo", true, firstEntry,
                                withRev, firstBase),
      firstEntryId(firstEntry),
      firstBaseId(firstBase) {}

// ---- Method: instant update ----

DimeDoubleMethod::~DimeDoubleMethod() {
    clean();
}

int DimeDoubleMethod::set_instant_enabled(bool value) {
    return dime_switch_instant(value, ext != nullptr, &instantEnabled,
                               "Double method has no instant extension.\n");
}

int DimeDoubleMethod::instant_extend(AceFileMapMem* mem, unsigned first_base_id, int field_type) {
    if (!mem) return ACE_FAILED("mem", 0);
    // Instant entries are numbered on from the built keys: with a keyCount of 4 the first instant
    // value gets entry 4. Without primary access both start numbers are 0.
    const bool indexed = (field_type & DastFieldFlags::PRIMARY_ACCESS) != 0;
    const bool reverse = indexed && (field_type & DastFieldFlags::IN_INDEX_STORAGE) != 0;
    make_extension(mem, indexed ? static_cast<unsigned>(keyCount) : 0, indexed ? first_base_id : 0, reverse);
    return 0;
}

// Adds the value of text; base_id, or -1 for a text without a finite
// number or a full arena.
int DimeDoubleMethod::add_instant_item(unsigned base_id, const char* text, AceReporter*) {
    if (!ext) return ACE_FAILED("instExt", 0);
    double v = 0;
    const char* end = nullptr;
    if (!leading_double(text ? text : "", &v, &end)) {
        // Text that was read but is not finite, such as "inf", is refused. A null text or one
        // without a leading number, such as "abc", goes on as the value 0; the test of text keeps
        // null out of the refusal.
        if (end != text && text) return ACE_FAILED("isfinite(value)", -1);
        v = 0;
    }
    const unsigned n = ext->values.count();
    unsigned at = ACE_NO_OFFSET;
    // The search covers count, not visible, so a value hidden by a snapshot is reused instead of
    // stored twice. It looks at instant values alone: a value equal to a built key still gets an
    // instant entry.
    for (unsigned i = 0; i < n && at == ACE_NO_OFFSET; i++)
        if (ext->values.get(i) == v) at = i;
    if (at == ACE_NO_OFFSET) at = ext->append(v);
    if (at == ACE_NO_OFFSET) return ACE_FAILED("valueStorage.append(value)", -1);
    // The value needs its place first, because the entry number recorded for base_id is derived
    // from that place.
    if (ext->record(ext->firstEntryId + at, base_id) < 0) return -1;
    return static_cast<int>(base_id);
}

// ---- Configuration ----

int DimeDoubleMethod::reconfigure(const DastBaseMethod* other) {
    // Settings can be taken over from another double method alone; the cast gives null for any
    // other kind.
    const auto* config_method = dynamic_cast<const DimeDoubleMethod*>(other);
    if (!config_method)
        return ACE_FAILED("config_method = dynamic_cast<const DimeDoubleMethod*> (method)", 0);
    buildFlags = config_method->buildFlags;
    return recallOpts.configure(&config_method->recallOpts) < 0
               ? ACE_FAILED("recallOpts.configure(&(config_method->recallOpts))", -1)
               : 0;
}

// "-secondary", "-smallest X". 0, or -1.
int DimeDoubleMethod::configure_build_options(const char* options, const TeraMap*) {
    AceOptionsParser* parser = double_build_parser();
    if (dime_configure_primary(parser, options, &buildFlags, &infoHandle) < 0) return -1;
    smallest = parser->get_double_value("smallest");
    return 0;
}

// ---- Build and storage ----

void DimeDoubleMethod::free_keys() {
    // Keys read from a mapped file are part of the mapping and must not be deleted. Arrays that
    // make allocated, or that an unmapped read returned, belong to the method.
    if (!mapped) AceMem::operator delete(keys);
    keys = nullptr;
    keyCount = 0;
    mapped = false;
}

// Builds the key array and info map; the key count (sentinel included),
// -1 on failure, -2 for a secondary method.
int DimeDoubleMethod::make(TeraReader* reader, int field_type, AceReporter* rep, const char*) {
    if (!(buildFlags & BUILD_PRIMARY)) return -2;
    if (!reader) return ACE_FAILED("reader", 0);
    // The old index goes before the first record is read. A build that stops early therefore
    // leaves keys null and keyCount 0, and lookup then skips the built part.
    free_keys();
    if (infoHandle) infoHandle->clear();
    if (!infoHandle) infoHandle = new AceIdMap;
    AceReporter::ptotal(rep, 100, nullptr);
    AceReporter::psect(rep, 50, "Reading File");
    AceReporter::ptotal(rep, -1000000, nullptr);
    // The pool holds the info lists until infoHandle->build has read them, so it must live to the
    // end of the build.
    AceBulk pool(100000);
    BMapOf<AceBulk::List*, double> values([](double a, double b) { return a < b ? -1 : a > b ? 1 : 0; });
    // The sentinel sorts in front of the real keys and takes index 0 with an empty list. Real keys
    // start at index 1, which the downward loops in lookup and get_entry_string rely on.
    values.find_or_insert(kSentinel);
    char* text = nullptr;
    unsigned info = 0;
    long long line = 0;
    int rc;
    while ((rc = reader->next(&text, &info, nullptr)) > 0) {
        const std::string clean = trimmed(text);
        double key = 0;
        const char* end = nullptr;
        // The whole text must be a number here, unlike in add_instant_item: "12a" draws a warning
        // and gets the key 0.
        if (!leading_double(clean.c_str(), &key, &end) || *end != '\0') {
            AceReporter::warning(rep, "'%s' not double, using key %lf \n", text, 0.0);
            key = 0;
        }
        // The bound itself is excluded: with -smallest 10 both 10 and 9.5 end the build with -1.
        // The 0 put in for an unreadable text goes through the same check.
        if (key <= smallest) {
            AceReporter::printf(rep, "Key %lf is smaller than or equal the minimal value %lf", key, smallest);
            return -1;
        }
        // Equal keys share one list, so "1.5" and "1.50" in records 3 and 8 make one key with two
        // infos.
        pool.append(values.find_or_insert(key), info);
        // A negative answer from the reporter stops the build in the middle of the input.
        if (AceReporter::ppset(rep, ++line, nullptr) < 0) return ACE_FAILED("rep->ppset(line)", -1);
    }
    if (rc < 0) return ACE_FAILED("reader->next(&string, &info, &location)", rc);
    AceReporter::pstop(rep, nullptr);
    const long long n = values.count();
    if (n > INT_MAX) return ACE_FAILED("keyCount <= INT_MAX", n);
    keys = static_cast<double*>(AceMem::operator new(static_cast<size_t>(n) * sizeof(double)));
    keyCount = static_cast<int>(n);
    std::vector<AceBulk::List*> lists(static_cast<size_t>(n), nullptr);
    int at = 0;
    // One walk fills keys and lists in step, so index k means the same key in the array and in the
    // info map built from the lists.
    values.for_each([&](double key, AceBulk::List** list) -> long long {
        keys[at] = key;
        lists[at++] = *list;
        return 0;
    });
    AceReporter::pset(rep, 70, "Filled Blocks");
    AceReporter::psect(rep, 80, "Make Info");
    if (infoHandle->build(static_cast<unsigned>(keyCount), lists.data()) < 0)
        return ACE_FAILED("infoHandle->build(count, lists)", -1);
    AceReporter::pstop(rep, "Made Info");
    if (field_type & DastFieldFlags::IN_INDEX_STORAGE) {
        // With a keyCount of 1 there is just the sentinel, which has no infos to reverse.
        if (keyCount > 1 && infoHandle->build_reverse() < 0)
            return ACE_FAILED("infoHandle->build_reverse()", -1);
        AceReporter::pset(rep, 80, "Reversed Info");
    }
    AceReporter::pset(rep, 100, "Finished");
    return keyCount;
}

// Pointers are reset after they are freed, so clean can run again: read calls it before loading
// and on failure, and the destructor calls it at the end.
int DimeDoubleMethod::clean() {
    free_keys();
    delete infoHandle;
    infoHandle = nullptr;
    drop_extension();
    return 0;
}

int DimeDoubleMethod::read(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    clean();
    return dime_guarded_read(this, "doubleMethod.read(file)", [&]() -> int {
        AceBoundedReader in(file);
        int32_t flags = 0;
        if (!in.get_int(&flags)) return ACE_FAILED("file->get_int()", -1);
        if (recallOpts.read(file) < 0) return ACE_FAILED("recallOpts.read(file)", -1);
        if (!in.fits_at(1, 8, 8)) return ACE_FAILED("smallest = file->get_double()", -1);
        const double least = file->get_double();
        int32_t count = 0;
        if (!in.get_int(&count) || count < 0) return ACE_FAILED("keyCount = file->get_int()", count);
        double* array = nullptr;
        if (count > 0 && !in.get_array(&array, count))
            return ACE_FAILED("keys = file->get_arr(keyCount)", count);
        // The members are set once the flags, options, smallest value, count and array have all
        // been read; a failure before this point leaves the cleaned, empty state.
        buildFlags = flags;
        smallest = least;
        keys = array;
        keyCount = count;
        // This has to be known before the check loop below, as its failure path calls clean, which
        // deletes the keys unless they are mapped.
        mapped = file->is_mapped();
        // Lookups search the keys: they must rise strictly and be numbers.
        for (int i = 0; i < keyCount; i++)
            if (std::isnan(keys[i]) || (i > 0 && !(keys[i - 1] < keys[i]))) {
                // Equal neighbours are refused as well as falling ones, because make stores each
                // key once.
                clean();
                return ACE_FAILED("keys ascending", i);
            }
        if (buildFlags & BUILD_PRIMARY) {
            infoHandle = new AceIdMap;
            if (infoHandle->read(file) < 0) {
                clean();
                return ACE_FAILED("infoHandle->read(file)", -1);
            }
        }
        return 0;
    });
}

// The parts are written in the order read expects: flags, recall options, smallest, key count,
// keys, then the info map of a primary method.
int DimeDoubleMethod::save(AceFile* file) {
    if (!file) return ACE_FAILED("file", 0);
    file->scan_part("Double Method");
    file->put_int(buildFlags);
    if (recallOpts.save(file) < 0) return ACE_FAILED("recallOpts.save(file)", -1);
    file->put_double(smallest);
    file->put_int(keyCount);
    if (keyCount > 0) {
        file->scan_part("Key Array");
        file->put_arr(static_cast<int64_t>(keyCount) * 8, keys, 8);
    }
    if (buildFlags & BUILD_PRIMARY) {
        file->scan_part("Hit Lists");
        // A primary method that was never built still writes an info map, an empty one, because
        // read expects one whenever the primary flag is set.
        AceIdMap empty;
        if ((infoHandle ? infoHandle : &empty)->save(file) < 0)
            return ACE_FAILED("infoHandle->save(file)", -1);
    }
    return 0;
}

// ---- Recall ----

const char* DimeDoubleMethod::format(double v, const DimeDoubleRecallOptions& o, AceAttach* lat) {
    if (!lat) return nullptr;
    // The extra 1 is for the decimal point, and the result is padded with zeros: 3 and 2 places
    // give width 6, so 2.5 prints as "002.50".
    const int width = o.min_int_place + o.num_dec_place + 1;
    // The first call with a null buffer just measures the text. A large value needs far more room
    // than width, so a fixed buffer would not do.
    const int n = std::snprintf(nullptr, 0, "%0*.*f", width, o.num_dec_place, v);
    if (n < 0) return nullptr;
    char* out = static_cast<char*>(lat->malloc(n + 1));
    if (std::snprintf(out, static_cast<size_t>(n) + 1, "%0*.*f", width, o.num_dec_place, v) != n)
        return nullptr;
    return out;
}

TeraQuery* DimeDoubleMethod::eval(int mode, const char* query, AceReporter*) {
    return new DoubleQuery(query, mode, this, recallOpts.for_mode(mode));
}

int DimeDoubleMethod::add_key(TeraResult* r, int k, int q, const DimeDoubleRecallOptions& o) {
    const AceIdValues v = infoHandle->get_values(static_cast<unsigned>(k));
    // Returns -1 for a key without records, such as the sentinel, so it never becomes a candidate.
    if (v.count == 0) return -1;
    const char* text = format(keys[k], o, &r->arena);
    return dime_add_candidate(r, q, text, v.count, v.values);
}

int DimeDoubleMethod::scan(const DoubleQuery& q, TeraResult* r, const DimeDoubleRecallOptions& o) {
    if (!q.valid()) return 0;
    // visible, not count, sets the end here, so values added after an active snapshot stay hidden.
    const unsigned n = ext->visible();
    for (unsigned i = 0; i < n; i++) {
        const double v = ext->values.get(i);
        const int quality = q.rate(v);
        // Instant values are stored in the order they came, so one refused rating says nothing
        // about the next and the loop must go on.
        if (!r->accept_quality(quality)) continue;
        unsigned* infos = nullptr;
        const int count = ext->hitList->get_infos(ext->firstEntryId + i, &infos, &r->arena, nullptr);
        if (count > 0)
            dime_add_candidate(r, quality, format(v, o, &r->arena), static_cast<unsigned>(count), infos);
    }
    return 0;
}

TeraScanGraph* DimeDoubleMethod::lookup(const char* query, int mode, AceReporter*) {
    if (!(buildFlags & BUILD_PRIMARY)) return nullptr;
    const DimeDoubleRecallOptions& o = recallOpts.for_mode(mode);
    auto* dq = new DoubleQuery(query, mode, this, o);
    const DimePrimaryRecallOptions& p = o.primaryOptions;
    std::unique_ptr<TeraResult> r(new TeraResult(query, p.min_value, p.num_cands, p.max_dist, dq));
    r->flags |= TeraResult::FLAG_RESOLVED;
    if (keys && keyCount > 0 && infoHandle) {
        // The index k is used on the keys and on the info map, so the search stays within the
        // shorter of the two. A stored file may hold different counts.
        const int count =
            std::min<int>(keyCount, static_cast<int>(std::min<unsigned>(infoHandle->numKeys, INT_MAX)));
        const int N = r->num_cands_wanted;
        const int dir = dq->direction;
        const double lower = dq->lower, upper = dq->upper;
        // F is the first key not below lower and E the first key above upper, so the range holds
        // the indexes F to E - 1. For the keys sentinel, 1, 2, 5 and the query "2;4", F is 2 and E
        // is 3.
        const int F = static_cast<int>(std::lower_bound(keys, keys + count, lower) - keys);
        const int E = static_cast<int>(std::upper_bound(keys, keys + count, upper) - keys);
        bool stopped = false;
        if (dir == 2) {
            // When the perfect side alone has at least as many keys as candidates are wanted, one
            // "..." stands for them. stopped then skips the rest of the built keys, those inside
            // the range included.
            if (count - E >= N) {
                double_time_message("Skip perfect higher candidates");
                dime_add_ellipsis(r.get());
                stopped = true;
            } else {
                double_time_message("Produce perfect higher candidates");
                for (int k = E; k < count && r->accept_quality(255); k++) add_key(r.get(), k, 255, o);
            }
        } else if (dir == 3) {
            // F - 1 is the number of real keys below the range, as index 0 is the sentinel; the
            // loop further down ends at 1 for the same reason.
            if (F - 1 >= N) {
                double_time_message("Skip perfect lower candidates");
                dime_add_ellipsis(r.get());
                stopped = true;
            } else {
                double_time_message("Produce perfect lower candidates");
                for (int k = F - 1; k >= 1 && r->accept_quality(255); k--) add_key(r.get(), k, 255, o);
            }
        }
        // F is 0 just when no key at all, not even the sentinel, lies below the lower bound.
        if (!stopped && F > 0) {
            if (E - F >= N) {
                double_time_message("Skip perfect candidates");
                dime_add_ellipsis(r.get());
                stopped = true;
            } else {
                for (int k = F; k < E; k++) add_key(r.get(), k, 255, o);
            }
        }
        if (!stopped) {
            // The bounds are rated even for a query that did not parse (0..0).
            DoubleQuery rater("0", mode, this, o);
            // Walks down from the range. Ratings do not rise with distance, so the first one the
            // result refuses ends the loop. Direction 3 skips this side because its lower keys
            // were already added at 255.
            if (dir == 0 || dir == 2)
                for (int k = F - 1; k >= 1; k--) {
                    if (infoHandle->get_values(static_cast<unsigned>(k)).count == 0) continue;
                    const int q = rater.quality(keys[k], lower);
                    if (!r->accept_quality(q) || add_key(r.get(), k, q, o) == 0) break;
                }
            // The same walk upwards, skipped for direction 2, whose higher keys were added above.
            // An exact query, direction 1, takes neither walk.
            if (dir == 0 || dir == 3)
                for (int k = E; k < count; k++) {
                    if (infoHandle->get_values(static_cast<unsigned>(k)).count == 0) continue;
                    const int q = rater.quality(keys[k], upper);
                    if (!r->accept_quality(q) || add_key(r.get(), k, q, o) == 0) break;
                }
        }
    }
    // The instant values are scanned even when the built part stopped at "...".
    if (instant_on() && scan(*dq, r.get(), o) < 0) {
        ace_check_failed(__FILE__, __LINE__, "instExt->scan(dquery, result)", -1, -1);
        return nullptr;
    }
    TeraScanGraph* graph = TeraScanGraph::from_result(r.get(), query, -1);
    // The graph holds the result from here on, so the pointer is let go without deleting it. Until
    // then it frees the result on an early exit.
    r.release();
    return graph;
}

// ---- Entries ----

int64_t DimeDoubleMethod::entry_of(unsigned base_id) const {
    // Base ids from firstBaseId on belong to the instant part, but they can be traced back only
    // with a reverse list. Other ids go to the reverse table of the info map.
    if (instant_on() && ext->revList && base_id >= ext->firstBaseId) return ext->first_entry(base_id);
    if (!infoHandle || !keys) return -1;
    const unsigned k = infoHandle->reverse_lookup(base_id);
    // The unsigned "not found" value would turn into the large positive entry 4294967295 in 64
    // bits, so it is mapped to -1 by hand.
    return k == 0xFFFFFFFFu ? -1 : static_cast<int64_t>(k);
}

bool DimeDoubleMethod::value_of_entry(int64_t entry, double* v) {
    if (entry < 0) return false;
    // Built entries come first and instant ones follow: with firstEntryId 4, entry 6 is the
    // instant value at position 2. Positions at or beyond visible are treated as unknown.
    if (instant_on() && entry >= keyCount && entry >= ext->firstEntryId) {
        const int64_t at = entry - ext->firstEntryId;
        if (at >= ext->visible()) return false;
        *v = ext->values.get(static_cast<unsigned>(at));
        return true;
    }
    if (!keys || entry >= keyCount) return false;
    *v = keys[entry];
    return true;
}

const char* DimeDoubleMethod::show(unsigned base_id, AceAttach* lat) {
    double v = 0;
    // Uses the method's own digit settings; the numbered detect levels affect the text of lookup
    // candidates, not this one.
    return lat && value_of_entry(entry_of(base_id), &v) ? format(v, recallOpts, lat) : nullptr;
}

int DimeDoubleMethod::get_entry_infos(unsigned info, unsigned** entries, AceAttach* lat) {
    return entries && lat ? dime_one_entry(entry_of(info), entries, lat) : -1;
}

int DimeDoubleMethod::get_num_entries() {
    // The count includes the sentinel as entry 0. The sum is made in 64 bits and cut to the int
    // range afterwards.
    int64_t n = keyCount;
    if (instant_on()) n += ext->visible();
    return static_cast<int>(std::min<int64_t>(n, INT_MAX));
}

bool DimeDoubleMethod::has_entry_infos() {
    // Reports false while instant update is on, even with an info map loaded.
    return infoHandle != nullptr && !instant_on();
}

const char* DimeDoubleMethod::get_entry_string(int entry, AceAttach* lat) {
    if (!lat) return nullptr;
    // Entry 0 is the sentinel, shown as an empty text instead of its huge negative number.
    // Negative entries are treated alike, while one past the end gives null.
    if (entry <= 0) return lat->strdup("", 0);
    double v = 0;
    return value_of_entry(entry, &v) ? format(v, recallOpts, lat) : nullptr;
}
