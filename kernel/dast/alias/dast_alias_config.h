// DastAliasGeneratorConfig: the stored description of a field's alias
// generator: a built-in generator by name, or a scripted one by its configure
// and generate commands, with the option string handed to the generator.
//
// Stored form (inside the field block "BFLD1"): the strings configure_cmd,
// generate_cmd, name and options (each an AceFile string: null allowed), then
// is_builtin as one byte. The strings live in the description's own arena, so
// a description read from a mapped file does not point into the mapping.
#pragma once

#include <cstdint>

#include "ace/core/mem.h"

class AceFile;

class DastAliasGeneratorConfig {
  public:
    // Descriptions come from the kernel allocator.
    static void* operator new(size_t size) { return AceMem::operator new(size); }
    static void operator delete(void* p) { AceMem::operator delete(p); }

    // An empty description (every string null, built-in).
    DastAliasGeneratorConfig() = default;
    // Copies of the four texts; is_builtin is 0 exactly when type is
    // "scripting".
    DastAliasGeneratorConfig(const char* type, const char* name, const char* options,
                             const char* configure_cmd, const char* generate_cmd);
    DastAliasGeneratorConfig(const DastAliasGeneratorConfig&) = delete;
    DastAliasGeneratorConfig& operator=(const DastAliasGeneratorConfig&) = delete;

    // A deep copy (strings duplicated, flag kept).
    DastAliasGeneratorConfig* clone() const;
    // True when both describe the same generator.
    bool equals(const DastAliasGeneratorConfig& other) const;

    // Reads the stored form (replacing the strings). 0; throws AceException
    // for a damaged string (as every AceFile read does).
    int read(AceFile* file);
    // Writes the stored form. 0.
    int save(AceFile* file) const;

    char* configure_cmd = nullptr;  // script command configuring a scripted generator
    char* generate_cmd = nullptr;   // script command generating the aliases of one string
    char* name = nullptr;           // name of a built-in generator
    char* options = nullptr;        // option string handed to configure
    uint8_t is_builtin = 1;         // 1 built-in, 0 scripted

  private:
    char* copy(const char* text) { return text ? arena.strdup(text, -1) : nullptr; }

    AceAttach arena;  // the four strings
};
