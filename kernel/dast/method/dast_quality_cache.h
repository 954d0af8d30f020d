// Per-base-id caches of what a field already knows about its query, so that
// the evaluation compares the query with a field value once per distinct
// value (base id) and not once per record:
//
//   DastQualityCache   the best quality per base id (fixed form)
//   DastFlexCache      per base id, where in a free-form input the value
//                      matched and how well; ranges of base ids with a known
//                      quality; queries that can still be run on demand
//   DastDynFlexCache   the matches found on demand during one flex
//                      evaluation, with a scan graph of them, merged back
//                      into the flex cache afterwards
//
// Sized caches keep a plain array below PAGED_FROM base ids and pages of 256
// entries from there on, a page made on its first write; writes at or beyond
// the size are dropped and reads there answer "unknown". A paged cache holds
// its first elements in a small hash table and makes its pages only when that
// would grow past the page table: a query on a large field mostly knows a few
// hundred base ids spread over millions, one page each. The caches take no
// locks: the parts of a parallel evaluation work on their own copies (the
// quality cache) or only read (the flex cache, shared by reference), and
// merging runs on the calling thread after the parts have finished.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ace/core/mem.h"
#include "tera/result/result.h"

template <class V>
class AVLMap;
class PagedPtrArray;
class TeraQuery;
class TeraScanGraph;

// A base id's cache element, 32 bits: the low 16 bits its final quality
// (aliases included), the high 16 bits its own quality, both signed, -1 for
// unknown. Field recall's base-id maps keep the emitted and the seen quality
// in the same two halves.
using DastCacheElement = int32_t;
// The element whose halves are both unknown.
constexpr DastCacheElement DAST_CACHE_UNKNOWN = -1;
// Field recall's map from base id to element (new entries 0).
using DastBaseIdMap = AVLMap<DastCacheElement>;

inline int dast_cache_quality(DastCacheElement e) {
    return int16_t(uint16_t(uint32_t(e) & 0xFFFFu));
}
inline int dast_cache_own_quality(DastCacheElement e) {
    return int16_t(uint16_t(uint32_t(e) >> 16));
}
inline DastCacheElement dast_cache_element(int quality, int own) {
    return DastCacheElement((uint32_t(uint16_t(own)) << 16) | uint16_t(quality));
}
// An element may hold, instead of a quality, an upper bound of the base id's
// own quality (0..255, written as -2 - bound in the own half, the quality half
// unknown): every reader of the qualities sees an unknown id, and the
// evaluation that wrote it can drop a record whose value cannot reach what it
// needs without comparing. A quality written later replaces the bound.
inline int dast_cache_bound(DastCacheElement e) {
    const int own = dast_cache_own_quality(e);
    return dast_cache_quality(e) == -1 && own <= -2 ? -2 - own : -1;
}

class DastQualityCache {
  public:
    // The size of the map form (any negative size gives it).
    static constexpr int MAP_FORM = -1;
    // Sizes from this on use pages.
    static constexpr int PAGED_FROM = 50000;
    static constexpr int PAGE_ELEMENTS = 256;

    // A cache for base ids 0 .. size-1, every element unknown: a plain array
    // below PAGED_FROM, pages of PAGE_ELEMENTS from there on; a negative size
    // gives a map from base id to element that takes any id.
    explicit DastQualityCache(int size);
    // The same form and contents as other.
    DastQualityCache(const DastQualityCache& other);
    DastQualityCache& operator=(const DastQualityCache&) = delete;
    ~DastQualityCache();

    // Keeps the larger: the element's quality becomes quality when it is
    // unknown (-1) or when quality is 0 or more and larger; the same for the
    // own quality and second. The cache's highest quality is raised when
    // quality is positive and higher. Writes for a negative id or an id at or
    // beyond the size of a sized cache are dropped. 0.
    int set_quality(int64_t id, int quality, int second);
    // The element of id; DAST_CACHE_UNKNOWN for an id never written or out
    // of range. Safe on several threads at once while nobody writes.
    DastCacheElement get_element(int64_t id) const;
    int get_quality(int64_t id) const { return dast_cache_quality(get_element(id)); }
    // Records bound (clamped to 0..255) as an upper bound of id's quality
    // (dast_cache_bound) when id has neither quality nor bound yet; dropped
    // otherwise, and as set_quality drops writes. 0.
    int set_bound(int64_t id, int bound);
    int get_own_quality(int64_t id) const { return dast_cache_own_quality(get_element(id)); }

    // set_quality(offset + info, q, q) for every info of every candidate
    // with usable infos in every quality group q of result. 0; -1 for a
    // null result.
    int cache_result(const TeraResult* result, int64_t offset);
    // set_quality(id, low, high) from one base id's value (the element a
    // base-id map holds): low taken as -1 when its 16 bits are 0 or less and
    // high as -1 when the value is below 0x10000.
    void cache_base_id(int64_t id, DastCacheElement value) {
        const int low = dast_cache_quality(value);
        const int high = value < 0x10000 ? -1 : dast_cache_own_quality(value);
        set_quality(id, low <= 0 ? -1 : low, high);
    }
    // Sets every known element of other into this cache (set_quality with
    // both halves), so that each base id keeps the larger qualities. The two
    // caches may be of different forms. 0.
    int merge(const DastQualityCache& other);

    int get_size() const { return size_; }
    int get_highest() const { return highest_; }
    bool is_map() const { return size_ < 0; }
    bool is_paged() const { return size_ >= PAGED_FROM; }

  private:
    // The element of id for writing; null when out of range.
    DastCacheElement* slot(int64_t id);
    // The hash table's element of id (0 <= id < size_), added as unknown
    // when absent; the table grows at half full and turns into pages when
    // it holds more elements than there are pages (then null: the caller
    // takes the page's element).
    DastCacheElement* sparse_slot(int64_t id);
    // The hash table's element of id; DAST_CACHE_UNKNOWN when absent.
    DastCacheElement sparse_element(int64_t id) const;
    // Moves the hash table's elements into pages and drops the table.
    void make_pages();
    // Calls f(id, element) for every element that may be known.
    template <class F>
    void for_each_known(F&& f) const;

    int size_;                                                // number of base ids; negative: map form
    int highest_ = 0;                                         // highest quality set
    std::vector<std::unique_ptr<DastCacheElement[]>> pages_;  // paged form; null for a page not made
    std::vector<DastCacheElement> plain_;                     // plain form
    std::unique_ptr<DastBaseIdMap> map_;                      // map form
    // The paged form's elements before its pages are made: open addressing
    // over a power-of-two table of (base id, element), id kSparseFree when
    // the entry is free.
    struct SparseEntry {
        uint32_t id;
        DastCacheElement element;
    };
    static constexpr uint32_t kSparseFree = ~uint32_t(0);
    std::vector<SparseEntry> sparse_;
    size_t sparseUsed_ = 0;
};

// One cached match of a base id in a free-form input; the entries of one
// base id form a list.
struct CacheEntry {
    CacheEntry* next = nullptr;
    uint16_t start = 0;  // first input position covered
    uint8_t length = 0;  // number of positions
    uint8_t quality = 0;
};

class DastDynFlexCache;

// Cache entries taken from an arena a run at a time: a cache makes one
// entry per hit, thousands in a query, and one arena block each cost a heap
// call to make and another to free. drop() forgets the run, to be called
// when the arena's blocks go to another arena.
class CacheEntryRun {
  public:
    CacheEntry* take(AceAttach& arena) {
        if (left_ == 0) {
            next_ = static_cast<CacheEntry*>(arena.malloc(int64_t(sizeof(CacheEntry)) * RUN));
            left_ = RUN;
        }
        --left_;
        return next_++;
    }
    void drop() { left_ = 0; }

  private:
    static constexpr int RUN = 64;
    CacheEntry* next_ = nullptr;
    int left_ = 0;
};

// The entry lists of a dynamic cache by base id: open addressing over a
// power-of-two table, grown at half full. A query rates thousands of
// records, each adding a list; a tree node per list cost a heap call and a
// walk down the tree. Lists are visited in no particular order.
class CacheEntryLists {
  public:
    // The list head of id (>= 0), made null when absent.
    CacheEntry*& find_or_insert(int64_t id);
    // The list head of id; null when absent.
    CacheEntry* find(int64_t id) const;
    // f(id, head) for every id that has a list.
    template <class F>
    void for_each(F f) const {
        for (const Slot& s : slots_)
            if (s.id >= 0) f(s.id, s.head);
    }
    void clear();
    size_t size() const { return used_; }

  private:
    struct Slot {
        int64_t id = -1;  // -1: free
        CacheEntry* head = nullptr;
    };
    size_t slot_of(int64_t id) const;
    void grow();

    std::vector<Slot> slots_;
    size_t used_ = 0;
};

class DastFlexCache {
  public:
    static constexpr int PAGED_FROM = DastQualityCache::PAGED_FROM;
    // Input positions a region choice can mark (the width of its masks).
    static constexpr int MAX_POSITIONS = 64;

    // A cache for base ids 0 .. size-1 (a negative size counts as 0), with a
    // reference count of 1. Release it with release().
    explicit DastFlexCache(int size);
    DastFlexCache(const DastFlexCache&) = delete;
    DastFlexCache& operator=(const DastFlexCache&) = delete;

    // One more holder; the cache.
    DastFlexCache* add_ref() {
        refs_.fetch_add(1, std::memory_order_relaxed);
        return this;
    }
    // One holder less; the cache is deleted (with its entries, value source
    // and its holds on the query and interval lists) when none is left. The
    // new count.
    int release();

    // The source of a base id's value string, asked when a query cannot rate
    // a base id by its id.
    void set_value_source(TeraStringSource source) { valueSource_ = std::move(source); }

    // Prepends a match (quality 0..255 over length positions from start) to
    // id's list. 0 (also for an id out of range, which is dropped); -1 for a
    // quality, start or length out of their ranges.
    int add_entry(int64_t id, int quality, int start, int length);
    // Prepends a range [first, end) of base ids known at quality from input
    // position position. 0; -1 for an empty range.
    int add_interval(int64_t first, int64_t end, int quality, int position);
    // Prepends a query that can rate base ids on demand for the input
    // positions start .. start+length-1; its qualities are lowered by
    // penalty; text names the matches' graph edge. The cache holds a
    // reference to query. 0; -1 for a null query.
    int add_query(TeraQuery* query, int start, int length, const char* text, int penalty);
    // An entry (group quality, start, end - start) for base id offset + info
    // for every info of every candidate with usable infos of result. 0; -1
    // for a null result or a bad range.
    int cache_result(const TeraResult* result, int start, int end, int64_t offset);
    // An entry (quality, start, end - start) for id + offset for every (id,
    // element) of map whose quality half is positive. 0; -1 for a null map or
    // a bad range.
    int cache_primary_results(const DastBaseIdMap* map, int start, int end, int64_t offset);

    // The first entry of id's list; null when none (or out of range).
    const CacheEntry* get_entries(int64_t id) const;

    // The best quality known for id: its entries' best, raised by every
    // interval that holds id. When that is not above 0 and dyn is given,
    // dyn's best for id when above 0; otherwise every query is asked (by id,
    // else by the value string), its penalty taken off, and a positive result
    // is recorded in dyn with tag. -1 when nothing is known.
    int get_quality(int64_t id, DastDynFlexCache* dyn, int tag);
    // Chooses the cached match of id that improves a free-form input most.
    // coverage holds MAX_POSITIONS words, one per input position: the value
    // reached there (low 16 bits) and the region that reached it (bits 24
    // and up; a word of 0 is uncovered). levels maps quality q to a weight at
    // levels[q + 2] (258 entries). An entry (s, n, q) gains, with w = scale x
    // levels[q + 2] / n, the sum of w minus the value at every position of
    // s .. s+n-1 that is uncovered or covered by another region, counting
    // terms of 0 or more; the largest positive gain wins. Intervals that hold
    // id at a quality not below the winner's level compete at their position
    // (gain scale x level minus the value there). Without a winner dyn's
    // entries compete the same way. Then, with dyn, every query is asked as
    // in get_quality (the hit recorded with region as tag); its level wins
    // when it is higher and no position of its range has a value of at least
    // scale x level. The winner's positions go to *out_mask; its level is
    // returned, -1 when none.
    int get_best_region(int64_t id, uint64_t* out_mask, const uint32_t* coverage, int scale,
                        DastDynFlexCache* dyn, const int* levels, int region);

    // Merges other into this cache (nothing for the same cache): every base
    // id's list takes other's entries (merge_entry_list). Both caches must
    // be plain, or both paged over the same ids; paged caches over different
    // ranges (or of different forms) report the failed check and give -1.
    // This cache then adopts other's arena blocks, so that entries shared by
    // reference stay valid. 0 or -1.
    int merge(DastFlexCache* other);
    // Merges list into id's list. 0.
    int merge_entries(int64_t id, const CacheEntry* list);

    int get_size() const { return size_; }
    bool is_paged() const { return size_ >= PAGED_FROM; }
    int get_ref_count() const { return refs_.load(std::memory_order_relaxed); }

  private:
    friend class DastDynFlexCache;

    struct QueryNode {
        QueryNode* next;
        TeraQuery* query;  // one reference held
        int start;
        int length;
        int penalty;
        std::string text;
        int refs;
    };
    struct IntervalNode {
        IntervalNode* next;
        int64_t first;
        int64_t end;  // exclusive
        int quality;
        int position;
        int refs;
    };

    ~DastFlexCache();
    // id's list head; the address of the head for writing (null out of range).
    CacheEntry* head(int64_t id) const;
    bool set_head(int64_t id, CacheEntry* entry);
    // Every entry of from, in order, found in into by start and length keeps
    // the larger quality; any other is copied (in this cache's arena) to the
    // head of into. The new head.
    CacheEntry* merge_entry_list(CacheEntry* into, const CacheEntry* from);
    // The quality of query node n for id after its penalty, a positive one
    // recorded in dyn (when given) with tag; 0 or less for no match.
    int ask_query(const QueryNode* n, int64_t id, DastDynFlexCache* dyn, int tag);

    AceAnchoredAttach arena_;               // the entries; other caches' blocks are adopted
    CacheEntryRun run_;                     // the entries still free in arena_'s newest run
    int size_;                              // number of base ids
    TeraStringSource valueSource_;          // value string of a base id
    std::unique_ptr<PagedPtrArray> paged_;  // list heads from PAGED_FROM ids on
    std::vector<CacheEntry*> plain_;        // list heads below PAGED_FROM ids
    QueryNode* queries_ = nullptr;          // shared list, one hold
    IntervalNode* intervals_ = nullptr;     // shared list, one hold
    std::atomic<int> refs_{1};              // holders
};

class DastDynFlexCache {
  public:
    // An empty cache whose graph "REEVAL_GRAPH" has one node per input
    // position plus one (positions + 1 nodes); setting is carried into
    // clones.
    DastDynFlexCache(int setting, int positions);
    ~DastDynFlexCache();
    DastDynFlexCache(const DastDynFlexCache&) = delete;
    DastDynFlexCache& operator=(const DastDynFlexCache&) = delete;

    // A new, empty cache with the same graph settings and setting.
    DastDynFlexCache* clone_empty() const;

    // Prepends an entry to id's list. 0; -1 for a value out of range.
    int add_entry(int64_t id, int quality, int start, int length);
    // Adds "string|text" at quality to the graph edge from start to start +
    // length with tag (made, named text, when absent) and prepends the entry
    // (quality, start, length) to id's list. 0; -1 (reported check) when the
    // edge cannot be made or has no result.
    int record_hit(int64_t id, int quality, int start, int length, const char* string, const char* text,
                   int tag);
    // The first entry of id's list; null when none.
    const CacheEntry* get_entries(int64_t id) const;
    // The best quality among id's entries; -1 when none.
    int best_quality(int64_t id) const;

    // Appends every list of other behind this cache's list of the same id
    // (or makes it that id's list); other is left empty and this cache
    // adopts its arena blocks. 0.
    int merge(DastDynFlexCache* other);
    // Merges every list into flex (DastFlexCache::merge_entries); this cache
    // is left empty and flex adopts its arena blocks. 0; -1 for a null flex.
    int merge_back_cache(DastFlexCache* flex);

    TeraScanGraph* get_graph() const { return graph_; }
    int get_setting() const { return setting_; }
    int get_positions() const { return positions_; }

  private:
    CacheEntry* find_list(int64_t id) const;
    CacheEntry* new_entry(int quality, int start, int length);

    AceAnchoredAttach arena_;         // the entries
    CacheEntryRun run_;               // the entries still free in arena_'s newest run
    CacheEntryLists lists_;           // base id to its list
    TeraScanGraph* graph_ = nullptr;  // owned
    int setting_;                     // carried into clones
    int positions_;                   // input positions
};
