// The line-based record readers: CSV, separated lines, fixed width, and
// lines handed in by the caller.
#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/string_list.h"
#include "damo/input/input.h"

namespace {

// First size of a CSV field buffer, and the most it grows to.
constexpr int kFieldBuffer = 1024;
constexpr int kMaxFieldSize = 1000000;
// Lines a line input keeps before it clears its arena.
constexpr int kLineArenaLines = 1024;

// The number of bytes c among text[0 .. length).
int count_byte(const char* text, int64_t length, char c) {
    int n = 0;
    for (int64_t i = 0; i < length; i++) n += text[i] == c;
    return n;
}

// ---- CSV ----

class DamoCsvInput : public DamoFileInput {
  public:
    DamoCsvInput(const char* file, char separator, char quote, char escape, AceReporter* reporter)
        : DamoFileInput(file, DAMO_MAX_FIELDS, reporter), separator(separator), quote(quote), escape(escape) {
        for (int i = 0; i < DAMO_MAX_FIELDS; i++) {
            buffers[i] = static_cast<char*>(arena.malloc(kFieldBuffer));
            buffers[i][0] = 0;
            sizes[i] = kFieldBuffer;
        }
    }

    // Copies the text into the field's own buffer; a null text becomes an empty one. There is no
    // cap here: a longer text gets a buffer of exactly its length plus the zero byte.
    void set_field(int index, const char* text) override {
        if (index < 0 || index >= DAMO_MAX_FIELDS) return;
        const int64_t length = text ? static_cast<int64_t>(std::strlen(text)) : 0;
        // The text already stands in this buffer, and memcpy must not be given overlapping memory.
        if (text == buffers[index]) {
            fields[index] = buffers[index];
            return;
        }
        if (length + 1 > sizes[index]) {
            const int64_t size = length + 1;
            buffers[index] = static_cast<char*>(arena.malloc(size));
            sizes[index] = size;
        }
        std::memcpy(buffers[index], text ? text : "", static_cast<size_t>(length));
        buffers[index][length] = 0;
        fields[index] = buffers[index];
    }

    // Each pass reads one record, which may take several lines when a quoted field holds line
    // ends. begin_read runs again after a dropped record, so the part end is respected and the
    // error count of the dropped record is cleared.
    int64_t read_record(int64_t* recordNumber, int sourceForm) override {
        for (;;) {
            if (begin_read(recordNumber) < 0) return -1;
            char* line;
            int64_t length = next_line(&line, &lineNumber);
            if (length <= 0) return length;
            total = length;
            const int count = take_deletion(parse(line, length, sourceForm != 0));
            // Counting comes before the width check, so correction messages name this record and
            // dropped ones use up a number too.
            recordCounter++;
            // The width is taken after the deletion mark is gone: the mark, a, b as the first
            // record sets 2. A count of 0 leaves it open for the next record.
            if (numFields <= 0) numFields = count;
            const int settled = settle_width(count);
            if (settled == -1) continue;
            if (recordNumber) *recordNumber = recordCounter;
            return settled == -2 ? -2 : total;
        }
    }

  private:
    // Appends c to field d, growing its buffer by doubling up to the cap;
    // characters beyond the cap are dropped.
    void store(int d, char c) {
        // Leaves room for this byte and the zero byte that parse adds: a buffer of 1024 grows when
        // 1022 bytes are in it. At the cap the byte is dropped, yet parse goes on and still finds
        // the closing quote and the separator.
        if (used + 2 >= sizes[d]) {
            if (sizes[d] >= kMaxFieldSize) return;
            int64_t size = sizes[d] * 2;
            if (size > kMaxFieldSize) size = kMaxFieldSize;
            char* grown = static_cast<char*>(arena.malloc(size));
            std::memcpy(grown, buffers[d], static_cast<size_t>(used));
            buffers[d] = grown;
            sizes[d] = size;
            if (reporter) {
                AceReporter::printf(reporter,
                                    "Increasing line buffer for field %d to %d bytes on line %lld\n", d,
                                    static_cast<int>(size), static_cast<long long>(lineNumber));
                if (size == kMaxFieldSize)
                    AceReporter::warning(reporter,
                                         "Maximum field size of %d reached for field %d on line %lld\n",
                                         kMaxFieldSize, d, static_cast<long long>(lineNumber));
            }
        }
        buffers[d][used++] = c;
    }

    // Splits the record that starts with line into the field buffers; the
    // number of fields (lines of a quoted field spanning lines are read on).
    int parse(char* line, int64_t length, bool sourceForm) {
        const char* p = line;
        const char* end = line + length;
        // An escape equal to the quote is no separate escape: inside quotes the doubled quote
        // covers it.
        const bool escapes = escape != 0 && escape != quote;
        int d = 0;
        for (;;) {
            used = 0;
            bool more = false;
            // A quote opens a quoted field only as its first byte; in ab'c it is plain text.
            if (quote != 0 && p < end && *p == quote) {
                if (sourceForm) store(d, quote);
                p++;
                for (;;) {
                    if (p >= end) {
                        // The quoted field goes on in the next line.
                        store(d, '\n');
                        // The bytes read so far are already in the field buffer, so p and end can
                        // move to the new line. lineNumber follows, so messages name the line
                        // being read. The part end is not tested here, so a field begun in a part
                        // is read on past it.
                        char* next;
                        const int64_t n = next_line(&next, &lineNumber);
                        if (n < 0)
                            throw AceException(
                                "Unterminated string found (delimiter missing) when processing line in "
                                "extraction");
                        total += n;
                        p = next;
                        end = next + n;
                        continue;
                    }
                    const char c = *p;
                    // Before a quote or an escape, the escape is dropped and the next byte is
                    // text: x\'y gives x'y. Before anything else it stays: x\zy is kept whole. The
                    // source form keeps it in both cases.
                    if (escapes && c == escape) {
                        if (p + 1 < end && (p[1] == quote || p[1] == escape)) {
                            if (sourceForm) store(d, escape);
                            store(d, p[1]);
                            p += 2;
                        } else {
                            store(d, escape);
                            p++;
                        }
                        continue;
                    }
                    if (c == quote) {
                        // Two quotes stand for one: 'a''b' gives a'b, and in source form both
                        // stay. A single quote closes the field.
                        if (p + 1 < end && p[1] == quote) {
                            store(d, quote);
                            if (sourceForm) store(d, quote);
                            p += 2;
                            continue;
                        }
                        if (sourceForm) store(d, quote);
                        p++;
                        break;
                    }
                    store(d, c);
                    p++;
                }
                // After the closing quote only a separator goes on; anything
                // else ends the record.
                more = p < end && *p == separator;
            } else {
                while (p < end && *p != separator) {
                    // Outside quotes a run of escapes is dropped and the byte behind it stored
                    // without a test, so a\,b stays one field with the text a,b. A run that ends
                    // the line adds nothing.
                    if (escape != 0 && *p == escape) {
                        while (p < end && *p == escape) p++;
                        if (p >= end) break;
                    }
                    store(d, *p++);
                }
                // p stopped short of the end, hence on a separator; in "a,b," the last one opens a
                // third, empty field.
                more = p < end;
            }
            buffers[d][used] = 0;
            fields[d] = buffers[d];
            // The 256th field ends the record even when a separator follows; the rest of the line
            // is not split.
            if (!more || d + 1 >= DAMO_MAX_FIELDS) break;
            p++;  // the separator
            d++;
        }
        // Clears what a wider record before it left, so field() gives null beyond this one's end.
        for (int i = d + 1; i < DAMO_MAX_FIELDS; i++) fields[i] = nullptr;
        return d + 1;
    }

    char separator, quote, escape;
    char* buffers[DAMO_MAX_FIELDS];  // one per field position, never shrinking
    int64_t sizes[DAMO_MAX_FIELDS];  // their sizes
    int64_t used = 0;                // bytes of the field being read
    int64_t total = 0;               // bytes of the lines of the record
    int64_t lineNumber = 0;          // line of the reader being read
};

// ---- Separated lines ----

class DamoStandardInput : public DamoFileInput {
  public:
    DamoStandardInput(const char* file, char separator, AceReporter* reporter, int n)
        : DamoFileInput(file, DAMO_MAX_FIELDS, reporter), separator(separator) {
        set_num_fields(n);
    }

    void set_field(int index, const char* text) override {
        // Keeps the pointer, so text must last as long as the record: the fill text lives in the
        // input's arena, and a deletion only moves pointers.
        if (index >= 0 && index < capacity) fields[index] = const_cast<char*>(text);
    }

    int64_t read_record(int64_t* recordNumber, int) override {
        for (;;) {
            char* line;
            const int64_t length = next_numbered_line(recordNumber, &line);
            if (length <= 0) return length;
            if (numFields <= 0) {
                // Counted before the split, which fills at most 256 slots: 300 separators give 301
                // and throw, with the width still unset.
                const int n = count_byte(line, length, separator) + 1;
                check_count(n);
                numFields = n;
            }
            for (int i = 0; i < DAMO_MAX_FIELDS; i++) fields[i] = nullptr;
            int count = ace_split_bounded(line, separator, fields, DAMO_MAX_FIELDS, static_cast<int>(length));
            count = take_deletion(count);
            const int settled = settle_width(count);
            if (settled == -1) continue;
            if (recordNumber) *recordNumber = recordCounter;
            return settled == -2 ? -2 : length;
        }
    }

  private:
    char separator;
};

// ---- Fixed width ----

class DamoFixedInput : public DamoFileInput {
  public:
    DamoFixedInput(const char* file, int n, const int* stops, AceReporter* reporter)
        : DamoFileInput(file, n, reporter), numStops(n) {
        tabStops = static_cast<int*>(arena.malloc(int64_t(n) * int64_t(sizeof(int))));
        std::memcpy(tabStops, stops, size_t(n) * sizeof(int));
        numFields = n;
    }

    void set_field(int index, const char* text) override {
        if (index >= 0 && index < capacity) fields[index] = recordArena.strdup(text ? text : "");
    }

    int64_t read_record(int64_t* recordNumber, int) override {
        for (;;) {
            // Frees the texts that a correction set for the record before, so they must not be
            // used after the next read begins.
            recordArena.free_all();
            char* line;
            const int64_t length = next_numbered_line(recordNumber, &line);
            if (length <= 0) return length;
            const int count = cut(line, length);
            // Fixed-width records have no deletion mark; a first piece that reads like it is plain
            // text.
            deletion = false;
            const int settled = settle_width(count);
            if (settled == -1) continue;
            if (recordNumber) *recordNumber = recordCounter;
            return settled == -2 ? -2 : length;
        }
    }

  private:
    // Cuts the line at the tab stops into the record buffer, each piece
    // terminated; stops at a stop that is negative or beyond the line. The
    // number of pieces.
    int cut(const char* line, int64_t length) {
        // Each piece adds a zero byte to its bytes, so length plus the number of stops is enough.
        // A line of 5000 bytes with 2 stops asks for 5003 and takes the buffer from 4096 to 8192.
        if (length + numStops + 1 > bufferSize) {
            while (bufferSize < length + numStops + 1) bufferSize = bufferSize ? bufferSize * 2 : 4096;
            bufferArena.free_all();
            buffer = static_cast<char*>(bufferArena.malloc(bufferSize));
        }
        for (int i = 0; i < capacity; i++) fields[i] = nullptr;
        char* out = buffer;
        int64_t previous = 0;
        int count = 0;
        for (; count < numStops; count++) {
            const int64_t stop = tabStops[count];
            // A stop equal to the length still cuts: xyzuv with 3 and 5 gives xyz and uv. As the
            // stops rise, those after one beyond the line would be beyond it as well.
            if (stop < 0 || stop > length) break;
            // Rising stops keep this difference from going negative, which would turn into a huge
            // size_t.
            const size_t n = static_cast<size_t>(stop - previous);
            std::memcpy(out, line + previous, n);
            out[n] = 0;
            fields[count] = out;
            out += n + 1;
            previous = stop;
        }
        return count;
    }

    int numStops;
    int* tabStops;          // copied at construction, strictly increasing
    AceAttach recordArena;  // fields set by the correction
    AceAttach bufferArena;  // the record buffer (a larger one replaces it)
    char* buffer = nullptr;
    int64_t bufferSize = 0;
};

// ---- Lines handed in ----

class DamoLineInput : public DamoInput {
  public:
    DamoLineInput(char separator, int n, AceReporter* reporter)
        : DamoInput(DAMO_MAX_FIELDS, reporter), separator(separator) {
        set_num_fields(n);
        // put_line counts up after the correction, so with 1 at the start a message for the first
        // line names record 1.
        recordCounter = 1;
    }

    void set_field(int index, const char* text) override {
        if (index >= 0 && index < capacity) fields[index] = lineArena.strdup(text ? text : "");
    }
    int64_t read_header(int64_t*) override { return 0; }
    int64_t read_record(int64_t*, int) override { return 0; }
    int set_part(int, int) override { return 0; }
    int64_t get_size_kb() override { return 0; }

    int put_line(const char* line) override {
        errorNumFields = -1;
        if (numFields == -1) return -1;
        // Call 1025 is the first to clear, before its own copy is made, so the fields set below do
        // not point into freed memory.
        if (putCount >= kLineArenaLines) {
            lineArena.free_all();
            putCount = 0;
        } else {
            putCount++;
        }
        char* copy = lineArena.strdup(line ? line : "");
        for (int i = 0; i < DAMO_MAX_FIELDS; i++) fields[i] = nullptr;
        int count =
            ace_split_bounded(copy, separator, fields, DAMO_MAX_FIELDS, static_cast<int>(std::strlen(copy)));
        count = take_deletion(count);
        if (numFields == 0) numFields = count;
        if (count == numFields) {
            recordCounter++;
            return numFields;
        }
        const int r = correct_record(count, 0);
        // The number found comes back and the counter stays, so a caller tells a refusal by
        // comparing with get_num_fields; a dropped line gives -1 and is counted.
        if (r == -2) return count;
        recordCounter++;
        return r;
    }

  private:
    char separator;
    AceAttach lineArena;  // copies of the lines handed in
    int putCount = 0;     // lines since the arena was last cleared
};

}  // namespace

DamoInput* create_damo_csv_input(const char* file, char separator, char quote, char escape,
                                 AceReporter* reporter) {
    return new DamoCsvInput(file, separator, quote, escape, reporter);
}

DamoInput* create_damo_standard_input(const char* file, char separator, AceReporter* reporter,
                                      int numFields) {
    return new DamoStandardInput(file, separator, reporter, numFields);
}

DamoInput* create_damo_fixed_input(const char* file, int numTabStops, const int* tabStops,
                                   AceReporter* reporter) {
    if (numTabStops < 1)
        throw AceException("Can't have fixed width input reader with zero or negative number of tab stops\n",
                           "Tab Stops = %d\n", numTabStops);
    if (!tabStops) throw AceException("Out of memory when allocating tabStops in DamoInput");
    // cut relies on strictly rising stops. {2, 4, 4} fails at i = 2; a single stop passes without
    // a comparison.
    for (int i = 1; i < numTabStops; i++)
        if (tabStops[i] <= tabStops[i - 1])
            throw AceException("Tab stops out of order\n", "Position = %d, previous = %d, current = %d\n", i,
                               tabStops[i - 1], tabStops[i]);
    return new DamoFixedInput(file, numTabStops, tabStops, reporter);
}

DamoInput* create_damo_line_input(char separator, int numFields, AceReporter* reporter) {
    // No file is opened; a count above 256 throws from the constructor, and 0 takes the width of
    // the first line.
    return new DamoLineInput(separator, numFields, reporter);
}
