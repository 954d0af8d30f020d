/*
 * Writes and reads text lists of strings with numeric infos, and hands out aliases from alias
 * files. The entry readers stack by a pull scheme: a call to next on the outer reader calls next
 * on an inner one, down to the reader that fetches a line and splits off its number, and the
 * string is mapped, transformed or merged on the way up. Strings point into buffers or arenas that
 * a later call reuses, so a caller that keeps one must copy it. The alias file reader works the
 * same way, but one line can answer many calls, so it keeps its place within the line between
 * them.
 */
#include "tera/list/reader.h"

#include <array>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "ace/container/big_tree.h"
#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/io/input.h"
#include "tera/text/map.h"
#include "tera/transform/transform.h"

namespace {

// Buffer of the line inputs the readers open themselves.
constexpr int64_t kReaderBuffer = 10000;

// The 99 for a byte that is no digit lies above the largest base, 36, so the single test "value <
// base" both recognises a digit and ends a number. The terminating zero ends it the same way.
constexpr int digit_value(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

// The value of a hex digit (either case), 16 for any other byte.
constexpr auto kHexValue = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 256; ++c) {
        const int d = digit_value(static_cast<unsigned char>(c));
        table[static_cast<size_t>(c)] = static_cast<unsigned char>(d < 16 ? d : 16);
    }
    return table;
}();

// Info of a ".tera" line: the number, or the location when it is 0 or all ones.
unsigned line_info(unsigned number, int64_t location) {
    // The location is cut to 32 bits here. A line at location 2 with the number 00000000 or
    // ffffffff gets info 2, while 0000002a stays 42.
    if (number == 0 || number == 0xFFFFFFFFu) return static_cast<unsigned>(location);
    return number;
}

}  // namespace

// ---------------------------------------------------------------------------
// ".tera" lines

unsigned tera_parse_unsigned(const char* text, int base) {
    if (!text) return 0;
    if (base != 0 && (base < 2 || base > 36)) return 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    if (base == 16) {
        // The info of a ".tera" line as the lists are written: eight hex
        // digits and a TAB (what the general road below gives for them).
        unsigned value = 0;
        int k = 0;
        // The digit test fails on the terminating zero, so a short text is never read past its
        // end; p[8] is looked at only after eight digits. "0000002a" and a TAB give 42 at once.
        // With "2a" and a TAB k stops at 2, and the general parse starts afresh, since p has not
        // moved.
        for (unsigned d; k < 8 && (d = kHexValue[p[k]]) < 16; ++k) value = value << 4 | d;
        if (k == 8 && p[8] == '\t') return value;
    }
    while (isspace(*p)) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    // The prefix counts only when a hex digit follows it. "0x1f" gives 31, but in "0xg" the parse
    // takes the single 0 and stops at the x, which gives 0.
    if ((base == 0 || base == 16) && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit_value(p[2]) < 16) {
        p += 2;
        base = 16;
    } else if (base == 0) {
        base = p[0] == '0' ? 8 : 10;
    }
    uint64_t value = 0;
    bool overflow = false;
    // The value is at most 0xFFFFFFFF before each step, so multiplying by a base of up to 36
    // cannot overflow 64 bits. Once the limit is passed the value is left alone and the loop just
    // runs through the remaining digits.
    for (int d; (d = digit_value(*p)) < base; ++p) {
        if (!overflow) {
            value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
            if (value > 0xFFFFFFFFull) overflow = true;
        }
    }
    // The 64-bit conversion of this platform would keep such values; the list
    // format is 32-bit, where the C library saturates.
    if (overflow) return 0xFFFFFFFFu;
    uint32_t v = static_cast<uint32_t>(value);
    // Negation wraps modulo 2^32, so "-1" gives 0xFFFFFFFF. Saturation has returned before this
    // point, so a number that is too large gives 0xFFFFFFFF with either sign.
    return negative ? static_cast<uint32_t>(0u - v) : v;
}

// The line is not changed and nothing is copied: the result points into it and lives as long as it
// does. Only the first TAB separates, so further TABs belong to the string.
char* tera_split(char* line, unsigned* info, int base) {
    if (!line) return nullptr;
    char* tab = strchr(line, '\t');
    if (!tab) {
        if (info) *info = 0;
        return line;
    }
    if (info) *info = tera_parse_unsigned(line, base);
    return tab + 1;
}

int tera_entry(char* buffer, size_t size, unsigned info, const char* string) {
    if (!string || !*string || !buffer) return 0;
    // Eight digits and the TAB make 9 bytes, and the test below adds one for the terminating zero.
    // "abc" needs 12 characters, so the buffer must hold at least 13 bytes.
    size_t need = strlen(string) + 9;
    if (need + 1 > size) return 0;
    return snprintf(buffer, size, "%08x\t%s", info, string);
}

namespace {

// The line's head "%08x\t" laid out by hand: a build writes one line per
// value, and the formatted print costs several times the copy.
void entry_head(char* head, unsigned info) {
    static const char kHex[] = "0123456789abcdef";
    // The highest four bits come first: k = 7 shifts by 28 and fills head[0], k = 0 fills head[7].
    // The info 0x2a becomes "0000002a". Nine bytes are written and no terminating zero.
    for (int k = 7; k >= 0; --k) head[7 - k] = kHex[(info >> (4 * k)) & 0xF];
    head[8] = '\t';
}

}  // namespace

void tera_format_entry(std::string* out, unsigned info, const char* string) {
    if (!out || !string || !*string) return;
    const size_t length = strlen(string);
    const size_t at = out->size();
    // The 10 extra bytes are the nine of the head and the line feed. The line pointer must be
    // taken after the resize, because growing the string can move its storage.
    out->resize(at + length + 10);
    char* line = out->data() + at;
    entry_head(line, info);
    std::memcpy(line + 9, string, length);
    line[9 + length] = '\n';
}

int tera_write_entry(FILE* stream, unsigned info, const char* string) {
    if (!string || !*string || !stream) return 0;
    const size_t length = strlen(string);
    int expected = static_cast<int>(length) + 10;
    char line[256];
    entry_head(line, info);
    int written = 0;
    // Lines of up to 256 bytes, that is strings of up to 246, are put together on the stack and go
    // out in one write. Longer ones are written in parts straight from the caller's string.
    if (length + 10 <= sizeof line) {
        std::memcpy(line + 9, string, length);
        line[9 + length] = '\n';
        written = static_cast<int>(fwrite(line, 1, length + 10, stream));
    } else {
        written = static_cast<int>(fwrite(line, 1, 9, stream));
        // Each part is written only when the one before it was complete, so after a failure the
        // count is the number of bytes accepted up to there, which the exception reports.
        if (written == 9) written += static_cast<int>(fwrite(string, 1, length, stream));
        if (written == expected - 1 && fputc('\n', stream) != EOF) ++written;
    }
    if (written != expected)
        throw AceException("Error writing into .tera file!", "Only %d of %d bytes written (%08x %s)", written,
                           expected, info, string);
    return written;
}

// Any result of next that is not positive ends the loop, so an error stops the pass like the end
// does and the sum covers the entries read before it.
int64_t tera_reader_for_each(TeraReader* reader, const std::function<int(const char*, unsigned)>& function) {
    if (!reader) return -1;
    int rc = reader->rewind();
    if (rc != 0) return ace_check_failed(__FILE__, __LINE__, "delegate->rewind()", rc, -1);
    int64_t sum = 0;
    char* string;
    unsigned info;
    int64_t location;
    while (reader->next(&string, &info, &location) > 0) sum += function(string, info);
    return sum;
}

// ---------------------------------------------------------------------------
// TeraReader

TeraReader::~TeraReader() = default;

int TeraReader::rewind() {
    return -1;
}

int64_t TeraReader::size() {
    return TERA_READER_UNKNOWN_SIZE;
}

// ---------------------------------------------------------------------------
// TeraStandardReader

int TeraStandardReader::next(char** string, unsigned* info, int64_t* location) {
    if (!input) return 0;
    char* line = nullptr;
    int64_t where = 0;
    if (input->read_line(&line, &where) < 0) return 0;
    // size answers this value, so the figure grows as lines are read. It is not a count known in
    // advance.
    if (where > maxLocation) maxLocation = where;
    unsigned number = 0;
    char* text = tera_split(line, &number, base);
    if (!text) {
        AceReporter::printf(AceReporter::follow_default(), "Error reading tera file, line %lld: %s\n",
                            static_cast<long long>(where), "");
        return -1;
    }
    if (string) *string = text;
    // The info is settled here, after the split: a line without a TAB arrives with number 0 and
    // therefore gets its location as info.
    if (info) *info = line_info(number, where);
    if (location) *location = where;
    return 1;
}

int TeraStandardReader::rewind() {
    if (!input) return -1;
    return input->rewind();
}

// ---------------------------------------------------------------------------
// TeraMappingReader

TeraMappingReader::~TeraMappingReader() {
    delete inner;
}

int TeraMappingReader::next(char** string, unsigned* info, int64_t* location) {
    if (!inner) return 0;
    char* s = nullptr;
    int rc = inner->next(&s, info, location);
    // At the end, on an error or without a map the inner reader's string and result pass through
    // untouched. In that case the string lives in the inner reader's storage, not in this arena.
    if (rc <= 0 || !map) {
        if (string) *string = s;
        return rc;
    }
    // Freeing before each mapping keeps the arena at one entry's size, and it is what ends the
    // life of the string handed out by the previous call.
    arena.free_all();
    char* mapped = map->map_string(s, noGlob, &arena);
    if (string) *string = mapped;
    return 1;
}

int TeraMappingReader::rewind() {
    return inner ? inner->rewind() : -1;
}

int64_t TeraMappingReader::size() {
    return inner ? inner->size() : TERA_READER_UNKNOWN_SIZE;
}

// ---------------------------------------------------------------------------
// TeraMultiFileReader

TeraMultiFileReader::TeraMultiFileReader(int n, FILE** streams, const TeraMap* map, int noGlob) {
    for (int i = 0; i < n && streams; ++i) {
        if (!streams[i]) continue;
        Input* in = new Input{};
        in->lines = new AceInput(nullptr, kReaderBuffer, 1, streams[i]);
        TeraReader* standard = new TeraStandardReader(in->lines, 16);
        in->reader = map ? new TeraMappingReader(standard, map, noGlob) : standard;
        // The number is the index in the caller's array, not in inputs, so skipped streams leave
        // gaps but the order used for equal strings stays that of the array.
        in->number = i;
        // An input needs a current entry before it may enter the heap, because the heap compares
        // current strings. One that gives none, through its end or an error, is dropped for good
        // and a later rewind does not visit it.
        if (advance(in) <= 0) {
            delete in->reader;
            delete in->lines;
            delete in;
            continue;
        }
        inputs.push_back(in);
        heap.push_back(in);
        sift_up(heap.size() - 1);
    }
}

TeraMultiFileReader::~TeraMultiFileReader() {
    for (Input* in : inputs) {
        delete in->reader;
        delete in->lines;
        delete in;
    }
}

int TeraMultiFileReader::advance(Input* in) {
    int rc = in->reader->next(&in->string, &in->info, &in->location);
    in->live = rc > 0;
    return rc;
}

// The strings compared are those the input's reader gives, that is after mapping, so each stream
// must be descending in its mapped form for the merged output to be descending. If streams 0 and 1
// both stand at "b", the one from stream 0 comes first.
bool TeraMultiFileReader::above(const Input* a, const Input* b) const {
    int c = strcmp(a->string, b->string);
    if (c != 0) return c > 0;
    return a->number < b->number;
}

void TeraMultiFileReader::sift_up(size_t i) {
    while (i > 0) {
        // The heap is stored as an array: the children of slot i are 2i + 1 and 2i + 2, so slots 3
        // and 4 both have parent 1.
        size_t parent = (i - 1) / 2;
        if (!above(heap[i], heap[parent])) break;
        std::swap(heap[i], heap[parent]);
        i = parent;
    }
}

void TeraMultiFileReader::sift_down(size_t i) {
    size_t n = heap.size();
    for (;;) {
        size_t left = 2 * i + 1;
        if (left >= n) break;
        size_t child = left;
        // The greater of the two children must move up, otherwise it would end up below its
        // smaller sibling.
        if (left + 1 < n && above(heap[left + 1], heap[left])) child = left + 1;
        if (!above(heap[child], heap[i])) break;
        std::swap(heap[i], heap[child]);
        i = child;
    }
}

int TeraMultiFileReader::next(char** string, unsigned* info, int64_t* location) {
    if (heap.empty()) return 0;
    Input* top = heap[0];
    arena.free_all();
    // The copy has to be made before advance below, which reads the same input again and may
    // overwrite the storage its current string points to.
    char* copy = arena.strdup(top->string);
    if (string) *string = copy;
    if (info) *info = top->info;
    if (location) *location = handedOut;
    ++handedOut;
    int rc = advance(top);
    if (rc > 0) {
        // Only the top's string has changed, so moving that one input down restores the heap.
        sift_down(0);
    } else {
        // The input is used up (a read error ends it as well).
        heap[0] = heap.back();
        heap.pop_back();
        if (!heap.empty()) sift_down(0);
    }
    return 1;
}

int TeraMultiFileReader::rewind() {
    heap.clear();
    handedOut = 0;
    int result = 0;
    for (Input* in : inputs) {
        in->live = 0;
        // An input that cannot rewind stays out of the heap, but the others are still restarted,
        // so the reader can go on with them although the result is -1.
        if (in->reader->rewind() != 0) {
            result = -1;
            continue;
        }
        if (advance(in) > 0) {
            heap.push_back(in);
            sift_up(heap.size() - 1);
        }
    }
    return result;
}

// ---------------------------------------------------------------------------
// TeraWordSplitReader

TeraWordSplitReader::TeraWordSplitReader(AceReader* input, const char* separators) : input(input) {
    memset(separator, 0, sizeof separator);
    separator[static_cast<unsigned char>(' ')] = 1;
    for (const char* p = separators; p && *p; ++p) separator[static_cast<unsigned char>(*p)] = 1;
    // The starting size must not be 0, since next makes room by doubling.
    words.resize(256);
}

int TeraWordSplitReader::next(char** string, unsigned* info, int64_t* location) {
    if (!input) return 0;
    while (nextWord >= numWords) {
        char* text = nullptr;
        int64_t where = 0;
        int64_t length = input->read_line(&text, &where);
        if (length < 0) return 0;
        lineLocation = where;
        // The words are cut in a copy, so that the input's own buffer (which a
        // buffer input restores on rewind) keeps the line as it was.
        size_t n = text ? strlen(text) : 0;
        line.assign(text, text + n);
        // The terminating zero is appended before any word pointer is taken. Growing the vector
        // later could move its storage and leave the pointers in words dangling.
        line.push_back(0);
        // A line with k separators has k + 1 words. With a comma as separator "a,,b" counts 3 and
        // gives "a", "" and "b"; an empty line gives one empty word, so each line read ends the
        // outer loop. For 301 words the room grows from 256 to 512.
        size_t needed = 1;
        for (size_t i = 0; i < n; ++i)
            if (separator[static_cast<unsigned char>(line[i])]) ++needed;
        size_t room = words.size();
        while (room < needed) room *= 2;
        if (room != words.size()) words.resize(room);
        int count = 0;
        char* start = line.data();
        for (size_t i = 0; i < n; ++i) {
            if (separator[static_cast<unsigned char>(line[i])]) {
                line[i] = 0;
                words[count++] = start;
                start = line.data() + i + 1;
            }
        }
        words[count++] = start;
        numWords = count;
        nextWord = 0;
    }
    if (string) *string = words[nextWord];
    if (info) *info = wordCount;
    if (location) *location = lineLocation;
    ++nextWord;
    ++wordCount;
    return 1;
}

int TeraWordSplitReader::rewind() {
    // With both counters at 0 the next call finds no words left and reads a fresh line.
    numWords = 0;
    nextWord = 0;
    wordCount = 0;
    return input ? input->rewind() : -1;
}

// ---------------------------------------------------------------------------
// TeraTransformReader

int TeraTransformReader::next(char** string, unsigned* infoOut, int64_t* locationOut) {
    if (!inner || !transform) return 0;
    // With firstOnly the rest of the previous text is ignored and each call fetches a new entry.
    // Otherwise the inner reader is asked only when no alternative is left, and info and location
    // stay in the members for the later alternatives.
    if (firstOnly || !pending) {
        char* s = nullptr;
        int rc = inner->next(&s, &info, &location);
        if (rc <= 0) return rc;
        // The arena may be freed only here, when a new entry starts: until then pending can still
        // point into the transformed text.
        arena.free_all();
        pending = transform->code(s, &arena);
        if (!pending) return -1;
    }
    char* text = pending;
    char* bar = strchr(text, '|');
    if (bar) {
        *bar = 0;
        // For "x|y" the first call returns x and leaves "y", the second returns y and leaves null.
        // After a trailing bar pending points to an empty string, not null, so "x|" also hands out
        // an empty alternative.
        pending = bar + 1;
    } else {
        pending = nullptr;
    }
    if (string) *string = text;
    if (infoOut) *infoOut = info;
    if (locationOut) *locationOut = location;
    return 1;
}

int TeraTransformReader::rewind() {
    pending = nullptr;
    info = 0;
    location = 0;
    return inner ? inner->rewind() : -1;
}

int64_t TeraTransformReader::size() {
    // The figure is that of the inner reader; further alternatives of an entry are not counted in
    // it.
    return inner ? inner->size() : TERA_READER_UNKNOWN_SIZE;
}

// ---------------------------------------------------------------------------
// ArrayWordsReader

WordsReader::~WordsReader() = default;

int ArrayWordsReader::get(char** string, int* index, AceAttach* arena, int64_t i) {
    if (i < 0 || i >= count || !arena) return -1;
    // A null element is copied as an empty string here, whereas next hands out the array's own
    // pointer without a copy.
    if (string) *string = arena->strdup(strings[i] ? strings[i] : "");
    if (index) *index = static_cast<int>(i);
    // Reading by position also moves the sequential one: after get with i = 2 the following next
    // returns string 3.
    current = static_cast<int>(i) + 1;
    return 1;
}

int ArrayWordsReader::next(char** string, int* index) {
    if (current < 0 || current >= count) return -1;
    if (string) *string = strings[current];
    if (index) *index = current;
    ++current;
    return 1;
}

// ---------------------------------------------------------------------------
// Alias readers

TeraAliasReader::~TeraAliasReader() = default;

int TeraAliasReader::rewind() {
    return -1;
}

int TeraAliasReader::collect_strings(AceBigTree<long long>* tree, AceReporter* reporter) {
    if (!tree) return -1;
    AceReporter::ptotal(reporter, -5000, "Collecting alias strings");
    char* to = nullptr;
    char* alias = nullptr;
    int64_t location = 0;
    int rc;
    while ((rc = next_alias(&to, &alias, nullptr, &location)) > 0) {
        // The file reader repeats a line's to strings for each of its alias pieces, so the key is
        // looked up first and inserted only when missing.
        if (to && !tree->find(to)) tree->insert(to);
        if (alias) tree->insert(alias);
        AceReporter::ppset(reporter, location, "Collecting alias strings");
    }
    if (rc < 0) throw AceException("Error in alias reader", "Line %lld", static_cast<long long>(location));
    return 0;
}

TeraAliasFileReader::TeraAliasFileReader(const char* path) {
    try {
        input = new AceInput(path, kReaderBuffer, 1);
    } catch (const AceException& e) {
        e.print(AceReporter::follow_default());
        input = nullptr;
    }
}

TeraAliasFileReader::~TeraAliasFileReader() {
    if (ownsInput) delete input;
}

namespace {

// Splits text at "|" in place into at most max pieces; returns their number.
int split_pieces(char* text, char** pieces, int max) {
    int n = 0;
    char* start = text;
    for (char* p = text;; ++p) {
        if (*p == '|' || *p == 0) {
            // The end must be noted before the byte is overwritten with 0, or a bar and the end of
            // the text could not be told apart.
            bool end = *p == 0;
            *p = 0;
            // Pieces beyond max are still cut off but not stored. An empty text gives one empty
            // piece, and "a||b" gives "a", "" and "b".
            if (n < max) pieces[n++] = start;
            if (end) break;
            start = p + 1;
        }
    }
    return n;
}

}  // namespace

int TeraAliasFileReader::next_alias(char** to, char** alias, int* penalty, int64_t* location) {
    if (!input) return -1;
    // split_pieces returns at least 1, so a line that is not empty always has an alias piece to
    // hand out and ends this loop.
    while (aliasIndex >= numAlias) {
        char* line = nullptr;
        int64_t where = 0;
        if (input->get_line(&line, &where) < 0) return 0;
        if (!line || !*line) continue;
        // The arena is cleared only when a new line is taken, because the pieces point into the
        // copy made here and serve several calls.
        arena.free_all();
        char* copy = arena.strdup(line);
        linePenalty = 0;
        lineLocation = where;
        char* columns[3] = {copy, nullptr, nullptr};
        int numColumns = 1;
        // The loop goes on while the third column is open so that the TAB after it is cut too; the
        // alias then ends there and a fourth column does not become part of it.
        for (char* p = copy; *p && numColumns <= 3; ++p) {
            if (*p == '\t') {
                *p = 0;
                if (numColumns == 3) break;  // a fourth column and anything after it
                columns[numColumns++] = p + 1;
            }
        }
        char* aliasColumn;
        char* toColumn = nullptr;
        if (numColumns == 1) {
            aliasColumn = columns[0];
        } else if (numColumns == 2) {
            toColumn = columns[0];
            aliasColumn = columns[1];
        } else {
            toColumn = columns[0];
            // The penalty column is converted only if the call that reads the line passes a
            // penalty pointer; otherwise the line keeps 0. Values outside the int range are
            // clamped, so 3000000000 becomes INT_MAX where long has 64 bits.
            if (penalty) {
                long v = strtol(columns[1], nullptr, 10);
                linePenalty = v > INT_MAX ? INT_MAX : (v < INT_MIN ? INT_MIN : static_cast<int>(v));
            }
            aliasColumn = columns[2];
        }
        numTo = toColumn ? split_pieces(toColumn, toPieces, MAX_PIECES) : 0;
        numAlias = split_pieces(aliasColumn, aliasPieces, MAX_PIECES);
        aliasIndex = 0;
        toIndex = 0;
    }
    char* toText = numTo > 0 ? toPieces[toIndex] : nullptr;
    char* aliasText = aliasPieces[aliasIndex];
    // The to index runs fastest and the alias index moves when it wraps. The line with to "a|b"
    // and alias "x|y" gives the pairs a-x, b-x, a-y, b-y. Without a to column each call moves to
    // the next alias piece.
    if (numTo == 0 || ++toIndex >= numTo) {
        toIndex = 0;
        ++aliasIndex;
    }
    // Mapping comes after splitting, so the map sees single pieces without the bars and TABs. The
    // piece arrays keep the unmapped text, and a piece used in several pairs is mapped anew each
    // time.
    if (map) {
        if (normalize) {
            if (toText) toText = map->normalize(toText, 1, &arena);
            aliasText = map->normalize(aliasText, 1, &arena);
        } else {
            if (toText) toText = map->map_string(toText, 1, &arena);
            aliasText = map->map_string(aliasText, 1, &arena);
        }
    }
    if (to) *to = toText;
    if (alias) *alias = aliasText;
    if (penalty) *penalty = linePenalty;
    if (location) *location = lineLocation;
    return 1;
}

int TeraAliasFileReader::rewind() {
    // Equal alias counters make the next call read a line instead of going on with pieces of the
    // old one.
    numTo = numAlias = toIndex = aliasIndex = 0;
    return input ? input->rewind() : -1;
}
