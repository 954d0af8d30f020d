// Quality caches: the fixed-form quality cache, the flex cache and the cache
// of one flex evaluation.
#include "dast/method/dast_quality_cache.h"

#include <algorithm>
#include <cstring>

#include "ace/container/paged_ptr_array.h"
#include "ace/core/avl.h"
#include "ace/core/exception.h"
#include "tera/result/query.h"
#include "tera/result/scan_graph.h"

namespace {

// The node of key in map, found without touching the map's current node, so
// that lookups may run on several threads at once; null when absent.
template <class V>
typename AVLMap<V>::Node* find_node(const AVLMap<V>* map, int64_t key) {
    // A null map counts as an empty one. The walk goes by key order from the root and writes
    // nothing.
    typename AVLMap<V>::Node* n = map ? map->root : nullptr;
    while (n && n->key != key) n = key < n->key ? n->left : n->right;
    return n;
}

// Calls f(candidate, group quality) for every candidate of result with
// usable infos.
template <class F>
void for_each_cand_with_infos(const TeraResult* result, F&& f) {
    for (const TeraCandGroup* g = result->groups; g; g = g->next)
        for (const TeraCand* c = g->head; c; c = c->next)
            if (!c->has_no_usable_info()) f(c, int(g->quality));
}

// The limits are those of CacheEntry's fields: start is stored in 16 bits and the length in 8. A
// longer span would be cut off when stored, so callers refuse it first. Start 10 with end 265
// passes (length 255), end 266 does not.
bool valid_range(int start, int end) {
    return start >= 0 && start <= 0xFFFF && end >= start && end - start <= 0xFF;
}

// An empty list gives -1, which keeps "no entry" apart from an entry of quality 0.
int best_of(const CacheEntry* e) {
    int best = -1;
    for (; e; e = e->next) best = std::max(best, int(e->quality));
    return best;
}

// Bits start .. start+length-1 of a 64-bit mask; 0 when they do not fit.
uint64_t position_bits(int start, int length) {
    if (start < 0 || length <= 0 || start + length > DastFlexCache::MAX_POSITIONS) return 0;
    // Length 64 has its own case because shifting a 64-bit value by 64 is undefined. Start 2 with
    // length 3 gives 7 << 2 = 28, that is bits 2, 3 and 4.
    uint64_t ones = length == 64 ? ~uint64_t(0) : (uint64_t(1) << length) - 1;
    return ones << start;
}

// The table is read two places further on, so quality 0 uses levels[2] and quality 255 uses
// levels[257]; callers must supply at least 258 values.
int level_of(const int* levels, int quality) {
    return levels[std::clamp(quality, 0, 255) + 2];
}

// The value reached at an input position.
int covered_value(uint32_t word) {
    return int(word & 0xFFFFu);
}

}  // namespace

// ---- DastQualityCache ----

DastQualityCache::DastQualityCache(int size) : size_(size < 0 ? MAP_FORM : size) {
    // The form is fixed here by the size: a negative one gives the map, others a plain array or
    // pages. A paged cache allocates no elements yet; they come with the first slot() call.
    if (is_map())
        map_ = std::make_unique<DastBaseIdMap>(DAST_CACHE_UNKNOWN);
    else if (!is_paged())
        plain_.assign(size_t(size_), DAST_CACHE_UNKNOWN);
}

// A deep copy: map nodes and pages are duplicated, so later writes to either cache do not show in
// the other. Pages that were never allocated stay null and keep reading as unknown.
DastQualityCache::DastQualityCache(const DastQualityCache& other)
    : size_(other.size_),
      highest_(other.highest_),
      plain_(other.plain_),
      sparse_(other.sparse_),
      sparseUsed_(other.sparseUsed_) {
    if (other.map_) {
        map_ = std::make_unique<DastBaseIdMap>(DAST_CACHE_UNKNOWN);
        for (auto* n = other.map_->first(); n; n = DastBaseIdMap::next(n))
            map_->find_or_insert(n->key)->value = n->value;
    }
    pages_.resize(other.pages_.size());
    for (size_t p = 0; p < pages_.size(); ++p) {
        if (!other.pages_[p]) continue;
        pages_[p].reset(new DastCacheElement[PAGE_ELEMENTS]);
        std::memcpy(pages_[p].get(), other.pages_[p].get(), sizeof(DastCacheElement) * PAGE_ELEMENTS);
    }
}

DastQualityCache::~DastQualityCache() = default;

namespace {

// The home slot of a base id in a hash table of mask + 1 entries.
size_t sparse_home(int64_t id, size_t mask) {
    // Multiplying mixes the id's bits upwards and the shift takes them from the upper half, so
    // that runs of neighbouring ids spread out. The mask works as a remainder only while the table
    // size is a power of two.
    return size_t((uint64_t(id) * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

}  // namespace

// Finds or inserts id in the open-addressing table that stands in for pages while few ids are
// known. Null means that the table has just been turned into pages and the caller must look there
// instead. The pointer returned is good only until the next insertion, which may move the entries.
DastCacheElement* DastQualityCache::sparse_slot(int64_t id) {
    const size_t pages = size_t((int64_t(size_) + PAGE_ELEMENTS - 1) / PAGE_ELEMENTS);
    const SparseEntry free{kSparseFree, DAST_CACHE_UNKNOWN};
    if (sparse_.empty()) sparse_.assign(256, free);
    size_t mask = sparse_.size() - 1;
    for (size_t i = sparse_home(id, mask); sparse_[i].id != kSparseFree; i = (i + 1) & mask)
        if (sparse_[i].id == uint32_t(id)) return &sparse_[i].element;
    // Once there would be more known ids than pages, the table is given up. This comes before the
    // growth step, so a table about to be dropped is not doubled first.
    if (sparseUsed_ + 1 > pages) {
        make_pages();
        return nullptr;
    }
    // At most half the entries are in use, which keeps probe runs short and guarantees a free
    // entry to end each search. A table of 256 doubles to 512 when the 129th id arrives.
    if (2 * (sparseUsed_ + 1) > sparse_.size()) {
        std::vector<SparseEntry> old(sparse_.size() * 2, free);
        old.swap(sparse_);
        mask = sparse_.size() - 1;
        for (const SparseEntry& e : old) {
            if (e.id == kSparseFree) continue;
            // The mask has changed, so each entry needs a new home slot; copying positions over
            // would make ids impossible to find.
            size_t i = sparse_home(e.id, mask);
            while (sparse_[i].id != kSparseFree) i = (i + 1) & mask;
            sparse_[i] = e;
        }
    }
    size_t i = sparse_home(id, mask);
    while (sparse_[i].id != kSparseFree) i = (i + 1) & mask;
    sparse_[i].id = uint32_t(id);
    ++sparseUsed_;
    return &sparse_[i].element;
}

// The read-only counterpart of sparse_slot: it never inserts or converts, and an id that is absent
// reads as unknown.
DastCacheElement DastQualityCache::sparse_element(int64_t id) const {
    if (sparse_.empty()) return DAST_CACHE_UNKNOWN;
    const size_t mask = sparse_.size() - 1;
    for (size_t i = sparse_home(id, mask); sparse_[i].id != kSparseFree; i = (i + 1) & mask)
        if (sparse_[i].id == uint32_t(id)) return sparse_[i].element;
    return DAST_CACHE_UNKNOWN;
}

// Moves every entry of the hash table to its page, allocating only pages that receive one. From
// then on pages_ is not empty, and that is what slot() and get_element() test to choose between
// the two paged layouts.
void DastQualityCache::make_pages() {
    pages_.resize(size_t((int64_t(size_) + PAGE_ELEMENTS - 1) / PAGE_ELEMENTS));
    for (const SparseEntry& e : sparse_) {
        if (e.id == kSparseFree) continue;
        std::unique_ptr<DastCacheElement[]>& page = pages_[e.id / PAGE_ELEMENTS];
        if (!page) {
            page.reset(new DastCacheElement[PAGE_ELEMENTS]);
            std::fill_n(page.get(), PAGE_ELEMENTS, DAST_CACHE_UNKNOWN);
        }
        page[e.id % PAGE_ELEMENTS] = e.element;
    }
    // Swapping with an empty vector gives the memory back, which clear() need not do.
    std::vector<SparseEntry>().swap(sparse_);
    sparseUsed_ = 0;
}

// Gives write access to the element of id and creates its storage where needed, so even a call
// that changes nothing may add a map node or a page. Null for a negative id, or one beyond the
// size outside the map form.
DastCacheElement* DastQualityCache::slot(int64_t id) {
    if (id < 0) return nullptr;
    if (map_) return &map_->find_or_insert(id)->value;
    if (id >= size_) return nullptr;
    if (!is_paged()) return &plain_[size_t(id)];
    // A null from sparse_slot means that pages_ has just been filled, so control goes on to the
    // page lookup below.
    if (pages_.empty())
        if (DastCacheElement* e = sparse_slot(id)) return e;
    std::unique_ptr<DastCacheElement[]>& page = pages_[size_t(id / PAGE_ELEMENTS)];
    if (!page) {
        page.reset(new DastCacheElement[PAGE_ELEMENTS]);
        std::fill_n(page.get(), PAGE_ELEMENTS, DAST_CACHE_UNKNOWN);
    }
    return &page[size_t(id % PAGE_ELEMENTS)];
}

// Walks the same forms as slot() but creates nothing: an id with no storage is reported as
// unknown.
DastCacheElement DastQualityCache::get_element(int64_t id) const {
    if (id < 0) return DAST_CACHE_UNKNOWN;
    if (map_) {
        auto* n = find_node(map_.get(), id);
        return n ? n->value : DAST_CACHE_UNKNOWN;
    }
    if (id >= size_) return DAST_CACHE_UNKNOWN;
    if (!is_paged()) return plain_[size_t(id)];
    if (pages_.empty()) return sparse_element(id);
    const DastCacheElement* page = pages_[size_t(id / PAGE_ELEMENTS)].get();
    return page ? page[id % PAGE_ELEMENTS] : DAST_CACHE_UNKNOWN;
}

// The two values of an element are raised independently, and a field at -1 takes whatever is
// given. With 200 and 180 stored, a call with 190 and 210 leaves 200 and 210. Ids out of range are
// ignored and still return 0.
int DastQualityCache::set_quality(int64_t id, int quality, int second) {
    if (id < 0 || (!is_map() && id >= size_)) return 0;
    DastCacheElement* e = slot(id);
    if (!e) return 0;
    int q = dast_cache_quality(*e);
    int own = dast_cache_own_quality(*e);
    if (q == -1 || (quality >= 0 && quality > q)) q = quality;
    if (own == -1 || (second >= 0 && second > own)) own = second;
    *e = dast_cache_element(q, own);
    if (quality > 0 && quality > highest_) highest_ = quality;
    return 0;
}

// Notes an upper limit for an id about which nothing is known yet; an element holding anything
// else stays as it is. The bound goes into the own-quality field as -2 - bound, so 0 becomes -2
// and 255 becomes -257, which never collides with -1 for unknown or with a real quality.
int DastQualityCache::set_bound(int64_t id, int bound) {
    if (id < 0 || (!is_map() && id >= size_)) return 0;
    DastCacheElement* e = slot(id);
    if (!e || *e != DAST_CACHE_UNKNOWN) return 0;
    *e = dast_cache_element(-1, -2 - std::clamp(bound, 0, 255));
    return 0;
}

// Every info of a candidate gets its group's quality in both fields. The offset is added to each
// info to form the base id, and ids that land outside the cache are dropped by set_quality.
int DastQualityCache::cache_result(const TeraResult* result, int64_t offset) {
    if (!result) return -1;
    for_each_cand_with_infos(result, [&](const TeraCand* c, int q) {
        const unsigned* infos;
        int n = c->get_infos(&infos);
        for (int i = 0; i < n; ++i) set_quality(offset + infos[i], q, q);
    });
    return 0;
}

template <class F>
void DastQualityCache::for_each_known(F&& f) const {
    if (map_) {
        for (auto* n = map_->first(); n; n = DastBaseIdMap::next(n)) f(n->key, n->value);
    } else if (is_paged() && pages_.empty()) {
        for (const SparseEntry& e : sparse_)
            if (e.id != kSparseFree && dast_cache_quality(e.element) >= 0) f(int64_t(e.id), e.element);
    } else if (is_paged()) {
        for (size_t p = 0; p < pages_.size(); ++p)
            if (pages_[p])
                for (int k = 0; k < PAGE_ELEMENTS; ++k)
                    if (dast_cache_quality(pages_[p][size_t(k)]) >= 0)
                        f(int64_t(p) * PAGE_ELEMENTS + k, pages_[p][size_t(k)]);
    } else {
        for (size_t i = 0; i < plain_.size(); ++i)
            if (dast_cache_quality(plain_[i]) >= 0) f(int64_t(i), plain_[i]);
    }
}

// Merging goes through set_quality, so the higher value wins field by field and the two caches may
// have different forms or sizes. Merging with itself returns early, as the loop would otherwise
// write to the storage it is walking.
int DastQualityCache::merge(const DastQualityCache& other) {
    if (&other == this) return 0;
    other.for_each_known([&](int64_t id, DastCacheElement e) {
        set_quality(id, dast_cache_quality(e), dast_cache_own_quality(e));
    });
    return 0;
}

// ---- DastFlexCache ----

namespace {

// A node's count covers the links that lead to it, and a node owns one count on its successor. The
// loop therefore deletes nodes until it meets one that is still shared and leaves the rest of the
// chain to the other owner. Only node types with a query member release a query.
template <class Node>
void release_list(Node* n) {
    while (n && --n->refs == 0) {
        Node* next = n->next;
        // The successor has to be read before the node is deleted, since the loop continues from
        // it.
        if constexpr (requires { n->query; })
            if (n->query) n->query->release();
        delete n;
        n = next;
    }
}

}  // namespace

DastFlexCache::DastFlexCache(int size) : size_(std::max(size, 0)) {
    if (is_paged())
        paged_ = std::make_unique<PagedPtrArray>(uint64_t(size_), 0);
    else
        plain_.assign(size_t(size_), nullptr);
}

DastFlexCache::~DastFlexCache() {
    release_list(queries_);
    release_list(intervals_);
}

// The last release deletes the object, so the caller must not touch it after a result of 0.
// Acquire-release order makes the writes of other owners visible before the destructor runs.
int DastFlexCache::release() {
    int left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left <= 0) delete this;
    return left;
}

// Hides the two storage forms from the other methods; the paged array keeps the list heads as
// 64-bit integers. An id out of range reads as an empty list.
CacheEntry* DastFlexCache::head(int64_t id) const {
    if (id < 0 || id >= size_) return nullptr;
    if (paged_) return reinterpret_cast<CacheEntry*>(uintptr_t(paged_->get(uint64_t(id))));
    return plain_[size_t(id)];
}

bool DastFlexCache::set_head(int64_t id, CacheEntry* entry) {
    if (id < 0 || id >= size_) return false;
    if (paged_) return paged_->set(uint64_t(id), uint64_t(uintptr_t(entry)));
    plain_[size_t(id)] = entry;
    return true;
}

const CacheEntry* DastFlexCache::get_entries(int64_t id) const {
    return head(id);
}

// Puts the new entry in front of the list of id without looking for one at the same position. Bad
// values give -1, whereas an id outside the cache is quietly skipped with 0.
int DastFlexCache::add_entry(int64_t id, int quality, int start, int length) {
    if (quality < 0 || quality > 255 || !valid_range(start, start + length)) return -1;
    if (id < 0 || id >= size_) return 0;
    auto* e = run_.take(arena_);
    *e = CacheEntry{head(id), uint16_t(start), uint8_t(length), uint8_t(quality)};
    set_head(id, e);
    return 0;
}

// Covers the ids from first up to, not including, end with one node instead of an entry per id.
// Lookups have to walk all intervals, so each one adds to the cost of every id.
int DastFlexCache::add_interval(int64_t first, int64_t end, int quality, int position) {
    if (end <= first) return -1;
    intervals_ = new IntervalNode{intervals_, first, end, quality, position, 1};
    return 0;
}

// Queries are only stored here and run later, in get_quality and get_best_region, when a dynamic
// cache is passed. The reference taken by retain() is given back by release_list.
int DastFlexCache::add_query(TeraQuery* query, int start, int length, const char* text, int penalty) {
    if (!query) return -1;
    queries_ = new QueryNode{queries_, query->retain(), start, length, penalty, text ? text : "", 1};
    return 0;
}

int DastFlexCache::cache_result(const TeraResult* result, int start, int end, int64_t offset) {
    if (!result || !valid_range(start, end)) return -1;
    for_each_cand_with_infos(result, [&](const TeraCand* c, int q) {
        const unsigned* infos;
        int n = c->get_infos(&infos);
        for (int i = 0; i < n; ++i) add_entry(offset + infos[i], q, start, end - start);
    });
    return 0;
}

int DastFlexCache::cache_primary_results(const DastBaseIdMap* map, int start, int end, int64_t offset) {
    if (!map || !valid_range(start, end)) return -1;
    for (auto* n = map->first(); n; n = DastBaseIdMap::next(n)) {
        // Elements without a positive quality, bounds among them, are left out, because a flex
        // entry stands for a hit.
        int q = dast_cache_quality(n->value);
        if (q > 0) add_entry(n->key + offset, std::min(q, 255), start, end - start);
    }
    return 0;
}

// Entries match when start and length are equal; the higher quality is then kept in place. Others
// are copied in front, so from is never changed. With (start 0, length 3, quality 200) in into,
// merging (0, 3, 220) and (4, 2, 180) gives (4, 2, 180) followed by (0, 3, 220).
CacheEntry* DastFlexCache::merge_entry_list(CacheEntry* into, const CacheEntry* from) {
    for (; from; from = from->next) {
        CacheEntry* found = into;
        while (found && (found->start != from->start || found->length != from->length)) found = found->next;
        if (found) {
            found->quality = std::max(found->quality, from->quality);
            continue;
        }
        auto* e = run_.take(arena_);
        *e = *from;
        e->next = into;
        into = e;
    }
    return into;
}

int DastFlexCache::merge_entries(int64_t id, const CacheEntry* list) {
    if (id < 0 || id >= size_) return 0;
    set_head(id, merge_entry_list(head(id), list));
    return 0;
}

int DastFlexCache::merge(DastFlexCache* other) {
    if (!other || other == this) return 0;
    // Paged caches merge only with paged ones of the same size. Two plain caches may differ in
    // size; the ids they share are merged.
    if ((paged_ || other->paged_) && (!paged_ || !other->paged_ || paged_->size() != other->paged_->size()))
        return ace_check_failed(
            __FILE__, __LINE__,
            "this->intArrayCache->merge(other->intArrayCache, [&](CacheEntry* vala, CacheEntry* valb, "
            "CacheEntry *def){ return merge_entry_list(vala, valb,def); })",
            -1, -1);
    const int64_t n = std::min(size_, other->size_);
    for (int64_t id = 0; id < n; ++id) {
        const CacheEntry* from = other->head(id);
        if (!from) continue;
        CacheEntry* into = head(id);
        // An empty list takes other's list as it is: its blocks are adopted below.
        set_head(id, into ? merge_entry_list(into, from) : const_cast<CacheEntry*>(from));
    }
    // Lists taken over whole still lie in other's blocks, so this arena must own those blocks from
    // here on. Dropping other's run stops it from handing out more entries from a block it has
    // given up.
    arena_.adopt(other->arena_);
    other->run_.drop();
    return 0;
}

// Evaluates by id first and falls back to the text of the record when that gives a negative value;
// without a text the answer is -1. The penalty is taken off afterwards, so 230 with a penalty of
// 20 counts as 210. Hits above 0 are capped at 255 and recorded in dyn, misses are not.
int DastFlexCache::ask_query(const QueryNode* n, int64_t id, DastDynFlexCache* dyn, int tag) {
    AceAttach scratch;
    const char* string = nullptr;
    int q = n->query->eval_id(int(id));
    if (q < 0) {
        if (valueSource_) string = valueSource_(unsigned(id), &scratch);
        if (!string) return -1;
        q = n->query->eval(string);
    }
    q -= n->penalty;
    if (q <= 0) return q;
    q = std::min(q, 255);
    if (dyn) {
        // The text is still needed for the recorded hit if the evaluation by id succeeded. It
        // lives in scratch, so it is valid only until this method returns.
        if (!string && valueSource_) string = valueSource_(unsigned(id), &scratch);
        dyn->record_hit(id, q, n->start, n->length, string, n->text.c_str(), tag);
    }
    return q;
}

// Goes from cheap to costly: stored entries and intervals, then hits already recorded in dyn, then
// the queries themselves. A hit found by a query is recorded, so the next call for this id stops
// at the dyn step; an id that every query misses is evaluated again each time.
int DastFlexCache::get_quality(int64_t id, DastDynFlexCache* dyn, int tag) {
    int best = best_of(head(id));
    for (const IntervalNode* iv = intervals_; iv; iv = iv->next)
        if (iv->first <= id && id < iv->end) best = std::max(best, iv->quality);
    if (best > 0 || !dyn) return best;
    int cached = dyn->best_quality(id);
    if (cached > 0) return cached;
    for (const QueryNode* n = queries_; n; n = n->next) best = std::max(best, ask_query(n, id, dyn, tag));
    return best;
}

// Chooses the span of id that adds most to what the input positions already have. A coverage word
// holds a region number in its top 8 bits and the value reached in its low 16. The return value is
// the level of the chosen span, or -1 with out_mask untouched when nothing adds anything.
int DastFlexCache::get_best_region(int64_t id, uint64_t* out_mask, const uint32_t* coverage, int scale,
                                   DastDynFlexCache* dyn, const int* levels, int region) {
    if (!coverage || !levels) return -1;
    int64_t bestGain = 0;
    int result = -1;
    uint64_t mask = 0;
    auto compete = [&](const CacheEntry* e) {
        for (; e; e = e->next) {
            const uint64_t bits = position_bits(e->start, e->length);
            // The mask is 0 for a length of 0 too, so this test also protects the division by
            // length below, and it keeps p inside the mask's positions.
            if (!bits) continue;
            const int level = level_of(levels, e->quality);
            // The value is shared evenly among the positions. With scale 2, level 200 and length 4
            // each gets 100; if other regions have reached 0, 40, 120 and 100 there, the gain is
            // 100 + 60 + 0 + 0 = 160.
            const int64_t w = int64_t(scale) * level / e->length;
            int64_t gain = 0;
            for (int p = e->start; p < e->start + e->length; ++p) {
                const uint32_t word = coverage[p];
                // Positions this same region has already covered bring no gain.
                if (word != 0 && int(word >> 24) == region) continue;
                const int64_t term = w - covered_value(word);
                if (term >= 0) gain += term;
            }
            if (gain > bestGain) {
                bestGain = gain;
                mask = bits;
                result = level;
            }
        }
    };
    compete(head(id));
    for (const IntervalNode* iv = intervals_; iv; iv = iv->next) {
        if (iv->first > id || id >= iv->end || iv->quality < result) continue;
        // An interval stands for a single input position, so its value is not divided by a length.
        const uint64_t bits = position_bits(iv->position, 1);
        if (!bits) continue;
        const int level = level_of(levels, iv->quality);
        const int64_t gain = int64_t(scale) * level - covered_value(coverage[iv->position]);
        if (gain > bestGain) {
            bestGain = gain;
            mask = bits;
            result = level;
        }
    }
    // Recorded hits are consulted only if the stored entries and intervals gave nothing; a
    // positive result from them saves running the queries.
    if (result < 0 && dyn) {
        compete(dyn->get_entries(id));
        if (result > 0) {
            if (out_mask) *out_mask = mask;
            return result;
        }
    }
    if (dyn) {
        for (const QueryNode* n = queries_; n; n = n->next) {
            // The query is asked before its position is checked, so a hit goes into dyn even if it
            // is not chosen here.
            const int q = ask_query(n, id, dyn, region);
            const uint64_t bits = position_bits(n->start, n->length);
            if (q <= 0 || !bits) continue;
            const int level = level_of(levels, q);
            if (level <= result) continue;
            bool open = true;
            // A query is taken only if its value exceeds what is reached at every one of its
            // positions; a single stronger position rules it out.
            for (int p = n->start; p < n->start + n->length && open; ++p)
                open = covered_value(coverage[p]) < int64_t(scale) * level;
            if (open) {
                mask = bits;
                result = level;
            }
        }
    }
    if (result >= 0 && out_mask) *out_mask = mask;
    return result;
}

// ---- DastDynFlexCache ----

namespace {

constexpr uint32_t kReevalGraphFlags = 10;

}  // namespace

// Needs a table that is not empty and whose size is a power of two, both of which grow() provides.
size_t CacheEntryLists::slot_of(int64_t id) const {
    const uint64_t h = uint64_t(id) * 0x9E3779B97F4A7C15ull;
    return size_t(h >> 32) & (slots_.size() - 1);
}

// Starts with 1024 slots and doubles after that. A negative id marks a free slot, and every used
// one is placed anew because its home depends on the table size.
void CacheEntryLists::grow() {
    std::vector<Slot> old(std::max<size_t>(1024, slots_.size() * 2));
    old.swap(slots_);
    for (const Slot& s : old) {
        if (s.id < 0) continue;
        size_t i = slot_of(s.id);
        while (slots_[i].id >= 0) i = (i + 1) & (slots_.size() - 1);
        slots_[i] = s;
    }
}

// The reference returned points into the table and must be used before the next insertion, which
// may move all slots. A new id starts with a null head; ids must not be negative, as that marks a
// free slot.
CacheEntry*& CacheEntryLists::find_or_insert(int64_t id) {
    if (2 * (used_ + 1) > slots_.size()) grow();
    size_t i = slot_of(id);
    while (slots_[i].id >= 0 && slots_[i].id != id) i = (i + 1) & (slots_.size() - 1);
    if (slots_[i].id < 0) {
        slots_[i].id = id;
        slots_[i].head = nullptr;
        ++used_;
    }
    return slots_[i].head;
}

CacheEntry* CacheEntryLists::find(int64_t id) const {
    // An empty table has no slot to index, so this test must come before slot_of.
    if (slots_.empty() || id < 0) return nullptr;
    for (size_t i = slot_of(id); slots_[i].id >= 0; i = (i + 1) & (slots_.size() - 1))
        if (slots_[i].id == id) return slots_[i].head;
    return nullptr;
}

void CacheEntryLists::clear() {
    slots_.clear();
    used_ = 0;
}

DastDynFlexCache::DastDynFlexCache(int setting, int positions)
    : setting_(setting), positions_(std::max(positions, 0)) {
    graph_ = new TeraScanGraph(kReevalGraphFlags, "REEVAL_GRAPH", 0, 2147483647, 255, -1);
    graph_->min_value = 0;  // the constructor keeps at least 128
    // Edges run from start to start + length, so a span that ends with the last position needs one
    // node more than there are positions.
    graph_->alloc_nodes(positions_ + 1);
}

DastDynFlexCache::~DastDynFlexCache() {
    TeraScanGraph::release(graph_);
}

// Copies the settings of the graph but none of its edges, and none of the entry lists.
DastDynFlexCache* DastDynFlexCache::clone_empty() const {
    auto* clone = new DastDynFlexCache(setting_, positions_);
    clone->graph_->options = graph_->options;
    clone->graph_->min_value = graph_->min_value;
    clone->graph_->num_cands_wanted = graph_->num_cands_wanted;
    clone->graph_->max_dist = graph_->max_dist;
    clone->graph_->default_tag = graph_->default_tag;
    return clone;
}

CacheEntry* DastDynFlexCache::find_list(int64_t id) const {
    return lists_.find(id);
}

const CacheEntry* DastDynFlexCache::get_entries(int64_t id) const {
    return find_list(id);
}

int DastDynFlexCache::best_quality(int64_t id) const {
    return best_of(find_list(id));
}

// Unlike the flex cache, this one has no upper limit for ids, and a negative id is an error here.
int DastDynFlexCache::add_entry(int64_t id, int quality, int start, int length) {
    if (id < 0 || quality < 0 || quality > 255 || !valid_range(start, start + length)) return -1;
    auto* e = run_.take(arena_);
    CacheEntry*& head = lists_.find_or_insert(id);
    *e = CacheEntry{head, uint16_t(start), uint8_t(length), uint8_t(quality)};
    head = e;
    return 0;
}

// Stores a hit twice: as a candidate on the graph edge for its span and tag, with the record text
// and query text joined by "|", and as an entry in the list of id, where best_quality finds it.
// Hits of the same span and tag share one edge. If no edge can be had, the entry is not added
// either.
int DastDynFlexCache::record_hit(int64_t id, int quality, int start, int length, const char* string,
                                 const char* text, int tag) {
    TeraScanGraph::Edge* edge = graph_->find_edge(start, start + length, tag, 0, 0);
    if (!edge) edge = graph_->new_edge(start, start + length, text, tag, 0, 0);
    if (!edge)
        return ace_check_failed(__FILE__, __LINE__, "edge = graph->new_edge(start, end, text, tag)", -1, -1);
    TeraResult* res = edge->result;
    if (!res) return ace_check_failed(__FILE__, __LINE__, "res = edge->get_result()", -1, -1);
    const std::string joined = std::string(string ? string : "") + "|" + (text ? text : "");
    unsigned info = unsigned(id);
    res->add(quality, TeraCand::create(res->arena.strdup(joined.c_str()), 1, &info));
    return add_entry(id, quality, start, length);
}

// Moves the entry lists over without copying: a new id takes other's list, a known one gets it
// appended at its tail, with equal positions kept side by side. Only lists move; the graphs stay
// with their caches.
int DastDynFlexCache::merge(DastDynFlexCache* other) {
    if (!other || other == this) return 0;
    other->lists_.for_each([&](int64_t id, CacheEntry* list) {
        CacheEntry*& head = lists_.find_or_insert(id);
        if (!head) {
            head = list;
            return;
        }
        CacheEntry* tail = head;
        while (tail->next) tail = tail->next;
        tail->next = list;
    });
    // The heads must go, since their entries now belong to this cache's arena.
    other->lists_.clear();
    arena_.adopt(other->arena_);
    other->run_.drop();
    return 0;
}

// Hands the recorded hits to the flex cache, where merge_entries joins equal positions and skips
// ids beyond its size. Afterwards this cache has no lists, so best_quality gives -1 until new hits
// arrive.
int DastDynFlexCache::merge_back_cache(DastFlexCache* flex) {
    if (!flex) return -1;
    lists_.for_each([&](int64_t id, CacheEntry* list) { flex->merge_entries(id, list); });
    lists_.clear();
    flex->arena_.adopt(arena_);
    run_.drop();
    return 0;
}
