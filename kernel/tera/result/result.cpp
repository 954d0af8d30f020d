// TeraResult, TeraCandGroup and TeraCand: construction, limits, adding,
// order, lookup and the simple transformations.
#include "tera/result/result.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>

#include "ace/container/big_tree.h"
#include "ace/core/avl.h"
#include "ace/core/tracer.h"
#include "tera/result/query.h"

namespace {

// These are arrays, not pointers, so that sizeof in tera_cand_key gives the text length: 12 bytes
// with the closing zero, 11 characters for kUndefined.
const char kUndefined[] = "%%%UNDEF%%%";
const char kBlank[] = "-BLANK-";

// The infos of every placeholder candidate: a range list (leading 0) with the
// one range from 1 up to the largest 32-bit value. Never written.
unsigned placeholderInfos[3] = {0, 1, 0xFFFFFFFFu};

std::atomic<int> aliasOverlap{0};

// The smallest power of two at or above n (n >= 1).
int64_t room_for(int64_t n) {
    int64_t r = 1;
    while (r < n) r <<= 1;
    return r;
}

// Deletes a whole chain. The next pointer is read before the delete because the node is gone
// afterwards.
void free_cands(TeraCand* c) {
    while (c) {
        TeraCand* next = c->next;
        delete c;
        c = next;
    }
}

// Turns the list round in place. The above counts need no change: they count candidates in better
// groups, which does not depend on the direction of the list.
TeraCandGroup* reverse_groups(TeraCandGroup* g) {
    TeraCandGroup* out = nullptr;
    while (g) {
        TeraCandGroup* next = g->next;
        g->next = out;
        out = g;
        g = next;
    }
    return out;
}

}  // namespace

const char* tera_cand_text(const char* s) {
    if (!s) return kUndefined;
    if (!*s) return kBlank;
    return s;
}

// The key is the part of the string before the first '|', so "foo|bar" gives "foo" with length 3.
// The result points into s and is not terminated at the key's end, so callers must use the length.
// Null maps to kUndefined; both "" and "|bar" map to kBlank.
const char* tera_cand_key(const char* s, int* length) {
    if (!s) {
        *length = (int)sizeof(kUndefined) - 1;
        return kUndefined;
    }
    const char* bar = strchr(s, '|');
    size_t n = bar ? (size_t)(bar - s) : strlen(s);
    if (n == 0) {
        *length = (int)sizeof(kBlank) - 1;
        return kBlank;
    }
    *length = n > INT_MAX ? INT_MAX : (int)n;
    return s;
}

// ---- TeraCand ----

void TeraCand::init_list(TeraCand* c, int count, unsigned* infos, const char* string) {
    // The string and the info array are only referenced, not copied; whoever calls this must keep
    // them alive as long as the candidate uses them.
    c->next = nullptr;
    c->string = string;
    c->infos = infos;
    c->count = count;
    c->flags = 0;
    c->info_offset = 0;
}

// A count of -1 marks that the one info sits in single and not in an array. single and count are
// set after init_list, which would otherwise overwrite the count with 0.
void TeraCand::init_single(TeraCand* c, unsigned info, const char* string) {
    init_list(c, 0, nullptr, string);
    c->single = info;
    c->count = -1;
}

void TeraCand::init_copy(TeraCand* c, const TeraCand* other) {
    *c = *other;
}

// One info is stored inline, so the caller's array is no longer needed in that case; for other
// counts the candidate keeps pointing to infos.
TeraCand* TeraCand::create(const char* string, int n, unsigned* infos) {
    TeraCand* c = new TeraCand();
    if (n == 1 && infos)
        init_single(c, infos[0], string);
    else
        init_list(c, n, infos, string);
    // Set last, because the init functions reset the flags to 0.
    c->flags = FLAG_LIST | FLAG_COLLECTION;
    return c;
}

TeraCand* TeraCand::create_unresolved(const char* string) {
    TeraCand* c = new TeraCand();
    init_single(c, 0xFFFFFFFFu, string);
    return c;
}

// All placeholders share one static array. FLAG_GROWABLE stays clear, which keeps append_infos
// from writing into it: that method builds a new array instead.
TeraCand* TeraCand::create_placeholder(const char* string) {
    TeraCand* c = new TeraCand();
    init_list(c, 3, placeholderInfos, string);
    return c;
}

TeraCand* TeraCand::create_empty(const char* string) {
    TeraCand* c = new TeraCand();
    init_list(c, 0, nullptr, string);
    return c;
}

// Takes over the infos only: next and info_offset stay as they are, and the string changes only
// when s is given.
void TeraCand::copy_infos(const TeraCand* other, const char* s) {
    if (other->count < 0) {
        infos = nullptr;
        single = other->single;
    } else {
        infos = other->infos;
    }
    count = other->count;
    flags &= ~FLAG_GROWABLE;  // the array is shared with other now
    if (s) string = s;
}

// Order for sorting: more infos come first, so 3 infos against 1 give -1. On a tie, candidates
// without infos precede those with infos; then info_offset, the infos themselves and the string
// key decide, smaller first. Text after a '|' plays no part, so two candidates differing only
// there compare as equal.
int TeraCand::compare(const TeraCand* a, const TeraCand* b) {
    // The number of infos: a single inline -1 counts as none; an unresolved
    // candidate counts its entry id, so that different ids stay apart.
    auto number = [](const TeraCand* c) -> int64_t {
        if (c->count < 0) return c->single == 0xFFFFFFFFu ? 0 : 1;
        return c->count;
    };
    auto has_infos = [](const TeraCand* c) {
        return c->count < 0 ? c->single != 0xFFFFFFFFu : c->infos != nullptr;
    };
    int64_t na = number(a), nb = number(b);
    if (na != nb) return na > nb ? -1 : 1;
    bool ha = has_infos(a), hb = has_infos(b);
    if (ha != hb) return ha ? 1 : -1;
    if (ha) {
        if (a->info_offset != b->info_offset) return a->info_offset < b->info_offset ? -1 : 1;
        // An inline info is read as an array of length one, so it compares equal to a one-element
        // array with the same value.
        const unsigned* va = a->count < 0 ? &a->single : a->infos;
        const unsigned* vb = b->count < 0 ? &b->single : b->infos;
        for (int64_t i = 0; i < na; ++i)
            if (va[i] != vb[i]) return va[i] < vb[i] ? -1 : 1;
    }
    int la, lb;
    const char* ka = tera_cand_key(a->string, &la);
    const char* kb = tera_cand_key(b->string, &lb);
    // Only the shared length is compared, since keys are not terminated. If one key is a prefix of
    // the other, the shorter comes first: "ab" before "abc".
    int c = memcmp(ka, kb, (size_t)std::min(la, lb));
    if (c) return c < 0 ? -1 : 1;
    if (la != lb) return la < lb ? -1 : 1;
    return 0;
}

// ---- TeraCandGroup ----

TeraCandGroup* TeraCandGroup::create(int q) {
    TeraCandGroup* g = new TeraCandGroup();
    g->next = nullptr;
    // The quality is kept in 8 bits, so q must be within 0..255; add clamps and refuses values
    // before it gets here.
    g->quality = (uint8_t)q;
    g->above = 0;
    g->count = 0;
    g->head = nullptr;
    return g;
}

void TeraCandGroup::destroy(TeraCandGroup* g) {
    if (!g) return;
    g->clear();
    delete g;
}

void TeraCandGroup::destroy_list(TeraCandGroup* g) {
    while (g) {
        TeraCandGroup* next = g->next;
        destroy(g);
        g = next;
    }
}

void TeraCandGroup::clear() {
    free_cands(head);
    head = nullptr;
    count = 0;
}

int64_t TeraCandGroup::count_infos() const {
    int64_t n = 0;
    // An inline info has count -1, and the negation makes it add 1.
    for (const TeraCand* c = head; c; c = c->next) n += c->count < 0 ? -(int64_t)c->count : c->count;
    return n;
}

// Needs the list worst group first. The total is reduced group by group, so that each above holds
// the number of candidates in better groups: counts 4, 3, 2 give above 5, 2, 0. Returns the total,
// capped at INT_MAX.
int TeraCandGroup::recount(TeraCandGroup* group) {
    int64_t total = 0;
    for (TeraCandGroup* g = group; g; g = g->next) total += g->count;
    int64_t rest = total;
    for (TeraCandGroup* g = group; g; g = g->next) {
        rest -= g->count;
        g->above = (int32_t)std::min<int64_t>(rest, INT_MAX);
    }
    return (int)std::min<int64_t>(total, INT_MAX);
}

// ---- TeraResult: construction and settings ----

TeraResult::TeraResult(const char* text, int min, int n, int dist, TeraQuery* q) {
    num_cands_wanted = std::clamp(n, 1, MAX_NUM_CANDS);
    // A negative distance means no limit: qualities end at 255, so a distance of 255 never lifts
    // the minimum above 0.
    max_dist = dist < 0 ? 255 : dist;
    if (min > 255) {
        min_value = 255;
        best_rejected = 254;
    } else {
        min_value = min;
        // A stored minimum may be anything down to INT_MIN.
        best_rejected = min > 0 ? min - 1 : 0;
    }
    int big = ACE_TRACE("BIGGEST_GROUP");
    biggest_group = big > 0 ? big : DEFAULT_BIGGEST_GROUP;
    info_mode = 1;
    query_text = text ? arena.strdup(text) : nullptr;
    // The reference is taken over without a retain; the destructor or set_query releases it.
    query = q;
}

// Copies limits only: the new result has no candidates and no query, and gets its own copy of the
// text. best_rejected is derived afresh from the minimum, because nothing has been rejected here
// yet.
TeraResult* TeraResult::copy_settings(const char* text, const TeraResult* other) {
    TeraResult* r = new TeraResult();
    r->min_value = other->min_value;
    r->max_dist = other->max_dist;
    r->num_cands_wanted = other->num_cands_wanted;
    r->biggest_group = other->biggest_group;
    r->info_mode = other->info_mode;
    r->best_rejected = other->min_value > 0 ? other->min_value - 1 : 0;  // no overflow at INT_MIN
    // Only the upper 16 flag bits carry over; the lower 16 start cleared.
    r->flags = other->flags & 0xffff0000u;
    r->query_text = text ? r->arena.strdup(text) : nullptr;
    r->query = nullptr;
    return r;
}

TeraResult::~TeraResult() {
    TeraCandGroup::destroy_list(groups);
    groups = nullptr;
    if (query) query->release();
    delete summary_cached;
}

// Takes over the caller's reference to q in each case. If a query is already set and replace is
// false, q is released and -1 returned, so the caller must not use q again unless it holds another
// reference. Passing the query already set releases nothing.
int TeraResult::set_query(TeraQuery* q, bool replace) {
    if (!query) {
        query = q;
        return 0;
    }
    if (!replace) {
        if (q && q != query) q->release();
        return -1;
    }
    if (q != query) query->release();
    query = q;
    return 0;
}

void TeraResult::widen(int quality, int extra) {
    if (quality < min_value) {
        min_value = quality;
        // Keeps best_rejected below the lowered minimum, but not below 0.
        if (best_rejected >= quality) best_rejected = std::max(quality - 1, 0);
    }
    int64_t n = (int64_t)num_cands_wanted + extra;
    num_cands_wanted = (int32_t)std::clamp<int64_t>(n, 1, INT_MAX);
    // Without this, a candidate at 255 would lift the minimum again in add. For quality 200 the
    // distance becomes at least 55, and 255 - 55 leaves the minimum at 200.
    if (max_dist < 255 - quality) max_dist = 255 - quality;
}

void TeraResult::raise_min(int value) {
    if (value <= min_value) return;
    min_value = value;
    free_below(value);
}

// Frees the groups with a quality below t in either list order and leaves the best freed quality
// in best_rejected. With groups 110, 140, 160 and t = 150, two groups go and best_rejected becomes
// 140. The remaining above counts stay right, since they count only better groups.
void TeraResult::free_below(int t) {
    if (!(flags & FLAG_HIGH_FIRST)) {
        while (groups && groups->quality < t) {
            TeraCandGroup* g = groups;
            groups = g->next;
            best_rejected = g->quality;
            TeraCandGroup::destroy(g);
        }
        return;
    }
    // Best first: the groups below t form the tail; the best of them is freed
    // last from the worst end.
    TeraCandGroup** p = &groups;
    while (*p && (*p)->quality >= t) p = &(*p)->next;
    if (!*p) return;
    best_rejected = (*p)->quality;
    TeraCandGroup::destroy_list(*p);
    *p = nullptr;
}

// ---- Adding ----

int TeraResult::add(int q, TeraCand* c) {
    if (!c) return 0;
    // The code below relies on the worst group being at the head, so a list turned by high_first
    // is turned back first.
    if (flags & FLAG_HIGH_FIRST) low_first();
    if (q > 255) q = 255;
    // A quality below 0 has no group (qualities are 0..255): refused even
    // when min_value is negative.
    if (q < min_value || q < 0) {
        if (q > best_rejected) best_rejected = q;
        delete c;
        return 0;
    }
    if (c->has_no_usable_info() && q > unresolved_best) unresolved_best = q;
    if (c->flags & TeraCand::FLAG_COLLECTION) flags |= FLAG_COLLECTIONS;

    // Finds the place for q. The groups passed on the way are worse than the new candidate, so
    // each counts it in above.
    TeraCandGroup** p = &groups;
    while (*p && (*p)->quality < q) {
        ++(*p)->above;
        p = &(*p)->next;
    }
    if (*p) {
        if ((*p)->quality == q) {
            (*p)->push(c);
        } else {
            TeraCandGroup* g = TeraCandGroup::create(q);
            // The new group lies just below *p, so the candidates better than it are those of *p
            // and those above *p: count 3 and above 2 give 5.
            g->above = (*p)->count + (*p)->above;
            g->next = *p;
            *p = g;
            g->push(c);
        }
    } else {
        TeraCandGroup* g = TeraCandGroup::create(q);
        *p = g;
        g->push(c);
        // Only a new best group can move the distance limit. With max_dist 20 and q 240 the
        // minimum rises to 220 and the groups below that are freed.
        int t = q - max_dist;
        if (t > min_value) {
            min_value = t;
            free_below(t);
        }
    }

    TeraCandGroup* worst = groups;
    // The worst group is dropped only when the better groups alone supply enough. With 10 wanted,
    // a worst group of 4 goes once 10 candidates lie above it; with 9 above, all 13 stay. Ties are
    // thus never cut within a group.
    if (worst && worst->above >= num_cands_wanted) {
        groups = worst->next;
        best_rejected = worst->quality;
        TeraCandGroup::destroy(worst);
        // Candidates equal to the new worst group are still accepted, those below it no longer.
        if (groups) min_value = groups->quality;
    }
    // An oversized worst group is kept, but the minimum moves just past its quality so that it
    // stops growing. If that quality is 255, the minimum becomes 256 and add refuses further
    // candidates, as it caps q at 255.
    if (!(flags & FLAG_COMPRESS_MODE) && groups && groups->count > biggest_group) {
        best_rejected = groups->quality;
        min_value = groups->quality + 1;
    }
    return 1;
}

// Stores an entry id in count, with neither infos nor a string. The limits are checked first to
// spare the allocation. The return value is 0 whether or not the id was taken.
int TeraResult::add_id(int q, int id) {
    if (q >= min_value && q >= 0) {
        TeraCand* c = new TeraCand();
        TeraCand::init_list(c, id, nullptr, nullptr);
        add(q, c);
    } else if (q > best_rejected) {
        best_rejected = q;
    }
    return 0;
}

// Rates the rating text if given, else the string itself; without a query the quality is 255.
// Returns the quality capped at 255, or 0 when it is below the minimum.
int TeraResult::eval_add(const char* string, unsigned info, const char* rating) {
    const char* s = string ? string : "";
    int q = query ? query->eval(rating ? rating : s) : 255;
    if (q < min_value || q < 0) {
        if (q > best_rejected) best_rejected = q;
        return 0;
    }
    // The copy is made only after the quality check, so rejected strings take no arena memory.
    char* copy = arena.strdup(s);
    TeraCand* c = new TeraCand();
    if (info_mode == 2) {
        unsigned* pair = static_cast<unsigned*>(arena.malloc(2 * sizeof(unsigned)));
        pair[0] = info;
        pair[1] = info + 1;
        TeraCand::init_list(c, 2, pair, copy);
        // The pair fills its array exactly, and room_for(2) is 2, which is the capacity that
        // append_infos assumes for a growable array.
        c->flags |= TeraCand::FLAG_GROWABLE;
    } else {
        TeraCand::init_single(c, info, copy);
    }
    add(q, c);
    return q > 255 ? 255 : q;
}

// Adds n values to the infos of c. The capacity is not stored: for a growable array it is taken to
// be at least room_for(count), so arrays given FLAG_GROWABLE must be allocated that large. With
// count 3 the room is 4 and one more value fits in place; the next one makes 5, and the infos move
// to an array of 8.
void TeraResult::append_infos(TeraCand* c, const unsigned* values, int n) {
    if (c->is_unresolved() && c->count > 0) return;  // an entry id, not infos
    const unsigned* old;
    int count = c->get_infos(&old);
    if (c->count >= 0 && c->infos && (c->flags & TeraCand::FLAG_GROWABLE) &&
        count + (int64_t)n <= room_for(std::max(count, 1))) {
        memcpy(c->infos + count, values, (size_t)n * sizeof(unsigned));
        c->count += n;
        return;
    }
    int64_t total = (int64_t)count + n;
    // The candidate is left unchanged in this case. The limit also keeps the rounded-up room at or
    // below 2^30.
    if (total > INT_MAX / 2) return;  // no room can be made for more
    int64_t room = room_for(std::max<int64_t>(total, 2));
    unsigned* array = static_cast<unsigned*>(arena.malloc(room * (int64_t)sizeof(unsigned)));
    if (count) memcpy(array, old, (size_t)count * sizeof(unsigned));  // old may be the inline info
    memcpy(array + count, values, (size_t)n * sizeof(unsigned));
    // Set only after the old infos have been copied, because old may point into the candidate
    // itself.
    c->infos = array;
    c->count = (int32_t)total;
    c->flags |= TeraCand::FLAG_GROWABLE;
}

// Rates each distinct string once per cache. For a string seen before, the stored quality is
// reused and the info is appended to the existing candidate. If that candidate has been rejected
// or freed meanwhile, the info is dropped, yet the stored quality is still returned.
int TeraResult::eval_by_name(const char* string, unsigned info, TeraQualityCache* cache, const char* rating) {
    const char* s = string ? string : "";
    if (!cache) return eval_add(s, info, rating);
    int before = cache->count;
    int* slot = cache->insert_copy_key(s);
    // A changed count shows that the key is new; a slot of -1 is also treated as not yet rated.
    if (cache->count != before || *slot == -1) {
        int q = eval_add(s, info, rating);
        *slot = q;
        return q;
    }
    int q = *slot;
    TeraCand* c = find_cand(s, q);
    if (c) {
        unsigned values[2] = {info, info + 1};
        append_infos(c, values, info_mode == 2 ? 2 : 1);
    }
    return q;
}

// Evaluates each part as a string of its own, with the same info, and returns the number of parts.
// Empty parts count too: "a,,b" with ',' gives 3. A null text, a zero separator or a text without
// the separator is handled as one part.
int TeraResult::eval_split(const char* text, unsigned info, TeraQualityCache* cache, char separator) {
    if (separator && text && strchr(text, separator)) {
        AceAttach scratch;
        // The loop writes zeros over the separators, so it works on a copy and leaves the caller's
        // text alone.
        char* copy = scratch.strdup(text);
        int parts = 0;
        char* p = copy;
        for (;;) {
            char* end = strchr(p, separator);
            if (end) *end = 0;
            eval_by_name(p, info, cache, nullptr);
            ++parts;
            if (!end) break;
            p = end + 1;
        }
        return parts;
    }
    eval_by_name(text, info, cache, nullptr);
    return 1;
}

int64_t TeraResult::eval(AceBigTree<long long>* tree) {
    if (!tree) return 0;
    return tree->for_each([this](const char* key, long long* value) -> long long {
        // The tree's value serves as the info, reduced to its low 32 bits.
        return eval_add(key, (unsigned)*value, nullptr);
    });
}

// ---- Order and lookup ----

void TeraResult::high_first() {
    if (flags & FLAG_HIGH_FIRST) return;
    if (groups && groups->next) groups = reverse_groups(groups);
    flags |= FLAG_HIGH_FIRST;
}

void TeraResult::low_first() {
    if (!(flags & FLAG_HIGH_FIRST)) return;
    if (groups && groups->next) groups = reverse_groups(groups);
    flags &= ~FLAG_HIGH_FIRST;
}

static TeraCandGroup* last_group(TeraCandGroup* g) {
    if (!g) return nullptr;
    while (g->next) g = g->next;
    return g;
}

TeraCandGroup* TeraResult::best_group() const {
    return (flags & FLAG_HIGH_FIRST) ? groups : last_group(groups);
}

TeraCandGroup* TeraResult::worst_group() const {
    return (flags & FLAG_HIGH_FIRST) ? last_group(groups) : groups;
}

int TeraResult::best_quality() const {
    TeraCandGroup* g = best_group();
    return g ? g->quality : 0;
}

int TeraResult::best_quality_with_infos() const {
    int best = 0;
    for (TeraCandGroup* g = groups; g; g = g->next) {
        for (TeraCand* c = g->head; c; c = c->next) {
            // Inline infos (-1) and entry ids count as well; one such candidate settles the group.
            if (c->count != 0) {
                if (g->quality > best) best = g->quality;
                break;
            }
        }
    }
    return best;
}

// The worst group has all others above it, so its count plus its above is the total; no candidates
// are walked. This holds only while the above counts are current, so code that changes counts
// directly must call recount_all.
int TeraResult::num_cands() const {
    TeraCandGroup* g = worst_group();
    return g ? (int)std::min<int64_t>((int64_t)g->count + g->above, INT_MAX) : 0;
}

// The key must come from tera_cand_key, so that null and empty strings match by their substitute
// texts. Lengths are compared first, since the keys are not terminated.
TeraCand* TeraResult::find_in_group(const TeraCandGroup* g, const char* key, int length) {
    for (TeraCand* c = g->head; c; c = c->next) {
        int l;
        const char* k = tera_cand_key(c->string, &l);
        if (l == length && memcmp(k, key, (size_t)l) == 0) return c;
    }
    return nullptr;
}

TeraCand* TeraResult::find_cand(const char* s, int quality) const {
    int length;
    const char* key = tera_cand_key(s, &length);
    for (TeraCandGroup* g = groups; g; g = g->next) {
        // Quality 0 means any group. The search then follows the list order, so with the worst
        // group first, the lowest-rated match is returned.
        if (quality != 0 && g->quality != quality) continue;
        TeraCand* c = find_in_group(g, key, length);
        if (c) return c;
    }
    return nullptr;
}

// The caller becomes the owner of the list and must free it, for instance with destroy_list.
// Limits and flags stay as they were.
TeraCandGroup* TeraResult::detach_groups() {
    TeraCandGroup* g = groups;
    groups = nullptr;
    return g;
}

int64_t TeraResult::count_infos() const {
    int64_t n = 0;
    for (TeraCandGroup* g = groups; g; g = g->next) n += g->count_infos();
    return n;
}

int TeraResult::num_groups() const {
    int n = 0;
    for (TeraCandGroup* g = groups; g; g = g->next) ++n;
    return n;
}

void TeraResult::recount_all() {
    if (!(flags & FLAG_HIGH_FIRST)) {
        TeraCandGroup::recount(groups);
        return;
    }
    // With the best group first, above is the running sum of the groups already passed: counts 2,
    // 3, 4 give 0, 2, 5.
    int64_t before = 0;
    for (TeraCandGroup* g = groups; g; g = g->next) {
        g->above = (int32_t)std::min<int64_t>(before, INT_MAX);
        before += g->count;
    }
}

// ---- Transformations ----

int TeraResult::force_exact() {
    low_first();
    if (!groups) return 0;
    // The three limits are loosened first so that the re-added candidates are not refused at once:
    // the minimum admits 254, and a distance of at least 1 lets 254 stand beside 255.
    if (min_value > 254) {
        min_value = 254;
        if (best_rejected >= 254) best_rejected = 253;
    }
    // At least doubles the number wanted, and adds no less than 100: 10 becomes 110, 500 becomes
    // 1000.
    int64_t n = (int64_t)num_cands_wanted + std::max(num_cands_wanted, 100);
    num_cands_wanted = (int32_t)std::min<int64_t>(n, INT_MAX);
    if (max_dist < 1) max_dist = 1;

    int moved = 0;
    TeraCandGroup** p = &groups;
    while ((*p)->next) p = &(*p)->next;
    TeraCandGroup* top = *p;
    if (top->quality == 255) {
        // Take the 255 group out of the list, so that the candidates are
        // counted once when they come back.
        *p = nullptr;
        for (TeraCandGroup* g = groups; g; g = g->next) g->above -= top->count;
        TeraCand* c = top->detach_cands();
        const char* text = query_text;
        while (c) {
            // Read before add, which relinks the candidate or deletes it.
            TeraCand* next = c->next;
            bool exact = text && strcmp(tera_cand_text(c->string), text) == 0;
            if (!exact) ++moved;
            add(exact ? 255 : 254, c);
            c = next;
        }
        TeraCandGroup::destroy(top);
    }
    best_rejected = 0;
    return moved;
}

// Replaces each resolved candidate by one candidate per info, with the info as entry id in count
// and no string. Unresolved ones move over as they are. The order within a group is kept and equal
// ids are not merged.
void TeraResult::expand() {
    for (TeraCandGroup* g = groups; g; g = g->next) {
        TeraCand* c = g->detach_cands();
        TeraCand* head = nullptr;
        TeraCand** tail = &head;
        int count = 0;
        while (c) {
            TeraCand* next = c->next;
            if (c->is_unresolved()) {
                // Cuts the link to the old list, whose remaining candidates are still to be
                // expanded and deleted.
                c->next = nullptr;
                *tail = c;
                tail = &c->next;
                ++count;
                c = next;
                continue;
            }
            const unsigned* v;
            int n = c->get_infos(&v);
            for (int i = 0; i < n; ++i) {
                // An entry id is kept in the signed count: values above
                // INT_MAX (the -1 of "no usable info" among them) cannot be one.
                if (v[i] > (unsigned)INT_MAX) continue;
                TeraCand* e = new TeraCand();
                TeraCand::init_list(e, (int)v[i], nullptr, nullptr);
                *tail = e;
                tail = &e->next;
                ++count;
            }
            // Must follow the loop, as v may point to the info held inside c.
            delete c;
            c = next;
        }
        g->head = head;
        g->count = count;
    }
    remove_empty_groups();
    flags &= ~FLAG_RESOLVED;
}

// The recount runs even if no group was removed, because the callers have changed the group counts
// and left the above values stale.
void TeraResult::remove_empty_groups() {
    TeraCandGroup** p = &groups;
    while (*p) {
        if ((*p)->count == 0) {
            TeraCandGroup* g = *p;
            *p = g->next;
            TeraCandGroup::destroy(g);
        } else {
            p = &(*p)->next;
        }
    }
    recount_all();
}

void TeraResult::remove_empty() {
    for (TeraCandGroup* g = groups; g; g = g->next) {
        TeraCand** p = &g->head;
        while (*p) {
            if ((*p)->count == 0) {
                TeraCand* c = *p;
                *p = c->next;
                // p stays where it is, since it now holds the successor, which has to be checked
                // as well.
                delete c;
                --g->count;
            } else {
                p = &(*p)->next;
            }
        }
    }
    remove_empty_groups();
}

// Affects only the candidates present now; those set up later by init_list start with offset 0.
void TeraResult::set_info_offset(int offset) {
    for (TeraCandGroup* g = groups; g; g = g->next)
        for (TeraCand* c = g->head; c; c = c->next) c->info_offset = offset;
}

// ---- Free functions ----

void sort_ints(int32_t* values, int n) {
    if (!values || n < 2) return;
    auto order = [values](int i, int j) {
        if (values[i] > values[j]) std::swap(values[i], values[j]);
    };
    switch (n) {
        case 2:
            order(0, 1);
            return;
        case 3:
            order(0, 1);
            order(1, 2);
            order(0, 1);
            return;
        case 4:
            order(0, 1);
            order(2, 3);
            order(0, 2);
            order(1, 3);
            order(1, 2);
            return;
        default:
            std::sort(values, values + n);
    }
}

// Sorts in place and returns the number of distinct values: 5, 3, 5 becomes 3, 5 and returns 2.
// The elements from that index on must not be used.
int tera_sort_unique(unsigned* values, int n) {
    if (!values || n <= 0) return 0;
    // Id lists mostly come sorted (merged filters, the ids of a candidate):
    // those skip the sort.
    if (!std::is_sorted(values, values + n)) std::sort(values, values + n);
    return (int)(std::unique(values, values + n) - values);
}

// Relaxed order is enough because the number stands alone: no other data is published through it.
int get_alias_overlap() {
    return aliasOverlap.load(std::memory_order_relaxed);
}

// Accepts 0 to 100; other values return -1 and leave the current setting in place.
int set_alias_overlap(int value) {
    if (value < 0 || value > 100) return -1;
    aliasOverlap.store(value, std::memory_order_relaxed);
    return 0;
}
