// DimeNumberMethod: the number method, registered as "NUMBER" with the type
// code "MNUMB". It indexes numbers, account numbers and codes of digits and
// the letters A to F in an edit dictionary (TeraEdit), after filling every
// value on the left with a fill character (leading, "0") up to a fixed
// length (num_digits, 10): a value and the same value with leading zeros are
// one entry, and an edit distance counts only the characters that differ.
// Recall, compare queries and instant update are the edit method's, with the
// number method's own character map ("0-9A-F", OCR look-alikes, upper case)
// and recall options (DimeNumberRecallOptions). The instant extension is the
// edit method's DimeEditMethodExt.
//
// Stored payload behind "MNUMB": the reserved word, the dictionary
// ("EDITC"), num_digits (int), leading (byte), the recall options ("NUROP").
#pragma once

#include <cstdint>

#include "ace/core/mem.h"
#include "dast/method/dast_method.h"
#include "dime/edit/edit_method_extension.h"
#include "dime/edit/number_recall_options.h"
#include "dime/value/field_method.h"
#include "tera/edit/edit.h"
#include "tera/result/query.h"

class DimeNumberMethod;

// A standard query that fills every string it compares or marks with the
// owning method's fill settings first.
class LeadingQuery : public TeraStandardQuery {
  public:
    LeadingQuery(const char* text, int mode, int model, const TeraMap* map, int options,
                 const DimeNumberMethod* method)
        : TeraStandardQuery(text, mode, model, map, options), method(method) {}
    int eval(const char* s) override;
    const char* mark(const char* s, AceAttach* arena) override;

    const DimeNumberMethod* method;  // the owner (not owned)
};

class DimeNumberMethod
    : public DimeInstantMethod<DimeNumberMethod, DimeEditMethodExt, DimeNumberRecallOptions> {
  public:
    static constexpr const char* MAGIC = "MNUMB";
    static constexpr const char* NAME = "NUMBER";
    // Bound of num_digits: every filled string is at most this long.
    static constexpr int MAX_DIGITS = 1024;
    // The fill settings of a new method.
    static constexpr int DEFAULT_DIGITS = 10;
    static constexpr char DEFAULT_LEADING = '0';

    DimeNumberMethod() = default;
    ~DimeNumberMethod() override = default;

    DIME_INSTANT_OVERRIDES;
    DIME_OPTIONS_METHOD_OVERRIDES;
    const TeraMap* get_tera_map() const override { return editStruct.get_tera_map(); }

    // text filled on the left with leading up to num_digits bytes, in arena;
    // text itself when it is that long already (or null).
    const char* normalize(const char* text, AceAttach* arena) const;

    const TeraEdit& get_edit() const { return editStruct; }
    int get_num_digits() const { return num_digits; }
    char get_leading() const { return leading; }

  private:
    // The query object of a call (eval's rules) for an already filled query.
    TeraQuery* make_query(int mode, const char* filled) const;

    AceAttach lat;                       // scratch
    int32_t reserved = 0;                // stored and copied; read by nothing
    TeraEdit editStruct;                 // the dictionary of filled values
    int num_digits = DEFAULT_DIGITS;     // fill length
    char leading = DEFAULT_LEADING;      // fill character
};
