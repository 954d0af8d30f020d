/*
 * Turns strings into ids and back by adding firstId to the number an AceFileMapIndex gives each
 * string. create_snapshot writes the current count into the caller's cell, and activate_snapshot
 * reads such a count into toBaseId. From then on find, get and num_entries treat numbers from
 * toBaseId up as absent, until release_snapshot lifts the limit. add ignores the limit, so a
 * string can already have an id that find does not return yet.
 */
#include "ace/instant/instant_index.h"

#include "ace/core/reporter.h"
#include "ace/core/tracer.h"

namespace {

void report(const char* step, unsigned value) {
    if (ACE_TRACE("INSTANT_UPDATE_VERBOSE"))
        AceReporter::printf(AceReporter::follow_default(), "[IU_VERBOSE] %s AceInstantIndex::toBaseId = %u",
                            step, value);
}

}  // namespace

AceInstantIndex::AceInstantIndex(AceFileMapMem* mem, unsigned firstId)
    : index(mem, STRING_PAGE_SIZE, PAGE_SIZE), firstId(firstId), toBaseId(ACE_NO_OFFSET) {}

unsigned AceInstantIndex::add(const char* text) {
    unsigned n = index.add(text);
    return n == ACE_NO_OFFSET ? ACE_NO_OFFSET : firstId + n;
}

int AceInstantIndex::find(const char* text) {
    if (!text) return -1;
    unsigned n = index.find(text);
    // Without a snapshot toBaseId is 0xFFFFFFFF, which every number passes.
    if (n == ACE_NO_OFFSET || n >= toBaseId) return -1;
    return static_cast<int>(firstId + n);
}

const char* AceInstantIndex::get(unsigned id, AceAttach* scratch) {
    // Ids below firstId belong to the structure's main part, not to this index.
    if (id < firstId) return nullptr;
    unsigned n = id - firstId;
    // With firstId 1000 and two strings visible, id 1001 gives n = 1 and passes, while id 1002
    // gives n = 2 and is refused.
    if (n >= toBaseId) return nullptr;
    return index.get(n, scratch);
}

unsigned AceInstantIndex::num_entries() {
    return toBaseId == ACE_NO_OFFSET ? index.count() : toBaseId;
}

int AceInstantIndex::create_snapshot(int** cursor) {
    if (!cursor || !*cursor) return -1;
    unsigned count = index.count();
    ace_put_int_advance(cursor, static_cast<int>(count));
    report("Create", count);
    return 1;
}

int AceInstantIndex::activate_snapshot(int** cursor) {
    if (!cursor || !*cursor) return 0;
    toBaseId = static_cast<unsigned>(ace_get_int_advance(cursor));
    report("Activate", toBaseId);
    return 1;
}

int AceInstantIndex::release_snapshot() {
    toBaseId = ACE_NO_OFFSET;
    report("Release", toBaseId);
    return 0;
}

int AceInstantIndex::clean_snapshot(int** cursor) {
    if (!cursor || !*cursor) return 0;
    // Steps over the cell without reading it, so the cursor stands behind it as after
    // activate_snapshot.
    ++*cursor;
    report("Clean", toBaseId);
    return 1;
}
