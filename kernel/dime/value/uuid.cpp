// Parsing and printing of UUID values.
#include "dime/value/uuid.h"

#include <cstdio>
#include <cstring>

#include "ace/core/mem.h"
#include "ace/core/reporter.h"

namespace {

// The value of a hexadecimal digit; -1 for any other character.
int hex_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

int DimeUuid::init(const char* text) {
    // Needed before the early return too, so a null or empty text leaves the empty value.
    clear();
    if (!text || !*text) return -1;
    uint64_t* half = &high;
    int digits = 0;  // digits of the current half
    for (const char* p = text; *p; ++p) {
        // Tested before the character is looked at, so anything after the 32nd digit fails, even a
        // '}' or a blank. After the 16th digit it only moves on to low.
        if (digits == 16) {
            if (half == &low) {
                AceReporter::printf(AceReporter::follow_default(), "Too long UUID: '%s'", text);
                return -1;
            }
            half = &low;
            digits = 0;
        }
        const int v = hex_value(static_cast<unsigned char>(*p));
        if (v < 0) continue;
        *half = (*half << 4) | static_cast<uint64_t>(v);
        ++digits;
    }
    // 31 digits end in low with a count of 15; 16 digits end with a count of 16 but still in high.
    // Both are too short.
    if (half != &low || digits != 16) {
        AceReporter::printf(AceReporter::follow_default(), "Too short UUID: '%s'", text);
        return -1;
    }
    return 0;
}

bool DimeUuid::matches(const char* text) const {
    DimeUuid other;
    return other.init(text) == 0 && equals(other);
}

const char* DimeUuid::format(bool capital, bool compact, AceAttach* attach) const {
    // Tests only the 13th digit, so a value with other digits set can also give null.
    if (version() == 0 || !attach) return nullptr;
    char digits[33];
    std::snprintf(digits, sizeof digits, capital ? "%016llX%016llX" : "%016llx%016llx",
                  static_cast<unsigned long long>(high), static_cast<unsigned long long>(low));
    if (compact) return attach->strdup(digits, 32);
    // 32 digits, 4 hyphens and the terminating zero.
    char* out = static_cast<char*>(attach->malloc(37));
    // Groups of 8, 4, 4, 4 and 12 digits.
    static constexpr int kGroupEnds[] = {8, 12, 16, 20, 32};
    char* o = out;
    int from = 0;
    for (int end : kGroupEnds) {
        // from is 0 only for the first group, which takes no hyphen. The second then copies digits
        // 8 to 11.
        if (from) *o++ = '-';
        std::memcpy(o, digits + from, static_cast<size_t>(end - from));
        o += end - from;
        from = end;
    }
    *o = '\0';
    return out;
}
