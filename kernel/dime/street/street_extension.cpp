// The street method's instant-update extension.
#include "dime/street/street_extension.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "ace/container/id_map.h"
#include "ace/core/exception.h"
#include "ace/core/time_analysis.h"
#include "tera/compare/eval.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

// Keeps the streets and stems added after the main index was built and blends them into its scans.
// Entry ids continue from first_base_id and stem ids from num_main_stems, so an id alone tells
// which side holds it. add_entry fills the string stores, the stem automaton and the links between
// entry and stem in both directions. On recall, scan_stems merges the instant stem hits into the
// graph of the caller, and resolve_stem_graph replaces stem ids by the entry ids of both sides.
DimeStreetMethodExt::DimeStreetMethodExt(AceFileMapMem* mem, unsigned first, unsigned stems,
                                         const TeraMap* map)
    : stemAuto(map, mem, 0, nullptr),
      stringStore(mem, first),
      stemStrings(mem, stems),
      affixByBaseId(mem, "ARRAI", 1024, ACE_NO_OFFSET),
      baseIdByStem(mem, 0),
      stemByBaseId(mem, "ARRAI", 1024, ACE_NO_OFFSET),
      first_base_id(first),
      num_main_stems(stems) {}

// One list serves both creating and loading, so a new part has to be entered here with a report
// text for each.
int DimeStreetMethodExt::open_parts(DimeOpen how) {
    return DIME_OPEN_PARTS(how, {&stemAuto, "stemAuto.ext_create()", "stemAuto.ext_load()"},
                           {&stringStore, "stringStore.create()", "stringStore.load()"},
                           {&stemStrings, "stemStrings.create()", "stemStrings.load()"},
                           {&affixByBaseId, "affixByBaseId.create()", "affixByBaseId.load()"},
                           {&baseIdByStem, "baseIdByStem.create()", "baseIdByStem.load()"},
                           {&stemByBaseId, "stemByBaseId.create()", "stemByBaseId.load()"});
}

// Stores one street under an id not used yet. Ids must rise: with first_base_id 1000 and three
// strings stored, next is 1003, so 1002 is refused, while 1005 is taken if MAX_GAP allows a gap of
// 2. When the record names a stem without an id, the new stem id is written back to the record.
int DimeStreetMethodExt::add_entry(DimeStreetRecord* record, unsigned entry) {
    const unsigned next = first_base_id + stringStore.num_entries();
    if (entry < first_base_id || entry < next || entry - next > MAX_GAP)
        return ace_check_failed(__FILE__, __LINE__, "entry id in the instant range", entry, -1);
    // The id of a string follows from its place in the store, so skipped ids are filled with empty
    // strings. For entry 1005 in the example these are 1003 and 1004.
    while (first_base_id + stringStore.num_entries() < entry)
        if (stringStore.add("") == ACE_NO_OFFSET) return ACE_FAILED("stringStore.add(\"\")", -1);
    if (stringStore.add(record->street ? record->street : "") == ACE_NO_OFFSET)
        return ACE_FAILED("stringStore.add(street)", -1);
    // A stem id of 0 or more means that the stem is known already; then only the links further
    // down are made.
    if (record->stem_id < 0 && record->stem) {
        const unsigned id = stemStrings.add(record->stem);
        if (id == ACE_NO_OFFSET) return ACE_FAILED("stemStrings.add(stem)", -1);
        record->stem_id = static_cast<int>(id);
        // The automaton must know the stem under the same id as stemStrings, since a scan yields
        // ids and get_stem_string turns them back into text.
        if (stemAuto.append_entry(id, record->stem) < 0)
            return ACE_FAILED("stemAuto.append_entry(id, stem)", -1);
    }
    const unsigned index = entry - first_base_id;
    // An affix id of -1 is stored as 0xFFFFFFFF and comes back from get_affix_id as -1. The stem
    // id below is kept in the same way.
    affixByBaseId.set(index, static_cast<uint32_t>(record->affix_id));
    // An entry without a stem is left out of the stem's list, but stemByBaseId still records its
    // -1 for the lookup in the other direction.
    if (record->stem_id >= 0 && baseIdByStem.add_info(static_cast<unsigned>(record->stem_id), entry) < 0)
        return ACE_FAILED("baseIdByStem.add_info(stem_id, entry)", -1);
    stemByBaseId.set(index, static_cast<uint32_t>(record->stem_id));
    return 0;
}

// Makes each of two stems reachable through the other at the same penalty. A null text or two
// equal strings is no error and changes nothing.
int DimeStreetMethodExt::add_stem_alias(const char* stem, const char* alias, int penalty) {
    if (!stem || !alias || strcmp(stem, alias) == 0) return 0;
    // An alias not stored here yet gets a stem id and an automaton entry of its own, so that a
    // scan can hit it.
    if (!stemStrings.contains(alias)) {
        const unsigned id = stemStrings.add(alias);
        if (id == ACE_NO_OFFSET || stemAuto.append_entry(id, alias) < 0)
            return ACE_FAILED("stemAuto.append_entry", -1);
    }
    if (stemAuto.add_alias(stem, alias, penalty) < 0 || stemAuto.add_alias(alias, stem, penalty) < 0)
        return ACE_FAILED("stemAuto.add_alias(stem, alias, penalty)", -1);
    return 0;
}

// The answer -1 stands both for a built entry, which this extension does not hold, and for an
// instant one without an affix. A caller has to tell the sides apart by first_base_id.
int DimeStreetMethodExt::get_affix_id(unsigned entry) {
    if (entry < first_base_id) return -1;
    const uint32_t v = affixByBaseId.get(entry - first_base_id);
    return v == ACE_NO_OFFSET ? -1 : static_cast<int>(v);
}

int DimeStreetMethodExt::get_stem_id(unsigned entry) {
    if (entry < first_base_id) return -1;
    const uint32_t v = stemByBaseId.get(entry - first_base_id);
    return v == ACE_NO_OFFSET ? -1 : static_cast<int>(v);
}

const char* DimeStreetMethodExt::get_string(unsigned entry, AceAttach* arena) {
    return entry < first_base_id ? nullptr : stringStore.get(entry, arena);
}

// Null for a stem id below num_main_stems, as the text of a built stem is not kept here.
const char* DimeStreetMethodExt::get_stem_string(unsigned stem, AceAttach* arena) {
    return stem < num_main_stems ? nullptr : stemStrings.get(stem, arena);
}

// Takes the first id when the automaton gives several, and -1 for a null stem or no match.
int DimeStreetMethodExt::find_stem_id(const char* stem) {
    if (!stem) return -1;
    AceAttach arena;
    unsigned* infos = nullptr;
    const int n = stemAuto.get_infos(stem, &infos, &arena);
    return n > 0 && infos ? static_cast<int>(infos[0]) : -1;
}

// Scans into a graph of its own, so that aliases and resolving touch only the instant hits. The
// hits reach stem_graph in the merge at the end, so a scan that fails earlier adds nothing to it.
int DimeStreetMethodExt::scan_stems(TeraScanGraph* stem_graph, int max_edit, bool detect, bool complete) {
    time_analysis_open("SCAN_INSTANT_STEMS", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd section(1);
    TeraScanGraph* inst = TeraScanGraph::copy_settings(stem_graph, false);
    if (!inst) return ACE_FAILED("inst_graph = copy_settings(stem_graph)", -1);
    std::unique_ptr<TeraScanGraph, void (*)(TeraScanGraph*)> owned(inst, TeraScanGraph::release);
    // Detection gives 0x8, or 0x1008 when completing; otherwise the value is 0x40C or 0x140C.
    const int options = (complete ? 0x1000 : 0) + (detect ? 8 : 0x40C);
    if (stemAuto.scan(inst, TeraEval::REDUNDANT, options, max_edit, 100, nullptr, nullptr) < 0)
        return ACE_FAILED(
            "stemAuto.scan(&inst_graph, TeraEval::REDUNDANT, options, max_edit, 100, split_res)", -1);
    if (detect) {
        if (stemAuto.add_aliases(inst, 0) < 0) return ACE_FAILED("stemAuto.add_aliases(&inst_graph, 0)", -1);
    } else {
        // Outside detection the aliases are added result by result, skipping edges that have none.
        for (int i = 0; i < inst->num_nodes; ++i)
            for (TeraScanGraph::Edge* e = inst->nodes[i].edges; e; e = e->next)
                if (e->result && stemAuto.add_aliases(e->result, 0) < 0)
                    return ACE_FAILED("stemAuto.add_aliases(result, 0)", -1);
    }
    // Resolving comes after the aliases so that the candidates they add are resolved as well.
    if (stemAuto.resolve(inst) < 0) return ACE_FAILED("stemAuto.resolve(&inst_graph)", -1);
    inst->remove_empty_edges();
    // The merge takes over the instant graph, so the holder has to let go of it here.
    TeraScanGraph::merge_graphs(stem_graph, owned.release());
    return 0;
}

// Replaces the ids in place, so the candidates must still hold stem ids on entry. With main null
// only instant entries are found.
int DimeStreetMethodExt::resolve_stem_graph(TeraScanGraph* graph, const AceIdMap* main) {
    // The candidates hold stem ids (main or instant); each becomes the entry
    // ids of its stem: the built entries of main and the instant ones.
    graph->clear_resolved();
    AceAttach scratch;
    std::vector<unsigned> entries;
    for (int i = 0; i < graph->num_nodes; ++i)
        for (TeraScanGraph::Edge* e = graph->nodes[i].edges; e; e = e->next) {
            if (!e->result) continue;
            for (TeraCandGroup* grp = e->result->groups; grp; grp = grp->next)
                for (TeraCand* c = grp->head; c; c = c->next) {
                    const unsigned* stems = nullptr;
                    const int n = c->get_infos(&stems);
                    entries.clear();
                    for (int k = 0; k < n; ++k) {
                        // Both sides are asked for each stem, because an instant entry may hang on
                        // a built stem: add_entry keeps a stem id it is given.
                        const AceIdValues built = main ? main->get_values(stems[k]) : AceIdValues{0, nullptr};
                        for (unsigned j = 0; j < built.count; ++j) entries.push_back(built.values[j]);
                        unsigned* ids = nullptr;
                        int flag = 0;
                        const int m = baseIdByStem.get_infos(stems[k], &ids, &scratch, &flag);
                        for (int j = 0; j < m && ids; ++j) entries.push_back(ids[j]);
                    }
                    // Stems of one candidate can lead to the same entry: {12, 30} and {30, 1001}
                    // become {12, 30, 1001}.
                    std::sort(entries.begin(), entries.end());
                    entries.erase(std::unique(entries.begin(), entries.end()), entries.end());
                    unsigned* list = nullptr;
                    if (!entries.empty()) {
                        // The list goes into the arena of the result, since entries is reused for
                        // the next candidate and scratch ends with this call.
                        list = static_cast<unsigned*>(
                            e->result->arena.malloc(entries.size() * sizeof(unsigned)));
                        if (!list) return ACE_FAILED("graph->resolve_ext(main_info, &baseIdByStem)", -1);
                        std::copy(entries.begin(), entries.end(), list);
                    }
                    // A candidate whose stems have no entry stays in its group, with a count of 0
                    // and a null list.
                    c->set_infos(static_cast<int>(entries.size()), list);
                }
            e->result->flags |= TeraResult::FLAG_RESOLVED;
        }
    graph->state |= TeraScanGraph::STATE_RESOLVED;
    return 0;
}

// Adds up the same four parts that the other snapshot methods handle; a part added to one method
// has to be added to all of them, or the size no longer fits. affixByBaseId and stemByBaseId take
// no part.
unsigned DimeStreetMethodExt::snapshot_size() {
    return stemAuto.snapshot_size() + stringStore.snapshot_size() + stemStrings.snapshot_size() +
           baseIdByStem.snapshot_size();
}

int DimeStreetMethodExt::create_snapshot(int** cursor) {
    return stemAuto.create_snapshot(cursor) + stringStore.create_snapshot(cursor) +
           stemStrings.create_snapshot(cursor) + baseIdByStem.create_snapshot(cursor);
}

int DimeStreetMethodExt::activate_snapshot(int** cursor) {
    return stemAuto.activate_snapshot(cursor) + stringStore.activate_snapshot(cursor) +
           stemStrings.activate_snapshot(cursor) + baseIdByStem.activate_snapshot(cursor);
}

// The first part that fails ends the release, and the parts after it are not asked in this call.
int DimeStreetMethodExt::release_snapshot() {
    if (stemAuto.release_snapshot() < 0) return ACE_FAILED("stemAuto.release_snapshot()", -1);
    if (stringStore.release_snapshot() < 0) return ACE_FAILED("stringStore.release_snapshot()", -1);
    if (stemStrings.release_snapshot() < 0) return ACE_FAILED("stemStrings.release_snapshot()", -1);
    if (baseIdByStem.release_snapshot() < 0) return ACE_FAILED("baseIdByStem.release_snapshot()", -1);
    return 0;
}

int DimeStreetMethodExt::clean_snapshot(int** cursor) {
    return stemAuto.clean_snapshot(cursor) + stringStore.clean_snapshot(cursor) +
           stemStrings.clean_snapshot(cursor) + baseIdByStem.clean_snapshot(cursor);
}
