// The three group commands of a group whose build text has single blanks:
// "Sep 4 2026 13:57:18", where the compiler's date pads a day below 10
// with a second blank.
#pragma once

#include <string>

#include "kol/kol.h"

// The text with every run of blanks made one blank.
inline std::string kol_single_blanks(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p)
        if (*p != ' ' || out.empty() || out.back() != ' ') out += *p;
    return out;
}

#define KOL_GROUP_COMMANDS_SINGLE_BLANKS(group, gname)                               \
    KOL_GROUP_COMMANDS_BUILT(group, gname, [] {                                        \
        static const std::string text = kol_single_blanks(__DATE__ " " __TIME__); \
        return text.c_str();                                                       \
    }())
