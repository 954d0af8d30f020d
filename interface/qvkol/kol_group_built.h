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

#define KOL_GROUP_COMMANDS_SINGLE_BLANKS(group, gname)                                                       \
    KOL_COMMAND(                                                                                             \
        group,                                                                                               \
        [](ClientData p, Tcl_Interp* i, int c, Tcl_Obj* const v[]) {                                         \
            static const std::string built = kol_single_blanks(__DATE__ " " __TIME__);                       \
            return kol_group_command(&group, 0, gname "::built", built.c_str(), gname "_built", p, i, c, v); \
        },                                                                                                   \
        gname "::built");                                                                                    \
    KOL_COMMAND(                                                                                             \
        group,                                                                                               \
        [](ClientData p, Tcl_Interp* i, int c, Tcl_Obj* const v[]) {                                         \
            return kol_group_command(&group, 1, gname "::cancel", nullptr, gname "_cancel", p, i, c, v);     \
        },                                                                                                   \
        gname "::cancel");                                                                                   \
    KOL_COMMAND(                                                                                             \
        group,                                                                                               \
        [](ClientData p, Tcl_Interp* i, int c, Tcl_Obj* const v[]) {                                         \
            return kol_group_command(&group, 2, gname "::version", nullptr, gname "_version", p, i, c, v);   \
        },                                                                                                   \
        gname "::version")
