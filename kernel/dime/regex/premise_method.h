// The premise method (DimePremiseMethod, "PREMISE", type code "PREM1") for
// house numbers: a number, optionally a range with a parity ("12-18", "12!"
// even, "12%" odd, "12*" both), an extension letter or letter range ("12a",
// "12a-c") and any further text. It stores no strings: it is a secondary
// method whose only structure is a regular-expression detector with two
// fixed patterns that find house numbers in free-form input. Its query,
// DimePremiseQuery, parses a house number and rates another one against it
// by penalties for a wrong number, a number outside a range, a wrong parity,
// a wrong or missing extension and a different remainder.
//
// Stored payload behind "PREM1": the magic "PREM1" again (a version mark),
// a reserved int, the detector's block, the recall options block ("PREOP":
// the five ints, then extension_penalty and use_lcs as bytes).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ace/core/mem.h"
#include "dast/method/dast_method.h"
#include "dime/regex/regex_detector.h"
#include "dime/value/field_method.h"
#include "tera/result/query.h"

class AceOptionsParser;

class DimePremiseRecallOptions {
  public:
    // The recall table (registered under "PREMISE").
    static AceOptionsParser* recall_parser();
    // The options of exact mode: every penalty and display_minqual 255,
    // extension_penalty on, use_lcs off. One shared set.
    static const DimePremiseRecallOptions& exact();

    // Parses options. 0; -1 with the check report "parser->parse(config_string,
    // rep)", the options unchanged. The four penalties lie in 0 .. 255: another
    // value is refused the same way, after the warning "Premise penalty '%s'
    // must lie between 0 and 255, not %d".
    int configure(const char* options, AceReporter* rep);
    // Copies other. 0.
    int configure(const DimePremiseRecallOptions* other);
    // The "PREOP" block; -1 (check report, options unchanged) for a missing
    // magic or a penalty outside 0 .. 255.
    int read(AceFile* file);
    int save(AceFile* file) const;

    int missing_extension = 20;
    int incorrect_extension = 50;
    int boundary_fault = 60;
    int parity_fault = 30;
    int display_minqual = 0;
    bool extension_penalty = false;
    bool use_lcs = false;
};

// The process-wide record of call mode mode (detect0 to detect9), at the
// defaults until set_premise_custom changes it; null for every other mode. A
// premise method that runs in a detect mode rates with that record.
DimePremiseRecallOptions* dime_premise_detect_options(int mode);
// Parses options into the record of mode (every option back to its default
// first). 0; -1 for a mode outside detect0 to detect9 or a refused option
// string (the record unchanged).
int set_premise_custom(int mode, const char* options);

// A parsed house number that rates others against itself.
class DimePremiseQuery : public TeraQuery {
  public:
    // One parse of a house-number text (no options: no LCS masks).
    struct Parse {
        int number = 0;          // leading number; 0 when none
        int rangeEnd = 0;        // 0 when no range
        int parity = 0;          // 0 none, 1 odd, 2 even, 3 both
        int extension = 0;       // first extension letter 'A'..'Z', 0 when none
        int extensionEnd = 0;    // last letter of an extension range, 0 when none
        std::string remainder;   // unparsed rest ("" when none)
        bool rangeFlag = false;  // the text holds a range or parity sign
        bool hasRemainder() const { return !remainder.empty(); }
        bool isRange() const { return rangeEnd > 0; }
    };
    static Parse parse(const char* text);

    // Parses text; options (not owned) must outlive the query.
    DimePremiseQuery(const char* text, const DimePremiseRecallOptions* options);
    ~DimePremiseQuery() override = default;

    // 255 minus the penalty of s against the query (with use_lcs the LCS
    // quality when larger); 0 for a null string.
    int eval(const char* s) override;
    // With a range in the query, s. Otherwise the query's text when s holds
    // one of "!%*-" and rates at display_minqual or more; else s.
    const char* mark(const char* s, AceAttach* arena) override;

    // The penalty of entry e against query q under options o.
    static int penalty(const Parse& q, const Parse& e, const DimePremiseRecallOptions& o);

    const Parse& get_parse() const { return q; }

  private:
    std::string text;
    Parse q;
    std::unique_ptr<uint64_t[]> masks;  // 256 masks with use_lcs
    int textBytes = 0;
    const DimePremiseRecallOptions* options;
};

class DimePremiseMethod : public DimeFieldMethod<DimePremiseMethod> {
  public:
    static constexpr const char* MAGIC = "PREM1";
    static constexpr const char* NAME = "PREMISE";
    // The two house-number patterns of the detector.
    static const char* const PATTERNS[2];

    ~DimePremiseMethod() override = default;

    // fs_detect and fs_complete: the detector's graph with candidate flag 4
    // (re-evaluate in secondary fields) on every candidate; null otherwise.
    TeraScanGraph* lookup(const char* query, int mode, AceReporter* rep) override;
    // The detector's make; -2 on success (no primary access), -1 on failure.
    int make(TeraReader* reader, int field_type, AceReporter* rep, const char* filename) override;
    int make_from_file(const char* filename, int field_type, AceReporter* rep) override;
    int read(AceFile* file) override;
    int save(AceFile* file) override;
    DIME_CONFIGURE_OVERRIDES;
    // exact: a query with the exact options; otherwise with recallOpts.
    TeraQuery* eval(int mode, const char* query, AceReporter* rep) override;
    int add_instant_item(unsigned base_id, const char* text, AceReporter* rep) override {
        return (int)base_id;
    }

    int reserved = 0;
    DimePremiseRecallOptions recallOpts;
    DimeRegexDetector patternDetector;
};
