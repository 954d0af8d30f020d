// DimeDoubleMethod: the double method, registered as "DOUBLE" with the type
// code "DOUBL". It indexes real numbers (prices, measures, co-ordinates) in
// one ascending array of distinct keys, whose entry 0 is a sentinel (the
// lowest finite double), with an info map (AceIdMap) from key index to the
// records holding the key. A lookup finds the queried number or range by
// binary search and rates the neighbouring keys by a distance function
// (DimeDoubleRecallOptions: LINEAR, DIFF_OF_LOGS, SQRT_OF_DIFF) scaled by a
// factor. Its instant-update extension DimeDoubleMethodExt appends new
// values in the shared arena.
//
// Numbers that are not finite ("nan", "inf") count as no number: a key text
// holding one is warned about and built as 0, a query holding one is
// invalid, and adding one by instant update fails.
//
// In the call modes detect0 to detect9 the method uses the process-wide
// record of that level (DimeDoubleRecallOptions::detect_level) instead of
// its own recall options; set_custom fills a record from an option string.
//
// Stored payload behind "DOUBL": build flags (int); the recall options
// ("DOROP": min_value, max_dist, num_cands, function, min_int_place,
// num_dec_place as ints, factor as a double); smallest (double); the key
// count (int); the keys (count x 8 bytes, 8-aligned) when there are any; the
// info map ("IDMAP") of a primary method.
#pragma once

#include <cstdint>

#include "ace/core/mem.h"
#include "dast/method/dast_method.h"
#include "dast/method/dast_options.h"
#include "dime/number/instant_values.h"
#include "dime/value/field_method.h"
#include "dime/value/options_record.h"
#include "tera/result/query.h"

class AceIdMap;
class AceOptionsParser;
class AceReporter;

class DimeDoubleRecallOptions : public DimeOptionsRecord {
  public:
    static constexpr const char* MAGIC = "DOROP";
    enum Function { LINEAR = 0, DIFF_OF_LOGS = 1, SQRT_OF_DIFF = 2 };
    // Bounds of min_int_place and num_dec_place.
    static constexpr int MAX_PLACES = 100;

    // The recall table (factor, min_int_place, num_dec_place, function, then
    // the primary block), made once.
    static AceOptionsParser* recall_parser();
    // Parses options; the empty text restores the defaults. factor is read
    // in percent; an unknown function name gives LINEAR. 0; -1 with the check
    // report "parser->parse(string, rep)" (also for places outside 0..100),
    // the options unchanged.
    int configure(const char* options, AceReporter* rep);
    // Copies every setting of other. 0.
    int configure(const DimeDoubleRecallOptions* other);
    // The stored block "DOROP". 0; -1 after a check report.
    int read(AceFile* file);
    int save(AceFile* file) const;

    // The record of call mode detect0 to detect9 (process-wide, made on
    // first use with the defaults); null for every other mode.
    static DimeDoubleRecallOptions* detect_level(int call);
    // Parses options into the record of call mode call. The level 0..9; -1
    // for another mode or options that do not parse (nothing changed).
    static int set_custom(int call, const char* options, AceReporter* rep);
    // The options a call in mode call uses: the detect level's record, or own.
    const DimeDoubleRecallOptions& for_mode(int call) const;

    DimePrimaryRecallOptions primaryOptions;  // min_value, max_dist, num_cands
    int function = LINEAR;                    // Function
    int min_int_place = 1;                    // digits at least before the decimal point
    int num_dec_place = 4;                    // digits after the decimal point
    double factor = 100.0;                    // the factor option / 100
};

class DimeDoubleMethod;

// Rates a number against a queried number or range.
class DoubleQuery : public TeraQuery {
  public:
    // Parses text ("%lf ; %lf "); direction by call mode: exact 1, complete 2
    // (higher values perfect), detect 3 (lower values perfect), others 0.
    DoubleQuery(const char* text, int mode, const DimeDoubleMethod* method,
                const DimeDoubleRecallOptions& options);
    ~DoubleQuery() override = default;

    // 0 for a null or empty string and for an invalid query; else the rating
    // of the string's leading number.
    int eval(const char* s) override;
    // The rating of v (0..255); 0 for an invalid query.
    int rate(double v) const;
    // The quality of v against bound b.
    int quality(double v, double b) const;

    // Parses a query text; false (both bounds 0) when it is invalid.
    static bool parse(const char* text, double* lower, double* upper);
    static int direction_of(int mode);

    bool valid() const { return method != nullptr; }

    double lower = 0;                // lower bound
    double upper = 0;                // upper bound
    int direction = 0;               // 0 both sides, 1 exact, 2 higher perfect, 3 lower perfect
    const DimeDoubleMethod* method;  // null: invalid
    int function;                    // the options' distance function
    double factor;                   // the options' factor
    double smallest;                 // the method's smallest value
};

// The double method's instant extension: instant values (8 bytes,
// "ARRAD"), hitList from the first entry id, revList with the index bit and
// IN_INDEX_STORAGE.
class DimeDoubleMethodExt : public DimeInstantValues<double> {
  public:
    DimeDoubleMethodExt(AceFileMapMem* mem, unsigned firstEntry, unsigned firstBase, bool withRev);

    unsigned firstEntryId;  // entry of the first instant value
    unsigned firstBaseId;   // first base id of the instant part
};

class DimeDoubleMethod
    : public DimeInstantMethod<DimeDoubleMethod, DimeDoubleMethodExt, DimeDoubleRecallOptions> {
  public:
    static constexpr const char* MAGIC = "DOUBL";
    static constexpr const char* NAME = "DOUBLE";
    static constexpr int BUILD_PRIMARY = 1;

    DimeDoubleMethod() = default;
    ~DimeDoubleMethod() override;

    DIME_INSTANT_OVERRIDES;
    DIME_OPTIONS_METHOD_OVERRIDES;
    DIME_ENTRY_OVERRIDES;

    // v formatted with the options' places ("%0*.*f") in lat; null when it
    // cannot be formatted.
    static const char* format(double v, const DimeDoubleRecallOptions& options, AceAttach* lat);

    double get_smallest() const { return smallest; }
    int get_key_count() const { return keyCount; }
    const double* get_keys() const { return keys; }
    const AceIdMap* get_info_handle() const { return infoHandle; }

  private:
    int64_t entry_of(unsigned base_id) const;
    // The value of an entry; false when there is none.
    bool value_of_entry(int64_t entry, double* v);
    int add_key(TeraResult* r, int k, int q, const DimeDoubleRecallOptions& o);
    int scan(const DoubleQuery& q, TeraResult* r, const DimeDoubleRecallOptions& o);
    void free_keys();

    int buildFlags = 0;                  // BUILD_PRIMARY
    int keyCount = 0;                    // keys, the sentinel included
    double* keys = nullptr;              // ascending; keys[0] is the sentinel
    AceIdMap* infoHandle = nullptr;      // key index -> infos (owned)
    bool mapped = false;                 // keys point into a mapped file
    double smallest = 0;                 // every key must lie above it
};
