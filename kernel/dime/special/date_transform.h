// DimeDateTransform: the date method's transformation of phrases into dates
// (its member dateTrafo), here as constructed: a dates file name, a copy of
// the character map and an empty automaton. Reading the dates file, building
// the automaton over its phrases, the stored form and the conversion of a
// phrase's transformation string into a time are added by the date method's
// own code on top of these members.
//
// The date method creates one in configure_build_options when the build
// option "dates_file" is a non-empty string (with the map given there), or
// empty (no name, identity map) when a stored method says it has one.
#pragma once

#include "ace/core/mem.h"
#include "tera/auto/auto.h"
#include "tera/text/map.h"

class DimeDateTransform {
  public:
    // A copy of map (the identity of the 256 byte values when null), a copy
    // of datesFile in the arena (null stays null), no lines, an empty
    // automaton without map or phonetic transformation.
    DimeDateTransform(const TeraMap* map, const char* datesFile);
    DimeDateTransform(const DimeDateTransform&) = delete;
    DimeDateTransform& operator=(const DimeDateTransform&) = delete;

    static void* operator new(size_t size) { return AceMem::operator new(size); }
    static void operator delete(void* p) { AceMem::operator delete(p); }

    AceAttach contain;              // owns the file name, the strings and their table
    const char* datesFile;          // the dates file's name (in contain); null when none
    unsigned numTrafoStrings = 0;   // value lines taken from the dates file; 0 until made
    char** trafoStrings = nullptr;  // per line its transformation string (in contain); null until made
    TeraMap mapConfig;              // the map of every phrase and query
    TeraAuto stringScanner;         // the automaton of the phrases; empty until made
};

// The name the date method's code uses.
using DimeDateTrafo = DimeDateTransform;
