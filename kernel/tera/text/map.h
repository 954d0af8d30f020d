// TeraMap: the character map that turns text into token strings, and the
// token iterator over a text (TeraMapScanner).
//
// Tokens are bytes 1 to 255 (0 ends a token string). Tokens 1 to 249 are
// ordinary; 250 to 255 are the glob tokens, produced only from characters a
// configuration marked as glob characters:
//   0xFA wildcard  any single token        0xFD word_sep  word separator
//   0xFB alt_start opens local alternatives 0xFE alt_seg   segmentation separator
//   0xFC alt_stop  closes them              0xFF wildseq   any run of tokens
// A group 0xFB t1 t2 ... 0xFC is one position at which any member may stand.
//
// A character maps to at most four tokens, packed into a 32-bit word with the
// first token in the lowest byte (the sequence ends at the first zero byte).
// Each byte value has an entry in token_map:
//   0                 not mapped: skipped (the byte 0 ends the text)
//   low byte nonzero  the packed token sequence of the byte
//   low byte 0, second byte nonzero
//                     a glob entry: its tokens in bytes 1 to 3; skipped when
//                     reading without glob tokens
//   low 16 bits 0     (0xFFFF0000) the byte leads a UTF-8 character of two to
//                     four bytes: the code point is looked up in
//                     unicode_index, and the entry of unicode_tokens at its
//                     position is its packed sequence (none: skipped)
//
// A map whose unicode index holds keys is in UTF-8 mode: tokens turn back into
// text as the UTF-8 encoding of their token_list code point. Otherwise it is a
// byte map: each token turns back into the byte token_list[t].
//
// Texts are NUL-terminated. Nothing here reads past the NUL: invalid UTF-8 met
// through a lead entry is reported once through the default reporter
// ("ERROR: non UTF-8 char in stream") and ends the token string there.
//
// A compiled map is read-only and may be scanned by any number of threads;
// copy, clear and read must not run while others use it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ace/container/block_index.h"
#include "ace/core/mem.h"
#include "ace/io/wrap.h"
#include "tera/text/utf8.h"

class AceFile;
class AceReporter;

// Glob tokens: the map's names of the special tokens of utf8.h.
constexpr unsigned char TERA_MAP_WILDCARD = TERA_TOKEN_ANY;        // any single token ("?")
constexpr unsigned char TERA_MAP_ALT_START = TERA_TOKEN_ALT_OPEN;  // opens local alternatives ("[")
constexpr unsigned char TERA_MAP_ALT_STOP = TERA_TOKEN_ALT_CLOSE;  // closes local alternatives ("]")
constexpr unsigned char TERA_MAP_WORD_SEP = TERA_TOKEN_SEPARATOR;  // word separator ("|")
constexpr unsigned char TERA_MAP_ALT_SEG = TERA_TOKEN_ALT_SEG;     // segmentation separator ("!")
constexpr unsigned char TERA_MAP_WILDSEQ = TERA_TOKEN_STAR;        // any run of tokens ("*")
// Lowest glob token.
constexpr int TERA_MAP_FIRST_GLOB = TERA_TOKEN_FIRST_SPECIAL;
// token_map entry of a byte that leads a UTF-8 character of two to four bytes.
constexpr uint32_t TERA_MAP_UTF8_LEAD = 0xFFFF0000u;
// Room encode_token needs: four bytes of UTF-8 and the NUL.
constexpr int TERA_MAP_TOKEN_TEXT = 5;

class TeraMap;

// Reads the tokens of a text through a map, one at a time. Lives on the
// caller's stack and allocates nothing; the map and the text must outlive it.
class TeraMapScanner {
  public:
    TeraMapScanner() = default;
    TeraMapScanner(const TeraMap* map, const char* text, int noGlob) { init(map, text, noGlob); }

    // Starts reading text (null reads as empty) through map; with noGlob set
    // glob entries are skipped. A null map throws AceException
    // "no map specified!".
    void init(const TeraMap* map, const char* text, int noGlob);
    // The next token, or 0 at the end (and every time after). With warn set, a
    // character inside a local alternative that yields more than one token
    // writes "Character from local alternative expands to multiple tokens\n"
    // to the default reporter for each further token.
    int next_token(int warn = 0);
    // Back to the start: pending tokens and the open alternative cleared.
    void rewind();
    // Number of tokens from here to the end; then rewinds.
    int count();
    // Number of positions from here to the end, a group counting once; -1 for
    // an empty or unclosed group. Then rewinds.
    int alt_count();
    // The positions as alt_count; in addition adds the number of tokens
    // (group markers included) to *counter, or, reading without glob tokens,
    // sets *counter to the token count. Rewinds; -1 (counter unchanged) for a
    // bad group.
    int alt_count_add(int* counter);
    // All tokens of the text (from its start) as a new NUL-terminated string
    // of arena, read with warn set; null for a null arena.
    char* to_tokens(AceAttach* arena);
    // With tokens pending, the current position. Otherwise advances over
    // unmapped bytes and, reading without glob tokens, over glob bytes and
    // over UTF-8 characters that map to nothing; returns the position reached
    // (a character that yields tokens, a glob byte or an unmapped UTF-8
    // character when glob tokens are read, or the end).
    const char* skip_unmapped();

    // Current read position (behind the last character read).
    const char* position() const { return cursor; }
    // Start of the text.
    const char* text() const { return start; }
    // Nonzero while tokens of the last character are still to come.
    int has_pending() const { return pending != 0; }

  private:
    // Reads the character at the cursor: its first token, 0 at the end (the
    // cursor stays there), or -1 when it yields no token to return now.
    int read_char();

    const TeraMap* map = nullptr;     // the map read through (not owned)
    const char* start = nullptr;      // start of the text
    const char* cursor = nullptr;     // next byte to read
    const char* stop = nullptr;       // invalid UTF-8 found here: the text ends; kept by rewind
    uint32_t pending = 0;             // rest of a packed sequence, next token in the low byte
    unsigned char noGlob = 0;         // glob entries are skipped
    unsigned char inAlternative = 0;  // a 0xFB was returned and its 0xFC not yet
};

class TeraMap : public AceWrap {
  public:
    // Maps come from the kernel allocator.
    static void* operator new(size_t size) { return AceMem::operator new(size); }
    static void operator delete(void* p) { AceMem::operator delete(p); }

    // All tables zero, empty index, num_tokens 0.
    TeraMap();
    // copy_construct(other).
    explicit TeraMap(const TeraMap* other);
    // Frees unicode_tokens unless borrowed; the index frees its own arrays
    // unless mapped; the AceWrap part closes the kept file.
    ~TeraMap() override;

    // Without other: the identity of all 256 bytes (token_map[i] =
    // token_list[i] = i, num_tokens 256, empty index). Else a deep copy of
    // other. 0.
    int copy_construct(const TeraMap* other);
    // Deep copy of other (owned arrays, also when other's are mapped); onto
    // itself nothing; a null other only clears. 0.
    int copy(const TeraMap* other);
    // Frees unicode_tokens unless borrowed, releases the index; num_tokens
    // becomes 1 (the tables stay). 0.
    int clear();

    // Stored form (the magic is written by the structure that holds the map):
    // part "Character Mapping": num_tokens, "Token Map" 1024 bytes, "List of
    // Tokens" 1024 bytes, "Unicode mappings" (the block index), then the
    // packed sequences as 4 bytes per index position. 0.
    int save(AceFile* file) const;
    // The body, as save (no magic of its own). 0.
    int save_with_magic(AceFile* file) override;
    // Releases the unicode data, then reads the stored form; the sequences
    // point into the file when it is mapped (unicode_borrowed), else they are
    // copied. 0; -1 for a damaged form (reported; the map is then cleared).
    int read(AceFile* file) override;

    // ---- Operations through the map (results in the caller's arena) ----

    // The token string of text; null for a null text or arena.
    char* map_string(const char* text, int noGlob, AceAttach* arena) const;
    // The text of a token string: each token's token_list character, as UTF-8
    // in UTF-8 mode, else one byte; tokens without a character are dropped.
    // Null for null tokens or arena.
    char* unmap(const char* tokens, AceAttach* arena) const;
    // The text of the text's tokens (map, then unmap) without an intermediate
    // token string; null for a null text or arena.
    char* normalize(const char* text, int noGlob, AceAttach* arena) const;
    // Number of tokens of text (0 for null).
    int tok_len(const char* text, int noGlob) const;
    // Number of positions of text, a group counting once; -1 for an empty or
    // unclosed group; 0 for null.
    int alt_len(const char* text, int noGlob) const;
    // Compares the token sequences of a and b: a ending first gives -1 (0 when
    // b ends too), b ending first 1; equal tokens or a 0xFA on either side
    // continue; otherwise token(a) - token(b). Null reads as empty.
    int compare(const char* a, const char* b, int noGlob) const;
    // The same, with a already a token string.
    int compare_tokens(const char* tokens, const char* b, int noGlob) const;
    // compare through map; a plain byte comparison when map is null.
    static int compare_or_strcmp(const TeraMap* map, const char* a, const char* b, int noGlob);
    // 1 when the tokens of part occur contiguously in the tokens of text, else
    // 0 (0 for an empty part).
    int contains(const char* text, const char* part, int noGlob) const;
    // 1 when text (read without glob tokens) matches pattern (read with them)
    // position by position: 0xFA matches any token, a group any of its
    // members; else 0; -1 for an unclosed group in the pattern.
    int matches_pattern(const char* text, const char* pattern) const;
    // 1 when every character of text maps to exactly the one token that
    // stands for that very character (so normalize gives text back), else 0.
    int is_normal(const char* text) const;
    // Byte offset in text behind its first n tokens (read without glob
    // tokens); -1 for a null text.
    int token_offset(const char* text, int n) const;
    // Cuts text behind its first `from` tokens and behind its first `to`
    // tokens (read without glob tokens) into before, inside and after, each
    // copied into arena when its pointer is given. Unmapped characters at the
    // first cut go to before, at the second cut to after; with
    // includeUnmapped set both go to inside. 0; -1 for a null text or arena.
    int localize(const char* text, int from, int to, AceAttach* arena, int includeUnmapped, char** before,
                 char** inside, char** after) const;
    // Token positions of the first occurrence of part in text (both mapped with
    // glob tokens): *from its token offset, *to behind it; returns to - from.
    // Not found, or an empty or null text or part: from = to = -1 and 0.
    int find_token_range(const char* text, const char* part, int* from, int* to) const;
    // The leading tokens packed into 64 bits: b bits per token (b the bits
    // needed to hold num_tokens), the first token in the highest b bits, at
    // most 64 / b tokens. Glob tokens take no room; of a group only its first
    // member is packed. 0 for an empty or null text.
    uint64_t token_key(const char* text, int noGlob) const;
    // The packed token sequence of one code point (0 for none).
    uint32_t map_code_point(int code) const;
    // The first character from the blank to "~", "|" skipped, that the map
    // leaves unmapped; 255 when there is none.
    int free_token_char() const;
    // Writes the UTF-8 text of the token's character and a NUL into buffer
    // (TERA_MAP_TOKEN_TEXT bytes); returns its length (0 for a token without
    // a character).
    int encode_token(int token, char* buffer) const;
    // Writes the dump: "NUM_TOKEN\t%d\n", "TOKENS\t{...}\n" and one
    // "MAPPING\t'%s' to '%s'\n" line per byte or code point that does not map
    // to its own token (null reporter: the default one). 0.
    int print(AceReporter* reporter) const;

    // ---- Comparisons and teasers of plain strings (map_cmp.cpp) ----
    // A null map means the identity map; model numbers outside 0..20 mean no
    // model.

    // The Levenshtein comparison (TeraWord::leven, with options) of b against
    // a compiled from a: with a model its quality, else the distance. When
    // only b holds local alternatives, or a has more than 32 positions and b
    // fewer, the two change roles and the model is swapped. An empty string
    // gives 0 with a model and the other string's length without one; -1 for
    // a null string, two strings with alternatives and refused options.
    static int cmp(const char* a, const char* b, const TeraMap* map, int model, int options);
    // How well the words of query (split at blanks, quotes kept together; "+"
    // a plain word, "-" a word whose match lowers the result, "*" a word that
    // may match inside a text word) cover text: the weighted model's quality
    // (0..255) of the query length, the summed cover and the text length; 0
    // when nothing is covered; -1 for a null string, a model outside 0..20 or
    // when the cover cannot be allocated.
    static int mcmp(const char* query, const char* text, const TeraMap* map, int model, int options);
    // The teaser of text with up to 2 matches of each word marked by pre and
    // post (see tera_teaser_core in teaser.h; escape is one of the
    // TERA_TEASER_ESCAPE_* modes, -1 automatic). A new string of arena.
    static char* make_teaser(const char* text, int num_words, const char* const* words, const TeraMap* map,
                             const char* pre, const char* post, int length, int fragment, AceAttach* arena,
                             int escape = -1);

    // True in UTF-8 mode (the unicode index holds keys).
    bool is_utf8() const { return unicode_index.numPositions > 0; }
    // The packed sequence stored for a code point of two to four UTF-8 bytes;
    // 0 when it has none.
    uint32_t unicode_lookup(int code) const {
        unsigned position = unicode_index.get_index(static_cast<unsigned>(code));
        return position < unicode_index.numPositions ? unicode_tokens[position] : 0;
    }

    // The shared identity maps, built once and read-only: every byte maps to
    // the token of its own value (token_list[i] = i, num_tokens 256); the
    // second leaves the blank unmapped and unlisted.
    static const TeraMap* get_identity();
    static const TeraMap* get_identity_no_blank();

    int32_t num_tokens;           // tokens of the configuration, token 0 counted; 256 for identity
    uint32_t token_map[256];      // per byte value: how it is read (entry kinds above)
    uint32_t token_list[256];     // per token: its character (code point, or byte of the code page); 0 none
    AceBlockIndex unicode_index;  // the code points of two to four UTF-8 bytes that have a mapping
    uint32_t* unicode_tokens;     // per index position: the packed sequence of that code point
    int32_t unicode_borrowed;     // nonzero when unicode_tokens points into a mapped file

  private:
    // Frees unicode_tokens unless borrowed and releases the index.
    void release_unicode();
};
