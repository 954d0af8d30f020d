// Entry sources of the text level: the ".tera" text list and the readers that
// hand out (string, info, location) triples and aliases.
//
// A ".tera" text list holds one entry per line, "%08x\t%s\n": the info value as
// eight lower-case hexadecimal digits, a TAB, the string. An entry with a null
// or empty string is not written. On reading, the text before the first TAB
// is an unsigned number in the reader's base (16 for every reader the system
// makes; leading white space and a sign accepted, parsing stops at the first
// character that is no digit, a value above 0xFFFFFFFF saturates at
// 0xFFFFFFFF) and the string is everything after that TAB. A line without a TAB
// is all string with info 0. An info of 0 or 0xFFFFFFFF becomes the line's
// location: the number of lines the input handed out before it.
//
// Readers are single-threaded objects and share no state. A string handed out
// by next stays valid until the next call on the same reader.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ace/core/mem.h"

template <class T>
class AceBigTree;
class AceReader;
class AceInput;
class AceReporter;
class TeraMap;
class TeraTransform;

// Value of TeraReader::size when the count is unknown.
constexpr int64_t TERA_READER_UNKNOWN_SIZE = -3000000;

// ---------------------------------------------------------------------------
// Entry readers

class TeraReader {
  public:
    TeraReader() = default;
    virtual ~TeraReader();
    TeraReader(const TeraReader&) = delete;
    TeraReader& operator=(const TeraReader&) = delete;

    // The next entry: 1 when one was handed out, 0 at the end, negative on an
    // error.
    virtual int next(char** string, unsigned* info, int64_t* location) = 0;
    // Restarts at the first entry: 0; the base answers -1 (not supported).
    virtual int rewind();
    // The number of entries to expect (the total of progress output); negative
    // when unknown. The base answers TERA_READER_UNKNOWN_SIZE.
    virtual int64_t size();
};

// Hands out the strings of a list held in memory, in their order: with the
// given infos, or the info i + 1 for the i-th string. Locations count from 1.
class TeraListReader : public TeraReader {
  public:
    explicit TeraListReader(std::vector<std::string> strings) {
        entries_.reserve(strings.size());
        for (size_t i = 0; i < strings.size(); i++)
            entries_.emplace_back(std::move(strings[i]), static_cast<unsigned>(i + 1));
    }
    explicit TeraListReader(std::vector<std::pair<std::string, unsigned>> entries)
        : entries_(std::move(entries)) {}
    int next(char** string, unsigned* info, int64_t* location) override {
        if (next_ >= entries_.size()) return 0;
        *string = const_cast<char*>(entries_[next_].first.c_str());
        *info = entries_[next_].second;
        if (location) *location = static_cast<int64_t>(next_ + 1);
        ++next_;
        return 1;
    }
    int rewind() override {
        next_ = 0;
        return 0;
    }
    int64_t size() override { return static_cast<int64_t>(entries_.size()); }

  private:
    std::vector<std::pair<std::string, unsigned>> entries_;  // strings and their infos
    size_t next_ = 0;                                        // the next entry handed out
};

// Reads ".tera" lines from a line input (not owned, never closed).
class TeraStandardReader : public TeraReader {
  public:
    TeraStandardReader(AceReader* input, int base) : input(input), base(base) {}

    // 1 with the entry; 0 at the end of the input; -1 (reported as "Error
    // reading tera file, line %lld: %s\n") for a line that yields no string.
    int next(char** string, unsigned* info, int64_t* location) override;
    // Rewinds the line input (its line count restarts at 0).
    int rewind() override;
    // The highest location seen so far (-1000000 before the first line).
    int64_t size() override { return maxLocation; }

    AceAttach arena;                 // scratch of the reader
    AceReader* input;                // the line input (not owned)
    int base;                        // number base of the info (16)
    int64_t maxLocation = -1000000;  // highest location handed out
};

// Maps every string of an inner reader (owned) through a character map (not
// owned; null passes the strings unchanged).
class TeraMappingReader : public TeraReader {
  public:
    TeraMappingReader(TeraReader* inner, const TeraMap* map, int noGlob)
        : inner(inner), map(map), noGlob(noGlob) {}
    ~TeraMappingReader() override;

    int next(char** string, unsigned* info, int64_t* location) override;
    int rewind() override;
    int64_t size() override;

    AceAttach arena;     // the mapped string of the last entry
    TeraReader* inner;   // owned
    const TeraMap* map;  // not owned; may be null
    int noGlob;          // passed to TeraMap::map_string
};

// Merges several open streams, each holding a ".tera" list in descending byte
// order, into one stream in descending byte order; equal strings come in the
// order of their streams. Locations are the numbers of entries handed out
// before (0, 1, 2, ...). The streams are owned (closed with the reader).
class TeraMultiFileReader : public TeraReader {
  public:
    // n streams (null entries are skipped); map may be null. Streams without
    // any entry are closed at once.
    TeraMultiFileReader(int n, FILE** streams, const TeraMap* map, int noGlob);
    ~TeraMultiFileReader() override;

    int next(char** string, unsigned* info, int64_t* location) override;
    // Rewinds every input, also the exhausted ones, and rebuilds the heap. 0;
    // -1 when an input cannot rewind.
    int rewind() override;

    struct Input {
        AceInput* lines;     // line input over the stream (owned; closes it)
        TeraReader* reader;  // standard reader, wrapped by a mapping reader when mapped (owned)
        char* string;        // current entry
        unsigned info;
        int64_t location;
        int number;  // position of the stream in the constructor's list
        int live;    // 1 while the input has a current entry
    };

    AceAttach arena;             // copy of the string handed out last
    std::vector<Input*> inputs;  // every input that had an entry, in stream order
    std::vector<Input*> heap;    // inputs with a current entry, greatest string on top
    int64_t handedOut = 0;       // entries handed out

  private:
    int advance(Input* in);  // reads in's next entry; 1, 0 at its end, < 0 on error
    bool above(const Input* a, const Input* b) const;
    void sift_up(size_t i);
    void sift_down(size_t i);
};

// Hands out the words of the lines of a line input (not owned). The blank and
// every given separator byte end a word, so two separators in a row give an
// empty word. Info is the number of words handed out before, location the
// line's location.
class TeraWordSplitReader : public TeraReader {
  public:
    TeraWordSplitReader(AceReader* input, const char* separators);

    int next(char** string, unsigned* info, int64_t* location) override;
    // Drops the rest of the current line, rewinds the input and restarts the
    // word count at 0, so that a second pass sees the same infos.
    int rewind() override;

    AceReader* input;              // not owned
    unsigned char separator[256];  // 1 for a separator byte
    std::vector<char> line;        // copy of the current line, split at the separators
    std::vector<char*> words;      // the words of the current line (room for 256 at first)
    int numWords = 0;              // words of the current line
    int nextWord = 0;              // index of the next word to hand out
    unsigned wordCount = 0;        // words handed out
    int64_t lineLocation = 0;      // location of the current line
};

// Hands out the transformed strings of an inner reader (not owned); a
// transformed text "x|y|z" gives the alternatives x, y and z with the entry's
// info and location, or only x with the first-alternative flag.
class TeraTransformReader : public TeraReader {
  public:
    TeraTransformReader(TeraReader* inner, TeraTransform* transform, int firstOnly)
        : firstOnly(firstOnly ? 1 : 0), inner(inner), transform(transform) {}

    // -1 when the transform gives null for an entry.
    int next(char** string, unsigned* info, int64_t* location) override;
    int rewind() override;
    int64_t size() override;

    AceAttach arena;           // the transformed text of the current entry
    unsigned char firstOnly;   // hand out the first alternative only
    TeraReader* inner;         // not owned
    TeraTransform* transform;  // not owned
    char* pending = nullptr;   // the alternatives still to hand out; null when none
    unsigned info = 0;         // the current entry's info
    int64_t location = 0;      // and location
};

// ---------------------------------------------------------------------------
// Word sources of the multi-word index build

class WordsReader {
  public:
    WordsReader() = default;
    virtual ~WordsReader();
    WordsReader(const WordsReader&) = delete;
    WordsReader& operator=(const WordsReader&) = delete;

    // The string at position i, copied into arena, with its index; > 0 when
    // read, < 0 on failure.
    virtual int get(char** string, int* index, AceAttach* arena, int64_t i) = 0;
    // The next string and its index; >= 0 while strings remain, < 0 at the end.
    virtual int next(char** string, int* index) = 0;
    // The position of the next string (what get takes to read it again).
    virtual int64_t position() = 0;
    virtual int rewind() = 0;
    // Opening, closing and mapping the source; < 0 on failure.
    virtual int open() = 0;
    virtual int close() = 0;
    virtual int map() = 0;
};

// A word source over an array of strings (the caller's; they must outlive it).
class ArrayWordsReader : public WordsReader {
  public:
    ArrayWordsReader(char** strings, int count) : strings(strings), count(count) {}

    // Copies string i into arena, sets the position to i + 1 and returns 1; -1
    // outside the array (or for a null arena).
    int get(char** string, int* index, AceAttach* arena, int64_t i) override;
    // The string at the position and its index, then advances; -1 at the end.
    int next(char** string, int* index) override;
    int64_t position() override { return current; }
    int rewind() override {
        current = 0;
        return 0;
    }
    int open() override { return 0; }
    int close() override { return 0; }
    int map() override { return 0; }

    char** strings;   // not owned
    int count;        // number of strings
    int current = 0;  // position of the next string
};

// ---------------------------------------------------------------------------
// Alias readers

class TeraAliasReader {
  public:
    TeraAliasReader() = default;
    virtual ~TeraAliasReader();
    TeraAliasReader(const TeraAliasReader&) = delete;
    TeraAliasReader& operator=(const TeraAliasReader&) = delete;

    // The next alias: *to the string it leads to (null: a stand-alone alias),
    // *alias the alternative spelling, *penalty (0 when the source has none;
    // negative for an anti-alias) and *location; penalty and location may be
    // null. 1, 0 at the end, negative on an error.
    virtual int next_alias(char** to, char** alias, int* penalty, int64_t* location) = 0;
    // 0 when restarted; the base answers -1.
    virtual int rewind();

    // Makes every to string and alias string a key of tree (existing keys'
    // values are left alone), with throttled progress through reporter.
    // 0; -1 when the rewind fails. Throws AceException "Error in alias reader"
    // (detail "Line %lld") when next_alias fails.
    int collect_strings(AceBigTree<long long>* tree, AceReporter* reporter);
};

// One alias of a list held in memory.
struct TeraAliasRecord {
    std::string to, alias;  // the string it leads to, the alternative spelling
    int penalty;            // negative for an anti-alias
};

// Hands out the aliases of a list held in memory, in their order. Locations
// count from 0.
class TeraAliasListReader : public TeraAliasReader {
  public:
    explicit TeraAliasListReader(std::vector<TeraAliasRecord> records) : records_(std::move(records)) {}
    int next_alias(char** to, char** alias, int* penalty, int64_t* location) override {
        if (next_ >= records_.size()) return 0;
        *to = const_cast<char*>(records_[next_].to.c_str());
        *alias = const_cast<char*>(records_[next_].alias.c_str());
        if (penalty) *penalty = records_[next_].penalty;
        if (location) *location = static_cast<int64_t>(next_);
        ++next_;
        return 1;
    }
    int rewind() override {
        next_ = 0;
        return 0;
    }

  private:
    std::vector<TeraAliasRecord> records_;  // the aliases
    size_t next_ = 0;                       // the next one handed out
};

// Reads an alias file: TAB-separated columns "alias", "to TAB alias" or
// "to TAB penalty TAB alias" (further columns ignored), each column split at
// "|" into at most 64 pieces; a line gives every pair of its alias pieces and to
// pieces, alias piece by alias piece.
class TeraAliasFileReader : public TeraAliasReader {
  public:
    static constexpr int MAX_PIECES = 64;

    // Opens path as a line input (10000-byte buffer, empty lines skipped). A
    // file that cannot be opened is reported; next_alias then answers -1.
    explicit TeraAliasFileReader(const char* path);
    ~TeraAliasFileReader() override;

    int next_alias(char** to, char** alias, int* penalty, int64_t* location) override;
    int rewind() override;
    // True when the file could be opened.
    bool is_open() const { return input != nullptr; }

    AceAttach arena;               // copy of the current line and mapped strings
    AceInput* input = nullptr;     // the line input (owned when ownsInput)
    int ownsInput = 1;             // the destructor deletes the input
    const TeraMap* map = nullptr;  // maps both strings when set (not owned)
    int normalize = 0;             // with a map: TeraMap::normalize instead of map_string
    int numTo = 0;                 // to pieces of the current line (0: no to column)
    int numAlias = 0;              // alias pieces of the current line
    int toIndex = 0;               // running indexes of the cross product
    int aliasIndex = 0;
    char* aliasPieces[MAX_PIECES];  // pieces of the current line (in the arena)
    char* toPieces[MAX_PIECES];
    int linePenalty = 0;       // penalty of the current line
    int64_t lineLocation = 0;  // location of the current line
};

// ---------------------------------------------------------------------------
// ".tera" lines

// Formats "%08x\t%s" (no line feed) into buffer (size bytes) and returns its
// length; 0 for a null or empty string or a buffer that is too small (buffer
// untouched).
int tera_entry(char* buffer, size_t size, unsigned info, const char* string);
// Writes "%08x\t%s\n" and returns the bytes written; 0 (nothing written) for a
// null or empty string or a null stream. Throws AceException "Error writing into
// .tera file!" (detail "Only %d of %d bytes written (%08x %s)") on a short
// write.
int tera_write_entry(FILE* stream, unsigned info, const char* string);
// Appends the line tera_write_entry writes, "%08x\t%s\n", to out; nothing for
// a null or empty string.
void tera_format_entry(std::string* out, unsigned info, const char* string);
// When line holds a TAB: *info is the number before it in base and the result
// points behind the first TAB; otherwise *info is 0 and the result is line.
// Null for a null line.
char* tera_split(char* line, unsigned* info, int base);
// The C library's unsigned conversion as it behaves for 32-bit numbers:
// leading white space and a sign accepted ("-" negates modulo 2^32), "0x"
// accepted in base 16, parsing stops at the first non-digit, a value above
// 0xFFFFFFFF gives 0xFFFFFFFF. Base 0 detects 8, 10 or 16 as C does; other
// bases outside 2..36 give 0.
unsigned tera_parse_unsigned(const char* text, int base);
// Rewinds the reader, calls function on every entry and returns the sum of
// its results; -1 (with a check report) when the rewind fails.
int64_t tera_reader_for_each(TeraReader* reader, const std::function<int(const char*, unsigned)>& function);
