// DimeEntryIndex: which entry of a dictionary holds each instant base id.
//
// An instant extension over a dictionary (the built entries and the instant
// ones that continue them) lists per entry the base ids instant update added
// to it (an AceInstMultiInfo the extension keeps) and, in revList, per
// instant base id from firstBaseId on its entry (ACE_NO_OFFSET for none).
// The extension names its list and the list's add text; the check reports
// name the extension's file and line.
#pragma once

#include <cstdint>

#include "ace/core/exception.h"
#include "ace/instant/file_map_array.h"
#include "ace/instant/file_map_mem.h"
#include "ace/instant/inst_multi_info.h"

class AceAttach;

class DimeEntryIndex {
  public:
    // Over mem: the built dictionary's entry count and the first instant base id.
    DimeEntryIndex(AceFileMapMem* mem, unsigned entries, unsigned first)
        : revList(mem, "ARRAL", 1024, ACE_NO_OFFSET), numEntries(entries), firstBaseId(first) {}

    // The entry of an instant base id; -1 when it has none.
    int entry_of(unsigned base_id) {
        if (base_id < firstBaseId) return -1;
        const uint32_t entry = revList.get(base_id - firstBaseId);
        return entry == ACE_NO_OFFSET ? -1 : static_cast<int>(entry);
    }

    // The string of an instant base id in lat: the built dictionary's entry
    // string, or the instant part's; null when the base id has no entry.
    template <class Built, class Instant>
    const char* show_entry(unsigned base_id, const Built& built, Instant& instant, AceAttach* lat) {
        const int entry = entry_of(base_id);
        if (entry < 0) return nullptr;
        if (static_cast<unsigned>(entry) < numEntries) return built.get_entry(entry, lat);
        return instant.get_string(entry, lat);
    }

    AceFileMapArray<uint32_t> revList;  // base id - firstBaseId -> entry; -1 for none
    unsigned numEntries;                // entries of the built dictionary when the extension was made
    unsigned firstBaseId;               // the first instant base id

  protected:
    // base_id for entry: appended to the entry's base ids in infos and
    // recorded in revList. 0, or -1 after a check report at file and line:
    // addText (with the entry) or the reverse list's set (with base_id).
    int add_base_id(const char* file, int line, AceInstMultiInfo* infos, const char* addText, unsigned entry,
                    unsigned base_id) {
        if (infos->add_info(entry, base_id) < 0) return ace_check_failed(file, line, addText, entry, -1);
        if (base_id >= firstBaseId && revList.set(base_id - firstBaseId, entry) < 0)
            return ace_check_failed(file, line, "revList->set(base_id - firstBaseId, entry)", base_id, -1);
        return 0;
    }
};
