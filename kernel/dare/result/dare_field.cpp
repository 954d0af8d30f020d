/*
 * Rates records against one query field and works out the limits a caller can use to skip records.
 * A record's value ids are looked up in a quality cache; an id missing there is compared with the
 * query, or only bounded from above, and the best quality is rescaled and multiplied by the
 * weight. The recall graph seeds that cache and yields both the minimum value and the ceiling for
 * values it left out. The query has to be set before values can be compared, and can_bound() has
 * to run before bounds are asked for. Clones carry their own quality cache but share the flex
 * cache and the signatures.
 */
#include "dare/result/dare_field.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "ace/container/id_map.h"
#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "dast/base/dast_base.h"
#include "dast/base/dast_base_field.h"
#include "dast/method/dast_field_flags.h"
#include "dast/method/dast_info_list.h"
#include "dast/method/dast_options.h"
#include "dast/method/dast_quality_cache.h"
#include "tera/edit/filter.h"
#include "tera/result/query.h"
#include "tera/result/result.h"
#include "tera/result/scan_graph.h"

namespace {

// Percentages shared by every field of the process and indexed by field id. Static storage starts
// them at 0, which lowers nothing. Relaxed access is enough because each entry stands alone and
// orders no other data.
std::atomic<int> g_pessimism[DareField::NUM_PESSIMISM];

// Sizes the stack buffers for a record's value ids. Counts are clamped to it, so ids past the
// 256th take no part in a rating.
constexpr int MAX_RECORD_INFOS = 256;

}  // namespace

// The signatures of a base field's values for one bound key: pages of
// PAGE values, a page made on its first write; 0 for a value not known.
class DareValueSignatures {
  public:
    static constexpr int64_t PAGE = 1024;
    explicit DareValueSignatures(const void* key) : key(key) {}
    uint64_t get(int64_t value) const {
        const size_t p = size_t(value / PAGE);
        // Value 2050 lies in page 2, slot 2. The sign is tested before the page is indexed, so a
        // negative value gives 0 and does not reach the vector with a wrapped index.
        return value >= 0 && p < pages_.size() && pages_[p] ? pages_[p][size_t(value % PAGE)] : 0;
    }
    void set(int64_t value, uint64_t signature) {
        // Signatures outside the range are dropped silently and simply computed again at the next
        // request. The upper limit also keeps one huge id from growing the page table without end.
        if (value < 0 || value >= (int64_t(1) << 40)) return;
        const size_t p = size_t(value / PAGE);
        if (p >= pages_.size()) pages_.resize(p + 1);
        // make_unique clears the array, which is what lets an unwritten slot read as 0, the mark
        // for an unknown value.
        if (!pages_[p]) pages_[p] = std::make_unique<uint64_t[]>(size_t(PAGE));
        pages_[p][size_t(value % PAGE)] = signature;
    }
    // The pages hold for this key alone; can_bound() compares it with the current query's key and
    // starts a new set when they differ.
    const void* const key;

  private:
    std::vector<std::unique_ptr<uint64_t[]>> pages_;
};

// Finds the position of value in an ascending array, or else of the last element below it; -1
// means empty or below all elements. With {3, 7, 7, 9}, 7 gives 1 (the first of the equals), 8
// gives 2, 10 gives 3 and 2 gives -1. The array must be sorted.
int dare_int_bisect(const int* array, int n, int value) {
    if (!array || n <= 0) return -1;
    const int* p = std::lower_bound(array, array + n, value);
    if (p != array + n && *p == value) return int(p - array);
    return int(p - array) - 1;
}

DareField::DareField(int id, DastBaseFieldRecall* field, DareFieldOwner* owner, int64_t numRecords)
    : id(id), baseField(field), owner(owner), numRecords(numRecords) {
    rescaleConfig.threshold = 190;
}

// Copies the settings and the ceiling but none of the pointers the destructor deletes or releases;
// copying those here would free them twice. clone() adds them with references or copies of their
// own. The evaluation counters are not carried over either.
DareField::DareField(const DareField& other)
    : id(other.id),
      baseField(other.baseField),
      queryInactive(other.queryInactive),
      defaultValue(other.defaultValue),
      owner(other.owner),
      weight(other.weight),
      logicSlot(other.logicSlot),
      minValue(other.minValue),
      minValueIndex(other.minValueIndex),
      ceiling(other.ceiling),
      ceilingQuality(other.ceilingQuality),
      numRecords(other.numRecords),
      ceilingGraph_(other.ceilingGraph_),
      ceilingQuery_(other.ceilingQuery_) {
    rescaleConfig.copy_from(other.rescaleConfig);
}

// The graph and the base field are not freed here: the field only points to them, so they must
// stay alive as long as it uses them.
DareField::~DareField() {
    drop_caches();
    delete rescaleShape;
    if (query) query->release();
}

// Makes a field that can rate on its own and be merged back with merge_eval(). The quality cache
// is copied, because rating writes to it; the query and flex cache are shared by reference count.
// The result is null when the rescale table cannot be made.
DareField* DareField::clone() const {
    auto* c = new DareField(*this);
    c->graph = graph;
    if (query) c->query = query->retain();
    if (c->rebuild_shape() < 0) {
        delete c;
        return nullptr;
    }
    if (qualCache) c->qualCache = new DastQualityCache(*qualCache);
    if (flexCache) c->flexCache = flexCache->add_ref();
    c->signatures_ = signatures_;
    // The clone reads the shared signature pages but value_signature() will not write to them from
    // here. It becomes a writer only once can_bound() makes it a set of its own.
    c->signaturesWritable_ = false;
    c->countBound_ = countBound_;
    return c;
}

// Adds the counters and cached qualities of another field, typically a clone that rated part of
// the records, to this one. The other field is left unchanged and still owns its caches.
int DareField::merge_eval(const DareField* other) {
    if (!other) return -1;
    evaluations += other->evaluations;
    reevaluations += other->reevaluations;
    bounds += other->bounds;
    if (other->qualCache) {
        if (!qualCache)
            qualCache = new DastQualityCache(*other->qualCache);
        else
            ACE_CHECK_RC(qualCache->merge(*other->qualCache));
    }
    // Clones share one flex cache, so the pointers are compared first to avoid merging a cache
    // into itself.
    if (flexCache && other->flexCache && flexCache != other->flexCache)
        ACE_CHECK_RC(flexCache->merge(other->flexCache));
    return 0;
}

int DareField::rebuild_shape() {
    return dare_rebuild_rescale(rescaleConfig, rescaleShape);
}

// The new table is made before the old one is deleted, so on failure the caller still holds a
// working table. dare_change_rescale() builds its rollback on this.
int dare_remake_rescale(const TeraRescaleDescription& config, TeraRescale*& table) {
    TeraRescale* made = TeraRescale::create(&config);
    if (!made) return -1;
    delete table;
    table = made;
    return 0;
}

// Does the same as dare_remake_rescale(), but also reports a failure as a failed check instead of
// leaving that to the caller.
int dare_rebuild_rescale(const TeraRescaleDescription& config, TeraRescale*& table) {
    if (dare_remake_rescale(config, table) < 0)
        return ace_check_failed(__FILE__, __LINE__,
                                "rescaleShape = TeraRescale::create_rescale(&rescaleConfig)", 0, -1);
    return 0;
}

DareRescaleChange dare_rescale_of(const TeraRescaleDescription& config) {
    return {config.shape, config.threshold, config.offset};
}

// Changes shape, threshold and offset together or not at all. A shape below 0 or a threshold
// outside 0..255 is refused before anything is touched; the offset is not checked. If no table can
// be made, the three old settings are put back, so that config keeps describing the table still in
// place.
int dare_change_rescale(TeraRescaleDescription& config, TeraRescale*& table, DareRescaleChange next) {
    if (next.shape < 0 || next.threshold < 0 || next.threshold > 255) return -1;
    const DareRescaleChange old = dare_rescale_of(config);
    config.shape = next.shape;
    config.threshold = next.threshold;
    config.offset = next.offset;
    if (dare_remake_rescale(config, table) < 0) {
        config.shape = old.shape;
        config.threshold = old.threshold;
        config.offset = old.offset;
        return -1;
    }
    return 0;
}

// An unknown name gives a warning and a negative type, which dare_change_rescale() then refuses as
// a shape.
int dare_shape_type(const char* name) {
    const int type = TeraRescale::get_shape_type(name);
    if (type < 0)
        AceReporter::warning(AceReporter::follow_default(), "Cannot instantiate rescale: Shape '%s' is unknown",
                             name ? name : "");
    return type;
}

// Takes a reference to q, or makes a query from the graph when q is null; a made query already
// carries the reference kept here. On failure the old query stays in place.
int DareField::set_query(TeraQuery* q) {
    if (!q) {
        if (!graph) return -1;
        q = graph->make_query();
        if (!q) return -1;
    } else {
        // Retained before the old query is released: when both are the same object, the other
        // order could drop its last reference.
        q->retain();
    }
    if (query) query->release();
    query = q;
    heldValue_ = -1;
    countBound_ = {};  // made for the query by can_bound
    return 0;
}

// Replaces the cache and so forgets all qualities, including those seeded by cache_graph() and
// store_default_quality(). The cache is sized by the base field's number of values, or takes the
// map form when there is no base field to give one.
int DareField::new_qual_cache() {
    heldValue_ = -1;
    delete qualCache;
    qualCache = new DastQualityCache(baseField ? baseField->get_num_values() : DastQualityCache::MAP_FORM);
    return 1;
}

void DareField::ensure_cache() {
    if (!qualCache) new_qual_cache();
}

// Seeds the cache with the qualities the recall has already found, so that rating a record need
// not compare those values again.
void DareField::cache_graph(TeraScanGraph* g) {
    if (!g) return;
    ensure_cache();
    for (int i = 0; i < g->num_nodes; ++i)
        for (TeraScanGraph::Edge* e = g->nodes[i].edges; e; e = e->next)
            if (e->result) qualCache->cache_result(e->result, 0);
}

// Value id 0 stands for "no value", and its cache slot holds the default quality.
// default_value_quality() reads it there, so without this call blank values get no default.
void DareField::store_default_quality() {
    if (defaultValue <= 0) return;
    ensure_cache();
    qualCache->set_quality(0, defaultValue, defaultValue);
}

// A default below 1 is returned without rescaling, so a negative one stays negative and
// tail_value() can turn it into a veto.
int DareField::get_def_value_quality() const {
    if (defaultValue < 1) return defaultValue;
    return rescale_quality(defaultValue);
}

// Gives a blank value the default quality from slot 0, and -1 when the value is not blank or no
// positive default is stored. A null string counts as blank only if the field type has
// IN_INDEX_STORAGE; otherwise it may just mean that the text could not be had.
int DareField::default_value_quality(int64_t value) {
    if (defaultValue <= 0 || !baseField || !baseField->is_basic() || !qualCache) return -1;
    int q0 = qualCache->get_quality(0);
    if (q0 <= 0) return -1;
    AceAttach scratch;
    const char* s = baseField->get_string(uint32_t(value), &scratch);
    bool empty = s ? *s == 0 : (baseField->get_field_type() & DastFieldFlags::IN_INDEX_STORAGE) != 0;
    if (!empty) return -1;
    // Stored under the value's own id, so the next lookup hits the cache and needs no string.
    qualCache->set_quality(value, q0, q0);
    return q0;
}

// Compares the type name once per base field and remembers the answer, since this is asked for
// every value that is reevaluated.
bool DareField::words_field() {
    if (baseField && baseField != wordsCheckedFor_) {
        wordsField_ = std::strcmp(baseField->get_type_name(), "WORDS") == 0;
        wordsCheckedFor_ = baseField;
    }
    return baseField && wordsField_;
}

// Remembers the last string fetched, so that computing a signature and then comparing the same
// value fetches it once. The pointer holds until another value is asked for or the field is reset.
// A heldValue_ of -1 means nothing is held.
const char* DareField::value_string(int64_t value) {
    if (value != heldValue_) {
        heldArena_.free_all();
        heldText_ = baseField ? baseField->get_string(uint32_t(value), &heldArena_) : nullptr;
        heldValue_ = value;
    }
    return heldText_;
}

// Drops what was derived from the values' strings and counts. Cached qualities stay;
// new_qual_cache() or drop_caches() removes those.
void DareField::forget_values() {
    heldValue_ = -1;
    signatures_.reset();
    countBound_ = {};
}

void DareCountBound::prepare(const TeraValueCounts* table, const TeraQuery* q) {
    // Made anew for every evaluation (a few steps per pattern token): a
    // table or query at the address of an earlier one may be another.
    counts_ = table;
    bound_ = {};
    // Only the pointer to the table is kept, so the table must outlive the bounds taken from it.
    usable_ = table && q && q->count_bound(table->classes(), &bound_);
}

// The -2 means that no bound can be had from counts; reevaluate() takes any negative result as a
// sign to try the string's signature.
int DareCountBound::bound(int64_t value) const {
    return usable_ ? bound_.bound(counts_->get(value)) : -2;
}

// Needs a query. A result of 0 means there is no signature, as for a null or empty string, and is
// not stored, so such a value is looked at again each time.
uint64_t DareField::value_signature(int64_t value) {
    uint64_t sig = signatures_ ? signatures_->get(value) : 0;
    if (sig) return sig;
    const char* s = value_string(value);
    if (!s || !*s) return 0;
    sig = query->signature(s);
    if (sig && signatures_ && signaturesWritable_) signatures_->set(value, sig);
    return sig;
}

// Rates one value by the cheapest means that works: first by its id, then, if bounded is given, by
// an upper bound, and last by comparing its string. When *bounded is set to true, the result is a
// limit and not the quality. A negative result means that the value could not be rated.
int DareField::reevaluate(int64_t value, bool* bounded) {
    if (!query) return -1;
    if (words_field() && !ACE_TRACE("DISABLE_WORDS_SECONDARY_WARNING"))
        AceReporter::printf(AceReporter::follow_default(),
                            "A words method is used with secondary reevaluation on field %s. It is strongly "
                            "recommended to use a "
                            "words method as primary only.\nDisable this warning by setting the trace "
                            "DISABLE_WORDS_SECONDARY_WARNING",
                            baseField->get_name());
    ensure_cache();
    int q = query->eval_id(int(value));
    if (q < 0) {
        if (bounded) {
            // The value's stored token counts bound it without its string;
            // a value without them takes the signature of its string.
            int b = countBound_.bound(value);
            if (b < 0) {
                const uint64_t sig = value_signature(value);
                b = sig ? query->bound(sig) : -2;
            }
            if (b >= 0) {
                ++bounds;
                // Kept in the cache as a bound and not as a quality, so rate_infos() can use it
                // again while a caller that wants the exact quality still gets a comparison.
                qualCache->set_bound(value, b);
                *bounded = true;
                return std::min(b, 255);
            }
        }
        const char* s = value_string(value);
        // Without text there is nothing to compare: the negative result is returned and not
        // cached, though the attempt is counted.
        if (!s || !*s) {
            ++reevaluations;
            return q;
        }
        q = query->eval(s);
    }
    ++reevaluations;
    if (q >= 0) {
        // Only the low byte is the quality kept, so a result of 456 is cached and returned as 200.
        q &= 0xFF;
        qualCache->set_quality(value, q, q);
    }
    return q;
}

bool DareField::aliased() const {
    return baseField && !baseField->is_basic() && baseField->get_alias_map();
}

// True when a value's quality depends on nothing but its own comparison with the query. Aliases
// bring in the quality of other values, and a blank range gives blank values the top quality, so a
// limit on the comparison would not limit the rating.
bool DareField::rated_by_query_alone() {
    return query && baseField && !words_field() && !blank_range() && !aliased();
}

// Tells whether bounds may replace qualities for the current query, and prepares what they need.
// Call it again after a change of query, weight or rescale shape.
bool DareField::can_bound() {
    if (weight < 0 || !rated_by_query_alone()) return false;
    // A bound on the quality bounds the result only if the table never falls. With table[100] = 50
    // and table[101] = 40, a bound of 101 would give 40 although the true quality 100 gives 50. A
    // negative weight would reverse the order in the same way.
    if (rescaleShape)
        for (int q = 1; q < 256; ++q)
            if (rescaleShape->table[q] < rescaleShape->table[q - 1]) return false;
    const void* key = query->bound_key();
    if (!key) return false;
    countBound_.prepare(baseField->get_value_counts(), query);
    // Signatures are kept for fields of up to MAX_KEPT_SIGNATURES values: a
    // field with more (a street and house number per record) rarely meets a
    // value again, and a page made for each value it rates cost more than
    // the comparisons the bound spares (10M records: 4,696 streets bounded
    // in one query, 76 MB of pages over 500 queries).
    if (baseField->get_num_values() > MAX_KEPT_SIGNATURES) {
        signatures_.reset();
    } else if (!signatures_ || signatures_->key != key) {
        // A new set is made instead of clearing the old one, because clones may still be reading
        // the old pages.
        signatures_ = std::make_shared<DareValueSignatures>(key);
        signaturesWritable_ = true;
    }
    return true;
}

// Derives a quality from alias pairs of id and distance d. With d >= 0 the alias offers its own
// quality less d; with d < 0 it sets a cap of d - own + 510. Say one alias of quality 200 has d =
// 20 and another of quality 200 has d = -300: the offer is 180, the cap 10, and the result 10. A
// cap without any offer gives -1.
int DareField::alias_quality(int64_t value, bool reeval) {
    if (!baseField || value < 0 || value > int64_t(UINT32_MAX)) return -1;
    AceAttach pairs;
    const AceIdValues v = baseField->get_alias_values(uint32_t(value), &pairs);
    if (v.count == 0) return -1;
    ensure_cache();
    int best = -1, cap = 255;
    for (unsigned i = 0; i + 1 < v.count; i += 2) {
        int64_t alias = int64_t(v.values[i]);
        int d = int(int32_t(v.values[i + 1]));
        int own = qualCache->get_own_quality(alias);
        if (own < 0 && reeval) own = reevaluate(alias);
        // An alias that cannot be rated neither offers nor caps.
        if (own < 0) continue;
        if (d >= 0)
            best = std::max(best, own - d);
        else
            cap = std::min(cap, std::clamp(d - own + 510, 0, 255));
    }
    int r = best < 0 ? -1 : std::min(cap, best);
    if (r >= 0) qualCache->set_quality(value, r, 0);
    return r;
}

// Returns the quality before rescaling and weighting, or a negative number if unknown. The cache
// comes first, then the default for blanks, then a comparison if reeval allows it, and last the
// aliases, which can only raise the result. It never returns a bound.
int DareField::get_quality(int64_t value, bool reeval, bool noAlias) {
    int q = qualCache ? qualCache->get_quality(value) : -1;
    if (q >= 0 || !baseField) return q;
    q = default_value_quality(value);
    if (q >= 0) return q;
    if (ACE_TRACE("RESULT_DISABLE_REEVALUATE_QUALITY")) reeval = false;
    if (reeval) q = reevaluate(value);
    if (baseField->is_basic() || noAlias) return q;
    if (baseField->get_alias_map() && (qualCache || query) &&
        !ACE_TRACE("RESULT_DISABLE_GLOBAL_ALIAS_QUALITY"))
        q = std::max(q, alias_quality(value, reeval));
    return q;
}

int DareField::blank_range() const {
    return query && query->check() ? 1 : 0;
}

// Returns the weighted value of one record. If *bounded comes back true, that value is an upper
// limit, and calling again without bounded gives the exact one.
int64_t DareField::eval_record(uint32_t record, bool noReevaluation, bool* bounded) {
    ensure_cache();
    if (bounded) *bounded = false;
    const uint32_t* infos = nullptr;
    int n = 0;
    AceAttach scratch;
    uint32_t buffer[MAX_RECORD_INFOS];
    if (baseField) {
        n = baseField->get_record_infos(baseField->get_record_info(record), &infos, &scratch, buffer,
                                        MAX_RECORD_INFOS, nullptr, nullptr, false);
        // A negative count, as from a failed read, becomes 0, and the record is rated as one
        // without values.
        n = std::clamp(n, 0, MAX_RECORD_INFOS);
    }
    return rate_infos(infos, n, noReevaluation, bounded, &scratch);
}

int64_t DareField::eval_record_infos(const uint32_t* infos, int n, bool noReevaluation, bool* bounded) {
    ensure_cache();
    if (bounded) *bounded = false;
    AceAttach scratch;
    return rate_infos(infos, std::clamp(n, 0, MAX_RECORD_INFOS), noReevaluation, bounded, &scratch);
}

// Takes the best quality among the record's values. Only callers for whom can_bound() returned
// true should pass bounded, since that call checks the shape and weight that make a bound valid.
int64_t DareField::rate_infos(const uint32_t* infos, int n, bool noReevaluation, bool* bounded,
                              AceAttach* scratch) {
    // A record without a first value takes the default value when nothing
    // rates, which a bound does not cover: its values are compared.
    bool* bound = !noReevaluation && n > 0 && infos[0] != 0 ? bounded : nullptr;
    int best = -1;
    for (int i = 0; i < n; ++i) {
        uint32_t v = infos[i];
        // Id 0 marks a missing value; it is not rated or counted here but matters again in
        // tail_value().
        if (v == 0) continue;
        ++evaluations;
        // One lookup serves both the quality and a remembered bound.
        const DastCacheElement e = qualCache->get_element(v);
        int q = dast_cache_quality(e);
        if (q < 0) q = default_value_quality(v);
        if (q < 0 && bound) {
            q = dast_cache_bound(e);
            if (q >= 0)
                *bound = true;
            else
                q = reevaluate(v, bound);
        } else if (q < 0 && !noReevaluation) {
            q = reevaluate(v);
        }
        if (aliased()) q = std::max(q, alias_quality(v, !noReevaluation));
        best = std::max(best, q);
    }
    return tail_value(infos, n, best, scratch);
}

// Turns the best quality into the record's value and settles the records where nothing rated above
// 0. Without a blank range, a record lacking a first value takes the default, or a veto if that is
// negative; any other counts as quality 0. With a blank range, a record with no values or at least
// one blank value counts as quality 255, the rest as 0.
int64_t DareField::tail_value(const uint32_t* infos, int n, int best, AceAttach* scratch) {
    if (best > 0) return int64_t(rescale_quality(best)) * weight;
    if (blank_range() == 0) {
        if ((n == 0 || infos[0] == 0) && best < 0) {
            int d = get_def_value_quality();
            return d < 0 ? VETO * weight : int64_t(d) * weight;
        }
        return int64_t(rescale_quality(std::max(best, 0))) * weight;
    }
    if (n == 0) return int64_t(rescale_quality(255)) * weight;
    for (int i = 0; i < n; ++i) {
        const char* s = infos[i] == 0 ? "" : baseField->get_string(infos[i], scratch);
        if (!s || !*s) return int64_t(rescale_quality(255)) * weight;
    }
    return int64_t(rescale_quality(0)) * weight;
}

// Sets the least value worth keeping from the qualities in the graph. The best quality is scaled
// by scale / 255 but not taken below the lowest recall minimum: a best of 240 with scale 128 gives
// 120, and a lowest of 150 raises that to 150. The result is rescaled but, unlike a record's
// value, not multiplied by the weight.
void DareField::update_min_value(int scale) {
    if (!graph) {
        minValue = 0;
        minValueIndex = 0;
        return;
    }
    int lowest = 256, highest = 0;
    for (int i = 0; i < graph->num_nodes; ++i)
        for (TeraScanGraph::Edge* e = graph->nodes[i].edges; e; e = e->next) {
            if (!e->result) continue;
            lowest = std::min(lowest, int(e->result->min_value));
            highest = std::max(highest, e->result->best_quality());
        }
    // Still 256 when no edge has a result, or none has a minimum within range; the limit then
    // starts from 0.
    if (lowest > 255) lowest = 0;
    int index = 0;
    if (get_eval_type() != EVAL_PRIMARY_ONLY) {
        // Scaled wide: the scale is a caller's minimum quality, any int.
        const int64_t h = scale == 255 ? highest : int64_t{highest} * scale / 255;
        index = int(std::clamp<int64_t>(h, lowest, INT_MAX));
    }
    minValueIndex = index;
    int64_t v = rescale_quality(index);
    if (v < 0 && highest > 0) v = 0;
    // Pessimism lowers the limit by a percentage so that more records pass: 200 with 25 percent
    // becomes 150. Fields with an id outside the table are left as they are.
    if (id >= 0 && id < NUM_PESSIMISM) {
        int p = g_pessimism[id].load(std::memory_order_relaxed);
        v -= p * v / 100;
    }
    minValue = v;
}

// Only notes the text and mode, and clears the old ceiling; update_ceiling() does the costly
// search later. The text is copied, so the caller's string need not last. A mode of -1 means
// nothing is pending.
void DareField::prepare_ceiling(const char* text, int mode) {
    set_ceiling(-1);
    ceilingText_ = text ? text : "";
    ceilingMode_ = text ? mode : -1;
}

// Finds the highest quality that a value missing from the recall can have, so that a caller can
// limit records the recall did not bring up. Each early return leaves the ceiling at -1, meaning
// unknown. It needs the graph and query in place.
void DareField::update_ceiling() {
    if (ceilingMode_ < 0) return;
    const int mode = ceilingMode_;
    const char* text = ceilingText_.c_str();
    ceilingMode_ = -1;  // looked for once
    set_ceiling(-1);
    if (ACE_TRACE("EVALUATE_DISABLE_FIELD_CEILING")) return;
    // A positive default would rate records without a value independently of the recall, so no
    // ceiling drawn from the recall could cover them.
    if (!graph || !query || !baseField || id < 0 || weight <= 0 || defaultValue > 0) return;
    // Approx mode rates every value by its comparison with the query; a
    // primary-only field rates none, and the modes that regrade or add to
    // the recall (exact, limits, free search) are left alone.
    if (get_eval_type() == EVAL_PRIMARY_ONLY || mode != DastOptions::APPROX) return;
    if (!rated_by_query_alone()) return;
    // A positive trace value replaces the built-in limit on the number of values.
    const int maxValues = ACE_TRACE("EVALUATE_CEILING_MAX_VALUES");
    const int64_t numValues = baseField->get_num_values();
    const bool large = numValues > (maxValues > 0 ? int64_t(maxValues) : MAX_CEILING_VALUES);
    // The recall of the whole query: one edge.
    const TeraResult* recalled = nullptr;
    for (int i = 0; i < graph->num_nodes; ++i)
        for (const TeraScanGraph::Edge* e = graph->nodes[i].edges; e; e = e->next) {
            if (!e->result) continue;
            if (recalled) return;
            recalled = e->result;
        }
    if (!recalled) return;
    // A candidate without usable infos (partial, unresolved) makes no hit
    // list: its records would look as if the field had not recalled them.
    for (const TeraCandGroup* g = recalled->groups; g; g = g->next)
        for (const TeraCand* c = g->head; c; c = c->next)
            if (c->has_no_usable_info()) return;
    // Every value rated at least the recall's minimum is recalled (a cut by
    // the candidate count raises the minimum to the worst group kept); the
    // others rate below it.
    const int floor = recalled->min_value;
    if (floor <= 0 || floor > 255) return;
    if (large) {
        // No side recall (it would cost a second scan of the filter): what
        // the recall left out rates below its minimum.
        if (!baseField->recall_holds_all_from_min(text, mode)) return;
        time_analysis_printf(0, ACE_TA_MESSAGE,
                             "Ceiling for field '%s' at its recall's minimum %i less one (%lld values, no side "
                             "recall)",
                             get_session_field_name(), floor, (long long)numValues);
        // With a recall minimum of 60, whatever was left out rates at most 59.
        set_ceiling(floor - 1);
        return;
    }
    const int low = std::max(1, floor - CEILING_DEPTH);
    // Room for every value the recall holds and the best ones below it: a
    // group below the minimum is cut only when the groups above it hold
    // wanted candidates.
    const int wanted = std::clamp(std::max(recalled->num_cands(), int(recalled->num_cands_wanted)) + 8, 8,
                                  TeraResult::MAX_NUM_CANDS);
    // The best group of a side recall below the recall's minimum; -1 when
    // none. A side recall holds the best wanted values from its minimum on,
    // among them every value the recall holds and, when any lies between,
    // the best value below the recall's minimum.
    auto best_below = [&](const TeraResult& side) {
        int best = -1;
        for (const TeraCandGroup* g = side.groups; g; g = g->next)
            if (g->count > 0 && g->quality < floor) best = std::max(best, int(g->quality));
        return best;
    };
    time_analysis_open("FIELD_CEILING", 0, 0, 1);
    // First from CEILING_NEAR_DEPTH below the minimum, which passes far fewer
    // values than the whole depth: a group found there is the best value the
    // recall left out, and so what the whole depth finds too. Only when none
    // lies there does the side recall look the whole depth down.
    int best = -1;
    // Skipped when the near range would reach as deep as the full one, since the second search
    // would then only repeat the first.
    if (const int nearLow = std::max(1, floor - CEILING_NEAR_DEPTH); nearLow > low) {
        std::unique_ptr<TeraResult> near(baseField->side_recall(text, mode, nearLow, wanted, nullptr));
        if (near) best = best_below(*near);
    }
    if (best >= 0) {
        time_analysis_close(0, 1);
        set_ceiling(best);
        return;
    }
    std::unique_ptr<TeraResult> side(baseField->side_recall(text, mode, low, wanted, nullptr));
    time_analysis_close(0, 1);
    if (!side) return;
    // The side recall holds every value from its minimum on, so its best
    // group below the recall's minimum is the best value the recall left
    // out; without one, and not cut, nothing lies between low and the
    // minimum.
    best = best_below(*side);
    if (best < 0) {
        if (side->num_cands() >= wanted) return;  // cut: what lies below the minimum is not known
        // Nothing was found from low up to the minimum, so the best value left out lies below low:
        // with low at 20 the ceiling is 19.
        best = low - 1;
    }
    set_ceiling(best);
}

void DareField::set_ceiling(int quality) {
    ceiling = -1;
    ceilingQuality = -1;
    ceilingGraph_ = nullptr;
    ceilingQuery_ = nullptr;
    if (quality < 0 || quality > 255 || weight <= 0) return;
    int64_t top = 0;
    // The rescaled values need not rise with the quality, so the largest over all qualities up to
    // the limit is taken. If qualities 0, 1 and 2 rescale to 0, 30 and 20, a limit of 2 gives 30.
    for (int q = 0; q <= quality; ++q) top = std::max<int64_t>(top, rescale_quality(q));
    ceilingQuality = quality;
    ceiling = top * weight;
    // Notes which graph and query the ceiling was drawn from, as it says nothing about others.
    ceilingGraph_ = graph;
    ceilingQuery_ = query;
}

// One string may cover a range of records, so the last range is remembered: if record 120 returned
// [100, 140), then 121 is answered without asking the base field. The pointer holds until a record
// outside the range or another mode is asked for. A null text is not remembered.
const char* DareField::get_record_string(uint32_t record, int mode, uint32_t* from, uint32_t* to) {
    if (recordText_ && record >= recordFirst_ && record < recordEnd_ && mode == recordMode_) {
        if (from) *from = recordFirst_;
        if (to) *to = recordEnd_;
        return recordText_;
    }
    recordArena_.free_all();
    recordText_ = nullptr;
    recordFirst_ = record;
    recordEnd_ = record + 1;
    recordMode_ = mode;
    if (baseField) {
        uint32_t f = record, t = record + 1;
        recordText_ =
            baseField->get_record_string(baseField->get_record_info(record), &f, &t, &recordArena_, mode);
        // A range that does not contain the record is ignored, and the text then counts for that
        // single record.
        if (t > f && record >= f && record < t) {
            recordFirst_ = f;
            recordEnd_ = t;
        }
    }
    if (from) *from = recordFirst_;
    if (to) *to = recordEnd_;
    return recordText_;
}

int64_t DareField::count_records(const DastInfoList& context) {
    return count_records(nullptr, context);
}

// The base field's count for the context comes first, and the context's own count is used only
// without a base field. A negative result falls back on base, if given. The count is also stored
// in numRecords.
int64_t DareField::count_records(const DastBaseRecall* base, const DastInfoList& context) {
    int64_t n;
    if (baseField)
        n = baseField->get_num_entries(context);
    else if (!context.is_absent())
        n = context.get_num_records();
    else
        n = numRecords - 1;
    if (n < 0 && base) n = int64_t(base->get_num_records()) - 1;
    numRecords = n;
    return n;
}

// Finds the record's best value from qualities already known, without comparing anything anew. The
// text is that of the whole record and not of the best value, and is null when a base field is
// present but no arena is given. On equal qualities the first index wins; with no rated value both
// numbers are -1.
const char* DareField::get_best_value_string(uint32_t record, AceAttach* arena, int* bestQuality,
                                             int* bestIndex) {
    int best = -1, index = -1;
    const char* text = nullptr;
    if (!baseField) {
        best = 0;
        text = arena ? arena->strdup("") : "";
    } else {
        const uint32_t* infos = nullptr;
        uint32_t buffer[MAX_RECORD_INFOS];
        AceAttach scratch;
        const uint32_t row = baseField->get_record_info(record);
        int n = baseField->get_record_infos(row, &infos, &scratch, buffer, MAX_RECORD_INFOS, nullptr, nullptr,
                                            false);
        n = std::clamp(n, 0, MAX_RECORD_INFOS);
        for (int i = 0; i < n; ++i) {
            int q = get_quality(infos[i], false, false);
            if (q > best) {
                best = q;
                index = i;
            }
        }
        uint32_t from = record, to = record + 1;
        text = arena ? baseField->get_record_string(row, &from, &to, arena, get_alias_display()) : nullptr;
    }
    if (bestQuality) *bestQuality = best;
    if (bestIndex) *bestIndex = index;
    return text;
}

// Returns the string of the first recalled candidate that holds the record, copied into the arena,
// or null if none does. A candidate with no string and one with an empty string get different
// placeholders, so the two can be told apart.
const char* DareField::get_control_string(uint32_t record, AceAttach* arena) {
    if (!graph || !arena) return nullptr;
    for (int i = 0; i < graph->num_nodes; ++i)
        for (TeraScanGraph::Edge* e = graph->nodes[i].edges; e; e = e->next) {
            if (!e->result) continue;
            for (TeraCandGroup* g = e->result->groups; g; g = g->next)
                for (TeraCand* c = g->head; c; c = c->next) {
                    if (c->has_no_usable_info()) continue;
                    const unsigned* infos = nullptr;
                    int n = c->get_infos(&infos);
                    bool holds = false;
                    // An ordinary list is searched for the record itself, but a range list such as
                    // {0, 10, 20} holds 10 to 19 and must be tested by its limits.
                    if (n >= 3 && infos[0] == 0) {
                        // A range list: a leading 0, then [from, to) pairs.
                        DastInfoList l;
                        l.init_from_cand(c);
                        holds = l.contains(record);
                    } else {
                        holds = std::find(infos, infos + std::max(n, 0), record) != infos + std::max(n, 0);
                    }
                    if (!holds) continue;
                    if (!c->string) return arena->strdup("%%%UNDEF%%%");
                    return arena->strdup(*c->string ? c->string : "-BLANK-");
                }
        }
    return nullptr;
}

// Only this field's reference to the old cache is released, so clones that share it keep using it.
// The new cache has no value source yet, which the cleared flag makes add_flex_query() supply.
int DareField::make_flex_cache() {
    if (flexCache) flexCache->release();
    flexCache = new DastFlexCache(baseField ? baseField->get_num_values() : 0);
    flexSourceSet_ = false;
    return 1;
}

void DareField::set_flex_source() {
    if (!flexCache || !baseField) return;
    DastBaseFieldRecall* bf = baseField;
    // The lambda captures the base field and not this object, since the cache can outlive the
    // field through a clone. The base field must last as long as the cache asks it for strings.
    flexCache->set_value_source([bf](unsigned id, AceAttach* arena) { return bf->get_string(id, arena); });
    flexSourceSet_ = true;
}

int DareField::add_flex_query(int start, int length, const char* text, int penalty, int mode) {
    if (!flexCache || !baseField || !text) return -1;
    TeraQuery* q = baseField->eval(text, mode, false, AceReporter::follow_default());
    if (!q) return -1;
    if (!flexSourceSet_) set_flex_source();
    int rc = flexCache->add_query(q, start, length, text, penalty);
    q->release();  // the cache holds its own reference
    return rc;
}

int DareField::add_flex_interval(int64_t first, int64_t end, int quality, int position) {
    return flexCache ? flexCache->add_interval(first, end, quality, position) : -1;
}

int DareField::add_flex_value(int64_t baseId, int quality, int start, int length) {
    return flexCache ? flexCache->add_entry(baseId, quality, start, length) : -1;
}

int DareField::merge_back(DastDynFlexCache* cache) {
    if (!flexCache || !cache) return -1;
    return cache->merge_back_cache(flexCache);
}

int DareField::resolve_edge(TeraScanGraph::Edge* edge, int position) {
    if (!baseField || !edge || !edge->result) return -1;
    time_analysis_printf(0, 0, "Resolving edge from %i to %i on field '%s'", position, int(edge->target),
                         baseField->get_name() ? baseField->get_name() : "");
    // The address of the edge's result is passed, so the base field can put another result in its
    // place; do not keep an older pointer to it across this call.
    return baseField->resolve_result(&edge->result, flexCache, position, edge->target, 0);
}

// Changes the setting for every field with this id in the process. A minimum already computed is
// not touched; the change shows at the next update_min_value().
int DareField::set_field_pessimism(int index, int percentage) {
    if (percentage < 0 || percentage > 100) {
        AceReporter::printf(AceReporter::follow_default(),
                            "Pessimism %i is not within valid range 0 <= pessimism <= 100", percentage);
        return -1;
    }
    if (index < 0 || index >= NUM_PESSIMISM) {
        AceReporter::printf(AceReporter::follow_default(), "Pessimism field index %i is not within 0..%i", index,
                            NUM_PESSIMISM - 1);
        return -1;
    }
    g_pessimism[index].store(percentage, std::memory_order_relaxed);
    return 0;
}

// An index outside the table reads as 0, the same as no pessimism.
int DareField::get_field_pessimism(int index) {
    return index >= 0 && index < NUM_PESSIMISM ? g_pessimism[index].load(std::memory_order_relaxed) : 0;
}

// Prepares the field for another query: counters, limits, held strings and the query go, while the
// quality cache, flex cache and signatures stay. Returns 1 if a query was released and 0 if there
// was none.
int DareField::reset() {
    minValue = -1;
    set_ceiling(-1);
    // Also cancels a search that prepare_ceiling() left pending, which would otherwise run with
    // the old text.
    ceilingMode_ = -1;
    evaluations = 0;
    reevaluations = 0;
    bounds = 0;
    heldArena_.free_all();
    heldText_ = nullptr;
    heldValue_ = -1;
    recordArena_.free_all();
    recordText_ = nullptr;
    recordFirst_ = recordEnd_ = 0;
    countBound_ = {};
    if (!query) return 0;
    query->release();
    query = nullptr;
    return 1;
}

// The quality cache belongs to this field alone and is deleted; the flex cache may be shared and
// is only released. Both pointers are cleared, so ensure_cache() can make a new quality cache and
// the field stays usable.
void DareField::drop_caches() {
    heldValue_ = -1;
    delete qualCache;
    qualCache = nullptr;
    if (flexCache) flexCache->release();
    flexCache = nullptr;
    flexSourceSet_ = false;
}
