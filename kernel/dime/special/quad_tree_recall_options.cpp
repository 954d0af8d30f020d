// The quadtree method's recall options, their option table and stored block.
#include "dime/special/quad_tree_recall_options.h"

#include "ace/core/exception.h"
#include "ace/core/options.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"
#include "dime/value/options_table.h"

namespace {

// The table's options in order, with the record member each one sets.
struct HitOption {
    const char* name;
    const char* help;
    // Chooses the setting inside the record; field then chooses the int inside that setting, so
    // one loop can reach all six values.
    DimeGeoHit DimeQuadTreeRecallOptions::*hit;
    int DimeGeoHit::*field;
};

constexpr HitOption kHitOptions[] = {
    {"half_approx", "Half distance in units to use in approx mode", &DimeQuadTreeRecallOptions::approxHit,
     &DimeGeoHit::half},
    {"half_complete", "Half distance in units to use in complete mode",
     &DimeQuadTreeRecallOptions::completeHit, &DimeGeoHit::half},
    {"half_detect", "Half distance in units to use in detect mode", &DimeQuadTreeRecallOptions::detectHit,
     &DimeGeoHit::half},
    {"hitcircle_approx", "Distance in units that is still a perfect hit in approx mode",
     &DimeQuadTreeRecallOptions::approxHit, &DimeGeoHit::hitCircle},
    {"hitcircle_complete", "Distance in units that is still a perfect hit in complete mode",
     &DimeQuadTreeRecallOptions::completeHit, &DimeGeoHit::hitCircle},
    {"hitcircle_detect", "Distance in units that is still a perfect hit in detect mode",
     &DimeQuadTreeRecallOptions::detectHit, &DimeGeoHit::hitCircle},
};

// The stored hit settings in block order: approx, complete, detect.
constexpr DimeGeoHit DimeQuadTreeRecallOptions::*kStoredHits[] = {&DimeQuadTreeRecallOptions::approxHit,
                                                                  &DimeQuadTreeRecallOptions::completeHit,
                                                                  &DimeQuadTreeRecallOptions::detectHit};

// Runs once, from the guarded static in recall_parser; another run would add the same options to
// the same parser again.
AceOptionsParser* make_parser() {
    static AceOptionsParser parser;
    // The defaults come from the member initialisers of a fresh record, so table and record can't
    // drift apart: half_approx gets 100 from approxHit{0, 100}.
    const DimeQuadTreeRecallOptions defaults;
    for (const HitOption& o : kHitOptions) parser.add_int(o.name, defaults.*o.hit.*o.field, o.help);
    // Added last, which puts the primary options behind the six hit options in the help and in the
    // defaults text.
    DimePrimaryRecallOptions::add_options(&parser);
    return &parser;
}

// Registers during static initialisation, which also builds the parser. kHitOptions is constexpr
// and therefore ready by then.
[[maybe_unused]] const bool kRegistered =
    dime_register_options("QUADTREE", nullptr, DimeQuadTreeRecallOptions::recall_parser());

}  // namespace

AceOptionsParser* DimeQuadTreeRecallOptions::recall_parser() {
    // A function-local static: its first construction is guarded.
    static AceOptionsParser* parser = make_parser();
    return parser;
}

int DimeQuadTreeRecallOptions::configure(const char* options, AceReporter* rep) {
    AceOptionsParser* parser = recall_parser();
    // Leaves the method with -1 when the text is refused. It has to stand before the first
    // assignment, because that is what keeps the record unchanged on failure.
    DIME_RECALL_OPTIONS_PARSE(parser, options, rep);
    // All six values are taken, not just those named in the text; the parser holds the default for
    // the others.
    for (const HitOption& o : kHitOptions) this->*o.hit.*o.field = parser->get_int_value(o.name);
    primaryOptions.copy_from(parser);
    return 0;
}

// Field by field instead of a plain assignment, so that exactHit is not taken over.
int DimeQuadTreeRecallOptions::configure(const DimeQuadTreeRecallOptions* other) {
    primaryOptions = other->primaryOptions;
    approxHit = other->approxHit;
    completeHit = other->completeHit;
    detectHit = other->detectHit;
    return 0;
}

// Returns a reference to a member or to the live geo-detect table, not a copy. It must not outlive
// this record, and a detect0 to detect9 result follows later table changes.
const DimeGeoHit& DimeQuadTreeRecallOptions::hit_for_mode(int call) const {
    switch (call) {
        case DastOptions::EXACT:
            return exactHit;
        case DastOptions::COMPLETE:
            return completeHit;
        case DastOptions::DETECT:
            return detectHit;
        default:
            // The range test keeps the index within 0 to 9, where the lookup isn't null. DETECT0 +
            // 3 gives record 3, initially (0, 10).
            if (call >= DastOptions::DETECT0 && call <= DastOptions::DETECT9)
                return *get_geo_detect_hit(call - DastOptions::DETECT0);
            return approxHit;
    }
}

// Writes the magic, three primary ints and three pairs: 10 ints of 4 bytes, the 40 of BLOCK_BYTES.
// A change of the layout has to be made in read and in that constant too.
int DimeQuadTreeRecallOptions::save(AceFile* file) const {
    file->put_magic(MAGIC);
    primaryOptions.save(file);
    for (DimeGeoHit DimeQuadTreeRecallOptions::*hit : kStoredHits) {
        // Half goes first although DimeGeoHit declares hitCircle first; read takes them in the
        // same order.
        file->put_int((this->*hit).half);
        file->put_int((this->*hit).hitCircle);
    }
    return 0;
}

int DimeQuadTreeRecallOptions::read(AceFile* file) {
    // A file too short to hold a magic is refused like another magic.
    if (!AceBoundedReader(file).fits_at(1, 4, 4) || file->get_magic(MAGIC) != 0)
        return ace_check_failed(__FILE__, __LINE__, "version = file->get_magic(\"QTROP\")", -1, -1);
    // The nine ints behind the magic must all be there before any is taken.
    if (!AceBoundedReader(file).fits(1, BLOCK_BYTES - 4))
        return ace_check_failed(__FILE__, __LINE__, "reader.fits(1, BLOCK_BYTES - 4)",
                                AceBoundedReader(file).remaining(), -1);
    DimeQuadTreeRecallOptions read;
    read.primaryOptions.read(file);
    for (DimeGeoHit DimeQuadTreeRecallOptions::*hit : kStoredHits) {
        (read.*hit).half = file->get_int();
        (read.*hit).hitCircle = file->get_int();
    }
    // The values pass through a temporary record and the copying configure, so exactHit stays as
    // it was here.
    configure(&read);
    return 0;
}
