// TeraAutoInstant: the instant-update companion of the automaton dictionary.
//
// Entries added while a TeraAuto is in use live in the shared arena of an
// AceFileMapMem as up to four tries (TeraInstantTrie): the literal forward
// trie, optionally the backward trie of the reversed token strings, and the
// same pair over the phonetic forms. One writer process appends; readers in
// any process search. The recall front and core of TeraAutoRecall run
// unchanged over the tries: TeraAutoInstantData offers a trie through the
// TeraAutoGraph interface, with a transition cache per snapshot that turns
// every state into a direct table indexed by token.
//
// Ids. An external id is the owner's id given with a text (one text may get
// several). An internal id is the accepting node of the text in the forward
// trie; candidates of a walk carry internal ids (the end transition's target,
// not an entry number) until resolve replaces them by external ids. Backward
// entries map to forward internal ids through reverseToForward, phonetic
// entries to literal internal ids through phoneInfo.
//
// Shared items, in the order ext_create makes them and ext_load attaches
// them: the forward trie, the backward trie (option BACKWARD), aliasMap's
// two roots, infoHandle (forward then reverse, two roots each),
// reverseToForward (with the backward trie), then with a phonetic
// transformation the phonetic forward trie, the phonetic backward trie,
// phoneInfo and phoneReverseToForward (the last two backward parts only with
// BACKWARD).
//
// Snapshot cells, in order: forward data (7: the trie's five, the cache
// pointer as two halves, low first), backward data (7), aliasMap (2),
// infoHandle (4), reverseToForward (2), phonetic forward data (7), phonetic
// backward data (7), phoneInfo (4), phoneReverseToForward (2), each only
// when present.
//
// Walking (recall, scan, interval, completion, and the exact lookup under a
// snapshot) needs an activated snapshot: transitions come only from the
// cache of the activated record, which is filled completely at its first
// activation in a process, so that any number of threads may then search
// under it while the writer appends. A walk without an active snapshot, or
// over a cache whose fill failed, is refused with -1 (a check report).
// Without a snapshot the exact lookup, get_infos, get_string, get_rank and
// get_aliases read the live tries. Appends are made with no snapshot active
// on the writer's structure. Activation, release, clean and blend change
// plain members and must not run during searches of the same object.
//
// Cache ownership: a record's cache is deleted by clean_snapshot of that
// record, or by the destructor when it is the active one at that moment.
// Release the snapshot before destroying a structure whose records are
// still to be cleaned, so that each cache is deleted exactly once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "ace/container/paged_ptr_array.h"
#include "ace/instant/file_map_mem.h"
#include "ace/instant/inst_multi_info.h"
#include "tera/auto/auto_data.h"
#include "tera/auto/auto_recall.h"
#include "tera/auto/inst_trie.h"
#include "tera/result/alias_map.h"
#include "tera/text/map.h"

class AceReporter;
class TeraResult;
class TeraScanGraph;
class TeraTransform;

// The direct transition tables of one trie under one snapshot record. Built
// completely by fill, then only read (by any number of threads).
class TeraTransitionCache {
  public:
    static constexpr unsigned CHUNK_SLOTS = 16384;  // transition slots of a chunk
    static constexpr unsigned CHUNK_RESERVE = 512;  // a chunk with fewer free slots is left

    // An empty cache over the visible nodes of trie (its limits as now).
    explicit TeraTransitionCache(TeraInstantTrie* trie);
    TeraTransitionCache(const TeraTransitionCache&) = delete;
    TeraTransitionCache& operator=(const TeraTransitionCache&) = delete;

    // Builds the table of every visible state. 0, or -1 when the overflow
    // table ran full (the cache is then marked failed).
    int fill();
    // The first transition of state; a dead-end record (no transition ever
    // matches a stored token) for a state without visible transitions.
    const TeraAutoTransition* get(uint32_t state) const {
        const uint64_t p = nodeTable.get(state);
        return p ? reinterpret_cast<const TeraAutoTransition*>(p) : dead_end();
    }
    // The running count of a transition (through the overflow table).
    unsigned hash(const TeraAutoTransition* r) const {
        if (r->hash < TeraInstantTrie::OVERFLOW_BASE) return r->hash;
        const unsigned at = r->hash - TeraInstantTrie::OVERFLOW_BASE;
        return at < overflowCount ? overflow[at] : 0;
    }
    bool failed() const { return failed_; }
    unsigned num_tables() const { return tables; }
    unsigned num_overflow() const { return overflowCount; }
    // The record given for states without transitions.
    static const TeraAutoTransition* dead_end();

    // Test hook: the overflow values one cache may hold (at most
    // TeraInstantTrie::OVERFLOW_CAPACITY).
    static unsigned overflowLimit;

  private:
    // Places the table of state; false when the fill failed.
    bool fill_state(uint32_t state);

    TeraInstantTrie* trie;                                      // the trie read (not owned)
    PagedPtrArray nodeTable;                                    // state -> address of its first transition
    std::vector<std::unique_ptr<TeraAutoTransition[]>> chunks;  // zeroed slot chunks
    std::vector<uint8_t> baseMap;                               // current chunk: slots used as a base
    unsigned end;                                               // the slot after the last one written
    unsigned tables;                                            // tables placed
    unsigned overflowCount;                                     // values in overflow
    bool failed_;                                               // a fill failed
    uint32_t overflow[TeraInstantTrie::OVERFLOW_CAPACITY];      // running counts >= OVERFLOW_BASE
};

// One trie as automaton data.
class TeraAutoInstantData : public TeraAutoGraph, public AceSnapshotInterface {
  public:
    // A trie on mapMem whose texts are unmapped through map (not owned).
    TeraAutoInstantData(AceFileMapMem* mapMem, const TeraMap* map);
    // Deletes the active cache; the arena is untouched.
    ~TeraAutoInstantData() override;

    int ext_create() { return trie.ext_create(); }
    int ext_load() { return trie.ext_load(); }
    // Appends a token string under id (writer side); its accepting node, -1.
    int append_entry(const char* tokens, unsigned id) { return trie.append(tokens, id); }
    // The live or snapshot lookup of the result's query: one candidate at 255
    // with the entry's visible external ids and the unmapped query text,
    // resolved. 1 when found, else 0.
    int exact_stateless(TeraResult* result, int options);
    // True when walks may run: a filled cache is active.
    bool can_walk() const { return transCache && !transCache->failed(); }
    int blend(unsigned from) { return trie.blend(from); }

    // ---- TeraAutoGraph ----
    bool is_compiled() const override { return false; }
    int for_each(const std::function<int(const char*, unsigned)>& f) const override { return -1; }
    int get_num_paths() const override { return static_cast<int>(trie.num_entries()); }
    int get_num_nodes() const override { return 0; }
    int get_longest() const override { return static_cast<int>(trie.longest()); }
    bool is_valid_state(uint32_t s) const override { return s < trie.num_nodes(); }
    // The text of node (an internal id) in arena.
    char* get_string(int node, AceAttach* arena) const override;
    unsigned get_entry_id(unsigned, uint32_t end_target, const char*) const override { return end_target; }
    const TeraAutoTransition* get_transition(uint32_t s) const override {
        return transCache ? transCache->get(s) : TeraTransitionCache::dead_end();
    }
    unsigned get_hash(const TeraAutoTransition* r) const override {
        return transCache ? transCache->hash(r) : 0;
    }
    const TeraMap* get_map() const override { return map; }

    // ---- Snapshot protocol ----
    unsigned snapshot_size() override { return 7; }
    int create_snapshot(int** cursor) override;
    int activate_snapshot(int** cursor) override;
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override;

    const TeraMap* map;               // unmaps the texts (not owned)
    mutable TeraInstantTrie trie;     // the shared trie
    TeraTransitionCache* transCache;  // the active record's cache; null when none
};

class TeraAutoInstant : public TeraAutoRecall, public AceSnapshotInterface {
  public:
    // Constructor option: keep a backward trie (and a phonetic backward one).
    enum { BACKWARD = 1 };

    // Copies map (null: the identity). Without mapMem it warns "No valid
    // AceFileMapMem object provided for TeraAutoInstant constructor\n" and
    // holds no data. phonetic (not owned) must outlive the object.
    TeraAutoInstant(const TeraMap* map, AceFileMapMem* mapMem, int options, TeraTransform* phonetic);
    ~TeraAutoInstant() override;

    // The shared items (order above): made in the arena's creating process,
    // attached in every other one. 0, or -1 after a check report naming the
    // part ("forwardAutoData->ext_load()", ...).
    int ext_create();
    int ext_load();

    // ---- Writer side (no snapshot active) ----
    // Adds text under external_id; the internal id, or -1 (a check report).
    int append_entry(unsigned external_id, const char* text);
    // Adds the phonetic form of text for the literal internal id. 0 or -1.
    int append_phonetic(int internal_id, const char* text);
    // Makes target an alias of from with value. 0; -1 (nothing added) when
    // either text is no entry.
    int add_alias(const char* from, const char* target, int value);

    // ---- Searches ----
    // Exact lookup: without an active snapshot the stateless lookup (1 found,
    // 0 not), else the walk of TeraAutoRecall::exact (0; -1 when it cannot walk).
    int exact(TeraResult* result, int options);
    // The searches of TeraAutoRecall, refused with -1 unless a filled
    // snapshot is active.
    int recall(TeraResult* result, int mode, int model, int options, int max_edit, int alias_penalty = 0,
               AceReporter* rep = nullptr, int orig_weight = 50) const;
    int recall_s(TeraResult* result, int model, int options, int max_edit, int orig_weight,
                 const char* add_seps, const char* comp_markers) const;
    int scan(TeraScanGraph* graph, int model, int options, int max_edit, int orig_weight,
             const TeraSplitter::Result* split) const;
    int scan(TeraScanGraph* graph, int model, int options, int max_edit, int orig_weight = 50,
             const char* add_seps = nullptr, const char* comp_markers = nullptr) const;
    int interval(TeraResult* result, int options, int strings) const;
    int complete(const char* text, int max, char** out) const;
    // True when walks may run (every trie has its filled cache active).
    bool can_walk() const;

    // ---- Lookups ----
    // The visible external ids of text, ascending, in arena; their number.
    int get_infos(const char* text, unsigned** out, AceAttach* arena);
    // Entry number of an external id: 0 for 0, -1 for a negative or invisible id.
    int get_rank(int external_id);
    // The text of the entry of an external id; null outside the limits.
    const char* get_string(int external_id, AceAttach* arena);
    // The aliases of an external id as pairs (alias external id, value) in
    // arena; their number (0 for none).
    int get_aliases(int external_id, int32_t** pairs, AceAttach* arena);
    // Hides external ids below from in the tries and infoHandle's values. 0.
    int blend(int from);

    // ---- TeraAutoRecall ----
    const TeraMap* get_map() const override { return &mapConfig; }
    void print_stats(AceReporter* rep) const override;
    int resolve(TeraScanGraph* graph) const override;
    int resolve(TeraResult* result) const override;
    int resolve_phonetic(TeraScanGraph* graph) const override;
    int resolve_phonetic(TeraResult* result) const override;
    int add_aliases(TeraScanGraph* graph, int penalty) const override;
    int add_aliases(TeraResult* result, int penalty) const override;

    // ---- Snapshot protocol ----
    unsigned snapshot_size() override;
    int create_snapshot(int** cursor) override;
    int activate_snapshot(int** cursor) override;
    int release_snapshot() override;
    int clean_snapshot(int** cursor) override;

    // States.
    enum { CONSTRUCTED = 1, LIVE = 2, ACTIVE = 4 };

    TeraMap mapConfig;                                        // maps every entry and query
    TeraTransform* phonetic;                                  // not owned; null for none
    std::unique_ptr<TeraAutoInstantData> forwardAutoData;     // literal forward trie
    std::unique_ptr<TeraAutoInstantData> backAutoData;        // reversed token strings (optional)
    std::unique_ptr<TeraAutoInstantData> phoneAutoData;       // phonetic forward (optional)
    std::unique_ptr<TeraAutoInstantData> phoneBackData;       // phonetic backward (optional)
    std::unique_ptr<AceInstMultiInfo> aliasInfo;              // the lists of aliasMap
    std::unique_ptr<TeraInstantAliasMap> aliasMap;            // internal id -> (alias internal id, value)
    std::unique_ptr<AceInstMultiInfoPair> infoHandle;         // internal <-> external ids
    std::unique_ptr<AceInstMultiInfo> reverseToForward;       // backward entry -> forward internal id
    std::unique_ptr<AceInstMultiInfoPair> phoneInfo;          // phonetic <-> literal internal ids
    std::unique_ptr<AceInstMultiInfo> phoneReverseToForward;  // phonetic backward -> forward entry
    int state;                                                // CONSTRUCTED, LIVE or ACTIVE

  private:
    // A part of the shared items: its check texts and its create (false) or
    // load (true) step.
    struct SharedPart {
        const char* created;
        const char* loaded;
        std::function<int(bool load)> run;
    };
    // The parts present, in item order.
    std::vector<SharedPart> shared_parts();
    // The parts that take snapshot cells, in record order, with the check
    // text of their release.
    std::vector<std::pair<AceSnapshotInterface*, const char*>> parts() const;
    bool walkable(const char* what) const;
};
