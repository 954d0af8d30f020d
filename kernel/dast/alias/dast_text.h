// Text helpers the base, its build and the alias generators share: the check
// of a name that becomes a file name, and the split of a TAB-separated line.
#pragma once

// True when text can be a file name: not null, not empty, not "." or "..",
// no '/', '\\' or control character.
bool dast_valid_file_name(const char* text);

// Splits line in place at TAB into at most maxParts parts (the last one keeps
// any further TABs) and returns the number of parts.
int dast_split_tabs(char* line, int maxParts, char** parts);
