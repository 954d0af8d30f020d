// The postcode method's instant-update extension.
#include "dime/words/postcode_extension.h"

#include <cstring>
#include <memory>
#include <string>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/map.h"

// Initialisers use the parameter m, not the member map, because map is declared after instAuto and
// is not yet set when instAuto is built. autoToBase starts at id 0, baseToAuto at the first
// instant base id. sharedAutoId stays null until create() or load(), and until then insert()
// fails.
DimePostCodeExt::DimePostCodeExt(AceFileMapMem* mem, unsigned entries, unsigned first, const TeraMap* m,
                                 bool backward)
    : mapMem(mem),
      instAuto(m, mem, backward ? TeraAutoInstant::BACKWARD : 0, nullptr),
      autoToBase(mem, 0),
      baseToAuto(mem, first),
      aliasIndicator(mem, "ARRAT", 1024, static_cast<uint8_t>(UNSET)),
      sharedAutoId(nullptr),
      map(m),
      mainEntries(entries),
      firstInstantId(first) {}

// Creating and attaching share this one list, so the order of items in the arena is the same for
// both. Moving a part would make load() meet the wrong item in an arena already written.
int DimePostCodeExt::open_parts(DimeOpen how) {
    return DIME_OPEN_PARTS(how, {&instAuto, "instAuto.ext_create()", "instAuto.ext_load()"},
                           {&autoToBase, "autoToBase.create()", "autoToBase.load()"},
                           {&baseToAuto, "baseToAuto.create()", "baseToAuto.load()"},
                           {&aliasIndicator, "aliasIndicator.create()", "aliasIndicator.load()"});
}

int DimePostCodeExt::create() {
    if (!mapMem) return ACE_FAILED("mapMem", 0);
    if (open_parts(DimeOpen::CREATE) < 0) return -1;
    // The counter comes after the four parts, and load() attaches it at the same place.
    sharedAutoId = mapMem->create_item<AutoIdCountShare>();
    if (!sharedAutoId) return ACE_FAILED("sharedAutoId = mapMem->create_item<AutoIdCountShare>()", 0);
    return 0;
}

int DimePostCodeExt::load() {
    if (!mapMem) return ACE_FAILED("mapMem", 0);
    if (open_parts(DimeOpen::LOAD) < 0) return -1;
    sharedAutoId = mapMem->attach_item<AutoIdCountShare>();
    if (!sharedAutoId) return ACE_FAILED("sharedAutoId = mapMem->attach_item<AutoIdCountShare>()", 0);
    // Markers are only set for ids the counter handed out.
    if (aliasIndicator.count() > num_ids() + 1) {
        // The limit allows for slot 0, which no id uses: with the counter at 5 the ids are 1 to 5,
        // and up to 6 markers are accepted. Clearing the pointer makes num_ids() answer 0 and
        // insert() fail after a refused load.
        sharedAutoId = nullptr;
        return ACE_FAILED("aliasIndicator.count() <= sharedAutoId->count + 1", aliasIndicator.count());
    }
    return 0;
}

// The limit is a base id, so it applies to autoToBase; instAuto is keyed by automaton ids and
// stays fully visible. A string whose records are all hidden is still matched, but resolve() drops
// it for want of base ids.
int DimePostCodeExt::set_from_limit(unsigned base_id) {
    autoToBase.blend(base_id);
    instAuto.blend(0);
    return 0;
}

int DimePostCodeExt::insert(unsigned base_id, const char* code) {
    if (!code) return -1;
    // baseToAuto holds the instant base ids only.
    if (base_id < firstInstantId) return ACE_FAILED("base_id >= firstInstantId", base_id);
    if (!sharedAutoId) return ACE_FAILED("sharedAutoId", 0);
    AceAttach lat;
    // The normalized text may lie in lat, so lat has to live until both insert_postcode() calls
    // are done.
    const char* mapped = map ? map->normalize(code, 1, &lat) : code;
    if (!mapped) return ACE_FAILED("mapped = map->normalize(postcode, 1)", 0);
    if (insert_postcode(base_id, mapped, CODE) < 0)
        return ACE_FAILED("insert_postcode(base_id, postcode, 0)", -1);
    // Tests the normalized text, not the input. "01234" is entered as a code and "1234" as its
    // alias; "012" still gets the alias "12", but "01" gets none.
    if (mapped[0] == '0' && std::strlen(mapped) >= 3 && insert_postcode(base_id, mapped + 1, ALIAS) < 0)
        return ACE_FAILED("insert_postcode(base_id, leading_zero_alias, 1)", -1);
    return 0;
}

// One string can hold two ids, one per kind: "1234" may be a code of its own and the alias of
// "01234". The marker of each id found decides whether base_id joins it or a new id is made.
int DimePostCodeExt::insert_postcode(unsigned base_id, const char* text, int kind) {
    AceAttach lat;
    unsigned* ids = nullptr;
    const int n = instAuto.get_infos(text, &ids, &lat);
    if (n >= 3) {
        AceReporter::printf(AceReporter::follow_default(), "ambiguous auto ids in postcode extension\n");
        return -1;
    }
    for (int k = 0; k < n; k++) {
        // 0xFFFFFFFF marks the end of the ids, so nothing after it is read.
        if (ids[k] == 0xFFFFFFFFu) break;
        if (marker(ids[k]) == kind) {
            // Both directions are written: resolve() goes from automaton id to base ids,
            // first_auto_id() the other way.
            if (autoToBase.add_info(ids[k], base_id) < 0)
                return ACE_FAILED("autoToBase.add_info(id, base_id)", -1);
            if (baseToAuto.add_info(base_id, ids[k]) < 0)
                return ACE_FAILED("baseToAuto.add_info(base_id, id)", -1);
            return 0;
        }
    }
    // A new id from the shared counter: two inserters never get the same one.
    uint32_t seen = ace_shared_load(&sharedAutoId->count);
    // The body is empty because a failed exchange puts the current count into seen, and the next
    // round tries with that. The bound keeps ids at 0x7FFFFFFE or less, so they fit an int and
    // never equal the 0xFFFFFFFF end mark.
    while (seen < 0x7FFFFFFEu && !ace_shared_cas(&sharedAutoId->count, &seen, seen + 1)) {
    }
    if (seen >= 0x7FFFFFFEu) return ACE_FAILED("auto id in range", seen);
    const unsigned id = seen + 1;
    // From here the id is used up: if this or a later step fails, the counter is not turned back
    // and the id is left as a gap.
    if (instAuto.append_entry(id, text) < 0)
        return ACE_FAILED("instAuto.append_entry(orig_auto_id, postcode_str)", -1);
    if (autoToBase.add_info(id, base_id) < 0) return ACE_FAILED("autoToBase.add_info(id, base_id)", -1);
    if (baseToAuto.add_info(base_id, id) < 0) return ACE_FAILED("baseToAuto.add_info(base_id, id)", -1);
    if (aliasIndicator.set(id, static_cast<uint8_t>(kind)) < 0)
        return ACE_FAILED("aliasIndicator.set(id, kind)", -1);
    return 0;
}

int DimePostCodeExt::marker(unsigned auto_id) {
    return aliasIndicator.get(auto_id);
}

unsigned DimePostCodeExt::num_ids() const {
    return sharedAutoId ? ace_shared_load(&sharedAutoId->count) : 0;
}

// Walks the groups best first and turns each automaton id into a candidate of its own in a new
// result, which the caller owns. The input result is reordered by high_first() but not freed.
TeraResult* DimePostCodeExt::resolve(TeraResult* inst) {
    if (!inst) return nullptr;
    std::unique_ptr<TeraResult> out(TeraResult::copy_settings(inst->query_text, inst));
    inst->high_first();
    for (TeraCandGroup* g = inst->groups; g; g = g->next) {
        for (const TeraCand* c = g->head; c; c = c->next) {
            const unsigned* ids = nullptr;
            const int n = c->get_infos(&ids);
            // The quality is asked again for each id, since every candidate added can change the
            // answer.
            for (int k = 0; k < n && out->accept_quality(g->quality); k++) {
                std::string text = tera_cand_text(c->string);
                if (marker(ids[k]) == ALIAS) {
                    int length = 0;
                    const char* key = tera_cand_key(c->string, &length);
                    // An alias was stored without its zero, so it is put back for display: key
                    // "1234" gives "01234|" followed by the candidate's text.
                    std::string aliased(1, '0');
                    aliased.append(key, static_cast<size_t>(length));
                    aliased += '|';
                    aliased += text;
                    text = std::move(aliased);
                }
                unsigned* bases = nullptr;
                // The base ids go into the arena of out, so they live as long as the candidate
                // that points to them. None visible means no candidate.
                const int m = autoToBase.get_infos(ids[k], &bases, &out->arena, nullptr);
                if (m <= 0) continue;
                char* s = out->arena.strdup(text.c_str(), -1);
                out->add(g->quality, TeraCand::create(s, m, bases));
            }
        }
    }
    out->flags |= TeraResult::FLAG_RESOLVED;
    return out.release();
}

// Replaces results edge by edge, and edges without one are passed over. The state bit is set only
// after the whole graph is done.
int DimePostCodeExt::resolve(TeraScanGraph* graph) {
    if (!graph) return -1;
    for (int i = 0; i < graph->num_nodes; i++)
        for (TeraScanGraph::Edge* e = graph->nodes[i].edges; e; e = e->next) {
            if (!e->result) continue;
            TeraResult* r = resolve(e->result);
            if (!r) return -1;
            e->replace_result(r);
        }
    graph->state |= TeraScanGraph::STATE_RESOLVED;
    return 0;
}

int DimePostCodeExt::instant_resolve(TeraResult* main, TeraResult* resolved) {
    // Ownership is taken before the checks, so resolved is deleted on the -1 return as well.
    std::unique_ptr<TeraResult> owned(resolved);
    if (!main) return -1;
    if (!resolved) return 0;
    resolved->high_first();
    for (TeraCandGroup* g = resolved->groups; g; g = g->next) {
        const int q = g->quality;
        TeraCand* c = g->detach_cands();
        while (c) {
            // The link is saved and cleared first, because add() puts the candidate into a list of
            // main.
            TeraCand* next = c->next;
            c->next = nullptr;
            main->add(q, c);
            c = next;
        }
    }
    // The moved candidates still point to strings and base ids in the arena of resolved, so main
    // must take that arena over before resolved is deleted on return.
    main->adopt_arena(resolved);
    return 0;
}

int DimePostCodeExt::first_auto_id(unsigned base_id) {
    if (base_id < firstInstantId) return -1;
    const unsigned id = baseToAuto.get_first_info(base_id);
    return id == 0xFFFFFFFFu ? -1 : static_cast<int>(id);
}

const char* DimePostCodeExt::entry_string(int number, AceAttach* arena) {
    // Instant entries are numbered on from the main ones while automaton ids start at 1: with 1000
    // main entries, number 1000 is id 1 and 999 gives null. The wide signed type keeps a number
    // below mainEntries negative instead of wrapping round.
    const long long id = static_cast<long long>(number) - mainEntries + 1;
    if (id <= 0 || id > num_ids()) return nullptr;
    return instAuto.get_string(static_cast<int>(id), arena);
}

// Covers the same three parts as each_part(). The markers and the counter have no snapshot cells.
unsigned DimePostCodeExt::snapshot_size() {
    return instAuto.snapshot_size() + autoToBase.snapshot_size() + baseToAuto.snapshot_size();
}

int DimePostCodeExt::create_snapshot(int** cursor) {
    return each_part(cursor, &AceSnapshotInterface::create_snapshot);
}

int DimePostCodeExt::activate_snapshot(int** cursor) {
    return each_part(cursor, &AceSnapshotInterface::activate_snapshot);
}

// Written out by hand because release takes no cursor and so does not fit each_part().
int DimePostCodeExt::release_snapshot() {
    if (instAuto.release_snapshot() < 0) return ACE_FAILED("instAuto.release_snapshot()", -1);
    if (autoToBase.release_snapshot() < 0) return ACE_FAILED("autoToBase.release_snapshot()", -1);
    if (baseToAuto.release_snapshot() < 0) return ACE_FAILED("baseToAuto.release_snapshot()", -1);
    return 0;
}

int DimePostCodeExt::clean_snapshot(int** cursor) {
    return each_part(cursor, &AceSnapshotInterface::clean_snapshot);
}

// Each part moves the one cursor on past its own cells, so creating, activating and cleaning must
// visit the parts in the same order to find them again.
int DimePostCodeExt::each_part(int** cursor, int (AceSnapshotInterface::*step)(int**)) {
    int total = 0;
    for (AceSnapshotInterface* part :
         {static_cast<AceSnapshotInterface*>(&instAuto), static_cast<AceSnapshotInterface*>(&autoToBase),
          static_cast<AceSnapshotInterface*>(&baseToAuto)}) {
        const int n = (part->*step)(cursor);
        if (n < 0) return n;
        total += n;
    }
    return total;
}
