// Blank runs in the field methods' texts.
#pragma once

#include <string>

// text without leading and trailing blanks and with each inner run of blanks
// made one ' '; isBlank(c) tells a blank character.
template <class IsBlank>
std::string dime_collapse_blanks(const char* text, IsBlank isBlank) {
    std::string out;
    bool blank = false;
    for (const char* p = text; *p; p++) {
        if (isBlank(*p)) {
            blank = !out.empty();
            continue;
        }
        if (blank) out += ' ';
        blank = false;
        out += *p;
    }
    return out;
}
