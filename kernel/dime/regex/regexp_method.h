// Two secondary methods that build no structure: the regular-expression
// method (DimeRegexpMethod, "REGEXP", type code "REXM") and the category
// method (DimeCategoryMethod, "CATEGORY", type code "CATM"). Neither answers
// lookup and both answer make with -2; a field that uses them is searched
// through the compare queries their eval creates, applied to the strings of
// the records being evaluated.
//
// The regular-expression method anchors the query's expression by call mode:
// exact "^core$", complete "^core", detect "core$", every other mode the core
// alone (the core is the query without one leading "^" and one trailing "$").
// The category method compares values with wildcard category patterns (a "?"
// matches any one byte), or in detect0 / detect1 with a case-insensitive
// expression found anywhere in the value.
//
// Stored payloads: "REXM" holds reserved (int), compile options (int), the
// magic "RXROP" and ignore_case (one byte); "CATM" holds one int.
#pragma once

#include "ace/core/mem.h"
#include "dast/method/dast_method.h"
#include "dime/regex/regex.h"
#include "dime/value/field_method.h"
#include "tera/result/query.h"
#include "tera/text/pattern_trie.h"

class AceOptionsParser;

// Rates a string 255 when the expression matches it, else 0. An expression
// that does not compile is reported once (at construction) and rates every
// string 0 and marks none.
class RegexpQuery : public TeraQuery {
  public:
    // Anchors query for mode (see above) and compiles it with options; a
    // failed compile is reported to rep. With as_is the query is the pattern
    // itself.
    RegexpQuery(int mode, const char* query, int options, AceReporter* rep, bool as_is = false);
    ~RegexpQuery() override = default;

    // 255 for any match (also one whose groups do not fit), 0 otherwise.
    int eval(const char* s) override;
    // The whole match and every captured group joined by "&" in arena; ""
    // when the groups do not fit; null without a match or an expression.
    // Throws AceException "Error in regular expression execution\n" for an
    // execution error other than a limit or text that is not UTF-8 (those
    // are no match, with one warning per query).
    const char* mark(const char* s, AceAttach* arena) override;

    const char* get_pattern() const { return pattern; }
    bool compiled() const { return regex.ok(); }

  private:
    // Warns once per query about a match stopped by a limit or bad text.
    void warn_limited(int rc);

    AceAttach lat;  // holds pattern
    char* pattern = nullptr;
    DimeRegex regex;
    bool warned = false;
};

// Compares a string with a wildcard category pattern by the stored mode:
// exact the whole string is a whole pattern; complete that, or a whole
// pattern is a prefix of the string; approx one of pattern and string is a
// prefix of the other; detect the whole string lies along one pattern path;
// other modes never match.
class CategoryQuery : public TeraQuery {
  public:
    CategoryQuery(int mode, const char* query) : pattern(query), mode(mode) {}
    ~CategoryQuery() override = default;

    // 255 or 0.
    int eval(const char* s) override;
    // The matched prefix of s in arena ("" without a match); s itself in the
    // modes that never match.
    const char* mark(const char* s, AceAttach* arena) override;

  private:
    // The bytes of s the mode's match covers; 0 for no match.
    int matched(const char* s) const;

    TeraPatternTrie pattern;
    int mode;
};

class DimeRegexpMethod : public DimeFieldMethod<DimeRegexpMethod> {
  public:
    static constexpr const char* MAGIC = "REXM";
    static constexpr const char* NAME = "REGEXP";

    ~DimeRegexpMethod() override = default;

    int read(AceFile* file) override;
    int save(AceFile* file) override;
    int make(TeraReader* reader, int field_type, AceReporter* rep, const char* filename) override {
        return -2;
    }
    int make_from_file(const char* filename, int field_type, AceReporter* rep) override { return -2; }

    DIME_CONFIGURE_OVERRIDES;
    // A RegexpQuery for mode and query (compile options, plus caseless with
    // ignore_case).
    TeraQuery* eval(int mode, const char* query, AceReporter* rep) override;

    // The recall option table, registered under "REGEXP".
    static AceOptionsParser* recall_parser();

    int compileOptions = 0;  // PCRE compile options
    int reserved = 0;        // stored and read back only
    bool ignoreCase = false;
};

class DimeCategoryMethod : public DimeFieldMethod<DimeCategoryMethod> {
  public:
    static constexpr const char* MAGIC = "CATM";
    static constexpr const char* NAME = "CATEGORY";

    ~DimeCategoryMethod() override = default;

    int read(AceFile* file) override;
    int save(AceFile* file) override;
    int make(TeraReader* reader, int field_type, AceReporter* rep, const char* filename) override {
        return -2;
    }
    int make_from_file(const char* filename, int field_type, AceReporter* rep) override { return -2; }
    // detect0: a caseless RegexpQuery of the query without "^" and "$";
    // detect1 the same for UTF-8; every other mode a CategoryQuery.
    TeraQuery* eval(int mode, const char* query, AceReporter* rep) override;

    int reserved = 0;  // stored and read back only
};
