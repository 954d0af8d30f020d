// TeraCollation: named string orders, created on first use by a process-wide
// factory and shared by reference count.
//
// Names the factory knows:
//   null, "" or "ascii"     byte order (TeraAscii)
//   "date: " + format       dates (TeraDateCollation); formats "yyyy-mm-dd",
//                           "dd.mm.yyyy", "dd/mm/yyyy", "dd month yyyy",
//                           "month dd yyyy", "dd. month yyyy", "month ddst yyyy"
//                           (each also with single "d" and "m")
//   "numeric_en", "numeric_ch", "numeric_de"
//                           decimal numbers (TeraNumericCollation), as the
//                           prefix of a dotted name ("numeric_en.x"; the bare
//                           name has no "." and gives null)
//   "multi_price_en", "multi_price_de"
//                           labels, "=" and a number (TeraMultiPriceCollation),
//                           as the prefix of a dotted name
//   other names with a "."  a weight table (TeraUnicodeCollation): "stem.enc"
//                           loads the file "stem.txt" in encoding "enc"
//                           ("utf-8" or a code page)
//
// Weight tables named through the factory come from stored files and
// configuration, so they are looked up only inside the resources directory
// (set_resources_dir; at start the installed Unicode data, so that
// "allkeys.utf-8" loads the standard weight table): the file's canonical path
// must lie below the directory's canonical path; absolute names, "\" and
// names that leave the directory are refused. TeraUnicodeCollation::load takes any path its caller
// gives.
//
// Every comparison returns negative, 0 or positive as a sorts before, with or
// after b; a null text reads as empty. The flag selects the prefix form of the
// final byte comparison (see tera_byte_compare). Comparisons allocate nothing
// and may run on several threads at once; the factory and release are
// serialised by a lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "ace/core/mem.h"

// The byte comparison that ends every collation: flag 0 strcmp; otherwise,
// byte by byte while both have bytes, a's byte minus b's (unsigned) at the
// first difference, and 1 when there is none.
int tera_byte_compare(const char* a, const char* b, int flag);

class TeraCollation {
  public:
    TeraCollation() = default;
    virtual ~TeraCollation();
    TeraCollation(const TeraCollation&) = delete;
    TeraCollation& operator=(const TeraCollation&) = delete;

    // The full comparison: ends in the byte comparison where the collation's
    // own rule finds the strings equal.
    virtual int compare(const char* a, const char* b, int flag) const = 0;
    // The comparison without that final byte comparison.
    virtual int compare_weak(const char* a, const char* b, int flag) const = 0;

    // The collation of name, adding a reference (a new one starts at 1); the
    // same name gives the same object while it is referenced. Null for an
    // unusable name or a weight table that cannot be loaded (reported).
    static TeraCollation* factory(const char* name);
    // Drops one reference; the last one removes the collation from the
    // registry and deletes it. Null is ignored.
    static void release(TeraCollation* collation);
    // The directory in which the factory looks up weight tables (at start
    // the installed Unicode data, when present). Null or "" clears it (weight
    // tables are then refused). 0; -1 for a directory that does not exist.
    static int set_resources_dir(const char* directory);
    // A copy of the directory in arena (its canonical form); null when none.
    static char* get_resources_dir(AceAttach* arena);

    const char* get_name() const { return name; }
    int get_ref_count() const { return refCount.load(); }

    const char* name = nullptr;    // the registry's copy of the name
    std::atomic<int> refCount{0};  // references handed out
};

// Byte order.
class TeraAscii : public TeraCollation {
  public:
    int compare(const char* a, const char* b, int flag) const override {
        return tera_byte_compare(a, b, flag);
    }
    int compare_weak(const char* a, const char* b, int flag) const override {
        return tera_byte_compare(a, b, flag);
    }
};

// Dates: years, then months, then days.
class TeraDateCollation : public TeraCollation {
  public:
    explicit TeraDateCollation(int format) : format(format) {}
    int compare(const char* a, const char* b, int flag) const override;
    int compare_weak(const char* a, const char* b, int flag) const override;

    // The format code of the text after "date: " (0 for an unknown one).
    static int format_code(const char* text);
    // The month of a month word by its first letters (upper-case first letter
    // only; "Mai" and "May" give 5); 0 for any other word.
    static int month_of(const char* word);
    // Parses text by format code into year, month and day (fields that do not
    // parse stay 0).
    static void parse(const char* text, int format, int* year, int* month, int* day);

    int format;  // 0 to 6
};

// Decimal numbers with a decimal and a thousands separator (no sign).
class TeraNumericCollation : public TeraCollation {
  public:
    TeraNumericCollation(int decimal, int thousands) : decimal(decimal), thousands(thousands) {}
    int compare(const char* a, const char* b, int flag) const override;
    int compare_weak(const char* a, const char* b, int flag) const override;

    int decimal;    // decimal separator
    int thousands;  // thousands separator
};

// A label, "=" and a number: labels by bytes, numbers by a numeric collation.
class TeraMultiPriceCollation : public TeraCollation {
  public:
    TeraMultiPriceCollation(int decimal, int thousands) : numeric(decimal, thousands) {}
    int compare(const char* a, const char* b, int flag) const override;
    int compare_weak(const char* a, const char* b, int flag) const override;

    int separator = '=';
    TeraNumericCollation numeric;  // the embedded numeric order (no name of its own)

  private:
    int compare_with(const char* a, const char* b, int flag, bool weak) const;
};

// A multi-level weight table: per character up to a chain of elements with
// primary, secondary and tertiary weights, and contractions of several
// characters.
class TeraUnicodeCollation : public TeraCollation {
  public:
    struct Element {
        int weight[3];             // primary, secondary, tertiary
        const char* key;           // text of a contraction (null for a single character)
        int keyLength;             // its length in bytes
        Element* next;             // next element of the expansion
        Element* contractions;     // contractions starting with this character, longest first
        Element* nextContraction;  // in the list of the first character
    };

    TeraUnicodeCollation() = default;
    ~TeraUnicodeCollation() override = default;

    // Loads a weight table: lines "cp[.cp...] ; [.p.s.t][...] # comment" (code
    // points hexadecimal). Null encoding or "utf-8" reads code points up to
    // 0xFFFF as UTF-8; any other encoding must be a known code page, whose
    // bytes then stand for their code points. 0; -1 (with a check report) when
    // the file cannot be read or the code page is unknown.
    int load(const char* path, const char* encoding);

    int compare(const char* a, const char* b, int flag) const override;
    int compare_weak(const char* a, const char* b, int flag) const override;

    // The element of a byte (code-page mode) or code point (UTF-8 mode); null
    // when there is none.
    const Element* element_of(int code) const;
    bool is_utf8() const { return utf8; }

  private:
    struct Cursor;
    Element* slot_for(int code, bool create);
    const Element* next_element(Cursor* cursor, int level) const;
    int parse_line(char* line, const int32_t* codePage);

    AceAttach arena;           // elements and contraction texts
    bool utf8 = true;          // UTF-8 mode; else code-page mode
    Element* bytes = nullptr;  // code-page mode: 256 elements
    Element* pages[256] = {};  // UTF-8 mode: pages of 256 elements, made on first use
};
