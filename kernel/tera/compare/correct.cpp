// TeraCorrect: counted difference patterns of query/candidate alignments.
#include "tera/compare/correct.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ace/io/file.h"
#include "ace/io/input.h"
#include "tera/compare/eval.h"
#include "tera/compare/word.h"
#include "tera/text/map.h"

namespace {

// The characters of a token string, one text per position.
std::vector<std::string> characters(const TeraMap* map, const char* tokens) {
    // Each token adds exactly one element, "?" when it has no text, so an index into the result is
    // also a token position even where characters take several bytes.
    std::vector<std::string> out;
    char buffer[TERA_MAP_TOKEN_TEXT];
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(tokens); *p; p++) {
        const int n = map->encode_token(*p, buffer);
        out.emplace_back(n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string("?"));
    }
    return out;
}

// Characters of a UTF-8 text.
int utf8_length(const char* s) {
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte letter
    // counts once.
    int n = 0;
    for (; *s; s++)
        if ((static_cast<unsigned char>(*s) & 0xC0) != 0x80) n++;
    return n;
}

// a + b, held at the bounds of long long instead of overflowing (counters
// of a file or of large weights may sum past them).
long long add_held(long long a, long long b) {
    // A sum can overflow only when both terms have the same sign, so the sign of b alone tells
    // which bound was passed.
    long long sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? LLONG_MAX : LLONG_MIN;
}

}  // namespace

TeraCorrect::TeraCorrect(const TeraMap* map_)
    : total(0), maximum(0), map(map_ ? map_ : TeraMap::get_identity()) {}

// Aligns the two strings, then replays the step string with i as the place in the query and j in
// the candidate. "=" and "o" advance both, "+" only j and "x" only i. For "Strahse" against
// "Strasse" the replacement is met at i = j = 4 and visits "ohass": query h, then a, s, s from the
// candidate. Equal strings visit nothing and still return the match value.
template <class Visit>
int TeraCorrect::walk(const char* query, const char* candidate, Visit&& visit) const {
    if (!query || !candidate) return -1;
    TeraWord word(candidate, map, 1);
    AceAttach arena;
    const char* queryTokens = map->map_string(query, 1, &arena);
    if (!queryTokens || word.token_length() < 0) return -1;
    char* display = nullptr;
    const int value =
        word.sequence(query, nullptr, WordOption::TRANSPOSE | WordOption::NO_GLOB, &display, &arena);
    if (value < 0 || !display) return -1;
    const std::vector<std::string> q = characters(map, queryTokens);
    const std::vector<std::string> c = characters(map, word.get_text());
    auto cand = [&](long j) -> const std::string& {
        // Static, because the lambda returns a reference that must outlive the call.
        static const std::string none = "_";
        return j >= 0 && j < static_cast<long>(c.size()) ? c[static_cast<size_t>(j)] : none;
    };
    auto ask = [&](long i) -> const std::string& {
        static const std::string none = "_";
        return i >= 0 && i < static_cast<long>(q.size()) ? q[static_cast<size_t>(i)] : none;
    };
    long i = 0, j = 0;
    for (const char* s = display; *s; s++) {
        switch (*s) {
            case '=':
                i++;
                j++;
                break;
            case 'o':
                visit("o" + ask(i) + cand(j - 1) + cand(j) + cand(j + 1));
                i++;
                j++;
                break;
            case '+':
                visit("+" + cand(j - 1) + cand(j) + cand(j + 1));
                j++;
                break;
            case 'x':
                visit("x" + cand(j - 1) + ask(i) + cand(j));
                i++;
                break;
            default:
                return -1;
        }
    }
    return value;
}

void TeraCorrect::add(const char* pattern, long long weight) {
    // insert yields the slot of a new or an existing pattern, so repeated patterns accumulate.
    long long* counter = tree.insert(pattern);
    *counter = add_held(*counter, weight);
    total = add_held(total, weight);
    // maximum is only ever raised here; improve divides by it.
    maximum = std::max(maximum, *counter);
}

int TeraCorrect::enter(const char* query, const char* candidate, long long weight) {
    const int value =
        walk(query, candidate, [&](const std::string& pattern) { add(pattern.c_str(), weight); });
    return value < 0 ? -1 : 0;
}

// Sums the counters of all patterns in the alignment and scales the sum so that one pattern at the
// maximum adds 254, just under the 255 of one match unit: with v = 6 the match becomes 1530 + 254
// = 1784. Unknown patterns add nothing, and several common ones together may pass 255.
int TeraCorrect::improve(const char* query, const char* candidate, int model) {
    if (model < 0 || model >= TeraEval::NUM_MODELS) return -1;
    long long d = 0;
    const int v = walk(query, candidate, [&](const std::string& pattern) {
        const long long* counter = tree.find(pattern.c_str());
        if (counter) d = add_held(d, *counter);
    });
    if (v < 0) return -1;
    // In 128 bits and held to the range of an int: d * 254 may pass long long.
    const __int128 scaled = maximum > 0 ? __int128(d) * 254 / maximum : 0;
    // Clamped while still in 128 bits, since narrowing first could wrap a large value.
    const long long correction = static_cast<long long>(std::clamp<__int128>(scaled, INT32_MIN, INT32_MAX));
    // Only the upper side needs a bound: v is not negative here and correction is at least
    // INT32_MIN, so the sum fits an int from below.
    const long long match = std::min<long long>(int64_t(v) * 255 + correction, INT32_MAX);
    const TeraModelFunc func = TeraEval::map_model_func(TeraEval::get_model_func(model));
    // The lengths carry the same factor 255 as the match value, which keeps all three arguments on
    // one scale.
    return func(map->alt_len(query, 1) * 255, static_cast<int>(match), map->alt_len(candidate, 1) * 255);
}

int TeraCorrect::clean() {
    // Every key but the empty one goes.
    std::vector<std::string> keys;
    // Keys are copied first and removed afterwards, so the tree does not change while for_each
    // walks it.
    tree.for_each([&](const char* key, long long*) -> long long {
        if (*key) keys.emplace_back(key);
        return 0;
    });
    for (const std::string& k : keys) tree.remove(k.c_str());
    *tree.find("") = 0;
    total = 0;
    maximum = 0;
    return 0;
}

long long TeraCorrect::get(const char* pattern) const {
    if (!pattern || !*pattern) return 0;
    const long long* counter = tree.find(pattern);
    return counter ? *counter : 0;
}

// The two leading lines are for information only: read skips them and works out total and maximum
// from the counters.
int TeraCorrect::write(const char* path) const {
    FILE* out = path ? AceFile::open(path, "wb") : nullptr;
    if (!out) return -1;
    fprintf(out, "# Pattern total freq: %lld\n", total);
    fprintf(out, "# Pattern max freq: %lld\n", maximum);
    tree.for_each([&](const char* key, long long* counter) -> long long {
        if (*key) fprintf(out, "%lld\t%s\n", *counter, key);
        return 0;
    });
    // Buffered output may reach the disk only at the close, so a failure there counts as a failed
    // write.
    return fclose(out) == 0 ? 0 : -1;
}

int TeraCorrect::read(const char* path) {
    FILE* stream = path ? AceFile::open(path, "rb") : nullptr;
    if (!stream) return -1;
    AceFileInput input(path, 0, 1, stream);
    char* line = nullptr;
    int set = 0;
    while (input.get_line(&line, nullptr) >= 0) {
        if (!line || line[0] == '#') continue;
        char* rest = nullptr;
        const long long counter = strtoll(line, &rest, 10);
        // rest == line means that no digits were found. strtoll holds too large a number at
        // LLONG_MAX, which add_held can then sum without overflow.
        if (counter <= 0 || rest == line || (*rest != ' ' && *rest != '\t')) continue;
        while (*rest == ' ' || *rest == '\t') rest++;
        // Counted in characters, not bytes, so patterns with non-ASCII letters pass: "+abc" has 4
        // and is taken, "+ab" has 3 and is dropped.
        const int length = utf8_length(rest);
        const bool valid =
            ((rest[0] == '+' || rest[0] == 'x') && length == 4) || (rest[0] == 'o' && length == 5);
        if (!valid) continue;
        long long* slot = tree.insert(rest);
        *slot = counter;
        total = add_held(total, counter);
        maximum = std::max(maximum, counter);
        set++;
    }
    return set;
}
