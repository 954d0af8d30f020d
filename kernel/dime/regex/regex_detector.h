// DimeRegexDetector: recognises parts of a free-form query that belong to
// certain fields, one regular expression per detector field. Registered in
// the detector registry as "REGEXP" with the type code "REGXD".
//
// Each pattern has at most one capturing group (its hits are the group's
// range, else the whole match), a penalty (every hit rates 255 - penalty)
// and an optional transformation applied to the matched text. Detection
// answers a scan graph whose nodes are the query's start, every hit's edges
// and its end, and whose edges hold the hits: candidate "<transformed or
// matched text>|<matched text>" with the pattern's index as its info.
//
// Stored payload behind "REGXD": reserved A, count, reserved B (ints); per
// pattern the expression, the transformation name (strings), penalty, index,
// a flag (ints; 1 when a transformation is stored) and then the
// transformation in its stored form.
#pragma once

#include <vector>

#include "ace/core/mem.h"
#include "dast/method/dast_method.h"
#include "dime/regex/regex.h"

class TeraTransform;

class DimeRegexDetector : public DastDetectorInterface {
  public:
    static constexpr const char* MAGIC = "REGXD";
    static constexpr const char* NAME = "REGEXP";

    // An empty detector (for read, or for set_patterns).
    DimeRegexDetector() = default;
    // n patterns with copies of the expressions, the penalties (null: 0) and
    // the transformation names (null: none); nothing is compiled yet.
    DimeRegexDetector(int n, const char* const* expressions, const int* penalties, const char* const* trafos);
    ~DimeRegexDetector() override;
    DimeRegexDetector(const DimeRegexDetector&) = delete;
    DimeRegexDetector& operator=(const DimeRegexDetector&) = delete;

    // Replaces the patterns as the constructor sets them (nothing compiled).
    // 0; -1 for n < 0.
    int set_patterns(int n, const char* const* expressions, const int* penalties, const char* const* trafos);

    // The detection graph of query (never null for a non-null query).
    TeraScanGraph* lookup(const char* query, int mode, AceReporter* rep) override;
    // Compiles every pattern and makes its transformation. 0; -1 (reported)
    // for an expression that does not compile, has two or more groups, or a
    // transformation name that no transform accepts.
    int make(TeraReader* reader, int field_type, AceReporter* rep, const char* filename) override;
    int clean() override;
    int magic() const override;
    const char* type_name() const override { return NAME; }
    int reconfigure(const DastDetectorInterface* other) override { return 0; }
    int read(AceFile* file) override;
    int save(AceFile* file) override;

    // The texts that expression matches in text, joined by "|", in arena;
    // null when nothing matches or the expression does not compile or has
    // two or more groups (reported to the default reporter). An empty match
    // moves on by one character.
    static const char* detect_regexp(const char* expression, const char* text, AceAttach* arena);

    int get_count() const { return (int)patterns.size(); }

    int reservedA = 0;  // stored and read back only
    int reservedB = 0;

  private:
    struct Pattern {
        char* regex = nullptr;           // in lat
        char* trafoName = nullptr;       // in lat; null without one
        TeraTransform* trafo = nullptr;  // owned
        int penalty = 0;
        int index = 0;
        DimeRegex compiled;
    };
    // Compiles expression: null expression, a PCRE refusal (reported) or two
    // or more groups (reported "Expected at most one capturing group in
    // regular expression '%s' but found %i") give -1.
    static int compile(DimeRegex* re, const char* expression, AceReporter* rep);

    AceAttach lat;
    std::vector<Pattern*> patterns;
};
