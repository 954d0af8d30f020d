// AceException, AceNullpointerException and the check reports.
#include "ace/core/exception.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ace/core/mem.h"
#include "ace/core/string_list.h"

namespace {

// Null stays null, so a missing detail or name remains distinguishable from an empty one. The
// bytes come from AceMem, which is why the destructors release them with AceMem::operator delete.
char* copy_text(const char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text);
    char* p = static_cast<char*>(AceMem::operator new(n + 1));
    std::memcpy(p, text, n + 1);
    return p;
}

bool is_line_break(char c) {
    return c == '\r' || c == '\n';
}

// Copy of text without line breaks at both ends, in the arena.
const char* clean_ends(const char* text, AceAttach& arena) {
    const char* b = text;
    while (*b && is_line_break(*b)) ++b;
    // Stopping at b keeps text made only of line breaks from running backwards and yields an empty
    // string. Breaks inside the text stay: "\nx > 0\r\n" becomes "x > 0".
    const char* e = b + std::strlen(b);
    while (e > b && is_line_break(e[-1])) --e;
    return arena.strdup(b, e - b);
}

// The printed text: "condition: detail\n" or "condition\n".
int exception_text(const AceException& ex, char* out, size_t size) {
    AceAttach arena;
    const char* cond = ex.condition ? clean_ends(ex.condition, arena) : "No Condition";
    if (ex.detail) return std::snprintf(out, size, "%s: %s\n", cond, clean_ends(ex.detail, arena));
    return std::snprintf(out, size, "%s\n", cond);
}

}  // namespace

AceException::AceException(const char* cond) : condition(cond), detail(nullptr) {}

AceException::AceException(const char* cond, const char* format, ...) : condition(cond), detail(nullptr) {
    if (!format) return;
    char buf[ACE_MESSAGE_BUFFER];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    buf[sizeof buf - 1] = 0;
    detail = copy_text(buf);
}

// The detail is duplicated because each object's destructor frees its own; the condition pointer
// is shared and must outlive both objects.
AceException::AceException(const AceException& other)
    : condition(other.condition), detail(copy_text(other.detail)) {}

AceException::~AceException() {
    AceMem::operator delete(detail);
}

int AceException::print(AceReporter* reporter) const {
    // With a buffer of 10,000 characters per part, the longest formatted detail (9,999) still
    // leaves room for a condition of 9,997 beside ": ", the newline and the terminator; anything
    // longer is cut at the end.
    char buf[2 * ACE_MESSAGE_BUFFER];
    exception_text(*this, buf, sizeof buf);
    // A null reporter means standard output here, not the default reporter, and the result is 0
    // whatever the write did.
    if (!reporter) {
        std::fputs(buf, stdout);
        std::fflush(stdout);
        return 0;
    }
    return AceReporter::print(reporter, buf);
}

int AceException::print_to(AceStringList* list) const {
    if (!list) return -1;
    char buf[2 * ACE_MESSAGE_BUFFER];
    exception_text(*this, buf, sizeof buf);
    return list->append(buf, 0, 0);
}

char* AceException::get_text(AceAttach* arena) const {
    if (!arena) return nullptr;
    if (condition && detail) {
        size_t a = std::strlen(condition), b = std::strlen(detail);
        // Two bytes for ": " and one for the terminator, which the last memcpy brings along: "n >
        // 0" and "n is 0" take 5 + 6 + 3 = 14. Unlike the printed text, line breaks at the ends
        // are kept.
        char* p = static_cast<char*>(arena->malloc(int64_t(a + b + 3)));
        std::memcpy(p, condition, a);
        std::memcpy(p + a, ": ", 2);
        std::memcpy(p + a + 2, detail, b + 1);
        return p;
    }
    if (condition) return arena->strdup(condition);
    if (detail) return arena->strdup(detail);
    return nullptr;
}

AceNullpointerException::AceNullpointerException(const char* n) : name(copy_text(n)) {}
AceNullpointerException::AceNullpointerException(const AceNullpointerException& other)
    : name(copy_text(other.name)) {}
AceNullpointerException::~AceNullpointerException() {
    AceMem::operator delete(name);
}

namespace {
// Both separators count, so "kernel/ace/core/avl.h" gives "avl.h". The result points into file, or
// is "" for null.
const char* base_name(const char* file) {
    if (!file) return "";
    const char* base = file;
    for (const char* p = file; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}
}  // namespace

int ace_check_report(const char* file, int line, const char* message, long long value) {
    return AceReporter::printf(AceReporter::follow_default(), "%s:%d: ERROR in %s, error code %lld\n",
                               base_name(file), line, message ? message : "", value);
}

// The value is only reported and the result only returned: a step that gave -5 under ACE_CHECK_RC
// logs -5 but hands back -1.
int ace_check_failed(const char* file, int line, const char* expression, long long value, int result) {
    ace_check_report(file, line, expression, value);
    return result;
}

void* ace_check_failed_ptr(const char* file, int line, const char* expression, long long value,
                           void* result) {
    ace_check_report(file, line, expression, value);
    return result;
}

char* ace_strerror(int code, char* buffer, size_t size) {
    if (!buffer || size == 0) return buffer;
    // The GNU strerror_r returns a pointer to the text (maybe not in buffer).
    char tmp[256];
    tmp[0] = 0;
    // The text is copied out of wherever it lies, so the caller always gets its own buffer back,
    // cut to size.
    const char* text = strerror_r(code, tmp, sizeof tmp);
    if (!text || !*text)
        std::snprintf(buffer, size, "Error retrieving description for error %d", code);
    else
        std::snprintf(buffer, size, "%s", text);
    return buffer;
}
