// The automaton method's instant-update extension.
#include "dime/words/auto_method_extension.h"

#include <algorithm>

#include "ace/core/exception.h"
#include "tera/auto/auto.h"

// Gives the instant automaton the map, transformation and direction of the built one, so that both
// treat a string alike. The parts are ready for use after open_parts has created or loaded them in
// mem.
DimeAutoMethodExt::DimeAutoMethodExt(AceFileMapMem* mem, unsigned entries, unsigned first, const TeraMap* map,
                                     bool backward, TeraTransform* phonetic)
    : DimeEntryIndex(mem, entries, first),
      instAuto(map, mem, backward ? TeraAutoInstant::BACKWARD : 0, phonetic),
      hitList(mem, 0) {}

int DimeAutoMethodExt::open_parts(DimeOpen how) {
    // One list serves creating and loading, which keeps the order of the parts the same for both.
    return DIME_OPEN_PARTS(how, {&instAuto, "instAuto.ext_create()", "instAuto.ext_load()"},
                           {&hitList, "hitList.create()", "hitList.load()"},
                           {&revList, "revList->create()", "revList->load()"});
}

int DimeAutoMethodExt::set_from_limit(unsigned base_id) {
    // The limit is a base id: it hides the base ids in the hit lists. The
    // instant automaton's own ids are entry ids and stay visible.
    hitList.blend(base_id);
    return 0;
}

int DimeAutoMethodExt::add(unsigned entry, unsigned base_id) {
    // Takes entries of either part: add_instant_item passes an id of the built automaton, insert a
    // new one.
    return add_base_id(__FILE__, __LINE__, &hitList, "hitList.add_info(entry, base_id)", entry, base_id);
}

int DimeAutoMethodExt::insert(unsigned base_id, const char* text) {
    const unsigned held = hitList.num_items(true);
    // held is the highest id in hitList plus one. With numEntries 10 and an empty list, highest is
    // 10 and the new entry 11; held is then 12 and the next entry 12.
    const unsigned highest = std::max(numEntries, held ? held - 1 : 0u);
    // Keeps the new id at 0x7FFFFFFE or below, so the int returned cannot turn negative and look
    // like a failure.
    if (highest >= 0x7FFFFFFEu) return ace_check_failed(__FILE__, __LINE__, "entry id in range", highest, -1);
    const unsigned entry = highest + 1;
    if (instAuto.append_entry(entry, text) < 0)
        return ace_check_failed(__FILE__, __LINE__, "instAuto.append_entry(entry, text)", entry, -1);
    return add(entry, base_id) < 0 ? -1 : static_cast<int>(entry);
}

const char* DimeAutoMethodExt::show(unsigned base_id, const TeraAuto& main, AceAttach* lat) {
    return show_entry(base_id, main, instAuto, lat);
}

unsigned DimeAutoMethodExt::num_instant_entries() const {
    // Instant ids run from numEntries + 1 to the highest id hitList holds
    // (one string appended twice holds two ids).
    const unsigned held = const_cast<AceInstMultiInfo&>(hitList).num_items(true);
    // With numEntries 10 and ids 11 and 12 in use, held is 13 and the result 2. The test guards
    // the unsigned subtraction: if base ids were added to built entries alone, held may be 4, and
    // 4 - 10 - 1 would wrap.
    return held > numEntries + 1 ? held - numEntries - 1 : 0;
}

unsigned DimeAutoMethodExt::snapshot_size() {
    return instAuto.snapshot_size() + hitList.snapshot_size();
}

int DimeAutoMethodExt::create_snapshot(int** cursor) {
    // Both parts work on the one cursor, so activate_snapshot and clean_snapshot must keep this
    // order, instAuto before hitList. The result is the sum of both, or the first negative code.
    const int a = instAuto.create_snapshot(cursor);
    if (a < 0) return a;
    const int b = hitList.create_snapshot(cursor);
    return b < 0 ? b : a + b;
}

int DimeAutoMethodExt::activate_snapshot(int** cursor) {
    const int a = instAuto.activate_snapshot(cursor);
    if (a < 0) return a;
    const int b = hitList.activate_snapshot(cursor);
    return b < 0 ? b : a + b;
}

int DimeAutoMethodExt::release_snapshot() {
    if (instAuto.release_snapshot() < 0)
        return ace_check_failed(__FILE__, __LINE__, "instAuto.release_snapshot()", -1, -1);
    if (hitList.release_snapshot() < 0)
        return ace_check_failed(__FILE__, __LINE__, "hitList.release_snapshot()", -1, -1);
    return 0;
}

int DimeAutoMethodExt::clean_snapshot(int** cursor) {
    const int a = instAuto.clean_snapshot(cursor);
    if (a < 0) return a;
    const int b = hitList.clean_snapshot(cursor);
    return b < 0 ? b : a + b;
}
