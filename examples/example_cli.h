// What the example programs share at their command line: the options every
// one takes and the check of a typed query.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Reads the options every example takes, --help (prints "usage: NAME USAGE"
// and the description, then the program ends with 0) and --no-prompt (no
// query is read from standard input), and the positional arguments (at most
// max_positional). Returns -1 to go on, else the exit code: 0 after --help, 2
// for an unknown option or too many arguments (with a message).
inline int example_parse_args(int argc, char** argv, const char* name, const char* usage,
                              const char* description, size_t max_positional,
                              std::vector<std::string>* positional, bool* no_prompt) {
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::printf("usage: %s %s\n%s", name, usage, description);
            return 0;
        }
        if (a == "--no-prompt" && no_prompt) {
            *no_prompt = true;
        } else if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "%s: unknown option %s (usage: %s %s)\n", name, a.c_str(), name, usage);
            return 2;
        } else {
            positional->push_back(a);
        }
    }
    if (positional->size() > max_positional) {
        std::fprintf(stderr, "%s: too many arguments (usage: %s %s)\n", name, name, usage);
        return 2;
    }
    return -1;
}

// True when text is well-formed UTF-8 (no stray continuation byte, no
// truncated or overlong sequence, no surrogate, nothing above U+10FFFF).
inline bool example_valid_utf8(const std::string& text) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p++;
        if (c < 0x80) continue;
        int more;
        unsigned cp;
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            cp = c & 0x1Fu;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            cp = c & 0x0Fu;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            cp = c & 0x07u;
        } else {
            return false;
        }
        if (end - p < more) return false;
        for (int i = 0; i < more; ++i, ++p) {
            if ((*p & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (*p & 0x3Fu);
        }
        if ((more == 2 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)))
            return false;
    }
    return true;
}

// The one message for a query that is not UTF-8.
inline const char* example_utf8_message() {
    return "not searched: the query is not valid UTF-8 (give the text in UTF-8)";
}
