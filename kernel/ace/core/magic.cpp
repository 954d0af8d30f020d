/*
 * Turns a short name into an int and back by packing six bits per character above a bit 0 that
 * marks the value as a magic. Both directions keep no state and refuse bad input by return value,
 * with a line on stdout only under VERBOSE_ERRORS.
 */
#include "ace/core/magic.h"

#include <cstdio>

#include "ace/core/tracer.h"

int32_t ace_str_to_magic(const char* name) {
    if (!name) return -1;
    uint32_t value = 0;
    for (int j = 0; j < 5; j++) {
        unsigned char c = static_cast<unsigned char>(name[j]);
        if (c == 0 || c == '.') break;
        if (c < '0' || c > 'o') {
            if (ACE_TRACE("VERBOSE_ERRORS")) {
                std::printf("'%s' is not magic\n", name);
                std::fflush(stdout);
            }
            return -1;
        }
        // The fifth character is shifted by 25 and ends at bit 30, so the sign bit stays clear and
        // -1 cannot be a packed name.
        value |= static_cast<uint32_t>(c - '0') << (1 + 6 * j);
    }
    return static_cast<int32_t>(value | 1u);
}

char* ace_magic_to_str(int32_t magic, char* buffer) {
    if (magic < 0 || (magic & 1) == 0) {
        if (ACE_TRACE("VERBOSE_ERRORS")) {
            std::printf("%x is not magic\n", static_cast<unsigned>(magic));
            std::fflush(stdout);
        }
        return nullptr;
    }
    if (!buffer) return nullptr;
    uint32_t bits = static_cast<uint32_t>(magic) >> 1;
    int n = 0;
    while ((bits & 63u) != 0 && n < 5) {
        buffer[n++] = static_cast<char>((bits & 63u) + '0');
        bits >>= 6;
    }
    buffer[n] = 0;
    return buffer;
}
