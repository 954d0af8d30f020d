// DastFieldLookup: the index of a base field by name, the one thing that
// configurations read over a base (for example a flex-form configuration)
// ask of it. The base object answers it; tests and callers without a base
// may give their own.
#pragma once

class DastFieldLookup {
  public:
    virtual ~DastFieldLookup() = default;
    // The index of the base field of that name; negative when there is none.
    virtual int get_field_index(const char* name) const = 0;
};
