// Making and attaching the stored parts of an instant-update extension.
//
// An extension keeps its parts (arrays, hit lists, instant automata and edit
// structures) in the base's arena. create() makes them and load() attaches
// them, one after the other in the same order, and stops at the first that
// fails with one check report naming that part's step. DIME_OPEN_PARTS runs
// that sequence over a list of parts, each given with the two texts its
// report names, and reports at the caller's file and line:
//
//     int DimeColorMethodExt::open_parts(DimeOpen how) {
//         return DIME_OPEN_PARTS(how, {&colorArray, "colorArray.create()", "colorArray.load()"}, ...);
//     }
//
// A part that has ext_create()/ext_load() (an instant automaton or edit
// structure) is opened with those, any other with create()/load(). A null
// part (an optional one this field does without) is skipped.
#pragma once

#include <initializer_list>

#include "ace/core/exception.h"

enum class DimeOpen { CREATE, LOAD };

class DimeStoredPart {
  public:
    template <class Part>
    DimeStoredPart(Part* part, const char* createText, const char* loadText)
        : part(part), run(&open_part<Part>), createText(createText), loadText(loadText) {}

    bool present() const { return part != nullptr; }
    int open(DimeOpen how) const { return run(part, how); }
    const char* text(DimeOpen how) const { return how == DimeOpen::CREATE ? createText : loadText; }

  private:
    template <class Part>
    static int open_part(void* p, DimeOpen how) {
        Part& part = *static_cast<Part*>(p);
        if constexpr (requires { part.ext_create(); })
            return how == DimeOpen::CREATE ? part.ext_create() : part.ext_load();
        else
            return how == DimeOpen::CREATE ? part.create() : part.load();
    }

    void* part;
    int (*run)(void*, DimeOpen);
    const char* createText;
    const char* loadText;
};

// Opens the parts in order; 0, or -1 after the report of the first that fails.
inline int dime_open_parts(const char* file, int line, DimeOpen how,
                           std::initializer_list<DimeStoredPart> parts) {
    for (const DimeStoredPart& p : parts)
        if (p.present() && p.open(how) < 0) return ace_check_failed(file, line, p.text(how), -1, -1);
    return 0;
}

#define DIME_OPEN_PARTS(how, ...) dime_open_parts(__FILE__, __LINE__, how, {__VA_ARGS__})
