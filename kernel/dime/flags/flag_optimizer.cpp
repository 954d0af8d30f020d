// Domain optimisation of a flags build.
#include "dime/flags/flag_optimizer.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>

#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/time_analysis.h"
#include "ace/core/tracer.h"
#include "ace/io/bounded_reader.h"
#include "ace/io/file.h"

// ---- Settings ----

int FlagsOptimizationConfig::init(const char* text) {
    // A preset writes only the fields named in its branch and leaves the others as they were. A
    // null or empty text counts as BALANCED, and an unknown text throws before anything is
    // changed.
    if (!text || !*text || std::strcmp(text, "BALANCED") == 0) {
        pessimism = 50;
    } else if (std::strcmp(text, "NOT_AT_ALL") == 0) {
        enabled = 0;
    } else if (std::strcmp(text, "FAVOR_QUALITY") == 0) {
        pessimism = 25;
    } else if (std::strcmp(text, "FAVOR_SPEED") == 0) {
        pessimism = 80;
        pre_split = 1500;
        max_lookahead = 300;
    } else if (std::strcmp(text, "STRONGLY_FAVOR_SPEED") == 0) {
        pessimism = 100;
        pre_split = 800;
        max_lookahead = 100;
    } else {
        throw AceException("Cannot read flags optimization type", "Type '%s' is unknown", text);
    }
    // The trace switches are read after the preset and therefore override it. The value is shifted
    // by one because 0 means that the switch is off: 1 gives a pessimism of 0%, 51 gives 50%.
    if (const int v = ACE_TRACE("FLAGS_PESSIMISM"); v > 0) {
        pessimism = v - 1;
        AceReporter::printf(nullptr, "Flags pessimism is %i%%", pessimism);
    }
    if (const int v = ACE_TRACE("FLAGS_MAX_LOOKAHEAD"); v > 0) {
        max_lookahead = v;
        AceReporter::printf(
            nullptr,
            "Limiting flags optimization lookahead to at most %i merges until acceptance (soft "
            "boundary)",
            v);
    }
    if (const int v = ACE_TRACE("FLAGS_PRE_SPLIT"); v > 0) {
        pre_split = v;
        AceReporter::printf(nullptr, "Pre split threshold for flags optimization is %i", v);
    }
    if (ACE_TRACE("FLAGS_COOC_BUCKET")) bucket_type = 2;
    if (ACE_TRACE("FLAGS_RANDOM_BUCKET")) bucket_type = 4;
    return 0;
}

// Failures reach the caller as -1, whether a check in read_checked fails or the stream throws in
// the middle of a read. In both cases the settings keep their old values, because read_checked
// assigns them only at its end.
int FlagsOptimizationConfig::read_block(AceFile* file) {
    // A stream of unknown length fails its reads with an exception instead.
    try {
        return read_checked(file);
    } catch (const AceException&) {
        return ace_check_failed(__FILE__, __LINE__, "optiConfig block complete", -1, -1);
    }
}

int FlagsOptimizationConfig::read_checked(AceFile* file) {
    AceBoundedReader in(file);
    // The room is checked before the magic is read; the short circuit keeps get_magic from running
    // on a stream that is too short.
    if (!in.fits_at(1, 4, 4) || file->get_magic("FLOPC") != 0)
        return ace_check_failed(__FILE__, __LINE__, "file->get_magic(\"FLOPC\")", -1, -1);
    int32_t on = 0;
    // After the enabled flag come five doubles and four ints, 5 * 8 + 4 * 4 = 56 bytes, in the
    // order in which save_block writes them.
    if (!in.get_int(&on) || !in.fits_at(1, 5 * 8 + 4 * 4, 8))
        return ace_check_failed(__FILE__, __LINE__, "optiConfig block complete", -1, -1);
    // Everything is read into locals first, so that a refused block cannot leave the settings half
    // replaced.
    double w[5];
    for (double& x : w) x = file->get_double();
    const int candidates = file->get_int();
    const int lookahead = file->get_int();
    const int split = file->get_int();
    const int bucket = file->get_int();
    // A weight that is NaN or infinite would spread into the fitness values, and a NaN key makes
    // each comparison in the heap false, which destroys its order.
    for (double x : w)
        if (!std::isfinite(x))
            return ace_check_failed(__FILE__, __LINE__, "finite optimization weights", -1, -1);
    // The candidate list holds num_candidates pairs.
    if (candidates < 1 || candidates > 1000000)
        return ace_check_failed(__FILE__, __LINE__, "1 <= num_candidates <= 1000000", candidates, -1);
    // From here on nothing can fail, so the new settings are taken over as a whole. Any stored
    // value other than 0 counts as enabled.
    enabled = on != 0;
    w_combinations = w[0];
    w_values = w[1];
    w_global_hit = w[2];
    w_local_hit = w[3];
    w_correlation = w[4];
    num_candidates = candidates;
    max_lookahead = lookahead;
    pre_split = split;
    bucket_type = bucket;
    return 0;
}

// The order of the fields is the stored format and must change together with read_checked. The
// pessimism is not written, so an object that reads a block keeps the pessimism it already had.
int FlagsOptimizationConfig::save_block(AceFile* file) const {
    file->put_magic("FLOPC");
    file->put_int(enabled);
    for (double x : {w_combinations, w_values, w_global_hit, w_local_hit, w_correlation}) file->put_double(x);
    file->put_int(num_candidates);
    file->put_int(max_lookahead);
    file->put_int(pre_split);
    file->put_int(bucket_type);
    return 0;
}

// Compares exactly the fields that save_block stores; two settings that differ only in their
// pessimism count as equal.
bool FlagsOptimizationConfig::equals(const FlagsOptimizationConfig& o) const {
    return enabled == o.enabled && w_combinations == o.w_combinations && w_values == o.w_values &&
           w_global_hit == o.w_global_hit && w_local_hit == o.w_local_hit &&
           w_correlation == o.w_correlation && num_candidates == o.num_candidates &&
           max_lookahead == o.max_lookahead && pre_split == o.pre_split && bucket_type == o.bucket_type;
}

// ---- Fitness ----

double flags_fitness(FlagDomain* d, const FlagsOptimizationConfig& c) {
    // Lower is better: the optimizer accepts a merge when this sum does not grow. The two hit list
    // lengths must have been computed before. With weights 1, 2, 0.5 and 1, a domain of 3
    // combinations, 4 values and longest lists of 10 and 6 weighs 3 + 8 + 5 + 6 = 22. The
    // correlation weight plays no part here, only in the estimate of make_pair.
    return d->num_combinations() * c.w_combinations + d->get_num_values() * c.w_values +
           d->longest_global_hit * c.w_global_hit + d->longest_local_hit * c.w_local_hit;
}

void flags_print_fitness(FlagDomain* d, const FlagsOptimizationConfig& c, AceReporter* rep) {
    AceReporter::printf(
        rep,
        "Num_combis=%i, Num_values=%i, longest_global_hit=%i, longest_local_hit=%i, weighted: "
        "%.1f, %.1f, %.1f, %.1f",
        d->num_combinations(), d->get_num_values(), d->longest_global_hit, d->longest_local_hit,
        d->num_combinations() * c.w_combinations, d->get_num_values() * c.w_values,
        d->longest_global_hit * c.w_global_hit, d->longest_local_hit * c.w_local_hit);
}

// ---- Splitting, merging ----

namespace {

void sort_ids(FlagDomain* d) {
    for (FlagChain* c : d->combinations)
        if (c->ids) std::sort(c->ids->values, c->ids->values + c->ids->count);
}

// Drops every chain and label of d without releasing the labels (they moved).
void empty_domain(FlagDomain* d) {
    // The chains are deleted but the labels are only forgotten, since their references already
    // belong to the sub domains; releasing them here would take those references away.
    for (FlagChain* c : d->combinations) delete c;
    d->combinations.clear();
    d->labels.clear();
    d->num_values = -1;
}

}  // namespace

// Splits the domain into one domain per label and leaves it empty. The labels need their ids
// beforehand, because out is indexed by them. A chain colour=red, colour=blue, size=L with records
// 4 and 9 becomes the run red, blue in the domain of colour and the run L in that of size, both
// with records 4 and 9.
void flags_create_sub_domains(FlagDomain* domain, std::vector<FlagDomain*>* out, AceBulk* bulk,
                              AceReporter* rep) {
    AceReporter::printf(rep, "Splitting domain '%s' containing %i labels",
                        domain->name.empty() ? "default domain" : domain->name.c_str(), domain->num_labels());
    // A slot whose id belongs to no label stays null, so the loops over the result test for null.
    out->assign(static_cast<size_t>(domain->num_labels()), nullptr);
    std::map<const FlagLabel*, FlagDomain*> of;
    for (auto& [key, label] : domain->labels) {
        FlagDomain* sub = new FlagDomain(label->name);
        sub->labels.emplace(key, label);  // the input's reference moves here
        // The index is at once the position in the result and the row in the correlation matrix,
        // and flags_merge passes it on.
        sub->index = label->id;
        if (label->id >= 0 && label->id < static_cast<int>(out->size()))
            (*out)[static_cast<size_t>(label->id)] = sub;
        of[label] = sub;
    }
    for (const FlagChain* c : domain->combinations) {
        const unsigned* ids = c->ids ? c->ids->values : nullptr;
        const int count = c->id_count();
        size_t start = 0;
        // Cuts the chain into runs of equal labels. This relies on the refs of one label standing
        // side by side; a label that came back after another one would get two separate runs.
        while (start < c->refs.size()) {
            const FlagLabel* label = c->refs[start].value->label;
            size_t end = start + 1;
            while (end < c->refs.size() && c->refs[end].value->label == label) end++;
            FlagChain* run = new FlagChain;
            run->refs.assign(c->refs.begin() + static_cast<std::ptrdiff_t>(start),
                             c->refs.begin() + static_cast<std::ptrdiff_t>(end));
            of[label]->add_combination_ids(run, ids, count, bulk);
            start = end;
        }
    }
    // Only now may the chains go, since the id pointers used in the loop above point into them.
    empty_domain(domain);
    for (FlagDomain* sub : *out)
        if (sub) {
            // Ids arrive combination by combination and need not be ascending afterwards, so they
            // are sorted before the list lengths are measured.
            sort_ids(sub);
            sub->compute_longest_hitlists();
        }
}

// Builds a new domain from two others by walking their records in step, ordered by id, and leaves
// the combinations of both in place. The caller owns the returned reference. If a has x with
// records 1, 2 and y with 5, and b has u with 2, 5, the result holds x alone for 1, x with u for 2
// and y with u for 5.
FlagDomain* flags_merge(FlagDomain* a, FlagDomain* b, AceBulk* bulk) {
    // The merged domain takes over the larger index, which is the slot where accept puts it and
    // the row under which its pairs are filed.
    if (a->index < b->index) std::swap(a, b);
    FlagDomain* merged = new FlagDomain(a->name + "|" + b->name);
    merged->index = a->index;
    for (auto& [key, label] : a->labels) merged->add_label(label);
    for (auto& [key, label] : b->labels) merged->add_label(label);

    // (record id, combination) of each domain in ascending id order.
    auto records = [](FlagDomain* d) {
        std::vector<std::pair<unsigned, FlagChain*>> r;
        for (FlagChain* c : d->combinations) {
            if (c->ids) std::sort(c->ids->values, c->ids->values + c->ids->count);
            for (int i = 0; i < c->id_count(); i++) r.emplace_back(c->ids->values[i], c);
        }
        std::stable_sort(r.begin(), r.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
        return r;
    };
    const auto ra = records(a), rb = records(b);
    // Maps a pair of source chains to the merged chain already made for it; a null on one side
    // stands for a record that only the other domain knows.
    std::map<std::pair<const FlagChain*, const FlagChain*>, FlagChain*> made;
    size_t i = 0, j = 0;
    while (i < ra.size() || j < rb.size()) {
        const FlagChain* ca = nullptr;
        const FlagChain* cb = nullptr;
        unsigned id;
        // The test for the end of rb comes first, so that rb[j] is not touched once that list is
        // used up; the next branch does the same for ra.
        if (j == rb.size() || (i < ra.size() && ra[i].first < rb[j].first)) {
            id = ra[i].first;
            ca = ra[i++].second;
        } else if (i == ra.size() || rb[j].first < ra[i].first) {
            id = rb[j].first;
            cb = rb[j++].second;
        } else {
            id = ra[i].first;
            ca = ra[i++].second;
            cb = rb[j++].second;
        }
        auto it = made.find({ca, cb});
        // The combination is already known, so the record only joins its hit list and no second
        // chain is built.
        if (it != made.end()) {
            bulk->append(&it->second->ids, id);
            continue;
        }
        FlagChain* chain = new FlagChain;
        if (ca) chain->refs = ca->refs;
        if (cb) chain->refs.insert(chain->refs.end(), cb->refs.begin(), cb->refs.end());
        // The count before the insertion serves as the id, so the first chain gets 0.
        chain->combination_id = merged->num_combinations();
        // Later records are appended to the chain that insert_combination returns, not to the one
        // passed in. If it returns null, nothing is remembered for this pair.
        if (FlagChain* kept = merged->insert_combination(chain, &id, 1, bulk))
            made.emplace(std::make_pair(ca, cb), kept);
    }
    merged->compute_longest_hitlists();
    return merged;
}

// ---- Buckets ----

// The label count is the domain's own, read when the buckets are filled.
FlagBucket::FlagBucket(int b, int /*numLabels*/, int thresholdIn, int typeIn)
    : type(typeIn), num_buckets(std::max(1, b)), threshold(thresholdIn) {
    // FREQUENCY may open up to twice the requested number of buckets, the other types use only the
    // first half. The lower limit of 1 on num_buckets keeps the divisions and remainders in fill
    // away from zero.
    buckets.resize(static_cast<size_t>(2 * num_buckets));
}

// Distributes the labels over buckets according to the type, makes a domain of each bucket in use
// and copies the matching part of every combination into it. The input keeps its chains, but its
// labels now point to the new domains. The references in out belong to the caller.
int FlagBucket::fill(FlagDomain* domain, std::vector<FlagDomain*>* out, AceBulk* bulk) {
    std::vector<FlagLabel*> labels;
    for (auto& [key, label] : domain->labels) labels.push_back(label);
    // Round robin looks at no counts and is spared the matrix. The other types need the ids first,
    // because the counts and cells are addressed by label id.
    if (type != ROUND_ROBIN) {
        IDHelper ids;
        domain->assign_ids(&ids);
        corr.ensure(domain->num_labels());
        domain->fill_correlation(&corr);
        num_combinations = domain->num_combinations();
    }
    int used = num_buckets;
    auto count_of = [this](const FlagLabel* l) { return corr.counts[static_cast<size_t>(l->id)]; };
    if (type == FREQUENCY) {
        std::vector<std::pair<int64_t, FlagLabel*>> weighted;
        int64_t sum = 0;
        for (FlagLabel* l : labels) {
            const int64_t w = static_cast<int64_t>(count_of(l));
            weighted.emplace_back(w, l);
            sum += w;
        }
        std::stable_sort(weighted.begin(), weighted.end(),
                         [](const auto& x, const auto& y) { return x.first < y.first; });
        const int64_t avg = sum / num_buckets;
        int64_t running = 0;
        const int last = 2 * num_buckets - 1;
        // Walks from the most frequent label to the rarest, so that the heavy labels fill the
        // first buckets.
        for (auto it = weighted.rbegin(); it != weighted.rend(); ++it) {
            std::vector<FlagLabel*>& bucket = buckets[static_cast<size_t>(current)];
            const size_t before = bucket.size();
            bucket.push_back(it->second);
            running += it->first;
            // A bucket is closed once it exceeds its share of the total count or the threshold,
            // but not before it holds 18 labels, as 17 must have been there before the last one.
            // With a threshold of 800 it closes with 801 labels at the latest. The last bucket is
            // not closed and takes whatever remains.
            if ((running > avg || static_cast<int64_t>(bucket.size()) > threshold) && before > 16 &&
                current < last) {
                current++;
                running = 0;
            }
        }
        used = 2 * num_buckets;
    } else if (type == COOCCURRENCE) {
        const double nn = static_cast<double>(num_combinations) * static_cast<double>(num_combinations);
        for (FlagLabel* x : labels) {
            bool placed = false;
            for (int k = 0; k < num_buckets && !placed; k++) {
                const int at = static_cast<int>((probe_counter + k) % num_buckets);
                probe_counter++;
                std::vector<FlagLabel*>& bucket = buckets[static_cast<size_t>(at)];
                // An empty bucket offers nothing to compare with; it gets its first label through
                // the fallback below.
                if (bucket.empty() || num_combinations == 0) continue;
                for (const FlagLabel* y : bucket) {
                    // Labels of no multi-flag combination never co-occur.
                    const double both = count_of(y) * count_of(x);
                    if (both > 0 && corr.cell(x->id, y->id) > 1.15 * nn / both) {
                        bucket.push_back(x);
                        placed = true;
                        break;
                    }
                }
            }
            if (!placed) {
                // A label without a fitting partner goes to the smallest bucket, the first one on
                // a tie. This is also how the empty buckets are started.
                size_t best = 0;
                for (size_t k = 1; k < static_cast<size_t>(num_buckets); k++)
                    if (buckets[k].size() < buckets[best].size()) best = k;
                buckets[best].push_back(x);
            }
        }
    } else {
        if (type != ROUND_ROBIN)
            AceReporter::printf(nullptr, "Unknown bucket type in FlagDomain::fill_buckets");
        // Deals the labels out in turn: five labels on two buckets give three and two. An unknown
        // type is reported and then treated the same way.
        for (FlagLabel* l : labels) {
            buckets[static_cast<size_t>(current)].push_back(l);
            current = (current + 1) % num_buckets;
        }
    }
    out->clear();
    for (int k = 0; k < used; k++) {
        FlagDomain* d = new FlagDomain("");
        for (FlagLabel* l : buckets[static_cast<size_t>(k)]) {
            d->add_label(l);
            // The folding below finds the target of a ref through this pointer, so it must be set
            // for the labels of every bucket before that loop starts.
            l->domain = d;
        }
        out->push_back(d);
    }
    // Fold every combination onto the buckets its labels went to.
    for (const FlagChain* c : domain->combinations) {
        // Lists each bucket a combination touches once. A combination whose labels a and c went to
        // one bucket and b to another yields the part a, c in the first and b in the second, both
        // with the full list of records.
        std::vector<FlagDomain*> targets;
        for (const FlagRef& r : c->refs)
            if (std::find(targets.begin(), targets.end(), r.value->label->domain) == targets.end())
                targets.push_back(r.value->label->domain);
        for (FlagDomain* t : targets) {
            FlagChain* part = new FlagChain;
            for (const FlagRef& r : c->refs)
                if (r.value->label->domain == t) part->refs.push_back(r);
            t->add_combination_ids(part, c->ids ? c->ids->values : nullptr, c->id_count(), bulk);
        }
    }
    return used;
}

// ---- The optimiser ----

struct FlagsDomainOptimizer::Pair {
    // Position in the heap, or -1 while the pair is outside it. sift keeps it current, so remove
    // can find the pair without searching.
    int64_t heap_pos = -1;
    FlagDomain* first = nullptr;  // the larger index
    double first_fitness = 0;
    FlagDomain* second = nullptr;
    double second_fitness = 0;
    FlagDomain* merged = nullptr;
    double estimated_fitness = 0;
    double exact_fitness = 0;
    double estimated_change = -1.0;
    double exact_change = 0;
    int evaluated = 0;
    // The heap and the candidate list are ordered by this value. It jumps from the estimate to the
    // exact change when evaluated is set, so a pair in the heap has to be sifted again at that
    // point.
    double key() const { return evaluated ? exact_change : estimated_change; }
};

FlagsDomainOptimizer::FlagsDomainOptimizer(const FlagsOptimizationConfig* c) : config(c) {}

FlagsDomainOptimizer::~FlagsDomainOptimizer() {
    // The pairs go first, each giving back its references to its two domains and to the merged
    // one. The slots emptied by name_domains are null, so domains handed over to the statistics
    // are not released.
    for (auto& row : pairs)
        for (Pair* p : row)
            if (p) delete_pair(p);
    for (FlagDomain* d : domains)
        if (d) d->release();
}

// Has to run before optimize: it assigns the label ids by which the sub domains are placed and
// fills the matrix that make_pair reads.
int FlagsDomainOptimizer::collect_statistics(FlagDomain* domain, AceReporter* rep) {
    AceTimeSection section("COLLECTING_STATISTICS");
    num_combinations = domain->num_combinations();
    n = domain->num_labels();
    IDHelper ids;
    domain->assign_ids(&ids);
    AceReporter::printf(rep,
                        "Statistics for domain '%s': num labels = %i, num values = %i, num combinations = %i",
                        domain->name.c_str(), n, ids.value_counter, num_combinations);
    corr.ensure(n);
    domain->fill_correlation(&corr);
    return 0;
}

// Restores the heap order around one pair whose key or place has changed. The smallest key stands
// in front, meaning the largest gain. The pair climbs while its parent is larger, then sinks while
// a child is smaller; neighbours move into the gap and the pair itself is written once at the end.
void FlagsDomainOptimizer::sift(Pair* p) {
    auto at = [this](int64_t i) { return heap[static_cast<size_t>(i)]; };
    auto place = [this](int64_t i, Pair* q) {
        heap[static_cast<size_t>(i)] = q;
        q->heap_pos = i;
    };
    int64_t i = p->heap_pos;
    while (i > 0 && p->key() < at((i - 1) / 2)->key()) {
        place(i, at((i - 1) / 2));
        i = (i - 1) / 2;
    }
    const int64_t size = static_cast<int64_t>(heap.size());
    for (;;) {
        int64_t child = 2 * i + 1;
        if (child >= size) break;
        if (child + 1 < size && at(child + 1)->key() < at(child)->key()) child++;
        if (!(at(child)->key() < p->key())) break;
        place(i, at(child));
        i = child;
    }
    place(i, p);
}

void FlagsDomainOptimizer::push(Pair* p) {
    if (heap.capacity() == 0) heap.reserve(256);
    p->heap_pos = static_cast<int64_t>(heap.size());
    heap.push_back(p);
    sift(p);
}

void FlagsDomainOptimizer::remove(Pair* p) {
    if (p->heap_pos < 0) return;
    const int64_t at = p->heap_pos;
    Pair* last = heap.back();
    heap.pop_back();
    p->heap_pos = -1;
    // The last entry fills the gap. It may come from another branch and be smaller than its new
    // parent, so it can have to move up as well as down, and sift covers both.
    if (last != p) {
        heap[static_cast<size_t>(at)] = last;
        last->heap_pos = at;
        sift(last);
    }
}

// Estimates what a merge would bring without performing it, and files the pair in the table. first
// must have the larger index, because row i of the table has only i slots.
FlagsDomainOptimizer::Pair* FlagsDomainOptimizer::make_pair(FlagDomain* first, FlagDomain* second) {
    Pair* p = new Pair;
    p->first = first;
    p->second = second;
    first->add_ref();
    second->add_ref();
    const FlagsOptimizationConfig& w = *config;
    p->first_fitness = flags_fitness(first, w);
    p->second_fitness = flags_fitness(second, w);
    const int cell = corr.cell(first->index, second->index);
    // Labels that occur together make a merge look dearer by their count times the correlation
    // weight. This enters only the estimate.
    const double k = first->index != second->index && cell > 0 ? cell * w.w_correlation : 0.0;
    // 64 bits keep the products below from overflowing: 100000 combinations on both sides would
    // give 10000000000.
    const int64_t c1 = first->num_combinations(), c2 = second->num_combinations();
    const int64_t v1 = first->get_num_values(), v2 = second->get_num_values();
    const int64_t g1 = first->longest_global_hit, g2 = second->longest_global_hit;
    const int64_t l1 = first->longest_local_hit, l2 = second->longest_local_hit;
    // The hopeful guess for the longest list: the records of one domain spread evenly over the
    // combinations of the other, so 1000 records over 10 combinations count as 100. Where the list
    // is not longer than that number, or the number is 0, the ratio is 1.
    const double r1 = g1 > c2 && c2 > 0 ? static_cast<double>(g1) / static_cast<double>(c2) : 1.0;
    const double r2 = g2 > c1 && c1 > 0 ? static_cast<double>(g2) / static_cast<double>(c1) : 1.0;
    // The optimistic case, in which the merged domain has no more combinations than the larger of
    // the two.
    const double o = static_cast<double>(std::max(c1, c2)) * w.w_combinations +
                     static_cast<double>(v1 + v2) * w.w_values + std::max(r1, r2) * w.w_global_hit +
                     static_cast<double>(std::max(l1, l2)) * w.w_local_hit;
    // The pessimistic case, in which every combination of one domain meets every one of the other
    // and the longest global list is not divided at all.
    const double q =
        static_cast<double>(c1 * c2) * w.w_combinations + static_cast<double>(v1 + v2) * w.w_values +
        static_cast<double>(std::max(g1, g2)) * w.w_global_hit + static_cast<double>(l1 * g2) * w.w_local_hit;
    // Pessimism is the percentage given to the bad case. With o = 100 and q = 300, a value of 25
    // gives (7500 + 7500) / 100 = 150 and a value of 50 gives 200.
    p->estimated_fitness = (o * (100 - w.pessimism) + q * w.pessimism) / 100 + k;
    p->estimated_change = p->estimated_fitness - (p->first_fitness + p->second_fitness);
    pairs[static_cast<size_t>(first->index)][static_cast<size_t>(second->index)] = p;
    return p;
}

void FlagsDomainOptimizer::delete_pair(Pair* p) {
    // The pair leaves the heap and the table before anything is released: the table slot is found
    // through the indexes of its domains, which may disappear with their last reference.
    remove(p);
    pairs[static_cast<size_t>(p->first->index)][static_cast<size_t>(p->second->index)] = nullptr;
    p->first->release();
    p->second->release();
    if (p->merged) p->merged->release();
    delete p;
}

// Carries out the merge and replaces the estimate by the measured change. The merged domain stays
// with the pair, so accepting it later costs no second merge.
void FlagsDomainOptimizer::evaluate(Pair* p, AceBulk* bulk, AceReporter* rep) {
    p->merged = flags_merge(p->first, p->second, bulk);
    p->exact_fitness = flags_fitness(p->merged, *config);
    p->exact_change = p->exact_fitness - (p->first_fitness + p->second_fitness);
    p->evaluated = 1;
    lookahead++;
    merges++;
    if (ACE_TRACE("VERBOSE_FLAG_OPTIMIZATION")) {
        AceReporter::printf(rep, "Combined domain %s (%s concatenated %s)", p->merged->name.c_str(),
                            p->first->name.c_str(), p->second->name.c_str());
        AceReporter::printf(rep, "Fitness of first domain: %.1f", p->first_fitness);
        flags_print_fitness(p->first, *config, rep);
        AceReporter::printf(rep, "Fitness of second domain: %.1f", p->second_fitness);
        flags_print_fitness(p->second, *config, rep);
        AceReporter::printf(rep, "Fitness of merged domain: %.1f (improves by %.1f)", p->exact_fitness,
                            p->exact_change);
        flags_print_fitness(p->merged, *config, rep);
    }
    if (ACE_TRACE("FLAGS_MERGE_FITNESS_CHANGE"))
        AceReporter::printf(rep, "Estimated change %.0f, exact change: %.0f", p->estimated_change,
                            p->exact_change);
    // The key has changed, so a pair that did worse than estimated sinks and lets another one come
    // to the front.
    sift(p);
}

// Moves an evaluated pair from the heap to the sorted candidates. A change of exactly 0 is still
// welcome, as it leaves one domain less. A pair with a positive change is dropped from the search
// and stays only in the table until one of its domains is merged away or the optimizer is
// destroyed.
void FlagsDomainOptimizer::offer(Pair* p) {
    remove(p);
    if (p->key() > 0) return;
    auto at = std::upper_bound(candidates.begin(), candidates.end(), p,
                               [](const Pair* x, const Pair* y) { return x->key() < y->key(); });
    candidates.insert(at, p);
}

// Carries out the best candidate: its merged domain replaces the two it came from, the pairs of
// both disappear and new pairs with the remaining domains are formed. Without candidates nothing
// happens, and the lookahead count is not reset either.
void FlagsDomainOptimizer::accept(AceReporter* rep) {
    if (candidates.empty()) return;
    Pair* best = candidates.front();
    // The other candidates return to the heap before the pairs are deleted. Those that share a
    // domain with the best one are then taken out by delete_pair, and the cleared list keeps no
    // pointer to them.
    for (size_t i = 1; i < candidates.size(); i++) {
        if (candidates[i]->heap_pos < 0)
            push(candidates[i]);
        else
            sift(candidates[i]);
    }
    candidates.clear();
    remaining--;
    FlagDomain* merged = best->merged;
    // This reference is for the slot in domains. It must be taken before the loop below deletes
    // best, which releases the reference held by the pair.
    merged->add_ref();
    if (ACE_TRACE("PRINT_FLAGS_OPTIMIZATION"))
        AceReporter::printf(
            rep,
            "Accepting cluster combination '%s' (combination of '%s' and '%s') with fitness change "
            "of %5.0f",
            merged->name.c_str(), best->first->name.c_str(), best->second->name.c_str(), best->key());
    if (ACE_TRACE("PRINT_FLAGS_FITNESS_CHANGE"))
        AceReporter::printf(rep, "After %3i lookahead merges accepting fitness change %5.0f", lookahead,
                            best->key());
    lookahead = 0;
    const int i1 = best->first->index, i2 = best->second->index;
    // A domain is first in its own row and second in its column of the rows behind it. With n = 4
    // and idx = 2 these are the pairs (2,0), (2,1) and (3,2). best itself is among them, so it
    // must not be used after this loop.
    for (int idx : {i1, i2}) {
        for (int j = 0; j < idx; j++)
            if (Pair* p = pairs[static_cast<size_t>(idx)][static_cast<size_t>(j)]) delete_pair(p);
        for (int m = idx + 1; m < n; m++)
            if (Pair* p = pairs[static_cast<size_t>(m)][static_cast<size_t>(idx)]) delete_pair(p);
    }
    for (int idx : {i1, i2}) {
        domains[static_cast<size_t>(idx)]->release();
        domains[static_cast<size_t>(idx)] = nullptr;
    }
    // The rows are joined before the new pairs are made, since make_pair reads the correlation of
    // the merged domain from row i1.
    corr.merge_rows(i1, i2);
    domains[static_cast<size_t>(i1)] = merged;
    for (int m = 0; m < n; m++) {
        FlagDomain* other = domains[static_cast<size_t>(m)];
        if (!other || m == i1) continue;
        // The larger index goes first, as the table demands: with i1 = 3, domain 1 becomes the
        // second of its pair and domain 5 the first.
        push(m < i1 ? make_pair(merged, other) : make_pair(other, merged));
    }
}

int FlagsDomainOptimizer::optimize(FlagDomain* domain, AceBulk* bulk, AceReporter* rep) {
    // The input's hit lists are measured first, so that F0 weighs the same
    // four terms as the domains it is compared with.
    domain->compute_longest_hitlists();
    // Has to be measured before the split, which empties the input domain.
    initial_fitness = flags_fitness(domain, *config);
    merges = 0;
    AceReporter::psect(rep, 20, "Preparing Optimization");
    AceReporter::pstart(rep, 50, "Splitting domain");
    flags_create_sub_domains(domain, &domains, bulk, rep);
    AceReporter::pstop(rep, "Splitting domain");
    n = static_cast<int>(domains.size());
    pairs.assign(static_cast<size_t>(n), {});
    // The table is triangular: four domains give rows of 0, 1, 2 and 3 slots, six pairs in all.
    for (int i = 0; i < n; i++) pairs[static_cast<size_t>(i)].assign(static_cast<size_t>(i), nullptr);
    AceReporter::pstart(rep, 100, "Pairing");
    for (int i = 1; i < n; i++) {
        for (int j = 0; j < i; j++)
            push(make_pair(domains[static_cast<size_t>(i)], domains[static_cast<size_t>(j)]));
        AceReporter::pstep(rep, 1, "Pairing");
    }
    AceReporter::pstop(rep, "Pairing");
    AceReporter::pstop(rep, "Preparing Optimization");

    AceReporter::psect(rep, 100, "Optimizing");
    remaining = n;
    for (;;) {
        // An unevaluated pair at the front is merged on trial and sorted in again with its exact
        // change; only when it reaches the front once more is it offered as a candidate. An
        // offered pair therefore has no unevaluated pair with a smaller estimate in the heap.
        lookahead = 0;
        while (!heap.empty()) {
            Pair* top = heap.front();
            // The count is read before evaluate raises it, so with a limit of 300 the 301st trial
            // merge is the one that triggers the acceptance. If there is no candidate by then, the
            // search goes on and the next offer that does not worsen the fitness is accepted at
            // once.
            const int k = lookahead;
            bool acceptNow;
            if (!top->evaluated) {
                evaluate(top, bulk, rep);
                acceptNow = k >= config->max_lookahead;
            } else {
                offer(top);
                acceptNow = static_cast<int>(candidates.size()) >= config->num_candidates ||
                            k >= config->max_lookahead;
            }
            if (acceptNow) {
                accept(rep);
                AceReporter::pset(rep, n - remaining, "Optimizing");
            }
        }
        // The heap has run dry, so the best of the waiting candidates is taken even if fewer than
        // num_candidates were collected. This can fill the heap again; if it does not, no useful
        // merge is left and the loop ends. Each acceptance removes a domain, so this comes to an
        // end.
        accept(rep);
        AceReporter::pset(rep, n - remaining, "Optimizing");
        if (heap.empty()) break;
    }
    AceReporter::printf(rep, "Merged domains %i times during optimization of %i domains", merges, n);
    final_fitness = 0;
    for (FlagDomain* d : domains)
        if (d) {
            const double f = flags_fitness(d, *config);
            if (ACE_TRACE("VERBOSE_FLAG_OPTIMIZATION"))
                AceReporter::printf(rep, "SubDomain fitness: %.0f", f);
            final_fitness += f;
        }
    AceReporter::pstop(rep, "Optimizing");
    AceReporter::printf(rep,
                        "Improved total fitness by %.0f (Original fitness: %.0f, optimized fitness: %.0f)",
                        initial_fitness - final_fitness, initial_fitness, final_fitness);
    return 0;
}

// Hands the surviving domains over to the statistics and returns the number following the last one
// used in a name.
int FlagsDomainOptimizer::name_domains(FlagStats* stats) {
    int next = 0;
    for (FlagDomain*& d : domains) {
        if (!d) continue;
        d->autogenerated = 1;
        char name[64];
        // Counting starts at 0 for each optimizer, so names given out for an earlier bucket are
        // skipped: if #0 and #1 exist, the first domain here becomes #2.
        do std::snprintf(name, sizeof name, "Autogenerated Domain #%i", next++);
        while (stats->domains.count(name));
        stats->insert_domain(name, d);
        for (auto& [key, label] : d->labels) label->domain = d;
        // The reference now belongs to the statistics; the empty slot keeps the destructor from
        // releasing it.
        d = nullptr;
    }
    return next;
}

// ---- Driver ----

int optimize_default_domain(FlagStats* stats, const FlagsOptimizationConfig* config, AceBulk* bulk,
                            AceReporter* rep, const char* csvDir) {
    if (!stats->has_domain("")) return 0;
    FlagDomain* base = stats->get_domain("");
    const int labels = base->num_labels();
    if (labels > 1000) {
        AceReporter::warning(
            rep,
            "A flags method will be built with %d labels. These are most likely too many labels for "
            "a flags method. Please check your configuration.",
            labels);
        if (config->enabled)
            AceReporter::warning(
                rep,
                "Domain Optimization is enabled but should most likely be disabled for %d labels. "
                "Please check your configuration.",
                labels);
    }
    // When switched off, the default domain stays in the statistics unchanged.
    if (!config->enabled) {
        AceReporter::printf(rep, "Skipping optimization (deactivated by config)");
        return 0;
    }
    if (ACE_TRACE("PRINT_FLAG_DOMAINS")) {
        AceReporter::printf(rep, "Default domain before optimization");
        base->print(rep);
    }
    std::vector<FlagDomain*> parts;
    bool own = false;
    // A threshold below 1 turns the bucketing off. The number of pairs grows with the square of
    // the labels, which is what smaller parts avoid.
    if (config->pre_split >= 1 && config->pre_split < labels) {
        AceReporter::printf(
            rep, "Performing bucketing of default domain before optimization. (%i labels, threshold is %i)",
            labels, config->pre_split);
        AceTimeSection section("BUCKET_LABELS");
        // Rounds up and adds one bucket on an exact division: 2000 labels with a threshold of 800
        // give 3, and so do 1600.
        const int b = labels / config->pre_split + 1;
        AceReporter::printf(rep, "Using %i buckets", b);
        FlagBucket bucket(b, labels, config->pre_split, config->bucket_type);
        bucket.fill(base, &parts, bulk);
        own = true;
    } else {
        parts.push_back(base);
    }
    AceReporter::psect(rep, 50, "Optimizing Default Domains");
    AceReporter::ptotal(rep, static_cast<long long>(parts.size()), "Optimizing Default Domains");
    for (size_t j = 0; j < parts.size(); j++) {
        char title[64];
        std::snprintf(title, sizeof title, "Optimizing Default Domain %i", static_cast<int>(j));
        AceReporter::pstart(rep, 1, title);
        // A part without combinations, such as an empty bucket, is passed over.
        if (parts[j]->num_combinations() > 0) {
            FlagsDomainOptimizer optimizer(config);
            optimizer.collect_statistics(parts[j], rep);
            // The matrix is written before optimize, which joins its rows as domains are merged.
            if (ACE_TRACE("PRINT_FLAGS_CORRELATION")) optimizer.correlation().write_csv(csvDir);
            optimizer.optimize(parts[j], bulk, rep);
            optimizer.name_domains(stats);
        }
        AceReporter::pstop(rep, title);
    }
    AceReporter::pstop(rep, "Optimizing Default Domains");
    // Only the domains made by the bucketing are released here; without it, parts holds the
    // default domain itself, which belongs to the statistics.
    if (own)
        for (FlagDomain* d : parts) d->release();
    stats->remove_domain("");
    return 0;
}
