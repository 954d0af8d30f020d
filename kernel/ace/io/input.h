// Line inputs: text read line by line, lines handed out in place.
//
// AceReader is the abstract source of lines. AceInput reads them from a growing
// buffer filled from a file (AceFileInput) or from a text in memory
// (AceBufferInput). Each line is terminated inside the buffer; the pointer
// handed out is valid until the next read. Line ends may be LF, CR LF or CR.
// With skipEmptyLines every run of line ends counts as one, so no empty line
// is handed out.
//
// Warnings (NUL characters, a CR without LF, lines over 1 MiB) go to the
// default reporter. A line longer than maxLineLength (1 GiB unless changed)
// throws AceException "Line too long".
#pragma once

#include <cstdint>
#include <cstdio>

#include "ace/core/mem.h"

// Default size of the buffer of a file input.
constexpr int64_t ACE_INPUT_BUFFER = 65536;
// Default limit on the length of one line.
constexpr int64_t ACE_INPUT_MAX_LINE = int64_t(1) << 30;

class AceReader {
  public:
    // The next line in *lineOut and its number (0 for the first) in
    // *lineNumberOut (either may be null). Returns the line's length, -1 at the
    // end (every time it is called again).
    virtual int64_t read_line(char** lineOut, int64_t* lineNumberOut) = 0;
    // Starts again from the first line. 0; -1 when the reader cannot rewind.
    virtual int rewind() { return -1; }
    virtual ~AceReader() = default;
};

class AceInput : public AceReader, public AceAttach {
  public:
    // Buffer input: reads the NUL-terminated text in place (line ends become
    // NUL while reading; rewind restores them exactly). A null text reads as
    // empty.
    AceInput(char* text, int skipEmptyLines);
    // File input: reads stream when given (and closes it at the end), else
    // opens path for binary reading. Throws AceException "File not found"
    // (detail: the path) when neither works. bufferSize <= 0 takes
    // ACE_INPUT_BUFFER.
    AceInput(const char* path, int64_t bufferSize, int skipEmptyLines, FILE* stream = nullptr);
    // Closes the stream (also one the caller gave) and frees the arena.
    ~AceInput() override;
    AceInput(const AceInput&) = delete;
    AceInput& operator=(const AceInput&) = delete;

    int64_t read_line(char** lineOut, int64_t* lineNumberOut) override {
        return get_line(lineOut, lineNumberOut);
    }
    // File input: rewinds the stream and refills; buffer input: restores the
    // text. Both start again at line 0. 0; -1 when the stream cannot rewind.
    int rewind() override;

    // The next line (see AceReader::read_line).
    int64_t get_line(char** lineOut, int64_t* lineNumberOut);
    // Offset of the next unread byte of the input.
    int64_t get_offset() const { return consumed + (cursor - buffer); }
    // Length of the file (-1 when it cannot be positioned at its end); 0 for
    // buffer input.
    int64_t get_size();
    // Length of the file in KiB rounded down, at least 1; -1000000 when the
    // file cannot be positioned at its end; 0 for buffer input.
    int64_t get_size_kb();
    // Prepares reading part `part` (0-based) of `parts` equal pieces of the rest
    // of the input, cut at line starts. Returns the offset where the part ends:
    // read lines while get_offset() is below it. -1 for refused arguments.
    int64_t seek_part(int part, int parts);

    int skipEmptyLines;     // nonzero: runs of line ends count as one
    int64_t lineNumber;     // lines handed out so far
    int64_t maxLineLength;  // longest line accepted (ACE_INPUT_MAX_LINE)

  protected:
    AceInput();  // an empty file input, opened later by AceFileInput::open
    // Sets up a file input (the constructors' and open's work); whether bytes
    // could be read.
    bool open_file(const char* path, int64_t size, int skip, FILE* given);
    // Reads more bytes behind the unfinished line; whether any came.
    bool fill();
    void warn_nul();
    // Positions a file input at offset with an empty buffer.
    bool jump(int64_t offset);
    // File input: moves offset to the next line start; returns it.
    int64_t next_line_start(int64_t offset, int64_t fileSize);
    void mark_cr(char* at);

    char* buffer;          // start of the buffer (file input) or of the text (buffer input)
    char* cursor;          // next character to look at
    char* lineStart;       // start of the line being read
    char* dataEnd;         // end of the bytes read (file input); null for buffer input
    int64_t bufferSize;    // size of the buffer (file input); 0 for buffer input
    int64_t consumed;      // bytes dropped from the front of the buffer (file offset of buffer)
    char* fileName;        // copy of the path (in the arena), for messages
    FILE* stream;          // the open file; null for buffer input
    int nulWarnings;       // NUL characters reported so far
    int64_t textLength;    // buffer input: length of the text
    unsigned char* crMap;  // buffer input: bit per byte, set where a CR was replaced; null until one is
    bool started;          // a line has been handed out since the start or the last jump
};

class AceFileInput : public AceInput {
  public:
    // An empty file input: every read gives -1 until open.
    AceFileInput() = default;
    AceFileInput(const char* path, int64_t bufferSize, int skipEmptyLines, FILE* stream = nullptr)
        : AceInput(path, bufferSize, skipEmptyLines, stream) {}
    // What the file-input constructor does (same exception); 1 when bytes could
    // be read, else 0.
    int open(const char* path, int64_t bufferSize, int skipEmptyLines, FILE* stream = nullptr);
};

class AceBufferInput : public AceInput {
  public:
    AceBufferInput(char* text, int skipEmptyLines) : AceInput(text, skipEmptyLines) {}
};
