// DareSessionContext: the set of records a session's selections leave, and
// DareSessionTimer: the session's time budget.
//
// The context keeps one record list (DastInfoList) per node of the active
// combination's logic: a selection puts a field's list at its node, the
// logic combines the lists up to the root, and slot 0 (the root's list) is
// the current context. A base record list (a loaded deletion set, a copied
// result) is intersected with every context. Record ids count from 1; an
// unrestricted context stands for every record of the base.
//
//   DareSessionContext ctx;
//   ctx.init(logic, numRecords);
//   ctx.select_field(logic.find_id("city"), cityRecords);
//   ctx.get_size();   // records left; -1 while unrestricted
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "ace/core/mem.h"
#include "dare/result/dare_logic.h"
#include "dast/method/dast_info_list.h"

class ContextSorter;

class DareSessionContext {
  public:
    DareSessionContext() = default;
    DareSessionContext(const DareSessionContext&) = delete;
    DareSessionContext& operator=(const DareSessionContext&) = delete;

    // Takes a copy of logic and one empty record list per logic node; limit
    // is one past the highest record id (the complements of not-nodes end
    // there). Unrestricted afterwards. 0.
    int init(const DareLogic& logic, uint32_t limit);
    // A copy of other's logic, record limit and base record list, with empty
    // record lists (time section "CONTEXT_CLONE"). 0.
    int clone(const DareSessionContext& other);

    // Restriction count from the masks (+1 with a base record list); with a
    // base record list, slot 0 becomes its intersection with slot 0 (or a
    // copy of it while slot 0 is absent). The new count.
    int recount();
    // Unrestricted again; a base record list stays.
    void reset();
    // Removes the base record list, then reset.
    void drop_base_list();
    // Copies list as the base record list, then recount. 0.
    int set_base_list(const DastInfoList& list);

    // Stages list at slot i while no field restricts the context (counts are
    // recomputed by the next selection). 0; -1 once a field restricts it or
    // for i outside 0..slots-1.
    int stage_field_list(int i, const DastInfoList& list);
    // Selections: the logic combines the record lists with list at slot i
    // (select_field), with the list already at slot i (select_with), or with
    // every staged list (select_staged, -1 when none is staged); slot 0
    // becomes a range list. The new restriction count; -1 for i outside
    // 1..slots-1.
    int select_field(int i, const DastInfoList& list);
    int select_with(int i);
    int select_staged();

    // Moves a restricted context to other records through context sorters:
    // first (null: none) maps record ids of the records searched so far to
    // the sorted list (the records folded under each id; without an
    // abstraction map, the ids themselves), which is kept; second (null:
    // none) maps that list to the new context (each record's abstract
    // record; without it the sorted list itself). Slot 0 becomes a range
    // list, and so does every other present slot, mapped the same way: the
    // fields selected before keep restricting later selections. A base
    // record list is rebuilt from its unsorted copy through second. Nothing
    // happens without sorters or while unrestricted. 0.
    int apply_sorters(const ContextSorter* first, const ContextSorter* second);
    // The limit of the complements of not-nodes (one past the highest
    // record id), for a base of another size.
    void set_record_limit(uint32_t limit) { recordLimit = limit; }
    // The list the first sorter made in the last apply_sorters; null when
    // none was made since the last reset.
    const DastInfoList* sorted_list() const { return hasSorted ? &sorted : nullptr; }

    // -1 while unrestricted, else the number of records of slot 0.
    int64_t get_size();
    // Unrestricted: the ids 1..n in a new array of arena; restricted: 0 when
    // a positive limit is below the size, else the ids of slot 0. The count;
    // *ids null for none.
    int get_ids(const uint32_t** ids, int n, AceAttach* arena, int limit);
    // 1 while unrestricted, else whether list and slot 0 share a record id.
    int has_hits_in_context(const DastInfoList& list) const;

    int restriction_count() const { return restrictions; }
    DareMask get_masks() const { return masks; }
    int slot_count() const { return (int)lists.size(); }
    const DastInfoList& slot(int i) const { return lists[size_t(i)]; }
    const DastInfoList* base_list() const { return hasBase ? &baseList : nullptr; }
    const DareLogic& get_logic() const { return logic; }

  private:
    // The lists of every slot made empty (absent) for n slots.
    void empty_slots(int n);
    // Runs a logic selection's result into the masks and slot 0.
    int after_selection(DareMask known, const DastInfoList& root);

    AceAttach arena;        // lists made by selections and sorters
    AceAttach listArena;    // the copy of the base record list (unsorted)
    AceAttach sortedArena;  // the base record list rebuilt by a sorter
    int restrictions = 0;
    DareMask masks;
    std::vector<DastInfoList> lists;
    DastInfoList baseList;
    DastInfoList unsortedBase;  // the base record list as it was given
    DastInfoList sorted;        // made by the first sorter (in arena)
    bool hasSorted = false;
    bool hasBase = false;
    bool staged = false;
    DareLogic logic;
    uint32_t recordLimit = 1;
    int64_t cachedSize = -1;
};

class DareSessionTimer {
  public:
    // A clock in milliseconds; tests may replace the monotonic clock.
    using Clock = std::function<int64_t()>;

    // Names the timer and sets the run time (milliseconds); the allowed and
    // usable times are the whole run time until the first reset.
    void init(const char* name, int64_t run_ms);
    // Allowed and usable time become run / 10 * (level + 1) for level 0..9,
    // the whole run time for 10 or more, run / 10 below 0; the timer
    // restarts.
    void reset(int level);
    // Allowed (usable) time minus the time elapsed, at least 0.
    int64_t get_remaining_time() const;
    int64_t get_usable_time() const;
    bool is_running() const { return running; }
    // The usable time becomes elapsed + (allowed - elapsed) * percent / 100,
    // at most the allowed time.
    void limit_time(int percent);

    int64_t get_run_time() const { return runMs; }
    int64_t get_allowed_time() const { return allowedMs; }
    const char* get_name() const { return name; }
    // Replaces the clock (null: the monotonic clock again); its reading now
    // is the new start.
    void set_clock(Clock c) {
        clock = std::move(c);
        if (clock) clockStart = clock();
    }

  private:
    int64_t elapsed() const;

    const char* name = "session";
    int64_t runMs = 10000;
    int64_t allowedMs = 10000;
    int64_t usableMs = 10000;
    int64_t startTicks = 0;
    int64_t clockStart = 0;
    bool running = false;
    Clock clock;
};
