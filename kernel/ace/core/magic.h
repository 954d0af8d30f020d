// Magics: type codes of up to five characters packed into one positive int.
//
// Character j of the name (j = 0..4) occupies the six bits from bit 1 + 6 j
// and holds its code minus 48 ("0"); bit 0 is always set. The allowed
// characters are "0" to "o" (codes 48 to 111). A zero byte or "." ends the
// name, characters after the fifth are ignored, and a "0" packs to zero bits,
// so unpacking stops at it.
#pragma once

#include <cstdint>

// Smallest buffer that ace_magic_to_str may be given (five characters + NUL).
constexpr int ACE_MAGIC_TEXT_SIZE = 6;

// The packed magic of a name; -1 for a null name or a character outside
// "0".."o" (printed as "'%s' is not magic\n" when VERBOSE_ERRORS is set).
int32_t ace_str_to_magic(const char* name);

// Unpacks magic into buffer (at least 6 bytes) and returns buffer; null for a
// negative or even value (printed as "%x is not magic\n" under VERBOSE_ERRORS)
// or a null buffer.
char* ace_magic_to_str(int32_t magic, char* buffer);
