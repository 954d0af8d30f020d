// Storage-type strings, sort-mode strings and encoding names of bases.
//
// A storage-type string "<featureset>|<interval>|<indexing>|<storage>" (any
// case) sets the four sections of a field's type word (DastFieldFlags):
//   featureset  BASIC 128, ADVANCED 64
//   interval    CHANGING 0, OPTIMIZED 513
//   indexing    FULL 65540; PARTIAL 65556 on an ADVANCED field and 65540 (the
//               same as FULL) on a BASIC one; NONE 0
//   storage     ORIGINAL 256, NUMERIC 2, NOT_AT_ALL 32; INDEXED 8 when the
//               bits so far hold a primary access without a partial index
//               (FULL, or PARTIAL on a BASIC field), else 256 (ORIGINAL)
// So "basic|changing|full|original" gives 65924. The string is split at "|"
// into at most four parts: a fifth part stays joined to the fourth and so
// fails as an unknown storage.
#pragma once

#include <cstdint>

class AceReporter;

// Parses a storage-type string. The type word (at least 0); -1 for a refused
// string, with *message (when given) set to the reason, a static text:
// "incomplete storage type, must have 4 values" (fewer than four parts, or a
// null string), "unknown option for feature set setting!", "unknown option
// for interval setting!", "unknown option for index setting!" or "unknown
// option for string storage setting!".
int dast_parse_field_type(const char* text, const char** message);

// The parse as a field assignment reports it: on a refused string the
// reporter's printf gets "Field %d, %s with %s cannot be assigned!\n%s\n"
// (field index, field name, the string, the reason). The type word or -1.
int dast_assign_field_type(AceReporter* reporter, int fieldIndex, const char* fieldName, const char* text);

// The sort level of a sort-mode string (any case): "FULL" 100, "PARTIAL" 60,
// anything else (also null) 0.
int dast_sort_level(const char* sortMode);
constexpr int DAST_SORT_FULL = 100;
constexpr int DAST_SORT_PARTIAL = 60;

// Whether an encoding name means UTF-8: "utf-8" or "utf8" in any case. The
// base keeps the name as given.
bool dast_is_utf8_encoding(const char* encoding);
