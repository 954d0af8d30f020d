// The edit method's instant-update extension.
#include "dime/edit/edit_method_extension.h"

#include "ace/core/exception.h"
#include "tera/compare/eval.h"
#include "tera/edit/edit.h"
#include "tera/result/result.h"

// The extension's entry numbers start at the dictionary's entry count, passed both to the index
// base and to instEdit. With 1000 dictionary entries the first instant entry is 1000, so one
// number names an entry of either part and infoHandle can list base ids for both.
DimeEditMethodExt::DimeEditMethodExt(AceFileMapMem* mem, unsigned entries, unsigned first, const TeraMap* map,
                                     TeraTransform* phonetic)
    : DimeEntryIndex(mem, entries, first),
      instEdit(mem, map, static_cast<int>(entries), phonetic),
      infoHandle(mem, 0) {}

// CREATE and LOAD walk the same rows, so the parts are attached in the order they were made; each
// row carries the check texts of both cases.
int DimeEditMethodExt::open_parts(DimeOpen how) {
    return DIME_OPEN_PARTS(how, {&instEdit, "instEdit.ext_create()", "instEdit.ext_load()"},
                           {&infoHandle, "infoHandle.create()", "infoHandle.load()"},
                           {&revList, "revList->create()", "revList->load()"});
}

// Only infoHandle is limited; the instant entries stay in instEdit.
int DimeEditMethodExt::set_from_limit(unsigned base_id) {
    infoHandle.blend(base_id);
    return 0;
}

int DimeEditMethodExt::add(unsigned entry, unsigned base_id) {
    return add_base_id(__FILE__, __LINE__, &infoHandle, "infoHandle.add_info(entry, base_id)", entry,
                       base_id);
}

int DimeEditMethodExt::insert(unsigned base_id, const char* text) {
    const int entry = instEdit.insert_entry(base_id, text);
    if (entry < 0)
        return ace_check_failed(__FILE__, __LINE__, "instEdit.insert_entry(base_id, text)", entry, -1);
    // The entry may be new or one that already held the text; either way it gains base_id.
    return add(static_cast<unsigned>(entry), base_id) < 0 ? -1 : entry;
}

int DimeEditMethodExt::enter(const TeraEdit& main, unsigned base_id, const char* text, AceReporter* rep) {
    // Minimum 255 and one candidate leave room for a full match only.
    TeraResult found(text, 255, 1, 255, nullptr);
    if (main.get_num_entries() > 0 &&
        main.recall(&found, TeraEval::EXACT, TeraEval::QUERY, 0, 0, 13, 100, rep) < 0)
        return ace_check_failed(__FILE__, __LINE__,
                                "editStruct.recall(&result, EXACT, QUERY, 0, 0, 13, 100, rep)", -1, -1);
    const TeraCandGroup* best = found.best_group();
    const TeraCand* c = best ? best->head : nullptr;
    // For an unresolved candidate, count is read as the entry number; anything else goes to the
    // instant part.
    if (c && c->is_unresolved()) {
        if (add(static_cast<unsigned>(c->count), base_id) < 0) return -1;
    } else if (insert(base_id, text) < 0) {
        return -1;
    }
    return static_cast<int>(base_id);
}

const char* DimeEditMethodExt::show(unsigned base_id, const TeraEdit& main, AceAttach* lat) {
    return show_entry(base_id, main, instEdit, lat);
}

unsigned DimeEditMethodExt::snapshot_size() {
    return instEdit.snapshot_size() + infoHandle.snapshot_size();
}

// Both parts advance the same cursor, so activating and cleaning must visit them in this order
// too; the result is the sum of their cells.
int DimeEditMethodExt::create_snapshot(int** cursor) {
    const int a = instEdit.create_snapshot(cursor);
    if (a < 0) return a;
    const int b = infoHandle.create_snapshot(cursor);
    return b < 0 ? b : a + b;
}

int DimeEditMethodExt::activate_snapshot(int** cursor) {
    const int a = instEdit.activate_snapshot(cursor);
    return a + infoHandle.activate_snapshot(cursor);
}

int DimeEditMethodExt::release_snapshot() {
    instEdit.release_snapshot();
    infoHandle.release_snapshot();
    return 0;
}

int DimeEditMethodExt::clean_snapshot(int** cursor) {
    const int a = instEdit.clean_snapshot(cursor);
    return a + infoHandle.clean_snapshot(cursor);
}
