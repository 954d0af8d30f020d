/*
 * Plain byte scans that allocate nothing: one vets a single path component, the other cuts a line
 * by overwriting its TABs.
 */
#include "dast/alias/dast_text.h"

#include <cstring>

bool dast_valid_file_name(const char* text) {
    if (!text || !*text || std::strcmp(text, ".") == 0 || std::strcmp(text, "..") == 0) return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (*p == '/' || *p == '\\' || *p < 0x20 || *p == 0x7F) return false;
    return true;
}

int dast_split_tabs(char* line, int maxParts, char** parts) {
    int n = 0;
    char* p = line;
    while (n < maxParts) {
        parts[n++] = p;
        char* tab = std::strchr(p, '\t');
        // With maxParts 2, a TAB b TAB c stops here, giving "a" and "b TAB c".
        if (!tab || n == maxParts) break;
        *tab = 0;
        p = tab + 1;
    }
    return n;
}
