// Entry clustering for filtered edit dictionaries.
//
// A filtered edit dictionary stores the entries of one length in groups of
// 2^filter consecutive slots and keeps, for every position and token, one bit
// per group: set when some member of the group has that token there. The
// fewer bits are set, the more groups a query rules out. tera_cluster reorders
// the entries of one length in place (their infos move with them) so that
// entries sharing tokens at the same positions land in the same group; it
// measures its work in set bits (the total) and lowers them by local search:
//
//   greedy  every group gives up its most unique member; the members go back,
//           most unique first, each to the open group sharing most of its pairs;
//   cont    chains of moves, a member pushed out of one group into another;
//   fine    chunks of members reassigned optimally (minimum-cost assignment);
//   pair    for groups of two: each entry takes the best remaining partner.
//
// The entries stay a permutation of the input: no entry is added or lost. A
// null entry is an empty slot; it moves like an entry and is never counted.
// Random choices come from the per-thread generator of tera/utf8.h, seeded at
// the start of every tera_cluster call, so that a call repeats exactly.
//
// Trace switches: TERA_CLUSTER_STEP (pass reports), TERA_CLUSTER (result per
// length), TERA_GAIN (progress lines every N steps, at most one per 0.2 s),
// CHECK_CLUSTER (recount after every pass), NO_GREEDY_CLUSTER,
// NO_CONT_CLUSTER, NO_FINE_CLUSTER (stages off), CLUSTER_FLAT (one bucket for
// all members), CLUSTER_DONT_SHUFFLE (groups in slot order),
// CLUSTER_NO_PARTNER (fine chunks without partner groups).
#pragma once

#include <cstdint>

#include "ace/core/mem.h"

class AceReporter;

// Stage flags of tera_cluster.
enum TeraClusterStage { TERA_CLUSTER_GREEDY = 1, TERA_CLUSTER_CONT = 2, TERA_CLUSTER_FINE = 4 };

// The clustering state of one tera_cluster call: the group bit matrix of one
// run of entries of one length.
class TeraCluster {
  public:
    // Allocates the zeroed matrix (length x num_token vectors over num_groups
    // groups), the open mask (all groups open) and sets the counter levels.
    // Throws std::bad_alloc when memory runs out.
    TeraCluster(int length, int num_token, int num_groups);
    TeraCluster(const TeraCluster&) = delete;
    TeraCluster& operator=(const TeraCluster&) = delete;

    // Recounts the set bits of the whole matrix, stores them in total and
    // returns them.
    int count_bits();

    // The vector over the groups of token at position pos.
    uint64_t* vector(int pos, int token) {
        return matrix + ((size_t)pos * (size_t)numToken + (size_t)token) * (size_t)words;
    }
    const uint64_t* vector(int pos, int token) const {
        return matrix + ((size_t)pos * (size_t)numToken + (size_t)token) * (size_t)words;
    }
    // Sets (clears) the group's bits of every pair of entry; returns how many
    // bits changed.
    int set_pairs(const char* entry, int group);
    int clear_pairs(const char* entry, int group);
    // How many pairs of entry are set in the group's column.
    int shared_pairs(const char* entry, int group) const;
    // Opens every group again.
    void open_all();
    // Fills the matrix from the slot order of entries (num_entries slots,
    // 2^filter per group) and returns the recounted total; -1 for more groups
    // than the matrix has or for an entry that is not a token string of
    // length tokens below numToken.
    int fill(char* const* entries, int num_entries, int filter);

    AceAttach arena;   // owns every array below
    uint64_t* matrix;  // length blocks of numToken vectors of words words
    int words;         // words per vector: (numGroups + 63) / 64
    int numGroups;     // groups (columns of the matrix)
    int length;        // positions (tokens per entry)
    int numToken;      // token values 0 .. numToken - 1
    uint64_t* open;    // open groups; padding bits clear
    int levels;        // counter levels: smallest >= 1 with length < 2^levels
    int total;         // set bits of the matrix, as last counted or updated
    int numEntries;    // slots of the run (set by fill)
    int filter;        // base-2 logarithm of the group size (set by fill)
    int threads = 1;   // threads the passes count the groups' members and the sharing on
};

// Clusters one run of num_entries token strings of the same length (a null
// pointer is an empty slot) in groups of 2^filter, moving infos (may be null)
// in parallel. cluster is the cluster parameter (0 = one greedy pass; larger
// values stop the stages earlier), flags the stage flags (TeraClusterStage).
// Returns 0, or -1 for filter outside 1 to 5, bad entries (a length other than
// length, a token >= num_token), a failed pass or a failed report; on -1 the
// entries and infos are back in their input order. The greedy and fine
// passes count the groups' members on up to threads threads, and the greedy
// pass counts the sharing of the members it puts back on them in batches,
// with the result of one.
int tera_cluster(int cluster, int flags, char** entries, int num_entries, int filter, int length,
                 int num_token, char** infos, AceReporter* rep, int threads = 1);

// The passes work on cb, whose matrix matches the current slot order (made by
// TeraCluster::fill), and keep it matching. A pass that fails (-1) may leave
// the slots partly moved, a member possibly in none of them: tera_cluster
// then puts the whole run back in its input order.
//
// One greedy pass; returns the new total, or -1.
int tera_greedy_cluster(TeraCluster* cb, int old_state, char** entries, int filter, int length, int num_token,
                        char** infos, AceReporter* rep);
// One pass of move chains (numGroups moves); returns the new total, or -1.
int tera_cont_cluster(TeraCluster* cb, int old_state, char** entries, int filter, int length, int num_token,
                      char** infos, AceReporter* rep);
// One pass of optimal reassignment in chunks of scope members; returns the
// new total, or -1.
int tera_fine_cluster(TeraCluster* cb, int old_state, char** entries, int filter, int length, int num_token,
                      int scope, char** infos, AceReporter* rep);
// Pairs the entries for groups of two (filter must be 1); returns the total
// after pairing, or -1.
int tera_pair_cluster(char** entries, int num_entries, int filter, int length, int num_token, char** infos,
                      AceReporter* rep);
// Links 0 .. n-1 in random order (in slot order under CLUSTER_DONT_SHUFFLE):
// next[i] is the element after i, -1 after the last. Returns the first
// element, -1 for n <= 0.
int tera_cluster_shuffle(int n, int* next);
