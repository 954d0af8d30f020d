// Input statistics: counting values, aliases, lengths and characters per
// field, and the statistics file.
#include "damo/input/statistic.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "ace/container/paged_ptr_array.h"
#include "ace/core/exception.h"
#include "ace/core/string_list.h"
#include "ace/io/file.h"
#include "tera/text/utf8.h"

// A sparse array of 64-bit counters in two levels: chunks of 65,536
// counters (paged arrays of 256 pages) made on first count, and in them
// pages of 256 counters made on first count. The pages counted into are
// remembered, so that writing visits only them.
struct DamoStatistic::Distribution {
    static constexpr uint64_t CHUNK = uint64_t(PagedPtrArray::PAGE_ENTRIES) * PagedPtrArray::PAGE_ENTRIES;

    // Must be set above 0 before the first count(), because count() clamps to size - 1 and derives
    // the length of both vectors from it. The DamoStatistic constructor does this for each
    // distribution.
    uint64_t size = 0;
    std::vector<std::unique_ptr<PagedPtrArray>> chunks;
    std::vector<bool> touched;  // per page of PagedPtrArray::PAGE_ENTRIES counters

    void count(uint64_t index) {
        if (index >= size) index = size - 1;
        // The first count sizes both vectors, rounding up so that a partial last chunk or page has
        // an entry. For the 10,000,001 counters of the length distribution that is 153 chunk
        // pointers and 39,063 page flags.
        if (chunks.empty()) {
            chunks.resize(static_cast<size_t>((size + CHUNK - 1) / CHUNK));
            touched.assign(
                static_cast<size_t>((size + PagedPtrArray::PAGE_ENTRIES - 1) / PagedPtrArray::PAGE_ENTRIES),
                false);
        }
        // Index 70,000 lies in chunk 1 at offset 4,464, while its page flag is number 273, because
        // the flags are numbered across all chunks.
        std::unique_ptr<PagedPtrArray>& chunk = chunks[static_cast<size_t>(index / CHUNK)];
        if (!chunk) chunk = std::make_unique<PagedPtrArray>(CHUNK);
        touched[static_cast<size_t>(index / PagedPtrArray::PAGE_ENTRIES)] = true;
        (*chunk->at(index % CHUNK))++;
    }
    // Valid only for an index whose page is marked in touched: the chunk pointer is dereferenced
    // unchecked and may be null elsewhere. write_file() tests the flag first.
    uint64_t get(uint64_t index) const {
        return chunks[static_cast<size_t>(index / CHUNK)]->get(index % CHUNK);
    }
};

struct DamoStatistic::Field {
    AceAttach valueArena;  // the previous value
    int64_t numEmpty = 0;
    Distribution distributions[NUM_DISTRIBUTIONS];
    char* previous = nullptr;
    int64_t numIntervals = 0;
    int64_t numAliases = 0;
};

namespace {

constexpr uint64_t kCodePoints = 16777216;
constexpr uint64_t kBytes = 256;
// Indexed by the enum STRLEN to CHARS, so the order here must follow it; write_file() builds the
// keys of the file from these names.
const char* const kDistributionNames[] = {"STRLEN_DISTR", "WORDS_DISTR", "FLAGS_DISTR", "ALIAS_DISTR",
                                          "CHARACTER_DISTR"};

uint64_t capped(int64_t n) {
    return static_cast<uint64_t>(n > DAMO_STAT_MAX_INDEX ? DAMO_STAT_MAX_INDEX : n);
}

}  // namespace

DamoStatistic::DamoStatistic(int n, int utf8Flag, char sep, const char* const* fieldNames, int numNames)
    : utf8(utf8Flag), separator(sep), numFields(n) {
    // Checked before the field records are allocated, because the destructor that deletes them
    // does not run when the constructor throws.
    if (n < 0 || (n > 0 && (!fieldNames || numNames < n)))
        throw AceException("Not enough field names for statistic", "Fields %d, names %d", n,
                           fieldNames ? numNames : 0);
    names = static_cast<char**>(arena.malloc(int64_t(n > 0 ? n : 1) * int64_t(sizeof(char*))));
    for (int i = 0; i < n; i++) names[i] = arena.strdup(fieldNames[i] ? fieldNames[i] : "");
    fields = new Field[n > 0 ? n : 1];
    for (int i = 0; i < n; i++) {
        for (int d = 0; d < CHARS; d++) fields[i].distributions[d].size = DAMO_STAT_MAX_INDEX + 1;
        fields[i].distributions[CHARS].size = utf8 ? kCodePoints : kBytes;
    }
}

DamoStatistic::~DamoStatistic() {
    delete[] fields;
}

// Counts one alias into four of the distributions; ALIASES is counted per value in add_line(). The
// alias "a b&c" gives WORDS 2, FLAGS 2 and STRLEN 5. An empty alias, as between the bars of
// "a||b", counts too, with length 0 and one word.
void DamoStatistic::add_alias(Field& field, const char* alias) {
    int64_t blanks = 0, ands = 0;
    for (const char* p = alias; *p; p++) {
        blanks += *p == ' ';
        ands += *p == '&';
    }
    field.distributions[WORDS].count(capped(blanks + 1));
    field.distributions[FLAGS].count(capped(ands + 1));
    int64_t length = 0;
    // length counts the same units as the CHARS distribution. The bytes C3 A4 are one code point,
    // 228, with length 1 in UTF-8 mode, and the two bytes 195 and 164 with length 2 otherwise. An
    // exception of the decoder leaves after WORDS and FLAGS were counted but before STRLEN is.
    if (utf8) {
        for (const char* p = alias; *p;) {
            int code = 0;
            p += utf8_decode(&code, p);
            field.distributions[CHARS].count(static_cast<uint64_t>(code));
            length++;
        }
    } else {
        // Where char is signed, bytes from 128 up would convert to huge indexes without the cast
        // and all be clamped to 255.
        for (const char* p = alias; *p; p++, length++)
            field.distributions[CHARS].count(static_cast<unsigned char>(*p));
    }
    field.distributions[STRLEN].count(capped(length));
}

int DamoStatistic::add_line(const char* text) {
    if (!text || !*text) return 0;
    AceAttach scratch;
    char* copy = scratch.strdup(text);
    char** values = static_cast<char**>(scratch.malloc(int64_t(numFields > 0 ? numFields : 1) * 8));
    for (char* piece = copy;;) {
        char* lineEnd = std::strchr(piece, '\n');
        if (lineEnd) *lineEnd = 0;
        // Counted before the fields are checked or decoded, so bad lines and a line whose decoding
        // throws are included.
        numLines++;
        const int64_t length = static_cast<int64_t>(std::strlen(piece));
        int64_t seps = 0;
        for (int64_t i = 0; i < length; i++) seps += piece[i] == separator;
        if (seps + 1 != numFields) {
            numBadLines++;
        } else {
            ace_split(piece, separator, values, numFields);
            for (int j = 0; j < numFields; j++) {
                Field& field = fields[j];
                char* v = values[j];
                if (!*v) {
                    field.numEmpty++;
                    continue;
                }
                // The comparison needs the whole value, so it must come before the bars are
                // overwritten below. The values M, M, N, M give three intervals. The old copy is
                // released first, which keeps one value per field in memory; v belongs to scratch
                // and is not affected.
                if (!field.previous || std::strcmp(v, field.previous) != 0) {
                    field.valueArena.free_all();
                    field.previous = field.valueArena.strdup(v);
                    field.numIntervals++;
                }
                int64_t bars = 0;
                for (const char* p = v; *p; p++) bars += *p == '|';
                field.distributions[ALIASES].count(capped(bars + 1));
                field.numAliases += bars + 1;
                for (char* alias = v;;) {
                    char* bar = std::strchr(alias, '|');
                    if (bar) *bar = 0;
                    add_alias(field, alias);
                    if (!bar) break;
                    alias = bar + 1;
                }
            }
        }
        if (!lineEnd) break;
        piece = lineEnd + 1;
    }
    return 0;
}

int DamoStatistic::write_file(const char* fileName, AceReporter* reporter) const {
    if (!reporter) reporter = AceReporter::follow_default();
    if (!fileName || !*fileName) {
        AceReporter::warning(reporter, "No file name given for the statistics file\n");
        return -1;
    }
    FILE* out = AceFile::open(fileName, "w");
    if (!out) {
        AceReporter::warning(reporter, "Cannot open statistics file '%s' for writing\n", fileName);
        return -1;
    }
    std::fprintf(out, "# General statistics\nNUM_LINES\t%lld\nNUM_BAD_LINES\t%lld\n\n",
                 static_cast<long long>(numLines), static_cast<long long>(numBadLines));
    std::fprintf(out, "# List of build field names\nFIELD_NAMES\t{");
    for (int i = 0; i < numFields; i++) std::fprintf(out, "%s%s", i ? " " : "", names[i]);
    std::fprintf(out, "}\n\n");
    for (int i = 0; i < numFields; i++) {
        const Field& field = fields[i];
        const char* n = names[i];
        std::fprintf(out, "# Statistics for field no. %d (%s)\n", i, n);
        std::fprintf(out, "%s.NUM_EMPTY\t%lld\n%s.NUM_INTERVALS\t%lld\n%s.NUM_ALIASES\t%lld\n", n,
                     static_cast<long long>(field.numEmpty), n, static_cast<long long>(field.numIntervals), n,
                     static_cast<long long>(field.numAliases));
        for (int d = 0; d < NUM_DISTRIBUTIONS; d++) {
            const Distribution& dist = field.distributions[d];
            for (size_t page = 0; page < dist.touched.size(); page++) {
                if (!dist.touched[page]) continue;
                // The last page can reach past size, though still inside its chunk; the counters
                // there are 0 and are not written.
                for (uint64_t k = 0; k < PagedPtrArray::PAGE_ENTRIES; k++) {
                    const uint64_t index = page * PagedPtrArray::PAGE_ENTRIES + k;
                    const uint64_t count = dist.get(index);
                    if (count > 0)
                        std::fprintf(out, "%s.%s.%llu\t%lld\n", n, kDistributionNames[d],
                                     static_cast<unsigned long long>(index), static_cast<long long>(count));
                }
            }
        }
        std::fprintf(out, "\n");
    }
    // The error flag must be read before fclose() ends the stream, and fclose() can itself fail
    // while flushing buffered output, so both decide.
    const bool failed = std::ferror(out) != 0;
    if (std::fclose(out) != 0 || failed) {
        AceReporter::warning(reporter, "Cannot write statistics file '%s'\n", fileName);
        return -1;
    }
    return 0;
}
