// TeraNearCodes: the slots of a dictionary of short strings (the phonetic
// sub-dictionary's codes) that lie within a few edits of a query, found
// through their deletion neighbourhood.
//
// Every slot's token string of length L is stored under each string that
// deleting up to depth_of(L) of its tokens leaves (itself included); a query
// looks up the strings that deleting up to k of its own tokens leaves. Two
// strings within d edits (insertions, deletions, substitutions and swaps of
// neighbours) share a string that deletes at most ins + sub + swap tokens of
// the slot's and at most del + sub + swap of the query's: a slot of length L
// within d edits of a query of n tokens shares with it a string of at least
// max(n, L) - d tokens. The lookups find a superset (strings are keyed by a
// hash); every slot found is measured against the query exactly.
//
// Built once from the dictionary's string table; read by any number of
// threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class TeraEdit;

class TeraNearCodes {
  public:
    // The most tokens a stored string or a query may lose.
    static constexpr int kMaxDepth = 3;
    // The longest string stored; a longer slot leaves its length uncovered.
    static constexpr int kMaxLength = 16;

    // The deletions stored for a slot of length L: what a minimum quality of
    // 171 admits under MAXIMUM (one edit from 4 tokens, two from 7, three
    // from 10), at most kMaxDepth.
    static int depth_of(int L) { return L < 1 ? 0 : (L - 1) / 3 < kMaxDepth ? (L - 1) / 3 : kMaxDepth; }

    // The most pairs a structure holds (8 bytes each, about 128 MB): a
    // dictionary whose slots would store more is left to the filter, which
    // finds the same slots, rather than made to take that memory at open.
    static constexpr size_t kMaxPairs = size_t(1) << 24;

    // Stores every slot of edit that has a token string. false when the
    // dictionary holds no string table, or its slots' deletions may pass
    // kMaxPairs (counted from the slots per length before anything is made).
    bool build(const TeraEdit& edit);

    // True when every slot of length L is stored with depth_of(L) deletions
    // (a length without slots is covered too; a length past the greatest
    // holds no slots).
    bool covers(int L) const {
        return L >= 0 && (L >= static_cast<int>(covered_.size()) || covered_[static_cast<size_t>(L)] != 0);
    }

    // A slot found and its distance from the query.
    struct Near {
        uint32_t slot;
        uint8_t length;
        uint8_t distance;
    };
    // The slots of lengths lo .. hi (covered ones, at most kMaxLength) whose
    // distance d from the query (n tokens, at most kMaxLength; with swaps of
    // neighbours when transpose) is one that admit[L] holds (bit d), each
    // once, in no particular order, appended to out. Every such slot shares
    // a string of at least least[L] tokens with the query (least[L]: max(n,
    // L) less the greatest distance admit[L] holds): the query's strings of
    // up to n - min(least) deletions are looked up, at most kMaxDepth. A
    // least[L] above L leaves the length out. Unless fresh, the slots found
    // by the calls since the last fresh one on this thread are left out.
    void find(const unsigned char* query, int n, int lo, int hi, const int* least, const uint32_t* admit,
              bool transpose, bool fresh, std::vector<Near>* out) const;

    // find for a search in two steps: the slots that share a string of at
    // least first[L] tokens (first[L] at least least[L]) are measured and
    // appended to out now; those that share only least[L] are kept on this
    // thread for find_rest, which measures them (the buckets are read once
    // for both). A fresh search.
    void find_first(const unsigned char* query, int n, int lo, int hi, const int* first, const int* least,
                    const uint32_t* admit, bool transpose, std::vector<Near>* out) const;
    // The second step of the last find_first on this thread: the slots kept,
    // each once and none its first step found, appended to out. Any other
    // search on this thread since drops them.
    void find_rest(std::vector<Near>* out) const;

    // Asks for the first lines a search with these arguments reads (its
    // strings' buckets' bounds), so that work done before that search on
    // this thread hides their wait; the strings are kept for it.
    void ask(const unsigned char* query, int n, int lo, int hi, const int* least,
             const uint32_t* admit) const;

    // The stored (string, slot) pairs and the bytes of the structure.
    size_t num_pairs() const { return pairs_.size(); }
    size_t bytes() const;

  private:
    // find and find_first: first null takes every slot now.
    void search(const unsigned char* query, int n, int lo, int hi, const int* least, const int* first,
                const uint32_t* admit, bool transpose, bool fresh, std::vector<Near>* out) const;
    // Measures the listed slots (with their lengths) against the last
    // search's query and appends those admitted that no search since the
    // last fresh one found.
    void measure(const uint32_t* listed, const uint8_t* lengths, size_t count, std::vector<Near>* out) const;
    // The bucket of a string's hash (its top bits).
    size_t bucket_of(uint64_t h) const {
        return bucketBits_ ? static_cast<size_t>(h >> (64 - bucketBits_)) : 0;
    }
    // One stored pair: 24 bits of the string's hash and the slot's length
    // (low byte), and the slot.
    struct Pair {
        uint32_t check;
        uint32_t slot;
    };
    // The pairs by bucket (the hash's top bits), bucketStart_[b] the first of
    // bucket b.
    std::vector<Pair> pairs_;
    std::vector<uint32_t> bucketStart_;
    // Every slot's tokens (kMaxLength bytes, 0 after the string's end).
    std::vector<unsigned char> codes_;
    std::vector<uint8_t> covered_;
    int bucketBits_ = 0;
};
