// Approximate grep (tgrep) and the edit alignment of a pattern with a text.
#pragma once

#include <cstdio>

// Options of tera_edit_align.
constexpr int TERA_ALIGN_FREE_START = 1;  // the alignment may start anywhere in the text
constexpr int TERA_ALIGN_FREE_END = 2;    // ... and end anywhere
constexpr int TERA_ALIGN_TRANSPOSE = 4;   // a swap of two neighbours costs 1

// Most positions a tgrep pattern may have.
constexpr int TERA_TGREP_MAX_PATTERN = 63;

// Prints every good occurrence of pattern in the lines of the file at path
// (of in when path is null; stdin when both are null) to out: a line
// "%s:%d:%d:%d:" (file name, line number from 1, position in the line after
// the occurrence, its count) followed by the line with the aligned match, and
// a second line with the same prefixes and the markers of the alignment.
// minimum is the count an occurrence needs; transpose lets swaps of two
// neighbours count as one difference. The number of good occurrences; 0 when
// the file cannot be opened; -1 for an empty pattern or one of more than 63
// positions.
int tgrep(const char* pattern, const char* path, int minimum, int transpose, FILE* out = stdout,
          FILE* in = nullptr);

// The edit alignment of pattern with text. Both may hold character classes
// "[...]" (one position) and "?" (matches anything); through byte_map (256
// entries, may be null) two characters match when they map to the same
// non-zero value. *alignment (a malloc'ed string the caller frees; may be
// null) gets per step "=" a match, "o" a replaced position, "+" a pattern
// position without text, "x" a text position without pattern, "<>" a
// transposed pair; *start and *end (may be null) the text positions the
// alignment covers. Returns the similarity: (the pattern length with a free
// start or end or when the text is shorter, else the text length) minus the
// edit distance; -1 for a null string or a class without "]".
int tera_edit_align(const char* pattern, const char* text, const unsigned char* byte_map, int options,
                    char** alignment, int* start, int* end);
