// Text-list generators: extraction, random strings, template strings, mixes.
#include "tera/list/extract.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "ace/container/big_tree.h"
#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/string_list.h"
#include "ace/core/timer.h"
#include "ace/core/tracer.h"
#include "ace/io/file.h"
#include "ace/io/input.h"
#include "tera/list/index.h"
#include "tera/list/reader.h"
#include "tera/text/utf8.h"

namespace {

// Removes trailing CR and LF bytes.
void cut_line_end(char* line) {
    // Works on the remaining length, so an empty string is left alone and any mix such as "\r\n"
    // or a lone "\r" at the end goes completely.
    size_t n = strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
}

double monotonic_seconds() {
    return double(ace_clock_wall()) / double(ace_clock_frequency());
}

// "%d lines read" every g-th line (counted across calls, g the trace switch
// TERA_PROGRESS) when more than 0.2 seconds passed since the last one.
void extract_progress(int lines, AceReporter* reporter) {
    static std::atomic<long long> counted{0};
    static std::atomic<double> last{0.0};
    const int g = get_trace_flag("TERA_PROGRESS");
    // While the switch is off the function returns before the increment, so lines read in that
    // time are not counted.
    if (g <= 0 || ++counted % g != 0) return;
    const double now = monotonic_seconds();
    if (now - last.load() > 0.2) {
        last = now;
        AceReporter::printf(reporter, "%d lines read\n", lines);
    }
}

FILE* open_output(const char* path) {
    return path ? AceFile::open(path, "wb") : nullptr;
}

// Refuses a request for count lines of up to line_bytes bytes each that could
// write more than the output bound.
void check_output_bound(const char* what, int count, int64_t line_bytes) {
    // Dividing the bound avoids the overflow that count * line_bytes could cause. Rounding down
    // stays exact: with a bound of 100 and 16 bytes per line the quotient is 6, so 6 lines (96
    // bytes) pass and 7 (112 bytes) are refused.
    if (count <= 0 || line_bytes <= 0 || int64_t(count) <= TERA_MAX_GENERATED_BYTES / line_bytes) return;
    throw AceException("Requested output too large",
                       "%s: %d lines of up to %lld bytes could write more than %lld bytes", what, count,
                       static_cast<long long>(line_bytes), static_cast<long long>(TERA_MAX_GENERATED_BYTES));
}

// The longest line of a generated entry file: the text and the entry's
// framing (info number, separators, line end).
constexpr int64_t entry_framing = 16;

}  // namespace

// Returns the number of lines read, comments and blank lines included, not the number of distinct
// words. With a null set the file is only counted.
int tera_read_skip_words(const char* path, std::set<std::string>* words) {
    FILE* stream = path ? AceFile::open(path, "rb") : nullptr;
    if (!stream) return ace_check_failed(__FILE__, __LINE__, "stream= AceFile::open(filename,\"rb\")", 0, -1);
    char line[256];
    int lines = 0;
    while (fgets(line, sizeof line, stream)) {
        lines++;
        if (line[0] == '#' || line[0] == 0) continue;
        cut_line_end(line);
        // Blank lines are caught here, because they still held their line end at the test above.
        if (line[0] && words) words->insert(line);
    }
    fclose(stream);
    return lines;
}

int tera_write_pair_entry(unsigned info, const char* word, const char* second, FILE* stream) {
    if (!word || !second || !stream) return 0;
    std::string pair = std::string(word) + " " + second;
    if (pair.size() > 255) {
        // Byte 255 is the first one dropped. If it continues a UTF-8 character, the cut moves back
        // to that character's first byte: a two-byte character at bytes 254 and 255 is removed
        // whole, leaving 254 bytes.
        size_t cut = 255;
        while (cut > 0 && (static_cast<unsigned char>(pair[cut]) & 0xC0) == 0x80) cut--;
        pair.resize(cut);
    }
    return tera_write_entry(stream, info, pair.c_str());
}

// Returns one more than the number of accepted lines, or -1 without an input or output stream. The
// three streams stay open and belong to the caller.
int tera_extract(FILE* in, FILE* out, FILE* index, const char* skip_path, int pairs, const char* lead,
                 AceReporter* reporter) {
    if (!in || !out) return -1;
    std::set<std::string> skip;
    if (skip_path) tera_read_skip_words(skip_path, &skip);
    // A filler line takes position 0, so that the text of the line with info number n stands at
    // position n of the index.
    if (index) fputs(" \n", index);
    const size_t leadLength = lead ? strlen(lead) : 0;
    int counter = 1;
    char line[4096];
    while (fgets(line, sizeof line, in)) {
        if (line[0] == '#' || line[0] == 0) continue;
        if (leadLength && strncmp(line, lead, leadLength) != 0) continue;
        char* text = line + leadLength;
        // No entry carries a line end (a skip word then also matches a line's last word).
        cut_line_end(text);
        // The index copy must be made before the splitting below, since strtok_r overwrites the
        // separators in the line buffer with zero bytes.
        if (index) {
            std::string shown = text;
            const size_t hash = shown.find('#');
            if (hash != std::string::npos) shown[hash] = '*';
            fputs(shown.c_str(), index);
            fputc('\n', index);
        }
        // The pointers refer into the line buffer and hold only until the next fgets.
        std::vector<const char*> words;
        char* state = nullptr;
        for (char* p = strtok_r(text, " ", &state); p && words.size() < 256;
             p = strtok_r(nullptr, " ", &state)) {
            // Dropped words leave no gap, so pairs join neighbours of the filtered list: "red a
            // house" can yield "red house".
            if (strlen(p) == 1 || skip.count(p)) continue;
            words.push_back(p);
        }
        for (size_t i = 0; i < words.size(); i++) {
            const char* w = words[i];
            if (strlen(w) > 3) tera_write_entry(out, static_cast<unsigned>(counter), w);
            if (i + 1 < words.size()) {
                const char* next = words[i + 1];
                // A number followed by a short word is kept as a pair even when pairs is off. For
                // "12 km" this is the only entry, as both words are too short to stand alone.
                if ((atoi(w) != 0 && strlen(next) < 4) || pairs)
                    tera_write_pair_entry(static_cast<unsigned>(counter), w, next, out);
            }
        }
        // Advances for each accepted line, even one that yields no entry, which keeps the info
        // numbers in step with the index.
        counter++;
        extract_progress(counter - 1, reporter);
    }
    return counter;
}

int64_t tera_random_file(const char* path, int count, unsigned seed, int minimum, int maximum,
                         const char* tokens) {
    if (count < 0 || minimum < 0 || !tokens) return -1;
    // Mirrors the length choice below: minimum applies when maximum is not larger, and 255 caps
    // both. A minimum of 300 with a maximum of 10 gives 255 + 16 = 271 bytes per line.
    check_output_bound("tera_random_file", count, std::min(std::max(minimum, maximum), 255) + entry_framing);
    char set[256];
    const int n = ace_parse_char_set(tokens, set, sizeof set);
    if (n <= 0) return -1;
    std::vector<char> table;
    // Earlier characters get more slots: 500, 333, 250 and so on. With the set "ab", 500 of 833
    // slots hold the first character, about 60 percent.
    for (int k = 0; k < n; k++) table.insert(table.end(), static_cast<size_t>(1000 / (k + 2)), set[k]);
    if (table.empty()) return ace_check_failed(__FILE__, __LINE__, "at.malloc(distrib, num_dist)", 0, -1);
    // Opened only after the arguments have passed, so a refused request leaves an existing file
    // untouched.
    FILE* out = open_output(path);
    if (!out) return -1;
    tera_srand(seed);
    int64_t total = 0;
    char text[256];
    for (int i = 0; i < count; i++) {
        int length = maximum > minimum
                         ? minimum + static_cast<int>(tera_random(static_cast<unsigned>(maximum - minimum)))
                         : minimum;
        // Leaves room for the terminating zero in the 256-byte buffer.
        length = std::min(length, 255);
        for (int k = 0; k < length; k++) text[k] = table[tera_random(static_cast<unsigned>(table.size()))];
        text[length] = 0;
        tera_write_entry(out, static_cast<unsigned>(i), text);
        // Counts text bytes only, without the framing of the entries.
        total += length;
    }
    fclose(out);
    return total;
}

int64_t tera_template_file(const char* template_path, const char* path, int count, unsigned seed) {
    check_output_bound("tera_template_file", count, 255 + entry_framing);
    FILE* in = template_path ? AceFile::open(template_path, "rb") : nullptr;
    if (!in) return -1;
    StringStats stats(256);
    char line[255];
    while (fgets(line, sizeof line, in)) {
        char* state = nullptr;
        // strtok_r treats a run of separators as one, so empty fields never reach the statistics.
        for (char* f = strtok_r(line, "\t\r\n", &state); f; f = strtok_r(nullptr, "\t\r\n", &state))
            stats.insert(f);
    }
    fclose(in);
    std::unique_ptr<StringComp> comp(stats.make(AceReporter::follow_default()));
    if (!comp) return -1;
    FILE* out = open_output(path);
    if (!out) return -1;
    tera_srand(seed);
    int64_t total = 0;
    char text[256];
    for (int i = 0; i < count; i++) {
        const int length = comp->random_into(text, sizeof text);
        // An empty result is not written but still uses up its number, so info numbers can have
        // gaps and the file fewer than count entries.
        if (length <= 0) continue;
        tera_write_entry(out, static_cast<unsigned>(i), text);
        total += length;
    }
    fclose(out);
    return total;
}

namespace {

// The distinct lines of a file in byte order with cumulative weights.
struct WeightedLines {
    std::vector<std::string> lines;
    std::vector<uint64_t> ends;  // cumulative weight up to and including line i
    size_t longest = 0;          // bytes of the longest line

    uint64_t total() const { return ends.empty() ? 0 : ends.back(); }
    // Needs at least one line, which tera_mix_files checks first. The reference is valid as long
    // as this object.
    const std::string& pick() const {
        const uint64_t r = tera_random(static_cast<unsigned>(std::min<uint64_t>(total(), 0xFFFFFFFFu)));
        const size_t i = static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), r) - ends.begin());
        return lines[std::min(i, lines.size() - 1)];
    }
};

WeightedLines read_weighted(const char* path) {
    AceBigTree<long long> tree;
    AceInput input(path, 0, 1);
    char* line = nullptr;
    long long k = 0;
    while (input.get_line(&line, nullptr) >= 0) {
        if (!line || !*line) continue;
        // Counts non-empty lines only. The weight falls with the position, 90909 for the first and
        // 83333 for the second, and repeats add up: a line in both places weighs 174242.
        k++;
        *tree.insert(line) += 1000000 / (10 + k);
    }
    WeightedLines result;
    uint64_t sum = 0;
    tree.for_each([&](const char* key, long long* weight) -> long long {
        // From position 999991 on the integer division gives 0, so a line that occurs only there
        // is left out. This also keeps the ends strictly increasing.
        if (!*key || *weight <= 0) return 0;
        sum += static_cast<uint64_t>(*weight);
        result.lines.emplace_back(key);
        result.longest = std::max(result.longest, result.lines.back().size());
        result.ends.push_back(sum);
        return 0;
    });
    return result;
}

}  // namespace

int tera_mix_files(const char* first, const char* second, const char* path, int count, unsigned seed) {
    if (!first || !second) return -1;
    const WeightedLines a = read_weighted(first);
    const WeightedLines b = read_weighted(second);
    if (a.lines.empty() || b.lines.empty()) return -1;
    // The 2 extra bytes are the space between the halves and the line end.
    check_output_bound("tera_mix_files", count, int64_t(a.longest) + int64_t(b.longest) + 2);
    FILE* out = open_output(path);
    if (!out) return -1;
    // Seed 0 continues the generator from its current state instead of restarting it.
    if (seed != 0) tera_srand(seed);
    for (int i = 0; i < count; i++) {
        // The right half is drawn first, in a statement of its own. Swapping the two draws would
        // change the output for a given seed.
        const std::string& right = b.pick();
        const std::string& left = a.pick();
        fprintf(out, "%s %s\n", left.c_str(), right.c_str());
    }
    fclose(out);
    return 0;
}
