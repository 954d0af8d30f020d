// TeraResult: the common return of every recall. The candidates found for one
// query string (TeraCand: a string with the info values of the entries that
// hold it) are kept in groups of equal quality (TeraCandGroup). The result
// enforces its limits while candidates arrive:
//   min_value      the lowest quality accepted (it only ever rises)
//   max_dist       the largest distance below the best quality still accepted
//   num_cands      the number of candidates wanted; a group whose better
//                  groups already hold that many is dropped
//   biggest_group  the largest worst group tolerated (10000, or the trace
//                  switch "BIGGEST_GROUP"); a larger one stops further
//                  candidates of its quality, or is compressed in compress mode
// and keeps the query that rated its candidates (one reference).
//
// Groups form a list ascending in quality (the worst first) unless flag
// FLAG_HIGH_FIRST is set; adding needs the ascending order and restores it.
// Candidates are pushed at the head of their group. Limits drop whole groups,
// so a result may hold more than num_cands candidates but never a group whose
// better groups already hold num_cands.
//
// Candidate strings follow the text level's conventions: the part before the
// first "|" is the string of the entry the candidate stands for (keys and
// identities use it), the rest the text that was matched; a missing string
// reads as "%%%UNDEF%%%" and an empty one as "-BLANK-".
//
// Candidates and groups are small records from AceMem; strings and info arrays
// that the result makes live in its arena. A result belongs to one thread at a
// time; nothing in it is locked.
#pragma once

#include <cstdint>
#include <functional>

#include "ace/core/mem.h"

class AceIdMap;
class AceInstMultiInfo;
class AceReporter;
class TeraIndex;
class TeraQuery;
class TeraResult;
template <class T>
class AceBigTree;
template <class K, class V>
class AVLTree;

// The text a candidate string reads as: "%%%UNDEF%%%" for null, "-BLANK-" for
// the empty string, else the string itself.
const char* tera_cand_text(const char* s);
// The key part of a candidate string: the part before the first "|" (the
// whole string without one), read as tera_cand_text reads an empty or missing
// string. Returns the start and stores the length in *length.
const char* tera_cand_key(const char* s, int* length);

// Maps strings to the quality they were given (-1: not seen); the cache of
// TeraResult::eval_by_name. Create it as TeraQualityCache(ace_avl_strcmp, -1).
using TeraQualityCache = AVLTree<const char*, int>;
// The string of an entry id, allocated in arena (or a string that outlives
// the call); null when unknown.
using TeraStringSource = std::function<const char*(unsigned id, AceAttach* arena)>;
// The literal rating of an entry id (a negative value: not known this way).
using TeraLiteralRater = std::function<int(unsigned id)>;
// The values of one id: their number (*values pointing at them, null for 0),
// or a negative code on failure. The values must outlive the result.
using TeraResolver = std::function<int(unsigned id, const unsigned** values)>;
// A new value for an info.
using TeraInfoMapper = std::function<unsigned(unsigned info)>;

// One candidate.
struct TeraCand {
    static void* operator new(size_t size) { return AceMem::operator new(size); }
    static void operator delete(void* p) { AceMem::operator delete(p); }

    // Flags.
    static constexpr uint32_t FLAG_LIST = 0x1;        // made by create
    static constexpr uint32_t FLAG_COLLECTION = 0x2;  // made by create; marks the result (0x20)
    // Internal: infos is an array of the result's arena whose room is the
    // next power of two at or above count, so that infos can be appended.
    static constexpr uint32_t FLAG_GROWABLE = 0x100;

    // ---- Making and filling ----

    // next null, the given list (count values at infos; the candidate does not
    // own them), string, flags and info_offset 0.
    static void init_list(TeraCand* c, int count, unsigned* infos, const char* string);
    // One inline info (count -1).
    static void init_single(TeraCand* c, unsigned info, const char* string);
    // A copy of every field of other.
    static void init_copy(TeraCand* c, const TeraCand* other);
    // A new candidate of n infos (n = 1 stores the info inline); flags 0x3.
    static TeraCand* create(const char* string, int n, unsigned* infos);
    // A new candidate whose single inline info is -1 (no usable info yet).
    static TeraCand* create_unresolved(const char* string);
    // A new candidate standing for every record: the fixed infos {0, 1, -1}
    // (a range list with the one range from 1 to the largest 32-bit value).
    // Its array is shared and read-only.
    static TeraCand* create_placeholder(const char* string);
    // A new candidate without infos (null infos, count 0).
    static TeraCand* create_empty(const char* string);

    void init_infos(int n, unsigned* list, const char* s) {
        infos = list;
        count = n;
        string = s;
    }
    void set_infos(int n, unsigned* list) {
        infos = list;
        count = n;
        flags &= ~FLAG_GROWABLE;
    }
    void set_single(unsigned info) {
        infos = nullptr;
        single = info;
        count = -1;
        flags &= ~FLAG_GROWABLE;
    }
    // The count and infos of other, and its string when s is not null.
    void copy_infos(const TeraCand* other, const char* s);

    // ---- Reading ----

    // The info view: (address of the inline info, 1) when count < 0, else
    // (infos, count); (null, 0) without an info array (an unresolved
    // candidate holds its entry id in count, not an info).
    int get_infos(const unsigned** out) const {
        if (count < 0) {
            *out = &single;
            return 1;
        }
        if (!infos || count == 0) {
            *out = nullptr;
            return 0;
        }
        *out = infos;
        return count;
    }
    // True for a candidate made from an entry id alone (no info array, the id
    // in count).
    bool is_unresolved() const { return count >= 0 && !infos; }
    // True when the candidate has no usable info yet (single inline info -1).
    bool has_no_usable_info() const { return count < 0 && single == 0xFFFFFFFFu; }
    // The first info, or 0xFFFFFFFF (-1) when there is none.
    unsigned first_info() const {
        const unsigned* v;
        return get_infos(&v) ? v[0] : 0xFFFFFFFFu;
    }
    // The first info plus info_offset, or 0xFFFFFFFF (-1) when there is none.
    unsigned first_id() const {
        const unsigned* v;
        return get_infos(&v) ? v[0] + (unsigned)info_offset : 0xFFFFFFFFu;
    }

    // The deduplication order: more infos first (a single inline -1 counts as
    // none); then info_offset and the infos element by element; then the key
    // strings. 0 means the same string with the same infos.
    static int compare(const TeraCand* a, const TeraCand* b);

    // ---- Resolving (entry ids to record ids) ----

    // Resolves the candidate's ids (its infos, or the entry id in count)
    // through resolver; work arrays come from arena. With an index, a
    // candidate without string takes the index's line of its (first
    // non-empty) id. Returns the new number of infos, or -1 (the candidate is
    // then left as far as it got). A candidate without usable info (inline -1)
    // is left alone (1).
    static int resolve(TeraCand* c, const TeraResolver& resolver, AceAttach* arena, const TeraIndex* index);
    // Replaces every info (or the entry id of an unresolved candidate) by
    // mapper(info): inline in place, an array by a new array in arena. The
    // number of infos (1 for the inline and the id cases).
    static int map_infos(TeraCand* c, const TeraInfoMapper& mapper, AceAttach* arena);

    TeraCand* next;      // the next candidate of the same group
    const char* string;  // the text, or null when unknown; not owned
    union {
        unsigned* infos;  // count >= 0: the info array (not owned), or null
        unsigned single;  // count == -1: the one info, stored in place
    };
    int32_t count;        // number of infos; -1: one inline info; entry id when infos is null
    uint32_t flags;       // FLAG_LIST, FLAG_COLLECTION (and internal bits)
    int32_t info_offset;  // added to every info read as an id; 0 normally
};

// One quality level.
struct TeraCandGroup {
    static void* operator new(size_t size) { return AceMem::operator new(size); }
    static void operator delete(void* p) { AceMem::operator delete(p); }

    // An empty group of quality q.
    static TeraCandGroup* create(int q);
    // Frees the group's candidates and then the group.
    static void destroy(TeraCandGroup* g);

    // Destroys every group of a list linked through next.
    static void destroy_list(TeraCandGroup* g);

    // Frees the candidates and sets count to 0.
    void clear();
    // The candidate list; the group is left empty (count 0).
    TeraCand* detach_cands() {
        TeraCand* c = head;
        head = nullptr;
        count = 0;
        return c;
    }
    // Pushes c at the head (count + 1).
    void push(TeraCand* c) {
        c->next = head;
        head = c;
        ++count;
    }
    // The sum of |count| over the candidates.
    int64_t count_infos() const;
    // Sets above of group and of every following group from the counts of
    // the groups after each (an ascending list); returns the total count of
    // group and the groups after it.
    static int recount(TeraCandGroup* group);

    // Merges candidates with equal key strings into the first of them: their
    // infos concatenated into a new array in result's arena and sorted
    // ascending (repeated values stay). Unresolved candidates (entry id only)
    // are left as they are. Returns the group's new count.
    int merge_equal_strings(TeraResult* result);
    // When count or above reaches limit: all infos of all candidates, sorted
    // and unique, become the one collection candidate "<COLLECTION num=%i />"
    // (in arena) in front of the candidates without usable info, which stay.
    // 1 compressed, 0 left, -1 on failure.
    int compress_resolved(AceAttach* arena, int limit);
    // The same with the entry ids (count) of an unresolved group.
    int compress_unresolved(AceAttach* arena, int limit);

    TeraCandGroup* next;  // the next group of the list
    uint8_t quality;      // the group's quality
    int32_t above;        // candidates in the groups of better quality
    int32_t count;        // candidates of this group
    TeraCand* head;       // the first candidate (the newest pushed)
};

class TeraResult {
  public:
    static void* operator new(size_t size) { return AceMem::operator new(size); }
    static void operator delete(void* p) { AceMem::operator delete(p); }

    // Result flags.
    static constexpr uint32_t FLAG_HIGH_FIRST = 0x1;    // groups ordered best first
    static constexpr uint32_t FLAG_RESOLVED = 0x2;      // infos are record ids
    static constexpr uint32_t FLAG_PASSED = 0x4;        // passed on by merges
    static constexpr uint32_t FLAG_UNRELIABLE = 0x8;    // passed on, printed
    static constexpr uint32_t FLAG_ARTIFICIAL = 0x10;   // passed on, printed
    static constexpr uint32_t FLAG_COLLECTIONS = 0x20;  // holds collection candidates
    static constexpr uint32_t FLAG_COMPRESSED = 0x40;   // compress ran
    static constexpr uint32_t FLAG_COMPRESS_MODE =
        0x10000;  // compress an over-large group instead of cutting
    static constexpr uint32_t FLAG_PHONETIC_TEXT = 0x20000;  // phonetic candidates carry the query text

    static constexpr int DEFAULT_BIGGEST_GROUP = 10000;
    static constexpr int MAX_NUM_CANDS = 1000000;

    // num_cands is kept in 1..1000000; a negative max_dist becomes 255; a
    // min_value above 255 becomes 255 (best_rejected 254), else best_rejected
    // is min_value - 1 but at least 0. The query text is copied; the caller's
    // reference to query passes to the result.
    TeraResult(const char* query_text, int min_value, int num_cands, int max_dist, TeraQuery* query);
    // An empty result with the other's limits, biggest_group and info_mode,
    // best_rejected = the other's min_value - 1 (at least 0), the other's
    // flags masked to 0xffff0000, the given query text and no query.
    static TeraResult* copy_settings(const char* query_text, const TeraResult* other);
    // Frees the groups and candidates, releases the query, frees the arena.
    ~TeraResult();
    TeraResult(const TeraResult&) = delete;
    TeraResult& operator=(const TeraResult&) = delete;

    // ---- Settings ----

    // Without a query: stores query, 0. With one and replace false: releases
    // the offered query, -1. Otherwise releases the old one and stores the new.
    int set_query(TeraQuery* q, bool replace);
    // Lowers min_value to quality (best_rejected below it), adds extra to
    // num_cands and raises max_dist to at least 255 - quality.
    void widen(int quality, int extra);
    // Raises min_value to value and frees the groups below it (best_rejected
    // becomes the best quality freed).
    void raise_min(int value);

    // ---- Adding ----

    // True when q reaches min_value; otherwise records q in best_rejected.
    bool accept_quality(int q) {
        if (q >= min_value) return true;
        if (q > best_rejected) best_rejected = q;
        return false;
    }
    // Adds c at quality q under the limits: 1 taken, 0 refused. The result
    // owns c either way (a refused one is freed). A best-first result is
    // brought back into ascending order first.
    int add(int q, TeraCand* c);
    // Adds an unresolved candidate of entry id when q reaches min_value,
    // else raises best_rejected. 0.
    int add_id(int q, int id);
    // Copies string into the arena (null: the empty text), rates rating (or
    // the copy when null) with the query (255 without one) and adds it with
    // the single info (the pair info, info + 1 in info_mode 2). The quality,
    // 0 when refused.
    int eval_add(const char* string, unsigned info, const char* rating);
    // eval_add for a string not in cache (its quality then cached); for a
    // string seen before, appends info to its candidate (when it still
    // exists). Returns the (cached) quality.
    int eval_by_name(const char* string, unsigned info, TeraQualityCache* cache, const char* rating);
    // eval_by_name on every part of text split at separator (when nonzero and
    // present): the number of parts; else on the whole text: 1.
    int eval_split(const char* text, unsigned info, TeraQualityCache* cache, char separator);
    // eval_add of every (string, value) of tree with the value as info; the
    // sum of the qualities returned.
    int64_t eval(AceBigTree<long long>* tree);

    // ---- Order and lookup ----

    // Brings the groups into best-first order (flag 0x1) / ascending order.
    void high_first();
    void low_first();
    // The best group (null without groups), its quality (0 without groups).
    TeraCandGroup* best_group() const;
    int best_quality() const;
    // The best quality of a group holding a candidate with nonzero count; 0
    // when there is none.
    int best_quality_with_infos() const;
    // The worst group (null without groups).
    TeraCandGroup* worst_group() const;
    // The number of candidates: the worst group's count plus its above.
    int num_cands() const;
    // The first candidate whose key string equals the key of s, searched in
    // the group of quality (every group when quality is 0); null when absent.
    TeraCand* find_cand(const char* s, int quality) const;
    // The group list; the result is left without groups.
    TeraCandGroup* detach_groups();
    // The sum of |count| over every candidate.
    int64_t count_infos() const;
    // The number of groups.
    int num_groups() const;

    // ---- Transformations ----

    // For a result whose best group is 255: its candidates whose string
    // equals the query text stay at 255, the others move to 254. Returns the
    // number moved to 254.
    int force_exact();
    // Replaces every candidate by one unresolved candidate per info (null
    // string, the info as entry id), in their former order; clears 0x2.
    void expand();
    // Gives every unresolved candidate without string the index's line of its
    // entry id.
    void add_strings(const TeraIndex* index);
    // add_strings with the lines copied into the result's arena, for a result
    // that outlives the index (a plain table hands out its own strings).
    void add_string_copies(const TeraIndex* index);
    // Removes the candidates with count 0 and the groups left empty.
    void remove_empty();
    // Sets info_offset of every candidate.
    void set_info_offset(int offset);
    void copy_flags(const TeraResult* other) { flags = other->flags; }
    // Recomputes above of every group for the list's current order.
    void recount_all();

    // ---- Merging (see result_merge.cpp) ----

    // Moves every candidate of other into this result (through add, unless
    // this one is empty: then it takes over other's groups and limits); other
    // is left empty and its arena is adopted.
    void absorb(TeraResult* other);
    // Puts a whole group of another result into this one (g is left empty):
    // 0 refused, 1 into an empty result, 2 as the new worst group, 3 as a new
    // group elsewhere, 4 into the group of its quality.
    int merge_group(TeraCandGroup* g);
    // Union with other, each candidate key once at its best quality; other's
    // arena is adopted.
    void dedup_merge(TeraResult* other);
    // Each entry id once, at its best quality.
    void dedup_unresolved();
    // Merges n results into this one, each candidate key once at its best
    // quality; the query becomes the best of the queries. 0, or -1 when a
    // resolved and an unresolved source (with candidates) meet.
    int merge_by_string(int n, TeraResult* const* results);
    // Builds target (limits, empty query text) from the entry ids of two
    // unresolved results, each id once at its best quality.
    static void merge_unresolved(TeraResult* target, TeraResult* a, TeraResult* b);
    // One candidate per quality from this result and other.
    void collapse_by_quality(TeraResult* other);
    // In compress mode: compresses every over-large group. 0, or -1 after a
    // failed group.
    int compress();
    // Re-rates this literal result with a phonetic one (weight percent on
    // the literal quality) and adds the purely phonetic ids; returns their
    // number.
    int add_phonetic(TeraResult* phonetic, int weight, const TeraStringSource& source);
    // The same, with rate giving the literal rating of a purely phonetic id
    // from the caller's stored form of it (a negative value when it cannot:
    // then its text from source is rated with the query); source is then
    // asked only for the texts of the ids taken. rate must give what the
    // query gives for the id's text.
    int add_phonetic(TeraResult* phonetic, int weight, const TeraStringSource& source,
                     const TeraLiteralRater& rate);
    // One candidate of a phonetic recall for add_phonetic_ids: an entry id,
    // its best phonetic quality, whether a literal candidate used it up, and
    // an upper bound of its literal rating (255: none known).
    struct PhoneticId {
        int64_t id;
        int quality;
        bool used;
        uint8_t most = 255;
    };
    // add_phonetic with the phonetic candidates given as ids[0 .. n-1],
    // ascending by id, each id once (the blend reads only an id's best
    // phonetic quality, so this is the same blend as from a phonetic result
    // whose candidates are these ids). The used flags are set here.
    // Each id's most: never below what rate, or the query on its text,
    // gives it, for every id no literal candidate uses (the others' is not
    // read). With rate and the query, a purely phonetic id whose blend
    // from that bound stays below the minimum is refused without its rating;
    // it is rated only while it may still raise unresolved_best (the ids are
    // then taken by falling bound), so the candidates, their order and
    // unresolved_best are those of the blend that rates every id.
    int add_phonetic_ids(PhoneticId* ids, int n, int weight, const TeraStringSource& source,
                         const TeraLiteralRater& rate);
    // The ids of the whole result with their qualities (qualities null in
    // info_mode 2); the count. Built once, then cached (clear_summary drops it).
    int generate_summary_cand(const unsigned** ids, const uint8_t** qualities);
    // The summary wrapped in a candidate (the query text as string).
    TeraCand* summary_cand();
    // The quality of id in the summary; 0 when absent.
    int quality_of(unsigned id);
    // Drops the cached summary.
    void clear_summary();

    // ---- Resolving and printing (see result_print.cpp) ----

    // Resolves entry ids to record ids through map; strings from index (may
    // be null). 0; -1 when already resolved; -1 when an id cannot be resolved
    // (the result is then left unchanged and unresolved).
    int resolve(const AceIdMap* map, const TeraIndex* index);
    // The same through the instant multi-info (with base as its main map); no
    // strings are filled in.
    int resolve_ext(const AceIdMap* base, AceInstMultiInfo* info);
    // The common step with any resolver.
    int resolve_all(const TeraResolver& resolver, const TeraIndex* index);
    // The tagged listing on reporter (a source name may be null). 0.
    int print(AceReporter* reporter, const char* source);
    // The plain listing on standard output; the number of candidates of the
    // first group written.
    int print_text(const TeraIndex* index);

    // Takes over other's arena blocks (strings and info arrays of moved
    // candidates may live there); other keeps a copy of its query text and
    // loses its summary.
    void adopt_arena(TeraResult* other);

    AceAnchoredAttach arena;       // query text, info arrays, strings; absorbed arenas are adopted
    int32_t min_value = 0;         // the lowest quality accepted
    int32_t best_rejected = 0;     // the best quality refused so far
    int32_t max_dist = 255;        // the largest distance below the best quality accepted
    int32_t num_cands_wanted = 1;  // the number of candidates wanted (num_cands)
    int32_t biggest_group = DEFAULT_BIGGEST_GROUP;  // the largest worst group tolerated
    int32_t info_mode = 1;                 // 1 plain infos; 2 pairs (from, to) of ranges; 0 as they are
    uint32_t flags = 0;                    // FLAG_*
    TeraCandGroup* groups = nullptr;       // ascending unless FLAG_HIGH_FIRST
    char* query_text = nullptr;            // copy in arena; may be null
    TeraQuery* query = nullptr;            // one reference held; may be null
    TeraCand* summary_cached = nullptr;    // summary_cand, freed with the result
    unsigned* summary_ids = nullptr;       // in arena
    uint8_t* summary_qualities = nullptr;  // one per id, in arena; null in info_mode 2
    int32_t summary_count = -1;            // -1: not built
    uint8_t summary_flags = 0;             // OR of the candidates' flags
    bool summary_sorted = false;           // summary_ids strictly ascending
    int32_t unresolved_best = 0;           // the best quality of a candidate without usable info

  private:
    TeraResult() = default;
    // Frees the groups of quality below t from the worst end; best_rejected
    // takes each freed quality.
    void free_below(int t);
    // Frees the groups without candidates and recounts above.
    void remove_empty_groups();
    // Builds the summary fields.
    void build_summary();
    // The key string's candidate lookup in one group.
    static TeraCand* find_in_group(const TeraCandGroup* g, const char* key, int length);
    // Appends n infos to c (moving an inline info into an array first).
    void append_infos(TeraCand* c, const unsigned* values, int n);
};

// Sorts n signed 32-bit values ascending.
void sort_ints(int32_t* values, int n);
// Sorts n unsigned values ascending and removes repeats; the new count.
int tera_sort_unique(unsigned* values, int n);

// The process-wide alias-overlap percentage read by the bases' alias
// resolution; 0 at start. set refuses values outside 0..100 with -1.
int get_alias_overlap();
int set_alias_overlap(int value);

// The k-way union of sorted id lists (the bases' filter lists).
class TeraInfoMerger {
  public:
    TeraInfoMerger();
    ~TeraInfoMerger();
    TeraInfoMerger(const TeraInfoMerger&) = delete;
    TeraInfoMerger& operator=(const TeraInfoMerger&) = delete;

    // Adds a sorted list of n ids, each read plus offset; n is added to total.
    void add_list(const unsigned* ids, int n, int offset);
    // The union of the lists, ascending and unique, in an array of arena;
    // the id 0 is never written. {0} with count 1 when the overflow flag is
    // set or the trace switch "MAX_FILTER_LIST" is positive and below total;
    // 0 (out null) when total is 0. The cursors are used up.
    int max_filter_list(unsigned** out, AceAttach* arena);
    // Frees the cursors and the heap and zeroes the counts.
    void clear();

    struct Cursor {
        int64_t value;         // the current id plus offset
        const unsigned* list;  // the list
        int length;            // its length
        int index;             // the current index
        int64_t offset;        // added to every value
    };

    int64_t total = 0;     // the sum of the lengths of every list added
    uint8_t overflow = 0;  // set by the caller when the lists are too many to be useful

  private:
    Cursor* new_cursor();

    AceAttach blocks;         // 10000-byte chunks holding the cursors
    char* chunk = nullptr;    // the chunk being filled
    int chunk_room = 0;       // bytes left in chunk
    Cursor** heap = nullptr;  // binary min-heap by value
    int heap_size = 0;        // cursors in the heap
    int heap_capacity = 0;    // its room (1000 at first)
};
