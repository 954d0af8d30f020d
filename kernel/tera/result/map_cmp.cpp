// Comparisons of plain strings through a map: TeraMap::cmp (one string against
// another), TeraMap::mcmp (how well the words of a query cover a text),
// TeraMap::make_teaser, and TeraWord::measure_speed.
#include <algorithm>
#include <ctime>
#include <memory>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/timer.h"
#include "tera/compare/word.h"
#include "tera/result/teaser.h"
#include "tera/text/map.h"
#include "tera/text/map_config.h"
#include "tera/text/utf8.h"

namespace {

// The model function of a model number; null outside 0..20.
TeraModelFunc model_func(int model) {
    return model >= 0 && model < TeraEval::NUM_MODELS ? TeraEval::get_model_func(model) : nullptr;
}

}  // namespace

// One side is compiled into a TeraWord and the other is run through leven, so most of the work
// here decides which side becomes the pattern. Null strings and a pair that both hold alternatives
// give -1.
int TeraMap::cmp(const char* a, const char* b, const TeraMap* map, int model, int options) {
    if (!a || !b) return -1;
    if (!map) map = get_identity();
    TeraModelFunc func = model_func(model);
    const int noGlob = options & WordOption::NO_GLOB;
    if (!*a || !*b) {
        // With a model the empty string rates 0. Without one the result is a
        // distance, and 0 would claim identity: the other string's length.
        if (func) return 0;
        // For "" against "abc" this is 3. When both are empty, b is measured and the result is 0.
        return map->alt_len(*a ? a : b, 1);
    }
    // A string counts as having alternatives when its two lengths differ under the map.
    const bool altA = map->alt_len(a, noGlob) != map->tok_len(a, noGlob);
    const bool altB = map->alt_len(b, noGlob) != map->tok_len(b, noGlob);
    if (altA && altB) return -1;
    if (!altA) {
        const int lenA = map->alt_len(a, noGlob), lenB = map->alt_len(b, noGlob);
        // Alternatives can only stand in the pattern, so b moves there if it has them. Otherwise
        // the sides swap when a exceeds 32 tokens and b is shorter: 40 against 10 swaps, 30
        // against 10 does not.
        if (altB || (lenA > 32 && lenB < lenA)) {
            std::swap(a, b);
            // The model treats pattern and text differently, so it has to change sides together
            // with the strings.
            if (func) func = model_func(TeraEval::swap_model(model));
        }
    }
    TeraWord word(a, map, noGlob);
    return word.leven(b, func, options);
}

// Each found word paints its rating over the text tokens it covers, and the model then rates the
// painted sum against the query and text lengths.
int TeraMap::mcmp(const char* query, const char* text, const TeraMap* map, int model, int options) {
    if (!query || !text) return -1;
    TeraModelFunc func = model_func(model);
    if (!func) return -1;
    func = TeraEval::map_model_func(func);
    if (!map) map = get_identity();
    const int noGlob = options & WordOption::NO_GLOB;

    AceAttach arena;
    char* parts[256];
    const int numParts = split_on_separator(query, parts, 256, ' ', 1, 0, 1, &arena);
    // The parts keep a leading blank, so the text gets one too; without it the first word of the
    // text could not match at a word start.
    std::string prefixed = " ";
    prefixed += text;
    const int d = map->alt_len(prefixed.c_str(), noGlob);
    if (d <= 0) return 0;
    int* cover = static_cast<int*>(::calloc(static_cast<size_t>(d), sizeof(int)));
    if (!cover) return ace_check_failed(__FILE__, __LINE__, "at.calloc(cover, comp_len)", d, -1);

    const TeraModelFunc entry = TeraEval::get_model_func(TeraEval::ENTRY);
    int64_t total = 0, sum = 0;
    for (int i = 0; i < numParts; i++) {
        char* part = parts[i];  // " word"
        bool negative = false;
        // The sign is overwritten with the blank and the pointer moves up: " -street" becomes "
        // street".
        if (part[1] == '+' || part[1] == '-') {
            negative = part[1] == '-';
            part[1] = ' ';
            part++;
        }
        const char* pattern = part;
        // A star drops the blank as well, so " *reet" searches for "reet" and may match inside a
        // word.
        if (part[1] == '*') pattern = part + 2;
        TeraWord word(pattern, map, noGlob);
        const int g = word.token_length();
        if (g <= 0) continue;
        // Counted before the search, so a wanted word that is not found still weighs on the
        // rating.
        if (!negative) total += g;
        // With an insert bit no word is searched, which leaves the sum at 0 and the result 0.
        if (options & (WordOption::INSERT_PREFIX | WordOption::INSERT_SUFFIX)) continue;
        LocalizeResult found;
        if (word.localize_result(prefixed.c_str(),
                                 options | WordOption::DELETE_PREFIX | WordOption::DELETE_SUFFIX, &found) < 0)
            continue;
        const int v = found.raw_value;
        if (v == 0) continue;
        // Clamped because both ends index cover, which has d slots.
        const int from = std::max(0, found.delete_prefix), to = std::min(d, found.delete_suffix);
        const int window = found.delete_suffix - found.delete_prefix;
        const int q = entry(g, v, window);
        if (negative) {
            // Taken from the sum and not from cover, so the order of negative and positive words
            // does not matter.
            sum -= static_cast<int64_t>(q) * window;
        } else {
            // The maximum keeps overlapping words from counting a token twice.
            for (int k = from; k < to; k++) cover[k] = std::max(cover[k], q);
        }
    }
    for (int k = 0; k < d; k++) sum += cover[k];
    ::free(cover);
    if (sum <= 0) return 0;
    const int64_t limit = INT32_MAX;
    // The lengths are scaled by 255 to match the ratings in cover. The products are formed in 64
    // bits and capped before they are narrowed to int.
    return func(static_cast<int>(std::min(total * 255, limit)), static_cast<int>(std::min(sum, limit)),
                static_cast<int>(std::min<int64_t>(int64_t(d) * 255, limit)));
}

// The words are compiled here for a single call; owned must outlive the core call, since compiled
// holds bare pointers into it.
char* TeraMap::make_teaser(const char* text, int num_words, const char* const* words, const TeraMap* map,
                           const char* pre, const char* post, int length, int fragment, AceAttach* arena,
                           int escape) {
    if (!text || !arena) return nullptr;
    // Owned by the call: the core may throw (a reporter whose procedure fails).
    std::vector<std::unique_ptr<TeraWord>> owned;
    std::vector<TeraWord*> compiled;
    for (int i = 0; i < num_words && words; i++) {
        // A null word keeps its slot as a null pointer, so indexes still agree with the caller's
        // list.
        owned.push_back(words[i] ? std::make_unique<TeraWord>(words[i], map, 0) : nullptr);
        compiled.push_back(owned.back().get());
    }
    return tera_teaser_core(text, static_cast<int>(compiled.size()), compiled.data(), map, pre, post, length,
                            fragment, arena, escape);
}

// Times 150 rounds of compiling and comparing one fixed pair, and turns the middle of the sorted
// times into a number that grows with speed.
int TeraWord::measure_speed() {
    TeraMapConfig config(nullptr);
    TeraMap* map = config.compile();
    const TeraMap* use = map ? map : TeraMap::get_identity();
    const TeraModelFunc model = TeraEval::get_model_func(TeraEval::REDUNDANT);
    constexpr int ROUNDS = 150;
    double times[ROUNDS];
    int sink = 0;
    for (double& t : times) {
        const int64_t start = ace_clock_wall();
        TeraWord word("khrqlkhlwrkrwgajjlkfdjhgsklafhk", use, 0);
        sink += word.leven("kjerhklahdfklshalsadhfkjsklfkak", model, WordOption::TRANSPOSE);
        t = double(ace_clock_wall() - start) / double(ace_clock_frequency());
    }
    delete map;
    (void)sink;
    std::sort(times, times + ROUNDS);
    double sum = 0;
    // The 25 fastest and 25 slowest rounds are dropped, which keeps interruptions out of the sum.
    for (int i = 25; i < 125; i++) sum += times[i];
    // A clock too coarse to see the rounds can sum to 0, which must not reach the division.
    if (sum <= 0) return 0;
    // A sum of 0.000618, for example, gives 1000.
    const double speed = 0.618 / sum;
    return speed >= double(INT32_MAX) ? INT32_MAX : static_cast<int>(speed);
}
