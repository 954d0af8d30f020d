// AceException and the check reports.
//
// Conditions a function can return are negative int codes; the place where an
// internal check failed reports "%s:%d: ERROR in %s, error code %d\n" once
// through the default reporter (never throwing). Conditions that cannot be
// returned throw AceException, which every binding catches at its boundary.
#pragma once

#include <cstddef>

#include "ace/core/reporter.h"

class AceAttach;
class AceStringList;

class AceException {
  public:
    explicit AceException(const char* condition);
    // The detail is formatted printf-style (cut at 9,999 characters); a null
    // format leaves it null.
    AceException(const char* condition, const char* format, ...) ACE_PRINTF(3, 4);
    AceException(const AceException& other);
    AceException& operator=(const AceException&) = delete;
    virtual ~AceException();

    // Writes "condition: detail\n" (or "condition\n", "No Condition\n") through
    // AceReporter::print; to standard output for a null reporter.
    int print(AceReporter* reporter) const;
    // Appends the same text to a string list.
    int print_to(AceStringList* list) const;
    // "condition: detail" (or whichever is set) in the arena; null when neither is.
    char* get_text(AceAttach* arena) const;

    const char* condition;  // not owned; may be null
    char* detail;           // owned (AceMem); null when there is none
};

// Names a null argument; thrown and caught inside the Java binding.
class AceNullpointerException {
  public:
    explicit AceNullpointerException(const char* name);
    AceNullpointerException(const AceNullpointerException& other);
    AceNullpointerException& operator=(const AceNullpointerException&) = delete;
    ~AceNullpointerException();

    char* name;  // owned copy; null when no name was given
};

// Reports a failed check and returns result unchanged.
int ace_check_failed(const char* file, int line, const char* expression, long long value, int result);
void* ace_check_failed_ptr(const char* file, int line, const char* expression, long long value, void* result);
int ace_check_report(const char* file, int line, const char* message, long long value);
inline int ace_check_ptr(const void* p) {
    return p ? 0 : -1;
}
// The C library's description of an error number.
char* ace_strerror(int code, char* buffer, size_t size);

// The one check report of a failed step: names this file and line, the step's
// text and the value it gave, and yields -1 (use as `return ACE_FAILED(...)`).
#define ACE_FAILED(text, value) ace_check_failed(__FILE__, __LINE__, text, (long long)(value), -1)
// The same with a fixed module name in place of the file name (the date room
// reports as "dime_date").
#define ACE_FAILED_IN(module, text, value) ace_check_failed(module, __LINE__, text, (long long)(value), -1)

// if (!(cond)) return ace_check_failed(file, line, "cond", value, result);
#define ACE_CHECK(cond, value, result)                                                                 \
    do {                                                                                               \
        if (!(cond)) return ace_check_failed(__FILE__, __LINE__, #cond, (long long)(value), (result)); \
    } while (0)

// Evaluates an int expression; a negative result is reported and returned as -1.
#define ACE_CHECK_RC(expr)                                                                \
    do {                                                                                  \
        long long ace_rc_ = (expr);                                                       \
        if (ace_rc_ < 0) return ace_check_failed(__FILE__, __LINE__, #expr, ace_rc_, -1); \
    } while (0)
