// TeraRescale: a 256-entry table that maps the qualities (0..255) of a session
// field to new values before the fields are combined, so that a field can be
// made mandatory, optional, a filter or a negation, or be stretched.
//
// A field holds a TeraRescaleDescription (shape, offset, threshold,
// keep-perfect flag, custom values) and builds its table with
// TeraRescale::create. Tables may hold values outside 0..255: the large
// negative TERA_RESCALE_RULED_OUT rules a quality out.
#pragma once

#include <cstring>

#include <cstdint>

#include "ace/core/mem.h"

// The value of a table entry that rules its quality out.
constexpr int32_t TERA_RESCALE_RULED_OUT = -1000000;

// What a session field keeps to build its rescale table.
struct TeraRescaleDescription {
    TeraRescaleDescription() = default;
    TeraRescaleDescription(const TeraRescaleDescription&) = delete;
    TeraRescaleDescription& operator=(const TeraRescaleDescription&) = delete;

    // Takes the other description's values, its custom table copied into
    // this description's arena.
    void copy_from(const TeraRescaleDescription& o) {
        shape = o.shape;
        offset = o.offset;
        threshold = o.threshold;
        keepPerfect = o.keepPerfect;
        custom = nullptr;
        if (o.custom) {
            custom = static_cast<int32_t*>(arena.malloc(256 * sizeof(int32_t)));
            std::memcpy(custom, o.custom, 256 * sizeof(int32_t));
        }
    }

    int shape = 0;              // TeraRescale::Shape (or another number: no table)
    int offset = 0;             // a: a penalty subtracted from the qualities
    int threshold = 0;          // t: 0..255; negative counts as 0, above 255 is refused
    int keepPerfect = 0;        // nonzero: entry 255 of the finished table is 255
    int32_t* custom = nullptr;  // 256 values of a CUSTOM shape (in arena); null when not set
    AceAttach arena;            // holds custom
};

class TeraRescale {
  public:
    // The shapes, by number (the bindings' RescaleShape).
    enum Shape {
        IDENTITY = 0,
        MANDATORY = 1,
        OPTIONAL = 2,
        FILTER = 3,
        NOT = 4,
        CUSTOM = 5,
        RESCALE = 6,
    };
    static constexpr int NUM_SHAPES = 7;

    // A zero-filled table.
    TeraRescale();
    virtual ~TeraRescale();
    TeraRescale(const TeraRescale&) = delete;
    TeraRescale& operator=(const TeraRescale&) = delete;

    // The shape number of the table; -1 in the base.
    virtual int get_type() const;

    // The shape number of a name (case ignored): the empty (or null) name gives
    // IDENTITY, the seven names their numbers, any other name -1.
    static int get_shape_type(const char* name);
    // The upper-case name of a shape number; "UNKNOWN" for any other number.
    static const char* shape_name(int shape);
    // The upper-case name of the description's shape ("UNKNOWN" for others
    // and for a null description).
    static const char* get_shape_name(const TeraRescaleDescription* description);
    // Parses text as exactly 256 decimal integers separated by ";" into the
    // description's custom values (allocated in its arena once); values above
    // 255 become 255, negative ones stay. -1, with the description unchanged,
    // for a null argument, another number of values, or a value that is not
    // an integer (blanks around it are allowed); else 0.
    static int create_shape(TeraRescaleDescription* description, const char* text);
    // A new table of the description's shape, or null: a CUSTOM shape without
    // values, an unknown shape or a threshold above 255 (warnings to the
    // default reporter; an unknown number other than -1 gives null silently).
    // Unless noCheck is set, a table that is not monotonic draws one warning
    // and is returned all the same. The caller owns the result.
    static TeraRescale* create(const TeraRescaleDescription* description, int noCheck = 0);
    // 1 when no entry of the table is below the one before it, else 0 (and 0
    // for null).
    static int check_monotonicity(const TeraRescale* rescale);

    int32_t table[256];  // the new value of every quality
};
