// TeraEdit: the edit-distance dictionary of the text level, stored under the
// magic "EDITC".
//
// Strings carrying 32-bit info values are mapped into token strings and kept
// column-wise: the slots are ordered by token length (length 0 first), cut
// into blocks of 64, and for every token value a bit module (TeraModule)
// records, per block and position, which of the block's 64 slots hold that
// token there. A recall compares a query with 64 slots at a time.
//
// Slots of length L are lengthSum[L-1] .. lengthSum[L]-1 (length 0 from 0).
// Block b's words start at sectionStart[b] in every module and are as many as
// the greatest length of its slots. With `aligned` each length's slot count is
// a multiple of 64 (spare slots without strings fill it up). A filtered
// dictionary keeps no bit modules: its length filter (filterEdit) replaces them.
//
// Optional parts: the string table (stringHandle, slot -> token string) with
// the sorted slot array for exact lookup, the info map (slot -> infos, and the
// reverse map with REVERSE), the alias map (slot -> pairs of related slot and
// penalty), the phonetic transformation and its sub-dictionary (phoneEdit,
// whose infos are slots of this dictionary).
//
// A built or read dictionary is never changed by a search, so any number of
// threads may search it at once; building, reading and cleaning need
// exclusive use. A dictionary read from a mapping points into it.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "ace/core/mem.h"
#include "ace/io/wrap.h"
#include "tera/compare/eval.h"
#include "tera/edit/module.h"
#include "tera/result/splitter.h"
#include "tera/text/map.h"

class AceIdMap;
class AceReporter;
class TeraAliasReader;
class TeraFilter;
struct TeraFilterLevels;
class TeraIndex;
class TeraNearCodes;
class TeraQuery;
class TeraReader;
class TeraResult;
class TeraScanGraph;
class TeraTransform;
template <class T>
class TeraBigTree;

class TeraEdit : public AceWrap {
  public:
    static constexpr const char* TYPE_NAME = "TeraEdit";

    // Presence bits of flags.
    // HAS_COUNTS is a stored bit only: the filter block is followed by the
    // slots' token counts (TeraFilter::save_counts); a file without it opens
    // with no counts.
    enum {
        HAS_INFO = 0x20,
        HAS_STRINGS = 0x40,
        HAS_ALIASES = 0x80,
        HAS_PHONETIC = 0x100,
        HAS_COUNTS = 0x200
    };
    // Build options of make.
    enum EditBuildOption { NO_STRINGS = 1, COMPACT = 2, ALLOW_ALT = 4, REVERSE = 8 };
    // Recall options.
    enum EditRecallOption {
        NO_GLOB = 1,
        TRANSPOSE = 2,
        NO_ALIAS = 4,
        DONT_RESOLVE = 8,
        SPLIT_AT_UNMAPPED = 16,
        USE_SEGMENT = 32,
        // The caller reads none of the dictionary's texts (of a resolved
        // result only what follows a "|", giving every candidate a string of
        // its own): post_process leaves the texts unmade where no pass of its
        // own reads them (see post_process).
        TEXTS_REPLACED = 64
    };
    // The greatest filter group exponent a build accepts.
    static constexpr int MAX_FILTER_LOG = 5;

    // Dictionaries come from the kernel allocator.
    static void* operator new(size_t size) { return AceMem::operator new(size); }
    static void operator delete(void* p) { AceMem::operator delete(p); }

    // An empty dictionary: empty map, every other member zero or absent.
    TeraEdit();
    // clean, then the transformation; the map and the AceWrap part last.
    ~TeraEdit() override;

    // Type loader: a dictionary read from the file when the next int is the
    // magic "EDITC" (a failed read destroys it and gives null); else null
    // without moving.
    static AceWrap* create(AceFile* file);
    static AceWrap* create_empty();

    // ---- Life cycle ----

    // Copies map (may be null: the map is cleared) into mapConfig, sets
    // numModules to its token count, clears flags and, with trafo, keeps a
    // clone as phoneCoding (HAS_PHONETIC). 0; -1 when copying or cloning fails.
    int init(const TeraMap* map, const TeraTransform* trafo);
    // Frees everything built (arrays unless mapped), clears HAS_INFO,
    // HAS_STRINGS and HAS_ALIASES and zeroes the counts; keeps mapConfig,
    // numModules, phoneCoding and HAS_PHONETIC.
    void clean();

    // ---- Stored form ----

    // Reads an "EDITC" block (the magic first). numEntry (0 for an empty
    // block); -1 with a check report on any failure (a damaged block never
    // reads out of bounds).
    int read(AceFile* file) override;
    // Writes the block. 0.
    int save_with_magic(AceFile* file) override;

    // ---- Build (TeraEditBuilder, edit_builder.h) ----

    // Builds the dictionary from the reader's (string, info) entries; see the
    // build options above. filter 0 builds bit modules; filter 1 ..
    // MAX_FILTER_LOG clusters each length's slots into groups of 2^filter and
    // builds the length filter over them (a negative filter means 3, ALLOW_ALT
    // forces 0, a filtered build keeps its string table); filter >
    // MAX_FILTER_LOG is refused with -1 before any work. The clustering runs on
    // the number of threads the trace switch NUM_THREADS_EDIT_MAKE gives. max 0 means
    // no length limit, else longer strings are left out and maxLength is
    // max + 1. alias_reader may be null. numEntry, or -1 (check report).
    int make(TeraReader* reader, const TeraMap* map, int filter, int refine, int options, int max,
             AceReporter* rep, TeraAliasReader* alias_reader);
    // The OR of the given build flags (the bindings' flag list).
    static int make_options(int noStrings, int compact, int allowAlt, int reverse) {
        return (noStrings ? NO_STRINGS : 0) | (compact ? COMPACT : 0) | (allowAlt ? ALLOW_ALT : 0) |
               (reverse ? REVERSE : 0);
    }

    // ---- Accessors ----

    // The text of a slot (its token string unmapped) in arena; null for a
    // slot outside the dictionary, no string table or no arena.
    char* get_entry(int slot, AceAttach* arena) const;
    // The text of the slot holding info (through the reverse info map); null
    // without one or for an unknown value.
    char* get_string(unsigned info, AceAttach* arena) const;
    // A callable with the behaviour of get_entry.
    std::function<char*(int, AceAttach*)> get_string_hook() const;
    // Resolves the result's slot candidates into infos through infoHandle and
    // stringHandle: its code; 0 without infoHandle; -1 for a null result.
    int resolve(TeraResult* result) const;
    // False when no slot's text can hold the character "|": every token
    // that maps back to it is an ordinary token whose bit module (the
    // filter's in a filtered dictionary) keeps nothing, so that no slot
    // holds it. True otherwise.
    bool texts_may_hold_bar() const;
    int get_max_length() const { return maxLength; }
    int get_num_entries() const { return static_cast<int>(numEntry); }
    AceIdMap* get_info_handle() const { return infoHandle; }
    const TeraMap* get_tera_map() const { return &mapConfig; }
    // Copies mapConfig into map. 0; -1 for a null map.
    int get_map_config(TeraMap* map) const;
    int get_num_modules() const { return numModules; }
    int is_aligned() const { return aligned; }
    int get_filter_log() const { return filterLog; }
    const TeraEdit* get_phone_edit() const { return phoneEdit; }
    const TeraTransform* get_phone_coding() const { return phoneCoding; }

    // ---- Reports and exports ----

    // The structure dump (map, string table statistics, lengths, module
    // sizes, filter, info map, phonetic part). 0.
    int print(AceReporter* rep) const;
    // Per module density lines and the token statistics. 0; -1 on allocation failure.
    int stats(AceReporter* rep) const;
    // Writes "%08x\t%s\n" lines for every slot with a text: mode 0 one per info
    // value, mode 1 the info count, other modes the slot. The number of lines;
    // an empty file and 0 without a string table; -1 when path cannot be
    // created.
    int write(const char* path, int mode) const;
    // Writes the filter rows of a filtered dictionary; 0 without a filter.
    int write_filter(const char* path) const;

    // ---- Recall and lookup (edit_recall.cpp) ----
    //
    // Every search adds candidates to result (its query text, minimum
    // quality, candidate count and distance apply) and never changes the
    // dictionary. A failure returns -1 with a check report unless said
    // otherwise; the result then holds what was added before the failure.

    // Recalls the entries resembling result->query_text in comparison mode
    // mode (TeraEval modes; EXACT and WILDCARD are told apart by the query's
    // glob tokens) under quality model model, over the token lengths len_min ..
    // len_max (0 or out of range: all). options: EditRecallOption bits
    // (USE_SEGMENT runs segment_recall instead). Sets the result's query,
    // then runs the texts, phonetic (orig_weight < 100: the weight of the
    // literal part), alias and resolve passes. 0 (also for an empty query or
    // dictionary, or when no length can reach the minimum); -2 for a null
    // result; -4 (with a message to rep) for COVER, CLOSE, BACK or MID on an
    // unaligned dictionary; -1 on failure.
    //
    // The phonetic pass blends by TeraEval::max_phonetic_diff, which first
    // pulls the two qualities to within the trace switch MAX_PHONETIC_DIFF
    // (30 when unset) of each other: a candidate found only through its code
    // gets a literal quality of at least its phonetic quality minus that
    // bound. With the default weight 50 and bound 30 a word that merely
    // shares the query's code (255) lands at 240, above every literal
    // candidate of one edit in a word of up to 8 tokens. For ranking
    // spelling corrections a literal weight of about 95 with a bound of
    // about 100 ranks best (bench/edit_recall's ranked configuration).
    int recall(TeraResult* result, int mode, int model, int len_min, int len_max, int options,
               int orig_weight, AceReporter* rep) const;
    // recall without its finishing passes when the query goes to an
    // evaluation of the entries: then *evaluated is set and the result holds
    // the evaluation's unresolved candidates (slots) for post_process.
    // Queries answered otherwise (exact and wildcard lookups, a query of one
    // position, or none at all) are answered as recall answers them, with
    // *evaluated false. The code as recall's.
    // any_order: the caller reads the candidates without their order within
    // a quality.
    // keep (null: none): a filtered evaluation in one pass leaves its marks
    // there (see LiteralMarks).
    struct LiteralMarks;
    // The slots an evaluation through the near codes hands over instead of
    // adding them to its empty result, for a caller that maps them to slots
    // of another dictionary at once (the phonetic pass): those the result
    // would keep, as slot << 8 | quality, best quality first. taken: they
    // were handed over (the result stays empty then); otherwise the result
    // holds the candidates as ever.
    struct HandedSlots {
        std::vector<uint64_t> slots;
        bool taken = false;
    };
    int recall_eval(TeraResult* result, int mode, int model, int len_min, int len_max, int options,
                    AceReporter* rep, bool* evaluated, bool any_order = false, LiteralMarks* keep = nullptr,
                    HandedSlots* handed = nullptr) const;
    // recall over every length, without options, orig_weight 50.
    int recall_default(TeraResult* result, int mode, int model, AceReporter* rep) const;
    // What one evaluation compares, as recall works it out: the mapped query,
    // the comparison, the narrowed length range and the counter width.
    struct EvalPlan {
        const char* tokenstr = nullptr;  // the query mapped through mapConfig
        int query_len = 0;               // its length, a group of alternatives counting as one
        int mode = 0;                    // TeraEval mode
        int model = 0;                   // TeraEval model
        int options = 0;                 // EditRecallOption bits (TRANSPOSE chooses the kernel)
        int min_value = 0;               // the least quality a candidate needs (the filter's bound)
        int bits = 6;                    // counter width of the kernels
        int len_min = 1;                 // the shortest entry length compared
        int len_max = 0;                 // the longest entry length compared
        int max_add = 0;                 // the longer of query and longest entry
        int first = 0;                   // full evaluation: the first block
        int last = 0;                    // full evaluation: behind the last block
        // Filtered evaluation: the distance levels of this query made before,
        // from which the filter takes the marks they reach (null: none).
        const TeraFilterLevels* levels = nullptr;
        // Filtered evaluation: the groups the filter marks for this higher
        // minimum were evaluated before and are left out (0: none).
        int skip_min = 0;
        // The caller reads the candidates without their order within a
        // quality (a phonetic pass that sorts them by slot).
        bool any_order = false;
        // Filtered evaluation: the filter's marks of an evaluation that
        // rates every marked group at min_value in one pass are kept here
        // (null: not kept).
        LiteralMarks* keep = nullptr;
        // The near codes' evaluation hands its slots over here instead of
        // adding them to the result (null: added).
        HandedSlots* handed = nullptr;
    };
    // The marks of a filtered evaluation at min_value over the lengths
    // len_min .. len_max (as TeraFilter::recall gives them), kept for the
    // passes after it: an entry of those lengths whose group is not marked
    // rates below min_value against the query, and one of the other lengths
    // cannot reach it at all. The phonetic pass bounds the literal rating of
    // the entries it finds by them. marks null: nothing kept.
    struct LiteralMarks {
        AceAttach arena;                  // the marks
        const uint64_t* marks = nullptr;  // one word per filter block from first_block(len_min) on
        int len_min = 1;
        int len_max = 0;
        int query_len = 0;  // of the mapped query the marks are of
        int min_value = 0;
        // The result's minimum when the literal evaluation began (the
        // caller's, or the filter's floor of 128; none: not known); the
        // candidate limit may raise the result's minimum above it during the
        // evaluation.
        std::optional<int> start_min;
        // The result held no candidate when the evaluation began, so it
        // holds every slot the evaluation offered it at the minimum it ends
        // with or above (the limits only refuse below that minimum).
        bool holds_every_offer = false;
        TeraModelFunc model = nullptr;
        // The distance bound one edit beyond the marks' (null: not kept):
        // for length L with deeper[L] >= 0 an entry whose group lies more
        // than max(query_len, L) - deeper[L] edits from the query, as the
        // filter's distance bound of that kernel (kernel_mode,
        // kernel_options) over tokenstr finds, shares fewer than deeper[L]
        // matches with it (TeraFilter::recall).
        const int* deeper = nullptr;  // [len_max + 1]
        const char* tokenstr = nullptr;
        int kernel_mode = -1;
        int kernel_options = 0;
    };
    // The bit-module evaluation of an unfiltered dictionary over the blocks
    // plan.first .. plan.last - 1 (lengths up to plan.len_max; the caller
    // narrowed the blocks to the lengths and qualities in reach, so
    // plan.min_value and plan.len_min are not read). Adds the candidates
    // unresolved (slot numbers). 0; -1 for bad arguments or a failed kernel.
    int full_eval(const EvalPlan& plan, TeraResult* result, AceReporter* rep) const;
    // The query object that rates strings as recall does (with the phonetic
    // part when the dictionary has a phonetic transformation; a query the
    // coder refuses gets an empty phonetic part). The caller releases it.
    TeraQuery* create_query(const char* query, int mode, int model, int options, int orig_weight) const;
    // The alias pass: the related slots of every unresolved candidate, with
    // their penalties. 0 (nothing to do with NO_ALIAS, no alias map or a
    // resolved result); -1 for a null result; else the pass's code.
    int add_aliases(TeraResult* result, int options) const;
    // Texts, phonetic (when phonetic and orig_weight < 100), alias and
    // resolve (unless DONT_RESOLVE) passes. 0; -1 for a null result or a
    // failed pass. With TEXTS_REPLACED, a recall that neither blends
    // phonetics nor adds aliases makes no texts when it is not resolved, and
    // when it is, none when no slot's text can hold a "|" (the resolution
    // reads a text only for what follows one); then the candidates of the
    // slots whose infos a resolution may pass on as they are keep their
    // texts (see keeps_text).
    // literal: the marks the result's evaluation kept (null: none).
    int post_process(TeraResult* result, int options, int orig_weight, int mode, int model, AceReporter* rep,
                     bool phonetic, const LiteralMarks* literal = nullptr) const;
    // True when every ordinary token of mapConfig maps back to itself alone
    // from its own character (then the text of a stored token string maps to
    // that string again). Worked out on first use and kept.
    bool tokens_round_trip() const;
    // Exact lookup of a token string through the sorted slot array (without
    // string table or sorted array: wildcard), then the alias and resolve
    // passes. 0; -1 for a null result or an empty token string.
    int exact(TeraResult* result, const char* tokenstr, int options) const;
    // Glob lookup ("?" any token, "*" any run, groups) over the bit modules,
    // or through the length filter of a filtered dictionary, then the texts,
    // alias and resolve passes. 0 (also when nothing can match); -1 for a
    // null result, an empty token string or missing parts.
    int wildcard(TeraResult* result, const char* tokenstr, int options) const;
    // Recall of a query with segmentation separators ("!": the token before
    // it, or the two after it) over the bit modules of an unfiltered
    // dictionary. Sets the result's query. 0 (also for a token string of less
    // than two bytes, a dictionary without bit modules or no length that can
    // reach the minimum); -2 for a null result; -1 on failure.
    int segment_recall(TeraResult* result, int mode, int model, int len_min, int len_max, int options) const;

    // ---- Filtered dictionaries (edit_slim.cpp) ----

    // The evaluation of a filtered dictionary (or of one without bit
    // modules): the filter marks the groups over plan.len_min ..
    // plan.len_max that may reach plan.min_value, their strings are
    // re-evaluated. Adds unresolved candidates. plan.max_add, plan.first and
    // plan.last are not read. 0; -1 for a mode or model the re-evaluation
    // cannot run, or a failed step.
    int slim_eval(const EvalPlan& plan, TeraResult* result, AceReporter* rep) const;
    // slim_eval for a result that keeps only the candidates within its
    // max_dist of the best quality: when that distance leaves room above
    // plan.min_value, a first evaluation from 255 - max_dist looks for the
    // best candidate; when it finds one, the entries are evaluated from best
    // - max_dist on instead of from plan.min_value (the candidates kept are
    // the same, the filter marks far fewer groups; for a best of 255 the
    // first evaluation is that one and is kept). Otherwise, and for a
    // result that holds candidates already, slim_eval as it is. The result's
    // best_rejected is then at least one below where the evaluation started.
    int slim_eval_near_best(const EvalPlan& plan, TeraResult* result, AceReporter* rep) const;
    // slim_eval for a caller that does not read the order of the candidates
    // within a quality (plan.any_order) and an empty result whose candidate
    // limit may cut them: the groups are evaluated in steps, from those that
    // may reach the highest qualities down, and the steps stop once at least
    // num_cands candidates from a step's minimum on are kept or cut (every
    // candidate under it would be cut as well). The result keeps the
    // candidates slim_eval keeps (its best_rejected and minimum may lie
    // lower). Otherwise slim_eval as it is.
    int slim_eval_top(const EvalPlan& plan, TeraResult* result, AceReporter* rep) const;
    // slim_eval_top's candidates from the deletion neighbourhood of the
    // slots' strings (near_codes) instead of the filter, where that
    // neighbourhood holds every slot the minimum admits over the plan's
    // lengths: each slot it returns is rated with the result's query, those
    // from the minimum on are added. 1 done; 0 when it does not apply (the
    // caller evaluates then); -1 on failure.
    int near_codes_eval(const EvalPlan& plan, TeraResult* result) const;
    // slim_eval_top's evaluation in steps (numSteps minima in steps; model_func
    // the plan's model).
    int slim_eval_top_steps(const EvalPlan& plan, TeraResult* result, AceReporter* rep,
                            TeraModelFunc model_func, int numSteps, const int* steps) const;
    // The deletion neighbourhood of the slots' strings, made on first use
    // (under the lock; a read or built dictionary with a phonetic part makes
    // its sub-dictionary's at once) and kept until clean; null without a
    // string table.
    const TeraNearCodes* near_codes() const;
    // Rates the strings of the groups marked in marks (fixed_len .. last_len:
    // the token lengths that can hold the pattern) with the result's query.
    // 0 (also without marks); -1 for a null result or no filter.
    int filter_wildcard(const uint64_t* marks, int fixed_len, int last_len, TeraResult* result) const;

    // ---- Scan of split queries (edit_scan.cpp) ----

    // Matches every run of consecutive words of the split query against the
    // dictionary: each run j .. k that resembles entries becomes an edge from
    // node j to node k + 1 of graph (merged into an existing edge of the
    // default tag). The graph's minimum quality, candidate count, distance,
    // default tag and option bits apply to every edge. options: TRANSPOSE,
    // NO_ALIAS, DONT_RESOLVE as in recall; the phonetic pass runs when
    // orig_weight < 100. A split of less than two points, or without tokens,
    // adds nothing (the graph is marked resolved unless DONT_RESOLVE). A split
    // of several tokens needs a filtered dictionary: without a filter the scan
    // fails with -1 and a message. 0, or -1 (a check report).
    int scan(TeraScanGraph* graph, int model, int options, const TeraSplitter::Result* split, int orig_weight,
             AceReporter* rep) const;
    // The most words of wildcards alone ("?*?") a query of scan_sep may hold.
    static constexpr int MAX_SCAN_WILDCARD_WORDS = 32;
    // Splits the graph's query with mapConfig, options and the separator
    // characters (may be null) and scans when the split has at least two
    // points; 0 otherwise. The scan's code, or -1 when the query cannot be
    // split or holds more than MAX_SCAN_WILDCARD_WORDS words of wildcards
    // alone (with a message).
    int scan_sep(TeraScanGraph* graph, int model, int options, const char* separators, int orig_weight,
                 AceReporter* rep) const;
    // The matching of scan without its phonetic, alias and resolve passes:
    // exact lookup for a split of one token, the word-span re-evaluation
    // through the filter otherwise. 0, or -1.
    int full_scan(TeraScanGraph* graph, const TeraSplitter::Result* split, TeraModelFunc model,
                  int options) const;

    // ---- Members (plain stored data; read by the recall, lookup and filter code) ----

    TeraMap mapConfig;           // the mapping of every stored or compared string
    uint32_t flags;              // HAS_* presence bits
    unsigned numEntry;           // slots, spare slots included (= lengthSum[maxLength-1])
    TeraIndex* stringHandle;     // token string per slot (owned; optional)
    int maxLength;               // one more than the greatest token length
    int* lengthSum;              // [maxLength]: slots of length at most L
    int* sortedEntries;          // [numEntry]: slots in exact-lookup order (with stringHandle)
    int numSections;             // blocks of 64 slots; 0 when filtered
    int* sectionStart;           // [numSections + 1]: word offset of each block in every module
    int aligned;                 // 1 when every length's slot count is a multiple of 64
    int numModules;              // bit modules, one per token value of mapConfig
    int moduleLen;               // words of every module (sectionStart[numSections])
    TeraModule* bitModule;       // [numModules] (owned records; data owned unless mapped)
    int filterLog;               // 0 unfiltered; else log2 of the filter's group size
    TeraFilter* filterEdit;      // the length filter (owned; with filterLog)
    AceIdMap* infoHandle;        // slot -> infos (owned; with HAS_INFO)
    AceIdMap* aliasMap;          // slot -> (related slot, penalty) pairs (owned; with HAS_ALIASES)
    TeraTransform* phoneCoding;  // phonetic transformation (owned; with HAS_PHONETIC)
    TeraEdit* phoneEdit;         // phonetic sub-dictionary (owned; with HAS_PHONETIC and HAS_INFO)
    int mapped;                  // 1 when the arrays point into a mapped file

    // The token rows of the scan's whole lengths, kept for later texts
    // (edit_scan.cpp; made on first use under the lock, dropped by clean).
    struct ScanRows;
    mutable std::mutex scanRowsLock;
    mutable std::shared_ptr<ScanRows> scanRows;
    // near_codes: made on first use under the lock, dropped by clean.
    mutable std::mutex nearCodesLock;
    mutable std::shared_ptr<const TeraNearCodes> nearCodes;
    mutable std::atomic<bool> nearCodesTried{false};  // set under the lock once nearCodes is made
    // tokens_round_trip: 0 not worked out, 1 yes, 2 no (reset by clean).
    mutable std::atomic<int> roundTrips{0};

  private:
    // Reads the block; nested is 1 for the phonetic sub-dictionary (which
    // may not hold a phonetic part of its own).
    int read_block(AceFile* file, int nested);
    // Frees an array of the structure unless it lies in the mapping.
    void free_array(void* p) const;
};
