// DimeFulltext: the index behind the full-text field method.
//
// A full-text field holds, per record, an ID string naming a document: a file
// under the base directory file_loc, a byte offset into a file of texts each
// ended by a 0 byte ("name#offset"), or a string that a source transformation
// turns into the text. The structure indexes the words of every document:
//
//   idIndex      automaton of the distinct ID strings; its entry numbers are
//                the document numbers ("entries"); entry 0 is no document
//   singleIndex  automaton of the distinct words; a word's infos name its
//                posting list in one subindex each
//   infoHandle   one posting map per subindex: every occurrence of a word as
//                one 32-bit posting (local rank << pos_bits | position)
//
// and optionally the stored texts (for teasers and display), the length map
// (words + 1 per entry) and the permutation of entries by length that lets
// long and short documents share 32-bit postings in up to 32 subindexes.
//
// After make or read the structure is read-only: recalls may run on several
// threads at once. The one lazily built part (count_items) is built exactly
// once under a once-flag.
//
// Document ids are record data and are never trusted as paths: an absolute
// id, a ".." component or a NUL byte is refused with a warning, and files are
// opened beneath file_loc only (openat2 with RESOLVE_BENEATH, or a resolved
// prefix check and O_NOFOLLOW where openat2 is missing). A whole-file read is
// capped at kMaxDocumentBytes.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ace/container/id_map.h"
#include "ace/core/mem.h"
#include "ace/io/directory.h"
#include "ace/io/wrap.h"
#include "tera/auto/auto.h"
#include "tera/list/reader.h"
#include "tera/result/query.h"

class AceFile;
class AceReporter;
class DimeFulltext;
class DimeFulltextRecallOptions;
class TeraIndex;
class TeraMap;
class TeraResult;
class TeraTeaser;
class TeraTransform;

// Largest whole file read as one document (64 MiB); a longer file is read up
// to this size with a warning.
constexpr int64_t kFulltextMaxDocumentBytes = int64_t{64} << 20;
// Most subindexes of one structure.
constexpr int kFulltextMaxSubindexes = 32;
// Longest indexed word in bytes.
constexpr int kFulltextMaxWordBytes = 64;

// Whether a document id names a path beneath the base directory: false when
// it is absolute, has a ".." component or holds a NUL byte.
bool dime_fulltext_safe_id(const std::string& id);

// The word separators of map: the blank, and each of the 22 characters
// "+-.!;:,()<>{}[]\|#@%& and the double quote that map reads as the blank,
// without the bytes of add_sep (may be null). table holds 256 flags.
void dime_fulltext_separator_table(const TeraMap* map, const char* add_sep, uint8_t* table);

// How the postings of one subindex decode.
struct DimeFulltextSubindex {
    const int32_t* rank_to_entry = nullptr;  // permutation, or null: ranks are entries
    int32_t doc_bits = 0;                    // bit length of the subindex size
    int32_t pos_bits = 32;                   // 32 - doc_bits
    uint32_t doc_mask = 0;                   // ~pos_mask
    uint32_t pos_mask = 0xFFFFFFFFu;         // 2^pos_bits - 1
    int32_t first_rank = 0;                  // sum of the sizes of the earlier subindexes

    uint32_t rank_of(uint32_t p) const {
        return (pos_bits >= 32 ? 0u : p >> pos_bits) + static_cast<uint32_t>(first_rank);
    }
    uint32_t entry_of(uint32_t p) const {
        const uint32_t r = rank_of(p);
        return rank_to_entry ? static_cast<uint32_t>(rank_to_entry[r]) : r;
    }
    uint32_t position_of(uint32_t p) const { return p & pos_mask; }
};

// The bit length of x (0 for 0).
inline int dime_bitlen(uint64_t x) {
    return x ? 64 - __builtin_clzll(x) : 0;
}

// The query of full-text results: its display turns an ID string into the
// stored text of its document (base64 in mode 0), or a teaser of it with the
// query's matches marked (modes 1 and 3); mode 2 shows the ID string.
class FulltextQuery : public TeraQuery {
  public:
    // A query of mode over structure (may be null); teaser_map null gives a
    // teaser without map and maximum length 0 (the default tags).
    FulltextQuery(int mode, const DimeFulltext* structure, const TeraMap* teaser_map = nullptr,
                  const char* prefix = nullptr, const char* postfix = nullptr, int teaser_length = 0);
    ~FulltextQuery() override;

    bool check() override { return false; }
    int eval(const char*) override { return 0; }
    // The display of s (see above); s itself when anything is missing.
    const char* mark(const char* s, AceAttach* arena) override { return display(s, arena); }
    const char* display(const char* s, AceAttach* arena);
    // Mode 3 only: text (cut at its first '|') as a match of query word word.
    int add_match(const char* text, int word, int quality);

    int get_mode() const { return mode; }
    TeraTeaser* get_teaser() { return teaser.get(); }

  private:
    const DimeFulltext* structure;  // not owned; may be null
    std::unique_ptr<TeraTeaser> teaser;
    int mode;
};

// Reads the documents of the entries and hands out their words with their
// posting values (see the .cpp for the passes).
class DimeFulltextReader : public TeraReader {
  public:
    DimeFulltextReader(const TeraMap* map, const char* file_loc, const char* ignore, TeraReader* source,
                       const std::vector<DimeFulltextSubindex>* subindexes, AceReporter* rep,
                       TeraTransform* src_transform, const char* add_sep, int add_len, int32_t* length_map,
                       uint32_t num_entries, int word_limit);
    ~DimeFulltextReader() override;

    // The next word: *string the word, *info its posting value, *location its
    // subindex. 1, 0 at the end of the pass, or -1 after a document that
    // could not be read (the next call continues with the next document).
    int next(char** string, unsigned* info, int64_t* location) override;
    // Starts the next pass (keeps the word count of the finished one). 0.
    int rewind() override;
    int64_t size() override { return last_words; }
    int64_t last_pass_words() const { return last_words; }

    // Skip words (mapped keys), handed out with posting 0 at the start of
    // every pass and dropped from the documents.
    void set_skip_words(const std::map<std::string, int64_t>* tree);
    // Texts are stored into index (max_bytes > 0 cuts them), and the
    // distribution pass reads them back from there.
    void set_plain_text(TeraIndex* index, int64_t max_bytes);
    // The partition of the distribution pass.
    void set_partition(const std::vector<uint32_t>* sizes, const std::vector<int32_t>* rank_of_entry);
    // Multi-word alias phrases found in a text are handed out as words too.
    void set_multi_scanner(const TeraAuto* scanner) { multi_scanner = scanner; }
    // fetch 0: the distribution pass (stored texts are read back).
    void set_fetch(int value) { fetch = value; }

    int64_t length_total = 0;  // sum of the values recorded in the length map
    int32_t length_max = 0;    // their maximum
    int32_t last_entry = 0;    // last entry read
    int64_t texts_read = 0;    // documents fetched in this pass

    // The mapped form of word (the key of the skip and word trees).
    std::string key_of(const char* word) const;
    // The mapped key of the word handed out last.
    const std::string& last_key() const { return word_key; }
    const uint8_t* separator_table() const { return word_sep; }

  private:
    int next_text();
    int fetch_document(const char* id, std::string* text);
    int read_concatenated(const std::string& rel, long long offset, const char* id, std::string* text);
    void normalise(std::string* text);
    void finish_entry();
    void scan_aliases();
    void locate_subindex();

    const TeraMap* map;
    std::string file_loc;
    std::vector<std::string> ignored;
    TeraReader* source;
    const std::vector<DimeFulltextSubindex>* subindexes;
    AceReporter* rep;
    TeraTransform* src_transform;
    uint8_t word_sep[256];
    uint8_t add_sep[256];
    bool has_add_sep = false;
    int add_len;
    int32_t* length_map;
    uint32_t num_entries;
    int word_limit;
    const std::map<std::string, int64_t>* skip_tree = nullptr;
    std::map<std::string, int64_t>::const_iterator skip_iter;
    TeraIndex* plainText = nullptr;
    int64_t max_bytes = 0;
    const std::vector<uint32_t>* subindex_size = nullptr;
    const std::vector<int32_t>* rank_of_entry = nullptr;
    int fetch = 1;
    uint32_t entry = 0;
    uint32_t plain_next = 1;
    int position = 0;
    std::string text;
    size_t cursor = 0;
    int words_in_text = 0;
    bool have_text = false;
    const TeraAuto* multi_scanner = nullptr;
    std::vector<std::pair<std::string, int>> alias_queue;  // phrase, position
    size_t alias_next = 0;
    std::vector<std::string> part_queue;
    std::vector<std::string> part_keys;  // their mapped keys
    size_t part_next = 0;
    std::string word;
    std::string word_key;  // the mapped key of word
    int cur_subindex = 0;
    int64_t cur_start = 0;
    int64_t total_words = 0;
    int64_t last_words = -2000000;
    struct Cached;
    std::map<std::string, std::unique_ptr<Cached>> files;  // open files of concatenated texts
    int64_t use_counter = 0;
    int open_files = 0;
    AceDirectory dir;  // file_loc, opened once
};

class DimeFulltext : public AceWrap {
  public:
    // Bits of flags.
    enum { TEXTS = 1, SRC_TRANSFORM = 2, PHONETIC = 4, PERMUTED = 8 };

    DimeFulltext();
    ~DimeFulltext() override;

    // Stores the settings and initialises the word index with map. 0, or -1.
    int init(const TeraMap* map, const char* file_loc, const char* phonetics, const char* skip_words,
             const char* no_skip_words, const char* skip_words_export, const char* ignore, int skip,
             int exact_result, const char* src_transform, int max_stored, const char* add_sep, int add_len);
    // Copies exact_result and flags of another structure. 0.
    int configure(const DimeFulltext* other);

    // Builds from the entry reader's (ID string, record) pairs; make_opts bit
    // 1 stores texts, bit 2 allows suffix recall. The number of idIndex
    // entries, or -1 (check report; clean before reuse). Throws AceException
    // without file_loc and source transformation, and when the skip-word pass
    // cannot read a text of a concatenated file.
    int make(TeraReader* reader, int make_opts, TeraAliasReader* aliases, AceReporter* rep);

    // The ranked multi-word recall (call modes 3 and 4). 0.
    int recall(TeraResult* result, int mode, const DimeFulltextRecallOptions* options) const;
    // Single words (detect0..9 and detect). 0.
    int recall_single(TeraResult* result, int mode, const DimeFulltextRecallOptions* options) const;
    int scan_single(TeraResult* result, int mode, const DimeFulltextRecallOptions* options) const;
    // The query as an ID string (exact mode). 0.
    int recall_id_string(TeraResult* result) const;

    // The number of idIndex entries, or -1.
    int read(AceFile* file) override;
    int save_with_magic(AceFile* file) override { return save(file); }
    int save(AceFile* file);
    // Empties the structure. 1.
    int clean();

    // The ID string of the entry holding a record info; null when none.
    char* get_string(unsigned info, AceAttach* lat) const;
    // The word of a singleIndex entry; null when none.
    char* get_word(int entry, AceAttach* lat) const;
    // With stored texts, the number of singleIndex info keys; else -1.
    int num_words() const;
    // The singleIndex entries occurring in entry (once per occurrence).
    int get_count_items(unsigned entry, const unsigned** values) const;
    // False when a configured transformation must stay on its thread.
    bool transforms_flag() const;

    // The stored text of an entry (null when none).
    const char* stored_text(unsigned entry, AceAttach* lat) const;
    // The entry of an ID string (0 when none).
    int entry_of_id(const char* id) const { return idIndex.lookup(id); }
    // The record infos of an entry.
    unsigned infos_of_entry(unsigned entry, const unsigned** values) const;
    // Replaces the entry numbers of every candidate by their record infos.
    void resolve_result_infos(TeraResult* result) const;

    // ---- Accessors ----
    const TeraMap* get_map() const { return singleIndex.get_map(); }
    uint32_t get_flags() const { return flags; }
    uint32_t get_num_entries() const { return num_entries; }
    uint32_t get_num_subindexes() const { return num_subindexes; }
    uint32_t get_subindex_bits() const { return subindex_bits; }
    const std::vector<DimeFulltextSubindex>& get_subindexes() const { return subindexes; }
    const std::vector<uint32_t>& get_subindex_size() const { return subindex_size; }
    const AceIdMap& posting_map(int s) const { return infoHandle[static_cast<size_t>(s)]; }
    const TeraAuto& get_id_index() const { return idIndex; }
    const TeraAuto& get_single_index() const { return singleIndex; }
    const TeraAuto& get_phon_index() const { return phonIndex; }
    bool has_phonetic() const { return (flags & PHONETIC) && phonetics && phonIndex.get_forward(); }
    const TeraTransform* get_phonetics() const { return phonetics.get(); }
    // The phonetic form of a word (in lat); null without phonetics.
    char* phonetic_of(const char* word, AceAttach* lat) const;
    // Documents of a word blended with those of its phonetic form (scan recall).
    int32_t blended_docs(int word_entry, int32_t docs, int orig_weight) const;
    const int32_t* get_word_docs() const { return word_docs; }
    const int32_t* get_length_map() const { return length_map; }
    const int32_t* get_rank_to_entry() const { return rank_to_entry; }
    uint32_t get_avg_length() const { return avg_length; }
    int get_exact_result() const { return exact_result; }
    const uint8_t* get_separators() const { return separators; }
    const char* get_add_sep() const { return add_sep; }
    int get_add_len() const { return add_len; }
    bool has_texts() const { return (flags & TEXTS) && plainText; }
    bool suffix_enabled() const { return singleIndex.get_back() != nullptr; }
    int get_skip() const { return skip; }
    int64_t last_skip_total() const { return skip_total; }

    // The subindex partition of entries by their lengths (entry 0 first);
    // the number of subindexes, or -1 when more than 32 would be needed.
    int determine_partition(uint32_t k, int word_limit, std::vector<int32_t>* rank_of_entry);
    // Rebuilds the subindex descriptors from the sizes and the permutation.
    void rebuild_descriptors();

  private:
    friend class DimeFulltextTestAccess;
    int make_internal(TeraReader* reader, int make_opts, TeraAliasReader* aliases, AceReporter* rep);
    int read_internal(AceFile* file);
    void build_count_items() const;
    // The phonetic index over the words of the trees and the per-word counts
    // of documents of each phonetic form. 0, or -1.
    int make_phonetic(TeraReader* words, int auto_opts, TeraAliasReader* aliases, AceReporter* rep);
    // The word infos (subindex, posting list) of a singleIndex entry.
    template <class F>
    void for_each_posting_list(unsigned word_entry, F f) const;

    AceAttach mem;       // strings and copied arrays
    uint32_t flags = 0;  // TEXTS .. PERMUTED
    std::vector<DimeFulltextSubindex> subindexes;
    char* file_loc = nullptr;  // base directory of the documents
    char* ignore = nullptr;    // ignored extensions, comma-separated
    char* skip_words = nullptr;
    char* no_skip_words = nullptr;
    char* skip_words_export = nullptr;
    int32_t skip = 10;     // skip-word threshold in percent
    TeraAuto idIndex;      // ID strings (entries)
    TeraAuto singleIndex;  // words
    TeraAuto phonIndex;    // phonetic forms of the words (bit PHONETIC); infos: singleIndex entries
    std::unique_ptr<TeraIndex> plainText;  // normalised texts (bit TEXTS)
    int32_t max_stored = -1;               // KB limit of a stored text
    bool mapped = false;                   // arrays point into a mapped view
    mutable std::once_flag count_once;
    mutable std::unique_ptr<AceIdMap> count_items;
    int32_t* length_map = nullptr;  // per entry: words + 1
    uint32_t num_entries = 0;       // idIndex info keys (entry 0 included)
    int32_t exact_result = 1;
    std::unique_ptr<TeraTransform> src_transform;
    std::unique_ptr<TeraTransform> phonetics;
    char* add_sep = nullptr;
    int32_t add_len = 2;
    int32_t* word_docs = nullptr;    // per singleIndex entry: entries holding the word
    std::vector<int32_t> phon_docs;  // per singleIndex entry: entries holding a word of its phonetic form
    uint32_t num_word_docs = 0;
    uint32_t avg_length = 0;
    uint32_t num_subindexes = 1;
    uint32_t subindex_bits = 0;
    std::unique_ptr<AceIdMap[]> infoHandle;  // posting maps, one per subindex
    std::vector<uint32_t> subindex_size;
    uint8_t* separators = nullptr;                         // 256 flags
    int32_t* rank_to_entry = nullptr;                      // entry of each rank (bit PERMUTED)
    int64_t skip_total = 0;                                // fill_skip_words' total of the last build
    std::vector<int32_t> own_length, own_ranks, own_docs;  // owned arrays of a build or stream read
    std::vector<uint8_t> own_separators;
};

template <class F>
inline void DimeFulltext::for_each_posting_list(unsigned word_entry, F f) const {
    const AceIdMap* words = singleIndex.get_info_handle();
    if (!words || !infoHandle) return;
    const unsigned* infos = nullptr;
    const unsigned n = words->get(word_entry, &infos);
    for (unsigned i = 0; i < n; i++) {
        const unsigned info = infos[i];
        const unsigned s = subindex_bits ? info >> (32 - subindex_bits) : 0;
        const unsigned local = subindex_bits ? info & ((1u << (32 - subindex_bits)) - 1) : info;
        if (s >= num_subindexes) continue;
        const unsigned* postings = nullptr;
        const unsigned count = infoHandle[s].get(local, &postings);
        f(s, postings, count);
    }
}

// Detected skip words of a reader pass (see the .cpp). The total count of the
// detected skip words, or 0.
int64_t fill_skip_words(std::map<std::string, int64_t>* skip_tree, DimeFulltextReader* reader, int threshold,
                        const char* skip_file, const char* noskip_file, const char* export_file,
                        AceReporter* rep, int64_t* records_out = nullptr);
