// Entry clustering: the group bit matrix, the local-search passes and the
// driver that runs them for one run of entries of one length.
#include "tera/edit/cluster.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "ace/core/build_threads.h"
#include "ace/core/exception.h"
#include "ace/core/reporter.h"
#include "ace/core/thread.h"
#include "ace/core/timer.h"
#include "ace/core/tracer.h"
#include "tera/compare/words.h"
#include "tera/edit/proc.h"
#include "tera/text/utf8.h"

namespace {

// Largest group log accepted; groups then hold 32 entries, so that a byte
// counts the members of a group sharing one (position, token) pair.
constexpr int kMaxFilter = 5;
// Token values are bytes.
constexpr int kMaxToken = 256;

template <class T>
T* scratch_array(AceAttach& arena, int64_t n) {
    return static_cast<T*>(arena.calloc((n > 0 ? n : 1) * (int64_t)sizeof(T)));
}

inline int token_at(const char* entry, int pos) {
    return (unsigned char)entry[pos];
}

inline bool test_bit(const uint64_t* v, int i) {
    return (v[i >> 6] >> (i & 63)) & 1;
}
inline void clear_bit(uint64_t* v, int i) {
    v[i >> 6] &= ~(1ULL << (i & 63));
}
inline void set_bit(uint64_t* v, int i) {
    v[i >> 6] |= 1ULL << (i & 63);
}

// The slot range of group g of cb.
inline int group_first(const TeraCluster* cb, int g) {
    return g << cb->filter;
}
inline int group_end(const TeraCluster* cb, int g) {
    return std::min((g + 1) << cb->filter, cb->numEntries);
}

// One member taken out of its group.
struct Taken {
    char* entry;  // null: an empty slot was taken
    char* info;
    int slot;    // the slot it came from (vacated or not)
    int unique;  // its pairs no other member of the group holds
};

// Byte counters of the (position, token) pairs of one group's members.
class GroupCounts {
  public:
    GroupCounts(AceAttach& arena, int length, int numToken)
        : counts(scratch_array<unsigned char>(arena, (int64_t)length * numToken)),
          length_(length),
          numToken_(numToken) {}

    void add(const char* e) {
        for (int p = 0; p < length_; p++) counts[p * numToken_ + token_at(e, p)]++;
    }
    void remove(const char* e) {
        for (int p = 0; p < length_; p++) counts[p * numToken_ + token_at(e, p)]--;
    }
    int unique(const char* e) const {
        int u = 0;
        for (int p = 0; p < length_; p++) u += counts[p * numToken_ + token_at(e, p)] == 1;
        return u;
    }
    // Clears group g's bits of the pairs only e holds; returns their number.
    int clear_unique(TeraCluster* cb, const char* e, int g) const {
        int cleared = 0;
        for (int p = 0; p < length_; p++) {
            const int t = token_at(e, p);
            if (counts[p * numToken_ + t] != 1) continue;
            uint64_t* v = cb->vector(p, t);
            if (test_bit(v, g)) cleared++;
            clear_bit(v, g);
        }
        return cleared;
    }

  private:
    unsigned char* counts;  // length x numToken counters
    int length_;
    int numToken_;
};

// Counts, per group, how many pairs of entry the group's column holds.
int count_sharing(TeraProc& proc, const TeraCluster* cb, const char* entry) {
    if (proc.fill(0) < 0) return -1;
    for (int p = 0; p < cb->length; p++)
        if (proc.add_vector(cb->vector(p, token_at(entry, p))) < 0) return -1;
    return proc.flush();
}

// Throttle of the progress lines under TERA_GAIN: due once every 0.2 s.
// Each pass keeps its own clock, so that parallel builds share no state.
class GainClock {
  public:
    GainClock() : last(ace_clock_wall()) {}
    bool due() {
        const int64_t now = ace_clock_wall();
        if ((now - last) * 5 <= ace_clock_frequency()) return false;
        last = now;
        return true;
    }

  private:
    int64_t last;
};

// Takes one member out of each group g of order: the one with the most
// unique pairs (first in slot order among equals), whose unique bits are
// cleared, or, when no member has a unique pair, the content of a random
// slot (bits unchanged). With vacate the slot is emptied. The groups are
// counted on up to cb->threads threads, each a range of whole 64-group words
// (a group's bits share their words with those 63 groups only), clearing the
// unique bits of its groups' best members; then, in order, the groups
// without a member of a unique pair draw their random slot, so that the
// draws come as on one thread, and every member is taken.
void take_members(TeraCluster* cb, char** entries, char** infos, const std::vector<int>& order, Taken* taken,
                  GroupCounts& counts, bool vacate) {
    const int G = cb->numGroups;
    auto count_range = [&](int from, int end, GroupCounts& c) {
        for (int g = from; g < end; g++) {
            const int first = group_first(cb, g), last = group_end(cb, g);
            for (int s = first; s < last; s++)
                if (entries[s]) c.add(entries[s]);
            int best = -1, bestUnique = 0;
            for (int s = first; s < last; s++) {
                if (!entries[s]) continue;
                const int u = c.unique(entries[s]);
                if (u > bestUnique) {
                    bestUnique = u;
                    best = s;
                }
            }
            if (best >= 0) c.clear_unique(cb, entries[best], g);
            for (int s = first; s < last; s++)
                if (entries[s]) c.remove(entries[s]);
            taken[g].slot = best;
            taken[g].unique = bestUnique;
        }
    };
    const int words = (G + 63) / 64;
    const int parts = std::min(cb->threads, words / 16);
    if (parts <= 1) {
        count_range(0, G, counts);
    } else {
        ace_run_parts(parts, [&](int p) {
            AceAttach scratch;
            GroupCounts own(scratch, cb->length, cb->numToken);
            const int from = (int)ace_part_start(words, parts, p) * 64;
            const int end = std::min(G, (int)ace_part_start(words, parts, p + 1) * 64);
            count_range(from, end, own);
        });
    }
    for (int g : order) {
        Taken* out = &taken[g];
        if (out->slot < 0) {
            const int first = group_first(cb, g), end = group_end(cb, g);
            out->slot = first + (int)tera_random((unsigned)(end - first));
        }
        const int best = out->slot;
        out->entry = entries[best];
        out->info = infos ? infos[best] : nullptr;
        if (vacate) {
            entries[best] = nullptr;
            if (infos) infos[best] = nullptr;
        }
    }
}

// Places entry (with info) into the first empty slot of group g; -1 when the
// group has none.
int put_in_empty_slot(TeraCluster* cb, char** entries, char** infos, int g, char* entry, char* info) {
    for (int s = group_first(cb, g); s < group_end(cb, g); s++) {
        if (entries[s]) continue;
        entries[s] = entry;
        if (infos) infos[s] = info;
        return s;
    }
    return -1;
}

// Checks that every entry is a token string of exactly length tokens below
// num_token; returns the first bad slot, or -1.
int find_bad_entry(char* const* entries, int num_entries, int length, int num_token) {
    for (int s = 0; s < num_entries; s++) {
        const char* e = entries[s];
        if (!e) continue;
        for (int p = 0; p < length; p++)
            if (e[p] == 0 || token_at(e, p) >= num_token) return s;
        if (e[length] != 0) return s;
    }
    return -1;
}

// A pass is given the state it was built for.
bool pass_args_match(const TeraCluster* cb, int filter, int length, int num_token, char** entries) {
    return cb && entries && cb->filter == filter && cb->length == length &&
           cb->numToken == std::min(num_token, kMaxToken) && cb->numGroups > 0;
}

#define CLUSTER_RC(expr)                                                                          \
    do {                                                                                          \
        long long cluster_rc_ = (expr);                                                           \
        if (cluster_rc_ < 0) return ace_check_failed(__FILE__, __LINE__, #expr, cluster_rc_, -1); \
    } while (0)

}  // namespace

// ---------------------------------------------------------------------------
// The clustering state

TeraCluster::TeraCluster(int length_, int num_token, int num_groups)
    : matrix(nullptr),
      words(0),
      numGroups(std::max(num_groups, 0)),
      length(std::max(length_, 0)),
      numToken(std::clamp(num_token, 1, kMaxToken)),
      open(nullptr),
      levels(1),
      total(0),
      numEntries(0),
      filter(0) {
    words = (numGroups + 63) / 64;
    matrix = scratch_array<uint64_t>(arena, (int64_t)length * numToken * words);
    open = scratch_array<uint64_t>(arena, words);
    open_all();
    while (levels < 30 && (1 << levels) <= length) levels++;
}

int TeraCluster::count_bits() {
    int64_t bits = 0;
    const int64_t n = (int64_t)length * numToken * words;
    for (int64_t i = 0; i < n; i += 1 << 20)
        bits += bits_count(matrix + i, (int)std::min<int64_t>(n - i, 1 << 20));
    total = (int)bits;
    return total;
}

int TeraCluster::set_pairs(const char* entry, int group) {
    const uint64_t bit = 1ULL << (group & 63);
    const int w = group >> 6;
    int changed = 0;
    for (int p = 0; p < length; p++) {
        uint64_t* v = vector(p, token_at(entry, p)) + w;
        changed += (*v & bit) == 0;
        *v |= bit;
    }
    return changed;
}

int TeraCluster::clear_pairs(const char* entry, int group) {
    const uint64_t bit = 1ULL << (group & 63);
    const int w = group >> 6;
    int changed = 0;
    for (int p = 0; p < length; p++) {
        uint64_t* v = vector(p, token_at(entry, p)) + w;
        changed += (*v & bit) != 0;
        *v &= ~bit;
    }
    return changed;
}

int TeraCluster::shared_pairs(const char* entry, int group) const {
    int shared = 0;
    for (int p = 0; p < length; p++) shared += test_bit(vector(p, token_at(entry, p)), group);
    return shared;
}

void TeraCluster::open_all() {
    if (words == 0) return;
    std::fill(open, open + words, ~0ULL);
    if (numGroups & 63) open[words - 1] = (1ULL << (numGroups & 63)) - 1;
}

int TeraCluster::fill(char* const* entries, int num_entries, int filter_) {
    if (!entries || num_entries < 0 || filter_ < 0 || filter_ > 30) return -1;
    if (((int64_t)num_entries + (1LL << filter_) - 1) >> filter_ > numGroups) return -1;
    if (find_bad_entry(entries, num_entries, length, numToken) >= 0) return -1;
    numEntries = num_entries;
    filter = filter_;
    std::fill(matrix, matrix + (size_t)length * numToken * words, 0ULL);
    for (int s = 0; s < num_entries; s++)
        if (entries[s]) set_pairs(entries[s], s >> filter);
    return count_bits();
}

// ---------------------------------------------------------------------------
// Random order of the groups

int tera_cluster_shuffle(int n, int* next) {
    if (n <= 0 || !next) return -1;
    if (ACE_TRACE("CLUSTER_DONT_SHUFFLE")) {
        for (int i = 0; i < n; i++) next[i] = i + 1 < n ? i + 1 : -1;
        return 0;
    }
    int first = -1;
    for (int i = 0; i < n; i++) {
        const int k = (int)tera_random((unsigned)(i + 1));
        if (k == i) {
            next[i] = first;
            first = i;
        } else {
            next[i] = next[k];
            next[k] = i;
        }
    }
    return first;
}

// The G groups in a random order (tera_cluster_shuffle's list read into
// order); false, with a report, when the list does not hold every group once.
static bool shuffled_groups(int G, int* next, std::vector<int>& order, AceReporter* rep) {
    order.clear();
    order.reserve((size_t)G);
    for (int g = tera_cluster_shuffle(G, next); g >= 0; g = next[g]) {
        if ((int)order.size() >= G) break;
        order.push_back(g);
    }
    if ((int)order.size() == G && (G == 0 || next[order.back()] < 0)) return true;
    AceReporter::printf(rep, "Inconsistent shuffling, aborting clustering\n");
    return false;
}

// ---------------------------------------------------------------------------
// Greedy pass: every group gives up its most unique member; the members go
// back, most unique first, each into the open group sharing most of its pairs.

namespace {

// The greedy pass's members put back in batches, their sharing counted ahead
// on several threads. A member's counts change between the start of its
// batch and its turn only in the columns of the groups the members before it
// in the batch went to, and those groups are closed since: so each member's
// greatest count per word is counted against the matrix and open groups of
// the batch's start (bits_rows_max, on the threads), and at its turn, on the
// calling thread, a closing can only have lowered it. The group found and
// the random draws are those of the member counted at its turn.
class SharingBatch {
  public:
    // Members per batch for this many threads.
    static int batch_size(int threads) { return std::min(2048, 256 * threads); }

    SharingBatch(AceAttach& arena, const TeraCluster* cb, int threads)
        : cb_(cb),
          threads_(threads),
          size_(batch_size(threads)),
          top_(scratch_array<unsigned char>(arena, (int64_t)size_ * std::max(cb->words, 1))),
          cand_(scratch_array<uint64_t>(arena, std::max(cb->words, 1))),
          stamp_(scratch_array<unsigned>(arena, std::max(cb->words, 1))),
          rows_(scratch_array<const uint64_t*>(arena, std::max(cb->length, 1))),
          wordRows_(scratch_array<const uint64_t*>(arena, std::max(cb->length, 1))) {
        std::fill(stamp_, stamp_ + std::max(cb->words, 1), 0u);
    }

    int size() const { return size_; }

    // Counts the n (at most size()) members' greatest count per word against
    // the current matrix and open groups. -1 when a count fails.
    int count(char* const* members, int n) {
        const int W = cb_->words;
        const int parts = std::max(1, std::min(threads_, n / 64));
        std::atomic<bool> failed{false};
        ace_run_parts(parts, [&](int part) {
            std::vector<const uint64_t*> rows((size_t)std::max(cb_->length, 1));
            const int from = (int)ace_part_start(n, parts, part),
                      end = (int)ace_part_start(n, parts, part + 1);
            for (int i = from; i < end; i++) {
                for (int p = 0; p < cb_->length; p++) rows[p] = cb_->vector(p, token_at(members[i], p));
                if (bits_rows_max(rows.data(), cb_->length, cb_->open, W, nullptr, top_ + (int64_t)i * W) < 0)
                    failed = true;
            }
        });
        return failed ? -1 : 0;
    }

    // Member i's group at its turn: as count_sharing and
    // TeraProc::find_max(&shared, open, 1) find it, -1 when no open group
    // shares a pair; -2 when a count fails. A closing only lowers a word's
    // greatest count, so a word counted at the batch's start below the
    // greatest count stays below it: only words at the greatest count are
    // counted again, against the open groups of now, until one keeps it.
    int best(int i, const char* entry, int* shared) {
        const int W = cb_->words;
        unsigned char* top = top_ + (int64_t)i * W;
        const uint64_t* open = cb_->open;
        if (++gen_ == 0) {  // the stamps wrapped: none is current
            std::fill(stamp_, stamp_ + W, 0u);
            gen_ = 1;
        }
        for (int p = 0; p < cb_->length; p++) rows_[p] = cb_->vector(p, token_at(entry, p));
        bool failed = false;
        // The word's greatest count now, its groups of that count in cand_.
        auto now = [&](int w) -> int {
            if (stamp_[w] != gen_) {
                for (int p = 0; p < cb_->length; p++) wordRows_[p] = rows_[p] + w;
                if (bits_rows_max(wordRows_, cb_->length, open + w, 1, cand_ + w, top + w) < 0) failed = true;
                stamp_[w] = gen_;
            }
            return top[w];
        };
        int most;
        for (;;) {
            most = 0;
            for (int w = 0; w < W; w++) most = std::max(most, (int)top[w]);
            if (most == 0) return -1;
            bool kept = false;
            for (int w = 0; w < W && !kept; w++) kept = top[w] == most && now(w) == most;
            if (failed) return -2;
            if (kept) break;
        }
        const int start = (int)tera_random((unsigned)W);
        for (int k = 0; k < W; k++) {
            const int w = start + k < W ? start + k : start + k - W;
            if (top[w] == most && now(w) == most) {
                if (failed) return -2;
                *shared = most;
                return w * 64 + __builtin_ctzll(cand_[w]);
            }
        }
        return -2;  // a word of the greatest count was kept above
    }

  private:
    const TeraCluster* cb_;
    int threads_;
    int size_;
    unsigned char* top_;         // per member and word: its greatest count (0: none shares a pair)
    uint64_t* cand_;             // per word: the open groups of that count, where counted again
    unsigned* stamp_;            // per word: the turn it was counted again at
    unsigned gen_ = 0;           // the current turn
    const uint64_t** rows_;      // the member's vector of every position
    const uint64_t** wordRows_;  // their words of one word index
};

// Words of 64 groups from which the batched reinsertion pays: a member's
// count has to outweigh its share of the threads' start.
constexpr int kBatchMinWords = 32;

}  // namespace

int tera_greedy_cluster(TeraCluster* cb, int old_state, char** entries, int filter, int length, int num_token,
                        char** infos, AceReporter* rep) {
    if (!pass_args_match(cb, filter, length, num_token, entries)) return -1;
    const int G = cb->numGroups, W = cb->words;
    const int gainStep = ACE_TRACE("TERA_GAIN");
    const bool flat = ACE_TRACE("CLUSTER_FLAT") != 0;
    cb->open_all();
    try {
        AceAttach scratch;
        GroupCounts counts(scratch, length, cb->numToken);
        int* next = scratch_array<int>(scratch, G);
        int* bucketNext = scratch_array<int>(scratch, G);
        int* bucketHead = scratch_array<int>(scratch, length + 2);
        Taken* taken = scratch_array<Taken>(scratch, G);
        std::fill(bucketHead, bucketHead + length + 2, -1);

        // Take one member out of every group, in random group order.
        std::vector<int> order;
        if (!shuffled_groups(G, next, order, rep)) return -1;
        take_members(cb, entries, infos, order, taken, counts, true);
        for (int g : order) {
            const int b = flat ? 1 : taken[g].unique;
            bucketNext[g] = bucketHead[b];
            bucketHead[b] = g;
        }

        // Put them back, most unique first: in that order, each member's
        // group found on the calling thread, or with several threads and
        // enough groups in batches whose sharing is counted ahead.
        std::vector<int> turn;  // the groups whose members go back, in order
        turn.reserve((size_t)G);
        for (int u = length; u >= 0; u--)
            for (int g = bucketHead[u]; g >= 0; g = bucketNext[g]) {
                if (!taken[g].entry) continue;  // an empty slot's info is put back below
                if ((int)turn.size() >= G) {
                    AceReporter::printf(rep, "Inconsistent cluster, aborting clustering\n");
                    return -1;
                }
                turn.push_back(g);
            }
        const bool batched = cb->threads > 1 && W >= kBatchMinWords && length <= kRowsMaxRows;
        std::optional<TeraProc> proc;
        std::optional<SharingBatch> batch;
        std::vector<char*> members;
        if (batched) {
            batch.emplace(scratch, cb, cb->threads);
            members.resize((size_t)batch->size());
        } else {
            proc.emplace(cb->levels, G);
        }
        GainClock clock;
        int64_t gain = 0;
        int reinserted = 0;
        for (size_t t = 0; t < turn.size(); t++) {
            const int g = turn[t];
            const Taken& m = taken[g];
            ++reinserted;
            int shared = 0;
            int h;
            const int inBatch = batched ? (int)(t % (size_t)batch->size()) : 0;
            if (batched) {
                if (inBatch == 0) {
                    const int n = (int)std::min(turn.size() - t, (size_t)batch->size());
                    for (int i = 0; i < n; i++) members[(size_t)i] = taken[turn[t + (size_t)i]].entry;
                    CLUSTER_RC(batch->count(members.data(), n));
                }
                h = batch->best(inBatch, m.entry, &shared);
                CLUSTER_RC(h == -2 ? -1 : 0);
            } else {
                CLUSTER_RC(count_sharing(*proc, cb, m.entry));
                h = proc->find_max(&shared, cb->open, 1);
            }
            if (h < 0) {
                shared = 0;
                h = bits_first_from(cb->open, W);
                if (h < 0) return ace_check_failed(__FILE__, __LINE__, "open group", reinserted, -1);
            }
            const int bits = cb->set_pairs(m.entry, h);
            if (bits != length - shared)
                CLUSTER_RC(AceReporter::printf(rep, "Incorrect greedy clustering %s: value %d, bits %d\n",
                                               m.entry, length - shared, bits));
            clear_bit(cb->open, h);
            entries[taken[h].slot] = m.entry;
            if (infos) infos[taken[h].slot] = m.info;
            gain += m.unique + shared - length;
            if (gainStep > 0 && reinserted % gainStep == 0 && clock.due())
                CLUSTER_RC(AceReporter::printf(rep, "%2d: greedy E: %7d\tB: %8d\tG: %5d\t%4d\tA: %6.2f \n",
                                               length, reinserted, (int)(old_state - gain), (int)gain,
                                               (int)(gain * 1000 / G), (double)(old_state - gain) / G));
        }
        // Groups that got no member back are those whose taken member was an
        // empty slot: their vacated slots stay empty and take back the infos
        // of the empty slots, so the infos remain a permutation.
        if (infos) {
            int h = -1;
            for (int g = 0; g < G; g++) {
                if (taken[g].entry) continue;
                do {
                    h++;
                } while (h < G && !((cb->open[h >> 6] >> (h & 63)) & 1));
                if (h >= G) return ace_check_failed(__FILE__, __LINE__, "empty slot without group", g, -1);
                infos[taken[h].slot] = taken[g].info;
            }
        }
        if (gainStep > 0)
            CLUSTER_RC(AceReporter::printf(rep, "%2d: greedy E: %7d\tB: %8d\tG: %5d\t%4d\tA: %6.2lf \n",
                                           length, reinserted, (int)(old_state - gain), (int)gain,
                                           reinserted > (1 << filter) ? (int)(gain * 1000 / G) : 0,
                                           (double)(old_state - gain) / G));
        cb->total = (int)(old_state - gain);
        return cb->total;
    } catch (const std::bad_alloc&) {
        return ace_check_failed(__FILE__, __LINE__, "tera_greedy_cluster scratch", G, -1);
    }
}

// ---------------------------------------------------------------------------
// Cont pass: chains of moves. A member leaves its group for the group sharing
// most of its pairs and pushes one of that group's members on; the chain ends
// in the group it started from, whose vacated slot takes the last member.

int tera_cont_cluster(TeraCluster* cb, int old_state, char** entries, int filter, int length, int num_token,
                      char** infos, AceReporter* rep) {
    if (!pass_args_match(cb, filter, length, num_token, entries)) return -1;
    const int G = cb->numGroups, W = cb->words;
    cb->open_all();
    if (G < 2 || length == 0) return old_state;  // nowhere to move to
    const int gainStep = ACE_TRACE("TERA_GAIN");
    try {
        AceAttach scratch;
        GroupCounts counts(scratch, length, cb->numToken);
        uint64_t* mask = scratch_array<uint64_t>(scratch, W);
        std::copy(cb->open, cb->open + W, mask);
        TeraProc proc(cb->levels, G);
        GainClock clock;
        int64_t total = old_state;
        int moves = 0;
        while (moves < G) {
            const int f = (int)tera_random((unsigned)G);
            int g = f;
            char* carried = nullptr;
            char* carriedInfo = nullptr;
            int budget = length;
            for (;;) {
                const int first = group_first(cb, g), end = group_end(cb, g);
                const int slots = end - first;
                for (int s = first; s < end; s++)
                    if (entries[s]) counts.add(entries[s]);
                if (carried) counts.add(carried);
                // Every group is open during the pass: the targets are all but g.
                clear_bit(mask, g);

                // Rate every member, from a random one onwards: unique pairs
                // here plus the best sharing with another group.
                const int candidates = slots + (carried ? 1 : 0);
                const int start = (int)tera_random((unsigned)candidates);
                int best = -1, bestGain = -length, bestTarget = -1;
                for (int k = 0; k < candidates; k++) {
                    const int idx = (start + k) % candidates;
                    const char* e = idx < slots ? entries[first + idx] : carried;
                    if (!e) continue;
                    const int u = counts.unique(e);
                    if (u <= bestGain) continue;  // sharing adds at most length
                    CLUSTER_RC(count_sharing(proc, cb, e));
                    int shared = 0;
                    int v = proc.find_max(&shared, mask, 0);
                    if (v < 0) {
                        shared = 0;
                        v = bits_first(mask, W);
                    }
                    if (v < 0) continue;
                    const int gain = u + shared - length;
                    if (gain > bestGain) {
                        bestGain = gain;
                        best = idx;
                        bestTarget = v;
                    }
                }
                set_bit(mask, g);
                moves++;

                // Undo the counts while the slots still hold what was counted.
                const char* x0 = best < 0 ? nullptr : best < slots ? entries[first + best] : carried;
                int cleared = 0;
                if (x0)
                    cleared = counts.clear_unique(cb, x0, g);
                else if (carried)
                    cleared = counts.clear_unique(cb, carried, g);
                total -= cleared;
                for (int s = first; s < end; s++)
                    if (entries[s]) counts.remove(entries[s]);
                if (carried) counts.remove(carried);

                if (best < 0) {
                    // Nobody leaves: the carried member goes back to the start.
                    if (carried) {
                        total += cb->set_pairs(carried, f);
                        if (put_in_empty_slot(cb, entries, infos, f, carried, carriedInfo) < 0)
                            return ace_check_failed(__FILE__, __LINE__, "empty slot of the first group", f,
                                                    -1);
                    }
                    break;
                }

                char* x;
                char* xInfo;
                if (best < slots) {
                    const int s = first + best;
                    x = entries[s];
                    xInfo = infos ? infos[s] : nullptr;
                    entries[s] = carried;
                    if (infos) infos[s] = carriedInfo;
                } else {
                    x = carried;
                    xInfo = carriedInfo;
                }

                budget = budget * 9 / 10 + bestGain;
                if (gainStep > 0 && moves % gainStep == 0 && clock.due())
                    CLUSTER_RC(AceReporter::printf(rep, "%2d: cont E: %7d\tB: %8d\tA: %6.2f \n", length,
                                                   moves, (int)total, (double)total / G));
                if (budget <= 0 || moves >= G) {
                    total += cb->set_pairs(x, f);
                    if (put_in_empty_slot(cb, entries, infos, f, x, xInfo) < 0)
                        return ace_check_failed(__FILE__, __LINE__, "empty slot of the first group", f, -1);
                    break;
                }
                total += cb->set_pairs(x, bestTarget);
                if (bestTarget == f) {
                    if (put_in_empty_slot(cb, entries, infos, f, x, xInfo) < 0)
                        return ace_check_failed(__FILE__, __LINE__, "empty slot of the first group", f, -1);
                    break;
                }
                carried = x;
                carriedInfo = xInfo;
                g = bestTarget;
            }
        }
        if (gainStep > 0)
            CLUSTER_RC(AceReporter::printf(rep, "%2d: cont E: %7d\tB: %8d\tA: %6.2f \n", length, moves,
                                           (int)total, (double)total / G));
        cb->total = (int)total;
        return cb->total;
    } catch (const std::bad_alloc&) {
        return ace_check_failed(__FILE__, __LINE__, "tera_cont_cluster scratch", G, -1);
    }
}

// ---------------------------------------------------------------------------
// Fine pass: one member per group is taken out (its slot stays filled); the
// members, most unique first, are gathered in chunks of scope together with
// the members of their best partner groups, and every chunk is reassigned to
// its groups at minimum cost.

namespace {

// Reassigns the members of chunk (group indexes, each group's taken member)
// to the chunk's groups at minimum cost. Returns the chunk's gain, or -1.
int64_t solve_chunk(TeraCluster* cb, char** entries, char** infos, const Taken* taken, const int* chunk,
                    int n, AceAttach& scratch) {
    int** cost = scratch_array<int*>(scratch, n);
    int* rows = scratch_array<int>(scratch, (int64_t)n * n);
    int* assignment = scratch_array<int>(scratch, n);
    // Word and shift of every chunk group's bit, and the member's vectors.
    int* word = scratch_array<int>(scratch, n);
    int* shift = scratch_array<int>(scratch, n);
    const uint64_t** vectors = scratch_array<const uint64_t*>(scratch, cb->length);
    for (int j = 0; j < n; j++) {
        word[j] = chunk[j] >> 6;
        shift[j] = chunk[j] & 63;
    }
    int64_t uniqueSum = 0;
    for (int k = 0; k < n; k++) {
        int* row = cost[k] = rows + (int64_t)k * n;
        const char* e = taken[chunk[k]].entry;
        uniqueSum += taken[chunk[k]].unique;
        for (int p = 0; p < cb->length; p++) vectors[p] = cb->vector(p, token_at(e, p));
        for (int j = 0; j < n; j++) row[j] = cb->length;
        for (int p = 0; p < cb->length; p++) {
            const uint64_t* v = vectors[p];
            for (int j = 0; j < n; j++) row[j] -= (int)((v[word[j]] >> shift[j]) & 1);
        }
    }
    const int minCost = tera_hungarian(n, n, cost, assignment);
    if (minCost < 0)
        return ace_check_failed(__FILE__, __LINE__, "tera_hungarian(n, n, cost, assignment)", minCost, -1);
    int64_t bits = 0;
    for (int k = 0; k < n; k++) {
        const int j = assignment[k];
        if (j < 0 || j >= n) return ace_check_failed(__FILE__, __LINE__, "assignment[k]", j, -1);
        const Taken& m = taken[chunk[k]];
        const int slot = taken[chunk[j]].slot;
        entries[slot] = m.entry;
        if (infos) infos[slot] = m.info;
        bits += cb->set_pairs(m.entry, chunk[j]);
    }
    if (bits != minCost) return ace_check_failed(__FILE__, __LINE__, "bits == cost", bits, -1);
    return uniqueSum - minCost;
}

}  // namespace

int tera_fine_cluster(TeraCluster* cb, int old_state, char** entries, int filter, int length, int num_token,
                      int scope, char** infos, AceReporter* rep) {
    if (!pass_args_match(cb, filter, length, num_token, entries) || scope < 1) return -1;
    const int G = cb->numGroups, W = cb->words;
    const int gainStep = ACE_TRACE("TERA_GAIN");
    const bool flat = ACE_TRACE("CLUSTER_FLAT") != 0;
    const bool partners = ACE_TRACE("CLUSTER_NO_PARTNER") == 0;
    cb->open_all();
    try {
        AceAttach scratch;
        GroupCounts counts(scratch, length, cb->numToken);
        int* next = scratch_array<int>(scratch, G);
        int* bucketNext = scratch_array<int>(scratch, G);
        int* bucketHead = scratch_array<int>(scratch, length + 2);
        Taken* taken = scratch_array<Taken>(scratch, G);
        int* chunk = scratch_array<int>(scratch, scope + 1);
        std::fill(bucketHead, bucketHead + length + 2, -1);

        // Take one member out of every group (its unique bits cleared, its
        // slot kept); groups whose member has no unique pair keep it and
        // take part only as partners.
        std::vector<int> order;
        if (!shuffled_groups(G, next, order, rep)) return -1;
        take_members(cb, entries, infos, order, taken, counts, false);
        for (int g : order) {
            if (taken[g].unique == 0) continue;
            const int b = flat ? 1 : taken[g].unique;
            bucketNext[g] = bucketHead[b];
            bucketHead[b] = g;
        }
        if (gainStep > 0)
            CLUSTER_RC(AceReporter::printf(rep,
                                           "%2d: fine E:       0\tB: %8d\tP:      0\tG:      0\tA: %6.2f \n",
                                           length, old_state, (double)old_state / G));

        // Gather chunks, most unique first; solve every full chunk.
        TeraProc proc(cb->levels, G);
        int n = 0, chunks = 0;
        int64_t handled = 0, uniqueSum = 0, loss = 0, passGain = 0;
        for (int u = length; u >= 1; u--) {
            for (int g = bucketHead[u]; g >= 0; g = bucketNext[g]) {
                if (!test_bit(cb->open, g)) continue;
                clear_bit(cb->open, g);
                chunk[n++] = g;
                uniqueSum += taken[g].unique;
                if (partners) {
                    CLUSTER_RC(count_sharing(proc, cb, taken[g].entry));
                    int shared = 0;
                    int h = proc.find_max(&shared, cb->open, 1);
                    if (h < 0) {
                        shared = 0;
                        h = bits_first_from(cb->open, W);
                    }
                    if (h >= 0) {
                        clear_bit(cb->open, h);
                        loss += length - shared;
                        if (taken[h].entry) {
                            chunk[n++] = h;
                            uniqueSum += taken[h].unique;
                        }
                    }
                }
                if (n < scope) continue;
                AceAttach chunkScratch;
                const int64_t gain = solve_chunk(cb, entries, infos, taken, chunk, n, chunkScratch);
                if (gain < 0) return -1;
                passGain += gain;
                handled += n;
                chunks++;
                if (gainStep > 0)
                    CLUSTER_RC(AceReporter::printf(
                        rep, "%2d: fine E: %7d\tB: %8d\tP: %6d\tG: %6d\tA: %6.2f\n", length, (int)handled,
                        (int)(old_state - passGain), (int)(uniqueSum - loss), (int)gain,
                        (double)(old_state - passGain) / G));
                n = 0;
                uniqueSum = 0;
                loss = 0;
            }
        }
        // The members of the last, unfilled chunk stay where they are and get
        // their unique bits back.
        for (int k = 0; k < n; k++) cb->set_pairs(taken[chunk[k]].entry, chunk[k]);
        cb->total = (int)(old_state - passGain);
        return cb->total;
    } catch (const std::bad_alloc&) {
        return ace_check_failed(__FILE__, __LINE__, "tera_fine_cluster scratch", G, -1);
    }
}

// ---------------------------------------------------------------------------
// Pairing for groups of two: from the end downwards every entry takes the
// remaining entry sharing most of its pairs as its partner.

int tera_pair_cluster(char** entries, int num_entries, int filter, int length, int num_token, char** infos,
                      AceReporter* rep) {
    if (filter != 1 || !entries || num_entries < 0 || length < 0 || num_token < 1) return -1;
    const int n = num_entries & ~1;  // an odd last entry keeps its slot
    const int gainStep = ACE_TRACE("TERA_GAIN");
    try {
        TeraCluster cb(length, num_token, n);
        cb.numEntries = n;
        cb.filter = 0;  // one column per entry
        int64_t total = 0;
        for (int j = 0; j < n; j++)
            if (entries[j]) {
                cb.set_pairs(entries[j], j);
                total += length;
            }
        if (n < num_entries && entries[n]) total += length;
        CLUSTER_RC(AceReporter::ptotal(rep, num_entries, ""));
        if (n == 0 || length == 0) return (int)total;

        AceAttach scratch;
        uint64_t* pool = scratch_array<uint64_t>(scratch, cb.words);
        std::copy(cb.open, cb.open + cb.words, pool);
        TeraProc proc(cb.levels, n);
        GainClock clock;
        int pairs = 0;
        for (int i = n - 1; i >= 1; i -= 2) {
            const int num_entry = num_entries;
            if (AceReporter::ppset(rep, num_entry - i, "") < 0)
                return ace_check_failed(__FILE__, __LINE__, "rep->ppset(num_entry-i)", num_entry - i, -1);
            if (entries[i]) cb.clear_pairs(entries[i], i);
            clear_bit(pool, i);
            if (entries[i]) {
                // Count over the pool 0 .. i-1 only.
                proc.set_num_entries(i);
                CLUSTER_RC(count_sharing(proc, &cb, entries[i]));
                const int words = (i + 63) / 64;
                int shared = 0;
                int j = proc.find_max(&shared, nullptr, 1);
                if (j < 0 || j >= i) {
                    shared = 0;
                    j = bits_first_from(pool, words);
                }
                if (j >= 0 && j != i - 1) {
                    if (entries[j]) cb.clear_pairs(entries[j], j);
                    if (entries[i - 1]) cb.clear_pairs(entries[i - 1], i - 1);
                    std::swap(entries[j], entries[i - 1]);
                    if (infos) std::swap(infos[j], infos[i - 1]);
                    if (entries[j]) cb.set_pairs(entries[j], j);
                    if (entries[i - 1]) cb.set_pairs(entries[i - 1], i - 1);
                }
                total -= shared;
            }
            if (entries[i - 1]) cb.clear_pairs(entries[i - 1], i - 1);
            clear_bit(pool, i - 1);
            pairs++;
            if (gainStep > 0 && pairs % gainStep == 0 && clock.due())
                CLUSTER_RC(AceReporter::printf(rep, "%2d: pair E: %7d\tB: %8d\tA: %6.2f \n", length, pairs,
                                               (int)total, (double)total / num_entries));
        }
        if (gainStep > 0)
            CLUSTER_RC(AceReporter::printf(rep, "%2d: pair E: %7d\tB: %8d\tA: %6.2f \n", length, pairs,
                                           (int)total, (double)total / num_entries));
        return (int)total;
    } catch (const std::bad_alloc&) {
        return ace_check_failed(__FILE__, __LINE__, "tera_pair_cluster scratch", n, -1);
    }
}

// ---------------------------------------------------------------------------
// The driver

namespace {

// Gain in bits per 1000 groups.
int gain_per_mille(int64_t before, int64_t after, int groups) {
    return (int)((before - after) * 1000 / groups);
}

// The stages of one run (filter 2 to 5) on the filled state cb.
int run_stages(int cluster, int flags, char** entries, int num_entries, int filter, int length, int num_token,
               char** infos, AceReporter* rep, int threads) {
    const int G = (num_entries + (1 << filter) - 1) >> filter;
    TeraCluster cb(length, num_token, G);
    cb.threads = std::max(threads, 1);
    const int filled = cb.fill(entries, num_entries, filter);
    if (filled < 0)
        return ace_check_failed(__FILE__, __LINE__, "cb.fill(entries, num_entries, filter)", filled, -1);
    if (cb.total == 0) return 0;
    if ((int64_t)cb.total - (int64_t)length * G > 0)
        CLUSTER_RC(AceReporter::ptotal(rep, (int64_t)cb.total - (int64_t)length * G, ""));

    // Thresholds in bits per 1000 groups; 0 switches a stage off.
    int greedyLimit = INT_MAX, contLimit = 0, fineLimit = 0;
    if (cluster != 0) {
        const int p = std::max(cluster, 20);
        greedyLimit = p;
        contLimit = p <= 400 ? p : 0;
        fineLimit = p <= 150 ? p : 0;
    }
    if (ACE_TRACE("NO_GREEDY_CLUSTER")) greedyLimit = 0;
    if (ACE_TRACE("NO_CONT_CLUSTER")) contLimit = 0;
    if (ACE_TRACE("NO_FINE_CLUSTER")) fineLimit = 0;
    const bool steps = ACE_TRACE("TERA_CLUSTER_STEP") != 0;
    const bool check = ACE_TRACE("CHECK_CLUSTER") != 0;

    const int64_t firstTotal = cb.total;
    int64_t bestReduction = 0;
    int pass = 0;
    // Recount and progress after a pass of the named stage.
    auto after_pass = [&](const char* stage, int newState, int gain) -> int {
        if (check) {
            const int recount = cb.count_bits();
            if (recount != newState)
                CLUSTER_RC(AceReporter::printf(rep, "inconsistent %s cluster bits: new_state= %d, total=%d\n",
                                               stage, newState, recount));
        }
        cb.total = newState;
        if (gain > 0 && firstTotal - newState > bestReduction) {
            bestReduction = firstTotal - newState;
            CLUSTER_RC(AceReporter::pset(rep, bestReduction, stage));
        }
        return 0;
    };

    if ((flags & TERA_CLUSTER_GREEDY) && greedyLimit > 0) {
        for (;;) {
            const int old_state = cb.total;
            const int new_state =
                tera_greedy_cluster(&cb, old_state, entries, filter, length, num_token, infos, rep);
            if (new_state < 0)
                return ace_check_failed(__FILE__, __LINE__,
                                        "new_state = tera_greedy_cluster(&cb,old_state, entries, filter, "
                                        "length, num_token, infos,rep)",
                                        new_state, -1);
            const int gain = gain_per_mille(old_state, new_state, G);
            pass++;
            if (steps) {
                CLUSTER_RC(AceReporter::printf(rep, "STAGE %d(greedy)\n", pass));
                CLUSTER_RC(AceReporter::printf(rep, "GAIN  %d bits per block\n", gain));
                CLUSTER_RC(AceReporter::printf(rep, "BITS  %6.3lf per position\n",
                                               (double)new_state * (1 << filter) / length / num_entries));
            }
            CLUSTER_RC(after_pass("greedy", new_state, gain));
            if (gain <= greedyLimit) break;
        }
    }
    if ((flags & TERA_CLUSTER_CONT) && contLimit > 0) {
        for (;;) {
            const int old_state = cb.total;
            const int new_state =
                tera_cont_cluster(&cb, old_state, entries, filter, length, num_token, infos, rep);
            if (new_state < 0)
                return ace_check_failed(__FILE__, __LINE__,
                                        "new_state = tera_cont_cluster(&cb,old_state, entries, filter, "
                                        "length, num_token, infos, rep)",
                                        new_state, -1);
            const int gain = gain_per_mille(old_state, new_state, G);
            pass++;
            if (steps) {
                CLUSTER_RC(AceReporter::printf(rep, "STAGE %d(cont)\n", pass));
                CLUSTER_RC(AceReporter::printf(rep, "GAIN  %d bits per block\n", gain));
                CLUSTER_RC(
                    AceReporter::printf(rep, "BITS  %6.3f per position\n", (double)new_state / length / G));
            }
            CLUSTER_RC(after_pass("cont", new_state, gain));
            if (gain <= contLimit) break;
        }
    }
    if ((flags & TERA_CLUSTER_FINE) && fineLimit > 0) {
        int scope = 400;
        for (;;) {
            const int old_state = cb.total;
            const int new_state =
                tera_fine_cluster(&cb, old_state, entries, filter, length, num_token, scope, infos, rep);
            if (new_state < 0)
                return ace_check_failed(
                    __FILE__, __LINE__,
                    "new_state = tera_fine_cluster(&cb,old_state,entries, filter, length, "
                    "num_token, scope, infos, rep)",
                    new_state, -1);
            const int gain = gain_per_mille(old_state, new_state, G);
            pass++;
            if (steps) {
                CLUSTER_RC(AceReporter::printf(rep, "STAGE %d(fine \n", pass));
                CLUSTER_RC(AceReporter::printf(rep, "GAIN  %d bits per block\n", gain));
                CLUSTER_RC(
                    AceReporter::printf(rep, "BITS  %6.3f per position\n", (double)new_state / length / G));
            }
            CLUSTER_RC(after_pass("fine", new_state, gain));
            if (gain <= fineLimit) {
                scope += 400;
                if (scope > 800) break;
            }
        }
        if (ACE_TRACE("TERA_CLUSTER"))
            CLUSTER_RC(AceReporter::printf(rep, "Length %d : %d Entries, %6.3f Bits\n", length, num_entries,
                                           (double)cb.total / length / G));
    }
    return 0;
}

}  // namespace

int tera_cluster(int cluster, int flags, char** entries, int num_entries, int filter, int length,
                 int num_token, char** infos, AceReporter* rep, int threads) {
    if (filter < 1 || filter > kMaxFilter) return -1;
    ACE_CHECK(entries || num_entries == 0, num_entries, -1);
    ACE_CHECK(num_entries >= 0 && length >= 0 && num_token >= 1, num_entries, -1);
    num_token = std::min(num_token, kMaxToken);
    if (num_entries == 0) return 0;
    const int bad = find_bad_entry(entries, num_entries, length, num_token);
    if (bad >= 0) return ace_check_failed(__FILE__, __LINE__, "token string of the given length", bad, -1);

    if (ACE_TRACE("TERA_CLUSTER_STEP"))
        CLUSTER_RC(AceReporter::printf(rep, "LENGTH %d - %d words in process\n", length, num_entries));
    // One group (or empty strings) leaves nothing to reorder.
    if (num_entries <= (1 << filter) || length == 0) return 0;
    // Nor do entries that all lie in the first group, the rest being spare
    // slots (as the build leaves a length of few entries): any other order
    // spreads their pairs over more groups, and a pair counts once a group,
    // so none has fewer bits. The state's matrix would cost length x tokens
    // words for nothing: a kilobyte a token for one long entry.
    int lastEntry = num_entries - 1;
    while (lastEntry >= 0 && !entries[lastEntry]) lastEntry--;
    if (lastEntry < (1 << filter)) return 0;

    // Every call draws the same random sequence, so that a run repeats.
    tera_srand(0x2545F491u ^ ((unsigned)length * 2654435761u) ^ (unsigned)num_entries);

    // A failing run gets its input order back.
    std::vector<char*> saved;
    int rc;
    try {
        saved.assign(entries, entries + num_entries);
        if (infos) saved.insert(saved.end(), infos, infos + num_entries);
        if (filter == 1) {
            int64_t before = 0;
            for (int s = 0; s < num_entries; s++)
                if (entries[s]) before += length;
            const int after = tera_pair_cluster(entries, num_entries, filter, length, num_token, infos, rep);
            rc = after < 0 ? -1 : 0;
            if (rc == 0 && ACE_TRACE("TERA_CLUSTER_STEP")) {
                rc = AceReporter::printf(rep, "STAGE pair\n") < 0 ? -1 : 0;
                if (rc == 0)
                    rc = AceReporter::printf(rep, "GAIN %d bits per block\n",
                                             (int)((double)(before - after) / (num_entries / 2) * 1000)) < 0
                             ? -1
                             : 0;
                if (rc == 0)
                    rc = AceReporter::printf(rep, "BITS %6.3f per position\n",
                                             (double)after * 2 / length / num_entries) < 0
                             ? -1
                             : 0;
                if (rc < 0) ace_check_failed(__FILE__, __LINE__, "rep->printf(\"STAGE pair\\n\")", -1, -1);
            }
        } else {
            rc = run_stages(cluster, flags, entries, num_entries, filter, length, num_token, infos, rep,
                            threads);
        }
    } catch (const std::bad_alloc&) {
        rc = ace_check_failed(__FILE__, __LINE__, "new TeraCluster(length, num_token, num_groups)",
                              num_entries, -1);
    }
    if (rc < 0 && saved.size() >= (size_t)num_entries) {
        std::copy(saved.begin(), saved.begin() + num_entries, entries);
        if (infos && saved.size() >= 2 * (size_t)num_entries)
            std::copy(saved.begin() + num_entries, saved.begin() + 2 * num_entries, infos);
    }
    return rc < 0 ? -1 : 0;
}
