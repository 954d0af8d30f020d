/*
 * Builds, shares and applies named text orderings: plain bytes, dates, formatted numbers, prices
 * behind a prefix, and weight tables read from disk. The factory looks a name up in a locked
 * registry and either adds a reference or creates the collation, loading a table if the name calls
 * for one; release drops the reference and destroys the object with the last one. The date,
 * number, price and table classes pair a weak comparison, which may call differently spelled texts
 * equal, with a full one that breaks such ties by bytes. Null texts compare as empty ones.
 */
#include "tera/text/collation.h"

#include <limits.h>
#include <stdlib.h>

#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/util.h"
#include "ace/io/input.h"
#include "tera/text/code_page.h"
#include "tera/text/utf8.h"

namespace {

// The registry: names to collations, and the resources directory.
struct Registry {
    // Guards both fields below. The factory and release also change reference counts under it, so
    // a collation cannot be handed out while its last reference is being dropped.
    std::mutex lock;
    // The map holds no counted reference of its own: the last release erases the entry before the
    // object is deleted. The key string also serves as the collation's name.
    std::map<std::string, TeraCollation*> byName;
    std::string resourcesDir;  // canonical; empty when none
};

#ifndef QV_COLLATION_DIR
#define QV_COLLATION_DIR "/usr/share/unicode"
#endif

// The canonical form of a directory; empty when it does not exist.
std::string canonical_dir(const char* directory) {
    // The path is copied into a string before returning because this arena lasts only as long as
    // the call.
    AceAttach arena;
    const char* real = directory && *directory ? ace_real_path(directory, &arena) : nullptr;
    if (!real) return "";
    std::string dir(real);
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    return dir;
}

// A function-local static is built on first use, so the registry is ready even when another static
// initializer asks for a collation.
Registry& registry() {
    // Weight tables come from the installed Unicode data until the host sets
    // a directory of its own.
    static Registry r{{}, {}, canonical_dir(QV_COLLATION_DIR)};
    return r;
}

const char* safe(const char* s) {
    return s ? s : "";
}

// Unsigned byte of a text.
inline int ub(const char* p) {
    return static_cast<unsigned char>(*p);
}

// A small scanner for the date formats: "%d" (white space, sign, digits),
// "%s" (white space, then a run of non-blank bytes, of which the first three
// are kept), white space in the format (any amount, also none) and literal
// bytes. Stops at the first field that does not parse, as the C library does.
void scan_fields(const char* s, const char* format, int* ints, char (*words)[4]) {
    // Fields that are not reached keep the caller's values, so callers clear the arrays first.
    // With "%d-%d-%d", the text "2024-03" fills in 2024 and 3 and leaves the third number alone.
    int ni = 0, nw = 0;
    for (const char* f = format; *f;) {
        if (isspace(static_cast<unsigned char>(*f))) {
            while (isspace(static_cast<unsigned char>(*s))) ++s;
            ++f;
        } else if (f[0] == '%' && f[1] == 'd') {
            while (isspace(static_cast<unsigned char>(*s))) ++s;
            bool negative = false;
            const char* p = s;
            // A sign belongs to the number only at the start of a "%d" field. In "2024-01-05" the
            // dashes are consumed as literal format bytes first, so the month is 1 and not -1.
            if (*p == '+' || *p == '-') negative = *p++ == '-';
            if (!isdigit(static_cast<unsigned char>(*p))) return;
            long long v = 0;
            // Once the value reaches INT_MAX further digits are consumed but not added, so a digit
            // run of any length cannot overflow the long long. The clamp below then brings the
            // result into int range.
            for (; isdigit(static_cast<unsigned char>(*p)); ++p)
                if (v < INT_MAX) v = v * 10 + (*p - '0');
            if (v > INT_MAX) v = INT_MAX;
            ints[ni++] = static_cast<int>(negative ? -v : v);
            s = p;
            f += 2;
        } else if (f[0] == '%' && f[1] == 's') {
            while (isspace(static_cast<unsigned char>(*s))) ++s;
            if (!*s) return;
            int k = 0;
            // The whole word is consumed although only three bytes are stored; otherwise the next
            // field would start in the middle of the month name.
            for (; *s && !isspace(static_cast<unsigned char>(*s)); ++s)
                if (k < 3) words[nw][k++] = *s;
            words[nw][k] = 0;
            ++nw;
            f += 2;
        } else {
            if (*s != *f) return;
            ++s;
            ++f;
        }
    }
}

// Decodes one UTF-8 character without throwing: its code point, or -1 for a
// malformed sequence; *length the bytes it takes (never past the NUL).
int decode_char(const char* text, int* length) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    int n = utf8_char_len(p[0]);
    if (n == 1) {
        *length = 1;
        return p[0] < 0x80 ? p[0] : -1;
    }
    // The mask keeps the payload bits of the lead byte: 0x1F for two bytes, 0x0F for three. For C3
    // A4 this gives 3, and the loop makes (3 << 6) | 0x24 = 0xE4.
    int code = p[0] & (0xFF >> (n + 1));
    for (int i = 1; i < n; ++i) {
        // A NUL is not a continuation byte, so a truncated sequence ends here. The length covers
        // only the bytes before the offending one, which is then decoded as a new character; it is
        // at least 1, so callers always advance.
        if (!is_utf8_continuation(p[i])) {
            *length = i;
            return -1;
        }
        code = (code << 6) | (p[i] & 0x3F);
    }
    *length = n;
    return code;
}

// a - b, held to the int range (parsed fields may be as large as INT_MAX).
int difference(int a, int b) {
    // The subtraction is done in 64 bits because INT_MAX minus a negative field does not fit an
    // int, and a wrapped result would reverse the order.
    int64_t d = static_cast<int64_t>(a) - b;
    return d > INT_MAX ? INT_MAX : (d < INT_MIN ? INT_MIN : static_cast<int>(d));
}

bool starts_with(const char* s, const char* prefix) {
    return strncmp(s, prefix, strlen(prefix)) == 0;
}

// A numeric or multi-price collation for a name starting with one of the five
// prefixes; null otherwise.
TeraCollation* numeric_by_prefix(const char* name) {
    if (starts_with(name, "numeric_en")) return new TeraNumericCollation('.', ',');
    if (starts_with(name, "numeric_ch")) return new TeraNumericCollation('.', '\'');
    if (starts_with(name, "numeric_de")) return new TeraNumericCollation(',', '.');
    if (starts_with(name, "multi_price_en")) return new TeraMultiPriceCollation('.', ',');
    if (starts_with(name, "multi_price_de")) return new TeraMultiPriceCollation(',', '.');
    return nullptr;
}

// The path of the weight table file inside the resources directory, or ""
// when the name is refused.
std::string resolve_table(const std::string& dir, const std::string& file, const char* name) {
    AceReporter* rep = AceReporter::follow_default();
    if (dir.empty()) {
        AceReporter::warning(rep, "Collation '%s' refused: no resources directory is set\n", name);
        return "";
    }
    if (file.empty() || file[0] == '/' || file.find('\\') != std::string::npos) {
        AceReporter::warning(rep, "Collation '%s' refused: its table must lie in the resources directory\n",
                             name);
        return "";
    }
    std::string joined = dir + "/" + file;
    AceAttach arena;
    const char* real = ace_real_path(joined.c_str(), &arena);
    if (!real) {
        AceReporter::warning(rep, "Collation '%s': table '%s' not found\n", name, joined.c_str());
        return "";
    }
    // The check runs on the resolved path, so ".." steps and symbolic links are already followed.
    // The byte after the directory must be a slash: with "/data/uni" as directory,
    // "/data/uni2/x.txt" shares the prefix but has '2' at that position and is refused.
    std::string canonical(real);
    if (canonical.size() <= dir.size() || canonical.compare(0, dir.size(), dir) != 0 ||
        canonical[dir.size()] != '/') {
        AceReporter::warning(rep, "Collation '%s' refused: its table must lie in the resources directory\n",
                             name);
        return "";
    }
    return canonical;
}

// A new collation for name (not registered); null when unusable.
TeraCollation* create_collation(const char* name, const std::string& resourcesDir) {
    // The order of the tests matters: "ascii" and date names need no dot, while the numeric
    // prefixes are tried only for names that have one with no slash or backslash after it.
    if (strcmp(name, "ascii") == 0) return new TeraAscii();
    if (starts_with(name, "date: ")) return new TeraDateCollation(TeraDateCollation::format_code(name + 6));
    const char* dot = strrchr(name, '.');
    if (!dot || strchr(dot, '/') || strchr(dot, '\\')) return nullptr;
    if (TeraCollation* c = numeric_by_prefix(name)) return c;
    if (dot - name > 90) return nullptr;
    // The part up to the last dot names the table and the rest names the encoding: "de.utf-8"
    // gives the file "de.txt" and the encoding "utf-8".
    std::string file(name, dot - name + 1);
    file += "txt";
    std::string encoding(dot + 1);
    std::string path = resolve_table(resourcesDir, file, name);
    if (path.empty()) return nullptr;
    TeraUnicodeCollation* uni = new TeraUnicodeCollation();
    int rc = uni->load(path.c_str(), encoding.c_str());
    if (rc < 0) {
        delete uni;
        ace_check_failed(__FILE__, __LINE__, "uni_coll->load(filename,encoding)", rc, -1);
        return nullptr;
    }
    return uni;
}

}  // namespace

// ---------------------------------------------------------------------------
// Byte comparison and the factory

int tera_byte_compare(const char* a, const char* b, int flag) {
    a = safe(a);
    b = safe(b);
    // With a non-zero flag the result is never 0, and a text that runs out without a difference
    // counts as the greater one: "ab" against "abc" gives 1. Thus a sorts after everything that
    // begins with it, and the argument order matters.
    if (flag == 0) return strcmp(a, b);
    for (; *a && *b; ++a, ++b)
        if (*a != *b) return ub(a) - ub(b);
    return 1;
}

TeraCollation::~TeraCollation() = default;

TeraCollation* TeraCollation::factory(const char* name) {
    if (!name || !*name) name = "ascii";
    Registry& r = registry();
    // The lock stays held while a table loads, so two threads asking for the same name cannot both
    // build it. The mutex is not recursive: nothing called during creation may come back to the
    // factory, release or the directory functions.
    std::lock_guard<std::mutex> guard(r.lock);
    auto found = r.byName.find(name);
    if (found != r.byName.end()) {
        found->second->refCount.fetch_add(1);
        return found->second;
    }
    TeraCollation* c = create_collation(name, r.resourcesDir);
    if (!c) return nullptr;
    // The name points into the map key, which stays in place while the entry exists because
    // std::map does not move its nodes.
    auto inserted = r.byName.emplace(name, c).first;
    c->name = inserted->first.c_str();
    c->refCount.store(1);
    return c;
}

void TeraCollation::release(TeraCollation* collation) {
    if (!collation) return;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // The count is dropped under the registry lock. Without it, the factory could find the entry
    // and add a reference between this test and the deletion.
    if (collation->refCount.fetch_sub(1) > 1) return;
    if (collation->name) {
        // The entry is erased only if it still refers to this very object, so another collation
        // registered under the same name would survive. Erasing frees the name string, hence the
        // reset of the pointer afterwards.
        auto found = r.byName.find(collation->name);
        if (found != r.byName.end() && found->second == collation) r.byName.erase(found);
    }
    collation->name = nullptr;
    delete collation;
}

int TeraCollation::set_resources_dir(const char* directory) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    // Clearing the directory makes later requests for new weight tables fail, while ascii, date
    // and numeric names go on working. Collations already registered are not affected by any
    // change of directory.
    if (!directory || !*directory) {
        r.resourcesDir.clear();
        return 0;
    }
    std::string dir = canonical_dir(directory);
    // A directory that cannot be resolved leaves the earlier setting in force.
    if (dir.empty()) return -1;
    r.resourcesDir = dir;
    return 0;
}

char* TeraCollation::get_resources_dir(AceAttach* arena) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.lock);
    if (!arena || r.resourcesDir.empty()) return nullptr;
    // The caller gets a copy made under the lock, since another thread may replace the string as
    // soon as the lock is released.
    return arena->strdup(r.resourcesDir.c_str());
}

// ---------------------------------------------------------------------------
// Dates

int TeraDateCollation::format_code(const char* text) {
    // Spellings with one or two day and month digits share a code because the scanner reads
    // numbers of any width. The match is exact and case-sensitive, and unknown text falls back to
    // 0, the year-month-day order.
    static const struct {
        const char* name;
        int code;
    } formats[] = {{"yyyy-mm-dd", 0},      {"yyyy-m-d", 0},      {"dd.mm.yyyy", 1},     {"d.m.yyyy", 1},
                   {"dd/mm/yyyy", 2},      {"d/m/yyyy", 2},      {"dd month yyyy", 3},  {"d month yyyy", 3},
                   {"month dd yyyy", 4},   {"month d yyyy", 4},  {"dd. month yyyy", 5}, {"d. month yyyy", 5},
                   {"month ddst yyyy", 6}, {"month dst yyyy", 6}};
    for (const auto& f : formats)
        if (strcmp(safe(text), f.name) == 0) return f.code;
    return 0;
}

// Tells months apart by the fewest letters needed, so that English and German names both work:
// "Mai" and "May" give 5 through their third letter, any other M gives 3. The first letter must be
// upper case; an unknown word gives 0, which sorts before the real months.
int TeraDateCollation::month_of(const char* word) {
    if (!word || !*word) return 0;
    char second = word[1];
    char third = second ? word[2] : 0;
    switch (word[0]) {
        case 'A':
            return second == 'U' || second == 'u' ? 8 : 4;
        case 'D':
            return 12;
        case 'F':
            return 2;
        case 'J':
            if (third == 'L' || third == 'l') return 7;
            return second == 'U' || second == 'u' ? 6 : 1;
        case 'M':
            return third == 'I' || third == 'i' || third == 'Y' || third == 'y' ? 5 : 3;
        case 'N':
            return 11;
        case 'O':
            return 10;
        case 'S':
            return 9;
        default:
            return 0;
    }
}

void TeraDateCollation::parse(const char* text, int fmt, int* year, int* month, int* day) {
    // Starting from zero makes missing parts sort first: "2024-03" becomes day 0 of March and
    // comes before "2024-03-01".
    int v[3] = {0, 0, 0};
    char w[2][4] = {{0}, {0}};
    text = safe(text);
    switch (fmt) {
        case 1:
        case 2:
            scan_fields(text, fmt == 1 ? "%d.%d.%d" : "%d/%d/%d", v, w);
            *day = v[0], *month = v[1], *year = v[2];
            return;
        case 3:
            scan_fields(text, "%d %s %d", v, w);
            *day = v[0], *month = month_of(w[0]), *year = v[1];
            return;
        case 4:
            scan_fields(text, "%s %d %d", v, w);
            *month = month_of(w[0]), *day = v[0], *year = v[1];
            return;
        case 5:
            scan_fields(text, "%d. %s %d", v, w);
            *day = v[0], *month = month_of(w[0]), *year = v[1];
            return;
        case 6:
            // The second word takes up the ordinal ending and is then ignored: "March 3rd 2024"
            // gives month 3, day 3, year 2024.
            scan_fields(text, "%s %d%s %d", v, w);
            *month = month_of(w[0]), *day = v[0], *year = v[1];
            return;
        default:
            scan_fields(text, "%d-%d-%d", v, w);
            *year = v[0], *month = v[1], *day = v[2];
            return;
    }
}

int TeraDateCollation::compare_weak(const char* a, const char* b, int) const {
    a = safe(a);
    b = safe(b);
    if (!*a) return *b ? -1 : 0;
    if (!*b) return 1;
    int ya, ma, da, yb, mb, db;
    parse(a, format, &ya, &ma, &da);
    parse(b, format, &yb, &mb, &db);
    if (ya != yb) return difference(ya, yb);
    if (ma != mb) return difference(ma, mb);
    return difference(da, db);
}

int TeraDateCollation::compare(const char* a, const char* b, int flag) const {
    int c = compare_weak(a, b, flag);
    // Two spellings of one day, such as "2024-1-5" and "2024-01-05", are equal above and are
    // ordered by bytes here. The flag is replaced by 0, so it has no effect on dates.
    return c ? c : tera_byte_compare(a, b, 0);
}

// ---------------------------------------------------------------------------
// Numbers

int TeraNumericCollation::compare_weak(const char* a, const char* b, int) const {
    a = safe(a);
    b = safe(b);
    if (!*a) return *b ? -1 : 0;
    if (!*b) return 1;
    // Leading blanks, zeros and thousands separators are dropped first because the digit counts
    // below would otherwise be wrong: "007" must count as one digit.
    const int d = decimal, t = thousands;
    while (*a == ' ' || *a == '0' || ub(a) == t) ++a;
    while (*b == ' ' || *b == '0' || ub(b) == t) ++b;
    int na = 0, nb = 0;
    for (const char* p = a; *p && ub(p) != d; ++p)
        if (ub(p) != t) ++na;
    for (const char* p = b; *p && ub(p) != d; ++p)
        if (ub(p) != t) ++nb;
    // Without leading zeros, the number with more digits before the decimal sign is the larger
    // one: "1,000" counts 4 against 3 for "999", with the comma left out.
    if (na != nb) return na - nb;
    // Both integer parts have the same number of digits here, so the first differing digit
    // decides. Separators are skipped on each side independently, which makes "1,234" and "1234"
    // equal.
    for (;;) {
        while (*a && ub(a) == t) ++a;
        while (*b && ub(b) == t) ++b;
        bool endA = !*a || ub(a) == d, endB = !*b || ub(b) == d;
        if (endA || endB) break;
        if (*a != *b) return ub(a) - ub(b);
        ++a;
        ++b;
    }
    bool decA = *a && ub(a) == d, decB = *b && ub(b) == d;
    if (decA && decB) {
        ++a;
        ++b;
        // Fraction digits have falling place value, so they are compared from the left without
        // counting them: "1.25" comes before "1.3" since '2' is less than '3'.
        for (; *a && *b; ++a, ++b)
            if (*a != *b) return ub(a) - ub(b);
        if (!*a) return *b ? -1 : 0;
        return 1;
    }
    if (decA || decB) {
        // Only one number has a decimal sign. Its fraction matters only if something other than
        // zeros follows: "5.00" equals "5", while "5.01" is greater.
        const char* p = (decA ? a : b) + 1;
        while (*p == '0') ++p;
        if (!*p) return 0;
        return decA ? 1 : -1;
    }
    return 0;
}

int TeraNumericCollation::compare(const char* a, const char* b, int flag) const {
    int c = compare_weak(a, b, flag);
    return c ? c : tera_byte_compare(a, b, flag);
}

// ---------------------------------------------------------------------------
// Multi-price

int TeraMultiPriceCollation::compare_with(const char* a, const char* b, int flag, bool weak) const {
    a = safe(a);
    b = safe(b);
    if (!*a) return *b ? -1 : 0;
    if (!*b) return 1;
    const int s = separator;
    // Walks over the common prefix until a byte differs, a separator is met or a text ends. The
    // numeric comparison is used only when both texts reach their separator with identical
    // prefixes.
    while (*a && *b && ub(a) != s && ub(b) != s) {
        if (*a != *b) return ub(a) - ub(b);
        ++a;
        ++b;
    }
    bool sepA = ub(a) == s && *a, sepB = ub(b) == s && *b;
    // A prefix that ends earlier sorts first, so all prices under one prefix stay together ahead
    // of those under a longer prefix that begins with it.
    if (sepA && !sepB) return -1;
    if (!sepA && sepB) return 1;
    if (sepA && sepB) {
        // With the flag set, a text that ends right after its separator sorts after every price
        // with the same prefix, so it can mark the end of that group.
        if (flag && !a[1]) return 1;
        return weak ? numeric.compare_weak(a + 1, b + 1, flag) : numeric.compare(a + 1, b + 1, flag);
    }
    return weak ? 0 : tera_byte_compare(a, b, flag);
}

int TeraMultiPriceCollation::compare(const char* a, const char* b, int flag) const {
    return compare_with(a, b, flag, false);
}

int TeraMultiPriceCollation::compare_weak(const char* a, const char* b, int flag) const {
    return compare_with(a, b, flag, true);
}

// ---------------------------------------------------------------------------
// Weight tables

struct TeraUnicodeCollation::Cursor {
    const char* p;           // next character
    const Element* pending;  // rest of the current character's expansion
};

TeraUnicodeCollation::Element* TeraUnicodeCollation::slot_for(int code, bool create) {
    if (code < 0) return nullptr;
    // A single-byte encoding uses one flat array of 256 elements. In UTF-8 mode the code is split
    // into page and slot: 0x1E9E lies in page 0x1E at slot 0x9E. Pages are allocated only when a
    // table line needs them, and codes above 0xFFFF have no slot.
    if (!utf8) {
        if (code > 255 || !bytes) return nullptr;
        return bytes + code;
    }
    if (code > 0xFFFF) return nullptr;
    Element*& page = pages[code >> 8];
    if (!page) {
        if (!create) return nullptr;
        page = static_cast<Element*>(arena.calloc(256 * sizeof(Element)));
    }
    return page + (code & 0xFF);
}

const TeraUnicodeCollation::Element* TeraUnicodeCollation::element_of(int code) const {
    // With create false no page is allocated, so the lookup leaves the object unchanged despite
    // the cast.
    return const_cast<TeraUnicodeCollation*>(this)->slot_for(code, false);
}

int TeraUnicodeCollation::load(const char* path, const char* encoding) {
    const int32_t* codePage = nullptr;
    // A missing encoding is treated as "utf-8". The code page and the file are both checked before
    // the old table is dropped, so either failure leaves an already loaded table intact.
    if (encoding && strcmp(encoding, "utf-8") != 0) {
        codePage = tera_get_charset_map(encoding);
        if (!codePage)
            return ace_check_failed(__FILE__, __LINE__, "codepage = tera_get_charset_map(page)", 0, -1);
    }
    AceInput* input = nullptr;
    try {
        input = new AceInput(path, 100000, 1);
    } catch (const AceException&) {
        return ace_check_failed(__FILE__, __LINE__, "input.init(filename,100000, true)", 0, -1);
    }
    // All elements and pages live in the arena, so freeing it invalidates every page pointer; they
    // must be cleared before parsing, or slot_for would return freed memory.
    arena.free_all();
    for (Element*& page : pages) page = nullptr;
    utf8 = codePage == nullptr;
    bytes = utf8 ? nullptr : static_cast<Element*>(arena.calloc(256 * sizeof(Element)));
    char* line;
    int rc = 0;
    try {
        while (input->get_line(&line, nullptr) >= 0)
            if (line) parse_line(line, codePage);
    } catch (const AceException& e) {
        e.print(AceReporter::follow_default());
        // A read error in the middle leaves a partly filled table behind. The caller has to
        // discard the object, as create_collation does.
        rc = -1;
    }
    delete input;
    return rc;
}

namespace {

// Reads a hexadecimal number at *p; -1 when there is no digit.
long long read_hex(const char** p) {
    const char* s = *p;
    long long v = 0;
    int n = 0;
    // Digits beyond the limit are consumed but no longer added, which keeps the value within a
    // long long and still large enough for the code point range check to reject it.
    for (; isxdigit(static_cast<unsigned char>(*s)); ++s, ++n)
        if (v <= 0x7FFFFFFF)
            v = v * 16 + (isdigit(static_cast<unsigned char>(*s)) ? *s - '0' : (tolower(*s) - 'a' + 10));
    *p = s;
    return n ? v : -1;
}

}  // namespace

int TeraUnicodeCollation::parse_line(char* line, const int32_t* codePage) {
    const char* p = line;
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p || *p == '#' || *p == '@') return 0;
    // One code names a single character; several joined by dots, such as "0063.0068", name a
    // contraction that is weighted as a unit. A line with more than 32 codes is skipped whole.
    long long codes[32];
    int numCodes = 0;
    for (;;) {
        long long c = read_hex(&p);
        if (c < 0) return 0;
        if (numCodes == 32) return 0;
        codes[numCodes++] = c;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p != '.') break;
        ++p;
        while (*p == ' ' || *p == '\t') ++p;
    }
    // The element slot of the first character, and the contraction text.
    char text[64];
    int textLength = 0;
    int first = -1;
    for (int i = 0; i < numCodes; ++i) {
        long long c = codes[i];
        // A text ends at its first NUL: an element or contraction holding one
        // would match past the end of the text compared.
        if (c == 0) return 0;
        int unit;
        char buffer[TERA_UTF8_MAX];
        int n;
        if (codePage) {
            unit = -1;
            // Translates the code point back to the byte that stands for it in the code page,
            // taking the lowest one if several do. A line with a character the encoding lacks is
            // skipped, since no text could contain it.
            for (int b = 0; b < 256; ++b)
                if (codePage[b] == c) {
                    unit = b;
                    break;
                }
            if (unit < 0) return 0;
            buffer[0] = static_cast<char>(unit);
            n = 1;
        } else {
            if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
            // The first character selects the element slot, and slots end at 0xFFFF. Later
            // characters of a contraction are only stored as key bytes and may lie above that.
            if (i == 0 && c > 0xFFFF) return 0;
            unit = static_cast<int>(c);
            n = utf8_encode(unit, buffer);
        }
        if (i == 0) first = unit;
        if (textLength + n > 63) return 0;
        memcpy(text + textLength, buffer, n);
        textLength += n;
    }
    text[textLength] = 0;
    Element* base = slot_for(first, true);
    if (!base) return 0;
    Element* target = base;
    if (numCodes > 1) {
        Element** link = &base->contractions;
        target = nullptr;
        // A contraction that is already known is reused, so a later line for the same sequence
        // replaces its weights instead of adding a second entry.
        for (Element* e = base->contractions; e; e = e->nextContraction)
            if (e->keyLength == textLength && memcmp(e->key, text, textLength) == 0) target = e;
        if (!target) {
            target = static_cast<Element*>(arena.calloc(sizeof(Element)));
            target->key = arena.strdup(text, textLength);
            // The list is kept with the longest key first. The lookup takes the first match, so a
            // shorter contraction placed earlier would hide a longer one that starts with it.
            target->keyLength = textLength;
            while (*link && (*link)->keyLength >= textLength) link = &(*link)->nextContraction;
            target->nextContraction = *link;
            *link = target;
        }
    }
    // The weights: "[", a marker, primary, separator, secondary, separator,
    // tertiary; further groups up to a "#" form the expansion.
    const char* q = strchr(p, '[');
    const char* comment = strchr(p, '#');
    if (!q || (comment && comment < q)) return 0;
    Element* current = target;
    bool firstGroup = true;
    // Each bracket group becomes one element of the chain, so a character with two groups compares
    // like two letters. In "[.1C47.0020.0002]" the first dot is the marker, and the three weights
    // are 0x1C47, 0x20 and 2.
    while (q && (!comment || q < comment)) {
        const char* s = q + 1;
        if (*s) ++s;  // the marker
        long long w[3] = {0, 0, 0};
        for (int level = 0; level < 3; ++level) {
            long long v = read_hex(&s);
            w[level] = v < 0 ? 0 : v;
            // The closing bracket is not skipped, so weights missing from a short group are read
            // as absent and become 0 instead of being taken from the next group.
            if (level < 2 && *s && *s != ']') ++s;  // the separator
        }
        Element* e;
        if (firstGroup) {
            e = current;
            // Cutting the old chain matters when a line redefines an element, because groups from
            // the earlier definition would otherwise remain attached.
            e->next = nullptr;
            firstGroup = false;
        } else {
            e = static_cast<Element*>(arena.calloc(sizeof(Element)));
            current->next = e;
            current = e;
        }
        for (int level = 0; level < 3; ++level) e->weight[level] = static_cast<int>(w[level]);
        q = strchr(s, '[');
    }
    return 1;
}

const TeraUnicodeCollation::Element* TeraUnicodeCollation::next_element(Cursor* c, int level) const {
    for (;;) {
        while (c->pending) {
            const Element* e = c->pending;
            c->pending = e->next;
            // A zero weight means that the element is ignored at this level, though it may still
            // count at another one. That is why the text is walked again for each level.
            if (e->weight[level] != 0) return e;
        }
        if (!*c->p) return nullptr;
        int length = 1;
        int code = utf8 ? decode_char(c->p, &length) : ub(c->p);
        const Element* e = element_of(code);
        if (e) {
            // Keys include the first character, so they are matched from the current position. On
            // a match the whole sequence is consumed and its own weights replace those of the
            // single character.
            for (const Element* k = e->contractions; k; k = k->nextContraction) {
                if (strncmp(c->p, k->key, k->keyLength) == 0) {
                    e = k;
                    length = k->keyLength;
                    break;
                }
            }
        }
        c->p += length;
        // A character without an element, including a malformed sequence, leaves this null and is
        // passed over as if it were not in the text.
        c->pending = e;
    }
}

int TeraUnicodeCollation::compare_weak(const char* a, const char* b, int flag) const {
    a = safe(a);
    b = safe(b);
    if (!*a) return *b ? -1 : 0;
    if (!*b) return 1;
    // A difference at an earlier level anywhere in the texts outweighs later levels, so each level
    // runs over both texts in full before the next one starts.
    for (int level = 0; level < 3; ++level) {
        Cursor ca{a, nullptr}, cb{b, nullptr};
        for (;;) {
            const Element* ea = next_element(&ca, level);
            if (!ea) {
                // With the flag set, a sorts after every text that begins with the same weights.
                // This is decided on the first level where a runs out, so the remaining levels are
                // not consulted.
                if (flag) return 1;
                if (next_element(&cb, level)) return -1;
                break;
            }
            const Element* eb = next_element(&cb, level);
            if (!eb) return 1;
            if (ea->weight[level] != eb->weight[level]) return ea->weight[level] - eb->weight[level];
        }
    }
    return 0;
}

int TeraUnicodeCollation::compare(const char* a, const char* b, int flag) const {
    int c = compare_weak(a, b, flag);
    return c ? c : tera_byte_compare(a, b, flag);
}
