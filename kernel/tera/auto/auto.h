// TeraAuto: the automaton dictionary of the text level, stored under the
// magic "AUTOC".
//
// A set of strings, each with a list of info values, compiled into up to four
// minimal automata (TeraAutoData): the forward automaton of the mapped
// strings, a backward automaton of the reversed strings (BIDIRECT, with the
// mapping from backward to forward entry numbers) or of all their reversed
// prefixes of two tokens or more (INWORD, in memory only), and the same pair
// over the phonetic forms when a phonetic transformation is set. It also owns
// the info map (entry number to infos), the alias map and its copy of the
// TeraMap. The searches are those of its base TeraAutoRecall.
//
//   TeraAuto dict(map, nullptr);
//   dict.make(&reader, nullptr, 0, TeraAuto::BIDIRECT, rep, nullptr, nullptr);
//   int entry = dict.lookup("word");
//
// A built or read automaton is never changed by a search; building, reading
// and cleaning need exclusive use. One read from a mapping points into it.
#pragma once

#include <cstdint>

#include "ace/core/mem.h"
#include "ace/io/wrap.h"
#include "tera/auto/auto_data.h"
#include "tera/auto/auto_recall.h"
#include "tera/text/map.h"

class AceIdMap;
class AceReporter;
class TeraAliasReader;
class TeraReader;
class TeraTransform;

class TeraAuto : public AceWrap, public TeraAutoRecall {
  public:
    static constexpr const char* TYPE_NAME = "TeraAuto";

    // Bits of flags.
    enum { HAS_PHONETIC = 1, HAS_ALIASES = 2, BUILT = 4, HAS_BACK = 8, HAS_PHONE_BACK = 0x10 };
    // Build options of make.
    enum AutoBuildOption {
        REVERSE = 1,
        INWORD = 2,
        BIDIRECT = 4,
        NO_INFO = 8,
        ALLOW_WILD = 16,
        PATH_COMPRESS = 32
    };

    static void* operator new(size_t size) { return AceMem::operator new(size); }
    static void operator delete(void* p) { AceMem::operator delete(p); }

    // Copies map (the identity map when null) and keeps a clone of trafo.
    explicit TeraAuto(const TeraMap* map = nullptr, const TeraTransform* trafo = nullptr);
    ~TeraAuto() override;

    // Type loaders: a read automaton when the next int is "AUTOC" (a failed
    // read destroys it and gives null); an empty automaton.
    static AceWrap* create(AceFile* file);
    static AceWrap* create_empty();

    // Copies map (identity when null) and replaces the phonetic
    // transformation by a clone of trafo (none when null). 0; -1 on failure.
    int init(const TeraMap* map, const TeraTransform* trafo);

    // Builds everything from the reader's (string, info) entries (any order).
    // map, when given, replaces the automaton's map; capacity is the load of
    // the transition arrays in percent; options are AutoBuildOption bits;
    // alias_reader (may be null) gives alias lines; temp_filename (may be
    // null) allows spilling the entries to temporary files, which are created
    // exclusively, owner-only, and removed when the build ends. The number of
    // paths of the main automaton, or -1 (check report). An AceException of
    // the automaton build passes through.
    int make(TeraReader* reader, const TeraMap* map, int capacity, int options, AceReporter* rep,
             TeraAliasReader* alias_reader, const char* temp_filename);

    int read(AceFile* file) override;
    int save_with_magic(AceFile* file) override;

    // ---- TeraAutoRecall ----
    int clean() override;
    const TeraMap* get_map() const override { return &mapConfig; }
    void print_stats(AceReporter* rep) const override;
    int resolve(TeraScanGraph* graph) const override;
    int resolve(TeraResult* result) const override;
    int resolve_phonetic(TeraScanGraph* graph) const override;
    int resolve_phonetic(TeraResult* result) const override;
    int add_aliases(TeraScanGraph* graph, int penalty) const override;
    int add_aliases(TeraResult* result, int penalty) const override;

    // ---- Accessors ----
    // trunc(100 / space * loaded) of the forward data; 0 when not built.
    int get_capacity() const;
    // The text of an entry; null without forward data.
    char* get_entry(int entry, AceAttach* arena) const;
    // The entry number of a text; 0 when absent or not built.
    int lookup(const char* text) const;
    // The entry number of text; with a positive one and count given, the
    // number of its infos and their address.
    int get_infos(const char* text, int* count, const unsigned** infos) const;
    // The text of the entry holding an info value (needs REVERSE); null when none.
    char* get_string(unsigned info, AceAttach* arena) const;
    // 0 for 0, -1 for -1, else the entry holding the info (-1 when none).
    int get_entry_of_info(unsigned info) const;
    bool has_reverse_info() const;
    // A new reader over the entries and their infos (delete it).
    TeraReader* get_reader() const;
    int get_num_paths() const { return forwardAutoData ? forwardAutoData->get_num_paths() : 0; }
    int get_flags() const { return static_cast<int>(flags); }
    const TeraAutoData* get_forward() const { return forwardAutoData; }
    const TeraAutoData* get_back() const { return backAutoData; }
    const TeraAutoData* get_phonetic() const { return phoneAutoData; }
    const TeraAutoData* get_phonetic_back() const { return phoneBackAutoData; }
    const AceIdMap* get_info_handle() const { return infoHandle; }

    // Test hook: spill the entry tree when it holds more than max_entries,
    // looked at every check_every strings (defaults 5000000 and 100000).
    static void set_spill_limits(int64_t check_every, int64_t max_entries);
    // Test hook: the spill files of the last build (removed by then).
    static int last_spill_count();

    // ---- Members ----
    uint32_t flags;                   // HAS_PHONETIC .. HAS_PHONE_BACK
    TeraMap mapConfig;                // the mapping of every stored or compared string
    AceIdMap* infoHandle;             // entry -> infos (owned)
    AceIdMap* phoneInfo;              // phonetic entry -> forward entries (owned)
    TeraTransform* trafo;             // the phonetic transformation (owned clone)
    AceIdMap* aliasMap;               // entry -> (alias entry, value) pairs (owned)
    TeraAutoData* forwardAutoData;    // owned
    TeraAutoData* backAutoData;       // owned
    TeraAutoData* phoneAutoData;      // owned
    TeraAutoData* phoneBackAutoData;  // owned
    int32_t* reverseToForward;        // [numPaths of backAutoData + 1 ... see numReverse]
    int32_t* phoneReverseToForward;   // the same for the phonetic pair
    uint32_t numReverse;              // entries of reverseToForward
    uint32_t numPhoneReverse;         // entries of phoneReverseToForward
    int mapped;                       // the two arrays lie in a mapped file

  private:
    struct Build;
    int make_internal(TeraAutoData** created, TeraReader* reader, const TeraMap* map, int capacity,
                      int options, AceReporter* rep, TeraAliasReader* alias_reader, const char* temp_filename,
                      AceBigTree<long long>* suffix, AceIdMap* info);
    int make_phonetic(TeraReader* reader, int capacity, int options, AceReporter* rep,
                      const char* temp_filename);
    // The backward automaton of the reversed entries of fwd and its mapping.
    int make_back(const TeraAutoData* fwd, TeraAutoData** back, int32_t** table, uint32_t* length,
                  int capacity, int options, AceReporter* rep);
    int read_block(AceFile* file);
    void init_sub_automata();
    void free_arrays();
};
