// TeraAutoData: the compiled, read-only automaton of a dictionary, and the
// interface TeraAutoGraph that the automaton walks use.
//
// A minimal acyclic deterministic automaton over token strings (tokens 1 to
// 255, 0 ends a string). Entry numbers form a minimal perfect hash: the
// entries are numbered 0 (the empty string) to numPaths - 1 in ascending byte
// order of their token strings, and every transition carries a hash index;
// the entry number of a string is the sum of the hash indexes along its path.
//
// States are packed into one array of 8-byte transition records in the manner
// of a double-array trie. A state s < space has a base b = s - base[s].token;
// its transition on token t is base[b + t] when that record's token is t. A
// final state's number is its base and base[s] is its end transition (token 0,
// hash 0, nextState 1); a non-final state's number is b plus its smallest
// token. Each state's tokens are chained in ascending order through the next
// fields. States s >= space are places in the compressed chains: runs of
// single-path states folded into bytes c1 .. ck, 0, and the 4-byte follower.
//
// The hash index of a transition is the number of entries reached through the
// smaller transitions of its state, the end transition counting as one. A
// hash field below hashLimit is the index; with hashLimit 0xffff a field 0xffff
// means extra[record position]; otherwise a field v >= hashLimit means
// extra[v - hashLimit].
//
// A built or read automaton is never changed; any number of threads may walk
// it. A read from a mapping points into the mapping (mapped set).
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "ace/core/mem.h"
#include "tera/list/reader.h"

class AceFile;
class AceIdMap;
class AceReporter;
class TeraMap;
class TeraReader;
template <class T>
class AceBigTree;

// One transition record, stored little-endian.
struct TeraAutoTransition {
    uint8_t token;       // 0 for an end transition
    uint8_t next;        // the next larger token of the same state, 0 for the largest
    uint16_t hash;       // the hash index, or an escape into extra
    uint32_t nextState;  // the target state; 1 in an end transition
};
static_assert(sizeof(TeraAutoTransition) == 8, "transition records are 8 bytes");

// The operations every automaton-data class offers the walks.
class TeraAutoGraph {
  public:
    TeraAutoGraph() = default;
    virtual ~TeraAutoGraph();
    TeraAutoGraph(const TeraAutoGraph&) = delete;
    TeraAutoGraph& operator=(const TeraAutoGraph&) = delete;

    // True when the data never change (caches may be built over them).
    virtual bool is_compiled() const { return false; }
    // Calls f(token string, entry number) for every entry 1 .. numPaths - 1 in
    // entry order; the sum of f's results, -1 when a subtree gave a negative sum.
    virtual int for_each(const std::function<int(const char*, unsigned)>& f) const = 0;
    virtual int get_num_paths() const = 0;
    virtual int get_num_nodes() const = 0;
    // Length in tokens of the longest entry.
    virtual int get_longest() const = 0;
    virtual bool is_valid_state(uint32_t s) const = 0;
    // The text of the entry a candidate id names (get_entry_id) in arena;
    // null for an id outside the entries.
    virtual char* get_string(int id, AceAttach* arena) const = 0;
    // The id a candidate carries for the entry of number entry whose end
    // transition leads to end_target (the entry number in compiled data).
    virtual unsigned get_entry_id(unsigned entry, uint32_t end_target, const char* text) const = 0;
    // The map that turns the stored tokens into text (null: the identity).
    virtual const TeraMap* get_map() const { return nullptr; }
    // The record at position s.
    virtual const TeraAutoTransition* get_transition(uint32_t s) const = 0;
    // The hash index of a record.
    virtual unsigned get_hash(const TeraAutoTransition* record) const = 0;
    // True for a place inside a compressed chain.
    virtual bool is_compressed(uint32_t s) const { return false; }
    // The token at compressed state *s; *s advances to the next place.
    virtual int next_compressed(uint32_t* s) const { return 0; }
};

class TeraAutoData : public TeraAutoGraph {
  public:
    static void* operator new(size_t size) { return AceMem::operator new(size); }
    static void operator delete(void* p) { AceMem::operator delete(p); }

    // An empty automaton over map (borrowed; null means the identity map).
    explicit TeraAutoData(const TeraMap* map);
    ~TeraAutoData() override;

    // One distinct entry of a build: its token string and its info values
    // (count 0: none). Gives 1 with an entry, 0 at the end, -1 on failure.
    using EntrySource = std::function<int(const char** tokens, const unsigned** infos, int* count)>;

    // Builds from a tree of token strings whose values are AceBulk::List
    // pointers (reader null), or from a reader of token strings in descending
    // byte order (tree null; num_paths bounds its distinct strings plus one).
    // capacity is the load of the transition array in percent (0: 70, clamped
    // to 30 .. 99). reverse_info asks info_handle for its reverse map;
    // keep_tree leaves the tree intact (otherwise it is emptied);
    // path_compress folds single paths. numPaths, or -1 (check report). A
    // reader out of order throws AceException "Reader doesn't provide strings
    // in correct order".
    int make(AceBigTree<long long>* tree, TeraReader* reader, int capacity, int reverse_info, int keep_tree,
             int path_compress, int num_paths, AceIdMap* info_handle, AceReporter* rep);
    // The same from a source of distinct entries in descending byte order
    // (expected: the number of entries it gives, the empty one included, or
    // 0 when unknown). The same order fault throws the same exception.
    int make_from(const EntrySource& source, int64_t expected, int capacity, int reverse_info,
                  int path_compress, AceIdMap* info_handle, AceReporter* rep);

    // Reads the stored form; numPaths, or -1 (check report) for a damaged form.
    // Every state, chain and hash index is checked, so that no walk over a
    // read automaton leaves its arrays.
    int read(AceFile* file);
    // Writes the stored form. 0.
    int save(AceFile* file) const;
    // "LONGEST", "SIZE", "SPACE", "LOADED", "PATHS", "NODES", "LARGE", "COMPRESS" lines.
    void print_stats(AceReporter* rep) const;
    // Frees the arrays unless mapped and zeroes every counter.
    void clear();

    // The entry number of a text (read through the map, special tokens
    // skipped); 0 when it is no entry, for null, or without paths.
    int lookup(const char* text) const;
    // The same for a token string.
    int lookup_tokens(const char* tokens) const;
    const TeraMap* get_map() const override { return map; }

    // ---- TeraAutoGraph ----
    bool is_compiled() const override { return true; }
    int for_each(const std::function<int(const char*, unsigned)>& f) const override;
    int get_num_paths() const override { return static_cast<int>(numPaths); }
    int get_num_nodes() const override { return static_cast<int>(numNodes); }
    int get_longest() const override { return longest; }
    bool is_valid_state(uint32_t s) const override { return s < space + compressSize; }
    char* get_string(int entry, AceAttach* arena) const override;
    unsigned get_entry_id(unsigned entry, uint32_t, const char*) const override { return entry; }
    const TeraAutoTransition* get_transition(uint32_t s) const override { return base + s; }
    unsigned get_hash(const TeraAutoTransition* record) const override { return hash_of(record); }
    bool is_compressed(uint32_t s) const override { return s >= space; }
    int next_compressed(uint32_t* s) const override { return step_chain(s); }

    // ---- Inline forms for the walks ----
    unsigned hash_of(const TeraAutoTransition* r) const {
        unsigned h = r->hash;
        if (h < hashLimit) return h;
        if (hashLimit == 0xffff) return extra[r - base];
        return extra[h - hashLimit];
    }
    int step_chain(uint32_t* s) const {
        const uint8_t* p = compressed + (*s - space);
        int token = p[0];
        if (p[1]) {
            ++*s;
        } else {
            uint32_t follower;
            std::memcpy(&follower, p + 2, 4);
            *s = follower;
        }
        return token;
    }
    // The token string of an entry (longest + 1 bytes at out); its length, or
    // -1 outside the entries.
    int entry_tokens(int entry, char* out) const;

    // ---- Members ----
    const TeraMap* map;        // the map of the stored tokens (borrowed)
    int longest;               // tokens of the longest entry
    uint32_t loaded;           // transitions placed, end transitions included
    uint32_t numPaths;         // entries, the empty string included
    uint32_t numNodes;         // states placed, chains and the root included
    uint32_t numSegments;      // compressed chains
    int64_t size;              // tokens over all entries
    uint32_t space;            // records in base
    TeraAutoTransition* base;  // [space]
    uint32_t numLarge;         // words in extra
    uint32_t* extra;           // [numLarge] large hash indexes
    uint32_t hashLimit;        // the first hash field value that is an escape
    uint32_t compressSize;     // bytes in compressed
    uint8_t* compressed;       // the chains
    int mapped;                // the arrays point into a mapped file

    // Test hook: the number of distinct large hash values above which the
    // placement falls back to extra indexed by record position (65535).
    static int largeHashCapacity;

  private:
    int validate() const;
};

// A reader over the entries of an automaton: one (text, info) per info value
// of each entry 1 .. numPaths - 1 in entry order; an entry without infos once
// with the running line count as its info.
class TeraAutoReader : public TeraReader {
  public:
    // data and info_map are borrowed; info_map may be null.
    TeraAutoReader(const TeraAutoData* data, const AceIdMap* info_map) : data(data), infoMap(info_map) {}
    int next(char** string, unsigned* info, int64_t* location) override;
    // The same, with the entry number of the string.
    int next_entry(char** string, unsigned* info, int* entry, int64_t* location);
    int rewind() override;
    int64_t size() override;

  private:
    const TeraAutoData* data;
    const AceIdMap* infoMap;
    AceAttach arena;        // the current text
    char* text = nullptr;   // text of the current entry
    int entry = 0;          // the current entry (0: none yet)
    unsigned nextInfo = 0;  // index of the next info of the entry
    int64_t line = 0;       // lines handed out
};
