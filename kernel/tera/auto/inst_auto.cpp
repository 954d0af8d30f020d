// TeraAutoInstant: appends, lookups, resolution, aliases, transition caches
// and snapshots of the instant automaton.
#include "tera/auto/inst_auto.h"

#include <algorithm>
#include <cstring>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/transform/transform.h"

namespace {

bool verbose_on() {
    return ACE_TRACE("INSTANT_UPDATE_VERBOSE") != 0;
}

void verbose(const char* step, const void* cache) {
    if (verbose_on())
        AceReporter::printf(AceReporter::follow_default(),
                            "[IU_VERBOSE] %s TeraAutoInstantData::transCache = %p", step, cache);
}
void verbose(const char* step, const void* cache, const void* fetched) {
    if (verbose_on())
        AceReporter::printf(AceReporter::follow_default(),
                            "[IU_VERBOSE] %s TeraAutoInstantData::transCache = %p, fetched = %p", step, cache,
                            fetched);
}

// A backward entry (accepting node of a backward trie) to the forward entry
// the lists hold for it first.
class InstantReverseMap : public TeraAutoReverseMap {
  public:
    // The base gets an empty table because the lookup is overridden: it reads the shared lists at
    // each call, so a pair recorded by a later append needs no rebuilt map.
    explicit InstantReverseMap(AceInstMultiInfo* lists) : TeraAutoReverseMap(nullptr, 0), lists(lists) {}
    // An entry without a list gives -1, as ACE_NO_OFFSET is a marker of the lists and not an id a
    // caller could use.
    int operator()(unsigned entry) const override {
        const unsigned id = lists->get_first_info(entry);
        return id == ACE_NO_OFFSET ? -1 : static_cast<int>(id);
    }
    AceInstMultiInfo* lists;
};

// The token string reversed.
std::string reversed(const char* tokens) {
    // Reads up to the terminating 0 byte and turns the string around byte by byte, so "abc"
    // becomes "cba". The argument must not be null; the append methods test the mapped string
    // before they call this.
    std::string s(tokens);
    std::reverse(s.begin(), s.end());
    return s;
}

}  // namespace

// ---------------------------------------------------------------------------
// Transition cache

unsigned TeraTransitionCache::overflowLimit = TeraInstantTrie::OVERFLOW_CAPACITY;

// A get on a state without a table ends here, so callers need no null test. The table has 256
// records because a walk may add any token from 0 to 255 to the record's address; records 1 to 255
// carry token 0 and so fail the comparison with the token looked for.
const TeraAutoTransition* TeraTransitionCache::dead_end() {
    // A final record leading nowhere (its id 0xFFFFFFFF resolves to nothing)
    // with no further transitions: no walk continues or loops from it.
    static const std::vector<TeraAutoTransition> table = [] {
        std::vector<TeraAutoTransition> t(256, TeraAutoTransition{0, 0, 0, 0});
        t[0].nextState = 0xFFFFFFFFu;
        return t;
    }();
    return table.data();
}

// The node table is sized from the limits the trie has at this moment, so the trie's snapshot must
// be activated before the cache is constructed.
TeraTransitionCache::TeraTransitionCache(TeraInstantTrie* trie)
    : trie(trie), nodeTable(trie->num_nodes()), end(0), tables(0), overflowCount(0), failed_(false) {}

// Uses each table as soon as it is placed: fill_state writes the transitions of a state, and the
// loop then follows them to find the states to place next. A failure leaves the tables placed so
// far but sets failed_, which makes can_walk refuse the cache.
int TeraTransitionCache::fill() {
    // Breadth first from the top level, so that only the states a walk can
    // reach get tables. Shared data that do not form a tree of the expected
    // depth (a node reached twice, a path longer than the longest string)
    // fail the cache instead of giving walks a cycle.
    const unsigned nodes = trie->num_nodes();
    // Bounds the depth of the queue entries: with a longest string of 5 the limit is 6, so a state
    // at depth 6 is still queued and one at depth 7 fails the fill.
    const unsigned maxDepth = trie->longest() + 1;
    std::vector<bool> seen(nodes, false);
    std::vector<std::pair<uint32_t, unsigned>> queue{{0, 0}};
    if (nodes > 0) seen[0] = true;
    for (size_t at = 0; at < queue.size(); ++at) {
        // The pair is copied, not referenced, because the push_back below may move the queue's
        // storage while state and depth are still in use.
        const auto [state, depth] = queue[at];
        if (!fill_state(state)) {
            failed_ = true;
            return -1;
        }
        const TeraAutoTransition* r = get(state);
        if (r == dead_end()) continue;
        // The field next holds the token of the following sibling, and 0 ends the chain. Going
        // back by x->token reaches the base of the table, so from token 65 with next 70 the step
        // is five slots forward.
        for (const TeraAutoTransition* x = r; x; x = x->next ? x - x->token + x->next : nullptr) {
            // Token 0 marks the end transition. Its target is the accepting node handed out as an
            // internal id, not a state to walk on from, so it gets no table; the loop header still
            // moves on to its siblings.
            if (x->token == 0) continue;
            const uint32_t q = x->nextState;
            // The range test must come first because q indexes seen. Since a node enters the queue
            // at most once, the loop ends after at most as many rounds as there are nodes,
            // whatever the shared data hold.
            if (q >= nodes || seen[q] || depth + 1 > maxDepth) {
                failed_ = true;
                return -1;
            }
            seen[q] = true;
            queue.push_back({q, depth + 1});
        }
    }
    return 0;
}

// Lays the 256 possible tokens of the state over a chunk, where tables may overlap: a slot belongs
// to the table whose base plus the stored token gives its position. The state's cell in nodeTable
// is set last, after the transitions have been written.
bool TeraTransitionCache::fill_state(uint32_t state) {
    int d = 0;
    const int first = trie->first_visible_child(state, &d);
    // The cell of the state stays 0, which get turns into the dead end. This counts as success, so
    // the fill goes on.
    if (first < 0) return true;  // no visible transitions: the dead end
    // With 16384 slots and a reserve of 512, a chunk is left once end passes 15872. That leaves
    // room for a full span of 256 slots and for some bases skipped because they are taken.
    if (chunks.empty() || CHUNK_SLOTS - end < CHUNK_RESERVE) {
        // The parentheses zero the slots, so an unwritten slot has token 0 and fails the check for
        // a real token. Growing the vector moves only the owning pointers; the chunks stay where
        // they are, which the addresses kept in nodeTable depend on.
        chunks.emplace_back(new TeraAutoTransition[CHUNK_SLOTS]());
        baseMap.assign(CHUNK_SLOTS, 0);
        end = 0;
    }
    TeraAutoTransition* chunk = chunks.back().get();
    // The base puts the first token at the current end; bases are unique, so
    // that no slot of another table can pass the token check of this one.
    unsigned base = 0;
    if (end > 0) {
        // With end 300 and first token 65 the base is 235, and the first transition lands in slot
        // 300. Looking for token 70 from there reads slot 305; if a table with base 240 wrote that
        // slot, it holds token 65 and the check fails. When the token is not below end, the
        // subtraction would wrap or give 0, so the search starts at 1.
        base = end > static_cast<unsigned>(d) ? end - static_cast<unsigned>(d) : 1;
        if (base < 1) base = 1;
        while (base < CHUNK_SLOTS && baseMap[base]) ++base;
    }
    // A walk may probe base + 255, so the whole span must lie inside the chunk; 16128 is the
    // highest base that passes.
    if (base + 256 > CHUNK_SLOTS) return false;
    baseMap[base] = 1;
    // The count is passed as a copy and stored back only on success, so a failed table does not
    // change the number of overflow values that hash accepts as valid.
    unsigned count = overflowCount;
    TeraAutoTransition* last = trie->fill_transitions(first, chunk + base, &count, overflow, overflowLimit);
    if (!last) return false;
    overflowCount = count;
    // last is the last slot written, so end is one past it: a last slot of 312 gives 313, where
    // the next table tries to put its first token.
    end = static_cast<unsigned>(last - chunk) + 1;
    // Stores the address of the first transition, not of the base. A walk gets back to the base by
    // subtracting the token of that record.
    nodeTable.set(state, reinterpret_cast<uint64_t>(chunk + base + d));
    ++tables;
    return true;
}

// ---------------------------------------------------------------------------
// One trie as automaton data

TeraAutoInstantData::TeraAutoInstantData(AceFileMapMem* mapMem, const TeraMap* map)
    : map(map), trie(mapMem), transCache(nullptr) {}

// Deletes just the cache active now. Caches of other records are reachable only through their
// snapshot cells and are left to clean_snapshot.
TeraAutoInstantData::~TeraAutoInstantData() {
    delete transCache;
}

char* TeraAutoInstantData::get_string(int node, AceAttach* arena) const {
    return const_cast<char*>(trie.get_string(node, map, arena));
}

// Works straight on the trie without the transition cache: the query text is mapped to tokens, the
// trie gives the accepting node, and the node gives its ids. The mapped tokens may live in the
// local arena, while whatever the candidate keeps is put into the result's own arena.
int TeraAutoInstantData::exact_stateless(TeraResult* result, int options) {
    AceTimeSection section("AUTO_EXACT_STATELESS", 0);
    if (!result || !result->query_text) return 0;
    AceAttach arena;
    const int noGlob = options & 0x1;
    const char* tokens = map->map_string(result->query_text, noGlob, &arena);
    if (!result->query)
        result->set_query(new TeraStandardQuery(result->query_text, TeraEval::EXACT, 0, map, noGlob), false);
    // An unmappable query is handled like an unknown text: node becomes -1 and the result gets no
    // candidate.
    const int node = tokens ? trie.find(tokens) : -1;
    if (node < 0) return 0;
    int count = 0;
    unsigned* ids = trie.get_ids(node, &count, &result->arena);
    if (!ids || count == 0) return 0;
    TeraCand* c = TeraCand::create(map->unmap(tokens, &result->arena), count, ids);
    result->add(255, c);
    // The ids are external already. The flag keeps resolve from translating them a second time and
    // add_aliases from taking them for internal ids.
    result->flags |= TeraResult::FLAG_RESOLVED;
    return 1;
}

// The trie writes its five cells, then a 64-bit zero takes the last two of the seven. The zero
// says that no cache has been built for this record yet; activate_snapshot replaces it.
int TeraAutoInstantData::create_snapshot(int** cursor) {
    int n = trie.create_snapshot(cursor);
    n += ace_put_int64_advance(cursor, 0);
    verbose("Create", nullptr);
    return n;
}

// Reads the cells in the order create_snapshot wrote them. The trie goes first because a new cache
// takes its node count, and fill its states, from the limits the trie has then.
int TeraAutoInstantData::activate_snapshot(int** cursor) {
    if (!cursor || !*cursor) return 0;
    int n = trie.activate_snapshot(cursor);
    TeraTransitionCache* cache = reinterpret_cast<TeraTransitionCache*>(ace_get_int64_advance(cursor));
    n += 2;
    verbose("Activate", cache);
    // First activation of this record. The later ones find the pointer in the cells and reuse the
    // tables, so the cost of a fill is paid once.
    if (!cache) {
        cache = new TeraTransitionCache(&trie);
        if (cache->fill() < 0) ACE_FAILED("transCache->fill()", cache->num_overflow());
        // The cursor already stands after the two pointer cells, so the new address is written
        // behind it and the cursor stays in place for the next part.
        ace_patch_int64_behind(cursor, reinterpret_cast<int64_t>(cache));
        verbose("Replace", cache);
    }
    transCache = cache;
    return n;
}

// Drops the pointer without deleting the cache: the record still holds its address, and a new
// activation of that record picks it up again.
int TeraAutoInstantData::release_snapshot() {
    trie.release_snapshot();
    transCache = nullptr;
    verbose("Release", transCache);
    return 0;
}

// Advances over the same seven cells as activation. Searches that use this record must have ended,
// as its tables are freed here.
int TeraAutoInstantData::clean_snapshot(int** cursor) {
    if (!cursor || !*cursor) return 0;
    int n = trie.clean_snapshot(cursor);
    TeraTransitionCache* cache = reinterpret_cast<TeraTransitionCache*>(ace_get_int64_advance(cursor));
    n += 2;
    verbose("Clean", transCache, cache);
    if (cache) {
        verbose("Delete", transCache, cache);
        // Without this the destructor would delete the same cache again when the record being
        // cleaned is the active one.
        if (cache == transCache) transCache = nullptr;
        delete cache;
        // Writes zero back into the cells, so a repeated clean finds no cache to delete and a
        // later activation would build a new one.
        ace_patch_int64_behind(cursor, 0);
    }
    return n;
}

// ---------------------------------------------------------------------------
// The instant automaton

TeraAutoInstant::TeraAutoInstant(const TeraMap* map, AceFileMapMem* mapMem, int options, TeraTransform* trafo)
    : mapConfig(map ? map : TeraMap::get_identity()), phonetic(trafo), state(CONSTRUCTED) {
    // Without an arena the data pointers stay null, which the methods test before they work.
    // phonetic is cleared too, so that no path takes the phonetic branch without its tries.
    if (!mapMem) {
        AceReporter::printf(AceReporter::follow_default(),
                            "No valid AceFileMapMem object provided for TeraAutoInstant constructor\n");
        phonetic = nullptr;
        return;
    }
    const bool backward = (options & BACKWARD) != 0;
    // The forward data keep the address of the member mapConfig, so that map must live as long as
    // they do. The backward trie takes the identity, since its strings are reversals of tokens
    // that mapConfig has already mapped.
    forwardAutoData = std::make_unique<TeraAutoInstantData>(mapMem, &mapConfig);
    if (backward) backAutoData = std::make_unique<TeraAutoInstantData>(mapMem, TeraMap::get_identity());
    aliasInfo = std::make_unique<AceInstMultiInfo>(mapMem, 0);
    aliasMap = std::make_unique<TeraInstantAliasMap>(aliasInfo.get());
    infoHandle = std::make_unique<AceInstMultiInfoPair>(mapMem, 0, 0);
    if (backward) reverseToForward = std::make_unique<AceInstMultiInfo>(mapMem, 0);
    if (phonetic) {
        const TeraMap* phoneMap = phonetic->use_field_map() ? &mapConfig : TeraMap::get_identity_no_blank();
        phoneAutoData = std::make_unique<TeraAutoInstantData>(mapMem, phoneMap);
        if (backward)
            phoneBackData = std::make_unique<TeraAutoInstantData>(mapMem, TeraMap::get_identity_no_blank());
        phoneInfo = std::make_unique<AceInstMultiInfoPair>(mapMem, 0, 0);
        if (backward) phoneReverseToForward = std::make_unique<AceInstMultiInfo>(mapMem, 0);
    }
    // Joins forward trie, backward trie and reverse map into the automaton the inherited searches
    // use. Without BACKWARD the last two are null.
    mainAuto.init(forwardAutoData.get(), backAutoData.get(),
                  backAutoData ? new InstantReverseMap(reverseToForward.get()) : nullptr, nullptr);
    if (phoneAutoData)
        phoneAuto.init(phoneAutoData.get(), phoneBackData.get(),
                       phoneBackData ? new InstantReverseMap(phoneReverseToForward.get()) : nullptr,
                       phonetic);
}

TeraAutoInstant::~TeraAutoInstant() {
    // Both automata come from a base class, which is destroyed after this class's members. They
    // are cleared here while the tries and lists they point to still exist.
    mainAuto.clear();
    phoneAuto.clear();
}

// One list drives both creation and attachment, so the two orders cannot drift apart. Which parts
// appear depends on BACKWARD and on phonetic, so a process that attaches must be constructed with
// the same choices as the creating one. The steps hold raw pointers and must be run while this
// object lives.
std::vector<TeraAutoInstant::SharedPart> TeraAutoInstant::shared_parts() {
    std::vector<SharedPart> out;
    auto data = [&](TeraAutoInstantData* d, const char* created, const char* loaded) {
        if (d)
            out.push_back(
                {created, loaded, [d](bool load) { return load ? d->ext_load() : d->ext_create(); }});
    };
    // Generic because the lists come in two types, the single one and the pair, which share the
    // names load and create.
    auto lists = [&](auto* l, const char* created, const char* loaded) {
        if (l) out.push_back({created, loaded, [l](bool load) { return load ? l->load() : l->create(); }});
    };
    data(forwardAutoData.get(), "forwardAutoData->ext_create()", "forwardAutoData->ext_load()");
    data(backAutoData.get(), "backAutoData->ext_create()", "backAutoData->ext_load()");
    lists(aliasInfo.get(), "aliasMap.create()", "aliasMap.load()");
    lists(infoHandle.get(), "infoHandle.create()", "infoHandle.load()");
    lists(reverseToForward.get(), "reverseToForward.create()", "reverseToForward.load()");
    data(phoneAutoData.get(), "phoneAutoData->ext_create()", "phoneAutoData->ext_load()");
    data(phoneBackData.get(), "phoneBackData->ext_create()", "phoneBackData->ext_load()");
    lists(phoneInfo.get(), "phoneInfo->create()", "phoneInfo->load()");
    lists(phoneReverseToForward.get(), "phoneReverseToForward->create()", "phoneReverseToForward->load()");
    return out;
}

int TeraAutoInstant::ext_create() {
    if (!forwardAutoData) return ACE_FAILED("forwardAutoData", 0);
    for (const SharedPart& part : shared_parts())
        if (part.run(false) < 0) return ACE_FAILED(part.created, -1);
    return 0;
}

int TeraAutoInstant::ext_load() {
    if (!forwardAutoData) return ACE_FAILED("forwardAutoData", 0);
    for (const SharedPart& part : shared_parts())
        if (part.run(true) < 0) return ACE_FAILED(part.loaded, -1);
    return 0;
}

// ---------------------------------------------------------------------------
// Writer side

int TeraAutoInstant::append_entry(unsigned external_id, const char* text) {
    if (!forwardAutoData || !text) return ACE_FAILED("forwardAutoData && text", 0);
    // Either sign is enough to refuse: an active cache, or a node limit set on the trie. An append
    // under a limit would add nodes that the active view does not cover.
    if (forwardAutoData->transCache || forwardAutoData->trie.nodeLimitTo != ACE_NO_OFFSET)
        return ACE_FAILED("no active snapshot", state);
    AceAttach arena;
    // The second argument is the noGlob flag, as in exact_stateless. Entries are mapped with it
    // set, and so are the texts in add_alias and get_infos, so that they give the same tokens.
    const char* tokens = mapConfig.map_string(text, 1, &arena);
    if (!tokens) return ACE_FAILED("token_str", 0);
    const int internal_id = forwardAutoData->append_entry(tokens, external_id);
    if (internal_id < 0) return ACE_FAILED("forwardAutoData->append_entry(external_id, token_str)", -1);
    // A text added under 7 and again under 9 keeps one accepting node, so infoHandle then lists
    // two external ids for one internal id.
    if (infoHandle->add(static_cast<unsigned>(internal_id), external_id) < 0)
        return ACE_FAILED("infoHandle.add(internal_id, external_id)", internal_id);
    if (backAutoData) {
        const std::string back = reversed(tokens);
        // Stored under the external id like the forward entry, so that blend can apply the same
        // limit to both tries.
        const int back_id = backAutoData->append_entry(back.c_str(), external_id);
        if (back_id < 0) return ACE_FAILED("backAutoData->append_entry(external_id, back_token_str)", -1);
        // One forward entry per backward entry: only its first append records it.
        if (reverseToForward->get_first_info(static_cast<unsigned>(back_id)) == ACE_NO_OFFSET &&
            reverseToForward->add_info(static_cast<unsigned>(back_id), static_cast<unsigned>(internal_id)) <
                0)
            return ACE_FAILED("reverseToForward.add_info(back_id, internal_id)", back_id);
    }
    if (phonetic && append_phonetic(internal_id, text) < 0)
        return ACE_FAILED("append_phonetic(internal_id, entry_str)", -1);
    return internal_id;
}

// Turns the text into its phonetic code, appends that to the phonetic trie and links the accepting
// node to the literal internal id. Texts that sound alike share one phonetic entry, whose list in
// phoneInfo then names each of them.
int TeraAutoInstant::append_phonetic(int internal_id, const char* text) {
    if (!phonetic || !phoneAutoData || !phoneInfo || internal_id < 0 || !text) return -1;
    AceAttach arena;
    char* code = phonetic->code(text, &arena);
    if (!code) return -1;
    // Keeps what stands before the first bar, so a code "A|B" is stored as "A". The string is cut
    // in place, before it is mapped.
    if (char* bar = std::strchr(code, '|')) *bar = '\0';
    const char* tokens = phoneAutoData->map->map_string(code, 1, &arena);
    if (!tokens) return -1;
    // The id stored in this trie is the literal internal id, not an external one as in the literal
    // tries.
    const int phone_id = phoneAutoData->append_entry(tokens, static_cast<unsigned>(internal_id));
    if (phone_id < 0) return ACE_FAILED("phoneAutoData->append_entry(literal_id, token_str)", -1);
    // A text appended again adds nothing: its literal id is already listed.
    unsigned* listed = nullptr;
    const int n = phoneInfo->forwardInfo.get_infos(static_cast<unsigned>(phone_id), &listed, &arena, nullptr);
    // A negative count is raised to 0, which gives an empty range; listed may still be null then.
    if (std::find(listed, listed + std::max(n, 0), static_cast<unsigned>(internal_id)) !=
        listed + std::max(n, 0))
        return 0;
    if (phoneInfo->add(static_cast<unsigned>(phone_id), static_cast<unsigned>(internal_id)) < 0)
        return ACE_FAILED("phoneInfo->add(phone_id, literal_id)", phone_id);
    if (phoneBackData) {
        const std::string back = reversed(tokens);
        const int back_id = phoneBackData->append_entry(back.c_str(), static_cast<unsigned>(internal_id));
        if (back_id < 0) return ACE_FAILED("phoneBackData->append_entry(literal_id, back_token_str)", -1);
        // The reverse list leads to the phonetic forward entry, not to the literal one. A backward
        // hit therefore goes from back_id to phone_id, and phoneInfo then gives the literal ids.
        if (phoneReverseToForward->get_first_info(static_cast<unsigned>(back_id)) == ACE_NO_OFFSET &&
            phoneReverseToForward->add_info(static_cast<unsigned>(back_id), static_cast<unsigned>(phone_id)) <
                0)
            return ACE_FAILED("phoneReverseToForward->add_info(back_id, phone_id)", back_id);
    }
    return 0;
}

// Both texts must have been appended before. The link joins internal ids, so it holds for every
// external id of either text, including ids added later.
int TeraAutoInstant::add_alias(const char* from, const char* target, int value) {
    if (!forwardAutoData || !from || !target) return -1;
    AceAttach arena;
    const int from_id = forwardAutoData->trie.find(mapConfig.map_string(from, 1, &arena));
    const int to_id = forwardAutoData->trie.find(mapConfig.map_string(target, 1, &arena));
    if (verbose_on()) {
        AceReporter* rep = AceReporter::follow_default();
        AceReporter::printf(rep, "[IU_VERBOSE] Adding alias: From = '%s', from_id = %i", from, from_id);
        AceReporter::printf(rep, "[IU_VERBOSE] Adding alias: Target = '%s', to_id = %i", target, to_id);
    }
    // An unknown text would hang a list on the id -1: nothing is added.
    if (from_id < 0 || to_id < 0) return -1;
    if (aliasMap->add_alias(static_cast<unsigned>(from_id), to_id, value) < 0)
        return ACE_FAILED("aliasMap.add_alias(from_id, to_id, value)", from_id);
    return 0;
}

// ---------------------------------------------------------------------------
// Searches

bool TeraAutoInstant::can_walk() const {
    // Tries that were not built are skipped. With no data at all the loop finds nothing to object
    // to, so the final test of forwardAutoData is what refuses that case.
    for (const TeraAutoInstantData* d :
         {forwardAutoData.get(), backAutoData.get(), phoneAutoData.get(), phoneBackData.get()})
        if (d && !d->can_walk()) return false;
    return forwardAutoData != nullptr;
}

bool TeraAutoInstant::walkable(const char* what) const {
    if (can_walk()) return true;
    ace_check_failed(__FILE__, __LINE__, what, state, -1);
    return false;
}

int TeraAutoInstant::exact(TeraResult* result, int options) {
    if (!forwardAutoData || !result) return -1;
    // Tests for the presence of a cache, not for a good one: a cache whose fill failed does not
    // fall back to the live lookup but is refused by the next line.
    if (!forwardAutoData->transCache) return forwardAutoData->exact_stateless(result, options);
    if (!walkable("forwardAutoData->transCache")) return -1;
    return TeraAutoRecall::exact(result, options);
}

// The search methods from here to complete share this form: test the caches, then pass on to the
// inherited search. The qualified name is needed, since the plain one would call this method
// again.
int TeraAutoInstant::recall(TeraResult* result, int mode, int model, int options, int max_edit,
                            int alias_penalty, AceReporter* rep, int orig_weight) const {
    if (!walkable("transCache of the active snapshot")) return -1;
    return TeraAutoRecall::recall(result, mode, model, options, max_edit, alias_penalty, rep, orig_weight);
}

int TeraAutoInstant::recall_s(TeraResult* result, int model, int options, int max_edit, int orig_weight,
                              const char* add_seps, const char* comp_markers) const {
    if (!walkable("transCache of the active snapshot")) return -1;
    return TeraAutoRecall::recall_s(result, model, options, max_edit, orig_weight, add_seps, comp_markers);
}

int TeraAutoInstant::scan(TeraScanGraph* graph, int model, int options, int max_edit, int orig_weight,
                          const TeraSplitter::Result* split) const {
    if (!walkable("transCache of the active snapshot")) return -1;
    return TeraAutoRecall::scan(graph, model, options, max_edit, orig_weight, split);
}

int TeraAutoInstant::scan(TeraScanGraph* graph, int model, int options, int max_edit, int orig_weight,
                          const char* add_seps, const char* comp_markers) const {
    if (!walkable("transCache of the active snapshot")) return -1;
    return TeraAutoRecall::scan(graph, model, options, max_edit, orig_weight, add_seps, comp_markers);
}

int TeraAutoInstant::interval(TeraResult* result, int options, int strings) const {
    if (!walkable("transCache of the active snapshot")) return -1;
    return TeraAutoRecall::interval(result, options, strings);
}

int TeraAutoInstant::complete(const char* text, int max, char** out) const {
    if (!walkable("transCache of the active snapshot")) return -1;
    return TeraAutoRecall::complete(text, max, out);
}

// ---------------------------------------------------------------------------
// Lookups

int TeraAutoInstant::get_infos(const char* text, unsigned** out, AceAttach* arena) {
    // Cleared before the argument checks, so a caller that gets 0 finds null here and not an old
    // pointer.
    if (out) *out = nullptr;
    if (!forwardAutoData || !text || !out || !arena) return 0;
    AceAttach scratch;
    // The mapped text is needed just for the lookup and stays in scratch; the ids go into the
    // caller's arena and outlive this call.
    const int node = forwardAutoData->trie.find(mapConfig.map_string(text, 1, &scratch));
    int count = 0;
    *out = node >= 0 ? forwardAutoData->trie.get_ids(node, &count, arena) : nullptr;
    return *out ? count : 0;
}

int TeraAutoInstant::get_rank(int external_id) {
    if (external_id == 0) return 0;
    // Negative ids are turned away before the cast, which would make 4294967295 out of -1.
    if (external_id < 0 || !forwardAutoData) return -1;
    return forwardAutoData->trie.get_rank(static_cast<unsigned>(external_id));
}

const char* TeraAutoInstant::get_string(int external_id, AceAttach* arena) {
    if (external_id < 0 || !forwardAutoData) return nullptr;
    const int node = forwardAutoData->trie.get_node_of_id(static_cast<unsigned>(external_id));
    return node >= 0 ? forwardAutoData->get_string(node, arena) : nullptr;
}

// Goes from the external id to its internal id, reads the alias pairs there, and spreads each
// alias over its external ids. An alias pair (40, 2) whose internal id 40 has the external ids 7
// and 9 gives (7, 2) and (9, 2), so the result is 2.
int TeraAutoInstant::get_aliases(int external_id, int32_t** pairs, AceAttach* arena) {
    if (pairs) *pairs = nullptr;
    if (external_id < 0 || !pairs || !arena || !infoHandle) return 0;
    const unsigned internal = infoHandle->reverseInfo.get_first_info(static_cast<unsigned>(external_id));
    if (internal == ACE_NO_OFFSET) return 0;
    const TeraAliasList list = aliasMap->get(internal, arena);
    int n = 0, room = 0;
    for (int i = 0; i < list.count; ++i) {
        unsigned* externals = nullptr;
        const int m = infoHandle->forwardInfo.get_infos(static_cast<unsigned>(list.pairs[2 * i]), &externals,
                                                        arena, nullptr);
        for (int k = 0; k < m; ++k) {
            if (n == room) {
                // Room counts pairs and doubles from 8 to 16, 32 and so on; a pair takes two
                // values of 4 bytes, so the first block has 64 bytes. The filled pairs are copied
                // over, and the older block is left to the arena.
                room = room ? 2 * room : 8;
                int32_t* grown = static_cast<int32_t*>(arena->malloc(static_cast<int64_t>(room) * 2 * 4));
                if (n) std::memcpy(grown, *pairs, static_cast<size_t>(n) * 2 * 4);
                *pairs = grown;
            }
            (*pairs)[2 * n] = static_cast<int32_t>(externals[k]);
            (*pairs)[2 * n + 1] = list.pairs[2 * i + 1];
            ++n;
        }
    }
    return n;
}

// The limit is an external id. The phonetic tries and the alias lists are keyed by internal ids,
// with which it cannot be compared, so they are not touched.
int TeraAutoInstant::blend(int from) {
    const unsigned limit = static_cast<unsigned>(from);
    if (forwardAutoData) forwardAutoData->blend(limit);
    if (backAutoData) backAutoData->blend(limit);
    if (infoHandle) infoHandle->blend(limit);
    return 0;
}

// ---------------------------------------------------------------------------
// Recall hooks

void TeraAutoInstant::print_stats(AceReporter* rep) const {
    if (!forwardAutoData) return;
    AceReporter::printf(rep, "PATHS   %d\n", forwardAutoData->get_num_paths());
    AceReporter::printf(rep, "NODES   %u\n", forwardAutoData->trie.num_nodes());
    AceReporter::printf(rep, "LONGEST %d\n", forwardAutoData->get_longest());
}

// Replaces internal ids by external ones through infoHandle, then removes the candidates left
// without an id. A result from exact_stateless passes through unchanged because of its flag.
int TeraAutoInstant::resolve(TeraResult* result) const {
    AceTimeSection section("AUTO_INST_RESOLVE", 0);
    if (!result || !infoHandle) return -1;
    if (result->flags & TeraResult::FLAG_RESOLVED) return 0;
    if (result->resolve_ext(nullptr, &infoHandle->forwardInfo) < 0) return -1;
    result->remove_empty();
    return 0;
}

// Edges resolved before are passed over, and the first failure stops the loop before the graph is
// marked as resolved.
int TeraAutoInstant::resolve(TeraScanGraph* graph) const {
    AceTimeSection section("AUTO_INST_RESOLVE_GRAPH", 0);
    if (!graph || !infoHandle) return -1;
    for (int i = 0; i < graph->num_nodes; ++i)
        for (TeraScanGraph::Edge* e = graph->nodes[i].edges; e; e = e->next)
            if (e->result && !(e->result->flags & TeraResult::FLAG_RESOLVED) && resolve(e->result) < 0)
                return -1;
    graph->state |= TeraScanGraph::STATE_RESOLVED;
    graph->remove_no_info_cands();
    return 0;
}

// phoneInfo lists literal internal ids, as append_phonetic put them there, so the ids found here
// are not external yet; that step needs infoHandle.
int TeraAutoInstant::resolve_phonetic(TeraResult* result) const {
    if (!result || !phoneInfo) return -1;
    if (result->resolve_ext(nullptr, &phoneInfo->forwardInfo) < 0) return -1;
    result->remove_empty();
    return 0;
}

int TeraAutoInstant::resolve_phonetic(TeraScanGraph* graph) const {
    if (!graph || !phoneInfo) return -1;
    for (int i = 0; i < graph->num_nodes; ++i)
        for (TeraScanGraph::Edge* e = graph->nodes[i].edges; e; e = e->next)
            if (e->result && resolve_phonetic(e->result) < 0)
                return ACE_FAILED("resolve_phonetic(result)", -1);
    graph->state |= TeraScanGraph::STATE_RESOLVED;
    graph->remove_no_info_cands();
    return 0;
}

// Has to run before resolve: the alias lists are looked up by internal id, and a resolved result
// carries external ones. Such a result, or an automaton without aliases, returns 0 with nothing
// added.
int TeraAutoInstant::add_aliases(TeraResult* result, int penalty) const {
    if (!result) return -1;
    if (!aliasInfo || aliasInfo->num_items(false) == 0 || (result->flags & TeraResult::FLAG_RESOLVED))
        return 0;
    // The alias lists are read into the result's own arena, so they last as long as the candidates
    // that may refer to them.
    AceAttach* arena = &result->arena;
    TeraInstantAliasMap* aliases = aliasMap.get();
    const TeraAutoInstantData* fwd = forwardAutoData.get();
    return tera_result_add_alias(
        result, [aliases, arena](unsigned id) { return aliases->get(id, arena); },
        [fwd](unsigned id, AceAttach* a) -> const char* { return fwd->get_string(static_cast<int>(id), a); },
        penalty);
}

// The counterpart for a graph: the resolved state is tested on the graph, and the lists go into
// the graph's memory.
int TeraAutoInstant::add_aliases(TeraScanGraph* graph, int penalty) const {
    if (!graph) return -1;
    if (!aliasInfo || aliasInfo->num_items(false) == 0 || (graph->state & TeraScanGraph::STATE_RESOLVED))
        return 0;
    AceAttach* arena = &graph->mem;
    TeraInstantAliasMap* aliases = aliasMap.get();
    const TeraAutoInstantData* fwd = forwardAutoData.get();
    return tera_graph_add_alias(
        graph, [aliases, arena](unsigned id) { return aliases->get(id, arena); },
        [fwd](unsigned id, AceAttach* a) -> const char* { return fwd->get_string(static_cast<int>(id), a); },
        penalty);
}

// ---------------------------------------------------------------------------
// Snapshots

std::vector<std::pair<AceSnapshotInterface*, const char*>> TeraAutoInstant::parts() const {
    std::vector<std::pair<AceSnapshotInterface*, const char*>> out;
    auto add = [&](AceSnapshotInterface* p, const char* name) {
        if (p) out.push_back({p, name});
    };
    if (!forwardAutoData) return out;
    add(forwardAutoData.get(), "forwardAutoData->release_snapshot()");
    add(backAutoData.get(), "backAutoData->release_snapshot()");
    add(aliasInfo.get(), "aliasMap.release_snapshot()");
    add(infoHandle.get(), "infoHandle.release_snapshot()");
    add(reverseToForward.get(), "reverseToForward.release_snapshot()");
    add(phoneAutoData.get(), "phoneAutoData->release_snapshot()");
    add(phoneBackData.get(), "phoneBackData->release_snapshot()");
    add(phoneInfo.get(), "phoneInfo->release_snapshot()");
    add(phoneReverseToForward.get(), "phoneReverseToForward->release_snapshot()");
    return out;
}

// With the cell counts given in the header, a forward trie alone needs 7 + 2 + 4 = 13 cells,
// BACKWARD makes it 22, and with the phonetic parts as well it is 42.
unsigned TeraAutoInstant::snapshot_size() {
    unsigned n = 0;
    for (const auto& [p, name] : parts()) n += p->snapshot_size();
    return n;
}

int TeraAutoInstant::create_snapshot(int** cursor) {
    int n = 0;
    for (const auto& [p, name] : parts()) n += p->create_snapshot(cursor);
    return n;
}

// The cursor must stand at the start of a record written by create_snapshot of a structure with
// the same parts. A null cursor or record activates nothing and leaves the state as it was.
int TeraAutoInstant::activate_snapshot(int** cursor) {
    if (!cursor || !*cursor) return 0;
    int n = 0;
    for (const auto& [p, name] : parts()) n += p->activate_snapshot(cursor);
    state = ACTIVE;
    return n;
}

int TeraAutoInstant::release_snapshot() {
    // Set before the parts are released, so the state reads LIVE even when one of them fails and
    // the loop stops early.
    state = LIVE;
    for (const auto& [part, name] : parts())
        if (part->release_snapshot() < 0) return ACE_FAILED(name, -1);
    return 0;
}

// Passes over the record once more in the same order, so that each trie finds its own cache
// pointer and frees that cache.
int TeraAutoInstant::clean_snapshot(int** cursor) {
    if (!cursor || !*cursor) return 0;
    int n = 0;
    for (const auto& [p, name] : parts()) n += p->clean_snapshot(cursor);
    return n;
}
