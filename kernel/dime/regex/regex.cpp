// The compiled regular expression: compile with limits, match, allocator
// hooks.
#include "dime/regex/regex.h"

#include <pcre.h>

#include <cstring>

#include "ace/core/mem.h"
#include "ace/core/reporter.h"

namespace {

void* pcre_alloc(size_t size) {
    return AceMem::operator new(size);
}
void pcre_release(void* p) {
    if (p) AceMem::operator delete(p);
}

// PCRE allocates through the kernel allocator; no callouts run.
struct PcreHooks {
    // Runs while static objects are built. The allocate and release hooks are set as pairs, since
    // a block must go back to the allocator it came from.
    PcreHooks() {
        pcre_malloc = pcre_alloc;
        pcre_free = pcre_release;
        pcre_stack_malloc = pcre_alloc;
        pcre_stack_free = pcre_release;
        pcre_callout = nullptr;
    }
} pcreHooks;

}  // namespace

int DimeRegex::compile(const char* pattern, int options, AceReporter* rep) {
    // Dropping the old expression first means that every failure below leaves the object empty,
    // with ok() false.
    clear();
    if (!pattern) return -1;
    // A pattern of exactly MAX_PATTERN bytes still passes. The message prints only the first 64
    // bytes of a longer one.
    if (std::strlen(pattern) > MAX_PATTERN) {
        if (rep)
            AceReporter::printf(rep, "Could not parse regular expression '%.64s...': '%s' at character %i\n",
                                pattern, "pattern too long", (int)MAX_PATTERN);
        return -1;
    }
    const char* error = nullptr;
    int offset = 0;
    pcre* re = pcre_compile(pattern, options | PCRE_UTF8, &error, &offset, nullptr);
    if (!re) {
        if (rep)
            AceReporter::printf(rep, "Could not parse regular expression '%s': '%s' at character %i\n",
                                pattern, error ? error : "", offset);
        return -1;
    }
    // The block is built by hand, without a study step. The flags tell PCRE which fields are
    // filled in, here just the two limits.
    auto* ex = static_cast<pcre_extra*>(AceMem::operator new(sizeof(pcre_extra)));
    std::memset(ex, 0, sizeof *ex);
    ex->flags = PCRE_EXTRA_MATCH_LIMIT | PCRE_EXTRA_MATCH_LIMIT_RECURSION;
    ex->match_limit = MATCH_LIMIT;
    ex->match_limit_recursion = RECURSION_LIMIT;
    code = re;
    extra = ex;
    return 0;
}

// Resetting both pointers makes a second call harmless, which compile and the destructor rely on.
void DimeRegex::clear() {
    if (code) pcre_free(code);
    if (extra) AceMem::operator delete(extra);
    code = nullptr;
    extra = nullptr;
}

int DimeRegex::capture_count() const {
    if (!code) return -1;
    int n = 0;
    if (pcre_fullinfo(static_cast<const pcre*>(code), nullptr, PCRE_INFO_CAPTURECOUNT, &n) != 0) return -1;
    return n;
}

int DimeRegex::exec(const char* subject, int len, int start, int options, int* ovector, int size,
                    bool checked) const {
    if (!code || !subject) return PCRE_ERROR_NOMATCH;
    // Passing checked as true is a promise that this same subject has already gone through a call
    // that validated it; PCRE's behaviour on invalid UTF-8 is undefined without the check.
    if (checked) options |= PCRE_NO_UTF8_CHECK;
    const int rc = pcre_exec(static_cast<const pcre*>(code), static_cast<const pcre_extra*>(extra), subject,
                             len, start, options, ovector, size);
    switch (rc) {
        // Both limits fold into one code, so callers need not know which was hit. It is negative,
        // like PCRE's own errors, so a test for rc > 0 still works.
        case PCRE_ERROR_MATCHLIMIT:
        case PCRE_ERROR_RECURSIONLIMIT:
            return LIMITED;
        case PCRE_ERROR_BADUTF8:
        case PCRE_ERROR_BADUTF8_OFFSET:
            return BAD_TEXT;
        default:
            return rc;
    }
}

// Steps over UTF-8 continuation bytes (10xxxxxx). For C3 A9 at position 0 it moves to 1, sees A9
// and returns 2. Below len it advances by at least one byte, which keeps search loops finite.
int DimeRegex::next_char(const char* s, int len, int pos) {
    if (pos >= len) return len;
    ++pos;
    while (pos < len && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
    return pos;
}
