// DimeDirectMethod: the direct method, registered as "DIRECT" with the type
// code "DIRCT". It indexes non-negative integer keys (house numbers, amounts,
// codes) in a dense key index (AceBlockIndex) with an info map (AceIdMap)
// from dense index to the records holding the key. A lookup walks outward
// from the queried number or range and rates every key by its distance on a
// compressed logarithmic scale (DimeDirectRecallOptions: log_max, factor).
// Its instant-update extension DimeDirectMethodExt adds new keys in the
// shared arena.
//
// Query texts: a number ("12"; "12,5" and "12.9" read as 12), or a range
// "12;20" (an upper bound below the lower one is raised to it). Anything else
// after the first number ("12 ", "12a") makes the query invalid; the empty
// text and negative numbers read as 0.
//
// Stored payload behind "DIRCT": build flags (int), the largest key (int64),
// the recall options ("DIROP": min_value, max_dist, num_cands, log_max,
// factor), then for a primary method the key index and the info map
// ("IDMAP").
#pragma once

#include <cstdint>

#include "ace/container/block_index.h"
#include "ace/core/avl.h"
#include "ace/core/mem.h"
#include "dast/method/dast_method.h"
#include "dast/method/dast_options.h"
#include "dime/number/instant_values.h"
#include "dime/value/field_method.h"
#include "dime/value/options_record.h"
#include "tera/result/query.h"

class AceIdMap;
class AceOptionsParser;
class AceReporter;

class DimeDirectRecallOptions : public DimeOptionsRecord {
  public:
    static constexpr const char* MAGIC = "DIROP";

    // The recall table (log_max, factor, then the primary block), made once.
    static AceOptionsParser* recall_parser();
    // Parses options; the empty text restores the defaults. 0; -1 with the
    // check report "parser->parse(config_string, rep)", the options unchanged.
    int configure(const char* options, AceReporter* rep);
    // Copies every setting of other. 0.
    int configure(const DimeDirectRecallOptions* other);
    // The stored block "DIROP". 0; -1 after a check report.
    int read(AceFile* file);
    int save(AceFile* file) const;

    // The scale kind that log_max chooses: 5, 4, 3, 2 or 0.
    int scale_kind() const;
    // The scaled value of key v (64 bits, never wrapped).
    int64_t scale(int64_t v) const;

    DimePrimaryRecallOptions primaryOptions;  // min_value, max_dist, num_cands
    int log_max = 0;                          // value that should map to 255
    int factor = 100;                         // percent applied after the scale
};

class DimeDirectMethod;

// Rates a key against a queried number or range.
class DimeDirectQuery : public TeraQuery {
  public:
    // Parses text (see the header); direction by call mode: exact 0,
    // complete 3 (higher keys perfect), detect 2 (lower keys perfect), every
    // other mode 1.
    DimeDirectQuery(const char* text, int mode, const DimeDirectRecallOptions& options);
    ~DimeDirectQuery() override = default;

    // 0 for a null or empty string and for an invalid query; else the rating
    // of the string's leading unsigned number.
    int eval(const char* s) override;
    // The rating of key k (0..255).
    int rate(int64_t k) const;

    // Parses a query text into [*lower, *upper]; false (both -1) when the
    // text is invalid.
    static bool parse(const char* text, int64_t* lower, int64_t* upper);
    // The direction of a call mode.
    static int direction_of(int mode);

    bool valid() const { return lower >= 0; }

    int64_t lower = -1;       // lower bound; -1: invalid
    int64_t upper = -1;       // upper bound
    int64_t scaledLower = 0;  // scale(lower)
    int64_t scaledUpper = 0;  // scale(upper)
    int direction = 1;        // 0 exact, 1 both sides, 2 lower perfect, 3 higher perfect
    int factor = 100;         // the options' factor
    int scaleKind = 0;        // the options' scale kind

  private:
    int64_t scale(int64_t v) const;
};

// The direct method's instant extension: instant keys (4 bytes, "ARRAI"),
// hitList when the first base id is not 0, revList with the index bit and
// IN_INDEX_STORAGE, and a process-local map from key to entry.
class DimeDirectMethodExt : public DimeInstantValues<uint32_t> {
  public:
    DimeDirectMethodExt(AceFileMapMem* mem, unsigned firstEntry, unsigned firstBase, bool withRev);
    // Attaches the shared items and fills the key map from the keys present.
    int load();
    // The entry of an instant key: known, or appended. -1 when the arena is full.
    int64_t entry_of_key(uint32_t key);

    unsigned firstEntryId;                // entry of the first instant key
    unsigned firstBaseId;                 // first base id of the instant part
    AVLTree<uint32_t, unsigned> speedUp;  // key -> entry, private to the process
};

class DimeDirectMethod
    : public DimeInstantMethod<DimeDirectMethod, DimeDirectMethodExt, DimeDirectRecallOptions> {
  public:
    static constexpr const char* MAGIC = "DIRCT";
    static constexpr const char* NAME = "DIRECT";
    static constexpr int BUILD_PRIMARY = 1;
    // Keys are clamped below this bound (2^31 - 1000).
    static constexpr int64_t KEY_LIMIT = 2147482647;

    DimeDirectMethod() = default;
    ~DimeDirectMethod() override;

    DIME_INSTANT_OVERRIDES;
    DIME_OPTIONS_METHOD_OVERRIDES;
    DIME_ENTRY_OVERRIDES;

    const AceBlockIndex& get_dense_array() const { return denseArray; }
    const AceIdMap* get_info_handle() const { return infoHandle; }
    int64_t get_max_key() const { return maxKey; }
    int get_build_flags() const { return buildFlags; }

    // The key text's number, clamped to 0..2^31-1 (the query parse's first
    // number); *end receives the first character after it.
    static int64_t parse_key(const char* text, const char** end);
    // The same number before negative values are raised to 0.
    static int64_t parse_signed(const char* text, const char** end);

  private:
    // The entry (dense index, or instant entry) of base_id; -1 when none.
    int64_t entry_of(unsigned base_id) const;
    // The key of an entry; -1 when none.
    int64_t key_of_entry(int64_t entry);
    // Adds the key at dense index k at quality q (with its instant infos).
    int add_key(TeraResult* r, unsigned k, int q);
    // The instant keys rated by the query.
    int scan(const DimeDirectQuery& q, TeraResult* r);

    int buildFlags = 0;                  // BUILD_PRIMARY
    int64_t maxKey = 0;                  // largest key built
    AceBlockIndex denseArray;            // keys <-> dense indexes
    AceIdMap* infoHandle = nullptr;      // dense index -> infos (owned)
};
