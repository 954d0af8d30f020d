// TeraResult merging, deduplication, compression, phonetic re-rating and id
// summaries, and TeraInfoMerger (the k-way union of sorted id lists).
//
// Every merge puts candidates back through TeraResult::add, so the limits of
// the receiving result hold afterwards; sources are left without groups.
#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstring>
#include <queue>
#include <vector>

#include "ace/core/avl.h"
#include "ace/core/exception.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "tera/compare/eval.h"
#include "tera/compare/phonetic_blend.h"
#include "tera/result/query.h"
#include "tera/result/result.h"

namespace {

int compare_cands(TeraCand* a, TeraCand* b) {
    return TeraCand::compare(a, b);
}

// Orders candidates by their key strings alone.
int compare_keys(TeraCand* a, TeraCand* b) {
    int la, lb;
    const char* ka = tera_cand_key(a->string, &la);
    const char* kb = tera_cand_key(b->string, &lb);
    int c = memcmp(ka, kb, (size_t)std::min(la, lb));
    if (c) return c < 0 ? -1 : 1;
    return la == lb ? 0 : (la < lb ? -1 : 1);
}

using CandMap = AVLTree<TeraCand*, int>;

TeraCand* reverse_cands(TeraCand* c) {
    TeraCand* out = nullptr;
    while (c) {
        TeraCand* next = c->next;
        c->next = out;
        out = c;
        c = next;
    }
    return out;
}

// The entry id a candidate stands for in the phonetic step: the id of an
// unresolved candidate, or its single inline info; -1 when it has neither.
int64_t entry_key(const TeraCand* c) {
    if (c->is_unresolved()) return c->count;
    if (c->count < 0 && c->single != 0xFFFFFFFFu) return c->single;
    return -1;
}

// The n values of list (plus offset) that are valid 32-bit ids.
inline bool valid_id(int64_t v) {
    return v >= 0 && v <= 0xFFFFFFFFLL;
}

}  // namespace

// ---- Arenas ----

void TeraResult::adopt_arena(TeraResult* other) {
    if (!other || other == this) return;
    other->clear_summary();
    const char* text = other->query_text;
    arena.adopt(other->arena);
    // The old copy now lives in this result's arena; other keeps one of its own.
    other->query_text = text ? other->arena.strdup(text) : nullptr;
}

// ---- Absorbing and merging ----

void TeraResult::absorb(TeraResult* other) {
    if (!other || other == this) return;
    if (groups) {
        low_first();
        other->high_first();
        TeraCandGroup* g = other->detach_groups();
        other->flags &= ~FLAG_HIGH_FIRST;
        while (g) {
            TeraCandGroup* next = g->next;
            TeraCand* c = g->detach_cands();
            while (c) {
                TeraCand* n = c->next;
                add(g->quality, c);
                c = n;
            }
            TeraCandGroup::destroy(g);
            g = next;
        }
    } else {
        groups = other->detach_groups();
        min_value = other->min_value;
        best_rejected = other->best_rejected;
        max_dist = other->max_dist;
        num_cands_wanted = other->num_cands_wanted;
        biggest_group = other->biggest_group;
        info_mode = other->info_mode;
        flags = other->flags;
        other->flags &= ~FLAG_HIGH_FIRST;
        low_first();
    }
    if (other->unresolved_best > unresolved_best) unresolved_best = other->unresolved_best;
    adopt_arena(other);
}

int TeraResult::merge_group(TeraCandGroup* g) {
    if (!g) return 0;
    low_first();
    int q = g->quality;
    if (q < min_value) {
        if (q > best_rejected) best_rejected = q;
        return 0;
    }
    TeraCand* first = g->head;
    int n = g->count;
    g->head = nullptr;
    g->count = 0;
    if (!first) return 0;
    TeraCand* last = first;
    for (;;) {
        if (last->has_no_usable_info() && q > unresolved_best) unresolved_best = q;
        if (last->flags & TeraCand::FLAG_COLLECTION) flags |= FLAG_COLLECTIONS;
        if (!last->next) break;
        last = last->next;
    }

    int code;
    TeraCandGroup** p = &groups;
    if (!groups) {
        code = 1;
    } else {
        while (*p && (*p)->quality < q) {
            (*p)->above += n;
            p = &(*p)->next;
        }
        if (*p && (*p)->quality == q) {
            last->next = (*p)->head;
            (*p)->head = first;
            (*p)->count += n;
            return 4;
        }
        code = p == &groups ? 2 : 3;
    }
    TeraCandGroup* added = TeraCandGroup::create(q);
    added->head = first;
    added->count = n;
    added->above = *p ? (*p)->count + (*p)->above : 0;
    added->next = *p;
    *p = added;
    if (!added->next) {
        int t = q - max_dist;
        if (t > min_value) {
            min_value = t;
            free_below(t);
        }
    }
    return code;
}

void TeraResult::dedup_merge(TeraResult* other) {
    if (other == this) other = nullptr;
    low_first();
    CandMap map(compare_cands, 0);
    auto collect = [&map](TeraResult* r) {
        TeraCandGroup* g = r->detach_groups();
        r->flags &= ~FLAG_HIGH_FIRST;
        for (TeraCandGroup* h = g; h; h = h->next) {
            TeraCand* c = h->detach_cands();
            while (c) {
                TeraCand* next = c->next;
                int before = map.count;
                CandMap::Node* node = map.insert_or_find(c);
                if (map.count != before) {
                    node->value = h->quality;
                } else if (node->value >= h->quality) {
                    delete c;
                } else {
                    delete node->key;
                    node->key = c;
                    node->value = h->quality;
                }
                c = next;
            }
        }
        TeraCandGroup::destroy_list(g);
    };
    collect(this);
    if (other) collect(other);
    for (CandMap::Node* node = map.first(); node; node = CandMap::next(node)) add(node->value, node->key);
    map.clear();
    if (other) {
        if (other->unresolved_best > unresolved_best) unresolved_best = other->unresolved_best;
        adopt_arena(other);
    }
}

void TeraResult::dedup_unresolved() {
    AceTimeSection section("DEDUP_UNRESOLVED", 0);
    high_first();
    TeraCandGroup* g = detach_groups();
    flags &= ~FLAG_HIGH_FIRST;
    AVLMap<char> seen;
    for (TeraCandGroup* h = g; h; h = h->next) {
        // Pushed at the head: the reversed list is the order of addition.
        TeraCand* c = reverse_cands(h->detach_cands());
        while (c) {
            TeraCand* next = c->next;
            int before = seen.count;
            seen.find_or_insert(c->count);
            if (seen.count == before)
                delete c;
            else
                add(h->quality, c);
            c = next;
        }
    }
    TeraCandGroup::destroy_list(g);
}

int TeraCandGroup::merge_equal_strings(TeraResult* result) {
    std::vector<TeraCand*> cands;
    for (TeraCand* c = head; c; c = c->next) cands.push_back(c);
    size_t n = cands.size();
    // bucket[i]: the index of the first candidate with the same key; -1 for a
    // candidate that is left alone (an entry id has no infos to merge).
    std::vector<int> bucket(n, -1);
    std::vector<int64_t> total(n, 0);
    std::vector<int> members(n, 0);
    AVLTree<TeraCand*, int> firsts(compare_keys, -1);
    bool any = false;
    for (size_t i = 0; i < n; ++i) {
        TeraCand* c = cands[i];
        if (c->is_unresolved()) continue;
        const unsigned* v;
        int m = c->get_infos(&v);
        int before = firsts.count;
        auto* node = firsts.insert_or_find(c);
        if (firsts.count != before) node->value = (int)i;
        int f = node->value;
        bucket[i] = f;
        total[f] += m;
        if (f != (int)i) {
            ++members[f];
            any = true;
        }
    }
    if (!any) return count;
    // One new array per first candidate with members; too many infos for one
    // list leave that set of candidates as it was.
    std::vector<unsigned*> arrays(n, nullptr);
    std::vector<int> filled(n, 0);
    for (size_t i = 0; i < n; ++i) {
        if (bucket[i] != (int)i || members[i] == 0) continue;
        if (total[i] > INT_MAX) {
            members[i] = 0;
            continue;
        }
        if (total[i])
            arrays[i] = static_cast<unsigned*>(result->arena.malloc(total[i] * (int64_t)sizeof(unsigned)));
    }
    for (size_t j = 0; j < n; ++j) {
        int f = bucket[j];
        if (f < 0 || members[f] == 0) continue;
        const unsigned* v;
        int m = cands[j]->get_infos(&v);
        if (m) memcpy(arrays[f] + filled[f], v, (size_t)m * sizeof(unsigned));
        filled[f] += m;
    }
    TeraCand** tail = &head;
    count = 0;
    for (size_t i = 0; i < n; ++i) {
        int f = bucket[i];
        if (f >= 0 && members[f] > 0) {
            if (f != (int)i) {
                delete cands[i];
                continue;
            }
            unsigned* array = arrays[i];
            int m = filled[i];
            std::sort(array, array + m);
            if (m == 1)
                cands[i]->set_single(array[0]);
            else
                cands[i]->set_infos(m, m ? array : nullptr);
        }
        *tail = cands[i];
        tail = &cands[i]->next;
        ++count;
    }
    *tail = nullptr;
    result->recount_all();
    return count;
}

int TeraResult::merge_by_string(int n, TeraResult* const* results) {
    AceTimeSection section("MERGE_RESULTS", 0);
    if (n < 0 || (n > 0 && !results)) return -1;
    std::vector<TeraQuery*> queries;
    for (int i = 0; i < n; ++i)
        queries.push_back(results[i] && results[i] != this ? results[i]->query : nullptr);
    TeraQuery* combined = TeraBestOfQuery::from_queries(query, n, queries.data());
    if (query) query->release();
    query = combined;

    CandMap best(compare_cands, 0);
    for (int i = 0; i < n; ++i) {
        TeraResult* r = results[i];
        if (!r || r == this) continue;
        flags |= r->flags & (FLAG_RESOLVED | FLAG_ARTIFICIAL | FLAG_PHONETIC_TEXT);
        for (TeraCandGroup* g = r->groups; g; g = g->next) {
            for (TeraCand* c = g->head; c; c = c->next) {
                int before = best.count;
                CandMap::Node* node = best.insert_or_find(c);
                if (best.count != before) {
                    node->value = g->quality;
                } else if (g->quality > node->value) {
                    // The key's candidate at its best quality stays alive
                    // until the key leaves the map.
                    node->key = c;
                    node->value = g->quality;
                }
            }
        }
    }

    low_first();
    for (int i = 0; i < n; ++i) {
        TeraResult* r = results[i];
        if (!r || r == this) continue;
        flags |= r->flags & FLAG_PASSED;
        if ((flags & FLAG_RESOLVED) && !(r->flags & FLAG_RESOLVED) && r->groups) return -1;
        TeraCandGroup* g = r->detach_groups();
        r->flags &= ~FLAG_HIGH_FIRST;
        for (TeraCandGroup* h = g; h; h = h->next) {
            TeraCand* c = h->detach_cands();
            while (c) {
                TeraCand* next = c->next;
                CandMap::Node* node = best.find_string(c);
                if (node && node->value == h->quality) {
                    best.erase(c);
                    add(h->quality, c);
                } else {
                    delete c;
                }
                c = next;
            }
        }
        TeraCandGroup::destroy_list(g);
        if (r->unresolved_best > unresolved_best) unresolved_best = r->unresolved_best;
        adopt_arena(r);
    }
    return 0;
}

void TeraResult::merge_unresolved(TeraResult* target, TeraResult* a, TeraResult* b) {
    if (!target) return;
    if (a == target) a = nullptr;
    if (b == target || b == a) b = nullptr;
    int minA = a ? a->min_value : (b ? b->min_value : target->min_value);
    int minB = b ? b->min_value : minA;
    target->min_value = std::min(minA, minB);
    target->max_dist = std::max(a ? a->max_dist : 0, b ? b->max_dist : 0);
    int64_t sum = (int64_t)(a ? a->num_cands_wanted : 0) + (b ? b->num_cands_wanted : 0);
    target->num_cands_wanted = (int32_t)std::clamp<int64_t>(sum, 1, INT_MAX);
    target->query_text = target->arena.strdup("");
    if (target->query) target->query->release();
    target->query = nullptr;
    target->low_first();

    if (a) a->high_first();
    if (b) b->high_first();
    TeraCandGroup* ga = a ? a->groups : nullptr;
    TeraCandGroup* gb = b ? b->groups : nullptr;
    AVLMap<char> seen;
    while (ga || gb) {
        TeraCandGroup* g;
        if (!gb || (ga && ga->quality >= gb->quality)) {
            g = ga;
            ga = ga->next;
        } else {
            g = gb;
            gb = gb->next;
        }
        for (TeraCand* c = g->head; c; c = c->next) {
            int before = seen.count;
            seen.find_or_insert(c->count);
            if (seen.count == before) continue;
            if (g->quality >= target->min_value) {
                TeraCand* copy = new TeraCand();
                TeraCand::init_list(copy, c->count, nullptr, target->arena.strdup(tera_cand_text(c->string)));
                target->add(g->quality, copy);
            } else if (g->quality > target->unresolved_best) {
                target->unresolved_best = g->quality;
            }
        }
    }
}

void TeraResult::collapse_by_quality(TeraResult* other) {
    if (other == this) other = nullptr;
    TeraCand* lists[256] = {};
    TeraCand** tails[256];
    for (int q = 0; q < 256; ++q) tails[q] = &lists[q];
    auto collect = [&](TeraResult* r) {
        r->low_first();
        TeraCandGroup* g = r->detach_groups();
        for (TeraCandGroup* h = g; h; h = h->next) {
            TeraCand* c = h->detach_cands();
            while (c) {
                TeraCand* next = c->next;
                c->next = nullptr;
                *tails[h->quality] = c;
                tails[h->quality] = &c->next;
                c = next;
            }
        }
        TeraCandGroup::destroy_list(g);
    };
    collect(this);
    if (other) collect(other);

    bool stopped = false;
    for (int q = 255; q >= 0; --q) {
        TeraCand* list = lists[q];
        if (!list) continue;
        if (stopped) {
            while (list) {
                TeraCand* next = list->next;
                delete list;
                list = next;
            }
            continue;
        }
        TeraCand* c = list;
        if (list->next) {
            int64_t total = 0;
            for (TeraCand* e = list; e; e = e->next) {
                const unsigned* v;
                total += e->get_infos(&v);
            }
            if (total > INT_MAX) total = 0;
            unsigned* array =
                total ? static_cast<unsigned*>(arena.malloc(total * (int64_t)sizeof(unsigned))) : nullptr;
            int k = 0;
            for (TeraCand* e = list; e; e = e->next) {
                const unsigned* v;
                int m = e->get_infos(&v);
                if (array && m) {
                    memcpy(array + k, v, (size_t)m * sizeof(unsigned));
                    k += m;
                }
            }
            int n = tera_sort_unique(array, k);
            c = new TeraCand();
            const char* s = tera_cand_text(list->string);
            if (n == 1)
                TeraCand::init_single(c, array[0], s);
            else
                TeraCand::init_list(c, n, n ? array : nullptr, s);
            while (list) {
                TeraCand* next = list->next;
                delete list;
                list = next;
            }
        }
        c->next = nullptr;
        if (!add(q, c)) stopped = true;
    }
    if (other) adopt_arena(other);
}

// ---- Compression ----

namespace {

// Compresses one group: resolved, the infos of all candidates; unresolved,
// the entry ids (or the inline infos). Candidates without usable info stay.
int compress_group(TeraCandGroup* g, AceAttach* arena, int limit, bool resolved) {
    if (!arena) return -1;
    if (g->count < limit && g->above < limit) return 0;
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Quality = %i", g->quality);
    AceTimeSection section("COMPRESSING_GROUP", 0);
    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "No. candidates = %i, Better Cands = %i", g->count,
                         g->above);

    auto contributes = [resolved](const TeraCand* c, const unsigned** v) -> int {
        if (c->has_no_usable_info()) return -1;  // stays a candidate of its own
        if (!resolved && c->is_unresolved()) return 1;
        return c->get_infos(v);
    };
    int64_t length = 0;
    {
        AceTimeSection part("CALCULATE_LENGTH", 0);
        for (const TeraCand* c = g->head; c; c = c->next) {
            const unsigned* v;
            int n = contributes(c, &v);
            if (n > 0) length += n;
        }
        time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Length of hit list = %i",
                             (int)std::min<int64_t>(length, INT_MAX));
    }
    if (length > INT_MAX) return -1;
    unsigned* array = nullptr;
    int filled = 0;
    TeraCand* kept = nullptr;
    TeraCand** keptTail = &kept;
    int numKept = 0;
    {
        AceTimeSection part("COMBINE", 0);
        if (length) array = static_cast<unsigned*>(arena->malloc(length * (int64_t)sizeof(unsigned)));
        TeraCand* c = g->detach_cands();
        while (c) {
            TeraCand* next = c->next;
            const unsigned* v = nullptr;
            int n = contributes(c, &v);
            if (n < 0) {
                c->next = nullptr;
                *keptTail = c;
                keptTail = &c->next;
                ++numKept;
            } else {
                if (!resolved && c->is_unresolved()) {
                    array[filled++] = (unsigned)c->count;
                } else if (n > 0) {
                    memcpy(array + filled, v, (size_t)n * sizeof(unsigned));
                    filled += n;
                }
                delete c;
            }
            c = next;
        }
    }
    {
        AceTimeSection part("FINALIZE_COMPRESSION", 0);
        int n = tera_sort_unique(array, filled);
        g->head = kept;
        g->count = numKept;
        if (n > 0) {
            char* text = static_cast<char*>(arena->malloc(48));
            snprintf(text, 48, "<COLLECTION num=%i />", n);
            TeraCand* collection = TeraCand::create(text, n, array);
            g->push(collection);
        }
    }
    return 1;
}

}  // namespace

int TeraCandGroup::compress_resolved(AceAttach* arena, int limit) {
    return compress_group(this, arena, limit, true);
}

int TeraCandGroup::compress_unresolved(AceAttach* arena, int limit) {
    return compress_group(this, arena, limit, false);
}

int TeraResult::compress() {
    if (!(flags & FLAG_COMPRESS_MODE) || !groups) return 0;
    low_first();
    bool resolved = (flags & FLAG_RESOLVED) != 0;
    AceTimeSection section(resolved ? "COMPRESS_RESOLVED_RESULT" : "COMPRESS_UNRESOLVED_RESULT", 0);
    int result = 0;
    for (TeraCandGroup* g = groups; g; g = g->next) {
        int rc = resolved ? g->compress_resolved(&arena, biggest_group)
                          : g->compress_unresolved(&arena, biggest_group);
        if (rc < 0) {
            ace_check_failed(__FILE__, __LINE__,
                             resolved ? "rc = group->compress_resolved(this, biggestGroup)"
                                      : "rc = group->compress_unresolved(this, biggestGroup)",
                             rc, -1);
            result = -1;
            break;
        }
        if (rc > 0) flags |= FLAG_COLLECTIONS;
    }
    remove_empty_groups();
    if (result == 0) flags |= FLAG_COMPRESSED;
    return result;
}

// ---- Phonetic re-rating ----

int TeraResult::add_phonetic(TeraResult* phonetic, int weight, const TeraStringSource& source) {
    return add_phonetic(phonetic, weight, source, TeraLiteralRater());
}

int TeraResult::add_phonetic(TeraResult* phonetic, int weight, const TeraStringSource& source,
                             const TeraLiteralRater& rate) {
    // Every id once at its best phonetic quality, ascending.
    std::vector<PhoneticId> ids;
    if (phonetic && phonetic != this) {
        phonetic->low_first();
        for (TeraCandGroup* g = phonetic->groups; g; g = g->next) {
            for (TeraCand* c = g->head; c; c = c->next) {
                int64_t key = entry_key(c);
                if (key >= 0) ids.push_back(PhoneticId{key, g->quality, false});
            }
        }
    }
    tera_keep_best_of_each_id(
        &ids, [](const PhoneticId& p) { return p.id; }, [](const PhoneticId& p) { return p.quality; });
    return add_phonetic_ids(ids.data(), static_cast<int>(ids.size()), weight, source, rate);
}

namespace {

// The blend's refused ids, one array per thread, reached through a call that
// is not inlined: in a shared library every use of a thread-local costs a
// lookup call, which the compiler makes again inside the loop otherwise.
[[gnu::noinline]] std::vector<std::pair<int, int>>& refused_of_thread() {
    static thread_local std::vector<std::pair<int, int>> refused;
    return refused;
}

// The first of ids[0 .. n-1] (ascending by id, n > 0) whose id is not below
// key, or ids + n. The steps choose their half by a conditional move, not a
// branch: the literal candidates' ids fall anywhere among the phonetic ones,
// so a branch per step would be mispredicted half the time.
TeraResult::PhoneticId* first_not_below(TeraResult::PhoneticId* ids, int n, int64_t key) {
    TeraResult::PhoneticId* base = ids;
    for (int len = n; len > 1;) {
        const int half = len / 2;
        base = base[half].id < key ? base + half : base;
        len -= half;
    }
    return base + (base->id < key ? 1 : 0);
}

}  // namespace

int TeraResult::add_phonetic_ids(PhoneticId* ids, int n, int weight, const TeraStringSource& source,
                                 const TeraLiteralRater& rate) {
    AceTimeSection section(AceTimeSection::At{"TeraResult::add_phonetic", 601});
    const TeraPhoneticBlend blend(weight);
    if (n < 0) n = 0;
    for (int i = 0; i < n; ++i) ids[i].used = false;

    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Adjusting candidates");
    low_first();
    TeraCandGroup* g = detach_groups();
    for (TeraCandGroup* h = g; h; h = h->next) {
        TeraCand* c = h->detach_cands();
        while (c) {
            TeraCand* next = c->next;
            int p = -1;
            int64_t key = entry_key(c);
            if (key >= 0 && n > 0) {
                // A found id is used up, so that it does not come back as a
                // purely phonetic candidate.
                PhoneticId* it = first_not_below(ids, n, key);
                if (it != ids + n && it->id == key && !it->used) {
                    p = it->quality;
                    it->used = true;
                }
            }
            add(blend.quality(h->quality, p), c);
            c = next;
        }
    }
    TeraCandGroup::destroy_list(g);

    time_analysis_printf(ACE_TA_WALL, ACE_TA_MESSAGE, "Adding pure phonetic candidates");
    // The literal rating of an id: the caller's (which spares making the
    // text of an id that is not taken), else its text's; *s the text when
    // made.
    auto rating_of = [&](int64_t key, const char** s) {
        int rating = rate && query ? rate((unsigned)key) : -1;
        if (rating < 0) {
            *s = source ? source((unsigned)key, &arena) : nullptr;
            rating = *s && query ? query->eval(*s) : 0;
            if (rating < 0) rating = 0;
        }
        return rating;
    };
    // Ids refused by their bound: one whose blend's bound lies below the
    // minimum as it stands when the id comes rates below it, so it could
    // only raise unresolved_best, as the refused ids do afterwards (the
    // minimum only rises while ids are added); each as (bound, index).
    std::vector<std::pair<int, int>>& refused = refused_of_thread();
    refused.clear();
    const bool bounded = rate && query;
    int visited = 0;
    for (int i = 0; i < n; ++i) {
        if (ids[i].used) continue;
        ++visited;
        const int64_t key = ids[i].id;
        if (key > INT_MAX) continue;  // cannot be held as an entry id
        if (bounded) {
            const int most = blend.quality(ids[i].most, ids[i].quality);
            if (most < min_value) {
                // unresolved_best only rises: an id whose bound does not
                // reach beyond it now never raises it.
                if (most > unresolved_best) refused.emplace_back(most, i);
                continue;
            }
        }
        const char* s = nullptr;
        const int rating = rating_of(key, &s);
        int q = blend.quality(rating, ids[i].quality);
        if (q >= min_value) {
            if (!s && source) s = source((unsigned)key, &arena);
            const char* text =
                (flags & FLAG_PHONETIC_TEXT) ? TeraPhoneticBlend::joined_text(s, query_text, &arena) : s;
            TeraCand* c = new TeraCand();
            TeraCand::init_list(c, (int)key, nullptr, text);
            add(q, c);
        } else if (q > unresolved_best) {
            unresolved_best = q;
        }
    }
    // Of the ids refused by their bound only those that may still raise
    // unresolved_best are rated, the highest bounds first (taken from a heap
    // of those whose bound lies above it now: usually a few of them). The
    // order among equal bounds does not matter: every id left unrated has a
    // bound, and so a blend, at most the final unresolved_best.
    refused.erase(std::remove_if(refused.begin(), refused.end(),
                                 [this](const std::pair<int, int>& r) { return r.first <= unresolved_best; }),
                  refused.end());
    auto lower = [](const std::pair<int, int>& a, const std::pair<int, int>& b) { return a.first < b.first; };
    std::make_heap(refused.begin(), refused.end(), lower);
    for (auto end = refused.end(); end != refused.begin() && refused.front().first > unresolved_best; --end) {
        std::pop_heap(refused.begin(), end, lower);
        const int i = (end - 1)->second;
        const char* s = nullptr;
        const int q = blend.quality(rating_of(ids[i].id, &s), ids[i].quality);
        if (q > unresolved_best) unresolved_best = q;
    }
    return visited;
}

// ---- Summaries ----

void TeraResult::clear_summary() {
    delete summary_cached;
    summary_cached = nullptr;
    summary_ids = nullptr;
    summary_qualities = nullptr;
    summary_count = -1;
    summary_flags = 0;
    summary_sorted = false;
}

namespace {

struct SummaryCursor {
    int64_t value;         // current value plus offset
    const unsigned* list;  // the values
    int length;            // their number
    int index;             // current position
    int64_t offset;        // info_offset of the candidate
    int quality;           // the candidate's group quality
};

}  // namespace

void TeraResult::build_summary() {
    AceTimeSection section("GENERATE_SUMMARY_CAND", 0);
    summary_ids = nullptr;
    summary_qualities = nullptr;
    summary_count = 0;
    summary_sorted = true;
    uint8_t orFlags = 0;
    int64_t numCands = 0;
    int64_t total = 0;
    for (TeraCandGroup* g = groups; g; g = g->next) {
        for (TeraCand* c = g->head; c; c = c->next) {
            orFlags |= (uint8_t)c->flags;
            ++numCands;
            const unsigned* v;
            if (!c->has_no_usable_info()) total += c->get_infos(&v);
        }
    }
    summary_flags = orFlags;
    if (total == 0 || total > INT_MAX) return;

    if (numCands == 1) {
        TeraCandGroup* g = groups;
        while (!g->head) g = g->next;
        TeraCand* c = g->head;
        const unsigned* v;
        int n = c->get_infos(&v);
        if (n >= 3 && v[0] == 0) return;  // a range list
        summary_ids = static_cast<unsigned*>(arena.malloc((int64_t)n * (int64_t)sizeof(unsigned)));
        summary_qualities = static_cast<uint8_t*>(arena.malloc(n));
        for (int i = 0; i < n; ++i) {
            summary_ids[i] = v[i] + (unsigned)c->info_offset;
            summary_qualities[i] = g->quality;
            if (i && summary_ids[i] <= summary_ids[i - 1]) summary_sorted = false;
        }
        summary_count = n;
        return;
    }

    if (info_mode == 0) {
        summary_ids = static_cast<unsigned*>(arena.malloc(total * (int64_t)sizeof(unsigned)));
        summary_qualities = static_cast<uint8_t*>(arena.malloc(total));
        int k = 0;
        for (TeraCandGroup* g = groups; g; g = g->next) {
            for (TeraCand* c = g->head; c; c = c->next) {
                if (c->has_no_usable_info()) continue;
                const unsigned* v;
                int n = c->get_infos(&v);
                for (int i = 0; i < n; ++i) {
                    summary_ids[k] = v[i] + (unsigned)c->info_offset;
                    summary_qualities[k] = g->quality;
                    if (k && summary_ids[k] <= summary_ids[k - 1]) summary_sorted = false;
                    ++k;
                }
            }
        }
        summary_count = k;
        return;
    }

    // The k-way merges over the candidates' lists. Lists that are not
    // ascending are sorted in a scratch copy first, so that the merge stays
    // ascending.
    AceAttach scratch;
    std::vector<SummaryCursor> cursors;
    for (TeraCandGroup* g = groups; g; g = g->next) {
        for (TeraCand* c = g->head; c; c = c->next) {
            if (c->has_no_usable_info()) continue;
            const unsigned* v;
            int n = c->get_infos(&v);
            if (n == 0) continue;
            if (info_mode != 2) {
                bool ascending = true;
                for (int i = 1; i < n && ascending; ++i) ascending = v[i - 1] <= v[i];
                if (!ascending) {
                    unsigned* copy =
                        static_cast<unsigned*>(scratch.malloc((int64_t)n * (int64_t)sizeof(unsigned)));
                    memcpy(copy, v, (size_t)n * sizeof(unsigned));
                    std::sort(copy, copy + n);
                    v = copy;
                }
            }
            cursors.push_back({(int64_t)v[0] + c->info_offset, v, n, 0, c->info_offset, g->quality});
        }
    }

    if (info_mode == 2) {
        // Boundaries of the union of the ranges (from, to, from, to, ...): an
        // even position opens a range, an odd one closes it; at equal values
        // a start comes before an end.
        auto later = [](const SummaryCursor* a, const SummaryCursor* b) {
            if (a->value != b->value) return a->value > b->value;
            return (a->index & 1) > (b->index & 1);
        };
        std::priority_queue<SummaryCursor*, std::vector<SummaryCursor*>, decltype(later)> heap(later);
        for (SummaryCursor& c : cursors)
            if (c.length >= 2) heap.push(&c);
        summary_ids = static_cast<unsigned*>(arena.malloc(total * (int64_t)sizeof(unsigned)));
        int k = 0;
        int depth = 0;
        while (!heap.empty()) {
            SummaryCursor* c = heap.top();
            heap.pop();
            bool start = (c->index & 1) == 0;
            if (start) {
                if (depth == 0 && valid_id(c->value) && k < total) summary_ids[k++] = (unsigned)c->value;
                ++depth;
            } else if (depth > 0) {
                --depth;
                if (depth == 0 && valid_id(c->value) && k < total) summary_ids[k++] = (unsigned)c->value;
            }
            ++c->index;
            // Only whole pairs are read: an odd last value has no end.
            if (c->index < (c->length & ~1)) {
                c->value = (int64_t)c->list[c->index] + c->offset;
                heap.push(c);
            }
        }
        summary_count = k;
        for (int i = 1; i < k; ++i)
            if (summary_ids[i] <= summary_ids[i - 1]) summary_sorted = false;
        return;
    }

    // info_mode 1: ascending unique ids, each with the best quality holding it.
    auto later = [](const SummaryCursor* a, const SummaryCursor* b) {
        if (a->value != b->value) return a->value > b->value;
        return a->quality < b->quality;
    };
    std::priority_queue<SummaryCursor*, std::vector<SummaryCursor*>, decltype(later)> heap(later);
    for (SummaryCursor& c : cursors) heap.push(&c);
    summary_ids = static_cast<unsigned*>(arena.malloc(total * (int64_t)sizeof(unsigned)));
    summary_qualities = static_cast<uint8_t*>(arena.malloc(total));
    int k = 0;
    int64_t previous = 0;  // the id 0 is never written
    while (!heap.empty()) {
        SummaryCursor* c = heap.top();
        heap.pop();
        if (c->value > previous && valid_id(c->value)) {
            summary_ids[k] = (unsigned)c->value;
            summary_qualities[k] = (uint8_t)c->quality;
            ++k;
            previous = c->value;
        }
        if (++c->index < c->length) {
            c->value = (int64_t)c->list[c->index] + c->offset;
            heap.push(c);
        }
    }
    summary_count = k;
}

int TeraResult::generate_summary_cand(const unsigned** ids, const uint8_t** qualities) {
    if (summary_count < 0) build_summary();
    if (ids) *ids = summary_ids;
    if (qualities) *qualities = summary_qualities;
    return summary_count;
}

TeraCand* TeraResult::summary_cand() {
    if (!summary_cached) {
        if (summary_count < 0) build_summary();
        summary_cached = new TeraCand();
        TeraCand::init_list(summary_cached, summary_count, summary_count ? summary_ids : nullptr, query_text);
        summary_cached->flags = summary_flags;
    }
    return summary_cached;
}

int TeraResult::quality_of(unsigned id) {
    if (summary_count < 0) build_summary();
    if (!summary_qualities || summary_count <= 0) return 0;
    if (!summary_sorted) {
        int best = 0;
        for (int i = 0; i < summary_count; ++i)
            if (summary_ids[i] == id && summary_qualities[i] > best) best = summary_qualities[i];
        return best;
    }
    const unsigned* begin = summary_ids;
    const unsigned* end = summary_ids + summary_count;
    const unsigned* p = std::lower_bound(begin, end, id);
    return p != end && *p == id ? summary_qualities[p - summary_ids] : 0;
}

// ---- TeraInfoMerger ----

namespace {
constexpr int kMergerChunk = 10000;
constexpr int kMergerHeap = 1000;

bool cursor_less(const TeraInfoMerger::Cursor* a, const TeraInfoMerger::Cursor* b) {
    return a->value < b->value;
}
}  // namespace

TeraInfoMerger::TeraInfoMerger() {}

TeraInfoMerger::~TeraInfoMerger() {
    clear();
}

TeraInfoMerger::Cursor* TeraInfoMerger::new_cursor() {
    if (chunk_room < (int)sizeof(Cursor)) {
        chunk = static_cast<char*>(blocks.malloc(kMergerChunk));
        chunk_room = kMergerChunk;
    }
    Cursor* c = reinterpret_cast<Cursor*>(chunk + (kMergerChunk - chunk_room));
    chunk_room -= (int)sizeof(Cursor);
    return c;
}

void TeraInfoMerger::add_list(const unsigned* ids, int n, int offset) {
    if (!ids || n <= 0) return;
    if (heap_size == heap_capacity) {
        int capacity = heap_capacity ? heap_capacity * 2 : kMergerHeap;
        Cursor** grown = static_cast<Cursor**>(AceMem::operator new((size_t)capacity * sizeof(Cursor*)));
        if (heap_size) memcpy(grown, heap, (size_t)heap_size * sizeof(Cursor*));
        AceMem::operator delete(heap);
        heap = grown;
        heap_capacity = capacity;
    }
    total += n;
    Cursor* c = new_cursor();
    c->list = ids;
    c->length = n;
    c->index = 0;
    c->offset = offset;
    c->value = (int64_t)ids[0] + offset;
    // Sift up.
    int i = heap_size++;
    while (i > 0) {
        int parent = (i - 1) / 2;
        if (!cursor_less(c, heap[parent])) break;
        heap[i] = heap[parent];
        i = parent;
    }
    heap[i] = c;
}

namespace {

// The union of many sorted lists whose ids lie close enough together (as
// the records of a base do), without the heap: a bit per id up to the
// largest, the set bits read in order. Gives the heap's list: its ascending
// walk writes every value from 1 to 4294967295 once. -1 (list untouched) for
// a few lists (the heap is cheap then), an unsorted list, or ids spread so
// thinly that reading the bits would cost more than the heap's steps.
int dense_union_of(TeraInfoMerger::Cursor* const* cursors, int n, int64_t total, unsigned* list) {
    if (n < 8) return -1;
    int64_t hi = 0;
    for (int h = 0; h < n; ++h) {
        const TeraInfoMerger::Cursor* c = cursors[h];
        for (int i = c->index + 1; i < c->length; ++i)
            if (c->list[i] < c->list[i - 1]) return -1;
        if (c->index < c->length) hi = std::max(hi, (int64_t)c->list[c->length - 1] + c->offset);
    }
    hi = std::min<int64_t>(hi, 0xFFFFFFFFLL);
    if (hi < 1) return 0;
    const int64_t words = hi / 64 + 1;
    if (words > 8 * total) return -1;
    std::vector<uint64_t> bits((size_t)words, 0);
    for (int h = 0; h < n; ++h) {
        const TeraInfoMerger::Cursor* c = cursors[h];
        for (int i = c->index; i < c->length; ++i) {
            const int64_t v = (int64_t)c->list[i] + c->offset;
            if (v >= 1 && v <= hi) bits[(size_t)(v >> 6)] |= uint64_t(1) << (v & 63);
        }
    }
    int k = 0;
    for (int64_t w = 0; w < words; ++w)
        for (uint64_t b = bits[(size_t)w]; b; b &= b - 1)
            list[k++] = (unsigned)(w * 64 + std::countr_zero(b));
    return k;
}

}  // namespace

int TeraInfoMerger::max_filter_list(unsigned** out, AceAttach* arena) {
    if (!out || !arena) return -1;
    int limit = ACE_TRACE("MAX_FILTER_LIST");
    if (overflow || (limit > 0 && limit < total) || total > INT_MAX) {
        unsigned* all = static_cast<unsigned*>(arena->malloc(sizeof(unsigned)));
        all[0] = 0;
        *out = all;
        return 1;
    }
    if (total == 0) {
        *out = nullptr;
        return 0;
    }
    unsigned* list = static_cast<unsigned*>(arena->malloc(total * (int64_t)sizeof(unsigned)));
    int k = dense_union_of(heap, heap_size, total, list);
    if (k >= 0) {
        heap_size = 0;  // the cursors are used up
        *out = list;
        return k;
    }
    k = 0;
    int64_t previous = 0;  // the id 0 is never written
    while (heap_size > 0) {
        Cursor* c = heap[0];
        int64_t v = c->value;
        if (v > previous && v <= 0xFFFFFFFFLL && k < total) {
            list[k++] = (unsigned)v;
            previous = v;
        }
        if (++c->index < c->length) {
            c->value = (int64_t)c->list[c->index] + c->offset;
        } else {
            c = heap[--heap_size];
        }
        // Sift c down from the root.
        int i = 0;
        for (;;) {
            int child = 2 * i + 1;
            if (child >= heap_size) break;
            if (child + 1 < heap_size && cursor_less(heap[child + 1], heap[child])) ++child;
            if (!cursor_less(heap[child], c)) break;
            heap[i] = heap[child];
            i = child;
        }
        if (heap_size > 0) heap[i] = c;
    }
    *out = list;
    return k;
}

void TeraInfoMerger::clear() {
    AceMem::operator delete(heap);
    heap = nullptr;
    heap_size = 0;
    heap_capacity = 0;
    blocks.free_all();
    chunk = nullptr;
    chunk_room = 0;
    total = 0;
    overflow = 0;
}
