// The typos of the person queries that the session tests and benchmarks
// search for, from the caller's random source.
#pragma once

#include <random>
#include <string>
#include <utility>

// One edit (60%) or two of s: a substitution, an insertion, a deletion (of a
// value of more than two characters) or a swap of neighbours, anywhere in
// the value; digits: the characters put in are digits, else lower-case
// letters.
inline std::string person_typo(std::string s, std::mt19937_64& rng, bool digits) {
    const int edits = rng() % 10 < 6 ? 1 : 2;
    for (int e = 0; e < edits && !s.empty(); ++e) {
        const size_t p = rng() % s.size();
        const char c = digits ? char('0' + rng() % 10) : char('a' + rng() % 26);
        switch (rng() % 4) {
            case 0:
                s[p] = c;
                break;
            case 1:
                s.insert(s.begin() + long(p), c);
                break;
            case 2:
                if (s.size() > 2) s.erase(s.begin() + long(p));
                break;
            default:
                if (p + 1 < s.size()) std::swap(s[p], s[p + 1]);
                break;
        }
    }
    return s;
}
