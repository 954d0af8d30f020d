// DareMultiQuery: one query text and one call mode (DastOptions::Call) per
// session field, as every binding hands them to a session search; and the
// alias display modes of a session field (how the aliases of a candidate are
// shown in a result).
#pragma once

#include "ace/core/mem.h"

class DareMultiQuery {
  public:
    // n fields, every mode empty (0) and every query null. A negative n
    // gives no fields.
    explicit DareMultiQuery(int n);
    // n fields from n query texts and n mode names (either array may be
    // null: null texts, empty modes). Each mode is parsed with
    // DastOptions::get_call_mode (with bindingModes, get_binding_call_mode,
    // which takes "#" as arrayop); a field whose mode is empty keeps a null
    // query whatever text was given, any other field a copy of its text.
    DareMultiQuery(int n, const char* const* queries, const char* const* modes, bool bindingModes = false);
    DareMultiQuery(const DareMultiQuery&) = delete;
    DareMultiQuery& operator=(const DareMultiQuery&) = delete;

    // The mode of field i; -1 when i is out of range.
    int get_mode(int i) const { return in_range(i) ? modes_[i] : -1; }
    // The query of field i; null when out of range.
    const char* get_query(int i) const { return in_range(i) ? queries_[i] : nullptr; }
    // Stores mode for field i and returns it; -1 when i is out of range.
    int set_mode(int i, int mode);
    // Stores a copy of text (null stores null). 0; -1 when i is out of range.
    int set_query(int i, const char* text);
    int count() const { return count_; }

  private:
    bool in_range(int i) const { return i >= 0 && i < count_; }

    AceAttach arena_;           // owns both arrays and the copied texts
    int* modes_ = nullptr;      // count_ call modes
    char** queries_ = nullptr;  // count_ texts, each null or a copy in arena_
    int count_ = 0;             // number of fields
};

// Alias display modes of a session field.
enum DareAliasDisplay {
    DARE_ALIAS_UNKNOWN = 0,
    DARE_ALIAS_ALL = 1,
    DARE_ALIAS_FIRST = 2,
    DARE_ALIAS_BEST = 3,
    DARE_ALIAS_NONE = 4,
    DARE_ALIAS_EVERYTHING = 5,
    DARE_ALIAS_HIT = 6,
};

// The mode of "ALL", "FIRST", "BEST", "NONE", "EVERYTHING" or "HIT" in any
// mix of cases; 0 for null and any other text.
int get_alias_display_mode(const char* text);
// The name of modes 1 to 6; null otherwise.
const char* get_alias_display_name(int mode);
