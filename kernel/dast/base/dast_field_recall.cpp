// The recall side of a base field: queries to resolved scan graphs, aliases
// best first, partial lists, "arrayop" limits, samples, counts and widening.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "ace/container/bit_array.h"
#include "ace/container/id_map.h"
#include "ace/core/avl.h"
#include "ace/core/exception.h"
#include "ace/core/prefetch.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/timer.h"
#include "ace/core/tracer.h"
#include "dast/base/dast_base_field.h"
#include "dast/base/dast_base_id_table.h"
#include "dast/base/dast_instant_field_extension.h"
#include "dast/method/dast_hit_list.h"
#include "dast/method/dast_info_iterator.h"
#include "dast/method/dast_info_map.h"
#include "dast/method/dast_method.h"
#include "dast/method/dast_options.h"
#include "dast/method/dast_string_storage.h"
#include "tera/edit/filter.h"
#include "tera/list/index.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"
#include "tera/text/collation.h"

namespace {

// A result's query text is one part of a larger query.
constexpr uint32_t PART_STRING = TeraResult::FLAG_PHONETIC_TEXT;
// At most this many extra infos are appended to a row's infos.
constexpr int MAX_EXTRA_INFOS = 256;
// Shown in place of an empty string. It contains unescaped "-" characters, so split_limit has to
// recognise it as a whole before it cuts a limit's text at "-".
constexpr const char* BLANK = "-BLANK-";

// The mark is the inline form of a candidate, count -1, together with the value DAST_PARTIAL_INFO.
// It stands for the whole context and not for a row, so code that reads infos as rows has to test
// for it first.
bool is_partial(const TeraCand* c) {
    return c->count == -1 && c->single == DAST_PARTIAL_INFO;
}

// A leading 0 marks the values after it as half-open from/to pairs of records. The list {0, 5, 9}
// has count 3 and covers records 5 to 8. A list of two values starting with 0 is not a range list,
// since no pair would fit.
bool is_range_list(const TeraCand* c) {
    return c->count > 2 && c->infos && c->infos[0] == 0;
}

// No infos, the partial mark or a range list: copied unchanged by resolving.
bool keeps_infos(const TeraCand* c) {
    const unsigned* v;
    return c->get_infos(&v) == 0 || is_partial(c) || is_range_list(c);
}

// A backslash hides the character after it. For a\|b the answer is false; for a\\|b it is true,
// because the first backslash uses up the second and the bar stands free.
bool has_unescaped_bar(const char* q) {
    for (; *q; ++q) {
        if (*q == '\\') {
            // A backslash at the very end leaves q on the terminator. Without this exit the loop's
            // own ++q would step past the end of the string.
            if (!*++q) break;
        } else if (*q == '|') {
            return true;
        }
    }
    return false;
}

// A backslash is dropped and the character after it kept.
char* unescape(const char* q, int64_t length, AceAttach* arena) {
    // The output is never longer than the input, so length + 1 bytes hold it together with its
    // terminator. A backslash that is the last character has nothing to protect and is kept as it
    // stands.
    char* out = static_cast<char*>(arena->malloc(length + 1));
    char* w = out;
    for (int64_t i = 0; i < length; ++i) {
        if (q[i] == '\\' && i + 1 < length) ++i;
        *w++ = q[i];
    }
    *w = 0;
    return out;
}

char* unescape(const char* q, AceAttach* arena) {
    return unescape(q, int64_t(std::strlen(q)), arena);
}

char* join(const char* a, const char* b, AceAttach* arena) {
    size_t la = std::strlen(a), lb = std::strlen(b);
    // The two extra bytes are the bar and the terminator; the second memcpy takes lb + 1 bytes and
    // so brings the terminator along. Joining "ab" and "c" allocates 5 bytes and gives "ab|c".
    char* out = static_cast<char*>(arena->malloc(int64_t(la + lb + 2)));
    std::memcpy(out, a, la);
    out[la] = '|';
    std::memcpy(out + la + 1, b, lb + 1);
    return out;
}

// The next pointer is read after f returns, so f may replace the result of an edge but must not
// delete or unlink the edge itself. There is no early exit: callers that fail keep an rc and
// return at once for the remaining edges.
template <class F>
void for_each_edge(TeraScanGraph* graph, F&& f) {
    for (int i = 0; i < graph->num_nodes; ++i)
        for (TeraScanGraph::Edge* e = graph->nodes[i].edges; e; e = e->next) f(e);
}

// A candidate of n rows in r: one row inline, the single row 0 as the
// partial mark, more as a copy in r's arena.
TeraCand* rows_cand(TeraResult* r, const char* s, const unsigned* rows, int n) {
    // The choice of form matters to later readers. A lone row 0 is the stored sign of an entry
    // whose rows are withheld, so it must become the partial mark and not a real row 0. With n of
    // 0 the candidate gets an empty list. The rows are copied, so the caller may pass a vector or
    // scratch memory.
    auto* c = new TeraCand();
    if (n == 1) {
        TeraCand::init_single(c, rows[0] == 0 ? DAST_PARTIAL_INFO : rows[0], s);
    } else {
        auto* copy = static_cast<unsigned*>(r->arena.malloc(int64_t(n) * 4));
        if (n) std::memcpy(copy, rows, size_t(n) * 4);
        TeraCand::init_list(c, n, copy, s);
    }
    return c;
}

TeraCand* partial_cand(const char* s) {
    auto* c = new TeraCand();
    TeraCand::init_single(c, DAST_PARTIAL_INFO, s);
    return c;
}

// A new empty result keeping old's query text, query, limits and flags.
TeraResult* new_resolved(const TeraResult* old) {
    // The new result takes its own reference to the query, because old still points to the same
    // one and is deleted separately by the callers that replace it. Candidates are not carried
    // over; the resolving methods add them one by one.
    TeraResult* r = TeraResult::copy_settings(old->query_text, old);
    r->flags = old->flags | TeraResult::FLAG_RESOLVED;
    r->best_rejected = old->best_rejected;
    r->unresolved_best = old->unresolved_best;
    if (old->query) r->set_query(old->query->retain(), true);
    return r;
}

// The groups of r as (quality, candidates) pairs from the best down.
std::vector<TeraCandGroup*> groups_best_first(TeraResult* r) {
    // AliasCollector depends on this order: its level only moves down, so a better group arriving
    // late would find its queues already walked.
    std::vector<TeraCandGroup*> out;
    for (TeraCandGroup* g = r->groups; g; g = g->next) out.push_back(g);
    std::sort(out.begin(), out.end(),
              [](const TeraCandGroup* a, const TeraCandGroup* b) { return a->quality > b->quality; });
    return out;
}

// The callers cut lists only for values above 1, so 0 and 1 both leave the lists at full length.
int trace_max_len() {
    return ACE_TRACE("MAX_INFO_LIST_LENGTH");
}

// Sorted and unique copy of n values in arena.
int sorted_unique(const unsigned* v, int n, const uint32_t** out, AceAttach* arena) {
    // The sort works in place, so it runs on a copy and leaves the candidate's own list as it was.
    // The returned count can be smaller than n: {7, 3, 7} gives {3, 7} and 2.
    auto* copy = static_cast<unsigned*>(arena->malloc(int64_t(n) * 4));
    if (n) std::memcpy(copy, v, size_t(n) * 4);
    n = tera_sort_unique(copy, n);
    *out = copy;
    return n;
}

}  // namespace

// ---------------------------------------------------------------------------
// Alias collection (one per resolve_advanced)

class AliasCollector {
  public:
    // A base id held back by an anti-alias. While it is blocked, its quality in the cache is the
    // negated cap, and finds only raise best, up to cap. resolve_aliases emits it once at the end,
    // when no better find can follow.
    struct AntiAliasElement {
        const char* string = nullptr;  // recorded string (in the output's arena or the candidate's)
        uint32_t baseId = 0;
        int cap = 0;            // 0..255
        int best = -1;          // best blocked quality; -1 none
        bool viaAlias = false;  // reached through an alias
    };
    // An alias waiting for its turn. Its quality is not stored here, since it is the index of the
    // queue that holds the target.
    struct Target {
        uint32_t baseId;
        uint32_t source;
        const char* string;
    };

    // The 256 queues give each quality from 0 to 255 its own slot, so a level serves directly as
    // an index. baseCount turns a negative numEntries into 0, so that the unsigned comparisons
    // with base ids hold.
    AliasCollector(DastBaseField* f, TeraResult* o, DastBaseIdTable* c, bool part_strings)
        : field(f),
          out(o),
          cache(c),
          partStrings(part_strings),
          overlap(get_alias_overlap()),
          baseCount(uint32_t(std::max(f->numEntries, 0))),
          queues(256) {}
    ~AliasCollector() {
        // Elements are freed through owned and not through the anti map, because flush leaves out
        // of the map those whose base id already has a quality.
        for (AntiAliasElement* e : owned) delete e;
    }
    AliasCollector(const AliasCollector&) = delete;
    AliasCollector& operator=(const AliasCollector&) = delete;

    // The one switch for the alias work: take asks it before follow, and resolve_advanced asks it
    // before flush and resolve_aliases.
    bool has_aliases() const { return field->aliasMap != nullptr; }

    int emitted(uint32_t b) { return dast_cache_quality(cache->at(b)); }

    // True when the string's last "|"-part overlaps its first part enough
    // (an empty first part passes).
    bool overlap_test(const char* s) const {
        if (overlap == 0 || !partStrings || !s) return true;
        const char* bar = std::strchr(s, '|');
        if (!bar) return true;
        size_t first = size_t(bar - s);
        if (first == 0) return true;
        const char* last = std::strrchr(s, '|') + 1;
        // Lengths are compared as a whole percentage, rounded down. For "abcd|xy" this is 2 * 100
        // / 4 = 50, so the string passes with an overlap of 50 and fails with 51. With several
        // bars only the first and the last part count: "abcd|x|yz" also gives 50.
        return int64_t(std::strlen(last)) * 100 / int64_t(first) >= overlap;
    }

    // The emission of base id b at q with string s.
    void emit(uint32_t b, int q, const char* s) {
        // Asked first so that no candidate is built and no rows are copied for a quality the
        // result would turn down.
        if (!out->accept_quality(q)) return;
        if (b < baseCount) {
            const AceIdMap* rows = field->baseToEntry;
            if (!rows) {
                // Without a map from base ids to rows the matching rows cannot be named, so the
                // base id is reported as partial, which later reads as the whole context.
                out->add(q, partial_cand(s));
            } else {
                AceIdValues v = rows->get_values(b);
                if (v.count) out->add(q, rows_cand(out, s, v.values, int(v.count)));
            }
        }
        // The extension is asked for stored base ids too, because its rows may hold them. One call
        // can therefore add two candidates with the same string, one of stored rows and one of
        // instant rows. The rows may live in scratch, which ends with this block, so rows_cand has
        // to copy them here.
        if (DastInstantFieldExt* ext = field->get_instant_ext()) {
            AceAttach scratch;
            const uint32_t* r = nullptr;
            int n = ext->info_rows(b, &r, &scratch);
            if (n > 0) out->add(q, rows_cand(out, s, r, n));
        }
    }

    // Step 3 of a candidate for one base id f at h with string s; emit says
    // whether the base id is emitted on its own (not for collective ones).
    void take(uint32_t f, int h, const char* s, bool emit_it) {
        // The cache element packs two qualities: em, the best at which the base id was emitted, or
        // minus the cap if it is blocked, and seen, the best at which it was found directly.
        // Starting from (0, 0), a find at 200 sets both to 200, emits and follows aliases; a
        // second find at 180 then changes nothing.
        DastCacheElement* node = &cache->at(f);
        int em = dast_cache_quality(*node), seen = dast_cache_own_quality(*node);
        if (em < 0) {
            // A blocked base id is neither emitted nor followed; the find is only noted. With a
            // cap of 60 a find at 200 counts as 60. The newest direct find sets the string even if
            // best does not rise, and clears viaAlias, so that resolve_aliases does not join the
            // stored string to it.
            int cap = -em;
            seen = std::max(seen, std::min(cap, h));
            *node = dast_cache_element(em, seen);
            if (AntiAliasElement* a = anti.find(f)) {
                a->string = s;
                if (std::min(h, cap) > a->best) a->best = std::min(h, cap);
                a->viaAlias = false;
            }
            return;
        }
        // rose and fire differ when the base id was first reached through an alias. If flush
        // emitted it at 180, em is 180 and seen is still 0. A direct find at 150 then raises seen,
        // so its aliases are followed, but it is not emitted again at the lower quality.
        bool rose = false;
        if (seen < h) {
            seen = h;
            rose = true;
        }
        bool fire = em < h;
        if (fire) {
            em = h;
            rose = true;
        }
        *node = dast_cache_element(em, seen);
        // The new state is already in the cache at this point. An alias that leads back to f
        // itself is therefore dropped by add_alias, since its level cannot exceed the h just
        // stored.
        if (fire && emit_it) emit(f, h, s);
        // A find at 255 follows its aliases whatever the overlap; weaker finds must pass
        // overlap_test first.
        if (rose && has_aliases() && (h == 255 || overlap_test(s))) follow(f, h, s);
    }

    // Queues the aliases and anti-aliases of f found at h.
    void follow(uint32_t f, int h, const char* s) {
        // The alias map holds pairs of target and signed distance. The test on i + 1 leaves out a
        // last value that has no partner. Base ids from baseCount on have no entry in this map and
        // are left to the extension.
        if (f < baseCount) {
            AceIdValues v = field->aliasMap->get_values(f);
            for (unsigned i = 0; i + 1 < v.count; i += 2)
                add_alias(v.values[i], int32_t(v.values[i + 1]), f, h, s);
        }
        if (DastInstantFieldExt* ext = field->get_instant_ext()) {
            if (f >= ext->first_info()) {
                AceAttach scratch;
                const uint32_t* pairs = nullptr;
                int n = ext->alias_pairs(f, &pairs, &scratch);
                // The distance is taken from the low 16 bits with their sign, so 0xFFFF reads as
                // -1 and reaches add_alias as an anti-alias. Here too a value without a partner is
                // ignored.
                for (int i = 0; i + 1 < n; i += 2) add_alias(pairs[i], int16_t(pairs[i + 1]), f, h, s);
            }
        }
    }

    void add_alias(uint32_t t, int d, uint32_t f, int h, const char* s) {
        // A negative distance marks an anti-alias: instead of adding the target it limits its
        // quality. The element goes to pending and takes effect at the next flush, so a direct
        // find of the target within the current group still counts in full.
        if (d < 0) {
            auto* a = new AntiAliasElement;
            owned.push_back(a);
            a->baseId = t;
            // The better the find, the stronger the block. With d = -200 a find at 255 caps the
            // target at 55, while one at 200 caps it at 110. Results outside 0 to 255 are clamped.
            a->cap = std::clamp(d - h + 510, 0, 255);
            pending.push_back(a);
            return;
        }
        // This local level hides the member of the same name. A find at 200 with distance 30
        // queues the target at 170. A level of 0 or less is dropped, as is a target already
        // emitted at least as well. Since d is not negative, level is at most h, and flush(h) has
        // not yet walked that queue.
        int level = h - d;
        if (level <= 0 || emitted(t) >= level) return;
        queues[size_t(level)].push_back({t, f, s});
    }

    // Enters the pending anti-aliases, then emits the queued targets from the
    // current level down to just above a.
    void flush(int a) {
        // Anti-aliases are entered before the queues are walked, so they also hold back aliases
        // already waiting at the levels walked next. A quality other than 0 means the base id was
        // emitted or is already blocked; it then stays as it is, and of several anti-aliases for
        // one target the first entered wins.
        for (AntiAliasElement* e : pending) {
            DastCacheElement* node = &cache->at(e->baseId);
            if (dast_cache_quality(*node) != 0) continue;
            anti.insert_or_find(e->baseId)->value = e;
            *node = dast_cache_element(-e->cap, dast_cache_own_quality(*node));
        }
        pending.clear();
        // Queues above a are used up from the top down, and level stays where the walk ends, so
        // the next call goes on from there. Queues below the result's min_value are not walked.
        while (level > a && level >= out->min_value) {
            std::vector<Target>& q = queues[size_t(level)];
            for (size_t i = 0; i < q.size(); ++i) {  // emitting never queues at this level
                const Target t = q[i];
                DastCacheElement* node = &cache->at(t.baseId);
                int em = dast_cache_quality(*node);
                // An alias that leads to a blocked base id raises its best up to the cap, as a
                // direct find does in take, but marks it as reached through an alias, which
                // changes the string it is given at the end.
                if (em < 0) {
                    if (AntiAliasElement* e = anti.find(t.baseId)) {
                        e->string = t.string;
                        e->viaAlias = true;
                        if (std::min(level, e->cap) > e->best) e->best = std::min(level, e->cap);
                    }
                } else if (em < level) {
                    *node = dast_cache_element(level, dast_cache_own_quality(*node));
                    // The target's stored string comes first and the text that led to it second.
                    // Only the emitted quality was raised above; the target's own quality stays,
                    // so that a later direct find can still follow its aliases. The aliases of the
                    // target are not followed from here, so chains end after one step.
                    const char* stored = field->get_string(t.baseId, &out->arena);
                    emit(t.baseId, level, join(stored ? stored : "", t.string ? t.string : "", &out->arena));
                }
            }
            q.clear();
            --level;
        }
    }

    // The anti-aliased base ids at their best blocked quality, in base-id order.
    void resolve_aliases() {
        // Has to run after flush(0), since queued aliases can raise best until the last queue is
        // empty. Elements that were never reached keep a best of -1 and are passed over.
        for (auto* n = anti.first(); n; n = decltype(anti)::next(n)) {
            AntiAliasElement* e = n->value;
            if (!e || e->best <= 0) continue;
            const char* s = e->string ? e->string : "";
            if (e->viaAlias) {
                const char* stored = field->get_string(e->baseId, &out->arena);
                s = join(s, stored ? stored : "", &out->arena);
            }
            // Emits directly and leaves the cache alone, so a blocked base id keeps its negative
            // quality there and is handed on that way to the quality cache.
            emit(e->baseId, e->best, s);
        }
    }

    DastBaseField* field;
    TeraResult* out;
    DastBaseIdTable* cache;
    bool partStrings;
    int overlap;
    uint32_t baseCount;
    // The next queue to walk. It only goes down during the life of the collector.
    int level = 255;
    AVLMap<AntiAliasElement*> anti{nullptr};
    std::vector<AntiAliasElement*> pending;
    // Holds the elements for deletion; pending and anti only point to them.
    std::vector<AntiAliasElement*> owned;
    std::vector<std::vector<Target>> queues;
};

// ---------------------------------------------------------------------------
// Strings and infos

int DastBaseField::initials_lookup(const char* text, TeraResult* out, int quality) {
    // -1 means that this field cannot answer at all, which callers can tell apart from 0 for no
    // match. An empty text is refused too, since it would be a prefix of every value.
    if (!text || !*text || !out || !stringStorage || stringStorage->kind != DastStringStorage::STRINGS)
        return -1;
    // The values of an ADVANCED field are stored in collation order, so the
    // prefix range is one search; other fields keep record order and are
    // walked.
    int first = 1, last = stringStorage->count;
    const bool sorted = is_advanced();
    if (sorted) {
        first = stringStorage->lookup(text, 1, 0);
        // The end is limited to numValues - 1, so that no id beyond the field's own values is
        // offered even if the storage search points further.
        last = std::min(stringStorage->lookup(text, -1, 0), numValues - 1);
        if (first <= 0 || last < first) return 0;
    }
    const size_t len = std::strlen(text);
    int added = 0;
    AceAttach scratch;
    for (int id = first; id <= last; ++id) {
        const char* v = stringStorage->get(unsigned(id), &scratch);
        // Within the sorted range the two searches have already decided what matches. Only the
        // walk over record order needs the prefix test, and that one compares bytes.
        if (!v || (!sorted && std::strncmp(v, text, len) != 0)) continue;
        // The value may live in scratch, which ends with this call, so the candidate gets a copy
        // in the arena of the result.
        TeraCand* c = TeraCand::create_unresolved(out->arena.strdup(v));
        c->set_single(unsigned(id));
        if (out->add(quality, c) > 0) ++added;
    }
    return added;
}

// Info 0 is the empty value, infos from first_info on belong to the extension, and the rest are
// read from the storage. nullptr means that no string can be given, which is different from an
// empty one; several callers then fall back to the candidate's own string.
const char* DastBaseField::get_string(uint32_t info, AceAttach* arena) {
    if (info == 0) return "";
    if (DastInstantFieldExt* ext = get_instant_ext())
        if (info >= ext->first_info()) return ext->get_string(info, arena);
    if (!stringStorage) return nullptr;
    // This bound is for advanced fields only. In a basic field an info can be numRows + j for an
    // alias cell, so numValues says nothing about it.
    if (is_advanced() && info >= uint32_t(std::max(numValues, 0))) return nullptr;
    return stringStorage->get(info, arena);
}

// The record range [from, to) of a row.
static void row_range(const DastInfoMap* map, uint32_t row, uint32_t* from, uint32_t* to, AceAttach* arena) {
    // Without an info map each record is its own row: row 7 gives [7, 8). With a map only the
    // first and last record ids are used, so the range fits exactly when the records of a row are
    // consecutive. A row without records gives the empty range [0, 0).
    if (!map) {
        *from = row;
        *to = row + 1;
        return;
    }
    DastInfoList l = DastInfoMap::records_of_row(map, row, arena);
    const uint32_t* ids = nullptr;
    int n = l.expand_ids(&ids, arena);
    *from = n > 0 ? ids[0] : 0;
    *to = n > 0 ? ids[n - 1] + 1 : 0;
}

// Returns the number of infos, or -1 for a field that is neither advanced nor basic. The list may
// be the stored one, the caller's buffer or arena memory, so it must not be changed, and it is
// valid only as long as the buffer and the arena are. The argument is a row; callers map a record
// to its row first.
int DastBaseField::get_record_infos(uint32_t row, const uint32_t** out, AceAttach* arena, uint32_t* buffer,
                                    int size, uint32_t* from, uint32_t* to, bool plain) {
    if (from && to) row_range(infoMap, row, from, to, arena);
    // The common case, a stored row without aliases to add, answers with the
    // stored list itself (this runs for every candidate record).
    if (is_advanced() && entryToBase && row < entryToBase->numKeys && (plain || !artificialAlias)) {
        AceIdValues v = entryToBase->get_values(row);
        *out = v.values;
        return int(v.count);
    }
    std::vector<uint32_t> infos;
    if (is_advanced()) {
        DastInstantFieldExt* ext = get_instant_ext();
        if (entryToBase && row < entryToBase->numKeys) {
            AceIdValues v = entryToBase->get_values(row);
            infos.assign(v.values, v.values + v.count);
        } else if (ext) {
            const uint32_t* r = nullptr;
            int n = ext->row_infos(row, &r, arena);
            if (n > 0) infos.assign(r, r + n);
        }
        if (!plain && artificialAlias) {
            // The size is fixed before the loop, so infos appended here are not expanded in turn.
            // Access goes by index because push_back may move the vector. The limit counts only
            // the appended infos, and both loops test it.
            size_t base = infos.size();
            for (size_t i = 0; i < base && int(infos.size() - base) < MAX_EXTRA_INFOS; ++i) {
                AceIdValues a = artificialAlias->get_values(infos[i]);
                for (unsigned k = 0; k < a.count && int(infos.size() - base) < MAX_EXTRA_INFOS; ++k)
                    infos.push_back(a.values[k]);
            }
        }
    } else if (is_basic()) {
        // In a basic field the row is its own first info, and each alias cell j that holds the row
        // adds numRows + j. With numRows 100 and the cells {5, 5, 9}, row 5 gives 5, 100 and 101.
        // get_info_records goes the opposite way. aliasBits spares rows without aliases the
        // search.
        infos.push_back(row);
        if (aliasBits && compAliasArray && row < uint32_t(std::max(numRows, 0)) && aliasBits->get(row)) {
            // The alias array is sorted by row: the run of cells holding row.
            int64_t lo = 0, hi = compAliasArray->count;
            while (lo < hi) {
                int64_t mid = lo + (hi - lo) / 2;
                if (compAliasArray->get(mid) < row)
                    lo = mid + 1;
                else
                    hi = mid;
            }
            for (int64_t j = lo; j < compAliasArray->count && compAliasArray->get(j) == row; ++j)
                infos.push_back(uint32_t(numRows + j));
        } else if (DastInstantFieldExt* ext = get_instant_ext();
                   ext && row >= uint32_t(std::max(numRows, 0))) {
            const uint32_t* r = nullptr;
            int n = ext->row_infos(row, &r, arena);
            // Replaces the row number pushed above: for a row of the extension the infos are just
            // those the extension reports.
            infos.assign(r, r + std::max(n, 0));
        }
    } else {
        return -1;
    }
    int n = int(infos.size());
    // The vector ends with this call, so the infos are copied out. They go to the caller's buffer
    // if they fit and to the arena otherwise; with the 64 slots of get_record_string a row of 65
    // infos lands in the arena.
    uint32_t* dst = buffer && n <= size ? buffer : static_cast<uint32_t*>(arena->malloc(int64_t(n) * 4));
    if (n) std::memcpy(dst, infos.data(), size_t(n) * 4);
    *out = dst;
    return n;
}

const char* DastBaseField::get_record_string(uint32_t row, uint32_t* from, uint32_t* to, AceAttach* arena,
                                             int kind) {
    // This kind reads no value. It answers with an empty string and a range that takes in all
    // records, so a caller that steps by the range is done after one call.
    if (kind == 4) {
        if (from) *from = 0;
        if (to) *to = 0xFFFFFFFFu;
        return "";
    }
    uint32_t buffer[64];
    const uint32_t* infos = nullptr;
    // The last argument is plain: only kind 5 asks for artificial aliases, and only kind 5 adds
    // the reverse aliases below.
    int n = get_record_infos(row, &infos, arena, buffer, 64, from, to, kind != 5);
    if (n <= 0) return "";
    std::vector<uint32_t> all(infos, infos + n);
    // The reverse map holds pairs, of which the first value is the info, hence the step of 2. The
    // outer loop runs over the n original infos only, so appended ones are not expanded again.
    if (kind == 5 && reverseAliasMap && !is_basic()) {
        size_t base = all.size();
        for (int i = 0; i < n && int(all.size() - base) < MAX_EXTRA_INFOS; ++i) {
            AceIdValues v = reverseAliasMap->get_values(infos[i]);
            for (unsigned k = 0; k + 1 < v.count && int(all.size() - base) < MAX_EXTRA_INFOS; k += 2)
                all.push_back(v.values[k]);
        }
    }
    // Kind 2 wants the first info alone. A single info also needs no joining, so its string is
    // returned without a copy into a new buffer.
    if (kind == 2 || all.size() == 1) {
        const char* s = get_string(all[0], arena);
        return s ? s : "";
    }
    std::string joined;
    // A flag is used and not a test for an empty joined, because an empty string is a valid part:
    // "" and "b" must give "|b" and not "b". Infos without a string are left out together with
    // their bar.
    bool first = true;
    for (uint32_t info : all) {
        const char* s = get_string(info, arena);
        if (!s) continue;
        if (!first) joined += '|';
        joined += s;
        first = false;
    }
    return arena->strdup(joined.c_str());
}

uint32_t DastBaseField::get_record_info(uint32_t record) const {
    return infoMap ? DastInfoMap::record_to_row(infoMap, record) : record;
}

void DastBaseField::prefetch_record(uint32_t record) const {
    // A load, not a prefetch instruction: a prefetch that misses the address
    // translation caches may be dropped (it was, on the virtual machines this
    // was measured on), while loads issued back to back overlap their misses.
    // The value is only kept alive. A sparse map's lookup is a search, left
    // to the read itself.
    if (!infoMap && entryToBase && !entryToBase->sparseKeys && is_advanced()) {
        const unsigned n = entryToBase->get_values(record).count;
        asm volatile("" : : "r"(n));
    }
}

const TeraValueCounts* DastBaseField::get_value_counts() {
    const TeraValueCounts* counts = ownValueCounts_ ? ownValueCounts_.get()
                                    : baseMethod    ? baseMethod->value_counts(std::max<int64_t>(get_num_entries(), 0))
                                                    : nullptr;
    // Written only when they change: every evaluation that may bound asks,
    // and the field's line is read by every thread's walk.
    const uint64_t* words = counts ? counts->data() : nullptr;
    if (hintCounts_.load(std::memory_order_relaxed) != words) {
        // The size is set to 0 before the pointer changes and to its new value last, so that in
        // this order no size stands next to a pointer it does not belong to. The stores are
        // relaxed because hint_info_counts uses the pair only to compute an address to prefetch.
        hintCountsSize_.store(0, std::memory_order_relaxed);
        hintCounts_.store(words, std::memory_order_relaxed);
        hintCountsSize_.store(counts ? counts->size() : 0, std::memory_order_relaxed);
    }
    return counts;
}

void DastBaseField::hint_record(uint32_t record) const {
    if (!infoMap && entryToBase && !entryToBase->sparseKeys && is_advanced()) entryToBase->prefetch(record);
}

void DastBaseField::hint_record_string(uint32_t record) const {
    if (infoMap || !entryToBase || entryToBase->sparseKeys || !stringStorage || !is_advanced()) return;
    const AceIdValues v = entryToBase->get_values(record);
    // Only the first base id of the record is hinted. Its cell list is read for real in the line
    // above, so the call pays off most when hint_record for the same record was made some time
    // before.
    if (v.count != 0) hint_info_string(v.values[0]);
}

void DastBaseField::hint_info_string(uint32_t info) const {
    if (!stringStorage) return;
    stringStorage->hint(info);
    // The value's token counts, which may bound its rating before the
    // string is read.
    hint_info_counts(info);
}

void DastBaseField::hint_info_counts(uint32_t info) const {
    // The size stays 0 until get_value_counts has found counts, and then nothing is hinted.
    if (int64_t(info) < hintCountsSize_.load(std::memory_order_relaxed))
        ace_prefetch(hintCounts_.load(std::memory_order_relaxed) + info);
}

const AceIdMap* DastBaseField::record_cell_map() const {
    // The conditions of get_record_infos' stored answer, for a record that
    // is its own row (no info map).
    if (infoMap || !entryToBase || entryToBase->sparseKeys || !is_advanced() || artificialAlias)
        return nullptr;
    return entryToBase;
}

bool DastBaseField::is_empty_value(uint32_t record) {
    // An instant record reads its row through the extension: the stored
    // entry table holds nothing for it. Its only base id is then 0 (two
    // slots tell one base id from several without an allocation); a record
    // the applied snapshot does not show holds nothing.
    DastInstantFieldExt* ext = is_advanced() ? get_instant_ext() : nullptr;
    if (ext && record >= ext->firstRecordId) {
        const uint32_t entry = ext->recordToEntry ? ext->entry_of_record(record) : record;
        if (entry == ACE_NO_OFFSET) return false;
        uint32_t buffer[2];
        const uint32_t* values = nullptr;
        return ext->get_base_ids(entry, &values, nullptr, buffer, 2, true) == 1 && values[0] == 0;
    }
    uint32_t row = get_record_info(record);
    if (is_advanced()) {
        if (!entryToBase) return false;
        AceIdValues v = entryToBase->get_values(row);
        // A stored row is empty if it has no base id at all or just base id 0. A row that holds 0
        // next to other base ids is not empty. Fields that are not advanced are judged by the
        // string instead, where a missing string does not count as empty.
        return v.count == 0 || (v.count == 1 && v.values[0] == 0);
    }
    AceAttach scratch;
    const char* s = get_string(row, &scratch);
    return s && !*s;
}

// The values are rows as the base-to-entry map stores them; the info map is not applied here. In a
// basic field the answer is one row: the info itself, or the row in its alias cell. With numRows
// 100, info 101 reads cell 1. An info beyond the cells gives 0 and leaves *out null.
int DastBaseField::get_info_records(uint32_t info, const uint32_t** out, AceAttach* arena) {
    *out = nullptr;
    if (is_advanced()) {
        if (!baseToEntry) return 0;
        AceIdValues v = baseToEntry->get_values(info);
        *out = v.values;
        return int(v.count);
    }
    auto* one = static_cast<uint32_t*>(arena->malloc(4));
    one[0] = info;
    if (info >= uint32_t(std::max(numRows, 0))) {
        int64_t j = int64_t(info) - numRows;
        if (!compAliasArray || j >= compAliasArray->count) return 0;
        one[0] = uint32_t(compAliasArray->get(j));
    }
    *out = one;
    return 1;
}

// nullptr means that there is nothing to visit, be it for a missing candidate or an empty list.
// The partial mark is the opposite case and visits all ids, so the two must not be mixed up.
DastInfoIterator* DastBaseField::create_info_iterator(const TeraCand* cand, AceAttach* arena) {
    if (!cand) return nullptr;
    if (is_partial(cand)) return DastInfoIterator::all_ids_iterator();
    const DastInfoList list = get_info_list(cand, arena);
    if (list.is_absent()) return DastInfoIterator::all_ids_iterator();
    if (list.is_empty()) return nullptr;
    return list.create_iterator();
}

TeraCand* DastBaseField::get_blank_cand(AceAttach* arena) {
    if (is_advanced() && baseToEntry && arena) {
        const AceIdValues v = baseToEntry->get_values(0);
        // A list holding just row 0 says that the rows of the empty value are withheld. Copying it
        // would turn the mark into a real row, so the candidate is then returned without a list.
        const bool marked = v.count == 1 && v.values[0] == 0;
        if (v.count > 0 && !marked) {
            auto* rows = static_cast<unsigned*>(arena->malloc(int64_t(sizeof(unsigned)) * int64_t(v.count)));
            std::copy(v.values, v.values + v.count, rows);
            // Kept as a list even for one row, so that iterators over the
            // candidate point into the arena, not into the candidate.
            TeraCand* c = TeraCand::create_empty(BLANK);
            c->set_infos(int(v.count), rows);
            return c;
        }
    }
    if (!has_values()) return TeraCand::create_unresolved(BLANK);
    return TeraCand::create_empty(BLANK);
}

// Turns the rows of a candidate into a list of records. A range list is passed on from the
// candidate's own memory, so the result must not outlive the candidate or the arena.
DastInfoList DastBaseField::get_info_list(const TeraCand* cand, AceAttach* arena) {
    DastInfoList list;
    list.init_kind(0, nullptr, false);
    const unsigned* v = nullptr;
    int n = cand ? cand->get_infos(&v) : 0;
    if (n == 0) return list;
    if (is_partial(cand)) {
        list.clear();  // stands for the whole context
        return list;
    }
    if (is_range_list(cand)) {
        // The leading 0 is only the mark and is skipped. The count is that of values and not of
        // pairs: {0, 5, 9} passes on 2 values starting at 5.
        list.init_ranges(n - 1, v + 1);
        return list;
    }
    const uint32_t* rows = nullptr;
    n = sorted_unique(v, n, &rows, arena);
    list.init_kind(n, rows, false);
    // Without an info map rows and records are the same numbers, so the sorted rows are already
    // the answer.
    if (!infoMap) return list;
    DastInstantFieldExt* ext = get_instant_ext();
    // The rows are ascending, so the last one tells whether the extension is involved at all.
    if (!ext || rows[n - 1] < ext->first_info()) return DastInfoMap::rows_to_records(infoMap, list, arena);
    // Rows of the extension map through it.
    const uint32_t first = ext->first_info();
    int main = int(std::lower_bound(rows, rows + n, first) - rows);
    if (infoMap->kind() != DastInfoMap::KIND_SINGLE) {
        list.init_kind(main, rows, false);
        return main ? DastInfoMap::rows_to_records(infoMap, list, arena) : list;
    }
    // Stored rows and extension rows are turned into record ranges in ascending row order. A range
    // that begins where the last one ended extends it, so [10, 14) and [14, 20) become the one
    // pair 10, 20. Empty ranges and rows the extension does not know are left out.
    std::vector<uint32_t> ranges;
    for (int i = 0; i < n; ++i) {
        uint32_t f = 0, t = 0;
        if (i < main) {
            row_range(infoMap, rows[i], &f, &t, arena);
        } else if (ext->info_range(rows[i], &f, &t) < 0) {
            continue;
        }
        if (f >= t) continue;
        if (!ranges.empty() && ranges.back() == f)
            ranges.back() = t;
        else
            ranges.insert(ranges.end(), {f, t});
    }
    auto* out = static_cast<uint32_t*>(arena->malloc(int64_t(ranges.size()) * 4));
    if (!ranges.empty()) std::memcpy(out, ranges.data(), ranges.size() * 4);
    list.init_ranges(int(ranges.size()), out);
    return list;
}

HitList* DastBaseField::make_hit_list(const TeraCand* cand, uint32_t base, int quality, int weight,
                                      uint64_t maskBit, int nodeId, int tag, int priority, bool singlePass,
                                      bool keepLeave) {
    // Rows of instant intervals lie beyond the info map's main count.
    const DastInstantFieldExt* ext = get_instant_ext();
    const DastInstantIntervalSource* instant = ext && ext->entryToRecord ? ext : nullptr;
    return HitList::make_hit_iterator(cand, base, infoMap, instant, quality, weight, maskBit, nodeId, tag,
                                      priority, singlePass, keepLeave);
}

bool DastBaseField::is_orderable() {
    if (fieldType & DastFieldFlags::NOT_AT_ALL) return false;
    // A stored entry map is enough to sort by, except when an extension is present and the strings
    // live in the index. Without the map it depends on whether the base method keeps entry infos.
    if (entryToBase) return !(get_instant_ext() && is_in_index_storage());
    return baseMethod && baseMethod->has_entry_infos();
}

bool DastBaseField::has_record_values() const {
    return !(fieldType & DastFieldFlags::NOT_AT_ALL) && entryToBase;
}

// ---------------------------------------------------------------------------
// The main road

TeraScanGraph* DastBaseField::full_scan_resolve(int mode, const char* query, DastQualityCache* cache,
                                                bool force_exact, int empty_qual, AceReporter* rep) {
    time_analysis_open("FULL_SCAN", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    AceTimerScope timer(AceTimer::get(name ? name : "", 0));
    TeraScanGraph* graph = scan_graph(query, mode, empty_qual, stored_strings_replace(), rep);
    if (!graph)
        return static_cast<TeraScanGraph*>(ace_check_failed_ptr(
            __FILE__, __LINE__, "graph = full_scan(query, mode, empty_qual, rep)", -1, nullptr));
    int rc = resolve(graph, cache, 0);
    if (rc < 0) {
        delete graph;
        return static_cast<TeraScanGraph*>(
            ace_check_failed_ptr(__FILE__, __LINE__, "resolve(graph, qcache)", rc, nullptr));
    }
    if (mode == DastOptions::EXACT) graph->set_best_rejected(0);
    // Runs after resolve, because resolve can put new results with other strings on the edges and
    // a regrading done earlier would not see them.
    if (force_exact) graph->regrade_perfect();
    return graph;
}

// These conditions ensure that get_string reaches the storage for a base id below numEntries:
// numEntries <= numValues keeps it under the bound tested there, the storage holds at least
// numValues strings, and no extension takes over part of the range. scan_graph then uses
// lookup_for_stored for queries of one part.
bool DastBaseField::stored_strings_replace() const {
    return is_advanced() && baseToEntry && stringStorage && !is_in_index_storage() && !get_instant_ext() &&
           numValues > 0 && numEntries <= numValues && stringStorage->kind == DastStringStorage::STRINGS &&
           stringStorage->strings && stringStorage->strings->offsets &&
           stringStorage->strings->count >= unsigned(numValues);
}

TeraScanGraph* DastBaseField::full_scan(const char* query, int mode, int empty_qual, AceReporter* rep) {
    return scan_graph(query, mode, empty_qual, false, rep);
}

TeraScanGraph* DastBaseField::scan_graph(const char* query, int mode, int empty_qual, bool for_stored,
                                         AceReporter* rep) {
    if (!(fieldType & DastFieldFlags::PRIMARY_ACCESS) || !query || !baseMethod) return nullptr;
    TeraScanGraph* graph = nullptr;
    // The test comes before unescaping. In a\|b the bar belongs to the text, so the query stays in
    // one piece and the method gets a|b.
    if (has_unescaped_bar(query)) {
        graph = multi_parts_scan(query, mode, rep);
        if (!graph)
            return static_cast<TeraScanGraph*>(ace_check_failed_ptr(
                __FILE__, __LINE__, "graph = multi_parts_scan(query, mode, rep)", -1, nullptr));
    } else {
        AceAttach scratch;
        const char* str = unescape(query, &scratch);
        graph =
            for_stored ? baseMethod->lookup_for_stored(str, mode, rep) : baseMethod->lookup(str, mode, rep);
        if (!graph)
            return static_cast<TeraScanGraph*>(ace_check_failed_ptr(
                __FILE__, __LINE__, "graph = baseMethod->lookup(str, mode, rep)", -1, nullptr));
    }
    // If the method already works with the extension itself, adding its matches here would bring
    // them in twice.
    if (DastInstantFieldExt* ext = get_instant_ext(); ext && !baseMethod->has_instant_ext())
        ext->add_matches(graph, query, mode, rep);
    if (empty_qual > 0 && empty_qual >= graph->min_value) {
        // Adds the empty value, info 0, to each edge that accepts the quality. The string is "" at
        // first and becomes -BLANK- when the result is resolved. For a part-string result it is
        // joined with the query text, giving "-BLANK-|text", and resolving keeps what follows the
        // bar.
        for_each_edge(graph, [&](TeraScanGraph::Edge* e) {
            TeraResult* r = e->result;
            if (!r || !r->accept_quality(empty_qual)) return;
            const char* s = (r->flags & PART_STRING)
                                ? join(BLANK, r->query_text ? r->query_text : "", &r->arena)
                                : r->arena.strdup("");
            auto* c = new TeraCand();
            TeraCand::init_single(c, 0, s);
            r->add(empty_qual, c);
        });
    }
    return graph;
}

bool DastBaseField::method_alone_recalls(const char* query) const {
    // True when the base method's own recall gives the whole answer: no parts to be combined and
    // no extension that would add matches. side_recall and recall_holds_all_from_min rest on this.
    return (fieldType & DastFieldFlags::PRIMARY_ACCESS) && query && baseMethod && !has_unescaped_bar(query) &&
           !get_instant_ext();
}

TeraResult* DastBaseField::side_recall(const char* query, int mode, int min_value, int num_cands,
                                       AceReporter* rep) {
    if (!method_alone_recalls(query)) return nullptr;
    AceAttach scratch;
    return baseMethod->side_recall(mode, unescape(query, &scratch), min_value, num_cands, rep);
}

bool DastBaseField::recall_holds_all_from_min(const char* query, int mode) const {
    return method_alone_recalls(query) && baseMethod->recall_holds_all_from_min(mode);
}

TeraScanGraph* DastBaseField::multi_parts_scan(const char* query, int mode, AceReporter* rep) {
    std::vector<std::pair<int, int>> parts;  // (start, length)
    int start = 0;
    const int len = int(std::strlen(query));
    // i runs up to and including len, so that the end of the string closes the last part. "ab|c"
    // gives (0, 2) and (3, 1), and "a||b" has an empty part in the middle. There is always at
    // least one part.
    for (int i = 0; i <= len; ++i) {
        if (i == len || query[i] == '|') {
            parts.emplace_back(start, i - start);
            start = i + 1;
        }
    }
    const int n = int(parts.size());
    auto* graph =
        new TeraScanGraph(TeraScanGraph::CHAR_POSITIONS, query, 128, TeraResult::MAX_NUM_CANDS, 255, 0);
    // n parts need n + 1 nodes: node i sits at the start of part i and the last node at the end of
    // the query, so part i becomes the edge from i to i + 1.
    graph->alloc_nodes(n + 1);
    for (int i = 0; i < n; ++i) graph->set_node_position(i, parts[size_t(i)].first);
    graph->set_node_position(n, len);
    graph->state |= DAST_STATE_PARTS_GRAPH;
    AceAttach scratch;
    for (int i = 0; i < n; ++i) {
        const char* part = unescape(query + parts[size_t(i)].first, parts[size_t(i)].second, &scratch);
        TeraScanGraph* sub = baseMethod->lookup(part, mode, rep);
        if (!sub) {
            delete graph;
            return static_cast<TeraScanGraph*>(ace_check_failed_ptr(
                __FILE__, __LINE__, "sub_graph = baseMethod->lookup(sub_queries[i], mode, rep)", -1,
                nullptr));
        }
        TeraScanGraph::Node* first = sub->get_node(0);
        // Only the first edge leaving node 0 of the part's graph is taken over. A part without
        // candidates adds no edge, which leaves a gap between its two nodes.
        TeraScanGraph::Edge* e = sub->num_nodes > 1 && first ? first->edges : nullptr;
        if (e && e->result && e->result->num_cands() > 0) {
            TeraResult* r = e->detach_result();
            TeraScanGraph::Edge* to = graph->new_edge(i, i + 1, part, TeraScanGraph::DEFAULT_TAG, 0, 0);
            to->replace_result(r);
        }
        // The result was detached and the memory is adopted here, both before sub is deleted.
        // Otherwise the edge in the combined graph could point to data that went away with sub.
        graph->mem.adopt(sub->mem);
        delete sub;
    }
    return graph;
}

int DastBaseField::get_mean_interval_size() const {
    if (DastInstantFieldExt* ext = get_instant_ext()) {
        int k = ext->num_intervals();
        return k > 0 ? int(1 + (int64_t(ext->end_offset()) - 1) / k) : 1;
    }
    const DastIntervalArray* a = infoMap ? infoMap->get_intervals() : nullptr;
    if (!a || a->count < 2) return 1;
    // One more than the rounded-down mean. Four offsets ending at 30 describe three intervals and
    // give 1 + 30 / 3 = 11. make_result_partial uses the figure to guess how many records a list
    // of rows stands for.
    return int(1 + int64_t(a->last()) / int64_t(a->count - 1));
}

// The presence of baseToEntry picks the road, after which long lists are cut. Cutting has to come
// last, since it counts the rows and records of the resolved candidates. After a failure some
// edges may already hold new results.
int DastBaseField::resolve(TeraScanGraph* graph, DastQualityCache* cache, int64_t offset) {
    if (baseToEntry) {
        int rc = resolve_graph_advanced(graph, cache, offset);
        if (rc < 0)
            return ace_check_failed(__FILE__, __LINE__, "resolve_graph_advanced(graph, cache, offset)", rc,
                                    -1);
    } else {
        int rc = resolve_graph_basic(graph, cache, offset);
        if (rc < 0)
            return ace_check_failed(__FILE__, __LINE__, "resolve_graph_basic(graph, cache, offset)", rc, -1);
    }
    graph->state |= TeraScanGraph::STATE_RESOLVED;
    int max_len = trace_max_len();
    if (max_len > 1 && make_partial(graph, max_len) < 0)
        return ace_check_failed(__FILE__, __LINE__, "make_partial(graph, max_len)", -1, -1);
    if (ACE_TRACE("PRINT_FIELD_RESOLVE")) graph->print(AceReporter::follow_default(), name);
    return 0;
}

int DastBaseField::make_partial(TeraScanGraph* graph, int max_len) {
    const int m = get_mean_interval_size();
    int rc = 0;
    for_each_edge(graph, [&](TeraScanGraph::Edge* e) {
        if (rc >= 0 && e->result && make_result_partial(e->result, max_len, m) < 0)
            rc = ace_check_failed(__FILE__, __LINE__, "make_result_partial(result, max_len, mean_int_size)",
                                  -1, -1);
    });
    return rc;
}

int DastBaseField::make_partial(TeraResult* result, int max_len) {
    return make_result_partial(result, max_len, get_mean_interval_size());
}

int DastBaseField::make_result_partial(TeraResult* result, int max_len, int m) {
    const bool precise = ACE_TRACE("CHECK_INFO_LIST_PRECISE") != 0;
    AceAttach scratch;
    for (TeraCandGroup* g = result->groups; g; g = g->next) {
        for (TeraCand* c = g->head; c; c = c->next) {
            const unsigned* v = nullptr;
            int64_t n = c->get_infos(&v);
            // Left alone are candidates without infos, lists whose first value is 0, which covers
            // range lists, and those already marked partial.
            if (n <= 0 || v[0] == 0 || is_partial(c)) continue;
            bool partial = n > max_len;
            // The exact record count is costly, so it is made only if the list may be too long.
            // With max_len 1000 it is made from 250 rows on, or when rows times mean interval size
            // reach 500. CHECK_INFO_LIST_PRECISE demands it for each list that has an info map.
            // Without a map rows are records and n alone decides.
            if (!partial && infoMap && (precise || n >= max_len / 4 || int64_t(m) * n >= max_len / 2)) {
                partial = get_info_list(c, &scratch).get_num_records() > max_len;
                scratch.free_all();
            }
            if (!partial) continue;
            c->set_single(DAST_PARTIAL_INFO);
            // Remembers the best quality at which a list was given up, so that a reader of the
            // result can tell down to which quality the lists are complete.
            if (g->quality > result->unresolved_best) result->unresolved_best = g->quality;
        }
    }
    return 0;
}

int DastBaseField::resolve_graph_basic(TeraScanGraph* graph, DastQualityCache* cache, int64_t offset) {
    int rc = 0;
    for_each_edge(graph, [&](TeraScanGraph::Edge* e) {
        if (rc < 0 || !e->result) return;
        // The cache is filled before resolving, because it takes the result with its original
        // infos; resolve_basic may turn alias infos into rows.
        if (cache) cache->cache_result(e->result, offset);
        TeraResult* resolved = resolve_basic(e->result);
        if (!resolved) {
            rc = ace_check_failed(__FILE__, __LINE__, "resolved = resolve_basic(result)", -1, -1);
            return;
        }
        resolved->flags |= TeraResult::FLAG_RESOLVED;
        // Without aliases and extension resolve_basic changes the result in place and returns the
        // same pointer, which the edge already holds.
        if (resolved != e->result) e->replace_result(resolved);
    });
    return rc;
}

int DastBaseField::resolve_graph_advanced(TeraScanGraph* graph, DastQualityCache* cache, int64_t offset) {
    // One table serves all edges of the graph. A base id emitted on one edge is therefore emitted
    // on a later edge only at a higher quality.
    DastBaseIdTable base_id_cache;
    int rc = 0;
    for_each_edge(graph, [&](TeraScanGraph::Edge* e) {
        if (rc < 0 || !e->result) return;
        TeraResult* resolved = resolve_advanced(e->result, &base_id_cache);
        if (!resolved) {
            rc = ace_check_failed(__FILE__, __LINE__, "resolved = resolve_advanced(result, &base_id_cache)",
                                  -1, -1);
            return;
        }
        e->replace_result(resolved);
    });
    if (rc < 0) return rc;
    if (cache)
        base_id_cache.for_each_sorted(
            [&](uint32_t id, DastCacheElement value) { cache->cache_base_id(int64_t(id) + offset, value); });
    return 0;
}

// The string a resolved candidate carries: its own (S or flag 1), else the
// stored string of info joined with what follows the first "|" of its own,
// or with the query text of a part-string result.
static const char* resolved_string(DastBaseField* f, const TeraCand* c, uint32_t info, bool keep,
                                   const TeraResult* r, AceAttach* arena) {
    // These candidates keep their own string: an empty one is shown as -BLANK- and a missing one
    // as %%%UNDEF%%%. For the others the stored string replaces the part before the first bar, so
    // an own "colour|red" with the stored "color" gives "color|red". If no stored string exists,
    // the own one is used even if it is null.
    if (keep || (c->flags & TeraCand::FLAG_LIST))
        return c->string ? (*c->string ? c->string : BLANK) : "%%%UNDEF%%%";
    const char* stored = info == 0 ? BLANK : f->get_string(info, arena);
    if (!stored) return c->string;
    const char* bar = c->string ? std::strchr(c->string, '|') : nullptr;
    if (bar) return join(stored, bar + 1, arena);
    if ((r->flags & PART_STRING) && r->query_text) return join(stored, r->query_text, arena);
    return stored;
}

TeraResult* DastBaseField::resolve_advanced(TeraResult* result, DastBaseIdMap* cache) {
    if (!result || !cache) return nullptr;
    // The map's entries are loaded into a table first and written back in sorted order afterwards,
    // so qualities from earlier calls with the same map still hold back repeated emissions.
    DastBaseIdTable table;
    for (auto* n = cache->first(); n; n = DastBaseIdMap::next(n)) table.at(uint32_t(n->key)) = n->value;
    TeraResult* out = resolve_advanced(result, &table);
    table.for_each_sorted(
        [cache](uint32_t id, DastCacheElement value) { cache->insert_or_find(id)->value = value; });
    return out;
}

TeraResult* DastBaseField::resolve_advanced(TeraResult* result, DastBaseIdTable* cache) {
    if (!result || !cache) return nullptr;
    TeraResult* out = new_resolved(result);
    const bool keep = !stringStorage || is_in_index_storage();
    AliasCollector collector(this, out, cache, (result->flags & PART_STRING) != 0);
    DastInstantFieldExt* ext = get_instant_ext();
    for (TeraCandGroup* g : groups_best_first(result)) {
        const int h = g->quality;
        // Aliases better than h are emitted before group h is read. Those that reach exactly h
        // wait for the next flush, so at equal quality a direct find comes first and the alias is
        // then dropped as already emitted.
        if (collector.has_aliases()) collector.flush(h);
        for (TeraCand* c = g->head; c; c = c->next) {
            // Copied candidates name no single base ids, so they neither enter the cache nor lead
            // to aliases.
            if (keeps_infos(c)) {
                auto* copy = new TeraCand();
                TeraCand::init_copy(copy, c);
                out->add(h, copy);
                continue;
            }
            const unsigned* v = nullptr;
            int n = c->get_infos(&v);
            // A collection stays one candidate that stands for the union of the rows of its base
            // ids. take is called with emit_it false, so the base ids are cached and their aliases
            // followed without candidates of their own.
            if (c->flags & TeraCand::FLAG_COLLECTION) {
                std::vector<uint32_t> rows;
                bool partial = false;
                AceAttach scratch;
                for (int i = 0; i < n && !partial; ++i) {
                    const uint32_t* r = nullptr;
                    int k = 0;
                    if (v[i] < uint32_t(std::max(numEntries, 0)) && baseToEntry) {
                        AceIdValues iv = baseToEntry->get_values(v[i]);
                        r = iv.values;
                        k = int(iv.count);
                    }
                    // A list holding just row 0 means that the rows are withheld. The union cannot
                    // be complete then, so the whole collection becomes partial and the loop ends
                    // after this base id.
                    if (k == 1 && r[0] == 0) partial = true;
                    rows.insert(rows.end(), r, r + k);
                    if (ext) {
                        k = ext->info_rows(v[i], &r, &scratch);
                        if (k > 0) rows.insert(rows.end(), r, r + k);
                    }
                    collector.take(v[i], h, c->string, false);
                }
                if (partial) {
                    out->add(h, partial_cand(c->string));
                } else if (!rows.empty()) {
                    // Base ids can share rows, and instant rows are appended after the stored
                    // ones, so the union has to be sorted and freed of repeats.
                    std::sort(rows.begin(), rows.end());
                    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
                    TeraCand* cand = rows_cand(out, c->string, rows.data(), int(rows.size()));
                    cand->flags |= TeraCand::FLAG_COLLECTION;
                    out->add(h, cand);
                }
                continue;
            }
            for (int i = 0; i < n; ++i)
                collector.take(v[i], h, resolved_string(this, c, v[i], keep, result, &out->arena), true);
        }
    }
    if (collector.has_aliases()) {
        // The order matters: flush(0) empties the remaining queues, which may still raise the best
        // of blocked base ids, and only then are these emitted.
        collector.flush(0);
        collector.resolve_aliases();
    }
    return out;
}

TeraResult* DastBaseField::resolve_basic(TeraResult* result) {
    if (!result) return nullptr;
    const bool keep = !stringStorage || is_in_index_storage();
    DastInstantFieldExt* ext = get_instant_ext();
    const uint32_t rows = uint32_t(std::max(numRows, 0));
    // Infos are already rows here, so at most the strings change, in place, and the same result
    // comes back. Callers compare the pointers before they delete the old result.
    if (!compAliasArray && !ext) {
        if (keep) return result;
        for (TeraCandGroup* g = result->groups; g; g = g->next) {
            for (TeraCand* c = g->head; c; c = c->next) {
                const unsigned* v = nullptr;
                int n = c->get_infos(&v);
                if ((c->flags & TeraCand::FLAG_LIST) || n == 0 || is_partial(c) || is_range_list(c)) continue;
                for (int i = 0; i < n; ++i) {
                    // The first info that has a stored string names the candidate; later infos are
                    // not looked at.
                    const char* stored = v[i] == 0 ? BLANK : get_string(v[i], &result->arena);
                    if (!stored) continue;
                    c->string = resolved_string(this, c, v[i], false, result, &result->arena);
                    break;
                }
            }
        }
        return result;
    }
    const uint32_t aliasCount = compAliasArray ? uint32_t(compAliasArray->count) : 0;
    const uint32_t A = rows + aliasCount;
    TeraResult* out = new_resolved(result);
    AceAttach scratch;
    // Alias info (and instant info) to its rows.
    auto map_info = [&](uint32_t info, std::vector<uint32_t>* dst) {
        // Infos below rows are rows, those from rows up to A are alias cells, and those from A on
        // belong to the extension. With 100 rows and 3 cells, info 101 reads cell 1 and info 103
        // goes to the extension. Without an alias array A equals rows, and since callers pass only
        // infos from rows on, the array is not touched.
        if (info < A) {
            dst->push_back(uint32_t(compAliasArray->get(info - rows)));
        } else if (ext) {
            const uint32_t* r = nullptr;
            int k = ext->info_rows(info, &r, &scratch);
            if (k > 0) dst->insert(dst->end(), r, r + k);
        }
    };
    for (TeraCandGroup* g : groups_best_first(result)) {
        const int h = g->quality;
        for (TeraCand* c = g->head; c; c = c->next) {
            if (keeps_infos(c)) {
                auto* copy = new TeraCand();
                TeraCand::init_copy(copy, c);
                out->add(h, copy);
                continue;
            }
            const unsigned* raw = nullptr;
            const uint32_t* v = nullptr;
            const int k = c->get_infos(&raw);
            // Sorting puts the plain rows in front, so one search finds split, the number of infos
            // that need no mapping.
            const int n = sorted_unique(raw, k, &v, &scratch);
            const int split = int(std::lower_bound(v, v + n, rows) - v);
            std::vector<uint32_t> mapped;
            for (int i = split; i < n; ++i) map_info(v[i], &mapped);
            // Alias cells are sorted by row and the infos are ascending, so cells of the same row
            // follow each other and dropping neighbours removes their repeats.
            mapped.erase(std::unique(mapped.begin(), mapped.end()), mapped.end());
            if (c->flags & TeraCand::FLAG_COLLECTION) {
                std::vector<uint32_t> all(v, v + split);
                all.insert(all.end(), mapped.begin(), mapped.end());
                std::sort(all.begin(), all.end());
                all.erase(std::unique(all.begin(), all.end()), all.end());
                if (all.empty()) continue;
                TeraCand* cand = rows_cand(out, c->string, all.data(), int(all.size()));
                cand->flags |= TeraCand::FLAG_COLLECTION;
                out->add(h, cand);
                continue;
            }
            const char* s = c->string;
            if (keep || (c->flags & TeraCand::FLAG_LIST)) {
                s = c->string ? (*c->string ? c->string : BLANK) : "%%%UNDEF%%%";
            } else {
                // v is ascending, so the smallest info with a stored string names the candidate,
                // and info 0 shows as -BLANK-.
                for (int i = 0; i < n; ++i) {
                    const char* stored = get_string(v[i], &out->arena);
                    if (stored) {
                        s = v[i] == 0 ? BLANK : stored;
                        break;
                    }
                }
            }
            // Plain rows and mapped rows become two candidates with the same string, unlike a
            // collection, which merges both into one.
            if (split > 0) out->add(h, rows_cand(out, s, v, split));
            if (!mapped.empty()) out->add(h, rows_cand(out, s, mapped.data(), int(mapped.size())));
        }
    }
    return out;
}

int DastBaseField::resolve_result(TeraResult** result, DastFlexCache* flex, int first, int last, int sw) {
    return resolve_result_at(result, flex, first, last, sw, 0);
}

// On success *result points to the resolved result and the old one is gone. If resolving itself
// fails, *result is unchanged and still belongs to the caller. sw matters only for basic fields,
// where a value other than 0 keeps the result out of the flex cache.
int DastBaseField::resolve_result_at(TeraResult** result, DastFlexCache* flex, int first, int last, int sw,
                                     int64_t offset) {
    if (!result || !*result) return -1;
    TeraResult* old = *result;
    TeraResult* resolved = nullptr;
    if (is_advanced()) {
        DastBaseIdMap cache(0);
        DastBaseIdTable table;
        // The flex cache takes its base ids from a DastBaseIdMap. Without one nobody reads the
        // qualities afterwards, so a plain table is used and dropped.
        resolved = flex ? resolve_advanced(old, &cache) : resolve_advanced(old, &table);
        if (!resolved)
            return ace_check_failed(__FILE__, __LINE__, "resolved = resolve_advanced(result, &cache)", -1,
                                    -1);
        if (flex) flex->cache_primary_results(&cache, first, last, offset);
    } else {
        if (flex && sw == 0) flex->cache_result(old, first, last, offset);
        resolved = resolve_basic(old);
        if (!resolved)
            return ace_check_failed(__FILE__, __LINE__, "resolved = resolve_basic(result)", -1, -1);
    }
    if (resolved != old) {
        // Resolved candidates may still use strings in the old result's arena, since
        // resolved_string can return the candidate's own string. The arena therefore has to move
        // over before old is deleted. A result changed in place must skip both steps.
        resolved->adopt_arena(old);
        delete old;
    }
    resolved->flags |= TeraResult::FLAG_RESOLVED;
    *result = resolved;
    int max_len = trace_max_len();
    if (max_len > 1 && make_partial(resolved, max_len) < 0)
        return ace_check_failed(__FILE__, __LINE__, "make_partial(resolved, max_len)", -1, -1);
    if (ACE_TRACE("PRINT_FIELD_RESOLVE")) resolved->print(AceReporter::follow_default(), name);
    return 0;
}

// ---------------------------------------------------------------------------
// Queries and detection

TeraAmortizedQuery* DastBaseField::get_amortized_query(int mode, TeraScanGraph* graph) {
    return baseMethod ? baseMethod->create_amortized_query(mode, graph) : nullptr;
}

TeraQuery* DastBaseField::eval(const char* query, int mode, bool force_exact, AceReporter* rep) {
    if (!baseMethod || !query) return nullptr;
    AceAttach scratch;
    const char* str = unescape(query, &scratch);
    TeraQuery* q = baseMethod->eval(mode, str, rep);
    if (!q || !force_exact) return q;
    // The wrapper looks up strings through this field by key, so the field has to live as long as
    // the query.
    auto* wrapped = new TeraForceExactQuery(
        q, str, [this](int key, AceAttach* arena) { return get_string(uint32_t(key), arena); });
    q->release();  // the wrapper holds it
    return wrapped;
}

TeraScanGraph* DastBaseField::detect(const char* query, int mode, AceReporter* rep) {
    time_analysis_open("FIELD_DETECT", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    // The query goes to the method as it stands, without the splitting at bars and the unescaping
    // done in scan_graph.
    TeraScanGraph* graph = baseMethod ? baseMethod->lookup(query, mode, rep) : nullptr;
    if (!graph) {
        const char* mode_name = DastOptions::get_call_mode_name(mode);
        AceReporter::printf(rep, "No graph returned for detect query with mode '%s' on field '%s'\n",
                            mode_name ? mode_name : "", name ? name : "");
    }
    return graph;
}

TeraScanGraph* DastBaseField::detect_single_words(const char* query, int mode, AceReporter* rep) {
    if (single_detection_refusal() || !baseMethod) {
        AceReporter::printf(rep,
                            "ERROR! Cannot detect single words on field %s.\nDetection of single words only "
                            "works on a single words field with INDEXED string storage and BASIC feature "
                            "set.\n The field must not be used in a detector.",
                            name ? name : "");
        return nullptr;
    }
    return baseMethod->detect_single_words(query, mode, rep);
}

// ---------------------------------------------------------------------------
// Limits

int DastBaseField::find_string(const char* text, int direction, bool prefix) {
    if (!stringStorage || !text) return -1;
    const DastStringStorage& st = *stringStorage;
    int n = st.kind == DastStringStorage::METHOD ? numEntries : (is_advanced() ? numValues : st.count);
    // With no strings to search, this gives what the searches would find in an empty range: 1 as
    // the first position, 0 as the last and -1 for no match.
    if (st.kind == DastStringStorage::NONE || n <= 1)
        return direction > 0 ? std::max(n, 1) : (direction < 0 ? 0 : -1);
    AceAttach scratch;
    auto at = [&](int i) {
        const char* s = st.get(unsigned(i), &scratch);
        return s ? s : "";
    };
    // lower: first position not before text; upper: first position after
    // text (text taken as a prefix when asked).
    int lo = 1, hi = n;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (st.compare(at(mid), text, 0) < 0)
            lo = mid + 1;
        else
            hi = mid;
        scratch.free_all();
    }
    const int lower = lo;
    if (direction > 0) return lower;
    if (direction == 0) return lower < n && st.compare(at(lower), text, 0) == 0 ? lower : -1;
    // The second search keeps lo from the first, since nothing before lower can lie after text.
    hi = n;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        if (st.compare(text, at(mid), prefix ? 1 : 0) >= 0)
            lo = mid + 1;
        else
            hi = mid;
        scratch.free_all();
    }
    return lo - 1;
}

// The base-id interval of one limit; 0, or -1 when a base id cannot be shown.
static int limit_bounds(DastBaseField* f, DastFieldLimit* limit) {
    // The interval is half-open, [lo, hi), so two zeros match nothing. That is the answer for
    // fields that are not advanced, and for the blank limit unless the field indexes empty values;
    // then it is [0, 1), just base id 0.
    limit->lo = limit->hi = 0;
    if (!f->is_advanced()) return 0;
    const char* from = limit->from;
    const char* to = limit->to;
    auto is_blank = [](const char* s) {
        return !*s || !std::strcmp(s, "<RV_EMPTY>") || !std::strcmp(s, BLANK);
    };
    if (!std::strcmp(from, to) && is_blank(from)) {
        if (f->fieldType & DastFieldFlags::INDEX_EMPTY) limit->hi = 1;
        return 0;
    }
    if (!f->is_in_index_storage()) {
        if (f->stringStorage) {
            limit->lo = uint32_t(std::max(f->find_string(from, 1, false), 0));
            // find_string returns the last matching position, so 1 is added to get an open end. If
            // nothing lies at or before "to", it returns 0 and hi becomes 1, which leaves the
            // interval empty since lo is at least 1.
            limit->hi = uint32_t(std::max(1 + f->find_string(to, -1, true), 0));
        } else if (f->baseToEntry) {
            // Without strings the limits are read as base ids in decimal: "5-9" gives [5, 10).
            // Text that is no number counts as 0, and both ends are kept within the number of
            // keys.
            int64_t n = f->baseToEntry->numKeys;
            limit->lo = uint32_t(std::clamp<int64_t>(std::strtoll(from, nullptr, 10), 0, n));
            limit->hi = uint32_t(std::clamp<int64_t>(std::strtoll(to, nullptr, 10) + 1, 0, n));
        }
        return 0;
    }
    // INDEXED: the method's strings in base-id order.
    DastBaseMethod* method = f->baseMethod;
    const int n = std::max(f->numEntries, 1);
    AceAttach lat;
    bool failed = false;
    // If a string cannot be shown, failed ends the searches, and the empty string only serves to
    // let the running comparison finish. The caller then gets -1.
    auto shown = [&](int id) -> const char* {
        const char* s = method ? method->show(unsigned(id), &lat) : nullptr;
        if (!s) {
            failed = true;
            ace_check_failed(__FILE__, __LINE__, "base_str = method->show(base_id, &lat)", id, -1);
        }
        return s ? s : "";
    };
    TeraAscii ascii;
    int lo = 1, hi = n;
    while (lo < hi && !failed) {
        int mid = lo + (hi - lo) / 2;
        if (std::strcmp(shown(mid), from) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    limit->lo = uint32_t(lo);
    hi = n;
    while (lo < hi && !failed) {
        int mid = lo + (hi - lo) / 2;
        // The upper limit is compared as a prefix, so strings that merely begin with "to" still
        // belong to the interval. The lower search above compares whole strings.
        if (ascii.compare(to, shown(mid), 1) >= 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    limit->hi = uint32_t(lo);
    return failed ? ace_check_failed(__FILE__, __LINE__, "limit_interval(&limit, allBaseIDs, baseMethod)", -1,
                                     -1)
                  : 0;
}

// Splits a limit's text at unescaped "-" into from (the first piece) and to
// (the last), each unescaped.
static void split_limit(const char* text, DastFieldLimit* limit, AceAttach* arena) {
    limit->text = text;
    // Must come before the cutting: -BLANK- would otherwise fall apart at its dashes into an empty
    // from and an empty to.
    if (!std::strcmp(text, BLANK) || !std::strcmp(text, "<RV_EMPTY>")) {
        limit->from = limit->to = BLANK;
        return;
    }
    const int len = int(std::strlen(text));
    // Pieces in the middle are ignored: "a-b-c" gives from "a" and to "c". Text without a free "-"
    // is its own from and to, and "a\-b" is such a text. The pieces are unescaped only after the
    // cutting, while the backslashes can still protect a dash.
    int first_end = len, last_start = 0, pieces = 1;
    for (int i = 0; i < len; ++i) {
        if (text[i] == '\\') {
            ++i;
        } else if (text[i] == '-' && pieces < 256) {
            if (pieces == 1) first_end = i;
            last_start = i + 1;
            ++pieces;
        }
    }
    limit->from = unescape(text, first_end, arena);
    limit->to = pieces == 1 ? limit->from : unescape(text + last_start, len - last_start, arena);
}

// Appends to the limits already there and returns how many were added, or -1 on failure. An empty
// query adds nothing unless the field indexes empty values; then it becomes one limit that selects
// base id 0.
int DastBaseField::get_limits(DastFieldLimits* limits, const char* query, AceAttach* arena) {
    if (!limits || !arena) return -1;
    if (!query || !*query) {
        if (!(fieldType & DastFieldFlags::INDEX_EMPTY)) return 0;
        query = "";
    }
    std::vector<const char*> parts;
    for (const char* p = query;;) {
        const char* bar = std::strchr(p, '|');
        parts.push_back(arena->strdup(p, bar ? bar - p : -1));
        if (!bar) break;
        p = bar + 1;
    }
    const int n = int(parts.size());
    if (limits->capacity < limits->count + n) {
        int room = limits->count + n;
        auto* grown =
            static_cast<DastFieldLimit*>(arena->malloc(int64_t(room) * int64_t(sizeof(DastFieldLimit))));
        for (int i = 0; i < limits->count; ++i) grown[i] = limits->limits[i];
        limits->limits = grown;
        limits->capacity = room;
    }
    const int first = limits->count;
    for (int i = 0; i < n; ++i) {
        // The array is raw arena memory, so each limit is constructed in place. The count goes up
        // only after its bounds are known, so a limit that failed is not counted.
        DastFieldLimit* l = new (&limits->limits[limits->count]) DastFieldLimit;
        split_limit(parts[size_t(i)], l, arena);
        if (limit_bounds(this, l) < 0) return -1;
        ++limits->count;
    }
    // The instant extension adds a limit for each of its own entries in a
    // range (a copy: appending may move the array).
    int added = 0;
    if (instFieldExt)
        for (int i = first; i < first + n; ++i) {
            const DastFieldLimit limit = limits->limits[i];
            const int more = instFieldExt->collect_range(limits, limit, arena);
            if (more < 0) return -1;
            added += more;
        }
    return n + added;
}

// Handles one limit without parts, so each output array has a single element and the return value
// is the number of intervals. With 0 or -1 the outputs are not set and must not be read.
int DastBaseField::limit_interval_ranges(const char* query, uint32_t** from, uint32_t** to,
                                         AceAttach* arena) {
    if (!is_advanced() || !query) return -1;
    if (!is_in_index_storage() && !stringStorage) return 0;
    DastFieldLimit limit;
    split_limit(query, &limit, arena);
    if (limit_bounds(this, &limit) < 0) return -1;
    *from = static_cast<uint32_t*>(arena->malloc(4));
    *to = static_cast<uint32_t*>(arena->malloc(4));
    **from = limit.lo;
    **to = limit.hi;
    return 1;
}

// Calls f(row) for every row the context covers, each once and in order;
// an absent context covers rows 1 .. numRows - 1. f returns false to stop.
template <class F>
static void walk_rows(const DastBaseField* field, const DastInfoList& context, F&& f) {
    const DastInfoMap* map = field->infoMap;
    if (context.is_absent()) {
        for (uint32_t r = 1; r < uint32_t(std::max(field->numRows, 0)); ++r)
            if (!f(r)) return;
        return;
    }
    // end is the first record after the row visited last. Everything before it is passed over,
    // which gives each row once as long as the context is in ascending order.
    uint32_t lastRow = 0xFFFFFFFFu, end = 0;
    auto take = [&](uint32_t record, uint32_t* next) {
        if (!map) {
            *next = record + 1;
            return f(record);
        }
        uint32_t row = 0, from = 0, to = 0;
        // The end of the row's records allows a jump. If row 7 covers records 20 to 29, record 22
        // visits the row and sets next to 30, so 25 and 28 are skipped. The maximum with record +
        // 1 makes sure that the walk moves on even if the map gives no useful range.
        DastInfoMap::record_to_row_range(map, record, &row, &from, &to);
        *next = std::max(to, record + 1);
        if (row == lastRow || row == 0xFFFFFFFFu) return true;
        lastRow = row;
        return f(row);
    };
    if (context.kind == DastInfoList::IDS) {
        for (int i = 0; i < context.count; ++i) {
            if (context.data[i] < end) continue;
            if (!take(context.data[i], &end)) return;
        }
    } else if (context.kind == DastInfoList::RANGES) {
        for (int i = 0; i + 1 < context.count; i += 2)
            for (uint32_t r = std::max(context.data[i], end); r < context.data[i + 1]; r = end)
                if (!take(r, &end)) return;
    }
}

TeraCand* DastBaseField::limit_cand(const DastInfoList& context, const DastFieldLimit& limit,
                                    AceAttach* arena) {
    if (!is_advanced()) return nullptr;
    // An empty context gives nullptr, while a context without matching rows gives a candidate with
    // an empty list, so the two can be told apart.
    if (!context.is_absent() && context.get_num_records() <= 0) return nullptr;
    std::vector<uint32_t> kept;
    uint32_t buffer[64];
    AceAttach scratch;
    walk_rows(this, context, [&](uint32_t row) {
        const uint32_t* infos = nullptr;
        int n = get_record_infos(row, &infos, &scratch, buffer, 64, nullptr, nullptr, false);
        for (int i = 0; i < n; ++i) {
            // The first info inside the interval settles the row, so a row with several matching
            // infos is kept only once. Artificial aliases count too, because plain is false in the
            // call above.
            if (infos[i] >= limit.lo && infos[i] < limit.hi) {
                kept.push_back(row);
                break;
            }
        }
        scratch.free_all();
        return true;
    });
    auto* ids = static_cast<unsigned*>(arena->malloc(int64_t(kept.size()) * 4));
    if (!kept.empty()) std::memcpy(ids, kept.data(), kept.size() * 4);
    auto* c = new TeraCand();
    TeraCand::init_list(c, int(kept.size()), ids, arena->strdup(limit.text ? limit.text : ""));
    return c;
}

// ---------------------------------------------------------------------------
// Samples and counts

int DastBaseField::get_cands(const DastInfoList& context, int max, TeraResult* result, bool include_empty,
                             char separator) {
    time_analysis_open("GET_CANDS", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    DastInstantFieldExt* ext = get_instant_ext();
    // A field without values can give no samples: the answer is 0 for an empty context and 1
    // otherwise. In the later returns bit 1 says that empty values were left out and bit 2 that
    // there may be more values than were returned.
    if (!(fieldType & DastFieldFlags::HAS_VALUES) && !(ext && ext->has_values()))
        return !context.is_absent() && context.get_num_records() <= 0 ? 0 : 1;
    if (max <= 0 || !result) return 2;
    const bool empty_ok = include_empty || (fieldType & DastFieldFlags::INDEX_EMPTY);
    int flags = 0;
    AceAttach scratch;
    if (context.kind == DastInfoList::IDS || context.kind == DastInfoList::RANGES) {
        // Collects the values found so far. Its count, and not the number of rows walked, is held
        // against max, so many rows with the same value use up one place. Its keys have to be
        // freed before returning.
        TeraQualityCache seen(ace_avl_strcmp, -1);
        walk_rows(this, context, [&](uint32_t row) {
            if (!result->accept_quality(255)) {
                flags |= 2;
                return false;
            }
            const char* s = get_record_string(row, nullptr, nullptr, &scratch, 1);
            if (!*s && !empty_ok)
                flags |= 1;
            else
                result->eval_split(s, row, &seen, separator);
            scratch.free_all();
            if (seen.count < max) return true;
            flags |= 2;
            return false;
        });
        seen.clear_with_keys();
        return flags;
    }
    const int count = std::max(numValues, 0);
    // Without a listed context the samples are spread over all values. With 1000 values and a max
    // of 10 the step is 100, so infos 1, 101 and so on up to 901 are read. If max reaches the
    // number of values, each is read.
    const int k = max >= count ? 1 : count / max;
    int added = 0;
    for (int info = 1; info < count && added < max; info += k) {
        if (!result->accept_quality(255)) break;
        const char* s = get_string(uint32_t(info), &scratch);
        if (!s || (!*s && !empty_ok)) {
            if (s) flags |= 1;
            continue;
        }
        auto* c = new TeraCand();
        // The sample carries info 0 and not a row, since it was read from the value list and no
        // record was looked at.
        TeraCand::init_single(c, 0, result->arena.strdup(s));
        result->add(255, c);
        ++added;
        scratch.free_all();
    }
    return flags | 2;
}

int64_t DastBaseField::get_num_entries(const DastInfoList& context) const {
    time_analysis_open("GET_NUM_ENTRIES", 0, ACE_TA_WALL, 1);
    AceTimeSectionEnd end(1);
    if (context.is_absent()) {
        DastInstantFieldExt* ext = get_instant_ext();
        // Row 0 is not a real entry and is taken off, in line with walk_rows, which starts at row
        // 1.
        return (ext ? int64_t(numEntries) + ext->num_infos() : int64_t(numRows)) - 1;
    }
    if (context.kind != DastInfoList::IDS && context.kind != DastInfoList::RANGES) return -1;
    if (!infoMap) return context.get_num_records();
    return infoMap->get_num_entries(context);
}

int64_t DastBaseField::get_total_count(const char* value, AceReporter* rep) {
    if (!is_advanced() || !stringStorage || !stringStorage->holds_values() || !baseToEntry) {
        AceReporter::printf(rep,
                            "Function get_total_count is only supported for advanced feature set with "
                            "primary index and string storage");
        return -1;
    }
    int id = stringStorage->lookup(value ? value : "", 0, 0);
    if (id < 0) return 0;
    AceIdValues v = baseToEntry->get_values(uint32_t(id));
    // A marked list (the single row 0) holds no records: it stands for an
    // entry kept out of record lookups, such as the empty value of a field
    // that does not index it, or a frequent value.
    if (v.count == 1 && v.values[0] == 0) return 0;
    if (!infoMap) return v.count;
    AceAttach scratch;
    // A row can stand for several records, so with an info map the rows are turned into records
    // before counting. Without one the number of rows is the count.
    DastInfoList rows;
    rows.init_kind(int(v.count), v.values, false);
    return DastInfoMap::rows_to_records(infoMap, rows, &scratch).get_num_records();
}

// Extends a context of base ids to the rows that hold them, in one of two ways: a single walk over
// the entry table if the base ids cover much of it, or normal resolving otherwise. The context
// itself is not changed.
int DastBaseField::widen(TeraResult* out, TeraResult* context, int64_t num_records, bool ranges) {
    if (!baseToEntry || !entryToBase)
        throw AceException(
            "Widening of context doesn't work without advanced feature set and primary index!\n");
    if (!out || !context) return -1;
    // Rows are what gets counted and walked below, so the record limit is first turned into a row
    // limit.
    if (infoMap) num_records = DastInfoMap::record_to_row(infoMap, uint32_t(num_records));
    const bool offsetTable = infoMap && infoMap->kind() == DastInfoMap::KIND_SINGLE;
    bool scanned = false;
    TeraCandGroup* g = context->best_group();
    if (!offsetTable && g && g->head) {
        const unsigned* ids = nullptr;
        int n = g->head->get_infos(&ids);
        std::vector<bool> marked(size_t(std::max(numEntries, 0)), false);
        int64_t sum = 0;
        for (int i = 0; i < n; ++i) {
            // Each base id counts once, and those beyond the stored ones are skipped, so sum is
            // the total length of the row lists that would have to be merged.
            if (ids[i] >= marked.size() || marked[ids[i]]) continue;
            marked[ids[i]] = true;
            sum += baseToEntry->get_values(ids[i]).count;
        }
        // From a tenth of the rows on, one walk is preferred to merging the lists. With 1,000,000
        // rows that is a sum of 100,000. The walk also yields rows in ascending order without
        // repeats.
        if (sum >= num_records / 10) {
            std::vector<uint32_t> rows;
            rows.reserve(100);
            const uint32_t stored = uint32_t(std::max(numRows, 0));
            for (uint32_t r = 1; r < stored; ++r) {
                AceIdValues v = entryToBase->get_values(r);
                // The first marked base id settles the row, and no more than 256 of them are
                // looked at per row.
                for (unsigned k = 0; k < v.count && k < 256; ++k) {
                    if (v.values[k] < marked.size() && marked[v.values[k]]) {
                        rows.push_back(r);
                        break;
                    }
                }
            }
            if (DastInstantFieldExt* ext = get_instant_ext()) {
                AceAttach scratch;
                // Instant rows follow the stored ones and are read through the extension, which
                // keeps the list ascending.
                for (uint32_t r = stored; r < uint32_t(num_records); ++r) {
                    const uint32_t* v = nullptr;
                    int k = ext->row_infos(r, &v, &scratch);
                    for (int i = 0; i < std::min(k, 256); ++i) {
                        if (v[i] < marked.size() && marked[v[i]]) {
                            rows.push_back(r);
                            break;
                        }
                    }
                }
            }
            if (!rows.empty())
                out->add(255, rows_cand(out, out->arena.strdup("WIDEN"), rows.data(), int(rows.size())));
            scanned = true;
        }
    }
    if (!scanned) {
        DastBaseIdTable cache;
        TeraResult* resolved = resolve_advanced(context, &cache);
        if (!resolved)
            return ace_check_failed(__FILE__, __LINE__, "resolve_advanced(context, &cache)", -1, -1);
        out->absorb(resolved);
        delete resolved;
    }
    // With an offset table each row covers a run of records, so the rows are rewritten as record
    // ranges. These are stored in the form is_range_list knows: a row covering records 20 to 29
    // becomes {0, 20, 30}. Partial candidates and existing range lists stay as they are.
    if (ranges && offsetTable) {
        AceAttach scratch;
        for (TeraCandGroup* grp = out->groups; grp; grp = grp->next) {
            for (TeraCand* c = grp->head; c; c = c->next) {
                if (keeps_infos(c)) continue;
                DastInfoList l = get_info_list(c, &scratch);
                if (l.kind == DastInfoList::OFFSETS) l.to_ranges(&scratch);
                if (l.kind != DastInfoList::RANGES || l.count <= 0) continue;
                // The ranges live in scratch, which ends with this block, so they are copied to
                // the arena of out, with one more value for the leading 0.
                auto* list = static_cast<unsigned*>(out->arena.malloc(int64_t(l.count + 1) * 4));
                list[0] = 0;
                std::memcpy(list + 1, l.data, size_t(l.count) * 4);
                c->set_infos(l.count + 1, list);
            }
        }
    }
    out->set_query(new TrueQuery, true);
    return 0;
}
