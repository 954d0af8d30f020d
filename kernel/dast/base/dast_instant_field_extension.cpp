/*
 * Holds the rows a field gains on top of its stored ones, in memory-mapped arrays whose base ids
 * start at firstBaseId. The insert path splits a value at "|" and gives the items base ids, then
 * links them to the row in one of two layouts: lists in both directions for ADVANCED_FEATURES
 * fields, or a run of consecutive ids per row for the others. Interval fields also map records to
 * entries, where an entry is a stretch of equal values. The instant_ext_create or load call has to
 * come first, since it opens the arrays and the shared id counter. Readers work up to the live
 * counts, or up to the ends that activate_snapshot fixed until release_snapshot lifts them.
 */
#include "dast/base/dast_instant_field_extension.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "ace/container/id_map.h"
#include "ace/core/exception.h"
#include "ace/core/mem.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "dast/alias/dast_alias_generator.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_detector.h"
#include "dast/base/dast_field_recall.h"
#include "dast/method/dast_field_flags.h"
#include "dast/method/dast_method.h"
#include "dast/method/dast_string_storage.h"
#include "tera/list/reader.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

using Flags = DastFieldFlags;

std::unique_ptr<AceFileMapArray<uint32_t>> make_array(AceFileMapMem* mem) {
    return std::make_unique<AceFileMapArray<uint32_t>>(mem, "ARRAL", 1024, 0xFFFFFFFFu);
}

void verbose(const char* step, const char* member, unsigned value) {
    if (ACE_TRACE("INSTANT_UPDATE_VERBOSE"))
        AceReporter::printf(AceReporter::follow_default(), "[IU_VERBOSE] %s DastInstantFieldExt::%s = %u", step,
                            member, value);
}

// Snapshot parts in their fixed order.
template <typename F>
void for_parts(DastInstantFieldExt* e, F f) {
    // The creating, activating and cleaning calls each move one cursor through the parts in this
    // order, and nothing written here says which part a cell belongs to. Writer and reader
    // therefore need the same parts present and the same order. The text given with each part
    // serves release_snapshot as its failure message.
    if (e->baseToEntry) f(e->baseToEntry.get(), "baseToEntry->release_snapshot()");
    if (e->entryToBase) f(e->entryToBase.get(), "entryToBase->release_snapshot()");
    if (e->stringIndex) f(e->stringIndex.get(), "stringIndex->release_snapshot()");
    if (e->aliasArray) f(e->aliasArray.get(), "aliasArray->release_snapshot()");
    if (e->artificialAlias) f(e->artificialAlias.get(), "artificialAlias->release_snapshot()");
}

// The position of the last stored string not above text (0 when there is
// none or the field stores no strings): the sort key of an instant string.
uint32_t nearest_stored(const DastStringStorage* storage, const char* text) {
    // A binary search for the first stored string above the text, then one step back. With "b",
    // "d", "f" stored and the text "e", the middle 1 ("d") moves lo to 2, the middle 2 ("f") moves
    // hi to 2, and the result is 1.
    if (!storage || !storage->holds_values() || storage->count <= 0) return 0;
    AceAttach scratch;
    int64_t lo = 0, hi = storage->count;
    while (lo < hi) {
        int64_t mid = lo + (hi - lo) / 2;
        const char* s = storage->get(static_cast<unsigned>(mid), &scratch);
        // A string that can't be read counts as above the text, so the search goes on to the left
        // instead of failing.
        if (s && storage->compare(s, text, 0) <= 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    // A text below every stored string gets 0, the same key as a text that sorts just after the
    // string at position 0. Key 0 alone doesn't tell the two apart.
    return lo == 0 ? 0u : static_cast<uint32_t>(lo - 1);
}

}  // namespace

// ---- alias set -------------------------------------------------------------

DastInstantFieldExt::AliasSet::AliasSet(AceFileMapMem* mem) : stringIndex(mem, nullptr), penaltyIDs(mem, 0) {}

int DastInstantFieldExt::AliasSet::create() {
    if (stringIndex.create() < 0) return -1;
    return penaltyIDs.create();
}

int DastInstantFieldExt::AliasSet::load() {
    if (stringIndex.load() < 0) return ace_check_failed(__FILE__, __LINE__, "stringIndex.load()", -1, -1);
    if (penaltyIDs.load() < 0) return ace_check_failed(__FILE__, __LINE__, "penaltyIDs.load()", -1, -1);
    // The process-local map from what the arena holds: (kind, id) pairs.
    pairs.clear();
    AceAttach scratch;
    // Each string needs its end offset: a damaged count stops there.
    unsigned offsets = stringIndex.offs_array().count();
    // Three strings need four offsets, so the number of usable strings is one less than the number
    // of offsets. The test for zero offsets keeps the subtraction from wrapping to a huge count.
    unsigned n = std::min(stringIndex.count(), offsets ? offsets - 1 : 0u);
    for (unsigned i = 0; i < n; ++i) {
        unsigned* values = nullptr;
        int k = penaltyIDs.get_infos(i, &values, &scratch, nullptr);
        std::string text = stringIndex.get(i, &scratch);
        // The values are read in twos, and an odd one left at the end is ignored. Because emplace
        // doesn't overwrite, the first id wins if a text and kind occur twice.
        for (int j = 0; j + 1 < k; j += 2) pairs.emplace(std::make_pair(text, int(values[j])), values[j + 1]);
    }
    return 0;
}

// Searches the process-local map and not the arena, so it knows the pairs that load read and those
// that add has put in since.
int64_t DastInstantFieldExt::AliasSet::find(const char* alias, int kind) {
    auto it = pairs.find(std::make_pair(std::string(alias), kind));
    return it == pairs.end() ? -1 : int64_t(it->second);
}

// Stores the alias text once in the set's own string index and appends the kind and then the base
// id to that text's list. A text with two kinds thus has kind, id, kind, id, the order load reads
// back. The position in this index is local to the set and is not a base id.
int DastInstantFieldExt::AliasSet::add(const char* alias, int kind, uint32_t alias_base_id) {
    unsigned local = stringIndex.find(alias);
    if (local == ACE_NO_OFFSET) local = stringIndex.add(alias, 0);
    if (local == ACE_NO_OFFSET) return -1;
    if (penaltyIDs.add_info(local, static_cast<unsigned>(kind)) < 0 ||
        penaltyIDs.add_info(local, alias_base_id) < 0)
        return -1;
    // The map is updated last, so find reports a pair after both of its values went into the
    // arena.
    pairs[std::make_pair(std::string(alias), kind)] = alias_base_id;
    return 0;
}

// ---- construction ----------------------------------------------------------

DastInstantFieldExt::DastInstantFieldExt(AceFileMapMem* mem, DastBaseField* field, uint32_t firstRecordId,
                                         uint32_t firstEntryId, uint32_t firstBaseId,
                                         const TeraCollation* collation,
                                         const DastAliasGeneratorConfig* aliasConfig)
    : mem(mem),
      field(field),
      fieldType(field->get_field_type()),
      firstRecordId(firstRecordId),
      firstEntryId(firstEntryId),
      firstBaseId(firstBaseId),
      fromEntryId(firstEntryId),
      fromBaseId(firstBaseId) {
    // Strings are kept here for ORIGINAL and NUMERIC fields, and for PRIMARY_ACCESS fields whose
    // method can't take instant items itself. For other fields stringIndex stays null and
    // get_string_of asks the method for the text, so every use of stringIndex has to allow for
    // null.
    DastBaseMethod* method = field->baseMethod;
    if ((fieldType & (Flags::ORIGINAL | Flags::NUMERIC)) ||
        ((fieldType & Flags::PRIMARY_ACCESS) && (!method || !method->has_instant_ext())))
        stringIndex = std::make_unique<DastInstantIndex>(mem, firstBaseId, collation);
    // This choice fixes the layout for the object's life, and other methods test baseToEntry or
    // entryToBase to learn which one is in use. The lists from base id to entry start at 0 and not
    // at firstBaseId, because a new row can also hold strings that are already stored under lower
    // ids.
    if (fieldType & Flags::ADVANCED_FEATURES) {
        baseToEntry = std::make_unique<AceInstMultiInfo>(mem, 0);
        entryToBase = std::make_unique<AceInstMultiInfo>(mem, firstEntryId);
    } else {
        entryToAlias = make_array(mem);
        aliasToEntry = make_array(mem);
    }
    if (fieldType & Flags::INTERVAL) {
        recordToEntry = make_array(mem);
        entryToRecord = make_array(mem);
    }
    // Without an alias configuration these parts stay null, and the methods that use them test for
    // that.
    if (aliasConfig) {
        aliasGenerator = DastAliasGenerator::create(aliasConfig, AceReporter::follow_default());
        aliasSet = std::make_unique<AliasSet>(mem);
        aliasArray = std::make_unique<AceInstMultiInfo>(mem, firstBaseId);
        artificialAlias = std::make_unique<AceInstMultiInfo>(mem, firstEntryId);
    }
}

DastInstantFieldExt::~DastInstantFieldExt() {
    // The generator is held by a plain pointer and belongs to this object. The parts are held by
    // unique_ptr and free themselves.
    delete aliasGenerator;
}

int DastInstantFieldExt::instant_ext_create() {
    return open_items(true);
}

int DastInstantFieldExt::load() {
    return open_items(false);
}

// Creating and attaching share one path, so both visit the parts in the same order: the string
// index and the arrays, the two shared items, then the alias parts.
int DastInstantFieldExt::open_items(bool create) {
    // Each present part creates or attaches its items; a failure is
    // reported naming the part ("stringIndex->load()", ...).
    auto part = [&](auto* p, const char* name) {
        // A part this field doesn't have counts as a success.
        if (!p || (create ? p->create() : p->load()) >= 0) return true;
        std::string what = std::string(name) + (create ? "->create()" : "->load()");
        ace_check_failed(__FILE__, __LINE__, what.c_str(), -1, -1);
        return false;
    };
    if (!part(stringIndex.get(), "stringIndex") || !part(baseToEntry.get(), "baseToEntry") ||
        !part(entryToBase.get(), "entryToBase") || !part(entryToAlias.get(), "entryToAlias") ||
        !part(aliasToEntry.get(), "aliasToEntry") || !part(recordToEntry.get(), "recordToEntry") ||
        !part(entryToRecord.get(), "entryToRecord"))
        return -1;
    // Cell i of entryToRecord is the start of interval i and cell i + 1 its end. Writing the first
    // start here makes the array one cell longer than the number of intervals, which insert and
    // entry_end both rely on.
    if (create && entryToRecord && entryToRecord->set(0, firstRecordId) < 0)
        return ace_check_failed(__FILE__, __LINE__, "entryToRecord->set(0, firstRecordId)", -1, -1);
    if (create) {
        sharedItem = mem->create_item<BaseIdCountShare>();
        // The counter holds the last base id taken, not the next free one. One below firstBaseId
        // therefore means that none is taken yet, and readers add 1 to get the end of the ids.
        if (sharedItem) ace_shared_store(&sharedItem->counter, firstBaseId - 1);
        sharedDataLoad = mem->create_item<HasDataLoadedShare>();
    } else {
        sharedItem = mem->attach_item<BaseIdCountShare>();
        // The second item is attached after the first one succeeded, so the checks below report
        // the first one that failed.
        sharedDataLoad = sharedItem ? mem->attach_item<HasDataLoadedShare>() : nullptr;
    }
    if (!sharedItem)
        return ace_check_failed(__FILE__, __LINE__, "sharedItem = mapMem->attach_item<BaseIdCountShare>()", 0,
                                -1);
    if (!sharedDataLoad)
        return ace_check_failed(__FILE__, __LINE__,
                                "sharedDataLoad = mapMem->attach_item<HasDataLoadedShare>()", 0, -1);
    if (!part(aliasSet.get(), "aliasSet") || !part(aliasArray.get(), "aliasArray") ||
        !part(artificialAlias.get(), "artificialAlias"))
        return -1;
    return 0;
}

// Keeps the pointer without taking ownership, so the detector has to outlive its use here. The
// result is the number of detectors so far, one more than the new one's position.
int DastInstantFieldExt::add_detector(DastDetector* detector) {
    detectors.push_back(detector);
    return static_cast<int>(detectors.size());
}

// ---- writing ---------------------------------------------------------------

uint32_t DastInstantFieldExt::new_base_id(const char* string) {
    // Takes the next base id by raising the shared counter with compare-and-swap, so that two
    // writers can't get the same one. With the counter at 41, the caller gets 42 and the counter
    // stays at 42. If another writer was quicker, the swap fails and the loop tries again.
    if (!sharedItem) return ACE_NO_OFFSET;
    uint32_t seen = ace_shared_load(&sharedItem->counter);
    do {
        // ACE_NO_OFFSET is the failure result and so can't be handed out as an id. When the ids
        // run out, the counter is left as it was.
        if (seen + 1 >= ACE_NO_OFFSET) return ACE_NO_OFFSET;
    } while (!ace_shared_cas(&sharedItem->counter, &seen, seen + 1));
    if (stringIndex) {
        // The sort key: the position of the nearest stored string not above it.
        stringIndex->add(string, nearest_stored(field->stringStorage, string));
    }
    return seen + 1;
}

// Repairs the extension after a writer stopped half way. It first gives back base ids whose
// strings were not stored, then completes the row links for the records from published_records up
// to, but not including, taken_end. The counter is set with a plain store and not a swap, so no
// other writer may be at work meanwhile.
int DastInstantFieldExt::roll_back(uint32_t published_records, uint32_t published_base_ids, uint32_t taken_end) {
    if (!sharedItem || published_base_ids < firstBaseId) return -1;
    // A base id is taken before its string goes into the string index, whose
    // positions are the base ids: one taken by a writer that stopped before
    // its string was stored whole is given back, so that the next string
    // stands at its own id. Such an id was not yet handed to anything else.
    uint32_t idEnd = ace_shared_load(&sharedItem->counter) + 1;
    if (stringIndex) {
        stringIndex->strIndex.settle();
        // With firstBaseId 100 and five whole strings, stored is 105. If the counter stands at
        // 106, idEnd is 107, so the counter goes back to 104 and the next string gets id 105,
        // which is its position in the index.
        const uint32_t stored = firstBaseId + stringIndex->live_strings();
        if (stored < idEnd) {
            // Fewer strings than published ids means that published data is gone. Giving ids back
            // can't mend that, so the call fails and leaves the counter alone.
            if (stored < published_base_ids) return -1;
            ace_shared_store(&sharedItem->counter, stored - 1);
            idEnd = stored;
        }
    }
    // Rows with lists of their own (ADVANCED fields) hold only what was
    // added to them; a record that never reached one has no row.
    if (entryToBase || !entryToAlias || !aliasToEntry) return 0;
    // Keeps record - firstEntryId below from wrapping to a huge index.
    if (published_records < firstEntryId) return -1;
    // A row's base ids run from its first to the next row's first: the first
    // record taken starts at the first unpublished base id, and every later
    // one at least where the one before it starts.
    uint32_t start = published_base_ids;
    // Take base ids published up to 10, idEnd 14, and records 5 and 6 with the first ids unset and
    // 12. Record 5 starts at 10 and runs to 12, so ids 10 and 11 go to it. Record 6 keeps 12 and,
    // being last, runs to 14, so it gets 12 and 13.
    for (uint32_t record = published_records; record < taken_end; ++record) {
        const uint32_t k = record - firstEntryId;
        uint32_t first = k < entryToAlias->count() ? entryToAlias->get(k) : ACE_NO_OFFSET;
        // A stored first id is kept if it lies between the start of the row before and idEnd.
        // Otherwise the row starts where the one before it did, which keeps the first ids from
        // ever falling.
        if (record == published_records || first == ACE_NO_OFFSET || first < start || first > idEnd) first = start;
        if (entryToAlias->set(k, first) < 0) return -1;
        start = first;
        // The base ids of this row that never got their row: up to the next
        // row's first when that is sound, to the last id for the last row.
        const bool last = record + 1 == taken_end;
        const uint32_t next = k + 1 < entryToAlias->count() ? entryToAlias->get(k + 1) : ACE_NO_OFFSET;
        // If the next row's first id is not sound, this row ends where it begins. The next pass
        // then gives the next row the same start, so this row comes out empty and the ids go on to
        // a later one.
        const uint32_t end = last ? idEnd : (next != ACE_NO_OFFSET && next >= first && next <= idEnd ? next : first);
        for (uint32_t b = first; b < end; ++b) {
            const uint32_t i = b - firstBaseId;
            // Links that the writer did get to store are kept, and just the unset cells are
            // filled.
            if ((i >= aliasToEntry->count() || aliasToEntry->get(i) == ACE_NO_OFFSET) &&
                aliasToEntry->set(i, record) < 0)
                return -1;
        }
    }
    return 0;
}

// Gives the base id of a text the field already knows, or -1. In ADVANCED_FEATURES fields the
// empty text is base id 0 without a search, and insert relies on this when it decides whether to
// index empty items.
int64_t DastInstantFieldExt::lookup(const char* text, AceReporter* rep) {
    if (!*text && (fieldType & Flags::ADVANCED_FEATURES)) return 0;
    // The field looks in its stored strings, then in this extension's.
    int found = -1;
    return field->get_entry_of_string(text, &found, nullptr) >= 0 ? int64_t(found) : -1;
}

// Passes a new string on to the method and to each detector. A failure there gives a warning and
// doesn't undo the insert, so the row stays readable through this extension.
void DastInstantFieldExt::add_to_method_and_detectors(uint32_t base_id, const char* item, AceReporter* rep) {
    DastBaseMethod* method = field->baseMethod;
    const char* name = field->get_name() ? field->get_name() : "";
    if (method && (fieldType & Flags::PRIMARY_ACCESS) && method->add_instant_item(base_id, item, rep) < 0)
        AceReporter::warning(rep, "Field %s: Entry string '%s' couldn't be inserted to method.", name, item);
    if (!detectors.empty()) time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "Append detectors entry");
    for (size_t d = 0; d < detectors.size(); ++d)
        if (detectors[d]->add_instant_entry(name, base_id, item, rep) < 0)
            AceReporter::warning(rep, "Field %s: Entry string %s couldn't be inserted to detector %d.", name,
                                 item, int(d));
}

// Adds the value of one record. Returns 1 for a new row, 0 when the value just lengthened the last
// interval, and -1 on failure. Interval fields need records in rising order without gaps, because
// each call sets the end of the last interval to record_id + 1.
int DastInstantFieldExt::insert(uint32_t record_id, const char* value, AceReporter* rep) {
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", field->get_name() ? field->get_name() : "");
    if (!value) {
        AceReporter::warning(rep, "No valid entry string passed to the field extension.");
        return -1;
    }
    if (record_id < firstRecordId) return -1;
    // The flag is raised for any value that isn't empty and isn't lowered again here. It is what
    // has_values reports outside a snapshot.
    if (*value && sharedDataLoad) ace_shared_store(&sharedDataLoad->flag, 1);
    uint32_t entry = record_id;
    if (entryToRecord) {
        time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "Extend interval");
        uint32_t n = entryToRecord->count();
        if (n == 0) return -1;
        // The number of the next new entry. With firstEntryId 20 and three cells there are two
        // intervals, 20 and 21, so d is 22.
        uint32_t d = firstEntryId + n - 1;
        // The first instant record has no instant interval before it and so opens a new one, even
        // if the last stored interval has the same value.
        if (d > firstEntryId) {
            AceAttach arena;
            std::string previous = get_entry_string(d - 1, &arena);
            if (previous == value) {
                recordToEntry->set(record_id - firstRecordId, d - 1);
                // Moves the end of the last interval one record on. Records 100 and 101 with "x"
                // turn the cells 100, 101 into 100, 102, and a "y" at record 102 then appends 103
                // as the end of a second interval.
                entryToRecord->set(d - firstEntryId, record_id + 1);
                return 0;
            }
        }
        recordToEntry->set(record_id - firstRecordId, d);
        entryToRecord->set(d - firstEntryId + 1, record_id + 1);
        entry = d;
    }
    // The items of the value, split at every "|".
    std::vector<std::string> items;
    // Empty items are kept: "a||b" gives "a", "" and "b", and an empty value gives one empty item.
    // Each row therefore has at least one item.
    for (const char* p = value;;) {
        const char* bar = std::strchr(p, '|');
        items.emplace_back(p, bar ? size_t(bar - p) : std::strlen(p));
        if (!bar) break;
        p = bar + 1;
    }
    if (!(fieldType & Flags::ADVANCED_FEATURES)) {
        AceTimeSection section("INST_INSERT_BASIC");
        for (size_t i = 0; i < items.size(); ++i) {
            const char* item = items[i].c_str();
            // In this layout every item takes a new id, even if its text occurred before. With the
            // counter at 41, the value "a|b" of entry 7 gets ids 42 and 43. Both point to entry 7,
            // and the entry points to 42. No other id may be taken between the items of one row,
            // since get_base_ids reads them back as one run.
            uint32_t e = new_base_id(item);
            if (e == ACE_NO_OFFSET) return -1;
            // An empty item takes an id to hold its place in the row, but isn't passed to the
            // method or the detectors.
            if (*item) add_to_method_and_detectors(e, item, rep);
            aliasToEntry->set(e - firstBaseId, entry);
            // The first base id of a row; its base ids are consecutive.
            if (i == 0) entryToAlias->set(entry - firstEntryId, e);
        }
        return 1;
    }
    AceTimeSection section("INST_INSERT_ADVANCED");
    for (const std::string& text : items) {
        const char* item = text.c_str();
        // In this layout a known string keeps its base id, so one id can list many rows. Just new
        // strings take an id and go to the method and the detectors.
        int64_t e = lookup(item, rep);
        if (e < 0) {
            uint32_t id = new_base_id(item);
            if (id == ACE_NO_OFFSET) return -1;
            e = id;
            add_to_method_and_detectors(id, item, rep);
        }
        uint32_t b = uint32_t(e);
        // Without INDEX_EMPTY no rows are listed under the empty string. The row itself still
        // records id 0 below, so its value can be put together again with the empty item in place.
        bool skip = b == 0 && !(fieldType & Flags::INDEX_EMPTY);
        if (!skip) baseToEntry->add_info(b, entry);
        entryToBase->add_info(entry, b);
        // For a string from the stored part the aliases already exist, so their ids are copied.
        // For an instant string they are generated, also when the string was seen before;
        // add_alias then reuses the ids it finds for each alias and penalty.
        if (b < firstBaseId) {
            if (field->artificialAlias) {
                AceIdValues x = field->artificialAlias->get_values(b);
                for (unsigned k = 0; k < x.count; ++k) {
                    baseToEntry->add_info(x.values[k], entry);
                    entryToBase->add_info(entry, x.values[k]);
                }
            }
        } else if (aliasGenerator && aliasSet) {
            DastAliasGenResult generated(aliasGenerator);
            aliasGenerator->generate_aliases(item, &generated, rep);
            // The list holds the newest first: take them in generation order.
            std::vector<GeneratedAlias*> order;
            for (GeneratedAlias* g = generated.head; g; g = g->next) order.push_back(g);
            for (auto it = order.rbegin(); it != order.rend(); ++it)
                if ((*it)->alias) add_alias(entry, (*it)->alias, (*it)->penalty, rep);
        }
    }
    return 1;
}

// Links a row to an alias through two base ids: c for the alias text itself and d for the text
// together with its kind. For a new alias with kind 2 and the counter at 50, c is 51 and d is 52.
// The row is then listed under 52, and 51 gets the pair 52, 2.
int DastInstantFieldExt::add_alias(uint32_t entry, const char* alias, int kind, AceReporter* rep) {
    if (!alias || !aliasSet || !baseToEntry) return -1;
    int found = find_string(alias);
    uint32_t c = found >= 0 ? uint32_t(found) : new_base_id(alias);
    if (c == ACE_NO_OFFSET) return -1;
    int64_t d = aliasSet->find(alias, kind);
    if (d < 0) {
        uint32_t id = new_base_id(alias);
        if (id == ACE_NO_OFFSET || aliasSet->add(alias, kind, id) < 0) return -1;
        d = id;
    }
    DastBaseMethod* method = field->baseMethod;
    // The method gets the id of the plain text. From that id, aliasArray leads on to the ids that
    // list the rows.
    if (method && (fieldType & Flags::PRIMARY_ACCESS) && method->add_instant_item(c, alias, rep) < 0)
        AceReporter::warning(rep, "Field %s: Alias string '%s' couldn't be inserted to method.",
                             field->get_name() ? field->get_name() : "", alias);
    baseToEntry->add_info(uint32_t(d), entry);
    // The alias id goes into a list apart from entryToBase, which lets get_base_ids leave
    // generated aliases out when the original value is wanted.
    artificialAlias->add_info(entry, uint32_t(d));
    // The id and then the kind, one after the other: get_alias_infos reads the list in twos and
    // depends on this order.
    aliasArray->add_info(c, uint32_t(d));
    aliasArray->add_info(c, static_cast<uint32_t>(kind));
    return 0;
}

// Sets where the readers begin: a record, the entry that holds it and, in the layout with
// consecutive ids, the first base id of that entry. Passing ACE_NO_OFFSET means that nothing in
// the extension is to be read.
int DastInstantFieldExt::instant_ext_blend(uint32_t from_record_id) {
    fromRecordId = from_record_id;
    fromEntryId = from_record_id;
    if (recordToEntry) {
        // Entries and records differ in interval fields, so the record is looked up. One outside
        // the known cells falls back to the first instant entry, so that no entry is skipped.
        if (from_record_id == ACE_NO_OFFSET)
            fromEntryId = ACE_NO_OFFSET;
        else if (from_record_id >= firstRecordId && recordToEntry->count() > 0 &&
                 from_record_id - firstRecordId < recordToEntry->count())
            fromEntryId = recordToEntry->get(from_record_id - firstRecordId);
        else
            fromEntryId = firstEntryId;
    }
    verbose("Blend", "fromRecordId", fromRecordId);
    verbose("Blend", "fromEntryId", fromEntryId);
    if (baseToEntry) {
        baseToEntry->blend(fromEntryId == ACE_NO_OFFSET ? 0 : fromEntryId);
    } else {
        // Base ids rise with the rows here, so one lower end is enough for the scans over strings.
        // The other layout leaves fromBaseId alone, because a base id there can belong to rows on
        // both sides of the start.
        if (fromEntryId == ACE_NO_OFFSET)
            fromBaseId = ACE_NO_OFFSET;
        else if (entryToAlias->count() == 0 || fromEntryId < firstEntryId)
            fromBaseId = firstBaseId;
        else
            fromBaseId = entryToAlias->get(fromEntryId - firstEntryId);
        // The entry has no base ids yet, so the start is put at the end of the ids and the scans
        // find nothing.
        if (fromBaseId == ACE_NO_OFFSET && fromEntryId != ACE_NO_OFFSET) fromBaseId = get_num_base_ids();
        verbose("Blend", "fromBaseId", fromBaseId);
    }
    return 0;
}

// ---- reading ---------------------------------------------------------------

uint32_t DastInstantFieldExt::live_entries() const {
    // In interval fields this counts records and not intervals, which is what record_end needs
    // when it adds the result to firstRecordId.
    if (recordToEntry) return recordToEntry->count();
    if (entryToBase) return entryToBase->num_items(true);
    return entryToAlias ? entryToAlias->count() : 0;
}

uint32_t DastInstantFieldExt::record_end() {
    return toRecordId != ACE_NO_OFFSET ? toRecordId : firstRecordId + live_entries();
}

// Gives the entry after the last visible one.
uint32_t DastInstantFieldExt::entry_end() {
    if (entryToRecord) {
        time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "%s", "Extend interval");
        uint32_t n = entryToRecord->count();
        uint32_t end = firstEntryId + (n ? n - 1 : 0);
        // Under a snapshot: the intervals that begin before its record end.
        if (toRecordId != ACE_NO_OFFSET) {
            // Counts the intervals that start before toRecordId. With cells 100, 102, 103, 107 and
            // toRecordId 103, the search ends at lo = 2, so the two intervals starting at 100 and
            // 102 are visible. The last cell is left out of the search because it is an end and
            // not a start.
            uint32_t lo = 0, hi = n ? n - 1 : 0;
            while (lo < hi) {
                uint32_t mid = lo + (hi - lo) / 2;
                if (entryToRecord->get(mid) < toRecordId)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            end = firstEntryId + lo;
        }
        return end;
    }
    if (entryToBase) return firstEntryId + entryToBase->num_items(false);
    uint32_t n = entryToAlias->count();
    // A row a record: the snapshot's records bound the rows.
    if (toRecordId != ACE_NO_OFFSET && toRecordId >= firstRecordId)
        n = std::min(n, toRecordId - firstRecordId);
    return firstEntryId + n;
}

// Gives the base id after the last visible one, so it is an end and not a count of instant ids;
// num_infos subtracts firstBaseId for that. An active snapshot's value wins over the live counter.
uint32_t DastInstantFieldExt::get_num_base_ids() {
    if (numBaseIds != ACE_NO_OFFSET) return numBaseIds;
    return sharedItem ? ace_shared_load(&sharedItem->counter) + 1 : firstBaseId;
}

// Works in three ways: with a buffer it copies at most capacity ids there, with out and an arena
// it makes a copy in the arena, and with neither it just counts. An entry outside the visible
// range gives 0 and leaves *out null.
int DastInstantFieldExt::get_base_ids(uint32_t entry, const uint32_t** out, AceAttach* arena,
                                      uint32_t* buffer, int capacity, bool without_artificial) {
    if (out) *out = nullptr;
    if (entry < firstEntryId || entry >= entry_end()) return 0;
    std::vector<uint32_t> ids;
    if (entryToBase) {
        unsigned* values = nullptr;
        AceAttach scratch;
        int n = entryToBase->get_infos(entry, &values, &scratch, nullptr);
        for (int i = 0; i < n; ++i) ids.push_back(values[i]);
        if (!without_artificial && artificialAlias) {
            n = artificialAlias->get_infos(entry, &values, &scratch, nullptr);
            for (int i = 0; i < n; ++i) ids.push_back(values[i]);
        }
    } else {
        uint32_t k = entry - firstEntryId;
        uint32_t from = entryToAlias->get(k);
        uint32_t limit = get_num_base_ids();
        // The run ends at the nearest of three ends: the linked ids, the next row's first id and
        // the visible ids. With first ids 40 and 42, five links from firstBaseId 40 and a visible
        // end of 44, row 0 has 40 and 41, and row 1 has 42 and 43.
        uint32_t end = firstBaseId + aliasToEntry->count();
        if (k + 1 < entryToAlias->count()) end = std::min(end, entryToAlias->get(k + 1));
        end = std::min(end, limit);
        // Damaged cells: a first id that is not instant, or ids out of order.
        if (from == ACE_NO_OFFSET || from < firstBaseId || from >= end) return 0;
        for (uint32_t b = from; b < end; ++b) ids.push_back(b);
    }
    int n = static_cast<int>(ids.size());
    if (buffer) {
        n = std::min(n, capacity);
        std::copy(ids.begin(), ids.begin() + n, buffer);
        if (out) *out = buffer;
        return n;
    }
    if (!out || !arena || n == 0) return n;
    auto* copy = static_cast<uint32_t*>(arena->malloc(int64_t(n) * int64_t(sizeof(uint32_t))));
    std::copy(ids.begin(), ids.end(), copy);
    *out = copy;
    return n;
}

int DastInstantFieldExt::count_base_ids(uint32_t entry, bool without_artificial) {
    return get_base_ids(entry, nullptr, nullptr, nullptr, 0, without_artificial);
}

uint32_t DastInstantFieldExt::first_base_id(uint32_t entry) {
    if (entryToBase) return entryToBase->get_first_info(entry);
    if (entry < firstEntryId) return ACE_NO_OFFSET;
    return entryToAlias->get(entry - firstEntryId);
}

// Works for the layout with consecutive ids, where a base id has one row. ADVANCED_FEATURES fields
// get ACE_NO_OFFSET here and have to use get_entries.
uint32_t DastInstantFieldExt::entry_of_base_id(uint32_t base_id) {
    if (!aliasToEntry || base_id < firstBaseId || base_id >= get_num_base_ids()) return ACE_NO_OFFSET;
    return aliasToEntry->get(base_id - firstBaseId);
}

// Gives the rows listed under a base id, or -1 in the layout without such lists, where
// entry_of_base_id does the job.
int DastInstantFieldExt::get_entries(uint32_t base_id, const uint32_t** out, AceAttach* arena) {
    *out = nullptr;
    if (!baseToEntry) return -1;
    unsigned* values = nullptr;
    int n = baseToEntry->get_infos(base_id, &values, arena, nullptr);
    // Rows beyond the snapshot's end are not there yet.
    uint32_t end = entry_end();
    // The visible rows are moved to the front of the same array: 3, 9, 5 with an end of 8 becomes
    // 3, 5.
    int k = 0;
    for (int i = 0; i < n; ++i)
        if (values[i] < end) values[k++] = values[i];
    *out = values;
    return k;
}

int DastInstantFieldExt::get_entries_into(uint32_t base_id, uint32_t* buffer, int capacity,
                                          const uint32_t** out) {
    if (out) *out = nullptr;
    if (!baseToEntry) return -1;
    AceAttach scratch;
    const uint32_t* rows = nullptr;
    // A missing buffer or a negative capacity gives 0, not the number of rows; count_entries is
    // the call for that.
    const int n = std::min(get_entries(base_id, &rows, &scratch), buffer ? std::max(capacity, 0) : 0);
    if (n > 0) std::copy(rows, rows + n, buffer);
    if (out && buffer) *out = buffer;
    return n;
}

int DastInstantFieldExt::count_entries(uint32_t base_id) {
    AceAttach arena;
    const uint32_t* out = nullptr;
    return get_entries(base_id, &out, &arena);
}

uint32_t DastInstantFieldExt::entry_of_record(uint32_t record_id) {
    if (!recordToEntry || record_id < firstRecordId) return ACE_NO_OFFSET;
    return recordToEntry->get(record_id - firstRecordId);
}

// The start is held between fromRecordId and the visible end. For [100, 103) with fromRecordId
// 105, this method and interval_end both give 105, so an interval before the start comes out empty
// and not inverted.
uint32_t DastInstantFieldExt::interval_start(uint32_t entry) {
    if (!entryToRecord || entry < firstEntryId) return ACE_NO_OFFSET;
    uint32_t r = entryToRecord->get(entry - firstEntryId);
    return std::min(std::max(r, fromRecordId), record_end());
}

// The end stands in the cell after the start, so the check asks for one cell more than
// interval_start needs.
uint32_t DastInstantFieldExt::interval_end(uint32_t entry) {
    if (!entryToRecord || entry < firstEntryId || entry - firstEntryId + 1 >= entryToRecord->count())
        return ACE_NO_OFFSET;
    uint32_t r = entryToRecord->get(entry - firstEntryId + 1);
    return std::min(std::max(r, fromRecordId), record_end());
}

int DastInstantFieldExt::find_string(const char* string) {
    if (!stringIndex || !string) return -1;
    int id = stringIndex->find(string);
    // A string that entered the index after the active snapshot was made has an id at or past the
    // visible end and is reported as not found.
    return id >= 0 && uint32_t(id) < get_num_base_ids() ? id : -1;
}

const char* DastInstantFieldExt::get_string_of(uint32_t base_id, AceAttach* arena) {
    // The field's own ids lie below the extension's; past them is no string
    // (the field hands every id from firstBaseId on to this extension).
    if (base_id < firstBaseId) return field->get_string(base_id, arena);
    if (base_id >= get_num_base_ids()) return nullptr;
    if (stringIndex) return stringIndex->get(base_id, arena);
    return field->baseMethod ? field->baseMethod->show(base_id, arena) : nullptr;
}

// Puts the value together again as it was inserted, with "|" between the items and without
// generated aliases. The interval test in insert compares against this text, so a change to the
// joining here would stop equal values from extending an interval.
std::string DastInstantFieldExt::get_entry_string(uint32_t entry, AceAttach* arena) {
    const uint32_t* ids = nullptr;
    int n = get_base_ids(entry, &ids, arena, nullptr, 0, true);
    std::string text;
    for (int i = 0; i < n; ++i) {
        if (i) text += '|';
        const char* s = get_string_of(ids[i], arena);
        if (s) text += s;
    }
    return text;
}

// Gives the (alias id, kind) pairs that add_alias stored under the id of the alias text.
int DastInstantFieldExt::get_alias_infos(uint32_t base_id, std::vector<std::pair<uint32_t, int>>* out) {
    out->clear();
    if (!aliasArray) return 0;
    AceAttach scratch;
    unsigned* values = nullptr;
    int n = aliasArray->get_infos(base_id, &values, &scratch, nullptr);
    for (int i = 0; i + 1 < n; i += 2) out->emplace_back(values[i], static_cast<int>(values[i + 1]));
    return static_cast<int>(out->size());
}

// Starts a walk through the instant strings in sorted order; next_sorted goes on from the key left
// here. The tree holds positions in the index, so firstBaseId is added to get base ids, and -1
// marks the end.
int64_t DastInstantFieldExt::first_sorted(uint32_t* key) {
    if (!stringIndex) return -1;
    unsigned id = stringIndex->strIndex.sortedTree.first(key);
    return id == ACE_NO_OFFSET ? -1 : int64_t(firstBaseId) + id;
}

int64_t DastInstantFieldExt::next_sorted(uint32_t* key) {
    if (!stringIndex) return -1;
    unsigned id = stringIndex->strIndex.sortedTree.next(key);
    return id == ACE_NO_OFFSET ? -1 : int64_t(firstBaseId) + id;
}

uint32_t DastInstantFieldExt::sort_key(uint32_t base_id) {
    return stringIndex ? stringIndex->sort_key(base_id) : ACE_NO_OFFSET;
}

// Ids below firstBaseId belong to the stored strings and get their rank from there, the others
// from the index. Without an index an instant id has no rank.
uint64_t DastInstantFieldExt::sort_rank(uint32_t base_id) {
    if (base_id < firstBaseId) return stored_sort_rank(base_id);
    return stringIndex ? stringIndex->rank(base_id) : DastInstantSortTree::NO_RANK;
}

namespace {

// Appends a limit record for base id b (room for 2 at first, doubled).
void append_limit(DastFieldLimits* limits, const DastFieldLimit& limit, uint32_t b, AceAttach* arena) {
    // The room grows 2, 4, 8 and so on. The old array isn't freed one by one but stays with the
    // arena, so pointers into it don't follow later changes.
    if (limits->count >= limits->capacity) {
        int room = limits->capacity > 0 ? 2 * limits->capacity : 2;
        auto* grown =
            static_cast<DastFieldLimit*>(arena->malloc(int64_t(room) * int64_t(sizeof(DastFieldLimit))));
        for (int i = 0; i < limits->count; ++i) grown[i] = limits->limits[i];
        limits->limits = grown;
        limits->capacity = room;
    }
    DastFieldLimit* l = new (&limits->limits[limits->count++]) DastFieldLimit(limit);
    // The copy keeps the bounds of the original limit but covers the single base id b.
    l->lo = b;
    l->hi = b + 1;
}

// True for a range whose two ends are the same and are either empty or one of the two marker words
// for an empty value. Both ends have to be present.
bool empty_limit(const DastFieldLimit& limit) {
    if (!limit.from || !limit.to || std::strcmp(limit.from, limit.to) != 0) return false;
    return !*limit.from || !std::strcmp(limit.from, "<RV_EMPTY>") || !std::strcmp(limit.from, "-BLANK-");
}

}  // namespace

// Compares each visible instant string with the limit and appends one single-id limit per match,
// since instant ids follow the order of insertion and neighbours in sort order need not have
// neighbouring ids. Returns the number appended.
int DastInstantFieldExt::collect_index_range(DastFieldLimits* limits, const DastFieldLimit& limit,
                                             AceAttach* arena) {
    if (!stringIndex || !limits || !limit.from || !limit.to || empty_limit(limit)) return 0;
    const DastFileMapIndex& order = stringIndex->strIndex;
    const size_t toLength = std::strlen(limit.to);
    // After a blend with ACE_NO_OFFSET the walk begins at the end of the ids and finds nothing.
    uint32_t from = std::max(fromBaseId == ACE_NO_OFFSET ? get_num_base_ids() : fromBaseId, firstBaseId);
    uint32_t end = firstBaseId + stringIndex->num_strings();
    int added = 0;
    AceAttach scratch;
    for (uint32_t b = from; b < end; ++b) {
        const char* s = stringIndex->get(b, &scratch);
        if (!s || order.compare_texts(s, limit.from) < 0) continue;
        // The upper end takes in everything that begins with it. From "b" to "d" accepts "b", "c"
        // and "dog", but not "a" or "e".
        if (order.compare_texts(s, limit.to) >= 0 && std::strncmp(s, limit.to, toLength) != 0) continue;
        append_limit(limits, limit, b, arena);
        ++added;
    }
    return added;
}

// The same walk for fields whose instant strings live in the method. The order here is plain byte
// order from strcmp, not the comparison of the string index.
int DastInstantFieldExt::collect_method_range(DastFieldLimits* limits, const DastFieldLimit& limit,
                                              AceAttach* arena) {
    DastBaseMethod* method = field->baseMethod;
    if (!method || !limits || !limit.from || !limit.to) return 0;
    const size_t toLength = std::strlen(limit.to);
    uint32_t from = std::max(fromBaseId == ACE_NO_OFFSET ? get_num_base_ids() : fromBaseId, firstBaseId);
    uint32_t end = get_num_base_ids();
    int added = 0;
    AceAttach lat;
    for (uint32_t b = from; b < end; ++b) {
        const char* s = method->show(b, &lat);
        // An id in the visible range without a string is an error. Limits appended before that
        // point stay in the list.
        if (!s) return ace_check_failed(__FILE__, __LINE__, "base_str = mtd->show(base_id, &lat)", b, -1);
        if (std::strcmp(s, limit.from) < 0) continue;
        if (std::strcmp(s, limit.to) >= 0 && std::strncmp(s, limit.to, toLength) != 0) continue;
        append_limit(limits, limit, b, arena);
        ++added;
    }
    return added;
}

// Runs every instant string from the blend start on past each result in the graph, and the result
// itself decides whether the string matches.
int DastInstantFieldExt::scan_instant(TeraScanGraph* graph) {
    if (!graph || !stringIndex) return -1;
    uint32_t from = std::max(fromBaseId == ACE_NO_OFFSET ? get_num_base_ids() : fromBaseId, firstBaseId);
    uint32_t end = firstBaseId + stringIndex->num_strings();
    AceAttach scratch;
    for (int i = 0; i < graph->num_nodes; ++i) {
        for (TeraScanGraph::Edge* e = graph->nodes[i].edges; e; e = e->next) {
            TeraResult* result = e->result;
            if (!result) continue;
            // A result without a query ends the whole scan, not just this edge.
            if (!result->query) return 0;
            for (uint32_t b = from; b < end; ++b) {
                const char* s = stringIndex->get(b, &scratch);
                if (s) result->eval_add(s, b, nullptr);
            }
        }
    }
    return 0;
}

// ---- recall face -----------------------------------------------------------

int DastInstantFieldExt::add_matches(TeraScanGraph* graph, const char* query, int mode, AceReporter* rep) {
    // The graph already carries what to match, so the query text and the mode aren't used. Without
    // a string index there is nothing to scan, and that is 0 here and not the failure scan_instant
    // would report.
    return stringIndex ? scan_instant(graph) : 0;
}

int DastInstantFieldExt::num_infos() const {
    // The cast is needed because get_num_base_ids isn't declared const; the call just reads. The
    // same holds for the other const methods below.
    auto* self = const_cast<DastInstantFieldExt*>(this);
    return static_cast<int>(self->get_num_base_ids() - firstBaseId);
}

// Hides the two layouts from the caller: either the list of rows or an array with the one row of
// the id. Missing lists and rows past the visible end both give 0.
int DastInstantFieldExt::info_rows(uint32_t info, const uint32_t** out, AceAttach* arena) {
    if (baseToEntry) {
        int n = get_entries(info, out, arena);
        return n < 0 ? 0 : n;
    }
    *out = nullptr;
    uint32_t entry = entry_of_base_id(info);
    if (entry == ACE_NO_OFFSET || entry >= entry_end()) return 0;
    auto* r = static_cast<uint32_t*>(arena->malloc(sizeof(uint32_t)));
    r[0] = entry;
    *out = r;
    return 1;
}

int DastInstantFieldExt::row_infos(uint32_t row, const uint32_t** out, AceAttach* arena) {
    return get_base_ids(row, out, arena, nullptr, 0, false);
}

int DastInstantFieldExt::alias_pairs(uint32_t base_id, const uint32_t** out, AceAttach* arena) {
    std::vector<std::pair<uint32_t, int>> pairs;
    int n = get_alias_infos(base_id, &pairs);
    *out = nullptr;
    if (n <= 0) return 0;
    // Flattens the pairs, so one pair 52 and 2 gives the values 52, 2 and the result 2. The result
    // counts values, not pairs.
    auto* values = static_cast<uint32_t*>(arena->malloc(int64_t(2 * n) * int64_t(sizeof(uint32_t))));
    for (int i = 0; i < n; ++i) {
        values[2 * i] = pairs[i].first;
        values[2 * i + 1] = static_cast<uint32_t>(pairs[i].second);
    }
    *out = values;
    return 2 * n;
}

int DastInstantFieldExt::info_range(uint32_t info, uint32_t* from, uint32_t* to) {
    uint32_t a = interval_start(info), b = interval_end(info);
    // An empty range, with both ends equal, is accepted. Unknown or inverted ends are refused and
    // leave the outputs unset.
    if (a == ACE_NO_OFFSET || b == ACE_NO_OFFSET || a > b) return -1;
    *from = a;
    *to = b;
    return 0;
}

int DastInstantFieldExt::num_intervals() const {
    auto* self = const_cast<DastInstantFieldExt*>(this);
    return entryToRecord ? static_cast<int>(self->entry_end() - firstEntryId) : 0;
}

uint32_t DastInstantFieldExt::end_offset() const {
    return const_cast<DastInstantFieldExt*>(this)->record_end();
}

// Like end_offset, this is the record after the last visible one. It counts from record 0 and so
// includes the records before firstRecordId.
uint32_t DastInstantFieldExt::num_records() const {
    return const_cast<DastInstantFieldExt*>(this)->record_end();
}

bool DastInstantFieldExt::has_values() const {
    // Under a snapshot the answer is the one stored when the snapshot was made, so a value added
    // later doesn't change it.
    if (toRecordId != ACE_NO_OFFSET) return hasDataLoaded;
    return sharedDataLoad && ace_shared_load(&sharedDataLoad->flag) != 0;
}

uint32_t DastInstantFieldExt::first_record(uint32_t value) const {
    return const_cast<DastInstantFieldExt*>(this)->interval_start(value);
}

uint32_t DastInstantFieldExt::end_record(uint32_t value) const {
    uint32_t end = const_cast<DastInstantFieldExt*>(this)->interval_end(value);
    // Without a known end the start is given, which makes the interval empty.
    return end == ACE_NO_OFFSET ? first_record(value) : end;
}

// ---- snapshots -------------------------------------------------------------

unsigned DastInstantFieldExt::snapshot_size() {
    // Three cells belong to the extension itself: the data flag, the record end and the base id
    // end. The number has to match what create_snapshot writes and clean_snapshot steps over.
    unsigned n = 3;
    for_parts(this, [&](AceSnapshotInterface* p, const char*) { n += p->snapshot_size(); });
    return n;
}

// Writes the extension's three cells, then lets each part write its own, and returns the number of
// cells used.
int DastInstantFieldExt::create_snapshot(int** cursor) {
    if (!cursor || !*cursor) return -1;
    uint32_t loaded = sharedDataLoad ? ace_shared_load(&sharedDataLoad->flag) : 0;
    uint32_t records = firstRecordId + live_entries();
    // Reads the live counter and not get_num_base_ids, which would give the end of an active
    // snapshot.
    uint32_t ids = sharedItem ? ace_shared_load(&sharedItem->counter) + 1 : firstBaseId;
    ace_put_int_advance(cursor, static_cast<int>(loaded != 0));
    ace_put_int_advance(cursor, static_cast<int>(records));
    ace_put_int_advance(cursor, static_cast<int>(ids));
    verbose("Create", "hasDataLoaded", loaded != 0);
    verbose("Create", "toRecordId", records);
    verbose("Create", "numBaseIds", ids);
    int n = 3;
    for_parts(this, [&](AceSnapshotInterface* p, const char*) { n += p->create_snapshot(cursor); });
    return n;
}

// Reads the cells in the order create_snapshot wrote them. From then on, the record end and the
// base id end take the place of the live counts in the readers.
int DastInstantFieldExt::activate_snapshot(int** cursor) {
    if (!cursor || !*cursor) return 0;
    hasDataLoaded = ace_get_int_advance(cursor) != 0;
    toRecordId = static_cast<uint32_t>(ace_get_int_advance(cursor));
    numBaseIds = static_cast<uint32_t>(ace_get_int_advance(cursor));
    // A damaged cell cannot widen what the reader sees beyond the live counts.
    if (sharedItem && numBaseIds != ACE_NO_OFFSET)
        numBaseIds = std::min(numBaseIds, ace_shared_load(&sharedItem->counter) + 1);
    verbose("Activate", "hasDataLoaded", hasDataLoaded);
    verbose("Activate", "toRecordId", toRecordId);
    verbose("Activate", "numBaseIds", numBaseIds);
    int n = 3;
    for_parts(this, [&](AceSnapshotInterface* p, const char*) { n += p->activate_snapshot(cursor); });
    return n;
}

int DastInstantFieldExt::release_snapshot() {
    // ACE_NO_OFFSET in the two ends is the mark for no snapshot and sends the readers back to the
    // live counts.
    toRecordId = ACE_NO_OFFSET;
    numBaseIds = ACE_NO_OFFSET;
    hasDataLoaded = false;
    verbose("Release", "hasDataLoaded", 0);
    verbose("Release", "toRecordId", toRecordId);
    verbose("Release", "numBaseIds", numBaseIds);
    int rc = 0;
    for_parts(this, [&](AceSnapshotInterface* p, const char* what) {
        // The first failure becomes the result, and the parts after it are not called.
        if (rc == 0 && p->release_snapshot() < 0) rc = ace_check_failed(__FILE__, __LINE__, what, -1, -1);
    });
    return rc;
}

int DastInstantFieldExt::clean_snapshot(int** cursor) {
    // Steps over the extension's own cells without changing them, so that the first part finds the
    // cursor at its own cells. The snapshot values held in this object stay as they are;
    // release_snapshot resets those.
    if (cursor && *cursor) *cursor += 3;
    verbose("Clean", "hasDataLoaded", hasDataLoaded);
    verbose("Clean", "toRecordId", toRecordId);
    verbose("Clean", "numBaseIds", numBaseIds);
    int n = 3;
    for_parts(this, [&](AceSnapshotInterface* p, const char*) { n += p->clean_snapshot(cursor); });
    return n;
}
