// Fuzz target of the instant-update structures of the base level: the input
// is the first segment file of an arena holding one base extension, one
// instant string index, one detector extension or one field extension. A
// damaged arena must read as absent or partial, never crash or loop.
#include <unistd.h>

#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/instant/file_map_array.h"
#include "ace/instant/file_map_mem.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_instant_field_extension.h"
#include "dast/instant/dast_detector_extension.h"
#include "dast/instant/dast_instant_base_extension.h"
#include "dast/instant/dast_instant_index.h"
#include "dast/method/dast_field_flags.h"
#include "fuzz_target.h"

namespace {

constexpr unsigned kUnits = 16384;
constexpr uint32_t kFieldFlags = DastFieldFlags::BASIC_FEATURES | DastFieldFlags::INTERVAL;

std::unique_ptr<DastBaseField> bare_field() {
    auto f = std::make_unique<DastBaseField>();
    f->set_name("f");
    f->fieldType = kFieldFlags;
    f->numRows = 5;
    f->numEntries = 3;
    return f;
}

// Reads everything a reader of one kind of structure reads.
void read_base(AceFileMapMem* mem) {
    DastInstantBaseExt ext(mem, 10);
    if (ext.load() < 0) return;
    AceAttach arena;
    ext.get_deleted_records(&arena);
    for (uint32_t r = 0; r < 40; r++) ext.is_deleted(r);
    ext.blend(3);
    ext.first_record_of_block(2);
    ext.block_of_record(12);
    std::vector<int> cells(2);
    int* cursor = cells.data();
    ext.create_snapshot(&cursor);
    cursor = cells.data();
    ext.activate_snapshot(&cursor);
    ext.get_deleted_records(&arena);
    ext.last_record_id();
}

void read_index(AceFileMapMem* mem) {
    DastInstantIndex index(mem, 7, nullptr);
    if (index.load() < 0) return;
    AceAttach arena;
    unsigned n = index.num_strings();
    for (unsigned i = 0; i < (n < 64 ? n : 64); i++) {
        index.get(7 + i, &arena);
        index.rank(7 + i);
    }
    index.find("melon");
    index.find("zz");
    index.strIndex.sortedTree.walk();
}

void read_detector(AceFileMapMem* mem) {
    DastInstantDetectExt ext(mem, 20);
    if (ext.load() < 0) return;
    AceAttach arena;
    uint32_t ids[] = {1, 19, 20, 21, 22, 30, 1000};
    uint32_t* out = nullptr;
    for (unsigned p = 0; p < 3; p++) ext.collect_base_ids(&out, ids, 7, p, &arena);
}

void read_field(AceFileMapMem* mem) {
    auto f = bare_field();
    if (f->instant_extend(mem, 5, 0) < 0 || f->instant_ext_load() < 0) return;
    DastInstantFieldExt* e = f->get_instant_ext();
    AceAttach arena;
    for (uint32_t entry = 3; entry < 40; entry++) {
        e->get_entry_string(entry, &arena);
        e->interval_start(entry);
        e->interval_end(entry);
    }
    for (uint32_t r = 5; r < 40; r++) e->entry_of_record(r);
    for (uint32_t b = 3; b < 40; b++) e->entry_of_base_id(b);
    e->instant_ext_blend(7);
    e->entry_end();
}

void write_base(AceFileMapMem* mem) {
    DastInstantBaseExt ext(mem, 10);
    ext.instant_ext_create();
    mem->close_item_chain();
    for (int i = 0; i < 12; i++) {
        uint32_t r = ext.take_record_id();
        ext.add_block(1 + i / 3, r, ext.num_deleted());
        if (i % 2) ext.delete_record(r - 1);
    }
    ext.delete_record(11);
}

void write_index(AceFileMapMem* mem) {
    DastInstantIndex index(mem, 7, nullptr);
    index.create();
    mem->close_item_chain();
    unsigned key = 0;
    for (const char* s : {"melon", "apple", "pear", "plum", "apple", "zebra", "a"}) index.add(s, key++ % 3);
}

void write_detector(AceFileMapMem* mem) {
    DastInstantDetectExt ext(mem, 20);
    ext.instant_ext_create();
    mem->close_item_chain();
    for (unsigned i = 0; i < 6; i++) ext.append(100 + i, i % 2);
}

void write_field(AceFileMapMem* mem) {
    auto f = bare_field();
    f->instant_extend(mem, 5, 0);
    f->instant_ext_create();
    mem->close_item_chain();
    const char* values[] = {"a", "a", "b|c", "", "d", "d"};
    for (uint32_t r = 0; r < 6; r++) f->insert_instant(5 + r, values[r], nullptr);
}

std::string seed(QvSegmentStep write) {
    return qv_fuzz_segment_seed(qv_fuzz_temp_dir() + "/seed", kUnits, write);
}

}  // namespace

QV_FUZZ_TARGET(instant_ext) {
    qv_fuzz_read_segments(qv_fuzz_temp_dir() + "/instant", kUnits, data, size,
                          {read_base, read_index, read_detector, read_field});
    return 0;
}

QV_FUZZ_SEEDS(instant_ext) {
    return {seed(write_base), seed(write_index), seed(write_detector), seed(write_field)};
}

// ---- the offset blocks of mapped arrays ----

// The input is the first segment file of an arena holding two mapped arrays
// with pages of one and two elements, so that most of their page offsets
// lie in the offset blocks linked from the roots. Each array is read through
// its pages and blocks, then written at its end, inside and far past it (as
// the writing process does after it opened an existing arena): a damaged
// block chain or page offset must read as default elements and refuse
// writes behind it, never read or write outside the arena.
namespace arena_blocks {

constexpr unsigned kUnits = 1024;  // a 4 KiB first segment

struct Pair {
    uint32_t a, b;
};

struct Arrays {
    explicit Arrays(AceFileMapMem* mem)
        : narrow(mem, "ARRAL", 1, 0xEEEEEEEEu), wide(mem, "ARRAP", 2, Pair{7, 7}) {}
    AceFileMapArray<uint32_t> narrow;  // pages of one element
    AceFileMapArray<Pair> wide;        // pages of two elements
};

template <class T>
void exercise(AceFileMapArray<T>& array, const T& value) {
    array.attach_pages();
    const unsigned n = array.count();
    for (unsigned i = 0; i < (n < 256 ? n : 256); i++) array.get(i);
    for (unsigned i : {n - 1, n, n + 1, 1000u, 0xFFFFFFFBu, 0xFFFFFFFEu, 0xFFFFFFFFu}) array.get(i);
    T buffer[64];
    array.read_range(0, 64, buffer);
    array.read_range(n > 8 ? n - 8 : 0, 64, buffer);
    array.read_range(0xFFFFFFF0u, 64, buffer);
    array.set(n < 4096 ? n : 4096, value);
    array.set(3, value);
    array.set(700, value);
    array.append(value);
    array.append(buffer, 5);
    for (unsigned i = 0; i < 32; i++) array.get(i);
    array.get(700);
}

void read(AceFileMapMem* mem) {
    Arrays arrays(mem);
    if (arrays.narrow.load() < 0) return;
    const bool wide = arrays.wide.load() >= 0;
    mem->close_item_chain();
    exercise(arrays.narrow, 5u);
    if (wide) exercise(arrays.wide, Pair{1, 2});
}

void write(AceFileMapMem* mem) {
    Arrays arrays(mem);
    arrays.narrow.create();
    arrays.wide.create();
    mem->close_item_chain();
    // Pages 0 to 59 of the narrow array (blocks 1 to 3) but for two never
    // made, pages 0 to 14 of the wide one (blocks 1 and 2).
    for (unsigned i = 0; i < 60; i++)
        if (i != 9 && i != 40) arrays.narrow.set(i, 1000 + i);
    for (unsigned i = 0; i < 30; i++) arrays.wide.set(i, Pair{i, 2 * i});
}

}  // namespace arena_blocks

QV_FUZZ_TARGET(arena_blocks) {
    qv_fuzz_read_segments(qv_fuzz_temp_dir() + "/arena_blocks", arena_blocks::kUnits, data, size,
                          {arena_blocks::read});
    return 0;
}

QV_FUZZ_SEEDS(arena_blocks) {
    return {
        qv_fuzz_segment_seed(qv_fuzz_temp_dir() + "/arena_seed", arena_blocks::kUnits, arena_blocks::write)};
}
