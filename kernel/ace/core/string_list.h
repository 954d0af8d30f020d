// AceStringList, the kernel's string builder, and the small string functions
// every layer uses: case tables, copies, joins, in-place splits, escapes,
// trimming, number formatting and parsing.
//
// Texts are zero-terminated byte strings (UTF-8 where it matters); functions
// taking a character compare bytes. "arena" results are new blocks of the
// given AceAttach (null when the arena is null). Functions that write into a
// caller's buffer take an optional capacity (bytes of the buffer, the
// terminating zero included); a negative capacity means the caller guarantees
// the room, as the plain C functions do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ace/core/mem.h"
#include "ace/core/reporter.h"

// The string builder: text grows in chunks kept in the list's own arena.
// An AceStringList belongs to one thread.
class AceStringList {
  public:
    // One piece of the text; zero-filled, in the list's arena. The buffer holds
    // capacity + 1 bytes; the tail chunk's buffer is kept zero-terminated.
    struct Chunk {
        Chunk* next;
        char* buffer;
        int capacity;
        int used;
    };

    // Capacity of the first chunk of a list made without one.
    static constexpr int DEFAULT_CHUNK = 2000;
    // Size of the formatting buffer of printf; longer results are cut.
    static constexpr int PRINTF_BUFFER = 10000;

    // An empty list; with initial > 0 a first chunk of that capacity.
    explicit AceStringList(int initial = 0);
    ~AceStringList() = default;  // the arena frees every chunk and copy
    AceStringList(const AceStringList&) = delete;
    AceStringList& operator=(const AceStringList&) = delete;

    // Appends length bytes of text (0: strlen(text)); returns the new total,
    // or -1 when the total would exceed INT_MAX. With adopt nonzero a long text
    // (at least the first chunk's capacity) is referenced instead of copied;
    // the caller guarantees that it outlives the list and that text[length]
    // is zero (otherwise it is copied). A null text appends nothing.
    int append(const char* text, int length = 0, int adopt = 0);
    // Formats (into a 10,000-byte buffer) and appends; returns the new total,
    // 0 for an empty result, -1 for a format error. Results longer than 9,999
    // characters are cut to 9,996 followed by "...".
    int printf(const char* format, ...) ACE_PRINTF(2, 3);
    // At least n free bytes at the end of the text (a new chunk when the tail
    // has less room); null for n <= 0. Follow with commit.
    char* reserve(int n);
    // Takes n bytes written behind the text into it; returns the new total, or
    // -1 when there is no tail chunk or it has less than n free bytes.
    int commit(int n);
    // The whole text, zero-terminated. Several chunks are joined once into one
    // buffer, which then becomes the only chunk.
    char* get();
    // A copy of the whole text in another arena; null for a null arena.
    char* copy_to(AceAttach* other);

    // Length of the whole text.
    int length() const { return total; }

  private:
    Chunk* add_chunk(int capacity);

    AceAttach arena;      // owns every chunk and every copied text
    AceMemBlock* anchor;  // the arena's anchor block
    int total;            // length of the whole text
    Chunk* head;          // first chunk
    Chunk* tail;          // last chunk
};

// Size of a buffer that holds any ace_ltoa result (64 binary digits, sign, zero).
constexpr int ACE_LTOA_BUFFER = 66;

// Case tables: to-lower maps "A" to "Z" to their small letters, to-upper "a"
// to "z" to their capitals; every other entry is 0 ("unchanged"). Filled
// once (thread-safe); returns 0.
int ace_init_case_tables();
const unsigned char* ace_lower_table();
const unsigned char* ace_upper_table();
// Convert in place through the tables; only ASCII letters change. Return text.
char* ace_to_lower(char* text);
char* ace_to_upper(char* text);
// Byte comparison of the lower-case forms of a and b (negative, 0, positive);
// null sorts before every text. Allocates nothing.
int ace_strcmp_nocase(const char* a, const char* b);
// 256 entries: 1 for line feed and carriage return, 0 elsewhere.
const unsigned char* ace_line_end_table();

// Copies src; returns the number of characters (0 and nothing written for a
// null src). With a capacity, copies at most capacity - 1 characters.
int ace_strcpy(char* dst, const char* src, int64_t capacity = -1);
// Copies at most n characters and terminates (n + 1 bytes); returns the count
// (0 for a null src). With a capacity, also at most capacity - 1 characters.
int ace_strncpy(char* dst, const char* src, int n, int64_t capacity = -1);
// Copy made with AceMem::operator new (free with AceMem::operator delete);
// null for null.
char* ace_strdup(const char* text);
// a followed by b (b may be null); null when a is null.
char* ace_concat(const char* a, const char* b, AceAttach* arena);
// a followed by b (null texts count as empty).
char* ace_concat2(const char* a, const char* b, AceAttach* arena);
// a, the character c, b (null texts count as empty).
char* ace_concat_sep(const char* a, const char* b, char c, AceAttach* arena);
// The n texts one after the other (null texts count as empty); "" for n <= 0.
char* ace_concat_all(int n, const char* const* texts, AceAttach* arena);
// The n texts separated by c (null texts count as empty; a zero c separates
// by nothing); "" for n <= 0.
char* ace_join(int n, const char* const* texts, char c, AceAttach* arena);
// The same with a separator text (null: none).
char* ace_join_str(int n, const char* const* texts, const char* separator, AceAttach* arena);
// Copy of length bytes of data with c put in front and/or at the back.
char* ace_wrap_char(const char* data, int length, char c, int front, int back, AceAttach* arena);
// Null when the text behind the last "." of path equals extension (nothing to
// change); else path with its last dot part (at most 5 characters, dot
// included, and not reaching into a directory) replaced by "." extension, or
// with "." extension appended.
char* ace_set_extension(const char* path, const char* extension, AceAttach* arena);
// Copy of field index (from 0) of text split at c (the last field runs to the
// end); null when there are fewer fields.
char* ace_field(const char* text, char c, int index, AceAttach* arena);
// The characters in reverse order: a block of AceMem::operator new / of the
// arena; null for null.
char* ace_reverse(const char* text);
char* ace_reverse_in(const char* text, AceAttach* arena);

// In-place splits: store the start of each part and write a zero over the
// separator that ends it; after n parts they stop (the rest of the text
// belongs to no part). Return the number of parts (0 for a null text).
int ace_split(char* text, char c, char** parts, int n);
// Separators are the bytes whose entry in a 256-entry table is set.
int ace_split_set(char* text, const unsigned char* table, char** parts, int n);
// Only within text[0 .. length]: text[length] ends the last part (a zero is
// written there), whatever byte it holds.
int ace_split_bounded(char* text, char c, char** parts, int n, int length);
// A c preceded by an unescaped escape character does not split; escape
// characters stay in the parts. offsets, when given, receive each part's
// start offset.
int ace_split_escaped(char* text, char c, char** parts, int n, int* offsets, char escape);
// Copies the pieces text[previous end .. end) for each of the n end positions
// (the first starting at 0); stops at a position below the previous one or
// beyond length (0: strlen). Returns the number of pieces made.
int ace_split_at(const char* text, const int* ends, char** parts, int n, AceAttach* arena, int length);
// Skips separator bytes (table entries set), stores the token start, returns
// the token length and stores in rest the position behind the separator that
// ends it (null when the text ends it); 0 with a null rest when no token is left.
int ace_next_token(const char* text, const unsigned char* table, const char** start, const char** rest);
inline int ace_next_token(char* text, const unsigned char* table, char** start, char** rest) {
    return ace_next_token(text, table, const_cast<const char**>(start), const_cast<const char**>(rest));
}
// Offset of the first byte of start[0 .. length) whose table entry is set,
// with rest behind it; length and a null rest when there is none.
int ace_span_to(const char* start, int length, const unsigned char* table, const char** rest);
// table[c] = 1 for each byte c of text; returns 0.
int ace_mark_chars(const char* text, unsigned char* table);
// Index of the first c, or the length of text.
int ace_char_pos(const char* text, char c);
// Index of c within the first n characters; -1 when absent or the text ends first.
int ace_char_index(const char* text, char c, int n);
// Occurrences of c.
int ace_count_char(const char* text, char c);
// Occurrences of c not preceded by an unescaped escape character.
int ace_count_char_unescaped(const char* text, char c, char escape);
// Occurrences of value among the first n bytes.
int64_t ace_count_byte(const void* bytes, unsigned char value, int64_t n);
// Writes a zero over the first c; 1 when found, else 0.
int ace_cut_at_char(char* text, char c);
// Replaces every a with b in place; 0, or -1 for null.
int ace_replace_char(char* text, char a, char b);
// Copies src without the character c (dst may equal src); returns the new length.
int ace_remove_char(char* dst, const char* src, char c, int64_t capacity = -1);
// Replaces line feed, TAB and carriage return with blanks in place; returns text.
char* ace_blank_controls(char* text);

// In place: drops each escape character and keeps the character after it; a
// trailing escape character is kept. Returns text.
char* ace_unescape(char* text, char escape);
// In place: drops an escape character only when c follows it (an escaped
// escape character stays as it is). Returns text.
char* ace_unescape_before(char* text, char escape, char c);
// Reads one character at *cursor, resolving the C escapes \" \' \? \\ \a \b
// \f \n \r \t \v, octal \ooo and hexadecimal \xhh (any number of digits, the
// value kept in a byte); any other escaped character stands for itself. A
// trailing backslash reads as itself. Advances *cursor; never past the zero.
unsigned char ace_unescape_one(const char** cursor);
// Expands a character-set description (characters with C escapes, ranges
// x-y; a leading or trailing "-" and a "-" right behind a range are literal)
// into out, ending at the zero byte or at the first character of 128 or above.
// Returns the number of characters (out is zero-terminated), -1 for a
// descending range or when more than capacity - 1 characters would result.
int ace_parse_char_set(const char* set, char* out, int capacity = 256);

// Copies src to dst (dst may equal src): with lead, drops leading separators;
// with collapse, replaces each run of separators by one c; with trail, drops
// trailing separators. A separator is c, or any white space when anySpace is
// set. Returns the new length; 0 for a null dst or src.
int ace_trim(char* dst, const char* src, int lead, int collapse, int trail, int anySpace, char c);
// Copy without leading and trailing line feeds and carriage returns (""
// when nothing is left; null for null); with blankInner the inner ones become
// blanks.
char* ace_trim_line_ends(const char* text, AceAttach* arena, int blankInner);
// text is not null and not empty.
int ace_is_nonempty(const char* text);
// 1 when word equals one of the blank-separated words of list (the first
// 1,024 words), else 0.
int ace_word_in_list(const char* list, const char* word);
// 0 when equal, 1 when one deletion, insertion or substitution makes them
// equal, else 2. Null counts as empty.
int ace_differ_by_one(const char* a, const char* b);

// value in base 2 to 36 ("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ", "-" for
// negatives) into buffer (ACE_LTOA_BUFFER bytes suffice); returns the length,
// -1 (and "") for another base.
int ace_ltoa(char* buffer, int64_t value, int base);
// The same text in the arena; null for a bad base.
char* ace_itoa(int64_t value, int base, AceAttach* arena);
// Unsigned value with capital (upper) or small letters, padded with leading
// zeros to width (at most 6); null for a bad base.
char* ace_utoa(uint64_t value, int base, int upper, int width, AceAttach* arena);
// Decimal signed integer after optional white space and sign; default when no
// digit is read. Saturates at INT_MIN / INT_MAX.
int ace_atoi_default(const char* text, int defaultValue);
// Decimal unsigned integer after optional white space and "+"; default when no
// digit is read. Saturates at UINT_MAX.
unsigned ace_atou_default(const char* text, unsigned defaultValue);
// Decimal 64-bit integer. No digits: *error = 1 and 0. Otherwise *error = 0
// and the value, negatives giving 0; on overflow *error = 1 and the value
// saturates (INT64_MAX, or 0 for negatives).
int64_t ace_atoll_checked(const char* text, int* error);
// One step of the standard (reflected, 0xEDB88320) CRC-32:
// (crc >> 8) ^ table[(crc ^ byte) & 0xFF].
uint32_t ace_crc32_update(unsigned char byte, uint32_t crc);

// The parts of text between the separators sep: n separators give n + 1
// parts, empty ones included.
std::vector<std::string> ace_split_text(const std::string& text, char sep);

// Names under which other layers know some of these functions.
inline int ace_strcasecmp(const char* a, const char* b) {
    return ace_strcmp_nocase(a, b);
}
inline char* ace_get_column(const char* line, char c, int index, AceAttach* arena) {
    return ace_field(line, c, index, arena);
}
inline int ace_expand_chars(const char* set, char* out, int capacity = 256) {
    return ace_parse_char_set(set, out, capacity);
}
