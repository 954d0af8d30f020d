// Approximate grep: prints the lines of files (or of standard input) in which
// a pattern occurs with few differences, each followed by a line that marks
// the alignment ("=" same, "o" replaced, "+" missing, "x" extra).
//   tgrep [-m minimum] [-t] pattern [file ...]
// -m: the count an occurrence needs (2 unless given); -t: a swap of two
// neighbours counts as one difference. Exits 0 when something was found, 1
// when nothing was, 2 on a usage error or a file that cannot be read.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tera/compare/tgrep.h"

int main(int argc, char** argv) {
    int minimum = 2, transpose = 0, i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1]; i++) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            printf("usage: tgrep [-m minimum] [-t] pattern [file ...]\n"
                   "Prints the lines of the files (or of standard input) in which the pattern occurs with few\n"
                   "differences. -m: the count an occurrence needs (2 unless given); -t: a swap of two\n"
                   "neighbours counts as one difference. Exits 0 when something was found, 1 when nothing\n"
                   "was, 2 on a usage error or a file that cannot be read.\n");
            return 0;
        }
        if (strcmp(argv[i], "-t") == 0) {
            transpose = 1;
        } else if (strcmp(argv[i], "-m") == 0 && i + 1 < argc) {
            minimum = atoi(argv[++i]);
        } else {
            fprintf(stderr, "usage: tgrep [-m minimum] [-t] pattern [file ...]\n");
            return 2;
        }
    }
    if (i >= argc) {
        fprintf(stderr, "usage: tgrep [-m minimum] [-t] pattern [file ...]\n");
        return 2;
    }
    const char* pattern = argv[i++];
    int found = 0;
    if (i == argc) {
        found = tgrep(pattern, nullptr, minimum, transpose);
    } else {
        for (; i < argc && found >= 0; i++) {
            // As grep: a file that cannot be read is named, and the exit code is 2.
            if (FILE* f = fopen(argv[i], "rb")) {
                fclose(f);
            } else {
                fprintf(stderr, "tgrep: %s: %s\n", argv[i], strerror(errno));
                return 2;
            }
            const int n = tgrep(pattern, argv[i], minimum, transpose);
            found = n < 0 ? n : found + n;
        }
    }
    if (found < 0) {
        fprintf(stderr, "tgrep: the pattern must have 1 to %d positions\n", TERA_TGREP_MAX_PATTERN);
        return 2;
    }
    return found > 0 ? 0 : 1;
}
