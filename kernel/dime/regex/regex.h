// DimeRegex: one compiled regular expression (PCRE, 8-bit) with the limits
// every expression of the kernel runs under.
//
// Expressions come from queries and stored configurations, so they are
// treated as untrusted: the pattern length is capped, and every match runs
// under a match limit and a recursion limit (the PCRE build recurses on the
// machine stack). Patterns always compile for UTF-8, so hits fall on
// character boundaries; a subject that is not valid UTF-8 matches nothing.
//
//   DimeRegex re;
//   if (re.compile("\\d+", 0, rep) == 0) {
//       int ov[6];
//       int rc = re.exec(text, len, 0, 0, ov, 6);  // > 0: a match
//   }
//
// The kernel's allocator serves PCRE's allocations (set once at load), and
// PCRE's callout hook is cleared.
#pragma once

#include <cstddef>

class AceReporter;

class DimeRegex {
  public:
    // Longest pattern accepted (bytes).
    static constexpr size_t MAX_PATTERN = 8192;
    // Limits handed to every match.
    static constexpr unsigned long MATCH_LIMIT = 1000000;
    static constexpr unsigned long RECURSION_LIMIT = 5000;

    // Results of exec besides PCRE's own: the match ran into a limit, or the
    // subject is not valid UTF-8. Both count as no match.
    static constexpr int LIMITED = -1000;
    static constexpr int BAD_TEXT = -1001;

    DimeRegex() = default;
    ~DimeRegex() { clear(); }
    DimeRegex(const DimeRegex&) = delete;
    DimeRegex& operator=(const DimeRegex&) = delete;

    // Compiles pattern with options (PCRE compile options; UTF-8 is always
    // added). A null pattern gives -1 silently; a pattern over MAX_PATTERN
    // bytes or one PCRE refuses is reported to rep (when not null) as "Could
    // not parse regular expression '%s': '%s' at character %i" and gives -1.
    // 0 on success. Replaces an earlier expression.
    int compile(const char* pattern, int options, AceReporter* rep);
    // Frees the compiled expression.
    void clear();
    bool ok() const { return code != nullptr; }
    // The number of capturing groups; -1 without an expression.
    int capture_count() const;

    // Matches subject (len bytes) from start with PCRE exec options into
    // ovector (size ints). PCRE's result (> 0 the number of pairs set, 0
    // when the groups did not fit, PCRE_ERROR_NOMATCH, other errors), or
    // LIMITED / BAD_TEXT. The subject's UTF-8 is checked only when checked is
    // false; a caller that matches one subject several times passes true
    // after the first call.
    int exec(const char* subject, int len, int start, int options, int* ovector, int size,
             bool checked = false) const;

    // The byte position one character after pos in s (len bytes); len at the
    // end. Used to move on after an empty match.
    static int next_char(const char* s, int len, int pos);

  private:
    void* code = nullptr;   // pcre*
    void* extra = nullptr;  // pcre_extra* with the limits
};
