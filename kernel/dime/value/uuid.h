// DimeUuid: the 128-bit value of a universally unique identifier, as the UUID
// method stores, sorts, compares and shows it (also named Uuid).
//
// Text forms: 32 hexadecimal digits in either case; every other character
// (hyphens, braces, blanks) is skipped wherever it stands, but nothing at all
// may follow the 32nd digit. Printed forms: the 8-4-4-4-12 form with hyphens,
// or the 32 digits alone, in lower or upper case. The value with both halves
// 0 is the empty value; it alone has no printed form.
#pragma once

#include <cstdint>

class AceAttach;

class DimeUuid {
  public:
    // Both halves 0 (the empty value).
    void clear() { high = low = 0; }
    bool empty() const { return high == 0 && low == 0; }

    // Parses text. 0; -1 for a null or empty text (silently), for a text with
    // anything after its 32nd digit ("Too long UUID: '%s'") or with fewer than
    // 32 digits ("Too short UUID: '%s'"), both through the default reporter.
    // After a failure the value holds the digits read until then.
    int init(const char* text);

    // -1, 0 or 1 by the unsigned high halves, then by the unsigned low halves
    // (the order of the unsigned 128-bit numbers).
    int compare(const DimeUuid& other) const {
        if (high != other.high) return high < other.high ? -1 : 1;
        if (low != other.low) return low < other.low ? -1 : 1;
        return 0;
    }
    bool equals(const DimeUuid& other) const { return high == other.high && low == other.low; }

    // True when text parses (with init's messages) to this value.
    bool matches(const char* text) const;

    // The printed form in attach: the 32 digits ("%016llx%016llx", capitals
    // with capital) when compact, else the same digits grouped 8-4-4-4-12
    // with hyphens. Null for a null attach and for a value without a version
    // (its 13th digit, bits 12 to 15 of high, is 0), the empty value among them.
    const char* format(bool capital, bool compact, AceAttach* attach) const;
    // The version digit (the 13th digit, 0 to 15).
    int version() const { return static_cast<int>((high >> 12) & 0xF); }

    uint64_t high = 0;  // the first 16 digits, most significant first
    uint64_t low = 0;   // the last 16 digits
};

// The UUID method's name for the same value.
using Uuid = DimeUuid;

inline bool equals(const DimeUuid& a, const DimeUuid& b) {
    return a.equals(b);
}
inline bool operator==(const DimeUuid& a, const DimeUuid& b) {
    return a.equals(b);
}
