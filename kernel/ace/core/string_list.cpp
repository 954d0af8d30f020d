// The string builder and the string functions of the kernel.
#include "ace/core/string_list.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "ace/core/exception.h"

// ---- AceStringList ----

AceStringList::AceStringList(int initial) : anchor(nullptr), total(0), head(nullptr), tail(nullptr) {
    anchor = arena.anchor();
    // With an initial size of zero or less no chunk exists yet; append, reserve and get each make
    // the first one when they need it.
    if (initial > 0) add_chunk(initial);
}

// Links a new chunk at the end and makes it the tail. The one extra byte holds the terminating
// zero, so a chunk can carry capacity characters. The list relies on calloc's zeroed memory: next
// must start out null, and a buffer nobody has written to must read as an empty text.
AceStringList::Chunk* AceStringList::add_chunk(int capacity) {
    auto* chunk = static_cast<Chunk*>(arena.calloc(int64_t(sizeof(Chunk))));
    chunk->buffer = static_cast<char*>(arena.calloc(int64_t(capacity) + 1));
    chunk->capacity = capacity;
    chunk->used = 0;
    if (tail)
        tail->next = chunk;
    else
        head = chunk;
    tail = chunk;
    return chunk;
}

// Adds text at the end and returns the new total length, or -1 with nothing added when the total
// would pass INT_MAX. A length of zero or less means the text is zero-terminated and gets
// measured. The text goes into the tail, into a fresh chunk of the head's size, or into a chunk of
// its own, tried in that order.
int AceStringList::append(const char* text, int length, int adopt) {
    if (!text) return total;
    if (length <= 0) {
        size_t n = std::strlen(text);
        if (n > size_t(INT_MAX)) return -1;
        length = int(n);
    }
    if (length == 0) return total;
    // Written as a subtraction because total + length could itself overflow an int.
    if (length > INT_MAX - total) return -1;
    if (!head) add_chunk(DEFAULT_CHUNK);
    // An adopted or merged chunk has capacity equal to used, so its free room is 0 and this test
    // fails for it. That keeps appends from writing into a caller's text.
    if (length < tail->capacity - tail->used) {
        std::memcpy(tail->buffer + tail->used, text, size_t(length));
        tail->used += length;
        tail->buffer[tail->used] = 0;
    } else if (length < head->capacity) {
        Chunk* chunk = add_chunk(head->capacity);
        std::memcpy(chunk->buffer, text, size_t(length));
        chunk->used = length;
        chunk->buffer[length] = 0;
    } else {
        // A text at least as long as the head's capacity gets a chunk of exactly its length. The
        // list keeps an adopted text by pointer, so that text must stay valid and unchanged as
        // long as the list uses it. A head chunk already exists here, so an adopted chunk is not
        // the head.
        auto* chunk = static_cast<Chunk*>(arena.calloc(int64_t(sizeof(Chunk))));
        // An adopted text must end where the chunk ends, since the list never
        // writes into it; otherwise it is copied.
        if (adopt && text[length] == 0)
            chunk->buffer = const_cast<char*>(text);
        else
            chunk->buffer = arena.strdup(text, length);
        chunk->capacity = length;
        chunk->used = length;
        tail->next = chunk;
        tail = chunk;
    }
    total += length;
    return total;
}

// Formats into a stack buffer and appends the result. An empty result returns 0, not the running
// total that append gives; a null format or a formatting error is reported and returns -1.
int AceStringList::printf(const char* format, ...) {
    char buf[PRINTF_BUFFER];
    va_list ap;
    va_start(ap, format);
    int len = format ? std::vsnprintf(buf, sizeof buf, format, ap) : -1;
    va_end(ap);
    if (len < 0)
        return ace_check_failed(__FILE__, __LINE__, "len = vsnprintf(buf,10000,format, ap)", len, -1);
    if (len == 0) return 0;
    // vsnprintf returns the length the full text would have had, so a larger value means the text
    // was cut. The last three characters kept become dots, and the zero behind them stays in
    // place.
    if (len > PRINTF_BUFFER - 1) {
        len = PRINTF_BUFFER - 1;
        std::memcpy(buf + len - 3, "...", 3);
    }
    return append(buf, len, 0);
}

// Hands out at least n writable bytes at the end of the list, opening a chunk of exactly n when
// the tail has less room. Nothing counts as text until commit is called with the number of bytes
// written; an append made before that would use the same place.
char* AceStringList::reserve(int n) {
    if (n <= 0) return nullptr;
    if (!tail || tail->capacity - tail->used < n) add_chunk(n);
    return tail->buffer + tail->used;
}

int AceStringList::commit(int n) {
    // Rejects a count larger than the tail's free room, which also refuses any positive count on
    // an adopted or merged chunk.
    if (!tail || n < 0 || tail->capacity - tail->used < n) return -1;
    if (n == 0) return total;  // never write into an adopted text
    if (n > INT_MAX - total) return -1;
    tail->used += n;
    tail->buffer[tail->used] = 0;
    total += n;
    return total;
}

// Returns the whole text as one zero-terminated string. With a single chunk this is its own
// buffer, which later appends may extend in place. With several, they are joined into a new buffer
// that becomes the one chunk; it is exactly full, so the next append opens another chunk and
// leaves the returned text as it was.
char* AceStringList::get() {
    if (!head) add_chunk(DEFAULT_CHUNK);
    if (head == tail) return head->buffer;
    char* text = static_cast<char*>(arena.malloc(int64_t(total) + 1));
    int at = 0;
    for (Chunk* c = head; c && at < total; c = c->next) {
        // Taking the smaller of the two counts keeps the copy inside the total + 1 bytes allocated
        // above.
        int n = c->used < total - at ? c->used : total - at;
        std::memcpy(text + at, c->buffer, size_t(n));
        at += n;
    }
    text[at] = 0;
    // The old chunks stay in the arena until the list goes; only the list of
    // chunks is replaced.
    auto* chunk = static_cast<Chunk*>(arena.calloc(int64_t(sizeof(Chunk))));
    chunk->buffer = text;
    chunk->capacity = at;
    chunk->used = at;
    head = tail = chunk;
    total = at;
    return text;
}

// Joins the chunks as get does, but into memory of the other arena and without changing the list,
// so the copy does not depend on the list's lifetime.
char* AceStringList::copy_to(AceAttach* other) {
    if (!other) return nullptr;
    char* text = static_cast<char*>(other->malloc(int64_t(total) + 1));
    int at = 0;
    for (Chunk* c = head; c && at < total; c = c->next) {
        int n = c->used < total - at ? c->used : total - at;
        std::memcpy(text + at, c->buffer, size_t(n));
        at += n;
    }
    text[at] = 0;
    return text;
}

// ---- tables ----

namespace {

// An entry of 0 means the byte has no other case. Only the 26 ASCII letters get entries, so
// readers must test for 0 before storing a value, or they would cut the text.
unsigned char g_lower[256];
unsigned char g_upper[256];
std::once_flag g_case_once;

unsigned char g_line_end[256];
std::once_flag g_line_end_once;

void fill_case_tables() {
    const char* small = "abcdefghijklmnopqrstuvwxyz";
    const char* capital = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    for (int i = 0; i < 26; ++i) {
        g_lower[(unsigned char)capital[i]] = (unsigned char)small[i];
        g_upper[(unsigned char)small[i]] = (unsigned char)capital[i];
    }
}

void fill_line_end_table() {
    g_line_end[(unsigned char)'\n'] = 1;
    g_line_end[(unsigned char)'\r'] = 1;
}

// The case tables are filled at load as well, so that readers seldom wait.
const int g_case_at_load = ace_init_case_tables();

// Builds the table for the bit-reversed CRC-32 polynomial on first use; the language makes the
// initialisation of a local static happen once even with several threads. For example, entry 128
// is shifted down to 1 in seven steps, and the eighth turns it into 0xEDB88320.
const uint32_t* crc32_table() {
    static const struct Table {
        uint32_t v[256];
        Table() {
            for (uint32_t i = 0; i < 256; ++i) {
                uint32_t c = i;
                for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
                v[i] = c;
            }
        }
    } table;
    return table.v;
}

// A fixed set of six characters, so unlike isspace the result does not depend on the locale.
inline bool is_space(unsigned char ch) {
    return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
}

// A byte without an entry stands for itself. Zero has none, so a terminator stays zero and
// comparison loops can still see it.
inline unsigned char fold(const unsigned char* lower, unsigned char ch) {
    return lower[ch] ? lower[ch] : ch;
}

inline size_t len_of(const char* text) {
    return text ? std::strlen(text) : 0;
}

}  // namespace

// Returns a value only so that it can initialise a constant at load. The once flag and the zeroed
// tables need no run-time construction, so a call from another file's static initialiser may come
// first and still work.
int ace_init_case_tables() {
    std::call_once(g_case_once, fill_case_tables);
    return 0;
}

const unsigned char* ace_lower_table() {
    ace_init_case_tables();
    return g_lower;
}

const unsigned char* ace_upper_table() {
    ace_init_case_tables();
    return g_upper;
}

char* ace_to_lower(char* text) {
    if (!text) return nullptr;
    const unsigned char* t = ace_lower_table();
    for (unsigned char* p = (unsigned char*)text; *p; ++p)
        if (t[*p]) *p = t[*p];
    return text;
}

char* ace_to_upper(char* text) {
    if (!text) return nullptr;
    const unsigned char* t = ace_upper_table();
    for (unsigned char* p = (unsigned char*)text; *p; ++p)
        if (t[*p]) *p = t[*p];
    return text;
}

// Compares with ASCII letters folded to lower case and returns -1, 0 or 1. Null sorts before any
// text, and two nulls are equal. Folding downwards decides the order against the characters
// between the two alphabets: "_" (95) comes before "A", which is compared as 97.
int ace_strcmp_nocase(const char* a, const char* b) {
    if (!a || !b) return a ? 1 : (b ? -1 : 0);
    const unsigned char* t = ace_lower_table();
    const auto* p = (const unsigned char*)a;
    const auto* q = (const unsigned char*)b;
    for (;; ++p, ++q) {
        unsigned char x = fold(t, *p), y = fold(t, *q);
        if (x != y) return x < y ? -1 : 1;
        if (!x) return 0;
    }
}

const unsigned char* ace_line_end_table() {
    std::call_once(g_line_end_once, fill_line_end_table);
    return g_line_end;
}

// ---- copies ----

int ace_strcpy(char* dst, const char* src, int64_t capacity) {
    // A negative capacity means no limit, and 0 means dst may not be touched at all, not even for
    // a zero.
    if (!src || !dst || capacity == 0) return 0;
    size_t n = std::strlen(src);
    // One byte is kept for the zero: "hello" with a capacity of 4 becomes "hel" and returns 3.
    if (capacity > 0 && n > size_t(capacity - 1)) n = size_t(capacity - 1);
    // memmove rather than memcpy, so dst and src may overlap.
    std::memmove(dst, src, n);
    dst[n] = 0;
    return int(n);
}

// Copies at most n characters and reads no further than that, so src needs no terminating zero
// within them. dst needs room for one byte more than is copied; a positive capacity cuts the copy
// to fit.
int ace_strncpy(char* dst, const char* src, int n, int64_t capacity) {
    if (!src || !dst || capacity == 0) return 0;
    if (n < 0) n = 0;
    size_t k = 0;
    while (k < size_t(n) && src[k]) ++k;
    if (capacity > 0 && k > size_t(capacity - 1)) k = size_t(capacity - 1);
    std::memmove(dst, src, k);
    dst[k] = 0;
    return int(k);
}

// The copy comes from AceMem rather than an arena, so no arena frees it: the caller has to give it
// back through the same allocator.
char* ace_strdup(const char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text);
    char* p = static_cast<char*>(AceMem::operator new(n + 1));
    std::memcpy(p, text, n + 1);
    return p;
}

// Differs from ace_concat2 only for a null first text, which gives null here and counts as empty
// there.
char* ace_concat(const char* a, const char* b, AceAttach* arena) {
    if (!a) return nullptr;
    return ace_concat2(a, b, arena);
}

char* ace_concat2(const char* a, const char* b, AceAttach* arena) {
    if (!arena) return nullptr;
    size_t na = len_of(a), nb = len_of(b);
    char* p = static_cast<char*>(arena->malloc(int64_t(na + nb + 1)));
    if (na) std::memcpy(p, a, na);
    if (nb) std::memcpy(p + na, b, nb);
    p[na + nb] = 0;
    return p;
}

// The separator is written even when a side is null or empty, so a null a, "b" and '/' give "/b".
// The two extra bytes are for the separator and the terminating zero.
char* ace_concat_sep(const char* a, const char* b, char c, AceAttach* arena) {
    if (!arena) return nullptr;
    size_t na = len_of(a), nb = len_of(b);
    char* p = static_cast<char*>(arena->malloc(int64_t(na + nb + 2)));
    if (na) std::memcpy(p, a, na);
    p[na] = c;
    if (nb) std::memcpy(p + na + 1, b, nb);
    p[na + 1 + nb] = 0;
    return p;
}

// Measures first, then writes into one allocation of the exact size, so both loops must count
// separators alike. A null entry counts as empty but keeps its separator: "a", null, "b" joined
// with "," gives "a,,b". A negative n or a null array gives an empty text.
char* ace_join_str(int n, const char* const* texts, const char* separator, AceAttach* arena) {
    if (!arena) return nullptr;
    if (n < 0 || !texts) n = 0;
    size_t ns = len_of(separator);
    size_t total = 0;
    for (int i = 0; i < n; ++i) total += len_of(texts[i]) + (i ? ns : 0);
    char* p = static_cast<char*>(arena->malloc(int64_t(total + 1)));
    char* w = p;
    for (int i = 0; i < n; ++i) {
        if (i && ns) {
            std::memcpy(w, separator, ns);
            w += ns;
        }
        size_t k = len_of(texts[i]);
        if (k) std::memcpy(w, texts[i], k);
        w += k;
    }
    *w = 0;
    return p;
}

char* ace_concat_all(int n, const char* const* texts, AceAttach* arena) {
    return ace_join_str(n, texts, nullptr, arena);
}

char* ace_join(int n, const char* const* texts, char c, AceAttach* arena) {
    // When c is zero this is an empty text, so the parts are joined with nothing between them.
    char sep[2] = {c, 0};
    return ace_join_str(n, texts, sep, arena);
}

// Copies exactly length bytes without looking for a zero, and puts c in front, behind or both. Two
// characters wrapped on both sides take 2 + 2 + 1 = 5 bytes.
char* ace_wrap_char(const char* data, int length, char c, int front, int back, AceAttach* arena) {
    if (!arena) return nullptr;
    if (!data || length < 0) length = 0;
    int extra = (front ? 1 : 0) + (back ? 1 : 0);
    char* p = static_cast<char*>(arena->malloc(int64_t(length) + extra + 1));
    char* w = p;
    if (front) *w++ = c;
    if (length) std::memcpy(w, data, size_t(length));
    w += length;
    if (back) *w++ = c;
    *w = 0;
    return p;
}

char* ace_set_extension(const char* path, const char* extension, AceAttach* arena) {
    if (!path || !arena) return nullptr;
    if (!extension) extension = "";
    const char* dot = std::strrchr(path, '.');
    // A dot inside a directory name is no extension of the file.
    if (dot && (std::strchr(dot, '/') || std::strchr(dot, '\\'))) dot = nullptr;
    // Null here means the path already has this extension, not that something failed; the caller
    // goes on with its own path.
    if (dot && std::strcmp(dot + 1, extension) == 0) return nullptr;
    // Only an extension of up to four characters is replaced, since the length counted includes
    // the dot. "model.onnx" with "bin" becomes "model.bin", while "a.config" keeps its ending and
    // becomes "a.config.bin".
    size_t keep = (dot && std::strlen(dot) <= 5) ? size_t(dot - path) : std::strlen(path);
    size_t ne = std::strlen(extension);
    char* p = static_cast<char*>(arena->malloc(int64_t(keep + ne + 2)));
    std::memcpy(p, path, keep);
    p[keep] = '.';
    std::memcpy(p + keep + 1, extension, ne + 1);
    return p;
}

// Returns an arena copy of the field with the given zero-based index, or null when the text has
// fewer fields.
char* ace_field(const char* text, char c, int index, AceAttach* arena) {
    if (!text || !arena || index < 0) return nullptr;
    const char* start = text;
    for (int i = 0; i < index; ++i) {
        // Searching for a zero character would find the terminator, and the next step would then
        // start behind the end of the text. So with c zero the whole text is field 0 and there are
        // no others.
        const char* s = c ? std::strchr(start, c) : nullptr;
        if (!s) return nullptr;
        start = s + 1;
    }
    const char* end = c ? std::strchr(start, c) : nullptr;
    size_t n = end ? size_t(end - start) : std::strlen(start);
    return arena->strdup(start, int64_t(n));
}

// dst needs n + 1 bytes and must not overlap src, because src is read from its end while dst is
// filled from its start.
static void reverse_into(char* dst, const char* src, size_t n) {
    for (size_t i = 0; i < n; ++i) dst[i] = src[n - 1 - i];
    dst[n] = 0;
}

char* ace_reverse(const char* text) {
    if (!text) return nullptr;
    size_t n = std::strlen(text);
    char* p = static_cast<char*>(AceMem::operator new(n + 1));
    reverse_into(p, text, n);
    return p;
}

char* ace_reverse_in(const char* text, AceAttach* arena) {
    if (!text || !arena) return nullptr;
    size_t n = std::strlen(text);
    char* p = static_cast<char*>(arena->malloc(int64_t(n + 1)));
    reverse_into(p, text, n);
    return p;
}

// ---- splits ----

int ace_split(char* text, char c, char** parts, int n) {
    if (!text || !parts || n <= 0) return 0;
    int count = 0;
    char* p = text;
    parts[count++] = p;
    for (; *p; ++p) {
        if (*p != c) continue;
        *p = 0;
        // The separator is already cut, so the last part ends there and the rest of the text is in
        // no part: "a,b,c" with n = 2 gives "a" and "b".
        if (count == n) return count;
        parts[count++] = p + 1;
    }
    return count;
}

int ace_split_set(char* text, const unsigned char* table, char** parts, int n) {
    if (!text || !table || !parts || n <= 0) return 0;
    int count = 0;
    // Bytes above 127 would give negative indices into the table if read as signed char.
    unsigned char* p = (unsigned char*)text;
    parts[count++] = (char*)p;
    for (; *p; ++p) {
        if (!table[*p]) continue;
        *p = 0;
        if (count == n) return count;
        parts[count++] = (char*)p + 1;
    }
    return count;
}

// Works like ace_split but stops after length characters. It may write a zero at text[length], so
// the buffer must have that byte and it must be writable.
int ace_split_bounded(char* text, char c, char** parts, int n, int length) {
    if (!text || !parts || n <= 0 || length < 0) return 0;
    int count = 0;
    parts[count++] = text;
    for (int i = 0; i <= length; ++i) {
        if (text[i] == 0) return count;
        if (i == length) {
            text[i] = 0;
            return count;
        }
        if (text[i] != c) continue;
        text[i] = 0;
        if (count == n) return count;
        parts[count++] = text + i + 1;
    }
    return count;
}

// Splits at each c that no escape precedes. Escapes stay in the parts, to be removed later if
// wanted. With a backslash as escape, a\,b,c gives the parts a\,b and c, and offsets, when given,
// receives 0 and 5.
int ace_split_escaped(char* text, char c, char** parts, int n, int* offsets, char escape) {
    if (!text || !parts || n <= 0) return 0;
    int count = 0;
    if (offsets) offsets[count] = 0;
    parts[count++] = text;
    for (char* p = text; *p; ++p) {
        if (*p == escape) {
            if (p[1]) ++p;  // the escaped character stays, never the zero
            continue;
        }
        if (*p != c) continue;
        *p = 0;
        if (count == n) return count;
        if (offsets) offsets[count] = int(p + 1 - text);
        parts[count++] = p + 1;
    }
    return count;
}

// Copies pieces that each start where the previous one ended, so ends must not decrease: "abcdef"
// with ends 2 and 5 gives "ab" and "cde", and "f" is in no piece. The first end that is out of
// order or range stops the work, and the count covers the pieces made before it.
int ace_split_at(const char* text, const int* ends, char** parts, int n, AceAttach* arena, int length) {
    if (!text || !ends || !parts || !arena || n <= 0) return 0;
    if (length <= 0) length = int(std::strlen(text));
    int count = 0, previous = 0;
    for (int i = 0; i < n; ++i) {
        int end = ends[i];
        if (end < 0 || end > length || end < previous) break;
        parts[count++] = arena->strdup(text + previous, end - previous);
        previous = end;
    }
    return count;
}

// Skips leading separators and returns the token's length without changing the text; the token is
// not zero-terminated. For "  ab cd" with blanks marked, start points at "ab", the result is 2 and
// rest points at "cd". rest is null when the token runs to the end of the text.
int ace_next_token(const char* text, const unsigned char* table, const char** start, const char** rest) {
    if (rest) *rest = nullptr;
    if (!text || !table) return 0;
    const auto* p = (const unsigned char*)text;
    while (*p && table[*p]) ++p;
    if (start) *start = (const char*)p;
    if (!*p) return 0;
    const auto* s = p;
    while (*p && !table[*p]) ++p;
    if (rest && *p) *rest = (const char*)p + 1;
    return int(p - s);
}

// Measures up to the first marked byte within length, needing no terminator. Unlike ace_next_token
// it skips no leading separators, so an empty field gives 0 with rest set behind its separator; a
// null rest means no separator was found.
int ace_span_to(const char* start, int length, const unsigned char* table, const char** rest) {
    if (rest) *rest = nullptr;
    if (!start || !table || length <= 0) return length < 0 ? 0 : length;
    const auto* p = (const unsigned char*)start;
    for (int i = 0; i < length; ++i) {
        if (table[p[i]]) {
            if (rest) *rest = start + i + 1;
            return i;
        }
    }
    return length;
}

// Only sets entries, so several calls add up in one table, and the caller must clear it before the
// first. The entry for zero is left alone.
int ace_mark_chars(const char* text, unsigned char* table) {
    if (!text || !table) return 0;
    for (const auto* p = (const unsigned char*)text; *p; ++p) table[*p] = 1;
    return 0;
}

// When c does not occur, the result is the length of the text, so it can serve directly as the end
// of the first field; ace_char_index returns -1 in that case.
int ace_char_pos(const char* text, char c) {
    if (!text) return 0;
    int i = 0;
    while (text[i] && text[i] != c) ++i;
    return i;
}

int ace_char_index(const char* text, char c, int n) {
    if (!text) return -1;
    for (int i = 0; i < n && text[i]; ++i)
        if (text[i] == c) return i;
    return -1;
}

int ace_count_char(const char* text, char c) {
    if (!text) return 0;
    int k = 0;
    for (const char* p = text; *p; ++p)
        if (*p == c) ++k;
    return k;
}

// Skips escapes by the same rule as ace_split_escaped, so the count plus one is the number of
// parts that function needs room for.
int ace_count_char_unescaped(const char* text, char c, char escape) {
    if (!text) return 0;
    int k = 0;
    for (const char* p = text; *p; ++p) {
        if (*p == escape) {
            if (p[1]) ++p;
            continue;
        }
        if (*p == c) ++k;
    }
    return k;
}

int64_t ace_count_byte(const void* bytes, unsigned char value, int64_t n) {
    if (!bytes || n <= 0) return 0;
    const auto* p = static_cast<const unsigned char*>(bytes);
    int64_t k = 0;
    for (int64_t i = 0; i < n; ++i)
        if (p[i] == value) ++k;
    return k;
}

int ace_cut_at_char(char* text, char c) {
    if (!text) return 0;
    char* p = std::strchr(text, c);
    // strchr finds the terminator when asked for zero; that is not reported as a cut.
    if (!p || !c) return 0;
    *p = 0;
    return 1;
}

int ace_replace_char(char* text, char a, char b) {
    if (!text) return -1;
    if (!a) return 0;
    for (char* p = text; *p; ++p)
        if (*p == a) *p = b;
    return 0;
}

int ace_remove_char(char* dst, const char* src, char c, int64_t capacity) {
    if (!dst || !src || capacity == 0) return 0;
    int64_t j = 0;
    for (const char* p = src; *p; ++p) {
        if (*p == c) continue;
        // Keeps a byte for the zero: removing '-' from "a-b-c" with a capacity of 3 gives "ab". A
        // negative capacity sets no limit. The write position does not pass the read position, so
        // dst may be src.
        if (capacity > 0 && j >= capacity - 1) break;
        dst[j++] = *p;
    }
    dst[j] = 0;
    return int(j);
}

char* ace_blank_controls(char* text) {
    if (!text) return nullptr;
    for (char* p = text; *p; ++p)
        if (*p == '\n' || *p == '\t' || *p == '\r') *p = ' ';
    return text;
}

// ---- escapes ----

char* ace_unescape(char* text, char escape) {
    if (!text) return nullptr;
    char* w = text;
    for (const char* p = text; *p; ++p) {
        // Drops the escape and takes the next character literally, so a doubled escape becomes
        // one. A lone escape at the end of the text is kept.
        if (*p == escape && p[1]) ++p;
        *w++ = *p;
    }
    *w = 0;
    return text;
}

char* ace_unescape_before(char* text, char escape, char c) {
    if (!text) return nullptr;
    char* w = text;
    for (const char* p = text; *p; ++p) {
        if (*p == escape && p[1]) {
            if (p[1] != c) *w++ = *p;  // an escape of anything else stays
            // Both characters of the pair are consumed together. Otherwise the second of two
            // backslashes would be taken for the start of a new escape: with c a comma, \\, stays
            // as it is.
            ++p;
        }
        *w++ = *p;
    }
    *w = 0;
    return text;
}

static int hex_value(unsigned char ch) {
    if (ch >= '0' && ch <= '9') return ch - '0';
    if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
    if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
    return -1;
}

// Decodes one character and moves the cursor behind it. The cursor stands still only at the end of
// the text, which tells that 0 from the 0 of an escape such as \0. A backslash with nothing behind
// it stands for itself.
unsigned char ace_unescape_one(const char** cursor) {
    if (!cursor || !*cursor) return 0;
    const auto* p = (const unsigned char*)*cursor;
    if (*p == 0) return 0;
    if (*p != '\\' || p[1] == 0) {
        *cursor = (const char*)p + 1;
        return *p;
    }
    ++p;  // behind the backslash
    unsigned char ch = *p++;
    unsigned value;
    switch (ch) {
        case 'a':
            value = '\a';
            break;
        case 'b':
            value = '\b';
            break;
        case 'f':
            value = '\f';
            break;
        case 'n':
            value = '\n';
            break;
        case 'r':
            value = '\r';
            break;
        case 't':
            value = '\t';
            break;
        case 'v':
            value = '\v';
            break;
        case 'x':
            if (hex_value(*p) < 0) {
                value = 'x';  // no digit: the letter itself
                break;
            }
            // Takes every hex digit that follows and keeps the low eight bits, so \x141 gives
            // 0x41.
            value = 0;
            while (hex_value(*p) >= 0) value = ((value << 4) | unsigned(hex_value(*p++))) & 0xFF;
            break;
        default:
            if (ch >= '0' && ch <= '7') {
                value = ch - '0';
                // At most three octal digits in all, the first already read. \777 is 511, and the
                // mask below makes it 255.
                for (int k = 0; k < 2 && *p >= '0' && *p <= '7'; ++k) value = value * 8 + (*p++ - '0');
                value &= 0xFF;
            } else {
                value = ch;  // \" \' \? \\ and any other character stand for themselves
            }
            break;
    }
    *cursor = (const char*)p;
    return (unsigned char)value;
}

// Expands a set such as "a-c_" into "abc_" and returns the count, here 4. A '-' at the start or
// end stands for itself, and repeated characters are kept. A full buffer or a reversed range gives
// -1, with out still zero-terminated.
int ace_parse_char_set(const char* set, char* out, int capacity) {
    if (!set || !out || capacity <= 0) return -1;
    int count = 0;
    const char* p = set;
    auto put = [&](unsigned ch) {
        if (count >= capacity - 1) return false;
        out[count++] = char(ch);
        return true;
    };
    while (*p) {
        // A byte outside ASCII, or an escape that yields zero or one, ends the set quietly: what
        // was collected so far is the result.
        if ((unsigned char)*p >= 128) break;
        unsigned char lo = ace_unescape_one(&p);
        if (lo == 0 || lo >= 128) break;
        if (p[0] == '-' && p[1] && (unsigned char)p[1] < 128) {
            ++p;
            unsigned char hi = ace_unescape_one(&p);
            if (hi == 0 || hi >= 128) {
                if (!put(lo)) return out[count] = 0, -1;
                break;
            }
            if (hi < lo) return out[count] = 0, -1;
            for (unsigned ch = lo; ch <= hi; ++ch)
                if (!put(ch)) return out[count] = 0, -1;
        } else if (!put(lo)) {
            return out[count] = 0, -1;
        }
    }
    out[count] = 0;
    return count;
}

// ---- trimming and small tests ----

int ace_trim(char* dst, const char* src, int lead, int collapse, int trail, int anySpace, char c) {
    if (!dst || !src) return 0;
    // Zero is no separator even when c is zero, so the loops over runs stop at the end of the
    // text.
    auto sep = [&](unsigned char ch) { return ch && (ch == (unsigned char)c || (anySpace && is_space(ch))); };
    size_t i = 0, j = 0;
    if (lead)
        while (sep(src[i])) ++i;
    while (src[i]) {
        if (collapse && sep(src[i])) {
            while (sep(src[i])) ++i;
            // A run that reaches the end is dropped at once when trailing separators are to go;
            // any other run becomes a single c, whatever characters it held. With all flags on and
            // c a blank, "  a \t b  " becomes "a b" and returns 3.
            if (!src[i] && trail) break;
            dst[j++] = c;
        } else {
            dst[j++] = src[i++];
        }
    }
    if (trail)
        while (j > 0 && sep(dst[j - 1])) --j;
    dst[j] = 0;
    return int(j);
}

char* ace_trim_line_ends(const char* text, AceAttach* arena, int blankInner) {
    if (!text || !arena) return nullptr;
    const unsigned char* t = ace_line_end_table();
    const auto* s = (const unsigned char*)text;
    size_t n = std::strlen(text);
    size_t b = 0;
    while (b < n && t[s[b]]) ++b;
    while (n > b && t[s[n - 1]]) --n;
    char* p = arena->strdup(text + b, int64_t(n - b));
    // Each line-end character becomes its own blank, so an inner CR LF pair leaves two.
    if (blankInner)
        for (char* q = p; *q; ++q)
            if (t[(unsigned char)*q]) *q = ' ';
    return p;
}

int ace_is_nonempty(const char* text) {
    return text && *text ? 1 : 0;
}

// Words are separated by blanks only, and at most 1024 of them are looked at. An empty word, or
// one with a blank inside, matches nothing.
int ace_word_in_list(const char* list, const char* word) {
    if (!list || !word) return 0;
    size_t nw = std::strlen(word);
    const char* p = list;
    for (int k = 0; k < 1024; ++k) {
        while (*p == ' ') ++p;
        if (!*p) return 0;
        const char* s = p;
        while (*p && *p != ' ') ++p;
        if (size_t(p - s) == nw && std::memcmp(s, word, nw) == 0) return 1;
    }
    return 0;
}

// Returns 0 for equal texts, 1 when one insertion, removal or replacement makes them equal, and 2
// for anything further apart. It is enough to try the edit at the first difference: "cat" and
// "cart" part at "t" and "rt", and skipping the "r" makes them equal. Two swapped letters count as
// 2.
int ace_differ_by_one(const char* a, const char* b) {
    if (!a) a = "";
    if (!b) b = "";
    size_t i = 0;
    while (a[i] && a[i] == b[i]) ++i;
    if (a[i] == b[i]) return 0;
    const char* x = a + i;
    const char* y = b + i;
    if (*x && std::strcmp(x + 1, y) == 0) return 1;
    if (*y && std::strcmp(x, y + 1) == 0) return 1;
    if (*x && *y && std::strcmp(x + 1, y + 1) == 0) return 1;
    return 2;
}

// ---- numbers ----

static const char kDigitsUpper[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
static const char kDigitsLower[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// Digits of value in base into buffer (reversed order written forwards); returns length.
static int unsigned_digits(char* buffer, uint64_t value, int base, const char* digits) {
    // Must hold the 64 digits that a full 64-bit value has in base 2.
    char tmp[ACE_LTOA_BUFFER];
    int n = 0;
    // The test comes last so that a value of 0 still gives one digit.
    do {
        tmp[n++] = digits[value % unsigned(base)];
        value /= unsigned(base);
    } while (value);
    for (int i = 0; i < n; ++i) buffer[i] = tmp[n - 1 - i];
    buffer[n] = 0;
    return n;
}

// Writes the number and returns its length, sign included. An invalid base leaves an empty text
// and returns -1. INT64_MIN in base 2 is the longest case: a sign, 64 digits and the zero, 66
// bytes.
int ace_ltoa(char* buffer, int64_t value, int base) {
    if (!buffer) return -1;
    if (base < 2 || base > 36) {
        buffer[0] = 0;
        return -1;
    }
    if (value < 0) {
        buffer[0] = '-';
        // The magnitude of INT64_MIN only fits the unsigned type.
        return 1 + unsigned_digits(buffer + 1, 0 - uint64_t(value), base, kDigitsUpper);
    }
    return unsigned_digits(buffer, uint64_t(value), base, kDigitsUpper);
}

char* ace_itoa(int64_t value, int base, AceAttach* arena) {
    if (!arena) return nullptr;
    char buf[ACE_LTOA_BUFFER];
    int n = ace_ltoa(buf, value, base);
    if (n < 0) return nullptr;
    return arena->strdup(buf, n);
}

char* ace_utoa(uint64_t value, int base, int upper, int width, AceAttach* arena) {
    if (!arena || base < 2 || base > 36) return nullptr;
    // Zero padding is limited to six places; a longer number is written in full. With 255, base
    // 16, lower case and width 4, two zeros are put in front: "00ff".
    if (width > 6) width = 6;
    char buf[ACE_LTOA_BUFFER];
    int n = unsigned_digits(buf, value, base, upper ? kDigitsUpper : kDigitsLower);
    int pad = width > n ? width - n : 0;
    char* p = static_cast<char*>(arena->malloc(int64_t(pad + n + 1)));
    std::memset(p, '0', size_t(pad));
    std::memcpy(p + pad, buf, size_t(n) + 1);
    return p;
}

namespace {

// Reads an optional sign and decimal digits after white space. digits = the
// number read; the magnitude saturates at limit (overflow is then set).
struct Decimal {
    bool negative = false;
    // Zero means no number was found, which is how callers tell "0" from a text without digits;
    // digits are still counted after an overflow.
    int digits = 0;
    bool overflow = false;
    uint64_t magnitude = 0;
};

Decimal read_decimal(const char* text, uint64_t limit, bool allowMinus) {
    Decimal d;
    if (!text) return d;
    const char* p = text;
    while (is_space((unsigned char)*p)) ++p;
    // With allowMinus off a '-' is not consumed, so no digits follow and the caller sees no
    // number.
    if (*p == '+' || (allowMinus && *p == '-')) d.negative = *p++ == '-';
    for (; *p >= '0' && *p <= '9'; ++p, ++d.digits) {
        unsigned v = unsigned(*p - '0');
        if (d.overflow) continue;
        // Tests magnitude * 10 + v > limit without computing it, since that could wrap. With limit
        // 2147483648 and magnitude 214748364, a next digit of 8 is accepted and 9 overflows.
        if (d.magnitude > (limit - v) / 10) {
            d.overflow = true;
            d.magnitude = limit;
        } else {
            d.magnitude = d.magnitude * 10 + v;
        }
    }
    return d;
}

}  // namespace

int ace_atoi_default(const char* text, int defaultValue) {
    // The limit is one above INT_MAX so that the magnitude of INT_MIN still fits. Text behind the
    // digits is ignored, and larger numbers saturate at INT_MIN or INT_MAX.
    Decimal d = read_decimal(text, uint64_t(INT_MAX) + 1, true);
    if (!d.digits) return defaultValue;
    if (d.negative) return d.magnitude >= uint64_t(INT_MAX) + 1 ? INT_MIN : -int(d.magnitude);
    return d.magnitude > uint64_t(INT_MAX) ? INT_MAX : int(d.magnitude);
}

unsigned ace_atou_default(const char* text, unsigned defaultValue) {
    Decimal d = read_decimal(text, UINT_MAX, false);
    if (!d.digits) return defaultValue;
    return unsigned(d.magnitude);
}

int64_t ace_atoll_checked(const char* text, int* error) {
    Decimal d = read_decimal(text, uint64_t(INT64_MAX), true);
    // Saturation alone cannot be told from a real INT64_MAX, so overflow is flagged here as well
    // as a missing number.
    int err = (!d.digits || d.overflow) ? 1 : 0;
    if (error) *error = err;
    if (!d.digits || d.negative) return 0;
    return int64_t(d.magnitude);
}

// Takes in one byte and nothing more: the customary start value of 0xFFFFFFFF and the final
// inversion of standard CRC-32 are left to the caller.
uint32_t ace_crc32_update(unsigned char byte, uint32_t crc) {
    return (crc >> 8) ^ crc32_table()[(crc ^ byte) & 0xFF];
}

// Keeps empty parts, so the result has one part more than there are separators: "a,,b" gives "a",
// "" and "b", and an empty text gives one empty part.
std::vector<std::string> ace_split_text(const std::string& text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(sep, start);
        parts.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}
