// DamoField: one output field of an extraction, computed from the fields of
// one source record.
//
// A field takes one source field by index, or the values of its subfields
// joined by a separator text; the result may pass a statistic transform
// (called for its effect only), a transform that maps each value to one
// value (optionally cached per distinct value), or a control function that
// maps each value to a list. A field can therefore yield several values.
// Every value produced has its line feeds, carriage returns and TABs
// replaced by blanks, so that it cannot break a TAB-separated line.
//
// Ownership: a field owns its subfields and both transforms. A field given
// to add_subfield or to an extraction belongs to its new owner from then on.
#pragma once

#include <memory>

#include "ace/core/mem.h"

class TeraTransform;
template <class T>
class AceBigTree;

// Keeps t in slot, destroying the transform it held before (unless the same).
void damo_replace_transform(TeraTransform** slot, TeraTransform* t);

// Most subfields of one field.
constexpr int DAMO_MAX_SUBFIELDS = 256;

class DamoField {
  public:
    explicit DamoField(const char* name);
    ~DamoField();
    DamoField(const DamoField&) = delete;
    DamoField& operator=(const DamoField&) = delete;

    // Appends sub and takes it over. 0; -1 (sub not taken) when 256
    // subfields are there, sub is null or this field itself, or sub already
    // belongs to a field or an extraction.
    int add_subfield(DamoField* sub);
    // The source field's index (below 0: no source). 0.
    int set_source(int source) {
        sourceIndex = source;
        return 0;
    }
    // The text between subfield values (copied). 0.
    int set_concat(const char* sep);
    // Switch the cache of transformed values and the control function on
    // (never off again). 1.
    int set_use_cache() { return useCache = 1; }
    int set_use_control() { return useControl = 1; }
    // Keep transform (null allowed) in place of the previous one, which is
    // destroyed. 0.
    int set_transform(TeraTransform* transform);
    int set_statistic(TeraTransform* transform);
    const char* get_name() const { return name; }
    int get_num_subfields() const { return numSubfields; }

    // Computes the field's values for the n source values into *out (texts
    // of arena, or of the field's own arena when cached). The number of
    // values (1 or more), or 0 with *out null when the field yields nothing.
    // Throws AceException "Field source out of range" for a source index at
    // or beyond n.
    int compute(char* const* values, int n, char*** out, AceAttach* arena);

    // Marks the field as taken over by an owner; false when it already was.
    bool take_ownership() {
        if (owned) return false;
        owned = true;
        return true;
    }
    bool is_owned() const { return owned; }

  private:
    // The base values of the field; their number (0: nothing).
    int base_values(char* const* values, int n, char*** out, AceAttach* arena);

    AceAttach arena;  // name, separator and cached values
    char* name;
    char* concat;  // between subfield values
    int sourceIndex = -1;
    int numSubfields = 0;
    char outputSeparator = '\t';  // made a blank in every value
    int useCache = 0;
    int useControl = 0;
    bool owned = false;                  // belongs to a field or an extraction
    TeraTransform* transform = nullptr;  // owned
    TeraTransform* statistic = nullptr;  // owned
    DamoField* subfields[DAMO_MAX_SUBFIELDS] = {};
    std::unique_ptr<AceBigTree<char*>> cache;  // base value to transformed value; made on first use
};
