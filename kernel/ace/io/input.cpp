/*
 * Reads text line by line, from a stdio stream or from memory, and hands out each line in place as
 * a NUL-terminated string inside the working buffer. get_line advances cursor through peek_byte,
 * which calls fill when the loaded bytes run out; fill keeps the unfinished line and appends the
 * next chunk. dataEnd tells the two modes apart: null for memory text, the end of the loaded bytes
 * for a stream. Jumping empties the buffer and restarts the line count, and seek_part builds on it
 * to split a file into line-aligned shares.
 */
#include "ace/io/input.h"

#include <sys/stat.h>

#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/io/file.h"

namespace {

// Lines longer than this are reported.
constexpr int64_t kLongLine = 1048576;
// NUL characters reported one by one before the warnings stop.
constexpr int kNulWarnings = 100;
// The smallest buffer a file input works with.
constexpr int64_t kMinBuffer = 16;

char emptyText[1] = {0};

}  // namespace

AceInput::AceInput()
    : skipEmptyLines(0),
      lineNumber(0),
      maxLineLength(ACE_INPUT_MAX_LINE),
      buffer(nullptr),
      cursor(nullptr),
      lineStart(nullptr),
      dataEnd(nullptr),
      bufferSize(0),
      consumed(0),
      fileName(nullptr),
      stream(nullptr),
      nulWarnings(0),
      textLength(0),
      crMap(nullptr),
      started(false) {}

// The text must be writable and outlive the input: no copy is made, and get_line overwrites its
// line ends with NULs. The length is taken now, because those NULs would later cut strlen short.
AceInput::AceInput(char* text, int skip) : AceInput() {
    skipEmptyLines = skip;
    buffer = text ? text : emptyText;
    cursor = lineStart = buffer;
    textLength = static_cast<int64_t>(std::strlen(buffer));
}

AceInput::AceInput(const char* path, int64_t size, int skip, FILE* given) : AceInput() {
    open_file(path, size, skip, given);
}

AceInput::~AceInput() {
    if (stream) std::fclose(stream);
}

bool AceInput::open_file(const char* path, int64_t size, int skip, FILE* given) {
    // The handle is cleared at once, because the throw below would otherwise leave a closed stream
    // for the destructor to close again.
    if (stream) {
        std::fclose(stream);
        stream = nullptr;
    }
    free_all();
    // A given stream wins over the path, which then serves only as the name in messages. Either
    // way the input owns the stream and closes it.
    FILE* s = given;
    if (!s && path) s = AceFile::open(path, "rb");
    if (!s) throw AceException("File not found", "%s", path ? path : "");
    if (size <= 0) size = ACE_INPUT_BUFFER;
    if (size < kMinBuffer) size = kMinBuffer;
    stream = s;
    fileName = path ? strdup(path) : nullptr;
    bufferSize = size;
    buffer = static_cast<char*>(malloc(bufferSize));
    cursor = lineStart = dataEnd = buffer;
    *buffer = 0;
    consumed = 0;
    lineNumber = 0;
    nulWarnings = 0;
    skipEmptyLines = skip;
    textLength = 0;
    crMap = nullptr;
    started = false;
    return fill();
}

int AceFileInput::open(const char* path, int64_t size, int skip, FILE* given) {
    return open_file(path, size, skip, given) ? 1 : 0;
}

bool AceInput::fill() {
    if (!stream) return false;
    // Keep the unfinished line, moved to the front of the buffer.
    int64_t keep = dataEnd - lineStart;
    // The cursor is kept as an offset, which stays valid when the bytes move or the buffer is
    // replaced.
    int64_t seen = cursor - lineStart;
    if (lineStart > buffer) {
        std::memmove(buffer, lineStart, static_cast<size_t>(keep));
        // consumed is the file offset of buffer[0], so it grows by the bytes dropped from the
        // front.
        consumed += lineStart - buffer;
        lineStart = buffer;
    }
    // One byte stays reserved for the closing NUL. With bufferSize 16 and 15 kept bytes nothing
    // more fits, so the size doubles to 32 and fread may add 16. The length limit is tested only
    // when the buffer is full.
    if (keep >= bufferSize - 1) {
        if (keep > maxLineLength) {
            throw AceException("Line too long", "Line %lld of file '%s' is longer than %lld bytes",
                               static_cast<long long>(lineNumber), fileName ? fileName : "",
                               static_cast<long long>(maxLineLength));
        }
        int64_t grown = bufferSize * 2;
        char* larger = static_cast<char*>(malloc(grown));
        std::memcpy(larger, buffer, static_cast<size_t>(keep));
        buffer = lineStart = larger;
        bufferSize = grown;
    }
    cursor = lineStart + seen;
    size_t n = std::fread(buffer + keep, 1, static_cast<size_t>(bufferSize - 1 - keep), stream);
    dataEnd = buffer + keep + static_cast<int64_t>(n);
    *dataEnd = 0;
    return n > 0;
}

// The byte at the cursor (not consumed), refilling as needed; -1 at the end.
// A NUL byte of a file comes back as 0.
static inline int peek_byte(char*& cursor, char*& dataEnd, bool (*refill)(void*), void* self) {
    for (;;) {
        // The cast keeps bytes above 127 positive, so none can pass for the -1 that means the end.
        unsigned char c = static_cast<unsigned char>(*cursor);
        if (c) return c;
        if (!dataEnd) return -1;         // buffer input: the end of the text
        if (cursor < dataEnd) return 0;  // a NUL character of the file
        if (!refill(self)) return -1;
    }
}

void AceInput::warn_nul() {
    nulWarnings++;
    if (nulWarnings <= kNulWarnings) {
        AceReporter::warning(AceReporter::follow_default(), "Null character in file '%s', line %lld!",
                             fileName ? fileName : "", static_cast<long long>(lineNumber));
    } else if (nulWarnings == kNulWarnings + 1) {
        AceReporter::warning(AceReporter::follow_default(),
                             "Null character in file! Skipping further warnings.");
    }
}

// Holds one bit per text byte: index 10 is bit 2 of byte 1. rewind needs it because a NUL alone
// does not tell whether it replaced CR or LF.
void AceInput::mark_cr(char* at) {
    if (!crMap) crMap = static_cast<unsigned char*>(calloc((textLength + 7) / 8));
    int64_t i = at - buffer;
    crMap[i >> 3] |= static_cast<unsigned char>(1u << (i & 7));
}

// Returns the length, or -1 at the end; line numbers count from 0. On a stream the line pointer
// holds only until the next call, since fill may shift or replace the buffer. A file line can
// contain NULs, so rely on the length, not strlen.
int64_t AceInput::get_line(char** lineOut, int64_t* lineNumberOut) {
    if (lineNumberOut) *lineNumberOut = lineNumber;
    if (lineOut) *lineOut = nullptr;
    if (!buffer) return -1;
    auto refill = [](void* self) { return static_cast<AceInput*>(self)->fill(); };
    lineStart = cursor;
    int c;
    if (skipEmptyLines && !started) {
        // Line ends before the first line belong to no line.
        while ((c = peek_byte(cursor, dataEnd, refill, this)) == '\n' || c == '\r') lineStart = ++cursor;
    }
    for (;;) {
        // The bytes before the next line end or NUL (the buffer's end is one)
        // belong to the line: skipped in one scan instead of byte by byte.
        cursor += std::strcspn(cursor, "\n\r");
        c = peek_byte(cursor, dataEnd, refill, this);
        if (c < 0) break;
        cursor++;
        if (c == 0) {
            warn_nul();
            continue;
        }
        if (c == '\n' || c == '\r') break;
    }
    int64_t length;
    if (c < 0) {
        if (cursor == lineStart) return -1;
        length = cursor - lineStart;  // a last line without line end; a NUL follows it
    } else {
        // Taken before the look-ahead below, which may refill and move the buffer; lineStart +
        // length is still right afterwards.
        length = cursor - 1 - lineStart;
        // This mode consumes a whole run of line ends: "a\n\nb" gives "a" and "b", numbered 0 and
        // 1.
        if (skipEmptyLines) {
            int next;
            while ((next = peek_byte(cursor, dataEnd, refill, this)) == '\n' || next == '\r') cursor++;
        } else if (c == '\r') {
            int next = peek_byte(cursor, dataEnd, refill, this);
            if (next == '\n') {
                cursor++;
            } else if (next >= 0) {
                AceReporter::warning(AceReporter::follow_default(),
                                     "Incorrect EOL in line %lld: Read \\r but not \\n",
                                     static_cast<long long>(lineNumber));
            }
        }
        // For "ab\r\ncd" length is 2 and cursor stands at 4, so bytes 2 and 3 become NUL. A CR
        // must be marked before it is overwritten, and only in memory text, as a stream is read
        // again on rewind.
        for (char* p = lineStart + length; p < cursor; p++) {
            if (!dataEnd && *p == '\r') mark_cr(p);
            *p = 0;
        }
    }
    if (length > kLongLine) {
        AceReporter::warning(AceReporter::follow_default(), "Line of length %lld bytes read from file!\n",
                             static_cast<long long>(length));
    }
    lineNumber++;
    started = true;
    if (lineOut) *lineOut = lineStart;
    lineStart = cursor;
    return length;
}

int AceInput::rewind() {
    if (stream) {
        if (!jump(0)) return -1;
        fill();
        return 0;
    }
    if (!buffer) return -1;
    // Every NUL inside the text was a line end: put the original byte back.
    for (int64_t i = 0; i < textLength; i++) {
        if (buffer[i] == 0) buffer[i] = (crMap && (crMap[i >> 3] >> (i & 7) & 1)) ? '\r' : '\n';
    }
    cursor = lineStart = buffer;
    consumed = 0;
    lineNumber = 0;
    nulWarnings = 0;
    started = false;
    return 0;
}

bool AceInput::jump(int64_t offset) {
    if (!stream || fseeko(stream, static_cast<off_t>(offset), SEEK_SET) != 0) return false;
    consumed = offset;
    // With cursor equal to dataEnd the buffer counts as empty, so the next read refills from the
    // new position.
    cursor = lineStart = dataEnd = buffer;
    *buffer = 0;
    lineNumber = 0;
    nulWarnings = 0;
    started = false;
    return true;
}

int64_t AceInput::get_size() {
    if (!stream) return bufferSize;
    struct stat st;
    if (fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode)) return st.st_size;
    off_t here = ftello(stream);
    if (here < 0 || fseeko(stream, 0, SEEK_END) != 0) return -1;
    off_t end = ftello(stream);
    fseeko(stream, here, SEEK_SET);
    return end;
}

int64_t AceInput::get_size_kb() {
    if (!stream) return bufferSize;
    int64_t n = get_size();
    if (n < 0) return -1000000;
    // Sizes below 1024 bytes, even 0, count as 1; 2500 bytes give 2.
    return n / 1024 > 0 ? n / 1024 : 1;
}

// Moves the stream without updating cursor or consumed, so the caller must jump afterwards. In
// "ab\ncd\nef" offset 3 already starts a line and stays 3, while 4 lies inside "cd" and gives 6.
int64_t AceInput::next_line_start(int64_t offset, int64_t fileSize) {
    if (offset <= 0) return 0;
    if (offset >= fileSize) return fileSize;
    if (fseeko(stream, static_cast<off_t>(offset - 1), SEEK_SET) != 0) return -1;
    int before = std::fgetc(stream);
    int at = std::fgetc(stream);
    if ((before == '\r' || before == '\n') && at != '\r' && at != '\n' && at != EOF) return offset;
    // Read from offset up to and including the next LF, CR LF or lone CR.
    if (fseeko(stream, static_cast<off_t>(offset), SEEK_SET) != 0) return -1;
    int64_t pos = offset;
    int ch;
    while ((ch = std::fgetc(stream)) != EOF) {
        pos++;
        if (ch == '\n') break;
        if (ch == '\r') {
            if (std::fgetc(stream) == '\n') pos++;
            break;
        }
    }
    return pos;
}

// Places the input at the start of one share and returns the offset where that share ends.
// get_line does not stop there, so the caller has to watch the offset.
int64_t AceInput::seek_part(int part, int parts) {
    if (!stream || parts <= 0 || part < 0 || part >= parts) return -1;
    int64_t fileSize = get_size();
    if (fileSize < 0) return -1;
    int64_t current = get_offset();
    int64_t length = (fileSize - current) / parts;
    int64_t start, end;
    // With fewer bytes than parts, the last part takes everything and the others get an empty
    // range.
    if (length <= 0) {
        start = current;
        end = part == parts - 1 ? fileSize : current;
    } else {
        // For 100 bytes in 3 parts the raw starts are 0, 33 and 66, and the last part runs to 100
        // to include the remainder. A part's end and its successor's start pass the same offset to
        // next_line_start, so the shares meet without gap or overlap.
        start = current + part * length;
        end = part == parts - 1 ? fileSize : current + (part + 1) * length;
        if (part > 0) start = next_line_start(start, fileSize);
        if (part < parts - 1) end = next_line_start(end, fileSize);
    }
    if (start < 0 || end < 0 || !jump(start)) {
        AceReporter::warning(AceReporter::follow_default(), "Not able to jump to given position.");
        jump(current);  // put the stream back where the input was
        return -1;
    }
    return end;
}
