// TeraQuery: the compare-and-mark object behind every recall. A query rates a
// candidate, given as a string or as an integer key, with a quality (0..255)
// and marks in a candidate string what matched. Results keep the query that
// produced their candidates, so that candidates found later are rated the
// same way.
//
// Reference counting: a new query has count 0, which stands for one holder.
// Whoever stores a query it did not create retains it; every holder releases
// it once, and the release that finds count 0 deletes the query. A negative
// count marks a query that release never deletes (a static or stack object).
//
// The queries of the text level:
//   TeraStandardQuery   one TeraWord matcher per comparison mode (or the
//                       words of a query holding "|" compared as TeraWords)
//   TeraPhoneticQuery   a literal and a phonetic query mixed by weight
//   TeraWordListQuery   the candidate compared with joins of a word list
//   TeraBestOfQuery     the best of several queries
//   FalseQuery, TrueQuery  rate everything 0 or 255
//
// Rating does not change a query (the keys-supported flag of a best-of query
// only ever goes from 1 to 0), so any number of threads may rate with one
// query; scratch memory comes from arenas local to each call.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "ace/core/mem.h"
#include "tera/compare/eval.h"
#include "tera/compare/word.h"

class TeraMap;
class TeraResult;
class TeraTransform;
class TeraWord;
class TeraWords;

// An upper bound of a query's ratings from a text's token counts by class
// (TeraWord::pack_counts), without the text: the best of its parts'
// TeraWord::count_bound (a query of several words has a part each), 0 for an
// empty query. Made by TeraQuery::count_bound for one class table.
struct TeraCountBound {
    static constexpr int MAX_PARTS = 8;
    TeraWord::CountPattern parts[MAX_PARTS];
    int numParts = 0;
    bool emptyQuery = false;  // a part rates every text 0
    // The bound for the counts; -2 for counts 0 or a bound without parts.
    int bound(uint64_t counts) const;
};

class TeraQuery {
  public:
    // Queries come from the kernel allocator.
    static void* operator new(size_t size) { return AceMem::operator new(size); }
    static void operator delete(void* p) { AceMem::operator delete(p); }

    TeraQuery() = default;
    // Slot 0.
    virtual ~TeraQuery();
    TeraQuery(const TeraQuery&) = delete;
    TeraQuery& operator=(const TeraQuery&) = delete;

    // Slot 1. A yes/no property read by the session's field logic; false for
    // every query of the text level.
    virtual bool check();
    // Slot 2. The quality of the candidate with that key; -2 when the query
    // cannot rate candidates by key (the caller then fetches the string and
    // calls eval). The base answers -2.
    virtual int eval_id(int key);
    // Slot 3. The quality of the candidate string (0..255; -1 or 0 for no
    // match). The base answers -2.
    virtual int eval(const char* s);
    // Slot 4. A text showing what matched in s, allocated in arena, or s
    // itself. The base returns s.
    virtual const char* mark(const char* s, AceAttach* arena);
    // Slot 5. Null when the query gives no bounds; else a key: queries of
    // the same key give every string the same signature, so that a caller
    // may keep the signatures of its strings across such queries. The base
    // answers null.
    virtual const void* bound_key() const;
    // Slot 6. The signature of s that bound reads; 0 for none. The base
    // answers 0.
    virtual uint64_t signature(const char* s);
    // Slot 7. An upper bound of eval(s) for every s of that signature, found
    // without rating (no string is rated above it); -2 when the query gives
    // none. The base answers -2.
    virtual int bound(uint64_t signature);

    // Slot 8. Adds to *out the parts by which bound(signature) would bound
    // a text, for texts counted in the classes classOf gives
    // (TeraCountBound): true when every text then has a bound at least its
    // rating, false (out then unusable) when the query gives none. The base
    // answers false.
    virtual bool count_bound(const unsigned char* classOf, TeraCountBound* out) const;

    // Raises count by one unless it is negative; returns the query.
    TeraQuery* retain();
    // Lowers count by one when it is above 0; deletes the query when it is 0.
    // Returns true when the query was deleted.
    bool release();

    std::atomic<int32_t> count{0};  // holders minus one; negative: never deleted
};

// Rates everything 0 and marks nothing.
class FalseQuery : public TeraQuery {
  public:
    bool check() override { return false; }
    int eval_id(int) override { return 0; }
    int eval(const char*) override { return 0; }
};

// Rates everything 255 and marks nothing.
class TrueQuery : public TeraQuery {
  public:
    bool check() override { return false; }
    int eval_id(int) override { return 255; }
    int eval(const char*) override { return 255; }
};

// A query string compared by one comparison mode: EXACT compares the mapped
// tokens (the star matching any rest, "?" any one token); the Levenshtein
// family (LEVENSHTEIN ... EXTEND, FRONT, BACK, MID) compiles a query holding
// "|" into TeraWords and rates a candidate by its best word; every other
// mode compiles the whole query into one TeraWord. The routine is chosen at
// construction.
class TeraStandardQuery : public TeraQuery {
  public:
    // A comparison routine: the rating of candidate s (not null).
    using Routine = int (*)(const TeraStandardQuery& query, const char* s);

    // Builds the query of text for mode and model (a TeraEval::Model, -1 for
    // raw matcher values) through map (not owned; null: texts are token
    // strings). options: NO_GLOB (1) compiles and reads without special
    // codes, TRANSPOSE (2) lets a swap of two adjacent tokens cost 1; bits 4,
    // 8 and 16 are only passed on to the marks; other bits are dropped. A
    // null text or an unknown mode gives a query without pattern (rating -1).
    TeraStandardQuery(const char* text, int mode, int model, const TeraMap* map, int options);
    // Frees the word, the alternatives and the arena.
    ~TeraStandardQuery() override;

    // -2: candidates are rated by their strings.
    int eval_id(int key) override;
    // 0 for a null s; -1 for a query without pattern; 0 for an empty query;
    // else the routine's rating.
    int eval(const char* s) override;
    // Bounds are given for LEVENSHTEIN over one word (no alternatives) with a
    // model that rises with the match: the key is the map (the queries of a
    // map share the signatures TeraWord::text_signature gives), the bound the
    // word's (TeraWord::leven_bound), 0 for an empty query.
    const void* bound_key() const override;
    uint64_t signature(const char* s) override;
    int bound(uint64_t signature) override;
    // The word's count pattern where bound gives bounds.
    bool count_bound(const unsigned char* classOf, TeraCountBound* out) const override;
    // s and the marks of the mode's marking joined by "!" in arena; s itself
    // for modes without marking, for a query compiled as alternatives (there
    // is no single word to mark with), a null s or a null arena.
    const char* mark(const char* s, AceAttach* arena) override;

    const char* get_text() const { return text; }
    int get_mode() const { return mode; }
    int get_model() const { return model_number; }
    int get_options() const { return options; }
    const TeraMap* get_map() const { return map; }
    const TeraWord* get_word() const { return word; }
    const TeraWords* get_alternatives() const { return alternatives; }
    TeraModelFunc get_model_func() const { return model; }

  protected:
    AceAttach arena;                         // owns text and mapped
    char* mapped = nullptr;                  // EXACT: the query as tokens
    TeraWord* word = nullptr;                // the compiled query, owned
    TeraWords* alternatives = nullptr;       // the words of a query holding "|", owned
    Routine word_routine = nullptr;          // rates with word
    Routine alternatives_routine = nullptr;  // rates with alternatives
    TeraModelFunc model = nullptr;           // quality form of the model; null: raw values
    int options = 0;                         // the caller's options masked to 0x1f
    char* text = nullptr;                    // the query string, in arena
    const TeraMap* map = nullptr;            // not owned
    int mode = 0;                            // TeraEval::Mode
    int model_number = -1;                   // TeraEval::Model
    int mark_options = 0;                    // options handed to the marks
    bool bounds = false;                     // bound_key is not null

  private:
    // EXACT: mapped against the tokens of s.
    int eval_exact(const char* s) const;
};

// A literal and a phonetic query mixed: the phonetic rating (of the
// transformed candidate, when a transformation is set) and the literal one
// are kept within 10 of each other, then mixed by TeraEval::max_phonetic_diff
// with weight percent on the literal rating.
class TeraPhoneticQuery : public TeraQuery {
  public:
    // Retains both queries (either may be null: it rates 0); the
    // transformation is not owned and must outlive the query.
    TeraPhoneticQuery(TeraQuery* literal, TeraQuery* phonetic, int weight, TeraTransform* transform);
    // Releases both queries.
    ~TeraPhoneticQuery() override;

    int eval_id(int key) override;  // -2
    int eval(const char* s) override;

  private:
    TeraQuery* literal;        // retained
    TeraQuery* phonetic;       // retained
    int weight;                // percent of the literal rating
    TeraTransform* transform;  // applied before the phonetic rating; not owned; may be null
};

// A list of words against which a candidate is rated with the roles
// exchanged: the candidate is the pattern, and the joins of consecutive words
// (one blank between them) whose token length lies within 4 of the
// candidate's are the texts compared in LEVENSHTEIN mode.
class TeraWordListQuery : public TeraQuery {
  public:
    // The n words (copied; null words count as empty); model is exchanged by
    // TeraEval::swap_model. map is not owned.
    TeraWordListQuery(const TeraMap* map, int model, int n, const char* const* words, int options);
    // The words of text split at every blank (blanks + 1 words).
    TeraWordListQuery(const TeraMap* map, int model, const char* text, int options);

    int eval_id(int key) override;  // -2
    // The best rating of a qualifying join (stopping at 255); 0 when none
    // qualifies or s is null.
    int eval(const char* s) override;

    int get_num_words() const { return num_words; }
    int get_model() const { return model_number; }

  private:
    void init(int n, const char* const* list);

    AceAttach arena;          // owns words and lengths
    const TeraMap* map;       // not owned
    int model_number;         // the exchanged model
    int num_words = 0;        // number of words
    char** words = nullptr;   // the words, in arena
    int* lengths = nullptr;   // their token lengths (without special codes)
    int64_t buffer_size = 1;  // bytes of all words joined by blanks, with the NUL
    int options;              // passed to the compared standard queries
};

// The best of several queries.
class TeraBestOfQuery : public TeraQuery {
  public:
    // No query: a new FalseQuery; one query: that query, retained (a
    // FalseQuery for a null one); more: a new best-of query that retains
    // every query (null entries are kept and skipped).
    static TeraQuery* create(TeraQuery* const* queries, int n);
    // The optional first query and the non-null queries of the list,
    // combined as create does (every query retained once).
    static TeraQuery* from_queries(TeraQuery* first, int n, TeraQuery* const* queries);
    // The optional first query and the non-null queries of the n results
    // (null results skipped), combined as create does.
    static TeraQuery* from_results(int n, TeraResult* const* results, TeraQuery* first);

    // Releases every sub-query.
    ~TeraBestOfQuery() override;

    // The largest rating of the sub-queries by key; -2 (from then on for
    // good) as soon as one of them cannot rate by key; -1 without sub-query.
    int eval_id(int key) override;
    // The largest rating of the sub-queries; -1 without sub-query.
    int eval(const char* s) override;
    // The key of the sub-queries when there is one and all have the same
    // key, else null; the signature of the first; the largest bound of the
    // sub-queries (-2 as soon as one gives none).
    const void* bound_key() const override;
    uint64_t signature(const char* s) override;
    int bound(uint64_t signature) override;
    // The parts of every sub-query (false as soon as one gives none).
    bool count_bound(const unsigned char* classOf, TeraCountBound* out) const override;
    // The marks of every sub-query joined by "|" (the empty text for a null
    // sub-query or one that gave none); the empty text when none gave any.
    const char* mark(const char* s, AceAttach* arena) override;

    int get_num_queries() const { return num_queries; }
    TeraQuery* get_query(int i) const { return i >= 0 && i < num_queries ? queries[i] : nullptr; }

  private:
    TeraBestOfQuery(TeraQuery* const* list, int n);

    AceAttach arena;                     // owns the array of queries
    TeraQuery** queries = nullptr;       // retained; entries may be null
    int num_queries = 0;                 // number of entries
    std::atomic<int> keys_supported{1};  // 0 once a sub-query could not rate by key
};

// An inner query that tells exact matches apart: where the inner query rates
// 255, a candidate that is not byte for byte the query text gets 254.
class TeraForceExactQuery : public TeraQuery {
  public:
    // The string of the candidate with a key, in arena (null when there is none).
    using Fetch = std::function<const char*(int key, AceAttach* arena)>;

    // Retains inner (null: every rating is -1); copies text (null reads as "").
    TeraForceExactQuery(TeraQuery* inner, const char* text, Fetch fetch);
    // Releases the inner query.
    ~TeraForceExactQuery() override;

    // The inner rating of the key; 254 for 255 when the fetched string is not
    // the query text (or cannot be fetched). -2 when the inner query cannot
    // rate by key.
    int eval_id(int key) override;
    // The inner rating of s; 254 for 255 when s is not the query text.
    int eval(const char* s) override;
    // The inner query's key, signature and bound (the exact text's 255
    // included); null, 0 and -2 without inner query.
    const void* bound_key() const override;
    uint64_t signature(const char* s) override;
    int bound(uint64_t signature) override;
    // The inner query's marks.
    const char* mark(const char* s, AceAttach* arena) override;

  private:
    TeraQuery* inner;  // retained; may be null
    AceAttach arena;   // owns text
    char* text;        // the query text
    Fetch fetch;       // candidate string by key; may be empty
};

// A set of record ids: a candidate is its id written in decimal.
class DareHitQuery : public TeraQuery {
  public:
    // Copies the n ids (sorted ascending; a null list counts as empty).
    DareHitQuery(const unsigned* ids, int n);

    // 255 when s, read as a decimal unsigned number, is one of the ids; 0
    // otherwise (also for a null s, a text without leading digits or a
    // number above 2^32 - 1).
    int eval(const char* s) override;

    int get_num_ids() const { return num_ids; }

  private:
    AceAttach arena;          // owns ids
    unsigned* ids = nullptr;  // ascending
    int num_ids = 0;
};

// The query words of a multi-word evaluation: per word its text normalised
// through the map and a TeraWord compiled from the word as given.
struct TeraQueryWords {
    TeraQueryWords() = default;
    ~TeraQueryWords();  // deletes the compiled words
    TeraQueryWords(const TeraQueryWords&) = delete;
    TeraQueryWords& operator=(const TeraQueryWords&) = delete;

    const TeraMap* map = nullptr;   // not owned; null: words are copied as they are
    int num_words = 0;              // words set
    int capacity = 0;               // room of the arrays (twice the words set)
    char** words = nullptr;         // normalised texts, in arena
    TeraWord** compiled = nullptr;  // owned, one per word
    AceAttach arena;                // owns the texts and the arrays
};

// Fills holder with the n words (null words read as ""): count n, capacity
// 2n, each word normalised with the holder's map (TeraMap::normalize; a plain
// copy without a map) and compiled as a TeraWord of the word as given. The
// words held before are dropped. Returns n (0 for n <= 0 or a null list); -1
// for a null holder.
int set_query_words(TeraQueryWords* holder, int n, const char* const* words);

// A free-form query rated part by part, for fields whose hits are amortized
// over the parts of the query: a record is rated from the value each part
// reached in it, without comparing strings again.
class TeraAmortizedQuery {
  public:
    virtual ~TeraAmortizedQuery() = default;
    // values holds one value per query part (0 where the part did not hit),
    // info is the record's info value and every value is divided by divisor.
    // The record's quality, 0..255.
    virtual int evaluate(const int* values, unsigned info, int divisor) = 0;
    // Fetches ahead what evaluate reads of the record of info, step 0 first
    // and step 1 a little later (nothing by default).
    virtual void prefetch(unsigned info, int step) const {}
};
