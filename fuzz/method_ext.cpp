// Fuzz target of the method-specific instant extensions in a segment: the
// flags method's bit index, the colour and quadtree extensions, the date
// method's added values and the multi-word index's extension. The input is
// the first segment file of an arena holding one of them; the first byte of
// the arena is not chosen, so every input is read by all five readers. A
// damaged arena must read as absent or partial, never crash or loop.
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/instant/file_map_mem.h"
#include "dime/date/date_method.h"
#include "dime/flags/flags_instant.h"
#include "dime/geo/color_extension.h"
#include "dime/geo/geo_grid.h"
#include "dime/geo/quadtree_extension.h"
#include "fuzz_target.h"
#include "tera/multi/multi_instant.h"
#include "tera/result/result.h"
#include "tera/text/map_test_support.h"

// This file's targets and helpers, apart from those of the other targets compiled in its batch.
namespace fuzz_method_ext {

namespace {

// Builds small arenas that hold one method extension each, and reads arbitrary arenas back. Each
// write_ function creates its extension, closes the item chain and only then adds entries; seed()
// turns the result into a corpus input. The target passes its input to the five read_ functions,
// which construct the extension with the writer's arguments and return at once when loading fails.
// Seeds and target share kUnits, so both work with the same value.
constexpr unsigned kUnits = 16384;

// Reader and writer both construct the index here, so their long argument lists cannot drift
// apart. The caller owns the returned object.
TeraMultiExt* multi_ext(AceFileMapMem* mem) {
    return new TeraMultiExt(mem, qv_ascii_glob_map(), 10, 5, 7, 8, 64, true, false, 1, false, 0, nullptr);
}

void read_bits(AceFileMapMem* mem) {
    InstBitIndex index(mem, 8);
    if (index.load() < 0) return;
    const unsigned n = index.size();
    // Ids run from -1 to 9 to ask for rows on both sides of the range 0 to 7.
    for (int id = -1; id < 10; id++) index.row(id);
    index.and_rows({0, 3, 7});
    index.or_rows({1, 2, 9});
    index.numeric_equal(5, 0, 3);
    index.numeric_geq(2, 1, 4);
    // The size comes from the loaded arena, so at most 64 entries are visited: a size of 5 gives 5
    // rounds, 1000 gives 64. The row wraps, so entry 9 tests row 1.
    for (unsigned e = 0; e < (n < 64 ? n : 64); e++) {
        index.test_bit(static_cast<int>(e % 8), e);
        index.values_of_entry(e, 100);
        index.length(e);
    }
}

void read_color(AceFileMapMem* mem) {
    DimeColorMethodExt ext(mem, 10);
    if (ext.load() < 0) return;
    AceAttach arena;
    // The seed adds 10 to 14; starting at 8 and ending at 39 also asks for numbers before and
    // after those.
    for (unsigned b = 8; b < 40; b++)
        for (int space = 0; space < 3; space++) ext.show(b, &arena, space);
    TeraResult result("q", 0, 16, -1, nullptr);
    ext.recall(&result, 0x808080, 10.0, 2, 1, 0);
    ext.set_from_limit(12);
}

void read_quad(AceFileMapMem* mem) {
    DimeQuadTreeMethodExt ext(mem, 5, 10, 8, true);
    if (ext.load() < 0) return;
    ext.leaf_count();
    for (unsigned r = 8; r < 40; r++) ext.entry_of(r);
    for (int64_t e = -1; e < 40; e++) ext.code_of(e);
    TeraResult result("q", 0, 16, -1, nullptr);
    ext.find(&result, DimeCoordRect{0, 0, 40, 40}, 5.0, 3, DimeCoord{0, 0}, DimeCoord{1, 1});
    ext.set_from_limit(12);
}

void read_date(AceFileMapMem* mem) {
    DimeDateMethodExt ext(mem, 5, 10, true, nullptr);
    if (ext.load() < 0) return;
    for (unsigned b = 8; b < 40; b++) ext.first_entry(b);
    ext.set_from_limit(12);
    // The extra cell keeps the buffer non-empty even when the snapshot size is 0.
    std::vector<int> cells(ext.snapshot_size() + 1);
    int* cursor = cells.data();
    ext.create_snapshot(&cursor);
    // Both calls take the cursor by address and may move it, so it is rewound to let activation
    // start at the first cell.
    cursor = cells.data();
    ext.activate_snapshot(&cursor);
}

void read_multi(AceFileMapMem* mem) {
    std::unique_ptr<TeraMultiExt> ext(multi_ext(mem));
    if (ext->ext_load() < 0) return;
    AceAttach arena;
    // The seed adds oak, street and mill but not zz, so on it the lookups cover present words and
    // a missing one.
    for (const char* w : {"oak", "street", "mill", "zz"}) ext->find_word(w);
    for (const char* r : {"oak street", "mill road"}) ext->find_record(r);
    for (unsigned id = 0; id < 24; id++) {
        ext->get_word_string(id, &arena);
        ext->get_record_string(id, &arena);
        ext->get_record_text(id, &arena);
        ext->get_first_record_of_info(id);
    }
    ext->get_max_line();
    ext->get_max_words();
}

void write_bits(AceFileMapMem* mem) {
    InstBitIndex index(mem, 8);
    index.create();
    mem->close_item_chain();
    index.add_entry({0, 3}, 2);
    index.add_entry({1, 2, 7}, 3);
    // The count equals the length of the list: 0 for the empty entry here, and 3 on the next line,
    // where the -1 is counted too.
    index.add_entry({}, 0);
    index.add_entry({5, -1, 6}, 3);
}

void write_color(AceFileMapMem* mem) {
    DimeColorMethodExt ext(mem, 10);
    ext.create();
    mem->close_item_chain();
    // Multiplying scales each colour byte without a carry: i = 4 stores 0x50A0F0 under 14.
    for (unsigned i = 0; i < 5; i++) ext.add(10 + i, 0x102030u * (i + 1));
}

void write_quad(AceFileMapMem* mem) {
    DimeQuadTreeMethodExt ext(mem, 5, 10, 8, true);
    ext.create();
    mem->close_item_chain();
    // The 8 repeats the constructor's argument. The points run from (0,0) under 10 to (15,25)
    // under 15.
    for (int i = 0; i < 6; i++) ext.add(10 + static_cast<unsigned>(i), quad_code(DimeCoord{3 * i, 5 * i}, 8));
}

void write_date(AceFileMapMem* mem) {
    DimeDateMethodExt ext(mem, 5, 10, true, nullptr);
    ext.create();
    mem->close_item_chain();
    // The repeated 20240101 exercises finding a value that was already appended. All four values
    // leave remainder 1 modulo 5, so each is recorded under 10 + 1 = 11.
    for (int32_t v : {20240101, 19991231, 20240101, 1}) {
        const int64_t e = ext.find_or_append_value(v);
        // A negative result names no entry, and the cast would turn it into a huge index.
        if (e >= 0) ext.record(static_cast<unsigned>(e), 10 + static_cast<unsigned>(v % 5));
    }
}

void write_multi(AceFileMapMem* mem) {
    std::unique_ptr<TeraMultiExt> ext(multi_ext(mem));
    ext->ext_create();
    mem->close_item_chain();
    for (const char* w : {"oak", "street", "mill", "road"}) ext->add_word(w);
    // The words go in first because the records are made of them. The second argument is the text
    // length, 10 here and 9 for the next record.
    ext->add_record("oak street", 10, 10, nullptr);
    ext->add_record("mill road", 9, 11, nullptr);
    ext->raise_max_line(11);
    ext->raise_max_words(2);
}

std::string seed(QvSegmentStep write) {
    // A directory name of its own keeps seed making apart from the one the target uses.
    return qv_fuzz_segment_seed(qv_fuzz_temp_dir() + "/method_seed", kUnits, write);
}

}  // namespace

QV_FUZZ_TARGET(method_ext) {
    qv_fuzz_read_segments(qv_fuzz_temp_dir() + "/method", kUnits, data, size,
                          {read_bits, read_color, read_quad, read_date, read_multi});
    return 0;
}

QV_FUZZ_SEEDS(method_ext) {
    return {seed(write_bits), seed(write_color), seed(write_quad), seed(write_date), seed(write_multi)};
}

}  // namespace fuzz_method_ext
